// SQL Server through FreeTDS: a server that refuses or never answers fails within the login
// timeout with the driver's records; and, when ORVO_TEST_SQLSERVER names a server (an OLE DB
// connection string), the provider against that server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/db/connection.h"
#include "platform/db/odbc/odbc_provider.h"

namespace orvo::db {
namespace {

// A TCP socket on 127.0.0.1 with a port of the system's choosing; listening or merely bound.
class LocalSocket {
 public:
  explicit LocalSocket(bool listen) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The kernel completes the handshake of a listening socket by itself; nobody ever answers.
    if (listen) {
      EXPECT_EQ(::listen(fd_, 16), 0);
    }
  }
  ~LocalSocket() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string ServerString(int port, const char* extra = "") {
  return "Provider=SQLOLEDB.1;Data Source=127.0.0.1," + std::to_string(port) +
         ";Initial Catalog=ERP;User ID=orvo;Password=not-a-secret" + extra;
}

class SqlServerUnreachableTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterOdbcProvider(); }

  // Opens through the access layer; returns the seconds it took to fail.
  double FailOpen(const std::string& cs, int connection_timeout, Connection& c) {
    c.set_connection_timeout(connection_timeout);
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(c.Open(cs), Error);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

TEST_F(SqlServerUnreachableTest, RefusedConnectionFailsAtOnceWithTheDriversRecords) {
  LocalSocket closed(false);
  const int port = closed.port();
  closed.Close();  // nothing listens there now
  Connection c;
  double seconds = FailOpen(ServerString(port), 2, c);
  EXPECT_LT(seconds, 4.0);
  ASSERT_FALSE(c.errors().empty());
  bool connect_state = false;
  for (const ErrorRecord& r : c.errors()) {
    EXPECT_EQ(r.source, "Orvo ODBC Provider");
    EXPECT_EQ(r.description.find("not-a-secret"), std::string::npos);
    if (r.sql_state.rfind("08", 0) == 0) connect_state = true;
  }
  EXPECT_TRUE(connect_state);
  EXPECT_FALSE(c.is_open());
  // The first record says which server and port were tried, with the driver's text as detail,
  // and names no login.
  const std::string& first = c.errors()[0].description;
  EXPECT_NE(first.find("127.0.0.1^|^"), std::string::npos) << first;
  EXPECT_NE(first.find("^|^" + std::to_string(port) + "^|^"), std::string::npos) << first;
  EXPECT_NE(first.find("Adaptive Server is unavailable"), std::string::npos) << first;
  EXPECT_EQ(first.find("orvo"), std::string::npos) << first;
}

TEST_F(SqlServerUnreachableTest, SilentServerFailsWithinTheLoginTimeout) {
  static const struct {
    int connection_timeout;
    const char* extra;  // "Connect Timeout" of the string takes the place of the property
  } cases[] = {{2, ""}, {0, ";Connect Timeout=2"}};
  LocalSocket silent(true);
  for (const auto& k : cases) {
    Connection c;
    double seconds = FailOpen(ServerString(silent.port(), k.extra), k.connection_timeout, c);
    EXPECT_GE(seconds, 1.5) << k.extra;
    EXPECT_LT(seconds, 6.0) << k.extra;
    ASSERT_FALSE(c.errors().empty());
    bool timeout = false;
    for (const ErrorRecord& r : c.errors()) timeout = timeout || r.sql_state == "HYT00";
    EXPECT_TRUE(timeout) << c.errors()[0].sql_state << " " << c.errors()[0].description;
  }
}

TEST_F(SqlServerUnreachableTest, IntegratedSecurityIsAClearError) {
  Connection c;
  EXPECT_THROW(c.Open("Provider=SQLOLEDB;Data Source=127.0.0.1;Integrated Security=SSPI"), Error);
  ASSERT_EQ(c.errors().size(), 1u);
  EXPECT_EQ(c.errors()[0].sql_state, "28000");
}

// --- Against a real SQL Server, when one is named -------------------------------------------

class RealSqlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* cs = std::getenv("ORVO_TEST_SQLSERVER");
    if (cs == nullptr || *cs == '\0') {
      GTEST_SKIP() << "ORVO_TEST_SQLSERVER names no SQL Server (an OLE DB connection string, "
                      "e.g. Provider=SQLOLEDB.1;Data Source=host,1433;User ID=...;Password=...)";
    }
    RegisterOdbcProvider();
    cs_ = cs;
  }
  std::unique_ptr<ProviderSession> Open() {
    OdbcProvider provider;
    SessionSettings settings;
    settings.connection_timeout_seconds = 15;
    return provider.Open(ConnectionString::Parse(cs_), "", "", settings);
  }
  std::string cs_;
};

TEST_F(RealSqlServerTest, ValuesTypesAndText) {
  auto s = Open();
  RowSet rs = s->Query(
      "SELECT CAST(12345678901234567.1234567891 AS decimal(28,10)) AS q, N'工作中心' AS t, "
      "CAST('2026-12-18T08:30:00.250' AS datetime) AS d, CAST(NULL AS int) AS n, "
      "CAST(1 AS bit) AS b, CAST(7 AS smallint) AS s");
  ASSERT_EQ(rs.rows.size(), 1u);
  EXPECT_EQ(rs.columns[0].sql_type, "decimal(28,10)");
  EXPECT_EQ(rs.rows[0][0].ToDecimal().ToString(), "12345678901234567.1234567891");
  EXPECT_EQ(rs.rows[0][1], Variant("工作中心"));
  EXPECT_EQ(rs.rows[0][2], Variant(DateTime::FromCivil(2026, 12, 18, 8, 30, 0, 250)));
  EXPECT_TRUE(rs.rows[0][3].is_null());
  EXPECT_EQ(rs.rows[0][4], Variant(true));
  EXPECT_EQ(rs.rows[0][5], Variant(int16_t{7}));
  EXPECT_EQ(s->Property("DBMS Name"), Variant("Microsoft SQL Server"));
}

TEST_F(RealSqlServerTest, ErrorInALaterStatementOfABatchFailsExecute) {
  auto s = Open();
  s->Execute("CREATE TABLE #t (a int)");
  try {
    s->Execute(
        "INSERT #t VALUES (1)\r\nINSERT #t VALUES (2)\r\nUPDATE #t SET a = a + 1\r\n"
        "UPDATE #t SET a = a + 1\r\nUPDATE #t SET a = a / 0\r\nUPDATE #t SET a = 100");
    FAIL() << "the batch succeeded";
  } catch (const DatabaseError& e) {
    bool divide = false;
    for (const ErrorRecord& r : e.records()) divide = divide || r.native_error == 8134;
    EXPECT_TRUE(divide) << e.description();
  }
}

TEST_F(RealSqlServerTest, IsolationAndTransactions) {
  auto s = Open();
  SessionSettings settings;
  settings.isolation_level = 256;
  s->ApplySettings(settings);
  s->Execute("SET TRANSACTION ISOLATION LEVEL READ UnCOMMITTED");
  s->BeginTransaction();
  s->Execute("CREATE TABLE #u (a int); INSERT #u VALUES (1)");
  s->Rollback();
  EXPECT_THROW(s->Query("SELECT a FROM #u"), DatabaseError);
}

}  // namespace
}  // namespace orvo::db
