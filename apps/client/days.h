// client/days.h: the one rule for a day that a client names, on the command line, in a query
// parameter, in a request body or on the planner's page.
//
// A day is written "YYYY-MM-DD" (four, two and two digits) and is a day of the calendar between
// kFirstDay and kLastDay, both included: the range of the database server's datetime type, in
// which every day of the work-bill list's window is compared. "2026-02-30", "1200-01-01",
// "2026-1-5" and "2026-01-05 " are not days. A time is a day, optionally followed by
// "THH:MM:SS" (24-hour clock, no fraction, no zone).
//
// Thread safety: pure functions.
#ifndef ORVO_APPS_CLIENT_DAYS_H_
#define ORVO_APPS_CLIENT_DAYS_H_

#include <optional>
#include <string>
#include <string_view>

#include "orvo/datetime.h"

namespace orvo::client {

inline constexpr std::string_view kFirstDay = "1753-01-01";
inline constexpr std::string_view kLastDay = "9999-12-31";

// Whether `text` has the form "YYYY-MM-DD" (digits and dashes in their places), whatever the
// numbers.
bool HasDayForm(std::string_view text);

// The day `text` names, at midnight; none for text of another form, a day that does not exist,
// or a day outside kFirstDay to kLastDay.
std::optional<DateTime> ParseDay(std::string_view text);

// Why ParseDay refused `text`.
enum class DayFault { kNone, kForm, kNoSuchDay, kOutOfRange };
DayFault DayFaultOf(std::string_view text);

// A day (ParseDay) or a day and a time "YYYY-MM-DDTHH:MM:SS"; none for anything else.
std::optional<DateTime> ParseTime(std::string_view text);

// `day` written as ParseDay reads it ("2026-12-18"); the time of day is dropped.
std::string DayText(const DateTime& day);

// Whether `day` (its date alone) lies within kFirstDay to kLastDay.
bool InDayRange(const DateTime& day);

}  // namespace orvo::client

#endif  // ORVO_APPS_CLIENT_DAYS_H_
