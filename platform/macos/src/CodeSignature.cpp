#include "macos/CodeSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <vector>

namespace {

// Far more than an RSA or ECDSA signature needs.
constexpr size_t kMaxSignatureBytes = 4096;

struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// The bytes of a regular file of 1 to |limit| bytes; nothing for anything
// else. The size is checked before reading, and reading stops past the
// limit, so a huge file or a device costs no memory.
std::optional<std::string> ReadSmallRegularFile(const std::string& path, size_t limit) {
  // Non-blocking: opening a pipe must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) <= limit) {
    std::string buffer(limit + 1, '\0');
    size_t done = 0;
    for (;;) {
      const ssize_t n = ::read(fd, &buffer[done], buffer.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        done = 0;
        break;
      }
      if (n == 0 || (done += static_cast<size_t>(n)) == buffer.size()) break;
    }
    // A file that grew past the limit since fstat is refused too.
    if (done > 0 && done <= limit) {
      buffer.resize(done);
      bytes = std::move(buffer);
    }
  }
  ::close(fd);
  return bytes;
}

std::unique_ptr<EVP_PKEY, PKeyFree> ReadPublicKey(const std::string& path) {
  const std::optional<std::string> pem = ReadSmallRegularFile(path, 1 << 20);
  if (!pem) return nullptr;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
  if (!bio) return nullptr;
  return std::unique_ptr<EVP_PKEY, PKeyFree>(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

class PublicKeyVerifier : public CodeSignatureVerifier {
 public:
  explicit PublicKeyVerifier(std::string keyPath) : keyPath_(std::move(keyPath)) {}

  using CodeSignatureVerifier::IsSignedByTrustedSigner;
  bool IsSignedByTrustedSigner(const std::string& path,
                               const std::string& signaturePath) const override {
    auto key = ReadPublicKey(keyPath_);
    if (!key) return false;
    const int type = EVP_PKEY_get_base_id(key.get());
    if (type != EVP_PKEY_EC && type != EVP_PKEY_RSA) return false;

    const std::optional<std::string> signature =
        ReadSmallRegularFile(signaturePath, kMaxSignatureBytes);
    if (!signature) return false;

    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
      return false;
    }
    // The file is read in pieces: packages can be large.
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::vector<char> buffer(1 << 16);
    while (file) {
      file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const std::streamsize n = file.gcount();
      if (n > 0 && EVP_DigestVerifyUpdate(context.get(), buffer.data(), static_cast<size_t>(n)) != 1)
        return false;
    }
    if (file.bad()) return false;
    return EVP_DigestVerifyFinal(
               context.get(), reinterpret_cast<const unsigned char*>(signature->data()),
               signature->size()) == 1;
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

std::string DetachedSignaturePath(const std::string& path) { return path + ".sig"; }
