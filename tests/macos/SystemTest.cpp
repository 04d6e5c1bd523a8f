/*
 * Tests how NSLocale builds its language list and current locale from the locale environment
 * variables, how NSWorkspace records the URLs it is asked to open, and how NSLog writes to stderr
 * while keeping recent lines in memory. The SystemTest fixture clears every macos_test hook before
 * and after each test. LocaleEnv keeps environment changes within one scope. ParseLogLine checks
 * the stderr prefix NSLog writes and returns the text after it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "macos/AppKit.h"
#include "macos/Testing.h"

namespace {

// Sets the locale variables for one test and puts the old values back.
class LocaleEnv {
 public:
  // Saves each of the four variables that is set, then unsets it, so each scope starts with none
  // of them and only its own Set calls count.
  LocaleEnv() {
    for (const char* name : kNames) {
      const char* value = ::getenv(name);
      // Only variables that are set are saved; a name missing from saved_ tells the destructor to
      // unset it. A variable set to empty is saved and restored as empty.
      if (value) saved_[name] = value;
      ::unsetenv(name);
    }
  }
  // Walks the same names again: saved ones get their old value back and the rest are unset, so
  // values a case set never reach the next case.
  ~LocaleEnv() {
    for (const char* name : kNames) {
      auto it = saved_.find(name);
      if (it != saved_.end()) {
        ::setenv(name, it->second.c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  // Overwrites any current value (the third argument is 1). Names outside kNames are not saved, so
  // nothing restores them.
  void Set(const char* name, const char* value) { ::setenv(name, value, 1); }

 private:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::map<std::string, std::string> saved_;
};

// The text of a stderr line "YYYY-MM-DD HH:MM:SS.mmm name[pid] text", or
// "(malformed)" when the prefix is not that, or the pid is not ours.
std::string ParseLogLine(const std::string& line) {
  // textStart starts at -1 because sscanf leaves a %n target unwritten when matching stops before
  // it; the check below reads -1 as "no text".
  int year, month, day, hour, minute, second, millis, pid, textStart = -1;
  char name[256];
  // %255[^[ ] reads the process name up to '[' or a space and fits it in name; %n stores the
  // offset reached after the whitespace that follows "]".
  int n = std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d %255[^[ ][%d] %n", &year, &month,
                      &day, &hour, &minute, &second, &millis, name, &pid, &textStart);
  // n must be 9: seven date and time fields, the name and the pid (%n is not counted). In
  // "YYYY-MM-DD HH:MM:SS.mmm", index 10 is the space after the date and index 23 the space after
  // the milliseconds; these checks reject spacing that sscanf's flexible widths would accept. The
  // last check rejects text that starts right after ']'.
  if (n != 9 || textStart < 0 || pid != ::getpid() || line.size() < 24 || line[10] != ' ' ||
      line[23] != ' ' || line[textStart - 1] != ' ') {
    return "(malformed)";
  }
  // Returns everything after that one space, so trailing spaces in the message are kept.
  return line.substr(static_cast<size_t>(textStart));
}

// Resetting on both sides keeps language overrides, recorded URLs and logged lines from one test
// out of every other.
class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override { macos_test::ResetAll(); }
  void TearDown() override { macos_test::ResetAll(); }
};

// A nullptr field leaves that variable unset. The cases expect hyphenated tags with encoding and
// "@" modifier dropped, "en" for C, POSIX, unparseable text or nothing set, LC_ALL ahead of LANG,
// each non-empty colon entry of LANGUAGE in order, and an empty LANGUAGE ignored in favour of
// LANG.
TEST_F(SystemTest, PreferredLanguagesFromEnvironment) {
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lang;
    std::vector<std::string> expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, {"en"}},
      {nullptr, nullptr, "en_US.UTF-8", {"en-US"}},
      {nullptr, nullptr, "de", {"de"}},
      {nullptr, nullptr, "C.UTF-8", {"en"}},
      {nullptr, nullptr, "POSIX", {"en"}},
      {nullptr, "pt_BR.UTF-8", "en_US.UTF-8", {"pt-BR"}},
      {nullptr, nullptr, "sr_RS@latin", {"sr-RS"}},
      {nullptr, nullptr, "zh_CN.GB2312", {"zh-CN"}},
      {"fr_FR:de::en_US", nullptr, "en_US.UTF-8", {"fr-FR", "de", "en-US"}},
      {"", nullptr, "ja_JP.UTF-8", {"ja-JP"}},
      {nullptr, nullptr, "not a locale!", {"en"}},
  };
  for (const Case& c : cases) {
    // An unset variable shows as "-" in the trace.
    SCOPED_TRACE(std::string(c.language ? c.language : "-") + " / " + (c.lcAll ? c.lcAll : "-") +
                 " / " + (c.lang ? c.lang : "-"));
    // A new LocaleEnv each pass, so the previous case's values are undone when the pass ends.
    LocaleEnv env;
    if (c.language) env.Set("LANGUAGE", c.language);
    if (c.lcAll) env.Set("LC_ALL", c.lcAll);
    if (c.lang) env.Set("LANG", c.lang);
    EXPECT_EQ(NSLocale::preferredLanguages(), c.expected);
  }
}

// Expects the override to beat LANG, an empty override to give an empty list rather than the
// environment's list, and the reset to go back to the environment.
TEST_F(SystemTest, PreferredLanguagesOverride) {
  LocaleEnv env;
  env.Set("LANG", "de_DE.UTF-8");
  macos_test::SetPreferredLanguages({"fr-CA", "en"});
  EXPECT_EQ(NSLocale::preferredLanguages(), (std::vector<std::string>{"fr-CA", "en"}));
  macos_test::SetPreferredLanguages({});
  EXPECT_TRUE(NSLocale::preferredLanguages().empty());
  macos_test::ResetPreferredLanguages();
  EXPECT_EQ(NSLocale::preferredLanguages(), (std::vector<std::string>{"de-DE"}));
}

// Expects the identifier with underscore and no encoding suffix; with nothing set the current
// locale is en_US, until SetCurrentLocaleIdentifier replaces it.
TEST_F(SystemTest, CurrentLocale) {
  {
    LocaleEnv env;
    env.Set("LANG", "de_DE.UTF-8");
    NSPtr<NSLocale> locale = NSLocale::currentLocale();
    EXPECT_EQ(locale->localeIdentifier(), "de_DE");
    EXPECT_EQ(locale->languageCode(), "de");
    EXPECT_EQ(locale->countryCode(), "DE");
  }
  {
    LocaleEnv env;
    EXPECT_EQ(NSLocale::currentLocale()->localeIdentifier(), "en_US");
    macos_test::SetCurrentLocaleIdentifier("pt_BR");
    EXPECT_EQ(NSLocale::currentLocale()->countryCode(), "BR");
  }
  // Expects an empty country code when there is no region, the script part skipped, and a numeric
  // region returned as is.
  EXPECT_EQ(NSLocale::localeWithLocaleIdentifier("fr")->countryCode(), "");
  EXPECT_EQ(NSLocale::localeWithLocaleIdentifier("zh_Hans_CN")->countryCode(), "CN");
  EXPECT_EQ(NSLocale::localeWithLocaleIdentifier("es_419")->countryCode(), "419");
}

TEST_F(SystemTest, WorkspaceRecordsWhatWouldBeOpened) {
  long start = macos_test::LiveObjectCount();
  NSWorkspace* workspace = NSWorkspace::sharedWorkspace();
  EXPECT_EQ(workspace, NSWorkspace::sharedWorkspace());
  // start is taken again after the first sharedWorkspace call because that object stays alive; the
  // second call must return the same pointer.
  start = macos_test::LiveObjectCount();  // the workspace itself lives on
  {
    NSPtr<NSURL> a = NSURL::URLWithString("http://example.com/a%20b");
    NSPtr<NSURL> b = NSURL::URLWithString("https://example.org/");
    std::vector<std::string> ids;
    // The nil URL in the middle is skipped: ids gets one entry per non-nil URL, and the two must
    // differ.
    EXPECT_TRUE(workspace->openURLs({a.get(), nullptr, b.get()}, "com.apple.Safari",
                                    NSWorkspaceLaunchAsync, nullptr, &ids));
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    // An empty bundle identifier and a nullptr one are both recorded as "".
    EXPECT_TRUE(workspace->openURLs({a.get()}, "", NSWorkspaceLaunchDefault, nullptr, nullptr));
    EXPECT_TRUE(workspace->openURLs({b.get()}, nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(workspace->openURL(b.get()));
    // A nil URL fails and is not recorded, which is why exactly five records are expected: two,
    // then one for each of the three later calls.
    EXPECT_FALSE(workspace->openURL(nullptr));
  }
  std::vector<macos_test::OpenedURL> opened = macos_test::OpenedURLs();
  ASSERT_EQ(opened.size(), 5u);
  EXPECT_EQ(opened[0].url, "http://example.com/a%20b");
  EXPECT_EQ(opened[0].bundleIdentifier, "com.apple.Safari");
  // Records 0 and 1 both come from the single openURLs call that passed NSWorkspaceLaunchAsync.
  EXPECT_EQ(opened[0].options, 0x10000u);
  EXPECT_EQ(opened[1].url, "https://example.org/");
  EXPECT_EQ(opened[2].bundleIdentifier, "");
  EXPECT_EQ(opened[3].bundleIdentifier, "");
  EXPECT_EQ(opened[4].url, "https://example.org/");
  EXPECT_EQ(opened[4].bundleIdentifier, "");
  EXPECT_EQ(opened[4].options, 0u);
  // Expects no extra live objects once a and b are out of scope; the records hold the URL text,
  // compared as strings above.
  EXPECT_EQ(macos_test::LiveObjectCount(), start);

  macos_test::ClearOpenedURLs();
  EXPECT_TRUE(macos_test::OpenedURLs().empty());
}

// Expects one stderr line per NSLog call, formatted with printf rules, and a recorded copy of the
// text without a trailing newline.
TEST_F(SystemTest, NSLogWritesALineAndRecordsTheText) {
  testing::internal::CaptureStderr();
  NSLog("opened %s with code %d", "window", 3);
  NSLog("ends with newline\n");
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(macos_test::LoggedLines(),
            (std::vector<std::string>{"opened window with code 3", "ends with newline"}));
  std::istringstream lines(err);
  std::string l1, l2, rest;
  ASSERT_TRUE(std::getline(lines, l1));
  ASSERT_TRUE(std::getline(lines, l2));
  // A failing third getline shows that the "\n" ending the second message did not add an empty
  // line.
  EXPECT_FALSE(std::getline(lines, rest));
  EXPECT_EQ(ParseLogLine(l1), "opened window with code 3") << l1;
  EXPECT_EQ(ParseLogLine(l2), "ends with newline") << l2;

  // With stderr output off, NSLog still records the text.
  macos_test::SetLogToStderr(NO);
  testing::internal::CaptureStderr();
  NSLog("quiet");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(macos_test::LoggedLines().back(), "quiet");

  macos_test::ClearLoggedLines();
  EXPECT_TRUE(macos_test::LoggedLines().empty());
}

TEST_F(SystemTest, NSLogLongTextAndConcurrentWriters) {
  macos_test::SetLogToStderr(NO);
  std::string longText(5000, 'x');
  // Expects the 5000-character message recorded in full, not cut off.
  NSLog("%s", longText.c_str());
  ASSERT_EQ(macos_test::LoggedLines().size(), 1u);
  EXPECT_EQ(macos_test::LoggedLines()[0], longText);
  macos_test::ClearLoggedLines();

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 250; ++i) NSLog("thread %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::string> lines = macos_test::LoggedLines();
  ASSERT_EQ(lines.size(), 1000u);
  std::map<int, int> next;  // each thread's lines stay in its own order
  for (const std::string& l : lines) {
    int t = -1, i = -1, end = 0;
    // The %n offset must equal the line length, so a line holding anything after its own text,
    // such as part of another thread's line, fails.
    ASSERT_EQ(std::sscanf(l.c_str(), "thread %d line %d%n", &t, &i, &end), 2) << l;
    EXPECT_EQ(static_cast<size_t>(end), l.size()) << l;
    // next[t] starts at 0 through map's default, so each thread's i must run 0, 1, 2 … with no
    // gaps.
    EXPECT_EQ(i, next[t]++) << l;
  }
}

TEST_F(SystemTest, NSLogKeepsOnlyTheMostRecentLines) {
  macos_test::SetLogToStderr(NO);
  // 10005 lines with a limit of 10000 push out "0" to "4", so the oldest kept line is "5".
  for (int i = 0; i < 10005; ++i) NSLog("%d", i);
  std::vector<std::string> lines = macos_test::LoggedLines();
  ASSERT_EQ(lines.size(), 10000u);
  EXPECT_EQ(lines.front(), "5");
  EXPECT_EQ(lines.back(), "10004");
}

}  // namespace
