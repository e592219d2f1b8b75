// The output writers: display widths, table alignment with Chinese text, CSV quoting and JSON
// with exact decimals.
#include "output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "display_width.h"
#include "dsn.h"
#include "messages.h"

namespace orvo::cli {
namespace {

// The messages of the writers and readers in English, the language these tests compare with.
class EnglishMessages : public ::testing::Environment {
 public:
  // googletest runs this once before the first test of the program, whichever file that test
  // stands in.
  void SetUp() override { SetMessageLanguage("en"); }
};
// The registration is the initialiser of a namespace variable, so it happens before main reaches
// RUN_ALL_TESTS. The framework takes ownership of the environment and deletes it. The pointer
// itself is never read, hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const kEnglish =
    ::testing::AddGlobalTestEnvironment(new EnglishMessages);

// The inserts of a message go in as they are: a file name that looks like a mark is not filled
// in again, and a mark without an insert stays.
TEST(SayTest, FillsEachMarkOnceWithItsInsertInTheLanguageAsked) {
  // The Chinese text is the key by which the English one is found, so the full-width colon of the
  // key comes out as ": ". The insert is itself "{path}": a second pass over the result would fill
  // it in again.
  EXPECT_EQ(Say("--dsn-file：{path} 是空的", {{"path", "{path}"}}), "--dsn-file: {path} is empty");
  // SayIn takes the language per call, so the "en" set for the whole program does not matter here.
  EXPECT_EQ(SayIn("cht", "--dsn-file：{path} 是空的", {{"path", "a.dsn"}}),
            "--dsn-file：a.dsn 是空的");
  // Neither side has a partner: {what} gets no insert, and the insert "other" has no mark. Both
  // are passed over without an error.
  EXPECT_EQ(SayIn("chs", "{what} 是空的", {{"other", "x"}}), "{what} 是空的");
}

TEST(DisplayWidthTest, CountsWideCharactersAsTwoColumns) {
  // The row with the invalid byte is written as two literals because a hex escape takes every hex
  // digit that follows: "\xFFa" would be a single escape, not the byte FF and the letter a.
  static const struct {
    const char* text;
    size_t width;
  } cases[] = {
      {"", 0},
      {"FName", 5},
      {"装配一线", 8},      // CJK ideographs
      {"工序A-1", 7},       // mixed
      {"\xEF\xBC\xA1", 2},  // U+FF21 fullwidth A
      {"\xE3\x80\x81", 2},  // U+3001 ideographic comma
      {"e\xCC\x81", 1},     // e + combining acute
      {"\xE2\x80\x8B", 0},  // zero-width space
      {"\xFF"
       "a",
       2},                      // an invalid byte counts as one column
      {"\xE4\xB8", 2},          // a cut-off sequence: each byte one column
      {"\xF0\x9F\x98\x80", 2},  // an emoji
      {"\xC3\xA9", 1},          // é
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
}

TEST(DisplayWidthTest, CellTextNeutralisesControlCharacters) {
  // Each control character becomes one blank, so "\r\n" gives two. A cell therefore stays on its
  // own line and the tab cannot shift the columns after it.
  EXPECT_EQ(CellText("a\tb\r\nc"), "a b  c");
  // The escape character becomes U+FFFD (EF BF BD) and the rest of the sequence stays as plain
  // text, so a value from the database cannot colour or steer the terminal.
  EXPECT_EQ(CellText("\x1b[31mred"), "\xEF\xBF\xBD[31mred");
  EXPECT_EQ(CellText("\xFF"), "\xEF\xBF\xBD");
  EXPECT_EQ(CellText("工序"), "工序");
}

// The table that most writer tests share. Their expected texts depend on its widths, its ten
// decimal places and the default-made last cell, which stands for Null, so a change here means
// changing those texts too.
ResultTable Sample() {
  ResultTable t;
  t.columns = {
      {"FWorkCenter", "nvarchar(80)"}, {"FQty", "decimal(28,10)"}, {"FNote", "nvarchar(255)"}};
  t.rows = {
      {{CellKind::kText, "装配一线"}, {CellKind::kNumber, "10.5000000000"}, {CellKind::kText, "a"}},
      {{CellKind::kText, "Line 2"}, {CellKind::kNumber, "3.0000000000"}, {}},
  };
  return t;
}

// A column is as wide as its widest entry, the header included: 11 for FWorkCenter, 13 for
// "10.5000000000" and 5 for FNote, with two blanks between. The Chinese name fills 8 of 11
// columns, so 3 + 2 = 5 blanks follow it, although it takes 12 bytes.
TEST(WriteTableTest, AlignsColumnsByDisplayWidth) {
  std::ostringstream out;
  WriteTable(out, Sample());
  // "装配一线" is 8 columns wide, like "Line 2" padded with two spaces; numbers are right-aligned;
  // Null is blank and the last column is not padded.
  EXPECT_EQ(out.str(),
            "FWorkCenter           FQty  FNote\n"
            "-----------  -------------  -----\n"
            "装配一线     10.5000000000  a\n"
            "Line 2        3.0000000000\n"
            "(2 rows)\n");
}

// With no rows the header alone gives the width: seven characters, seven dashes. The count line
// still appears, which tells an empty answer from no answer.
TEST(WriteTableTest, EmptyResultKeepsHeader) {
  ResultTable t;
  t.columns = {{"FItemID", "int"}};
  std::ostringstream out;
  WriteTable(out, t);
  EXPECT_EQ(out.str(), "FItemID\n-------\n(0 rows)\n");
}

// A comma, a quote, CR or LF makes a field quoted, and quotes inside are doubled. Leading and
// trailing blanks do not, and the text is passed on with them.
TEST(CsvTest, QuotesOnlyWhatNeedsQuoting) {
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line1\r\nline2", "\"line1\r\nline2\""},
      {"lf\nonly", "\"lf\nonly\""},
      {" spaced ", " spaced "},
      {"工序,一", "\"工序,一\""},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.in), c.out) << c.in;
}

// The Null at the end of the last row leaves a trailing comma, so that each record has as many
// fields as the header.
TEST(CsvTest, HeaderRowAndCrLfRecords) {
  std::ostringstream out;
  WriteCsv(out, Sample());
  EXPECT_EQ(out.str(),
            "FWorkCenter,FQty,FNote\r\n"
            "装配一线,10.5000000000,a\r\n"
            "Line 2,3.0000000000,\r\n");
}

TEST(JsonTest, RecordSetKeepsExactDigitsAndTypes) {
  ResultTable t;
  t.columns = {{"FQty", "decimal(28,10)"},
               {"FDate", "datetime"},
               {"FName", "nvarchar(80)"},
               {"FFlag", "bit"},
               {"FNull", "int"}};
  // Parse gives a result that may be empty, and the star takes its value without a check, so the
  // texts given to it here must be valid decimals.
  t.rows = {{CellFromVariant(Variant(*Decimal::Parse("10.0000000000"))),
             CellFromVariant(Variant(DateTime::FromCivil(2026, 3, 2, 8, 30, 5))),
             CellFromVariant(Variant("装配\"一\"线\n")), CellFromVariant(Variant(true)),
             CellFromVariant(Variant::Null())}};
  std::string text = JsonRecordset(t);
  // The digits are checked in the text before it is parsed: the parser turns the number into a
  // double, after which 10.0000000000 and 10 look the same.
  EXPECT_NE(text.find("[10.0000000000, \"2026-03-02T08:30:05\", "), std::string::npos) << text;
  auto doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc["columns"][0]["name"], "FQty");
  EXPECT_EQ(doc["columns"][0]["type"], "decimal(28,10)");
  EXPECT_TRUE(doc["rows"][0][0].is_number());
  // The quotes and the line break have to be escaped in the text; getting the same string back
  // shows that they were.
  EXPECT_EQ(doc["rows"][0][2], "装配\"一\"线\n");
  EXPECT_EQ(doc["rows"][0][3], true);
  EXPECT_TRUE(doc["rows"][0][4].is_null());
}

TEST(JsonTest, EmptyRecordSetIsValid) {
  ResultTable t;
  t.columns = {{"FItemID", "int"}};
  auto doc = nlohmann::json::parse(JsonRecordset(t));
  // A reader that loops over the rows needs an array also when there are none, not null and not a
  // key left out.
  EXPECT_TRUE(doc["rows"].is_array());
  EXPECT_TRUE(doc["rows"].empty());
}

// The CSV written straight from a record set is the CSV of its table, for every kind of value.
TEST(CsvTest, StraightFromTheRecordsetAsFromItsTable) {
  // Builds a new record set at each call, so that nothing one writer does to its own can change
  // what the other one reads.
  auto make = [] {
    auto rs = std::make_shared<Recordset>();
    Recordset::Data data;
    // The last name holds a comma, so the header has to go through the same quoting as the values.
    for (const char* name : {"n", "d", "text", "when", "flag", "real", "other", "a,b"})
      data.fields.push_back(FieldInfo{name});
    // The second row collects what prints as an empty field: Null, an empty text, infinity and an
    // empty Variant. Its last value, 9007199254740993, is 2^53 + 1, which would come out one lower
    // if it passed through a double.
    data.rows = {
        {Variant(int16_t{-7}), Variant(*Decimal::Parse("-0.50")), Variant("say \"hi\", 工序"),
         Variant(DateTime::FromCivil(2026, 12, 18, 8, 30)), Variant(true), Variant(0.1),
         Variant(ObjectRef(rs)), Variant("line1\r\nline2")},
        {Variant::Null(), Variant(*Decimal::Parse("12345678901234567.1234567891")), Variant(""),
         Variant::Null(), Variant(false), Variant(std::numeric_limits<double>::infinity()),
         Variant(), Variant(int64_t{9007199254740993})},
    };
    rs->Fill(std::move(data));
    return rs;
  };
  std::ostringstream straight, via_table;
  WriteCsv(straight, *make());
  WriteCsv(via_table, TableFromRecordset(*make()));
  EXPECT_EQ(straight.str(), via_table.str());
  // The comparison above would also hold if both ways were wrong alike, so the text is fixed here
  // as well. The object value appears as its type name, Recordset.
  EXPECT_EQ(straight.str(),
            "n,d,text,when,flag,real,other,\"a,b\"\r\n"
            "-7,-0.50,\"say \"\"hi\"\", 工序\",2026-12-18 08:30:00,true,0.1,Recordset,"
            "\"line1\r\nline2\"\r\n"
            ",12345678901234567.1234567891,,,false,,,9007199254740993\r\n");
}

// The straight writer's own number, date and quoting code against the table's, on the edges:
// decimals around 64 bits and their scales, specials at every place of a text read eight bytes
// at a time, and fields longer than the writer's buffer.
TEST(CsvTest, StraightFromTheRecordsetAsFromItsTableOnEdgeValues) {
  // 18446744073709551615 is the largest unsigned 64-bit number, and the next value, negative here,
  // no longer fits. The others try zeros with and without a scale, and a fraction that is nearly
  // all leading zeros.
  const char* const decimals[] = {"0",
                                  "0.0000000000",
                                  "-0.0000000001",
                                  "5",
                                  "99.5",
                                  "100.00",
                                  "18446744073709551615.25",
                                  "-18446744073709551616",
                                  "-99999999999999999999999999999999999999",
                                  "0.00000000000000000000000000000000000001"};
  // Lengths 7, 8 and 9 lie around one block of eight bytes. The special character stands last in
  // the first block ("1234567,"), first in the next ("12345678\n") and last in the second
  // ("123456781234567,").
  std::vector<std::string> texts = {
      "",          "1234567",    "12345678",         "123456789",        "1234567,",
      "1234567\"", "12345678\n", "1234567812345678", "123456781234567,", "A 型 号 Φ58×1113",
      "a\r"};
  texts.push_back(std::string(70000, 'x'));
  // Each quote is doubled and two enclose the field, so this one grows from 40000 to 80002 bytes
  // when written.
  texts.push_back(std::string(40000, '"'));
  const DateTime dates[] = {DateTime::FromCivil(1, 1, 1),
                            DateTime::FromCivil(9999, 12, 31, 23, 59, 59),
                            DateTime::FromCivil(2026, 3, 2, 0, 58, 0, 999)};
  auto make = [&] {
    auto rs = std::make_shared<Recordset>();
    Recordset::Data data;
    for (const char* name : {"d", "t", "when"}) data.fields.push_back(FieldInfo{name});
    // Ten decimals and thirteen texts have no common divisor, so the 130 rows bring each decimal
    // together with each text exactly once. Adding an entry to either list can break this.
    for (size_t r = 0; r < std::size(decimals) * texts.size(); ++r) {
      data.rows.push_back({Variant(*Decimal::Parse(decimals[r % std::size(decimals)])),
                           Variant(texts[r % texts.size()]), Variant(dates[r % std::size(dates)])});
    }
    rs->Fill(std::move(data));
    return rs;
  };
  std::ostringstream straight, via_table;
  WriteCsv(straight, *make());
  WriteCsv(via_table, TableFromRecordset(*make()));
  // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both texts on a failure, and
  // they are more than a megabyte long.
  EXPECT_TRUE(straight.str() == via_table.str());
  // This is row 7, counted from 0: decimal 7, text 7 and date 7 % 3 = 1. It also shows that the
  // rows hold what the lists say, not just that both outputs agree.
  EXPECT_NE(
      straight.str().find("\r\n-18446744073709551616,1234567812345678,9999-12-31 23:59:59\r\n"),
      std::string::npos);
}

std::string Written(Format format, const ResultTable& table, const OutputOptions& options) {
  std::ostringstream out;
  WriteRecordsetAs(out, format, table, options);
  return out.str();
}

TEST(OutputOptionsTest, EachOptionChangesItsFormat) {
  const OutputOptions plain;
  OutputOptions null_text;
  null_text.null_text = "NULL";
  OutputOptions no_header;
  no_header.header = false;
  OutputOptions bom;
  bom.bom = true;
  OutputOptions expanded;
  expanded.expanded = true;
  OutputOptions narrow_terminal;  // the sample table is 33 columns wide
  narrow_terminal.terminal_width = 32;
  OutputOptions wide_terminal;
  wide_terminal.terminal_width = 33;
  // The layout with one line per column. Names are padded to the longest, FWorkCenter, and a Null
  // leaves nothing after the bar, not even a blank.
  const std::string expanded_text =
      "-[ RECORD 1 ]+------------\n"
      "FWorkCenter | 装配一线\n"
      "FQty        | 10.5000000000\n"
      "FNote       | a\n"
      "-[ RECORD 2 ]+------------\n"
      "FWorkCenter | Line 2\n"
      "FQty        | 3.0000000000\n"
      "FNote       |\n"
      "(2 rows)\n";
  static const struct {
    const char* name;
    Format format;
    const OutputOptions* options;
    std::string expected;
  } cases[] = {
      // The columns keep the widths of their names, so that parts written apart line up.
      // Without the header the row count goes too: what is left is only the rows, for a script.
      {"table without header", Format::kTable, &no_header,
       "装配一线     10.5000000000  a\nLine 2        3.0000000000\n"},
      {"csv without header", Format::kCsv, &no_header,
       "装配一线,10.5000000000,a\r\nLine 2,3.0000000000,\r\n"},
      {"tsv", Format::kTsv, &plain,
       "FWorkCenter\tFQty\tFNote\n装配一线\t10.5000000000\ta\nLine 2\t3.0000000000\t\n"},
      {"tsv without header", Format::kTsv, &no_header,
       "装配一线\t10.5000000000\ta\nLine 2\t3.0000000000\t\n"},
      {"csv with a null text", Format::kCsv, &null_text,
       "FWorkCenter,FQty,FNote\r\n装配一线,10.5000000000,a\r\nLine 2,3.0000000000,NULL\r\n"},
      {"csv with a byte order mark", Format::kCsv, &bom,
       "\xEF\xBB\xBF"
       "FWorkCenter,FQty,FNote\r\n装配一线,10.5000000000,a\r\nLine 2,3.0000000000,\r\n"},
      {"expanded", Format::kTable, &expanded, expanded_text},
      {"wider than the terminal", Format::kTable, &narrow_terminal, expanded_text},
      {"as wide as the terminal", Format::kTable, &wide_terminal,
       "FWorkCenter           FQty  FNote\n"
       "-----------  -------------  -----\n"
       "装配一线     10.5000000000  a\n"
       "Line 2        3.0000000000\n"
       "(2 rows)\n"},
  };
  // 11 + 2 + 13 + 2 + 5 = 33. A terminal of 33 columns still gets the table and one of 32 gets the
  // expanded form, so the limit itself counts as fitting.
  EXPECT_EQ(TableWidth(Sample()), 33u);
  for (const auto& c : cases) {
    EXPECT_EQ(Written(c.format, Sample(), *c.options), c.expected) << c.name;
  }
}

TEST(TsvTest, EscapesWhatWouldSplitAFieldOrALine) {
  // The backslash is doubled too; otherwise the path C:\temp would be read back with a tab in
  // place of "\t".
  static const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {"plain, with a comma and \"quotes\"", "plain, with a comma and \"quotes\""},
      {"a\tb", "a\\tb"},
      {"two\r\nlines", "two\\r\\nlines"},
      {"C:\\temp", "C:\\\\temp"},
  };
  for (const auto& c : cases) EXPECT_EQ(TsvField(c.text), c.field) << c.text;
}

TEST(ForReadingTest, RoundsQuantitiesToTheItemsDecimalsAndNamesTheTimeUnit) {
  // Halves go away from zero (13.5 to 14, -1.25 to -1.3), a carry may add a digit (9.996 to
  // 10.00), a result of zero loses its minus sign, and missing places are filled (7 to 7.00).
  static const struct {
    const char* number;
    int places;
    const char* rounded;
  } rounding[] = {
      {"13.0000000000", 0, "13"},
      {"13.5000000000", 0, "14"},
      {"2.4500000000", 1, "2.5"},
      {"9.9960000000", 2, "10.00"},
      {"-1.2500000000", 1, "-1.3"},
      {"-0.0400000000", 1, "0.0"},
      {"7", 2, "7.00"},
      {"0.1234567891", 10, "0.1234567891"},
      {"1e+300", 2, "1e+300"},  // not a plain decimal: left as it is
  };
  for (const auto& r : rounding) {
    EXPECT_EQ(RoundDecimalText(r.number, r.places), r.rounded) << r.number << " " << r.places;
  }

  ResultTable t;
  // ForReading goes by these names: FQtyDecimal gives the places for the quantity of the same row,
  // FTimeUnit the unit behind the times. FName holds the same digits as the quantity to show that
  // other columns are left alone.
  t.columns = {{"FAuxQtyPlan", "decimal(28,10)"}, {"FTimeSetup", "decimal(28,10)"},
               {"FRemainTime", "decimal(38,6)"},  {"FTimeUnit", "nvarchar(80)"},
               {"FQtyDecimal", "smallint"},       {"FName", "nvarchar(80)"}};
  t.rows = {
      {{CellKind::kNumber, "12.3456000000"},
       {CellKind::kNumber, "48.0000000000"},
       {CellKind::kNumber, "1.025000"},
       {CellKind::kText, "分钟"},
       {CellKind::kNumber, "2"},
       {CellKind::kText, "12.3456000000"}},
      // No unit and no decimals: the values stay as the database gave them.
      {{CellKind::kNumber, "3.5000000000"}, {CellKind::kNumber, "0.5000000000"}, {}, {}, {}, {}},
  };
  const ResultTable shown = ForReading(t);
  EXPECT_EQ(shown.rows[0][0].text, "12.35");
  // A time loses its trailing zeros instead of being rounded to FQtyDecimal: 1.025000 keeps three
  // places below although the row asks for two.
  EXPECT_EQ(shown.rows[0][1].text, "48 分钟");
  EXPECT_EQ(shown.rows[0][2].text, "1.025 分钟");
  EXPECT_EQ(shown.rows[0][5].text, "12.3456000000");  // not a quantity column
  EXPECT_EQ(shown.rows[1][0].text, "3.5000000000");
  EXPECT_EQ(shown.rows[1][1].text, "0.5000000000");

  // Only the table reads so; CSV keeps the exact digits.
  std::ostringstream csv;
  WriteRecordsetAs(csv, Format::kCsv, t);
  EXPECT_NE(csv.str().find("12.3456000000,48.0000000000,1.025000,分钟,2"), std::string::npos)
      << csv.str();
  std::ostringstream table;
  WriteRecordsetAs(table, Format::kTable, t);
  EXPECT_NE(table.str().find("12.35"), std::string::npos) << table.str();
  // --columns may leave out the columns that say how to read the others.
  OutputOptions two;
  // Neither FQtyDecimal nor FTimeUnit is chosen, yet both still take effect, so the values must be
  // prepared before the columns are narrowed.
  two.columns = {"FAuxQtyPlan", "FTimeSetup"};
  std::ostringstream narrowed;
  WriteRecordsetAs(narrowed, Format::kTable, t, two);
  // Seven blanks: the second column is 12 wide because of 0.5000000000 in the next row, "48 分钟"
  // takes 7 of them, and two more separate the columns.
  EXPECT_NE(narrowed.str().find("12.35       48 分钟\n"), std::string::npos) << narrowed.str();
}

TEST(OutputOptionsTest, RowsAsObjectsHoldTheSameValues) {
  ResultTable t = Sample();
  // The sample has text, number and Null cells; this row adds the two remaining kinds that the
  // JSON writers are compared on, a date and a truth value.
  t.rows.push_back({{CellKind::kDate, "2026-03-02 08:00:00"}, {CellKind::kBool, "true"}, {}});
  auto arrays = nlohmann::json::parse(JsonRecordset(t));
  auto objects = nlohmann::json::parse(JsonRecordsetObjects(t));
  EXPECT_EQ(objects["columns"], arrays["columns"]);
  ASSERT_EQ(objects["rows"].size(), arrays["rows"].size());
  for (size_t r = 0; r < arrays["rows"].size(); ++r) {
    for (size_t c = 0; c < t.columns.size(); ++c) {
      EXPECT_EQ(objects["rows"][r][t.columns[c].name], arrays["rows"][r][c]) << r << " " << c;
    }
  }
  // The decimal keeps its digits as written, not as a double would print them.
  EXPECT_NE(JsonRecordsetObjects(t).find("\"FQty\": 10.5000000000"), std::string::npos);
  ResultTable empty;
  empty.columns = {{"FItemID", "int"}};
  EXPECT_EQ(JsonRecordsetObjects(empty),
            "{\"columns\": [{\"name\": \"FItemID\", \"type\": \"int\"}], \"rows\": []}");
}

TEST(OutputOptionsTest, ColumnsAreChosenByNameInTheOrderGiven) {
  OutputOptions options;
  // Names match without regard to case, and the header shows the table's own spelling, so "fnote"
  // comes out as FNote.
  options.columns = {"fnote", "FWorkCenter"};
  EXPECT_EQ(Written(Format::kCsv, Sample(), options),
            "FNote,FWorkCenter\r\na,装配一线\r\n,Line 2\r\n");
  // Straight from a record set, too.
  auto rs = std::make_shared<Recordset>();
  Recordset::Data data;
  data.fields = {FieldInfo{"FItemID"}, FieldInfo{"FName"}};
  data.rows = {{Variant(int32_t{7}), Variant("车工一班")}};
  rs->Fill(std::move(data));
  std::ostringstream out;
  options.columns = {"FName"};
  WriteRecordsetAs(out, Format::kCsv, *rs, options);
  EXPECT_EQ(out.str(), "FName\r\n车工一班\r\n");

  static const struct {
    std::vector<std::string> columns;
    const char* says;
  } bad[] = {
      {{"FQty", "FPriority"},
       "there is no column FPriority; the columns are FWorkCenter, FQty, FNote"},
      {{"FQty", "fqty"}, "fqty is given twice"},
  };
  for (const auto& c : bad) {
    try {
      SelectColumns(Sample(), c.columns);
      // Reached only if nothing was thrown. It records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << c.says;
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(CellFromVariantTest, PrintedForms) {
  // Numbers keep their exact form: the scale of -0.50 and all digits of 2^53 + 1. NaN has no JSON
  // form and becomes a Null cell, and a date without a time prints midnight.
  static const struct {
    Variant value;
    CellKind kind;
    const char* text;
  } cases[] = {
      {Variant(int16_t{-7}), CellKind::kNumber, "-7"},
      {Variant(int64_t{9007199254740993}), CellKind::kNumber, "9007199254740993"},
      {Variant(0.1), CellKind::kNumber, "0.1"},
      {Variant(1e300), CellKind::kNumber, "1e+300"},
      {Variant(std::numeric_limits<double>::quiet_NaN()), CellKind::kNull, ""},
      {Variant(*Decimal::Parse("-0.50")), CellKind::kNumber, "-0.50"},
      {Variant(false), CellKind::kBool, "false"},
      {Variant(DateTime::FromCivil(2026, 12, 18)), CellKind::kDate, "2026-12-18 00:00:00"},
      {Variant(), CellKind::kNull, ""},
      {Variant("x"), CellKind::kText, "x"},
  };
  for (const auto& c : cases) {
    Cell cell = CellFromVariant(c.value);
    EXPECT_EQ(cell.kind, c.kind) << DebugString(c.value);
    EXPECT_EQ(cell.text, c.text) << DebugString(c.value);
  }
}

}  // namespace
}  // namespace orvo::cli
