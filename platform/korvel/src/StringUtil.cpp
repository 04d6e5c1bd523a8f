/*
 * Converts between wide strings and UTF-8, escapes JSON strings and percent-decodes. Decoding goes
 * through DecodeUtf8, so ill-formed UTF-8 arrives as U+FFFD.
 */
#include "korvel/StringUtil.h"

#include "Utf8.h"

namespace StringUtil {

std::string ToUTF8Str(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  // Each wchar_t is taken as one code point, so surrogate values become U+FFFD instead of being
  // paired.
  for (wchar_t c : text) korvel::AppendUtf8(out, static_cast<uint32_t>(c));
  return out;
}

std::wstring FromUTF8Str(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  korvel::DecodeUtf8(text, [&out](uint32_t cp) { out.push_back(static_cast<wchar_t>(cp)); });
  return out;
}

std::string JsonEscape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 2);
  korvel::DecodeUtf8(text, [&out](uint32_t cp) {
    switch (cp) {
      case '"': out.append("\\\""); return;
      case '\\': out.append("\\\\"); return;
      case '\b': out.append("\\b"); return;
      case '\f': out.append("\\f"); return;
      case '\n': out.append("\\n"); return;
      case '\r': out.append("\\r"); return;
      case '\t': out.append("\\t"); return;
      case '\'': out.append("\\u0027"); return;
      case 0x7F: out.append("\\u007F"); return;
      // Line terminators in script, though legal inside JSON strings.
      case 0x2028: out.append("\\u2028"); return;
      case 0x2029: out.append("\\u2029"); return;
      default: break;
    }
    if (cp < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[cp >> 4]);
      out.push_back(kHex[cp & 0xF]);
      return;
    }
    korvel::AppendUtf8(out, cp);
  });
  return out;
}

std::wstring Ascii2Unicode(const std::string& text) { return FromUTF8Str(text); }

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string URLDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two characters after it, so a trailing "%4" or "%zz" is copied as is, while
    // "%41" becomes 'A'.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%00" yields a zero byte inside the string.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace StringUtil
