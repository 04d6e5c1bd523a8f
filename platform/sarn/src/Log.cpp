/*
 * Builds each log line. The constructor compares the level with the sink's minimum and, only for
 * enabled lines, keeps the file's base name and the wall-clock time. The destructor formats the
 * header, escapes line breaks in the collected text and passes the finished line to LogSink in one
 * Write. The functions in sarn forward configuration to the same sink.
 */
#include "sarn/Log.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "LogSink.h"

namespace {

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Milliseconds since the epoch: tv_sec 10 and tv_nsec 345678901 give 10345.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string BaseName(const char* file) {
  if (!file || !*file) return "?";
  const char* slash = std::strrchr(file, '/');
  // "/a/b.cpp" gives "b.cpp"; a text ending in '/' such as "dir/" is kept whole because slash[1]
  // is the terminator.
  return slash && slash[1] ? slash + 1 : file;
}

long ThreadId() {
  // The kernel id matches what ps and debuggers show.
  static thread_local long tid = static_cast<long>(::syscall(SYS_gettid));
  return tid;
}

}  // namespace

Log::Log(const char* file, int line, int level)
    : line_(line),
      level_(level),
      time_ms_(0),
      stream_(level >= sarn::LogSink::Instance().MinLevel()) {
  if (stream_.enabled()) {
    source_ = BaseName(file);
    time_ms_ = NowMs();
  }
}

Log::~Log() {
  if (!stream_.enabled()) return;
  try {
    // A time of 10345 ms splits into 10 seconds for localtime_r and 345 for the milliseconds
    // field.
    time_t secs = static_cast<time_t>(time_ms_ / 1000);
    struct tm local;
    localtime_r(&secs, &local);
    char head[96];
    std::snprintf(head, sizeof(head), "%04d-%02d-%02d %02d:%02d:%02d.%03d [%d] [%ld] ",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(time_ms_ % 1000), level_,
                  ThreadId());

    const std::string& text = stream_.str();
    std::string out;
    // The 16 extra bytes cover the ':', line number, space and newline; escaped breaks can need
    // more, and the string then simply grows.
    out.reserve(std::strlen(head) + source_.size() + text.size() + 16);
    out.append(head);
    out.append(source_);
    out.push_back(':');
    out.append(std::to_string(line_));
    out.push_back(' ');
    // Each '\n' or '\r' becomes a backslash and a letter, so "a\nb" turns into four characters and
    // the line stays one line.
    for (char c : text) {
      if (c == '\n') {
        out.append("\\n");
      } else if (c == '\r') {
        out.append("\\r");
      } else {
        out.push_back(c);
      }
    }
    out.push_back('\n');
    // The whole line goes to the sink at once, so it is appended under the sink's mutex and cannot
    // mix with other threads' lines.
    sarn::LogSink::Instance().Write(out);
  } catch (...) {
    // Out of memory while logging: drop the line rather than end the process.
  }
}

namespace sarn {

void SetLogFolder(const std::string& folder) { LogSink::Instance().SetFolder(folder); }

std::string LogFolder() { return LogSink::Instance().Folder(); }

// Built from LogFolder on each call, so it follows the current folder or the current default.
std::string LogFilePath() { return LogFolder() + "/" + kLogFileName; }

void SetMinLevel(int level) { LogSink::Instance().SetMinLevel(level); }

int MinLevel() { return LogSink::Instance().MinLevel(); }

void SetEcho(bool echo) { LogSink::Instance().SetEcho(echo); }

void SetRotateBytes(uint64_t bytes) { LogSink::Instance().SetRotateBytes(bytes); }

uint64_t RotateBytes() { return LogSink::Instance().RotateBytes(); }

}  // namespace sarn
