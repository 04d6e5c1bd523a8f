#include "scheme_bench.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "CefClient.h"
#include "ClientScheme.h"
#include "bench_shell.h"
#include "bench_stats.h"
#include "browser/WindowFeature.h"
#include "engine/cef_engine.h"
#include "include/cef_scheme.h"
#include "macos/Testing.h"

namespace bench {

namespace {

// At most three minutes for one script to print its done line.
constexpr int kStepTimeoutMs = 180000;
const char kZone[] = "Europe/Berlin";
// What SystemService.getTimeZone answers for kZone: the baseline answers
// the very same bytes.
const char kZoneAnswer[] = "{\"timezone\":\"Europe/Berlin\"}";

// bench.sequence(url, perBatch, batches): synchronous requests one after
// another, a mark after every perBatch answers. bench.burst(url, count):
// count asynchronous requests at once, a mark before the first and after
// the last answer. Both end with "done <answers that were not 200>".
constexpr char kPage[] = R"HTML(<!DOCTYPE html>
<html><head><title>scheme benchmark</title></head><body>
<script>
var bench = {
  sequence: function (url, perBatch, batches) {
    var bad = 0;
    console.log("mark");
    for (var b = 0; b < batches; ++b) {
      for (var i = 0; i < perBatch; ++i) {
        var x = new XMLHttpRequest();
        x.open("GET", url, false);
        x.send();
        if (x.status !== 200) ++bad;
      }
      console.log("mark");
    }
    console.log("done " + bad);
  },
  burst: function (url, count) {
    var answered = 0, bad = 0;
    function back() {
      if (this.status !== 200) ++bad;
      if (++answered === count) { console.log("mark"); console.log("done " + bad); }
    }
    console.log("mark");
    for (var i = 0; i < count; ++i) {
      var x = new XMLHttpRequest();
      x.onload = back;
      x.onerror = back;
      x.open("GET", url);
      x.send();
    }
  }
};
console.log("ready");
</script>
</body></html>
)HTML";

// The baseline: answers kZoneAnswer at once, with the head the shell's
// handler gives.
class BareHandler : public CefResourceHandler {
 public:
  // Continuing the callback at once lets the response head be read with no further work.
  bool ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback> callback) override {
    callback->Continue();
    return true;
  }
  // The declared length is the answer's exact byte count, matching what ReadResponse delivers.
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& length, CefString&) override {
    response->SetMimeType("text/html");
    response->SetStatus(200);
    CefResponse::HeaderMap headers;
    headers.insert(std::make_pair(CefString("Access-Control-Allow-Origin"), CefString("*")));
    response->SetHeaderMap(headers);
    length = static_cast<int64>(std::strlen(kZoneAnswer));
  }
  // Copies the answer in pieces of at most |wanted| bytes, continuing from offset_; once
  // everything has been sent it sets read to 0 and returns false, which ends the response.
  bool ReadResponse(void* out, int wanted, int& read, CefRefPtr<CefCallback>) override {
    const size_t size = std::strlen(kZoneAnswer);
    read = 0;
    if (offset_ >= size) return false;
    const size_t n = std::min(size - offset_, static_cast<size_t>(wanted));
    std::memcpy(out, kZoneAnswer + offset_, n);
    offset_ += n;
    read = static_cast<int>(n);
    return true;
  }
  void Cancel() override {}

 private:
  size_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(BareHandler);
};

class BareFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                       const CefString&, CefRefPtr<CefRequest>) override {
    // A fresh handler per request, so each starts at offset zero.
    return new BareHandler();
  }
  IMPLEMENT_REFCOUNTING(BareFactory);
};

// The page's marks and its end, timestamped as they reach the browser
// process (UI thread).
struct Marks {
  // Arrival times of the page's mark lines; Go clears them before every script.
  std::vector<Clock::time_point> times;
  bool ready = false;
  bool done = false;
  // Accumulates the counts of every done line; Run zeroes it after the warm-up.
  int bad = 0;
};
Marks g_marks;

// Called for every console line; the three known lines update g_marks, anything else is printed.
void Observe(const cef_engine::ConsoleMessage& m) {
  if (m.message == "mark") {
    g_marks.times.push_back(Clock::now());
  } else if (m.message == "ready") {
    g_marks.ready = true;
  } else if (m.message.rfind("done ", 0) == 0) {
    // The count follows the five-character prefix "done ".
    g_marks.bad += std::atoi(m.message.c_str() + 5);
    g_marks.done = true;
  } else {
    std::fprintf(stderr, "  page console: %s (%s:%d)\n", m.message.c_str(), m.source.c_str(),
                 m.line);
  }
}

struct Measure {
  const char* url;
  Series sequence;
  Series burst;
};

class Session {
 public:
  explicit Session(const std::string& helper) : helper_(helper) {}
  ~Session() { Stop(); }

  bool Start() {
    // Set before the shell starts so getTimeZone answers kZone; Stop clears it again.
    macos_test::SetLocalTimeZoneName(kZone);
    cef_engine::SetConsoleObserver(&Observe);
    if (!shell_.Start(helper_, "pontis_scheme_bench")) return Fail(shell_.error());
    // As the client's main application registers the shell's factory.
    CefRegisterSchemeHandlerFactory("client", "", new pontis::ClientSchemeHandlerFactory());
    // The baseline scheme, whose handler answers the same bytes without the shell's service path.
    CefRegisterSchemeHandlerFactory("bench", "", new BareFactory());

    pontis::WindowFeature feature;
    feature.width = 800;
    feature.height = 600;
    if (!shell_.OpenPage(L"scheme-bench", feature, "scheme_bench.html", kPage))
      return Fail(shell_.error());
    // Waits up to 20 seconds for the page's ready line.
    if (!cef_engine::RunUntil([] { return g_marks.ready; }, 20000))
      return Fail("the benchmark page never started");
    return true;
  }

  bool Run(std::vector<Measure>& measures, int perBatch, int batches, int rounds, int burstCount,
           int bursts) {
    for (Measure& m : measures) {  // warm-up
      Series ignored;
      // Two batches and a 200-request burst of each measure, into a discarded series.
      if (!Sequence(m.url, perBatch, 2, perBatch, ignored) || !Burst(m.url, 200, ignored))
        return false;
    }
    // Failures during warm-up are not counted.
    g_marks.bad = 0;
    // Measures take turns each round so drift in the machine's load touches all; batches / rounds
    // is integer division, for example 200 / 5 gives 40 a round.
    for (int round = 0; round < rounds; ++round)
      for (Measure& m : measures)
        if (!Sequence(m.url, perBatch, batches / rounds, perBatch, m.sequence)) return false;
    for (int round = 0; round < bursts; ++round)
      for (Measure& m : measures)
        if (!Burst(m.url, burstCount, m.burst)) return false;
    if (g_marks.bad) std::printf("  WARNING: %d answers were not 200\n", g_marks.bad);
    return true;
  }

  void Stop() {
    // The shell's browser pointer is cleared before shutdown, only when the shell did start.
    if (shell_.started()) pontis::CefClient::GetInstance()->SetCefBrowser(nullptr);
    shell_.Stop();
    // An empty name clears the zone set in Start.
    macos_test::SetLocalTimeZoneName(std::string());
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  // Clearing marks and the done flag first keeps the previous run's done line from ending this
  // wait; the loop then spins until done or three minutes.
  bool Go(const std::string& script) {
    g_marks.times.clear();
    g_marks.done = false;
    shell_.browser()->GetMainFrame()->ExecuteJavaScript(script, shell_.url(), 1);
    if (!cef_engine::RunUntil([] { return g_marks.done; }, kStepTimeoutMs))
      return Fail("a run did not finish: " + script);
    return true;
  }

  // divisor turns a batch's time into time per request; callers pass perBatch.
  bool Sequence(const char* url, int perBatch, int batches, int divisor, Series& out) {
    if (!Go(std::string("bench.sequence('") + url + "', " + std::to_string(perBatch) + ", " +
            std::to_string(batches) + ");"))
      return false;
    // One mark before the batches and one after each: 40 batches must give 41 marks and yield 40
    // samples.
    if (g_marks.times.size() != static_cast<size_t>(batches) + 1)
      return Fail("a sequence reported " + std::to_string(g_marks.times.size()) + " marks");
    for (size_t i = 1; i < g_marks.times.size(); ++i)
      out.micros.push_back(MicrosBetween(g_marks.times[i - 1], g_marks.times[i]) / divisor);
    return true;
  }

  bool Burst(const char* url, int count, Series& out) {
    if (!Go(std::string("bench.burst('") + url + "', " + std::to_string(count) + ");"))
      return false;
    // Exactly two marks, before the first send and after the last answer, give one sample for the
    // whole burst.
    if (g_marks.times.size() != 2)
      return Fail("a burst reported " + std::to_string(g_marks.times.size()) + " marks");
    out.micros.push_back(MicrosBetween(g_marks.times[0], g_marks.times[1]));
    return true;
  }

  const std::string helper_;
  std::string error_;
  BenchShell shell_;
};

}  // namespace

// quick shortens the run to 40 batches over 2 rounds and 2 bursts, instead of 200 over 5 and 7.
bool RunSchemeBench(const std::string& helper, bool quick) {
  const int perBatch = 20;
  const int batches = quick ? 40 : 200;
  const int rounds = quick ? 2 : 5;
  const int burstCount = 1000;
  const int bursts = quick ? 2 : 7;
  // The first measure is the baseline the ratios divide by; the order matches names and labels
  // below.
  std::vector<Measure> measures = {
      {"bench://echo/zone", {}, {}},
      {"client://javascript/SystemService.getTimeZone.x?", {}, {}},
      {"client://javascript/Window.GetWindowPos.x?", {}, {}},
  };
  const char* names[] = {"bare handler (baseline)", "SystemService getTimeZone (IO thread)",
                         "Window GetWindowPos (UI thread)"};
  const char* labels[] = {"", "getTimeZone", "GetWindowPos"};
  {
    // The session lives in its own scope so the shell stops before the figures are printed, on
    // failure too.
    Session session(helper);
    if (!session.Start() ||
        !session.Run(measures, perBatch, batches, rounds, burstCount, bursts)) {
      std::printf("  FAILED: %s\n", session.error().c_str());
      return false;
    }
  }
  for (size_t i = 0; i < measures.size(); ++i) {
    measures[i].sequence.name = std::string(names[i]) + ", one at a time";
    measures[i].burst.name = std::string(names[i]) + ", " + std::to_string(burstCount) + " at once";
  }
  PrintHeader();
  for (const Measure& m : measures) PrintSeries(m.sequence);
  for (const Measure& m : measures) {
    PrintSeries(m.burst);
    // A burst's per-request time is its median divided by the request count, here 1000.
    std::printf("  %-52s %12s\n", "    per request",
                FormatMicros(m.burst.Median() / burstCount).c_str());
  }
  std::printf("  ratios of medians:\n");
  const char* goal = "goal <= 3x";
  // Starts at 1 because index 0 is the baseline itself.
  for (size_t i = 1; i < measures.size(); ++i) {
    PrintRatio(std::string(labels[i]) + " / bare, one at a time", measures[i].sequence,
               measures[0].sequence, goal);
    PrintRatio(std::string(labels[i]) + " / bare, at once", measures[i].burst, measures[0].burst,
               goal);
  }
  return true;
}

}  // namespace bench
