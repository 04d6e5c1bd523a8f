/*
 * An immutable array that holds a reference to each object it contains, built empty or from a
 * vector of pointers.
 */
#include "macos/NSArray.h"

NSArray::NSArray() = default;
NSArray::~NSArray() = default;

NSPtr<NSArray> NSArray::array() { return NSPtr<NSArray>::adopt(new NSArray()); }

NSPtr<NSArray> NSArray::arrayWithObjects(const std::vector<NSObject*>& objects) {
  NSPtr<NSArray> array = NSPtr<NSArray>::adopt(new NSArray());
  array->objects_.reserve(objects.size());
  for (NSObject* object : objects) {
    // Nil entries are skipped, so count can be smaller than the vector given.
    if (object) array->objects_.emplace_back(object);
  }
  return array;
}

NSUInteger NSArray::count() const { return objects_.size(); }

NSObject* NSArray::objectAtIndex(NSUInteger index) const {
  // An index past the end gives nil instead of failing.
  return index < objects_.size() ? objects_[index].get() : nullptr;
}

NSObject* NSArray::firstObject() const { return objectAtIndex(0); }

BOOL NSArray::isEqual(const NSObject* other) const {
  const auto* array = dynamic_cast<const NSArray*>(other);
  if (!array || array->objects_.size() != objects_.size()) return NO;
  for (size_t i = 0; i < objects_.size(); ++i) {
    if (!objects_[i]->isEqual(array->objects_[i].get())) return NO;
  }
  return YES;
}

// Only the count, so arrays that isEqual finds equal (same count, pairwise equal) always hash
// alike.
NSUInteger NSArray::hash() const { return objects_.size(); }
