// Decimal, integer and float functions of translated statements. See functions.h.
#include <strings.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/db/tsql/functions_internal.h"
#include "platform/db/tsql/messages.h"

namespace orvo::db::tsql::fn {
namespace {

// Turns SQL arguments into exact decimals, 64-bit integers or doubles, computes on them, and hands
// a result or an error text back through the sqlite3_context. The callbacks share one shape: a
// NULL operand gives NULL before anything is read, and a reader that returns false has already set
// the error, so the callback just returns. Integer arithmetic and conversions to an integer end in
// ResultInt, which applies the range of the target width. kFunctions ties the callbacks to SQL
// names and argument counts, and RegisterNumericFunctions registers that table, then
// orvo_dec_eval. Nothing is kept between calls.
template <Status (*Op)(const Dec&, const Dec&, int, int, Dec*)>
void DecBinary(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 2)) return sqlite3_result_null(ctx);
  Dec a, b, r;
  // The short circuit stops at the first operand that does not read, so one call reports one
  // error.
  if (!ReadDec(ctx, argv[0], &a) || !ReadDec(ctx, argv[1], &b)) return;
  ResultStatus(ctx, Op(a, b, sqlite3_value_int(argv[2]), sqlite3_value_int(argv[3]), &r), r);
}

// Only the unscaled number changes sign and the scale stays: 12.50, held as 1250 with scale 2,
// becomes -1250 with scale 2.
void DecNeg(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
  Dec a;
  if (!ReadDec(ctx, argv[0], &a)) return;
  a.unscaled = -a.unscaled;
  ResultDec(ctx, a);
}

void DecCast(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
  Dec a;
  if (!ReadDec(ctx, argv[0], &a)) return;
  // The scale (argv[2]) is applied before the precision (argv[1]) is tested, because a larger
  // scale uses up digits: 123.4 at scale 3 is 123.400, six digits, too many for precision 5.
  Dec r = exact::Rescale(a, sqlite3_value_int(argv[2]));
  if (!exact::Fits(r, sqlite3_value_int(argv[1]))) {
    return sqlite3_result_error(ctx, kOverflowToNumeric, -1);
  }
  ResultDec(ctx, r);
}

void DecCmp(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 2)) return sqlite3_result_null(ctx);
  Dec a, b;
  if (!ReadDec(ctx, argv[0], &a) || !ReadDec(ctx, argv[1], &b)) return;
  sqlite3_result_int(ctx, exact::Compare(a, b));
}

void DecCeiling(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
  Dec a;
  if (!ReadDec(ctx, argv[0], &a)) return;
  ResultDec(ctx, exact::Ceiling(a, sqlite3_value_int(argv[1])));
}

void DecRound(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // The value, the digits and the flag can each make the result NULL; the last two arguments are
  // not tested.
  if (AnyNull(argc, argv, 3)) return sqlite3_result_null(ctx);
  Dec a, r;
  if (!ReadDec(ctx, argv[0], &a)) return;
  // The flag is read as 64 bits because sqlite3_value_int keeps the low 32 bits, which would turn
  // 4294967296 into 0.
  const Status st = exact::Round(a, sqlite3_value_int(argv[1]), sqlite3_value_int64(argv[2]) != 0,
                                 sqlite3_value_int(argv[3]), sqlite3_value_int(argv[4]), &r);
  ResultStatus(ctx, st, r);
}

// The 8-bit type is unsigned (0 to 255), so -1 fails there but passes at 16 bits. A width not
// listed, 64 included, accepts the whole int64_t range.
bool InRange(int64_t v, int bits) {
  switch (bits) {
    case 8:
      return v >= 0 && v <= 255;
    case 16:
      return v >= INT16_MIN && v <= INT16_MAX;
    case 32:
      return v >= INT32_MIN && v <= INT32_MAX;
    default:
      return true;
  }
}

const char* OverflowText(int bits) {
  switch (bits) {
    case 8:
      return kOverflowTinyInt;
    case 16:
      return kOverflowSmallInt;
    case 32:
      return kOverflowInt;
    default:
      return kOverflowBigInt;
  }
}

// Catches results that fit 64 bits but not the requested width: 200 + 100 at 8 bits is 300, which
// gives the tinyint error.
void ResultInt(sqlite3_context* ctx, int64_t v, int bits) {
  if (!InRange(v, bits)) return sqlite3_result_error(ctx, OverflowText(bits), -1);
  sqlite3_result_int64(ctx, v);
}

// Computes in 64 bits whatever the width, then narrows. 2147483647 + 1 at 32 bits gives 2147483648
// without a 64-bit overflow, and ResultInt refuses it afterwards.
template <int kOp>
void IntBinary(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 2)) return sqlite3_result_null(ctx);
  const int64_t a = sqlite3_value_int64(argv[0]), b = sqlite3_value_int64(argv[1]);
  const int bits = sqlite3_value_int(argv[2]);
  int64_t r = 0;
  bool overflow = false;
  switch (kOp) {
    case '+':
      overflow = __builtin_add_overflow(a, b, &r);
      break;
    case '-':
      overflow = __builtin_sub_overflow(a, b, &r);
      break;
    case '*':
      overflow = __builtin_mul_overflow(a, b, &r);
      break;
    default:
      // Must come before the division, since dividing an integer by zero is undefined in C++.
      if (b == 0) return sqlite3_result_error(ctx, kDivideByZero, -1);
      // The quotient would be 2^63, one more than int64_t holds, and C++ leaves both / and %
      // undefined here. Division therefore reports overflow, while the remainder is simply 0.
      if (a == INT64_MIN && b == -1) {
        overflow = kOp == '/';
        r = 0;
      } else {
        // C++ truncates toward zero and the remainder takes the sign of the dividend: -7 / 2 is -3
        // and -7 % 2 is -1.
        r = kOp == '/' ? a / b : a % b;
      }
  }
  // Tested before ResultInt, because r then holds a wrapped value that could happen to lie in
  // range.
  if (overflow) return sqlite3_result_error(ctx, OverflowText(bits), -1);
  ResultInt(ctx, r, bits);
}

// Rounds through a decimal of 19 digits, as many as the largest int64_t has, then checks the width
// in argv[3]. Rounding 255 to -1 digits gives 260, an overflow at 8 bits.
void IntRound(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 3)) return sqlite3_result_null(ctx);
  Dec r;
  const Status st =
      exact::Round(exact::FromInt(sqlite3_value_int64(argv[0])), sqlite3_value_int(argv[1]),
                   sqlite3_value_int64(argv[2]) != 0, 19, 0, &r);
  std::optional<int64_t> v = exact::ToInt64(r);
  if (st != Status::kOk || !v)
    return sqlite3_result_error(ctx, OverflowText(sqlite3_value_int(argv[3])), -1);
  ResultInt(ctx, *v, sqlite3_value_int(argv[3]));
}

const char* IntName(int bits) {
  return bits == 64 ? "bigint" : bits == 16 ? "smallint" : bits == 8 ? "tinyint" : "int";
}

// orvo_to_int(a, bits, from_text): text must spell an integer (from_text 1 for varchar, 2 for
// nvarchar, which the message names); numbers truncate toward zero.
void ToInt(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
  const int bits = sqlite3_value_int(argv[1]);
  sqlite3_value* v = argv[0];
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: {
      // An integer too large for a smaller integer type is SQL Server's error 220, which names
      // the value.
      const int64_t i = sqlite3_value_int64(v);
      // A value too large for 32 bits skips this branch and gets the general overflow text from
      // ResultInt.
      if ((bits == 16 || bits == 8) && !InRange(i, bits)) {
        const std::string msg = std::string(kOverflowForTypePrefix) + IntName(bits) +
                                ", value = " + std::to_string(i) + ".";
        return sqlite3_result_error(ctx, msg.c_str(), -1);
      }
      return ResultInt(ctx, i, bits);
    }
    case SQLITE_FLOAT: {
      const double d = std::trunc(sqlite3_value_double(v));
      // Written as a negated range so that NaN fails too. The bounds lie just inside int64_t,
      // since casting a double outside it is undefined.
      if (!(d >= -9.2e18 && d <= 9.2e18)) return sqlite3_result_error(ctx, OverflowText(bits), -1);
      return ResultInt(ctx, static_cast<int64_t>(d), bits);
    }
    default:
      break;
  }
  // Text and blobs arrive here; NULL, integers and floats have returned above.
  const std::string_view text = TextOf(v);
  const int text_kind = sqlite3_value_int(argv[2]);
  const bool from_text = text_kind != 0;
  std::optional<Dec> d = exact::Parse(text);
  if (from_text && d && d->scale != 0) d.reset();  // "7.5" is not an int to SQL Server
  // The exponent is looked for in the text itself, because the parsed number does not show how it
  // was spelled.
  if (from_text && d && text.find_first_of("eE") != std::string_view::npos) d.reset();
  if (!d) {
    std::string msg = std::string(kBadIntTextPrefix) + (text_kind == 2 ? "nvarchar" : "varchar") +
                      " value '" + std::string(text) + "' to data type " + IntName(bits) + ".";
    return sqlite3_result_error(ctx, msg.c_str(), -1);
  }
  // With from_text 0 a fraction such as 7.5 gets this far and is cut by the conversion.
  std::optional<int64_t> i = exact::ToInt64(*d);
  if (!i) return sqlite3_result_error(ctx, OverflowText(bits), -1);
  ResultInt(ctx, *i, bits);
}

// Text goes through ReadDec, so a bad number raises an error; sqlite3_value_double would quietly
// read 'abc' as 0.
bool ReadDouble(sqlite3_context* ctx, sqlite3_value* v, double* out) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      *out = sqlite3_value_double(v);
      return true;
    default: {
      Dec d;
      if (!ReadDec(ctx, v, &d)) return false;
      *out = exact::ToDouble(d);
      return true;
    }
  }
}

void ToFloat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
  double d;
  if (ReadDouble(ctx, argv[0], &d)) sqlite3_result_double(ctx, d);
}

void ToBit(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
  Dec d;
  // The two words are tried first because ReadDec expects a number.
  if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
    std::string_view t = TextOf(argv[0]);
    // SQL Server reads 'TRUE' and 'FALSE' as bits.
    if (t.size() == 4 && strncasecmp(t.data(), "true", 4) == 0) return sqlite3_result_int(ctx, 1);
    if (t.size() == 5 && strncasecmp(t.data(), "false", 5) == 0) return sqlite3_result_int(ctx, 0);
  }
  if (!ReadDec(ctx, argv[0], &d)) return;
  // The unscaled number is tested, so 0.5 (unscaled 5) gives 1 and is not truncated to 0.
  sqlite3_result_int(ctx, d.unscaled != 0 ? 1 : 0);
}

void FloatDiv(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 2)) return sqlite3_result_null(ctx);
  double a, b;
  if (!ReadDouble(ctx, argv[0], &a) || !ReadDouble(ctx, argv[1], &b)) return;
  // Floating-point division would otherwise return an infinity or NaN instead of an error; the
  // test also matches -0.0.
  if (b == 0) return sqlite3_result_error(ctx, kDivideByZero, -1);
  sqlite3_result_double(ctx, a / b);
}

void FloatCeiling(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 1)) return sqlite3_result_null(ctx);
  double a;
  if (ReadDouble(ctx, argv[0], &a)) sqlite3_result_double(ctx, std::ceil(a));
}

// Shifts the wanted digit to the units place, rounds, and shifts back. With digits -2, 1260
// becomes 12.6, then 13, then 1300.
void FloatRound(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, 3)) return sqlite3_result_null(ctx);
  double a;
  if (!ReadDouble(ctx, argv[0], &a)) return;
  const int digits = sqlite3_value_int(argv[1]);
  const double f = std::pow(10.0, digits);
  const double scaled = a * f;
  // A non-zero flag cuts the rest off, while std::round takes halves away from zero: 2.5 gives 2
  // or 3.
  const double r = sqlite3_value_int64(argv[2]) != 0 ? std::trunc(scaled) : std::round(scaled);
  sqlite3_result_double(ctx, r / f);
}

// The number is the argument count and has to cover the highest argv index its callback reads:
// DecRound uses argv[4], hence 5.
constexpr FunctionDef kFunctions[] = {
    {"orvo_dec_add", 4, true, DecBinary<exact::Add>},
    {"orvo_dec_sub", 4, true, DecBinary<exact::Subtract>},
    {"orvo_dec_mul", 4, true, DecBinary<exact::Multiply>},
    {"orvo_dec_div", 4, true, DecBinary<exact::Divide>},
    {"orvo_dec_mod", 4, true, DecBinary<exact::Modulo>},
    {"orvo_dec_neg", 1, true, DecNeg},
    {"orvo_dec_cast", 3, true, DecCast},
    {"orvo_dec_cmp", 2, true, DecCmp},
    {"orvo_dec_ceiling", 2, true, DecCeiling},
    {"orvo_dec_round", 5, true, DecRound},
    {"orvo_int_add", 3, true, IntBinary<'+'>},
    {"orvo_int_sub", 3, true, IntBinary<'-'>},
    {"orvo_int_mul", 3, true, IntBinary<'*'>},
    {"orvo_int_div", 3, true, IntBinary<'/'>},
    {"orvo_int_mod", 3, true, IntBinary<'%'>},
    {"orvo_int_round", 4, true, IntRound},
    {"orvo_to_int", 3, true, ToInt},
    {"orvo_to_float", 1, true, ToFloat},
    {"orvo_to_bit", 1, true, ToBit},
    {"orvo_float_div", 2, true, FloatDiv},
    {"orvo_float_ceiling", 1, true, FloatCeiling},
    {"orvo_float_round", 3, true, FloatRound},
};

}  // namespace

int RegisterNumericFunctions(sqlite3* db) {
  // A failure here is returned at once, and orvo_dec_eval is then not registered.
  const int rc = Register(db, kFunctions, std::size(kFunctions));
  return rc == SQLITE_OK ? RegisterDecEval(db) : rc;
}

}  // namespace orvo::db::tsql::fn
