#pragma once

// Faults and pauses put into the C library's calls of this test program and
// of the libraries it loads (Interposed.cpp defines the calls, which come
// before the C library's). Each is off until a test turns it on.
namespace interposed {

// The process stops itself (SIGSTOP) once `bytes` more bytes have gone to
// regular files (other than 0, 1 and 2) through write(), in the middle of
// the call that reaches the count; then writing goes on as usual. For a
// child process: the parent sees it stop with waitpid(WUNTRACED).
void StopWritingAfter(long long bytes);

// The process stops itself before its next blocking exclusive flock().
void StopBeforeNextLock();

// The next close() of a descriptor open for writing on a regular file closes
// it and fails with `error` (a late write error, as a network file system
// reports it).
void FailNextClose(int error);

// openat() with O_TMPFILE fails with EOPNOTSUPP, as on a file system that
// makes no files without a name.
void RefuseUnnamedFiles(bool refuse);

// How many times usleep() was called (SQLite waits for a lock with it).
int SleepCalls();

}  // namespace interposed
