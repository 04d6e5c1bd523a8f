// Pages make requests: XMLHttpRequest (synchronous and asynchronous) and
// fetch, served in the browser process by the factory registered for the
// scheme, with the resource handler's protocol on the IO thread; file://
// URLs read by the renderer. Renderers in sub-processes and on a thread.
#include <atomic>
#include <cstring>
#include <mutex>

#include "include/cef_resource_handler.h"
#include "include/cef_scheme.h"
#include "include/cef_task.h"
#include "renderer_test_support.h"

namespace renderer_test {
namespace {

using Strings = std::vector<std::string>;

// What the test scheme's factory and handlers saw, from any thread.
struct SchemeLog {
  // Guards both lines and g_gate, because handlers run on the IO thread while tests read on the UI
  // thread.
  std::mutex mutex;
  Strings lines;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  }
  // Returns a copy, so callers iterate without holding the lock.
  Strings Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  bool Has(const std::string& line) {
    for (const std::string& l : Get())
      if (l == line) return true;
    return false;
  }
};
// Global, so handlers created by the factory can reach it; RequestTest::SetUp clears it before
// each test.
SchemeLog g_log;
// The waiting "gate" request's callback (under g_log.mutex).
CefRefPtr<CefCallback> g_gate;

// Runs |fn| on the UI thread later.
class Later : public CefTask {
 public:
  explicit Later(std::function<void()> fn) : fn_(std::move(fn)) {}
  // The callback runs on whatever thread executes the task; TestHandler posts these to TID_UI.
  void Execute() override { fn_(); }

 private:
  std::function<void()> fn_;
  IMPLEMENT_REFCOUNTING(Later);
};

// test://h/<what>:
//   echo      at once: "<method> <body> <X-Test>", header X-Echo: <method>
//   slow      continued later from the UI thread; 10000 bytes handed out
//             7 at a time, after one read that continues later
//   status404 404 "nope"
//   utf8      "Grüße ✓"
//   refuse    ProcessRequest answers false
//   hold      never continues; "cancel hold" when cancelled
class TestHandler : public CefResourceHandler {
 public:
  explicit TestHandler(std::string what) : what_(std::move(what)) {}

  // Each handler serves one request, decided by its last path segment held in what_.
  bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override {
    // false makes the request fail at once; the page sees it as a network error.
    if (what_ == "refuse") return false;
    // Accepted but never continued, so the request stays pending until it is cancelled.
    if (what_ == "hold") return true;
    if (what_ == "gate") {
      body_ = "through";
      status_ = 200;
      // The callback is stored under the log's lock so that the test thread can take it and
      // continue the request.
      std::lock_guard<std::mutex> lock(g_log.mutex);
      g_gate = callback;
      return true;
    }
    status_ = 200;
    if (what_ == "echo") {
      std::string body;
      // The post body is the concatenation of all its elements' bytes, so "payload" sent as one
      // element yields "payload".
      if (CefRefPtr<CefPostData> post = request->GetPostData()) {
        CefPostData::ElementVector elements;
        post->GetElements(elements);
        for (auto& e : elements) {
          std::string bytes(e->GetBytesCount(), '\0');
          e->GetBytes(bytes.size(), &bytes[0]);
          body += bytes;
        }
      }
      CefRequest::HeaderMap headers;
      request->GetHeaderMap(headers);
      // A missing X-Test header is shown as "-"; for example, POST with "payload" and X-Test "t1"
      // gives "POST payload t1".
      auto it = headers.find("X-Test");
      // Only "echo" sets method_, which later decides whether GetResponseHeaders adds X-Echo.
      method_ = request->GetMethod().ToString();
      body_ = method_ + " " + body + " " + (it == headers.end() ? "-" : it->second.ToString());
    } else if (what_ == "slow") {
      // 1000 copies of ten letters, 10000 bytes in all.
      for (int i = 0; i < 1000; ++i) body_ += "abcdefghij";
      // Continue is deferred to the UI thread, so the headers arrive asynchronously.
      CefPostTask(TID_UI, new Later([callback] { callback->Continue(); }));
      return true;
    } else if (what_ == "status404") {
      status_ = 404;
      body_ = "nope";
    } else if (what_ == "utf8") {
      body_ = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93";
    }
    // Unknown paths also reach here, with status 200 and an empty body.
    callback->Continue();
    return true;
  }

  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& length, CefString&) override {
    response->SetStatus(status_);
    // Every status other than 200 is given the text "Not Found".
    response->SetStatusText(status_ == 200 ? "OK" : "Not Found");
    response->SetMimeType("text/plain");
    if (!method_.empty()) {
      CefResponse::HeaderMap headers;
      headers.insert(std::make_pair(CefString("X-Echo"), CefString(method_)));
      response->SetHeaderMap(headers);
    }
    // The exact body size is announced, so the reader knows where the response ends.
    length = static_cast<int64>(body_.size());
  }

  bool ReadResponse(void* out, int wanted, int& read, CefRefPtr<CefCallback> callback) override {
    read = 0;
    // The first read of "slow" returns no bytes but true, and continues later from the UI thread;
    // paused_ makes this happen only once.
    if (what_ == "slow" && !paused_) {
      paused_ = true;
      CefPostTask(TID_UI, new Later([callback] { callback->Continue(); }));
      return true;
    }
    // false once the whole body has been handed out ends the response.
    if (offset_ >= body_.size()) return false;
    size_t n = std::min(body_.size() - offset_, static_cast<size_t>(wanted));
    // "slow" is capped at 7 bytes per read: 10000 bytes take 1428 reads of 7 and a last read of 4.
    if (what_ == "slow") n = std::min<size_t>(n, 7);
    std::memcpy(out, body_.data() + offset_, n);
    offset_ += n;
    read = static_cast<int>(n);
    return true;
  }

  // Called when the request is abandoned, for example on navigation or close; tests count these
  // lines.
  void Cancel() override { g_log.Add("cancel " + what_); }

 private:
  const std::string what_;
  int status_ = 0;
  std::string method_;
  std::string body_;
  // Read position in body_, advanced by each ReadResponse.
  size_t offset_ = 0;
  // Set after the one deferred read of "slow".
  bool paused_ = false;
  IMPLEMENT_REFCOUNTING(TestHandler);
};

class TestFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       const CefString& scheme,
                                       CefRefPtr<CefRequest> request) override {
    const std::string url = request->GetURL().ToString();
    const std::string what = url.substr(url.rfind('/') + 1);
    // One line records the scheme, whether a browser and frame came with the request, its method,
    // whether it is an XHR and whether the request is read-only; the tests match these lines
    // exactly.
    g_log.Add("create " + what + " " + scheme.ToString() + " browser " +
              (browser ? "yes" : "no") + " frame " +
              (frame ? frame->GetURL().ToString() : std::string("none")) + " " +
              request->GetMethod().ToString() + " " +
              (request->GetResourceType() == RT_XHR ? "xhr" : "other") + " " +
              (request->IsReadOnly() ? "read-only" : "writable"));
    // A fresh handler for every request, so each has its own offset and state.
    return new TestHandler(what);
  }
  IMPLEMENT_REFCOUNTING(TestFactory);
};

class RequestTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    {
      // The global log survives across tests and modes, so each test starts from an empty one.
      std::lock_guard<std::mutex> lock(g_log.mutex);
      g_log.lines.clear();
    }
    // An empty domain registers the factory for every host of the "test" scheme.
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("test", "", new TestFactory()));
  }

  bool WaitForLog(const std::string& line) {
    return cef_engine::RunUntil([&] { return g_log.Has(line); });
  }
};

TEST_P(RequestTest, TheFactoryServesSynchronousAndAsynchronousRequests) {
  const std::string url = WritePage("page.html", R"(<html><body><script>
var x = new XMLHttpRequest();
x.open("post", "test://h/echo", false);
x.setRequestHeader("X-Test", "t1");
x.send("payload");
console.log("sync " + x.readyState + " " + x.status + " " + x.statusText + " [" +
            x.responseText + "] " + x.getResponseHeader("x-echo"));
var s = new XMLHttpRequest();
s.open("GET", "test://h/slow", false);
s.send();
console.log("sync slow " + s.responseText.length);
var y = new XMLHttpRequest(), states = [];
y.onreadystatechange = function () { states.push(y.readyState); };
y.addEventListener("load", function (e) {
  console.log("async " + states.join(",") + " " + y.status + " " + e.loaded + " " +
              y.responseText.slice(0, 12));
});
y.open("GET", "test://h/slow");
y.send();
fetch("test://h/status404").then(function (r) {
  return r.text().then(function (t) { console.log("fetch " + r.status + " " + r.ok + " " + t); });
});
fetch("test://h/utf8").then(function (r) { return r.text(); })
    .then(function (t) { console.log("utf8 " + t + " " + t.length); });
</script></body></html>)");
  CefRefPtr<CefBrowser> browser = Open(url);
  ASSERT_TRUE(browser);
  // States 1 to 4 arrive in order; e.loaded equals the 10000 bytes; the first 12 characters show
  // the 7-byte reads joined seamlessly.
  ASSERT_TRUE(WaitForConsole(browser, "async 1,2,3,4 200 10000 abcdefghijab"));
  ASSERT_TRUE(WaitForConsole(browser, "fetch 404 false nope"));
  ASSERT_TRUE(WaitForConsole(browser, "utf8 Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93 7"));
  const Strings console = Console(browser);
  // The two synchronous requests finish before the script goes on, so their lines come first.
  ASSERT_GE(console.size(), 2u);
  EXPECT_EQ("sync 4 200 OK [POST payload t1] POST", console[0]);
  EXPECT_EQ("sync slow 10000", console[1]);
  // The request's browser and frame reach the factory; the request is the
  // page's, read-only.
  EXPECT_TRUE(g_log.Has("create echo test browser yes frame " + url + " POST xhr read-only"));
  // Requests made through fetch are also recorded with resource type XHR.
  EXPECT_TRUE(g_log.Has("create status404 test browser yes frame " + url + " GET xhr read-only"));
}

TEST_P(RequestTest, FailuresReachThePage) {
  const std::string url = WritePage("page.html", R"(<html><body><script>
var x = new XMLHttpRequest();
try {
  x.open("GET", "nosuch://h/x", false);
  x.send();
  console.log("no throw");
} catch (e) {
  console.log("sync " + e.name + " " + x.readyState + " " + x.status);
}
var y = new XMLHttpRequest();
y.onerror = function () { console.log("async error " + y.status + " " + y.readyState); };
y.onload = function () { console.log("async load"); };
y.open("GET", "test://h/refuse");
y.send();
fetch("nosuch://x").then(function () { console.log("fetch ok"); },
                         function (e) { console.log("fetch " + e.name + " " + e.message); });
try { y.send(); } catch (e) { console.log("again " + e.name); }
</script></body></html>)");
  CefRefPtr<CefBrowser> browser = Open(url);
  ASSERT_TRUE(browser);
  // A refused request fires onerror with status 0 and readyState 4, not onload.
  ASSERT_TRUE(WaitForConsole(browser, "async error 0 4"));
  ASSERT_TRUE(WaitForConsole(browser, "fetch TypeError Failed to fetch"));
  // The synchronous failure throws NetworkError and is logged before anything asynchronous.
  EXPECT_EQ("sync NetworkError 4 0", Console(browser).at(0));
  // Sending again while the first send is in flight throws InvalidStateError synchronously, so its
  // line comes second.
  EXPECT_EQ("again InvalidStateError", Console(browser).at(1));
}

// File access from file URLs stays off: no page's script reads a local file,
// not a file page's either, while the scripts a page names still load.
TEST_P(RequestTest, PageScriptsReadNoFiles) {
  // The returned URLs are unused; the pages are read by relative or absolute path.
  WritePage("data.json", R"({"a": 42})");
  WritePage("named.js", "console.log('named script ran');");
  const std::string data = "file://" + dir_ + "/data.json";
  const std::string script = R"(<script src="named.js"></script><script>
var x = new XMLHttpRequest();
x.open("GET", "data.json", false);
try { x.send(); console.log("sync read " + x.status + " " + x.responseText); }
catch (e) { console.log("sync " + e.name + " " + x.status); }
var y = new XMLHttpRequest();
y.onerror = function () { console.log("async error " + y.status + " [" + y.responseText + "]"); };
y.onload = function () { console.log("async read " + y.responseText); };
y.open("GET", "DATA");
y.send();
fetch("sub/../data.json").then(function () { console.log("fetch read"); },
                               function (e) { console.log("fetch " + e.name); });
</script>)";
  // DATA carries the absolute file URL, so the relative and absolute forms are both tried.
  const std::string url = WritePage(
      "page.html", "<html><body><script>var DATA = '" + data + "';</script>" + script +
                       "</body></html>");
  CefRefPtr<CefBrowser> browser = Open(url);
  ASSERT_TRUE(browser);
  // The async read fails with status 0 and an empty body.
  ASSERT_TRUE(WaitForConsole(browser, "async error 0 []"));
  ASSERT_TRUE(WaitForConsole(browser, "fetch TypeError"));
  const Strings lines = Console(browser);
  // named.js is loaded and runs before the inline script, so its line is first.
  EXPECT_EQ("named script ran", lines.at(0));
  EXPECT_EQ("sync NetworkError 0", lines.at(1));

  // Nor a page that is not a file.
  browser->GetMainFrame()->LoadString(
      "<html><body><script>fetch('" + data + "').then(function () { console.log('read'); }, "
      "function () { console.log('refused'); });</script></body></html>",
      "http://example.test/page");
  // A page with an http origin is also refused the file URL.
  ASSERT_TRUE(WaitForConsole(browser, "refused"));
}

TEST_P(RequestTest, RequestsOfAPageThatGoesAwayAreCancelled) {
  const std::string url = WritePage("page.html", R"(<html><body><script>
var y = new XMLHttpRequest();
y.open("GET", "test://h/hold");
y.send();
console.log("started");
</script></body></html>)");
  CefRefPtr<CefBrowser> browser = Open(url);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForConsole(browser, "started"));
  // The request is waiting to reach the handler, so the absence of a cancel before navigating
  // means something.
  ASSERT_TRUE(WaitForLog("create hold test browser yes frame " + url + " GET xhr read-only"));
  EXPECT_FALSE(g_log.Has("cancel hold"));
  // A new page: the old one's request ends.
  browser->GetMainFrame()->LoadURL(WritePage("next.html", "<html><body></body></html>"));
  // Navigating away cancels the pending "hold" request.
  ASSERT_TRUE(WaitForLog("cancel hold"));

  // A page blocked in a synchronous request does not keep its browser from
  // closing (nor the renderer from ending).
  browser->GetMainFrame()->ExecuteJavaScript(
      "var s = new XMLHttpRequest(); s.open('GET', 'test://h/hold', false);"
      "console.log('blocking'); try { s.send(); } catch (e) {}", "", 0);
  ASSERT_TRUE(WaitForConsole(browser, "blocking"));
  // A second "create hold" line shows that the blocking synchronous request has reached the
  // handler.
  ASSERT_TRUE(cef_engine::RunUntil([] {
    Strings lines = g_log.Get();
    // rfind with position 0 checks whether the string begins with "create hold".
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
             return l.rfind("create hold", 0) == 0;
           }) == 2;
  }));
  // Closing must succeed even though the page is blocked inside send().
  CloseAll();
  EXPECT_TRUE(cef_engine::LiveBrowserIds().empty());
  // The handler hears of it on the IO thread.
  EXPECT_TRUE(cef_engine::RunUntil([] {
    Strings lines = g_log.Get();
    // Both hold requests, the earlier one and the blocking one, have reported a cancel.
    return std::count(lines.begin(), lines.end(), std::string("cancel hold")) == 2;
  }));
}

// While a page waits in a synchronous request, what the browser sends its
// renderer meanwhile waits too, and is handled after the script, in order.
TEST_P(RequestTest, WorkSentWhileAPageWaitsRunsAfterItInOrder) {
  const std::string url = WritePage("page.html", R"(<html><body><script>
console.log("before");
var x = new XMLHttpRequest();
x.open("GET", "test://h/gate", false);
x.send();
console.log("answered " + x.responseText);
</script></body></html>)");
  CefRefPtr<CefBrowser> browser = Open(url);
  ASSERT_TRUE(browser);
  // The synchronous request is parked in the handler once g_gate is set.
  ASSERT_TRUE(cef_engine::RunUntil([] {
    std::lock_guard<std::mutex> lock(g_log.mutex);
    return g_gate != nullptr;
  }));
  // These scripts and the ping are sent while the page is still blocked.
  for (int i = 1; i <= 3; ++i)
    browser->GetMainFrame()->ExecuteJavaScript("console.log('later " + std::to_string(i) + "');",
                                               "", 0);
  browser->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("ping"));
  CefRefPtr<CefCallback> gate;
  {
    // The callback is taken out and g_gate cleared under the lock; it is continued after the lock
    // is released.
    std::lock_guard<std::mutex> lock(g_log.mutex);
    gate = g_gate;
    g_gate = nullptr;
  }
  gate->Continue();
  ASSERT_TRUE(WaitForConsole(browser, "later 3"));
  // The blocked script finishes first, then the queued scripts run in the order they were sent.
  EXPECT_EQ((Strings{"before", "answered through", "later 1", "later 2", "later 3"}),
            Console(browser));
}

// Every test runs once per mode, named by ModeName as Process or SingleProcess.
INSTANTIATE_TEST_SUITE_P(Modes, RequestTest,
                         ::testing::Values(Mode::kProcess, Mode::kSingleProcess), ModeName);

}  // namespace
}  // namespace renderer_test
