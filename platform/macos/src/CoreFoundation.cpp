/*
 * Implements a small set of CoreFoundation calls on top of the NSObject classes: CF refs are the
 * objects themselves, retain and release forward to the object's own counting, and type ids come
 * from dynamic_cast. Where a call requires an object and gets null, it prints a message and aborts
 * the process instead of returning. Constant strings and the two boolean constants are created
 * once and never freed.
 */
#include "macos/CoreFoundation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>


namespace {

// Writes to stderr and aborts, so no caller continues past a failed precondition.
[[noreturn]] void Fatal(const char* what) {
  std::fprintf(stderr, "CoreFoundation: %s\n", what);
  std::abort();
}

// CF refs are const pointers, while retain, release and setObject need the mutable object.
NSObject* Mutable(CFTypeRef object) { return const_cast<NSObject*>(object); }

const NSNumber* MakeBoolean(BOOL value) {
  return NSNumber::numberWithBool(value).detach();  // lives for the process
}

// Fixed ids for the four recognised kinds; anything else reports kOther.
enum TypeIds : CFTypeID { kOther = 1, kString = 7, kData = 20, kBoolean = 21, kDictionary = 18 };

}  // namespace

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFBooleanRef kCFBooleanTrue = MakeBoolean(YES);
const CFBooleanRef kCFBooleanFalse = MakeBoolean(NO);
// CFDictionaryCreateMutable ignores its callback arguments, so these tables are only passed
// through.
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};

CFStringRef CFStringMakeConstantString(const char* text) {
  static std::mutex mutex;
  // Never deleted; each text maps to one string made on first use, so later calls with the same
  // text return the same pointer.
  static auto* strings = new std::map<std::string, NSString*>();
  std::lock_guard<std::mutex> lock(mutex);
  NSString*& s = (*strings)[text];
  if (!s) s = NSString::stringWithUTF8String(text).detach();  // never freed
  return s;
}

CFTypeRef CFRetain(CFTypeRef object) {
  if (!object) Fatal("CFRetain called with NULL");
  return Mutable(object)->retain();
}

void CFRelease(CFTypeRef object) {
  if (!object) Fatal("CFRelease called with NULL");
  Mutable(object)->release();
}

CFIndex CFGetRetainCount(CFTypeRef object) {
  if (!object) Fatal("CFGetRetainCount called with NULL");
  return static_cast<CFIndex>(object->retainCount());
}

CFTypeID CFGetTypeID(CFTypeRef object) {
  if (!object) Fatal("CFGetTypeID called with NULL");
  // Checked in this order; each NSNumber, including non-boolean ones, reports kBoolean.
  if (dynamic_cast<const NSString*>(object)) return kString;
  if (dynamic_cast<const NSData*>(object)) return kData;
  if (dynamic_cast<const NSNumber*>(object)) return kBoolean;
  if (dynamic_cast<const NSDictionary*>(object)) return kDictionary;
  return kOther;
}

CFTypeID CFStringGetTypeID() { return kString; }
CFTypeID CFDataGetTypeID() { return kData; }
CFTypeID CFBooleanGetTypeID() { return kBoolean; }
CFTypeID CFDictionaryGetTypeID() { return kDictionary; }

void CFShow(CFTypeRef object) {
  if (!object) {
    std::fprintf(stderr, "(null)\n");
    return;
  }
  if (const auto* s = dynamic_cast<const NSString*>(object)) {
    std::fprintf(stderr, "%s\n", s->UTF8String());
  } else if (const auto* d = dynamic_cast<const NSData*>(object)) {
    std::string hex;
    const auto* bytes = static_cast<const unsigned char*>(d->bytes());
    for (NSUInteger i = 0; i < d->length(); ++i) {
      char pair[3];
      // Two lower-case hex digits per byte, e.g. bytes 0x0a 0xff print as 0aff.
      std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
      hex += pair;
    }
    std::fprintf(stderr, "<CFData length = %lu, bytes = 0x%s>\n",
                 static_cast<unsigned long>(d->length()), hex.c_str());
  } else if (const auto* n = dynamic_cast<const NSNumber*>(object)) {
    // Numbers print as their double value through %g.
    std::fprintf(stderr, "%g\n", n->doubleValue());
  } else if (const auto* t = dynamic_cast<const NSDictionary*>(object)) {
    std::fprintf(stderr, "<CFDictionary count = %lu>\n", static_cast<unsigned long>(t->count()));
  } else {
    std::fprintf(stderr, "<CFType %p>\n", static_cast<const void*>(object));
  }
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
  // The allocator, capacity hint and callback arguments are ignored.
  return NSMutableDictionary::dictionary().detach();
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, CFTypeRef key, CFTypeRef value) {
  if (!dictionary) Fatal("CFDictionarySetValue called with a NULL dictionary");
  // setObject takes the value first and the key second, the reverse of this function's order.
  dictionary->setObject(Mutable(value), key);
}

CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFTypeRef key) {
  if (!dictionary) Fatal("CFDictionaryGetValue called with a NULL dictionary");
  // Only the dictionary is checked for null; the key is passed straight through.
  return dictionary->objectForKey(key);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
  if (!dictionary) Fatal("CFDictionaryGetCount called with a NULL dictionary");
  return static_cast<CFIndex>(dictionary->count());
}

CFIndex CFDataGetLength(CFDataRef data) {
  if (!data) Fatal("CFDataGetLength called with NULL");
  return static_cast<CFIndex>(data->length());
}

void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer) {
  if (!data) Fatal("CFDataGetBytes called with NULL");
  const CFIndex length = static_cast<CFIndex>(data->length());
  // Written to avoid overflow: length is compared with length - location rather than summing.
  // Example: data of 10 bytes, location 8, length 3 gives 3 > 2 and aborts; location 10, length 0
  // passes and copies nothing.
  if (range.location < 0 || range.length < 0 || range.location > length ||
      range.length > length - range.location)
    Fatal("CFDataGetBytes: range out of bounds");
  // A zero-length range copies nothing, so buffer is not touched then.
  if (range.length > 0)
    std::memcpy(buffer, static_cast<const UInt8*>(data->bytes()) + range.location,
                static_cast<size_t>(range.length));
}
