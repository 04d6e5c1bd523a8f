// Off-screen windows: the native window and view they make, the geometry
// they answer the engine, the paints they turn into images, and the user's
// input their view turns into the browser's.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <cstring>
#include <sys/stat.h>

#include "../window/WindowTestSupport.h"
#include "browser/BrowserWindow_OSR_Mac.h"
#include "browser/drag_drop/bytes_write_handler.h"
#include "browser/drag_drop/geometry_util.h"
#include "browser/drag_drop/promised_file.h"
#include "browser/text_input_client_osr_mac.h"
#include "include/cef_drag_data.h"

namespace window_test {
namespace {

using pontis::BrowserWindow_OSR_Mac;
using pontis::BrowserWindowOSRView;

// Opens off-screen windows through WindowTest and adds helpers that turn view coordinates into
// window points, read a browser's recorded calls incrementally, and deliver events with the run
// loop drained.
class OsrWindowTest : public WindowTest {
 protected:
  // With run set to false the window comes back before its browser exists, and several tests use
  // that to exercise the view in that early state.
  scoped_refptr<BrowserWindow_OSR_Mac> OpenOsr(const std::wstring& name,
                                               WindowFeature feature = Sized(400, 300),
                                               bool run = true) {
    // isOSR is forced on, whatever the caller's feature says, so every window opened here is an
    // off-screen one.
    feature.isOSR = true;
    scoped_refptr<BrowserWindow_STD_Mac> window =
        Open(name, feature, nullptr, pontis::AfterBehaviorOpenWindow(0), false,
             L"page/index.html", run);
    // The cast is valid only because isOSR made Open build a BrowserWindow_OSR_Mac.
    return static_cast<BrowserWindow_OSR_Mac*>(window.get());
  }

  // A point given from the view's top-left corner, in its window.
  static NSPoint At(BrowserWindowOSRView* view, double x, double yFromTop) {
    // AppKit view coordinates grow upward from the bottom, so y is flipped against the height
    // before the point is converted to window coordinates; in a 300-point-high view, (10, 20) from
    // the top becomes (10, 280) in the view.
    return view->convertPointToView(NSMakePoint(x, view->bounds().size.height - yFromTop),
                                    nullptr);
  }

  // The browser's recorded host and frame calls that start with |prefix|,
  // since the last call of this function for that browser.
  std::vector<std::string> Calls(CefRefPtr<CefBrowser> browser, const std::string& prefix = "") {
    std::vector<std::string> out;
    // A null browser gives an empty list, so the helper can be called for a window whose browser
    // is gone or not yet made.
    if (!browser) return out;
    const auto info = cef_engine::GetBrowserInfo(browser->GetIdentifier());
    // operator[] starts an unseen browser's mark at 0, so the first call returns every call
    // recorded so far; tests call it once with no prefix to discard the traffic of opening.
    size_t& mark = marks_[browser->GetIdentifier()];
    for (size_t i = mark; i < info->calls.size(); ++i)
      if (info->calls[i].rfind(prefix, 0) == 0) out.push_back(info->calls[i]);
    // The mark moves past all calls, the filtered-out ones included, so a call skipped by one
    // prefix is never returned by a later query.
    mark = info->calls.size();
    return out;
  }

  // Running after each event lets the browser calls it causes arrive before the test reads them.
  static void Send(NSPtr<NSEvent> event) {
    macos_test::SendEvent(event.get());
    Run();
  }

  // For each browser identifier, how many of that browser's recorded calls have already been
  // returned.
  std::map<int, size_t> marks_;
};

// Reads the 32-bit word of pixel |pixel|, four bytes per pixel, in the host's byte order; memcpy
// avoids an unaligned or aliasing read of the byte vector.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t pixel) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + pixel * 4, 4);
  return v;
}

// ---- The window -------------------------------------------------------------

TEST_F(OsrWindowTest, TheNativeWindowFollowsTheOptions) {
  struct Case {
    bool layered;
    bool drag;
    NSWindowStyleMask mask;
  };
  // The expected style mask depends only on the layered and drag options; every other feature is
  // the same in all four cases.
  const Case cases[] = {{true, false, 6}, {true, true, 14}, {false, false, 0x8007},
                        {false, true, 0x800F}};
  // A new name per case keeps each window's registry entry apart.
  int n = 0;
  for (const Case& c : cases) {
    WindowFeature feature = Sized(400, 300);
    feature.isLayered = c.layered;
    feature.enableDrag = c.drag;
    // The minimum is set below the opening size to show that the opening size wins.
    feature.minWidth = 100;
    feature.minHeight = 50;
    feature.showCloseButton = false;
    const std::wstring name = L"osr" + std::to_wstring(n++);
    scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(name, feature);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->IsOSR());
    NSWindow* native = Native(window);
    ASSERT_TRUE(native);
    EXPECT_EQ(c.mask, native->styleMask()) << c.layered << c.drag;
    // Non-layered windows are opaque with a transparent title bar; layered windows are neither.
    EXPECT_EQ(!c.layered, native->isOpaque() == YES);
    EXPECT_EQ(!c.layered, native->titlebarAppearsTransparent() == YES);
    // Never smaller than it opened, whatever the minimum says.
    EXPECT_EQ(400, native->minSize().width);
    EXPECT_EQ(300, native->minSize().height);
    // The close button is checked only where the window has one.
    if (NSButton* close = native->standardWindowButton(NSWindowCloseButton)) {
      EXPECT_TRUE(close->isHidden());
    }
    // The registry and the engine know the window by its view, a child of
    // the content view that follows its size.
    BrowserWindowOSRView* view = window->osrView();
    EXPECT_EQ(view, window->GetWnd());
    EXPECT_EQ(view, registry()->GetWindowHwnd(name));
    EXPECT_EQ(native->contentView(), view->superview());
    EXPECT_EQ(NSViewWidthSizable | NSViewHeightSizable, view->autoresizingMask());
    // The client handler keys its render handlers by the view.
    EXPECT_TRUE(shell()->clientHandler()->renderHandlers().count(view));
    ASSERT_TRUE(window->getBrowser());
    // IsWindowRenderingDisabled confirms that the browser was created for off-screen rendering.
    EXPECT_TRUE(window->getBrowser()->GetHost()->IsWindowRenderingDisabled());
  }
}

TEST_F(OsrWindowTest, ClosingLetsGoOfEverything) {
  // The count taken before opening is the baseline that the images made by this window's paints
  // must return to.
  const long images = macos_test::CoreGraphicsObjectCount();
  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"gone");
  BrowserWindowOSRView* view = window->osrView();
  // An image present right after opening shows that a paint has already reached the view.
  EXPECT_TRUE(view->osrImage());
  CloseNamed(L"gone");
  EXPECT_TRUE(window->IsClosed());
  EXPECT_FALSE(window->getBrowser());
  EXPECT_FALSE(shell()->clientHandler()->renderHandlers().count(view));
  // Dropping the test's reference and running the loop lets the window and its images be released
  // before the count is compared.
  window = nullptr;
  Run();
  EXPECT_EQ(images, macos_test::CoreGraphicsObjectCount());
}

TEST_F(OsrWindowTest, AViewOutlivingItsWindowServesNoBrowser) {
  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"outlived");
  // The NSPtr keeps the view alive after the window object is released.
  NSPtr<BrowserWindowOSRView> view(window->osrView());
  EXPECT_TRUE(view->getBrowser());
  CloseNamed(L"outlived");
  window = nullptr;
  Run();
  // The window has gone: the view must not reach into it.
  EXPECT_FALSE(view->getBrowser());
}

// ---- Geometry ------------------------------------------------------------------

TEST(OsrGeometryTest, LogicalAndDeviceUnits) {
  // Conversions round down: 3 × 1.5 = 4.5 gives 4, 5 / 2 = 2.5 gives 2, and -1 / 2 = -0.5 gives
  // -1, which rules out truncation toward zero.
  EXPECT_EQ(4, pontis::LogicalToDevice(3, 1.5f));
  EXPECT_EQ(2, pontis::DeviceToLogical(5, 2.0f));
  EXPECT_EQ(-1, pontis::DeviceToLogical(-1, 2.0f));
  EXPECT_EQ(21, pontis::LogicalToDevice(21, 1.0f));
  // Out of range stops at the ends instead of overflowing.
  EXPECT_EQ(INT_MAX, pontis::LogicalToDevice(INT_MAX, 2.0f));
  EXPECT_EQ(INT_MIN, pontis::LogicalToDevice(INT_MIN, 4.0f));
  // A zero scale is expected to give INT_MAX for a positive value and 0 for zero rather than
  // failing.
  EXPECT_EQ(INT_MAX, pontis::DeviceToLogical(5, 0.0f));
  EXPECT_EQ(0, pontis::DeviceToLogical(0, 0.0f));
  // Each field is scaled on its own: (1, 2, 3, 4) × 1.5 = (1.5, 3, 4.5, 6) rounds down to (1, 3,
  // 4, 6), so the width is 4 and not a value derived from the right edge.
  EXPECT_EQ(CefRect(1, 3, 4, 6), pontis::LogicalToDevice(CefRect(1, 2, 3, 4), 1.5f));
  CefMouseEvent event(21, 9, 0x80);
  // The event is converted in place: 21 / 2 = 10.5 gives 10, 9 / 2 = 4.5 gives 4, and the
  // modifiers pass through unchanged.
  pontis::DeviceToLogical(event, 2.0f);
  EXPECT_EQ(10, event.x);
  EXPECT_EQ(4, event.y);
  EXPECT_EQ(0x80u, event.modifiers);
}

TEST(OsrGeometryTest, BgraBecomesRgba) {
  // On a little-endian host 0xAA112233 lies in memory as 33 22 11 AA, that is B, G, R, A; swapping
  // the first and third bytes gives 11 22 33 AA, read back as 0xAA332211, with green and alpha in
  // place.
  const uint32_t src[3] = {0xAA112233u, 0xFF0000FFu, 0x00FF0000u};
  uint32_t dst[3] = {0, 0, 0};
  // Three pixels in one row are read from src and written to dst.
  pontis::SwapBufferFromBgraToRgba(dst, src, 3, 1);
  EXPECT_EQ(0xAA332211u, dst[0]);
  EXPECT_EQ(0xFFFF0000u, dst[1]);
  EXPECT_EQ(0x000000FFu, dst[2]);
  uint32_t untouched[1] = {7};
  // A zero or negative dimension converts nothing, so dst keeps its 7 even though src has data.
  pontis::SwapBufferFromBgraToRgba(untouched, src, 0, 5);
  pontis::SwapBufferFromBgraToRgba(untouched, src, 5, -1);
  EXPECT_EQ(7u, untouched[0]);
}

TEST_F(OsrWindowTest, TheEngineLearnsTheViewAndTheScreen) {
  // The scale is set before the window opens so that the view starts with it.
  macos_test::SetMainScreenBackingScaleFactor(2.0);
  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"geo");
  BrowserWindowOSRView* view = window->osrView();
  EXPECT_FLOAT_EQ(2.0f, view->getDeviceScaleFactor());
  // The fractional frame shows how the view rect is rounded: 800.6 × 600.2 reaches the engine as
  // 800 × 600, in logical units, not as the 1600 × 1200 device pixels.
  view->setFrame(NSMakeRect(0, 0, 800.6, 600.2));
  CefRect rect;
  ASSERT_TRUE(window->GetViewRect(nullptr, rect));
  EXPECT_EQ(CefRect(0, 0, 800, 600), rect);
  CefScreenInfo info;
  ASSERT_TRUE(window->GetScreenInfo(nullptr, info));
  EXPECT_FLOAT_EQ(2.0f, info.device_scale_factor);
  // The screen rects are also given in logical units, not multiplied by the factor 2.
  EXPECT_EQ(CefRect(0, 0, 1440, 900), info.rect);
  EXPECT_EQ(CefRect(0, 0, 1440, 877), info.available_rect);

  // The view's top-left corner on the screen (y up from the bottom).
  int x = 0, y = 0;
  ASSERT_TRUE(window->GetScreenPoint(nullptr, 0, 0, x, y));
  // The expected corner is the view's top edge, y = 600.2 in view coordinates, carried to the
  // window and then to the screen.
  const NSPoint corner =
      Native(window)->convertBaseToScreen(view->convertPointToView(NSMakePoint(0, 600.2), nullptr));
  EXPECT_EQ(pontis::TruncateToInt(corner.x), x);
  EXPECT_EQ(pontis::TruncateToInt(corner.y), y);
  ASSERT_TRUE(window->GetScreenPoint(nullptr, 10, 20, x, y));
  // x grows the same way in both systems, but a view y measured downward is subtracted from the
  // screen's upward y, and the result is truncated only after the subtraction.
  EXPECT_EQ(pontis::TruncateToInt(corner.x) + 10, x);
  EXPECT_EQ(pontis::TruncateToInt(corner.y - 20), y);
}

// ---- Painting --------------------------------------------------------------------

TEST_F(OsrWindowTest, PaintsBecomeRgbaImagesTheViewDraws) {
  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"paint");
  BrowserWindowOSRView* view = window->osrView();
  CGImageRef first = view->osrImage();
  ASSERT_TRUE(first);
  // The extra retain keeps the first image readable after later paints replace it in the view.
  CGImageRetain(first);
  EXPECT_EQ(400u, CGImageGetWidth(first));
  EXPECT_EQ(300u, CGImageGetHeight(first));
  // Premultiplied-last alpha is an RGBA layout, which is why paints are swapped from the engine's
  // BGRA.
  EXPECT_EQ(kCGImageAlphaPremultipliedLast, CGImageGetAlphaInfo(first));

  // Writable memory, so that a paint converted in place would show here.
  uint32_t pixels[4] = {0xAA112233u, 0xAA112233u, 0xAA112233u, 0xAA112233u};
  // The empty dirty-rect list does not stop the whole 2 × 2 buffer from becoming the new image.
  window->OnPaint(nullptr, PET_VIEW, {}, pixels, 2, 2);
  EXPECT_EQ(0xAA332211u, Word(macos_test::ImageBytes(view->osrImage()), 0));
  // The engine's buffer is read-only to the window.
  for (uint32_t pixel : pixels) EXPECT_EQ(0xAA112233u, pixel);
  // Each paint marks the view for redrawing.
  EXPECT_TRUE(view->needsDisplay());
  // A popup's paint replaces the whole image too; the earlier images stay
  // as they were.
  const uint32_t popup[1] = {0xFF00FF00u};
  window->OnPaint(nullptr, PET_POPUP, {}, popup, 1, 1);
  EXPECT_EQ(1u, CGImageGetWidth(view->osrImage()));
  // The first image still reads 0xFFFFFFFF, so neither later paint wrote into it; each made a new
  // image.
  EXPECT_EQ(0xFFFFFFFFu, Word(macos_test::ImageBytes(first), 0));
  CGImageRelease(first);
  // Nothing for an empty paint.
  CGImageRef kept = view->osrImage();
  // A zero-width paint leaves the current image pointer unchanged.
  window->OnPaint(nullptr, PET_VIEW, {}, popup, 0, 1);
  EXPECT_EQ(kept, view->osrImage());
}

TEST_F(OsrWindowTest, ThePaintHasTheViewsDeviceSizeAndFollowsResizes) {
  macos_test::SetMainScreenBackingScaleFactor(2.0);
  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"size");
  BrowserWindowOSRView* view = window->osrView();
  // At scale 2 the 400 × 300 view paints 800 × 600 device pixels.
  EXPECT_EQ(800u, CGImageGetWidth(view->osrImage()));
  EXPECT_EQ(600u, CGImageGetHeight(view->osrImage()));
  // After the resize the frame is 500 logical points wide and the image 500 × 2 = 1000 by 350 × 2
  // = 700 pixels.
  window->SetSize(500, 350);
  Run();
  EXPECT_EQ(500, view->frame().size.width);
  EXPECT_EQ(1000u, CGImageGetWidth(view->osrImage()));
  EXPECT_EQ(700u, CGImageGetHeight(view->osrImage()));

  // The image is drawn at its logical size from the view's top-left
  // corner, whatever part of the view is redrawn.
  macos_test::ClearDrawRecords();
  // The dirty rect covers only part of the view.
  view->drawRect(NSMakeRect(10, 10, 50, 40));
  const auto records = macos_test::DrawRecords();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(macos_test::DrawRecord::Kind::Fill, records[0].kind);
  // The first record clears exactly the dirty rect to zero alpha, so the source-over image drawn
  // next lands on transparent pixels there rather than on the previous frame.
  EXPECT_EQ(0, records[0].alpha);
  EXPECT_TRUE(NSEqualRects(NSMakeRect(10, 10, 50, 40), records[0].rect));
  EXPECT_EQ(macos_test::DrawRecord::Kind::Image, records[1].kind);
  EXPECT_EQ(view->osrImage(), records[1].cgImage);
  // The image is drawn into the whole logical frame of 500 × 350, so its 1000 × 700 pixels land
  // two to a point, blended source-over at full fraction.
  EXPECT_TRUE(NSEqualRects(NSMakeRect(0, 0, 500, 350), records[1].rect));
  EXPECT_EQ(NSCompositingOperationSourceOver, records[1].operation);
  EXPECT_EQ(1.0, records[1].fraction);
}

// ---- Scale and frame -------------------------------------------------------------------

TEST_F(OsrWindowTest, TheScaleFactorStaysWithinItsRangeAndIsAnnounced) {
  scoped_refptr<BrowserWindow_OSR_Mac> before = OpenOsr(L"early", Sized(400, 300), false);
  // Before the browser exists the value is only kept.
  before->osrView()->setDeviceScaleFactor(3.0f);
  EXPECT_FLOAT_EQ(3.0f, before->osrView()->getDeviceScaleFactor());
  Run();

  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"scale");
  BrowserWindowOSRView* view = window->osrView();
  CefRefPtr<CefBrowser> browser = window->getBrowser();
  // Discards the calls made while opening, so only the ones caused below are compared.
  Calls(browser);
  // None of these three values reaches the browser: 0.5 and 4.5 lie outside the accepted range,
  // and 1.0 is expected to cause no call.
  for (float ignored : {0.5f, 4.5f, 1.0f}) view->setDeviceScaleFactor(ignored);
  EXPECT_TRUE(Calls(browser).empty());
  view->setDeviceScaleFactor(2.0f);
  // An accepted change announces the new screen info first and then asks for a resize, in that
  // order.
  EXPECT_EQ((std::vector<std::string>{"NotifyScreenInfoChanged", "WasResized"}), Calls(browser));

  // The screen's scale, through the window's backing properties.
  macos_test::SetMainScreenBackingScaleFactor(3.0);
  // ScreensChanged makes the view read the new scale; 400 logical points at scale 3 paint 1200
  // pixels wide.
  macos_test::ScreensChanged();
  Run();
  EXPECT_FLOAT_EQ(3.0f, view->getDeviceScaleFactor());
  EXPECT_EQ(1200u, CGImageGetWidth(view->osrImage()));
}

TEST_F(OsrWindowTest, TheViewTakesItsFrameBeforeTheBrowserExists) {
  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"frame", Sized(400, 300), false);
  BrowserWindowOSRView* view = window->osrView();
  ASSERT_FALSE(window->getBrowser());
  NSWindow* native = Native(window);
  // The view follows the window's frame at once through its autoresizing mask, although no browser
  // exists yet to be told.
  native->setFrame(NSMakeRect(0, 0, 600, 450), YES);
  EXPECT_EQ(600, view->frame().size.width);
  Run();
  // The engine asked once the browser existed: the paint has the new size.
  EXPECT_EQ(600u, CGImageGetWidth(view->osrImage()));
  CefRefPtr<CefBrowser> browser = window->getBrowser();
  Calls(browser);
  native->setFrame(NSMakeRect(0, 0, 640, 450), YES);
  // Once the browser exists, a frame change sends exactly one WasResized.
  EXPECT_EQ(std::vector<std::string>{"WasResized"}, Calls(browser, "WasResized"));
}

// ---- Mouse ----------------------------------------------------------------------------

TEST_F(OsrWindowTest, ClicksReachTheBrowserInLogicalUnits) {
  // The same clicks are checked at backing scales 1 and 2; the browser must receive the same
  // logical coordinates at both.
  for (double scale : {1.0, 2.0}) {
    macos_test::SetMainScreenBackingScaleFactor(scale);
    const std::wstring name = scale == 1.0 ? L"one" : L"two";
    scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(name);
    BrowserWindowOSRView* view = window->osrView();
    CefRefPtr<CefBrowser> browser = window->getBrowser();
    NSWindow* native = Native(window);
    Calls(browser);
    // (0.3, 0.3) rounds down to (0, 0); each click sends a press and then a release, the fourth
    // field going from 0 to 1, with the click count last.
    macos_test::Click(native, At(view, 0.3, 0.3));  // the top-left pixel
    // (10.6, 20.4) reaches the browser as (10, 20) at either scale.
    macos_test::Click(native, At(view, 10.6, 20.4), 1, 0, 1);  // right
    macos_test::Click(native, At(view, 5, 5), 2, 0, 2);       // other, a double click
    Run();
    EXPECT_EQ((std::vector<std::string>{
                  "SendMouseClickEvent(0,0,0,0,1)", "SendMouseClickEvent(0,0,0,1,1)",
                  "SendMouseClickEvent(10,20,2,0,1)", "SendMouseClickEvent(10,20,2,1,1)",
                  "SendMouseClickEvent(5,5,1,0,2)", "SendMouseClickEvent(5,5,1,1,2)"}),
              Calls(browser, "SendMouse"))
        << scale;
    // Entering the view is a move too, as AppKit reports both.
    macos_test::MoveMouse(native, At(view, 30, 40));
    Run();
    EXPECT_EQ((std::vector<std::string>{"SendMouseMoveEvent(30,40,0)",
                                        "SendMouseMoveEvent(30,40,0)"}),
              Calls(browser, "SendMouse"));
    // The point lies outside the 400 × 300 view; the move is still sent, with its last field now 1
    // instead of 0.
    macos_test::MoveMouse(native, At(view, -20, 320));  // out of the view
    Run();
    EXPECT_EQ((std::vector<std::string>{"SendMouseMoveEvent(-20,320,1)"}),
              Calls(browser, "SendMouse"));
  }
}

TEST_F(OsrWindowTest, ModifiersAndKeypadKeys) {
  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"mods");
  BrowserWindowOSRView* view = window->osrView();
  NSWindow* native = Native(window);
  // Pairs an AppKit event with the CEF modifier bits the view must derive from it.
  struct Case {
    NSPtr<NSEvent> event;
    int modifiers;
  };
  const NSPoint p = At(view, 1, 1);
  // Mouse events add the flag of their own button, the Function flag maps to no CEF bit, and a key
  // event counts as a keypad key either by its key code or by carrying the numeric-pad flag.
  const Case cases[] = {
      {macos_test::MouseEvent(NSEventTypeLeftMouseDown, native, p, 1,
                              NSEventModifierFlagShift | NSEventModifierFlagCommand),
       EVENTFLAG_SHIFT_DOWN | EVENTFLAG_COMMAND_DOWN | EVENTFLAG_LEFT_MOUSE_BUTTON},
      {macos_test::MouseEvent(NSEventTypeRightMouseDragged, native, p, 1,
                              NSEventModifierFlagControl),
       EVENTFLAG_CONTROL_DOWN | EVENTFLAG_RIGHT_MOUSE_BUTTON},
      {macos_test::MouseEvent(NSEventTypeOtherMouseUp, native, p, 1,
                              NSEventModifierFlagOption | NSEventModifierFlagCapsLock),
       EVENTFLAG_ALT_DOWN | EVENTFLAG_CAPS_LOCK_ON | EVENTFLAG_MIDDLE_MOUSE_BUTTON},
      {macos_test::MouseEvent(NSEventTypeMouseMoved, native, p, 1,
                              NSEventModifierFlagFunction),
       0},
      {macos_test::KeyEvent(NSEventTypeKeyDown, native, 76, "\x03"), EVENTFLAG_IS_KEY_PAD},
      {macos_test::KeyEvent(NSEventTypeKeyDown, native, 36, "\r"), 0},
      {macos_test::KeyEvent(NSEventTypeKeyUp, native, 18, "1", NSEventModifierFlagNumericPad),
       EVENTFLAG_IS_KEY_PAD},
      // A keypad key code means nothing for a mouse event.
      {macos_test::MouseEvent(NSEventTypeLeftMouseUp, native, p), EVENTFLAG_LEFT_MOUSE_BUTTON},
  };
  // The index printed on failure identifies the case.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].modifiers, view->getModifiersForEvent(cases[i].event.get())) << i;

  // FlagsChanged events for these ten modifier key codes with no modifier flag set count as
  // releases.
  const std::pair<unsigned short, NSEventModifierFlags> releases[] = {
      {56, 0}, {60, 0}, {55, 0}, {54, 0}, {57, 0}, {58, 0}, {61, 0}, {59, 0}, {62, 0}, {63, 0}};
  for (const auto& r : releases) {
    EXPECT_TRUE(view->isKeyUpEvent(
        macos_test::KeyEvent(NSEventTypeFlagsChanged, native, r.first, "", r.second).get()))
        << r.first;
  }
  // The same key with its modifier flag still set is a press, not a release.
  EXPECT_FALSE(view->isKeyUpEvent(
      macos_test::KeyEvent(NSEventTypeFlagsChanged, native, 56, "", NSEventModifierFlagShift)
          .get()));
  EXPECT_FALSE(view->isKeyUpEvent(
      macos_test::KeyEvent(NSEventTypeFlagsChanged, native, 63, "", NSEventModifierFlagFunction)
          .get()));
  // FlagsChanged for a key code outside that set is not taken as a release.
  EXPECT_FALSE(
      view->isKeyUpEvent(macos_test::KeyEvent(NSEventTypeFlagsChanged, native, 0, "").get()));
  // For ordinary key events only the key-up type counts.
  EXPECT_TRUE(view->isKeyUpEvent(macos_test::KeyEvent(NSEventTypeKeyUp, native, 0, "a").get()));
  EXPECT_FALSE(view->isKeyUpEvent(macos_test::KeyEvent(NSEventTypeKeyDown, native, 0, "a").get()));
}

TEST_F(OsrWindowTest, ShiftWithTheRightButtonRotatesInsteadOfClicking) {
  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"rotate");
  BrowserWindowOSRView* view = window->osrView();
  NSWindow* native = Native(window);
  CefRefPtr<CefBrowser> browser = window->getBrowser();
  Calls(browser);
  const NSPoint p = At(view, 50, 50);
  // A right-button press with Shift held starts rotation instead of a click.
  Send(macos_test::MouseEvent(NSEventTypeRightMouseDown, native, p, 1, NSEventModifierFlagShift));
  EXPECT_TRUE(view->isRotating());
  Send(macos_test::MouseEvent(NSEventTypeRightMouseDragged, native, At(view, 60, 60)));
  // mouseMoved is called directly on the view to check that a move during rotation is not
  // forwarded either.
  view->mouseMoved(macos_test::MouseEvent(NSEventTypeMouseMoved, native, p).get());
  Send(macos_test::MouseEvent(NSEventTypeRightMouseUp, native, p));
  EXPECT_FALSE(view->isRotating());
  // No press, drag, move or release of the rotation reached the browser.
  EXPECT_TRUE(Calls(browser, "SendMouse").empty());
  // Once rotation has ended, a plain right press is an ordinary click: button 2, press, one click.
  Send(macos_test::MouseEvent(NSEventTypeRightMouseDown, native, p));
  EXPECT_EQ(std::vector<std::string>{"SendMouseClickEvent(50,50,2,0,1)"},
            Calls(browser, "SendMouse"));
}

// ---- Captions ---------------------------------------------------------------------------

TEST_F(OsrWindowTest, ACaptionDoubleClickRestoresOnce) {
  WindowFeature feature = Sized(400, 300);
  feature.isLayered = true;
  feature.enableDrag = true;
  feature.resizable = true;
  // All of the window is caption: the pointer is still in it once the
  // window has zoomed, where a second handler would zoom it back.
  feature.captions = {CefRect(0, 0, 0, 0)};
  feature.left = 100;
  feature.top = 400;
  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"caption", feature);
  BrowserWindowOSRView* view = window->osrView();
  NSWindow* native = Native(window);
  CefRefPtr<CefBrowser> browser = window->getBrowser();
  Calls(browser);
  ASSERT_FALSE(native->isZoomed());
  // A double click on the caption zooms the window.
  macos_test::Click(native, At(view, 100, 10), 2);
  Run();
  // The page had the presses; the window zoomed once, not twice.
  EXPECT_EQ(2u, Calls(browser, "SendMouseClickEvent").size());
  EXPECT_TRUE(native->isZoomed());
  // A triple click on the caption leaves the window zoomed.
  macos_test::Click(native, At(view, 100, 10), 3);
  Run();
  EXPECT_TRUE(native->isZoomed());
  // Outside the caption a double click is only the page's.
  window->SetCaptionArea({CefRect(0, 0, 0, 30)});
  macos_test::Click(native, At(view, 100, 100), 2);
  Run();
  EXPECT_TRUE(native->isZoomed());
  macos_test::Click(native, At(view, 100, 10), 2);
  Run();
  // The second double click on the caption restores the window.
  EXPECT_FALSE(native->isZoomed());
}

TEST_F(OsrWindowTest, DraggingTheCaptionMovesTheWindowBelowTheScreenTop) {
  WindowFeature feature = Sized(400, 300);
  feature.isLayered = true;
  feature.captions = {CefRect(0, 0, 0, 30)};
  feature.left = 100;
  feature.top = 200;
  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"drag", feature);
  BrowserWindowOSRView* view = window->osrView();
  NSWindow* native = Native(window);
  const NSRect start = native->frame();
  const NSPoint grab = At(view, 50, 10);
  const NSPoint grabOnScreen = native->convertBaseToScreen(grab);
  // Screen coordinates grow upward, so -40 in y drags the window 40 points down and +70 in x moves
  // it right.
  macos_test::DragWindow(native, grab, NSMakePoint(grabOnScreen.x + 70, grabOnScreen.y - 40));
  Run();
  // The window's origin moves by the same 70 and -40 as the pointer.
  EXPECT_EQ(start.origin.x + 70, native->frame().origin.x);
  EXPECT_EQ(start.origin.y - 40, native->frame().origin.y);
  // Its top may not pass the top of the main screen.
  const NSRect moved = native->frame();
  const NSPoint again = native->convertBaseToScreen(grab);
  // Dragging 900 points upward would carry the top past the main screen's top; the frame is
  // expected to stay exactly as it was rather than stop at the top.
  macos_test::DragWindow(native, grab, NSMakePoint(again.x, again.y + 900));
  Run();
  EXPECT_TRUE(NSEqualRects(moved, native->frame()));

  // From outside the caption only the page hears of it.
  const NSPoint body = At(view, 50, 100);
  const NSPoint bodyOnScreen = native->convertBaseToScreen(body);
  // A drag that starts 100 points from the top, outside the 30-point caption, leaves the frame
  // where it was.
  macos_test::DragWindow(native, body, NSMakePoint(bodyOnScreen.x + 30, bodyOnScreen.y));
  Run();
  EXPECT_TRUE(NSEqualRects(moved, native->frame()));
}

TEST_F(OsrWindowTest, AnAttachedWindowFollowsAnOffScreenParent) {
  scoped_refptr<BrowserWindow_OSR_Mac> parent = OpenOsr(L"parent");
  scoped_refptr<BrowserWindow_STD_Mac> child = Open(L"child", Sized(150, 200));
  ASSERT_TRUE(parent && child);
  parent->SetPosition(100, 500);
  // Attaches the child to the parent with offsets 10 and 20.
  registry()->SetAssociatedWithMobile(L"parent", L"child", 10, 20);
  EXPECT_TRUE(NSEqualPoints(NSMakePoint(110, 580), Native(child)->frame().origin));
  // The native window finds its window object by the view, not by its
  // content view.
  Native(parent)->setFrameOrigin(NSMakePoint(300, 400));
  // Moving the native parent to (300, 400) carries the child to (310, 480), the same (10, 80)
  // offset from the parent's origin as before the move.
  EXPECT_TRUE(NSEqualPoints(NSMakePoint(310, 480), Native(child)->frame().origin));
}

// ---- Keys ------------------------------------------------------------------------------

TEST_F(OsrWindowTest, KeysGoThroughTheInputContextToTheBrowser) {
  // AppKit may ask for the input context before the browser exists.
  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"keys", Sized(400, 300), false);
  BrowserWindowOSRView* view = window->osrView();
  // An input context exists before the browser does, so AppKit can be given one in that early
  // state.
  ASSERT_TRUE(view->inputContext());
  Run();
  CefRefPtr<CefBrowser> browser = window->getBrowser();
  ASSERT_TRUE(browser);
  NSWindow* native = Native(window);
  ASSERT_TRUE(native->makeFirstResponder(view));
  // Both records are cleared so that the key checks start from empty.
  Calls(browser);
  macos_test::ClearTextInputCalls();

  macos_test::PressKey(native, 0, "a");
  Run();
  // A plain key sends three events with the release last; the checks below single out the release
  // as (2,0) and a lone press as (1,0), leaving (3,0) as the character.
  EXPECT_EQ((std::vector<std::string>{"SendKeyEvent(1,0)", "SendKeyEvent(3,0)",
                                      "SendKeyEvent(2,0)"}),
            Calls(browser, "SendKeyEvent"));
  EXPECT_EQ(1u, macos_test::TextInputCalls().size());  // handleEvent

  // A modifier's press is not sent; its release is.
  Send(macos_test::KeyEvent(NSEventTypeFlagsChanged, native, 56, "", NSEventModifierFlagShift));
  EXPECT_TRUE(Calls(browser, "SendKeyEvent").empty());
  // The same key code with the flag cleared is the release.
  Send(macos_test::KeyEvent(NSEventTypeFlagsChanged, native, 56, ""));
  EXPECT_EQ(std::vector<std::string>{"SendKeyEvent(2,0)"}, Calls(browser, "SendKeyEvent"));

  // The keypad's Clear key types nothing.
  Send(macos_test::KeyEvent(NSEventTypeKeyDown, native, 71, "\x1b"));
  // Only the press reaches the browser; no character event follows it.
  EXPECT_EQ(std::vector<std::string>{"SendKeyEvent(1,0)"}, Calls(browser, "SendKeyEvent"));

  // After the window has gone the client sends nothing.
  view->detach();
  view->keyDown(macos_test::KeyEvent(NSEventTypeKeyDown, native, 0, "a").get());
  view->textInputClient()->HandleKeyEventAfterTextInputClient(CefKeyEvent());
  Run();
  EXPECT_TRUE(Calls(browser, "SendKeyEvent").empty());
}

// ---- Wheel --------------------------------------------------------------------------------

TEST_F(OsrWindowTest, TheEndOfAScrollGestureIsSentOnce) {
  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"wheel");
  BrowserWindowOSRView* view = window->osrView();
  NSWindow* native = Native(window);
  CefRefPtr<CefBrowser> browser = window->getBrowser();
  const NSPoint in = At(view, 20, 30);
  Calls(browser);
  // Each phase of the gesture, the zero-delta end included, reaches the browser as a wheel event
  // at the view point.
  Send(macos_test::ScrollEvent(native, in, 0, -5, NSEventPhaseBegan));
  Send(macos_test::ScrollEvent(native, in, 3, -12, NSEventPhaseChanged));
  Send(macos_test::ScrollEvent(native, in, 0, 0, NSEventPhaseEnded));
  EXPECT_EQ((std::vector<std::string>{"SendMouseWheelEvent(20,30,0,-5)",
                                      "SendMouseWheelEvent(20,30,3,-12)",
                                      "SendMouseWheelEvent(20,30,0,0)"}),
            Calls(browser, "SendMouseWheel"));

  // A gesture that ends outside the view still ends for the page.
  Send(macos_test::ScrollEvent(native, in, 0, -1, NSEventPhaseBegan));
  // The cancel comes with no window and a point far outside the view, yet it is still forwarded,
  // making two wheel events with the began.
  Send(macos_test::ScrollEvent(nullptr, NSMakePoint(5000, 5000), 0, 0, NSEventPhaseCancelled));
  EXPECT_EQ(2u, Calls(browser, "SendMouseWheel").size());
  // The gesture is over: a later end elsewhere is not the view's.
  Send(macos_test::ScrollEvent(nullptr, NSMakePoint(5000, 5000), 0, 0, NSEventPhaseEnded));
  // The monitor that catches the gesture's end outside the view has gone with the gesture.
  EXPECT_TRUE(Calls(browser, "SendMouseWheel").empty());
}

TEST_F(OsrWindowTest, AViewThatGoesMidGestureLeavesNoMonitor) {
  // The baseline count of local event monitors.
  const size_t monitors = macos_test::LocalMonitorCount();
  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"midway");
  const NSPoint in = At(window->osrView(), 20, 30);
  Send(macos_test::ScrollEvent(Native(window), in, 0, -5, NSEventPhaseBegan));
  // Beginning a gesture installs one local monitor, which catches its end outside the view.
  EXPECT_EQ(monitors + 1, macos_test::LocalMonitorCount());
  CloseNamed(L"midway");
  window = nullptr;
  Run();
  // Closing the window mid-gesture removes that monitor.
  EXPECT_EQ(monitors, macos_test::LocalMonitorCount());
  // The view is gone; a monitor left behind would call into it.
  Send(macos_test::ScrollEvent(nullptr, NSMakePoint(1, 1), 0, 0, NSEventPhaseEnded));
}

// ---- Focus, edit actions, cursors and drags -----------------------------------------

TEST_F(OsrWindowTest, FocusAndEditActionsReachTheBrowser) {
  scoped_refptr<BrowserWindow_OSR_Mac> early = OpenOsr(L"early", Sized(400, 300), false);
  // Before the browser exists the view refuses first-responder status.
  EXPECT_FALSE(early->osrView()->acceptsFirstResponder());
  EXPECT_FALSE(early->osrView()->becomeFirstResponder());
  // copy with no browser does nothing and is not kept for later, as the check at the end shows.
  early->osrView()->copy(nullptr);  // nothing to copy from yet
  Run();

  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"edit");
  BrowserWindowOSRView* view = window->osrView();
  NSWindow* native = Native(window);
  CefRefPtr<CefBrowser> browser = window->getBrowser();
  Calls(browser);
  // Becoming and then resigning first responder send focus on and then off.
  ASSERT_TRUE(native->makeFirstResponder(view));
  ASSERT_TRUE(native->makeFirstResponder(nullptr));
  // Each edit action reaches the browser as the call of the same name, in the order made.
  view->undo(nullptr);
  view->redo(nullptr);
  view->cut(nullptr);
  view->copy(nullptr);
  view->paste(nullptr);
  view->delete_(nullptr);
  view->selectAll(nullptr);
  EXPECT_EQ((std::vector<std::string>{"SendFocusEvent(1)", "SendFocusEvent(0)", "Undo", "Redo",
                                      "Cut", "Copy", "Paste", "Delete", "SelectAll"}),
            Calls(browser));
  // The early window's first Calls returns every call it recorded, so any Copy at all would show
  // here.
  EXPECT_TRUE(Calls(early->getBrowser(), "Copy").empty());
}

TEST_F(OsrWindowTest, CursorsAndDragStarts) {
  // Two screens, the second to the right of the first at scale 2.
  macos_test::SetScreens({{NSMakeRect(0, 0, 1440, 900), NSMakeRect(0, 0, 1440, 877), 1.0},
                          {NSMakeRect(1440, 0, 1920, 1080), NSMakeRect(1440, 0, 1920, 1057), 2.0}});
  scoped_refptr<BrowserWindow_OSR_Mac> plain = OpenOsr(L"plain");
  WindowFeature right = Sized(400, 300);
  // A left edge of 1600 puts the window on the second screen.
  right.left = 1600;
  right.top = 100;
  scoped_refptr<BrowserWindow_OSR_Mac> sharp = OpenOsr(L"sharp", right);
  Run();
  ASSERT_FLOAT_EQ(2.0f, sharp->osrView()->getDeviceScaleFactor());

  // CT_IBEAM from the engine sets AppKit's I-beam cursor.
  cef_engine::ChangeCursor(plain->getBrowser()->GetIdentifier(), CT_IBEAM);
  Run();
  EXPECT_EQ("IBeam", macos_test::CursorName(NSCursor::currentCursor()));

  CefRefPtr<CefDragData> data = CefDragData::Create();
  data->SetFragmentText("words");
  std::vector<bool> started;
  // The callback records whether each drag started.
  cef_engine::StartDragging(plain->getBrowser()->GetIdentifier(), data, DRAG_OPERATION_COPY, 10,
                            20, [&](bool s) { started.push_back(s); });
  Run();
  EXPECT_TRUE(NSEqualPoints(NSMakePoint(10, 20), plain->osrView()->dragStartPoint()));
  // DRAG_OPERATION_COPY from the engine becomes NSDragOperationCopy as the allowed operations.
  EXPECT_EQ(NSDragOperationCopy, plain->osrView()->currentAllowedOps());
  // The view holds the engine's own drag data object, not a copy of it.
  EXPECT_EQ(data.get(), plain->osrView()->currentDragData().get());
  // Each drag converts with its own window's scale.
  cef_engine::StartDragging(sharp->getBrowser()->GetIdentifier(), data, DRAG_OPERATION_MOVE, 10,
                            20, [&](bool s) { started.push_back(s); });
  // The engine's cursor update sets the view's current drag operation.
  cef_engine::UpdateDragCursor(sharp->getBrowser()->GetIdentifier(), DRAG_OPERATION_MOVE);
  Run();
  EXPECT_TRUE(NSEqualPoints(NSMakePoint(10, 20), sharp->osrView()->dragStartPoint()));
  EXPECT_EQ(NSDragOperationMove, sharp->osrView()->currentDragOp());
  // The view runs each drag as its source; the second drag ended the first.
  EXPECT_EQ((std::vector<bool>{true, true}), started);
  EXPECT_EQ(static_cast<NSObject*>(sharp->osrView()), macos_test::DragInProgress().source);
  macos_test::CancelDrag();
}


// ---- Text input --------------------------------------------------------------------------

const NSRange kNoRange = NSMakeRange(static_cast<NSUInteger>(NSNotFound), 0);

// Wraps a UTF-8 literal as an NSString.
NSPtr<NSString> Text(const char* utf8) { return NSString::stringWithUTF8String(utf8); }

// An input method that plays one scripted action per key press.
void Script(std::vector<std::function<void(NSTextInputClient*)>> presses) {
  // The counter and the steps live in shared pointers, so every copy of the callback advances one
  // script; presses past its end still return YES, so they count as handled and send no key
  // events.
  auto next = std::make_shared<size_t>(0);
  auto steps = std::make_shared<decltype(presses)>(std::move(presses));
  macos_test::SetInputMethod([next, steps](NSTextInputContext* context, NSEvent*) {
    if (*next < steps->size()) (*steps)[(*next)++](context->client());
    return YES;
  });
}

TEST_F(OsrWindowTest, InputMethodTextBecomesCommitsAndCompositions) {
  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"ime");
  BrowserWindowOSRView* view = window->osrView();
  CefRefPtr<CefBrowser> browser = window->getBrowser();
  NSWindow* native = Native(window);
  ASSERT_TRUE(native->makeFirstResponder(view));
  Calls(browser);
  // UTF-8 bytes of the accent and the accented character.
  const std::string acute = "\xC2\xB4", e_acute = "\xC3\xA9";
  Script({
      // Two characters from one key: one commit, no key events.
      [](NSTextInputClient* c) { c->insertText(Text("ab").get(), kNoRange); },
      // One character of two UTF-8 bytes is committed too.
      [&](NSTextInputClient* c) { c->insertText(Text(e_acute.c_str()).get(), kNoRange); },
      // A dead accent, then e: a composition, then its commit and cancel.
      [&](NSTextInputClient* c) {
        // The caret sits after the one marked character, with no replacement range.
        c->setMarkedText(Text(acute.c_str()).get(), NSMakeRange(1, 0), kNoRange);
      },
      [&](NSTextInputClient* c) { c->insertText(Text(e_acute.c_str()).get(), kNoRange); },
      // The same where the input method also unmarks: the composition finishes.
      [&](NSTextInputClient* c) {
        // The replacement range (0, 0) reaches the browser as 0-0.
        c->setMarkedText(Text(acute.c_str()).get(), NSMakeRange(1, 0), NSMakeRange(0, 0));
      },
      [&](NSTextInputClient* c) {
        c->insertText(Text(e_acute.c_str()).get(), kNoRange);
        c->unmarkText();
      },
      // An input method that ends a composition with unmarkText alone.
      [&](NSTextInputClient* c) {
        // The selected range (0, 1) reaches the browser as the selection 0-1.
        c->setMarkedText(Text("x").get(), NSMakeRange(0, 1), kNoRange);
      },
      [](NSTextInputClient* c) { c->unmarkText(); },
  });
  // Each press sends only a key down with the given characters and key code 0, then returns the
  // browser calls made since the previous press.
  auto press = [&](const std::string& chars) {
    Send(macos_test::KeyEvent(NSEventTypeKeyDown, native, 0, chars));
    return Calls(browser);
  };
  using V = std::vector<std::string>;
  // In a commit, -1--1 is the invalid range, from a replacement location of NSNotFound.
  EXPECT_EQ(V{"ImeCommitText(ab,-1--1,0)"}, press("a"));
  EXPECT_EQ(V{"ImeCommitText(" + e_acute + ",-1--1,0)"}, press(e_acute));
  // A composition reports its text, one underline, no replacement range and the caret at 1 as its
  // selection.
  EXPECT_EQ(V{"ImeSetComposition(" + acute + ",1,-1--1,1-1)"}, press(acute));
  // A commit during a composition is followed by a cancel of that composition.
  EXPECT_EQ((V{"ImeCommitText(" + e_acute + ",-1--1,0)", "ImeCancelComposition"}), press("e"));
  EXPECT_EQ(V{"ImeSetComposition(" + acute + ",1,0-0,1-1)"}, press(acute));
  // When the input method also unmarks, the composition is finished instead of cancelled.
  EXPECT_EQ((V{"ImeCommitText(" + e_acute + ",-1--1,0)", "ImeFinishComposingText(0)"}),
            press("e"));
  EXPECT_EQ(V{"ImeSetComposition(x,1,-1--1,0-1)"}, press("x"));
  // unmarkText alone finishes the composition.
  EXPECT_EQ(V{"ImeFinishComposingText(0)"}, press("\r"));
  // Plain typing again: the key's own events.
  macos_test::SetInputMethod(nullptr);
  // With no input method only the press and the character are sent; there is no release, since
  // only a key down was sent.
  EXPECT_EQ((V{"SendKeyEvent(1,0)", "SendKeyEvent(3,0)"}), press("q"));

  // Outside a key press each call reaches the browser at once.
  pontis::CefTextInputClientOSRMac* client = view->textInputClient();
  // The replacement range (2, 3) becomes 2-5: from is the location and to is location plus length.
  client->insertText(Text("hi").get(), NSMakeRange(2, 3));
  // A location of NSNotFound gives the invalid range whatever the length.
  client->insertText(Text("yo").get(), NSMakeRange(static_cast<NSUInteger>(NSNotFound), 3));
  client->setMarkedText(Text("ka").get(), NSMakeRange(2, 0), kNoRange);
  EXPECT_EQ(NSMakeRange(static_cast<NSUInteger>(NSNotFound), 0).location,
            client->selectedRange().location);  // a caret is no selection
  client->unmarkText();
  Run();
  EXPECT_EQ((V{"ImeCommitText(hi,2-5,0)", "ImeCommitText(yo,-1--1,0)",
               "ImeSetComposition(ka,1,-1--1,2-2)", "ImeFinishComposingText(0)"}),
            Calls(browser));

  // Abandoning a composition tells the input manager.
  macos_test::ClearTextInputCalls();
  // With no marked text this first cancel reaches the input manager not at all, as the single
  // recorded call below shows.
  client->cancelComposition();
  client->setMarkedText(Text("ka").get(), NSMakeRange(0, 2), kNoRange);
  // selectedRange follows the selection given with the marked text.
  EXPECT_EQ(NSMakeRange(0, 2).length, client->selectedRange().length);
  client->cancelComposition();
  EXPECT_FALSE(client->hasMarkedText());
  ASSERT_EQ(1u, macos_test::TextInputCalls().size());
  EXPECT_EQ("markedTextAbandoned", macos_test::TextInputCalls()[0].method);
}

TEST(OsrTextInputClientTest, UnderlinesFollowTheMarkedTextsRuns) {
  // Created with no browser, so only the client's own state is checked.
  NSPtr<pontis::CefTextInputClientOSRMac> client =
      NSPtr<pontis::CefTextInputClientOSRMac>::adopt(
          pontis::CefTextInputClientOSRMac::alloc()->initWithBrowser(nullptr));
  auto text = NSPtr<NSMutableAttributedString>::adopt(
      NSMutableAttributedString::alloc()->initWithString(Text("abcde").get()));
  // Character 2 has no underline attribute and gets no line; the double underline on character 4
  // is reported as thick, like the thick one on character 3.
  text->addAttribute(NSUnderlineStyleAttributeName,
                     NSNumber::numberWithInt(NSUnderlineStyleSingle).get(), NSMakeRange(0, 2));
  text->addAttribute(NSUnderlineColorAttributeName,
                     NSColor::colorWithDeviceRed(1.0, 0.5, 0.0, 1.0).get(), NSMakeRange(0, 2));
  text->addAttribute(NSUnderlineStyleAttributeName,
                     NSNumber::numberWithInt(NSUnderlineStyleThick).get(), NSMakeRange(3, 1));
  text->addAttribute(NSUnderlineStyleAttributeName,
                     NSNumber::numberWithInt(NSUnderlineStyleDouble).get(), NSMakeRange(4, 1));
  // Without a browser the state still changes.
  client->setMarkedText(text.get(), NSMakeRange(5, 0), kNoRange);
  EXPECT_TRUE(client->hasMarkedText());
  struct Line {
    int from, to;
    uint32_t color;
    int thick;
  };
  // Orange (1.0, 0.5, 0.0) becomes 0xFFFF8000, 0.5 × 255 = 127.5 rounding to 0x80; a line without
  // its own colour is opaque black.
  const std::vector<Line> expected = {
      {0, 2, 0xFFFF8000u, 0}, {3, 4, 0xFF000000u, 1}, {4, 5, 0xFF000000u, 1}};
  const auto& lines = client->underlines();
  ASSERT_EQ(expected.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(expected[i].from, lines[i].range.from) << i;
    EXPECT_EQ(expected[i].to, lines[i].range.to) << i;
    EXPECT_EQ(expected[i].color, lines[i].color) << i;
    EXPECT_EQ(0u, lines[i].background_color) << i;
    EXPECT_EQ(expected[i].thick, lines[i].thick) << i;
  }
  // Plain text: one thin black line over all of it, counted in the text's
  // characters (UTF-16 units), not its UTF-8 bytes.
  const struct {
    const char* text;
    int length;
  } plain[] = {{"xyz", 3},
               {"\xE3\x81\x8B\xE3\x81\xAA", 2},  // two kana, six bytes
               {"\xC3\xA9t\xC3\xA9", 3},           // accented, five bytes
               {"\xF0\x9F\x98\x80", 2}};           // a surrogate pair, four bytes
  for (const auto& p : plain) {
    client->setMarkedText(Text(p.text).get(), NSMakeRange(0, 0), kNoRange);
    ASSERT_EQ(1u, client->underlines().size()) << p.text;
    EXPECT_EQ(CefRange(0, p.length), client->underlines()[0].range) << p.text;
    EXPECT_EQ(0xFF000000u, client->underlines()[0].color) << p.text;
    EXPECT_EQ(0, client->underlines()[0].thick) << p.text;
  }
  // An empty marked text is no composition.
  client->setMarkedText(Text("").get(), NSMakeRange(0, 0), kNoRange);
  EXPECT_FALSE(client->hasMarkedText());
  EXPECT_EQ(static_cast<NSUInteger>(NSNotFound), client->markedRange().location);

  // A missing colour is opaque black.
  EXPECT_EQ(0xFF000000u, pontis::UnderlineColorARGB(nullptr));
  // White at alpha 0.5 gives 0x80 for alpha, 127.5 rounded up again, and 0xFF for each colour
  // channel.
  EXPECT_EQ(0x80FFFFFFu,
            pontis::UnderlineColorARGB(NSColor::colorWithCalibratedWhite(1.0, 0.5).get()));
  // A location of NSNotFound is the invalid range whatever the length.
  EXPECT_EQ(pontis::InvalidCefRange(), pontis::CefRangeFromNSRange(
                                           NSMakeRange(static_cast<NSUInteger>(NSNotFound), 4)));
  // The list is compared in order as well as in content.
  EXPECT_EQ((std::vector<NSAttributedStringKey>{
                NSUnderlineStyleAttributeName, NSUnderlineColorAttributeName,
                NSMarkedClauseSegmentAttributeName, NSTextInputReplacementRangeAttributeName}),
            client->validAttributesForMarkedText());
}

TEST(OsrTextInputClientTest, ARangeThatEndsBeforeItStartsIsNoRange) {
  NSPtr<pontis::CefTextInputClientOSRMac> client =
      NSPtr<pontis::CefTextInputClientOSRMac>::adopt(
          pontis::CefTextInputClientOSRMac::alloc()->initWithBrowser(nullptr));
  // A composition is set first so that the range changes act on marked text.
  client->setMarkedText(Text("abc").get(), NSMakeRange(3, 0), kNoRange);
  const NSUInteger none = static_cast<NSUInteger>(NSNotFound);
  const struct {
    CefRange range;
    NSUInteger location, length;
  } cases[] = {{CefRange(10, 13), 10, 3},
               {CefRange(4, 4), 4, 0},
               {CefRange(5, 2), none, 0},
               {CefRange(1, 0), none, 0},
               {pontis::InvalidCefRange(), none, 0}};
  // A CEF range (from, to) becomes location from and length to minus from, so (10, 13) gives 10
  // and 3; a range whose to lies before its from, or the invalid range, gives NSNotFound and 0.
  for (const auto& c : cases) {
    client->ChangeCompositionRange(c.range, {});
    EXPECT_EQ(c.location, client->markedRange().location) << c.range.from << "," << c.range.to;
    EXPECT_EQ(c.length, client->markedRange().length) << c.range.from << "," << c.range.to;
  }
}

TEST(OsrTextInputClientTest, TheCandidateWindowHasNoBoundPastTheComposition) {
  NSPtr<pontis::CefTextInputClientOSRMac> client =
      NSPtr<pontis::CefTextInputClientOSRMac>::adopt(
          pontis::CefTextInputClientOSRMac::alloc()->initWithBrowser(nullptr));
  client->setMarkedText(Text("ab").get(), NSMakeRange(2, 0), kNoRange);
  // A longer composition first: its bounds stay in the memory that the
  // shorter one's reuses, where a read past the end would find them.
  std::vector<CefRect> longer;
  for (int i = 0; i < 8; ++i) longer.emplace_back(100 + 10 * i, 40, 9, 17);
  // Eight bounds for eight characters from 10, then two bounds for two characters.
  client->ChangeCompositionRange(CefRange(10, 18), longer);
  client->ChangeCompositionRange(CefRange(10, 12), {CefRect(5, 40, 8, 16),
                                                    CefRect(13, 40, 8, 16)});
  const NSRect none = NSZeroRect;
  const struct {
    NSUInteger location;
    NSRect view;
  } cases[] = {
      {11, NSMakeRect(13, 40, 8, 16)},
      {static_cast<NSUInteger>(NSNotFound), NSMakeRect(5, 40, 8, 16)},  // the composition's start
      {12, none},  // just past the text
      {15, none},
      {3, none},   // before the composition: taken as it is
  };
  // Locations count from the composition's start at 10: 11 is index 1, the second bound; 12 and 15
  // are indices 2 and 5, past the two bounds, so the result is the zero rect; NSNotFound means
  // index 0.
  for (const auto& c : cases) {
    const NSRect rect = client->firstViewRectForCharacterRange(NSMakeRange(c.location, 1), nullptr);
    EXPECT_TRUE(NSEqualRects(c.view, rect)) << c.location;
  }
}

TEST_F(OsrWindowTest, TheCandidateWindowGoesBelowTheCompositionsCharacter) {
  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"candidates");
  BrowserWindowOSRView* view = window->osrView();
  pontis::CefTextInputClientOSRMac* client =
      static_cast<pontis::CefTextInputClientOSRMac*>(view->inputContext()->client());
  client->setMarkedText(Text("abc").get(), NSMakeRange(3, 0), kNoRange);
  // The view passes the range and bounds on to its client, which takes them as the marked range.
  view->ChangeCompositionRange(CefRange(10, 13), {CefRect(5, 40, 8, 16), CefRect(13, 40, 8, 16),
                                                  CefRect(21, 40, 8, 16)});
  EXPECT_EQ(10u, client->markedRange().location);
  EXPECT_EQ(3u, client->markedRange().length);

  int sx = 0, sy = 0;
  // (13, 40) is the top-left corner of the second character's bound, which the lookup below
  // returns.
  ASSERT_TRUE(window->GetScreenPoint(window->getBrowser(), 13, 40, sx, sy));
  NSRange actual{};
  // Location 11 is the second character, reported back relative to the composition as (1, 1).
  NSRect rect = client->firstRectForCharacterRange(NSMakeRange(11, 1), &actual);
  EXPECT_EQ(1u, actual.location);
  EXPECT_EQ(1u, actual.length);
  EXPECT_DOUBLE_EQ(sx, rect.origin.x);
  // The rectangle's origin is its bottom-left on a screen whose y grows upward, so it sits the
  // bound's height, 16, below the character's top; a screen y under 16 gives 0 instead of a
  // negative origin.
  EXPECT_DOUBLE_EQ(sy >= 16 ? sy - 16 : 0, rect.origin.y);
  EXPECT_DOUBLE_EQ(8, rect.size.width);
  EXPECT_DOUBLE_EQ(16, rect.size.height);

  // Without a browser the rectangle stays at the origin.
  view->detach();
  rect = client->firstRectForCharacterRange(NSMakeRange(11, 1), nullptr);
  EXPECT_DOUBLE_EQ(0, rect.origin.x);
  EXPECT_DOUBLE_EQ(0, rect.origin.y);
}

// ---- Drags ---------------------------------------------------------------------------------

TEST(BytesWriteHandlerTest, GrowsKeepsItsDataAndSeeksWithinTheBuffer) {
  // Starts with a 10-byte buffer.
  CefRefPtr<pontis::BytesWriteHandler> h = new pontis::BytesWriteHandler(10);
  // Write returns the number of items written, as fwrite does: one item of four bytes.
  EXPECT_EQ(1u, h->Write("abcd", 4, 1));
  EXPECT_EQ(10u, h->GetBufferSize());
  // Six one-byte items end exactly at byte 10, the buffer's end, and the buffer grows to 20.
  EXPECT_EQ(6u, h->Write("efghij", 1, 6));  // reaches the end: grows
  EXPECT_EQ(20u, h->GetBufferSize());
  EXPECT_EQ(10, h->Tell());
  struct Case {
    int64 offset;
    int whence;
    int result;
    int64 position;
  };
  // Positions from SEEK_SET and SEEK_CUR must stay within 0 to the buffer size of 20: 21 and 19 +
  // 2 fail, -19 from 19 lands on 0, and a failed seek, like an unknown whence, keeps the old
  // position.
  const Case cases[] = {
      {3, SEEK_END, 0, 17}, {-3, SEEK_END, 0, 17}, {21, SEEK_SET, -1, 17},
      {-1, SEEK_SET, -1, 17}, {2, SEEK_CUR, 0, 19}, {2, SEEK_CUR, -1, 19},
      {-19, SEEK_CUR, 0, 0}, {10, 7, -1, 0}, {10, SEEK_SET, 0, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, h->Seek(c.offset, c.whence)) << c.offset << "," << c.whence;
    EXPECT_EQ(c.position, h->Tell()) << c.offset << "," << c.whence;
  }
  // A seek past the data publishes nothing; a write there leaves zeros.
  ASSERT_EQ(0, h->Seek(2, SEEK_END));
  // The data size stays 10 until something is written beyond it.
  EXPECT_EQ(10u, h->GetDataSize());
  ASSERT_EQ(0, h->Seek(12, SEEK_SET));
  // Writing at 12 extends the data to 13 bytes and fills bytes 10 and 11 with zeros.
  EXPECT_EQ(1u, h->Write("Z", 1, 1));
  ASSERT_EQ(13u, h->GetDataSize());
  EXPECT_EQ(std::string("abcdefghij\0\0Z", 13),
            std::string(static_cast<const char*>(h->GetData()), h->GetDataSize()));
  // Sizes whose product overflows write nothing, also when it wraps round
  // to a small number.
  const struct {
    size_t size, count;
  } overflowing[] = {
      {SIZE_MAX / 2, 3}, {SIZE_MAX / 2 + 1, 2}, {SIZE_MAX / 4 + 1, 4}, {SIZE_MAX / 2 + 2, 2}};
  for (const auto& o : overflowing) {
    EXPECT_EQ(0u, h->Write("xy", o.size, o.count)) << o.size << "*" << o.count;
    EXPECT_EQ(13u, h->GetDataSize()) << o.size << "*" << o.count;
    EXPECT_EQ(13, h->Tell()) << o.size << "*" << o.count;
  }
  // An in-memory buffer has nothing to flush and reports 0.
  EXPECT_EQ(0, h->Flush());
  EXPECT_FALSE(h->MayBlock());
}

// Each test gets its own new folder under /tmp, removed with everything in it afterwards.
class PromisedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/promised-XXXXXX";
    // mkdtemp replaces the X's in place and creates the folder, so the string must be writable;
    // null means it failed.
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Drop(const std::string& name, const std::string& contents) {
    // Returns the written file's path, or an empty string when nothing was written.
    return pontis::WritePromisedFile(cef_engine::FileContentsDragData(name, contents), folder_);
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_))
      names.push_back(e.path().filename().string());
    // Sorted so that the listing compares in a fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string folder_;
};

TEST_F(PromisedFileTest, FilesLandInTheFolderBesideExistingOnes) {
  EXPECT_EQ(folder_ + "/a.txt", Drop("a.txt", "hello"));
  EXPECT_EQ("hello", Read(folder_ + "/a.txt"));
  // The same name again, twice: neither earlier file is touched.
  EXPECT_EQ(folder_ + "/a 2.txt", Drop("a.txt", "second"));
  EXPECT_EQ(folder_ + "/a 3.txt", Drop("a.txt", "third"));
  EXPECT_EQ("hello", Read(folder_ + "/a.txt"));
  EXPECT_EQ("second", Read(folder_ + "/a 2.txt"));
  // Directory parts of the name are dropped.
  EXPECT_EQ(folder_ + "/b.txt", Drop("../../b.txt", "up"));
  EXPECT_EQ(folder_ + "/README", Drop("docs/README", "r"));
  // A name with no extension gets " 2" at its end.
  EXPECT_EQ(folder_ + "/README 2", Drop("README", "r2"));
  // Names that name no file of their own, and empty contents, write nothing.
  for (const char* name : {"", ".", "..", "dir/", "dir/.."})
    EXPECT_EQ("", Drop(name, "x")) << name;
  EXPECT_EQ("", Drop("empty.txt", ""));
  // Byte order puts upper case before lower case, and "a 2.txt" before "a.txt" because a space
  // sorts before a dot.
  EXPECT_EQ((std::vector<std::string>{"README", "README 2", "a 2.txt", "a 3.txt", "a.txt",
                                      "b.txt"}),
            Names());
  // A folder that is not there: nothing, and no temporary file anywhere.
  EXPECT_EQ("", pontis::WritePromisedFile(cef_engine::FileContentsDragData("c.txt", "c"),
                                          folder_ + "/missing"));
  // Still six names: the failed write left nothing in the test folder.
  EXPECT_EQ(6u, Names().size());
}

TEST_F(PromisedFileTest, APromisedFileHasTheModeOfAnyNewFile) {
  // The umask is the process's: put back whatever happens.
  struct Restore {
    // Setting 022 returns the previous umask, which the destructor puts back.
    mode_t saved = umask(022);
    ~Restore() { umask(saved); }
  } restore;
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {002, 0664}, {0, 0666}};
  int i = 0;
  for (const auto& c : cases) {
    umask(c.umask);
    // A new name each time makes each drop a new file rather than a numbered copy.
    const std::string path = Drop("m" + std::to_string(++i) + ".txt", "mode");
    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st)) << path;
    // Masking with 07777 drops the file-type bits from st_mode.
    EXPECT_EQ(c.mode, st.st_mode & 07777) << std::oct << c.umask;
  }
}

TEST_F(OsrWindowTest, AViewThatGoesLeavesNothingOnTheDragPasteboard) {
  scoped_refptr<BrowserWindow_OSR_Mac> gone = OpenOsr(L"gone");
  scoped_refptr<BrowserWindow_OSR_Mac> next = OpenOsr(L"next");
  NSPasteboard* board = NSPasteboard::pasteboardWithName(NSDragPboard);
  CefRefPtr<CefDragData> text = CefDragData::Create();
  text->SetFragmentText("words");
  // A text drag puts two types on the drag pasteboard.
  gone->osrView()->startDragging(text, NSDragOperationCopy, NSMakePoint(5, 5));
  // Cancelling the drag leaves its promised types on the pasteboard, as the next assertion shows.
  macos_test::CancelDrag();
  ASSERT_EQ(2u, board->types().size());
  // The view goes while its types are still promised on the pasteboard.
  CloseNamed(L"gone");
  // Releasing the last reference and running lets the view go while the pasteboard still lists its
  // types.
  gone = nullptr;
  Run();
  EXPECT_TRUE(board->types().empty()) << "nothing promised by a view that is gone";

  // The next drag replaces the contents without calling on the view.
  CefRefPtr<CefDragData> more = CefDragData::Create();
  more->SetFragmentText("more words");
  next->osrView()->startDragging(more, NSDragOperationCopy, NSMakePoint(5, 5));
  // The dummy type comes first, then the string type.
  EXPECT_EQ((std::vector<NSPasteboardType>{"org.CEF.drag-dummy-type", NSStringPboardType}),
            board->types());
  EXPECT_EQ("more words", std::string(board->stringForType(NSStringPboardType)->UTF8String()));
  macos_test::CancelDrag();
}

TEST_F(OsrWindowTest, DragsPutTheirTypesOnThePasteboardAndProvideThemLazily) {
  scoped_refptr<BrowserWindow_OSR_Mac> window = OpenOsr(L"source");
  BrowserWindowOSRView* view = window->osrView();
  NSPasteboard* board = NSPasteboard::pasteboardWithName(NSDragPboard);
  using V = std::vector<NSPasteboardType>;

  CefRefPtr<CefDragData> link = CefDragData::Create();
  link->SetLinkURL("https://example.org/a");
  link->SetLinkTitle("A");
  // A link puts the dummy type, the URL type and a type for its title.
  EXPECT_TRUE(view->startDragging(link, NSDragOperationLink, NSMakePoint(5, 5)));
  EXPECT_EQ((V{"org.CEF.drag-dummy-type", NSURLPboardType, "public.url-name"}), board->types());
  EXPECT_EQ("A", std::string(board->stringForType("public.url-name")->UTF8String()));
  // The dummy type carries no data.
  EXPECT_EQ(0u, board->dataForType("org.CEF.drag-dummy-type")->length());
  // Outside the application the source offers exactly the operation the drag started with.
  EXPECT_EQ(NSDragOperationLink, view->draggingSessionSourceOperationMaskForDraggingContext(
                                     nullptr, NSDraggingContextOutsideApplication));

  CefRefPtr<CefDragData> text = CefDragData::Create();
  text->SetFragmentText("words");
  view->startDragging(text, NSDragOperationCopy, NSMakePoint(5, 5));
  EXPECT_EQ((V{"org.CEF.drag-dummy-type", NSStringPboardType}), board->types());
  EXPECT_EQ("words", std::string(board->stringForType(NSStringPboardType)->UTF8String()));

  // The explicit length keeps the NUL and the bytes after it, so the data must come back byte for
  // byte.
  const std::string pdf = std::string("%PDF-1.4\0binary", 15);
  view->startDragging(cef_engine::FileContentsDragData("report.pdf", pdf), NSDragOperationCopy,
                      NSMakePoint(5, 5));
  // File contents are promised as a file and also offered under the type derived from the name's
  // extension.
  EXPECT_EQ((V{"org.CEF.drag-dummy-type", NSFilesPromisePboardType, "com.adobe.pdf"}),
            board->types());
  NSPtr<NSData> bytes = board->dataForType("com.adobe.pdf");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(pdf, std::string(static_cast<const char*>(bytes->bytes()), bytes->length()));
  // A name without a known type offers no file.
  view->startDragging(cef_engine::FileContentsDragData("README", "r"), NSDragOperationCopy,
                      NSMakePoint(5, 5));
  // Without an extension no type is derived, so only the dummy type is left and fileUTI is null.
  EXPECT_EQ(V{"org.CEF.drag-dummy-type"}, board->types());
  EXPECT_EQ(nullptr, view->fileUTI());
  macos_test::CancelDrag();
}
}  // namespace
}  // namespace window_test
