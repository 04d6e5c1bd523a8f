// Only code compiled by us is instrumented. A library that is not still has
// its lock, allocation and thread calls seen, but neither its atomics nor its
// own locks, so what it hands from one of its threads to another can look
// unordered. Each entry below names a library's function or the library,
// never our code.
extern "C" const char* __tsan_default_suppressions() {
  return
      // JavaScriptCore's allocator, locks and collector hand memory between
      // its own threads (collector and heap helpers) with atomics that are
      // not instrumented. The price: a race one of whose stacks runs inside
      // a script call goes unreported too. (Ignoring the library's calls
      // instead would hide its waits from ThreadSanitizer, which then holds
      // back the signal its collector suspends a thread with, and hangs.)
      "race:libjavascriptcoregtk-4.1.so\n"
      // It suspends its threads with a signal whose handler leaves errno
      // changed; the interrupted code is never ours to fix.
      "signal:libjavascriptcoregtk-4.1.so\n"
      // glibc guards its time zone state with an internal lock that
      // ThreadSanitizer cannot see (reached through libzip's time calls).
      "race:tzset_internal\n";
}

// A report fails the test at once, in the test and in any renderer process it
// started, rather than as a late exit code that a parent might not look at.
extern "C" const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:print_suppressions=0";
}
