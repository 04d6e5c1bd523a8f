#include <mutex>
#include <string>
#include <unordered_set>

#include "macos/NSObjCRuntime.h"

namespace {

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

// Node-based, so the address of each name never moves. Never freed: selectors
// live for the whole process.
std::unordered_set<std::string>& Names() {
  static auto* names = new std::unordered_set<std::string>();
  return *names;
}

}  // namespace

SEL sel_registerName(const char* name) {
  std::lock_guard<std::mutex> lock(Mutex());
  const std::string& interned = *Names().emplace(name ? name : "").first;
  return reinterpret_cast<SEL>(interned.c_str());
}

const char* sel_getName(SEL selector) {
  return selector ? reinterpret_cast<const char*>(selector) : "<null selector>";
}
