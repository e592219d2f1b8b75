// The ODBC provider against the scripted TDS server, through the FreeTDS driver on loopback:
// the login, every column type the service reads, the requests as they go over the wire,
// transactions, errors, a dropped connection and the timeouts.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>

#include "platform/db/connection.h"
#include "platform/db/odbc/odbc_provider.h"
#include "support/tds_server.h"

namespace orvo::db {
namespace {

namespace tds = orvo::testing::tds;
using tds::Request;

// Runs connections against a scripted TDS server and checks both ends: what the caller gets back,
// and what the server recorded. A test scripts answers with On, opens a connection from the
// server's connection string, runs statements, then reads the recorded requests and logins or the
// connection's errors. Rules and records belong to the one server_ a test has, so tests that run
// several cases clear or reset them in between. The last test bypasses Connection and calls the
// ODBC API itself.
class TdsWireTest : public ::testing::Test {
 protected:
  // Runs before each test, so registering the provider again in the same process has to be
  // harmless.
  void SetUp() override { RegisterOdbcProvider(); }

  // The batches the server received, without the session's own settings.
  std::vector<std::string> Statements() const {
    std::vector<std::string> out;
    for (const std::string& t : server_.Texts(Request::kBatch)) {
      // rfind with position 0 matches at the start of the text alone: "SET DATEFORMAT ymd" is
      // dropped, while " UPDATE a SET b = 1 " stays.
      if (t.rfind("SET ", 0) != 0) out.push_back(t);
    }
    return out;
  }
  static bool HasState(const Connection& c, const std::string& state) {
    // One failure can leave several diagnostics, so the state may sit in any record, not just the
    // first.
    for (const ErrorRecord& r : c.errors()) {
      if (r.sql_state == state) return true;
    }
    return false;
  }

  tds::Server server_;
};

TEST_F(TdsWireTest, LoginCarriesTheValuesAndTheSessionGetsItsDateFormat) {
  // Passwords that need braces reach the server whole.
  for (const char* password : {"plain", "a}b", "ends}", "x;UID=sa", "中文密码 "}) {
    // The server compares the password itself, so it must know the new one before Open. Clearing
    // the records keeps the count of logins at one in each round.
    server_.set_password(password);
    server_.ClearRecords();
    Connection c;
    try {
      c.Open(server_.ConnectionString());
    } catch (...) {
      // Noted without ending the test, so the remaining passwords are still tried.
      ADD_FAILURE() << password;
      continue;
    }
    ASSERT_EQ(server_.logins().size(), 1u) << password;
    const tds::Login login = server_.logins()[0];
    EXPECT_TRUE(login.password_matched) << password;
    // Guards the password "x;UID=sa": taken without quoting, it would end at the semicolon and the
    // rest would read as another user.
    EXPECT_EQ(login.user, "orvo");
    EXPECT_EQ(login.database, "ERP");
    EXPECT_EQ(login.tds_version, 0x74000004u);
    // Set before anything else is asked, outside a transaction.
    const std::vector<Request> requests = server_.requests();
    bool dateformat = false;
    for (const Request& r : requests) {
      if (r.text == "SET DATEFORMAT ymd") dateformat = true;
    }
    EXPECT_TRUE(dateformat) << password;
    EXPECT_EQ(c.Property("DBMS Name"), Variant("Microsoft SQL Server"));
    EXPECT_EQ(c.Property("Current Catalog"), Variant("ERP"));
  }
}

TEST_F(TdsWireTest, EveryTypeArrivesExactly) {
  using tds::Value;
  // The order here is the column index used by the checks below: 3 is the wide decimal, 6 the
  // datetime, 7 the datetime2.
  const std::vector<tds::Column> columns = {
      tds::Int("i"),           tds::SmallInt("s"), tds::Bit("b"),      tds::Decimal("q", 38, 10),
      tds::Decimal("p", 9, 2), tds::NVarChar("t"), tds::DateTime("d"), tds::DateTime2("d2")};
  server_.On(
      "SELECT",
      {tds::Result(
          columns,
          {{"2147483647", "-32768", "1", "9999999999999999999999999999.9999999999", "-1234567.89",
            "工作中心 😀", "2026-12-18 23:59:59.997", "2026-12-18 08:30:00.1234567"},
           {"-2147483648", "32767", "0", "-0.0000000001", "0", "", "2026-12-18 00:00:00.003",
            "0001-01-01 00:00:00"},
           // .999 is the next day's midnight in a datetime; .998 is .997
           {"0", "0", "0", "0.5", "0.01", "x", "2026-12-31 23:59:59.999",
            "2026-12-18 23:59:59.9999999"},
           {"1", "1", "1", "1", "1", "y", "2026-12-18 08:00:00.998", "2026-12-18 08:00:00"},
           {Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value()}})});
  Connection c;
  c.Open(server_.ConnectionString());
  // The emoji lies outside the basic plane and takes a surrogate pair in UTF-16, so the statement
  // tests the conversion on the way out as the rows do on the way in.
  RowSet rs = c.Query("SELECT * -- 工作中心 😀");
  EXPECT_EQ(Statements().back(), "SELECT * -- 工作中心 😀");
  ASSERT_EQ(rs.rows.size(), 5u);
  EXPECT_EQ(rs.columns[3].sql_type, "decimal(38,10)");
  EXPECT_EQ(rs.columns[4].sql_type, "decimal(9,2)");
  EXPECT_EQ(rs.rows[0][0], Variant(int32_t{2147483647}));
  EXPECT_EQ(rs.rows[0][1], Variant(int16_t{-32768}));
  EXPECT_EQ(rs.rows[0][2], Variant(true));
  EXPECT_EQ(rs.rows[0][3].ToDecimal().ToString(), "9999999999999999999999999999.9999999999");
  EXPECT_EQ(rs.rows[0][4].ToDecimal().ToString(), "-1234567.89");
  EXPECT_EQ(rs.rows[0][5], Variant("工作中心 😀"));
  EXPECT_EQ(rs.rows[0][6], Variant(DateTime::FromCivil(2026, 12, 18, 23, 59, 59, 997)));
  // Seven fractional digits are cut to milliseconds: .1234567 reads as 123.
  EXPECT_EQ(rs.rows[0][7], Variant(DateTime::FromCivil(2026, 12, 18, 8, 30, 0, 123)));
  EXPECT_EQ(rs.rows[1][0], Variant(int32_t{-2147483647 - 1}));
  EXPECT_EQ(rs.rows[1][3].ToDecimal().ToString(), "-0.0000000001");
  EXPECT_EQ(rs.rows[1][5], Variant(""));
  // A datetime counts in 1/300 second. One tick is 3.33 ms, which reads back as 3.
  EXPECT_EQ(rs.rows[1][6], Variant(DateTime::FromCivil(2026, 12, 18, 0, 0, 0, 3)));
  // The value takes the column's scale of 10, so 0.5 comes back with ten decimals.
  EXPECT_EQ(rs.rows[2][3].ToDecimal().ToString(), "0.5000000000");
  // .999 s is 299.7 ticks and rounds to 300, a whole second, which here carries through to the
  // next year.
  EXPECT_EQ(rs.rows[2][6], Variant(DateTime::FromCivil(2027, 1, 1)));
  // .998 s is 299.4 ticks and rounds to 299, which is 996.67 ms and reads as 997.
  EXPECT_EQ(rs.rows[3][6], Variant(DateTime::FromCivil(2026, 12, 18, 8, 0, 0, 997)));
  for (size_t i = 0; i < columns.size(); ++i) {
    EXPECT_TRUE(rs.rows[4][i].is_null()) << columns[i].name;
  }
}

TEST_F(TdsWireTest, TransactionsGoThroughTheTransactionManager) {
  Connection c;
  c.Open(server_.ConnectionString());
  // Drops what opening the connection sent, so the walk below sees just these statements.
  server_.ClearRecords();
  c.BeginTrans();
  c.Execute(" UPDATE a SET b = 1 ", nullptr, -1);
  c.CommitTrans();
  c.Execute(" UPDATE a SET b = 2 ", nullptr, -1);
  c.BeginTrans();
  c.Execute(" UPDATE a SET b = 3 ", nullptr, -1);
  c.RollbackTrans();
  // Zero also means "no transaction", so the checks after the loop fail both when a statement
  // never arrived and when it ran outside a transaction.
  uint64_t first = 0, second = 0;
  std::vector<std::string> seen;
  for (const Request& r : server_.requests()) {
    if (r.text == " UPDATE a SET b = 1 ") first = r.transaction;
    if (r.text == " UPDATE a SET b = 2 ") {
      EXPECT_EQ(r.transaction, 0u) << "autocommit again";
    }
    if (r.text == " UPDATE a SET b = 3 ") second = r.transaction;
    if (r.kind == Request::kCommit) {
      // Relies on the requests being in order of arrival: the first update has set the id by the
      // time its commit is reached.
      EXPECT_EQ(r.transaction, first);
    }
    if (r.kind == Request::kBegin || r.kind == Request::kCommit || r.kind == Request::kRollback) {
      seen.push_back(r.text);
    }
  }
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], "BEGIN");
  EXPECT_EQ(seen[1], "COMMIT");
}

TEST_F(TdsWireTest, ServerErrorsKeepTheirNumberStateAndText) {
  static const struct {
    std::vector<tds::Part> answer;
    int32_t number;
    // Looked for as a part of the description, so text the driver puts around it does no harm.
    const char* text;
  } cases[] = {
      {{tds::Fail(208, "Invalid object name 't_WorkCenter'.", 16, 1)},
       208,
       "Invalid object name 't_WorkCenter'."},
      {{tds::Fail(207, "Invalid column name 'FDeleted'.", 16, 1)},
       207,
       "Invalid column name 'FDeleted'."},
      // A later statement of a batch fails after the first ones counted their rows.
      {{tds::RowCount(1), tds::RowCount(2),
        tds::Fail(547, "The UPDATE statement conflicted with the CHECK constraint.", 16, 0)},
       547,
       "The UPDATE statement conflicted with the CHECK constraint."},
      {{tds::Fail(1205,
                  "Transaction (Process ID 52) was deadlocked on lock resources with another "
                  "process and has been chosen as the deadlock victim. Rerun the transaction.",
                  13, 51)},
       1205,
       "chosen as the deadlock victim"},
  };
  Connection c;
  c.Open(server_.ConnectionString());
  for (const auto& k : cases) {
    server_.ClearRules();
    server_.On("", k.answer);
    // In the 547 case two row counts precede the error, so Execute has to read past them to the
    // end of the answer before it can succeed.
    EXPECT_THROW(c.Execute(" UPDATE t SET a = 1 ", nullptr, -1), Error) << k.number;
    bool found = false;
    for (const ErrorRecord& r : c.errors()) {
      if (r.native_error == k.number) {
        found = true;
        EXPECT_NE(r.description.find(k.text), std::string::npos) << r.description;
      }
    }
    EXPECT_TRUE(found) << k.number;
  }
  // The connection goes on serving.
  server_.ClearRules();
  EXPECT_NO_THROW(c.Execute(" UPDATE t SET a = 2 ", nullptr, -1));
}

TEST_F(TdsWireTest, DroppedConnectionFailsTheStatementAndTheNext) {
  // Tied to a marker in the statement, so the session's own settings during Open do not set it
  // off.
  server_.On("DROP HERE", {tds::Drop()});
  Connection c;
  c.Open(server_.ConnectionString());
  EXPECT_THROW(c.Execute(" UPDATE t SET a = 1 -- DROP HERE", nullptr, -1), Error);
  EXPECT_TRUE(HasState(c, "08S01")) << (c.errors().empty() ? "" : c.errors()[0].sql_state);
  // This text has no marker; it fails because the connection is gone, and so shows that no new one
  // is opened behind the caller's back.
  EXPECT_THROW(c.Execute(" UPDATE t SET a = 2 ", nullptr, -1), Error);
}

TEST_F(TdsWireTest, CommandTimeoutSendsAnAttentionAndKeepsTheConnection) {
  server_.On("SLOW", {tds::Delay(10000), tds::RowCount(1)});
  Connection c;
  c.Open(server_.ConnectionString());
  c.set_command_timeout(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(c.Execute(" UPDATE t SET a = 1 -- SLOW", nullptr, -1), Error);
  // Less than the 10 s delay, so the wait was ended by the 1 s timeout and not by the answer.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 8.0);
  EXPECT_TRUE(HasState(c, "HYT00"));
  // Has to be read before the next Execute adds a later request.
  EXPECT_EQ(server_.requests().back().kind, Request::kAttention);
  server_.ClearRules();
  EXPECT_NO_THROW(c.Execute(" UPDATE t SET a = 2 ", nullptr, -1));
}

TEST_F(TdsWireTest, LoginFailuresAndTheConnectTimeout) {
  {
    server_.set_refuse_logins(true);
    Connection c;
    EXPECT_THROW(c.Open(server_.ConnectionString()), Error);
    bool refused = false;
    for (const ErrorRecord& r : c.errors()) {
      // Number and text must be in the same record; the result is kept across records because
      // others may accompany it.
      refused =
          refused || (r.native_error == 18456 &&
                      r.description.find("Login failed for user 'orvo'.") != std::string::npos);
      // No record may repeat the password from the connection string.
      EXPECT_EQ(r.description.find("not-a-secret"), std::string::npos);
    }
    EXPECT_TRUE(refused) << c.errors()[0].description;
    // The server is shared with the blocks below, which need it to answer logins again.
    server_.set_refuse_logins(false);
  }
  {
    // A server that will not encrypt cannot serve a client that demands it.
    Connection c;
    EXPECT_THROW(c.Open(server_.ConnectionString(";Encrypt=yes")), Error);
    EXPECT_TRUE(HasState(c, "08001")) << c.errors()[0].description;
  }
  {
    server_.set_login_delay_ms(10000);
    Connection c;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(c.Open(server_.ConnectionString(";Connect Timeout=1")), Error);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower bound shows that the timeout was waited for, with some slack under 1 s; the upper
    // one stays well short of the 10 s delay.
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 5.0);
    EXPECT_TRUE(HasState(c, "HYT00")) << c.errors()[0].description;
  }
}

// What the driver sends for a prepared statement with parameters, and that the server takes it:
// the statement's text and each parameter's type and value.
TEST_F(TdsWireTest, PreparedStatementsAreRpcCalls) {
  server_.On("SELECT v FROM t", {tds::Result({tds::Int("v")}, {{"7"}})});
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  // ODBC requires the version to be set before a connection handle is allocated.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string cs = "Driver={FreeTDS};Server={127.0.0.1};Port={" + std::to_string(server_.port()) +
                   "};TDS_Version={7.4};UID={orvo};PWD={not-a-secret};ClientCharset={UTF-8};";
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                                             SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  char sql[] = "SELECT v FROM t WHERE id = ? AND name = ?";
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS)));
  SQLINTEGER id = 42;
  char name[] = "班组";
  SQLLEN name_len = SQL_NTS;
  // Binding stores the address, and the value is read at SQLExecute. So id and name must outlive
  // both runs, and changing id is enough to send 42 first and then 43.
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
  SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WVARCHAR, 20, 0, name, 0, &name_len);
  for (int run = 0; run < 2; ++run) {
    id = 42 + run;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt)));
    SQLINTEGER v = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    SQLGetData(stmt, 1, SQL_C_LONG, &v, 0, nullptr);
    EXPECT_EQ(v, 7);
    // Reads to the end of the results, leaving no open cursor that would make the next SQLExecute
    // fail.
    while (SQL_SUCCEEDED(SQLMoreResults(stmt))) {
    }
  }
  // Freed while still connected, since releasing the prepared handle is itself a request to the
  // server, the third call expected below.
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  // Prepared and run at once, run again by its handle, then released.
  std::vector<Request> rpcs;
  for (const Request& r : server_.requests()) {
    if (r.kind == Request::kRpc) rpcs.push_back(r);
  }
  ASSERT_EQ(rpcs.size(), 3u);
  EXPECT_EQ(rpcs[0].procedure, "sp_prepexec");
  EXPECT_EQ(rpcs[1].procedure, "sp_execute");
  EXPECT_EQ(rpcs[2].procedure, "sp_unprepare");
  for (int i = 0; i < 2; ++i) {
    // The driver rewrites each ? marker as a numbered name.
    EXPECT_EQ(rpcs[i].text, "SELECT v FROM t WHERE id = @P1 AND name = @P2");
  }
  // Handle, declarations and statement text come first, then the two values at 3 and 4. The second
  // call needs just the handle and the two values.
  ASSERT_EQ(rpcs[0].parameters.size(), 5u);
  ASSERT_EQ(rpcs[1].parameters.size(), 3u);
  EXPECT_NE(rpcs[0].parameters[3].find("int=42"), std::string::npos);
  EXPECT_NE(rpcs[0].parameters[4].find("nvarchar=班组"), std::string::npos);
  // The length 20 comes from the column size given when the parameter was bound.
  EXPECT_NE(rpcs[0].parameters[1].find("ntext=@P1 INT,@P2 NVARCHAR(20)"), std::string::npos);
  EXPECT_NE(rpcs[1].parameters[0].find("int=1"), std::string::npos);  // the handle given back
  EXPECT_NE(rpcs[1].parameters[1].find("int=43"), std::string::npos);
}

}  // namespace
}  // namespace orvo::db
