/*
 * Converts between code points, UTF-16 and UTF-8, writing the replacement character for anything
 * that is not a scalar value. The encoder appends one to four bytes per code point; the UTF-16
 * overload joins surrogate pairs and replaces lone surrogates; NextCodePoint decodes one sequence
 * at an index and moves the index past it.
 */
#include "libcef/common/utf8.h"

namespace cef_internal {

// Non-scalar values are replaced before encoding. U+00E9 gives 0xC0 | (0xE9 >> 6) = 0xC3, then
// 0x80 | (0xE9 & 0x3F) = 0xA9.
void AppendUTF8(std::string& out, char32_t c) {
  if (!IsScalarValue(c)) c = kReplacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendUTF8(std::string& out, const char16_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII, the common case, go in one append.
    size_t run = i;
    while (run < n && s[run] < 0x80) ++run;
    if (run > i) {
      const size_t at = out.size();
      out.resize(at + (run - i));
      char* p = &out[at];
      for (size_t k = i; k < run; ++k) *p++ = static_cast<char>(s[k]);
      i = run;
      if (i == n) break;
    }
    char32_t c = s[i];
    // A high surrogate followed by a low one is one code point: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacementCharacter;
    }
    AppendUTF8(out, c);
    ++i;
  }
}

// |i| must be less than s.size(). On any malformed sequence the index moves one byte only, so
// decoding resumes at the next byte.
char32_t NextCodePoint(const std::string& s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  size_t len = 0;
  char32_t c = 0, min = 0;
  if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; min = 0x10000; }
  if (len == 0 || i + len > s.size()) {
    ++i;
    return kReplacementCharacter;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) {
      ++i;
      return kReplacementCharacter;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  // |min| rejects overlong forms: C0 80 decodes to 0, below 0x80, and is replaced.
  if (c < min || !IsScalarValue(c)) {
    ++i;
    return kReplacementCharacter;
  }
  i += len;
  return c;
}

}  // namespace cef_internal
