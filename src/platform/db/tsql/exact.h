// platform/db/tsql/exact.h: exact decimal arithmetic as SQL Server does it, for the SQL functions
// that the translated statements call.
//
// A value is an unscaled integer and a scale. Values that are stored or returned have at most
// 38 digits; intermediate products and quotients are computed in 512 bits, so that no digit is
// lost before the final rounding. Sums, differences and products round half away from zero, as
// SQL Server rounds when a decimal loses digits of its scale; a quotient is cut toward zero to
// its result scale, as SQL Server's division does.
//
// Thread safety: value types and pure functions.
#ifndef ORVO_PLATFORM_DB_TSQL_EXACT_H_
#define ORVO_PLATFORM_DB_TSQL_EXACT_H_

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::db::tsql::exact {

using Wide = boost::multiprecision::int512_t;

struct Dec {
  Wide unscaled = 0;
  int scale = 0;
};

enum class Status { kOk, kOverflow, kDivideByZero };

// Reads "[-+]digits[.digits][E[-+]digits]" with blanks around it; nothing for any other text or
// a value beyond 38 digits before the point.
std::optional<Dec> Parse(std::string_view text);
// An integer value.
inline Dec FromInt(int64_t v) { return Dec{Wide(v), 0}; }
// The decimal text with exactly `d.scale` digits after the point ("-0.50", "12").
std::string Format(const Dec& d);

// 10 to the power n (n from 0 to 154).
const Wide& Pow10(int n);

// The value at scale `scale`, rounded half away from zero or truncated toward zero.
Dec Rescale(const Dec& d, int scale, bool truncate = false);
// True when the value has at most `precision` digits in all.
bool Fits(const Dec& d, int precision);

// The operations of the translated statements: the exact result rounded to `scale` (a quotient
// cut to it), then checked against `precision` (kOverflow when it has more digits).
Status Add(const Dec& a, const Dec& b, int precision, int scale, Dec* out);
Status Subtract(const Dec& a, const Dec& b, int precision, int scale, Dec* out);
Status Multiply(const Dec& a, const Dec& b, int precision, int scale, Dec* out);
Status Divide(const Dec& a, const Dec& b, int precision, int scale, Dec* out);
// The remainder of a / b, with the sign of a (-7.5 % 2 is -1.5).
Status Modulo(const Dec& a, const Dec& b, int precision, int scale, Dec* out);
// -1, 0 or 1.
int Compare(const Dec& a, const Dec& b);
// The smallest whole number not below the value, at scale `scale` (0 for decimal, 4 for money).
Dec Ceiling(const Dec& a, int scale);
// ROUND(a, digits[, truncate]): rounded (or truncated) at `digits` after the point (negative:
// before it), keeping the scale `scale`; kOverflow when the result needs more than `precision`.
Status Round(const Dec& a, int digits, bool truncate, int precision, int scale, Dec* out);
// The value truncated toward zero to an integer; nothing when it is outside int64.
std::optional<int64_t> ToInt64(const Dec& a);
double ToDouble(const Dec& a);

}  // namespace orvo::db::tsql::exact

#endif  // ORVO_PLATFORM_DB_TSQL_EXACT_H_
