#include "korvel/FileUtil.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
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

// Parent of the folder that holds this library, with a trailing '/'.
std::string ProcessPathFromLibrary() {
  Dl_info info{};
  std::string lib;
  if (dladdr(&kLocator, &info) != 0 && info.dli_fname && *info.dli_fname) {
    lib = info.dli_fname;
  } else {
    // Linked statically into a program: use the program instead.
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n > 0) lib.assign(buf, static_cast<size_t>(n));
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

// Writes a new file beside `target` through `fill`, then renames it over the
// target so readers see either the old or the new content.
template <typename Fill>
int ReplaceFile(const std::string& target, mode_t mode, Fill&& fill) {
  static std::atomic<unsigned> counter{0};
  std::string temp = target + ".korvel-" + std::to_string(getpid()) + "-" +
                     std::to_string(counter.fetch_add(1));
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.valid()) return errno;
  int rc = fill(fd.get());
  if (rc == 0 && mode != 0 && ::fchmod(fd.get(), mode) != 0) rc = errno;
  if (rc == 0 && fd.Close() != 0) rc = errno;
  if (rc == 0 && ::rename(temp.c_str(), target.c_str()) != 0) rc = errno;
  if (rc != 0) ::unlink(temp.c_str());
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
  struct stat target_st;
  if (::stat(dst.c_str(), &target_st) == 0 && S_ISDIR(target_st.st_mode)) return EISDIR;

  mode_t mode = st.st_mode & 0777;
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
  std::string p = Narrow(path);
  mode_t mode = 0;  // a new file gets 0666 less the umask
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }
  return ReplaceFile(p, mode, [&bytes](int out) {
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
