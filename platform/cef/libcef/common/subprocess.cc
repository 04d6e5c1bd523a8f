/*
 * Works out which role this process plays from its command line, and runs the renderer when asked.
 * ProcessTypeOf and StartedAsSubprocess both look for a --type= switch before any "--". The first
 * reads the given arguments, the second the kernel's /proc/self/cmdline. IsOwnCommandLine compares
 * that file against the given arguments.
 */
#include "libcef/common/subprocess.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "libcef/renderer/renderer_main.h"

namespace cef_runtime {

std::string ProcessTypeOf(const CefMainArgs& args) {
  static const char kSwitch[] = "--type=";
  const size_t len = sizeof(kSwitch) - 1;
  if (!args.argv) return std::string();
  // Skips argv[0], and the first --type= wins. "--type=" with no value gives the same empty string
  // as no switch at all.
  for (int i = 1; i < args.argc; ++i) {
    const char* arg = args.argv[i];
    if (!arg) continue;
    if (std::strcmp(arg, "--") == 0) break;  // no switches after "--"
    if (std::strncmp(arg, kSwitch, len) == 0) return std::string(arg + len);
  }
  return std::string();
}

int RunSubprocess(const std::string& process_type, const CefMainArgs& args,
                  CefRefPtr<CefApp> application) {
  if (process_type == "renderer")
    return cef_renderer::RunRendererProcess(args, application);
  // This engine starts no other kind of sub-process.
  return 0;
}

std::string SelfExecutable() {
  // readlink adds no terminator, so the string is built from the returned length. A failure gives
  // an empty path.
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  return std::string(path, static_cast<size_t>(n));
}

namespace {

std::vector<std::string> OwnCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace

bool IsOwnCommandLine(const CefMainArgs& args) {
  if (args.argc <= 0 || !args.argv) return false;
  const std::vector<std::string> own = OwnCommandLine();
  if (own.size() != static_cast<size_t>(args.argc)) return false;
  for (int i = 0; i < args.argc; ++i)
    if (!args.argv[i] || own[i] != args.argv[i]) return false;
  return true;
}

bool StartedAsSubprocess() {
  const std::vector<std::string> own = OwnCommandLine();
  for (size_t i = 1; i < own.size(); ++i) {
    if (own[i] == "--") break;
    // Unlike ProcessTypeOf, a bare "--type=" with no value counts here.
    if (own[i].compare(0, 7, "--type=") == 0) return true;
  }
  return false;
}

}  // namespace cef_runtime
