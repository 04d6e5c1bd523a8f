/*
 * Keeps the engine's one process-wide context and writes the engine log. Context::Get hands out a
 * single instance that is never freed. FindBrowser and IsCurrent take its mutex themselves, while
 * NoteClosedRecord expects the caller to hold it already. EngineLog trims a source path and passes
 * to EngineLogAt, which formats a timestamped line, filters it by settings.log_severity under the
 * context mutex and stores it. Only after that mutex is released does it write the line to
 * settings.log_file, through a rotating file that has its own lock.
 */
#include "libcef/common/context.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "libcef/browser/browser_impl.h"
#include "logfile/RotatingLogFile.h"

namespace cef_runtime {

namespace {

// Any severity other than the three named here is labelled INFO.
const char* SeverityName(cef_log_severity_t severity) {
  switch (severity) {
    case LOGSEVERITY_VERBOSE:
      return "VERBOSE";
    case LOGSEVERITY_WARNING:
      return "WARNING";
    case LOGSEVERITY_ERROR:
      return "ERROR";
    default:
      return "INFO";
  }
}

}  // namespace

Context& Context::Get() {
  // Never destroyed: engine threads and late releases may still reach it
  // while the process exits.
  static Context* const instance = new Context();
  return *instance;
}

// The returned pointer is copied while the lock is held, so the caller keeps the browser alive
// after the lock drops.
CefRefPtr<BrowserHostImpl> Context::FindBrowser(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = live_browsers.find(id);
  return it == live_browsers.end() ? nullptr : it->second;
}

// Both checks are needed, because a matching generation alone does not show that the engine is
// still initialized.
bool Context::IsCurrent(uint64_t gen) {
  std::lock_guard<std::mutex> lock(mutex_);
  return initialized && generation == gen;
}

// Ids leave the queue oldest first. With a limit of 2 and queue [3,5], closing 7 gives [3,5,7];
// record 3 then moves to |released| and the queue becomes [5,7]. An id that has no record is
// popped all the same.
void Context::NoteClosedRecord(
    int id, std::vector<std::shared_ptr<cef_engine::BrowserInfo>>* released) {
  closed_records.push_back(id);
  // With a limit of 0, every record is released, including the one just closed.
  while (closed_records.size() > record_limits.closed_browsers) {
    auto it = browser_records.find(closed_records.front());
    if (it != browser_records.end()) {
      released->push_back(std::move(it->second));
      browser_records.erase(it);
    }
    closed_records.pop_front();
  }
}

bool PostToThread(CefThreadId tid, std::function<void()> fn,
                  int64_t delay_ms) {
  return Context::Get().tasks().PostFunction(tid, std::move(fn), delay_ms);
}

void EngineLog(cef_log_severity_t severity, const char* file, int line,
               const std::string& text) {
  // Keeps only the text after the last '/', so "a/b/c.cc" becomes "c.cc" and a name with no '/' is
  // kept whole.
  const char* base = file;
  for (const char* p = file; *p; ++p)
    if (*p == '/') base = p + 1;
  EngineLogAt(severity, base, line, text);
}

namespace {
// Atomic because it is set and read without the context mutex.
std::atomic<bool> g_program_dispatches{false};

// The log file of settings.log_file. Never destroyed: engine threads may
// still log while the process exits.
struct LogFile {
  std::mutex mutex;
  logfile::RotatingLogFile file;
};

LogFile& TheLogFile() {
  static LogFile* const log_file = new LogFile();
  return *log_file;
}
}  // namespace

void SetLogFileRotateBytes(uint64_t bytes) {
  LogFile& log_file = TheLogFile();
  std::lock_guard<std::mutex> lock(log_file.mutex);
  log_file.file.SetRotateBytes(bytes);
}

void NoteProgramDispatchesSubprocesses() { g_program_dispatches = true; }

bool ProgramDispatchesSubprocesses() { return g_program_dispatches.load(); }

// The line is formatted before any lock is taken, so the context mutex is held only for filtering
// and storing.
void EngineLogAt(cef_log_severity_t severity, const std::string& place,
                 int line, const std::string& text) {
  Context& ctx = Context::Get();
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // This is the millisecond part of the time: an epoch count of 1234567 ms gives 567.
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          now.time_since_epoch())
          .count() %
      1000);
  std::tm tm_local{};
  localtime_r(&t, &tm_local);
  char head[96];
  std::snprintf(head, sizeof(head), "[%02d%02d/%02d%02d%02d.%03d:%s:%s(%d)] ",
                tm_local.tm_mon + 1, tm_local.tm_mday, tm_local.tm_hour,
                tm_local.tm_min, tm_local.tm_sec, ms, SeverityName(severity),
                place.c_str(), line);
  const std::string entry = head + text;

  std::string path;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    // LOGSEVERITY_DEFAULT counts as INFO; messages whose enum value is below the wanted one are
    // dropped.
    const cef_log_severity_t wanted =
        ctx.settings.log_severity == LOGSEVERITY_DEFAULT
            ? LOGSEVERITY_INFO
            : ctx.settings.log_severity;
    if (wanted == LOGSEVERITY_DISABLE || severity < wanted) return;
    ctx.AppendRecord(ctx.log_lines, ctx.log_lines_dropped, entry);
    // The path is copied so that the file is written after the context mutex is released.
    path = ctx.settings.log_file.ToString();
  }
  if (!path.empty()) {
    LogFile& log_file = TheLogFile();
    std::lock_guard<std::mutex> lock(log_file.mutex);
    // The file is reopened only when the setting has changed since the last line.
    if (log_file.file.path() != path) log_file.file.SetPath(path);
    log_file.file.Append(entry + '\n');
  }
}

std::string ToLower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace cef_runtime
