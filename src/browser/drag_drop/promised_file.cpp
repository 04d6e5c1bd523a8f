#include "browser/drag_drop/promised_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "include/cef_stream.h"

namespace pontis {

namespace {

// Names tried for one file before giving up.
constexpr int kMaxNameAttempts = 1000;

std::string CandidateName(const std::string& name, int attempt) {
  if (attempt == 1) return name;
  // "report.pdf" -> "report 2.pdf"; a leading dot starts no extension.
  const size_t dot = name.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  return stem + " " + std::to_string(attempt) + extension;
}

}  // namespace

std::string PromisedFileName(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::string();
  return last;
}

std::string WritePromisedFile(CefRefPtr<CefDragData> data, const std::string& folder) {
  if (!data || folder.empty()) return std::string();
  const size_t size = data->GetFileContents(nullptr);
  if (size == 0) return std::string();
  const std::string name = PromisedFileName(data->GetFileName().ToString());
  if (name.empty()) return std::string();
  const std::string base = folder.back() == '/' ? folder : folder + "/";

  // The contents, complete, in a hidden temporary file of the same folder.
  std::string temp = base + "." + name + ".XXXXXX";
  std::vector<char> pattern(temp.begin(), temp.end());
  pattern.push_back('\0');
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return std::string();
  close(fd);
  temp = pattern.data();
  size_t written = 0;
  int flushed = -1;
  if (CefRefPtr<CefStreamWriter> writer = CefStreamWriter::CreateForFile(temp)) {
    written = data->GetFileContents(writer);
    flushed = writer->Flush();
  }  // the writer closes the file here
  if (written != size || flushed != 0) {
    unlink(temp.c_str());
    return std::string();
  }

  // The first free name is reserved with an exclusive create, then the
  // temporary file takes its place: nobody else's file is replaced.
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    const std::string target = base + CandidateName(name, attempt);
    const int reserved = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (reserved < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    // mkstemp made the contents private; the dropped file takes the mode
    // any new file gets here (0666 less the umask), read from the reserved
    // one rather than by changing the process's umask.
    struct stat created;
    const bool moded = fstat(reserved, &created) == 0 &&
                       chmod(temp.c_str(), created.st_mode & 07777) == 0;
    close(reserved);
    if (moded && std::rename(temp.c_str(), target.c_str()) == 0) return target;
    unlink(target.c_str());
    break;
  }
  unlink(temp.c_str());
  return std::string();
}

}  // namespace pontis
