#include "client/days.h"

#include "orvo/error.h"

namespace orvo::client {
namespace {

int Number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

bool Digits(std::string_view text, std::initializer_list<size_t> places) {
  for (size_t i : places) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The day of a text of the day form, or none when the calendar has no such day.
std::optional<DateTime> CalendarDay(std::string_view text) {
  const int y = Number(text.substr(0, 4)), m = Number(text.substr(5, 2)),
            d = Number(text.substr(8, 2));
  if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
  try {
    DateTime day = DateTime::FromCivil(y, m, d);
    // FromCivil refuses a day past the end of its month; what it makes must read back as the
    // text given.
    if (DayText(day) != text) return std::nullopt;
    return day;
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

bool HasDayForm(std::string_view text) {
  return text.size() == 10 && text[4] == '-' && text[7] == '-' &&
         Digits(text, {0, 1, 2, 3, 5, 6, 8, 9});
}

DayFault DayFaultOf(std::string_view text) {
  if (!HasDayForm(text)) return DayFault::kForm;
  const std::optional<DateTime> day = CalendarDay(text);
  if (!day) return DayFault::kNoSuchDay;
  // The form has a fixed width, so the texts compare as the days do.
  if (text < kFirstDay || text > kLastDay) return DayFault::kOutOfRange;
  return DayFault::kNone;
}

std::optional<DateTime> ParseDay(std::string_view text) {
  if (DayFaultOf(text) != DayFault::kNone) return std::nullopt;
  return CalendarDay(text);
}

std::optional<DateTime> ParseTime(std::string_view text) {
  if (text.size() == 10) return ParseDay(text);
  if (text.size() != 19 || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  std::optional<DateTime> day = ParseDay(text.substr(0, 10));
  if (!day || !Digits(text, {11, 12, 14, 15, 17, 18})) return std::nullopt;
  const int h = Number(text.substr(11, 2)), mi = Number(text.substr(14, 2)),
            s = Number(text.substr(17, 2));
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  return DateTime::FromCivil(Number(text.substr(0, 4)), Number(text.substr(5, 2)),
                             Number(text.substr(8, 2)), h, mi, s);
}

std::string DayText(const DateTime& day) { return day.ToDateString(); }

bool InDayRange(const DateTime& day) {
  const std::string text = DayText(day);
  return text >= kFirstDay && text <= kLastDay;
}

}  // namespace orvo::client
