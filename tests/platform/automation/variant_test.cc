#include "orvo/variant.h"

#include <gtest/gtest.h>

#include <limits>

#include "orvo/error.h"
#include "orvo/object.h"
#include "support/expect_error.h"

namespace orvo {
namespace {

using ::orvo::testing::ExpectError;

TEST(VariantToInt32, Conversions) {
  static const struct {
    Variant in;
    int32_t want;
  } cases[] = {
      {Variant(), 0},       // Empty
      {Variant(true), -1},  // True is -1
      {Variant(false), 0},
      {Variant(2.5), 2},  // half to even
      {Variant(3.5), 4},
      {Variant(-2.5), -2},
      {Variant(2.4999), 2},
      {Variant(" 42 "), 42},  // numeric text, spaces around it
      {Variant("-7.5"), -8},
      {Variant("1e3"), 1000},
      {Variant(*Decimal::Parse("12.50")), 12},
      {Variant(*Decimal::Parse("13.5")), 14},
      {Variant(int64_t{2147483647}), 2147483647},
      {Variant(2147483647.4), 2147483647},
      {Variant(int16_t{-5}), -5},
  };
  for (const auto& c : cases) EXPECT_EQ(c.in.ToInt32(), c.want) << DebugString(c.in);
}

TEST(VariantToInt32, Errors) {
  static const struct {
    Variant in;
    int32_t number;
  } cases[] = {
      {Variant::Null(), errc::kInvalidUseOfNull},
      {Variant("abc"), errc::kTypeMismatch},
      {Variant(""), errc::kTypeMismatch},
      {Variant("7abc"), errc::kTypeMismatch},
      {Variant("1 2"), errc::kTypeMismatch},
      {Variant(int64_t{2147483648}), errc::kOverflow},  // 2^31
      {Variant(2147483647.5), errc::kOverflow},         // rounds to 2^31
      {Variant(-2147483649.0), errc::kOverflow},
      {Variant(std::numeric_limits<double>::quiet_NaN()), errc::kOverflow},
      {Variant::Missing(), errc::kTypeMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(DebugString(c.in));
    ExpectError([&] { c.in.ToInt32(); }, c.number);
  }
}

TEST(VariantToDate, Conversions) {
  static const struct {
    Variant in;
    const char* want;
  } cases[] = {
      {Variant(0.0), "1899-12-30 00:00:00"},
      {Variant(1.5), "1899-12-31 12:00:00"},
      {Variant(-1.25), "1899-12-29 06:00:00"},
      {Variant(int32_t{46009}), "2025-12-18 00:00:00"},
      {Variant("2026-12-18"), "2026-12-18 00:00:00"},
      {Variant("2026/12/18"), "2026-12-18 00:00:00"},
      {Variant("2026-12-18 23:59"), "2026-12-18 23:59:00"},
      {Variant("2026/02/28 07:08:09"), "2026-02-28 07:08:09"},
      {Variant(DateTime::FromCivil(2024, 2, 29, 1, 2, 3)), "2024-02-29 01:02:03"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.in.ToDate().ToString(), c.want) << DebugString(c.in);
}

TEST(VariantToDate, Errors) {
  static const struct {
    Variant in;
    int32_t number;
  } cases[] = {
      {Variant::Null(), errc::kInvalidUseOfNull},
      {Variant("yesterday"), errc::kTypeMismatch},
      {Variant("2026-13-01"), errc::kTypeMismatch},
      {Variant("2026-02-30"), errc::kTypeMismatch},
      {Variant("18.12.2026"), errc::kTypeMismatch},
      {Variant("2026-12-18 25:00"), errc::kTypeMismatch},
      {Variant(1e9), errc::kOverflow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(DebugString(c.in));
    ExpectError([&] { c.in.ToDate(); }, c.number);
  }
}

TEST(VariantToBool, Conversions) {
  static const struct {
    Variant in;
    bool want;
  } cases[] = {
      // clang-format off
      {Variant(int32_t{0}), false}, {Variant(int32_t{-3}), true}, {Variant(0.5), true},
      {Variant("TRUE"), true},      {Variant("False"), false},    {Variant(" 1 "), true},
      {Variant("0"), false},        {Variant(), false},
      {Variant(*Decimal::Parse("0.000")), false},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(c.in.ToBool(), c.want) << DebugString(c.in);
  ExpectError([] { Variant("yes").ToBool(); }, errc::kTypeMismatch);
  ExpectError([] { Variant::Null().ToBool(); }, errc::kInvalidUseOfNull);
}

TEST(VariantToText, Conversions) {
  static const struct {
    Variant in;
    const char* want;
  } cases[] = {
      {Variant(), ""},
      {Variant(7.0), "7"},
      {Variant(-0.5), "-0.5"},
      {Variant(0.1 + 0.2), "0.3"},  // 15 significant digits hide the binary noise
      {Variant(1.0 / 3.0), "0.333333333333333"},
      {Variant(123456789012345.0), "123456789012345"},
      {Variant(1e20), "1E+20"},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant(int32_t{-12}), "-12"},
      {Variant(*Decimal::Parse("10.0000000000")), "10"},
      {Variant(*Decimal::Parse("2.50")), "2.5"},
      {Variant(DateTime::FromCivil(2026, 12, 18, 14, 35, 10)), "2026-12-18 14:35:10"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.in.ToText(), c.want) << DebugString(c.in);
  ExpectError([] { Variant::Null().ToText(); }, errc::kInvalidUseOfNull);
}

TEST(LenientNumber, ReadsTheLongestLeadingNumber) {
  static const struct {
    const char* in;
    double want;
  } cases[] = {
      {"7", 7},       {"7.0", 7}, {"7abc", 7},  {" 1 2 ", 12}, {"-3e2", -300},
      {"abc", 0},     {"", 0},    {"\t5\n", 5}, {"5 ", 5},     {"5x", 5},
      {"+.5", 0.5},   {"1e", 1},  {"1e+", 1},   {"--1", 0},    {"12.5.3", 12.5},
      {"1 e 2", 100}, {".", 0},   {"-", 0},     {"0x10", 0},   {"\r5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadLenientNumber(c.in), c.want) << '"' << c.in << '"';
}

TEST(FormatNumber, WholeNumbersHaveNoPoint) {
  static const struct {
    double in;
    const char* want;
  } cases[] = {
      {7, "7"},
      {-7, "-7"},
      {0, "0"},
      {-0.0, "0"},
      {999999999999999, "999999999999999"},
      {12.25, "12.25"},
      {1e15, "1E+15"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.in), c.want) << c.in;
}

TEST(Variant, CopyingAnObjectCopiesTheReference) {
  struct Thing : Object {
    std::string_view ClassName() const override { return "Thing"; }
  };
  auto thing = std::make_shared<Thing>();
  Variant a(thing);
  Variant b = a;
  EXPECT_EQ(a.object().get(), b.object().get());
  EXPECT_EQ(thing.use_count(), 3);
}

}  // namespace
}  // namespace orvo
