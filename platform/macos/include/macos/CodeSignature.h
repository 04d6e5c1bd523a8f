// Whether a file comes from a signer the application trusts. On a Mac the
// shell asks the Security framework about a bundle's code signature; here
// the check is a detached signature: the file "<path>.sig" beside it holds
// a signature over the file's bytes (SHA-256 with an ECDSA or RSA key), and
// the verifier trusts the public key it was made with. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// A checked copy of a file: its own descriptor, placed at the start, of a
// file in memory that nothing can change any more.
class SignedFile {
 public:
  SignedFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  SignedFile(SignedFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  SignedFile& operator=(SignedFile&& other) noexcept;
  SignedFile(const SignedFile&) = delete;
  SignedFile& operator=(const SignedFile&) = delete;
  ~SignedFile();

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

 private:
  int fd_;
  uint64_t size_;
};

class CodeSignatureVerifier {
 public:
  virtual ~CodeSignatureVerifier() = default;

  // A copy of the file at |path|, when the signature at |signaturePath| is
  // the trusted signer's over exactly the copied bytes; nothing otherwise.
  //
  // The file is first checked as it is read, with nothing written, so a
  // file whose signature does not hold costs a read and no more. Only then
  // is it copied, in pieces, into a file in memory that is then sealed
  // against every change (writing, growing, shrinking, further seals), and
  // it is the check of the bytes read back from the sealed copy that
  // decides. Another process of the user can open the copy through /proc
  // while it is made, but what it writes before the seal fails that last
  // check, and nothing can write to it after; a copy that cannot be sealed
  // (another process keeps it mapped for writing) is refused. The copy takes the
  // file's size in memory while it lives; the file is never held whole in
  // this process's own memory.
  //
  // Fails closed, and looks no further than it must: without a signature
  // that is a regular file of 1 to 4,096 bytes, or without a usable key,
  // the file is not opened; a file that is not a regular file of 1 to
  // |maxBytes| bytes (as its open descriptor shows) is not read. Nothing is
  // opened in a way that waits on a pipe.
  virtual std::optional<SignedFile> CopySignedFile(const std::string& path,
                                                   const std::string& signaturePath,
                                                   uint64_t maxBytes) const = 0;

  // True only when the file is signed by the trusted signer: the first
  // check alone, for a file of any size.
  bool IsSignedByTrustedSigner(const std::string& path) const;
  virtual bool IsSignedByTrustedSigner(const std::string& path,
                                       const std::string& signaturePath) const = 0;

  // The verifier that trusts the public key in the PEM file at
  // |publicKeyPath| (read at each check).
  static std::unique_ptr<CodeSignatureVerifier> WithPublicKeyFile(
      const std::string& publicKeyPath);
};

// The name of the signature that belongs to |path|.
std::string DetachedSignaturePath(const std::string& path);
