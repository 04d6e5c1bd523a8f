#include "utils/LogUploader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"
#include "korvel/UniqueFd.h"
#include "korvel/ZipUtil.h"
#include "sarn/Log.h"
#include "utils/HttpClient.h"

struct LogUploaderShared {
  // Recursive so that a delegate may clear itself from inside its call.
  mutable std::recursive_mutex mutex;
  LogUploader* owner = nullptr;
  ILogUploaderDelegate* delegate = nullptr;
  std::string uploaderId;
  std::string logFolder;
  long connectTimeoutMs = 0;
  long totalTimeoutMs = 0;
  uint64_t maxLogBytes = LogUploader::kMaxLogBytes;
  LogUploader::UploadPaths latest;
};

namespace {

const char kTempFolderName[] = "logtmp";
const char kFilePartName[] = "logfile";

// Process-wide bookkeeping of the uploads in flight: how many there are,
// and which folders and archives they hold, so that a second upload picks
// other names. Never freed: detached workers may still use it while the
// process exits.
struct InFlight {
  std::mutex mutex;
  std::condition_variable idle;
  int count = 0;
  std::set<std::string> claimed;
};

InFlight& Uploads() {
  static InFlight* uploads = new InFlight;
  return *uploads;
}

bool Claim(const std::string& path) {
  InFlight& uploads = Uploads();
  std::lock_guard<std::mutex> lock(uploads.mutex);
  return uploads.claimed.insert(path).second;
}

void Release(const std::string& path) {
  InFlight& uploads = Uploads();
  std::lock_guard<std::mutex> lock(uploads.mutex);
  uploads.claimed.erase(path);
}

void BeginUpload() {
  InFlight& uploads = Uploads();
  std::lock_guard<std::mutex> lock(uploads.mutex);
  ++uploads.count;
}

void EndUpload() {
  InFlight& uploads = Uploads();
  std::lock_guard<std::mutex> lock(uploads.mutex);
  if (--uploads.count == 0) uploads.idle.notify_all();
}

struct EndUploadOnExit {
  ~EndUploadOnExit() { EndUpload(); }
};

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folder that holds |folder|, as text.
std::string ParentFolder(const std::string& folder) {
  const std::string path = WithoutTrailingSlashes(folder);
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// A URL with an explicit scheme other than http or https. libcurl refuses
// those too; refusing here spares copying and zipping the logs for nothing.
bool HasForeignScheme(const std::string& url) {
  const size_t end = url.find("://");
  if (end == std::string::npos || end == 0) return false;
  std::string scheme = url.substr(0, end);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool schemeChar =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // Not a scheme (e.g. "://" inside a query): libcurl decides.
    if (!schemeChar) return false;
  }
  return scheme != "http" && scheme != "https";
}

// Copies the end of the regular file |source| into the new file |target|:
// all of it when it holds at most |limit| bytes, else the lines that begin
// within its last |limit| bytes (no file when none does). Only what the file
// held when it was opened is read: a log written meanwhile does not take the
// copy past the limit. Answers the bytes copied.
uint64_t CopyNewestLines(const std::string& source, const std::string& target, uint64_t limit) {
  const korvel::UniqueFd file(
      ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st;
  if (!file.valid() || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::vector<char> buffer(64 * 1024);
  // Reads into |buffer| from |at|, at most up to |size|; 0 at the end or on
  // an error.
  auto readAt = [&](uint64_t at) -> size_t {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - at));
    for (;;) {
      const ssize_t n = ::pread(file.get(), buffer.data(), want, static_cast<off_t>(at));
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return 0;
    }
  };

  uint64_t offset = 0;
  if (size > limit) {
    // The first line that begins at or after the cut: after the first line
    // end from the byte before it. None (size): nothing is copied.
    offset = size;
    for (uint64_t at = size - limit - 1; at < size;) {
      const size_t n = readAt(at);
      if (n == 0) return 0;
      const void* end = std::memchr(buffer.data(), '\n', n);
      if (end) {
        offset = at + static_cast<uint64_t>(static_cast<const char*>(end) - buffer.data()) + 1;
        break;
      }
      at += n;
    }
  }
  if (offset >= size) return 0;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  uint64_t copied = 0;
  while (out && offset < size) {
    const size_t n = readAt(offset);
    if (n == 0 || !out.write(buffer.data(), static_cast<std::streamsize>(n))) break;
    offset += n;
    copied += n;
  }
  return copied;
}

bool IsFolderEntry(const std::string& path, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A fresh, private temporary folder beside the log folder: "logtmp", or
// "logtmp-N" while another upload holds that one. A folder of that name that
// no upload holds is left over from an earlier run and is removed first, so
// its stale files are not sent. Empty when none could be made.
std::string MakeTempFolder(const std::string& parent) {
  for (int n = 1; n <= 64; ++n) {
    std::string name = kTempFolderName;
    if (n > 1) name += "-" + std::to_string(n);
    const std::string path = JoinPath(parent, name);
    if (!Claim(path)) continue;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      FileUtil::RemoveFolder(StringUtil::FromUTF8Str(path));
    }
    // mkdir, not a "create unless present": whatever still stands there
    // (a file, a link) is not ours to use.
    if (mkdir(path.c_str(), 0700) == 0) return path;
    Release(path);
  }
  return std::string();
}

// "<id>_<time>.zip", or "<id>_<time>-N.zip" while another upload holds that
// name in the same folder.
std::string ClaimZipName(const std::string& folder, const std::string& stem) {
  for (int n = 1;; ++n) {
    std::string name = stem;
    if (n > 1) name += "-" + std::to_string(n);
    name += ".zip";
    if (Claim(JoinPath(folder, name))) return name;
  }
}

void Notify(const std::shared_ptr<LogUploaderShared>& shared, const std::string& result) {
  std::lock_guard<std::recursive_mutex> lock(shared->mutex);
  if (shared->delegate) shared->delegate->OnUploadResult(shared->owner, result);
}

// One upload: its own settings, folder, archive and client.
class UploadJob : public IHttpClientDelegate {
 public:
  explicit UploadJob(std::shared_ptr<LogUploaderShared> shared) : shared_(std::move(shared)) {
    std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
    uploaderId_ = shared_->uploaderId;
    logFolder_ = shared_->logFolder;
    connectTimeoutMs_ = shared_->connectTimeoutMs;
    totalTimeoutMs_ = shared_->totalTimeoutMs;
    maxLogBytes_ = shared_->maxLogBytes;
  }

  void Run(const std::string& url, const std::map<std::string, std::string>& fields) {
    if (HasForeignScheme(url)) {
      Log(__FILE__, __LINE__, 2).Stream() << "log upload refused: not an http(s) URL";
      Notify(shared_, std::string());
      return;
    }

    const std::string logFolder =
        WithoutTrailingSlashes(logFolder_.empty() ? sarn::LogFolder() : logFolder_);
    zipFolder_ = ParentFolder(logFolder);
    tempFolder_ = MakeTempFolder(zipFolder_);
    if (tempFolder_.empty()) {
      // Still post (an empty archive) so the page hears back.
      Log(__FILE__, __LINE__, 2).Stream() << "log upload: no temporary folder in " << zipFolder_;
    } else if (copyLogToDestDir(tempFolder_, logFolder, LogUploader::kMaxLogAgeSeconds,
                                std::time(nullptr), maxLogBytes_) != 0) {
      Log(__FILE__, __LINE__, 2).Stream() << "log upload: cannot read " << logFolder;
    }

    zipName_ = ClaimZipName(zipFolder_, uploaderId_ + "_" + currentTimeString());
    if (!LogUploader::generateZipFile(std::string(), zipName_, tempFolder_, zipFolder_)) {
      Log(__FILE__, __LINE__, 2).Stream() << "log upload: cannot write " << zipName_;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
      shared_->latest = {tempFolder_, zipFolder_, zipName_};
    }

    const std::map<std::string, std::string> files = {
        {kFilePartName, JoinPath(zipFolder_, zipName_)}};
    client_ = std::make_unique<HttpClient>();
    client_->setDelegate(this);
    client_->setContext(this);
    client_->setTimeouts(connectTimeoutMs_, totalTimeoutMs_);
    // Everything after the post happens in OnCompletion.
    client_->post(url, fields, files);
  }

  // Should the upload stop half-way (out of memory), its files still go.
  ~UploadJob() { RemoveFiles(); }

  void OnCompletion(HttpClient* client, const std::string& response) override {
    const std::string result = response;
    RemoveFiles();
    UploadJob* job = static_cast<UploadJob*>(client->context());
    // Only the client that finished goes; post() touches nothing after
    // this call returns.
    if (job == this && client == client_.get()) client_.reset();
    if (job) Notify(job->shared_, result);
  }

 private:
  void RemoveFiles() {
    if (!zipName_.empty()) {
      const std::string archive = JoinPath(zipFolder_, zipName_);
      FileUtil::DeleteFileEx(StringUtil::FromUTF8Str(archive));
      Release(archive);
      zipName_.clear();
    }
    if (!tempFolder_.empty()) {
      FileUtil::RemoveFolder(StringUtil::FromUTF8Str(tempFolder_));
      Release(tempFolder_);
      tempFolder_.clear();
    }
  }

  std::shared_ptr<LogUploaderShared> shared_;
  std::string uploaderId_;
  std::string logFolder_;
  long connectTimeoutMs_ = 0;
  long totalTimeoutMs_ = 0;
  uint64_t maxLogBytes_ = LogUploader::kMaxLogBytes;
  std::string tempFolder_;
  std::string zipFolder_;
  std::string zipName_;
  std::unique_ptr<HttpClient> client_;
};

void RunUpload(const std::shared_ptr<LogUploaderShared>& shared, const std::string& url,
               const std::map<std::string, std::string>& fields) {
  EndUploadOnExit end;
  try {
    UploadJob job(shared);
    job.Run(url, fields);
  } catch (const std::exception& error) {
    // On a worker thread an escaping exception would end the process.
    Log(__FILE__, __LINE__, 2).Stream() << "log upload failed: " << error.what();
  }
}

}  // namespace

LogUploader::LogUploader()
    : uploaderId_(makeRandString()), shared_(std::make_shared<LogUploaderShared>()) {
  shared_->owner = this;
  shared_->uploaderId = uploaderId_;
}

LogUploader::~LogUploader() {
  // Waits for a delegate call in progress; uploads still running keep the
  // shared state alive but find nobody to tell.
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  shared_->delegate = nullptr;
  shared_->owner = nullptr;
}

void LogUploader::setDelegate(ILogUploaderDelegate* delegate) {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  shared_->delegate = delegate;
}

ILogUploaderDelegate* LogUploader::delegate() const {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  return shared_->delegate;
}

void LogUploader::setLogFolder(const std::string& folder) {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  shared_->logFolder = folder;
}

void LogUploader::setTimeouts(long connectMs, long totalMs) {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  shared_->connectTimeoutMs = connectMs;
  shared_->totalTimeoutMs = totalMs;
}

void LogUploader::setMaxLogBytes(uint64_t bytes) {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  shared_->maxLogBytes = bytes ? bytes : kMaxLogBytes;
}

LogUploader::UploadPaths LogUploader::latestUpload() const {
  std::lock_guard<std::recursive_mutex> lock(shared_->mutex);
  return shared_->latest;
}

void LogUploader::upload(const std::string& url,
                         const std::map<std::string, std::string>& fields) {
  BeginUpload();
  try {
    // The worker holds the shared state, never this object, which may be
    // gone before the upload ends.
    std::thread worker(&RunUpload, shared_, url, fields);
    worker.detach();
  } catch (const std::system_error& error) {
    EndUpload();
    Log(__FILE__, __LINE__, 2).Stream() << "log upload not started: " << error.what();
    Notify(shared_, std::string());
  }
}

void LogUploader::doUpload(const std::string& url,
                           const std::map<std::string, std::string>& fields) {
  BeginUpload();
  RunUpload(shared_, url, fields);
}

bool LogUploader::WaitForUploads(std::chrono::milliseconds timeout) {
  InFlight& uploads = Uploads();
  std::unique_lock<std::mutex> lock(uploads.mutex);
  return uploads.idle.wait_for(lock, timeout, [&uploads] { return uploads.count == 0; });
}

bool LogUploader::generateZipFile(const std::string&, const std::string& zipName,
                                  const std::string& sourceFolder,
                                  const std::string& outputFolder) {
  return ZipUtil::ZipFile(JoinPath(outputFolder, zipName), SetToBeZipedFiles(sourceFolder));
}

std::vector<std::string> LogUploader::SetToBeZipedFiles(const std::string& folder) {
  std::vector<std::string> files;
  DirHandle dir(opendir(folder.c_str()));
  if (!dir) return files;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    if (IsFolderEntry(path, entry)) continue;
    files.push_back(path);
  }
  return files;
}

std::string makeRandString() {
  srand(static_cast<unsigned>(time(nullptr)));
  std::string id;
  for (int i = 0; i < 6; ++i) {
    char pair[8];
    std::snprintf(pair, sizeof(pair), "%02X", rand() % 255);
    id += pair;
  }
  return id;
}

std::string timeString(const std::tm& time) {
  char text[32];
  std::snprintf(text, sizeof(text), "%d%02d%02d%02d%02d%02d", time.tm_year + 1900,
                time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
  return text;
}

std::string currentTimeString() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return timeString(local);
}

int copyLogToDestDir(std::string dest, std::string src, int maxAge) {
  return copyLogToDestDir(dest, src, maxAge, std::time(nullptr));
}

int copyLogToDestDir(const std::string& dest, const std::string& src, int maxAge,
                     std::time_t now, uint64_t maxBytes) {
  struct Recent {
    std::string name;
    struct timespec modified;
  };
  std::vector<Recent> recent;
  {
    DirHandle dir(opendir(src.c_str()));
    if (!dir) return -1;
    while (const dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // lstat: a link in the log folder could point anywhere (and a fifo
      // would block the copy); only the folder's own regular files are logs.
      struct stat st;
      if (lstat((src + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (static_cast<long long>(now) - static_cast<long long>(st.st_mtime) > maxAge) continue;
      recent.push_back({name, st.st_mtim});
    }
  }
  std::sort(recent.begin(), recent.end(), [](const Recent& a, const Recent& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
    return a.name < b.name;
  });
  uint64_t left = maxBytes;
  for (const Recent& file : recent) {
    if (left == 0) break;
    left -= CopyNewestLines(src + "/" + file.name, dest + "/" + file.name, left);
  }
  return 0;
}
