// The ODBC provider for real, through unixODBC and the SQLite ODBC driver on database files.
// These sessions run the engine's own SQL (the plain dialect), so that the provider's handling
// of text, values, types, batches, errors and transactions is seen on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/db/connection.h"
#include "platform/db/odbc/odbc_provider.h"
#include "platform/db/sqlite/sqlite_provider.h"

namespace orvo::db {
namespace {

namespace fs = std::filesystem;

class OdbcSqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orvo_odbc_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "erp.db").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string ConnectString() const {
    return "Provider=MSDASQL;Driver={SQLite3};Database={" + path_ + "}";
  }
  std::unique_ptr<ProviderSession> Open(SessionSettings settings = {}) {
    OdbcProvider provider({MakePassThroughDialect(), ""});
    return provider.Open(ConnectionString::Parse(ConnectString()), "", "", settings);
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(OdbcSqliteTest, ReportsTheDriversProperties) {
  auto s = Open();
  EXPECT_EQ(s->Property("dbms name"), Variant("SQLite"));
  ASSERT_TRUE(s->Property("DBMS Version").has_value());
  EXPECT_FALSE(s->Property("DBMS Version")->text().empty());
  // The shapes that the embedded provider reports too: a mask, "Y"/"N", a Boolean, masks.
  EXPECT_EQ(s->Property("Multiple Results")->type(), VarType::kInt32);
  const Variant like = *s->Property("Like Escape Clause");
  EXPECT_TRUE(like == Variant("Y") || like == Variant("N")) << DebugString(like);
  EXPECT_EQ(s->Property("Integrity Enhancement Facility")->type(), VarType::kBool);
  for (const char* name :
       {"Numeric Functions", "String Functions", "System Functions", "Time/Date Functions"}) {
    ASSERT_TRUE(s->Property(name).has_value()) << name;
    EXPECT_EQ(s->Property(name)->type(), VarType::kInt32) << name;
  }
  EXPECT_FALSE(s->Property("No Such Property").has_value());
  EXPECT_EQ(s->PropertyNames().front(), "DBMS Name");
}

TEST_F(OdbcSqliteTest, ChineseTextRoundTripsWithoutTouchingTheLocale) {
  auto s = Open();
  s->Execute("CREATE TABLE t_Emp (FItemID INTEGER, FName TEXT)");
  s->Execute("INSERT INTO t_Emp VALUES (1, '张三'); INSERT INTO t_Emp VALUES (2, '機台操作員 Ⅱ')");
  RowSet rs = s->Query("SELECT FName AS 姓名, length(FName) AS n FROM t_Emp ORDER BY FItemID");
  ASSERT_EQ(rs.columns.size(), 2u);
  EXPECT_EQ(rs.columns[0].name, "姓名");
  ASSERT_EQ(rs.rows.size(), 2u);
  EXPECT_EQ(rs.rows[0][0], Variant("张三"));
  EXPECT_EQ(rs.rows[0][1], Variant(int64_t{2}));  // two characters: stored as UTF-8, not bytes
  EXPECT_EQ(rs.rows[1][0], Variant("機台操作員 Ⅱ"));
  RowSet found = s->Query("SELECT FItemID FROM t_Emp WHERE FName = '张三'");
  ASSERT_EQ(found.rows.size(), 1u);
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

// Declared T-SQL types of orvo_columns give the values their types, as on the embedded engine:
// exact decimals, dates, integers of their width, bits; NULL stays Null.
TEST_F(OdbcSqliteTest, ValuesTakeTheirDeclaredTypes) {
  {
    auto s = Open();
    s->Execute(
        "CREATE TABLE orvo_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, "
        "ordinal INTEGER NOT NULL, sql_type TEXT NOT NULL, PRIMARY KEY (table_name, column_name));"
        "INSERT INTO orvo_columns VALUES ('SHWorkBillEntry','FWBInterID',1,'int');"
        "INSERT INTO orvo_columns VALUES ('SHWorkBillEntry','FQty',2,'decimal(28,10)');"
        "INSERT INTO orvo_columns VALUES ('SHWorkBillEntry','FPlanStartDate',3,'datetime');"
        "INSERT INTO orvo_columns VALUES ('SHWorkBillEntry','FNote',4,'nvarchar(80)');"
        "INSERT INTO orvo_columns VALUES ('SHWorkBillEntry','FClosed',5,'bit');"
        "INSERT INTO orvo_columns VALUES ('SHWorkBillEntry','FBig',6,'bigint');"
        "CREATE TABLE SHWorkBillEntry (FWBInterID INTEGER, FQty TEXT, FPlanStartDate TEXT, "
        "FNote TEXT, FClosed INTEGER, FBig INTEGER);"
        "INSERT INTO SHWorkBillEntry VALUES (7, '12345678901234567.1234567891', "
        "'2026-12-18 08:30:00.250', '备注', 1, 9007199254740993);"
        "INSERT INTO SHWorkBillEntry VALUES (8, NULL, NULL, NULL, NULL, NULL)");
  }
  auto s = Open();  // a new session reads the declared types
  RowSet rs = s->Query(
      "SELECT FWBInterID, FQty, FPlanStartDate, FNote, FClosed, FBig, FQty AS q2, "
      "FWBInterID + 1 AS nxt FROM SHWorkBillEntry ORDER BY FWBInterID");
  ASSERT_EQ(rs.columns.size(), 8u);
  static const struct {
    const char* sql_type;
    DataType type;
  } columns[] = {
      {"int", DataType::kInteger},          {"decimal(28,10)", DataType::kNumeric},
      {"datetime", DataType::kDBTimeStamp}, {"nvarchar(80)", DataType::kVarWChar},
      {"bit", DataType::kBoolean},          {"bigint", DataType::kBigInt},
  };
  for (size_t i = 0; i < std::size(columns); ++i) {
    EXPECT_EQ(rs.columns[i].sql_type, columns[i].sql_type) << i;
    EXPECT_EQ(rs.columns[i].type, columns[i].type) << i;
  }
  EXPECT_EQ(rs.columns[7].sql_type, "bigint");  // an expression: its storage class
  ASSERT_EQ(rs.rows.size(), 2u);
  const auto& r = rs.rows[0];
  EXPECT_EQ(r[0], Variant(int32_t{7}));
  EXPECT_EQ(r[1].ToDecimal().ToString(), "12345678901234567.1234567891");
  EXPECT_EQ(r[1].type(), VarType::kDecimal);
  EXPECT_EQ(r[2], Variant(DateTime::FromCivil(2026, 12, 18, 8, 30, 0, 250)));
  EXPECT_EQ(r[3], Variant("备注"));
  EXPECT_EQ(r[4], Variant(true));
  EXPECT_EQ(r[5], Variant(int64_t{9007199254740993}));
  EXPECT_EQ(r[7], Variant(int64_t{8}));
  for (const Variant& v : rs.rows[1]) {
    if (&v == &rs.rows[1][0] || &v == &rs.rows[1][7]) continue;
    EXPECT_TRUE(v.is_null()) << DebugString(v);
  }
}

TEST_F(OdbcSqliteTest, BatchCountsAndALaterFailedStatement) {
  auto s = Open();
  s->Execute("CREATE TABLE t (a INTEGER)");
  BatchResult r = s->Execute(
      "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); UPDATE t SET a = a + 10; "
      "SELECT a FROM t ORDER BY a; UPDATE t SET a = 0 WHERE a < 0");
  EXPECT_EQ(r.rows_affected, (std::vector<int64_t>{1, 1, 2, 0}));
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(r.results[0].rows.size(), 2u);

  try {
    s->Execute(
        "UPDATE t SET a = 1; UPDATE t SET a = 2; UPDATE t SET a = 3; UPDATE t SET a = 4; "
        "UPDATE no_such_table SET a = 5; UPDATE t SET a = 6");
    FAIL() << "the batch succeeded";
  } catch (const DatabaseError& e) {
    ASSERT_GE(e.records().size(), 1u);
    EXPECT_NE(e.description().find("no_such_table"), std::string::npos) << e.description();
    EXPECT_EQ(e.records()[0].source, "Orvo ODBC Provider");
  }
  // The statements before the failed one ran (no transaction), the one after it did not.
  EXPECT_EQ(s->Query("SELECT max(a) FROM t").rows[0][0], Variant(int64_t{4}));
}

TEST_F(OdbcSqliteTest, TransactionsUseManualCommit) {
  auto s = Open();
  s->Execute("CREATE TABLE t (a INTEGER)");
  s->BeginTransaction();
  EXPECT_TRUE(s->InTransaction());
  s->Execute("INSERT INTO t VALUES (1)");
  s->Rollback();
  EXPECT_FALSE(s->InTransaction());
  EXPECT_EQ(s->Query("SELECT count(*) FROM t").rows[0][0], Variant(int64_t{0}));

  s->BeginTransaction();
  s->Execute("INSERT INTO t VALUES (2)");
  auto other = Open();  // another connection does not see the uncommitted row
  s->Commit();
  EXPECT_EQ(other->Query("SELECT count(*) FROM t").rows[0][0], Variant(int64_t{1}));

  // Automatic commit is back after the end of a transaction.
  s->Execute("INSERT INTO t VALUES (3)");
  EXPECT_EQ(other->Query("SELECT count(*) FROM t").rows[0][0], Variant(int64_t{2}));

  // Closing with a transaction open rolls it back and closes.
  s->BeginTransaction();
  s->Execute("INSERT INTO t VALUES (4)");
  s->Close();
  s->Close();
  EXPECT_EQ(other->Query("SELECT count(*) FROM t").rows[0][0], Variant(int64_t{2}));
  EXPECT_THROW(s->Execute("SELECT 1"), DatabaseError);
}

TEST_F(OdbcSqliteTest, MisuseOfTransactionsIsAnError) {
  auto s = Open();
  EXPECT_THROW(s->Commit(), DatabaseError);
  s->BeginTransaction();
  EXPECT_THROW(s->BeginTransaction(), DatabaseError);
  s->Rollback();
}

// unixODBC reports a driver that it cannot load with a warning-class record only; the failed
// connection adds an error of its own, so that an error classifier sees a real error.
TEST_F(OdbcSqliteTest, UnknownDriverFailsWithTheDriverManagersRecord) {
  OdbcProvider provider({MakePassThroughDialect(), ""});
  try {
    provider.Open(ConnectionString::Parse("Provider=MSDASQL;Driver={No Such Driver}"), "", "", {});
    FAIL();
  } catch (const DatabaseError& e) {
    ASSERT_EQ(e.records().size(), 2u);
    EXPECT_NE(e.records()[0].description.find("No Such Driver"), std::string::npos);
    EXPECT_EQ(e.records()[1].sql_state, "08001");
  }
}

TEST_F(OdbcSqliteTest, RequiredDialectOrModuleMissingIsRefused) {
  const OdbcProvider::SqliteOptions refused[] = {
      {nullptr, "", true},
      {MakePassThroughDialect(), "", true},
      {MakePassThroughDialect(), (dir_ / "no_such_module.so").string(), true},
      {MakePassThroughDialect(), (dir_ / "no_such_module.so").string(), false},
  };
  for (const auto& options : refused) {
    OdbcProvider provider(options);
    try {
      provider.Open(ConnectionString::Parse(ConnectString()), "", "", {});
      ADD_FAILURE() << "opened with " << options.extension;
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.records()[0].sql_state, "IM003");
    }
  }
}

// Without a dialect the text goes to the driver as it stands, and values are read by the
// column types the driver reports, as from SQL Server: dates as dates, bits as Booleans,
// integers of their width, NULL as Null.
TEST_F(OdbcSqliteTest, DriverTypesWithoutADialect) {
  OdbcProvider provider({nullptr, ""});
  auto s = provider.Open(ConnectionString::Parse(ConnectString()), "", "", {});
  s->Execute(
      "CREATE TABLE t (a int, c datetime, d bit, e smallint, f nvarchar(80), g float, "
      "h bigint, k date, l tinyint)");
  s->Execute(
      "INSERT INTO t VALUES (7, '2026-12-18 08:30:00.250', 1, -3, '中文', 1.5, "
      "9007199254740993, '2026-12-17', 200)");
  s->Execute("INSERT INTO t (a) VALUES (NULL)");
  RowSet rs = s->Query("SELECT a, c, d, e, f, g, h, k, l FROM t ORDER BY a DESC");
  static const struct {
    const char* sql_type;
    DataType type;
  } columns[] = {
      {"int", DataType::kInteger},
      {"datetime", DataType::kDBTimeStamp},
      {"bit", DataType::kBoolean},
      {"smallint", DataType::kSmallInt},
      // The SQLite driver has no wide types: it reports nvarchar as varchar.
      {"varchar(80)", DataType::kVarChar},
      {"float", DataType::kDouble},
      {"bigint", DataType::kBigInt},
      {"date", DataType::kDBDate},
      {"tinyint", DataType::kTinyInt},
  };
  ASSERT_EQ(rs.columns.size(), std::size(columns));
  for (size_t i = 0; i < std::size(columns); ++i) {
    EXPECT_EQ(rs.columns[i].sql_type, columns[i].sql_type) << i;
    EXPECT_EQ(rs.columns[i].type, columns[i].type) << i;
  }
  ASSERT_EQ(rs.rows.size(), 2u);
  const std::vector<Variant> expected = {
      Variant(int32_t{7}),
      Variant(DateTime::FromCivil(2026, 12, 18, 8, 30, 0, 250)),
      Variant(true),
      Variant(int16_t{-3}),
      Variant("中文"),
      Variant(1.5),
      Variant(int64_t{9007199254740993}),
      Variant(DateTime::FromCivil(2026, 12, 17)),
      Variant(int16_t{200}),
  };
  EXPECT_EQ(rs.rows[0], expected);
  for (const Variant& v : rs.rows[1]) EXPECT_TRUE(v.is_null()) << DebugString(v);
}

// A record set reads its rows packed as they are fetched: the same columns and values as the
// row-by-row path, through the dialect and without one, and the batch still fails as a whole.
TEST_F(OdbcSqliteTest, PackedRowsGiveWhatTheRowsGive) {
  for (bool with_dialect : {true, false}) {
    SCOPED_TRACE(with_dialect);
    fs::remove(path_);
    OdbcProvider provider({with_dialect ? MakePassThroughDialect() : nullptr, ""});
    auto s = provider.Open(ConnectionString::Parse(ConnectString()), "", "", {});
    s->Execute("CREATE TABLE t (a int, c datetime, d bit, f nvarchar(80), g float, n TEXT)");
    s->Execute("INSERT INTO t VALUES (7, '2026-12-18 08:30:00.250', 1, '中文', 1.5, 'x')");
    s->Execute("INSERT INTO t (a) VALUES (NULL)");
    s->Execute("INSERT INTO t VALUES (8, NULL, 0, '中文', -2, 'y')");
    // The driver takes one statement a call; through the dialect a batch has several.
    const std::string sql = std::string("SELECT a, c, d, f, g, n, a + 1 AS e FROM t ORDER BY a") +
                            (with_dialect ? "; SELECT 1" : "");
    const RowSet rows = s->Query(sql);
    const PackedRowSet packed = s->QueryPacked(sql);
    ASSERT_EQ(packed.columns.size(), rows.columns.size());
    for (size_t c = 0; c < rows.columns.size(); ++c) {
      EXPECT_EQ(packed.columns[c].name, rows.columns[c].name);
      EXPECT_EQ(packed.columns[c].sql_type, rows.columns[c].sql_type);
      EXPECT_EQ(packed.columns[c].type, rows.columns[c].type);
    }
    ASSERT_EQ(packed.rows.size(), rows.rows.size());
    std::vector<FieldView> views(rows.columns.size());
    for (size_t r = 0; r < rows.rows.size(); ++r) {
      packed.rows.Read(r, views);
      for (size_t c = 0; c < rows.columns.size(); ++c) {
        EXPECT_EQ(views[c].ToVariant(), rows.rows[r][c]) << r << " " << c;
      }
    }
    EXPECT_THROW(s->QueryPacked(with_dialect ? "SELECT a FROM t; SELECT * FROM missing_table"
                                             : "SELECT * FROM missing_table"),
                 DatabaseError);
    EXPECT_EQ(s->QueryPacked("SELECT a FROM t WHERE a = 8").rows.size(), 1u);  // usable after
  }
}

// Microsoft's driver takes text through the wide calls; the SQLite driver has only narrow ones,
// so the driver manager converts, which is enough for ASCII text.
TEST_F(OdbcSqliteTest, WideCallsWorkThroughTheDriverManager) {
  ::setenv("ORVO_ODBC_WIDE", "1", 1);
  auto s = Open();
  ::unsetenv("ORVO_ODBC_WIDE");
  s->Execute("CREATE TABLE t (a INTEGER, b TEXT)");
  s->Execute("INSERT INTO t VALUES (1, 'wide')");
  RowSet rs = s->Query("SELECT b AS label, a FROM t");
  EXPECT_EQ(rs.columns[0].name, "label");
  EXPECT_EQ(rs.rows[0][0], Variant("wide"));
  EXPECT_EQ(s->Property("DBMS Name"), Variant("SQLite"));
  try {
    s->Execute("SELECT * FROM missing_table");
    FAIL();
  } catch (const DatabaseError& e) {
    EXPECT_NE(e.description().find("missing_table"), std::string::npos);
  }
}

// The access layer finds the provider by the Provider keyword and keeps the driver's records in
// the connection's Errors.
TEST_F(OdbcSqliteTest, ThroughTheAccessLayer) {
  static bool (*matcher)(std::string_view) = [](std::string_view p) {
    return p.rfind("msdasql", 0) == 0;
  };
  ProviderRegistry::Override use(
      matcher,
      std::make_shared<OdbcProvider>(OdbcProvider::SqliteOptions{MakePassThroughDialect(), ""}));
  auto c = std::make_shared<Connection>();
  c->Open(ConnectString());
  EXPECT_EQ(c->Property("DBMS Name"), Variant("SQLite"));
  c->Execute("CREATE TABLE t (a INTEGER)");
  EXPECT_THROW(c->Execute("INSERT INTO nowhere VALUES (1)"), Error);
  ASSERT_FALSE(c->errors().empty());
  EXPECT_EQ(c->errors()[0].source, "Orvo ODBC Provider");
  c->Close();
}

// A session that a pool takes back: Reset ends what its caller left open, so that the next
// caller's writes are its own; a temporary table cannot be undone and a changed schema makes the
// session's catalog stale, so such a session is refused.
TEST_F(OdbcSqliteTest, ResetEndsTheCallersTransactionAndRefusesTemporaryTables) {
  auto setup = Open();
  setup->Execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a')");
  auto s = Open();
  s->BeginTransaction();
  s->Execute("UPDATE t SET v = 'uncommitted' WHERE id = 1");
  ASSERT_TRUE(s->Reset());
  EXPECT_FALSE(s->InTransaction());
  s->Execute("UPDATE t SET v = 'b' WHERE id = 2");  // in automatic commit again
  EXPECT_EQ(setup->Query("SELECT v FROM t WHERE id = 1").rows.at(0).at(0), Variant("a"));
  // No lock is left: another session writes at once.
  setup->Execute("UPDATE t SET v = 'c' WHERE id = 1");
  EXPECT_EQ(s->Query("SELECT v FROM t WHERE id = 1").rows.at(0).at(0), Variant("c"));

  // The session's catalog of declared types was read under the old schema.
  auto before_change = Open();
  setup->Execute("ALTER TABLE t ADD COLUMN w TEXT");
  EXPECT_FALSE(before_change->Reset());

  s->Execute("CREATE TEMP TABLE scratch (x)");
  EXPECT_FALSE(s->Reset());
  s->Close();
  EXPECT_FALSE(s->Reset());
}

}  // namespace
}  // namespace orvo::db
