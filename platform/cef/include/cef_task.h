// Tasks and the engine's named threads. Any thread may post to any of the
// browser process's threads once the engine is initialized.
#ifndef CEF_INCLUDE_CEF_TASK_H_
#define CEF_INCLUDE_CEF_TASK_H_

#include "include/cef_base.h"

typedef cef_thread_id_t CefThreadId;

// A unit of work run once on the thread it was posted to.
class CefTask : public virtual CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

// Posts to one engine thread. Obtainable on any engine thread, or by id.
class CefTaskRunner : public virtual CefBaseRefCounted {
 public:
  // Null when the calling thread is not one of the engine's threads.
  static CefRefPtr<CefTaskRunner> GetForCurrentThread();
  // Null for a thread that does not exist in this process.
  static CefRefPtr<CefTaskRunner> GetForThread(CefThreadId threadId);

  virtual bool IsSame(CefRefPtr<CefTaskRunner> that) = 0;
  virtual bool BelongsToCurrentThread() = 0;
  virtual bool BelongsToThread(CefThreadId threadId) = 0;
  virtual bool PostTask(CefRefPtr<CefTask> task) = 0;
  virtual bool PostDelayedTask(CefRefPtr<CefTask> task, int64 delay_ms) = 0;
};

// True when called on the given engine thread.
bool CefCurrentlyOn(CefThreadId threadId);

// Queue |task| on the thread; false when the thread does not run (engine not
// initialized, or a thread of another process).
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task,
                        int64 delay_ms);

#endif  // CEF_INCLUDE_CEF_TASK_H_
