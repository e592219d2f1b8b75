// http/metrics.h: the service's counters, written in the Prometheus text format.
//
//   orvo_http_requests_total{route, method, status}            counter
//   orvo_http_request_duration_seconds{route}                  histogram
//   orvo_service_failures_total{route}                         counter: calls the service failed
//   orvo_http_open_connections                                 gauge: connections being served
//                                                              or waiting for a thread
//
// Labels come from fixed sets, so that no client can make the set of series grow: the method is
// one of GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS or "other"; the status is a number from 100
// to 599 or "other"; the route is what the server names it (the fixed names of the API,
// "/api/work-bills", ..., "static" or "other"), and past kMaxRoutes distinct routes any new one
// counts as "other". Label values are escaped as the text format asks (\\, \" and \n).
//
// Thread safety: every member may be called from any thread at once.
#ifndef ORVO_APPS_ORVO_PRIORITY_HTTP_METRICS_H_
#define ORVO_APPS_ORVO_PRIORITY_HTTP_METRICS_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace orvo::http {

// `value` as a label value of the Prometheus text format (without the quotes).
std::string EscapeLabel(const std::string& value);

class Metrics {
 public:
  static constexpr size_t kMaxRoutes = 64;

  void Request(const std::string& route, const std::string& method, int status, double seconds);
  void ServiceFailure(const std::string& route);
  void ConnectionOpened() { ++open_connections_; }
  void ConnectionClosed() { --open_connections_; }
  std::string Text() const;

 private:
  // The route's label, once the set of routes is full "other". Called with mu_ held.
  std::string RouteLabel(const std::string& route);

  static constexpr std::array<double, 12> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                      0.1,   0.25,   0.5,   1,    2.5,   10};
  struct Histogram {
    std::array<uint64_t, kBuckets.size()> buckets{};
    uint64_t count = 0;
    double sum = 0;
  };
  mutable std::mutex mu_;
  std::map<std::tuple<std::string, std::string, std::string>, uint64_t> requests_;
  std::map<std::string, Histogram> durations_;
  std::map<std::string, uint64_t> failures_;
  std::atomic<int64_t> open_connections_{0};
};

}  // namespace orvo::http

#endif  // ORVO_APPS_ORVO_PRIORITY_HTTP_METRICS_H_
