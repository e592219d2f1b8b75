// The scripted TDS server: the messages' framing, the login, the requests' parsing and the
// answers' tokens.
#include "support/tds_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

namespace orvo::testing::tds {
namespace {

// Message types of the packet header.
constexpr uint8_t kSqlBatch = 1, kRpc = 3, kReply = 4, kAttention = 6, kTransactionManager = 14,
                  kLogin7 = 16, kPreLogin = 18;
// Tokens.
constexpr uint8_t kColMetadata = 0x81, kRow = 0xD1, kDone = 0xFD, kDoneProc = 0xFE,
                  kDoneInProc = 0xFF, kErrorToken = 0xAA, kInfoToken = 0xAB, kLoginAck = 0xAD,
                  kEnvChange = 0xE3, kReturnStatus = 0x79, kReturnValue = 0xAC;
// DONE status bits.
constexpr uint16_t kDoneMore = 0x01, kDoneError = 0x02, kDoneCount = 0x10, kDoneAttn = 0x20;
// Latin1_General_CI_AS.
constexpr uint8_t kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};
// TDS 7.4. The login acknowledgement writes it with its high byte first, unlike the other
// integers.
constexpr uint32_t kTds74 = 0x74000004;

// --- Text -----------------------------------------------------------------------------------

std::u16string Utf16(const std::string& s) {
  // The lead byte gives both the length of the sequence and its first bits; each following byte
  // adds six more. A sequence cut off by the end of the string is made from the bytes that are
  // there.
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) {
      cp = c & 0x07, n = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F, n = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F, n = 2;
    }
    for (size_t k = 1; k < n && i + k < s.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += n;
    if (cp >= 0x10000) {
      // Above U+FFFF a character needs two units. U+1F600 becomes 0xF600 after the subtraction,
      // and its upper and lower ten bits give 0xD83D and 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// `chars` counts 16-bit units, not characters, so twice as many bytes are read from `p`, the low
// byte of each unit first.
std::string Utf8(const uint8_t* p, size_t chars) {
  std::string out;
  for (size_t i = 0; i < chars; ++i) {
    uint32_t cp = p[2 * i] | (p[2 * i + 1] << 8);
    // A high surrogate takes the next unit as its lower half, and the loop steps over both. One
    // that stands last is written as a three-byte sequence by itself.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < chars) {
      const uint32_t lo = p[2 * i + 2] | (p[2 * i + 3] << 8);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// --- Dates ----------------------------------------------------------------------------------

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day at the end: January and February belong
  // to the year before. For 1970-01-01 this gives year 1969, era 4, year 369 of the era and day
  // 306, so 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  // C++ division rounds towards zero, so negative years are shifted first to make the era round
  // down.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, for days counted from 1970-01-01. Day 0 becomes 719468, which is
// day 135080 of era 4, year 369 and day 306 of the March-based year, and so comes out as
// 1970-01-01.
void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March as 0; 10 and 11 are January and February, which is why the year goes
  // up by one for them below.
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

struct Stamp {
  int64_t days = 0;     // since 1970-01-01
  int64_t seconds = 0;  // since midnight
  int64_t units = 0;    // 100 ns units of the second
};

// The time and the fraction may be left out and then count as zero. Text without a year, month and
// day throws std::invalid_argument. The ranges of the fields are not checked.
Stamp ParseStamp(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // Holds the 15 digits that the format admits and the closing zero.
  char frac[16] = {};
  const int n =
      std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%15[0-9]", &y, &mo, &d, &h, &mi, &s, frac);
  if (n < 3) throw std::invalid_argument("not a date: " + text);
  Stamp st;
  st.days = DaysFromCivil(y, mo, d);
  st.seconds = h * 3600 + mi * 60 + s;
  std::string f = frac;
  // Pads or cuts the fraction to seven digits, the number of 100 ns places: "5" becomes 5000000,
  // no fraction becomes 0, and an eighth digit is dropped without rounding.
  f.resize(7, '0');
  st.units = std::stoll(f);
  return st;
}

// `units_of_day` is the time since midnight in 100 ns units. `digits`, 0 to 7, is the number of
// decimals shown.
std::string FormatStamp(int64_t days, int64_t units_of_day, int digits) {
  int y, m, d;
  CivilFromDays(days, &y, &m, &d);
  const int64_t seconds = units_of_day / 10000000;
  const int64_t units = units_of_day % 10000000;
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02lld:%02lld:%02lld", y, m, d,
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60));
  std::string out = buf;
  if (digits > 0) {
    // Printed with all seven digits and then cut, not rounded: 1230000 units with three digits
    // give ".123".
    std::snprintf(buf, sizeof(buf), ".%07lld", static_cast<long long>(units));
    out += std::string(buf).substr(0, 1 + digits);
  }
  return out;
}

// The days from which the wire formats count: datetime from 1900, datetime2 and date from the year
// 1. Both are negative here (1900-01-01 is -25567), so writing subtracts them and reading adds
// them.
const int64_t kDays1900 = DaysFromCivil(1900, 1, 1);
const int64_t kDays0001 = DaysFromCivil(1, 1, 1);

// --- Writing --------------------------------------------------------------------------------

class Out {
 public:
  void U8(uint8_t v) { b_.push_back(v); }
  void U16(uint16_t v) { Le(v, 2); }
  void U32(uint32_t v) { Le(v, 4); }
  void U64(uint64_t v) { Le(v, 8); }
  // Writes the lowest byte first. The width is free so that the odd sizes work too, such as the
  // three-byte date of a datetime2.
  void Le(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Bytes(const void* p, size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    b_.insert(b_.end(), c, c + n);
  }
  void Ucs2(const std::u16string& s) {
    for (char16_t c : s) U16(static_cast<uint16_t>(c));
  }
  // The one-byte prefix counts UTF-16 units, not bytes, which limits the text to 255 of them.
  void BVarChar(const std::string& s) {
    const std::u16string w = Utf16(s);
    U8(static_cast<uint8_t>(w.size()));
    Ucs2(w);
  }
  void UsVarChar(const std::string& s) {
    const std::u16string w = Utf16(s);
    U16(static_cast<uint16_t>(w.size()));
    Ucs2(w);
  }
  // A token with a USHORT length: the length is filled in by End.
  size_t Begin(uint8_t token) {
    U8(token);
    U16(0);
    return b_.size();
  }
  // `at` is what Begin returned, the position just after the length field. The length leaves out
  // the token byte and the field itself: with `at` 3 and 8 bytes written, it is 5. It has to fit
  // in 16 bits.
  void End(size_t at) {
    const size_t n = b_.size() - at;
    b_[at - 2] = static_cast<uint8_t>(n);
    b_[at - 1] = static_cast<uint8_t>(n >> 8);
  }
  // Handed out for writing because Send takes the payload by reference and Answer patches a status
  // already written.
  std::vector<uint8_t>& bytes() { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// Always 13 bytes: 1 for the token, 2 for the status, 2 for the command and 8 for the count.
// Answer relies on this size to tell whether a completion is the last thing written.
void Done(Out& o, uint8_t token, uint16_t status, uint64_t count = 0) {
  o.U8(token);
  o.U16(status);
  o.U16(0xC1);  // the current command: SELECT, which the clients do not look at
  o.U64(count);
}

void Message(Out& o, uint8_t token, const Error& e) {
  const size_t at = o.Begin(token);
  o.U32(static_cast<uint32_t>(e.number));
  o.U8(static_cast<uint8_t>(e.state));
  o.U8(static_cast<uint8_t>(e.severity));
  o.UsVarChar(e.text);
  o.BVarChar("ORVOTEST");
  o.BVarChar("");
  o.U32(1);
  o.End(at);
}

void EnvChange(Out& o, uint8_t type, const std::string& now, const std::string& before) {
  const size_t at = o.Begin(kEnvChange);
  o.U8(type);
  o.BVarChar(now);
  o.BVarChar(before);
  o.End(at);
}

// For values that are binary, the collation and the transaction descriptors. Their length bytes
// count bytes, where those of EnvChange count characters. The new value comes before the old one
// in both.
void EnvChangeBytes(Out& o, uint8_t type, const std::vector<uint8_t>& now,
                    const std::vector<uint8_t>& before) {
  const size_t at = o.Begin(kEnvChange);
  o.U8(type);
  o.U8(static_cast<uint8_t>(now.size()));
  o.Bytes(now.data(), now.size());
  o.U8(static_cast<uint8_t>(before.size()));
  o.Bytes(before.data(), before.size());
  o.End(at);
}

// Lowest byte first, so that ReadAllHeaders gets the same number back when the client returns the
// descriptor with a request.
std::vector<uint8_t> Descriptor(uint64_t id) {
  std::vector<uint8_t> d(8);
  for (int i = 0; i < 8; ++i) d[i] = static_cast<uint8_t>(id >> (8 * i));
  return d;
}

// The size of the magnitude alone. The sign takes one more byte, which the callers add: precision
// 18 gives 8 bytes here and 9 on the wire.
int DecimalBytes(int precision) {
  return precision <= 9 ? 4 : precision <= 19 ? 8 : precision <= 28 ? 12 : 16;
}

// The size of the time part; the date always adds 3 bytes. Scale 7 gives 5 here and a value of 8
// bytes.
int Datetime2Bytes(int scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

// Has to agree with WriteValue on the form of the value. Integers and bits use the types that
// carry a length with each value, since that length is what marks a null.
void TypeInfo(Out& o, const Column& c) {
  switch (c.type) {
    case Type::kInt:
    case Type::kSmallInt:
      o.U8(0x26);
      o.U8(c.type == Type::kInt ? 4 : 2);
      break;
    case Type::kBit:
      o.U8(0x68);
      o.U8(1);
      break;
    case Type::kDecimal:
      o.U8(0x6A);
      o.U8(static_cast<uint8_t>(DecimalBytes(c.precision) + 1));
      o.U8(static_cast<uint8_t>(c.precision));
      o.U8(static_cast<uint8_t>(c.scale));
      break;
    case Type::kNVarChar:
      o.U8(0xE7);
      // The wire wants bytes: a column of 50 characters is announced as 100.
      o.U16(static_cast<uint16_t>(c.length * 2));
      o.Bytes(kCollation, 5);
      break;
    case Type::kDateTime:
      o.U8(0x6F);
      o.U8(8);
      break;
    case Type::kDateTime2:
      o.U8(0x2A);
      o.U8(static_cast<uint8_t>(c.scale));
      break;
  }
}

// Turns the text of a value into the column's binary form, its length in front. Text that does not
// convert makes std::stol, ParseStamp or the decimal branch throw, and Serve then ends the
// connection.
void WriteValue(Out& o, const Column& c, const Value& v) {
  const bool var = c.type == Type::kNVarChar;
  if (!v) {
    if (var) {
      // For text a length of 0 is the empty string, so null needs a mark of its own; for the other
      // types a length of 0 is null.
      o.U16(0xFFFF);
    } else {
      o.U8(0);
    }
    return;
  }
  const std::string& t = *v;
  switch (c.type) {
    case Type::kInt:
      o.U8(4);
      o.U32(static_cast<uint32_t>(std::stol(t)));
      break;
    case Type::kSmallInt:
      o.U8(2);
      o.U16(static_cast<uint16_t>(std::stoi(t)));
      break;
    case Type::kBit:
      o.U8(1);
      o.U8(t == "1" || t == "true" ? 1 : 0);
      break;
    case Type::kDecimal: {
      // The number is read as plain digits and a count of decimals. "-12.5" in a column of scale 2
      // gives "125" with one decimal, is padded to "1250", and goes out as sign 0 and magnitude
      // 1250.
      const bool negative = !t.empty() && t[0] == '-';
      std::string digits;
      // Stays -1 until the point is seen, so that digits before it are not counted as decimals.
      int scale = -1;
      for (char ch : t) {
        if (ch == '.') {
          scale = 0;
        } else if (ch >= '0' && ch <= '9') {
          digits += ch;
          if (scale >= 0) ++scale;
        }
      }
      if (scale < 0) scale = 0;
      // Refused rather than rounded, so the client gets exactly the value that the test wrote.
      if (scale > c.scale) throw std::invalid_argument("too many decimals: " + t);
      digits.append(static_cast<size_t>(c.scale - scale), '0');
      // 38 digits, the largest decimal precision, do not fit in 64 bits.
      unsigned __int128 m = 0;
      for (char ch : digits) m = m * 10 + static_cast<unsigned>(ch - '0');
      const int n = DecimalBytes(c.precision);
      o.U8(static_cast<uint8_t>(n + 1));
      o.U8(negative ? 0 : 1);
      for (int i = 0; i < n; ++i) o.U8(static_cast<uint8_t>(m >> (8 * i)));
      break;
    }
    case Type::kNVarChar: {
      const std::u16string w = Utf16(t);
      o.U16(static_cast<uint16_t>(w.size() * 2));
      o.Ucs2(w);
      break;
    }
    case Type::kDateTime: {
      const Stamp st = ParseStamp(t);
      // 1/300 s, to the nearest tick; the last tick of a day carries into the next.
      int64_t ticks = st.seconds * 300 + (st.units * 300 + 5000000) / 10000000;
      int64_t days = st.days - kDays1900;
      // For 23:59:59.9999999 the rounding gives 25920000 ticks, a full day, which becomes tick 0
      // of the next day.
      if (ticks >= 300LL * 86400) ticks -= 300LL * 86400, ++days;
      o.U8(8);
      o.U32(static_cast<uint32_t>(days));
      o.U32(static_cast<uint32_t>(ticks));
      break;
    }
    case Type::kDateTime2: {
      const Stamp st = ParseStamp(t);
      // `div` is the number of 100 ns units in one step of the column's scale. At scale 3 it is
      // 10000, so 10:00:00.1234567 becomes 36000 * 1000 + 123 = 36000123; finer digits are cut
      // off.
      int64_t div = 1;
      for (int i = c.scale; i < 7; ++i) div *= 10;
      int64_t per_second = 10000000 / div;
      const int64_t time = st.seconds * per_second + st.units / div;
      const int n = Datetime2Bytes(c.scale);
      o.U8(static_cast<uint8_t>(n + 3));
      o.Le(static_cast<uint64_t>(time), n);
      o.Le(static_cast<uint64_t>(st.days - kDays0001), 3);
      break;
    }
  }
}

// Writes the columns and the rows but no completion; Answer adds that with the row count.
void WriteResult(Out& o, const Part& p) {
  o.U8(kColMetadata);
  o.U16(static_cast<uint16_t>(p.columns.size()));
  for (const Column& c : p.columns) {
    o.U32(0);       // user type
    o.U16(0x0009);  // nullable, may be written
    TypeInfo(o, c);
    o.BVarChar(c.name);
  }
  for (const auto& row : p.rows) {
    o.U8(kRow);
    for (size_t i = 0; i < p.columns.size(); ++i) {
      // A row shorter than the columns is filled up with nulls, and values beyond the last column
      // are ignored.
      WriteValue(o, p.columns[i], i < row.size() ? row[i] : Value());
    }
  }
}

// --- Reading --------------------------------------------------------------------------------

class In {
 public:
  // Keeps a reference, so the vector has to outlive the reader and must not be changed while it
  // reads.
  In(const std::vector<uint8_t>& b, size_t at = 0) : b_(b), at_(at) {}
  bool More() const { return at_ < b_.size(); }
  size_t at() const { return at_; }
  void Skip(size_t n) {
    Need(n);
    at_ += n;
  }
  // Takes the lowest byte first, for widths of up to 8 bytes.
  uint64_t Le(int bytes) {
    Need(static_cast<size_t>(bytes));
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(b_[at_ + i]) << (8 * i);
    at_ += static_cast<size_t>(bytes);
    return v;
  }
  uint8_t U8() { return static_cast<uint8_t>(Le(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Le(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Le(4)); }
  std::string Ucs2(size_t chars) {
    Need(chars * 2);
    std::string s = Utf8(b_.data() + at_, chars);
    at_ += chars * 2;
    return s;
  }
  std::vector<uint8_t> Raw(size_t n) {
    Need(n);
    std::vector<uint8_t> out(b_.begin() + static_cast<long>(at_),
                             b_.begin() + static_cast<long>(at_ + n));
    at_ += n;
    return out;
  }

 private:
  // The reading methods come through here before they touch the bytes. The exception from a short
  // message travels up to Serve, which ends that connection.
  void Need(size_t n) const {
    if (at_ + n > b_.size()) throw std::out_of_range("short message");
  }
  const std::vector<uint8_t>& b_;
  size_t at_;
};

// The descriptor of the transaction that ALL_HEADERS names; the reader ends after the headers.
uint64_t ReadAllHeaders(In& in) {
  const size_t start = in.at();
  // This total counts its own four bytes, and each header's length counts its own as well.
  const uint32_t total = in.U32();
  uint64_t transaction = 0;
  while (in.at() < start + total) {
    const size_t header = in.at();
    const uint32_t length = in.U32();
    const uint16_t type = in.U16();
    if (type == 2) transaction = in.Le(8);
    // Steps over what was not read. A transaction header of 18 bytes has 14 read by now (length,
    // type and descriptor), so 4 are skipped; a header of another type is passed over whole.
    in.Skip(header + length - in.at());
  }
  return transaction;
}

std::string DecimalText(unsigned __int128 m, bool negative, int scale) {
  std::string digits;
  // Runs at least once, so that zero gives "0" and not an empty text.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  if (scale > 0) {
    if (digits.size() <= static_cast<size_t>(scale)) {
      // Leaves one digit in front of the point: magnitude 5 at scale 2 becomes "005" and then
      // "0.05".
      digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - static_cast<size_t>(scale), ".");
  }
  return (negative ? "-" : "") + digits;
}

// One RPC parameter's type and value, as "type=value".
std::string ReadParameterValue(In& in) {
  const uint8_t type = in.U8();
  // Reads a value of the (max) types: a total length, then chunks with a length each, up to a
  // chunk of length 0. A total of all ones is null; otherwise the total is not used. The chunks
  // are joined before decoding because a character may be split between two of them.
  auto plp = [&](bool wide) {
    const uint64_t total = in.Le(8);
    if (total == 0xFFFFFFFFFFFFFFFFULL) return std::string("NULL");
    std::vector<uint8_t> data;
    for (uint32_t chunk = in.U32(); chunk != 0; chunk = in.U32()) {
      std::vector<uint8_t> part = in.Raw(chunk);
      data.insert(data.end(), part.begin(), part.end());
    }
    if (wide) return Utf8(data.data(), data.size() / 2);
    return std::string(data.begin(), data.end());
  };
  switch (type) {
    case 0x26:    // INTN
    case 0x68:    // BITN
    case 0x6D: {  // FLTN
      // `max` is the declared size and picks the type's name, while `n` is the size of this value,
      // 0 for null.
      const uint8_t max = in.U8();
      const uint8_t n = in.U8();
      const std::string name = type == 0x68   ? "bit"
                               : type == 0x6D ? "float"
                               : max == 8     ? "bigint"
                               : max == 4     ? "int"
                               : max == 2     ? "smallint"
                                              : "tinyint";
      if (n == 0) return name + "=NULL";
      const uint64_t v = in.Le(n);
      if (type == 0x6D) {
        // Four bytes are a float and eight a double; both are printed by std::to_string with six
        // decimals, so 1.5 is recorded as "1.500000".
        double d = 0;
        if (n == 8) std::memcpy(&d, &v, 8);
        if (n == 4) {
          float f = 0;
          const auto u = static_cast<uint32_t>(v);
          std::memcpy(&f, &u, 4);
          d = f;
        }
        return name + "=" + std::to_string(d);
      }
      // Moves the value's top bit up to bit 63 and shifts back arithmetically, which spreads the
      // sign: the two bytes 0xFFFF become -1.
      int64_t s = static_cast<int64_t>(v << (64 - 8 * n)) >> (64 - 8 * n);
      if (type == 0x68) s = static_cast<int64_t>(v);
      return name + "=" + std::to_string(s);
    }
    // This type and the four below have a fixed size: no length comes before the value, and so
    // there is no null to handle.
    case 0x38:
      return "int=" + std::to_string(static_cast<int32_t>(in.U32()));
    case 0x34:
      return "smallint=" + std::to_string(static_cast<int16_t>(in.U16()));
    case 0x30:
      return "tinyint=" + std::to_string(in.U8());
    case 0x32:
      return "bit=" + std::to_string(in.U8());
    case 0x7F:
      return "bigint=" + std::to_string(static_cast<int64_t>(in.Le(8)));
    case 0x6A:
    case 0x6C: {  // DECIMALN, NUMERICN
      in.U8();
      const int precision = in.U8(), scale = in.U8();
      const std::string name =
          "decimal(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
      const uint8_t n = in.U8();
      if (n == 0) return name + "=NULL";
      const bool positive = in.U8() == 1;
      unsigned __int128 m = 0;
      // `n` counts the sign byte already read, so the magnitude is one byte shorter. It comes
      // lowest byte first and is therefore gathered from the end.
      std::vector<uint8_t> raw = in.Raw(n - 1u);
      for (size_t i = raw.size(); i-- > 0;) m = (m << 8) | raw[i];
      return name + "=" + DecimalText(m, !positive, scale);
    }
    case 0x6F: {  // DATETIMN
      in.U8();
      const uint8_t n = in.U8();
      if (n == 0) return "datetime=NULL";
      int64_t days = 0, units = 0;
      // Eight bytes hold days and ticks of 1/300 s. The shorter form holds days and minutes in two
      // bytes each.
      if (n == 8) {
        days = static_cast<int32_t>(in.U32());
        const uint32_t ticks = in.U32();
        // Adding half the divisor rounds to the nearest 100 ns: tick 1 becomes 33333 units, which
        // is shown as ".003".
        units = (static_cast<int64_t>(ticks) * 10000000 + 150) / 300;
      } else {
        days = in.U16();
        units = static_cast<int64_t>(in.U16()) * 60 * 10000000;
      }
      return "datetime=" + FormatStamp(days + kDays1900, units, 3);
    }
    case 0x2A: {  // DATETIME2N
      const int scale = in.U8();
      const uint8_t n = in.U8();
      if (n == 0) return "datetime2=NULL";
      // `n` includes the three bytes of the date.
      const uint64_t time = in.Le(n - 3);
      const int64_t days = static_cast<int64_t>(in.Le(3));
      // Brings the time back to 100 ns units, the reverse of WriteValue's division: at scale 3 a
      // count of 36000123 is multiplied by 10000.
      int64_t mul = 1;
      for (int i = scale; i < 7; ++i) mul *= 10;
      return "datetime2=" + FormatStamp(days + kDays0001, static_cast<int64_t>(time) * mul, scale);
    }
    case 0x28: {  // DATEN
      const uint8_t n = in.U8();
      if (n == 0) return "date=NULL";
      // Formats midnight of that day and keeps the ten characters of the date.
      return "date=" + FormatStamp(static_cast<int64_t>(in.Le(3)) + kDays0001, 0, 0).substr(0, 10);
    }
    case 0xE7:    // NVARCHAR
    case 0xA7:    // BIGVARCHAR
    case 0xEF:    // NCHAR
    case 0xAF: {  // BIGCHAR
      const bool wide = type == 0xE7 || type == 0xEF;
      const uint16_t max = in.U16();
      // The collation, which is not looked at: text that is not wide is taken over byte by byte.
      in.Skip(5);
      const std::string name = wide ? "nvarchar" : "varchar";
      // A declared size of 0xFFFF means (max), whose value comes in chunks. The same number as the
      // size of a value, below, means null.
      if (max == 0xFFFF) return name + "(max)=" + plp(wide);
      const uint16_t n = in.U16();
      if (n == 0xFFFF) return name + "=NULL";
      std::vector<uint8_t> data = in.Raw(n);
      return name + "=" +
             (wide ? Utf8(data.data(), n / 2u) : std::string(data.begin(), data.end()));
    }
    case 0x63:    // NTEXT
    case 0x23: {  // TEXT
      in.U32();
      in.Skip(5);
      const uint32_t n = in.U32();
      if (n == 0xFFFFFFFF) return "ntext=NULL";
      std::vector<uint8_t> data = in.Raw(n);
      return (type == 0x63 ? "ntext=" + Utf8(data.data(), n / 2u)
                           : "text=" + std::string(data.begin(), data.end()));
    }
    case 0xA5: {  // BIGVARBINARY
      const uint16_t max = in.U16();
      if (max == 0xFFFF) return "varbinary(max)=" + plp(false);
      const uint16_t n = in.U16();
      if (n == 0xFFFF) return "varbinary=NULL";
      // For this form the record keeps the size and not the content.
      in.Skip(n);
      return "varbinary=(" + std::to_string(n) + " bytes)";
    }
    default:
      // The length of an unknown type cannot be known, so there is no way to step over it to the
      // next parameter.
      throw std::runtime_error("parameter type not understood: " + std::to_string(type));
  }
}

// The well-known procedures' numbers.
const std::map<int, std::string> kProcedures = {{10, "sp_executesql"},  {11, "sp_prepare"},
                                                {12, "sp_execute"},     {13, "sp_prepexec"},
                                                {14, "sp_prepexecrpc"}, {15, "sp_unprepare"}};

// send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a write to a client
// that has gone into an error; the SIGPIPE raised otherwise would by default end the whole test
// process.
bool SendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// False also when the client closes part of the way through: the bytes already read are then of no
// use to the callers.
bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

Column Int(std::string name) { return {std::move(name), Type::kInt}; }
Column SmallInt(std::string name) { return {std::move(name), Type::kSmallInt}; }
Column Bit(std::string name) { return {std::move(name), Type::kBit}; }
Column Decimal(std::string name, int precision, int scale) {
  return {std::move(name), Type::kDecimal, precision, scale};
}
// `length` is in UTF-16 units; TypeInfo doubles it for the wire.
Column NVarChar(std::string name, int length) {
  return {std::move(name), Type::kNVarChar, 0, 0, length};
}
Column DateTime(std::string name) { return {std::move(name), Type::kDateTime}; }
Column DateTime2(std::string name, int scale) {
  return {std::move(name), Type::kDateTime2, 0, scale};
}

Part Result(std::vector<Column> columns, std::vector<std::vector<Value>> rows) {
  Part p;
  p.kind = Part::kResult;
  p.columns = std::move(columns);
  p.rows = std::move(rows);
  return p;
}
Part RowCount(int64_t count) {
  Part p;
  p.kind = Part::kRowCount;
  p.count = count;
  return p;
}
Part Fail(int32_t number, std::string text, int severity, int state) {
  Part p;
  p.kind = Part::kError;
  // The record takes the state before the severity, the other way round from this function's
  // parameters.
  p.error = {number, state, severity, std::move(text)};
  return p;
}
Part Info(int32_t number, std::string text) {
  Part p;
  p.kind = Part::kInfo;
  p.error = {number, 1, 0, std::move(text)};
  return p;
}
Part Drop() {
  Part p;
  p.kind = Part::kDrop;
  return p;
}
Part Delay(int milliseconds) {
  Part p;
  p.kind = Part::kDelay;
  p.milliseconds = milliseconds;
  return p;
}

// One client's connection: its socket, the negotiated packet size and its transaction.
struct Server::Connection {
  int fd = -1;
  int number = 0;
  // Holds until the login, which replaces it with the size that the client asks for.
  size_t packet_size = 4096;
  uint8_t packet_id = 1;
  // 0 while no transaction is open.
  uint64_t transaction = 0;
  // The statements by handle, kept per connection, so that an sp_execute can be recorded and
  // matched by its statement's text.
  std::map<int32_t, std::string> prepared;
  int32_t next_handle = 1;
  bool closed = false;
  // Messages that arrived while an answer was being delayed, other than an attention.
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> pending;

  bool Send(uint8_t type, std::vector<uint8_t>& payload) {
    size_t at = 0;
    // Each packet gives 8 bytes to its header. With a packet size of 4096, a payload of 5000 bytes
    // goes out as 4088 and 912, with 4096 and 920 in the length fields.
    const size_t room = packet_size - 8;
    // Tested at the end so that an empty payload still sends one packet, marked as the last.
    do {
      const size_t n = std::min(room, payload.size() - at);
      const bool last = at + n == payload.size();
      // The length is written high byte first and includes the header. A status of 1 marks the
      // last packet, and the packet number wraps round after 255.
      uint8_t header[8] = {type,
                           static_cast<uint8_t>(last ? 1 : 0),
                           static_cast<uint8_t>((n + 8) >> 8),
                           static_cast<uint8_t>(n + 8),
                           0,
                           static_cast<uint8_t>(50 + number),
                           packet_id++,
                           0};
      if (!SendAll(fd, header, 8) || !SendAll(fd, payload.data() + at, n)) return false;
      at += n;
    } while (at < payload.size());
    return true;
  }

  // The next whole message; false when the client has gone.
  bool Receive(uint8_t* type, std::vector<uint8_t>* payload) {
    // Messages set aside during a delay come first, in the order in which they arrived.
    if (!pending.empty()) {
      *type = pending.front().first;
      *payload = std::move(pending.front().second);
      pending.erase(pending.begin());
      return true;
    }
    payload->clear();
    for (;;) {
      uint8_t header[8];
      if (!ReadAll(fd, header, 8)) return false;
      const size_t length = (header[2] << 8) | header[3];
      // The length includes the header, so a smaller one is malformed and would make the
      // subtraction below wrap round.
      if (length < 8) return false;
      const size_t at = payload->size();
      payload->resize(at + length - 8);
      if (!ReadAll(fd, payload->data() + at, length - 8)) return false;
      *type = header[0];
      // Until a packet carries the end mark, its content is appended to the same message.
      if (header[1] & 1) return true;
    }
  }

  // Waits `ms`; true when an attention came in the meantime.
  bool WaitForAttention(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      // Worked out afresh on each round, because a message or an interrupted poll can end the wait
      // early.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      uint8_t type = 0;
      std::vector<uint8_t> payload;
      if (!Receive(&type, &payload)) {
        // A client that has gone also gives true, so the caller has to look at `closed` before it
        // takes the result for an attention.
        closed = true;
        return true;
      }
      if (type == kAttention) return true;
      pending.emplace_back(type, std::move(payload));
    }
  }
};

Server::Server() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Reachable from this machine only. The port stays 0, which lets the system pick a free one, so
  // that tests running side by side do not collide; getsockname then tells which.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("the TDS test server cannot listen");
  }
  socklen_t len = sizeof(a);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last, since the thread uses listen_fd_ from its first step.
  acceptor_ = std::thread([this] { Accept(); });
}

Server::~Server() {
  stop_ = true;
  // Joined before the workers are gathered, so that no connection can be added after the list is
  // taken.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Wakes the workers that are blocked in recv. Connections already ended stand as -1 in the
    // list, for which the call merely fails.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out and joined without the lock: Serve takes mu_ on its way out, and
    // joining with it held would deadlock.
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
}

namespace {
// Doubles the quotes for a value that itself stands in quotes: a"b becomes a""b.
std::string Quoted(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out;
}
}  // namespace

// `extra` is appended as it stands, so it has to bring its own leading semicolon.
std::string Server::ConnectionString(const std::string& extra) const {
  return "Provider=SQLOLEDB.1;Data Source=127.0.0.1," + std::to_string(port_) +
         ";Initial Catalog=ERP;User ID=orvo;Password=\"" + Quoted(password_) + "\"" + extra;
}

void Server::set_password(std::string password) {
  std::lock_guard<std::mutex> lock(mu_);
  password_ = std::move(password);
}

void Server::set_refuse_logins(bool refuse) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_logins_ = refuse;
}

void Server::Add(Rule rule) {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.push_back(std::move(rule));
  // used_ runs parallel to rules_, one count per rule; both change together under the lock.
  used_.push_back(0);
}

void Server::On(std::string match, std::vector<Part> answer, int times) {
  Add({std::move(match), std::move(answer), times});
}

void Server::ClearRules() {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.clear();
  used_.clear();
}

std::vector<Request> Server::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<Login> Server::logins() const {
  std::lock_guard<std::mutex> lock(mu_);
  return logins_;
}

std::vector<std::string> Server::Texts(Request::Kind kind) const {
  std::vector<std::string> out;
  // requests() takes the lock and returns a copy, so this method must not hold the lock itself.
  for (const Request& r : requests()) {
    if (r.kind == kind) out.push_back(r.text);
  }
  return out;
}

void Server::ClearRecords() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
  logins_.clear();
}

// The first rule in order of adding that fits and is not used up gives the answer. With a SELECT
// rule for one use followed by another SELECT rule, the first query gets the first answer and
// later ones the second. No match gives no parts, which Answer turns into a plain completion.
std::vector<Part> Server::Find(const std::string& text, bool manager) {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < rules_.size(); ++i) {
    const Rule& r = rules_[i];
    // `times` of 0 means no limit.
    if (r.times != 0 && used_[i] >= r.times) continue;
    // Rules with exactly these three texts are kept for transaction requests and compared whole.
    // The others are looked for anywhere in a statement, so a batch that contains "COMMIT" does
    // not use up a COMMIT rule.
    const bool for_manager = r.match == "BEGIN" || r.match == "COMMIT" || r.match == "ROLLBACK";
    if (manager != for_manager) continue;
    if (manager ? r.match != text : text.find(r.match) == std::string::npos) continue;
    ++used_[i];
    return r.answer;
  }
  return {};
}

void Server::Record(Request r) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(std::move(r));
}

void Server::Accept() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The wait is short so that the loop sees stop_ soon after the destructor sets it.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    const int number = ++accepted_;
    // The socket is listed before its thread starts, under one lock, so Serve always finds its
    // entry when it ends.
    std::lock_guard<std::mutex> lock(mu_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd, number] { Serve(fd, number); });
  }
}

// Runs in a thread of its own for each connection: pre-login, login, then one request at a time
// until the client goes, the server stops or Answer returns false.
void Server::Serve(int fd, int number) {
  Connection c;
  c.fd = fd;
  c.number = number;
  try {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    // The pre-login: the server's version, and no encryption.
    if (!c.Receive(&type, &payload) || type != kPreLogin) throw std::runtime_error("no pre-login");
    {
      Out o;
      const uint8_t options[][2] = {{0, 6}, {1, 1}, {2, 1}, {3, 0}, {4, 1}};
      // The option table comes first: five entries of 5 bytes and an end mark, so the data starts
      // at byte 26. The entries then point to 26, 32, 33, 34 and 34, high byte first; the fourth
      // has no data and so does not move the offset.
      uint16_t offset = 5 * 5 + 1;
      for (const auto& opt : options) {
        o.U8(opt[0]);
        o.U8(static_cast<uint8_t>(offset >> 8));
        o.U8(static_cast<uint8_t>(offset));
        o.U8(0);
        o.U8(opt[1]);
        offset = static_cast<uint16_t>(offset + opt[1]);
      }
      o.U8(0xFF);
      const uint8_t version[6] = {15, 0, 0x07, 0xD0, 0, 0};
      o.Bytes(version, 6);
      o.U8(2);  // encryption not supported
      o.U8(0);  // the instance matches
      o.U8(0);  // no MARS
      if (!c.Send(kReply, o.bytes())) throw std::runtime_error("gone");
    }
    if (!c.Receive(&type, &payload) || type != kLogin7) throw std::runtime_error("no login");
    {
      In in(payload);
      Login login;
      login.connection = number;
      in.Skip(4);
      login.tds_version = static_cast<uint32_t>(in.Le(4));
      // Kept within bounds because Send subtracts the header from it and writes packet lengths in
      // 16 bits.
      c.packet_size = std::clamp<size_t>(in.U32(), 512, 32767);
      // Each field of the login is an offset and a count at a fixed place. The offset runs from
      // the start of the message, and the count is in UTF-16 units.
      auto field = [&](size_t at) {
        In f(payload, at);
        const uint16_t offset = f.U16(), chars = f.U16();
        In s(payload, offset);
        return s.Ucs2(chars);
      };
      login.user = field(40);
      login.app = field(48);
      login.server = field(52);
      login.language = field(64);
      login.database = field(68);
      {
        In f(payload, 44);
        const uint16_t offset = f.U16(), chars = f.U16();
        std::vector<uint8_t> raw(payload.begin() + offset, payload.begin() + offset + chars * 2);
        // Undoes the protocol's scrambling, in which the client swaps the halves of each byte and
        // then applies the XOR. An "a", 0x61, arrives as 0xB3; the XOR gives 0x16 and the swap
        // 0x61 again.
        for (uint8_t& b : raw) {
          b ^= 0xA5;
          b = static_cast<uint8_t>((b >> 4) | (b << 4));
        }
        // The test's thread may change the password and the refusal switch while connections are
        // being made.
        std::lock_guard<std::mutex> lock(mu_);
        login.password_matched = !refuse_logins_ && Utf8(raw.data(), chars) == password_;
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Recorded before the delay and the answer, so refused logins are listed too.
        logins_.push_back(login);
      }
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(login_delay_ms_.load());
      // Sleeps in small steps so that the destructor does not have to wait for a long delay to
      // end.
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      Out o;
      if (!login.password_matched) {
        Message(o, kErrorToken, {18456, 1, 14, "Login failed for user '" + login.user + "'."});
        Done(o, kDone, kDoneError);
        c.Send(kReply, o.bytes());
        // Leaves through the handler below, which closes the connection after the error has been
        // sent.
        throw std::runtime_error("login refused");
      }
      const std::string database = login.database.empty() ? "master" : login.database;
      EnvChange(o, 1, database, "master");
      Message(o, kInfoToken, {5701, 2, 0, "Changed database context to '" + database + "'."});
      EnvChangeBytes(o, 7, std::vector<uint8_t>(kCollation, kCollation + 5), {});
      EnvChange(o, 2, "us_english", "");
      Message(o, kInfoToken, {5703, 1, 0, "Changed language setting to us_english."});
      {
        const size_t at = o.Begin(kLoginAck);
        o.U8(1);
        // Written byte by byte because the version goes high byte first here, where U32 would
        // write it the other way round.
        const uint32_t v = kTds74;
        o.U8(static_cast<uint8_t>(v >> 24));
        o.U8(static_cast<uint8_t>(v >> 16));
        o.U8(static_cast<uint8_t>(v >> 8));
        o.U8(static_cast<uint8_t>(v));
        o.BVarChar("Microsoft SQL Server");
        const uint8_t version[4] = {15, 0, 0x07, 0xD0};
        o.Bytes(version, 4);
        o.End(at);
      }
      // Tells the client the size in force, which differs from its request when the clamp above
      // changed it.
      EnvChange(o, 4, std::to_string(c.packet_size), std::to_string(c.packet_size));
      Done(o, kDone, 0);
      if (!c.Send(kReply, o.bytes())) throw std::runtime_error("gone");
    }

    // stop_ is looked at between messages; a Receive that is already waiting is ended by the
    // destructor's shutdown.
    while (!stop_ && c.Receive(&type, &payload)) {
      Request r;
      r.connection = number;
      In in(payload);
      if (type == kAttention) {
        // An attention after the answer was sent: acknowledged all the same.
        r.kind = Request::kAttention;
        Record(r);
        Out o;
        Done(o, kDone, kDoneAttn);
        if (!c.Send(kReply, o.bytes())) break;
        continue;
      }
      if (type == kSqlBatch) {
        r.kind = Request::kBatch;
        r.transaction = ReadAllHeaders(in);
        r.text = in.Ucs2((payload.size() - in.at()) / 2);
      } else if (type == kRpc) {
        r.kind = Request::kRpc;
        r.transaction = ReadAllHeaders(in);
        const uint16_t name = in.U16();
        // In place of a name's length this value announces a procedure given by number. An unknown
        // number is recorded as "#" and the number.
        if (name == 0xFFFF) {
          const uint16_t id = in.U16();
          auto known = kProcedures.find(id);
          r.procedure = known != kProcedures.end() ? known->second : "#" + std::to_string(id);
        } else {
          r.procedure = in.Ucs2(name);
        }
        in.U16();  // option flags
        while (in.More()) {
          // Recorded as name, direction and typed value, such as "@p1 int=5" or "@p1 output
          // int=5". The parameters have no count in front, so they are read until the message
          // ends.
          const uint8_t n = in.U8();
          const std::string pname = in.Ucs2(n);
          const uint8_t status = in.U8();
          r.parameters.push_back(pname + (status & 1 ? " output " : " ") + ReadParameterValue(in));
        }
        // The statement: the first nvarchar among the parameters of sp_executesql, the third of
        // sp_prepare and sp_prepexec; the prepared one for sp_execute.
        auto value = [&](size_t i) {
          if (i >= r.parameters.size()) return std::string();
          const std::string& p = r.parameters[i];
          // Cuts at the first "=", the one that ReadParameterValue puts after the type, so a
          // statement that has an "=" of its own stays whole.
          const size_t eq = p.find('=');
          return eq == std::string::npos ? std::string() : p.substr(eq + 1);
        };
        if (r.procedure == "sp_executesql") {
          r.text = value(0);
        } else if (r.procedure == "sp_prepare" || r.procedure == "sp_prepexec") {
          r.text = value(2);
        } else if (r.procedure == "sp_execute") {
          const std::string handle = value(0);
          auto at = c.prepared.find(handle.empty() ? 0 : std::stoi(handle));
          // A handle that this connection has not prepared leaves the text empty.
          if (at != c.prepared.end()) r.text = at->second;
        } else {
          r.text = r.procedure;
        }
      } else if (type == kTransactionManager) {
        r.transaction = ReadAllHeaders(in);
        const uint16_t request = in.U16();
        if (request == 5) {
          r.kind = Request::kBegin;
          r.text = "BEGIN";
          r.parameters.push_back("isolation=" + std::to_string(in.U8()));
        } else if (request == 7 || request == 8) {
          r.kind = request == 7 ? Request::kCommit : Request::kRollback;
          r.text = request == 7 ? "COMMIT" : "ROLLBACK";
          const uint8_t n = in.U8();
          // The transaction's name, in two-byte units, is passed over.
          in.Skip(n * 2u);
          // The client asks for a new transaction right after this one. Answer looks for this
          // exact text as the last parameter.
          if (in.More() && (in.U8() & 1)) r.parameters.push_back("begin-next");
        } else {
          r.text = "TM " + std::to_string(request);
        }
      } else {
        break;  // nothing else is spoken here
      }
      // Recorded before it is answered, so a test that has its answer finds the request in
      // requests().
      Record(r);
      if (!Answer(c, r) || c.closed) break;
    }
  } catch (const std::exception&) {
    // A malformed message or a refused login ends the connection, as a server would.
  }
  ::shutdown(fd, SHUT_RDWR);
  // The lock is held over both the marking and the close. Otherwise the destructor could shut down
  // a descriptor number that the system had already given to something else.
  std::lock_guard<std::mutex> lock(mu_);
  for (int& open : open_fds_) {
    if (open == fd) open = -1;
  }
  ::close(fd);
}

bool Server::Answer(Connection& c, const Request& r) {
  const bool rpc = r.kind == Request::kRpc;
  const bool manager =
      r.kind == Request::kBegin || r.kind == Request::kCommit || r.kind == Request::kRollback;
  std::vector<Part> parts = Find(r.text, manager);
  Out o;
  // Inside a procedure call the completions are those of its statements; one for the procedure
  // itself ends the answer.
  const uint8_t done = rpc ? kDoneInProc : kDone;
  bool failed = false;
  // Looked for ahead of the loop because the transaction's change is written before the parts. A
  // COMMIT that is scripted to fail thus leaves the connection's transaction open.
  for (const Part& p : parts) failed = failed || p.kind == Part::kError || p.kind == Part::kDrop;
  if (manager && !failed) {
    if (r.kind == Request::kBegin) {
      c.transaction = ++next_transaction_;
      EnvChangeBytes(o, 8, Descriptor(c.transaction), {});
    } else {
      // Kept for the reply, which names the transaction that has ended as the old value.
      const uint64_t ended = c.transaction;
      c.transaction = 0;
      EnvChangeBytes(o, r.kind == Request::kCommit ? 9 : 10, {},
                     ended ? Descriptor(ended) : std::vector<uint8_t>{});
      if (!r.parameters.empty() && r.parameters.back() == "begin-next") {
        c.transaction = ++next_transaction_;
        EnvChangeBytes(o, 8, Descriptor(c.transaction), {});
      }
    }
  }
  // Completions are written with the "more" bit set, since it is not yet known whether anything
  // follows. If the answer ends 13 bytes after this position (a completion at 40, a size of 53),
  // the last completion closes it and the bit is cleared in the status byte at 41.
  size_t last_done = std::string::npos;  // where the last completion starts
  auto completion = [&](uint16_t status, uint64_t count) {
    last_done = o.bytes().size();
    Done(o, done, status, count);
  };
  for (const Part& p : parts) {
    switch (p.kind) {
      case Part::kResult:
        WriteResult(o, p);
        completion(kDoneMore | kDoneCount, p.rows.size());
        break;
      case Part::kRowCount:
        completion(kDoneMore | kDoneCount, static_cast<uint64_t>(p.count));
        break;
      case Part::kError:
        Message(o, kErrorToken, p.error);
        completion(kDoneMore | kDoneError, 0);
        break;
      case Part::kInfo:
        Message(o, kInfoToken, p.error);
        break;
      case Part::kDrop: {
        // What was answered before goes out, in a packet that does not end the message; then
        // the connection ends without a completion.
        auto& b = o.bytes();
        if (!b.empty()) {
          uint8_t header[8] = {kReply,
                               0,
                               static_cast<uint8_t>((b.size() + 8) >> 8),
                               static_cast<uint8_t>(b.size() + 8),
                               0,
                               0,
                               c.packet_id++,
                               0};
          SendAll(c.fd, header, 8);
          SendAll(c.fd, b.data(), b.size());
        }
        c.closed = true;
        return false;
      }
      case Part::kDelay:
        // Nothing in `o` has been sent yet, so a delay holds back the whole answer, the parts
        // before it included.
        if (c.WaitForAttention(p.milliseconds)) {
          if (c.closed) return false;
          Request attention;
          attention.kind = Request::kAttention;
          attention.connection = c.number;
          Record(attention);
          // What the request had answered so far is dropped with it.
          Out a;
          Done(a, kDone, kDoneAttn);
          return c.Send(kReply, a.bytes());
        }
        break;
    }
  }
  if (rpc) {
    if (r.procedure == "sp_prepare" || r.procedure == "sp_prepexec") {
      // Handles count up from 1 on each connection. The client gets this one as an output
      // parameter and names it in sp_execute, where Serve looks up the statement stored here.
      const int32_t handle = c.next_handle++;
      c.prepared[handle] = r.text;
      o.U8(kReturnValue);
      o.U16(0);
      o.BVarChar("@handle");
      o.U8(1);
      o.U32(0);
      o.U16(0);
      o.U8(0x26);
      o.U8(4);
      o.U8(4);
      o.U32(static_cast<uint32_t>(handle));
    }
    o.U8(kReturnStatus);
    // Return status 1 tells the client of a failure, and the procedure's completion repeats it in
    // its error bit.
    o.U32(failed ? 1 : 0);
    Done(o, kDoneProc, failed ? kDoneError : 0);
  } else if (last_done != std::string::npos && last_done + 13 == o.bytes().size()) {
    // The last completion ends the answer.
    o.bytes()[last_done + 1] &= static_cast<uint8_t>(~kDoneMore);
  } else {
    // Reached when no part wrote a completion, or when an information message came after the last
    // one: that completion still promises more, so one more has to follow.
    Done(o, kDone, failed ? kDoneError : 0);
  }
  return c.Send(kReply, o.bytes());
}

}  // namespace orvo::testing::tds
