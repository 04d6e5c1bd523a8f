// An installed application in a temporary folder for the update tests: the
// environment points the shell at it, the system's tools are recording
// stand-ins, and packages are built and signed with a key of the test's own.
#ifndef PONTIS_TESTS_UPDATE_UPDATE_TEST_SUPPORT_H_
#define PONTIS_TESTS_UPDATE_UPDATE_TEST_SUPPORT_H_

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HandMadeZip.h"
#include "TestSupport.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace update_test {

namespace fs = std::filesystem;
using korvel_test::RawEntry;

// A signing key made for the tests (ECDSA P-256, or RSA 2048).
class TestKey {
 public:
  explicit TestKey(bool rsa = false);
  ~TestKey();
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  std::string PublicPem() const;
  // Writes "<file>.sig": a signature over the file's bytes.
  void Sign(const fs::path& file) const;

 private:
  EVP_PKEY* key_ = nullptr;
};

// Content and permission bits of every file, folder and link below a root,
// each named by its own path below it (a link by where it points).
using Tree = std::map<std::string, std::pair<std::string, unsigned>>;
Tree Snapshot(const fs::path& root);

// An archive of |entries|, each stored as it is (no compression) and with
// one time for all, so that two archives of entries of the same names and
// sizes differ only where the entries' bytes do.
std::string StoredArchive(const std::vector<RawEntry>& entries);

// An archive of exactly |size| bytes, not signed: |entries| and a stored
// filler outside the bundle. What another program writes over a copy of a
// signed package of that size.
std::string UnsignedArchiveOfSize(const std::vector<RawEntry>& entries, uint64_t size);

class InstalledApp {
 public:
  // The bundle is <temp>/<appParent>/<bundleName>; application data goes
  // to <temp>/<dataFolder>. Both may hold any characters.
  InstalledApp(const std::string& appParent = "Applications",
               const std::string& bundleName = "Orvanta.app",
               const std::string& dataFolder = "data dir");

  const fs::path& root() const { return temp_.path(); }
  const fs::path& app() const { return app_; }
  fs::path InstallRoot() const { return app_.parent_path(); }
  fs::path UpdateFolder() const { return data_ / "Orvanta" / "temp" / "update"; }
  fs::path AgentTarget() const {
    return data_ / "LaunchAgents" / "com.quenlark.daemonprocess.plist";
  }
  const TestKey& key() const { return key_; }

  // Builds <temp>/packages/<name>.zip with the entries, signed by the
  // application's key unless |signature| says otherwise.
  enum class Signature { kTrusted, kOtherKey, kNone };
  fs::path Package(const std::string& name, const std::vector<RawEntry>& entries,
                   Signature signature = Signature::kTrusted);
  // The same, written byte by byte: its headers may lie.
  fs::path HandPackage(const std::string& name,
                       const std::vector<korvel_test::HandEntry>& entries,
                       Signature signature = Signature::kTrusted);

  // <temp>/packages/<name>.zip: |size| zero bytes that take no room on
  // the disk, and, with |signature|, a signature of an allowed size that
  // is not the maker's.
  fs::path SparsePackage(const std::string& name, uint64_t size, bool signature = true);

  // What the stand-ins were called with, one line per call:
  // "launchctl[unload][-w][/path]".
  std::vector<std::string> Calls() const;
  // The name the scripts must use: the user of this process's uid.
  static std::string UserName();

 private:
  fs::path PackagePath(const std::string& name);
  void Sign(const fs::path& package, Signature signature);

  korvel_test::TempDir temp_;
  fs::path app_;
  fs::path data_;
  TestKey key_;
  std::vector<std::unique_ptr<korvel_test::ScopedEnv>> env_;
};

}  // namespace update_test

#endif  // PONTIS_TESTS_UPDATE_UPDATE_TEST_SUPPORT_H_
