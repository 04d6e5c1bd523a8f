// The browser-side dispatcher: message intake and header checks, who may
// command, the "App" and "Log" modules, the replies, the global events and
// the upload event.
#include <thread>

#include "CommandErrorCode.h"
#include "browser/WindowExtension.h"
#include "dispatch_test_support.h"

namespace dispatch_test {
namespace {

using Sent = std::vector<std::string>;

// Each test starts with a recording window registered as "self", whose browser shows a trusted
// page, so commands sent from self_.browser pass the page check and reach the modules.
class ExtensionTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    // Made before every test body, so the log, the registry entry and the browser exist for each
    // case; the "Window" cases read from this registry.
    self_ = AddFake(L"self");
  }

  // Sends a command from |browser| and answers the replies it got.
  std::vector<std::string> Command(CefRefPtr<CefBrowser> browser, int id, bool waits,
                                   const std::string& module, const std::string& method,
                                   const Values& params,
                                   const std::string& name = "JSCommond") {
    // Clears what earlier commands recorded, so RepliesTo returns only this command's replies.
    Forget();
    // Deliver hands the message over at once and must report it taken; replies may be posted
    // rather than sent, so Run() drains the loop before they are read.
    EXPECT_TRUE(Deliver(browser, Message(name, CommandArgs(id, waits, module, method, params))));
    Run();
    return RepliesTo(browser);
  }

  // Each recorded message becomes "<name> <described arguments>", for example "InvokeCallback [INT
  // 3,INT 0]", so whole reply sequences compare as plain strings.
  static Sent RepliesTo(CefRefPtr<CefBrowser> browser) {
    std::vector<std::string> replies;
    for (const auto& message : NewMessages(browser))
      replies.push_back(message->GetName().ToString() + " " +
                        Describe(message->GetArgumentList()));
    return replies;
  }

  // Only for replies that carry an id and a code: Reply(3, 0) gives "InvokeCallback [INT 3,INT
  // 0]". Replies with a result, such as the GetWindowHwnd case, are written out in full.
  static std::string Reply(int id, int code) {
    return "InvokeCallback [INT " + std::to_string(id) + ",INT " + std::to_string(code) + "]";
  }

  Fake self_;
};

TEST_F(ExtensionTest, ModulesMethodsAndTheirCodes) {
  using pontis::BadArguments;
  using pontis::UnknownMethod;
  using pontis::UnknownModule;
  // A case gives the message name, module, method and parameters, and the exact replies expected
  // when the sender waits; an empty list means no reply at all.
  const struct {
    const char* message;
    const char* module;
    const char* method;
    Values params;
    Sent replies;
  } cases[] = {
      {"JSCommond", "window", "SetSize", {V(1), V(2)}, {Reply(3, UnknownModule)}},
      {"JSCommond", "Nope", "x", {}, {Reply(3, UnknownModule)}},
      {"JSCommond", "Log", "write", {V("text")}, {Reply(3, 0)}},
      {"JSCommond", "Log", "write", {V("text"), V(1)}, {Reply(3, 0)}},
      {"JSCommond", "Log", "write", {V(1)}, {Reply(3, BadArguments)}},
      {"JSCommond", "Log", "Write", {V("text")}, {Reply(3, BadArguments)}},
      {"JSCommond", "Log", "write", {}, {Reply(3, BadArguments)}},
      {"JSCommond", "App", "quit", {}, {Reply(3, UnknownMethod)}},
      {"JSCommond", "App", "setUserData", {V("k"), V("v"), V("extra")},
       {Reply(3, BadArguments)}},
      {"JSCommond", "App", "setUserData", {V("k"), V(1)}, {Reply(3, BadArguments)}},
      {"JSCommond", "App", "DispatchGlobalEvent", {V("e"), V(List({}))},
       {Reply(3, BadArguments)}},
      {"JSCommond", "App", "DispatchGlobalEvent", {V("e")}, {Reply(3, BadArguments)}},
      {"JSCommond", "App", "Uploadlog", {V(1), V(Dict({}))}, {Reply(3, BadArguments)}},
      {"JSCommond", "App", "Uploadlog", {V("http://127.0.0.1:1/"), V(Dict({})), V(1)},
       {Reply(3, BadArguments)}},
      {"JSCommond", "Window", "Nope", {}, {Reply(3, UnknownMethod)}},
      {"JSCommond", "Window", "GetWindowHwnd", {V("nobody")},
       {"InvokeCallback [INT 3,INT 0,STRING \"0\"]"}},
      {"JSCommond", "Window", "SetSize", {V(1.5), V(2)}, {Reply(3, BadArguments)}},
      {"JSCommond", "Window", "GetDroppedFiles", {},
       {"InvokeCallback [INT 3,INT 9,STRING \"\"]"}},
      // Dialog commands are answered by their panel, never from here.
      {"JSCommond", "Dialog", "RunOpenDialog", {V("t"), V(List({}))}, {}},
      {"JSCommond", "Dialog", "Nope", {}, {}},
      {"CallNativeMethodAync", "App", "anything", {V(1)}, {Reply(3, 0)}},
      {"CallNativeMethodAync", "Database", "", {}, {Reply(3, 0)}},
      {"CallNativeMethodAync", "Window", "SetSize", {V(1), V(2)}, {Reply(3, UnknownModule)}},
  };
  // Each case is sent twice, as id 3 waiting and as id 4 not waiting; the window log is cleared
  // first so a change made by one case is never charged to another.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.message) + " " + c.module + "." + c.method);
    log.clear();
    EXPECT_EQ(c.replies, Command(self_.browser, 3, true, c.module, c.method, c.params,
                                 c.message));
    // Only the "Window" module reaches a window, and here only to read.
    EXPECT_TRUE(log.empty());
    // Nobody waits: nobody is answered, whatever the outcome.
    EXPECT_TRUE(Command(self_.browser, 4, false, c.module, c.method, c.params, c.message)
                    .empty());
  }
  // No case stored "k" and no Dialog case opened a panel, so the default "none" comes back and the
  // panel list is empty.
  EXPECT_EQ(std::wstring(L"none"), shell()->getUserData(L"k", L"none"));
  EXPECT_EQ(0u, macos_test::OpenPanels().size());
}

// Names that differ only in case, an empty name, and names of other flows are left for other
// delegates: none is taken, none is answered, and the "App.Quit" inside never starts closing.
TEST_F(ExtensionTest, OnlyItsTwoMessagesAreTaken) {
  for (const char* name : {"CallAyncMethod", "InvokeCallback", "jscommond", ""}) {
    SCOPED_TRACE(name);
    Forget();
    EXPECT_FALSE(Deliver(self_.browser, Message(name, CommandArgs(1, true, "App", "Quit", {}))));
    EXPECT_TRUE(NewMessages(self_.browser).empty());
  }
  EXPECT_FALSE(shell()->clientHandler()->IsClosing());
}

// Headers with a wrong count or wrong types (a double id, an integer waits flag, a non-string
// method) are logged with their length; "JSCommond" ones are still taken, "CallNativeMethodAync"
// ones are not, and neither kind is ever answered.
TEST_F(ExtensionTest, ABadHeaderIsLoggedAndNeverAnswered) {
  const struct {
    const char* message;
    Values args;
    bool taken;
    const char* line;
  } cases[] = {
      {"JSCommond", {V(1), V(true), V("App")}, true,
       "JSCommond message argument error, argLen: 3"},
      {"JSCommond", {V(1.0), V(true), V("App"), V("Quit")}, true,
       "JSCommond message argument error, argLen: 4"},
      {"JSCommond", {V(1), V(1), V("App"), V("Quit"), V(2)}, true,
       "JSCommond message argument error, argLen: 5"},
      {"JSCommond", {}, true, "JSCommond message argument error, argLen: 0"},
      {"CallNativeMethodAync", {V(1.0), V(true), V("App"), V("x")}, false,
       "OnNativeMethondMessageReceived message argument error, argLen: 4"},
      {"CallNativeMethodAync", {V(1), V(true), V("App"), V(2)}, false,
       "OnNativeMethondMessageReceived message argument error, argLen: 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Forget();
    EXPECT_EQ(c.taken, Deliver(self_.browser, Message(c.message, List(c.args))));
    Run();
    EXPECT_TRUE(NewMessages(self_.browser).empty());
    const std::string text = LogText();
    // ASSERT stops this case when the "WindowExtension:" tag is missing, since the finer checks
    // below would then be meaningless.
    const size_t at = text.find(std::string("WindowExtension:"));
    ASSERT_NE(std::string::npos, at);
    // The trailing newline makes the logged line match whole, so "argLen: 4" cannot match a longer
    // number.
    EXPECT_NE(std::string::npos, text.find(std::string(c.line) + "\n"));
    EXPECT_NE(std::string::npos, text.find("[2]"));
  }
  EXPECT_FALSE(shell()->clientHandler()->IsClosing());
}

TEST_F(ExtensionTest, UntrustedPagesAreRefusedLoggedAndAnsweredBadArguments) {
  // Pages outside the bundle's html folder: another origin, a file elsewhere, and two paths that
  // climb out of the folder with ".." written plainly or percent-encoded.
  const std::string pages[] = {
      "https://example.com/page?token=secret#frag",
      "file:///tmp/elsewhere.html",
      TrustedUrl("../config/config.xml"),
      TrustedUrl("%2e%2e/%2e%2e/x.html"),
  };
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    CefRefPtr<CefBrowser> browser = LooseBrowser(page);
    ASSERT_TRUE(browser);
    // A refused command gets BadArguments whatever its module or message name, and a non-waiting
    // Quit is neither answered nor run.
    const Sent refused = {Reply(5, pontis::BadArguments)};
    EXPECT_EQ(refused, Command(browser, 5, true, "App", "setUserData", {V("k"), V("v")}));
    EXPECT_EQ(refused, Command(browser, 5, true, "Dialog", "RunSelectFolderDialog", {V("/")}));
    EXPECT_EQ(refused, Command(browser, 5, true, "Window", "HideAll", {}));
    EXPECT_EQ(refused, Command(browser, 5, true, "App", "x", {}, "CallNativeMethodAync"));
    EXPECT_TRUE(Command(browser, 6, false, "App", "Quit", {}).empty());
  }
  EXPECT_EQ(std::wstring(L"none"), shell()->getUserData(L"k", L"none"));
  // Refused commands never reach a window, so the recording log stays empty.
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(0u, macos_test::OpenPanels().size());
  EXPECT_FALSE(shell()->clientHandler()->IsClosing());
  const std::string text = LogText();
  // The refusal line keeps the URL only up to its path: query and fragment are cut off, so the
  // query's text never appears in the log.
  EXPECT_NE(std::string::npos,
            text.find("command refused, the page is not trusted: https://example.com/page\n"));
  EXPECT_EQ(std::string::npos, text.find("secret"));
}

// A non-ASCII value set through the command reads back unchanged as a wide string; clearUserData
// ignores its parameter and removes the key, so the default "gone" is returned afterwards.
TEST_F(ExtensionTest, UserDataIsSetAndCleared) {
  EXPECT_EQ(Sent{Reply(1, 0)},
            Command(self_.browser, 1, true, "App", "setUserData", {V("key"), V("välue")}));
  EXPECT_EQ(std::wstring(L"välue"), shell()->getUserData(L"key", L""));
  EXPECT_EQ(Sent{Reply(2, 0)},
            Command(self_.browser, 2, true, "App", "clearUserData", {V("ignored")}));
  EXPECT_EQ(std::wstring(L"gone"), shell()->getUserData(L"key", L"gone"));
}

// Quit ignores extra parameters and still answers first; then every browser, the loose one
// included, is closed and the engine is asked to quit.
TEST_F(ExtensionTest, QuitWithExtraParametersQuits) {
  CefRefPtr<CefBrowser> other = LooseBrowser();
  EXPECT_EQ(Sent{Reply(8, 0)}, Command(self_.browser, 8, true, "App", "Quit", {V(1), V("x")}));
  EXPECT_TRUE(shell()->clientHandler()->IsClosing());
  EXPECT_EQ(0u, shell()->clientHandler()->BrowserCount());
  EXPECT_TRUE(cef_engine::QuitRequested());
}

TEST_F(ExtensionTest, GlobalEventsReachEveryApplicationPageWithTheirNameKeptInsideItsString) {
  CefRefPtr<CefBrowser> other = LooseBrowser();
  // A page from elsewhere hears none of the application's events.
  CefRefPtr<CefBrowser> outsider = LooseBrowser("https://example.com/page.html");
  const struct {
    std::string name;
    CefRefPtr<CefDictionaryValue> data;
    std::string script;
  } cases[] = {
      {"Ping", Dict({}),
       "var e = new CustomEvent('Ping',{detail:{data: {}},});document.dispatchEvent(e);"},
      {"x');alert(1);//\\\r\n", Dict({{"n", V(1.5)}, {"s", V("a\"b")}}),
       "var e = new CustomEvent('x\\');alert(1);//\\\\\\r\\n',{detail:{data: "
       "{\"n\": 1.5,\"s\": \"a\\\"b\",}},});document.dispatchEvent(e);"},
      {"\xE2\x80\xA8", Dict({{"f", V(true)}}),
       "var e = new CustomEvent('\\u2028',{detail:{data: {\"f\": 1,}},});"
       "document.dispatchEvent(e);"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // The reply comes after the event, which is sent for the renderer to
    // run only in a trusted page.
    const Sent sent =
        Command(self_.browser, 1, true, "App", "DispatchGlobalEvent", {V(c.name), V(c.data)});
    // Two messages: first the script for the renderer, then the reply.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(Reply(1, 0), sent[1]);
    // Every browser showing a trusted page, self and the loose one alike, gets the same script;
    // the outsider gets none, and nothing goes out as an ordinary script.
    EXPECT_EQ(std::vector<std::string>{c.script}, NewTrustedScripts(self_.browser));
    EXPECT_EQ(std::vector<std::string>{c.script}, NewTrustedScripts(other));
    EXPECT_TRUE(NewTrustedScripts(outsider).empty());
    EXPECT_TRUE(NewScripts(self_.browser).empty());
  }
}

// Only string entries survive; number, double, list and boolean entries are dropped, and a null
// dictionary gives an empty map.
TEST_F(ExtensionTest, DictionaryToMapKeepsTheTextEntries) {
  const std::map<std::string, std::string> expected = {{"a", "x"}, {"é", "ü"}};
  EXPECT_EQ(expected, pontis::WindowExtension::DictionaryToMap(Dict(
                          {{"a", V("x")}, {"n", V(1)}, {"d", V(1.5)}, {"é", V("ü")},
                           {"l", V(List({V("x")}))}, {"b", V(true)}})));
  EXPECT_TRUE(pontis::WindowExtension::DictionaryToMap(nullptr).empty());
}

// The upload result arrives on a worker thread; the event runs on the UI
// thread in every page, and not at all once the shell is quitting.
TEST_F(ExtensionTest, UploadResultsBecomeTheCompletionEventUntilTheShellQuits) {
  CefRefPtr<CefBrowser> other = LooseBrowser();
  scoped_refptr<pontis::WindowExtension> extension = new pontis::WindowExtension();
  Forget();
  // The result arrives off the UI thread, so the event is only posted: nothing has reached the
  // page until Run() drains the loop.
  std::thread worker([&] { extension->OnUploadResult(nullptr, "ok \"1\"\n\\"); });
  worker.join();
  EXPECT_TRUE(NewScripts(self_.browser).empty());
  Run();
  // The result text is escaped inside a JavaScript string: quotes become \", the newline \n and
  // the backslash \\.
  const std::string script =
      "var e = new CustomEvent('UploadLogComplete',{detail:{result: \"ok \\\"1\\\"\\n\\\\\"},});"
      "document.dispatchEvent(e);";
  EXPECT_EQ(std::vector<std::string>{script}, NewScripts(self_.browser));
  EXPECT_EQ(std::vector<std::string>{script}, NewScripts(other));

  Forget();
  // A result posted before Quit still finds the shell quitting when it runs, so no page receives
  // it.
  std::thread late([&] { extension->OnUploadResult(nullptr, "late"); });
  late.join();
  shell()->Quit();
  Run();
  EXPECT_TRUE(NewScripts(self_.browser).empty());
  shell()->Shutdown();
  // After the engine has gone nothing can be posted, and nothing breaks.
  std::thread after([&] { extension->OnUploadResult(nullptr, "after"); });
  after.join();
}

}  // namespace
}  // namespace dispatch_test
