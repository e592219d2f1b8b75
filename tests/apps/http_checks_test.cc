// The steps of the HTTP service's checks, each on requests of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/checks.h"

namespace orvo::http {
namespace {

Request Make(std::string method, std::string path, Fields headers = {}) {
  Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.headers = std::move(headers);
  return req;
}

// "next", "admit", or the status and the header fields of a refusal.
std::string Show(const Verdict& v) {
  if (v.kind == Verdict::Kind::kNext) return "next";
  if (v.kind == Verdict::Kind::kAdmit) return "admit";
  std::string out = std::to_string(v.error->status);
  for (const auto& [name, value] : v.headers) out += " " + name + ": " + value;
  return out;
}

TEST(HttpChecksTest, TheHostMustNameTheServiceItself) {
  const ListenAddress loopback{"127.0.0.1", 8080, true};
  const ListenAddress v6{"::1", 8080, true};
  const ListenAddress lan{"192.168.1.5", 8080, false};
  static const struct {
    const char* host;
    const ListenAddress* address;
    int port;
    bool named;
  } cases[] = {
      {"127.0.0.1:8080", &loopback, 8080, true},
      {"LOCALHOST:8080", &loopback, 8080, true},
      {"[::1]:8080", &loopback, 8080, true},
      {"[::1]:8080", &v6, 8080, true},
      {"127.0.0.1:8081", &loopback, 8080, false},
      {"localhost", &loopback, 8080, false},
      {"localhost", &loopback, 80, true},
      {"evil.example:8080", &loopback, 8080, false},
      {"127.0.0.1.evil.example:8080", &loopback, 8080, false},
      {"", &loopback, 8080, false},
      {"192.168.1.5:8080", &lan, 8080, true},
      {"localhost:8080", &lan, 8080, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostNamesService(c.host, *c.address, c.port), c.named)
        << c.host << " on " << c.address->host << ":" << c.port;
    EXPECT_EQ(Show(CheckHost(Make("GET", "/api/teams", {{"Host", c.host}}), *c.address, c.port)),
              c.named ? "next" : "400")
        << c.host;
  }
}

TEST(HttpChecksTest, AWriteIsJsonInUtf8) {
  static const struct {
    const char* type;
    bool json;
  } cases[] = {
      {"application/json", true},
      {"Application/JSON; charset=UTF-8", true},
      {"application/json ; charset=utf-8", true},
      {"application/json; boundary=x", true},
      {"application/json; charset=\"utf-8\"", true},
      {"application/json; charset=latin1", false},
      // Only the charset parameter names the charset.
      {"application/json; charset=latin1; note=utf-8", false},
      {"application/json; charset=utf-8x", false},
      {"application/json; x-charset=utf-8", true},
      {"application/jsonx", false},
      {"application/json-patch+json", false},
      {"text/json", false},
      {"text/plain", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsJsonInUtf8(c.type), c.json) << c.type;
    EXPECT_EQ(Show(CheckContentType(Make("POST", "/api/priorities", {{"Content-Type", c.type}}))),
              c.json ? "next" : "415")
        << c.type;
    // A read carries no body to be read as JSON.
    EXPECT_EQ(Show(CheckContentType(Make("GET", "/api/teams", {{"Content-Type", c.type}}))),
              "next");
  }
}

// Where a request comes from: the browser's Sec-Fetch-Site on /api/, the Origin of a write.
TEST(HttpChecksTest, RequestsOfAnotherSiteAreRefused) {
  static const struct {
    const char* method;
    const char* path;
    Fields headers;
    const char* site;    // CheckSite
    const char* origin;  // CheckOrigin
  } cases[] = {
      {"GET", "/api/teams", {{"Sec-Fetch-Site", "cross-site"}}, "403", "next"},
      {"GET", "/api/teams", {{"Sec-Fetch-Site", "Cross-Site"}}, "403", "next"},
      {"GET", "/api/teams", {{"Sec-Fetch-Site", "same-origin"}}, "next", "next"},
      {"GET", "/index.html", {{"Sec-Fetch-Site", "cross-site"}}, "next", "next"},
      {"POST", "/api/priorities", {{"Host", "127.0.0.1:8080"}}, "next", "next"},
      {"POST",
       "/api/priorities",
       {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}},
       "next",
       "next"},
      {"POST",
       "/api/priorities",
       {{"Host", "plant.example"}, {"Origin", "https://plant.example"}},
       "next",
       "next"},
      {"POST",
       "/api/priorities",
       {{"Host", "127.0.0.1:8080"}, {"Origin", "http://evil.example"}},
       "next",
       "403"},
      {"POST",
       "/api/priorities",
       {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080.evil.example"}},
       "next",
       "403"},
      {"POST", "/api/priorities", {{"Host", "127.0.0.1:8080"}, {"Origin", "null"}}, "next", "403"},
      {"GET",
       "/api/teams",
       {{"Host", "127.0.0.1:8080"}, {"Origin", "http://evil.example"}},
       "next",
       "next"},
  };
  for (const auto& c : cases) {
    const Request req = Make(c.method, c.path, c.headers);
    EXPECT_EQ(Show(CheckSite(req)), c.site) << c.method << " " << c.path;
    EXPECT_EQ(Show(CheckOrigin(req)), c.origin) << c.method << " " << c.path;
  }
}

TEST(HttpChecksTest, AWrongMethodIs405WithThePathsMethods) {
  static const struct {
    const char* method;
    const char* path;
    bool found;
    const char* allow;
    const char* want;
  } cases[] = {
      {"GET", "/api/teams", true, "", "next"},
      {"POST", "/api/teams", false, "GET, HEAD", "405 Allow: GET, HEAD"},
      {"GET", "/api/login", false, "POST", "405 Allow: POST"},
      {"PUT", "/index.html", false, "", "405 Allow: GET, HEAD"},  // the page's files
      {"GET", "/index.html", false, "", "next"},
      {"PUT", "/api/nothing", false, "", "next"},  // 404 later
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(CheckMethod(Make(c.method, c.path), c.found, c.allow)), c.want)
        << c.method << " " << c.path;
  }
}

TEST(HttpChecksTest, TheLanguageIsTheParametersOrTheBrowsers) {
  std::string language = "cht";
  Request req = Make("GET", "/api/teams", {{"Accept-Language", "en-GB,zh;q=0.5"}});
  EXPECT_EQ(Show(CheckLanguage(req, "cht", &language)), "next");
  EXPECT_EQ(language, "en");
  req.params.emplace("language", "chs");
  EXPECT_EQ(Show(CheckLanguage(req, "cht", &language)), "next");
  EXPECT_EQ(language, "chs");
  req.params.clear();
  req.params.emplace("language", "fr");
  language = "cht";
  EXPECT_EQ(Show(CheckLanguage(req, "cht", &language)), "400");
  EXPECT_EQ(language, "cht");  // the refusal is said in the service's language
}

TEST(HttpChecksTest, SignInPartsOfTheRequest) {
  auto basic = [](const std::string& header) {
    auto got = BasicCredentials(Make("GET", "/api/teams", {{"Authorization", header}}));
    return got ? got->first + "|" + got->second : std::string("none");
  };
  EXPECT_EQ(basic("Basic cGxhbm5lcjpwYTpzcw=="), "planner|pa:ss");
  EXPECT_EQ(basic("basic cGxhbm5lcjo="), "planner|");
  EXPECT_EQ(basic("Basic bm8gY29sb24="), "none");
  EXPECT_EQ(basic("Basic !!!"), "none");
  EXPECT_EQ(basic("Bearer cGxhbm5lcjp4"), "none");

  // Every value of the cookie, from every Cookie header, in order; not a longer name.
  const Request req = Make(
      "GET", "/",
      {{"Cookie", "a=1; orvo_session=first; orvo_sessionx=no"}, {"Cookie", "orvo_session=second"}});
  EXPECT_EQ(CookieValues(req, "orvo_session"), (std::vector<std::string>{"first", "second"}));

  static const struct {
    const char* mode;
    const char* scheme;
  } modes[] = {{"", "Basic"},
               {"navigate", "Basic"},
               {"NAVIGATE", "Basic"},
               {"cors", "Session"},
               {"same-origin", "Session"}};
  for (const auto& m : modes) {
    const std::string challenge =
        ChallengeOf(Make("GET", "/api/teams", {{"Sec-Fetch-Mode", m.mode}}));
    EXPECT_EQ(challenge.substr(0, challenge.find(' ')), m.scheme) << m.mode;
  }
}

}  // namespace
}  // namespace orvo::http
