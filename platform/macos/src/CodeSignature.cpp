#include "macos/CodeSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/mman.h>  // memfd_create
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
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

// Reads the |size| bytes of the file open at |fd| from its start, in
// pieces, handing each to |use|. False when the file holds more or fewer
// (one byte past |size| is asked for: a file that grows while it is read
// is refused, not cut), when reading fails, or when |use| answers false.
template <typename Use>
bool ReadWhole(int fd, uint64_t size, Use&& use) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  std::vector<unsigned char> piece(kPieceBytes);
  uint64_t total = 0;
  while (total <= size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), size + 1 - total));
    const std::optional<size_t> got = macos_internal::ReadUpTo(fd, piece.data(), want);
    if (!got) return false;
    if (*got == 0) break;
    total += *got;
    if (total > size || !use(piece.data(), *got)) return false;
  }
  return total == size;
}

// Whether |signature| is the key's over the |size| bytes of the file open
// at |fd|, read from its start.
bool SignatureHolds(int fd, uint64_t size, const std::vector<unsigned char>& signature,
                    EVP_PKEY* key) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
    return false;
  return ReadWhole(fd, size,
                   [&](const unsigned char* bytes, size_t count) {
                     return EVP_DigestVerifyUpdate(context.get(), bytes, count) == 1;
                   }) &&
         EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) == 1;
}

// Every seal there is: from now on nothing writes, grows or shrinks the
// file, by any descriptor or mapping, and no seal is added or taken away.
// False when they cannot all be had: a writable shared mapping of the file
// (another process may have one) keeps the write seal away.
bool SealForGood(int fd) {
  constexpr int kSeals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;
  return ::fcntl(fd, F_ADD_SEALS, kSeals) == 0 && (::fcntl(fd, F_GET_SEALS) & kSeals) == kSeals;
}

std::mutex& ObserverMutex() {
  static std::mutex mutex;
  return mutex;
}
macos_test::SignedCopyObserver& TheObserver() {
  static macos_test::SignedCopyObserver observer;
  return observer;
}
void Tell(macos_test::SignedCopyStage stage) {
  macos_test::SignedCopyObserver observer;
  {
    std::lock_guard<std::mutex> lock(ObserverMutex());
    observer = TheObserver();
  }
  if (observer) observer(stage);
}

// The kernel refuses the write seal while anything holds a page of the copy
// besides the copy itself: a writable mapping, which stays, or a passing
// reference (the memory being compacted, a pipe not yet drained), which
// goes. A refusal adds no seal, so trying again a few times, a little
// longer each time, seals a copy that only was busy and still refuses one
// that is kept mapped.
bool SealForGoodWhenFree(int fd) {
  constexpr int kTries = 5;
  std::chrono::milliseconds pause(50);
  for (int attempt = 1;; ++attempt) {
    if (SealForGood(fd)) return true;
    if (errno != EBUSY || attempt == kTries) return false;
    Tell(macos_test::SignedCopyStage::kSealRefused);
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

class PublicKeyVerifier : public CodeSignatureVerifier {
 public:
  explicit PublicKeyVerifier(std::string keyPath) : keyPath_(std::move(keyPath)) {}

  std::optional<SignedFile> CopySignedFile(const std::string& path,
                                           const std::string& signaturePath,
                                           uint64_t maxBytes) const override {
    using macos_test::SignedCopyStage;
    // The cheap refusals first: no signature or no key, and the file is
    // never opened.
    const auto signature = macos_internal::ReadRegularFile(signaturePath, kMaxSignatureBytes, true);
    if (!signature) return std::nullopt;
    const auto key = ReadPublicKey(keyPath_);
    if (!key) return std::nullopt;
    uint64_t size = 0;
    const Closer file{macos_internal::OpenRegularFile(path, size)};
    if (file.fd < 0 || size == 0 || size > maxBytes) return std::nullopt;
    // A wrong signature costs a read: nothing is written before it held.
    if (!SignatureHolds(file.fd, size, *signature, key.get())) return std::nullopt;

    Closer copy{::memfd_create("signed-copy", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
    if (copy.fd < 0) return std::nullopt;
    const bool copied =
        ReadWhole(file.fd, size, [&](const unsigned char* bytes, size_t count) {
          if (!macos_internal::WriteAll(copy.fd, bytes, count)) return false;
          Tell(SignedCopyStage::kCopying);
          return true;
        });
    if (!copied) return std::nullopt;
    Tell(SignedCopyStage::kCopied);
    if (!SealForGoodWhenFree(copy.fd)) return std::nullopt;
    Tell(SignedCopyStage::kSealed);
    // The file may have changed since its first check, and the copy before
    // its seal: what decides is the check of the sealed bytes.
    if (!SignatureHolds(copy.fd, size, *signature, key.get()) ||
        ::lseek(copy.fd, 0, SEEK_SET) != 0)
      return std::nullopt;
    SignedFile checked(copy.fd, size);
    copy.fd = -1;
    return checked;
  }

  bool IsSignedByTrustedSigner(const std::string& path,
                               const std::string& signaturePath) const override {
    const auto signature = macos_internal::ReadRegularFile(signaturePath, kMaxSignatureBytes, true);
    if (!signature) return false;
    const auto key = ReadPublicKey(keyPath_);
    if (!key) return false;
    uint64_t size = 0;
    const Closer file{macos_internal::OpenRegularFile(path, size)};
    return file.fd >= 0 && size > 0 && SignatureHolds(file.fd, size, *signature, key.get());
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

void macos_test::SetSignedCopyObserver(SignedCopyObserver observer) {
  std::lock_guard<std::mutex> lock(ObserverMutex());
  TheObserver() = std::move(observer);
}
