// The JSON written straight from a record set against the JSON of its ResultTable: the same
// bytes, for rows as arrays and as objects, on values that are awkward to escape or to print.
#include "json_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "output.h"

namespace orvo::cli {
namespace {

std::shared_ptr<Recordset> MakeRecordset(std::vector<FieldInfo> fields,
                                         std::vector<std::vector<Variant>> rows) {
  auto rs = std::make_shared<Recordset>();
  Recordset::Data data;
  data.fields = std::move(fields);
  data.rows = std::move(rows);
  rs->Fill(std::move(data));
  return rs;
}

// Both writers on the same rows, made twice (each writer leaves its record set at EOF).
void ExpectSameJson(const std::vector<FieldInfo>& fields,
                    const std::vector<std::vector<Variant>>& rows) {
  for (bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "rows as objects" : "rows as arrays");
    const ResultTable table = TableFromRecordset(*MakeRecordset(fields, rows));
    const std::string expected = objects ? JsonRecordsetObjects(table) : JsonRecordset(table);
    const std::string straight = JsonFromRecordset(*MakeRecordset(fields, rows), objects);
    EXPECT_TRUE(straight == expected) << "straight: " << straight << "\nexpected: " << expected;
  }
}

TEST(JsonWriterTest, WritesTheTablesBytesForAwkwardValues) {
  static const char* const kTexts[] = {
      "",
      "plain",
      "say \"hi\" \\ back",
      "\b\f\n\r\t",
      "\x01\x1f\x7f",  // control characters, and DEL (not escaped)
      "工序 Φ58×1113",
      "\xF0\x9F\x98\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",  // non-BMP, up to U+10FFFF
      "\xEF\xBF\xBF\xE2\x80\xA8\xE2\x80\xA9",                // U+FFFF, the line separators
      "bad \xFF byte",
      "cut \xE5\xB7",              // a sequence cut off at the end
      "\xC0\xAF overlong",         // an overlong '/'
      "\xED\xA0\x80 surrogate",    // an encoded surrogate
      "\xF4\x90\x80\x80 too big",  // above U+10FFFF
      "\x80 lone continuation",
  };
  std::vector<std::vector<Variant>> rows;
  for (const char* text : kTexts) rows.push_back({Variant(text), Variant::Null()});
  rows.push_back({Variant(std::string("nul\0inside", 10)), Variant()});
  rows.push_back({Variant(std::string(70000, '"')), Variant(std::string(5000, '\x01'))});
  ExpectSameJson({FieldInfo{"t", 202, "nvarchar(255)"}, FieldInfo{"u"}}, rows);
}

TEST(JsonWriterTest, WritesTheTablesNumbersDatesAndOtherValues) {
  static const char* const kDecimals[] = {"0",
                                          "0.0000000000",
                                          "-0.0000000001",
                                          "-0.50",
                                          "99.5",
                                          "-12345678901234567.1234567891",
                                          "18446744073709551615.25",
                                          "-99999999999999999999999999999999999999",
                                          "0.00000000000000000000000000000000000001"};
  const DateTime kDates[] = {DateTime::FromCivil(1, 1, 1), DateTime::FromCivil(1899, 12, 30),
                             DateTime::FromCivil(2026, 3, 2, 0, 58, 0, 999),
                             DateTime::FromCivil(9999, 12, 31, 23, 59, 59)};
  const double kReals[] = {0.1,
                           -0.0,
                           1e300,
                           5e-324,
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  const Variant kIntegers[] = {Variant(int16_t{-32768}), Variant(int32_t{0}),
                               Variant(std::numeric_limits<int64_t>::min()),
                               Variant(int64_t{9007199254740993})};
  auto other = std::make_shared<Recordset>();
  std::vector<std::vector<Variant>> rows;
  for (size_t r = 0; r < 12; ++r) {
    rows.push_back({Variant(*Decimal::Parse(kDecimals[r % std::size(kDecimals)])),
                    Variant(kDates[r % std::size(kDates)]), Variant(kReals[r % std::size(kReals)]),
                    kIntegers[r % std::size(kIntegers)], Variant(r % 2 == 0),
                    r % 3 == 0 ? Variant(ObjectRef(other)) : Variant::Null()});
  }
  // Typed by the database, and by the layer's type only (no database type).
  ExpectSameJson(
      {FieldInfo{"d", 131, "decimal(38,10)"}, FieldInfo{"when", 135, "datetime"}, FieldInfo{"r", 5},
       FieldInfo{"n", 20, "bigint"}, FieldInfo{"b", 11, "bit"}, FieldInfo{"\"odd\" name\n", 12}},
      rows);
}

TEST(JsonWriterTest, WritesTheTablesShapeWithoutRowsOrColumns) {
  ExpectSameJson({FieldInfo{"FID", 3, "int"}}, {});
  ExpectSameJson({}, {});
  ExpectSameJson({}, {{}, {}});
}

TEST(JsonWriterTest, AppendsAfterWhatTheBufferHolds) {
  std::string out = "{\"Team\": ";
  AppendJsonString(out, "a\xFF");
  EXPECT_EQ(out, "{\"Team\": " + JsonString("a\xFF"));
  auto rs = MakeRecordset({FieldInfo{"x"}}, {{Variant(1)}});
  AppendJsonRecordset(out, *rs, true);
  EXPECT_NO_THROW(nlohmann::json::parse(out.substr(9 + JsonString("a\xFF").size())));
}

}  // namespace
}  // namespace orvo::cli
