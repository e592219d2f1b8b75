// The checks of a request before its handler and its body: the steps of checks.h as one chain,
// with the service's users for the sign-in steps.
#include <chrono>

#include "http/checks.h"
#include "http/service.h"

namespace orvo::http {

// The checks every request passes before its handler runs and before its body is read.
// True when they answered it (in `res`); the state they found goes with the request.
bool Service::Admit(const Request& req, Response& res) {
  t_request = RequestState{};
  t_request.start = Clock::now();
  // With users, a request is nobody's until its session or password names one.
  t_request.user = auth_ ? "-" : kLocalUser;
  const bool answered = Checks(req, res);
  req.state = t_request;
  return answered;
}

bool Service::Checks(const Request& req, Response& res) {
  t_request.language = default_language_;
  std::string allow;
  const Route* route = FindRoute(req.method, req.path, &allow);
  const bool write = IsWrite(req);
  auto language = [&] { return CheckLanguage(req, default_language_, &t_request.language); };
  auto host = [&] { return auth_ ? Verdict::Next() : CheckHost(req, address_, bound_port_); };
  auto method = [&] { return CheckMethod(req, route != nullptr, allow); };
  auto site = [&] { return CheckSite(req); };
  auto origin = [&] { return CheckOrigin(req); };
  auto content_type = [&] { return CheckContentType(req); };
  // Anyone may call it, or the service has no users: admitted, with the session's user for the
  // sign-in routes, which report who is signed in.
  auto access = [&] {
    if (!route) return Verdict::Admit();  // the page's files, or 404
    if (!auth_ || route->access != Access::kUser) {
      if (auth_) Identify(req);
      return Verdict::Admit();
    }
    return Verdict::Next();
  };
  auto credentials = [&] {
    std::optional<std::pair<std::string, std::string>> basic = BasicCredentials(req);
    if (!basic) return Verdict::Next();
    std::chrono::seconds wait{0};
    switch (auth_->Check(basic->first, basic->second, ClientOf(req, trusted_), &wait)) {
      case SignIn::kOk:
        t_request.user = basic->first;
        return Verdict::Admit();
      case SignIn::kSlowDown:
        return Verdict::Refuse(429, "登录失败次数太多，请稍后再试",
                               {{"Retry-After", std::to_string(wait.count())}});
      case SignIn::kRefused:
        break;
    }
    return Verdict::Refuse(401, "用户名或密码不正确", {{"WWW-Authenticate", ChallengeOf(req)}});
  };
  auto session = [&] {
    if (Identify(req)) return Verdict::Next();
    return Verdict::Refuse(401, "请先登录", {{"WWW-Authenticate", ChallengeOf(req)}});
  };
  auto csrf = [&] {
    if (!write || auth_->CsrfMatches(t_request.session, req.get_header_value(kCsrfHeader))) {
      return Verdict::Next();
    }
    return Verdict::Refuse(403, "缺少或错误的 CSRF 令牌（X-CSRF-Token）");
  };
  // The steps in their order; the first that does not let the request go on decides.
  bool answered = false;
  auto decided = [&](Verdict verdict) {
    if (verdict.kind == Verdict::Kind::kNext) return false;
    if (verdict.kind == Verdict::Kind::kRefuse) {
      for (auto& [name, value] : verdict.headers) res.set_header(name, std::move(value));
      ReplyError(res, *verdict.error, t_request.language);
      answered = true;
    }
    return true;
  };
  auto chain = [&](auto&&... steps) { (decided(steps()) || ...); };
  chain(language, host, method, site, origin, content_type, access, credentials, session, csrf);
  return answered;
}

// The first of the request's session cookies that is a session now (a few at most are
// looked at).
bool Service::Identify(const Request& req) {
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

}  // namespace orvo::http
