// Storage behind the value handles, shared by the JSON code, process
// messages and the binary form. Private to the runtime.
//
// Every binary, dictionary and list lives in a Storage held by shared_ptr.
// Handles and CefValue boxes hold a shared_ptr to it, so data never dies
// under a handle. A container holds its complex children in Slots; a child
// storage sits in at most one slot (the tree never shares or loops), and its
// |parent| points back at the container whose slot holds it. A slot that lets
// go of its child (removal, replacement, the container dying) clears that
// pointer, which is how a view becomes an independent value.
#ifndef CEF_LIBCEF_COMMON_VALUES_IMPL_H_
#define CEF_LIBCEF_COMMON_VALUES_IMPL_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_values.h"

namespace cef_internal {

// Deepest allowed nesting of dictionaries and lists, counting the outermost.
constexpr int kMaxValueDepth = 256;

class Storage {
 public:
  Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  virtual ~Storage() = default;

  bool owned() const { return parent != nullptr || held; }

  // The container whose slot holds this storage; not owning.
  Storage* parent = nullptr;
  // Owned by something that is not a container (a message's arguments).
  bool held = false;
  bool read_only = false;
  // A list or dictionary made straight in the binary form (ValueWriter in
  // value_serialization.h) keeps that form here, tag included, until
  // something reads its items: OpenContents() then decodes it. Sending it
  // copies these bytes as they are. Empty for every other storage.
  std::string encoded;
};

class BinaryStorage : public Storage {
 public:
  std::vector<unsigned char> bytes;
};

// One value. Complex types refer to their storage through |ref|.
struct Datum {
  cef_value_type_t type = VTYPE_NULL;
  bool b = false;
  int i = 0;
  double d = 0.0;
  std::string str;  // UTF-8
  std::shared_ptr<Storage> ref;

  static Datum Bool(bool v) { Datum x; x.type = VTYPE_BOOL; x.b = v; return x; }
  static Datum Int(int v) { Datum x; x.type = VTYPE_INT; x.i = v; return x; }
  static Datum Double(double v) {
    Datum x; x.type = VTYPE_DOUBLE; x.d = v; return x;
  }
  static Datum String(std::string v) {
    Datum x; x.type = VTYPE_STRING; x.str = std::move(v); return x;
  }
  static Datum Ref(cef_value_type_t type, std::shared_ptr<Storage> s) {
    Datum x; x.type = type; x.ref = std::move(s); return x;
  }
  bool complex() const { return ref != nullptr; }
};

// A container's hold on one value. Letting go of a complex child (by
// destruction or by being assigned over) detaches it.
class Slot {
 public:
  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  Slot(Slot&& o) noexcept : d_(std::move(o.d_)) { o.d_.ref.reset(); }
  Slot& operator=(Slot&& o) noexcept {
    if (this != &o) {
      Detach();
      d_ = std::move(o.d_);
      o.d_.ref.reset();
    }
    return *this;
  }
  ~Slot() { Detach(); }

  const Datum& get() const { return d_; }
  // Takes |d| into this slot, making |owner| its child's parent.
  void Put(Storage* owner, Datum d) {
    Detach();
    d_ = std::move(d);
    if (d_.ref) d_.ref->parent = owner;
  }

 private:
  void Detach() {
    if (d_.ref) d_.ref->parent = nullptr;
    d_.ref.reset();
  }
  Datum d_;
};

class ListStorage : public Storage {
 public:
  std::vector<Slot> items;
};

class DictStorage : public Storage {
 public:
  // Keys in UTF-8; std::map order is their byte order.
  std::map<std::string, Slot> items;
};

// Decodes the pending |encoded| form of |s| into its items (children take
// |s|'s read-only mark); does nothing when there is none. Every reader of a
// list's or dictionary's items goes through this first (AsList/AsDict do).
void OpenContents(Storage& s);
// The list or dictionary storage of |d| with its items readable; null for
// another type.
std::shared_ptr<ListStorage> OpenList(const Datum& d);
std::shared_ptr<DictStorage> OpenDict(const Datum& d);

// Deep copies. The results are writable and unowned.
Datum CopyDatum(const Datum& d, bool exclude_empty_children = false);
std::shared_ptr<ListStorage> CopyList(const ListStorage& s);
std::shared_ptr<DictStorage> CopyDict(const DictStorage& s,
                                      bool exclude_empty_children);

bool DatumEquals(const Datum& a, const Datum& b);

// Levels of dictionaries and lists inside |d|, itself included.
int Height(const Datum& d);

// Makes |s| and everything inside it read-only.
void MarkReadOnly(Storage& s);

// Appends |d| to |list| / sets |key| in |dict| without any of the public
// checks. For builders (parser, decoder) whose input is fresh and unshared.
void AppendFresh(ListStorage& list, Datum d);
void SetFresh(DictStorage& dict, std::string key, Datum d);

// Puts a list or dictionary already in the binary form (|bytes|, tag
// included, |height| levels of containers) into |list| at |index| or |dict|
// under |key|, with the checks of the public setters. False when the
// container is read-only or the result would nest too deep.
bool SetEncoded(CefListValue* list, size_t index, cef_value_type_t type,
                std::string bytes, int height);
bool SetEncoded(CefDictionaryValue* dict, const std::string& key,
                cef_value_type_t type, std::string bytes, int height);

// Handles over storage.
CefRefPtr<CefValue> MakeValue(Datum d);
CefRefPtr<CefBinaryValue> MakeBinary(std::shared_ptr<BinaryStorage> s);
CefRefPtr<CefDictionaryValue> MakeDictionary(std::shared_ptr<DictStorage> s);
CefRefPtr<CefListValue> MakeList(std::shared_ptr<ListStorage> s);

// The storage behind a handle; null for a null handle.
std::shared_ptr<BinaryStorage> StorageOf(CefBinaryValue* v);
std::shared_ptr<DictStorage> StorageOf(CefDictionaryValue* v);
std::shared_ptr<ListStorage> StorageOf(CefListValue* v);
// The datum a box holds; false for a null handle.
bool DatumOf(CefValue* v, Datum& out);

}  // namespace cef_internal

#endif  // CEF_LIBCEF_COMMON_VALUES_IMPL_H_
