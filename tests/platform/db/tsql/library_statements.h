// library_statements.h: the library's statements for the dialect's tests, taken from the
// service itself (service/statements.h), so that the dialect is tested on the very characters
// it receives and a change to a statement reaches these tests without a second copy.
//
// The data source's few statements are written where it opens a connection; they are repeated
// here as they stand there.
#ifndef ORVO_TESTS_PLATFORM_DB_TSQL_LIBRARY_STATEMENTS_H_
#define ORVO_TESTS_PLATFORM_DB_TSQL_LIBRARY_STATEMENTS_H_

#include <string>
#include <string_view>

#include "orvo/datetime.h"
#include "service/statements.h"

namespace orvo::db::tsql::testing {

using service::EmployeeSql;
using service::kWorkBillColumns;
using service::TeamSql;
using service::WorkBillFilter;
using service::WorkBillSql;
using service::WorkCenterGroupSql;
using service::WorkCenterSql;

inline const std::string kServerDateSql{service::kServerDateSql};

inline DateTime Day(std::string_view text) { return *DateTime::Parse(text); }

// The work-bill filter the list cases start from: the fixtures' day, every optional condition
// off and no second sort key.
inline WorkBillFilter Bills(std::string_view day = "2026-12-18") {
  WorkBillFilter f;
  f.plan_start = Day(day);
  f.method = 5;
  return f;
}

// One record of the priority update, as the service appends it to its batch.
inline std::string PriorityUpdateSql(std::string_view priority, std::string_view id) {
  std::string batch;
  service::AppendPriorityUpdate(batch, priority, id);
  return batch;
}

inline constexpr const char* kReadCommittedSql = "SET TRANSACTION ISOLATION LEVEL READ COMMITTED";
inline constexpr const char* kReadUncommittedSql =
    "SET TRANSACTION ISOLATION LEVEL READ UnCOMMITTED";
inline constexpr const char* kSupportedProcSql = "SELECT FProcName FROM t_SupportedProc";
inline constexpr const char* kDataTypeInfoSql = "select * from t_DataTypeInfo";

}  // namespace orvo::db::tsql::testing

#endif  // ORVO_TESTS_PLATFORM_DB_TSQL_LIBRARY_STATEMENTS_H_
