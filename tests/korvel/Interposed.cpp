/*
 * Puts fault and pause hooks in front of the C library's write, close, openat, flock and usleep:
 * each wrapper finds the real call once with dlsym(RTLD_NEXT) and, unless a test has armed a fault
 * through the setters, just forwards to it. The atomics are the only state shared between the
 * setters and the wrappers. The write stop and the close error disarm themselves once they fire,
 * as does the lock stop.
 */
#include "Interposed.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace interposed {
namespace {

std::atomic<long long> writeStop{-1};  // bytes left before stopping; -1: off
std::atomic<bool> lockStop{false};
std::atomic<int> closeError{0};
std::atomic<bool> noUnnamedFiles{false};
std::atomic<int> sleeps{0};

template <typename Function>
Function Real(const char* name) {
  // RTLD_NEXT skips this program's own definitions, so the wrappers reach the library's call
  // instead of themselves.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool RegularFile(int fd) {
  struct stat st;
  // Descriptors 0 to 2 and failed fstat calls both count as not regular.
  return fd > STDERR_FILENO && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void StopWritingAfter(long long bytes) { writeStop.store(bytes); }
void StopBeforeNextLock() { lockStop.store(true); }
void FailNextClose(int error) { closeError.store(error); }
void RefuseUnnamedFiles(bool refuse) { noUnnamedFiles.store(refuse); }
int SleepCalls() { return sleeps.load(); }

}  // namespace interposed

using namespace interposed;

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const Write real = Real<Write>("write");
  const long long left = writeStop.load();
  if (left < 0 || !RegularFile(fd)) return real(fd, data, size);
  if (left == 0) {
    writeStop.store(-1);
    raise(SIGSTOP);
    return real(fd, data, size);
  }
  // With left at 100 and size 300, at most 100 bytes go out. If all 100 go, the process stops; if
  // only 60 go, 40 is kept for later calls.
  const ssize_t done = real(fd, data, std::min<size_t>(size, static_cast<size_t>(left)));
  if (done <= 0) return done;
  if (left - done == 0) {
    writeStop.store(-1);
    raise(SIGSTOP);
  } else {
    writeStop.store(left - done);
  }
  return done;
}

extern "C" int close(int fd) {
  using Close = int (*)(int);
  static const Close real = Real<Close>("close");
  int error = closeError.load();
  if (error != 0 && RegularFile(fd) && (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY &&
      closeError.compare_exchange_strong(error, 0)) {
    // The descriptor is still really closed, so it does not stay open.
    real(fd);
    errno = error;
    return -1;
  }
  return real(fd);
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
  using OpenAt = int (*)(int, const char*, int, ...);
  static const OpenAt real = Real<OpenAt>("openat");
  mode_t mode = 0;
  // The mode argument is passed only with these flags. O_TMPFILE spans several bits, so the test
  // needs ==.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE && noUnnamedFiles.load()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real(folder, path, flags, mode);
}

extern "C" int flock(int fd, int operation) {
  using Flock = int (*)(int, int);
  static const Flock real = Real<Flock>("flock");
  // Only an exact LOCK_EX stops the process, so LOCK_EX|LOCK_NB passes through.
  if (operation == LOCK_EX && lockStop.exchange(false)) raise(SIGSTOP);
  return real(fd, operation);
}

extern "C" int usleep(useconds_t microseconds) {
  using Usleep = int (*)(useconds_t);
  static const Usleep real = Real<Usleep>("usleep");
  sleeps.fetch_add(1);
  return real(microseconds);
}
