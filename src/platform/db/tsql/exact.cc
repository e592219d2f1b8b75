// Exact decimal arithmetic. See exact.h.
#include "platform/db/tsql/exact.h"

#include <array>
#include <cctype>
#include <cstdlib>

namespace orvo::db::tsql::exact {
namespace {

// The largest power of ten below 2^512 (about 1.34 * 10^154), so every entry of the table fits a
// Wide.
constexpr int kMaxPow = 154;

std::array<Wide, kMaxPow + 1> MakePowers() {
  std::array<Wide, kMaxPow + 1> p;
  p[0] = 1;
  for (int i = 1; i <= kMaxPow; ++i) p[i] = p[i - 1] * 10;
  return p;
}

// Bound for the 128-bit path of DivRound. Below 2^126 an operand can be negated, and a quotient
// moved by one, without leaving the signed 128-bit range.
const Wide& Limit126() {
  static const Wide limit = Wide(1) << 126;
  return limit;
}

// The magnitude of x must be below 2^127, which DivRound checks before calling. The two 64-bit
// halves are taken from the magnitude and the sign is put back last.
__int128 ToI128(const Wide& x) {
  const Wide m = abs(x);
  const unsigned __int128 u = static_cast<unsigned __int128>(static_cast<uint64_t>(m >> 64)) << 64 |
                              static_cast<uint64_t>(m & UINT64_MAX);
  return x < 0 ? -static_cast<__int128>(u) : static_cast<__int128>(u);
}

Wide FromI128(__int128 v) {
  // Negating after the cast to unsigned is defined even for the smallest __int128, whose magnitude
  // has no signed form.
  const unsigned __int128 u =
      v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  Wide w = Wide(static_cast<uint64_t>(u >> 64)) << 64;
  w += static_cast<uint64_t>(u);
  return v < 0 ? Wide(-w) : w;
}

// Divides with rounding half away from zero (or truncation toward zero).
Wide DivRound(const Wide& num, const Wide& den, bool truncate) {
  if (abs(num) < Limit126() && abs(den) < Limit126()) {
    // Most values fit in 128 bits, where division is far cheaper.
    const __int128 n = ToI128(num), d = ToI128(den);
    __int128 q = n / d;
    const __int128 r = n % d;
    if (!truncate && r != 0) {
      const __int128 ar = r < 0 ? -r : r, ad = d < 0 ? -d : d;
      // Tests 2 * ar >= ad without doubling. The direction comes from the operands because q may
      // be 0 and carry no sign: -1 / 2 gives q 0 and remainder -1, and becomes -1. Likewise 25 /
      // 10 gives 2 remainder 5, and becomes 3.
      if (ar >= ad - ar) q += ((n < 0) != (d < 0)) ? -1 : 1;
    }
    return FromI128(q);
  }
  Wide q = num / den;  // truncates toward zero
  if (truncate) return q;
  Wide r = num % den;
  if (r != 0) {
    Wide twice = abs(r) * 2;
    if (twice >= abs(den)) q += ((num < 0) != (den < 0)) ? -1 : 1;
  }
  return q;
}

// Takes a value already at its result scale, so a carry from rounding counts: 9.99 at scale 1 is
// 10.0, unscaled 100, which overflows precision 2. On overflow *out is left untouched.
Status Finish(Dec d, int precision, Dec* out) {
  if (!Fits(d, precision)) return Status::kOverflow;
  *out = std::move(d);
  return Status::kOk;
}

}  // namespace

const Wide& Pow10(int n) {
  // Built once, on the first call; the language makes this initialization safe between threads.
  static const std::array<Wide, kMaxPow + 1> powers = MakePowers();
  // The clamps keep the index inside the table. The result is the true power only for n from 0 to
  // 154.
  if (n < 0) n = 0;
  if (n > kMaxPow) n = kMaxPow;
  return powers[n];
}

std::optional<Dec> Parse(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Up to 38 digits fit in 128 bits: the stored values never need more, so the wide integer
  // is only used past them.
  unsigned __int128 narrow = 0;
  Wide v = 0;
  bool wide = false;
  // digits counts from the first nonzero digit, scale counts every digit after the point: "007.50"
  // gives digits 3, scale 2 and the value 750.
  int digits = 0, scale = 0;
  bool any = false, point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      any = true;
      if (digits > 0 || c != '0') ++digits;
      if (digits > 80) return std::nullopt;
      // Runs once, at the 39th digit, and moves the first 38 into v. Any 38 digits stay below
      // 2^128, but 39 may not.
      if (!wide && digits > 38) {
        v = Wide(static_cast<uint64_t>(narrow >> 64)) << 64;
        v += static_cast<uint64_t>(narrow);
        wide = true;
      }
      if (wide) {
        v = v * 10 + (c - '0');
      } else {
        narrow = narrow * 10 + static_cast<unsigned>(c - '0');
      }
      if (point) ++scale;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!wide) {
    v = Wide(static_cast<uint64_t>(narrow >> 64)) << 64;
    v += static_cast<uint64_t>(narrow);
  }
  if (!any) return std::nullopt;
  // An exponent moves the scale where it can and multiplies only for what is left. 1.5E-3 is 15 at
  // scale 4, 12.345E2 is 12345 at scale 1, and 1.5E3 is 15 * 10^2 at scale 0.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    int e = 0;
    bool edigits = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      edigits = true;
      e = e * 10 + (s[i++] - '0');
      // Checked after each digit, so a long exponent cannot overflow e.
      if (e > 100) return std::nullopt;
    }
    if (!edigits) return std::nullopt;
    if (eneg) {
      scale += e;
      if (scale > 120) return std::nullopt;
    } else if (e <= scale) {
      scale -= e;
    } else {
      if (digits + (e - scale) > 60) return std::nullopt;
      v *= Pow10(e - scale);
      scale = 0;
    }
  }
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (i != s.size()) return std::nullopt;
  if (scale > 38) {
    // More digits after the point than a decimal holds: round them away.
    v = DivRound(v, Pow10(scale - 38), false);
    scale = 38;
  }
  // At most 38 digits in all leave fewer than 38 before the point.
  if (wide && v >= Pow10(38 + scale)) return std::nullopt;
  return Dec{negative ? Wide(-v) : v, scale};
}

std::string Format(const Dec& d) {
  const bool negative = d.unscaled < 0;
  const Wide magnitude = abs(d.unscaled);
  std::string digits;
  if (magnitude < Pow10(38)) {
    // The common case, without the wide integer's own (slow) conversion to text.
    unsigned __int128 n = static_cast<unsigned __int128>(static_cast<uint64_t>(magnitude >> 64))
                              << 64 |
                          static_cast<uint64_t>(magnitude & UINT64_MAX);
    char buf[40];
    char* p = buf + sizeof buf;
    // Writes digits from the end of the buffer backwards; testing at the bottom of the loop makes
    // zero print as "0".
    do {
      *--p = static_cast<char>('0' + static_cast<int>(n % 10));
      n /= 10;
    } while (n != 0);
    digits.assign(p, buf + sizeof buf);
  } else {
    digits = magnitude.str();
  }
  if (d.scale > 0) {
    // Pads so that one digit stands before the point: 5 at scale 2 becomes "005", then "0.05".
    if (static_cast<int>(digits.size()) <= d.scale) {
      digits.insert(0, static_cast<size_t>(d.scale + 1 - static_cast<int>(digits.size())), '0');
    }
    digits.insert(digits.size() - static_cast<size_t>(d.scale), 1, '.');
  }
  if (negative) digits.insert(0, 1, '-');
  return digits;
}

Dec Rescale(const Dec& d, int scale, bool truncate) {
  if (scale == d.scale) return d;
  // Going to a larger scale is exact, so truncate matters only on the way down.
  if (scale > d.scale) return Dec{d.unscaled * Pow10(scale - d.scale), scale};
  return Dec{DivRound(d.unscaled, Pow10(d.scale - scale), truncate), scale};
}

// Counts the digits of the unscaled integer, those after the point included.
bool Fits(const Dec& d, int precision) { return abs(d.unscaled) < Pow10(precision); }

// Both operands go up to the larger scale, which loses nothing, so the only rounding is the last
// Rescale. 1.25 + 0.1 at scale 1 is 125 + 10 = 135 at scale 2, then 1.4.
Status Add(const Dec& a, const Dec& b, int precision, int scale, Dec* out) {
  const int common = std::max(a.scale, b.scale);
  Dec sum{Rescale(a, common).unscaled + Rescale(b, common).unscaled, common};
  return Finish(Rescale(sum, scale), precision, out);
}

Status Subtract(const Dec& a, const Dec& b, int precision, int scale, Dec* out) {
  Dec nb{-b.unscaled, b.scale};
  return Add(a, nb, precision, scale, out);
}

Status Multiply(const Dec& a, const Dec& b, int precision, int scale, Dec* out) {
  // The exact product has the sum of both scales: 1.25 * 0.5 is 625 at scale 3, which becomes 0.63
  // at scale 2.
  Dec product{a.unscaled * b.unscaled, a.scale + b.scale};
  return Finish(Rescale(product, scale), precision, out);
}

Status Divide(const Dec& a, const Dec& b, int precision, int scale, Dec* out) {
  if (b.unscaled == 0) return Status::kDivideByZero;
  // a/b at `scale`: (ua / 10^sa) / (ub / 10^sb) * 10^scale = ua * 10^(scale - sa + sb) / ub.
  const int e = scale - a.scale + b.scale;
  // SQL Server cuts a quotient to its result scale; it does not round it.
  Wide q = e >= 0 ? DivRound(a.unscaled * Pow10(e), b.unscaled, true)
                  : DivRound(a.unscaled, b.unscaled * Pow10(-e), true);
  return Finish(Dec{q, scale}, precision, out);
}

Status Modulo(const Dec& a, const Dec& b, int precision, int scale, Dec* out) {
  if (b.unscaled == 0) return Status::kDivideByZero;
  // At a common scale the integer remainder is the decimal one: -7.5 % 2 is -75 % 20 = -15 at
  // scale 1.
  const int common = std::max(a.scale, b.scale);
  // The remainder of the truncated quotient: its sign is the dividend's.
  const Wide r = Rescale(a, common).unscaled % Rescale(b, common).unscaled;
  return Finish(Rescale(Dec{r, common}, scale), precision, out);
}

int Compare(const Dec& a, const Dec& b) {
  const int common = std::max(a.scale, b.scale);
  const Wide x = Rescale(a, common).unscaled, y = Rescale(b, common).unscaled;
  return x < y ? -1 : x > y ? 1 : 0;
}

Dec Ceiling(const Dec& a, int scale) {
  Dec whole = Rescale(a, 0, /*truncate=*/true);
  // Truncation has already moved a negative value up, so only a positive fraction needs the step:
  // 2.1 gives 2 and then 3, while -2.1 stays at -2.
  if (Compare(whole, a) < 0) whole.unscaled += 1;
  return Rescale(whole, scale);
}

Status Round(const Dec& a, int digits, bool truncate, int precision, int scale, Dec* out) {
  Dec r = a;
  // With digits at or beyond the value's own scale there is nothing to round here, and only the
  // final Rescale applies.
  if (digits < a.scale) {
    if (digits >= 0) {
      r = Rescale(Rescale(a, digits, truncate), a.scale);
    } else {
      // Round at 10^k: shift the point k places left, round to a whole number, shift back.
      const int k = digits < -100 ? 100 : -digits;
      // For digits -2, 1250 is read as 12.50, rounds to 13 and returns as 1300. The cap of 100 on
      // k also avoids negating the smallest int.
      const Dec shifted{a.unscaled, a.scale + k};
      const Dec whole = Rescale(shifted, 0, truncate);
      r = Rescale(Dec{whole.unscaled * Pow10(k), 0}, a.scale);
    }
  }
  return Finish(Rescale(r, scale), precision, out);
}

std::optional<int64_t> ToInt64(const Dec& a) {
  const Wide whole = Rescale(a, 0, true).unscaled;
  // The range is tested after truncation, so a fraction just above INT64_MAX is still accepted.
  if (whole > Wide(INT64_MAX) || whole < Wide(INT64_MIN)) return std::nullopt;
  return static_cast<int64_t>(whole);
}

// Going through the text avoids rounding the integer and its power of ten to doubles separately
// before dividing.
double ToDouble(const Dec& a) { return std::strtod(Format(a).c_str(), nullptr); }

}  // namespace orvo::db::tsql::exact
