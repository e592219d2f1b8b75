// orvo/datetime.h: a calendar date and time of day, to the millisecond.
//
// Stored as a day serial counted from 1899-12-30 (day 0) and the milliseconds since midnight,
// the automation convention for dates. Years 1 to 9999 are accepted.
//
// Thread safety: a value type.
#ifndef ORVO_DATETIME_H_
#define ORVO_DATETIME_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvo/export.h"

namespace orvo {

struct ORVO_API CivilTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Proleptic Gregorian calendar arithmetic on day numbers counted from 1970-01-01 (H. Hinnant's
// algorithms), for code that works on day numbers of its own. Inline, so that code built
// without the library (the dialect's loadable extension) can use them too.
inline int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

inline void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

class ORVO_API DateTime {
 public:
  DateTime() = default;  // 1899-12-30 00:00:00
  // Throws Error(overflow) for a date outside years 1 to 9999 or a field out of range.
  static DateTime FromCivil(const CivilTime& t);
  static DateTime FromCivil(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return FromCivil(CivilTime{y, mo, d, h, mi, s, ms});
  }
  // Days from 1899-12-30 with the fraction as the time of day (negative serials count back, the
  // fraction still forward from midnight of that day's... see the conversion rules in
  // variant.cc). Throws Error(overflow) outside years 1 to 9999.
  static DateTime FromSerial(double serial);
  // The local date and time of this machine, to the millisecond.
  static DateTime Now();

  // "YYYY-MM-DD" or "YYYY/MM/DD", optionally followed by one space and "HH:MM", "HH:MM:SS" or
  // "HH:MM:SS.fff", or "T" in place of the space. Nothing for any other text.
  static std::optional<DateTime> Parse(std::string_view text);

  CivilTime ToCivil() const;
  double ToSerial() const;
  int32_t day_serial() const { return days_; }
  int32_t millisecond_of_day() const { return ms_; }
  DateTime DateOnly() const { return DateTime(days_, 0); }

  // "YYYY-MM-DD HH:MM:SS"; with_millis adds ".fff".
  std::string ToString(bool with_millis = false) const;
  // "YYYY-MM-DD"
  std::string ToDateString() const;

  friend auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  DateTime(int32_t days, int32_t ms) : days_(days), ms_(ms) {}
  static DateTime FromCivilInRange(const CivilTime& t);  // every field already checked
  int32_t days_ = 0;
  int32_t ms_ = 0;
};

}  // namespace orvo

#endif  // ORVO_DATETIME_H_
