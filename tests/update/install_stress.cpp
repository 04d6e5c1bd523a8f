// Races against the installer, run by hand (not by ctest; about a minute
// each in the plain build): a signed package large enough that its check
// takes a while, and a thread of another program of the user that swaps
// files while installs run one after another. Each race prints how many
// installs put unsigned bytes in place; the test fails on any.
//
//   build/tests/update_install_stress [--gtest_filter=InstallRace.*]
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "korvel/StringUtil.h"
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

// Puts a file with |bytes| at |path| in one step.
void PutAt(const fs::path& path, const std::string& bytes) {
  const fs::path spare = path.string() + ".spare";
  korvel_test::WriteFile(spare, bytes);
  std::error_code ignored;
  fs::rename(spare, path, ignored);
}

ino_t InodeOf(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Race {
  const char* what;
  // One step of the other program; answers whether it swapped something.
  std::function<bool(InstalledApp& app, const fs::path& page, const std::string& unsignedArchive)>
      step;
};

void RunRace(const Race& race) {
  InstalledApp app;
  const fs::path page =
      app.Package("page", {{"Orvanta.app/Contents/Info.plist", "signed info", kFile | 0644},
                           {"payload/big.bin", Payload(), kFile | 0644}});
  const std::string unsignedArchive = korvel_test::ReadFile(app.Package(
      "unsigned", {{"Orvanta.app/Contents/Info.plist", "unsigned info", kFile | 0644}},
      InstalledApp::Signature::kNone));
  korvel_test::ReadFile(page);  // in the page cache, as a page's fresh download would be

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread other([&] {
    while (!stop.load()) {
      if (race.step(app, page, unsignedArchive)) ++swaps;
    }
  });
  int installed = 0, refused = 0, unsignedInstalled = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    korvel_test::WriteFile(app.app() / "Contents/Info.plist", "old info");
    if (Install(page)) ++installed; else ++refused;
    const std::string info = korvel_test::ReadFile(app.app() / "Contents/Info.plist");
    if (info != "signed info" && info != "old info") ++unsignedInstalled;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  other.join();
  std::printf("%s: %d attempts in %.1f s: %d installed, %d refused, %d with unsigned bytes; "
              "%ld swaps\n",
              race.what, kAttempts, seconds, installed, refused, unsignedInstalled, swaps.load());
  EXPECT_EQ(0, unsignedInstalled) << race.what;
}

TEST(InstallRace, ThePrivateCopySwappedOnceItsCheckIsUnderWay) {
  ino_t seen = 0;
  RunRace({"the private copy swapped 15 ms after it appears",
           [&](InstalledApp& app, const fs::path&, const std::string& unsignedArchive) {
             const fs::path copy = app.UpdateFolder() / ".pontis-package.zip";
             const ino_t inode = InodeOf(copy);
             if (inode == 0 || inode == seen) return false;
             std::this_thread::sleep_for(std::chrono::milliseconds(15));
             PutAt(copy, unsignedArchive);
             seen = InodeOf(copy);
             return true;
           }});
}

TEST(InstallRace, AnUnpackedFileSwappedBeforeItIsStaged) {
  ino_t seen = 0;
  RunRace({"an unpacked file swapped once it is whole",
           [&](InstalledApp& app, const fs::path&, const std::string&) {
             const fs::path info = app.UpdateFolder() / "Orvanta.app/Contents/Info.plist";
             const ino_t inode = InodeOf(info);
             std::error_code ec;
             if (inode == 0 || inode == seen || fs::file_size(info, ec) != 11) return false;
             PutAt(info, "planted info");
             seen = InodeOf(info);
             return true;
           }});
}

TEST(InstallRace, ThePagesPackageSwappedAllTheTime) {
  RunRace({"the page's package swapped with an unsigned one all the time",
           [&](InstalledApp& app, const fs::path& page, const std::string&) {
             // Second names of both, made once, and put at the page's path
             // in turn.
             const fs::path packages = app.root() / "packages";
             const fs::path signedCopy = packages / "signed-copy.zip";
             if (!fs::exists(signedCopy)) fs::create_hard_link(page, signedCopy);
             bool swapped = false;
             for (const fs::path& source : {packages / "unsigned.zip", signedCopy}) {
               const fs::path spare = packages / "spare.zip";
               swapped = ::link(source.c_str(), spare.c_str()) == 0 &&
                         ::rename(spare.c_str(), page.c_str()) == 0;
             }
             return swapped;
           }});
}

}  // namespace
}  // namespace update_test
