// The checked priority write through the component host, on a real embedded database file.
#include "orvo/priority_change.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "orvo/brix.h"
#include "orvo/host.h"
#include "orvo/service.h"
#include "platform/host/activation.h"
#include "platform/host/context.h"
#include "service/fixture.h"
#include "support/expect_error.h"

namespace orvo {
namespace {

using testing::ErpFile;
using testing::ExpectError;

constexpr int kFirst = 101, kCount = 10;  // lines 101..110 with priorities 1..10

class PriorityChangeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterOrvoMWBPriority(); }

  void SetUp() override {
    db_ = std::make_unique<ErpFile>("erp");
    for (int i = 0; i < kCount; ++i) {
      db_->Insert("SHWorkBillEntry",
                  {{"FWBInterID", kFirst + i},
                   {"FInterID", 1},
                   {"FWorkBillNO", "WB-1"},
                   {"FOperSN", 10 * (i + 1)},
                   {"FOperID", 40},
                   {"FPriority", i + 1},
                   {"FPlanStartDate", Variant(DateTime::FromCivil(2026, 12, 18))},
                   {"FPlanEndDate", Variant(DateTime::FromCivil(2026, 12, 19))}});
    }
  }

  auto Change() { return host::CreateInstance<PriorityChange>(kPriorityChangeProgId); }

  int Priority(int id) {
    return db_
        ->Scalar("SELECT FPriority FROM SHWorkBillEntry WHERE FWBInterID = " + std::to_string(id))
        .ToInt32();
  }
  std::vector<int> Priorities() {
    std::vector<int> out;
    for (int i = 0; i < kCount; ++i) out.push_back(Priority(kFirst + i));
    return out;
  }
  // The log as "user:line:old>new" in the order written.
  std::vector<std::string> Log() {
    std::vector<std::string> out;
    const int64_t n = db_->Scalar("SELECT count(*) FROM t_PriorityLog").ToInt64();
    for (int64_t i = 1; i <= n; ++i) {
      const std::string row =
          " FROM t_PriorityLog ORDER BY FID LIMIT 1 OFFSET " + std::to_string(i - 1);
      out.push_back(db_->Scalar("SELECT FUser" + row).ToText() + ":" +
                    db_->Scalar("SELECT FWBInterID" + row).ToText() + ":" +
                    db_->Scalar("SELECT FOldPriority" + row).ToText() + ">" +
                    db_->Scalar("SELECT FNewPriority" + row).ToText());
    }
    return out;
  }

  std::unique_ptr<ErpFile> db_;
};

TEST_F(PriorityChangeTest, WritesEveryLineAndLogsTheChangedOnesInOneCommit) {
  host::CallRecorder recorder;
  PriorityChangeResult result;
  std::string msg = "kept";
  const std::vector<PriorityLine> lines = {{101, 5, 1}, {102, 2, 2}, {103, 9, std::nullopt}};
  ASSERT_TRUE(Change()->ChangePriorities(db_->Dsn(), lines, "o'neil", false, result, &msg)) << msg;
  EXPECT_EQ(msg, "kept");
  EXPECT_EQ(result.updated, 3);
  EXPECT_TRUE(result.logged);
  EXPECT_TRUE(result.unknown.empty() && result.conflicts.empty() && result.preview.empty());
  EXPECT_EQ(Priority(101), 5);
  EXPECT_EQ(Priority(103), 9);
  // Line 102 kept its priority: no log row. The user's quote is stored as given.
  EXPECT_EQ(Log(), (std::vector<std::string>{"o'neil:101:1>5", "o'neil:103:3>9"}));
  EXPECT_EQ(db_->Scalar("SELECT length(FTime) FROM t_PriorityLog").ToInt32(), 23);
  ASSERT_EQ(recorder.records().size(), 1u);
  EXPECT_EQ(recorder.records()[0].outcome, host::TransactionOutcome::kCommitted);

  // No lines: nothing to check, nothing written, and the call still succeeds.
  ASSERT_TRUE(Change()->ChangePriorities(db_->Dsn(), {}, "planner", false, result, &msg));
  EXPECT_EQ(result.updated, 0);
}

TEST_F(PriorityChangeTest, RefusedRequestsWriteNothing) {
  static const struct {
    const char* name;
    std::vector<PriorityLine> lines;
    std::vector<int32_t> duplicates, unknown;
    std::vector<std::pair<int32_t, int32_t>> conflicts;  // line, current
    const char* message;
  } cases[] = {
      {"a line twice",
       {{101, 5}, {102, 6}, {101, 7}, {101, 8}},
       {101},
       {},
       {},
       "检查并更新任务优先级错误，原因：以下工序计划行重复给出：101"},
      {"unknown lines",
       {{101, 5}, {999, 1}, {0, 2}},
       {},
       {999, 0},
       {},
       "检查并更新任务优先级错误，原因：以下工序计划行不存在：999, 0"},
      // The first line would be written; the third saw 4 where the database holds 3.
      {"a conflict",
       {{101, 5, 1}, {102, 6}, {103, 7, 4}, {104, 8, 9}},
       {},
       {},
       {{103, 3}, {104, 4}},
       "检查并更新任务优先级错误，原因：以下工序计划行的优先级已被修改，请刷新后再试：103, 104"},
      // A stale expected value is a conflict even when the new priority is the current one.
      {"a stale expected, nothing to change",
       {{101, 1, 4}},
       {},
       {},
       {{101, 1}},
       "检查并更新任务优先级错误，原因：以下工序计划行的优先级已被修改，请刷新后再试：101"},
      // Unknown lines are reported before conflicts; the conflicts found are listed too.
      {"unknown and conflicting",
       {{998, 1}, {101, 5, 2}},
       {},
       {998},
       {{101, 1}},
       "检查并更新任务优先级错误，原因：以下工序计划行不存在：998"},
  };
  const std::vector<int> before = Priorities();
  for (const auto& c : cases) {
    host::CallRecorder recorder;
    PriorityChangeResult result;
    std::string msg;
    EXPECT_FALSE(
        Change()->ChangePriorities(db_->Dsn("chs"), c.lines, "planner", false, result, &msg))
        << c.name;
    EXPECT_EQ(msg, c.message) << c.name;
    EXPECT_EQ(result.updated, 0) << c.name;
    EXPECT_EQ(result.duplicates, c.duplicates) << c.name;
    EXPECT_EQ(result.unknown, c.unknown) << c.name;
    ASSERT_EQ(result.conflicts.size(), c.conflicts.size()) << c.name;
    for (size_t i = 0; i < c.conflicts.size(); ++i) {
      EXPECT_EQ(result.conflicts[i].FWBInterID, c.conflicts[i].first) << c.name;
      EXPECT_EQ(result.conflicts[i].current, c.conflicts[i].second) << c.name;
      for (const PriorityLine& line : c.lines) {
        if (line.FWBInterID == c.conflicts[i].first && line.expected) {
          EXPECT_EQ(result.conflicts[i].expected, *line.expected) << c.name;
        }
      }
    }
    EXPECT_EQ(Priorities(), before) << c.name;
    EXPECT_TRUE(Log().empty()) << c.name;
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].votes.back(), host::Vote::kAbort) << c.name;
  }
  // The refusal speaks the caller's language.
  PriorityChangeResult result;
  std::string msg;
  EXPECT_FALSE(
      Change()->ChangePriorities(db_->Dsn("en"), {{999, 1}}, "planner", false, result, &msg));
  EXPECT_EQ(msg,
            "Error checking and updating the task priorities, reason: these work-bill lines "
            "do not exist: 999");
}

// The checked write as a client of the installed library makes it: by dispatch on the object
// that orvo::CreateInstance gives, the lines as a Vector of Dictionaries, the result as a
// Dictionary, each call one host call in a transaction of its own.
class PriorityChangeDispatchTest : public PriorityChangeTest {
 protected:
  static ObjectRef Lines(std::initializer_list<PriorityLine> lines) {
    auto vector = std::make_shared<brix::Vector>();
    for (const PriorityLine& line : lines) {
      auto record = std::make_shared<brix::Dictionary>();
      record->SetValue("FWBInterID", Variant(line.FWBInterID));
      record->SetValue("FPriority", Variant(line.FPriority));
      if (line.expected) record->SetValue("expected", Variant(*line.expected));
      vector->Add(Variant(ObjectRef(record)));
    }
    return vector;
  }
  // The ids of a Vector of the result, or of the member `key` of each of its Dictionaries.
  static std::vector<int32_t> Ids(const Variant& vector, const char* key = nullptr) {
    std::vector<int32_t> out;
    auto v = ObjectAs<brix::Vector>(vector);
    if (!v) return {-1};
    for (int32_t i = 1; i <= v->Count(); ++i) {
      Variant item = v->Item(i);
      out.push_back(key ? ObjectAs<brix::Dictionary>(item)->Value(key).ToInt32() : item.ToInt32());
    }
    return out;
  }
  // ChangePriorities by name with (sDsn, vecLines, sUser, bDryRun, dicResult, sMsg).
  bool Invoke(const ObjectRef& lines, bool dry_run, std::shared_ptr<brix::Dictionary>& result,
              std::string& msg, const char* member = "ChangePriorities") {
    std::vector<Variant> args{Variant(db_->Dsn("chs")), Variant(lines), Variant("planner"),
                              Variant(dry_run),         Variant(),      Variant("")};
    const Variant ok =
        CreateInstance(kPriorityChangeProgId)->Invoke(member, InvokeKind::kMethod, args);
    result = ObjectAs<brix::Dictionary>(args[4]);
    msg = args[5].is_text() ? args[5].text() : "";
    return ok.type() == VarType::kBool && ok.boolean();
  }
};

TEST_F(PriorityChangeDispatchTest, WritesRefusesAndPreviewsAsTheDirectCall) {
  std::shared_ptr<brix::Dictionary> result;
  std::string msg;
  // A refusal: nothing written, the lines named in the result and in sMsg.
  EXPECT_FALSE(Invoke(Lines({{101, 5, 1}, {102, 6, 9}, {999, 1}}), false, result, msg));
  ASSERT_TRUE(result);
  EXPECT_EQ(msg, "检查并更新任务优先级错误，原因：以下工序计划行不存在：999");
  EXPECT_EQ(Ids(result->Value("unknown")), (std::vector<int32_t>{999}));
  EXPECT_EQ(Ids(result->Value("conflicts"), "FWBInterID"), (std::vector<int32_t>{102}));
  EXPECT_EQ(Ids(result->Value("conflicts"), "expected"), (std::vector<int32_t>{9}));
  EXPECT_EQ(Ids(result->Value("conflicts"), "current"), (std::vector<int32_t>{2}));
  EXPECT_EQ(Priority(101), 1);

  EXPECT_FALSE(Invoke(Lines({{101, 5}, {101, 6}}), false, result, msg));
  EXPECT_EQ(Ids(result->Value("duplicates")), (std::vector<int32_t>{101}));

  // A dry run: what would be written, and nothing kept.
  EXPECT_TRUE(Invoke(Lines({{101, 5, 1}, {102, 6}}), true, result, msg));
  EXPECT_EQ(msg, "");
  EXPECT_EQ(Ids(result->Value("preview"), "current"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Ids(result->Value("preview"), "FPriority"), (std::vector<int32_t>{5, 6}));
  EXPECT_EQ(Priority(101), 1);

  // The write, committed by the host, logged under the caller's user as one save.
  EXPECT_TRUE(Invoke(Lines({{101, 5, 1}, {102, 6}}), false, result, msg));
  EXPECT_EQ(result->Value("updated").ToInt32(), 2);
  EXPECT_TRUE(result->Value("logged").ToBool());
  EXPECT_FALSE(result->Value("transient").ToBool());
  const int32_t save = result->Value("save").ToInt32();
  EXPECT_GT(save, 0);
  EXPECT_EQ(Priorities(), (std::vector<int>{5, 6, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(Log(), (std::vector<std::string>{"planner:101:1>5", "planner:102:2>6"}));

  // The save undone by dispatch too.
  std::vector<Variant> args{Variant(db_->Dsn("chs")), Variant(save), Variant("undoer"),
                            Variant(false),           Variant(),     Variant("")};
  EXPECT_TRUE(CreateInstance(kPriorityChangeProgId)
                  ->Invoke("undosave", InvokeKind::kMethod, args)
                  .boolean());
  result = ObjectAs<brix::Dictionary>(args[4]);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->Value("found").ToBool());
  EXPECT_FALSE(result->Value("noLog").ToBool());
  EXPECT_EQ(result->Value("updated").ToInt32(), 2);
  EXPECT_EQ(Priority(101), 1);
  EXPECT_EQ(Priority(102), 2);
}

TEST_F(PriorityChangeDispatchTest, ArgumentsOfTheWrongShapeAreRefusedBeforeTheMethodRuns) {
  auto line = [](Variant id, Variant priority) {
    auto record = std::make_shared<brix::Dictionary>();
    if (!id.is_missing()) record->SetValue("FWBInterID", id);
    if (!priority.is_missing()) record->SetValue("FPriority", priority);
    return Variant(ObjectRef(std::make_shared<brix::Vector>(
        std::initializer_list<Variant>{Variant(ObjectRef(record))})));
  };
  const std::string dsn = db_->Dsn();
  static const Variant kMissing = Variant::Missing();
  const struct {
    const char* name;
    std::vector<Variant> args;
    int32_t number;
  } cases[] = {
      {"lines not a Vector",
       {dsn, Variant(ObjectRef(std::make_shared<brix::Dictionary>())), "u", false},
       errc::kTypeMismatch},
      {"a line not a Dictionary",
       {dsn,
        Variant(ObjectRef(
            std::make_shared<brix::Vector>(std::initializer_list<Variant>{Variant(101)}))),
        "u", false},
       errc::kTypeMismatch},
      {"a line without its priority",
       {dsn, line(101, kMissing), "u", false},
       errc::kInvalidProcedureCall},
      {"a line without its id", {dsn, line(kMissing, 5), "u", false}, errc::kInvalidProcedureCall},
      {"a priority that is not a number",
       {dsn, line(101, "high"), "u", false},
       errc::kTypeMismatch},
      {"too few arguments", {dsn, line(101, 5), "u"}, errc::kWrongArgumentCount},
      // No lines at all is not an empty request: only an empty Vector is.
      {"lines left out", {dsn, kMissing, "u", false}, errc::kTypeMismatch},
      {"lines Null", {dsn, Variant::Null(), "u", false}, errc::kTypeMismatch},
      {"lines Empty", {dsn, Variant(), "u", false}, errc::kTypeMismatch},
      {"lines Nothing", {dsn, Variant(ObjectRef()), "u", false}, errc::kTypeMismatch},
      // A dry run left out must not become a write.
      {"dry run left out", {dsn, line(101, 5), "u", kMissing}, errc::kTypeMismatch},
      {"dry run Null", {dsn, line(101, 5), "u", Variant::Null()}, errc::kInvalidUseOfNull},
      {"a priority Null", {dsn, line(101, Variant::Null()), "u", false}, errc::kInvalidUseOfNull},
      {"a priority past a Long", {dsn, line(101, Variant(1e10)), "u", false}, errc::kOverflow},
      {"an id past a Long", {dsn, line(Variant(int64_t{1} << 40), 5), "u", false}, errc::kOverflow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Variant> args = c.args;
    ExpectError(
        [&] {
          CreateInstance(kPriorityChangeProgId)
              ->Invoke("ChangePriorities", InvokeKind::kMethod, args);
        },
        c.number);
  }
  EXPECT_EQ(Priority(101), 1);
  EXPECT_EQ(Log(), std::vector<std::string>{});
  std::vector<Variant> none;
  ExpectError(
      [&] { CreateInstance(kPriorityChangeProgId)->Invoke("Nothing", InvokeKind::kMethod, none); },
      errc::kMemberNotFound, "PriorityChange");
}

// Hosted<T>: the typed call of a client, one host call per Call.
TEST_F(PriorityChangeTest, ATypedHostCallCommitsByTheVoteAndRollsBackWhatRaises) {
  PriorityChangeResult result;
  std::string msg;
  Hosted<PriorityChange> change(kPriorityChangeProgId);
  EXPECT_TRUE(change.Call([&](PriorityChange& c) {
    return c.ChangePriorities(db_->Dsn(), {{101, 5}}, "planner", false, result, &msg);
  }));
  EXPECT_EQ(Priority(101), 5);
  // A call that raises after the write: its transaction is rolled back.
  ExpectError(
      [&] {
        change.Call([&](PriorityChange& c) {
          c.ChangePriorities(db_->Dsn(), {{101, 7}}, "planner", false, result, &msg);
          throw Error(errc::kInvalidProcedureCall, "test", "after the write");
        });
      },
      errc::kInvalidProcedureCall, "test");
  EXPECT_EQ(Priority(101), 5);
  EXPECT_EQ(Log(), (std::vector<std::string>{"planner:101:1>5"}));

  ExpectError([] { Hosted<PriorityList> wrong(kPriorityChangeProgId); }, errc::kTypeMismatch);
  ExpectError([] { CallHosted<PriorityList>("No.Such", [](PriorityList&) {}); },
              errc::kCannotCreateObject);
}

// Typed calls inside a typed call join its transaction: what the outer call raises, or a failure
// of an inner one that the outer one swallows, keeps none of their writes.
TEST_F(PriorityChangeTest, NestedTypedCallsKeepTheirWritesOnlyWithTheOuterCall) {
  PriorityChangeResult result;
  std::string msg;
  Hosted<PriorityChange> change(kPriorityChangeProgId);
  auto write = [&](int id, int priority) {
    return CallHosted<PriorityChange>(kPriorityChangeProgId, [&](PriorityChange& c) {
      return c.ChangePriorities(db_->Dsn(), {{id, priority}}, "inner", false, result, &msg);
    });
  };
  EXPECT_THROW(change.Call([&](PriorityChange&) {
    EXPECT_TRUE(write(101, 5));
    throw std::runtime_error("not an orvo::Error");
  }),
               std::runtime_error);
  EXPECT_EQ(Priority(101), 1);

  // The inner refusal dooms the transaction; the outer call's own success cannot keep the
  // other inner write.
  ExpectError([&] {
    change.Call([&](PriorityChange& c) {
      EXPECT_TRUE(write(101, 5));
      EXPECT_FALSE(write(999, 5));
      return c.ChangePriorities(db_->Dsn(), {{102, 6}}, "outer", false, result, &msg);
    });
  });
  EXPECT_EQ(Priorities(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  // The same object, called again on its own (and within itself), still writes.
  EXPECT_TRUE(change.Call([&](PriorityChange& c) {
    return change.Call([&](PriorityChange&) {
      return c.ChangePriorities(db_->Dsn(), {{103, 9}}, "again", false, result, &msg);
    });
  }));
  EXPECT_EQ(Priority(103), 9);
  EXPECT_EQ(Log(), (std::vector<std::string>{"again:103:3>9"}));
}

TEST_F(PriorityChangeTest, DryRunShowsCurrentAndNewAndKeepsNothing) {
  PriorityChangeResult result;
  std::string msg;
  {
    host::CallRecorder recorder;
    ASSERT_TRUE(Change()->ChangePriorities(db_->Dsn(), {{102, 7, 2}, {101, 1}}, "planner", true,
                                           result, &msg))
        << msg;
    // Its last vote is abort: the transaction that read under the write lock keeps nothing.
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].votes.back(), host::Vote::kAbort);
    EXPECT_EQ(recorder.records()[0].outcome, host::TransactionOutcome::kRolledBack);
  }
  EXPECT_EQ(result.updated, 0);
  ASSERT_EQ(result.preview.size(), 2u);
  EXPECT_EQ(result.preview[0].FWBInterID, 102);
  EXPECT_EQ(result.preview[0].current, 2);
  EXPECT_EQ(result.preview[0].FPriority, 7);
  EXPECT_EQ(result.preview[1].current, 1);
  EXPECT_EQ(Priority(102), 2);
  EXPECT_TRUE(Log().empty());
  // A dry run checks like a write does.
  EXPECT_FALSE(
      Change()->ChangePriorities(db_->Dsn(), {{102, 7, 5}}, "planner", true, result, &msg));
  EXPECT_EQ(result.conflicts.size(), 1u);
}

TEST_F(PriorityChangeTest, WithoutTheLogTableTheWriteGoesOnUnlogged) {
  db_->Exec(
      "DROP TABLE t_PriorityLog; DELETE FROM orvo_columns WHERE table_name = 't_PriorityLog'");
  PriorityChangeResult result;
  std::string msg;
  ASSERT_TRUE(Change()->ChangePriorities(db_->Dsn(), {{101, 4, 1}}, "planner", false, result, &msg))
      << msg;
  EXPECT_EQ(result.updated, 1);
  EXPECT_FALSE(result.logged);
  EXPECT_EQ(Priority(101), 4);
}

// Whether the call logs is decided by every line, not by the last one.
TEST_F(PriorityChangeTest, AChangeIsLoggedWhenALaterLineIsUnchanged) {
  PriorityChangeResult result;
  std::string msg;
  ASSERT_TRUE(
      Change()->ChangePriorities(db_->Dsn(), {{101, 5}, {102, 2}}, "planner", false, result, &msg))
      << msg;
  EXPECT_TRUE(result.logged);
  EXPECT_EQ(Log(), (std::vector<std::string>{"planner:101:1>5"}));
}

// A change-log table that is there but is not the change log fails the call: no line is
// written unlogged.
TEST_F(PriorityChangeTest, ALogTableWithoutItsKeyFailsTheCallAndWritesNothing) {
  db_->Exec(
      "DROP TABLE t_PriorityLog; DELETE FROM orvo_columns WHERE table_name = 't_PriorityLog';"
      "CREATE TABLE t_PriorityLog (FTime TEXT, FUser TEXT, FWBInterID INTEGER, "
      "FOldPriority INTEGER, FNewPriority INTEGER)");
  host::CallRecorder recorder;
  PriorityChangeResult result;
  std::string msg;
  EXPECT_FALSE(Change()->ChangePriorities(db_->Dsn(), {{101, 5}}, "planner", false, result, &msg));
  EXPECT_EQ(msg.rfind("检查并更新任务优先级错误，原因：", 0), 0u) << msg;
  EXPECT_FALSE(result.transient);
  EXPECT_EQ(Priority(101), 1);
  ASSERT_EQ(recorder.records().size(), 1u);
  EXPECT_EQ(recorder.records()[0].outcome, host::TransactionOutcome::kRolledBack);
}

TEST_F(PriorityChangeTest, AFailedBatchRollsBackTheLinesAndTheirLog) {
  // The last line is refused by the database after the earlier batches (with their log rows)
  // were sent.
  db_->Exec(
      "CREATE TRIGGER reject_99 BEFORE UPDATE OF FPriority ON SHWorkBillEntry "
      "WHEN NEW.FPriority = 99 BEGIN SELECT RAISE(ABORT, 'priority 99 is refused'); END");
  std::vector<PriorityLine> lines;
  for (int i = 0; i < kCount; ++i) lines.push_back({kFirst + i, i + 1 == kCount ? 99 : 50 + i});
  host::CallRecorder recorder;
  PriorityChangeResult result;
  std::string msg;
  EXPECT_FALSE(Change()->ChangePriorities(db_->Dsn(), lines, "planner", false, result, &msg));
  EXPECT_EQ(msg.rfind("检查并更新任务优先级错误，原因：", 0), 0u) << msg;
  EXPECT_NE(msg.find("priority 99 is refused"), std::string::npos) << msg;
  EXPECT_EQ(result.updated, 0);
  EXPECT_EQ(Priorities(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_TRUE(Log().empty());
  ASSERT_EQ(recorder.records().size(), 1u);
  EXPECT_EQ(recorder.records()[0].outcome, host::TransactionOutcome::kRolledBack);
}

// Another writer holds the write lock while the request starts. The request's read waits for
// it, so it sees what that writer committed and reports the conflict, instead of checking an
// old snapshot and then failing (or overwriting) at its write.
TEST_F(PriorityChangeTest, TheCheckSeesAWriteThatCommittedWhileItWaited) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_->path().c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 10000);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  PriorityChangeResult result;
  std::string msg;
  bool ok = true;
  std::thread request([&] {
    ok = Change()->ChangePriorities(db_->Dsn(), {{101, 5, 1}}, "planner", false, result, &msg);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(
      sqlite3_exec(other, "UPDATE SHWorkBillEntry SET FPriority = 7 WHERE FWBInterID = 101; COMMIT",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  request.join();
  sqlite3_close(other);

  EXPECT_FALSE(ok);
  ASSERT_EQ(result.conflicts.size(), 1u) << msg;
  EXPECT_EQ(result.conflicts[0].expected, 1);
  EXPECT_EQ(result.conflicts[0].current, 7);
  EXPECT_EQ(Priority(101), 7);
}

}  // namespace
}  // namespace orvo

namespace orvo {
namespace {

TEST_F(PriorityChangeTest, TheLogReadsNewestFirstByLineAndSince) {
  PriorityChangeResult result;
  std::string msg;
  ASSERT_TRUE(
      Change()->ChangePriorities(db_->Dsn(), {{101, 5}, {102, 6}}, "a", false, result, &msg))
      << msg;
  ASSERT_TRUE(Change()->ChangePriorities(db_->Dsn(), {{101, 7}}, "b", false, result, &msg)) << msg;
  db_->Exec("UPDATE t_PriorityLog SET FTime = '2026-12-17 08:00:00.000' WHERE FUser = 'a'");

  static const struct {
    const char* name;
    PriorityLogQuery query;
    std::vector<std::string> want;  // user:line:old>new
  } cases[] = {
      {"all", {}, {"b:101:5>7", "a:102:2>6", "a:101:1>5"}},
      {"one line", {101, std::nullopt, 1000}, {"b:101:5>7", "a:101:1>5"}},
      {"since", {std::nullopt, DateTime::FromCivil(2026, 12, 17, 8, 0, 1), 1000}, {"b:101:5>7"}},
      // A row stamped at the very time given is listed.
      {"since, at the time",
       {std::nullopt, DateTime::FromCivil(2026, 12, 17, 8, 0, 0), 1000},
       {"b:101:5>7", "a:102:2>6", "a:101:1>5"}},
      {"limit", {std::nullopt, std::nullopt, 1}, {"b:101:5>7"}},
  };
  for (const auto& c : cases) {
    std::vector<PriorityLogEntry> entries;
    bool no_log = true;
    ASSERT_TRUE(Change()->GetPriorityLog(db_->Dsn(), c.query, entries, no_log, &msg)) << msg;
    EXPECT_FALSE(no_log);
    std::vector<std::string> got;
    for (const auto& e : entries) {
      got.push_back(e.user + ":" + std::to_string(e.FWBInterID) + ":" +
                    std::to_string(e.old_priority) + ">" + std::to_string(e.new_priority));
    }
    EXPECT_EQ(got, c.want) << c.name;
  }

  db_->Exec(
      "DROP TABLE t_PriorityLog; DELETE FROM orvo_columns WHERE table_name = 't_PriorityLog'");
  std::vector<PriorityLogEntry> entries;
  bool no_log = false;
  msg = "kept";
  EXPECT_FALSE(Change()->GetPriorityLog(db_->Dsn(), {}, entries, no_log, &msg));
  EXPECT_TRUE(no_log);
  EXPECT_EQ(msg, "kept");
}

}  // namespace
}  // namespace orvo

namespace orvo {
namespace {

// Saves and their undoing. A log made before saves had ids is the same table without FSaveID.
class SaveTest : public PriorityChangeTest {
 protected:
  void MakeLogWithoutSaveIds() {
    db_->Exec(
        "DROP INDEX IX_t_PriorityLog_FSaveID; ALTER TABLE t_PriorityLog DROP COLUMN FSaveID; "
        "DELETE FROM orvo_columns WHERE table_name = 't_PriorityLog' AND column_name = 'FSaveID'");
  }
  // What the upgrade of such a log does (the SQL Server script's ALTER).
  void AddSaveIds() {
    db_->Exec(
        "ALTER TABLE t_PriorityLog ADD COLUMN FSaveID INTEGER; "
        "INSERT INTO orvo_columns VALUES ('t_PriorityLog', 'FSaveID', 7, 'int')");
  }
  int32_t Save(const std::vector<PriorityLine>& lines, const std::string& user) {
    PriorityChangeResult result;
    std::string msg;
    EXPECT_TRUE(Change()->ChangePriorities(db_->Dsn(), lines, user, false, result, &msg)) << msg;
    return result.save;
  }
  // The log, oldest first, as "FID/save user:line:old>new".
  std::vector<std::string> Entries() {
    std::vector<PriorityLogEntry> entries;
    bool no_log = true;
    std::string msg;
    EXPECT_TRUE(Change()->GetPriorityLog(db_->Dsn(), {}, entries, no_log, &msg)) << msg;
    std::vector<std::string> out;
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
      out.push_back(std::to_string(e->FID) + "/" + std::to_string(e->save) + " " + e->user + ":" +
                    std::to_string(e->FWBInterID) + ":" + std::to_string(e->old_priority) + ">" +
                    std::to_string(e->new_priority));
    }
    return out;
  }
  bool Undo(int32_t save, PriorityChangeResult& result, bool& found, bool dry_run = false) {
    bool no_log = true;
    std::string msg;
    const bool ok =
        Change()->UndoSave(db_->Dsn(), save, "undoer", dry_run, result, found, no_log, &msg);
    EXPECT_FALSE(no_log) << msg;
    EXPECT_TRUE(ok || found || msg.empty()) << msg;  // no failure of the service
    return ok;
  }
};

TEST_F(SaveTest, ASavesRowsShareAnIdAboveEveryRowBeforeIt) {
  EXPECT_EQ(Save({{101, 5}, {102, 6}}, "a"), 1);
  EXPECT_EQ(Save({{103, 7}}, "b"), 3);
  // A save that changes nothing logs nothing and has no id.
  EXPECT_EQ(Save({{104, 4}}, "c"), 0);
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{"1/1 a:101:1>5", "2/1 a:102:2>6", "3/3 b:103:3>7"}));
}

// The write as clients make it upgrades an embedded file whose log has no save ids, before its
// transaction: the older rows stay saves of their own, the write is one save above them.
TEST_F(SaveTest, TheRetryingWriteGivesAnOldEmbeddedLogSaveIds) {
  MakeLogWithoutSaveIds();
  EXPECT_EQ(Save({{101, 5}, {102, 6}}, "a"), 0);
  PriorityChangeResult result;
  std::string msg;
  ASSERT_TRUE(ChangePrioritiesRetrying(db_->Dsn(), {{103, 8}, {104, 9}}, "b", false, result, &msg))
      << msg;
  EXPECT_EQ(result.save, 3);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"1/1 a:101:1>5", "2/2 a:102:2>6", "3/3 b:103:3>8",
                                                 "4/3 b:104:4>9"}));
  bool found = false, no_log = true;
  ASSERT_TRUE(UndoSaveRetrying(db_->Dsn(), 2, "undoer", false, result, found, no_log, &msg)) << msg;
  EXPECT_EQ(Priority(102), 2);
  EXPECT_EQ(result.save, 5);
}

TEST_F(SaveTest, RowsOfALogWithoutSaveIdsAreSavesOfTheirOwnBeforeAndAfterTheUpgrade) {
  MakeLogWithoutSaveIds();
  EXPECT_EQ(Save({{101, 5}, {102, 6}}, "a"), 0);
  const std::vector<std::string> old = {"1/1 a:101:1>5", "2/2 a:102:2>6"};
  EXPECT_EQ(Entries(), old);
  PriorityChangeResult result;
  bool found = false;
  ASSERT_TRUE(Undo(2, result, found));
  EXPECT_EQ(Priority(101), 5);
  EXPECT_EQ(Priority(102), 2);

  AddSaveIds();
  EXPECT_EQ(Entries(), (std::vector<std::string>{old[0], old[1], "3/3 undoer:102:6>2"}));
  // The first save with an id: above the ids of the rows that count as saves of their own.
  EXPECT_EQ(Save({{103, 8}, {104, 9}}, "b"), 4);
  EXPECT_EQ(Entries(), (std::vector<std::string>{old[0], old[1], "3/3 undoer:102:6>2",
                                                 "4/4 b:103:3>8", "5/4 b:104:4>9"}));
  ASSERT_TRUE(Undo(1, result, found));
  EXPECT_EQ(Priority(101), 1);
}

TEST_F(SaveTest, UndoWritesThePreviousPrioritiesBackOnlyWhereTheSaveStillHolds) {
  const int32_t first = Save({{101, 5}, {102, 6}}, "a");
  ASSERT_EQ(first, 1);

  PriorityChangeResult result;
  bool found = false;
  ASSERT_TRUE(Undo(first, result, found, /*dry_run=*/true));
  EXPECT_TRUE(found);
  ASSERT_EQ(result.preview.size(), 2u);
  EXPECT_EQ(result.preview[0].FWBInterID, 101);
  EXPECT_EQ(result.preview[0].current, 5);
  EXPECT_EQ(result.preview[0].FPriority, 1);
  EXPECT_EQ(Priority(101), 5);  // a dry run writes nothing

  // Another planner moved 102 since: the undo is refused whole, naming it.
  Save({{102, 9}}, "b");
  EXPECT_FALSE(Undo(first, result, found));
  EXPECT_TRUE(found);
  ASSERT_EQ(result.conflicts.size(), 1u);
  EXPECT_EQ(result.conflicts[0].FWBInterID, 102);
  EXPECT_EQ(result.conflicts[0].expected, 6);
  EXPECT_EQ(result.conflicts[0].current, 9);
  EXPECT_EQ(Priority(101), 5);

  // Undoing the later save first makes the earlier one undoable; the undo is a save of its own.
  ASSERT_TRUE(Undo(3, result, found));
  EXPECT_EQ(result.save, 4);
  ASSERT_TRUE(Undo(first, result, found));
  EXPECT_EQ(result.save, 5);
  EXPECT_EQ(Priorities(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(Entries().back(), "6/5 undoer:102:6>2");

  // An undo can itself be undone.
  ASSERT_TRUE(Undo(5, result, found));
  EXPECT_EQ(Priority(101), 5);
}

TEST_F(SaveTest, TheLogAfterARowComesInWholeSavesWithTheLinesCentres) {
  db_->Exec("UPDATE SHWorkBillEntry SET FWorkCenterID = 7 WHERE FWBInterID = 102");
  Save({{101, 5}}, "a");                      // row 1
  Save({{102, 6}, {103, 7}, {104, 8}}, "b");  // rows 2-4, one save
  Save({{105, 9}}, "c");                      // row 5
  db_->Exec("DELETE FROM SHWorkBillEntry WHERE FWBInterID = 105");

  static const struct {
    int32_t after, limit;
    std::vector<int32_t> rows;  // FID of each row given
  } cases[] = {
      {0, 100, {1, 2, 3, 4, 5}},
      {1, 100, {2, 3, 4, 5}},
      {0, 3, {1}},     // the save of rows 2-4 does not fit: left for the next read
      {1, 2, {2, 3}},  // a save larger than a read comes in parts, so that the reader moves on
      {5, 100, {}},
  };
  for (const auto& c : cases) {
    std::vector<PriorityLogEntry> entries;
    std::vector<std::optional<std::pair<int32_t, DateTime>>> centres;
    bool no_log = true;
    std::string msg;
    ASSERT_TRUE(Change()->GetLogAfter(db_->Dsn(), c.after, c.limit, entries, centres, no_log, &msg))
        << msg;
    std::vector<int32_t> got;
    for (const auto& e : entries) got.push_back(e.FID);
    EXPECT_EQ(got, c.rows) << c.after << "/" << c.limit;
    ASSERT_EQ(centres.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const int32_t line = entries[i].FWBInterID;
      if (line == 105) {
        EXPECT_FALSE(centres[i]) << "a line that is gone";
      } else {
        ASSERT_TRUE(centres[i]);
        EXPECT_EQ(centres[i]->first, line == 102 ? 7 : 0);
        EXPECT_EQ(centres[i]->second.ToDateString(), "2026-12-18");
      }
    }
  }
}

TEST_F(SaveTest, UndoOfNoSaveOrOfALineThatIsGone) {
  PriorityChangeResult result;
  bool found = true;
  EXPECT_FALSE(Undo(42, result, found));
  EXPECT_FALSE(found);

  const int32_t save = Save({{101, 5}, {102, 6}}, "a");
  db_->Exec("DELETE FROM SHWorkBillEntry WHERE FWBInterID = 102");
  EXPECT_FALSE(Undo(save, result, found));
  EXPECT_TRUE(found);
  EXPECT_EQ(result.unknown, (std::vector<int32_t>{102}));
  EXPECT_EQ(Priority(101), 5);

  db_->Exec(
      "DROP TABLE t_PriorityLog; DELETE FROM orvo_columns WHERE table_name = 't_PriorityLog'");
  bool no_log = false;
  std::string msg = "kept";
  EXPECT_FALSE(Change()->UndoSave(db_->Dsn(), save, "u", false, result, found, no_log, &msg));
  EXPECT_TRUE(no_log);
  EXPECT_EQ(msg, "kept");
}

}  // namespace
}  // namespace orvo
