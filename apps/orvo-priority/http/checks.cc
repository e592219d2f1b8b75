/*
 * Judges a request by its method, path, parameters and headers, and takes from its headers what
 * the sign-in steps need. Each Check function returns Next to pass the request on, or a refusal
 * with a status and a message key; none of them admits a request, so that decision stays with the
 * caller. Header text whose letter case does not matter goes through Lower before it is compared.
 * Nothing is kept between calls.
 */
#include "http/checks.h"

#include <set>

namespace orvo::http {

std::string Lower(std::string s) {
  // The cast to unsigned char matters: std::tolower has undefined behaviour for most negative
  // values, which bytes above 127 have where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Verdict CheckLanguage(const Request& req, const std::string& fallback, std::string* language) {
  // The assignment happens only after RequestLanguage has returned, so a throw leaves `*language`
  // untouched. Exceptions other than ApiError go on to the caller.
  try {
    *language = RequestLanguage(req.params, req.get_header_value("Accept-Language"), fallback);
  } catch (const ApiError& e) {
    return Verdict::Refuse(e);
  }
  return Verdict::Next();
}

bool HostNamesService(const std::string& host, const ListenAddress& address, int bound_port) {
  const std::string port = std::to_string(bound_port);
  std::set<std::string> allowed;
  // An IPv6 address needs brackets to keep its own colons apart from the port's: "::1" on port
  // 8080 becomes "[::1]:8080".
  const std::string literal =
      address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  allowed.insert(literal + ":" + port);
  if (address.loopback) {
    for (const char* name : {"localhost", "127.0.0.1", "[::1]"})
      allowed.insert(std::string(name) + ":" + port);
  }
  if (bound_port == 80) {
    // Walks a copy, so that names inserted here are not cut again: "[::1]:80" gives "[::1]", which
    // a second cut at the last colon would turn into "[:".
    for (std::string a : std::set<std::string>(allowed)) allowed.insert(a.substr(0, a.rfind(':')));
  }
  return allowed.count(Lower(host)) > 0;
}

Verdict CheckHost(const Request& req, const ListenAddress& address, int bound_port) {
  if (HostNamesService(req.get_header_value("Host"), address, bound_port)) return Verdict::Next();
  return Verdict::Refuse(400, "Host 头与服务地址不符");
}

Verdict CheckMethod(const Request& req, bool route_found, std::string allow) {
  if (route_found) return Verdict::Next();
  // Only paths outside /api/ get this default; an /api/ path without a route keeps `allow` empty
  // and passes this step.
  if (allow.empty() && !IsApi(req.path) && req.method != "GET" && req.method != "HEAD") {
    allow = "GET, HEAD";
  }
  if (allow.empty()) return Verdict::Next();  // the page's files, or 404
  return Verdict::Refuse(405, "不支持这个请求方法", {{"Allow", allow}});
}

Verdict CheckSite(const Request& req) {
  if (IsApi(req.path) && Lower(req.get_header_value("Sec-Fetch-Site")) == "cross-site") {
    return Verdict::Refuse(403, "拒绝来自其他网站的请求");
  }
  return Verdict::Next();
}

Verdict CheckOrigin(const Request& req) {
  if (!IsWrite(req)) return Verdict::Next();
  const std::string origin = req.get_header_value("Origin");
  const std::string host = req.get_header_value("Host");
  if (!origin.empty() && origin != "http://" + host && origin != "https://" + host) {
    return Verdict::Refuse(403, "拒绝来自其他网站的请求");
  }
  return Verdict::Next();
}

bool IsJsonInUtf8(const std::string& content_type) {
  auto trim = [](std::string text) {
    const size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    return text.substr(a, text.find_last_not_of(" \t") - a + 1);
  };
  const std::string type = Lower(content_type);
  // Without a ";" this is npos: the whole text is then the media type and the parameter loop does
  // not run.
  size_t at = type.find(';');
  if (trim(type.substr(0, at)) != "application/json") return false;
  // Each parameter on its own: only a charset parameter says the charset, and it must be UTF-8.
  while (at != std::string::npos) {
    const size_t end = type.find(';', at + 1);
    const std::string param =
        type.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    const size_t eq = param.find('=');
    if (eq != std::string::npos && trim(param.substr(0, eq)) == "charset") {
      std::string value = trim(param.substr(eq + 1));
      // Quotes are optional, so charset="UTF-8" and charset=utf-8 both end as utf-8. The size test
      // keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (value != "utf-8") return false;
    }
    at = end;
  }
  return true;
}

Verdict CheckContentType(const Request& req) {
  if (!IsWrite(req) || IsJsonInUtf8(req.get_header_value("Content-Type"))) return Verdict::Next();
  return Verdict::Refuse(415, "写请求的 Content-Type 必须是 application/json");
}

std::string ChallengeOf(const Request& req) {
  const std::string mode = Lower(req.get_header_value("Sec-Fetch-Mode"));
  if (mode.empty() || mode == "navigate") {
    return "Basic realm=\"orvo-priority\", charset=\"UTF-8\"";
  }
  return "Session realm=\"orvo-priority\"";
}

std::optional<std::pair<std::string, std::string>> BasicCredentials(const Request& req) {
  const std::string header = req.get_header_value("Authorization");
  if (Lower(header.substr(0, 6)) != "basic ") return std::nullopt;
  // The prefix test has shown that six characters are there, so substr(6) cannot throw.
  std::optional<std::string> text = DecodeBase64(header.substr(6));
  if (!text) return std::nullopt;
  const std::string& decoded = *text;
  // The first colon splits, so a password may hold colons itself: "anna:a:b" gives "anna" and
  // "a:b".
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(decoded.substr(0, colon), decoded.substr(colon + 1));
}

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
      // The "=" is part of the prefix, so that a search for "sid" does not take "sid2=x".
      if (item.rfind(name + "=", 0) == 0) values.push_back(item.substr(name.size() + 1));
      at = end + 1;
    }
  }
  return values;
}

std::string ClientOf(const Request& req, const TrustedProxies& trusted) {
  std::string forwarded;
  for (size_t i = 0; i < req.get_header_value_count("X-Forwarded-For"); ++i) {
    // Header order must be kept, because ClientAddress reads the joined list from the right.
    forwarded += (i ? "," : "") + req.get_header_value("X-Forwarded-For", i);
  }
  return ClientAddress(req.remote_addr, forwarded, trusted);
}

}  // namespace orvo::http
