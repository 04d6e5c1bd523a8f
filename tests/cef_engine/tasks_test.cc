// Threads, tasks, the message loop, the manual clock and base::Bind.
#include <algorithm>
#include <atomic>

#include "include/base/cef_bind.h"
#include "include/wrapper/cef_closure_task.h"
#include "test_support.h"

namespace engine_test {
namespace {

// Adds nothing to EngineTest, so every test here starts with the engine initialized on the manual
// clock and ends with CefShutdown in TearDown.
class TasksTest : public EngineTest {};

TEST_F(TasksTest, TasksRunInOrderOnTheirThreads) {
  std::vector<std::string> order;
  std::mutex mutex;
  // The lock is needed because the IO task appends from the IO thread while the UI tasks append
  // from the UI thread.
  auto note = [&](const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(s);
  };
  EXPECT_TRUE(CefCurrentlyOn(TID_UI));
  EXPECT_FALSE(CefCurrentlyOn(TID_IO));
  // TID_RENDERER names no thread in this process, so the post is refused and returns false.
  EXPECT_FALSE(CefPostTask(TID_RENDERER, Task([] {})));
  for (int i = 0; i < 3; ++i)
    CefPostTask(TID_UI, Task([&, i] { note("ui" + std::to_string(i)); }));
  CefPostTask(TID_IO, Task([&] {
    note(CefCurrentlyOn(TID_IO) && !CefCurrentlyOn(TID_UI) ? "io" : "io-wrong");
    // Work handed back to the UI thread runs there, after what was queued.
    CefPostTask(TID_UI, Task([&] {
      note(CefCurrentlyOn(TID_UI) ? "back" : "back-wrong");
    }));
  }));
  // Keeps running until no thread has due work, which includes the UI task that the IO task posts
  // while this call is running.
  cef_engine::RunUntilIdle();
  std::vector<std::string> ui_only;
  // "io" is dropped before comparing because where it lands among the UI entries depends on thread
  // timing; only the UI thread's order is fixed.
  for (const std::string& s : order)
    if (s != "io") ui_only.push_back(s);
  EXPECT_EQ((std::vector<std::string>{"ui0", "ui1", "ui2", "back"}), ui_only);
  // Five entries means ui0..ui2, io and back each ran exactly once; a "-wrong" variant would still
  // count here, which is why the contents are checked separately.
  EXPECT_EQ(5u, order.size());
  EXPECT_NE(order.end(), std::find(order.begin(), order.end(), "io"));
}

TEST_F(TasksTest, EveryBrowserThreadRunsItsOwnTasks) {
  const CefThreadId ids[] = {TID_DB, TID_FILE, TID_FILE_USER_BLOCKING,
                             TID_PROCESS_LAUNCHER, TID_CACHE, TID_IO};
  std::atomic<int> right{0};
  for (CefThreadId id : ids) {
    // id is captured by value so each task checks the thread it was posted to; right is atomic
    // because six threads increment it.
    ASSERT_TRUE(CefPostTask(id, Task([&right, id] {
      if (CefCurrentlyOn(id) && !CefCurrentlyOn(TID_UI)) ++right;
    })));
  }
  cef_engine::RunUntilIdle();
  EXPECT_EQ(6, right.load());
}

TEST_F(TasksTest, DelayedTasksWaitForTheManualClock) {
  std::vector<int> ran;
  // The longer delay is posted first, so the expected order 0, 100, 200 shows tasks run by due
  // time, not by posting order.
  CefPostDelayedTask(TID_UI, Task([&] { ran.push_back(200); }), 200);
  CefPostDelayedTask(TID_UI, Task([&] { ran.push_back(100); }), 100);
  CefPostTask(TID_UI, Task([&] { ran.push_back(0); }));
  cef_engine::RunUntilIdle();
  EXPECT_EQ(std::vector<int>{0}, ran);
  // After 99 ms neither the 100 ms nor the 200 ms task is due, so nothing new runs.
  cef_engine::AdvanceClock(99);
  cef_engine::RunUntilIdle();
  EXPECT_EQ(std::vector<int>{0}, ran);
  // The clock now stands at 249 ms, past both delays, so both run in due-time order.
  cef_engine::AdvanceClock(150);
  cef_engine::RunUntilIdle();
  EXPECT_EQ((std::vector<int>{0, 100, 200}), ran);

  std::atomic<bool> io_ran{false};
  // The IO thread waits on the same manual clock as the UI thread.
  CefPostDelayedTask(TID_IO, Task([&] { io_ran = true; }), 50);
  cef_engine::RunUntilIdle();
  EXPECT_FALSE(io_ran.load());
  cef_engine::AdvanceClock(50);
  cef_engine::RunUntilIdle();
  EXPECT_TRUE(io_ran.load());
}

TEST_F(TasksTest, QuitBeforeTheLoopEndsItAfterTheDueWork) {
  int ran = 0;
  bool delayed = false;
  CefPostTask(TID_UI, Task([&] { ++ran; }));
  CefPostDelayedTask(TID_UI, Task([&] { delayed = true; }), 10);
  CefQuitMessageLoop();
  EXPECT_TRUE(cef_engine::QuitRequested());
  // The loop still runs the task that is already due before it returns; the 10 ms task stays
  // queued because the clock never moves.
  CefRunMessageLoop();  // returns: the quit was already asked for
  EXPECT_EQ(1, ran);
  EXPECT_FALSE(delayed);
  // The quit request is consumed when the loop returns, while the count keeps a record that one
  // was made.
  EXPECT_FALSE(cef_engine::QuitRequested());
  EXPECT_EQ(1, cef_engine::QuitRequestCount());
}

TEST_F(TasksTest, QuitFromAnotherThreadEndsARunningLoop) {
  bool ui_ran = false;
  CefPostTask(TID_IO, Task([&] {
    CefPostTask(TID_UI, Task([&] { ui_ran = true; }));
    // The UI task is posted before the quit, and ui_ran shows the loop ran it before ending.
    CefQuitMessageLoop();
  }));
  CefRunMessageLoop();
  EXPECT_TRUE(ui_ran);
}

TEST_F(TasksTest, DoMessageLoopWorkRunsWhatIsDueAndReturns) {
  int ran = 0;
  CefPostTask(TID_UI, Task([&] { ++ran; }));
  CefPostDelayedTask(TID_UI, Task([&] { ++ran; }), 5);
  // Runs only what is due now and returns; the 5 ms task waits until the clock reaches it.
  CefDoMessageLoopWork();
  EXPECT_EQ(1, ran);
  cef_engine::AdvanceClock(5);
  CefDoMessageLoopWork();
  EXPECT_EQ(2, ran);
}

TEST_F(TasksTest, TaskRunnersPostToTheirThread) {
  CefRefPtr<CefTaskRunner> ui = CefTaskRunner::GetForCurrentThread();
  ASSERT_TRUE(ui);
  EXPECT_TRUE(ui->BelongsToThread(TID_UI));
  EXPECT_TRUE(ui->IsSame(CefTaskRunner::GetForThread(TID_UI)));
  EXPECT_FALSE(ui->IsSame(CefTaskRunner::GetForThread(TID_IO)));
  // No runner exists for the renderer thread, matching the refused CefPostTask above.
  EXPECT_EQ(nullptr, CefTaskRunner::GetForThread(TID_RENDERER));
  std::atomic<bool> on_file{false};
  CefTaskRunner::GetForThread(TID_FILE)->PostTask(
      Task([&] { on_file = CefCurrentlyOn(TID_FILE); }));
  cef_engine::RunUntilIdle();
  EXPECT_TRUE(on_file.load());
}

TEST_F(TasksTest, ShutdownDropsQueuedTasksAndReleasesThem) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  CefPostDelayedTask(TID_IO, Task([alive] {}), 1000);
  CefPostDelayedTask(TID_UI, Task([alive] {}), 1000);
  // After this reset, the two queued tasks hold the only remaining copies, so the weak pointer
  // stays live until shutdown drops them.
  alive.reset();
  EXPECT_FALSE(watch.expired());
  CefShutdown();
  EXPECT_TRUE(watch.expired());
  // TearDown's shutdown is then a no-op; start again so it has work.
  ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), app_.get(), nullptr));
}

// ---- base::Bind ----------------------------------------------------------

class Counter : public base::RefCountedThreadSafe<Counter> {
 public:
  // destroyed must outlive the Counter, whose destructor increments it.
  explicit Counter(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  void Add(int n) { total += n; }
  int Sum(int a, int b) const { return a + b + total; }
  int total = 0;

 private:
  friend class base::RefCountedThreadSafe<Counter>;
  // The destructor is private, so only the final Release through RefCountedThreadSafe can delete a
  // Counter.
  ~Counter() { ++*destroyed_; }
  std::atomic<int>* destroyed_;
};

int Multiply(int a, int b) { return a * b; }

TEST_F(TasksTest, BindKeepsARefCountedReceiverAlive) {
  std::atomic<int> destroyed{0};
  base::Closure closure;
  Counter* raw = nullptr;
  {
    scoped_refptr<Counter> counter = new Counter(&destroyed);
    raw = counter.get();
    // Only a raw pointer is passed, yet Bind takes its own reference to a ref-counted receiver, so
    // the Counter survives the end of this scope.
    closure = base::Bind(&Counter::Add, counter.get(), 5);
  }
  EXPECT_EQ(0, destroyed.load());  // the closure holds it
  closure.Run();
  EXPECT_EQ(5, raw->total);
  // The posted task holds its own copy of the closure; after Reset that copy holds the last
  // reference, released once the task has run.
  ASSERT_TRUE(CefPostTask(TID_IO, closure));
  closure.Reset();
  cef_engine::RunUntilIdle();
  EXPECT_EQ(1, destroyed.load());  // the task ran and let go
}

TEST_F(TasksTest, UnretainedDoesNotHoldTheReceiver) {
  std::atomic<int> destroyed{0};
  scoped_refptr<Counter> counter = new Counter(&destroyed);
  base::Callback<int(int)> cb =
      base::Bind(&Counter::Sum, base::Unretained(counter.get()), 10);
  // Unretained added no reference, so cb must not be run after counter is gone.
  EXPECT_TRUE(counter->HasOneRef());
  counter->total = 1;
  // 10 (bound) + 3 (passed) + total 1 = 14.
  EXPECT_EQ(14, cb.Run(3));
  base::Callback<int(int)> partial = base::Bind(&Multiply, 6);
  // 6 is bound as a and 7 is supplied as b, giving 42.
  EXPECT_EQ(42, partial.Run(7));
  EXPECT_EQ(12, base::Bind(&Multiply, 3, 4).Run());
  base::Callback<int(int)> copy = partial;
  EXPECT_TRUE(copy.Equals(partial));
  // A default-constructed closure is not equal to a bound one.
  EXPECT_FALSE(base::Closure().Equals(base::Bind(&Counter::Add,
                                                 base::Unretained(counter.get()), 1)));
}

}  // namespace
}  // namespace engine_test
