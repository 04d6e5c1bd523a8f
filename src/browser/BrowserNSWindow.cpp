/*
 * Implements the native browser window on the C++ AppKit wrapper. The window is its own delegate
 * and turns notifications and caption mouse events into calls on its BrowserWindow_STD_Mac. That
 * object is held as an unretained pointer, checked before each use and retained through a
 * scoped_refptr for the length of a call. Two file-level states are shared by all windows:
 * unfocusFromMin, set on miniaturising and cleared by the next key change, and the title-bar
 * button bases, taken once by the first modifyWindowButtons. Attached windows are found through
 * the window manager's registry and follow moves and miniaturising. Status-menu items reach the
 * window through "ClickItem:", which respondsToSelector and performSelectorWithObject route, and
 * dealloc unhooks them.
 */
#include "browser/BrowserNSWindow.h"

#include <cmath>
#include <cstdint>

#include "CefClient.h"
#include "browser/BrowserWindow_STD_Mac.h"
#include "browser/WindowManager.h"
#include "browser/drag_drop/geometry_util.h"
#include "korvel/StringUtil.h"

namespace pontis {

namespace {

// Minimising one window makes another key; that one must not announce
// itself as activated by the user.
bool unfocusFromMin = false;

// Where AppKit put the buttons before the shell first moved them, taken
// once per process.
struct ButtonBase {
  // Set before anything is read, so the first window decides the bases for the process even if its
  // buttons are missing.
  bool taken = false;
  // Defaults, kept for any button that is missing or any coordinate that comes out as 0.
  int closeX = 7, closeY = 3;
  int miniX = 27, miniY = 3;
  int zoomX = 47, zoomY = 3;
} buttonBase;

CefPoint TruncatedPoint(CGPoint point) {
  return CefPoint(TruncateToInt(point.x), TruncateToInt(point.y));
}

// A coordinate that truncates to 0 keeps its default. An origin of (7.6, 0.0) sets x to 7 and
// leaves y at 3.
void TakeBase(NSButton* button, int& x, int& y) {
  if (!button) return;
  const NSPoint origin = button->frame().origin;
  if (TruncateToInt(origin.x) != 0) x = TruncateToInt(origin.x);
  if (TruncateToInt(origin.y) != 0) y = TruncateToInt(origin.y);
}

// Registered once; respondsToSelector and performSelectorWithObject compare selectors against this
// value.
const SEL kClickItem = sel_registerName("ClickItem:");

// Run in the main frame only, when full screen ends.
const char kRestoredFromFullScreen[] =
    "var e = new CustomEvent('WindowRestoredFromFullScreen');"
    "document.dispatchEvent(e);";

}  // namespace

BrowserNSWindow* BrowserNSWindow::alloc() { return new BrowserNSWindow(); }

BrowserNSWindow::BrowserNSWindow() = default;
BrowserNSWindow::~BrowserNSWindow() = default;

void BrowserNSWindow::dealloc() {
  // The status item's clicks and the menu's choices must not reach a freed
  // window: the controller forgets it, and the items it built go dead.
  if (MenuBarController* controller = BrowserWindow_STD_Mac::menuBarController().get()) {
    // The delegate is cleared only if it is this window, so a status item wired to another window
    // keeps working.
    if (controller->delegate() == this) controller->setDelegate(nullptr);
    if (NSMenu* menu = controller->menu()) {
      for (NSMenuItem* item : menu->itemArray()) {
        // Items that target other windows are left alone.
        if (item->target() != this) continue;
        item->setTarget(nullptr);
        item->setAction(nullptr);
      }
    }
  }
  NSWindow::dealloc();
}

BrowserNSWindow* BrowserNSWindow::initWithContentRect(NSRect contentRect,
                                                      NSWindowStyleMask style,
                                                      NSBackingStoreType backing,
                                                      BOOL defer) {
  // On failure nil is returned and no state is set.
  if (!NSWindow::initWithContentRect(contentRect, style, backing, defer))
    return nullptr;
  setDelegate(this);
  browserWindow_ = nullptr;
  canMoveOutOfScreen_ = YES;
  closeButtonHidden_ = miniButtonHidden_ = zoomButtonHidden_ = NO;
  // The first window to get here fixes the process-wide button bases.
  modifyWindowButtons();
  return this;
}

// ---- Key and main status -----------------------------------------------------

BOOL BrowserNSWindow::canBecomeKeyWindow() {
  // An attached window follows its parent and never takes the focus.
  return browserWindow_ && browserWindow_->getAssociatedParentWindowName().empty();
}

// Main status follows key status, so an attached window can be neither.
BOOL BrowserNSWindow::canBecomeMainWindow() { return canBecomeKeyWindow(); }

void BrowserNSWindow::windowDidBecomeKey(NSNotification*) {
  if (browserWindow_ && !unfocusFromMin) {
    // Retained so that BecomeActiveWindow cannot free the object in the middle of the call.
    scoped_refptr<BrowserWindow_STD_Mac> target(browserWindow_);
    target->BecomeActiveWindow(true);
  }
  // Cleared on every key change, so a miniaturise suppresses only one activation.
  unfocusFromMin = false;
  modifyWindowButtons();
}

void BrowserNSWindow::windowDidResignKey(NSNotification*) {}

// ---- Sheets --------------------------------------------------------------------

void BrowserNSWindow::windowWillBeginSheet(NSNotification*) {
  NSButton* close = standardWindowButton(NSWindowCloseButton);
  NSButton* mini = standardWindowButton(NSWindowMiniaturizeButton);
  NSButton* zoom = standardWindowButton(NSWindowZoomButton);
  // The visibility before the sheet is recorded, so windowDidEndSheet restores buttons that were
  // hidden already to hidden.
  closeButtonHidden_ = close ? close->isHidden() : NO;
  miniButtonHidden_ = mini ? mini->isHidden() : NO;
  zoomButtonHidden_ = zoom ? zoom->isHidden() : NO;
  if (mini) mini->setHidden(YES);
  if (close) close->setHidden(YES);
  if (zoom) zoom->setHidden(YES);
  modifyWindowButtons();
}

void BrowserNSWindow::windowDidEndSheet(NSNotification*) {
  if (NSButton* mini = standardWindowButton(NSWindowMiniaturizeButton))
    mini->setHidden(miniButtonHidden_);
  if (NSButton* close = standardWindowButton(NSWindowCloseButton))
    close->setHidden(closeButtonHidden_);
  if (NSButton* zoom = standardWindowButton(NSWindowZoomButton))
    zoom->setHidden(zoomButtonHidden_);
  modifyWindowButtons();
}

// ---- Full screen -----------------------------------------------------------------

void BrowserNSWindow::windowDidExitFullScreen(NSNotification*) {
  // Does nothing without a window object, a browser or a main frame.
  if (!browserWindow_) return;
  scoped_refptr<BrowserWindow_STD_Mac> target(browserWindow_);
  scoped_refptr<CefBrowser> browser = target->getBrowser();
  if (!browser) return;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (frame) frame->ExecuteJavaScript(kRestoredFromFullScreen, "", 0);
}

// Pages are told only when full screen ends.
void BrowserNSWindow::windowDidEnterFullScreen(NSNotification*) {}

// ---- Size, position and miniaturising ------------------------------------------------

bool BrowserNSWindow::attachedPair(scoped_refptr<BrowserWindow>& self,
                                   scoped_refptr<BrowserWindow>& attached) {
  WindowManager* registry = CefClient::GetInstance()->windowManager();
  if (!registry) return false;
  // The registry keys a window by its host view: the content view of a
  // windowed window, a view inside it for an off-screen one.
  self = registry->GetWindow(browserWindow_ ? browserWindow_->GetWnd() : contentView());
  if (!self) return false;
  NSView* view = self->getAssociatedWindow();
  if (!view) return false;
  attached = registry->GetWindow(view);
  return attached != nullptr;
}

void BrowserNSWindow::windowDidResize(NSNotification*) { modifyWindowButtons(); }

void BrowserNSWindow::windowDidMove(NSNotification*) {
  scoped_refptr<BrowserWindow> self, attached;
  // Moving this window repositions its attached window to match.
  if (attachedPair(self, attached)) self->SetAssociatedWindowPos(attached);
}

// Shared by all windows: the window that becomes key next does not report activation.
void BrowserNSWindow::windowWillMiniaturize(NSNotification*) { unfocusFromMin = true; }

void BrowserNSWindow::windowDidMiniaturize(NSNotification*) {
  scoped_refptr<BrowserWindow> self, attached;
  // The attached window is miniaturised with this one, and restored with it below.
  if (attachedPair(self, attached)) attached->Minimize();
}

void BrowserNSWindow::windowDidDeminiaturize(NSNotification*) {
  unfocusFromMin = false;
  scoped_refptr<BrowserWindow> self, attached;
  if (attachedPair(self, attached)) attached->Restore();
}

NSRect BrowserNSWindow::constrainFrameRect(NSRect frameRect, NSScreen* screen) {
  // When moving out of the screen is forbidden, any requested frame becomes the main screen's
  // visible frame, or a zero rect if there is no main screen.
  if (canMoveOutOfScreen_) return NSWindow::constrainFrameRect(frameRect, screen);
  NSScreen* main = NSScreen::mainScreen();
  return main ? main->visibleFrame() : NSZeroRect;
}

// ---- Mouse -----------------------------------------------------------------------

void BrowserNSWindow::sendEvent(NSEvent* event) {
  // Retained: the caption handling may close or move windows.
  NSPtr<BrowserNSWindow> keep(this);
  // An off-screen window's view handles its caption itself: handled here
  // too, a double click would zoom and unzoom again.
  const bool viewHandlesCaption = browserWindow_ && browserWindow_->IsOSR();
  // Only left presses and drags are inspected; every event still reaches NSWindow afterwards.
  if (event && !viewHandlesCaption) {
    if (event->type() == NSEventTypeLeftMouseDown)
      captionMouseDown(event);
    else if (event->type() == NSEventTypeLeftMouseDragged)
      captionMouseDragged(event);
  }
  NSWindow::sendEvent(event);
}

NSWindow* BrowserNSWindow::topSheetParent() {
  NSWindow* top = this;
  while (NSWindow* parent = top->sheetParent()) top = parent;
  return top;
}

void BrowserNSWindow::captionMouseDown(NSEvent* event) {
  beginMousePos_ = event->locationInWindow();
  // A double click inside a caption area calls Restore and records no drag offset.
  if (event->clickCount() == 2 && browserWindow_ &&
      browserWindow_->isInCaption(TruncatedPoint(beginMousePos_))) {
    scoped_refptr<BrowserWindow_STD_Mac> target(browserWindow_);
    target->Restore();
    return;
  }
  const NSPoint own = frame().origin;
  const NSPoint top = topSheetParent()->frame().origin;
  // The offset keeps a sheet's place on its outermost parent during a drag: own (300,200) and top
  // (250,150) give (50,50).
  relativeToSheetParent_ = CGPointMake(own.x - top.x, own.y - top.y);
}

void BrowserNSWindow::captionMouseDragged(NSEvent*) {
  NSScreen* main = NSScreen::mainScreen();
  const NSRect screen = main ? main->frame() : NSZeroRect;
  const NSRect own = frame();
  const NSPoint mouse = NSEvent::mouseLocation();
  // The new own origin puts the press point under the mouse, both in screen coordinates.
  const NSPoint origin =
      NSMakePoint(mouse.x - beginMousePos_.x, mouse.y - beginMousePos_.y);
  // A drag that began outside a caption area moves nothing.
  if (!browserWindow_ || !browserWindow_->isInCaption(TruncatedPoint(beginMousePos_)))
    return;
  // The title area may not rise above the top of the main screen.
  if (own.size.height + origin.y > screen.origin.y + screen.size.height) return;
  // The outermost parent moves, and the offset places this window at origin.
  topSheetParent()->setFrameOrigin(NSMakePoint(origin.x - relativeToSheetParent_.x,
                                               origin.y - relativeToSheetParent_.y));
}

// ---- Closing -----------------------------------------------------------------------

BOOL BrowserNSWindow::windowShouldClose(NSWindow*) {
  if (!browserWindow_) return YES;
  // Pages decide: they hear of the request and close through the registry.
  scoped_refptr<BrowserWindow_STD_Mac> target(browserWindow_);
  // NO always, for any window with an object: closing goes on only through the registry once the
  // page decides.
  target->HandleCloseEvent(target->GetName());
  return NO;
}

void BrowserNSWindow::performClose(NSObject*) {
  NSPtr<BrowserNSWindow> keep(this);
  // Actually closes only a window that has no window object.
  if (!windowShouldClose(this)) return;
  close();
}

// ---- Title-bar buttons ------------------------------------------------------------

void BrowserNSWindow::modifyWindowButtons() {
  NSButton* close = standardWindowButton(NSWindowCloseButton);
  NSButton* mini = standardWindowButton(NSWindowMiniaturizeButton);
  NSButton* zoom = standardWindowButton(NSWindowZoomButton);
  if (!buttonBase.taken) {
    buttonBase.taken = true;
    TakeBase(close, buttonBase.closeX, buttonBase.closeY);
    TakeBase(mini, buttonBase.miniX, buttonBase.miniY);
    TakeBase(zoom, buttonBase.zoomX, buttonBase.zoomY);
  }
  // The main window shifts its buttons by (-4,0) and others by (2,-5). A close base of (7,3)
  // becomes (3,3) or (9,-2).
  const bool main = browserWindow_ && browserWindow_->isMainWindow();
  const int dx = main ? -4 : 2;
  const int dy = main ? 0 : -5;
  if (close)
    close->setFrameOrigin(NSMakePoint(buttonBase.closeX + dx, buttonBase.closeY + dy));
  if (mini)
    mini->setFrameOrigin(NSMakePoint(buttonBase.miniX + dx, buttonBase.miniY + dy));
  if (zoom)
    zoom->setFrameOrigin(NSMakePoint(buttonBase.zoomX + dx, buttonBase.zoomY + dy));
}

// ---- Status bar ---------------------------------------------------------------------

void BrowserNSWindow::InitMenuBar(std::map<std::string, std::string> items) {
  NSPtr<MenuBarController>& controller = BrowserWindow_STD_Mac::menuBarController();
  // Whether the old status item was shown is remembered, so the new controller can show its item
  // again.
  const BOOL shown = controller && controller->isShow();
  if (controller) controller->hideStatusItem();
  menuItems_ = std::move(items);
  // The old menu's items are removed before its controller is replaced.
  if (controller && controller->menu()) controller->menu()->removeAllItems();
  NSPtr<NSMenu> menu = NSPtr<NSMenu>::adopt(NSMenu::alloc()->initWithTitle("Menu"));
  NSPtr<NSImage> image = NSImage::imageNamed("status");
  if (image) image->setSize(NSMakeSize(18, 18));
  // The map's order: display names in ascending byte order.
  for (const auto& entry : menuItems_) {
    NSMenuItem* item = menu->addItemWithTitle(entry.first, nullptr, "");
    item->setTarget(this);
    item->setAction(kClickItem);
    item->setRepresentedObject(item->title());
  }
  // controller refers to the process-wide slot itself, so this replaces the shared controller for
  // all windows.
  controller = NSPtr<MenuBarController>::adopt(
      MenuBarController::alloc()->initWithImage(image.get(), menu.get()));
  if (shown) controller->showStatusItem();
}

void BrowserNSWindow::ClickItem(NSObject* sender) {
  if (!browserWindow_) return;  // the window that built the menu has closed
  auto* item = dynamic_cast<NSMenuItem*>(sender);
  // A sender that is not a menu item, or a title not in the map, yields an empty action, which is
  // still passed on.
  const std::string displayName = item ? item->title()->UTF8String() : std::string();
  auto it = menuItems_.find(displayName);
  const std::string action = it == menuItems_.end() ? std::string() : it->second;
  scoped_refptr<BrowserWindow_STD_Mac> target(browserWindow_);
  target->HandleMenuEvent(StringUtil::FromUTF8Str(action));
}

void BrowserNSWindow::menuBarControllerStatusChanged(BOOL) {
  if (!browserWindow_) return;
  scoped_refptr<BrowserWindow_STD_Mac> target(browserWindow_);
  // Any change of the status item, active or not, brings this window forward.
  target->SetForeground();
}

BOOL BrowserNSWindow::validateMenuItem(NSMenuItem* item) {
  const SEL action = item ? item->action() : nullptr;
  // These three actions are always enabled; every other item is left to NSWindow.
  if (action == sel_registerName("performClose:") || action == sel_registerName("performZoom:") ||
      action == sel_registerName("performMiniaturize:"))
    return YES;
  return NSWindow::validateMenuItem(item);
}

BOOL BrowserNSWindow::respondsToSelector(SEL selector) const {
  // Claiming "ClickItem:" lets AppKit send the status menu's action to this window.
  return selector == kClickItem || NSWindow::respondsToSelector(selector);
}

BOOL BrowserNSWindow::performSelectorWithObject(SEL selector, NSObject* object) {
  if (selector != kClickItem) return NSWindow::performSelectorWithObject(selector, object);
  // Kept alive while ClickItem runs, since handling the item may close the window.
  NSPtr<BrowserNSWindow> keep(this);
  ClickItem(object);
  return YES;
}

}  // namespace pontis
