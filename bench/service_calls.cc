// The priority service end to end, through the component host, on a generated embedded
// database: the work-bill list (statement, translation, engine, materialised record set) and
// priority updates written in batches inside one transaction.
//
//   bench_service_calls [--benchmark_filter=...]     ORVO_BENCH_DB=path uses an existing file
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvo/brix.h"
#include "orvo/database_file.h"
#include "orvo/host.h"
#include "orvo/service.h"

namespace {

constexpr int64_t kLines = 100000;

const std::string& DatabasePath() {
  static const std::string path = [] {
    if (const char* p = std::getenv("ORVO_BENCH_DB")) return std::string(p);
    std::string p = (std::filesystem::temp_directory_path() /
                     ("orvo-bench-service-" + std::to_string(kLines) + ".db"))
                        .string();
    if (!std::filesystem::exists(p)) {
      orvo::ErpDatabaseOptions o;
      o.path = p;
      o.lines = kLines;
      orvo::CreateErpDatabaseFile(o);
    }
    return p;
  }();
  return path;
}

std::string Dsn() {
  return "ConnectString={Provider=SQLite;Data Source=" + DatabasePath() +
         "};DBMS Name=SQLite;DBMS Version=3;Language=chs";
}

// GetWorkBill for the generator's centre day, the same day only (0) or with earlier days (1).
void BM_GetWorkBill(benchmark::State& state) {
  orvo::Hosted<orvo::PriorityList> list(orvo::kPriorityListProgId);
  auto filter = std::make_shared<orvo::brix::Dictionary>();
  filter->SetValue("FPlanStartDate", "2026-12-18");
  filter->SetValue("NotCloseBill", state.range(0) == 1);
  filter->SetValue("Method", -1);
  const std::string dsn = Dsn();
  int64_t rows = 0;
  for (auto _ : state) {
    std::string msg;
    auto rs = std::dynamic_pointer_cast<orvo::Recordset>(
        list.Call([&](orvo::PriorityList& l) { return l.GetWorkBill(dsn, filter, &msg); }));
    if (!rs) {
      state.SkipWithError(msg.c_str());
      return;
    }
    rows = rs->record_count();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["us_per_row"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GetWorkBill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// UpdatePriority with N records: ceil(72 N / 1000) batches, one transaction.
void BM_UpdatePriority(benchmark::State& state) {
  orvo::Hosted<orvo::PriorityAction> action(orvo::kPriorityActionProgId);
  auto records = std::make_shared<orvo::brix::Vector>();
  for (int64_t i = 0; i < state.range(0); ++i) {
    auto record = std::make_shared<orvo::brix::Dictionary>();
    record->SetValue("FWBInterID", static_cast<int32_t>(1 + i));
    record->SetValue("FPriority", static_cast<int32_t>(i % 9));
    records->Add(orvo::Variant(record));
  }
  const std::string dsn = Dsn();
  for (auto _ : state) {
    std::string msg;
    if (!action.Call(
            [&](orvo::PriorityAction& a) { return a.UpdatePriority(dsn, records, &msg); })) {
      state.SkipWithError(msg.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdatePriority)->Arg(1)->Arg(20)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
