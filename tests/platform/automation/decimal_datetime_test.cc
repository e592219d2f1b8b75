#include <gtest/gtest.h>

#include "orvo/datetime.h"
#include "orvo/decimal.h"
#include "orvo/error.h"

namespace orvo {
namespace {

TEST(Decimal, ParseKeepsDigitsAndScale) {
  static const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"0", "0"},
      {"10.50", "10.50"},
      {"-0.05", "-0.05"},
      {" 12 ", "12"},
      {"1.5E3", "1500"},
      {"1.25e-2", "0.0125"},
      {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},
      {"0.00000000000000000000000000000000000001", "0.00000000000000000000000000000000000001"},
      {"+3.", "3"},
  };
  for (const auto& c : cases) {
    auto d = Decimal::Parse(c.in);
    ASSERT_TRUE(d) << c.in;
    EXPECT_EQ(d->ToString(), c.want) << c.in;
  }
  for (const char* bad :
       {"", "abc", "1..2", "1e", "123456789012345678901234567890123456789", "1 2", "-", "."})
    EXPECT_FALSE(Decimal::Parse(bad)) << bad;
}

TEST(Decimal, ComparesExactlyAcrossScales) {
  auto d = [](const char* s) { return *Decimal::Parse(s); };
  EXPECT_EQ(d("2.5"), d("2.50000"));
  EXPECT_LT(d("0.1"), d("0.10000000000000000000000000000000000001"));
  EXPECT_GT(d("99999999999999999999999999999999999999"),
            d("9999999999999999999999999999.9999999999"));
  EXPECT_LT(d("-1"), d("0"));
}

TEST(Decimal, RescaleRoundsHalfAwayFromZeroOrTruncates) {
  auto d = [](const char* s) { return *Decimal::Parse(s); };
  EXPECT_EQ(d("2.345").Rescale(2).ToString(), "2.35");
  EXPECT_EQ(d("-2.345").Rescale(2).ToString(), "-2.35");
  EXPECT_EQ(d("2.349").Rescale(2, true).ToString(), "2.34");
  EXPECT_EQ(d("-2.349").Rescale(0, true).ToString(), "-2");
  EXPECT_EQ(d("7").Rescale(10).ToString(), "7.0000000000");
  EXPECT_THROW(d("99999999999999999999999999999").Rescale(10), Error);
  EXPECT_EQ(d("2.5").RoundToInt64(), 2);
  EXPECT_EQ(d("3.5").RoundToInt64(), 4);
  EXPECT_EQ(d("-3.5").RoundToInt64(), -4);
}

TEST(DateTime, CivilAndSerialRoundTrip) {
  static const struct {
    CivilTime t;
    double serial;
  } cases[] = {
      // clang-format off
      {{1899, 12, 30}, 0},
      {{1900, 1, 1}, 2},
      {{2026, 12, 18, 12}, 46374.5},
      {{1899, 12, 29, 6}, -1.25},
      {{1, 1, 1}, -693593},
      {{9999, 12, 31}, 2958465},
  };
  // clang-format on
  for (const auto& c : cases) {
    DateTime d = DateTime::FromCivil(c.t);
    EXPECT_DOUBLE_EQ(d.ToSerial(), c.serial) << d.ToString();
    EXPECT_EQ(DateTime::FromSerial(c.serial), d) << c.serial;
  }
  EXPECT_THROW(DateTime::FromCivil(10000, 1, 1), Error);
  EXPECT_THROW(DateTime::FromCivil(2026, 2, 29), Error);
}

TEST(DateTime, ParseForms) {
  EXPECT_EQ(DateTime::Parse("2026-12-18 23:59:59.997")->ToString(true), "2026-12-18 23:59:59.997");
  EXPECT_EQ(DateTime::Parse("2026-12-18T00:00:01")->ToString(), "2026-12-18 00:00:01");
  EXPECT_EQ(DateTime::Parse("2026-1-5")->ToDateString(), "2026-01-05");
  for (const char* bad : {"2026-12", "2026-12-18 ", "2026-12/18", "26-12-18", "2026-12-18 1:2",
                          "2026-12-18 10:00:00.", "2026-12-18x"})
    EXPECT_FALSE(DateTime::Parse(bad)) << bad;
}

TEST(DateTime, ParseStoredFormChecksEveryField) {
  // The stored form, "YYYY-MM-DD HH:MM:SS[.fff]", is read by position; its fields keep the
  // calendar's and the clock's ranges, and a text of its length in another form still parses.
  EXPECT_EQ(DateTime::Parse("2024-02-29 23:59:59.999")->ToString(true), "2024-02-29 23:59:59.999");
  EXPECT_EQ(DateTime::Parse("2026-03-02T08:05:00")->ToString(), "2026-03-02 08:05:00");
  EXPECT_EQ(DateTime::Parse("2026/03/02 08:05:00.5")->ToString(true), "2026-03-02 08:05:00.500");
  EXPECT_EQ(DateTime::Parse("2026-03-02 08:05:00.1234")->ToString(true), "2026-03-02 08:05:00.123");
  for (const char* bad : {"2026-02-29 00:00:00.000", "2026-04-31 00:00:00", "2026-13-01 00:00:00",
                          "2026-00-01 00:00:00", "0000-01-01 00:00:00", "2026-12-18 24:00:00",
                          "2026-12-18 10:60:00", "2026-12-18 10:00:60", "2026-12-18 10:00:00.1x3",
                          "2026-12-18 10:00:00,123", "2026-12-18_10:00:00", "2026-12-1a 10:00:00"})
    EXPECT_FALSE(DateTime::Parse(bad)) << bad;
}

}  // namespace
}  // namespace orvo
