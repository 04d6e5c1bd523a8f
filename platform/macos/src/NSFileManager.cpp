/*
 * Implements file operations on POSIX calls: existence checks, attribute reads, folder listing and
 * creation, and copying, moving and removing whole trees. Each failure goes through Fail, which
 * wraps errno in a POSIX-domain error and places it under a Cocoa-domain error whose code depends
 * on whether the failing step read or wrote. Tree helpers stop at the first failure and record its
 * errno and path in a Failure. Removal works through folder descriptors without following links,
 * while copying recreates links as links. Each method also has an NSString overload that converts
 * the path and forwards.
 */
#include "macos/NSFileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

const NSFileAttributeType NSFileTypeDirectory = "NSFileTypeDirectory";
const NSFileAttributeType NSFileTypeRegular = "NSFileTypeRegular";
const NSFileAttributeType NSFileTypeSymbolicLink = "NSFileTypeSymbolicLink";
const NSFileAttributeType NSFileTypeSocket = "NSFileTypeSocket";
const NSFileAttributeType NSFileTypeCharacterSpecial = "NSFileTypeCharacterSpecial";
const NSFileAttributeType NSFileTypeBlockSpecial = "NSFileTypeBlockSpecial";
const NSFileAttributeType NSFileTypeUnknown = "NSFileTypeUnknown";

namespace {

// strerror_r comes in two flavours; either way we want the text.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* ErrorText(const char* result, const char*) { return result; }

std::string Describe(int err) {
  // The buffer is zeroed, so the text is terminated even if strerror_r writes nothing.
  char buffer[256] = {0};
  return ErrorText(strerror_r(err, buffer, sizeof buffer), buffer);
}

enum class Op { kRead, kWrite, kRemove, kMove };

// ENOENT while reading gives the read code, and any other operation gives the general no-such-file
// code. Remove, move and write all count as writing, so EACCES during a remove gives
// NSFileWriteNoPermissionError.
NSInteger CocoaCode(Op op, int err) {
  bool reading = op == Op::kRead;
  switch (err) {
    case ENOENT:
      return op == Op::kRead ? NSFileReadNoSuchFileError : NSFileNoSuchFileError;
    case EACCES:
    case EPERM:
      return reading ? NSFileReadNoPermissionError : NSFileWriteNoPermissionError;
    case EEXIST:
    case ENOTEMPTY:
      return reading ? NSFileReadUnknownError : NSFileWriteFileExistsError;
    case ENAMETOOLONG:
      return reading ? NSFileReadInvalidFileNameError : NSFileWriteInvalidFileNameError;
    case ENOSPC:
    case EDQUOT:
      return reading ? NSFileReadUnknownError : NSFileWriteOutOfSpaceError;
    case EROFS:
      return reading ? NSFileReadUnknownError : NSFileWriteVolumeReadOnlyError;
    default:
      return reading ? NSFileReadUnknownError : NSFileWriteUnknownError;
  }
}

const char* Verb(Op op) {
  switch (op) {
    case Op::kRead:
      return "read";
    case Op::kWrite:
      return "write";
    case Op::kRemove:
      return "remove";
    case Op::kMove:
      return "move";
  }
  return "use";
}

// Stores the error (when asked for) and answers NO, so callers can
// `return Fail(...)`.
BOOL Fail(NSPtr<NSError>* error, Op op, int err, const std::string& path) {
  // With a null error pointer nothing is built; the caller just gets NO.
  if (!error) return NO;
  // For example, ENOENT while removing "/tmp/x" gives NSFileNoSuchFileError with the text Could
  // not remove "/tmp/x" and the system message, and the underlying POSIX error carries ENOENT.
  NSPtr<NSError> posix = NSError::errorWithDomain(NSPOSIXErrorDomain, err, Describe(err));
  *error = NSError::errorWithDomain(
      NSCocoaErrorDomain, CocoaCode(op, err),
      std::string("Could not ") + Verb(op) + " \"" + path + "\": " + Describe(err), posix.get());
  return NO;
}

// Trailing slashes would make lstat follow a link at the end of the path.
std::string Trimmed(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// "file" gives ".", "/file" gives "/", and "a/b" gives "a". A trailing slash would give the same
// path back, so callers trim first.
std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A nil NSString becomes an empty path, which every method treats as missing.
std::string Str(const NSString* s) { return s ? std::string(s->UTF8String()) : std::string(); }

// The names in a folder open at fd (the descriptor stays open).
bool ListFolder(int fd, std::vector<std::string>& names) {
  // closedir closes the descriptor it owns, so a duplicate is handed to it and fd stays open for
  // the caller.
  int copy = ::dup(fd);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    int saved = errno;
    ::close(copy);
    errno = saved;
    return false;
  }
  ::rewinddir(dir);
  // readdir returns null both at the end and on error; clearing errno first tells the two apart.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  // closedir may change errno, so the value saved from readdir decides the result and is restored
  // for the caller.
  int saved = errno;
  ::closedir(dir);
  errno = saved;
  return saved == 0;
}

// Records the first failing errno and the path it happened on; callers pass these to Fail.
struct Failure {
  int err = 0;
  std::string path;
};

// Removes everything inside the folder open at fd. Each entry is looked at
// without following links, and folders are opened with O_NOFOLLOW relative
// to their parent's descriptor, so a link, even one put there while we work,
// is only ever unlinked.
bool EmptyFolder(int fd, const std::string& where, Failure& failure) {
  std::vector<std::string> names;
  if (!ListFolder(fd, names)) {
    failure = {errno, where};
    return false;
  }
  for (const std::string& name : names) {
    std::string path = where + "/" + name;
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone already
      failure = {errno, path};
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        bool emptied = EmptyFolder(sub, path, failure);
        ::close(sub);
        if (!emptied) return false;
        // ENOENT is tolerated, because the folder may already be gone by the time it is removed.
        if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
          failure = {errno, path};
          return false;
        }
        continue;
      }
      // Swapped for a link or a file since we looked: unlink it as such.
      if (errno != ELOOP && errno != ENOTDIR) {
        failure = {errno, path};
        return false;
      }
    }
    // Files, links and anything swapped in for a folder are removed here; ENOENT again means it is
    // already gone.
    if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      failure = {errno, path};
      return false;
    }
  }
  return true;
}

// O_EXCL makes the copy fail if anything already exists at dst, including a link. The new file
// starts at 0600, so nobody else can read it while it is being written, and it gets the source's
// mode bits at the end.
bool CopyFile(const std::string& src, const std::string& dst, mode_t mode, Failure& failure) {
  int in = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    failure = {errno, src};
    return false;
  }
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    failure = {errno, dst};
    ::close(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    // An interrupted read is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = {errno, src};
      ok = false;
      break;
    }
    if (n == 0) break;
    // A short write is continued from where it stopped until all n bytes are out.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        failure = {errno, dst};
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (ok && ::fchmod(out, mode & 07777) != 0) {
    failure = {errno, dst};
    ok = false;
  }
  // A close error counts only when nothing failed earlier, so the first failure is the one
  // reported.
  if (::close(out) != 0 && ok) {
    failure = {errno, dst};
    ok = false;
  }
  ::close(in);
  return ok;
}

// Links are copied as links with the same target text, and regular files go through CopyFile.
// Folders are made at 0700, filled in sorted name order, and given the source's mode last, so a
// read-only source folder can still be filled. Other file types fail with ENOTSUP, and the walk
// stops at the first failure.
bool CopyTree(const std::string& src, const std::string& dst, Failure& failure) {
  struct stat st;
  if (::lstat(src.c_str(), &st) != 0) {
    failure = {errno, src};
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    // The buffer is the link's reported size plus one, or PATH_MAX plus one when that size is 0; a
    // link to "abc" gets 4 bytes. readlink adds no terminator, so the string is built from n
    // bytes.
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
    if (n < 0) {
      failure = {errno, src};
      return false;
    }
    if (::symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), dst.c_str()) != 0) {
      failure = {errno, dst};
      return false;
    }
    return true;
  }
  if (S_ISREG(st.st_mode)) return CopyFile(src, dst, st.st_mode, failure);
  if (!S_ISDIR(st.st_mode)) {
    failure = {ENOTSUP, src};
    return false;
  }
  if (::mkdir(dst.c_str(), 0700) != 0) {
    failure = {errno, dst};
    return false;
  }
  int fd = ::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    failure = {errno, src};
    return false;
  }
  std::vector<std::string> names;
  bool listed = ListFolder(fd, names);
  int listError = errno;
  ::close(fd);
  if (!listed) {
    failure = {listError, src};
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!CopyTree(src + "/" + name, dst + "/" + name, failure)) return false;
  }
  if (::chmod(dst.c_str(), st.st_mode & 07777) != 0) {
    failure = {errno, dst};
    return false;
  }
  return true;
}

// The absolute form of a path whose last component may not exist yet.
std::string Resolved(const std::string& path) {
  // Only the parent is resolved, because the last component may not exist yet; if the parent
  // cannot be resolved the result is empty. For example, "dir/new" with dir at "/data/dir" gives
  // "/data/dir/new".
  std::string parent = ParentOf(path);
  char* real = ::realpath(parent.c_str(), nullptr);
  if (!real) return std::string();
  std::string out = real;
  std::free(real);
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  // This avoids a double slash when the parent is the root.
  if (out != "/") out.push_back('/');
  return out + last;
}

// This uses lstat, so a dangling link counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

NSFileManager::NSFileManager() = default;
NSFileManager::~NSFileManager() = default;

NSFileManager* NSFileManager::defaultManager() {
  // The shared manager is created once and never deleted.
  static NSFileManager* const manager = new NSFileManager();
  return manager;
}

BOOL NSFileManager::fileExistsAtPath(const std::string& path) const {
  return fileExistsAtPath(path, nullptr);
}

// This uses stat, which follows links: a dangling link gives NO, and a link to a folder reports a
// directory. A missing item sets isDirectory to NO.
BOOL NSFileManager::fileExistsAtPath(const std::string& path, BOOL* isDirectory) const {
  struct stat st;
  bool exists = !path.empty() && ::stat(path.c_str(), &st) == 0;
  if (isDirectory) *isDirectory = exists && S_ISDIR(st.st_mode);
  return exists;
}

BOOL NSFileManager::fileExistsAtPath(const NSString* path) const {
  return fileExistsAtPath(Str(path), nullptr);
}

BOOL NSFileManager::fileExistsAtPath(const NSString* path, BOOL* isDirectory) const {
  return fileExistsAtPath(Str(path), isDirectory);
}

BOOL NSFileManager::removeItemAtPath(const std::string& rawPath, NSPtr<NSError>* error) const {
  if (rawPath.empty()) return Fail(error, Op::kRemove, ENOENT, rawPath);
  std::string path = Trimmed(rawPath);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Fail(error, Op::kRemove, errno, path);
  // A non-folder, including a link to a folder, is unlinked itself, and nothing it points to is
  // touched.
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return Fail(error, Op::kRemove, errno, path);
    return YES;
  }
  // If the folder was swapped for a link or a file after lstat, O_NOFOLLOW makes open fail with
  // ELOOP or ENOTDIR, and the path is then unlinked as a file.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ELOOP && errno != ENOTDIR) return Fail(error, Op::kRemove, errno, path);
    if (::unlink(path.c_str()) != 0) return Fail(error, Op::kRemove, errno, path);
    return YES;
  }
  Failure failure;
  bool emptied = EmptyFolder(fd, path, failure);
  ::close(fd);
  if (!emptied) return Fail(error, Op::kRemove, failure.err, failure.path);
  // The folder is removed last, after EmptyFolder has removed everything inside it.
  if (::rmdir(path.c_str()) != 0) return Fail(error, Op::kRemove, errno, path);
  return YES;
}

BOOL NSFileManager::removeItemAtPath(const NSString* path, NSPtr<NSError>* error) const {
  return removeItemAtPath(Str(path), error);
}

BOOL NSFileManager::createDirectoryAtPath(const std::string& rawPath,
                                          BOOL withIntermediateDirectories,
                                          const NSFileAttributes* attributes,
                                          NSPtr<NSError>* error) const {
  if (rawPath.empty()) return Fail(error, Op::kWrite, ENOENT, rawPath);
  std::string path = Trimmed(rawPath);
  std::vector<std::string> toMake;
  // For example, with only "a" existing, "a/b/c" gives toMake = {"a/b", "a/b/c"}, made in that
  // order.
  if (withIntermediateDirectories) {
    // Walk up to the first folder that exists; make the rest top down.
    for (std::string p = path;; p = ParentOf(p)) {
      struct stat st;
      if (::stat(p.c_str(), &st) == 0) {
        // A file where a folder should be fails with EEXIST, reported against that file's path.
        if (!S_ISDIR(st.st_mode)) return Fail(error, Op::kWrite, EEXIST, p);
        break;
      }
      // ENOTDIR: a file is in the way further up, which the walk finds.
      if (errno != ENOENT && errno != ENOTDIR) return Fail(error, Op::kWrite, errno, p);
      toMake.insert(toMake.begin(), p);
      // ParentOf returns "/" for "/" and "." for ".", so the walk must stop there or it would
      // never end.
      if (p == "/" || p == ".") break;
    }
  } else {
    toMake.push_back(path);
  }
  for (const std::string& p : toMake) {
    // mkdir's 0777 is reduced by the umask; the chmod below then sets the requested permissions
    // exactly.
    if (::mkdir(p.c_str(), 0777) != 0) {
      int err = errno;
      BOOL isDirectory = NO;
      // Another thread or process may make a parent at the same moment.
      if (err == EEXIST && withIntermediateDirectories && fileExistsAtPath(p, &isDirectory) &&
          isDirectory) {
        continue;
      }
      return Fail(error, Op::kWrite, err, p);
    }
    if (attributes &&
        ::chmod(p.c_str(), static_cast<mode_t>(attributes->posixPermissions & 07777)) != 0) {
      return Fail(error, Op::kWrite, errno, p);
    }
  }
  return YES;
}

BOOL NSFileManager::createDirectoryAtPath(const NSString* path, BOOL withIntermediateDirectories,
                                          const NSFileAttributes* attributes,
                                          NSPtr<NSError>* error) const {
  return createDirectoryAtPath(Str(path), withIntermediateDirectories, attributes, error);
}

// An empty path fails with ENOENT. Any failure gives an empty list, so only the error tells an
// empty folder from a failed one. Names are sorted bytewise, "." and ".." are left out, and a link
// to a folder is followed.
std::vector<std::string> NSFileManager::contentsOfDirectoryAtPath(const std::string& path,
                                                                  NSPtr<NSError>* error) const {
  std::vector<std::string> names;
  int fd = path.empty() ? (errno = ENOENT, -1)
                        : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    Fail(error, Op::kRead, errno, path);
    return names;
  }
  bool listed = ListFolder(fd, names);
  int err = errno;
  ::close(fd);
  if (!listed) {
    Fail(error, Op::kRead, err, path);
    return {};
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> NSFileManager::contentsOfDirectoryAtPath(const NSString* path,
                                                                  NSPtr<NSError>* error) const {
  return contentsOfDirectoryAtPath(Str(path), error);
}

BOOL NSFileManager::copyItemAtPath(const std::string& rawSrc, const std::string& rawDst,
                                   NSPtr<NSError>* error) const {
  if (rawSrc.empty()) return Fail(error, Op::kRead, ENOENT, rawSrc);
  if (rawDst.empty()) return Fail(error, Op::kWrite, ENOENT, rawDst);
  std::string src = Trimmed(rawSrc), dst = Trimmed(rawDst);
  // The source is checked with lstat, so a dangling link can be copied; the destination must not
  // exist at all.
  if (!Exists(src)) return Fail(error, Op::kRead, errno, src);
  if (Exists(dst)) return Fail(error, Op::kWrite, EEXIST, dst);
  // A folder copied into itself would never end.
  std::string from = Resolved(src), to = Resolved(dst);
  // The trailing slash matters: with src "/d", a dst of "/d/sub" is refused with EINVAL, while
  // "/dx" is allowed.
  if (!from.empty() && !to.empty() && to.compare(0, from.size() + 1, from + "/") == 0) {
    return Fail(error, Op::kWrite, EINVAL, dst);
  }
  Failure failure;
  if (!CopyTree(src, dst, failure)) {
    // A failure at dst or under it is reported as a write error; a failure anywhere else is
    // reported as a read error.
    bool writing = failure.path == dst || failure.path.compare(0, dst.size() + 1, dst + "/") == 0;
    return Fail(error, writing ? Op::kWrite : Op::kRead, failure.err, failure.path);
  }
  return YES;
}

BOOL NSFileManager::copyItemAtPath(const NSString* src, const NSString* dst,
                                   NSPtr<NSError>* error) const {
  return copyItemAtPath(Str(src), Str(dst), error);
}

BOOL NSFileManager::moveItemAtPath(const std::string& rawSrc, const std::string& rawDst,
                                   NSPtr<NSError>* error) const {
  if (rawSrc.empty()) return Fail(error, Op::kMove, ENOENT, rawSrc);
  if (rawDst.empty()) return Fail(error, Op::kMove, ENOENT, rawDst);
  std::string src = Trimmed(rawSrc), dst = Trimmed(rawDst);
  if (!Exists(src)) return Fail(error, Op::kMove, errno, src);
  if (Exists(dst)) return Fail(error, Op::kMove, EEXIST, dst);
  // rename is tried first. Only EXDEV, which means a different volume, falls back to copying and
  // then removing; any other error is reported against the source.
  if (::rename(src.c_str(), dst.c_str()) == 0) return YES;
  if (errno != EXDEV) return Fail(error, Op::kMove, errno, src);
  // If the copy fails, the source stays where it was.
  if (!copyItemAtPath(src, dst, error)) return NO;
  return removeItemAtPath(src, error);
}

BOOL NSFileManager::moveItemAtPath(const NSString* src, const NSString* dst,
                                   NSPtr<NSError>* error) const {
  return moveItemAtPath(Str(src), Str(dst), error);
}

std::optional<NSFileAttributes> NSFileManager::attributesOfItemAtPath(const std::string& rawPath,
                                                                      NSPtr<NSError>* error) const {
  // lstat is used, so a link reports itself rather than its target.
  std::string path = Trimmed(rawPath);
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
    Fail(error, Op::kRead, path.empty() ? ENOENT : errno, path);
    return std::nullopt;
  }
  NSFileAttributes a;
  if (S_ISDIR(st.st_mode)) {
    a.fileType = NSFileTypeDirectory;
  } else if (S_ISREG(st.st_mode)) {
    a.fileType = NSFileTypeRegular;
  } else if (S_ISLNK(st.st_mode)) {
    a.fileType = NSFileTypeSymbolicLink;
  } else if (S_ISSOCK(st.st_mode)) {
    a.fileType = NSFileTypeSocket;
  } else if (S_ISCHR(st.st_mode)) {
    a.fileType = NSFileTypeCharacterSpecial;
  } else if (S_ISBLK(st.st_mode)) {
    a.fileType = NSFileTypeBlockSpecial;
  }
  a.fileSize = static_cast<unsigned long long>(st.st_size);
  // Only the permission bits are kept: the mask drops the file-type bits.
  a.posixPermissions = st.st_mode & 07777;
  // Seconds and nanoseconds combine into one fraction: tv_sec 100 with tv_nsec 250000000 gives
  // 100.25.
  a.modificationDate =
      static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  a.referenceCount = static_cast<NSUInteger>(st.st_nlink);
  return a;
}

std::optional<NSFileAttributes> NSFileManager::attributesOfItemAtPath(const NSString* path,
                                                                      NSPtr<NSError>* error) const {
  return attributesOfItemAtPath(Str(path), error);
}
