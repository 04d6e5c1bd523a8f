// Which pages may use the native functions.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/PageTrust.h"

namespace {

using pontis::PageTrust;

const char kRoot[] = "/apps/Orvanta.app/Contents/Resources/html/";

PageTrust Rules() {
  return PageTrust(kRoot, {"https://meet.example.com", "http://localhost:8080",
                           " HTTPS://Upper.Example.com:443/ ", "not an origin",
                           "https://", "file://"});
}

TEST(PageTrustTest, DecidesByPlaceAndOrigin) {
  const PageTrust rules = Rules();
  const std::string html = std::string("file://") + kRoot;
  struct Case {
    std::string url;
    bool trusted;
  } cases[] = {
      // The application's own pages.
      {html + "index.html", true},
      {html + "sub/dir/page.html?x=1#top", true},
      {"file://localhost" + std::string(kRoot) + "index.html", true},
      {"FILE://" + std::string(kRoot) + "index.html", true},
      {html + "sub/../index.html", true},
      {html + "./index.html", true},
      {html + "sp%20ace.html", true},
      {"file:///apps/Orvanta.app/Contents/Resources/../Resources/html/a.html", true},
      // Anything that leaves the folder, or hides where it goes.
      {html, false},
      {"file:///apps/Orvanta.app/Contents/Resources/html", false},
      {html + "../config/config.xml", false},
      {html + "%2e%2e/config/config.xml", false},
      {html + "%2E%2E%2Fconfig%2Fconfig.xml", false},
      {html + "a/../../config.xml", false},
      {html + "..", false},
      {"file:///apps/Orvanta.app/Contents/Resources/htmlx/a.html", false},
      {"file:///../apps/Orvanta.app/Contents/Resources/html/a.html", false},
      {"file:///apps/Orvanta.app/Contents/Resources/html/../../../../../../etc/passwd",
       false},
      {html + "a%00.html", false},
      {html + "..\\..\\config.xml", false},
      {html + "a%5c..%5c..%5cconfig.xml", false},
      {"file://evil.example.com" + std::string(kRoot) + "index.html", false},
      {"file:" + std::string(kRoot) + "index.html", false},
      {"file:///etc/passwd", false},
      {" " + html + "index.html", false},
      {html + "in\ndex.html", false},
      // The shell's own scheme.
      {"client://javascript/SystemService/GetInfo", true},
      {"CLIENT://app/page", true},
      {"client:page", false},
      // Configured origins, compared as origins.
      {"https://meet.example.com/room?id=4", true},
      {"https://meet.example.com", true},
      {"https://MEET.example.com:443/", true},
      {"https://user:pw@meet.example.com/", true},
      {"http://localhost:8080/x", true},
      {"https://upper.example.com/", true},
      {"http://meet.example.com/", false},
      {"https://meet.example.com:8443/", false},
      {"http://localhost/x", false},
      {"https://meet.example.com.evil.com/", false},
      {"https://evil.com/?https://meet.example.com", false},
      {"https://meet.example.com@evil.com/", false},
      {"https://evil.com\\@meet.example.com/", false},
      {"https://meet%2eexample.com/", false},
      {"wss://meet.example.com/", false},
      // Not pages of any origin.
      {"", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<script>1</script>", false},
      {"https://", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.trusted, rules.IsTrusted(c.url)) << c.url;
}

TEST(PageTrustTest, OriginsAndLogText) {
  struct Case {
    const char* url;
    const char* origin;
  } origins[] = {
      {"https://Meet.Example.com/a/b?c#d", "https://meet.example.com"},
      {"https://meet.example.com:443", "https://meet.example.com"},
      {"http://h:80/", "http://h"},
      {"http://h:0080/", "http://h"},
      {"http://h:8080/", "http://h:8080"},
      {"https://u:p@h.com:9/", "https://h.com:9"},
      {"http://[::1]:3000/x", "http://[::1]:3000"},
      {"http://h:x/", ""},
      {"file:///a/b", ""},
      {"mailto:someone@example.com", ""},
      {"no scheme", ""},
  };
  for (const Case& c : origins) EXPECT_EQ(c.origin, PageTrust::OriginOf(c.url)) << c.url;

  EXPECT_EQ("https://h.com/a", PageTrust::ForLog("https://u:secret@h.com/a?token=1#frag"));
  EXPECT_EQ("file:///x/y.html", PageTrust::ForLog("file:///x/y.html#z"));
  EXPECT_EQ("https://h.com/p@q", PageTrust::ForLog("https://h.com/p@q?u@v"));

  // A long address is cut, at a character's start, and says so.
  const std::string start = "http://h.com/";
  const std::string path(70000, 'p');
  EXPECT_EQ(start + path.substr(0, PageTrust::kLogBytes - start.size()) +
                "...[cut, " + std::to_string(start.size() + path.size()) + " bytes]",
            PageTrust::ForLog(start + path + "?q=1"));
  const std::string wide = start + std::string(PageTrust::kLogBytes - start.size() - 1, 'p') +
                           "\xc3\xbc" + "rest";
  EXPECT_EQ(wide.substr(0, PageTrust::kLogBytes - 1) + "...[cut, " +
                std::to_string(wide.size()) + " bytes]",
            PageTrust::ForLog(wide));
  const std::string exact = start + std::string(PageTrust::kLogBytes - start.size(), 'p');
  EXPECT_EQ(exact, PageTrust::ForLog(exact));
}

TEST(RefusalThrottleTest, OneLineASecondPerPageCountingTheOthers) {
  using Clock = pontis::RefusalThrottle::Clock;
  using std::chrono::milliseconds;
  pontis::RefusalThrottle throttle;
  const Clock::time_point t0 = Clock::now();
  struct Case {
    const char* page;
    int at_ms;
    bool logged;
    uint64_t omitted;
  } cases[] = {
      {"a", 0, true, 0},     {"a", 1, false, 0},    {"a", 999, false, 0},
      {"b", 500, true, 0},   {"a", 1000, true, 2},  {"a", 1500, false, 0},
      {"b", 1499, false, 0}, {"b", 1500, true, 1},  {"a", 5000, true, 1},
      {"a", 6000, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " at " + std::to_string(c.at_ms));
    uint64_t omitted = 99;
    EXPECT_EQ(c.logged, throttle.Admit(c.page, t0 + milliseconds(c.at_ms), omitted));
    if (c.logged) {
      EXPECT_EQ(c.omitted, omitted);
    }
  }
}

// An answer one set of rules gave is never taken for another's, not even
// for rules made later in the same place, nor on another thread.
TEST(PageTrustTest, AnswersBelongToTheirRules) {
  const std::string remote = "https://meet.example.com/room";
  const std::string page = std::string("file://") + kRoot + "index.html";
  const PageTrust wide = Rules();
  const PageTrust narrow("/elsewhere/html/", {});
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(wide.IsTrusted(remote));
    EXPECT_FALSE(narrow.IsTrusted(remote));
    EXPECT_TRUE(wide.IsTrusted(page));
    EXPECT_FALSE(narrow.IsTrusted(page));
  }

  // The room one set of rules leaves, taken by the next.
  std::vector<PageTrust> slot;
  slot.reserve(1);
  slot.push_back(Rules());
  const PageTrust* first = &slot.front();
  EXPECT_TRUE(slot.front().IsTrusted(remote));
  slot.clear();
  slot.emplace_back("/elsewhere/html/", std::vector<std::string>());
  ASSERT_EQ(first, &slot.front());
  EXPECT_FALSE(slot.front().IsTrusted(remote));
  EXPECT_FALSE(slot.front().IsTrusted(page));
}

TEST(PageTrustTest, TwoThreadsAskAtOnce) {
  const PageTrust rules = Rules();
  const std::string trusted[] = {std::string("file://") + kRoot + "a.html",
                                 "https://meet.example.com/x"};
  const std::string refused[] = {std::string("file://") + kRoot + "../a.html",
                                 "https://evil.example.com/x"};
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  auto ask = [&](int self) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    for (int i = 0; i < 2000; ++i) {
      const int k = (i + self) % 2;
      if (!rules.IsTrusted(trusted[k])) wrong.fetch_add(1);
      if (rules.IsTrusted(refused[k])) wrong.fetch_add(1);
    }
  };
  std::thread one(ask, 0);
  std::thread two(ask, 1);
  one.join();
  two.join();
  EXPECT_EQ(0, wrong.load());
}

TEST(PageTrustTest, ApplicationRulesUseTheBundle) {
  const PageTrust& rules = PageTrust::Application();
  const std::string html = std::string("file://") + PONTIS_TEST_APP_DIR +
                           "/Contents/Resources/html/";
  EXPECT_TRUE(rules.IsTrusted(html + "index.html"));
  EXPECT_FALSE(rules.IsTrusted(html + "../config/config.xml"));
  EXPECT_TRUE(rules.IsTrusted("client://javascript/x"));
  // The shipped configuration trusts no remote origin.
  EXPECT_FALSE(rules.IsTrusted("https://meet.example.com/"));
  EXPECT_EQ(&rules, &PageTrust::Application());
}

}  // namespace
