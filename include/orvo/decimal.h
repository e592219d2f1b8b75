// orvo/decimal.h: an exact decimal number of up to 38 digits.
//
// A Decimal is an unscaled 128-bit integer and a scale (digits after the point, 0 to 38), the
// range of the database's decimal(38, s). It keeps its scale: 2.50 and 2.5 are equal but print
// differently. No operation goes through binary floating point unless asked (ToDouble).
//
// Thread safety: a value type.
#ifndef ORVO_DECIMAL_H_
#define ORVO_DECIMAL_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvo/export.h"

namespace orvo {

class ORVO_API Decimal {
 public:
  static constexpr int kMaxPrecision = 38;

  Decimal() = default;                    // 0 with scale 0
  Decimal(__int128 unscaled, int scale);  // throws Error(overflow) beyond 38 digits or scale
  static Decimal FromInt(int64_t value) { return Decimal(value, 0); }

  // Reads "[-+]digits[.digits]" with an optional exponent ("1.5E3"); surrounding spaces are
  // allowed. Returns nothing for any other text or beyond 38 digits.
  static std::optional<Decimal> Parse(std::string_view text);
  // The exact decimal value of a double, rounded half-even to at most 15 significant digits.
  static Decimal FromDouble(double value);

  __int128 unscaled() const { return unscaled_; }
  int scale() const { return scale_; }
  bool is_negative() const { return unscaled_ < 0; }
  bool is_zero() const { return unscaled_ == 0; }
  // The number of significant digits of the unscaled value (at least 1).
  int digits() const;

  // "-12.500": every digit of the scale, "-" when negative, "0." before a fraction.
  std::string ToString() const;
  double ToDouble() const;
  // Rounded half-even to a whole number; throws Error(overflow) outside int64.
  int64_t RoundToInt64() const;

  // The value at another scale: rounding half away from zero when the scale shrinks (as the
  // database rounds on assignment), or truncating toward zero when truncate is set.
  // Throws Error(overflow) when the result needs more than 38 digits.
  Decimal Rescale(int new_scale, bool truncate = false) const;

  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
  friend bool operator==(const Decimal& a, const Decimal& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }

 private:
  __int128 unscaled_ = 0;
  int scale_ = 0;
};

ORVO_API std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

}  // namespace orvo

#endif  // ORVO_DECIMAL_H_
