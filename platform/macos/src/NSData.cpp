/*
 * Holds bytes in an owned vector and moves them to and from files. Reads go through
 * ReadRegularFile, which accepts only regular files and stops at a size limit even when the file's
 * reported size is wrong or zero. Writes go either straight into the target or through a temporary
 * file renamed over it.
 */
#include "macos/NSData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "ImageCodecs.h"
#include "Internal.h"
#include "macos/NSString.h"

namespace {

// The most dataWithContentsOfFile reads: the largest image the image
// classes decode, four bytes a pixel, with room for its headers.
constexpr size_t kMaxFileBytes = macos_internal::kMaxImagePixels * 4 + (size_t(1) << 20);

}  // namespace

NSData* NSData::alloc() { return new NSData(); }
NSData::NSData() = default;
NSData::~NSData() = default;

NSData* NSData::init() {
  bytes_.clear();
  return this;
}

NSData* NSData::initWithBytes(const void* bytes, NSUInteger length) {
  const auto* begin = static_cast<const unsigned char*>(bytes);
  // A null pointer or zero length yields empty data rather than an error.
  if (begin && length > 0) {
    bytes_.assign(begin, begin + length);
  } else {
    bytes_.clear();
  }
  return this;
}

NSPtr<NSData> NSData::data() { return NSPtr<NSData>::adopt(alloc()->init()); }

NSPtr<NSData> NSData::dataWithBytes(const void* bytes, NSUInteger length) {
  return NSPtr<NSData>::adopt(alloc()->initWithBytes(bytes, length));
}

NSPtr<NSData> NSData::dataWithContentsOfFile(const NSString* path) {
  if (!path) return nullptr;
  return dataWithContentsOfFile(std::string(path->UTF8String()));
}

NSPtr<NSData> NSData::dataWithContentsOfFile(const std::string& path) {
  std::optional<std::vector<unsigned char>> content =
      macos_internal::ReadRegularFile(path, kMaxFileBytes, false);
  if (!content) return nullptr;
  // alloc() alone leaves an empty vector, which the file contents replace.
  NSPtr<NSData> data = NSPtr<NSData>::adopt(alloc());
  data->bytes_ = std::move(*content);
  return data;
}

namespace macos_internal {

// Loops until most bytes are read or the file ends, retrying reads cut short by a signal. A count
// below most therefore means end of file.
std::optional<size_t> ReadUpTo(int fd, unsigned char* into, size_t most) {
  size_t got = 0;
  while (got < most) {
    const ssize_t n = ::read(fd, into + got, most - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

bool WriteAll(int fd, const unsigned char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is treated as failure so the loop cannot spin forever.
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int OpenRegularFile(const std::string& path, uint64_t& size) {
  if (path.empty()) return -1;
  // O_NONBLOCK keeps the open from waiting on a FIFO, which fstat then rejects as not a regular
  // file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

std::optional<std::vector<unsigned char>> ReadRegularFile(const std::string& path, size_t limit,
                                                          bool sizeMustMatch) {
  uint64_t claimed = 0;
  const int fd = OpenRegularFile(path, claimed);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The size reported by fstat is checked first; with sizeMustMatch, an empty file is refused.
  if (claimed > limit || (sizeMustMatch && claimed == 0)) return std::nullopt;
  auto readUpTo = [fd](unsigned char* into, size_t most) { return ReadUpTo(fd, into, most); };

  if (claimed > 0) {
    // One byte more than the claim shows a file that grows as it is read.
    std::vector<unsigned char> bytes(static_cast<size_t>(claimed) + 1);
    const std::optional<size_t> got = readUpTo(bytes.data(), bytes.size());
    // With a claim of 100 bytes, reading 101 means the file grew and fails. Reading 90 is accepted
    // unless sizeMustMatch is set.
    if (!got || *got > claimed || (sizeMustMatch && *got != claimed)) return std::nullopt;
    bytes.resize(*got);
    return bytes;
  }
  // A file that claims no size: its length is counted first, through a
  // small buffer, so that one that goes on without end costs no memory;
  // then it is read from the start, again no further than the limit.
  // Pieces of a multiple of eight bytes: /proc/self/pagemap takes no other.
  std::vector<unsigned char> piece(size_t(64) << 10);
  size_t length = 0;
  for (;;) {
    const std::optional<size_t> got = readUpTo(piece.data(), piece.size());
    if (!got) return std::nullopt;
    length += *got;
    if (length > limit) return std::nullopt;
    if (*got < piece.size()) break;
  }
  // A file that cannot be rewound, and so cannot be read twice, is refused.
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  std::vector<unsigned char> bytes;
  bytes.reserve(length);
  for (;;) {
    const std::optional<size_t> got = readUpTo(piece.data(), piece.size());
    // The limit is checked again because the file can change between the counting pass and this
    // one.
    if (!got || bytes.size() + *got > limit) return std::nullopt;
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*got));
    if (*got < piece.size()) return bytes;
  }
}

}  // namespace macos_internal

const void* NSData::bytes() const {
  static const unsigned char kEmpty = 0;
  // Never null: empty data points at a static zero byte, with length 0.
  return bytes_.empty() ? &kEmpty : bytes_.data();
}

NSUInteger NSData::length() const { return bytes_.size(); }

BOOL NSData::isEqualToData(const NSData* other) const {
  // Nil gives NO; otherwise the contents decide, not identity.
  return other && (other == this || other->bytes_ == bytes_);
}

BOOL NSData::isEqual(const NSObject* other) const {
  return isEqualToData(dynamic_cast<const NSData*>(other));
}

NSUInteger NSData::hash() const {
  // Hashes the contents, so data equal under isEqualToData hash alike.
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

BOOL NSData::writeToFile(const std::string& path, BOOL atomically) const {
  if (path.empty()) return NO;
  if (!atomically) {
    // Writes over the target in place; a failure can leave it truncated or partly written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return NO;
    const bool written = macos_internal::WriteAll(fd, bytes_.data(), bytes_.size());
    return (::close(fd) == 0 && written) ? YES : NO;
  }
  // A name of our own beside the file; created like any new file (0666
  // less the umask).
  static std::atomic<unsigned> counter{0};
  // The process id plus a counter make the name unique, and O_EXCL refuses to reuse an existing
  // file.
  const std::string temp = path + ".nsdata-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return NO;
  bool ok = macos_internal::WriteAll(fd, bytes_.data(), bytes_.size());
  // close can report a failed write, so its result counts. The rename replaces the target only
  // after everything is written, and the temporary file is removed on any failure.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok ? YES : NO;
}
