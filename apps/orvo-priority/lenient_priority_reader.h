// lenient_priority_reader.h: the lenient reader of set-priorities' input (--lenient): the
// priority records, read from JSON or CSV, handed to UpdatePriority as a client would build them.
//
// Two input forms, told apart by their first character that is not white space:
//   JSON  an array; each element an object such as {"FWBInterID": 1021, "FPriority": 3}. Or a
//         record set as the program writes it ({"columns": [...], "rows": [...]}, rows as
//         objects or as arrays in the order of the columns), so that a list can be edited and
//         sent back: each row is a record.
//   CSV   RFC 4180 with a header row that names the columns FWBInterID and FPriority (in any
//         order, letter case ignored; further columns are carried along and ignored).
// Each JSON object or CSV row becomes a Brix Dictionary in a Brix Vector, as a client would
// build it: whole numbers as Long, other numbers as Double, strings and CSV fields as text (a
// CSV field that is a whole number as Long), an empty CSV field as no entry at all. A JSON
// element that is not an object is added as it is (a number, a text, Null, a Vector for an
// array): the service then fails the call for that item, as it does for any such client.
//
// Thread safety: functions without shared state.
#ifndef ORVO_APPS_ORVO_PRIORITY_LENIENT_PRIORITY_READER_H_
#define ORVO_APPS_ORVO_PRIORITY_LENIENT_PRIORITY_READER_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/brix.h"

namespace orvo::cli {

// The Vector of priority records in `text`. `what` names the input in messages ("standard
// input", a file name). Raises orvo::Error(5) with a one-line reason for empty input, malformed
// JSON or CSV, a JSON document that is not an array, or a CSV header without both key columns.
std::shared_ptr<brix::Vector> ReadLenientPriorities(std::string_view text, std::string_view what);

// The records of an RFC 4180 text: fields split at commas, quoted fields with doubled quotes, CR
// LF or LF line ends; a final line end is optional. Raises orvo::Error(5) for a quote that is
// never closed or text after a closing quote. `what` names the input in messages.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text, std::string_view what);

}  // namespace orvo::cli

#endif  // ORVO_APPS_ORVO_PRIORITY_LENIENT_PRIORITY_READER_H_
