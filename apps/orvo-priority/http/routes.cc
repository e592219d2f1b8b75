// The route table and the handlers of the data routes.
#include <algorithm>
#include <iostream>
#include <sstream>

#include "client/meta.h"
#include "client/work_bill_list.h"
#include "http/checks.h"
#include "http/event_stream.h"
#include "http/page_files.h"
#include "http/planning_routes.h"
#include "http/service.h"
#include "json_writer.h"
#include "orvo/error.h"
#include "orvo/host.h"
#include "orvo/priority_change.h"
#include "orvo/service.h"
#include "output.h"
#include "service_calls.h"

namespace orvo::http {
namespace {

// Runs `call` on a PriorityChange of the host as one host call; an Error passes through.
template <typename F>
decltype(auto) CallPriorityChange(F&& call) {
  return CallHosted<PriorityChange>(kPriorityChangeProgId, std::forward<F>(call));
}

// The query of GET /api/work-bills, from the filter's table: the day, then each other filter.
std::string WorkBillsUsage() {
  std::string usage;
  for (const client::FilterKey& key : client::kFilterKeys) {
    const std::string name(key.parameter);
    switch (key.type) {
      case client::FilterType::kDay:
        usage += (usage.empty() ? "?" : "&") + name + "=YYYY-MM-DD";
        break;
      case client::FilterType::kInteger:
        usage += "[&" + name + "=N]";
        break;
      case client::FilterType::kFlag:
        usage += "[&" + name + "=1]";
        break;
    }
  }
  return usage;
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string Service::RouteOf(const Request& req) const {
  for (const Route& r : routes_) {
    if (r.path == req.path) return req.path;
  }
  if (IsApi(req.path)) return "other";
  return req.method == "GET" || req.method == "HEAD" ? "static" : "other";
}

// A route's handler that calls `handler` of this service.
Service::Route::Handler Service::Call(void (Service::*handler)(const Request&, Response&)) {
  return [this, handler](const Request& req, Response& res) { (this->*handler)(req, res); };
}

// Every route of the service. GET routes answer HEAD too; a known path asked with another
// method is 405 with the path's methods in Allow.
void Service::DeclareRoutes() {
  routes_ = {
      {"GET", "/api/work-bills", Access::kUser, Call(&Service::WorkBills),
       WorkBillsUsage() +
           "[&rows=arrays][&format=csv] : the list, as JSON or as the program's CSV"},
      {"GET", "/api/work-centres", Access::kUser,
       [this](const auto& req, auto& res) { Centres(req, res, false); },
       "[?number=] : the work centres"},
      {"GET", "/api/work-centre-groups", Access::kUser,
       [this](const auto& req, auto& res) { Centres(req, res, true); },
       "[?number=] : the groups of work centres"},
      {"GET", "/api/teams", Access::kUser, Call(&Service::Teams),
       " : the teams and their employees"},
      {"GET", "/api/server-date", Access::kUser, Call(&Service::ServerDate),
       " : the database server's date"},
      {"POST", "/api/priorities", Access::kUser, Call(&Service::Priorities),
       R"( {"lines": [{"FWBInterID": 1, "FPriority": 3, "expected": 5}], "dryRun": false})"
       " : the checked write of new priorities, all or none"},
      {"GET", "/api/priority-log", Access::kUser, Call(&Service::PriorityLog),
       "[?line=ID][&since=YYYY-MM-DD[THH:MM:SS]][&limit=N] : the change log, newest first"},
      {"GET", "/api/devices", Access::kUser, Call(&Service::Devices), " : the devices"},
      {"POST", "/api/login", Access::kSession, Call(&Service::Login),
       R"( {"user", "password"} : a session)"},
      {"POST", "/api/logout", Access::kSession, Call(&Service::Logout), " : ends the session"},
      {"GET", "/api/session", Access::kSession, Call(&Service::Session),
       " : who is signed in, and the body limit"},
      {"GET", "/api/meta", Access::kAnyone, Call(&Service::Meta),
       " : the languages, the filters, the sort keys, the columns and the time units"},
      {"POST", "/api/suggest", Access::kUser,
       [this](const auto& req, auto& res) {
         Answer(req, res, [&] { return SuggestRoute(req.params, req.body, Dsn()); });
       },
       R"( {"date", "workCentre", "lines": [FWBInterID, ...], "pinned": [...]})"
       " : a suggested order, nothing written"},
      {"GET", "/api/load", Access::kUser,
       [this](const auto& req, auto& res) {
         Answer(req, res, [&] { return LoadRoute(req.params, Dsn()); });
       },
       "?date=YYYY-MM-DD&workCentre=N[&days=14] : the centre's load a day against its capacity"},
      {"POST", "/api/undo", Access::kUser,
       [this](const auto& req, auto& res) {
         Answer(req, res, [&] { return UndoRoute(req.params, req.body, Dsn(), t_request.user); });
       },
       R"( {"save": ID, "dryRun": false} : undoes a save through the checked write)"},
      {"GET", "/api/events", Access::kUser, Call(&Service::Events),
       "?date=YYYY-MM-DD&workCentre=N[&team=N][&worker=N][&device=N][&notClosed=1]"
       " : Server-Sent Events of other planners' saves"},
      {"GET", "/healthz", Access::kAnyone, Call(&Service::Health),
       " : whether the database answers"},
      {"GET", "/metrics", Access::kAnyone,
       [this](const auto&, auto& res) {
         res.set_content(metrics_.Text() + events_.MetricsText(),
                         "text/plain; version=0.0.4; charset=utf-8");
       },
       " : Prometheus text"},
  };
}

std::string Service::ApiPage() const {
  std::string items;
  for (const Route& r : routes_) {
    const size_t answer = r.usage.find(" : ");
    const std::string request = r.usage.substr(0, answer);
    items += "<li><code>" + EscapeHtml(r.method + " " + r.path + request) + "</code>";
    if (answer != std::string::npos) items += ": " + EscapeHtml(r.usage.substr(answer + 3));
    items += "</li>\n";
  }
  return std::string(kApiPageHead) + items + kApiPageTail;
}

// The route of a method and path; null when there is none, with `allow` the methods of the
// path when only the method is wrong.
const Service::Route* Service::FindRoute(const std::string& method, const std::string& path,
                                         std::string* allow) const {
  allow->clear();
  for (const Route& r : routes_) {
    if (r.path != path) continue;
    if (r.method == method || (r.method == "GET" && method == "HEAD")) return &r;
    *allow += (allow->empty() ? "" : ", ") + r.method + (r.method == "GET" ? ", HEAD" : "");
  }
  return nullptr;
}

template <class Body>
// A route of planning_routes.h: its answer, its refusal, or the service's failure.
void Service::Answer(const Request& req, Response& res, Body&& route) {
  try {
    RouteAnswer a = route();
    if (a.service_failure) return Failed(res, req.path, a.body.value("error", ""));
    if (a.status == 503) res.set_header("Retry-After", "1");
    Reply(res, a.status, a.body);
  } catch (const ApiError& e) {
    ReplyError(res, e, t_request.language);
  }
}

void Service::WorkBills(const Request& req, Response& res) {
  try {
    client::WorkBillFilter filter = ReadWorkBillQuery(req.params);
    const bool rows_as_objects = ReadRowsAsObjects(req.params);
    const bool csv = ReadCsvFormat(req.params);
    cli::ServiceResult r = cli::CallWorkBills(Dsn(), filter);
    if (!r.ok) return Failed(res, req.path, r.message);
    if (csv) {
      // The program's CSV of the same list, byte for byte (`work-bills --format csv`).
      std::ostringstream out;
      cli::WriteCsv(out, *r.recordset, true);
      res.status = 200;
      res.set_header("Content-Disposition", "attachment; filename=\"work-bills.csv\"");
      return res.set_content(out.str(), "text/csv; charset=utf-8");
    }
    ReplyRaw(res, 200, cli::JsonFromRecordset(*r.recordset, rows_as_objects));
  } catch (const ApiError& e) {
    ReplyError(res, e, t_request.language);
  }
}

void Service::Centres(const Request& req, Response& res, bool groups) {
  try {
    CheckParams(req.params, {"number"});
    std::optional<std::string> number;
    if (req.has_param("number")) number = req.get_param_value("number");
    cli::ServiceResult r = cli::CallWorkCentres(Dsn(), number, groups);
    if (!r.ok) return Failed(res, req.path, r.message);
    ReplyRaw(res, 200, cli::JsonFromRecordset(*r.recordset, true));
  } catch (const ApiError& e) {
    ReplyError(res, e, t_request.language);
  }
}

void Service::Teams(const Request& req, Response& res) {
  try {
    CheckParams(req.params, {});
    cli::ServiceResult r = cli::CallTeams(Dsn());
    if (!r.ok) return Failed(res, req.path, r.message);
    ReplyRaw(res, 200,
             "{\"Team\": " + cli::JsonFromRecordset(*r.recordset, true) +
                 ",\n\"Emp\": " + cli::JsonFromRecordset(*r.employees, true) + "}");
  } catch (const ApiError& e) {
    ReplyError(res, e, t_request.language);
  }
}

void Service::ServerDate(const Request& req, Response& res) {
  try {
    CheckParams(req.params, {});
    cli::ServiceResult r = cli::CallServerDate(Dsn());
    if (!r.ok) return Failed(res, req.path, r.message);
    Reply(res, 200, Json{{"date", IsoDate(r.date)}});
  } catch (const ApiError& e) {
    ReplyError(res, e, t_request.language);
  }
}

void Service::Priorities(const Request& req, Response& res) {
  const std::string language = t_request.language;
  PriorityRequest request;
  try {
    CheckParams(req.params, {});
    request = ReadPriorityRequest(req.body);
  } catch (const ApiError& e) {
    return ReplyError(res, e, language);
  }
  PriorityChangeResult result;
  std::string msg;
  bool ok = false;
  try {
    RegisterOrvoMWBPriority();
    ok = ChangePrioritiesRetrying(Dsn(), request.lines, t_request.user, request.dry_run, result,
                                  &msg);
  } catch (const Error& e) {
    return Failed(res, req.path, e.description());
  } catch (const std::exception& e) {
    return Failed(res, req.path, e.what());
  }
  if (!ok && result.transient) {
    // A deadlock, a lock timeout or a lost connection, already tried again: nothing written.
    res.set_header("Retry-After", "1");
    return Reply(res, 503, Json{{"error", msg}, {"transient", true}});
  }
  if (ok && request.dry_run) {
    Json lines = Json::array();
    for (const PriorityPreview& p : result.preview) {
      lines.push_back(
          {{"FWBInterID", p.FWBInterID}, {"current", p.current}, {"FPriority", p.FPriority}});
    }
    return Reply(res, 200, Json{{"dryRun", true}, {"lines", lines}});
  }
  if (ok) {
    // The save's id lets a client tell its own save among the events of the stream.
    Json answer{{"updated", result.updated}, {"save", nullptr}};
    if (result.save > 0) answer["save"] = result.save;
    return Reply(res, 200, answer);
  }
  Json conflicts = Json::array();
  for (const PriorityConflict& c : result.conflicts) {
    conflicts.push_back(
        {{"FWBInterID", c.FWBInterID}, {"expected", c.expected}, {"current", c.current}});
  }
  if (!result.duplicates.empty()) {
    return Reply(res, 400, Json{{"error", msg}, {"duplicates", result.duplicates}});
  }
  if (!result.unknown.empty()) {
    return Reply(res, 422,
                 Json{{"error", msg}, {"unknown", result.unknown}, {"conflicts", conflicts}});
  }
  if (!result.conflicts.empty()) {
    return Reply(res, 409, Json{{"error", msg}, {"conflicts", conflicts}});
  }
  Failed(res, req.path, msg);
}

void Service::PriorityLog(const Request& req, Response& res) {
  PriorityLogQuery query;
  try {
    query = ReadLogQuery(req.params);
  } catch (const ApiError& e) {
    return ReplyError(res, e, t_request.language);
  }
  std::vector<PriorityLogEntry> entries;
  bool no_log = false;
  std::string msg;
  bool ok = false;
  try {
    ok = CallPriorityChange(
        [&](PriorityChange& c) { return c.GetPriorityLog(Dsn(), query, entries, no_log, &msg); });
  } catch (const Error& e) {
    return Failed(res, req.path, e.description());
  }
  if (no_log) return ReplyError(res, 404, kNoPriorityLogText);
  if (!ok) return Failed(res, req.path, msg);
  Json list = Json::array();
  for (const PriorityLogEntry& e : entries) {
    list.push_back({{"time", IsoDate(e.time)},
                    {"user", e.user},
                    {"FWBInterID", e.FWBInterID},
                    {"old", e.old_priority},
                    {"new", e.new_priority},
                    {"save", e.save}});
  }
  Reply(res, 200, Json{{"entries", list}});
}

// The plant's devices, for the screen's device filter: { rows: [{FInterID, FNumber, FName,
// FWorkCenterID}] }.
void Service::Devices(const Request& req, Response& res) {
  std::vector<Device> devices;
  std::string msg;
  bool ok = false;
  try {
    CheckParams(req.params, {});
    ok = CallPriorityChange([&](PriorityChange& c) { return c.GetDevices(Dsn(), devices, &msg); });
  } catch (const ApiError& e) {
    return ReplyError(res, e, t_request.language);
  } catch (const Error& e) {
    return Failed(res, req.path, e.description());
  }
  if (!ok) return Failed(res, req.path, msg);
  Json rows = Json::array();
  for (const Device& d : devices) {
    rows.push_back({{"FInterID", d.FInterID},
                    {"FNumber", d.FNumber},
                    {"FName", d.FName},
                    {"FWorkCenterID", d.FWorkCenterID}});
  }
  Reply(res, 200, Json{{"rows", rows}});
}

// Event streams hold a thread each: at most half of the pool, so that requests keep theirs.
EventLimits Service::StreamLimits(size_t threads) {
  EventLimits limits;
  limits.total = static_cast<int>(std::max<size_t>(1, threads / 2));
  return limits;
}

void Service::Events(const Request& req, Response& res) {
  WorkBillView filter;
  std::optional<int32_t> last;
  try {
    filter = ReadEventQuery(req.params);
    std::vector<std::string> ids;
    for (size_t i = 0; i < req.get_header_value_count("Last-Event-ID"); ++i) {
      ids.push_back(req.get_header_value("Last-Event-ID", i));
    }
    last = ReadLastEventId(ids);
  } catch (const ApiError& e) {
    return ReplyError(res, e, t_request.language);
  }
  const std::string dsn = Dsn();
  int32_t cursor = last.value_or(0);
  if (!last) {  // a new stream starts at the end of the log
    bool no_log = false;
    std::string msg;
    bool ok = false;
    try {
      ok = CallPriorityChange(
          [&](PriorityChange& c) { return c.GetLastLogId(dsn, cursor, no_log, &msg); });
    } catch (const Error& e) {
      return Failed(res, req.path, e.description());
    }
    if (no_log) return ReplyError(res, 404, kNoPriorityLogText);
    if (!ok) return Failed(res, req.path, msg);
  }
  // A signed-in user's streams are counted per user; without sign-in everyone is the same
  // user, so each client (by its address, through a trusted proxy too) counts its own.
  EventHub::Place place =
      events_.Open(auth_ ? t_request.user : "client " + ClientOf(req, trusted_));
  if (!place) {
    res.set_header("Retry-After", "10");
    return ReplyError(res, 429, "实时更新的连接太多，请关闭其他窗口或稍后再试");
  }
  // Which lines of a batch the view shows is asked of the list's own conditions, as the lines
  // are now, only when the log has new rows.
  auto read = [this, dsn, filter](int32_t after) {
    LogBatch batch;
    try {
      batch.ok = CallPriorityChange([&](PriorityChange& c) {
        std::vector<std::optional<std::pair<int32_t, DateTime>>> unused;
        if (!c.GetLogAfter(dsn, after, 500, batch.rows, unused, batch.no_log, &batch.message)) {
          return false;
        }
        std::vector<int32_t> lines, shown;
        for (const PriorityLogEntry& row : batch.rows) lines.push_back(row.FWBInterID);
        std::sort(lines.begin(), lines.end());
        lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
        if (!c.GetShownLines(dsn, filter, lines, shown, &batch.message)) return false;
        batch.shown.insert(shown.begin(), shown.end());
        return true;
      });
    } catch (const Error& e) {
      batch.ok = false;
      batch.message = e.description();
    }
    if (!batch.ok && !batch.no_log) {
      metrics_.ServiceFailure("/api/events");
      std::lock_guard lock(log_mu_);
      std::cerr << "events: " << Scrub(batch.message, secrets_) << "\n";
    }
    return batch;
  };
  // A stream of a signed-in session ends with the session.
  auto allowed = [this, session = t_request.session] {
    return !auth_ || session.empty() || auth_->SessionUser(session).has_value();
  };
  res.status = 200;
  res.content_type = "text/event-stream; charset=utf-8";
  res.set_header("X-Accel-Buffering", "no");  // a reverse proxy passes each event on at once
  res.stream = [this, place, cursor, read, allowed](const auto& write) {
    events_.Run(cursor, read, allowed, write);
  };
}

// The rules that the page shows the list by (client/meta.h), in the request's language.
void Service::Meta(const Request& req, Response& res) {
  try {
    CheckParams(req.params, {});
  } catch (const ApiError& e) {
    return ReplyError(res, e, t_request.language);
  }
  Reply(res, 200, client::Meta(t_request.language, default_language_));
}

void Service::Health(const Request& req, Response& res) {
  cli::ServiceResult r = cli::CallServerDate(Dsn());
  if (r.ok) return Reply(res, 200, Json{{"status", "ok"}});
  metrics_.ServiceFailure(req.path);
  {
    std::lock_guard lock(log_mu_);
    std::cerr << "healthz: " << Scrub(r.message, secrets_) << "\n";
  }
  Reply(res, 503, Json{{"status", "unavailable"}});
}

}  // namespace orvo::http
