#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

struct stat;

namespace logfile {

// Where a log file grows past this, it is moved aside (see below).
inline constexpr uint64_t kDefaultRotateBytes = 16ull << 20;
// The smallest rotation size taken; smaller ones are raised to it.
inline constexpr uint64_t kMinRotateBytes = 4096;

// Writes all of |data| to |fd|, again after short writes and interrupted
// calls. False when a write failed.
bool WriteAll(int fd, const char* data, size_t size);

// A log file that threads and processes append whole lines to, kept to a
// fixed size whatever is written.
//
// A line that would take the file past the rotation size first moves the
// file to "<path>.1", replacing the older file there, and goes into a new
// file at the path: the file and its one older copy together hold at most
// about twice the rotation size, and always the newest lines. A line longer
// than the rotation size is cut to fit, at a character's start, and ends in
// "...[cut, <n> bytes]".
//
// Several processes may append to one path at once. Each line is one write
// in append mode, so lines never mix. Before each line a writer checks that
// its descriptor is still the file at the path; when another process has
// moved it aside (or it was removed), the writer opens the new file, so at
// most the one line it was writing meanwhile lands in the older file, and a
// line that landed in a file removed meanwhile is written again. Only one
// process moves a file: the mover holds an exclusive lock on the file it
// moves and first makes sure that file is still the one at the path. The
// older file it replaces is emptied, so that a process which still holds it
// open (and would keep it on disk) holds nothing.
//
// Not thread-safe: callers serialise the calls on one object. Objects in
// one or in several processes may share a path.
class RotatingLogFile {
 public:
  explicit RotatingLogFile(uint64_t rotate_bytes = kDefaultRotateBytes);
  ~RotatingLogFile();
  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

  // The file's path; empty writes nowhere. Closes the file held so far.
  void SetPath(const std::string& path);
  const std::string& path() const { return path_; }

  // 0 goes back to the default.
  void SetRotateBytes(uint64_t bytes);
  uint64_t rotate_bytes() const { return rotate_bytes_; }

  // Opens (creating) the file at the path unless it is open already. False
  // when it cannot be opened.
  bool Open();

  // Appends |line| (one or more whole lines, each ending in "\n") with one
  // write, after moving the file aside when it would grow past the rotation
  // size. False when nothing could be written.
  bool Append(std::string_view line);

  void Close();

  // "<path>.1": where the older lines go.
  static std::string OlderPath(const std::string& path);

  // For tests: how often this object moved the file aside, and how often it
  // found it moved aside or removed by another and opened the new one.
  uint64_t rotations() const { return rotations_; }
  uint64_t reopens() const { return reopens_; }
  // For tests: runs when this object has found the file full and is about
  // to move it aside, and when it is about to write a line, so that another
  // writer can act in between.
  enum class Step { kMove, kWrite };
  void SetTestHook(std::function<void(Step)> hook) { test_hook_ = std::move(hook); }

 private:
  // Leaves fd_ open on the file now at the path, with its status in |st|.
  bool Current(struct stat* st);
  bool OpenAt(struct stat* st);
  // Moves the file aside (or finds that another did) and opens the new one.
  bool Rotate(struct stat* st);

  std::string path_;
  uint64_t rotate_bytes_;
  int fd_ = -1;
  uint64_t rotations_ = 0;
  uint64_t reopens_ = 0;
  std::function<void(Step)> test_hook_;
};

}  // namespace logfile
