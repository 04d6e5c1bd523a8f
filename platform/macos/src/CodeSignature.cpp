#include "macos/CodeSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/mman.h>  // memfd_create
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "Internal.h"

namespace {

// Far more than an RSA or ECDSA signature needs.
constexpr size_t kMaxSignatureBytes = 4096;
// The pieces the signed file is read in.
constexpr size_t kPieceBytes = size_t(1) << 20;
// Far more than a PEM public key needs.
constexpr size_t kMaxKeyBytes = size_t(1) << 20;

struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// An ECDSA or RSA public key from the PEM file at |path|; null otherwise.
std::unique_ptr<EVP_PKEY, PKeyFree> ReadPublicKey(const std::string& path) {
  const auto pem = macos_internal::ReadRegularFile(path, kMaxKeyBytes, true);
  if (!pem) return nullptr;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
  if (!bio) return nullptr;
  std::unique_ptr<EVP_PKEY, PKeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return nullptr;
  const int type = EVP_PKEY_get_base_id(key.get());
  if (type != EVP_PKEY_EC && type != EVP_PKEY_RSA) return nullptr;
  return key;
}

// A file that no other process can open: without a name from the start in
// |folder|, or in memory when the folder's file system has no such files.
// O_EXCL keeps it from ever being given a name. -1 when neither can be had.
int OpenPrivateFile(const std::string& folder) {
  int fd = folder.empty() ? -1
                          : ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fd = ::memfd_create("signed-copy", MFD_CLOEXEC);
  return fd;
}

// Checks the signature over the regular file at |path|, reading it once
// and, when |copy| is a descriptor, writing every byte read to it. The
// file's size when it is 1 to |maxBytes| bytes, keeps that size while it
// is read, and the signature holds; nothing otherwise.
std::optional<uint64_t> CheckFile(const std::string& path, const std::vector<unsigned char>& signature,
                                  EVP_PKEY* key, uint64_t maxBytes, int copy) {
  uint64_t claimed = 0;
  const int fd = macos_internal::OpenRegularFile(path, claimed);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (claimed == 0 || claimed > maxBytes) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
    return std::nullopt;
  std::vector<unsigned char> piece(kPieceBytes);
  uint64_t total = 0;
  // One byte past the claim is asked for: a file that grows while it is
  // read is refused, not cut.
  while (total <= claimed) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), claimed + 1 - total));
    const std::optional<size_t> got = macos_internal::ReadUpTo(fd, piece.data(), want);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    total += *got;
    if (total > claimed) return std::nullopt;
    if (EVP_DigestVerifyUpdate(context.get(), piece.data(), *got) != 1) return std::nullopt;
    if (copy >= 0 && !macos_internal::WriteAll(copy, piece.data(), *got)) return std::nullopt;
  }
  if (total != claimed ||
      EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) != 1) {
    return std::nullopt;
  }
  return claimed;
}

class PublicKeyVerifier : public CodeSignatureVerifier {
 public:
  explicit PublicKeyVerifier(std::string keyPath) : keyPath_(std::move(keyPath)) {}

  std::optional<SignedFile> CopySignedFile(const std::string& path,
                                           const std::string& signaturePath, uint64_t maxBytes,
                                           const std::string& privateFolder) const override {
    // The cheap refusals first: no signature or no key, and the file is
    // never opened.
    const auto signature = macos_internal::ReadRegularFile(signaturePath, kMaxSignatureBytes, true);
    if (!signature) return std::nullopt;
    const auto key = ReadPublicKey(keyPath_);
    if (!key) return std::nullopt;
    const int copy = OpenPrivateFile(privateFolder);
    if (copy < 0) return std::nullopt;
    const std::optional<uint64_t> size = CheckFile(path, *signature, key.get(), maxBytes, copy);
    if (size && ::lseek(copy, 0, SEEK_SET) == 0) return SignedFile(copy, *size);
    ::close(copy);
    return std::nullopt;
  }

  bool IsSignedByTrustedSigner(const std::string& path,
                               const std::string& signaturePath) const override {
    const auto signature = macos_internal::ReadRegularFile(signaturePath, kMaxSignatureBytes, true);
    if (!signature) return false;
    const auto key = ReadPublicKey(keyPath_);
    return key && CheckFile(path, *signature, key.get(), std::numeric_limits<uint64_t>::max(), -1);
  }

 private:
  const std::string keyPath_;
};

}  // namespace

std::unique_ptr<CodeSignatureVerifier> CodeSignatureVerifier::WithPublicKeyFile(
    const std::string& publicKeyPath) {
  return std::make_unique<PublicKeyVerifier>(publicKeyPath);
}

bool CodeSignatureVerifier::IsSignedByTrustedSigner(const std::string& path) const {
  return IsSignedByTrustedSigner(path, DetachedSignaturePath(path));
}

SignedFile& SignedFile::operator=(SignedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

SignedFile::~SignedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string DetachedSignaturePath(const std::string& path) { return path + ".sig"; }
