/*
 * Builds time-zone objects that hold nothing but a zone name. The local zone uses a name stored
 * under g_mutex when one has been set. Otherwise it asks the system, in this order: the TZ
 * variable, the target of the /etc/localtime link, the first line of /etc/timezone, and finally
 * "GMT". Equality and hashing depend only on the name, so two objects made from the same name
 * compare equal.
 */
#include "macos/NSTimeZone.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "Internal.h"
#include "macos/NSString.h"
#include "macos/Testing.h"

namespace {

std::mutex g_mutex;
std::string g_localName;  // guarded by g_mutex; empty: from the system

// "/usr/share/zoneinfo/Europe/Berlin" -> "Europe/Berlin"; other texts as
// they are.
std::string ZoneNameFromPath(const std::string& path) {
  const std::string marker = "zoneinfo/";
  // rfind makes the last "zoneinfo/" win. A text without it, such as a bare "UTC", comes back
  // unchanged.
  const size_t at = path.rfind(marker);
  return at == std::string::npos ? path : path.substr(at + marker.size());
}

std::string LinkTarget(const char* path) {
  char buffer[4096];
  // readlink writes no terminator, so the returned length sizes the string. A failed call (-1) or
  // a path that is not a link gives an empty text.
  const ssize_t n = ::readlink(path, buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string SystemZoneName() {
  if (const char* tz = std::getenv("TZ")) {
    std::string value = tz;
    // A leading ':' is dropped, so ":Europe/Berlin" and "Europe/Berlin" give the same name. An
    // empty TZ, or a TZ of just ":", falls through to the files.
    if (!value.empty() && value[0] == ':') value.erase(0, 1);
    if (!value.empty()) return ZoneNameFromPath(value);
  }
  const std::string link = LinkTarget("/etc/localtime");
  // Only a link into a zoneinfo tree counts. Any other target is ignored rather than returned as a
  // name.
  if (link.find("zoneinfo/") != std::string::npos) return ZoneNameFromPath(link);
  std::ifstream file("/etc/timezone");
  std::string line;
  // Only the first line is read, and trailing spaces and carriage returns are trimmed from it. A
  // blank line falls through to "GMT".
  if (std::getline(file, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) return line;
  }
  return "GMT";
}

}  // namespace

NSTimeZone::NSTimeZone() = default;
NSTimeZone::~NSTimeZone() = default;

NSPtr<NSTimeZone> NSTimeZone::localTimeZone() {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only the copy is taken under the lock. The system lookup and the string creation below run
    // without g_mutex held.
    name = g_localName;
  }
  return timeZoneWithName(name.empty() ? SystemZoneName() : name);
}

NSPtr<NSTimeZone> NSTimeZone::systemTimeZone() { return localTimeZone(); }

NSPtr<NSTimeZone> NSTimeZone::timeZoneWithName(const std::string& name) {
  NSPtr<NSString> text = NSString::stringWithUTF8String(name.c_str());
  // Answers null for an empty name or when the string cannot be made, so callers must check before
  // using the zone.
  if (name.empty() || !text) return nullptr;
  NSPtr<NSTimeZone> zone = NSPtr<NSTimeZone>::adopt(new NSTimeZone());
  zone->name_ = text;
  return zone;
}

NSString* NSTimeZone::name() const { return name_.get(); }

BOOL NSTimeZone::isEqual(const NSObject* other) const {
  const auto* zone = dynamic_cast<const NSTimeZone*>(other);
  // Another NSTimeZone matches only by name. Any other kind of object, or null, gives NO.
  return zone && zone->name_->isEqual(name_.get());
}

NSUInteger NSTimeZone::hash() const { return name_->hash(); }

void macos_test::SetLocalTimeZoneName(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // An empty name makes localTimeZone go back to the system lookup, which is exactly what
  // ResetTimeZone relies on.
  g_localName = name;
}

void macos_internal::ResetTimeZone() { macos_test::SetLocalTimeZoneName(std::string()); }
