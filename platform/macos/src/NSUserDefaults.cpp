/*
 * Keeps user defaults in memory only, as one process-wide map from key to object guarded by
 * g_mutex. A lookup tries the stored values first. It then falls back to global-domain answers
 * built on demand from NSLocale for "AppleLanguages" and "AppleLocale". The typed getters cast
 * that one result, and writes replace or erase map entries. There is nothing to save, so
 * synchronize only reports success.
 */
#include "macos/NSUserDefaults.h"

#include <map>
#include <mutex>

#include "Internal.h"
#include "macos/NSArray.h"
#include "macos/NSLocale.h"
#include "macos/NSString.h"

namespace {

std::mutex g_mutex;
std::map<std::string, NSPtr<NSObject>>& Values() {  // guarded by g_mutex
  // The map is allocated and never deleted, so it remains usable during static destruction.
  static auto* values = new std::map<std::string, NSPtr<NSObject>>();
  return *values;
}

NSPtr<NSObject> GlobalDomainValue(const std::string& key) {
  if (key == "AppleLanguages") {
    std::vector<NSPtr<NSString>> strings;
    // Tags that cannot become strings are skipped, so the array may hold fewer entries than
    // preferredLanguages gave.
    for (const std::string& tag : NSLocale::preferredLanguages()) {
      if (NSPtr<NSString> s = NSString::stringWithUTF8String(tag.c_str())) strings.push_back(s);
    }
    std::vector<NSObject*> objects;
    for (const auto& s : strings) objects.push_back(s.get());
    return NSArray::arrayWithObjects(objects);
  }
  if (key == "AppleLocale") {
    return NSString::stringWithUTF8String(NSLocale::currentLocale()->localeIdentifier().c_str());
  }
  return nullptr;
}

}  // namespace

NSUserDefaults::NSUserDefaults() = default;
NSUserDefaults::~NSUserDefaults() = default;

NSUserDefaults* NSUserDefaults::standardUserDefaults() {
  static NSUserDefaults* defaults = new NSUserDefaults();
  return defaults;
}

NSPtr<NSObject> NSUserDefaults::objectForKey(const std::string& key) const {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Values().find(key);
    // A stored value hides the computed global one, so setting "AppleLocale" overrides the
    // locale's identifier.
    if (it != Values().end()) return it->second;
  }
  return GlobalDomainValue(key);
}

NSPtr<NSString> NSUserDefaults::stringForKey(const std::string& key) const {
  NSPtr<NSObject> value = objectForKey(key);
  // A value of another type gives null rather than a wrong cast.
  return NSPtr<NSString>(dynamic_cast<NSString*>(value.get()));
}

NSPtr<NSArray> NSUserDefaults::arrayForKey(const std::string& key) const {
  NSPtr<NSObject> value = objectForKey(key);
  return NSPtr<NSArray>(dynamic_cast<NSArray*>(value.get()));
}

void NSUserDefaults::setObject(NSObject* value, const std::string& key) {
  // old is declared before the lock, so it is destroyed after the lock is released, and the
  // previous value's release runs outside g_mutex.
  NSPtr<NSObject> old;  // released after the lock
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Values().find(key);
  if (it != Values().end()) {
    old = std::move(it->second);
    Values().erase(it);
  }
  // A null value only erases, which is how removeObjectForKey works.
  if (value) Values()[key].reset(value);
}

void NSUserDefaults::removeObjectForKey(const std::string& key) { setObject(nullptr, key); }

BOOL NSUserDefaults::synchronize() { return YES; }

void macos_internal::ResetUserDefaults() {
  // Declared before the lock, so every swapped-out value is released only after g_mutex is
  // unlocked.
  std::map<std::string, NSPtr<NSObject>> old;
  std::lock_guard<std::mutex> lock(g_mutex);
  old.swap(Values());
}
