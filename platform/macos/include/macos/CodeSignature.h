// Whether a file comes from a signer the application trusts. On a Mac the
// shell asks the Security framework about a bundle's code signature; here
// the check is a detached signature: the file "<path>.sig" beside it holds
// a signature over the file's bytes (SHA-256 with an ECDSA or RSA key), and
// the verifier trusts the public key it was made with. Thread-safe.
#pragma once

#include <memory>
#include <string>

class CodeSignatureVerifier {
 public:
  virtual ~CodeSignatureVerifier() = default;
  // True only when the file is signed by the trusted signer. Fails closed:
  // an unreadable file, key or signature, or a wrong one, is false; so is a
  // signature that is not a regular file of at most 4,096 bytes.
  bool IsSignedByTrustedSigner(const std::string& path) const;
  // The same with the signature read from |signaturePath| (read once).
  virtual bool IsSignedByTrustedSigner(const std::string& path,
                                       const std::string& signaturePath) const = 0;

  // The verifier that trusts the public key in the PEM file at
  // |publicKeyPath| (read at each check).
  static std::unique_ptr<CodeSignatureVerifier> WithPublicKeyFile(
      const std::string& publicKeyPath);
};

// The name of the signature that belongs to |path|.
std::string DetachedSignaturePath(const std::string& path);
