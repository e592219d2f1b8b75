// The checked reading of set-priorities' input: what is taken, what is refused with the record
// and field at fault, and that a large input is read as a stream.
#include "strict_priority_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orvo::cli {
namespace {

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// Runs the reader on a text under the source name input, the name the expected messages below
// begin with, and flattens the result to pairs of FWBInterID and FPriority in the order read. With
// keep, the full result is moved out as well, after the pairs have been copied from it. An
// InputError is not caught here, so the refusal tests can catch it themselves.
Pairs Read(const std::string& text, StrictPriorityInput* keep = nullptr) {
  std::istringstream in(text);
  StrictPriorityInput lines = ReadStrictPriorities(in, "input");
  Pairs out;
  for (const auto& line : lines.lines) out.emplace_back(line.FWBInterID, line.FPriority);
  if (keep) *keep = std::move(lines);
  return out;
}

// Each case pairs a text with the records it must yield, id first whatever the order of the
// columns. Together they fix that field names match in any letter case, that numbers may be quoted
// and signed, that unrelated fields are skipped even when nested, and that a leading byte order
// mark and blank CSV lines do no harm.
TEST(StrictPriorityReaderTest, TakesWholeNumbersInEitherForm) {
  static const struct {
    const char* text;
    // In the CSV case with a Note column, the row "a, b",1,9 gives {9, 1}: the quoted comma does
    // not split the field, and the header name fpriority counts despite the spaces around it. In
    // the record set case, the row [3, {"a": [1]}, 1021] gives {1021, 3}, since columns puts
    // FPriority first and FWBInterID third.
    Pairs lines;
  } cases[] = {
      {R"([{"FWBInterID": 1021, "FPriority": 3}, {"FWBInterID": "22", "FPriority": "-4"}])",
       {{1021, 3}, {22, -4}}},
      {"[]", {}},
      {R"([{"fwbinterid": 1, "FPRIORITY": "+7", "note": {"any": [1, "x", null]}}])", {{1, 7}}},
      {R"([{"FWBInterID": 2147483647, "FPriority": -2147483648}])", {{2147483647, -2147483648}}},
      {"\xEF\xBB\xBF[{\"FWBInterID\": 5, \"FPriority\": 0}]", {{5, 0}}},
      {"FWBInterID,FPriority\r\n1021,3\r\n22,-4\r\n", {{1021, 3}, {22, -4}}},
      {"Note, fpriority ,FWBINTERID\n\"a, b\",1,9\n\n,2,8\n", {{9, 1}, {8, 2}}},
      {"FWBInterID,FPriority", {}},
      // A record set as the program writes it, rows as objects or as arrays.
      {R"({"columns": [{"name": "FPriority", "type": "int"}, {"name": "x"},
                       {"name": "FWBInterID"}],
           "rows": [[3, {"a": [1]}, 1021], ["4", null, "22"]]})",
       {{1021, 3}, {22, 4}}},
      {R"({"columns": [], "rows": [{"FWBInterID": 5, "FPriority": 6, "FName": "x"}], "n": 1})",
       {{5, 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Read(c.text), c.lines);
  }
}

TEST(StrictPriorityReaderTest, RefusesWhatASpreadsheetTypoMakesAndSaysWhere) {
  static const struct {
    const char* text;
    // Only a part of the message, so a case can leave out the beginning or the end that it does
    // not care about.
    const char* says;
  } cases[] = {
      {R"([{"FWBInterID": "1,585", "FPriority": 1}])",
       "input: record 1, FWBInterID: \"1,585\" is not a whole number"},
      {R"([{"FWBInterID": 1, "FPriority": 1}, {"FWBInterID": "1585x", "FPriority": 1}])",
       "input: record 2, FWBInterID: \"1585x\" is not a whole number"},
      {R"([{"FWBInterID": 1}])", "input: record 1: FPriority is missing"},
      {R"([{"FPriority": 1}])", "input: record 1: FWBInterID is missing"},
      {R"([{"FWBInterID": 1, "FPriority": null}])", "input: record 1: FPriority is null"},
      {R"([{"FWBInterID": 1, "FPriority": ""}])", "FPriority: \"\" is not a whole number"},
      {R"([{"FWBInterID": 1, "FPriority": "abc"}])", "FPriority: \"abc\" is not a whole number"},
      {R"([{"FWBInterID": 1, "FPriority": 1.5}])", "FPriority: 1.5 is not a whole number"},
      {R"([{"FWBInterID": 1, "FPriority": 1.0}])", "FPriority: 1.0 is not a whole number"},
      {R"([{"FWBInterID": 1, "FPriority": 1e2}])", "FPriority: 1e2 is not a whole number"},
      {R"([{"FWBInterID": 1, "FPriority": " 5"}])", "FPriority: \" 5\" is not a whole number"},
      {R"([{"FWBInterID": 1, "FPriority": true}])", "FPriority: true is not a whole number"},
      {R"([{"FWBInterID": 1, "FPriority": [5]}])", "input: record 1: FPriority is an array"},
      {R"([{"FWBInterID": 1, "FPriority": {"v": 5}}])", "input: record 1: FPriority is an object"},
      {R"([{"FWBInterID": 2147483648, "FPriority": 1}])", "2147483648 is outside the 32-bit range"},
      {R"([{"FWBInterID": "-2147483649", "FPriority": 1}])", "is outside the 32-bit range"},
      {R"([{"FWBInterID": 99999999999999999999999, "FPriority": 1}])", "outside the 32-bit"},
      {R"([{"FWBInterID": 1, "FWBInterID": 2, "FPriority": 1}])",
       "input: record 1: FWBInterID is given twice"},
      {R"([{"FWBInterID": 7, "FPriority": 1}, {"FWBInterID": 8, "FPriority": 1},
           {"FWBInterID": 7, "FPriority": 2}])",
       "input: record 3, FWBInterID: 7 is given twice (also on record 1)"},
      {R"([{"FWBInterID": 1, "FPriority": 1}, 5])", "input: record 2: 5 is not an object"},
      {R"({"FWBInterID": 1, "FPriority": 1})", "must hold a JSON array of priority records"},
      {R"([{"FWBInterID": 1, "FPriority": 1})", "is not valid JSON"},
      {"", "input is empty"},
      {" \r\n\t", "input is empty"},
      {"FWBInterID,FPriority\r\n1,\r\n", "input: line 2: FPriority is empty"},
      {"FWBInterID,FPriority\r\n,1\r\n", "input: line 2: FWBInterID is empty"},
      {"FWBInterID,FPriority\r\n1,2\r\n\"3\",2x\r\n", "input: line 3, FPriority: \"2x\""},
      {"FWBInterID,FPriority\r\n1,2,3\r\n", "CSV line 2 has 3 fields, the header has 2"},
      {"FWBInterID,FPriority,FPriority\r\n1,2,3\r\n", "names the column FPriority twice"},
      {"FWBInterID,Priority\r\n1,2\r\n", "must name the columns FWBInterID and FPriority"},
      {"FWBInterID,FPriority\r\n4,1\r\n5,1\r\n4,2\r\n",
       "input: line 4, FWBInterID: 4 is given twice (also on line 2)"},
      // Two lines repeated: the first repeat is named (the second 5), not the last (the second 4).
      {"FWBInterID,FPriority\r\n4,1\r\n5,1\r\n5,2\r\n4,2\r\n",
       "input: line 4, FWBInterID: 5 is given twice (also on line 3)"},
      {"FWBInterID,FPriority\r\n\"4,1\r\n", "never closed"},
      {R"({"columns": [{"name": "FWBInterID"}]})", "a record set with \"rows\""},
      {R"({"rows": [[1, 2]]})", "input: record 1 is an array of values before \"columns\""},
      {R"({"columns": [{"name": "FWBInterID"}, {"name": "FPriority"}], "rows": [[1]]})",
       "input: record 1: has 1 values, \"columns\" names 2"},
      {R"({"columns": [{"name": "FWBInterID"}, {"name": "FPriority"}], "rows": [[1, 2.5]]})",
       "input: record 1, FPriority: 2.5 is not a whole number"},
      {R"({"columns": [{"name": "FWBInterID"}, {"name": "FWBInterID"}, {"name": "FPriority"}],
           "rows": [[1, 1, 2]]})",
       "FWBInterID is named twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The failure after Read is reached only when nothing was thrown. It is not fatal, so the
    // remaining cases still run.
    try {
      Read(c.text);
      ADD_FAILURE() << "taken";
    } catch (const InputError& e) {
      const std::string said = e.what();
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
      // A refusal must fit on one line even when the input quoted in it has line breaks of its
      // own.
      EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    }
  }
}

// A long value is shown cut to 40 bytes on a character boundary, so that the message stays valid
// UTF-8.
TEST(StrictPriorityReaderTest, ALongValueIsCutOnACharacterBoundary) {
  // Twenty-five characters of two bytes make 50 bytes, enough to force the cut.
  std::string value;
  for (int i = 0; i < 25; ++i) value += "\xC3\xA9";  // é, two bytes each
  try {
    Read(R"([{"FWBInterID": 1, "FPriority": ")" + value + R"("}])");
    ADD_FAILURE() << "taken";
  } catch (const InputError& e) {
    const std::string said = e.what();
    // 36 bytes are 18 whole characters, and the three dots bring the text to 39 bytes. A
    // nineteenth character would make it 41, past the limit, and half of it would break the UTF-8.
    const std::string shown = "\"" + value.substr(0, 36) + "...\"";
    EXPECT_NE(said.find("FPriority: " + shown + " is not a whole number"), std::string::npos)
        << said;
  }
}

// The first text never closes its brackets, yet the error is about record 1, so the second bracket
// is refused before the missing ends matter. The second text is balanced and hides its depth in a
// field the reader does not need, which shows that skipped values are held to the depth limit too.
TEST(StrictPriorityReaderTest, DeepNestingIsRefusedInOneLine) {
  static const struct {
    std::string text;
    const char* says;
  } cases[] = {
      {std::string(40000, '['), "input: record 1 is an array, not an object"},
      {"[{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}]",
       "input: its arrays and objects nest deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    try {
      Read(c.text);
      ADD_FAILURE() << "taken";
    } catch (const InputError& e) {
      // The whole message is compared here, not a part of it, so anything added before or after it
      // fails the test.
      EXPECT_EQ(std::string(e.what()), c.says);
    }
  }
}

TEST(StrictPriorityReaderTest, NamesUpToTenLinesWithWhereTheyWereGiven) {
  std::string csv = "FWBInterID,FPriority\n";
  std::vector<int32_t> ids;
  for (int i = 1; i <= 12; ++i) {
    csv += std::to_string(100 + i) + ",1\n";
    ids.push_back(100 + i);
  }
  StrictPriorityInput input;
  // The pairs are dropped; the kept result is what NameLines needs to find the line of each id.
  Read(csv, &input);
  const std::string named = NameLines(input, ids);
  // Position 0 means that the list opens the text, with nothing in front of it.
  EXPECT_EQ(named.find("101 (line 2), 102 (line 3)"), 0u) << named;
  EXPECT_NE(named.find("110 (line 11) and 2 more"), std::string::npos) << named;
  EXPECT_EQ(named.find("111"), std::string::npos) << named;
}

}  // namespace
}  // namespace orvo::cli
