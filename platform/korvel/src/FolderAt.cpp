/*
 * Works on folders through open descriptors rather than paths, never opening a symbolic link as a
 * folder. OpenFolderBelow walks down a list of names, NamesIn lists a folder, and RemoveAt removes
 * an entry; for a folder it first deletes the contents through RemoveContents, which calls
 * RemoveAt on each name in turn.
 */
#include "korvel/FolderAt.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace korvel {

namespace {

UniqueFd OpenSubfolder(int folder, const char* name) {
  return UniqueFd(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Removes everything inside the open folder |folder|.
bool RemoveContents(int folder) {
  bool ok = true;
  // RemoveAt runs before the && so every name is tried even after one fails; the result is false
  // if any failed.
  for (const std::string& name : NamesIn(folder)) ok = RemoveAt(folder, name) && ok;
  return ok;
}

}  // namespace

UniqueFd OpenFolderBelow(int folder, const std::vector<std::string>& parts, size_t count,
                         bool make) {
  // Works on a duplicate, so the caller's descriptor stays open and unmoved. Once any step fails,
  // current is invalid, the loop stops and an invalid descriptor is returned.
  UniqueFd current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i < count && current.valid(); ++i) {
    const char* part = parts[i].c_str();
    if (make && ::mkdirat(current.get(), part, 0777) != 0 && errno != EEXIST) return UniqueFd();
    current = OpenSubfolder(current.get(), part);
  }
  return current;
}

std::vector<std::string> NamesIn(int folder) {
  std::vector<std::string> names;
  // A descriptor of its own: a duplicate would share the position where an
  // earlier listing ended.
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return names;
  }
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

bool RemoveAt(int folder, const std::string& name) {
  struct stat st;
  // A name that is already gone counts as removed.
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
  UniqueFd sub = OpenSubfolder(folder, name.c_str());
  // Replaced by something else meanwhile: that goes as itself.
  if (!sub.valid()) {
    return (errno == ELOOP || errno == ENOTDIR) &&
           (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT);
  }
  if (!RemoveContents(sub.get())) return false;
  sub.Reset();
  return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace korvel
