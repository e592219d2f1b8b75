// http/checks.h: the steps of the checks that every request passes before its handler runs and
// before its body is read.
//
// The service runs them as a chain (Service::Admit, admission.cc), in this order:
//   language      ?language= and Accept-Language            400 for an unknown ?language=
//   host          without users: the Host names the listen address (no other DNS name can
//                 reach the service from a web page)         400
//   method        a known path asked with another method     405 with Allow
//   site          an /api request that the browser marks cross-site (Sec-Fetch-Site)  403
//   origin        a write whose Origin is another site       403
//   content type  a write that is not application/json in UTF-8   415
//   access        a route that anyone may call (or a service without users) goes through here
//   credentials   HTTP Basic: the user, 429 while failures are slowed down, or 401
//   session       the session cookie names a signed-in user, else 401
//   CSRF          a write with the session cookie carries its X-CSRF-Token, else 403
// A step either lets the request go on to the next, admits it at once, or refuses it with a
// status, a message (its translation key) and header fields. The steps here are the ones that
// need only the request; the chain gives the sign-in steps the service's users.
//
// Thread safety: functions without shared state.
#ifndef ORVO_APPS_ORVO_PRIORITY_HTTP_CHECKS_H_
#define ORVO_APPS_ORVO_PRIORITY_HTTP_CHECKS_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/auth.h"
#include "http/message.h"
#include "http/request_input.h"

namespace orvo::http {

// What a step decides. Going on and admitting carry nothing, so that a request that passes
// every step costs no allocation.
struct Verdict {
  enum class Kind { kNext, kAdmit, kRefuse };
  Kind kind = Kind::kNext;
  std::optional<ApiError> error;  // kRefuse: the answer's status and message
  Fields headers;                 // kRefuse: sent with it (Allow, Retry-After, WWW-Authenticate)

  static Verdict Next() { return {}; }
  static Verdict Admit() { return {Kind::kAdmit, std::nullopt, {}}; }
  static Verdict Refuse(ApiError error, Fields headers = {}) {
    return {Kind::kRefuse, std::move(error), std::move(headers)};
  }
  static Verdict Refuse(int status, std::string key, Fields headers = {}) {
    return Refuse(ApiError{status, std::move(key), {}, nlohmann::json::object()},
                  std::move(headers));
  }
};

// The request's language into `language` (left as it is when refused).
Verdict CheckLanguage(const Request& req, const std::string& fallback, std::string* language);

// Whether `host` (the Host header) names the service's address: the listen address, and for a
// loopback one also localhost, 127.0.0.1 and [::1], each with the bound port (alone too when the
// port is 80). Letter case is ignored.
bool HostNamesService(const std::string& host, const ListenAddress& address, int bound_port);
Verdict CheckHost(const Request& req, const ListenAddress& address, int bound_port);

// `route_found`: a route answers the method and path; `allow`: the path's methods when only the
// method is wrong (empty when the path has no route). A path without a route outside /api/ is
// the page's: it takes GET and HEAD.
Verdict CheckMethod(const Request& req, bool route_found, std::string allow);

// An /api request that the browser says comes from another site.
Verdict CheckSite(const Request& req);

// A write (POST) whose Origin is neither http:// nor https:// of the Host it was sent to.
Verdict CheckOrigin(const Request& req);

// A write's Content-Type must be application/json, with no charset or UTF-8 (any letter case).
bool IsJsonInUtf8(const std::string& content_type);
Verdict CheckContentType(const Request& req);

// The WWW-Authenticate challenge of a refused sign-in: Basic for scripts and for the browser's
// own navigation; for a page's own requests (Sec-Fetch-Mode cors, same-origin, ...) a scheme the
// browser does not know, so that it shows no password dialog of its own over the page's sign-in.
std::string ChallengeOf(const Request& req);

// The name and password of an Authorization: Basic header, when it holds a well-formed one.
std::optional<std::pair<std::string, std::string>> BasicCredentials(const Request& req);

// Every value of the cookie `name`, in the order sent. A browser sends every cookie of that
// name that applies, the most specific path first: one set by another page of the same host
// (cookies do not keep ports apart) may come before the service's own.
std::vector<std::string> CookieValues(const Request& req, const std::string& name);

// Where a sign-in came from, for slowing down failures (see ClientAddress).
std::string ClientOf(const Request& req, const TrustedProxies& trusted);

// Whether the request is a write (its body changes something).
inline bool IsWrite(const Request& req) { return req.method == "POST"; }
inline bool IsApi(const std::string& path) { return path.rfind("/api/", 0) == 0; }

// `s` in lower case (ASCII).
std::string Lower(std::string s);

}  // namespace orvo::http

#endif  // ORVO_APPS_ORVO_PRIORITY_HTTP_CHECKS_H_
