// Loading the rows of a data file: exact storage per column type, and the values
// that do not fit.
#include "schema/data_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "locale/globals.h"
#include "orvo/error.h"
#include "orvo/service.h"
#include "support/expect_error.h"

namespace orvo::schema {
namespace {

using ::orvo::testing::_;
using ::orvo::testing::ExpectError;
using ::orvo::testing::HasSubstr;
using ::testing::AllOf;

// A database with the column catalogue and one table of each kind of column.
class LoadDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One file per test and process: CTest runs the cases at the same time.
    path_ = ::testing::TempDir() + "load_data_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
            std::to_string(::getpid()) + ".db";
    std::remove(path_.c_str());
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
    Exec(
        "CREATE TABLE orvo_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, "
        "ordinal INTEGER NOT NULL, sql_type TEXT NOT NULL, PRIMARY KEY (table_name, column_name));"
        "CREATE TABLE t_Demo (FItemID INTEGER PRIMARY KEY, FName TEXT, FQty TEXT, FDate TEXT, "
        "FFlag INTEGER, FRate REAL, FSmall INTEGER);"
        "INSERT INTO orvo_columns VALUES ('t_Demo','FItemID',1,'int'),('t_Demo','FName',2,"
        "'nvarchar(4)'),('t_Demo','FQty',3,'decimal(28,10)'),('t_Demo','FDate',4,'datetime'),"
        "('t_Demo','FFlag',5,'bit'),('t_Demo','FRate',6,'float'),('t_Demo','FSmall',7,"
        "'smallint');");
  }
  void TearDown() override {
    sqlite3_close(db_);
    std::remove(path_.c_str());
  }
  void Exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
  }
  // The stored form of one column of the row FItemID = id, with its storage class.
  std::string Stored(int id, const char* column) {
    sqlite3_stmt* st = nullptr;
    std::string sql = std::string("SELECT typeof(") + column + "), " + column +
                      " FROM t_Demo WHERE FItemID = " + std::to_string(id);
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    std::string out = "(no row)";
    if (sqlite3_step(st) == SQLITE_ROW) {
      auto text = [&](int i) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        return std::string(p ? p : "NULL");
      };
      out = text(0) + ":" + text(1);
    }
    sqlite3_finalize(st);
    return out;
  }
  int Rows() {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "SELECT count(*) FROM t_Demo", -1, &st, nullptr);
    sqlite3_step(st);
    int n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return n;
  }

  std::string path_;
  sqlite3* db_ = nullptr;
};

TEST_F(LoadDataTest, StoresEachValueInItsColumnsForm) {
  LoadDataFile(path_, R"({"t_demo": [
      {"FItemID": 1, "fname": "装配一线", "FQty": 10.0000000000, "FDate": "2026-03-02 08:30:00",
       "FFlag": true, "FRate": 0.25, "FSmall": -3},
      {"FItemID": 2, "FName": null, "FQty": "12.5", "FDate": "2026-03-02", "FFlag": 0,
       "FRate": "1e3"},
      {"FItemID": 3, "FQty": 123456789012345678.0123456789, "FName": 42}]})",
               "data.json");
  EXPECT_EQ(Stored(1, "FName"), "text:装配一线");
  EXPECT_EQ(Stored(1, "FQty"), "text:10.0000000000");
  EXPECT_EQ(Stored(1, "FDate"), "text:2026-03-02 08:30:00.000");
  EXPECT_EQ(Stored(1, "FFlag"), "integer:1");
  EXPECT_EQ(Stored(1, "FRate"), "real:0.25");
  EXPECT_EQ(Stored(1, "FSmall"), "integer:-3");
  EXPECT_EQ(Stored(2, "FName"), "null:NULL");
  EXPECT_EQ(Stored(2, "FQty"), "text:12.5000000000");
  EXPECT_EQ(Stored(2, "FDate"), "text:2026-03-02 00:00:00.000");
  EXPECT_EQ(Stored(2, "FFlag"), "integer:0");
  EXPECT_EQ(Stored(2, "FRate"), "real:1000.0");
  // Twenty-eight digits (the full precision) arrive as written, not through a double.
  EXPECT_EQ(Stored(3, "FQty"), "text:123456789012345678.0123456789");
  EXPECT_EQ(Stored(3, "FName"), "text:42");
}

// A datetime is stored at the 1/300 s that SQL Server keeps, so the same file puts a line on the
// same day in both databases.
TEST_F(LoadDataTest, DatetimesAreRoundedAsSqlServerStoresThem) {
  static const struct {
    const char* written;
    const char* stored;
  } cases[] = {
      {"2026-12-18 23:59:59.999", "2026-12-19 00:00:00.000"},
      {"2026-12-31 23:59:59.999", "2027-01-01 00:00:00.000"},
      {"2026-12-18 08:00:00.998", "2026-12-18 08:00:00.997"},
      {"2026-12-18 08:00:00.995", "2026-12-18 08:00:00.997"},
      {"2026-12-18 08:00:00.994", "2026-12-18 08:00:00.993"},
      {"2026-12-18 08:00:00.001", "2026-12-18 08:00:00.000"},
      {"2026-12-18 08:00:00.002", "2026-12-18 08:00:00.003"},
      {"2026-12-18 08:00:00.005", "2026-12-18 08:00:00.007"},
      {"2026-12-18 08:00:59.999", "2026-12-18 08:01:00.000"},
  };
  std::string json = R"({"t_demo": [)";
  for (size_t i = 0; i < std::size(cases); ++i) {
    json += (i ? "," : "") + std::string(R"({"FItemID": )") + std::to_string(i + 1) +
            R"(, "FDate": ")" + cases[i].written + "\"}";
  }
  LoadDataFile(path_, json + "]}", "data.json");
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Stored(static_cast<int>(i + 1), "FDate"), std::string("text:") + cases[i].stored)
        << cases[i].written;
  }
}

TEST_F(LoadDataTest, RefusesWhatDoesNotFitAndStoresNothing) {
  static const struct {
    const char* json;
    const char* says;  // part of the message
  } cases[] = {
      {R"({"t_Nothing": []})", "no table t_Nothing"},
      {R"({"t_Demo": [{"FItemID": 1, "FColour": 1}]})", "no column FColour"},
      {R"({"t_Demo": [{"FItemID": 1, "fitemid": 2}]})", "given twice"},
      {R"({"t_Demo": [{"FItemID": 1, "FName": "五个汉字啊"}]})", "longer than 4"},
      {R"({"t_Demo": [{"FItemID": 1, "FQty": 0.00000000001}]})", "decimal places"},
      {R"({"t_Demo": [{"FItemID": 1.5}]})", "fraction"},
      {R"({"t_Demo": [{"FItemID": 2147483648}]})", "does not fit int"},
      {R"({"t_Demo": [{"FItemID": 1, "FSmall": 40000}]})", "does not fit smallint"},
      {R"({"t_Demo": [{"FItemID": 1, "FQty": 1e30}]})", "does not fit decimal(28,10)"},
      {R"({"t_Demo": [{"FItemID": 1, "FQty": "ten"}]})", "not a number"},
      {R"({"t_Demo": [{"FItemID": 1, "FDate": "2026-02-30"}]})", "not a date"},
      {R"({"t_Demo": [{"FItemID": 1, "FDate": 46000}]})", "not a date"},
      {R"({"t_Demo": [{"FItemID": true}]})", "Boolean"},
      {R"({"t_Demo": [{"FItemID": 1, "FName": ["a"]}]})", "an array"},
      {R"({"t_Demo": [{"FItemID": 1}, {"FItemID": 1}]})", "row 2"},  // primary key
      {R"({"t_Demo": [7]})", "row 1 must be an object"},
      {R"({"t_Demo": {"FItemID": 1}})", "array of rows"},
      {R"([])", "JSON object"},
      {R"({"t_Demo": [)", "not valid JSON"},
  };
  // The messages are in pieces that the caller translates; they are read here in English.
  RegisterOrvoMWBPriority();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      LoadDataFile(path_, c.json, "data.json");
      ADD_FAILURE() << "taken";
    } catch (const Error& e) {
      EXPECT_THAT(TranslateText(e.description(), "en"),
                  AllOf(HasSubstr(c.says), HasSubstr("data.json")));
    }
    EXPECT_EQ(Rows(), 0) << c.json;
  }
}

}  // namespace
}  // namespace orvo::schema
