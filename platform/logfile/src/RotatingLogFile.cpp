#include "logfile/RotatingLogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace logfile {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// |line| cut to |limit| bytes in all, its line end kept and the cut marked.
std::string CutToFit(std::string_view line, uint64_t limit) {
  const std::string marker = "...[cut, " + std::to_string(line.size()) + " bytes]\n";
  size_t keep = static_cast<size_t>(limit) - marker.size();
  // Back to the start of a character, so that no character is cut in two.
  while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) --keep;
  std::string out(line.substr(0, keep));
  out += marker;
  return out;
}

// The older file, opened to be emptied once another has replaced it: a
// process that still holds it open would otherwise keep all of it on disk,
// unseen. -1 when there is none.
int OpenOlderFile(const std::string& older) {
  const int fd = ::open(older.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void Empty(int fd) {
  while (::ftruncate(fd, 0) != 0 && errno == EINTR) {
  }
}

void Lock(int fd, int operation) {
  while (::flock(fd, operation) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

RotatingLogFile::RotatingLogFile(uint64_t rotate_bytes) : rotate_bytes_(kDefaultRotateBytes) {
  SetRotateBytes(rotate_bytes);
}

RotatingLogFile::~RotatingLogFile() { Close(); }

void RotatingLogFile::SetPath(const std::string& path) {
  Close();
  path_ = path;
}

void RotatingLogFile::SetRotateBytes(uint64_t bytes) {
  if (bytes == 0) bytes = kDefaultRotateBytes;
  rotate_bytes_ = bytes < kMinRotateBytes ? kMinRotateBytes : bytes;
}

std::string RotatingLogFile::OlderPath(const std::string& path) { return path + ".1"; }

void RotatingLogFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RotatingLogFile::Open() {
  if (fd_ >= 0) return true;
  struct stat st;
  return OpenAt(&st);
}

bool RotatingLogFile::OpenAt(struct stat* st) {
  Close();
  if (path_.empty()) return false;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  if (::fstat(fd_, st) != 0) {
    Close();
    return false;
  }
  return true;
}

bool RotatingLogFile::Current(struct stat* st) {
  if (fd_ >= 0 && ::fstat(fd_, st) == 0) {
    struct stat named;
    if (st->st_nlink > 0 && ::stat(path_.c_str(), &named) == 0 && SameFile(*st, named))
      return true;
    ++reopens_;
  }
  return OpenAt(st);
}

bool RotatingLogFile::Rotate(struct stat* st) {
  // Writers in other processes may reach the size at the same moment: only
  // the one holding the lock on the file at the path moves it; the others
  // then find a new file there.
  Lock(fd_, LOCK_EX);
  bool emptied = false;
  struct stat named;
  if (::stat(path_.c_str(), &named) == 0 && SameFile(*st, named)) {
    const std::string older = OlderPath(path_);
    const int replaced = OpenOlderFile(older);
    if (::rename(path_.c_str(), older.c_str()) == 0) {
      ++rotations_;
      if (replaced >= 0) Empty(replaced);
    } else if (errno != ENOENT) {
      // It cannot be moved: it starts again rather than grow without end.
      Empty(fd_);
      emptied = true;
      ++rotations_;
    }
    if (replaced >= 0) ::close(replaced);
  } else {
    ++reopens_;
  }
  Lock(fd_, LOCK_UN);
  return emptied ? ::fstat(fd_, st) == 0 : OpenAt(st);
}

bool RotatingLogFile::Append(std::string_view line) {
  if (line.empty()) return true;
  std::string cut;
  if (line.size() > rotate_bytes_) {
    cut = CutToFit(line, rotate_bytes_);
    line = cut;
  }
  // A line that went into a file removed meanwhile (moved aside twice while
  // this writer was between its check and its write) is written again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st;
    if (!Current(&st)) return false;
    if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) + line.size() > rotate_bytes_) {
      if (test_hook_) test_hook_(Step::kMove);
      if (!Rotate(&st)) return false;
    }
    if (test_hook_) test_hook_(Step::kWrite);
    if (!WriteAll(fd_, line.data(), line.size())) return false;
    if (::fstat(fd_, &st) != 0 || st.st_nlink > 0) return true;
  }
  return true;
}

}  // namespace logfile
