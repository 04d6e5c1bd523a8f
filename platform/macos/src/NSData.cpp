#include "macos/NSData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

#include "macos/NSString.h"

NSData* NSData::alloc() { return new NSData(); }
NSData::NSData() = default;
NSData::~NSData() = default;

NSData* NSData::init() {
  bytes_.clear();
  return this;
}

NSData* NSData::initWithBytes(const void* bytes, NSUInteger length) {
  const auto* begin = static_cast<const unsigned char*>(bytes);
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
  if (path.empty()) return nullptr;
  // Regular files only: a device or a pipe has no end to read to. Opened
  // without blocking, so that a pipe with no writer is refused, not waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // Read to the end rather than trusting the size from stat: files under
  // /proc report 0 and still have content.
  std::vector<unsigned char> content;
  unsigned char buffer[64 * 1024];
  bool failed = false;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.insert(content.end(), buffer, buffer + n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      failed = true;  // an I/O error
      break;
    }
  }
  ::close(fd);
  if (failed) return nullptr;
  NSPtr<NSData> data = NSPtr<NSData>::adopt(alloc());
  data->bytes_ = std::move(content);
  return data;
}

const void* NSData::bytes() const {
  static const unsigned char kEmpty = 0;
  return bytes_.empty() ? &kEmpty : bytes_.data();
}

NSUInteger NSData::length() const { return bytes_.size(); }

BOOL NSData::isEqualToData(const NSData* other) const {
  return other && (other == this || other->bytes_ == bytes_);
}

BOOL NSData::isEqual(const NSObject* other) const {
  return isEqualToData(dynamic_cast<const NSData*>(other));
}

NSUInteger NSData::hash() const {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

namespace {

// Writes all of |bytes| to |fd|; false on any error.
bool WriteWhole(int fd, const std::vector<unsigned char>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

BOOL NSData::writeToFile(const std::string& path, BOOL atomically) const {
  if (path.empty()) return NO;
  if (!atomically) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return NO;
    const bool written = WriteWhole(fd, bytes_);
    return (::close(fd) == 0 && written) ? YES : NO;
  }
  // A name of our own beside the file; created like any new file (0666
  // less the umask).
  static std::atomic<unsigned> counter{0};
  const std::string temp = path + ".nsdata-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return NO;
  bool ok = WriteWhole(fd, bytes_);
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok ? YES : NO;
}
