#include "libcef/common/task_system.h"

#include <chrono>
#include <limits>
#include <utility>

namespace cef_runtime {

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TaskSystem::TaskSystem() = default;

TaskSystem::~TaskSystem() { Stop(); }

void TaskSystem::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return;
  running_ = true;
  stopping_ = false;
  quit_pending_ = false;
  quit_count_ = 0;
  renderer_quit_ = false;
  queues_[TID_UI].id = std::this_thread::get_id();
  queues_[TID_UI].active = true;
  for (int tid = TID_UI + 1; tid < kBrowserThreadCount; ++tid) {
    queues_[tid].active = true;
    queues_[tid].thread = std::thread(&TaskSystem::WorkerMain, this, tid);
    queues_[tid].id = queues_[tid].thread.get_id();
  }
}

bool TaskSystem::StartRendererThread() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_ || stopping_) return false;
  Queue& q = queues_[TID_RENDERER];
  if (q.active) return true;
  q.active = true;
  q.thread = std::thread(&TaskSystem::WorkerMain, this, TID_RENDERER);
  q.id = q.thread.get_id();
  return true;
}

bool TaskSystem::HasThread(CefThreadId tid) const {
  if (tid < TID_UI || tid >= kThreadCount) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ && !stopping_ && queues_[tid].active;
}

void TaskSystem::StartAsRenderer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return;
  running_ = true;
  stopping_ = false;
  renderer_quit_ = false;
  queues_[TID_RENDERER].id = std::this_thread::get_id();
  queues_[TID_RENDERER].active = true;
}

void TaskSystem::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    stopping_ = true;
    for (int tid = 0; tid < kThreadCount; ++tid)
      if (queues_[tid].thread.joinable())
        threads.push_back(std::move(queues_[tid].thread));
  }
  cv_.notify_all();
  for (std::thread& t : threads) t.join();

  std::vector<Entry> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Queue& q : queues_) {
      for (Entry& e : q.entries) dropped.push_back(std::move(e));
      q.entries.clear();
      q.busy = false;
      q.active = false;
      q.id = std::thread::id();
    }
    running_ = false;
    stopping_ = false;
    quit_pending_ = false;
    renderer_quit_ = false;
  }
  // Released here, unlocked: a task's destructor may post or log.
  dropped.clear();
}

bool TaskSystem::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ && !stopping_;
}

bool TaskSystem::Post(CefThreadId tid, CefRefPtr<CefTask> task,
                      int64_t delay_ms) {
  if (!task || tid < TID_UI || tid >= kThreadCount) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || stopping_ || !queues_[tid].active) return false;
    if (delay_ms < 0) delay_ms = 0;
    queues_[tid].entries.push_back(
        Entry{NowLocked() + delay_ms, next_seq_++, std::move(task)});
  }
  cv_.notify_all();
  return true;
}

bool TaskSystem::CurrentlyOn(CefThreadId tid) const {
  if (tid < TID_UI || tid >= kThreadCount) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ && queues_[tid].active &&
         queues_[tid].id == std::this_thread::get_id();
}

int TaskSystem::CurrentThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return -1;
  const std::thread::id self = std::this_thread::get_id();
  for (int tid = 0; tid < kThreadCount; ++tid)
    if (queues_[tid].active && queues_[tid].id == self) return tid;
  return -1;
}

int64_t TaskSystem::NowLocked() const {
  return manual_clock_ ? manual_now_ : SteadyMs();
}

int64_t TaskSystem::NowMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return NowLocked();
}

int TaskSystem::DueIndexLocked(const Queue& q) const {
  const int64_t now = NowLocked();
  int best = -1;
  for (size_t i = 0; i < q.entries.size(); ++i) {
    const Entry& e = q.entries[i];
    if (e.due > now) continue;
    if (best < 0 || e.due < q.entries[best].due ||
        (e.due == q.entries[best].due && e.seq < q.entries[best].seq))
      best = static_cast<int>(i);
  }
  return best;
}

int64_t TaskSystem::NextDueLocked(const Queue& q) const {
  int64_t next = std::numeric_limits<int64_t>::max();
  for (const Entry& e : q.entries)
    if (e.due < next) next = e.due;
  return next;
}

bool TaskSystem::TakeDueLocked(Queue& q, CefRefPtr<CefTask>* task) {
  const int i = DueIndexLocked(q);
  if (i < 0) return false;
  *task = std::move(q.entries[i].task);
  q.entries.erase(q.entries.begin() + i);
  return true;
}

bool TaskSystem::OthersIdleLocked() const {
  for (int tid = TID_UI + 1; tid < kThreadCount; ++tid) {
    const Queue& q = queues_[tid];
    if (!q.active) continue;
    if (q.busy || DueIndexLocked(q) >= 0) return false;
  }
  return true;
}

void TaskSystem::WorkerMain(int tid) {
  Queue& q = queues_[tid];
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    CefRefPtr<CefTask> task;
    if (TakeDueLocked(q, &task)) {
      q.busy = true;
      lock.unlock();
      task->Execute();
      task = nullptr;
      lock.lock();
      q.busy = false;
      cv_.notify_all();
      continue;
    }
    const int64_t next = NextDueLocked(q);
    if (manual_clock_ || next == std::numeric_limits<int64_t>::max()) {
      cv_.wait(lock);
    } else {
      cv_.wait_for(lock, std::chrono::milliseconds(next - NowLocked()));
    }
  }
}

void TaskSystem::RunDueTasks(int tid) {
  Queue& q = queues_[tid];
  for (;;) {
    CefRefPtr<CefTask> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_ || !q.active || q.id != std::this_thread::get_id())
        return;
      if (!TakeDueLocked(q, &task)) return;
      q.busy = true;
    }
    task->Execute();
    task = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      q.busy = false;
    }
    cv_.notify_all();
  }
}

void TaskSystem::RunDueUITasks() { RunDueTasks(TID_UI); }

void TaskSystem::RunLoop() {
  Queue& q = queues_[TID_UI];
  for (;;) {
    RunDueUITasks();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_ || q.id != std::this_thread::get_id()) return;
    if (DueIndexLocked(q) >= 0) continue;
    if (quit_pending_) {
      quit_pending_ = false;
      return;
    }
    const int64_t next = NextDueLocked(q);
    if (manual_clock_ || next == std::numeric_limits<int64_t>::max()) {
      cv_.wait(lock);
    } else {
      cv_.wait_for(lock, std::chrono::milliseconds(next - NowLocked()));
    }
  }
}

void TaskSystem::RunUntilIdle() {
  Queue& q = queues_[TID_UI];
  for (;;) {
    RunDueUITasks();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_ || q.id != std::this_thread::get_id()) return;
    if (DueIndexLocked(q) >= 0) continue;
    if (OthersIdleLocked()) return;
    cv_.wait(lock);
  }
}

void TaskSystem::RunRendererLoop() {
  Queue& q = queues_[TID_RENDERER];
  for (;;) {
    RunDueTasks(TID_RENDERER);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_ || !q.active || q.id != std::this_thread::get_id()) return;
    if (renderer_quit_) return;
    if (DueIndexLocked(q) >= 0) continue;
    const int64_t next = NextDueLocked(q);
    if (manual_clock_ || next == std::numeric_limits<int64_t>::max()) {
      cv_.wait(lock);
    } else {
      cv_.wait_for(lock, std::chrono::milliseconds(next - NowLocked()));
    }
  }
}

void TaskSystem::QuitRenderer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    renderer_quit_ = true;
  }
  cv_.notify_all();
}

namespace {

class WaitedTask : public CefTask {
 public:
  WaitedTask(std::function<void()> fn, std::mutex* mutex,
             std::condition_variable* cv, bool* done)
      : fn_(std::move(fn)), mutex_(mutex), cv_(cv), done_(done) {}
  void Execute() override {
    fn_();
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

bool TaskSystem::RunAndWait(CefThreadId tid, std::function<void()> fn) {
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
  Queue& q = queues_[TID_UI];
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    RunDueUITasks();
    if (done()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_ || q.id != std::this_thread::get_id()) return done();
    if (DueIndexLocked(q) >= 0) continue;
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return done();
    }
    auto until = deadline;
    const int64_t next = NextDueLocked(q);
    if (!manual_clock_ && next != std::numeric_limits<int64_t>::max()) {
      const auto at = std::chrono::steady_clock::now() +
                      std::chrono::milliseconds(next - NowLocked());
      if (at < until) until = at;
    }
    // Work arriving from other threads notifies; a short cap also covers
    // conditions that change without any task (a process going away).
    const auto cap =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    cv_.wait_until(lock, until < cap ? until : cap);
  }
}

void TaskSystem::Quit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_pending_ = true;
    ++quit_count_;
  }
  cv_.notify_all();
}

bool TaskSystem::quit_pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return quit_pending_;
}

int TaskSystem::quit_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return quit_count_;
}

void TaskSystem::UseManualClock(bool manual) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (manual == manual_clock_) return;
    // Keep time continuous across the switch.
    if (manual) manual_now_ = SteadyMs();
    manual_clock_ = manual;
  }
  cv_.notify_all();
}

void TaskSystem::AdvanceClock(int64_t ms) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!manual_clock_ || ms <= 0) return;
    manual_now_ += ms;
  }
  cv_.notify_all();
}

}  // namespace cef_runtime
