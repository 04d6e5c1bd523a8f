// A timer that a page sets while it handles an answer wakes on time, whatever
// brought the answer: a command's reply, a query's success or failure (and
// the promise jobs its callback starts), a client:// response, an event the
// browser dispatches, or another timer. Renderers in sub-processes and on a
// thread.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "include/cef_resource_handler.h"
#include "include/cef_scheme.h"
#include "renderer_test_support.h"

namespace renderer_test {
namespace {

// How long the page waits for an answer before it gives up. A timer that
// misses its own wake-up waits for a wake-up armed earlier: the one of a
// cleared timeout, this long after its try, as no other timer is set. It
// is far beyond the test's wait, so that earlier tries' stale wake-ups
// cannot rescue a late timer.
constexpr int kGiveUpMs = 600000;
// Only ever fails the test.
constexpr int kWaitMs = 60000;
constexpr int kTries = 50;

// client://timers/<n>: "ok", at once.
class OkHandler : public CefResourceHandler {
 public:
  bool ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback> callback) override {
    callback->Continue();
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& length, CefString&) override {
    response->SetStatus(200);
    response->SetMimeType("text/plain");
    length = 2;
  }
  bool ReadResponse(void* out, int wanted, int& read, CefRefPtr<CefCallback>) override {
    read = 0;
    if (sent_ || wanted < 2) return false;
    std::memcpy(out, "ok", 2);
    read = 2;
    sent_ = true;
    return true;
  }
  void Cancel() override {}

 private:
  bool sent_ = false;
  IMPLEMENT_REFCOUNTING(OkHandler);
};

class OkFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                       const CefString&, CefRefPtr<CefRequest>) override {
    return new OkHandler();
  }
  IMPLEMENT_REFCOUNTING(OkFactory);
};

class TimerWakeUpTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("client", "", new OkFactory()));
    cef_engine::SetConsoleObserver([this](const cef_engine::ConsoleMessage& m) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(m.message);
    });
  }
  void TearDown() override {
    cef_engine::SetConsoleObserver(nullptr);
    RendererTest::TearDown();
  }

  // The page's line that begins with |prefix|, or empty.
  std::string Line(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_)
      if (line.compare(0, prefix.size(), prefix) == 0) return line;
    return std::string();
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_P(TimerWakeUpTest, ATimerSetWhileAnAnswerIsHandledWakesOnTime) {
  std::string page = R"(<script>
var giveUp = 0;
function answered(kind, n) {
  clearTimeout(giveUp);
  var set = Date.now();
  setTimeout(function () {
    console.log('fired ' + kind + ' ' + n + ' after ' + (Date.now() - set));
  }, 20);
}
function start(kind, n) {
  giveUp = setTimeout(function () { console.log('gave up ' + kind + ' ' + n); }, GIVE_UP);
  var done = function () { answered(kind, n); };
  if (kind === 'query-success')
    cefQuery({request: 'echo:' + n, onSuccess: done});
  else if (kind === 'query-failure')
    cefQuery({request: 'fail', onFailure: done});
  else if (kind === 'query-promise')
    cefQuery({request: 'echo:' + n, onSuccess: function () { Promise.resolve().then(done); }});
  else if (kind === 'client') {
    var x = new XMLHttpRequest();
    x.open('GET', 'client://timers/' + n);
    x.onload = done;
    x.send();
  } else if (kind === 'timer')
    setTimeout(done, 0);
  // 'command' and 'event': the browser answers.
}
document.addEventListener('answer', function (e) { answered('event', e.detail); });
</script>)";
  page.replace(page.find("GIVE_UP"), 7, std::to_string(kGiveUpMs));
  const std::string url = WritePage("timers.html", page);
  CefRefPtr<CefBrowser> browser = Open(url);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForLoads(browser, 1));

  const char* const kinds[] = {"command", "query-success", "query-failure", "query-promise",
                               "client",  "event",         "timer"};
  for (const char* kind : kinds) {
    int worst = 0;
    for (int n = 0; n < kTries; ++n) {
      const std::string tag = std::string(kind) + " " + std::to_string(n);
      CefRefPtr<CefFrame> frame = browser->GetMainFrame();
      frame->ExecuteJavaScript("start('" + std::string(kind) + "', " + std::to_string(n) + ");",
                               "", 0);
      if (std::string(kind) == "command") {
        CefRefPtr<CefListValue> args = CefListValue::Create();
        args->SetString(0, "answered('command', " + std::to_string(n) + "), 'ok'");
        ASSERT_TRUE(Send(browser, "Eval", args));
      } else if (std::string(kind) == "event") {
        frame->ExecuteJavaScript("document.dispatchEvent(new CustomEvent('answer', {detail: " +
                                     std::to_string(n) + "}));",
                                 "", 0);
      }
      ASSERT_TRUE(cef_engine::RunUntil([&] { return !Line("fired " + tag + " ").empty(); },
                                       kWaitMs))
          << tag << " is waiting for a wake-up armed before it";
      const std::string line = Line("fired " + tag + " ");
      worst = std::max(worst, std::stoi(line.substr(line.rfind(' ') + 1)));
    }
    EXPECT_EQ("", Line("gave up " + std::string(kind))) << kind;
    RecordProperty(std::string("worst_ms_") + kind, worst);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, TimerWakeUpTest,
                         ::testing::Values(Mode::kProcess, Mode::kSingleProcess), ModeName);

}  // namespace
}  // namespace renderer_test
