// Files and folders for the upload tests.
#ifndef PONTIS_TESTS_LOGUPLOAD_UPLOAD_SUPPORT_H_
#define PONTIS_TESTS_LOGUPLOAD_UPLOAD_SUPPORT_H_

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace logupload_test {

// A fresh folder below the system's temporary folder, removed with
// everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
void MakeFolder(const std::string& path);
bool Exists(const std::string& path);  // without following links
void SetModified(const std::string& path, std::time_t when);

// Entry names directly in a folder ("." and ".." left out).
std::set<std::string> ListFolder(const std::string& path);

// Unpacks zip bytes; file name → content. False when the archive is bad.
bool UnzipBytes(const std::string& zipBytes, std::map<std::string, std::string>& files);

}  // namespace logupload_test

#endif  // PONTIS_TESTS_LOGUPLOAD_UPLOAD_SUPPORT_H_
