// The priority service against the scripted TDS server, through the ODBC provider and the FreeTDS
// driver on loopback: the statements each method sends, what it makes of the answers, the checked
// write's transaction, and how a failure of the server reaches sMsg.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "datasource/session_pool.h"
#include "orvo/brix.h"
#include "orvo/priority_change.h"
#include "orvo/service.h"
#include "platform/host/activation.h"
#include "service/frame.h"
#include "service/statements.h"
#include "support/list_filter.h"
#include "support/tds_server.h"

namespace orvo {
namespace {

namespace tds = orvo::testing::tds;
using tds::Request;
using tds::Value;
const DateTime kDay = DateTime::FromCivil(2026, 12, 18);

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(ORVO_SOURCE_DIR) + "/tests/service/golden/" + name,
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TdsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterOrvoMWBPriority(); }

  std::string Dsn(const std::string& language = "chs", const std::string& extra = "") const {
    return "ConnectString={" + server_.ConnectionString(extra) +
           "};DBMS Name=Microsoft SQL Server;DBMS Version=08.00.2039;Language=" + language;
  }
  static std::shared_ptr<brix::Dictionary> Filter(int centre = 0, bool not_closed = false,
                                                  int method = -1) {
    return orvo::testing::ListFilter(kDay, centre, not_closed, method);
  }
  // The batches the server received, without the sessions' own settings.
  std::vector<std::string> Statements() const {
    std::vector<std::string> out;
    for (const std::string& t : server_.Texts(Request::kBatch)) {
      if (t.rfind("SET ", 0) != 0) out.push_back(t);
    }
    return out;
  }
  auto List() { return host::CreateInstance<PriorityList>(kPriorityListProgId); }

  tds::Server server_;
};

// --- The lists -----------------------------------------------------------------------------

TEST_F(TdsServiceTest, WorkBillsSendTheCheckedInTextAndKeepEveryDigitAndTick) {
  server_.On(
      " FROM icmo t1 ",
      {tds::Result({tds::NVarChar("ICMONumber"), tds::Decimal("FAuxQtyPlan", 38, 10),
                    tds::Decimal("FAuxQtyFinish", 28, 10), tds::DateTime("FPlanStartDate"),
                    tds::DateTime("FDate"), tds::Int("FPriority"), tds::Int("FWBInterID"),
                    tds::SmallInt("FQtyDecimal")},
                   {{"WORK000001", "1234567890123456789012345678.0123456789", "-0.0000000001",
                     "2026-12-18 23:59:59.997", "2026-12-18 00:00:00", "3", "101", "2"},
                    {"工单二", "0.0000000000", "123456789012345678.0123456789",
                     "2026-12-18 08:00:00.003", Value(), Value(), "102", Value()}})});
  std::string msg;
  auto list = List();
  ObjectRef result = list->GetWorkBill(Dsn(), Filter(), &msg);
  auto rs = std::dynamic_pointer_cast<Recordset>(result);
  ASSERT_TRUE(rs) << msg;
  ASSERT_EQ(rs->record_count(), 2);
  rs->MoveFirst();
  EXPECT_EQ(rs->Value("ICMONumber"), Variant("WORK000001"));
  EXPECT_EQ(rs->Value("FAuxQtyPlan").ToDecimal().ToString(),
            "1234567890123456789012345678.0123456789");
  EXPECT_EQ(rs->Value("FAuxQtyFinish").ToDecimal().ToString(), "-0.0000000001");
  EXPECT_EQ(rs->Value("FPlanStartDate"),
            Variant(DateTime::FromCivil(2026, 12, 18, 23, 59, 59, 997)));
  EXPECT_EQ(rs->Value("FDate"), Variant(kDay));
  EXPECT_EQ(rs->Value("FQtyDecimal"), Variant(int16_t{2}));
  rs->MoveNext();
  EXPECT_EQ(rs->Value("ICMONumber"), Variant("工单二"));
  EXPECT_EQ(rs->Value("FAuxQtyPlan").ToDecimal().ToString(), "0.0000000000");
  EXPECT_EQ(rs->Value("FAuxQtyFinish").ToDecimal().ToString(), "123456789012345678.0123456789");
  EXPECT_EQ(rs->Value("FPlanStartDate"), Variant(DateTime::FromCivil(2026, 12, 18, 8, 0, 0, 3)));
  EXPECT_TRUE(rs->Value("FDate").is_null());
  EXPECT_TRUE(rs->Value("FPriority").is_null());
  EXPECT_TRUE(rs->Value("FQtyDecimal").is_null());

  // Every filter at once.
  auto every = Filter(7, true, 0);
  every->SetValue("TeamID", 1);
  every->SetValue("EmpID", 2);
  every->SetValue("DeviceID", 3);
  ASSERT_TRUE(list->GetWorkBill(Dsn(), every, &msg)) << msg;
  const std::vector<std::string> sent = Statements();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], Golden("work_bill_baseline.sql"));
  EXPECT_EQ(sent[1], Golden("work_bill_every_filter.sql"));
  // Each read on a session of its own, read uncommitted, in the date order its text writes.
  for (const Request& r : server_.requests()) EXPECT_EQ(r.transaction, 0u) << r.text;
  const std::vector<std::string> settings = server_.Texts(Request::kBatch);
  EXPECT_NE(std::find(settings.begin(), settings.end(), "SET DATEFORMAT ymd"), settings.end());
  EXPECT_NE(std::find(settings.begin(), settings.end(),
                      "SET TRANSACTION ISOLATION LEVEL READ UnCOMMITTED"),
            settings.end());
}

TEST_F(TdsServiceTest, TheOtherListsSendTheirTextsAndReadTheirAnswers) {
  server_.On("FROM t_WorkCenter t1",
             {tds::Result({tds::Int("FItemID"), tds::NVarChar("FName"), tds::NVarChar("FDeptName")},
                          {{"7", "装配一线", "生产部"}, {"8", "Line 2", Value()}})});
  server_.On("FROM t_item",
             {tds::Result({tds::Int("FParentID"), tds::Int("FItemID"), tds::NVarChar("FName")},
                          {{"0", "70", "总装"}})});
  server_.On("FROM t_emp t1",
             {tds::Result({tds::Int("FItemID"), tds::NVarChar("FName"), tds::Int("FParentID")},
                          {{"11", "张三", "5"}})});
  server_.On("FROM t_submessage",
             {tds::Result({tds::Int("FInterID"), tds::NVarChar("FNumber"), tds::NVarChar("FName")},
                          {{"5", "T01", "一班"}})});
  server_.On("GETDATE", {tds::Result({tds::DateTime("")}, {{"2026-12-18 13:45:30.997"}})});
  auto list = List();
  std::string msg;

  auto centres = list->GetWorkCenter(Dsn(), "A'1", &msg);
  ASSERT_TRUE(centres) << msg;
  EXPECT_EQ(centres->record_count(), 2);
  centres->MoveFirst();
  EXPECT_EQ(centres->Value("FName"), Variant("装配一线"));
  centres->MoveNext();
  EXPECT_TRUE(centres->Value("FDeptName").is_null());

  auto groups = list->GetWorkCenterGroup(Dsn(), "", &msg);
  ASSERT_TRUE(groups) << msg;
  EXPECT_EQ(groups->Value("FName"), Variant("总装"));

  auto teams = std::dynamic_pointer_cast<brix::Dictionary>(list->GetTeamInfo(Dsn(), &msg));
  ASSERT_TRUE(teams) << msg;
  auto team = std::dynamic_pointer_cast<Recordset>(teams->Value("Team").object());
  auto emp = std::dynamic_pointer_cast<Recordset>(teams->Value("Emp").object());
  ASSERT_TRUE(team && emp);
  EXPECT_EQ(team->Value("FName"), Variant("一班"));
  EXPECT_EQ(emp->Value("FName"), Variant("张三"));

  DateTime now;
  ASSERT_TRUE(list->GetServerDate(Dsn(), now, &msg)) << msg;
  EXPECT_EQ(now, DateTime::FromCivil(2026, 12, 18, 13, 45, 30, 997));

  const std::vector<std::string> sent = Statements();
  const std::vector<std::string> expected = {
      service::WorkCenterSql("A'1"), service::WorkCenterGroupSql(""), service::TeamSql(),
      Golden("employees.sql"), std::string(service::kServerDateSql)};
  EXPECT_EQ(sent, expected);
}

TEST_F(TdsServiceTest, PlainUpdateSendsTheCheckedInBatch) {
  auto records = std::make_shared<brix::Vector>();
  for (auto [id, priority] : {std::pair{21, 3}, std::pair{1234, -12}}) {
    records->Add(Variant(ObjectRef(
        std::make_shared<brix::Dictionary>(std::initializer_list<std::pair<std::string, Variant>>{
            {"FWBInterID", Variant(id)}, {"FPriority", Variant(priority)}}))));
  }
  auto action = host::CreateInstance<PriorityAction>(kPriorityActionProgId);
  std::string msg;
  ASSERT_TRUE(action->UpdatePriority(Dsn(), ObjectRef(records), &msg)) << msg;
  const std::vector<std::string> sent = Statements();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Golden("priority_updates.sql"));
  EXPECT_EQ(server_.Texts(Request::kCommit).size(), 1u);
}

// A failure of the server reaches sMsg as the method's prefix and the server's text.
TEST_F(TdsServiceTest, ServerFailuresReachSMsg) {
  static const struct {
    int32_t number;
    const char* text;
  } cases[] = {
      {208, "Invalid object name 't_WorkCenter'."},
      {207, "Invalid column name 'FDeleted'."},
      {1205,
       "Transaction (Process ID 52) was deadlocked on lock resources with another process and "
       "has been chosen as the deadlock victim. Rerun the transaction."},
  };
  auto list = List();
  for (const auto& c : cases) {
    server_.ClearRules();
    server_.On("t_WorkCenter", {tds::Fail(c.number, c.text, c.number == 1205 ? 13 : 16)});
    std::string msg;
    EXPECT_FALSE(list->GetWorkCenter(Dsn("en"), "", &msg));
    EXPECT_EQ(msg, "[FreeTDS][SQL Server]" + std::string(c.text)) << c.number;
  }
  {
    server_.set_refuse_logins(true);
    std::string msg;
    EXPECT_FALSE(list->GetWorkCenter(Dsn("en"), "", &msg));
    EXPECT_NE(msg.find("Login failed for user 'orvo'."), std::string::npos) << msg;
    EXPECT_EQ(msg.find("not-a-secret"), std::string::npos) << msg;
    server_.set_refuse_logins(false);
  }
  {
    server_.set_login_delay_ms(10000);
    std::string msg;
    ObjectRef bills = list->GetWorkBill(Dsn("en", ";Connect Timeout=1"), Filter(), &msg);
    EXPECT_EQ(bills, nullptr);
    EXPECT_EQ(msg.rfind("Error getting the operation plan information, reason: ", 0), 0u) << msg;
    EXPECT_NE(msg.find("Timeout expired"), std::string::npos) << msg;
  }
}

// --- The checked write --------------------------------------------------------------------------

class TdsCheckedWriteTest : public TdsServiceTest {
 protected:
  // Lines 101 (priority 1) and 102 (priority 2) exist; the change log exists unless told.
  void Script(bool log_table = true) {
    server_.On("WITH (UPDLOCK)", {tds::Result({tds::Int("FWBInterID"), tds::Int("FPriority")},
                                              {{"101", "1"}, {"102", "2"}})});
    server_.On("OBJECT_ID(N't_PriorityLog')",
               {tds::Result({tds::Int("")}, {{log_table ? Value("901578250") : Value()}})});
    server_.On("SELECT FID FROM t_PriorityLog", {tds::Result({tds::Int("FID")}, {})});
    // A log with save ids, whose last row is 41.
    server_.On("SELECT * FROM t_PriorityLog",
               {tds::Result({tds::Int("FID"), tds::Int("FSaveID")}, {})});
    server_.On("ORDER BY FID DESC", {tds::Result({tds::Int("FID")}, {{"41"}})});
  }
  bool Change(const std::vector<PriorityLine>& lines, PriorityChangeResult& result,
              std::string& msg, bool dry_run = false) {
    return ChangePrioritiesRetrying(Dsn("en"), lines, "planner", dry_run, result, &msg);
  }
  // Each request in a word, with the transaction it ran in: "BEGIN", "READ", "WRITE", ...
  std::vector<std::pair<std::string, uint64_t>> Steps() const {
    std::vector<std::pair<std::string, uint64_t>> out;
    for (const Request& r : server_.requests()) {
      std::string word = r.text;
      if (r.text.find("WITH (UPDLOCK)") != std::string::npos) word = "READ";
      if (r.text.find("WHERE 1 = 0") != std::string::npos) word = "LOCK";
      if (r.text.find("OBJECT_ID") != std::string::npos) word = "EXISTS";
      if (r.text.find("SELECT FID") != std::string::npos) word = "PROBE";
      if (r.text.find("SELECT *") != std::string::npos) word = "COLUMNS";
      if (r.text.find("HOLDLOCK") != std::string::npos) word = "SAVE ID";
      if (r.text.find(" SET FPriority = ") != std::string::npos &&
          r.text.find("WHERE 1 = 0") == std::string::npos) {
        word = "WRITE";
      }
      if (r.kind == Request::kAttention) word = "ATTENTION";
      out.emplace_back(word, r.transaction);
    }
    return out;
  }
  static std::string Show(const std::vector<std::pair<std::string, uint64_t>>& steps) {
    std::string out;
    for (const auto& [word, tx] : steps) out += word.substr(0, 40) + "@" + std::to_string(tx) + " ";
    return out;
  }
};

TEST_F(TdsCheckedWriteTest, OneTransactionFromTheLockedReadToTheCommit) {
  Script();
  PriorityChangeResult result;
  std::string msg;
  ASSERT_TRUE(Change({{101, 5}, {102, 2}}, result, msg)) << msg;
  EXPECT_TRUE(result.logged);
  const auto steps = Steps();
  const std::string shown = Show(steps);
  // After the session's date format, the transaction begins; everything up to the commit runs
  // inside it.
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[0].first, "SET DATEFORMAT ymd") << shown;
  EXPECT_EQ(steps[1].first, "BEGIN") << shown;
  uint64_t tx = 0;
  std::vector<std::string> words;
  for (size_t i = 2; i < steps.size(); ++i) {
    if (tx == 0) tx = steps[i].second;
    EXPECT_EQ(steps[i].second, tx) << shown;
    words.push_back(steps[i].first);
    if (steps[i].first == "COMMIT") break;
  }
  EXPECT_NE(tx, 0u);
  const std::vector<std::string> expected = {"SET TRANSACTION ISOLATION LEVEL READ COMMITTED",
                                             "LOCK",
                                             "READ",
                                             "EXISTS",
                                             "PROBE",
                                             "COLUMNS",
                                             "SAVE ID",
                                             "WRITE",
                                             "COMMIT"};
  EXPECT_EQ(words, expected) << shown;
  for (const auto& [word, t] : steps) {
    if (t == tx) {
      EXPECT_NE(word, "ROLLBACK") << shown;
    }
  }
  // The written batch: both lines, and the log row of the one that changed.
  std::string batch;
  for (const Request& r : server_.requests()) {
    if (r.text.find(" SET FPriority = 5") != std::string::npos) batch = r.text;
  }
  std::string want;
  service::AppendPriorityUpdate(want, "5", "101");
  service::AppendPriorityLog(want, "planner", "101", "1", "5", "42");
  service::AppendPriorityUpdate(want, "2", "102");
  EXPECT_EQ(batch, want);
}

TEST_F(TdsCheckedWriteTest, WithoutTheLogTableNoErrorIsRaisedInsideTheTransaction) {
  Script(/*log_table=*/false);
  PriorityChangeResult result;
  std::string msg;
  ASSERT_TRUE(Change({{101, 5}}, result, msg)) << msg;
  EXPECT_FALSE(result.logged);
  for (const auto& [word, tx] : Steps()) {
    EXPECT_NE(word, "PROBE");
    EXPECT_EQ(word.find("t_PriorityLog"), std::string::npos) << word;
  }
}

TEST_F(TdsCheckedWriteTest, ALogTableThatCannotBeReadFailsTheCallAndWritesNothing) {
  Script();
  server_.ClearRules();
  server_.On("WITH (UPDLOCK)",
             {tds::Result({tds::Int("FWBInterID"), tds::Int("FPriority")}, {{"101", "1"}})});
  server_.On("OBJECT_ID", {tds::Result({tds::Int("")}, {{"5"}})});
  server_.On("SELECT FID FROM t_PriorityLog", {tds::Fail(207, "Invalid column name 'FID'.")});
  PriorityChangeResult result;
  std::string msg;
  EXPECT_FALSE(Change({{101, 5}}, result, msg));
  EXPECT_FALSE(result.transient);
  EXPECT_NE(msg.find("Invalid column name 'FID'."), std::string::npos) << msg;
  bool rolled_back = false;
  for (const auto& [word, tx] : Steps()) {
    EXPECT_NE(word, "WRITE");
    EXPECT_NE(word, "COMMIT");
    rolled_back = rolled_back || word == "ROLLBACK";
  }
  EXPECT_TRUE(rolled_back);
}

// A refusal, a failure in the middle of the written batch, or a lost connection: rolled back (or
// never committed), and never reported as a success.
TEST_F(TdsCheckedWriteTest, FailuresRollBackAndAreNeverASuccess) {
  static const struct {
    const char* name;
    std::vector<tds::Part> write_answer;  // the written batch's answer
    std::optional<int32_t> expected;      // 101's expected priority
    bool transient;
    const char* message;  // a part of sMsg
  } cases[] = {
      {"conflict", {}, 4, false, "101"},
      {"mid-batch error",
       {tds::RowCount(1), tds::RowCount(1),
        tds::Fail(547, "The UPDATE statement conflicted with the CHECK constraint.")},
       std::nullopt,
       false,
       "conflicted with the CHECK constraint"},
      {"dropped connection", {tds::RowCount(1), tds::Drop()}, std::nullopt, true, "try again"},
  };
  for (const auto& c : cases) {
    server_.ClearRules();
    server_.ClearRecords();
    if (!c.write_answer.empty()) server_.On(" SET FPriority = 5", c.write_answer);
    Script();
    PriorityChangeResult result;
    std::string msg;
    EXPECT_FALSE(Change({{101, 5, c.expected}, {102, 2}}, result, msg)) << c.name;
    EXPECT_EQ(result.transient, c.transient) << c.name;
    EXPECT_EQ(result.updated, 0) << c.name;
    EXPECT_NE(msg.find(c.message), std::string::npos) << c.name << ": " << msg;
    const auto steps = Steps();
    int begins = 0, rollbacks = 0;
    for (const auto& [word, tx] : steps) {
      EXPECT_NE(word, "COMMIT") << c.name << ": " << Show(steps);
      begins += word == "BEGIN";
      rollbacks += word == "ROLLBACK";
    }
    // A lost connection is tried again, the whole transaction anew, a bounded number of times.
    EXPECT_EQ(begins, c.transient ? kChangeAttempts : 1) << c.name << ": " << Show(steps);
    if (!c.transient) {
      EXPECT_GE(rollbacks, 1) << c.name << ": " << Show(steps);
    }
    if (c.expected) {
      ASSERT_EQ(result.conflicts.size(), 1u);
      EXPECT_EQ(result.conflicts[0].expected, 4);
      EXPECT_EQ(result.conflicts[0].current, 1);
      for (const auto& [word, tx] : steps) EXPECT_NE(word, "WRITE") << c.name;
    }
  }
}

TEST_F(TdsCheckedWriteTest, ACommitThatFailsIsNeverASuccessAndIsNotMadeAgain) {
  Script();
  server_.On("COMMIT", {tds::Drop()});
  PriorityChangeResult result;
  std::string msg;
  bool ok = true;
  try {
    ok = Change({{101, 5}}, result, msg);
  } catch (const Error& e) {
    ok = false;
    msg = e.description();
  }
  EXPECT_FALSE(ok);
  EXPECT_FALSE(msg.empty());
  EXPECT_EQ(server_.Texts(Request::kCommit).size(), 1u);
  EXPECT_EQ(server_.Texts(Request::kBegin).size(), 1u);
}

// Deadlocks and lock timeouts are met again with the whole transaction, after a pause; a
// failure that stays is transient, with its own message, and nothing was written.
TEST_F(TdsCheckedWriteTest, DeadlocksAndLockTimeoutsAreTriedAgain) {
  static const struct {
    int32_t number;
    const char* text;
  } failures[] = {
      {1205,
       "Transaction (Process ID 52) was deadlocked on lock resources with another process and "
       "has been chosen as the deadlock victim. Rerun the transaction."},
      {1222, "Lock request time out period exceeded."},
  };
  for (const auto& f : failures) {
    // Once: the second transaction succeeds.
    server_.ClearRules();
    server_.ClearRecords();
    server_.On("WITH (UPDLOCK)", {tds::Fail(f.number, f.text, 13)}, 1);
    Script();
    PriorityChangeResult result;
    std::string msg;
    EXPECT_TRUE(Change({{101, 5}}, result, msg)) << f.number << ": " << msg;
    EXPECT_EQ(result.updated, 1);
    EXPECT_EQ(server_.Texts(Request::kBegin).size(), 2u) << f.number;
    EXPECT_EQ(server_.Texts(Request::kCommit).size(), 1u) << f.number;

    // Every time: transient after the last attempt.
    server_.ClearRules();
    server_.ClearRecords();
    server_.On("WITH (UPDLOCK)", {tds::Fail(f.number, f.text, 13)});
    Script();
    result = {};
    msg.clear();
    EXPECT_FALSE(Change({{101, 5}}, result, msg));
    EXPECT_TRUE(result.transient) << f.number;
    EXPECT_EQ(server_.Texts(Request::kBegin).size(), static_cast<size_t>(kChangeAttempts));
    EXPECT_TRUE(server_.Texts(Request::kCommit).empty());
    EXPECT_EQ(msg.find("Rerun the transaction"), std::string::npos) << msg;
    EXPECT_NE(msg.find("try again"), std::string::npos) << msg;
    for (const auto& [word, tx] : Steps()) EXPECT_NE(word, "WRITE") << f.number;
  }
}

// An undo is the checked write of its save's lines, and is tried again as the write is: a
// deadlock while it reads the save or while it writes is met with the whole call anew, and one
// that stays is transient, with nothing written.
TEST_F(TdsCheckedWriteTest, AnUndoIsTriedAgainAfterADeadlock) {
  const std::string deadlock =
      "Transaction (Process ID 52) was deadlocked on lock resources with another process and has "
      "been chosen as the deadlock victim. Rerun the transaction.";
  static const struct {
    const char* name;
    const char* fails;  // the request that meets the deadlock
    int times;          // how often (0: every time)
    bool ok;
  } cases[] = {
      {"write, once", "WITH (UPDLOCK)", 1, true},
      {"write, every time", "WITH (UPDLOCK)", 0, false},
      {"reading the save, once", "l.FSaveID = 7", 1, true},
      {"reading the save, every time", "l.FSaveID = 7", 0, false},
  };
  for (const auto& c : cases) {
    server_.ClearRules();
    server_.ClearRecords();
    server_.On(c.fails, {tds::Fail(1205, deadlock, 13)}, c.times);
    // Save 7 set line 101 from 3 to 1, which it still holds.
    server_.On("l.FSaveID = 7",
               {tds::Result({tds::DateTime("FTime"), tds::NVarChar("FUser"), tds::Int("FWBInterID"),
                             tds::Int("FOldPriority"), tds::Int("FNewPriority"), tds::Int("FID"),
                             tds::Int("FSave")},
                            {{"2026-12-18 10:00:00.000", "li", "101", "3", "1", "7", "7"}})});
    Script();
    PriorityChangeResult result;
    bool found = false, no_log = true;
    std::string msg;
    EXPECT_EQ(UndoSaveRetrying(Dsn("en"), 7, "planner", false, result, found, no_log, &msg), c.ok)
        << c.name << ": " << msg;
    EXPECT_FALSE(no_log) << c.name;
    EXPECT_EQ(result.transient, !c.ok) << c.name;
    EXPECT_EQ(server_.Texts(Request::kCommit).empty(), !c.ok) << c.name;
    if (c.ok) {
      EXPECT_TRUE(found) << c.name;
      EXPECT_EQ(result.updated, 1) << c.name;
      continue;
    }
    EXPECT_EQ(result.updated, 0) << c.name;
    EXPECT_EQ(msg.find("Rerun the transaction"), std::string::npos) << c.name << ": " << msg;
    EXPECT_NE(msg.find("try again"), std::string::npos) << c.name << ": " << msg;
    size_t reads = 0;
    for (const std::string& text : server_.Texts(Request::kBatch)) {
      reads += text.find("l.FSaveID = 7") != std::string::npos;
    }
    EXPECT_EQ(reads, static_cast<size_t>(kChangeAttempts)) << c.name;
    for (const auto& [word, tx] : Steps()) EXPECT_NE(word, "WRITE") << c.name;
  }
}

// Two writers of overlapping requests lock in the same order: the reads go by ascending id,
// whatever order the request gave, in chunks that cover consecutive ranges.
TEST_F(TdsCheckedWriteTest, LinesAreReadUnderLockInTheOrderOfTheirIds) {
  std::vector<PriorityLine> lines;
  std::vector<std::vector<Value>> rows;
  for (int id = 1200; id >= 1; --id) {
    lines.push_back({id * 3, 1});
    rows.push_back({std::to_string(id * 3), "1"});
  }
  server_.On("WITH (UPDLOCK)",
             {tds::Result({tds::Int("FWBInterID"), tds::Int("FPriority")}, rows)});
  PriorityChangeResult result;
  std::string msg;
  ASSERT_TRUE(Change(lines, result, msg, /*dry_run=*/true)) << msg;
  std::vector<int> read;
  int chunks = 0;
  for (const Request& r : server_.requests()) {
    if (r.text.find("WITH (UPDLOCK)") == std::string::npos) continue;
    ++chunks;
    const size_t open = r.text.find("IN (");
    std::stringstream ids(r.text.substr(open + 4));
    int id = 0;
    char sep = 0;
    while (ids >> id) {
      read.push_back(id);
      if (!(ids >> sep) || sep != ',') break;
    }
  }
  EXPECT_EQ(chunks, 3);
  ASSERT_EQ(read.size(), 1200u);
  for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], static_cast<int>(i + 1) * 3);
}

// With the server's session pool on, a session handed back goes to the next call only after
// its reset, on the same connection: whatever transaction a call left open is rolled back and
// the isolation goes back to the default, before the next call's first statement. A call that
// failed on the server, or a reset that fails, costs the session: the next call logs in anew.
TEST_F(TdsCheckedWriteTest, AReturnedSessionIsResetBeforeTheNextCallUsesIt) {
  const std::string reset =
      "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION; SET TRANSACTION ISOLATION LEVEL READ COMMITTED";
  static const struct {
    const char* name;
    std::optional<int32_t> expected;  // 101's expected priority in the first call
    bool fail_write;                  // the server fails the first call's write
    bool fail_reset;                  // the server fails the reset
    bool kept;                        // the next call runs on the first call's session
  } cases[] = {
      {"a refused change (the line changed meanwhile)", 4, false, false, true},
      {"a change that went through", std::nullopt, false, false, true},
      {"a write the server failed inside the transaction", std::nullopt, true, false, false},
      {"a reset the server failed", 4, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSessionPool pool(4);
    server_.ClearRules();
    server_.ClearRecords();
    if (c.fail_write) {
      server_.On(" SET FPriority = 5",
                 {tds::RowCount(1), tds::Fail(547, "The UPDATE statement conflicted.")}, 1);
    }
    if (c.fail_reset) server_.On("IF @@TRANCOUNT", {tds::Fail(3903, "No transaction.")}, 1);
    Script();
    PriorityChangeResult result;
    std::string msg;
    EXPECT_EQ(Change({{101, 5, c.expected}}, result, msg), !c.expected && !c.fail_write) << msg;
    const size_t first_call = server_.requests().size();
    ASSERT_TRUE(Change({{102, 7}}, result, msg)) << msg;

    const std::vector<Request> requests = server_.requests();
    const std::string shown = Show(Steps());
    const int first = requests.front().connection;
    // The second call's requests, from its transaction's begin.
    size_t begin = first_call;
    while (begin < requests.size() && requests[begin].kind != Request::kBegin) ++begin;
    ASSERT_LT(begin, requests.size()) << shown;
    EXPECT_EQ(requests[begin].connection == first, c.kept) << shown;
    EXPECT_EQ(server_.logins().size(), c.kept ? 1u : 2u) << shown;
    for (size_t i = begin; i < requests.size() && !c.kept; ++i) {
      EXPECT_NE(requests[i].connection, first) << shown;
    }
    // On the first connection before the next call: the first call's transaction ended (its
    // commit, or the rollback of a refusal or a failure), then the reset, unless the call failed
    // on the server; and nothing after the reset.
    uint64_t tx = 0;
    size_t ended = begin, reset_at = begin, last = begin;
    for (size_t i = 0; i < begin; ++i) {
      const Request& r = requests[i];
      if (r.connection != first) continue;
      last = i;
      if (tx == 0 && r.text.find("WITH (UPDLOCK)") != std::string::npos) tx = r.transaction;
      const bool ok = !c.expected && !c.fail_write;
      if (tx != 0 && r.transaction == tx &&
          r.kind == (ok ? Request::kCommit : Request::kRollback)) {
        ended = i;
      }
      if (r.kind == Request::kBatch && r.text == reset) reset_at = i;
    }
    EXPECT_LT(ended, begin) << shown;
    if (c.fail_write) {
      EXPECT_EQ(reset_at, begin) << shown;
    } else {
      EXPECT_GT(reset_at, ended) << shown;
      EXPECT_EQ(reset_at, last) << shown;
    }
  }
}

}  // namespace
}  // namespace orvo
