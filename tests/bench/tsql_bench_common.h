// tsql_bench_common.h: shared pieces of the T-SQL dialect's benchmarks: the work-bill list as
// the service sends it, and a schema catalog read from an embedded database's orvo_columns.
#ifndef ORVO_BENCH_TSQL_BENCH_COMMON_H_
#define ORVO_BENCH_TSQL_BENCH_COMMON_H_

#include <sqlite3.h>
#include <strings.h>

#include <map>
#include <string>
#include <vector>

#include "baseline/work_bill_joins.h"
#include "platform/db/dialect.h"
#include "service/statements.h"

namespace orvo::bench {

// The work-bill list exactly as the service builds it.
inline std::string WorkBillSql(const std::string& date, bool not_close_bill, int method) {
  // The date must be a text that DateTime::Parse accepts, because the result is dereferenced at
  // once.
  service::WorkBillFilter filter;
  filter.plan_start = *DateTime::Parse(date);
  filter.not_closed = not_close_bill;
  filter.method = method;
  return service::WorkBillSql(filter);
}

// The same list as someone would write it for SQLite by hand: binary floating point, date()
// for the day window.
inline std::string HandWrittenWorkBillSql(bool not_close_bill, int method) {
  // The casts to REAL make the comparisons numeric even for quantities stored as text, where '10'
  // would sort before '9'. For FRemainTime, take setup 5, run time 2, plan 10, finish 3 and work
  // quantity 4: 7 / 4 is cut to 1, plus 1 makes 2 batches, so 5 + 2 * 2 = 9. With work quantity 0
  // each piece counts by itself: 5 + 2 * 7 = 19.
  std::string s =
      "SELECT t1.FBillNo AS ICMONumber, t3.FWorkBillNO AS FWorkBillNo, t7.FID AS FOperNumber, "
      "t7.FName AS FOperName, t4.FName AS FItemName, t4.FNumber AS FItemNumber, "
      "t4.FShortNumber AS FItemShortNumber, t4.FModel AS FModel, t6.FName AS FUnitName, "
      "t9.FName AS FStandUnit, t3.FAuxQtyPlan, t3.FAuxQtyRecive, t3.FAuxQtyFinish, "
      "t8.FName AS FTimeUnit, "
      "CASE WHEN CAST(t3.FAuxQtyPlan AS REAL) < CAST(t3.FAuxQtyFinish AS REAL) THEN 0 ELSE "
      "t3.FTimeSetup END AS FTimeSetup, "
      "t3.FPlanStartDate, t3.FPlanEndDate, t3.FPriority, "
      "CASE WHEN CAST(t3.FAuxQtyPlan AS REAL) < CAST(t3.FAuxQtyFinish AS REAL) THEN 0 ELSE "
      "t3.FAuxQtyPlan - t3.FAuxQtyFinish END AS FAuxQtyRemains, "
      "CASE WHEN CAST(t3.FAuxQtyPlan AS REAL) < CAST(t3.FAuxQtyFinish AS REAL) THEN 0 ELSE "
      "round(ceil(t3.FTimeRun * t6.FCoefficient * (t3.FAuxQtyPlan - t3.FAuxQtyFinish) / "
      "(CASE WHEN CAST(t3.FWorkQty AS REAL) = 0 THEN 1 ELSE t3.FWorkQty END)), 2) END AS "
      "FRemainFTimeRun, "
      "CASE WHEN CAST(t3.FAuxQtyPlan AS REAL) < CAST(t3.FAuxQtyFinish AS REAL) THEN 0 ELSE "
      "t3.FTimeSetup + t3.FTimeRun * (CASE WHEN CAST(t3.FWorkQty AS REAL) = 0 THEN t3.FAuxQtyPlan "
      "- t3.FAuxQtyFinish "
      "ELSE CAST((t3.FAuxQtyPlan - t3.FAuxQtyFinish) / t3.FWorkQty AS INTEGER) + 1 END) END AS "
      "FRemainTime, "
      "t3.FWBInterID, date(t2.FDate) || ' 00:00:00.000' AS FDate, t10.FName AS FWorkCenter, "
      "t11.FName AS FTeam, t12.FName AS FWorker, t13.FName AS FDevice, t4.FQtyDecimal, "
      "t3.FOperSN " WORK_BILL_FROM
      "WHERE t3.FStatus = 1 AND t1.FStatus IN (1,2) AND t1.FSuspend = 0 AND ";
  // Either form has one placeholder, the day to bind. date() drops the time, so a bill planned for
  // 08:30 still falls on its day.
  s += not_close_bill ? "date(t3.FPlanStartDate) <= ?" : "date(t3.FPlanStartDate) = ?";
  s += " ORDER BY t3.FPlanStartDate";
  // The start date leads the order, so the method only settles ties; values other than 0 and -1
  // add no second key.
  if (method == 0) s += ", FRemainTime";
  if (method == -1) s += ", t3.FPriority";
  return s;
}

// The declared types of an embedded database's columns (its orvo_columns table).
class ColumnsCatalog : public db::SchemaCatalog {
 public:
  // Copies the whole table into memory, so the connection is not needed afterwards. If the
  // statement cannot be prepared, stmt stays null, the loop is skipped and the catalog is empty.
  explicit ColumnsCatalog(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT lower(table_name), column_name, sql_type FROM orvo_columns ORDER BY "
                       "table_name, ordinal",
                       -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      // SQLite's text pointers last only until the next step, so the strings must be copied here.
      tables_[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))].push_back(
          {reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
           reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2))});
    }
    sqlite3_finalize(stmt);
  }
  std::optional<std::string> ColumnType(std::string_view table,
                                        std::string_view column) const override {
    auto it = tables_.find(Lower(table));
    if (it == tables_.end()) return std::nullopt;
    for (const auto& [name, type] : it->second) {
      // The sizes are compared first, since strncasecmp alone would take FName for the start of
      // FNameEx, and a string_view need not end in a null byte.
      if (name.size() == column.size() && strncasecmp(name.data(), column.data(), name.size()) == 0)
        return type;
    }
    return std::nullopt;
  }
  // Names keep their stored letter case and ordinal order; an unknown table gives an empty list.
  std::vector<std::string> Columns(std::string_view table) const override {
    std::vector<std::string> out;
    auto it = tables_.find(Lower(table));
    if (it != tables_.end()) {
      for (const auto& c : it->second) out.push_back(c.first);
    }
    return out;
  }

 private:
  static std::string Lower(std::string_view s) {
    std::string l(s);
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
  }
  // Keyed by table name in lower case, so lookups must go through Lower. Each entry holds column
  // name and type, in ordinal order.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> tables_;
};

}  // namespace orvo::bench

#endif  // ORVO_BENCH_TSQL_BENCH_COMMON_H_
