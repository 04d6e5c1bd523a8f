// The message-router handler and its system, database and window routers.
#include <fstream>

#include "CommandErrorCode.h"
#include "MessageRouterHandler.h"
#include "dispatch_test_support.h"
#include "korvel/DBManager.h"

namespace dispatch_test {
namespace {

// Records each answer as "ok <response>" or "fail <code> <message>", so a test can check both
// which answer came and how many times the router answered.
class QueryCallback : public CefMessageRouterBrowserSide::Callback {
 public:
  void Success(const CefString& response) override {
    answers.push_back("ok " + response.ToString());
  }
  void Failure(int code, const CefString& message) override {
    answers.push_back("fail " + std::to_string(code) + " " + message.ToString());
  }
  std::vector<std::string> answers;
  IMPLEMENT_REFCOUNTING(QueryCallback);
};

// Takes the queries that begin with "last:".
class LastHandler : public CefMessageRouterBrowserSide::Handler {
 public:
  bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64, const CefString& request,
               bool, CefRefPtr<Callback> callback) override {
    // `rfind` with start position 0 matches only at the beginning, so this is a prefix test; any
    // other request is declined by returning false.
    if (request.ToString().rfind("last:", 0) != 0) return false;
    callback->Success("last " + request.ToString());
    return true;
  }
};

class RouterTest : public DispatchTest {
 protected:
  // "taken: <answers>" or "declined".
  static std::string Query(CefRefPtr<CefBrowser> browser, const std::string& request) {
    // A fresh callback for each query keeps one query's answers apart from the next one's.
    CefRefPtr<QueryCallback> callback = new QueryCallback();
    const bool taken = pontis::MessageRouterHandler::GetInstance()->OnQuery(
        browser, browser ? browser->GetMainFrame() : nullptr, 1, request, false,
        callback.get());
    // A declined query that still answered is reported separately so that it cannot pass as a
    // plain "declined".
    if (!taken) return callback->answers.empty() ? "declined" : "declined, answered anyway";
    // More than one answer comes back as a count instead of the first answer, so a query answered
    // twice fails its expectation.
    if (callback->answers.size() != 1) return "answered " + std::to_string(callback->answers.size()) + " times";
    return callback->answers[0];
  }
};

TEST_F(RouterTest, ScreenDatabaseAndWindowQueries) {
  Fake main = AddFake(L"main");
  ASSERT_TRUE(DBManager::GetInstance()->initDataBase(":memory:"));
  // The full screen is 1920x1080 and the second rectangle is 1920x1057; the expected screen answer
  // carries 1920 and 1080.
  macos_test::SetMainScreen(NSMakeRect(0, 0, 1920, 1080), NSMakeRect(0, 0, 1920, 1057));
  const std::string marker = "DatabaseService.query:";
  struct Case {
    std::string request;
    std::string answer;
  } cases[] = {
      {"SystemService.GetScreenInfo", "ok {\"width\":1920,\"height\":1080}"},
      {"SystemService.GetScreenInfo ", "declined"},
      {"systemservice.getscreeninfo", "declined"},
      {marker + "SELECT 1 AS one", "ok {\"code\":0,\"rows\":[{\"one\":1}],\"changes\":0,\"lastInsertId\":0}"},
      // The statement is what follows the marker, wherever it stands.
      {"xyz" + marker + "SELECT 2 AS two", "ok {\"code\":0,\"rows\":[{\"two\":2}],\"changes\":0,\"lastInsertId\":0}"},
      {marker, "ok {\"code\":0,\"rows\":[],\"changes\":0,\"lastInsertId\":0}"},
      // The database router is asked before the window router.
      {marker + "SELECT 'WindowServiceRouter' AS w",
       "ok {\"code\":0,\"rows\":[{\"w\":\"WindowServiceRouter\"}],\"changes\":0,\"lastInsertId\":0}"},
      {"WindowServiceRouter" "main$show", "ok ok"},
      {"prefix WindowServiceRouter" "main$hide", "ok ok"},
      {"WindowServiceRouter" "main$Show", "fail 5 unknown action"},
      {"WindowServiceRouter" "main$minimize", "fail 5 unknown action"},
      {"WindowServiceRouter" "$main$show", "fail 3 bad arguments"},
      {"WindowServiceRouter" "main", "fail 3 bad arguments"},
      {"WindowServiceRouter", "fail 3 bad arguments"},
      {"WindowServiceRouter" "nobody$close", "fail 9 no such window"},
      {"something else", "declined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(c.answer, Query(main.browser, c.request));
  }
  // Only the show and hide queries reached the fake window; unknown actions, bad arguments and the
  // unknown window left no entry in the log.
  EXPECT_EQ((std::vector<std::string>{"main.Show()", "main.Hide()"}), log);
  // Close is checked apart from the table, after the log check, so its entry comes last; it is
  // logged as "Close(0)".
  EXPECT_EQ("ok ok", Query(main.browser, "WindowServiceRouter" "main$close"));
  EXPECT_EQ((std::vector<std::string>{"main.Show()", "main.Hide()", "main.Close(0)"}), log);
}

// A window query that waited while the browser of its page closed (a quit,
// a parent closing its child) acts on no window.
TEST_F(RouterTest, AWindowQueryOfABrowserThatClosedActsOnNoWindow) {
  Fake main = AddFake(L"main");
  CefRefPtr<CefBrowser> gone = LooseBrowser();
  CefRefPtr<CefFrame> frame = gone->GetMainFrame();
  // The browser is force-closed, and the test waits until the client handler no longer counts it
  // as open before querying with its saved frame.
  gone->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(cef_engine::RunUntil([&] { return !shell()->clientHandler()->IsOpen(gone); }));
  // The frame still reports the blank page, so the failure below comes from the closed browser and
  // not from a refusal of the page.
  ASSERT_EQ(BlankUrl(), frame->GetURL().ToString());  // still the trusted page
  for (const char* action : {"close", "hide", "show"}) {
    SCOPED_TRACE(action);
    CefRefPtr<QueryCallback> callback = new QueryCallback();
    EXPECT_TRUE(pontis::MessageRouterHandler::GetInstance()->OnQuery(
        gone, frame, 1, std::string("WindowServiceRouter" "main$") + action, false,
        callback.get()));
    // Each action is answered exactly once with "no such window", even though a window named
    // "main" exists.
    EXPECT_EQ(std::vector<std::string>{"fail 9 no such window"}, callback->answers);
  }
  // The window named in the queries was never touched, and the hide query below shows that it
  // still answers to its own browser.
  EXPECT_TRUE(log.empty());
  EXPECT_EQ("ok ok", Query(main.browser, "WindowServiceRouter" "main$hide"));
  EXPECT_EQ(std::vector<std::string>{"main.Hide()"}, log);
}

TEST_F(RouterTest, UntrustedPagesAreRefusedBeforeAnyRouter) {
  Fake main = AddFake(L"main");
  // A local page in the temporary folder stands for a page outside the application.
  std::ofstream(TempFolder() + "/page.html") << "<html></html>";
  CefRefPtr<CefBrowser> stranger = LooseBrowser("file://" + TempFolder() + "/page.html");
  EXPECT_EQ("fail -1 The query has been canceled",
            Query(stranger, "WindowServiceRouter" "main$close"));
  EXPECT_EQ("fail -1 The query has been canceled",
            Query(stranger, "DatabaseService.query:SELECT 'private'"));
  // A query with no browser and no frame is cancelled the same way as one from an untrusted page.
  EXPECT_EQ("fail -1 The query has been canceled", Query(nullptr, "SystemService.GetScreenInfo"));
  EXPECT_TRUE(log.empty());  // nothing closed
  const std::string text = LogText();
  // The refusal names the page's address, but the checks below require that the query text,
  // including "private" and "main$close", never reaches the log.
  EXPECT_NE(std::string::npos, text.find("query refused, the page is not trusted: file://" + TempFolder()));
  EXPECT_EQ(std::string::npos, text.find("private"));
  EXPECT_EQ(std::string::npos, text.find("main$close"));
}

TEST_F(RouterTest, RegisteredHandlersComeAfterTheBuiltInOnes) {
  Fake main = AddFake(L"main");
  // The instance lives for the process and keeps what it is given; only
  // the first test run in this process adds it.
  static bool registered = false;
  if (!registered) {
    pontis::MessageRouterHandler::GetInstance()->RegisterHandler(new LastHandler());
    registered = true;
  }
  EXPECT_EQ("ok last last:anything", Query(main.browser, "last:anything"));
  // A request with the handler's prefix that also holds the window marker is answered by the
  // window router, so the built-in routers are asked first.
  EXPECT_EQ("ok ok", Query(main.browser, "last:WindowServiceRouter" "main$show"));
  // Text that no router and no registered handler takes is declined.
  EXPECT_EQ("declined", Query(main.browser, "anything"));
}

}  // namespace
}  // namespace dispatch_test
