/*
 * Tests LogUploader and its free helpers for names, file copying and zip lists, using a temporary
 * state folder, a local TestServer and a recording delegate. upload returns at once and the work
 * finishes on another thread, so tests wait on the delegate's condition variable and then on the
 * static WaitForUploads before checking that only the log folder is left. Received requests are
 * split with ParseMultipart and the archive unzipped, so each test checks which logs were sent,
 * under what zip name and with which fields. Other tests cover refused URL schemes, temporary
 * folder name clashes, concurrent uploads, detaching or destroying mid-upload, timeouts and the
 * default log folder.
 */
#include "utils/LogUploader.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sarn/Log.h"
#include "scripted_rand.h"
#include "test_server.h"
#include "upload_support.h"

namespace {

using namespace logupload_test;
using namespace std::chrono_literals;

// Five days in seconds (5 × 86400), the age limit passed to copyLogToDestDir.
constexpr std::time_t kFiveDays = 432000;

// Records each result with its uploader and calling thread under a mutex, because the uploader
// calls it from a worker thread while the test reads.
class RecordingDelegate : public ILogUploaderDelegate {
 public:
  void OnUploadResult(LogUploader* uploader, const std::string& result) override {
    std::lock_guard<std::mutex> lock(mutex_);
    uploaders.push_back(uploader);
    results.push_back(result);
    threads.push_back(std::this_thread::get_id());
    cv_.notify_all();
  }

  // Blocks until at least count results are in or the timeout passes; false means the uploads did
  // not all report in time.
  bool WaitFor(size_t count, std::chrono::milliseconds timeout = 15s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return results.size() >= count; });
  }

  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results.size();
  }

  std::vector<LogUploader*> uploaders;
  std::vector<std::string> results;
  std::vector<std::thread::id> threads;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

// Exact length and only 0-9 and A-F, so a lower-case identifier fails.
bool IsUpperHex(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Exact length, decimal digits only; used for the time stamp in an archive name.
bool IsDigits(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Formats a moment as local time with the code's own timeString, giving bounds to compare against;
// fixed-width digits, most significant first, make string order match time order.
std::string LocalTimeString(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return timeString(local);
}

// One upload as the server saw it: text fields by name, the archive's file name and the archive's
// entries by name.
struct ReceivedUpload {
  std::map<std::string, std::string> fields;
  std::string zipName;
  std::map<std::string, std::string> entries;
};

// Reads one upload request: its text fields first, then the archive twice
// under "logfile", the second time typed as a zip.
void ReadUpload(const Request& request, ReceivedUpload& upload) {
  std::vector<FormPart> parts;
  ASSERT_TRUE(ParseMultipart(request, parts));
  ASSERT_GE(parts.size(), 2u);
  // Every part but the last two is a plain field; writing the bound as i + 2 < size avoids the
  // unsigned wrap that size - 2 would give on fewer than two parts.
  for (size_t i = 0; i + 2 < parts.size(); ++i) {
    ASSERT_FALSE(parts[i].fileName.has_value()) << parts[i].name;
    upload.fields[parts[i].name] = parts[i].data;
  }
  const FormPart& first = parts[parts.size() - 2];
  const FormPart& second = parts[parts.size() - 1];
  EXPECT_EQ("logfile", first.name);
  EXPECT_EQ("logfile", second.name);
  ASSERT_TRUE(first.fileName.has_value());
  EXPECT_EQ(first.fileName, second.fileName);
  EXPECT_EQ(first.data, second.data);
  EXPECT_EQ("application/x-zip-compressed", second.contentType.value_or(""));
  // The name and content come from the first copy; the second was just checked to match it.
  upload.zipName = *first.fileName;
  ASSERT_TRUE(UnzipBytes(first.data, upload.entries)) << upload.zipName;
}

// A log folder "logs" inside a "state" folder, holding two recent logs, one
// old one and a subfolder with a recent log of its own.
class LogUploaderTest : public ::testing::Test {
 protected:
  // pontis.log keeps the current time, pontis.1.log is a day old and pontis.9.log thirty days old;
  // kRecentLogs expects only the first two sent, so both the old log and the subfolder's log must
  // be left out.
  void SetUp() override {
    state_ = root_ / "state";
    logs_ = state_ + "/logs";
    MakeFolder(state_);
    MakeFolder(logs_);
    const std::time_t now = std::time(nullptr);
    WriteFile(logs_ + "/pontis.log", "today's lines\n");
    WriteFile(logs_ + "/pontis.1.log", "yesterday's lines\n");
    SetModified(logs_ + "/pontis.1.log", now - 86400);
    WriteFile(logs_ + "/pontis.9.log", "last month\n");
    SetModified(logs_ + "/pontis.9.log", now - 30 * 86400);
    MakeFolder(logs_ + "/crash");
    WriteFile(logs_ + "/crash/dump.log", "crash\n");
    uploader_.setLogFolder(logs_);
    uploader_.setDelegate(&delegate_);
  }

  // Every test waits for background uploads to end, so none outlives the temporary folders it
  // uses.
  void TearDown() override { EXPECT_TRUE(LogUploader::WaitForUploads(15s)); }

  // Only the log folder is left: no temporary folder, no archive.
  void ExpectCleanedUp() {
    EXPECT_EQ(std::set<std::string>{"logs"}, ListFolder(state_));
    EXPECT_EQ((std::set<std::string>{"pontis.log", "pontis.1.log", "pontis.9.log", "crash"}),
              ListFolder(logs_));
  }

  // What a default upload should contain: the two logs of the last day, by name and content.
  const std::map<std::string, std::string> kRecentLogs = {
      {"pontis.log", "today's lines\n"}, {"pontis.1.log", "yesterday's lines\n"}};

  TempDir root_;
  std::string state_;
  std::string logs_;
  RecordingDelegate delegate_;
  LogUploader uploader_;  // after the delegate, so it detaches first
};

TEST(LogUploaderNames, TimeStringTable) {
  // Each case is a calendar moment and its zero-padded year, month, day, hour, minute and second
  // text, as 2000-01-01 00:00:00 giving 20000101000000.
  struct Case {
    int year, month, day, hour, minute, second;
    const char* expected;
  } cases[] = {
      {2024, 3, 5, 7, 8, 9, "20240305070809"},
      {1999, 12, 31, 23, 59, 59, "19991231235959"},
      {2000, 1, 1, 0, 0, 0, "20000101000000"},
      {2038, 1, 19, 3, 14, 8, "20380119031408"},
  };
  for (const Case& c : cases) {
    std::tm time{};
    // std::tm counts years from 1900 and months from 0.
    time.tm_year = c.year - 1900;
    time.tm_mon = c.month - 1;
    time.tm_mday = c.day;
    time.tm_hour = c.hour;
    time.tm_min = c.minute;
    time.tm_sec = c.second;
    EXPECT_EQ(c.expected, timeString(time));
  }
}

TEST(LogUploaderNames, CurrentTimeStringIsTheLocalTime) {
  // Reading the clock before and after brackets the call, so crossing a second boundary in between
  // still passes.
  const std::string before = LocalTimeString(std::time(nullptr));
  const std::string text = currentTimeString();
  const std::string after = LocalTimeString(std::time(nullptr));
  EXPECT_EQ(14u, text.size());
  EXPECT_LE(before, text);
  EXPECT_LE(text, after);
}

// The identifier is the C library's generator seeded with the current
// second, six draws, each below 255, as two upper-case hex digits: no pair
// is ever FF.
TEST(LogUploaderNames, RandStringIsSixHexPairsBelowFF) {
  // Draws whose remainders by 255 and by 256 differ, 255 itself included.
  ScriptedRand scripted({0, 254, 255, 509, 510, 2147483646});
  // The seed is the current second, so it must lie between the two clock readings around the call.
  const auto before = static_cast<unsigned>(time(nullptr));
  const std::string id = makeRandString();
  const auto after = static_cast<unsigned>(time(nullptr));
  // Each draw modulo 255 gives one pair: 0 gives 00, 254 gives FE, 255 gives 00, 509 gives FE, 510
  // gives 00, and 2147483646 = 2^31 − 2 with 2^31 ≡ 128 gives 126, 7E; modulo 256, 255 would have
  // given FF.
  EXPECT_EQ("00FE00FE007E", id);
  // Seeded exactly once for the whole identifier.
  ASSERT_EQ(1u, scripted.seeds().size());
  EXPECT_GE(scripted.seeds()[0], before);
  EXPECT_LE(scripted.seeds()[0], after);
}

TEST(LogUploaderNames, EachUploaderHasAnIdentifier) {
  // Twenty unscripted identifiers, each checked for length, case and the absence of an FF pair.
  for (int i = 0; i < 20; ++i) {
    const std::string id = makeRandString();
    ASSERT_TRUE(IsUpperHex(id, 12)) << id;
    for (size_t pair = 0; pair < 12; pair += 2) EXPECT_NE("FF", id.substr(pair, 2)) << id;
  }
  // A newly constructed uploader already carries an identifier of the same form.
  LogUploader uploader;
  EXPECT_TRUE(IsUpperHex(uploader.uploaderId(), 12));
}

TEST(LogUploaderFiles, CopiesRecentRegularFilesOnly) {
  TempDir dir;
  const std::string src = dir / "logs";
  const std::string dest = dir / "copy";
  MakeFolder(src);
  MakeFolder(dest);
  // A fixed now makes ages exact: now - 432000 is still copied, one second older is not, and a
  // time after now counts as recent.
  const std::time_t now = 1700000000;
  struct Case {
    const char* name;
    std::time_t modified;
    bool copied;
  } cases[] = {
      {"now.log", now, true},
      {"edge.log", now - kFiveDays, true},
      {"over.log", now - kFiveDays - 1, false},
      {"ancient.log", 0, false},
      {"future.log", now + 3600, true},
  };
  std::set<std::string> expected;
  for (const Case& c : cases) {
    WriteFile(src + "/" + c.name, std::string("content of ") + c.name);
    SetModified(src + "/" + c.name, c.modified);
    if (c.copied) expected.insert(c.name);
  }
  // Neither a subfolder, nor a link (which could point anywhere), nor a
  // fifo (which would block the copy) is a log.
  MakeFolder(src + "/sub");
  WriteFile(src + "/sub/inner.log", "inner");
  SetModified(src + "/sub", now);
  WriteFile(dir / "outside.txt", "outside");
  ASSERT_EQ(0, symlink((dir / "outside.txt").c_str(), (src + "/link.log").c_str()));
  SetModified(src + "/link.log", now);
  ASSERT_EQ(0, mkfifo((src + "/pipe.log").c_str(), 0600));
  SetModified(src + "/pipe.log", now);

  // Zero means success; the copy must hold exactly the expected names, so the subfolder, link and
  // fifo, all marked as just modified, are skipped.
  EXPECT_EQ(0, copyLogToDestDir(dest, src, static_cast<int>(kFiveDays), now));
  EXPECT_EQ(expected, ListFolder(dest));
  for (const std::string& name : expected) {
    EXPECT_EQ("content of " + name, ReadFile(dest + "/" + name));
  }

  TempDir other;
  // A missing source folder gives -1 and copies nothing; this call leaves out the now argument.
  EXPECT_EQ(-1, copyLogToDestDir(other.path(), dir / "missing", static_cast<int>(kFiveDays)));
  EXPECT_TRUE(ListFolder(other.path()).empty());
}

// What a copy keeps of one file within a limit: all of it, or the lines
// that begin in its last bytes.
TEST(LogUploaderFiles, CopiesTheNewestLinesWithinTheLimit) {
  // Each content is 15 bytes in three 5-byte lines; a limit keeps its last bytes from the first
  // line start among them. With 14 the kept bytes start at offset 1, mid-line, so the copy starts
  // at "bbbb" on offset 5; with 10 they start exactly at offset 5, so the same 10 bytes are kept.
  const std::time_t now = 1700000000;
  const struct {
    std::string content;
    uint64_t limit;
    std::string copied;
  } cases[] = {
      {"aaaa\nbbbb\ncccc\n", 100, "aaaa\nbbbb\ncccc\n"},
      {"aaaa\nbbbb\ncccc\n", 15, "aaaa\nbbbb\ncccc\n"},
      {"aaaa\nbbbb\ncccc\n", 14, "bbbb\ncccc\n"},
      {"aaaa\nbbbb\ncccc\n", 10, "bbbb\ncccc\n"},
      {"aaaa\nbbbb\ncccc\n", 9, "cccc\n"},
      {"aaaa\nbbbb\ncccc\n", 5, "cccc\n"},
      {"aaaa\nbbbb\ncccc\n", 4, ""},  // no line begins after the cut
      {"aaaa\nbbbb\ncccc", 4, "cccc"},
      {std::string(100000, 'x') + "\n", 10, ""},
      {"", 10, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    MakeFolder(dir / "logs");
    MakeFolder(dir / "copy");
    WriteFile(dir / "logs/a.log", c.content);
    SetModified(dir / "logs/a.log", now);
    EXPECT_EQ(0, copyLogToDestDir(dir / "copy", dir / "logs", static_cast<int>(kFiveDays), now,
                                  c.limit));
    // A file left with nothing may be absent from the copy or empty; both read as empty here.
    const std::string copy = Exists(dir / "copy/a.log") ? ReadFile(dir / "copy/a.log") : "";
    EXPECT_EQ(c.copied, copy) << c.content.substr(0, 20) << " within " << c.limit;
  }
}

TEST(LogUploaderFiles, ZipListHoldsTheFilesDirectlyInTheFolder) {
  TempDir dir;
  WriteFile(dir / "a.log", "a");
  WriteFile(dir / "b.log", "b");
  MakeFolder(dir / "sub");
  WriteFile(dir / "sub/c.log", "c");
  // Only files directly in the folder are listed, as full paths; the subfolder's log is not, and a
  // missing folder gives an empty list.
  const std::vector<std::string> files = LogUploader::SetToBeZipedFiles(dir.path());
  EXPECT_EQ((std::set<std::string>{dir / "a.log", dir / "b.log"}),
            std::set<std::string>(files.begin(), files.end()));
  EXPECT_TRUE(LogUploader::SetToBeZipedFiles(dir / "missing").empty());
}

TEST_F(LogUploaderTest, UploadsRecentLogsAndCleansUp) {
  TestServer server([](const Request&) { return HttpResponse(200, "{\"id\":42}"); });
  const std::string before = LocalTimeString(std::time(nullptr));
  // Fields are given out of key order and one value is UTF-8, to check sorting and byte-exact
  // sending through the uploader.
  uploader_.upload(server.Url("/logs"), {{"b", "2"}, {"a", "1"}, {"user", "caf\xc3\xa9"}});
  ASSERT_TRUE(delegate_.WaitFor(1));
  const std::string after = LocalTimeString(std::time(nullptr));

  EXPECT_EQ("{\"id\":42}", delegate_.results[0]);
  EXPECT_EQ(&uploader_, delegate_.uploaders[0]);
  // The delegate runs on a worker thread, not the one that called upload.
  EXPECT_NE(std::this_thread::get_id(), delegate_.threads[0]);

  ASSERT_EQ(1u, server.Requests().size());
  EXPECT_EQ("/logs", server.Requests()[0].target);
  std::vector<FormPart> parts;
  ASSERT_TRUE(ParseMultipart(server.Requests()[0], parts));
  ASSERT_EQ(5u, parts.size());
  // Parts come out sorted by key: a, b, user.
  EXPECT_EQ("a", parts[0].name);
  EXPECT_EQ("b", parts[1].name);
  EXPECT_EQ("user", parts[2].name);
  ReceivedUpload upload;
  ReadUpload(server.Requests()[0], upload);
  EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"user", "caf\xc3\xa9"}}),
            upload.fields);
  EXPECT_EQ(kRecentLogs, upload.entries);

  // <id>_<local time>.zip, made between the two readings of the clock.
  ASSERT_EQ(31u, upload.zipName.size()) << upload.zipName;
  EXPECT_EQ(uploader_.uploaderId() + "_", upload.zipName.substr(0, 13));
  const std::string stamp = upload.zipName.substr(13, 14);
  EXPECT_TRUE(IsDigits(stamp, 14)) << upload.zipName;
  EXPECT_EQ(".zip", upload.zipName.substr(27));
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);

  // The temporary folder and the archive both sit in the log folder's parent, which
  // ExpectCleanedUp then finds empty but for logs.
  const LogUploader::UploadPaths paths = uploader_.latestUpload();
  EXPECT_EQ(state_ + "/logtmp", paths.tempFolder);
  EXPECT_EQ(state_, paths.zipFolder);
  EXPECT_EQ(upload.zipName, paths.zipName);
  ExpectCleanedUp();
}

// A folder whose logs were renamed aside as they grew: the upload sends the
// newest lines within its limit, newest files first, each copy made of
// whole lines.
TEST_F(LogUploaderTest, ARotatedLogFolderSendsItsNewestLinesWithinTheLimit) {
  // A separate folder of its own, so the fixture's logs play no part.
  TempDir root;
  const std::string logs = root / "state/logs";
  MakeFolder(root / "state");
  MakeFolder(logs);
  const std::time_t now = std::time(nullptr);
  auto numbered = [](const std::string& name, int from, int to) {
    std::string text;
    for (int n = from; n < to; ++n) {
      const std::string line = name + " line " + std::to_string(n) + " ";
      text += line + std::string(40 - line.size(), '.') + "\n";  // 41 bytes
    }
    return text;
  };
  // Renamed aside: the older lines, written before the newer ones.
  const struct {
    const char* name;
    std::string content;
    std::time_t modified;
  } files[] = {
      {"pontis.log", numbered("pontis", 1000, 1100), now},
      {"engine.log", numbered("engine", 1000, 1100), now - 10},
      {"pontis.log.1", numbered("pontis", 0, 1000), now - 60},
      {"engine.log.1", numbered("engine", 0, 1000), now - 120},
      {"earlier.log", numbered("earlier", 0, 1000), now - 3600},
  };
  for (const auto& file : files) {
    WriteFile(logs + "/" + file.name, file.content);
    SetModified(logs + "/" + file.name, file.modified);
  }
  // The three newest files take 4100 + 4100 + 41000 = 49200 bytes, leaving 6800: room for 165
  // whole lines, 6765 bytes, of engine.log.1, for 55965 in all, and nothing for earlier.log.
  const uint64_t kLimit = 56000;  // all of the first three, and some more
  uploader_.setLogFolder(logs);
  uploader_.setMaxLogBytes(kLimit);
  TestServer server([](const Request&) { return HttpResponse(200, "ok"); });
  uploader_.upload(server.Url("/logs"), {});
  ASSERT_TRUE(delegate_.WaitFor(1));
  ASSERT_EQ(1u, server.Requests().size());
  ReceivedUpload upload;
  ReadUpload(server.Requests()[0], upload);

  uint64_t sent = 0;
  for (const auto& [name, content] : upload.entries) sent += content.size();
  EXPECT_LE(sent, kLimit);
  // Whole 41-byte lines leave the total short of the limit by less than one line: 55965 is above
  // 55959.
  EXPECT_GT(sent, kLimit - 41);
  EXPECT_EQ(files[0].content, upload.entries["pontis.log"]);
  EXPECT_EQ(files[1].content, upload.entries["engine.log"]);
  EXPECT_EQ(files[2].content, upload.entries["pontis.log.1"]);
  // The newest lines of the next, from a line's start.
  const std::string& tail = upload.entries["engine.log.1"];
  ASSERT_FALSE(tail.empty());
  const std::string& whole = files[3].content;
  EXPECT_EQ(whole.substr(whole.size() - tail.size()), tail);
  // The byte before the tail is a newline, so the tail begins at a line start.
  EXPECT_EQ('\n', whole[whole.size() - tail.size() - 1]);
  // earlier.log may be absent or empty; either reads as empty.
  EXPECT_EQ("", upload.entries.count("earlier.log") ? upload.entries["earlier.log"] : "");
}

TEST_F(LogUploaderTest, ServerErrorStillGivesItsBody) {
  TestServer server([](const Request&) { return HttpResponse(500, "upload rejected"); });
  // A 500 answer still reaches the delegate with its body, and the temporary files are still
  // removed.
  uploader_.upload(server.Url(), {});
  ASSERT_TRUE(delegate_.WaitFor(1));
  EXPECT_EQ("upload rejected", delegate_.results[0]);
  ExpectCleanedUp();
}

TEST_F(LogUploaderTest, UnreachableServerGivesOneEmptyResult) {
  uploader_.upload("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", {{"k", "v"}});
  ASSERT_TRUE(delegate_.WaitFor(1));
  // Waiting for the uploads to end as well ensures no later result arrives after the single result
  // is counted.
  ASSERT_TRUE(LogUploader::WaitForUploads(15s));
  EXPECT_EQ(std::vector<std::string>{""}, delegate_.results);
  ExpectCleanedUp();
}

TEST_F(LogUploaderTest, NonHttpUrlIsRefusedBeforeAnythingIsWritten) {
  const std::string secret = root_ / "secret.txt";
  WriteFile(secret, "top secret");
  TestServer server([](const Request&) { return HttpResponse(200, "reached"); }, 4);
  const std::string port = std::to_string(server.port());
  // "file:" without slashes gets as far as libcurl, which refuses it too.
  const std::vector<std::string> urls = {"file://" + secret, "File://" + secret,
                                         "ftp://127.0.0.1:" + port + "/", "file:" + secret,
                                         "gopher://127.0.0.1:" + port + "/"};
  // Each URL must be refused with one empty result; the file stays as written, the server sees no
  // connection and no temporary folder or archive is left.
  for (const std::string& url : urls) uploader_.upload(url, {{"k", "v"}});
  ASSERT_TRUE(delegate_.WaitFor(urls.size()));
  for (const std::string& result : delegate_.results) EXPECT_EQ("", result);
  EXPECT_EQ("top secret", ReadFile(secret));
  EXPECT_EQ(0u, server.ConnectionCount());
  ExpectCleanedUp();
}

TEST_F(LogUploaderTest, UrlWithoutSchemeIsPostedOverHttp) {
  TestServer server([](const Request&) { return HttpResponse(200, "plain"); });
  // The "://" in the query is not a scheme.
  uploader_.upload("127.0.0.1:" + std::to_string(server.port()) + "/u?back=ftp://x", {});
  ASSERT_TRUE(delegate_.WaitFor(1));
  EXPECT_EQ("plain", delegate_.results[0]);
  ASSERT_EQ(1u, server.Requests().size());
  // The server receives the path and query as written, so the text before the first slash was
  // taken as host and port.
  EXPECT_EQ("/u?back=ftp://x", server.Requests()[0].target);
  ExpectCleanedUp();
}

TEST_F(LogUploaderTest, ExplicitForeignSchemeLeavesTheFolderUntouched) {
  struct stat before;
  ASSERT_EQ(0, stat(state_.c_str(), &before));
  // doUpload is called directly and reports before it returns, so the results can be read with no
  // wait.
  uploader_.doUpload("ftp://127.0.0.1:" + std::to_string(ClosedPort()) + "/", {});
  struct stat after;
  ASSERT_EQ(0, stat(state_.c_str(), &after));
  EXPECT_EQ(std::vector<std::string>{""}, delegate_.results);
  // No entry was made or removed beside the log folder.
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(LogUploaderTest, LeftoverTemporaryFolderIsNotSent) {
  // A temporary folder left by an earlier run, holding a log of its own.
  MakeFolder(state_ + "/logtmp");
  WriteFile(state_ + "/logtmp/stale.log", "from a run that crashed");
  TestServer server([](const Request&) { return HttpResponse(200, "ok"); });
  uploader_.upload(server.Url(), {});
  ASSERT_TRUE(delegate_.WaitFor(1));
  ASSERT_EQ(1u, server.Requests().size());
  ReceivedUpload upload;
  ReadUpload(server.Requests()[0], upload);
  // Only the two recent logs arrive, and ExpectCleanedUp shows the leftover folder is gone too.
  EXPECT_EQ(kRecentLogs, upload.entries);
  ExpectCleanedUp();
}

TEST_F(LogUploaderTest, FileNamedLikeTheTemporaryFolderIsLeftAlone) {
  // A regular file already holds the temporary folder's name; the uploader uses logtmp-2 instead
  // and leaves the file as it is.
  WriteFile(state_ + "/logtmp", "not the uploader's");
  TestServer server([](const Request&) { return HttpResponse(200, "ok"); });
  uploader_.upload(server.Url(), {});
  ASSERT_TRUE(delegate_.WaitFor(1));
  EXPECT_EQ(state_ + "/logtmp-2", uploader_.latestUpload().tempFolder);
  ReceivedUpload upload;
  ReadUpload(server.Requests()[0], upload);
  EXPECT_EQ(kRecentLogs, upload.entries);
  EXPECT_EQ("not the uploader's", ReadFile(state_ + "/logtmp"));
  // Only the file is left beside logs; the uploader's own logtmp-2 was removed.
  EXPECT_EQ((std::set<std::string>{"logs", "logtmp"}), ListFolder(state_));
}

TEST_F(LogUploaderTest, TwoUploadsAtOnceKeepTheirOwnFiles) {
  Gate release;
  // The handler needs the server it belongs to, which does not exist yet while the handler is
  // built, so it goes through this pointer, set right after construction.
  TestServer* serverRef = nullptr;
  TestServer server(
      [&](const Request& request) -> std::optional<std::string> {
        // Both requests are in flight before either is answered.
        serverRef->WaitForRequests(2, 10s);
        // Holding both answers back until the test opens the gate keeps both uploads' files on
        // disk while the test lists them.
        release.Wait(10s);
        ReceivedUpload upload;
        ReadUpload(request, upload);
        // The answer echoes the archive's name, so each delegate result can be matched to its
        // upload.
        return HttpResponse(200, upload.zipName);
      },
      2);
  serverRef = &server;

  uploader_.upload(server.Url(), {{"n", "1"}});
  uploader_.upload(server.Url(), {{"n", "2"}});
  ASSERT_TRUE(server.WaitForRequests(2, 10s));

  // While both wait for their answer, each has its own folder and archive.
  std::set<std::string> zips;
  std::set<std::string> folders;
  // Names ending in .zip are archives; everything else is a folder.
  for (const std::string& name : ListFolder(state_)) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0) {
      zips.insert(name);
    } else {
      folders.insert(name);
    }
  }
  // The second upload gets logtmp-2 because the first still holds logtmp.
  EXPECT_EQ((std::set<std::string>{"logs", "logtmp", "logtmp-2"}), folders);
  EXPECT_EQ(2u, zips.size());
  release.Open();
  ASSERT_TRUE(delegate_.WaitFor(2));

  std::set<std::string> sent;
  std::set<std::string> numbers;
  for (const Request& request : server.Requests()) {
    ReceivedUpload upload;
    ReadUpload(request, upload);
    EXPECT_EQ(kRecentLogs, upload.entries) << upload.zipName;
    sent.insert(upload.zipName);
    numbers.insert(upload.fields["n"]);
  }
  // The archives seen on disk are exactly those that were sent.
  EXPECT_EQ(zips, sent);
  EXPECT_EQ((std::set<std::string>{"1", "2"}), numbers);
  // Same uploader, same identifier.
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(sent.begin()->substr(0, 13), sent.rbegin()->substr(0, 13));
  EXPECT_EQ(uploader_.uploaderId() + "_", sent.begin()->substr(0, 13));
  // Each delegate call carries its own upload's answer.
  EXPECT_EQ(sent, std::set<std::string>(delegate_.results.begin(), delegate_.results.end()));
  // Cleanup is checked only after all uploads have ended, not just reported.
  ASSERT_TRUE(LogUploader::WaitForUploads(15s));
  ExpectCleanedUp();
}

TEST_F(LogUploaderTest, DetachedDelegateIsNeverCalled) {
  Gate release;
  // The handler holds its answer until the gate opens, so the delegate can be detached while the
  // request is in flight.
  TestServer server([&release](const Request&) {
    release.Wait(10s);
    return HttpResponse(200, "late");
  });
  uploader_.upload(server.Url(), {});
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  uploader_.setDelegate(nullptr);
  release.Open();
  ASSERT_TRUE(LogUploader::WaitForUploads(15s));
  // The answer still arrives and the upload ends and cleans up, but the detached delegate hears
  // nothing.
  EXPECT_EQ(0u, delegate_.Count());
  ExpectCleanedUp();
}

TEST_F(LogUploaderTest, UploaderDestroyedMidUploadTellsNobody) {
  Gate release;
  TestServer server([&release](const Request&) {
    release.Wait(10s);
    return HttpResponse(200, "late");
  });
  auto uploader = std::make_unique<LogUploader>();
  uploader->setLogFolder(logs_);
  uploader->setDelegate(&delegate_);
  uploader->upload(server.Url(), {});
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  // The uploader is destroyed while its request waits; the upload still runs to its end and
  // removes its files, telling nobody.
  uploader.reset();
  release.Open();
  ASSERT_TRUE(LogUploader::WaitForUploads(15s));
  EXPECT_EQ(0u, delegate_.Count());
  ExpectCleanedUp();
}

// Detaching waits for a call already running, so the owner may go away
// right after.
class SlowDelegate : public ILogUploaderDelegate {
 public:
  // Opens the gate on entry and sleeps 300 ms before marking itself done, so a detach made in
  // between sees finished set only if it waited for the call.
  void OnUploadResult(LogUploader*, const std::string&) override {
    entered.Open();
    std::this_thread::sleep_for(300ms);
    finished = true;
  }
  Gate entered;
  std::atomic<bool> finished{false};
};

TEST_F(LogUploaderTest, DetachingWaitsForARunningCall) {
  TestServer server([](const Request&) { return HttpResponse(200, "ok"); });
  SlowDelegate slow;
  uploader_.setDelegate(&slow);
  uploader_.upload(server.Url(), {});
  ASSERT_TRUE(slow.entered.Wait(15s));
  // Called while OnUploadResult sleeps; it returns only after that call ends, so finished is
  // already set.
  uploader_.setDelegate(nullptr);
  EXPECT_TRUE(slow.finished);
}

class SelfDetachingDelegate : public ILogUploaderDelegate {
 public:
  void OnUploadResult(LogUploader* uploader, const std::string&) override {
    // Detaching from inside the call must not wait for that same call, or it would never return.
    uploader->setDelegate(nullptr);
    ++calls;
  }
  std::atomic<int> calls{0};
};

TEST_F(LogUploaderTest, DelegateMayDetachItselfInItsCall) {
  TestServer server([](const Request&) { return HttpResponse(200, "ok"); });
  SelfDetachingDelegate self;
  uploader_.setDelegate(&self);
  uploader_.upload(server.Url(), {});
  ASSERT_TRUE(LogUploader::WaitForUploads(15s));
  // Called once, and the detach took effect.
  EXPECT_EQ(1, self.calls);
  EXPECT_EQ(nullptr, uploader_.delegate());
}

TEST_F(LogUploaderTest, TimeOutEndsAnUploadToASilentServer) {
  TestServer server([](const Request&) { return std::nullopt; });
  // Connect limit 2000 and total limit 400, as for the client: only the total limit can end the
  // upload within 5 seconds.
  uploader_.setTimeouts(2000, 400);
  const auto start = std::chrono::steady_clock::now();
  uploader_.upload(server.Url(), {});
  ASSERT_TRUE(delegate_.WaitFor(1, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // A timed-out upload reports an empty result, like any other failed post.
  EXPECT_EQ("", delegate_.results[0]);
  ASSERT_TRUE(LogUploader::WaitForUploads(15s));
  ExpectCleanedUp();
}

TEST_F(LogUploaderTest, DefaultLogFolderIsTheLoggingLibrarys) {
  // A marker file in the logging library's folder shows which folder an uploader with no folder
  // set reads.
  const std::string folder = sarn::LogFolder();
  WriteFile(folder + "/marker.log", "marker");
  TestServer server([](const Request&) { return HttpResponse(200, "ok"); });
  LogUploader uploader;
  uploader.setDelegate(&delegate_);
  uploader.upload(server.Url(), {});
  ASSERT_TRUE(delegate_.WaitFor(1));
  ASSERT_TRUE(LogUploader::WaitForUploads(15s));
  ReceivedUpload upload;
  ReadUpload(server.Requests()[0], upload);
  EXPECT_EQ("marker", upload.entries["marker.log"]);
  // The archive goes into the log folder's parent, as it does with a folder set explicitly.
  EXPECT_EQ(folder.substr(0, folder.find_last_of('/')), uploader.latestUpload().zipFolder);
  // That folder is not temporary, so the marker is removed by hand.
  unlink((folder + "/marker.log").c_str());
}

}  // namespace
