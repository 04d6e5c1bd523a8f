#include "macos/CodeSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

std::unique_ptr<EVP_PKEY, PKeyFree> ReadPublicKey(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (pem.empty() || pem.size() > (1 << 20)) return nullptr;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return std::unique_ptr<EVP_PKEY, PKeyFree>(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

class PublicKeyVerifier : public CodeSignatureVerifier {
 public:
  explicit PublicKeyVerifier(std::string keyPath) : keyPath_(std::move(keyPath)) {}

  bool IsSignedByTrustedSigner(const std::string& path) const override {
    auto key = ReadPublicKey(keyPath_);
    if (!key) return false;
    const int type = EVP_PKEY_get_base_id(key.get());
    if (type != EVP_PKEY_EC && type != EVP_PKEY_RSA) return false;

    std::ifstream sigFile(DetachedSignaturePath(path), std::ios::binary);
    if (!sigFile) return false;
    const std::vector<unsigned char> signature((std::istreambuf_iterator<char>(sigFile)),
                                               std::istreambuf_iterator<char>());
    if (signature.empty() || signature.size() > 4096) return false;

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
    return EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) == 1;
  }

 private:
  const std::string keyPath_;
};

}  // namespace

std::unique_ptr<CodeSignatureVerifier> CodeSignatureVerifier::WithPublicKeyFile(
    const std::string& publicKeyPath) {
  return std::make_unique<PublicKeyVerifier>(publicKeyPath);
}

std::string DetachedSignaturePath(const std::string& path) { return path + ".sig"; }
