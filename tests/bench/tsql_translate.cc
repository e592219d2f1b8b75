// Benchmarks of the T-SQL dialect: translating the work-bill list with and without the cache,
// and running it over a generated database of 100,000 work-bill lines against the same list
// written by hand for SQLite.
//
//   bench_tsql_translate [--lines=N] [benchmark flags]
// The database is generated once into the system's temporary directory (ORVO_BENCH_DB names
// another file to use).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/db/tsql/tsql_dialect.h"
#include "schema/generator.h"
#include "tsql_bench_common.h"

namespace {

int64_t g_lines = 100000;

const std::string& DatabasePath() {
  static const std::string path = [] {
    if (const char* p = std::getenv("ORVO_BENCH_DB")) return std::string(p);
    std::string p = (std::filesystem::temp_directory_path() /
                     ("orvo-bench-tsql-" + std::to_string(g_lines) + ".db"))
                        .string();
    if (!std::filesystem::exists(p)) {
      orvo::schema::GenerateOptions o;
      o.path = p;
      o.lines = g_lines;
      orvo::schema::CreateErpDatabase(o);
    }
    return p;
  }();
  return path;
}

sqlite3* Database() {
  static sqlite3* db = [] {
    sqlite3* h = nullptr;
    sqlite3_open_v2(DatabasePath().c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    orvo::db::RegisterTsqlSqliteFunctions(h);
    return h;
  }();
  return db;
}

const orvo::bench::ColumnsCatalog& Catalog() {
  static const orvo::bench::ColumnsCatalog catalog(Database());
  return catalog;
}

// Prepares, binds and steps through every row, reading every column as SQLite gives it.
int64_t RunQuery(const std::string& sql, const std::vector<orvo::Variant>& params) {
  sqlite3* db = Database();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
  for (size_t i = 0; i < params.size(); ++i) {
    // The translation binds integers as integers and everything else as text.
    if (params[i].type() == orvo::VarType::kInt64) {
      sqlite3_bind_int64(stmt, static_cast<int>(i + 1), params[i].ToInt64());
    } else {
      const std::string text = params[i].ToText();
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
    }
  }
  int64_t rows = 0;
  size_t bytes = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c)
      bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, c));
  }
  sqlite3_finalize(stmt);
  benchmark::DoNotOptimize(bytes);
  return rows;
}

void BM_TranslateUncached(benchmark::State& state) {
  orvo::db::TsqlDialect dialect;
  const std::string sql = orvo::bench::WorkBillSql("2026-12-18", true, 0);
  for (auto _ : state) benchmark::DoNotOptimize(dialect.TranslateUncached(sql, Catalog()));
}
BENCHMARK(BM_TranslateUncached);

void BM_TranslateCached(benchmark::State& state) {
  orvo::db::TsqlDialect dialect;
  const std::string sql = orvo::bench::WorkBillSql("2026-12-18", true, 0);
  dialect.TranslateBatch(sql, Catalog());
  for (auto _ : state) benchmark::DoNotOptimize(dialect.TranslateBatch(sql, Catalog()));
}
BENCHMARK(BM_TranslateCached);

// The same, with a catalog that names its schema (as a provider's catalog can): no check of
// what the cached translation read.
class FingerprintedCatalog : public orvo::db::SchemaCatalog {
 public:
  std::optional<std::string> ColumnType(std::string_view t, std::string_view c) const override {
    return Catalog().ColumnType(t, c);
  }
  std::vector<std::string> Columns(std::string_view t) const override {
    return Catalog().Columns(t);
  }
  std::string Fingerprint() const override { return "bench"; }
};

void BM_TranslateCachedFingerprint(benchmark::State& state) {
  orvo::db::TsqlDialect dialect;
  FingerprintedCatalog catalog;
  const std::string sql = orvo::bench::WorkBillSql("2026-12-18", true, 0);
  dialect.TranslateBatch(sql, catalog);
  for (auto _ : state) benchmark::DoNotOptimize(dialect.TranslateBatch(sql, catalog));
}
BENCHMARK(BM_TranslateCachedFingerprint);

void BM_TranslateBatchOfUpdates(benchmark::State& state) {
  orvo::db::TsqlDialect dialect;
  std::string batch;
  for (int i = 0; i < 14; ++i) {
    batch += " UPDATE SHWorkBillEntry \r\n SET FPriority = " + std::to_string(i % 10) +
             "\r\n WHERE FWBInterID = " + std::to_string(1000 + i) + "\r\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(dialect.TranslateUncached(batch, Catalog()));
}
BENCHMARK(BM_TranslateBatchOfUpdates);

// The work-bill list, translated, over the generated database. Arg: 1 with the earlier days
// ("NotCloseBill"), 0 for one day.
void BM_WorkBillTranslated(benchmark::State& state) {
  orvo::db::TsqlDialect dialect;
  const auto ts = dialect.TranslateBatch(
      orvo::bench::WorkBillSql("2026-12-18", state.range(0) != 0, 0), Catalog());
  int64_t rows = 0;
  for (auto _ : state) rows = RunQuery(ts[0].sql, ts[0].parameters);
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_WorkBillTranslated)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WorkBillHandWritten(benchmark::State& state) {
  const std::string sql = orvo::bench::HandWrittenWorkBillSql(state.range(0) != 0, 0);
  int64_t rows = 0;
  for (auto _ : state) rows = RunQuery(sql, {"2026-12-18"});
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_WorkBillHandWritten)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--lines=", 0) == 0) g_lines = std::atoll(argv[i] + 8);
  }
  benchmark::Initialize(&argc, argv);
  DatabasePath();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
