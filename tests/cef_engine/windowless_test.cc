// Windowless browsers: what the engine asks of the render handler, the
// buffers it paints, the page's background, cursors and drags.
#include <algorithm>

#include "include/cef_drag_data.h"
#include "test_support.h"

namespace engine_test {
namespace {

// One OnPaint call summarized: the buffer's size, its dirty rects, its first and last pixel, and
// whether every pixel equals the first.
struct Paint {
  cef_paint_element_type_t type;
  int width;
  int height;
  std::vector<CefRect> dirty;
  uint32_t first;
  uint32_t last;
  bool uniform;
};

// A render handler whose geometry the test sets; it keeps what it was
// given.
class WindowlessClient : public TestClient {
 public:
  // The values the handler reports back; tests change them between steps to drive resizes and
  // scale changes.
  CefRect view{0, 0, 300, 200};
  float scale = 1.0f;
  // When false, GetViewRect reports failure while still filling in the rect.
  bool answer_view = true;
  bool accept_drag = false;
  std::vector<Paint> paints;
  std::vector<std::string> log;

  bool GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    log.push_back("GetViewRect");
    rect = view;
    return answer_view;
  }
  bool GetScreenInfo(CefRefPtr<CefBrowser>, CefScreenInfo& info) override {
    // Logs the scale the engine passed in before overwriting it, which lets a test see the
    // engine's own default.
    log.push_back("GetScreenInfo " + std::to_string(info.device_scale_factor));
    info.device_scale_factor = scale;
    info.rect = CefRect(0, 0, 1440, 900);
    return true;
  }
  bool GetScreenPoint(CefRefPtr<CefBrowser>, int x, int y, int& sx, int& sy) override {
    // Screen point = view point offset by (100, 50); the engine stores the answer as screen_x and
    // screen_y.
    sx = x + 100;
    sy = y + 50;
    return true;
  }
  void OnPaint(CefRefPtr<CefBrowser>, PaintElementType type, const RectList& dirty,
               const void* buffer, int width, int height) override {
    const auto* pixels = static_cast<const uint32_t*>(buffer);
    // width and height are widened to size_t before multiplying, so the pixel count of a large
    // buffer does not overflow int.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    bool uniform = true;
    // The scan stops at the first pixel that differs from the first one.
    for (size_t i = 1; i < count && uniform; ++i) uniform = pixels[i] == pixels[0];
    paints.push_back(Paint{type, width, height, dirty, pixels[0], pixels[count - 1], uniform});
  }
  void OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle cursor, CursorType type,
                      const CefCursorInfo&) override {
    // The cursor handle is kept as the NSCursor it is cast to, so tests can compare it with the
    // system cursors.
    cursors.push_back({static_cast<NSCursor*>(cursor), type});
  }
  bool StartDragging(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> data,
                     DragOperationsMask ops, int x, int y) override {
    // Records "link ops x,y" for each drag start; accept_drag decides whether the drag is taken
    // up.
    drags.push_back(data->GetLinkURL().ToString() + " " + std::to_string(ops) + " " +
                    std::to_string(x) + "," + std::to_string(y));
    return accept_drag;
  }
  void UpdateDragCursor(CefRefPtr<CefBrowser>, DragOperation op) override {
    drags.push_back("op " + std::to_string(op));
  }
  std::vector<std::pair<NSCursor*, CursorType>> cursors;
  std::vector<std::string> drags;
};

class WindowlessTest : public EngineTest {
 protected:
  // Picks the last live id, so it finds the new browser only when it is listed last; the tests
  // close each browser before making the next.
  CefRefPtr<CefBrowser> MakeWindowless(const std::string& url = "about:blank") {
    CefWindowInfo info;
    // A windowless browser attached to the test's parent view.
    info.SetAsWindowless(parent_.get(), false);
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client_.get(), url, CefBrowserSettings(),
                                              nullptr));
    cef_engine::RunUntilIdle();
    std::vector<int> ids = cef_engine::LiveBrowserIds();
    return ids.empty() ? nullptr : cef_engine::GetBrowser(ids.back());
  }
  static cef_engine::BrowserInfo Info(CefRefPtr<CefBrowser> b) {
    // Dereferences the engine's record directly, so it must only be called for a browser that is
    // still live.
    return *cef_engine::GetBrowserInfo(b->GetIdentifier());
  }
  void Run(CefRefPtr<CefBrowser> b, const std::string& code) {
    b->GetMainFrame()->ExecuteJavaScript(code, "", 0);
    // Running until idle means any paint caused by the script is recorded before Run returns.
    cef_engine::RunUntilIdle();
  }

  CefRefPtr<WindowlessClient> client_ = new WindowlessClient();
  ParentView parent_;
};

TEST_F(WindowlessTest, CreationAsksForTheGeometryAndPaintsTheDeviceSize) {
  struct Case {
    CefRect view;
    float scale;
    int width;
    int height;
  };
  // The buffer is ceil(view x scale) in each direction: 301 x 1.5 = 451.5 rounds up to 452, and
  // 201 x 1.5 = 301.5 rounds up to 302.
  const Case cases[] = {
      {CefRect(0, 0, 300, 200), 1.0f, 300, 200},
      {CefRect(0, 0, 300, 200), 2.0f, 600, 400},
      {CefRect(0, 0, 301, 201), 1.5f, 452, 302},  // partial pixels are whole ones
  };
  for (const Case& c : cases) {
    // Only paints are cleared between cases; log keeps growing, so log[0] comes from the first
    // case.
    client_->paints.clear();
    client_->view = c.view;
    client_->scale = c.scale;
    CefRefPtr<CefBrowser> browser = MakeWindowless();
    ASSERT_TRUE(browser);
    ASSERT_EQ(1u, client_->paints.size()) << c.scale;
    const Paint& p = client_->paints[0];
    EXPECT_EQ(PET_VIEW, p.type);
    EXPECT_EQ(c.width, p.width);
    EXPECT_EQ(c.height, p.height);
    ASSERT_EQ(1u, p.dirty.size());
    EXPECT_EQ(CefRect(0, 0, c.width, c.height), p.dirty[0]);
    // No page has set a background: opaque white everywhere.
    EXPECT_EQ(0xFFFFFFFFu, p.first);
    EXPECT_TRUE(p.uniform);
    const cef_engine::ViewGeometry g = Info(browser).geometry;
    // One round of geometry questions at creation, no more.
    EXPECT_EQ(1, g.rounds);
    EXPECT_EQ(c.view, g.view_rect);
    EXPECT_FLOAT_EQ(c.scale, g.screen_info.device_scale_factor);
    EXPECT_TRUE(g.screen_point_answered);
    EXPECT_EQ(100, g.screen_x);
    EXPECT_EQ(50, g.screen_y);
    // Closing here keeps MakeWindowless's "last id" choice correct on the next iteration.
    browser->GetHost()->CloseBrowser(true);
    cef_engine::RunUntilIdle();
  }
  // The engine offers its own defaults before the handler answers.
  EXPECT_EQ("GetScreenInfo 1.000000", client_->log[0]);
}

TEST_F(WindowlessTest, ResizeAndScreenChangesRepaintAtTheNewSize) {
  CefRefPtr<CefBrowser> browser = MakeWindowless();
  ASSERT_EQ(1u, client_->paints.size());

  client_->view = CefRect(0, 0, 500, 400);
  browser->GetHost()->WasResized();
  cef_engine::RunUntilIdle();
  ASSERT_EQ(2u, client_->paints.size());
  EXPECT_EQ(500, client_->paints[1].width);
  EXPECT_EQ(400, client_->paints[1].height);

  // A screen change that changes nothing paints nothing.
  browser->GetHost()->NotifyScreenInfoChanged();
  // The scale is unchanged, so this call counts as a round but paints nothing.
  cef_engine::RunUntilIdle();
  EXPECT_EQ(2u, client_->paints.size());
  client_->scale = 2.0f;
  browser->GetHost()->NotifyScreenInfoChanged();
  cef_engine::RunUntilIdle();
  ASSERT_EQ(3u, client_->paints.size());
  // The 500-wide view at scale 2 gives a 1000-pixel buffer.
  EXPECT_EQ(1000, client_->paints[2].width);
  // Four rounds: creation, the resize, and both screen-info notifications, including the one that
  // painted nothing.
  EXPECT_EQ(4, Info(browser).geometry.rounds);

  browser->GetHost()->Invalidate(PET_VIEW);
  browser->GetHost()->Invalidate(PET_POPUP);  // no popup is shown
  // Only the view repaints, since no popup is shown; the engine's own paint record agrees at four.
  cef_engine::RunUntilIdle();
  ASSERT_EQ(4u, client_->paints.size());
  EXPECT_EQ(4u, Info(browser).paints.size());

  // A view the handler does not describe is not painted.
  client_->answer_view = false;
  browser->GetHost()->WasResized();
  cef_engine::RunUntilIdle();
  // With GetViewRect reporting failure, the resize produces no new paint.
  EXPECT_EQ(4u, client_->paints.size());
}

TEST_F(WindowlessTest, ThePageBackgroundIsWhatEveryPaintShows) {
  CefRefPtr<CefBrowser> browser = MakeWindowless();
  struct Case {
    const char* value;
    // Alpha is the top byte; for rgba(0, 0, 255, 0.5), alpha 0.5 gives 0x80, and blue
    // premultiplied by it also gives 0x80 in the low byte.
    uint32_t pixel;  // BGRA word, premultiplied
  };
  const Case cases[] = {
      {"rgb(255, 0, 0)", 0xFFFF0000u},
      {"#0f0", 0xFF00FF00u},
      {"url(x.png) no-repeat #0000ff", 0xFF0000FFu},
      {"rgba(0, 0, 255, 0.5)", 0x80000080u},
      {"transparent", 0x00000000u},
      {"", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    client_->paints.clear();
    Run(browser, std::string("document.body.style.background = '") + c.value + "';");
    ASSERT_EQ(1u, client_->paints.size()) << c.value;
    EXPECT_EQ(c.pixel, client_->paints[0].first) << c.value;
    EXPECT_TRUE(client_->paints[0].uniform);
  }
  // Not a colour: nothing to paint.
  client_->paints.clear();
  // The style rejects the value, so the background stays the same and nothing repaints.
  Run(browser, "document.body.style.backgroundColor = 'no such colour';");
  EXPECT_TRUE(client_->paints.empty());
  // Invalidate keeps the page's colour; a new document starts white.
  Run(browser, "document.body.style.setProperty('background-color', 'red');");
  browser->GetHost()->Invalidate(PET_VIEW);
  cef_engine::RunUntilIdle();
  // Two paints: one for the red set by the script, one for the Invalidate, which keeps red.
  ASSERT_EQ(2u, client_->paints.size());
  EXPECT_EQ(0xFFFF0000u, client_->paints[1].first);
  browser->GetMainFrame()->LoadURL("about:blank");
  cef_engine::RunUntilIdle();
  ASSERT_EQ(3u, client_->paints.size());
  // Loading a new document resets the background to white.
  EXPECT_EQ(0xFFFFFFFFu, client_->paints[2].first);
}

TEST_F(WindowlessTest, CursorChangesAndDragStartsReachTheRenderHandler) {
  CefRefPtr<CefBrowser> browser = MakeWindowless();
  cef_engine::ChangeCursor(browser->GetIdentifier(), CT_IBEAM);
  cef_engine::ChangeCursor(browser->GetIdentifier(), CT_HAND);
  cef_engine::RunUntilIdle();
  ASSERT_EQ(2u, client_->cursors.size());
  EXPECT_EQ(NSCursor::IBeamCursor(), client_->cursors[0].first);
  EXPECT_EQ(CT_IBEAM, client_->cursors[0].second);
  EXPECT_EQ(NSCursor::pointingHandCursor(), client_->cursors[1].first);

  // While cursor changes are disabled, CT_CROSS is not passed on to the handler.
  browser->GetHost()->SetMouseCursorChangeDisabled(true);
  cef_engine::ChangeCursor(browser->GetIdentifier(), CT_CROSS);
  cef_engine::RunUntilIdle();
  EXPECT_EQ(2u, client_->cursors.size());

  CefRefPtr<CefDragData> data = CefDragData::Create();
  data->SetLinkURL("https://example.invalid/");
  std::vector<bool> answers;
  // accept_drag is still false here, so the handler refuses this drag and the callback gets false.
  cef_engine::StartDragging(browser->GetIdentifier(), data, DRAG_OPERATION_COPY, 12, 34,
                            [&](bool started) { answers.push_back(started); });
  cef_engine::RunUntilIdle();
  client_->accept_drag = true;
  cef_engine::StartDragging(browser->GetIdentifier(), data, DRAG_OPERATION_MOVE, 1, 2,
                            [&](bool started) { answers.push_back(started); });
  cef_engine::UpdateDragCursor(browser->GetIdentifier(), DRAG_OPERATION_LINK);
  cef_engine::RunUntilIdle();
  EXPECT_EQ((std::vector<bool>{false, true}), answers);
  // The operation masks appear as numbers: copy 1, move 16, link 2.
  EXPECT_EQ((std::vector<std::string>{"https://example.invalid/ 1 12,34",
                                      "https://example.invalid/ 16 1,2", "op 2"}),
            client_->drags);
  const std::vector<std::string> calls = Info(browser).calls;
  // Only the refused first drag is recorded as cancelled; the accepted one is not.
  EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "DragCanceled"));
}

}  // namespace
}  // namespace engine_test
