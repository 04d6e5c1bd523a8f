// Installing update packages over an application in a temporary folder:
// what is copied, what is refused, the scripts and the tools they run, and
// the "Install" request of a page.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <future>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "ClientScheme.h"
#include "dispatch_test_support.h"
#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"
#include "macos/CodeSignature.h"
#include "macos/Testing.h"
#include "sarn/Log.h"
#include "service/InstallStages.h"
#include "service/ServiceManager.h"
#include "update_test_support.h"

// A rename that can be made to fail once, for the rename into a file named
// |failInto|: this definition comes before the C library's for the shell's
// library too.
namespace rename_fault {
std::mutex mutex;
std::string failInto;  // empty: no failure planned
}  // namespace rename_fault

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  using Rename = int (*)(int, const char*, int, const char*);
  static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat"));
  {
    std::lock_guard<std::mutex> lock(rename_fault::mutex);
    if (!rename_fault::failInto.empty() && rename_fault::failInto == to) {
      rename_fault::failInto.clear();
      errno = EIO;
      return -1;
    }
  }
  return real(fromFolder, from, toFolder, to);
}

namespace update_test {
namespace {

using pontis::InstallStage;

constexpr unsigned kFile = 0100000;
constexpr unsigned kFolder = 0040000;
constexpr unsigned kLink = 0120000;

// Installs through the system service, as a page's request does.
bool Install(const fs::path& package) {
  pontis::ServiceManager services;
  std::wstring result;
  EXPECT_EQ(0, services.Notify("SystemService", L"Install",
                               {StringUtil::FromUTF8Str(package.string()), L"ignored"}, result));
  EXPECT_TRUE(result == L"true" || result == L"false");
  return result == L"true";
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Files whose names the installer uses beside destinations.
bool HasLeftovers(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename().string().find(".pontis-update-") != std::string::npos) return true;
  return false;
}

// An observer set with |Set| for one scope.
template <typename Observer, void (*Set)(Observer)>
class Scoped {
 public:
  explicit Scoped(Observer observer) { Set(std::move(observer)); }
  ~Scoped() { Set(nullptr); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
};
// The installer's, and the signature layer's while it copies a package.
using ScopedObserver = Scoped<pontis::InstallObserver, pontis::SetInstallObserverForTesting>;
using ScopedCopyObserver =
    Scoped<macos_test::SignedCopyObserver, macos_test::SetSignedCopyObserver>;

// What another program of the user can do, at the moment it chooses: put a
// file of its own with |bytes| in the place of every file below |folder|,
// and of |also|.
void ReplaceFiles(const fs::path& folder, const fs::path& also, const std::string& bytes) {
  std::vector<fs::path> files = {also};
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (fs::is_regular_file(entry.symlink_status())) files.push_back(entry.path());
  for (const fs::path& file : files) {
    const fs::path spare = file.string() + ".spare";
    korvel_test::WriteFile(spare, bytes);
    fs::rename(spare, file);
  }
}

// What another process of the user can do to this one's copy of a package,
// once it finds it: open it through /proc/<pid>/fd (the same user needs
// nothing more) and change it.
enum class Attack {
  kWrite,          // write other bytes over its start
  kShrink,         // cut its last byte
  kGrow,           // add a byte at its end
  kMapForWriting,  // map it shared and writable, and write through the mapping later
};

class CopyAttacker {
 public:
  // |page| is the page's own file, which is left alone; |bytes| what is
  // written.
  CopyAttacker(fs::path page, std::string bytes) : page_(std::move(page)), bytes_(std::move(bytes)) {}
  ~CopyAttacker() {
    for (const auto& [address, length] : mappings_) munmap(address, length);
  }
  CopyAttacker(const CopyAttacker&) = delete;
  CopyAttacker& operator=(const CopyAttacker&) = delete;

  // Acts on every descriptor of this process that leads to a copy: a file
  // in memory, a file without a name, or a regular file of the page's size
  // that is not the page's.
  void Act(Attack attack) {
    struct stat page;
    ASSERT_EQ(0, stat(page_.c_str(), &page));
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = fs::read_symlink(entry.path(), ec).string();
      struct stat st;
      if (ec || stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (st.st_dev == page.st_dev && st.st_ino == page.st_ino) continue;
      const bool unnamed = target.rfind("/memfd:", 0) == 0 ||
                           (target.size() > 10 && target.compare(target.size() - 10, 10, " (deleted)") == 0);
      if (!unnamed && static_cast<uint64_t>(st.st_size) != fs::file_size(page_)) continue;
      ++tried_;
      const int fd = open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      const size_t length = static_cast<size_t>(st.st_size);
      bool changed = false;
      switch (attack) {
        case Attack::kWrite:
          changed = length > 0 && pwrite(fd, bytes_.data(), std::min(length, bytes_.size()), 0) > 0;
          break;
        case Attack::kShrink:
          changed = length > 0 && ftruncate(fd, static_cast<off_t>(length - 1)) == 0;
          break;
        case Attack::kGrow:
          changed = ftruncate(fd, static_cast<off_t>(length + 1)) == 0;
          break;
        case Attack::kMapForWriting: {
          void* address = length == 0 ? MAP_FAILED
                                      : mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
          if (address != MAP_FAILED) {
            mappings_.push_back({address, length});
            changed = true;
          }
          break;
        }
      }
      if (changed) ++landed_;
      close(fd);
    }
  }

  // Writes through every mapping taken; true when one took.
  bool WriteThroughMappings() {
    for (const auto& [address, length] : mappings_)
      std::memcpy(address, bytes_.data(), std::min(length, bytes_.size()));
    return !mappings_.empty();
  }

  int tried() const { return tried_; }
  int landed() const { return landed_; }

 private:
  const fs::path page_;
  const std::string bytes_;
  std::vector<std::pair<void*, size_t>> mappings_;
  int tried_ = 0;
  int landed_ = 0;
};

// What a complete package of the bundle holds, with other things a package
// may carry around it.
std::vector<RawEntry> FullPackage(const std::string& agent = "<plist>new agent</plist>") {
  return {
      {"Orvanta.app/", "", kFolder | 0755},
      {"Orvanta.app/Contents/Info.plist", "new info", kFile | 0644},
      {"Orvanta.app/Contents/MacOS/Orvanta", "new binary", kFile | 0755},
      {"Orvanta.app/Contents/Resources/com.quenlark.daemonprocess.plist", agent, kFile | 0644},
      {"Orvanta.app/Contents/Resources/new/deep/data.txt", "data", kFile | 0640},
      {"__MACOSX/Orvanta.app/Contents/._Info.plist", "resource fork", kFile | 0644},
      {"Other.app/Contents/x", "not ours", kFile | 0644},
      {"readme.txt", "beside the bundle", kFile | 0644},
  };
}

// The update script for |app| as the installer must write it.
std::string UpdateScript(const InstalledApp& app) {
  const std::string user = Quoted(InstalledApp::UserName());
  const std::string agent = Quoted(app.AgentTarget().string());
  return "#!/bin/sh\n"
         "cp " + Quoted((app.app() / "Contents/Resources/com.quenlark.daemonprocess.plist").string()) +
         " " + agent + "\n"
         "chmod 644 " + agent + "\n"
         "sudo -u " + user + " launchctl unload -w " + agent + "\n"
         "sudo -u " + user + " launchctl load -w " + agent + "\n";
}

std::vector<std::string> ReloadCalls(const InstalledApp& app) {
  const std::string sudo = "sudo[-u][" + InstalledApp::UserName() + "]";
  const std::string agent = "[" + app.AgentTarget().string() + "]";
  return {sudo + "[launchctl][unload][-w]" + agent, "launchctl[unload][-w]" + agent,
          sudo + "[launchctl][load][-w]" + agent, "launchctl[load][-w]" + agent};
}

unsigned ModeOf(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
}

TEST(InstallTest, SignedPackageReplacesTheBundleAndReloadsTheAgent) {
  InstalledApp app;
  const std::vector<RawEntry> entries = FullPackage();
  ASSERT_TRUE(Install(app.Package("full", entries)));

  const fs::path root = app.InstallRoot();
  for (const RawEntry& entry : entries) {
    if (entry.name.rfind("Orvanta.app/", 0) != 0 || entry.name.back() == '/') continue;
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.content, korvel_test::ReadFile(root / entry.name));
    // Modes come from the archive: data files do not become executable.
    EXPECT_EQ(entry.unix_mode & 0777, ModeOf(root / entry.name));
  }
  EXPECT_EQ("kept", korvel_test::ReadFile(app.app() / "Contents/Resources/keep.txt"));
  // Only the bundle is copied.
  EXPECT_FALSE(fs::exists(root / "Other.app"));
  EXPECT_FALSE(fs::exists(root / "readme.txt"));
  EXPECT_FALSE(fs::exists(root / "__MACOSX"));
  EXPECT_FALSE(HasLeftovers(app.root()));

  // The scripts: quoted paths, the user of this process (not $USER).
  EXPECT_EQ("#!/bin/sh\nsudo -u " + Quoted(InstalledApp::UserName()) + " open " +
                Quoted(app.app().string()) + "\n",
            korvel_test::ReadFile(app.UpdateFolder() / "restart.sh"));
  EXPECT_EQ(UpdateScript(app), korvel_test::ReadFile(app.UpdateFolder() / "update.sh"));
  EXPECT_EQ(0755u, ModeOf(app.UpdateFolder() / "restart.sh"));
  EXPECT_EQ(0755u, ModeOf(app.UpdateFolder() / "update.sh"));
  // The update script ran, the restart script did not.
  EXPECT_EQ(ReloadCalls(app), app.Calls());
  EXPECT_EQ("<plist>new agent</plist>", korvel_test::ReadFile(app.AgentTarget()));
  EXPECT_EQ(0644u, ModeOf(app.AgentTarget()));
}

TEST(InstallTest, RefusedPackagesChangeNothing) {
  const std::string outside = "/tmp/pontis-update-absolute-" + std::to_string(getpid());
  struct Case {
    const char* what;
    std::vector<RawEntry> extra;  // after a sound bundle file
    InstalledApp::Signature signature;
    bool tamper;  // a byte appended after signing
  } cases[] = {
      {"signed by another key", {}, InstalledApp::Signature::kOtherKey, false},
      {"not signed", {}, InstalledApp::Signature::kNone, false},
      {"changed after signing", {}, InstalledApp::Signature::kTrusted, true},
      {"an entry above the folder", {{"../evil", "evil", kFile | 0644}},
       InstalledApp::Signature::kTrusted, false},
      {"an entry above the bundle", {{"Orvanta.app/../../evil", "evil", kFile | 0644}},
       InstalledApp::Signature::kTrusted, false},
      {"an absolute entry", {{outside, "evil", kFile | 0644}}, InstalledApp::Signature::kTrusted,
       false},
      {"a link entry", {{"Orvanta.app/Contents/link", "/etc", kLink | 0777}},
       InstalledApp::Signature::kTrusted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledApp app;
    const Tree before = Snapshot(app.InstallRoot());
    std::vector<RawEntry> entries = {{"Orvanta.app/Contents/Info.plist", "new info", kFile | 0644}};
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    const fs::path package = app.Package("refused", entries, c.signature);
    if (c.tamper) {
      std::ofstream(package, std::ios::binary | std::ios::app) << 'x';
    }
    EXPECT_FALSE(Install(package));
    EXPECT_EQ(before, Snapshot(app.InstallRoot()));
    EXPECT_TRUE(app.Calls().empty());
    EXPECT_TRUE(fs::is_directory(app.UpdateFolder()));
    EXPECT_TRUE(fs::is_empty(app.UpdateFolder()));
    EXPECT_FALSE(fs::exists(app.root() / "evil"));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(app.AgentTarget()));
  }
}

TEST(InstallTest, AFailingCopyLeavesTheApplicationAsItWas) {
  struct Case {
    const char* what;
    RawEntry last;
  } cases[] = {
      // The installed application has a folder where the package has a file.
      {"a folder in the way", {"Orvanta.app/Contents/Resources/blocked", "file", kFile | 0644}},
      // ... or a file where the package has a folder.
      {"a file in the way", {"Orvanta.app/Contents/Resources/keep.txt/inner", "file", kFile | 0644}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledApp app;
    fs::create_directories(app.app() / "Contents/Resources/blocked");
    korvel_test::WriteFile(app.app() / "Contents/Resources/blocked/inside", "inside");
    const Tree before = Snapshot(app.InstallRoot());
    std::vector<RawEntry> entries = FullPackage();
    // Copied before the failing one: new files, new folders, replaced files.
    entries.push_back(c.last);
    EXPECT_FALSE(Install(app.Package("failing", entries)));
    EXPECT_EQ(before, Snapshot(app.InstallRoot()));
    EXPECT_TRUE(app.Calls().empty());
    EXPECT_FALSE(fs::exists(app.UpdateFolder() / "update.sh"));
  }
}

TEST(InstallTest, PathsWithShellCharactersStayPaths) {
  InstalledApp app("My Apps/it's \"$HOME\" `touch pwned`", "Orvanta.app",
                   "data $(touch pwned); dir");
  ASSERT_TRUE(Install(app.Package("full", FullPackage())));
  EXPECT_EQ("new info", korvel_test::ReadFile(app.app() / "Contents/Info.plist"));
  EXPECT_EQ(ReloadCalls(app), app.Calls());
  EXPECT_EQ("<plist>new agent</plist>", korvel_test::ReadFile(app.AgentTarget()));
  EXPECT_FALSE(fs::exists(app.root() / "pwned"));
  EXPECT_FALSE(fs::exists(app.UpdateFolder() / "pwned"));
}

TEST(InstallTest, EachInstallStartsFromAnEmptyUpdateFolder) {
  InstalledApp app;
  std::vector<RawEntry> first = FullPackage("<plist>first</plist>");
  first.push_back({"Orvanta.app/Contents/Resources/first-only.txt", "1", kFile | 0644});
  ASSERT_TRUE(Install(app.Package("first", first)));
  ASSERT_TRUE(Install(app.Package("second", FullPackage("<plist>second</plist>"))));
  EXPECT_FALSE(fs::exists(app.UpdateFolder() / "Orvanta.app/Contents/Resources/first-only.txt"));
  // Files of the first that the second does not have stay installed.
  EXPECT_EQ("1", korvel_test::ReadFile(app.app() / "Contents/Resources/first-only.txt"));
  EXPECT_EQ(UpdateScript(app), korvel_test::ReadFile(app.UpdateFolder() / "update.sh"));
  std::vector<std::string> twice = ReloadCalls(app);
  const std::vector<std::string> once = twice;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(twice, app.Calls());
  EXPECT_EQ("<plist>second</plist>", korvel_test::ReadFile(app.AgentTarget()));
}

TEST(InstallTest, BundleOutsideAFolderOfItsNameGetsThePackageBelowIt) {
  InstalledApp app("opt", "client");
  const fs::path package = app.Package("full", FullPackage());
  // Undone when a rename fails: the folders it made go too.
  const Tree before = Snapshot(app.app());
  {
    std::lock_guard<std::mutex> lock(rename_fault::mutex);
    rename_fault::failInto = "com.quenlark.daemonprocess.plist";
  }
  EXPECT_FALSE(Install(package));
  EXPECT_EQ(before, Snapshot(app.app()));
  EXPECT_FALSE(HasLeftovers(app.root()));

  ASSERT_TRUE(Install(package));
  EXPECT_EQ("new info", korvel_test::ReadFile(app.app() / "Orvanta.app/Contents/Info.plist"));
  EXPECT_EQ("old info", korvel_test::ReadFile(app.app() / "Contents/Info.plist"));
  EXPECT_FALSE(HasLeftovers(app.root()));
}

TEST(InstallTest, MissingPackageLeavesAnEmptyUpdateFolder) {
  InstalledApp app;
  fs::create_directories(app.UpdateFolder());
  korvel_test::WriteFile(app.UpdateFolder() / "stale.txt", "from before");
  const Tree before = Snapshot(app.InstallRoot());
  EXPECT_FALSE(Install(app.root() / "packages" / "none.zip"));
  EXPECT_TRUE(fs::is_directory(app.UpdateFolder()));
  EXPECT_TRUE(fs::is_empty(app.UpdateFolder()));
  EXPECT_EQ(before, Snapshot(app.InstallRoot()));
}

TEST(InstallTest, InstallsAtTheSameTimeRunOneAfterTheOther) {
  InstalledApp app;
  const fs::path first = app.Package("first", FullPackage("<plist>first</plist>"));
  const fs::path second = app.Package("second", FullPackage("<plist>second</plist>"));
  // Each install spends a while in its script: long enough for another to
  // reach its own, were they not kept apart.
  korvel_test::ScopedEnv slow("PONTIS_TEST_SLEEP", std::string("0.2"));
  bool firstDone = false, secondDone = false;
  std::thread other([&] { secondDone = Install(second); });
  firstDone = Install(first);
  other.join();
  EXPECT_TRUE(firstDone);
  EXPECT_TRUE(secondDone);
  const std::vector<std::string> calls = app.Calls();
  ASSERT_EQ(8u, calls.size());
  const std::vector<std::string> once = ReloadCalls(app);
  EXPECT_EQ(once, std::vector<std::string>(calls.begin(), calls.begin() + 4));
  EXPECT_EQ(once, std::vector<std::string>(calls.begin() + 4, calls.end()));
  EXPECT_FALSE(HasLeftovers(app.root()));
}

TEST(InstallTest, AFailedRenameRestoresWhatWasAlreadyRenamed) {
  InstalledApp app;
  const Tree before = Snapshot(app.InstallRoot());
  const fs::path package = app.Package("full", FullPackage());
  // Info.plist and the executable are renamed into place before the agent's
  // file fails.
  {
    std::lock_guard<std::mutex> lock(rename_fault::mutex);
    rename_fault::failInto = "com.quenlark.daemonprocess.plist";
  }
  EXPECT_FALSE(Install(package));
  {
    std::lock_guard<std::mutex> lock(rename_fault::mutex);
    EXPECT_TRUE(rename_fault::failInto.empty()) << "the rename did not happen";
    rename_fault::failInto.clear();
  }
  // Contents and modes as they were, new folders gone, nothing left beside.
  EXPECT_EQ(before, Snapshot(app.InstallRoot()));
  EXPECT_FALSE(HasLeftovers(app.root()));
  EXPECT_TRUE(app.Calls().empty());
}

TEST(InstallTest, SwappingThePackageDuringAnInstallInstallsNothingUnsigned) {
  InstalledApp app;
  // The signed package cannot install (a folder is in the way of one of its
  // files), so every install must answer false; the unsigned one would
  // install, were it unpacked.
  fs::create_directories(app.app() / "Contents/Resources/blocked");
  const fs::path signedPackage =
      app.Package("signed", {{"Orvanta.app/Contents/Info.plist", "signed info", kFile | 0644},
                             {"Orvanta.app/Contents/Resources/blocked", "file", kFile | 0644}});
  const fs::path unsignedPackage =
      app.Package("unsigned", {{"Orvanta.app/Contents/Info.plist", "unsigned info", kFile | 0644}},
                  InstalledApp::Signature::kNone);
  const fs::path page = app.root() / "packages" / "page.zip";
  fs::copy_file(signedPackage, page);
  fs::copy_file(signedPackage.string() + ".sig", page.string() + ".sig");
  const fs::path spare = app.root() / "packages" / "spare.zip";

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop.load()) {
      for (const fs::path* source : {&unsignedPackage, &signedPackage}) {
        if (::link(source->c_str(), spare.c_str()) == 0 && ::rename(spare.c_str(), page.c_str()) == 0)
          ++swaps;
      }
    }
  });
  int installed = 0;
  for (int attempt = 0; attempt < 200 && installed == 0; ++attempt) {
    if (Install(page)) ++installed;
    if (korvel_test::ReadFile(app.app() / "Contents/Info.plist") != "old info") ++installed;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(0, installed);
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ("old info", korvel_test::ReadFile(app.app() / "Contents/Info.plist"));
  EXPECT_TRUE(app.Calls().empty());
}

TEST(InstallTest, TheBytesWhoseSignatureWasCheckedAreTheBytesInstalled) {
  using macos_test::SignedCopyStage;
  // When another process of the user rewrites every descriptor of the
  // installer that leads to its copy of the package, with an unsigned
  // archive of the package's size, and puts other files at the page's path
  // and in the update folder: during the copy, at the end of the check, or
  // while the package's files go beside their destinations.
  struct Case {
    const char* what;
    std::optional<SignedCopyStage> copyStage;
    std::optional<InstallStage> installStage;
    bool lands;  // the copy is changed before its seal: nothing is installed
  } cases[] = {
      {"while the package is copied", SignedCopyStage::kCopying, std::nullopt, true},
      {"once the copy is whole", SignedCopyStage::kCopied, std::nullopt, true},
      {"once the copy is sealed", SignedCopyStage::kSealed, std::nullopt, false},
      {"once the package's signature is found good", std::nullopt, InstallStage::kChecked, false},
      {"before the package's files go beside their destinations", std::nullopt,
       InstallStage::kStaging, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledApp app;
    const std::vector<RawEntry> entries = FullPackage();
    const fs::path package = app.Package("signed", entries);
    const std::string unsignedArchive = UnsignedArchiveOfSize(
        {{"Orvanta.app/Contents/Info.plist", "unsigned info", kFile | 0644},
         {"Orvanta.app/Contents/MacOS/Orvanta", "unsigned binary", kFile | 0755}},
        fs::file_size(package));
    ASSERT_EQ(fs::file_size(package), unsignedArchive.size());
    const Tree before = Snapshot(app.InstallRoot());
    CopyAttacker attacker(package, unsignedArchive);
    bool acted = false;
    auto act = [&] {
      if (acted) return;
      acted = true;
      attacker.Act(Attack::kWrite);
      ReplaceFiles(app.UpdateFolder(), package, unsignedArchive);
    };
    ScopedCopyObserver copyObserver([&](SignedCopyStage stage) {
      if (stage == c.copyStage) act();
    });
    ScopedObserver observer([&](InstallStage stage, const std::string&) {
      if (stage == c.installStage) act();
    });
    const bool installed = Install(package);
    EXPECT_TRUE(acted) << "the install never got there";
    EXPECT_GT(attacker.tried(), 0) << "no copy was found to rewrite";
    if (c.lands) {
      EXPECT_GT(attacker.landed(), 0);
      EXPECT_FALSE(installed);
      EXPECT_EQ(before, Snapshot(app.InstallRoot()));
      EXPECT_TRUE(app.Calls().empty());
      continue;
    }
    EXPECT_EQ(0, attacker.landed());
    EXPECT_TRUE(installed);
    for (const RawEntry& entry : entries) {
      if (entry.name.rfind("Orvanta.app/", 0) != 0 || entry.name.back() == '/') continue;
      EXPECT_EQ(entry.content, korvel_test::ReadFile(app.InstallRoot() / entry.name)) << entry.name;
    }
  }
}

TEST(InstallTest, APackageWithoutASignatureOrOverTheCapIsRefusedUnread) {
  struct Case {
    const char* what;
    bool signature;      // a file of the size a signature has beside it
    const char* capMiB;  // the configuration's cap, when set
  } cases[] = {
      {"1 GiB without a signature", false, nullptr},
      {"1 GiB over a cap of 512 MiB", true, "512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledApp app;
    if (c.capMiB) {
      fs::create_directories(app.app() / "Contents/Resources/config");
      korvel_test::WriteFile(app.app() / "Contents/Resources/config/config.xml",
                             std::string("<configuration><update><maxunpackedmib>") + c.capMiB +
                                 "</maxunpackedmib></update></configuration>");
    }
    const fs::path package = app.SparsePackage("huge", uint64_t(1) << 30, c.signature);
    const Tree before = Snapshot(app.InstallRoot());
    const korvel_test::IoCounts start = korvel_test::ProcessIo();
    EXPECT_FALSE(Install(package));
    const korvel_test::IoCounts end = korvel_test::ProcessIo();
    EXPECT_LT(end.read - start.read, 1 << 20);
    EXPECT_LT(end.written - start.written, 1 << 20);
    EXPECT_TRUE(fs::is_empty(app.UpdateFolder()));
    EXPECT_EQ(before, Snapshot(app.InstallRoot()));
  }
}

TEST(InstallTest, APackageWithinTheCapIsCheckedWithoutBeingHeldInMemory) {
  InstalledApp app;
  const fs::path package = app.SparsePackage("large", uint64_t(256) << 20);
  const Tree before = Snapshot(app.InstallRoot());
  const long peak = korvel_test::PeakRssBytes();
  const korvel_test::IoCounts start = korvel_test::ProcessIo();
  EXPECT_FALSE(Install(package));
  const korvel_test::IoCounts end = korvel_test::ProcessIo();
  // It was read, to be checked...
  EXPECT_GE(end.read - start.read, 256LL << 20);
  // ... and a wrong signature cost nothing more: no copy of it was written,
  // to the disk or to a file in memory (whose pages no peak of the
  // process's own memory counts), and the memory of the process itself
  // (which counts a file in memory only where it is mapped) stayed small.
  EXPECT_LT(end.written - start.written, 1 << 20);
  EXPECT_LT(korvel_test::PeakRssBytes() - peak, 64L << 20);
  EXPECT_TRUE(fs::is_empty(app.UpdateFolder()));
  EXPECT_EQ(before, Snapshot(app.InstallRoot()));
  EXPECT_TRUE(app.Calls().empty());
}

TEST(InstallTest, APackageThatIsNoRegularFileIsRefusedWithoutWaiting) {
  InstalledApp app;
  const fs::path folder = app.root() / "packages";
  fs::create_directories(folder);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a pipe nobody writes", [](const fs::path& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  const Tree before = Snapshot(app.InstallRoot());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path package = folder / ("special-" + std::to_string(n++) + ".zip");
    c.make(package);
    korvel_test::WriteFile(package.string() + ".sig", std::string(72, 's'));
    bool installed = true;
    EXPECT_TRUE(korvel_test::ReturnsWithoutAWriter(package, [&] { installed = Install(package); }));
    EXPECT_FALSE(installed);
    EXPECT_EQ(before, Snapshot(app.InstallRoot()));
  }
  EXPECT_TRUE(app.Calls().empty());
}

// Installs |package| in a child process, which calls |observer| at each
// stage and then ends with status 0 when the install answered true. The
// child's wait status.
int InstallInAChild(const fs::path& package, const pontis::InstallObserver& observer) {
  const pid_t child = fork();
  if (child == 0) {
    pontis::SetInstallObserverForTesting(observer);
    pontis::ServiceManager services;
    std::wstring result;
    services.Notify("SystemService", L"Install",
                    {StringUtil::FromUTF8Str(package.string()), L"ignored"}, result);
    _exit(result == L"true" ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The same, the child killed when its install reaches |stage| for the
// |nth| time.
int InstallKilledAt(const fs::path& package, InstallStage stage, int nth) {
  int seen = 0;
  return InstallInAChild(package, [&](InstallStage reached, const std::string&) {
    if (reached == stage && ++seen == nth) raise(SIGKILL);
  });
}

TEST(InstallTest, InstallsIntoOneBundleFromTwoProcessesRunOneAfterTheOther) {
  InstalledApp app;
  const fs::path first = app.Package("first", FullPackage("<plist>first</plist>"));
  const fs::path second = app.Package("second", FullPackage("<plist>second</plist>"));
  int paused[2], resume[2];
  ASSERT_EQ(0, pipe(paused));
  ASSERT_EQ(0, pipe(resume));
  // The first install, in another process, stops between its renames...
  std::thread firstProcess([&] {
    int renamed = 0;
    const int status = InstallInAChild(first, [&](InstallStage stage, const std::string&) {
      if (stage != InstallStage::kRenamed || ++renamed != 2) return;
      char c = 'p';
      if (write(paused[1], &c, 1) != 1 || read(resume[0], &c, 1) != 1) _exit(2);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  });
  char c = 0;
  ASSERT_EQ(1, read(paused[0], &c, 1));

  // ... and the second, here, waits for it rather than settling what it
  // is in the middle of.
  std::atomic<bool> waiting{false};
  std::atomic<bool> alongside{false};
  ScopedObserver observer([&](InstallStage stage, const std::string&) {
    if (stage == InstallStage::kWaiting) waiting = true;
    if (stage == InstallStage::kChecked) alongside = true;
  });
  bool secondInstalled = false;
  std::thread secondInstall([&] { secondInstalled = Install(second); });
  while (!alongside.load() && !waiting.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(alongside.load()) << "the second install went on while the first was halfway";
  ASSERT_EQ(1, write(resume[1], &c, 1));
  firstProcess.join();
  secondInstall.join();
  EXPECT_TRUE(secondInstalled);
  EXPECT_EQ("new info", korvel_test::ReadFile(app.app() / "Contents/Info.plist"));
  EXPECT_EQ("<plist>second</plist>",
            korvel_test::ReadFile(app.app() / "Contents/Resources/com.quenlark.daemonprocess.plist"));
  EXPECT_FALSE(HasLeftovers(app.root()));
  for (int fd : {paused[0], paused[1], resume[0], resume[1]}) close(fd);
}

// The user's data folder below |app|.
fs::path DataFolder(const InstalledApp& app) {
  return app.UpdateFolder().parent_path().parent_path().parent_path();
}

// The lock files of installs in the user's data folder below |app|.
std::vector<fs::path> LockFiles(const InstalledApp& app) {
  std::vector<fs::path> locks;
  for (const auto& entry : fs::directory_iterator(DataFolder(app) / "Orvanta"))
    if (entry.path().extension() == ".lock") locks.push_back(entry.path());
  return locks;
}

// |root| and everything below it that an account other than the owner
// could open: each folder on the way searchable by others, the entry
// itself readable by them (links are not followed).
std::vector<std::string> OpenableByOthers(const fs::path& root) {
  std::vector<std::string> paths;
  std::function<void(const fs::path&)> walk = [&](const fs::path& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !(st.st_mode & S_IROTH)) return;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) paths.push_back(path.string());
    if (!S_ISDIR(st.st_mode) || !(st.st_mode & S_IXOTH)) return;
    for (const auto& entry : fs::directory_iterator(path)) walk(entry.path());
  };
  walk(root);
  return paths;
}

// Another account of the machine, as far as this one allows, in a child
// process: as root, the child gives up root for the account "nobody"
// (uid 65534); otherwise it stays this user and keeps to what another
// account could open. It takes every lock it can on |paths| (flock,
// exclusive or else shared; on files a POSIX and an open-file read lock,
// since a write lock needs write access) and holds them until killed.
class OtherAccount {
 public:
  explicit OtherAccount(const std::vector<std::string>& paths) {
    int report[2];
    if (pipe(report) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      // Only system calls from here: this process has other threads.
      if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(3);
      int counts[2] = {0, 0};  // locks held; of them exclusive flocks on the first path
      for (size_t i = 0; i < paths.size(); ++i) {
        const int fd = open(paths[i].c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
          ++counts[0];
          if (i == 0) ++counts[1];
        } else if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
          ++counts[0];
        }
        struct flock range = {};
        range.l_type = F_RDLCK;
        range.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &range) == 0) ++counts[0];
        const int second = open(paths[i].c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (second >= 0 && fcntl(second, F_OFD_SETLK, &range) == 0) ++counts[0];
      }
      if (write(report[1], counts, sizeof counts) != sizeof counts) _exit(4);
      for (;;) pause();
    }
    close(report[1]);
    if (pid_ > 0 && read(report[0], counts_, sizeof counts_) != sizeof counts_) counts_[0] = -1;
    close(report[0]);
  }
  ~OtherAccount() { Stop(); }
  OtherAccount(const OtherAccount&) = delete;
  OtherAccount& operator=(const OtherAccount&) = delete;

  int locks() const { return counts_[0]; }
  bool heldTheFirstExclusively() const { return counts_[1] > 0; }
  // Kills it: its locks go.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int counts_[2] = {0, 0};
};

// Runs |install| on a thread of its own; when it has not ended after a
// while, |unblock| runs (and the test fails) so that it can end.
bool EndsWithoutWaiting(const std::function<bool()>& install, const std::function<void()>& unblock) {
  std::promise<bool> done;
  std::future<bool> result = done.get_future();
  std::thread installing([&] { done.set_value(install()); });
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the install waited";
    unblock();
  }
  installing.join();
  return result.get();
}

TEST(InstallTest, LocksOfAnotherAccountDelayNoInstall) {
  InstalledApp app;
  // A first install leaves what an install leaves in the data folder,
  // which lies open to other accounts, as the bundle's folder does.
  ASSERT_TRUE(Install(app.Package("first", FullPackage("<plist>first</plist>"))));
  ASSERT_EQ(1u, LockFiles(app).size());
  for (const fs::path& folder : {app.root(), app.InstallRoot(), DataFolder(app), DataFolder(app) / "Orvanta"})
    ASSERT_EQ(0, chmod(folder.c_str(), 0755));
  const fs::path second = app.Package("second", FullPackage("<plist>second</plist>"));

  std::vector<std::string> paths = OpenableByOthers(app.InstallRoot());
  const std::vector<std::string> data = OpenableByOthers(DataFolder(app));
  paths.insert(paths.end(), data.begin(), data.end());
  ASSERT_EQ(app.InstallRoot().string(), paths.front());
  EXPECT_EQ(paths.end(), std::find(paths.begin(), paths.end(), LockFiles(app).front().string()));
  OtherAccount other(paths);
  ASSERT_GT(other.locks(), 0) << "the other account holds no lock";
  ASSERT_TRUE(other.heldTheFirstExclusively()) << "the other account does not hold the install root";

  ScopedObserver observer([&](InstallStage stage, const std::string&) {
    if (stage != InstallStage::kWaiting) return;
    ADD_FAILURE() << "the install waits for the other account";
    other.Stop();
  });
  EXPECT_TRUE(EndsWithoutWaiting([&] { return Install(second); }, [&] { other.Stop(); }));
  EXPECT_EQ("<plist>second</plist>",
            korvel_test::ReadFile(app.app() / "Contents/Resources/com.quenlark.daemonprocess.plist"));
  EXPECT_FALSE(HasLeftovers(app.root()));
}

TEST(InstallTest, AnotherInstallOfTheUserIsWaitedForOnlySoLong) {
  InstalledApp app;
  ASSERT_TRUE(Install(app.Package("first", FullPackage("<plist>first</plist>"))));
  const std::vector<fs::path> locks = LockFiles(app);
  ASSERT_EQ(1u, locks.size());
  struct stat st;
  ASSERT_EQ(0, stat(locks.front().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  const fs::path second = app.Package("second", FullPackage("<plist>second</plist>"));
  const Tree before = Snapshot(app.InstallRoot());
  struct Restore {
    ~Restore() {
      pontis::SetInstallLockWaitForTesting(std::chrono::milliseconds(0));
      sarn::SetLogFolder(std::string());
    }
  } restore;
  sarn::SetLogFolder((app.root() / "logs").string());
  pontis::SetInstallLockWaitForTesting(std::chrono::milliseconds(300));

  // Another install of the user holds the bundle (a lock of its own open
  // file, as another process's would be).
  const int held = open(locks.front().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  bool waited = false;
  {
    ScopedObserver observer([&](InstallStage stage, const std::string&) {
      if (stage == InstallStage::kWaiting) waited = true;
    });
    EXPECT_FALSE(EndsWithoutWaiting([&] { return Install(second); }, [&] { flock(held, LOCK_UN); }));
  }
  EXPECT_TRUE(waited);
  EXPECT_EQ(before, Snapshot(app.InstallRoot()));
  EXPECT_NE(std::string::npos, korvel_test::ReadFile(app.root() / "logs" / sarn::kLogFileName)
                                   .find("has not ended in 300 ms; nothing installed"));
  close(held);
  EXPECT_TRUE(Install(second));
}

TEST(InstallTest, ALinkBelowTheDataFolderIsNeverFollowed) {
  // Each case makes a name below the data folder a link to a folder (or
  // file) of the user's elsewhere, which must stay exactly as it was.
  struct Case {
    const char* what;
    fs::path link;  // below the data folder
    bool file;      // the link points to a file
    bool installs;
    bool reloads;   // the launch agent is copied and reloaded
  } cases[] = {
      {"the update folder", "Orvanta/temp/update", false, true, true},
      {"the folder of the update folder", "Orvanta/temp", false, false, false},
      {"the application's folder", "Orvanta", false, false, false},
      {"the launch agents' folder", "LaunchAgents", false, true, false},
      {"the launch agent", "LaunchAgents/com.quenlark.daemonprocess.plist", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledApp app;
    const fs::path elsewhere = app.root() / "elsewhere";
    fs::create_directories(elsewhere / "update");
    for (const char* name : {"restart.sh", "update.sh", "notes.txt", "update/notes.txt",
                             "update/restart.sh", "update/update.sh"})
      korvel_test::WriteFile(elsewhere / name, std::string("the user's ") + name);
    const fs::path link = DataFolder(app) / c.link;
    fs::create_directories(link.parent_path());
    if (c.file)
      fs::create_symlink(elsewhere / "notes.txt", link);
    else
      fs::create_directory_symlink(elsewhere, link);
    const Tree outside = Snapshot(elsewhere);
    const Tree before = Snapshot(app.InstallRoot());

    EXPECT_EQ(c.installs, Install(app.Package("full", FullPackage())));
    EXPECT_EQ(outside, Snapshot(elsewhere));
    if (!c.installs) {
      EXPECT_EQ(before, Snapshot(app.InstallRoot()));
    }
    EXPECT_EQ(c.reloads ? ReloadCalls(app) : std::vector<std::string>(), app.Calls());
    // A link with the update folder's name is the update folder no more.
    if (c.installs) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(app.UpdateFolder())));
    }
    if (c.reloads) {
      EXPECT_EQ(UpdateScript(app), korvel_test::ReadFile(app.UpdateFolder() / "update.sh"));
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(app.AgentTarget())));
      EXPECT_EQ("<plist>new agent</plist>", korvel_test::ReadFile(app.AgentTarget()));
    }
  }
}

TEST(InstallTest, TheUpdateScriptThatRunsIsTheOneWritten) {
  InstalledApp app;
  // Between writing the script and running it, another program puts a
  // link to a folder of its own in the place of the update folder's.
  const fs::path elsewhere = app.root() / "elsewhere";
  const fs::path planted = app.root() / "planted-ran";
  fs::create_directories(elsewhere / "update");
  korvel_test::WriteFile(elsewhere / "update/update.sh",
                         "#!/bin/sh\ntouch " + Quoted(planted.string()) + "\n");
  const fs::path temp = app.UpdateFolder().parent_path();
  bool swapped = false;
  ScopedObserver observer([&](InstallStage stage, const std::string&) {
    if (stage != InstallStage::kRunning) return;
    fs::rename(temp, temp.string() + ".moved");
    fs::create_directory_symlink(elsewhere, temp);
    swapped = true;
  });
  EXPECT_TRUE(Install(app.Package("full", FullPackage())));
  EXPECT_TRUE(swapped);
  EXPECT_FALSE(fs::exists(planted));
  EXPECT_EQ(ReloadCalls(app), app.Calls());
}

TEST(InstallTest, ALockFileThatIsALinkIsNeverFollowed) {
  InstalledApp app;
  const fs::path package = app.Package("full", FullPackage());
  ASSERT_TRUE(Install(package));
  const std::vector<fs::path> locks = LockFiles(app);
  ASSERT_EQ(1u, locks.size());
  fs::remove(locks.front());
  const fs::path elsewhere = app.root() / "elsewhere.lock";
  fs::create_symlink(elsewhere, locks.front());
  korvel_test::WriteFile(app.app() / "Contents/Info.plist", "old info");
  const Tree before = Snapshot(app.InstallRoot());
  EXPECT_FALSE(Install(package));
  EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
  EXPECT_EQ(before, Snapshot(app.InstallRoot()));
}

TEST(InstallTest, AnInstallKilledOnItsWayIsUndoneOrFinishedByTheNext) {
  // The package's four files of the bundle, the last one in new folders.
  struct Case {
    const char* what;
    InstallStage stage;
    int nth;
    bool finished;  // all its files were in place when it died
  } cases[] = {
      {"while putting the third file beside its destination", InstallStage::kStaging, 3, false},
      {"before its first rename", InstallStage::kRenaming, 1, false},
      {"before its second rename", InstallStage::kRenaming, 2, false},
      {"before its third rename", InstallStage::kRenaming, 3, false},
      {"before its last rename", InstallStage::kRenaming, 4, false},
      {"after its last rename", InstallStage::kRenamed, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledApp app;
    const fs::path package = app.Package("full", FullPackage());
    const Tree before = Snapshot(app.InstallRoot());
    const int status = InstallKilledAt(package, c.stage, c.nth);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the install did not get there: " << status;
    ASSERT_TRUE(HasLeftovers(app.root()));

    // The next install, which itself fails, puts the application in one
    // piece, and leaves nothing beside its files.
    EXPECT_FALSE(Install(app.root() / "packages" / "none.zip"));
    EXPECT_FALSE(HasLeftovers(app.root()));
    const Tree after = Snapshot(app.InstallRoot());
    ASSERT_TRUE(Install(package));
    EXPECT_FALSE(HasLeftovers(app.root()));
    EXPECT_EQ(c.finished ? Snapshot(app.InstallRoot()) : before, after);
  }
}

TEST(InstallTest, HugeOrEndlessSignaturesAnswerFalseWithoutBeingRead) {
  InstalledApp app;
  const Tree before = Snapshot(app.InstallRoot());
  const fs::path package = app.Package("full", FullPackage(), InstalledApp::Signature::kNone);
  const std::string signature = package.string() + ".sig";
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a sparse file of 1 GiB",
       [&] {
         korvel_test::WriteFile(signature, "");
         fs::resize_file(signature, uint64_t(1) << 30);
       }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", signature); }},
      {"a pipe nobody writes", [&] { ASSERT_EQ(0, mkfifo(signature.c_str(), 0600)); }},
      {"one byte over the size a signature can have",
       [&] { korvel_test::WriteFile(signature, std::string(4097, 's')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove(signature, ignored);
    c.make();
    const long peak = korvel_test::PeakRssBytes();
    EXPECT_FALSE(Install(package));
    EXPECT_LT(korvel_test::PeakRssBytes() - peak, 64L << 20);
    EXPECT_EQ(before, Snapshot(app.InstallRoot()));
    EXPECT_TRUE(app.Calls().empty());
  }
}

// The shape of a framework in a bundle: its versions, the current one, and
// links to what the current one holds.
std::vector<RawEntry> BundleWithFramework(const std::string& executable) {
  const std::string fw = "Orvanta.app/Contents/Frameworks/Kit.framework/";
  return {
      // No unix modes: made on a system that has none.
      {"Orvanta.app/Contents/MacOS/Orvanta", executable, 0},
      {fw + "Versions/A/Kit", "library", 0},
      {fw + "Versions/A/Headers/kit.h", "header", kFile | 0644},
      {fw + "Versions/A/Resources/data", "data", kFile | 0600},
      {fw + "Versions/Current", "A", kLink | 0755},
      {fw + "Kit", "Versions/Current/Kit", kLink | 0755},
      {fw + "Headers", "Versions/Current/Headers", kLink | 0755},
      {fw + "Resources", "Versions/Current/Resources", kLink | 0755},
      {"Orvanta.app/Contents/Resources/Frameworks", "../Frameworks", kLink | 0755},
  };
}

TEST(InstallTest, ABundleWithFrameworkLinksAndNoModesInstallsAndRuns) {
  InstalledApp app;
  const fs::path ran = app.root() / "ran.txt";
  const std::string executable = "#!/bin/sh\necho started > " + Quoted(ran.string()) + "\n";
  // Twice: the second time over the links the first one made.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Install(app.Package("bundle", BundleWithFramework(executable))));
    const fs::path fw = app.app() / "Contents/Frameworks/Kit.framework";
    for (const auto& [link, target] : std::vector<std::pair<fs::path, std::string>>{
             {fw / "Versions/Current", "A"},
             {fw / "Kit", "Versions/Current/Kit"},
             {fw / "Headers", "Versions/Current/Headers"},
             {fw / "Resources", "Versions/Current/Resources"},
             {app.app() / "Contents/Resources/Frameworks", "../Frameworks"}}) {
      SCOPED_TRACE(link.string());
      ASSERT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(target, fs::read_symlink(link).string());
    }
    EXPECT_EQ("library", korvel_test::ReadFile(fw / "Kit"));
    EXPECT_EQ("header", korvel_test::ReadFile(fw / "Headers/kit.h"));
    // Without a mode: rwxr-xr-x. With one: the archive's.
    EXPECT_EQ(0755u, ModeOf(app.app() / "Contents/MacOS/Orvanta"));
    EXPECT_EQ(0755u, ModeOf(fw / "Versions/A/Kit"));
    EXPECT_EQ(0644u, ModeOf(fw / "Versions/A/Headers/kit.h"));
    EXPECT_EQ(0600u, ModeOf(fw / "Versions/A/Resources/data"));
    EXPECT_FALSE(HasLeftovers(app.root()));

    fs::remove(ran);
    const std::string run = Quoted((app.app() / "Contents/MacOS/Orvanta").string());
    EXPECT_EQ(0, std::system(run.c_str()));
    EXPECT_EQ("started\n", korvel_test::ReadFile(ran));
  }
}

TEST(InstallTest, LinksThatLeaveTheBundleOrAreWrittenThroughAreRefused) {
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;  // after a sound bundle file
  } cases[] = {
      {"an absolute link", {{"Orvanta.app/Contents/etc", "/etc", kLink | 0755}}},
      {"a link to beside the bundle", {{"Orvanta.app/Contents/up", "../../readme.txt", kLink | 0755},
                                       {"readme.txt", "beside", kFile | 0644}}},
      {"a link to the folder above", {{"Orvanta.app/up", "..", kLink | 0755}}},
      {"a link climbing after a name", {{"Orvanta.app/Contents/s", "MacOS/../..", kLink | 0755}}},
      {"a file through a link of the package",
       {{"Orvanta.app/Contents/Linked", "MacOS", kLink | 0755},
        {"Orvanta.app/Contents/Linked/planted", "evil", kFile | 0644}}},
      {"a file through a link of the installed bundle",
       {{"Orvanta.app/Contents/Outside/planted", "evil", kFile | 0644}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledApp app;
    fs::create_directories(app.root() / "outside");
    fs::create_directory_symlink(app.root() / "outside", app.app() / "Contents/Outside");
    const Tree before = Snapshot(app.InstallRoot());
    std::vector<RawEntry> entries = {{"Orvanta.app/Contents/Info.plist", "new info", kFile | 0644}};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    EXPECT_FALSE(Install(app.Package("links", entries)));
    EXPECT_EQ(before, Snapshot(app.InstallRoot()));
    EXPECT_TRUE(fs::is_empty(app.root() / "outside"));
    EXPECT_TRUE(app.Calls().empty());
  }
}

TEST(InstallTest, EntriesThatDoNotHoldTheirDeclaredSizeFailTheInstall) {
  using korvel_test::HandEntry;
  const std::string big = "Orvanta.app/Contents/Resources/big";
  struct Case {
    const char* what;
    HandEntry entry;
  } cases[] = {
      {"declares 100 bytes, holds 300 MB", {big, "", 300u << 20, 100, kFile | 0644}},
      {"declares more than it holds", {big, "short", 0, 1000, kFile | 0644}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledApp app;
    const Tree before = Snapshot(app.InstallRoot());
    const fs::path package = app.HandPackage(
        "lying", {
                     {"Orvanta.app/Contents/Info.plist", "new info", 0, std::nullopt, kFile | 0644},
                     c.entry});
    bool reached = false;
    ScopedObserver observer([&](InstallStage stage, const std::string& entry) {
      if (stage == InstallStage::kStaging && entry == big) reached = true;
    });
    const korvel_test::IoCounts start = korvel_test::ProcessIo();
    EXPECT_FALSE(Install(package));
    const long long written = korvel_test::ProcessIo().written - start.written;
    // The entry was written, and that stopped a byte past its declared
    // size (the rest is the installer's own copy of the package, a few
    // lines of log and the file before it).
    EXPECT_TRUE(reached);
    EXPECT_LE(written, static_cast<long long>(fs::file_size(package)) +
                           static_cast<long long>(c.entry.declaredSize.value()) + 1 + (64 << 10));
    EXPECT_EQ(before, Snapshot(app.InstallRoot()));
    EXPECT_TRUE(app.Calls().empty());
  }
}

TEST(InstallTest, ThePackagesUnpackedTotalHasACapFromTheConfiguration) {
  InstalledApp app;
  fs::create_directories(app.app() / "Contents/Resources/config");
  korvel_test::WriteFile(app.app() / "Contents/Resources/config/config.xml",
                         "<configuration><update><maxunpackedmib>1</maxunpackedmib></update>"
                         "</configuration>");
  const Tree before = Snapshot(app.InstallRoot());
  const std::string big = "Orvanta.app/Contents/Resources/big";
  EXPECT_FALSE(Install(app.Package(
      "over", {{"Orvanta.app/Contents/Info.plist", "new info", kFile | 0644},
               {big, std::string((1 << 20) - 7, 'b'), kFile | 0644}})));
  EXPECT_EQ(before, Snapshot(app.InstallRoot()));
  // Refused before anything was written.
  EXPECT_TRUE(fs::is_empty(app.UpdateFolder()));

  EXPECT_TRUE(Install(app.Package("at", {{"Orvanta.app/Contents/Info.plist", "new info", kFile | 0644},
                                         {big, std::string((1 << 20) - 8, 'b'), kFile | 0644}})));
  EXPECT_EQ("new info", korvel_test::ReadFile(app.app() / "Contents/Info.plist"));
}

TEST(InstallTest, TheShippedKeyTrustsNoPackageOfTheTests) {
  // The build's own application carries the maker's public key; packages
  // signed with a key of the tests are not the maker's.
  const std::string shipped =
      std::string(PONTIS_TEST_APP_DIR) + "/Contents/Resources/UpdateSigningKey.pem";
  ASSERT_TRUE(fs::exists(shipped));
  InstalledApp app;
  const fs::path package = app.Package("full", FullPackage());
  EXPECT_TRUE(CodeSignatureVerifier::WithPublicKeyFile(
                  (app.app() / "Contents/Resources/UpdateSigningKey.pem").string())
                  ->IsSignedByTrustedSigner(package.string()));
  EXPECT_FALSE(CodeSignatureVerifier::WithPublicKeyFile(shipped)->IsSignedByTrustedSigner(
      package.string()));
}

TEST(CodeSignatureTest, DetachedSignaturesOfEcdsaAndRsaKeysFailClosed) {
  korvel_test::TempDir dir;
  const fs::path file = dir / "package.zip";
  korvel_test::WriteFile(file, std::string(200000, 'p'));
  for (bool rsa : {false, true}) {
    SCOPED_TRACE(rsa ? "RSA" : "ECDSA");
    TestKey key(rsa);
    korvel_test::WriteFile(dir / "key.pem", key.PublicPem());
    const auto verifier = CodeSignatureVerifier::WithPublicKeyFile((dir / "key.pem").string());
    key.Sign(file);
    EXPECT_TRUE(verifier->IsSignedByTrustedSigner(file.string()));
    TestKey(rsa).Sign(file);
    EXPECT_FALSE(verifier->IsSignedByTrustedSigner(file.string()));
    korvel_test::WriteFile(DetachedSignaturePath(file.string()), "");
    EXPECT_FALSE(verifier->IsSignedByTrustedSigner(file.string()));
    fs::remove(DetachedSignaturePath(file.string()));
    EXPECT_FALSE(verifier->IsSignedByTrustedSigner(file.string()));
  }
  // No usable key: nothing is trusted.
  TestKey key;
  key.Sign(file);
  korvel_test::WriteFile(dir / "garbage.pem", "-----BEGIN PUBLIC KEY-----\nnope\n");
  EXPECT_FALSE(CodeSignatureVerifier::WithPublicKeyFile((dir / "garbage.pem").string())
                   ->IsSignedByTrustedSigner(file.string()));
  EXPECT_FALSE(CodeSignatureVerifier::WithPublicKeyFile((dir / "none.pem").string())
                   ->IsSignedByTrustedSigner(file.string()));
  EXPECT_FALSE(CodeSignatureVerifier::WithPublicKeyFile((dir / "garbage.pem").string())
                   ->IsSignedByTrustedSigner((dir / "missing.zip").string()));
}

// ---- The page's request ----------------------------------------------------

// Everything from the start of the file open at |fd|.
std::string ReadAll(int fd) {
  std::string bytes;
  char piece[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, piece, sizeof piece, at);
    if (n <= 0) return bytes;
    bytes.append(piece, static_cast<size_t>(n));
    at += n;
  }
}

TEST(CodeSignatureTest, TheCopyHoldsTheCheckedBytesWhateverIsDoneToItsDescriptors) {
  using macos_test::SignedCopyStage;
  korvel_test::TempDir dir;
  const fs::path file = dir / "package.zip";
  std::string content;
  for (int i = 0; content.size() < (size_t(3) << 20) + 17; ++i) content += std::to_string(i) + ",";
  korvel_test::WriteFile(file, content);
  TestKey key;
  korvel_test::WriteFile(dir / "key.pem", key.PublicPem());
  key.Sign(file);
  const auto verifier = CodeSignatureVerifier::WithPublicKeyFile((dir / "key.pem").string());
  const std::string signature = DetachedSignaturePath(file.string());
  // When another process acts on the copy: at a moment of the copying, or
  // once the copy is handed over (no stage).
  struct Case {
    const char* what;
    std::optional<SignedCopyStage> stage;
    Attack attack;
    bool lands;  // the change reaches the copy, which must then be refused
  } cases[] = {
      {"written while it is copied", SignedCopyStage::kCopying, Attack::kWrite, true},
      {"written once whole, before its seal", SignedCopyStage::kCopied, Attack::kWrite, true},
      {"cut once whole, before its seal", SignedCopyStage::kCopied, Attack::kShrink, true},
      {"mapped for writing before its seal", SignedCopyStage::kCopied, Attack::kMapForWriting, true},
      {"written once sealed", SignedCopyStage::kSealed, Attack::kWrite, false},
      {"cut once sealed", SignedCopyStage::kSealed, Attack::kShrink, false},
      {"grown once sealed", SignedCopyStage::kSealed, Attack::kGrow, false},
      {"mapped for writing once sealed", SignedCopyStage::kSealed, Attack::kMapForWriting, false},
      {"written once handed over", std::nullopt, Attack::kWrite, false},
      {"mapped for writing once handed over", std::nullopt, Attack::kMapForWriting, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CopyAttacker attacker(file, std::string(content.size(), 'u'));
    std::optional<SignedFile> copy;
    {
      bool acted = false;
      ScopedCopyObserver observer([&](SignedCopyStage stage) {
        if (stage != c.stage || acted) return;
        acted = true;
        attacker.Act(c.attack);
      });
      copy = verifier->CopySignedFile(file.string(), signature, content.size());
    }
    if (!c.stage) attacker.Act(c.attack);
    // The page's file changing afterwards does not reach the copy either.
    korvel_test::WriteFile(file, "changed");
    const bool mapped = attacker.WriteThroughMappings();
    EXPECT_GT(attacker.tried(), 0) << "no copy was found to act on";
    if (c.lands) {
      EXPECT_GT(attacker.landed(), 0) << "the copy was not changed";
      EXPECT_FALSE(copy.has_value());
    } else {
      EXPECT_EQ(0, attacker.landed());
      EXPECT_FALSE(mapped);
      EXPECT_TRUE(copy.has_value());
      if (copy) {
        EXPECT_EQ(content.size(), copy->size());
        EXPECT_TRUE(ReadAll(copy->fd()) == content);
      }
    }
    copy.reset();
    korvel_test::WriteFile(file, content);
  }
  EXPECT_TRUE(verifier->CopySignedFile(file.string(), signature, content.size()).has_value());
  EXPECT_FALSE(verifier->CopySignedFile(file.string(), signature, content.size() - 1));
  TestKey().Sign(file);
  EXPECT_FALSE(verifier->CopySignedFile(file.string(), signature, content.size()));
}

// The descriptor of this process that leads to the copy in memory; -1 when
// there is none.
int CopyInMemory() {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string().rfind("/memfd:", 0) == 0 && !ec)
      return std::stoi(entry.path().filename().string());
  }
  return -1;
}

TEST(CodeSignatureTest, ACopyHeldOnlyForAWhileIsSealedOnceFreeAndOneKeptIsRefused) {
  using macos_test::SignedCopyStage;
  korvel_test::TempDir dir;
  const fs::path file = dir / "package.zip";
  const std::string content(3 << 20, 'p');
  korvel_test::WriteFile(file, content);
  TestKey key;
  korvel_test::WriteFile(dir / "key.pem", key.PublicPem());
  key.Sign(file);
  const auto verifier = CodeSignatureVerifier::WithPublicKeyFile((dir / "key.pem").string());
  // Once the copy is whole, a page of it goes into a pipe, which holds the
  // page as long as it is not read: the kernel then refuses the seal, as
  // it does while the memory is being moved. The pipe is read at the first
  // refusal, or never.
  for (const bool drained : {true, false}) {
    SCOPED_TRACE(drained ? "the page is let go" : "the page is kept");
    int pipe[2];
    ASSERT_EQ(0, ::pipe2(pipe, O_CLOEXEC));
    int held = 0, refusals = 0;
    std::optional<SignedFile> copy;
    {
      ScopedCopyObserver observer([&](SignedCopyStage stage) {
        if (stage == SignedCopyStage::kCopied) {
          const int fd = open(("/proc/self/fd/" + std::to_string(CopyInMemory())).c_str(),
                              O_RDONLY | O_CLOEXEC);
          ASSERT_GE(fd, 0);
          loff_t at = 0;
          if (splice(fd, &at, pipe[1], nullptr, 4096, 0) == 4096) ++held;
          close(fd);
        } else if (stage == SignedCopyStage::kSealRefused) {
          if (++refusals == 1 && drained) {
            char page[4096];
            EXPECT_EQ(4096, read(pipe[0], page, sizeof page));
          }
        }
      });
      copy = verifier->CopySignedFile(file.string(), DetachedSignaturePath(file.string()),
                                      content.size());
    }
    close(pipe[0]);
    close(pipe[1]);
    ASSERT_EQ(1, held) << "no page of the copy was held";
    EXPECT_GE(refusals, 1);
    if (drained) {
      ASSERT_TRUE(copy.has_value());
      EXPECT_TRUE(ReadAll(copy->fd()) == content);
    } else {
      // Tried a few times, and then refused.
      EXPECT_FALSE(copy.has_value());
      EXPECT_GE(refusals, 2);
    }
  }
}

TEST(UpdateTestSupportTest, ALinkIsAnEntryOfItsOwnAndAChangeBehindItIsSeen) {
  korvel_test::TempDir dir;
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "real");
  korvel_test::WriteFile(tree / "real/file", "one");
  fs::create_directory_symlink(tree / "real", tree / "folder link");
  fs::create_symlink(tree / "real/file", tree / "file link");
  const Tree before = Snapshot(tree);
  EXPECT_EQ((std::vector<std::string>{"file link", "folder link", "real", "real/file"}),
            [&] {
              std::vector<std::string> names;
              for (const auto& [name, entry] : before) names.push_back(name);
              return names;
            }());
  korvel_test::WriteFile(tree / "real/file", "two");
  EXPECT_NE(before, Snapshot(tree));
}

class RecordingCallback : public CefCallback {
 public:
  void Continue() override { ++continued; }
  void Cancel() override {}
  std::atomic<int> continued{0};
  IMPLEMENT_REFCOUNTING(RecordingCallback);
};

class InstallRequestTest : public dispatch_test::DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    // Set up after the fixture, which finds its pages through the real
    // bundle.
    app_ = std::make_unique<InstalledApp>("Applications", "Orvanta.app", "data");
  }
  void TearDown() override {
    app_.reset();
    DispatchTest::TearDown();
  }

  // Serves "Install" for |package|; the body once the request went on.
  std::string Request(const fs::path& package, int* continuedAtOnce) {
    CefRefPtr<pontis::ClientSchemeHandler> handler =
        new pontis::ClientSchemeHandler(nullptr, true, std::string());
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL("client://javascript/SystemService.Install.x?" + package.string() + "!!!x");
    CefRefPtr<RecordingCallback> callback = new RecordingCallback();
    EXPECT_TRUE(handler->ProcessRequest(request, callback.get()));
    *continuedAtOnce = callback->continued.load();
    Run();
    EXPECT_EQ(1, callback->continued.load());
    CefRefPtr<CefResponse> response = CefResponse::Create();
    int64 length = 0;
    CefString redirect;
    handler->GetResponseHeaders(response, length, redirect);
    EXPECT_EQ(200, response->GetStatus());
    std::string body(static_cast<size_t>(length), '\0');
    int read = 0;
    if (length > 0) handler->ReadResponse(&body[0], static_cast<int>(length), read, callback.get());
    return body.substr(0, static_cast<size_t>(read));
  }

  std::unique_ptr<InstalledApp> app_;
};

TEST_F(InstallRequestTest, RunsOnTheFileThreadAndTellsThePageTheResult) {
  int atOnce = -1;
  EXPECT_EQ("true", Request(app_->Package("full", FullPackage()), &atOnce));
  // The request was not served on the caller's thread.
  EXPECT_EQ(0, atOnce);
  EXPECT_EQ("new info", korvel_test::ReadFile(app_->app() / "Contents/Info.plist"));
  EXPECT_EQ(ReloadCalls(*app_), app_->Calls());

  const Tree before = Snapshot(app_->InstallRoot());
  EXPECT_EQ("false",
            Request(app_->Package("unsigned", FullPackage(), InstalledApp::Signature::kNone),
                    &atOnce));
  EXPECT_EQ(before, Snapshot(app_->InstallRoot()));
}

}  // namespace
}  // namespace update_test
