/*
 * Provides file and folder helpers for the upload tests, plus a gtest global environment
 * registered during static initialization. The environment clears proxy settings and routes sarn's
 * log output into a TempDir for the whole run. TempDir gives each caller a unique folder that is
 * deleted on destruction. UnzipBytes combines TempDir, WriteFile, ZipUtil and ReadFile to turn zip
 * bytes into a name-to-content map.
 */
#include "upload_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvel/ZipUtil.h"
#include "sarn/Log.h"

namespace logupload_test {

namespace {

// Keeps the tests' own log lines out of the user's folder, and makes
// libcurl talk to the test servers directly even where a proxy is set.
class UploadTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                             "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
    setenv("no_proxy", "*", 1);
    logs_ = std::make_unique<TempDir>();
    sarn::SetLogFolder(*logs_ / "state/logs");
  }
  void TearDown() override {
    // The log folder is detached before logs_ deletes the folder it pointed into.
    sarn::SetLogFolder(std::string());
    logs_.reset();
  }

 private:
  std::unique_ptr<TempDir> logs_;
};

// AddGlobalTestEnvironment takes ownership of the environment, and gtest runs its SetUp before any
// test.
[[maybe_unused]] const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new UploadTestEnvironment);

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, which is why the pattern is kept in a mutable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "logupload-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // An ASSERT in a void helper returns only from this helper; a caller must check HasFatalFailure
  // to stop the test.
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void MakeFolder(const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0755)) << path; }

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void SetModified(const std::string& path, std::time_t when) {
  timespec times[2];
  times[0].tv_sec = when;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  // Sets access and modification times to the same value, and acts on a symbolic link itself
  // rather than on its target.
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

std::set<std::string> ListFolder(const std::string& path) {
  std::set<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

bool UnzipBytes(const std::string& zipBytes, std::map<std::string, std::string>& files) {
  files.clear();
  TempDir dir;
  WriteFile(dir / "archive.zip", zipBytes);
  std::vector<std::string> entries;
  if (!ZipUtil::UnZipFile(dir / "archive.zip", dir / "out", entries)) return false;
  // Each entry name is used as a relative path under out/, where UnZipFile wrote it.
  for (const std::string& entry : entries) files[entry] = ReadFile(dir / ("out/" + entry));
  return true;
}

}  // namespace logupload_test
