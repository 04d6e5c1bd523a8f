// Holds a write lock on a database for the tests: another process, as a
// second copy of the client would be.
//
//   korvel_db_lock_holder <database>
//
// Begins a write transaction and adds the row ('holder') to the table t(who),
// prints "locked" once it holds the lock, waits for a byte (or the end) on its
// standard input, then commits. Exit status 0 when all of it went well.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 3;
  if (sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO t(who) VALUES('holder');", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "holder: %s\n", sqlite3_errmsg(db));
    return 4;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  char go = 0;
  (void)!read(STDIN_FILENO, &go, 1);
  const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : 5;
}
