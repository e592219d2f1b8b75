// The statement texts must reach the database exactly as the system writes them. Whole texts
// are checked against the files in golden/ byte for byte, CR LF included; the tables below check
// which fragments each filter value adds or leaves out.
#include "service/statements.h"

#include <gtest/gtest.h>

#include "support/golden.h"

namespace orvo::service {
namespace {

using ::orvo::testing::ExpectGolden;

// An empty part is found in any text, so a table case with "" as its fragment would check nothing.
bool Contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}
// Compares only the last tail.size() characters, so the tail has to be the very end of the text,
// trailing spaces included.
bool EndsWith(const std::string& s, std::string_view tail) {
  // The length test must come first: with a text shorter than the tail the subtraction would wrap
  // around, and compare would throw std::out_of_range.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Sets the plan start alone and leaves the other fields at the defaults of WorkBillFilter, so each
// case shows the effect of its own change. The expected fragments and golden texts depend on this
// date; changing it means changing them too.
WorkBillFilter Baseline() {
  WorkBillFilter f;
  f.plan_start = DateTime::FromCivil(2026, 12, 18);
  return f;
}

TEST(WorkBillSql, WholeTextsAreTheCheckedInOnes) {
  // The fixed fragments with CR LF, the status condition, the same-day window, the priority sort.
  ExpectGolden(WorkBillSql(Baseline()), "tests/service/golden/work_bill_baseline.sql");
  // Every optional fragment at once: work centre, earlier days, team, worker, device, and the
  // remaining time as the second sort key.
  WorkBillFilter every = Baseline();
  // The four ids differ from one another, so an id written to the wrong column changes the text
  // and fails the comparison.
  every.work_centre = 7;
  every.not_closed = true;
  every.team = 1;
  every.worker = 2;
  every.device = 3;
  every.method = 0;
  ExpectGolden(WorkBillSql(every), "tests/service/golden/work_bill_every_filter.sql");
}

// Each case makes its change to a new baseline filter. Fragments that span a CR LF also fix what
// stands next to what: the work centre comes right before the bracketed date condition, the team
// right after it.
TEST(WorkBillSql, OptionalFragments) {
  static const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(WorkBillFilter&);
    const char* present = nullptr;  // nullptr: nothing to look for
    const char* absent = nullptr;   // nullptr: nothing to rule out
  } cases[] = {
      {.name = "work centre 7",
       .change = [](WorkBillFilter& f) { f.work_centre = 7; },
       .present = "  AND t3.FWorkCenterID = 7\r\n AND ( "},
      {.name = "work centre 0",
       .change = [](WorkBillFilter& f) { f.work_centre = 0; },
       .absent = " AND t3.FWorkCenterID = "},
      {.name = "work centre -3",
       .change = [](WorkBillFilter& f) { f.work_centre = -3; },
       .absent = " AND t3.FWorkCenterID = "},
      {.name = "team -1",
       .change = [](WorkBillFilter& f) { f.team = -1; },
       .present = " ) \r\n AND t3.FTeamID = -1\r\n"},
      {.name = "team 0",
       .change = [](WorkBillFilter& f) { f.team = 0; },
       .absent = " AND t3.FTeamID = "},
      {.name = "worker 12",
       .change = [](WorkBillFilter& f) { f.worker = 12; },
       .present = " AND t3.FWorkerID = 12\r\n"},
      {.name = "device 5",
       .change = [](WorkBillFilter& f) { f.device = 5; },
       .present = " AND t3.FDeviceID = 5\r\n"},
      {.name = "all three",
       .change =
           [](WorkBillFilter& f) {
             // Set together to pin the order team, worker, device, with ORDER BY directly after
             // the device line.
             f.team = 1;
             f.worker = 2;
             f.device = 3;
           },
       .present =
           " AND t3.FTeamID = 1\r\n AND t3.FWorkerID = 2\r\n AND t3.FDeviceID = 3\r\n ORDER BY"},
      {.name = "not closed",
       .change = [](WorkBillFilter& f) { f.not_closed = true; },
       .present = " AND ( \r\n  DateDiff(DAY,t3.FPlanStartDate ,'2026-12-18') > 0  OR   "
                  "DateDiff(DAY,t3.FPlanStartDate , '2026-12-18') = 0 \r\n"},
      {.name = "closed only",
       .change = [](WorkBillFilter& f) { f.not_closed = false; },
       .absent = "> 0  OR"},
      {.name = "time of day dropped",
       .change =
           [](WorkBillFilter& f) { f.plan_start = DateTime::FromCivil(2026, 1, 2, 23, 59, 59); },
       .present = "'2026-01-02') = 0",
       .absent = "23:59"},
  };
  for (const auto& c : cases) {
    WorkBillFilter f = Baseline();
    c.change(f);
    std::string sql = WorkBillSql(f);
    if (c.present) {
      EXPECT_TRUE(Contains(sql, c.present)) << c.name << "\n" << sql;
    }
    if (c.absent) {
      // The absent id fragments stop after the equals sign, so they rule out the condition with
      // whatever value, not just the 0 or -3 the case sets.
      EXPECT_FALSE(Contains(sql, c.absent)) << c.name;
    }
  }
}

// Values -1 to 2 each choose a second sort key, while 5 and -2 leave the plan start as the sole
// key.
TEST(WorkBillSql, MethodSelectsTheSecondSortKey) {
  static const struct {
    int32_t method;
    const char* tail;
  } cases[] = {
      {-1, " ORDER BY t3.FPlanStartDate ,t3.FPriority"},
      {0, " ORDER BY t3.FPlanStartDate ,FRemainTime "},
      {1, " ORDER BY t3.FPlanStartDate ,t3.FPlanEndDate "},
      {2, " ORDER BY t3.FPlanStartDate ,t2.FDate "},
      {5, " ) \r\n ORDER BY t3.FPlanStartDate"},
      {-2, " ) \r\n ORDER BY t3.FPlanStartDate"},
  };
  for (const auto& c : cases) {
    WorkBillFilter f = Baseline();
    f.method = c.method;
    // The check has to be on the end of the text: " ) \r\n ORDER BY t3.FPlanStartDate" would also
    // be found inside a statement that goes on with a second key.
    EXPECT_TRUE(EndsWith(WorkBillSql(f), c.tail)) << c.method;
  }
}

// Quotes are doubled without regard to pairs, so two become four. No enclosing quotes are added;
// the statement around the value supplies them.
TEST(QuoteSqlText, DoublesEverySingleQuote) {
  static const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"it's", "it''s"}, {"''", "''''"}, {"", ""}, {" a ", " a "}, {"'; DROP", "''; DROP"}};
  for (const auto& c : cases) EXPECT_EQ(QuoteSqlText(c.in), c.want) << c.in;
}

TEST(WorkCenterSql, NumberFilter) {
  // An empty number leaves out the number condition altogether.
  EXPECT_EQ(WorkCenterSql(""),
            "SELECT  t1.*,t2.FName as FDeptName FROM t_WorkCenter t1 \r\n"
            " LEFT JOIN t_Department t2 ON t1.FDeptID=t2.FItemID \r\n"
            " WHERE t1.FDeleted=0  \r\n"
            " ORDER BY t1.FParentID,t1.FNumber ");
  // The number is used twice, against FNumber and FShortNumber, and both places need the doubled
  // quote: A'B becomes 'A''B'.
  EXPECT_TRUE(Contains(WorkCenterSql("A'B"),
                       " WHERE t1.FDeleted=0  \r\n AND (t1.FNumber='A''B' OR "
                       "t1.FShortNumber='A''B') \r\n ORDER BY"));
  // A single space is not treated as empty: it is not trimmed and still produces the condition.
  EXPECT_TRUE(Contains(WorkCenterSql(" "), "FNumber=' ' OR t1.FShortNumber=' ') \r\n"));
  EXPECT_EQ(WorkCenterGroupSql("01"),
            "SELECT FParentID,FItemID,FName,FNumber,FShortNumber FROM t_item \r\n"
            " WHERE Fitemclassid = 14 AND Fdeleted = 0 And FDetail=0 \r\n"
            " AND (FNumber='01' OR FShortNumber='01') \r\n"
            " ORDER BY FNumber ");
}

TEST(TeamSql, Texts) {
  EXPECT_EQ(TeamSql(),
            "SELECT FInterID,FID as FNumber ,FName FROM t_submessage \r\n"
            " WHERE FTypeID = 62 AND FDeleted = 0 And FDetail=0 \r\n ORDER BY FID ");
  // The join is followed directly by the WHERE, without a line break.
  ExpectGolden(EmployeeSql(), "tests/service/golden/employees.sql");
}

TEST(WorkCenterLoadSql, WholeTextIsTheCheckedInOne) {
  ExpectGolden(WorkCenterLoadSql(1001, DateTime::FromCivil(2026, 12, 18), 14),
               "tests/service/golden/work_center_load.sql");
}

TEST(ShownLinesSql, WholeTextIsTheCheckedInOne) {
  // The list's joins and every condition of its filter, the lines asked about, no order.
  WorkBillFilter every = Baseline();
  // The method stays unset here, unlike in the golden test of the list, because this text has no
  // sort to choose.
  every.work_centre = 7;
  every.not_closed = true;
  every.team = 1;
  every.worker = 2;
  every.device = 3;
  ExpectGolden(ShownLinesSql(every, {11, 12, 13}), "tests/service/golden/shown_lines.sql");
}

TEST(DeviceSql, Text) { ExpectGolden(DeviceSql(), "tests/service/golden/devices.sql"); }

TEST(PriorityUpdate, OneRecordIsThreeLines) {
  std::string batch;
  // The priority comes first and the record id second. Both are text, so swapping them would still
  // compile; the check below catches it by expecting 3 in FPriority and 21 in FWBInterID.
  AppendPriorityUpdate(batch, "3", "21");
  EXPECT_EQ(batch, " UPDATE SHWorkBillEntry \r\n SET FPriority = 3\r\n WHERE FWBInterID = 21\r\n");
  // Records follow one another in one batch.
  AppendPriorityUpdate(batch, "-12", "1234");
  // The batch still holds the first record, so the golden text covers both updates and the join
  // between them.
  ExpectGolden(batch, "tests/service/golden/priority_updates.sql");
}

}  // namespace
}  // namespace orvo::service
