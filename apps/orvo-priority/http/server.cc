#include "http/server.h"

#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <any>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "client/languages.h"
#include "client/meta.h"
#include "client/work_bill_list.h"
#include "http/auth.h"
#include "http/event_stream.h"
#include "http/message.h"
#include "http/metrics.h"
#include "http/planning_routes.h"
#include "http/request_input.h"
#include "http/transport.h"
#include "json_writer.h"
#include "messages.h"
#include "orvo/database_file.h"
#include "orvo/error.h"
#include "orvo/host.h"
#include "orvo/locale.h"
#include "orvo/priority_change.h"
#include "orvo/property_string.h"
#include "orvo/service.h"
#include "orvo/sessions.h"
#include "output.h"
#include "service_calls.h"

namespace orvo::http {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr const char* kCookie = "orvo_session";
constexpr const char* kCsrfHeader = "X-CSRF-Token";
constexpr const char* kLocalUser = "local";

extern const char kApiPage[];

// What the stages of one request (checks, handler, log) share; they all run on the thread that
// serves the connection.
struct RequestState {
  Clock::time_point start;
  std::string user;     // signed-in user, or "local"
  std::string session;  // the session token when the request came with one
  std::string language;
};
thread_local RequestState t_request;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The top-level pairs of a property string, split at ";" outside braces.
std::vector<std::string> SplitPairs(const std::string& dsn) {
  std::vector<std::string> pairs;
  std::string current;
  int depth = 0;
  for (char c : dsn) {
    if (c == '{') ++depth;
    if (c == '}' && depth > 0) --depth;
    if (c == ';' && depth == 0) {
      pairs.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  pairs.push_back(current);
  return pairs;
}

std::string PairKey(const std::string& pair) {
  std::string key = pair.substr(0, pair.find('='));
  const size_t a = key.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return Lower(key.substr(a, key.find_last_not_of(' ') - a + 1));
}

// The property string without its Language pair, so that each request can add its own.
std::string WithoutLanguage(const std::string& dsn) {
  std::string out;
  for (const std::string& pair : SplitPairs(dsn)) {
    if (pair.find_first_not_of(' ') == std::string::npos || PairKey(pair) == "language") continue;
    out += (out.empty() ? "" : ";") + pair;
  }
  return out;
}

// Texts that must never reach a client or the log: the connection string and its secrets.
std::vector<std::string> SecretsOf(const std::string& dsn) {
  std::vector<std::string> secrets;
  for (const std::string& pair : SplitPairs(dsn)) {
    if (PairKey(pair) != "connectstring") continue;
    std::string value = pair.substr(pair.find('=') + 1);
    const size_t a = value.find('{'), b = value.rfind('}');
    if (a != std::string::npos && b != std::string::npos && b > a)
      value = value.substr(a + 1, b - a - 1);
    secrets.push_back(value);
    for (const std::string& inner : SplitPairs(value)) {
      const std::string key = PairKey(inner);
      if (key == "pwd" || key == "password" || key == "uid" || key == "user id") {
        std::string v = inner.substr(inner.find('=') + 1);
        if (v.size() >= 2 && v.front() == '{' && v.back() == '}') v = v.substr(1, v.size() - 2);
        secrets.push_back(v);
      }
    }
  }
  std::erase_if(secrets, [](const std::string& s) { return s.size() < 3; });
  return secrets;
}

std::string Scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3)) {
      text.replace(at, s.size(), "***");
    }
  }
  return text;
}

std::string IsoDate(const DateTime& d) {
  std::string text = d.ToString();
  if (text.size() > 10) text[10] = 'T';
  return text;
}

std::string UtcText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

void Reply(Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

void ReplyRaw(Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), "application/json; charset=utf-8");
}

void ReplyError(Response& res, const ApiError& e, const std::string& language) {
  Json body = e.extra;
  body["error"] = ErrorText(e, language);
  Reply(res, e.status, body);
}

void ReplyError(Response& res, int status, const std::string& key) {
  ReplyError(res, ApiError{status, key, {}, Json::object()}, t_request.language);
}

// Every value of the cookie `name`, in the order sent. A browser sends every cookie of that
// name that applies, the most specific path first: one set by another page of the same host
// (cookies do not keep ports apart) may come before the service's own.
std::vector<std::string> CookieValues(const Request& req, const std::string& name) {
  std::vector<std::string> values;
  for (size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
    const std::string header = req.get_header_value("Cookie", i);
    size_t at = 0;
    while (at < header.size()) {
      size_t end = header.find(';', at);
      if (end == std::string::npos) end = header.size();
      std::string item = header.substr(at, end - at);
      const size_t a = item.find_first_not_of(' ');
      if (a != std::string::npos) item = item.substr(a);
      if (item.rfind(name + "=", 0) == 0) values.push_back(item.substr(name.size() + 1));
      at = end + 1;
    }
  }
  return values;
}

std::optional<std::pair<std::string, std::string>> BasicCredentials(const Request& req) {
  const std::string header = req.get_header_value("Authorization");
  if (Lower(header.substr(0, 6)) != "basic ") return std::nullopt;
  std::optional<std::string> text = DecodeBase64(header.substr(6));
  if (!text) return std::nullopt;
  const std::string& decoded = *text;
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(decoded.substr(0, colon), decoded.substr(colon + 1));
}

// Where a sign-in came from, for slowing down failures (see ClientAddress).
std::string ClientOf(const Request& req, const TrustedProxies& trusted) {
  std::string forwarded;
  for (size_t i = 0; i < req.get_header_value_count("X-Forwarded-For"); ++i) {
    forwarded += (i ? "," : "") + req.get_header_value("X-Forwarded-For", i);
  }
  return ClientAddress(req.remote_addr, forwarded, trusted);
}

// The route name for the metrics and the log: a fixed set.
std::string RouteOf(const Request& req) {
  static const std::set<std::string> kRoutes = {
      "/api/work-bills",   "/api/work-centres", "/api/work-centre-groups",
      "/api/teams",        "/api/server-date",  "/api/priorities",
      "/api/priority-log", "/api/login",        "/api/logout",
      "/api/session",      "/healthz",          "/metrics",
      "/api/suggest",      "/api/load",         "/api/devices",
      "/api/undo",         "/api/events",       "/api/meta"};
  if (kRoutes.count(req.path)) return req.path;
  if (req.path.rfind("/api/", 0) == 0) return "other";
  return req.method == "GET" || req.method == "HEAD" ? "static" : "other";
}

// The folder of the planner's page when none is given: web/ beside the catalogs.
std::optional<std::string> DefaultStaticDir() {
  for (const std::string& locale : CatalogFolders()) {
    std::filesystem::path web = std::filesystem::path(locale).parent_path() / "web";
    std::error_code ec;
    if (std::filesystem::is_regular_file(web / "index.html", ec)) return web.string();
  }
  return std::nullopt;
}

// The content type of a file of the page, by its name.
std::string ContentTypeOf(const std::string& name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (name.size() > std::strlen(ext) && name.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

// A file of the page's folder `root` (canonical) by its request path: never a name that starts
// with a dot (.., dotfiles), and never a file outside the folder, whatever links lead there.
// Empty when there is none.
std::optional<std::string> PageFilePath(const std::string& root, const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string relative;
  size_t at = 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (!part.empty()) {
      if (part[0] == '.' || part.find('\\') != std::string::npos) return std::nullopt;
      relative += "/" + part;
    }
    at = end + 1;
  }
  if (relative.empty() || path.back() == '/') relative += "/index.html";
  char resolved[PATH_MAX];
  if (!::realpath((root + relative).c_str(), resolved)) return std::nullopt;
  const std::string real = resolved;
  if (real.size() <= root.size() || real.compare(0, root.size(), root) != 0 ||
      real[root.size()] != '/') {
    return std::nullopt;
  }
  // The resolved name must not pass through a dot-named folder or file either.
  if (real.find("/.", root.size()) != std::string::npos) return std::nullopt;
  return real;
}

constexpr size_t kMaxPageFile = 16 << 20;

void StaticFileFrom(const std::string& root, const std::string& path, Response& res) {
  std::optional<std::string> file = PageFilePath(root, path);
  int fd = file ? ::open(file->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                  static_cast<size_t>(st.st_size) > kMaxPageFile)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) return ReplyError(res, 404, "没有这个地址");
  std::string body(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < body.size()) {
    const ssize_t n = ::read(fd, body.data() + got, body.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  body.resize(got);
  res.status = 200;
  res.set_content(std::move(body), ContentTypeOf(*file));
}

// Runs `call` on a PriorityChange of the host as one host call; an Error passes through.
template <typename F>
decltype(auto) CallPriorityChange(F&& call) {
  return CallHosted<PriorityChange>(kPriorityChangeProgId, std::forward<F>(call));
}

class Service : public Application {
 public:
  Service(const ServeOptions& options, const ListenAddress& address, size_t threads)
      : options_(options), address_(address), events_(StreamLimits(threads)) {
    base_dsn_ = WithoutLanguage(options.dsn);
    secrets_ = SecretsOf(options.dsn);
    default_language_ = client::ServiceLanguage(GetDsnValue(options.dsn, "Language"));
    for (const std::string& proxy : options.trusted_proxies) trusted_.Add(proxy);
    if (options.users_file) {
      AuthOptions auth;
      auth.language = default_language_;
      auth.on_refused = [this](const std::string& why) {
        std::lock_guard lock(log_mu_);
        std::cerr << "orvo-priority: " << why << "\n";
      };
      auth_ = std::make_unique<Authenticator>(*options.users_file, auth);
    }
  }

  // Who may call a route: anyone; anyone, with the session's user when it has one (sign-in,
  // sign-out, the session's state); only a signed-in user (when the service has users).
  enum class Access { kAnyone, kSession, kUser };
  struct Route {
    std::string method, path;
    Access access;
    using Handler = std::function<void(const Request&, Response&)>;
    Handler handler;
  };

  // A route's handler that calls `handler` of this service.
  Route::Handler Call(void (Service::*handler)(const Request&, Response&)) {
    return [this, handler](const Request& req, Response& res) { (this->*handler)(req, res); };
  }

  // Every route of the service. GET routes answer HEAD too; a known path asked with another
  // method is 405 with the path's methods in Allow.
  void DeclareRoutes() {
    routes_ = {
        {"GET", "/api/work-bills", Access::kUser, Call(&Service::WorkBills)},
        {"GET", "/api/work-centres", Access::kUser,
         [this](const auto& req, auto& res) { Centres(req, res, false); }},
        {"GET", "/api/work-centre-groups", Access::kUser,
         [this](const auto& req, auto& res) { Centres(req, res, true); }},
        {"GET", "/api/teams", Access::kUser, Call(&Service::Teams)},
        {"GET", "/api/server-date", Access::kUser, Call(&Service::ServerDate)},
        {"POST", "/api/priorities", Access::kUser, Call(&Service::Priorities)},
        {"GET", "/api/priority-log", Access::kUser, Call(&Service::PriorityLog)},
        {"GET", "/api/devices", Access::kUser, Call(&Service::Devices)},
        {"POST", "/api/login", Access::kSession, Call(&Service::Login)},
        {"POST", "/api/logout", Access::kSession, Call(&Service::Logout)},
        {"GET", "/api/session", Access::kSession, Call(&Service::Session)},
        {"GET", "/api/meta", Access::kAnyone, Call(&Service::Meta)},
        {"POST", "/api/suggest", Access::kUser,
         [this](const auto& req, auto& res) {
           Answer(req, res, [&] { return SuggestRoute(req.params, req.body, Dsn()); });
         }},
        {"GET", "/api/load", Access::kUser,
         [this](const auto& req, auto& res) {
           Answer(req, res, [&] { return LoadRoute(req.params, Dsn()); });
         }},
        {"POST", "/api/undo", Access::kUser,
         [this](const auto& req, auto& res) {
           Answer(req, res, [&] { return UndoRoute(req.params, req.body, Dsn(), t_request.user); });
         }},
        {"GET", "/api/events", Access::kUser, Call(&Service::Events)},
        {"GET", "/healthz", Access::kAnyone, Call(&Service::Health)},
        {"GET", "/metrics", Access::kAnyone,
         [this](const auto&, auto& res) {
           res.set_content(metrics_.Text() + events_.MetricsText(),
                           "text/plain; version=0.0.4; charset=utf-8");
         }},
    };
  }

  // The route of a method and path; null when there is none, with `allow` the methods of the
  // path when only the method is wrong.
  const Route* FindRoute(const std::string& method, const std::string& path,
                         std::string* allow) const {
    allow->clear();
    for (const Route& r : routes_) {
      if (r.path != path) continue;
      if (r.method == method || (r.method == "GET" && method == "HEAD")) return &r;
      *allow += (allow->empty() ? "" : ", ") + r.method + (r.method == "GET" ? ", HEAD" : "");
    }
    return nullptr;
  }

  // The route's handler, with the state that the checks left in the request.
  void Serve(const Request& req, Response& res) override {
    RestoreState(req);
    std::string allow;
    const Route* route = FindRoute(req.method, req.path, &allow);
    try {
      if (route) {
        route->handler(req, res);
      } else if (static_dir_ && req.path.rfind("/api/", 0) != 0) {
        StaticFileFrom(*static_dir_, req.path, res);
      } else if (req.path == "/") {
        res.set_content(kApiPage, "text/html; charset=utf-8");
      } else {
        ReplyError(res, 404, "没有这个地址");
      }
    } catch (const std::exception&) {
      res = Response{};
      ReplyError(res, 500, "服务内部错误");
    }
    req.state = t_request;
  }

  void SetUp() {
    DeclareRoutes();
    std::optional<std::string> dir = options_.static_dir ? options_.static_dir : DefaultStaticDir();
    std::error_code ec;
    if (dir && std::filesystem::is_regular_file(std::filesystem::path(*dir) / "index.html", ec)) {
      static_dir_ = std::filesystem::canonical(*dir, ec).string();
      if (ec) static_dir_.reset();
    }
  }

  static Fields DefaultHeaders() {
    return {{"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Referrer-Policy", "no-referrer"},
            {"Cache-Control", "no-store"}};
  }

  // In the request's language when its checks ran or its head names one, else in the
  // service's.
  void Refusal(const Request& req, Response& res) override {
    const char* key = res.status == 408   ? "请求发送得太慢"
                      : res.status == 413 ? "请求正文太大"
                      : res.status == 431 ? "请求头太大"
                                          : "请求不正确";
    std::string language = default_language_;
    if (const auto* state = std::any_cast<RequestState>(&req.state);
        state != nullptr && !state->language.empty()) {
      language = state->language;
    } else {
      try {
        language =
            RequestLanguage(req.params, req.get_header_value("Accept-Language"), default_language_);
      } catch (const ApiError&) {
      }
    }
    ReplyError(res, ApiError{res.status, key, {}, Json::object()}, language);
  }

  // A path without a route that no page's file can answer: its answer (404, 405, the API's
  // page) is made from memory, and its checks never reach a password or a session.
  bool Quick(const Request& req) override {
    std::string allow;
    if (FindRoute(req.method, req.path, &allow)) return false;
    return !static_dir_ || req.path.rfind("/api/", 0) == 0;
  }

  void Connections(int delta) override {
    if (delta > 0) metrics_.ConnectionOpened();
    if (delta < 0) metrics_.ConnectionClosed();
  }

  Metrics& metrics() { return metrics_; }
  // Ends the event streams, which would otherwise hold their threads past a stop.
  void StopStreams() { events_.Stop(); }

 private:
  std::string Dsn() const { return base_dsn_ + ";Language=" + t_request.language; }

  // The checks every request passes before its handler runs and before its body is read.
  // True when they answered it (in `res`); the state they found goes with the request.
  bool Admit(const Request& req, Response& res) override {
    t_request = RequestState{};
    t_request.start = Clock::now();
    // With users, a request is nobody's until its session or password names one.
    t_request.user = auth_ ? "-" : kLocalUser;
    const bool answered = Checks(req, res);
    req.state = t_request;
    return answered;
  }

  bool Checks(const Request& req, Response& res) {
    try {
      t_request.language = default_language_;
      t_request.language =
          RequestLanguage(req.params, req.get_header_value("Accept-Language"), default_language_);
    } catch (const ApiError& e) {
      ReplyError(res, e, default_language_);
      return true;
    }
    if (!auth_ && !HostAllowed(req.get_header_value("Host"))) {
      ReplyError(res, 400, "Host 头与服务地址不符");
      return true;
    }
    const bool api = req.path.rfind("/api/", 0) == 0;
    std::string allow;
    const Route* route = FindRoute(req.method, req.path, &allow);
    if (!route && allow.empty() && !api && req.method != "GET" && req.method != "HEAD") {
      allow = "GET, HEAD";
    }
    if (!route && !allow.empty()) {
      res.set_header("Allow", allow);
      ReplyError(res, 405, "不支持这个请求方法");
      return true;
    }
    const bool write = req.method == "POST";
    if (api && Lower(req.get_header_value("Sec-Fetch-Site")) == "cross-site") {
      ReplyError(res, 403, "拒绝来自其他网站的请求");
      return true;
    }
    if (write) {
      const std::string origin = req.get_header_value("Origin");
      const std::string host = req.get_header_value("Host");
      if (!origin.empty() && origin != "http://" + host && origin != "https://" + host) {
        ReplyError(res, 403, "拒绝来自其他网站的请求");
        return true;
      }
      std::string type = Lower(req.get_header_value("Content-Type"));
      std::string media = type.substr(0, type.find(';'));
      while (!media.empty() && media.back() == ' ') media.pop_back();
      const std::string params =
          type.find(';') == std::string::npos ? "" : type.substr(type.find(';') + 1);
      const bool utf8 =
          params.find("charset") == std::string::npos || params.find("utf-8") != std::string::npos;
      if (media != "application/json" || !utf8) {
        ReplyError(res, 415, "写请求的 Content-Type 必须是 application/json");
        return true;
      }
    }
    if (!route) return false;  // the page's files, or 404
    if (!auth_ || route->access != Access::kUser) {
      if (auth_) Identify(req);  // the session route reports who is signed in
      return false;
    }
    if (auto basic = BasicCredentials(req)) {
      std::chrono::seconds wait{0};
      switch (auth_->Check(basic->first, basic->second, ClientOf(req, trusted_), &wait)) {
        case SignIn::kOk:
          t_request.user = basic->first;
          return false;
        case SignIn::kSlowDown:
          res.set_header("Retry-After", std::to_string(wait.count()));
          ReplyError(res, 429, "登录失败次数太多，请稍后再试");
          return true;
        case SignIn::kRefused:
          Challenge(req, res);
          ReplyError(res, 401, "用户名或密码不正确");
          return true;
      }
    }
    if (!Identify(req)) {
      Challenge(req, res);
      ReplyError(res, 401, "请先登录");
      return true;
    }
    if (write && !auth_->CsrfMatches(t_request.session, req.get_header_value(kCsrfHeader))) {
      ReplyError(res, 403, "缺少或错误的 CSRF 令牌（X-CSRF-Token）");
      return true;
    }
    return false;
  }

  static void RestoreState(const Request& req) {
    if (const auto* state = std::any_cast<RequestState>(&req.state);
        state != nullptr && !state->language.empty()) {
      t_request = *state;
    } else {
      t_request = RequestState{};
    }
  }

  // The user of the request's session cookie, when it carries a valid one.
  // The first of the request's session cookies that is a session now (a few at most are
  // looked at).
  bool Identify(const Request& req) {
    constexpr size_t kMaxTried = 4;
    const std::vector<std::string> tokens = CookieValues(req, kCookie);
    for (size_t i = 0; i < tokens.size() && i < kMaxTried; ++i) {
      if (tokens[i].empty()) continue;
      std::optional<std::string> user = auth_->SessionUser(tokens[i]);
      if (!user) continue;
      t_request.user = *user;
      t_request.session = tokens[i];
      return true;
    }
    return false;
  }

  // Scripts get the Basic challenge; a page's own requests do not, so that the browser shows
  // no password dialog of its own over the page's sign-in.
  static void Challenge(const Request& req, Response& res) {
    const std::string mode = Lower(req.get_header_value("Sec-Fetch-Mode"));
    if (mode.empty() || mode == "navigate") {
      res.set_header("WWW-Authenticate", "Basic realm=\"orvo-priority\", charset=\"UTF-8\"");
    } else {
      res.set_header("WWW-Authenticate", "Session realm=\"orvo-priority\"");
    }
  }

  bool HostAllowed(const std::string& host) const {
    const std::string port = std::to_string(bound_port_);
    std::set<std::string> allowed;
    const std::string literal =
        address_.host.find(':') != std::string::npos ? "[" + address_.host + "]" : address_.host;
    allowed.insert(literal + ":" + port);
    if (address_.loopback) {
      for (const char* name : {"localhost", "127.0.0.1", "[::1]"})
        allowed.insert(std::string(name) + ":" + port);
    }
    if (bound_port_ == 80) {
      for (std::string a : std::set<std::string>(allowed))
        allowed.insert(a.substr(0, a.rfind(':')));
    }
    return allowed.count(Lower(host)) > 0;
  }

  void Log(const Request& req, const Response& res) override {
    const auto* state = std::any_cast<RequestState>(&req.state);
    const double seconds =
        !state ? 0 : std::chrono::duration<double>(Clock::now() - state->start).count();
    const std::string route = RouteOf(req);
    metrics_.Request(route, req.method, res.status, seconds);
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    // The path and the parameters, never a header or body. Only the values of the parameters
    // the routes read (none of them secret) are shown: a client may put anything into others,
    // a password included.
    static const std::set<std::string> kShownParams = [] {
      std::set<std::string> shown = {"days", "line", "since", "limit", "number", "language"};
      for (const client::FilterKey& key : client::kFilterKeys) shown.emplace(key.parameter);
      return shown;
    }();
    std::string target = req.path;
    char sep = '?';
    for (const auto& [name, value] : req.params) {
      target += sep + name + "=" + (kShownParams.count(name) ? value : std::string("***"));
      sep = '&';
    }
    for (char& c : target) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '"') c = '_';
    }
    char line[160];
    std::snprintf(line, sizeof line, " %d %zu %.1fms ", res.status, res.body.size(),
                  seconds * 1000);
    std::string text = std::string(when) + " " + req.remote_addr + " " + req.method + " \"" +
                       Scrub(target, secrets_) + "\"" + line +
                       "user=" + (state ? state->user : "-") + "\n";
    std::lock_guard lock(log_mu_);
    std::cerr << text << std::flush;
  }

  // A call the service failed: the reason (which may name a file, a server or its port) goes
  // to the log under a new id; the client gets the id only.
  void Failed(Response& res, const std::string& route, const std::string& message) {
    metrics_.ServiceFailure(route);
    const std::string id = FailureId();
    {
      std::lock_guard lock(log_mu_);
      std::cerr << "failure " << id << " " << route << ": " << Scrub(message, secrets_) << "\n";
    }
    ApiError e{500, "服务内部错误（编号 {id}）", {{"id", id}}, Json{{"id", id}}};
    ReplyError(res, e, t_request.language);
  }

  // A route of planning_routes.h: its answer, its refusal, or the service's failure.
  template <class Body>
  void Answer(const Request& req, Response& res, Body&& route) {
    try {
      RouteAnswer a = route();
      if (a.service_failure) return Failed(res, req.path, a.body.value("error", ""));
      if (a.status == 503) res.set_header("Retry-After", "1");
      Reply(res, a.status, a.body);
    } catch (const ApiError& e) {
      ReplyError(res, e, t_request.language);
    }
  }

  std::string FailureId() {
    static const std::string kStart = [] {
      char text[16];
      std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(std::time(nullptr) & 0xfffff));
      return std::string(text);
    }();
    return kStart + "-" + std::to_string(++failures_);
  }

 public:
  // Whether the database answers (its server date); else the reason, without secrets.
  bool DatabaseAnswers(std::string* why) {
    t_request = RequestState{};
    t_request.language = default_language_;
    cli::ServiceResult r = cli::CallServerDate(Dsn());
    if (!r.ok) *why = Scrub(r.message, secrets_);
    return r.ok;
  }

 private:
  void WorkBills(const Request& req, Response& res) {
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

  void Centres(const Request& req, Response& res, bool groups) {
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

  void Teams(const Request& req, Response& res) {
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

  void ServerDate(const Request& req, Response& res) {
    try {
      CheckParams(req.params, {});
      cli::ServiceResult r = cli::CallServerDate(Dsn());
      if (!r.ok) return Failed(res, req.path, r.message);
      Reply(res, 200, Json{{"date", IsoDate(r.date)}});
    } catch (const ApiError& e) {
      ReplyError(res, e, t_request.language);
    }
  }

  void Priorities(const Request& req, Response& res) {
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
    if (ok) return Reply(res, 200, Json{{"updated", result.updated}});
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

  void PriorityLog(const Request& req, Response& res) {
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
  void Devices(const Request& req, Response& res) {
    std::vector<Device> devices;
    std::string msg;
    bool ok = false;
    try {
      CheckParams(req.params, {});
      ok =
          CallPriorityChange([&](PriorityChange& c) { return c.GetDevices(Dsn(), devices, &msg); });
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
  static EventLimits StreamLimits(size_t threads) {
    EventLimits limits;
    limits.total = static_cast<int>(std::max<size_t>(1, threads / 2));
    return limits;
  }

  void Events(const Request& req, Response& res) {
    EventFilter filter;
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
    EventHub::Place place = events_.Open(t_request.user);
    if (!place) {
      res.set_header("Retry-After", "10");
      return ReplyError(res, 429, "实时更新的连接太多，请关闭其他窗口或稍后再试");
    }
    auto read = [this, dsn](int32_t after) {
      LogBatch batch;
      try {
        batch.ok = CallPriorityChange([&](PriorityChange& c) {
          return c.GetLogAfter(dsn, after, 500, batch.rows, batch.centres, batch.no_log,
                               &batch.message);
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
    res.stream = [this, place, cursor, filter, read, allowed](const auto& write) {
      events_.Run(cursor, filter, read, allowed, write);
    };
  }

  std::string CookieAttributes(const Request& req) const {
    std::string attributes = "; Path=/; HttpOnly; SameSite=Strict";
    if (Lower(req.get_header_value("X-Forwarded-Proto")) == "https") attributes += "; Secure";
    return attributes;
  }

  void Login(const Request& req, Response& res) {
    if (!auth_) return ReplyError(res, 404, "这个服务没有启用登录（没有 --users）");
    LoginRequest login;
    try {
      login = ReadLoginRequest(req.body);
    } catch (const ApiError& e) {
      return ReplyError(res, e, t_request.language);
    }
    std::chrono::seconds wait{0};
    switch (auth_->Check(login.user, login.password, ClientOf(req, trusted_), &wait)) {
      case SignIn::kSlowDown:
        res.set_header("Retry-After", std::to_string(wait.count()));
        return ReplyError(res, 429, "登录失败次数太多，请稍后再试");
      case SignIn::kRefused:
        return ReplyError(res, 401, "用户名或密码不正确");
      case SignIn::kOk:
        break;
    }
    int64_t expires = 0;
    const std::string token = auth_->NewSession(login.user, &expires);
    res.set_header("Set-Cookie", std::string(kCookie) + "=" + token +
                                     "; Max-Age=" + std::to_string(auth_->session_life().count()) +
                                     CookieAttributes(req));
    t_request.user = login.user;
    Reply(res, 200,
          Json{{"user", login.user},
               {"csrfToken", auth_->CsrfToken(token)},
               {"expires", UtcText(expires)}});
  }

  void Logout(const Request& req, Response& res) {
    // The browser forgets the cookie in any case; the answer says whether the session has
    // ended on the server too.
    res.set_header("Set-Cookie", std::string(kCookie) + "=; Max-Age=0" + CookieAttributes(req));
    if (auth_ && !t_request.session.empty()) {
      try {
        auth_->EndSession(t_request.session);
      } catch (const std::runtime_error& e) {
        {
          const auto* said = dynamic_cast<const AuthError*>(&e);
          std::lock_guard lock(log_mu_);
          std::cerr << "logout: " << (said ? said->In(default_language_) : e.what()) << "\n";
        }
        return ReplyError(res, 500, "会话未能结束，请再试一次");
      }
    }
    Reply(res, 200, Json::object());
  }

  // Also the largest request body the service takes, so that the page can tell before any
  // move whether a list's save would fit.
  void Session(const Request&, Response& res) {
    Json answer;
    if (!auth_) {
      answer = Json{{"user", kLocalUser}, {"signInRequired", false}, {"csrfToken", nullptr}};
    } else if (t_request.session.empty()) {
      answer = Json{{"user", nullptr}, {"signInRequired", true}, {"csrfToken", nullptr}};
    } else {
      answer = Json{{"user", t_request.user},
                    {"signInRequired", true},
                    {"csrfToken", auth_->CsrfToken(t_request.session)}};
    }
    answer["maxBody"] = options_.max_body;
    Reply(res, 200, answer);
  }

  // The rules that the page shows the list by (client/meta.h), in the request's language.
  void Meta(const Request& req, Response& res) {
    try {
      CheckParams(req.params, {});
    } catch (const ApiError& e) {
      return ReplyError(res, e, t_request.language);
    }
    Reply(res, 200, client::Meta(t_request.language, default_language_));
  }

  void Health(const Request& req, Response& res) {
    cli::ServiceResult r = cli::CallServerDate(Dsn());
    if (r.ok) return Reply(res, 200, Json{{"status", "ok"}});
    metrics_.ServiceFailure(req.path);
    {
      std::lock_guard lock(log_mu_);
      std::cerr << "healthz: " << Scrub(r.message, secrets_) << "\n";
    }
    Reply(res, 503, Json{{"status", "unavailable"}});
  }

 public:
  int bound_port_ = 0;

 private:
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

const char kApiPage[] = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>orvo-priority</title>
<style>body{font-family:sans-serif;max-width:50em;margin:2em auto}code{background:#eee}</style>
</head><body>
<h1>orvo-priority</h1>
<p>The work-bill priority service. The planner's page is not installed here; the API is:</p>
<ul>
<li><code>GET /api/work-bills?date=YYYY-MM-DD[&amp;workCentre=N][&amp;team=N][&amp;worker=N][&amp;device=N][&amp;notClosed=1][&amp;method=N][&amp;rows=arrays][&amp;format=csv]</code></li>
<li><code>GET /api/work-centres[?number=]</code>, <code>GET /api/work-centre-groups[?number=]</code></li>
<li><code>GET /api/teams</code>, <code>GET /api/server-date</code>, <code>GET /api/devices</code></li>
<li><code>POST /api/priorities</code> <code>{"lines": [{"FWBInterID": 1, "FPriority": 3, "expected": 5}]}</code></li>
<li><code>GET /api/priority-log?line=ID</code>, <code>?since=YYYY-MM-DDTHH:MM:SS</code></li>
<li><code>POST /api/undo</code> <code>{"save": ID, "dryRun": false}</code></li>
<li><code>GET /api/events?date=YYYY-MM-DD&amp;workCentre=N</code> (Server-Sent Events)</li>
<li><code>POST /api/login</code>, <code>POST /api/logout</code>, <code>GET /api/session</code></li>
<li><code>GET /api/meta</code>: the languages, the filters, the sort keys, the columns and the time units</li>
<li><code>GET /healthz</code>, <code>GET /metrics</code></li>
</ul>
<p>Every answer is JSON in UTF-8; the language of messages follows <code>?language=chs|cht|en</code> or Accept-Language.</p>
</body></html>
)";

// Every connection holds a descriptor, and so does each database file a worker has open (the
// file, its log and its shared memory). The soft limit on open files is raised to the hard one,
// and the connections are capped below it with room for the workers' files, so that a crowd of
// connections never leaves a request unable to open the database.
size_t ConnectionsWithinOpenFiles(const TransportOptions& transport) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return transport.max_connections;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return transport.max_connections;
  const size_t reserve = 64 + 4 * static_cast<size_t>(std::max(1, transport.worker_threads));
  const size_t files = static_cast<size_t>(limit.rlim_cur);
  constexpr size_t kFewest = 16;
  return std::min(transport.max_connections, files > reserve + kFewest ? files - reserve : kFewest);
}

}  // namespace

int RunServer(const ServeOptions& options) {
  // What the service says on standard error is in its own language, as its answers are.
  const std::string language = client::ServiceLanguage(GetDsnValue(options.dsn, "Language"));
  ListenAddress address;
  try {
    address = ParseListen(options.listen);
  } catch (const OptionError& e) {
    std::cerr << "orvo-priority: " << ErrorText(e.error(), language) << "\n";
    return 2;
  }
  try {
    TrustedProxies trusted;
    for (const std::string& proxy : options.trusted_proxies) trusted.Add(proxy);
  } catch (const OptionError& e) {
    std::cerr << "orvo-priority: " << ErrorText(e.error(), language) << "\n";
    return 2;
  }
  if (!address.loopback && !options.users_file) {
    std::cerr << "orvo-priority: "
              << cli::SayIn(language,
                            "不能在没有 --users 的情况下监听 {address}：能连到它的任何人都可以修改"
                            "优先级；请监听 127.0.0.1，或者给出用户文件",
                            {{"address", options.listen}})
              << "\n";
    return 2;
  }

  // The embedded engine counts its memory under one process-wide mutex unless told not to;
  // with a request per thread that mutex, not the work, sets the pace. (Refused, harmlessly,
  // when the engine has already started.)
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  // A request allocates and frees its record set and its answer (megabytes for a long list):
  // by default the allocator hands such blocks to mmap and gives the freed top of the heap back,
  // so that every request faults its pages in again. Kept in the heap, they are reused.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Sessions kept between requests: no request opens the database afresh, and none closes it
  // as the last one (which would checkpoint the log and remove it, to be made again).
  KeptSessions sessions;
  // A kept embedded session reads its file through a memory map instead of copying each page
  // out of the system's cache at every request.
  SetEmbeddedMemoryMapSize(256 << 20);

  // The stop signals go to one thread that waits for them; every other thread (the server's
  // pool included, which inherits the mask) leaves them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const size_t threads =
      options.threads > 0
          ? options.threads
          : std::max<size_t>(16, 4 * std::max(1u, std::thread::hardware_concurrency()));
  std::unique_ptr<Service> service;
  try {
    RegisterOrvoMWBPriority();
    service = std::make_unique<Service>(options, address, threads);
    service->SetUp();
  } catch (const AuthError& e) {
    std::cerr << "orvo-priority: " << e.In(language) << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "orvo-priority: " << e.what() << "\n";
    return 1;
  }

  // A database that cannot be opened is said at once, not as a 500 on every call.
  if (std::string why; !service->DatabaseAnswers(&why)) {
    std::cerr << "orvo-priority: "
              << cli::SayIn(language, "无法打开数据库：{reason}", {{"reason", why}}) << "\n";
    return 1;
  }

  TransportOptions transport;
  transport.host = address.host;
  transport.port = address.port;
  transport.worker_threads = static_cast<int>(threads);
  transport.io_threads =
      static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency() / 4, 1, 4));
  transport.max_body = options.max_body;
  transport.head_deadline = std::chrono::seconds(options.read_timeout_seconds);
  transport.body_deadline = std::chrono::seconds(options.read_timeout_seconds);
  if (options.max_connections_per_client > 0) {
    transport.max_connections_per_client = options.max_connections_per_client;
  }
  transport.max_connections = ConnectionsWithinOpenFiles(transport);
  transport.default_headers = Service::DefaultHeaders();
  Transport server(transport, *service);
  std::string why;
  const int port = server.Bind(&why);
  if (port <= 0) {
    if (why == "address in use") why = cli::SayIn(language, "地址已被占用");
    std::cerr << "orvo-priority: "
              << cli::SayIn(language, "无法监听 {address}：{reason}",
                            {{"address", options.listen}, {"reason", why}})
              << "\n";
    return 1;
  }
  service->bound_port_ = port;
  const std::string shown =
      address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  std::cout << "listening on http://" << shown << ":" << port << "/" << std::endl;

  std::atomic<bool> stopping{false};
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    stopping = true;
    service->StopStreams();
    server.Stop();
  });
  server.Run();
  if (!stopping) pthread_kill(waiter.native_handle(), SIGTERM);  // wakes the waiter
  waiter.join();
  return 0;
}

}  // namespace orvo::http
