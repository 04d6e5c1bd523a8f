// The pipe under load: renderers sending and receiving at full speed both
// ways while browsers close, a renderer killed in the middle of a flood,
// and floods in either direction held to the receiver's pace.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "heap_bytes.h"
#include "libcef/common/ipc_channel.h"
#include "renderer_test_support.h"

namespace renderer_test {
namespace {

constexpr int kWaitMs = 60000;  // only ever fails a test

// Checks each browser's streams as they arrive: "Item" and "Pong" carry
// counters that must come without a gap, a repeat or a swap.
class StreamClient : public CefClient,
                     public CefLifeSpanHandler,
                     public CefRequestHandler {
 public:
  struct Stream {
    int items = 0;  // the next item expected
    int pongs = 0;
    bool flood_done = false;
    std::string fault;  // the first one seen
    std::pair<int, int> memory{-1, -1};
    int sunk = -1;
  };

  // UI thread only.
  std::map<int, Stream> streams;
  std::set<int> closed;
  std::vector<int> terminations;
  int item_spin_us = 0;  // the browser takes its time with each item

  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    closed.insert(browser->GetIdentifier());
  }
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser>,
                                 TerminationStatus status) override {
    terminations.push_back(status);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    Stream& s = streams[browser->GetIdentifier()];
    const std::string name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (name == "Item") {
      Next(s, s.items, args->GetInt(0), "item");
      if (item_spin_us > 0) {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::microseconds(item_spin_us);
        while (std::chrono::steady_clock::now() < end) {
        }
      }
    } else if (name == "Pong") {
      Next(s, s.pongs, args->GetInt(0), "pong");
    } else if (name == "FloodDone") {
      if (args->GetInt(0) != s.items && s.fault.empty())
        s.fault = "flood done after " + std::to_string(s.items) + " items";
      s.flood_done = true;
    } else if (name == "Memory") {
      s.memory = {args->GetInt(0), args->GetInt(1)};
    } else if (name == "Sunk") {
      s.sunk = args->GetInt(0);
    }
    return true;
  }

 private:
  static void Next(Stream& s, int& expected, int got, const char* what) {
    if (got != expected && s.fault.empty())
      s.fault = std::string(what) + " " + std::to_string(got) + " where " +
                std::to_string(expected) + " was due";
    expected = got + 1;
  }
  IMPLEMENT_REFCOUNTING(StreamClient);
};

CefRefPtr<CefListValue> Ints(std::initializer_list<int> values) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  size_t i = 0;
  for (int v : values) list->SetInt(i++, v);
  return list;
}

bool SendTo(CefRefPtr<CefBrowser> browser, const std::string& name,
            CefRefPtr<CefListValue> args) {
  CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name);
  CefRefPtr<CefListValue> target = m->GetArgumentList();
  for (size_t i = 0; args && i < args->GetSize(); ++i)
    target->SetValue(i, args->GetValue(i)->Copy());
  return browser->SendProcessMessage(PID_RENDERER, m);
}

class LoadTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    streams_ = new StreamClient();
  }
  void TearDown() override {
    CloseAll();
    RendererTest::TearDown();
    streams_ = nullptr;
  }

  CefRefPtr<CefBrowser> OpenStream() {
    const size_t before = cef_engine::LiveBrowserIds().size();
    CefWindowInfo info;
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, streams_.get(), "about:blank",
                                              CefBrowserSettings(), nullptr));
    cef_engine::RunUntil([&] { return cef_engine::LiveBrowserIds().size() > before; },
                         kWaitMs);
    const std::vector<int> ids = cef_engine::LiveBrowserIds();
    if (ids.size() <= before) return nullptr;
    CefRefPtr<CefBrowser> browser = cef_engine::GetBrowser(ids.back());
    EXPECT_TRUE(cef_engine::WaitForLoads(browser->GetIdentifier(), 1, kWaitMs));
    return browser;
  }

  StreamClient::Stream& StreamOf(CefRefPtr<CefBrowser> browser) {
    return streams_->streams[browser->GetIdentifier()];
  }

  CefRefPtr<StreamClient> streams_;
};

TEST_P(LoadTest, BothWaysAtFullSpeedWhileBrowsersClose) {
  constexpr int kItems = 20000;
  constexpr int kPings = 20000;
  std::vector<CefRefPtr<CefBrowser>> browsers;
  for (int i = 0; i < 4; ++i) {
    browsers.push_back(OpenStream());
    ASSERT_TRUE(browsers.back());
  }
  for (auto& b : browsers) ASSERT_TRUE(SendTo(b, "Flood", Ints({kItems, 50, 32})));
  // Browsers 0 and 1 are pinged from the UI thread, 2 and 3 from a thread
  // outside the engine; 1 and 3 close on the way.
  std::thread outside([&] {
    for (int i = 0; i < kPings; ++i) {
      for (int b = 2; b < 4; ++b) SendTo(browsers[b], "Ping", Ints({i}));
    }
  });
  for (int i = 0; i < kPings; ++i) {
    for (int b = 0; b < 2; ++b) ASSERT_TRUE(SendTo(browsers[b], "Ping", Ints({i})));
    if (i % 500 == 0) CefDoMessageLoopWork();
  }
  ASSERT_TRUE(cef_engine::RunUntil([&] {
    return StreamOf(browsers[1]).items > kItems / 4 && StreamOf(browsers[3]).items > kItems / 4;
  }, kWaitMs));
  browsers[1]->GetHost()->CloseBrowser(true);
  browsers[3]->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(cef_engine::RunUntil([&] {
    for (int b : {0, 2}) {
      const StreamClient::Stream& s = StreamOf(browsers[b]);
      if (!s.flood_done || s.pongs < kPings) return false;
    }
    return streams_->closed.count(browsers[1]->GetIdentifier()) &&
           streams_->closed.count(browsers[3]->GetIdentifier());
  }, kWaitMs));
  outside.join();  // nothing left waiting
  for (int b = 0; b < 4; ++b) {
    const StreamClient::Stream& s = StreamOf(browsers[b]);
    EXPECT_EQ("", s.fault) << b;
    EXPECT_LE(s.items, kItems) << b;
    EXPECT_LE(s.pongs, kPings) << b;
    if (b % 2 == 0) {
      EXPECT_EQ(kItems, s.items) << b;
      EXPECT_EQ(kPings, s.pongs) << b;
    }
  }
  EXPECT_TRUE(streams_->terminations.empty());
}

TEST_P(LoadTest, AThreadOutsideTheEngineFloodingARendererIsHeldToItsPace) {
  // The renderer takes 20 us over each of 30,000 messages of 1 kB; the
  // thread that sends them cannot run 30 MB ahead of it.
  constexpr int kMessages = 30000;
  CefRefPtr<CefBrowser> browser = OpenStream();
  ASSERT_TRUE(browser);
  ASSERT_TRUE(SendTo(browser, "SetSinkSpin", Ints({20})));
  // What the engine records of the messages is not the pipe's doing.
  cef_engine::RecordLimits limits;
  limits.entries = 16;
  cef_engine::SetRecordLimits(limits);
  // The sender notes what this process has allocated as it goes.
  const size_t before = LiveHeapBytes();
  std::atomic<size_t> peak{before};
  std::atomic<bool> sent{false};
  std::thread outside([&] {
    CefRefPtr<CefListValue> args = CefListValue::Create();
    args->SetString(1, std::string(1024, 's'));
    for (int i = 0; i < kMessages; ++i) {
      args->SetInt(0, i);
      SendTo(browser, "Sink", args);
      if (i % 64 == 0) peak = std::max(peak.load(), LiveHeapBytes());
    }
    sent = true;
  });
  ASSERT_TRUE(cef_engine::RunUntil([&] { return sent.load(); }, kWaitMs));
  outside.join();
  // Held: about a megabyte waits for the renderer, not 30.
  EXPECT_LT(peak.load() - before, 8u << 20) << before << " bytes before";
  ASSERT_TRUE(SendTo(browser, "Sunk", nullptr));
  ASSERT_TRUE(cef_engine::RunUntil([&] { return StreamOf(browser).sunk >= 0; }, kWaitMs));
  EXPECT_EQ(kMessages, StreamOf(browser).sunk);
  cef_engine::SetRecordLimits(cef_engine::RecordLimits());
}

INSTANTIATE_TEST_SUITE_P(Modes, LoadTest,
                         ::testing::Values(Mode::kProcess, Mode::kSingleProcess),
                         ModeName);

class ProcessLoadTest : public LoadTest {};

TEST_P(ProcessLoadTest, ARendererKilledInTheMiddleOfAFlood) {
  CefRefPtr<CefBrowser> browser = OpenStream();
  ASSERT_TRUE(browser);
  const int pid = cef_engine::RendererProcessId(browser->GetIdentifier());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(SendTo(browser, "Flood", Ints({1000000, 100, 16})));
  // A thread outside the engine keeps sending to it meanwhile.
  std::atomic<bool> stop{false};
  std::thread outside([&] {
    for (int i = 0; !stop; ++i) SendTo(browser, "Ping", Ints({i}));
  });
  ASSERT_TRUE(cef_engine::RunUntil([&] { return StreamOf(browser).items > 5000; }, kWaitMs));
  ASSERT_EQ(0, ::kill(pid, SIGKILL));
  ASSERT_TRUE(cef_engine::RunUntil([&] { return !streams_->terminations.empty(); }, kWaitMs));
  stop = true;
  outside.join();  // its sends fail or are dropped; it never hangs
  EXPECT_EQ(std::vector<int>{TS_PROCESS_WAS_KILLED}, streams_->terminations);
  EXPECT_EQ("", StreamOf(browser).fault);
  EXPECT_FALSE(StreamOf(browser).flood_done);

  // A new load starts a new renderer; its flood arrives whole.
  streams_->streams.clear();
  browser->GetMainFrame()->LoadURL("about:blank");
  ASSERT_TRUE(cef_engine::WaitForLoads(browser->GetIdentifier(), 2, kWaitMs));
  ASSERT_TRUE(SendTo(browser, "Flood", Ints({3000, 100, 16})));
  ASSERT_TRUE(cef_engine::RunUntil([&] { return StreamOf(browser).flood_done; }, kWaitMs));
  EXPECT_EQ(3000, StreamOf(browser).items);
  EXPECT_EQ("", StreamOf(browser).fault);
}

TEST_P(ProcessLoadTest, AFloodingRendererIsHeldToTheBrowsersPace) {
  // The browser takes 100 us over each of 5,000 items of 8 kB; the
  // renderer, much faster, cannot pile 40 MB up meanwhile.
  CefRefPtr<CefBrowser> browser = OpenStream();
  ASSERT_TRUE(browser);
  ASSERT_TRUE(SendTo(browser, "Memory", nullptr));
  ASSERT_TRUE(cef_engine::RunUntil([&] { return StreamOf(browser).memory.first > 0; }, kWaitMs));
  const int before = StreamOf(browser).memory.first;
  streams_->item_spin_us = 100;
  ASSERT_TRUE(SendTo(browser, "Flood", Ints({5000, 20, 8192})));
  ASSERT_TRUE(cef_engine::RunUntil([&] { return StreamOf(browser).flood_done; }, kWaitMs));
  streams_->item_spin_us = 0;
  StreamOf(browser).memory = {-1, -1};
  ASSERT_TRUE(SendTo(browser, "Memory", nullptr));
  ASSERT_TRUE(cef_engine::RunUntil([&] { return StreamOf(browser).memory.first > 0; }, kWaitMs));
  EXPECT_EQ(5000, StreamOf(browser).items);
  EXPECT_EQ("", StreamOf(browser).fault);
  // The renderer's peak: what it had before and about a megabyte of output
  // waiting, not 40.
  EXPECT_LT(StreamOf(browser).memory.second - before, 8 * 1024) << before << " kB before";
}

TEST_P(ProcessLoadTest, ASteadyRateOfScriptsAndMessagesKeepsASteadySize) {
  // Rounds of scripts and message round trips, as a program that runs for
  // hours would have them: after the first rounds, nothing the browser
  // process keeps may grow with the number of rounds. (With the renderer
  // in this process, its script engine's garbage would blur the figure.)
  constexpr int kRounds = 40;
  constexpr int kPerRound = 500;
  CefRefPtr<CefBrowser> browser = OpenStream();
  ASSERT_TRUE(browser);
  size_t settled = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kPerRound; ++i) {
      browser->GetMainFrame()->ExecuteJavaScript("void " + std::to_string(i) + ";", "", 0);
      ASSERT_TRUE(SendTo(browser, "Ping", Ints({round * kPerRound + i})));
    }
    ASSERT_TRUE(cef_engine::RunUntil(
        [&] { return StreamOf(browser).pongs == (round + 1) * kPerRound; }, kWaitMs));
    cef_engine::RunUntilIdle();
    if (round == 10) settled = LiveHeapBytes();
  }
  EXPECT_EQ("", StreamOf(browser).fault);
  const size_t last = LiveHeapBytes();
  EXPECT_LT(last, settled + (3u << 20)) << "settled at " << settled;
}

// The engine's clock moves only when a test says so, for as long as it
// lives.
struct ManualClock {
  ManualClock() { cef_engine::UseManualClock(true); }
  ~ManualClock() { cef_engine::UseManualClock(false); }
};

// What the engine records of the messages sent is not the pipe's doing:
// it keeps next to none of them, for as long as this lives.
struct FewRecords {
  FewRecords() {
    cef_engine::RecordLimits limits;
    limits.entries = 1;
    cef_engine::SetRecordLimits(limits);
  }
  ~FewRecords() { cef_engine::SetRecordLimits(cef_engine::RecordLimits()); }
};

// Entries of a folder of /proc/self: open descriptors, threads.
size_t Entries(const char* folder) {
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder);
       it != std::filesystem::directory_iterator(); ++it)
    ++count;
  return count;
}

// The page's renderer stops reading for good: its thread spins.
void Stall(CefRefPtr<CefBrowser> browser) {
  browser->GetMainFrame()->ExecuteJavaScript("for (;;) {}", "", 0);
}

// Bytes as they are (no text to convert), so that sending them costs little
// besides the pipe's own work.
CefRefPtr<CefListValue> Padding(size_t bytes) {
  CefRefPtr<CefListValue> args = CefListValue::Create();
  const std::string data(bytes, 's');
  args->SetBinary(0, CefBinaryValue::Create(data.data(), data.size()));
  return args;
}

TEST_P(ProcessLoadTest, ARendererThatStopsReadingIsEndedAndGivesBackWhatWaitedForIt) {
  // However it ends, the renderer left 8 MB unread, which the browser lets
  // go of at once.
  const char* const endings[] = {"left unread a while", "killed"};
  for (const char* ending : endings) {
    SCOPED_TRACE(ending);
    ManualClock clock;
    FewRecords records;
    CefRefPtr<CefBrowser> browser = OpenStream();
    ASSERT_TRUE(browser);
    const int pid = cef_engine::RendererProcessId(browser->GetIdentifier());
    ASSERT_GT(pid, 0);
    streams_->terminations.clear();
    const CefRefPtr<CefListValue> padding = Padding(1 << 20);
    const size_t before = LiveHeapBytes();
    Stall(browser);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(SendTo(browser, "Sink", padding));
    cef_engine::RunUntilIdle();
    ASSERT_GT(LiveHeapBytes(), before + (4u << 20));  // it waits here
    if (std::string(ending) == "killed") {
      ASSERT_EQ(0, ::kill(pid, SIGKILL));
    } else {
      // Not before the while is over.
      cef_engine::AdvanceClock(cef_ipc::Channel::kHungAfterMs - 1);
      cef_engine::RunUntilIdle();
      EXPECT_TRUE(streams_->terminations.empty());
      EXPECT_EQ(0, ::kill(pid, 0));
      cef_engine::AdvanceClock(1);
    }
    ASSERT_TRUE(cef_engine::RunUntil([&] { return !streams_->terminations.empty(); }, kWaitMs));
    EXPECT_EQ(std::vector<int>{TS_PROCESS_WAS_KILLED}, streams_->terminations);
    // (The engine keeps a record of the last message.)
    EXPECT_LT(LiveHeapBytes(), before + (3u << 20)) << before << " bytes before";

    // The next load starts a renderer that works.
    browser->GetMainFrame()->LoadURL("about:blank");
    ASSERT_TRUE(cef_engine::WaitForLoads(browser->GetIdentifier(), 2, kWaitMs));
    const int next = cef_engine::RendererProcessId(browser->GetIdentifier());
    EXPECT_NE(pid, next);
    ASSERT_TRUE(SendTo(browser, "Ping", Ints({7})));
    ASSERT_TRUE(cef_engine::RunUntil([&] { return StreamOf(browser).pongs == 8; }, kWaitMs));
    browser->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(cef_engine::RunUntil([&] { return cef_engine::LiveBrowserIds().empty(); }, kWaitMs));
  }
}

TEST_P(ProcessLoadTest, ARendererThatReadsNothingCannotGrowTheBrowser) {
  // 72 MB from the UI thread, at once, to a renderer that reads none of it:
  // more than the bound of its queue, which alone ends it here, as the
  // clock stands still.
  ManualClock clock;
  FewRecords records;
  CefRefPtr<CefBrowser> browser = OpenStream();
  ASSERT_TRUE(browser);
  Stall(browser);
  const CefRefPtr<CefListValue> padding = Padding(1 << 20);
  const size_t before = LiveHeapBytes();
  size_t peak = before;
  // (How long a send takes is the pipe's to show: WatchedChannelTest. Here
  // making the message costs more than sending it, in a sanitizer's build
  // a lot more.)
  for (int i = 0; i < 72; ++i) {
    SendTo(browser, "Sink", padding);
    peak = std::max(peak, LiveHeapBytes());
  }
  EXPECT_LT(peak - before, cef_ipc::Channel::kMaxQueued + (8u << 20)) << before << " bytes before";
  ASSERT_TRUE(cef_engine::RunUntil([&] { return !streams_->terminations.empty(); }, kWaitMs));
  EXPECT_EQ(std::vector<int>{TS_PROCESS_WAS_KILLED}, streams_->terminations);
  EXPECT_LT(LiveHeapBytes(), before + (16u << 20)) << before << " bytes before";
}

TEST_P(ProcessLoadTest, EndedRenderersGiveBackTheirDescriptorsAndThreads) {
  const size_t descriptors = Entries("/proc/self/fd");
  const size_t threads = Entries("/proc/self/task");
  // Renderers that end together, after the last one started: asked to,
  // and one killed.
  std::vector<CefRefPtr<CefBrowser>> browsers;
  for (int i = 0; i < 6; ++i) {
    browsers.push_back(OpenStream());
    ASSERT_TRUE(browsers.back());
  }
  ASSERT_EQ(0, ::kill(cef_engine::RendererProcessId(browsers[0]->GetIdentifier()), SIGKILL));
  ASSERT_TRUE(cef_engine::RunUntil([&] { return !streams_->terminations.empty(); }, kWaitMs));
  CloseAll();
  EXPECT_TRUE(cef_engine::RunUntil(
      [&] {
        return Entries("/proc/self/fd") <= descriptors + 4 &&
               Entries("/proc/self/task") <= threads + 2;
      },
      kWaitMs))
      << Entries("/proc/self/fd") << " descriptors (" << descriptors << " before), "
      << Entries("/proc/self/task") << " threads (" << threads << " before)";
}

INSTANTIATE_TEST_SUITE_P(Modes, ProcessLoadTest, ::testing::Values(Mode::kProcess), ModeName);

}  // namespace
}  // namespace renderer_test
