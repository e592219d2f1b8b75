// The dialect behind the embedded provider: the library's statements through db::Connection.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "erp_fixture.h"
#include "library_statements.h"
#include "platform/db/connection.h"
#include "platform/db/sqlite/sqlite_provider.h"
#include "platform/db/temp_files.h"
#include "support/expect_error.h"
#include "tsql_test_db.h"

namespace orvo::db::tsql {
namespace {

using ::orvo::testing::_;
using ::orvo::testing::ExpectError;

// Runs T-SQL through db::Connection against a SQLite file and checks the values, column types, row
// counts and errors that come back. SetUp builds the file through a separate TestDb and commits it
// before conn_ opens it, so the connection starts from finished tables. Some tests change the file
// behind conn_ through another TestDb, and two close conn_, register a provider of their own and
// open it again. PlainDialect and Outcome serve the last test, which runs the same queries through
// two dialects and compares the printed results.
class TsqlProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered anew before each test, because two tests below replace the registration and a
    // later one must not start with their dialect or callback.
    RegisterSqliteProvider(MakeTsqlDialect(), &RegisterTsqlSqliteFunctions);
    path_ = dir_.File("erp.db");
    testing::TestDb db(path_);
    // The fixture's tables and rows in one transaction: one sync of the file, not one a row.
    db.Exec("BEGIN");
    testing::CreateErpTables(db);
    db.WriteColumnsTable();
    db.Insert("t_MeasureUnit",
              {{"FMeasureUnitID", 2}, {"FName", "BOX"}, {"FCoefficient", Variant("3")}});
    db.Insert("icmo", {{"FInterID", 1},
                       {"FBillNo", "ICMO-1"},
                       {"FItemID", 10},
                       {"FUnitID", 2},
                       {"FStatus", 1},
                       {"FSuspend", false}});
    db.Insert("SHWorkBill",
              {{"FInterID", 1}, {"FICMOInterID", 1}, {"FDate", Variant("2026-12-15 10:20:30")}});
    // Adds one entry row. Quantities and times are given as text, so that a value such as 0.1 is
    // not written as a double.
    auto entry = [&](int id, const char* finish, const char* work_qty, const char* run,
                     int priority) {
      db.Insert("SHWorkBillEntry", {{"FInterID", 1},
                                    {"FWBInterID", id},
                                    {"FAuxQtyPlan", Variant("10")},
                                    {"FAuxQtyFinish", Variant(finish)},
                                    {"FWorkQty", Variant(work_qty)},
                                    {"FTimeSetup", Variant("2")},
                                    {"FTimeRun", Variant(run)},
                                    {"FPriority", priority},
                                    {"FStatus", 1},
                                    {"FPlanStartDate", Variant("2026-12-18 00:00:00")},
                                    {"FWorkCenterID", 0},
                                    {"FTeamID", 0},
                                    {"FWorkerID", 0},
                                    {"FDeviceID", 0}});
    };
    entry(11, "0", "5", "1", 3);    // 3 * 1 * 10 / 5 = 6; n = 3: 2 + 1 * 3 = 5
    entry(12, "12", "5", "1", 1);   // finish beyond plan
    entry(13, "0", "3", "0.1", 2);  // 0.1 * 3 * 10 / 3 = 1 exactly; n = 4: 2 + 0.4
    db.Exec("COMMIT");
    conn_.Open("Provider=SQLite;Data Source=" + path_);
  }
  void TearDown() override { conn_.Close(); }

  // Members are destroyed in reverse order, so dir_ outlives conn_, whose database file lies in
  // it.
  orvo::testing::TempDir dir_;
  std::string path_;
  Connection conn_;
};

// The decimals are compared as text, because a value that had gone through binary floating point
// would show it: there 0.1 * 3 gives 0.30000000000000004, while entry 13 has to give exactly 1 and
// 2.400000.
TEST_F(TsqlProviderTest, WorkBillListCarriesExactDecimalsAndTSqlTypes) {
  testing::WorkBillFilter f = testing::Bills();
  f.method = 0;
  auto rs = conn_.Execute(testing::WorkBillSql(f));
  ASSERT_EQ(rs->record_count(), 3);
  EXPECT_EQ(rs->field_count(), std::size(testing::kWorkBillColumns));
  const FieldInfo& remain = rs->field_info(rs->FieldIndex("FRemainTime"));
  EXPECT_EQ(remain.name, "FRemainTime");
  EXPECT_EQ(remain.type, 131);  // adNumeric
  EXPECT_EQ(remain.sql_type, "decimal(38,6)");
  EXPECT_EQ(rs->field_info(rs->FieldIndex("FDate")).type, 135);  // adDBTimeStamp
  EXPECT_EQ(rs->field_info(rs->FieldIndex("FQtyDecimal")).name, "FQtyDecimal");

  // Ordered by FRemainTime: 0, 2.4, 5.
  static const struct {
    // Entry 12 has finished 12 of 10 planned. What remains counts as zero, not as -2, and so it
    // sorts first.
    int id;
    const char* remain_time;
    const char* remain_run;
  } expected[] = {{12, "0.000000", "0"}, {13, "2.400000", "1"}, {11, "5.000000", "6"}};
  for (const auto& e : expected) {
    // ASSERT ends the test here, since a list that stopped early has no current row to read.
    ASSERT_FALSE(rs->eof());
    EXPECT_EQ(rs->Value("FWBInterID").ToInt32(), e.id);
    const Variant& t = rs->Value("FRemainTime");
    ASSERT_EQ(t.type(), VarType::kDecimal) << e.id;
    EXPECT_EQ(t.ToDecimal().ToString(), e.remain_time) << e.id;
    EXPECT_EQ(rs->Value("FRemainFTimeRun").ToDecimal().ToString(), e.remain_run) << e.id;
    // The stored FDate has the time 10:20:30; the list gives the day alone, though the column is
    // still typed as a timestamp.
    EXPECT_EQ(rs->Value("FDate").ToDate().ToString(true), "2026-12-15 00:00:00.000");
    rs->MoveNext();
  }
}

// A failed statement must leave both the connection usable and the data as it was: the priority 7
// that the first batch gives entry 11 is read again after all the failures.
TEST_F(TsqlProviderTest, UpdateBatchCountsRowsAndRuntimeErrorsAreSqlServers) {
  conn_.Execute(testing::kReadCommittedSql);
  int64_t affected = 0;
  conn_.Execute(testing::PriorityUpdateSql("7", "11") + testing::PriorityUpdateSql("8", "12") +
                    testing::PriorityUpdateSql("9", "99"),
                &affected);
  // The count is the sum over the batch: one row each for entries 11 and 12, and none for 99,
  // which does not exist.
  EXPECT_EQ(affected, 2);
  auto rs = conn_.Execute("SELECT FPriority FROM SHWorkBillEntry WHERE FWBInterID = 12");
  EXPECT_EQ(rs->Value(size_t{0}).ToInt32(), 8);

  // 3000000000 lies above 2147483647, the largest int, so the assignment to FPriority fails.
  if (ExpectError([&] { conn_.Execute(testing::PriorityUpdateSql("3000000000", "11")); }, _, _,
                  "Arithmetic overflow error converting expression to data type int.")) {
    ASSERT_EQ(conn_.errors().size(), 1u);
    EXPECT_EQ(conn_.errors()[0].sql_state, "22003");
    EXPECT_EQ(conn_.errors()[0].native_error, 8115);
  }
  // Entries 11 and 13 have a finished quantity of 0.
  if (ExpectError([&] { conn_.Execute("SELECT FAuxQtyPlan / FAuxQtyFinish FROM SHWorkBillEntry"); },
                  _, _, "Divide by zero error encountered.")) {
    // Still one record, although an earlier Execute failed too: the collection holds the latest
    // failure, not a history.
    ASSERT_EQ(conn_.errors().size(), 1u);
    EXPECT_EQ(conn_.errors()[0].sql_state, "22012");
    EXPECT_EQ(conn_.errors()[0].native_error, 8134);
  }
  ExpectError([&] { conn_.Execute("SELECT FNope FROM SHWorkBillEntry"); }, _, _,
              "Invalid column name 'FNope'.");
  // Dropped by another program while the catalog still declares them: SQL Server's words.
  {
    // The block destroys this second TestDb before conn_ runs again. Translation still accepts
    // both names, so it is SQLite that refuses them, and its message has to be turned into SQL
    // Server's number and state.
    testing::TestDb other(path_);
    other.Exec("DROP TABLE t_Resource");
    other.Exec("ALTER TABLE t_SubMessage DROP COLUMN FDetail");
  }
  static const struct {
    const char* sql;
    const char* message;
    int native;
    const char* state;
  } dropped[] = {
      {"SELECT FName FROM t_Resource", "Invalid object name 't_Resource'.", 208, "42S02"},
      {"SELECT t1.FDetail FROM t_SubMessage t1", "Invalid column name 'FDetail'.", 207, "42S22"},
  };
  for (const auto& c : dropped) {
    SCOPED_TRACE(c.sql);
    if (ExpectError([&] { conn_.Execute(c.sql); }, _, _, c.message)) {
      ASSERT_EQ(conn_.errors().size(), 1u);
      EXPECT_EQ(conn_.errors()[0].native_error, c.native);
      EXPECT_EQ(conn_.errors()[0].sql_state, c.state);
    }
  }
  auto again = conn_.Execute("SELECT FPriority FROM SHWorkBillEntry WHERE FWBInterID = 11");
  EXPECT_EQ(again->Value(size_t{0}).ToInt32(), 7);
  auto now = conn_.Execute(testing::kServerDateSql);
  EXPECT_EQ(now->Value(size_t{0}).type(), VarType::kDate);
}

// A connection prepares a text once and runs it again bound to each batch's numbers; after a
// change of the schema it prepares anew, so that a batch that no longer compiles runs nothing.
TEST_F(TsqlProviderTest, KeptStatementsServeBatchesThatDifferInTheirNumbers) {
  // SetUp opened conn_ with the ordinary callback; the one registered here runs only for a new
  // Open.
  conn_.Close();
  // The lambda captures nothing, so the handle gets out through a static variable. It belongs to
  // the connection and may be used only while conn_ stays open.
  static sqlite3* handle = nullptr;
  RegisterSqliteProvider(MakeTsqlDialect(), [](void* h) {
    RegisterTsqlSqliteFunctions(h);
    handle = static_cast<sqlite3*>(h);
  });
  conn_.Open("Provider=SQLite;Data Source=" + path_);
  auto priority = [&](int id) {
    return conn_
        .Execute("SELECT FPriority FROM SHWorkBillEntry WHERE FWBInterID = " + std::to_string(id))
        ->Value(size_t{0})
        .ToInt32();
  };
  // The rounds send the same text but for its numbers: round 0 sets 20 and 30, round 4 sets 24 and
  // 34, which are the values read afterwards.
  for (int i = 0; i < 5; ++i) {
    int64_t affected = 0;
    conn_.Execute(testing::PriorityUpdateSql(std::to_string(20 + i), "11") +
                      testing::PriorityUpdateSql(std::to_string(30 + i), "13"),
                  &affected);
    EXPECT_EQ(affected, 2);
  }
  EXPECT_EQ(priority(11), 24);
  EXPECT_EQ(priority(13), 34);
  int updates = 0;
  // sqlite3_next_stmt walks the prepared statements that live on the handle; a null second
  // argument asks for the first.
  for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s; s = sqlite3_next_stmt(handle, s)) {
    // The SELECTs of priority() run on the same handle, so only texts that begin with UPDATE are
    // counted.
    if (std::string(sqlite3_sql(s)).starts_with("UPDATE")) {
      ++updates;
      // Five batches of two updates make ten runs of one statement. The last argument, 0, reads
      // the counter without resetting it.
      EXPECT_EQ(sqlite3_stmt_status(s, SQLITE_STMTSTATUS_RUN, 0), 10);
      // A busy statement has been stepped but neither finished nor reset, and could keep a lock on
      // the file against the second connection opened below.
      EXPECT_FALSE(sqlite3_stmt_busy(s));
    }
  }
  EXPECT_EQ(updates, 1);

  // Run once while the table exists, so that the later batch, which differs only in its number,
  // meets a text the connection has already prepared.
  const std::string batch = testing::PriorityUpdateSql("77", "11") + "SELECT FName FROM t_Resource";
  conn_.Execute(batch);
  EXPECT_EQ(priority(11), 77);
  {
    testing::TestDb other(path_);
    other.Exec("DROP TABLE t_Resource");
  }
  try {
    conn_.Execute(testing::PriorityUpdateSql("88", "11") + "SELECT FName FROM t_Resource");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.description(), "Invalid object name 't_Resource'.");
  }
  EXPECT_EQ(priority(11), 77);  // the batch's first statement did not run
  // The connection goes on working after the refused batch: the update alone does not touch the
  // dropped table, so it runs.
  conn_.Execute(testing::PriorityUpdateSql("5", "11"));
  EXPECT_EQ(priority(11), 5);
}

// Every query in its plain form: the reference for the form whose reader computes columns.
class PlainDialect : public Dialect {
 public:
  // Translates through inner_, then drops the computed form of each statement. What is left is the
  // plain SQL, in which SQLite evaluates the expressions itself.
  std::vector<TranslatedStatement> TranslateBatch(std::string_view text,
                                                  const SchemaCatalog& catalog) override {
    std::vector<TranslatedStatement> out = inner_.TranslateBatch(text, catalog);
    for (TranslatedStatement& ts : out) ts.computed.reset();
    return out;
  }
  // Passed on unchanged, because Outcome prints error texts and both dialects have to word a
  // failure alike.
  std::optional<ErrorRecord> ClassifyRuntimeError(std::string_view message) const override {
    return inner_.ClassifyRuntimeError(message);
  }

 private:
  TsqlDialect inner_;
};

// What a query gives through a connection, both ways that rows are read, as text: its columns,
// then each value with its type, or the failure.
std::string Outcome(Connection& conn, const std::string& sql) {
  std::string out;
  auto value = [&out](const Variant& v) {
    // Equal text is not enough: the type number in front tells a decimal 1 from an integer 1.
    out += std::to_string(static_cast<int>(v.type())) + ":" + (v.is_null() ? "" : v.ToText()) + "|";
  };
  try {
    auto rs = conn.Execute(sql);
    for (size_t i = 0; i < rs->field_count(); ++i) {
      const FieldInfo& f = rs->field_info(i);
      out += f.name + " " + std::to_string(f.type) + " " + f.sql_type + "|";
    }
    for (; !rs->eof(); rs->MoveNext()) {
      out += "\n";
      for (size_t i = 0; i < rs->field_count(); ++i) value(rs->Value(i));
    }
  } catch (const std::exception& e) {
    out += std::string("failed: ") + e.what();
  }
  out += "\nrows:";
  try {
    RowSet rows = conn.Query(sql);
    for (const ColumnInfo& c : rows.columns) {
      out += c.name + " " + c.sql_type + " " + std::to_string(c.precision) + "," +
             std::to_string(c.scale) + "|";
    }
    for (const auto& row : rows.rows) {
      out += "\n";
      for (const Variant& v : row) value(v);
    }
  } catch (const std::exception& e) {
    out += std::string("failed: ") + e.what();
  }
  return out;
}

// Runs each query with the dialect whose reader computes columns, then with PlainDialect, and
// wants the same text from both. The plain form is the oracle, so no expected values are written
// out.
TEST_F(TsqlProviderTest, ComputedColumnsReadAsThePlainQuerysColumns) {
  // Rows that take the other ways through the expressions: a NULL, a value with more digits
  // than its scale shows, one beyond what the products hold.
  for (const char* values : {"14, NULL, '1.5'", "15, '3.3333333333', NULL",
                             "16, '99999999999999999.9999999999', '0.0000000001'"}) {
    // Each set gives the entry number, the finished quantity and the run time. The plan is 10 and
    // the work quantity 3 throughout, so the quotient 10 / 3 has to be cut to its scale as well.
    conn_.Execute(
        std::string("INSERT INTO SHWorkBillEntry (FInterID, FWBInterID, FAuxQtyFinish, FTimeRun, "
                    "FAuxQtyPlan, FWorkQty, FTimeSetup, FPriority, FStatus, FPlanStartDate, "
                    "FWorkCenterID, FTeamID, FWorkerID, FDeviceID) VALUES (1, ") +
        values + ", '10', '3', '2', 5, 1, '2026-12-18', 0, 0, 0, 0)");
  }
  testing::WorkBillFilter by_remaining = testing::Bills(), by_date = testing::Bills();
  by_remaining.method = 0;  // ordered by FRemainTime, which then stays in the statement
  by_date.method = -1;
  // The order counts: the checks at the end take queries 4 and 5 by index, and those are the two
  // meant to fail.
  const std::string queries[] = {
      testing::WorkBillSql(by_remaining),
      testing::WorkBillSql(by_date),
      "SELECT FWBInterID, FAuxQtyPlan - FAuxQtyFinish AS d, FAuxQtyPlan / FWorkQty AS q, "
      "FAuxQtyFinish * FTimeRun AS p, -FTimeRun AS n, CEILING(FAuxQtyFinish) AS c, "
      "ROUND(FAuxQtyFinish, 2) AS r, FAuxQtyPlan AS plan FROM SHWorkBillEntry "
      "ORDER BY FWBInterID",
      // A branch that is a column as it stands, one without ELSE, and a column used twice.
      "SELECT CASE WHEN FAuxQtyFinish > 1 THEN FTimeRun END AS r, "
      "CASE WHEN FAuxQtyFinish < FAuxQtyPlan THEN FAuxQtyPlan - FAuxQtyFinish ELSE 0 END AS s, "
      "FAuxQtyPlan - FAuxQtyFinish AS d FROM SHWorkBillEntry ORDER BY d, FWBInterID",
      // Overflow and division by zero fail as the plain statement does.
      "SELECT FAuxQtyFinish * FAuxQtyFinish * FAuxQtyFinish AS cube FROM SHWorkBillEntry",
      "SELECT FWBInterID, FAuxQtyPlan / FAuxQtyFinish AS q FROM SHWorkBillEntry",
  };
  std::vector<std::string> computed;
  // All results are collected before conn_ closes, since the plain dialect then takes the place of
  // this one.
  for (const std::string& q : queries) computed.push_back(Outcome(conn_, q));
  conn_.Close();
  RegisterSqliteProvider(std::make_shared<PlainDialect>(), &RegisterTsqlSqliteFunctions);
  conn_.Open("Provider=SQLite;Data Source=" + path_);
  for (size_t i = 0; i < std::size(queries); ++i) {
    EXPECT_EQ(computed[i], Outcome(conn_, queries[i])) << queries[i];
  }
  // Equal outcomes could also mean that neither form failed, so the failures are looked for by
  // name. Entry 16 has a finished quantity of about 10^17, whose cube of about 10^51 does not fit
  // in 38 digits; entries 11 and 13 divide by 0.
  EXPECT_NE(computed[4].find("Arithmetic overflow"), std::string::npos) << computed[4];
  EXPECT_NE(computed[5].find("Divide by zero"), std::string::npos) << computed[5];
}

}  // namespace
}  // namespace orvo::db::tsql
