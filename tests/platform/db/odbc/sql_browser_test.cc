// The named instance's port, asked of a SQL Server Browser: the answer's parsing, the exchange
// with a Browser on 127.0.0.1 that answers, answers without a port, or stays silent, and a
// named instance through the provider.
#include "platform/db/odbc/sql_browser.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/db/connection.h"
#include "platform/db/odbc/odbc_provider.h"
#include "support/tds_server.h"

namespace orvo::db::odbc {
namespace {

using std::chrono::milliseconds;

TEST(SqlBrowserTest, PortOfAnAnswer) {
  static const struct {
    const char* answer;
    std::optional<int> port;
  } cases[] = {
      {"ServerName;DB1;InstanceName;ERP;IsClustered;No;Version;15.0.2000.5;tcp;50123;;", 50123},
      {"ServerName;DB1;InstanceName;ERP;IsClustered;No;Version;15.0;np;\\\\DB1\\pipe\\sql;"
       "tcp;1433;;",
       1433},
      {"ServerName;DB1;InstanceName;ERP;IsClustered;No;TCP;7;;", 7},  // any letter case
      {"ServerName;DB1;InstanceName;ERP;IsClustered;No;Version;15.0;;", std::nullopt},  // no tcp
      {"ServerName;DB1;InstanceName;ERP;;ServerName;DB2;tcp;1;;", std::nullopt},  // next instance
      {"tcp;;", std::nullopt},
      {"tcp;0;;", std::nullopt},
      {"tcp;65536;;", std::nullopt},
      {"tcp;14x3;;", std::nullopt},
      {"tcp", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PortFromBrowserAnswer(c.answer), c.port) << c.answer;
}

// A Browser on a UDP port of 127.0.0.1: it checks the request for `instance` and sends `answer`
// (nothing when empty), once for each request, until it ends.
class FakeBrowser {
 public:
  // On `port`, or on one of the system's choosing when 0.
  FakeBrowser(std::string instance, std::string answer, int port = 0)
      : instance_(std::move(instance)), answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    if (port == 0) {
      EXPECT_TRUE(bound_);
    }
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    timeval tv{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeBrowser() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  bool bound() const { return bound_; }
  int requests() const { return requests_; }

 private:
  void Serve() {
    char buf[512];
    while (!stop_) {
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      ++requests_;
      EXPECT_EQ(std::string(buf, n), std::string("\x04") + instance_ + std::string(1, '\0'));
      if (answer_.empty()) continue;
      std::string reply = "\x05";
      reply += static_cast<char>(answer_.size() & 0xFF);
      reply += static_cast<char>(answer_.size() >> 8);
      reply += answer_;
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  std::string instance_, answer_;
  int fd_ = -1;
  int port_ = 0;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(SqlBrowserTest, AnsweringBrowserGivesThePort) {
  FakeBrowser browser("ERP", "ServerName;DB1;InstanceName;ERP;IsClustered;No;tcp;50123;;");
  InstanceLookup found = LookupInstancePort("127.0.0.1", "ERP", browser.port(), milliseconds(2000));
  EXPECT_TRUE(found.answered);
  EXPECT_EQ(found.port, 50123);
}

TEST(SqlBrowserTest, AnswerWithoutATcpPortGivesNone) {
  FakeBrowser browser("ERP", "ServerName;DB1;InstanceName;ERP;IsClustered;No;;");
  InstanceLookup found = LookupInstancePort("127.0.0.1", "ERP", browser.port(), milliseconds(2000));
  EXPECT_TRUE(found.answered);
  EXPECT_EQ(found.port, std::nullopt);
}

TEST(SqlBrowserTest, SilentBrowserIsAskedAgainUntilTheTimeout) {
  FakeBrowser browser("ERP", "");
  const auto start = std::chrono::steady_clock::now();
  InstanceLookup found = LookupInstancePort("127.0.0.1", "ERP", browser.port(), milliseconds(1200));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(found.answered);
  EXPECT_EQ(found.port, std::nullopt);
  EXPECT_GE(seconds, 1.1);
  EXPECT_LT(seconds, 3.0);
  EXPECT_GE(browser.requests(), 2);  // sent again while waiting
}

TEST(SqlBrowserTest, NoBrowserOrNoHostFailsAtOnce) {
  int port = 0;
  {
    FakeBrowser gone("ERP", "");
    port = gone.port();
  }  // closed: the host refuses the port
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(LookupInstancePort("127.0.0.1", "ERP", port, milliseconds(3000)).port);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
  EXPECT_FALSE(LookupInstancePort("", "ERP", port, milliseconds(100)).answered);
  EXPECT_FALSE(LookupInstancePort("127.0.0.1", std::string(33, 'I'), port, milliseconds(100))
                   .answered);  // longer than an instance name can be
}

// --- Through the provider: a named instance looked up within the connection's timeout ------

// A TCP port of 127.0.0.1 that nothing listens on.
int ClosedTcpPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The driver is given the port that the Browser on 127.0.0.1:1434 tells; a silent Browser costs
// the connection's timeout, not more. Both cases in one test: they share the fixed port.
TEST(SqlBrowserTest, NamedInstanceThroughTheProvider) {
  RegisterOdbcProvider();
  const std::string cs =
      "Provider=SQLOLEDB.1;Data Source=127.0.0.1\\ERP;User ID=orvo;Password=not-a-secret;"
      "Connect Timeout=2";
  const int port = ClosedTcpPort();
  {
    FakeBrowser browser("ERP", "ServerName;H;InstanceName;ERP;tcp;" + std::to_string(port) + ";;",
                        kBrowserPort);
    if (!browser.bound()) GTEST_SKIP() << "UDP port 1434 of 127.0.0.1 is taken";
    Connection c;
    EXPECT_THROW(c.Open(cs), Error);
    ASSERT_FALSE(c.errors().empty());
    const std::string& first = c.errors()[0].description;
    EXPECT_NE(first.find("127.0.0.1\\ERP"), std::string::npos) << first;
    EXPECT_NE(first.find(std::to_string(port)), std::string::npos) << first;
    EXPECT_NE(first.find("Adaptive Server is unavailable"), std::string::npos) << first;
    EXPECT_GE(browser.requests(), 1);
    for (const ErrorRecord& r : c.errors()) {
      EXPECT_EQ(r.description.find("not-a-secret"), std::string::npos);
      EXPECT_EQ(r.description.find("orvo"), std::string::npos);
    }
  }
  {
    // A server there: the login reaches it through the port the Browser gave.
    orvo::testing::tds::Server server;
    server.On("SELECT 1", {orvo::testing::tds::Result({orvo::testing::tds::Int("n")}, {{"1"}})});
    FakeBrowser browser("ERP",
                        "ServerName;H;InstanceName;ERP;tcp;" + std::to_string(server.port()) + ";;",
                        kBrowserPort);
    ASSERT_TRUE(browser.bound());
    Connection c;
    c.Open(cs + ";Initial Catalog=Plant");
    EXPECT_EQ(c.Query("SELECT 1").rows.at(0).at(0), Variant(int32_t{1}));
    ASSERT_EQ(server.logins().size(), 1u);
    EXPECT_EQ(server.logins()[0].database, "Plant");
    EXPECT_TRUE(server.logins()[0].password_matched);
  }
  {
    FakeBrowser silent("ERP", "", kBrowserPort);
    ASSERT_TRUE(silent.bound());
    Connection c;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(c.Open(cs), Error);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 1.5);
    EXPECT_LT(seconds, 4.0);
    ASSERT_EQ(c.errors().size(), 1u);
    EXPECT_EQ(c.errors()[0].sql_state, "08001");
    EXPECT_NE(c.errors()[0].description.find("127.0.0.1\\ERP"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvo::db::odbc
