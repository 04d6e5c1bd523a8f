/*
 * Keeps one queue per engine thread, each with its own mutex, a deque of tasks that are due at
 * once, a heap of delayed tasks and an eventfd used to wake it. Post puts a task into the target
 * queue and writes the eventfd only when that thread sleeps in poll(). Each loop repeatedly calls
 * Turn, which takes one due task (TakeLocked) and runs it (RunTask), or otherwise calls
 * ServeSources, which polls the eventfd together with the LoopSource descriptors and may sleep
 * there. Epochs and per-queue generations let RunUntilIdle wait for work already in flight while
 * ignoring what outside threads post later. Start or StartAsRenderer must run before any post
 * succeeds; Stop joins the workers and drops whatever is still queued.
 */
#include "libcef/common/task_system.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <limits>
#include <utility>

namespace cef_runtime {

namespace {

// Marks "no delayed task" and "wait without limit"; ServeSources turns it into a poll timeout of
// -1.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
// A seq_limit that lets every task through, because no sequence number reaches it.
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
// While tasks keep coming, the sources are still looked at after this many.
constexpr int kTasksPerSourceLook = 16;
// RunUIUntil looks at its condition at least this often: some conditions
// change without any task (a process going away).
constexpr int64_t kConditionLookMs = 20;

// Monotonic real time; RunUIUntil measures its deadline with this even while the manual clock is
// on.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Which engine thread the calling thread is, and the task it runs.
struct ThreadState {
  // Compared with |this| so that a thread of another TaskSystem reads as no engine thread at all.
  const TaskSystem* owner = nullptr;
  // Copy of run_ taken by BecomeThread; after Stop or Start bumps run_, a stale thread state no
  // longer identifies an engine thread.
  uint64_t run = 0;
  int tid = -1;
  int depth = 0;       // tasks running on this thread (nested loops)
  uint64_t epoch = 0;  // of the innermost one
  int dispatching = 0;  // sources' dispatches under way
};
thread_local ThreadState t_thread;

using SourceList = std::vector<std::shared_ptr<LoopSource>>;

}  // namespace

struct TaskSystem::Queue {
  std::mutex mutex;
  std::deque<Task> ready;     // due when posted, in posting order
  std::vector<Task> delayed;  // a heap, the earliest due on top
  // Increases with every post to this queue; it breaks ties between equal due times and is what
  // seq_limit is compared against.
  uint64_t next_seq = 0;
  // Tasks in |ready| with epoch |late_epoch|: posted from outside the
  // engine during (or after) the latest RunUntilIdle call.
  size_t late_ready = 0;
  // Set by SyncEpochLocked to the current epoch_; tasks carrying this epoch are the ones
  // RunUntilIdle does not wait for.
  uint64_t late_epoch = 0;
  // Changes when work that RunUntilIdle waits for arrives or ends.
  uint64_t generation = 0;
  // Set by TakeLocked and cleared by RunTask; HasCountingWorkLocked treats a running task from an
  // older epoch as unfinished work.
  bool busy = false;
  uint64_t busy_epoch = 0;
  // Only active queues accept posts and sources; Stop clears this flag on every queue.
  bool active = false;
  bool sleeping = false;      // in poll(); a post writes the eventfd
  bool signalled = false;     // the eventfd was written since last drained
  bool wake_pending = false;  // asked to look again before sleeping
  int wake_fd = -1;
  std::thread thread;
  SourceList sources;
  // Bumped under |mutex| on each change to |sources|, with release order, so Serving knows its
  // snapshot is stale.
  std::atomic<uint64_t> sources_version{0};
  // The owner thread's own view of |sources|.
  std::shared_ptr<const SourceList> serving = std::make_shared<SourceList>();
  uint64_t serving_version = 0;
  // Tasks run since the sources were last served; once it reaches kTasksPerSourceLook, Turn serves
  // them without waiting.
  int since_look = 0;
  // Tests: tasks that thread |hold_from| posts here without delay wait in
  // |held| (see HoldPosts).
  int hold_from = -1;
  std::vector<CefRefPtr<CefTask>> held;

  // Heap comparator: true when |a| is due later, or is due at the same time but was posted later.
  // For due 5 with seq 3 against due 5 with seq 1, the task with seq 1 ends up on top.
  static bool Later(const Task& a, const Task& b) {
    return a.due != b.due ? a.due > b.due : a.seq > b.seq;
  }

  // Owner thread: the sources as of now.
  std::shared_ptr<const SourceList> Serving() {
    // Copies the list only after it changed. The acquire load pairs with the writers' release
    // increment, and the shared snapshot lets the loop iterate without the lock while a source
    // that was removed stays alive until the snapshot is dropped.
    const uint64_t version = sources_version.load(std::memory_order_acquire);
    if (version != serving_version) {
      std::lock_guard<std::mutex> lock(mutex);
      serving = std::make_shared<SourceList>(sources);
      // The version is read again under the lock, so the copy and the recorded version always
      // match.
      serving_version = sources_version.load(std::memory_order_relaxed);
    }
    return serving;
  }
};

// The eventfds are non-blocking, so the drain loops in Stop and ServeSources end on EAGAIN instead
// of blocking.
TaskSystem::TaskSystem() : queues_(new Queue[kThreadCount]) {
  for (int tid = 0; tid < kThreadCount; ++tid)
    queues_[tid].wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TaskSystem::~TaskSystem() {
  // Stop comes first, so no worker is still polling an eventfd when it is closed.
  Stop();
  for (int tid = 0; tid < kThreadCount; ++tid)
    if (queues_[tid].wake_fd >= 0) ::close(queues_[tid].wake_fd);
}

void TaskSystem::BecomeThread(int tid) {
  // Resets depth, epoch and dispatch counts that a previous run may have left on this thread.
  t_thread = ThreadState();
  t_thread.owner = this;
  t_thread.run = run_.load();
  t_thread.tid = tid;
}

void TaskSystem::Start() {
  std::lock_guard<std::mutex> state(state_mutex_);
  // A second Start while running does nothing.
  if (running_) return;
  stopping_ = false;
  quit_pending_ = false;
  quit_count_ = 0;
  renderer_quit_ = false;
  // Invalidates every thread state taken before, including that of a thread left over from an
  // earlier run.
  run_.fetch_add(1);
  // Only the browser queues are activated here; the renderer queue stays inactive until
  // StartRendererThread.
  for (int tid = TID_UI; tid < kBrowserThreadCount; ++tid) {
    std::lock_guard<std::mutex> lock(queues_[tid].mutex);
    queues_[tid].active = true;
  }
  BecomeThread(TID_UI);
  running_ = true;
  // Workers are started only after running_ is set, so their first posts and turns already see a
  // running engine.
  for (int tid = TID_UI + 1; tid < kBrowserThreadCount; ++tid)
    queues_[tid].thread = std::thread(&TaskSystem::WorkerMain, this, tid);
}

bool TaskSystem::StartRendererThread() {
  std::lock_guard<std::mutex> state(state_mutex_);
  if (!running_ || stopping_) return false;
  Queue& q = queues_[TID_RENDERER];
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    // Already started: answers true without starting a second thread.
    if (q.active) return true;
    q.active = true;
  }
  q.thread = std::thread(&TaskSystem::WorkerMain, this, TID_RENDERER);
  return true;
}

bool TaskSystem::HasThread(CefThreadId tid) const {
  // running_ and stopping_ are atomics read without state_mutex_; the answer can change as soon as
  // it is given.
  if (tid < TID_UI || tid >= kThreadCount) return false;
  if (!running_ || stopping_) return false;
  Queue& q = queues_[tid];
  std::lock_guard<std::mutex> lock(q.mutex);
  return q.active;
}

// No worker threads are started: the calling thread, as TID_RENDERER, owns the only active queue.
void TaskSystem::StartAsRenderer() {
  std::lock_guard<std::mutex> state(state_mutex_);
  if (running_) return;
  stopping_ = false;
  renderer_quit_ = false;
  run_.fetch_add(1);
  {
    Queue& q = queues_[TID_RENDERER];
    std::lock_guard<std::mutex> lock(q.mutex);
    q.active = true;
  }
  BecomeThread(TID_RENDERER);
  running_ = true;
}

// Works in two phases: under state_mutex_ it marks the engine as stopping, collects the threads
// and wakes any sleepers, then joins them without that lock and empties every queue.
void TaskSystem::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> state(state_mutex_);
    if (!running_ || stopping_) return;
    stopping_ = true;
    for (int tid = 0; tid < kThreadCount; ++tid) {
      Queue& q = queues_[tid];
      bool signal;
      {
        std::lock_guard<std::mutex> lock(q.mutex);
        if (q.thread.joinable()) threads.push_back(std::move(q.thread));
        // Passing true also sets wake_pending, so a worker that is about to sleep looks once more
        // and sees stopping_.
        signal = NeedsSignalLocked(q, true);
      }
      if (signal) SignalFd(q);
    }
  }
  for (std::thread& t : threads) t.join();

  std::vector<Task> dropped;
  std::vector<std::shared_ptr<const SourceList>> sources;
  for (int tid = 0; tid < kThreadCount; ++tid) {
    Queue& q = queues_[tid];
    std::lock_guard<std::mutex> lock(q.mutex);
    for (Task& t : q.ready) dropped.push_back(std::move(t));
    for (Task& t : q.delayed) dropped.push_back(std::move(t));
    // Held tasks are wrapped in a Task so they are released together with the queued ones.
    for (CefRefPtr<CefTask>& held : q.held) {
      Task t;
      t.task = std::move(held);
      dropped.push_back(std::move(t));
    }
    q.ready.clear();
    q.delayed.clear();
    q.held.clear();
    q.hold_from = -1;
    // Both the list and the loop's snapshot are moved out, so every source is destroyed after the
    // locks are released.
    sources.push_back(std::make_shared<SourceList>(std::move(q.sources)));
    q.sources.clear();
    sources.push_back(std::move(q.serving));
    q.serving = std::make_shared<SourceList>();
    // The bump makes a later Serving call copy the now empty list.
    q.sources_version.fetch_add(1);
    q.late_ready = 0;
    q.busy = false;
    q.active = false;
    q.sleeping = false;
    q.signalled = false;
    q.wake_pending = false;
    q.since_look = 0;
    uint64_t count;
    // Empties the eventfd counter; the read fails with EAGAIN once it is zero.
    while (::read(q.wake_fd, &count, sizeof(count)) > 0) {
    }
  }
  {
    std::lock_guard<std::mutex> state(state_mutex_);
    running_ = false;
    stopping_ = false;
    quit_pending_ = false;
    renderer_quit_ = false;
    // Bumped again, so threads that were part of this run report -1 from CurrentThread from now
    // on.
    run_.fetch_add(1);
  }
  // Released here, unlocked: a task's destructor may post or log.
  dropped.clear();
  sources.clear();
}

bool TaskSystem::running() const { return running_ && !stopping_; }

uint64_t TaskSystem::PostEpoch() const {
  // A task posted by a task inherits its epoch; one posted from anywhere
  // else belongs to the RunUntilIdle call now under way (or the next).
  if (t_thread.owner == this && t_thread.depth > 0 &&
      t_thread.run == run_.load(std::memory_order_relaxed))
    return t_thread.epoch;
  return epoch_.load();
}

// Resets the late count lazily, the first time a queue is touched after epoch_ moved. For example,
// when epoch_ goes from 3 to 4, late_epoch becomes 4 and late_ready becomes 0, so every task
// queued before now counts as work RunUntilIdle waits for.
void TaskSystem::SyncEpochLocked(Queue& q) {
  const uint64_t epoch = epoch_.load();
  if (q.late_epoch != epoch) {
    // A new RunUntilIdle call: everything queued now was posted before it.
    q.late_epoch = epoch;
    q.late_ready = 0;
  }
}

bool TaskSystem::Post(CefThreadId tid, CefRefPtr<CefTask> task,
                      int64_t delay_ms) {
  // Fails on a null task, an unknown id, a stopped engine or an inactive queue.
  if (!task || tid < TID_UI || tid >= kThreadCount) return false;
  Queue& q = queues_[tid];
  bool signal;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (!running_ || stopping_ || !q.active) return false;
    // Only posts without delay from the held thread are held; delayed posts go to the queue as
    // usual.
    if (q.hold_from >= 0 && delay_ms <= 0 && CurrentThread() == q.hold_from) {
      q.held.push_back(std::move(task));
      return true;
    }
    SyncEpochLocked(q);
    Task t;
    t.epoch = PostEpoch();
    t.seq = q.next_seq++;
    t.task = std::move(task);
    // A task whose epoch differs from late_epoch is one RunUntilIdle waits for. Example: while the
    // call with epoch 4 runs, a post from outside gets epoch 4 and does not count, while a post
    // from a task of epoch 3 does count and bumps the generation.
    const bool counts = t.epoch != q.late_epoch;
    if (counts) ++q.generation;
    if (delay_ms <= 0) {
      // Stamped with the current time, so it is ordered against delayed tasks by due time.
      t.due = NowMs();
      if (!counts) ++q.late_ready;
      q.ready.push_back(std::move(t));
    } else {
      t.due = NowMs() + delay_ms;
      q.delayed.push_back(std::move(t));
      std::push_heap(q.delayed.begin(), q.delayed.end(), Queue::Later);
    }
    // The eventfd is written only after unlocking; NeedsSignalLocked has already decided whether a
    // write is needed.
    signal = NeedsSignalLocked(q, false);
  }
  if (signal) SignalFd(q);
  return true;
}

void TaskSystem::HoldPosts(CefThreadId target, CefThreadId source) {
  if (target < TID_UI || target >= kThreadCount) return;
  Queue& q = queues_[target];
  std::lock_guard<std::mutex> lock(q.mutex);
  q.hold_from = source;
}

size_t TaskSystem::HeldCount(CefThreadId target) {
  if (target < TID_UI || target >= kThreadCount) return 0;
  Queue& q = queues_[target];
  std::lock_guard<std::mutex> lock(q.mutex);
  return q.held.size();
}

void TaskSystem::ReleaseHeld(CefThreadId target) {
  if (target < TID_UI || target >= kThreadCount) return;
  std::vector<CefRefPtr<CefTask>> held;
  {
    Queue& q = queues_[target];
    std::lock_guard<std::mutex> lock(q.mutex);
    q.hold_from = -1;
    // hold_from is cleared before the tasks are posted again, so Post does not hold them a second
    // time.
    held.swap(q.held);
  }
  // Posted afresh, in order, as if posted now by the caller.
  for (CefRefPtr<CefTask>& task : held) Post(target, std::move(task), 0);
}

bool TaskSystem::CurrentlyOn(CefThreadId tid) const {
  return CurrentThread() == tid && tid >= TID_UI && tid < kThreadCount;
}

bool TaskSystem::InWorkOn(CefThreadId tid) const {
  return CurrentlyOn(tid) && (t_thread.depth > 0 || t_thread.dispatching > 0);
}

// Answers -1 on a thread that is not an engine thread, belongs to another TaskSystem, or runs
// while the engine is stopped or after a restart.
int TaskSystem::CurrentThread() const {
  if (t_thread.owner != this || !running_ ||
      t_thread.run != run_.load(std::memory_order_relaxed))
    return -1;
  return t_thread.tid;
}

// Only the first wake-up while the thread sleeps writes the eventfd; |signalled| suppresses the
// writes that would follow. |request| leaves a note for a thread that is awake, so it checks again
// before its next sleep.
bool TaskSystem::NeedsSignalLocked(Queue& q, bool request) {
  if (request) q.wake_pending = true;
  if (q.sleeping && !q.signalled) {
    q.signalled = true;
    return true;
  }
  return false;
}

// Each write adds 1 to the eventfd counter; an interrupted write is tried again.
void TaskSystem::SignalFd(Queue& q) {
  const uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(q.wake_fd, &one, sizeof(one));
  } while (n < 0 && errno == EINTR);
}

void TaskSystem::Wake(CefThreadId tid) {
  if (tid < TID_UI || tid >= kThreadCount) return;
  Queue& q = queues_[tid];
  bool signal;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    signal = NeedsSignalLocked(q, true);
  }
  if (signal) SignalFd(q);
}

// The new descriptor is polled only from the loop's next turn on; the wake-up makes a sleeping
// loop take its new snapshot.
bool TaskSystem::AddSource(CefThreadId tid,
                           std::shared_ptr<LoopSource> source) {
  if (!source || tid < TID_UI || tid >= kThreadCount) return false;
  Queue& q = queues_[tid];
  bool signal;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (!running_ || stopping_ || !q.active) return false;
    q.sources.push_back(std::move(source));
    q.sources_version.fetch_add(1, std::memory_order_release);
    signal = NeedsSignalLocked(q, true);
  }
  if (signal) SignalFd(q);
  return true;
}

// The source is moved out under the lock and destroyed at scope end, unlocked; the loop's current
// snapshot may still hold it for a while.
void TaskSystem::RemoveSource(CefThreadId tid, const LoopSource* source) {
  if (tid < TID_UI || tid >= kThreadCount) return;
  Queue& q = queues_[tid];
  std::shared_ptr<LoopSource> removed;
  bool signal = false;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    for (auto it = q.sources.begin(); it != q.sources.end(); ++it) {
      if (it->get() != source) continue;
      removed = std::move(*it);
      q.sources.erase(it);
      q.sources_version.fetch_add(1, std::memory_order_release);
      signal = NeedsSignalLocked(q, true);
      break;
    }
  }
  if (signal) SignalFd(q);
  // |removed| goes here, unlocked.
}

int64_t TaskSystem::NowMs() const {
  // Under the manual clock, delayed tasks become due only through AdvanceClock.
  return manual_clock_ ? manual_now_.load() : SteadyMs();
}

int64_t TaskSystem::NextDueLocked(const Queue& q) const {
  return q.delayed.empty() ? kNever : q.delayed.front().due;
}

// A due delayed task counts whatever its epoch. For ready tasks with |counting_only|, only tasks
// not posted late count: with 3 ready and late_ready 3 the answer is false.
bool TaskSystem::HasDueLocked(Queue& q, int64_t now, bool counting_only,
                              uint64_t seq_limit) {
  const bool delayed_due = !q.delayed.empty() &&
                           q.delayed.front().due <= now &&
                           q.delayed.front().seq < seq_limit;
  if (delayed_due) return true;
  if (q.ready.empty() || q.ready.front().seq >= seq_limit) return false;
  if (!counting_only) return true;
  SyncEpochLocked(q);
  return q.ready.size() > q.late_ready;
}

bool TaskSystem::HasCountingWorkLocked(Queue& q) {
  SyncEpochLocked(q);
  // A task from an earlier epoch still running on this queue keeps it busy for RunUntilIdle.
  if (q.busy && q.busy_epoch < q.late_epoch) return true;
  return HasDueLocked(q, NowMs(), true, kNoLimit);
}

// When both the ready front and the delayed top qualify, the one that is due first wins. A ready
// task due at 100 with seq 7 loses to a delayed task due at 90 with seq 2.
bool TaskSystem::TakeLocked(Queue& q, Task* out, bool counting_only,
                            uint64_t seq_limit) {
  const int64_t now = NowMs();
  if (!HasDueLocked(q, now, counting_only, seq_limit)) return false;
  const bool ready_ok = !q.ready.empty() && q.ready.front().seq < seq_limit;
  const bool delayed_ok = !q.delayed.empty() && q.delayed.front().due <= now &&
                          q.delayed.front().seq < seq_limit;
  bool from_ready = ready_ok;
  if (ready_ok && delayed_ok)
    from_ready = Queue::Later(q.delayed.front(), q.ready.front());
  SyncEpochLocked(q);
  if (from_ready) {
    *out = std::move(q.ready.front());
    q.ready.pop_front();
    // Keeps late_ready equal to the number of late tasks that are still in |ready|.
    if (out->epoch == q.late_epoch && q.late_ready > 0) --q.late_ready;
  } else {
    std::pop_heap(q.delayed.begin(), q.delayed.end(), Queue::Later);
    *out = std::move(q.delayed.back());
    q.delayed.pop_back();
  }
  q.busy = true;
  q.busy_epoch = out->epoch;
  return true;
}

void TaskSystem::AfterWork(Queue& q) {
  std::shared_ptr<const SourceList> serving = q.Serving();
  for (const auto& source : *serving) source->AfterWork();
}

// depth and epoch make tasks posted from inside Execute inherit this task's epoch; the outer
// values are restored for nested loops.
void TaskSystem::RunTask(Queue& q, Task& task) {
  ThreadState& self = t_thread;
  const uint64_t outer_epoch = self.epoch;
  ++self.depth;
  self.epoch = task.epoch;
  task.task->Execute();
  // The task is released on its own thread before busy is cleared, so its destructor still counts
  // as part of the work.
  task.task = nullptr;
  --self.depth;
  self.epoch = outer_epoch;
  AfterWork(q);

  Queue& ui = queues_[TID_UI];
  bool tell_ui = false;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.busy = false;
    SyncEpochLocked(q);
    // Finishing a counted task changes the generation, which the second pass of OthersIdle then
    // notices.
    if (task.epoch != q.late_epoch) ++q.generation;
    // Finishing wakes nobody unless the UI thread waits for exactly this.
    if (&q != &ui && idle_waiters_.load() > 0 && !HasCountingWorkLocked(q))
      tell_ui = true;
  }
  // While RunUIUntil waits, every task that finishes off the UI thread wakes it, so it checks its
  // condition again.
  if (&q != &ui && (tell_ui || finish_waiters_.load() > 0)) Wake(TID_UI);
}

void TaskSystem::ServeSources(Queue& q, int64_t wait_ms, bool counting_only,
                              uint64_t seq_limit) {
  std::shared_ptr<const SourceList> serving = q.Serving();
  bool held = false;
  bool pending = false;
  std::vector<pollfd> fds;
  std::vector<LoopSource*> owners;
  fds.reserve(serving->size() + 1);
  // Slot 0 is always the wake eventfd; |owners| runs parallel to |fds| and holds null for that
  // slot.
  fds.push_back(pollfd{q.wake_fd, POLLIN, 0});
  owners.push_back(nullptr);
  for (const auto& source : *serving) {
    held = held || source->HoldsTasks();
    pending = pending || source->HasPendingWork();
    const short events = source->PollEvents();
    if (events) {
      fds.push_back(pollfd{source->fd(), events, 0});
      owners.push_back(source.get());
    }
  }

  int timeout = 0;
  bool slept = false;
  // Whether to sleep is decided under the lock, so a post cannot slip in between the check and
  // setting |sleeping|.
  if (wait_ms != 0 && !pending) {
    std::lock_guard<std::mutex> lock(q.mutex);
    const int64_t now = NowMs();
    if (q.wake_pending) {
      q.wake_pending = false;  // look again first
    } else if (held || !HasDueLocked(q, now, counting_only, seq_limit)) {
      int64_t wait = wait_ms < 0 ? kNever : wait_ms;
      const int64_t next = NextDueLocked(q);
      // With real time the sleep ends when the next delayed task is due: with next due at 1050 and
      // now 1000, a wait of -1 becomes 50 ms. The manual clock relies on AdvanceClock waking the
      // thread instead.
      if (!manual_clock_ && next != kNever)
        wait = std::min(wait, std::max<int64_t>(0, next - now));
      if (wait != 0) {
        q.sleeping = true;
        slept = true;
        timeout = wait == kNever ? -1 : static_cast<int>(std::min<int64_t>(wait, INT_MAX));
      }
    }
  }
  // With nothing to poll, no sleep and no pending work, poll is not called at all.
  if (fds.size() == 1 && !slept && !pending) return;

  int n = 0;
  if (fds.size() > 1 || slept) {
    n = ::poll(fds.data(), fds.size(), timeout);
    // A failed poll is treated as a poll with no events.
    if (n < 0) n = 0;
  }
  bool drain = fds[0].revents != 0;
  if (slept) {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.sleeping = false;
    // |signalled| means a post wrote the eventfd during this sleep, even if poll returned before
    // it showed as readable.
    drain = drain || q.signalled;
    q.signalled = false;
    q.wake_pending = false;
  }
  if (drain) {
    uint64_t count;
    // One read resets the counter to zero; EAGAIN on a counter that is already empty ends the loop
    // too.
    while (::read(q.wake_fd, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
  }
  for (size_t i = 1; i < fds.size(); ++i) {
    if (!fds[i].revents) continue;
    // |dispatching| makes InWorkOn true while a source runs.
    ++t_thread.dispatching;
    owners[i]->Dispatch(fds[i].revents);
    --t_thread.dispatching;
    AfterWork(q);
  }
  // Sources with pending work are dispatched with revents 0, even if their descriptor was not
  // ready.
  for (const auto& source : *serving) {
    if (!source->HasPendingWork()) continue;
    ++t_thread.dispatching;
    source->Dispatch(0);
    --t_thread.dispatching;
    AfterWork(q);
  }
}

bool TaskSystem::Turn(Queue& q, Wait wait, int64_t max_wait_ms,
                      bool counting_only, uint64_t seq_limit) {
  bool held = false;
  {
    std::shared_ptr<const SourceList> serving = q.Serving();
    // While any source holds tasks, no task is taken; the turn only serves sources.
    for (const auto& source : *serving) held = held || source->HoldsTasks();
  }
  if (!held) {
    Task task;
    bool took;
    {
      std::lock_guard<std::mutex> lock(q.mutex);
      took = TakeLocked(q, &task, counting_only, seq_limit);
    }
    if (took) {
      RunTask(q, task);
      // This keeps a steady stream of tasks from starving the descriptors.
      if (++q.since_look >= kTasksPerSourceLook) {
        q.since_look = 0;
        ServeSources(q, 0, counting_only, seq_limit);
      }
      return true;
    }
  }
  q.since_look = 0;
  ServeSources(q, wait == Wait::kUntilWork ? max_wait_ms : 0, counting_only,
               seq_limit);
  return false;
}

void TaskSystem::WorkerMain(int tid) {
  BecomeThread(tid);
  Queue& q = queues_[tid];
  while (!stopping_) Turn(q, Wait::kUntilWork, -1, false, kNoLimit);
}

void TaskSystem::RunDueUITasks() {
  if (!CurrentlyOn(TID_UI)) return;
  Queue& q = queues_[TID_UI];
  uint64_t limit;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    // The limit is the sequence number reached now, so tasks posted by the tasks run here wait for
    // the next call.
    limit = q.next_seq;
  }
  while (Turn(q, Wait::kNone, 0, false, limit)) {
  }
}

void TaskSystem::RunLoop() {
  if (!CurrentlyOn(TID_UI)) return;
  Queue& q = queues_[TID_UI];
  for (;;) {
    uint64_t limit = kNoLimit;
    {
      std::lock_guard<std::mutex> lock(q.mutex);
      // A quit consumed here bounds the run to the tasks posted so far; after running them the
      // loop returns.
      if (quit_pending_) {
        quit_pending_ = false;
        limit = q.next_seq;
      }
    }
    if (limit != kNoLimit) {
      while (Turn(q, Wait::kNone, 0, false, limit)) {
      }
      return;
    }
    if (!running_) return;
    Turn(q, Wait::kUntilWork, -1, false, kNoLimit);
  }
}

bool TaskSystem::OthersIdle() {
  // Two looks at every queue: work handed from one thread to another
  // between the looks changes the generation of the queue it went to.
  uint64_t seen[kThreadCount] = {};
  for (int pass = 0; pass < 2; ++pass) {
    for (int tid = 0; tid < kThreadCount; ++tid) {
      Queue& q = queues_[tid];
      std::lock_guard<std::mutex> lock(q.mutex);
      if (!q.active) continue;
      // The UI queue is checked only for due work, not for being busy, since the caller itself
      // runs on the UI thread.
      const bool work = tid == TID_UI
                            ? HasDueLocked(q, NowMs(), true, kNoLimit)
                            : HasCountingWorkLocked(q);
      if (work) return false;
      // Pass 0 records the generations and pass 1 compares them; any change between the passes
      // means work moved, so the engine is not idle.
      if (pass == 0)
        seen[tid] = q.generation;
      else if (seen[tid] != q.generation)
        return false;
    }
  }
  return true;
}

void TaskSystem::RunUntilIdle() {
  if (!CurrentlyOn(TID_UI)) return;
  Queue& q = queues_[TID_UI];
  // From here on, tasks posted from outside the engine carry the new epoch and are not waited for.
  epoch_.fetch_add(1);
  // While this is positive, a worker that finishes a task and has no counted work left wakes the
  // UI thread.
  idle_waiters_.fetch_add(1);
  while (running_) {
    while (running_ && Turn(q, Wait::kNone, 0, true, kNoLimit)) {
    }
    if (!running_ || OthersIdle()) break;
    // Sleeps until a post or a worker's finish wakes the thread, then checks again.
    Turn(q, Wait::kUntilWork, -1, true, kNoLimit);
  }
  idle_waiters_.fetch_sub(1);
}

void TaskSystem::RunRendererLoop() {
  if (!CurrentlyOn(TID_RENDERER)) return;
  Queue& q = queues_[TID_RENDERER];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(q.mutex);
      // The flag is read under the renderer queue's mutex, which QuitRenderer uses to set it.
      if (renderer_quit_ || !q.active) return;
    }
    Turn(q, Wait::kUntilWork, -1, false, kNoLimit);
  }
}

void TaskSystem::QuitRenderer() {
  Queue& q = queues_[TID_RENDERER];
  bool signal;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    renderer_quit_ = true;
    signal = NeedsSignalLocked(q, true);
  }
  if (signal) SignalFd(q);
}

namespace {

// Runs a callable as a CefTask; an empty callable does nothing.
class FunctionTask : public CefTask {
 public:
  explicit FunctionTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Execute() override {
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
  IMPLEMENT_REFCOUNTING(FunctionTask);
};

// Points at the waiter's stack variables; |done| is set under the mutex so the waiter cannot miss
// the notification.
class WaitedTask : public CefTask {
 public:
  WaitedTask(std::function<void()> fn, std::mutex* mutex,
             std::condition_variable* cv, bool* done)
      : fn_(std::move(fn)), mutex_(mutex), cv_(cv), done_(done) {}
  void Execute() override {
    fn_();
    // Captures are destroyed before the waiter is released.
    fn_ = nullptr;
    std::lock_guard<std::mutex> lock(*mutex_);
    *done_ = true;
    cv_->notify_all();
  }

 private:
  std::function<void()> fn_;
  std::mutex* mutex_;
  std::condition_variable* cv_;
  bool* done_;
  IMPLEMENT_REFCOUNTING(WaitedTask);
};

}  // namespace

bool TaskSystem::PostFunction(CefThreadId tid, std::function<void()> fn,
                              int64_t delay_ms) {
  return Post(tid, new FunctionTask(std::move(fn)), delay_ms);
}

bool TaskSystem::RunAndWait(CefThreadId tid, std::function<void()> fn) {
  // On the target thread itself, |fn| runs inline, since waiting for the own queue could never
  // end.
  if (CurrentlyOn(tid)) {
    fn();
    return true;
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  if (!Post(tid, new WaitedTask(std::move(fn), &mutex, &cv, &done), 0))
    return false;
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait(lock, [&] { return done; });
  return true;
}

bool TaskSystem::RunUIUntil(const std::function<bool()>& done,
                            int64_t timeout_ms) {
  // Off the UI thread no task is run; |done| is asked once.
  if (!CurrentlyOn(TID_UI)) return done();
  Queue& q = queues_[TID_UI];
  const int64_t deadline = SteadyMs() + std::max<int64_t>(0, timeout_ms);
  finish_waiters_.fetch_add(1);
  bool result;
  for (;;) {
    if (done()) {
      result = true;
      break;
    }
    const int64_t left = deadline - SteadyMs();
    if (left <= 0 || !running_) {
      result = done();
      break;
    }
    // Each wait is capped at kConditionLookMs: with a timeout of 50 the turns wait at most 20, 20
    // and then 10 ms.
    Turn(q, Wait::kUntilWork, std::min(left, kConditionLookMs), false,
         kNoLimit);
  }
  finish_waiters_.fetch_sub(1);
  return result;
}

void TaskSystem::Quit() {
  Queue& q = queues_[TID_UI];
  bool signal;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    // Read and reset by RunLoop under the same mutex.
    quit_pending_ = true;
    ++quit_count_;
    signal = NeedsSignalLocked(q, true);
  }
  if (signal) SignalFd(q);
}

bool TaskSystem::quit_pending() const {
  Queue& q = queues_[TID_UI];
  std::lock_guard<std::mutex> lock(q.mutex);
  return quit_pending_;
}

int TaskSystem::quit_count() const {
  Queue& q = queues_[TID_UI];
  std::lock_guard<std::mutex> lock(q.mutex);
  return quit_count_;
}

void TaskSystem::UseManualClock(bool manual) {
  if (manual == manual_clock_) return;
  // Keep time continuous across the switch.
  if (manual) manual_now_ = SteadyMs();
  manual_clock_ = manual;
  // Every thread is woken, so sleepers work out their waits again under the new clock.
  for (int tid = 0; tid < kThreadCount; ++tid) Wake(static_cast<CefThreadId>(tid));
}

void TaskSystem::AdvanceClock(int64_t ms) {
  // Does nothing under the real clock or for a step that is not positive.
  if (!manual_clock_ || ms <= 0) return;
  manual_now_ += ms;
  // Threads sleeping without a timeout for a delayed task are woken to take what is now due.
  for (int tid = 0; tid < kThreadCount; ++tid) Wake(static_cast<CefThreadId>(tid));
}

}  // namespace cef_runtime
