// An in-memory sink for the engine's stream writer: the contents of a
// dragged file are copied into it before they go onto the pasteboard.
#ifndef PONTIS_SRC_BROWSER_DRAG_DROP_BYTES_WRITE_HANDLER_H_
#define PONTIS_SRC_BROWSER_DRAG_DROP_BYTES_WRITE_HANDLER_H_

#include <cstddef>
#include <mutex>

#include "include/cef_stream.h"
#include "pontis_export.h"

namespace pontis {

class PONTIS_EXPORT BytesWriteHandler : public CefWriteHandler {
 public:
  // |size| is the buffer's first size and the least step it grows by.
  explicit BytesWriteHandler(size_t size);
  ~BytesWriteHandler() override;
  BytesWriteHandler(const BytesWriteHandler&) = delete;
  BytesWriteHandler& operator=(const BytesWriteHandler&) = delete;

  // Answers |n|, or 0 when the buffer cannot hold the items (nothing is
  // written then).
  size_t Write(const void* ptr, size_t size, size_t n) override;
  // SEEK_SET and SEEK_CUR within the buffer; SEEK_END counts back from the
  // buffer's end. 0, or -1 with the position unchanged.
  int Seek(int64 offset, int whence) override;
  int64 Tell() override;
  int Flush() override { return 0; }
  bool MayBlock() override { return false; }

  // The bytes written: a seek past them publishes nothing, and a gap that a
  // later write leaves behind reads as zeros. Read once writing is over.
  const void* GetData() const { return dataBuffer; }
  size_t GetDataSize() const;
  size_t GetBufferSize() const;

 private:
  // Makes room for |bytes| more at the write position; false when it
  // cannot. Lock held.
  bool Grow(size_t bytes);

  const size_t growStep;
  unsigned char* dataBuffer = nullptr;
  size_t bufferSize = 0;
  int64 writePosition = 0;
  // How far written data reaches, apart from the buffer's capacity.
  size_t dataLength = 0;
  mutable std::mutex bufferLock;

  IMPLEMENT_REFCOUNTING(BytesWriteHandler);
};

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_DRAG_DROP_BYTES_WRITE_HANDLER_H_
