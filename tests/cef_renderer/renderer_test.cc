// Pages in a real renderer: sub-processes of the test renderer program, and
// the same paths again with the renderer on a thread of the test process.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "renderer_test_support.h"

namespace renderer_test {
namespace {

using Strings = std::vector<std::string>;

// Answers true only once the process no longer exists; a pid of zero or below answers false,
// because kill() would then address process groups rather than one process.
bool ProcessGone(int pid) { return pid > 0 && ::kill(pid, 0) != 0; }

// Reads the whole file in one step by streaming its buffer into a string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_P(RendererTest, PageRunsAfterItsContextIsAnnouncedAndItsConsoleArrives) {
  const std::string url = WritePage(
      "page.html",
      "<html><head><title>T</title></head><body>\n"
      "<script>\n"
      "console.log('handler ' + fromHandler + ' ext ' + testExt.twice(21));\n"
      "console.log('router ' + typeof cefQuery + ' ' + typeof cefQueryCancel);\n"
      "</script></body></html>\n");
  CefRefPtr<CefBrowser> browser = Open(url);
  ASSERT_TRUE(browser);
  // WaitForLoads waits for the page to finish before the events and console are compared.
  ASSERT_TRUE(WaitForLoads(browser, 1));
  // The client records the load callbacks in order; the error code is absent because this load
  // succeeded with status 200.
  EXPECT_EQ((Strings{"Loading", "LoadStart " + url, "LoadEnd 200", "Loaded"}),
            client_->events);
  // OnWebKitInitialized ran once, before the context; the extension and the
  // router's functions are in the page.
  EXPECT_EQ((Strings{"handler 1 ext 42", "router function function"}),
            Console(browser));

  const auto created = client_->Named("ContextCreated");
  ASSERT_EQ(1u, created.size());
  // The ContextCreated message's arguments are the URL, the main frame's identifier carried as a
  // double, and two flags.
  CefRefPtr<CefListValue> args = created[0]->GetArgumentList();
  EXPECT_EQ(url, args->GetString(0).ToString());
  EXPECT_EQ(static_cast<double>(browser->GetMainFrame()->GetIdentifier()),
            args->GetDouble(1));
  EXPECT_TRUE(args->GetBool(2));
  EXPECT_TRUE(args->GetBool(3));  // the frame's current context is the new one
  EXPECT_TRUE(created[0]->IsReadOnly());

  const auto console = cef_engine::ConsoleMessages(browser->GetIdentifier());
  ASSERT_EQ(2u, console.size());
  EXPECT_EQ(url, console[0].source);
  EXPECT_EQ(3, console[0].line);
  EXPECT_EQ(1, console[0].level);
  // The client formats each message as "text @source:line", so only the first of the two messages
  // is checked here.
  EXPECT_EQ("handler 1 ext 42 @" + url + ":3", client_->console.at(0));

  // Written to the engine log as the engine writes page messages:
  // [MMDD/HHMMSS.mmm:INFO:CONSOLE(3)] "message", source: url (3)
  const std::string log = ReadFile(log_file_);
  const std::string tail = ":INFO:CONSOLE(3)] \"handler 1 ext 42\", source: " +
                           url + " (3)\n";
  const size_t at = log.find(tail);
  ASSERT_NE(std::string::npos, at) << log;
  const size_t start = log.rfind('\n', at) + 1;  // npos + 1 == 0
  // The text between the line start and the tail is the bracketed stamp "[MMDD/HHMMSS.mmm": 1 + 4
  // + 1 + 6 + 1 + 3 = 16 characters.
  const std::string head = log.substr(start, at - start);
  ASSERT_EQ(16u, head.size()) << head;
  // Positions 0, 5 and 12 hold the bracket, slash and dot; every other position must be a digit.
  for (size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    if (i == 0) EXPECT_EQ('[', c);
    else if (i == 5) EXPECT_EQ('/', c);
    else if (i == 12) EXPECT_EQ('.', c);
    else EXPECT_TRUE(c >= '0' && c <= '9') << head;
  }
}

TEST_P(RendererTest, ScriptsRunInTheCurrentPageAndEachLoadGetsAFreshContext) {
  const std::string url = WritePage("page.html", "<script>var counter = 5;</script>");
  CefRefPtr<CefBrowser> browser = Open(url);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForLoads(browser, 1));

  // The page set counter to 5, so this script logs "counter 6"; the variable persists between
  // scripts in the same context.
  browser->GetMainFrame()->ExecuteJavaScript(
      "console.log('counter ' + (counter + 1))", "x.js", 1);
  EXPECT_TRUE(WaitForConsole(browser, "counter 6"));

  // From the renderer side: the frame's ExecuteJavaScript, Eval on the
  // frame's context, and tasks on the renderer thread.
  CefRefPtr<CefListValue> args = CefListValue::Create();
  // Run assigns 10 from the renderer side, so the Eval below doubles it to "20".
  args->SetString(0, "counter = 10; console.log('run ' + counter)");
  ASSERT_TRUE(Send(browser, "Run", args));
  EXPECT_TRUE(WaitForConsole(browser, "run 10"));
  args->SetString(0, "String(counter * 2)");
  ASSERT_TRUE(Send(browser, "Eval", args));
  ASSERT_TRUE(Send(browser, "PostTask"));
  // Only Posted is waited for; EvalResult is then read at once, which relies on the renderer's
  // answers arriving in the order Eval and PostTask were sent.
  ASSERT_TRUE(WaitForMessages("Posted", 1));
  ASSERT_EQ(1u, client_->Named("EvalResult").size());
  // EvalResult carries a success flag, the result string and a third flag, all expected true.
  CefRefPtr<CefListValue> eval = client_->Named("EvalResult")[0]->GetArgumentList();
  EXPECT_TRUE(eval->GetBool(0));
  EXPECT_EQ("20", eval->GetString(1).ToString());
  EXPECT_TRUE(eval->GetBool(2));
  EXPECT_TRUE(client_->Named("Posted")[0]->GetArgumentList()->GetBool(0));

  // A document given as text, under a URL of another scheme.
  browser->GetMainFrame()->LoadString(
      "<script>console.log('fresh ' + typeof counter)</script>",
      "http://example.test/doc");
  // The text load counts as the second load; typeof counter is "undefined" because the new
  // document has a fresh context.
  ASSERT_TRUE(WaitForLoads(browser, 2));
  EXPECT_TRUE(WaitForConsole(browser, "fresh undefined"));
  EXPECT_EQ("http://example.test/doc", browser->GetMainFrame()->GetURL().ToString());
  // Only the first page's context has been released so far, and it is named by that page's URL.
  ASSERT_EQ(1u, client_->Named("ContextReleased").size());
  EXPECT_EQ(url, client_->Named("ContextReleased")[0]->GetArgumentList()
                     ->GetString(0).ToString());

  // A file that is not there.
  client_->events.clear();
  browser->GetMainFrame()->LoadURL("file:///no/such/page.html");
  ASSERT_TRUE(WaitForLoads(browser, 3));
  EXPECT_EQ((Strings{"Loading", "LoadStart file:///no/such/page.html",
                     "LoadError -6", "Loaded"}),
            client_->events);

  // A load the renderer asks for goes through the browser like any other.
  args->SetString(0, url);
  // The renderer's request is the fourth load; loaded_urls shows the browser process carried it
  // out.
  ASSERT_TRUE(Send(browser, "Navigate", args));
  ASSERT_TRUE(WaitForLoads(browser, 4));
  EXPECT_EQ(url, browser->GetMainFrame()->GetURL().ToString());
  EXPECT_EQ(url, cef_engine::GetBrowserInfo(browser->GetIdentifier())
                     ->loaded_urls.back());
}

// A page goes elsewhere through location; the browser process starts the
// navigation, with the address resolved against the page.
TEST_P(RendererTest, APageNavigatesItselfThroughLocation) {
  const std::string first = WritePage("first.html", "<script>console.log('first');</script>");
  const std::string second = WritePage("second.html", "<script>console.log('second');</script>");
  CefRefPtr<CefBrowser> browser = Open(first);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForLoads(browser, 1));
  // Each case's relative address resolves against the current page: 'second.html' becomes the
  // second file's URL and './second.html?x=1' keeps its query.
  const struct {
    std::string script;
    std::string url;
  } cases[] = {
      {"location.href = 'second.html';", second},
      {"location.assign('" + first + "');", first},
      {"window.location = './second.html?x=1';", second + "?x=1"},
      {"location.replace('first.html#top');", first + "#top"},
      {"location.reload();", first + "#top"},
  };
  // Starts at 1 for the initial load; each case must add exactly one more.
  int loads = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    browser->GetMainFrame()->ExecuteJavaScript(c.script, "", 0);
    ASSERT_TRUE(WaitForLoads(browser, ++loads));
    EXPECT_EQ(c.url, browser->GetMainFrame()->GetURL().ToString());
    EXPECT_EQ(c.url, cef_engine::GetBrowserInfo(browser->GetIdentifier())->loaded_urls.back());
  }
  // Reading it changes nothing.
  browser->GetMainFrame()->ExecuteJavaScript(
      "console.log('at ' + location.href + ' ' + String(window.location));", "", 0);
  // Both spellings give the current URL with its fragment.
  EXPECT_TRUE(WaitForConsole(browser, "at " + first + "#top " + first + "#top"));
}

TEST_P(RendererTest, ProcessMessagesRoundTripInOrderWithEveryValueType) {
  CefRefPtr<CefBrowser> browser = Open("about:blank");
  ASSERT_TRUE(browser);
  // Sent at once: whatever goes before the renderer is up waits for it.
  CefRefPtr<CefListValue> values = CefListValue::Create();
  values->SetNull(1);
  values->SetBool(2, true);
  // Written as a subtraction because the literal 2147483648 does not fit in an int.
  values->SetInt(3, -2147483647 - 1);
  values->SetDouble(4, -0.125);
  // The length 16 spans the whole literal, each escape counting as one byte, so the trailing
  // newline is included.
  values->SetString(5, std::string("h\xc3\xa9llo \xf0\x9f\x98\x80 \"q\"\n", 16));
  // The bytes include 0 and 255, the two extremes.
  const unsigned char bytes[] = {0, 1, 2, 255};
  values->SetBinary(6, CefBinaryValue::Create(bytes, sizeof(bytes)));
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetInt("a", 1);
  CefRefPtr<CefListValue> inner = CefListValue::Create();
  inner->SetString(0, "x");
  inner->SetDouble(1, 1e300);
  dict->SetList("nested", inner);
  // An empty dictionary must also survive the round trip.
  dict->SetDictionary("empty", CefDictionaryValue::Create());
  values->SetDictionary(7, dict);
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetNull(0);
  list->SetBool(1, false);
  values->SetList(8, list);

  const int kCount = 200;
  for (int i = 0; i < kCount; ++i) {
    values->SetInt(0, i);
    // Each echo must carry the i current at its send, so the test holds only if each send takes
    // the list's contents at that moment.
    ASSERT_TRUE(Send(browser, "Echo", values));
  }
  ASSERT_TRUE(WaitForMessages("Echo", kCount));
  const auto echoes = client_->Named("Echo");
  for (int i = 0; i < kCount; ++i) {
    CefRefPtr<CefListValue> got = echoes[i]->GetArgumentList();
    // The echo has one more element than was sent, appended by the renderer.
    ASSERT_EQ(values->GetSize() + 1, got->GetSize());
    EXPECT_EQ(i, got->GetInt(0));
    // Starts at 1 because index 0 differs on every send and was checked above.
    for (size_t k = 1; k < values->GetSize(); ++k)
      EXPECT_TRUE(got->GetValue(k)->IsEqual(values->GetValue(k))) << k;
    EXPECT_TRUE(got->GetBool(values->GetSize()));  // read-only in the renderer
    EXPECT_TRUE(echoes[i]->IsReadOnly());
  }
}

TEST_P(RendererTest, BrowsersKeepTheirOwnPages) {
  const std::string a = WritePage("a.html", "<script>console.log('a')</script>");
  const std::string b = WritePage("b.html", "<script>console.log('b')</script>");
  CefRefPtr<CefBrowser> first = Open(a);
  CefRefPtr<CefBrowser> second = Open(b);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(WaitForLoads(first, 1));
  ASSERT_TRUE(WaitForLoads(second, 1));
  EXPECT_EQ(Strings{"a"}, Console(first));
  EXPECT_EQ(Strings{"b"}, Console(second));
  // With real processes each browser gets its own renderer; on a thread no process id is reported,
  // so the answer is 0.
  if (process_mode()) {
    EXPECT_NE(cef_engine::RendererProcessId(first->GetIdentifier()),
              cef_engine::RendererProcessId(second->GetIdentifier()));
  } else {
    EXPECT_EQ(0, cef_engine::RendererProcessId(first->GetIdentifier()));
  }
}

TEST_P(RendererTest, RouterQueriesAnswerCancelAndEndWithTheirPage) {
  const std::string url = WritePage(
      "queries.html",
      "<script>\n"
      "function log(s) { console.log(s); }\n"
      "cefQuery({request: 'echo:hi', onSuccess: function (r) { log('success ' + r); },\n"
      "          onFailure: function (c, m) { log('wrong ' + c); }});\n"
      "cefQuery({request: 'fail', onFailure: function (c, m) { log('failure ' + c + ' ' + m); }});\n"
      "cefQuery({request: 'nobody', onFailure: function (c, m) { log('unhandled ' + c + ' ' + m); }});\n"
      "cefQuery({request: 'stream', persistent: true,\n"
      "          onSuccess: function (r) { log('stream ' + r); }});\n"
      "var h = cefQuery({request: 'hold', onSuccess: function (r) { log('hold ' + r); }});\n"
      "log('ids ' + (h > 0) + ' cancel ' + cefQueryCancel(h) + ' ' + cefQueryCancel(h));\n"
      "try { cefQuery('bad'); } catch (e) { log('error ' + e.message); }\n"
      "try { cefQuery({request: 1}); } catch (e) { log('error ' + e.message); }\n"
      "</script>\n");
  CefRefPtr<CefBrowser> browser = Open(url);
  ASSERT_TRUE(browser);
  // The four replies arrive asynchronously and in no fixed order, so each is awaited separately.
  ASSERT_TRUE(WaitForConsole(browser, "stream 2"));
  ASSERT_TRUE(WaitForConsole(browser, "unhandled -1 The query has been canceled"));
  ASSERT_TRUE(WaitForConsole(browser, "failure 7 refused"));
  ASSERT_TRUE(WaitForConsole(browser, "success hi"));
  const Strings console = Console(browser);
  // The first three lines are logged synchronously while the script runs, before any reply, so
  // they come first. A second cancel of the same id answers false.
  EXPECT_EQ("ids true cancel true false", console.at(0));
  EXPECT_EQ("error Invalid arguments; expecting a single object", console.at(1));
  EXPECT_EQ("error Invalid arguments; object member 'request' is required and "
            "must have type string",
            console.at(2));
  // The browser-side handler must also hear that the held query was canceled.
  ASSERT_TRUE(cef_engine::RunUntil([&] {
    for (const auto& e : queries_.log)
      if (e == "canceled hold") return true;
    return false;
  }));
  // Only the persistent stream query is still open; the others were answered, refused or canceled.
  EXPECT_EQ(1, client_->router->GetPendingCount(browser, nullptr));
  ASSERT_TRUE(Send(browser, "Pending"));
  ASSERT_TRUE(WaitForMessages("Pending", 1));
  EXPECT_EQ(1, client_->Named("Pending")[0]->GetArgumentList()->GetInt(0));

  // The browser side ends the persistent query: the page hears -1.
  browser->GetMainFrame()->ExecuteJavaScript(
      "cefQuery({request: 'stream', persistent: true, onSuccess: function () {},"
      " onFailure: function (c, m) { console.log('ended ' + c + ' ' + m); }});",
      "", 1);
  // The new persistent query brings the count to 2. CancelPending with no handler then ends every
  // pending query of this browser.
  ASSERT_TRUE(cef_engine::RunUntil(
      [&] { return client_->router->GetPendingCount(browser, nullptr) == 2; }));
  client_->router->CancelPending(browser, nullptr);
  EXPECT_TRUE(WaitForConsole(browser, "ended -1 The query has been canceled"));

  // A query left open when its page goes is canceled on both sides.
  browser->GetMainFrame()->ExecuteJavaScript(
      "cefQuery({request: 'hold', onFailure: function () { console.log('no'); }});",
      "", 1);
  // The cancel above left nothing pending, so the new held query makes the count 1.
  ASSERT_TRUE(cef_engine::RunUntil(
      [&] { return client_->router->GetPendingCount(browser, nullptr) == 1; }));
  browser->GetMainFrame()->LoadURL("about:blank");
  ASSERT_TRUE(WaitForLoads(browser, 2));
  ASSERT_TRUE(Send(browser, "Pending"));
  ASSERT_TRUE(WaitForMessages("Pending", 2));
  EXPECT_EQ(0, client_->Named("Pending")[1]->GetArgumentList()->GetInt(0));
  EXPECT_EQ(0, client_->router->GetPendingCount(browser, nullptr));
  // One cancellation came from cefQueryCancel, the other from the page going away.
  EXPECT_EQ(2, std::count(queries_.log.begin(), queries_.log.end(), "canceled hold"));
  // The held query's onFailure must not run in the page it belonged to.
  for (const std::string& m : Console(browser)) EXPECT_NE("no", m);
}

TEST_P(RendererTest, PageTimersRun) {
  const std::string url = WritePage(
      "timers.html",
      "<script>var n = 0; var i = setInterval(function () {\n"
      "  if (++n == 3) { clearInterval(i); console.log('interval ' + n); } }, 10);\n"
      "setTimeout(function () { console.log('timeout'); }, 200);</script>");
  // Set before the page opens so that its timers are measured on the engine clock.
  if (!process_mode()) cef_engine::UseManualClock(true);
  CefRefPtr<CefBrowser> browser = Open(url);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForLoads(browser, 1));
  if (!process_mode()) {
    // In this process the page's time is the engine clock.
    cef_engine::RunUntilIdle();
    // After 10 and 20 ms the interval has run twice, so n is 2 and nothing has been logged.
    for (int step = 0; step < 2; ++step) {
      cef_engine::AdvanceClock(10);
      cef_engine::RunUntilIdle();
    }
    EXPECT_TRUE(Console(browser).empty());
    cef_engine::AdvanceClock(10);
    cef_engine::RunUntilIdle();
    EXPECT_EQ(Strings{"interval 3"}, Console(browser));
    // At 30 + 169 = 199 ms the 200 ms timeout is not yet due; one more millisecond makes it due.
    cef_engine::AdvanceClock(169);
    cef_engine::RunUntilIdle();
    EXPECT_EQ(Strings{"interval 3"}, Console(browser));
    cef_engine::AdvanceClock(1);
    cef_engine::RunUntilIdle();
    EXPECT_EQ((Strings{"interval 3", "timeout"}), Console(browser));
    // Restores the real clock for the tests that follow.
    cef_engine::UseManualClock(false);
    return;
  }
  ASSERT_TRUE(WaitForConsole(browser, "timeout"));
  EXPECT_EQ((Strings{"interval 3", "timeout"}), Console(browser));
}

// Each test runs twice, once per mode, named by ModeName.
INSTANTIATE_TEST_SUITE_P(Modes, RendererTest,
                         ::testing::Values(Mode::kProcess, Mode::kSingleProcess),
                         ModeName);

// ---- renderer processes ------------------------------------------------------

class RendererProcessTest : public RendererTest {};

struct Death {
  // When how is not "kill", it is sent to the renderer as a message name.
  const char* how;  // a message to the renderer, or "kill"
  cef_termination_status_t status;
};

TEST_P(RendererProcessTest, DeathIsReportedAndAReloadStartsANewRenderer) {
  const Death deaths[] = {
      {"kill", TS_PROCESS_WAS_KILLED},
      {"Crash", TS_PROCESS_CRASHED},
      {"Exit", TS_ABNORMAL_TERMINATION},
      {"BadFrame", TS_PROCESS_WAS_KILLED},  // the browser kills it
  };
  const std::string url = WritePage("page.html", "<script>console.log('up')</script>");
  CefRefPtr<CefBrowser> browser = Open(url);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForLoads(browser, 1));
  int loads = 1;
  for (const Death& death : deaths) {
    SCOPED_TRACE(death.how);
    // Read again each round because every reload starts a renderer with a new pid.
    const int pid = cef_engine::RendererProcessId(browser->GetIdentifier());
    ASSERT_GT(pid, 0);
    // Cleared so that only this death is reported.
    client_->terminations.clear();
    if (std::string(death.how) == "kill")
      ASSERT_EQ(0, ::kill(pid, SIGKILL));
    else
      ASSERT_TRUE(Send(browser, death.how));
    ASSERT_TRUE(cef_engine::RunUntil([&] { return !client_->terminations.empty(); }));
    // Exactly one termination is expected, with the status matching how the renderer ended.
    EXPECT_EQ(std::vector<int>{death.status}, client_->terminations);
    // Right after the death the browser has no renderer.
    EXPECT_EQ(0, cef_engine::RendererProcessId(browser->GetIdentifier()));
    EXPECT_TRUE(cef_engine::RunUntil([&] { return ProcessGone(pid); }));

    // What the shell does after a crash: load the frame's URL again.
    EXPECT_EQ(url, browser->GetMainFrame()->GetURL().ToString());
    // Reloading the same URL is what starts the next renderer.
    browser->GetMainFrame()->LoadURL(browser->GetMainFrame()->GetURL());
    ASSERT_TRUE(WaitForLoads(browser, ++loads));
    const int next = cef_engine::RendererProcessId(browser->GetIdentifier());
    EXPECT_GT(next, 0);
    EXPECT_NE(pid, next);
    // Each load logs "up" once and the console record spans every renderer, so its size equals the
    // load count.
    EXPECT_EQ(static_cast<size_t>(loads), Console(browser).size());
  }
}

TEST_P(RendererProcessTest, ClosingTheBrowserEndsItsRenderer) {
  CefRefPtr<CefBrowser> browser = Open("about:blank");
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForLoads(browser, 1));
  const int pid = cef_engine::RendererProcessId(browser->GetIdentifier());
  ASSERT_GT(pid, 0);
  // Forces the close.
  browser->GetHost()->CloseBrowser(true);
  // Gone and reaped (a zombie would still answer kill(pid, 0)).
  EXPECT_TRUE(cef_engine::RunUntil([&] { return ProcessGone(pid); }));
  // Closing is not reported as a termination.
  EXPECT_TRUE(client_->terminations.empty());
}

// Only the process mode is instantiated, since these tests kill and count real renderer processes.
INSTANTIATE_TEST_SUITE_P(Modes, RendererProcessTest,
                         ::testing::Values(Mode::kProcess), ModeName);

}  // namespace
}  // namespace renderer_test
