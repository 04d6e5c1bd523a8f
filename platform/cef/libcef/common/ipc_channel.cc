#include "libcef/common/ipc_channel.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "libcef/common/value_serialization.h"

namespace cef_ipc {

namespace {

void PutU32(char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t GetU32(const char* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

void PutHeader(char* out, const Record& record) {
  PutU32(out, static_cast<uint32_t>(record.payload.size()));
  out[4] = static_cast<char>(record.kind);
  PutU32(out + 5, static_cast<uint32_t>(record.browser_id));
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string EncodeList(CefRefPtr<CefListValue> list) {
  return cef_internal::SerializeListValue(list);
}

CefRefPtr<CefListValue> DecodeList(const std::string& payload) {
  return cef_internal::DeserializeListValue(payload.data(), payload.size());
}

int64_t FrameIdFromValue(double value) {
  if (!(value >= 0 && value <= 9007199254740992.0)) return -1;
  return static_cast<int64_t>(value);
}

std::string EncodeFrame(const Record& record) {
  std::string frame(kFrameHeaderSize, '\0');
  PutHeader(&frame[0], record);
  frame += record.payload;
  return frame;
}

bool FrameWriter::Write(const Record& record) {
  if (record.payload.size() > kMaxFramePayload) return false;
  char header[kFrameHeaderSize];
  PutHeader(header, record);
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  // One gathered write for small frames; large ones go in pieces under the
  // lock, so frames still never interleave.
  iovec parts[2] = {{header, kFrameHeaderSize},
                    {const_cast<char*>(record.payload.data()),
                     record.payload.size()}};
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = record.payload.empty() ? 1 : 2;
  ssize_t n;
  do {
    n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    closed_ = true;
    return false;
  }
  size_t done = static_cast<size_t>(n);
  const size_t total = kFrameHeaderSize + record.payload.size();
  if (done < total) {
    bool ok = true;
    if (done < kFrameHeaderSize) {
      ok = SendAll(fd_, header + done, kFrameHeaderSize - done);
      done = kFrameHeaderSize;
    }
    if (ok)
      ok = SendAll(fd_, record.payload.data() + (done - kFrameHeaderSize),
                   total - done);
    if (!ok) {
      closed_ = true;
      return false;
    }
  }
  return true;
}

bool FrameWriter::WriteBytes(const std::string& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  if (!SendAll(fd_, frame.data(), frame.size())) {
    closed_ = true;
    return false;
  }
  return true;
}

void FrameWriter::Close(bool shutdown_socket) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_ && shutdown_socket) ::shutdown(fd_, SHUT_WR);
  closed_ = true;
}

FrameReader::Status FrameReader::Next(Record* record) {
  const size_t available = buffer_.size() - offset_;
  if (available < kFrameHeaderSize) {
    if (offset_ > 0) {
      buffer_.erase(0, offset_);
      offset_ = 0;
    }
    return kNeedMore;
  }
  const char* head = buffer_.data() + offset_;
  const uint32_t length = GetU32(head);
  if (length > kMaxFramePayload) return kBad;
  if (available - kFrameHeaderSize < length) {
    if (offset_ > 0) {
      buffer_.erase(0, offset_);
      offset_ = 0;
    }
    return kNeedMore;
  }
  record->kind = static_cast<uint8_t>(head[4]);
  record->browser_id = static_cast<int32_t>(GetU32(head + 5));
  record->payload.assign(head + kFrameHeaderSize, length);
  offset_ += kFrameHeaderSize + length;
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  }
  return kFrame;
}

}  // namespace cef_ipc
