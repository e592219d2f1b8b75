// The upgrade of an embedded database made before its tables gained their later columns.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "orvo/error.h"
#include "platform/db/temp_files.h"
#include "schema/database_file.h"
#include "schema/erp_schema.h"
#include "schema/generator.h"

namespace orvo::schema {
namespace {

using orvo::testing::TempDir;

class DatabaseUpgradeTest : public ::testing::Test {
 protected:
  // A database as the version before save ids made it: the change log without FSaveID, its
  // index and its row of orvo_columns, and two rows in it.
  std::string OldDatabase(const std::string& name) {
    GenerateOptions o;
    o.path = dir_.File(name);
    o.empty = true;
    CreateErpDatabase(o);
    Exec(o.path,
         "DROP INDEX IX_t_PriorityLog_FSaveID; ALTER TABLE t_PriorityLog DROP COLUMN FSaveID; "
         "DELETE FROM orvo_columns WHERE column_name = 'FSaveID'; "
         "INSERT INTO t_PriorityLog (FTime, FUser, FWBInterID, FOldPriority, FNewPriority) "
         "VALUES ('2026-12-18 10:00:00.000', 'li', 101, 1, 5), "
         "('2026-12-18 10:00:00.000', 'li', 102, 2, 6)");
    return o.path;
  }
  static void Exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  // The first column of every row of `sql`, as text ("null" for a null).
  static std::vector<std::string> Column(const std::string& path, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out.push_back(text ? reinterpret_cast<const char*>(text) : "null");
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }
  TempDir dir_;
};

TEST_F(DatabaseUpgradeTest, AnOldChangeLogGainsSaveIdsAndKeepsItsRows) {
  const std::string path = OldDatabase("old.db");
  EXPECT_TRUE(UpgradeDatabaseFile(path));
  // The column, null in the rows written before, so that each stays a save of its own.
  EXPECT_EQ(Column(path, "SELECT coalesce(FSaveID, 'null') FROM t_PriorityLog ORDER BY FID"),
            (std::vector<std::string>{"null", "null"}));
  // Its row of the catalog, in the column's place, and its index.
  EXPECT_EQ(Column(path,
                   "SELECT ordinal || ' ' || sql_type FROM orvo_columns "
                   "WHERE table_name = 't_PriorityLog' AND column_name = 'FSaveID'"),
            (std::vector<std::string>{"7 int"}));
  EXPECT_EQ(Column(path, "SELECT name FROM sqlite_master WHERE name = 'IX_t_PriorityLog_FSaveID'"),
            (std::vector<std::string>{"IX_t_PriorityLog_FSaveID"}));
  EXPECT_EQ(Column(path, "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
  // Once is enough; a new database has nothing to add.
  EXPECT_FALSE(UpgradeDatabaseFile(path));
  GenerateOptions fresh;
  fresh.path = dir_.File("new.db");
  fresh.empty = true;
  CreateErpDatabase(fresh);
  EXPECT_FALSE(UpgradeDatabaseFile(fresh.path));
}

TEST_F(DatabaseUpgradeTest, AFileWithoutTheTableOrNoDatabaseIsLeftAlone) {
  const std::string path = OldDatabase("nolog.db");
  Exec(path, "DROP TABLE t_PriorityLog");
  EXPECT_FALSE(UpgradeDatabaseFile(path));
  EXPECT_TRUE(Column(path, "SELECT name FROM sqlite_master WHERE name = 't_PriorityLog'").empty());

  const std::string text = dir_.File("notes.txt");
  { std::ofstream(text) << "not a database"; }
  EXPECT_THROW(UpgradeDatabaseFile(text), Error);
  EXPECT_THROW(UpgradeDatabaseFile(dir_.File("missing.db")), Error);
}

// Several processes that upgrade one file at once: one adds the column, the others find it there;
// the file holds it once and stays sound.
TEST_F(DatabaseUpgradeTest, ProcessesThatUpgradeOneFileAtOnceAddTheColumnOnce) {
  constexpr int kProcesses = 6;
  for (int round = 0; round < 3; ++round) {
    const std::string path = OldDatabase("shared" + std::to_string(round) + ".db");
    std::vector<pid_t> children;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        char start;
        (void)!::read(go[0], &start, 1);  // all start together when the pipe closes
        int status = 3;
        try {
          status = UpgradeDatabaseFile(path) ? 1 : 0;
        } catch (...) {
          status = 2;
        }
        ::_exit(status);
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    int changed = 0;
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_LT(WEXITSTATUS(status), 2) << "round " << round;
      changed += WEXITSTATUS(status) == 1;
    }
    EXPECT_EQ(changed, 1) << "round " << round;
    EXPECT_EQ(Column(path,
                     "SELECT count(*) FROM pragma_table_info('t_PriorityLog') "
                     "WHERE name = 'FSaveID'"),
              (std::vector<std::string>{"1"}));
    EXPECT_EQ(Column(path, "SELECT count(*) FROM orvo_columns WHERE column_name = 'FSaveID'"),
              (std::vector<std::string>{"1"}));
    EXPECT_EQ(Column(path, "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
  }
}

}  // namespace
}  // namespace orvo::schema
