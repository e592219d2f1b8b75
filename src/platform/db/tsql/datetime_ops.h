// platform/db/tsql/datetime_ops.h: SQL Server's datetime as the translated statements use it.
//
// The embedded engine stores a datetime as the text "YYYY-MM-DD HH:MM:SS.fff". These helpers
// read the texts that SQL Server reads for the formats the library produces, keep SQL Server's
// datetime precision (1/300 second: the milliseconds end in 0, 3 or 7), count DATEDIFF's
// boundaries and write CONVERT's styles.
//
// Thread safety: pure functions (Now reads the clock).
#ifndef ORVO_PLATFORM_DB_TSQL_DATETIME_OPS_H_
#define ORVO_PLATFORM_DB_TSQL_DATETIME_OPS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvo/datetime.h"

namespace orvo::db::tsql::dt {

struct Stamp {
  int64_t days = 0;  // days from 1970-01-01 (negative before)
  int32_t ms = 0;    // milliseconds since midnight
};

enum class ParseResult { kOk, kBadText, kOutOfRange };

// Reads a date and time as SQL Server converts text to datetime: "yyyy-mm-dd", "yyyy/mm/dd",
// "yyyy.mm.dd" or "yyyymmdd" (year, month, day, as the default date formats read a four-digit
// year first), optionally followed by blanks or "T" and "hh:mi[:ss[.fff]]" with an optional
// AM/PM, or a time alone (on 1900-01-01); the empty text is 1900-01-01. Years 1753 to 9999,
// rounded to datetime precision. With `wide_range` the text is read as datetime2 reads literal
// DATEDIFF arguments: years 1 to 9999, up to seven digits after the point, the milliseconds
// kept as they are (the digits past them cut).
ParseResult Parse(std::string_view text, bool wide_range, Stamp* out);

// The stamp rounded to datetime precision: the millisecond's last digit 0-1 gives 0, 2-4 gives
// 3, 5-8 gives 7, 9 rounds up to the next 0.
Stamp RoundToDatetime(Stamp s);

// Days counted from 1900-01-01, as SQL Server converts a number to datetime.
Stamp FromDays1900(double days);

// "YYYY-MM-DD HH:MM:SS.fff"
std::string Format(const Stamp& s);
// CONVERT style 111: "yyyy/mm/dd".
std::string Style111(const Stamp& s);
// CONVERT style 0 (and none): "mon dd yyyy hh:miAM", day and hour padded with a blank.
std::string Style0(const Stamp& s);

enum class Part { kYear = 1, kQuarter, kMonth, kDay, kWeek, kHour, kMinute, kSecond, kMillisecond };
// The datepart that a DATEDIFF keyword names (with its abbreviations), or nothing.
std::optional<Part> PartFromName(std::string_view upper_name);
// The number of `part` boundaries crossed from a to b (weeks begin on Sunday).
int64_t DateDiff(Part part, const Stamp& a, const Stamp& b);

// The host's local date and time, at datetime precision.
Stamp Now();

// Calendar helpers (days from 1970-01-01).
using orvo::CivilFromDays;
using orvo::DaysFromCivil;

}  // namespace orvo::db::tsql::dt

#endif  // ORVO_PLATFORM_DB_TSQL_DATETIME_OPS_H_
