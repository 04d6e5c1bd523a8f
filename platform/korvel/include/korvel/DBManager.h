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
  //   statements before the failing one have run and stay done; the text is
  //   not wrapped in a transaction (send BEGIN/COMMIT for that).
  // no database open:  {"code":1,"error":"database is not open"}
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
