/*
 * Tests page::PageScriptHost through a fixture that opens a page at a URL, collects its console
 * messages and context lifecycle events, and evaluates probe scripts in the page's context. The
 * tests cover window and document globals, DOM-style events, and console routing with source and
 * line. They also cover timers driven by the test's own clock through NextTimerDue and
 * RunDueTimers, extensions that exist before page scripts run, a file loader that runs scripts in
 * document order, and Release. Two load tests run a hundred thousand distinct script texts and
 * check that resident memory stops growing after a settling period. Pages for the loader tests are
 * written to a temporary directory that TearDown removes.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/cef_v8.h"
#include "libcef/renderer/page/html_document.h"
#include "libcef/renderer/page/page_script_host.h"
#include "v8_test_util.h"

namespace {

namespace fs = std::filesystem;
using page::ConsoleLevel;
using page::ConsoleMessage;

// The bytes of this process in memory.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  // statm's first two fields are the total and resident sizes in pages; only the resident one is
  // kept and scaled by the page size. If the file cannot be read, both stay 0 and the result is 0.
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A page in a fresh context, with its console collected.
class PageTest : public ::testing::Test {
 protected:
  // registry_ is declared before registry_scope_, so it already exists when the scope takes its
  // address; members are destroyed in reverse, so the scope goes first.
  PageTest() : registry_scope_(&registry_) {}

  void TearDown() override {
    // The page and its context are destroyed before the files it loaded are deleted; remove_all
    // runs only when MakeDir produced a directory.
    host_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  page::PageScriptHost& Open(const std::string& url) {
    page::PageScriptHost::Options options;
    // Every console message is kept in arrival order, so tests can index console_ by position
    // after a call.
    options.console = [this](const ConsoleMessage& m) { console_.push_back(m); };
    options.on_context_created = [this](CefRefPtr<CefV8ContextImpl> context) {
      events_.push_back("created");
      EXPECT_TRUE(context->IsValid());
    };
    // The label records whether the context was still valid while the callback ran; the tests
    // expect "released(valid)", so the host calls it before invalidating the context.
    options.on_context_released = [this](CefRefPtr<CefV8ContextImpl> context) {
      events_.push_back(context->IsValid() ? "released(valid)" : "released(invalid)");
    };
    // Assigning to host_ destroys any page opened earlier once the new one has been built; the
    // compile test relies on this to get a fresh page for each way.
    host_ = std::make_unique<page::PageScriptHost>(url, options);
    return *host_;
  }

  page::PageScriptHost& OpenBlank() {
    page::PageScriptHost& host = Open("about:blank");
    // The console is cleared after loading, so each test sees only the messages its own scripts
    // produce.
    EXPECT_TRUE(host.Load());
    console_.clear();
    return host;
  }

  std::string Run(const std::string& code) {
    CefRefPtr<CefV8Value> retval;
    CefRefPtr<CefV8Exception> exception;
    if (!host_->Context()->Eval(code, "test://run.js", 1, retval, exception))
      return "threw " + exception->GetMessage().ToString();
    // Probes therefore end with a string expression; numbers and other values come back as "(not a
    // string)", which no test expects.
    return retval->IsString() ? retval->GetStringValue().ToString() : "(not a string)";
  }

  std::string MakeDir() {
    // mkdtemp replaces the six X's in place; on failure dir_ stays empty, so TearDown removes
    // nothing.
    char tmpl[] = "/tmp/pontis_page_XXXXXX";
    const char* made = mkdtemp(tmpl);
    EXPECT_TRUE(made);
    dir_ = made ? made : "";
    return dir_;
  }
  void Write(const std::string& relative, const std::string& text) {
    fs::path p = fs::path(dir_) / relative;
    // Parent directories are created first, so relative paths such as "html/js/first.js" can be
    // written into a fresh directory.
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  cefv8::ExtensionRegistry registry_;
  // Holds registry_ as the active extension registry for the fixture's lifetime, which is how
  // extensions registered in a test reach the page.
  cefv8::ScopedExtensionRegistry registry_scope_;
  std::unique_ptr<page::PageScriptHost> host_;
  // Filled only through the console callback set in Open.
  std::vector<ConsoleMessage> console_;
  // Filled by the created and released callbacks set in Open, in the order they fire.
  std::vector<std::string> events_;
  // Empty unless MakeDir succeeded; both TearDown and the loader tests build paths from it.
  std::string dir_;
};

TEST_F(PageTest, WindowIsTheGlobalObject) {
  OpenBlank();
  EXPECT_EQ("true true true", Run("String(window === this) + ' ' + String(self === window) + ' ' +"
                                  " String(window.document === document)"));
  // href is "about:blank" (11 characters), so slicing String(location) from 11 leaves "" only when
  // it equals href, and the total is exactly "about:blank".
  EXPECT_EQ("about:blank", Run("location.href + String(location)"
                               ".slice(location.href.length)"));
}

TEST_F(PageTest, DocumentEventsReachListenersInOrder) {
  OpenBlank();
  // Listener a is added twice but must run once; c is an object whose handleEvent is called; the
  // 'other' listener must not run; dispatch returns true because nothing cancelled the event.
  EXPECT_EQ("a:7:true,b:7:true,c:7:true|true",
            Run("var seen = [];"
                "function a(e) { seen.push('a:' + e.detail.n + ':' + (this === document)); }"
                "function b(e) { seen.push('b:' + e.detail.n + ':' + (e.target === document)); }"
                "var c = { handleEvent: function (e) { seen.push('c:' + e.detail.n + ':' +"
                "  (e.type === 'native')); } };"
                "document.addEventListener('native', a);"
                "document.addEventListener('native', b, false);"
                "document.addEventListener('native', a);"  // once only
                "document.addEventListener('native', c, {capture: false});"
                "document.addEventListener('other', function () { seen.push('wrong'); });"
                "var r = document.dispatchEvent(new CustomEvent('native', {detail: {n: 7}}));"
                "seen.join() + '|' + r"));

  // Removal; a listener removed by an earlier one is skipped, one added
  // during a dispatch waits for the next.
  EXPECT_EQ("b:1:true,c:1:true|first,first,added",
            Run("var log = [];"
                "document.removeEventListener('native', a);"
                "seen = [];"
                "document.dispatchEvent(new CustomEvent('native', {detail: {n: 1}}));"
                "function second() { log.push('second'); }"
                "document.addEventListener('x', function () {"
                "  log.push('first');"
                "  document.removeEventListener('x', second);"
                "  document.addEventListener('x', function () { log.push('added'); });"
                "});"
                "document.addEventListener('x', second);"
                "document.dispatchEvent(new Event('x'));"
                "document.dispatchEvent(new Event('x'));"
                "seen.join() + '|' + log.join()"));
}

TEST_F(PageTest, EventObjectsBehaveLikeTheDom) {
  OpenBlank();
  // Dispatching the cancelable event returns false, so its negation is true, and defaultPrevented
  // is true. The plain CustomEvent is not cancelable, so preventDefault has no effect, dispatch
  // returns true, and its detail defaults to null.
  EXPECT_EQ("true|false|null|false",
            Run("document.addEventListener('c', function (e) { e.preventDefault(); });"
                "var cancelable = new Event('c', {cancelable: true});"
                "var plain = new CustomEvent('c');"
                "[!document.dispatchEvent(cancelable), cancelable.defaultPrevented === false,"
                " String(plain.detail), document.dispatchEvent(plain) === false].join('|')"));
  // An Event constructed without a type and a plain object passed to dispatchEvent both throw
  // TypeError. The legacy createEvent/initCustomEvent pair carries detail 5 to the listener.
  EXPECT_EQ("TypeError|TypeError|legacy:5",
            Run("var out = [];"
                "try { new Event(); } catch (e) { out.push(e.name); }"
                "try { document.dispatchEvent({type: 'x'}); } catch (e) { out.push(e.name); }"
                "var ev = document.createEvent('CustomEvent');"
                "ev.initCustomEvent('legacy', true, true, 5);"
                "document.addEventListener('legacy', function (e) { out.push(e.type + ':' + e.detail); });"
                "document.dispatchEvent(ev); out.join('|')"));
  // A throwing listener is reported and the others still run.
  EXPECT_EQ("after", Run("var order = [];"
                         "window.addEventListener('t', function () { throw new Error('bad listener'); });"
                         "addEventListener('t', function () { order.push('after'); });"
                         "window.dispatchEvent(new Event('t')); order.join()"));
  // The throw inside the listener becomes exactly one error-level console message, placed at the
  // probe script's source and first line, while dispatch itself completes.
  ASSERT_EQ(1u, console_.size());
  EXPECT_EQ(ConsoleLevel::kError, console_[0].level);
  EXPECT_EQ("Uncaught Error: bad listener", console_[0].message);
  EXPECT_EQ("test://run.js", console_[0].source);
  EXPECT_EQ(1, console_[0].line);
}

// The sanitizers' quarantine and shadow memory, not the script engine, make
// most of the resident size there: the loads below run, smaller, and the
// size is checked in the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kLoadRounds = 20;
constexpr bool kSizeMeasured = false;
#else
constexpr int kLoadRounds = 100;
constexpr bool kSizeMeasured = true;
#endif
// Resident size is first read just before round 10, so rounds 0–9 may grow memory freely; the
// later rounds (90 of 100, or 10 of 20 under sanitizers) are what the bound limits.
constexpr int kSettledRound = 10;
// 20u << 20 is 20 MiB of allowed growth after settling.
constexpr size_t kSizeBound = 20u << 20;

// Runs |round| kLoadRounds times (1,000 units each) and checks that the
// resident size after the last round is within kSizeBound of its size after
// the first kSettledRound.
void ExpectASteadySize(const std::function<void(int round)>& round) {
  size_t settled = 0;
  for (int n = 0; n < kLoadRounds; ++n) {
    // The baseline is taken before round kSettledRound runs, that is, after rounds 0 through
    // kSettledRound - 1.
    if (n == kSettledRound) settled = ResidentBytes();
    round(n);
  }
  const size_t last = ResidentBytes();
  // Under sanitizers the rounds still run, but the size check is skipped.
  if (kSizeMeasured) {
    // The failure message reports both sizes in kB, shifting the byte counts right by 10.
    EXPECT_LT(last, settled + kSizeBound)
        << "after " << kSettledRound << " rounds: " << (settled >> 10) << " kB, after "
        << kLoadRounds << ": " << (last >> 10) << " kB";
  }
}

TEST_F(PageTest, ADifferentScriptForEveryMessageKeepsASteadySize) {
  // As the browser dispatches the application's window messages: each one a
  // script of its own text. What each leaves must go again.
  page::PageScriptHost& host = OpenBlank();
  // Every n sent is at least 0, so each dispatched event adds exactly 1 to heard.
  ASSERT_TRUE(host.ExecuteJavaScript(
      "var heard = 0;"
      "document.addEventListener('OnNotifyWindowsMsg', function (e) { heard += e.detail.n >= 0; });",
      "", 0));
  ExpectASteadySize([&](int round) {
    for (int i = 0; i < 1000; ++i) {
      // The number in each script is round * 1000 + i, so no two of the kLoadRounds * 1000 scripts
      // have the same text.
      host.ExecuteJavaScript("var e = new CustomEvent(\"OnNotifyWindowsMsg\",{detail:{\"n\":" +
                                 std::to_string(round * 1000 + i) +
                                 ",\"text\":\"a window message\"}});document.dispatchEvent(e);",
                             "", 0);
    }
  });
  // With 100 rounds, heard must reach 100000; every script ran and every event reached the
  // listener.
  EXPECT_EQ(std::to_string(kLoadRounds * 1000), Run("String(heard)"));
  // No script may have failed, since failures would appear here as console errors.
  EXPECT_TRUE(console_.empty());
}

TEST_F(PageTest, CodeAPageCompilesItselfKeepsASteadySize) {
  // The page's own script compiles a snippet of a different text each time;
  // the script that asks for it is always the same.
  const struct {
    const char* way;
    const char* unit;
  } kWays[] = {
      {"eval", "heard += eval('(function (a) { return a + ' + n + '; })(1)') === n + 1;"},
      {"new Function", "heard += new Function('a', 'return a + ' + n + ';')(1) === n + 1;"},
  };
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.way);
    // Each way gets its own freshly loaded page, so heard and next start at 0 again.
    page::PageScriptHost& host = OpenBlank();
    ASSERT_TRUE(host.ExecuteJavaScript(std::string("var heard = 0, next = 0;"
                                                   "function unit(n) {") +
                                           way.unit + "}",
                                       "", 0));
    ExpectASteadySize([&](int) {
      // This driver text is identical every round; only the snippets that unit compiles differ,
      // because next keeps increasing.
      host.ExecuteJavaScript("for (var i = 0; i < 1000; ++i) unit(next++);", "", 0);
    });
    EXPECT_EQ(std::to_string(kLoadRounds * 1000), Run("String(heard)"));
    EXPECT_TRUE(console_.empty());
  }
}

TEST_F(PageTest, ConsoleMessagesCarryLevelTextAndPlace) {
  page::PageScriptHost& host = OpenBlank();
  EXPECT_TRUE(host.ExecuteJavaScript("console.log('a', 1, {}, null);\n"
                                     "console.info('i');\n"
                                     "console.warn('%s has %d items', 'cart', 3.7);\n"
                                     "function helper() { console.error('e'); }\n"
                                     "helper();\n"
                                     "console.debug('d');",
                                     "file:///page/app.js", 20));
  // Six lines produce five messages, because helper's definition itself logs nothing.
  ASSERT_EQ(5u, console_.size());
  EXPECT_EQ(ConsoleLevel::kLog, console_[0].level);
  // Arguments are joined with single spaces, and the object prints as "[object Object]".
  EXPECT_EQ("a 1 [object Object] null", console_[0].message);
  EXPECT_EQ("file:///page/app.js", console_[0].source);
  EXPECT_EQ(20, console_[0].line);
  EXPECT_EQ(ConsoleLevel::kInfo, console_[1].level);
  EXPECT_EQ(ConsoleLevel::kWarning, console_[2].level);
  // %s takes 'cart', and %d takes 3.7 as the integer 3.
  EXPECT_EQ("cart has 3 items", console_[2].message);
  EXPECT_EQ(ConsoleLevel::kError, console_[3].level);
  EXPECT_EQ(23, console_[3].line);
  EXPECT_EQ(ConsoleLevel::kDebug, console_[4].level);

  console_.clear();
  EXPECT_FALSE(host.ExecuteJavaScript("var ok = 1;\nnull.x;", "file:///page/bad.js", 1));
  ASSERT_EQ(1u, console_.size());
  EXPECT_EQ(ConsoleLevel::kError, console_[0].level);
  EXPECT_EQ(0u, console_[0].message.find("Uncaught TypeError"));
  EXPECT_EQ("file:///page/bad.js", console_[0].source);
  EXPECT_EQ(2, console_[0].line);
}

TEST_F(PageTest, TimersRunWhenTheEmbeddingSaysSo) {
  page::PageScriptHost& host = OpenBlank();
  // Expected firing order: string timer at 5, interval at 20 and 40, t12 at 50 with arguments 1
  // and 2, interval at 60 (then cleared), and the throw at 70. The timer cancelled at 10 never
  // fires.
  Run("var log = [];"
      "setTimeout(function (a, b) { log.push('t' + a + b); }, 50, 1, 2);"
      "var cancelled = setTimeout(function () { log.push('never'); }, 10);"
      "clearTimeout(cancelled);"
      "var n = 0;"
      "var iv = setInterval(function () { log.push('i' + (++n)); if (n === 3) clearInterval(iv); }, 20);"
      "setTimeout(\"log.push('code')\", 5);"
      "setTimeout(function () { throw new Error('late'); }, 70);"
      "''");
  ASSERT_TRUE(host.NextTimerDue());
  EXPECT_EQ(5, *host.NextTimerDue());
  int64_t now = 0;
  // Drive the page the way a runtime loop would.
  while (auto due = host.NextTimerDue()) {
    now = *due;
    host.RunDueTimers(now);
    ASSERT_LT(now, 1000);
  }
  EXPECT_EQ("code,i1,i2,t12,i3", Run("log.join()"));
  // The last timer due was the throwing one at 70, after which nothing remains scheduled.
  EXPECT_EQ(70, now);
  ASSERT_EQ(1u, console_.size());
  EXPECT_EQ("Uncaught Error: late", console_[0].message);
  // The late error is placed in the probe script, where the throwing function was defined.
  EXPECT_EQ("test://run.js", console_[0].source);
}

TEST_F(PageTest, ExtensionsAreThereBeforePageScripts) {
  CefRefPtr<CefV8Handler> handler = new FnHandler(
      [](const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
         CefRefPtr<CefV8Value>& retval, CefString&) {
        // The handler receives the name from the extension's native function declaration, so the
        // result is "Echo(" + argument + ")".
        retval = CefV8Value::CreateString(name.ToString() + "(" +
                                          args[0]->GetStringValue().ToString() + ")");
        return true;
      });
  // The extension records typeof document and typeof setTimeout while it runs; the expected
  // "object function" shows page globals already exist when extensions run.
  ASSERT_TRUE(CefRegisterExtension(
      "v8/test_app",
      "var app = { call: function (x) { native function Echo(); return Echo(x); } };"
      "var envSeen = typeof document + ' ' + typeof setTimeout;",
      handler));
  MakeDir();
  Write("index.html", "<script>var result = app.call('page') + ' ' + envSeen;</script>");
  page::PageScriptHost& host = Open("file://" + dir_ + "/index.html");
  ASSERT_TRUE(host.Load());
  EXPECT_EQ("Echo(page) object function", Run("result"));
  // Only "created" has fired at this point, because this test never releases the page.
  EXPECT_EQ(std::vector<std::string>{"created"}, events_);
}

TEST_F(PageTest, LoaderRunsScriptsInDocumentOrderThenFiresLoadEvents) {
  MakeDir();
  Write("html/index.html",
        "<!DOCTYPE html>\n<html><head><title>Main</title>\n"
        "<script>var order = ['inline1:' + document.readyState];\n"
        "document.addEventListener('DOMContentLoaded', function () {\n"
        "  order.push('DOMContentLoaded:' + document.readyState); });\n"
        "window.addEventListener('load', function () {\n"
        "  order.push('load:' + document.readyState); });\n"
        "</script>\n"
        "<script src=\"js/first.js\"></script>\n"
        "<script src=\"js/missing.js\"></script>\n"
        "<script type=\"text/template\">order.push('template');</script>\n"
        "<script src=\"../shared/second.js\"></script>\n"
        "<script src=\"http://example.com/remote.js\"></script>\n"
        "<script>\n\n  order.push('inline2'); undefinedCall();\n</script>\n"
        "<script>order.push('inline3:' + document.title);</script>\n"
        "</head><body onload=\"order.push('body-onload')\"></body></html>\n");
  Write("html/js/first.js", "order.push('first');\n");
  Write("shared/second.js", "order.push('second');\n");

  const std::string url = "file://" + dir_ + "/html/index.html";
  page::PageScriptHost& host = Open(url);
  ASSERT_TRUE(host.Load());
  // The template script is skipped, ../shared/second.js resolves relative to html/, inline2's push
  // happens before its throw, and the load events fire after every script: DOMContentLoaded at
  // interactive, window load at complete, then body onload.
  EXPECT_EQ(
      "inline1:loading,first,second,inline2,inline3:Main,DOMContentLoaded:interactive,"
      "load:complete,body-onload",
      Run("order.join()"));

  // The three errors are the missing file, the unloaded http script, and inline2's ReferenceError,
  // in document order.
  ASSERT_EQ(3u, console_.size());
  EXPECT_EQ(ConsoleLevel::kError, console_[0].level);
  EXPECT_EQ("Failed to load resource: net::ERR_FILE_NOT_FOUND", console_[0].message);
  EXPECT_EQ("file://" + dir_ + "/html/js/missing.js", console_[0].source);
  EXPECT_NE(std::string::npos, console_[1].message.find("http://example.com/remote.js"));
  EXPECT_EQ(0u, console_[2].message.find("Uncaught ReferenceError"));
  EXPECT_EQ(url, console_[2].source);
  EXPECT_EQ(16, console_[2].line);

  host.Release();
  // Release fires the release callback once, while the context is still valid.
  EXPECT_EQ((std::vector<std::string>{"created", "released(valid)"}), events_);
}

TEST_F(PageTest, MissingPageIsReported) {
  page::PageScriptHost& host = Open("file:///nonexistent/pontis/index.html");
  // A missing page makes Load fail and reports exactly one console error, placed at the page URL.
  EXPECT_FALSE(host.Load());
  ASSERT_EQ(1u, console_.size());
  EXPECT_EQ("Failed to load resource: net::ERR_FILE_NOT_FOUND", console_[0].message);
  EXPECT_EQ("file:///nonexistent/pontis/index.html", console_[0].source);
}

TEST_F(PageTest, ReleaseInvalidatesValuesAndStopsTimers) {
  page::PageScriptHost& host = OpenBlank();
  Run("var box = {v: 1}; setInterval(function () { box.v++; }, 10); ''");
  CefRefPtr<CefV8Value> box = host.Context()->GetGlobal()->GetValue("box");
  CefRefPtr<CefV8Context> context = host.Context();
  // The interval is due at 10, so one run takes box.v from 1 to 2.
  host.RunDueTimers(10);
  EXPECT_EQ(2, box->GetValue("v")->GetIntValue());

  host.Release();
  EXPECT_TRUE(host.IsReleased());
  // After Release, the host hands out no context, and both the earlier context handle and the
  // value read from it become invalid.
  EXPECT_FALSE(host.Context());
  EXPECT_FALSE(context->IsValid());
  EXPECT_FALSE(box->IsValid());
  EXPECT_FALSE(host.NextTimerDue());
  // Timers are gone after Release: nothing is due, RunDueTimers runs none, and both script
  // execution and loading fail.
  EXPECT_EQ(0, host.RunDueTimers(1000));
  EXPECT_FALSE(host.ExecuteJavaScript("1", "", 1));
  EXPECT_FALSE(host.Load());
  EXPECT_EQ((std::vector<std::string>{"created", "released(valid)"}), events_);
}

}  // namespace
