// service/statements.h: the SQL texts of the priority service.
//
// Each text is built by appending fixed fragments, most of them followed by CR LF, with the
// conditions that the caller's values select. Client text enters only through QuoteSqlText and
// between single quotes; numbers enter as the decimal text of converted integers; dates as
// "YYYY-MM-DD".
//
// Thread safety: pure functions.
#ifndef ORVO_SERVICE_STATEMENTS_H_
#define ORVO_SERVICE_STATEMENTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/datetime.h"

namespace orvo::service {

// `text` with every single quote doubled; nothing else changes.
std::string QuoteSqlText(std::string_view text);

// The converted values of the work-bill filter.
struct WorkBillFilter {
  int32_t work_centre = 0;  // "FWorkCenterID": a condition when greater than 0
  DateTime plan_start;      // "FPlanStartDate": the day of the window
  bool not_closed = false;  // "NotCloseBill": earlier days too
  int32_t method = -1;      // "Method": the second sort key (-1, 0, 1, 2; any other: none)
  int32_t team = 0;         // "TeamID": a condition when not 0
  int32_t worker = 0;       // "EmpID": a condition when not 0
  int32_t device = 0;       // "DeviceID": a condition when not 0
};

std::string WorkBillSql(const WorkBillFilter& filter);
// The work-bill list's columns, in the order that WorkBillSql names them.
inline constexpr std::string_view kWorkBillColumns[] = {
    "ICMONumber",     "FWorkBillNo",      "FOperNumber",   "FOperName",      "FItemName",
    "FItemNumber",    "FItemShortNumber", "FModel",        "FUnitName",      "FStandUnit",
    "FAuxQtyPlan",    "FAuxQtyRecive",    "FAuxQtyFinish", "FTimeUnit",      "FTimeSetup",
    "FPlanStartDate", "FPlanEndDate",     "FPriority",     "FAuxQtyRemains", "FRemainFTimeRun",
    "FRemainTime",    "FWBInterID",       "FDate",         "FWorkCenter",    "FTeam",
    "FWorker",        "FDevice",          "FQtyDecimal",   "FOperSN"};

// Which of `lines` (at least one) the work-bill list of `filter` shows: the list's joins and
// conditions, its order left out. One column, FWBInterID.
std::string ShownLinesSql(const WorkBillFilter& filter, const std::vector<int32_t>& lines);

// The load of one work centre over `days` days from `first`: a row for each of the centre's
// lines that the work-bill list would show for one of those days (the list's status
// conditions) has FDay (0 for `first`), FTimeUnit (the name of the line's time unit),
// FICMOInterID (its order) and FRemainTime (the list's remaining time). A line of the centre
// and the days whose order the list leaves out (closed, suspended, missing) comes with
// FICMOInterID null; a centre without lines gives one row with FDay null. Every row carries
// the centre's FDayCapacity, FCapacity x FEfficiency; a centre that does not exist gives no row.
std::string WorkCenterLoadSql(int32_t work_centre, const DateTime& first, int32_t days);
// `number` is the caller's Number; the filter row is added when it is not empty.
std::string WorkCenterSql(std::string_view number);
std::string WorkCenterGroupSql(std::string_view number);
std::string TeamSql();
std::string EmployeeSql();
inline constexpr std::string_view kServerDateSql = " SELECT GETDATE() ";

// One record's update statement: three lines, each ended by CR LF.
void AppendPriorityUpdate(std::string& batch, std::string_view priority,
                          std::string_view work_bill_id);

// The checked write. The first statement writes nothing but begins the transaction as a write
// transaction on an engine that decides by the first statement (the read below must not run
// in a read transaction that a later write would have to upgrade).
inline constexpr std::string_view kTakeWriteLockSql =
    " UPDATE SHWorkBillEntry SET FPriority = FPriority WHERE 1 = 0 ";
// The current priorities of `ids` (decimal texts), read under update locks that keep them
// until the transaction ends.
std::string CurrentPrioritiesSql(const std::vector<std::string>& ids);
// Whether the change log exists, without an error when it does not (an error inside the
// write's transaction may end it on a server that aborts transactions on errors): one row,
// null when there is no such table.
inline constexpr std::string_view kPriorityLogExistsSql = " SELECT OBJECT_ID(N't_PriorityLog') ";
// Names the change log's key only, once the log is known to exist: fails when the table is not
// the change log the write can fill.
inline constexpr std::string_view kPriorityLogProbeSql =
    " SELECT FID FROM t_PriorityLog WHERE 1 = 0 ";
// One change-log row, stamped with the server's time; `user` is the user's name as given;
// `save_id` (a decimal text) fills FSaveID when not empty.
void AppendPriorityLog(std::string& batch, std::string_view user, std::string_view work_bill_id,
                       std::string_view old_priority, std::string_view new_priority,
                       std::string_view save_id = {});

// No row, only the change log's columns: whether it has FSaveID (a log made before saves had
// ids does not).
inline constexpr std::string_view kPriorityLogColumnsSql =
    " SELECT * FROM t_PriorityLog WHERE 1 = 0 ";
// The largest row id (no row for an empty log); a new save's id is one above it, so that it
// meets neither a save's id nor the id of a row that counts as its own save. The range lock keeps
// it until the transaction ends, so two writers that log at once take their ids one after the
// other.
inline constexpr std::string_view kLastLogIdSql =
    " SELECT TOP 1 FID FROM t_PriorityLog WITH (UPDLOCK, HOLDLOCK) ORDER BY FID DESC ";

// The devices (machines) a line can be planned on, for the screen's device filter: those not
// deleted, by number.
std::string DeviceSql();

// The last row's id, for a reader that starts at the end (no row for an empty log).
inline constexpr std::string_view kNewestLogIdSql =
    " SELECT TOP 1 FID FROM t_PriorityLog ORDER BY FID DESC ";

// The newest `limit` rows of the change log, newest first; `line` and `since` (a datetime as
// "YYYY-MM-DDTHH:MM:SS", which SQL Server reads alike under every date format) narrow it when
// given. Columns: FTime, FUser, FWBInterID, FOldPriority, FNewPriority, FID, and the row's save
// (FSaveID, or FID for a row without one or a log without the column, `save_ids` false).
std::string PriorityLogSql(std::optional<int32_t> line, std::optional<std::string> since,
                           int32_t limit, bool save_ids);
// The rows of one save, in the order they were written; the same columns.
std::string SaveRowsSql(int32_t save, bool save_ids);
// At most `limit` rows after the row `after`, in the order of their ids; the same columns, then
// the line's FWorkCenterID and FPlanStartDate (null for a line that no longer exists).
std::string LogAfterSql(int32_t after, int32_t limit, bool save_ids);

}  // namespace orvo::service

#endif  // ORVO_SERVICE_STATEMENTS_H_
