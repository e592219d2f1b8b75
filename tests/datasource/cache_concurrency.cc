// Many threads reading the capability cache and the data type catalog at once while the
// caches are being filled (run under ThreadSanitizer by `make tsan`).
#include <thread>
#include <vector>

#include "cache_fixture.h"

namespace orvo::testing {
namespace {

constexpr int kThreads = 12;

class CacheConcurrencyTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    db_ = NewDatabase("erp.db");
    RunSql(db_,
           "CREATE TABLE t_SupportedProc (FProcName TEXT);"
           "INSERT INTO t_SupportedProc VALUES ('p_GetWorkBill');"
           "CREATE TABLE t_DataTypeInfo (FDataType INTEGER, FTypeName TEXT, FMaxPrecision "
           "INTEGER, FMinScale INTEGER, FMaxScale INTEGER, FActualType INTEGER, FActualSize "
           "INTEGER, FBindType INTEGER);"
           "INSERT INTO t_DataTypeInfo VALUES (1, 'int', NULL, NULL, NULL, 3, 4, 3);"
           "INSERT INTO t_DataTypeInfo VALUES (2, 'decimal', 38, 0, 38, 131, NULL, 14);"
           "INSERT INTO t_DataTypeInfo VALUES (3, 'nvarchar() collate X', 4000, NULL, NULL, 202, "
           "NULL, 202)");
    // Slow connections keep the loads in progress while the other threads arrive.
    knobs_.open_delay_ms = 150;
  }

  // Starts every thread at once and joins them.
  template <class Body>
  void RunAll(Body body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready < kThreads) std::this_thread::yield();
        body(t);
      });
    }
    for (auto& th : threads) th.join();
  }

  std::string db_;
};

// Every thread finds the catalog complete, although only one of them read the table.
TEST_F(CacheConcurrencyTest, CatalogLookupsWaitForTheLoadInProgress) {
  std::atomic<int> wrong{0}, failed{0};
  RunAll([&](int t) {
    try {
      auto ds = MakeDataSource(Dsn(db_));
      for (int i = 0; i < 50; ++i) {
        int32_t p = 18 + t % 5, s = 40, at = 0, as = 0, bt = 0;
        if (ds->GetTypeName(2, p, s, at, as, bt) !=
                "decimal(" + std::to_string(18 + t % 5) + ",38)" ||
            at != 131 || bt != 14) {
          ++wrong;
        }
        if (ds->GetBindType(3) != 202 || ds->GetBindType(1) != 3) ++wrong;
      }
    } catch (const Error& e) {
      ++failed;
    }
  });
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(knobs_.opens, 1);
}

// A failing load on many threads at once: each waiter, finding no mark, tries the load itself
// in turn, and all of them report the database's error; none finds a half-empty catalog.
TEST_F(CacheConcurrencyTest, CatalogLoadFailingUnderManyThreads) {
  knobs_.refuse_open = true;
  knobs_.open_delay_ms = 20;
  std::atomic<int> errors{0};
  RunAll([&](int) {
    auto ds = MakeDataSource(Dsn(db_, "refused"));
    try {
      ds->GetBindType(1);
    } catch (const Error& e) {
      if (e.description() == "the server refused the login") ++errors;
    }
  });
  EXPECT_EQ(errors, kThreads);
  EXPECT_EQ(knobs_.opens, kThreads);
}

// Readers of the capability cache while fills are under way: every answer is a complete one;
// the shared dictionary of procedures is read by all threads at once.
TEST_F(CacheConcurrencyTest, CapabilityReadersDuringFills) {
  std::atomic<int> wrong{0}, failed{0};
  RunAll([&](int t) {
    try {
      auto ds = MakeDataSource(Dsn(db_));
      for (int i = 0; i < 50; ++i) {
        if (!ds->ProcSupported("p_GetWorkBill") || ds->ProcSupported("p_Other")) ++wrong;
        if (!ds->IEF() || !ds->LikeEscapeClause() || ds->DBMSVersion().empty()) ++wrong;
      }
    } catch (const Error& e) {
      ++failed;
    }
  });
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(failed, 0);
  // Threads that found the group incomplete at once each filled it; later reads ask nobody.
  EXPECT_GE(knobs_.opens, 1);
  EXPECT_LE(knobs_.opens, kThreads);
}

}  // namespace
}  // namespace orvo::testing
