// The access layer's connection string parser.
#include "platform/db/connection_string.h"

#include "gtest/gtest.h"
#include "orvo/error.h"
#include "support/expect_error.h"

namespace orvo::db {
namespace {

using ::orvo::testing::_;
using ::orvo::testing::ExpectError;
using ::orvo::testing::HasSubstr;
using ::orvo::testing::Not;

TEST(ConnectionStringTest, ReadsPairs) {
  static const struct {
    const char* text;
    const char* key;
    const char* value;  // nullptr: absent
  } cases[] = {
      {"Provider=SQLite;Data Source=/tmp/a.db", "data source", "/tmp/a.db"},
      {"  Provider = SQLite ; Data Source = /tmp/a b.db ;", "Data Source", "/tmp/a b.db"},
      {"Data Source=\"x;y\";Provider=P", "Data Source", "x;y"},
      {"Data Source='it''s';Provider=P", "Data Source", "it's"},
      {"Data Source=\"say \"\"hi\"\"\"", "Data Source", "say \"hi\""},
      {"Data Source={a;b}};c};Provider=P", "Data Source", "a;b};c"},
      {"Data Source=first;DATA SOURCE=second", "Data Source", "second"},
      {";;Provider=P;;", "Provider", "P"},
      {"Password=;Provider=P", "Password", ""},
      {"Provider=P", "Data Source", nullptr},
      {"", "Provider", nullptr},
  };
  for (const auto& c : cases) {
    const ConnectionString cs = ConnectionString::Parse(c.text);
    const auto v = cs.Get(c.key);
    if (c.value == nullptr) {
      EXPECT_FALSE(v.has_value()) << c.text;
    } else {
      ASSERT_TRUE(v.has_value()) << c.text;
      EXPECT_EQ(*v, c.value) << c.text;
    }
  }
}

TEST(ConnectionStringTest, MalformedTextsAreRejectedWithoutQuotingThem) {
  for (const char* text : {"Data Source=\"unclosed;Password=s3cret", "Password={s3cret",
                           "Provider=P;s3cret", "=s3cret", "Data Source='a' junk s3cret"}) {
    SCOPED_TRACE(text);
    ExpectError([&] { ConnectionString::Parse(text); }, errc::kInvalidProcedureCall, _,
                Not(HasSubstr("s3cret")));
  }
}

TEST(ConnectionStringTest, DuplicatesKeepTheirFirstPlace) {
  const ConnectionString cs = ConnectionString::Parse("a=1;b=2;A=3");
  ASSERT_EQ(cs.pairs().size(), 2u);
  EXPECT_EQ(cs.pairs()[0].second, "3");
}

TEST(ConnectionStringTest, RequotingAndRedaction) {
  const ConnectionString cs = ConnectionString::Parse(
      "Provider=SQLOLEDB.1;Server=db;UID=sa;PWD={p;w}}};Password=x;Database=erp");
  EXPECT_EQ(cs.provider(), "SQLOLEDB.1");
  EXPECT_EQ(cs.GetAny({"Data Source", "Server"}), "db");
  EXPECT_EQ(cs.WithoutProvider(), "Server=db;UID=sa;PWD={p;w}}};Password=x;Database=erp;");
  EXPECT_EQ(ConnectionString::Parse(cs.WithoutProvider()).Get("PWD"), "p;w}");
  const std::string redacted = cs.Redacted();
  EXPECT_EQ(redacted.find("p;w"), std::string::npos);
  EXPECT_EQ(redacted.find("=x;"), std::string::npos);
  EXPECT_NE(redacted.find("PWD=***;"), std::string::npos);
}

}  // namespace
}  // namespace orvo::db
