/*
 * Checks ConfigUtil's XPath queries against an XML file written into a fresh temporary folder
 * before each test. The queries covered are string and integer lookups with a fallback, lists of
 * all matches, files that cannot be loaded, a named pipe, declared entities, and copies read from
 * several threads. Fixture tests build their own ConfigUtil from path_, so SetUp must have written
 * the file first; the other tests write their own files into tmp_. A query that matches nothing or
 * does not parse, or that runs on an unloaded document, answers the caller's default or an empty
 * list.
 */
#include "korvel/ConfigUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace korvel_test;

// Each node is one case the tests probe: entity and CDATA text, attributes, a padded number, a
// negative number, a number with trailing letters, a decimal, a number beyond int range, an empty
// element and two same-named elements.
const char kConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<config>
  <server host="meet.example.test" port="8443"><name>Main &amp; backup</name></server>
  <timeout> 30 </timeout>
  <negative>-5</negative>
  <notanumber>12abc</notanumber>
  <decimal>2.5</decimal>
  <toobig>99999999999</toobig>
  <empty/>
  <mixed>a<b>b</b><![CDATA[<c>]]></mixed>
  <title>caf&#233;</title>
  <origins>
    <origin>https://a.example.test</origin>
    <origin>https://b.example.test</origin>
  </origins>
</config>
)";

class ConfigUtilTest : public ::testing::Test {
 protected:
  // Rewrites the file for every test inside the folder the fixture owns, so no test sees another's
  // changes.
  void SetUp() override {
    path_ = (tmp_ / "config.xml").string();
    WriteFile(path_, kConfig);
  }
  TempDir tmp_;
  std::string path_;
};

TEST_F(ConfigUtilTest, StringQueries) {
  ConfigUtil config(path_);
  ASSERT_TRUE(config.IsLoaded());
  // QueryStringValue answers the first match's text. Mixed content joins child text and CDATA in
  // document order ("a", "b", "<c>"). A count() expression comes back as its number in text. A
  // missing node or attribute, text that is not an expression, and the empty string all give the
  // default "DEF".
  struct Case {
    const char* xpath;
    const char* want;
  } cases[] = {
      {"/config/server/name", "Main & backup"},
      {"/config/server/@host", "meet.example.test"},
      {"//origin", "https://a.example.test"},  // first match
      {"/config/empty", ""},
      {"/config/mixed", "ab<c>"},
      {"/config/title", "caf\xC3\xA9"},
      {"count(//origin)", "2"},
      {"/config/missing", "DEF"},
      {"/config/server/@missing", "DEF"},
      {"/config/[[", "DEF"},  // not an expression
      {"", "DEF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config.QueryStringValue(c.xpath, "DEF"), c.want) << c.xpath;
  }
}

TEST_F(ConfigUtilTest, IntQueries) {
  ConfigUtil config(path_);
  // A value is taken only when the whole text, white space aside, is an integer that fits in int.
  // "12abc", "2.5", "99999999999" (above 2147483647), empty text and non-numeric text all answer
  // the default -1.
  struct Case {
    const char* xpath;
    int want;
  } cases[] = {
      {"/config/timeout", 30},  // white space around the number is fine
      {"/config/server/@port", 8443},
      {"/config/negative", -5},
      {"count(//origin)", 2},
      {"/config/notanumber", -1},
      {"/config/decimal", -1},
      {"/config/toobig", -1},
      {"/config/empty", -1},
      {"/config/server/name", -1},
      {"/config/missing", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config.QueryIntValue(c.xpath, -1), c.want) << c.xpath;
  }
}

TEST_F(ConfigUtilTest, AllMatches) {
  ConfigUtil config(path_);
  // Unlike QueryStringValue, QueryStringValues gives every match, in document order.
  EXPECT_EQ(config.QueryStringValues("/config/origins/origin"),
            (std::vector<std::string>{"https://a.example.test", "https://b.example.test"}));
  EXPECT_TRUE(config.QueryStringValues("/config/nothing").empty());
  // An expression that does not parse yields an empty list, the same as one that matches nothing.
  EXPECT_TRUE(config.QueryStringValues("((").empty());
}

TEST_F(ConfigUtilTest, MissingAndMalformedFilesAnswerDefaults) {
  WriteFile(tmp_ / "broken.xml", "<config><server>unclosed</config>");
  WriteFile(tmp_ / "empty.xml", "");
  // There are four sources that cannot be loaded: a missing file, unbalanced tags, an empty file
  // and a folder. Each leaves IsLoaded false and every kind of query at its default.
  for (const fs::path& p : {tmp_ / "missing.xml", tmp_ / "broken.xml", tmp_ / "empty.xml",
                            tmp_.path()}) {
    SCOPED_TRACE(p.string());
    ConfigUtil config(p.string());
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_EQ(config.QueryStringValue("/config/server", "d"), "d");
    EXPECT_EQ(config.QueryIntValue("/config/server", 7), 7);
    EXPECT_TRUE(config.QueryStringValues("//*").empty());
  }
}

TEST_F(ConfigUtilTest, APipeAnswersDefaultsWithoutWaiting) {
  const fs::path pipe = tmp_ / "pipe.xml";
  // A FIFO with no writer would block a plain open for reading. The test expects construction and
  // the query to return the default 7 without waiting for a writer.
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  int value = 0;
  EXPECT_TRUE(ReturnsWithoutAWriter(
      pipe, [&] { value = ConfigUtil(pipe.string()).QueryIntValue("/config/timeout", 7); }));
  EXPECT_EQ(7, value);
}

// The DOCTYPE declares an external entity pointing at a local file and a nested entity that
// repeats its text ten times. Neither may appear expanded in the queried text, while a plain
// element in the same file still reads normally.
TEST_F(ConfigUtilTest, DeclaredEntitiesAreNotExpanded) {
  WriteFile(tmp_ / "secret.txt", "SECRET");
  WriteFile(tmp_ / "entities.xml",
            "<?xml version=\"1.0\"?>\n"
            "<!DOCTYPE c [\n"
            "  <!ENTITY ext SYSTEM \"file://" + (tmp_ / "secret.txt").string() + "\">\n"
            "  <!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
            "  <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
            "]>\n"
            "<c><file>[&ext;]</file><many>[&b;]</many><plain>ok</plain></c>\n");
  ConfigUtil config((tmp_ / "entities.xml").string());
  EXPECT_EQ(config.QueryStringValue("/c/file", "d").find("SECRET"), std::string::npos);
  EXPECT_EQ(config.QueryStringValue("/c/many", "d").find("aaaa"), std::string::npos);
  EXPECT_EQ(config.QueryStringValue("/c/plain", "d"), "ok");
}

// Four threads each run 200 rounds, alternating between the copy and the original. Failures are
// tallied in one slot per thread, so no two threads write the same counter.
TEST_F(ConfigUtilTest, CopiesAndThreadsShareOneDocument) {
  ConfigUtil original(path_);
  ConfigUtil copy = original;
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const ConfigUtil& c = (i % 2) ? copy : original;
        if (c.QueryIntValue("/config/server/@port", 0) != 8443) ++failures[t];
        if (c.QueryStringValues("//origin").size() != 2) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
