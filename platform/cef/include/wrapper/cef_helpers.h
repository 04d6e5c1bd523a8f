// Thread checks and small helpers for code that runs on the engine's
// threads.
#ifndef CEF_INCLUDE_WRAPPER_CEF_HELPERS_H_
#define CEF_INCLUDE_WRAPPER_CEF_HELPERS_H_

#include "include/cef_task.h"

namespace cef_helpers_internal {
// Writes the failed check to stderr and aborts. Checks only fire while the
// engine runs: with no engine thread to compare against (code exercised
// directly, without CefInitialize) there is nothing to check.
[[noreturn]] void ThreadCheckFailed(const char* what, const char* file,
                                    int line);
bool EngineRunning();
}  // namespace cef_helpers_internal

#define CEF_REQUIRE_THREAD_IMPL(tid, name)                                  \
  do {                                                                      \
    if (cef_helpers_internal::EngineRunning() && !CefCurrentlyOn(tid))      \
      cef_helpers_internal::ThreadCheckFailed(name, __FILE__, __LINE__);    \
  } while (0)

#define CEF_REQUIRE_UI_THREAD() CEF_REQUIRE_THREAD_IMPL(TID_UI, "TID_UI")
#define CEF_REQUIRE_IO_THREAD() CEF_REQUIRE_THREAD_IMPL(TID_IO, "TID_IO")
#define CEF_REQUIRE_FILE_THREAD() CEF_REQUIRE_THREAD_IMPL(TID_FILE, "TID_FILE")
#define CEF_REQUIRE_RENDERER_THREAD() \
  CEF_REQUIRE_THREAD_IMPL(TID_RENDERER, "TID_RENDERER")

#endif  // CEF_INCLUDE_WRAPPER_CEF_HELPERS_H_
