/*
 * Simulates one drag-and-drop at a time inside the process. A drag starts either from
 * NSWindow::dragImage, whose source must also be an NSDraggingSource, or from a test hook that
 * fills the shared drag pasteboard as if another application were dragging. Both paths go through
 * Begin, which first ends any drag already running. Test calls then move the drag, and MoveDrag
 * sends entered, updated or exited to the registered view under the point. Test calls end it by
 * dropping on a view, dropping into a folder or cancelling, and each of these ends in Finish,
 * which clears the single Drag record and then tells the source.
 */
#include "macos/NSDragging.h"

#include "Internal.h"
#include "macos/NSArray.h"
#include "macos/NSData.h"
#include "macos/NSEvent.h"
#include "macos/NSPasteboard.h"
#include "macos/NSString.h"
#include "macos/NSURL.h"
#include "macos/NSView.h"
#include "macos/NSWindow.h"
#include "macos/Testing.h"

NSDraggingSource::~NSDraggingSource() = default;

// A source that does not override this writes no promised files, so DropDragInFolder returns no
// names and ends the drag with no operation.
NSPtr<NSArray> NSDraggingSource::namesOfPromisedFilesDroppedAtDestination(NSURL*) {
  return nullptr;
}

void NSDraggingSource::draggedImageEndedAt(NSImage*, NSPoint, NSDragOperation) {}

NSDraggingSession::NSDraggingSession() = default;
NSDraggingSession::~NSDraggingSession() = default;
NSPasteboard* NSDraggingSession::draggingPasteboard() const { return pasteboard_; }
// This is in screen coordinates, because Begin and MoveDrag only ever store screen points in the
// session.
NSPoint NSDraggingSession::draggingLocation() const { return location_; }
NSInteger NSDraggingSession::draggingSequenceNumber() const { return sequence_; }

NSDraggingInfo::NSDraggingInfo() = default;
NSDraggingInfo::~NSDraggingInfo() = default;
NSPasteboard* NSDraggingInfo::draggingPasteboard() const { return pasteboard_; }
// This is in the coordinates of draggingDestinationWindow, not the screen: InfoFor receives window
// points, and ExitCurrent and DropDrag convert from the screen first.
NSPoint NSDraggingInfo::draggingLocation() const { return location_; }
NSDragOperation NSDraggingInfo::draggingSourceOperationMask() const { return mask_; }
NSObject* NSDraggingInfo::draggingSource() const { return source_; }
NSWindow* NSDraggingInfo::draggingDestinationWindow() const { return window_; }
NSInteger NSDraggingInfo::draggingSequenceNumber() const { return sequence_; }

// This is the only place that writes the fields of sessions and infos; the getters above only read
// them back.
struct NSDraggingAccess {
  static NSPtr<NSDraggingSession> session(NSPasteboard* pasteboard, NSPoint location,
                                          NSInteger sequence) {
    auto* s = new NSDraggingSession();
    s->pasteboard_ = pasteboard;
    s->location_ = location;
    s->sequence_ = sequence;
    // adopt passes the new object's first reference to the returned pointer, so nothing else needs
    // to release it.
    return NSPtr<NSDraggingSession>::adopt(s);
  }
  // Only the location changes, so the session keeps its sequence number for the whole drag.
  static void move(NSDraggingSession* s, NSPoint location) { s->location_ = location; }
  static NSPtr<NSDraggingInfo> info(NSPasteboard* pasteboard, NSPoint location,
                                    NSDragOperation mask, NSObject* source, NSWindow* window,
                                    NSInteger sequence) {
    auto* i = new NSDraggingInfo();
    i->pasteboard_ = pasteboard;
    i->location_ = location;
    i->mask_ = mask;
    i->source_ = source;
    i->window_ = window;
    i->sequence_ = sequence;
    return NSPtr<NSDraggingInfo>::adopt(i);
  }
};

namespace {

// The one drag in progress.
struct Drag {
  // Every entry point checks this first, and the session is only dereferenced while it is true.
  bool active = false;
  NSPasteboard* pasteboard = nullptr;  // pasteboards live for the process
  NSPtr<NSDraggingSession> session;
  NSPtr<NSObject> sourceObject;          // nil for a drag from outside
  NSDraggingSource* source = nullptr;    // the same object, as a source
  // SourceMask uses this only when there is no source object, which means only for external drags;
  // dragImage stores None here.
  NSDragOperation externalMask = NSDragOperationNone;
  NSPtr<NSView> over;                    // the destination under the drag
  NSPtr<NSWindow> overWindow;
  // This is the answer from the destination's last entered or updated call. ExitCurrent resets it,
  // and DropDrag refuses to drop while it is None.
  NSDragOperation lastOperation = NSDragOperationNone;
};

// The record is created on first use and never deleted, and all drag state lives in it.
Drag& D() {
  static auto* drag = new Drag();
  return *drag;
}

// Begin pre-increments this, so the first drag is numbered 1 and each later drag gets a higher
// number.
NSInteger g_sequence = 0;

// External drags use this named pasteboard; dragImage keeps whatever pasteboard its caller passes.
NSPasteboard* DragPasteboard() { return NSPasteboard::pasteboardWithName(NSDragPboard); }
NSPasteboard* CurrentPasteboard() { return D().pasteboard; }

// With a source, the mask comes from the source's answer for the given context. Without one, the
// stored external mask is used. For example, an external drag begun with Copy reports Copy both
// within and outside the application.
NSDragOperation SourceMask(NSDraggingContext context) {
  Drag& d = D();
  if (!d.source) return d.externalMask;
  return d.source->draggingSessionSourceOperationMaskForDraggingContext(d.session.get(), context);
}

// This builds a fresh snapshot for one destination callback, always with the within-application
// mask. It needs an active drag, because it reads the session's sequence number.
NSPtr<NSDraggingInfo> InfoFor(NSWindow* window, NSPoint locationInWindow) {
  Drag& d = D();
  return NSDraggingAccess::info(CurrentPasteboard(), locationInWindow,
                                SourceMask(NSDraggingContextWithinApplication),
                                d.sourceObject.get(), window, d.session->draggingSequenceNumber());
}

// The view under the point (window coordinates) that takes one of the
// pasteboard's types, or nil.
NSView* DestinationAt(NSWindow* window, NSPoint point) {
  // The hit test starts at the deepest view, and the loop below walks up through superviews. For
  // example, a button inside a box registered for a type on the pasteboard yields the box when the
  // button registered none of those types.
  NSView* content = window ? window->contentView() : nullptr;
  NSView* view = content ? content->hitTest(point) : nullptr;
  const std::vector<NSPasteboardType> types = CurrentPasteboard()->types();
  for (; view; view = view->superview()) {
    for (const NSPasteboardType& t : view->registeredDraggedTypes()) {
      for (const NSPasteboardType& have : types) {
        if (t == have) return view;
      }
    }
  }
  return nullptr;
}

// Does nothing when no destination is set. Otherwise the destination is moved out of the record
// before draggingExited runs, so a nested ExitCurrent inside that callback returns at once and the
// view is not told twice.
void ExitCurrent() {
  Drag& d = D();
  if (!d.over) return;
  NSPtr<NSView> view = std::move(d.over);
  NSPtr<NSWindow> window = std::move(d.overWindow);
  d.lastOperation = NSDragOperationNone;
  // The drag location is kept in screen points, so it is converted back to the window the view
  // lives in; without a window it becomes the origin.
  NSPoint p = window ? window->convertPointFromScreen(d.session->draggingLocation()) : NSPoint{};
  view->draggingExited(InfoFor(window.get(), p).get());
}

// Ends the drag: the source learns where and how.
void Finish(NSDragOperation operation) {
  Drag& d = D();
  if (!d.active) return;
  // keepSource keeps a reference so the source stays alive through its callback, even after the
  // record lets go of its own reference below.
  NSPtr<NSObject> keepSource = d.sourceObject;
  NSDraggingSource* source = d.source;
  const NSPoint where = d.session->draggingLocation();
  // The record is cleared before the source is told, so a source that begins a new drag from
  // draggedImageEndedAt keeps that new drag.
  d.active = false;
  d.session = nullptr;
  d.sourceObject = nullptr;
  d.source = nullptr;
  d.over = nullptr;
  d.overWindow = nullptr;
  d.lastOperation = NSDragOperationNone;
  // No image is passed, and the point is in screen coordinates.
  if (source) source->draggedImageEndedAt(nullptr, where, operation);
}

void Begin(NSPasteboard* pasteboard, NSObject* sourceObject, NSDraggingSource* source,
           NSPoint screenLocation, NSDragOperation externalMask) {
  // Only one drag may exist: a running one gets draggingExited and then ends with no operation
  // before the new one starts.
  if (D().active) {
    ExitCurrent();
    Finish(NSDragOperationNone);
  }
  Drag& d = D();
  d.active = true;
  d.pasteboard = pasteboard;
  d.session = NSDraggingAccess::session(pasteboard, screenLocation, ++g_sequence);
  // This is nil for an external drag, so SourceMask falls back to the external mask.
  d.sourceObject.reset(sourceObject);
  d.source = source;
  d.externalMask = externalMask;
}

}  // namespace

void NSWindow::dragImage(NSImage*, NSPoint location, NSSize, NSEvent*, NSPasteboard* pasteboard,
                         NSObject* source, BOOL) {
  // Nothing happens unless there is a pasteboard and the source is also an NSDraggingSource. The
  // image, offset, event and slide flag are ignored, and the window point is converted to the
  // screen.
  auto* dragSource = dynamic_cast<NSDraggingSource*>(source);
  if (!pasteboard || !dragSource) return;
  Begin(pasteboard, source, dragSource, convertPointToScreen(location), NSDragOperationNone);
}

// --- Tests -----------------------------------------------------------------------------------

macos_test::DragState macos_test::DragInProgress() {
  // When no drag is active, only active is set; the other fields keep their defaults.
  Drag& d = D();
  DragState state;
  state.active = d.active;
  if (!d.active) return state;
  state.pasteboard = d.pasteboard;
  state.source = d.sourceObject.get();
  state.screenLocation = d.session->draggingLocation();
  state.destination = d.over.get();
  state.operation = d.lastOperation;
  return state;
}

void macos_test::BeginExternalDrag(const ExternalDragItems& items, NSDragOperation mask) {
  NSPasteboard* board = DragPasteboard();
  // Declaring an empty list leaves none of an earlier drag's types on the shared pasteboard before
  // the new items are added.
  board->declareTypes({}, nullptr);
  if (!items.files.empty()) {
    std::vector<NSPtr<NSString>> paths;
    // objects holds raw pointers for the array, while paths keeps each string alive until the
    // array has been built.
    std::vector<NSObject*> objects;
    for (const std::string& f : items.files) {
      paths.push_back(NSString::stringWithUTF8String(f.c_str()));
      objects.push_back(paths.back().get());
    }
    board->addTypes({NSFilenamesPboardType}, nullptr);
    board->setPropertyList(NSArray::arrayWithObjects(objects).get(), NSFilenamesPboardType);
  }
  if (!items.text.empty()) {
    // The text goes under both string types, so a destination registered for either one finds a
    // match in DestinationAt.
    board->addTypes({NSStringPboardType, NSPasteboardTypeString}, nullptr);
    board->setString(items.text, NSStringPboardType);
    board->setString(items.text, NSPasteboardTypeString);
  }
  if (!items.url.empty()) {
    // A URL string that does not parse is skipped, and no URL type is declared for it.
    if (NSPtr<NSURL> url = NSURL::URLWithString(items.url)) {
      board->addTypes({NSURLPboardType}, nullptr);
      url->writeToPasteboard(board);
    }
  }
  // The drag starts at the current mouse location with no source, so every mask query answers with
  // mask.
  Begin(board, nullptr, nullptr, NSEvent::mouseLocation(), mask);
}

// Returns the operation the destination accepted. It returns None when no drag is active, when the
// window is nil, or when no registered view lies under the point.
NSDragOperation macos_test::MoveDrag(NSWindow* window, NSPoint locationInWindow) {
  Drag& d = D();
  if (!d.active || !window) return NSDragOperationNone;
  // keep holds the window, and it is also the reference stored in overWindow when a new view is
  // entered.
  NSPtr<NSWindow> keep(window);
  const NSPoint screen = window->convertPointToScreen(locationInWindow);
  // The global mouse location moves with the drag, so NSEvent::mouseLocation agrees with it.
  SetMouseLocation(screen);
  NSDraggingAccess::move(d.session.get(), screen);
  NSPtr<NSView> target(DestinationAt(window, locationInWindow));
  // On a change of view, the old one is exited before the new one is entered; the same view gets
  // draggingUpdated instead. Going from view A to view B sends exited to A and then entered to B.
  // Leaving every destination returns None, because ExitCurrent has reset lastOperation.
  if (target != d.over) {
    ExitCurrent();
    if (!target) return NSDragOperationNone;
    d.over = target;
    d.overWindow = keep;
    d.lastOperation = target->draggingEntered(InfoFor(window, locationInWindow).get());
  } else if (target) {
    d.lastOperation = target->draggingUpdated(InfoFor(window, locationInWindow).get());
  }
  return d.lastOperation;
}

BOOL macos_test::DropDrag() {
  Drag& d = D();
  if (!d.active) return NO;
  NSPtr<NSView> view = d.over;
  NSPtr<NSWindow> window = d.overWindow;
  // A drop needs a destination that accepted a non-None operation on its last move; otherwise the
  // drag is cancelled and NO is returned.
  if (!view || d.lastOperation == NSDragOperationNone) {
    ExitCurrent();
    Finish(NSDragOperationNone);
    return NO;
  }
  const NSDragOperation operation = d.lastOperation;
  const NSPoint p = window->convertPointFromScreen(d.session->draggingLocation());
  NSPtr<NSDraggingInfo> info = InfoFor(window.get(), p);
  // Because of &&, performDragOperation runs only after prepareForDragOperation says YES, and
  // concludeDragOperation runs only when both succeed.
  BOOL performed = view->prepareForDragOperation(info.get()) &&
                   view->performDragOperation(info.get());
  if (performed) view->concludeDragOperation(info.get());
  d.over = nullptr;
  d.overWindow = nullptr;
  // The source hears the accepted operation only when the drop was performed; otherwise it hears
  // None.
  Finish(performed ? operation : NSDragOperationNone);
  return performed;
}

// The current destination is exited first. The source is asked to write files only when the
// pasteboard offers the file-promise type, a source exists, and its outside-application mask
// allows Copy or Generic. Any array it returns, even an empty one, ends the drag as Copy, and
// entries that are not strings are skipped.
std::vector<std::string> macos_test::DropDragInFolder(const std::string& folder) {
  std::vector<std::string> names;
  Drag& d = D();
  if (!d.active) return names;
  ExitCurrent();
  NSDragOperation operation = NSDragOperationNone;
  NSPasteboard* board = d.pasteboard;
  const NSDragOperation mask = SourceMask(NSDraggingContextOutsideApplication);
  const bool promise = !board->availableTypeFromArray({NSFilesPromisePboardType}).empty();
  if (promise && d.source && (mask & (NSDragOperationCopy | NSDragOperationGeneric))) {
    NSPtr<NSURL> destination = NSURL::fileURLWithPath(folder, YES);
    NSPtr<NSArray> written = d.source->namesOfPromisedFilesDroppedAtDestination(destination.get());
    if (written) {
      operation = NSDragOperationCopy;
      for (NSUInteger i = 0; i < written->count(); ++i) {
        if (auto* name = dynamic_cast<NSString*>(written->objectAtIndex(i)))
          names.push_back(name->UTF8String());
      }
    }
  }
  Finish(operation);
  return names;
}

// Does nothing without an active drag; otherwise it sends draggingExited and ends the drag with no
// operation.
void macos_test::CancelDrag() {
  if (!D().active) return;
  ExitCurrent();
  Finish(NSDragOperationNone);
}

void macos_internal::ResetDrag() {
  if (!D().active) return;
  // Nobody is told: the drag is simply forgotten.
  Drag& d = D();
  // Dropping the session, source and destination pointers here releases the record's references
  // without any callbacks running.
  d.active = false;
  d.session = nullptr;
  d.sourceObject = nullptr;
  d.source = nullptr;
  d.over = nullptr;
  d.overWindow = nullptr;
}
