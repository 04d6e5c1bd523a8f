// Windows. Main thread only, as in Cocoa.
//
// Geometry: frames are in screen coordinates, origin at the bottom-left
// corner of the main screen, y up. A titled window has a 22-point title bar
// at the top of its frame, above the content rectangle, unless its style has
// NSWindowStyleMaskFullSizeContentView (the content then fills the frame and
// the title bar lies over it) or NSWindowStyleMaskFullScreen.
//
// Who retains what (the lifetime rules the shell depends on):
//  - alloc()/initWithContentRect() give the caller one reference.
//  - The application retains a window once while it is ordered in (from
//    orderFront/orderBack/orderFrontRegardless/makeKeyAndOrderFront/
//    orderWindow, or miniaturize, until orderOut or close). Its window list
//    keeps no other reference: a window that is ordered out and released by
//    its owners ends, and leaves the list.
//  - close() orders the window out and, when isReleasedWhenClosed (YES by
//    default, as for every window made with alloc/init in Cocoa), then
//    releases the window once more: that release consumes the reference the
//    creator got from alloc. Code that closes a window it did not retain must
//    not touch it afterwards; calling close() again on such a window releases
//    again, an over-release that the sanitizer reports, as it would crash in
//    Cocoa. Each call of close() releases once.
//  - A parent window retains its child windows (addChildWindow) until
//    removeChildWindow, its close or its end, and its attached sheet from
//    beginSheet until endSheet. Children and sheets do not retain their
//    parent.
//  - The delegate, the sheet's modal delegate and the first responder are not
//    retained. The content view, the title-bar view (which holds the standard
//    buttons) and the background colour are.
//  - The key and main window, the window list and window numbers are weak:
//    a window that ends stops being key or main without notifications.
//
// Notifications go to the delegate first, then to NSNotificationCenter's
// default center, with the window as object. Things happen synchronously: no
// animation, no run loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "macos/NSGeometry.h"
#include "macos/NSNotification.h"
#include "macos/NSObject.h"
#include "macos/NSResponder.h"

class NSButton;
class NSColor;
class NSEvent;
class NSImage;
class NSPasteboard;
class NSScreen;
class NSString;
class NSView;
class NSWindow;

typedef NSUInteger NSWindowStyleMask;
enum : NSWindowStyleMask {
  NSWindowStyleMaskBorderless = 0,
  NSWindowStyleMaskTitled = 1 << 0,
  NSWindowStyleMaskClosable = 1 << 1,
  NSWindowStyleMaskMiniaturizable = 1 << 2,
  NSWindowStyleMaskResizable = 1 << 3,
  NSWindowStyleMaskUtilityWindow = 1 << 4,
  NSWindowStyleMaskDocModalWindow = 1 << 6,
  NSWindowStyleMaskNonactivatingPanel = 1 << 7,
  NSWindowStyleMaskTexturedBackground = 1 << 8,
  NSWindowStyleMaskUnifiedTitleAndToolbar = 1 << 12,
  NSWindowStyleMaskHUDWindow = 1 << 13,
  NSWindowStyleMaskFullScreen = 1 << 14,
  NSWindowStyleMaskFullSizeContentView = 1 << 15,
  // The older names.
  NSBorderlessWindowMask = 0,
  NSTitledWindowMask = 1 << 0,
  NSClosableWindowMask = 1 << 1,
  NSMiniaturizableWindowMask = 1 << 2,
  NSResizableWindowMask = 1 << 3,
  NSUtilityWindowMask = 1 << 4,
  NSTexturedBackgroundWindowMask = 1 << 8,
  NSUnifiedTitleAndToolbarWindowMask = 1 << 12,
  NSFullScreenWindowMask = 1 << 14,
  NSFullSizeContentViewWindowMask = 1 << 15,
};

typedef NSUInteger NSBackingStoreType;
enum : NSBackingStoreType {
  NSBackingStoreRetained = 0,
  NSBackingStoreNonretained = 1,
  NSBackingStoreBuffered = 2,
};

typedef NSInteger NSWindowLevel;
inline constexpr NSWindowLevel NSNormalWindowLevel = 0;
inline constexpr NSWindowLevel NSFloatingWindowLevel = 3;
inline constexpr NSWindowLevel NSSubmenuWindowLevel = 3;
inline constexpr NSWindowLevel NSTornOffMenuWindowLevel = 3;
inline constexpr NSWindowLevel NSModalPanelWindowLevel = 8;
inline constexpr NSWindowLevel NSDockWindowLevel = 20;
inline constexpr NSWindowLevel NSMainMenuWindowLevel = 24;
inline constexpr NSWindowLevel NSStatusWindowLevel = 25;
inline constexpr NSWindowLevel NSPopUpMenuWindowLevel = 101;
inline constexpr NSWindowLevel NSScreenSaverWindowLevel = 1000;

typedef NSUInteger NSWindowCollectionBehavior;
enum : NSWindowCollectionBehavior {
  NSWindowCollectionBehaviorDefault = 0,
  NSWindowCollectionBehaviorCanJoinAllSpaces = 1 << 0,
  NSWindowCollectionBehaviorMoveToActiveSpace = 1 << 1,
  NSWindowCollectionBehaviorManaged = 1 << 2,
  NSWindowCollectionBehaviorTransient = 1 << 3,
  NSWindowCollectionBehaviorStationary = 1 << 4,
  NSWindowCollectionBehaviorParticipatesInCycle = 1 << 5,
  NSWindowCollectionBehaviorIgnoresCycle = 1 << 6,
  NSWindowCollectionBehaviorFullScreenPrimary = 1 << 7,
  NSWindowCollectionBehaviorFullScreenAuxiliary = 1 << 8,
  NSWindowCollectionBehaviorFullScreenNone = 1 << 9,
  NSWindowCollectionBehaviorFullScreenAllowsTiling = 1 << 11,
  NSWindowCollectionBehaviorFullScreenDisallowsTiling = 1 << 12,
};

typedef NSUInteger NSWindowButton;
enum : NSWindowButton {
  NSWindowCloseButton = 0,
  NSWindowMiniaturizeButton = 1,
  NSWindowZoomButton = 2,
  NSWindowToolbarButton = 3,
  NSWindowDocumentIconButton = 4,
  NSWindowDocumentVersionsButton = 6,
};

typedef NSInteger NSWindowTitleVisibility;
enum : NSWindowTitleVisibility {
  NSWindowTitleVisible = 0,
  NSWindowTitleHidden = 1,
};

typedef NSInteger NSWindowOrderingMode;
enum : NSWindowOrderingMode {
  NSWindowAbove = 1,
  NSWindowBelow = -1,
  NSWindowOut = 0,
};

typedef NSInteger NSModalResponse;
enum : NSModalResponse {
  NSModalResponseOK = 1,
  NSModalResponseCancel = 0,
  NSModalResponseStop = -1000,
  NSModalResponseAbort = -1001,
  NSModalResponseContinue = -1002,
  NSRunStoppedResponse = -1000,
  NSRunAbortedResponse = -1001,
  NSRunContinuesResponse = -1002,
};

extern const NSNotificationName NSWindowDidMoveNotification;
extern const NSNotificationName NSWindowWillMoveNotification;
extern const NSNotificationName NSWindowDidResizeNotification;
extern const NSNotificationName NSWindowDidBecomeKeyNotification;
extern const NSNotificationName NSWindowDidResignKeyNotification;
extern const NSNotificationName NSWindowDidBecomeMainNotification;
extern const NSNotificationName NSWindowDidResignMainNotification;
extern const NSNotificationName NSWindowWillMiniaturizeNotification;
extern const NSNotificationName NSWindowDidMiniaturizeNotification;
extern const NSNotificationName NSWindowDidDeminiaturizeNotification;
extern const NSNotificationName NSWindowWillCloseNotification;
extern const NSNotificationName NSWindowWillEnterFullScreenNotification;
extern const NSNotificationName NSWindowDidEnterFullScreenNotification;
extern const NSNotificationName NSWindowWillExitFullScreenNotification;
extern const NSNotificationName NSWindowDidExitFullScreenNotification;
extern const NSNotificationName NSWindowWillBeginSheetNotification;
extern const NSNotificationName NSWindowDidEndSheetNotification;
extern const NSNotificationName NSWindowDidChangeBackingPropertiesNotification;

// Cocoa's NSWindowDelegate protocol: every method is optional, so each has a
// default that does nothing (or agrees). A window does not retain its
// delegate; a window may be its own delegate.
class NSWindowDelegate {
 public:
  virtual ~NSWindowDelegate();

  // Asked by performClose (and so by the close button). YES by default.
  virtual BOOL windowShouldClose(NSWindow* sender);
  virtual void windowWillClose(NSNotification* notification);

  virtual void windowWillMove(NSNotification* notification);
  virtual void windowDidMove(NSNotification* notification);
  virtual void windowDidResize(NSNotification* notification);

  virtual void windowDidBecomeKey(NSNotification* notification);
  virtual void windowDidResignKey(NSNotification* notification);
  virtual void windowDidBecomeMain(NSNotification* notification);
  virtual void windowDidResignMain(NSNotification* notification);

  virtual void windowWillMiniaturize(NSNotification* notification);
  virtual void windowDidMiniaturize(NSNotification* notification);
  virtual void windowDidDeminiaturize(NSNotification* notification);

  // zoom asks these: the frame to zoom to (newFrame by default) and whether
  // to go there (YES by default).
  virtual NSRect windowWillUseStandardFrame(NSWindow* window, NSRect newFrame);
  virtual BOOL windowShouldZoom(NSWindow* window, NSRect newFrame);

  virtual void windowWillEnterFullScreen(NSNotification* notification);
  virtual void windowDidEnterFullScreen(NSNotification* notification);
  virtual void windowWillExitFullScreen(NSNotification* notification);
  virtual void windowDidExitFullScreen(NSNotification* notification);

  // On the window the sheet comes down on.
  virtual void windowWillBeginSheet(NSNotification* notification);
  virtual void windowDidEndSheet(NSNotification* notification);

  virtual void windowDidChangeBackingProperties(NSNotification* notification);
};

class NSWindow : public NSResponder {
 public:
  static NSWindow* alloc();
  // Content 0,0,0,0, titled, buffered.
  NSWindow* init();
  // The frame is frameRectForContentRect(contentRect); the window gets a
  // plain content view of the content size and, when titled, the three
  // standard buttons. Not ordered in. backing and defer are recorded only.
  virtual NSWindow* initWithContentRect(NSRect contentRect, NSWindowStyleMask style,
                                        NSBackingStoreType backing, BOOL defer);

  // --- Frame and content ----------------------------------------------------
  NSRect frame() const;
  // Sends windowDidResize when the size changes, then windowDidMove when the
  // origin changes (nothing when neither does); child windows and an attached
  // sheet move by the same offset. The frame is taken as given: neither
  // minSize/maxSize nor constrainFrameRect applies, as in Cocoa.
  virtual void setFrame(NSRect frameRect, BOOL display);
  void setFrame(NSRect frameRect, BOOL display, BOOL animate);
  void setFrameOrigin(NSPoint point);
  // Places the top-left corner: origin = (point.x, point.y - height).
  void setFrameTopLeftPoint(NSPoint point);
  // Centres the window horizontally in the main screen's visible frame V and
  // puts it a little above the middle: a third of the free height above it,
  // two thirds below, that is x = V.x + (V.width - width) / 2 and
  // y = V.y + (V.height - height) * 2 / 3, each rounded down to a whole
  // point. A window taller than V gets its top at V's top. Nothing without a
  // main screen.
  virtual void center();
  // AppKit's default, applied when a window is ordered in and while the user
  // drags its title bar: for a window without a title bar, or with no screen,
  // frameRect unchanged. For a titled window, with V the screen's visible
  // frame: a resizable window taller than V is cut to V's height keeping its
  // top edge; then a top edge above V's top moves down to V's top (below the
  // menu bar), and a top edge below V.y + 22 moves up to there (so the title
  // bar stays reachable). Width and x never change.
  virtual NSRect constrainFrameRect(NSRect frameRect, NSScreen* screen);

  NSView* contentView() const;
  // Retains view (taking it from its superview) and releases the old content
  // view; the view's frame becomes the content rectangle, in window
  // coordinates. nil leaves the window without content.
  virtual void setContentView(NSView* view);
  NSRect contentRectForFrameRect(NSRect frameRect) const;
  NSRect frameRectForContentRect(NSRect contentRect) const;
  static NSRect contentRectForFrameRect(NSRect frameRect, NSWindowStyleMask style);
  static NSRect frameRectForContentRect(NSRect contentRect, NSWindowStyleMask style);
  // In window coordinates: the content area not under the title bar.
  NSRect contentLayoutRect() const;

  NSSize minSize() const;
  void setMinSize(NSSize size);
  // {FLT_MAX, FLT_MAX} by default.
  NSSize maxSize() const;
  void setMaxSize(NSSize size);

  // --- Appearance -------------------------------------------------------------
  NSWindowStyleMask styleMask() const;
  // Keeps the frame; the content rectangle follows. Gaining or losing the
  // title bar adds or removes the standard buttons.
  virtual void setStyleMask(NSWindowStyleMask style);
  // Never nil; empty by default.
  NSString* title() const;
  void setTitle(const NSString* title);
  void setTitle(const std::string& title);
  NSWindowTitleVisibility titleVisibility() const;
  void setTitleVisibility(NSWindowTitleVisibility visibility);
  BOOL titlebarAppearsTransparent() const;
  void setTitlebarAppearsTransparent(BOOL flag);
  // The close, miniaturize and zoom buttons of a titled window (nil for
  // other kinds, and for windows without a title bar). Owned by the window;
  // each is enabled when the style has the matching Closable,
  // Miniaturizable or Resizable bit. Their superview is the title-bar view,
  // which spans the top 22 points of the window; they sit at x 7, 27 and 47,
  // y 3, each 14 by 16 points.
  NSButton* standardWindowButton(NSWindowButton kind) const;
  NSWindowLevel level() const;
  virtual void setLevel(NSWindowLevel level);
  NSWindowCollectionBehavior collectionBehavior() const;
  void setCollectionBehavior(NSWindowCollectionBehavior behavior);
  BOOL hasShadow() const;
  void setHasShadow(BOOL flag);
  void invalidateShadow();
  BOOL isOpaque() const;
  void setOpaque(BOOL flag);
  CGFloat alphaValue() const;
  void setAlphaValue(CGFloat value);
  // Never nil: a light grey until set; setting nil restores it.
  NSColor* backgroundColor() const;
  void setBackgroundColor(NSColor* color);
  // display() draws the content view tree; displayIfNeeded draws the views
  // that need display.
  void display();
  void displayIfNeeded();

  BOOL ignoresMouseEvents() const;
  void setIgnoresMouseEvents(BOOL flag);
  BOOL isMovable() const;
  void setMovable(BOOL flag);
  BOOL isMovableByWindowBackground() const;
  void setMovableByWindowBackground(BOOL flag);
  BOOL acceptsMouseMovedEvents() const;
  void setAcceptsMouseMovedEvents(BOOL flag);

  // --- Lifetime ---------------------------------------------------------------
  BOOL isReleasedWhenClosed() const;
  void setReleasedWhenClosed(BOOL flag);
  NSWindowDelegate* delegate() const;
  void setDelegate(NSWindowDelegate* delegate);
  // Unique among the windows of the process, positive, fixed at init.
  NSInteger windowNumber() const;

  // --- Ordering -----------------------------------------------------------------
  // Ordered in, not miniaturized and the application not hidden.
  BOOL isVisible() const;
  // Front of the window's level. A window that was not ordered in is
  // retained by the application and its frame goes through
  // constrainFrameRect; its child windows come along. Does not change key or
  // main status.
  virtual void orderFront(NSObject* sender);
  virtual void orderBack(NSObject* sender);
  // Takes the window (and its child windows) off screen. The key window
  // hands key status, and the main window main status, to the front-most
  // visible window that can take it. The application's reference goes, which
  // may end the window when nobody else holds it.
  virtual void orderOut(NSObject* sender);
  virtual void orderFrontRegardless();
  // place NSWindowAbove/NSWindowBelow another window (by number; 0 means all
  // windows of the level), or NSWindowOut.
  virtual void orderWindow(NSWindowOrderingMode place, NSInteger otherWindowNumber);
  // Deminiaturizes, orders front, then makeKeyWindow.
  virtual void makeKeyAndOrderFront(NSObject* sender);
  // When canBecomeKeyWindow: the window becomes key (the old key window gets
  // windowDidResignKey first, then this one windowDidBecomeKey) and, when it
  // canBecomeMainWindow, main (didResignMain on the old, didBecomeMain on
  // this), in that order.
  virtual void makeKeyWindow();
  virtual void makeMainWindow();
  BOOL isKeyWindow() const;
  BOOL isMainWindow() const;
  // YES when the style has a title bar or is resizable: borderless windows
  // answer NO, as in Cocoa, unless a subclass says otherwise.
  virtual BOOL canBecomeKeyWindow();
  // The same, and the window must be visible and not a sheet.
  virtual BOOL canBecomeMainWindow();
  // Called just before the matching notification; do nothing by default.
  virtual void becomeKeyWindow();
  virtual void resignKeyWindow();
  virtual void becomeMainWindow();
  virtual void resignMainWindow();

  // --- Miniaturize, zoom, full screen, close ----------------------------------
  // windowWillMiniaturize, then the window leaves the screen (it stays ordered
  // in, so still retained by the application, but is not visible; key and
  // main status move on as for orderOut), then windowDidMiniaturize.
  virtual void miniaturize(NSObject* sender);
  // Back on screen in front, windowDidDeminiaturize, then makeKeyWindow.
  virtual void deminiaturize(NSObject* sender);
  BOOL isMiniaturized() const;
  // miniaturize when the style is miniaturizable, else a beep.
  virtual void performMiniaturize(NSObject* sender);
  // The standard frame is the main screen's visible frame (cut to maxSize,
  // keeping its top-left corner), as windowWillUseStandardFrame may change
  // it. Not zoomed: remember the frame as the user frame and go to the
  // standard frame; zoomed: go back to the user frame. windowShouldZoom may
  // refuse. The frame changes through setFrame, so move and resize
  // notifications follow.
  virtual void zoom(NSObject* sender);
  // zoom when the style is resizable, else a beep.
  virtual void performZoom(NSObject* sender);
  // The frame equals the standard frame.
  BOOL isZoomed() const;
  // Entering (when the collection behaviour has FullScreenPrimary, or has
  // neither FullScreenNone nor FullScreenAuxiliary and the window is
  // resizable; otherwise nothing): windowWillEnterFullScreen, the style gains
  // NSWindowStyleMaskFullScreen, the frame becomes the frame of the window's
  // screen (the main screen when it has none), windowDidEnterFullScreen.
  // Leaving (always possible): windowWillExitFullScreen, the style loses the
  // bit, the frame from before is restored, windowDidExitFullScreen. The
  // frame changes through setFrame.
  virtual void toggleFullScreen(NSObject* sender);
  // Beeps and stops when the style is not closable; asks the delegate's
  // windowShouldClose (a NO beeps and stops); then close().
  virtual void performClose(NSObject* sender);
  // windowWillClose; the window leaves its parent and lets its child windows
  // go (they are ordered out); it is ordered out; then, when
  // isReleasedWhenClosed, it releases itself (see the top of this file).
  // A close() called from windowWillClose is ignored.
  virtual void close();

  // --- Child windows and sheets -------------------------------------------------
  NSWindow* parentWindow() const;
  // Retains child, which leaves any other parent; it is ordered just above
  // (NSWindowAbove) or below (NSWindowBelow) this window whenever this one is
  // ordered in, is ordered out with it and moves with it. nil, this window or
  // one of its parents is ignored.
  void addChildWindow(NSWindow* child, NSWindowOrderingMode place);
  void removeChildWindow(NSWindow* child);
  std::vector<NSWindow*> childWindows() const;
  NSWindow* attachedSheet() const;
  NSWindow* sheetParent() const;
  BOOL isSheet() const;
  // The sheet comes down on this window: windowWillBeginSheet (on this
  // window's delegate), the sheet is retained as attachedSheet, placed
  // centred under this window's title bar (its top 22 points below this
  // window's top for a titled window, at the top otherwise), ordered in
  // front and made key. Ignored for nil, for this window, while another sheet
  // is attached, and for a window that is already a sheet.
  void beginSheet(NSWindow* sheet, std::function<void(NSModalResponse)> completionHandler);
  // Ends a sheet of this window: the sheet is ordered out, detached,
  // windowDidEndSheet goes to this window's delegate, then the completion
  // handler runs with returnCode (NSModalResponseStop for the one-argument
  // form). Ignored for a window that is not this window's sheet.
  void endSheet(NSWindow* sheet);
  void endSheet(NSWindow* sheet, NSModalResponse returnCode);

  // --- Responders and events -------------------------------------------------------
  // Never nil: the window itself when no view has the status. Weak: a view
  // that leaves the window gives the status back to the window.
  NSResponder* firstResponder() const;
  // nil or this window: the window becomes first responder. Otherwise the
  // responder must be a view in this window (else NO). The current first
  // responder is asked to resign (NO keeps it and answers NO); a responder
  // that does not accept, or refuses to become first responder, leaves the
  // window as first responder and answers NO.
  BOOL makeFirstResponder(NSResponder* responder);
  // Delivers an event to this window's views:
  //  - A left press on a window that is not key first makes it key and front
  //    (when it can become key); the press then reaches the view only when
  //    the view acceptsFirstMouse. A left press makes the view under it first
  //    responder when the view accepts that.
  //  - Presses go to the view under the point (hitTest), or to the window
  //    when there is none; drags and the release go to the view that got the
  //    press. In the title bar of a window without a full-size content view,
  //    a press starts a window drag (when movable): the following left drags
  //    move the window so the grabbed point stays under
  //    NSEvent::mouseLocation, through constrainFrameRect and with
  //    windowWillMove; a double click there zooms a resizable window.
  //  - Moves and drags update the views' tracking areas: mouseExited, then
  //    mouseEntered, to the owners of areas the pointer left or entered, and
  //    mouseMoved to owners of NSTrackingMouseMoved areas under the pointer
  //    (during drags only with NSTrackingEnabledDuringMouseDrag). A move also
  //    goes to the first responder when acceptsMouseMovedEvents.
  //  - Scroll wheel events go to the view under the point; key down, key up
  //    and flags changed to the first responder.
  // Unhandled events climb the responder chain (NSResponder).
  virtual void sendEvent(NSEvent* event);
  // Begins dragging |pasteboard|'s contents from a point of this window
  // (window coordinates) with |source| (an NSObject that is an
  // NSDraggingSource, retained while the drag lasts). A drag already in
  // progress ends first, as cancelled. The drag then stays in progress
  // until it is dropped or cancelled (see NSDragging.h); the call returns
  // at once. Nothing happens without a pasteboard or a source.
  void dragImage(NSImage* image, NSPoint location, NSSize offset, NSEvent* event,
                 NSPasteboard* pasteboard, NSObject* source, BOOL slideBack);
  // NSEvent::mouseLocation in this window's coordinates.
  NSPoint mouseLocationOutsideOfEventStream() const;

  // --- Coordinates and screens -------------------------------------------------------
  NSRect convertRectToScreen(NSRect rect) const;
  NSRect convertRectFromScreen(NSRect rect) const;
  NSPoint convertPointToScreen(NSPoint point) const;
  NSPoint convertPointFromScreen(NSPoint point) const;
  // The older names of convertPointToScreen / convertPointFromScreen.
  NSPoint convertBaseToScreen(NSPoint point) const;
  NSPoint convertScreenToBase(NSPoint point) const;
  NSRect convertRectToBacking(NSRect rect) const;
  NSRect convertRectFromBacking(NSRect rect) const;
  // The screen holding the largest part of the frame; nil when the frame
  // touches no screen.
  NSScreen* screen() const;
  // The scale of screen(), else of the main screen, else 1.0.
  CGFloat backingScaleFactor() const;

 protected:
  NSWindow();
  ~NSWindow() override;
  // Lets go of the content view, the title-bar view and buttons, child
  // windows, an attached sheet and the colour; leaves the window list.
  void dealloc() override;

 private:
  friend class NSView;
  friend class NSApplication;
  friend struct NSWindowAccess;
  struct Child {
    NSWindow* window;  // retained
    NSWindowOrderingMode place;
  };
  using DelegateMethod = void (NSWindowDelegate::*)(NSNotification*);

  void post(const NSNotificationName& name, DelegateMethod method);
  void layoutViews();
  void buildTitlebar();
  void dropTitlebar();
  void updateButtons();
  CGFloat titlebarHeight() const;
  NSRect standardFrame();
  void orderIn(NSWindowOrderingMode place, NSWindow* relativeTo);
  void orderOutInternal();
  void placeChildren();
  void removeChild(NSWindow* child, BOOL orderChildOut);
  void beginSheetInternal(NSWindow* sheet, std::function<void(NSModalResponse)> handler,
                          BOOL legacy);
  void endSheetInternal(NSWindow* sheet, NSModalResponse returnCode, BOOL orderSheetOut);
  void viewLeaving(NSView* view);
  NSView* hitTestWindow(NSPoint point) const;
  void updateTrackingAreas(NSEvent* event, BOOL dragging);
  void checkBackingScale();

  NSRect frame_{};
  NSWindowStyleMask styleMask_ = NSWindowStyleMaskTitled;
  NSBackingStoreType backing_ = NSBackingStoreBuffered;
  BOOL initialized_ = NO;
  NSView* contentView_ = nullptr;   // retained
  NSView* titlebarView_ = nullptr;  // retained; nil without a title bar
  NSButton* buttons_[3] = {nullptr, nullptr, nullptr};  // retained
  NSString* title_ = nullptr;       // retained
  NSWindowTitleVisibility titleVisibility_ = NSWindowTitleVisible;
  BOOL titlebarTransparent_ = NO;
  NSWindowLevel level_ = NSNormalWindowLevel;
  NSWindowCollectionBehavior collectionBehavior_ = NSWindowCollectionBehaviorDefault;
  BOOL hasShadow_ = YES;
  BOOL opaque_ = YES;
  CGFloat alpha_ = 1.0;
  NSColor* backgroundColor_ = nullptr;  // retained
  NSSize minSize_{};
  NSSize maxSize_{};
  BOOL ignoresMouseEvents_ = NO;
  BOOL movable_ = YES;
  BOOL movableByBackground_ = NO;
  BOOL acceptsMouseMoved_ = NO;
  BOOL releasedWhenClosed_ = YES;
  BOOL orderedIn_ = NO;  // the application holds a reference while YES
  BOOL miniaturized_ = NO;
  BOOL closing_ = NO;
  NSWindowDelegate* delegate_ = nullptr;
  NSInteger windowNumber_ = 0;
  NSWindow* parent_ = nullptr;  // not retained
  std::vector<Child> children_;
  NSWindow* attachedSheet_ = nullptr;  // retained
  NSWindow* sheetParent_ = nullptr;    // not retained
  std::function<void(NSModalResponse)> sheetHandler_;
  NSResponder* firstResponder_ = nullptr;  // not retained; nullptr means the window
  NSRect userFrame_{};
  BOOL hasUserFrame_ = NO;
  NSRect savedFrame_{};  // the frame from before full screen
  NSView* mouseView_ = nullptr;  // retained: the view that got the last press
  BOOL draggingWindow_ = NO;
  NSPoint dragGrab_{};
  CGFloat lastScale_ = 1.0;
  long shadowInvalidations_ = 0;
};
