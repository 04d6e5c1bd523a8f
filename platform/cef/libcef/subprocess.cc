#include "libcef/subprocess.h"

#include <cstring>

namespace cef_runtime {

std::string ProcessTypeOf(const CefMainArgs& args) {
  static const char kSwitch[] = "--type=";
  const size_t len = sizeof(kSwitch) - 1;
  if (!args.argv) return std::string();
  for (int i = 1; i < args.argc; ++i) {
    const char* arg = args.argv[i];
    if (!arg) continue;
    if (std::strcmp(arg, "--") == 0) break;  // no switches after "--"
    if (std::strncmp(arg, kSwitch, len) == 0) return std::string(arg + len);
  }
  return std::string();
}

int RunSubprocess(const std::string& /*process_type*/,
                  const CefMainArgs& /*args*/,
                  CefRefPtr<CefApp> /*application*/) {
  // No sub-process kind has work of its own yet: each ends at once.
  return 0;
}

}  // namespace cef_runtime
