#pragma once

#include <string>

#include "korvel/Export.h"

// Text conversions. Wide texts are std::wstring holding one code point per
// wchar_t (32 bits); narrow texts are UTF-8. All functions are thread-safe.
//
// This is a namespace rather than a class so that callers can add their own
// helpers to it.
namespace StringUtil {

// Wide → UTF-8. Code points that cannot be encoded (surrogates, values above
// U+10FFFF) become U+FFFD.
KORVEL_EXPORT std::string ToUTF8Str(const std::wstring& text);

// UTF-8 → wide. Each ill-formed sequence (a maximal subpart in the sense of the
// Unicode standard: stray continuation bytes, truncated sequences, overlong
// forms, encoded surrogates, values above U+10FFFF) becomes one U+FFFD.
KORVEL_EXPORT std::wstring FromUTF8Str(const std::string& text);

// Escapes UTF-8 text so it can stand between double quotes in JSON and inside a
// single- or double-quoted JavaScript string literal:
//   " → \"   and   \ → \\ (backslash doubled)
//   \b \f \n \r \t → short forms; other bytes below 0x20 → \u00XX
//   0x7F → \u007F;  '  → \u0027;  U+2028, U+2029 → \u2028, \u2029
// Everything else, non-ASCII included, is kept as it is. Ill-formed UTF-8 is
// replaced by U+FFFD per bad sequence so the result is always valid UTF-8.
KORVEL_EXPORT std::string JsonEscape(const std::string& text);

// The same characters, wide. The input is decoded as UTF-8, so non-ASCII text
// survives (same as FromUTF8Str).
KORVEL_EXPORT std::wstring Ascii2Unicode(const std::string& text);

// Replaces each %XX (two hex digits, either case) by its byte. A '%' not
// followed by two hex digits is kept as it is; '+' is kept as it is.
KORVEL_EXPORT std::string URLDecode(const std::string& text);

}  // namespace StringUtil
