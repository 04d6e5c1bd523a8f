// Installing an update package: a zip archive of the application bundle
// (entries under "Orvanta.app/"), laid out relative to the folder that
// holds the installed bundle, with its detached signature beside it.
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"
#include "korvel/ZipUtil.h"
#include "macos/CodeSignature.h"
#include "sarn/Log.h"
#include "service/SystemService.h"

extern char** environ;

namespace pontis {

namespace {

const char kLogSource[] = "SystemService";
const char kBundleFolder[] = "Orvanta.app";
const char kAgentName[] = "com.quenlark.daemonprocess.plist";
// The public key of the maker's update signatures, in the bundle's Resources.
const char kSigningKeyName[] = "UpdateSigningKey.pem";

std::wstring Wide(const std::string& path) { return StringUtil::FromUTF8Str(path); }
std::string Narrow(const std::wstring& path) { return StringUtil::ToUTF8Str(path); }

struct InstallPaths {
  std::string update;  // where the package is unpacked
  std::string app;     // the installed bundle
  std::string root;    // the folder that holds it
  std::string restartScript;
  std::string updateScript;
  std::string agentSource;
  std::string agentTarget;
  std::string signingKey;
};

InstallPaths WorkOutPaths() {
  InstallPaths p;
  const std::string appData = Narrow(FileUtil::GetAppDataPath());
  p.update = appData + "/Orvanta/temp/update";
  p.app = Narrow(FileUtil::AppPath());
  const size_t bundle = p.app.rfind(std::string("/") + kBundleFolder);
  p.root = bundle == std::string::npos ? p.app : p.app.substr(0, bundle);
  p.restartScript = p.update + "/restart.sh";
  p.updateScript = p.update + "/update.sh";
  p.agentSource = p.app + "/Contents/Resources/" + kAgentName;
  p.agentTarget = appData + "/LaunchAgents/" + kAgentName;
  p.signingKey = p.app + "/Contents/Resources/" + kSigningKeyName;
  return p;
}

// One word for /bin/sh, whatever the text holds.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// The user this process runs as, from the system's own records rather than
// the environment; "#<uid>" (which sudo takes) when it has no name.
std::string CurrentUserName() {
  const uid_t uid = ::getuid();
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && found->pw_name[0]) {
    return found->pw_name;
  }
  return "#" + std::to_string(uid);
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Puts a package's files in place all together or not at all. Each file is
// first copied beside its destination; only when every copy is there are
// they renamed into place, the files they replace kept aside until the end,
// so that a failure puts everything back as it was.
class Replacement {
 public:
  ~Replacement() { Rollback(); }

  // Copies |source| beside |destination|, making missing parent folders.
  bool Stage(const std::string& source, const std::string& destination) {
    if (!MakeParents(destination)) return false;
    struct stat st;
    if (::lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    Item item;
    item.destination = destination;
    item.staged = destination + Suffix("new");
    // The archive's permission bits come along with the copy.
    if (FileUtil::CopyFileEX(Wide(source), Wide(item.staged)) != 0) {
      ::unlink(item.staged.c_str());
      return false;
    }
    items_.push_back(std::move(item));
    return true;
  }

  bool Commit() {
    for (Item& item : items_) {
      struct stat st;
      if (::lstat(item.destination.c_str(), &st) == 0) {
        // A second name for the old file: it is never missing, and comes
        // back on a failure.
        item.backup = item.destination + Suffix("old");
        if (::link(item.destination.c_str(), item.backup.c_str()) != 0) {
          item.backup.clear();
          Rollback();
          return false;
        }
      }
      if (::rename(item.staged.c_str(), item.destination.c_str()) != 0) {
        Rollback();
        return false;
      }
      item.committed = true;
    }
    for (Item& item : items_)
      if (!item.backup.empty()) ::unlink(item.backup.c_str());
    items_.clear();
    created_.clear();
    return true;
  }

 private:
  struct Item {
    std::string destination;
    std::string staged;
    std::string backup;
    bool committed = false;
  };

  // Undoes, latest first, whatever is not committed as a whole.
  void Rollback() {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
      if (it->committed) {
        if (it->backup.empty())
          ::unlink(it->destination.c_str());
        else
          ::rename(it->backup.c_str(), it->destination.c_str());
      } else {
        ::unlink(it->staged.c_str());
        if (!it->backup.empty()) ::unlink(it->backup.c_str());
      }
    }
    items_.clear();
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::rmdir(it->c_str());
    created_.clear();
  }

  // Makes the folders above |path| that are missing, and notes them.
  bool MakeParents(const std::string& path) {
    std::vector<std::string> missing;
    for (std::string folder = ParentOf(path); !folder.empty() && folder != "/";
         folder = ParentOf(folder)) {
      struct stat st;
      if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return false;
        break;
      }
      if (errno != ENOENT) return false;
      missing.push_back(folder);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (::mkdir(it->c_str(), 0755) != 0) return false;
      created_.push_back(*it);
    }
    return true;
  }

  // A name beside a destination that no package file has.
  static std::string Suffix(const char* what) {
    static std::atomic<unsigned> counter{0};
    return std::string(".pontis-update-") + what + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
  }

  std::vector<Item> items_;
  std::vector<std::string> created_;
};

// Writes a script, one line each, readable and runnable by everyone and
// writable by its owner. False when it could not be written.
bool WriteScript(const std::string& path, const std::vector<std::string>& lines) {
  FileUtil::DeleteFileEx(Wide(path));
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::chmod(path.c_str(), 0755) == 0;
  return ok;
}

// Runs the script with /bin/sh, its path as one argument, and waits for
// it. Nothing of this process but the standard output and error (and the
// environment) reaches it. The exit status, or -1.
int RunScript(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string shell = "/bin/sh";
  std::string script = path;
  char* argv[] = {&shell[0], &script[0], nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsBundleFile(const std::string& entry) {
  const std::string prefix = std::string(kBundleFolder) + "/";
  return entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0 &&
         entry.back() != '/' && entry.find("__MACOSX") == std::string::npos;
}

std::mutex& InstallMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool SystemService::Install(std::wstring packagePath, std::string) {
  // Installs share one update folder: one at a time.
  std::lock_guard<std::mutex> lock(InstallMutex());
  const InstallPaths paths = WorkOutPaths();
  FileUtil::RemoveFolder(Wide(paths.update));
  FileUtil::CreateFolderRecursively(Wide(paths.update));

  // Only what the maker signed is unpacked, copied or run.
  const std::string package = Narrow(packagePath);
  if (package.empty() ||
      !CodeSignatureVerifier::WithPublicKeyFile(paths.signingKey)->IsSignedByTrustedSigner(package)) {
    Log(kLogSource, __LINE__, 2).Stream()
        << "SystemService::Install: the package is not signed by the application's maker: "
        << package;
    return false;
  }
  std::vector<std::string> entries;
  // The archive layer refuses, before writing anything, entries that would
  // leave the update folder (absolute names, "..", links).
  if (!ZipUtil::UnZipFile(package, paths.update, entries)) {
    Log(kLogSource, __LINE__, 2).Stream() << "SystemService::Install: cannot unpack " << package;
    return false;
  }

  Replacement replacement;
  for (const std::string& entry : entries) {
    if (!IsBundleFile(entry)) continue;
    const std::string source = paths.update + "/" + entry;
    if (!FileUtil::FileExist(Wide(source))) continue;
    const std::string destination = paths.root + "/" + entry;
    Log(kLogSource, 127, 2).Stream() << "SystemService::Install strDstFile:" << destination;
    Log(kLogSource, 128, 2).Stream() << "SystemService::Install strSrc:" << source;
    if (!replacement.Stage(source, destination)) {
      Log(kLogSource, __LINE__, 2).Stream()
          << "SystemService::Install: cannot copy to " << destination << "; nothing installed";
      return false;
    }
  }
  if (!replacement.Commit()) {
    Log(kLogSource, __LINE__, 2).Stream()
        << "SystemService::Install: cannot put the files in place; nothing installed";
    return false;
  }

  // The scripts name the user from the process's own uid, and every path
  // is one shell word.
  const std::string user = ShellQuoted(CurrentUserName());
  const std::string agent = ShellQuoted(paths.agentTarget);
  if (WriteScript(paths.restartScript,
                  {"#!/bin/sh", "sudo -u " + user + " open " + ShellQuoted(paths.app)})) {
    Log(kLogSource, 148, 2).Stream() << "strAppName:" << paths.restartScript;
  } else {
    Log(kLogSource, __LINE__, 2).Stream()
        << "SystemService::Install: cannot write " << paths.restartScript;
  }

  FileUtil::CreateFolderRecursively(Wide(ParentOf(paths.agentTarget)));
  if (!WriteScript(paths.updateScript, {"#!/bin/sh",
                                        "cp " + ShellQuoted(paths.agentSource) + " " + agent,
                                        "chmod 644 " + agent,
                                        "sudo -u " + user + " launchctl unload -w " + agent,
                                        "sudo -u " + user + " launchctl load -w " + agent})) {
    Log(kLogSource, __LINE__, 2).Stream()
        << "SystemService::Install: cannot write " << paths.updateScript;
    return true;
  }
  Log(kLogSource, 173, 2).Stream() << "strFileName:" << paths.updateScript;
  // Its own failures (no agent, launchctl refusing) leave the installed
  // application as it is.
  const int status = RunScript(paths.updateScript);
  if (status != 0) {
    Log(kLogSource, __LINE__, 2).Stream()
        << "SystemService::Install: the update script ended with " << status;
  }
  return true;
}

}  // namespace pontis
