// Installing update packages over an application in a temporary folder:
// what is copied, what is refused, the scripts and the tools they run, and
// the "Install" request of a page.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "ClientScheme.h"
#include "dispatch_test_support.h"
#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"
#include "macos/CodeSignature.h"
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

// The installer's observer for one scope.
class ScopedObserver {
 public:
  explicit ScopedObserver(pontis::InstallObserver observer) {
    pontis::SetInstallObserverForTesting(std::move(observer));
  }
  ~ScopedObserver() { pontis::SetInstallObserverForTesting(nullptr); }
  ScopedObserver(const ScopedObserver&) = delete;
  ScopedObserver& operator=(const ScopedObserver&) = delete;
};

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
  struct Case {
    const char* what;
    InstallStage stage;  // when the files are replaced
    bool withArchive;    // by an unsigned archive, or by a file of their own
  } cases[] = {
      {"the package, once its signature is found good", InstallStage::kChecked, true},
      {"the package's files, before they go beside their destinations", InstallStage::kStaging,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledApp app;
    const std::vector<RawEntry> entries = FullPackage();
    const fs::path package = app.Package("signed", entries);
    const std::string unsignedArchive = korvel_test::ReadFile(app.Package(
        "unsigned",
        {{"Orvanta.app/Contents/Info.plist", "unsigned info", kFile | 0644},
         {"Orvanta.app/Contents/MacOS/Orvanta", "unsigned binary", kFile | 0755}},
        InstalledApp::Signature::kNone));
    bool replaced = false;
    ScopedObserver observer([&](InstallStage stage, const std::string&) {
      if (stage != c.stage || replaced) return;
      replaced = true;
      ReplaceFiles(app.UpdateFolder(), package, c.withArchive ? unsignedArchive : "planted");
    });
    EXPECT_TRUE(Install(package));
    EXPECT_TRUE(replaced) << "the install never got there";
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
    const fs::path package = app.root() / "packages" / "huge.zip";
    fs::create_directories(package.parent_path());
    korvel_test::WriteFile(package, "");
    fs::resize_file(package, uint64_t(1) << 30);
    if (c.signature) korvel_test::WriteFile(package.string() + ".sig", std::string(72, 's'));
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
  const fs::path package = app.root() / "packages" / "large.zip";
  fs::create_directories(package.parent_path());
  korvel_test::WriteFile(package, "");
  fs::resize_file(package, uint64_t(256) << 20);
  korvel_test::WriteFile(package.string() + ".sig", std::string(72, 's'));
  const Tree before = Snapshot(app.InstallRoot());
  const long peak = korvel_test::PeakRssBytes();
  EXPECT_FALSE(Install(package));
  EXPECT_LT(korvel_test::PeakRssBytes() - peak, 64L << 20);
  // The installer's copy had no name, and is gone with its descriptor.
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

// The system call that the thread |tid| of this process waits in; -1 when
// it runs.
long SystemCallOf(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return in >> number ? number : -1;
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
  std::atomic<pid_t> tid{0};
  std::atomic<bool> alongside{false};
  ScopedObserver observer([&](InstallStage stage, const std::string&) {
    if (stage == InstallStage::kChecked) alongside = true;
  });
  bool secondInstalled = false;
  std::thread secondInstall([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    secondInstalled = Install(second);
  });
  while (!alongside.load() && (tid.load() == 0 || SystemCallOf(tid.load()) != SYS_flock))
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

TEST(CodeSignatureTest, TheCopyHoldsTheCheckedBytesWhereNoPathLeads) {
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
  const fs::path folder = dir / "private";
  fs::create_directory(folder);
  struct Case {
    const char* what;
    std::string folder;
  } cases[] = {
      {"a folder", folder.string()},
      {"no folder: in memory", ""},
      {"a folder that is not there: in memory", (dir / "missing").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    korvel_test::WriteFile(file, content);
    const std::optional<SignedFile> copy =
        verifier->CopySignedFile(file.string(), signature, content.size(), c.folder);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(content.size(), copy->size());
    EXPECT_TRUE(fs::is_empty(folder));
    // What happens to the path afterwards does not reach the copy.
    korvel_test::WriteFile(file, "changed");
    EXPECT_TRUE(ReadAll(copy->fd()) == content);
  }
  korvel_test::WriteFile(file, content);
  EXPECT_FALSE(verifier->CopySignedFile(file.string(), signature, content.size() - 1,
                                        folder.string()));
  TestKey().Sign(file);
  EXPECT_FALSE(verifier->CopySignedFile(file.string(), signature, content.size(),
                                        folder.string()));
  EXPECT_TRUE(fs::is_empty(folder));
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
