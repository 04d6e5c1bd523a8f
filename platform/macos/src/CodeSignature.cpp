#include "macos/CodeSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <limits>

#include "Internal.h"

namespace {

// Far more than an RSA or ECDSA signature needs.
constexpr size_t kMaxSignatureBytes = 4096;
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

class PublicKeyVerifier : public CodeSignatureVerifier {
 public:
  explicit PublicKeyVerifier(std::string keyPath) : keyPath_(std::move(keyPath)) {}

  std::optional<std::vector<unsigned char>> ReadSignedFile(const std::string& path,
                                                           const std::string& signaturePath,
                                                           uint64_t maxBytes) const override {
    // The cheap refusals first: no signature or no key, and the file is
    // never opened.
    const auto signature = macos_internal::ReadRegularFile(signaturePath, kMaxSignatureBytes, true);
    if (!signature) return std::nullopt;
    const auto key = ReadPublicKey(keyPath_);
    if (!key) return std::nullopt;
    const size_t limit = static_cast<size_t>(
        std::min<uint64_t>(maxBytes, std::numeric_limits<size_t>::max() - 1));
    std::optional<std::vector<unsigned char>> bytes =
        macos_internal::ReadRegularFile(path, limit, true);
    if (!bytes) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestVerify(context.get(), signature->data(), signature->size(), bytes->data(),
                         bytes->size()) != 1) {
      return std::nullopt;
    }
    return bytes;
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

bool CodeSignatureVerifier::IsSignedByTrustedSigner(const std::string& path,
                                                    const std::string& signaturePath) const {
  return ReadSignedFile(path, signaturePath, std::numeric_limits<uint64_t>::max()).has_value();
}

std::string DetachedSignaturePath(const std::string& path) { return path + ".sig"; }
