// Entry of the engine's sub-processes (renderer, GPU, utility, ...).
// Private to the runtime.
#ifndef CEF_LIBCEF_COMMON_SUBPROCESS_H_
#define CEF_LIBCEF_COMMON_SUBPROCESS_H_

#include <string>

#include "include/cef_app.h"

namespace cef_runtime {

// The value of the "--type=" switch in |args|, or empty for the browser
// process.
std::string ProcessTypeOf(const CefMainArgs& args);

// Runs the sub-process of kind |process_type| to its end and answers its
// exit code. Only renderers have work; other kinds end at once with 0.
int RunSubprocess(const std::string& process_type, const CefMainArgs& args,
                  CefRefPtr<CefApp> application);

// The running program's path; empty when unknown.
std::string SelfExecutable();
// Whether |args| is this process's own command line, as it was started.
bool IsOwnCommandLine(const CefMainArgs& args);
// Whether this process was itself started as a sub-process ("--type=" on
// its own command line), whatever its main made of that.
bool StartedAsSubprocess();

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_COMMON_SUBPROCESS_H_
