// Ranges of characters (UTF-16 units, as Cocoa counts) or of other indices.
#pragma once

#include "macos/NSObjCRuntime.h"

struct NSRange {
  NSUInteger location = 0;
  NSUInteger length = 0;
};
typedef NSRange* NSRangePointer;

constexpr NSRange NSMakeRange(NSUInteger location, NSUInteger length) {
  return NSRange{location, length};
}
// One past the last index: {5, 3} gives 8.
constexpr NSUInteger NSMaxRange(NSRange range) { return range.location + range.length; }
constexpr BOOL NSLocationInRange(NSUInteger location, NSRange range) {
  // Subtracting instead of comparing with NSMaxRange avoids overflow. For {5, 3}, 7 is inside (2 <
  // 3) but 8 is not. A zero-length range contains nothing.
  return location >= range.location && location - range.location < range.length;
}
constexpr BOOL NSEqualRanges(NSRange a, NSRange b) {
  return a.location == b.location && a.length == b.length;
}
