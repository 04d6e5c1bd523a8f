// A write while another process holds the database's write lock waits for
// it and then succeeds. The other process is korvel_db_lock_holder; that the
// write met the lock and waited shows in SQLite's sleeps (Interposed.cpp).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "Interposed.h"
#include "TestSupport.h"
#include "korvel/DBManager.h"

extern char** environ;

namespace {

using namespace korvel_test;

// The holder process with a pipe to its standard input and one from its
// standard output.
struct Holder {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

Holder StartHolder(const fs::path& database) {
  int in[2];
  int out[2];
  Holder holder;
  if (pipe2(in, O_CLOEXEC) != 0) return holder;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return holder;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string program = KORVEL_DB_LOCK_HOLDER;
  std::string path = database.string();
  char* argv[] = {program.data(), path.data(), nullptr};
  if (posix_spawn(&holder.pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
    holder.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  holder.input = in[1];
  holder.output = out[0];
  return holder;
}

// Reads the holder's output up to its end.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    if (text.find('\n') != std::string::npos) return text;
  }
}

TEST(DBLockTest, AWriteWaitsForAnotherProcessesWriteLock) {
  TempDir tmp;
  const fs::path database = tmp / "shared.db";
  DBManager* db = DBManager::GetInstance();
  ASSERT_TRUE(db->initDataBase(database.string()));
  ASSERT_EQ(R"({"code":0,"rows":[],"changes":0,"lastInsertId":0})",
            db->excSql("CREATE TABLE t(who TEXT)"));

  Holder holder = StartHolder(database);
  ASSERT_LT(0, holder.pid);
  ASSERT_EQ("locked\n", ReadAll(holder.output));

  // The write, on a thread of its own, meets the lock and waits...
  const int sleepsBefore = interposed::SleepCalls();
  std::atomic<bool> answered{false};
  std::string answer;
  std::thread writer([&] {
    answer = db->excSql("INSERT INTO t(who) VALUES('page')");
    answered.store(true);
  });
  while (!answered.load() && interposed::SleepCalls() == sleepsBefore)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool waited = interposed::SleepCalls() != sleepsBefore;

  // ... until the holder commits and lets it go.
  EXPECT_EQ(1, write(holder.input, "c", 1));
  close(holder.input);
  writer.join();
  int status = 0;
  while (waitpid(holder.pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(holder.output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(waited);
  EXPECT_EQ(R"({"code":0,"rows":[],"changes":1,"lastInsertId":2})", answer);
  EXPECT_EQ(R"({"code":0,"rows":[{"who":"holder"},{"who":"page"}],"changes":0,"lastInsertId":2})",
            db->excSql("SELECT who FROM t ORDER BY rowid"));
  db->initDataBase(std::string());
}

}  // namespace
