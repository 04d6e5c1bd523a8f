#include "korvel/FileUtil.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "PathUtil.h"
#include "korvel/FolderAt.h"
#include "korvel/UniqueFd.h"
#include "korvel/StringUtil.h"

extern char** environ;

namespace {

using korvel::UniqueFd;

// Any object inside libkorvel: its address tells the loader which file we are.
const char kLocator = 0;

std::string Narrow(const std::wstring& path) { return StringUtil::ToUTF8Str(path); }

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

// The text of the link at `path`, whatever its length; 0 or an errno value.
int ReadLink(const std::string& path, std::string& out) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) < buf.size()) {
      out.assign(buf.data(), static_cast<size_t>(n));
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
}

// Parent of the folder that holds this library, with a trailing '/'.
std::string ProcessPathFromLibrary() {
  Dl_info info{};
  std::string lib;
  if (dladdr(&kLocator, &info) != 0 && info.dli_fname && *info.dli_fname) {
    lib = info.dli_fname;
  } else {
    // Linked statically into a program: use the program instead.
    ReadLink("/proc/self/exe", lib);
  }
  if (lib.empty()) return "./";
  if (lib[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd))) lib = std::string(cwd) + "/" + lib;
  }
  lib = korvel::NormalizeLexically(lib);
  return WithSlash(korvel::ParentOf(korvel::ParentOf(lib)));
}

std::string ProcessPathNarrow() {
  const char* over = std::getenv("KORVEL_PROCESS_PATH");
  if (over && *over) return WithSlash(over);
  // The library does not move while loaded.
  static const std::string path = ProcessPathFromLibrary();
  return path;
}

std::string AppPathNarrow() {
  std::string contents = korvel::StripTrailingSlashes(ProcessPathNarrow());
  if (korvel::BaseNameOf(contents) != "Contents") return korvel::ParentOf(contents);
  std::string bundle = korvel::ParentOf(contents);
  // A helper bundle lives in <app>/Contents/Frameworks/: climb to the app,
  // whatever the app's folder is called.
  for (;;) {
    std::string frameworks = korvel::ParentOf(bundle);
    std::string outer_contents = korvel::ParentOf(frameworks);
    std::string outer = korvel::ParentOf(outer_contents);
    if (korvel::BaseNameOf(frameworks) == "Frameworks" &&
        korvel::BaseNameOf(outer_contents) == "Contents" && outer != bundle) {
      bundle = outer;
      continue;
    }
    return bundle;
  }
}

int StatErrno(const std::string& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

// Starts `opener path` without a shell; a detached thread reaps it so no
// zombie is left and the caller never waits.
int SpawnOpener(const std::string& path) {
  const char* env_opener = std::getenv("KORVEL_OPENER");
  std::string opener = env_opener && *env_opener ? env_opener : "xdg-open";
  // A name starting with '-' would be read as an option.
  std::string arg = path[0] == '-' ? "./" + path : path;
  std::vector<char*> argv = {opener.data(), arg.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  // The host may block or ignore signals; the opener should start clean.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, opener.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return rc;

  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: the child stays a zombie until we exit. Harmless.
  }
  return 0;
}

// A save's new content is written into a file of its own and given the
// target's name by a rename only when it is complete, so that readers, and a
// process killed midway, see the old or the new content whole.
//
// While it has a name of its own, that name is ".korvel-save-<pid>-<n>" in
// the target's folder, and the file is locked (flock) from before it has the
// name until it is renamed or removed. The lock ends with the process that
// held it, however it ended and whatever became of its pid, so a later save
// can tell a file left by a killed save (unlocked) from one that a save in
// another thread or process is writing (locked).
const char kTempPrefix[] = ".korvel-save-";

// True for a name that a save gives its new content: the prefix, digits, "-",
// digits, and nothing else.
bool IsTempName(const std::string& name) {
  const size_t prefix = sizeof kTempPrefix - 1;
  if (name.compare(0, prefix, kTempPrefix) != 0) return false;
  const size_t dash = name.find('-', prefix);
  auto digits = [&name](size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
      if (name[i] < '0' || name[i] > '9') return false;
    return true;
  };
  return dash != std::string::npos && digits(prefix, dash) && digits(dash + 1, name.size());
}

std::string NextTempName() {
  static std::atomic<unsigned> counter{0};
  return kTempPrefix + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes from the open folder `dir` the new content of saves whose process
// ended before renaming it: files with a save's name whose lock can be
// taken. A locked file is being written; links, folders, files with a second
// name and every other name are left alone.
void ClearLeftovers(int dir) {
  for (const std::string& name : korvel::NamesIn(dir)) {
    struct stat listed;
    if (!IsTempName(name) || ::fstatat(dir, name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(listed.st_mode) || listed.st_nlink != 1) {
      continue;
    }
    UniqueFd fd(
        ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !SameFile(opened, listed)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the file that was locked: the name may have gone to another meanwhile.
    struct stat now;
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, opened))
      ::unlinkat(dir, name.c_str(), 0);
  }
}

// Files without a name (O_TMPFILE) are given one through /proc.
bool CanNameUnnamedFiles() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// The new content of one save (see kTempPrefix). Where the file system can
// make a file without a name, it has none until it is complete, so a process
// killed while writing leaves nothing; elsewhere it has its name from the
// start. A name that was not renamed is removed when this goes, before the
// lock is let go.
class TempFile {
 public:
  explicit TempFile(int dir) : dir_(dir) {}
  ~TempFile() {
    if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Makes the file, open for writing, with the permission bits `mode` (less
  // the umask). 0 or an errno value.
  int Create(mode_t mode) {
    if (CanNameUnnamedFiles()) {
      data_.Reset(::openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
      if (data_.valid()) return Lock();
      // Not every file system makes them.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    for (int tries = 0;; ++tries) {
      std::string name = NextTempName();
      data_.Reset(::openat(dir_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           mode));
      if (!data_.valid()) {
        if (errno == EEXIST && tries < kTries) continue;
        return errno;
      }
      if (int rc = Lock()) {
        ::unlinkat(dir_, name.c_str(), 0);
        return rc;
      }
      // Before the lock was taken, a save clearing leftovers may have taken
      // the file for one and removed it.
      struct stat mine;
      struct stat named;
      if (::fstat(data_.get(), &mine) == 0 &&
          ::fstatat(dir_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(mine, named)) {
        name_ = std::move(name);
        return 0;
      }
      lock_.Reset();
      data_.Reset();
      if (tries >= kTries) return EAGAIN;
    }
  }

  int fd() const { return data_.get(); }

  // Gives a complete file without a name its temporary name. 0 or an errno value.
  int GiveName() {
    if (!name_.empty()) return 0;
    const std::string self = "/proc/self/fd/" + std::to_string(data_.get());
    for (int tries = 0;; ++tries) {
      std::string name = NextTempName();
      if (::linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        name_ = std::move(name);
        return 0;
      }
      if (errno != EEXIST || tries >= kTries) return errno;
    }
  }

  // Closes the written file and reports the error close() gives (a late
  // write failure); the lock stays. 0 or an errno value.
  int CloseData() { return data_.Close() == 0 ? 0 : errno; }

  // Renames the file to `name` in the folder. 0 or an errno value.
  int RenameTo(const std::string& name) {
    if (::renameat(dir_, name_.c_str(), dir_, name.c_str()) != 0) return errno;
    name_.clear();
    return 0;
  }

 private:
  static constexpr int kTries = 100;

  // Locks the file through a descriptor of its own, so that closing the
  // written one keeps the lock (closed on exec: a program started meanwhile
  // must not hold it). A file system without locks goes unlocked: there, no
  // lock can be taken by a save clearing leftovers either.
  int Lock() {
    lock_.Reset(::fcntl(data_.get(), F_DUPFD_CLOEXEC, 0));
    if (!lock_.valid()) return errno;
    while (::flock(lock_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    return 0;
  }

  const int dir_;
  UniqueFd lock_;  // declared first: closed last
  UniqueFd data_;
  std::string name_;  // empty while the file has no name, and once renamed
};

// Follows `path` through symbolic links to the name that a save replaces, so
// that a link stays and the file it leads to gets the new content (a file with
// other hard links gets a new file under this name; the other names keep the
// old content). `exists` tells whether that name exists, `st` its status.
int SaveTarget(std::string path, std::string& out, struct stat& st, bool& exists) {
  constexpr int kMaxLinks = 40;  // as the kernel follows
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      if (path.back() == '/') return EISDIR;  // a folder's name
      exists = false;
      out = std::move(path);
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      out = std::move(path);
      return 0;
    }
    std::string link;
    if (int rc = ReadLink(path, link)) return rc;
    if (link.empty()) return ENOENT;
    path = link[0] == '/' ? link : korvel::ParentOf(path) + "/" + link;
  }
  return ELOOP;
}

// Writes the file at `path` (through its links) anew through `fill` (see
// kTempPrefix). `mode`: the new file's permission bits; without one it keeps
// those of the file it replaces, and a new file gets 0666 less the umask.
// Only a regular file is replaced: a folder is refused with EISDIR, anything
// else with EINVAL.
template <typename Fill>
int ReplaceFile(const std::string& path, std::optional<mode_t> mode, Fill&& fill) {
  std::string target;
  struct stat st;
  bool exists = false;
  if (int rc = SaveTarget(path, target, st, exists)) return rc;
  if (exists && !S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (!mode && exists) mode = st.st_mode & 07777;

  UniqueFd dir(::open(korvel::ParentOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return errno;
  ClearLeftovers(dir.get());
  TempFile temp(dir.get());
  // Created with no more permission than it will have: the new content is
  // never readable by more users than the file it goes into.
  if (int rc = temp.Create(mode ? (*mode & 0777) : 0666)) return rc;
  int rc = fill(temp.fd());
  if (rc == 0 && mode && ::fchmod(temp.fd(), *mode) != 0) rc = errno;
  if (rc == 0) rc = temp.GiveName();
  if (rc == 0) rc = temp.CloseData();
  if (rc == 0) rc = temp.RenameTo(korvel::BaseNameOf(target));
  return rc;
}

}  // namespace

void FileUtil::ProcessPath(std::wstring& out) {
  out = StringUtil::FromUTF8Str(ProcessPathNarrow());
}

std::wstring FileUtil::AppPath() { return StringUtil::FromUTF8Str(AppPathNarrow()); }

std::string FileUtil::GetFrameworkPath() { return ProcessPathNarrow() + "Frameworks"; }

std::wstring FileUtil::GetAppDataPath() {
  // XDG says relative values are to be ignored.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return StringUtil::FromUTF8Str(korvel::StripTrailingSlashes(data));
  return StringUtil::FromUTF8Str(korvel::HomeFolder() + "/.local/share");
}

std::wstring FileUtil::GetDocumentPath() {
  const char* docs = std::getenv("XDG_DOCUMENTS_DIR");
  if (docs && *docs) return StringUtil::FromUTF8Str(korvel::StripTrailingSlashes(docs));
  return StringUtil::FromUTF8Str(korvel::HomeFolder() + "/Documents");
}

bool FileUtil::FileExist(const std::wstring& path) {
  struct stat st;
  return !path.empty() && StatErrno(Narrow(path), st) == 0 && S_ISREG(st.st_mode);
}

bool FileUtil::IsFolder(const std::wstring& path) {
  struct stat st;
  return !path.empty() && StatErrno(Narrow(path), st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileUtil::GetFileSize(const std::wstring& path) {
  struct stat st;
  if (path.empty() || StatErrno(Narrow(path), st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int FileUtil::OpenFile(const std::wstring& path) {
  if (path.empty()) return EINVAL;
  struct stat st;
  std::string p = Narrow(path);
  if (int rc = StatErrno(p, st)) return rc;
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  return SpawnOpener(p);
}

int FileUtil::OpenFolder(const std::wstring& path) {
  if (path.empty()) return EINVAL;
  struct stat st;
  std::string p = Narrow(path);
  if (int rc = StatErrno(p, st)) return rc;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return SpawnOpener(p);
}

int FileUtil::DeleteFileEx(const std::wstring& path) {
  if (path.empty()) return EINVAL;
  std::string p = Narrow(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return ::unlink(p.c_str()) == 0 ? 0 : errno;
}

int FileUtil::CopyFileEX(const std::wstring& source, const std::wstring& target) {
  if (source.empty() || target.empty()) return EINVAL;
  std::string src = Narrow(source);
  std::string dst = Narrow(target);
  // Without waiting: a pipe is refused below, not waited on for a writer.
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) return errno;
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;

  const mode_t mode = st.st_mode & 0777;
  return ReplaceFile(dst, mode == 0 ? 0600 : mode, [&in](int out) {
    std::vector<char> buf(1 << 16);
    for (;;) {
      ssize_t n = ::read(in.get(), buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;
      if (int rc = korvel::WriteAll(out, buf.data(), static_cast<size_t>(n))) return rc;
    }
  });
}

int FileUtil::SaveFile(const std::wstring& path, const std::string& bytes) {
  if (path.empty()) return EINVAL;
  return ReplaceFile(Narrow(path), std::nullopt, [&bytes](int out) {
    return korvel::WriteAll(out, bytes.data(), bytes.size());
  });
}

bool FileUtil::CreateFolder(const std::wstring& path) {
  if (path.empty()) return false;
  std::string p = Narrow(path);
  if (::mkdir(p.c_str(), 0777) == 0) return true;
  return errno == EEXIST && IsFolder(path);
}

bool FileUtil::CreateFolderRecursively(const std::wstring& path) {
  return !path.empty() && korvel::MakeFolders(Narrow(path)) == 0;
}

bool FileUtil::RemoveFolder(const std::wstring& path) {
  if (path.empty()) return false;
  const std::string p = korvel::StripTrailingSlashes(Narrow(path));
  const std::string name = korvel::BaseNameOf(p);
  if (name.empty() || name == "." || name == ".." || name == "/") return false;
  // The folder is looked at and removed through one descriptor of its
  // parent, so both concern the same folder.
  UniqueFd parent(::open(korvel::ParentOf(p).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return errno == ENOENT;
  struct stat st;
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return S_ISDIR(st.st_mode) && korvel::RemoveAt(parent.get(), name);
}
