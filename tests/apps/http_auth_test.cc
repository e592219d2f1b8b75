// The HTTP service's sign-in and sessions (http/auth.h) and its metrics page (http/metrics.h),
// in-process, with clocks that the tests move: when a session ends, how failed sign-ins are
// slowed down and for whom, which address a request comes from, and what /metrics may hold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/auth.h"
#include "http/metrics.h"

namespace orvo::http {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Clocks that stand still until a test moves them.
struct FakeClocks {
  std::chrono::system_clock::time_point wall =
      std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000));
  std::chrono::steady_clock::time_point steady =
      std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  void Advance(seconds s) {
    wall += s;
    steady += s;
  }
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A users file with "planner" (secret-pass) and "lead" (other-pass), hashed once for the suite
// and copied for each test, with its own key.
class AuthTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    dir_ = new std::string(::testing::TempDir() + "orvo_auth_" + std::to_string(::getpid()));
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    SetPassword(*dir_ + "/template", "planner", "secret-pass");
    SetPassword(*dir_ + "/template", "lead", "other-pass");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    users_ = *dir_ + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (const char* suffix : {"", ".key", ".ended"}) fs::remove(users_ + suffix);
    fs::copy_file(*dir_ + "/template", users_);
    fs::permissions(users_, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::unique_ptr<Authenticator> Make(AuthOptions options = {}) {
    options.wall_clock = [this] { return clocks_.wall; };
    options.steady_clock = [this] { return clocks_.steady; };
    return std::make_unique<Authenticator>(users_, options);
  }
  // The users file without `name`'s line, written in place.
  void RemoveUser(const std::string& name) {
    std::string kept;
    std::istringstream in(ReadText(users_));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(name + ":", 0) != 0) kept += line + "\n";
    }
    std::ofstream(users_, std::ios::trunc) << kept;
  }

  static std::string* dir_;
  std::string users_;
  FakeClocks clocks_;
};
std::string* AuthTest::dir_ = nullptr;

TEST_F(AuthTest, SessionEndsWhenItExpiresItsUserGoesOrItIsSignedOut) {
  // What happens to the world after planner's session (and another of planner's, and one of
  // lead's) began, and whether planner's session is still one.
  struct World {
    AuthTest* test;
    Authenticator* auth;
    std::string session, other_session, lead_session;
  };
  static const struct {
    const char* what;
    std::function<void(World&)> act;
    bool still_valid;
  } cases[] = {
      {"nothing", [](World&) {}, true},
      {"a second short of its life",
       [](World& w) { w.test->clocks_.Advance(seconds(12 * 3600 - 1)); }, true},
      {"its life has passed", [](World& w) { w.test->clocks_.Advance(seconds(12 * 3600)); }, false},
      {"its user is removed", [](World& w) { w.test->RemoveUser("planner"); }, false},
      {"another user is removed", [](World& w) { w.test->RemoveUser("lead"); }, true},
      {"its user's password is changed",
       [](World& w) { SetPassword(w.test->users_, "planner", "new-secret"); }, false},
      {"its user's password is set again to the same",
       [](World& w) { SetPassword(w.test->users_, "planner", "secret-pass"); }, false},
      {"it is signed out", [](World& w) { w.auth->EndSession(w.session); }, false},
      {"another session of its user is signed out",
       [](World& w) { w.auth->EndSession(w.other_session); }, true},
      {"another user's session is signed out", [](World& w) { w.auth->EndSession(w.lead_session); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    clocks_ = FakeClocks{};
    auto auth = Make();
    const std::string session = auth->NewSession("planner");
    World world{this, auth.get(), session, auth->NewSession("planner"), auth->NewSession("lead")};
    ASSERT_EQ(auth->SessionUser(session), "planner");
    c.act(world);
    EXPECT_EQ(auth->SessionUser(session).has_value(), c.still_valid);
    // Another instance on the same files agrees.
    EXPECT_EQ(Make()->SessionUser(session).has_value(), c.still_valid);
  }
}

TEST_F(AuthTest, SigningOutOnOneInstanceEndsTheSessionOnTheOthers) {
  auto first = Make(), second = Make();
  const std::string a = first->NewSession("planner"), b = second->NewSession("planner");
  ASSERT_EQ(second->SessionUser(a), "planner");
  first->EndSession(a);
  EXPECT_FALSE(second->SessionUser(a));
  EXPECT_EQ(second->SessionUser(b), "planner");
  second->EndSession(b);
  EXPECT_FALSE(first->SessionUser(b));
  // Both stay ended once the record has been rewritten by a third sign-out.
  first->EndSession(first->NewSession("lead"));
  EXPECT_FALSE(second->SessionUser(a));
  EXPECT_FALSE(second->SessionUser(b));
  // Sign-outs at the same time on two instances are all kept.
  std::vector<std::string> sessions[2];
  for (int i = 0; i < 40; ++i) sessions[i % 2].push_back(first->NewSession("lead"));
  {
    std::thread one([&] {
      for (const std::string& s : sessions[0]) first->EndSession(s);
    });
    std::thread two([&] {
      for (const std::string& s : sessions[1]) second->EndSession(s);
    });
    one.join();
    two.join();
  }
  for (const auto& list : sessions) {
    for (const std::string& s : list) EXPECT_FALSE(Make()->SessionUser(s));
  }
  // The record is private, and it does not keep the ended sessions once they have expired.
  struct stat st {};
  ASSERT_EQ(::stat(EndedSessionsPath(users_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  clocks_.Advance(seconds(12 * 3600 + 1));
  first->EndSession(first->NewSession("lead"));
  const std::string record = ReadText(EndedSessionsPath(users_));
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1) << record;
}

TEST_F(AuthTest, EndedSessionsAreBoundedPerUser) {
  auto auth = Make();
  const std::string early = auth->NewSession("planner");
  for (size_t i = 0; i <= Authenticator::kMaxEndedPerUser; ++i) {
    clocks_.Advance(seconds(1));
    auth->EndSession(auth->NewSession("planner"));
  }
  const std::string record = ReadText(EndedSessionsPath(users_));
  EXPECT_LE(static_cast<size_t>(std::count(record.begin(), record.end(), '\n')),
            Authenticator::kMaxEndedPerUser);
  // Folded into "everything until now": the early session ends too, a new one does not.
  EXPECT_FALSE(auth->SessionUser(early));
  clocks_.Advance(seconds(1));
  EXPECT_EQ(auth->SessionUser(auth->NewSession("planner")), "planner");
}

TEST_F(AuthTest, CsrfTokenBelongsToItsSession) {
  auto auth = Make();
  const std::string a = auth->NewSession("planner"), b = auth->NewSession("planner");
  EXPECT_TRUE(auth->CsrfMatches(a, auth->CsrfToken(a)));
  EXPECT_TRUE(Make()->CsrfMatches(a, auth->CsrfToken(a)));  // any instance with the key
  EXPECT_FALSE(auth->CsrfMatches(b, auth->CsrfToken(a)));
  EXPECT_FALSE(auth->CsrfMatches(a, ""));
}

TEST_F(AuthTest, SlowDownDoublesFromOneSecondUpToAMinute) {
  auto auth = Make();
  const int expected[] = {1, 2, 4, 8, 16, 32, 60, 60};
  for (int wait : expected) {
    SCOPED_TRACE(wait);
    ASSERT_EQ(auth->Check("planner", "wrong-pass", "192.0.2.1"), SignIn::kRefused);
    seconds retry{0};
    // Not even the right password is checked meanwhile.
    EXPECT_EQ(auth->Check("planner", "secret-pass", "192.0.2.1", &retry), SignIn::kSlowDown);
    EXPECT_EQ(retry, seconds(wait));
    clocks_.Advance(seconds(wait) - seconds(1));
    EXPECT_EQ(auth->Check("planner", "secret-pass", "192.0.2.1"), SignIn::kSlowDown);
    clocks_.Advance(seconds(1));
  }
  EXPECT_EQ(auth->Check("planner", "secret-pass", "192.0.2.1"), SignIn::kOk);
  // A success starts the count again.
  ASSERT_EQ(auth->Check("planner", "wrong-pass", "192.0.2.1"), SignIn::kRefused);
  seconds retry{0};
  EXPECT_EQ(auth->Check("planner", "secret-pass", "192.0.2.1", &retry), SignIn::kSlowDown);
  EXPECT_EQ(retry, seconds(1));
}

TEST_F(AuthTest, AFailureSlowsDownOnlyThatNameFromThatAddress) {
  auto auth = Make();
  ASSERT_EQ(auth->Check("planner", "wrong-pass", "192.0.2.1"), SignIn::kRefused);
  EXPECT_EQ(auth->Check("planner", "secret-pass", "192.0.2.1"), SignIn::kSlowDown);
  EXPECT_EQ(auth->Check("planner", "secret-pass", "192.0.2.2"), SignIn::kOk);
  EXPECT_EQ(auth->Check("lead", "other-pass", "192.0.2.1"), SignIn::kOk);

  // An address that tries many names is slowed down as a whole once it has used its free
  // failures.
  for (int i = 0; i < Authenticator::kFreeClientFailures; ++i) {
    ASSERT_EQ(auth->Check("ghost" + std::to_string(i), "x", "192.0.2.9"), SignIn::kRefused);
  }
  EXPECT_EQ(auth->Check("lead", "other-pass", "192.0.2.9"), SignIn::kOk);
  ASSERT_EQ(auth->Check("ghost-last", "x", "192.0.2.9"), SignIn::kRefused);
  seconds retry{0};
  EXPECT_EQ(auth->Check("lead", "other-pass", "192.0.2.9", &retry), SignIn::kSlowDown);
  EXPECT_EQ(retry, seconds(1));
  EXPECT_EQ(auth->Check("lead", "other-pass", "192.0.2.1"), SignIn::kOk);

  // The addresses of one IPv6 /64 count as one client for this; those of the next /64 do not.
  for (int i = 0; i <= Authenticator::kFreeClientFailures; ++i) {
    ASSERT_EQ(auth->Check("ghost", "x", "2001:db8:0:1::" + std::to_string(i + 1)), SignIn::kRefused)
        << i;
  }
  EXPECT_EQ(auth->Check("lead", "other-pass", "2001:db8:0:1::ffff"), SignIn::kSlowDown);
  EXPECT_EQ(auth->Check("lead", "other-pass", "2001:db8:0:2::1"), SignIn::kOk);
}

TEST_F(AuthTest, TheTableOfFailuresStaysSmall) {
  AuthOptions options;
  options.max_failure_entries = 16;
  auto auth = Make(options);
  const std::string huge(1 << 20, 'n');
  for (int i = 0; i < 40; ++i) {
    const std::string client = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    EXPECT_EQ(auth->Check(huge, "x", client), SignIn::kRefused);
    EXPECT_EQ(auth->Check(huge + std::to_string(i), "x", client + std::string(1 << 16, 'c')),
              SignIn::kRefused);
  }
  const Authenticator::FailureTableSize size = auth->failure_table_size();
  EXPECT_LE(size.entries, 16u);
  EXPECT_LE(size.key_bytes, 16u * 200);
  // The newest failure is among those kept.
  EXPECT_EQ(auth->Check("planner", "wrong-pass", "10.9.9.9"), SignIn::kRefused);
  EXPECT_EQ(auth->Check("planner", "secret-pass", "10.9.9.9"), SignIn::kSlowDown);
}

TEST_F(AuthTest, AUsersFileThatOthersMayReadIsRefusedAtTheNextCheck) {
  std::vector<std::string> told;
  AuthOptions options;
  options.on_refused = [&](const std::string& why) { told.push_back(why); };
  auto auth = Make(options);
  ASSERT_EQ(auth->Check("planner", "secret-pass", "192.0.2.1"), SignIn::kOk);
  const std::string session = auth->NewSession("planner");
  ::chmod(users_.c_str(), 0644);
  EXPECT_EQ(auth->Check("planner", "secret-pass", "192.0.2.2"), SignIn::kRefused);
  EXPECT_FALSE(auth->SessionUser(session));
  ASSERT_EQ(told.size(), 1u);  // once, not at every check
  EXPECT_NE(told[0].find("chmod 600"), std::string::npos) << told[0];
  ::chmod(users_.c_str(), 0600);
  EXPECT_EQ(auth->Check("planner", "secret-pass", "192.0.2.3"), SignIn::kOk);
  EXPECT_EQ(auth->SessionUser(session), "planner");
  // At start it is refused outright.
  ::chmod(users_.c_str(), 0604);
  EXPECT_THROW(Make(), std::runtime_error);
}

TEST_F(AuthTest, ChangesToTheUsersFileMadeAtOnceAreAllKept) {
  // Each change reads the file, changes its copy and replaces the file: two passwd commands
  // run at the same moment must each see what the other wrote.
  std::vector<std::thread> changes;
  for (int i = 0; i < 6; ++i) {
    changes.emplace_back([this, i] {
      SetPassword(users_, "user" + std::to_string(i), "password-" + std::to_string(i));
    });
  }
  changes.emplace_back([this] { http::RemoveUser(users_, "lead"); });
  for (std::thread& t : changes) t.join();
  std::vector<std::string> names;
  for (const auto& [name, hash] : ParseUsers(ReadText(users_))) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"planner", "user0", "user1", "user2", "user3", "user4",
                                             "user5"}));
}

TEST(ClientAddressTest, OnlyTrustedProxiesNameTheClientReadFromTheRight) {
  static const struct {
    const char* peer;
    const char* forwarded;
    std::vector<std::string> trusted;
    const char* client;
  } cases[] = {
      {"127.0.0.1", "10.0.0.9", {}, "127.0.0.1"},
      {"127.0.0.1", "", {"127.0.0.1"}, "127.0.0.1"},
      {"127.0.0.1", "10.0.0.9", {"127.0.0.1"}, "10.0.0.9"},
      {"192.0.2.7", "10.0.0.9", {"127.0.0.1"}, "192.0.2.7"},
      // What a client wrote before the proxy's own entry is not believed...
      {"127.0.0.1", "1.1.1.1, 10.0.0.9", {"127.0.0.1"}, "10.0.0.9"},
      {"127.0.0.1", "2.2.2.2, 10.0.0.9", {"127.0.0.1"}, "10.0.0.9"},
      // ...unless it was written by a proxy that is trusted too: two clients behind it.
      {"127.0.0.1", "1.1.1.1, 10.0.0.9", {"127.0.0.1", "10.0.0.9"}, "1.1.1.1"},
      {"127.0.0.1", "2.2.2.2, 10.0.0.9", {"127.0.0.1", "10.0.0.9"}, "2.2.2.2"},
      {"127.0.0.2", "9.9.9.9,10.1.2.3", {"127.0.0.0/8", "10.0.0.0/8"}, "9.9.9.9"},
      {"127.0.0.1", "10.0.0.5, 10.0.0.9", {"127.0.0.1", "10.0.0.0/8"}, "10.0.0.5"},
      {"127.0.0.1", "1.1.1.1, junk", {"127.0.0.1"}, "127.0.0.1"},
      {"127.0.0.1", "1.1.1.1, , 10.0.0.9", {"127.0.0.1", "10.0.0.9"}, "10.0.0.9"},
      {"::ffff:127.0.0.1", "10.0.0.9", {"127.0.0.1"}, "10.0.0.9"},
      {"::1", "2001:DB8::1", {"::1"}, "2001:db8::1"},
      {"::1", "[2001:db8::1]:443", {"::/0"}, "2001:db8::1"},
      {"127.0.0.1", "1.2.3.4:5678", {"127.0.0.1"}, "1.2.3.4"},
      {"10.0.0.1", "1.2.3.4", {"10.0.0.0/31"}, "1.2.3.4"},
      {"10.0.0.2", "1.2.3.4", {"10.0.0.0/31"}, "10.0.0.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " / " + c.forwarded);
    TrustedProxies trusted;
    for (const std::string& t : c.trusted) trusted.Add(t);
    EXPECT_EQ(ClientAddress(c.peer, c.forwarded, trusted), c.client);
  }
  for (const char* bad : {"", "proxy.example", "10.0.0.0/33", "::/129", "10.0.0.1/x", "1.2.3"}) {
    SCOPED_TRACE(bad);
    TrustedProxies trusted;
    EXPECT_THROW(trusted.Add(bad), std::invalid_argument);
  }
}

// Whether every line of `text` is a comment or a sample of the Prometheus text format.
bool IsPrometheusText(const std::string& text, std::string* bad_line) {
  static const std::regex sample(
      R"([a-z_]+(\{[a-z_]+="([^"\\\n]|\\[\\"n])*"(,[a-z_]+="([^"\\\n]|\\[\\"n])*")*\})? [-+0-9.eInf]+)");
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# ", 0) == 0) continue;
    if (!std::regex_match(line, sample)) {
      *bad_line = line;
      return false;
    }
  }
  return true;
}

TEST(MetricsTest, LabelsComeFromFixedSetsAndAreEscaped) {
  Metrics metrics;
  for (int i = 0; i < 9000; ++i) metrics.Request("other", "M" + std::to_string(i), 405, 0.001);
  metrics.Request("/api/teams", "GET", 200, 0.01);
  metrics.Request("/api/teams", "A\"B", 200, 0.01);
  metrics.Request("odd\"route\\with\nbreak", "POST", 999, 0.01);
  for (int i = 0; i < 200; ++i) metrics.Request("/r" + std::to_string(i), "GET", 200, 0.01);
  metrics.ServiceFailure("odd\"route\\with\nbreak");
  const std::string text = metrics.Text();
  std::string bad;
  EXPECT_TRUE(IsPrometheusText(text, &bad)) << bad;
  EXPECT_LT(text.size(), 100000u);
  EXPECT_NE(
      text.find(R"(orvo_http_requests_total{route="other",method="other",status="405"} 9000)"),
      std::string::npos);
  EXPECT_NE(text.find(R"(route="odd\"route\\with\nbreak",method="POST",status="other")"),
            std::string::npos);
  EXPECT_NE(text.find(R"(orvo_service_failures_total{route="odd\"route\\with\nbreak"} 1)"),
            std::string::npos);
  EXPECT_EQ(text.find("A\"B"), std::string::npos);
}

}  // namespace
}  // namespace orvo::http
