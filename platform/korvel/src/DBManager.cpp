#include "korvel/DBManager.h"

#include <sqlite3.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <new>

#include "korvel/StringUtil.h"

namespace {

struct StatementFinalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

std::string Base64(const unsigned char* data, size_t size) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < size; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (i < size) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (i + 1 < size) v |= uint32_t{data[i + 1]} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string ErrorJson(const std::string& message) {
  return "{\"code\":1,\"error\":\"" + StringUtil::JsonEscape(message) + "\"}";
}

void AppendValue(std::string& out, sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      out.append(std::to_string(sqlite3_column_int64(stmt, column)));
      return;
    case SQLITE_FLOAT: {
      double v = sqlite3_column_double(stmt, column);
      if (!std::isfinite(v)) {
        out.append("null");  // JSON has no infinities
        return;
      }
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof(buf), v);
      out.append(buf, res.ptr);
      return;
    }
    case SQLITE_TEXT: {
      const unsigned char* text = sqlite3_column_text(stmt, column);
      int size = sqlite3_column_bytes(stmt, column);
      out.push_back('"');
      if (text) {
        out.append(StringUtil::JsonEscape(
            std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size))));
      }
      out.push_back('"');
      return;
    }
    case SQLITE_BLOB: {
      const void* blob = sqlite3_column_blob(stmt, column);
      int size = sqlite3_column_bytes(stmt, column);
      out.push_back('"');
      if (blob) out.append(Base64(static_cast<const unsigned char*>(blob), size));
      out.push_back('"');
      return;
    }
    default:
      out.append("null");
      return;
  }
}

// Runs the statements of `sql` in order. On success `rows` holds the rows of
// the last statement with result columns; on failure `error` holds SQLite's
// message and the statements after the failing one have not run.
bool RunStatements(sqlite3* db, const std::string& sql, std::string& rows, std::string& error) {
  const char* tail = sql.data();
  const char* end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    size_t left = static_cast<size_t>(end - tail);
    int rc = sqlite3_prepare_v2(db, tail, left > INT_MAX ? INT_MAX : static_cast<int>(left), &raw,
                                &next);
    StatementPtr stmt(raw);
    if (rc != SQLITE_OK) {
      error = sqlite3_errmsg(db);
      return false;
    }
    if (!next || next <= tail) {
      // No progress: the rest would be skipped while the text answered done.
      error = "the text could not be read to its end";
      return false;
    }
    tail = next;
    if (!stmt) continue;  // only white space or a comment

    const int columns = sqlite3_column_count(stmt.get());
    std::string current = "[";
    bool first_row = true;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      if (columns == 0) continue;
      if (!first_row) current.push_back(',');
      first_row = false;
      current.push_back('{');
      for (int c = 0; c < columns; ++c) {
        if (c) current.push_back(',');
        const char* name = sqlite3_column_name(stmt.get(), c);
        current.push_back('"');
        current.append(StringUtil::JsonEscape(name ? name : ""));
        current.append("\":");
        AppendValue(current, stmt.get(), c);
      }
      current.push_back('}');
    }
    if (rc != SQLITE_DONE) {
      error = sqlite3_errmsg(db);
      return false;
    }
    if (columns > 0) rows = current + "]";
  }
  return true;
}

}  // namespace

void DBManager::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

DBManager::DBManager() = default;
DBManager::~DBManager() = default;

DBManager* DBManager::GetInstance() {
  // Built in static storage and never destroyed: other threads may still use it
  // while the process exits.
  alignas(DBManager) static unsigned char storage[sizeof(DBManager)];
  static DBManager* const instance = new (storage) DBManager();
  return instance;
}

bool DBManager::initDataBase(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  db_.reset();
  if (path.empty()) return false;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  db_.reset(raw);  // a failed open still hands back a handle to close
  if (rc != SQLITE_OK) {
    db_.reset();
    return false;
  }
  // Another process (or an earlier instance) may hold a lock for a moment.
  sqlite3_busy_timeout(db_.get(), 5000);
  return true;
}

std::string DBManager::excSql(const std::string& sql) {
  std::lock_guard<std::mutex> lock(mu_);
  sqlite3* db = db_.get();
  if (!db) return ErrorJson("database is not open");
  // SQLite stops reading a text at a NUL byte; nothing of such a text runs.
  if (sql.find('\0') != std::string::npos) return ErrorJson("the text holds a NUL byte");

  const sqlite3_int64 changes_before = sqlite3_total_changes64(db);
  std::string rows = "[]";
  std::string error;
  const bool ran = RunStatements(db, sql, rows, error);
  // Every page shares this connection: a transaction that outlived its text
  // would take in the writes of every later text, answered as done and lost
  // when it is never committed. It ends with its text.
  if (!sqlite3_get_autocommit(db)) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (ran) return ErrorJson("the text left its transaction open; it was rolled back");
  }
  if (!ran) return ErrorJson(error);

  std::string out = "{\"code\":0,\"rows\":";
  out.append(rows);
  out.append(",\"changes\":");
  out.append(std::to_string(sqlite3_total_changes64(db) - changes_before));
  out.append(",\"lastInsertId\":");
  out.append(std::to_string(sqlite3_last_insert_rowid(db)));
  out.push_back('}');
  return out;
}
