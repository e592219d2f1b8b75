// All or nothing under I/O faults: every write, sync and lock of a priority update and of init-db
// is failed in turn (support/fault_vfs.h). Whatever call fails, the database is afterwards either
// exactly as before or exactly as after, the engine's integrity check passes, and a change that
// did not happen is reported as a failure.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "dsn.h"
#include "init_db.h"
#include "orvo/brix.h"
#include "orvo/error.h"
#include "service_calls.h"
#include "support/fault_vfs.h"

namespace orvo::cli {
namespace {

namespace fs = std::filesystem;
using orvo::testing::FaultVfs;

// Enough to reach every counted call of the operations below, with room to spare.
constexpr int64_t kMaxCalls = 5000;

// Opens `path` with the engine's own VFS, past the fault-injecting one.
sqlite3* OpenPlain(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, "unix");
  return db;
}

std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = OpenPlain(path);
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK) {
    out = sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) out += (const char*)sqlite3_column_text(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Every line's priority, or the tables of a file that has no lines table.
std::map<int, int> Priorities(const std::string& path) {
  sqlite3* db = OpenPlain(path);
  sqlite3_stmt* st = nullptr;
  std::map<int, int> out;
  if (sqlite3_prepare_v2(db, "SELECT FWBInterID, FPriority FROM SHWorkBillEntry", -1, &st,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      out[sqlite3_column_int(st, 0)] = sqlite3_column_int(st, 1);
    }
  } else {
    out[-1] = -1;  // no such table
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

void RemoveDatabase(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path + suffix);
}

class FaultInjectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FaultVfs::Install().Disarm();
    dir_ = new std::string(::testing::TempDir() + "orvo_faults_" + std::to_string(::getpid()));
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    // Lines 1000 and up have four-digit numbers: with three-digit priorities, 30 records make
    // three batches of the plain update (14, 14 and 2).
    InitDbOptions o;
    o.path = *dir_ + "/template.db";
    o.lines = 1100;
    o.seed = 3;
    o.date = DateTime::FromCivil(2026, 3, 2);
    InitDb(o);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  void TearDown() override { FaultVfs::Install().Disarm(); }

  static std::string Template() { return *dir_ + "/template.db"; }

  // Runs `operation` on a fresh copy of the template with the Nth call failing, for every N,
  // and checks the outcome each time. `operation` returns whether it reported success.
  template <class Operation>
  void ForEveryFault(const std::map<int, int>& after, Operation operation) {
    const std::map<int, int> before = Priorities(Template());
    ASSERT_NE(before, after);
    const std::string work = *dir_ + "/work.db";
    FaultVfs& vfs = FaultVfs::Install();
    int64_t n = 1;
    for (; n <= kMaxCalls; ++n) {
      SCOPED_TRACE("failing call " + std::to_string(n));
      RemoveDatabase(work);
      fs::copy_file(Template(), work);
      vfs.Arm(n);
      const bool ok = operation(work);
      const bool fired = vfs.fired();
      vfs.Disarm();
      EXPECT_EQ(IntegrityCheck(work), "ok");
      const std::map<int, int> now = Priorities(work);
      EXPECT_TRUE(now == before || now == after);
      if (ok) {
        EXPECT_EQ(now, after) << "success reported, change missing";
      }
      if (fired && now == before) {
        EXPECT_FALSE(ok) << "nothing written, no failure reported";
      }
      if (!fired) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(now, after);
        break;
      }
      if (::testing::Test::HasFailure()) break;
    }
    RecordProperty("faults_injected", static_cast<int>(n - 1));
    EXPECT_LT(n, kMaxCalls) << "the operation never ran to its end";
    EXPECT_GT(n, 10) << "too few calls counted: is the fault-injecting VFS in use?";
  }

  static std::string* dir_;
};

std::string* FaultInjectionTest::dir_ = nullptr;

std::string Dsn(const std::string& path) { return EmbeddedDsn(path, sqlite3_libversion()); }

TEST_F(FaultInjectionTest, PriorityUpdateInThreeBatchesIsAllOrNothing) {
  std::map<int, int> after = Priorities(Template());
  auto records = std::make_shared<brix::Vector>();
  for (int id = 1000; id < 1030; ++id) {
    auto record = std::make_shared<brix::Dictionary>();
    record->SetValue("FWBInterID", Variant(id));
    record->SetValue("FPriority", Variant(500 + id % 100));
    records->Add(Variant(ObjectRef(record)));
    after[id] = 500 + id % 100;
  }
  ForEveryFault(after,
                [&](const std::string& path) { return CallSetPriorities(Dsn(path), records).ok; });
}

TEST_F(FaultInjectionTest, CheckedPriorityChangeIsAllOrNothing) {
  std::map<int, int> after = Priorities(Template());
  std::vector<PriorityLine> lines;
  for (int id = 1000; id < 1030; ++id) {
    lines.push_back({id, 600 + id % 100, std::nullopt});
    after[id] = 600 + id % 100;
  }
  ForEveryFault(after, [&](const std::string& path) {
    PriorityChangeResult change;
    ServiceResult r = CallChangePriorities(Dsn(path), lines, "planner", false, change);
    EXPECT_EQ(r.ok, r.message.empty()) << r.message;
    return r.ok;
  });
}

// init-db over an existing database (--force) and onto a free name: the target holds the old
// database or the complete new one, never a mix, and no temporary file stays behind.
TEST_F(FaultInjectionTest, InitDbIsAllOrNothing) {
  FaultVfs& vfs = FaultVfs::Install();
  const std::string target = *dir_ + "/target.db";
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "--force over a database" : "a new file");
    int64_t n = 1;
    for (; n <= kMaxCalls; ++n) {
      SCOPED_TRACE("failing call " + std::to_string(n));
      RemoveDatabase(target);
      if (force) fs::copy_file(Template(), target);
      InitDbOptions o;
      o.path = target;
      o.empty = true;
      o.force = force;
      vfs.Arm(n);
      bool ok = true;
      std::string reason;
      try {
        InitDb(o);
      } catch (const Error& e) {
        ok = false;
        reason = e.description();
      }
      const bool fired = vfs.fired();
      vfs.Disarm();
      if (!ok) {
        EXPECT_FALSE(reason.empty());
      }
      for (const auto& entry : fs::directory_iterator(*dir_)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
            << "left behind: " << entry.path();
      }
      if (!fs::exists(target)) {
        EXPECT_FALSE(force) << "the old database is gone";
        EXPECT_FALSE(ok) << "success reported without a file";
      } else {
        EXPECT_EQ(IntegrityCheck(target), "ok");
        const std::map<int, int> now = Priorities(target);
        const bool is_new = now.empty();  // the empty schema has the table and no lines
        EXPECT_TRUE(is_new || (force && now == Priorities(Template())));
        // Success and the new database go together: a failure leaves the target as it was.
        EXPECT_EQ(ok, is_new);
      }
      if (!fired) {
        EXPECT_TRUE(ok) << reason;
        break;
      }
      if (::testing::Test::HasFailure()) break;
    }
    RecordProperty(force ? "faults_injected_force" : "faults_injected_new",
                   static_cast<int>(n - 1));
    EXPECT_LT(n, kMaxCalls);
    EXPECT_GT(n, 10);
  }
}

}  // namespace
}  // namespace orvo::cli
