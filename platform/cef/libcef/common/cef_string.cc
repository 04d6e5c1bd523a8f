/*
 * Converts CefString's UTF-16 storage to and from UTF-8 and wide strings. The UTF-8 encoding and
 * decoding are left to the cef_internal helpers, while surrogate pairing and U+FFFD replacement
 * for wide strings are done here. FromString copies ASCII runs straight into the buffer and
 * decodes only the bytes between them.
 */
#include "include/internal/cef_string.h"

#include "libcef/common/utf8.h"

namespace {

constexpr char32_t kReplacement = cef_internal::kReplacementCharacter;

void AppendUTF16(std::u16string& out, char32_t c) {
  if (!cef_internal::IsScalarValue(c)) c = kReplacement;
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// Walks UTF-16 code points; a lone surrogate becomes U+FFFD.
template <typename F>
void ForEachCodePoint(const std::u16string& s, F f) {
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      // A surrogate pair is joined here. For D83D DE00, the result is 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600.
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
  // The whole UTF-16 buffer goes to cef_internal::AppendUTF8 in one call, with one byte per unit
  // reserved as a starting size.
  cef_internal::AppendUTF8(out, str_.data(), str_.size());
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
  // Each wchar_t is taken as a code point, so surrogate units and out-of-range values become
  // U+FFFD.
  for (wchar_t w : wide) AppendUTF16(str_, static_cast<char32_t>(w));
}

void CefString::FromString(const std::string& utf8) {
  str_.clear();
  str_.reserve(utf8.size());
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    // Most text on the bridge is ASCII: widen runs of it without decoding.
    size_t end = i;
    while (end < n && static_cast<unsigned char>(utf8[end]) < 0x80) ++end;
    if (end > i) {
      // The run is widened in place: one resize, then each byte becomes one UTF-16 unit. This is
      // valid because bytes below 0x80 equal their code points.
      const size_t at = str_.size();
      str_.resize(at + (end - i));
      char16_t* out = &str_[at];
      const char* in = utf8.data() + i;
      for (size_t k = 0; k < end - i; ++k) out[k] = static_cast<char16_t>(in[k]);
      i = end;
      continue;
    }
    // Any other byte starts a sequence that NextCodePoint decodes. The loop has no step of its own
    // here and relies on the position i passed to it.
    AppendUTF16(str_, cef_internal::NextCodePoint(utf8, i));
  }
}
