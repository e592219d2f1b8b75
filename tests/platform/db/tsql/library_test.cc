// Every statement of the library, exactly as the service sends it, on a small ERP fixture.
#include <gtest/gtest.h>

#include <map>

#include "erp_fixture.h"
#include "library_statements.h"
#include "tsql_test_db.h"

namespace orvo::db::tsql {
namespace {

using testing::Bills;
using testing::Day;
using testing::Result;
using testing::TestDb;
using testing::WorkBillFilter;
using testing::WorkBillSql;

class TsqlLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CreateErpTables(db_);
    db_.Insert("t_MeasureUnit",
               {{"FMeasureUnitID", 1}, {"FName", "PCS"}, {"FCoefficient", Variant("1")}});
    db_.Insert("t_MeasureUnit",
               {{"FMeasureUnitID", 2}, {"FName", "BOX"}, {"FCoefficient", Variant("3")}});
    db_.Insert("t_ICItem", {{"FItemID", 10},
                            {"FName", "Bolt"},
                            {"FNumber", "B-01"},
                            {"FShortNumber", "B01"},
                            {"FModel", "M8"},
                            {"FUnitID", 1},
                            {"FQtyDecimal", 2}});
    db_.Insert("t_SubMessage", {{"FInterID", 100},
                                {"FID", "OP10"},
                                {"FName", "Cut"},
                                {"FTypeID", 61},
                                {"FDeleted", 0},
                                {"FDetail", false}});
    db_.Insert("t_SubMessage", {{"FInterID", 200},
                                {"FID", "MIN"},
                                {"FName", "Minute"},
                                {"FTypeID", 63},
                                {"FDeleted", 0},
                                {"FDetail", false}});
    db_.Insert("t_SubMessage", {{"FInterID", 300},
                                {"FID", "T2"},
                                {"FName", "Team One"},
                                {"FTypeID", 62},
                                {"FDeleted", 0},
                                {"FDetail", false}});
    db_.Insert("t_SubMessage", {{"FInterID", 301},
                                {"FID", "T1"},
                                {"FName", "Team Two"},
                                {"FTypeID", 62},
                                {"FDeleted", 0},
                                {"FDetail", false}});
    db_.Insert("t_SubMessage", {{"FInterID", 302},
                                {"FID", "T0"},
                                {"FName", "Old team"},
                                {"FTypeID", 62},
                                {"FDeleted", 1},
                                {"FDetail", false}});
    db_.Insert("t_WorkCenter", {{"FItemID", 500},
                                {"FNumber", "WC-01"},
                                {"FShortNumber", "W1"},
                                {"FName", "Lathe"},
                                {"FParentID", 0},
                                {"FDeptID", 600},
                                {"FDeleted", 0}});
    db_.Insert("t_WorkCenter", {{"FItemID", 501},
                                {"FNumber", "WC-02"},
                                {"FShortNumber", "W2"},
                                {"FName", "Mill"},
                                {"FParentID", 0},
                                {"FDeptID", 999},
                                {"FDeleted", 0}});
    db_.Insert("t_WorkCenter", {{"FItemID", 502},
                                {"FNumber", "WC-00"},
                                {"FShortNumber", "W0"},
                                {"FName", "Gone"},
                                {"FParentID", 0},
                                {"FDeptID", 600},
                                {"FDeleted", 1}});
    db_.Insert("t_Department", {{"FItemID", 600}, {"FName", "Machining"}});
    db_.Insert("t_item", {{"FItemID", 900},
                          {"FItemClassID", 14},
                          {"FParentID", 0},
                          {"FNumber", "G-1"},
                          {"FShortNumber", "G1"},
                          {"FName", "Group 1"},
                          {"FDeleted", 0},
                          {"FDetail", false}});
    db_.Insert("t_item", {{"FItemID", 901},
                          {"FItemClassID", 14},
                          {"FParentID", 900},
                          {"FNumber", "G-1.1"},
                          {"FShortNumber", "G11"},
                          {"FName", "Leaf"},
                          {"FDeleted", 0},
                          {"FDetail", true}});
    db_.Insert("t_Emp", {{"FItemID", 700},
                         {"FNumber", "E1"},
                         {"FShortNumber", "E1"},
                         {"FName", "Wang"},
                         {"FProfessionalGroup", 300},
                         {"FDeleted", 0}});
    db_.Insert("t_Emp", {{"FItemID", 701},
                         {"FNumber", "E2"},
                         {"FShortNumber", "E2"},
                         {"FName", "Li"},
                         {"FProfessionalGroup", 0},
                         {"FDeleted", 0}});
    db_.Insert("t_Emp", {{"FItemID", 702},
                         {"FNumber", "E3"},
                         {"FShortNumber", "E3"},
                         {"FName", "Zhao"},
                         {"FProfessionalGroup", 302},
                         {"FDeleted", 0}});
    db_.Insert("t_Resource", {{"FInterID", 800}, {"FName", "Lathe #1"}});

    Icmo(1, "ICMO-1", 1, 1, false);
    Icmo(2, "ICMO-2", 2, 2, false);
    Icmo(3, "ICMO-3", 1, 3, false);  // status 3: never listed
    Icmo(4, "ICMO-4", 1, 1, true);   // suspended: never listed
    Bill(1, 1, "2026-12-15 10:20:30");
    Bill(2, 2, "2026-12-16 08:00:00");
    Bill(3, 3, "2026-12-15 00:00:00");
    Bill(4, 4, "2026-12-15 00:00:00");
    // id, bill, plan, finish, work qty, setup, run, start, end, priority
    Entry(11, 1, "10", "0", "5", "2", "3", "2026-12-18 08:00:00", "2026-12-19 00:00:00", 3, 500,
          300, 700, 800);
    Entry(12, 1, "10", "12", "5", "2", "3", "2026-12-18 00:00:00", "2026-12-19 00:00:00", 1);
    Entry(13, 1, "7", "2", "0", "1.5", "0.3", "2026-12-18 23:59:59.997", "2026-12-19 00:00:00", 2);
    Entry(14, 2, "10", "0", "3", "0", "0.1", "2026-12-18 08:00:00", "2026-12-20 00:00:00", 5);
    Entry(15, 1, "10", "0", "4", "0", "1", "2026-12-18 08:00:00", "2026-12-18 18:00:00", 4, 501);
    Entry(16, 1, "1", "0", "1", "0", "1", "2026-12-17 23:59:59.997", "2026-12-18 00:00:00", 6);
    Entry(17, 1, "1", "0", "1", "0", "1", "2026-12-19 00:00:00.000", "2026-12-19 00:00:00", 7);
    Entry(18, 3, "1", "0", "1", "0", "1", "2026-12-18 10:00:00", "2026-12-19 00:00:00", 8);
    Entry(19, 4, "1", "0", "1", "0", "1", "2026-12-18 10:00:00", "2026-12-19 00:00:00", 9);
    Entry(20, 1, "1", "0", "1", "0", "1", "2026-12-18 10:00:00", "2026-12-19 00:00:00", 10, 500, 0,
          0, 0, 0);
  }

  void Icmo(int id, const char* no, int unit, int status, bool suspend) {
    db_.Insert("icmo", {{"FInterID", id},
                        {"FBillNo", no},
                        {"FItemID", 10},
                        {"FUnitID", unit},
                        {"FStatus", status},
                        {"FSuspend", suspend}});
  }
  void Bill(int id, int icmo, const char* date) {
    db_.Insert("SHWorkBill", {{"FInterID", id}, {"FICMOInterID", icmo}, {"FDate", Variant(date)}});
  }
  void Entry(int id, int bill, const char* plan, const char* finish, const char* work_qty,
             const char* setup, const char* run, const char* start, const char* end, int priority,
             int wc = 500, int team = 300, int worker = 0, int device = 0, int status = 1) {
    db_.Insert("SHWorkBillEntry", {{"FInterID", bill},
                                   {"FWBInterID", id},
                                   {"FWorkBillNO", "WB-" + std::to_string(id)},
                                   {"FOperID", 100},
                                   {"FOperSN", 10},
                                   {"FAuxQtyPlan", Variant(plan)},
                                   {"FAuxQtyRecive", Variant(plan)},
                                   {"FAuxQtyFinish", Variant(finish)},
                                   {"FTimeUnit", 200},
                                   {"FTimeSetup", Variant(setup)},
                                   {"FTimeRun", Variant(run)},
                                   {"FWorkQty", Variant(work_qty)},
                                   {"FPlanStartDate", Variant(start)},
                                   {"FPlanEndDate", Variant(end)},
                                   {"FPriority", priority},
                                   {"FStatus", status},
                                   {"FWorkCenterID", wc},
                                   {"FTeamID", team},
                                   {"FWorkerID", worker},
                                   {"FDeviceID", device}});
  }

  Result WorkBill(const WorkBillFilter& f) {
    auto r = db_.Run(WorkBillSql(f));
    EXPECT_EQ(r.size(), 1u);
    return r.at(0);
  }
  static int Col(const Result& r, const std::string& name) {
    for (size_t i = 0; i < r.columns.size(); ++i) {
      if (r.columns[i].name == name) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
  static std::string Ids(const Result& r) {
    std::string s;
    const int id = Col(r, "FWBInterID");
    for (const auto& row : r.rows) s += (s.empty() ? "" : ",") + row[id].value_or("NULL");
    return s;
  }

  TestDb db_;
};

TEST_F(TsqlLibraryTest, WorkBillColumnsAreTheStatementsNamesAndTypes) {
  const Result r = WorkBill(Bills());
  ASSERT_EQ(r.columns.size(), std::size(testing::kWorkBillColumns));
  for (size_t i = 0; i < r.columns.size(); ++i) {
    EXPECT_EQ(r.columns[i].name, testing::kWorkBillColumns[i]) << i;
  }
  static const struct {
    const char* column;
    const char* type;
  } types[] = {
      {"FAuxQtyPlan", "decimal(28,10)"},    {"FTimeSetup", "decimal(28,10)"},
      {"FAuxQtyRemains", "decimal(29,10)"}, {"FRemainFTimeRun", "decimal(38,0)"},
      {"FRemainTime", "decimal(38,6)"},     {"FDate", "datetime"},
      {"FPlanStartDate", "datetime"},       {"FWBInterID", "int"},
      {"FQtyDecimal", "smallint"},          {"ICMONumber", "nvarchar(50)"},
  };
  for (const auto& t : types) EXPECT_EQ(r.columns[Col(r, t.column)].sql_type, t.type) << t.column;
}

TEST_F(TsqlLibraryTest, ComputedColumnsMatchHandWorkedValues) {
  const Result r = WorkBill(Bills());
  std::map<std::string, testing::Row> by_id;
  for (const auto& row : r.rows) by_id[*row[Col(r, "FWBInterID")]] = row;
  static const struct {
    const char* id;
    const char* why;
    const char* setup;
    const char* remains;
    const char* remain_run;
    const char* remain_time;
  } cases[] = {
      // plan 10, finish 0, work qty 5, setup 2, run 3: n = 10/5 + 1 = 3, 2 + 3 * 3 = 11.
      {.id = "11",
       .why = "remaining an exact multiple",
       .setup = "2.0000000000",
       .remains = "10.0000000000",
       .remain_run = "6",
       .remain_time = "11.000000"},
      {.id = "12",
       .why = "finish beyond plan",
       .setup = "0.0000000000",
       .remains = "0.0000000000",
       .remain_run = "0",
       .remain_time = "0.000000"},
      // work qty 0: run time of all 5 remaining is 1.5, rounded up to 2; 1.5 + 0.3 * 5 = 3.
      {.id = "13",
       .why = "work qty 0",
       .setup = "1.5000000000",
       .remains = "5.0000000000",
       .remain_run = "2",
       .remain_time = "3.000000"},
      // 0.1 * 3 * 10 / 3 is exactly 1; in binary doubles it is 1.0000000000000002, ceiling 2.
      {.id = "14",
       .why = "fractional times",
       .setup = "0.0000000000",
       .remains = "10.0000000000",
       .remain_run = "1",
       .remain_time = "0.400000"},
      // 10 / 4 is 2.5 (ceiling 3), never 2; n = trunc(2.5) + 1 = 3.
      {.id = "15",
       .why = "whole numbers in decimals",
       .setup = "0.0000000000",
       .remains = "10.0000000000",
       .remain_run = "3",
       .remain_time = "3.000000"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(by_id.count(c.id)) << c.why;
    const testing::Row& row = by_id[c.id];
    EXPECT_EQ(row[Col(r, "FTimeSetup")], c.setup) << c.why;
    EXPECT_EQ(row[Col(r, "FAuxQtyRemains")], c.remains) << c.why;
    EXPECT_EQ(row[Col(r, "FRemainFTimeRun")], c.remain_run) << c.why;
    EXPECT_EQ(row[Col(r, "FRemainTime")], c.remain_time) << c.why;
  }
  const testing::Row& first = by_id["11"];
  static const struct {
    const char* column;
    const char* value;
  } plain[] = {
      {"ICMONumber", "ICMO-1"},
      {"FWorkBillNo", "WB-11"},
      {"FOperNumber", "OP10"},
      {"FOperName", "Cut"},
      {"FItemName", "Bolt"},
      {"FItemNumber", "B-01"},
      {"FItemShortNumber", "B01"},
      {"FModel", "M8"},
      {"FUnitName", "PCS"},
      {"FStandUnit", "PCS"},
      {"FAuxQtyPlan", "10.0000000000"},
      {"FTimeUnit", "Minute"},
      {"FPlanStartDate", "2026-12-18 08:00:00.000"},
      {"FPriority", "3"},
      {"FDate", "2026-12-15 00:00:00.000"},
      {"FWorkCenter", "Lathe"},
      {"FTeam", "Team One"},
      {"FWorker", "Wang"},
      {"FDevice", "Lathe #1"},
      {"FQtyDecimal", "2"},
      {"FOperSN", "10"},
  };
  for (const auto& p : plain) EXPECT_EQ(first[Col(r, p.column)], p.value) << p.column;
  EXPECT_EQ(by_id["12"][Col(r, "FWorker")], std::nullopt);  // no worker 0: the left join gives NULL
}

// The remaining counts divide; SQL Server cuts a quotient to its scale, so a quotient just
// under a whole number stays under it (rounded, each of these would count one more).
TEST_F(TsqlLibraryTest, RemainingCountsCutTheirQuotients) {
  // id, bill, plan, finish, work qty, setup, run, start, end, priority: on a day of their own.
  Entry(21, 1, "9.9999999999", "0", "10", "0", "1", "2026-12-25 08:00:00", "2026-12-26 00:00:00",
        1);
  Entry(22, 1, "6", "0", "2.0000000001", "0", "1", "2026-12-25 08:00:00", "2026-12-26 00:00:00", 2);
  Entry(23, 1, "1", "0", "2000000", "0", "2000001", "2026-12-25 08:00:00", "2026-12-26 00:00:00",
        3);
  WorkBillFilter f = Bills("2026-12-25");
  f.method = -1;
  const Result r = WorkBill(f);
  ASSERT_EQ(Ids(r), "21,22,23");
  static const struct {
    const char* why;
    const char* remain_run;
    const char* remain_time;
  } cases[] = {
      // 9.9999999999 / 10 is 0.999999999 at scale 9: n = 0 + 1.
      {"just under one work quantity", "1", "1.000000"},
      // 6 / 2.0000000001 is 2.999999999: n = 2 + 1.
      {"just under three work quantities", "3", "3.000000"},
      // 2000001 * 1 / 2000000 is 1.000000 at scale 6: the ceiling stays 1.
      {"run time just over one unit", "1", "2000001.000000"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(r.rows[i][Col(r, "FRemainFTimeRun")], cases[i].remain_run) << cases[i].why;
    EXPECT_EQ(r.rows[i][Col(r, "FRemainTime")], cases[i].remain_time) << cases[i].why;
  }
}

TEST_F(TsqlLibraryTest, DayWindowCountsCalendarDaysAroundMidnight) {
  WorkBillFilter f = Bills();
  f.method = -1;
  // 12 starts at 00:00:00.000 and 13 at 23:59:59.997 of the day; 16 one tick before it, 17 at
  // the next midnight. 18 to 20 fail the fixed conditions.
  EXPECT_EQ(Ids(WorkBill(f)), "12,11,15,14,13");
  f.not_closed = true;
  EXPECT_EQ(Ids(WorkBill(f)), "16,12,11,15,14,13");
  f.plan_start = Day("2026-12-17");
  EXPECT_EQ(Ids(WorkBill(f)), "16");
  f.not_closed = false;
  f.plan_start = Day("2026-12-19");
  EXPECT_EQ(Ids(WorkBill(f)), "17");
}

TEST_F(TsqlLibraryTest, SecondSortKeyFollowsMethod) {
  // 11, 14 and 15 share their planned start; their second keys differ.
  static const struct {
    int method;
    const char* order;
  } cases[] = {
      {-1, "12,11,15,14,13"},  // priorities 3, 4, 5
      {0, "12,14,15,11,13"},   // remaining times 0.4, 3 and 11: numeric, not text order
      {1, "12,15,11,14,13"},   // planned ends
  };
  for (const auto& c : cases) {
    WorkBillFilter f = Bills();
    f.method = c.method;
    EXPECT_EQ(Ids(WorkBill(f)), c.order) << c.method;
  }
  WorkBillFilter f = Bills();
  f.method = 2;
  const std::string by_bill_date = Ids(WorkBill(f));
  EXPECT_EQ(by_bill_date.substr(0, 3), "12,");
  EXPECT_EQ(by_bill_date.substr(9), "14,13");  // bill 2 is dated after bill 1
  f.method = 5;
  EXPECT_EQ(WorkBill(f).rows.size(), 5u);
}

TEST_F(TsqlLibraryTest, EveryCombinationOfOptionalFragmentsRuns) {
  for (int wc : {0, 500, -3}) {
    for (bool not_close : {false, true}) {
      for (int method : {-1, 0, 1, 2, 5}) {
        for (int team : {0, 300, -1}) {
          for (int emp : {0, 700}) {
            for (int device : {0, 800, -2}) {
              const WorkBillFilter f{.work_centre = wc,
                                     .plan_start = Day("2026-12-18"),
                                     .not_closed = not_close,
                                     .method = method,
                                     .team = team,
                                     .worker = emp,
                                     .device = device};
              const Result r = WorkBill(f);
              ASSERT_EQ(r.columns.size(), std::size(testing::kWorkBillColumns));
              for (const auto& row : r.rows) {
                const std::string id = *row[Col(r, "FWBInterID")];
                if (wc > 0) {
                  EXPECT_NE(id, "15");
                }
                if (emp != 0 || device > 0) {
                  EXPECT_EQ(id, "11");
                }
                if (team == -1 || device == -2)
                  ADD_FAILURE() << "no entry has team -1 or device -2";
              }
            }
          }
        }
      }
    }
  }
}

TEST_F(TsqlLibraryTest, WorkCentreListsAndTheirNumberFilter) {
  auto r = db_.Run(testing::WorkCenterSql(""));
  // t_WorkCenter's own columns, then FDeptName.
  const size_t dept = schema::FindTable("t_WorkCenter")->columns.size();
  ASSERT_EQ(r[0].columns.size(), dept + 1);
  EXPECT_EQ(r[0].columns[0].name, "FItemID");
  EXPECT_EQ(r[0].columns[dept].name, "FDeptName");
  ASSERT_EQ(r[0].rows.size(), 2u);
  EXPECT_EQ(r[0].rows[0][dept], "Machining");
  EXPECT_EQ(r[0].rows[1][dept], std::nullopt);  // department 999 does not exist
  static const struct {
    const char* number;
    size_t rows;
  } cases[] = {
      {"WC-01", 1}, {"wc-01 ", 1}, {"W2", 1}, {"A'B", 0}, {" ", 0}, {"WC-00", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db_.Run(testing::WorkCenterSql(c.number))[0].rows.size(), c.rows) << c.number;
  }
  auto groups = db_.Run(testing::WorkCenterGroupSql(""));
  ASSERT_EQ(groups[0].rows.size(), 1u);
  EXPECT_EQ(groups[0].rows[0], (testing::Row{"0", "900", "Group 1", "G-1", "G1"}));
  EXPECT_EQ(db_.Run(testing::WorkCenterGroupSql("g1"))[0].rows.size(), 1u);
}

TEST_F(TsqlLibraryTest, TeamsEmployeesAndServerDate) {
  auto teams = db_.Run(testing::TeamSql());
  ASSERT_EQ(teams[0].rows.size(), 2u);
  EXPECT_EQ(teams[0].rows[0], (testing::Row{"301", "T1", "Team Two"}));  // ordered by FID
  EXPECT_EQ(teams[0].columns[1].name, "FNumber");
  auto emps = db_.Run(testing::EmployeeSql());
  ASSERT_EQ(emps[0].rows.size(), 2u);  // group 0 is not listed; a deleted team's employee is
  EXPECT_EQ(emps[0].rows[0], (testing::Row{"700", "E1", "E1", "Wang", "300"}));
  EXPECT_EQ(emps[0].columns[4].name, "FParentID");
  auto now = db_.Run(testing::kServerDateSql);
  ASSERT_EQ(now[0].rows.size(), 1u);
  EXPECT_EQ(now[0].columns[0].sql_type, "datetime");
}

TEST_F(TsqlLibraryTest, PriorityBatchWithoutSeparatorsUpdatesEachRecord) {
  std::string batch;
  for (int i = 0; i < 14; ++i) {
    batch += testing::PriorityUpdateSql(std::to_string(i % 10), std::to_string(11 + i));
  }
  auto r = db_.Run(batch);
  ASSERT_EQ(r.size(), 14u);
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].kind, TranslatedStatement::Kind::kUpdate);
    EXPECT_EQ(r[i].changes, i < 10 ? 1 : 0) << i;  // identifiers 21 to 24 match no line
  }
  EXPECT_EQ(db_.Raw("SELECT FPriority FROM SHWorkBillEntry WHERE FWBInterID = 13")[0][0], "2");
  EXPECT_EQ(db_.Run(testing::PriorityUpdateSql("-7", "11"))[0].changes, 1);
  EXPECT_EQ(db_.Raw("SELECT FPriority FROM SHWorkBillEntry WHERE FWBInterID = 11")[0][0], "-7");
}

TEST_F(TsqlLibraryTest, DataSourceStatements) {
  for (const char* sql : {testing::kReadCommittedSql, testing::kReadUncommittedSql}) {
    auto r = db_.Run(sql);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, TranslatedStatement::Kind::kSetIsolation);
  }
  auto iso = db_.dialect().TranslateBatch(testing::kReadUncommittedSql, db_.catalog());
  EXPECT_EQ(iso[0].isolation, 256);
  EXPECT_EQ(db_.dialect().TranslateBatch(testing::kReadCommittedSql, db_.catalog())[0].isolation,
            4096);

  db_.Insert("t_SupportedProc", {{"FProcName", "p_Something"}});
  auto procs = db_.Run(testing::kSupportedProcSql);
  EXPECT_EQ(procs[0].rows, (std::vector<testing::Row>{{"p_Something"}}));
  auto types = db_.Run(testing::kDataTypeInfoSql);
  ASSERT_EQ(types[0].columns.size(), schema::FindTable("t_DataTypeInfo")->columns.size());
  EXPECT_EQ(types[0].columns[1].name, "FTypeName");
  EXPECT_EQ(types[0].columns[1].sql_type, "nvarchar(128)");
}

}  // namespace
}  // namespace orvo::db::tsql
