// Immutable text, stored as UTF-8.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "macos/NSGeometry.h"
#include "macos/NSObject.h"

class NSData;

typedef unsigned short unichar;

typedef NSUInteger NSStringEncoding;
enum : NSStringEncoding {
  NSASCIIStringEncoding = 1,
  NSUTF8StringEncoding = 4,
  NSISOLatin1StringEncoding = 5,
};

class NSString : public NSObject {
 public:
  static NSString* alloc();
  NSString* init();

  // The init methods below return nil when the input cannot be decoded, and
  // then release the object they were called on, as Cocoa does: the result of
  // alloc()->initWith...() is either a +1 string or nil, never a leak.
  NSString* initWithUTF8String(const char* text);
  NSString* initWithBytes(const void* bytes, NSUInteger length, NSStringEncoding encoding);
  NSString* initWithData(const NSData* data, NSStringEncoding encoding);

  static NSPtr<NSString> string();
  // nil for a null pointer or text that is not valid UTF-8.
  static NSPtr<NSString> stringWithUTF8String(const char* text);

  // Valid as long as the string lives.
  const char* UTF8String() const;
  // The leading decimal number: blanks skipped, an optional sign, then
  // digits; 0 without one, INT_MAX or INT_MIN past the int range.
  int intValue() const;
  // The size of the text drawn on one line with these attributes (the font
  // of NSFontAttributeName, else the 12-point system font; see NSFont.h).
  NSSize sizeWithAttributes(const std::map<std::string, NSPtr<NSObject>>& attributes) const;
  // In UTF-16 code units, as Cocoa counts: characters outside the Basic
  // Multilingual Plane count two.
  NSUInteger length() const;
  // The UTF-16 unit at that index (half of a surrogate pair for characters
  // outside the Basic Multilingual Plane); 0 past the end, where Cocoa would
  // raise.
  unichar characterAtIndex(NSUInteger index) const;

  // Percent-escapes every byte (of the text in `encoding`) that may not stand
  // in a URL: controls, space, non-ASCII, and " < > \ ^ ` { | }. Reserved
  // characters and '%' are kept as they are, so existing escapes survive.
  // nil when the text cannot be represented in `encoding` (UTF-8, ASCII and
  // ISO Latin 1 are known).
  NSPtr<NSString> stringByAddingPercentEscapesUsingEncoding(NSStringEncoding encoding) const;

  // Letters of ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic in lower
  // case; every other character as it is (Cocoa maps the whole of Unicode).
  NSPtr<NSString> lowercaseString() const;

  // Every occurrence of target, scanning left to right without overlaps,
  // replaced. A nil or empty target leaves the text as it is (Cocoa raises
  // for nil); a nil replacement counts as empty.
  NSPtr<NSString> stringByReplacingOccurrencesOfString(const NSString* target,
                                                       const NSString* replacement) const;
  NSPtr<NSString> stringByReplacingOccurrencesOfString(const std::string& target,
                                                       const std::string& replacement) const;

  // The pieces between separators, in order, empty ones included: n
  // separators give n + 1 pieces. A nil or empty separator gives the whole
  // text as the one piece.
  std::vector<NSPtr<NSString>> componentsSeparatedByString(const NSString* separator) const;
  std::vector<NSPtr<NSString>> componentsSeparatedByString(const std::string& separator) const;

  BOOL isEqualToString(const NSString* other) const;
  BOOL isEqual(const NSObject* other) const override;
  NSUInteger hash() const override;

 protected:
  NSString();
  ~NSString() override;

 private:
  std::string utf8_;
};
