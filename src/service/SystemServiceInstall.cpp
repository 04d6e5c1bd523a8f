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
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvel/ConfigUtil.h"
#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"
#include "korvel/ZipUtil.h"
#include "macos/CodeSignature.h"
#include "sarn/Log.h"
#include "service/InstallStages.h"
#include "service/SystemService.h"

extern char** environ;

namespace pontis {

namespace {

const char kLogSource[] = "SystemService";
const char kBundleFolder[] = "Orvanta.app";
const char kAgentName[] = "com.quenlark.daemonprocess.plist";
// The public key of the maker's update signatures, in the bundle's Resources.
const char kSigningKeyName[] = "UpdateSigningKey.pem";
// The package as it is checked and unpacked: a copy of our own, so that
// what was checked is what is unpacked, whatever happens to the page's
// path meanwhile.
const char kPackageCopyName[] = ".pontis-package.zip";
// The most an unpacked package may hold, in MiB, and where a setting of the
// application's configuration may change it.
const int kDefaultMaxUnpackedMiB = 4096;
const char kMaxUnpackedXPath[] = "/configuration/update/maxunpackedmib";
// Files of a package without permission bits: programs must be able to start.
const mode_t kDefaultFileMode = 0755;

std::wstring Wide(const std::string& path) { return StringUtil::FromUTF8Str(path); }
std::string Narrow(const std::wstring& path) { return StringUtil::ToUTF8Str(path); }

std::mutex& ObserverMutex() {
  static std::mutex mutex;
  return mutex;
}
InstallObserver& TheObserver() {
  static InstallObserver observer;
  return observer;
}
void Tell(InstallStage stage, const std::string& entry = std::string()) {
  InstallObserver observer;
  {
    std::lock_guard<std::mutex> lock(ObserverMutex());
    observer = TheObserver();
  }
  if (observer) observer(stage, entry);
}

struct InstallPaths {
  std::string update;  // where the package is unpacked
  std::string app;     // the installed bundle
  std::string root;    // the folder that holds it
  std::string restartScript;
  std::string updateScript;
  std::string agentSource;
  std::string agentTarget;
  std::string signingKey;
  std::string config;
  std::string packageCopy;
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
  p.config = p.app + "/Contents/Resources/config/config.xml";
  p.packageCopy = p.update + "/" + kPackageCopyName;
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
  // |root| is the folder that holds the bundle: below it nothing is
  // written through a link.
  explicit Replacement(std::string root) : root_(std::move(root)) {}
  ~Replacement() { Rollback(); }

  // Copies the file |source| beside |destination| with the permission bits
  // |mode|, making missing parent folders.
  bool StageFile(const std::string& source, const std::string& destination, mode_t mode) {
    Item* item = NewItem(destination);
    if (!item) return false;
    if (FileUtil::CopyFileEX(Wide(source), Wide(item->staged)) != 0 ||
        ::chmod(item->staged.c_str(), mode) != 0) {
      ::unlink(item->staged.c_str());
      items_.pop_back();
      return false;
    }
    return true;
  }

  // Makes a link to |target| beside |destination|.
  bool StageLink(const std::string& target, const std::string& destination) {
    Item* item = NewItem(destination);
    if (!item) return false;
    if (::symlink(target.c_str(), item->staged.c_str()) != 0) {
      items_.pop_back();
      return false;
    }
    return true;
  }

  bool Commit() {
    for (Item& item : items_) {
      struct stat st;
      if (::lstat(item.destination.c_str(), &st) == 0) {
        // A second name for the old file: it is never missing, and comes
        // back on a failure.
        item.backup = item.destination + Suffix("old");
        // Of the link itself when the destination is one.
        if (::linkat(AT_FDCWD, item.destination.c_str(), AT_FDCWD, item.backup.c_str(), 0) != 0) {
          item.backup.clear();
          Rollback();
          return false;
        }
      }
      Tell(InstallStage::kRenaming, item.destination);
      if (::rename(item.staged.c_str(), item.destination.c_str()) != 0) {
        Rollback();
        return false;
      }
      item.committed = true;
      Tell(InstallStage::kRenamed, item.destination);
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

  // The item for |destination|, once its folders are there; null when the
  // place cannot take a file.
  Item* NewItem(const std::string& destination) {
    if (!MakeParents(destination)) return nullptr;
    struct stat st;
    if (::lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
    Item item;
    item.destination = destination;
    item.staged = destination + Suffix("new");
    items_.push_back(std::move(item));
    return &items_.back();
  }

  // Makes the folders above |path| that are missing, and notes them. Every
  // folder below the root must be a real folder, not a link: a file written
  // through a link could land anywhere.
  bool MakeParents(const std::string& path) {
    std::vector<std::string> missing;
    for (std::string folder = ParentOf(path); folder != root_; folder = ParentOf(folder)) {
      if (folder.size() <= root_.size()) return false;  // not below the root
      struct stat st;
      if (::lstat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return false;
        continue;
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

  const std::string root_;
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

// A link of the bundle may point only into the bundle.
bool IsLinkWithinBundle(const std::string& entry, const std::string& target) {
  const std::optional<std::string> place = ZipUtil::LinkTargetInArchive(entry, target);
  const std::string bundle = kBundleFolder;
  return place && place->compare(0, bundle.size(), bundle) == 0 &&
         (place->size() == bundle.size() || (*place)[bundle.size()] == '/');
}

std::optional<std::string> ReadLink(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), &target[0], target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return target;
}

uint64_t MaxUnpackedBytes(const std::string& configPath) {
  const int mib = ConfigUtil(configPath).QueryIntValue(kMaxUnpackedXPath, kDefaultMaxUnpackedMiB);
  return static_cast<uint64_t>(mib > 0 ? mib : kDefaultMaxUnpackedMiB) << 20;
}

// Removes a file when it goes out of scope.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(std::string path) : path_(std::move(path)) {}
  ~RemovedAtEnd() { ::unlink(path_.c_str()); }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  const std::string path_;
};

std::mutex& InstallMutex() {
  static std::mutex mutex;
  return mutex;
}

bool InstallPackage(const std::string& package) {
  const InstallPaths paths = WorkOutPaths();
  FileUtil::RemoveFolder(Wide(paths.update));
  FileUtil::CreateFolderRecursively(Wide(paths.update));
  if (package.empty()) return false;

  std::vector<ZipUtil::Unpacked> entries;
  {
    // Only what the maker signed is unpacked, copied or run: the page's
    // file is read once, into a copy of ours, and that copy is both checked
    // and unpacked.
    RemovedAtEnd copyRemoved(paths.packageCopy);
    if (FileUtil::CopyFileEX(Wide(package), Wide(paths.packageCopy)) != 0) {
      Log(kLogSource, __LINE__, 2).Stream() << "SystemService::Install: cannot read " << package;
      return false;
    }
    if (!CodeSignatureVerifier::WithPublicKeyFile(paths.signingKey)
             ->IsSignedByTrustedSigner(paths.packageCopy, DetachedSignaturePath(package))) {
      Log(kLogSource, __LINE__, 2).Stream()
          << "SystemService::Install: the package is not signed by the application's maker: "
          << package;
      return false;
    }
    Tell(InstallStage::kChecked);
    // The archive layer refuses, before writing anything, entries that would
    // leave the update folder (absolute names, "..", links pointing out or
    // written through) and archives that declare more than the cap; an
    // entry whose data is not the size it declares fails.
    if (!ZipUtil::UnZipFile(paths.packageCopy, paths.update, MaxUnpackedBytes(paths.config),
                            entries)) {
      Log(kLogSource, __LINE__, 2).Stream() << "SystemService::Install: cannot unpack " << package;
      return false;
    }
  }

  Replacement replacement(paths.root);
  for (const ZipUtil::Unpacked& entry : entries) {
    if (!IsBundleFile(entry.name)) continue;
    const std::string source = paths.update + "/" + entry.name;
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0) continue;
    const std::string destination = paths.root + "/" + entry.name;
    Log(kLogSource, 127, 2).Stream() << "SystemService::Install strDstFile:" << destination;
    Log(kLogSource, 128, 2).Stream() << "SystemService::Install strSrc:" << source;
    bool staged = false;
    Tell(InstallStage::kStaging, entry.name);
    if (S_ISLNK(st.st_mode)) {
      const std::optional<std::string> target = ReadLink(source);
      staged = target && IsLinkWithinBundle(entry.name, *target) &&
               replacement.StageLink(*target, destination);
    } else if (S_ISREG(st.st_mode)) {
      const mode_t mode = (entry.unixMode & 0777) != 0 ? (entry.unixMode & 0777) : kDefaultFileMode;
      staged = replacement.StageFile(source, destination, mode);
    }
    if (!staged) {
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

}  // namespace

void SetInstallObserverForTesting(InstallObserver observer) {
  std::lock_guard<std::mutex> lock(ObserverMutex());
  TheObserver() = std::move(observer);
}

bool SystemService::Install(std::wstring packagePath, std::string) {
  // Installs share one update folder: one at a time.
  std::lock_guard<std::mutex> lock(InstallMutex());
  // Nothing may end the caller's thread: whatever goes wrong is a failed
  // install, and what was staged is rolled back on the way out.
  try {
    return InstallPackage(Narrow(packagePath));
  } catch (const std::exception& e) {
    Log(kLogSource, __LINE__, 2).Stream() << "SystemService::Install: failed: " << e.what();
  } catch (...) {
    Log(kLogSource, __LINE__, 2).Stream() << "SystemService::Install: failed";
  }
  return false;
}

}  // namespace pontis
