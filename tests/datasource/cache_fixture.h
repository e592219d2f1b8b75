// datasource/cache_fixture.h: what the tests of the capability cache, the data type catalog
// and the error report share.
//
// The caches live in process-wide groups that are never emptied, so every test names its own
// DBMS (UniqueDbmsName) and gets groups of its own. Databases are real embedded files;
// CountingProvider stands in front of the embedded provider under the Provider name "counting"
// to count the sessions that the caches open, to slow them down, to change the provider
// properties they report, or to fail them.
#ifndef ORVO_TESTS_DATASOURCE_CACHE_FIXTURE_H_
#define ORVO_TESTS_DATASOURCE_CACHE_FIXTURE_H_

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "datasource/data_source.h"
#include "gtest/gtest.h"
#include "parse/cparse.h"
#include "platform/brix/brix.h"
#include "platform/db/connection.h"
#include "platform/db/sqlite/sqlite_provider.h"
#include "platform/db/temp_files.h"
#include "platform/errorhandle/check_ado_error.h"
#include "platform/host/spm.h"
#include "support/scripted_provider.h"

namespace orvo::testing {

inline bool MatchesCounting(std::string_view lower) { return lower == "counting"; }

// A DBMS name no other test uses, so that its groups are new.
inline std::string UniqueDbmsName() {
  static std::atomic<int> n{0};
  return std::string("TestDBMS-") +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
         std::to_string(++n);
}

inline std::shared_ptr<CDataSource> MakeDataSource(const std::string& dsn) {
  auto parser = std::make_shared<CParse>();
  parser->ParseString(dsn);
  auto ds = std::make_shared<CDataSource>();
  ds->SetParseObject(parser);
  return ds;
}

// Runs the statements of `sql` (plain SQLite, separated by ";", none inside a literal) one by
// one on the database file at `path`: the embedded engine prepares a whole batch before it
// runs any of it, so a table must exist before the batch that fills it.
inline void RunSql(const std::string& path, const std::string& sql) {
  db::Connection c;
  c.Open("Provider=SQLite;Data Source=" + path);
  size_t start = 0;
  while (start < sql.size()) {
    size_t end = sql.find(';', start);
    if (end == std::string::npos) end = sql.size();
    const std::string statement = sql.substr(start, end - start);
    if (statement.find_first_not_of(" \r\n\t") != std::string::npos) c.Execute(statement);
    start = end + 1;
  }
  c.Close();
}

inline std::shared_ptr<host::SharedPropertyGroup> Group(const std::string& name) {
  return host::SharedPropertyGroupManager().Group(name);
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::RegisterSqliteProvider();
    host::RegisterHostComponents();
    brix::RegisterBrixComponents();
    errorhandle::RegisterErrorHandleComponents();
    dbms_ = UniqueDbmsName();
  }
  // A new empty database file.
  std::string NewDatabase(const std::string& name) {
    std::string path = dir_.File(name);
    std::ofstream(path).flush();
    return path;
  }
  // sDsn for `path` through the counting provider, with this test's DBMS name.
  std::string Dsn(const std::string& path, const std::string& version = "08.00") const {
    return "ConnectString={Provider=counting;Data Source=" + path + "};DBMS Name=" + dbms_ +
           ";DBMS Version=" + version + ";Language=chs";
  }

  TempDir dir_;
  std::string dbms_;
  // The "counting" provider: the embedded engine, counted; it can wait, refuse, and report
  // provider properties of the test's choosing.
  Script knobs_;
  db::ProviderRegistry::Override counting_{
      &MatchesCounting, std::make_shared<ScriptedProvider>(
                            knobs_, std::make_shared<db::SqliteProvider>(), "Counting")};
};

}  // namespace orvo::testing

#endif  // ORVO_TESTS_DATASOURCE_CACHE_FIXTURE_H_
