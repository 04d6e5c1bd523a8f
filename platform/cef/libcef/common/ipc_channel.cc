/*
 * Frames records for a byte socket and runs a channel for them on an owner thread of a TaskSystem.
 * A frame is a little-endian payload length, a kind byte and a browser id, followed by the
 * payload. Open makes the socket non-blocking and registers the channel as a source; the task
 * system then drives PollEvents, Dispatch, HasPendingWork and AfterWork. Dispatch writes queued
 * output, reads into a FrameReader and passes each record to on_record until the channel is held
 * or needs more bytes. Send may come from any thread: it writes directly when nothing is queued
 * and otherwise appends to a block queue under out_mutex_ for later flushes. A peer watched with
 * on_hung that stays behind too long, or would push the queue past kMaxQueued, has its output
 * dropped and on_hung called once.
 */
#include "libcef/common/ipc_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "libcef/common/value_serialization.h"

namespace cef_ipc {

namespace {

// Bytes go out least significant first whatever the host order, so 0x01020304 is written as 04 03
// 02 01.
void PutU32(char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t GetU32(const char* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

// Bytes 0 to 3 hold the length, byte 4 the kind, and bytes 5 to 8 the browser id's bits, so a
// negative id survives the round trip.
void PutHeader(char* out, size_t payload_size, uint8_t kind,
               int32_t browser_id) {
  PutU32(out, static_cast<uint32_t>(payload_size));
  out[4] = static_cast<char>(kind);
  PutU32(out + 5, static_cast<uint32_t>(browser_id));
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
  PutHeader(&frame[0], record.payload.size(), record.kind, record.browser_id);
  frame += record.payload;
  return frame;
}

// Consumed frames only advance offset_; the consumed prefix is erased when more bytes are needed.
// With one whole frame and half of the next buffered, the first call returns kFrame and the second
// compacts and returns kNeedMore. kBad leaves the buffer as it is, so every later call also
// returns kBad.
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
  // The length is checked before waiting for the payload, so an oversized declaration fails at
  // once instead of being buffered.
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

bool FrameReader::HasFrame() const {
  const size_t available = buffer_.size() - offset_;
  if (available < kFrameHeaderSize) return false;
  const uint32_t length = GetU32(buffer_.data() + offset_);
  // Also true for an oversized length, so that the caller goes on to Next and sees kBad.
  return length > kMaxFramePayload ||
         available - kFrameHeaderSize >= length;
}

// ---- Channel ---------------------------------------------------------------

namespace {

// One dispatch reads at most this much, so that a peer that sends without
// pause cannot keep its owner from its tasks.
constexpr size_t kReadChunk = 64 * 1024;
// With 64 KiB chunks, one dispatch reads at most 256 KiB.
constexpr int kReadsPerDispatch = 4;
// Small records share blocks of this size in the output queue; a larger
// one has a block of its own.
constexpr size_t kBlockSize = 64 * 1024;
// One write hands the kernel at most this many blocks.
constexpr size_t kMaxParts = 64;

}  // namespace

// The channel owns |fd|. If registration fails, it is marked ended and its handlers are cleared,
// so none of them ever runs. Returning null then drops the only reference, and the destructor
// closes the socket.
std::shared_ptr<Channel> Channel::Open(cef_runtime::TaskSystem& tasks,
                                       CefThreadId owner, int fd,
                                       Handlers handlers,
                                       bool hold_when_behind) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::shared_ptr<Channel> channel(
      new Channel(tasks, owner, fd, std::move(handlers), hold_when_behind));
  if (!tasks.AddSource(owner, channel)) {
    channel->ended_ = true;
    channel->handlers_ = Handlers();
    return nullptr;
  }
  return channel;
}

Channel::Channel(cef_runtime::TaskSystem& tasks, CefThreadId owner, int fd,
                 Handlers handlers, bool hold_when_behind)
    : tasks_(tasks),
      owner_(owner),
      fd_(fd),
      hold_when_behind_(hold_when_behind),
      on_hung_(handlers.on_hung),
      handlers_(std::move(handlers)) {}

Channel::~Channel() { ::close(fd_); }

bool Channel::Send(const Record& record) {
  return Send(record.kind, record.browser_id, record.payload);
}

bool Channel::Send(uint8_t kind, int32_t browser_id,
                   const std::string& payload) {
  // An oversized payload is refused before anything is queued.
  if (payload.size() > kMaxFramePayload) return false;
  char header[kFrameHeaderSize];
  PutHeader(header, payload.size(), kind, browser_id);
  return SendParts(header, payload.data(), payload.size());
}

// Returns whether the frame was written or queued. It is false when output is closed or broken, on
// a hard socket error, or when this send declared the peer hung. ReportHung, PostHangCheck and
// Wake run after out_mutex_ is released, so callbacks that send again cannot deadlock on it.
bool Channel::SendParts(const char* header, const char* payload,
                        size_t size) {
  const bool on_owner = tasks_.CurrentlyOn(owner_);
  // The owner writes what a task or a dispatch sent when that ends, all
  // together.
  const bool owner_at_work = on_owner && tasks_.InWorkOn(owner_);
  bool wake_owner = false;
  bool post_check = false;
  bool report_hung = false;
  bool sent = false;
  std::deque<std::string> dropped;  // freed unlocked
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    if (out_closed_ || out_broken_) return false;
    const size_t total = kFrameHeaderSize + size;
    // A watched peer is judged by what it takes, so a long task of the
    // owner does not hold back what that peer could take already. While the
    // peer takes nothing, the owner tries again only once another kLowWater
    // has come, not at every send.
    if (owner_at_work && on_hung_ && out_bytes_ > kHighWater && out_bytes_ >= next_flush_at_) {
      const size_t before = out_bytes_;
      FlushLocked();
      // If the flush wrote nothing, the next attempt waits until another kLowWater bytes are
      // queued. If it wrote anything, 0 lets the next send flush again.
      next_flush_at_ = out_bytes_ < before ? 0 : out_bytes_ + kLowWater;
    }
    // A peer this far behind would make the queue grow without end: it is
    // hung, whatever the clock says.
    if (on_hung_ && !out_broken_ && out_bytes_ > 0 && out_bytes_ + total > kMaxQueued) {
      FlushLocked();
      if (!out_broken_ && out_bytes_ > 0 && out_bytes_ + total > kMaxQueued)
        report_hung = HungLocked(&dropped);
    }
    if (!out_broken_) {
      const bool was_empty = out_bytes_ == 0;
      size_t done = 0;
      // The direct write happens only when the queue is empty, so new bytes never overtake queued
      // ones.
      if (!owner_at_work && was_empty) {
        iovec parts[2] = {{const_cast<char*>(header), kFrameHeaderSize},
                          {const_cast<char*>(payload), size}};
        msghdr msg{};
        msg.msg_iov = parts;
        // An empty payload sends the header alone.
        msg.msg_iovlen = size ? 2 : 1;
        ssize_t n;
        do {
          n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        // A hard error breaks the output, and nothing of this frame is queued.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          out_broken_ = true;
          return false;
        }
        done = n > 0 ? static_cast<size_t>(n) : 0;
      }
      sent = true;
      if (done < total) {
        // If sendmsg took only part of the header, the rest of the header and the whole payload
        // are queued. Otherwise only the unsent tail of the payload is.
        if (done < kFrameHeaderSize)
          AppendLocked(header + done, kFrameHeaderSize - done, payload, size);
        else
          AppendLocked(payload + (done - kFrameHeaderSize), total - done, nullptr, 0);
        // Any bytes written count as progress, which restarts the hang clock.
        post_check = NoteQueueLocked(done > 0);
        // The clock may have run out while the owner was busy elsewhere.
        if (on_hung_ && behind_since_ms_ >= 0 &&
            tasks_.NowMs() - behind_since_ms_ >= kHungAfterMs) {
          report_hung = HungLocked(&dropped);
          // HungLocked has just dropped the queue, including this frame.
          sent = false;
        }
        // The owner polls for room while output is queued; from elsewhere
        // it has to be told to look.
        wake_owner = sent && was_empty && !on_owner;
      }
    }
  }
  if (report_hung) ReportHung();
  if (post_check) PostHangCheck(kHungAfterMs);
  if (wake_owner) tasks_.Wake(owner_);
  return sent;
}

// Small records are packed into blocks of kBlockSize, and a new block opens when the record would
// pass the reserved capacity. With 60 KiB used in a block, an 8 KiB record starts a new one. A
// record of kBlockSize or more gets a block of its own size.
void Channel::AppendLocked(const char* first, size_t first_size,
                           const char* second, size_t second_size) {
  const size_t size = first_size + second_size;
  if (out_.empty() || size >= kBlockSize ||
      out_.back().size() + size > out_.back().capacity()) {
    out_.emplace_back();
    out_.back().reserve(size >= kBlockSize ? size : kBlockSize);
  }
  std::string& block = out_.back();
  block.append(first, first_size);
  if (second_size) block.append(second, second_size);
  out_bytes_ += size;
}

void Channel::FlushLocked() {
  bool progressed = false;
  while (out_bytes_ > 0 && !out_broken_) {
    iovec parts[kMaxParts];
    size_t count = 0;
    size_t offset = out_head_;
    // The write starts at out_head_ inside the first block and covers up to kMaxParts blocks.
    for (auto it = out_.begin(); it != out_.end() && count < kMaxParts; ++it) {
      parts[count].iov_base = const_cast<char*>(it->data() + offset);
      parts[count].iov_len = it->size() - offset;
      ++count;
      offset = 0;
    }
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = count;
    const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      progressed = true;
      size_t written = static_cast<size_t>(n);
      out_bytes_ -= written;
      // Blocks that were fully written are popped, and out_head_ moves into the first block that
      // was only partly written.
      while (written > 0) {
        const size_t left = out_.front().size() - out_head_;
        if (written < left) {
          out_head_ += written;
          break;
        }
        written -= left;
        out_.pop_front();
        out_head_ = 0;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The peer is gone: what is queued can never arrive.
    out_broken_ = true;
    out_.clear();
    out_head_ = 0;
    out_bytes_ = 0;
  }
  // This completes a CloseOutput that was made while output was still queued.
  if (out_bytes_ == 0 && shutdown_when_flushed_ && !out_broken_) {
    shutdown_when_flushed_ = false;
    ::shutdown(fd_, SHUT_WR);
  }
  // A flush never takes the queue past the watch's mark: no check is new.
  NoteQueueLocked(progressed);
}

// Copies out_bytes_ into the atomic queued_, which PollEvents, HoldsTasks and WaitForRoom read
// without the lock. The clock starts when the queue passes kHighWater and restarts on progress, so
// a peer counts as hung only after kHungAfterMs with no progress. Returns true only when a check
// must be posted, and check_posted_ keeps it to one pending check.
bool Channel::NoteQueueLocked(bool progressed) {
  queued_ = out_bytes_;
  if (!on_hung_ || out_broken_) return false;
  if (out_bytes_ <= kHighWater) {
    behind_since_ms_ = -1;
    return false;
  }
  if (behind_since_ms_ < 0 || progressed) behind_since_ms_ = tasks_.NowMs();
  if (check_posted_) return false;
  check_posted_ = true;
  return true;
}

void Channel::PostHangCheck(int64_t delay_ms) {
  // A weak pointer, so a pending check does not keep the channel alive.
  std::weak_ptr<Channel> weak = weak_from_this();
  tasks_.PostFunction(
      owner_,
      [weak]() {
        if (std::shared_ptr<Channel> channel = weak.lock()) channel->CheckHang();
      },
      delay_ms);
}

void Channel::CheckHang() {
  bool report_hung = false;
  int64_t again = -1;
  std::deque<std::string> dropped;
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    check_posted_ = false;
    // What the peer took since is seen by writing.
    FlushLocked();
    // Returning here leaves check_posted_ false, so a later NoteQueueLocked can post a new check.
    if (out_broken_ || behind_since_ms_ < 0) return;
    const int64_t waited = tasks_.NowMs() - behind_since_ms_;
    if (waited >= kHungAfterMs) {
      report_hung = HungLocked(&dropped);
    } else {
      check_posted_ = true;
      // After waiting w ms, the next check comes kHungAfterMs − w ms later.
      again = kHungAfterMs - waited;
    }
  }
  if (report_hung) ReportHung();
  if (again >= 0) PostHangCheck(again);
}

bool Channel::HungLocked(std::deque<std::string>* dropped) {
  // The exchange makes this one-shot. Queued bytes move into |dropped| so the caller frees them
  // after unlocking, and shutting the write side lets the peer see the end.
  if (hung_.exchange(true)) return false;
  out_broken_ = true;
  dropped->swap(out_);
  out_head_ = 0;
  out_bytes_ = 0;
  queued_ = 0;
  behind_since_ms_ = -1;
  ::shutdown(fd_, SHUT_WR);
  return true;
}

void Channel::ReportHung() {
  if (on_hung_) on_hung_();
}

// Blocks the calling thread until the queue is at or below kLowWater, output breaks, or a stop is
// seen. It waits only above kHighWater, and that gap keeps it from waking at every few bytes.
void Channel::WaitForRoom() {
  if (queued_.load() <= kHighWater) return;
  std::unique_lock<std::mutex> lock(out_mutex_);
  while (!out_broken_ && out_bytes_ > kLowWater) {
    FlushLocked();
    if (out_broken_ || out_bytes_ <= kLowWater) break;
    lock.unlock();
    // The peer always reads, so room comes; the bound only makes a stop
    // (which shuts the socket) seen soon.
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, 200);
    lock.lock();
    // After Stop shuts the socket, poll reports a hang-up, and ended_ lets the loop exit.
    if (ended_ && (p.revents & (POLLERR | POLLHUP))) break;
  }
}

// Further sends fail, but bytes already queued are still flushed before the write side is shut.
void Channel::CloseOutput() {
  std::lock_guard<std::mutex> lock(out_mutex_);
  if (out_closed_) return;
  out_closed_ = true;
  if (out_broken_) return;
  if (out_bytes_ == 0)
    ::shutdown(fd_, SHUT_WR);
  else
    shutdown_when_flushed_ = true;
}

// Waits with no timeout until everything is written; returns false once output is broken.
bool Channel::FlushBlocking() {
  std::unique_lock<std::mutex> lock(out_mutex_);
  for (;;) {
    FlushLocked();
    if (out_broken_) return false;
    if (out_bytes_ == 0) return true;
    lock.unlock();
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, -1);
    lock.lock();
  }
}

// The source is removed first, so no dispatch follows. Shutting both directions wakes threads
// polling in WaitForRoom or ServeWhileWaiting. Queued output is freed after the lock is released,
// and unlike End, on_end is not called.
void Channel::Stop() {
  ended_ = true;
  tasks_.RemoveSource(owner_, this);
  ::shutdown(fd_, SHUT_RDWR);
  std::deque<std::string> dropped;  // freed unlocked
  std::lock_guard<std::mutex> lock(out_mutex_);
  out_closed_ = true;
  dropped.swap(out_);
  out_head_ = 0;
  out_bytes_ = 0;
  queued_ = 0;
  behind_since_ms_ = -1;
}

short Channel::PollEvents() {
  if (ended_) return 0;
  // Asks for POLLOUT only while output is queued; an ended channel asks for nothing.
  return static_cast<short>(POLLIN | (queued_.load() ? POLLOUT : 0));
}

bool Channel::Held() const {
  return hold_when_behind_ && held_;
}

// Hysteresis: the channel is held once the queue passes kHighWater and released only at or below
// kLowWater, so a queue moving between the two keeps its last state.
bool Channel::HoldsTasks() {
  if (!hold_when_behind_) return false;
  const size_t queued = queued_.load();
  if (held_ && queued <= kLowWater) held_ = false;
  if (!held_ && queued > kHighWater) held_ = true;
  return held_;
}

// Writes what tasks queued while they ran, since SendParts skips the direct write while the owner
// is at work.
void Channel::AfterWork() {
  if (!queued_.load()) return;
  std::lock_guard<std::mutex> lock(out_mutex_);
  FlushLocked();
}

bool Channel::HasPendingWork() {
  if (ended_ || Held()) return false;
  // eof_ counts as work so that HandleBuffered gets to call End.
  return eof_ || !deferred_.empty() || reader_.HasFrame();
}

// Order: flushing first frees room, then reading, updating the hold and handling records.
void Channel::Dispatch(short revents) {
  if (ended_) return;
  if (revents & POLLOUT) {
    std::lock_guard<std::mutex> lock(out_mutex_);
    FlushLocked();
  }
  if (revents & (POLLIN | POLLHUP | POLLERR)) ReadAvailable();
  HoldsTasks();
  HandleBuffered();
}

void Channel::ReadAvailable() {
  char buffer[kReadChunk];
  for (int i = 0; i < kReadsPerDispatch && !eof_; ++i) {
    const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) {
      reader_.Append(buffer, static_cast<size_t>(n));
      // A short read means the socket is drained. After kReadsPerDispatch full chunks, the rest
      // waits for the next dispatch.
      if (static_cast<size_t>(n) < sizeof(buffer)) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // recv returning 0 or a hard error ends reading for good.
    eof_ = true;  // end of stream, or the peer is gone
  }
}

// Records deferred by ServeWhileWaiting go first to keep their order. Checking the hold after each
// record lets a handler that queues much output pause the loop until the peer catches up.
void Channel::HandleBuffered() {
  while (!ended_ && !Held()) {
    Record record;
    if (!deferred_.empty()) {
      record = std::move(deferred_.front());
      deferred_.pop_front();
      if (handlers_.on_record) handlers_.on_record(record);
      HoldsTasks();
      continue;
    }
    const FrameReader::Status status = reader_.Next(&record);
    if (status == FrameReader::kBad) {
      End(true);
      return;
    }
    if (status == FrameReader::kNeedMore) {
      // Once the stream has ended and no whole frame remains, the channel ends as not broken, even
      // if a partial frame is left.
      if (eof_) End(false);
      return;
    }
    if (handlers_.on_record) handlers_.on_record(record);
    HoldsTasks();
  }
}

// A nested loop on the owner while it waits for |done|. Records that |urgent| takes are handled
// now; the rest are deferred in order for HandleBuffered. It returns on end, a bad frame, end of
// stream or a poll error, leaving these to the regular loop.
void Channel::ServeWhileWaiting(
    const std::function<bool(Record& record)>& urgent,
    const std::function<bool()>& done) {
  while (!done()) {
    if (ended_) return;
    {
      std::lock_guard<std::mutex> lock(out_mutex_);
      FlushLocked();
    }
    // What was read already comes first; the rest waits for the loop.
    bool took = false;
    bool bad = false;
    for (;;) {
      Record record;
      const FrameReader::Status status = reader_.Next(&record);
      if (status == FrameReader::kNeedMore) break;
      if (status == FrameReader::kBad) {
        bad = true;  // the loop ends the channel on its next turn
        break;
      }
      if (urgent(record))
        took = true;
      else
        deferred_.push_back(std::move(record));
    }
    if (bad || eof_) return;
    // A record that was taken may have made done() true, so that is checked again before polling.
    if (took) continue;
    pollfd p{fd_, static_cast<short>(POLLIN | (queued_.load() ? POLLOUT : 0)), 0};
    // The bound only makes a stop from another thread seen.
    const int n = ::poll(&p, 1, 200);
    if (n < 0 && errno != EINTR) return;
    if (n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) ReadAvailable();
  }
}

void Channel::End(bool broken) {
  // The exchange makes End run once. The handlers are moved out first, so none of them runs again,
  // even if on_end re-enters the channel.
  if (ended_.exchange(true)) return;
  tasks_.RemoveSource(owner_, this);
  Handlers handlers = std::move(handlers_);
  handlers_ = Handlers();
  if (handlers.on_end) handlers.on_end(broken);
}

}  // namespace cef_ipc
