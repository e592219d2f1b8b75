// Enlistment through the access layer on a real database file: the connection is closed by
// the call's own code, and the host still decides what becomes of its work.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/sqlite/sqlite_provider.h"
#include "platform/host/host.h"
#include "platform/host/host_test_support.h"
#include "support/scripted_provider.h"

namespace orvo::host {
namespace {

using testing::MakeWorker;
using testing::WorkerClasses;

class SqliteEnlistmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::RegisterSqliteProvider();
    path_ = std::filesystem::temp_directory_path() /
            ("orvo_host_enlist_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
    std::ofstream(path_).close();  // the provider opens existing files only
    cs_ = "Provider=SQLite;Data Source=" + path_.string();
    db::Connection c;
    c.Open(cs_);
    c.Execute("CREATE TABLE SHWorkBillEntry (FWBInterID INTEGER, FPriority INTEGER)");
    c.Execute("INSERT INTO SHWorkBillEntry VALUES (21, 1), (22, 2)");
    c.Close();
  }
  void TearDown() override {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(path_.string() + suffix, ignored);
    }
  }

  std::vector<int32_t> Priorities() {
    db::Connection c;
    c.Open(cs_);
    auto rs = c.Execute("SELECT FPriority FROM SHWorkBillEntry ORDER BY FWBInterID");
    std::vector<int32_t> out;
    for (; !rs->eof(); rs->MoveNext()) out.push_back(rs->Value(size_t{0}).ToInt32());
    return out;
  }

  // A root call that updates both rows in two batches on one connection, closes it, and votes.
  CallRecord UpdateAndVote(bool abort, bool fail_second_batch = false) {
    auto worker = MakeWorker(WorkerClasses::kRequired, [&] {
      db::Connection c;
      c.Open(cs_);
      EXPECT_TRUE(c.is_enlisted());
      c.Execute("UPDATE SHWorkBillEntry SET FPriority = 5 WHERE FWBInterID = 21");
      try {
        c.Execute(fail_second_batch
                      ? "UPDATE NoSuchTable SET FPriority = 6"
                      : "UPDATE SHWorkBillEntry SET FPriority = 6 WHERE FWBInterID = 22");
      } catch (const Error&) {
        abort = true;
      }
      c.Close();
      if (abort)
        SetAbort();
      else
        SetComplete();
      return Variant();
    });
    worker->Run();
    return worker.last_call();
  }

  WorkerClasses classes_;
  std::filesystem::path path_;
  std::string cs_;
};

TEST_F(SqliteEnlistmentTest, CommitVoteKeepsTheWorkOfAClosedConnection) {
  EXPECT_EQ(UpdateAndVote(false).outcome, TransactionOutcome::kCommitted);
  EXPECT_EQ(Priorities(), (std::vector<int32_t>{5, 6}));
}

TEST_F(SqliteEnlistmentTest, AbortVoteUndoesEveryBatchOfAClosedConnection) {
  EXPECT_EQ(UpdateAndVote(true).outcome, TransactionOutcome::kRolledBack);
  EXPECT_EQ(Priorities(), (std::vector<int32_t>{1, 2}));
}

// The host rolls the work back on the session itself before it closes it: a rollback left to the
// close would hide one that does nothing.
TEST_F(SqliteEnlistmentTest, AbortVoteRollsBackBeforeTheSessionIsClosed) {
  orvo::testing::Script watch;
  std::vector<int32_t> seen;  // what the session sees of the rows as it is closed
  watch.before_close = [&](db::ProviderSession& s) {
    if (!seen.empty()) return;
    for (const auto& row :
         s.Query("SELECT FPriority FROM SHWorkBillEntry ORDER BY FWBInterID").rows) {
      seen.push_back(row[0].ToInt32());
    }
  };
  db::ProviderRegistry::Override watched([](std::string_view p) { return p == "watched"; },
                                         std::make_shared<orvo::testing::ScriptedProvider>(
                                             watch, std::make_shared<db::SqliteProvider>()));
  const std::string plain = cs_;
  cs_ = "Provider=Watched;Data Source=" + path_.string();
  EXPECT_EQ(UpdateAndVote(true).outcome, TransactionOutcome::kRolledBack);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2}));
  cs_ = plain;
  EXPECT_EQ(Priorities(), (std::vector<int32_t>{1, 2}));
}

TEST_F(SqliteEnlistmentTest, FailedLaterBatchAndAbortLeaveEveryRowAsBefore) {
  CallRecord rec = UpdateAndVote(false, /*fail_second_batch=*/true);
  EXPECT_EQ(rec.final_vote(), Vote::kAbort);
  EXPECT_EQ(rec.outcome, TransactionOutcome::kRolledBack);
  EXPECT_EQ(Priorities(), (std::vector<int32_t>{1, 2}));
}

// Two connections of one call to the same file (two objects of one transaction): the second
// shares the first's session, sees its uncommitted change and writes after it, instead of
// waiting for the first's write lock, which only the end of the transaction would free.
TEST_F(SqliteEnlistmentTest, ASecondConnectionToTheSameFileSharesTheTransactionsSession) {
  for (const bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort" : "commit");
    const std::vector<int32_t> before = Priorities();
    auto worker = MakeWorker(WorkerClasses::kRequired, [&] {
      db::Connection first;
      first.Open(cs_);
      first.Execute("UPDATE SHWorkBillEntry SET FPriority = FPriority + 10 WHERE FWBInterID = 21");
      db::Connection second;
      second.set_command_timeout(2);  // a wait for the first's lock fails soon
      second.Open(cs_);
      EXPECT_TRUE(second.is_enlisted());
      auto rs = second.Execute("SELECT FPriority FROM SHWorkBillEntry WHERE FWBInterID = 21");
      EXPECT_EQ(rs->Value(size_t{0}).ToInt32(), before[0] + 10);
      second.Execute("UPDATE SHWorkBillEntry SET FPriority = FPriority + 10 WHERE FWBInterID = 22");
      second.Close();
      first.Close();
      if (abort)
        SetAbort();
      else
        SetComplete();
      return Variant();
    });
    worker->Run();
    EXPECT_EQ(worker.last_call().outcome,
              abort ? TransactionOutcome::kRolledBack : TransactionOutcome::kCommitted);
    const std::vector<int32_t> after =
        abort ? before : std::vector<int32_t>{before[0] + 10, before[1] + 10};
    EXPECT_EQ(Priorities(), after);
  }
}

TEST_F(SqliteEnlistmentTest, ConnectionOutsideAnyTransactionIsNotEnlisted) {
  db::Connection c;
  c.Open(cs_);
  EXPECT_FALSE(c.is_enlisted());
  c.Execute("UPDATE SHWorkBillEntry SET FPriority = 9 WHERE FWBInterID = 21");
  c.Close();
  EXPECT_EQ(Priorities(), (std::vector<int32_t>{9, 2}));
}

}  // namespace
}  // namespace orvo::host
