// The renderer program on its own, and the framing of the pipe.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "heap_bytes.h"
#include "libcef/common/ipc_channel.h"
#include "libcef/common/task_system.h"

extern char** environ;

namespace renderer_test {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Starts the test renderer program with |args|; its standard output goes to
// |out_fd| when given.
pid_t Spawn(const std::vector<std::string>& args, int* out_fd = nullptr) {
  std::vector<std::string> all = args;
  all.insert(all.begin(), CEF_TEST_RENDERER);
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  if (out_fd) {
    if (::pipe(pipe_fds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  }
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, CEF_TEST_RENDERER, &actions, nullptr,
                             argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out_fd) {
    ::close(pipe_fds[1]);
    *out_fd = pipe_fds[0];
  }
  return rc == 0 ? pid : -1;
}

// Waits for |pid| (a child, or an orphan this process reaps) to end;
// answers its wait status, or -1 on timeout.
int WaitFor(pid_t pid, int timeout_ms) {
  const int64_t end = NowMs() + timeout_ms;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 || NowMs() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Reads |fd| until a whole line has arrived; empty on timeout or end.
std::string ReadLine(int fd, int timeout_ms) {
  std::string text;
  const int64_t end = NowMs() + timeout_ms;
  while (text.find('\n') == std::string::npos) {
    const int64_t left = end - NowMs();
    if (left <= 0) return std::string();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) return std::string();
    text.append(buffer, static_cast<size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}

TEST(RendererProgramTest, StartedByHandOrAsAnotherKindItEndsAtOnce) {
  const std::vector<std::vector<std::string>> cases = {
      {"--type=renderer"},                          // no browser to serve
      {"--type=renderer", "--renderer-channel=1"},  // not a socket
      {"--type=gpu-process"},
      {"--type=utility"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const pid_t pid = Spawn(args);
    ASSERT_GT(pid, 0);
    const int status = WaitFor(pid, 10000);
    ASSERT_NE(-1, status);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
}

TEST(RendererProgramTest, ARendererEndsWhenItsBrowserProcessGoesAway) {
  // The renderer is a grandchild; once its parent dies this process
  // inherits it and can see it end.
  ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
  char dir_pattern[] = "/tmp/cef_renderer_parent.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir_pattern));
  const std::string page = std::string(dir_pattern) + "/page.html";
  std::ofstream(page) << "<script>console.log('hi')</script>";

  // The program as a browser process of its own, with no helper named: it
  // is its own renderer.
  int out = -1;
  const pid_t browser = Spawn({"file://" + page}, &out);
  ASSERT_GT(browser, 0);
  const std::string line = ReadLine(out, 20000);
  ::close(out);
  ASSERT_EQ(0u, line.find("renderer ")) << line;
  const pid_t renderer = static_cast<pid_t>(std::atoi(line.c_str() + 9));
  ASSERT_GT(renderer, 0);
  EXPECT_EQ(0, ::kill(renderer, 0));

  ASSERT_EQ(0, ::kill(browser, SIGKILL));
  EXPECT_NE(-1, WaitFor(browser, 10000));
  EXPECT_NE(-1, WaitFor(renderer, 10000)) << "the renderer outlived its browser";
  EXPECT_NE(0, ::kill(renderer, 0));

  ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 0));
  std::remove(page.c_str());
  ::rmdir(dir_pattern);
}

// ---- framing -----------------------------------------------------------------

TEST(FramingTest, FramesSurviveAnySplitAndBadLengthsAreRefused) {
  std::string stream;
  for (int i = 0; i < 3; ++i) {
    cef_ipc::Record r;
    r.kind = static_cast<uint8_t>(cef_ipc::kConsoleMessage + i);
    r.browser_id = 100 + i;
    r.payload = std::string(static_cast<size_t>(i * 1000), static_cast<char>('a' + i));
    stream += cef_ipc::EncodeFrame(r);
  }
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{9}, size_t{4096}}) {
    SCOPED_TRACE(chunk);
    cef_ipc::FrameReader reader;
    std::vector<cef_ipc::Record> got;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      reader.Append(stream.data() + at, std::min(chunk, stream.size() - at));
      cef_ipc::Record r;
      while (reader.Next(&r) == cef_ipc::FrameReader::kFrame) got.push_back(r);
    }
    ASSERT_EQ(3u, got.size());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(cef_ipc::kConsoleMessage + i, got[i].kind);
      EXPECT_EQ(100 + i, got[i].browser_id);
      EXPECT_EQ(static_cast<size_t>(i * 1000), got[i].payload.size());
    }
  }

  // A length beyond the cap is refused before anything is allocated for it.
  const char huge[9] = {'\xff', '\xff', '\xff', '\x7f', 16, 1, 0, 0, 0};
  cef_ipc::FrameReader reader;
  reader.Append(huge, sizeof(huge));
  cef_ipc::Record r;
  EXPECT_EQ(cef_ipc::FrameReader::kBad, reader.Next(&r));
  // A header alone is not a frame yet.
  cef_ipc::FrameReader partial;
  partial.Append(huge + 4, 5);
  EXPECT_EQ(cef_ipc::FrameReader::kNeedMore, partial.Next(&r));
  // A payload that is not a list decodes to nothing.
  EXPECT_EQ(nullptr, cef_ipc::DecodeList("\x09\x01"));
  EXPECT_EQ(nullptr, cef_ipc::DecodeList(""));
}

TEST(ChannelTest, SendersOnManyThreadsNeverInterleaveFrames) {
  // A task system of the test's own: its IO thread owns the channel; the
  // senders are threads outside it, so they write at once or wait for
  // room.
  cef_runtime::TaskSystem tasks;
  tasks.Start();
  int sv[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  std::shared_ptr<cef_ipc::Channel> channel =
      cef_ipc::Channel::Open(tasks, TID_IO, sv[0], {}, false);
  ASSERT_TRUE(channel);
  const int kThreads = 4;
  const int kFrames = 200;
  std::thread reader_thread;
  std::vector<cef_ipc::Record> got;
  reader_thread = std::thread([&] {
    cef_ipc::FrameReader reader;
    char buffer[8192];
    while (got.size() < static_cast<size_t>(kThreads * kFrames)) {
      const ssize_t n = ::read(sv[1], buffer, sizeof(buffer));
      if (n <= 0) break;
      reader.Append(buffer, static_cast<size_t>(n));
      cef_ipc::Record r;
      while (reader.Next(&r) == cef_ipc::FrameReader::kFrame) got.push_back(r);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&channel, t] {
      for (int i = 0; i < kFrames; ++i) {
        cef_ipc::Record r;
        r.kind = cef_ipc::kProcessMessage;
        r.browser_id = t;
        r.payload = std::to_string(i) + std::string(3000, static_cast<char>('a' + t));
        ASSERT_TRUE(channel->Send(r));
      }
    });
  }
  for (auto& w : writers) w.join();
  reader_thread.join();
  ASSERT_EQ(static_cast<size_t>(kThreads * kFrames), got.size());
  std::vector<int> next(kThreads, 0);
  for (const auto& r : got) {
    ASSERT_GE(r.browser_id, 0);
    ASSERT_LT(r.browser_id, kThreads);
    EXPECT_EQ(std::to_string(next[r.browser_id]++) +
                  std::string(3000, static_cast<char>('a' + r.browser_id)),
              r.payload);
  }
  channel->Stop();
  channel = nullptr;
  tasks.Stop();
  ::close(sv[1]);
}

// The calling thread's processor time.
int64_t ThreadMicros() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// A channel whose peer never reads (or reads only when told), served by the
// IO thread of a task system of the test's own, on its manual clock.
class WatchedChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks_.Start();
    tasks_.UseManualClock(true);
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv_));
    cef_ipc::Channel::Handlers handlers;
    handlers.on_hung = [this] { ++hung_; };
    channel_ = cef_ipc::Channel::Open(tasks_, TID_IO, sv_[0], handlers, false);
    ASSERT_TRUE(channel_);
  }
  void TearDown() override {
    if (channel_) channel_->Stop();
    channel_ = nullptr;
    tasks_.Stop();
    ::close(sv_[1]);
  }
  // Sends as the owner does, inside one of its tasks.
  bool SendOnOwner(const std::string& payload) {
    bool ok = false;
    tasks_.RunAndWait(TID_IO, [&] { ok = channel_->Send(cef_ipc::kProcessMessage, 1, payload); });
    return ok;
  }
  // Lets the owner run what is due on the manual clock.
  void Settle() { tasks_.RunAndWait(TID_IO, [] {}); }
  // The peer takes everything it has been written so far.
  size_t Drain() {
    size_t taken = 0;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(sv_[1], buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n <= 0) return taken;
      taken += static_cast<size_t>(n);
    }
  }

  cef_runtime::TaskSystem tasks_;
  int sv_[2] = {-1, -1};
  std::atomic<int> hung_{0};
  std::shared_ptr<cef_ipc::Channel> channel_;
};

TEST_F(WatchedChannelTest, APeerThatTakesNothingForAWhileIsHung) {
  const std::string payload(64 << 10, 'x');
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(SendOnOwner(payload));  // 4 MiB
  ASSERT_GT(channel_->queued(), cef_ipc::Channel::kHighWater);
  tasks_.AdvanceClock(cef_ipc::Channel::kHungAfterMs - 1);
  Settle();
  EXPECT_EQ(0, hung_.load());

  // The peer takes what it was written: the while starts again once the
  // owner has written more. After each of its tasks the owner writes until
  // the socket takes no more, so no write comes later, at another time.
  const size_t queued = channel_->queued();
  ASSERT_GT(Drain(), 0u);
  Settle();
  ASSERT_LT(channel_->queued(), queued);
  ASSERT_GT(channel_->queued(), cef_ipc::Channel::kHighWater);
  tasks_.AdvanceClock(cef_ipc::Channel::kHungAfterMs - 1);
  Settle();
  EXPECT_EQ(0, hung_.load());
  EXPECT_FALSE(channel_->hung());

  tasks_.AdvanceClock(1);
  Settle();
  EXPECT_EQ(1, hung_.load());
  EXPECT_TRUE(channel_->hung());
  // What waited is given back, and nothing more is taken.
  EXPECT_EQ(0u, channel_->queued());
  EXPECT_FALSE(SendOnOwner(payload));
  EXPECT_FALSE(channel_->Send(cef_ipc::kProcessMessage, 1, payload));
  tasks_.AdvanceClock(cef_ipc::Channel::kHungAfterMs);
  Settle();
  EXPECT_EQ(1, hung_.load());
}

TEST_F(WatchedChannelTest, AQueueNeverOutgrowsItsBound) {
  // The clock never moves: only the bound can end this.
  const std::string payload(256 << 10, 'x');
  const size_t before = LiveHeapBytes();
  size_t peak = before;
  size_t accepted = 0;
  // No send that was taken spent 200 ms: each copies its own record, never
  // the queue before it. (Counted in the thread's own time, which a loaded
  // machine does not stretch. The send that finds the peer hung also lets
  // the queue go, which a sanitizer's build makes slow.)
  int64_t slowest_us = 0;
  tasks_.RunAndWait(TID_IO, [&] {
    for (size_t offered = 0; offered < 2 * cef_ipc::Channel::kMaxQueued;
         offered += payload.size()) {
      const int64_t start = ThreadMicros();
      const bool ok = channel_->Send(cef_ipc::kProcessMessage, 1, payload);
      peak = std::max(peak, LiveHeapBytes());
      if (!ok) break;
      slowest_us = std::max(slowest_us, ThreadMicros() - start);
      accepted += payload.size() + cef_ipc::kFrameHeaderSize;
    }
  });
  EXPECT_EQ(1, hung_.load());
  EXPECT_EQ(0u, channel_->queued());
  EXPECT_LE(accepted, cef_ipc::Channel::kMaxQueued + (4u << 20));  // and what the socket took
  EXPECT_GE(accepted, cef_ipc::Channel::kMaxQueued - payload.size());
  EXPECT_LT(peak - before, cef_ipc::Channel::kMaxQueued + (8u << 20)) << before << " before";
  EXPECT_LT(LiveHeapBytes(), before + (1u << 20));
  EXPECT_LT(slowest_us, 200000);
}

TEST_F(WatchedChannelTest, APeerThatReadsDuringTheOwnersLongTaskIsNotHung) {
  // One task of the owner offers twice the bound while the peer takes what
  // reaches the socket after each send: the owner writes during its task, so
  // the queue stays small and the peer is never taken for hung.
  const std::string payload(64 << 10, 'x');
  size_t taken = 0;
  size_t most_queued = 0;
  bool all_sent = true;
  tasks_.RunAndWait(TID_IO, [&] {
    for (size_t offered = 0; offered < 2 * cef_ipc::Channel::kMaxQueued;
         offered += payload.size()) {
      if (!channel_->Send(cef_ipc::kProcessMessage, 1, payload)) {
        all_sent = false;
        break;
      }
      most_queued = std::max(most_queued, channel_->queued());
      taken += Drain();
    }
  });
  EXPECT_TRUE(all_sent);
  EXPECT_LT(most_queued, 2 * cef_ipc::Channel::kHighWater);
  // The rest reaches the peer too. (The owner may be writing while the peer
  // reads, so what it says is queued is not added to what was taken.)
  const size_t records = 2 * cef_ipc::Channel::kMaxQueued / payload.size();
  const size_t expected = records * (payload.size() + cef_ipc::kFrameHeaderSize);
  for (int turn = 0; turn < 100000 && taken < expected && !channel_->hung(); ++turn) {
    Settle();
    taken += Drain();
  }
  EXPECT_EQ(expected, taken);
  EXPECT_EQ(0, hung_.load());
  EXPECT_FALSE(channel_->hung());
}

}  // namespace
}  // namespace renderer_test
