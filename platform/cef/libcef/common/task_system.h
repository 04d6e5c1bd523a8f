// The engine's named threads, their task queues and the clock that decides
// when delayed tasks are due. Private to the runtime.
//
// In the browser process the thread that starts the engine is the UI thread
// and the others are workers; the renderer thread is a worker too when
// renderers run inside the browser process. In a renderer process only the
// renderer thread exists, and it is the thread that runs the renderer.
#ifndef CEF_LIBCEF_COMMON_TASK_SYSTEM_H_
#define CEF_LIBCEF_COMMON_TASK_SYSTEM_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "include/cef_task.h"

namespace cef_runtime {

// Thread ids that exist in the browser process: TID_UI .. TID_IO.
constexpr int kBrowserThreadCount = TID_IO + 1;
// Every queue, the renderer's included.
constexpr int kThreadCount = TID_RENDERER + 1;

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
  // released on the calling thread, with no lock held).
  void Stop();
  bool running() const;

  bool Post(CefThreadId tid, CefRefPtr<CefTask> task, int64_t delay_ms);
  bool CurrentlyOn(CefThreadId tid) const;
  // The engine thread the caller runs on, or -1.
  int CurrentThread() const;

  // UI thread only.
  // Runs UI tasks until none is due.
  void RunDueUITasks();
  // Runs UI tasks until Quit(); a quit asked for before the call ends the
  // loop once the work already due has run.
  void RunLoop();
  // Runs UI tasks until none is due on the UI thread and every other thread
  // has finished its due work.
  void RunUntilIdle();

  // Renderer thread of a renderer process: runs its tasks until
  // QuitRenderer().
  void RunRendererLoop();
  void QuitRenderer();

  // Runs |fn| on |tid| and waits for it; false when it could not be posted.
  // Not from |tid| itself.
  bool RunAndWait(CefThreadId tid, std::function<void()> fn);

  // UI thread: runs UI tasks until |done| answers true (checked after each
  // task and whenever another thread posts or finishes work) or |timeout_ms|
  // of real time pass. Answers |done|'s last answer.
  bool RunUIUntil(const std::function<bool()>& done, int64_t timeout_ms);

  // Any thread.
  void Quit();
  bool quit_pending() const;
  int quit_count() const;

  void UseManualClock(bool manual);
  void AdvanceClock(int64_t ms);
  int64_t NowMs() const;

 private:
  struct Entry {
    int64_t due;
    uint64_t seq;
    CefRefPtr<CefTask> task;
  };
  struct Queue {
    std::vector<Entry> entries;  // unordered; small queues, linear scans
    bool busy = false;           // running a task now
    bool active = false;         // the thread exists in this process
    std::thread thread;
    std::thread::id id;
  };

  int64_t NowLocked() const;
  // Index of the earliest due entry of |q|, or -1.
  int DueIndexLocked(const Queue& q) const;
  int64_t NextDueLocked(const Queue& q) const;  // INT64_MAX when empty
  bool TakeDueLocked(Queue& q, CefRefPtr<CefTask>* task);
  bool OthersIdleLocked() const;
  void WorkerMain(int tid);
  // Runs the due tasks of the calling thread's own queue |tid|.
  void RunDueTasks(int tid);

  mutable std::mutex mutex_;
  std::condition_variable cv_;  // any change: post, task done, clock, quit
  Queue queues_[kThreadCount];
  bool running_ = false;
  bool stopping_ = false;
  bool manual_clock_ = false;
  int64_t manual_now_ = 0;
  uint64_t next_seq_ = 0;
  bool quit_pending_ = false;
  int quit_count_ = 0;
  bool renderer_quit_ = false;
};

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_COMMON_TASK_SYSTEM_H_
