// The connection and its provider seam, with provider doubles that fail on demand.
#include "platform/db/connection.h"

#include "gtest/gtest.h"
#include "platform/db/enlistment.h"
#include "support/expect_error.h"

namespace orvo::db {
namespace {

using ::orvo::testing::_;
using ::orvo::testing::ExpectError;

// An in-memory session: every text gives one row holding the text; a text starting with
// "fail" fails with two records.
class FakeSession : public ProviderSession {
 public:
  explicit FakeSession(int& live) : live_(live) { ++live_; }
  ~FakeSession() override { Close(); }
  BatchResult Execute(std::string_view text) override {
    if (text.starts_with("fail")) {
      throw DatabaseError({{-2147217900, "Fake", "first", 1, "42000"},
                           {-2147467259, "Fake", "second", 2, "01000"}});
    }
    BatchResult r;
    r.rows_affected = {2, 3};
    r.results.push_back(RowSet{{ColumnInfo{"text", DataType::kVarWChar, "nvarchar(max)", 0, 0}},
                               {{Variant(text)}}});
    return r;
  }
  RowSet Query(std::string_view text) override { return Execute(text).results.front(); }
  std::optional<Variant> Property(std::string_view name) override {
    if (name == "DBMS Name") return Variant("Fake");
    return std::nullopt;
  }
  std::vector<std::string> PropertyNames() override { return {"DBMS Name"}; }
  void ApplySettings(const SessionSettings& s) override { settings = s; }
  void BeginTransaction() override {
    if (fail_begin) throw Error(-1, "Fake", "no transactions today");
    in_tx = true;
  }
  void Commit() override { in_tx = false; }
  void Rollback() override { in_tx = false; }
  bool InTransaction() const override { return in_tx; }
  void Close() noexcept override {
    if (!closed) --live_;
    closed = true;
  }

  SessionSettings settings;
  bool in_tx = false;
  bool closed = false;
  bool fail_begin = false;

 private:
  int& live_;
};

class FakeProvider : public Provider {
 public:
  std::string_view Name() const override { return "Fake"; }
  std::unique_ptr<ProviderSession> Open(const ConnectionString& cs, std::string_view,
                                        std::string_view, const SessionSettings& s) override {
    if (cs.Get("Refuse")) throw DatabaseError({{-2147467259, "Fake", "refused", 18456, "28000"}});
    auto session = std::make_unique<FakeSession>(live);
    session->settings = s;
    session->fail_begin = fail_begin;
    last = session.get();
    return session;
  }
  int live = 0;
  bool fail_begin = false;
  FakeSession* last = nullptr;
};

bool MatchesFake(std::string_view lower) { return lower == "fake"; }

class ConnectionTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  ProviderRegistry::Override registration_{&MatchesFake, provider_};
};

TEST_F(ConnectionTest, DefaultsAndSettingsReachTheSession) {
  Connection cn;
  EXPECT_EQ(cn.cursor_location(), kUseServer);
  EXPECT_EQ(cn.command_timeout(), 30);
  EXPECT_EQ(cn.connection_timeout(), 15);
  EXPECT_EQ(cn.isolation_level(), kReadCommitted);
  cn.set_connection_timeout(0);
  cn.Open("Provider=Fake");
  EXPECT_EQ(provider_->last->settings.connection_timeout_seconds, 0);
  cn.set_command_timeout(7);
  EXPECT_EQ(provider_->last->settings.command_timeout_seconds, 7);
  EXPECT_THROW(cn.set_command_timeout(-1), Error);
}

TEST_F(ConnectionTest, RefusedOpenLeavesItClosedWithTheProvidersRecords) {
  Connection cn;
  ExpectError([&] { cn.Open("Provider=Fake;Refuse=1;Password=secret"); }, -2147467259, "Fake",
              "refused");
  EXPECT_FALSE(cn.is_open());
  ASSERT_EQ(cn.errors().size(), 1u);
  EXPECT_EQ(cn.errors()[0].native_error, 18456);
  EXPECT_EQ(provider_->live, 0);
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
  EXPECT_EQ(provider_->live, 1);
  EXPECT_NO_THROW(cn.Close());
  EXPECT_NO_THROW(cn.Close());
  EXPECT_EQ(provider_->live, 0);
}

TEST_F(ConnectionTest, ReleasingTheLastReferenceCloses) {
  {
    auto cn = std::make_shared<Connection>();
    cn->Open("Provider=Fake");
    EXPECT_EQ(provider_->live, 1);
  }
  EXPECT_EQ(provider_->live, 0);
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
    EXPECT_TRUE(provider_->last->in_tx);
    EXPECT_THROW(cn.BeginTrans(), Error);  // the host owns the transaction
  }
  EXPECT_EQ(CurrentAmbientTransaction(), nullptr);
  ASSERT_EQ(tx.held.size(), 1u);
  EXPECT_EQ(provider_->live, 1);  // still open, in the transaction
  tx.held.clear();
  EXPECT_EQ(provider_->live, 0);

  provider_->fail_begin = true;
  AmbientTransactionScope scope(&tx);
  Connection cn;
  EXPECT_THROW(cn.Open("Provider=Fake"), Error);
  EXPECT_FALSE(cn.is_open());
  EXPECT_TRUE(tx.held.empty());
  EXPECT_EQ(provider_->live, 0);
}

TEST_F(ConnectionTest, OverrideEndsWithItsGuard) {
  {
    auto other = std::make_shared<FakeProvider>();
    ProviderRegistry::Override inner(&MatchesFake, other);
    Connection cn;
    cn.Open("Provider=FAKE");
    EXPECT_EQ(other->live, 1);
  }
  Connection cn;
  cn.Open("Provider=fake");
  EXPECT_EQ(provider_->live, 1);
}

}  // namespace
}  // namespace orvo::db
