// Exact decimals on a 128-bit unscaled value. Comparisons and rescaling that could leave the
// 128-bit range go through 256-bit integers.
#include "orvo/decimal.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "orvo/error.h"

namespace orvo {
namespace {

using Wide = boost::multiprecision::int256_t;

// `n` may be at most 38: 10^39 no longer fits a signed 128-bit integer.
constexpr __int128 Pow10(int n) {
  __int128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}
constexpr __int128 kLimit = Pow10(Decimal::kMaxPrecision);  // 10^38, exclusive bound

Wide ToWide(__int128 v) {
  bool neg = v < 0;
  // The magnitude is taken in unsigned arithmetic, where negating even the lowest 128-bit value is
  // defined, then moved over as two 64-bit halves.
  unsigned __int128 u =
      neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  Wide w = static_cast<uint64_t>(u >> 64);
  w <<= 64;
  w += static_cast<uint64_t>(u);
  return neg ? Wide(-w) : w;
}

Wide WidePow10(int n) {
  Wide r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

[[noreturn]] void Overflow() { RaiseStandard(errc::kOverflow, "Decimal"); }

}  // namespace

Decimal::Decimal(__int128 unscaled, int scale) : unscaled_(unscaled), scale_(scale) {
  // Keeps the invariant of the class: a scale of 0 to kMaxPrecision and a magnitude below 10^38.
  // Anything else raises overflow.
  if (scale < 0 || scale > kMaxPrecision || unscaled >= kLimit || unscaled <= -kLimit) Overflow();
}

// Counts the digits of the unscaled value only: 0.05, stored as 5 with scale 2, has one, and zero
// has one.
int Decimal::digits() const {
  unsigned __int128 u = unscaled_ < 0 ? -static_cast<unsigned __int128>(unscaled_)
                                      : static_cast<unsigned __int128>(unscaled_);
  int n = 1;
  while (u >= 10) {
    u /= 10;
    ++n;
  }
  return n;
}

// Accepts spaces at both ends, a sign, one point and an exponent, and never rounds: what cannot be
// held exactly gives nullopt.
std::optional<Decimal> Decimal::Parse(std::string_view text) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  while (n > i && text[n - 1] == ' ') --n;
  bool neg = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  unsigned __int128 value = 0;
  int scale = 0, significant = 0;
  bool any_digit = false, point = false;
  for (; i < n; ++i) {
    char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    any_digit = true;
    // Leading zeros use up no precision: "0.05" ends as value 5, scale 2, with one significant
    // digit.
    if (value == 0 && c == '0') {
      if (point) ++scale;  // leading zeros of a fraction still count toward the scale
      continue;
    }
    if (++significant > kMaxPrecision) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (point) ++scale;
  }
  if (!any_digit) return std::nullopt;
  int exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) eneg = text[i++] == '-';
    if (i == n) return std::nullopt;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
      exponent = exponent * 10 + (text[i] - '0');
      // Stops long before `exponent` could overflow an int.
      if (exponent > 1000) return std::nullopt;
    }
    if (eneg) exponent = -exponent;
  }
  if (i != n) return std::nullopt;
  // "1.5e3" is value 15 with scale 1 - 3 = -2, which the loop turns into 1500 with scale 0.
  scale -= exponent;
  while (scale < 0) {  // a positive exponent beyond the fraction multiplies the value
    // Zero is exempt from the digit count, since multiplying it adds no digits.
    if (value != 0 && ++significant > kMaxPrecision) return std::nullopt;
    value *= 10;
    ++scale;
  }
  if (scale > kMaxPrecision) {
    // More fraction digits than the type holds: drop zeros at the end, else it does not fit.
    while (scale > kMaxPrecision && value % 10 == 0 && value != 0) {
      // "100e-40" starts at scale 40 and becomes 1 with scale 38; "1e-40" has no zero to drop and
      // is refused.
      value /= 10;
      --scale;
    }
    if (value == 0) scale = kMaxPrecision;
    if (scale > kMaxPrecision) return std::nullopt;
  }
  if (value >= static_cast<unsigned __int128>(kLimit)) return std::nullopt;
  __int128 v = static_cast<__int128>(value);
  return Decimal(neg ? -v : v, scale);
}

Decimal Decimal::FromDouble(double value) {
  if (!std::isfinite(value)) Overflow();
  char buf[64];
  // Fifteen significant digits hide the binary tail of a double: 0.1 + 0.2 prints as 0.3 and is
  // stored as 3 with scale 1.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  auto d = Parse(buf);
  if (!d) Overflow();
  return *d;
}

std::string Decimal::ToString() const {
  unsigned __int128 u = unscaled_ < 0 ? -static_cast<unsigned __int128>(unscaled_)
                                      : static_cast<unsigned __int128>(unscaled_);
  // Written from the last digit backwards: at most 39 digits, a point, a "0" before it and a
  // sign.
  char buf[48];
  char* end = buf + sizeof buf;
  char* p = end;
  int n = 0;
  do {
    // The point goes in once `scale_` digits are written, and the loop runs one digit further. For
    // 5 with scale 2 it writes 5, 0, the point and 0, giving "0.05". Zeros at the end are kept, so
    // 1.50 stays "1.50".
    if (n == scale_ && scale_ > 0) *--p = '.';
    *--p = static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
    ++n;
  } while (u != 0 || n <= scale_);
  if (unscaled_ < 0) *--p = '-';
  return std::string(p, end);
}

// Going through the text rounds once, in strtod; dividing by a power of ten could round twice.
double Decimal::ToDouble() const { return std::strtod(ToString().c_str(), nullptr); }

int64_t Decimal::RoundToInt64() const {
  __int128 divisor = Pow10(scale_);
  __int128 q = unscaled_ / divisor, r = unscaled_ % divisor;
  __int128 twice = (r < 0 ? -r : r) * 2;
  // Halves go to the even neighbour: 2.5 has q = 2 and stays 2, while 3.5 has q = 3 and becomes 4.
  // Division truncates toward zero, so the step goes away from zero, by the sign of the value.
  if (twice > divisor || (twice == divisor && (q % 2 != 0))) q += unscaled_ < 0 ? -1 : 1;
  if (q > INT64_MAX || q < INT64_MIN) Overflow();
  return static_cast<int64_t>(q);
}

Decimal Decimal::Rescale(int new_scale, bool truncate) const {
  if (new_scale < 0 || new_scale > kMaxPrecision) Overflow();
  if (new_scale >= scale_) {
    // The range is tested on the 256-bit product, because the 128-bit one below could overflow
    // before it could be checked.
    Wide w = ToWide(unscaled_) * WidePow10(new_scale - scale_);
    if (w >= ToWide(kLimit) || w <= -ToWide(kLimit)) Overflow();
    return Decimal(static_cast<__int128>(unscaled_ * Pow10(new_scale - scale_)), new_scale);
  }
  __int128 divisor = Pow10(scale_ - new_scale);
  __int128 q = unscaled_ / divisor, r = unscaled_ % divisor;
  // Halves go away from zero here, unlike in RoundToInt64: 2.25 at scale 1 becomes 2.3 and -2.25
  // becomes -2.3. With `truncate` both just lose the last digit.
  if (!truncate && (r < 0 ? -r : r) * 2 >= divisor) q += unscaled_ < 0 ? -1 : 1;
  return Decimal(q, new_scale);
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  if (a.scale_ == b.scale_) return a.unscaled_ <=> b.unscaled_;
  // Both sides are raised to the larger scale, so only the numeric value counts: 1.5 becomes 150
  // beside 1.50 and compares equal. The products stay below 10^76, which 256 bits hold.
  int s = std::max(a.scale_, b.scale_);
  Wide wa = ToWide(a.unscaled_) * WidePow10(s - a.scale_);
  Wide wb = ToWide(b.unscaled_) * WidePow10(s - b.scale_);
  if (wa < wb) return std::strong_ordering::less;
  if (wa > wb) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace orvo
