/*
 * Keeps a malloc'd buffer that grows as the engine's stream writer pushes bytes, with a write
 * position that seeks move within the buffer's capacity and a data length that only writes extend.
 * Write, Seek, Tell and the size getters each take bufferLock, and Grow runs under the lock Write
 * already holds.
 */
#include "browser/drag_drop/bytes_write_handler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace pontis {

BytesWriteHandler::BytesWriteHandler(size_t size) : growStep(size) {
  if (size > 0) {
    dataBuffer = static_cast<unsigned char*>(std::malloc(size));
    // Without the first buffer the handler starts empty and grows on write.
    if (dataBuffer) bufferSize = size;
  }
}

BytesWriteHandler::~BytesWriteHandler() { std::free(dataBuffer); }

bool BytesWriteHandler::Grow(size_t bytes) {
  const size_t position = static_cast<size_t>(writePosition);
  if (bytes > std::numeric_limits<size_t>::max() - position) return false;
  // A write that exactly fills the buffer grows it too.
  if (position + bytes < bufferSize) return true;
  // A seek keeps the position at most bufferSize, so adding max(bytes, growStep) always covers the
  // write: with growStep 4096, bufferSize 4096, position 4000 and 200 bytes, the buffer grows to
  // 8192; with 10000 bytes, to 14096.
  const size_t increment = bytes > growStep ? bytes : growStep;
  if (increment > std::numeric_limits<size_t>::max() - bufferSize) return false;
  // When realloc fails the old buffer and its data stay in place, so the write is refused without
  // loss.
  void* grown = std::realloc(dataBuffer, bufferSize + increment);
  if (!grown) return false;
  dataBuffer = static_cast<unsigned char*>(grown);
  bufferSize += increment;
  return true;
}

size_t BytesWriteHandler::Write(const void* ptr, size_t size, size_t n) {
  // With nothing to copy, answering n reports success even for a null ptr.
  if (size == 0 || n == 0) return n;
  if (!ptr || n > std::numeric_limits<size_t>::max() / size) return 0;
  const size_t bytes = size * n;
  std::lock_guard<std::mutex> lock(bufferLock);
  if (!Grow(bytes)) return 0;
  const size_t position = static_cast<size_t>(writePosition);
  // Bytes a seek skipped over are zeros, not whatever the buffer held.
  if (position > dataLength) std::memset(dataBuffer + dataLength, 0, position - dataLength);
  std::memcpy(dataBuffer + position, ptr, bytes);
  writePosition = static_cast<int64>(position + bytes);
  if (position + bytes > dataLength) dataLength = position + bytes;
  return n;
}

int BytesWriteHandler::Seek(int64 offset, int whence) {
  std::lock_guard<std::mutex> lock(bufferLock);
  const int64 size = static_cast<int64>(bufferSize);
  int64 target;
  switch (whence) {
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      if ((offset > 0 && writePosition > std::numeric_limits<int64>::max() - offset) ||
          (offset < 0 && writePosition < std::numeric_limits<int64>::min() - offset))
        return -1;
      target = writePosition + offset;
      break;
    case SEEK_END:
      // Counted back from the end whatever the offset's sign.
      if (offset == std::numeric_limits<int64>::min()) return -1;
      // Measured from the capacity, not from dataLength, so the position can land in space no
      // write has filled.
      target = size - (offset < 0 ? -offset : offset);
      break;
    default:
      return -1;
  }
  // Grow relies on this bound to size the buffer from bufferSize.
  if (target < 0 || target > size) return -1;
  writePosition = target;
  return 0;
}

int64 BytesWriteHandler::Tell() {
  std::lock_guard<std::mutex> lock(bufferLock);
  return writePosition;
}

size_t BytesWriteHandler::GetDataSize() const {
  std::lock_guard<std::mutex> lock(bufferLock);
  return dataLength;
}

size_t BytesWriteHandler::GetBufferSize() const {
  std::lock_guard<std::mutex> lock(bufferLock);
  return bufferSize;
}

}  // namespace pontis
