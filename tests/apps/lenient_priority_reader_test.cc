// The lenient reader of set-priorities' input: CSV records, and priority records from JSON and
// CSV as a client would build them.
#include "lenient_priority_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvo/brix.h"
#include "orvo/error.h"

namespace orvo::cli {
namespace {

using Records = std::vector<std::vector<std::string>>;

// The fourth text shows the quoting at work: the comma in "x,y" does not split the field, and each
// doubled quote around hi comes out as one. A quoted empty field, as in the sixth, is still a
// field.
TEST(ParseCsvTest, Records) {
  static const struct {
    const char* text;
    Records records;
  } cases[] = {
      {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"a,\r\n", {{"a", ""}}},
      {"\"x,y\",\"say \"\"hi\"\"\"\r\n", {{"x,y", "say \"hi\""}}},
      {"\"two\r\nlines\",z\r\n", {{"two\r\nlines", "z"}}},
      {"\"\",1", {{"", "1"}}},
      {"工序,一\r\n", {{"工序", "一"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCsv(c.text, "input"), c.records) << c.text;
}

TEST(ParseCsvTest, MalformedQuotes) {
  // A quote never closed, then text between a closing quote and the comma: both are refused rather
  // than guessed at.
  for (const char* text : {"\"open,1\r\n", "\"a\"b,1\r\n"}) {
    EXPECT_THROW(ParseCsv(text, "input"), Error) << text;
  }
}

// Takes the item number from 1, not from 0.
std::shared_ptr<brix::Dictionary> RecordAt(const brix::Vector& v, int32_t i) {
  return ObjectAs<brix::Dictionary>(v.Item(i));
}

// Numbers take the narrowest fit seen here, int32 for 21 and int64 for 5000000000, while "22"
// keeps its text type although it looks like a number. Keys the program does not need, such as
// Note, are kept.
TEST(LenientPriorityReaderTest, JsonArrayOfObjects) {
  auto v = ReadLenientPriorities(
      "[{\"FWBInterID\": 21, \"FPriority\": 3}, {\"FWBInterID\": \"22\", \"FPriority\": 7.5, "
      "\"Note\": \"x\"}, {\"FWBInterID\": 5000000000}]",
      "input");
  ASSERT_EQ(v->Count(), 3);
  auto r1 = RecordAt(*v, 1);
  ASSERT_NE(r1, nullptr);
  EXPECT_EQ(r1->Value("FWBInterID"), Variant(int32_t{21}));
  EXPECT_EQ(r1->Value("FPriority"), Variant(int32_t{3}));
  auto r2 = RecordAt(*v, 2);
  EXPECT_EQ(r2->Value("FWBInterID"), Variant("22"));
  EXPECT_EQ(r2->Value("FPriority"), Variant(7.5));
  EXPECT_EQ(r2->Value("Note"), Variant("x"));
  EXPECT_EQ(RecordAt(*v, 3)->Value("FWBInterID"), Variant(int64_t{5000000000}));
  // Even with no FPriority the third record is delivered; whoever uses the records has to deal
  // with the Empty value.
  EXPECT_TRUE(RecordAt(*v, 3)->Value("FPriority").is_empty());
}

TEST(LenientPriorityReaderTest, RecordSetAsTheProgramWritesIt) {
  // Rows as objects, or as arrays in the order of the columns: each row is a record with all its
  // columns.
  static const char* const inputs[] = {
      R"({"columns": [{"name": "FWBInterID", "type": "int"}, {"name": "FName", "type": "text"},
          {"name": "FPriority", "type": "int"}],
          "rows": [{"FWBInterID": 1021, "FName": "工序", "FPriority": 3},
                   {"FWBInterID": 1022, "FName": null, "FPriority": 4}]})",
      R"({"columns": [{"name": "FWBInterID", "type": "int"}, {"name": "FName", "type": "text"},
          {"name": "FPriority", "type": "int"}],
          "rows": [[1021, "工序", 3], [1022, null, 4]]})",
  };
  // Array rows get their keys from the columns by position: in [1021, "工序", 3] the third value
  // becomes FPriority, as in the object form.
  for (const char* text : inputs) {
    auto vec = ReadLenientPriorities(text, "input");
    ASSERT_EQ(vec->Count(), 2) << text;
    auto first = RecordAt(*vec, 1);
    auto second = RecordAt(*vec, 2);
    // Stops here if either row is no record, as the checks below dereference both.
    ASSERT_TRUE(first && second) << text;
    EXPECT_EQ(first->Value("FWBInterID"), Variant(int32_t{1021}));
    EXPECT_EQ(first->Value("FPriority"), Variant(int32_t{3}));
    EXPECT_EQ(first->Value("FName"), Variant("工序"));
    EXPECT_EQ(second->Value("FPriority"), Variant(int32_t{4}));
    // The null name is present with the type Null, unlike an absent key, which reads as Empty.
    EXPECT_EQ(second->Value("FName").type(), VarType::kNull);
  }
  // An empty record set passes although it names no columns at all.
  EXPECT_EQ(ReadLenientPriorities(R"({"columns": [], "rows": []})", "input")->Count(), 0);
}

// Lenient about the elements: those that are no objects are passed on in place, not dropped or
// refused, so positions in the result match those in the input.
TEST(LenientPriorityReaderTest, ElementsThatAreNotObjectsStayAsTheyAre) {
  auto v = ReadLenientPriorities("[{\"FWBInterID\": 1, \"FPriority\": 1}, 5, \"x\", null, [1]]",
                                 "input");
  ASSERT_EQ(v->Count(), 5);
  EXPECT_NE(RecordAt(*v, 1), nullptr);
  EXPECT_EQ(v->Item(2), Variant(int32_t{5}));
  EXPECT_EQ(v->Item(3), Variant("x"));
  EXPECT_TRUE(v->Item(4).is_null());
  EXPECT_NE(ObjectAs<brix::Vector>(v->Item(5)), nullptr);
}

TEST(LenientPriorityReaderTest, CsvWithHeader) {
  // Kept apart from the header, the mark's last hex escape cannot swallow the f of "fpriority".
  // The header is in another case and another column order than the names read below, so fields
  // are found by name, not by position.
  auto v = ReadLenientPriorities(
      "\xEF\xBB\xBF"
      "fpriority,Note,FWBINTERID\r\n3,a,21\r\n,\"b,c\",22\r\n\r\n 5 ,,x\r\n",
      "input");
  // The empty line before " 5 " is skipped and not taken as a record of empty fields.
  ASSERT_EQ(v->Count(), 3);
  auto r1 = RecordAt(*v, 1);
  EXPECT_EQ(r1->Value("FWBInterID"), Variant(int32_t{21}));
  EXPECT_EQ(r1->Value("FPriority"), Variant(int32_t{3}));
  EXPECT_EQ(r1->Value("Note"), Variant("a"));
  EXPECT_FALSE(RecordAt(*v, 2)->Exists("FPriority"));  // an empty field is no entry
  // Surrounding blanks do not stop a field from being read as a number, and "x" in the id column
  // is kept as text and raises no error.
  EXPECT_EQ(RecordAt(*v, 3)->Value("FPriority"), Variant(int32_t{5}));
  EXPECT_EQ(RecordAt(*v, 3)->Value("FWBInterID"), Variant("x"));
}

// No records is a valid result as long as the header is there; without one, the input is refused
// below.
TEST(LenientPriorityReaderTest, HeaderOnlyCsvIsAnEmptyVector) {
  EXPECT_EQ(ReadLenientPriorities("FWBInterID,FPriority\r\n", "input")->Count(), 0);
}

// Leniency ends at the structure: input that is blank, malformed, of the wrong shape, without an
// FPriority column in its CSV header, or with more values than columns throws and yields no
// records at all.
TEST(LenientPriorityReaderTest, InputErrors) {
  static const char* const inputs[] = {
      "",                     // empty
      " \r\n",                // blank
      "{\"FWBInterID\": 1}",  // an object, not an array nor a record set
      "{\"rows\": {}}",       // a record set whose rows are no array
      "{\"columns\": [{\"name\": \"FWBInterID\"}], \"rows\": [[1, 2]]}",  // more values than
                                                                          // columns
      "[{\"FWBInterID\": 1,}]",                                           // malformed JSON
      "FWBInterID,Priority\r\n1,2\r\n",     // header without FPriority
      "FWBInterID,FPriority\r\n1,2,3\r\n",  // a record with more fields than the header
  };
  for (const char* text : inputs) {
    EXPECT_THROW(ReadLenientPriorities(text, "input"), Error) << text;
  }
}

}  // namespace
}  // namespace orvo::cli
