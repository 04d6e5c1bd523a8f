// Intrusive reference counting for engine objects and the owning pointer
// that goes with it.
#ifndef CEF_INCLUDE_BASE_CEF_REF_COUNTED_H_
#define CEF_INCLUDE_BASE_CEF_REF_COUNTED_H_

#include <atomic>
#include <cstddef>
#include <functional>
#include <utility>

namespace base {

// Thread-safe counter embedded in each reference-counted implementation.
class AtomicRefCount {
 public:
  AtomicRefCount() = default;
  AtomicRefCount(const AtomicRefCount&) = delete;
  AtomicRefCount& operator=(const AtomicRefCount&) = delete;

  void Increment() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // True when this was the last reference.
  bool Decrement() const {
    return count_.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }
  bool IsOne() const { return count_.load(std::memory_order_acquire) == 1; }
  int Count() const { return count_.load(std::memory_order_acquire); }

 private:
  mutable std::atomic<int> count_{0};
};

// Base for plain reference-counted classes that are not engine interfaces.
template <class T>
class RefCountedThreadSafe {
 public:
  void AddRef() const { ref_.Increment(); }
  bool Release() const {
    if (ref_.Decrement()) {
      delete static_cast<const T*>(this);
      return true;
    }
    return false;
  }
  bool HasOneRef() const { return ref_.IsOne(); }

 protected:
  RefCountedThreadSafe() = default;
  ~RefCountedThreadSafe() = default;

 private:
  AtomicRefCount ref_;
};

}  // namespace base

// Owning pointer to an intrusively counted object: takes a reference when it
// points at an object and drops it when it lets go.
template <class T>
class scoped_refptr {
 public:
  typedef T element_type;

  scoped_refptr() = default;
  scoped_refptr(std::nullptr_t) {}
  scoped_refptr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  scoped_refptr(const scoped_refptr& r) : scoped_refptr(r.ptr_) {}
  template <typename U>
  scoped_refptr(const scoped_refptr<U>& r) : scoped_refptr(r.get()) {}
  scoped_refptr(scoped_refptr&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
  template <typename U>
  scoped_refptr(scoped_refptr<U>&& r) noexcept : ptr_(r.release_unsafe()) {}

  ~scoped_refptr() {
    if (ptr_) ptr_->Release();
  }

  T* get() const { return ptr_; }
  operator T*() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }

  scoped_refptr& operator=(T* p) {
    if (p) p->AddRef();
    T* old = ptr_;
    ptr_ = p;
    if (old) old->Release();
    return *this;
  }
  scoped_refptr& operator=(const scoped_refptr& r) { return *this = r.ptr_; }
  template <typename U>
  scoped_refptr& operator=(const scoped_refptr<U>& r) {
    return *this = r.get();
  }
  scoped_refptr& operator=(scoped_refptr&& r) noexcept {
    scoped_refptr(std::move(r)).swap(*this);
    return *this;
  }
  template <typename U>
  scoped_refptr& operator=(scoped_refptr<U>&& r) noexcept {
    scoped_refptr(std::move(r)).swap(*this);
    return *this;
  }

  void swap(scoped_refptr& r) noexcept { std::swap(ptr_, r.ptr_); }

  // Gives up ownership without dropping the reference. For the converting
  // move constructor only.
  T* release_unsafe() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

 private:
  T* ptr_ = nullptr;
};

template <class T>
scoped_refptr<T> make_scoped_refptr(T* t) {
  return scoped_refptr<T>(t);
}

template <class T, class U>
bool operator==(const scoped_refptr<T>& a, const scoped_refptr<U>& b) {
  return a.get() == b.get();
}
template <class T, class U>
bool operator!=(const scoped_refptr<T>& a, const scoped_refptr<U>& b) {
  return a.get() != b.get();
}
template <class T, class U>
bool operator<(const scoped_refptr<T>& a, const scoped_refptr<U>& b) {
  return std::less<const void*>()(a.get(), b.get());
}
template <class T>
bool operator==(const scoped_refptr<T>& a, std::nullptr_t) {
  return a.get() == nullptr;
}
template <class T>
bool operator!=(const scoped_refptr<T>& a, std::nullptr_t) {
  return a.get() != nullptr;
}

#endif  // CEF_INCLUDE_BASE_CEF_REF_COUNTED_H_
