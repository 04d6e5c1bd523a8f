// The link between the browser process and a renderer: framed records over
// a stream socket (or, for a renderer on a thread of the browser process,
// over task queues, with the same records). Private to the runtime.
//
// Frame := payload length (4 bytes, little-endian) | kind (1 byte) |
//          browser id (4 bytes, little-endian) | payload
// The payload is a list value in the binary form of value_serialization.h,
// or, for kProcessMessage, a process message in that form. The length is
// never trusted: a frame longer than kMaxFramePayload ends the link.
#ifndef CEF_LIBCEF_COMMON_IPC_CHANNEL_H_
#define CEF_LIBCEF_COMMON_IPC_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "include/cef_values.h"

namespace cef_ipc {

enum RecordKind : uint8_t {
  // Browser -> renderer.
  kCreateBrowser = 1,   // [frame id (double), is popup (bool)]
  kNavigate = 2,        // [frame id, url, transition type (int)]
  kLoadString = 3,      // [frame id, html, url]
  kExecuteScript = 4,   // [frame id, code, script url, start line]
  kStopLoad = 5,        // []
  kDestroyBrowser = 6,  // []
  kShutdown = 7,        // [] (browser id 0): the renderer ends
  // Both ways.
  kProcessMessage = 16,  // a serialized process message
  // Renderer -> browser.
  kRendererReady = 32,    // [pid (int)] (browser id 0)
  kLoadingState = 33,     // [loading (bool)]
  kLoadStart = 34,        // [frame id, url, transition type]
  kLoadEnd = 35,          // [frame id, http status]
  kLoadError = 36,        // [frame id, error code, error text, url]
  kConsoleMessage = 37,   // [level (int), message, source, line]
  kContextCreated = 38,   // [frame id]
  kContextReleased = 39,  // [frame id]
  kRequestNavigate = 40,  // [url]: the page asked its frame to load a URL
  // Browser -> renderer: input for the page, [InputKind, fields...] below.
  kInputEvent = 12,
  // Renderer -> browser.
  kPageRepaint = 56,  // [background colour (ARGB as double)]
  kOpenPopup = 57,    // [url, frame name, features given (bool), user gesture (bool)]
  // Page requests (resource_records.h).
  kResourceRequest = 80,   // renderer -> browser
  kResourceCancel = 81,    // renderer -> browser
  kResourceResponse = 82,  // browser -> renderer
};

// The first entry of a kInputEvent record, and the fields that follow it.
enum InputKind : int {
  kInputMouseClick = 0,  // x, y, modifiers, button, mouse up (bool), click count
  kInputMouseMove = 1,   // x, y, modifiers, mouse leave (bool)
  kInputMouseWheel = 2,  // x, y, modifiers, delta x, delta y
  kInputKey = 3,         // type, modifiers, windows key code, native key code,
                         // character, unmodified character
  kInputFocus = 4,       // focus gained (bool)
};

constexpr uint32_t kMaxFramePayload = 64u * 1024u * 1024u;
constexpr size_t kFrameHeaderSize = 9;

struct Record {
  uint8_t kind = 0;
  int32_t browser_id = 0;
  std::string payload;
};

// The payload of a list record, and back. Decoding answers null for
// anything that is not exactly one well-formed list.
std::string EncodeList(CefRefPtr<CefListValue> list);
CefRefPtr<CefListValue> DecodeList(const std::string& payload);

// Frame ids travel as doubles (exact below 2^53); a value that is no such
// id comes back as -1, which names no frame.
int64_t FrameIdFromValue(double value);

// One whole frame.
std::string EncodeFrame(const Record& record);

// Writes frames to a socket. Thread-safe: frames from different threads
// never interleave.
class FrameWriter {
 public:
  explicit FrameWriter(int fd) : fd_(fd) {}
  // False once the peer is gone (or the writer was closed).
  bool Write(const Record& record);
  bool WriteBytes(const std::string& frame);
  // Later writes fail; with |shutdown_socket| the peer also sees the end of
  // its input. After Close() the writer never touches the descriptor again,
  // so its owner may close it.
  void Close(bool shutdown_socket = false);

 private:
  std::mutex mutex_;
  int fd_;
  bool closed_ = false;
};

// Splits the bytes read from a socket into frames.
class FrameReader {
 public:
  enum Status { kFrame, kNeedMore, kBad };
  void Append(const char* data, size_t size) { buffer_.append(data, size); }
  // The next whole frame, if any; kBad for a frame longer than allowed (the
  // stream cannot be trusted after that).
  Status Next(Record* record);

 private:
  std::string buffer_;
  size_t offset_ = 0;
};

}  // namespace cef_ipc

#endif  // CEF_LIBCEF_COMMON_IPC_CHANNEL_H_
