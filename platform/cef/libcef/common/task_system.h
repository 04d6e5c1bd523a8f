// The engine's named threads, their task queues and the clock that decides
// when delayed tasks are due. Private to the runtime.
//
// In the browser process the thread that starts the engine is the UI thread
// and the others are workers; the renderer thread is a worker too when
// renderers run inside the browser process. In a renderer process only the
// renderer thread exists, and it is the thread that runs the renderer.
//
// Each thread has a queue of its own, with its own lock and its own wake-up
// (an eventfd its loop polls): a post wakes only the thread it is for, and
// only when that thread sleeps. Besides tasks, a thread's loop serves the
// descriptors of its LoopSources (the sockets to renderer processes), so a
// record from another process is handled on the thread it is for without a
// hop through a thread of its own.
//
// Order: tasks of one queue run by due time, and tasks due at the same time
// in the order they were posted. A task posted without delay is due when it
// is posted.
#ifndef CEF_LIBCEF_COMMON_TASK_SYSTEM_H_
#define CEF_LIBCEF_COMMON_TASK_SYSTEM_H_

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "include/cef_task.h"

namespace cef_runtime {

// Thread ids that exist in the browser process: TID_UI .. TID_IO.
constexpr int kBrowserThreadCount = TID_IO + 1;
// Every queue, the renderer's included.
constexpr int kThreadCount = TID_RENDERER + 1;

// What an engine thread serves besides its tasks: a descriptor its loop
// polls. Every call comes on the thread the source was added to.
class LoopSource {
 public:
  virtual ~LoopSource() = default;
  virtual int fd() const = 0;
  // What to poll for now (POLLIN, POLLOUT); 0 for nothing.
  virtual short PollEvents() = 0;
  // The descriptor is ready with |revents|; 0 when the loop calls because
  // HasPendingWork() said so.
  virtual void Dispatch(short revents) = 0;
  // Work the source can do without waiting for its descriptor.
  virtual bool HasPendingWork() { return false; }
  // After each task the thread ran and each dispatch.
  virtual void AfterWork() {}
  // Whether the thread should start no task for now and serve only its
  // descriptors (its output is too far behind).
  virtual bool HoldsTasks() { return false; }
};

class TaskSystem {
 public:
  TaskSystem();
  ~TaskSystem();
  TaskSystem(const TaskSystem&) = delete;
  TaskSystem& operator=(const TaskSystem&) = delete;

  // Makes the calling thread the UI thread and starts the other browser
  // threads.
  void Start();
  // Browser process: starts the renderer thread, for renderers that run in
  // this process. Answers false when the engine does not run.
  bool StartRendererThread();
  // Whether |tid| exists (now) in this process.
  bool HasThread(CefThreadId tid) const;
  // Renderer process: the calling thread becomes the renderer thread, the
  // only one. Run it with RunRendererLoop().
  void StartAsRenderer();
  // Joins the other threads. Tasks still queued anywhere are dropped (and
  // released on the calling thread, with no lock held); sources are
  // released too.
  void Stop();
  bool running() const;

  bool Post(CefThreadId tid, CefRefPtr<CefTask> task, int64_t delay_ms);
  // The same for a callable.
  bool PostFunction(CefThreadId tid, std::function<void()> fn, int64_t delay_ms);
  bool CurrentlyOn(CefThreadId tid) const;
  // The engine thread the caller runs on, or -1.
  int CurrentThread() const;
  bool OnEngineThread() const { return CurrentThread() >= 0; }
  // Whether the calling thread is |tid| inside a task or a source's
  // dispatch: its loop calls the sources' AfterWork when that ends.
  bool InWorkOn(CefThreadId tid) const;

  // Sources: |source| is served by |tid|'s loop from its next turn on. Any
  // thread; false when |tid| does not run.
  bool AddSource(CefThreadId tid, std::shared_ptr<LoopSource> source);
  // No call reaches |source| from |tid|'s next turn on (one under way on
  // |tid| itself may finish). Any thread.
  void RemoveSource(CefThreadId tid, const LoopSource* source);
  // Makes |tid|'s loop look at its sources again (what they poll for may
  // have changed). Any thread; cheap when the thread is awake.
  void Wake(CefThreadId tid);

  // UI thread only.
  // CefDoMessageLoopWork: runs the UI tasks that are due when it is called
  // (not those they post) and serves the sources once, without waiting.
  void RunDueUITasks();
  // Runs UI tasks until Quit(); a quit asked for before the call ends the
  // loop once the work already due has run. Once a quit is seen, only the
  // tasks already posted run before the loop ends.
  void RunLoop();
  // Runs UI tasks until the engine is idle: every task that had been posted
  // anywhere when the call began, and every task those tasks posted on
  // engine threads (transitively), has run, and none of them is due or
  // running on any thread. Tasks that threads outside the engine post after
  // the call began (and what they cause) are not waited for: they run when
  // they are in the way, but an endless producer cannot keep the call from
  // returning. Records from renderer processes count as posted from
  // outside. Delayed tasks that are not due yet are not waited for.
  void RunUntilIdle();

  // Renderer thread of a renderer process: runs its tasks until
  // QuitRenderer().
  void RunRendererLoop();
  void QuitRenderer();

  // Runs |fn| on |tid| and waits for it; false when it could not be posted.
  // Not from |tid| itself.
  bool RunAndWait(CefThreadId tid, std::function<void()> fn);

  // UI thread: runs UI tasks until |done| answers true (checked after each
  // task, each record served and whenever another thread posts to the UI
  // thread or finishes a task) or |timeout_ms| of real time pass. Answers
  // |done|'s last answer.
  bool RunUIUntil(const std::function<bool()>& done, int64_t timeout_ms);

  // Tests, any thread: tasks that thread |source| posts to |target|
  // without delay from now on wait, in order, outside |target|'s queue
  // (RunUntilIdle does not wait for them) until ReleaseHeld(target), which
  // posts them in that order and holds no more.
  void HoldPosts(CefThreadId target, CefThreadId source);
  size_t HeldCount(CefThreadId target);
  void ReleaseHeld(CefThreadId target);

  // Any thread.
  void Quit();
  bool quit_pending() const;
  int quit_count() const;

  void UseManualClock(bool manual);
  void AdvanceClock(int64_t ms);
  int64_t NowMs() const;

 private:
  struct Task {
    int64_t due = 0;
    uint64_t seq = 0;
    uint64_t epoch = 0;  // see RunUntilIdle
    CefRefPtr<CefTask> task;
  };
  struct Queue;
  enum class Wait { kNone, kUntilWork };

  void WorkerMain(int tid);
  void BecomeThread(int tid);
  // One turn of the calling thread's loop on |q|: runs at most one task
  // (only while the queue has work that counts, with |counting_only|; only
  // tasks posted before |seq_limit|), and now and then (or when there is no
  // task to run) serves the sources, sleeping for at most |max_wait_ms|
  // (-1: until woken or a delayed task is due) with |wait| when nothing is
  // ready. Answers whether it ran a task.
  bool Turn(Queue& q, Wait wait, int64_t max_wait_ms, bool counting_only,
            uint64_t seq_limit);
  bool TakeLocked(Queue& q, Task* out, bool counting_only, uint64_t seq_limit);
  void RunTask(Queue& q, Task& task);
  // Polls the sources of |q| (and its wake-up), sleeping up to |wait_ms|
  // when nothing is ready; dispatches what is.
  void ServeSources(Queue& q, int64_t wait_ms, bool counting_only,
                    uint64_t seq_limit);
  void AfterWork(Queue& q);
  // Under q.mutex: whether |q| has work RunUntilIdle waits for.
  bool HasCountingWorkLocked(Queue& q);
  bool HasDueLocked(Queue& q, int64_t now, bool counting_only,
                    uint64_t seq_limit);
  void SyncEpochLocked(Queue& q);
  bool OthersIdle();
  // Under q.mutex: whether the sleeper must be woken; the eventfd is
  // written by SignalFd after unlocking.
  bool NeedsSignalLocked(Queue& q, bool request);
  void SignalFd(Queue& q);
  int64_t NextDueLocked(const Queue& q) const;  // INT64_MAX when none
  uint64_t PostEpoch() const;

  std::unique_ptr<Queue[]> queues_;
  mutable std::mutex state_mutex_;  // Start and Stop
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> run_{1};  // changes with every Start and Stop
  std::atomic<bool> manual_clock_{false};
  std::atomic<int64_t> manual_now_{0};
  // RunUntilIdle calls so far: the epoch of a task posted from outside the
  // engine; tasks posted by a task inherit its epoch.
  std::atomic<uint64_t> epoch_{0};
  std::atomic<int> idle_waiters_{0};    // UI thread in RunUntilIdle
  std::atomic<int> finish_waiters_{0};  // UI thread in RunUIUntil
  // Guarded by the UI queue's mutex.
  bool quit_pending_ = false;
  int quit_count_ = 0;
  // Guarded by the renderer queue's mutex.
  bool renderer_quit_ = false;
};

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_COMMON_TASK_SYSTEM_H_
