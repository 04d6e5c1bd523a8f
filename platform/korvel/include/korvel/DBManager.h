#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "korvel/Export.h"

struct sqlite3;

// The process's one SQLite database connection. All members are thread-safe:
// one mutex guards the connection, so statements of different threads run one
// after another.
class KORVEL_EXPORT DBManager {
 public:
  // The one instance; made on first use (thread-safe) and never freed.
  static DBManager* GetInstance();

  // Opens (creating if missing) the database file at `path` (UTF-8;
  // ":memory:" gives a private in-memory database). A database that was open is
  // closed first. True when the new one is open; an empty path or an open
  // failure leaves no database open.
  bool initDataBase(const std::string& path);

  // Runs one or more SQL statements, in order, and answers a JSON text:
  //
  // success:  {"code":0,"rows":[{"col":value,...},...],"changes":N,"lastInsertId":M}
  //   rows     the rows of the last statement that has result columns (a
  //            SELECT, or anything with RETURNING), [] when there is none;
  //            columns keep the statement's order and names
  //   values   INTEGER and REAL as JSON numbers (non-finite reals as null),
  //            TEXT as a JSON string, NULL as null, BLOB as a base64 string
  //   changes  rows inserted, updated or deleted by the whole text (work done
  //            by triggers included)
  //   lastInsertId  the connection's last inserted rowid
  // failure:  {"code":1,"error":"<SQLite's message>"}
  //   the statements after the failing one do not run. The text is not
  //   wrapped in a transaction (send BEGIN/COMMIT for that): statements
  //   before the failing one that ran outside a transaction stay done, and a
  //   transaction that the text opened and did not close is rolled back, as
  //   the text failed as a whole.
  // A transaction never outlives its text, since every caller shares this one
  // connection: a text that opens one (BEGIN, or SAVEPOINT outside a
  // transaction) and leaves it open without an error fails too, its
  // transaction rolled back:
  //           {"code":1,"error":"the text left its transaction open; it was rolled back"}
  // a text holding a NUL byte runs nothing:
  //           {"code":1,"error":"the text holds a NUL byte"}
  // no database open:  {"code":1,"error":"database is not open"}
  //
  // A write lock held by another connection or process is waited for, up to
  // 5 seconds; then the text fails with "database is locked".
  //
  // Strings are escaped with StringUtil::JsonEscape, so the text can also be
  // placed in a script literal.
  std::string excSql(const std::string& sql);

  DBManager(const DBManager&) = delete;
  DBManager& operator=(const DBManager&) = delete;

 private:
  DBManager();
  ~DBManager();
  struct Closer {
    void operator()(sqlite3* db) const;
  };

  std::mutex mu_;
  std::unique_ptr<sqlite3, Closer> db_;
};
