// The CoreFoundation calls the shell makes, toll-free bridged to the
// layer's Foundation classes as on macOS: a CFStringRef is an NSString, a
// CFDataRef an NSData, a CFDictionaryRef an NSDictionary, a CFBooleanRef an
// NSNumber. CFRetain/CFRelease are retain/release.
//
// Misuse that CoreFoundation treats as a fatal error (releasing NULL, a
// byte range outside the data) ends the process with a message here too,
// so that a fault in the caller shows.
#pragma once

#include <cstdint>

#include "macos/NSData.h"
#include "macos/NSDictionary.h"
#include "macos/NSNumber.h"
#include "macos/NSString.h"

typedef const NSObject* CFTypeRef;
typedef const NSString* CFStringRef;
typedef const NSData* CFDataRef;
typedef const NSNumber* CFBooleanRef;
typedef const NSDictionary* CFDictionaryRef;
typedef NSMutableDictionary* CFMutableDictionaryRef;
typedef const void* CFAllocatorRef;  // only the default allocator exists
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned char UInt8;
typedef unsigned int UInt32;
typedef unsigned char Boolean;

struct CFRange {
  CFIndex location;
  CFIndex length;
};
inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }

extern const CFAllocatorRef kCFAllocatorDefault;  // NULL
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;

// The dictionaries retain their keys and values; these are the only
// callbacks there are.
struct CFDictionaryKeyCallBacks {
  CFIndex version;
};
struct CFDictionaryValueCallBacks {
  CFIndex version;
};
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

// CFSTR("text"): a string that lives for the process, one per distinct text
// (like NSImage::imageNamed, it appears in LiveObjectCount on first use and
// stays). Owned by the layer: never release it.
CFStringRef CFStringMakeConstantString(const char* text);
#define CFSTR(text) CFStringMakeConstantString("" text "")

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);

CFTypeID CFGetTypeID(CFTypeRef object);
CFTypeID CFStringGetTypeID();
CFTypeID CFDataGetTypeID();
CFTypeID CFBooleanGetTypeID();
CFTypeID CFDictionaryGetTypeID();

// Writes a description of the object to stderr, one line: the diagnostic
// output of macOS. Strings as their text; data as
// "<CFData length = N, bytes = 0x...>".
void CFShow(CFTypeRef object);

// Capacity is a hint and may be 0. A +1 dictionary.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, CFTypeRef key, CFTypeRef value);
// Not retained for the caller (the "Get" rule); NULL without a value.
CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFTypeRef key);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);

CFIndex CFDataGetLength(CFDataRef data);
// Copies the range's bytes; the range must lie within the data.
void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer);
