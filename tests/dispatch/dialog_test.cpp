// The "Dialog" module and its panels: settings, sheets, the replies of each
// panel, and who frees a panel's Dialog.
#include "browser/BrowserWindow_STD_Mac.h"
#include "dispatch_test_support.h"
#include "utils/Dialog.h"

namespace dispatch_test {
namespace {

using pontis::Dialog;

using Sent = std::vector<std::string>;

// Opens a real 640 by 480 window "main" on blank.html and keeps its NSWindow and browser, since
// the panels run as sheets on that window and answer to its browser.
class DialogTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    pontis::WindowFeature feature;
    feature.width = 640;
    feature.height = 480;
    registry()->Open(nullptr, CefString(PageFolder() + "/blank.html").ToWString(), L"main", feature,
                     pontis::AfterBehaviorOpenWindow(0), true, std::wstring());
    TrackWindow(L"main");
    Run();
    NSView* view = registry()->GetWindowHwnd(L"main");
    ASSERT_NE(nullptr, view);
    window_ = view->window();
    ASSERT_NE(nullptr, window_);
    auto* main = static_cast<pontis::BrowserWindow_STD_Mac*>(registry()->GetWindow(view).get());
    browser_ = main->getBrowser();
    ASSERT_TRUE(browser_);
  }

  void TearDown() override {
    // A panel left open would hold its Dialog past the test.
    while (!macos_test::OpenPanels().empty())
      macos_test::CompletePanel(0, NSModalResponseCancel);
    DispatchTest::TearDown();
  }

  // Delivers a JSCommond message to the browser as if its renderer had sent [id, true, "Dialog",
  // method, params...], then runs tasks so any panel is open before the test looks.
  void Send(int id, const std::string& method, const Values& params) {
    EXPECT_TRUE(Deliver(browser_, Message("JSCommond",
                                          CommandArgs(id, true, "Dialog", method, params))));
    Run();
  }

  // Each message sent to the browser since the last Forget, as its name and described arguments.
  // It does not move the marks, so a second call repeats earlier replies.
  Sent Replies() {
    Sent sent;
    for (const auto& message : NewMessages(browser_))
      sent.push_back(message->GetName().ToString() + " " +
                     Describe(message->GetArgumentList()));
    return sent;
  }

  // Closes the window the way a page does; the shell then quits, as it
  // was the last one.
  void CloseMain() {
    registry()->Close(nullptr, L"main", false);
    Run();
    ASSERT_EQ(nullptr, registry()->GetWindowHwnd(L"main"));
  }

  // One {desc, filter} dictionary per pair, in the order given.
  static CefRefPtr<CefListValue> Filters(
      const std::vector<std::pair<std::string, std::string>>& filters) {
    Values items;
    for (const auto& f : filters)
      items.push_back(V(Dict({{"desc", V(f.first)}, {"filter", V(f.second)}})));
    return List(items);
  }

  NSWindow* window_ = nullptr;
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(DialogTest, OpenPanelIsASheetAndAnswersEveryChosenPath) {
  // Marks the messages sent while the page loaded as seen, so Replies holds only answers to the
  // panel.
  Forget();
  Send(11, "RunOpenDialog", {V("Pick"), V(Filters({})), V(true)});
  ASSERT_EQ(1u, macos_test::OpenPanels().size());
  const macos_test::PanelRecord panel = macos_test::OpenPanels()[0];
  EXPECT_TRUE(panel.isOpenPanel);
  EXPECT_EQ(macos_test::PanelRun::Sheet, panel.run);
  EXPECT_EQ(window_, panel.window);
  EXPECT_TRUE(panel.attached);
  EXPECT_TRUE(panel.canChooseFiles);
  EXPECT_FALSE(panel.canChooseDirectories);
  EXPECT_TRUE(panel.allowsMultipleSelection);
  EXPECT_TRUE(panel.allowedFileTypes.empty());
  EXPECT_EQ("", panel.title);  // the title is not shown
  // The panel's Dialog stays alive until the panel completes, and nothing is answered before that.
  EXPECT_EQ(1, Dialog::LiveCount());
  EXPECT_TRUE(Replies().empty());

  // Spaces and non-ASCII characters pass through unchanged; the reply is the call id followed by
  // one string per chosen path.
  ASSERT_TRUE(macos_test::CompletePanel(0, NSModalResponseOK,
                                        {"/tmp/a.txt", "/tmp/b c.png", "/tmp/ü.doc"}));
  EXPECT_EQ(Sent{"InvokeCallback [INT 11,STRING \"/tmp/a.txt\",STRING \"/tmp/b c.png\","
                 "STRING \"/tmp/ü.doc\"]"},
            Replies());
  EXPECT_EQ(nullptr, window_->attachedSheet());
  EXPECT_EQ(0, Dialog::LiveCount());
}

TEST_F(DialogTest, CancelledOrEmptyPanelsSendNothingAndFreeTheirDialog) {
  Forget();
  Send(1, "RunOpenDialog", {V("t"), V(Filters({})), V(false)});
  Send(2, "RunSaveDialog", {V("t"), V("name.txt"), V(Filters({}))});
  Send(3, "RunSelectFolderDialog", {V("/tmp")});
  Send(4, "RunOpenDialog", {V("t"), V(Filters({})), V(false)});
  ASSERT_EQ(4u, macos_test::OpenPanels().size());
  EXPECT_EQ(3, Dialog::LiveCount());  // the folder panel needs none
  // Each completed panel leaves the list, as the empty list afterwards shows, so index 0 is the
  // next pending panel every time. The last panel is confirmed with no path and answers nothing
  // either.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(macos_test::CompletePanel(0, NSModalResponseCancel));
  ASSERT_TRUE(macos_test::CompletePanel(0, NSModalResponseOK, {}));
  EXPECT_TRUE(macos_test::OpenPanels().empty());
  EXPECT_TRUE(Replies().empty());
  EXPECT_EQ(0, Dialog::LiveCount());
}

TEST_F(DialogTest, ArgumentsThatDoNotFitOpenNoPanel) {
  Forget();
  const struct {
    const char* method;
    Values params;
  } cases[] = {
      {"RunOpenDialog", {V("t"), V(Filters({}))}},
      {"RunOpenDialog", {V("t"), V(Filters({})), V(1)}},
      {"RunOpenDialog", {V("t"), V(Filters({})), V(true), V(1)}},
      {"RunSaveDialog", {V("t"), V(Filters({})), V("name")}},
      {"RunSelectFolderDialog", {V(1)}},
      {"RunSelectFolderDialog", {V("/tmp"), V("/tmp")}},
      {"runOpenDialog", {V("t"), V(Filters({})), V(true)}},
  };
  // Every row has a missing or extra argument, a wrong type, or a lower-case method name; none may
  // open a panel, keep a Dialog alive or send a reply.
  for (const auto& c : cases) Send(9, c.method, c.params);
  EXPECT_TRUE(macos_test::OpenPanels().empty());
  EXPECT_TRUE(Replies().empty());
  EXPECT_EQ(0, Dialog::LiveCount());
}

TEST_F(DialogTest, OnlyTheFirstFilterByDescriptionRestrictsTheTypes) {
  // Worked rows: with Images and All, All sorts first and its *.* leaves the types unrestricted.
  // Case is lowered and spaces are trimmed, so "*.PNG; *.Jpg" gives png and jpg. Sorting is by
  // byte value, so "B" comes before "a" and "b" and gives upper. Of two filters described x, the
  // later one, *.y, is kept.
  const struct {
    std::vector<std::pair<std::string, std::string>> filters;
    std::vector<std::string> types;
  } cases[] = {
      {{}, {}},
      {{{"Images", "*.png;*.jpg"}, {"All", "*.*"}}, {}},
      {{{"Images", "*.PNG; *.Jpg"}}, {"png", "jpg"}},
      {{{"Text", "*.*;*.txt"}}, {"", "txt"}},
      {{{"b", "*.b"}, {"a", "*.a"}, {"B", "*.upper"}}, {"upper"}},
      {{{"x", "*.x"}, {"x", "*.y"}}, {"y"}},
  };
  // From the page's list to the panel: filters in order of description, a
  // later one of the same description replacing the earlier.
  for (const auto& c : cases) {
    Send(2, "RunOpenDialog", {V("t"), V(Filters(c.filters)), V(true)});
    ASSERT_EQ(1u, macos_test::OpenPanels().size());
    EXPECT_EQ(c.types, macos_test::OpenPanels()[0].allowedFileTypes)
        << ::testing::PrintToString(c.filters);
    ASSERT_TRUE(macos_test::CompletePanel(0, NSModalResponseCancel));
  }
  // Items that are not filters are skipped.
  CefRefPtr<CefListValue> filters = Filters({{"Images", "*.PNG; *.Jpg"}, {"Text", "*.txt"}});
  // A third item that is a plain string instead of a dictionary.
  filters->SetString(2, "not a filter");
  Send(1, "RunOpenDialog", {V("t"), V(filters), V(false)});
  ASSERT_EQ(1u, macos_test::OpenPanels().size());
  EXPECT_EQ((std::vector<std::string>{"png", "jpg"}),
            macos_test::OpenPanels()[0].allowedFileTypes);
  EXPECT_FALSE(macos_test::OpenPanels()[0].allowsMultipleSelection);
}

TEST_F(DialogTest, SavePanelProposesTheNameAndAnswersOnePath) {
  Forget();
  Send(5, "RunSaveDialog", {V("Save"), V("report.txt"), V(Filters({{"Text", "*.txt"}}))});
  ASSERT_EQ(1u, macos_test::OpenPanels().size());
  const macos_test::PanelRecord panel = macos_test::OpenPanels()[0];
  EXPECT_FALSE(panel.isOpenPanel);
  EXPECT_EQ(window_, panel.window);
  EXPECT_EQ("report.txt", panel.nameFieldStringValue);
  EXPECT_TRUE(panel.canCreateDirectories);
  // Unlike the open panel, the save panel keeps no file types even when a filter is given.
  EXPECT_TRUE(panel.allowedFileTypes.empty());
  ASSERT_TRUE(macos_test::CompletePanel(0, NSModalResponseOK, {"/tmp/out/report.txt"}));
  // A save panel answers with the call id and the single chosen path.
  EXPECT_EQ(Sent{"InvokeCallback [INT 5,STRING \"/tmp/out/report.txt\"]"}, Replies());
  EXPECT_EQ(0, Dialog::LiveCount());
}

TEST_F(DialogTest, FolderPanelAnswersAnotherFolderButNotItsStart) {
  // Choosing the exact start string sends nothing. A start with a trailing slash differs as a
  // string from the chosen folder, so that choice is answered. Each reply has an INT 0 between the
  // id and the path.
  const struct {
    const char* start;
    const char* chosen;
    Sent sent;
  } cases[] = {
      {"/tmp/start", "/tmp/other", {"InvokeCallback [INT 6,INT 0,STRING \"/tmp/other\"]"}},
      {"/tmp/start", "/tmp/start", {}},
      {"/tmp/start/", "/tmp/start", {"InvokeCallback [INT 6,INT 0,STRING \"/tmp/start\"]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " -> " + c.chosen);
    Forget();
    Send(6, "RunSelectFolderDialog", {V(c.start)});
    ASSERT_EQ(1u, macos_test::OpenPanels().size());
    const macos_test::PanelRecord panel = macos_test::OpenPanels()[0];
    EXPECT_TRUE(panel.isOpenPanel);
    EXPECT_FALSE(panel.canChooseFiles);
    EXPECT_TRUE(panel.canChooseDirectories);
    EXPECT_FALSE(panel.allowsMultipleSelection);
    // rfind at position 0 returning 0 checks that the panel's directory begins with the start
    // path.
    EXPECT_EQ(0u, std::string(panel.directory).rfind("/tmp/start", 0));
    ASSERT_TRUE(macos_test::CompletePanel(0, NSModalResponseOK, {c.chosen}));
    EXPECT_EQ(c.sent, Replies());
  }
}

// Panels queue on one window; each answers with its own id.
TEST_F(DialogTest, SeveralPendingPanelsEachAnswerTheirOwnCall) {
  Forget();
  Send(21, "RunOpenDialog", {V("t"), V(Filters({})), V(false)});
  Send(22, "RunSaveDialog", {V("t"), V("x"), V(Filters({}))});
  ASSERT_EQ(2u, macos_test::OpenPanels().size());
  // The later panel is completed first; the replies follow the order of completion, and each
  // carries its own id.
  ASSERT_TRUE(macos_test::CompletePanel(1, NSModalResponseOK, {"/tmp/saved"}));
  ASSERT_TRUE(macos_test::CompletePanel(0, NSModalResponseOK, {"/tmp/opened"}));
  EXPECT_EQ((Sent{"InvokeCallback [INT 22,STRING \"/tmp/saved\"]",
                  "InvokeCallback [INT 21,STRING \"/tmp/opened\"]"}),
            Replies());
  EXPECT_EQ(0, Dialog::LiveCount());
}

// The browser may be gone by the time the user chooses.
TEST_F(DialogTest, APanelOutlivingItsWindowCompletesSafely) {
  Send(31, "RunOpenDialog", {V("t"), V(Filters({})), V(false)});
  Send(32, "RunSelectFolderDialog", {V("/tmp")});
  // Both panels are still pending once the window and its browser are gone; completing them
  // afterwards must still leave no Dialog alive.
  CloseMain();
  ASSERT_EQ(2u, macos_test::OpenPanels().size());
  ASSERT_TRUE(macos_test::CompletePanel(0, NSModalResponseOK, {"/tmp/a"}));
  ASSERT_TRUE(macos_test::CompletePanel(0, NSModalResponseOK, {"/tmp/b"}));
  EXPECT_EQ(0, Dialog::LiveCount());
}

}  // namespace
}  // namespace dispatch_test
