// The root of every engine interface: intrusive, thread-safe reference
// counting supplied by each implementation through IMPLEMENT_REFCOUNTING.
#ifndef CEF_INCLUDE_CEF_BASE_H_
#define CEF_INCLUDE_CEF_BASE_H_

#include "include/base/cef_ref_counted.h"
#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"
#include "include/internal/cef_types_wrappers.h"

template <class T>
using CefRefPtr = scoped_refptr<T>;

class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  // Answers true when the object was deleted by this call.
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;

 protected:
  virtual ~CefBaseRefCounted() {}
};

// Base for objects that the engine owns outright (no counting).
class CefBaseScoped {
 public:
  virtual ~CefBaseScoped() {}
};

// The counter an implementation embeds.
class CefRefCount {
 public:
  CefRefCount() = default;
  CefRefCount(const CefRefCount&) = delete;
  CefRefCount& operator=(const CefRefCount&) = delete;

  void AddRef() const { count_.Increment(); }
  bool Release() const { return count_.Decrement(); }
  bool HasOneRef() const { return count_.IsOne(); }

 private:
  base::AtomicRefCount count_;
};

#define IMPLEMENT_REFCOUNTING(ClassName)                      \
 public:                                                      \
  void AddRef() const override { ref_count_.AddRef(); }       \
  bool Release() const override {                             \
    if (ref_count_.Release()) {                               \
      delete static_cast<const ClassName*>(this);             \
      return true;                                            \
    }                                                         \
    return false;                                             \
  }                                                           \
  bool HasOneRef() const override { return ref_count_.HasOneRef(); } \
                                                              \
 private:                                                     \
  CefRefCount ref_count_

#define DISALLOW_COPY_AND_ASSIGN(TypeName) \
  TypeName(const TypeName&) = delete;      \
  void operator=(const TypeName&) = delete

#endif  // CEF_INCLUDE_CEF_BASE_H_
