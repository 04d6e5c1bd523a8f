// Drawing inside a view's drawRect: the current fill colour (NSColor::set)
// and the operations that paint. Nothing reaches a screen: each operation is
// recorded with the view whose drawRect runs it (macos_test::DrawRecords).
// Main thread only.
#pragma once

#include "macos/NSGeometry.h"

typedef NSUInteger NSCompositingOperation;
enum : NSCompositingOperation {
  NSCompositingOperationClear = 0,
  NSCompositingOperationCopy = 1,
  NSCompositingOperationSourceOver = 2,
  NSCompositingOperationSourceIn = 3,
  NSCompositingOperationSourceOut = 4,
  NSCompositingOperationSourceAtop = 5,
  NSCompositingOperationDestinationOver = 6,
  NSCompositingOperationDestinationIn = 7,
  NSCompositingOperationDestinationOut = 8,
  NSCompositingOperationDestinationAtop = 9,
  NSCompositingOperationXOR = 10,
  // The older names.
  NSCompositeClear = 0,
  NSCompositeCopy = 1,
  NSCompositeSourceOver = 2,
};

// Fills the rectangle (in the drawing view's coordinates) with the current
// fill colour, replacing what was there (NSCompositingOperationCopy).
void NSRectFill(NSRect rect);
