// http/message.h: one HTTP request as the service's handlers see it, and the answer they fill.
//
// The transport (transport.h) reads a request's head and, when the request is let through, its
// body into a Request; a handler fills a Response, which the transport writes. Header names
// compare without regard to case; query parameters are decoded ("+" is a space) and kept in the
// order and number the client gave them.
//
// Thread safety: plain values; a Request is read by one thread at a time.
#ifndef ORVO_APPS_ORVO_PRIORITY_HTTP_MESSAGE_H_
#define ORVO_APPS_ORVO_PRIORITY_HTTP_MESSAGE_H_

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::http {

using Fields = std::vector<std::pair<std::string, std::string>>;

bool SameName(std::string_view a, std::string_view b);

struct Request {
  std::string method;  // as sent, "GET"
  std::string target;  // as sent, "/api/teams?x=1"
  std::string path;    // the target's path, percent-decoded
  std::multimap<std::string, std::string> params;
  Fields headers;
  std::string body;
  std::string remote_addr;
  // What the service's checks found out about the request (its user, language), for its
  // handler and its log line; empty until they ran.
  mutable std::any state;

  // The i-th value of the header `name`, or "" when there are not that many.
  std::string get_header_value(std::string_view name, size_t i = 0) const;
  size_t get_header_value_count(std::string_view name) const;
  bool has_header(std::string_view name) const { return get_header_value_count(name) > 0; }
  bool has_param(const std::string& name) const { return params.count(name) > 0; }
  std::string get_param_value(const std::string& name) const;
};

struct Response {
  int status = 200;
  Fields headers;  // besides Content-Type, Content-Length and Connection
  std::string body;
  std::string content_type;
  // A body written as it comes (an event stream) instead of `body`: called once, it writes
  // through `write` until it ends; `write` returns false once the client is gone. An empty
  // `data` writes nothing and only asks whether the client is still there.
  std::function<void(const std::function<bool(std::string_view)>& write)> stream;

  // Replaces the header's value (Set-Cookie included: one per answer).
  void set_header(std::string_view name, std::string value);
  std::string get_header_value(std::string_view name) const;
  bool has_header(std::string_view name) const;
  void set_content(std::string text, std::string type) {
    body = std::move(text);
    content_type = std::move(type);
  }
};

// "%41+b" -> "A b" when `plus_is_space`; a malformed escape stays as written.
std::string DecodeUrl(std::string_view text, bool plus_is_space);

// The target's path (decoded) and its query parameters. False when the path holds an encoded
// NUL, which names no file and no route.
bool SplitTarget(std::string_view target, std::string& path,
                 std::multimap<std::string, std::string>& params);

}  // namespace orvo::http

#endif  // ORVO_APPS_ORVO_PRIORITY_HTTP_MESSAGE_H_
