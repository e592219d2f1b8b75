// Exact decimal arithmetic and SQL Server's result types, worked by hand.
#include "platform/db/tsql/exact.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/db/tsql/datetime_ops.h"
#include "platform/db/tsql/type_rules.h"

namespace orvo::db::tsql {
namespace {

using exact::Dec;
using exact::Status;

Dec D(const char* s) { return *exact::Parse(s); }

// Sums, differences and products round to the result scale; quotients are cut toward zero.
TEST(TsqlExactTest, OperationsRoundOrCutToTheResultScale) {
  static const struct {
    char op;
    const char* a;
    const char* b;
    int p, s;
    const char* expected;
  } cases[] = {
      {'/', "10", "4", 38, 6, "2.500000"},
      {'/', "2.0", "3", 13, 12, "0.666666666666"},    // cut, not rounded
      {'/', "-2.0", "3", 13, 12, "-0.666666666666"},  // toward zero
      {'/', "1", "3", 38, 6, "0.333333"},
      {'/', "32", "3", 38, 6, "10.666666"},
      {'/', "1.67574", "10000", 38, 6, "0.000167"},
      {'/', "9.9999999999", "10", 38, 9, "0.999999999"},
      {'/', "6.0000000000", "2.0000000001", 38, 9, "2.999999999"},
      {'*', "10.666666", "10.666666", 38, 6, "113.777764"},  // 113.7777763...: rounded
      {'+', "10.6666666666", "5.11111111", 38, 8, "15.77777778"},
      {'*', "0.1", "3", 38, 6, "0.300000"},  // a double gives 0.30000000000000004
      {'*', "0.3000000000", "10.0000000000", 38, 6, "3.000000"},
      {'*', "1.25", "0.5", 38, 2, "0.63"},  // 0.625 rounds up
      {'*', "-1.25", "0.5", 38, 2, "-0.63"},
      {'+', "0.1", "0.2", 29, 10, "0.3000000000"},
      {'-', "10.0000000000", "12.0000000000", 29, 10, "-2.0000000000"},
      {'-', "7", "2.5", 38, 8, "4.50000000"},
      // 38 digits times 38 digits is exact in the wide intermediate before it is rounded back.
      {'*', "0.99999999999999999999999999999999999999", "0.99999999999999999999999999999999999999",
       38, 37, "1.0000000000000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    Dec r;
    Status st = c.op == '/'   ? exact::Divide(D(c.a), D(c.b), c.p, c.s, &r)
                : c.op == '*' ? exact::Multiply(D(c.a), D(c.b), c.p, c.s, &r)
                : c.op == '+' ? exact::Add(D(c.a), D(c.b), c.p, c.s, &r)
                              : exact::Subtract(D(c.a), D(c.b), c.p, c.s, &r);
    ASSERT_EQ(st, Status::kOk) << c.a << c.op << c.b;
    EXPECT_EQ(exact::Format(r), c.expected) << c.a << c.op << c.b;
  }
}

// Random operands of many sizes and scales, checked with unbounded integers: a product is within
// half a unit of its last digit of the exact value, a quotient is the exact value cut toward zero.
TEST(TsqlExactTest, ResultsAreTheExactValueRoundedOrCutToTheScale) {
  using boost::multiprecision::cpp_int;
  std::mt19937_64 rng(7);
  auto big = [&](int digits) {
    cpp_int v = 0;
    for (int i = 0; i < digits; ++i) v = v * 10 + static_cast<int>(rng() % 10);
    return (rng() % 2) ? cpp_int(-v) : v;
  };
  auto pow10 = [](int n) {
    cpp_int p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
  };
  for (int i = 0; i < 3000; ++i) {
    const int sa = static_cast<int>(rng() % 12), sb = static_cast<int>(rng() % 12),
              s = static_cast<int>(rng() % 12);
    const cpp_int ua = big(1 + static_cast<int>(rng() % 26)),
                  ub = big(1 + static_cast<int>(rng() % 26));
    if (ub == 0) continue;
    const Dec a{exact::Wide(ua.str()), sa}, b{exact::Wide(ub.str()), sb};
    Dec q;
    ASSERT_EQ(exact::Divide(a, b, 77, s, &q), Status::kOk);
    // a/b = ua*10^sb / (ub*10^sa); cpp_int's division cuts toward zero.
    const cpp_int num = ua * pow10(sb + s), den = ub * pow10(sa);
    const cpp_int uq(exact::Format(Dec{q.unscaled, 0}));
    ASSERT_EQ(uq, num / den) << exact::Format(a) << " / " << exact::Format(b) << " = "
                             << exact::Format(q);
    Dec p;
    ASSERT_EQ(exact::Multiply(a, b, 77, s, &p), Status::kOk);
    const cpp_int prod = ua * ub, unit = pow10(sa + sb);  // exact product, scale sa+sb
    const cpp_int up(exact::Format(Dec{p.unscaled, 0}));
    cpp_int pdiff = prod * pow10(s) - up * unit;
    if (pdiff < 0) pdiff = -pdiff;
    ASSERT_LE(pdiff * 2, unit) << exact::Format(a) << " * " << exact::Format(b);
  }
}

TEST(TsqlExactTest, DivideByZeroAndOverflow) {
  Dec r;
  EXPECT_EQ(exact::Divide(D("1"), D("0.000"), 38, 6, &r), Status::kDivideByZero);
  EXPECT_EQ(exact::Multiply(D("99999"), D("99999"), 9, 0, &r), Status::kOverflow);
  EXPECT_EQ(exact::Add(D("99.9"), D("0.1"), 3, 1, &r), Status::kOverflow);
  EXPECT_EQ(exact::Add(D("99.8"), D("0.1"), 3, 1, &r), Status::kOk);
}

TEST(TsqlExactTest, RoundAndCeiling) {
  static const struct {
    const char* a;
    int digits;
    bool truncate;
    int p, s;
    const char* expected;
  } cases[] = {
      {"2.0000000000", 0, true, 38, 10, "2.0000000000"},
      {"3.3333333333", 0, true, 38, 10, "3.0000000000"},
      {"-3.7000000000", 0, true, 38, 10, "-3.0000000000"},
      {"2.5000", 0, false, 38, 4, "3.0000"},
      {"-2.5000", 0, false, 38, 4, "-3.0000"},
      {"748.58", -2, false, 5, 2, "700.00"},
      {"748.58", 1, false, 5, 2, "748.60"},
      {"748.58", -4, false, 5, 2, "0.00"},
      {"7", 2, false, 38, 0, "7"},
  };
  for (const auto& c : cases) {
    Dec r;
    ASSERT_EQ(exact::Round(D(c.a), c.digits, c.truncate, c.p, c.s, &r), Status::kOk) << c.a;
    EXPECT_EQ(exact::Format(r), c.expected) << c.a << " " << c.digits;
  }
  Dec r;
  // ROUND keeps decimal(5,2): 1000.00 does not fit.
  EXPECT_EQ(exact::Round(D("748.58"), -3, false, 5, 2, &r), Status::kOverflow);
  EXPECT_EQ(exact::Format(exact::Ceiling(D("1.000001"), 0)), "2");
  EXPECT_EQ(exact::Format(exact::Ceiling(D("-1.5"), 0)), "-1");
  EXPECT_EQ(exact::Format(exact::Ceiling(D("6.000000"), 0)), "6");
  EXPECT_EQ(exact::Format(exact::Ceiling(D("123.45"), 4)), "124.0000");
}

TEST(TsqlExactTest, ParseAcceptsStoredAndLiteralForms) {
  EXPECT_EQ(exact::Format(D(" -12.500 ")), "-12.500");
  EXPECT_EQ(exact::Format(D("1.5E3")), "1500");
  EXPECT_EQ(exact::Format(D(".5")), "0.5");
  EXPECT_FALSE(exact::Parse("abc"));
  EXPECT_FALSE(exact::Parse("1.2.3"));
  EXPECT_FALSE(exact::Parse(""));
  EXPECT_FALSE(exact::Parse(std::string(39, '9')));
  EXPECT_TRUE(exact::Parse(std::string(38, '9')));
}

TEST(TsqlTypeRulesTest, DecimalResultTypes) {
  const SqlType q = SqlType::Decimal(28, 10);
  static const struct {
    char op;
    SqlType a, b;
    int p, s;
  } cases[] = {
      {'+', q, q, 29, 10},
      {'*', q, q, 38, 6},  // 57,20 cut: integral 37 > 32
      {'/', SqlType::Decimal(38, 6), q, 38, 6},
      {'/', SqlType::Decimal(29, 10), q, 38, 9},  // 68,39: keeps 38-29 digits
      // At the cap a sum keeps max(p1 - s1, p2 - s2) integral digits and the scale gives way
      // to min(precision, 38) minus them ("Precision, scale, and length (Transact-SQL)").
      {'+', SqlType::Decimal(38, 9), SqlType::Decimal(1, 0), 38, 9},
      {'-', SqlType::Decimal(38, 0), SqlType::Decimal(38, 38), 38, 0},
      {'%', SqlType::Decimal(10, 4), SqlType::Decimal(5, 2), 7, 4},
      {'%', q, SqlType::Decimal(10, 0), 20, 10},
      {'*', SqlType::Decimal(5, 2), SqlType::Decimal(4, 1), 10, 3},
      {'/', SqlType::Decimal(2, 1), SqlType::Decimal(1, 0), 7, 6},  // 1.0/3 is 0.333333
      {'+', SqlType::Decimal(38, 10), SqlType::Decimal(38, 10), 38, 10},
  };
  for (const auto& c : cases) {
    const SqlType r = DecimalArithmetic(c.op, c.a, c.b);
    EXPECT_EQ(r.precision, c.p) << c.a.ToString() << c.op << c.b.ToString();
    EXPECT_EQ(r.scale, c.s) << c.a.ToString() << c.op << c.b.ToString();
  }
  EXPECT_EQ(DecimalUnion(SqlType::Decimal(1, 0), q), SqlType::Decimal(28, 10));
  EXPECT_EQ(DecimalUnion(SqlType::Decimal(29, 10), SqlType::Decimal(38, 8)),
            SqlType::Decimal(38, 8));
}

TEST(TsqlDatetimeTest, ReadsTheLibraryFormatsAtDatetimePrecision) {
  static const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"2026-12-18", "2026-12-18 00:00:00.000"},
      {"2026/12/18", "2026-12-18 00:00:00.000"},
      {"20261218", "2026-12-18 00:00:00.000"},
      {"2026-12-18 14:35:10", "2026-12-18 14:35:10.000"},
      {"2026-12-18T14:35:10.5", "2026-12-18 14:35:10.500"},
      {"2026-12-18 23:59:59.998", "2026-12-18 23:59:59.997"},
      {"2026-12-18 23:59:59.999", "2026-12-19 00:00:00.000"},
      {"2026-12-18 10:00:00.002", "2026-12-18 10:00:00.003"},
      {"2026-12-18 10:00:00.001", "2026-12-18 10:00:00.000"},
      {"2026-12-18 2:05PM", "2026-12-18 14:05:00.000"},
      {"", "1900-01-01 00:00:00.000"},
  };
  for (const auto& c : cases) {
    dt::Stamp s;
    ASSERT_EQ(dt::Parse(c.text, false, &s), dt::ParseResult::kOk) << c.text;
    EXPECT_EQ(dt::Format(s), c.expected) << c.text;
  }
  dt::Stamp s;
  EXPECT_EQ(dt::Parse("2026-02-30", false, &s), dt::ParseResult::kOutOfRange);
  EXPECT_EQ(dt::Parse("2026-02-30 00:00:00.000", false, &s), dt::ParseResult::kOutOfRange);
  EXPECT_EQ(dt::Parse("2026-12-18 24:00:00.000", false, &s), dt::ParseResult::kOutOfRange);
  EXPECT_EQ(dt::Parse("1752-12-31", false, &s), dt::ParseResult::kOutOfRange);
  EXPECT_EQ(dt::Parse("1752-12-31", true, &s), dt::ParseResult::kOk);
  EXPECT_EQ(dt::Parse("18/12/2026", false, &s), dt::ParseResult::kBadText);
  EXPECT_EQ(dt::Parse("yesterday", false, &s), dt::ParseResult::kBadText);
}

TEST(TsqlDatetimeTest, DateDiffCountsBoundaries) {
  auto at = [](const char* t) {
    dt::Stamp s;
    dt::Parse(t, true, &s);
    return s;
  };
  static const struct {
    dt::Part part;
    const char* a;
    const char* b;
    int64_t expected;
  } cases[] = {
      {dt::Part::kDay, "2026-12-17 23:59:59.997", "2026-12-18 00:00:00", 1},
      {dt::Part::kDay, "2026-12-18 00:00:00", "2026-12-18 23:59:59.997", 0},
      {dt::Part::kDay, "2026-12-19 00:00:00", "2026-12-18", -1},
      {dt::Part::kYear, "2026-12-31 23:59:59", "2027-01-01", 1},
      {dt::Part::kMonth, "2026-01-31", "2026-02-01", 1},
      {dt::Part::kQuarter, "2026-03-31", "2026-04-01", 1},
      {dt::Part::kWeek, "2026-12-19", "2026-12-20", 1},  // Saturday to Sunday
      {dt::Part::kWeek, "2026-12-20", "2026-12-26", 0},
      {dt::Part::kHour, "2026-12-18 10:59:59", "2026-12-18 11:00:00", 1},
      {dt::Part::kMinute, "2026-12-18 10:00:59", "2026-12-18 10:01:00", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dt::DateDiff(c.part, at(c.a), at(c.b)), c.expected) << c.a << " " << c.b;
  }
  EXPECT_EQ(dt::Style111(at("2026-01-05 13:00")), "2026/01/05");
  EXPECT_EQ(dt::Style0(at("2026-01-05 13:07")), "Jan  5 2026  1:07PM");
  EXPECT_EQ(dt::Style0(at("2026-12-18 00:00")), "Dec 18 2026 12:00AM");
}

}  // namespace
}  // namespace orvo::db::tsql
