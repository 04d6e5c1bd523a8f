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

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "include/cef_values.h"
#include "libcef/common/task_system.h"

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
  // Renderer -> browser: the page starts a drag [x, y, allowed operations,
  // link url, link title, fragment text, fragment html, file name, file
  // contents (binary)], and the operation a drop on the page would do now
  // [operation].
  kStartDrag = 58,
  kDragCursor = 59,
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
  kInputImeSetComposition = 5,   // text, selection from, selection to
  kInputImeCommitText = 6,       // text
  kInputImeFinishComposing = 7,  // keep selection (bool)
  kInputImeCancelComposition = 8,
  // A drag over the page: entered with its data [x, y, modifiers, allowed
  // operations, file names (list), text, html, link url, link title],
  // moved [x, y, modifiers, allowed operations], left, dropped [x, y,
  // modifiers].
  kInputDragEnter = 9,
  kInputDragOver = 10,
  kInputDragLeave = 11,
  kInputDrop = 12,
  // The drag the page started has ended [x, y, operation]; the system's
  // drag is over [].
  kInputDragSourceEnded = 13,
  kInputDragSourceSystemEnded = 14,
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

// Splits the bytes read from a socket into frames.
class FrameReader {
 public:
  enum Status { kFrame, kNeedMore, kBad };
  void Append(const char* data, size_t size) { buffer_.append(data, size); }
  // The next whole frame, if any; kBad for a frame longer than allowed (the
  // stream cannot be trusted after that).
  Status Next(Record* record);
  // Whether Next() would answer kFrame or kBad now.
  bool HasFrame() const;
  size_t buffered() const { return buffer_.size() - offset_; }

 private:
  std::string buffer_;
  size_t offset_ = 0;
};

// One end of the pipe, served by an engine thread (its owner): the owner's
// loop reads the socket and hands every record to on_record on that thread,
// in order, and writes what was sent.
//
// Sending never blocks. The owner's sends during a task or a dispatch are
// queued and written together when it ends (on a watched channel, also as
// soon as more than kHighWater waits, so that a long task does not make a
// peer that reads look hung); other threads write at once when nothing is
// queued, and otherwise queue and wake the owner. The queue is a list of
// blocks: a send copies its own record, never what waits before it. A
// thread outside the engine calls WaitForRoom after sending, with no lock
// held: while the queue is beyond kHighWater it waits (writing itself)
// until it is under kLowWater, so a flood from such a thread goes at the
// peer's pace. With hold_when_behind, the owner runs no task and handles no
// record while its own output is that far behind, but it keeps reading, so
// the two ends can never wait for each other.
//
// With on_hung, the peer is watched: one that leaves more than kHighWater
// unread and takes nothing of it for kHungAfterMs (the task system's
// clock), or that has more than kMaxQueued waiting when another record
// comes, is hung. Its queue is dropped at once, nothing more is sent to it
// (sends fail), and on_hung is called once; the input is still read to its
// end.
class Channel : public cef_runtime::LoopSource,
                public std::enable_shared_from_this<Channel> {
 public:
  struct Handlers {
    std::function<void(Record& record)> on_record;
    // The input has ended: end of stream or a read error, or a broken frame
    // (|broken|). Once; no record follows.
    std::function<void(bool broken)> on_end;
    // The peer was found hung (see above). Once, on the thread that found
    // it (the owner, or one that was sending), with no lock of the
    // channel held.
    std::function<void()> on_hung;
  };

  static constexpr size_t kHighWater = 1u << 20;
  static constexpr size_t kLowWater = 256u << 10;
  static constexpr size_t kMaxQueued = 64u << 20;
  static constexpr int64_t kHungAfterMs = 10000;

  // Serves |fd| (a stream socket; made non-blocking, closed with the
  // channel) on |owner|'s loop. Null (and |fd| closed) when |owner| does
  // not run.
  static std::shared_ptr<Channel> Open(cef_runtime::TaskSystem& tasks,
                                       CefThreadId owner, int fd,
                                       Handlers handlers,
                                       bool hold_when_behind);
  ~Channel() override;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Any thread. False once the peer cannot be reached (or output was
  // closed); a record that was accepted is written in order.
  bool Send(const Record& record);
  bool Send(uint8_t kind, int32_t browser_id, const std::string& payload);
  // A thread outside the engine, holding no lock: waits while the queue is
  // beyond kHighWater.
  void WaitForRoom();
  // After what is queued, the peer sees the end of its input; later sends
  // fail. Any thread.
  void CloseOutput();
  // Writes what is queued, waiting for the peer as long as it takes; false
  // when the peer went away first. For a thread whose loop no longer runs.
  bool FlushBlocking();
  // No more calls of the handlers, from the owner's next turn on; the
  // socket is shut down both ways and what was queued is dropped. Any
  // thread.
  void Stop();
  size_t queued() const { return queued_.load(); }
  bool hung() const { return hung_.load(); }
  // Owner thread, inside a task or a record's handling that must wait for
  // the peer (a page's synchronous request blocks its thread): writes what
  // is queued and reads, handing each record that |urgent| takes (answers
  // true for) to it at once and keeping the others, in order, for the
  // loop's next turns. Returns when |done| answers true, or when no answer
  // can come any more (end of input, a broken frame, a stop).
  void ServeWhileWaiting(const std::function<bool(Record& record)>& urgent,
                         const std::function<bool()>& done);

  // LoopSource, on the owner thread.
  int fd() const override { return fd_; }
  short PollEvents() override;
  void Dispatch(short revents) override;
  bool HasPendingWork() override;
  void AfterWork() override;
  bool HoldsTasks() override;

 private:
  Channel(cef_runtime::TaskSystem& tasks, CefThreadId owner, int fd,
          Handlers handlers, bool hold_when_behind);
  bool SendParts(const char* header, const char* payload, size_t size);
  // Queues |first| then |second| (either may be empty).
  void AppendLocked(const char* first, size_t first_size, const char* second,
                    size_t second_size);
  void FlushLocked();
  // After the queue changed: |queued_| and the watch over the peer. Answers
  // whether a check must be posted (unlocked) to the owner.
  bool NoteQueueLocked(bool progressed);
  void PostHangCheck(int64_t delay_ms);
  // Owner thread: whether the peer has taken nothing for long enough.
  void CheckHang();
  // Marks the peer hung and moves the queue to |dropped| (freed unlocked).
  // Answers whether it was not hung before (then ReportHung, unlocked).
  bool HungLocked(std::deque<std::string>* dropped);
  void ReportHung();
  void ReadAvailable();
  void HandleBuffered();
  void End(bool broken);
  bool Held() const;

  cef_runtime::TaskSystem& tasks_;
  const CefThreadId owner_;
  const int fd_;
  const bool hold_when_behind_;

  // Set at Open; called from any thread.
  std::function<void()> on_hung_;

  // Output; any thread.
  mutable std::mutex out_mutex_;
  std::deque<std::string> out_;  // in order; the first written up to out_head_
  size_t out_head_ = 0;
  size_t out_bytes_ = 0;     // what waits, in all blocks
  size_t next_flush_at_ = 0;  // a busy owner tries again from this size on
  bool out_closed_ = false;  // no more sends
  bool out_broken_ = false;  // the peer is gone
  bool shutdown_when_flushed_ = false;
  std::atomic<size_t> queued_{0};
  // The watch over the peer: since when more than kHighWater waits with
  // nothing taken (-1: not behind), and whether a check is posted.
  int64_t behind_since_ms_ = -1;
  bool check_posted_ = false;
  std::atomic<bool> hung_{false};

  // Input; owner thread.
  Handlers handlers_;
  FrameReader reader_;
  // Records read while the owner waited inside ServeWhileWaiting, handled
  // before anything read later.
  std::deque<Record> deferred_;
  bool eof_ = false;
  bool held_ = false;
  std::atomic<bool> ended_{false};
};

}  // namespace cef_ipc

#endif  // CEF_LIBCEF_COMMON_IPC_CHANNEL_H_
