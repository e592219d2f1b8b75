// CDataSource's connections and accessors, on real embedded database files.
#include "datasource/data_source.h"

#include <stdlib.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "platform/db/sqlite/sqlite_provider.h"
#include "platform/db/temp_files.h"
#include "support/expect_error.h"
#include "support/scripted_provider.h"

namespace orvo {
namespace {

using orvo::testing::ExpectError;
using orvo::testing::HasSubstr;
using orvo::testing::ReadFile;
using orvo::testing::Script;
using orvo::testing::ScriptedProvider;
using orvo::testing::TempDir;

// The comparison text is all lower case, so the predicate relies on being given the provider name
// already lowered: "Provider=Journal" arrives here as "journal".
bool MatchesJournal(std::string_view lower) { return lower == "journal"; }

// Each test gets its own directory, database file and journal. "Provider=SQLite" goes straight to
// the embedded engine, while "Provider=Journal" runs on the same engine through a scripted wrapper
// that records what the sessions saw. Member order matters: the provider override is built on
// journal_, so it must be declared after it and is destroyed before it.
class DataSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    journal_.log_statements = true;
    db::RegisterSqliteProvider();
    path_ = dir_.File("erp.db");
    std::ofstream(path_).flush();  // an empty file is an empty SQLite database
  }
  // The local parser reference ends on return, so from then on the data source's own reference
  // keeps the parser alive.
  std::shared_ptr<CDataSource> MakeDataSource(const std::string& dsn) {
    auto parser = std::make_shared<CParse>();
    parser->ParseString(dsn);
    auto ds = std::make_shared<CDataSource>();
    ds->SetParseObject(parser);
    return ds;
  }
  // The braces keep the semicolons of the connection string inside one value: ConnectString reads
  // back as "Provider=SQLite;Data Source=" plus the path, and DBMS Name starts a new key.
  std::string Dsn(const std::string& provider = "SQLite") {
    return "ConnectString={Provider=" + provider + ";Data Source=" + path_ +
           "};DBMS Name=Microsoft SQL Server;DBMS Version=08.00.2039;Language=chs";
  }

  TempDir dir_;
  std::string path_;
  // What the sessions saw, in order: "open C/Q/I user=U password=P", "execute TEXT", "apply C/Q/I".
  Script journal_;
  db::ProviderRegistry::Override journal_provider_{
      &MatchesJournal, std::make_shared<ScriptedProvider>(
                           journal_, std::make_shared<db::SqliteProvider>(), "Journal")};
};

// The open event already carries 0/0/4096 and no apply event follows, which proves that both
// timeouts and the isolation level were set before the session opened. Setting one of them later
// would add an event.
TEST_F(DataSourceTest, ConnectionSetsEverythingBeforeOpening) {
  auto ds = MakeDataSource(Dsn("Journal"));
  auto cn = ds->Connection();
  ASSERT_TRUE(cn->is_open());
  EXPECT_EQ(cn->cursor_location(), 3);
  EXPECT_EQ(cn->command_timeout(), 0);
  EXPECT_EQ(cn->connection_timeout(), 0);
  EXPECT_EQ(cn->isolation_level(), 4096);
  EXPECT_EQ(journal_.events(),
            (std::vector<std::string>{"open 0/0/4096 user= password=",
                                      "execute SET TRANSACTION ISOLATION LEVEL READ COMMITTED"}));
}

// Here the session opens with 15/30/4096, and the later apply changes only the command timeout,
// from 30 to 0. The cursor location never shows in the journal, so it is checked on the object
// alone. Uncommitted reads are asked for by the statement; the isolation property stays 4096.
TEST_F(DataSourceTest, UnCommittedConnectionSetsItsCursorAndTimeoutAfterOpening) {
  auto ds = MakeDataSource(Dsn("Journal"));
  auto cn = ds->UnCommittedConnection();
  ASSERT_TRUE(cn->is_open());
  EXPECT_EQ(cn->cursor_location(), 3);
  EXPECT_EQ(cn->command_timeout(), 0);
  EXPECT_EQ(cn->connection_timeout(), 15);  // the layer's defaults
  EXPECT_EQ(cn->isolation_level(), 4096);
  EXPECT_EQ(journal_.events(),
            (std::vector<std::string>{"open 15/30/4096 user= password=", "apply 15/0/4096",
                                      "execute SET TRANSACTION ISOLATION LEVEL READ UnCOMMITTED"}));
}

TEST_F(DataSourceTest, IsolationStatementsReachTheDatabaseAsWritten) {
  const std::string trace = dir_.File("trace.jsonl");
  // The variable must be set before the connections are made and is removed after them, so that
  // later tests in this process are not traced.
  setenv("ORVO_SQL_TRACE", trace.c_str(), 1);
  auto ds = MakeDataSource(Dsn());
  ds->Connection();
  ds->UnCommittedConnection();
  unsetenv("ORVO_SQL_TRACE");
  std::istringstream lines(ReadFile(trace));
  std::vector<std::string> texts;
  // The trace holds one JSON object per line, so the collected texts keep the order in which the
  // statements were written.
  for (std::string line; std::getline(lines, line);) {
    texts.push_back(nlohmann::json::parse(line)["text"]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"SET TRANSACTION ISOLATION LEVEL READ COMMITTED",
                                             "SET TRANSACTION ISOLATION LEVEL READ UnCOMMITTED"}));
}

TEST_F(DataSourceTest, TwoConnectionsAreDistinctAndIndependent) {
  auto ds = MakeDataSource(Dsn("Journal"));
  auto first = ds->Connection();
  auto second = ds->Connection();
  ASSERT_NE(first, second);
  EXPECT_EQ(journal_.open_sessions, 2);
  // Created before BeginTrans, so the table is already committed and visible to the second
  // connection. Inside the transaction, the count below would fail on a missing table instead of
  // giving 0.
  first->Execute("CREATE TABLE t (x INTEGER)");
  first->BeginTrans();
  first->Execute("INSERT INTO t VALUES (1)");
  // The other connection does not see the first one's open transaction.
  EXPECT_EQ(second->Query("SELECT count(*) FROM t").rows[0][0].ToInt64(), 0);
  first->Close();
  EXPECT_EQ(journal_.open_sessions, 1);
  EXPECT_TRUE(second->is_open());
  EXPECT_EQ(second->Query("SELECT count(*) FROM t").rows[0][0].ToInt64(), 0);  // rolled back
  // The data source keeps no reference to what it handed out.
  EXPECT_EQ(second.use_count(), 1);
}

TEST_F(DataSourceTest, RefusedConnectionStringFailsWithTheProvidersErrorAndLeavesNothingOpen) {
  // SetUp made this file. With it gone the open itself must fail, which shows that a missing
  // database is not silently created.
  std::remove(path_.c_str());
  auto ds = MakeDataSource(Dsn("Journal"));
  for (auto open : {&CDataSource::Connection, &CDataSource::UnCommittedConnection}) {
    ExpectError([&] { ((*ds).*open)(); }, -2147467259, db::kSqliteSource, HasSubstr(path_));
    EXPECT_EQ(journal_.open_sessions, 0);
  }
}

// The session opens normally and the first statement on it is refused, so a connection that is
// already open has to be closed on the error path. Both isolation texts contain "ISOLATION", so
// the one hook serves both methods.
TEST_F(DataSourceTest, RejectedIsolationStatementClosesTheNewConnection) {
  const db::ErrorRecord refusal{-2147217900, "Journal", "isolation refused", 102, "42000"};
  journal_.before_execute = [&](std::string_view text) {
    if (text.find("ISOLATION") != std::string_view::npos) throw db::DatabaseError({refusal});
  };
  auto ds = MakeDataSource(Dsn("Journal"));
  for (auto open : {&CDataSource::Connection, &CDataSource::UnCommittedConnection}) {
    ExpectError([&] { ((*ds).*open)(); }, refusal.number, refusal.source, refusal.description);
    EXPECT_EQ(journal_.open_sessions, 0);
  }
}

TEST_F(DataSourceTest, ParserErrorsPassUnchanged) {
  // A property string without ConnectString is accepted when parsed; the error comes only when
  // Connection reads the value.
  auto ds = MakeDataSource("DBMS Name=Oracle");
  ExpectError([&] { ds->Connection(); }, errc::kInvalidProcedureCall, "CParse");
  EXPECT_THROW(MakeDataSource("ConnectString=x")->DBMSName(), Error);
  EXPECT_EQ(journal_.open_sessions, 0);
}

TEST_F(DataSourceTest, AccessorsReadTheParserOnEveryCall) {
  auto ds = MakeDataSource(Dsn());
  EXPECT_EQ(ds->ConnectString(), "Provider=SQLite;Data Source=" + path_);
  // The text of sDsn, not what the database reports ("SQLite").
  EXPECT_EQ(ds->DBMSName(), "Microsoft SQL Server");
  auto other = std::make_shared<CParse>();
  // Without braces the first semicolon ends the ConnectString value, so DBMS Name is still read as
  // a key of its own. A name cached from the first parser would make the last check fail.
  other->ParseString("ConnectString=Provider=SQLite;DBMS Name=Oracle");
  ds->SetParseObject(other);
  EXPECT_EQ(ds->DBMSName(), "Oracle");
}

// The match is on the whole value and on letter case: "Oracle 9i" and "ORACLE" both give false.
TEST_F(DataSourceTest, IsOracleOnlyForTheExactText) {
  static const struct {
    const char* name;
    bool oracle;
  } cases[] = {
      {"Oracle", true},
      {"ORACLE", false},
      {"oracle", false},
      // The parser drops spaces around values, so a tab stands for the stray blank.
      {"\tOracle", false},
      {"Oracle\t", false},
      {"Oracle 9i", false},
      {"Microsoft SQL Server", false},
  };
  for (const auto& c : cases) {
    auto ds = MakeDataSource(std::string("DBMS Name={") + c.name + "}");
    EXPECT_EQ(ds->IsOracle(), c.oracle) << "[" << c.name << "]";
  }
}

TEST_F(DataSourceTest, ParseObjectIsHeldReplacedAndReleased) {
  auto first = std::make_shared<CParse>();
  std::weak_ptr<CParse> first_weak = first;
  auto ds = std::make_shared<CDataSource>();
  EXPECT_EQ(ds->ParseObject(), nullptr);
  ds->Put("ParseObject", Variant(ObjectRef(first)));
  EXPECT_EQ(ds->ParseObject(), first);
  EXPECT_EQ(ds->Get("ParseObject").object(), first);
  // Drops the test's own reference, leaving the data source as the only owner; otherwise the
  // expiry check could not succeed.
  first.reset();
  ds->SetParseObject(std::make_shared<CParse>());
  EXPECT_TRUE(first_weak.expired());  // the previous parser is released
  // Held weakly, so that the test itself does not keep the parser alive past ds.reset().
  std::weak_ptr<CParse> second = ds->ParseObject();
  ds.reset();  // termination releases the parser
  EXPECT_TRUE(second.expired());
}

// A data source that never got a parser must raise an Error from these calls, and its destruction
// must cope with the parser being null.
TEST_F(DataSourceTest, WithoutAParserNothingCanBeAskedButTheEndIsQuiet) {
  auto ds = std::make_shared<CDataSource>();
  EXPECT_THROW(ds->Connection(), Error);
  EXPECT_THROW(ds->UnCommittedConnection(), Error);
  EXPECT_THROW(ds->DBMSName(), Error);
  EXPECT_EQ(journal_.open_sessions, 0);
  EXPECT_NO_THROW(ds.reset());
}

TEST_F(DataSourceTest, ConnectionsOutliveTheirDataSource) {
  auto ds = MakeDataSource(Dsn());
  // Fetched by name, as a late-bound caller would, then cast back to the concrete type. The query
  // after ds.reset() shows that the connection needs neither the data source nor its parser.
  auto cn = ObjectAs<db::Connection>(ds->Get("UnCommittedConnection"));
  ASSERT_NE(cn, nullptr);
  ds.reset();
  EXPECT_TRUE(cn->is_open());
  EXPECT_EQ(cn->Query("SELECT 1").rows.size(), 1u);
}

}  // namespace
}  // namespace orvo
