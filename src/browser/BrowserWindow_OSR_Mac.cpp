/*
 * Renders a browser off screen into a native macOS window and feeds native input back to it.
 * BrowserWindow_OSR_Mac builds the window with a BrowserWindowOSRView as its content and registers
 * itself as the engine's render handler. It answers the engine's view-rect, screen and point
 * queries, and turns each painted BGRA buffer into a CGImage that the view draws on its next
 * display. The view converts AppKit mouse, key, scroll, focus and edit-menu events into
 * browser-host calls, measuring points from the top-left in logical units scaled by the window's
 * backing factor, which it tracks through a notification observer. It also acts as a drag source,
 * declaring pasteboard types up front and writing their data only when asked, while refusing drops
 * from outside; its engine calls go through a back-pointer that the window's destructor clears
 * with detach.
 */
#include "browser/BrowserWindow_OSR_Mac.h"

#include <cstring>
#include <limits>

#include "CefClient.h"
#include "browser/BrowserNSWindow.h"
#include "browser/ClientHandler.h"
#include "browser/drag_drop/bytes_write_handler.h"
#include "browser/drag_drop/geometry_util.h"
#include "browser/drag_drop/promised_file.h"
#include "include/cef_parser.h"
#include "include/cef_stream.h"
#include "browser/text_input_client_osr_mac.h"
#include "korvel/StringUtil.h"

namespace pontis {

namespace {

// Window style masks of an off-screen window.
const NSWindowStyleMask kLayeredStyle =
    NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable;
// A titled window whose content runs under the title bar; createWindow then hides the title and
// makes the bar transparent for this style.
const NSWindowStyleMask kTitledStyle = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                       NSWindowStyleMaskMiniaturizable |
                                       NSWindowStyleMaskFullSizeContentView;

// NSTrackingInVisibleRect makes the area follow the view's visible rect, so the frame passed at
// creation does not limit it after the view is resized.
const NSTrackingAreaOptions kTrackingOptions =
    NSTrackingMouseEnteredAndExited | NSTrackingMouseMoved | NSTrackingActiveInActiveApp |
    NSTrackingInVisibleRect;

// Declared first on every drag pasteboard, so a drag always carries at least one type even without
// drag data; pasteboardProvideDataForType answers it with empty data.
const char kDragDummyType[] = "org.CEF.drag-dummy-type";
// Pasteboard type that carries a link's title next to its URL.
const char kUrlNameType[] = "public.url-name";

// Keys whose events carry EVENTFLAG_IS_KEY_PAD: the keypad's decimal point,
// multiply, plus, clear, divide, enter, minus, equals and digits.
const unsigned short kKeyPadCodes[] = {65, 67, 69, 71, 75, 76, 78, 81, 82, 83,
                                       84, 85, 86, 87, 88, 89, 91, 92};

// Looked up anew on each call and may be null; each caller in this file checks it before use.
scoped_refptr<ClientHandler> Handler() { return CefClient::GetInstance()->clientHandler(); }

// With no main screen the frame is zero, which puts mouseDragged's top limit at y = 0.
NSRect MainScreenFrame() {
  NSScreen* screen = NSScreen::mainScreen();
  return screen ? screen->frame() : NSZeroRect;
}

}  // namespace

// Converts width*height packed 4-byte pixels. Each pixel is read whole into v before it is
// written, so dst may be the same buffer as src. A non-positive size or a null pointer does
// nothing.
void SwapBufferFromBgraToRgba(void* dst, const void* src, int width, int height) {
  if (width <= 0 || height <= 0 || !dst || !src) return;
  // Computed in size_t so large sizes do not overflow int.
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  const auto* in = static_cast<const unsigned char*>(src);
  auto* out = static_cast<unsigned char*>(dst);
  for (size_t i = 0; i < count; ++i) {
    // Byte order is that of a little-endian word: B, G, R, A in; R, G, B, A
    // out.
    uint32_t v;
    std::memcpy(&v, in + i * 4, 4);
    // Keeps G and A (mask 0xFF00FF00) and swaps the low and third bytes: input bytes 10 20 30 40
    // read as v = 0x40302010 become 0x40102030, written out as 30 20 10 40.
    v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v << 16) & 0xFF0000u);
    std::memcpy(out + i * 4, &v, 4);
  }
}

// ==== BrowserWindow_OSR_Mac =====================================================

BrowserWindow_OSR_Mac::BrowserWindow_OSR_Mac(const std::wstring& name)
    : BrowserWindow_STD_Mac(name) {}

// detach clears the view's back-pointer and its text client's link, so events the view still gets
// after this object is gone find no browser.
BrowserWindow_OSR_Mac::~BrowserWindow_OSR_Mac() {
  if (view_) {
    view_->detach();
    view_.reset();
  }
}

// Builds the native window from the member feature, not from an argument, so feature must be
// filled in first. A new off-screen view goes into its content view and is handed back through
// view; parent is only stored.
void BrowserWindow_OSR_Mac::createWindow(NSView*& view, const std::wstring& title,
                                         NSView* parent) {
  NSWindowStyleMask style = feature.isLayered ? kLayeredStyle : kTitledStyle;
  // The user may resize the window only when enableDrag is set.
  if (feature.enableDrag) style |= NSWindowStyleMaskResizable;
  BrowserNSWindow* window = BrowserNSWindow::alloc()->initWithContentRect(
      NSMakeRect(0, 0, feature.width, feature.height), style, NSBackingStoreBuffered, NO);
  // Layered windows get a clear, non-opaque background so transparent page pixels show what lies
  // behind the window.
  if (feature.isLayered) {
    window->setBackgroundColor(NSColor::clearColor().get());
    window->setOpaque(NO);
  } else {
    window->setTitlebarAppearsTransparent(YES);
    window->setTitleVisibility(NSWindowTitleHidden);
  }
  applyTitleBarFeatures(window);
  NSPtr<NSString> text = NSString::stringWithUTF8String(StringUtil::ToUTF8Str(title).c_str());
  window->setTitle(text.get());
  // Never smaller than it opened.
  window->setMinSize(NSMakeSize(feature.width, feature.height));
  // The window owns itself from here on and goes when it is closed.
  window->setReleasedWhenClosed(YES);
  // isTop windows sit at status level, above normal windows.
  window->setLevel(feature.isTop ? NSStatusWindowLevel : NSNormalWindowLevel);
  // The native window keeps a raw pointer back to this object.
  window->setBrowserWindow(this);
  window->setCanMoveOutOfScreen(feature.canMoveOutOfScreen);
  ActivateApplication();

  // The view matches the content rect and then follows the window through the autoresizing mask
  // set below.
  view_ = NSPtr<BrowserWindowOSRView>::adopt(BrowserWindowOSRView::alloc()->initWithFrameAndBrowserWindow(
      NSMakeRect(0, 0, feature.width, feature.height), this));
  view = view_.get();
  view_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
  view_->setAutoresizesSubviews(YES);
  window->contentView()->addSubview(view_.get());
  // Recorded only; the new window is not attached to parent here.
  parentView = parent;
}

void BrowserWindow_OSR_Mac::CreateBrowser(const std::wstring& url) {
  // The engine asks for the view's geometry as soon as the browser exists.
  if (scoped_refptr<ClientHandler> handler = Handler()) handler->SetRenderHandler(hostView, this);
  // hostView is also the key under which getBrowser later asks the handler for this browser.
  CefClient::GetInstance()->CreateBrowser(hostView, url, true);
}

scoped_refptr<CefBrowser> BrowserWindow_OSR_Mac::getBrowser() {
  // Null once the window is closed, before hostView is set, or when there is no handler; every
  // caller must check.
  if (closed || !hostView) return nullptr;
  scoped_refptr<ClientHandler> handler = Handler();
  return handler ? handler->GetBrowser(hostView) : nullptr;
}

// Measures the bounds in backing pixels and converts them back to logical units with the view's
// current scale, so the reported size follows the screen the view is on. The origin is always 0,0.
bool BrowserWindow_OSR_Mac::GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) {
  if (!view_) return false;
  const NSRect backing = view_->convertRectToBackingInternal(view_->bounds());
  const float scale = view_->getDeviceScaleFactor();
  rect = CefRect(0, 0, DeviceToLogical(TruncateToInt(backing.size.width), scale),
                 DeviceToLogical(TruncateToInt(backing.size.height), scale));
  return true;
}

bool BrowserWindow_OSR_Mac::GetScreenInfo(CefRefPtr<CefBrowser>, CefScreenInfo& info) {
  if (!view_) return false;
  info.device_scale_factor = view_->getDeviceScaleFactor();
  // The main screen's, whichever screen the window is on.
  NSScreen* screen = NSScreen::mainScreen();
  // Without a main screen both rects come out empty, while the scale still comes from the view.
  const NSRect frame = screen ? screen->frame() : NSZeroRect;
  const NSRect visible = screen ? screen->visibleFrame() : NSZeroRect;
  // Both rects start at 0,0 and carry only sizes; visibleFrame leaves out the menu bar and Dock.
  info.rect = CefRect(0, 0, TruncateToInt(frame.size.width), TruncateToInt(frame.size.height));
  info.available_rect =
      CefRect(0, 0, TruncateToInt(visible.size.width), TruncateToInt(visible.size.height));
  return true;
}

// Takes the engine's top-left logical point through the view in steps: scale up to device pixels,
// convert from backing to view points, flip y, then convert to window and screen coordinates.
// Without a window the result stays in window coordinates.
bool BrowserWindow_OSR_Mac::GetScreenPoint(CefRefPtr<CefBrowser>, int viewX, int viewY,
                                           int& screenX, int& screenY) {
  if (!view_) return false;
  const float scale = view_->getDeviceScaleFactor();
  NSPoint point = view_->convertPointFromBackingInternal(
      NSMakePoint(LogicalToDevice(viewX, scale), LogicalToDevice(viewY, scale)));
  // Engine y grows downward, AppKit's upward: in a 300-point-high view, engine y = 20 becomes 280.
  point.y = view_->bounds().size.height - point.y;
  point = view_->convertPointToView(point, nullptr);
  if (NSWindow* window = view_->window()) point = window->convertBaseToScreen(point);
  screenX = TruncateToInt(point.x);
  screenY = TruncateToInt(point.y);
  return true;
}

// The element type and dirty rects are ignored: each call replaces the view's image with the whole
// buffer.
void BrowserWindow_OSR_Mac::OnPaint(CefRefPtr<CefBrowser>, PaintElementType,
                                    const RectList&, const void* buffer, int width,
                                    int height) {
  if (!view_ || !buffer || width <= 0 || height <= 0) return;
  // The engine's buffer is read-only and reused: the pixels are converted
  // into the window's own buffer, whose size must not wrap.
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (count > std::numeric_limits<size_t>::max() / 4) return;
  // The buffer is kept between paints and resized to the current size; 800x600 needs 1,920,000
  // bytes.
  rgba_.resize(count * 4);
  SwapBufferFromBgraToRgba(rgba_.data(), buffer, width, height);
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  // Alpha-last, 8 bits per component and width*4 bytes per row describe the packed R,G,B,A buffer
  // made above.
  CGContextRef context =
      CGBitmapContextCreate(rgba_.data(), static_cast<size_t>(width), static_cast<size_t>(height),
                            8, static_cast<size_t>(width) * 4, space,
                            kCGImageAlphaPremultipliedLast);
  // The image keeps a copy: later paints do not change it.
  if (context) view_->setOSRImage(CGBitmapContextCreateImage(context));
  // The context and color space are released here; the image is released by setOSRImage when it is
  // replaced, or in dealloc.
  CGContextRelease(context);
  CGColorSpaceRelease(space);
  view_->setNeedsDisplay(YES);
}

void BrowserWindow_OSR_Mac::OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle cursor,
                                           CursorType, const CefCursorInfo&) {
  // The handle is taken as an NSCursor and made current; a null handle leaves the cursor
  // unchanged.
  if (cursor) static_cast<NSCursor*>(cursor)->set();
}

bool BrowserWindow_OSR_Mac::StartDragging(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> dragData,
                                          DragOperationsMask allowedOps, int x, int y) {
  if (!view_) return false;
  // The scale of this view now: windows on different screens differ.
  const float scale = view_->getDeviceScaleFactor();
  // The engine's logical point is scaled to device pixels and then converted to view points, with
  // no y flip.
  const NSPoint point = view_->convertPointFromBackingInternal(
      NSMakePoint(LogicalToDevice(x, scale), LogicalToDevice(y, scale)));
  return view_->startDragging(dragData, static_cast<NSDragOperation>(allowedOps), point);
}

void BrowserWindow_OSR_Mac::UpdateDragCursor(CefRefPtr<CefBrowser>, DragOperation operation) {
  // Only stored; draggingUpdated hands this value back to AppKit.
  if (view_) view_->setCurrentDragOp(static_cast<NSDragOperation>(operation));
}

void BrowserWindow_OSR_Mac::OnImeCompositionRangeChanged(CefRefPtr<CefBrowser>,
                                                         const CefRange&, const RectList&) {}

// ==== BrowserWindowOSRView ======================================================

BrowserWindowOSRView* BrowserWindowOSRView::alloc() { return new BrowserWindowOSRView(); }

BrowserWindowOSRView::BrowserWindowOSRView() = default;
BrowserWindowOSRView::~BrowserWindowOSRView() = default;

BrowserWindowOSRView* BrowserWindowOSRView::initWithFrameAndBrowserWindow(
    NSRect frame, BrowserWindow_OSR_Mac* window) {
  // Starts at scale 1 until viewDidMoveToWindow reads the real one.
  if (!NSView::initWithFrame(frame)) return nullptr;
  _browser_window = window;
  _device_scale_factor = 1.0f;
  _tracking_area =
      NSTrackingArea::alloc()->initWithRect(frame, kTrackingOptions, this, nullptr);
  addTrackingArea(_tracking_area);
  setWantsBestResolutionOpenGLSurface(YES);
  // Clears the drag members before they are first used.
  resetDragDrop();
  registerForDraggedTypes(
      {kDragDummyType, NSStringPboardType, NSFilenamesPboardType, NSPasteboardTypeString});
  return this;
}

// Releases each owned native object and nulls its pointer; the base dealloc runs only after
// everything this view holds is released.
void BrowserWindowOSRView::dealloc() {
  CGImageRelease(_toCGImage);
  _toCGImage = nullptr;
  if (_tracking_area) {
    removeTrackingArea(_tracking_area);
    _tracking_area->release();
    _tracking_area = nullptr;
  }
  if (text_input_context_osr_mac_) text_input_context_osr_mac_->release();
  text_input_context_osr_mac_ = nullptr;
  if (text_input_client_) text_input_client_->release();
  text_input_client_ = nullptr;
  stopObservingBacking();
  // The monitor's handler points at this view.
  removeWheelMonitor();
  _sentScrollEnd = nullptr;
  // A drag still promised by this view ends its promises with it.
  if (_ownsPasteboard) NSPasteboard::pasteboardWithName(NSDragPboard)->clearContents();
  resetDragDrop();
  NSView::dealloc();
}

// After this, getBrowser returns null, so the view's engine-bound handlers do nothing.
void BrowserWindowOSRView::detach() {
  _browser_window = nullptr;
  if (text_input_client_) text_input_client_->detach();
}

scoped_refptr<CefBrowser> BrowserWindowOSRView::getBrowser() {
  if (!_browser_window) return nullptr;
  // Holds a reference to the window so it stays alive for the call.
  scoped_refptr<BrowserWindow_OSR_Mac> window(_browser_window);
  return window->getBrowser();
}

// Takes over the caller's reference to image and releases the old image only after the new one is
// in place; null clears it.
void BrowserWindowOSRView::setOSRImage(CGImageRef image) {
  CGImageRef old = _toCGImage;
  _toCGImage = image;
  CGImageRelease(old);
}

// These three only forward to AppKit's backing conversions; the window's geometry callbacks and
// the view's mouse code call them by these names.
NSRect BrowserWindowOSRView::convertRectToBackingInternal(NSRect rect) const {
  return convertRectToBacking(rect);
}

NSPoint BrowserWindowOSRView::convertPointToBackingInternal(NSPoint point) const {
  return convertPointToBacking(point);
}

NSPoint BrowserWindowOSRView::convertPointFromBackingInternal(NSPoint point) const {
  return convertPointFromBacking(point);
}

void BrowserWindowOSRView::ChangeCompositionRange(CefRange range,
                                                  const std::vector<CefRect>& bounds) {
  // Does nothing until inputContext has built both the context and its client.
  if (text_input_context_osr_mac_ && text_input_client_)
    text_input_client_->ChangeCompositionRange(range, bounds);
}

// ---- Drawing -----------------------------------------------------------------

void BrowserWindowOSRView::drawRect(NSRect dirtyRect) {
  // Clears the dirty area first, so where the image is missing or smaller the view shows
  // transparent pixels, not old ones.
  NSColor::clearColor()->set();
  NSRectFill(dirtyRect);
  if (!_toCGImage) return;
  const size_t width = CGImageGetWidth(_toCGImage);
  const size_t height = CGImageGetHeight(_toCGImage);
  NSImage* image = NSImage::alloc()->initWithCGImage(_toCGImage, NSMakeSize(width, height));
  const float scale = _device_scale_factor;
  // The image is in device pixels; dividing by the scale gives its size in view points, so
  // 1600x1200 at scale 2 draws as 800x600.
  const float logicalWidth = static_cast<float>(width) / scale;
  const float logicalHeight = static_cast<float>(height) / scale;
  // The image's top-left corner at the view's, whatever part is redrawn.
  image->drawInRect(NSMakeRect(0, bounds().size.height - logicalHeight, logicalWidth,
                               logicalHeight),
                    NSZeroRect, NSCompositingOperationSourceOver, 1.0);
  // The NSImage made for this draw is released here, so none of it outlives drawRect.
  image->release();
}

void BrowserWindowOSRView::setFrame(NSRect frame) {
  // The view always follows its window; only the browser, once it exists,
  // is told.
  NSView::setFrame(frame);
  // The resize is not reported before the browser exists or after detach.
  if (scoped_refptr<CefBrowser> browser = getBrowser()) browser->GetHost()->WasResized();
}

// ---- Scale factor ----------------------------------------------------------------

void BrowserWindowOSRView::stopObservingBacking() {
  if (!_backingObserver) return;
  NSNotificationCenter::defaultCenter()->removeObserver(_backingObserver.get());
  _backingObserver = nullptr;
}

void BrowserWindowOSRView::viewDidMoveToWindow() {
  // Only the window the view is in now.
  stopObservingBacking();
  if (NSWindow* w = window()) {
    // The token is kept so stopObservingBacking can remove it; the block captures this, so it is
    // removed in dealloc and removeFromSuperview.
    _backingObserver = NSNotificationCenter::defaultCenter()->addObserverForName(
        NSWindowDidChangeBackingPropertiesNotification, w, nullptr,
        [this](NSNotification* notification) { windowDidChangeBackingProperties(notification); });
  }
  // Read now as well, since the new window may already have a different scale than the old one.
  resetDeviceScaleFactor();
}

void BrowserWindowOSRView::removeFromSuperview() {
  stopObservingBacking();
  // May end this view: nothing of it is touched afterwards.
  NSView::removeFromSuperview();
}

void BrowserWindowOSRView::windowDidChangeBackingProperties(NSNotification*) {
  resetDeviceScaleFactor();
}

void BrowserWindowOSRView::resetDeviceScaleFactor() {
  NSWindow* w = window();
  // With no window the scale falls back to 1.
  setDeviceScaleFactor(w ? static_cast<float>(w->backingScaleFactor()) : 1.0f);
}

void BrowserWindowOSRView::setDeviceScaleFactor(float scale) {
  // An unchanged scale makes no engine calls.
  if (scale == _device_scale_factor) return;
  // Values outside 1 to 4 are ignored and the old scale is kept; NaN fails both comparisons and is
  // ignored too.
  if (!(scale >= 1.0f && scale <= 4.0f)) return;
  _device_scale_factor = scale;
  if (scoped_refptr<CefBrowser> browser = getBrowser()) {
    // Screen info is sent before the resize, so the engine has the new scale before it measures
    // the view again.
    browser->GetHost()->NotifyScreenInfoChanged();
    browser->GetHost()->WasResized();
  }
}

// ---- Points and modifiers ----------------------------------------------------------

NSPoint BrowserWindowOSRView::getClickPointForEvent(NSEvent* event) {
  return pointFromTopLeft(event->locationInWindow());
}

NSPoint BrowserWindowOSRView::pointFromTopLeft(NSPoint locationInWindow) {
  NSPoint point = convertPointFromView(locationInWindow, nullptr);
  // Flips to a top-left origin: in a 300-point-high view, a point 20 above the bottom gets y =
  // 280.
  point.y = frame().size.height - point.y;
  return point;
}

void BrowserWindowOSRView::getMouseEvent(CefMouseEvent& mouseEvent, NSEvent* event) {
  mouseEventAtWindowPoint(mouseEvent, event->locationInWindow());
  mouseEvent.modifiers = static_cast<uint32>(getModifiersForEvent(event));
}

void BrowserWindowOSRView::mouseEventAtWindowPoint(CefMouseEvent& mouseEvent,
                                                   NSPoint locationInWindow) {
  // The top-left view point is scaled up to backing pixels, truncated, and turned back into
  // logical units; draggedImageEndedAt uses this for a screen point that has no event.
  const NSPoint device = convertPointToBackingInternal(pointFromTopLeft(locationInWindow));
  mouseEvent.x = DeviceToLogical(TruncateToInt(device.x), _device_scale_factor);
  mouseEvent.y = DeviceToLogical(TruncateToInt(device.y), _device_scale_factor);
}

BOOL BrowserWindowOSRView::isKeyPadEvent(NSEvent* event) {
  // The numeric-pad flag alone is enough; the key-code list also catches keypad keys whose events
  // lack it.
  if (event->modifierFlags() & NSEventModifierFlagNumericPad) return YES;
  for (unsigned short code : kKeyPadCodes) {
    if (event->keyCode() == code) return YES;
  }
  return NO;
}

// Keyboard flags map one to one. The keypad flag is tested only for key events, and the button
// flag follows the event's type, not the buttons currently held.
int BrowserWindowOSRView::getModifiersForEvent(NSEvent* event) {
  int modifiers = 0;
  const NSEventModifierFlags flags = event->modifierFlags();
  if (flags & NSEventModifierFlagCapsLock) modifiers |= EVENTFLAG_CAPS_LOCK_ON;
  if (flags & NSEventModifierFlagShift) modifiers |= EVENTFLAG_SHIFT_DOWN;
  if (flags & NSEventModifierFlagControl) modifiers |= EVENTFLAG_CONTROL_DOWN;
  if (flags & NSEventModifierFlagOption) modifiers |= EVENTFLAG_ALT_DOWN;
  if (flags & NSEventModifierFlagCommand) modifiers |= EVENTFLAG_COMMAND_DOWN;
  switch (event->type()) {
    case NSEventTypeKeyDown:
    case NSEventTypeKeyUp:
    case NSEventTypeFlagsChanged:
      if (isKeyPadEvent(event)) modifiers |= EVENTFLAG_IS_KEY_PAD;
      break;
    case NSEventTypeLeftMouseDown:
    case NSEventTypeLeftMouseUp:
    case NSEventTypeLeftMouseDragged:
      modifiers |= EVENTFLAG_LEFT_MOUSE_BUTTON;
      break;
    case NSEventTypeRightMouseDown:
    case NSEventTypeRightMouseUp:
    case NSEventTypeRightMouseDragged:
      modifiers |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
      break;
    case NSEventTypeOtherMouseDown:
    case NSEventTypeOtherMouseUp:
    case NSEventTypeOtherMouseDragged:
      modifiers |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
      break;
    default:
      break;
  }
  return modifiers;
}

// ---- Mouse ------------------------------------------------------------------------

void BrowserWindowOSRView::sendMouseClick(NSEvent* event, cef_mouse_button_type_t button,
                                          bool up) {
  scoped_refptr<CefBrowser> browser = getBrowser();
  if (!browser) return;
  CefMouseEvent mouseEvent;
  getMouseEvent(mouseEvent, event);
  // clickCount lets the engine tell single clicks from double clicks.
  browser->GetHost()->SendMouseClickEvent(mouseEvent, button, up,
                                          static_cast<int>(event->clickCount()));
}

void BrowserWindowOSRView::sendMouseMove(NSEvent* event) {
  // While _rotating is set, moves only trigger a redraw and are not sent to the page.
  if (_rotating) {
    setNeedsDisplay(YES);
    return;
  }
  scoped_refptr<CefBrowser> browser = getBrowser();
  if (!browser) return;
  CefMouseEvent mouseEvent;
  getMouseEvent(mouseEvent, event);
  browser->GetHost()->SendMouseMoveEvent(mouseEvent, false);
}

// Walks sheet parents up to the topmost window, so dragging from a sheet moves the window it hangs
// from.
NSWindow* BrowserWindowOSRView::sheetRoot() const {
  NSWindow* root = window();
  while (root && root->sheetParent()) root = root->sheetParent();
  return root;
}

void BrowserWindowOSRView::mouseDown(NSEvent* event) {
  // Keeps the view alive for the whole method, across the calls out to the page and to Restore.
  NSPtr<BrowserWindowOSRView> keep(this);
  sendMouseClick(event, MBT_LEFT, false);
  NSWindow* w = window();
  const NSPoint origin = w ? w->frame().origin : NSZeroPoint;
  const NSPoint mouse = NSEvent::mouseLocation();
  // The press point measured from the window's bottom-left corner in screen coordinates;
  // mouseDragged tests it against the caption and subtracts it to place the window.
  _begin_mouse_pos = NSMakePoint(mouse.x - origin.x, mouse.y - origin.y);
  // A double click in a caption area calls Restore and skips recording the sheet offset.
  if (event->clickCount() == 2 && _browser_window) {
    scoped_refptr<BrowserWindow_OSR_Mac> target(_browser_window);
    if (target->isInCaption(CefPoint(TruncateToInt(_begin_mouse_pos.x),
                                     TruncateToInt(_begin_mouse_pos.y)))) {
      target->Restore();
      return;
    }
  }
  NSWindow* root = sheetRoot();
  const NSPoint rootOrigin = root ? root->frame().origin : NSZeroPoint;
  // Offset of this window from its topmost sheet parent; mouseDragged moves that parent and
  // subtracts this, so the window keeps its place under the pointer.
  _relative_to_sheetparent = NSMakePoint(origin.x - rootOrigin.x, origin.y - rootOrigin.y);
}

void BrowserWindowOSRView::mouseUp(NSEvent* event) { sendMouseClick(event, MBT_LEFT, true); }

void BrowserWindowOSRView::rightMouseDown(NSEvent* event) {
  // Shift with the right button sets _rotating instead of clicking; rightMouseUp clears it, so the
  // engine sees neither press nor release.
  if (event->modifierFlags() & NSEventModifierFlagShift) {
    _rotating = YES;
    return;
  }
  sendMouseClick(event, MBT_RIGHT, false);
}

void BrowserWindowOSRView::rightMouseUp(NSEvent* event) {
  if (_rotating) {
    _rotating = NO;
    setNeedsDisplay(YES);
    return;
  }
  sendMouseClick(event, MBT_RIGHT, true);
}

void BrowserWindowOSRView::otherMouseDown(NSEvent* event) {
  sendMouseClick(event, MBT_MIDDLE, false);
}

void BrowserWindowOSRView::otherMouseUp(NSEvent* event) { sendMouseClick(event, MBT_MIDDLE, true); }

void BrowserWindowOSRView::mouseMoved(NSEvent* event) { sendMouseMove(event); }

// Moves always reach the page first; only a press that began in a caption area also moves the
// window. With the press 50,60 from the window's corner and the pointer now at 250,360 on screen,
// the new origin is 200,300 less the sheet offset.
void BrowserWindowOSRView::mouseDragged(NSEvent* event) {
  NSPtr<BrowserWindowOSRView> keep(this);
  sendMouseMove(event);
  if (!_browser_window) return;
  scoped_refptr<BrowserWindow_OSR_Mac> target(_browser_window);
  if (!target->isInCaption(CefPoint(TruncateToInt(_begin_mouse_pos.x),
                                    TruncateToInt(_begin_mouse_pos.y))))
    return;
  const NSPoint mouse = NSEvent::mouseLocation();
  const CGFloat y = mouse.y - _begin_mouse_pos.y;
  const CGFloat x = mouse.x - _begin_mouse_pos.x;
  const NSRect screen = MainScreenFrame();
  // The window's top may not leave the main screen at the top.
  if (frame().size.height + y > screen.origin.y + screen.size.height) return;
  if (NSWindow* root = sheetRoot())
    root->setFrameOrigin(
        NSMakePoint(x - _relative_to_sheetparent.x, y - _relative_to_sheetparent.y));
}

void BrowserWindowOSRView::rightMouseDragged(NSEvent* event) { sendMouseMove(event); }
void BrowserWindowOSRView::otherMouseDragged(NSEvent* event) { sendMouseMove(event); }
void BrowserWindowOSRView::mouseEntered(NSEvent* event) { sendMouseMove(event); }

void BrowserWindowOSRView::mouseExited(NSEvent* event) {
  scoped_refptr<CefBrowser> browser = getBrowser();
  if (!browser) return;
  CefMouseEvent mouseEvent;
  getMouseEvent(mouseEvent, event);
  // true is the engine's mouse-leave flag for this move.
  browser->GetHost()->SendMouseMoveEvent(mouseEvent, true);
}

// ---- Keyboard --------------------------------------------------------------------

void BrowserWindowOSRView::getKeyEvent(CefKeyEvent& keyEvent, NSEvent* event) {
  // Reset first, so fields not set below keep their defaults.
  keyEvent = CefKeyEvent();
  const NSEventType type = event->type();
  // Characters are read only for key down and key up; AppKit raises an exception when a
  // flags-changed event is asked for them.
  if (type == NSEventTypeKeyDown || type == NSEventTypeKeyUp) {
    NSString* characters = event->characters();
    if (characters && characters->length() > 0)
      keyEvent.character = static_cast<char16>(characters->characterAtIndex(0));
    NSString* unmodified = event->charactersIgnoringModifiers();
    if (unmodified && unmodified->length() > 0)
      keyEvent.unmodified_character = static_cast<char16>(unmodified->characterAtIndex(0));
  }
  keyEvent.native_key_code = event->keyCode();
  keyEvent.modifiers = static_cast<uint32>(getModifiersForEvent(event));
}

// A modifier key's flags-changed event is a release when that key's flag is no longer set: key
// code 56 maps to the Shift flag, so 56 with no Shift flag left counts as key up. Unlisted key
// codes count as presses.
BOOL BrowserWindowOSRView::isKeyUpEvent(NSEvent* event) {
  if (event->type() != NSEventTypeFlagsChanged) return event->type() == NSEventTypeKeyUp;
  NSEventModifierFlags bit = 0;
  switch (event->keyCode()) {
    case 54:
    case 55: bit = NSEventModifierFlagCommand; break;
    case 56:
    case 60: bit = NSEventModifierFlagShift; break;
    case 57: bit = NSEventModifierFlagCapsLock; break;
    case 58:
    case 61: bit = NSEventModifierFlagOption; break;
    case 59:
    case 62: bit = NSEventModifierFlagControl; break;
    case 63: bit = NSEventModifierFlagFunction; break;
    default: return NO;
  }
  return (event->modifierFlags() & bit) == 0;
}

NSTextInputContext* BrowserWindowOSRView::inputContext() {
  // Built once and reused; the client gets the browser as it is now, which may be null, plus a
  // source it can call for the browser later.
  if (!text_input_context_osr_mac_) {
    text_input_client_ = CefTextInputClientOSRMac::alloc()->initWithBrowser(getBrowser());
    // A context asked for before the browser existed still reaches it.
    text_input_client_->setBrowserSource([this]() { return getBrowser(); });
    text_input_context_osr_mac_ = NSTextInputContext::alloc()->initWithClient(text_input_client_);
  }
  return text_input_context_osr_mac_;
}

void BrowserWindowOSRView::keyDown(NSEvent* event) {
  // Modifier presses arriving from flagsChanged stop here; only their releases reach the page,
  // through keyUp.
  if (event->type() == NSEventTypeFlagsChanged) return;
  if (!getBrowser()) return;
  NSPtr<BrowserWindowOSRView> keep(this);
  // Made here when AppKit has not asked for it yet: no key is lost.
  NSTextInputContext* context = inputContext();
  CefKeyEvent keyEvent;
  getKeyEvent(keyEvent, event);
  NSPtr<CefTextInputClientOSRMac> client(text_input_client_);
  // The client is told of the native event before the input context handles it, and gets the built
  // key event after.
  client->HandleKeyEventBeforeTextInputClient(event);
  context->handleEvent(event);
  client->HandleKeyEventAfterTextInputClient(keyEvent);
}

void BrowserWindowOSRView::keyUp(NSEvent* event) {
  scoped_refptr<CefBrowser> browser = getBrowser();
  if (!browser) return;
  CefKeyEvent keyEvent;
  getKeyEvent(keyEvent, event);
  // The type is set here because getKeyEvent leaves it at its default.
  keyEvent.type = KEYEVENT_KEYUP;
  browser->GetHost()->SendKeyEvent(keyEvent);
}

void BrowserWindowOSRView::flagsChanged(NSEvent* event) {
  if (isKeyUpEvent(event))
    keyUp(event);
  else
    keyDown(event);
}

// ---- Scroll wheel -----------------------------------------------------------------

void BrowserWindowOSRView::removeWheelMonitor() {
  if (!_endWheelMonitor) return;
  NSEvent::removeMonitor(_endWheelMonitor.get());
  _endWheelMonitor = nullptr;
}

void BrowserWindowOSRView::scrollWheel(NSEvent* event) {
  // At the start of a gesture a local monitor is added so the end of the gesture is seen even
  // outside the view; at most one monitor exists at a time.
  if (event->phase() == NSEventPhaseBegan && !_endWheelMonitor) {
    _endWheelMonitor = NSEvent::addLocalMonitorForEventsMatchingMask(
        NSEventMaskScrollWheel, [this](NSEvent* e) {
          shortCircuitScrollWheelEvent(e);
          return e;
        });
  }
  // An event the monitor already sent is skipped; any other event just clears the mark.
  if (_sentScrollEnd) {
    const bool alreadySent = _sentScrollEnd.get() == event;
    _sentScrollEnd = nullptr;
    if (alreadySent) return;
  }
  sendScrollWheelEvet(event);
}

void BrowserWindowOSRView::shortCircuitScrollWheelEvent(NSEvent* event) {
  if (event->phase() != NSEventPhaseEnded && event->phase() != NSEventPhaseCancelled) return;
  // The end of the gesture reaches the page even when the pointer has left
  // the view; when it has not, scrollWheel gets the same event next and
  // must not send it again.
  sendScrollWheelEvet(event);
  _sentScrollEnd.reset(event);
  // The gesture is over, so the monitor goes until the next gesture begins.
  removeWheelMonitor();
}

void BrowserWindowOSRView::sendScrollWheelEvet(NSEvent* event) {
  scoped_refptr<CefBrowser> browser = getBrowser();
  if (!browser) return;
  CGEventRef cgEvent = event->CGEvent();
  // Point deltas from the underlying CGEvent: Axis1 is vertical and Axis2 horizontal, so they are
  // passed to the engine as y and x.
  const int64_t deltaX = CGEventGetIntegerValueField(cgEvent, kCGScrollWheelEventPointDeltaAxis2);
  const int64_t deltaY = CGEventGetIntegerValueField(cgEvent, kCGScrollWheelEventPointDeltaAxis1);
  CefMouseEvent mouseEvent;
  getMouseEvent(mouseEvent, event);
  browser->GetHost()->SendMouseWheelEvent(mouseEvent, TruncateToInt(static_cast<double>(deltaX)),
                                          TruncateToInt(static_cast<double>(deltaY)));
}

// ---- Focus -----------------------------------------------------------------------

BOOL BrowserWindowOSRView::canBecomeKeyView() { return getBrowser() ? YES : NO; }
// The view takes focus only once a browser exists.
BOOL BrowserWindowOSRView::acceptsFirstResponder() { return getBrowser() ? YES : NO; }

BOOL BrowserWindowOSRView::becomeFirstResponder() {
  scoped_refptr<CefBrowser> browser = getBrowser();
  // Without a browser the view refuses focus; otherwise the engine is told before AppKit's answer
  // is known.
  if (!browser) return NO;
  browser->GetHost()->SendFocusEvent(true);
  return NSView::becomeFirstResponder();
}

BOOL BrowserWindowOSRView::resignFirstResponder() {
  scoped_refptr<CefBrowser> browser = getBrowser();
  // Mirrors becomeFirstResponder with a focus-lost event.
  if (!browser) return NO;
  browser->GetHost()->SendFocusEvent(false);
  return NSView::resignFirstResponder();
}

// ---- Edit actions ------------------------------------------------------------------

CefRefPtr<CefFrame> BrowserWindowOSRView::focusedFrame() {
  scoped_refptr<CefBrowser> browser = getBrowser();
  // The edit actions below act on the focused frame and do nothing without a browser or a frame.
  return browser ? browser->GetFocusedFrame() : nullptr;
}

void BrowserWindowOSRView::undo(NSObject*) {
  if (CefRefPtr<CefFrame> frame = focusedFrame()) frame->Undo();
}
void BrowserWindowOSRView::redo(NSObject*) {
  if (CefRefPtr<CefFrame> frame = focusedFrame()) frame->Redo();
}
void BrowserWindowOSRView::cut(NSObject*) {
  if (CefRefPtr<CefFrame> frame = focusedFrame()) frame->Cut();
}
void BrowserWindowOSRView::copy(NSObject*) {
  if (CefRefPtr<CefFrame> frame = focusedFrame()) frame->Copy();
}
void BrowserWindowOSRView::paste(NSObject*) {
  if (CefRefPtr<CefFrame> frame = focusedFrame()) frame->Paste();
}
void BrowserWindowOSRView::delete_(NSObject*) {
  if (CefRefPtr<CefFrame> frame = focusedFrame()) frame->Delete();
}
void BrowserWindowOSRView::selectAll(NSObject*) {
  if (CefRefPtr<CefFrame> frame = focusedFrame()) frame->SelectAll();
}

// ---- Drags ------------------------------------------------------------------------------

BOOL BrowserWindowOSRView::startDragging(scoped_refptr<CefDragData> dragData,
                                         NSDragOperation allowedOps, NSPoint point) {
  // The previous drag's state and pasteboard reference are dropped before the new drag is set up.
  resetDragDrop();
  _current_allowed_ops = allowedOps;
  _current_drag_data = dragData;
  _drag_start_point = point;
  // Only types are declared now; the data is written when a destination asks, in
  // pasteboardProvideDataForType.
  fillPasteboard();

  NSWindow* host = window();
  NSEvent* current = NSApp->currentEvent();
  // dragImage needs a mouse event, so a left-drag event is built at point with the current event's
  // timestamp and this window's number.
  NSPtr<NSEvent> dragEvent = NSEvent::mouseEventWithType(
      NSEventTypeLeftMouseDragged, point, 0x40, current ? current->timestamp() : 0,
      host ? host->windowNumber() : 0, nullptr, 0, 1, 1.0f);
  // This view is passed as the drag source and gets the drag's end callbacks.
  if (host) host->dragImage(nullptr, point, NSZeroSize, dragEvent.get(), _pasteboard, this, YES);
  return YES;
}

void BrowserWindowOSRView::setCurrentDragOp(NSDragOperation operation) {
  _current_drag_op = operation;
}

void BrowserWindowOSRView::resetDragDrop() {
  _current_drag_op = NSDragOperationNone;
  _current_allowed_ops = NSDragOperationNone;
  _current_drag_data = nullptr;
  if (_fileUTI) CFRelease(_fileUTI);
  _fileUTI = nullptr;
  // Each release is guarded, so this also runs when nothing is set, as it does from init.
  if (_pasteboard) _pasteboard->release();
  _pasteboard = nullptr;
}

void BrowserWindowOSRView::fillPasteboard() {
  // The pasteboard is retained so it outlives the autoreleased reference; declaring the dummy type
  // makes this view its owner until pasteboardChangedOwner says otherwise.
  _pasteboard = NSPasteboard::pasteboardWithName(NSDragPboard);
  _pasteboard->retain();
  _pasteboard->declareTypes({kDragDummyType}, this);
  _ownsPasteboard = true;
  if (!_current_drag_data) return;

  // Link, file and text types are added only for what the drag data actually holds.
  if (_current_drag_data->IsLink())
    _pasteboard->addTypes({NSURLPboardType, kUrlNameType}, this);

  // Given a null writer, GetFileContents returns the content size, so a non-zero value means there
  // is a file to promise.
  if (_current_drag_data->GetFileContents(nullptr) != 0) {
    const std::string name = _current_drag_data->GetFileName().ToString();
    const size_t dot = name.find_last_of('.');
    // Without a dot the whole name is used as the extension: report.pdf gives pdf, README gives
    // README.
    const std::string extension = dot == std::string::npos ? name : name.substr(dot + 1);
    const std::string mime = CefGetMimeType(extension).ToString();
    if (!mime.empty()) {
      NSPtr<NSString> mimeType = NSString::stringWithUTF8String(mime.c_str());
      // The MIME type is turned into a UTI; an extension with no MIME type gets no UTI and no file
      // promise.
      _fileUTI = UTTypeCreatePreferredIdentifierForTag(kUTTagClassMIMEType, mimeType.get(), nullptr);
    }
    if (_fileUTI) {
      const std::string uti = _fileUTI->UTF8String();
      // The promise lists the one UTI, and the UTI is also added as a type, so a destination can
      // ask for the file's bytes directly.
      _pasteboard->addTypes({NSFilesPromisePboardType}, this);
      NSPtr<NSArray> promised =
          NSArray::arrayWithObjects({const_cast<NSObject*>(static_cast<const NSObject*>(_fileUTI))});
      _pasteboard->setPropertyList(promised.get(), NSFilesPromisePboardType);
      _pasteboard->addTypes({uti}, this);
    }
  }

  if (!_current_drag_data->GetFragmentText().empty())
    _pasteboard->addTypes({NSStringPboardType}, this);
}

void BrowserWindowOSRView::pasteboardProvideDataForType(NSPasteboard* sender,
                                                        const NSPasteboardType& type) {
  // Writes only the type asked for; types fillPasteboard never declared get nothing.
  if (!_current_drag_data || !sender) return;
  if (type == NSURLPboardType) {
    // Text that is no URL puts nothing on the pasteboard.
    if (NSPtr<NSURL> url = NSURL::URLWithString(_current_drag_data->GetLinkURL().ToString()))
      url->writeToPasteboard(sender);
  } else if (type == kUrlNameType) {
    sender->setString(_current_drag_data->GetLinkTitle().ToString(), type);
  } else if (_fileUTI && type == _fileUTI->UTF8String()) {
    // The size is taken first so the handler can be sized; the bytes are then streamed into it and
    // copied into NSData.
    const size_t size = _current_drag_data->GetFileContents(nullptr);
    CefRefPtr<BytesWriteHandler> handler = new BytesWriteHandler(size);
    _current_drag_data->GetFileContents(CefStreamWriter::CreateForHandler(handler.get()));
    NSPtr<NSData> bytes = NSData::dataWithBytes(handler->GetData(), handler->GetDataSize());
    sender->setData(bytes.get(), type);
  } else if (type == NSStringPboardType) {
    sender->setString(_current_drag_data->GetFragmentText().ToString(), type);
  } else if (type == kDragDummyType) {
    // The dummy type gets empty data.
    sender->setData(NSData::data().get(), type);
  }
}

void BrowserWindowOSRView::pasteboardChangedOwner(NSPasteboard* sender) {
  // Once another owner takes the drag pasteboard, dealloc no longer clears it.
  if (sender == _pasteboard) _ownsPasteboard = false;
}

NSDragOperation BrowserWindowOSRView::draggingSessionSourceOperationMaskForDraggingContext(
    NSDraggingSession*, NSDraggingContext) {
  // Limits the operations to those the page allowed when the drag began.
  return _current_allowed_ops;
}

NSPtr<NSArray> BrowserWindowOSRView::namesOfPromisedFilesDroppedAtDestination(
    NSURL* dropDestination) {
  // Handles a file promise dropped on a file-system location: WritePromisedFile writes the file
  // there, and the name it returns is reported; an empty result reports none.
  if (!dropDestination || !dropDestination->isFileURL() || !_current_drag_data) return nullptr;
  const std::string written = WritePromisedFile(_current_drag_data, dropDestination->path());
  if (written.empty()) return nullptr;
  NSPtr<NSString> path = NSString::stringWithUTF8String(written.c_str());
  return NSArray::arrayWithObjects({path.get()});
}

void BrowserWindowOSRView::draggedImageEndedAt(NSImage*, NSPoint screenPoint,
                                               NSDragOperation operation) {
  // The page hears that its drag is over ("dragend"), and where.
  scoped_refptr<CefBrowser> browser = getBrowser();
  NSWindow* host = window();
  if (!browser || !host) return;
  CefMouseEvent at;
  // The screen point goes to window coordinates and then to engine logical units, as for mouse
  // events.
  mouseEventAtWindowPoint(at, host->convertPointFromScreen(screenPoint));
  CefRefPtr<CefBrowserHost> browserHost = browser->GetHost();
  browserHost->DragSourceEndedAt(at.x, at.y,
                                 static_cast<CefBrowserHost::DragOperationsMask>(operation));
  // Sent after DragSourceEndedAt, once the position and operation are known.
  browserHost->DragSourceSystemDragEnded();
}

// Off-screen pages take no drops: whatever another application drags over
// the view is refused, and none of it reaches the browser.
NSDragOperation BrowserWindowOSRView::draggingEntered(NSDraggingInfo*) {
  _current_drag_op = NSDragOperationNone;
  return NSDragOperationNone;
}

// Stays NSDragOperationNone for outside drags, since draggingEntered reset it.
NSDragOperation BrowserWindowOSRView::draggingUpdated(NSDraggingInfo*) {
  return _current_drag_op;
}

void BrowserWindowOSRView::draggingExited(NSDraggingInfo*) {}

// Nothing is read from the drag here; the refusal happens in draggingEntered.
BOOL BrowserWindowOSRView::prepareForDragOperation(NSDraggingInfo*) { return YES; }

BOOL BrowserWindowOSRView::performDragOperation(NSDraggingInfo*) { return YES; }

}  // namespace pontis
