#pragma once

#include <cstdint>
#include <string>

#include "sarn/Export.h"
#include "sarn/LogStream.h"

// One log line. Made on the stack; the line is written when the object is
// destroyed:
//
//   Log("ClientHandler", __LINE__, 0).Stream() << "opened " << url;
//
// Line layout (local time, milliseconds):
//
//   2024-05-01 13:45:12.345 [2] [4711] ClientHandler:57 opened file:///...
//   <date>     <time>       [level] [thread id] <source>:<line> <text>
//
// `file` may be a full path such as __FILE__: only its last component is kept.
// Line breaks inside the text are written as the two characters "\n" (or "\r")
// so that one object always gives exactly one line. Writing is thread-safe:
// lines of different threads never mix.
class SARN_EXPORT Log {
 public:
  Log(const char* file, int line, int level);
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  LogStream& Stream() { return stream_; }

 private:
  std::string source_;
  int line_;
  int level_;
  int64_t time_ms_;
  LogStream stream_;
};

namespace sarn {

// Name of the log file inside the log folder. When a line would take it past
// the rotation size (RotateBytes), it is first renamed "pontis.log.1",
// replacing the older one, and lines go on in a new "pontis.log": the two
// files hold the newest lines, at most about twice the rotation size. The
// browser process and every helper process may share the file.
inline constexpr const char kLogFileName[] = "pontis.log";

// Sets the folder that receives `pontis.log`; the folder (and its parents) is
// created if missing. An empty text goes back to the default folder:
// $XDG_STATE_HOME/Orvanta/logs, else ~/.local/state/Orvanta/logs.
// When the file cannot be opened, lines go to stderr instead.
SARN_EXPORT void SetLogFolder(const std::string& folder);

// The folder lines currently go to (the default one when none was set).
SARN_EXPORT std::string LogFolder();

// Full path of the log file: LogFolder() + "/pontis.log".
SARN_EXPORT std::string LogFilePath();

// Lines whose level is below `level` are dropped. Default 0.
SARN_EXPORT void SetMinLevel(int level);
SARN_EXPORT int MinLevel();

// Also copy every line to stderr. Default off.
SARN_EXPORT void SetEcho(bool echo);

// The size at which the log file is renamed aside. 0 goes back to the
// default, 16 MiB; sizes below 4 KiB are raised to 4 KiB. A line longer than
// the size is cut to fit and marked "...[cut, <n> bytes]".
SARN_EXPORT void SetRotateBytes(uint64_t bytes);
SARN_EXPORT uint64_t RotateBytes();

}  // namespace sarn
