/*
 * Holds the single log destination of the process: a folder that is either set explicitly or
 * derived from XDG_STATE_HOME or the home folder, a RotatingLogFile opened lazily on the first
 * Write, and flags that stop retrying a failed open until SetFolder runs again. All file state
 * changes under mu_, while the level and echo flags are atomics read without it. Any line that
 * cannot be appended to the file is written to stderr instead.
 */
#include "LogSink.h"

#include "sarn/Log.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <vector>

namespace sarn {

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // HOME wins when set and non-empty; otherwise the password entry is used, and an empty string
  // means neither gave a folder.
  if (home && *home) return home;
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* result = nullptr;
  // The buffer has a fixed size; if the lookup fails for any reason the result is empty.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
      result->pw_dir) {
    return result->pw_dir;
  }
  return std::string();
}

// "/logs//" becomes "/logs", while "/" stays "/".
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat st;
  // An existing path counts as success only when it is a folder.
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Makes each prefix that ends just before a '/' and then the full path: "/x/y" makes "/x" and
  // then "/x/y". Starting at 1 skips the root itself.
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    std::string part = folder.substr(0, pos);
    // EEXIST is accepted so prefixes that already exist do not stop the loop; the final stat
    // confirms the result.
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DefaultLogFolder() {
  // XDG says relative values are to be ignored.
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative value falls through to the home-folder default.
  if (state && state[0] == '/') return StripTrailingSlashes(state) + "/Orvanta/logs";
  std::string home = HomeFolder();
  if (home.empty()) return std::string();
  return StripTrailingSlashes(home) + "/.local/state/Orvanta/logs";
}

LogSink& LogSink::Instance() {
  // Built in static storage and never destroyed, so lines written from static
  // destructors or exiting threads still have somewhere to go.
  alignas(LogSink) static unsigned char storage[sizeof(LogSink)];
  // Placement new into static storage, so the destructor never runs.
  static LogSink* const sink = new (storage) LogSink();
  return *sink;
}

void LogSink::SetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mu_);
  // The current file is closed so that the next Write opens it at the new path; clearing
  // open_failed_ allows that attempt.
  CloseLocked();
  folder_ = folder.empty() ? std::string() : StripTrailingSlashes(folder);
  open_failed_ = false;
  // The default folder is only made once a line is written.
  if (!folder_.empty()) MakeFolders(folder_);
}

std::string LogSink::Folder() {
  std::lock_guard<std::mutex> lock(mu_);
  return FolderLocked();
}

std::string LogSink::FolderLocked() const {
  return folder_.empty() ? DefaultLogFolder() : folder_;
}

void LogSink::CloseLocked() {
  file_.SetPath(std::string());
  opened_ = false;
}

void LogSink::EnsureOpenLocked() {
  // After a failure no retry happens until SetFolder, so every line goes to stderr even if the
  // folder appears later.
  if (opened_ || open_failed_) return;
  std::string folder = FolderLocked();
  if (folder.empty() || !MakeFolders(folder)) {
    open_failed_ = true;
    return;
  }
  file_.SetPath(folder + "/" + kLogFileName);
  opened_ = file_.Open();
  open_failed_ = !opened_;
}

void LogSink::SetRotateBytes(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  file_.SetRotateBytes(bytes);
}

uint64_t LogSink::RotateBytes() {
  std::lock_guard<std::mutex> lock(mu_);
  return file_.rotate_bytes();
}

void LogSink::Write(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  EnsureOpenLocked();
  bool written = opened_ && file_.Append(line);
  // With echo on and the file write succeeding, the line appears both in the file and on stderr.
  if (!written || echo_.load(std::memory_order_relaxed)) {
    logfile::WriteAll(STDERR_FILENO, line.data(), line.size());
  }
}

}  // namespace sarn
