// UTF-8 encoding and decoding shared by the engine's string, JSON and
// document code. Invalid input never fails: it becomes U+FFFD.
#ifndef CEF_LIBCEF_COMMON_UTF8_H_
#define CEF_LIBCEF_COMMON_UTF8_H_

#include <cstddef>
#include <string>

namespace cef_internal {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// A Unicode scalar value: not a surrogate, not past U+10FFFF.
inline bool IsScalarValue(char32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Appends |c| (U+FFFD when it is not a scalar value).
void AppendUTF8(std::string& out, char32_t c);

// Appends the UTF-16 text |s| of |n| units; a lone surrogate becomes U+FFFD.
void AppendUTF8(std::string& out, const char16_t* s, size_t n);

// Decodes the code point at |i| and moves |i| past it; an invalid sequence
// gives U+FFFD and moves one byte.
char32_t NextCodePoint(const std::string& s, size_t& i);

}  // namespace cef_internal

#endif  // CEF_LIBCEF_COMMON_UTF8_H_
