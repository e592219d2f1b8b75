// http/service.h: the HTTP service's parts, private to the module (server.h is its entry).
//
// Service is what the transport calls (transport.h: Application). Its parts live in:
//   server.cc      its set-up, the stages of a request (serve, refusal, log), failures; RunServer
//   admission.cc   the chain of checks of checks.h, run with the service's users
//   routes.cc      the route table and the data routes' handlers
//   sign_in.cc     the sign-in routes: login, logout, session
//   page_files.cc  the planner's page from its folder, and the API's page
// The stages of one request share a RequestState on the thread that serves it (t_request).
//
// Thread safety: a Service is called on many threads at once; RequestState is per thread.
#ifndef ORVO_APPS_ORVO_PRIORITY_HTTP_SERVICE_H_
#define ORVO_APPS_ORVO_PRIORITY_HTTP_SERVICE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http/auth.h"
#include "http/event_stream.h"
#include "http/message.h"
#include "http/metrics.h"
#include "http/request_input.h"
#include "http/server.h"
#include "http/transport.h"
#include "orvo/datetime.h"

namespace orvo::http {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

inline constexpr const char* kCookie = "orvo_session";
inline constexpr const char* kCsrfHeader = "X-CSRF-Token";
inline constexpr const char* kLocalUser = "local";

// What the stages of one request (checks, handler, log) share; they all run on the thread that
// serves the connection.
struct RequestState {
  Clock::time_point start;
  std::string user;     // signed-in user, or "local"
  std::string session;  // the session token when the request came with one
  std::string language;
};
extern thread_local RequestState t_request;

// Answers in JSON.
void Reply(Response& res, int status, const Json& body);
void ReplyRaw(Response& res, int status, std::string body);
void ReplyError(Response& res, const ApiError& e, const std::string& language);
// In the request's language.
void ReplyError(Response& res, int status, const std::string& key);

// "YYYY-MM-DDTHH:MM:SS".
std::string IsoDate(const DateTime& d);
// `text` with every one of `secrets` replaced by "***".
std::string Scrub(std::string text, const std::vector<std::string>& secrets);

class Service : public Application {
 public:
  Service(const ServeOptions& options, const ListenAddress& address, size_t threads);

  // Who may call a route: anyone; anyone, with the session's user when it has one (sign-in,
  // sign-out, the session's state); only a signed-in user (when the service has users).
  enum class Access { kAnyone, kSession, kUser };
  struct Route {
    std::string method, path;
    Access access;
    using Handler = std::function<void(const Request&, Response&)>;
    Handler handler;
    // What the API page says of it after its method and path: its query or body, then, after
    // " : ", what it answers (plain text; the page escapes it).
    std::string usage = {};
  };

  void SetUp();
  static Fields DefaultHeaders();
  // Whether the database answers (its server date); else the reason, without secrets.
  bool DatabaseAnswers(std::string* why);
  Metrics& metrics() { return metrics_; }
  // Ends the event streams, which would otherwise hold their threads past a stop.
  void StopStreams() { events_.Stop(); }

  // Application
  bool Admit(const Request& req, Response& res) override;
  void Serve(const Request& req, Response& res) override;
  void Log(const Request& req, const Response& res) override;
  void Refusal(const Request& req, Response& res) override;
  void Connections(int delta) override;
  bool Quick(const Request& req) override;

  int bound_port_ = 0;

 private:
  // routes.cc
  Route::Handler Call(void (Service::*handler)(const Request&, Response&));
  void DeclareRoutes();
  // The page that lists the API at / when no page folder is served, made from the route table.
  std::string ApiPage() const;
  const Route* FindRoute(const std::string& method, const std::string& path,
                         std::string* allow) const;
  // The route name for the metrics and the log, one of a fixed set: a route's path, "static"
  // for the page's files, or "other".
  std::string RouteOf(const Request& req) const;
  template <class Body>
  void Answer(const Request& req, Response& res, Body&& route);
  static EventLimits StreamLimits(size_t threads);
  void WorkBills(const Request& req, Response& res);
  void Centres(const Request& req, Response& res, bool groups);
  void Teams(const Request& req, Response& res);
  void ServerDate(const Request& req, Response& res);
  void Priorities(const Request& req, Response& res);
  void PriorityLog(const Request& req, Response& res);
  void Devices(const Request& req, Response& res);
  void Events(const Request& req, Response& res);
  void Meta(const Request& req, Response& res);
  void Health(const Request& req, Response& res);

  // admission.cc
  bool Checks(const Request& req, Response& res);
  // The first of the request's session cookies that is a session now (a few at most are
  // looked at): its user and token go into the request's state.
  bool Identify(const Request& req);

  // sign_in.cc
  std::string CookieAttributes(const Request& req) const;
  void Login(const Request& req, Response& res);
  void Logout(const Request& req, Response& res);
  void Session(const Request& req, Response& res);

  // server.cc
  std::string Dsn() const { return base_dsn_ + ";Language=" + t_request.language; }
  static void RestoreState(const Request& req);
  // A call the service failed: the reason (which may name a file, a server or its port) goes
  // to the log under a new id; the client gets the id only.
  void Failed(Response& res, const std::string& route, const std::string& message);
  std::string FailureId();

  const ServeOptions& options_;
  ListenAddress address_;
  std::string base_dsn_, default_language_;
  std::vector<std::string> secrets_;
  TrustedProxies trusted_;
  std::unique_ptr<Authenticator> auth_;
  std::optional<std::string> static_dir_;  // the page's folder, when it has an index.html
  std::vector<Route> routes_;
  std::atomic<uint64_t> failures_{0};
  Metrics metrics_;
  EventHub events_;
  std::mutex log_mu_;
};

}  // namespace orvo::http

#endif  // ORVO_APPS_ORVO_PRIORITY_HTTP_SERVICE_H_
