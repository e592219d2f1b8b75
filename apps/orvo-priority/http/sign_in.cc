// The sign-in routes: POST /api/login, POST /api/logout, GET /api/session.
#include <ctime>
#include <iostream>

#include "http/checks.h"
#include "http/service.h"

namespace orvo::http {
namespace {

// Seconds since the epoch as UTC text, so 0 gives "1970-01-01T00:00:00Z". gmtime_r fills the local
// tm, so requests on several threads share no buffer.
std::string UtcText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

// Login and Logout both take their attributes from here: a browser replaces or drops a cookie only
// when its name and path match the stored one.
std::string Service::CookieAttributes(const Request& req) const {
  std::string attributes = "; Path=/; HttpOnly; SameSite=Strict";
  if (Lower(req.get_header_value("X-Forwarded-Proto")) == "https") attributes += "; Secure";
  return attributes;
}

void Service::Login(const Request& req, Response& res) {
  if (!auth_) return ReplyError(res, 404, "这个服务没有启用登录（没有 --users）");
  LoginRequest login;
  try {
    // Parsed before Check, so a malformed body is answered here and never reaches the password
    // check.
    login = ReadLoginRequest(req.body);
  } catch (const ApiError& e) {
    return ReplyError(res, e, t_request.language);
  }
  // Filled in by Check and read only for kSlowDown, where it becomes the Retry-After seconds.
  std::chrono::seconds wait{0};
  switch (auth_->Check(login.user, login.password, ClientOf(req, trusted_), &wait)) {
    case SignIn::kSlowDown:
      res.set_header("Retry-After", std::to_string(wait.count()));
      return ReplyError(res, 429, "登录失败次数太多，请稍后再试");
    case SignIn::kRefused:
      // One text for both causes, so the answer does not tell whether the user name exists.
      return ReplyError(res, 401, "用户名或密码不正确");
    case SignIn::kOk:
      break;
  }
  int64_t expires = 0;
  const std::string token = auth_->NewSession(login.user, &expires);
  // Max-Age is read as seconds, so session_life() has to count in seconds.
  res.set_header("Set-Cookie", std::string(kCookie) + "=" + token +
                                   "; Max-Age=" + std::to_string(auth_->session_life().count()) +
                                   CookieAttributes(req));
  t_request.user = login.user;
  Reply(res, 200,
        Json{{"user", login.user},
             {"csrfToken", auth_->CsrfToken(token)},
             {"expires", UtcText(expires)}});
}

void Service::Logout(const Request& req, Response& res) {
  // The browser forgets the cookie in any case; the answer says whether the session has
  // ended on the server too.
  res.set_header("Set-Cookie", std::string(kCookie) + "=; Max-Age=0" + CookieAttributes(req));
  // With sign-in off or no session there is nothing to end, and the answer is still 200, so a
  // repeated logout succeeds.
  if (auth_ && !t_request.session.empty()) {
    try {
      auth_->EndSession(t_request.session);
    } catch (const std::runtime_error& e) {
      {
        // An AuthError has its text in the server's default language; any other runtime_error
        // gives only what().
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
void Service::Session(const Request&, Response& res) {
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
  // Set after the branches, so all three answers carry it, signed in or not.
  answer["maxBody"] = options_.max_body;
  Reply(res, 200, answer);
}

}  // namespace orvo::http
