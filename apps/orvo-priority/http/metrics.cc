/*
 * Counts requests, their durations and service failures, and renders the totals as text for a
 * scraper. The recording methods and Text share the maps under mu_, so one rendering sees a
 * consistent state of them. The connection gauge is an atomic outside that lock and is read
 * separately at the end.
 */
#include "http/metrics.h"

#include <cstdio>

namespace orvo::http {
namespace {

std::string Number(double v) {
  char buf[32];
  // Nine significant digits keep bucket limits short: 0.0025 prints as "0.0025" and 0.1 without
  // binary rounding noise.
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

std::string MethodLabel(const std::string& method) {
  for (const char* known : {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    if (method == known) return method;
  }
  return "other";
}

std::string StatusLabel(int status) {
  return status >= 100 && status <= 599 ? std::to_string(status) : "other";
}

}  // namespace

std::string EscapeLabel(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  // A single pass over the input, so the backslashes added here are not escaped a second time.
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Metrics::RouteLabel(const std::string& route) {
  // A route already counted keeps its label when the map is full. "other" can itself be added
  // after 64 routes, so durations_ holds at most 65 entries.
  if (durations_.count(route) || durations_.size() < kMaxRoutes) return route;
  return "other";
}

void Metrics::Request(const std::string& route_name, const std::string& method, int status,
                      double seconds) {
  std::lock_guard lock(mu_);
  // The label is chosen before durations_ gains an entry below, and requests_ uses the same label,
  // so both maps stay within one set of routes.
  const std::string route = RouteLabel(route_name);
  ++requests_[{route, MethodLabel(method), StatusLabel(status)}];
  Histogram& h = durations_[route];
  // Buckets are cumulative, as the text format expects: 0.03 seconds raises the seven buckets from
  // 0.05 to 10. A 12 second request raises none and shows only in count and sum.
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    if (seconds <= kBuckets[i]) ++h.buckets[i];
  }
  ++h.count;
  h.sum += seconds;
}

void Metrics::ServiceFailure(const std::string& route) {
  std::lock_guard lock(mu_);
  // This map applies the limit to its own routes, independently of durations_.
  ++failures_[failures_.count(route) || failures_.size() < kMaxRoutes ? route : "other"];
}

std::string Metrics::Text() const {
  std::lock_guard lock(mu_);
  std::string out;
  out += "# HELP orvo_http_requests_total HTTP requests answered, by route, method and status.\n";
  out += "# TYPE orvo_http_requests_total counter\n";
  for (const auto& [key, n] : requests_) {
    const auto& [route, method, status] = key;
    out += "orvo_http_requests_total{route=\"" + EscapeLabel(route) + "\",method=\"" +
           EscapeLabel(method) + "\",status=\"" + EscapeLabel(status) + "\"} " + std::to_string(n) +
           "\n";
  }
  out += "# HELP orvo_http_request_duration_seconds Time to answer a request, by route.\n";
  out += "# TYPE orvo_http_request_duration_seconds histogram\n";
  for (const auto& [route, h] : durations_) {
    const std::string label = "route=\"" + EscapeLabel(route) + "\"";
    for (size_t i = 0; i < kBuckets.size(); ++i) {
      out += "orvo_http_request_duration_seconds_bucket{" + label + ",le=\"" + Number(kBuckets[i]) +
             "\"} " + std::to_string(h.buckets[i]) + "\n";
    }
    // The +Inf bucket is the total count, which also covers requests slower than the last limit.
    out += "orvo_http_request_duration_seconds_bucket{" + label + ",le=\"+Inf\"} " +
           std::to_string(h.count) + "\n";
    out += "orvo_http_request_duration_seconds_sum{" + label + "} " + Number(h.sum) + "\n";
    out +=
        "orvo_http_request_duration_seconds_count{" + label + "} " + std::to_string(h.count) + "\n";
  }
  out += "# HELP orvo_service_failures_total Calls that the priority service failed, by route.\n";
  out += "# TYPE orvo_service_failures_total counter\n";
  for (const auto& [route, n] : failures_) {
    out += "orvo_service_failures_total{route=\"" + EscapeLabel(route) + "\"} " +
           std::to_string(n) + "\n";
  }
  out += "# HELP orvo_http_open_connections Connections being served or waiting for a thread.\n";
  out += "# TYPE orvo_http_open_connections gauge\n";
  out += "orvo_http_open_connections " + std::to_string(open_connections_.load()) + "\n";
  return out;
}

}  // namespace orvo::http
