// The client handler's callbacks about what a page does and shows: popups,
// downloads, context menus, tooltips, drags and the render handlers of
// windowless browsers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>

#include "../cef_engine/stream_server.h"
#include "CefClient.h"
#include "ClientScheme.h"
#include "browser/ClientHandler.h"
#include "browser/WindowManager.h"
#include "engine/cef_engine.h"
#include "include/cef_download_handler.h"
#include "include/cef_drag_data.h"
#include "include/cef_render_handler.h"
#include "macos/Testing.h"
#include "renderer/TrustedPageScripts.h"
#include "sarn/Log.h"
#include "shell_test_support.h"

namespace {

namespace fs = std::filesystem;
using shell_test::Answer;
using shell_test::FakeItem;
using shell_test::ShellTest;

// A registry window that keeps its tooltip and dropped files.
class KeepingWindow : public shell_test::TestWindow {
 public:
  using TestWindow::TestWindow;
  std::vector<std::wstring> tips;
  std::vector<std::string> dropped;
  void SetToolTip(const std::wstring& text) override { tips.push_back(text); }
  void SetDroppedFiles(const std::vector<CefString>& paths) override {
    for (const CefString& p : paths) dropped.push_back(p.ToString());
  }
};

// A request callback that only counts.
class CountingCallback : public CefCallback {
 public:
  int continued = 0;
  void Continue() override { ++continued; }
  void Cancel() override {}
  IMPLEMENT_REFCOUNTING(CountingCallback);
};

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A page the application trusts, and one it does not.
const char kTrustedPage[] = "client://app/index.html";
const char kWebPage[] = "http://127.0.0.1:9/page.html";

class ClientHandlerViewTest : public ShellTest {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "handler-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    temp_ = pattern;
    const char* old = getenv("XDG_DATA_HOME");
    if (old) oldData_ = old;
    hadData_ = old != nullptr;
    setenv("XDG_DATA_HOME", (temp_ + "/data").c_str(), 1);
    macos_test::ClearOpenedURLs();
    ShellTest::SetUp();
  }
  void TearDown() override {
    ShellTest::TearDown();
    if (hadData_)
      setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    std::error_code ignored;
    fs::remove_all(temp_, ignored);
  }
  std::string Temp() const { return temp_ + "/data/Orvanta/temp/"; }
  static std::vector<std::string> Opened() {
    std::vector<std::string> out;
    for (const auto& o : macos_test::OpenedURLs()) out.push_back(o.url + " " + o.bundleIdentifier);
    return out;
  }
  // What OnBeforeDownload chooses for a download from |url|.
  std::string Target(const std::string& url, const std::string& suggested = "", uint32 id = 1) {
    CefRefPtr<FakeItem> item = new FakeItem();
    item->url = url;
    item->id = id;
    CefRefPtr<Answer> answer = new Answer();
    handler()->OnBeforeDownload(nullptr, item.get(), suggested, answer.get());
    EXPECT_FALSE(answer->dialog);
    return answer->path;
  }

  // A download from |url| that the page in |browser| starts; the item
  // carries the path the handler chose.
  CefRefPtr<FakeItem> Begin(CefRefPtr<CefBrowser> browser, uint32 id, const std::string& url) {
    CefRefPtr<FakeItem> item = new FakeItem();
    item->id = id;
    item->url = url;
    CefRefPtr<Answer> answer = new Answer();
    handler()->OnBeforeDownload(browser, item.get(), "", answer.get());
    item->path = answer->path;
    return item;
  }
  void Report(CefRefPtr<CefBrowser> browser, CefRefPtr<FakeItem> item) {
    CefRefPtr<Answer> answer = new Answer();
    handler()->OnDownloadUpdated(browser, item.get(), answer.get());
  }
  void Finish(CefRefPtr<CefBrowser> browser, CefRefPtr<FakeItem> item) {
    item->in_progress = false;
    item->complete = true;
    Report(browser, item);
  }
  // The engine reports the download |id| complete.
  void End(uint32 id) {
    CefRefPtr<FakeItem> item = new FakeItem();
    item->id = id;
    Finish(nullptr, item);
  }
  // The browser's renderer reports the document its main frame now shows,
  // as TrustedPageScripts does when a document begins.
  static void ReportDocument(int browser_id, const std::string& document) {
    CefRefPtr<CefProcessMessage> report =
        CefProcessMessage::Create(pontis::TrustedPageScripts::kDocumentMessage);
    report->GetArgumentList()->SetString(0, document);
    EXPECT_TRUE(cef_engine::DeliverProcessMessageNow(browser_id, PID_RENDERER, report));
  }
  // The "DOWNFILE" scripts a browser's renderer has been sent, each with
  // the document it is meant for: "<document> <script>".
  static std::vector<std::string> Downfiles(int browser_id) {
    const std::optional<cef_engine::BrowserInfo> info = cef_engine::GetBrowserInfo(browser_id);
    std::vector<std::string> out;
    if (!info) return out;
    for (const auto& message : info->sent_messages) {
      if (message->GetName() != pontis::TrustedPageScripts::kRunMessage) continue;
      CefRefPtr<CefListValue> args = message->GetArgumentList();
      const std::string code = args->GetString(0).ToString();
      if (code.find("DOWNFILE") != std::string::npos)
        out.push_back(args->GetString(1).ToString() + " " + code);
    }
    return out;
  }

  std::string temp_;
  std::string oldData_;
  bool hadData_ = false;
};

TEST_F(ClientHandlerViewTest, PopupsOpenOutsideAsBrowsersOrNotAtAll) {
  const std::string pages = temp_ + "/Resources/html/page/";
  fs::create_directories(pages);
  std::ofstream(pages + "exists.html") << "<html></html>";
  std::ofstream(pages + "ex ists.html") << "<html></html>";
  const std::string file = "file://" + pages;
  struct Case {
    std::string url;
    bool handled;
    std::string opened;  // what reaches the external browser; "" for nothing
  };
  const Case cases[] = {
      {"https://example.com/x?y=1", true, "https://example.com/x?y=1"},
      {"http://a.invalid", true, "http://a.invalid"},
      {"mailto:a@b.invalid", true, "mailto:a@b.invalid"},
      {"HTTPS://Example.com", true, "HTTPS://Example.com"},
      {" https://example.com/\t", true, "https://example.com/"},
      // Any other scheme is dropped: a page decides the text.
      {"smb://share/x", true, ""},
      {"javascript:alert(1)", true, ""},
      {"FILE:///etc/hosts", true, ""},
      // A scheme followed by digits is still a scheme.
      {"javascript:1/alert(1)", true, ""},
      {"smb:445/fileserver/share", true, ""},
      {"tel:5551234", true, ""},
      {"facetime:5551234", true, ""},
      {"vnc:5900/host", true, ""},
      {"x-myapp:1/run?cmd=calc", true, ""},
      // Spaces and controls around it, or tabs inside, hide no scheme.
      {" javascript:alert(1)", true, ""},
      {"\x01javascript:alert(1)", true, ""},
      {"java\tscript:alert(1)", true, ""},
      // A web address without a host, or one whose scheme is left to the
      // reader.
      {"http:", true, ""},
      {"https:///", true, ""},
      {"http://user@:80/x", true, ""},
      {"//evil.example/x", true, ""},
      {"\\\\evil.example\\x", true, ""},
      // Without a scheme only a host name goes out, with what follows it.
      {"www.example.com/path", true, "www.example.com/path"},
      {"www.example.com", true, "www.example.com"},
      {"a-1.example?q=1", true, "a-1.example?q=1"},
      {"example.com#top", true, "example.com#top"},
      {"./x", true, ""},
      {"?x=javascript:1", true, ""},
      {"#javascript:1", true, ""},
      {"%2F%2Fevil.example/x", true, ""},
      {"javascript%3Aalert(1).x", true, ""},
      {"nodots/x.y", true, ""},
      {".example.com", true, ""},
      {"www..example.com", true, ""},
      {"example.com./x", true, ""},
      {"user@evil.example/x", true, ""},
      {"evil.example\\x", true, ""},
      {"b\xc3\xbc" "cher.example", true, ""},
      {file + "exists.html", false, ""},
      {file + "exists.html?x=1", false, ""},
      {file + "ex%20ists.html", false, ""},
      {file + "www.example.com/path?q=1", true, "www.example.com/path?q=1"},
      // Read as the scheme "host.example", as the system opener would.
      {file + "host.example:8080/x", true, ""},
      {file + "smb://host/share.x", true, ""},
      {file + "sms:5551234/x.y", true, ""},
      {file + "javascript:1/alert(1).x", true, ""},
      {file + "//evil.example/x", true, ""},
      {file + "mailto:a@b.invalid", true, "mailto:a@b.invalid"},
      {file + "./x", true, ""},
      // Without a "." the text is no address: the popup opens as a page.
      {file + "?x=javascript:1", false, ""},
      {file + "#javascript:1", false, ""},
      {file + "%2F%2Fevil.example/x", true, ""},
      {file + "javascript%3Aalert(1).x", true, ""},
      {file + "nodots", false, ""},
      {"file://" + temp_ + "/other/www.example.com", false, ""},
      {"chrome-devtools://devtools/devtools.html", false, ""},
  };
  // What is dropped is logged, as refusals are: at most a line a second.
  sarn::SetLogFolder(temp_ + "/logs");
  auto dropped = [] {
    std::ifstream in(sarn::LogFilePath());
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
      n += line.find("popup dropped, not opened outside: ") != std::string::npos;
    return n;
  };
  const auto start = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    macos_test::ClearOpenedURLs();
    EXPECT_EQ(c.handled, handler()->HandleURLProtocol(CefString(c.url).ToWString())) << c.url;
    const std::vector<std::string> expected =
        c.opened.empty() ? std::vector<std::string>{}
                         : std::vector<std::string>{c.opened + " com.apple.Safari"};
    EXPECT_EQ(expected, Opened()) << c.url;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(dropped(), 1u);
  EXPECT_LE(dropped(), static_cast<size_t>(seconds) + 1);
  sarn::SetLogFolder("");
  CefWindowInfo info;
  CefRefPtr<CefClient> client;
  CefBrowserSettings settings;
  EXPECT_TRUE(handler()->OnBeforePopup(nullptr, nullptr, CefString(), CefString(),
                                       WOD_NEW_POPUP, false, CefPopupFeatures(), info, client,
                                       settings, nullptr));
}

TEST_F(ClientHandlerViewTest, APopupLetThroughIsABrowserOfThisHandler) {
  const int opener = OpenBrowser();
  const std::string page = temp_ + "/Resources/html/page/p.html";
  fs::create_directories(fs::path(page).parent_path());
  std::ofstream(page) << "<html></html>";
  cef_engine::RequestPopup(opener, "file://" + page);
  cef_engine::RequestPopup(opener, "smb://host/share");
  cef_engine::RunUntilIdle();
  ASSERT_EQ(2u, cef_engine::LiveBrowserIds().size());
  const int popup = cef_engine::LiveBrowserIds().back();
  EXPECT_TRUE(cef_engine::GetBrowserInfo(popup)->is_popup);
  // Registered like any browser, under its own view.
  EXPECT_TRUE(handler()->GetBrowser(ViewOf(popup)));
  EXPECT_TRUE(Opened().empty());
}

// A page outside the application that opens popups of itself, each under
// another spelling of its address, and popups of those, still writes one
// refusal line a second of each kind in all; another page writes its own.
TEST_F(ClientHandlerViewTest, APageAndItsPopupsShareTheirRefusalLines) {
  // Pages that are not there: no script runs, only the addresses count.
  const std::string folder = temp_ + "/outside/";
  sarn::SetLogFolder(temp_ + "/logs");
  const auto start = std::chrono::steady_clock::now();
  const int opener = OpenBrowser("file://" + folder + "p.html");
  std::string spelling = "file://" + folder;
  for (int i = 0; i < 40; ++i) {
    spelling += "./";
    cef_engine::RequestPopup(opener, spelling + "p.html");
  }
  cef_engine::RunUntilIdle();
  std::vector<int> family = cef_engine::LiveBrowserIds();
  ASSERT_EQ(41u, family.size());
  // A popup's popup counts with the page that began it.
  cef_engine::RequestPopup(family.back(), "file://" + folder + "x/../p.html");
  cef_engine::RunUntilIdle();
  family = cef_engine::LiveBrowserIds();
  ASSERT_EQ(42u, family.size());

  CefRefPtr<pontis::ClientSchemeHandlerFactory> factory = new pontis::ClientSchemeHandlerFactory();
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL("client://javascript/SystemService.getTimeZone.x?");
  int stranger = 0;
  auto refuse = [&](int id) {
    CefRefPtr<CefBrowser> browser = cef_engine::GetBrowser(id);
    CefRefPtr<CefResourceHandler> answer =
        factory->Create(browser, browser->GetMainFrame(), "client", request);
    EXPECT_FALSE(answer->ProcessRequest(request, new CountingCallback()));
    cef_engine::RequestPopup(id, (id == stranger ? "smb://stranger/" : "smb://host/") +
                                     std::to_string(id));
  };
  for (int round = 0; round < 3; ++round) {
    for (int id : family) refuse(id);
  }
  cef_engine::RunUntilIdle();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - start).count();
  stranger = OpenBrowser("file://" + folder + "q.html");
  refuse(stranger);
  cef_engine::RunUntilIdle();

  std::ifstream in(sarn::LogFilePath());
  size_t requests = 0, popups = 0, bytes = 0, strangers = 0;
  for (std::string line; std::getline(in, line);) {
    const bool request = line.find("client request refused") != std::string::npos;
    const bool popup = line.find("popup dropped") != std::string::npos;
    if (line.find("q.html") != std::string::npos ||
        line.find("smb://stranger/") != std::string::npos) {
      strangers += request || popup;
      continue;
    }
    requests += request;
    popups += popup;
    if (request || popup) bytes += line.size() + 1;
  }
  sarn::SetLogFolder("");
  EXPECT_GE(requests, 1u);
  EXPECT_LE(requests, static_cast<size_t>(seconds) + 1);
  // (The first of them may be left out: earlier tests of this process had
  // browsers under the same numbers.)
  EXPECT_LE(popups, static_cast<size_t>(seconds) + 1);
  EXPECT_LE(bytes, (static_cast<size_t>(seconds) + 1) * 2 * 400);
  EXPECT_EQ(2u, strangers);
}

TEST_F(ClientHandlerViewTest, DownloadsGoToTheTempFolderUnderAName) {
  const struct {
    std::string url;
    std::string suggested;
    std::string name;
  } cases[] = {
      {"https://h.invalid/a/file.zip", "", "file.zip"},
      {"https://h.invalid/a/f.zip?token=1", "", "f.zip?token=1"},  // the query stays
      {"https://h.invalid/a/", "s.txt", "s.txt"},
      {"https://h.invalid/a/..", "s.txt", "s.txt"},
      {"https://h.invalid/a/.", "", "download"},
      {"https://h.invalid/a/", "x/../b.txt", "b.txt"},
      {"https://h.invalid/a/", "..", "download"},
      // Control bytes and spaces around a name go, those within it and
      // "\" become "_"; "." and ".." are refused once that is done.
      {"https://h.invalid/a/", "plain.txt\r\n", "plain.txt"},
      {"https://h.invalid/a/", "..\r\n", "download"},
      {"https://h.invalid/a/", " \x1b..\t", "download"},
      {"https://h.invalid/a/..\r\n", "s.txt", "s.txt"},
      {"https://h.invalid/a/ctl\x01\x7f.txt", "", "ctl__.txt"},
      {"https://h.invalid/a/x\\..\\y", "", "x_.._y"},
      {"https://h.invalid/a/", std::string("n\0ul.txt", 8), "n_ul.txt"},
      {"about:download", "abc.txt", "abc.txt"},  // no "/" at all
      // Over the file system's 255 bytes: a query loses its end; a name
      // without one, the end of its stem; no character is cut in two.
      {"https://h.invalid/f.zip?X-Amz-Signature=" + std::string(300, 's'), "",
       "f.zip?X-Amz-Signature=" + std::string(255 - 22, 's')},
      {"https://h.invalid/" + std::string(300, 'b') + ".pdf", "", std::string(251, 'b') + ".pdf"},
      {"https://h.invalid/" + Repeat("\xC3\xA9", 200) + ".txt", "",
       Repeat("\xC3\xA9", 125) + ".txt"},
      {"https://h.invalid/x." + std::string(300, 'e'), "", std::string(255, 'e')},
      {"https://h.invalid/" + std::string(255, 'n'), "", std::string(255, 'n')},
  };
  uint32 id = 100;
  for (const auto& c : cases) {
    EXPECT_EQ(Temp() + c.name, Target(c.url, c.suggested, ++id)) << c.url;
    // Each ends before the next, so no name is held.
    CefRefPtr<FakeItem> item = new FakeItem();
    item->id = id;
    item->in_progress = false;
    item->complete = true;
    CefRefPtr<Answer> answer = new Answer();
    handler()->OnDownloadUpdated(nullptr, item.get(), answer.get());
  }
}

TEST_F(ClientHandlerViewTest, NoDownloadReplacesAnotherOrAFileThere) {
  fs::create_directories(Temp());
  std::ofstream(Temp() + "report.pdf") << "old";
  EXPECT_EQ(Temp() + "report (1).pdf", Target("https://h.invalid/report.pdf", "", 1));
  // The first is still running: the second takes the next number.
  EXPECT_EQ(Temp() + "report (2).pdf", Target("https://h.invalid/report.pdf", "", 2));
  EXPECT_EQ(Temp() + "notes", Target("https://h.invalid/notes", "", 3));
  EXPECT_EQ(Temp() + "notes (1)", Target("https://h.invalid/notes", "", 4));
  // A long name keeps its number whole, within the limit.
  const std::string query = "?sig=" + std::string(300, 's');
  EXPECT_EQ(Temp() + ("f.zip" + query).substr(0, 255), Target("https://h.invalid/f.zip" + query, "", 10));
  EXPECT_EQ(Temp() + ("f (1).zip" + query).substr(0, 255),
            Target("https://h.invalid/f.zip" + query, "", 11));
  const std::string longName = std::string(260, 'b') + ".pdf";
  EXPECT_EQ(Temp() + std::string(251, 'b') + ".pdf", Target("https://h.invalid/" + longName, "", 12));
  EXPECT_EQ(Temp() + std::string(247, 'b') + " (1).pdf", Target("https://h.invalid/" + longName, "", 13));
  // An ended download frees its name.
  CefRefPtr<FakeItem> item = new FakeItem();
  item->id = 1;
  item->in_progress = false;
  item->canceled = true;
  CefRefPtr<Answer> answer = new Answer();
  handler()->OnDownloadUpdated(nullptr, item.get(), answer.get());
  EXPECT_EQ(Temp() + "report (1).pdf", Target("https://h.invalid/report.pdf", "", 5));
  EXPECT_EQ("old", [&] {
    std::ifstream in(Temp() + "report.pdf");
    std::string text;
    in >> text;
    return text;
  }());
}

TEST_F(ClientHandlerViewTest, ProgressReachesTheStartingPageOnly) {
  const int starter = OpenBrowser(kTrustedPage);
  const int other = OpenBrowser(kTrustedPage);
  ReportDocument(starter, "doc-1");
  ReportDocument(other, "doc-2");
  CefRefPtr<CefBrowser> browser = cef_engine::GetBrowser(starter);

  CefRefPtr<FakeItem> item = Begin(browser, 7, "https://h.invalid/a.zip");
  item->path = "/t/a.zip";
  item->speed = 2048;
  CefRefPtr<Answer> answer = new Answer();
  handler()->OnDownloadUpdated(browser, item.get(), answer.get());
  CefRefPtr<FakeItem> canceled = Begin(browser, 8, "https://h.invalid/b.zip");
  canceled->in_progress = false;
  canceled->canceled = true;
  handler()->OnDownloadUpdated(browser, canceled.get(), answer.get());
  item->in_progress = false;
  item->complete = true;
  item->percent = 100;
  handler()->OnDownloadUpdated(browser, item.get(), answer.get());
  item->valid = false;
  handler()->OnDownloadUpdated(browser, item.get(), answer.get());

  // Sent for the renderer to run only in the starting document.
  const std::vector<std::string> scripts = Downfiles(starter);
  ASSERT_EQ(3u, scripts.size());
  EXPECT_EQ(
      "doc-1 var e = new CustomEvent(\"DOWNFILE\",{detail:{\"id\":7,\"iscomplete\":0,"
      "\"orgpath\":\"https://h.invalid/a.zip\",\"perenct\":10,\"savepath\":\"/t/a.zip\","
      "\"speed\":2048.0,\"status\":1,\"totalbyte\":100.0}});document.dispatchEvent(e);",
      scripts[0]);
  EXPECT_NE(std::string::npos, scripts[1].find("\"status\":-1"));
  EXPECT_NE(std::string::npos, scripts[2].find("\"iscomplete\":1"));
  EXPECT_NE(std::string::npos, scripts[2].find("\"status\":0"));
  EXPECT_EQ(1, answer->cancels);
  EXPECT_TRUE(Downfiles(other).empty());
  EXPECT_TRUE(cef_engine::GetBrowserInfo(starter)->scripts.empty());
}

// As far as the browser process knows; the renderer has the last word
// (TrustedPageScriptsTest).
TEST_F(ClientHandlerViewTest, ProgressStopsOnceTheStartingPageHasGone) {
  const struct {
    const char* what;
    std::string page;  // where the download starts
    std::function<void(int)> then;
    size_t heard;  // "DOWNFILE" scripts of the three updates
  } cases[] = {
      {"stays", kTrustedPage, [](int) {}, 3},
      {"goes to a web page", kTrustedPage,
       [](int b) {
         cef_engine::GetBrowser(b)->GetMainFrame()->LoadURL(kWebPage);
         cef_engine::RunUntilIdle();
         ReportDocument(b, "web");
       },
       1},
      {"is loaded again", kTrustedPage,
       [](int b) {
         cef_engine::GetBrowser(b)->GetMainFrame()->LoadURL(kTrustedPage);
         cef_engine::RunUntilIdle();
         ReportDocument(b, "again");
       },
       1},
      {"is being replaced", kTrustedPage,
       [](int b) {
         cef_engine::GetBrowser(b)->GetMainFrame()->LoadURL(kTrustedPage);
         cef_engine::RunUntilIdle();
       },
       1},
      {"goes and comes back", kTrustedPage,
       [](int b) {
         cef_engine::GetBrowser(b)->GetMainFrame()->LoadURL(kWebPage);
         cef_engine::RunUntilIdle();
         ReportDocument(b, "web");
         cef_engine::GetBrowser(b)->GetMainFrame()->LoadURL(kTrustedPage);
         cef_engine::RunUntilIdle();
         ReportDocument(b, "back");
       },
       1},
      {"is not trusted", kWebPage, [](int) {}, 0},
  };
  uint32 id = 20;
  for (const auto& c : cases) {
    const int starter = OpenBrowser(c.page);
    ReportDocument(starter, "first");
    CefRefPtr<CefBrowser> browser = cef_engine::GetBrowser(starter);
    CefRefPtr<FakeItem> item = Begin(browser, ++id, "https://h.invalid/a.zip?token=secret");
    Report(browser, item);
    c.then(starter);
    item->percent = 50;
    Report(browser, item);
    Finish(browser, item);
    EXPECT_EQ(c.heard, Downfiles(starter).size()) << c.what;
    // It ended all the same: its name is free.
    EXPECT_EQ(0u, handler()->DownloadCount()) << c.what;
  }
  // A download that begins before the page has reported its document is
  // no document's.
  const int early = OpenBrowser(kTrustedPage);
  CefRefPtr<CefBrowser> browser = cef_engine::GetBrowser(early);
  CefRefPtr<FakeItem> item = Begin(browser, ++id, "https://h.invalid/a.zip");
  ReportDocument(early, "later");
  Report(browser, item);
  Finish(browser, item);
  EXPECT_TRUE(Downfiles(early).empty());
}

TEST_F(ClientHandlerViewTest, ABrowserClosedMidDownloadLeavesNoNameTaken) {
  const int first = OpenBrowser();
  CefRefPtr<CefBrowser> browser = cef_engine::GetBrowser(first);
  EXPECT_EQ(Temp() + "report.txt", Begin(browser, 1, "https://h.invalid/report.txt")->path);
  EXPECT_EQ(Temp() + "report (1).txt", Begin(browser, 2, "https://h.invalid/report.txt")->path);
  const int second = OpenBrowser();
  CefRefPtr<CefBrowser> staying = cef_engine::GetBrowser(second);
  CefRefPtr<FakeItem> kept = Begin(staying, 3, "https://h.invalid/notes.txt");
  browser->GetHost()->CloseBrowser(true);
  cef_engine::RunUntilIdle();
  ASSERT_FALSE(cef_engine::GetBrowser(first));
  // The other browser's download keeps its name; the closed one's are free.
  EXPECT_EQ(1u, handler()->DownloadCount());
  EXPECT_EQ(Temp() + "report.txt", Begin(staying, 4, "https://h.invalid/report.txt")->path);
  EXPECT_EQ(Temp() + "notes (1).txt", Begin(staying, 5, "https://h.invalid/notes.txt")->path);
}

// Serves each request its head and a first byte, and the rest once let go.
class HeldServer {
 public:
  explicit HeldServer(const std::string& body)
      : server_([this, body](const std::string&, const engine_test::StreamServer::Write& write) {
          write(engine_test::StreamServer::Head(body.size()) + body.substr(0, 1));
          std::unique_lock<std::mutex> lock(mutex_);
          released_.wait_for(lock, std::chrono::seconds(30), [&] { return go_; });
          lock.unlock();
          write(body.substr(1));
        }) {}
  ~HeldServer() { Release(); }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    go_ = true;
    released_.notify_all();
  }
  std::string Url(const std::string& path) const { return server_.Url(path); }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool go_ = false;
  engine_test::StreamServer server_;
};

constexpr int kFetchWaitMs = 30000;

// Fetches |url| through the engine for the page of browser |id|, with the
// handler deciding where it goes; the result once it has ended.
cef_engine::DownloadResult Fetch(int id, const std::string& url) {
  cef_engine::Download plan;
  plan.url = url;
  bool done = false;
  cef_engine::DownloadResult result;
  cef_engine::StartDownload(id, plan, [&](cef_engine::DownloadResult r) {
    result = r;
    done = true;
  });
  EXPECT_TRUE(cef_engine::RunUntil([&] { return done; }, kFetchWaitMs));
  return result;
}

TEST_F(ClientHandlerViewTest, AFetchUnderASignedAddressIsSaved) {
  HeldServer server("signed body");
  server.Release();
  const int id = OpenBrowser(kTrustedPage);
  ReportDocument(id, "page");
  const cef_engine::DownloadResult result =
      Fetch(id, server.Url("/files/f.zip?X-Amz-Signature=" + std::string(300, 's')));
  const std::string path = Temp() + ("f.zip?X-Amz-Signature=" + std::string(300, 's')).substr(0, 255);
  EXPECT_EQ(path, result.full_path);
  EXPECT_FALSE(result.canceled);
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ("signed body", text.str());
  // The page heard of its end.
  const std::vector<std::string> scripts = Downfiles(id);
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(0u, scripts.back().find("page "));
  EXPECT_NE(std::string::npos, scripts.back().find("\"status\":0"));
}

// From a server through the engine to the disk: whatever a server calls its
// file, it is saved under a plain name in the download folder, and a file
// already there keeps its contents.
TEST_F(ClientHandlerViewTest, HostileServerNamesAreSavedAsPlainNamesInTheFolder) {
  const std::string dispositions[] = {
      "attachment; filename=plain.txt",
      "attachment; filename*=UTF-8''ctl%0A%0D%1B.txt",
      "attachment; filename*=UTF-8''%2E%2E",
      "attachment; filename*=UTF-8''..%2F..%2Fup.txt",
      "attachment; filename=\"..\\\\..\\\\back.txt\"",
      "attachment; filename*=UTF-8''%00",
  };
  engine_test::StreamServer server(
      [&](const std::string& target, const engine_test::StreamServer::Write& write) {
        const std::string& disposition = dispositions[std::atoi(target.c_str() + 3)];
        write(engine_test::StreamServer::Response(
            200, "new", "Content-Disposition: " + disposition + "\r\n"));
      });
  fs::create_directories(Temp());
  std::ofstream(Temp() + "plain.txt") << "old";
  const int id = OpenBrowser(kTrustedPage);
  for (size_t i = 0; i < std::size(dispositions); ++i) {
    SCOPED_TRACE(dispositions[i]);
    // The address ends in "/": the server's name is the one used.
    EXPECT_FALSE(Fetch(id, server.Url("/d/" + std::to_string(i) + "/")).canceled);
  }
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(temp_)) {
    if (entry.is_directory()) continue;
    EXPECT_EQ(fs::path(Temp()).parent_path(), entry.path().parent_path()) << entry.path();
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ((std::set<std::string>{"plain.txt", "plain (1).txt", "ctl___.txt", "download",
                                   "download (1)", ".._.._up.txt", ".._.._back.txt"}),
            names);
  std::ifstream in(Temp() + "plain.txt");
  std::string text;
  in >> text;
  EXPECT_EQ("old", text);
}

TEST_F(ClientHandlerViewTest, ABrowserClosedMidFetchLeavesNoNameTaken) {
  HeldServer server("report");
  const int closing = OpenBrowser(kTrustedPage);
  cef_engine::Download plan;
  plan.url = server.Url("/files/report.txt");
  bool done = false;
  cef_engine::StartDownload(closing, plan, [&](cef_engine::DownloadResult) { done = true; });
  ASSERT_TRUE(cef_engine::RunUntil([&] { return handler()->DownloadCount() == 1; }, kFetchWaitMs));
  cef_engine::GetBrowser(closing)->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(cef_engine::RunUntil([&] { return done; }, kFetchWaitMs));
  EXPECT_EQ(0u, handler()->DownloadCount());
  // Nothing half-written is left, and the name is free for another window.
  EXPECT_FALSE(fs::exists(Temp() + "report.txt"));
  const int other = OpenBrowser(kTrustedPage);
  EXPECT_EQ(Temp() + "report.txt",
            Begin(cef_engine::GetBrowser(other), 99, "https://h.invalid/report.txt")->path);
}

TEST_F(ClientHandlerViewTest, AnItemTheEngineLetGoOfFreesItsName) {
  CefRefPtr<FakeItem> item = Begin(nullptr, 1, "https://h.invalid/report.txt");
  item->valid = false;
  Report(nullptr, item);
  EXPECT_EQ(0u, handler()->DownloadCount());
  EXPECT_EQ(Temp() + "report.txt", Target("https://h.invalid/report.txt", "", 2));
}

TEST_F(ClientHandlerViewTest, NamesOneFileOnTheClientsVolumesAreOneName) {
  const struct {
    std::string first, second;
    bool same;
  } cases[] = {
      {"Report.pdf", "report.pdf", true},
      {"REPORT.PDF", "report.pdf", true},
      {"caf\xC3\xA9.txt", "cafe\xCC\x81.txt", true},        // composed, decomposed
      {"CAFE\xCC\x81.txt", "caf\xC3\xA9.txt", true},        // and in upper case
      {"\xE2\x84\xAB.txt", "\xC3\xA5.txt", true},           // Angstrom sign, a with ring
      {"\xED\x95\x9C.txt", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB.txt", true},  // Hangul
      {"a\xCC\xA3\xCC\x81.txt", "a\xCC\x81\xCC\xA3.txt", true},  // marks in either order
      {"\xE1\xBA\x9E.txt", "ss.txt", true},                   // capital sharp s
      {"resume.txt", "r\xC3\xA9sum\xC3\xA9.txt", false},       // accents are not dropped
      {"a.txt", "b.txt", false},
  };
  uint32 id = 0;
  for (const auto& c : cases) {
    const uint32 first = ++id;
    EXPECT_EQ(Temp() + c.first, Target("https://h.invalid/" + c.first, "", first));
    const uint32 second = ++id;
    const size_t dot = c.second.rfind('.');
    EXPECT_EQ(Temp() + (c.same ? c.second.substr(0, dot) + " (1)" + c.second.substr(dot)
                               : c.second),
              Target("https://h.invalid/" + c.second, "", second))
        << c.first << " " << c.second;
    End(first);
    End(second);
  }
}

TEST_F(ClientHandlerViewTest, MenusTooltipsAndDroppedFiles) {
  NSView* view = nullptr;
  const int id = OpenBrowser("file:///nonexistent/index.html", &view);
  scoped_refptr<KeepingWindow> window = new KeepingWindow(L"w", view);
  shell()->windowManager()->RegisterWindow(window);

  std::vector<int> pageItems{-1}, editItems;
  cef_engine::ShowContextMenu(id, CM_TYPEFLAG_PAGE, [&](std::vector<int> ids) { pageItems = ids; });
  cef_engine::ShowContextMenu(id, CM_TYPEFLAG_EDITABLE, [&](std::vector<int> ids) { editItems = ids; });
  std::vector<bool> handled;
  cef_engine::ShowTooltip(id, "Mute", [&](bool h, std::string) { handled.push_back(h); });
  cef_engine::ShowTooltip(id, "", [&](bool h, std::string) { handled.push_back(h); });
  CefRefPtr<CefDragData> files = CefDragData::Create();
  files->AddFile("/tmp/a.txt", "a.txt");
  files->AddFile("/tmp/b.png", "b.png");
  cef_engine::DragEnterFromUser(id, files, DRAG_OPERATION_COPY);
  CefRefPtr<CefDragData> text = CefDragData::Create();
  text->SetFragmentText("words");
  cef_engine::DragEnterFromUser(id, text, DRAG_OPERATION_COPY);
  cef_engine::RunUntilIdle();

  EXPECT_TRUE(pageItems.empty());
  EXPECT_FALSE(editItems.empty());
  EXPECT_EQ((std::vector<bool>{true, true}), handled);
  EXPECT_EQ((std::vector<std::wstring>{L"Mute", L""}), window->tips);
  EXPECT_EQ((std::vector<std::string>{"/tmp/a.txt", "/tmp/b.png"}), window->dropped);

  // A browser with no window of the registry: answered all the same.
  const int loose = OpenBrowser();
  handled.clear();
  cef_engine::ShowTooltip(loose, "x", [&](bool h, std::string) { handled.push_back(h); });
  cef_engine::RunUntilIdle();
  EXPECT_EQ(std::vector<bool>{true}, handled);
  shell()->windowManager()->RemoveWindow(view);
}

// Answers a fixed geometry and keeps what it is given.
class FixedRenderHandler : public CefRenderHandler {
 public:
  std::vector<std::string> calls;
  bool GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    rect = CefRect(0, 0, 40, 30);
    return true;
  }
  bool GetScreenPoint(CefRefPtr<CefBrowser>, int x, int y, int& sx, int& sy) override {
    sx = x + 1;
    sy = y + 2;
    return true;
  }
  void OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList&, const void*,
               int width, int height) override {
    calls.push_back("paint " + std::to_string(width) + "x" + std::to_string(height));
  }
  void OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle, CursorType type,
                      const CefCursorInfo&) override {
    calls.push_back("cursor " + std::to_string(type));
  }
  void OnPopupShow(CefRefPtr<CefBrowser>, bool show) override {
    calls.push_back("popup " + std::string(show ? "shown" : "hidden"));
  }
  void OnPopupSize(CefRefPtr<CefBrowser>, const CefRect& rect) override {
    calls.push_back("popup at " + std::to_string(rect.x) + "," + std::to_string(rect.y) + " " +
                    std::to_string(rect.width) + "x" + std::to_string(rect.height));
  }
  IMPLEMENT_REFCOUNTING(FixedRenderHandler);
};

TEST_F(ClientHandlerViewTest, WindowlessBrowsersAreServedByTheirViewsHandler) {
  NSView* view = MakeView(40, 30);
  CefRefPtr<FixedRenderHandler> fixed = new FixedRenderHandler();
  handler()->SetRenderHandler(view, fixed.get());
  shell()->CreateBrowser(view, L"about:blank", true);
  cef_engine::RunUntilIdle();
  ASSERT_EQ(1u, cef_engine::LiveBrowserIds().size());
  const int id = cef_engine::LiveBrowserIds()[0];
  cef_engine::ChangeCursor(id, CT_HAND);
  cef_engine::RunUntilIdle();
  CefRefPtr<CefBrowser> browser = cef_engine::GetBrowser(id);
  // A select box's list: the engine shows it, places it and hides it.
  handler()->OnPopupShow(browser, true);
  handler()->OnPopupSize(browser, CefRect(5, 6, 70, 80));
  handler()->OnPopupShow(browser, false);
  EXPECT_EQ((std::vector<std::string>{"paint 40x30", "cursor 2", "popup shown",
                                      "popup at 5,6 70x80", "popup hidden"}),
            fixed->calls);
  const cef_engine::ViewGeometry g = cef_engine::GetBrowserInfo(id)->geometry;
  EXPECT_TRUE(g.view_rect_answered);
  EXPECT_EQ(2, g.screen_y);
  EXPECT_FALSE(g.root_screen_rect_answered);  // the default is kept

  // Without a handler for its view, every question is answered false and
  // nothing is painted.
  handler()->RemoveRenderHandler(view);
  browser->GetHost()->WasResized();
  cef_engine::RunUntilIdle();
  handler()->OnPopupShow(browser, true);
  handler()->OnPopupSize(browser, CefRect(5, 6, 70, 80));
  EXPECT_EQ(5u, fixed->calls.size());
  EXPECT_FALSE(cef_engine::GetBrowserInfo(id)->geometry.view_rect_answered);
  CefRect rect;
  EXPECT_FALSE(handler()->GetViewRect(browser, rect));
  CefScreenInfo info;
  EXPECT_FALSE(handler()->GetScreenInfo(browser, info));
}

}  // namespace
