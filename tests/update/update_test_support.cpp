/*
 * Builds fixtures for update tests: a newly generated key that writes detached SHA-256 signatures
 * next to files, a snapshot of a directory tree keyed by relative path, and zip archives of stored
 * entries whose byte size can be steered exactly. InstalledApp lays out a fake app bundle and data
 * folder under its temporary directory and puts shell scripts named sudo, launchctl and open first
 * on PATH. It sets environment variables through scoped objects it keeps for its lifetime. Calls
 * reads back, in order, the lines those scripts appended.
 */
#include "update_test_support.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <sstream>

namespace update_test {

// RSA keys get 2048 bits and EC keys the P-256 curve; a failed generation is only recorded by
// EXPECT_NE, leaving key_ null.
TestKey::TestKey(bool rsa)
    : key_(rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
               : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")) {
  EXPECT_NE(nullptr, key_);
}

TestKey::~TestKey() { EVP_PKEY_free(key_); }

// data points into the memory BIO's own buffer, so the PEM text is copied into a string before the
// BIO is freed.
std::string TestKey::PublicPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key_);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

// The first EVP_DigestSign call, with a null buffer, only reports the largest possible length; the
// second writes the signature and sets length to the real size, which for EC keys can be smaller,
// hence the resize. The result lands in the file's path plus ".sig".
void TestKey::Sign(const fs::path& file) const {
  const std::string bytes = korvel_test::ReadFile(file);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t length = 0;
  ASSERT_EQ(1, EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_));
  ASSERT_EQ(1, EVP_DigestSign(context, nullptr, &length,
                              reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  std::string signature(length, '\0');
  ASSERT_EQ(1, EVP_DigestSign(context, reinterpret_cast<unsigned char*>(&signature[0]), &length,
                              reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  signature.resize(length);
  EVP_MD_CTX_free(context);
  korvel_test::WriteFile(file.string() + ".sig", signature);
}

// A missing root gives an empty tree, and entries that lstat cannot read are skipped. lstat is
// used so a link is described, not followed. The mask 07777 keeps the permission, setuid, setgid
// and sticky bits and drops the file type.
Tree Snapshot(const fs::path& root) {
  Tree tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    // Each entry by its own path: a link and what it points to are two.
    const std::string name = entry.path().lexically_relative(root).string();
    std::string content = "<other>";
    if (S_ISREG(st.st_mode)) content = korvel_test::ReadFile(entry.path());
    if (S_ISDIR(st.st_mode)) content = "<folder>";
    if (S_ISLNK(st.st_mode)) content = "<link to " + fs::read_symlink(entry.path()).string() + ">";
    tree[name] = {content, static_cast<unsigned>(st.st_mode & 07777)};
  }
  return tree;
}

// Returns an empty string if the archive cannot be opened or written; an entry that cannot be
// added is left out without failing. The buffer sources point at each entry's content, which is
// only read when zip_close writes the archive.
std::string StoredArchive(const std::vector<RawEntry>& entries) {
  korvel_test::TempDir dir;
  const fs::path path = dir / "stored.zip";
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) return std::string();
  for (const RawEntry& e : entries) {
    zip_source_t* source = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    const zip_int64_t index = zip_file_add(za, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      continue;
    }
    const zip_uint64_t at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(za, at, ZIP_CM_STORE, 0);
    // The Unix mode goes in the upper 16 bits of the external attributes, so 0100644 marks a
    // regular file with rw-r--r--.
    zip_file_set_external_attributes(za, at, 0, ZIP_OPSYS_UNIX, e.unix_mode << 16);
    // One time for all, so that two archives of the same entries differ
    // only where the entries do.
    zip_file_set_dostime(za, at, 0, 0x21, 0);
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    return std::string();
  }
  return korvel_test::ReadFile(path);
}

// Each round adds the missing byte count to the filler. For a target of 1000 bytes, if the first
// build comes to 900, 100 'f' bytes are appended and the next build should be exactly 1000. It
// stops at once if a build fails or is already too big, and gives up after four rounds with a test
// failure and an empty string.
std::string UnsignedArchiveOfSize(const std::vector<RawEntry>& entries, uint64_t size) {
  // A stored filler grows the archive byte for byte.
  std::vector<RawEntry> all = entries;
  all.push_back({"filler.bin", "", 0100644});
  for (int round = 0; round < 4; ++round) {
    const std::string archive = StoredArchive(all);
    if (archive.size() == size) return archive;
    if (archive.empty() || archive.size() > size) break;
    all.back().content.append(static_cast<size_t>(size - archive.size()), 'f');
  }
  ADD_FAILURE() << "no unsigned archive of " << size << " bytes";
  return std::string();
}

namespace {

// Creates any missing parent folders, then sets the mode exactly, replacing whatever WriteFile
// left.
void Write(const fs::path& path, const std::string& bytes, fs::perms mode) {
  fs::create_directories(path.parent_path());
  korvel_test::WriteFile(path, bytes);
  fs::permissions(path, mode);
}

// A stand-in writes its name and each argument in brackets on one line;
// sudo then runs what it was asked to run.
const char kRecorder[] =
    "#!/bin/sh\n"
    "line=\"$(basename \"$0\")\"\n"
    "for a in \"$@\"; do line=\"$line[$a]\"; done\n"
    "printf '%s\\n' \"$line\" >> \"$PONTIS_TEST_RECORD\"\n";
const char kSudo[] =
    "if [ \"$1\" = \"-u\" ]; then shift 2; fi\n"
    "exec \"$@\"\n";
// Lets a test make launchctl slow by setting PONTIS_TEST_SLEEP to a sleep duration.
const char kLaunchctl[] =
    "if [ -n \"$PONTIS_TEST_SLEEP\" ]; then sleep \"$PONTIS_TEST_SLEEP\"; fi\n";

}  // namespace

InstalledApp::InstalledApp(const std::string& appParent, const std::string& bundleName,
                           const std::string& dataFolder)
    : app_(temp_.path() / appParent / bundleName), data_(temp_.path() / dataFolder) {
  // exec is mode 0755 and data 0644.
  const auto exec = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                    fs::perms::others_read | fs::perms::others_exec;
  const auto data = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                    fs::perms::others_read;
  Write(app_ / "Contents" / "MacOS" / "Orvanta", "old binary", exec);
  Write(app_ / "Contents" / "Info.plist", "old info", data);
  Write(app_ / "Contents" / "Resources" / "keep.txt", "kept", data);
  Write(app_ / "Contents" / "Resources" / "com.quenlark.daemonprocess.plist", "old agent", data);
  // The bundle carries the public half of key_, so packages signed with kTrusted match it.
  Write(app_ / "Contents" / "Resources" / "UpdateSigningKey.pem", key_.PublicPem(), data);
  fs::create_directories(data_);

  const fs::path bin = temp_.path() / "bin";
  Write(bin / "sudo", std::string(kRecorder) + kSudo, exec);
  Write(bin / "launchctl", std::string(kRecorder) + kLaunchctl, exec);
  Write(bin / "open", kRecorder, exec);

  auto set = [this](const char* name, const std::string& value) {
    env_.push_back(std::make_unique<korvel_test::ScopedEnv>(name, value));
  };
  set("KORVEL_PROCESS_PATH", (app_ / "Contents").string() + "/");
  set("XDG_DATA_HOME", data_.string());
  set("PATH", bin.string() + ":/usr/bin:/bin");
  set("PONTIS_TEST_RECORD", (temp_.path() / "calls.txt").string());
  // The scripts must not trust this.
  set("USER", "mallory");
}

// Only the folder is created; the package file itself is not.
fs::path InstalledApp::PackagePath(const std::string& name) {
  fs::create_directories(temp_.path() / "packages");
  return temp_.path() / "packages" / (name + ".zip");
}

// A kOtherKey package is signed with a new key that does not match the bundle's public key; any
// other value writes no signature.
void InstalledApp::Sign(const fs::path& package, Signature signature) {
  if (signature == Signature::kTrusted) key_.Sign(package);
  if (signature == Signature::kOtherKey) TestKey().Sign(package);
}

fs::path InstalledApp::Package(const std::string& name, const std::vector<RawEntry>& entries,
                               Signature signature) {
  const fs::path path = PackagePath(name);
  EXPECT_TRUE(korvel_test::MakeArchive(path, entries));
  Sign(path, signature);
  return path;
}

fs::path InstalledApp::HandPackage(const std::string& name,
                                   const std::vector<korvel_test::HandEntry>& entries,
                                   Signature signature) {
  const fs::path path = PackagePath(name);
  EXPECT_TRUE(korvel_test::MakeHandArchive(path, entries));
  Sign(path, signature);
  return path;
}

// resize_file extends the empty file to size zero bytes without writing them. The optional
// signature is 72 's' bytes, not a real signature.
fs::path InstalledApp::SparsePackage(const std::string& name, uint64_t size, bool signature) {
  const fs::path path = PackagePath(name);
  korvel_test::WriteFile(path, "");
  fs::resize_file(path, size);
  if (signature) korvel_test::WriteFile(path.string() + ".sig", std::string(72, 's'));
  return path;
}

// One entry per recorded line, in the order the scripts ran.
std::vector<std::string> InstalledApp::Calls() const {
  std::vector<std::string> calls;
  std::istringstream in(korvel_test::ReadFile(temp_.path() / "calls.txt"));
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

std::string InstalledApp::UserName() {
  struct passwd* entry = getpwuid(getuid());
  // Without a password entry the name falls back to "#" and the uid, such as "#501".
  return entry ? entry->pw_name : "#" + std::to_string(getuid());
}

}  // namespace update_test
