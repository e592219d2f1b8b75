// orvo_dec_eval: a decimal expression in one call, on 128-bit scaled integers. See
// dec_program.h for the program and functions_numeric.cc for the one-operation functions whose
// answers it gives.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/tsql/functions_internal.h"
#include "platform/db/tsql/messages.h"

namespace orvo::db::tsql::fn {
namespace {

using i128 = __int128;

constexpr int kMaxDigits = 38;

const i128* Powers() {
  static const auto* p = [] {
    auto* t = new i128[kMaxDigits + 1];
    t[0] = 1;
    for (int i = 1; i <= kMaxDigits; ++i) t[i] = t[i - 1] * 10;
    return t;
  }();
  return p;
}

// A decimal value: a 128-bit unscaled integer, or (rarely, beyond 38 digits) the wide form.
struct Num {
  bool null = false;
  bool wide = false;
  i128 v = 0;
  int scale = 0;
  const Dec* w = nullptr;  // when wide: kept by the call's pool (Pool)
  int raw_arg = -1;        // the value is argument raw_arg, unchanged (a CASE branch passes it on)
  bool unread = false;     // that argument is not read as a number yet (only when it is used)
};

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
  Num n;
  n.scale = d.scale;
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
  Num n;
  n.v = v;
  n.scale = scale;
  return n;
}

// v * 10^k; false on overflow.
bool ScaleUp(i128 v, int k, i128* out) {
  if (k > kMaxDigits) return v == 0 ? (*out = 0, true) : false;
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
bool Rescale(const Num& a, int scale, bool truncate, i128* out) {
  if (scale >= a.scale) return ScaleUp(a.v, scale - a.scale, out);
  *out = ScaleDown(a.v, a.scale - scale, truncate);
  return true;
}

bool Fits(i128 v, int precision) {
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

// The stored form "-digits[.digits]" of at most 38 digits, read directly; anything else goes
// to the general reader.
bool ParseFast(std::string_view t, Num* out) {
  size_t i = 0;
  const bool neg = !t.empty() && t[0] == '-';
  if (neg) ++i;
  // 64-bit digits first: the stored values seldom have more than 18.
  uint64_t narrow = 0;
  i128 v = 0;
  int digits = 0, scale = 0;
  bool point = false, any = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      ++digits;
      if (digits <= 18) {
        narrow = narrow * 10 + static_cast<unsigned>(c - '0');
      } else {
        if (digits > kMaxDigits) return false;
        if (digits == 19) v = narrow;
        v = v * 10 + (c - '0');
      }
      any = true;
      if (point) ++scale;
    } else if (c == '.' && !point && any) {
      point = true;
      any = false;
    } else {
      return false;
    }
  }
  if (!any) return false;
  if (digits <= 18) v = static_cast<i128>(narrow);
  *out = Narrow(neg ? -v : v, scale);
  return true;
}

// Reads an argument as ReadDec does; false with the error set.
bool ReadArg(sqlite3_context* ctx, sqlite3_value* v, Num* out) {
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
  if (!ReadDec(ctx, v, &d)) return false;
  *out = FromDec(d);
  return true;
}

// The compiled program: nodes in prefix order.
struct Node {
  char op = 0;  // a k + - * / n c C R q and the comparisons = # < > l g
  int precision = 0, scale = 0, digits = 0, count = 0;
  bool truncate = false, has_else = false;
  int arg = 0;  // 'a': argument index (1-based)
  Num constant;
  std::vector<int> kids;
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
  Evaluator(sqlite3_context* ctx, const Program& p, int argc, sqlite3_value** argv)
      : ctx_(ctx), p_(p), argc_(argc), argv_(argv) {
    if (argc > kSmall) big_.resize(static_cast<size_t>(argc));
  }

  // False when an error was set.
  bool Eval(int index, Num* out) {
    const Node& n = p_.nodes[static_cast<size_t>(index)];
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
    const size_t arity = n.kids.size();
    for (size_t i = 0; i < arity; ++i) {
      const Node& k = p_.nodes[static_cast<size_t>(n.kids[i])];
      if (k.op != 'a' && k.op != 'k' && !Eval(n.kids[i], &v[i])) return false;
    }
    for (size_t i = 0; i < arity; ++i) {
      const Node& k = p_.nodes[static_cast<size_t>(n.kids[i])];
      const bool null = k.op == 'a' ? IsNullArg(k.arg) : k.op == 'k' ? false : v[i].null;
      if (null) {
        *out = Num{};
        out->null = true;
        return true;
      }
    }
    for (size_t i = 0; i < arity; ++i) {
      const Node& k = p_.nodes[static_cast<size_t>(n.kids[i])];
      if ((k.op == 'a' || k.op == 'k') && !Eval(n.kids[i], &v[i])) return false;
      if (v[i].unread && !Read(v[i].raw_arg, &v[i])) return false;
    }
    return Apply(n, v, out);
  }

 private:
  bool IsNullArg(int i) const {
    return i < 1 || i >= argc_ || sqlite3_value_type(argv_[i]) == SQLITE_NULL;
  }

  // Argument i as it stands, read as a number only where an operation uses it.
  bool Arg(int i, Num* out) {
    if (i < 1 || i >= argc_) {
      sqlite3_result_error(ctx_, "orvo_dec_eval: no such argument", -1);
      return false;
    }
    *out = Num{};
    out->raw_arg = i;
    out->null = sqlite3_value_type(argv_[i]) == SQLITE_NULL;
    out->unread = !out->null;
    return true;
  }

  bool Read(int i, Num* out) {
    Slot& s = argc_ > kSmall ? big_[static_cast<size_t>(i)] : small_[i];
    if (!s.read) {
      if (sqlite3_value_type(argv_[i]) == SQLITE_NULL) {
        s.value.null = true;
      } else if (!ReadArg(ctx_, argv_[i], &s.value)) {
        return false;
      }
      s.read = true;
    }
    *out = s.value;
    out->raw_arg = i;
    out->unread = false;
    return true;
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
    sqlite3_result_error(ctx_, st == Status::kDivideByZero ? kDivideByZero : kOverflowNumeric, -1);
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
        out->raw_arg = -1;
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
    sqlite3_result_error(ctx_, kOverflowToNumeric, -1);
    return false;
  }

  struct Slot {
    bool read = false;
    Num value;
  };
  sqlite3_context* ctx_;
  const Program& p_;
  int argc_;
  sqlite3_value** argv_;
  static constexpr int kSmall = 16;
  Slot small_[kSmall];
  std::vector<Slot> big_;
};

void ResultNum(sqlite3_context* ctx, const Num& n) {
  if (n.wide) return ResultDec(ctx, *n.w);
  const bool neg = n.v < 0;
  unsigned __int128 u =
      neg ? -static_cast<unsigned __int128>(n.v) : static_cast<unsigned __int128>(n.v);
  char buf[96];
  char* end = buf + sizeof buf;
  char* p = end;
  int written = 0;
  auto put = [&](char digit) {
    *--p = digit;
    if (++written == n.scale) *--p = '.';
  };
  // 128-bit division only for the digits beyond 64 bits: 19 at a time.
  while (u > UINT64_MAX) {
    constexpr uint64_t kChunk = 10000000000000000000ULL;  // 10^19
    uint64_t part = static_cast<uint64_t>(u % kChunk);
    u /= kChunk;
    for (int i = 0; i < 19; ++i, part /= 10) put(static_cast<char>('0' + part % 10));
  }
  uint64_t low = static_cast<uint64_t>(u);
  do {
    put(static_cast<char>('0' + low % 10));
    low /= 10;
  } while (low != 0);
  while (written < n.scale) {
    *--p = '0';
    if (++written == n.scale) *--p = '.';
  }
  if (n.scale > 0 && *p == '.') *--p = '0';
  if (neg) *--p = '-';
  sqlite3_result_text(ctx, p, static_cast<int>(end - p), SQLITE_TRANSIENT);
}

void DeleteProgram(void* p) { delete static_cast<Program*>(p); }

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
  Evaluator e(ctx, *program, argc, argv);
  Num r;
  if (!e.Eval(program->root, &r)) return;
  if (r.null) return sqlite3_result_null(ctx);
  const char top = program->nodes[static_cast<size_t>(program->root)].op;
  if (std::strchr("=#<>lg", top) != nullptr) return sqlite3_result_int(ctx, r.v != 0 ? 1 : 0);
  if (r.raw_arg > 0) return sqlite3_result_value(ctx, argv[r.raw_arg]);
  ResultNum(ctx, r);
}

}  // namespace orvo::db::tsql::fn
