/*
 * Implements the LogStream operators. Each one appends to text_ only when the stream is enabled,
 * so a filtered line costs one check per value. Wide text is encoded to UTF-8 by AppendUtf8,
 * taking each wchar_t as one code point; numbers go through std::to_chars, and pointers are
 * written in hexadecimal.
 */
#include "sarn/LogStream.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace {

// Uses one to four bytes by range: U+00E9 is below 0x800 and becomes 0xC3 0xA9, since 0xC0 | (0xE9
// >> 6) is 0xC3 and 0x80 | (0xE9 & 0x3F) is 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
  // Surrogates and values past the last plane cannot be encoded.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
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

template <typename T>
void AppendNumber(std::string& out, T v) {
  char buf[128];
  // For float types to_chars with no format gives the shortest text that reads back to the same
  // value; on any error nothing is appended and the value is silently left out.
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  if (res.ec == std::errc()) out.append(buf, res.ptr);
}

}  // namespace

LogStream::LogStream(bool enabled) : enabled_(enabled) {}

LogStream& LogStream::operator<<(const char* text) {
  if (enabled_) text_.append(text ? text : "(null)");
  return *this;
}

LogStream& LogStream::operator<<(const std::string& text) {
  if (enabled_) text_.append(text);
  return *this;
}

LogStream& LogStream::operator<<(std::string_view text) {
  if (enabled_) text_.append(text.data(), text.size());
  return *this;
}

LogStream& LogStream::operator<<(const wchar_t* text) {
  if (!enabled_) return *this;
  if (!text) {
    text_.append("(null)");
    return *this;
  }
  // Stops at the first zero unit.
  for (; *text; ++text) AppendUtf8(text_, static_cast<uint32_t>(*text));
  return *this;
}

LogStream& LogStream::operator<<(const std::wstring& text) {
  if (enabled_) {
    for (wchar_t c : text) AppendUtf8(text_, static_cast<uint32_t>(c));
  }
  return *this;
}

LogStream& LogStream::operator<<(char c) {
  if (enabled_) text_.push_back(c);
  return *this;
}

LogStream& LogStream::operator<<(wchar_t c) {
  if (enabled_) AppendUtf8(text_, static_cast<uint32_t>(c));
  return *this;
}

LogStream& LogStream::operator<<(signed char v) {
  // Widened to int so to_chars writes a number: -5 gives "-5", not a character.
  if (enabled_) AppendNumber(text_, static_cast<int>(v));
  return *this;
}

LogStream& LogStream::operator<<(unsigned char v) {
  if (enabled_) AppendNumber(text_, static_cast<unsigned>(v));
  return *this;
}

LogStream& LogStream::operator<<(bool v) {
  // Written as '1' or '0', not as "true" or "false".
  if (enabled_) text_.push_back(v ? '1' : '0');
  return *this;
}

// For types whose value goes straight to to_chars in base 10.
#define SARN_NUMBER_OPERATOR(T)                    \
  LogStream& LogStream::operator<<(T v) {          \
    if (enabled_) AppendNumber(text_, v);          \
    return *this;                                  \
  }

SARN_NUMBER_OPERATOR(short)
SARN_NUMBER_OPERATOR(unsigned short)
SARN_NUMBER_OPERATOR(int)
SARN_NUMBER_OPERATOR(unsigned int)
SARN_NUMBER_OPERATOR(long)
SARN_NUMBER_OPERATOR(unsigned long)
SARN_NUMBER_OPERATOR(long long)
SARN_NUMBER_OPERATOR(unsigned long long)
SARN_NUMBER_OPERATOR(float)
SARN_NUMBER_OPERATOR(double)
SARN_NUMBER_OPERATOR(long double)

#undef SARN_NUMBER_OPERATOR

LogStream& LogStream::operator<<(const void* p) {
  if (!enabled_) return *this;
  // Two hex digits per byte: an 8-byte uintptr_t needs at most 16 digits, leaving 2 spare bytes in
  // the 18-byte buffer.
  char buf[2 + 2 * sizeof(uintptr_t)];
  // to_chars writes lowercase digits with no leading zeros, so address 0x10 gives "0x10" and a
  // null pointer gives "0x0".
  auto res = std::to_chars(buf, buf + sizeof(buf), reinterpret_cast<uintptr_t>(p), 16);
  text_.append("0x");
  text_.append(buf, res.ptr);
  return *this;
}

LogStream& LogStream::operator<<(std::nullptr_t) {
  // A literal nullptr matches this overload and gives the same text as a null void pointer.
  if (enabled_) text_.append("0x0");
  return *this;
}
