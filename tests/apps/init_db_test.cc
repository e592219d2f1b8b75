// init-db against what a folder can hold besides the target: the engine's side files of an
// older database under the same name, a database that another connection has open, deeply
// nested --data documents, and the temporary files of an earlier run that was killed.
#include "init_db.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "orvo/error.h"
#include "schema/database_file.h"
#include "support/expect_error.h"

namespace orvo::cli {
namespace {

namespace fs = std::filesystem;
using ::orvo::testing::_;
using ::orvo::testing::ExpectError;
using ::orvo::testing::HasSubstr;
using ::orvo::testing::Not;
using ::testing::AllOf;

std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  std::string out = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK) {
      out = sqlite3_errmsg(db);
    } else {
      out.clear();
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
      if (rc != SQLITE_DONE) out += sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// The first column of the first row of `sql` on `db` as text, or the error.
std::string Scalar(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    return sqlite3_errmsg(db);
  }
  std::string out = "(no row)";
  if (sqlite3_step(st) == SQLITE_ROW) {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    out = p ? p : "NULL";
  } else {
    out = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  return out;
}

std::string ScalarAt(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::string out = Scalar(db, sql);
  sqlite3_close(db);
  return out;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
}

class InitDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "init_db_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
           std::to_string(::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ + "/erp.db";
  }
  void TearDown() override { fs::remove_all(dir_); }

  InitDbOptions Empty() const {
    InitDbOptions o;
    o.path = path_;
    o.empty = true;
    return o;
  }
  // An older database at path_ whose last transactions are still in its log: a big table, so
  // that the log holds pages far beyond the size of a new empty database.
  void OldDatabaseWithItsLog(sqlite3** keep_open) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db, "PRAGMA wal_autocheckpoint=0");
    Exec(db, "CREATE TABLE old_rows (a INTEGER PRIMARY KEY, b TEXT)");
    Exec(db,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
         "INSERT INTO old_rows SELECT i, printf('%0200d', i) FROM n");
    ASSERT_TRUE(fs::exists(path_ + "-wal"));
    *keep_open = db;
  }
  // Names in dir_ other than the database and its own side files.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      if (name != "erp.db" && name != "data.json") out.push_back(name);
    }
    return out;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(InitDbTest, TheLogOfADeletedDatabaseIsNeverAppliedToTheNewOne) {
  sqlite3* old = nullptr;
  OldDatabaseWithItsLog(&old);
  // The writer dies before a checkpoint: its log and index stay, the database is deleted.
  fs::copy_file(path_ + "-wal", dir_ + "/saved-wal");
  fs::copy_file(path_ + "-shm", dir_ + "/saved-shm");
  sqlite3_close(old);
  fs::remove(path_);
  fs::rename(dir_ + "/saved-wal", path_ + "-wal");
  fs::rename(dir_ + "/saved-shm", path_ + "-shm");

  InitDb(Empty());
  EXPECT_EQ(IntegrityCheck(path_), "ok");
  EXPECT_EQ(ScalarAt(path_, "SELECT count(*) FROM sqlite_master WHERE name = 'old_rows'"), "0");
  EXPECT_EQ(ScalarAt(path_, "SELECT count(*) FROM t_WorkCenter"), "0");
}

TEST_F(InitDbTest, ForceReplacesADatabaseThatAnotherConnectionHasOpen) {
  sqlite3* live = nullptr;
  OldDatabaseWithItsLog(&live);
  InitDbOptions o = Empty();
  o.force = true;
  InitDb(o);
  EXPECT_EQ(IntegrityCheck(path_), "ok");
  EXPECT_EQ(ScalarAt(path_, "SELECT count(*) FROM sqlite_master WHERE name = 'old_rows'"), "0");
  // The open connection sees the new database too, and its closing does not undo it.
  EXPECT_EQ(Scalar(live, "SELECT count(*) FROM t_WorkCenter"), "0");
  sqlite3_close(live);
  EXPECT_EQ(IntegrityCheck(path_), "ok");
  EXPECT_EQ(ScalarAt(path_, "SELECT count(*) FROM t_WorkCenter"), "0");
}

// A database that another process puts at the target after init-db looked (and found nothing)
// keeps its log: the move fails, and the open connection's changes are all there.
TEST_F(InitDbTest, ADatabaseThatAppearsAtTheTargetKeepsItsLog) {
  const std::string built = dir_ + "/built.db";
  {
    InitDbOptions o = Empty();
    o.path = built;
    InitDb(o);
  }
  sqlite3* live = nullptr;
  OldDatabaseWithItsLog(&live);
  ExpectError([&] { schema::PlaceDatabaseFile(built, path_, false); }, _, _, HasSubstr(path_));
  EXPECT_TRUE(fs::exists(path_ + "-wal"));
  EXPECT_TRUE(fs::exists(path_ + "-shm"));
  EXPECT_EQ(Scalar(live, "SELECT count(*) FROM old_rows"), "3000");
  sqlite3_close(live);
  EXPECT_EQ(IntegrityCheck(path_), "ok");
  EXPECT_EQ(ScalarAt(path_, "SELECT count(*) FROM old_rows"), "3000");
}

TEST_F(InitDbTest, ForceOverAFileThatIsNotADatabaseReplacesIt) {
  std::ofstream(path_) << "not a database at all";
  std::ofstream(path_ + "-journal") << "a stale journal";
  InitDbOptions o = Empty();
  o.force = true;
  InitDb(o);
  EXPECT_EQ(IntegrityCheck(path_), "ok");
  EXPECT_FALSE(fs::exists(path_ + "-journal"));
}

TEST_F(InitDbTest, DeeplyNestedDataIsRefusedInOneLineAndLeavesNothing) {
  std::string data = dir_ + "/data.json";
  std::ofstream(data) << "{\"t_WorkCenter\": " << std::string(1000000, '[')
                      << std::string(1000000, ']') << "}";
  InitDbOptions o = Empty();
  o.data_file = data;
  ExpectError([&] { InitDb(o); }, _, _, AllOf(HasSubstr("nest"), Not(HasSubstr("\n"))));
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
}

TEST_F(InitDbTest, TemporaryFilesOfAKilledRunAreCleanedByTheNextOne) {
  // A run that was killed: its temporary database under a process id that no longer runs.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  std::string stale = dir_ + "/.erp.db.tmp-" + std::to_string(child);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::ofstream(stale + suffix) << "x";
  // Another target's temporary file and a live process's file are not ours to remove.
  std::string other = dir_ + "/.other.db.tmp-" + std::to_string(child);
  std::string live = dir_ + "/.erp.db.tmp-" + std::to_string(::getppid());
  std::ofstream(other) << "x";
  std::ofstream(live) << "x";

  InitDb(Empty());
  EXPECT_EQ(IntegrityCheck(path_), "ok");
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(fs::exists(stale + suffix)) << suffix;
  }
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(live));
}

TEST_F(InitDbTest, ASignalDuringTheBuildRemovesTheTemporaryFile) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::remove(path_);
    pid_t child = ::fork();
    if (child == 0) {
      InitDbOptions o;
      o.path = path_;
      o.lines = 5000000;  // long enough to be interrupted
      // The parent sends the signal once the temporary file exists.
      try {
        InitDb(o);
      } catch (...) {
      }
      ::_exit(3);
    }
    std::string tmp = dir_ + "/.erp.db.tmp-" + std::to_string(child);
    for (int i = 0; i < 2000 && !fs::exists(tmp); ++i) ::usleep(5000);
    ASSERT_TRUE(fs::exists(tmp));
    ::kill(child, sig);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
  }
}

}  // namespace
}  // namespace orvo::cli
