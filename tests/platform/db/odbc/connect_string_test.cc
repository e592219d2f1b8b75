// The OLE DB to ODBC connection-string mapping: keywords, server forms, quoting, refusals.
#include <gtest/gtest.h>

#include <map>

#include "platform/db/odbc/odbc_connect_string.h"
#include "platform/db/provider.h"

namespace orvo::db::odbc {
namespace {

std::map<std::string, std::string> Pairs(const std::string& odbc) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : SplitOdbcString(odbc)) {
    EXPECT_EQ(out.count(k), 0u) << "duplicate key " << k;
    out[k] = v;
  }
  return out;
}

TEST(ClassifyProvider, NamesAndSuffixes) {
  static const struct {
    const char* lower;
    std::optional<ProviderKind> kind;
  } cases[] = {
      {"sqloledb", ProviderKind::kSqlServer},
      {"sqloledb.1", ProviderKind::kSqlServer},
      {"sqlncli11", ProviderKind::kSqlServer},
      {"sqlncli10.1", ProviderKind::kSqlServer},
      {"msoledbsql", ProviderKind::kSqlServer},
      {"msoledbsql19", ProviderKind::kSqlServer},
      {"msdasql", ProviderKind::kPassThrough},
      {"msdasql.1", ProviderKind::kPassThrough},
      {"sqlite", std::nullopt},
      {"microsoft.jet.oledb.4.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyProvider(c.lower), c.kind) << c.lower;
}

TEST(MapSqlServer, KeywordsOntoFreeTds) {
  static const struct {
    const char* input;
    std::map<std::string, std::string> expected;
    std::optional<int> timeout;
  } cases[] = {
      {"Provider=SQLOLEDB.1;Data Source=SERVER;Initial Catalog=ERP;User ID=u;Password=p",
       {{"Driver", "FreeTDS"},
        {"Server", "SERVER"},
        {"TDS_Version", "7.4"},
        {"ClientCharset", "UTF-8"},
        {"Database", "ERP"},
        {"UID", "u"},
        {"PWD", "p"}},
       std::nullopt},
      {"Provider=SQLNCLI11;Server=db1,1433;Database=ERP;UID=u;PWD=p;Connect Timeout=7",
       {{"Driver", "FreeTDS"},
        {"Server", "db1"},
        {"Port", "1433"},
        {"TDS_Version", "7.4"},
        {"ClientCharset", "UTF-8"},
        {"Database", "ERP"},
        {"UID", "u"},
        {"PWD", "p"}},
       7},
      {"Provider=MSOLEDBSQL;Data Source=tcp:db1\\ERP2008;User ID=u;Password=;"
       "Application Name=Orvo MWB;Workstation ID=WS-01;Connection Timeout=0",
       {{"Driver", "FreeTDS"},
        {"Server", "db1\\ERP2008"},
        {"TDS_Version", "7.4"},
        {"ClientCharset", "UTF-8"},
        {"UID", "u"},
        {"PWD", ""},
        {"APP", "Orvo MWB"},
        {"WSID", "WS-01"}},
       0},
      // A user who names the protocol version keeps it; OLE DB keywords without an ODBC meaning
      // are passed over; "(local)" is this machine.
      {"Provider=SQLOLEDB;Data Source=(local);User ID=sa;Password=x;TDS_Version=7.1;"
       "Persist Security Info=False;Auto Translate=True;Packet Size=4096;Integrated Security=",
       {{"Driver", "FreeTDS"},
        {"Server", "127.0.0.1"},
        {"TDS_Version", "7.1"},
        {"ClientCharset", "UTF-8"},
        {"UID", "sa"},
        {"PWD", "x"}},
       std::nullopt},
      // A later duplicate replaces the earlier value, as in the caller's string.
      {"Provider=SQLOLEDB;Address=a;Network Address=b;User ID=u;User ID=v;Use Encryption for "
       "Data=True",
       {{"Driver", "FreeTDS"},
        {"Server", "b"},
        {"TDS_Version", "7.4"},
        {"ClientCharset", "UTF-8"},
        {"UID", "v"},
        {"Encryption", "require"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    OdbcTarget t = MapSqlServer(ConnectionString::Parse(c.input), "FreeTDS", "", "");
    EXPECT_EQ(Pairs(t.odbc), c.expected) << c.input;
    EXPECT_EQ(t.login_timeout, c.timeout) << c.input;
    EXPECT_EQ(t.text_mode, TextMode::kUtf16);
    EXPECT_TRUE(t.sql_server);
  }
}

TEST(MapSqlServer, MicrosoftDriverTakesServerCommaPortAndWideText) {
  OdbcTarget t = MapSqlServer(
      ConnectionString::Parse("Provider=SQLOLEDB;Data Source=db1\\A,1500;User ID=u;Password=p;"
                              "Encrypt=yes;TrustServerCertificate=true"),
      "ODBC Driver 18 for SQL Server", "", "");
  std::map<std::string, std::string> expected = {{"Driver", "ODBC Driver 18 for SQL Server"},
                                                 {"Server", "db1\\A,1500"},
                                                 {"UID", "u"},
                                                 {"PWD", "p"},
                                                 {"Encrypt", "yes"},
                                                 {"TrustServerCertificate", "yes"}};
  EXPECT_EQ(Pairs(t.odbc), expected);
  EXPECT_EQ(t.text_mode, TextMode::kUtf16);
}

TEST(MapSqlServer, ExplicitUserAndPasswordReplaceTheStrings) {
  OdbcTarget t =
      MapSqlServer(ConnectionString::Parse("Provider=SQLOLEDB;Data Source=s;User ID=u;Password=p"),
                   "FreeTDS", "other", "secret");
  auto pairs = Pairs(t.odbc);
  EXPECT_EQ(pairs["UID"], "other");
  EXPECT_EQ(pairs["PWD"], "secret");
}

std::map<std::string, std::string> FreeTdsPairs(const std::string& text) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : SplitFreeTdsString(text)) out[k] = v;
  return out;
}

// A value is braced, so no password, database or application name can end its pair early and
// bring keywords of its own (another driver, another server, a file to load); a value that
// FreeTDS could not be given whole is refused, naming the key only.
TEST(MapSqlServer, ValuesCannotAddKeywords) {
  static const char* const hostile[] = {
      "p;Driver=SQLite3;Database=/tmp/x.db",
      "}}{;LoadExt=/tmp/evil.so",
      "a}b",
      "ends}",
      "  spaced  ",
      "中文密码;UID=sa",
  };
  for (const char* value : hostile) {
    ConnectionString cs = ConnectionString::Parse("Provider=SQLOLEDB;Data Source=s;User ID=u");
    OdbcTarget t = MapSqlServer(cs, "FreeTDS", "u", value);
    auto pairs = FreeTdsPairs(t.odbc);
    EXPECT_EQ(pairs.size(), 6u) << value;
    EXPECT_EQ(pairs["Driver"], "FreeTDS") << value;
    EXPECT_EQ(pairs["UID"], "u") << value;
    EXPECT_EQ(pairs["PWD"], value);
    // The other drivers read the escaped form.
    OdbcTarget other = MapSqlServer(cs, "ODBC Driver 18 for SQL Server", "u", value);
    EXPECT_EQ(Pairs(other.odbc)["PWD"], value);
  }
  for (const char* value : {"p};Driver={SQLite3}", "p;Driver={SQLite3};Database=/tmp/x.db"}) {
    ConnectionString cs = ConnectionString::Parse("Provider=SQLOLEDB;Data Source=s;User ID=u");
    try {
      MapSqlServer(cs, "FreeTDS", "u", value);
      ADD_FAILURE() << value;
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.records().at(0).sql_state, "08001");
      EXPECT_NE(e.description().find("PWD"), std::string::npos) << e.description();
      EXPECT_EQ(e.description().find(value), std::string::npos) << e.description();
    }
  }
  EXPECT_EQ(BracedPair("PWD", "a}b"), "PWD={a}}b}");
}

TEST(MapSqlServer, Refusals) {
  static const struct {
    const char* input;
    const char* sql_state;
  } cases[] = {
      {"Provider=SQLOLEDB;Data Source=s;Integrated Security=SSPI", "28000"},
      {"Provider=SQLOLEDB;Data Source=s;User ID=u;Integrated Security=true", "28000"},
      {"Provider=SQLNCLI11;Server=s;Trusted_Connection=yes;UID=u", "28000"},
      {"Provider=SQLOLEDB;Data Source=s", "28000"},  // no login at all
      {"Provider=SQLOLEDB;User ID=u;Password=p", "08001"},
      {"Provider=SQLOLEDB;Data Source= ;User ID=u", "08001"},
      {"Provider=SQLOLEDB;Data Source=s,notaport;User ID=u", "08001"},
      {"Provider=SQLOLEDB;Data Source=s,70000;User ID=u", "08001"},
      {"Provider=SQLOLEDB;Data Source=s;User ID=u;Connect Timeout=soon", "08001"},
  };
  for (const auto& c : cases) {
    try {
      MapSqlServer(ConnectionString::Parse(c.input), "FreeTDS", "", "");
      ADD_FAILURE() << "mapped: " << c.input;
    } catch (const DatabaseError& e) {
      ASSERT_EQ(e.records().size(), 1u);
      EXPECT_EQ(e.records()[0].sql_state, c.sql_state) << c.input;
      EXPECT_FALSE(e.description().empty());
    }
  }
}

TEST(MapSqlServer, RefusalNeverQuotesTheString) {
  try {
    MapSqlServer(ConnectionString::Parse(
                     "Provider=SQLOLEDB;Data Source=s;User ID=u;Password=hunter2;Integrated "
                     "Security=SSPI"),
                 "FreeTDS", "", "");
    FAIL();
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.description().find("hunter2"), std::string::npos);
  }
}

TEST(MapPassThrough, RestOfTheStringUnchanged) {
  static const struct {
    const char* input;
    const char* user;
    const char* password;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"Provider=MSDASQL;DSN=erp;UID=u;PWD=p",
       "",
       "",
       {{"DSN", "erp"}, {"UID", "u"}, {"PWD", "p"}}},
      {"Provider=MSDASQL.1;Driver={SQLite3};Database=/var/erp/erp.db",
       "",
       "",
       {{"Driver", "SQLite3"}, {"Database", "/var/erp/erp.db"}}},
      {"Provider=MSDASQL;Driver={SQLite3};Database={/var/erp/a;b.db}",
       "",
       "",
       {{"Driver", "SQLite3"}, {"Database", "/var/erp/a;b.db"}}},
      {"Provider=MSDASQL;DSN=erp;UID=u", "v", "w", {{"DSN", "erp"}, {"UID", "v"}, {"PWD", "w"}}},
  };
  for (const auto& c : cases) {
    OdbcTarget t = MapPassThrough(ConnectionString::Parse(c.input), c.user, c.password);
    std::map<std::string, std::string> got;
    for (const auto& [k, v] : SplitOdbcString(t.odbc)) got[k] = v;
    EXPECT_EQ(got, c.expected) << c.input;
    EXPECT_FALSE(t.sql_server);
  }
}

TEST(SplitOdbcString, BracesAndEscapes) {
  auto pairs = SplitOdbcString("A=1; B = {x;y} ;C={a}}b};D=");
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"A", "1"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"B", "x;y"}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"C", "a}b"}));
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"D", ""}));
}

}  // namespace
}  // namespace orvo::db::odbc
