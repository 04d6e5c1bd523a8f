/*
 * Converts CefString's UTF-16 storage to and from UTF-8 and wide strings by going through whole
 * code points. Reading UTF-16 joins surrogate pairs and turns lone surrogates into U+FFFD. Writing
 * UTF-16 or UTF-8 replaces any value that is not a Unicode scalar with U+FFFD. FromString decodes
 * UTF-8 by hand: it rejects truncated, malformed, overlong and surrogate sequences and resumes at
 * the next byte.
 */
#include "include/internal/cef_string.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// A Unicode scalar is at most U+10FFFF and lies outside the surrogate range U+D800..U+DFFF.
bool IsScalar(char32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

void AppendUTF16(std::u16string& out, char32_t c) {
  if (!IsScalar(c)) c = kReplacement;
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // A value above U+FFFF becomes a surrogate pair. For U+1F600, subtracting 0x10000 gives
    // 0xF600; the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

void AppendUTF8(std::string& out, char32_t c) {
  if (!IsScalar(c)) c = kReplacement;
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

// Walks UTF-16 code points; a lone surrogate becomes U+FFFD.
template <typename F>
void ForEachCodePoint(const std::u16string& s, F f) {
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    f(c);
  }
}

}  // namespace

std::string CefString::ToString() const {
  std::string out;
  out.reserve(str_.size());
  ForEachCodePoint(str_, [&](char32_t c) { AppendUTF8(out, c); });
  return out;
}

std::wstring CefString::ToWString() const {
  std::wstring out;
  out.reserve(str_.size());
  ForEachCodePoint(str_, [&](char32_t c) { out.push_back(static_cast<wchar_t>(c)); });
  return out;
}

void CefString::FromWString(const std::wstring& wide) {
  str_.clear();
  str_.reserve(wide.size());
  // Each wchar_t is taken as a whole code point, so a surrogate unit or an out-of-range value
  // becomes U+FFFD.
  for (wchar_t w : wide) AppendUTF16(str_, static_cast<char32_t>(w));
}

void CefString::FromString(const std::string& utf8) {
  str_.clear();
  str_.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      str_.push_back(b);
      ++i;
      continue;
    }
    int len = 0;
    char32_t c = 0;
    char32_t min = 0;
    // The lead byte fixes the sequence length, its payload bits and the smallest value that length
    // may encode. A continuation byte (10xxxxxx) or a byte of 0xF8 and above leaves len at 0.
    if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; min = 0x10000; }
    // A bad lead byte, or a sequence that runs past the end, yields one U+FFFD and skips one byte
    // only, so the next byte is tried as a lead.
    if (len == 0 || i + len > n) {
      AppendUTF16(str_, kReplacement);
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms fall below min: for example, C0 80 decodes to 0, which is under 0x80.
    // Surrogates and values above U+10FFFF also give U+FFFD, and only the lead byte is consumed.
    if (!ok || c < min || !IsScalar(c)) {
      AppendUTF16(str_, kReplacement);
      ++i;
      continue;
    }
    AppendUTF16(str_, c);
    i += len;
  }
}
