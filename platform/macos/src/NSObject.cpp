/*
 * Manual reference counting for the object base: retain and release move an atomic count, and the
 * release that takes it from one to zero calls dealloc and then deletes the object. A global
 * atomic tallies objects constructed minus objects destroyed, which LiveObjectCount reports.
 */
#include "macos/NSObject.h"

#include <functional>

#include "macos/Testing.h"

namespace {
std::atomic<long> g_liveObjects{0};
}  // namespace

NSObject* NSObject::alloc() { return new NSObject(); }

NSObject::NSObject() { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }

NSObject::~NSObject() { g_liveObjects.fetch_sub(1, std::memory_order_relaxed); }

NSObject* NSObject::retain() {
  retainCount_.fetch_add(1, std::memory_order_relaxed);
  return this;
}

void NSObject::release() {
  // acq_rel: every owner's writes must be visible to the thread that ends
  // the object.
  if (retainCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // dealloc runs while the object is still whole, so subclasses can drop the references they own
    // before destruction.
    dealloc();
    delete this;
  }
}

NSUInteger NSObject::retainCount() const { return retainCount_.load(std::memory_order_relaxed); }

BOOL NSObject::isEqual(const NSObject* other) const { return this == other; }

NSUInteger NSObject::hash() const {
  return static_cast<NSUInteger>(std::hash<const void*>()(this));
}

BOOL NSObject::respondsToSelector(SEL) const { return NO; }

BOOL NSObject::performSelectorWithObject(SEL, NSObject*) { return NO; }

void NSObject::dealloc() {}

long macos_test::LiveObjectCount() { return g_liveObjects.load(std::memory_order_relaxed); }
