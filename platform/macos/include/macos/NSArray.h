// Immutable ordered lists of objects.
#pragma once

#include <vector>

#include "macos/NSObject.h"

class NSArray : public NSObject {
 public:
  static NSPtr<NSArray> array();
  // The objects are retained by the array; nil entries are skipped (Cocoa
  // cannot hold nil either).
  static NSPtr<NSArray> arrayWithObjects(const std::vector<NSObject*>& objects);

  NSUInteger count() const;
  // Valid as long as the array lives. nil past the end, where Cocoa raises:
  // a caller that does not check the count gets nil, not a crash.
  NSObject* objectAtIndex(NSUInteger index) const;
  NSObject* firstObject() const;

  // Equal when both hold equal objects in the same order.
  BOOL isEqual(const NSObject* other) const override;
  NSUInteger hash() const override;

 protected:
  NSArray();
  ~NSArray() override;

 private:
  std::vector<NSPtr<NSObject>> objects_;
};
