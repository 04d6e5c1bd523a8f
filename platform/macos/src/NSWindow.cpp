/*
 * Models the window server and windows. S() holds every window in creation order, the on-screen
 * z-order (front first, grouped by level), and the key and main windows. All of these are weak
 * pointers, and being on screen is what retains a window. Each window owns its content view, an
 * optional title-bar view with three standard buttons, its child windows and one attached sheet.
 * Ordering, miniaturizing, full screen, closing and sheets keep these lists and references
 * consistent and post notifications, first to the delegate and then to the default center.
 * sendEvent routes mouse events to the hit view, keyboard events to the first responder, and
 * synthesizes tracking-area entries and exits.
 */
#include "macos/NSWindow.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Internal.h"
#include "macos/NSApplication.h"
#include "macos/NSButton.h"
#include "macos/NSColor.h"
#include "macos/NSEvent.h"
#include "macos/NSScreen.h"
#include "macos/NSString.h"
#include "macos/NSTrackingArea.h"
#include "macos/NSView.h"
#include "macos/Testing.h"

const NSNotificationName NSWindowDidMoveNotification = "NSWindowDidMoveNotification";
const NSNotificationName NSWindowWillMoveNotification = "NSWindowWillMoveNotification";
const NSNotificationName NSWindowDidResizeNotification = "NSWindowDidResizeNotification";
const NSNotificationName NSWindowDidBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";
const NSNotificationName NSWindowDidResignKeyNotification = "NSWindowDidResignKeyNotification";
const NSNotificationName NSWindowDidBecomeMainNotification = "NSWindowDidBecomeMainNotification";
const NSNotificationName NSWindowDidResignMainNotification = "NSWindowDidResignMainNotification";
const NSNotificationName NSWindowWillMiniaturizeNotification =
    "NSWindowWillMiniaturizeNotification";
const NSNotificationName NSWindowDidMiniaturizeNotification = "NSWindowDidMiniaturizeNotification";
const NSNotificationName NSWindowDidDeminiaturizeNotification =
    "NSWindowDidDeminiaturizeNotification";
const NSNotificationName NSWindowWillCloseNotification = "NSWindowWillCloseNotification";
const NSNotificationName NSWindowWillEnterFullScreenNotification =
    "NSWindowWillEnterFullScreenNotification";
const NSNotificationName NSWindowDidEnterFullScreenNotification =
    "NSWindowDidEnterFullScreenNotification";
const NSNotificationName NSWindowWillExitFullScreenNotification =
    "NSWindowWillExitFullScreenNotification";
const NSNotificationName NSWindowDidExitFullScreenNotification =
    "NSWindowDidExitFullScreenNotification";
const NSNotificationName NSWindowWillBeginSheetNotification = "NSWindowWillBeginSheetNotification";
const NSNotificationName NSWindowDidEndSheetNotification = "NSWindowDidEndSheetNotification";
const NSNotificationName NSWindowDidChangeBackingPropertiesNotification =
    "NSWindowDidChangeBackingPropertiesNotification";

// --- NSWindowDelegate defaults ---------------------------------------------------

NSWindowDelegate::~NSWindowDelegate() = default;
// By default closing is allowed, the proposed standard frame is used unchanged, and zooming is
// allowed. Every notification method does nothing.
BOOL NSWindowDelegate::windowShouldClose(NSWindow*) { return YES; }
void NSWindowDelegate::windowWillClose(NSNotification*) {}
void NSWindowDelegate::windowWillMove(NSNotification*) {}
void NSWindowDelegate::windowDidMove(NSNotification*) {}
void NSWindowDelegate::windowDidResize(NSNotification*) {}
void NSWindowDelegate::windowDidBecomeKey(NSNotification*) {}
void NSWindowDelegate::windowDidResignKey(NSNotification*) {}
void NSWindowDelegate::windowDidBecomeMain(NSNotification*) {}
void NSWindowDelegate::windowDidResignMain(NSNotification*) {}
void NSWindowDelegate::windowWillMiniaturize(NSNotification*) {}
void NSWindowDelegate::windowDidMiniaturize(NSNotification*) {}
void NSWindowDelegate::windowDidDeminiaturize(NSNotification*) {}
NSRect NSWindowDelegate::windowWillUseStandardFrame(NSWindow*, NSRect newFrame) {
  return newFrame;
}
BOOL NSWindowDelegate::windowShouldZoom(NSWindow*, NSRect) { return YES; }
void NSWindowDelegate::windowWillEnterFullScreen(NSNotification*) {}
void NSWindowDelegate::windowDidEnterFullScreen(NSNotification*) {}
void NSWindowDelegate::windowWillExitFullScreen(NSNotification*) {}
void NSWindowDelegate::windowDidExitFullScreen(NSNotification*) {}
void NSWindowDelegate::windowWillBeginSheet(NSNotification*) {}
void NSWindowDelegate::windowDidEndSheet(NSNotification*) {}
void NSWindowDelegate::windowDidChangeBackingProperties(NSNotification*) {}

namespace {

// This height is subtracted in the frame/content conversions, reserved at the top by layoutViews,
// and kept visible by constrainFrameRect.
constexpr CGFloat kTitlebarHeight = 22;
// Where AppKit puts the three standard buttons in the title bar.
constexpr NSRect kButtonFrames[3] = {NSMakeRect(7, 3, 14, 16), NSMakeRect(27, 3, 14, 16),
                                     NSMakeRect(47, 3, 14, 16)};
// Where new windows get their standard buttons: AppKit's places, or those
// a test set (macos_test::SetStandardButtonOrigins). Main thread only.
NSRect g_buttonFrames[3] = {kButtonFrames[0], kButtonFrames[1], kButtonFrames[2]};

// The windows of the process, as the window server knows them. Main thread
// only; every pointer is weak (the ordered-in ones are retained through the
// window's own orderedIn_ flag).
struct Server {
  std::vector<NSWindow*> all;     // creation order
  std::vector<NSWindow*> zorder;  // ordered in, front first
  // key and main are weak and may be null. NSWindowAccess changes them, and dealloc clears them
  // without notifications.
  NSWindow* key = nullptr;
  NSWindow* main = nullptr;
  // Numbers start at 1, so 0 never names a window. orderWindow uses 0 to mean no other window.
  NSInteger nextNumber = 1;
};

Server& S() {
  // The server is allocated and never freed, so it outlives static destruction.
  static Server* server = new Server();
  return *server;
}

void Erase(std::vector<NSWindow*>& list, NSWindow* w) {
  // Removes every occurrence; a window not in the list is left as it is.
  list.erase(std::remove(list.begin(), list.end(), w), list.end());
}

// The title-bar view: the superview of the standard buttons.
class TitlebarView : public NSView {
 public:
  // The returned view carries alloc's reference, which the window holds in titlebarView_.
  static TitlebarView* make() { return new TitlebarView(); }
};

bool IsMouseDown(NSEventType t) {
  return t == NSEventTypeLeftMouseDown || t == NSEventTypeRightMouseDown ||
         t == NSEventTypeOtherMouseDown;
}
bool IsMouseUp(NSEventType t) {
  return t == NSEventTypeLeftMouseUp || t == NSEventTypeRightMouseUp ||
         t == NSEventTypeOtherMouseUp;
}
bool IsMouseDrag(NSEventType t) {
  return t == NSEventTypeLeftMouseDragged || t == NSEventTypeRightMouseDragged ||
         t == NSEventTypeOtherMouseDragged;
}

void Dispatch(NSResponder* r, NSEvent* e) {
  // Mouse, scroll, key, modifier and cursor-update events go to the matching responder method. Any
  // other type is dropped.
  switch (e->type()) {
    case NSEventTypeLeftMouseDown: r->mouseDown(e); break;
    case NSEventTypeLeftMouseUp: r->mouseUp(e); break;
    case NSEventTypeLeftMouseDragged: r->mouseDragged(e); break;
    case NSEventTypeRightMouseDown: r->rightMouseDown(e); break;
    case NSEventTypeRightMouseUp: r->rightMouseUp(e); break;
    case NSEventTypeRightMouseDragged: r->rightMouseDragged(e); break;
    case NSEventTypeOtherMouseDown: r->otherMouseDown(e); break;
    case NSEventTypeOtherMouseUp: r->otherMouseUp(e); break;
    case NSEventTypeOtherMouseDragged: r->otherMouseDragged(e); break;
    case NSEventTypeMouseMoved: r->mouseMoved(e); break;
    case NSEventTypeMouseEntered: r->mouseEntered(e); break;
    case NSEventTypeMouseExited: r->mouseExited(e); break;
    case NSEventTypeScrollWheel: r->scrollWheel(e); break;
    case NSEventTypeKeyDown: r->keyDown(e); break;
    case NSEventTypeKeyUp: r->keyUp(e); break;
    case NSEventTypeFlagsChanged: r->flagsChanged(e); break;
    case NSEventTypeCursorUpdate: r->cursorUpdate(e); break;
    default: break;
  }
}

void CollectViews(NSView* v, std::vector<NSView*>& out) {
  if (!v) return;
  // Pre-order: each view comes before its subviews.
  out.push_back(v);
  for (NSView* child : v->subviews()) CollectViews(child, out);
}

}  // namespace

// Key and main status, shared by every window.
struct NSWindowAccess {
  // Promotes a window to key. Old and next are retained for the callbacks. s.key is updated before
  // them, so resign and become handlers already see the new key window. A null w just clears key
  // status.
  static void setKey(NSWindow* w) {
    Server& s = S();
    if (s.key == w) return;
    NSPtr<NSWindow> old(s.key), next(w);
    s.key = w;
    if (old) {
      old->resignKeyWindow();
      old->post(NSWindowDidResignKeyNotification, &NSWindowDelegate::windowDidResignKey);
    }
    if (next) {
      next->becomeKeyWindow();
      next->post(NSWindowDidBecomeKeyNotification, &NSWindowDelegate::windowDidBecomeKey);
    }
  }
  // Same pattern as setKey, for main status.
  static void setMain(NSWindow* w) {
    Server& s = S();
    if (s.main == w) return;
    NSPtr<NSWindow> old(s.main), next(w);
    s.main = w;
    if (old) {
      old->resignMainWindow();
      old->post(NSWindowDidResignMainNotification, &NSWindowDelegate::windowDidResignMain);
    }
    if (next) {
      next->becomeMainWindow();
      next->post(NSWindowDidBecomeMainNotification, &NSWindowDelegate::windowDidBecomeMain);
    }
  }
  // w leaves the screen: key and main status go to the front-most visible
  // window that can take them.
  static void handOff(NSWindow* w) {
    // The scan follows z-order from the front and skips w. w may still be listed (a miniaturized
    // window stays in zorder), but it is no longer visible. If nothing qualifies, the status is
    // cleared.
    Server& s = S();
    if (s.key == w) {
      NSWindow* next = nullptr;
      for (NSWindow* c : s.zorder) {
        if (c != w && c->isVisible() && c->canBecomeKeyWindow()) {
          next = c;
          break;
        }
      }
      setKey(next);
    }
    if (s.main == w) {
      NSWindow* next = nullptr;
      for (NSWindow* c : s.zorder) {
        if (c != w && c->isVisible() && c->canBecomeMainWindow()) {
          next = c;
          break;
        }
      }
      setMain(next);
    }
  }
  // These let the test helpers below reach private window state.
  static void checkBacking(NSWindow* w) { w->checkBackingScale(); }
  static long shadowInvalidations(const NSWindow* w) { return w->shadowInvalidations_; }
};

std::vector<NSWindow*> macos_internal::OrderedWindows() { return S().zorder; }

std::vector<NSWindow*> macos_internal::AllWindows() {
  // Windows on screen come first, front to back, followed by the rest in creation order.
  std::vector<NSWindow*> out = S().zorder;
  for (NSWindow* w : S().all) {
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  }
  return out;
}

NSWindow* macos_internal::KeyWindow() { return S().key; }
NSWindow* macos_internal::MainWindow() { return S().main; }

NSWindow* macos_internal::WindowWithNumber(long number) {
  for (NSWindow* w : S().all) {
    // A linear search; 0 or an unknown number gives null.
    if (w->windowNumber() == number) return w;
  }
  return nullptr;
}

// --- Creation -----------------------------------------------------------------

NSWindow* NSWindow::alloc() { return new NSWindow(); }
// The maximum size starts unbounded, so standardFrame caps nothing until setMaxSize is called.
NSWindow::NSWindow() : maxSize_{FLT_MAX, FLT_MAX} {}
NSWindow::~NSWindow() = default;

NSWindow* NSWindow::init() {
  return initWithContentRect(NSZeroRect, NSWindowStyleMaskTitled, NSBackingStoreBuffered, NO);
}

NSWindow* NSWindow::initWithContentRect(NSRect contentRect, NSWindowStyleMask style,
                                        NSBackingStoreType backing, BOOL) {
  // A second init is ignored, so the window is registered and numbered once.
  if (initialized_) return this;
  initialized_ = YES;
  styleMask_ = style;
  backing_ = backing;
  // The content rect describes the window's inside. A titled 400x300 content rect gives a 400x322
  // frame at the same origin.
  frame_ = frameRectForContentRect(contentRect, style);
  windowNumber_ = S().nextNumber++;
  S().all.push_back(this);
  title_ = NSString::alloc()->init();
  backgroundColor_ = NSColor::windowBackgroundColor().detach();
  // The content view sits at the window origin with the content size, and the window owns alloc's
  // reference.
  contentView_ = NSView::alloc()->initWithFrame(
      NSMakeRect(0, 0, contentRect.size.width, contentRect.size.height));
  contentView_->setWindow(this);
  if (styleMask_ & NSWindowStyleMaskTitled) buildTitlebar();
  layoutViews();
  // The current scale is recorded so that checkBackingScale posts only on a later change.
  lastScale_ = backingScaleFactor();
  return this;
}

void NSWindow::dealloc() {
  Server& s = S();
  Erase(s.all, this);
  Erase(s.zorder, this);
  // Key and main are cleared without handing them on or posting, since this window can no longer
  // receive messages.
  if (s.key == this) s.key = nullptr;
  if (s.main == this) s.main = nullptr;
  if (mouseView_) mouseView_->release();
  mouseView_ = nullptr;
  if (contentView_) {
    contentView_->setWindow(nullptr);
    contentView_->release();
    contentView_ = nullptr;
  }
  dropTitlebar();
  std::vector<Child> children;
  children.swap(children_);
  for (Child& c : children) {
    // Each child loses its parent link before the reference the parent held is released.
    c.window->parent_ = nullptr;
    c.window->release();
  }
  if (parent_) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [this](const Child& c) { return c.window == this; }),
                   siblings.end());
  }
  if (attachedSheet_) {
    attachedSheet_->sheetParent_ = nullptr;
    attachedSheet_->release();
    attachedSheet_ = nullptr;
  }
  // Clears a parent that still lists this window as its sheet, so it is not left pointing at a
  // freed window.
  if (sheetParent_ && sheetParent_->attachedSheet_ == this) sheetParent_->attachedSheet_ = nullptr;
  if (title_) title_->release();
  title_ = nullptr;
  if (backgroundColor_) backgroundColor_->release();
  backgroundColor_ = nullptr;
  sheetHandler_ = nullptr;
  NSResponder::dealloc();
}

void NSWindow::buildTitlebar() {
  if (titlebarView_) return;
  titlebarView_ = TitlebarView::make()->initWithFrame(NSZeroRect);
  titlebarView_->setWindow(this);
  for (int i = 0; i < 3; ++i) {
    NSButton* b = NSButton::alloc();
    b->initWithFrame(g_buttonFrames[i]);
    // The superview retains each button through addSubview, separately from the reference kept in
    // buttons_.
    titlebarView_->addSubview(b);
    buttons_[i] = b;  // alloc's reference is the window's
  }
  // The buttons perform the window's actions; a window that ends takes its
  // buttons with it, so the raw pointer stays valid while they can click.
  buttons_[NSWindowCloseButton]->perform_ = [this] { performClose(buttons_[NSWindowCloseButton]); };
  buttons_[NSWindowMiniaturizeButton]->perform_ = [this] {
    performMiniaturize(buttons_[NSWindowMiniaturizeButton]);
  };
  buttons_[NSWindowZoomButton]->perform_ = [this] {
    // The zoom button enters full screen for full-screen-primary windows, and zooms for all
    // others.
    if (collectionBehavior_ & NSWindowCollectionBehaviorFullScreenPrimary) {
      toggleFullScreen(buttons_[NSWindowZoomButton]);
    } else {
      performZoom(buttons_[NSWindowZoomButton]);
    }
  };
  updateButtons();
}

void NSWindow::dropTitlebar() {
  for (NSButton*& b : buttons_) {
    if (!b) continue;
    // perform_ is cleared first, so a button that outlives this window no longer holds a callback
    // into it.
    b->perform_ = nullptr;
    b->release();
    b = nullptr;
  }
  if (titlebarView_) {
    // A pressed view inside the title bar is released here, before the title bar leaves the
    // window.
    if (mouseView_ && mouseView_->isDescendantOf(titlebarView_)) {
      mouseView_->release();
      mouseView_ = nullptr;
    }
    titlebarView_->setWindow(nullptr);
    titlebarView_->release();
    titlebarView_ = nullptr;
  }
}

void NSWindow::updateButtons() {
  if (!titlebarView_) return;
  // Each button is enabled by its style bit: closable, miniaturizable or resizable.
  buttons_[NSWindowCloseButton]->setEnabled((styleMask_ & NSWindowStyleMaskClosable) != 0);
  buttons_[NSWindowMiniaturizeButton]->setEnabled((styleMask_ & NSWindowStyleMaskMiniaturizable) !=
                                                  0);
  buttons_[NSWindowZoomButton]->setEnabled((styleMask_ & NSWindowStyleMaskResizable) != 0);
}

CGFloat NSWindow::titlebarHeight() const {
  if (!(styleMask_ & NSWindowStyleMaskTitled)) return 0;
  if (styleMask_ & (NSWindowStyleMaskFullSizeContentView | NSWindowStyleMaskFullScreen)) return 0;
  return kTitlebarHeight;
}

void NSWindow::layoutViews() {
  // Example: a titled 400x322 frame gives a 400x300 content view at (0,0) and a 400x22 bar at y =
  // 300. With a full-size content view the bar still sits at the top, over the content.
  NSRect content = contentRectForFrameRect(frame_);
  NSRect inWindow = NSMakeRect(0, 0, content.size.width, content.size.height);
  if (contentView_ && !NSEqualRects(contentView_->frame(), inWindow)) contentView_->setFrame(inWindow);
  if (titlebarView_) {
    NSRect bar = NSMakeRect(0, frame_.size.height - kTitlebarHeight, frame_.size.width,
                            kTitlebarHeight);
    if (!NSEqualRects(titlebarView_->frame(), bar)) titlebarView_->setFrame(bar);
  }
}

void NSWindow::post(const NSNotificationName& name, DelegateMethod method) {
  NSPtr<NSNotification> n = NSNotification::notificationWithName(name, this);
  // The delegate hears first, then the default center's observers; the notification's object is
  // this window.
  if (delegate_ && method) (delegate_->*method)(n.get());
  NSNotificationCenter::defaultCenter()->postNotification(n.get());
}

// --- Frame and content -------------------------------------------------------------

NSRect NSWindow::frame() const { return frame_; }

void NSWindow::setFrame(NSRect frameRect, BOOL) {
  // An identical frame posts nothing.
  if (NSEqualRects(frameRect, frame_)) return;
  NSPtr<NSWindow> keep(this);
  NSRect old = frame_;
  frame_ = frameRect;
  // Views are laid out before any notification, so observers see the new layout. Resize is posted
  // before move.
  layoutViews();
  if (!NSEqualSizes(old.size, frameRect.size)) {
    post(NSWindowDidResizeNotification, &NSWindowDelegate::windowDidResize);
  }
  if (!NSEqualPoints(old.origin, frameRect.origin)) {
    post(NSWindowDidMoveNotification, &NSWindowDelegate::windowDidMove);
    CGFloat dx = frameRect.origin.x - old.origin.x, dy = frameRect.origin.y - old.origin.y;
    // Children and the sheet are retained while they move by the same delta. Each moved window
    // moves its own children in turn.
    std::vector<NSPtr<NSWindow>> followers;
    for (const Child& c : children_) followers.emplace_back(c.window);
    if (attachedSheet_) followers.emplace_back(attachedSheet_);
    for (auto& f : followers) {
      NSRect r = f->frame();
      f->setFrameOrigin(NSMakePoint(r.origin.x + dx, r.origin.y + dy));
    }
  }
  // Runs last, because the move may have put the window on a screen with another scale.
  checkBackingScale();
}

void NSWindow::setFrame(NSRect frameRect, BOOL display, BOOL) { setFrame(frameRect, display); }

void NSWindow::setFrameOrigin(NSPoint point) {
  setFrame(NSRect{point, frame_.size}, YES);
}

void NSWindow::setFrameTopLeftPoint(NSPoint point) {
  // The top-left point becomes the origin by subtracting the height. (100,500) with a height of
  // 322 gives the origin (100,178).
  setFrameOrigin(NSMakePoint(point.x, point.y - frame_.size.height));
}

void NSWindow::center() {
  NSScreen* main = NSScreen::mainScreen();
  if (!main) return;
  NSRect v = main->visibleFrame();
  // x centers the window, rounded down. y puts two thirds of the spare height below it. A visible
  // frame of 1440x875 and a 400x322 window give (520, 368). A window taller than the visible area
  // has its top at the visible top.
  CGFloat x = std::floor(v.origin.x + (v.size.width - frame_.size.width) / 2);
  CGFloat freeHeight = v.size.height - frame_.size.height;
  CGFloat y = freeHeight < 0 ? NSMaxY(v) - frame_.size.height
                             : std::floor(v.origin.y + freeHeight * 2 / 3);
  setFrameOrigin(NSMakePoint(x, y));
}

NSRect NSWindow::constrainFrameRect(NSRect frameRect, NSScreen* screen) {
  // Only titled windows are constrained, and only vertically.
  if (!screen || !(styleMask_ & NSWindowStyleMaskTitled)) return frameRect;
  NSRect v = screen->visibleFrame();
  NSRect r = frameRect;
  // A resizable window taller than the visible area is shrunk, keeping its top edge. Then its top
  // is kept at or below the visible top, and at least a title-bar height above the visible bottom.
  // With a visible height of 875 and a 1000-high frame at y = 0, the frame becomes 875 high at y =
  // 0.
  if ((styleMask_ & NSWindowStyleMaskResizable) && r.size.height > v.size.height) {
    r.origin.y += r.size.height - v.size.height;
    r.size.height = v.size.height;
  }
  if (NSMaxY(r) > NSMaxY(v)) r.origin.y = NSMaxY(v) - r.size.height;
  if (NSMaxY(r) < NSMinY(v) + kTitlebarHeight) r.origin.y = NSMinY(v) + kTitlebarHeight - r.size.height;
  return r;
}

NSView* NSWindow::contentView() const { return contentView_; }

void NSWindow::setContentView(NSView* view) {
  if (view == contentView_) return;
  NSPtr<NSWindow> keep(this);
  if (view) {
    // The retain comes before removeFromSuperview, because that call releases the superview's
    // reference and could otherwise free the view.
    view->retain();
    view->removeFromSuperview();
  }
  NSView* old = contentView_;
  contentView_ = view;
  if (old) {
    // The old view leaves the window only after the new one is stored, and its release ends the
    // window's ownership.
    old->setWindow(nullptr);
    old->release();
  }
  if (view) {
    view->setWindow(this);
    NSRect content = contentRectForFrameRect(frame_);
    view->setFrame(NSMakeRect(0, 0, content.size.width, content.size.height));
  }
}

NSRect NSWindow::contentRectForFrameRect(NSRect frameRect) const {
  return contentRectForFrameRect(frameRect, styleMask_);
}

NSRect NSWindow::frameRectForContentRect(NSRect contentRect) const {
  return frameRectForContentRect(contentRect, styleMask_);
}

NSRect NSWindow::contentRectForFrameRect(NSRect frameRect, NSWindowStyleMask style) {
  bool bar = (style & NSWindowStyleMaskTitled) &&
             !(style & (NSWindowStyleMaskFullSizeContentView | NSWindowStyleMaskFullScreen));
  // The bar is subtracted only for titled windows without full-size content or full screen,
  // clamped at zero. The static forms let callers convert sizes for a style before any window
  // exists.
  if (bar) frameRect.size.height = std::max<CGFloat>(0, frameRect.size.height - kTitlebarHeight);
  return frameRect;
}

NSRect NSWindow::frameRectForContentRect(NSRect contentRect, NSWindowStyleMask style) {
  bool bar = (style & NSWindowStyleMaskTitled) &&
             !(style & (NSWindowStyleMaskFullSizeContentView | NSWindowStyleMaskFullScreen));
  if (bar) contentRect.size.height += kTitlebarHeight;
  return contentRect;
}

NSRect NSWindow::contentLayoutRect() const {
  CGFloat bar = (styleMask_ & NSWindowStyleMaskTitled) && !(styleMask_ & NSWindowStyleMaskFullScreen)
                    ? kTitlebarHeight
                    : 0;
  // Unlike contentRectForFrameRect, a full-size content window still excludes the bar here, so
  // this is the area not covered by the title bar.
  return NSMakeRect(0, 0, frame_.size.width, std::max<CGFloat>(0, frame_.size.height - bar));
}

NSSize NSWindow::minSize() const { return minSize_; }
void NSWindow::setMinSize(NSSize size) { minSize_ = size; }
NSSize NSWindow::maxSize() const { return maxSize_; }
void NSWindow::setMaxSize(NSSize size) { maxSize_ = size; }

// --- Appearance ------------------------------------------------------------------

NSWindowStyleMask NSWindow::styleMask() const { return styleMask_; }

void NSWindow::setStyleMask(NSWindowStyleMask style) {
  bool hadBar = styleMask_ & NSWindowStyleMaskTitled;
  styleMask_ = style;
  bool hasBar = style & NSWindowStyleMaskTitled;
  // Only a change in the Titled bit builds or drops the title bar. The frame stays the same, so
  // the content view grows or shrinks by the bar height.
  if (hasBar && !hadBar) buildTitlebar();
  if (!hasBar && hadBar) dropTitlebar();
  updateButtons();
  layoutViews();
}

NSString* NSWindow::title() const { return title_; }

void NSWindow::setTitle(const NSString* title) {
  // The copy is made before the old title is released, so passing title() itself works. Null
  // becomes an empty title.
  NSString* copy = NSString::alloc()->initWithUTF8String(title ? title->UTF8String() : "");
  title_->release();
  title_ = copy;
}

void NSWindow::setTitle(const std::string& title) {
  NSPtr<NSString> s = NSString::stringWithUTF8String(title.c_str());
  setTitle(s.get());
}

NSWindowTitleVisibility NSWindow::titleVisibility() const { return titleVisibility_; }
void NSWindow::setTitleVisibility(NSWindowTitleVisibility v) { titleVisibility_ = v; }
BOOL NSWindow::titlebarAppearsTransparent() const { return titlebarTransparent_; }
void NSWindow::setTitlebarAppearsTransparent(BOOL flag) { titlebarTransparent_ = flag; }

NSButton* NSWindow::standardWindowButton(NSWindowButton kind) const {
  // Untitled windows have null buttons, so this answers null for them as well as for kinds of 3
  // and above.
  return kind < 3 ? buttons_[kind] : nullptr;
}

NSWindowLevel NSWindow::level() const { return level_; }

void NSWindow::setLevel(NSWindowLevel level) {
  if (level == level_) return;
  level_ = level;
  if (orderedIn_) {
    // Front of its new level, as AppKit does.
    Erase(S().zorder, this);
    orderIn(NSWindowAbove, nullptr);
  }
}

NSWindowCollectionBehavior NSWindow::collectionBehavior() const { return collectionBehavior_; }
void NSWindow::setCollectionBehavior(NSWindowCollectionBehavior b) { collectionBehavior_ = b; }
BOOL NSWindow::hasShadow() const { return hasShadow_; }
void NSWindow::setHasShadow(BOOL flag) { hasShadow_ = flag; }
// Only counts calls; tests read the count through ShadowInvalidations.
void NSWindow::invalidateShadow() { ++shadowInvalidations_; }
BOOL NSWindow::isOpaque() const { return opaque_; }
void NSWindow::setOpaque(BOOL flag) { opaque_ = flag; }
CGFloat NSWindow::alphaValue() const { return alpha_; }
void NSWindow::setAlphaValue(CGFloat value) { alpha_ = value; }

NSColor* NSWindow::backgroundColor() const { return backgroundColor_; }

void NSWindow::setBackgroundColor(NSColor* color) {
  // The new color is retained before the old one is released. A null color goes back to the
  // default window background, whose reference detach hands over.
  NSColor* next = color ? static_cast<NSColor*>(color->retain())
                        : NSColor::windowBackgroundColor().detach();
  if (backgroundColor_) backgroundColor_->release();
  backgroundColor_ = next;
}

void NSWindow::display() {
  if (contentView_) contentView_->display();
}

void NSWindow::displayIfNeeded() {
  std::vector<NSView*> views;
  CollectViews(contentView_, views);
  // The views are retained while drawing, and the window() check skips views that earlier drawing
  // moved out. Title-bar views are not collected.
  std::vector<NSPtr<NSView>> held(views.begin(), views.end());
  for (auto& v : held) {
    if (v->needsDisplay() && v->window() == this) v->display();
  }
}

BOOL NSWindow::ignoresMouseEvents() const { return ignoresMouseEvents_; }
void NSWindow::setIgnoresMouseEvents(BOOL flag) { ignoresMouseEvents_ = flag; }
BOOL NSWindow::isMovable() const { return movable_; }
void NSWindow::setMovable(BOOL flag) { movable_ = flag; }
BOOL NSWindow::isMovableByWindowBackground() const { return movableByBackground_; }
void NSWindow::setMovableByWindowBackground(BOOL flag) { movableByBackground_ = flag; }
BOOL NSWindow::acceptsMouseMovedEvents() const { return acceptsMouseMoved_; }
void NSWindow::setAcceptsMouseMovedEvents(BOOL flag) { acceptsMouseMoved_ = flag; }

// --- Lifetime ----------------------------------------------------------------------

BOOL NSWindow::isReleasedWhenClosed() const { return releasedWhenClosed_; }
void NSWindow::setReleasedWhenClosed(BOOL flag) { releasedWhenClosed_ = flag; }
NSWindowDelegate* NSWindow::delegate() const { return delegate_; }
void NSWindow::setDelegate(NSWindowDelegate* delegate) { delegate_ = delegate; }
NSInteger NSWindow::windowNumber() const { return windowNumber_; }

// --- Ordering ------------------------------------------------------------------------

BOOL NSWindow::isVisible() const {
  // A miniaturized window stays ordered in but is not visible, and a hidden application hides all
  // windows.
  return orderedIn_ && !miniaturized_ && !macos_internal::ApplicationHidden();
}

// Puts the window into the screen list (front or back of its level, or next
// to another window); a window new to the list is retained and constrained.
void NSWindow::orderIn(NSWindowOrderingMode place, NSWindow* relativeTo) {
  // zorder is sorted by level, highest first. Example: with levels [3,0,0], NSWindowAbove for a
  // level-0 window inserts at index 1 (the front of its level), and NSWindowBelow inserts at the
  // end. A relative window overrides levels.
  std::vector<NSWindow*>& z = S().zorder;
  bool wasIn = orderedIn_;
  Erase(z, this);
  auto pos = z.end();
  if (relativeTo && relativeTo != this && relativeTo->orderedIn_) {
    pos = std::find(z.begin(), z.end(), relativeTo);
    // NSWindowBelow places the window just after relativeTo, which is behind it in the front-first
    // list.
    if (place == NSWindowBelow) ++pos;
  } else if (place == NSWindowBelow) {
    pos = std::find_if(z.begin(), z.end(), [this](NSWindow* w) { return w->level_ < level_; });
  } else {
    pos = std::find_if(z.begin(), z.end(), [this](NSWindow* w) { return w->level_ <= level_; });
  }
  z.insert(pos, this);
  if (!wasIn) {
    orderedIn_ = YES;
    retain();  // the application's reference while on screen
    NSScreen* target = screen() ? screen() : NSScreen::mainScreen();
    NSRect constrained = constrainFrameRect(frame_, target);
    // Only a window that was not already ordered in is constrained to its screen.
    if (!NSEqualRects(constrained, frame_)) setFrame(constrained, YES);
  }
  placeChildren();
}

void NSWindow::placeChildren() {
  // A copy, because ordering a child in may change children_. Each child is placed directly before
  // or after this window, and its own children follow recursively.
  std::vector<Child> children = children_;
  for (const Child& c : children) c.window->orderIn(c.place, this);
  if (attachedSheet_) attachedSheet_->orderIn(NSWindowAbove, this);
}

void NSWindow::orderOutInternal() {
  if (!orderedIn_) return;
  std::vector<Child> children = children_;
  for (const Child& c : children) {
    // Each child is kept alive while its own order-out drops the on-screen reference.
    NSPtr<NSWindow> keepChild(c.window);
    c.window->orderOutInternal();
  }
  Erase(S().zorder, this);
  orderedIn_ = NO;
  // The window is erased and marked out before handOff, so the scan cannot pick it.
  NSWindowAccess::handOff(this);
  release();  // the application's reference; the caller holds another
}

void NSWindow::orderFront(NSObject*) { orderWindow(NSWindowAbove, 0); }
void NSWindow::orderBack(NSObject*) { orderWindow(NSWindowBelow, 0); }
void NSWindow::orderOut(NSObject*) { orderWindow(NSWindowOut, 0); }
void NSWindow::orderFrontRegardless() { orderWindow(NSWindowAbove, 0); }

void NSWindow::orderWindow(NSWindowOrderingMode place, NSInteger otherWindowNumber) {
  // keep matters because ordering out can drop the last reference held by the server.
  NSPtr<NSWindow> keep(this);
  if (place == NSWindowOut) {
    orderOutInternal();
    return;
  }
  // An unknown number is treated like 0: the window goes to the front or back of its level.
  NSWindow* other = otherWindowNumber ? macos_internal::WindowWithNumber(otherWindowNumber) : nullptr;
  orderIn(place, other);
}

void NSWindow::makeKeyAndOrderFront(NSObject*) {
  NSPtr<NSWindow> keep(this);
  if (miniaturized_) {
    miniaturized_ = NO;
    post(NSWindowDidDeminiaturizeNotification, &NSWindowDelegate::windowDidDeminiaturize);
  }
  // The window is ordered in before becoming key, since canBecomeMainWindow requires it to be
  // visible.
  orderFront(nullptr);
  makeKeyWindow();
}

void NSWindow::makeKeyWindow() {
  // Key status needs only the style, but main status also needs visibility and no sheet parent, so
  // a sheet becomes key without becoming main.
  if (!canBecomeKeyWindow()) return;
  NSPtr<NSWindow> keep(this);
  NSWindowAccess::setKey(this);
  if (canBecomeMainWindow()) NSWindowAccess::setMain(this);
}

void NSWindow::makeMainWindow() {
  if (!canBecomeMainWindow()) return;
  NSPtr<NSWindow> keep(this);
  NSWindowAccess::setMain(this);
}

BOOL NSWindow::isKeyWindow() const { return S().key == this; }
BOOL NSWindow::isMainWindow() const { return S().main == this; }

BOOL NSWindow::canBecomeKeyWindow() {
  return (styleMask_ & (NSWindowStyleMaskTitled | NSWindowStyleMaskResizable)) != 0;
}

BOOL NSWindow::canBecomeMainWindow() {
  return isVisible() && !sheetParent_ && (styleMask_ & (NSWindowStyleMaskTitled | NSWindowStyleMaskResizable)) != 0;
}

void NSWindow::becomeKeyWindow() {}
void NSWindow::resignKeyWindow() {}
void NSWindow::becomeMainWindow() {}
void NSWindow::resignMainWindow() {}

// --- Miniaturize, zoom, full screen, close -------------------------------------------

void NSWindow::miniaturize(NSObject*) {
  // The will-notification goes out before the state changes. A never-shown window is put at the
  // very front of zorder and retained as if ordered in.
  if (miniaturized_) return;
  NSPtr<NSWindow> keep(this);
  post(NSWindowWillMiniaturizeNotification, &NSWindowDelegate::windowWillMiniaturize);
  miniaturized_ = YES;
  if (!orderedIn_) {
    S().zorder.insert(S().zorder.begin(), this);
    orderedIn_ = YES;
    retain();  // in the Dock, the application holds it as if on screen
  }
  // isVisible is now false, so key and main status move to another window.
  NSWindowAccess::handOff(this);
  post(NSWindowDidMiniaturizeNotification, &NSWindowDelegate::windowDidMiniaturize);
}

void NSWindow::deminiaturize(NSObject*) {
  if (!miniaturized_) return;
  NSPtr<NSWindow> keep(this);
  miniaturized_ = NO;
  // The window is already ordered in, so orderIn only brings it to the front of its level, with no
  // new retain or constraint.
  orderIn(NSWindowAbove, nullptr);
  post(NSWindowDidDeminiaturizeNotification, &NSWindowDelegate::windowDidDeminiaturize);
  makeKeyWindow();
}

BOOL NSWindow::isMiniaturized() const { return miniaturized_; }

void NSWindow::performMiniaturize(NSObject* sender) {
  if (!(styleMask_ & NSWindowStyleMaskMiniaturizable)) {
    NSBeep();
    return;
  }
  miniaturize(sender);
}

NSRect NSWindow::standardFrame() {
  NSScreen* main = NSScreen::mainScreen();
  // Without a main screen the current frame is the starting point. The width is capped by maxSize,
  // and an over-tall height is capped keeping the top edge.
  NSRect standard = main ? main->visibleFrame() : frame_;
  if (standard.size.width > maxSize_.width) standard.size.width = maxSize_.width;
  if (standard.size.height > maxSize_.height) {
    standard.origin.y = NSMaxY(standard) - maxSize_.height;
    standard.size.height = maxSize_.height;
  }
  if (delegate_) standard = delegate_->windowWillUseStandardFrame(this, standard);
  return standard;
}

void NSWindow::zoom(NSObject*) {
  NSPtr<NSWindow> keep(this);
  NSRect standard = standardFrame();
  NSRect target;
  // At the standard frame, zoom returns to the saved user frame, or does nothing if none was
  // saved. Otherwise it goes to the standard frame. The delegate's veto comes before the user
  // frame is saved.
  if (NSEqualRects(frame_, standard)) {
    if (!hasUserFrame_) return;
    target = userFrame_;
  } else {
    target = standard;
  }
  if (delegate_ && !delegate_->windowShouldZoom(this, target)) return;
  if (!NSEqualRects(frame_, standard)) {
    userFrame_ = frame_;
    hasUserFrame_ = YES;
  }
  setFrame(target, YES);
}

void NSWindow::performZoom(NSObject* sender) {
  if (!(styleMask_ & NSWindowStyleMaskResizable)) {
    NSBeep();
    return;
  }
  zoom(sender);
}

BOOL NSWindow::isZoomed() const {
  // standardFrame is not const because it consults the delegate.
  return NSEqualRects(frame_, const_cast<NSWindow*>(this)->standardFrame());
}

void NSWindow::toggleFullScreen(NSObject*) {
  NSPtr<NSWindow> keep(this);
  if (styleMask_ & NSWindowStyleMaskFullScreen) {
    post(NSWindowWillExitFullScreenNotification, &NSWindowDelegate::windowWillExitFullScreen);
    styleMask_ &= ~static_cast<NSWindowStyleMask>(NSWindowStyleMaskFullScreen);
    // The mask changes before setFrame. setFrame returns early on an equal frame, so the explicit
    // layout is what updates the content area.
    layoutViews();
    setFrame(savedFrame_, YES);
    post(NSWindowDidExitFullScreenNotification, &NSWindowDelegate::windowDidExitFullScreen);
    return;
  }
  NSWindowCollectionBehavior b = collectionBehavior_;
  // Allowed when the window is full-screen primary, or when it is resizable and marked neither
  // none nor auxiliary.
  bool allowed = (b & NSWindowCollectionBehaviorFullScreenPrimary) ||
                 (!(b & (NSWindowCollectionBehaviorFullScreenNone |
                         NSWindowCollectionBehaviorFullScreenAuxiliary)) &&
                  (styleMask_ & NSWindowStyleMaskResizable));
  if (!allowed) return;
  NSScreen* target = screen() ? screen() : NSScreen::mainScreen();
  post(NSWindowWillEnterFullScreenNotification, &NSWindowDelegate::windowWillEnterFullScreen);
  savedFrame_ = frame_;
  styleMask_ |= NSWindowStyleMaskFullScreen;
  layoutViews();
  // With no screen, only the mask and layout change, and the frame stays as it was.
  if (target) setFrame(target->frame(), YES);
  post(NSWindowDidEnterFullScreenNotification, &NSWindowDelegate::windowDidEnterFullScreen);
}

void NSWindow::performClose(NSObject*) {
  NSPtr<NSWindow> keep(this);
  if (!(styleMask_ & NSWindowStyleMaskClosable)) {
    NSBeep();
    return;
  }
  if (delegate_ && !delegate_->windowShouldClose(this)) {
    NSBeep();
    return;
  }
  close();
}

void NSWindow::close() {
  // closing_ stops close from re-entering, for example when the will-close handler calls close
  // again.
  if (closing_) return;
  NSPtr<NSWindow> keep(this);
  closing_ = YES;
  post(NSWindowWillCloseNotification, &NSWindowDelegate::windowWillClose);
  // The window leaves its parent without being ordered out by it. Its own children are detached
  // and ordered out before the window itself.
  if (parent_) parent_->removeChildWindow(this);
  while (!children_.empty()) removeChild(children_.front().window, YES);
  orderOutInternal();
  closing_ = NO;
  // Without releasedWhenClosed_, the creator keeps its reference and may show the window again.
  if (releasedWhenClosed_) release();  // consumes the creator's reference
}

// --- Child windows and sheets ----------------------------------------------------------

NSWindow* NSWindow::parentWindow() const { return parent_; }

void NSWindow::addChildWindow(NSWindow* child, NSWindowOrderingMode place) {
  if (!child || child == this) return;
  // Refuses to add an ancestor, which would make a cycle.
  for (NSWindow* p = this; p; p = p->parent_) {
    if (p == child) return;
  }
  NSPtr<NSWindow> keep(child);
  if (child->parent_ == this) {
    for (Child& c : children_) {
      if (c.window == child) c.place = place;
    }
  } else {
    if (child->parent_) child->parent_->removeChildWindow(child);
    child->retain();
    child->parent_ = this;
    // Any mode other than NSWindowBelow is stored as NSWindowAbove. The parent now holds a retain
    // on the child.
    children_.push_back(Child{child, place == NSWindowBelow ? NSWindowBelow : NSWindowAbove});
  }
  // The children of a window on screen appear at once; otherwise they appear when the parent is
  // ordered in.
  if (orderedIn_) placeChildren();
}

void NSWindow::removeChildWindow(NSWindow* child) { removeChild(child, NO); }

void NSWindow::removeChild(NSWindow* child, BOOL orderChildOut) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [child](const Child& c) { return c.window == child; });
  if (it == children_.end()) return;
  children_.erase(it);
  // Adopting takes over the parent's reference, which is released when this scope ends, after any
  // order-out.
  NSPtr<NSWindow> keep = NSPtr<NSWindow>::adopt(child);  // the parent's reference
  child->parent_ = nullptr;
  if (orderChildOut) child->orderOutInternal();
}

std::vector<NSWindow*> NSWindow::childWindows() const {
  std::vector<NSWindow*> out;
  for (const Child& c : children_) out.push_back(c.window);
  return out;
}

NSWindow* NSWindow::attachedSheet() const { return attachedSheet_; }
NSWindow* NSWindow::sheetParent() const { return sheetParent_; }
BOOL NSWindow::isSheet() const { return sheetParent_ != nullptr; }

void NSWindow::beginSheet(NSWindow* sheet, std::function<void(NSModalResponse)> handler) {
  beginSheetInternal(sheet, std::move(handler), NO);
}

void NSWindow::beginSheetInternal(NSWindow* sheet, std::function<void(NSModalResponse)> handler,
                                  BOOL) {
  // Only one sheet at a time, and a window already attached as a sheet cannot begin another.
  if (!sheet || sheet == this || attachedSheet_ || sheet->sheetParent_) return;
  NSPtr<NSWindow> keep(this), keepSheet(sheet);
  post(NSWindowWillBeginSheetNotification, &NSWindowDelegate::windowWillBeginSheet);
  attachedSheet_ = sheet;
  sheet->retain();
  sheet->sheetParent_ = this;
  sheet->sheetHandler_ = std::move(handler);
  CGFloat bar = (styleMask_ & NSWindowStyleMaskTitled) ? kTitlebarHeight : 0;
  NSRect r = sheet->frame();
  // The sheet is centered and hangs from the bottom of the title bar. A parent at
  // (100,100,400,322) with a 200x100 sheet puts the sheet's origin at (200, 422-22-100) =
  // (200,300).
  sheet->setFrameOrigin(NSMakePoint(NSMidX(frame_) - r.size.width / 2,
                                    NSMaxY(frame_) - bar - r.size.height));
  // The sheet sits just in front of the parent when the parent is on screen, and otherwise at the
  // front of its level.
  sheet->orderIn(NSWindowAbove, orderedIn_ ? this : nullptr);
  sheet->makeKeyWindow();
}

void NSWindow::endSheet(NSWindow* sheet) { endSheet(sheet, NSModalResponseStop); }

void NSWindow::endSheet(NSWindow* sheet, NSModalResponse returnCode) {
  endSheetInternal(sheet, returnCode, YES);
}

void NSWindow::endSheetInternal(NSWindow* sheet, NSModalResponse returnCode, BOOL orderSheetOut) {
  // Only the sheet actually attached to this window can end it.
  if (!sheet || sheet->sheetParent_ != this || attachedSheet_ != sheet) return;
  NSPtr<NSWindow> keep(this);
  NSPtr<NSWindow> keepSheet = NSPtr<NSWindow>::adopt(sheet);  // takes over attachedSheet_'s ref
  attachedSheet_ = nullptr;
  sheet->sheetParent_ = nullptr;
  // The handler is moved out before it is called, so it runs once, and the sheet is already
  // detached when it runs.
  std::function<void(NSModalResponse)> handler = std::move(sheet->sheetHandler_);
  sheet->sheetHandler_ = nullptr;
  if (orderSheetOut) sheet->orderOutInternal();
  post(NSWindowDidEndSheetNotification, &NSWindowDelegate::windowDidEndSheet);
  if (handler) handler(returnCode);
  // A file panel may be waiting for this window to be free.
  macos_internal::AttachWaitingPanels();
}

// --- Responders and events ----------------------------------------------------------------

NSResponder* NSWindow::firstResponder() const {
  // With no explicit first responder, the window itself answers.
  return firstResponder_ ? firstResponder_ : const_cast<NSWindow*>(this);
}

BOOL NSWindow::makeFirstResponder(NSResponder* responder) {
  NSResponder* current = firstResponder();
  // Null means the window. Other responders must be views in this window.
  if (!responder) responder = this;
  if (responder == current) return YES;
  if (responder != this) {
    auto* view = dynamic_cast<NSView*>(responder);
    if (!view || view->window() != this) return NO;
  }
  NSPtr<NSWindow> keep(this);
  NSPtr<NSResponder> keepResponder(responder);
  if (!current->resignFirstResponder()) return NO;
  if (responder == this) {
    firstResponder_ = nullptr;
    return YES;
  }
  // Cleared before acceptsFirstResponder. The old responder has already resigned, so a refusal
  // leaves the window as first responder.
  firstResponder_ = nullptr;
  if (!responder->acceptsFirstResponder()) return NO;
  // Set first, so the responder sees itself as first responder while it
  // agrees.
  firstResponder_ = responder;
  if (!responder->becomeFirstResponder()) {
    firstResponder_ = nullptr;
    return NO;
  }
  return YES;
}

void NSWindow::viewLeaving(NSView* view) {
  if (firstResponder_ == view) firstResponder_ = nullptr;
  if (mouseView_ == view) {
    // Still held by whoever removes it, so this release cannot end it.
    mouseView_->release();
    mouseView_ = nullptr;
  }
}

NSView* NSWindow::hitTestWindow(NSPoint point) const {
  if (titlebarView_) {
    NSView* hit = titlebarView_->hitTest(point);
    // Title-bar buttons always win. The bar's background takes the click unless the content view
    // runs under it, in which case the content view is tested.
    if (hit && hit != titlebarView_) return hit;  // a button
    if (hit && !(styleMask_ & NSWindowStyleMaskFullSizeContentView)) return hit;
  }
  return contentView_ ? contentView_->hitTest(point) : nullptr;
}

void NSWindow::updateTrackingAreas(NSEvent* event, BOOL dragging) {
  std::vector<NSView*> views;
  CollectViews(contentView_, views);
  CollectViews(titlebarView_, views);
  struct Hit {
    NSPtr<NSTrackingArea> area;
    NSPtr<NSView> view;
    bool inside;
  };
  std::vector<Hit> hits;
  for (NSView* v : views) {
    for (NSTrackingArea* a : v->trackingAreas()) {
      NSTrackingAreaOptions o = a->options();
      // An area is live when it is always active, or when the app, the key status or the first
      // responder matches its options.
      bool active = (o & NSTrackingActiveAlways) ||
                    ((o & NSTrackingActiveInActiveApp) && macos_internal::ApplicationActive()) ||
                    ((o & NSTrackingActiveInKeyWindow) && isKeyWindow()) ||
                    ((o & NSTrackingActiveWhenFirstResponder) && firstResponder_ == v);
      // The mouse's window location is converted into the view's coordinates before the rectangle
      // test. A hidden view or hidden ancestor makes every area inside count as outside.
      NSRect r = (o & NSTrackingInVisibleRect) ? v->visibleRect() : a->rect();
      bool hidden = false;
      for (NSView* p = v; p; p = p->superview()) hidden = hidden || p->isHidden();
      bool inside = active && !hidden &&
                    NSPointInRect(v->convertPointFromView(event->locationInWindow(), nullptr), r);
      // Each hit retains its area and view, so callbacks that remove them cannot free them during
      // the loops below.
      hits.push_back(Hit{NSPtr<NSTrackingArea>(a), NSPtr<NSView>(v), inside});
    }
  }
  auto synthesize = [&](NSEventType type, NSTrackingArea* area) {
    macos_test::EventFields fields;
    fields.type = type;
    fields.window = this;
    fields.location = event->locationInWindow();
    fields.modifierFlags = event->modifierFlags();
    fields.timestamp = event->timestamp();
    fields.clickCount = 0;
    fields.trackingArea = area;
    // Synthesized events copy the location, modifiers and time from the real event, with a click
    // count of 0 and the area attached.
    return macos_test::MakeEvent(fields);
  };
  // Exits before entries, as AppKit sends them.
  for (Hit& h : hits) {
    if (h.area->mouseInside_ && !h.inside) {
      h.area->mouseInside_ = NO;
      auto* owner = dynamic_cast<NSResponder*>(h.area->owner());
      if (owner && (h.area->options() & NSTrackingMouseEnteredAndExited)) {
        NSPtr<NSResponder> keepOwner(owner);
        owner->mouseExited(synthesize(NSEventTypeMouseExited, h.area.get()).get());
      }
    }
  }
  for (Hit& h : hits) {
    // The owner is retained before any callback. An owner that is not a responder gets no events.
    auto* owner = dynamic_cast<NSResponder*>(h.area->owner());
    NSPtr<NSResponder> keepOwner(owner);
    if (!h.area->mouseInside_ && h.inside) {
      h.area->mouseInside_ = YES;
      if (owner && (h.area->options() & NSTrackingMouseEnteredAndExited))
        owner->mouseEntered(synthesize(NSEventTypeMouseEntered, h.area.get()).get());
    }
    bool movesWanted = (h.area->options() & NSTrackingMouseMoved) &&
                       (!dragging || (h.area->options() & NSTrackingEnabledDuringMouseDrag));
    if (h.inside && owner && movesWanted) owner->mouseMoved(event);
  }
}

void NSWindow::sendEvent(NSEvent* event) {
  if (!event) return;
  NSPtr<NSWindow> keep(this);
  NSPtr<NSEvent> keepEvent(event);
  NSEventType type = event->type();
  NSPoint p = event->locationInWindow();

  if (IsMouseDown(type)) {
    NSView* hit = hitTestWindow(p);
    NSPtr<NSView> keepHit(hit);
    bool activated = false;
    // Only left clicks activate the application, raise the window and move focus. Right and other
    // clicks just go to the hit view.
    if (type == NSEventTypeLeftMouseDown) {
      macos_internal::SetApplicationActive(true);
      if (!isKeyWindow() && canBecomeKeyWindow()) {
        makeKeyAndOrderFront(nullptr);
        activated = true;
      }
      if (hit && hit == titlebarView_) {
        if (event->clickCount() == 2) {
          // A title-bar double-click zooms resizable windows. A single click starts a window drag
          // if the window is movable. Neither reaches a view.
          if (styleMask_ & NSWindowStyleMaskResizable) zoom(nullptr);
        } else if (movable_) {
          draggingWindow_ = YES;
          dragGrab_ = p;
        }
        return;
      }
      // The click that activated the window is dropped unless the view accepts first mouse.
      if (activated && hit && !hit->acceptsFirstMouse(event)) return;
      if (hit && hit != firstResponder_ && hit->acceptsFirstResponder()) makeFirstResponder(hit);
    }
    if (mouseView_) mouseView_->release();
    // The pressed view is retained so that drags and the mouse-up go to it even outside its frame.
    mouseView_ = hit;
    if (hit) hit->retain();
    NSResponder* target = hit ? static_cast<NSResponder*>(hit) : this;
    Dispatch(target, event);
    return;
  }

  if (IsMouseDrag(type) || IsMouseUp(type)) {
    if (draggingWindow_ && type == NSEventTypeLeftMouseDragged) {
      NSPoint m = NSEvent::mouseLocation();
      NSRect f = frame_;
      // dragGrab_ is the press point relative to the window origin, so the window follows the
      // mouse. A grab at (50,310) and a mouse at (600,700) give the origin (550,390). The
      // window-will-move notification is posted here, and did-move comes from setFrameOrigin.
      f.origin = NSMakePoint(m.x - dragGrab_.x, m.y - dragGrab_.y);
      NSScreen* target = screen() ? screen() : NSScreen::mainScreen();
      f = constrainFrameRect(f, target);
      post(NSWindowWillMoveNotification, &NSWindowDelegate::windowWillMove);
      setFrameOrigin(f.origin);
      return;
    }
    if (draggingWindow_ && type == NSEventTypeLeftMouseUp) {
      draggingWindow_ = NO;
      return;
    }
    if (IsMouseDrag(type)) updateTrackingAreas(event, YES);
    // view takes its own reference before mouseView_ is released on mouse-up, so the up event
    // still reaches it.
    NSPtr<NSView> view(mouseView_ ? mouseView_ : hitTestWindow(p));
    if (IsMouseUp(type) && mouseView_) {
      mouseView_->release();
      mouseView_ = nullptr;
    }
    Dispatch(view ? static_cast<NSResponder*>(view.get()) : this, event);
    return;
  }

  switch (type) {
    case NSEventTypeMouseMoved: {
      updateTrackingAreas(event, NO);
      if (acceptsMouseMoved_) {
        // Moves reach the first responder only when the window accepts mouse-moved events.
        // Tracking areas are updated either way.
        NSPtr<NSResponder> r(firstResponder());
        r->mouseMoved(event);
      }
      return;
    }
    case NSEventTypeMouseEntered:
    case NSEventTypeMouseExited: {
      NSResponder* owner =
          event->trackingArea() ? dynamic_cast<NSResponder*>(event->trackingArea()->owner()) : nullptr;
      // Entry and exit go to the area's owner, or to the view under the mouse when there is no
      // area.
      NSPtr<NSResponder> r(owner ? owner : hitTestWindow(p));
      if (r) Dispatch(r.get(), event);
      return;
    }
    case NSEventTypeScrollWheel: {
      NSPtr<NSView> view(hitTestWindow(p));
      Dispatch(view ? static_cast<NSResponder*>(view.get()) : this, event);
      return;
    }
    case NSEventTypeKeyDown:
    case NSEventTypeKeyUp:
    case NSEventTypeFlagsChanged: {
      NSPtr<NSResponder> r(firstResponder());
      Dispatch(r.get(), event);
      return;
    }
    default:
      return;
  }
}

NSPoint NSWindow::mouseLocationOutsideOfEventStream() const {
  // The screen mouse position becomes window coordinates by subtracting the frame origin.
  return convertPointFromScreen(NSEvent::mouseLocation());
}

// --- Coordinates and screens ---------------------------------------------------------------

NSRect NSWindow::convertRectToScreen(NSRect rect) const {
  // Window and screen coordinates differ only by the frame origin, with no scaling.
  return NSOffsetRect(rect, frame_.origin.x, frame_.origin.y);
}
NSRect NSWindow::convertRectFromScreen(NSRect rect) const {
  return NSOffsetRect(rect, -frame_.origin.x, -frame_.origin.y);
}
NSPoint NSWindow::convertPointToScreen(NSPoint point) const {
  return NSMakePoint(point.x + frame_.origin.x, point.y + frame_.origin.y);
}
NSPoint NSWindow::convertPointFromScreen(NSPoint point) const {
  return NSMakePoint(point.x - frame_.origin.x, point.y - frame_.origin.y);
}
NSPoint NSWindow::convertBaseToScreen(NSPoint point) const { return convertPointToScreen(point); }
NSPoint NSWindow::convertScreenToBase(NSPoint point) const { return convertPointFromScreen(point); }

NSRect NSWindow::convertRectToBacking(NSRect rect) const {
  CGFloat s = backingScaleFactor();
  return NSMakeRect(rect.origin.x * s, rect.origin.y * s, rect.size.width * s, rect.size.height * s);
}

NSRect NSWindow::convertRectFromBacking(NSRect rect) const {
  CGFloat s = backingScaleFactor();
  return NSMakeRect(rect.origin.x / s, rect.origin.y / s, rect.size.width / s, rect.size.height / s);
}

NSScreen* NSWindow::screen() const {
  NSScreen* best = nullptr;
  CGFloat bestArea = 0;
  for (NSScreen* s : NSScreen::screens()) {
    NSRect f = s->frame();
    // The screen with the largest overlap wins, and ties keep the earlier one. A window that
    // overlaps no screen answers null.
    CGFloat w = std::min(NSMaxX(f), NSMaxX(frame_)) - std::max(NSMinX(f), NSMinX(frame_));
    CGFloat h = std::min(NSMaxY(f), NSMaxY(frame_)) - std::max(NSMinY(f), NSMinY(frame_));
    if (w > 0 && h > 0 && w * h > bestArea) {
      best = s;
      bestArea = w * h;
    }
  }
  return best;
}

CGFloat NSWindow::backingScaleFactor() const {
  // Uses the window's own screen, then the main screen, then 1.
  if (NSScreen* s = screen()) return s->backingScaleFactor();
  if (NSScreen* main = NSScreen::mainScreen()) return main->backingScaleFactor();
  return 1.0;
}

void NSWindow::checkBackingScale() {
  CGFloat now = backingScaleFactor();
  // Posts only when the scale really changes from the recorded value.
  if (now == lastScale_) return;
  lastScale_ = now;
  post(NSWindowDidChangeBackingPropertiesNotification,
       &NSWindowDelegate::windowDidChangeBackingProperties);
}

long macos_test::ShadowInvalidations(NSWindow* window) {
  return window ? NSWindowAccess::shadowInvalidations(window) : 0;
}

void macos_test::ScreensChanged() {
  std::vector<NSPtr<NSWindow>> windows;
  // Every window is retained while being checked, since the change notification may release
  // windows.
  for (NSWindow* w : S().all) windows.emplace_back(w);
  for (auto& w : windows) NSWindowAccess::checkBacking(w.get());
}

void macos_test::SetStandardButtonOrigins(NSPoint close, NSPoint miniaturize, NSPoint zoom) {
  const NSPoint origins[3] = {close, miniaturize, zoom};
  for (int i = 0; i < 3; ++i) {
    // Only the origins change and the sizes stay standard. Only title bars built afterwards use
    // the new frames.
    g_buttonFrames[i] = NSMakeRect(origins[i].x, origins[i].y, kButtonFrames[i].size.width,
                                   kButtonFrames[i].size.height);
  }
}

void macos_internal::ResetStandardButtons() {
  for (int i = 0; i < 3; ++i) g_buttonFrames[i] = kButtonFrames[i];
}
