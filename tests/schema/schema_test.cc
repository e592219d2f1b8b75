// The ERP schema's definition, its two DDL forms, and the demo database generator.
#include <sqlite3.h>

#include <fstream>
#include <set>

#include "gtest/gtest.h"
#include "orvo/recordset.h"
#include "platform/db/connection.h"
#include "platform/db/sql_type.h"
#include "platform/db/sqlite/sqlite_provider.h"
#include "platform/db/temp_files.h"
#include "schema/erp_schema.h"
#include "schema/generator.h"

namespace orvo::schema {
namespace {

using orvo::testing::ReadFile;
using orvo::testing::TempDir;

// Every column that the library's statements name, by table.
const std::map<std::string, std::vector<std::string>>& StatementColumns() {
  // Built on the first call and then shared by reference. Two tests walk it: one checks the schema
  // definition against it, the other builds its inserts from it. A column belongs here when a
  // statement names it. One that is left out, such as FTime of t_PriorityLog, has to be fillable
  // by the database itself.
  static const std::map<std::string, std::vector<std::string>> columns = {
      {"icmo", {"FBillNo", "FInterID", "FItemID", "FUnitID", "FStatus", "FSuspend"}},
      {"SHWorkBill", {"FInterID", "FICMOInterID", "FDate"}},
      {"SHWorkBillEntry",
       {"FWorkBillNO",   "FOperID",    "FAuxQtyPlan",    "FAuxQtyRecive", "FAuxQtyFinish",
        "FTimeUnit",     "FTimeSetup", "FPlanStartDate", "FPlanEndDate",  "FPriority",
        "FTimeRun",      "FWorkQty",   "FWBInterID",     "FOperSN",       "FInterID",
        "FWorkCenterID", "FTeamID",    "FWorkerID",      "FDeviceID",     "FStatus"}},
      {"t_ICItem",
       {"FItemID", "FName", "FNumber", "FShortNumber", "FModel", "FUnitID", "FQtyDecimal"}},
      {"t_MeasureUnit", {"FMeasureUnitID", "FName", "FCoefficient"}},
      {"t_SubMessage", {"FInterID", "FID", "FName", "FTypeID", "FDeleted", "FDetail"}},
      {"t_WorkCenter",
       {"FItemID", "FName", "FDeptID", "FDeleted", "FParentID", "FNumber", "FShortNumber"}},
      {"t_Department", {"FItemID", "FName"}},
      {"t_item",
       {"FParentID", "FItemID", "FName", "FNumber", "FShortNumber", "FItemClassID", "FDeleted",
        "FDetail"}},
      {"t_Emp", {"FItemID", "FNumber", "FShortNumber", "FName", "FProfessionalGroup", "FDeleted"}},
      {"t_Resource", {"FInterID", "FName"}},
      {"t_SupportedProc", {"FProcName"}},
      {"t_DataTypeInfo",
       {"FDataType", "FTypeName", "FMaxPrecision", "FMinScale", "FMaxScale", "FActualType",
        "FActualSize", "FBindType"}},
      {"t_PriorityLog", {"FUser", "FWBInterID", "FOldPriority", "FNewPriority"}},
  };
  return columns;
}

TEST(ErpSchemaTest, HasEveryTableAndColumnThatTheStatementsName) {
  // Equal counts, together with the lookups below, mean that neither side has a table the other
  // lacks. A table added to the schema therefore fails here until it has an entry in
  // StatementColumns.
  EXPECT_EQ(ErpTables().size(), StatementColumns().size());
  for (const auto& [table, columns] : StatementColumns()) {
    const TableDef* t = FindTable(table);
    // Stops the test on a missing table, since t is used next. A missing column only fails its own
    // check, so one run reports them all.
    ASSERT_NE(t, nullptr) << table;
    for (const std::string& c : columns) EXPECT_NE(t->Find(c), nullptr) << table << "." << c;
  }
}

TEST(ErpSchemaTest, TypesAreCanonicalAndAsAnErpStoresThem) {
  for (const TableDef& t : ErpTables()) {
    // The set starts anew for each table, so a name may recur across tables but not within one.
    std::set<std::string> names;
    for (const ColumnDef& c : t.columns) {
      EXPECT_TRUE(names.insert(c.name).second) << t.name << "." << c.name << " twice";
      auto type = db::SqlType::Parse(c.sql_type);
      ASSERT_TRUE(type) << t.name << "." << c.name;
      // Parsing and printing must give back the same text, so a type that is understood but
      // spelled in another way fails too.
      EXPECT_EQ(type->ToString(), c.sql_type) << t.name << "." << c.name;
      // Quantities and times are exact; dates are datetimes; ids and flags integers.
      if (c.name.starts_with("FAuxQty") ||
          (c.name.starts_with("FTime") && c.name != "FTimeUnit" && c.name != "FTime") ||
          c.name == "FWorkQty" || c.name == "FCoefficient") {
        // The prefix rule reaches FTimeSetup and FTimeRun. FTimeUnit is left out because it refers
        // to a row of t_SubMessage, and FTime because it is a moment, checked below.
        EXPECT_EQ(c.sql_type, "decimal(28,10)") << t.name << "." << c.name;
      }
      // FTime is matched whole here, so the other names that begin with it are not taken for
      // dates.
      if (c.name.ends_with("Date") || c.name == "FTime") {
        EXPECT_EQ(c.sql_type, "datetime") << t.name << "." << c.name;
      }
      if ((c.name.ends_with("ID") && c.name != "FID") || c.name == "FDeleted" ||
          c.name == "FDetail" || c.name == "FSuspend" || c.name == "FStatus") {
        // Asks for the integer family and not for one spelling, so the width may differ from
        // column to column.
        EXPECT_TRUE(type->is_integer()) << t.name << "." << c.name;
      }
    }
  }
  // The key is the line's own id. FInterID in this table points to the work bill, and several
  // lines may share it.
  EXPECT_EQ(FindTable("SHWorkBillEntry")->primary_key, std::vector<std::string>{"FWBInterID"});
}

TEST(ErpSchemaTest, SqlServerScriptIsTheCheckedInOne) {
  const std::string path = std::string(ORVO_SOURCE_DIR) + "/resources/schema/erp-sqlserver.sql";
  // Compares the whole text, so even a changed line break or column order in the generator's
  // output needs the file to be written again.
  EXPECT_EQ(ReadFile(path), SqlServerDdl())
      << "regenerate with: orvo_schema_tool --sqlserver > resources/schema/erp-sqlserver.sql";
}

// The change log's part of the script can be run again: its table and each index are created
// only where they are missing.
TEST(ErpSchemaTest, ChangeLogScriptCanBeRunAgain) {
  const std::string ddl = SqlServerDdl();
  const size_t table = ddl.find("CREATE TABLE [dbo].[t_PriorityLog]");
  ASSERT_NE(table, std::string::npos);
  // Searching backwards from the CREATE finds the nearest guard before it, not one that stands
  // further down the script.
  const size_t guard = ddl.rfind("IF OBJECT_ID(N'[dbo].[t_PriorityLog]', N'U') IS NULL\n", table);
  ASSERT_NE(guard, std::string::npos);
  // An IF without BEGIN governs just the next statement, so the CREATE must follow the guard
  // directly. The guard text is 52 characters and a newline: with the guard at 100, the newline is
  // at 152 and the table must be at 153.
  EXPECT_EQ(ddl.find('\n', guard) + 1, table);
  for (const char* index : {"IX_t_PriorityLog_FWBInterID", "IX_t_PriorityLog_FTime"}) {
    const size_t create = ddl.find(std::string("CREATE INDEX [") + index + "]");
    ASSERT_NE(create, std::string::npos) << index;
    // SQL Server keeps index names unique within a table only, so the guard has to name the
    // table's object_id as well as the index.
    const std::string check =
        std::string("IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'") + index +
        "' AND object_id = OBJECT_ID(N'[dbo].[t_PriorityLog]'))\n";
    // The guard's start plus its length must land exactly on the CREATE. A guard that is not found
    // gives npos, and the sum wraps round to the length less one, which is no match for a CREATE
    // this far into the script.
    EXPECT_EQ(ddl.rfind(check, create) + check.size(), create) << index;
  }
  // The ERP's own tables are created as they stand.
  EXPECT_EQ(ddl.find("IF OBJECT_ID(N'[dbo].[SHWorkBillEntry]'"), std::string::npos);
}

// Gives each generator test a temporary folder, options with a fixed seed and day, and a way to
// read the result back through the database layer instead of raw SQLite calls.
class GeneratorTest : public ::testing::Test {
 protected:
  // Runs before each test, ahead of any Open, whose connection string names the provider. Tests
  // that share a process repeat the registration.
  void SetUp() override { db::RegisterSqliteProvider(); }
  std::shared_ptr<db::Connection> Open(const std::string& path) {
    auto cn = std::make_shared<db::Connection>();
    cn->Open("Provider=SQLite;Data Source=" + path);
    return cn;
  }
  // For queries that return a row, such as a count; at() throws when there is none.
  static int64_t Scalar(db::Connection& cn, const std::string& sql) {
    return cn.Query(sql).rows.at(0).at(0).ToInt64();
  }
  // The day matters beyond this method: the demo test's SQL has 2026-12-18 written into it, so the
  // two must change together. The fixed seed keeps the rows the same from run to run.
  GenerateOptions Options(const std::string& name, int64_t lines) {
    GenerateOptions o;
    o.path = dir_.File(name);
    o.lines = lines;
    o.seed = 7;
    o.date = DateTime::FromCivil(2026, 12, 18);
    return o;
  }
  // GoogleTest makes a new fixture object for each test, so file names need to differ only within
  // one test.
  TempDir dir_;
};

TEST_F(GeneratorTest, EmptyDatabaseTakesRowsThatNameOnlyTheStatementsColumns) {
  GenerateOptions o = Options("empty.db", 100);
  // Takes precedence over the 100 lines asked for above, as the count of 0 below confirms.
  o.empty = true;
  CreateErpDatabase(o);
  auto cn = Open(o.path);
  EXPECT_EQ(Scalar(*cn, "SELECT count(*) FROM SHWorkBillEntry"), 0);
  // Builds one INSERT per table. SHWorkBill, for example, gets the names "FInterID, FICMOInterID,
  // FDate" and the values "1, 1, '2026-12-18 00:00:00.000'". The columns not named must have a
  // default or accept null, or the insert throws.
  for (const auto& [table, columns] : StatementColumns()) {
    std::string names, values;
    const TableDef* t = FindTable(table);
    for (const std::string& c : columns) {
      // Relies on what the ErpSchemaTest cases establish: the table and column exist and the type
      // parses.
      const db::SqlType type = *db::SqlType::Parse(t->Find(c)->sql_type);
      names += (names.empty() ? "" : ", ") + c;
      values += values.empty() ? "" : ", ";
      values += type.is_text() ? "'x'" : type.is_datetime() ? "'2026-12-18 00:00:00.000'" : "1";
    }
    EXPECT_NO_THROW(
        cn->Execute("INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")"))
        << table;
  }
  // The audit dates and decimal defaults are stored in the storage form.
  db::RowSet rows = cn->Query("SELECT FCreateDate, FCapacity FROM t_WorkCenter");
  // Neither column is named in the insert above, so both values come from the table's own
  // defaults.
  EXPECT_EQ(rows.rows.at(0).at(0).type(), VarType::kDate);
  EXPECT_EQ(rows.rows.at(0).at(1), Variant(*Decimal::Parse("0.0000000000")));
}

// Generates 3000 lines and checks them in three ways: queries that must count nothing, queries
// that must count something, and reads through the layer that must come back typed.
TEST_F(GeneratorTest, DemoDatabaseOpensAndHoldsConsistentRows) {
  GenerateOptions o = Options("demo.db", 3000);
  std::vector<int64_t> progress;
  o.progress = [&](int64_t done, int64_t total) {
    EXPECT_EQ(total, 3000);
    progress.push_back(done);
  };
  const GenerateSummary summary = CreateErpDatabase(o);
  EXPECT_EQ(summary.at("SHWorkBillEntry"), 3000);
  // back() on an empty vector is undefined, so the test stops here if no progress was reported.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 3000);

  auto cn = Open(o.path);
  // SQLite records WAL mode in the file itself, which is why a connection opened later still
  // reports it.
  EXPECT_EQ(cn->Query("PRAGMA journal_mode").rows.at(0).at(0), Variant("wal"));
  // A LEFT JOIN with an IS NULL test finds rows whose partner is missing. Team, worker and device
  // ids of 0 mean none and are let through. Dates compare correctly as text because they run from
  // year to millisecond at fixed width.
  static const struct {
    const char* what;
    const char* sql;  // counts the rows that break the rule
  } rules[] = {
      {"line without its work bill",
       "SELECT count(*) FROM SHWorkBillEntry e LEFT JOIN SHWorkBill b ON e.FInterID = b.FInterID "
       "WHERE b.FInterID IS NULL"},
      {"work bill without its order",
       "SELECT count(*) FROM SHWorkBill b LEFT JOIN icmo i ON b.FICMOInterID = i.FInterID "
       "WHERE i.FInterID IS NULL"},
      {"order without its item or unit",
       "SELECT count(*) FROM icmo i LEFT JOIN t_ICItem t ON i.FItemID = t.FItemID "
       "LEFT JOIN t_MeasureUnit u ON i.FUnitID = u.FMeasureUnitID "
       "WHERE t.FItemID IS NULL OR u.FMeasureUnitID IS NULL"},
      {"line at an unknown work centre",
       "SELECT count(*) FROM SHWorkBillEntry WHERE FWorkCenterID NOT IN "
       "(SELECT FItemID FROM t_WorkCenter WHERE FDeleted = 0)"},
      {"line of an unknown team",
       "SELECT count(*) FROM SHWorkBillEntry WHERE FTeamID <> 0 AND FTeamID NOT IN "
       "(SELECT FInterID FROM t_SubMessage WHERE FTypeID = 62)"},
      {"worker outside the line's team",
       "SELECT count(*) FROM SHWorkBillEntry e LEFT JOIN t_Emp p ON e.FWorkerID = p.FItemID "
       "WHERE e.FWorkerID <> 0 AND (p.FItemID IS NULL OR p.FProfessionalGroup <> e.FTeamID)"},
      {"unknown device",
       "SELECT count(*) FROM SHWorkBillEntry WHERE FDeviceID <> 0 AND FDeviceID NOT IN "
       "(SELECT FInterID FROM t_Resource)"},
      {"unknown operation or time unit",
       "SELECT count(*) FROM SHWorkBillEntry WHERE FOperID NOT IN "
       "(SELECT FInterID FROM t_SubMessage WHERE FTypeID = 61) OR FTimeUnit NOT IN "
       "(SELECT FInterID FROM t_SubMessage WHERE FTypeID = 63)"},
      {"plan ends before it starts",
       "SELECT count(*) FROM SHWorkBillEntry WHERE FPlanEndDate < FPlanStartDate"},
      {"work centre outside its group",
       "SELECT count(*) FROM t_WorkCenter w LEFT JOIN t_item g ON w.FParentID = g.FItemID "
       "AND g.FItemClassID = 14 AND g.FDetail = 0 WHERE g.FItemID IS NULL"},
      {"orvo_columns out of step with the tables",
       "SELECT count(*) FROM orvo_columns c WHERE NOT EXISTS (SELECT 1 FROM pragma_table_info("
       "c.table_name) p WHERE p.name = c.column_name)"},
  };
  // The failures do not stop the loop, so one run names every broken rule.
  for (const auto& r : rules) EXPECT_EQ(Scalar(*cn, r.sql), 0) << r.what;

  // The cases a planner meets, each present.
  static const struct {
    const char* what;
    // Counts the rows that show the case, so here more than zero is wanted. Quantities are cast to
    // REAL to compare as numbers: as text, '9.0' would come after '10.0'.
    const char* sql;
  } present[] = {
      {"overdue lines",
       "SELECT count(*) FROM SHWorkBillEntry WHERE FStatus = 1 AND FPlanStartDate < '2026-12-18' "
       "AND CAST(FAuxQtyFinish AS REAL) < CAST(FAuxQtyPlan AS REAL)"},
      {"lines finished beyond plan",
       "SELECT count(*) FROM SHWorkBillEntry WHERE CAST(FAuxQtyFinish AS REAL) > "
       "CAST(FAuxQtyPlan AS REAL)"},
      {"lines with FWorkQty 0",
       "SELECT count(*) FROM SHWorkBillEntry WHERE CAST(FWorkQty AS REAL) = 0"},
      {"lines planned for the day",
       "SELECT count(*) FROM SHWorkBillEntry WHERE FPlanStartDate LIKE '2026-12-18%'"},
      {"open lines of a work centre and day that share their planned start, with different "
       "priorities",
       "SELECT count(*) FROM SHWorkBillEntry a JOIN SHWorkBillEntry b ON a.FWorkCenterID = "
       "b.FWorkCenterID AND a.FPlanStartDate = b.FPlanStartDate AND a.FWBInterID < b.FWBInterID "
       "AND a.FPriority <> b.FPriority WHERE a.FStatus = 1 AND b.FStatus = 1 AND "
       "a.FPlanStartDate LIKE '2026-12-18%' AND time(a.FPlanStartDate) BETWEEN '01:00' AND "
       "'23:00'"},
      {"lines starting at the last moment of a day",
       "SELECT count(*) FROM SHWorkBillEntry WHERE FPlanStartDate LIKE '% 23:59:59.997'"},
      {"lines starting at midnight",
       "SELECT count(*) FROM SHWorkBillEntry WHERE FPlanStartDate LIKE '% 00:00:00.000'"},
      {"suspended orders", "SELECT count(*) FROM icmo WHERE FSuspend = 1"},
      {"closed orders", "SELECT count(*) FROM icmo WHERE FStatus = 3"},
      {"released and started orders",
       "SELECT count(DISTINCT FStatus) - 1 FROM icmo WHERE FStatus IN (1, 2)"},
      {"work centre without a department",
       "SELECT count(*) FROM t_WorkCenter WHERE FDeptID NOT IN (SELECT FItemID FROM t_Department)"},
      {"deleted work centre", "SELECT count(*) FROM t_WorkCenter WHERE FDeleted = 1"},
      {"work-centre groups",
       "SELECT count(*) FROM t_item WHERE FItemClassID = 14 AND FDetail = 0 AND FDeleted = 0"},
      {"teams with employees",
       "SELECT count(DISTINCT FProfessionalGroup) FROM t_Emp e JOIN t_SubMessage s ON "
       "e.FProfessionalGroup = s.FInterID AND s.FTypeID = 62"},
      {"employee in no team", "SELECT count(*) FROM t_Emp WHERE FProfessionalGroup = 0"},
      {"employee of a group that is not a team",
       "SELECT count(*) FROM t_Emp e JOIN t_SubMessage s ON e.FProfessionalGroup = s.FInterID "
       "WHERE s.FTypeID <> 62"},
      {"supported procedures", "SELECT count(*) FROM t_SupportedProc"},
      {"types without precision",
       "SELECT count(*) FROM t_DataTypeInfo WHERE FMaxPrecision IS NULL"},
      {"a placeholder with words after it",
       "SELECT count(*) FROM t_DataTypeInfo WHERE FTypeName LIKE '%() %'"},
      {"a '(' without ')'",
       "SELECT count(*) FROM t_DataTypeInfo WHERE instr(FTypeName, '(') > 0 AND "
       "instr(FTypeName, ')') = 0"},
      {"scale bounds",
       "SELECT count(*) FROM t_DataTypeInfo WHERE FMinScale > 0 AND FMaxScale IS NOT NULL"},
  };
  // The query for released and started orders subtracts 1 so that both must be there: two distinct
  // statuses give 1, a single one gives 0. The query for shared starts orders the two ids, so a
  // line never pairs with itself and each pair counts once.
  for (const auto& p : present) EXPECT_GT(Scalar(*cn, p.sql), 0) << p.what;

  // Read through the layer, values come typed from the declared T-SQL types.
  Recordset rs;
  // The LEFT JOIN keeps work centres whose department does not exist, a case that the demo data
  // holds on purpose.
  rs.Open(
      "SELECT t1.*, t2.FName AS FDeptName FROM t_WorkCenter t1 LEFT JOIN t_Department t2 "
      "ON t1.FDeptID = t2.FItemID WHERE t1.FDeleted = 0 ORDER BY t1.FParentID, t1.FNumber",
      Variant(cn));
  const TableDef* wc = FindTable("t_WorkCenter");
  // The extra field is FDeptName, which follows the columns of t1.*. Stopping on a mismatch keeps
  // the indexes below in range.
  ASSERT_EQ(rs.field_count(), wc->columns.size() + 1);
  for (size_t i = 0; i < wc->columns.size(); ++i) {
    EXPECT_EQ(rs.field_info(i).name, wc->columns[i].name);
    // The type reported is the T-SQL text of the definition, not a SQLite storage class.
    EXPECT_EQ(rs.field_info(i).sql_type, wc->columns[i].sql_type);
  }
  EXPECT_EQ(rs.Value("FCapacity").type(), VarType::kDecimal);
  db::RowSet line = cn->Query("SELECT FAuxQtyPlan, FPlanStartDate FROM SHWorkBillEntry LIMIT 1");
  EXPECT_EQ(line.rows[0][0].type(), VarType::kDecimal);
  EXPECT_EQ(line.rows[0][1].type(), VarType::kDate);
}

TEST_F(GeneratorTest, SameOptionsGiveTheSameRows) {
  // Turns the generated rows into one string. The ORDER BY clauses fix the row order, which SQL
  // otherwise leaves open, and the bar keeps values apart: 1 and 23 give "1|23|", 12 and 3 give
  // "12|3|".
  auto dump = [&](const GenerateOptions& o) {
    CreateErpDatabase(o);
    auto cn = Open(o.path);
    std::string text;
    for (const char* sql : {"SELECT * FROM SHWorkBillEntry ORDER BY FWBInterID",
                            "SELECT * FROM icmo ORDER BY FInterID",
                            "SELECT FItemID, FName, FNumber FROM t_Emp ORDER BY FItemID"}) {
      for (const auto& row : cn->Query(sql).rows) {
        for (const Variant& v : row) text += DebugString(v) + "|";
      }
    }
    return text;
  };
  GenerateOptions a = Options("a.db", 500), b = Options("b.db", 500), c = Options("c.db", 500);
  // Apart from the path, only the seed differs, so the last check shows both that the seed has an
  // effect and that the dump can reveal a difference.
  c.seed = 8;
  const std::string first = dump(a);
  EXPECT_EQ(first, dump(b));
  EXPECT_NE(first, dump(c));
}

TEST_F(GeneratorTest, ExistingFilesAreKeptUnlessReplacingIsAsked) {
  GenerateOptions o = Options("keep.db", 10);
  { std::ofstream(o.path) << "precious"; }
  EXPECT_THROW(CreateErpDatabase(o), Error);
  EXPECT_EQ(ReadFile(o.path), "precious");
  // Replacing does not depend on the old content, which here is not a database at all.
  o.overwrite = true;
  CreateErpDatabase(o);
  // The temporary connection lives until the end of the full expression, so the reference passed
  // to Scalar stays valid throughout the query.
  EXPECT_EQ(Scalar(*Open(o.path), "SELECT count(*) FROM SHWorkBillEntry"), 10);
}

TEST_F(GeneratorTest, FailureRemovesThePartialFile) {
  GenerateOptions o = Options("partial.db", 25000);
  o.progress = [](int64_t done, int64_t) {
    // The exception leaves through the generator's call of the callback, which stands in for a
    // failure partway through the work.
    if (done >= 10000) throw Error(1, "test", "stop");
  };
  EXPECT_THROW(CreateErpDatabase(o), Error);
  EXPECT_FALSE(std::filesystem::exists(o.path));
  // A rollback journal left behind could be applied by SQLite to a later database of the same
  // name, so it has to go with the file.
  EXPECT_FALSE(std::filesystem::exists(o.path + "-journal"));

  // The parent folders do not exist: the generator must report that and leave no file.
  GenerateOptions missing_dir = Options("no/such/dir/x.db", 10);
  EXPECT_THROW(CreateErpDatabase(missing_dir), Error);
  EXPECT_FALSE(std::filesystem::exists(missing_dir.path));
}

}  // namespace
}  // namespace orvo::schema
