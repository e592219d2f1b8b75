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
#include <thread>

#include "client/languages.h"
#include "client/work_bill_list.h"
#include "http/checks.h"
#include "http/page_files.h"
#include "http/service.h"
#include "messages.h"
#include "orvo/database_file.h"
#include "orvo/error.h"
#include "orvo/host.h"
#include "orvo/locale.h"
#include "orvo/property_string.h"
#include "orvo/service.h"
#include "orvo/sessions.h"
#include "service_calls.h"

namespace orvo::http {

thread_local RequestState t_request;

namespace {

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

Service::Service(const ServeOptions& options, const ListenAddress& address, size_t threads)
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

void Service::SetUp() {
  DeclareRoutes();
  std::optional<std::string> dir = options_.static_dir ? options_.static_dir : DefaultStaticDir();
  std::error_code ec;
  if (dir && std::filesystem::is_regular_file(std::filesystem::path(*dir) / "index.html", ec)) {
    static_dir_ = std::filesystem::canonical(*dir, ec).string();
    if (ec) static_dir_.reset();
  }
}

Fields Service::DefaultHeaders() {
  return {{"X-Content-Type-Options", "nosniff"},
          {"X-Frame-Options", "DENY"},
          {"Referrer-Policy", "no-referrer"},
          {"Cache-Control", "no-store"}};
}

// The route's handler, with the state that the checks left in the request.
void Service::Serve(const Request& req, Response& res) {
  RestoreState(req);
  std::string allow;
  const Route* route = FindRoute(req.method, req.path, &allow);
  try {
    if (route) {
      route->handler(req, res);
    } else if (static_dir_ && req.path.rfind("/api/", 0) != 0) {
      StaticFileFrom(*static_dir_, req.path, res);
    } else if (req.path == "/") {
      res.set_content(ApiPage(), "text/html; charset=utf-8");
    } else {
      ReplyError(res, 404, "没有这个地址");
    }
  } catch (const std::exception&) {
    res = Response{};
    ReplyError(res, 500, "服务内部错误");
  }
  req.state = t_request;
}

// In the request's language when its checks ran or its head names one, else in the
// service's.
void Service::Refusal(const Request& req, Response& res) {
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
bool Service::Quick(const Request& req) {
  std::string allow;
  if (FindRoute(req.method, req.path, &allow)) return false;
  return !static_dir_ || req.path.rfind("/api/", 0) == 0;
}

void Service::Connections(int delta) {
  if (delta > 0) metrics_.ConnectionOpened();
  if (delta < 0) metrics_.ConnectionClosed();
}

void Service::RestoreState(const Request& req) {
  if (const auto* state = std::any_cast<RequestState>(&req.state);
      state != nullptr && !state->language.empty()) {
    t_request = *state;
  } else {
    t_request = RequestState{};
  }
}

void Service::Log(const Request& req, const Response& res) {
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
  std::snprintf(line, sizeof line, " %d %zu %.1fms ", res.status, res.body.size(), seconds * 1000);
  std::string text = std::string(when) + " " + req.remote_addr + " " + req.method + " \"" +
                     Scrub(target, secrets_) + "\"" + line + "user=" + (state ? state->user : "-") +
                     "\n";
  std::lock_guard lock(log_mu_);
  std::cerr << text << std::flush;
}

// A call the service failed: the reason (which may name a file, a server or its port) goes
// to the log under a new id; the client gets the id only.
void Service::Failed(Response& res, const std::string& route, const std::string& message) {
  metrics_.ServiceFailure(route);
  const std::string id = FailureId();
  {
    std::lock_guard lock(log_mu_);
    std::cerr << "failure " << id << " " << route << ": " << Scrub(message, secrets_) << "\n";
  }
  ApiError e{500, "服务内部错误（编号 {id}）", {{"id", id}}, Json{{"id", id}}};
  ReplyError(res, e, t_request.language);
}

std::string Service::FailureId() {
  static const std::string kStart = [] {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(std::time(nullptr) & 0xfffff));
    return std::string(text);
  }();
  return kStart + "-" + std::to_string(++failures_);
}

// Whether the database answers (its server date); else the reason, without secrets.
bool Service::DatabaseAnswers(std::string* why) {
  t_request = RequestState{};
  t_request.language = default_language_;
  cli::ServiceResult r = cli::CallServerDate(Dsn());
  if (!r.ok) *why = Scrub(r.message, secrets_);
  return r.ok;
}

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
