// Downloads the engine fetches from a server into the path the client
// chose, reporting progress, and ends cleanly when cancelled or failed.
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "include/cef_download_handler.h"
#include "stream_server.h"
#include "test_support.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;

// Bounds every wait in the file, both the Latch waits on server threads and each RunUntil loop, so
// a stalled download fails the test after 15 seconds rather than hanging it.
constexpr int kWaitMs = 15000;

// Opens once; waits are bounded.
class Latch {
 public:
  // The flag is set under the lock before notifying, so a waiter that tests the predicate
  // afterwards cannot miss the opening; notify_all wakes every thread blocked in Wait.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Answers true once Open has run, at once if it already had, and false after kWaitMs; the
  // predicate also absorbs spurious wakeups.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A copy of one OnDownloadUpdated report; the tests read front() as the first report and back() as
// the last.
struct Update {
  bool in_progress;
  bool complete;
  bool canceled;
  int64_t received;
  int64_t total;
  int percent;
  std::string path;
};

// Acts as the test client and as its own download handler; it records what it is asked and each
// update, and the tests read those vectors after RunUntil or Download returns.
class DownloadClient : public TestClient, public CefDownloadHandler {
 public:
  // Directory every suggested name is joined to; the fixture points it at nested folders that do
  // not exist yet, so the engine has to create them when it saves.
  std::string folder;
  // When set, the first update that reports any received bytes cancels the download.
  bool cancel_when_data = false;
  std::vector<std::string> asked;  // suggested names and mime types
  std::vector<Update> updates;

  // Returning this routes the engine's download callbacks to the two overrides below.
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                        const CefString& suggested,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override {
    // Records "name mime" for each download before accepting it, so a test can see how often
    // OnBeforeDownload ran and with what.
    asked.push_back(suggested.ToString() + " " + item->GetMimeType().ToString());
    // Accepts the download at folder plus the suggested name; the false asks for no save dialog.
    callback->Continue(folder + "/" + suggested.ToString(), false);
  }
  void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback> callback) override {
    // Every report is kept, the final one included, in arrival order.
    updates.push_back(Update{item->IsInProgress(), item->IsComplete(), item->IsCanceled(),
                             item->GetReceivedBytes(), item->GetTotalBytes(),
                             item->GetPercentComplete(), item->GetFullPath().ToString()});
    // Cancel is asked from inside the update; the tests expect the last report in updates to show
    // the download canceled.
    if (cancel_when_data && item->GetReceivedBytes() > 0) callback->Cancel();
  }
  // True only for an in-progress report whose byte count is exactly |bytes|; a report that jumps
  // past it does not count, which is why the servers pause right after the amount a test waits
  // for.
  bool SawProgress(int64_t bytes) const {
    for (const Update& u : updates)
      if (u.in_progress && u.received == bytes) return true;
    return false;
  }
};

// Each test gets a fresh temporary folder and one browser built on client_.
class DownloadTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer, and
    // answers null when it cannot create the folder.
    std::string pattern = (fs::temp_directory_path() / "downloads-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    folder_ = pattern;
    // Three levels that do not exist yet, below one that does, so saving relies on the engine
    // creating missing directories.
    client_->folder = folder_ + "/made/on/demand";
    browser_ = MakeBrowser(client_.get(), parent_.get());
    ASSERT_TRUE(browser_);
  }
  void TearDown() override {
    // Base teardown runs first, then the folder goes; the error_code overload keeps a missing or
    // half-removed folder from throwing.
    EngineTest::TearDown();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Starts the download of |url| and answers its result once it has ended.
  cef_engine::DownloadResult Download(const std::string& url,
                                      const std::function<void()>& meanwhile = nullptr) {
    cef_engine::Download plan;
    plan.url = url;
    // done and result are captured by reference by the callback; RunUntil pumps the engine on this
    // thread until done is set or kWaitMs passes.
    bool done = false;
    cef_engine::DownloadResult result;
    cef_engine::StartDownload(browser_->GetIdentifier(), plan,
                              [&](cef_engine::DownloadResult r) {
                                result = r;
                                done = true;
                              });
    // |meanwhile| runs after the download has started but before the wait, so it can watch
    // progress and release a paused server.
    if (meanwhile) meanwhile();
    // EXPECT rather than ASSERT: on a timeout the test goes on with a default-constructed result
    // and fails on its own checks as well.
    EXPECT_TRUE(cef_engine::RunUntil([&] { return done; }, kWaitMs));
    return result;
  }

  // Reads the file as raw bytes; a file that cannot be opened gives an empty string.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Built as a member initializer, so it exists before SetUp gives it the folder.
  CefRefPtr<DownloadClient> client_ = new DownloadClient();
  ParentView parent_;
  CefRefPtr<CefBrowser> browser_;
  std::string folder_;
};

TEST_F(DownloadTest, TheFileArrivesWithProgressOnTheWay) {
  // 1000 plus 1500 bytes, 2500 in all, which is the length the head announces.
  const std::string first(1000, 'a');
  const std::string second(1500, 'b');
  Latch more;
  // The server sends the head and the first 1000 bytes, then blocks until the test has seen a
  // report at exactly 1000, so that report is sure to exist; if the latch is never opened its Wait
  // gives up after kWaitMs and the rest is sent anyway.
  StreamServer server([&](const std::string&, const StreamServer::Write& write) {
    write(StreamServer::Head(first.size() + second.size()) + first);
    more.Wait();
    write(second);
  });
  // The name comes from the last path segment with %20 decoded and the query dropped, giving
  // "report v2.bin".
  const cef_engine::DownloadResult result =
      Download(server.Url("/files/report%20v2.bin?x=1"), [&] {
        // Runs inside Download, between the start and the wait for the end.
        EXPECT_TRUE(cef_engine::RunUntil([&] { return client_->SawProgress(1000); }, kWaitMs));
        more.Open();
      });
  const std::string path = client_->folder + "/report v2.bin";
  EXPECT_TRUE(result.continued);
  EXPECT_EQ(path, result.full_path);
  EXPECT_FALSE(result.canceled);
  EXPECT_EQ(first + second, Read(path));
  // OnBeforeDownload ran exactly once, and application/octet-stream is the type expected for this
  // answer.
  EXPECT_EQ(std::vector<std::string>{"report v2.bin application/octet-stream"}, client_->asked);

  ASSERT_GE(client_->updates.size(), 2u);
  const Update& start = client_->updates.front();
  EXPECT_TRUE(start.in_progress);
  // The total from the head is known from the very first report.
  EXPECT_EQ(2500, start.total);
  const Update& end = client_->updates.back();
  EXPECT_TRUE(end.complete);
  EXPECT_FALSE(end.in_progress);
  EXPECT_EQ(2500, end.received);
  // 2500 of 2500 bytes gives 100 percent.
  EXPECT_EQ(100, end.percent);
  EXPECT_EQ(path, end.path);
  // The end is reported once.
  int ends = 0;
  // Any report that is not in progress counts as an end, so a repeated final report would make
  // this 2.
  for (const Update& u : client_->updates) ends += u.in_progress ? 0 : 1;
  EXPECT_EQ(1, ends);
}

TEST_F(DownloadTest, TheServersNameIsSuggestedAndKeptAName) {
  StreamServer server([&](const std::string& target, const StreamServer::Write& write) {
    // Path /a gets a quoted plain name; any other path, here /b, gets one that climbs two folders
    // up.
    const std::string name = target == "/a" ? "\"quarterly report.pdf\"" : "\"../../evil\"";
    // The type carries a parameter, which is expected to be dropped: the client is asked with
    // application/pdf.
    write(StreamServer::Response(200, "x", "Content-Type: application/pdf; q=1\r\n"
                                           "Content-Disposition: attachment; filename=" +
                                               name + "\r\n"));
  });
  Download(server.Url("/a"));
  Download(server.Url("/b"));
  // The separators in "../../evil" become underscores, so the name stays one plain file name.
  EXPECT_EQ((std::vector<std::string>{"quarterly report.pdf application/pdf",
                                      ".._.._evil application/pdf"}),
            client_->asked);
  // The file lands inside the chosen folder, not two levels above it.
  EXPECT_TRUE(fs::exists(client_->folder + "/.._.._evil"));
}

// What a server names its file, in any of the header's forms or in the
// address, is suggested as a plain name: no control byte, no separator,
// never "." or "..", whatever the cleaning took away.
TEST_F(DownloadTest, ServerNamesAreSuggestedAsPlainNames) {
  // With "/a/" the address ends in no name, so the header alone names the file; the expectations
  // show filename* preferred over filename in either order unless it cleans to nothing, as with
  // "%2E", and "download" used when neither header nor address leaves a usable name.
  const struct {
    std::string target;       // the address's path ("/" ends in no name)
    std::string disposition;  // the Content-Disposition field, if any
    std::string name;
  } cases[] = {
      {"/a/", "attachment; filename=plain.txt", "plain.txt"},
      {"/a/", "attachment; filename=spaced.txt ; size=3", "spaced.txt"},
      {"/a/", "attachment; FileName=\"quoted; name.txt\"", "quoted; name.txt"},
      {"/a/", "attachment; filename=\"es\\\\caped\\\".txt\"", "es_caped\".txt"},
      {"/a/", "attachment; filename*=UTF-8''ctl%0A%0D%1B.txt", "ctl___.txt"},
      {"/a/", "attachment; filename*=UTF-8''%00nul%7F.txt", "nul_.txt"},
      {"/a/", "attachment; filename*=UTF-8''..%2F..%5Cup.txt", ".._.._up.txt"},
      {"/a/", "attachment; filename*=UTF-8''%2E%2E", "download"},
      {"/a/", "attachment; filename*=UTF-8''%2E%2E%0D%0A", "download"},
      {"/a/", "attachment; filename=\" ..\t\"", "download"},
      {"/a/", "attachment; filename=\"\\..\"", "download"},  // "\." is "."
      {"/a/", "attachment; filename=first.txt; filename*=UTF-8''second%20one.txt",
       "second one.txt"},
      {"/a/", "attachment; filename*=UTF-8''%2E; filename=fallback.txt", "fallback.txt"},
      {"/a/%0D%0Aname%2F..%5Cx.txt", "", "name_.._x.txt"},
      {"/a/%2E%2E%0A", "", "download"},
      {"/a/%01%20.%20", "", "download"},
  };
  StreamServer server([&](const std::string& target, const StreamServer::Write& write) {
    for (const auto& c : cases) {
      // Each request carries its case's index as the query, so one handler serves every case; &c -
      // cases is that index, e.g. the third case is fetched as "/a/?2".
      if (c.target + "?" + std::to_string(&c - cases) != target) continue;
      // Cases with no disposition send no such field, leaving the address as the only source of a
      // name.
      const std::string field =
          c.disposition.empty() ? std::string() : "Content-Disposition: " + c.disposition + "\r\n";
      write(StreamServer::Response(200, "x", "Content-Type: text/plain\r\n" + field));
    }
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disposition + " " + c.target);
    // Clearing the record and removing the folder before each case makes the listing below see
    // only this case's file, and makes the engine create the folder again.
    client_->asked.clear();
    std::error_code ignored;
    fs::remove_all(client_->folder, ignored);
    const cef_engine::DownloadResult result =
        Download(server.Url(c.target + "?" + std::to_string(&c - cases)));
    EXPECT_EQ(std::vector<std::string>{c.name + " text/plain"}, client_->asked);
    EXPECT_EQ(client_->folder + "/" + c.name, result.full_path);
    // Saved there, as the only file of the folder.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(client_->folder))
      files.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{c.name}, files);
  }
}

// An answer that does not end where its head said, or whose head says no
// length that can be read, ends without a file and is never complete.
TEST_F(DownloadTest, AnAnswerWhoseEndIsNotKnownLeavesNoFile) {
  // The first six heads give an overflowing, non-numeric, hexadecimal, conflicting or over-long
  // length for a 3-byte body; the last two either agree on 3, across field-name case and a
  // repeated value, or give none.
  const struct {
    const char* lengths;  // the Content-Length fields of the head
    bool saved;
  } cases[] = {
      {"Content-Length: 99999999999999999999999\r\n", false},
      {"Content-Length: 3abc\r\n", false},
      {"Content-Length: 0x3\r\n", false},
      {"Content-Length: 5\r\nContent-Length: 3\r\n", false},
      {"Content-Length: 3, 5\r\n", false},
      {"Content-Length: 10\r\n", false},  // longer than the body
      {"Content-Length: 3\r\ncontent-length: 3, 3\r\n", true},
      {"", true},  // no length: the body ends with the connection
  };
  StreamServer server([&](const std::string& target, const StreamServer::Write& write) {
    // The index follows '?', so "/f2.bin?2" selects cases[2]; atoi stops at the end of the digits.
    const auto& c = cases[std::atoi(target.c_str() + target.find('?') + 1)];
    // The answer is written by hand so malformed fields reach the engine unchanged; Connection:
    // close makes closing the connection the end of a body with no length.
    write(std::string("HTTP/1.1 200 OK\r\n") + c.lengths + "Connection: close\r\n\r\nabc");
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lengths);
    // Cleared so that back() is this case's last report.
    client_->updates.clear();
    // A distinct name per case keeps an earlier case's file from standing in for this one.
    const std::string name = "f" + std::to_string(&c - cases) + ".bin";
    const cef_engine::DownloadResult result =
        Download(server.Url("/" + name + "?" + std::to_string(&c - cases)));
    ASSERT_FALSE(client_->updates.empty());
    // Complete on the last report exactly when the case expects a saved file.
    EXPECT_EQ(c.saved, client_->updates.back().complete);
    EXPECT_EQ(c.saved, fs::exists(client_->folder + "/" + name));
    if (c.saved) {
      EXPECT_EQ("abc", Read(client_->folder + "/" + name));
    }
    // A bad or broken length ends the download as a failure, not as a cancel.
    EXPECT_FALSE(result.canceled);
  }
}

TEST_F(DownloadTest, ACancelledDownloadLeavesNoFile) {
  // Cancels on the first report that shows received data.
  client_->cancel_when_data = true;
  Latch release;
  StreamServer server([&](const std::string&, const StreamServer::Write& write) {
    // The head announces 1 << 20 = 1048576 bytes but only 4096 follow, and the server then holds
    // the connection, so the download can end only through the cancel.
    write(StreamServer::Head(1 << 20) + std::string(4096, 'x'));
    release.Wait();
  });
  // Returns once the cancel has ended the download; only then is the server thread released.
  const cef_engine::DownloadResult result = Download(server.Url("/big.iso"));
  release.Open();
  EXPECT_TRUE(result.canceled);
  ASSERT_FALSE(client_->updates.empty());
  EXPECT_TRUE(client_->updates.back().canceled);
  // Nothing is left at the chosen path.
  EXPECT_FALSE(fs::exists(client_->folder + "/big.iso"));
}

TEST_F(DownloadTest, FailuresEndInterruptedWithoutAskingOrWriting) {
  StreamServer server([&](const std::string&, const StreamServer::Write& write) {
    // An error status with a short body.
    write(StreamServer::Response(404, "gone"));
  });
  Download(server.Url("/missing.txt"));
  // No save was offered, so no path was chosen and the client was never asked.
  EXPECT_TRUE(client_->asked.empty());
  // Exactly one report, neither running, complete nor canceled: the download was interrupted.
  ASSERT_EQ(1u, client_->updates.size());
  const Update& u = client_->updates[0];
  EXPECT_FALSE(u.in_progress || u.complete || u.canceled);
  // The nested folder is not even created when nothing is saved.
  EXPECT_FALSE(fs::exists(client_->folder));

  // A server that breaks off: the part received goes.
  client_->updates.clear();
  StreamServer broken([&](const std::string&, const StreamServer::Write& write) {
    // The head promises 5000 bytes but the handler writes only 100 and returns.
    write(StreamServer::Head(5000) + std::string(100, 'y'));
  });
  Download(broken.Url("/part.bin"));
  ASSERT_FALSE(client_->updates.empty());
  // The last report is not complete, and the partial file is expected gone.
  EXPECT_FALSE(client_->updates.back().complete);
  EXPECT_FALSE(fs::exists(client_->folder + "/part.bin"));
}

TEST_F(DownloadTest, ClosingTheBrowserCancelsItsDownloads) {
  Latch release;
  StreamServer server([&](const std::string&, const StreamServer::Write& write) {
    // 1 MiB promised, 100 bytes sent, then the server holds the connection.
    write(StreamServer::Head(1 << 20) + std::string(100, 'z'));
    release.Wait();
  });
  cef_engine::Download plan;
  plan.url = server.Url("/held.bin");
  bool done = false;
  // done is set but not checked; the test waits on the file instead.
  cef_engine::StartDownload(browser_->GetIdentifier(), plan,
                            [&](cef_engine::DownloadResult) { done = true; });
  // Waiting for the 100-byte report means the transfer is under way before the close.
  ASSERT_TRUE(cef_engine::RunUntil([&] { return client_->SawProgress(100); }, kWaitMs));
  // true forces the close without asking the page.
  browser_->GetHost()->CloseBrowser(true);
  // The transfer stops and its file goes, without the closed browser hearing.
  EXPECT_TRUE(cef_engine::RunUntil(
      [&] { return !fs::exists(client_->folder + "/held.bin"); }, kWaitMs));
  // Releases the server thread only after the file check.
  release.Open();
  // Checked after the release: no later report reached the client.
  EXPECT_TRUE(client_->updates.back().in_progress);
}

}  // namespace
}  // namespace engine_test
