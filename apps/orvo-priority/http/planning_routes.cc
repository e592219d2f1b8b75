/*
 * Answers three planning calls: a suggested order for a centre's lines, a centre's load over some
 * days, and the undoing of a save. Each route checks its parameters and body before it calls the
 * service, so malformed input costs no service call. Refused input leaves through Refuse as a
 * thrown ApiError, while a failed service call is returned as an answer by ServiceFailure. Undo
 * also returns its conflicts, duplicates and unknown lines as answers, with the ids concerned.
 */
#include "http/planning_routes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "orvo/error.h"
#include "orvo/host.h"
#include "orvo/json.h"
#include "orvo/priority_change.h"
#include "orvo/service.h"
#include "orvo/suggest.h"
#include "service_calls.h"

namespace orvo::http {
namespace {

constexpr int32_t kMostDays = 366;
constexpr int64_t kDayMs = 86'400'000;

// Never returns, so code after a check such as "if (!id) Refuse(...)" may dereference the
// optional.
[[noreturn]] void Refuse(std::string key, std::map<std::string, std::string> vars = {},
                         nlohmann::json extra = nlohmann::json::object(), int status = 400) {
  throw ApiError{status, std::move(key), std::move(vars), std::move(extra)};
}

// A whole JSON number from 1 to 2147483647 (an id), or any int32 when `any`.
std::optional<int32_t> Id(const JsonValue& v, bool any) {
  if (v.kind != JsonValue::Kind::kNumber || !v.is_integer_literal()) return std::nullopt;
  int64_t n = 0;
  const char* end = v.text.data() + v.text.size();
  auto [p, ec] = std::from_chars(v.text.data(), end, n);
  // Parsing into 64 bits lets the range test see values just outside int32: 2147483648 parses,
  // then fails here. Longer numbers that overflow int64 are caught by ec.
  if (ec != std::errc() || p != end || n > INT32_MAX || n < (any ? INT32_MIN : 1)) {
    return std::nullopt;
  }
  return static_cast<int32_t>(n);
}

// Accepts zero and negative ids too; whether an id belongs to the list is settled later, in
// SuggestRoute.
std::vector<int32_t> IdArray(const JsonValue& v, const char* name) {
  if (v.kind != JsonValue::Kind::kArray) Refuse("字段 {name} 必须是整数数组", {{"name", name}});
  std::vector<int32_t> ids;
  ids.reserve(v.items.size());
  for (const JsonValue& item : v.items) {
    std::optional<int32_t> id = Id(item, true);
    if (!id) Refuse("字段 {name} 必须是整数数组", {{"name", name}});
    ids.push_back(*id);
  }
  return ids;
}

// The ids given more than once, ascending, each once.
std::vector<int32_t> Repeated(std::vector<int32_t> ids) {
  // Sorts its own copy, so the caller's order survives. From 7, 3, 7, 7 it makes 3, 7, 7, 7, and
  // the test against out.back() reports 7 once.
  std::sort(ids.begin(), ids.end());
  std::vector<int32_t> out;
  for (size_t i = 1; i < ids.size(); ++i) {
    if (ids[i] == ids[i - 1] && (out.empty() || out.back() != ids[i])) out.push_back(ids[i]);
  }
  return out;
}

std::string JoinIds(const std::vector<int32_t>& ids) {
  std::string out;
  for (int32_t id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
  return out;
}

// Naive milliseconds of a date-time: the same scale for every time of one request.
int64_t Milliseconds(const DateTime& t) {
  // Widened before multiplying, because a day serial of 40000 already gives 3,456,000,000,000, far
  // beyond int32.
  return int64_t{t.day_serial()} * kDayMs + t.millisecond_of_day();
}

// The null pointer tells an absent parameter from one given as an empty text.
const std::string* Param(const Params& params, const std::string& name) {
  auto it = params.find(name);
  return it == params.end() ? nullptr : &it->second;
}

// A required parameter that names a work centre: 1 to 2147483647.
int32_t CentreParam(const Params& params) {
  const std::string* text = Param(params, "workCentre");
  if (!text) Refuse("缺少参数 {name}", {{"name", "workCentre"}});
  std::optional<int32_t> v = ParseInt32(*text);
  if (!v || *v < 1)
    Refuse("参数 {name} 必须是 1 到 2147483647 之间的整数", {{"name", "workCentre"}});
  return *v;
}

DateTime DayParam(const Params& params) {
  const std::string* text = Param(params, "date");
  if (!text) Refuse("缺少参数 {name}", {{"name", "date"}});
  std::optional<DateTime> day = ParseDay(*text);
  if (!day) Refuse("参数 {name} 必须是有效的日期 YYYY-MM-DD", {{"name", "date"}});
  return *day;
}

// The only answers here that set the third field are made by this function; the 503 in UndoRoute
// leaves it at its default.
RouteAnswer ServiceFailure(const std::string& message) {
  return {500, nlohmann::json{{"error", message}}, true};
}

}  // namespace

SuggestRequest ReadSuggestRequest(std::string_view body) {
  const JsonValue doc = ReadJsonObject(body);
  SuggestRequest request;
  // Records which fields were present, since a default value in request could not be told from one
  // the client sent.
  std::set<std::string> seen;
  for (const auto& [name, value] : doc.members) {
    seen.insert(name);
    if (name == "date") {
      std::optional<DateTime> day;
      if (value.kind == JsonValue::Kind::kString) day = ParseDay(value.text);
      if (!day) Refuse("字段 {name} 必须是有效的日期 YYYY-MM-DD", {{"name", name}});
      request.date = *day;
    } else if (name == "workCentre") {
      std::optional<int32_t> id = Id(value, false);
      if (!id) Refuse("字段 {name} 必须是 1 到 2147483647 之间的整数", {{"name", name}});
      request.work_centre = *id;
    } else if (name == "lines") {
      request.lines = IdArray(value, "lines");
    } else if (name == "pinned") {
      request.pinned = IdArray(value, "pinned");
    } else {
      Refuse("请求正文中不认识的字段：{name}", {{"name", name}});
    }
  }
  // "pinned" is missing from this list because it is optional; without it the request simply pins
  // nothing.
  for (const char* name : {"date", "workCentre", "lines"}) {
    if (!seen.count(name)) Refuse("请求正文缺少字段 {name}", {{"name", name}});
  }
  for (const std::vector<int32_t>* ids : {&request.lines, &request.pinned}) {
    const std::vector<int32_t> twice = Repeated(*ids);
    if (!twice.empty()) {
      Refuse("以下工序计划行重复给出：{ids}", {{"ids", JoinIds(twice)}}, {{"duplicates", twice}});
    }
  }
  std::vector<int32_t> sorted = request.lines;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int32_t> stray;
  for (int32_t id : request.pinned) {
    if (!std::binary_search(sorted.begin(), sorted.end(), id)) stray.push_back(id);
  }
  if (!stray.empty()) {
    Refuse("以下固定的工序计划行不在 lines 中：{ids}", {{"ids", JoinIds(stray)}},
           {{"pinned", stray}});
  }
  return request;
}

LoadQuery ReadLoadQuery(const Params& params) {
  CheckParams(params, {"date", "workCentre", "days"});
  LoadQuery q;
  q.date = DayParam(params);
  q.work_centre = CentreParam(params);
  // Without the parameter, days keeps the default of LoadQuery.
  if (const std::string* text = Param(params, "days")) {
    std::optional<int32_t> days = ParseInt32(*text);
    if (!days || *days < 1 || *days > kMostDays) {
      Refuse("参数 {name} 必须在 1 到 366 之间", {{"name", "days"}});
    }
    q.days = *days;
  }
  // The last day must still be a date.
  if (q.date.day_serial() + int64_t{q.days} - 1 > DateTime::FromCivil(9999, 12, 31).day_serial()) {
    // The first day counts as one of the days: 9999-12-31 with days = 1 passes, with days = 2 it
    // ends here.
    Refuse("从 date 起的 days 天超出了 9999-12-31");
  }
  return q;
}

RouteAnswer SuggestRoute(const Params& params, std::string_view body, const std::string& dsn) {
  CheckParams(params, {});
  const SuggestRequest request = ReadSuggestRequest(body);

  // The server's own date, not this host's clock, later decides where the suggested order starts.
  cli::ServiceResult now = cli::CallServerDate(dsn);
  if (!now.ok) return ServiceFailure(now.message);
  // The list the page shows for the centre and the day, with the open lines of earlier days,
  // which the page may show too.
  client::WorkBillFilter filter;
  filter.date = request.date;
  filter.work_centre = request.work_centre;
  filter.not_closed = true;
  cli::ServiceResult list = cli::CallWorkBills(dsn, filter);
  if (!list.ok) return ServiceFailure(list.message);

  struct Known {
    int64_t remaining = 0;
    std::optional<int64_t> plan_end;
  };
  std::map<int32_t, Known> known;
  // rs refers to the recordset held by list, so list must live until the rows have been read.
  Recordset& rs = *list.recordset;
  for (; !rs.eof(); rs.MoveNext()) {
    const Variant& id = rs.Value("FWBInterID");
    if (id.is_null()) continue;
    Known k;
    const Variant& time = rs.Value("FRemainTime");
    const Variant& unit = rs.Value("FTimeUnit");
    // A null or negative remaining time counts as no work left.
    const double remaining = time.is_null() ? 0 : std::max(0.0, time.ToDouble());
    const double ms =
        remaining * static_cast<double>(TimeUnitMilliseconds(unit.is_null() ? "" : unit.ToText()));
    // Beyond some 290,000 years a remaining time is as good as endless.
    k.remaining = static_cast<int64_t>(std::llround(std::min(ms, 9.0e18)));
    const Variant& end = rs.Value("FPlanEndDate");
    if (!end.is_null()) k.plan_end = Milliseconds(end.ToDate());
    // emplace keeps the first row when an id occurs more than once.
    known.emplace(id.ToInt32(), k);
  }

  std::vector<int32_t> unknown;
  std::vector<SuggestLine> lines;
  lines.reserve(request.lines.size());
  const std::set<int32_t> pinned(request.pinned.begin(), request.pinned.end());
  // Walks the lines in the client's order, so that lines[i] describes request.lines[i], and
  // gathers every unknown id so that one answer can name them all.
  for (int32_t id : request.lines) {
    auto it = known.find(id);
    if (it == known.end()) {
      unknown.push_back(id);
      continue;
    }
    lines.push_back({it->second.remaining, it->second.plan_end, pinned.count(id) > 0});
  }
  // Must come before SuggestOrder: with an id left out, lines would be shorter than request.lines
  // and the indexes would no longer agree.
  if (!unknown.empty()) {
    Refuse("以下工序计划行不在这个工作中心这一天的列表中：{ids}", {{"ids", JoinIds(unknown)}},
           {{"unknown", unknown}}, 422);
  }

  const int64_t day = Milliseconds(request.date);
  const int64_t server_now = Milliseconds(now.date);
  // On the requested day itself work starts from the server's present time; for a past or future
  // day it starts at the day's beginning. With the server at 14:30 on 5 March, a request for 5
  // March starts at 14:30 and one for 6 March at 00:00 on the 6th. The interval is half open, so
  // the next midnight belongs to the next day.
  const int64_t start = server_now >= day && server_now < day + kDayMs ? server_now : day;
  const SuggestedOrder suggested = SuggestOrder(lines, start);
  nlohmann::json order = nlohmann::json::array();
  // The suggestion holds positions in lines, which are turned back into the client's ids here.
  for (size_t i : suggested.order) order.push_back(request.lines[i]);
  return {200, nlohmann::json{{"order", order},
                              {"late", suggested.late},
                              {"lateBefore", suggested.late_before},
                              {"optimal", suggested.optimal}}};
}

RouteAnswer LoadRoute(const Params& params, const std::string& dsn) {
  const LoadQuery q = ReadLoadQuery(params);
  std::vector<WorkCenterDayLoad> days;
  bool found = false;
  std::string msg;
  bool ok = false;
  try {
    ok = CallHosted<PriorityList>(kPriorityListProgId, [&](PriorityList& l) {
      return l.GetWorkCenterLoad(dsn, q.work_centre, q.date, q.days, days, found, &msg);
    });
  } catch (const Error& e) {
    return ServiceFailure(e.description());
  }
  // Tested before found, which starts as false: the other order would report a failed call as a
  // missing work centre.
  if (!ok) return ServiceFailure(msg);
  if (!found) {
    Refuse("没有这个工作中心：{id}", {{"id", std::to_string(q.work_centre)}},
           nlohmann::json::object(), 404);
  }
  nlohmann::json list = nlohmann::json::array();
  for (const WorkCenterDayLoad& d : days) {
    list.push_back({{"date", d.date.ToDateString()}, {"load", d.load}, {"capacity", d.capacity}});
  }
  return {200, nlohmann::json{{"days", list}}};
}

UndoRequest ReadUndoRequest(std::string_view body) {
  const JsonValue doc = ReadJsonObject(body);
  UndoRequest request;
  // Tells a missing "save" from a given one; "dryRun" may be left out and then keeps the default
  // of UndoRequest.
  bool has_save = false;
  for (const auto& [name, value] : doc.members) {
    if (name == "save") {
      std::optional<int32_t> id = Id(value, false);
      if (!id) Refuse("字段 {name} 必须是 1 到 2147483647 之间的整数", {{"name", name}});
      request.save = *id;
      has_save = true;
    } else if (name == "dryRun") {
      if (value.kind != JsonValue::Kind::kBool) Refuse("dryRun 必须是 true 或 false");
      request.dry_run = value.boolean;
    } else {
      Refuse("请求正文中不认识的字段：{name}", {{"name", name}});
    }
  }
  if (!has_save) Refuse("请求正文缺少字段 {name}", {{"name", "save"}});
  return request;
}

RouteAnswer UndoRoute(const Params& params, std::string_view body, const std::string& dsn,
                      const std::string& user) {
  CheckParams(params, {});
  const UndoRequest request = ReadUndoRequest(body);
  PriorityChangeResult result;
  bool found = false, no_log = false;
  std::string msg;
  bool ok = false;
  try {
    // Inside the try block, so an Error raised while registering also becomes a 500 answer.
    RegisterOrvoMWBPriority();
    ok = UndoSaveRetrying(dsn, request.save, user, request.dry_run, result, found, no_log, &msg);
  } catch (const Error& e) {
    return ServiceFailure(e.description());
  }
  // Comes before the test of found, which starts as false, so a passing failure is not taken for
  // an unknown save.
  if (!ok && result.transient) {
    // A deadlock, a lock timeout or a lost connection, already tried again: nothing written.
    return {503, nlohmann::json{{"error", msg}, {"transient", true}}};
  }
  if (no_log) Refuse(kNoPriorityLogText, {}, nlohmann::json::object(), 404);
  // The empty message marks a save that was not found; a failure that brings a message goes on to
  // the cases below.
  if (!ok && !found && msg.empty()) {
    Refuse("没有这次保存：{id}", {{"id", std::to_string(request.save)}}, nlohmann::json::object(),
           404);
  }
  // A dry run answers with the current and the resulting priority of each line, in place of the
  // count and save id given below.
  if (ok && request.dry_run) {
    nlohmann::json lines = nlohmann::json::array();
    for (const PriorityPreview& p : result.preview) {
      lines.push_back(
          {{"FWBInterID", p.FWBInterID}, {"current", p.current}, {"FPriority", p.FPriority}});
    }
    return {200, nlohmann::json{{"dryRun", true}, {"lines", lines}}};
  }
  if (ok) {
    nlohmann::json answer{{"updated", result.updated}, {"save", nullptr}};
    // Only a positive id is reported: with save = 0 the answer keeps "save": null.
    if (result.save > 0) answer["save"] = result.save;
    return {200, answer};
  }
  nlohmann::json conflicts = nlohmann::json::array();
  for (const PriorityConflict& c : result.conflicts) {
    conflicts.push_back(
        {{"FWBInterID", c.FWBInterID}, {"expected", c.expected}, {"current", c.current}});
  }
  if (!result.duplicates.empty()) {
    return {400, nlohmann::json{{"error", msg}, {"duplicates", result.duplicates}}};
  }
  if (!result.unknown.empty()) {
    return {422, nlohmann::json{{"error", msg}, {"unknown", result.unknown}}};
  }
  if (!result.conflicts.empty())
    return {409, nlohmann::json{{"error", msg}, {"conflicts", conflicts}}};
  // Reached when the undo failed and none of the lists explains it.
  return ServiceFailure(msg);
}

}  // namespace orvo::http
