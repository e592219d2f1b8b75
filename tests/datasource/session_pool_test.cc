// The session pool behind CDataSource, on a real embedded database: what a kept session carries
// into the next call (nothing), when it is closed instead, and what keeping it changes on disk.
#include "datasource/session_pool.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "datasource/data_source.h"
#include "gtest/gtest.h"
#include "platform/db/sqlite/sqlite_provider.h"
#include "platform/db/temp_files.h"
#include "support/scripted_provider.h"

namespace orvo {
namespace {

using orvo::testing::Script;
using orvo::testing::ScriptedProvider;
using orvo::testing::TempDir;

bool MatchesJournal(std::string_view lower) { return lower == "journal"; }

// Runs `sql` on a handle of its own that waits for no lock: fails when another holds one.
int RunOutside(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc;
}

// Runs `sql` in another process, the engine's shell: a fork of this one would share the engine's
// own record of the locks this process holds.
int RunInAnotherProcess(const std::string& path, const std::string& sql) {
  const pid_t child = fork();
  if (child == 0) {
    if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
    execlp("sqlite3", "sqlite3", path.c_str(), sql.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class SessionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::RegisterSqliteProvider();
    path_ = dir_.File("erp.db");
    ASSERT_EQ(RunOutside(path_,
                         "PRAGMA journal_mode=WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, v "
                         "TEXT); INSERT INTO t VALUES (1, 'clean')"),
              SQLITE_OK);
    journal_.log_statements = true;
    journal_.log_transactions = true;
  }

  std::shared_ptr<CDataSource> MakeDataSource() {
    auto parser = std::make_shared<CParse>();
    parser->ParseString("ConnectString={Provider=Journal;Data Source=" + path_ +
                        "};DBMS Name=Microsoft SQL Server;DBMS Version=08.00.2039");
    auto ds = std::make_shared<CDataSource>();
    ds->SetParseObject(parser);
    return ds;
  }

  std::string Read() {
    auto cn = MakeDataSource()->UnCommittedConnection();
    auto rs = cn->Execute("SELECT v FROM t WHERE id = 1");
    return rs->Value("v").ToText();
  }

  // The pool's counts since the last call.
  SessionPool::Counts Delta() {
    SessionPool::Counts now = SessionPool::Instance().counts(), d = now;
    d.opened -= last_.opened;
    d.reused -= last_.reused;
    d.dropped -= last_.dropped;
    last_ = now;
    return d;
  }

  int Events(const std::string& event) {
    int n = 0;
    for (const std::string& e : journal_.events()) n += e == event;
    return n;
  }

  TempDir dir_;
  std::string path_;
  Script journal_;
  db::ProviderRegistry::Override journal_provider_{
      &MatchesJournal, std::make_shared<ScriptedProvider>(
                           journal_, std::make_shared<db::SqliteProvider>(), "Journal")};
  SessionPool::Counts last_ = SessionPool::Instance().counts();
  // Last, so that its sessions close before the provider and the journal go.
  ScopedSessionPool pool_{2};
};

// Whatever a call leaves on its session, the next call on it finds a new one's state: a write
// that was not committed is gone and no lock is held; a session that cannot be reset, or whose
// call failed, is closed instead of kept.
TEST_F(SessionPoolTest, DirtySessionsAreResetOrClosed) {
  static const struct {
    const char* name;
    std::function<void(db::Connection&, Script&)> dirty;
    bool kept;
  } cases[] = {
      {"a transaction left open",
       [](db::Connection& cn, Script&) {
         cn.BeginTrans();
         cn.Execute("UPDATE t SET v = 'dirty' WHERE id = 1");
       },
       true},
      {"a transaction begun by the batch itself",
       [](db::Connection& cn, Script&) {
         cn.Execute("BEGIN TRANSACTION; UPDATE t SET v = 'dirty' WHERE id = 1");
       },
       true},
      {"a record set read half-way",
       [](db::Connection& cn, Script&) { cn.session().Query("SELECT v FROM t"); }, true},
      {"a temporary table",
       [](db::Connection& cn, Script&) { cn.Execute("CREATE TEMP TABLE scratch (x int)"); }, false},
      {"a failed statement",
       [](db::Connection& cn, Script&) {
         EXPECT_THROW(cn.Execute("SELECT no_such_column FROM t"), Error);
       },
       false},
      {"a provider that cannot reset it",
       [](db::Connection& cn, Script& script) { script.refuse_reset = true; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto cn = MakeDataSource()->Connection();
      c.dirty(*cn, journal_);
    }
    journal_.refuse_reset = false;
    SessionPool::Counts d = Delta();
    EXPECT_EQ(d.dropped, c.kept ? 0u : 1u);
    EXPECT_EQ(Read(), "clean");
    EXPECT_EQ(Delta().reused, c.kept ? 1u : 0u);
    EXPECT_EQ(RunOutside(path_, "UPDATE t SET v = 'clean' WHERE id = 1"), SQLITE_OK);
    {
      auto cn = MakeDataSource()->Connection();
      EXPECT_THROW(cn->Execute("SELECT x FROM temp.scratch"), Error);
    }
    Delta();
  }
}

// A kept session gets the settings a new one would have for the connection asked for, whatever
// its last caller set.
TEST_F(SessionPoolTest, KeptSessionsTakeTheSettingsOfTheConnectionAskedFor) {
  {
    auto cn = MakeDataSource()->UnCommittedConnection();
    cn->set_isolation_level(db::kSerializable);
    cn->set_command_timeout(99);
  }
  {
    auto cn = MakeDataSource()->Connection();  // read committed, no timeouts
    EXPECT_EQ(journal_.events().back(), "execute SET TRANSACTION ISOLATION LEVEL READ COMMITTED");
  }
  const std::vector<std::string> events = journal_.events();
  EXPECT_EQ(Events("open 15/30/4096 user= password="), 1);
  auto applied = std::find(events.begin(), events.end(), "apply 15/99/1048576");
  ASSERT_NE(applied, events.end());
  EXPECT_EQ(std::find(applied, events.end(), "apply 0/0/4096") - applied, 2);  // reset between
}

// Each call reads what is committed when it runs, also on a session kept from before another
// process's commit.
TEST_F(SessionPoolTest, KeptSessionsSeeAnotherProcesssCommit) {
  EXPECT_EQ(Read(), "clean");
  ASSERT_EQ(RunInAnotherProcess(path_, "UPDATE t SET v = 'committed' WHERE id = 1"), 0);
  Delta();
  EXPECT_EQ(Read(), "committed");
  EXPECT_EQ(Delta().reused, 1u);
}

// A session that saw the schema change is closed on its way back: a new one reads the new schema.
TEST_F(SessionPoolTest, ASchemaChangeClosesTheSession) {
  {
    auto cn = MakeDataSource()->UnCommittedConnection();
    cn->Execute("SELECT v FROM t WHERE id = 1");
    ASSERT_EQ(RunOutside(path_, "ALTER TABLE t ADD COLUMN w TEXT"), SQLITE_OK);
    cn->Execute("SELECT v FROM t WHERE id = 1");
  }
  EXPECT_EQ(Delta().dropped, 1u);
}

// The engine's last connection to close checkpoints the log and removes it (and the next write
// makes it again); with the pool on, a call's close is never that one.
TEST_F(SessionPoolTest, NoCallClosesTheLastConnection) {
  for (size_t max_idle : {size_t{2}, size_t{0}}) {
    SCOPED_TRACE(max_idle);
    SessionPool::Instance().Configure(max_idle);
    {
      auto cn = MakeDataSource()->Connection();
      cn->Execute("UPDATE t SET v = 'written' WHERE id = 1");
    }
    EXPECT_EQ(std::filesystem::exists(path_ + "-wal"), max_idle > 0);
    EXPECT_EQ(journal_.open_sessions, max_idle > 0 ? 1 : 0);
  }
}

// While the server keeps sessions, another process's connection is never the file's last one:
// its close leaves the log for the kept sessions, also after this process opened new sessions
// beside the kept one (which must not give up the locks that say the file is in use).
TEST_F(SessionPoolTest, AnotherProcessNeverClosesTheLastConnection) {
  {
    auto cn = MakeDataSource()->Connection();
    cn->Execute("UPDATE t SET v = 'written' WHERE id = 1");
  }
  {
    auto kept = MakeDataSource()->Connection();
    auto fresh = MakeDataSource()->Connection();
  }
  ASSERT_TRUE(std::filesystem::exists(path_ + "-wal"));
  ASSERT_EQ(RunInAnotherProcess(path_, "SELECT count(*) FROM t"), 0);
  EXPECT_TRUE(std::filesystem::exists(path_ + "-wal"));
  EXPECT_EQ(Read(), "written");
}

// A file moved away or replaced while its sessions were kept: the next call opens the file that is
// at the path now (and fails when there is none), not the one the kept session still holds.
TEST_F(SessionPoolTest, AReplacedFileIsOpenedAgain) {
  EXPECT_EQ(Read(), "clean");
  const std::string other = dir_.File("other.db");
  ASSERT_EQ(RunOutside(other,
                       "PRAGMA journal_mode=WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, v "
                       "TEXT); INSERT INTO t VALUES (1, 'replaced')"),
            SQLITE_OK);
  std::filesystem::rename(path_, path_ + ".away");
  EXPECT_THROW(Read(), Error);
  std::filesystem::rename(other, path_);
  EXPECT_EQ(Read(), "replaced");
}

}  // namespace
}  // namespace orvo
