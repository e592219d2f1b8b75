/*
 * Turns the results of the service into the table, CSV, TSV or JSON text that the program prints.
 * A record set either becomes a ResultTable, whose cells hold finished text and a kind, or is
 * written directly as CSV or JSON when the options allow it. On the table path the reading form
 * comes first, then the choice of columns, then the text for Null, then the writer of the format.
 * The kind of a cell matters up to the end: it decides the alignment in tables and the quoting in
 * JSON.
 */
#include "output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "display_width.h"
#include "dsn.h"
#include "json_writer.h"
#include "messages.h"
#include "orvo/object.h"

namespace orvo::cli {

namespace {

std::string DoubleText(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, end);
}

bool RightAligned(const ResultTable& table, size_t col) {
  // A column is numeric when every value in it is a number or Null, and at least one is a number.
  bool any = false;
  for (const auto& row : table.rows) {
    if (row[col].kind == CellKind::kNumber) {
      any = true;
    } else if (row[col].kind != CellKind::kNull) {
      return false;
    }
  }
  // A column without rows, or with nothing but Null, ends here with false and is aligned left.
  return any;
}

}  // namespace

Cell CellFromVariant(const Variant& value) {
  switch (value.type()) {
    case VarType::kEmpty:
    case VarType::kNull:
    case VarType::kMissing:
      return {};
    case VarType::kInt16:
    case VarType::kInt32:
    case VarType::kInt64:
      return {CellKind::kNumber, std::to_string(value.ToInt64())};
    case VarType::kDouble: {
      double d = value.ToDouble();
      // JSON has no number for infinity or NaN, and JsonCell writes the text of a number bare, so
      // such a double becomes the same default cell as Null.
      if (!std::isfinite(d)) return {};
      return {CellKind::kNumber, DoubleText(d)};
    }
    case VarType::kDecimal:
      return {CellKind::kNumber, value.ToDecimal().ToString()};
    case VarType::kBool:
      return {CellKind::kBool, value.boolean() ? "true" : "false"};
    case VarType::kDate:
      return {CellKind::kDate, value.ToDate().ToString()};
    case VarType::kText:
      return {CellKind::kText, value.text()};
    case VarType::kObject: {
      const ObjectRef& o = value.object();
      // An object has no text of its own here: its class name stands for it, or "Nothing" when the
      // reference is empty.
      return {CellKind::kText, o ? std::string(o->ClassName()) : std::string("Nothing")};
    }
  }
  return {};
}

// Reads from the first record, wherever the cursor stood, and leaves the cursor at the end. A
// caller that still needs its place in `rs` has to restore it.
ResultTable TableFromRecordset(Recordset& rs) {
  ResultTable table;
  for (const FieldInfo& f : rs.fields()) {
    std::string type = f.sql_type;
    // The SQL type of the field wins; the name made from the field's type fills in only when there
    // is none.
    if (type.empty()) type = FieldTypeName(f.type);
    table.columns.push_back({f.name, std::move(type)});
  }
  if (rs.record_count() != 0) rs.MoveFirst();
  for (; !rs.eof(); rs.MoveNext()) {
    std::vector<Cell> row;
    row.reserve(table.columns.size());
    for (size_t i = 0; i < table.columns.size(); ++i) row.push_back(CellFromVariant(rs.Value(i)));
    table.rows.push_back(std::move(row));
  }
  return table;
}

namespace {

// The column widths of WriteTable: the widest of the header and of every cell.
std::vector<size_t> ColumnWidths(const ResultTable& table) {
  std::vector<size_t> width(table.columns.size());
  for (size_t c = 0; c < width.size(); ++c) {
    width[c] = DisplayWidth(CellText(table.columns[c].name));
    for (const auto& row : table.rows) {
      width[c] = std::max(width[c], DisplayWidth(CellText(row[c].text)));
    }
  }
  return width;
}

void WriteRowCount(std::ostream& out, size_t count) {
  out << (count == 1 ? Say("（1 行）") : Say("（{n} 行）", {{"n", std::to_string(count)}})) << '\n';
}

// `text` without the zeros at the end of its fraction, and without a point left bare.
std::string WithoutTrailingZeros(std::string text) {
  // Zeros may go only from a plain fraction. Without this test "100" would shrink to "1" and
  // "1.5e10" to "1.5e1". Past it, "1.500" becomes "1.5", and "2.00" becomes "2." and then "2".
  if (text.find('.') == std::string::npos || text.find_first_of("eE") != std::string::npos) {
    return text;
  }
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

// A copy of `table` with every Null as `text`.
ResultTable WithNullText(const ResultTable& table, const std::string& text) {
  ResultTable out = table;
  for (auto& row : out.rows) {
    for (auto& cell : row) {
      if (cell.kind == CellKind::kNull) cell = Cell{CellKind::kText, text};
    }
  }
  return out;
}

// Letter case is ignored, and the first match wins when two columns share a name.
std::optional<size_t> ColumnIndex(const ResultTable& table, std::string_view name) {
  for (size_t c = 0; c < table.columns.size(); ++c) {
    if (EqualsNoCase(table.columns[c].name, name)) return c;
  }
  return std::nullopt;
}

}  // namespace

// The width of the dashed line that WriteTable prints: the columns and two blanks between
// neighbours. Widths of 3, 5 and 4 give 12 + 2 * 2 = 16. The gap has to stay the same as in
// WriteTable, or WriteOne switches to the expanded form at the wrong width. The test for no
// columns keeps size() - 1 from wrapping around.
size_t TableWidth(const ResultTable& table) {
  size_t total = 0;
  for (size_t w : ColumnWidths(table)) total += w;
  return total + (table.columns.empty() ? 0 : 2 * (table.columns.size() - 1));
}

// Prints a block for each record with one line for each column. Names are padded by display width
// and not by bytes, because a Chinese character takes several bytes in UTF-8.
void WriteExpanded(std::ostream& out, const ResultTable& table, bool footer) {
  size_t name_width = 0;
  std::vector<std::string> names;
  for (const auto& column : table.columns) {
    names.push_back(CellText(column.name));
    name_width = std::max(name_width, DisplayWidth(names.back()));
  }
  for (size_t r = 0; r < table.rows.size(); ++r) {
    std::string rule = "-[ RECORD " + std::to_string(r + 1) + " ]";
    // The value lines have their bar after name_width + 1 places, so the rule is filled up to
    // there to put its plus above the bar. With a name width of 20, the 13 characters of "-[
    // RECORD 1 ]" grow to 21; a rule that is already longer stays as it is.
    if (rule.size() < name_width + 1) rule.append(name_width + 1 - rule.size(), '-');
    out << rule << "+" << std::string(12, '-') << '\n';
    for (size_t c = 0; c < names.size(); ++c) {
      std::string line = names[c] + std::string(name_width - DisplayWidth(names[c]), ' ') + " | " +
                         CellText(table.rows[r][c].text);
      // An empty value would leave the blank after the bar at the end of the line. The bar itself
      // stops the trimming.
      line.erase(line.find_last_not_of(' ') + 1);
      out << line << '\n';
    }
  }
  if (footer) WriteRowCount(out, table.rows.size());
}

// Gives the columns in the order of `names`, not in that of the table. All names are resolved
// before a row is copied, so a wrong name raises UsageError before this function has built
// anything.
ResultTable SelectColumns(const ResultTable& table, const std::vector<std::string>& names) {
  std::vector<size_t> picked;
  for (const auto& name : names) {
    auto index = ColumnIndex(table, name);
    if (!index) {
      std::string list;
      for (const auto& column : table.columns) list += (list.empty() ? "" : ", ") + column.name;
      throw UsageError(
          Say("--columns：没有 {name} 这一列；有这些列：{list}", {{"name", name}, {"list", list}}));
    }
    // Positions are compared, not spellings, so one column given in two letter cases is caught as
    // well.
    if (std::find(picked.begin(), picked.end(), *index) != picked.end()) {
      throw UsageError(Say("--columns：{name} 给出了两次", {{"name", name}}));
    }
    picked.push_back(*index);
  }
  ResultTable out;
  for (size_t c : picked) out.columns.push_back(table.columns[c]);
  out.rows.reserve(table.rows.size());
  for (const auto& row : table.rows) {
    std::vector<Cell> cells;
    cells.reserve(picked.size());
    for (size_t c : picked) cells.push_back(row[c]);
    out.rows.push_back(std::move(cells));
  }
  return out;
}

// Everything is converted and measured before the first line goes out, because the last row may
// hold the widest cell of a column. Without `header_row` the row count is left out too, so the
// output consists of data lines only.
void WriteTable(std::ostream& out, const ResultTable& table, bool header_row) {
  const size_t n = table.columns.size();
  std::vector<std::string> header(n);
  std::vector<std::vector<std::string>> cells(table.rows.size(), std::vector<std::string>(n));
  std::vector<size_t> width(n);
  std::vector<bool> right(n);
  for (size_t c = 0; c < n; ++c) {
    header[c] = CellText(table.columns[c].name);
    width[c] = DisplayWidth(header[c]);
    right[c] = RightAligned(table, c);
  }
  for (size_t r = 0; r < table.rows.size(); ++r) {
    for (size_t c = 0; c < n; ++c) {
      cells[r][c] = CellText(table.rows[r][c].text);
      width[c] = std::max(width[c], DisplayWidth(cells[r][c]));
    }
  }
  auto line = [&](const std::vector<std::string>& values) {
    std::string text;
    for (size_t c = 0; c < n; ++c) {
      // The subtraction cannot wrap below zero: width[c] is the largest width among the header and
      // the cells, and the lambda is given no other values.
      size_t gap = width[c] - DisplayWidth(values[c]);
      if (c > 0) text += "  ";
      if (right[c]) text.append(gap, ' ');
      text += values[c];
      if (!right[c]) text.append(gap, ' ');
    }
    // No trailing blanks, also when the last columns are empty.
    text.erase(text.find_last_not_of(' ') + 1);
    out << text << '\n';
  };
  if (header_row) {
    line(header);
    for (size_t c = 0; c < n; ++c) {
      if (c > 0) out << "  ";
      out << std::string(width[c], '-');
    }
    out << '\n';
  }
  for (const auto& row : cells) line(row);
  if (header_row) WriteRowCount(out, table.rows.size());
}

// Keeps a field on one line and inside its column. The backslash is escaped along with the
// separators so that a reader can undo it: a real tab and a backslash followed by the letter t
// stay different texts.
std::string TsvField(std::string_view text) {
  if (text.find_first_of("\t\r\n\\") == std::string_view::npos) return std::string(text);
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

void WriteTsv(std::ostream& out, const ResultTable& table, bool header) {
  if (header) {
    for (size_t c = 0; c < table.columns.size(); ++c) {
      if (c > 0) out << '\t';
      out << TsvField(table.columns[c].name);
    }
    out << '\n';
  }
  for (const auto& row : table.rows) {
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) out << '\t';
      out << TsvField(row[c].text);
    }
    out << '\n';
  }
}

// Rounds on the digits themselves, half away from zero, so that no double can alter them. "9.995"
// to 2 places: the kept digits "999" take the carry and become "000", a 1 goes in front, and the
// point returns before the last two, giving "10.00". Text that is not a plain decimal, such as one
// with an exponent, comes back unchanged, as does any text when `places` is negative.
std::string RoundDecimalText(std::string_view text, int places) {
  std::string_view body = text;
  const bool negative = !body.empty() && body[0] == '-';
  if (negative) body.remove_prefix(1);
  const size_t point = body.find('.');
  std::string whole(body.substr(0, point));
  std::string fraction(point == std::string_view::npos ? "" : body.substr(point + 1));
  if (whole.empty() || whole.find_first_not_of("0123456789") != std::string::npos ||
      fraction.find_first_not_of("0123456789") != std::string::npos || places < 0) {
    return std::string(text);
  }
  const size_t keep = static_cast<size_t>(places);
  // Only the first dropped digit decides. It has to be read before the resize, which cuts it off,
  // or fills a short fraction with zeros: "1.5" to 3 places is "1.500".
  bool up = fraction.size() > keep && fraction[keep] >= '5';
  fraction.resize(keep, '0');
  std::string digits = whole + fraction;
  for (size_t i = digits.size(); up && i > 0; --i) {
    if (digits[i - 1] == '9') {
      digits[i - 1] = '0';
    } else {
      ++digits[i - 1];
      up = false;
    }
  }
  if (up) digits.insert(digits.begin(), '1');
  std::string out = digits.substr(0, digits.size() - keep);
  if (keep > 0) out += "." + digits.substr(digits.size() - keep);
  // A value that rounds to zero loses its minus: "-0.004" to 2 places is "0.00".
  const bool zero = out.find_first_not_of("0.") == std::string::npos;
  return (negative && !zero ? "-" : "") + out;
}

// Prepares a table for people: quantities are rounded to the places given in their row, and times
// get the unit of their row. A time keeps the kind kNumber with its unit attached, so its column
// is still aligned right. For the same reason the result is not fit for JSON, where JsonCell would
// write such a text without quotes.
ResultTable ForReading(const ResultTable& table) {
  const auto decimals = ColumnIndex(table, "FQtyDecimal");
  const auto unit = ColumnIndex(table, "FTimeUnit");
  if (!decimals && !unit) return table;
  std::vector<size_t> quantities, times;
  for (size_t c = 0; c < table.columns.size(); ++c) {
    const std::string& name = table.columns[c].name;
    if (decimals && name.starts_with("FAuxQty")) quantities.push_back(c);
    for (const char* time : {"FTimeSetup", "FRemainFTimeRun", "FRemainTime"}) {
      if (unit && EqualsNoCase(name, time)) times.push_back(c);
    }
  }
  ResultTable out = table;
  for (auto& row : out.rows) {
    // The places are taken row by row; where FQtyDecimal is not a number, the quantities of that
    // row keep all their digits.
    if (decimals && row[*decimals].kind == CellKind::kNumber) {
      int places = 0;
      const std::string& d = row[*decimals].text;
      std::from_chars(d.data(), d.data() + d.size(), places);
      // `places` is still 0 when from_chars could read no number. The clamp turns -1 into 0 and 12
      // into 10.
      places = std::clamp(places, 0, 10);
      for (size_t c : quantities) {
        if (row[c].kind == CellKind::kNumber) row[c].text = RoundDecimalText(row[c].text, places);
      }
    }
    if (unit && row[*unit].kind == CellKind::kText && !row[*unit].text.empty()) {
      for (size_t c : times) {
        // A time of "1.50" with the unit "h" becomes "1.5 h"; a Null time gets no unit.
        if (row[c].kind == CellKind::kNumber) {
          row[c].text = WithoutTrailingZeros(row[c].text) + " " + row[*unit].text;
        }
      }
    }
  }
  return out;
}

// A field with a comma, a quote or a line end is put in quotes, and each quote inside it is
// doubled: 5" pipe becomes "5"" pipe".
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

void WriteCsv(std::ostream& out, const ResultTable& table, bool header) {
  if (header) {
    for (size_t c = 0; c < table.columns.size(); ++c) {
      if (c > 0) out << ',';
      out << CsvField(table.columns[c].name);
    }
    out << "\r\n";
  }
  for (const auto& row : table.rows) {
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) out << ',';
      out << CsvField(row[c].text);
    }
    out << "\r\n";
  }
}

namespace {

// The bytes that make a CSV field need quotes.
struct CsvSpecials {
  bool table[256] = {};
  constexpr CsvSpecials() {
    for (unsigned char c : {',', '"', '\r', '\n'}) table[c] = true;
  }
};

bool NeedsQuotes(std::string_view text) {
  static constexpr CsvSpecials specials;
  const char* p = text.data();
  size_t n = text.size();
  // Eight bytes at a time: every byte that needs quotes is below '-' (0x2d), and most texts have
  // no byte below it at all (a space is one; it is then looked at byte by byte).
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  if (n >= 8) {
    // The last eight bytes overlap those before them.
    for (size_t left = n;; left -= 8) {
      // For 20 bytes the loads start at 0, 8 and 12, so bytes 12 to 15 are looked at twice.
      // Nothing outside the text is read, which is why shorter texts have to take the loop at the
      // end.
      const char* at = left >= 8 ? p + (n - left) : p + n - 8;
      uint64_t v;
      std::memcpy(&v, at, sizeof v);
      // Subtracting 0x2d sets the top bit of a byte that was smaller, and ~v drops the bytes that
      // had this bit already, such as those of Chinese text. A borrow can mark a neighbour by
      // mistake, and a space or a plus sign is marked without needing quotes. A hit therefore only
      // starts the exact look in the table, while no hit means that none of the eight needs
      // quotes.
      if (((v - kOnes * 0x2d) & ~v & kHighs) != 0) {
        for (int i = 0; i < 8; ++i) {
          if (specials.table[static_cast<unsigned char>(at[i])]) return true;
        }
      }
      if (left <= 8) return false;
    }
  }
  for (; n > 0; ++p, --n) {
    if (specials.table[static_cast<unsigned char>(*p)]) return true;
  }
  return false;
}

// "00" to "99": numbers are printed two digits at a time.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The CSV as it is written: fields go straight into a buffer of its own, which goes to the
// stream when full and at the end.
class CsvBuffer {
 public:
  static constexpr size_t kSize = size_t{1} << 16;
  static constexpr size_t kMaxNumber = 64;  // the longest number or date a field takes

  explicit CsvBuffer(std::ostream& out)
      : out_(out), data_(std::make_unique<char[]>(kSize)), at_(data_.get()) {}

  // Room for `n` bytes (at most kSize), written from the pointer returned and ended by Wrote.
  char* Room(size_t n) {
    // After a flush the whole buffer is free, which is why any `n` up to kSize fits. The pointer
    // returned is good only until the next call that may flush.
    if (static_cast<size_t>(data_.get() + kSize - at_) < n) Flush();
    return at_;
  }
  void Wrote(char* end) { at_ = end; }
  void Put(char c) { *Room(1) = c, ++at_; }
  void Append(std::string_view text) {
    // A text larger than the buffer goes straight to the stream; what is already buffered has to
    // go first to keep the order.
    if (text.size() > kSize) {
      Flush();
      out_.write(text.data(), static_cast<std::streamsize>(text.size()));
      return;
    }
    const size_t n = text.size();
    char* p = Room(std::max<size_t>(n, 16));
    const char* from = text.data();
    // Most texts are short: copied by two loads that overlap, without a call.
    if (n >= 8 && n <= 16) {
      uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(p, &head, 8);
      std::memcpy(p + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(p, &head, 4);
      std::memcpy(p + n - 4, &tail, 4);
    } else {
      std::memcpy(p, from, n);
    }
    at_ = p + n;
  }
  void Field(std::string_view text) {
    if (!NeedsQuotes(text)) {
      Append(text);
      return;
    }
    Put('"');
    for (char ch : text) {
      if (ch == '"') Put('"');
      Put(ch);
    }
    Put('"');
  }
  // The class has no destructor that writes out the rest, so whoever fills the buffer has to end
  // with this call.
  void Flush() {
    out_.write(data_.get(), at_ - data_.get());
    at_ = data_.get();
  }

 private:
  std::ostream& out_;
  std::unique_ptr<char[]> data_;
  char* at_;
};

}  // namespace

// Writes the number at `out` and returns the position after it. No terminating zero is added, and
// the caller provides the room.
char* PutDecimal(char* out, const Decimal& d) {
  const __int128 v = d.unscaled();
  // The sign is removed in unsigned arithmetic because the smallest 128-bit value has no positive
  // counterpart in the signed type.
  unsigned __int128 u =
      v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  const int scale = d.scale();
  // The digits, from the last one back, at least one before the point.
  char digits[48];
  char* const end = digits + sizeof digits;
  char* p = end;
  // Division of 128-bit values is slow, so single digits are taken only until the rest fits in 64
  // bits; from there the digits come in pairs.
  while (u > UINT64_MAX) {
    *--p = static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
  }
  uint64_t w = static_cast<uint64_t>(u);
  while (w >= 100) {
    p -= 2;
    std::memcpy(p, kPairs + (w % 100) * 2, 2);
    w /= 100;
  }
  if (w >= 10) {
    p -= 2;
    std::memcpy(p, kPairs + w * 2, 2);
  } else {
    *--p = static_cast<char>('0' + w);
  }
  while (end - p <= scale) *--p = '0';
  if (v < 0) *out++ = '-';
  // The zeros put in front have made at least scale + 1 digits, so at least one is left for the
  // whole part. An unscaled -5 with scale 2 has become "005" and is written as "-0.05".
  const size_t whole = static_cast<size_t>(end - p - scale);
  std::memcpy(out, p, whole);
  out += whole;
  if (scale > 0) {
    *out++ = '.';
    std::memcpy(out, end - scale, static_cast<size_t>(scale));
    out += scale;
  }
  return out;
}

char* PutDate(char* out, const DateTime& date) {
  const CivilTime t = date.ToCivil();
  // The pair table ends at 99, so a year has to split into two such halves, as 2026 does into 20
  // and 26. Other years take the text of ToString, whose length need not be the 19 characters of
  // the fixed form.
  if (t.year < 0 || t.year > 9999) {
    const std::string text = date.ToString();
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }
  auto two = [](char* at, int v) { std::memcpy(at, kPairs + v * 2, 2); };
  two(out, t.year / 100);
  two(out + 2, t.year % 100);
  out[4] = '-';
  two(out + 5, t.month);
  out[7] = '-';
  two(out + 8, t.day);
  out[10] = ' ';
  two(out + 11, t.hour);
  out[13] = ':';
  two(out + 14, t.minute);
  out[16] = ':';
  two(out + 17, t.second);
  return out + 19;
}

// Writes the rows straight from the record set, without a ResultTable in between, and leaves the
// cursor at the end. WriteRecordsetAs chooses between this and the table form by the options
// alone, so a change to how a value is written here belongs in CellFromVariant too.
void WriteCsv(std::ostream& out, Recordset& rs, bool header) {
  CsvBuffer buf(out);
  const std::vector<FieldInfo>& fields = rs.fields();
  if (header) {
    for (size_t c = 0; c < fields.size(); ++c) {
      if (c > 0) buf.Put(',');
      buf.Field(fields[c].name);
    }
    buf.Append("\r\n");
  }
  if (rs.record_count() != 0) rs.MoveFirst();
  for (; !rs.eof(); rs.MoveNext()) {
    const std::span<const FieldView> row = rs.View();
    for (size_t c = 0; c < row.size(); ++c) {
      const FieldView& f = row[c];
      // Text can have any length, so it does not go through the fixed room that numbers and dates
      // share.
      if (f.type == VarType::kText) {
        if (c > 0) buf.Put(',');
        buf.Field(f.text);
        continue;
      }
      // A number or a date: the comma before it and the field in one piece of room.
      char* p = buf.Room(1 + CsvBuffer::kMaxNumber);
      if (c > 0) *p++ = ',';
      switch (f.type) {
        case VarType::kInt16:
        case VarType::kInt32:
        case VarType::kInt64:
          p = std::to_chars(p, p + CsvBuffer::kMaxNumber, f.integer).ptr;
          break;
        case VarType::kDecimal:
          p = PutDecimal(p, f.decimal);
          break;
        case VarType::kDate:
          p = PutDate(p, f.date);
          break;
        case VarType::kBool:
          std::memcpy(p, f.integer != 0 ? "true" : "false", f.integer != 0 ? 4 : 5);
          p += f.integer != 0 ? 4 : 5;
          break;
        case VarType::kDouble:
          // Infinity and NaN leave `p` where it is and so give an empty field, in line with
          // CellFromVariant.
          if (std::isfinite(f.real)) p = std::to_chars(p, p + CsvBuffer::kMaxNumber, f.real).ptr;
          break;
        case VarType::kObject:
          // The comma has to be handed over before Field writes behind it. The `continue` then
          // skips the Wrote(p) after the switch, which would set the buffer back to the start of
          // this field and lose it.
          buf.Wrote(p);
          buf.Field(CellFromVariant(*f.other).text);
          continue;
        default:
          break;  // Null, Empty: an empty field
      }
      buf.Wrote(p);
    }
    buf.Append("\r\n");
  }
  buf.Flush();
}

// The replace handler puts U+FFFD in place of bytes that are not valid UTF-8, where dump would
// otherwise throw. Characters outside ASCII are written as they are and not as escapes.
std::string JsonString(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

namespace {

// One cell as a JSON value. Numbers are written as text, not through a double: the digits are
// the database's own.
std::string JsonCell(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::kNull:
      return "null";
    case CellKind::kNumber:
    case CellKind::kBool:
      return cell.text;
    case CellKind::kDate: {
      std::string iso = cell.text;
      // "2026-03-01 08:30:00" becomes "2026-03-01T08:30:00"; a text of ten characters or fewer has
      // no time to join and stays as it is.
      if (iso.size() > 10 && iso[10] == ' ') iso[10] = 'T';
      return JsonString(iso);
    }
    case CellKind::kText:
      return JsonString(cell.text);
  }
  return "null";
}

// Leaves the outer object and its "rows" array open. JsonRows has to follow, since its last two
// characters close both.
std::string JsonColumns(const ResultTable& table) {
  std::string out = "{\"columns\": [";
  for (size_t c = 0; c < table.columns.size(); ++c) {
    if (c > 0) out += ", ";
    out += "{\"name\": " + JsonString(table.columns[c].name) +
           ", \"type\": " + JsonString(table.columns[c].type) + "}";
  }
  return out + "], \"rows\": [";
}

// The rows of `table`, each between `open` and `close`, its cells written by `cell`.
template <class CellWriter>
std::string JsonRows(const ResultTable& table, char open, char close, CellWriter cell) {
  std::string out;
  for (size_t r = 0; r < table.rows.size(); ++r) {
    out += r == 0 ? "\n  " : ",\n  ";
    out += open;
    const auto& row = table.rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) out += ", ";
      out += cell(c, row[c]);
    }
    out += close;
  }
  // Without rows no line break is written at all, and the array closes at once as an empty one.
  if (!table.rows.empty()) out += "\n";
  return out + "]}";
}

}  // namespace

std::string JsonRecordset(const ResultTable& table) {
  return JsonColumns(table) +
         JsonRows(table, '[', ']', [](size_t, const Cell& cell) { return JsonCell(cell); });
}

std::string JsonRecordsetObjects(const ResultTable& table) {
  // The names are quoted once here and not again for each row.
  std::vector<std::string> keys;
  for (const auto& column : table.columns) keys.push_back(JsonString(column.name) + ": ");
  return JsonColumns(table) + JsonRows(table, '{', '}', [&](size_t c, const Cell& cell) {
           return keys[c] + JsonCell(cell);
         });
}

namespace {

// Writes one set in the given format. JSON has a null of its own, so the text for Null is not used
// there. The JSON gets no line end here, because WriteTeamsAs puts it inside a larger object.
void WriteOne(std::ostream& out, Format format, const ResultTable& given,
              const OutputOptions& options) {
  std::optional<ResultTable> changed;
  if (options.null_text && format != Format::kJson) {
    changed = WithNullText(given, *options.null_text);
  }
  const ResultTable& table = changed ? *changed : given;
  switch (format) {
    case Format::kTable:
      if (options.expanded ||
          (options.terminal_width > 0 && TableWidth(table) > options.terminal_width)) {
        WriteExpanded(out, table, options.header);
      } else {
        WriteTable(out, table, options.header);
      }
      break;
    case Format::kCsv:
      WriteCsv(out, table, options.header);
      break;
    case Format::kTsv:
      WriteTsv(out, table, options.header);
      break;
    case Format::kJson:
      out << (options.rows_as_objects ? JsonRecordsetObjects(table) : JsonRecordset(table));
      break;
  }
}

}  // namespace

void WriteRecordsetAs(std::ostream& out, Format format, const ResultTable& table,
                      const OutputOptions& options) {
  // The table is copied only when it is narrowed or shown for reading; the reading form is made
  // before the narrowing, which may leave out the columns it reads (FQtyDecimal, FTimeUnit).
  std::optional<ResultTable> readable, narrowed;
  if (format == Format::kTable) readable = ForReading(table);
  const ResultTable& shown = readable ? *readable : table;
  if (!options.columns.empty()) narrowed = SelectColumns(shown, options.columns);
  // The byte order mark counts as one only at the very start, so it goes out before the header.
  if (format == Format::kCsv && options.bom) out << "\xEF\xBB\xBF";
  WriteOne(out, format, narrowed ? *narrowed : shown, options);
  if (format == Format::kJson) out << "\n";
}

void WriteRecordsetAs(std::ostream& out, Format format, Recordset& rs,
                      const OutputOptions& options) {
  // The direct writer knows neither a choice of columns nor a text for Null, so either option
  // sends the set through a ResultTable. The JSON test below leaves the Null text out because
  // WriteOne ignores it for JSON anyway.
  if (format == Format::kCsv && options.columns.empty() && !options.null_text) {
    if (options.bom) out << "\xEF\xBB\xBF";
    WriteCsv(out, rs, options.header);
  } else if (format == Format::kJson && options.columns.empty()) {
    out << JsonFromRecordset(rs, options.rows_as_objects) << "\n";
  } else {
    WriteRecordsetAs(out, format, TableFromRecordset(rs), options);
  }
}

void WriteTeamsAs(std::ostream& out, Format format, const ResultTable& teams,
                  const ResultTable& employees, const OutputOptions& options) {
  // Each set keeps the listed columns it has; a name that neither has is refused.
  std::vector<std::string> team_columns, emp_columns;
  for (const auto& name : options.columns) {
    bool in_team = ColumnIndex(teams, name).has_value();
    bool in_emp = ColumnIndex(employees, name).has_value();
    if (in_team) team_columns.push_back(name);
    if (in_emp) emp_columns.push_back(name);
    if (!in_team && !in_emp) SelectColumns(teams, {name});  // raises, naming the columns
  }
  std::optional<ResultTable> narrowed_teams, narrowed_emps;
  // No listed columns means all of them, whereas SelectColumns with an empty list would return a
  // table without any.
  if (!options.columns.empty()) {
    narrowed_teams = SelectColumns(teams, team_columns);
    narrowed_emps = SelectColumns(employees, emp_columns);
  }
  const ResultTable& team_set = narrowed_teams ? *narrowed_teams : teams;
  const ResultTable& emp_set = narrowed_emps ? *narrowed_emps : employees;
  switch (format) {
    case Format::kTable:
      out << "Team\n";
      WriteOne(out, format, team_set, options);
      out << "\nEmp\n";
      WriteOne(out, format, emp_set, options);
      break;
    case Format::kCsv:
      // Two record sets: each is a CSV block under a line with its name, a blank line between.
      if (options.bom) out << "\xEF\xBB\xBF";
      out << "Team\r\n";
      WriteOne(out, format, team_set, options);
      out << "\r\nEmp\r\n";
      WriteOne(out, format, emp_set, options);
      break;
    case Format::kTsv:
      out << "Team\n";
      WriteOne(out, format, team_set, options);
      out << "\nEmp\n";
      WriteOne(out, format, emp_set, options);
      break;
    case Format::kJson:
      // The two sets become members of one object, {"Team": {...}, "Emp": {...}}, whose braces and
      // line end are written here.
      out << "{\"Team\": ";
      WriteOne(out, format, team_set, options);
      out << ",\n\"Emp\": ";
      WriteOne(out, format, emp_set, options);
      out << "}\n";
      break;
  }
}

void WriteDateAs(std::ostream& out, Format format, const DateTime& date) {
  std::string text = date.ToString();
  switch (format) {
    case Format::kTable:
      out << text << "\n";
      break;
    case Format::kCsv:
      out << "date\r\n" << text << "\r\n";
      break;
    case Format::kTsv:
      out << "date\n" << text << "\n";
      break;
    case Format::kJson:
      text[10] = 'T';
      out << "{\"date\": " << JsonString(text) << "}\n";
      break;
  }
}

// The count is meant for people: only the table form shows it, and the other formats print a
// constant text.
void WriteUpdatedAs(std::ostream& out, Format format, int32_t count) {
  switch (format) {
    case Format::kTable:
      out << (count == 1 ? Say("优先级已更新（1 条记录）")
                         : Say("优先级已更新（{n} 条记录）", {{"n", std::to_string(count)}}))
          << "\n";
      break;
    case Format::kCsv:
      out << "updated\r\ntrue\r\n";
      break;
    case Format::kTsv:
      out << "updated\ntrue\n";
      break;
    case Format::kJson:
      out << "{\"updated\": true}\n";
      break;
  }
}

}  // namespace orvo::cli
