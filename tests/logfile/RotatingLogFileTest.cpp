// A log file of bounded size that several writers, in one process or in
// several, append to: the newest lines stay, in at most about twice the
// rotation size, whoever moves the file aside.
#include "logfile/RotatingLogFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using logfile::RotatingLogFile;

namespace {

const uint64_t kSize = 4096;

class RotatingLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/logfile-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    path_ = dir_ + "/app.log";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(Read(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string Older() const { return RotatingLogFile::OlderPath(path_); }

  // "<writer> <n> <padding>\n", 64 bytes.
  static std::string Numbered(const std::string& writer, int n) {
    std::string line = writer + " " + std::to_string(n) + " ";
    return line + std::string(63 - line.size(), 'x') + "\n";
  }
  // Fills the file with numbered lines of |writer| until one more would
  // not fit.
  void FillUpTo(RotatingLogFile& log, const std::string& writer) {
    int n = 0;
    do {
      ASSERT_TRUE(log.Append(Numbered(writer, n++)));
    } while (fs::file_size(path_) + 64 <= kSize);
  }

  std::string dir_;
  std::string path_;
};

TEST_F(RotatingLogFileTest, KeepsTheNewestLinesInTwiceTheSize) {
  RotatingLogFile log(kSize);
  log.SetPath(path_);
  const int kLines = 1000;  // 64,000 bytes: about 15 rotations
  for (int n = 0; n < kLines; ++n) ASSERT_TRUE(log.Append(Numbered("w", n)));

  EXPECT_GE(log.rotations(), 14u);
  EXPECT_LE(fs::file_size(path_), kSize);
  // The older file was full when it was moved aside.
  EXPECT_LE(fs::file_size(Older()), kSize);
  EXPECT_GT(fs::file_size(Older()), kSize - 64);
  // Older then current: one run of whole lines that ends with the last.
  std::vector<std::string> kept = Lines(Older());
  for (const std::string& line : Lines(path_)) kept.push_back(line);
  ASSERT_FALSE(kept.empty());
  const int first = kLines - static_cast<int>(kept.size());
  for (size_t i = 0; i < kept.size(); ++i)
    ASSERT_EQ(Numbered("w", first + static_cast<int>(i)), kept[i] + "\n") << i;
}

// A writer that holds a file another writer has moved aside writes its next
// line to the new file; one that holds a file moved aside twice (removed)
// keeps no bytes of it on disk.
TEST_F(RotatingLogFileTest, AWriterFollowsTheFileAnotherMovedAside) {
  RotatingLogFile mover(kSize), idle(kSize);
  mover.SetPath(path_);
  idle.SetPath(path_);
  ASSERT_TRUE(idle.Append("idle 0\n"));
  // As another process that keeps the first file open.
  const int held = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);

  for (int n = 0; mover.rotations() < 1; ++n) ASSERT_TRUE(mover.Append(Numbered("mover", n)));
  ASSERT_TRUE(idle.Append("idle 1\n"));
  EXPECT_EQ(1u, idle.reopens());
  EXPECT_NE(std::string::npos, Read(path_).find("idle 1\n"));
  EXPECT_EQ(std::string::npos, Read(Older()).find("idle 1\n"));
  EXPECT_NE(std::string::npos, Read(Older()).find("idle 0\n"));

  for (int n = 0; mover.rotations() < 2; ++n) ASSERT_TRUE(mover.Append(Numbered("mover", n)));
  struct stat st;
  ASSERT_EQ(0, fstat(held, &st));
  EXPECT_EQ(0, st.st_nlink);
  EXPECT_EQ(0, st.st_size);
  close(held);
  EXPECT_LE(fs::file_size(Older()), kSize);
}

// A writer whose file is moved aside twice between its check and its write
// (another process wrote that much meanwhile) writes its line into a file
// that is gone, and then again into the file at the path.
TEST_F(RotatingLogFileTest, ALineWrittenIntoARemovedFileIsWrittenAgain) {
  RotatingLogFile mover(kSize), slow(kSize);
  mover.SetPath(path_);
  slow.SetPath(path_);
  ASSERT_TRUE(slow.Append("slow 0\n"));
  int hooked = 0;
  slow.SetTestHook([&](RotatingLogFile::Step step) {
    if (step != RotatingLogFile::Step::kWrite || hooked++) return;
    for (int n = 0; mover.rotations() < 2; ++n) ASSERT_TRUE(mover.Append(Numbered("mover", n)));
  });
  ASSERT_TRUE(slow.Append("slow 1\n"));

  EXPECT_EQ(2, hooked);
  EXPECT_EQ(1u, slow.reopens());
  const std::string current = Read(path_);
  ASSERT_GE(current.size(), 7u);
  EXPECT_EQ("slow 1\n", current.substr(current.size() - 7));
  EXPECT_EQ(std::string::npos, Read(Older()).find("slow"));
}

// Two writers find the file full at once: the one that moves it second
// finds it already moved and moves nothing, so no full file is lost.
TEST_F(RotatingLogFileTest, AFullFileIsMovedAsideOnce) {
  RotatingLogFile first(kSize), second(kSize);
  first.SetPath(path_);
  second.SetPath(path_);
  FillUpTo(first, "first");
  const std::string full = Read(path_);
  ASSERT_TRUE(second.Open());
  // |second| has found the file full; |first| moves it aside before
  // |second| gets to.
  second.SetTestHook([&](RotatingLogFile::Step step) {
    if (step == RotatingLogFile::Step::kMove) {
      ASSERT_TRUE(first.Append("first last\n"));
    }
  });
  ASSERT_TRUE(second.Append(Numbered("second", 0)));

  EXPECT_EQ(1u, first.rotations());
  EXPECT_EQ(0u, second.rotations());
  EXPECT_EQ(1u, second.reopens());
  EXPECT_EQ(full, Read(Older()));
  EXPECT_EQ("first last\n" + Numbered("second", 0), Read(path_));
}

// A writer of another process that is moving the file aside holds it
// locked; a second mover waits, then finds it moved.
TEST_F(RotatingLogFileTest, AMoverWaitsForAnotherMovingTheSameFile) {
  RotatingLogFile writer(kSize);
  writer.SetPath(path_);
  FillUpTo(writer, "writer");
  const std::string full = Read(path_);
  const int other = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(0, flock(other, LOCK_EX));

  std::atomic<bool> done{false};
  std::thread appending([&] {
    writer.Append("writer last\n");
    done = true;
  });
  // Whatever the time, the writer is still waiting for the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const bool waited = !done;
  // The other process moves the file aside, then lets go.
  const int moved = rename(path_.c_str(), Older().c_str());
  flock(other, LOCK_UN);
  close(other);
  appending.join();

  EXPECT_TRUE(waited);
  ASSERT_EQ(0, moved);
  EXPECT_EQ(0u, writer.rotations());
  EXPECT_EQ(1u, writer.reopens());
  EXPECT_EQ(full, Read(Older()));
  EXPECT_EQ("writer last\n", Read(path_));
}

TEST_F(RotatingLogFileTest, ALineLongerThanTheSizeIsCutToFit) {
  RotatingLogFile log(kSize);
  log.SetPath(path_);
  std::string line = std::string(3001, 'a');
  for (int i = 0; i < 2000; ++i) line += "\xc3\xa9";  // é
  line += "\n";
  ASSERT_TRUE(log.Append(line));
  ASSERT_TRUE(log.Append("next\n"));

  const std::string cut = Read(Older());
  EXPECT_LE(cut.size(), kSize);
  EXPECT_GT(cut.size(), kSize - 40);
  const std::string marker = "...[cut, " + std::to_string(line.size()) + " bytes]\n";
  ASSERT_GT(cut.size(), marker.size());
  EXPECT_EQ(marker, cut.substr(cut.size() - marker.size()));
  EXPECT_EQ(line.substr(0, cut.size() - marker.size()), cut.substr(0, cut.size() - marker.size()));
  // No character is cut in two: 3001 letters, then whole two-byte ones.
  EXPECT_EQ(1u, (cut.size() - marker.size()) % 2);
  EXPECT_EQ("next\n", Read(path_));
}

// Writers in several processes at once: the two files stay bounded, every
// line is whole, each writer's lines that are kept are its newest, in one
// run, and the last lines all of them wrote are there.
TEST_F(RotatingLogFileTest, ProcessesAppendingAtOnceKeepTheBound) {
  const int kWriters = 4;
  const int kLines = 3000;  // 192,000 bytes each: about 190 rotations in all
  const uint64_t kBigger = 4 * kSize;
  struct Shared {
    std::atomic<int> started;
    std::atomic<int> finished;
    std::atomic<uint64_t> rotations;
    std::atomic<uint64_t> reopens;
  };
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, memory);
  Shared* shared = new (memory) Shared{{0}, {0}, {0}, {0}};
  auto waitFor = [](std::atomic<int>& count, int value) {
    while (count.load() < value) std::this_thread::sleep_for(std::chrono::microseconds(100));
  };

  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      RotatingLogFile log(kBigger);
      log.SetPath(path_);
      const std::string name = "w" + std::to_string(w);
      bool ok = log.Append(Numbered(name, 0));
      // All hold the first file before any moves it.
      ++shared->started;
      waitFor(shared->started, kWriters);
      for (int n = 1; n < kLines; ++n) ok = log.Append(Numbered(name, n)) && ok;
      // The last lines, once all are done: at most one more move.
      ++shared->finished;
      waitFor(shared->finished, kWriters);
      ok = log.Append(name + " done\n") && ok;
      shared->rotations += log.rotations();
      shared->reopens += log.reopens();
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Many moves, and writers that found the file moved by another.
  EXPECT_GE(shared->rotations.load(), 40u);
  EXPECT_GE(shared->reopens.load(), static_cast<uint64_t>(kWriters - 1));
  munmap(memory, sizeof(Shared));

  // Past the size by at most a line of each other writer; the older file
  // also by the lines that were on their way when it was moved.
  EXPECT_LE(fs::file_size(path_), kBigger + kWriters * 64);
  EXPECT_LE(fs::file_size(Older()), kBigger + kWriters * 64);
  std::map<std::string, std::set<int>> kept;
  std::set<std::string> done;
  for (const std::string& file : {Older(), path_}) {
    for (const std::string& line : Lines(file)) {
      const size_t space = line.find(' ');
      ASSERT_NE(std::string::npos, space) << line;
      const std::string writer = line.substr(0, space);
      if (line == writer + " done") {
        done.insert(writer);
        continue;
      }
      const int n = std::atoi(line.c_str() + space + 1);
      ASSERT_EQ(Numbered(writer, n), line + "\n");
      kept[writer].insert(n);
    }
  }
  EXPECT_EQ(static_cast<size_t>(kWriters), done.size());
  // (A writer that finished early may have none left.)
  ASSERT_FALSE(kept.empty());
  for (const auto& [writer, numbers] : kept) {
    EXPECT_EQ(kLines - 1, *numbers.rbegin()) << writer;
    EXPECT_EQ(static_cast<size_t>(kLines - *numbers.begin()), numbers.size()) << writer;
  }
}

}  // namespace
