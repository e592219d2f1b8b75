// SQL Server datetime helpers. See datetime_ops.h.
#include "platform/db/tsql/datetime_ops.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace orvo::db::tsql::dt {
namespace {

constexpr int32_t kMsPerDay = 86400000;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool End() const { return i_ >= s_.size(); }
  char Peek() const { return End() ? '\0' : s_[i_]; }
  void SkipBlanks() {
    while (!End() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Reads 1..max digits; returns how many were read.
  int Digits(int max, int64_t* value) {
    int n = 0;
    *value = 0;
    while (n < max && !End() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
      *value = *value * 10 + (s_[i_++] - '0');
      ++n;
    }
    return n;
  }
  bool Accept(char c) {
    if (Peek() != c) return false;
    ++i_;
    return true;
  }
  bool AcceptWord(std::string_view w) {
    if (s_.size() - i_ < w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k) {
      if (std::toupper(static_cast<unsigned char>(s_[i_ + k])) != w[k]) return false;
    }
    i_ += w.size();
    return true;
  }
  size_t pos() const { return i_; }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// "hh:mi[:ss[.fff]] [AM|PM]"; false when the text is not a time. Datetime reads up to three
// digits after the point; datetime2 (`wide`) up to seven, of which the milliseconds are kept
// (cut, so that every boundary of a millisecond or more is counted as the full value counts it).
bool ReadTime(Reader& r, bool wide, int32_t* ms, bool* range_error) {
  int64_t h, mi, sec = 0, frac = 0;
  if (r.Digits(2, &h) == 0 || !r.Accept(':')) return false;
  if (r.Digits(2, &mi) == 0) return false;
  if (r.Accept(':')) {
    if (r.Digits(2, &sec) == 0) return false;
    if (r.Accept('.')) {
      int64_t f;
      const int n = r.Digits(3, &f);
      if (n == 0) return false;
      frac = n == 1 ? f * 100 : n == 2 ? f * 10 : f;
      if (wide && n == 3) r.Digits(4, &f);
    }
  }
  r.SkipBlanks();
  if (r.AcceptWord("AM")) {
    if (h > 12) return false;
    if (h == 12) h = 0;
  } else if (r.AcceptWord("PM")) {
    if (h > 12) return false;
    if (h != 12) h += 12;
  }
  if (h > 23 || mi > 59 || sec > 59) {
    *range_error = false;
    return false;
  }
  *ms = static_cast<int32_t>(((h * 60 + mi) * 60 + sec) * 1000 + frac);
  return true;
}

}  // namespace

// The stored form "YYYY-MM-DD HH:MM:SS.fff", read without the general reader (DATEDIFF reads
// one per row).
bool ParseStored(std::string_view t, bool wide_range, Stamp* out) {
  static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd.ddd";
  if (t.size() != 23) return false;
  for (size_t i = 0; i < 23; ++i) {
    const bool digit = t[i] >= '0' && t[i] <= '9';
    if (kShape[i] == 'd' ? !digit : t[i] != kShape[i]) return false;
  }
  auto num = [&t](size_t at, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (t[at + i] - '0');
    return v;
  };
  const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
            sec = num(17, 2), ms = num(20, 3);
  if (mo < 1 || mo > 12 || d < 1 ||
      d > static_cast<int>(DaysInMonth(y, static_cast<unsigned>(mo))) || h > 23 || mi > 59 ||
      sec > 59 || y < (wide_range ? 1 : 1753)) {
    return false;  // the general reader gives the error
  }
  const Stamp s{DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)),
                ((h * 60 + mi) * 60 + sec) * 1000 + ms};
  *out = wide_range ? s : RoundToDatetime(s);
  return true;
}

ParseResult Parse(std::string_view text, bool wide_range, Stamp* out) {
  if (ParseStored(text, wide_range, out)) return ParseResult::kOk;
  Reader r(text);
  r.SkipBlanks();
  int64_t y = 1900, mo = 1, d = 1;
  int32_t ms = 0;
  bool range_error = true;
  if (r.End()) {
    *out = Stamp{DaysFromCivil(1900, 1, 1), 0};
    return ParseResult::kOk;
  }
  const size_t start = r.pos();
  int64_t first;
  const int n = r.Digits(8, &first);
  if (n == 0) return ParseResult::kBadText;
  bool has_date = true;
  if (n == 8) {
    y = first / 10000;
    mo = first / 100 % 100;
    d = first % 100;
  } else if (n == 4 && (r.Peek() == '-' || r.Peek() == '/' || r.Peek() == '.')) {
    const char sep = r.Peek();
    r.Accept(sep);
    y = first;
    if (r.Digits(2, &mo) == 0 || !r.Accept(sep) || r.Digits(2, &d) == 0)
      return ParseResult::kBadText;
  } else if (n <= 2 && r.Peek() == ':') {
    // A time alone: read it again from the start.
    has_date = false;
    r = Reader(text);
    r.SkipBlanks();
    (void)start;
  } else {
    return ParseResult::kBadText;
  }
  if (has_date) {
    if (r.Accept('T')) {
      if (!ReadTime(r, wide_range, &ms, &range_error))
        return range_error ? ParseResult::kBadText : ParseResult::kOutOfRange;
    } else {
      r.SkipBlanks();
      if (!r.End() && !ReadTime(r, wide_range, &ms, &range_error)) {
        return range_error ? ParseResult::kBadText : ParseResult::kOutOfRange;
      }
    }
  } else if (!ReadTime(r, wide_range, &ms, &range_error)) {
    return range_error ? ParseResult::kBadText : ParseResult::kOutOfRange;
  }
  r.SkipBlanks();
  if (!r.End()) return ParseResult::kBadText;
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, static_cast<unsigned>(mo))) {
    return ParseResult::kOutOfRange;
  }
  if (y > 9999 || y < (wide_range ? 1 : 1753)) return ParseResult::kOutOfRange;
  const Stamp s{DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)), ms};
  *out = wide_range ? s : RoundToDatetime(s);
  return ParseResult::kOk;
}

Stamp RoundToDatetime(Stamp s) {
  const int32_t last = s.ms % 10;
  int32_t ms = s.ms - last;
  if (last >= 9) {
    ms += 10;
  } else if (last >= 5) {
    ms += 7;
  } else if (last >= 2) {
    ms += 3;
  }
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    ++s.days;
  }
  s.ms = ms;
  return s;
}

Stamp FromDays1900(double days) {
  const double whole = std::floor(days);
  const double frac = days - whole;
  Stamp s{DaysFromCivil(1900, 1, 1) + static_cast<int64_t>(whole),
          static_cast<int32_t>(std::llround(frac * kMsPerDay))};
  if (s.ms >= kMsPerDay) {
    s.ms -= kMsPerDay;
    ++s.days;
  }
  return RoundToDatetime(s);
}

std::string Format(const Stamp& s) {
  int64_t y;
  unsigned m, d;
  CivilFromDays(s.days, &y, &m, &d);
  if (y >= 0 && y <= 9999 && s.ms >= 0 && s.ms < 86400000) {
    // The common case, written digit by digit (a value is formatted for every row).
    char buf[23];
    auto put = [&buf](int at, int64_t v, int width) {
      for (int i = width - 1; i >= 0; --i, v /= 10) buf[at + i] = static_cast<char>('0' + v % 10);
    };
    put(0, y, 4);
    buf[4] = '-';
    put(5, m, 2);
    buf[7] = '-';
    put(8, d, 2);
    buf[10] = ' ';
    put(11, s.ms / 3600000, 2);
    buf[13] = ':';
    put(14, s.ms / 60000 % 60, 2);
    buf[16] = ':';
    put(17, s.ms / 1000 % 60, 2);
    buf[19] = '.';
    put(20, s.ms % 1000, 3);
    return std::string(buf, sizeof buf);
  }
  char buf[96];  // room for any value the format can take, so nothing is ever cut
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d.%03d", static_cast<long long>(y),
                m, d, s.ms / 3600000, s.ms / 60000 % 60, s.ms / 1000 % 60, s.ms % 1000);
  return buf;
}

std::string Style111(const Stamp& s) {
  int64_t y;
  unsigned m, d;
  CivilFromDays(s.days, &y, &m, &d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld/%02u/%02u", static_cast<long long>(y), m, d);
  return buf;
}

std::string Style0(const Stamp& s) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t y;
  unsigned m, d;
  CivilFromDays(s.days, &y, &m, &d);
  const int h24 = s.ms / 3600000;
  const int h12 = h24 % 12 == 0 ? 12 : h24 % 12;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s %2u %04lld %2d:%02d%s", kMonths[m - 1], d,
                static_cast<long long>(y), h12, s.ms / 60000 % 60, h24 < 12 ? "AM" : "PM");
  return buf;
}

std::optional<Part> PartFromName(std::string_view n) {
  static constexpr struct {
    std::string_view name;
    Part part;
  } kNames[] = {
      {"YEAR", Part::kYear},       {"YY", Part::kYear},    {"YYYY", Part::kYear},
      {"QUARTER", Part::kQuarter}, {"QQ", Part::kQuarter}, {"Q", Part::kQuarter},
      {"MONTH", Part::kMonth},     {"MM", Part::kMonth},   {"M", Part::kMonth},
      {"DAYOFYEAR", Part::kDay},   {"DY", Part::kDay},     {"Y", Part::kDay},
      {"DAY", Part::kDay},         {"DD", Part::kDay},     {"D", Part::kDay},
      {"WEEK", Part::kWeek},       {"WK", Part::kWeek},    {"WW", Part::kWeek},
      {"HOUR", Part::kHour},       {"HH", Part::kHour},    {"MINUTE", Part::kMinute},
      {"MI", Part::kMinute},       {"N", Part::kMinute},   {"SECOND", Part::kSecond},
      {"SS", Part::kSecond},       {"S", Part::kSecond},   {"MILLISECOND", Part::kMillisecond},
      {"MS", Part::kMillisecond},
  };
  for (const auto& k : kNames) {
    if (k.name == n) return k.part;
  }
  return std::nullopt;
}

int64_t DateDiff(Part part, const Stamp& a, const Stamp& b) {
  auto year_month = [](const Stamp& s, int64_t* y, unsigned* m) {
    unsigned d;
    CivilFromDays(s.days, y, m, &d);
  };
  auto floor_div = [](int64_t x, int64_t k) { return x >= 0 ? x / k : -((-x + k - 1) / k); };
  switch (part) {
    case Part::kYear:
    case Part::kQuarter:
    case Part::kMonth: {
      int64_t ya, yb;
      unsigned ma, mb;
      year_month(a, &ya, &ma);
      year_month(b, &yb, &mb);
      if (part == Part::kYear) return yb - ya;
      if (part == Part::kMonth) return (yb * 12 + mb) - (ya * 12 + ma);
      return (yb * 4 + (mb - 1) / 3) - (ya * 4 + (ma - 1) / 3);
    }
    case Part::kDay:
      return b.days - a.days;
    case Part::kWeek:
      // 1970-01-01 was a Thursday; counting weeks from the Sunday before it (day -4).
      return floor_div(b.days + 4, 7) - floor_div(a.days + 4, 7);
    case Part::kHour:
      return (b.days * 24 + b.ms / 3600000) - (a.days * 24 + a.ms / 3600000);
    case Part::kMinute:
      return (b.days * 1440 + b.ms / 60000) - (a.days * 1440 + a.ms / 60000);
    case Part::kSecond:
      return (b.days * 86400 + b.ms / 1000) - (a.days * 86400 + a.ms / 1000);
    case Part::kMillisecond:
      return (b.days * kMsPerDay + b.ms) - (a.days * kMsPerDay + a.ms);
  }
  return 0;
}

Stamp Now() {
  const auto now = std::chrono::system_clock::now();
  const auto ms_total =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms_total / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  Stamp s{DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                        static_cast<unsigned>(local.tm_mday)),
          static_cast<int32_t>(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 +
                               ms_total % 1000)};
  return RoundToDatetime(s);
}

}  // namespace orvo::db::tsql::dt
