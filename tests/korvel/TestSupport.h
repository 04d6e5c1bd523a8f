#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"

namespace korvel_test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/korvel-test-XXXXXX";
    if (mkdtemp(tmpl)) path_ = fs::canonical(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The most memory this process has held at once, in bytes.
inline long PeakRssBytes() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024L;
}

// The bytes this process has passed to and from read and write calls so
// far, whatever they reached (/proc/self/io's rchar and wchar).
struct IoCounts {
  long long read = 0;
  long long written = 0;
};
inline IoCounts ProcessIo() {
  IoCounts counts;
  std::ifstream in("/proc/self/io");
  std::string key;
  long long value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") counts.read = value;
    if (key == "wchar:") counts.written = value;
  }
  return counts;
}

// Runs |call| on a thread of its own. True when it comes back by itself;
// when it is still there after a long while (waiting for a writer of the
// pipe |fifo|), the pipe gets a writer, which lets it go on, and the
// answer is false. The wait only ever fails a test.
inline bool ReturnsWithoutAWriter(const fs::path& fifo, const std::function<void()>& call) {
  std::packaged_task<void()> task(call);
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  const bool returned = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  thread.join();
  return returned;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::wstring W(const fs::path& path) { return StringUtil::FromUTF8Str(path.string()); }

// Names in a folder, sorted; shows what a write left behind.
inline std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// New content for a file, written the way one of the two writers does:
// SaveFile with the bytes, or CopyFileEX from a source file that holds them,
// made in |scratch| when this is built (so that the writing itself is the
// copy alone).
class NewContent {
 public:
  enum Writer { kSave, kCopy };
  NewContent(Writer writer, std::string bytes, const fs::path& scratch)
      : writer_(writer), bytes_(std::move(bytes)), source_(scratch / "source") {
    if (writer_ == kCopy) WriteFile(source_, bytes_);
  }
  static const char* Name(Writer writer) { return writer == kSave ? "SaveFile" : "CopyFileEX"; }
  Writer writer() const { return writer_; }
  const std::string& bytes() const { return bytes_; }
  // The writer's answer.
  int WriteTo(const fs::path& target) const {
    return writer_ == kSave ? FileUtil::SaveFile(W(target), bytes_)
                            : FileUtil::CopyFileEX(W(source_), W(target));
  }

 private:
  Writer writer_;
  std::string bytes_;
  fs::path source_;
};

// Runs |write| once for each writer, with a fresh folder and the content
// |bytes| ready to be written.
inline void ForEachWriter(
    const std::string& bytes,
    const std::function<void(const TempDir& folder, const NewContent& content)>& write) {
  for (NewContent::Writer writer : {NewContent::kSave, NewContent::kCopy}) {
    SCOPED_TRACE(NewContent::Name(writer));
    TempDir folder;
    TempDir scratch;
    write(folder, NewContent(writer, bytes, scratch.path()));
  }
}

// One entry of a hand-made archive: a name ending in "/" is a folder.
struct RawEntry {
  std::string name;
  std::string content;
  uint32_t unix_mode = 0;  // 0: no unix attributes
};

// Builds an archive with exactly the given entries, however hostile.
inline bool MakeArchive(const fs::path& path, const std::vector<RawEntry>& entries) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) return false;
  for (const auto& e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      if (index < 0) zip_source_free(src);
    }
    if (index < 0) {
      zip_discard(za);
      return false;
    }
    // Without a mode, an entry made elsewhere than on unix: libzip would
    // otherwise give it unix attributes of its own.
    zip_file_set_external_attributes(za, index, 0, e.unix_mode ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS,
                                     e.unix_mode << 16);
  }
  return zip_close(za) == 0;
}

}  // namespace korvel_test
