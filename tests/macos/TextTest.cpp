/*
 * Tests NSString decoding, UTF-16 length, equality, percent escaping, lowercasing, replacing and
 * splitting; NSURL parsing, components and path appending; and NSData reading whole files. Most
 * tests drive a table of cases through one call and check either the text produced or a nil
 * result. Str and S keep the tables short by turning nil into "(nil)" and text into strings.
 * NSDataTest gives each test its own temporary folder and deletes it afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "macos/Foundation.h"
#include "macos/Testing.h"

namespace fs = std::filesystem;

namespace {

// Turning nil into "(nil)" lets nil results sit in string tables, though a real string "(nil)"
// would look the same.
std::string Str(const NSPtr<NSString>& s) { return s ? s->UTF8String() : "(nil)"; }

// Returns nil for invalid UTF-8, so S(text)-> is only used on text that decodes.
NSPtr<NSString> S(const char* text) { return NSString::stringWithUTF8String(text); }

// Expects nil, not a string with replacement characters, for null input and for every malformed
// sequence.
TEST(NSStringTest, RejectsNullAndInvalidUTF8) {
  EXPECT_FALSE(NSString::stringWithUTF8String(nullptr));
  const char* invalid[] = {
      "\xC3",              // truncated
      "a\x80",             // stray continuation byte
      "\xC0\xAF",          // overlong '/'
      "\xE0\x80\xAF",      // overlong '/'
      "\xED\xA0\x80",      // UTF-16 surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xFF",
  };
  for (const char* text : invalid) {
    // PrintToString escapes the raw bytes so the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_FALSE(NSString::stringWithUTF8String(text));
  }
}

// Length counts UTF-16 code units: a character in the Basic Multilingual Plane is one unit and a
// four-byte UTF-8 sequence is two. UTF8String must then give back the exact input bytes.
TEST(NSStringTest, LengthCountsUTF16Units) {
  struct Case {
    const char* text;
    NSUInteger length;
  } cases[] = {{"", 0},
               {"abc", 3},
               {"h\xC3\xA9llo", 5},
               {"\xE2\x82\xAC", 1},
               {"\xF0\x9F\x98\x80", 2},
               {"\xF4\x8F\xBF\xBF", 2}};
  for (const Case& c : cases) {
    NSPtr<NSString> s = S(c.text);
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->length(), c.length) << c.text;
    EXPECT_STREQ(s->UTF8String(), c.text);
  }
}

TEST(NSStringTest, InitWithDataDecodesOrReturnsNilWithoutLeaking) {
  // Comparing live objects before and after shows that an initWithData that returns nil still
  // frees what alloc made.
  long start = macos_test::LiveObjectCount();
  {
    NSPtr<NSData> good = NSData::dataWithBytes("caf\xC3\xA9", 5);
    NSPtr<NSString> s =
        NSPtr<NSString>::adopt(NSString::alloc()->initWithData(good.get(), NSUTF8StringEncoding));
    EXPECT_EQ(Str(s), "caf\xC3\xA9");

    NSPtr<NSData> bad = NSData::dataWithBytes("caf\xE9", 4);
    // These failures return nullptr with nothing left to release; a leak here would show in the
    // count check at the end.
    EXPECT_EQ(NSString::alloc()->initWithData(bad.get(), NSUTF8StringEncoding), nullptr);
    EXPECT_EQ(NSString::alloc()->initWithData(nullptr, NSUTF8StringEncoding), nullptr);
    EXPECT_EQ(NSString::alloc()->initWithData(bad.get(), NSASCIIStringEncoding), nullptr);
    const NSStringEncoding kUTF16 = 10;  // not supported here
    EXPECT_EQ(NSString::alloc()->initWithData(good.get(), kUTF16), nullptr);
    // Empty data decodes to an empty string, not nil.
    NSPtr<NSData> none = NSData::data();
    NSPtr<NSString> empty =
        NSPtr<NSString>::adopt(NSString::alloc()->initWithData(none.get(), NSUTF8StringEncoding));
    EXPECT_EQ(Str(empty), "");

    // In Latin-1 every byte is one character, so the bytes UTF-8 rejected decode, and UTF8String
    // gives that text back as five UTF-8 bytes.
    NSPtr<NSString> latin = NSPtr<NSString>::adopt(
        NSString::alloc()->initWithData(bad.get(), NSISOLatin1StringEncoding));
    EXPECT_EQ(Str(latin), "caf\xC3\xA9");
  }
  EXPECT_EQ(macos_test::LiveObjectCount(), start);
}

// Strings compare by text, and equal text gives equal hashes; nil and non-string objects are never
// equal.
TEST(NSStringTest, EqualityComparesText) {
  NSPtr<NSString> a = S("x"), b = S("x"), c = S("y");
  EXPECT_TRUE(a->isEqualToString(b.get()));
  EXPECT_TRUE(a->isEqual(b.get()));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqualToString(c.get()));
  EXPECT_FALSE(a->isEqualToString(nullptr));
  NSPtr<NSData> data = NSData::dataWithBytes("x", 1);
  EXPECT_FALSE(a->isEqual(data.get()));
}

TEST(NSStringTest, PercentEscapesWhatAURLCannotHold) {
  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"http://a b", "http://a%20b"},
      {"http://example.com/caf\xC3\xA9?q=\xE2\x82\xAC", "http://example.com/caf%C3%A9?q=%E2%82%AC"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"tab\there\n", "tab%09here%0A"},
      {"\x7F", "%7F"},
      // '%' is kept, so escapes already there survive (and so does a stray one).
      {"a%20b 100%", "a%20b%20100%"},
      // Every reserved and unreserved character stays as it is.
      {"http://u:p@h:1/p;x?a=1&b=$,+!*'()#f[]~._-", "http://u:p@h:1/p;x?a=1&b=$,+!*'()#f[]~._-"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Expects space, control characters, non-ASCII bytes and the listed unsafe symbols escaped as
    // %XX, each UTF-8 byte on its own.
    EXPECT_EQ(Str(S(c.text)->stringByAddingPercentEscapesUsingEncoding(NSUTF8StringEncoding)),
              c.escaped);
  }
  EXPECT_EQ(Str(S("a b")->stringByAddingPercentEscapesUsingEncoding(NSASCIIStringEncoding)),
            "a%20b");
  // Text the ASCII encoding cannot hold gives nil instead of a partly escaped string.
  EXPECT_FALSE(S("caf\xC3\xA9")->stringByAddingPercentEscapesUsingEncoding(NSASCIIStringEncoding));
  // With Latin-1 each character is one byte, so the two UTF-8 bytes become a single escape.
  EXPECT_EQ(
      Str(S("caf\xC3\xA9")->stringByAddingPercentEscapesUsingEncoding(NSISOLatin1StringEncoding)),
      "caf%E9");
}

// Valid URLs must give back their text unchanged from absoluteString. The invalid cases cover a
// missing or badly formed scheme, bad or incomplete percent escapes, a second '#' or '@', a port
// that is not a number or too large, an unclosed host bracket, brackets outside the host, and
// every character escaping would change.
TEST(NSURLTest, WellFormedTable) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"http://example.com/x?y=1#z", true},
      {"https://example.com", true},
      {"http://", true},
      {"file:///tmp/a%20b", true},
      {"mailto:someone@example.com", true},
      {"http://user:pw@example.com:8080/p", true},
      {"http://[::1]:8080/", true},
      {"http://[v1.fe80::a+en1]/", true},
      {"client://javascript/Window/Open?a=b", true},
      {"relative/path?q", true},
      {"/absolute/path:with:colons", true},
      {"//host/path", true},
      {"a+b.c-d:opaque", true},
      {"http://example.com/%7Euser", true},
      {"", false},
      {"http://a b", false},
      {"http://example.com/caf\xC3\xA9", false},
      {"http://e.com/\"q\"", false},
      {"http://e.com/<x>", false},
      {"http://e.com/a\\b", false},
      {"http://e.com/a^b", false},
      {"http://e.com/a`b", false},
      {"http://e.com/{a}", false},
      {"http://e.com/a|b", false},
      {"http://e.com/a\tb", false},
      {"100%", false},
      {"http://e.com/%zz", false},
      {"http://e.com/%4", false},
      {"a#b#c", false},
      {":nothing", false},
      {"1http://e.com", false},
      {"ht tp://e.com", false},
      {"http://e.com:80a/", false},
      {"http://e.com:99999/", false},
      {"http://[::1/", false},
      {"http://e.com/[x]", false},
      {"http://e.com/?q=[x]", false},
      {"http://a@b@c/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NSPtr<NSURL> url = NSURL::URLWithString(S(c.text).get());
    EXPECT_EQ(static_cast<bool>(url), c.valid);
    if (url) {
      EXPECT_EQ(url->absoluteString(), c.text);
    }
  }
  // The cast picks the NSString overload; nil in gives nil out.
  EXPECT_FALSE(NSURL::URLWithString(static_cast<const NSString*>(nullptr)));
}

TEST(NSURLTest, Components) {
  NSPtr<NSURL> url = NSURL::URLWithString("http://example.com/x?y=1#z");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "http");
  EXPECT_EQ(url->host(), "example.com");
  // port() is -1 when the URL gives none.
  EXPECT_EQ(url->port(), -1);
  EXPECT_EQ(url->path(), "/x");
  EXPECT_EQ(url->query(), "y=1");
  EXPECT_EQ(url->fragment(), "z");
  EXPECT_FALSE(url->isFileURL());

  // Expects the scheme's case kept, the host without its brackets, and the path percent-decoded.
  NSPtr<NSURL> v6 = NSURL::URLWithString("HTTP://u@[::1]:8080/a%20b/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->scheme(), "HTTP");
  EXPECT_EQ(v6->host(), "::1");
  EXPECT_EQ(v6->port(), 8080);
  EXPECT_EQ(v6->path(), "/a b");

  // isEqual compares two separate objects by their text.
  EXPECT_TRUE(url->isEqual(NSURL::URLWithString("http://example.com/x?y=1#z").get()));
  EXPECT_FALSE(url->isEqual(v6.get()));
}

// What the shell does to open a typed address: try as is, then escaped.
TEST(NSURLTest, EscapingMakesTextWithSpacesAndNonASCIIUsable) {
  // The raw text fails to parse; after escaping it parses, and path() decodes back to the original
  // characters.
  const char* text = "http://example.com/a b/caf\xC3\xA9";
  NSPtr<NSString> s = S(text);
  EXPECT_FALSE(NSURL::URLWithString(s.get()));
  NSPtr<NSURL> url = NSURL::URLWithString(
      s->stringByAddingPercentEscapesUsingEncoding(NSUTF8StringEncoding).get());
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "http://example.com/a%20b/caf%C3%A9");
  EXPECT_EQ(url->path(), "/a b/caf\xC3\xA9");
}

TEST(NSURLTest, FileURLWithPath) {
  // '#', '?', '%' and space in a file path are escaped so they stay part of the path, and path()
  // decodes them again.
  NSPtr<NSURL> url = NSURL::fileURLWithPath("/no/such/a b#?%.txt");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "file:///no/such/a%20b%23%3F%25.txt");
  EXPECT_EQ(url->path(), "/no/such/a b#?%.txt");
  EXPECT_TRUE(url->isFileURL());

  std::string tmp = fs::temp_directory_path().string();
  // An existing folder gets a trailing '/' in the URL, and path() must equal the lexically normal
  // form of the folder path.
  NSPtr<NSURL> folder = NSURL::fileURLWithPath(tmp);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->absoluteString().back(), '/');
  EXPECT_EQ(folder->path(), fs::path(tmp).lexically_normal().string());

  NSPtr<NSURL> relative = NSURL::fileURLWithPath("rel.txt");
  ASSERT_TRUE(relative);
  // A relative path is resolved against the current working folder.
  EXPECT_EQ(relative->path(), (fs::current_path() / "rel.txt").string());

  // An empty path gives nil.
  EXPECT_FALSE(NSURL::fileURLWithPath(""));
}

TEST(NSStringTest, LowercaseString) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"*.PNG; *.Jpg", "*.png; *.jpg"},
      // A with umlaut lowers; the multiplication sign and sharp s stay.
      {"\xC3\x84RGER \xC3\x97 \xC3\x9F", "\xC3\xA4rger \xC3\x97 \xC3\x9F"},
      // Latin Extended-A, both parities: L with stroke, O acute, D, Z acute.
      {"\xC5\x81\xC3\x93" "D\xC5\xB9", "\xC5\x82\xC3\xB3" "d\xC5\xBA"},
      // Greek omega, Cyrillic zhe and io.
      {"\xCE\xA9\xD0\x96\xD0\x81", "\xCF\x89\xD0\xB6\xD1\x91"},
      // Outside the Basic Multilingual Plane, then a letter.
      {"\xF0\x9F\x98\x80" "A", "\xF0\x9F\x98\x80" "a"},
      {"", ""},
  };
  // Each case checks only the lowercase mapping of whole text; the comments in the table say which
  // characters change.
  for (const Case& c : cases) EXPECT_EQ(Str(S(c.in)->lowercaseString()), c.out) << c.in;
}

TEST(NSStringTest, ReplacingAndSplitting) {
  // The reduction a file filter goes through before its types are used.
  auto reduce = [](const char* filter) {
    NSPtr<NSString> s = S(filter)->lowercaseString();
    for (const char* gone : {"*.*", "*.", " "}) {
      s = s->stringByReplacingOccurrencesOfString(S(gone).get(), S("").get());
    }
    std::vector<std::string> pieces;
    // Splitting empty text gives one empty piece (see the table below), so empty text returns no
    // pieces instead.
    if (s->length() == 0) return pieces;
    for (const NSPtr<NSString>& p : s->componentsSeparatedByString(";")) pieces.push_back(Str(p));
    return pieces;
  };
  EXPECT_EQ(reduce("*.PNG; *.Jpg"), (std::vector<std::string>{"png", "jpg"}));
  EXPECT_EQ(reduce("*.*;*.txt"), (std::vector<std::string>{"", "txt"}));
  EXPECT_EQ(reduce("*.*"), std::vector<std::string>());

  NSPtr<NSString> s = S("aaa");
  // Matches are taken left to right without overlap: the first "aa" becomes "b" and the last "a"
  // stays.
  EXPECT_EQ(Str(s->stringByReplacingOccurrencesOfString("aa", "b")), "ba");  // no overlaps
  // An empty or nil target changes nothing; a nil replacement acts like empty text and deletes
  // every match.
  EXPECT_EQ(Str(s->stringByReplacingOccurrencesOfString("", "b")), "aaa");
  EXPECT_EQ(Str(s->stringByReplacingOccurrencesOfString(nullptr, nullptr)), "aaa");
  EXPECT_EQ(Str(s->stringByReplacingOccurrencesOfString(S("a").get(), nullptr)), "");

  struct Split {
    const char* text;
    const char* separator;
    std::vector<std::string> pieces;
  } splits[] = {
      {"a;b", ";", {"a", "b"}},     {";a;", ";", {"", "a", ""}}, {"", ";", {""}},
      {"a::b", "::", {"a", "b"}},   {"abc", "", {"abc"}},        {"abc", "x", {"abc"}},
  };
  // Expects a separator at either end to give an empty piece there, and an empty or absent
  // separator to give the whole text as one piece.
  for (const Split& c : splits) {
    std::vector<std::string> got;
    for (const NSPtr<NSString>& p : S(c.text)->componentsSeparatedByString(c.separator)) {
      got.push_back(Str(p));
    }
    EXPECT_EQ(got, c.pieces) << c.text << " by " << c.separator;
  }
  // Text with a NUL inside keeps it.
  NSPtr<NSString> nul = NSPtr<NSString>::adopt(
      NSString::alloc()->initWithBytes("a\0b;c", 5, NSUTF8StringEncoding));
  // initWithBytes takes an explicit byte count, so the NUL counts as one unit and the first piece
  // "a\0b" has length 3.
  EXPECT_EQ(nul->componentsSeparatedByString(";")[0]->length(), 3u);
}

TEST(NSURLTest, PathComponents) {
  std::string tmp = fs::temp_directory_path().string();
  struct Case {
    std::string base;
    std::string component;
    std::string expected;  // absoluteString; "(nil)" for nil
  } cases[] = {
      {"file:///a/b", "c d.txt", "file:///a/b/c%20d.txt"},
      {"file:///a/b/", "c", "file:///a/b/c"},
      {"file:///", "c", "file:///c"},
      {"http://h/x?q=1#f", "y", "http://h/x/y?q=1#f"},
      {"http://h/x/", "/y", "http://h/x/y"},
      {"http://h", "y", "http://h/y"},
      {"file:///a", "", "(nil)"},
  };
  // Expects the component escaped and put before any query or fragment, its leading '/' not
  // doubled, a host with no path given "/", and an empty component to give nil.
  for (const Case& c : cases) {
    NSPtr<NSURL> base = NSURL::URLWithString(c.base);
    ASSERT_TRUE(base) << c.base;
    NSPtr<NSURL> url = base->URLByAppendingPathComponent(c.component);
    EXPECT_EQ(url ? url->absoluteString() : "(nil)", c.expected) << c.base << " + " << c.component;
  }
  // A file URL naming an existing folder ends in '/'.
  NSPtr<NSURL> root = NSURL::fileURLWithPath("/", YES);
  NSPtr<NSURL> folder = root->URLByAppendingPathComponent(tmp.substr(1));
  EXPECT_EQ(folder->absoluteString().back(), '/');

  EXPECT_EQ(NSURL::fileURLWithPath("/x/y.txt")->lastPathComponent(), "y.txt");
  EXPECT_EQ(NSURL::fileURLWithPath("/x/y", YES)->lastPathComponent(), "y");
  // The root's last component is "/" itself.
  EXPECT_EQ(NSURL::fileURLWithPath("/", YES)->lastPathComponent(), "/");
  // isDirectory decides the trailing '/', not the file system.
  EXPECT_EQ(NSURL::fileURLWithPath("/no/such", YES)->absoluteString(), "file:///no/such/");
  // With NO there is no trailing '/', even though tmp is an existing folder.
  EXPECT_NE(NSURL::fileURLWithPath(tmp, NO)->absoluteString().back(), '/');
}

class NSDataTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, which is why it gets pattern.data(); a failed ASSERT
  // here stops the test before it runs.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "macos-data-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // remove_all deletes the folder and every file the test wrote into it.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(NSDataTest, ReadsWholeFilesAndNilOtherwise) {
  std::string bytes("a\0b\xFF", 4);
  // The bytes include a NUL, so the std::string is built with an explicit length of 4 and written
  // in binary mode.
  std::ofstream(dir_ / "bin", std::ios::binary) << bytes;
  std::ofstream(dir_ / "empty").flush();

  NSPtr<NSData> data = NSData::dataWithContentsOfFile((dir_ / "bin").string());
  ASSERT_TRUE(data);
  ASSERT_EQ(data->length(), 4u);
  EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), 4), bytes);

  NSPtr<NSData> empty = NSData::dataWithContentsOfFile((dir_ / "empty").string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->length(), 0u);
  // Empty content still has a non-null bytes pointer.
  EXPECT_NE(empty->bytes(), nullptr);

  NSPtr<NSString> path = S((dir_ / "bin").c_str());
  // The NSString path overload must read the same bytes as the std::string one.
  EXPECT_TRUE(NSData::dataWithContentsOfFile(path.get())->isEqualToData(data.get()));

  // Expects nil for a missing file, a folder, an empty path and a nil NSString.
  EXPECT_FALSE(NSData::dataWithContentsOfFile((dir_ / "missing").string()));
  EXPECT_FALSE(NSData::dataWithContentsOfFile(dir_.string()));  // a folder
  EXPECT_FALSE(NSData::dataWithContentsOfFile(std::string()));
  EXPECT_FALSE(NSData::dataWithContentsOfFile(static_cast<const NSString*>(nullptr)));

  // Files whose size stat reports as 0 still have content.
  NSPtr<NSData> proc = NSData::dataWithContentsOfFile("/proc/self/status");
  ASSERT_TRUE(proc);
  EXPECT_GT(proc->length(), 0u);
}

}  // namespace
