// CParse: how property strings split into pairs, lookups, conversions and failures.
#include "parse/cparse.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "orvo/error.h"
#include "support/expect_error.h"

namespace orvo {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using ::orvo::testing::ExpectError;

// What a parse stored, read back through GetProperty for the expected keys.
void ExpectPairs(const CParse& p, const Pairs& expected, const std::string& input) {
  for (const auto& [key, value] : expected) {
    try {
      EXPECT_EQ(p.GetProperty(key), value) << "key [" << key << "] of [" << input << "]";
    } catch (const Error& e) {
      ADD_FAILURE() << "key [" << key << "] of [" << input << "] is absent: " << e.number();
    }
  }
}

TEST(CParseTest, SplitsPropertyStrings) {
  const struct {
    std::string input;
    Pairs stored;
    std::vector<std::string> absent;
  } cases[] = {
      {"", {}, {"A", ""}},
      {"     ", {}, {"A"}},
      {"UserName = planner ; Language = chs", {{"UserName", "planner"}, {"Language", "chs"}}, {}},
      {"ConnectString={Provider=P;Data Source=S};DBMS Name=Microsoft SQL Server",
       {{"ConnectString", "Provider=P;Data Source=S"}, {"DBMS Name", "Microsoft SQL Server"}},
       {"Data Source"}},
      {"A={ x };B=1", {{"A", "x"}, {"B", "1"}}, {}},
      {"A=  { x } ;B=1", {{"A", "x"}, {"B", "1"}}, {}},
      {"A={x}tail;B=1", {{"A", "x"}, {"B", "1"}}, {"tail"}},
      {"A={x}tail", {{"A", "x"}}, {"tail"}},
      {"A={x;B=1", {{"A", "x;B=1"}}, {"B"}},
      {"A={a=b}", {{"A", "a=b"}}, {}},
      // A braced value ends at its first closing brace, not at the last one of the string.
      {"A={x};B={y}", {{"A", "x"}, {"B", "y"}}, {}},
      {"A=x;y;B=1", {{"A", "x"}, {"y;B", "1"}}, {"y", "B"}},
      {"A=b=c;D=1", {{"A", "b=c"}, {"D", "1"}}, {"b"}},
      {"A=1;=2;B=3", {{"A", "1"}}, {"B"}},
      {"A=1; =2;B=3", {{"A", "1"}}, {"B"}},
      {"A=1;;B=2", {{"A", "1"}, {";B", "2"}}, {"B"}},
      {"A=1;Flag", {{"A", "1"}, {"Flag", ""}}, {}},
      {"A=1;", {{"A", "1"}}, {""}},
      {"A=", {{"A", ""}}, {}},
      {"A={}", {{"A", ""}}, {}},
      // Only the space character is trimmed: tabs stay part of keys and values.
      {"A=\tx\t;\tB=1", {{"A", "\tx\t"}, {"\tB", "1"}}, {"B"}},
      {"DBMS Name=M S", {{"DBMS Name", "M S"}, {"dbms name", "M S"}}, {"DBMSName"}},
      // Only whole keys match: a longer key that ends in "Language" is a key of its own.
      {"UILanguage=en;Language=chs", {{"Language", "chs"}, {"UILanguage", "en"}}, {}},
  };
  for (const auto& c : cases) {
    CParse p;
    EXPECT_TRUE(p.ParseString(c.input)) << c.input;
    EXPECT_EQ(p.PropsString(), c.input);
    ExpectPairs(p, c.stored, c.input);
    for (const auto& key : c.absent) {
      SCOPED_TRACE("key [" + key + "] of [" + c.input + "]");
      ExpectError([&] { p.GetProperty(key); }, errc::kInvalidProcedureCall);
    }
  }
}

TEST(CParseTest, DuplicateKeyInAnyCaseFailsAndKeepsWhatWasRead) {
  CParse p;
  const std::string input = "UserName=u;Language=chs;LANGUAGE=en;After=1";
  ExpectError([&] { p.ParseString(input); }, errc::kDuplicateKey, "CParse",
              StandardDescription(errc::kDuplicateKey));
  EXPECT_EQ(p.PropsString(), input);
  EXPECT_EQ(p.UserName(), "u");
  EXPECT_EQ(p.LanguageID(), "chs");
  ExpectError([&] { p.GetProperty("After"); }, errc::kInvalidProcedureCall);
}

TEST(CParseTest, EveryLookupFailsBeforeTheFirstParse) {
  CParse p;
  EXPECT_EQ(p.PropsString(), "");
  const std::function<void()> lookups[] = {
      [&] { p.GetProperty("ConnectString"); },
      [&] { p.ConStr(); },
      [&] { p.ConDBMSName(); },
      [&] { p.ConDBMSVersion(); },
      [&] { p.UserName(); },
      [&] { p.UserID(); },
      [&] { p.LanguageID(); },
      [&] { p.IsIndustry(); },
  };
  for (const auto& lookup : lookups) ExpectError(lookup, errc::kInvalidProcedureCall, "CParse");
}

TEST(CParseTest, GettersReadTheirKeys) {
  CParse p;
  const std::string input =
      " ConnectString = {Provider=SQLOLEDB;Data Source=db1} ; DBMS Name=Microsoft SQL Server;"
      "dbms version=8.0;USERNAME=planner;UserID=42;Language=en;AcctType=gy";
  p.ParseString(input);
  EXPECT_EQ(p.PropsString(), input);
  EXPECT_EQ(p.ConStr(), "Provider=SQLOLEDB;Data Source=db1");
  EXPECT_EQ(p.ConDBMSName(), "Microsoft SQL Server");
  EXPECT_EQ(p.ConDBMSVersion(), "8.0");
  EXPECT_EQ(p.UserName(), "planner");
  EXPECT_EQ(p.UserID(), 42);
  EXPECT_EQ(p.LanguageID(), "en");
  EXPECT_TRUE(p.IsIndustry());
}

TEST(CParseTest, UserIdConversion) {
  const struct {
    std::string value;
    int32_t expected;  // when error is 0
    int32_t error;
  } cases[] = {
      {"42", 42, 0},
      {"-7", -7, 0},
      {"2.5", 2, 0},  // half to even
      {"3.5", 4, 0},
      {"-2.5", -2, 0},
      {"1.5e1", 15, 0},
      // Rounded from the exact decimal value: a text just above a half is not a half, and a
      // value just below the limit's half still fits.
      {"2.50000000000000001", 3, 0},
      {"2147483647.4999999999", 2147483647, 0},
      {"-2147483648.5", -2147483647 - 1, 0},
      {"2147483647.5", 0, errc::kOverflow},
      {"2147483647", 2147483647, 0},
      {"-2147483648", -2147483647 - 1, 0},
      {"2147483648", 0, errc::kOverflow},
      {"1e12", 0, errc::kOverflow},
      {"abc", 0, errc::kTypeMismatch},
      {"12abc", 0, errc::kTypeMismatch},
      {"", 0, errc::kTypeMismatch},
  };
  for (const auto& c : cases) {
    CParse p;
    p.ParseString("UserID=" + c.value);
    SCOPED_TRACE(c.value);
    if (c.error != 0) {
      ExpectError([&] { p.UserID(); }, c.error);
    } else {
      EXPECT_EQ(p.UserID(), c.expected);
    }
  }
}

TEST(CParseTest, IsIndustryComparesUpperCasedValueWithGY) {
  const struct {
    const char* value;
    bool expected;
  } cases[] = {{"GY", true},   {"gy", true}, {"Gy", true}, {"GY1", false},
               {"G Y", false}, {"", false},  {"SY", false}};
  for (const auto& c : cases) {
    CParse p;
    p.ParseString(std::string("AcctType=") + c.value);
    EXPECT_EQ(p.IsIndustry(), c.expected) << c.value;
  }
  CParse without;
  without.ParseString("A=1");
  ExpectError([&] { without.IsIndustry(); }, errc::kInvalidProcedureCall);
}

TEST(CParseTest, SecondParseReplacesTextAndPairs) {
  CParse p;
  p.ParseString("A=1;B=2");
  p.ParseString("a=3");
  EXPECT_EQ(p.PropsString(), "a=3");
  EXPECT_EQ(p.GetProperty("A"), "3");
  ExpectError([&] { p.GetProperty("B"); }, errc::kInvalidProcedureCall);
}

TEST(CParseTest, Dispatch) {
  auto p = std::make_shared<CParse>();
  EXPECT_EQ(p->Call("ParseString", {Variant("DBMS Name=MSSQL;UserID=5")}), Variant(true));
  EXPECT_EQ(p->Get("ConDBMSName"), Variant("MSSQL"));
  EXPECT_EQ(p->Get("userid"), Variant(int32_t{5}));
  EXPECT_EQ(p->Call("GetProperty", {Variant("dbms name")}), Variant("MSSQL"));
  ExpectError([&] { p->Call("NextToken", {Variant("a"), Variant("=")}); }, errc::kMemberNotFound);
  ExpectError([&] { p->Call("ParseString", {Variant("A=1;a=2")}); }, errc::kDuplicateKey);
}

}  // namespace
}  // namespace orvo
