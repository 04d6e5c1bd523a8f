// Where windows go: placement on opening, moves and sizes in Cocoa's
// coordinates, caption hit tests and attached windows' places.
#include <climits>

#include "WindowTestSupport.h"

namespace window_test {
namespace {

using GeometryTest = WindowTest;

// Every frame field is compared exactly as a double, so expected frames must be whole values the
// code produces exactly. The ASSERT on a null window ends only this helper, not the test.
void ExpectFrame(NSRect expected, NSWindow* window) {
  ASSERT_NE(nullptr, window);
  const NSRect f = window->frame();
  EXPECT_EQ(expected.origin.x, f.origin.x);
  EXPECT_EQ(expected.origin.y, f.origin.y);
  EXPECT_EQ(expected.size.width, f.size.width);
  EXPECT_EQ(expected.size.height, f.size.height);
}

TEST_F(GeometryTest, PlacementOnOpening) {
  // left and top are top-down page coordinates; frame is the expected result in Cocoa's bottom-up
  // coordinates.
  struct Case {
    const char* what;
    NSRect screen;
    bool center;
    bool modal;
    int left, top, width, height;
    NSRect frame;
  };
  // Worked values on the 1440 by 900 screen. Centred: x = (1440-400)/2 = 520, y = (900-300)/2 =
  // 300. Flipped: y = 900-50-300 = 550. Top 0 would put the top edge at 900, above the visible top
  // of 877, so y = 877-100 = 777. Modal: the height grows to 320 and the centre flag is ignored,
  // giving y = 900-50-320 = 530.
  const Case cases[] = {
      {"centred on the screen", NSMakeRect(0, 0, 1440, 900), true, false, 0, 0,
       400, 300, NSMakeRect(520, 300, 400, 300)},
      {"top-down position flipped", NSMakeRect(0, 0, 1440, 900), false, false, 100,
       50, 400, 300, NSMakeRect(100, 550, 400, 300)},
      {"another screen height", NSMakeRect(0, 0, 1280, 800), false, false, 10, 30,
       300, 200, NSMakeRect(10, 570, 300, 200)},
      {"left of the screen", NSMakeRect(0, 0, 1440, 900), false, false, -50, 30,
       200, 100, NSMakeRect(-50, 770, 200, 100)},
      // Shown, a titled window is kept below the menu bar, as AppKit does.
      {"above the visible frame", NSMakeRect(0, 0, 1440, 900), false, false, 0, 0,
       200, 100, NSMakeRect(0, 777, 200, 100)},
      // Modal: 20 higher and never centred on the screen; without a parent
      // it is placed by left and top.
      {"modal", NSMakeRect(0, 0, 1440, 900), true, true, 100, 50, 400, 300,
       NSMakeRect(100, 530, 400, 320)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The visible frame is the screen less 23 points at the top, which fixes the highest top edge
    // a shown window may have.
    macos_test::SetMainScreen(
        c.screen, NSMakeRect(c.screen.origin.x, c.screen.origin.y, c.screen.size.width,
                             c.screen.size.height - 23));
    WindowFeature f = Sized(c.width, c.height);
    f.centerScreen = c.center;
    f.modal = c.modal;
    f.left = c.left;
    f.top = c.top;
    // Each case opens its window under a distinct name.
    const std::wstring name = L"w" + std::to_wstring(n++);
    scoped_refptr<BrowserWindow_STD_Mac> window = Open(name, f);
    ASSERT_TRUE(window);
    // A modal window settles only after a 200 ms step on the engine clock, so the clock is
    // advanced and the loop run before the frame is read.
    if (c.modal) {
      cef_engine::AdvanceClock(200);
      Run();
    }
    ExpectFrame(c.frame, Native(window));
  }
}

TEST_F(GeometryTest, ModalHeightNearTheIntLimitDoesNotOverflow) {
  // Adding the modal's extra 20 to INT_MAX-5 would pass the int limit; the frame height is
  // expected to stop at INT_MAX.
  WindowFeature f = Sized(100, INT_MAX - 5);
  f.modal = true;
  scoped_refptr<BrowserWindow_STD_Mac> window = Open(L"tall", f);
  ASSERT_TRUE(window);
  EXPECT_EQ(static_cast<double>(INT_MAX), Native(window)->frame().size.height);
}

TEST_F(GeometryTest, CentredOnTheOpenersWindow) {
  scoped_refptr<BrowserWindow_STD_Mac> parent = Open(L"parent", Sized(400, 300));
  ASSERT_TRUE(parent);
  parent->SetPosition(100, 500);
  // The parent spans x 100 to 500 and y 500 to 800. Centred on it: x = 100+(400-200)/2 = 200 and y
  // = 500+(300-100)/2 = 600.
  scoped_refptr<BrowserWindow_STD_Mac> child =
      Open(L"child", Sized(200, 100), BrowserOf(parent));
  ExpectFrame(NSMakeRect(200, 600, 200, 100), Native(child));

  // Without a parent (OpenEx) the same options place it by left and top.
  WindowFeature f = Sized(200, 100);
  f.top = 50;
  scoped_refptr<BrowserWindow_STD_Mac> free =
      Open(L"free", f, BrowserOf(parent), pontis::AfterBehaviorOpenWindow(0),
           /*noParent=*/true);
  // Placed by left 0 and top 50 instead: y = 900-50-100 = 750.
  ExpectFrame(NSMakeRect(0, 750, 200, 100), Native(free));
}

TEST_F(GeometryTest, MovesAndSizes) {
  struct Step {
    const char* what;
    void (*apply)(GeometryTest*, BrowserWindow_STD_Mac*, CefRefPtr<CefBrowser>);
    NSRect frame;
  };
  // The steps run in order on one window, and each expected frame builds on the one before.
  // Move(100, 50): y = 900-50-300 = 550. Registry setPosition(10, 20) at height 400: y =
  // 900-20-400 = 480. Named Move(0, 0) at height 200: y = 900-200 = 700.
  const Step steps[] = {
      {"Move counts from the top", [](GeometryTest*, BrowserWindow_STD_Mac* w,
                                     CefRefPtr<CefBrowser>) { w->Move(100, 50, true); },
       NSMakeRect(100, 550, 400, 300)},
      {"SetSize keeps the bottom-left corner",
       [](GeometryTest*, BrowserWindow_STD_Mac* w, CefRefPtr<CefBrowser>) {
         w->SetSize(500, 400);
       },
       NSMakeRect(100, 550, 500, 400)},
      {"SetPosition takes Cocoa's coordinates",
       [](GeometryTest*, BrowserWindow_STD_Mac* w, CefRefPtr<CefBrowser>) {
         w->SetPosition(100, 50);
       },
       NSMakeRect(100, 50, 500, 400)},
      {"the registry's setPosition is a Move",
       [](GeometryTest* t, BrowserWindow_STD_Mac*, CefRefPtr<CefBrowser> b) {
         t->registry()->setPosition(b, 10, 20);
       },
       NSMakeRect(10, 480, 500, 400)},
      {"the registry's SetSize", [](GeometryTest* t, BrowserWindow_STD_Mac*,
                                    CefRefPtr<CefBrowser> b) { t->registry()->SetSize(b, 300, 200); },
       NSMakeRect(10, 480, 300, 200)},
      {"the named Move", [](GeometryTest* t, BrowserWindow_STD_Mac*,
                            CefRefPtr<CefBrowser>) { t->registry()->Move(nullptr, L"main", 0, 0); },
       NSMakeRect(0, 700, 300, 200)},
      {"a named Move of an unknown name does nothing",
       [](GeometryTest* t, BrowserWindow_STD_Mac*, CefRefPtr<CefBrowser>) {
         t->registry()->Move(nullptr, L"nobody", 500, 500);
       },
       NSMakeRect(0, 700, 300, 200)},
  };
  scoped_refptr<BrowserWindow_STD_Mac> window = Open(L"main", Sized(400, 300));
  ASSERT_TRUE(window);
  CefRefPtr<CefBrowser> browser = BrowserOf(window);
  ASSERT_TRUE(browser);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.apply(this, window.get(), browser);
    ExpectFrame(s.frame, Native(window));
  }

  // The outputs are preset to 1 so that zeros written back are visible. GetWindowPos reports the
  // Cocoa origin (0, 700), not the top-down position.
  int x = 1, y = 1, w = 1, h = 1;
  window->GetWindowPos(x, y, w, h);
  EXPECT_EQ(0, x);
  EXPECT_EQ(700, y);
  EXPECT_EQ(300, w);
  EXPECT_EQ(200, h);
  std::wstring text;
  registry()->GetWindowPos(browser, text);
  EXPECT_EQ(L"[0,700,300,200]", text);
  registry()->GetWindowArea(nullptr, L"main", x, y, w, h);
  EXPECT_EQ(700, y);
  // An unknown name writes zero to all four outputs.
  registry()->GetWindowArea(nullptr, L"nobody", x, y, w, h);
  EXPECT_EQ(0, x + y + w + h);
  // A browser that belongs to no window gives "[]".
  registry()->GetWindowPos(LooseBrowser(), text);
  EXPECT_EQ(L"[]", text);

  // The engine hears of every size change.
  std::optional<cef_engine::BrowserInfo> info =
      cef_engine::GetBrowserInfo(browser->GetIdentifier());
  int resized = 0;
  // Two WasResized calls match the two size changes, SetSize and the registry's SetSize.
  for (const std::string& call : info->calls) resized += call == "WasResized";
  EXPECT_EQ(2, resized);
}

TEST_F(GeometryTest, CaptionHitTest) {
  // Horizontally, an area starts at its x. A positive width spans that many points, zero reaches
  // the right edge, and a negative width starts -width points in and runs to the right edge. So
  // (0, 0, -100, 40) covers x 100 to 800, with both ends included.
  struct Case {
    const char* what;
    // Vertically, the area's y is ignored and height is measured down from the top edge. Height 40
    // covers y 560 to 600, zero covers the whole height, and -100 covers y 100 to 600.
    std::vector<CefRect> areas;
    // Overflow case: the second area's x range runs from INT_MIN to INT_MIN+INT_MAX = -1, so x -5
    // at the top edge is inside.
    std::vector<std::pair<CefPoint, bool>> points;  // window coordinates, y up
  };
  // An 800 by 600 window: y 600 is the top edge.
  const Case cases[] = {
      {"negative width reaches the right edge, starting further right",
       {CefRect(0, 0, -100, 40)},
       {{CefPoint(100, 600), true},
        {CefPoint(800, 560), true},
        {CefPoint(99, 600), false},
        {CefPoint(400, 559), false},
        {CefPoint(400, 601), false}}},
      {"zero width spans the window", {CefRect(0, 0, 0, 40)},
       {{CefPoint(0, 600), true}, {CefPoint(800, 580), true}, {CefPoint(801, 580), false}}},
      {"zero height spans the window", {CefRect(10, 0, 100, 0)},
       {{CefPoint(50, 0), true}, {CefPoint(50, 600), true}, {CefPoint(111, 300), false}}},
      {"negative height stops above the bottom", {CefRect(0, 0, 100, -100)},
       {{CefPoint(50, 100), true}, {CefPoint(50, 99), false}}},
      {"y of an area is never used", {CefRect(0, 300, 100, 40)},
       {{CefPoint(50, 590), true}, {CefPoint(50, 290), false}}},
      {"the second area is found whatever the first",
       {CefRect(700, 0, 10, 10), CefRect(0, 0, 50, 50)},
       {{CefPoint(20, 580), true}, {CefPoint(705, 595), true}, {CefPoint(600, 595), false}}},
      {"page numbers at the int limits do not overflow",
       {CefRect(INT_MAX, 0, INT_MIN, INT_MIN), CefRect(INT_MIN, 0, INT_MAX, 10)},
       {{CefPoint(INT_MIN, INT_MIN), false}, {CefPoint(-5, 600), true}}},
  };
  scoped_refptr<BrowserWindow_STD_Mac> window = Open(L"main", Sized(800, 600));
  ASSERT_TRUE(window);
  // Before any areas are set, no point is in the caption.
  EXPECT_FALSE(window->isInCaption(CefPoint(0, 600)));  // no areas yet
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each call replaces the earlier areas. After the negative-height case, (50, 290) would still
    // be inside if that area had been kept.
    window->SetCaptionArea(c.areas);
    for (const auto& p : c.points) {
      EXPECT_EQ(p.second, window->isInCaption(p.first)) << p.first.x << "," << p.first.y;
    }
  }
  // The test expects no point to count as caption while moving is disabled; moving is re-enabled
  // before the registry check.
  window->EnableMove(false);
  EXPECT_FALSE(window->isInCaption(CefPoint(20, 580)));
  window->EnableMove(true);
  // The registry forwards caption areas of the calling page's window.
  registry()->SetCaptions(BrowserOf(window), {CefRect(0, 0, 10, 10)});
  // The registry's list replaced the earlier areas: (5, 595) lies inside the 10 by 10 top-left
  // area, and (20, 580) lies outside it.
  EXPECT_TRUE(window->isInCaption(CefPoint(5, 595)));
  EXPECT_FALSE(window->isInCaption(CefPoint(20, 580)));
}

TEST_F(GeometryTest, AttachedWindowSitsAtItsOffset) {
  scoped_refptr<BrowserWindow_STD_Mac> parent = Open(L"parent", Sized(400, 300));
  scoped_refptr<BrowserWindow_STD_Mac> child = Open(L"child", Sized(150, 200));
  ASSERT_TRUE(parent && child);
  parent->SetPosition(100, 500);
  registry()->SetAssociatedWithMobile(L"parent", L"child", 10, 20);
  // The offset is taken top-down from the parent's top-left corner, whose top edge is at 800. So x
  // = 100+10 = 110, the top is 800-20 = 780, and y = 780-200 = 580.
  ExpectFrame(NSMakeRect(110, 580, 150, 200), Native(child));
  EXPECT_EQ(NSFloatingWindowLevel, Native(child)->level());
  EXPECT_EQ(NSNormalWindowLevel, Native(parent)->level());
  EXPECT_EQ(L"child", registry()->GetAssociatedWithMobile(L"parent"));

  // It follows every move of its parent.
  parent->Move(0, 0, true);
  // The parent moves to y = 900-300 = 600 with its top at 900. The child goes to x = 10, y =
  // 900-20-200 = 680.
  ExpectFrame(NSMakeRect(10, 680, 150, 200), Native(child));

  // A parent wholly left of the screen leaves it where it was.
  parent->SetPosition(-500, 500);
  // At x -500 with width 400, the parent ends at -100, wholly off the screen, so the child keeps
  // its last frame.
  ExpectFrame(NSMakeRect(10, 680, 150, 200), Native(child));
}

}  // namespace
}  // namespace window_test
