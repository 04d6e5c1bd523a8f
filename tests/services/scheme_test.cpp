// The client scheme: the URL grammar, the splitting rule, the resource
// handler's protocol, and requests served through the engine on its IO
// thread for trusted and untrusted pages.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "ClientScheme.h"
#include "CommandErrorCode.h"
#include "dispatch_test_support.h"
#include "include/cef_scheme.h"
#include "sarn/Log.h"
#include "service/ServiceManager.h"
#include "utils/PageTrust.h"
#include "utils/StringSplit.h"

namespace dispatch_test {
namespace {

using WStrings = std::vector<std::wstring>;

TEST(SplitTest, PiecesBetweenDelimiters) {
  struct Case {
    std::string text;
    std::string delimiter;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", "$", {}},
      {"abc", "$", {"abc"}},
      {"$a$", "$", {"", "a", ""}},
      {"a!!!b", "!!!", {"a", "b"}},
      {"a!!!", "!!!", {"a", ""}},
      {"a!!!!b", "!!!", {"a", "!b"}},
      {"!!!!!!", "!!!", {"", "", ""}},
      {"main$show", "$", {"main", "show"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " at " + c.delimiter);
    std::vector<std::string> pieces = {"kept"};
    StringUtil::Split(c.text, c.delimiter, pieces);
    std::vector<std::string> expected = {"kept"};  // never cleared
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(expected, pieces);
    // The same rule for wide text.
    WStrings wide;
    StringUtil::Split(CefString(c.text).ToWString(), CefString(c.delimiter).ToWString(), wide);
    ASSERT_EQ(c.pieces.size(), wide.size());
    for (size_t i = 0; i < wide.size(); ++i) EXPECT_EQ(c.pieces[i], CefString(wide[i]).ToString());
  }
}

TEST(ClientSchemeUrlTest, Grammar) {
  struct Case {
    std::string url;  // decoded
    bool parsed;
    std::wstring service;
    std::wstring method;
    WStrings args;
  } cases[] = {
      {"client://javascript/Window.hasWindow.x?main", true, L"Window", L"hasWindow", {L"main"}},
      {"client://javascript/S.m.x?a!!!b", true, L"S", L"m", {L"a", L"b"}},
      {"client://javascript/S.m.x?a!!!", true, L"S", L"m", {L"a", L""}},
      {"client://javascript/S.m.x?a!!!!b", true, L"S", L"m", {L"a", L"!b"}},
      {"client://javascript/S.m.x?!!!b", true, L"S", L"m", {L""}},
      {"client://javascript/S.m.x?!x", true, L"S", L"m", {L""}},
      {"client://javascript/S.m.x?", true, L"S", L"m", {}},
      // A NUL right after the "?" ends the arguments before they start.
      {std::string("client://javascript/S.m.x?\0a!!!b", 32), true, L"S", L"m", {}},
      {std::string("client://javascript/S.m.x?a\0!!!b", 32), true, L"S", L"m",
       {std::wstring(L"a\0", 2), L"b"}},
      {"client://javascript/S.m.anything/else?", true, L"S", L"m", {}},
      // The second "." after the "?": the method takes the "?".
      {"client://javascript/Window.hasWindow?main.x", true, L"Window", L"hasWindow?main",
       {L"main.x"}},
      // The arguments start after the first "?" of the whole URL.
      {"client://x?y/client://javascript/S.m.x?z", true, L"S", L"m", {L"y/client://javascript/S.m.x?z"}},
      // An empty service name matches the grammar; the request still fails.
      {"client://javascript/.x.y?", true, L"", L"x", {}},
      {"client://javascript/S.m.x?gr\xc3\xbc\xc3\x9f" "e", true, L"S", L"m", {L"gr\u00fc\u00dfe"}},
      {"client://javascript/Window.hasWindow?main", false, L"", L"", {}},
      {"client://javascript/Window.hasWindow.x", false, L"", L"", {}},
      {"client://other/S.m.x?", false, L"", L"", {}},
      {"", false, L"", L"", {}},
  };
  CefRefPtr<pontis::ClientSchemeHandler> handler =
      new pontis::ClientSchemeHandler(nullptr, true, std::string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::wstring service = L"-";
    std::wstring method = L"-";
    WStrings args;
    handler->ParseUrl(c.url, service, method, args);
    if (!c.parsed) {
      EXPECT_EQ(L"-", service);  // untouched
      EXPECT_EQ(L"-", method);
      EXPECT_TRUE(args.empty());
      continue;
    }
    EXPECT_EQ(c.service, service);
    EXPECT_EQ(c.method, method);
    EXPECT_EQ(c.args, args);
  }
}

class RecordingCallback : public CefCallback {
 public:
  void Continue() override { ++continued; }
  void Cancel() override { ++canceled; }
  std::atomic<int> continued{0};
  std::atomic<int> canceled{0};
  IMPLEMENT_REFCOUNTING(RecordingCallback);
};

// Answers its one method with a fixed text.
class FixedService : public pontis::Observer {
 public:
  explicit FixedService(std::wstring text) : text_(std::move(text)) {}
  int processMessage(const std::wstring& method, const std::vector<std::wstring>& args,
                     std::wstring& result) override {
    if (method != L"get") return pontis::UnknownMethod;
    if (args.size() > 1) return pontis::BadArguments;
    result = text_;
    return pontis::NoError;
  }

 private:
  std::wstring text_;
};

class ClientSchemeTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    services()->registerSerivce("Fixed", new FixedService(L"gr\u00fc\u00dfe \u2713"));
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("client", "",
                                                new pontis::ClientSchemeHandlerFactory()));
  }
  void TearDown() override {
    services()->unRegisterSerivce("Fixed", nullptr);
    shell()->SetCefBrowser(nullptr);
    DispatchTest::TearDown();
  }
  static pontis::ServiceManager* services() { return shell()->GetServiceManager(); }

  // "<status> <body>" of a handler whose request has been continued.
  static std::string Answer(CefRefPtr<CefResourceHandler> handler) {
    CefRefPtr<CefResponse> response = CefResponse::Create();
    int64 length = 0;
    CefString redirect;
    handler->GetResponseHeaders(response, length, redirect);
    std::string body(static_cast<size_t>(length), '\0');
    int read = 0;
    if (length > 0) handler->ReadResponse(&body[0], static_cast<int>(length), read, nullptr);
    return std::to_string(response->GetStatus()) + " " + body.substr(0, static_cast<size_t>(read));
  }

  // Serves |url| as the engine serves a page's request of |browser|.
  cef_engine::ResourceResult Fetch(CefRefPtr<CefBrowser> browser, const std::string& url) {
    cef_engine::ResourceResult result;
    bool done = false;
    cef_engine::FetchResource(browser ? browser->GetIdentifier() : 0, url,
                              [&](cef_engine::ResourceResult r) {
                                result = r;
                                done = true;
                              });
    Run();
    EXPECT_TRUE(done);
    return result;
  }
};

TEST_F(ClientSchemeTest, HandlerHandsOutTheBodyInPiecesWithItsHead) {
  CefRefPtr<pontis::ClientSchemeHandler> handler =
      new pontis::ClientSchemeHandler(nullptr, true, std::string());
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL("client://javascript/Fixed%2Eget.x%3F");  // decoded before parsing
  CefRefPtr<RecordingCallback> callback = new RecordingCallback();
  ASSERT_TRUE(handler->ProcessRequest(request, callback.get()));
  EXPECT_EQ(1, callback->continued.load());

  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64 length = -1;
  CefString redirect = "unchanged";
  handler->GetResponseHeaders(response, length, redirect);
  EXPECT_EQ(200, response->GetStatus());
  EXPECT_EQ("text/html", response->GetMimeType().ToString());
  EXPECT_EQ("*", response->GetHeader("Access-Control-Allow-Origin").ToString());
  CefResponse::HeaderMap headers;
  response->GetHeaderMap(headers);
  EXPECT_EQ(1u, headers.size());
  EXPECT_EQ("unchanged", redirect.ToString());
  const std::string expected = "gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93";
  EXPECT_EQ(static_cast<int64>(expected.size()), length);  // bytes, not characters

  std::string body;
  char piece[4];
  int read = -1;
  while (handler->ReadResponse(piece, sizeof piece, read, callback.get())) {
    ASSERT_GT(read, 0);
    ASSERT_LE(read, 4);
    body.append(piece, static_cast<size_t>(read));
  }
  EXPECT_EQ(0, read);
  EXPECT_EQ(expected, body);
  EXPECT_EQ(1, callback->continued.load());  // ReadResponse never uses it
}

TEST_F(ClientSchemeTest, StatusFollowsTheServicesAnswer) {
  Fake fake = AddFake(L"main");
  struct Case {
    std::string url;
    bool handled;
    int status;
    std::string body;
  } cases[] = {
      {"client://javascript/Fixed.get.x?", true, 200, "gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93"},
      {"client://javascript/Fixed.get.x?a!!!b", true, 400, ""},
      {"client://javascript/Fixed.other.x?", true, 404, ""},
      {"client://javascript/fixed.get.x?", true, 404, ""},  // names are case-sensitive
      {"client://javascript/Window.hasWindow.x?main", true, 200, "true"},
      {"client://javascript/Window.hasWindow.x?", true, 400, ""},
      {"client://javascript/Window.hasWindow?main", false, 0, ""},
      {"client://javascript/Window.hasWindow.x", false, 0, ""},
      {"client://javascript/.x.y?", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    cef_engine::ResourceResult r = Fetch(fake.browser, c.url);
    EXPECT_EQ(c.handled, r.handled);
    if (!r.handled) continue;
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.body, r.body);
    EXPECT_EQ("text/html", r.mime_type);
  }
  // Window calls act on the browser of the request.
  EXPECT_EQ(fake.browser->GetIdentifier(), shell()->currentBrowser()->GetIdentifier());
}

TEST_F(ClientSchemeTest, UntrustedPagesAndRequestsWithoutAFrameAreRefused) {
  Fake fake = AddFake(L"main");
  const std::string untrusted = "file://" + TempFolder() + "/page.html";
  std::ofstream(TempFolder() + "/page.html") << "<html></html>";
  CefRefPtr<CefBrowser> stranger = LooseBrowser(untrusted + "?secret=1");
  ASSERT_TRUE(Fetch(fake.browser, "client://javascript/Fixed.get.x?").handled);
  ASSERT_EQ(fake.browser->GetIdentifier(), shell()->currentBrowser()->GetIdentifier());

  cef_engine::ResourceResult r =
      Fetch(stranger, "client://javascript/SystemService.getEthernetMAC.x?query-text");
  EXPECT_FALSE(r.handled);
  EXPECT_TRUE(r.body.empty());
  // The stranger does not become the browser the window service acts on.
  EXPECT_EQ(fake.browser->GetIdentifier(), shell()->currentBrowser()->GetIdentifier());
  // A request of no browser has no frame.
  EXPECT_FALSE(Fetch(nullptr, "client://javascript/Fixed.get.x?").handled);

  const std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find("[2]"));
  EXPECT_NE(std::string::npos, log.find("client request refused, the page is not trusted: " + untrusted));
  EXPECT_EQ(std::string::npos, log.find("query-text"));
  EXPECT_EQ(std::string::npos, log.find("secret"));
}

// The answer of a window call waiting for the UI thread is about the
// browser that asked, not about the one of the latest request.
// A window call answers for the browser of its own request, whatever
// requests of another window arrived on the IO thread before its turn on
// the UI thread, or while it runs.
TEST_F(ClientSchemeTest, AWindowCallAnswersForItsOwnBrowser) {
  Fake main = AddFake(L"main");
  main.window->frame = {40, 50, 640, 480};
  Fake other = AddFake(L"other");
  CefRefPtr<pontis::ClientSchemeHandlerFactory> factory = new pontis::ClientSchemeHandlerFactory();
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL("client://javascript/Window.GetWindowPos.x?");
  auto requestOf = [&](CefRefPtr<CefBrowser> browser) {
    return factory->Create(browser, browser->GetMainFrame(), "client", request);
  };
  // The other window asks just as the main window's call begins.
  bool asked = false;
  InterposeWindowService([&](scoped_refptr<CefBrowser> asking) {
    if (asked || !asking || !asking->IsSame(main.browser)) return;
    asked = true;
    RunOnThread(TID_IO, [&] { requestOf(other.browser); });
  });

  // Requests arrive on the IO thread; their window calls wait there until
  // the other window's request has arrived too.
  cef_engine::HoldTasks(TID_UI, TID_IO);
  CefRefPtr<CefResourceHandler> first, second;
  CefRefPtr<RecordingCallback> firstDone = new RecordingCallback();
  CefRefPtr<RecordingCallback> secondDone = new RecordingCallback();
  RunOnThread(TID_IO, [&] {
    first = requestOf(main.browser);
    EXPECT_TRUE(first->ProcessRequest(request, firstDone.get()));
  });
  RunOnThread(TID_IO, [&] {
    second = requestOf(other.browser);
    EXPECT_TRUE(second->ProcessRequest(request, secondDone.get()));
  });
  EXPECT_EQ(2u, cef_engine::HeldTaskCount(TID_UI));
  cef_engine::ReleaseHeldTasks(TID_UI);
  Run();
  EXPECT_TRUE(asked);
  ASSERT_EQ(1, firstDone->continued.load());
  ASSERT_EQ(1, secondDone->continued.load());
  EXPECT_EQ("200 [40,50,640,480]", Answer(first));
  EXPECT_EQ("200 [10,20,300,200]", Answer(second));
}

// A window call that waited while its browser closed finds no window and
// reads nothing of the closed browser's view.
TEST_F(ClientSchemeTest, WindowCallsQueuedForABrowserThatClosedFindNoWindow) {
  Fake main = AddFake(L"main");
  CefRefPtr<CefBrowser> browser = main.browser;
  ASSERT_TRUE(shell()->clientHandler()->IsOpen(browser));
  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(cef_engine::RunUntil([&] { return !shell()->clientHandler()->IsOpen(browser); }));
  Run();
  struct Case {
    const char* url;
    const char* body;
  } cases[] = {
      {"client://javascript/Window.GetWindowPos.x?", "200 []"},
      {"client://javascript/Window.GetWindowUserData.x?", "200 "},
      {"client://javascript/Window.GetTrayPos.x?", "200 "},
      {"client://javascript/Window.hasWindow.x?main", "200 true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CefRefPtr<pontis::ClientSchemeHandler> handler =
        new pontis::ClientSchemeHandler(browser, true, std::string());
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(c.url);
    CefRefPtr<RecordingCallback> callback = new RecordingCallback();
    ASSERT_TRUE(handler->ProcessRequest(request, callback.get()));
    Run();
    ASSERT_EQ(1, callback->continued.load());
    EXPECT_EQ(c.body, Answer(handler.get()));
  }
}

// A page outside the application may send as many requests with as long an
// address as it likes: the log grows by a few short lines.
TEST_F(ClientSchemeTest, RefusalsOfOnePageLogALittle) {
  const std::string page = "file://" + TempFolder() + "/" + std::string(65536, 'p') + ".html";
  std::ofstream(TempFolder() + "/" + std::string(200, 'p') + ".html") << "<html></html>";
  CefRefPtr<CefBrowser> stranger = LooseBrowser(page);
  CefRefPtr<CefFrame> frame = stranger->GetMainFrame();
  ASSERT_EQ(page, frame->GetURL().ToString());
  CefRefPtr<pontis::ClientSchemeHandlerFactory> factory = new pontis::ClientSchemeHandlerFactory();
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL("client://javascript/SystemService.getTimeZone.x?");
  const std::string logFile = TempFolder() + "/logs/" + sarn::kLogFileName;
  const auto start = std::chrono::steady_clock::now();
  const uintmax_t before = std::filesystem::exists(logFile) ? std::filesystem::file_size(logFile) : 0;
#if defined(__SANITIZE_THREAD__)
  const int kRequests = 300;  // each refusal reads a 64 KiB address: slow there
#else
  const int kRequests = 2000;
#endif
  for (int i = 0; i < kRequests; ++i) {
    CefRefPtr<CefResourceHandler> handler = factory->Create(stranger, frame, "client", request);
    CefRefPtr<RecordingCallback> callback = new RecordingCallback();
    ASSERT_FALSE(handler->ProcessRequest(request, callback.get()));
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  const uintmax_t grown = std::filesystem::file_size(logFile) - before;
  // Each line well under 1 KiB, one a second at most, whatever the machine's
  // pace; without either bound the requests would write megabytes.
  EXPECT_LE(grown, static_cast<uintmax_t>(seconds + 1) * 1024u);
  const std::string log = LogText();
  size_t lines = 0;
  for (size_t at = log.find("client request refused"); at != std::string::npos;
       at = log.find("client request refused", at + 1))
    ++lines;
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, static_cast<size_t>(seconds) + 1);
  EXPECT_NE(std::string::npos, log.find("...[cut, " + std::to_string(page.size()) + " bytes]"));
  EXPECT_EQ(std::string::npos, log.find(std::string(pontis::PageTrust::kLogBytes, 'p')));
}

TEST_F(ClientSchemeTest, WindowCallsRunOnTheUIThreadAndEndWhenDone) {
  Fake fake = AddFake(L"main");
  CefRefPtr<pontis::ClientSchemeHandler> handler =
      new pontis::ClientSchemeHandler(fake.browser, true, std::string());
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL("client://javascript/Window.GetWindowPos.x?");
  CefRefPtr<RecordingCallback> callback = new RecordingCallback();
  shell()->SetCefBrowser(nullptr);  // a later request replaced it meanwhile
  // Answered at once; the window call waits for the UI thread's turn.
  ASSERT_TRUE(handler->ProcessRequest(request, callback.get()));
  EXPECT_EQ(0, callback->continued.load());
  Run();
  EXPECT_EQ(1, callback->continued.load());
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64 length = 0;
  CefString redirect;
  handler->GetResponseHeaders(response, length, redirect);
  EXPECT_EQ(200, response->GetStatus());
  EXPECT_EQ(static_cast<int64>(std::string("[10,20,300,200]").size()), length);

  // A request cancelled before its turn makes no call, and still ends.
  CefRefPtr<pontis::ClientSchemeHandler> second =
      new pontis::ClientSchemeHandler(fake.browser, true, std::string());
  request->SetURL("client://javascript/Window.GetWindowPos.x?");
  CefRefPtr<RecordingCallback> secondCallback = new RecordingCallback();
  ASSERT_TRUE(second->ProcessRequest(request, secondCallback.get()));
  second->Cancel();
  Run();
  EXPECT_EQ(1, secondCallback->continued.load());
  second->GetResponseHeaders(response, length, redirect);
  EXPECT_EQ(0, length);
}

}  // namespace
}  // namespace dispatch_test
