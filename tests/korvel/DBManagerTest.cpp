/*
 * Exercises the DBManager singleton. Each fixture test opens a fresh database file in a temporary
 * folder, and TearDown leaves no database open by reopening with an empty path. excSql takes a
 * text of one or more SQL statements and answers JSON: either code 0 with rows, changes and
 * lastInsertId, or code 1 with an error message. ReadElsewhere opens a second read-only connection
 * to the same file, showing what another process would see. That shows whether work really reached
 * the file and whether a transaction was left open.
 */
#include "korvel/DBManager.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace korvel_test;

class DBManagerTest : public ::testing::Test {
 protected:
  // GetInstance returns the same object for every test, so each test must point it at its own
  // file; the ASSERT stops the test if opening fails.
  void SetUp() override {
    db_ = DBManager::GetInstance();
    ASSERT_TRUE(db_->initDataBase((tmp_ / "test.db").string()));
  }
  // Opening an empty path answers false and leaves nothing open (see NoOpenDatabase), so the next
  // test cannot reach this file.
  void TearDown() override { db_->initDataBase(std::string()); }

  // The first column of the first row that |sql| gives on a connection of
  // its own to the database file, as another process would read it; "none"
  // without a row, "error: ..." when it fails.
  std::string ReadElsewhere(const std::string& sql) {
    sqlite3* other = nullptr;
    std::string out = "none";
    // The connection is read-only, so it can neither take the write lock nor change the file being
    // checked.
    if (sqlite3_open_v2((tmp_ / "test.db").c_str(), &other, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
      out = "error: cannot open";
    } else {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(other, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        out = std::string("error: ") + sqlite3_errmsg(other);
      } else {
        // Only the first step runs, so later rows are never read.
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
          const unsigned char* text = sqlite3_column_text(stmt, 0);
          // A SQL NULL gives a null text pointer, which is reported as "null".
          out = text ? reinterpret_cast<const char*>(text) : "null";
        } else if (rc != SQLITE_DONE) {
          out = std::string("error: ") + sqlite3_errmsg(other);
        }
      }
      // Finalizing a null statement is a harmless no-op in SQLite, so this runs whether or not the
      // prepare succeeded.
      sqlite3_finalize(stmt);
    }
    // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed on every
    // path.
    sqlite3_close(other);
    return out;
  }

  TempDir tmp_;
  DBManager* db_ = nullptr;
};

// The message is pasted in without JSON escaping, so callers pass only messages without quotes or
// backslashes.
std::string Failure(const std::string& message) {
  return "{\"code\":1,\"error\":\"" + message + "\"}";
}

TEST_F(DBManagerTest, CreateInsertSelect) {
  EXPECT_EQ(db_->excSql("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL,"
                        " data BLOB, note TEXT)"),
            R"({"code":0,"rows":[],"changes":0,"lastInsertId":0})");
  // Across the two statements of one text, changes add up (1 + 1 = 2), and lastInsertId is the
  // rowid of the last insert. The second name joins an apostrophe, a newline (char 10) and the
  // line separator char(8232).
  EXPECT_EQ(db_->excSql("INSERT INTO t(name, score, data) VALUES ('a\"b', 1.5, X'000102FF');"
                        "INSERT INTO t(name, score) VALUES ('it''s' || char(10) || char(8232), -2)"),
            R"({"code":0,"rows":[],"changes":2,"lastInsertId":2})");
  EXPECT_EQ(db_->excSql("SELECT * FROM t ORDER BY id"),
            "{\"code\":0,\"rows\":["
            "{\"id\":1,\"name\":\"a\\\"b\",\"score\":1.5,\"data\":\"AAEC/w==\",\"note\":null},"
            "{\"id\":2,\"name\":\"it\\u0027s\\n\\u2028\",\"score\":-2,\"data\":null,"
            "\"note\":null}],\"changes\":0,\"lastInsertId\":2}");
}

TEST_F(DBManagerTest, RowsComeFromLastStatementWithColumns) {
  db_->excSql("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (1), (2), (3);");
  // Rows come from the second SELECT, the last statement that has result columns, not from the
  // first SELECT. changes counts the UPDATE's two rows (1 becomes 10, 2 becomes 20). lastInsertId
  // 3 carries over from the earlier insert of three rows.
  EXPECT_EQ(db_->excSql("SELECT 'first' AS a; SELECT v FROM t WHERE v > 1 ORDER BY v;"
                        " UPDATE t SET v = v * 10 WHERE v < 3; -- trailing comment"),
            R"({"code":0,"rows":[{"v":2},{"v":3}],"changes":2,"lastInsertId":3})");
  // A query that matches nothing still succeeds, with an empty rows array.
  EXPECT_EQ(db_->excSql("SELECT v FROM t WHERE v > 1000"),
            R"({"code":0,"rows":[],"changes":0,"lastInsertId":3})");
  // A text of white space alone runs nothing and answers success.
  EXPECT_EQ(db_->excSql("  "), R"({"code":0,"rows":[],"changes":0,"lastInsertId":3})");
}

TEST_F(DBManagerTest, ValueKinds) {
  struct Case {
    const char* expr;
    const char* json;
  } cases[] = {
      {"42", "42"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"0.1", "0.1"},
      {"1e300 * 1e300", "null"},  // infinity has no JSON form
      {"NULL", "null"},
      {"X''", "\"\""},
      {"X'FF'", "\"/w==\""},
      {"X'FFFE'", "\"//4=\""},
      {"X'FFFEFD'", "\"//79\""},
      {"'tab\there'", "\"tab\\there\""},
      {"'\xC3\xA9'", "\"\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db_->excSql(std::string("SELECT ") + c.expr + " AS v"),
              std::string("{\"code\":0,\"rows\":[{\"v\":") + c.json +
                  "}],\"changes\":0,\"lastInsertId\":0}")
        << c.expr;
  }
}

// Errors carry SQLite's own message. In the two-statement text the first insert has already run
// when the second fails, which is why the count afterwards is 1 and lastInsertId is 1.
TEST_F(DBManagerTest, ErrorsAreReportedAfterEarlierStatementsRan) {
  db_->excSql("CREATE TABLE t(v INTEGER)");
  EXPECT_EQ(db_->excSql("SELEC 1"), R"({"code":1,"error":"near \"SELEC\": syntax error"})");
  EXPECT_EQ(db_->excSql("SELECT * FROM missing"), R"({"code":1,"error":"no such table: missing"})");
  EXPECT_EQ(db_->excSql("INSERT INTO t VALUES (1); INSERT INTO nowhere VALUES (2)"),
            R"({"code":1,"error":"no such table: nowhere"})");
  EXPECT_EQ(db_->excSql("SELECT count(*) AS n FROM t"),
            R"({"code":0,"rows":[{"n":1}],"changes":0,"lastInsertId":1})");
}

// An error met while a statement runs (not only while it is read) fails the
// text, and the statements after it do not run.
TEST_F(DBManagerTest, ConstraintViolationsAnswerAnError) {
  db_->excSql("CREATE TABLE t(k INTEGER UNIQUE, v TEXT NOT NULL, n INTEGER CHECK (n > 0))");
  ASSERT_EQ(R"({"code":0,"rows":[],"changes":1,"lastInsertId":1})",
            db_->excSql("INSERT INTO t VALUES (1, 'a', 1)"));
  // In the fourth case the UPDATE matches no row, the insert of 1 fails, and the insert of 5 never
  // runs. In the fifth case the RETURNING insert of 6 completes and stays before the duplicate
  // fails; this leaves keys 1 and 6.
  struct Case {
    std::string sql;
    std::string answer;
  } cases[] = {
      {"INSERT INTO t VALUES (1, 'b', 1)", Failure("UNIQUE constraint failed: t.k")},
      {"INSERT INTO t VALUES (2, NULL, 1)", Failure("NOT NULL constraint failed: t.v")},
      {"INSERT INTO t VALUES (3, 'c', 0)", Failure("CHECK constraint failed: n > 0")},
      {"UPDATE t SET k = 1 WHERE k = 9; INSERT INTO t VALUES (1, 'd', 1); INSERT INTO t VALUES (5, 'e', 1)",
       Failure("UNIQUE constraint failed: t.k")},
      {"INSERT INTO t VALUES (6, 'f', 1) RETURNING k; INSERT INTO t VALUES (6, 'g', 1)",
       Failure("UNIQUE constraint failed: t.k")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(c.answer, db_->excSql(c.sql));
  }
  // Outside a transaction, what ran before the failing statement stays.
  EXPECT_EQ(R"({"code":0,"rows":[{"ks":"1,6"}],"changes":0,"lastInsertId":2})",
            db_->excSql("SELECT group_concat(k) AS ks FROM t ORDER BY k"));
}

// A transaction never outlives the text that opened it: a text that failed
// inside one, or left one open, has it rolled back, and the next write
// answered as done is in the file for every other connection.
TEST_F(DBManagerTest, ATransactionEndsWithItsText) {
  // For each case, kept is read through the other connection after the follow-up insert of 2. In
  // the case that commits 1 and then opens another transaction, the committed 1 stays and the open
  // insert of 3 is rolled back. The ROLLBACK case still answers changes 1, the insert's own count,
  // though only 2 is kept.
  const std::string kLeftOpen = Failure("the text left its transaction open; it was rolled back");
  struct Case {
    std::string sql;
    std::string answer;
    std::string kept;  // the keys in the file afterwards, the next write's 2 included
  } cases[] = {
      {"BEGIN; INSERT INTO t(k) VALUES(1); INSERT INTO nowhere VALUES(1); COMMIT;",
       Failure("no such table: nowhere"), "2"},
      {"BEGIN; INSERT INTO t(k) VALUES(1); INSERT INTO t(k) VALUES(1); COMMIT;",
       Failure("UNIQUE constraint failed: t.k"), "2"},
      {"BEGIN; INSERT INTO t(k) VALUES(1);", kLeftOpen, "2"},
      {"BEGIN IMMEDIATE; SELECT 1;", kLeftOpen, "2"},
      {"SAVEPOINT s; INSERT INTO t(k) VALUES(1);", kLeftOpen, "2"},
      {"SAVEPOINT s; INSERT INTO t(k) VALUES(1); ROLLBACK TO s;", kLeftOpen, "2"},
      {"BEGIN; INSERT INTO t(k) VALUES(1); COMMIT; BEGIN; INSERT INTO t(k) VALUES(3);", kLeftOpen,
       "1,2"},
      // Closed by the text: done.
      {"BEGIN; INSERT INTO t(k) VALUES(1); COMMIT;",
       R"({"code":0,"rows":[],"changes":1,"lastInsertId":1})", "1,2"},
      {"SAVEPOINT s; INSERT INTO t(k) VALUES(1); RELEASE s;",
       R"({"code":0,"rows":[],"changes":1,"lastInsertId":1})", "1,2"},
      {"BEGIN; INSERT INTO t(k) VALUES(1); ROLLBACK;",
       R"({"code":0,"rows":[],"changes":1,"lastInsertId":1})", "2"},
      // No transaction: the statement before the failing one stays done.
      {"INSERT INTO t(k) VALUES(1); INSERT INTO nowhere VALUES(1);",
       Failure("no such table: nowhere"), "1,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Every case starts from an empty table; rfind at position 0 tests that the answer begins with
    // code 0.
    ASSERT_EQ(0u, db_->excSql("DROP TABLE IF EXISTS t; CREATE TABLE t(k INTEGER PRIMARY KEY)")
                      .rfind("{\"code\":0,", 0));
    EXPECT_EQ(c.answer, db_->excSql(c.sql));
    // The follow-up write must answer as done with lastInsertId 2. It would instead fall into a
    // transaction the case had left open.
    EXPECT_EQ(R"({"code":0,"rows":[],"changes":1,"lastInsertId":2})",
              db_->excSql("INSERT INTO t(k) VALUES(2)"));
    // group_concat over an ordered subquery gives the keys sorted, such as "1,2".
    EXPECT_EQ(c.kept, ReadElsewhere("SELECT group_concat(k) FROM (SELECT k FROM t ORDER BY k)"));
  }
}

// SQLite reads a text only up to a NUL byte; such a text runs nothing at all.
TEST_F(DBManagerTest, ATextHoldingANulByteRunsNothing) {
  db_->excSql("CREATE TABLE t(k INTEGER)");
  const std::string nul(1, '\0');
  // The NUL sits in several places: between statements, inside a transaction, in a comment, inside
  // a string literal, at the very start, and alone. Each text is refused whole, so even the
  // statement before the NUL must leave the table empty.
  const std::string texts[] = {
      "INSERT INTO t VALUES(1);" + nul + "INSERT INTO t VALUES(2);",
      "BEGIN; INSERT INTO t VALUES(1);" + nul + "COMMIT;",
      "INSERT INTO t VALUES(1); -- " + nul,
      "INSERT INTO t VALUES('a" + nul + "b')",
      nul + "INSERT INTO t VALUES(1)",
      nul,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(Failure("the text holds a NUL byte"), db_->excSql(text));
    EXPECT_EQ("0", ReadElsewhere("SELECT count(*) FROM t"));
  }
  // Afterwards an ordinary text still runs, so the refusals left no transaction or lock behind.
  EXPECT_EQ(R"({"code":0,"rows":[],"changes":1,"lastInsertId":1})",
            db_->excSql("INSERT INTO t VALUES(9)"));
  EXPECT_EQ("9", ReadElsewhere("SELECT group_concat(k) FROM t"));
}

TEST_F(DBManagerTest, ReopeningSwitchesDatabases) {
  // Reopening points the singleton at another file, where the first file's tables are not visible.
  // Switching back finds the table again, present and still empty.
  db_->excSql("CREATE TABLE first_only(v)");
  ASSERT_TRUE(db_->initDataBase((tmp_ / "second.db").string()));
  EXPECT_EQ(db_->excSql("SELECT * FROM first_only"),
            R"({"code":1,"error":"no such table: first_only"})");
  ASSERT_TRUE(db_->initDataBase((tmp_ / "test.db").string()));
  EXPECT_EQ(db_->excSql("SELECT count(*) AS n FROM first_only"),
            R"({"code":0,"rows":[{"n":0}],"changes":0,"lastInsertId":0})");
}

TEST_F(DBManagerTest, NoOpenDatabase) {
  const std::string not_open = R"({"code":1,"error":"database is not open"})";
  // Both a failed open and an empty path leave excSql answering "database is not open" rather than
  // using the previous file.
  EXPECT_FALSE(db_->initDataBase(std::string()));
  EXPECT_EQ(db_->excSql("SELECT 1"), not_open);
  EXPECT_FALSE(db_->initDataBase((tmp_ / "no" / "such" / "folder.db").string()));
  EXPECT_EQ(db_->excSql("SELECT 1"), not_open);
}

TEST_F(DBManagerTest, ConcurrentWritersLoseNothing) {
  // Four threads each make 250 inserts through the singleton, plus a count every 50th row. The
  // final check wants 1000 rows whose keys thread * 100000 + i are all distinct. Those keys cannot
  // collide because i stays below 100000, and lastInsertId 1000 is the last rowid.
  db_->excSql("CREATE TABLE t(thread INTEGER, i INTEGER)");
  constexpr int kThreads = 4;
  constexpr int kRows = 250;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int i = 0; i < kRows; ++i) {
        std::string r = DBManager::GetInstance()->excSql(
            "INSERT INTO t VALUES (" + std::to_string(t) + ", " + std::to_string(i) + ")");
        if (r.rfind("{\"code\":0,", 0) != 0) ++failures[t];
        if (i % 50 == 0) {
          r = db_->excSql("SELECT count(*) AS n FROM t");
          if (r.rfind("{\"code\":0,", 0) != 0) ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  EXPECT_EQ(db_->excSql("SELECT count(*) AS n, count(DISTINCT thread * 100000 + i) AS d FROM t"),
            "{\"code\":0,\"rows\":[{\"n\":1000,\"d\":1000}],\"changes\":0,\"lastInsertId\":1000}");
}

TEST(DBManagerInstanceTest, OneInstanceAcrossThreads) {
  // Eight threads call GetInstance at once; every call must return the same pointer, and so must a
  // later call on the main thread.
  std::vector<DBManager*> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&seen, t] { seen[t] = DBManager::GetInstance(); });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::set<DBManager*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0], DBManager::GetInstance());
}

}  // namespace
