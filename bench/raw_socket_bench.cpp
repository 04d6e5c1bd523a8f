/*
 * Measures how fast two processes can exchange 64-byte messages over a Unix socketpair, with
 * nothing else in between. RunRawSocketBench forks a child that runs EchoPeer, then the parent
 * times strict write-then-read round trips (Sequence) and pipelined bursts (Burst) against it.
 * Sequence samples are mean times per round trip over a batch, while each burst gives one sample
 * for its whole duration. After a warm-up, each round runs one block of sequence batches and then
 * one burst of every requested size. Closing the parent's end makes the child's read return 0, so
 * it exits and is reaped.
 */
#include "raw_socket_bench.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace bench {

namespace {

// Writes until every byte is out, retrying on EINTR; returns false on an error or a zero-byte
// write.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The same for reads; false also when the stream ends early, so a peer that exits mid-message ends
// the caller.
bool ReadAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The peer: answers every whole message with one write of its own.
[[noreturn]] void EchoPeer(int fd) {
  char buffer[64 * 1024];
  size_t held = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer + held, sizeof(buffer) - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(0);
    held += static_cast<size_t>(n);
    size_t at = 0;
    // Echoes every whole message held. A partial tail is moved to the front and completed by later
    // reads: with 150 bytes held, two messages go back and 22 bytes stay.
    for (; held - at >= kRawMessageSize; at += kRawMessageSize)
      if (!WriteAll(fd, buffer + at, kRawMessageSize)) _exit(1);
    std::memmove(buffer, buffer + at, held - at);
    held -= at;
  }
}

bool Sequence(int fd, int perBatch, int batches, Series& out) {
  char message[kRawMessageSize];
  std::memset(message, 'm', sizeof(message));
  char answer[kRawMessageSize];
  for (int b = 0; b < batches; ++b) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < perBatch; ++i) {
      if (!WriteAll(fd, message, sizeof(message)) || !ReadAll(fd, answer, sizeof(answer)))
        return false;
    }
    // The batch time is divided by perBatch, giving the mean microseconds per round trip.
    out.micros.push_back(MicrosBetween(start, Clock::now()) / perBatch);
  }
  return true;
}

// Writes |count| messages as fast as the socket takes them, one write each,
// while reading the answers.
bool Burst(int fd, int count, Series& out) {
  char message[kRawMessageSize];
  std::memset(message, 'b', sizeof(message));
  char buffer[64 * 1024];
  // count × 64 bytes: 100,000 messages give 6,400,000 bytes.
  const size_t expected = static_cast<size_t>(count) * kRawMessageSize;
  // Tracks every byte sent, so sent % kRawMessageSize is where the partly sent message stands.
  size_t sent = 0;  // bytes of whole messages plus a part
  size_t received = 0;
  const Clock::time_point start = Clock::now();
  while (received < expected) {
    // POLLOUT is asked for only while bytes are left to send; the loop ends only once every answer
    // byte is back.
    pollfd p{fd, static_cast<short>(POLLIN | (sent < expected ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
    if ((p.revents & POLLOUT) && sent < expected) {
      for (;;) {
        // Resumes a message that a short send left partly sent.
        const size_t offset = sent % kRawMessageSize;
        const ssize_t n = ::send(fd, message + offset, kRawMessageSize - offset,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        // Stops at EAGAIN or an error; poll reports when the socket takes more.
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
        if (sent == expected) break;
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      // 0 means the peer closed before every answer arrived.
      if (n == 0) return false;
      if (n > 0) received += static_cast<size_t>(n);
    }
  }
  out.micros.push_back(MicrosBetween(start, Clock::now()));
  return true;
}

}  // namespace

RawResult RunRawSocketBench(const RawOptions& options) {
  RawResult result;
  result.sequence.name = "raw socketpair, one at a time (per round trip)";
  for (int count : options.burstCounts)
    result.bursts[count].name = "raw socketpair, burst of " + std::to_string(count);
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    result.error = std::string("socketpair: ") + std::strerror(errno);
    return result;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.error = std::string("fork: ") + std::strerror(errno);
    ::close(sv[0]);
    ::close(sv[1]);
    return result;
  }
  // The child keeps sv[1]; EchoPeer never returns, since it exits.
  if (pid == 0) {
    ::close(sv[0]);
    EchoPeer(sv[1]);
  }
  ::close(sv[1]);
  const int fd = sv[0];
  bool ok = Sequence(fd, options.perBatch, 2, result.sequence);
  // Two batches warm up the path and are discarded.
  result.sequence.micros.clear();  // warm-up
  Series ignored;
  // A 1,000-message burst also warms up; its sample is dropped.
  ok = ok && Burst(fd, 1000, ignored);
  // The kinds take turns, as the other measures do.
  const int rounds = std::max(1, options.bursts);
  // The batches are split over the rounds, e.g. 200 / 7 gives 28 per round, 196 in all.
  const int batchesPerRound = std::max(1, options.batches / rounds);
  for (int round = 0; ok && round < rounds; ++round) {
    ok = Sequence(fd, options.perBatch, batchesPerRound, result.sequence);
    for (int count : options.burstCounts)
      ok = ok && Burst(fd, count, result.bursts[count]);
  }
  if (!ok) result.error = "the echoing peer stopped answering";
  ::close(fd);
  int status = 0;
  // Reaps the child, retrying when a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace bench
