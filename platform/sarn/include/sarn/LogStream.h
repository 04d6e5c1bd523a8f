#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "sarn/Export.h"

// Collects the text of one log line.
//
// Formatting rules:
//  - narrow strings are taken as UTF-8 bytes; a null `const char*` writes "(null)";
//  - wide strings and wide characters are converted to UTF-8 (invalid code points
//    become U+FFFD);
//  - `bool` is written as 1 or 0;
//  - `char` is written as the character itself; `signed char` and `unsigned char`
//    are written as numbers, since they mostly carry int8_t/uint8_t values;
//  - floating values use the shortest text that reads back to the same value;
//  - pointers are written as hexadecimal addresses ("0x7f..."), null as "0x0".
//
// A disabled stream (a line below the level filter) accepts everything and
// formats nothing.
class SARN_EXPORT LogStream {
 public:
  explicit LogStream(bool enabled = true);
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  bool enabled() const { return enabled_; }
  const std::string& str() const { return text_; }

  LogStream& operator<<(const char* text);
  LogStream& operator<<(const std::string& text);
  LogStream& operator<<(std::string_view text);
  LogStream& operator<<(const wchar_t* text);
  LogStream& operator<<(const std::wstring& text);
  LogStream& operator<<(char c);
  LogStream& operator<<(wchar_t c);
  LogStream& operator<<(signed char v);
  LogStream& operator<<(unsigned char v);
  LogStream& operator<<(bool v);
  LogStream& operator<<(short v);
  LogStream& operator<<(unsigned short v);
  LogStream& operator<<(int v);
  LogStream& operator<<(unsigned int v);
  LogStream& operator<<(long v);
  LogStream& operator<<(unsigned long v);
  LogStream& operator<<(long long v);
  LogStream& operator<<(unsigned long long v);
  LogStream& operator<<(float v);
  LogStream& operator<<(double v);
  LogStream& operator<<(long double v);
  LogStream& operator<<(const void* p);
  LogStream& operator<<(std::nullptr_t);

 private:
  bool enabled_;
  std::string text_;
};
