// output.h: the results of the service as tables, CSV and JSON.
//
// CSV is written straight from a record set, row by row. For the table and JSON a record set is
// first copied into a ResultTable: its columns (name and database type) and every row as cells
// that already hold their printed form. Three writers print a ResultTable:
//
//   table  aligned columns for a terminal: display width counts a Chinese character as two
//          columns, numbers are right-aligned, Null is blank; a line "(N rows)" follows. A
//          work-bill line is shown for reading (ForReading): its quantities with the item's
//          decimals (FQtyDecimal), its times with their unit (FTimeUnit).
//   csv    RFC 4180: a header row, fields quoted when they hold a comma, a double quote, CR or LF
//          (quotes doubled), every record ended by CR LF; Null is an empty field.
//   json   {"columns": [{"name": ..., "type": ...}, ...], "rows": [[...], ...]}: numbers as JSON
//          numbers with the exact digits the database gave (a decimal(28,10) keeps its ten
//          places), dates as "YYYY-MM-DDTHH:MM:SS", Null as null, Booleans as true/false. With
//          rows as objects, each row is {"NAME": value, ...} in the order of the columns.
//   tsv    a header row and a line per record, fields separated by a tab, lines ended by LF;
//          a tab, line break or backslash in a value is written \t, \n, \r or \\; Null is an
//          empty field. CSV and JSON keep the exact values the database gave.
//
// OutputOptions change the writers: no header row (table, csv), a UTF-8 byte order mark before
// CSV, rows as objects (json), one block per record (table, like psql's expanded display; also
// chosen when the table is wider than the terminal), and only the columns asked for.
//
// Thread safety: value types and functions without shared state.
#ifndef ORVO_APPS_ORVO_PRIORITY_OUTPUT_H_
#define ORVO_APPS_ORVO_PRIORITY_OUTPUT_H_

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/recordset.h"
#include "orvo/variant.h"

namespace orvo::cli {

enum class Format { kTable, kCsv, kJson, kTsv };

struct OutputOptions {
  // table, csv, tsv: the header row (and the table's rule under it and its "(N rows)")
  bool header = true;
  bool bom = false;              // csv: a UTF-8 byte order mark first
  bool rows_as_objects = false;  // json: each row as {"NAME": value, ...}
  bool expanded = false;         // table: one block per record
  // table: the terminal's width in columns; a table wider than this is shown expanded. 0 when
  // the output is no terminal.
  size_t terminal_width = 0;
  // Only these columns, in this order (names in any letter case); all when empty.
  std::vector<std::string> columns;
  // table, csv, tsv: the text of a Null value; none: the format's own (blank, empty field).
  std::optional<std::string> null_text;
};

enum class CellKind { kNull, kNumber, kBool, kDate, kText };

struct Cell {
  CellKind kind = CellKind::kNull;
  // Number: a JSON number text ("42", "-0.5000", "1e+300"); Bool: "true"/"false"; Date:
  // "YYYY-MM-DD HH:MM:SS"; Text: the text itself; Null: empty.
  std::string text;
};

struct Column {
  std::string name;
  std::string type;  // the database's type ("decimal(28,10)"), else the ADO type name
};

struct ResultTable {
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
};

// The printed form of one value. Doubles that are not finite become Null (JSON has no form for
// them); an object becomes its class name as text.
Cell CellFromVariant(const Variant& value);

// Every row of `rs` from its first, and its columns. Leaves the record set at EOF.
ResultTable TableFromRecordset(Recordset& rs);

// With `header`, the header row and its rule above the rows and the line "(N rows)" below them.
void WriteTable(std::ostream& out, const ResultTable& table, bool header = true);
// One block per record: a rule "-[ RECORD n ]---", then a line "NAME | value" per column; a line
// "(N rows)" follows when `footer`.
void WriteExpanded(std::ostream& out, const ResultTable& table, bool footer = true);
void WriteTsv(std::ostream& out, const ResultTable& table, bool header = true);
// One TSV field: a tab, CR, LF and backslash escaped.
std::string TsvField(std::string_view text);
// The table as a person reads it: where a row has FQtyDecimal, its quantities (FAuxQty...)
// rounded to that many decimals; where it has FTimeUnit, its times (FTimeSetup, FRemainFTimeRun,
// FRemainTime) without trailing zeros and followed by the unit. Other columns are unchanged.
ResultTable ForReading(const ResultTable& table);
// The decimal number `text` rounded half away from zero to `places` decimals ("13.0000" with 0
// places is "13", "-1.25" with 1 is "-1.3"); a text that is no plain decimal is returned as it is.
std::string RoundDecimalText(std::string_view text, int places);
// The width of the widest line that WriteTable writes for `table`.
size_t TableWidth(const ResultTable& table);
void WriteCsv(std::ostream& out, const ResultTable& table, bool header = true);
// The same CSV, written as the record set's rows are read, from its first. Leaves it at EOF.
void WriteCsv(std::ostream& out, Recordset& rs, bool header = true);
// The JSON object of a record set, without a final line break.
std::string JsonRecordset(const ResultTable& table);
// The same with each row as an object of its columns: {"columns": [...], "rows": [{"NAME":
// value, ...}, ...]}, without a final line break.
std::string JsonRecordsetObjects(const ResultTable& table);

// The columns `names` of `table`, in that order (letter case ignored). Raises UsageError (dsn.h)
// for a name that is not a column of the table, naming the columns there are, and for a name
// given twice.
ResultTable SelectColumns(const ResultTable& table, const std::vector<std::string>& names);

// A command's result in `format`. Teams: the two record sets under the names "Team" and "Emp"
// (table: a title line over each; csv: a line with the name over each block, a blank line
// between; json: one object). A date: the text, a CSV of one column "date", or {"date": ...}.
// An update: a line that says how many records went in, "updated" / "true", or
// {"updated": true}.
// With --columns on teams, each set keeps the listed columns it has; a name in neither is an
// error.
void WriteRecordsetAs(std::ostream& out, Format format, const ResultTable& table,
                      const OutputOptions& options = {});
// A record set is written straight from its rows where the format allows (CSV and JSON of
// every column); otherwise through a ResultTable.
void WriteRecordsetAs(std::ostream& out, Format format, Recordset& rs,
                      const OutputOptions& options = {});
void WriteTeamsAs(std::ostream& out, Format format, const ResultTable& teams,
                  const ResultTable& employees, const OutputOptions& options = {});
void WriteDateAs(std::ostream& out, Format format, const DateTime& date);
void WriteUpdatedAs(std::ostream& out, Format format, int32_t count);

// The printed form of a decimal (as Decimal::ToString gives it) and of a date (as
// DateTime::ToString gives it) written at `out`, for the writers that fill a buffer of their
// own; each returns the end of what it wrote, at most kMaxPrinted bytes.
inline constexpr size_t kMaxPrinted = 64;
char* PutDecimal(char* out, const Decimal& d);
char* PutDate(char* out, const DateTime& date);

// A JSON string literal of `text` (quotes included); invalid UTF-8 becomes U+FFFD.
std::string JsonString(std::string_view text);
// One CSV field, quoted when it needs to be.
std::string CsvField(std::string_view text);

}  // namespace orvo::cli

#endif  // ORVO_APPS_ORVO_PRIORITY_OUTPUT_H_
