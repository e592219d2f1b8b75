// http/event_stream.h: GET /api/events, the priority changes of a work centre's view as they
// are saved, as Server-Sent Events.
//
//   GET /api/events?date=YYYY-MM-DD&workCentre=N[&team=N][&worker=N][&device=N][&notClosed=1]
//                                                                  text/event-stream
//
// A stream reads the change log t_PriorityLog by its row ids, from the last row it has seen
// on, so that it sees the saves of every process that writes the database. It opens with
// "retry" and an event "ready" whose id is the log's last row (or the client's Last-Event-ID),
// then sends one event per save that changed lines of the view: id the save's last row, data
// {"save", "user", "time", "lines": [{"FWBInterID", "old", "new"}]} with only the lines that
// the work-bill list of the same parameters shows now (its centre, its window of days, its
// team, worker and device, its open lines only). A save of other lines sends nothing. A client
// that reconnects with Last-Event-ID gets every save after that row.
//
// Bounds: a few streams per user and a total, a comment line as heartbeat, an idle limit after
// which the stream ends (the browser reconnects with its Last-Event-ID), and Stop() (SIGTERM),
// which ends every stream at once. A stream also ends when its user's session does.
//
// The stream is written through a function that returns false once the client is gone (asked
// with empty text after each read of the log that sent nothing), so it is independent of the
// transport that carries it.
//
// Thread safety: an EventHub is used from many threads at once; each stream runs on the
// thread that serves its connection.
#ifndef ORVO_APPS_ORVO_PRIORITY_HTTP_EVENT_STREAM_H_
#define ORVO_APPS_ORVO_PRIORITY_HTTP_EVENT_STREAM_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request_input.h"
#include "orvo/datetime.h"
#include "orvo/priority_change.h"

namespace orvo::http {

// The view whose changes a stream sends: date and workCentre (1 up) required; team, worker and
// device whole numbers, notClosed 0 or 1, as the work-bill list reads them; ApiError (400)
// otherwise.
WorkBillView ReadEventQuery(const Params& params);
// The Last-Event-ID header's values: none, or one whole number from 0 to 2147483647 (ApiError
// 400 otherwise).
std::optional<int32_t> ReadLastEventId(const std::vector<std::string>& values);

// One read of the log after a row.
struct LogBatch {
  bool ok = true;
  bool no_log = false;
  std::string message;  // the service's failure, when !ok
  std::vector<PriorityLogEntry> rows;
  std::set<int32_t> shown;  // the rows' lines that the stream's view shows now
};
using LogReader = std::function<LogBatch(int32_t after)>;

// The events of `batch` for the lines it shows, as the stream's text; `cursor` moves to the
// batch's last row whether or not it sent anything. `sent` counts the events.
std::string EventsText(const LogBatch& batch, int32_t& cursor, int* sent);

struct EventLimits {
  int per_user = 4;
  int total = 32;
  std::chrono::milliseconds poll{500};
  std::chrono::milliseconds heartbeat{15000};
  std::chrono::milliseconds idle{300000};  // no event for this long ends the stream
};

class EventHub {
 public:
  explicit EventHub(EventLimits limits) : limits_(limits) {}

  // A stream's place: released when the last copy goes.
  using Place = std::shared_ptr<void>;
  // A place for a stream of `user`; null when the user or the service has none left.
  Place Open(const std::string& user);

  // Writes a stream from row `cursor` on until the client is gone (`write` false), the idle
  // limit, Stop(), a failed read, or `allowed` false (checked at each heartbeat).
  void Run(int32_t cursor, const LogReader& read, const std::function<bool()>& allowed,
           const std::function<bool(std::string_view)>& write);

  // Ends every stream and refuses new ones.
  void Stop();
  bool stopping() const { return stopping_; }

  // orvo_event_streams_open (gauge) and orvo_events_sent_total (counter), Prometheus text.
  std::string MetricsText() const;

 private:
  EventLimits limits_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::map<std::string, int> per_user_;
  int open_ = 0;
  std::atomic<uint64_t> sent_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace orvo::http

#endif  // ORVO_APPS_ORVO_PRIORITY_HTTP_EVENT_STREAM_H_
