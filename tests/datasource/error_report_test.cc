// HasADOError: the classifier's verdicts, the report of every record, the raised error.
#include <atomic>

#include "cache_fixture.h"
#include "platform/automation/registry.h"
#include "support/expect_error.h"

namespace orvo::testing {
namespace {

using ::testing::AllOf;

bool MatchesFailing(std::string_view lower) { return lower == "failing"; }

// A classifier double: accepts exactly the records whose number is in `accept`, counts calls.
class ListClassifier : public Object {
 public:
  ListClassifier(std::vector<int32_t> accept, std::atomic<int>& calls)
      : accept_(std::move(accept)), calls_(calls) {}
  std::string_view ClassName() const override { return "ListClassifier"; }
  Variant Invoke(std::string_view name, InvokeKind, std::span<Variant> args) override {
    ++calls_;
    const int32_t n = args[0].object()->Get("Number").ToInt32();
    if (n == 1) return Variant::Null();  // a Null verdict counts as false
    return Variant(std::find(accept_.begin(), accept_.end(), n) != accept_.end());
  }

 private:
  std::vector<int32_t> accept_;
  std::atomic<int>& calls_;
};

class ErrorReportTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    failing_script_.before_execute = [this](std::string_view) {
      throw db::DatabaseError(records_);
    };
    db_ = NewDatabase("erp.db");
    ds_ = MakeDataSource(Dsn(db_));
  }
  // A connection whose Errors hold `records`.
  std::shared_ptr<db::Connection> FailedConnection(std::vector<db::ErrorRecord> records) {
    records_ = std::move(records);
    auto c = std::make_shared<db::Connection>();
    c->Open("Provider=failing;Data Source=" + db_);
    EXPECT_THROW(c->Execute("UPDATE t SET a = 1"), Error);
    return c;
  }
  void UseClassifier(std::vector<int32_t> accept) {
    classifier_.reset();  // puts the real classifier back before the next double goes in
    classifier_ = std::make_unique<ScopedRegistration>(
        "PellErrorHandle.CheckADOError",
        [this, accept] { return ObjectRef(std::make_shared<ListClassifier>(accept, calls_)); });
  }

  std::string db_;
  std::shared_ptr<CDataSource> ds_;
  std::vector<db::ErrorRecord> records_;
  // The embedded engine, whose every Execute fails with records_.
  Script failing_script_;
  db::ProviderRegistry::Override failing_{
      &MatchesFailing,
      std::make_shared<ScriptedProvider>(failing_script_, std::make_shared<db::SqliteProvider>())};
  std::atomic<int> calls_{0};
  std::unique_ptr<ScopedRegistration> classifier_;
};

const db::ErrorRecord kWarning{-2147217900, "Orvo ODBC Provider", "Changed database context.", 5701,
                               "01000"};
const db::ErrorRecord kMissing{-2147217865, "Orvo ODBC Provider", "Invalid object name 't'.", 208,
                               "42S02"};

std::string Block(const db::ErrorRecord& r) {
  return "Number:" + std::to_string(r.number) + "\r\nSource:" + r.source +
         "\r\nDescription:" + r.description + "\r\nNativeError:" + std::to_string(r.native_error) +
         "\r\nSQLState:" + r.sql_state + "\r\n";
}

TEST_F(ErrorReportTest, EmptyCollectionCreatesNoClassifier) {
  std::atomic<int> created{0};
  ScopedRegistration counting("PellErrorHandle.CheckADOError", [&created] {
    ++created;
    return ObjectRef(std::make_shared<errorhandle::CheckAdoError>());
  });
  auto c = std::make_shared<db::Connection>();
  c->Open("Provider=SQLite;Data Source=" + db_);
  EXPECT_FALSE(ds_->HasADOError(c, true));
  EXPECT_EQ(created, 0);
}

// The real classifier: the warning is passed over, the missing table is the error; the report
// holds both blocks in collection order, the negative number with its sign.
TEST_F(ErrorReportTest, FirstRealErrorIsChosenAndEveryRecordReported) {
  auto c = FailedConnection({kWarning, kMissing});
  EXPECT_TRUE(ds_->HasADOError(c, false));
  ExpectError([&] { ds_->HasADOError(c, true); }, -2147217865, "",
              AllOf(Block(kWarning) + Block(kMissing),
                    ::testing::StartsWith("Number:-2147217900\r\nSource:")));
}

TEST_F(ErrorReportTest, VerdictsOfTheClassifier) {
  static const struct {
    std::vector<int32_t> accept;
    bool found;
    int32_t number;  // raised with bRaiseError
    int calls;       // records given to the classifier
  } cases[] = {
      {{}, false, 0, 3},    // all rejected: false, nothing raised even when asked
      {{20}, true, 20, 2},  // the second record; the third is not asked
      {{10, 20, 30}, true, 10, 1},
      {{30}, true, 30, 3},
  };
  const std::vector<db::ErrorRecord> records = {{10, "s", "first", 1, "42000"},
                                                {20, "s", "second", 2, "42000"},
                                                {30, "s", "third", 3, "HY000"}};
  auto c = FailedConnection(records);
  const std::string report = Block(records[0]) + Block(records[1]) + Block(records[2]);
  for (const auto& k : cases) {
    UseClassifier(k.accept);
    calls_ = 0;
    EXPECT_EQ(ds_->HasADOError(c, false), k.found);
    EXPECT_EQ(calls_, k.calls);
    if (k.found) {
      ExpectError([&] { ds_->HasADOError(c, true); }, k.number, _, report);
    } else {
      EXPECT_FALSE(ds_->HasADOError(c, true));
    }
  }
}

TEST_F(ErrorReportTest, NullVerdictCountsAsFalse) {
  UseClassifier({1, 2});
  auto c = FailedConnection({{1, "s", "null verdict", 0, "42000"}, {2, "s", "yes", 0, "42000"}});
  ExpectError([&] { ds_->HasADOError(c, true); }, 2);
}

// No classifier: a real error with the creation failure's number, reported first.
TEST_F(ErrorReportTest, MissingClassifierCountsAsAnError) {
  ScopedRegistration gone("PellErrorHandle.CheckADOError", nullptr);
  auto c = FailedConnection({kWarning, kMissing});
  EXPECT_TRUE(ds_->HasADOError(c, false));
  ExpectError([&] { ds_->HasADOError(c, true); }, errc::kCannotCreateObject, _,
              "Number:429\r\nDescription:" + StandardDescription(errc::kCannotCreateObject) +
                  "\r\n" + Block(kWarning) + Block(kMissing));
}

// A classifier that fails while judging: the failure reaches the caller unchanged.
TEST_F(ErrorReportTest, ClassifierFailurePassesThrough) {
  ScopedRegistration broken("PellErrorHandle.CheckADOError", [] {
    return ObjectRef(std::make_shared<host::SharedPropertyGroupManager>());  // no IsError
  });
  auto c = FailedConnection({kMissing});
  ExpectError([&] { ds_->HasADOError(c, false); }, errc::kMemberNotFound);
}

}  // namespace
}  // namespace orvo::testing
