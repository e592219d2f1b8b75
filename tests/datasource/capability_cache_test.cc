// The capability cache of CDataSource on real embedded databases: one fill per process and
// group name, shared by data sources; failed fills tried again; provider values and defaults.
#include <vector>

#include "cache_fixture.h"
#include "platform/automation/registry.h"
#include "support/expect_error.h"

namespace orvo::testing {
namespace {

constexpr const char* kProcedures =
    "CREATE TABLE t_SupportedProc (FProcName TEXT);"
    "INSERT INTO t_SupportedProc VALUES ('p_GetWorkBill');"
    "INSERT INTO t_SupportedProc VALUES ('p_更新优先级')";

using CapabilityCacheTest = CacheTest;

TEST_F(CapabilityCacheTest, FillsOnceAndAnswersFromTheProvider) {
  const std::string db = NewDatabase("a.db");
  RunSql(db, kProcedures);
  auto ds = MakeDataSource(Dsn(db));

  // What the embedded provider itself reports.
  db::Connection direct;
  direct.Open("Provider=SQLite;Data Source=" + db);
  EXPECT_EQ(ds->DBMSVersion(), direct.Property("DBMS Version").ToText());
  EXPECT_TRUE(ds->MultipleResults());
  EXPECT_TRUE(ds->LikeEscapeClause());
  EXPECT_TRUE(ds->IEF());
  EXPECT_EQ(ds->NumericFunctions(), direct.Property("Numeric Functions").ToInt32());
  EXPECT_EQ(ds->StringFunctions(), direct.Property("String Functions").ToInt32());
  EXPECT_EQ(ds->SystemFunctions(), direct.Property("System Functions").ToInt32());
  EXPECT_EQ(ds->DateTimeFunctions(), direct.Property("Time/Date Functions").ToInt32());
  EXPECT_TRUE(ds->ProcSupported("p_GetWorkBill"));
  EXPECT_TRUE(ds->ProcSupported("p_更新优先级"));
  EXPECT_FALSE(ds->ProcSupported("P_GETWORKBILL"));  // keys keep their letter case
  EXPECT_FALSE(ds->ProcSupported(""));
  EXPECT_EQ(knobs_.opens, 1);  // one fill, on a connection of its own

  // DBMSName comes from sDsn, although the group holds the provider's name.
  EXPECT_EQ(ds->DBMSName(), dbms_);
  auto group = Group(dbms_ + "08.00DataSource");
  EXPECT_EQ(group->Property("DBMSName")->Value(), Variant("SQLite"));
}

// Same DBMS name and version, another database: the second data source reads what the first
// one's fill stored, its connection string included, and nothing asks the database again.
TEST_F(CapabilityCacheTest, GroupIsSharedByNameAndVersion) {
  const std::string a = NewDatabase("a.db"), b = NewDatabase("b.db");
  RunSql(a, kProcedures);
  RunSql(b,
         "CREATE TABLE t_SupportedProc (FProcName TEXT);"
         "INSERT INTO t_SupportedProc VALUES ('only_in_b')");
  auto first = MakeDataSource(Dsn(a));
  auto second = MakeDataSource(Dsn(b));
  EXPECT_TRUE(first->ProcSupported("p_GetWorkBill"));
  EXPECT_TRUE(second->ProcSupported("p_GetWorkBill"));
  EXPECT_FALSE(second->ProcSupported("only_in_b"));
  EXPECT_EQ(second->DBMSVersion(), first->DBMSVersion());
  EXPECT_EQ(knobs_.opens, 1);
  auto group = Group(dbms_ + "08.00DataSource");
  const std::string stored = group->Property("ConnectString")->Value().ToText();
  EXPECT_NE(stored.find("a.db"), std::string::npos);

  // Another version is another group, filled from its own database.
  auto other_version = MakeDataSource(Dsn(b, "09.00"));
  EXPECT_TRUE(other_version->ProcSupported("only_in_b"));
  EXPECT_EQ(knobs_.opens, 2);
}

// The group is open to every component of the process: the string that filled it is kept
// with its password masked.
TEST_F(CapabilityCacheTest, StoredConnectStringHidesThePassword) {
  const std::string db = NewDatabase("a.db");
  RunSql(db, kProcedures);
  std::string dsn = Dsn(db, "10.00");
  dsn.replace(dsn.find("};"), 2, ";User ID=planner;Password=s3cret};");
  EXPECT_TRUE(MakeDataSource(dsn)->ProcSupported("p_GetWorkBill"));
  const std::string stored =
      Group(dbms_ + "10.00DataSource")->Property("ConnectString")->Value().ToText();
  EXPECT_EQ(stored.find("s3cret"), std::string::npos) << stored;
  EXPECT_NE(stored.find("Password=***"), std::string::npos) << stored;
  EXPECT_NE(stored.find("a.db"), std::string::npos) << stored;
}

TEST_F(CapabilityCacheTest, EmptyProcedureTableStillCompletesTheFill) {
  const std::string db = NewDatabase("a.db");
  RunSql(db, "CREATE TABLE t_SupportedProc (FProcName TEXT)");
  auto ds = MakeDataSource(Dsn(db));
  EXPECT_FALSE(ds->ProcSupported("p_GetWorkBill"));
  EXPECT_FALSE(ds->ProcSupported("anything"));
  EXPECT_TRUE(ds->IEF());
  EXPECT_EQ(knobs_.opens, 1);
}

// Without a readable t_SupportedProc no fill completes: the quiet getters answer their empty
// values on every call (and try again each time), ProcSupported fails with the database's own
// error, and a later call after the table appeared fills the group for good.
TEST_F(CapabilityCacheTest, FailedFillIsTriedAgainOnTheNextRead) {
  const std::string db = NewDatabase("a.db");
  auto ds = MakeDataSource(Dsn(db));
  EXPECT_EQ(ds->DBMSVersion(), "");
  EXPECT_FALSE(ds->MultipleResults());
  EXPECT_FALSE(ds->LikeEscapeClause());
  EXPECT_FALSE(ds->IEF());
  EXPECT_EQ(ds->NumericFunctions(), 0);
  EXPECT_EQ(ds->DateTimeFunctions(), 0);
  EXPECT_EQ(knobs_.opens, 6);
  // The provider's error, unchanged.
  ExpectError([&] { ds->ProcSupported("p_GetWorkBill"); }, -2147217900, db::kSqliteSource,
              HasSubstr("t_SupportedProc"));
  // Phase 2 had written the capabilities, but the group is not complete.
  auto group = Group(dbms_ + "08.00DataSource");
  EXPECT_EQ(group->Property("IEF")->Value(), Variant(true));
  EXPECT_EQ(group->Property("Connected")->Value(), Variant());

  RunSql(db, kProcedures);
  EXPECT_TRUE(ds->ProcSupported("p_GetWorkBill"));
  const int opens = knobs_.opens;
  EXPECT_TRUE(ds->IEF());
  EXPECT_NE(ds->DBMSVersion(), "");
  EXPECT_EQ(knobs_.opens, opens);
}

TEST_F(CapabilityCacheTest, UnreachableDatabaseGivesEmptyValuesOrTheLoginError) {
  const std::string db = NewDatabase("a.db");
  RunSql(db, kProcedures);
  knobs_.refuse_open = true;
  auto ds = MakeDataSource(Dsn(db));
  EXPECT_EQ(ds->DBMSVersion(), "");
  EXPECT_FALSE(ds->MultipleResults());
  ExpectError([&] { ds->ProcSupported("p_GetWorkBill"); }, -2147467259, _,
              "the server refused the login");
  knobs_.refuse_open = false;
  EXPECT_TRUE(ds->ProcSupported("p_GetWorkBill"));
}

// Provider properties that are absent, Null, Empty or spelt otherwise give the defaults. The
// group keeps Multiple Results and the masks as the provider gave them (Empty for a mask that
// could not be read), and the Like Escape Clause as a Boolean.
TEST_F(CapabilityCacheTest, ProviderValuesAndDefaults) {
  static const struct {
    const char* name;
    std::map<std::string, std::optional<Variant>> properties;
    bool multiple, like, ief;
    int32_t numeric;
    const char* version;  // nullptr: the engine's own version and masks are not looked at
    Variant stored_multiple, stored_numeric;
  } cases[] = {
      {"absent",
       {{"Multiple Results", std::nullopt},
        {"Like Escape Clause", std::nullopt},
        {"Integrity Enhancement Facility", std::nullopt},
        {"Numeric Functions", std::nullopt},
        {"DBMS Version", std::nullopt}},
       false,
       false,
       false,
       0,
       "",
       Variant(false),
       Variant()},
      {"null and empty",
       {{"Multiple Results", Variant::Null()},
        {"Like Escape Clause", Variant()},
        {"Integrity Enhancement Facility", Variant::Null()},
        {"Numeric Functions", Variant::Null()},
        {"DBMS Version", Variant::Null()}},
       false,
       false,
       false,
       0,
       "",
       Variant(false),
       Variant()},
      {"lower-case y and plain values",
       {{"Multiple Results", Variant(int32_t{3})},
        {"Like Escape Clause", Variant("y")},
        {"Integrity Enhancement Facility", Variant(false)},
        {"Numeric Functions", Variant(int32_t{-8388609})},
        {"DBMS Version", Variant("11.00.3000")}},
       true,
       false,
       false,
       -8388609,
       "11.00.3000",
       Variant(int32_t{3}),
       Variant(int32_t{-8388609})},
      {"Y with a blank",
       {{"Like Escape Clause", Variant("Y ")}, {"Multiple Results", Variant(int32_t{0})}},
       false,
       false,
       true,
       0,
       nullptr,
       Variant(int32_t{0}),
       Variant()},
  };
  const std::string db = NewDatabase("a.db");
  RunSql(db, kProcedures);
  int n = 0;
  for (const auto& c : cases) {
    knobs_.SetProperties(c.properties);
    const std::string version = "case" + std::to_string(++n);
    auto ds = MakeDataSource(Dsn(db, version));
    EXPECT_EQ(ds->MultipleResults(), c.multiple) << c.name;
    EXPECT_EQ(ds->LikeEscapeClause(), c.like) << c.name;
    EXPECT_EQ(ds->IEF(), c.ief) << c.name;
    if (c.version != nullptr) {
      EXPECT_EQ(ds->NumericFunctions(), c.numeric) << c.name;
      EXPECT_EQ(ds->DBMSVersion(), c.version) << c.name;
    }
    EXPECT_TRUE(ds->ProcSupported("p_GetWorkBill")) << c.name;  // the fill completed
    auto group = Group(dbms_ + version + "DataSource");
    EXPECT_EQ(group->Property("MultipleResults")->Value(), c.stored_multiple) << c.name;
    EXPECT_EQ(group->Property("LikeEscapeClause")->Value(), Variant(c.like)) << c.name;
    if (c.version != nullptr) {
      EXPECT_EQ(group->Property("NumericFunctions")->Value(), c.stored_numeric) << c.name;
    }
  }
}

TEST_F(CapabilityCacheTest, PropertyStringWithoutVersionFailsEveryGetter) {
  const std::string db = NewDatabase("a.db");
  RunSql(db, kProcedures);
  auto ds =
      MakeDataSource("ConnectString={Provider=counting;Data Source=" + db + "};DBMS Name=" + dbms_);
  const std::function<void()> getters[] = {
      [&] { ds->DBMSVersion(); },      [&] { ds->MultipleResults(); },
      [&] { ds->LikeEscapeClause(); }, [&] { ds->IEF(); },
      [&] { ds->NumericFunctions(); }, [&] { ds->StringFunctions(); },
      [&] { ds->SystemFunctions(); },  [&] { ds->DateTimeFunctions(); },
      [&] { ds->ProcSupported("p"); },
  };
  for (const auto& g : getters) ExpectError(g, 5, "CParse");
  EXPECT_EQ(knobs_.opens, 0);
}

// The quiet getters keep quiet about a failed fill only: when the host's group manager cannot
// be made, every getter fails with the host's error, and the database is not asked.
TEST_F(CapabilityCacheTest, NoGroupManagerFailsEveryGetter) {
  const std::string db = NewDatabase("a.db");
  RunSql(db, kProcedures);
  ScopedRegistration gone("MTxSpm.SharedPropertyGroupManager.1", nullptr);
  auto ds = MakeDataSource(Dsn(db));
  const std::function<void()> getters[] = {
      [&] { ds->DBMSVersion(); },
      [&] { ds->IEF(); },
      [&] { ds->NumericFunctions(); },
      [&] { ds->ProcSupported("p_GetWorkBill"); },
  };
  for (const auto& g : getters) ExpectError(g, errc::kCannotCreateObject);
  EXPECT_EQ(knobs_.opens, 0);
}

// --- The fill's writes, as the host sees them -----------------------------------------------

// Forwards every call to the real host object, and wraps the groups and properties it hands
// out, so that every property write is journaled.
class JournalObject : public Object {
 public:
  JournalObject(ObjectRef inner, std::string label, std::vector<std::string>& journal)
      : inner_(std::move(inner)), label_(std::move(label)), journal_(journal) {}
  std::string_view ClassName() const override { return inner_->ClassName(); }
  Variant Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) override {
    if (kind == InvokeKind::kPropertyPut || kind == InvokeKind::kPropertyPutRef) {
      journal_.push_back("write " + label_);
    }
    Variant result = inner_->Invoke(name, kind, args);
    if (result.is_object() && result.object()) {
      std::string label = args.empty()        ? std::string(name)
                          : args[0].is_text() ? args[0].text()
                                              : DebugString(args[0]);
      return Variant(ObjectRef(std::make_shared<JournalObject>(result.object(), label, journal_)));
    }
    return result;
  }

 private:
  ObjectRef inner_;
  std::string label_;
  std::vector<std::string>& journal_;
};

TEST_F(CapabilityCacheTest, FillWritesInOrderWithConnectedLast) {
  const std::string db = NewDatabase("a.db");
  RunSql(db, kProcedures);
  std::vector<std::string> journal;
  ScopedRegistration manager("MTxSpm.SharedPropertyGroupManager.1", [&journal] {
    return ObjectRef(std::make_shared<JournalObject>(
        std::make_shared<host::SharedPropertyGroupManager>(), "manager", journal));
  });
  auto ds = MakeDataSource(Dsn(db));
  EXPECT_TRUE(ds->IEF());
  const std::vector<std::string> writes = journal;
  const std::vector<std::string> expected = {
      "write DBMSName",
      "write DBMSVersion",
      "write MultipleResults",
      "write LikeEscapeClause",
      "write IEF",
      "write NumericFunctions",
      "write StringFunctions",
      "write SystemFunctions",
      "write DateTimeFunctions",
      "write SupportedProc",
      "write ConnectString",
      "write Connected",
  };
  EXPECT_EQ(writes, expected);
  journal.clear();
  EXPECT_TRUE(ds->ProcSupported("p_GetWorkBill"));  // a filled group is only read
  EXPECT_TRUE(journal.empty());
}

TEST_F(CapabilityCacheTest, StoredProceduresThatAreNoDictionaryFailProcSupported) {
  const std::string db = NewDatabase("a.db");
  RunSql(db, kProcedures);
  auto ds = MakeDataSource(Dsn(db));
  EXPECT_TRUE(ds->ProcSupported("p_GetWorkBill"));
  auto group = Group(dbms_ + "08.00DataSource");
  group->Property("SupportedProc")->SetValue(Variant("p_GetWorkBill"));
  EXPECT_THROW(ds->ProcSupported("p_GetWorkBill"), Error);
}

}  // namespace
}  // namespace orvo::testing
