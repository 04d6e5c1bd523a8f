// The process's own command line. Private to the runtime.
#ifndef CEF_LIBCEF_COMMON_COMMAND_LINE_IMPL_H_
#define CEF_LIBCEF_COMMON_COMMAND_LINE_IMPL_H_

#include "include/cef_command_line.h"

namespace cef_internal {

// Fills the process's command line from the main arguments. Meant for
// start-up, before any other thread reads the command line; handles obtained
// earlier see the new contents.
void InitGlobalCommandLine(int argc, const char* const* argv);

// A writable handle on the process's command line, for the start-up step
// where the application may add switches. Every other caller gets the
// read-only handle of CefCommandLine::GetGlobalCommandLine().
CefRefPtr<CefCommandLine> GetWritableGlobalCommandLine();

}  // namespace cef_internal

#endif  // CEF_LIBCEF_COMMON_COMMAND_LINE_IMPL_H_
