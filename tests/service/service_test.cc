// The priority service through the component host, on real embedded database files.
#include "orvo/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "locale/globals.h"
#include "orvo/brix.h"
#include "orvo/priority_change.h"
#include "platform/db/provider.h"
#include "platform/host/activation.h"
#include "platform/host/context.h"
#include "service/fixture.h"
#include "service/statements.h"
#include "support/list_filter.h"
#include "support/scripted_provider.h"

namespace orvo {
namespace {

using host::CallRecorder;
using host::Vote;
using testing::ErpFile;
using testing::Row;

// The day every list filter of the fixture asks for, at midnight. The rows below are placed just
// inside and just outside it.
const DateTime kDay = DateTime::FromCivil(2026, 12, 18);

// The parsed value is dereferenced at once, so the text must be a valid decimal. Taking text
// instead of a double keeps values such as 0.1 exact, which the rounding checks depend on.
Variant Dec(const char* text) { return Variant(*Decimal::Parse(text)); }
// Only the day and time vary: the month is fixed to December 2026, so d must be a day from 1 to
// 31.
Variant At(int d, int h = 0, int mi = 0, int s = 0) {
  return Variant(DateTime::FromCivil(2026, 12, d, h, mi, s));
}

// Lines of work bills around 2026-12-18 with every case the list must tell apart.
// clang-format off
struct Line {
  int id;            // FWBInterID
  int bill;          // FInterID (the work bill)
  int status;        // FStatus of the line
  Variant start;     // FPlanStartDate
  // Kept as text and turned into exact decimals by Dec when the row is inserted.
  const char *plan, *finish, *work_qty, *setup, *run;
  // The centre, team, worker and device refer by key to the t_WorkCenter, t_SubMessage, t_Emp and
  // t_Resource rows that SetUp inserts, so a new line should use keys that exist there.
  int priority, centre, team, worker, device;
};
// The bill column decides the order behind a line: 10 leads to order 1, 11 to order 2, 12 to the
// suspended order 3 and 13 to the closed order 4. The day's edges are covered by 110 at 00:00:00
// and 102 at 23:59:59 inside, and by 109 one second before and 104 at the next midnight outside.
// Several tests state their results by these ids, so changing a row changes their expectations.
const Line kLines[] = {
    // id  bill st start           plan   finish work  setup  run   pri ctr tm wk dv
    {101, 10, 1, At(18, 8),        "10",  "0",   "5",  "2",   "3",   2, 1, 1, 11, 21},
    {102, 10, 1, At(18, 23, 59, 59), "10", "12", "5",  "2",   "3",   1, 1, 1, 11, 21},
    {103, 11, 1, At(17),           "4",   "1",   "2",  "1",   "1",   5, 1, 2, 12, 22},
    {104, 11, 1, At(19),           "4",   "1",   "2",  "1",   "1",   5, 1, 2, 12, 22},
    {105, 12, 1, At(18, 9),        "4",   "1",   "2",  "1",   "1",   5, 1, 1, 11, 21},  // suspended order
    {106, 13, 1, At(18, 9),        "4",   "1",   "2",  "1",   "1",   5, 1, 1, 11, 21},  // closed order
    {107, 10, 0, At(18, 9),        "4",   "1",   "2",  "1",   "1",   5, 1, 1, 11, 21},  // line not released
    {108, 11, 1, At(18, 12),       "7.5", "2.5", "0",  "0.3", "0.1", 3, 2, 2, 12, 22},
    {109, 11, 1, At(17, 23, 59, 59), "1", "0",   "1",  "0",   "1",   4, 2, 2, 12, 22},
    {110, 10, 1, At(18, 0),        "10",  "0",   "0",  "0",   "0.1", 9, 2, 1, 11, 21},
};
// clang-format on

// Every text a call sends, per connection, in the order sent.
std::map<int64_t, std::vector<std::string>> TextsByConnection(const std::string& trace) {
  // Parsing throws on a line that is not JSON or lacks either key, which fails the test. A trace
  // file that does not exist gives an empty map.
  std::map<int64_t, std::vector<std::string>> texts;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    auto json = nlohmann::json::parse(line);
    texts[json.at("connection").get<int64_t>()].push_back(json.at("text").get<std::string>());
  }
  return texts;
}

// How many texts of a trace begin with `head`.
int CountSent(const std::string& trace, std::string_view head) {
  // rfind with position 0 can match only at the start, so each comparison is a prefix test that
  // adds 1 or 0.
  int n = 0;
  for (const auto& [connection, texts] : TextsByConnection(trace))
    for (const auto& text : texts) n += text.rfind(head, 0) == 0;
  return n;
}

// Gives every test its own database file with the same rows and calls the service through the
// component host. googletest builds a new fixture object per test, so a test may update rows or
// drop tables without affecting the next one.
class ServiceTest : public ::testing::Test {
 protected:
  // Registration must come before the first CreateInstance, and once for the whole suite is
  // enough.
  static void SetUpTestSuite() { RegisterOrvoMWBPriority(); }

  // Fills the tables the service joins. Beside the rows that pass stand rows that must be left
  // out, such as a deleted work centre, a suspended order or a disabled team, so a lost condition
  // shows up as an extra id in a test's result.
  void SetUp() override {
    db_ = std::make_unique<ErpFile>("erp");
    ErpFile& f = *db_;
    // The rows are laid out a record to a line or two, as they read best; clang-format would
    // put every pair on a line of its own.
    // clang-format off
    f.Insert("t_MeasureUnit", {{"FMeasureUnitID", 1}, {"FName", "件"}, {"FCoefficient", Dec("3")}});
    f.Insert("t_MeasureUnit", {{"FMeasureUnitID", 2}, {"FName", "箱"}, {"FCoefficient", Dec("1")}});
    // The item's own unit is 2 while the orders use unit 1, so FStandUnit and FUnitName must come
    // out different.
    f.Insert("t_ICItem", {{"FItemID", 1}, {"FName", "齿轮"}, {"FNumber", "1.01"},
                          {"FShortNumber", "01"}, {"FModel", "G-20"}, {"FUnitID", 2},
                          {"FQtyDecimal", 2}});
    f.Insert("t_SubMessage", {{"FInterID", 1}, {"FID", "T01"}, {"FName", "一班"}, {"FTypeID", 62},
                              {"FDeleted", 0}, {"FDetail", 0}});
    f.Insert("t_SubMessage", {{"FInterID", 2}, {"FID", "T02"}, {"FName", "二班"}, {"FTypeID", 62},
                              {"FDeleted", 0}, {"FDetail", 0}});
    f.Insert("t_SubMessage", {{"FInterID", 3}, {"FID", "T03"}, {"FName", "停用班"}, {"FTypeID", 62},
                              {"FDeleted", 1}, {"FDetail", 0}});
    f.Insert("t_SubMessage", {{"FInterID", 40}, {"FID", "OP1"}, {"FName", "车削"}, {"FTypeID", 61},
                              {"FDeleted", 0}, {"FDetail", 0}});
    f.Insert("t_SubMessage", {{"FInterID", 41}, {"FID", "H"}, {"FName", "小时"}, {"FTypeID", 60},
                              {"FDeleted", 0}, {"FDetail", 0}});
    f.Insert("t_Emp", {{"FItemID", 11}, {"FNumber", "E11"}, {"FShortNumber", "11"}, {"FName", "张三"},
                       {"FProfessionalGroup", 1}, {"FDeleted", 0}});
    f.Insert("t_Emp", {{"FItemID", 12}, {"FNumber", "E12"}, {"FShortNumber", "12"}, {"FName", "李四"},
                       {"FProfessionalGroup", 2}, {"FDeleted", 0}});
    f.Insert("t_Emp", {{"FItemID", 13}, {"FNumber", "E13"}, {"FShortNumber", "13"}, {"FName", "王五"},
                       {"FProfessionalGroup", 3}, {"FDeleted", 0}});  // team left out of "Team"
    f.Insert("t_Emp", {{"FItemID", 14}, {"FNumber", "E14"}, {"FShortNumber", "14"}, {"FName", "赵六"},
                       {"FProfessionalGroup", 0}, {"FDeleted", 0}});  // no team
    // Group 40 does exist in t_SubMessage, as the operation OP1 with FTypeID 61. A lookup by
    // FInterID alone would therefore admit this employee.
    f.Insert("t_Emp", {{"FItemID", 15}, {"FNumber", "E15"}, {"FShortNumber", "15"}, {"FName", "钱七"},
                       {"FProfessionalGroup", 40}, {"FDeleted", 0}});  // not a team row
    f.Insert("t_Resource", {{"FInterID", 21}, {"FName", "车床一号"}});
    f.Insert("t_Resource", {{"FInterID", 22}, {"FName", "铣床二号"}});
    f.Insert("t_Department", {{"FItemID", 5}, {"FName", "机加车间"}});
    f.Insert("t_WorkCenter", {{"FItemID", 1}, {"FNumber", "WC01"}, {"FShortNumber", "01"},
                              {"FName", "车削中心"}, {"FDeptID", 5}, {"FParentID", 0}, {"FDeleted", 0}});
    // Department 99 does not exist. The centre must still be listed, with a null FDeptName.
    f.Insert("t_WorkCenter", {{"FItemID", 2}, {"FNumber", "WC02"}, {"FShortNumber", "02"},
                              {"FName", "铣削中心"}, {"FDeptID", 99}, {"FParentID", 0}, {"FDeleted", 0}});
    f.Insert("t_WorkCenter", {{"FItemID", 3}, {"FNumber", "x' OR '1'='1"}, {"FShortNumber", "03"},
                              {"FName", "引号中心"}, {"FDeptID", 5}, {"FParentID", 0}, {"FDeleted", 0}});
    f.Insert("t_WorkCenter", {{"FItemID", 4}, {"FNumber", "WC04"}, {"FShortNumber", "04"},
                              {"FName", "已删除"}, {"FDeptID", 5}, {"FParentID", 0}, {"FDeleted", 1}});
    f.Insert("t_item", {{"FItemID", 31}, {"FParentID", 0}, {"FName", "一车间组"}, {"FNumber", "G01"},
                        {"FShortNumber", "G1"}, {"FItemClassID", 14}, {"FDeleted", 0}, {"FDetail", 0}});
    // Its FDetail of 1 is what keeps this row out of the groups; its class, parent and deleted
    // flag are those of row 31.
    f.Insert("t_item", {{"FItemID", 32}, {"FParentID", 0}, {"FName", "明细"}, {"FNumber", "G02"},
                        {"FShortNumber", "G2"}, {"FItemClassID", 14}, {"FDeleted", 0}, {"FDetail", 1}});
    struct Order { int id; int status; int suspend; };
    // Orders 1 and 2 have the statuses whose lines are listed. Order 3 has a listed status but is
    // suspended, and order 4 is not suspended but has status 3, so each exclusion is tested by
    // itself.
    for (Order o : {Order{1, 1, 0}, Order{2, 2, 0}, Order{3, 1, 1}, Order{4, 3, 0}})
      f.Insert("icmo", {{"FInterID", o.id}, {"FBillNo", "MO-00" + std::to_string(o.id)},
                        {"FStatus", o.status}, {"FSuspend", o.suspend}, {"FItemID", 1},
                        {"FUnitID", 1}});
    struct Bill { int id; int order; Variant date; };
    // Bill 10 carries a time of 10:30, which makes the cutting of FDate to the day visible. The
    // dates rise with the id, so sorting by bill date has a known result.
    for (const Bill& b : {Bill{10, 1, At(1, 10, 30)}, Bill{11, 2, At(2, 9)}, Bill{12, 3, At(3)},
                          Bill{13, 4, At(4)}})
      f.Insert("SHWorkBill", {{"FInterID", b.id}, {"FICMOInterID", b.order}, {"FDate", b.date},
                              {"FBillNo", "WB-" + std::to_string(b.id)}});
    // Every line gets the same planned end, the 20th, so a test that sorts by it has to change a
    // row first. FAuxQtyRecive repeats the plan quantity.
    for (const Line& l : kLines)
      f.Insert("SHWorkBillEntry",
               {{"FWBInterID", l.id}, {"FInterID", l.bill}, {"FStatus", l.status},
                {"FWorkBillNO", "WB-" + std::to_string(l.bill) + "-" + std::to_string(l.id)},
                {"FPlanStartDate", l.start}, {"FPlanEndDate", At(20)}, {"FAuxQtyPlan", Dec(l.plan)},
                {"FAuxQtyRecive", Dec(l.plan)}, {"FAuxQtyFinish", Dec(l.finish)},
                {"FWorkQty", Dec(l.work_qty)}, {"FTimeSetup", Dec(l.setup)},
                {"FTimeRun", Dec(l.run)}, {"FPriority", l.priority}, {"FWorkCenterID", l.centre},
                {"FTeamID", l.team}, {"FWorkerID", l.worker}, {"FDeviceID", l.device},
                {"FOperID", 40}, {"FTimeUnit", 41}, {"FOperSN", 10}});
    // clang-format on
  }

  // Going through the host gives the object a context to vote on. The returned handle also reports
  // the votes and context requests of the last call.
  auto List() { return host::CreateInstance<PriorityList>(kPriorityListProgId); }
  auto Action() { return host::CreateInstance<PriorityAction>(kPriorityActionProgId); }

  // The defaults ask for every work centre, the day alone and sort method -1. Tests that need
  // TeamID, EmpID or DeviceID set them on the returned dictionary.
  std::shared_ptr<brix::Dictionary> Filter(int centre = 0, bool not_closed = false,
                                           int method = -1) {
    return orvo::testing::ListFilter(kDay, centre, not_closed, method);
  }

  // Collects one integer column in row order, which makes the order part of a comparison. A null
  // or foreign object gives an empty vector, so where no rows are expected only a separate null
  // check tells the two apart. The cursor is left at the end; callers use MoveFirst before reading
  // a row.
  static std::vector<int> Ids(const ObjectRef& rs_object, const char* column = "FWBInterID") {
    auto rs = std::dynamic_pointer_cast<Recordset>(rs_object);
    std::vector<int> ids;
    if (!rs) return ids;
    for (rs->MoveFirst(); !rs->eof(); rs->MoveNext()) ids.push_back(rs->Value(column).ToInt32());
    return ids;
  }

  // Reads the stored value straight from the table, so it does not depend on the list's filters.
  int Priority(int id) {
    return db_
        ->Scalar("SELECT FPriority FROM SHWorkBillEntry WHERE FWBInterID = " + std::to_string(id))
        .ToInt32();
  }

  std::unique_ptr<ErpFile> db_;
};

// Checks the column layout, the rows of the day and the computed times against numbers worked by
// hand. A successful call must leave the caller's message as it was.
TEST_F(ServiceTest, WorkBillColumnsAndComputedValues) {
  std::string msg = "untouched";
  auto list = List();
  ObjectRef result = list->GetWorkBill(db_->Dsn(), Filter(), &msg);
  ASSERT_NE(result, nullptr) << msg;
  EXPECT_EQ(msg, "untouched");
  auto rs = std::dynamic_pointer_cast<Recordset>(result);
  ASSERT_EQ(rs->field_count(), std::size(service::kWorkBillColumns));
  // Position counts as well as name: field i must carry entry i of kWorkBillColumns.
  for (size_t i = 0; i < std::size(service::kWorkBillColumns); ++i) {
    EXPECT_EQ(rs->field_info(i).name, service::kWorkBillColumns[i]);
  }
  // Day 18 only, ordered by planned start and then priority.
  EXPECT_EQ(Ids(result), (std::vector<int>{110, 101, 108, 102}));

  // The figures are texts so that they are compared as exact decimals. With FWorkQty above 0 the
  // remaining time is setup + run * n, where n is one more than the whole part of remainder /
  // FWorkQty. With FWorkQty 0 it is setup + run * remainder, so 110 gives 0 + 0.1 * 10 = 1. The
  // unit coefficient counts in the run time left but not in the remaining time.
  static const struct {
    int id;
    const char* setup;
    const char* remains;
    const char* run_left;
    const char* remain_time;
  } want[] = {
      // 101: plan 10, finish 0, FWorkQty 5, setup 2, run 3: n = 10/5 + 1 = 3, 2 + 3*3 = 11;
      //      run left = CEILING(3 * 3 * 10 / 5) = 18.
      {.id = 101, .setup = "2", .remains = "10", .run_left = "18", .remain_time = "11"},
      // 102: finished beyond plan: everything 0.
      {.id = 102, .setup = "0", .remains = "0", .run_left = "0", .remain_time = "0"},
      // 108: FWorkQty 0: divide by 1, multiply by the whole remainder 5:
      //      run left = CEILING(0.1 * 3 * 5) = 2; remain = 0.3 + 0.1 * 5 = 0.8.
      {.id = 108, .setup = "0.3", .remains = "5", .run_left = "2", .remain_time = "0.8"},
      // 110: 0.1 * 3 * 10 is exactly 3 (a binary double gives 3.0000000000000004, ceiling 4).
      {.id = 110, .setup = "0", .remains = "10", .run_left = "3", .remain_time = "1"},
  };
  for (rs->MoveFirst(); !rs->eof(); rs->MoveNext()) {
    int id = rs->Value("FWBInterID").ToInt32();
    for (const auto& w : want) {
      // Rows are matched by id, not by position, so the table need not follow the list's order.
      if (w.id != id) continue;
      EXPECT_EQ(rs->Value("FTimeSetup").ToDecimal(), *Decimal::Parse(w.setup)) << id;
      EXPECT_EQ(rs->Value("FAuxQtyRemains").ToDecimal(), *Decimal::Parse(w.remains)) << id;
      EXPECT_EQ(rs->Value("FRemainFTimeRun").ToDecimal(), *Decimal::Parse(w.run_left)) << id;
      EXPECT_EQ(rs->Value("FRemainTime").ToDecimal(), *Decimal::Parse(w.remain_time)) << id;
    }
  }
  // The loop above left the cursor at the end. The first row is 110, with bill 10, order 1, centre
  // 2, team 1, worker 11 and device 21, which is where the names below come from.
  rs->MoveFirst();
  EXPECT_EQ(rs->Value("ICMONumber").ToText(), "MO-001");
  EXPECT_EQ(rs->Value("FItemName").ToText(), "齿轮");
  EXPECT_EQ(rs->Value("FUnitName").ToText(), "件");
  EXPECT_EQ(rs->Value("FStandUnit").ToText(), "箱");
  EXPECT_EQ(rs->Value("FOperName").ToText(), "车削");
  EXPECT_EQ(rs->Value("FTimeUnit").ToText(), "小时");
  EXPECT_EQ(rs->Value("FWorkCenter").ToText(), "铣削中心");
  EXPECT_EQ(rs->Value("FTeam").ToText(), "一班");
  EXPECT_EQ(rs->Value("FWorker").ToText(), "张三");
  EXPECT_EQ(rs->Value("FDevice").ToText(), "车床一号");
  EXPECT_EQ(rs->Value("FDate").ToDate(), DateTime::FromCivil(2026, 12, 1));  // cut to the day
  // The checks above convert the value first, so the column's own type needs a check of its own.
  EXPECT_EQ(rs->Value("FDate").type(), VarType::kDate);
  EXPECT_EQ(rs->Value("FRemainTime").type(), VarType::kDecimal);
}

// The cases vary the conditions and give the expected ids in list order. A centre of 0 or -1 means
// all, but for a team only 0 does: -1 is taken as a real key and matches nothing.
TEST_F(ServiceTest, WorkBillFiltersAndOrder) {
  static const struct {
    const char* name;
    int centre, team, worker, device;
    bool not_closed;
    // Methods 0 and 5 give the same order as -1 here because no two listed lines share a planned
    // start, which sorts first.
    int method;
    std::vector<int> want;
  } cases[] = {
      {"same day", 0, 0, 0, 0, false, -1, {110, 101, 108, 102}},
      {"earlier days too", 0, 0, 0, 0, true, -1, {103, 109, 110, 101, 108, 102}},
      {"work centre 1", 1, 0, 0, 0, false, -1, {101, 102}},
      {"work centre -1 is all", -1, 0, 0, 0, false, -1, {110, 101, 108, 102}},
      {"team 2", 0, 2, 0, 0, false, -1, {108}},
      {"worker 11", 0, 0, 11, 0, false, -1, {110, 101, 102}},
      {"device 22", 0, 0, 0, 22, true, -1, {103, 109, 108}},
      {"team -1 matches nothing", 0, -1, 0, 0, false, -1, {}},
      {"method 0", 0, 0, 0, 0, false, 0, {110, 101, 108, 102}},
      {"method 5", 0, 0, 0, 0, false, 5, {110, 101, 108, 102}},
  };
  auto list = List();
  auto change = host::CreateInstance<PriorityChange>(kPriorityChangeProgId);
  // Offers the fixture's lines plus 999, which no row has. Lines the list leaves out, such as 105
  // of the suspended order, are offered as well and must be dropped.
  std::vector<int32_t> all = {999};
  for (const Line& l : kLines) all.push_back(l.id);
  for (const auto& c : cases) {
    auto f = Filter(c.centre, c.not_closed, c.method);
    f->SetValue("TeamID", c.team);
    f->SetValue("EmpID", c.worker);
    f->SetValue("DeviceID", c.device);
    std::string msg;
    ObjectRef rs = list->GetWorkBill(db_->Dsn(), f, &msg);
    // Stops on null, because Ids would turn it into the empty list that the team -1 case expects.
    ASSERT_NE(rs, nullptr) << c.name << ": " << msg;
    EXPECT_EQ(Ids(rs), c.want) << c.name;

    // The event stream asks which lines of a save the same view shows: the very same lines,
    // a line that does not exist never.
    std::vector<int32_t> shown;
    // The same conditions as the filter, in the order day, centre, not closed, team, worker,
    // device. There is no method, since the answer is compared as a set.
    const WorkBillView view{kDay, c.centre, c.not_closed, c.team, c.worker, c.device};
    ASSERT_TRUE(change->GetShownLines(db_->Dsn(), view, all, shown, &msg)) << c.name << msg;
    // Both sides are sorted because only membership matters here; the list's order was checked
    // above.
    std::sort(shown.begin(), shown.end());
    std::vector<int> want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.end()), want) << c.name;
  }
}

TEST_F(ServiceTest, WorkBillSortKeysPutTiesInOrder) {
  // Two lines at the same start: the second key decides.
  db_->Exec(
      "UPDATE SHWorkBillEntry SET FPlanStartDate = '2026-12-18 08:00:00.000' "
      "WHERE FWBInterID IN (101, 108)");
  // Without this both lines would end on the 20th and Method 1 would have nothing to decide by.
  db_->Exec(
      "UPDATE SHWorkBillEntry SET FPlanEndDate = '2026-12-19 00:00:00.000' WHERE FWBInterID = 108");
  static const struct {
    int method;
    std::vector<int> want;
  } cases[] = {
      {-1, {110, 101, 108, 102}},  // priority 2 before 3
      {0, {110, 108, 101, 102}},   // remaining time 0.8 before 11
      {1, {110, 108, 101, 102}},   // planned end 19th before 20th
      {2, {110, 101, 108, 102}},   // bill dates 1st before 2nd
  };
  auto list = List();
  for (const auto& c : cases) {
    std::string msg;
    EXPECT_EQ(Ids(list->GetWorkBill(db_->Dsn(), Filter(0, false, c.method), &msg)), c.want)
        << c.method << " " << msg;
  }
}

// An empty number lists every centre not marked deleted; other text must equal the number or the
// short number, ignoring case. A search that finds nothing is a success with an empty recordset
// and no message.
TEST_F(ServiceTest, WorkCentresAndGroups) {
  auto list = List();
  std::string msg;
  RecordsetRef centres = list->GetWorkCenter(db_->Dsn(), "", &msg);
  ASSERT_NE(centres, nullptr) << msg;
  EXPECT_EQ(Ids(centres, "FItemID"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(centres->fields().back().name, "FDeptName");
  // The second row is centre 2, whose department 99 has no row.
  centres->MoveFirst();
  centres->MoveNext();
  EXPECT_TRUE(centres->Value("FDeptName").is_null());  // no such department
  EXPECT_EQ(Ids(list->GetWorkCenter(db_->Dsn(), "02", &msg), "FItemID"), (std::vector<int>{2}));
  EXPECT_EQ(Ids(list->GetWorkCenter(db_->Dsn(), "wc01", &msg), "FItemID"), (std::vector<int>{1}));
  // A number holding quotes and SQL finds only the row whose number is that text.
  EXPECT_EQ(Ids(list->GetWorkCenter(db_->Dsn(), "x' OR '1'='1", &msg), "FItemID"),
            (std::vector<int>{3}));
  RecordsetRef none = list->GetWorkCenter(db_->Dsn(), "nothing", &msg);
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->eof());
  EXPECT_EQ(msg, "");

  RecordsetRef groups = list->GetWorkCenterGroup(db_->Dsn(), "", &msg);
  ASSERT_NE(groups, nullptr) << msg;
  ASSERT_EQ(groups->field_count(), 5u);
  EXPECT_EQ(Ids(groups, "FItemID"), (std::vector<int>{31}));
  // A single blank is not treated as empty: it is searched for as a number and finds nothing.
  EXPECT_EQ(Ids(list->GetWorkCenterGroup(db_->Dsn(), " ", &msg), "FItemID"), std::vector<int>{});
}

// A centre's load: the list's lines of each day, each remaining time in its own unit, in hours,
// against FCapacity x FEfficiency; lines the list leaves out (another centre, a suspended or
// closed order, a line not released, another day) add nothing.
TEST_F(ServiceTest, WorkCenterLoadOfEachDay) {
  // 16 * 0.75 = 12 is the capacity the cases expect for centre 1. The other centres have neither
  // value set and are expected to report 0.
  db_->Exec("UPDATE t_WorkCenter SET FCapacity = 16, FEfficiency = 0.75 WHERE FItemID = 1");
  db_->Insert("t_SubMessage", {{"FInterID", 42},
                               {"FID", "MIN"},
                               {"FName", "分钟"},
                               {"FTypeID", 63},
                               {"FDeleted", 0},
                               {"FDetail", 0}});
  db_->Exec("UPDATE SHWorkBillEntry SET FTimeUnit = 42 WHERE FWBInterID = 104");
  auto list = List();
  static const struct {
    int centre, first_day, days;
    // An unknown centre is an answer, not a failure: the call returns true, found is false and
    // there are no days. A deleted centre still counts as found.
    bool found;
    std::vector<double> load;  // hours a day
    double capacity;
  } cases[] = {
      // 103: 3 h on the 17th; 101: 11 h and 102 (more finished than planned): 0 on the 18th;
      // 104: 3 min on the 19th; 105 to 107 are not listed.
      {1, 16, 5, true, {0, 3, 11, 0.05, 0}, 12},
      {1, 18, 1, true, {11}, 12},
      {2, 18, 1, true, {0.3 + 0.1 * 5 + 0.1 * 10}, 0},  // 108 and 110 in hours; 109 on the 17th
      {4, 18, 2, true, {0, 0}, 0},                      // a deleted centre without lines
      {99, 18, 2, false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "centre " << c.centre << " from " << c.first_day);
    std::vector<WorkCenterDayLoad> load;
    // Starts as the opposite of what is expected, so the check below passes only if the call
    // writes it.
    bool found = !c.found;
    std::string msg;
    // The start is built with 13:00 while the days that come back are compared with midnight, so a
    // time of day in the argument must not shift them.
    ASSERT_TRUE(list->GetWorkCenterLoad(db_->Dsn(), c.centre, At(c.first_day, 13).ToDate(), c.days,
                                        load, found, &msg))
        << msg;
    EXPECT_EQ(found, c.found);
    // Fatal on a mismatch, since the loop reads both vectors by the same index.
    ASSERT_EQ(load.size(), c.load.size());
    for (size_t i = 0; i < load.size(); ++i) {
      EXPECT_EQ(load[i].date, At(c.first_day + static_cast<int>(i)).ToDate());
      // The loads are sums of doubles, and 0.3 + 0.5 + 1 need not be exactly 1.8, hence the
      // tolerance.
      EXPECT_NEAR(load[i].load, c.load[i], 1e-9) << i;
      EXPECT_DOUBLE_EQ(load[i].capacity, c.capacity);
    }
  }

  // By dispatch: a Vector of one Dictionary a day; a failure gives none and the message.
  ObjectRef dispatch = host::CreateInstance(kPriorityListProgId);
  // The arguments are the connection text, the centre, the first day, the number of days and the
  // message, which is written back into its slot.
  std::vector<Variant> args{Variant(db_->Dsn()), Variant(1), At(18), Variant(2), Variant("")};
  auto days = std::dynamic_pointer_cast<brix::Vector>(
      dispatch->Invoke("GetWorkCenterLoad", InvokeKind::kMethod, args).ToObject());
  ASSERT_TRUE(days);
  ASSERT_EQ(days->Count(), 2);
  auto first = std::dynamic_pointer_cast<brix::Dictionary>(days->Item(1).ToObject());
  EXPECT_DOUBLE_EQ(first->Value("FLoad").ToDouble(), 11);
  EXPECT_DOUBLE_EQ(first->Value("FCapacity").ToDouble(), 12);
  EXPECT_EQ(first->Value("FDate").ToDate(), At(18).ToDate());
  // Zero lies just below the allowed range. The call gives an empty value and leaves the reason in
  // bad[4].
  std::vector<Variant> bad{Variant(db_->Dsn("en")), Variant(1), At(18), Variant(0), Variant("")};
  EXPECT_TRUE(dispatch->Invoke("GetWorkCenterLoad", InvokeKind::kMethod, bad).is_empty());
  EXPECT_EQ(bad[4].ToText(),
            "Error getting the work center's load, reason: The number of days must be from 1 to "
            "366");
  std::vector<WorkCenterDayLoad> load;
  bool found = false;
  std::string msg;
  // The second day would lie beyond 9999-12-31, so the call is refused although 2 is an allowed
  // number of days.
  EXPECT_FALSE(list->GetWorkCenterLoad(db_->Dsn("en"), 1, DateTime::FromCivil(9999, 12, 31), 2,
                                       load, found, &msg));
  EXPECT_EQ(msg, "Error getting the work center's load, reason: The days run past 9999-12-31");
}

// The result is a dictionary of two recordsets that do not filter alike. The disabled team 3 is
// missing from "Team", yet its employee 13 is kept in "Emp" with FParentID 3, so a caller can meet
// a parent that "Team" does not hold.
TEST_F(ServiceTest, TeamsAndEmployees) {
  auto list = List();
  std::string msg;
  auto result = std::dynamic_pointer_cast<brix::Dictionary>(list->GetTeamInfo(db_->Dsn(), &msg));
  ASSERT_NE(result, nullptr) << msg;
  auto teams = ObjectAs<Recordset>(result->Value("Team"));
  auto emps = ObjectAs<Recordset>(result->Value("Emp"));
  ASSERT_TRUE(teams && emps);
  EXPECT_EQ(Ids(teams, "FInterID"), (std::vector<int>{1, 2}));
  teams->MoveFirst();
  EXPECT_EQ(teams->Value("FNumber").ToText(), "T01");
  // Employees of type-62 groups, the disabled team's included; group 0 and group 40 are not.
  EXPECT_EQ(Ids(emps, "FItemID"), (std::vector<int>{11, 12, 13}));
  EXPECT_EQ(Ids(emps, "FParentID"), (std::vector<int>{1, 2, 3}));
}

// With the type-62 rows gone the employees find no group either, so both sets come back empty. The
// caller still gets a dictionary with both keys rather than null.
TEST_F(ServiceTest, NoWorkTeamsGiveTwoEmptySetsAndACommit) {
  db_->Exec("DELETE FROM t_SubMessage WHERE FTypeID = 62");
  // Created ahead of the call so that the call's votes are recorded.
  CallRecorder recorder;
  auto list = List();
  std::string msg = "kept";
  auto result = std::dynamic_pointer_cast<brix::Dictionary>(list->GetTeamInfo(db_->Dsn(), &msg));
  ASSERT_NE(result, nullptr) << msg;
  EXPECT_EQ(msg, "kept");
  EXPECT_EQ(result->Keys(), (std::vector<std::string>{"Team", "Emp"}));
  for (const char* key : {"Team", "Emp"}) {
    auto rs = ObjectAs<Recordset>(result->Value(key));
    ASSERT_NE(rs, nullptr) << key;
    EXPECT_TRUE(rs->eof()) << key;
  }
  EXPECT_EQ(recorder.records().at(0).votes, std::vector<Vote>{Vote::kComplete});
}

// GetServerDate neither asks for the host's context nor votes, which is why it also works on an
// object made without the host.
TEST_F(ServiceTest, ServerDateWithAndWithoutHost) {
  DateTime before = DateTime::Now();
  DateTime date = DateTime::FromCivil(2000, 1, 1);
  std::string msg = "keep";
  auto list = List();
  ASSERT_TRUE(list->GetServerDate(db_->Dsn(), date, &msg)) << msg;
  EXPECT_EQ(msg, "keep");
  EXPECT_GE(date.day_serial(), before.day_serial());
  EXPECT_EQ(list.last_call().context_requests, 0);
  EXPECT_TRUE(list.last_call().votes.empty());
  // Outside the host there is no context, and this method needs none.
  PriorityList plain;
  DateTime outside;
  EXPECT_TRUE(plain.GetServerDate(db_->Dsn(), outside, &msg)) << msg;
  // Failures give false and leave dDate alone.
  DateTime kept = DateTime::FromCivil(2001, 2, 3);
  // The file's directory does not exist, so the connection fails. No Language pair is given, and
  // the prefix is then expected in "cht".
  EXPECT_FALSE(plain.GetServerDate("ConnectString={Provider=SQLite;Data Source=/nonexistent/x.db}",
                                   kept, &msg));
  EXPECT_EQ(kept, DateTime::FromCivil(2001, 2, 3));
  EXPECT_EQ(msg.rfind(TranslateText("取服务器的时间的时候出错.原因：", "cht"), 0), 0u) << msg;
}

// Fixes the sequence of votes for each method. UpdatePriority votes abort first and complete only
// at the end, so leaving early keeps the abort. The reading methods that vote do so once.
TEST_F(ServiceTest, VotesCallByCall) {
  CallRecorder recorder;
  auto list = List();
  auto action = Action();
  std::string msg;
  std::string bad_dsn =
      "ConnectString={Provider=SQLite;Data Source=/nonexistent/erp.db};Language=en";
  struct Case {
    const char* name;
    std::function<void()> call;
    std::vector<Vote> votes;
  };
  // A null filter returns before any vote and leaves the message alone. A null vector is noticed
  // only after the first vote, which leaves a single abort.
  std::vector<Case> cases = {
      {"work centres", [&] { list->GetWorkCenter(db_->Dsn(), "", &msg); }, {Vote::kComplete}},
      {"groups", [&] { list->GetWorkCenterGroup(db_->Dsn(), "", &msg); }, {Vote::kComplete}},
      {"work bills", [&] { list->GetWorkBill(db_->Dsn(), Filter(), &msg); }, {Vote::kComplete}},
      {"no filter",
       [&] {
         std::string kept = "kept";
         EXPECT_EQ(list->GetWorkBill(db_->Dsn(), nullptr, &kept), nullptr);
         EXPECT_EQ(kept, "kept");
       },
       {}},
      {"teams", [&] { list->GetTeamInfo(db_->Dsn(), &msg); }, {Vote::kComplete}},
      {"server date",
       [&] {
         DateTime d;
         list->GetServerDate(db_->Dsn(), d, &msg);
       },
       {}},
      {"refused connection", [&] { list->GetWorkCenter(bad_dsn, "", &msg); }, {Vote::kAbort}},
      {"refused teams", [&] { list->GetTeamInfo(bad_dsn, &msg); }, {Vote::kAbort}},
      {"update",
       [&] { action->UpdatePriority(db_->Dsn(), std::make_shared<brix::Vector>(), &msg); },
       {Vote::kAbort, Vote::kComplete}},
      {"null vector", [&] { action->UpdatePriority(db_->Dsn(), nullptr, &msg); }, {Vote::kAbort}},
      {"refused update",
       [&] { action->UpdatePriority(bad_dsn, std::make_shared<brix::Vector>(), &msg); },
       {Vote::kAbort, Vote::kAbort}},
  };
  for (const auto& c : cases) {
    // Drops what earlier calls recorded, since exactly one record is expected below.
    recorder.clear();
    c.call();
    auto records = recorder.records();
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].votes, c.votes) << c.name;
  }
  // A failing statement: the database's text, untranslated, and still a commit vote; for
  // GetTeamInfo no vote at all.
  db_->Exec("DROP TABLE t_WorkCenter");
  // SQLite matches table names without regard to case, so this is the t_SubMessage that SetUp
  // filled. The tables go only after the cases above, which need them.
  db_->Exec("DROP TABLE t_submessage");
  struct Refused {
    const char* name;
    std::function<bool()> none;
    std::vector<Vote> votes;
  };
  const std::vector<Refused> refused = {
      {"work centres",
       [&] { return list->GetWorkCenter(db_->Dsn(), "", &msg) == nullptr; },
       {Vote::kComplete}},
      {"work bills",
       [&] { return list->GetWorkBill(db_->Dsn(), Filter(), &msg) == nullptr; },
       {Vote::kComplete}},
      {"teams", [&] { return list->GetTeamInfo(db_->Dsn(), &msg) == nullptr; }, {}},
  };
  for (const auto& c : refused) {
    recorder.clear();
    // Emptied so that the text found afterwards must come from this call.
    msg.clear();
    EXPECT_TRUE(c.none()) << c.name;
    EXPECT_NE(msg, "") << c.name;
    EXPECT_EQ(msg.find("原因"), std::string::npos) << msg;  // no prefix
    EXPECT_EQ(recorder.records().at(0).votes, c.votes) << c.name << ": " << msg;
  }
}

// The failures here read as a prefix followed directly by a description, both in the language that
// the connection text's Language pair selects. Without that pair the language is "cht".
TEST_F(ServiceTest, FailureMessages) {
  auto list = List();
  static const struct {
    const char* name;
    const char* language = nullptr;  // nullptr: no "Language" pair
    bool duplicate_key;
    const char* want_language;
  } cases[] = {
      {.name = "chs", .language = "chs", .duplicate_key = true, .want_language = "chs"},
      {.name = "en", .language = "en", .duplicate_key = true, .want_language = "en"},
      {.name = "cht", .language = "cht", .duplicate_key = true, .want_language = "cht"},
      {.name = "default", .duplicate_key = true, .want_language = "cht"},
  };
  for (const auto& c : cases) {
    std::string dsn = db_->Dsn(c.language ? c.language : "");
    // Repeats a key in another letter case. Keys are compared without case, so this alone makes
    // the call fail.
    if (c.duplicate_key) dsn += ";dbms name=again";
    std::string msg = "before";
    EXPECT_EQ(list->GetWorkCenterGroup(dsn, "", &msg), nullptr) << c.name;
    std::string want = TranslateText("取得工作中心组错误，原因：", c.want_language) +
                       TranslateText("此键已经与该集合的一个元素相关联", c.want_language);
    EXPECT_EQ(msg, want) << c.name;
  }
  // The languages really differ.
  EXPECT_NE(TranslateText("取得工作中心组错误，原因：", "en"),
            TranslateText("取得工作中心组错误，原因：", "chs"));
  EXPECT_NE(TranslateText("取得工作中心组错误，原因：", "cht"),
            TranslateText("取得工作中心组错误，原因：", "chs"));

  // A filter value that cannot be converted, and a refused connection, in the work-bill prefix.
  std::string msg;
  // Each value is wrong in its own way and gives its own description: text that is no date, a
  // Null, and a number out of range. The filter is made anew each time so that only one value is
  // wrong.
  auto f = Filter();
  f->SetValue("FPlanStartDate", "not a date");
  EXPECT_EQ(list->GetWorkBill(db_->Dsn("chs"), f, &msg), nullptr);
  EXPECT_EQ(msg, "取得工序计划单信息错误，原因：类型不匹配");
  f = Filter();
  f->SetValue("Method", Variant::Null());
  EXPECT_EQ(list->GetWorkBill(db_->Dsn("chs"), f, &msg), nullptr);
  EXPECT_EQ(msg, "取得工序计划单信息错误，原因：无效使用 Null");
  f = Filter();
  // 2^31 = 2147483648 is one more than a signed 32-bit integer can hold, so it is the smallest
  // positive value that overflows.
  f->SetValue("TeamID", int64_t{1} << 31);
  EXPECT_EQ(list->GetWorkBill(db_->Dsn("chs"), f, &msg), nullptr);
  EXPECT_EQ(msg, "取得工序计划单信息错误，原因：溢出");
}

// Runs each method on a connection that cannot be opened. With the language chs the prefixes are
// the source texts themselves, so they can be written out here without translating.
TEST_F(ServiceTest, EachMethodReportsARefusedConnectionWithItsOwnPrefix) {
  const std::string bad_dsn =
      "ConnectString={Provider=SQLite;Data Source=/nonexistent/erp.db};Language=chs";
  auto list = List();
  auto action = Action();
  struct Case {
    const char* prefix;
    std::function<bool(std::string&)> fails;  // true when the result is none or false
  };
  const std::vector<Case> cases = {
      {"取得工作中心错误,原因:",
       [&](std::string& m) { return list->GetWorkCenter(bad_dsn, "", &m) == nullptr; }},
      {"取得工作中心组错误，原因：",
       [&](std::string& m) { return list->GetWorkCenterGroup(bad_dsn, "", &m) == nullptr; }},
      {"取服务器的时间的时候出错.原因：",
       [&](std::string& m) {
         DateTime d;
         return !list->GetServerDate(bad_dsn, d, &m);
       }},
      {"取得工序计划单信息错误，原因：",
       [&](std::string& m) { return list->GetWorkBill(bad_dsn, Filter(), &m) == nullptr; }},
      // The teams share the groups' text.
      {"取得工作中心组错误，原因：",
       [&](std::string& m) { return list->GetTeamInfo(bad_dsn, &m) == nullptr; }},
      {"更新任务优先级设置错误，原因：",
       [&](std::string& m) {
         return !action->UpdatePriority(bad_dsn, std::make_shared<brix::Vector>(), &m);
       }},
  };
  for (const auto& c : cases) {
    std::string msg = "before";
    EXPECT_TRUE(c.fails(msg)) << c.prefix;
    const std::string prefix = c.prefix;
    EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
    EXPECT_GT(msg.size(), prefix.size()) << msg;  // the description follows directly
  }
}

// Checks from a trace of the texts sent how records are joined into batches. The first call also
// shows that the value reaches the row and that success leaves the message alone.
TEST_F(ServiceTest, UpdatePriorityWritesInBatchesInOneTransaction) {
  std::string trace = db_->path() + ".trace";
  // The variable holds for the whole process, so it is unset again before the trace is read and
  // before other tests run.
  setenv("ORVO_SQL_TRACE", trace.c_str(), 1);
  auto action = Action();
  // One record: one batch of three lines.
  auto one = std::make_shared<brix::Vector>();
  one->Add(Variant(
      std::make_shared<brix::Dictionary>(std::initializer_list<std::pair<std::string, Variant>>{
          {"FPriority", 3}, {"FWBInterID", 101}})));
  std::string msg = "kept";
  EXPECT_TRUE(action->UpdatePriority(db_->Dsn(), one, &msg)) << msg;
  EXPECT_EQ(msg, "kept");
  EXPECT_EQ(Priority(101), 3);
  // Twenty records of 72 characters: 14 in the first batch, 6 after the loop.
  auto twenty = std::make_shared<brix::Vector>();
  // Ids from 1000 match no line of the fixture, and an update that touches no row still succeeds.
  // Having four digits each, they give every statement the same length, one character more than
  // the record with id 101.
  for (int i = 0; i < 20; ++i)
    twenty->Add(Variant(
        std::make_shared<brix::Dictionary>(std::initializer_list<std::pair<std::string, Variant>>{
            {"FPriority", 7}, {"FWBInterID", 1000 + i}})));
  EXPECT_TRUE(action->UpdatePriority(db_->Dsn(), twenty, &msg)) << msg;
  unsetenv("ORVO_SQL_TRACE");

  std::vector<std::string> updates;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    auto text = nlohmann::json::parse(line).at("text").get<std::string>();
    if (text.rfind(" UPDATE SHWorkBillEntry", 0) == 0) updates.push_back(text);
  }
  // One batch from the first call and two from the second: 14 * 72 = 1008 characters, then 6 * 72
  // = 432.
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[0],
            " UPDATE SHWorkBillEntry \r\n SET FPriority = 3\r\n WHERE FWBInterID = 101\r\n");
  EXPECT_EQ(updates[1].size(), 14u * 72);
  EXPECT_EQ(updates[2].size(), 6u * 72);
}

// A number is read from the front of a text. Blanks are skipped, so " 1 2 " gives 12, and the
// first character that cannot belong to the number ends it, so "5x" gives 5. A Null or missing
// priority is written as 0 rather than refused.
TEST_F(ServiceTest, UpdatePriorityReadsNumbersLeniently) {
  static const struct {
    Variant priority;
    int want;
  } cases[] = {
      {Variant("5 "), 5},     {Variant("5x"), 5},
      {Variant(" 1 2 "), 12}, {Variant(Variant::Null()), 0},
      {Variant(), 0},         {Dec("8.0000000000"), 8},
      {Variant("abc"), 0},    {Variant(true), 0},  // "True" begins with no number
  };
  auto action = Action();
  for (const auto& c : cases) {
    auto records = std::make_shared<brix::Vector>();
    auto record = std::make_shared<brix::Dictionary>();
    record->SetValue("FWBInterID", "101");
    // An empty Variant stands for a record without the key, which is a different case from a key
    // that holds Null.
    if (!c.priority.is_empty()) record->SetValue("FPriority", c.priority);
    records->Add(Variant(record));
    std::string msg;
    EXPECT_TRUE(action->UpdatePriority(db_->Dsn(), records, &msg))
        << DebugString(c.priority) << msg;
    EXPECT_EQ(Priority(101), c.want) << DebugString(c.priority);
  }
}

// Whatever fails, every line must keep the priority it had, even when an earlier batch has already
// run. The cases fail at three points: before the first batch, inside the second batch, and while
// reading a record between the two.
TEST_F(ServiceTest, UpdatePriorityFailuresChangeNothing) {
  auto action = Action();
  // Builds count records whose ids cycle through the fixture; i = 17 gives 100 + 16 % 10 + 1 =
  // 107. Record bad_index is a text instead of a dictionary, and 0 means none, as i starts at 1.
  // Record 17 gets rejected_priority, so that value matters only when count is at least 17. The
  // others get 51, 52 and so on, which no fixture line has, so a change that stayed would be
  // noticed.
  auto make = [](int count, int bad_index, Variant rejected_priority) {
    auto records = std::make_shared<brix::Vector>();
    for (int i = 1; i <= count; ++i) {
      if (i == bad_index) {
        records->Add(Variant("not a record"));
        continue;
      }
      int id = 100 + (i - 1) % 10 + 1;  // the fixture's lines 101..110, again and again
      records->Add(Variant(
          std::make_shared<brix::Dictionary>(std::initializer_list<std::pair<std::string, Variant>>{
              {"FPriority", i == 17 ? rejected_priority : Variant(50 + i)}, {"FWBInterID", id}})));
    }
    return records;
  };
  // RAISE(ABORT) undoes the failing statement but leaves the transaction open with its earlier
  // changes, so the first batch disappears only if the whole transaction is rolled back.
  db_->Exec(
      "CREATE TRIGGER reject_99 BEFORE UPDATE OF FPriority ON SHWorkBillEntry "
      "WHEN NEW.FPriority = 99 BEGIN SELECT RAISE(ABORT, 'priority 99 is refused'); END");
  std::vector<int> before;
  for (const Line& l : kLines) before.push_back(Priority(l.id));
  static const struct {
    const char* name;
    int count;
    int bad_index;
    Variant rejected;
    const char* description = nullptr;  // nullptr: any text
    // Counts a batch that failed as well: 2 when the database refuses the second, 1 when record 17
    // cannot be read and the second is therefore not sent.
    int batches_sent;
  } cases[] = {
      // The two records before it were still waiting for their batch to fill.
      {.name = "item 3 is not a record",
       .count = 5,
       .bad_index = 3,
       .rejected = Variant(0),
       .description = "类型不匹配",
       .batches_sent = 0},
      // The first batch (14 records) ran; the second fails at its third record.
      {.name = "later batch rejected",
       .count = 20,
       .bad_index = 0,
       .rejected = Variant(99),
       .batches_sent = 2},
      // A number too large for any column is refused, not written as a word.
      {.name = "priority reads as infinity",
       .count = 20,
       .bad_index = 0,
       .rejected = Variant("1e999"),
       .description = "溢出",
       .batches_sent = 1},
  };
  const std::string trace = db_->path() + ".failed";
  for (const auto& c : cases) {
    std::string msg;
    // Created per case, so it holds this case's call alone.
    host::CallRecorder recorder;
    // Removes the previous case's trace so that its batches are not counted again.
    std::remove(trace.c_str());
    setenv("ORVO_SQL_TRACE", trace.c_str(), 1);
    EXPECT_FALSE(
        action->UpdatePriority(db_->Dsn("chs"), make(c.count, c.bad_index, c.rejected), &msg))
        << c.name;
    unsetenv("ORVO_SQL_TRACE");
    EXPECT_EQ(CountSent(trace, " UPDATE SHWorkBillEntry"), c.batches_sent) << c.name;
    EXPECT_EQ(msg.rfind("更新任务优先级设置错误，原因：", 0), 0u) << msg;
    if (c.description) {
      EXPECT_EQ(msg, std::string("更新任务优先级设置错误，原因：") + c.description);
    }
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].outcome, host::TransactionOutcome::kRolledBack) << c.name;
    // All ten lines are read back, since a first batch of 14 records touches each of them.
    std::vector<int> after;
    for (const Line& l : kLines) after.push_back(Priority(l.id));
    EXPECT_EQ(after, before) << c.name;
  }
  // A null vector: no statement, the abort vote stands.
  std::string msg = "kept";
  EXPECT_FALSE(action->UpdatePriority(db_->Dsn(), nullptr, &msg));
  EXPECT_EQ(msg, "kept");
}

// Calls methods by name with a vector of arguments. An omitted optional argument is passed as
// Missing, and without a number every centre that is not deleted is listed. Values the method
// changes are written back into the vector, as the date in slot 1 shows.
TEST_F(ServiceTest, DispatchCallsWithOptionalAndInOutArguments) {
  ObjectRef list = host::CreateInstance(kPriorityListProgId);
  std::vector<Variant> args{Variant(db_->Dsn()), Variant::Missing(), Variant("before")};
  Variant rs = list->Call("GetWorkCenter", args);
  EXPECT_EQ(Ids(rs.object(), "FItemID"), (std::vector<int>{1, 2, 3}));
  std::vector<Variant> date_args{Variant(db_->Dsn()), Variant(DateTime()), Variant::Missing()};
  Variant ok = list->Invoke("GetServerDate", InvokeKind::kMethod, date_args);
  EXPECT_TRUE(ok.ToBool());
  EXPECT_GT(date_args[1].ToDate().day_serial(), 40000);
  std::vector<Variant> bad{Variant("DBMS Name=a;dbms name=b"), Variant("")};
  list->Invoke("GetTeamInfo", InvokeKind::kMethod, bad);
  EXPECT_NE(bad[1].ToText(), "");  // sMsg is the second argument of GetTeamInfo
}

// These methods need the host's context to vote, so on plain objects they throw instead of
// returning a failure with a message. UpdatePriority throws even for a null vector, so the context
// is requested before the vector is judged.
TEST_F(ServiceTest, OutsideTheHostTheVotingMethodsRaise) {
  PriorityList plain;
  std::string msg;
  EXPECT_THROW(plain.GetWorkCenter(db_->Dsn(), "", &msg), Error);
  PriorityAction action;
  EXPECT_THROW(action.UpdatePriority(db_->Dsn(), nullptr, &msg), Error);
}

// Compares everything a call sends with the exact texts expected, in order and on one connection.
// The isolation level goes first: READ UNCOMMITTED for the reading methods, READ COMMITTED for
// updates.
TEST_F(ServiceTest, EachCallSendsItsIsolationLevelThenItsStatements) {
  static const std::string kUncommitted = "SET TRANSACTION ISOLATION LEVEL READ UnCOMMITTED";
  static const std::string kCommitted = "SET TRANSACTION ISOLATION LEVEL READ COMMITTED";
  // The conditions get values other than the defaults, so each has to show up in the SQL, the team
  // of -1 included. want_filter repeats them field by field, and the two must be kept in step.
  auto filter = Filter(2, true, 1);
  filter->SetValue("TeamID", -1);
  filter->SetValue("EmpID", 12);
  filter->SetValue("DeviceID", 22);
  service::WorkBillFilter want_filter;
  want_filter.work_centre = 2;
  want_filter.plan_start = kDay;
  want_filter.not_closed = true;
  want_filter.method = 1;
  want_filter.team = -1;
  want_filter.worker = 12;
  want_filter.device = 22;
  auto record =
      std::make_shared<brix::Dictionary>(std::initializer_list<std::pair<std::string, Variant>>{
          {"FPriority", 4}, {"FWBInterID", 101}});
  // A record without an identifier is written with 0, which matches no line.
  auto no_id = std::make_shared<brix::Dictionary>(
      std::initializer_list<std::pair<std::string, Variant>>{{"FPriority", 6}});
  // Both records fit in one batch, so the expected text is the two updates joined. It is built
  // with the service's own function, so this test covers which statements go out, not their
  // wording.
  std::string update;
  service::AppendPriorityUpdate(update, "4", "101");
  service::AppendPriorityUpdate(update, "6", "0");

  static const char* kNumber = "x' OR '1'='1";
  auto list = List();
  auto action = Action();
  struct Case {
    const char* name;
    std::function<void(std::string&)> call;
    std::vector<std::string> want;  // on the call's one connection
  };
  const std::vector<Case> cases = {
      {"work bills",
       [&](std::string& msg) { list->GetWorkBill(db_->Dsn(), filter, &msg); },
       {kUncommitted, service::WorkBillSql(want_filter)}},
      {"work centres",
       [&](std::string& msg) { list->GetWorkCenter(db_->Dsn(), kNumber, &msg); },
       {kUncommitted, service::WorkCenterSql(kNumber)}},
      {"groups",
       [&](std::string& msg) { list->GetWorkCenterGroup(db_->Dsn(), "G01", &msg); },
       {kUncommitted, service::WorkCenterGroupSql("G01")}},
      {"teams",
       [&](std::string& msg) { list->GetTeamInfo(db_->Dsn(), &msg); },
       {kUncommitted, service::TeamSql(), service::EmployeeSql()}},
      {"server date",
       [&](std::string& msg) {
         DateTime d;
         list->GetServerDate(db_->Dsn(), d, &msg);
       },
       {kUncommitted, std::string(service::kServerDateSql)}},
      {"update",
       [&](std::string& msg) {
         auto records = std::make_shared<brix::Vector>();
         records->Add(Variant(record));
         records->Add(Variant(no_id));
         action->UpdatePriority(db_->Dsn(), records, &msg);
       },
       {kCommitted, update}},
      {"empty update",
       [&](std::string& msg) {
         // Without records only the isolation level is sent.
         action->UpdatePriority(db_->Dsn(), std::make_shared<brix::Vector>(), &msg);
       },
       {kCommitted}},
  };
  const std::string trace = db_->path() + ".texts";
  for (const auto& c : cases) {
    std::remove(trace.c_str());
    setenv("ORVO_SQL_TRACE", trace.c_str(), 1);
    std::string msg;
    c.call(msg);
    unsetenv("ORVO_SQL_TRACE");
    EXPECT_EQ(msg, "") << c.name;
    auto texts = TextsByConnection(trace);
    // The comparison below takes begin() as the call's connection, which needs exactly one entry
    // in the map.
    ASSERT_EQ(texts.size(), 1u) << c.name;
    EXPECT_EQ(texts.begin()->second, c.want) << c.name;
  }
  // The quote stays inside both literals of the work-centre filter.
  EXPECT_NE(service::WorkCenterSql(kNumber).find("t1.FNumber='x'' OR ''1''=''1'"),
            std::string::npos);
}

// Sessions that answer the server's date query (" SELECT GETDATE() ") with `rows`, or refuse it
// with `refusal` when one is given; every other text gives nothing.
class FixedServer {
 public:
  // The body fills script_ after registration_ has been built with it, so the answers count only
  // if the provider looks at script_ when a text is sent. A text other than the date query, such
  // as the isolation level, gets a batch without results.
  explicit FixedServer(db::RowSet rows, std::optional<db::ErrorRecord> refusal = std::nullopt) {
    script_.answer = [rows = std::move(rows)](std::string_view text) {
      db::BatchResult r;
      if (IsDateQuery(text)) r.results.push_back(rows);
      return r;
    };
    if (refusal) {
      // Copies the record out of the optional, because the function is called after the
      // constructor's parameter is gone.
      script_.before_execute = [refusal = *refusal](std::string_view text) {
        if (IsDateQuery(text)) throw db::DatabaseError({refusal});
      };
    }
  }

 private:
  static bool IsDateQuery(std::string_view text) {
    return text.find("GETDATE") != std::string_view::npos;
  }
  // Must stay declared before registration_. Members are built in this order and destroyed in
  // reverse, so the provider is made from an existing script and the registration ends while the
  // script is still there.
  testing::Script script_;
  // Takes over the provider name for as long as this object lives. The match is on lower-case
  // text, although the connection text says Fixed.
  db::ProviderRegistry::Override registration_{
      [](std::string_view p) { return p == "fixed"; },
      std::make_shared<testing::ScriptedProvider>(script_, nullptr, "Fixed")};
};

// Each block installs its own server and drops it at the closing brace, before the next one is
// registered. d starts as a date in 2001, so an untouched result can be told from a written one.
// Plain objects are enough, as this method needs no host.
TEST(ServerDate, WhatTheServerAnswers) {
  RegisterOrvoMWBPriority();
  const DateTime kept = DateTime::FromCivil(2001, 2, 3);
  // Builds a row set of one unnamed date column with a single row, the shape in which the date
  // query is answered.
  auto one_row = [](Variant v) {
    db::RowSet rows;
    rows.columns.push_back({"", db::DataType::kDBTimeStamp, "datetime", 0, 0});
    rows.rows.push_back({std::move(v)});
    return rows;
  };
  static const char* kDsn = "ConnectString={Provider=Fixed};Language=chs";
  {  // A time of day stays in dDate.
    FixedServer fixed(one_row(Variant(DateTime::FromCivil(2026, 12, 18, 14, 35, 10))));
    DateTime d = kept;
    std::string msg = "kept";
    EXPECT_TRUE(PriorityList().GetServerDate(kDsn, d, &msg));
    EXPECT_EQ(d, DateTime::FromCivil(2026, 12, 18, 14, 35, 10));
    EXPECT_EQ(msg, "kept");
  }
  {  // A null date: the application server's own local time.
    FixedServer fixed(one_row(Variant::Null()));
    // The exact time cannot be known, so the result is checked between two readings of the local
    // clock.
    DateTime before = DateTime::Now(), d = kept;
    std::string msg;
    EXPECT_TRUE(PriorityList().GetServerDate(kDsn, d, &msg));
    EXPECT_GE(d, before);
    EXPECT_LE(d, DateTime::Now());
  }
  {  // No row: false, and nothing written.
    // The column stays and only the row is removed, so this differs from a row holding Null, which
    // falls back to the local time.
    db::RowSet empty = one_row(Variant());
    empty.rows.clear();
    FixedServer fixed(empty);
    DateTime d = kept;
    std::string msg = "kept";
    EXPECT_FALSE(PriorityList().GetServerDate(kDsn, d, &msg));
    EXPECT_EQ(d, kept);
    EXPECT_EQ(msg, "kept");
  }
  {  // A refused statement: false, the database's own text, untranslated and unprefixed.
    // Of the record's fields only the text is expected in the message.
    const db::ErrorRecord refusal{-2147217900, "Fixed", "GETDATE refused", 208, "42S02"};
    FixedServer fixed(one_row(Variant()), refusal);
    DateTime d = kept;
    std::string msg = "before";
    EXPECT_FALSE(PriorityList().GetServerDate(kDsn, d, &msg));
    EXPECT_EQ(d, kept);
    EXPECT_EQ(msg, "GETDATE refused");
  }
  {  // A value that is no date: the failure path, dDate unchanged.
    // Unlike a refused statement, a failed conversion gets the method's prefix, followed by the
    // description in the chosen language.
    FixedServer fixed(one_row(Variant("soon")));
    DateTime d = kept;
    std::string msg;
    EXPECT_FALSE(PriorityList().GetServerDate(kDsn, d, &msg));
    EXPECT_EQ(d, kept);
    EXPECT_EQ(msg, "取服务器的时间的时候出错.原因：类型不匹配");
  }
}

}  // namespace
}  // namespace orvo
