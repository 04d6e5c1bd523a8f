#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "logfile/RotatingLogFile.h"

namespace sarn {

// The one destination of all lines in the process. Never destroyed, so lines
// written from static destructors still have somewhere to go.
class LogSink {
 public:
  static LogSink& Instance();

  void SetFolder(const std::string& folder);
  std::string Folder();

  void SetMinLevel(int level) { min_level_.store(level, std::memory_order_relaxed); }
  int MinLevel() const { return min_level_.load(std::memory_order_relaxed); }
  void SetEcho(bool echo) { echo_.store(echo, std::memory_order_relaxed); }
  void SetRotateBytes(uint64_t bytes);
  uint64_t RotateBytes();

  // Writes one finished line (ending with '\n') as a single write.
  void Write(const std::string& line);

 private:
  LogSink() = default;

  // Callers hold mu_.
  std::string FolderLocked() const;
  void EnsureOpenLocked();
  void CloseLocked();

  std::mutex mu_;
  std::string folder_;   // empty: the default folder
  logfile::RotatingLogFile file_;
  bool opened_ = false;
  bool open_failed_ = false;  // do not retry until the folder changes
  std::atomic<int> min_level_{0};
  std::atomic<bool> echo_{false};
};

// mkdir -p; true when the folder exists afterwards.
bool MakeFolders(const std::string& folder);

// The folder used when the host set none.
std::string DefaultLogFolder();

}  // namespace sarn
