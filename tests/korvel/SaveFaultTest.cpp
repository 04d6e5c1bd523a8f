// Saves and copies that fail, are stopped or are killed midway: the target
// holds its old content or the new one whole, a failure is answered as one,
// and nothing is left in the folder that the next save does not clear. The
// faults and the stops come from Interposed.cpp; a save that is stopped or
// killed runs in a child process.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "Interposed.h"
#include "TestSupport.h"
#include "korvel/FileUtil.h"

namespace {

using namespace korvel_test;

const size_t kSize = 1 << 20;

// Runs |write| once for each writer and each of the two ways the new content
// is made: as a file without a name, or, where the file system makes none,
// with its temporary name from the start. Each time |folder| holds the file
// "target.bin" with the content "old", and |content| is kSize bytes.
void ForEachWriterAndWay(const std::function<void(const TempDir& folder, const fs::path& target,
                                                  const NewContent& content, bool unnamed)>& write) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    ForEachWriter(std::string(kSize, 'n'), [&](const TempDir& folder, const NewContent& content) {
      const fs::path target = folder / "target.bin";
      WriteFile(target, "old");
      write(folder, target, content, unnamed);
    });
  }
}

// Turns the faults off when a case ends, however it ends.
struct NoFaultsAfter {
  ~NoFaultsAfter() {
    interposed::RefuseUnnamedFiles(false);
    interposed::FailNextClose(0);
  }
};

// Runs |write| in a child process that first calls |prepare|; the child's
// exit status is |write|'s answer. A child still there when the case ends,
// however it ends, is killed and reaped.
class Child {
 public:
  Child(const std::function<void()>& prepare, const std::function<int()>& write)
      : pid_(fork()) {
    if (pid_ == 0) {
      prepare();
      _exit(write());
    }
  }
  ~Child() {
    if (pid_ <= 0 || ended_) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  void Signal(int signal) { kill(pid_, signal); }

  // The child's next wait status: stopped or ended.
  int NextStatus() {
    int status = 0;
    while (waitpid(pid_, &status, WUNTRACED) < 0) {
      if (errno != EINTR) return -1;
    }
    ended_ = WIFEXITED(status) || WIFSIGNALED(status);
    return status;
  }

 private:
  const pid_t pid_;
  bool ended_ = false;
};

std::string Describe(int status) {
  if (WIFSTOPPED(status)) return "stopped";
  if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// The names that a save gives its new content while it writes it.
bool IsSaveName(const std::string& name) { return name.rfind(".korvel-save-", 0) == 0; }

// Killed in the middle of its write, a save leaves the target as it was, and
// what it wrote is gone with the next save.
TEST(SaveFaultTest, AKilledSaveNeverTearsTheTargetAndTheNextSaveClearsUp) {
  ForEachWriterAndWay([](const TempDir& tmp, const fs::path& target, const NewContent& content,
                         bool unnamed) {
    Child child(
        [unnamed] {
          interposed::RefuseUnnamedFiles(!unnamed);
          interposed::StopWritingAfter(kSize / 4);
        },
        [&] { return content.WriteTo(target); });
    ASSERT_TRUE(child.started());
    ASSERT_EQ("stopped", Describe(child.NextStatus()));

    // Stopped with a quarter written, then killed.
    for (int signal : {0, SIGKILL}) {
      SCOPED_TRACE(signal ? "killed" : "stopped");
      if (signal) {
        child.Signal(signal);
        EXPECT_EQ("killed by 9", Describe(child.NextStatus()));
      }
      EXPECT_EQ("old", ReadFile(target).substr(0, 16));
      const std::vector<std::string> names = Listing(tmp.path());
      ASSERT_EQ(unnamed ? 1u : 2u, names.size());
      EXPECT_EQ("target.bin", names.back());
      if (!unnamed) {
        EXPECT_TRUE(IsSaveName(names.front())) << names.front();
      }
    }

    ASSERT_EQ(0, FileUtil::SaveFile(W(target), "last"));
    EXPECT_EQ(std::vector<std::string>{"target.bin"}, Listing(tmp.path()));
    EXPECT_EQ("last", ReadFile(target));
  });
}

// A save into the folder beside a save in another process lets that one
// complete: it leaves the other's file alone while it is locked, and one
// that it took before its writer locked it is made anew by that writer.
TEST(SaveFaultTest, ASaveBesideAnotherProcesssSaveLetsItComplete) {
  struct Case {
    const char* what;
    void (*stop)();
    bool kept;  // the stopped save's file is still there after the other save
  } cases[] = {
      {"stopped while it writes", [] { interposed::StopWritingAfter(kSize / 4); }, true},
      {"stopped before it locks its file", [] { interposed::StopBeforeNextLock(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path target = tmp / "target.bin";
    WriteFile(target, "old");
    const std::string bytes(kSize, 'n');
    Child child(
        [&c] {
          interposed::RefuseUnnamedFiles(true);
          c.stop();
        },
        [&] { return FileUtil::SaveFile(W(target), bytes); });
    ASSERT_TRUE(child.started());
    ASSERT_EQ("stopped", Describe(child.NextStatus()));
    const std::vector<std::string> made = Listing(tmp.path());
    ASSERT_EQ(2u, made.size());
    ASSERT_TRUE(IsSaveName(made.front())) << made.front();

    ASSERT_EQ(0, FileUtil::SaveFile(W(tmp / "other"), "x"));
    std::vector<std::string> expected = {"other", "target.bin"};
    if (c.kept) expected.insert(expected.begin(), made.front());
    EXPECT_EQ(expected, Listing(tmp.path()));

    child.Signal(SIGCONT);
    EXPECT_EQ("exited 0", Describe(child.NextStatus()));
    EXPECT_TRUE(ReadFile(target) == bytes);
    EXPECT_EQ((std::vector<std::string>{"other", "target.bin"}), Listing(tmp.path()));
  }
}

// A write that fails (here at the file-size limit, EFBIG) is answered with
// its error, and the target and the folder stay as they were.
TEST(SaveFaultTest, AFailedWriteIsAnsweredAndChangesNothing) {
  ForEachWriterAndWay([](const TempDir& tmp, const fs::path& target, const NewContent& content,
                         bool unnamed) {
    Child child(
        [unnamed] {
          interposed::RefuseUnnamedFiles(!unnamed);
          // Past the limit a write fails with EFBIG rather than killing.
          signal(SIGXFSZ, SIG_IGN);
          const struct rlimit limit = {kSize / 4, kSize / 4};
          setrlimit(RLIMIT_FSIZE, &limit);
        },
        [&] { return content.WriteTo(target); });
    ASSERT_TRUE(child.started());
    EXPECT_EQ("exited " + std::to_string(EFBIG), Describe(child.NextStatus()));
    EXPECT_EQ("old", ReadFile(target));
    EXPECT_EQ(std::vector<std::string>{"target.bin"}, Listing(tmp.path()));
  });
}

// A late write error that only close() reports is answered too, and the
// new content, which has its temporary name by then, is removed.
TEST(SaveFaultTest, ACloseErrorIsAnsweredAndChangesNothing) {
  ForEachWriterAndWay([](const TempDir& tmp, const fs::path& target, const NewContent& content,
                         bool unnamed) {
    NoFaultsAfter noFaults;
    interposed::RefuseUnnamedFiles(!unnamed);
    interposed::FailNextClose(EIO);
    EXPECT_EQ(EIO, content.WriteTo(target));
    EXPECT_EQ("old", ReadFile(target));
    EXPECT_EQ(std::vector<std::string>{"target.bin"}, Listing(tmp.path()));
  });
}

}  // namespace
