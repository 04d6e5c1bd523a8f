/*
 * Implements NSString as an immutable UTF-8 std::string, plus the UTF-8 and UTF-16 helpers other
 * files use. Every init path decodes or validates its bytes, so the stored text is always valid
 * UTF-8, and the helpers that read it rely on that. UTF-16 units are worked out on demand for
 * length, characterAtIndex and lowercaseString. Only UTF-8, ASCII and ISO Latin-1 are accepted,
 * both when building strings and when percent-escaping them. Failing inits release the object and
 * return null, so callers must use the returned pointer.
 */
#include "macos/NSString.h"

#include <climits>
#include <cstring>
#include <functional>

#include "Internal.h"
#include "macos/NSData.h"

namespace macos_internal {

// Accepts only shortest forms, no surrogates and nothing above U+10FFFF. For example, E0 A0 80
// passes, while E0 80 80 fails because after E0 the second byte must be at least A0. Empty input
// is valid.
bool IsValidUTF8(const char* bytes, size_t length) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < length) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
      return false;  // continuation byte, overlong C0/C1, or F5..FF
    }
    // The lead byte needs extra more bytes after it; with a three-byte form at i and only two
    // bytes left, length - i is 2, which is not more than extra, so it fails.
    if (length - i <= extra) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (size_t k = 2; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// F0 9F 98 80 builds U+1F600, which becomes the pair D83D DE00: 0x1F600 - 0x10000 = 0xF600, its
// top ten bits 0x3D and its low ten bits 0x200.
std::u16string UTF8ToUTF16(const std::string& utf8) {
  // Valid UTF-8 is assumed (every NSString holds it).
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t i = 0, n = utf8.size();
  while (i < n) {
    unsigned char c = s[i];
    char32_t cp;
    size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    // The i + k < n test stops at the end of the string, so a cut-off sequence never reads past
    // it.
    for (size_t k = 1; k <= extra && i + k < n; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Undoes the pair split: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four
// bytes.
std::string UTF16ToUTF8(const std::u16string& utf16) {
  std::string out;
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] < 0xE000) {
      // The pre-increment consumes the low surrogate so the loop skips it.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace macos_internal

namespace {

// The bytes of UTF-8 text in another encoding; false when some character has
// no form there.
bool EncodeUTF8As(const std::string& utf8, NSStringEncoding encoding, std::string& out) {
  switch (encoding) {
    case NSUTF8StringEncoding:
      out = utf8;
      return true;
    case NSASCIIStringEncoding:
      for (unsigned char c : utf8) {
        if (c >= 0x80) return false;
      }
      out = utf8;
      return true;
    case NSISOLatin1StringEncoding: {
      // Valid UTF-8 is assumed: only U+0000..U+00FF (one or two bytes) fit.
      out.clear();
      for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
          out.push_back(static_cast<char>(c));
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
          unsigned char next = static_cast<unsigned char>(utf8[++i]);
          out.push_back(static_cast<char>(((c & 0x1F) << 6) | (next & 0x3F)));
        } else {
          return false;
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// Turns bytes in the given encoding into UTF-8; false for invalid UTF-8, non-ASCII bytes when
// ASCII is asked for, or an unsupported encoding. Latin-1 input always decodes.
bool DecodeAsUTF8(const char* bytes, size_t length, NSStringEncoding encoding, std::string& out) {
  switch (encoding) {
    case NSUTF8StringEncoding:
      if (!macos_internal::IsValidUTF8(bytes, length)) return false;
      out.assign(bytes, length);
      return true;
    case NSASCIIStringEncoding:
      for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
      }
      out.assign(bytes, length);
      return true;
    case NSISOLatin1StringEncoding:
      out.clear();
      for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
          out.push_back(static_cast<char>(c));
        } else {
          // Each byte from 0x80 up becomes two UTF-8 bytes; 0xE9 becomes C3 A9.
          out.push_back(static_cast<char>(0xC0 | (c >> 6)));
          out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
      }
      return true;
    default:
      return false;
  }
}

// Characters that may stand in a URL as they are: RFC 3986's unreserved and
// reserved sets, plus '%' so that text already escaped is left alone.
bool KeptInURL(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The zero test matters: strchr finds the string's own terminator for a NUL, which would keep
  // NUL bytes unescaped.
  return c != 0 && std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr;
}

// Lowercases a single UTF-16 unit for basic Latin, Latin-1, Latin Extended-A, Greek and Cyrillic
// capitals; every other unit, surrogates included, is returned unchanged.
char16_t LowerCase(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
  // 0xD7 is the multiplication sign, which sits among the Latin-1 capitals but has no lower case.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs upper with the lower case next to it; which of
    // the two is even changes at 0x139 and back at 0x14A.
    if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;
    bool upperIsOdd = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    bool isOdd = (c & 1) != 0;
    // 0x100 is even below 0x139, where capitals are even, so it becomes 0x101; 0x139 is odd in the
    // odd-capital run, so it becomes 0x13A; lower-case letters fail the test and stay.
    return isOdd == upperIsOdd ? static_cast<char16_t>(c + 1) : c;
  }
  // 0x3A2 is skipped because there is no Greek capital at that point.
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 32);
  // These Cyrillic capitals map 80 units up, the 0x410..0x42F block only 32.
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  return c;
}

NSPtr<NSString> Make(const std::string& utf8) {
  // Pieces cut from valid UTF-8 at whole-character boundaries stay valid;
  // by length, so that a NUL inside the text survives.
  return NSPtr<NSString>::adopt(
      NSString::alloc()->initWithBytes(utf8.data(), utf8.size(), NSUTF8StringEncoding));
}

}  // namespace

NSString* NSString::alloc() { return new NSString(); }
NSString::NSString() = default;
NSString::~NSString() = default;

NSString* NSString::init() {
  utf8_.clear();
  return this;
}

NSString* NSString::initWithUTF8String(const char* text) {
  // Null text is an init failure: the object is released and null returned.
  if (!text) {
    release();
    return nullptr;
  }
  return initWithBytes(text, std::strlen(text), NSUTF8StringEncoding);
}

NSString* NSString::initWithBytes(const void* bytes, NSUInteger length, NSStringEncoding encoding) {
  bool known = encoding == NSUTF8StringEncoding || encoding == NSASCIIStringEncoding ||
               encoding == NSISOLatin1StringEncoding;
  // A zero length is allowed with null bytes and gives an empty string.
  if (!known || (!bytes && length > 0)) {
    release();
    return nullptr;
  }
  std::string decoded;
  if (length > 0 && !DecodeAsUTF8(static_cast<const char*>(bytes), length, encoding, decoded)) {
    release();
    return nullptr;
  }
  utf8_ = std::move(decoded);
  return this;
}

NSString* NSString::initWithData(const NSData* data, NSStringEncoding encoding) {
  if (!data) {
    release();
    return nullptr;
  }
  return initWithBytes(data->bytes(), data->length(), encoding);
}

NSPtr<NSString> NSString::string() { return NSPtr<NSString>::adopt(alloc()->init()); }

NSPtr<NSString> NSString::stringWithUTF8String(const char* text) {
  return NSPtr<NSString>::adopt(alloc()->initWithUTF8String(text));
}

const char* NSString::UTF8String() const { return utf8_.c_str(); }

// Skips leading spaces, tabs and newlines, takes one optional sign, then reads digits up to the
// first non-digit. "  -12abc" gives -12, and text with no digits gives 0.
int NSString::intValue() const {
  size_t i = 0;
  while (i < utf8_.size() && (utf8_[i] == ' ' || utf8_[i] == '\t' || utf8_[i] == '\n')) ++i;
  bool negative = false;
  if (i < utf8_.size() && (utf8_[i] == '+' || utf8_[i] == '-')) negative = utf8_[i++] == '-';
  long long value = 0;
  for (; i < utf8_.size() && utf8_[i] >= '0' && utf8_[i] <= '9'; ++i) {
    value = value * 10 + (utf8_[i] - '0');
    // Stops before long long could overflow; "99999999999" stops after ten digits and clamps to
    // INT_MAX, or to INT_MIN with a minus sign.
    if (value > 1LL << 32) break;  // far past the int range: the sign decides
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Counts UTF-16 units without converting: one for each byte that is not a continuation byte, plus
// one for each four-byte lead. "é😀" is C3 A9 F0 9F 98 80, which counts 1 + 2 = 3.
NSUInteger NSString::length() const {
  NSUInteger units = 0;
  for (unsigned char c : utf8_) {
    if ((c & 0xC0) != 0x80) ++units;  // a character starts here
    if (c >= 0xF0) ++units;           // four-byte forms need a surrogate pair
  }
  return units;
}

// Converts the whole string on every call, so looping over characters is quadratic; an index past
// the end gives 0.
unichar NSString::characterAtIndex(NSUInteger index) const {
  std::u16string units = macos_internal::UTF8ToUTF16(utf8_);
  return index < units.size() ? static_cast<unichar>(units[index]) : 0;
}

// Returns null when the text cannot be put in the encoding. Every other byte becomes %XX in
// upper-case hex: a space gives %20, and é gives %C3%A9 in UTF-8 or %E9 in Latin-1.
NSPtr<NSString> NSString::stringByAddingPercentEscapesUsingEncoding(
    NSStringEncoding encoding) const {
  std::string bytes;
  if (!EncodeUTF8As(utf8_, encoding, bytes)) return nullptr;
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  // A lower bound only: each escaped byte adds two more characters.
  escaped.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (KeptInURL(c)) {
      escaped.push_back(static_cast<char>(c));
    } else {
      escaped.push_back('%');
      escaped.push_back(kHex[c >> 4]);
      escaped.push_back(kHex[c & 0xF]);
    }
  }
  // Escaped text is plain ASCII, hence valid UTF-8.
  return NSPtr<NSString>::adopt(
      alloc()->initWithBytes(escaped.data(), escaped.size(), NSUTF8StringEncoding));
}

// Null is never equal; comparing bytes matches hash, which hashes the same bytes.
BOOL NSString::isEqualToString(const NSString* other) const {
  return other && (other == this || other->utf8_ == utf8_);
}

BOOL NSString::isEqual(const NSObject* other) const {
  // A non-string fails the cast and so compares unequal.
  return isEqualToString(dynamic_cast<const NSString*>(other));
}

NSUInteger NSString::hash() const { return std::hash<std::string>()(utf8_); }

// Lowercases unit by unit through UTF-16, so only the ranges LowerCase knows change.
NSPtr<NSString> NSString::lowercaseString() const {
  std::u16string units = macos_internal::UTF8ToUTF16(utf8_);
  for (char16_t& c : units) c = LowerCase(c);
  return Make(macos_internal::UTF16ToUTF8(units));
}

NSPtr<NSString> NSString::stringByReplacingOccurrencesOfString(const NSString* target,
                                                               const NSString* replacement) const {
  return stringByReplacingOccurrencesOfString(target ? target->utf8_ : std::string(),
                                              replacement ? replacement->utf8_ : std::string());
}

// An empty target returns an unchanged copy. Matches are found left to right without overlap, and
// the search resumes after each match, so replacing "aa" with "b" in "aaa" gives "ba".
NSPtr<NSString> NSString::stringByReplacingOccurrencesOfString(
    const std::string& target, const std::string& replacement) const {
  if (target.empty()) return Make(utf8_);
  std::string out;
  size_t from = 0;
  for (size_t at = utf8_.find(target); at != std::string::npos; at = utf8_.find(target, from)) {
    out.append(utf8_, from, at - from);
    out.append(replacement);
    from = at + target.size();
  }
  out.append(utf8_, from, std::string::npos);
  return Make(out);
}

std::vector<NSPtr<NSString>> NSString::componentsSeparatedByString(
    const NSString* separator) const {
  return componentsSeparatedByString(separator ? separator->utf8_ : std::string());
}

// An empty separator gives the whole string as one piece. Adjacent separators give empty pieces,
// so "a,,b" splits into "a", "" and "b", and a trailing separator adds a final empty piece.
std::vector<NSPtr<NSString>> NSString::componentsSeparatedByString(
    const std::string& separator) const {
  std::vector<NSPtr<NSString>> pieces;
  if (separator.empty()) {
    pieces.push_back(Make(utf8_));
    return pieces;
  }
  size_t from = 0;
  for (size_t at = utf8_.find(separator); at != std::string::npos;
       at = utf8_.find(separator, from)) {
    pieces.push_back(Make(utf8_.substr(from, at - from)));
    from = at + separator.size();
  }
  pieces.push_back(Make(utf8_.substr(from)));
  return pieces;
}
