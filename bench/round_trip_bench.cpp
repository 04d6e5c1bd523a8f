/*
 * Measures the round trip of page commands to the browser process and back against a raw
 * process-message echo of the same shape, timing each by marks the browser records as they arrive.
 * RunRoundTripBench builds a Session, which starts the shell, registers a BenchBrowserDelegate,
 * opens the page and waits for its Ready. Measure then drives every Kind through Run, which starts
 * either a page script or an echo message and spins the loop until the delegate sees Done. The
 * delegate's marks, done flag and bad count are the state shared between the message handler and
 * the Session. Samples go straight into the caller's RoundTripResult through the pointers each
 * Kind holds.
 */
#include "round_trip_bench.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "CefClient.h"
#include "bench_page.h"
#include "bench_shell.h"
#include "bench_protocol.h"
#include "browser/BrowserDelegate.h"
#include "browser/WindowFeature.h"
#include "browser/WindowManager.h"
#include "engine/cef_engine.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "korvel/StringUtil.h"

namespace bench {

namespace {

// Upper bound for one sequence or burst to report Done, three minutes; past it the run fails
// instead of waiting on.
constexpr int kStepTimeoutMs = 180000;
const wchar_t kWindowName[] = L"bridge-bench";

// The browser half: serves the page's "Bench" commands as a host's delegate
// would, answers the raw echo, and timestamps the marks of both.
class BenchBrowserDelegate : public pontis::BrowserDelegate {
 public:
  // Times at which each Mark arrived on the browser side; Run clears them before each run, and
  // Sequence and Burst read them once Done has been seen.
  std::vector<Clock::time_point> marks;
  bool ready = false;
  bool done = false;
  // Sum of the bad counts of every Done; Reset leaves it alone, so it accumulates across runs
  // until Measure zeroes it after the warm-up.
  int bad = 0;
  CefString windowPos;  // the echo's answer in the GetWindowPos shape

  void Reset() {
    marks.clear();
    done = false;
  }

  // Page commands carry the request id at index 0, the module at index 2, the method at index 3
  // and the payload at index 4; the raw echo uses its own message names. Anything not recognized
  // returns false.
  bool OnProcessMessageReceived(scoped_refptr<CefBrowser> browser, cef_process_id_t,
                                scoped_refptr<CefProcessMessage> message) override {
    const std::string name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (name == "CallAyncMethod") {
      // Only the Bench module is served here; a shorter argument list or another module is left
      // unhandled.
      if (args->GetSize() < 4 || args->GetString(2).ToString() != "Bench") return false;
      const std::string method = args->GetString(3).ToString();
      if (method == "Echo") {
        // A reply is sent only when the flag at index 1 is set; the request id and the payload go
        // back unchanged.
        if (args->GetBool(1))
          Reply(browser, "InvokeCallback", args->GetInt(0), args->GetValue(4));
      } else if (method == "Mark") {
        marks.push_back(Clock::now());
      } else if (method == "Done") {
        // The page's count of wrong replies rides in the payload slot.
        bad += args->GetInt(4);
        done = true;
      } else if (method == "Ready") {
        ready = true;
      } else {
        return false;
      }
      return true;
    }
    if (name == kEchoBenchRequest) {
      // The raw echo gets the same payload back, so its reply has the size of the page command's
      // reply.
      Reply(browser, kEchoReply, args->GetInt(0), args->GetValue(4));
      return true;
    }
    if (name == kEchoWindowRequest) {
      // For the window shape the echo answers with the text GetWindowPos gave at start-up, the
      // same text the page command receives.
      CefRefPtr<CefValue> text = CefValue::Create();
      text->SetString(windowPos);
      Reply(browser, kEchoReply, args->GetInt(0), text);
      return true;
    }
    if (name == kEchoMark) {
      marks.push_back(Clock::now());
      return true;
    }
    if (name == kEchoDone) {
      bad += args->GetInt(0);
      done = true;
      return true;
    }
    return false;
  }

 private:
  // Every reply has the layout [id, 0, result] and goes to the renderer process of |browser|.
  static void Reply(scoped_refptr<CefBrowser> browser, const char* name, int id,
                    CefRefPtr<CefValue> result) {
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(name);
    CefRefPtr<CefListValue> list = reply->GetArgumentList();
    list->SetInt(0, id);
    list->SetInt(1, 0);
    list->SetValue(2, result);
    browser->SendProcessMessage(PID_RENDERER, reply);
  }

  IMPLEMENT_REFCOUNTING(BenchBrowserDelegate);
};

// One kind of round trip: who sends (the page or the raw echo) and the
// command shape.
struct Kind {
  // True: the renderer's raw echo drives the run after a process message; false: the page runs a
  // script.
  bool echo;
  const char* shape;
  // Where this kind's samples go; the pointers lead into the caller's RoundTripResult.
  Series* sequence;
  std::map<int, Series>* bursts;
  double* switchesPerTrip;  // null: not counted
};

// Context switches so far of every thread of |pid|, voluntary or not.
long long ContextSwitches(int pid) {
  long long total = 0;
  std::error_code ec;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  // With an error code the iterator yields nothing when the task directory cannot be read, so the
  // sum is then 0; a thread that ends between listing and reading adds nothing.
  for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      // rfind at position 0 is a prefix test; atoll skips the whitespace after the colon.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::atoll(line.substr(line.find(':') + 1).c_str());
    }
  }
  return total;
}

class Session {
 public:
  Session(const RoundTripOptions& options, RoundTripResult& result)
      : options_(options), result_(result) {}

  // Stop in the destructor shuts the shell down on every path out of RunRoundTripBench, a failed
  // Start included.
  ~Session() { Stop(); }

  bool Start() {
    cef_engine::SetConsoleObserver([](const cef_engine::ConsoleMessage& m) {
      std::fprintf(stderr, "  page console: %s (%s:%d)\n", m.message.c_str(),
                   m.source.c_str(), m.line);
    });
    if (!shell_.Start(options_.helper, "pontis_bench")) return Fail(shell_.error());
    pontis::CefClient* shell = pontis::CefClient::GetInstance();
    result_.rendererExecutable = cef_engine::RendererExecutable();
    // Registered before the page opens, so the page's Ready message is already handled when it
    // arrives.
    delegate_ = new BenchBrowserDelegate();
    shell->RegisterBrowserDelegate(delegate_.get());

    pontis::WindowFeature feature;
    feature.left = 100;
    feature.top = 120;
    feature.width = 800;
    feature.height = 600;
    if (!shell_.OpenPage(kWindowName, feature, "bridge_bench.html", kBenchPage))
      return Fail(shell_.error());
    // Spins the message loop until Ready arrives, for at most 20 seconds.
    if (!cef_engine::RunUntil([&] { return delegate_->ready; }, 20000))
      return Fail("the page never reached the shell (extension missing or page refused)");
    const int id = shell_.browser()->GetIdentifier();
    // The renderer pid is looked up once the page has answered; Measure reads its context switches
    // from it.
    result_.rendererPid = cef_engine::RendererProcessId(id);

    std::wstring pos;
    // Read once and handed to the delegate, so the raw window echo replies with the same text the
    // page command gets.
    shell->windowManager()->GetWindowPos(shell_.browser(), pos);
    delegate_->windowPos = pos;
    result_.windowPos = StringUtil::ToUTF8Str(pos);
    return true;
  }

  // Every kind in turn, so that drift in the machine's load touches all.
  bool Measure() {
    std::vector<Kind> kinds;
    // The raw echo exists only in this program's own renderer, so with a helper program only the
    // two page kinds are measured.
    const bool echo = options_.helper.empty();
    if (echo)
      kinds.push_back({true, kShapeBench, &result_.echoSequence, &result_.echoBursts,
                       &result_.echoSwitches});
    kinds.push_back({false, kShapeBench, &result_.commandSequence, &result_.commandBursts,
                     &result_.commandSwitches});
    if (echo)
      kinds.push_back({true, kShapeWindow, &result_.windowEchoSequence,
                       &result_.windowEchoBursts, nullptr});
    kinds.push_back({false, kShapeWindow, &result_.windowSequence, &result_.windowBursts,
                     nullptr});

    // Warm-up: caches, allocators and the page's code paths.
    for (const Kind& kind : kinds) {
      // Each kind runs two batches and a 1000-request burst first, and those samples are dropped.
      Series ignored;
      if (!Sequence(kind, options_.perBatch, 2, ignored) || !Burst(kind, 1000, ignored))
        return false;
    }
    // Bad replies of the warm-up are not reported.
    delegate_->bad = 0;

    // Batches are split over the rounds, for example 200 over 5 gives 40 a round; the outer max
    // keeps at least one batch when rounds exceed batches, the inner one keeps zero rounds from
    // dividing by zero.
    const int batchesPerRound = std::max(1, options_.batches / std::max(1, options_.rounds));
    // Keyed by each Kind's address, which stays fixed because kinds is not changed after this
    // point; operator[] starts each entry at zero.
    std::map<const Kind*, std::pair<long long, long long>> switches;  // count, trips
    for (int round = 0; round < options_.rounds; ++round) {
      for (const Kind& kind : kinds) {
        // Both processes, every thread, are sampled around the whole sequence; with the defaults
        // one round adds 40 x 20 = 800 trips to the divisor.
        const long long before = ContextSwitches(getpid()) + ContextSwitches(result_.rendererPid);
        if (!Sequence(kind, options_.perBatch, batchesPerRound, *kind.sequence)) return false;
        const long long after = ContextSwitches(getpid()) + ContextSwitches(result_.rendererPid);
        switches[&kind].first += after - before;
        switches[&kind].second += static_cast<long long>(options_.perBatch) * batchesPerRound;
      }
    }
    // Only the Bench-shape kinds carry a switchesPerTrip target, and a kind with no trips is
    // skipped so nothing is divided by zero.
    for (const Kind& kind : kinds)
      if (kind.switchesPerTrip && switches[&kind].second)
        *kind.switchesPerTrip =
            static_cast<double>(switches[&kind].first) / static_cast<double>(switches[&kind].second);
    // Every burst size in turn for every kind, repeated options_.bursts times; each burst adds one
    // sample under its count.
    for (int round = 0; round < options_.bursts; ++round)
      for (int count : options_.burstCounts)
        for (const Kind& kind : kinds)
          if (!Burst(kind, count, (*kind.bursts)[count])) return false;
    result_.badReplies = delegate_->bad;
    return true;
  }

  void Stop() {
    shell_.Stop();
    delegate_ = nullptr;
  }

 private:
  // Only the first failure is kept, so later failures do not overwrite its cause.
  bool Fail(const std::string& why) {
    if (result_.error.empty()) result_.error = why;
    return false;
  }

  // Starts a run and waits for its "Done"; false on time-out.
  bool Run(const Kind& kind, const std::string& script,
           CefRefPtr<CefProcessMessage> echoStart) {
    // Clearing marks and done first keeps the previous run's Done from ending this wait early.
    delegate_->Reset();
    if (kind.echo)
      shell_.browser()->SendProcessMessage(PID_RENDERER, echoStart);
    else
      shell_.browser()->GetMainFrame()->ExecuteJavaScript(script, shell_.url(), 1);
    if (!cef_engine::RunUntil([&] { return delegate_->done; }, kStepTimeoutMs))
      return Fail(std::string("a run of the ") + (kind.echo ? "echo" : "page") +
                  " (" + kind.shape + ") did not finish");
    return true;
  }

  bool Sequence(const Kind& kind, int perBatch, int batches, Series& out) {
    CefRefPtr<CefProcessMessage> start = CefProcessMessage::Create(kEchoSequence);
    start->GetArgumentList()->SetInt(0, perBatch);
    start->GetArgumentList()->SetInt(1, batches);
    start->GetArgumentList()->SetString(2, kind.shape);
    const std::string script = std::string("bench.sequence('") + kind.shape + "', " +
                               std::to_string(perBatch) + ", " + std::to_string(batches) +
                               ");";
    if (!Run(kind, script, start)) return false;
    const std::vector<Clock::time_point>& marks = delegate_->marks;
    // A sequence marks once before the first batch and once after each, so 40 batches give 41
    // marks and 40 samples, each the batch time divided by perBatch.
    if (marks.size() != static_cast<size_t>(batches) + 1)
      return Fail("a sequence reported " + std::to_string(marks.size()) + " marks");
    for (size_t i = 1; i < marks.size(); ++i)
      out.micros.push_back(MicrosBetween(marks[i - 1], marks[i]) / perBatch);
    return true;
  }

  bool Burst(const Kind& kind, int count, Series& out) {
    CefRefPtr<CefProcessMessage> start = CefProcessMessage::Create(kEchoBurst);
    start->GetArgumentList()->SetInt(0, count);
    start->GetArgumentList()->SetString(1, kind.shape);
    const std::string script = std::string("bench.burst('") + kind.shape + "', " +
                               std::to_string(count) + ");";
    if (!Run(kind, script, start)) return false;
    const std::vector<Clock::time_point>& marks = delegate_->marks;
    // A burst marks before the first request and after the last reply, giving one sample for the
    // whole burst.
    if (marks.size() != 2) return Fail("a burst reported " + std::to_string(marks.size()) + " marks");
    out.micros.push_back(MicrosBetween(marks[0], marks[1]));
    return true;
  }

  const RoundTripOptions& options_;
  RoundTripResult& result_;
  BenchShell shell_;
  CefRefPtr<BenchBrowserDelegate> delegate_;
};

}  // namespace

// The inner scope destroys the session, and so stops the shell, before the result is returned;
// Measure runs only if Start succeeded, and any failure is left in result.error.
RoundTripResult RunRoundTripBench(const RoundTripOptions& options) {
  RoundTripResult result;
  {
    Session session(options, result);
    if (session.Start()) session.Measure();
  }
  return result;
}

}  // namespace bench
