// The library's statements through db::Connection on the demo database that the schema's
// generator makes (every table of the schema, lines around midnight, finished beyond plan,
// FWorkQty 0, suspended and closed orders).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "library_statements.h"
#include "platform/db/connection.h"
#include "platform/db/sqlite/sqlite_provider.h"
#include "platform/db/temp_files.h"
#include "platform/db/tsql/tsql_dialect.h"
#include "schema/generator.h"
#include "tsql_test_db.h"

namespace orvo::db::tsql {
namespace {

class TsqlGeneratedDbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new orvo::testing::TempDir();
    schema::GenerateOptions o;
    o.path = dir_->File("demo.db");
    o.lines = 3000;
    schema::CreateErpDatabase(o);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    RegisterSqliteProvider(MakeTsqlDialect(), &RegisterTsqlSqliteFunctions);
    conn_.Open("Provider=SQLite;Data Source=" + dir_->File("demo.db"));
    sqlite3_open_v2(dir_->File("demo.db").c_str(), &raw_, SQLITE_OPEN_READONLY, nullptr);
    RegisterTsqlSqliteFunctions(raw_);
  }
  void TearDown() override {
    conn_.Close();
    sqlite3_close(raw_);
  }

  // A plain SQLite count, the oracle for the filters.
  int64_t Count(const std::string& where) {
    const std::string sql =
        "SELECT COUNT(*) FROM icmo t1 JOIN SHWorkBill t2 ON t1.FInterID = t2.FICMOInterID "
        "JOIN SHWorkBillEntry t3 ON t3.FInterID = t2.FInterID WHERE t3.FStatus = 1 AND "
        "t1.FStatus IN (1,2) AND t1.FSuspend = 0 AND " +
        where;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw_);
    sqlite3_step(stmt);
    const int64_t n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
  }
  int First(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw_, sql.c_str(), -1, &stmt, nullptr);
    const int v = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return v;
  }

  static orvo::testing::TempDir* dir_;
  Connection conn_;
  sqlite3* raw_ = nullptr;
};

orvo::testing::TempDir* TsqlGeneratedDbTest::dir_ = nullptr;

TEST_F(TsqlGeneratedDbTest, WorkBillListWithEveryFragmentMatchesAPlainSqliteCount) {
  const std::string day = "date(t3.FPlanStartDate) = '2026-12-18'";
  const int wc = First("SELECT FWorkCenterID FROM SHWorkBillEntry WHERE FWorkCenterID > 0 LIMIT 1");
  const int team = First("SELECT FTeamID FROM SHWorkBillEntry WHERE FTeamID <> 0 LIMIT 1");
  const int emp = First("SELECT FWorkerID FROM SHWorkBillEntry WHERE FWorkerID <> 0 LIMIT 1");
  const int device = First("SELECT FDeviceID FROM SHWorkBillEntry WHERE FDeviceID <> 0 LIMIT 1");
  ASSERT_GT(Count(day), 0);
  for (bool not_close : {false, true}) {
    for (int method : {-1, 0, 1, 2, 5}) {
      for (int mask = 0; mask < 16; ++mask) {
        testing::WorkBillFilter f = testing::Bills();
        f.not_closed = not_close;
        f.method = method;
        std::string where = not_close ? "date(t3.FPlanStartDate) <= '2026-12-18'" : day;
        if (mask & 1) {
          f.work_centre = wc;
          where += " AND t3.FWorkCenterID = " + std::to_string(wc);
        }
        if (mask & 2) {
          f.team = team;
          where += " AND t3.FTeamID = " + std::to_string(team);
        }
        if (mask & 4) {
          f.worker = emp;
          where += " AND t3.FWorkerID = " + std::to_string(emp);
        }
        if (mask & 8) {
          f.device = device;
          where += " AND t3.FDeviceID = " + std::to_string(device);
        }
        auto rs = conn_.Execute(testing::WorkBillSql(f));
        ASSERT_EQ(rs->field_count(), std::size(testing::kWorkBillColumns));
        ASSERT_EQ(rs->record_count(), Count(where)) << where;
        // Sorted by the planned start first.
        DateTime last;
        bool first = true;
        while (!rs->eof()) {
          const DateTime start = rs->Value("FPlanStartDate").ToDate();
          if (!first) {
            ASSERT_LE(last, start);
          }
          last = start;
          first = false;
          const Variant& remains = rs->Value("FAuxQtyRemains");
          ASSERT_EQ(remains.type(), VarType::kDecimal);
          ASSERT_FALSE(remains.ToDecimal().is_negative());
          rs->MoveNext();
        }
      }
    }
  }
}

// The day window is a range on FPlanStartDate, so that the schema's indexes that end in it
// serve the list: the one by status, and with a work centre the one by work centre.
TEST_F(TsqlGeneratedDbTest, DayWindowIsSearchedThroughAnIndexOnThePlannedStart) {
  testing::MapCatalog catalog;
  {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw_,
                                 "SELECT table_name, column_name, sql_type FROM orvo_columns "
                                 "ORDER BY table_name, ordinal",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    std::string table;
    testing::MapCatalog::Columns_ columns;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const std::string t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      if (t != table && !table.empty()) catalog.Add(table, std::move(columns)), columns.clear();
      table = t;
      columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                           reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)));
    }
    catalog.Add(table, std::move(columns));
    sqlite3_finalize(stmt);
  }
  auto plan_of_t3 = [&](const testing::WorkBillFilter& f) {
    TsqlDialect dialect;
    const std::vector<TranslatedStatement> ts = dialect.TranslateBatch(WorkBillSql(f), catalog);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw_, ("EXPLAIN QUERY PLAN " + ts.at(0).sql).c_str(), -1, &stmt,
                                 nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(raw_);
    std::string plan;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const std::string line = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
      if (line.find(" t3 ") != std::string::npos) plan = line;
    }
    sqlite3_finalize(stmt);
    return plan;
  };
  static const struct {
    int work_center;
    bool not_close_bill;
    const char* plan;
  } cases[] = {
      {0, false,
       "SEARCH t3 USING INDEX IX_SHWorkBillEntry_Status_Start (FStatus=? AND FPlanStartDate>? AND "
       "FPlanStartDate<?)"},
      {0, true,
       "SEARCH t3 USING INDEX IX_SHWorkBillEntry_Status_Start (FStatus=? AND FPlanStartDate<?)"},
      {7, false,
       "SEARCH t3 USING INDEX IX_SHWorkBillEntry_FWorkCenterID (FWorkCenterID=? AND "
       "FPlanStartDate>? AND FPlanStartDate<?)"},
      {7, true,
       "SEARCH t3 USING INDEX IX_SHWorkBillEntry_FWorkCenterID (FWorkCenterID=? AND "
       "FPlanStartDate<?)"},
  };
  for (const auto& c : cases) {
    testing::WorkBillFilter f = testing::Bills();
    f.work_centre = c.work_center;
    f.not_closed = c.not_close_bill;
    f.method = -1;
    EXPECT_EQ(plan_of_t3(f), c.plan) << c.work_center << " " << c.not_close_bill;
  }
}

TEST_F(TsqlGeneratedDbTest, EveryOtherStatementOfTheLibraryRuns) {
  conn_.Execute(testing::kReadUncommittedSql);
  conn_.Execute(testing::kReadCommittedSql);
  EXPECT_GT(conn_.Execute(testing::WorkCenterSql(""))->record_count(), 0);
  EXPECT_GT(conn_.Execute(testing::WorkCenterGroupSql(""))->record_count(), 0);
  const std::string any = "none such '";
  EXPECT_EQ(conn_.Execute(testing::WorkCenterSql(any))->record_count(), 0);
  EXPECT_EQ(conn_.Execute(testing::WorkCenterGroupSql(any))->record_count(), 0);
  EXPECT_GT(conn_.Execute(testing::TeamSql())->record_count(), 0);
  EXPECT_GT(conn_.Execute(testing::EmployeeSql())->record_count(), 0);
  EXPECT_EQ(conn_.Execute(testing::kServerDateSql)->record_count(), 1);
  EXPECT_GT(conn_.Execute(testing::kSupportedProcSql)->record_count(), 0);
  EXPECT_GT(conn_.Execute(testing::kDataTypeInfoSql)->field_count(), 0u);
  const int id = First("SELECT FWBInterID FROM SHWorkBillEntry LIMIT 1");
  int64_t affected = 0;
  conn_.Execute(testing::PriorityUpdateSql("42", std::to_string(id)), &affected);
  EXPECT_GE(affected, 1);
  EXPECT_EQ(First("SELECT FPriority FROM SHWorkBillEntry WHERE FWBInterID = " + std::to_string(id)),
            42);
}

}  // namespace
}  // namespace orvo::db::tsql
