/*
 * Formats a message and writes it to stderr with a timestamp, the process name and the pid. The
 * bare text of the most recent lines is kept in memory for tests to read. Stderr output and the
 * kept record are updated under one mutex, and tests can turn stderr off or clear the record.
 */
#include <errno.h>  // program_invocation_short_name
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Internal.h"
#include "macos/NSObjCRuntime.h"
#include "macos/Testing.h"

namespace {

constexpr size_t kMaxKeptLines = 10000;

std::mutex g_mutex;
std::deque<std::string> g_lines;  // guarded by g_mutex
bool g_toStderr = true;           // guarded by g_mutex

// Formats into a stack buffer first. On overflow it formats again into a heap buffer of the exact
// length vsnprintf reported. args is copied because the first pass consumes the copy.
std::string FormatText(const char* format, va_list args) {
  if (!format) return std::string();
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  return std::string(big.data(), static_cast<size_t>(n));
}

std::string Timestamp() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  char text[64];
  size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // Milliseconds follow the seconds, e.g. 123456789 ns gives ".123".
  std::snprintf(text + n, sizeof text - n, ".%03ld", now.tv_nsec / 1000000);
  return text;
}

}  // namespace

void NSLogv(const char* format, va_list args) {
  // Trailing newlines are stripped next, so the written line ends in exactly one.
  std::string text = FormatText(format, args);
  while (!text.empty() && text.back() == '\n') text.pop_back();

  std::string line = Timestamp() + " " + program_invocation_short_name + "[" +
                     std::to_string(static_cast<long>(getpid())) + "] " + text + "\n";

  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_toStderr) {
    // One write per line, under the lock, so lines from threads never mix.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  // The record keeps the text without the prefix, even when stderr output is off; past
  // kMaxKeptLines the oldest line is dropped.
  g_lines.push_back(std::move(text));
  if (g_lines.size() > kMaxKeptLines) g_lines.pop_front();
}

void NSLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  NSLogv(format, args);
  va_end(args);
}

void macos_internal::ResetLogRecord() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
  g_toStderr = true;
}

std::vector<std::string> macos_test::LoggedLines() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::vector<std::string>(g_lines.begin(), g_lines.end());
}

void macos_test::ClearLoggedLines() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
}

void macos_test::SetLogToStderr(BOOL enabled) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_toStderr = enabled;
}
