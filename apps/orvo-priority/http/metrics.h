// http/metrics.h: the service's counters, written in the Prometheus text format.
//
//   orvo_http_requests_total{route, method, status}            counter
//   orvo_http_request_duration_seconds{route}                  histogram
//   orvo_service_failures_total{route}                         counter: calls the service failed
//   orvo_http_open_connections                                 gauge: connections being served
//                                                              or waiting for a thread
//
// Routes are the fixed names of the API ("/api/work-bills", ...), "static" or "other", so a
// client cannot make the set of series grow.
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

class Metrics {
 public:
  void Request(const std::string& route, const std::string& method, int status, double seconds);
  void ServiceFailure(const std::string& route);
  void ConnectionOpened() { ++open_connections_; }
  void ConnectionClosed() { --open_connections_; }
  std::string Text() const;

 private:
  static constexpr std::array<double, 12> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                      0.1,   0.25,   0.5,   1,    2.5,   10};
  struct Histogram {
    std::array<uint64_t, kBuckets.size()> buckets{};
    uint64_t count = 0;
    double sum = 0;
  };
  mutable std::mutex mu_;
  std::map<std::tuple<std::string, std::string, int>, uint64_t> requests_;
  std::map<std::string, Histogram> durations_;
  std::map<std::string, uint64_t> failures_;
  std::atomic<int64_t> open_connections_{0};
};

}  // namespace orvo::http

#endif  // ORVO_APPS_ORVO_PRIORITY_HTTP_METRICS_H_
