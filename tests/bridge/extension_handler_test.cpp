// The extension's functions as pages call them, the requests they send and
// the replies that reach the page's callbacks.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_test_support.h"
#include "include/cef_process_message.h"
#include "macos/NSEvent.h"
#include "macos/Testing.h"

namespace {

namespace fs = std::filesystem;
using bridge_test::DescribeList;

// The page receives entries from index 1 on, so ReplyList(0, {Int(0), Str("s"), Int(2)}) reaches
// the callback as [0,"s",2].
CefRefPtr<CefListValue> ReplyList(int id, std::vector<CefRefPtr<CefValue>> rest = {}) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, id);
  for (size_t i = 0; i < rest.size(); ++i) list->SetValue(i + 1, rest[i]);
  return list;
}

// Int and Str box single values for ReplyList's trailing entries.
CefRefPtr<CefValue> Int(int v) {
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetInt(v);
  return value;
}
CefRefPtr<CefValue> Str(const std::string& v) {
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetString(v);
  return value;
}

class ExtensionHandlerTest : public bridge_test::PageWithExtension {
 protected:
  // Each test starts on the app's index.html, which later tests show is trusted. record(tag) makes
  // a callback that appends "tag:" plus the reply's JSON to the page's replies array.
  void SetUp() override {
    PageWithExtension::SetUp();
    OpenPage(bridge_test::AppHtmlUrl() + "index.html");
    Run("var replies = []; function record(tag) {"
        " return function (r) { replies.push(tag + ':' + JSON.stringify(r)); }; } ''");
  }

  // An index past the sent messages gives "(not sent)", so a missing request fails the comparison
  // instead of indexing out of range.
  std::string Sent(size_t i) {
    if (i >= browser_->sent.size()) return "(not sent)";
    return browser_->sent[i].message->GetName().ToString() + " " +
           DescribeList(browser_->sent[i].message->GetArgumentList());
  }

  // Replies are joined with " | " in the order the callbacks ran.
  std::string Replies() { return Run("replies.join(' | ')"); }

  // The log lines of refused extension calls, each with its line end.
  std::vector<std::string> Refusals() {
    std::vector<std::string> found;
    for (const std::string& line : LogLines()) {
      // The appended line end lets a check require that the page address is the last thing on the
      // line.
      if (line.find("extension call refused") != std::string::npos) found.push_back(line + "\n");
    }
    return found;
  }

  std::string File(const std::string& name) { return tempDir_ + "/" + name; }
  // Paths go into script as single-quoted literals exactly as they stand.
  static std::string Quoted(const std::string& text) { return "'" + text + "'"; }
  void Write(const std::string& name, const std::string& text) {
    // Binary mode keeps the bytes unchanged on both write and read.
    std::ofstream(File(name), std::ios::binary) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Wrong or missing arguments get fixed answers: false, -1 or 0 for the queries, and 3 for the
// actions, while 2 comes from a real failure and 0 means done. A String object is not taken as a
// path. None of these calls sends a message.
TEST_F(ExtensionHandlerTest, FileFunctionsAndTheirFixedAnswers) {
  Write("five.txt", "12345");
  fs::create_directories(File("dir"));
  const std::string five = Quoted(File("five.txt"));
  const std::string missing = Quoted(File("missing.txt"));
  struct Case {
    std::string call;
    std::string expected;
  } cases[] = {
      {"Pontis.FileExist(" + five + ")", "true"},
      {"Pontis.FileExist(" + missing + ")", "false"},
      {"Pontis.FileExist()", "false"},
      {"Pontis.FileExist(1)", "false"},
      {"Pontis.FileExist(" + five + ", " + five + ")", "false"},
      {"Pontis.GetFileSize(" + five + ")", "5"},
      {"Pontis.GetFileSize(" + missing + ")", "-1"},
      {"Pontis.GetFileSize(new String('x'))", "0"},
      {"Pontis.OpenFile(" + five + ")", "0"},
      {"Pontis.OpenFile(" + missing + ")", "2"},  // ENOENT from the library
      {"Pontis.OpenFile()", "3"},
      {"Pontis.OpenFolder(" + Quoted(File("dir")) + ")", "0"},
      {"Pontis.OpenFolder(null)", "3"},
      {"Pontis.DeleteFile(" + missing + ")", "2"},
      {"Pontis.DeleteFile({})", "3"},
      {"Pontis.CopyFile(" + five + ")", "3"},
      {"Pontis.CopyFile(" + five + ", 7)", "3"},
      {"Pontis.SaveFile(" + Quoted(File("s.txt")) + ")", "3"},
      {"Pontis.SaveFile(" + Quoted(File("s.txt")) + ", ['x'])", "3"},
      {"typeof Pontis.GetDirectoryContent(" + Quoted(File("dir")) + ")", "undefined"},
      {"JSON.stringify(Pontis.GetDirectoryContent())", "[]"},
      {"JSON.stringify(Pontis.GetDirectoryContent(1, 2))", "[]"},
      {"JSON.stringify(Pontis.GetSystemFonts('any', 1))", "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Run(c.call)) << c.call;
  EXPECT_TRUE(browser_->sent.empty());
}

TEST_F(ExtensionHandlerTest, FilesAreWrittenCopiedAndDeleted) {
  const std::string saved = File("caf\u00e9.txt");
  EXPECT_EQ("0", Run("Pontis.SaveFile(" + Quoted(saved) + ", 'h\u00e9llo \\u2603')"));
  EXPECT_EQ("h\u00e9llo \u2603", Read(saved));
  EXPECT_EQ("0", Run("Pontis.CopyFile(" + Quoted(saved) + ", " + Quoted(File("copy.txt")) + ")"));
  EXPECT_EQ("h\u00e9llo \u2603", Read(File("copy.txt")));
  EXPECT_EQ("0", Run("Pontis.DeleteFile(" + Quoted(File("copy.txt")) + ")"));
  EXPECT_FALSE(fs::exists(File("copy.txt")));
}

TEST_F(ExtensionHandlerTest, CapsLockStateWhateverTheArguments) {
  // The answer follows the modifier flags alone, so arguments are ignored. Shift without caps lock
  // gives false, and the flags are cleared at the end for later tests.
  macos_test::SetModifierFlags(NSEventModifierFlagCapsLock);
  EXPECT_EQ("true", Run("Pontis.IsCapsLockPressed()"));
  EXPECT_EQ("true", Run("Pontis.IsCapsLockPressed(1, 'x')"));
  macos_test::SetModifierFlags(NSEventModifierFlagShift);
  EXPECT_EQ("false", Run("Pontis.IsCapsLockPressed()"));
  macos_test::SetModifierFlags(0);
}

TEST_F(ExtensionHandlerTest, UnknownNamesAreNotHandled) {
  CefRefPtr<CefV8Value> retval = CefV8Value::CreateInt(42);
  CefString exception;
  // Names are matched case-sensitively, and an unhandled call leaves retval (42) and exception
  // untouched.
  EXPECT_FALSE(handler_->Execute("fileExist", nullptr, {}, retval, exception));
  EXPECT_FALSE(handler_->Execute("Nope", nullptr, {}, retval, exception));
  EXPECT_EQ(42, retval->GetIntValue());
  EXPECT_TRUE(exception.empty());
  // The script declares exactly the served functions, on one frozen object.
  EXPECT_EQ("CallAyncMethod,CopyFile,DeleteFile,FileExist,GetDirectoryContent,GetFileSize,"
            "GetSystemFonts,IsCapsLockPressed,JSCommond,OpenFile,OpenFolder,SaveFile|true",
            Run("Object.keys(Pontis).sort().join() + '|' + Object.isFrozen(Pontis)"));
  // Neither assignment has any effect: the object is frozen, and the global name still reaches it.
  EXPECT_EQ("true", Run("Pontis.FileExist = null; window.Pontis = 1;"
                        " typeof Pontis.FileExist === 'function'"));
}

TEST_F(ExtensionHandlerTest, CommandRequestAndReply) {
  // A request is laid out as [id, has callback, then the page's arguments]. It goes to the browser
  // process, and the callback waits under id 0.
  EXPECT_EQ("undefined", Run("Pontis.JSCommond('App', 'clearUserData', record('a'))"));
  ASSERT_EQ(1u, browser_->sent.size());
  EXPECT_EQ(PID_BROWSER, browser_->sent[0].target);
  EXPECT_EQ("JSCommond LIST[INT 0,BOOL true,STRING App,STRING clearUserData]", Sent(0));
  EXPECT_EQ(1, handler_->NextCallbackId());
  EXPECT_EQ(1u, handler_->PendingCallbacks().count(0));

  // The page receives the reply from index 1 on; a second reply with the
  // same id finds nothing.
  EXPECT_TRUE(Reply(ReplyList(0, {Int(0), Str("s"), Int(2)})));
  EXPECT_EQ("a:[0,\"s\",2]", Replies());
  EXPECT_TRUE(handler_->PendingCallbacks().empty());
  // The id is gone after the first reply, so the second is still taken as handled (true) but
  // reaches no callback.
  EXPECT_TRUE(Reply(ReplyList(0, {Int(5)})));
  EXPECT_EQ("a:[0,\"s\",2]", Replies());
}

// Ids count every request sent, with or without a callback. A function counts as the callback only
// after other arguments; alone it converts as an empty dictionary. Undefined in the middle leaves
// NULL because a later entry pads past it, while a trailing undefined adds nothing.
TEST_F(ExtensionHandlerTest, RequestLayouts) {
  struct Case {
    const char* call;
    const char* sent;
  } cases[] = {
      {"Pontis.JSCommond('App', 'setUserData', 'k', 'v', function () {})",
       "JSCommond LIST[INT 0,BOOL true,STRING App,STRING setUserData,STRING k,STRING v]"},
      // Without a callback nothing waits, and the id is still used up.
      {"Pontis.JSCommond('App', 'setUserData', 'k', 'v')",
       "JSCommond LIST[INT 1,BOOL false,STRING App,STRING setUserData,STRING k,STRING v]"},
      // A lone function is an argument, not a callback.
      {"Pontis.JSCommond(function () {})", "JSCommond LIST[INT 2,BOOL false,DICT{}]"},
      {"Pontis.JSCommond('M', 'm', 1, undefined, 3)",
       "JSCommond LIST[INT 3,BOOL false,STRING M,STRING m,INT 1,NULL,INT 3]"},
      {"Pontis.JSCommond('M', 'm', undefined)", "JSCommond LIST[INT 4,BOOL false,STRING M,STRING m]"},
      {"Pontis.JSCommond('Window', 'Open', 'file:///x.html', 'main',"
       " {width: 800, frame: false, pos: [1, 2.5]}, function () {})",
       "JSCommond LIST[INT 5,BOOL true,STRING Window,STRING Open,STRING file:///x.html,"
       "STRING main,DICT{frame:BOOL false,pos:LIST[INT 1,DOUBLE 2.5],width:DOUBLE 800}]"},
      {"Pontis.CallAyncMethod('Any', 7, null, function () {})",
       "CallAyncMethod LIST[INT 6,BOOL true,STRING Any,INT 7,NULL]"},
      {"Pontis.JSCommond()", "JSCommond LIST[INT 7,BOOL false]"},
  };
  size_t i = 0;
  // i advances in step with the sent messages, one per call.
  for (const Case& c : cases) {
    Run(c.call);
    EXPECT_EQ(c.sent, Sent(i++)) << c.call;
  }
  // Eight requests used ids 0 to 7; only the three with callbacks (0, 5 and 6) wait, listed in
  // ascending order.
  EXPECT_EQ(8, handler_->NextCallbackId());
  std::vector<int> waiting;
  for (const auto& entry : handler_->PendingCallbacks()) waiting.push_back(entry.first);
  EXPECT_EQ((std::vector<int>{0, 5, 6}), waiting);
}

TEST_F(ExtensionHandlerTest, EachCallbackGetsItsOwnReply) {
  Run("Pontis.JSCommond('App', 'a', record('first'));"
      "Pontis.JSCommond('App', 'b', record('second'))");
  ASSERT_EQ(2u, browser_->sent.size());
  EXPECT_EQ(0, browser_->sent[0].message->GetArgumentList()->GetInt(0));
  EXPECT_EQ(1, browser_->sent[1].message->GetArgumentList()->GetInt(0));
  // Replies arrive in reverse order and still reach the callback whose id they carry.
  Reply(ReplyList(1, {Int(4)}));
  Reply(ReplyList(0, {Int(0)}));
  EXPECT_EQ("second:[4] | first:[0]", Replies());
}

// NaN fails conversion, so the callback gets [10] at once. Nothing is sent, no id is used, and one
// log line names argument index 2, counting 'App' as 0 and 'set' as 1.
TEST_F(ExtensionHandlerTest, ArgumentThatFailsToConvertAnswersTen) {
  Run("Pontis.JSCommond('App', 'x', record('ok'))");  // id 0
  const size_t linesBefore = LogLines().size();
  Run("Pontis.JSCommond('App', 'set', {v: NaN}, record('bad'))");
  EXPECT_EQ("bad:[10]", Replies());
  EXPECT_EQ(1u, browser_->sent.size());
  EXPECT_EQ(1, handler_->NextCallbackId());
  EXPECT_EQ(1u, handler_->PendingCallbacks().size());  // only the first call's
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(linesBefore + 1, lines.size());
  EXPECT_NE(std::string::npos, lines.back().find("[2]"));
  EXPECT_NE(std::string::npos, lines.back().find("ClientExtensionHandler:"));
  EXPECT_NE(std::string::npos, lines.back().find("invalid parameters, index: 2"));

  // Without a callback only the line; the next request reuses the id.
  Run("Pontis.JSCommond(NaN)");
  EXPECT_NE(std::string::npos, LogLines().back().find("invalid parameters, index: 0"));
  EXPECT_EQ("bad:[10]", Replies());
  Run("Pontis.JSCommond('App', 'y')");
  EXPECT_EQ("JSCommond LIST[INT 1,BOOL false,STRING App,STRING y]", Sent(1));
}

// A request that is not sent keeps no callback and uses no id; the first accepted request
// afterwards still gets id 0, and only its callback runs.
TEST_F(ExtensionHandlerTest, NothingIsKeptWhenNothingIsSent) {
  // No browser behind the page.
  contextBrowser_ = nullptr;
  Run("Pontis.JSCommond('App', 'x', record('nobrowser'))");
  EXPECT_TRUE(browser_->sent.empty());
  EXPECT_EQ(0, handler_->NextCallbackId());
  EXPECT_TRUE(handler_->PendingCallbacks().empty());

  // A browser that refuses the message.
  contextBrowser_ = browser_;
  browser_->accept = false;
  Run("Pontis.JSCommond('App', 'x', record('refused'))");
  EXPECT_EQ(0, handler_->NextCallbackId());
  EXPECT_TRUE(handler_->PendingCallbacks().empty());

  browser_->accept = true;
  Run("Pontis.JSCommond('App', 'x', record('sent'))");
  Reply(ReplyList(0, {Int(0)}));
  EXPECT_EQ("sent:[0]", Replies());
}

TEST_F(ExtensionHandlerTest, RepliesThatNameNoRequestAreIgnored) {
  Run("Pontis.JSCommond('App', 'x', record('a'))");
  CefRefPtr<CefListValue> empty = CefListValue::Create();
  CefRefPtr<CefListValue> textId = CefListValue::Create();
  textId->SetString(0, "0");
  CefRefPtr<CefListValue> doubleId = CefListValue::Create();
  doubleId->SetDouble(0, 0.0);
  // A reply needs an INT id at index 0 that is waiting. An empty list, a string "0", a double 0.0
  // and an unknown 99 are all consumed (true) but run nothing.
  EXPECT_TRUE(Reply(empty));
  EXPECT_TRUE(Reply(textId));
  EXPECT_TRUE(Reply(doubleId));
  EXPECT_TRUE(Reply(ReplyList(99, {Int(0)})));
  EXPECT_EQ("", Replies());
  EXPECT_EQ(1u, handler_->PendingCallbacks().size());

  // Other messages are not the handler's.
  CefRefPtr<CefProcessMessage> other = CefProcessMessage::Create("InvokeCallbacks");
  other->GetArgumentList()->SetInt(0, 0);
  // Even with id 0 in place, a message of another name is not taken (false) and the waiting entry
  // stays.
  EXPECT_FALSE(handler_->OnProcessMessageReceived(browser_, PID_BROWSER, other));
  EXPECT_EQ(1u, handler_->PendingCallbacks().size());
}

TEST_F(ExtensionHandlerTest, CallbackMayCallAgain) {
  // The callback sends the next command; its own entry is already gone and
  // the new one waits under the next id.
  Run("var chain = 0; function again(r) { replies.push('again:' + JSON.stringify(r));"
      " if (++chain < 3) Pontis.JSCommond('App', 'next', again); }"
      "Pontis.JSCommond('App', 'first', again)");
  // Each round has exactly one entry waiting, under the id of the latest request, because the
  // callback's own entry is removed before it sends the next one.
  for (int id = 0; id < 3; ++id) {
    ASSERT_EQ(1u, handler_->PendingCallbacks().size());
    EXPECT_EQ(1u, handler_->PendingCallbacks().count(id));
    Reply(ReplyList(id, {Int(id)}));
  }
  EXPECT_EQ("again:[0] | again:[1] | again:[2]", Replies());
  EXPECT_EQ(3u, browser_->sent.size());
  EXPECT_TRUE(handler_->PendingCallbacks().empty());
}

TEST_F(ExtensionHandlerTest, ReplyArrivingDuringItsOwnCallbackIsIgnored) {
  // A browser that answers at once, and answers the first request twice.
  browser_->onSend = [this](CefRefPtr<CefProcessMessage> message) {
    // The fake browser reacts only to the request with id 1, which the first callback sends from
    // inside itself.
    if (message->GetArgumentList()->GetInt(0) != 1) return;
    // Id 0's entry was removed before its callback ran, so this repeat reply finds nothing and
    // "a:" appears once.
    Reply(ReplyList(0, {Int(7)}));
    Reply(ReplyList(1, {Int(1)}));
  };
  Run("Pontis.JSCommond('App', 'a', function (r) {"
      " replies.push('a:' + JSON.stringify(r)); Pontis.JSCommond('App', 'b', record('b')); })");
  Reply(ReplyList(0, {Int(0)}));
  // Clearing onSend stops the lambda, which captures this, from firing on later sends.
  browser_->onSend = nullptr;
  EXPECT_EQ("a:[0] | b:[1]", Replies());
  EXPECT_TRUE(handler_->PendingCallbacks().empty());
}

TEST_F(ExtensionHandlerTest, ReleasedPageLosesItsCallbacks) {
  Run("Pontis.JSCommond('App', 'x', record('old'))");
  ASSERT_EQ(1u, handler_->PendingCallbacks().size());
  // Reloading creates a new script context, dropping the old page's callbacks along with SetUp's
  // replies and record, which is why the next script defines replies again.
  OpenPage(bridge_test::AppHtmlUrl() + "index.html");  // a reload
  EXPECT_TRUE(handler_->PendingCallbacks().empty());
  Run("var replies = []; Pontis.JSCommond('App', 'y', function (r) {"
      " replies.push('new:' + JSON.stringify(r)); })");
  // Whichever id the new request got, exactly one of these two replies reaches it, and the old
  // callback never runs.
  EXPECT_TRUE(Reply(ReplyList(0, {Int(0)})));
  EXPECT_TRUE(Reply(ReplyList(1, {Int(0)})));
  EXPECT_EQ("new:[0]", Replies());
}

TEST_F(ExtensionHandlerTest, ReplyForAPageWithoutBrowserRunsNothing) {
  Run("Pontis.JSCommond('App', 'x', record('a'))");
  contextBrowser_ = nullptr;
  // With no browser behind the page, the reply is consumed and its entry removed, but the callback
  // is not run.
  EXPECT_TRUE(Reply(ReplyList(0, {Int(0)})));
  contextBrowser_ = browser_;
  EXPECT_EQ("", Replies());
  EXPECT_TRUE(handler_->PendingCallbacks().empty());
}

// A page from outside the app's folder gets the same fixed answers as bad arguments, even for caps
// lock while it is on. No file changes, no message is sent, and no id is used.
TEST_F(ExtensionHandlerTest, UntrustedPagesGetTheFixedAnswers) {
  browser_->id = 7000;  // counted apart from what other tests refused
  Write("five.txt", "12345");
  const std::string five = Quoted(File("five.txt"));
  OpenPage("https://evil.example.com/page.html?session=secret#frag");
  Run("var replies = [];");
  macos_test::SetModifierFlags(NSEventModifierFlagCapsLock);
  struct Case {
    std::string call;
    std::string expected;
  } cases[] = {
      {"Pontis.FileExist(" + five + ")", "false"},
      {"Pontis.GetFileSize(" + five + ")", "0"},
      {"Pontis.OpenFile(" + five + ")", "3"},
      {"Pontis.OpenFolder(" + Quoted(tempDir_) + ")", "3"},
      {"Pontis.DeleteFile(" + five + ")", "3"},
      {"Pontis.CopyFile(" + five + ", " + Quoted(File("c.txt")) + ")", "3"},
      {"Pontis.SaveFile(" + Quoted(File("w.txt")) + ", 'x')", "3"},
      {"JSON.stringify(Pontis.GetDirectoryContent(" + Quoted(tempDir_) + "))", "[]"},
      {"Pontis.IsCapsLockPressed()", "false"},
      {"JSON.stringify(Pontis.GetSystemFonts())", "[]"},
      {"typeof Pontis.JSCommond('App', 'quit', function (r) { replies.push(r); })",
       "undefined"},
      {"typeof Pontis.CallAyncMethod('x', function (r) { replies.push(r); })", "undefined"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Run(c.call)) << c.call;
  macos_test::SetModifierFlags(0);

  EXPECT_TRUE(fs::exists(File("five.txt")));
  EXPECT_FALSE(fs::exists(File("c.txt")));
  EXPECT_FALSE(fs::exists(File("w.txt")));
  EXPECT_TRUE(browser_->sent.empty());
  EXPECT_EQ(0, handler_->NextCallbackId());
  EXPECT_TRUE(handler_->PendingCallbacks().empty());
  EXPECT_EQ("", Run("replies.join()"));

  // The refusal is logged, naming the page without its query and fragment.
  const std::vector<std::string> lines = Refusals();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::string::npos, lines[0].find("[2]"));
  // The logged address is cut before its query and fragment, and the appended line end proves
  // nothing follows it.
  EXPECT_NE(std::string::npos,
            lines[0].find("extension call refused, the page is not trusted: "
                          "https://evil.example.com/page.html\n"))
      << lines[0];
  // No log line may carry the query's value.
  for (const std::string& line : LogLines()) EXPECT_EQ(std::string::npos, line.find("secret"));
}

// The refusals of a page's browser are logged at most once a second, also
// when the page loads itself again and again (each load a new script
// context); each line counts those left out before it, so none goes
// uncounted.
TEST_F(ExtensionHandlerTest, APageLoadingItselfAgainGetsARefusalLineASecond) {
  browser_->id = 7001;  // counted apart from what other tests refused
  // The elapsed time bounds the refusal lines: at most one per started second, plus the first.
  const auto start = std::chrono::steady_clock::now();
  const int kDocuments = 200;
  for (int d = 0; d < kDocuments; ++d) {
    OpenPage("https://evil.example.com/page.html?n=" + std::to_string(d));
    // Each document makes two refused calls, so 200 documents give 400 refusals.
    Run("Pontis.FileExist('x'); Pontis.JSCommond('App', 'quit')");
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - start).count();
  const size_t during = Refusals().size();
  EXPECT_GE(during, 1u);
  EXPECT_LE(during, static_cast<size_t>(seconds) + 1);

  // A second later the next refusal is logged, with the count of those
  // left out before it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  OpenPage("https://evil.example.com/other.html");
  Run("Pontis.OpenFile('x')");
  const std::vector<std::string> lines = Refusals();
  ASSERT_EQ(during + 1, lines.size());
  // The trailing " (" shows that the new line carries a count of refusals left out.
  EXPECT_NE(std::string::npos, lines.back().find(": https://evil.example.com/other.html ("))
      << lines.back();
  uint64_t counted = lines.size();
  for (const std::string& line : lines) {
    const size_t open = line.rfind(" (");
    if (open != std::string::npos && line.find(" more left out)", open) != std::string::npos)
      counted += std::stoull(line.substr(open + 2));
  }
  // Lines plus left-out counts must total every refusal: 400 during the loop and 1 after, so 401.
  EXPECT_EQ(2u * kDocuments + 1, counted);
}

// A page may get hold of another page's functions. A call is the calling
// page's: an untrusted page calling a trusted page's function is refused.
TEST_F(ExtensionHandlerTest, ACallIsTheCallingPagesNotTheFunctions) {
  OpenPage(bridge_test::AppHtmlUrl() + "index.html");
  CefRefPtr<CefFrame> strangerFrame =
      new bridge_test::StubFrame("https://evil.example.com/page.html");
  page::PageScriptHost::Options options;
  // The stranger's calls resolve to the same browser but to a frame with an untrusted address, so
  // trust is judged from the calling context's frame.
  options.on_context_created = [&](CefRefPtr<CefV8ContextImpl> context) {
    cefv8::ContextOwner owner;
    owner.browser = [this]() { return contextBrowser_; };
    owner.frame = [strangerFrame]() { return strangerFrame; };
    context->SetOwner(std::move(owner));
  };
  page::PageScriptHost stranger("https://evil.example.com/page.html", options);
  ASSERT_TRUE(stranger.LoadHtml("<html><body></body></html>"));

  // The trusted page's own functions, handed to the stranger.
  CefRefPtr<CefV8Value> pontis = PageContext()->GetGlobal()->GetValue("Pontis");
  ASSERT_TRUE(pontis && pontis->IsObject());
  stranger.Context()->GetGlobal()->SetValue("borrowed", pontis, V8_PROPERTY_ATTRIBUTE_NONE);
  CefRefPtr<CefV8Value> retval;
  CefRefPtr<CefV8Exception> exception;
  ASSERT_TRUE(stranger.Context()->Eval(
      "var got = []; borrowed.JSCommond('App', 'quit', function (r) { got.push(r); });"
      " borrowed.SaveFile(" + Quoted(File("w.txt")) + ", 'x')",
      "", 1, retval, exception));
  // The script's last expression is SaveFile, whose refusal answer is 3.
  EXPECT_EQ(3, retval->GetIntValue());
  EXPECT_TRUE(browser_->sent.empty());
  EXPECT_FALSE(fs::exists(File("w.txt")));

  // The trusted page calling them itself is served.
  Run("Pontis.JSCommond('App', 'quit', function (r) {})");
  EXPECT_EQ(1u, browser_->sent.size());
  // The stranger's page is released before the test ends.
  stranger.Release();
}

TEST_F(ExtensionHandlerTest, PagesOutsideTheHtmlFolderAreNotTrusted) {
  // This path enters the html folder and then leaves it through "..", and it is still refused, so
  // trust is not judged from the path text's start.
  const std::string config = std::string("file://") + PONTIS_TEST_APP_DIR +
                             "/Contents/Resources/html/../config/page.html";
  for (const std::string& url : {config, std::string("about:blank"),
                                 std::string("file:///tmp/page.html")}) {
    OpenPage(url);
    EXPECT_EQ("3", Run("Pontis.SaveFile(" + Quoted(File("w.txt")) + ", 'x')")) << url;
    Run("Pontis.JSCommond('App', 'x')");
  }
  EXPECT_FALSE(fs::exists(File("w.txt")));
  EXPECT_TRUE(browser_->sent.empty());

  OpenPage("client://app/index.html");
  Run("Pontis.JSCommond('App', 'x')");
  EXPECT_EQ(1u, browser_->sent.size());
}

}  // namespace
