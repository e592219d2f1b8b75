/*
 * Turns a request's parameters into a view of work bills, and the change log's rows into
 * Server-Sent Events for that view. A stream first takes a place from Open, which enforces the
 * limits, and holds it for as long as Run serves it; Run itself counts no streams. Run owns the
 * cursor: it hands it to the reader, and EventsText moves it past the rows that came back. Stop
 * reaches all streams through one flag and one condition variable, shared under the hub's mutex.
 */
#include "http/event_stream.h"

#include <algorithm>

namespace orvo::http {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Being [[noreturn]], it ends the caller's path by throwing, which is why callers dereference
// their optionals right after it without an else.
[[noreturn]] void Refuse(std::string key, std::map<std::string, std::string> vars = {}) {
  throw ApiError{400, std::move(key), std::move(vars), Json::object()};
}

std::string IsoTime(const DateTime& d) {
  std::string text = d.ToString();
  // Index 10 is the character after a ten-character date; text that ends with the date is left as
  // it is.
  if (text.size() > 10) text[10] = 'T';
  return text;
}

// An absent parameter reads as 0, so the caller cannot tell it from an explicit "0".
int32_t WholeParam(const Params& params, const std::string& name) {
  auto it = params.find(name);
  if (it == params.end()) return 0;
  std::optional<int32_t> v = ParseInt32(it->second);
  if (!v) Refuse("参数 {name} 必须是十进制整数", {{"name", name}});
  return *v;
}

}  // namespace

WorkBillView ReadEventQuery(const Params& params) {
  CheckParams(params, {"date", "workCentre", "team", "worker", "device", "notClosed"});
  WorkBillView filter;
  auto date = params.find("date");
  if (date == params.end()) Refuse("缺少参数 {name}", {{"name", "date"}});
  std::optional<DateTime> day = ParseDay(date->second);
  if (!day) Refuse("参数 {name} 必须是有效的日期 YYYY-MM-DD", {{"name", "date"}});
  filter.date = *day;
  auto centre = params.find("workCentre");
  if (centre == params.end()) Refuse("缺少参数 {name}", {{"name", "workCentre"}});
  std::optional<int32_t> id = ParseInt32(centre->second);
  if (!id || *id < 1) {
    Refuse("参数 {name} 必须是 1 到 2147483647 之间的整数", {{"name", "workCentre"}});
  }
  filter.work_centre = *id;
  filter.team = WholeParam(params, "team");
  filter.worker = WholeParam(params, "worker");
  filter.device = WholeParam(params, "device");
  auto not_closed = params.find("notClosed");
  if (not_closed != params.end()) {
    if (not_closed->second != "0" && not_closed->second != "1") {
      Refuse("参数 {name} 只能是 0 或 1", {{"name", "notClosed"}});
    }
    filter.not_closed = not_closed->second == "1";
  }
  return filter;
}

std::optional<int32_t> ReadLastEventId(const std::vector<std::string>& values) {
  if (values.empty()) return std::nullopt;
  std::optional<int32_t> id = values.size() == 1 ? ParseInt32(values[0]) : std::nullopt;
  // The sign is looked for in the text too, because "-0" has the value 0 and is not below zero.
  // `values[0]` is read only after a number was parsed from it, so front() has a character to
  // return.
  if (!id || *id < 0 || values[0].front() == '-') Refuse("Last-Event-ID 必须是一个非负整数");
  return id;
}

std::string EventsText(const LogBatch& batch, int32_t& cursor, int* sent) {
  std::string text;
  // Each pass takes one run of neighbouring rows with the same save. With rows 7 and 8 of save 3
  // and row 9 of save 4, and only row 9's line shown, save 3 sends nothing, save 4 sends an event
  // with id 9, and the cursor ends at 9.
  for (size_t i = 0; i < batch.rows.size();) {
    const int32_t save = batch.rows[i].save;
    Json lines = Json::array();
    size_t end = i;
    for (; end < batch.rows.size() && batch.rows[end].save == save; ++end) {
      const PriorityLogEntry& row = batch.rows[end];
      if (!batch.shown.count(row.FWBInterID)) continue;
      lines.push_back(
          {{"FWBInterID", row.FWBInterID}, {"old", row.old_priority}, {"new", row.new_priority}});
    }
    const PriorityLogEntry& first = batch.rows[i];
    // Moves even when no line is shown, or the same rows would be read again on the next round;
    // std::max keeps it from going back.
    cursor = std::max(cursor, batch.rows[end - 1].FID);
    if (!lines.empty()) {
      Json data{{"save", save},
                {"user", first.user},
                {"time", IsoTime(first.time)},
                {"lines", std::move(lines)}};
      // The compact dump stays on one line, as a "data:" field must, and the replace handler puts
      // U+FFFD for invalid UTF-8 where dump would otherwise throw.
      text += "id: " + std::to_string(batch.rows[end - 1].FID) +
              "\ndata: " + data.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
      if (sent) ++*sent;
    }
    i = end;
  }
  return text;
}

EventHub::Place EventHub::Open(const std::string& user) {
  std::lock_guard lock(mu_);
  if (stopping_ || open_ >= limits_.total || per_user_[user] >= limits_.per_user) {
    // Looking the user up with [] creates a zero entry, which is removed again so that refused
    // users do not fill the map.
    if (per_user_[user] == 0) per_user_.erase(user);
    return nullptr;
  }
  ++open_;
  ++per_user_[user];
  // The pointer is the hub itself, but the deleter only gives the count back. The hub must
  // therefore outlive its places, and the last copy must not be dropped while mu_ is held, since
  // the deleter locks it.
  return Place(static_cast<void*>(this), [this, user](void*) {
    std::lock_guard lock(mu_);
    --open_;
    if (--per_user_[user] == 0) per_user_.erase(user);
  });
}

void EventHub::Run(int32_t cursor, const LogReader& read, const std::function<bool()>& allowed,
                   const std::function<bool(std::string_view)>& write) {
  // The browser waits this long before it reconnects; the ready event sets its Last-Event-ID.
  if (!write("retry: 2000\nid: " + std::to_string(cursor) +
             "\nevent: ready\ndata: {\"last\": " + std::to_string(cursor) + "}\n\n")) {
    return;
  }
  Clock::time_point last_event = Clock::now(), last_beat = last_event;
  while (!stopping_) {
    LogBatch batch = read(cursor);
    if (!batch.ok || batch.no_log) return;  // the client reconnects and is told
    int count = 0;
    const std::string text = EventsText(batch, cursor, &count);
    const Clock::time_point now = Clock::now();
    if (count > 0) {
      if (!write(text)) return;
      // Counted after the write, so events that a departed client did not take are left out.
      sent_ += static_cast<uint64_t>(count);
      last_event = last_beat = now;
    } else if (now - last_beat >= limits_.heartbeat) {
      // A line that begins with ":" is a comment to the browser and raises no event there. Since
      // an event also resets `last_beat`, a beat comes only after a quiet spell.
      if (!allowed() || !write(": heartbeat\n\n")) return;
      last_beat = now;
    }
    // Heartbeats do not move `last_event`, so they cannot prolong a stream: with the default
    // limits it ends after five minutes without an event, despite a beat about every 15 seconds.
    if (now - last_event >= limits_.idle) return;
    // A client that went away frees its place now, not at the next heartbeat.
    if (count == 0 && !write("")) return;
    // Rows came: more may wait behind them, so read on at once.
    if (!batch.rows.empty()) continue;
    // The mutex is held only around this wait, not while the log is read or the client written to,
    // so a slow stream does not hold up Open or the others.
    std::unique_lock lock(mu_);
    wake_.wait_for(lock, limits_.poll, [this] { return stopping_.load(); });
  }
}

void EventHub::Stop() {
  {
    // The flag is atomic, yet it is set under the mutex: otherwise it could change between a
    // waiting stream's test and its sleep, and that stream would miss the wake-up and sleep out
    // its poll time.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
}

std::string EventHub::MetricsText() const {
  int open = 0;
  {
    // Only `open_` needs the lock; `sent_` is atomic and read later, so the two figures may belong
    // to slightly different moments.
    std::lock_guard lock(mu_);
    open = open_;
  }
  return "# HELP orvo_event_streams_open Event streams being served.\n"
         "# TYPE orvo_event_streams_open gauge\n"
         "orvo_event_streams_open " +
         std::to_string(open) +
         "\n"
         "# HELP orvo_events_sent_total Events sent on the event streams.\n"
         "# TYPE orvo_events_sent_total counter\n"
         "orvo_events_sent_total " +
         std::to_string(sent_.load()) + "\n";
}

}  // namespace orvo::http
