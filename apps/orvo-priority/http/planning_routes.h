// http/planning_routes.h: the planning help of the HTTP service, a suggested order and a work
// centre's load. Each route reads its input strictly (request_input.h's rules: unknown or
// repeated parameters and members, dates that are no real day, numbers that are not whole or out
// of range give 400), calls the service and gives the answer for the server to send.
//
//   POST /api/suggest {"date": "YYYY-MM-DD", "workCentre": N, "lines": [FWBInterID, ...],
//        "pinned": [FWBInterID, ...]}
//        -> {"order": [...], "late": N, "lateBefore": N, "optimal": true|false}
//        The lines' remaining times and planned ends are those of the work-bill list of that
//        centre for that day and the open lines of earlier days; the timeline starts at the
//        day's beginning, or at the database server's time now when that is on the day. 400
//        with "duplicates" for a line given twice; 400 for a pinned line that is not among the
//        lines; 422 with "unknown" for lines that the list does not hold.
//   GET  /api/load?date=YYYY-MM-DD&workCentre=N[&days=14]
//        -> {"days": [{"date", "load", "capacity"}, ...]} in hours; 404 for a work centre that
//        does not exist.
//   POST /api/undo {"save": ID, "dryRun": false}
//        -> {"updated": N, "save": ID of the undo}; with "dryRun": true {"dryRun": true, "lines":
//        [{"FWBInterID", "current", "FPriority"}]}. Gives the save's lines back the priorities
//        they had before it, provided they still hold those it gave them: 409 with "conflicts"
//        otherwise, 422 with "unknown" for its lines that no longer exist, 404 for a save that
//        the change log does not hold (or no change log); a deadlock, a lock timeout or a lost
//        connection that stays after the undo was made again is 503 {"error", "transient":
//        true} with Retry-After. The undo is logged under `user`.
//
// Thread safety: functions without shared state; each call makes its own service objects.
#ifndef ORVO_APPS_ORVO_PRIORITY_HTTP_PLANNING_ROUTES_H_
#define ORVO_APPS_ORVO_PRIORITY_HTTP_PLANNING_ROUTES_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "http/request_input.h"

namespace orvo::http {

// The refusal of a route that reads the change log where the database has none (404).
inline constexpr const char* kNoPriorityLogText =
    "数据库中没有任务优先级修改记录表 t_PriorityLog。新的嵌入式数据库由 "
    "orvo-priority init-db 建立；SQL Server 上请执行 "
    "resources/schema/erp-sqlserver.sql 中建立 t_PriorityLog 的语句。";

// A 503 is a transient failure of the database: the answer says when to try again.
struct RouteAnswer {
  int status = 200;
  nlohmann::json body;
  // The service failed (500): body holds {"error": its message}, not yet freed of secrets.
  bool service_failure = false;
};

// Raise ApiError for input at fault; `dsn` carries the request's language.
RouteAnswer SuggestRoute(const Params& params, std::string_view body, const std::string& dsn);
RouteAnswer LoadRoute(const Params& params, const std::string& dsn);
RouteAnswer UndoRoute(const Params& params, std::string_view body, const std::string& dsn,
                      const std::string& user);

// The inputs as read, for the tests of the readers.
struct SuggestRequest {
  DateTime date;
  int32_t work_centre = 0;
  std::vector<int32_t> lines;
  std::vector<int32_t> pinned;
};
SuggestRequest ReadSuggestRequest(std::string_view body);

struct LoadQuery {
  DateTime date;
  int32_t work_centre = 0;
  int32_t days = 14;
};
LoadQuery ReadLoadQuery(const Params& params);

struct UndoRequest {
  int32_t save = 0;
  bool dry_run = false;
};
UndoRequest ReadUndoRequest(std::string_view body);

}  // namespace orvo::http

#endif  // ORVO_APPS_ORVO_PRIORITY_HTTP_PLANNING_ROUTES_H_
