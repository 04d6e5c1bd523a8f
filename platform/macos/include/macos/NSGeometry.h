// Points, sizes and rectangles. Rectangles are in the usual macOS coordinate
// space: origin at the bottom left, y growing upwards.
#pragma once

#include "macos/NSObjCRuntime.h"

// Every coordinate and size below is a double.
typedef double CGFloat;

struct CGPoint {
  CGFloat x = 0;
  CGFloat y = 0;
};

struct CGSize {
  CGFloat width = 0;
  CGFloat height = 0;
};

// Nothing keeps width or height non-negative; the tests below treat a size that is not positive on
// both sides as empty.
struct CGRect {
  CGPoint origin;
  CGSize size;
};

typedef CGPoint NSPoint;
typedef CGSize NSSize;
typedef CGRect NSRect;

inline constexpr NSPoint NSZeroPoint{};
inline constexpr NSSize NSZeroSize{};
inline constexpr NSRect NSZeroRect{};

constexpr NSPoint NSMakePoint(CGFloat x, CGFloat y) { return NSPoint{x, y}; }
constexpr NSSize NSMakeSize(CGFloat w, CGFloat h) { return NSSize{w, h}; }
constexpr NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
  return NSRect{NSPoint{x, y}, NSSize{w, h}};
}
constexpr CGPoint CGPointMake(CGFloat x, CGFloat y) { return NSMakePoint(x, y); }
constexpr CGSize CGSizeMake(CGFloat w, CGFloat h) { return NSMakeSize(w, h); }
constexpr CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
  return NSMakeRect(x, y, w, h);
}

constexpr CGFloat NSMinX(NSRect r) { return r.origin.x; }
constexpr CGFloat NSMinY(NSRect r) { return r.origin.y; }
constexpr CGFloat NSMaxX(NSRect r) { return r.origin.x + r.size.width; }
constexpr CGFloat NSMaxY(NSRect r) { return r.origin.y + r.size.height; }
constexpr CGFloat NSMidX(NSRect r) { return r.origin.x + r.size.width / 2; }
constexpr CGFloat NSMidY(NSRect r) { return r.origin.y + r.size.height / 2; }
constexpr CGFloat NSWidth(NSRect r) { return r.size.width; }
constexpr CGFloat NSHeight(NSRect r) { return r.size.height; }

// Exact floating-point comparison with no tolerance, so values computed by different arithmetic
// may differ.
constexpr BOOL NSEqualPoints(NSPoint a, NSPoint b) { return a.x == b.x && a.y == b.y; }
constexpr BOOL NSEqualSizes(NSSize a, NSSize b) {
  return a.width == b.width && a.height == b.height;
}
constexpr BOOL NSEqualRects(NSRect a, NSRect b) {
  return NSEqualPoints(a.origin, b.origin) && NSEqualSizes(a.size, b.size);
}
// A negative or zero side counts as empty, and so does a NaN side, since every comparison with NaN
// is false.
constexpr BOOL NSIsEmptyRect(NSRect r) { return !(r.size.width > 0 && r.size.height > 0); }

// Half-open on the far edges, so adjacent rectangles never share a point.
constexpr BOOL NSPointInRect(NSPoint p, NSRect r) {
  return p.x >= NSMinX(r) && p.x < NSMaxX(r) && p.y >= NSMinY(r) && p.y < NSMaxY(r);
}
// An empty inner rectangle is never contained. Edges may coincide, so a non-empty rectangle
// contains itself.
constexpr BOOL NSContainsRect(NSRect outer, NSRect inner) {
  return !NSIsEmptyRect(inner) && NSMinX(outer) <= NSMinX(inner) &&
         NSMinY(outer) <= NSMinY(inner) && NSMaxX(outer) >= NSMaxX(inner) &&
         NSMaxY(outer) >= NSMaxY(inner);
}
// Strict comparisons mean rectangles that only touch do not intersect: (0,0,10,10) and (10,0,5,5)
// fail because 10 < 10 is false.
constexpr BOOL NSIntersectsRect(NSRect a, NSRect b) {
  return !NSIsEmptyRect(a) && !NSIsEmptyRect(b) && NSMinX(a) < NSMaxX(b) && NSMinX(b) < NSMaxX(a) &&
         NSMinY(a) < NSMaxY(b) && NSMinY(b) < NSMaxY(a);
}
constexpr NSRect NSOffsetRect(NSRect r, CGFloat dx, CGFloat dy) {
  return NSMakeRect(r.origin.x + dx, r.origin.y + dy, r.size.width, r.size.height);
}
// Positive insets shrink from both sides: width 10 with dx 2 gives origin x+2 and width 6.
// Negative insets grow it. An inset over half a side leaves a negative size, which NSIsEmptyRect
// reports as empty.
constexpr NSRect NSInsetRect(NSRect r, CGFloat dx, CGFloat dy) {
  return NSMakeRect(r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx,
                    r.size.height - 2 * dy);
}
