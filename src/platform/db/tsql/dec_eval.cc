// orvo_dec_eval: a decimal expression in one call, on 128-bit scaled integers. See
// dec_program.h for the program and functions_numeric.cc for the one-operation functions whose
// answers it gives.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/db/tsql/functions_internal.h"
#include "platform/db/tsql/messages.h"
#ifndef ORVO_TSQL_EXTENSION
#include "platform/db/tsql/dec_program.h"
#endif

namespace orvo::db::tsql::fn {
namespace {

using i128 = __int128;

constexpr int kMaxDigits = 38;

struct PowerTable {
  i128 p[kMaxDigits + 1];
  constexpr PowerTable() : p() {
    p[0] = 1;
    for (int i = 1; i <= kMaxDigits; ++i) p[i] = p[i - 1] * 10;
  }
};
constexpr PowerTable kPowers;

constexpr const i128* Powers() { return kPowers.p; }

// A decimal value: a 128-bit unscaled integer, or (rarely, beyond 38 digits) the wide form.
// Trivial, so that the evaluator's scratch values cost nothing until they are written; Num{} is
// the value 0 at scale 0.
struct Num {
  i128 v;
  const Dec* w;  // when wide: kept by the call's pool (t_wide)
  int16_t scale;
  int16_t raw_arg;  // > 0: the value is argument raw_arg, unchanged (a CASE branch passes it on)
  bool null;
  bool wide;
  bool unread;  // that argument is not read as a number yet (only when it is used)
};
static_assert(std::is_trivial_v<Num>);

Dec ToDec(const Num& n) {
  if (n.wide) return *n.w;
  const bool neg = n.v < 0;
  const unsigned __int128 u =
      neg ? -static_cast<unsigned __int128>(n.v) : static_cast<unsigned __int128>(n.v);
  exact::Wide w = exact::Wide(static_cast<uint64_t>(u >> 64)) << 64;
  w += static_cast<uint64_t>(u);
  return Dec{neg ? exact::Wide(-w) : w, n.scale};
}

// Wide values of the current call (they are rare: beyond 38 digits); emptied at each call.
thread_local std::deque<Dec> t_wide;

Num FromDec(const Dec& d, std::deque<Dec>& pool = t_wide) {
  Num n{};
  n.scale = static_cast<int16_t>(d.scale);
  static const exact::Wide limit = exact::Wide(1) << 126;
  if (abs(d.unscaled) >= limit) {
    n.wide = true;
    n.w = &pool.emplace_back(d);
    return n;
  }
  const exact::Wide m = abs(d.unscaled);
  const unsigned __int128 u = static_cast<unsigned __int128>(static_cast<uint64_t>(m >> 64)) << 64 |
                              static_cast<uint64_t>(m & UINT64_MAX);
  n.v = d.unscaled < 0 ? -static_cast<i128>(u) : static_cast<i128>(u);
  return n;
}

Num Narrow(i128 v, int scale) {
  Num n{};
  n.v = v;
  n.scale = static_cast<int16_t>(scale);
  return n;
}

// v * 10^k; false on overflow.
[[gnu::always_inline]] inline bool ScaleUp(i128 v, int k, i128* out) {
  if (k == 0) {
    *out = v;
    return true;
  }
  if (k > kMaxDigits) return v == 0 ? (*out = 0, true) : false;
  if (k <= 18 && v >= INT64_MIN && v <= INT64_MAX) {
    // A 64-bit value times at most 10^18 cannot leave 128 bits.
    *out = static_cast<i128>(static_cast<int64_t>(v)) * static_cast<int64_t>(Powers()[k]);
    return true;
  }
  return !__builtin_mul_overflow(v, Powers()[k], out);
}

// v / 10^k, rounded half away from zero or cut toward zero.
i128 ScaleDown(i128 v, int k, bool truncate) {
  if (k > kMaxDigits) return 0;  // |v| < 2^127 < 10^39 / 2
  if (k <= 18 && v >= INT64_MIN && v <= INT64_MAX) {
    // 64-bit division where it suffices.
    const int64_t n = static_cast<int64_t>(v), d = static_cast<int64_t>(Powers()[k]);
    int64_t q = n / d;
    const int64_t r = n % d;
    if (!truncate && r != 0) {
      const int64_t ar = r < 0 ? -r : r;
      if (ar >= d - ar) q += n < 0 ? -1 : 1;
    }
    return q;
  }
  const i128 d = Powers()[k];
  i128 q = v / d;
  const i128 r = v % d;
  if (!truncate && r != 0) {
    const i128 ar = r < 0 ? -r : r;
    if (ar >= d - ar) q += v < 0 ? -1 : 1;
  }
  return q;
}

// The value at `scale`; false when it does not fit in 128 bits.
[[gnu::always_inline]] inline bool Rescale(const Num& a, int scale, bool truncate, i128* out) {
  if (scale >= a.scale) return ScaleUp(a.v, scale - a.scale, out);
  *out = ScaleDown(a.v, a.scale - scale, truncate);
  return true;
}

[[gnu::always_inline]] inline bool Fits(i128 v, int precision) {
  if (precision > kMaxDigits) return true;
  const i128 p = Powers()[precision];
  return v < p && v > -p;
}

Status Finish(i128 v, int precision, int scale, Num* out) {
  if (!Fits(v, precision)) return Status::kOverflow;
  *out = Narrow(v, scale);
  return Status::kOk;
}

Status Slow(Status (*op)(const Dec&, const Dec&, int, int, Dec*), const Num& a, const Num& b, int p,
            int s, Num* out) {
  Dec r;
  const Status st = op(ToDec(a), ToDec(b), p, s, &r);
  if (st == Status::kOk) *out = FromDec(r);
  return st;
}

Status Binary(char op, const Num& a, const Num& b, int p, int s, Num* out) {
  auto slow = [&](Status (*f)(const Dec&, const Dec&, int, int, Dec*)) {
    return Slow(f, a, b, p, s, out);
  };
  switch (op) {
    case '+':
    case '-': {
      auto* f = op == '+' ? exact::Add : exact::Subtract;
      if (a.wide || b.wide) return slow(f);
      const int common = std::max(a.scale, b.scale);
      i128 x, y, sum;
      if (!ScaleUp(a.v, common - a.scale, &x) || !ScaleUp(b.v, common - b.scale, &y))
        return slow(f);
      if (op == '+' ? __builtin_add_overflow(x, y, &sum) : __builtin_sub_overflow(x, y, &sum))
        return slow(f);
      i128 r;
      if (!Rescale(Narrow(sum, common), s, false, &r)) return slow(f);
      return Finish(r, p, s, out);
    }
    case '*': {
      i128 prod, r;
      if (a.wide || b.wide || __builtin_mul_overflow(a.v, b.v, &prod) ||
          !Rescale(Narrow(prod, a.scale + b.scale), s, false, &r)) {
        return slow(exact::Multiply);
      }
      return Finish(r, p, s, out);
    }
    default: {
      if (!b.wide && b.v == 0) return Status::kDivideByZero;
      if (a.wide || b.wide) return slow(exact::Divide);
      // a/b at scale s: a * 10^(s - sa + sb) / b, cut toward zero.
      const int e = s - a.scale + b.scale;
      i128 q;
      auto cut = [](i128 x, i128 y) -> i128 {
        if (x >= INT64_MIN && x <= INT64_MAX && y >= INT64_MIN && y <= INT64_MAX &&
            !(x == INT64_MIN && y == -1)) {
          return static_cast<int64_t>(x) / static_cast<int64_t>(y);
        }
        return x / y;
      };
      if (e >= 0) {
        i128 num;
        if (!ScaleUp(a.v, e, &num)) return slow(exact::Divide);
        q = cut(num, b.v);
      } else {
        i128 den;
        if (!ScaleUp(b.v, -e, &den)) return slow(exact::Divide);
        q = cut(a.v, den);
      }
      return Finish(q, p, s, out);
    }
  }
}

int Compare(const Num& a, const Num& b) {
  if (!a.wide && !b.wide) {
    const int common = std::max(a.scale, b.scale);
    i128 x, y;
    if (ScaleUp(a.v, common - a.scale, &x) && ScaleUp(b.v, common - b.scale, &y))
      return x < y ? -1 : x > y ? 1 : 0;
  }
  return exact::Compare(ToDec(a), ToDec(b));
}

// The value of the eight ASCII digits at p; false when any of them is not a digit.
bool EightDigits(const char* p, uint64_t* value) {
  uint64_t c;
  std::memcpy(&c, p, sizeof c);
  if constexpr (std::endian::native == std::endian::big) c = __builtin_bswap64(c);
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0, kZeros = 0x3030303030303030;
  // Each byte 0x30 to 0x39: its high half 3, and still 3 after adding 6.
  if ((c & kHigh) != kZeros || ((c + 0x0606060606060606) & kHigh) != kZeros) return false;
  c -= kZeros;
  c = c * 10 + (c >> 8);  // pairs of digits
  *value = ((c & 0x000000FF000000FF) * (100 + (1000000ULL << 32)) +
            ((c >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32))) >>
           32;
  return true;
}

// The digits from p up to the first non-digit, added to narrow (while they fit 18 digits) and
// then to v; `digits` counts them all. Eight at a time where they fit.
inline const char* TakeDigits(const char* p, const char* end, uint64_t& narrow, i128& v,
                              int& digits) {
  uint64_t eight;
  while (end - p >= 8 && digits <= 10 && EightDigits(p, &eight)) {
    narrow = narrow * 100000000 + eight;
    digits += 8;
    p += 8;
  }
  for (; p != end && static_cast<unsigned>(*p - '0') <= 9; ++p) {
    const auto d = static_cast<unsigned>(*p - '0');
    if (digits < 18) {
      narrow = narrow * 10 + d;
    } else if (digits < kMaxDigits) {
      if (digits == 18) v = static_cast<i128>(narrow);
      v = v * 10 + d;
    }
    ++digits;
  }
  return p;
}

// The stored form "-digits[.digits]" of at most 38 digits, read directly; anything else goes
// to the general reader.
bool ParseFast(std::string_view t, Num* out) {
  const char* p = t.data();
  const char* const end = p + t.size();
  const bool neg = p != end && *p == '-';
  if (neg) ++p;
  // 64-bit digits first: the stored values seldom have more than 18.
  uint64_t narrow = 0;
  i128 v = 0;
  int digits = 0;
  const char* const whole = p;
  p = TakeDigits(p, end, narrow, v, digits);
  if (p == whole) return false;
  int scale = 0;
  if (p != end) {
    if (*p != '.') return false;
    const char* const fraction = ++p;
    p = TakeDigits(p, end, narrow, v, digits);
    scale = static_cast<int>(p - fraction);
    if (scale == 0 || p != end) return false;
  }
  if (digits > kMaxDigits) return false;
  if (digits <= 18) v = static_cast<i128>(narrow);
  *out = Narrow(neg ? -v : v, scale);
  return true;
}

// Reads an argument as ReadDec does; false with the error set.
// Argument `v` as a number; false with the failure's message in `*error`.
bool ReadArg(sqlite3_value* v, Num* out, const char** error) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      *out = Narrow(sqlite3_value_int64(v), 0);
      return true;
    case SQLITE_FLOAT:
      break;
    default:
      if (ParseFast(TextOf(v), out)) return true;
  }
  Dec d;
  if ((*error = ReadDecOrError(v, &d)) != nullptr) return false;
  *out = FromDec(d);
  return true;
}

// The numbers that short argument texts read as, lately: the calls of one row read the same
// columns again (each computed column of a list is a call of its own), so each value is read
// from its text about once a row. A text of up to 16 bytes is its own key (its length and its
// bytes as two words), so a hit is exact. One per connection; a connection runs on one thread
// at a time.
class ReadMemory {
 public:
  // The number `text` reads as, when it is remembered.
  bool Find(std::string_view text, Num* out) const {
    if (text.size() > 16 || text.empty()) return false;
    const Key k = KeyOf(text);
    const Entry& e = entries_[Place(k)];
    if (e.key.length != k.length || e.key.head != k.head || e.key.tail != k.tail) return false;
    *out = e.value;
    return true;
  }
  void Keep(std::string_view text, const Num& value) {
    if (text.size() > 16 || text.empty() || value.wide) return;
    const Key k = KeyOf(text);
    Entry& e = entries_[Place(k)];
    e.key = k;
    e.value = value;
  }

 private:
  struct Key {
    uint64_t head = 0, tail = 0;
    size_t length = 0;  // 0: none
  };
  // The first and the last eight bytes (overlapping, or zero-filled below eight).
  static Key KeyOf(std::string_view text) {
    Key k;
    k.length = text.size();
    if (text.size() >= 8) {
      std::memcpy(&k.head, text.data(), 8);
      std::memcpy(&k.tail, text.data() + text.size() - 8, 8);
    } else {
      std::memcpy(&k.head, text.data(), text.size());
    }
    return k;
  }
  static size_t Place(const Key& k) {
    return static_cast<size_t>(((k.head ^ (k.tail * 31) ^ k.length) * 0x9E3779B97F4A7C15ULL) >>
                               (64 - kBits));
  }
  static constexpr int kBits = 4;
  struct Entry {
    Key key;
    Num value{};
  };
  Entry entries_[1 << kBits];
};

// The compiled program: nodes in prefix order.
struct Node {
  char op = 0;  // a k + - * / n c C R q and the comparisons = # < > l g
  int precision = 0, scale = 0, digits = 0, count = 0;
  bool truncate = false, has_else = false;
  int arg = 0;  // 'a': argument index (1-based)
  Num constant{};
  std::vector<int> kids;
  // An operation's operands, as the evaluator needs them: each one's kind ('a' a column, 'k' a
  // constant, 0 computed), its node and, for a column, its argument.
  struct Operand {
    char kind = 0;
    int node = 0, arg = 0;
  };
  int arity = 0;
  Operand operands[2];
  // A node that several others read (in the programs of a row's columns, merged): its place
  // among the row's remembered values, or -1.
  int memo = -1;
};

struct Program {
  std::deque<Dec> wide_constants;
  std::vector<Node> nodes;
  int root = 0;
  bool ok = true;
};

class Compiler {
 public:
  explicit Compiler(std::string_view text) : t_(text) {}
  Program Run() {
    Program p;
    p.root = Expr(p);
    if (pos_ < t_.size()) p.ok = false;
    for (Node& n : p.nodes) {
      if (n.op == 'a' || n.op == 'k' || n.op == 'q' || n.kids.size() > 2) continue;
      n.arity = static_cast<int>(n.kids.size());
      for (int i = 0; i < n.arity; ++i) {
        const Node& k = p.nodes[static_cast<size_t>(n.kids[static_cast<size_t>(i)])];
        n.operands[i] = {k.op == 'a' || k.op == 'k' ? k.op : char{0},
                         n.kids[static_cast<size_t>(i)], k.arg};
      }
    }
    return p;
  }

 private:
  std::string_view Token() {
    while (pos_ < t_.size() && t_[pos_] == ' ') ++pos_;
    const size_t start = pos_;
    while (pos_ < t_.size() && t_[pos_] != ' ') ++pos_;
    return t_.substr(start, pos_ - start);
  }
  int Int(Program& p) {
    const std::string tok(Token());
    if (tok.empty()) p.ok = false;
    return std::atoi(tok.c_str());
  }
  int Expr(Program& p) {
    const std::string_view tok = Token();
    if (tok.empty() || !p.ok) {
      p.ok = false;
      return 0;
    }
    Node n;
    n.op = tok[0];
    int arity = 0;
    switch (n.op) {
      case 'a':
        n.arg = std::atoi(std::string(tok.substr(1)).c_str());
        break;
      case 'k': {
        auto d = exact::Parse(tok.substr(1));
        if (!d) p.ok = false;
        if (d) n.constant = FromDec(*d, p.wide_constants);
        break;
      }
      case '+':
      case '-':
      case '*':
      case '/':
        n.precision = Int(p);
        n.scale = Int(p);
        arity = 2;
        break;
      case 'n':
        arity = 1;
        break;
      case 'c':
        n.precision = Int(p);
        n.scale = Int(p);
        arity = 1;
        break;
      case 'C':
        n.scale = Int(p);
        arity = 1;
        break;
      case 'R':
        n.digits = Int(p);
        n.truncate = Int(p) != 0;
        n.precision = Int(p);
        n.scale = Int(p);
        arity = 1;
        break;
      case '=':
      case '#':
      case '<':
      case '>':
      case 'l':
      case 'g':
        arity = 2;
        break;
      case 'q': {
        n.count = Int(p);
        for (int i = 0; i < 2 * n.count && p.ok; ++i) n.kids.push_back(Expr(p));
        const std::string_view tail = Token();
        n.has_else = tail == "e";
        if (n.has_else) {
          n.kids.push_back(Expr(p));
        } else if (tail != "x") {
          p.ok = false;
        }
        break;
      }
      default:
        p.ok = false;
    }
    for (int i = 0; i < arity && p.ok; ++i) n.kids.push_back(Expr(p));
    p.nodes.push_back(std::move(n));
    return static_cast<int>(p.nodes.size()) - 1;
  }

  std::string_view t_;
  size_t pos_ = 0;
};

class Evaluator {
 public:
  // argv[1..argc) are the arguments (argv[0], the program, is not read).
  Evaluator(const Program& p, int argc, sqlite3_value** argv, ReadMemory* memory)
      : p_(p), argc_(argc), argv_(argv), memory_(memory) {}

  // The message of the failure after Eval gave false.
  const char* error() const { return error_; }

  // False on a failure (error()).
  bool Eval(int index, Num* out) {
    const Node& n = p_.nodes[static_cast<size_t>(index)];
    if (n.memo < 0) return EvalNode(n, out);
    const uint64_t bit = uint64_t{1} << n.memo;
    if ((memo_valid_ & bit) != 0) {
      *out = memo_[n.memo];
      return true;
    }
    if (!EvalNode(n, out)) return false;
    memo_[n.memo] = *out;
    memo_valid_ |= bit;
    return true;
  }

  // At most this many nodes are remembered.
  static constexpr int kMemo = 64;

 private:
  bool EvalNode(const Node& n, Num* out) {
    const Node* const nodes = p_.nodes.data();
    switch (n.op) {
      case 'a':
        return Arg(n.arg, out);
      case 'k':
        *out = n.constant;
        return true;
      case 'q':
        return Case(n, out);
      default:
        break;
    }
    // An operation: its computed operands first (SQLite evaluates a function's arguments before
    // the function), then NULL if any operand is NULL, then its columns read in order.
    Num v[2];
    const int arity = n.arity;
    const Node::Operand* const o = n.operands;
    for (int i = 0; i < arity; ++i) {
      if (o[i].kind == 0 && !Eval(o[i].node, &v[i])) return false;
    }
    for (int i = 0; i < arity; ++i) {
      const bool null = o[i].kind == 'a'   ? IsNullArg(o[i].arg)
                        : o[i].kind == 'k' ? false
                                           : v[i].null;
      if (null) {
        *out = Num{};
        out->null = true;
        return true;
      }
    }
    for (int i = 0; i < arity; ++i) {
      if (o[i].kind == 'a') {
        if (!Read(o[i].arg, &v[i])) return false;
      } else if (o[i].kind == 'k') {
        v[i] = nodes[o[i].node].constant;
      } else if (v[i].unread && !Read(v[i].raw_arg, &v[i])) {
        return false;
      }
    }
    return Apply(n, v, out);
  }

  // The storage class of argument i, asked of SQLite once a call.
  int TypeOf(int i) {
    if (i >= kSmall) return sqlite3_value_type(argv_[i]);
    if ((typed_ & (1u << i)) == 0) {
      types_[i] = static_cast<uint8_t>(sqlite3_value_type(argv_[i]));
      typed_ |= 1u << i;
    }
    return types_[i];
  }

  bool IsNullArg(int i) { return i < 1 || i >= argc_ || TypeOf(i) == SQLITE_NULL; }

  // Argument i as it stands, read as a number only where an operation uses it.
  bool Arg(int i, Num* out) {
    if (i < 1 || i >= argc_) {
      error_ = "orvo_dec_eval: no such argument";
      return false;
    }
    *out = Num{};
    out->raw_arg = static_cast<int16_t>(i);
    out->null = TypeOf(i) == SQLITE_NULL;
    out->unread = !out->null;
    return true;
  }

  // Argument i as a number, read from its text once a call.
  bool Read(int i, Num* out) {
    Num* value;
    if (i < kSmall) {
      value = &small_[i];
      if ((read_ & (1u << i)) == 0) {
        if (!Load(i, value)) return false;
        read_ |= 1u << i;
      }
    } else {
      if (big_.empty()) big_.resize(static_cast<size_t>(argc_));
      Slot& s = big_[static_cast<size_t>(i)];
      if (!s.read) {
        if (!Load(i, &s.value)) return false;
        s.read = true;
      }
      value = &s.value;
    }
    *out = *value;
    out->raw_arg = static_cast<int16_t>(i);
    out->unread = false;
    return true;
  }

  bool Load(int i, Num* value) {
    switch (TypeOf(i)) {
      case SQLITE_NULL:
        *value = Num{};
        value->null = true;
        return true;
      case SQLITE_INTEGER:
        *value = Narrow(sqlite3_value_int64(argv_[i]), 0);
        return true;
      case SQLITE_TEXT: {
        const std::string_view text = TextOf(argv_[i]);
        if (memory_ != nullptr && memory_->Find(text, value)) return true;
        if (ParseFast(text, value)) {
          if (memory_ != nullptr) memory_->Keep(text, *value);
          return true;
        }
        break;
      }
      default:
        break;
    }
    return ReadArg(argv_[i], value, &error_);
  }

  bool Case(const Node& n, Num* out) {
    for (int w = 0; w < n.count; ++w) {
      Num c;
      if (!Eval(n.kids[static_cast<size_t>(2 * w)], &c)) return false;
      if (!c.null && c.v != 0) return Eval(n.kids[static_cast<size_t>(2 * w + 1)], out);
    }
    if (n.has_else) return Eval(n.kids.back(), out);
    *out = Num{};
    out->null = true;
    return true;
  }

  bool Fail(Status st) {
    error_ = st == Status::kDivideByZero ? kDivideByZero : kOverflowNumeric;
    return false;
  }

  bool Apply(const Node& n, const Num* v, Num* out) {
    switch (n.op) {
      case '+':
      case '-':
      case '*':
      case '/': {
        const Status st = Binary(n.op, v[0], v[1], n.precision, n.scale, out);
        return st == Status::kOk ? true : Fail(st);
      }
      case 'n':
        *out = v[0];
        out->raw_arg = 0;
        if (out->wide) {
          out->w = &t_wide.emplace_back(Dec{-out->w->unscaled, out->w->scale});
        } else {
          out->v = -out->v;
        }
        return true;
      case 'c': {
        i128 r;
        if (!v[0].wide && Rescale(v[0], n.scale, false, &r)) {
          if (!Fits(r, n.precision)) break;
          *out = Narrow(r, n.scale);
          return true;
        }
        const Dec d = exact::Rescale(ToDec(v[0]), n.scale);
        if (!exact::Fits(d, n.precision)) break;
        *out = FromDec(d);
        return true;
      }
      case 'C': {
        if (!v[0].wide) {
          i128 whole = ScaleDown(v[0].v, v[0].scale, true), back, r;
          if (ScaleUp(whole, v[0].scale, &back)) {
            if (back < v[0].v) ++whole;
            if (ScaleUp(whole, n.scale, &r)) {
              *out = Narrow(r, n.scale);
              return true;
            }
          }
        }
        *out = FromDec(exact::Ceiling(ToDec(v[0]), n.scale));
        return true;
      }
      case 'R': {
        const Num& a = v[0];
        if (!a.wide && n.digits >= 0) {
          i128 r = a.v, scaled;
          bool ok = true;
          if (n.digits < a.scale) {
            ok = ScaleUp(ScaleDown(a.v, a.scale - n.digits, n.truncate), a.scale - n.digits, &r);
          }
          if (ok && Rescale(Narrow(r, a.scale), n.scale, false, &scaled)) {
            if (!Fits(scaled, n.precision)) return Fail(Status::kOverflow);
            *out = Narrow(scaled, n.scale);
            return true;
          }
        }
        Dec r;
        const Status st = exact::Round(ToDec(a), n.digits, n.truncate, n.precision, n.scale, &r);
        if (st != Status::kOk) return Fail(st);
        *out = FromDec(r);
        return true;
      }
      default: {
        const int c = Compare(v[0], v[1]);
        bool r = false;
        switch (n.op) {
          case '=':
            r = c == 0;
            break;
          case '#':
            r = c != 0;
            break;
          case '<':
            r = c < 0;
            break;
          case '>':
            r = c > 0;
            break;
          case 'l':
            r = c <= 0;
            break;
          default:
            r = c >= 0;
        }
        *out = Narrow(r ? 1 : 0, 0);
        return true;
      }
    }
    // A conversion that does not fit.
    error_ = kOverflowToNumeric;
    return false;
  }

  struct Slot {
    bool read = false;
    Num value{};
  };
  const Program& p_;
  int argc_;
  sqlite3_value** argv_;
  ReadMemory* memory_;
  const char* error_ = nullptr;
  // The arguments read so far: the first ones by a bit each (their values are not cleared
  // beforehand), any further ones in big_.
  static constexpr int kSmall = 32;
  uint32_t read_ = 0, typed_ = 0;
  uint64_t memo_valid_ = 0;
  Num memo_[kMemo];
  Num small_[kSmall];
  uint8_t types_[kSmall];
  std::vector<Slot> big_;
};

// The decimal digits of u, written backwards ending at `end`; returns where they begin.
char* DigitsBackward(unsigned __int128 u, char* end) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* p = end;
  // 128-bit division only for the digits beyond 64 bits: 19 at a time.
  while (u > UINT64_MAX) {
    constexpr uint64_t kChunk = 10000000000000000000ULL;  // 10^19
    uint64_t part = static_cast<uint64_t>(u % kChunk);
    u /= kChunk;
    for (int i = 0; i < 19; ++i, part /= 10) *--p = static_cast<char>('0' + part % 10);
  }
  uint64_t low = static_cast<uint64_t>(u);
  while (low >= 100) {
    const auto pair = static_cast<size_t>(low % 100) * 2;
    low /= 100;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  }
  if (low >= 10) {
    *--p = kPairs[low * 2 + 1];
    *--p = kPairs[low * 2];
  } else {
    *--p = static_cast<char>('0' + low);
  }
  return p;
}

// The text of a value that is not wide, into buf (96 bytes); returns its length.
size_t FormatNum(const Num& n, char* buf) {
  const bool neg = n.v < 0;
  const unsigned __int128 u =
      neg ? -static_cast<unsigned __int128>(n.v) : static_cast<unsigned __int128>(n.v);
  // The digits, then "[-]whole[.fraction]" with the fraction's leading zeros and a 0 before the
  // point when the whole part is empty.
  char digits[48];
  char* const digits_end = digits + sizeof digits;
  const char* first = DigitsBackward(u, digits_end);
  const auto count = static_cast<int>(digits_end - first);
  const int scale = n.scale;
  char* p = buf;
  if (neg) *p++ = '-';
  if (count > scale) {
    std::memcpy(p, first, static_cast<size_t>(count - scale));
    p += count - scale;
    first += count - scale;
  } else {
    *p++ = '0';
  }
  if (scale > 0) {
    *p++ = '.';
    const int zeros = scale - static_cast<int>(digits_end - first);
    std::memset(p, '0', static_cast<size_t>(zeros));
    p += zeros;
    std::memcpy(p, first, static_cast<size_t>(digits_end - first));
    p += digits_end - first;
  }
  return static_cast<size_t>(p - buf);
}

void ResultNum(sqlite3_context* ctx, const Num& n) {
  if (n.wide) return ResultDec(ctx, *n.w);
  char buf[96];
  sqlite3_result_text(ctx, buf, static_cast<int>(FormatNum(n, buf)), SQLITE_TRANSIENT);
}

void DeleteProgram(void* p) { delete static_cast<Program*>(p); }

#ifndef ORVO_TSQL_EXTENSION
// (The reader's computed columns are the embedded provider's; the extension has none.)
// The programs of a query's computed columns, merged into one: the statement columns that they
// read are its arguments, each once, and equal steps are one node.
class DecColumns final : public ComputedColumns {
 public:
  DecColumns(std::string sql, size_t visible, std::vector<int> places)
      : sql_(std::move(sql)), visible_(visible), places_(std::move(places)) {}

  // False when a program does not compile or the row would remember too many steps.
  bool Add(const DecColumn& column) {
    auto part = std::make_unique<Program>(Compiler(column.program).Run());
    if (!part->ok || part->nodes.empty()) return false;
    std::vector<int> args;  // the part's argument i as the merged one
    args.push_back(0);
    for (int statement_column : column.arguments) {
      auto it = std::find(columns_.begin(), columns_.end(), statement_column);
      if (it == columns_.end()) it = columns_.insert(columns_.end(), statement_column);
      args.push_back(static_cast<int>(it - columns_.begin()) + 1);
    }
    const int root = Append(*part, part->root, args);
    roots_.push_back(root);
    comparison_.push_back(std::strchr("=#<>lg", merged_.nodes[static_cast<size_t>(root)].op) !=
                          nullptr);
    parts_.push_back(std::move(part));
    return Remember();
  }

  const std::string& sql() const override { return sql_; }
  size_t visible() const override { return visible_; }
  const std::vector<int>& places() const override { return places_; }
  size_t count() const override { return roots_.size(); }

  bool Compute(sqlite3_stmt* stmt, Value* out, const char** error) const override {
    // argv[0] stands for the program, as in a call.
    constexpr size_t kArgs = 64;
    sqlite3_value* small[kArgs];
    std::vector<sqlite3_value*> big;
    sqlite3_value** argv = small;
    if (columns_.size() + 1 > kArgs) {
      big.resize(columns_.size() + 1);
      argv = big.data();
    }
    argv[0] = nullptr;
    for (size_t i = 0; i < columns_.size(); ++i) {
      argv[i + 1] = sqlite3_column_value(stmt, columns_[i]);
    }
    // One memory of read texts for each thread: a row's texts are read again in the next rows.
    thread_local ReadMemory memory;
    if (!t_wide.empty()) t_wide.clear();
    Evaluator e(merged_, static_cast<int>(columns_.size()) + 1, argv, &memory);
    for (size_t c = 0; c < roots_.size(); ++c) {
      Num r;
      if (!e.Eval(roots_[c], &r)) {
        *error = e.error();
        return false;
      }
      Value& v = out[c];
      if (r.null) {
        v.kind = Value::Kind::kNull;
      } else if (comparison_[c]) {
        v.kind = Value::Kind::kInteger;
        v.integer = r.v != 0 ? 1 : 0;
      } else if (r.raw_arg > 0) {
        v.kind = Value::Kind::kColumn;
        v.column = columns_[static_cast<size_t>(r.raw_arg) - 1];
      } else if (r.wide) {
        v.kind = Value::Kind::kText;
        v.text = exact::Format(*r.w);
      } else {
        v.kind = Value::Kind::kNumber;
        v.unscaled = r.v;
        v.scale = r.scale;
      }
    }
    return true;
  }

  std::string Text(const Value& v) const override {
    if (v.kind == Value::Kind::kText) return v.text;
    if (v.kind == Value::Kind::kInteger) return std::to_string(v.integer);
    if (v.kind != Value::Kind::kNumber) return {};
    char buf[96];
    return std::string(buf, FormatNum(Narrow(v.unscaled, v.scale), buf));
  }

 private:
  // Appends node `index` of `part` (its kids first), unless an equal node is there already;
  // returns its index among the merged nodes.
  int Append(const Program& part, int index, const std::vector<int>& args) {
    const Node& n = part.nodes[static_cast<size_t>(index)];
    Node m = n;
    m.kids.clear();
    std::string key(1, n.op);
    for (int v :
         {n.precision, n.scale, n.digits, n.count, n.truncate ? 1 : 0, n.has_else ? 1 : 0}) {
      key += ' ' + std::to_string(v);
    }
    for (int kid : n.kids) {
      m.kids.push_back(Append(part, kid, args));
      key += " n" + std::to_string(m.kids.back());
    }
    if (n.op == 'a') {
      m.arg = n.arg >= 1 && static_cast<size_t>(n.arg) < args.size()
                  ? args[static_cast<size_t>(n.arg)]
                  : 0;  // no such argument, as in the call
      key += " a" + std::to_string(m.arg);
    } else if (n.op == 'k') {
      key += " k" + exact::Format(ToDec(n.constant));
    }
    for (int i = 0; i < m.arity; ++i) {
      const Node& k = merged_.nodes[static_cast<size_t>(m.kids[static_cast<size_t>(i)])];
      m.operands[i] = {k.op == 'a' || k.op == 'k' ? k.op : char{0}, m.kids[static_cast<size_t>(i)],
                       k.arg};
    }
    auto [it, added] = seen_.try_emplace(std::move(key), static_cast<int>(merged_.nodes.size()));
    if (added) merged_.nodes.push_back(std::move(m));
    return it->second;
  }

  // Marks the steps that more than one node or column reads; false when there are too many.
  bool Remember() {
    std::vector<int> readers(merged_.nodes.size(), 0);
    for (int root : roots_) ++readers[static_cast<size_t>(root)];
    for (const Node& n : merged_.nodes) {
      for (int kid : n.kids) ++readers[static_cast<size_t>(kid)];
    }
    int places = 0;
    for (size_t i = 0; i < merged_.nodes.size(); ++i) {
      Node& n = merged_.nodes[i];
      const bool step = n.op != 'a' && n.op != 'k';
      n.memo = step && readers[i] > 1 ? places++ : -1;
    }
    return places <= Evaluator::kMemo;
  }

  std::string sql_;
  size_t visible_;
  std::vector<int> places_;
  std::vector<std::unique_ptr<Program>> parts_;  // keep the wide constants that nodes point to
  Program merged_;
  std::map<std::string, int> seen_;
  std::vector<int> columns_;  // the statement column of each merged argument (the first is 1)
  std::vector<int> roots_;
  std::vector<bool> comparison_;
};
#endif  // ORVO_TSQL_EXTENSION

}  // namespace

void DecEval(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* program = static_cast<Program*>(sqlite3_get_auxdata(ctx, 0));
  if (program == nullptr) {
    auto compiled = std::make_unique<Program>(Compiler(TextOf(argv[0])).Run());
    if (!compiled->ok || compiled->nodes.empty()) {
      return sqlite3_result_error(ctx, "orvo_dec_eval: malformed program", -1);
    }
    program = compiled.release();
    sqlite3_set_auxdata(ctx, 0, program, DeleteProgram);
    // SQLite may free the program at once (when the argument is not a constant); read it again.
    program = static_cast<Program*>(sqlite3_get_auxdata(ctx, 0));
    if (program == nullptr) {
      return sqlite3_result_error(ctx, "orvo_dec_eval: the program must be a constant", -1);
    }
  }
  if (!t_wide.empty()) t_wide.clear();
  Evaluator e(*program, argc, argv, static_cast<ReadMemory*>(sqlite3_user_data(ctx)));
  Num r;
  if (!e.Eval(program->root, &r)) return sqlite3_result_error(ctx, e.error(), -1);
  if (r.null) return sqlite3_result_null(ctx);
  const char top = program->nodes[static_cast<size_t>(program->root)].op;
  if (std::strchr("=#<>lg", top) != nullptr) return sqlite3_result_int(ctx, r.v != 0 ? 1 : 0);
  if (r.raw_arg > 0) return sqlite3_result_value(ctx, argv[r.raw_arg]);
  ResultNum(ctx, r);
}

int RegisterDecEval(sqlite3* db) {
  auto memory = std::make_unique<ReadMemory>();
  // SQLite deletes the memory with the function, and at once when the registration fails.
  return sqlite3_create_function_v2(db, "orvo_dec_eval", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                    memory.release(), DecEval, nullptr, nullptr,
                                    [](void* p) { delete static_cast<ReadMemory*>(p); });
}

}  // namespace orvo::db::tsql::fn

#ifndef ORVO_TSQL_EXTENSION
namespace orvo::db::tsql {

std::shared_ptr<const ComputedColumns> MakeDecColumns(std::string sql, size_t visible,
                                                      std::vector<int> places,
                                                      const std::vector<DecColumn>& columns) {
  auto computed = std::make_shared<fn::DecColumns>(std::move(sql), visible, std::move(places));
  for (const DecColumn& c : columns) {
    if (!computed->Add(c)) return nullptr;
  }
  return computed;
}

}  // namespace orvo::db::tsql
#endif  // ORVO_TSQL_EXTENSION
