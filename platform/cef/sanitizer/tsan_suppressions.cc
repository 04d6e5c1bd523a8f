// What ThreadSanitizer leaves out, built into every executable that runs
// pages (tests, the helper), so that renderer processes carry it too.
//
// Only code compiled by us is instrumented. A library that is not (the
// script engine above all) is seen only through the calls ThreadSanitizer
// intercepts: its allocations, its memcpy and memset, its locks and thread
// calls; neither its atomics nor its own lock-free hand-offs are seen, so
// what it hands from one of its threads to another looks unordered. Those
// accesses are the engine's own, and a race one of whose accesses the
// engine's code made is not reported (EngineMadeTheAccess below). A race
// between two accesses of our code is reported, also when one of them runs
// inside a native function that page script called.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// ThreadSanitizer's interface for reading a report (exported by its runtime,
// declared in no public header).
extern "C" int __tsan_get_report_data(void* report, const char** description, int* count,
                                      int* stack_count, int* mop_count, int* loc_count,
                                      int* mutex_count, int* thread_count,
                                      int* unique_tid_count, void** sleep_trace,
                                      unsigned long trace_size);
extern "C" int __tsan_get_report_mop(void* report, unsigned long index, int* tid,
                                     void** addr, int* size, int* write, int* atomic,
                                     void** trace, unsigned long trace_size);

namespace {

constexpr unsigned long kTraceSize = 8;

// The load address of the object |address| lies in, or null.
const void* ObjectOf(const void* address, Dl_info* info) {
  return address && dladdr(address, info) ? info->dli_fbase : nullptr;
}

const void* ObjectOfSymbol(const char* name) {
  Dl_info info;
  return ObjectOf(dlsym(RTLD_DEFAULT, name), &info);
}

// Whether the access whose stack is |trace| was made by the script engine's
// code: the first frame outside ThreadSanitizer's runtime (whose
// interceptor made the access, when its frames are shown) is the engine's.
// The engine is not instrumented, so its code is on top only when it made
// the call; an access of our code has our code on top, whoever called it.
// |where| gets the engine's function, when it has a name.
bool EngineMadeTheAccess(void* const* trace, const void* runtime, const void* engine,
                         const char** where) {
  Dl_info info;
  for (unsigned long i = 0; i < kTraceSize && trace[i]; ++i) {
    // Below the top, a return address: the call lies just before it.
    const void* pc = static_cast<const char*>(trace[i]) - (i > 0 ? 1 : 0);
    const void* object = ObjectOf(pc, &info);
    if (object == runtime) continue;
    *where = info.dli_sname;
    return object == engine;
  }
  return false;
}

// With print_suppressions=1 in TSAN_OPTIONS, one line for each report left
// out here, as ThreadSanitizer lists the suppressions it used.
void Note(const char* what, const char* where) {
  const char* options = getenv("TSAN_OPTIONS");
  if (!options || !strstr(options, "print_suppressions=1")) return;
  char line[512];
  const int length =
      snprintf(line, sizeof line,
               "ThreadSanitizer: not reported (pid=%d): %s with an access of the script "
               "engine's own code (%s)\n",
               static_cast<int>(getpid()), what, where ? where : "an internal function");
  if (length > 0) {
    const size_t size = static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1;
    ssize_t written = write(STDERR_FILENO, line, size);
    (void)written;
  }
}

bool IsRace(const char* description) {
  return strncmp(description, "data-race", 9) == 0 ||
         strncmp(description, "heap-use-after-free", 19) == 0;
}

}  // namespace

namespace __tsan {

struct ReportDesc;

// ThreadSanitizer asks this before it prints a report: true drops it.
// |suppressed| says whether one of its suppressions matched. Its runtime
// holds a weak default that this one takes the place of.
bool OnReport(const ReportDesc* report, bool suppressed) {
  if (suppressed) return true;
  void* rep = const_cast<ReportDesc*>(report);
  const char* description = "";
  int count = 0, stacks = 0, mops = 0, locs = 0, mutexes = 0, threads = 0, tids = 0;
  void* sleep[kTraceSize] = {};
  if (!__tsan_get_report_data(rep, &description, &count, &stacks, &mops, &locs, &mutexes,
                              &threads, &tids, sleep, kTraceSize) ||
      !IsRace(description))
    return false;
  const void* runtime = ObjectOfSymbol("__tsan_get_report_mop");
  const void* engine = ObjectOfSymbol("JSGlobalContextCreate");
  if (!runtime || !engine) return false;
  for (int i = 0; i < mops; ++i) {
    int tid = 0, size = 0, write = 0, atomic = 0;
    void* addr = nullptr;
    void* trace[kTraceSize] = {};
    const char* where = nullptr;
    if (__tsan_get_report_mop(rep, static_cast<unsigned long>(i), &tid, &addr, &size, &write,
                              &atomic, trace, kTraceSize) &&
        EngineMadeTheAccess(trace, runtime, engine, &where)) {
      Note(description, where);
      return true;
    }
  }
  return false;
}

}  // namespace __tsan

// The script engine's collector, when it runs beside the scripts, stops
// the threads it shares the heap with by a signal and waits for each to
// answer. ThreadSanitizer delivers a signal only at an intercepted call, so
// a thread that spins in the engine (on its allocator's lock, on its way
// out) or ends first never answers, and the collection waits for good: the
// stalls seen under load. Here the engine does not collect beside the
// scripts. Set before the engine starts (it reads its options then), and
// passed on to the renderer processes.
__attribute__((constructor)) static void NoCollectionBesideTheScripts() {
  setenv("JSC_useConcurrentGC", "false", 0);
}

extern "C" const char* __tsan_default_suppressions() {
  return
      // The script engine suspends its threads with a signal whose handler
      // leaves errno changed; the interrupted code is never ours to fix.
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
