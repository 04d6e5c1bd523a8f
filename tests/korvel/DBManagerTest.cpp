#include "korvel/DBManager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace korvel_test;

class DBManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = DBManager::GetInstance();
    ASSERT_TRUE(db_->initDataBase((tmp_ / "test.db").string()));
  }
  void TearDown() override { db_->initDataBase(std::string()); }

  TempDir tmp_;
  DBManager* db_ = nullptr;
};

TEST_F(DBManagerTest, CreateInsertSelect) {
  EXPECT_EQ(db_->excSql("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL,"
                        " data BLOB, note TEXT)"),
            R"({"code":0,"rows":[],"changes":0,"lastInsertId":0})");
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
  EXPECT_EQ(db_->excSql("SELECT 'first' AS a; SELECT v FROM t WHERE v > 1 ORDER BY v;"
                        " UPDATE t SET v = v * 10 WHERE v < 3; -- trailing comment"),
            R"({"code":0,"rows":[{"v":2},{"v":3}],"changes":2,"lastInsertId":3})");
  EXPECT_EQ(db_->excSql("SELECT v FROM t WHERE v > 1000"),
            R"({"code":0,"rows":[],"changes":0,"lastInsertId":3})");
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

TEST_F(DBManagerTest, ErrorsAreReportedAfterEarlierStatementsRan) {
  db_->excSql("CREATE TABLE t(v INTEGER)");
  EXPECT_EQ(db_->excSql("SELEC 1"), R"({"code":1,"error":"near \"SELEC\": syntax error"})");
  EXPECT_EQ(db_->excSql("SELECT * FROM missing"), R"({"code":1,"error":"no such table: missing"})");
  EXPECT_EQ(db_->excSql("INSERT INTO t VALUES (1); INSERT INTO nowhere VALUES (2)"),
            R"({"code":1,"error":"no such table: nowhere"})");
  EXPECT_EQ(db_->excSql("SELECT count(*) AS n FROM t"),
            R"({"code":0,"rows":[{"n":1}],"changes":0,"lastInsertId":1})");
}

TEST_F(DBManagerTest, ReopeningSwitchesDatabases) {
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
  EXPECT_FALSE(db_->initDataBase(std::string()));
  EXPECT_EQ(db_->excSql("SELECT 1"), not_open);
  EXPECT_FALSE(db_->initDataBase((tmp_ / "no" / "such" / "folder.db").string()));
  EXPECT_EQ(db_->excSql("SELECT 1"), not_open);
}

TEST_F(DBManagerTest, ConcurrentWritersLoseNothing) {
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
