// Dragging: operations, the source and destination sides, and the session
// that carries a drag. A drag begun with NSWindow::dragImage does not block
// here: it stays in progress until a user (macos_test::MoveDrag, DropDrag,
// DropDragInFolder, CancelDrag) moves and ends it. Main thread only.
#pragma once

#include "macos/NSGeometry.h"
#include "macos/NSObjCRuntime.h"
#include "macos/NSObject.h"

class NSArray;
class NSImage;
class NSPasteboard;
class NSURL;
class NSWindow;

typedef NSUInteger NSDragOperation;
enum : NSDragOperation {
  NSDragOperationNone = 0,
  NSDragOperationCopy = 1,
  NSDragOperationLink = 2,
  NSDragOperationGeneric = 4,
  NSDragOperationPrivate = 8,
  NSDragOperationMove = 16,
  NSDragOperationDelete = 32,
  NSDragOperationEvery = ~static_cast<NSUInteger>(0),
};

typedef NSInteger NSDraggingContext;
enum : NSDraggingContext {
  NSDraggingContextOutsideApplication = 0,
  NSDraggingContextWithinApplication = 1,
};

// The drag in progress, as its source sees it.
class NSDraggingSession : public NSObject {
 public:
  // The drag pasteboard (not retained for the caller).
  NSPasteboard* draggingPasteboard() const;
  // Screen coordinates.
  NSPoint draggingLocation() const;
  NSInteger draggingSequenceNumber() const;

 protected:
  NSDraggingSession();
  ~NSDraggingSession() override;

 private:
  friend struct NSDraggingAccess;
  NSPasteboard* pasteboard_ = nullptr;
  NSPoint location_{};
  NSInteger sequence_ = 0;
};

// Cocoa's NSDraggingSource, with the older informal methods of drags begun
// with NSWindow::dragImage.
class NSDraggingSource {
 public:
  virtual ~NSDraggingSource();
  // The operations the source allows where the drag is now.
  virtual NSDragOperation draggingSessionSourceOperationMaskForDraggingContext(
      NSDraggingSession* session, NSDraggingContext context) = 0;
  // The drag was dropped on a folder that takes promised files: write them
  // there and answer their names (nil: none was written). nil by default.
  virtual NSPtr<NSArray> namesOfPromisedFilesDroppedAtDestination(NSURL* dropDestination);
  // The drag has ended at a screen point, with the operation the
  // destination performed (NSDragOperationNone when refused or
  // cancelled). Nothing by default.
  virtual void draggedImageEndedAt(NSImage* image, NSPoint screenPoint, NSDragOperation operation);
};

// What a destination is told of the drag over it.
class NSDraggingInfo : public NSObject {
 public:
  // Not retained for the caller.
  NSPasteboard* draggingPasteboard() const;
  // In the destination window's coordinates.
  NSPoint draggingLocation() const;
  NSDragOperation draggingSourceOperationMask() const;
  // The source object; nil for a drag from another application.
  NSObject* draggingSource() const;
  NSWindow* draggingDestinationWindow() const;
  NSInteger draggingSequenceNumber() const;

 protected:
  NSDraggingInfo();
  ~NSDraggingInfo() override;

 private:
  friend struct NSDraggingAccess;
  NSPasteboard* pasteboard_ = nullptr;
  NSPoint location_{};
  NSDragOperation mask_ = NSDragOperationNone;
  NSObject* source_ = nullptr;
  NSWindow* window_ = nullptr;
  NSInteger sequence_ = 0;
};
