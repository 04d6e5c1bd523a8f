// The script engine keeps strings and per-global tables in malloc'd memory
// that only its own heap (mmap'd, not scanned by LeakSanitizer) points at, so
// they look lost at exit although they are not. The engine is built without
// frame pointers, so its allocations can only be told apart by module. Our
// own objects' lifetimes are checked by the tests themselves (handlers and
// user data released with their context).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk-4.1.so\n";
}

// The list of suppressions used is the same in every run; renderer processes
// would print it at each exit.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
