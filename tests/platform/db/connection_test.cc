// The connection and its provider seam, with provider doubles that fail on demand.
#include "platform/db/connection.h"

#include "gtest/gtest.h"
#include "platform/db/enlistment.h"
#include "support/expect_error.h"
#include "support/scripted_provider.h"

namespace orvo::db {
namespace {

using ::orvo::testing::_;
using ::orvo::testing::ExpectError;
using ::orvo::testing::Script;
using ::orvo::testing::ScriptedProvider;
using ::orvo::testing::ScriptedSession;

bool MatchesFake(std::string_view lower) { return lower == "fake"; }

// In-memory sessions: every text gives one row holding the text; a text starting with "fail"
// fails with two records.
void ScriptFake(Script& script) {
  script.answer = [](std::string_view text) {
    BatchResult r;
    r.rows_affected = {2, 3};
    r.results.push_back(RowSet{{ColumnInfo{"text", DataType::kVarWChar, "nvarchar(max)", 0, 0}},
                               {{Variant(text)}}});
    return r;
  };
  script.before_execute = [](std::string_view text) {
    if (text.starts_with("fail")) {
      throw DatabaseError({{-2147217900, "Fake", "first", 1, "42000"},
                           {-2147467259, "Fake", "second", 2, "01000"}});
    }
  };
  script.refusal = {-2147467259, "Fake", "refused", 18456, "28000"};
  script.SetProperties({{"DBMS Name", Variant("Fake")}});
}

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() { ScriptFake(script_); }
  ScriptedSession& last() { return *script_.last.load(); }

  Script script_;
  ProviderRegistry::Override registration_{
      &MatchesFake, std::make_shared<ScriptedProvider>(script_, nullptr, "Fake")};
};

TEST_F(ConnectionTest, DefaultsAndSettingsReachTheSession) {
  Connection cn;
  EXPECT_EQ(cn.cursor_location(), kUseServer);
  EXPECT_EQ(cn.command_timeout(), 30);
  EXPECT_EQ(cn.connection_timeout(), 15);
  EXPECT_EQ(cn.isolation_level(), kReadCommitted);
  cn.set_connection_timeout(0);
  cn.Open("Provider=Fake");
  EXPECT_EQ(last().settings.connection_timeout_seconds, 0);
  cn.set_command_timeout(7);
  EXPECT_EQ(last().settings.command_timeout_seconds, 7);
  EXPECT_THROW(cn.set_command_timeout(-1), Error);
}

TEST_F(ConnectionTest, RefusedOpenLeavesItClosedWithTheProvidersRecords) {
  Connection cn;
  script_.refuse_open = true;
  ExpectError([&] { cn.Open("Provider=Fake;Password=secret"); }, -2147467259, "Fake", "refused");
  EXPECT_FALSE(cn.is_open());
  ASSERT_EQ(cn.errors().size(), 1u);
  EXPECT_EQ(cn.errors()[0].native_error, 18456);
  EXPECT_EQ(script_.open_sessions, 0);
}

TEST_F(ConnectionTest, FailureKeepsEveryRecordAndRaisesTheFirst) {
  Connection cn;
  cn.Open("Provider=Fake");
  ExpectError([&] { cn.Execute("fail now"); }, -2147217900, _, "first");
  ASSERT_EQ(cn.errors().size(), 2u);
  EXPECT_EQ(cn.errors()[1].sql_state, "01000");
}

TEST_F(ConnectionTest, ExecuteSumsChangedRowsAndDetachesItsResult) {
  auto cn = std::make_shared<Connection>();
  cn->Open("Provider=Fake");
  int64_t affected = 0;
  auto rs = cn->Execute("hello", &affected);
  EXPECT_EQ(affected, 5);
  cn->Close();
  EXPECT_EQ(rs->Value("TEXT"), Variant("hello"));
  // Through dispatch, the records-affected argument comes back.
  cn->Open("Provider=Fake");
  std::vector<Variant> args = {Variant("x"), Variant(int32_t{0}), Variant(int32_t{-1})};
  cn->Invoke("Execute", InvokeKind::kMethod, args);
  EXPECT_EQ(args[1], Variant(int32_t{5}));
}

TEST_F(ConnectionTest, ClosedConnectionRefusesWorkAndRecordsIt) {
  Connection cn;
  EXPECT_THROW(cn.Execute("x"), Error);
  ASSERT_EQ(cn.errors().size(), 1u);
  EXPECT_EQ(cn.errors()[0].number, 3709);
  EXPECT_EQ(cn.errors()[0].sql_state, "HY000");
  cn.Open("Provider=Fake");
  EXPECT_THROW(cn.Open("Provider=Fake"), Error);  // already open
  EXPECT_EQ(script_.open_sessions, 1);
  EXPECT_NO_THROW(cn.Close());
  EXPECT_NO_THROW(cn.Close());
  EXPECT_EQ(script_.open_sessions, 0);
}

TEST_F(ConnectionTest, ReleasingTheLastReferenceCloses) {
  {
    auto cn = std::make_shared<Connection>();
    cn->Open("Provider=Fake");
    EXPECT_EQ(script_.open_sessions, 1);
  }
  EXPECT_EQ(script_.open_sessions, 0);
}

TEST_F(ConnectionTest, AbsentPropertyIsItemNotFound) {
  Connection cn;
  cn.Open("Provider=Fake");
  EXPECT_EQ(cn.Property("DBMS Name"), Variant("Fake"));
  ExpectError([&] { cn.Property("Nope"); }, kItemNotFound);
}

class KeepingTransaction : public AmbientTransaction {
 public:
  void Enlist(std::shared_ptr<ProviderSession> s) override { held.push_back(std::move(s)); }
  std::vector<std::shared_ptr<ProviderSession>> held;
};

TEST_F(ConnectionTest, EnlistedSessionOutlivesItsConnectionAndAFailedBeginClosesIt) {
  KeepingTransaction tx;
  {
    AmbientTransactionScope scope(&tx);
    Connection cn;
    cn.Open("Provider=Fake");
    EXPECT_TRUE(last().InTransaction());
    EXPECT_THROW(cn.BeginTrans(), Error);  // the host owns the transaction
  }
  EXPECT_EQ(CurrentAmbientTransaction(), nullptr);
  ASSERT_EQ(tx.held.size(), 1u);
  EXPECT_EQ(script_.open_sessions, 1);  // still open, in the transaction
  tx.held.clear();
  EXPECT_EQ(script_.open_sessions, 0);

  script_.fail_begin = true;
  AmbientTransactionScope scope(&tx);
  Connection cn;
  EXPECT_THROW(cn.Open("Provider=Fake"), Error);
  EXPECT_FALSE(cn.is_open());
  EXPECT_TRUE(tx.held.empty());
  EXPECT_EQ(script_.open_sessions, 0);
}

TEST_F(ConnectionTest, OverrideEndsWithItsGuard) {
  {
    Script other;
    ProviderRegistry::Override inner(&MatchesFake, std::make_shared<ScriptedProvider>(other));
    Connection cn;
    cn.Open("Provider=FAKE");
    EXPECT_EQ(other.open_sessions, 1);
  }
  Connection cn;
  cn.Open("Provider=fake");
  EXPECT_EQ(script_.open_sessions, 1);
}

}  // namespace
}  // namespace orvo::db
