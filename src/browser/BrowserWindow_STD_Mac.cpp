/*
 * Runs a named browser in its own native window: Create stores the features, switches the
 * application to an accessory policy the first time it is needed, builds the window through the
 * virtual createWindow, creates the browser in the host view, places the window, and posts
 * MakeKeyWindow to the UI thread to show it. Every later operation starts from nativeWindow, which
 * returns null once CloseWindowOnly has set the closed flag, so calls after closing do nothing. A
 * window attached by its view follows this one's showing, minimizing, restoring and position. The
 * status item, Dock badge and hot keys are shared by the whole application. Page events reach
 * every browser as dispatched CustomEvents.
 */
#include "browser/BrowserWindow_STD_Mac.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "CefClient.h"
#include "browser/BrowserNSWindow.h"
#include "browser/ClientHandler.h"
#include "browser/WindowManager.h"
#include "browser/drag_drop/geometry_util.h"
#include "browser/mac/DockIconBadgeView.h"
#include "browser/mac/HotKeyHandler.h"
#include "browser/mac/MenuBarController.h"
#include "include/base/cef_bind.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "korvel/StringUtil.h"
#include "sarn/Log.h"
#include "utils/ViewUtil.h"

namespace pontis {

namespace {

const char kLogSource[] = "BrowserWindow_STD_Mac";
// Modal windows are shown this many milliseconds after Create; other windows are shown on the next
// UI task.
const int kModalShowDelayMs = 200;
// Half a second (500000 µs), spent in gActivationPause right after the activation policy changes.
const unsigned int kActivationPauseUs = 500000;

void SleepMicroseconds(unsigned int microseconds) { usleep(microseconds); }

// Replaceable through SetActivationPause; by default it really sleeps.
BrowserWindow_STD_Mac::PauseFunction gActivationPause = SleepMicroseconds;

// Text placed inside a script's string literal: every character that could
// end the literal or the line is escaped; ordinary names stay as they are.
std::wstring ScriptLiteral(const std::wstring& text) {
  // Converts wide text to UTF-8, JSON-escapes it and converts back, so quotes and line breaks in a
  // title or action cannot end the surrounding double-quoted literal.
  return StringUtil::FromUTF8Str(StringUtil::JsonEscape(StringUtil::ToUTF8Str(text)));
}

std::string UrlForLog(const std::wstring& url) {
  // Drops the query and fragment: "page.html?id=7#top" logs as "page.html"; without either,
  // find_first_of gives npos and the whole string is kept.
  return StringUtil::ToUTF8Str(url.substr(0, url.find_first_of(L"?#")));
}

int ClampToInt(int64_t value) {
  // Widens before clamping: 3000000000 becomes 2147483647, and -3000000000 becomes -2147483648.
  return static_cast<int>(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, value)));
}

NSRect MainScreenFrame() {
  // Without a main screen the zero rect is returned, so positions derived from its height use 0.
  NSScreen* screen = NSScreen::mainScreen();
  return screen ? screen->frame() : NSZeroRect;
}

NSWindow* WindowOfView(NSView* view) { return view ? view->window() : nullptr; }

WindowManager* Registry() { return CefClient::GetInstance()->windowManager(); }

// The controller exists from the moment the library is loaded.
const bool kMenuBarControllerMade = [] {
  BrowserWindow_STD_Mac::menuBarController();
  return true;
}();

// The two status images of the Dock badge, each taken once it exists.
NSPtr<NSImage>& BadgeStatusImage() {
  // Allocated once and never freed. The lookup is retried on each call until the image exists, and
  // it is copied, so size and template settings made here act on a separate object from the one
  // PlainStatusImage holds.
  static auto* image = new NSPtr<NSImage>();
  if (!*image) {
    if (NSPtr<NSImage> status = NSImage::imageNamed("status"))
      *image = NSPtr<NSImage>::adopt(status->copy());
  }
  return *image;
}

NSPtr<NSImage>& PlainStatusImage() {
  static auto* image = new NSPtr<NSImage>();
  if (!*image) *image = NSImage::imageNamed("status");
  return *image;
}

}  // namespace

NSPtr<MenuBarController>& BrowserWindow_STD_Mac::menuBarController() {
  // Created on the first call, with no images, and never destroyed; every window shares it.
  static auto* controller = new NSPtr<MenuBarController>(
      NSPtr<MenuBarController>::adopt(MenuBarController::alloc()->initWithImage(nullptr, nullptr)));
  return *controller;
}

// A count of 1 or more shows a badge view; the count is capped at 99 and printed with "%2d", so 5
// becomes " 5" and 150 becomes "99". A count of zero or less removes the badge.
void BrowserWindow_STD_Mac::SetAsDarkIcon(bool templateImage, int count) {
  NSDockTile* tile = NSApp->dockTile();
  NSImage* statusImage = nullptr;
  if (count >= 1) {
    NSPtr<DockIconBadgeView> badge =
        NSPtr<DockIconBadgeView>::adopt(static_cast<DockIconBadgeView*>(DockIconBadgeView::alloc()->init()));
    char text[16];
    std::snprintf(text, sizeof text, "%2d", std::min(count, 99));
    badge->setLabelText(text);
    tile->setContentView(badge.get());
    tile->display();
    statusImage = BadgeStatusImage().get();
  } else {
    tile->setContentView(nullptr);
    // Without this the Dock would go on showing the last count.
    tile->display();
    statusImage = PlainStatusImage().get();
  }
  // Null when no image named "status" was found; the controller then receives a null image.
  if (statusImage) {
    statusImage->setSize(NSMakeSize(18, 18));
    if (templateImage) statusImage->setTemplate(YES);
  }
  if (MenuBarController* controller = menuBarController().get()) controller->setImage(statusImage);
}

BrowserWindow_STD_Mac::BrowserWindow_STD_Mac(const std::wstring& name)
    : windowName(name) {}

BrowserWindow_STD_Mac::~BrowserWindow_STD_Mac() {
  // A window destroyed without having been closed must not call back here.
  if (BrowserNSWindow* window = browserNSWindow()) window->setBrowserWindow(nullptr);
}

void BrowserWindow_STD_Mac::AddRef() const {
  // Relaxed ordering suffices for taking a reference; the acq_rel decrement in Release makes every
  // earlier write visible to the thread that deletes.
  refCount.fetch_add(1, std::memory_order_relaxed);
}

bool BrowserWindow_STD_Mac::Release() const {
  if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
    return true;
  }
  return false;
}

bool BrowserWindow_STD_Mac::HasOneRef() const {
  return refCount.load(std::memory_order_acquire) == 1;
}

BrowserWindow_STD_Mac::PauseFunction BrowserWindow_STD_Mac::SetActivationPause(
    PauseFunction pause) {
  PauseFunction old = gActivationPause;
  // A null pause restores the default sleep; the previous function is returned so the caller can
  // put it back.
  gActivationPause = pause ? pause : SleepMicroseconds;
  return old;
}

NSWindow* BrowserWindow_STD_Mac::nativeWindow() const {
  // Null after closing or before a host view with a window exists; this is what makes the
  // operations below no-ops once closed.
  return closed ? nullptr : WindowOfView(hostView);
}

BrowserNSWindow* BrowserWindow_STD_Mac::browserNSWindow() const {
  // Null when the window is not a BrowserNSWindow.
  return dynamic_cast<BrowserNSWindow*>(nativeWindow());
}

// ---- Creation ----------------------------------------------------------

void BrowserWindow_STD_Mac::Create(const WindowFeature& options,
                                   std::wstring url, NSView* parent) {
  feature = options;
  // The accessory policy takes the application out of the Dock and the menu bar; this happens
  // once, while firstCreate is still set.
  if (firstCreate && !feature.hasTaskBarIcon) {
    NSApp->setActivationPolicy(NSApplicationActivationPolicyAccessory);
    gActivationPause(kActivationPauseUs);
    firstCreate = false;
  }
  // The feature is stored first because createWindow and the later positioning read it.
  SetCaptionArea(feature.captions);
  // Virtual: it fills hostView (passed by reference) and parentView, and CreateBrowser below needs
  // hostView to exist.
  createWindow(hostView, feature.title, parent);
  hostViewRef.reset(hostView);
  parentViewRef.reset(parentView);
  CreateBrowser(url);
  Log(kLogSource, 73, 0).Stream()
      << "create window, title:" << feature.title << ", path:" << UrlForLog(url)
      << ",hwnd" << static_cast<const void*>(hostView);

  // Cocoa frames have a bottom-left origin.
  NSWindow* window = WindowOfView(hostView);
  if (window) {
    const NSRect frame = window->frame();
    const NSRect screen = MainScreenFrame();
    NSWindow* parentWindow = WindowOfView(parentView);
    NSPoint origin;
    // Centering example: on a 1440x900 screen at (0,0), an 800x600 window gets its origin at
    // (320,150).
    if (feature.centerScreen) {
      origin.x = screen.origin.x + (screen.size.width - frame.size.width) * 0.5;
      origin.y = screen.origin.y + (screen.size.height - frame.size.height) * 0.5;
    } else if (parentWindow) {
      const NSRect p = parentWindow->frame();
      origin.x = p.origin.x + (p.size.width - frame.size.width) * 0.5;
      origin.y = p.origin.y + (p.size.height - frame.size.height) * 0.5;
    } else {
      // feature.top counts down from the top of the screen: with a screen height of 900, a window
      // height of 600 and a top of 50, y becomes 250.
      origin.x = feature.left;
      origin.y = screen.size.height - frame.size.height - feature.top;
    }
    window->setFrameOrigin(origin);
  }

  CefRefPtr<CefTask> task = CefCreateClosureTask(
      base::Bind(&BrowserWindow_STD_Mac::MakeKeyWindow, this));
  // The window is shown from the task, not here; the task returns early if the window has been
  // closed by then.
  if (feature.modal)
    CefPostDelayedTask(TID_UI, task, kModalShowDelayMs);
  else
    CefPostTask(TID_UI, task);
}

void BrowserWindow_STD_Mac::applyTitleBarFeatures(NSWindow* window) const {
  // Each standard button is hidden when its feature flag is false; a button the window lacks is
  // skipped.
  if (NSButton* b = window->standardWindowButton(NSWindowMiniaturizeButton))
    b->setHidden(!feature.showMinimalButton);
  if (NSButton* b = window->standardWindowButton(NSWindowCloseButton))
    b->setHidden(!feature.showCloseButton);
  if (NSButton* b = window->standardWindowButton(NSWindowZoomButton))
    b->setHidden(!feature.showFullScreenButton);
  window->setHasShadow(YES);
}

void BrowserWindow_STD_Mac::createWindow(NSView*& view,
                                         const std::wstring& title,
                                         NSView* parent) {
  NSWindowStyleMask style = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                            NSWindowStyleMaskMiniaturizable |
                            NSWindowStyleMaskFullSizeContentView;
  // The window can be resized only when enableDrag is set.
  if (feature.enableDrag) style |= NSWindowStyleMaskResizable;
  BrowserNSWindow* window = BrowserNSWindow::alloc()->initWithContentRect(
      NSMakeRect(0, 0, feature.width, feature.height), style,
      NSBackingStoreBuffered, NO);
  // Together with the full-size content view, the content reaches under the transparent, untitled
  // title bar.
  window->setTitlebarAppearsTransparent(YES);
  window->setTitleVisibility(NSWindowTitleHidden);
  applyTitleBarFeatures(window);
  window->setTitle(StringUtil::ToUTF8Str(title));
  window->setMinSize(NSMakeSize(feature.minWidth, feature.minHeight));
  // The window owns itself from here on and goes when it is closed.
  window->setReleasedWhenClosed(YES);
  window->setLevel(feature.isTop ? NSStatusWindowLevel : NSNormalWindowLevel);
  window->setBrowserWindow(this);
  window->setCanMoveOutOfScreen(feature.canMoveOutOfScreen);
  // With a clear background and opaque set to NO, transparent parts of the page show what lies
  // behind the window.
  window->setBackgroundColor(NSColor::clearColor().get());
  window->setOpaque(NO);
  // The browser is created in this content view, which becomes hostView.
  view = window->contentView();
  parentView = parent;
  // The windowed window made last hears the status item's clicks.
  if (MenuBarController* controller = menuBarController().get()) controller->setDelegate(window);
}

void BrowserWindow_STD_Mac::CreateBrowser(const std::wstring& url) {
  CefClient::GetInstance()->CreateBrowser(hostView, url, false);
}

void BrowserWindow_STD_Mac::MakeKeyWindow() {
  NSWindow* window = nativeWindow();
  if (!window) return;  // closed before it was ever shown
  // winStatus is set to 0 each time the window is shown.
  winStatus = 0;
  bool shown = false;
  // Shown as a sheet only when modal and the parent view still has a window.
  if (feature.modal && parentView) {
    // An opener that has gone leaves nothing to sit on: the window then
    // shows as one of its own, as a modal window without a parent does,
    // rather than staying registered unseen and keeping the application
    // from quitting.
    if (NSWindow* parentWindow = WindowOfView(parentView)) {
      NSApp->beginSheet(window, parentWindow, nullptr, nullptr, nullptr);
      shown = true;
    }
  }
  // orderOut comes before makeKeyAndOrderFront, so the window is brought to the front again even
  // if it was already visible.
  if (!shown) {
    window->orderOut(nullptr);
    window->makeKeyAndOrderFront(nullptr);
  }
  // A window created with isShow false is shown first and hidden right after.
  if (!feature.isShow) Hide();
}

void BrowserWindow_STD_Mac::ActivateApplication() {
  // The window named "conf-list" (isMainWindow) never forces the application to activate.
  if (!isMainWindow()) NSApp->activateIgnoringOtherApps(YES);
}

bool BrowserWindow_STD_Mac::isMainWindow() const {
  return windowName == L"conf-list";
}

void BrowserWindow_STD_Mac::MakeMainWindow() {
  if (NSWindow* window = nativeWindow()) window->makeMainWindow();
}

// ---- Showing and state ----------------------------------------------------

void BrowserWindow_STD_Mac::Show() {
  NSWindow* window = nativeWindow();
  if (!window) return;
  // The title from the features is applied again each time the window is shown.
  window->setTitle(StringUtil::ToUTF8Str(feature.title));
  window->orderFront(nullptr);
  NSApp->activateIgnoringOtherApps(YES);
  if (associatedView) {
    scoped_refptr<BrowserWindow> attached = Registry()->GetWindow(associatedView);
    if (attached) attached->Show();
  }
  window->makeKeyWindow();
}

void BrowserWindow_STD_Mac::Hide() {
  NSWindow* window = nativeWindow();
  if (!window) return;
  // Only the window named "conversation" gets full screen disabled and is taken out of full screen
  // before it is hidden.
  if (windowName == L"conversation") {
    // Hidden while in full screen it would leave an empty space behind.
    window->setCollectionBehavior(NSWindowCollectionBehaviorFullScreenNone);
    if (window->styleMask() & NSWindowStyleMaskFullScreen)
      window->toggleFullScreen(nullptr);
  }
  window->orderOut(nullptr);
}

void BrowserWindow_STD_Mac::Minimize() {
  NSWindow* window = nativeWindow();
  if (!window) return;
  window->miniaturize(nullptr);
  if (associatedView) {
    scoped_refptr<BrowserWindow> attached = Registry()->GetWindow(associatedView);
    if (attached) attached->Minimize();
  }
}

void BrowserWindow_STD_Mac::Maximize() {
  NSWindow* window = nativeWindow();
  // zoom toggles between the standard and the user size, so Maximize and Restore can undo each
  // other.
  if (window && feature.resizable) window->zoom(nullptr);
}

void BrowserWindow_STD_Mac::FullScreen(bool on) {
  NSWindow* window = nativeWindow();
  if (!window) return;
  const bool isFullScreen = (window->styleMask() & NSWindowStyleMaskFullScreen) != 0;
  // Toggling when the window is already in the requested state would do the opposite.
  if (isFullScreen == on) return;
  window->setCollectionBehavior(NSWindowCollectionBehaviorFullScreenPrimary);
  window->toggleFullScreen(nullptr);
}

void BrowserWindow_STD_Mac::Restore() {
  NSWindow* window = nativeWindow();
  if (!window) return;
  // A miniaturized window is deminiaturized; otherwise a resizable window is zoomed (a toggle).
  if (window->isMiniaturized())
    window->deminiaturize(nullptr);
  else if (feature.resizable)
    window->zoom(nullptr);
  if (associatedView) {
    scoped_refptr<BrowserWindow> attached = Registry()->GetWindow(associatedView);
    if (attached) attached->Restore();
  }
}

void BrowserWindow_STD_Mac::CenterWindow() {
  if (NSWindow* window = nativeWindow()) window->center();
}

void BrowserWindow_STD_Mac::SetForeground() {
  NSWindow* window = nativeWindow();
  if (!window) return;
  window->orderFront(nullptr);
  NSApp->activateIgnoringOtherApps(YES);
}

void BrowserWindow_STD_Mac::SetTop(bool top) {
  NSWindow* window = nativeWindow();
  if (!window) return;
  NSWindow* attached = associatedView ? WindowOfView(associatedView) : nullptr;
  // With top set, the attached window goes to the status level while this one stays normal;
  // without it, both return to the normal level.
  if (top) {
    if (attached) {
      attached->makeKeyAndOrderFront(nullptr);
      attached->setLevel(NSStatusWindowLevel);
    }
    window->makeKeyAndOrderFront(nullptr);
    window->setLevel(NSNormalWindowLevel);
  } else {
    window->setLevel(NSNormalWindowLevel);
    if (attached) attached->setLevel(NSNormalWindowLevel);
  }
}

// ---- Geometry --------------------------------------------------------------

void BrowserWindow_STD_Mac::GetWindowPos(int& x, int& y, int& width,
                                         int& height) {
  NSWindow* window = nativeWindow();
  // Cocoa coordinates with a bottom-left origin; all four values are zero when there is no window.
  const NSRect frame = window ? window->frame() : NSZeroRect;
  x = TruncateToInt(frame.origin.x);
  y = TruncateToInt(frame.origin.y);
  width = TruncateToInt(frame.size.width);
  height = TruncateToInt(frame.size.height);
}

void BrowserWindow_STD_Mac::GetWindowArea(int& x, int& y, int& width,
                                          int& height) {
  GetWindowPos(x, y, width, height);
}

void BrowserWindow_STD_Mac::Move(int x, int y, bool) {
  NSWindow* window = nativeWindow();
  if (!window) return;
  const NSRect screen = MainScreenFrame();
  const NSRect frame = window->frame();
  // Unlike SetPosition, y counts down from the top of the main screen: with a screen height of
  // 900, a frame height of 600 and y of 100, the origin y is 200.
  window->setFrame(NSMakeRect(x, screen.size.height - y - frame.size.height,
                              frame.size.width, frame.size.height),
                   YES);
}

void BrowserWindow_STD_Mac::SetPosition(int x, int y) {
  NSWindow* window = nativeWindow();
  if (!window) return;
  const NSRect frame = window->frame();
  window->setFrame(NSMakeRect(x, y, frame.size.width, frame.size.height), YES);
}

void BrowserWindow_STD_Mac::SetSize(int width, int height) {
  NSWindow* window = nativeWindow();
  if (!window) return;
  const NSRect frame = window->frame();
  // The bottom-left origin is kept, so the top edge moves; the browser is told about the new size
  // afterwards.
  window->setFrame(NSMakeRect(frame.origin.x, frame.origin.y, width, height), YES);
  scoped_refptr<CefBrowser> browser = getBrowser();
  if (browser) browser->GetHost()->WasResized();
}

bool BrowserWindow_STD_Mac::isInCaption(CefPoint point) const {
  // Returns false when moving is disabled or no caption areas are set.
  if (!moveEnabled || captionAreas.empty()) return false;
  NSWindow* window = nativeWindow();
  const NSRect frame = window ? window->frame() : NSZeroRect;
  const double fw = frame.size.width;
  const double fh = frame.size.height;
  // Doubles throughout: areas come from pages and may hold any int.
  const double yTop = std::trunc(fh - point.y);
  for (const CefRect& r : captionAreas) {
    double px = point.x;
    double w = r.width;
    // A width of zero or less is relative to the window width: with a width of 800 and r.x = 0,
    // r.width = -100 gives px = x - 100 and w = 700, matching 100 <= x <= 800.
    if (w <= 0) {
      px = point.x + w;
      w = std::trunc(w + fw);
    }
    double h = r.height;
    // A height of zero or less is relative as well: -50 in a 600-high window gives 550.
    if (h <= 0) h = std::trunc(h + fh);
    if (r.x <= px && px <= r.x + w && 0 <= yTop && yTop <= h) return true;
  }
  return false;
}

// ---- Closing -----------------------------------------------------------------

void BrowserWindow_STD_Mac::Close(bool) {
  scoped_refptr<CefBrowser> browser = getBrowser();
  // force_close is true, so the browser closes without asking the page first.
  if (browser) browser->GetHost()->CloseBrowser(true);
}

void BrowserWindow_STD_Mac::CloseWindowOnly() {
  // The registry may hold the last reference; stay alive until done.
  scoped_refptr<BrowserWindow_STD_Mac> self(this);
  // Repeat calls do nothing; self keeps the object alive even if the registry held the last
  // reference.
  if (closed) return;
  // A modal sheet is ended first, and the back pointer is cleared so the window's later callbacks
  // do not reach this object.
  if (BrowserNSWindow* window = browserNSWindow()) {
    if (feature.modal && window->sheetParent()) NSApp->endSheet(window, 0);
    window->setBrowserWindow(nullptr);
    if (NSTextInputContext* input = NSTextInputContext::currentInputContext())
      input->deactivate();
    window->orderOut(window);
    window->close();  // released when closed
  }
  // Set before the window leaves the registry and the render handler, so nativeWindow and
  // getBrowser already return null.
  closed = true;
  if (WindowManager* registry = Registry()) registry->RemoveWindow(hostView);
  scoped_refptr<ClientHandler> handler = CefClient::GetInstance()->clientHandler();
  if (handler) handler->RemoveRenderHandler(hostView);
  if (isMainWindow()) {
    if (MenuBarController* controller = menuBarController().get()) controller->hideStatusItem();
  }
}

// ---- Page and browser ----------------------------------------------------------

scoped_refptr<CefBrowser> BrowserWindow_STD_Mac::getBrowser() {
  if (closed || !hostView) return nullptr;
  scoped_refptr<ClientHandler> handler = CefClient::GetInstance()->clientHandler();
  if (!handler) return nullptr;
  // The browser is looked up by the view getChildWindow returns, not by hostView itself.
  NSView* browserView = getChildWindow(hostView);
  return browserView ? handler->GetBrowser(browserView) : nullptr;
}

void BrowserWindow_STD_Mac::Navigate(const std::wstring& url) {
  scoped_refptr<CefBrowser> browser = getBrowser();
  if (browser) {
    Log(kLogSource, 187, 0).Stream()
        << "navigate browser ptr:" << static_cast<const void*>(browser.get());
    browser->GetMainFrame()->LoadURL(url);
  } else {
    Log(kLogSource, 192, 0).Stream() << "there is no browser:" << UrlForLog(url);
  }
}

void BrowserWindow_STD_Mac::SetToolTip(const std::wstring& text) {
  // Empty text is ignored, so this cannot clear a tooltip that is already set.
  if (text.empty() || closed || !hostView) return;
  hostView->setToolTip(StringUtil::ToUTF8Str(text));
}

void BrowserWindow_STD_Mac::SetDroppedFiles(const std::vector<CefString>& paths) {
  droppedFiles = paths;
}

void BrowserWindow_STD_Mac::GetDroppedFiles(std::vector<CefString>& paths) {
  paths = droppedFiles;
}

void BrowserWindow_STD_Mac::SetCaptionArea(const std::vector<CefRect>& areas) {
  captionAreas = areas;
}

// ---- Attached windows ------------------------------------------------------------

void BrowserWindow_STD_Mac::SetAssociatedWindow(
    scoped_refptr<BrowserWindow>& child, int x, int y) {
  if (!child) return;
  // The child's view is the key by which it is later found in the registry and compared in
  // unAssociateWnd.
  associatedView = child->GetWnd();
  if (!associatedView) return;
  offsetX = x;
  offsetY = y;
  NSWindow* window = nativeWindow();
  NSWindow* attached = WindowOfView(associatedView);
  if (attached) attached->setLevel(NSFloatingWindowLevel);
  if (window) window->setLevel(NSNormalWindowLevel);
  // The attached window floats above this one and is brought forward even while the application is
  // inactive.
  if (attached) attached->orderFrontRegardless();
  if (window) window->orderFront(nullptr);
  SetAssociatedWindowPos(child);
}

bool BrowserWindow_STD_Mac::SetAssociatedWindowPos(
    scoped_refptr<BrowserWindow> child) {
  // Always returns true, including when nothing is attached or the child is missing.
  if (!associatedView || !child) return true;
  int x1, y1, w1, h1, x2, y2, w2, h2;
  GetWindowArea(x1, y1, w1, h1);
  child->GetWindowArea(x2, y2, w2, h2);
  const int64_t tx = static_cast<int64_t>(x1) + offsetX;
  // Bottom-left coordinates: the child's top sits offsetY below the parent's top. With y1 = 100,
  // h1 = 600, offsetY = 40 and h2 = 200, ty = 460, so the child's top is at 660, 40 below the
  // parent's top at 700.
  const int64_t ty = static_cast<int64_t>(y1) + h1 - offsetY - h2;
  if (x2 == tx && y2 == ty) return true;
  // No move when the parent lies entirely left of x = 0 and the target x is not positive either.
  if (x1 <= 0 && static_cast<int64_t>(x1) + w1 <= 0 && tx <= 0) return true;
  child->SetPosition(ClampToInt(tx), ClampToInt(ty));
  return true;
}

int BrowserWindow_STD_Mac::unAssociateWnd(const NSView* view) {
  if (!associatedView) return 0;
  // A null view or the attached view itself clears the association and returns 0; any other view
  // returns 2 and leaves the association in place.
  if (!view || view == associatedView) {
    associatedView = nullptr;
    return 0;
  }
  if (NSWindow* window = nativeWindow()) window->setLevel(NSNormalWindowLevel);
  return 2;
}

void BrowserWindow_STD_Mac::SetAssociatedWindowName(const std::wstring& name) {
  associatedParentName = name;
}

std::wstring BrowserWindow_STD_Mac::getAssociatedParentWindowName() const {
  return associatedParentName;
}

// ---- Status bar, dock and hot keys --------------------------------------------------

void BrowserWindow_STD_Mac::InitStatusMenuBar(
    std::map<std::string, std::string>& items) {
  // Works only when the native window is a BrowserNSWindow.
  if (BrowserNSWindow* window = browserNSWindow()) window->InitMenuBar(items);
}

// The status item, the Dock and hot keys belong to the application: the
// window a page calls them on does not matter.
void BrowserWindow_STD_Mac::DisplayStatusMenuBar(int show) {
  MenuBarController* controller = menuBarController().get();
  if (!controller) return;
  if (show)
    controller->showStatusItem();
  else
    controller->hideStatusItem();
}

void BrowserWindow_STD_Mac::SetIconWithNumber(int count) { SetAsDarkIcon(true, count); }

void BrowserWindow_STD_Mac::RegisterHotKey(int id, int modifiers, int key) {
  HotKeyHandler* hotKeys = HotKeyHandler::sharedInstance();
  // The callback is set again on every registration, so one handler serves every id.
  hotKeys->setHotkeyCallBack(HandleHotKeyEvent);
  hotKeys->registerHotKey(id, modifiers, key);
}

void BrowserWindow_STD_Mac::UnRegisterHotKey(int id) {
  HotKeyHandler::sharedInstance()->unregisterHotKey(id);
}

// ---- Page events ------------------------------------------------------------------------

void BrowserWindow_STD_Mac::HandleCloseEvent(const std::wstring& title) {
  scoped_refptr<ClientHandler> handler = CefClient::GetInstance()->clientHandler();
  if (!handler) return;
  // Sent to every browser, not just this window's; the escaped title sits inside a double-quoted
  // literal.
  handler->ExecuteJSForAllBrowsers(
      L"var e = new CustomEvent('WindowClose',{detail:{title: \"" +
      ScriptLiteral(title) + L"\"},});document.dispatchEvent(e);");
}

void BrowserWindow_STD_Mac::HandleMenuEvent(std::wstring action) {
  scoped_refptr<ClientHandler> handler = CefClient::GetInstance()->clientHandler();
  if (!handler) return;
  handler->ExecuteJSForAllBrowsers(
      L"var e = new CustomEvent('MacMenuClicked',{detail:{actionName: \"" +
      ScriptLiteral(action) + L"\"},});document.dispatchEvent(e);");
}

void BrowserWindow_STD_Mac::BecomeActiveWindow(bool active) {
  // Only activation is reported; the page receives the window's name in the event detail.
  if (!active) return;
  Log(kLogSource, 450, 0).Stream()
      << "main window active, WM_ACTIVATE wparam: " << 0
      << ", hwnd:" << static_cast<const void*>(hostView);
  CefClient::GetInstance()->ExecuteJSForAllBrowsers(
      L"var e = new CustomEvent(\"MainWndActiveEvent\",{detail:{\"name\":\"" +
      ScriptLiteral(GetName()) + L"\"},});document.dispatchEvent(e);");
}

}  // namespace pontis
