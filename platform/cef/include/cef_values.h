// Typed values that travel between processes: null, bool, int, double,
// string, binary, dictionary and list.
//
// Containment. Setting a dictionary, list or binary into a container (a list,
// a dictionary) attaches it when it does not yet belong to another container:
// afterwards the handle passed in and the container share the same data, and
// changes through either are seen by both. A value that already belongs to a
// container, or that is read-only, is copied instead, and the handle passed
// in is left alone. Handles obtained from a container (GetList, GetDictionary,
// GetBinary, GetValue of a complex type) are views of the container's data.
//
// Detaching. When an element is removed or replaced, or when the last
// reference to its container goes away, views of that element stay valid and
// keep the element's data as an independent, unowned value; the container no
// longer sees it. No handle ever refers to freed data.
//
// Read-only values (the arguments of a sent or received process message)
// refuse every change: setters answer false and change nothing.
//
// Nesting is limited to 256 levels of containers; a setter that would nest
// deeper answers false.
//
// Threads. Reference counts are atomic, so a value may be built on one thread
// and handed to another, but one value (and everything reachable from it, or
// sharing data with it) must not be used by two threads at the same time.
#ifndef CEF_INCLUDE_CEF_VALUES_H_
#define CEF_INCLUDE_CEF_VALUES_H_

#include <cstddef>
#include <vector>

#include "include/cef_base.h"

class CefBinaryValue;
class CefDictionaryValue;
class CefListValue;

typedef cef_value_type_t CefValueType;

// A box holding one value of any type. Simple values are held by copy;
// binary, dictionary and list values are held by reference, without changing
// who owns them.
class CefValue : public virtual CefBaseRefCounted {
 public:
  // A new value of type VTYPE_NULL.
  static CefRefPtr<CefValue> Create();

  virtual bool IsValid() = 0;
  // True when the held binary, dictionary or list belongs to a container.
  virtual bool IsOwned() = 0;
  // True when the held dictionary or list is read-only.
  virtual bool IsReadOnly() = 0;
  // True when both hold the same binary, dictionary or list data (or are the
  // same object).
  virtual bool IsSame(CefRefPtr<CefValue> that) = 0;
  // Deep comparison. INT and DOUBLE never compare equal to each other.
  virtual bool IsEqual(CefRefPtr<CefValue> that) = 0;
  // A deep, writable, unowned copy.
  virtual CefRefPtr<CefValue> Copy() = 0;

  virtual CefValueType GetType() = 0;

  // Getters answer false, 0, 0.0, an empty string or null when the type does
  // not match; GetDouble also answers an INT value as a double.
  virtual bool GetBool() = 0;
  virtual int GetInt() = 0;
  virtual double GetDouble() = 0;
  virtual CefString GetString() = 0;
  virtual CefRefPtr<CefBinaryValue> GetBinary() = 0;
  virtual CefRefPtr<CefDictionaryValue> GetDictionary() = 0;
  virtual CefRefPtr<CefListValue> GetList() = 0;

  // Setters answer false when the value is read-only.
  virtual bool SetNull() = 0;
  virtual bool SetBool(bool value) = 0;
  virtual bool SetInt(int value) = 0;
  virtual bool SetDouble(double value) = 0;
  virtual bool SetString(const CefString& value) = 0;
  // The box keeps a reference to |value|; ownership does not change.
  virtual bool SetBinary(CefRefPtr<CefBinaryValue> value) = 0;
  virtual bool SetDictionary(CefRefPtr<CefDictionaryValue> value) = 0;
  virtual bool SetList(CefRefPtr<CefListValue> value) = 0;
};

// An immutable block of bytes.
class CefBinaryValue : public virtual CefBaseRefCounted {
 public:
  // Copies |data_size| bytes from |data|. Answers null when |data| is null
  // and |data_size| is not zero.
  static CefRefPtr<CefBinaryValue> Create(const void* data, size_t data_size);

  virtual bool IsValid() = 0;
  virtual bool IsOwned() = 0;
  virtual bool IsSame(CefRefPtr<CefBinaryValue> that) = 0;
  virtual bool IsEqual(CefRefPtr<CefBinaryValue> that) = 0;
  virtual CefRefPtr<CefBinaryValue> Copy() = 0;

  virtual size_t GetSize() = 0;
  // Copies up to |buffer_size| bytes starting at |data_offset| into
  // |buffer| and answers how many were copied.
  virtual size_t GetData(void* buffer, size_t buffer_size,
                         size_t data_offset) = 0;
};

// A map from string keys to values. Keys are kept in the byte order of their
// UTF-8 form; dots in keys have no special meaning.
class CefDictionaryValue : public virtual CefBaseRefCounted {
 public:
  typedef std::vector<CefString> KeyList;

  static CefRefPtr<CefDictionaryValue> Create();

  virtual bool IsValid() = 0;
  virtual bool IsOwned() = 0;
  virtual bool IsReadOnly() = 0;
  virtual bool IsSame(CefRefPtr<CefDictionaryValue> that) = 0;
  virtual bool IsEqual(CefRefPtr<CefDictionaryValue> that) = 0;
  // A deep, writable, unowned copy. With |exclude_empty_children| empty
  // dictionaries and lists are left out at every level (and so are those
  // that become empty by that).
  virtual CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) = 0;

  virtual size_t GetSize() = 0;
  virtual bool Clear() = 0;
  virtual bool HasKey(const CefString& key) = 0;
  // Appends the keys, sorted, to |keys|.
  virtual bool GetKeys(KeyList& keys) = 0;
  virtual bool Remove(const CefString& key) = 0;

  // VTYPE_INVALID for a missing key.
  virtual CefValueType GetType(const CefString& key) = 0;
  // Null for a missing key. Simple values are copied; complex ones are views.
  virtual CefRefPtr<CefValue> GetValue(const CefString& key) = 0;
  virtual bool GetBool(const CefString& key) = 0;
  virtual int GetInt(const CefString& key) = 0;
  virtual double GetDouble(const CefString& key) = 0;
  virtual CefString GetString(const CefString& key) = 0;
  virtual CefRefPtr<CefBinaryValue> GetBinary(const CefString& key) = 0;
  virtual CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) = 0;
  virtual CefRefPtr<CefListValue> GetList(const CefString& key) = 0;

  // Simple values in |value| are copied; complex ones follow the attach or
  // copy rule above.
  virtual bool SetValue(const CefString& key, CefRefPtr<CefValue> value) = 0;
  virtual bool SetNull(const CefString& key) = 0;
  virtual bool SetBool(const CefString& key, bool value) = 0;
  virtual bool SetInt(const CefString& key, int value) = 0;
  virtual bool SetDouble(const CefString& key, double value) = 0;
  virtual bool SetString(const CefString& key, const CefString& value) = 0;
  virtual bool SetBinary(const CefString& key,
                         CefRefPtr<CefBinaryValue> value) = 0;
  virtual bool SetDictionary(const CefString& key,
                             CefRefPtr<CefDictionaryValue> value) = 0;
  virtual bool SetList(const CefString& key, CefRefPtr<CefListValue> value) = 0;
};

// An ordered sequence of values. Setting past the end pads the list with
// NULL values.
class CefListValue : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create();

  virtual bool IsValid() = 0;
  virtual bool IsOwned() = 0;
  virtual bool IsReadOnly() = 0;
  virtual bool IsSame(CefRefPtr<CefListValue> that) = 0;
  virtual bool IsEqual(CefRefPtr<CefListValue> that) = 0;
  virtual CefRefPtr<CefListValue> Copy() = 0;

  // Grows with NULL values or truncates.
  virtual bool SetSize(size_t size) = 0;
  virtual size_t GetSize() = 0;
  virtual bool Clear() = 0;
  // False when |index| is out of range.
  virtual bool Remove(size_t index) = 0;

  // VTYPE_INVALID for an index out of range.
  virtual CefValueType GetType(size_t index) = 0;
  // Null for an index out of range. Simple values are copied; complex ones
  // are views.
  virtual CefRefPtr<CefValue> GetValue(size_t index) = 0;
  virtual bool GetBool(size_t index) = 0;
  virtual int GetInt(size_t index) = 0;
  virtual double GetDouble(size_t index) = 0;
  virtual CefString GetString(size_t index) = 0;
  virtual CefRefPtr<CefBinaryValue> GetBinary(size_t index) = 0;
  virtual CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) = 0;
  virtual CefRefPtr<CefListValue> GetList(size_t index) = 0;

  virtual bool SetValue(size_t index, CefRefPtr<CefValue> value) = 0;
  virtual bool SetNull(size_t index) = 0;
  virtual bool SetBool(size_t index, bool value) = 0;
  virtual bool SetInt(size_t index, int value) = 0;
  virtual bool SetDouble(size_t index, double value) = 0;
  virtual bool SetString(size_t index, const CefString& value) = 0;
  virtual bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) = 0;
  virtual bool SetDictionary(size_t index,
                             CefRefPtr<CefDictionaryValue> value) = 0;
  virtual bool SetList(size_t index, CefRefPtr<CefListValue> value) = 0;
};

#endif  // CEF_INCLUDE_CEF_VALUES_H_
