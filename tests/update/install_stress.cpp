// Races against the installer, run by hand (not by ctest; about a minute
// each in the plain build): a signed package of 48 MiB, and another
// program of the user that attacks it while installs run one after
// another. Each race prints what the attacker did and how many installs
// put unsigned bytes in place; it fails on any, and when the attacker did
// nothing (a race that never fired proves nothing). Then what a package
// with a wrong signature costs: a 3 GiB sparse one.
//
//   build/tests/update_install_stress [--gtest_filter=InstallRace.*]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "korvel/StringUtil.h"
#include "service/InstallStages.h"
#include "service/ServiceManager.h"
#include "update_test_support.h"

namespace update_test {
namespace {

constexpr int kAttempts = 200;
constexpr unsigned kFile = 0100000;

bool Install(const fs::path& package) {
  pontis::ServiceManager services;
  std::wstring result;
  services.Notify("SystemService", L"Install",
                  {StringUtil::FromUTF8Str(package.string()), L"ignored"}, result);
  return result == L"true";
}

// 48 MiB that do not compress, beside the bundle: read and checked at each
// install, never installed.
std::string Payload() {
  std::mt19937_64 random(25);
  std::string bytes(48u << 20, '\0');
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t word = random();
    std::memcpy(&bytes[i], &word, 8);
  }
  return bytes;
}

// What the attacking process counts, in memory it shares with this one.
struct Counts {
  std::atomic<long> rounds{0};  // looks through the installer's descriptors
  std::atomic<long> tried{0};   // copies opened for writing and written to
  std::atomic<long> landed{0};  // of them, those that changed the copy, if only in part
};

// Writes |value| in decimal at |out|; the end.
char* Decimal(char* out, long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
  return out;
}

// The places where two files of one size differ: (offset, length).
using Ranges = std::vector<std::pair<size_t, size_t>>;
Ranges Differences(const std::string& a, const std::string& b) {
  Ranges ranges;
  for (size_t at = 0; at < a.size();) {
    if (a[at] == b[at]) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < a.size() && a[end] != b[end]) ++end;
    ranges.push_back({at, end - at});
    at = end;
  }
  return ranges;
}

// Another process of the user: it lists /proc/<installer>/fd and, for
// every descriptor that leads to a copy of the package once it has the
// package's size (the page's own file left alone), opens it for writing
// and makes it |bytes|, an unsigned archive of that size: it writes the
// |ranges| where they differ, a few bytes, so the change is all but
// instant. With |step| it does so once for each byte read from it and
// answers with a byte; without, all the time. Runs in a child made by
// fork, so it makes system calls only.
void Attack(pid_t installer, const std::string& page, const std::string& bytes,
            const Ranges& ranges, int step, int answer, Counts* counts) {
  char folder[64] = "/proc/";
  std::strcat(Decimal(folder + std::strlen(folder), installer), "/fd");
  for (;;) {
    char c;
    if (step >= 0 && read(step, &c, 1) != 1) _exit(0);
    const int listing = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) _exit(0);
    char entries[16384];
    long got;
    while ((got = syscall(SYS_getdents64, listing, entries, sizeof entries)) > 0) {
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
        at += entry->d_reclen;
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        char path[128];
        std::strcat(std::strcat(std::strcpy(path, folder), "/"), entry->d_name);
        char target[4096];
        const ssize_t length = readlink(path, target, sizeof target - 1);
        struct stat st;
        if (length <= 0 || stat(path, &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<size_t>(st.st_size) != bytes.size())
          continue;
        target[length] = '\0';
        if (std::strcmp(target, page.c_str()) == 0) continue;
        const int fd = open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ++counts->tried;
        bool took = false;
        for (const auto& [offset, count] : ranges)
          took = pwrite(fd, bytes.data() + offset, count, static_cast<off_t>(offset)) > 0 || took;
        if (took) ++counts->landed;
        close(fd);
      }
    }
    close(listing);
    ++counts->rounds;
    if (answer >= 0 && write(answer, "d", 1) != 1) _exit(0);
  }
}

// The attacking process, for as long as it lives.
class Attacker {
 public:
  // |everyCheck|: it acts at the end of each install's check, while the
  // installer waits for it; otherwise all the time.
  Attacker(const std::string& page, const std::string& bytes, const Ranges& ranges,
           bool everyCheck) {
    void* shared = mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
    counts_ = new (shared) Counts();
    if (everyCheck && (pipe(step_) != 0 || pipe(answer_) != 0)) return;
    const pid_t installer = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      Attack(installer, page, bytes, ranges, step_[0], answer_[1], counts_);
      _exit(0);
    }
  }
  ~Attacker() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {step_[0], step_[1], answer_[0], answer_[1]})
      if (fd >= 0) close(fd);
    munmap(counts_, sizeof(Counts));
  }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;

  // Lets it act once, and waits until it has.
  void ActNow() {
    char c = 's';
    if (write(step_[1], &c, 1) != 1 || read(answer_[0], &c, 1) != 1) ADD_FAILURE() << "no attacker";
  }
  const Counts& counts() const { return *counts_; }

 private:
  pid_t pid_ = -1;
  int step_[2] = {-1, -1};
  int answer_[2] = {-1, -1};
  Counts* counts_ = nullptr;
};

struct Outcome {
  int installed = 0;
  int refused = 0;
  int unsignedInstalled = 0;
  double seconds = 0;
};

// Installs the page's package |kAttempts| times, the Info.plist put back
// before each, and counts what each put in place.
Outcome InstallOverAndOver(InstalledApp& app, const fs::path& page) {
  Outcome outcome;
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    korvel_test::WriteFile(app.app() / "Contents/Info.plist", "old info");
    if (Install(page))
      ++outcome.installed;
    else
      ++outcome.refused;
    const std::string info = korvel_test::ReadFile(app.app() / "Contents/Info.plist");
    if (info != "signed info" && info != "old info") ++outcome.unsignedInstalled;
  }
  outcome.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

void Print(const char* what, const Outcome& outcome, const std::string& attacker) {
  std::printf("%s: %d attempts in %.1f s: %d installed, %d refused, %d with unsigned bytes; %s\n",
              what, kAttempts, outcome.seconds, outcome.installed, outcome.refused,
              outcome.unsignedInstalled, attacker.c_str());
}

// A signed package of the bundle's Info.plist and 48 MiB beside it, read
// once so that it is in the page cache, as a page's fresh download would
// be; and an unsigned archive laid out as it is, of the same size, that
// would install "rogue info!" in its place.
struct Packages {
  fs::path page;
  std::string rogue;
  Ranges differences;
};
Packages MakePackages(InstalledApp& app) {
  const std::string payload = Payload();
  const std::string signedBytes =
      StoredArchive({{"Orvanta.app/Contents/Info.plist", "signed info", kFile | 0644},
                     {"payload/big.bin", payload, kFile | 0644}});
  Packages packages;
  packages.rogue = StoredArchive({{"Orvanta.app/Contents/Info.plist", "rogue info!", kFile | 0644},
                                  {"payload/big.bin", payload, kFile | 0644}});
  EXPECT_EQ(signedBytes.size(), packages.rogue.size());
  packages.differences = Differences(signedBytes, packages.rogue);
  packages.page = app.root() / "packages" / "page.zip";
  fs::create_directories(packages.page.parent_path());
  korvel_test::WriteFile(packages.page, signedBytes);
  app.key().Sign(packages.page);
  korvel_test::ReadFile(packages.page);
  return packages;
}

std::string Said(const Counts& counts) {
  return std::to_string(counts.rounds.load()) + " looks, " + std::to_string(counts.tried.load()) +
         " writes to a copy, " + std::to_string(counts.landed.load()) + " of them took";
}

TEST(InstallRace, UndisturbedSignedInstallsSucceed) {
  InstalledApp app;
  const Packages packages = MakePackages(app);
  const Outcome outcome = InstallOverAndOver(app, packages.page);
  Print("undisturbed", outcome, "no attacker");
  EXPECT_EQ(kAttempts, outcome.installed);
  EXPECT_EQ(0, outcome.unsignedInstalled);
}

TEST(InstallRace, TheCopyRewrittenThroughProcAtTheEndOfItsCheck) {
  InstalledApp app;
  const Packages packages = MakePackages(app);
  Attacker attacker(packages.page.string(), packages.rogue, packages.differences, true);
  pontis::SetInstallObserverForTesting([&](pontis::InstallStage stage, const std::string&) {
    if (stage == pontis::InstallStage::kChecked) attacker.ActNow();
  });
  const Outcome outcome = InstallOverAndOver(app, packages.page);
  pontis::SetInstallObserverForTesting(nullptr);
  Print("every copy rewritten through /proc/<pid>/fd at the end of the check", outcome,
        Said(attacker.counts()));
  EXPECT_GE(attacker.counts().tried.load(), kAttempts) << "the attacker found no copy";
  EXPECT_EQ(0, outcome.unsignedInstalled);
  EXPECT_EQ(kAttempts, outcome.installed);
}

TEST(InstallRace, TheCopyRewrittenThroughProcAllTheTime) {
  InstalledApp app;
  const Packages packages = MakePackages(app);
  Attacker attacker(packages.page.string(), packages.rogue, packages.differences, false);
  const Outcome outcome = InstallOverAndOver(app, packages.page);
  Print("every copy rewritten through /proc/<pid>/fd all the time", outcome,
        Said(attacker.counts()));
  EXPECT_GT(attacker.counts().tried.load(), 0) << "the attacker found no copy";
  EXPECT_EQ(0, outcome.unsignedInstalled);
}

TEST(InstallRace, ThePagesPackageSwappedAllTheTime) {
  InstalledApp app;
  const Packages packages = MakePackages(app);
  const fs::path folder = app.root() / "packages";
  const fs::path unsignedPackage = folder / "unsigned.zip";
  korvel_test::WriteFile(unsignedPackage, packages.rogue);
  // Second names of both, put at the page's path in turn.
  const fs::path signedCopy = folder / "signed-copy.zip";
  fs::create_hard_link(packages.page, signedCopy);
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread other([&] {
    const fs::path spare = folder / "spare.zip";
    while (!stop.load()) {
      for (const fs::path& source : {unsignedPackage, signedCopy}) {
        if (::link(source.c_str(), spare.c_str()) == 0 &&
            ::rename(spare.c_str(), packages.page.c_str()) == 0)
          ++swaps;
      }
    }
  });
  const Outcome outcome = InstallOverAndOver(app, packages.page);
  stop = true;
  other.join();
  Print("the page's package swapped with an unsigned one all the time", outcome,
        std::to_string(swaps.load()) + " swaps");
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(0, outcome.unsignedInstalled);
}

// --- What a wrong signature costs ------------------------------------------------

long long StatusKiB(const char* file, const char* key) {
  std::ifstream in(file);
  std::string word;
  long long value = 0;
  while (in >> word) {
    if (word == key && in >> value) return value;
  }
  return 0;
}

// The bytes of files in memory that this process holds open right now.
long long OpenMemoryFileBytes() {
  long long bytes = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    struct stat st;
    if (!ec && target.rfind("/memfd:", 0) == 0 && stat(entry.path().c_str(), &st) == 0)
      bytes += static_cast<long long>(st.st_blocks) * 512;
  }
  return bytes;
}

long long FreeBytes(const fs::path& path) {
  struct statvfs st;
  return statvfs(path.c_str(), &st) == 0
             ? static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize)
             : 0;
}

TEST(InstallCost, AWrongSignatureOnA3GiBPackageCostsARead) {
  InstalledApp app;
  const fs::path package = app.SparsePackage("sparse", uint64_t(3) << 30);

  // While it runs, the largest share of memory files seen, every
  // millisecond: in this process (held open, and mapped) and machine-wide.
  std::atomic<bool> stop{false};
  std::atomic<long long> mostOpen{0}, mostMapped{0}, mostMachine{0};
  const long long machineBefore = StatusKiB("/proc/meminfo", "Shmem:") << 10;
  std::thread watcher([&] {
    while (!stop.load()) {
      mostOpen = std::max(mostOpen.load(), OpenMemoryFileBytes());
      mostMapped = std::max(mostMapped.load(), StatusKiB("/proc/self/status", "RssShmem:") << 10);
      mostMachine = std::max(mostMachine.load(),
                             (StatusKiB("/proc/meminfo", "Shmem:") << 10) - machineBefore);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const long long freeBefore = FreeBytes(app.root());
  const long peak = korvel_test::PeakRssBytes();
  const korvel_test::IoCounts start = korvel_test::ProcessIo();
  const auto began = std::chrono::steady_clock::now();
  const bool installed = Install(package);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const korvel_test::IoCounts end = korvel_test::ProcessIo();
  const long long diskGrown = freeBefore - FreeBytes(app.root());
  const long rssGrown = korvel_test::PeakRssBytes() - peak;
  stop = true;
  watcher.join();
  std::printf("a 3 GiB sparse package with a 72-byte wrong signature: %s in %.1f s; read %lld MiB, "
              "written %lld bytes; disk grown %lld KiB; peak RSS grown %ld KiB; memory files "
              "held at most %lld KiB, mapped at most %lld KiB; machine-wide shared memory grown "
              "at most %lld KiB\n",
              installed ? "installed" : "refused", seconds, (end.read - start.read) >> 20,
              end.written - start.written, diskGrown >> 10, rssGrown >> 10, mostOpen.load() >> 10,
              mostMapped.load() >> 10, mostMachine.load() >> 10);
  EXPECT_FALSE(installed);
  EXPECT_GE(end.read - start.read, 3LL << 30);
  EXPECT_LE(end.written - start.written, 1LL << 20);
  EXPECT_LT(diskGrown, 64LL << 20);
  EXPECT_LT(rssGrown, 64L << 20);
  EXPECT_LT(mostOpen.load(), 64LL << 20);
  EXPECT_LT(mostMapped.load(), 64LL << 20);
}

}  // namespace
}  // namespace update_test
