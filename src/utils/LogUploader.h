// Sends the shell's recent logs to a server a page names: the files of the
// log folder changed within the last five days (at most 64 MiB of them, the
// newest lines) are copied into a temporary folder, zipped, and posted with
// the page's fields as a multipart form. The
// work runs on a worker thread per upload; the server's answer goes to the
// uploader's delegate.
//
// Files on disk, beside the log folder (in the folder that holds it):
//   logtmp/                       the copies, removed when the upload ends
//   <id>_<YYYYMMDDhhmmss>.zip     the archive, removed when the upload ends
// Every upload owns its folder, archive and HTTP client. While one is in
// flight a second one gets free names ("logtmp-2", "<id>_<time>-2.zip"), so
// overlapping uploads never share or delete each other's files.
//
// Shutting down: the delegate is called on the worker thread. Clearing it
// (setDelegate(nullptr)), or destroying the uploader, waits for a delegate
// call already running on another thread and guarantees that no further call
// happens, so the owner does this before it goes away or before the shell
// stops running script. Uploads still in flight then finish their transfer
// and clean up their files without telling anyone; WaitForUploads lets a
// caller wait for that.
#ifndef PONTIS_SRC_UTILS_LOGUPLOADER_H_
#define PONTIS_SRC_UTILS_LOGUPLOADER_H_

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pontis_export.h"

class LogUploader;
struct LogUploaderShared;

class ILogUploaderDelegate {
 public:
  // Once per upload, on the upload's worker thread, with the response body:
  // the server's body whatever its status, empty when the transfer failed
  // or the URL was refused. Never called again once the delegate has been
  // cleared. The call holds the uploader's delegate lock, so it must not
  // wait for a thread that is itself clearing this uploader's delegate.
  virtual void OnUploadResult(LogUploader* uploader, const std::string& result) = 0;

 protected:
  ~ILogUploaderDelegate() = default;
};

class PONTIS_EXPORT LogUploader {
 public:
  // Files changed within this many seconds are sent.
  static constexpr int kMaxLogAgeSeconds = 432000;
  // At most this many bytes of them, the newest: what the shell's two log
  // files and their older copies hold at most.
  static constexpr uint64_t kMaxLogBytes = 64ull << 20;

  struct UploadPaths {
    std::string tempFolder;
    std::string zipFolder;
    std::string zipName;
  };

  LogUploader();
  ~LogUploader();

  LogUploader(const LogUploader&) = delete;
  LogUploader& operator=(const LogUploader&) = delete;

  // Thread-safe. Not owned. Clearing it detaches it for good: see above.
  void setDelegate(ILogUploaderDelegate* delegate);
  ILogUploaderDelegate* delegate() const;

  // Twelve upper-case hexadecimal digits, the same for every upload of this
  // uploader.
  const std::string& uploaderId() const { return uploaderId_; }

  // The folder whose files are sent. Empty (the default) means the logging
  // library's folder, sarn::LogFolder(), read when each upload starts.
  void setLogFolder(const std::string& folder);
  // Connect and total time-outs of the post; zero or below keep
  // HttpClient's defaults.
  void setTimeouts(long connectMs, long totalMs);
  // How many bytes of logs an upload sends at most; 0 goes back to
  // kMaxLogBytes.
  void setMaxLogBytes(uint64_t bytes);

  // Starts one upload on its own worker thread and returns at once. Only
  // http:// and https:// URLs are posted to; any other explicit scheme ends
  // the upload with an empty result before anything is written. When no
  // thread can be started the delegate gets an empty result on this thread.
  void upload(const std::string& url, const std::map<std::string, std::string>& fields);

  // The same upload, run to its end on the calling thread.
  void doUpload(const std::string& url, const std::map<std::string, std::string>& fields);

  // Paths of the latest upload that got as far as making its archive.
  UploadPaths latestUpload() const;

  // Waits until no upload of any uploader in this process is in flight.
  // True when none is left.
  static bool WaitForUploads(std::chrono::milliseconds timeout);

  // Zips the plain files of |sourceFolder| into outputFolder/zipName. The
  // first argument is not used.
  static bool generateZipFile(const std::string& unused, const std::string& zipName,
                              const std::string& sourceFolder, const std::string& outputFolder);

  // Full paths (folder + "/" + name) of the entries directly in the folder
  // that are not folders, in listing order. Empty when it cannot be read.
  static std::vector<std::string> SetToBeZipedFiles(const std::string& folder);

 private:
  std::string uploaderId_;
  // The delegate, the settings and the latest paths, shared with the
  // uploads in flight so that they outlive this object safely.
  std::shared_ptr<LogUploaderShared> shared_;
};

// Twelve upper-case hexadecimal digits from the C generator, seeded with the
// current time; each pair is at most FE.
PONTIS_EXPORT std::string makeRandString();

// The local time as YYYYMMDDhhmmss.
PONTIS_EXPORT std::string currentTimeString();
// The same form for a given broken-down time.
PONTIS_EXPORT std::string timeString(const std::tm& time);

// Copies the regular files directly in |src| whose modification time is at
// most |maxAge| seconds before now (or in the future) into |dest|. Links,
// folders and other special files are skipped. 0 when |src| was read, -1
// when it could not be opened. The second form takes "now" from the caller.
//
// The copies hold |maxBytes| in all at most, and always the newest lines:
// files are taken newest first (a log before the older file it was renamed
// to, so that one renamed meanwhile loses no line), each whole while it
// fits, else the lines that begin in as many of its last bytes as are left.
PONTIS_EXPORT int copyLogToDestDir(std::string dest, std::string src, int maxAge);
PONTIS_EXPORT int copyLogToDestDir(const std::string& dest, const std::string& src, int maxAge,
                                   std::time_t now,
                                   uint64_t maxBytes = LogUploader::kMaxLogBytes);

#endif  // PONTIS_SRC_UTILS_LOGUPLOADER_H_
