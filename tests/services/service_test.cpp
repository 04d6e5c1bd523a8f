// The service registry and its three services, and the environment
// queries behind the system service.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ClientScheme.h"
#include "CommandErrorCode.h"
#include "dispatch_test_support.h"
#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"
#include "service/ServiceManager.h"
#include "service/SystemService.h"
#include "utils/Environment.h"

namespace dispatch_test {
namespace {

using WStrings = std::vector<std::wstring>;

// Counts the instances alive, to see what the registry keeps and frees.
class CountedService : public pontis::Observer {
 public:
  // Counts each construction, so a test can compare alive with how many instances the registry
  // should still own at that point.
  explicit CountedService(std::wstring text) : text_(std::move(text)) { ++alive; }
  ~CountedService() override { --alive; }
  // Answers every method with the text given at construction and returns NoError, so the answer
  // shows which registered instance was reached.
  int processMessage(const std::wstring&, const std::vector<std::wstring>&,
                     std::wstring& result) override {
    result = text_;
    return pontis::NoError;
  }
  // Services are made and freed on more than one thread.
  static std::atomic<int> alive;

 private:
  std::wstring text_;
};
// Shared by every test in this file; each test frees what it registers and so leaves the count at
// zero for the next.
std::atomic<int> CountedService::alive{0};

TEST(ServiceManagerTest, RegisteredServicesAnswerAndAreOwned) {
  {
    pontis::ServiceManager services;
    // The marker text shows whether a refused call left result as it was.
    std::wstring result = L"unchanged";
    // Unknown names (case counts) are answered as unknown modules.
    EXPECT_EQ(pontis::UnknownModule, services.Notify("window", L"hasWindow", {L"x"}, result));
    EXPECT_EQ(L"unchanged", result);
    // A fresh registry already holds built-in services: "Window" is pinned to the UI thread, while
    // "SystemService" and unknown names are not.
    EXPECT_TRUE(services.RunsOnUIThread("Window"));
    EXPECT_FALSE(services.RunsOnUIThread("SystemService"));
    EXPECT_FALSE(services.RunsOnUIThread("nothing"));

    services.registerSerivce("Mine", new CountedService(L"first"));
    // Registered under a name that is already taken, so the registry ignores this second instance.
    auto* second = new CountedService(L"second");
    services.registerSerivce("Mine", second);  // the name is taken: not taken over
    EXPECT_EQ(2, CountedService::alive);
    // The registry kept only the first instance, so the caller frees the refused one; alive drops
    // from 2 to 1 and the first still answers.
    delete second;
    EXPECT_EQ(pontis::NoError, services.Notify("Mine", L"any", {}, result));
    EXPECT_EQ(L"first", result);
    // Unregistering deletes the held instance, so alive reaches 0 and the name becomes unknown
    // again.
    services.unRegisterSerivce("Mine", nullptr);
    EXPECT_EQ(0, CountedService::alive);
    result = L"unchanged";
    EXPECT_EQ(pontis::UnknownModule, services.Notify("Mine", L"any", {}, result));
    EXPECT_EQ(L"unchanged", result);
    // Removing a name that is absent does nothing, and the instance freed above is not deleted a
    // second time.
    services.unRegisterSerivce("Mine", nullptr);  // nothing left to remove

    // Left registered on purpose, so only the registry's destructor at the end of the scope can
    // bring alive back to 0.
    services.registerSerivce("Kept", new CountedService(L"kept"));
    EXPECT_EQ(1, CountedService::alive);
  }
  EXPECT_EQ(0, CountedService::alive);  // the registry frees what it holds
}

// The host registers and removes services while requests look them up on
// the engine's threads.
TEST(ServiceManagerTest, LookupsWhileTheHostRegistersAndRemoves) {
  pontis::ServiceManager services;
  std::atomic<bool> stop{false};
  // The host registers and removes the same name in a tight loop, so each lookup below may find it
  // present or absent, but never half built or already freed.
  std::thread host([&] {
    while (!stop.load()) {
      services.registerSerivce("Mine", new CountedService(L"mine"));
      services.unRegisterSerivce("Mine", nullptr);
    }
  });
  int answered = 0;
  for (int i = 0; i < 20000; ++i) {
    std::wstring result;
    // Both outcomes are valid. A different code, or a text other than "mine", would mean the
    // lookup reached a service that was not fully there.
    const int code = services.Notify("Mine", L"any", {}, result);
    if (code == pontis::NoError) {
      EXPECT_EQ(L"mine", result);
      ++answered;
    } else {
      EXPECT_EQ(pontis::UnknownModule, code);
    }
    // "Mine" is never pinned to the UI or file thread, whether or not it is registered at that
    // instant.
    EXPECT_FALSE(services.RunsOnUIThread("Mine"));
    EXPECT_FALSE(services.RunsOnFileThread("Mine", L"any"));
  }
  stop = true;
  host.join();
  // The host's last step was an unregister, so every instance it created has been freed by the
  // time join returns.
  EXPECT_EQ(0, CountedService::alive);
  (void)answered;  // how many found it depends on the threads' pace
}

class ServicesTest : public DispatchTest {
 protected:
  // The shell's current browser is shared between tests, so it is cleared before the base teardown
  // runs; otherwise a later test could see a fake from this one.
  void TearDown() override {
    shell()->SetCefBrowser(nullptr);
    DispatchTest::TearDown();
  }
  // Goes through the shell's own registry, so the built-in services answer these calls.
  static int Call(const std::string& service, const std::wstring& method, const WStrings& args,
                  std::wstring& result) {
    return shell()->GetServiceManager()->Notify(service, method, args, result);
  }
  // The text and the code as "<code> <text>".
  static std::string Answer(const std::string& service, const std::wstring& method,
                            const WStrings& args = {}) {
    // "-" marks a result the call left untouched. For example, code 3 gives "3 -", while an empty
    // answer gives "0 " with a trailing blank.
    std::wstring result = L"-";
    const int code = Call(service, method, args, result);
    return std::to_string(code) + " " + StringUtil::ToUTF8Str(result);
  }
};

TEST_F(ServicesTest, WindowServiceMethods) {
  Fake main = AddFake(L"main");
  Fake child = AddFake(L"child");
  // Associates child with main, so getAssociatedWndName for main answers "child" until the detach
  // below.
  registry()->SetAssociatedWithMobile(L"main", L"child", 5, 6);
  // The window service acts on the current browser. Fakes have the frame 10,20,300,200 unless a
  // test sets another, as the expected answers show.
  shell()->SetCefBrowser(main.browser);
  // Each case pairs a method and its arguments with the expected "<code> <text>". A missing
  // required argument gives 3 and leaves the text untouched. Method names match only with the
  // exact case, so "haswindow" gives 5. GetWindowPos answers an array, while getWindowRect answers
  // an object, with zeros for an unknown window.
  struct Case {
    std::wstring method;
    WStrings args;
    std::string answer;
  } cases[] = {
      {L"GetTrayPos", {}, "0 "},
      {L"GetWindowStatue", {}, "0 0"},
      {L"IsWindowOpen", {L"child"}, "0 1"},
      {L"IsWindowOpen", {L"nobody"}, "0 0"},
      {L"IsWindowOpen", {}, "3 -"},
      {L"GetWindowPos", {}, "0 [10,20,300,200]"},
      {L"getWindowRect", {L"child"}, "0 {\"x\":10,\"y\":20,\"width\":300,\"height\":200}"},
      {L"getWindowRect", {L"nobody"}, "0 {\"x\":0,\"y\":0,\"width\":0,\"height\":0}"},
      {L"getWindowRect", {}, "3 -"},
      {L"GetWindowUserData", {}, "0 "},
      {L"getAssociatedWndName", {L"main"}, "0 child"},
      {L"getAssociatedWndName", {}, "3 -"},
      {L"unassociatedWndName", {L"main"}, "3 -"},
      {L"hasWindow", {L"child"}, "0 true"},
      {L"hasWindow", {L"nobody", L"extra"}, "0 false"},
      {L"hasWindow", {}, "3 -"},
      {L"haswindow", {L"child"}, "5 -"},
  };
  for (const Case& c : cases) {
    // Names the method in failure messages, since several cases share a method.
    SCOPED_TRACE(StringUtil::ToUTF8Str(c.method));
    EXPECT_EQ(c.answer, Answer("Window", c.method, c.args));
  }
  // The registry answers the outcome of the detach: 0 when it was attached.
  EXPECT_EQ("0 0", Answer("Window", L"unassociatedWndName", {L"main", L"child"}));
  // The detach took effect: main no longer has an associated window.
  EXPECT_EQ("0 ", Answer("Window", L"getAssociatedWndName", {L"main"}));
  // Without a browser to act on, as if there were no window.
  shell()->SetCefBrowser(nullptr);
  EXPECT_EQ("0 0", Answer("Window", L"GetWindowStatue"));
  // The position becomes an empty array rather than a frame.
  EXPECT_EQ("0 []", Answer("Window", L"GetWindowPos"));
  EXPECT_EQ("0 ", Answer("Window", L"GetWindowUserData"));
  EXPECT_EQ("0 ", Answer("Window", L"GetTrayPos"));
}

// The IO thread records the browser of each request while the UI thread's
// window service and the host, on a thread of its own, read it. Each window
// has its own frame: every answer is the frame of the browser recorded
// last.
TEST_F(ServicesTest, CurrentBrowserRecordedAndReadAtOnce) {
  Fake main = AddFake(L"main");
  // Gives main a frame that differs from the default, so each answer shows which browser was read.
  main.window->frame = {40, 50, 640, 480};
  Fake other = AddFake(L"other");
  // Each Create call below, made on the IO thread, records the asking browser as the shell's
  // current one.
  CefRefPtr<pontis::ClientSchemeHandlerFactory> factory = new pontis::ClientSchemeHandlerFactory();
  const int mainId = main.browser->GetIdentifier();
  const int otherId = other.browser->GetIdentifier();
  shell()->SetCefBrowser(main.browser);
  std::atomic<bool> stop{false};
  std::atomic<int> strangers{0};
  // The host only reads. Any identifier other than the two fakes' own, including 0 when no browser
  // is current, counts as a stranger.
  std::thread host([&] {
    while (!stop.load()) {
      scoped_refptr<CefBrowser> current = shell()->currentBrowser();
      const int id = current ? current->GetIdentifier() : 0;
      if (id != mainId && id != otherId) ++strangers;
    }
  });
  int wrong = 0;
  for (int i = 0; i < 2000; ++i) {
    // Odd rounds ask as main and even rounds as other, so consecutive answers must switch frames.
    const Fake& asking = i % 2 ? main : other;
    // Blocks until the IO thread has run the factory, so the answer that follows must reflect this
    // round's browser.
    RunOnThread(TID_IO, [&] {
      factory->Create(asking.browser, asking.browser->GetMainFrame(), "client", nullptr);
    });
    const std::string frame = i % 2 ? "[40,50,640,480]" : "[10,20,300,200]";
    // Counts rounds whose answer came from a browser recorded in some other round.
    if (Answer("Window", L"GetWindowPos") != "0 " + frame) ++wrong;
  }
  stop = true;
  host.join();
  EXPECT_EQ(0, wrong);
  EXPECT_EQ(0, strangers.load());
}

// The host may set its command line while a page asks for it on the IO
// thread.
TEST_F(ServicesTest, CommandLineSetWhileRead) {
  // Two long values of different lengths, so a torn read would show up as a mix rather than either
  // whole string.
  const std::wstring first(300, L'a');
  const std::wstring second = L"--second " + std::wstring(500, L'b');
  shell()->SetCommandLine(first);
  std::atomic<bool> stop{false};
  std::thread io([&] {
    while (!stop.load()) {
      std::wstring result;
      const int code = shell()->GetServiceManager()->Notify("SystemService", L"getCommandLine",
                                                            {}, result);
      EXPECT_EQ(pontis::NoError, code);
      EXPECT_TRUE(result == first || result == second);
    }
  });
  // Alternates between the two values as fast as possible while the IO thread keeps reading.
  for (int i = 0; i < 20000; ++i) shell()->SetCommandLine(i % 2 ? first : second);
  stop = true;
  io.join();
  // Resets the shared command line, so later tests start from an empty one.
  shell()->SetCommandLine(L"");
}

TEST_F(ServicesTest, UnregisteringTheWindowServiceLeavesWindowRequestsUnanswered) {
  Fake main = AddFake(L"main");
  pontis::ServiceManager services;
  // This local registry is separate from the shell's. Removing its built-in "Window" makes the
  // name unknown here only.
  services.unRegisterSerivce("Window", nullptr);
  std::wstring result = L"-";
  EXPECT_EQ(pontis::UnknownModule, services.Notify("Window", L"hasWindow", {L"main"}, result));
  EXPECT_EQ(L"-", result);
}

TEST_F(ServicesTest, SystemServiceMethods) {
  // The fakes fix the locale, the languages, the time zone and the interfaces, so each answer
  // below is predictable.
  macos_test::SetCurrentLocaleIdentifier("de_DE");
  macos_test::SetPreferredLanguages({"zh-Hans-CN", "en"});
  macos_test::SetLocalTimeZoneName("Europe/Berlin");
  macos_test::SetNetworkInterfaces({{"en0", {0x00, 0x1C, 0x42, 0xAB, 0xCD, 0xEF}, true, true}});
  shell()->SetCommandLine(L"--started-by test");
  // The country is the locale's region ("de_DE" gives "DE"), while the language comes from the
  // first preferred language, not from the locale.
  EXPECT_EQ("0 {\"countrycode\":\"DE\"}", Answer("SystemService", L"getCountryCode"));
  EXPECT_EQ("0 {\"langcode\":\"zh-Hans-CN\"}", Answer("SystemService", L"getSystemLang"));
  EXPECT_EQ("0 {\"timezone\":\"Europe/Berlin\"}", Answer("SystemService", L"getTimeZone"));
  EXPECT_EQ("0 --started-by test", Answer("SystemService", L"getCommandLine"));
  // The interface's six bytes are printed as lowercase hex pairs joined by colons.
  EXPECT_EQ("0 00:1c:42:ab:cd:ef", Answer("SystemService", L"getEthernetMAC"));
  EXPECT_EQ("0 " + StringUtil::ToUTF8Str(FileUtil::GetDocumentPath()),
            Answer("SystemService", L"getUserDocumentPath"));
  EXPECT_EQ("0 {\"version\":\"1.0.0.0\",\"versionInt\":1000000}",
            Answer("SystemService", L"getAppVersion"));
  // Without an address the text stays as it was.
  macos_test::SetNetworkInterfaces({});
  EXPECT_EQ("0 -", Answer("SystemService", L"getEthernetMAC"));
  // Methods the service lacks, including a lower-case spelling of one it has, answer 5 and leave
  // the text untouched.
  EXPECT_EQ("5 -", Answer("SystemService", L"Install", {L"/tmp/package.zip"}));
  EXPECT_EQ("5 -", Answer("SystemService", L"getcountrycode"));
  // Resets the shared command line for later tests.
  shell()->SetCommandLine(L"");
}

TEST_F(ServicesTest, DatabaseServiceRunsTheStatementAndLogsOnlyItsSize) {
  // A blank in the file name must survive being passed as an argument.
  const std::string path = TempFolder() + "/data base.db";
  EXPECT_EQ("0 true", Answer("DatabaseService", L"open", {CefString(path).ToWString()}));
  // An empty path fails with the answer false but still code 0, and the next open of the real path
  // succeeds again.
  EXPECT_EQ("0 false", Answer("DatabaseService", L"open", {L""}));
  EXPECT_EQ("0 true", Answer("DatabaseService", L"open", {CefString(path).ToWString()}));
  // Two statements in one query both run. The reported change count of 1 and insert id 1 come from
  // the insert.
  EXPECT_EQ("0 {\"code\":0,\"rows\":[],\"changes\":1,\"lastInsertId\":1}",
            Answer("DatabaseService", L"query",
                   {L"CREATE TABLE secrets(v TEXT); INSERT INTO secrets VALUES('hunter2 \u00e9')"}));
  // Rows come back as objects keyed by column name, and non-ASCII text round-trips intact.
  EXPECT_EQ("0 {\"code\":0,\"rows\":[{\"v\":\"hunter2 \u00e9\"}],\"changes\":0,\"lastInsertId\":1}",
            Answer("DatabaseService", L"query", {L"SELECT v FROM secrets"}));
  // A failing statement still answers code 0. The failure sits inside the JSON as "code":1 with an
  // "error" member, whose text is not fixed here.
  EXPECT_EQ(0, Answer("DatabaseService", L"query", {L"SELECT nothing FROM nowhere"})
                   .rfind("0 {\"code\":1,\"error\":", 0));
  // Called with no arguments, query answers 5, not the 3 given for pieces.
  EXPECT_EQ("5 -", Answer("DatabaseService", L"query"));
  EXPECT_EQ("5 -", Answer("DatabaseService", L"open"));
  // A call that came in pieces (split at "!!!") runs none of them.
  EXPECT_EQ("3 -", Answer("DatabaseService", L"query",
                          {L"DELETE FROM secrets -- only the first", L"\nWHERE rowid=1"}));
  EXPECT_EQ("3 -", Answer("DatabaseService", L"query",
                          {L"INSERT INTO secrets VALUES('wow", L"')"}));
  EXPECT_EQ("3 -", Answer("DatabaseService", L"open", {L"/tmp/a", L"b.db"}));
  // Neither the split DELETE nor the split INSERT changed anything: the table still holds its one
  // row.
  EXPECT_EQ("0 {\"code\":0,\"rows\":[{\"n\":1}],\"changes\":0,\"lastInsertId\":1}",
            Answer("DatabaseService", L"query", {L"SELECT count(*) AS n FROM secrets"}));
  // The service offers no close method.
  EXPECT_EQ("5 -", Answer("DatabaseService", L"close"));

  const std::string log = LogText();
  // Each open is logged with its result only, never with its path.
  EXPECT_NE(std::string::npos, log.find("DatabaseService:28 DBManager::open ,ret:1"));
  EXPECT_NE(std::string::npos, log.find("DatabaseService:28 DBManager::open ,ret:0"));
  // The query line gives byte counts instead of text. For example, "SELECT v FROM secrets" is 21
  // bytes.
  EXPECT_NE(std::string::npos, log.find("DatabaseService:40 DBManager::query ,sql bytes:21, answer bytes:"));
  EXPECT_NE(std::string::npos, log.find(", code:1"));
  // The pieces' sizes are summed without any separator: 37 + 14 = 51.
  EXPECT_NE(std::string::npos, log.find("DBManager::query refused, 2 pieces, bytes:51"));
  // Likewise "/tmp/a" and "b.db" give 6 + 4 = 10.
  EXPECT_NE(std::string::npos, log.find("DBManager::open refused, 2 pieces, bytes:10"));
  // Refused pieces are counted, but their text is never written out.
  EXPECT_EQ(std::string::npos, log.find("DELETE"));
  EXPECT_EQ(std::string::npos, log.find("wow"));
  // Neither the statements nor the rows reach the log.
  EXPECT_EQ(std::string::npos, log.find("secrets"));
  EXPECT_EQ(std::string::npos, log.find("hunter2"));
}

TEST_F(ServicesTest, AppVersionWithoutAConfigurationFile) {
  // Saves the variable so it can be restored afterwards. A null result from getenv means it was
  // unset, and it is unset again at the end.
  const char* before = std::getenv("KORVEL_PROCESS_PATH");
  const std::string kept = before ? before : "";
  ASSERT_EQ(0, setenv("KORVEL_PROCESS_PATH", (TempFolder() + "/").c_str(), 1));
  EXPECT_EQ("0 {\"version\":\"0.0.0.0\",\"versionInt\":0}",
            Answer("SystemService", L"getAppVersion"));
  if (before) {
    setenv("KORVEL_PROCESS_PATH", kept.c_str(), 1);
  } else {
    unsetenv("KORVEL_PROCESS_PATH");
  }
}

TEST_F(ServicesTest, EnvironmentWithoutValues) {
  // A locale without a region, no preferred language: empty members.
  macos_test::SetCurrentLocaleIdentifier("fr");
  macos_test::SetPreferredLanguages({});
  // The old text must be replaced, not kept or appended to.
  std::wstring result = L"old text";
  pontis::Environment::getCountryCode(result);
  EXPECT_EQ(L"{\"countrycode\":\"\"}", result);
  pontis::Environment::getSysCurrentLang(result);
  EXPECT_EQ(L"{\"langcode\":\"\"}", result);
  // A value of the wrong kind under "AppleLanguages" is no language either.
  NSUserDefaults::standardUserDefaults()->setObject(
      NSString::stringWithUTF8String("en").get(), "AppleLanguages");
  pontis::Environment::getSysCurrentLang(result);
  EXPECT_EQ(L"{\"langcode\":\"\"}", result);

  // The screen's frame, truncated; none without a main screen.
  macos_test::SetMainScreen(NSMakeRect(0, 0, 1440.5, 900.9), NSMakeRect(0, 0, 1440.5, 877));
  int width = -1, height = -1;
  pontis::Environment::getSceenInfo(width, height);
  EXPECT_EQ(1440, width);
  EXPECT_EQ(900, height);
  // With no screens, both outputs are set to 0 rather than left at 1440 and 900.
  macos_test::SetScreens({});
  pontis::Environment::getSceenInfo(width, height);
  EXPECT_EQ(0, width);
  EXPECT_EQ(0, height);
}

TEST_F(ServicesTest, EthernetAddressOfThePrimaryInterfaceOnly) {
  // Baseline for the check in each case that the lookup leaves no handle open.
  const long handles = macos_test::IOKitHandleCount();
  // Each case gives interfaces as a name, address bytes and two flags. Only interfaces with the
  // first flag set are considered, and only when the second flag is also set and the address has
  // six bytes. Otherwise the call returns false and leaves the text as it was.
  struct Case {
    std::vector<macos_test::NetworkInterface> interfaces;
    bool found;
    std::wstring text;
  } cases[] = {
      {{{"en1", {1, 2, 3, 4, 5, 6}, false, true}, {"en0", {0, 0x1c, 0x42, 0xab, 0xcd, 0xef}, true, true}},
       true, L"00:1c:42:ab:cd:ef"},
      // Of several primary interfaces the last one's address is taken.
      {{{"en0", {1, 2, 3, 4, 5, 6}, true, true}, {"en2", {0xa, 0xb, 0xc, 0xd, 0xe, 0xf}, true, true}},
       true, L"0a:0b:0c:0d:0e:0f"},
      // A primary interface whose controller has no address: nothing read.
      {{{"en0", {}, true, true}}, false, L"unchanged"},
      {{{"en0", {1, 2, 3}, true, true}}, false, L"unchanged"},
      {{{"en0", {1, 2, 3, 4, 5, 6}, true, false}}, false, L"unchanged"},
      {{{"en1", {1, 2, 3, 4, 5, 6}, false, true}}, false, L"unchanged"},
      {{}, false, L"unchanged"},
  };
  for (const Case& c : cases) {
    // Each case replaces the whole set of fake interfaces, so no interface carries over from the
    // previous case.
    macos_test::SetNetworkInterfaces(c.interfaces);
    std::wstring text = L"unchanged";
    EXPECT_EQ(c.found, pontis::Environment::GetEthernetMAC(text));
    EXPECT_EQ(c.text, text);
    EXPECT_EQ(handles, macos_test::IOKitHandleCount());  // every handle given back
  }
}

}  // namespace
}  // namespace dispatch_test
