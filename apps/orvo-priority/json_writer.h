// json_writer.h: the JSON of a record set, written straight from its packed rows.
//
// The same bytes as JsonRecordset / JsonRecordsetObjects (output.h) of the record set's
// ResultTable, without the table: each value goes from the record set's packed form into one
// buffer, numbers and decimals from their scaled integers, texts through a plain escaper. A text
// that is not valid UTF-8 goes through JsonString, which replaces what is invalid.
//
// Thread safety: functions without shared state; each thread keeps its own size hint for the
// buffer it reserves.
#ifndef ORVO_APPS_ORVO_PRIORITY_JSON_WRITER_H_
#define ORVO_APPS_ORVO_PRIORITY_JSON_WRITER_H_

#include <string>
#include <string_view>

#include "orvo/recordset.h"

namespace orvo::cli {

// Appends the JSON object of every row of `rs`, from its first, to `out` ({"columns": [...],
// "rows": [...]}, rows as arrays or, with `rows_as_objects`, as {"NAME": value, ...}), without a
// final line break. Leaves the record set at EOF.
void AppendJsonRecordset(std::string& out, Recordset& rs, bool rows_as_objects);

// The same as a new text, in a buffer reserved at once (as large as this thread's last one).
std::string JsonFromRecordset(Recordset& rs, bool rows_as_objects);

// Appends `text` as a JSON string literal, quotes included: the bytes JsonString gives.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace orvo::cli

#endif  // ORVO_APPS_ORVO_PRIORITY_JSON_WRITER_H_
