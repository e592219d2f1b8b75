// Datetime and text functions of translated statements. See functions.h.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/db/tsql/datetime_ops.h"
#include "platform/db/tsql/functions_internal.h"
#include "platform/db/tsql/messages.h"

namespace orvo::db::tsql::fn {
namespace {

bool ReadStamp(sqlite3_context* ctx, sqlite3_value* v, bool wide, dt::Stamp* out) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      *out = dt::FromDays1900(sqlite3_value_double(v));
      if (out->days < dt::DaysFromCivil(1753, 1, 1) ||
          out->days > dt::DaysFromCivil(9999, 12, 31)) {
        sqlite3_result_error(ctx, kDatetimeOverflow, -1);
        return false;
      }
      return true;
    default:
      switch (dt::Parse(TextOf(v), wide, out)) {
        case dt::ParseResult::kOk:
          return true;
        case dt::ParseResult::kBadText:
          sqlite3_result_error(ctx, kBadDateText, -1);
          return false;
        case dt::ParseResult::kOutOfRange:
          sqlite3_result_error(ctx, kDateOutOfRange, -1);
          return false;
      }
  }
  return false;
}

void ToDatetime(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
  dt::Stamp s;
  if (ReadStamp(ctx, argv[0], sqlite3_value_int(argv[1]) != 0, &s)) ResultText(ctx, dt::Format(s));
}

void DateDiff(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 3)) return sqlite3_result_null(ctx);
  const int part = sqlite3_value_int(argv[0]);
  if (part < 1 || part > 9) return sqlite3_result_error(ctx, "invalid datepart", -1);
  dt::Stamp a, b;
  if (!ReadStamp(ctx, argv[1], true, &a) || !ReadStamp(ctx, argv[2], true, &b)) return;
  const int64_t n = dt::DateDiff(static_cast<dt::Part>(part), a, b);
  if (n < INT32_MIN || n > INT32_MAX) return sqlite3_result_error(ctx, kDateDiffOverflow, -1);
  sqlite3_result_int64(ctx, n);
}

void GetDate(sqlite3_context* ctx, int, sqlite3_value**) { ResultText(ctx, dt::Format(dt::Now())); }

void Style(sqlite3_context* ctx, int argc, sqlite3_value** argv,
           std::string (*fmt)(const dt::Stamp&)) {
  if (AnyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
  dt::Stamp s;
  if (!ReadStamp(ctx, argv[0], false, &s)) return;
  bool cut;
  ResultText(ctx, std::string(CutChars(fmt(s), sqlite3_value_int(argv[1]), &cut)));
}
void Style111(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  Style(ctx, argc, argv, dt::Style111);
}
// True for the stored form "YYYY-MM-DD HH:MM:SS.fff" of a datetime as it stands: a date of
// years 1753 to 9999 and a time whose milliseconds are already at datetime precision, so that
// reading it changes nothing (no rounding into the next day).
bool IsStoredDatetime(std::string_view t) {
  if (t.size() != 23) return false;
  static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd.ddd";
  for (size_t i = 0; i < 23; ++i) {
    const char c = t[i];
    if (kShape[i] == 'd' ? static_cast<unsigned>(c - '0') > 9 : c != kShape[i]) return false;
  }
  auto number = [&t](size_t at, size_t width) {
    int v = 0;
    for (size_t i = at; i < at + width; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (year < 1753 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  const char last = t[22];
  return number(11, 2) < 24 && number(14, 2) < 60 && number(17, 2) < 60 &&
         (last == '0' || last == '3' || last == '7');
}

// orvo_day_of(d): orvo_to_datetime(orvo_style111(d, 10), 0), the day of d at midnight.
void DayOf(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
  if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
    // The stored form, as every datetime column holds it: its day, at midnight.
    const std::string_view t = TextOf(argv[0]);
    if (IsStoredDatetime(t)) {
      char day[23];
      std::memcpy(day, t.data(), 10);
      std::memcpy(day + 10, " 00:00:00.000", 13);
      return sqlite3_result_text(ctx, day, sizeof day, SQLITE_TRANSIENT);
    }
  }
  dt::Stamp s;
  if (ReadStamp(ctx, argv[0], false, &s)) ResultText(ctx, dt::Format(dt::Stamp{s.days, 0}));
}
void Style0(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  Style(ctx, argc, argv, dt::Style0);
}

// orvo_to_text(a, n, mode): the text of a in at most n characters. Mode 0 cuts it, 1 raises
// SQL Server's truncation error (blanks at the end aside), 2 its numeric overflow, 3 gives "*".
void ToText(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
  const std::string_view t = TextOf(argv[0]);
  bool cut;
  std::string_view r = CutChars(t, sqlite3_value_int(argv[1]), &cut);
  const int mode = sqlite3_value_int(argv[2]);
  if (cut && mode == 2) return sqlite3_result_error(ctx, kOverflowNumericToText, -1);
  if (cut && mode == 3) return sqlite3_result_text(ctx, "*", 1, SQLITE_STATIC);
  if (cut && mode == 1) {
    // SQL Server compares without trailing blanks before it calls a value too long.
    std::string_view rest = t.substr(r.size());
    if (rest.find_first_not_of(' ') != std::string_view::npos) {
      return sqlite3_result_error(ctx, kTruncated, -1);
    }
  }
  sqlite3_result_text(ctx, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
}

constexpr FunctionDef kFunctions[] = {
    {"orvo_to_datetime", 2, true, ToDatetime}, {"orvo_datediff", 3, true, DateDiff},
    {"orvo_getdate", 0, false, GetDate},       {"orvo_style111", 2, true, Style111},
    {"orvo_day_of", 1, true, DayOf},           {"orvo_style0", 2, true, Style0},
    {"orvo_to_text", 3, true, ToText},
};

}  // namespace

int RegisterDatetimeFunctions(sqlite3* db) {
  return Register(db, kFunctions, std::size(kFunctions));
}

}  // namespace orvo::db::tsql::fn
