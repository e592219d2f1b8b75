// The record set's packed rows, and reading them through the record set.
#include "orvo/recordset.h"

#include <limits>
#include <memory>
#include <optional>

#include "gtest/gtest.h"
#include "orvo/error.h"

namespace orvo {
namespace {

Decimal Dec(const char* text) { return *Decimal::Parse(text); }

std::vector<Variant> ReadRow(const RecordRows& rows, size_t row) {
  std::vector<FieldView> views(rows.column_count());
  rows.Read(row, views);
  std::vector<Variant> out;
  for (const FieldView& v : views) out.push_back(v.ToVariant());
  return out;
}

// Equal in type and value, and a decimal also in its scale (2.50 and 2.5 are equal Variants).
void ExpectSame(const Variant& got, const Variant& want) {
  EXPECT_EQ(got, want) << DebugString(got) << " / " << DebugString(want);
  if (want.type() == VarType::kDecimal && got.type() == VarType::kDecimal) {
    EXPECT_EQ(got.ToDecimal().ToString(), want.ToDecimal().ToString());
  }
}

TEST(RecordRowsTest, EveryKindOfValueReadsBackAsItWent) {
  auto object = std::make_shared<Recordset>();
  const std::vector<Variant> values = {
      Variant::Null(),
      Variant(int16_t{-5}),
      Variant(std::numeric_limits<int32_t>::min()),
      Variant(std::numeric_limits<int64_t>::max()),
      Variant(std::numeric_limits<int64_t>::min()),
      Variant(true),
      Variant(false),
      Variant(-0.5),
      Variant(1e300),
      Variant(Dec("0.0000000000")),  // zero keeps its scale
      Variant(Dec("-12.5000000000")),
      Variant(Dec("1000")),
      Variant(Dec("12345678901234567.1234567891")),             // beyond 64 bits
      Variant(Dec("-99999999999999999999999999999999999999")),  // 38 digits
      Variant(Dec("0.00000000000000000000000000000000000001")),
      Variant(DateTime::FromCivil(2026, 12, 18, 23, 59, 59, 997)),
      Variant(DateTime::FromCivil(1899, 12, 30)),
      Variant(std::string()),
      Variant("工作中心"),
      Variant(std::string("a\0b", 3)),
      Variant(),
      Variant::Missing(),
      Variant(ObjectRef(object)),
  };
  RecordRows rows(values.size());
  for (int r = 0; r < 3; ++r) {
    for (const Variant& v : values) rows.Add(v);
    rows.EndRow();
  }
  rows.Seal();
  ASSERT_EQ(rows.size(), 3u);
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::vector<Variant> got = ReadRow(rows, r);
    ASSERT_EQ(got.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE(i);
      ExpectSame(got[i], values[i]);
    }
  }
}

TEST(RecordRowsTest, PlainDecimalTextsReadBackAsDecimalParseReadsThem) {
  // Each text in the plain form is packed straight from its digits; any other text, or one of
  // another scale, is left to the caller (and nothing is added).
  struct Case {
    const char* text;
    bool plain;
  };
  const Case cases[] = {
      {"275.0000000000", true},
      {"-12.50", true},
      {"100.00", true},
      {"1000", true},
      {"0", true},
      {"-0.000", true},
      {".5", true},
      {"0.476000", true},
      {"00012.3400", true},
      {"-0.0000000000", true},
      {"100000000.000000000", true},
      {"10000000000000000.0", true},
      {"123456789012345678", true},  // 18 digits
      {"-0.00000000000000001", true},
      {"1234567890123456789", false},  // 19 digits
      {"1234567890.123456789", false},
      {"5.", false},
      {"0.", false},
      {".", false},
      {"-", false},
      {"", false},
      {"1.5.0", false},
      {"1.0.", false},
      {"1e5", false},
      {"+1", false},
      {" 1", false},
      {"1 ", false},
      {"--1", false},
      {"-.", false},
  };
  RecordRows rows(1);
  std::vector<Decimal> added;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Decimal> parsed = Decimal::Parse(c.text);
    const int scale = parsed ? parsed->scale() : 0;
    if (parsed) {
      EXPECT_FALSE(rows.AddPlainDecimal(c.text, scale + 1));
    }
    ASSERT_EQ(rows.AddPlainDecimal(c.text, scale), c.plain);
    if (!c.plain) continue;
    ASSERT_TRUE(parsed);
    added.push_back(*parsed);
    rows.EndRow();
  }
  rows.Seal();
  ASSERT_EQ(rows.size(), added.size());
  for (size_t r = 0; r < added.size(); ++r) ExpectSame(ReadRow(rows, r)[0], Variant(added[r]));
}

TEST(RecordRowsTest, RepeatedTextsAreKeptOnceAndNewOnesStillReadBack) {
  // Column 0 repeats a few texts; column 1 is new every row, past the point where its look-up
  // stops; column 2 holds rows longer than a block of rows; column 3 repeats more distinct texts
  // than its look-up keeps, so that some are found and the rest kept as they come.
  constexpr size_t kRows = 20000;
  RecordRows rows(4);
  const std::string big(100000, 'x');
  for (size_t r = 0; r < kRows; ++r) {
    rows.AddText(r % 3 == 0 ? "下料" : r % 3 == 1 ? "铣削" : "Drill, deep");
    rows.AddText("GX" + std::to_string(r));
    rows.AddText(r % 5000 == 0 ? big : std::string());
    rows.AddText("B" + std::to_string(r % 3000));
    rows.EndRow();
  }
  rows.Seal();
  ASSERT_EQ(rows.size(), kRows);
  for (size_t r : {size_t{0}, size_t{1}, size_t{2}, size_t{1023}, size_t{1024}, size_t{3000},
                   size_t{4097}, size_t{5000}, size_t{7024}, kRows - 1}) {
    const std::vector<Variant> got = ReadRow(rows, r);
    EXPECT_EQ(got[0], Variant(r % 3 == 0 ? "下料" : r % 3 == 1 ? "铣削" : "Drill, deep"));
    EXPECT_EQ(got[1], Variant("GX" + std::to_string(r)));
    EXPECT_EQ(got[2].text().size(), r % 5000 == 0 ? big.size() : 0u) << r;
    EXPECT_EQ(got[3], Variant("B" + std::to_string(r % 3000))) << r;
  }
  // The repeated texts cost a few bytes a row, not their length; the big ones are kept whole.
  EXPECT_LT(rows.memory_size(), kRows * 32 + 4 * big.size());
}

TEST(RecordRowsTest, RowsMovedWhileBeingAddedKeepFindingTheirTexts) {
  RecordRows first(1);
  first.AddText("same");
  first.EndRow();
  RecordRows moved(std::move(first));
  RecordRows assigned;
  assigned = std::move(moved);
  for (int i = 0; i < 3; ++i) {
    assigned.AddText("same");
    assigned.EndRow();
  }
  assigned.AddText("other");
  assigned.EndRow();
  assigned.Seal();
  ASSERT_EQ(assigned.size(), 5u);
  for (size_t r = 0; r < 4; ++r) EXPECT_EQ(ReadRow(assigned, r)[0], Variant("same"));
  EXPECT_EQ(ReadRow(assigned, 4)[0], Variant("other"));
}

TEST(RecordsetRowsTest, ValuesAndViewsFollowTheCurrentRow) {
  Recordset rs;
  Recordset::Data data;
  data.fields = {FieldInfo{"id", 3}, FieldInfo{"name", 202}};
  data.rows = {{Variant(int32_t{1}), Variant("一")},
               {Variant(int32_t{2}), Variant::Null()},
               {Variant(int32_t{3})}};  // a short row reads as Null
  rs.Fill(std::move(data));
  ASSERT_EQ(rs.record_count(), 3);
  const Variant& id = rs.Value(size_t{0});
  EXPECT_EQ(id, Variant(int32_t{1}));
  EXPECT_EQ(&rs.Value(size_t{0}), &id);  // the same value while on the same row
  EXPECT_EQ(rs.View()[1].text, "一");
  rs.MoveNext();
  EXPECT_EQ(rs.Value("ID"), Variant(int32_t{2}));
  EXPECT_TRUE(rs.Value("name").is_null());
  EXPECT_EQ(rs.View()[1].type, VarType::kNull);
  rs.MoveNext();
  EXPECT_TRUE(rs.Value("name").is_null());
  rs.MoveNext();
  ASSERT_TRUE(rs.eof());
  try {
    rs.View();
    ADD_FAILURE() << "a view at EOF";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 3021);
  }
  rs.MoveFirst();
  EXPECT_EQ(rs.Value(size_t{0}), Variant(int32_t{1}));
  rs.Close();
  EXPECT_THROW(rs.View(), Error);
}

}  // namespace
}  // namespace orvo
