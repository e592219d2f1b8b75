// http/server.h: `orvo-priority serve`, the priority service over HTTP.
//
// RunServer binds the listen address, writes "listening on http://HOST:PORT/" as the first line
// of standard output, and serves until SIGTERM or SIGINT: then it stops accepting, finishes the
// requests in flight and returns 0. Every request is its own call of the service through the
// component host, on a thread of a fixed pool; the property string never leaves the process.
//
// Routes (JSON in UTF-8; errors {"error": message in the caller's language}):
//   GET  /api/work-bills?date=YYYY-MM-DD[&workCentre][&team][&worker][&device][&notClosed]
//        [&method][&rows=arrays]                       {"columns": [...], "rows": [{...}]};
//                                                      rows=arrays: "rows": [[...], ...], each
//                                                      row its values in the columns' order
//   GET  /api/work-centres[?number=], /api/work-centre-groups[?number=]   the same shape
//   GET  /api/teams                                    {"Team": {...}, "Emp": {...}}
//   GET  /api/server-date                              {"date": "YYYY-MM-DDTHH:MM:SS"}
//   POST /api/priorities {"lines": [...], "dryRun"}    {"updated": N}; 400 with "line", 422
//                                                      {"unknown"}, 409 {"conflicts"}
//   GET  /api/priority-log[?line][&since][&limit]     {"entries": [...]}; 404 without the table
//   POST /api/undo {"save": ID, "dryRun"}            undoes a save (planning_routes.h)
//   GET  /api/events?date&workCentre[&team&worker&device&notClosed]  Server-Sent Events
//   POST /api/login {"user", "password"}               sets the session cookie; {"user",
//                                                      "csrfToken", "expires"}
//   POST /api/logout                                   ends the session and clears it
//   GET  /api/session                                  {"user", "signInRequired", "csrfToken",
//                                                      "maxBody": the body limit in bytes}
//   GET  /healthz                                      200 {"status": "ok"} when the database
//                                                      answers, else 503
//   GET  /metrics                                      Prometheus text (metrics.h)
//   GET  /                                             the planner's page (the static folder),
//                                                      or a page that lists this API
//
// Without a users file the service listens on loopback addresses only, answers only requests
// whose Host header names the listen address (so a web page cannot reach it through a DNS name
// of its own), and the change log records the user "local". With one, every /api request but
// the sign-in needs a session cookie or HTTP Basic; a write made with the session cookie
// carries the session's CSRF token in the header X-CSRF-Token. In both cases writes must be
// Content-Type: application/json, a request whose Origin is another site is refused, and no
// CORS header is ever sent.
//
// Thread safety: RunServer is called once, from the program's main thread.
#ifndef ORVO_APPS_ORVO_PRIORITY_HTTP_SERVER_H_
#define ORVO_APPS_ORVO_PRIORITY_HTTP_SERVER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvo::http {

struct ServeOptions {
  std::string dsn;  // the property string, with or without a Language pair
  std::string listen = "127.0.0.1:8080";
  std::optional<std::string> users_file;
  std::optional<std::string> static_dir;  // none: the resource folder's web/, if it has a page
  // Peers whose X-Forwarded-For names the client (addresses or ranges, see auth.h).
  std::vector<std::string> trusted_proxies;
  int threads = 0;  // 0: four per processor, at least 16
  // bytes; room for a save of every open line of a large plant (about 60 bytes a line)
  size_t max_body = 32 << 20;
  int read_timeout_seconds = 10;          // for a request's head, and then for its body
  size_t max_connections_per_client = 0;  // 0: 64 from one client address
};

// Serves until a stop signal. Returns the exit status: 0 after a stop signal; 1 when the
// address cannot be bound ("address in use" when another process listens there), the database
// does not answer or the users file is refused (a one-line reason on standard error); 2 when
// it refuses to listen beyond loopback without users or a trusted proxy is no address.
int RunServer(const ServeOptions& options);

}  // namespace orvo::http

#endif  // ORVO_APPS_ORVO_PRIORITY_HTTP_SERVER_H_
