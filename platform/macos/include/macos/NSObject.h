// The root class and its reference counting, and NSPtr, the owning handle that
// stands in for Cocoa's autoreleased results.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

#include "macos/NSObjCRuntime.h"

// Reference-counted root object.
//
// An object starts with a count of one, owned by whoever called alloc().
// retain() adds an owner, release() drops one; when the last owner lets go,
// dealloc() runs (with the full dynamic type still intact) and the object is
// deleted. Counts are atomic, so owners on different threads may retain and
// release the same object; what an object does beyond that is only as
// thread-safe as its class says.
//
// Subclasses follow the Cocoa pattern:
//   class MyView : public NSView {
//    public:
//     static MyView* alloc() { return new MyView(); }
//    protected:
//     void dealloc() override { /* release what we own */ NSView::dealloc(); }
//   };
// Constructors and destructors stay protected so that objects are made only
// through alloc() and ended only through release().
class NSObject {
 public:
  static NSObject* alloc();
  NSObject* init() { return this; }

  // Returns this, so `x = y->retain();` reads as in Cocoa.
  NSObject* retain();
  void release();
  NSUInteger retainCount() const;

  // Identity by default; value classes (strings, URLs, data) compare contents.
  virtual BOOL isEqual(const NSObject* other) const;
  virtual NSUInteger hash() const;

  // Messages named by selector, as target-action, menus and
  // performSelector:withObject: send them. There is no runtime behind a
  // selector: a class handles the selectors it knows by overriding both.
  // respondsToSelector answers NO by default.
  virtual BOOL respondsToSelector(SEL selector) const;
  // Sends |selector| with one object argument (nil for a message without
  // one). Answers NO, and does nothing, for a selector the class does not
  // handle.
  virtual BOOL performSelectorWithObject(SEL selector, NSObject* object);

  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;

 protected:
  NSObject();
  virtual ~NSObject();

  // Runs once, when the count reaches zero. Overrides release what the object
  // owns and finish by calling their base class's dealloc().
  virtual void dealloc();

 private:
  std::atomic<NSUInteger> retainCount_{1};
};

// Owning handle for an NSObject (or subclass): retains on copy, releases on
// destruction. Empty means nil.
template <class T>
class NSPtr {
 public:
  NSPtr() noexcept = default;
  NSPtr(std::nullptr_t) noexcept {}

  // Shares ownership: the object is retained.
  explicit NSPtr(T* object) noexcept : object_(object) {
    if (object_) object_->retain();
  }

  // Takes over a reference the caller already owns (the +1 of alloc/init).
  static NSPtr adopt(T* object) noexcept {
    NSPtr p;
    p.object_ = object;
    return p;
  }

  NSPtr(const NSPtr& other) noexcept : NSPtr(other.object_) {}
  NSPtr(NSPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  NSPtr(const NSPtr<U>& other) noexcept : NSPtr(static_cast<T*>(other.get())) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  NSPtr(NSPtr<U>&& other) noexcept : object_(other.detach()) {}

  ~NSPtr() { reset(); }

  NSPtr& operator=(const NSPtr& other) noexcept {
    NSPtr(other).swap(*this);
    return *this;
  }
  NSPtr& operator=(NSPtr&& other) noexcept {
    NSPtr(std::move(other)).swap(*this);
    return *this;
  }
  NSPtr& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  void reset() noexcept {
    if (T* old = std::exchange(object_, nullptr)) old->release();
  }
  // Retains the new object before releasing the old one, so resetting to the
  // object already held is safe.
  void reset(T* object) noexcept { NSPtr(object).swap(*this); }

  // Gives up ownership without releasing: the caller now owns one reference.
  T* detach() noexcept { return std::exchange(object_, nullptr); }

  void swap(NSPtr& other) noexcept { std::swap(object_, other.object_); }

 private:
  T* object_ = nullptr;
};

template <class T, class U>
bool operator==(const NSPtr<T>& a, const NSPtr<U>& b) {
  return a.get() == b.get();
}
template <class T, class U>
bool operator!=(const NSPtr<T>& a, const NSPtr<U>& b) {
  return a.get() != b.get();
}
template <class T, class U>
bool operator==(const NSPtr<T>& a, const U* b) {
  return a.get() == b;
}
template <class T, class U>
bool operator!=(const NSPtr<T>& a, const U* b) {
  return a.get() != b;
}
template <class T, class U>
bool operator==(const T* a, const NSPtr<U>& b) {
  return a == b.get();
}
template <class T, class U>
bool operator!=(const T* a, const NSPtr<U>& b) {
  return a != b.get();
}
template <class T>
bool operator==(const NSPtr<T>& a, std::nullptr_t) {
  return !a;
}
template <class T>
bool operator!=(const NSPtr<T>& a, std::nullptr_t) {
  return static_cast<bool>(a);
}
template <class T>
bool operator==(std::nullptr_t, const NSPtr<T>& a) {
  return !a;
}
template <class T>
bool operator!=(std::nullptr_t, const NSPtr<T>& a) {
  return static_cast<bool>(a);
}
template <class T>
bool operator<(const NSPtr<T>& a, const NSPtr<T>& b) {
  return std::less<T*>()(a.get(), b.get());
}

namespace std {
template <class T>
struct hash<NSPtr<T>> {
  size_t operator()(const NSPtr<T>& p) const noexcept { return hash<T*>()(p.get()); }
};
}  // namespace std
