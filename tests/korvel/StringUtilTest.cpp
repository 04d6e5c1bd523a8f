/*
 * Table-driven tests of StringUtil's text conversions: JsonEscape, the conversions between UTF-8
 * and wide strings, Ascii2Unicode and URLDecode. Each table pairs an input with the exact output
 * expected and is checked row by row, so a new case is one more row. The UTF-8 tests also fix how
 * many U+FFFD characters stand in for ill-formed input or for wide characters that cannot be
 * encoded, so they are neither dropped nor passed through.
 */
#include "korvel/StringUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An input and the output expected for it; the JsonEscape and URLDecode tables share it.
struct Narrow {
  std::string in;
  std::string out;
};

TEST(StringUtilTest, JsonEscapeTable) {
  const Narrow cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"it's", "it\\u0027s"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001F"},
      {"\x7f", "\\u007F"},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a\\u2028b\\u2029c"},
      // Non-ASCII text is kept as it is.
      {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
      // Neighbours of the escaped characters pass through.
      {"\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"},
      {"</script>", "</script>"},
      // Ill-formed input never yields ill-formed output.
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringUtil::JsonEscape(c.in), c.out) << "input: " << c.in;
  }
}

// The texts sit at each boundary between UTF-8 lengths (U+0080, U+07FF, U+0800, U+FFFF, U+10000,
// U+10FFFF). The NUL case is built with an explicit length of 10 so that the string goes on past
// the NUL.
TEST(StringUtilTest, Utf8RoundTrips) {
  const std::wstring texts[] = {
      L"",
      L"ascii only",
      L"caf\u00E9",
      L"\u4E2D\u6587 \u65E5\u672C\u8A9E",
      L"\U0001F600 \U0010FFFF \u0080 \u07FF \u0800 \uFFFF \U00010000",
      std::wstring(L"nul\0inside", 10),
  };
  for (const auto& w : texts) {
    std::string utf8 = StringUtil::ToUTF8Str(w);
    EXPECT_EQ(StringUtil::FromUTF8Str(utf8), w);
    // Besides equal wide strings, converting back must give the very same bytes.
    EXPECT_EQ(StringUtil::ToUTF8Str(StringUtil::FromUTF8Str(utf8)), utf8);
  }
  // One encoding checked byte for byte, so a conversion that was wrong in both directions would
  // still fail here.
  EXPECT_EQ(StringUtil::ToUTF8Str(L"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
}

// A truncated sequence gives one replacement: "\xF0\x9F\x98" lacks its last byte and yields a
// single R, and in "\xE2\x82" "A" decoding starts again at A. Overlong, surrogate and out-of-range
// forms give one per byte, so "\xED\xA0\x80" yields three.
TEST(StringUtilTest, InvalidUtf8BecomesReplacementPerBadSequence) {
  const std::wstring R = L"\uFFFD";
  struct Case {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"\x80", R},                                 // stray continuation byte
      {"a\xC3", L"a" + R},                         // truncated at the end
      {"\xE2\x82" "A", R + L"A"},                  // truncated, then a new character
      {"\xF0\x9F\x98", R},                         // one bad subpart, one replacement
      {"\xC0\xAF", R + R},                         // overlong form
      {"\xE0\x80\xAF", R + R + R},                 // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},                 // encoded surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},         // above U+10FFFF
      {"\xFE\xFF", R + R},
      {"ok\xC3\xA9\x80ok", L"ok\u00E9" + R + L"ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringUtil::FromUTF8Str(c.in), c.out) << "input bytes: " << c.in.size();
  }
}

// Two surrogates, a value past U+10FFFF and -1 each become one EF BF BD, and the a and b around
// them are kept.
TEST(StringUtilTest, UnencodableWideCharactersBecomeReplacement) {
  std::wstring w = L"a";
  w.push_back(static_cast<wchar_t>(0xD800));
  w.push_back(static_cast<wchar_t>(0xDFFF));
  w.push_back(static_cast<wchar_t>(0x110000));
  w.push_back(static_cast<wchar_t>(-1));
  w.push_back(L'b');
  EXPECT_EQ(StringUtil::ToUTF8Str(w), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b");
}

// Multi-byte UTF-8 is decoded, so é and € each come out as a single wide character instead of one
// per byte.
TEST(StringUtilTest, Ascii2UnicodeKeepsNonAscii) {
  EXPECT_EQ(StringUtil::Ascii2Unicode("abc 123"), L"abc 123");
  EXPECT_EQ(StringUtil::Ascii2Unicode("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"), L"\u00E9t\u00E9 \u20AC");
}

// Only % followed by two hex digits, in either case, is decoded. A lone %, a single digit or
// non-hex characters stay as they are, and scanning resumes just after the %, so "%%41" gives
// "%A". + is not turned into a space, and "%00" gives a real NUL byte.
TEST(StringUtilTest, URLDecodeTable) {
  const Narrow cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a%20b", "a b"},
      {"%2f%2F", "//"},
      {"%E4%B8%AD", "\xE4\xB8\xAD"},
      {"a+b", "a+b"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%%41", "%A"},
      {"%4G", "%4G"},
      {"%00x", std::string("\0x", 2)},
      {"%2541", "%41"},  // decoded once only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringUtil::URLDecode(c.in), c.out) << "input: " << c.in;
  }
}

}  // namespace
