// strict_priority_reader.h: the strict reader of set-priorities' input, its default: every value
// checked before PriorityChange writes the lines.
//
// Planners edit these files in spreadsheets, where a typo easily turns a line number into
// another. So each value must be exactly what it says:
//   - FWBInterID and FPriority are integers of the 32-bit range, written as JSON integers or as
//     texts of decimal digits with an optional sign; nothing else (no fraction, exponent,
//     separator, blank, trailing text, null, Boolean or missing value);
//   - JSON: an array of objects, each with both keys (letter case ignored) exactly once; other
//     members are ignored. Or a record set as the program writes it, {"columns": [{"name":
//     ...}, ...], "rows": [...]}, whose rows are such objects or arrays of values in the order
//     of "columns" (which then comes first);
//   - CSV: a header with exactly one FWBInterID and one FPriority column (letter case and
//     surrounding blanks ignored; other columns are ignored), every record with as many fields
//     as the header and no empty cell in the two columns; blank lines are skipped;
//   - a line (FWBInterID) given twice is refused.
// The input is read as a stream: the result holds 16 bytes a line, never the text.
//
// Thread safety: functions without shared state.
#ifndef ORVO_APPS_ORVO_PRIORITY_STRICT_PRIORITY_READER_H_
#define ORVO_APPS_ORVO_PRIORITY_STRICT_PRIORITY_READER_H_

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/priority_change.h"

namespace orvo::cli {

// A refused input: one line that names the input, the record and the field at fault.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct StrictPriorityInput {
  std::vector<PriorityLine> lines;  // in the order given
  // Where each line was given: "record N" (the Nth element of a JSON array) or "line N" (the
  // line of a CSV text where the record begins).
  std::vector<uint32_t> where;
  bool csv = false;

  // "record 3" or "line 4" for lines[i].
  std::string Place(size_t i) const;
};

// Reads and checks the priority lines of `in` (JSON or CSV, told apart by the first character
// that is not white space, after an optional UTF-8 byte order mark). `what` names the input in
// messages ("standard input", a file name). Raises InputError.
StrictPriorityInput ReadStrictPriorities(std::istream& in, std::string_view what);

// "A, B, C" of the first ten of `ids` with where each was given, and "and N more".
std::string NameLines(const StrictPriorityInput& input, const std::vector<int32_t>& ids);

// The JSON parser's "parse error at line L, column C: DETAIL" in the language of the run: the
// place translated, the parser's DETAIL as it words it. Any other text comes back as it is.
std::string JsonSyntaxReason(const std::string& parser_text);

}  // namespace orvo::cli

#endif  // ORVO_APPS_ORVO_PRIORITY_STRICT_PRIORITY_READER_H_
