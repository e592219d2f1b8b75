// Dates as day serials from 1899-12-30 plus milliseconds of the day.
#include "orvo/datetime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "orvo/error.h"

namespace orvo {
namespace {

constexpr int32_t kMsPerDay = 86'400'000;
constexpr int32_t kUnixEpochSerial = 25569;  // 1970-01-01

// `m` must be 1 to 12, since it indexes the table. Century years are leap only when divisible by
// 400: February has 28 days in 1900 and 29 in 2000.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

[[noreturn]] void Overflow() { RaiseStandard(errc::kOverflow, "DateTime"); }

// The serials of 0001-01-01 and 9999-12-31, -693593 and 2958465. FromSerial is bounded by them and
// FromCivil by the years in InRange, so the two limits must change together.
const int32_t kMinSerial = static_cast<int32_t>(DaysFromCivil(1, 1, 1) + kUnixEpochSerial);
const int32_t kMaxSerial = static_cast<int32_t>(DaysFromCivil(9999, 12, 31) + kUnixEpochSerial);

// Reads 1 to `max` digits at s[i]; advances i.
bool ReadNumber(std::string_view s, size_t& i, int min_digits, int max_digits, int& out) {
  int n = 0;
  out = 0;
  while (i < s.size() && n < max_digits && s[i] >= '0' && s[i] <= '9') {
    out = out * 10 + (s[i++] - '0');
    ++n;
  }
  return n >= min_digits;
}

// The form the database keeps dates in, "YYYY-MM-DD HH:MM:SS" with or without ".fff" (or "T"
// in place of the space), read by position; false for any other text, which Parse then reads.
bool ParseFixed(std::string_view s, CivilTime& t) {
  // The length test comes first because the reads below go by position without further bounds
  // checks.
  if (s.size() != 19 && s.size() != 23) return false;
  const char* p = s.data();
  // A digit's value; `bad` gets its sign bit for any other byte.
  int bad = 0;
  // For d below 0 the first operand is negative, for d above 9 the second: '/' gives -1, and ':'
  // gives 10 and so 9 - 10 = -1. The sign bit stays set through later ORs, so one test at the end
  // covers all digits.
  auto digit = [p, &bad](int at) {
    const int d = static_cast<unsigned char>(p[at]) - '0';
    bad |= d | (9 - d);
    return d;
  };
  auto two = [&](int at) { return digit(at) * 10 + digit(at + 1); };
  t.year = two(0) * 100 + two(2);
  t.month = two(5);
  t.day = two(8);
  t.hour = two(11);
  t.minute = two(14);
  t.second = two(17);
  t.millisecond = 0;
  if (s.size() == 23) {
    if (p[19] != '.') return false;
    t.millisecond = digit(20) * 100 + two(21);
  }
  // Only now is `t` known to hold real digits; after a false return its fields may be nonsense and
  // must not be used.
  return bad >= 0 && p[4] == '-' && p[7] == '-' && (p[10] == ' ' || p[10] == 'T') && p[13] == ':' &&
         p[16] == ':';
}

bool InRange(const CivilTime& t) {
  // The month is tested before DaysInMonth is called, which relies on it. A second of 60 is
  // refused.
  return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
         t.minute <= 59 && t.second >= 0 && t.second <= 59 && t.millisecond >= 0 &&
         t.millisecond <= 999;
}

}  // namespace

DateTime DateTime::FromCivil(const CivilTime& t) {
  if (!InRange(t)) Overflow();
  return FromCivilInRange(t);
}

// Does no checking: the caller must have passed `t` through InRange. 06:00:00.500 gives 21'600'500
// ms.
DateTime DateTime::FromCivilInRange(const CivilTime& t) {
  int64_t days =
      DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) +
      kUnixEpochSerial;
  int32_t ms = ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
  return DateTime(static_cast<int32_t>(days), ms);
}

DateTime DateTime::FromSerial(double serial) {
  // The whole part is the day; the fraction, taken without its sign, is the time of day
  // (-1.25 is 1899-12-29 06:00), the automation convention.
  if (!std::isfinite(serial) || serial < kMinSerial - 1.0 || serial > kMaxSerial + 1.0) Overflow();
  double whole = std::trunc(serial);
  int64_t ms = std::llround(std::fabs(serial - whole) * kMsPerDay);
  int64_t days = static_cast<int64_t>(whole);
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += serial < 0 ? -1 : 1;
  }
  // The wider test above lets 2958466.0 through, so the day itself is checked again.
  if (days < kMinSerial || days > kMaxSerial) Overflow();
  return DateTime(static_cast<int32_t>(days), static_cast<int32_t>(ms));
}

DateTime DateTime::Now() {
  auto now = std::chrono::system_clock::now();
  // Seconds and milliseconds both come from this one reading; two clock reads could straddle a
  // second and disagree.
  auto since = now.time_since_epoch();
  std::time_t secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  int ms =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  return FromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min, local.tm_sec, ms < 0 ? 0 : ms);
}

// Tries the fixed layout first, then a looser one: a four-digit year, "-" or "/", one- or
// two-digit month and day, and an optional time whose seconds and fraction may be missing.
// "2024/3/5 7:05" is accepted. Text left over, or a date that does not exist, gives nullopt.
std::optional<DateTime> DateTime::Parse(std::string_view s) {
  CivilTime fixed;
  if (ParseFixed(s, fixed)) {
    // A text in the fixed layout with impossible values, such as "2024-02-30 00:00:00", is refused
    // at once; the looser reader would refuse it too.
    if (!InRange(fixed)) return std::nullopt;
    return FromCivilInRange(fixed);
  }
  size_t i = 0;
  CivilTime t;
  if (!ReadNumber(s, i, 4, 4, t.year) || i >= s.size() || (s[i] != '-' && s[i] != '/'))
    return std::nullopt;
  // The second separator must equal the first, so "2024-03/05" is refused.
  char sep = s[i++];
  if (!ReadNumber(s, i, 1, 2, t.month) || i >= s.size() || s[i++] != sep) return std::nullopt;
  if (!ReadNumber(s, i, 1, 2, t.day)) return std::nullopt;
  if (i < s.size()) {
    if (s[i] != ' ' && s[i] != 'T') return std::nullopt;
    ++i;
    if (!ReadNumber(s, i, 1, 2, t.hour) || i >= s.size() || s[i++] != ':') return std::nullopt;
    if (!ReadNumber(s, i, 2, 2, t.minute)) return std::nullopt;
    if (i < s.size()) {
      if (s[i++] != ':' || !ReadNumber(s, i, 2, 2, t.second)) return std::nullopt;
      if (i < s.size()) {
        if (s[i++] != '.') return std::nullopt;
        int frac = 0, digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
          // Digits past the third are counted but dropped, not rounded: ".1239" is 123 ms.
          if (digits < 3) frac = frac * 10 + (s[i] - '0');
          ++digits;
          ++i;
        }
        if (digits == 0) return std::nullopt;
        // Scales a short fraction up to milliseconds: ".5" becomes 5, 50, 500.
        for (int d = digits; d < 3; ++d) frac *= 10;
        t.millisecond = frac;
      }
    }
  }
  if (i != s.size()) return std::nullopt;
  try {
    // FromCivil raises overflow for values out of range; here that only means the text is no date.
    return FromCivil(t);
  } catch (const Error&) {
    return std::nullopt;
  }
}

CivilTime DateTime::ToCivil() const {
  CivilTime t;
  int64_t year;
  unsigned month, day;
  CivilFromDays(static_cast<int64_t>(days_) - kUnixEpochSerial, &year, &month, &day);
  t.year = static_cast<int>(year);
  t.month = static_cast<int>(month);
  t.day = static_cast<int>(day);
  // Units are split off from the smallest up: 21'600'500 leaves 500 ms and 21'600 s, then 0 s and
  // 360 min, then 0 min and 6 h.
  int32_t ms = ms_;
  t.millisecond = ms % 1000;
  ms /= 1000;
  t.second = ms % 60;
  ms /= 60;
  t.minute = ms % 60;
  t.hour = ms / 60;
  return t;
}

double DateTime::ToSerial() const {
  double frac = static_cast<double>(ms_) / kMsPerDay;
  // Before day 0 the time is subtracted, matching how FromSerial reads the fraction: day -1 at
  // 06:00 is -1.25. Within such a day a later time therefore has a smaller serial.
  return days_ >= 0 ? days_ + frac : days_ - frac;
}

std::string DateTime::ToString(bool with_millis) const {
  CivilTime t = ToCivil();
  char buf[40];
  if (t.year >= 0 && t.year <= 9999) {
    // The usual years, written digit by digit: lists print a date or two on every row.
    auto put = [](char* p, int v, int digits) {
      for (int i = digits - 1; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
    };
    // Copies the template without a terminating NUL, so the strings below are built with explicit
    // lengths. The separators come from here; `put` overwrites only the digits.
    std::memcpy(buf, "0000-00-00 00:00:00.000", 23);
    put(buf, t.year, 4);
    put(buf + 5, t.month, 2);
    put(buf + 8, t.day, 2);
    put(buf + 11, t.hour, 2);
    put(buf + 14, t.minute, 2);
    put(buf + 17, t.second, 2);
    if (!with_millis) return std::string(buf, 19);
    put(buf + 20, t.millisecond, 3);
    return std::string(buf, 23);
  }
  // Other years may not fit the template's four columns, so snprintf lays them out.
  if (with_millis)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
  return buf;
}

std::string DateTime::ToDateString() const {
  CivilTime t = ToCivil();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

}  // namespace orvo
