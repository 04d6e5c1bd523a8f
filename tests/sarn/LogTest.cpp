/*
 * Tests the logger behind the Log object and LogStream. Each Log object writes one line when it is
 * destroyed, in a fixed layout that ParseLine checks field by field, to a file in the folder set
 * through sarn::SetLogFolder. The LogTest fixture gives each test a fresh temporary folder,
 * minimum level 0 and echo off. TearDown puts those settings and the rotation size back, so the
 * logger's global state does not carry over between tests. Helpers read the file back and parse
 * lines into level, source, line and text, and StderrCapture sends the process's stderr to a file
 * to check the fallback and echo paths.
 */
#include "sarn/Log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Returns the file's lines without their newlines. A missing file gives a failed stream and so an
// empty vector, which the tests read as nothing written yet.
std::vector<std::string> ReadLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Reads the whole file with its newlines kept, so stderr checks can look for a line's trailing
// newline.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One parsed line: "YYYY-MM-DD HH:MM:SS.mmm [level] [thread] source:line text".
struct Line {
  // Taken from the first bracketed number. The second bracketed number, the thread, is checked to
  // be an integer but is not kept.
  int level = 0;
  std::string source;
  int line = 0;
  std::string text;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads "[<integer>] " at `pos`.
bool ReadBracketed(const std::string& s, size_t& pos, long& value) {
  if (pos >= s.size() || s[pos] != '[') return false;
  // The closing bracket must be followed by a space. end == pos + 1 means empty brackets, "[] ",
  // which are refused.
  size_t end = s.find("] ", pos);
  if (end == std::string::npos || end == pos + 1) return false;
  std::string digits = s.substr(pos + 1, end - pos - 1);
  // One leading minus sign is allowed. A lone "-" leaves no digits and is refused, so stol never
  // sees an empty or non-numeric string. Example: "[-12] " gives value -12 and moves pos past the
  // space.
  size_t start = digits[0] == '-' ? 1 : 0;
  if (start == digits.size()) return false;
  for (size_t i = start; i < digits.size(); ++i) {
    if (!IsDigit(digits[i])) return false;
  }
  value = std::stol(digits);
  pos = end + 2;
  return true;
}

bool ParseLine(const std::string& s, Line& out) {
  static const std::string shape = "dddd-dd-dd dd:dd:dd.ddd ";
  // A line shorter than the timestamp cannot hold one. This check also keeps the loop below inside
  // s.
  if (s.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !IsDigit(s[i]) : s[i] != shape[i]) return false;
  }
  size_t pos = shape.size();
  long level = 0;
  long thread = 0;
  if (!ReadBracketed(s, pos, level) || !ReadBracketed(s, pos, thread)) return false;
  size_t space = s.find(' ', pos);
  if (space == std::string::npos) return false;
  std::string where = s.substr(pos, space - pos);
  // rfind takes the last colon, so a source that itself holds colons stays whole. A colon at
  // either end would mean an empty source or an empty line number, and is refused.
  size_t colon = where.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == where.size()) return false;
  for (size_t i = colon + 1; i < where.size(); ++i) {
    if (!IsDigit(where[i])) return false;
  }
  out.level = static_cast<int>(level);
  out.source = where.substr(0, colon);
  out.line = std::stoi(where.substr(colon + 1));
  out.text = s.substr(space + 1);
  return true;
}

// Returns the text of a parsed line, or the raw line marked as unparsed, so a failing EXPECT_EQ
// shows what was actually written.
std::string TextOf(const std::string& line) {
  Line parsed;
  return ParseLine(line, parsed) ? parsed.text : "<unparsed: " + line + ">";
}

// Sends stderr to a file for the lifetime of the object.
class StderrCapture {
 public:
  // Keeps a duplicate of the current stderr descriptor, then points descriptor 2 at the truncated
  // file. Closing fd afterwards is fine, because descriptor 2 now refers to the file on its own.
  explicit StderrCapture(const fs::path& file) : file_(file) {
    saved_ = dup(STDERR_FILENO);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() { Restore(); }
  // Puts the saved descriptor back only once; later calls, including the destructor's, only read
  // the file again. Returns everything written to stderr while it was captured.
  std::string Restore() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    }
    return ReadAll(file_);
  }

 private:
  fs::path file_;
  // -1 means stderr has already been restored.
  int saved_ = -1;
};

class LogTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so tmpl holds the created folder's name afterwards. A
  // failed ASSERT here skips the test body.
  void SetUp() override {
    char tmpl[] = "/tmp/sarn-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    sarn::SetLogFolder(dir_.string());
    sarn::SetMinLevel(0);
    sarn::SetEcho(false);
  }
  void TearDown() override {
    // An empty folder selects the default folder, as DefaultFolderFollowsXdgStateHome shows.
    // Resetting it here keeps later writes out of the folder that is about to be removed.
    sarn::SetLogFolder(std::string());
    sarn::SetEcho(false);
    sarn::SetMinLevel(0);
    // The rotation test reads the default of 16 MiB after earlier tests have passed 0 here.
    sarn::SetRotateBytes(0);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  fs::path LogFile() const { return dir_ / "pontis.log"; }

  fs::path dir_;
};

TEST_F(LogTest, OneLinePerObjectWithLayout) {
  // Each temporary Log is destroyed at the end of its full expression, so it writes its line
  // before the next statement runs.
  Log("ClientHandler", 42, 2).Stream() << "opened " << 7;
  Log("/long/path/to/src/WindowManager.cpp", 9, 0).Stream() << "second";
  // A null source is written as "?".
  Log(nullptr, 1, 0).Stream() << "no source";

  auto lines = ReadLines(LogFile());
  ASSERT_EQ(lines.size(), 3u);
  Line first;
  ASSERT_TRUE(ParseLine(lines[0], first)) << lines[0];
  EXPECT_EQ(first.level, 2);
  EXPECT_EQ(first.source, "ClientHandler");
  EXPECT_EQ(first.line, 42);
  EXPECT_EQ(first.text, "opened 7");
  // Only the last component of a path is kept.
  EXPECT_NE(lines[1].find(" WindowManager.cpp:9 second"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("/long/path"), std::string::npos);
  EXPECT_NE(lines[2].find(" ?:1 no source"), std::string::npos) << lines[2];
}

TEST_F(LogTest, LineBreaksInTextStayOnOneLine) {
  // Line breaks are written as backslash sequences, so one Log object still gives exactly one line
  // in the file.
  Log("X", 1, 0).Stream() << "a\nb\r\nc";
  auto lines = ReadLines(LogFile());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(TextOf(lines[0]), "a\\nb\\r\\nc");
}

TEST_F(LogTest, NothingWrittenUntilDestroyed) {
  {
    Log log("X", 1, 0);
    log.Stream() << "pending";
    // While the Log object is alive, the file is empty or does not exist yet. The line goes out in
    // its destructor at the closing brace.
    EXPECT_TRUE(ReadLines(LogFile()).empty());
  }
  EXPECT_EQ(ReadLines(LogFile()).size(), 1u);
}

// Uses LogStream alone, with no file: each case formats one value through operator<< and compares
// the resulting string. Null character pointers print "(null)", while other pointers, null ones
// included, print 0x followed by lowercase hex.
TEST(LogStreamTest, FormatsValues) {
  int object = 0;
  struct Case {
    std::string got;
    std::string want;
  };
  auto fmt = [](auto&& v) {
    LogStream s;
    s << v;
    return s.str();
  };
  const char* null_text = nullptr;
  const wchar_t* null_wide = nullptr;
  std::ostringstream addr;
  // The expected address is formatted from the same integer with std::hex, so it matches whatever
  // the platform's pointer width is.
  addr << std::hex << reinterpret_cast<uintptr_t>(&object);

  const Case cases[] = {
      {fmt(true), "1"},
      {fmt(false), "0"},
      {fmt(-42), "-42"},
      {fmt(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {fmt(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {fmt(static_cast<short>(-7)), "-7"},
      {fmt(static_cast<unsigned char>(200)), "200"},
      {fmt(static_cast<signed char>(-3)), "-3"},
      {fmt('x'), "x"},
      {fmt(2.5), "2.5"},
      {fmt(0.1f), "0.1"},
      {fmt(std::string("utf-8 \xC3\xA9")), "utf-8 \xC3\xA9"},
      {fmt(null_text), "(null)"},
      {fmt(null_wide), "(null)"},
      {fmt(std::wstring(L"caf\u00E9 \u4E2D \U0001F600")),
       "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
      {fmt(L"wide literal"), "wide literal"},
      {fmt(L'\u00E9'), "\xC3\xA9"},
      // A lone surrogate cannot be encoded.
      {fmt(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD"},
      {fmt(static_cast<const void*>(&object)), "0x" + addr.str()},
      {fmt(&object), "0x" + addr.str()},
      {fmt(static_cast<int*>(nullptr)), "0x0"},
      {fmt(nullptr), "0x0"},
  };
  // The cases have no names, so the index is what identifies a failing case.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  }
}

// Values of different types are appended with no separator between them. The bools print as 1 and
// 0, which gives "b=10".
TEST_F(LogTest, MixedValuesInOneLine) {
  Log("ClientHandler", 3, 0).Stream() << "w=" << std::wstring(L"\u00E9t\u00E9") << " b="
                                      << true << false << " n=" << 1.5;
  auto lines = ReadLines(LogFile());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(TextOf(lines[0]), "w=\xC3\xA9t\xC3\xA9 b=10 n=1.5");
}

TEST_F(LogTest, LevelFilterDropsLowerLevels) {
  // Lines below the minimum level are dropped, so levels 0 and 1 never reach the file. Lowering
  // the minimum again only affects Log objects created afterwards.
  sarn::SetMinLevel(2);
  Log("X", 1, 0).Stream() << "dropped0";
  Log("X", 2, 1).Stream() << "dropped1";
  Log("X", 3, 2).Stream() << "kept2";
  Log("X", 4, 5).Stream() << "kept5";
  sarn::SetMinLevel(0);
  Log("X", 5, 0).Stream() << "kept0";

  auto lines = ReadLines(LogFile());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(TextOf(lines[0]), "kept2");
  EXPECT_EQ(TextOf(lines[1]), "kept5");
  EXPECT_EQ(TextOf(lines[2]), "kept0");
}

TEST_F(LogTest, ConcurrentWritersNeverMixLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  // 300 bytes of padding make each line long, so interleaved writes would show up as broken or
  // merged lines.
  const std::string padding(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kLines; ++i) {
        Log("Worker", t, 0).Stream() << "t" << t << " i" << i << " " << padding << " end";
      }
    });
  }
  for (auto& th : threads) th.join();

  auto lines = ReadLines(LogFile());
  // Exactly 8 × 400 = 3200 lines: a lost or merged line changes this count.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::set<std::pair<int, int>> seen;
  for (const auto& line : lines) {
    Line parsed;
    ASSERT_TRUE(ParseLine(line, parsed)) << line;
    int t = -1;
    int i = -1;
    char pad[301] = {};
    char tail[8] = {};
    // sscanf must fill all four fields. %300[p] reads only 'p' characters, so a fragment of
    // another line inside the padding stops the match early.
    ASSERT_EQ(std::sscanf(parsed.text.c_str(), "t%d i%d %300[p] %7s", &t, &i, pad, tail), 4)
        << line;
    ASSERT_EQ(std::string(pad), padding) << line;
    ASSERT_EQ(std::string(tail), "end") << line;
    // The exact length catches bytes from another line tacked on. The text is "t" + t + " i" + i +
    // " " + padding + " end", which is padding + 8 + the digits of t and i. Example: t=3, i=12
    // gives 300 + 8 + 1 + 2 = 311.
    ASSERT_EQ(parsed.text.size(), padding.size() + 4 + std::to_string(t).size() + 3 +
                                      std::to_string(i).size() + 1)
        << line;
    seen.emplace(t, i);
  }
  // The set of (t, i) pairs has 3200 entries only if every line was written exactly once.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// At its size the file is renamed aside: the newest lines stay, in their
// layout, in the two files, which together hold at most twice the size.
TEST_F(LogTest, TheFileIsRenamedAsideAtItsSize) {
  EXPECT_EQ(16u << 20, sarn::RotateBytes());
  const uint64_t kSize = 16384;
  sarn::SetRotateBytes(kSize);
  const int kLines = 2000;  // about 200,000 bytes
  // Each line is short, so 2000 of them fill 16384 bytes many times over, and only the newest
  // lines survive.
  for (int i = 0; i < kLines; ++i) Log("Writer", i, 0).Stream() << "line " << i;
  // A line longer than the size is cut to fit.
  Log("Writer", 1, 0).Stream() << std::string(3 * kSize, 'z');

  const fs::path older = dir_ / "pontis.log.1";
  // The older lines are in the renamed file, so reading it first and then the current file gives
  // the lines in the order they were written.
  EXPECT_LE(fs::file_size(LogFile()), kSize);
  EXPECT_LE(fs::file_size(older), kSize);
  std::vector<std::string> kept = ReadLines(older);
  for (const std::string& line : ReadLines(LogFile())) kept.push_back(line);
  ASSERT_GE(kept.size(), 2u);
  // The oversized line was written last, so it is the last one kept. It is taken off before the
  // run of numbered lines is checked.
  const std::string cut = kept.back();
  kept.pop_back();
  Line parsed;
  ASSERT_TRUE(ParseLine(cut, parsed)) << cut.substr(0, 100);
  // The +1 counts the newline: the cut line, newline included, fits in kSize.
  EXPECT_LE(cut.size() + 1, kSize);
  // The text keeps a prefix of 'z's, then "...[cut, N bytes]". N exceeds 3 × 16384 = 49152, the
  // count of z's alone, and is bounded only from below. The 9 skips "...[cut, ", and stoul stops
  // at the following space.
  const size_t marker = parsed.text.find("...[cut, ");
  ASSERT_NE(std::string::npos, marker);
  EXPECT_EQ(std::string(marker, 'z'), parsed.text.substr(0, marker));
  EXPECT_GT(std::stoul(parsed.text.substr(marker + 9)), 3 * kSize);
  EXPECT_EQ(" bytes]", parsed.text.substr(parsed.text.size() - 7));
  const int first = kLines - static_cast<int>(kept.size());
  EXPECT_LT(first, kLines - 100);
  for (size_t k = 0; k < kept.size(); ++k) {
    Line parsed;
    ASSERT_TRUE(ParseLine(kept[k], parsed)) << kept[k];
    EXPECT_EQ("line " + std::to_string(first + static_cast<int>(k)), parsed.text);
  }
}

TEST_F(LogTest, FolderSwitchMovesLaterLines) {
  Log("X", 1, 0).Stream() << "first";
  fs::path second = dir_ / "nested" / "deeper";
  // The trailing slash is dropped: LogFolder returns the path without it, and the missing nested
  // folders exist as soon as the folder is set.
  sarn::SetLogFolder(second.string() + "/");  // a trailing slash is fine
  EXPECT_EQ(sarn::LogFolder(), second.string());
  EXPECT_EQ(sarn::LogFilePath(), (second / "pontis.log").string());
  EXPECT_TRUE(fs::is_directory(second));  // made as soon as it is set
  Log("X", 2, 0).Stream() << "second";

  auto a = ReadLines(LogFile());
  auto b = ReadLines(second / "pontis.log");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(TextOf(a[0]), "first");
  EXPECT_EQ(TextOf(b[0]), "second");

  // Switching back appends to the existing file.
  sarn::SetLogFolder(dir_.string());
  // Switching back appends instead of truncating, so "first" is still there ahead of "third".
  Log("X", 3, 0).Stream() << "third";
  a = ReadLines(LogFile());
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(TextOf(a[1]), "third");
}

TEST_F(LogTest, DefaultFolderFollowsXdgStateHome) {
  // The value is copied at once, because setenv may overwrite the string that getenv returned. It
  // is restored at the end only if it was set before.
  const char* old = getenv("XDG_STATE_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_STATE_HOME", dir_.c_str(), 1);
  // An empty folder means the default folder, which here is derived from XDG_STATE_HOME.
  sarn::SetLogFolder(std::string());
  fs::path expected = dir_ / "Orvanta" / "logs";
  EXPECT_EQ(sarn::LogFolder(), expected.string());
  Log("X", 1, 0).Stream() << "default";
  auto lines = ReadLines(expected / "pontis.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(TextOf(lines[0]), "default");

  // Without XDG_STATE_HOME the folder lies below the home folder.
  unsetenv("XDG_STATE_HOME");
  // LogFolder reflects the unsetenv without another SetLogFolder call. The check is skipped when
  // HOME is unset or empty.
  const char* home = getenv("HOME");
  if (home && *home) {
    EXPECT_EQ(sarn::LogFolder(), std::string(home) + "/.local/state/Orvanta/logs");
  }
  sarn::SetLogFolder(dir_.string());  // keep the run from writing below $HOME
  if (old) {
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  }
}

TEST_F(LogTest, UnusableFolderFallsBackToStderr) {
  // A folder cannot be made below a regular file, even by root.
  fs::path file = dir_ / "plain";
  // A regular file named plain makes plain/logs impossible to create.
  std::ofstream(file) << "x";
  sarn::SetLogFolder((file / "logs").string());

  // Capture starts after the folder is set. The check looks only for source:line, text and
  // newline, not for the whole line.
  StderrCapture capture(dir_ / "stderr.txt");
  Log("X", 1, 0).Stream() << "to stderr";
  std::string err = capture.Restore();
  EXPECT_NE(err.find("X:1 to stderr\n"), std::string::npos) << err;
}

TEST_F(LogTest, EchoCopiesLinesToStderr) {
  StderrCapture capture(dir_ / "stderr.txt");
  // With echo off the line goes only to the file. With echo on it goes to both, so the file holds
  // both lines while stderr holds only the second.
  Log("X", 1, 0).Stream() << "quiet";
  sarn::SetEcho(true);
  Log("X", 2, 0).Stream() << "loud";
  sarn::SetEcho(false);
  std::string err = capture.Restore();

  EXPECT_EQ(err.find("quiet"), std::string::npos);
  EXPECT_NE(err.find("X:2 loud\n"), std::string::npos) << err;
  EXPECT_EQ(ReadLines(LogFile()).size(), 2u);
}

}  // namespace
