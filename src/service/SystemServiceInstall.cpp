// Installing an update package: a zip archive of the application bundle
// (entries under "Orvanta.app/"), laid out relative to the folder that
// holds the installed bundle, with its detached signature beside it.
//
// The package's signature is checked first as the page's file is read,
// with nothing written; only a package whose signature held is copied into
// a file in memory, sealed against every change, and checked again there.
// Those sealed bytes are unpacked (the package is never held whole in this
// process's own memory: it may be as large as the cap): each file goes from
// them straight into a new file beside its destination, so no byte passes
// through a place another program could change between the check and the
// installed file. When every file is there, they are renamed into place.
// Each file the installer puts beside the bundle's own carries a mark
// ("<name>.pontis-update-<what>-<pid>-<n>") that says what it is, so that
// an install cut short, even by the death of its process, is undone (or
// finished) by the next one.
//
// Installs into one bundle are kept apart by a lock file in the user's own
// data folder, which no other account can open. Below the data folder,
// everything (the lock, the update folder and its scripts, the launch
// agent's folder) is reached one name at a time through descriptors, never
// through a link.
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korvel/ConfigUtil.h"
#include "korvel/FileUtil.h"
#include "korvel/FolderAt.h"
#include "korvel/StringUtil.h"
#include "korvel/UniqueFd.h"
#include "korvel/ZipUtil.h"
#include "macos/CodeSignature.h"
#include "sarn/Log.h"
#include "service/InstallStages.h"
#include "service/SystemService.h"

extern char** environ;

namespace pontis {

namespace {

using korvel::UniqueFd;

const char kLogSource[] = "SystemService";
const char kBundleFolder[] = "Orvanta.app";
const char kAgentName[] = "com.quenlark.daemonprocess.plist";
// The public key of the maker's update signatures, in the bundle's Resources.
const char kSigningKeyName[] = "UpdateSigningKey.pem";
// The most an unpacked package may hold, in MiB, and where a setting of the
// application's configuration may change it. The package itself is no
// larger.
const int kDefaultMaxUnpackedMiB = 4096;
const char kMaxUnpackedXPath[] = "/configuration/update/maxunpackedmib";
// Files of a package without permission bits: programs must be able to start.
const mode_t kDefaultFileMode = 0755;
// What marks the installer's own files beside the bundle's.
const char kMark[] = ".pontis-update-";
// Below the user's data folder: the application's folder, the folder that
// holds the update folder, and the update folder, which each install empties.
const char kOwnFolder[] = "Orvanta";
const char kTempFolder[] = "temp";
const char kUpdateFolder[] = "update";
const char kLaunchAgentsFolder[] = "LaunchAgents";
const char kRestartScript[] = "restart.sh";
const char kUpdateScript[] = "update.sh";
// How long an install waits for another one of the user into the same
// bundle, and how often it looks whether that one has ended.
constexpr std::chrono::milliseconds kDefaultLockWait = std::chrono::minutes(2);
constexpr std::chrono::milliseconds kLockPoll(20);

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
  std::string data;    // the user's data folder
  std::string update;  // the folder of the scripts
  std::string app;     // the installed bundle
  std::string root;    // the folder that holds it
  std::string restartScript;
  std::string updateScript;
  std::string agentSource;
  std::string agentTarget;
  std::string signingKey;
  std::string config;
};

InstallPaths WorkOutPaths() {
  InstallPaths p;
  const std::string appData = Narrow(FileUtil::GetAppDataPath());
  p.data = appData;
  p.update = appData + "/" + kOwnFolder + "/" + kTempFolder + "/" + kUpdateFolder;
  p.app = Narrow(FileUtil::AppPath());
  const size_t bundle = p.app.rfind(std::string("/") + kBundleFolder);
  p.root = bundle == std::string::npos ? p.app : p.app.substr(0, bundle);
  p.restartScript = p.update + "/" + kRestartScript;
  p.updateScript = p.update + "/" + kUpdateScript;
  p.agentSource = p.app + "/Contents/Resources/" + kAgentName;
  p.agentTarget = appData + "/" + kLaunchAgentsFolder + "/" + kAgentName;
  p.signingKey = p.app + "/Contents/Resources/" + kSigningKeyName;
  p.config = p.app + "/Contents/Resources/config/config.xml";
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

// --- The installer's own files beside the bundle's -----------------------------

// What a marked file is.
enum class Mark {
  kNew,     // the package's file, waiting to be renamed over its name
  kOld,     // a second name for the file it replaced, until the install ends
  kAbsent,  // its name had no file before: on an undo, the new one goes
  kFolder,  // its name is a folder the install made
};

const char* MarkWord(Mark mark) {
  switch (mark) {
    case Mark::kNew: return "new";
    case Mark::kOld: return "old";
    case Mark::kAbsent: return "none";
    case Mark::kFolder: return "dir";
  }
  return "";
}

// "<pid>-<n>": one install of one process.
std::string NewInstallId() {
  static std::atomic<unsigned> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

std::string Marked(const std::string& name, Mark mark, const std::string& id) {
  return name + kMark + MarkWord(mark) + "-" + id;
}

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A marked file as found: the name it stands beside, what it is, and the
// process whose install made it.
struct Found {
  std::vector<std::string> folder;  // below the install root
  std::string name;
  std::string marked;
  Mark mark;
  std::string process;
};

std::optional<Found> ParseMarked(const std::string& marked) {
  const size_t at = marked.rfind(kMark);
  if (at == std::string::npos || at == 0) return std::nullopt;
  const std::string rest = marked.substr(at + sizeof(kMark) - 1);  // "<what>-<pid>-<n>"
  const size_t first = rest.find('-');
  const size_t second = first == std::string::npos ? first : rest.find('-', first + 1);
  if (second == std::string::npos) return std::nullopt;
  const std::string word = rest.substr(0, first);
  const std::string process = rest.substr(first + 1, second - first - 1);
  if (!AllDigits(process) || !AllDigits(rest.substr(second + 1))) return std::nullopt;
  for (Mark mark : {Mark::kNew, Mark::kOld, Mark::kAbsent, Mark::kFolder}) {
    if (word == MarkWord(mark)) return Found{{}, marked.substr(0, at), marked, mark, process};
  }
  return std::nullopt;
}

// Opens the folder |parts[0..count)| below |root| without ever passing
// through a link; missing folders are made, each after a mark beside it
// that names the install |maker| as its maker. (Folders that are only
// reached: korvel::OpenFolderBelow.)
UniqueFd OpenOrMakeFolder(int root, const std::vector<std::string>& parts, size_t count,
                          const std::string& maker) {
  UniqueFd current(::dup(root));
  for (size_t i = 0; i < count && current.valid(); ++i) {
    const char* part = parts[i].c_str();
    UniqueFd next(::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid() && errno == ENOENT) {
      const std::string mark = Marked(parts[i], Mark::kFolder, maker);
      UniqueFd marker(::openat(current.get(), mark.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!marker.valid()) return UniqueFd();
      marker.Reset();
      if (::mkdirat(current.get(), part, 0755) != 0) {
        const int error = errno;
        // Made by someone else meanwhile, or not made: not ours to remove.
        ::unlinkat(current.get(), mark.c_str(), 0);
        if (error != EEXIST) return UniqueFd();
      }
      next = UniqueFd(::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    current = std::move(next);
  }
  return current;
}

// Every marked file below the open folder |folder| (which is |path| below
// the install root), links never followed.
void FindMarked(int folder, std::vector<std::string>& path, std::vector<Found>& found) {
  for (const std::string& name : korvel::NamesIn(folder)) {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      UniqueFd sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.valid()) continue;
      path.push_back(name);
      FindMarked(sub.get(), path, found);
      path.pop_back();
    } else if (std::optional<Found> marked = ParseMarked(name)) {
      marked->folder = path;
      found.push_back(std::move(*marked));
    }
  }
}

void Warn(const std::string& what, const Found& found) {
  std::string path;
  for (const std::string& part : found.folder) path += part + "/";
  Log(kLogSource, __LINE__, 2).Stream()
      << "SystemService::Install: cannot " << what << " " << path << found.marked;
}

// Brings the bundle below the install root |root| back to one piece. An
// install that died, or failed, before its last rename is undone: the old
// files come back, its new files and the folders it made go. One that got
// that far is finished: only the old files it kept go. Safe to run again
// after an interruption of its own. Installs into the root must not run
// meanwhile.
void Settle(int root) {
  std::vector<Found> found;
  // The bundle's folder itself may be one an install made.
  for (const std::string& name : korvel::NamesIn(root)) {
    if (name.compare(0, sizeof(kBundleFolder) - 1, kBundleFolder) != 0) continue;
    std::optional<Found> marked = ParseMarked(name);
    if (marked && marked->name == kBundleFolder) found.push_back(std::move(*marked));
  }
  UniqueFd bundle(::openat(root, kBundleFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (bundle.valid()) {
    std::vector<std::string> path = {kBundleFolder};
    FindMarked(bundle.get(), path, found);
    bundle.Reset();
  }
  std::map<std::string, std::vector<const Found*>> installs;
  for (const Found& f : found) installs[f.process].push_back(&f);

  for (auto& [process, marks] : installs) {
    std::set<std::pair<std::vector<std::string>, std::string>> waiting;
    for (const Found* f : marks)
      if (f->mark == Mark::kNew) waiting.insert({f->folder, f->name});
    const bool undo = !waiting.empty();
    // Deepest first, so that a folder made inside another goes first.
    std::stable_sort(marks.begin(), marks.end(), [](const Found* a, const Found* b) {
      return a->folder.size() > b->folder.size();
    });
    // The new files, which tell that the install must be undone, go only
    // when the old ones are back; the folders, once empty, after them.
    for (Mark step : {Mark::kOld, Mark::kAbsent, Mark::kNew, Mark::kFolder}) {
      for (const Found* f : marks) {
        if (f->mark != step) continue;
        UniqueFd parent = korvel::OpenFolderBelow(root, f->folder, f->folder.size(), false);
        if (!parent.valid()) {
          Warn("reach", *f);
          continue;
        }
        const char* name = f->name.c_str();
        const char* marked = f->marked.c_str();
        bool ok = true;
        switch (f->mark) {
          case Mark::kOld:
            // A rename between two names of one file changes nothing (the
            // file was never replaced): then the second name just goes.
            ok = (!undo || ::renameat(parent.get(), marked, parent.get(), name) == 0) &&
                 (::unlinkat(parent.get(), marked, 0) == 0 || errno == ENOENT);
            break;
          case Mark::kAbsent:
            // The new file is there only when it was renamed in.
            if (undo && !waiting.count({f->folder, f->name}) &&
                ::unlinkat(parent.get(), name, 0) != 0 && errno != ENOENT) {
              ok = false;
              break;
            }
            ok = ::unlinkat(parent.get(), marked, 0) == 0;
            break;
          case Mark::kFolder:
            // A folder that holds files (of a finished install) stays.
            if (::unlinkat(parent.get(), name, AT_REMOVEDIR) != 0 && errno != ENOENT &&
                errno != ENOTEMPTY && errno != EEXIST) {
              ok = false;
              break;
            }
            ok = ::unlinkat(parent.get(), marked, 0) == 0;
            break;
          case Mark::kNew:
            ok = ::unlinkat(parent.get(), marked, 0) == 0;
            break;
        }
        if (!ok && errno != ENOENT) Warn(undo ? "undo" : "remove", *f);
      }
    }
  }
}

// Puts a package's files in place all together or not at all. Each file is
// first written beside its destination; only when every file is there are
// they renamed into place, the files they replace kept under a second name
// until the end, so that a failure, or the next install after a crash,
// puts everything back as it was.
class Replacement {
 public:
  // |root| is the open install root: below it nothing is written through a
  // link.
  Replacement(int root, std::string id) : root_(root), id_(std::move(id)) {}
  ~Replacement() {
    if (finished_) return;
    try {
      Settle(root_);
    } catch (...) {
      // Left for the next install to settle.
    }
  }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Writes the file |entry| (its name relative to the root) beside its
  // destination with |writeData| and gives it the permission bits |mode|,
  // making missing folders.
  bool StageFile(const ZipUtil::Entry& entry, mode_t mode, const ZipUtil::WriteData& writeData) {
    return Stage(entry, [&](int folder, const std::string& staged) {
      UniqueFd file(::openat(folder, staged.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      return file.valid() && writeData(file.get()) && ::fchmod(file.get(), mode) == 0 &&
             file.Close() == 0;
    });
  }

  // Makes a link to |target| beside the destination of |entry|.
  bool StageLink(const ZipUtil::Entry& entry, const std::string& target) {
    return Stage(entry, [&](int folder, const std::string& staged) {
      return ::symlinkat(target.c_str(), folder, staged.c_str()) == 0;
    });
  }

  bool Commit() {
    for (const ZipUtil::Entry& entry : entries_) {
      Tell(InstallStage::kRenaming, entry.name);
      const std::vector<std::string>& parts = entry.parts;
      UniqueFd folder = korvel::OpenFolderBelow(root_, parts, parts.size() - 1, false);
      if (!folder.valid()) return false;
      const std::string& name = parts.back();
      struct stat st;
      if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Of the link itself when the destination is one.
        if (::linkat(folder.get(), name.c_str(), folder.get(),
                     Marked(name, Mark::kOld, id_).c_str(), 0) != 0)
          return false;
      } else if (errno == ENOENT) {
        UniqueFd absent(::openat(folder.get(), Marked(name, Mark::kAbsent, id_).c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!absent.valid()) return false;
      } else {
        return false;
      }
      if (::renameat(folder.get(), Marked(name, Mark::kNew, id_).c_str(), folder.get(),
                     name.c_str()) != 0)
        return false;
      Tell(InstallStage::kRenamed, entry.name);
    }
    // Every file is in place: what is left beside them goes (or, should
    // that fail, the next install removes it).
    finished_ = true;
    try {
      Settle(root_);
    } catch (...) {
    }
    return true;
  }

 private:
  template <typename Make>
  bool Stage(const ZipUtil::Entry& entry, Make&& make) {
    const std::vector<std::string>& parts = entry.parts;
    if (parts.size() < 2) return false;
    UniqueFd folder = OpenOrMakeFolder(root_, parts, parts.size() - 1, id_);
    if (!folder.valid()) return false;
    const std::string& name = parts.back();
    // A folder in the way stays.
    struct stat st;
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode))
      return false;
    if (!make(folder.get(), Marked(name, Mark::kNew, id_))) return false;
    entries_.push_back(entry);
    return true;
  }

  const int root_;
  const std::string id_;
  std::vector<ZipUtil::Entry> entries_;
  bool finished_ = false;
};

// Writes the script |name| into the open folder |folder|, one line each,
// readable and runnable by everyone and writable by its owner; whatever had
// the name goes first (a link as itself). False when it could not be
// written.
bool WriteScript(int folder, const char* name, const std::vector<std::string>& lines) {
  ::unlinkat(folder, name, 0);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  UniqueFd fd(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!fd.valid()) return false;
  const bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return written && ::fchmod(fd.get(), 0755) == 0 && fd.Close() == 0;
}

// Runs the script |name| of the open folder |folder| with /bin/sh, in that
// folder (so that no link put in the path since reaches another script),
// its name as one argument, and waits for it. Nothing of this process but
// the standard output and error (and the environment) reaches it. The exit
// status, or -1.
int RunScript(int folder, const char* name) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addfchdir_np(&actions, folder);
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
  std::string script = std::string("./") + name;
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

uint64_t MaxUnpackedBytes(const std::string& configPath) {
  const int mib = ConfigUtil(configPath).QueryIntValue(kMaxUnpackedXPath, kDefaultMaxUnpackedMiB);
  return static_cast<uint64_t>(mib > 0 ? mib : kDefaultMaxUnpackedMiB) << 20;
}

std::mutex& InstallMutex() {
  static std::mutex mutex;
  return mutex;
}

std::mutex& LockWaitMutex() {
  static std::mutex mutex;
  return mutex;
}
std::chrono::milliseconds& TheLockWait() {
  static std::chrono::milliseconds wait = kDefaultLockWait;
  return wait;
}
std::chrono::milliseconds LockWait() {
  std::lock_guard<std::mutex> lock(LockWaitMutex());
  return TheLockWait();
}

// Keeps every other install into the bundle whose folder is |root| away,
// whichever process of the user runs it, for as long as the descriptor it
// answers is open; not valid when the lock could not be had. The lock is a
// file of the user's own folder |own|, named for the bundle's folder, that
// only the user can open: no other account can take it, whatever it holds
// on the bundle or in the data folder. Another install of the user is
// waited for only so long.
UniqueFd LockInstallsInto(int own, int root, const InstallPaths& paths) {
  struct stat st;
  if (::fstat(root, &st) != 0) return UniqueFd();
  // The folder's identity, whatever path led to it.
  const std::string name = "install-" + std::to_string(static_cast<unsigned long long>(st.st_dev)) +
                           "-" + std::to_string(static_cast<unsigned long long>(st.st_ino)) +
                           ".lock";
  UniqueFd lock(::openat(own, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                         0600));
  if (!lock.valid() || ::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || ((st.st_mode & 077) != 0 && ::fchmod(lock.get(), 0600) != 0)) {
    Log(kLogSource, __LINE__, 2).Stream()
        << "SystemService::Install: no lock of the user's own at " << paths.data << "/"
        << kOwnFolder << "/" << name << "; nothing installed";
    return UniqueFd();
  }
  const std::chrono::milliseconds wait = LockWait();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool waiting = false;
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return UniqueFd();
    if (!waiting) {
      waiting = true;
      Tell(InstallStage::kWaiting);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      Log(kLogSource, __LINE__, 2).Stream()
          << "SystemService::Install: another install into " << paths.root << " has not ended in "
          << wait.count() << " ms; nothing installed";
      return UniqueFd();
    }
    std::this_thread::sleep_for(kLockPoll);
  }
  return lock;
}

// The update folder, emptied, below the open folder |own| of the user's
// data folder: whatever has its name goes (a link as itself), and a new
// folder is made. Not valid when the folder that holds it is a link (it is
// not followed) or not a folder.
UniqueFd FreshUpdateFolder(int own) {
  UniqueFd temp = korvel::OpenFolderBelow(own, {kTempFolder}, 1, true);
  if (!temp.valid() || !korvel::RemoveAt(temp.get(), kUpdateFolder)) return UniqueFd();
  return korvel::OpenFolderBelow(temp.get(), {kUpdateFolder}, 1, true);
}

// Readies the place of the launch agent below the open data folder |data|
// for the update script's copy: its folder is made when missing, and a link
// with the agent's name goes, so that the copy writes a file of its own
// rather than what the link points to. False when the folder is a link (it
// is not followed) or cannot be made.
bool ReadyAgentTarget(int data) {
  UniqueFd agents = korvel::OpenFolderBelow(data, {kLaunchAgentsFolder}, 1, true);
  if (!agents.valid()) return false;
  struct stat st;
  if (::fstatat(agents.get(), kAgentName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return ::unlinkat(agents.get(), kAgentName, 0) == 0 || errno == ENOENT;
  return true;
}

// Stages every file of the bundle from the checked bytes of the package.
bool StagePackage(const SignedFile& package, uint64_t maxUnpackedBytes,
                  const InstallPaths& paths, Replacement& replacement) {
  // The archive layer refuses, before handing out anything, entries that
  // would leave the folder they are unpacked in (absolute names, "..",
  // links pointing out or written through) and archives that declare more
  // than the cap; an entry whose data is not the size it declares fails.
  return ZipUtil::ForEachEntry(
      package.fd(), package.size(), maxUnpackedBytes,
      [&](const ZipUtil::Entry& entry, const ZipUtil::WriteData& writeData) {
        if (entry.kind == ZipUtil::Entry::Kind::kFolder || !IsBundleFile(entry.name)) return true;
        const std::string destination = paths.root + "/" + entry.name;
        // The installer's marks must say only what it wrote itself.
        if (entry.name.find(kMark) != std::string::npos) {
          Log(kLogSource, __LINE__, 2).Stream()
              << "SystemService::Install: a file of the package has a name of the installer's: "
              << entry.name;
          return false;
        }
        Log(kLogSource, 127, 2).Stream() << "SystemService::Install strDstFile:" << destination;
        Log(kLogSource, 128, 2).Stream()
            << "SystemService::Install strSrc:" << entry.name << " in the package";
        Tell(InstallStage::kStaging, entry.name);
        bool staged = false;
        if (entry.kind == ZipUtil::Entry::Kind::kLink) {
          staged = IsLinkWithinBundle(entry.name, entry.linkTarget) &&
                   replacement.StageLink(entry, entry.linkTarget);
        } else {
          const mode_t mode =
              (entry.unixMode & 0777) != 0 ? (entry.unixMode & 0777) : kDefaultFileMode;
          staged = replacement.StageFile(entry, mode, writeData);
        }
        if (!staged) {
          Log(kLogSource, __LINE__, 2).Stream()
              << "SystemService::Install: cannot copy to " << destination << "; nothing installed";
        }
        return staged;
      });
}

bool InstallPackage(const std::string& package) {
  const InstallPaths paths = WorkOutPaths();

  // The user's data folder is the user's own choice of path; below it,
  // nothing is reached through a link.
  FileUtil::CreateFolderRecursively(Wide(paths.data));
  UniqueFd data(::open(paths.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd own = data.valid() ? korvel::OpenFolderBelow(data.get(), {kOwnFolder}, 1, true)
                              : UniqueFd();
  if (!own.valid()) {
    Log(kLogSource, __LINE__, 2).Stream() << "SystemService::Install: no folder " << paths.data
                                          << "/" << kOwnFolder << " (a link is not followed)";
    return false;
  }
  UniqueFd root(::open(paths.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) {
    Log(kLogSource, __LINE__, 2).Stream() << "SystemService::Install: no folder " << paths.root;
    return false;
  }
  // One install at a time into a bundle, whichever process of the user
  // runs it; and first, what one that was cut short left is settled.
  const UniqueFd lock = LockInstallsInto(own.get(), root.get(), paths);
  if (!lock.valid()) return false;
  const UniqueFd update = FreshUpdateFolder(own.get());
  if (!update.valid()) {
    Log(kLogSource, __LINE__, 2).Stream()
        << "SystemService::Install: no update folder " << paths.update
        << " (a link in its path is not followed); nothing installed";
    return false;
  }
  Settle(root.get());
  if (package.empty()) return false;

  // Only what the maker signed is unpacked, copied or run: the page's file
  // is checked as it is read, then copied into memory that is sealed and
  // checked again, and the bytes checked are the bytes installed. Without a
  // signature, or larger than the cap, it is not read at all.
  const uint64_t maxUnpackedBytes = MaxUnpackedBytes(paths.config);
  const std::optional<SignedFile> checked =
      CodeSignatureVerifier::WithPublicKeyFile(paths.signingKey)
          ->CopySignedFile(package, DetachedSignaturePath(package), maxUnpackedBytes);
  if (!checked) {
    Log(kLogSource, __LINE__, 2).Stream()
        << "SystemService::Install: no package signed by the application's maker at " << package;
    return false;
  }
  Tell(InstallStage::kChecked);

  Replacement replacement(root.get(), NewInstallId());
  if (!StagePackage(*checked, maxUnpackedBytes, paths, replacement)) {
    Log(kLogSource, __LINE__, 2).Stream() << "SystemService::Install: cannot unpack " << package;
    return false;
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
  if (WriteScript(update.get(), kRestartScript,
                  {"#!/bin/sh", "sudo -u " + user + " open " + ShellQuoted(paths.app)})) {
    Log(kLogSource, 148, 2).Stream() << "strAppName:" << paths.restartScript;
  } else {
    Log(kLogSource, __LINE__, 2).Stream()
        << "SystemService::Install: cannot write " << paths.restartScript;
  }

  if (!ReadyAgentTarget(data.get())) {
    Log(kLogSource, __LINE__, 2).Stream()
        << "SystemService::Install: no folder " << paths.data << "/" << kLaunchAgentsFolder
        << " (a link is not followed); the launch agent is not reloaded";
    return true;
  }
  if (!WriteScript(update.get(), kUpdateScript,
                   {"#!/bin/sh", "cp " + ShellQuoted(paths.agentSource) + " " + agent,
                    "chmod 644 " + agent, "sudo -u " + user + " launchctl unload -w " + agent,
                    "sudo -u " + user + " launchctl load -w " + agent})) {
    Log(kLogSource, __LINE__, 2).Stream()
        << "SystemService::Install: cannot write " << paths.updateScript;
    return true;
  }
  Log(kLogSource, 173, 2).Stream() << "strFileName:" << paths.updateScript;
  // Its own failures (no agent, launchctl refusing) leave the installed
  // application as it is.
  Tell(InstallStage::kRunning);
  const int status = RunScript(update.get(), kUpdateScript);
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

void SetInstallLockWaitForTesting(std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> lock(LockWaitMutex());
  TheLockWait() = wait > std::chrono::milliseconds::zero() ? wait : kDefaultLockWait;
}

bool SystemService::Install(std::wstring packagePath, std::string) {
  // Installs share one update folder: one at a time.
  std::lock_guard<std::mutex> lock(InstallMutex());
  // Nothing may end the caller's thread: whatever goes wrong is a failed
  // install, and what was staged is undone on the way out.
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
