// The task system under load: many posting threads, tasks handed back and
// forth, delayed and immediate tasks mixed under both clocks, producers
// that never stop, and a loop that holds its tasks for a source.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "libcef/common/context.h"
#include "libcef/common/task_system.h"
#include "test_support.h"

namespace engine_test {
namespace {

class TaskLoadTest : public EngineTest {};

// Runs the UI thread until |done| holds; the bound only ever fails a test.
bool RunUntilTrue(const std::function<bool()>& done) {
  return cef_engine::RunUntil(done, 60000);
}

// The engine's clock (manual or real).
int64_t EngineNow() { return cef_runtime::Context::Get().tasks().NowMs(); }

// A thread outside the engine that keeps the given threads busy until it
// is destroyed: a few tasks of its own queued on each at any time, each
// taking a little while and ending only once its successor is queued, so
// those threads never run out of work.
class EndlessProducer {
 public:
  explicit EndlessProducer(std::vector<CefThreadId> tids)
      : state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    thread_ = std::thread([state, tids] {
      while (!state->stop) {
        bool posted = false;
        for (CefThreadId tid : tids) {
          if (state->pending[tid] >= 3) continue;
          ++state->pending[tid];
          const long n = ++state->posted[tid];
          posted = true;
          CefPostTask(tid, Task([state, tid, n] {
            --state->pending[tid];
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            while (state->posted[tid].load() <= n && !state->stop)
              std::this_thread::yield();
          }));
        }
        if (!posted) std::this_thread::yield();
      }
    });
  }
  ~EndlessProducer() {
    state_->stop = true;
    thread_.join();
  }
  long posted(CefThreadId tid) const { return state_->posted[tid].load(); }

 private:
  struct State {
    std::atomic<bool> stop{false};
    std::atomic<long> posted[TID_RENDERER + 1] = {};
    std::atomic<int> pending[TID_RENDERER + 1] = {};
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

TEST_F(TaskLoadTest, ManyThreadsPostToOneThreadWhileItPostsBack) {
  constexpr int kThreads = 8;
  constexpr int kEach = 3000;
  // What the IO thread saw of each poster, and what came back to the UI
  // thread: per poster, in order, each exactly once.
  std::vector<std::vector<int>> on_io(kThreads);
  std::vector<std::vector<int>> back(kThreads);
  std::atomic<int> io_wrong_thread{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(CefPostTask(TID_IO, Task([&, t, i] {
          if (!CefCurrentlyOn(TID_IO)) ++io_wrong_thread;
          on_io[t].push_back(i);
          CefPostTask(TID_UI, Task([&, t, i] { back[t].push_back(i); }));
        })));
      }
    });
  }
  // The UI thread posts too, and serves what comes back meanwhile.
  std::vector<int> ui_own;
  for (int i = 0; i < kEach; ++i) {
    CefPostTask(TID_IO, Task([&, i] {
      CefPostTask(TID_UI, Task([&, i] { ui_own.push_back(i); }));
    }));
    if (i % 100 == 0) CefDoMessageLoopWork();
  }
  for (auto& p : posters) p.join();
  ASSERT_TRUE(RunUntilTrue([&] {
    if (static_cast<int>(ui_own.size()) != kEach) return false;
    for (const auto& b : back)
      if (static_cast<int>(b.size()) != kEach) return false;
    return true;
  }));
  cef_engine::RunUntilIdle();
  EXPECT_EQ(0, io_wrong_thread.load());
  std::vector<int> expected(kEach);
  for (int i = 0; i < kEach; ++i) expected[i] = i;
  EXPECT_EQ(expected, ui_own);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(expected, on_io[t]) << t;
    EXPECT_EQ(expected, back[t]) << t;
  }
}

struct Ran {
  int id;
  int64_t at;  // engine clock when it ran
};

TEST_F(TaskLoadTest, DelayedAndImmediateTasksInterleaveUnderTheManualClock) {
  // Posted from the UI thread in this order: (id, delay). Equal due times
  // keep the posting order; immediate tasks are due when posted.
  const std::vector<std::pair<int, int>> posts = {
      {1, 30}, {2, 0}, {3, 10}, {4, 30}, {5, 0}, {6, 10}, {7, 20},
      {8, 0},  {9, 30}, {10, 20}, {11, 10}, {12, 0}};
  std::vector<int> order;
  for (const auto& p : posts) {
    const int id = p.first;
    CefPostDelayedTask(TID_UI, Task([&order, id] { order.push_back(id); }), p.second);
  }
  // Immediate tasks posted after the clock moved come after the delayed
  // tasks that were due earlier.
  cef_engine::AdvanceClock(20);
  CefPostTask(TID_UI, Task([&order] { order.push_back(13); }));
  cef_engine::RunUntilIdle();
  EXPECT_EQ((std::vector<int>{2, 5, 8, 12, 3, 6, 11, 7, 10, 13}), order);
  cef_engine::AdvanceClock(10);
  cef_engine::RunUntilIdle();
  EXPECT_EQ((std::vector<int>{2, 5, 8, 12, 3, 6, 11, 7, 10, 13, 1, 4, 9}), order);

  // The same from many threads on a worker: nothing runs early, nothing
  // is lost, each thread's tasks of equal delay keep their order.
  constexpr int kThreads = 6;
  constexpr int kEach = 500;
  std::mutex mutex;
  std::map<int, std::vector<std::pair<int, int>>> seen;  // delay -> (thread, i)
  std::atomic<int> early{0};
  std::atomic<int> count{0};
  const int64_t start = EngineNow();
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const int delay = (i * 7 + t) % 4 * 5;  // 0, 5, 10 or 15
        CefPostDelayedTask(TID_FILE, Task([&, t, i, delay] {
          if (EngineNow() < start + delay) ++early;
          std::lock_guard<std::mutex> lock(mutex);
          seen[delay].push_back({t, i});
          ++count;
        }), delay);
      }
    });
  }
  for (auto& p : posters) p.join();
  for (int step = 0; step < 4; ++step) {
    cef_engine::RunUntilIdle();
    cef_engine::AdvanceClock(5);
  }
  cef_engine::RunUntilIdle();
  EXPECT_EQ(kThreads * kEach, count.load());
  EXPECT_EQ(0, early.load());
  for (const auto& entry : seen) {
    std::vector<int> last(kThreads, -1);
    for (const auto& ti : entry.second) {
      EXPECT_LT(last[ti.first], ti.second) << "delay " << entry.first;
      last[ti.first] = ti.second;
    }
  }
}

TEST_F(TaskLoadTest, DelayedAndImmediateTasksInterleaveUnderTheRealClock) {
  cef_engine::UseManualClock(false);
  constexpr int kTasks = 400;
  std::vector<int> order;
  std::vector<int64_t> due(kTasks);
  std::atomic<int> early{0};
  for (int i = 0; i < kTasks; ++i) {
    const int delay = i % 3 == 0 ? 0 : (i % 5) * 2;
    due[i] = EngineNow() + delay;
    CefPostDelayedTask(TID_UI, Task([&, i] {
      if (EngineNow() < due[i]) ++early;
      order.push_back(i);
    }), delay);
  }
  ASSERT_TRUE(RunUntilTrue([&] { return static_cast<int>(order.size()) == kTasks; }));
  EXPECT_EQ(0, early.load());
  // Tasks of the same delay run in the order they were posted.
  std::map<int, int> last;
  for (int i : order) {
    const int delay = i % 3 == 0 ? 0 : (i % 5) * 2;
    auto it = last.find(delay);
    if (it != last.end()) {
      EXPECT_LT(it->second, i) << "delay " << delay;
    }
    last[delay] = i;
  }
}

TEST_F(TaskLoadTest, RunUntilIdleReturnsWhileAnotherThreadKeepsPosting) {
  // Work queued before the call, handed from thread to thread and back,
  // is all done when RunUntilIdle returns; a producer that never stops
  // (and never lets the UI or IO thread go idle) does not keep it from
  // returning.
  std::unique_ptr<EndlessProducer> producer(new EndlessProducer({TID_IO, TID_UI}));
  ASSERT_TRUE(RunUntilTrue([&] { return producer->posted(TID_IO) > 100; }));
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> chain;
    CefPostTask(TID_IO, Task([&chain] {
      CefPostTask(TID_FILE, Task([&chain] {
        CefPostDelayedTask(TID_DB, Task([&chain] {
          CefPostTask(TID_UI, Task([&chain] { chain.push_back("ui"); }));
        }), 0);
      }));
    }));
    cef_engine::RunUntilIdle();
    EXPECT_EQ(std::vector<std::string>{"ui"}, chain) << round;
  }
  producer.reset();
  cef_engine::RunUntilIdle();
}

TEST_F(TaskLoadTest, QuitEndsTheLoopWhileAnotherThreadKeepsPosting) {
  std::unique_ptr<EndlessProducer> producer(new EndlessProducer({TID_UI}));
  bool before_quit = false;
  CefPostTask(TID_UI, Task([&] { before_quit = true; }));
  CefPostTask(TID_IO, Task([] { CefQuitMessageLoop(); }));
  CefRunMessageLoop();
  EXPECT_TRUE(before_quit);
  producer.reset();
  cef_engine::RunUntilIdle();
}

// A source of the test's own: it holds the loop's tasks while |hold|, and
// counts the loop's looks at it.
class HoldingSource : public cef_runtime::LoopSource {
 public:
  std::atomic<bool> hold{true};
  std::atomic<int> looks{0};
  int fd() const override { return -1; }
  short PollEvents() override {
    ++looks;
    return 0;
  }
  void Dispatch(short) override {}
  bool HoldsTasks() override { return hold; }
};

TEST(TaskSystemTest, ALoopHoldsItsTasksWhileASourceSaysSo) {
  cef_runtime::TaskSystem tasks;
  tasks.Start();
  auto source = std::make_shared<HoldingSource>();
  ASSERT_TRUE(tasks.AddSource(TID_IO, source));
  // Served from the loop's next turn on: a turn under way when the source
  // came may still take a task without asking it. Once the loop has looked
  // at the source, every later turn asks it first.
  while (source->looks.load() < 1) {
    tasks.Wake(TID_IO);
    std::this_thread::yield();
  }
  std::atomic<bool> ran{false};
  tasks.Post(TID_IO, Task([&] { ran = true; }), 0);
  // Two looks of the loop at its sources after the post: the turn of the
  // second tried its tasks after the first, so after the post too; had the
  // loop not held, it would have run the task then.
  const int looks = source->looks.load();
  while (source->looks.load() < looks + 2) {
    tasks.Wake(TID_IO);
    std::this_thread::yield();
  }
  EXPECT_FALSE(ran.load());
  source->hold = false;
  while (!ran.load()) {
    tasks.Wake(TID_IO);
    std::this_thread::yield();
  }
  tasks.RemoveSource(TID_IO, source.get());
  tasks.Stop();
}

TEST(TaskSystemTest, APostWakesASleepingThread) {
  // No thread waits on time: every task below is only reached through the
  // wake-up of its post.
  cef_runtime::TaskSystem tasks;
  tasks.Start();
  tasks.UseManualClock(true);
  for (int i = 0; i < 200; ++i) {
    const CefThreadId tid = static_cast<CefThreadId>(TID_DB + i % 6);
    std::atomic<bool> ran{false};
    tasks.Post(tid, Task([&] { ran = true; }), 0);
    while (!ran.load()) std::this_thread::yield();
  }
  tasks.Stop();
}

}  // namespace
}  // namespace engine_test
