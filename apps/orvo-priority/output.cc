#include "output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "display_width.h"
#include "dsn.h"
#include "orvo/object.h"
#include "platform/db/types.h"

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
      return {CellKind::kText, o ? std::string(o->ClassName()) : std::string("Nothing")};
    }
  }
  return {};
}

ResultTable TableFromRecordset(Recordset& rs) {
  ResultTable table;
  for (const FieldInfo& f : rs.fields()) {
    std::string type = f.sql_type;
    if (type.empty()) type = db::DataTypeName(static_cast<db::DataType>(f.type));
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
  out << '(' << count << (count == 1 ? " row)" : " rows)") << '\n';
}

std::optional<size_t> ColumnIndex(const ResultTable& table, std::string_view name) {
  for (size_t c = 0; c < table.columns.size(); ++c) {
    if (EqualsNoCase(table.columns[c].name, name)) return c;
  }
  return std::nullopt;
}

}  // namespace

size_t TableWidth(const ResultTable& table) {
  size_t total = 0;
  for (size_t w : ColumnWidths(table)) total += w;
  return total + (table.columns.empty() ? 0 : 2 * (table.columns.size() - 1));
}

void WriteExpanded(std::ostream& out, const ResultTable& table) {
  size_t name_width = 0;
  std::vector<std::string> names;
  for (const auto& column : table.columns) {
    names.push_back(CellText(column.name));
    name_width = std::max(name_width, DisplayWidth(names.back()));
  }
  for (size_t r = 0; r < table.rows.size(); ++r) {
    std::string rule = "-[ RECORD " + std::to_string(r + 1) + " ]";
    if (rule.size() < name_width + 1) rule.append(name_width + 1 - rule.size(), '-');
    out << rule << "+" << std::string(12, '-') << '\n';
    for (size_t c = 0; c < names.size(); ++c) {
      std::string line = names[c] + std::string(name_width - DisplayWidth(names[c]), ' ') + " | " +
                         CellText(table.rows[r][c].text);
      line.erase(line.find_last_not_of(' ') + 1);
      out << line << '\n';
    }
  }
  WriteRowCount(out, table.rows.size());
}

ResultTable SelectColumns(const ResultTable& table, const std::vector<std::string>& names) {
  std::vector<size_t> picked;
  for (const auto& name : names) {
    auto index = ColumnIndex(table, name);
    if (!index) {
      std::string list;
      for (const auto& column : table.columns) list += (list.empty() ? "" : ", ") + column.name;
      throw UsageError("--columns: there is no column " + name + "; the columns are " + list);
    }
    if (std::find(picked.begin(), picked.end(), *index) != picked.end()) {
      throw UsageError("--columns: " + name + " is given twice");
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
  WriteRowCount(out, table.rows.size());
}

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
  CsvSpecials() {
    for (unsigned char c : {',', '"', '\r', '\n'}) table[c] = true;
  }
};

bool NeedsQuotes(std::string_view text) {
  static const CsvSpecials specials;
  for (char c : text) {
    if (specials.table[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

// A decimal's printed form (as Decimal::ToString gives it) appended to `out`.
void AppendDecimal(std::string& out, const Decimal& d) {
  const __int128 v = d.unscaled();
  unsigned __int128 u =
      v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  const int scale = d.scale();
  char buf[48];
  char* end = buf + sizeof buf;
  char* p = end;
  int n = 0;
  if (u <= UINT64_MAX) {
    uint64_t w = static_cast<uint64_t>(u);
    do {
      if (n == scale && scale > 0) *--p = '.';
      *--p = static_cast<char>('0' + w % 10);
      w /= 10;
      ++n;
    } while (w != 0 || n <= scale);
  } else {
    do {
      if (n == scale && scale > 0) *--p = '.';
      *--p = static_cast<char>('0' + static_cast<int>(u % 10));
      u /= 10;
      ++n;
    } while (u != 0 || n <= scale);
  }
  if (v < 0) *--p = '-';
  out.append(p, end);
}

// A date's printed form (as DateTime::ToString gives it) appended to `out`.
void AppendDate(std::string& out, const DateTime& date) {
  const CivilTime t = date.ToCivil();
  if (t.year < 0 || t.year > 9999) {
    out += date.ToString();
    return;
  }
  char buf[19] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0',
                  ' ', '0', '0', ':', '0', '0', ':', '0', '0'};
  auto put = [&](int at, int v, int digits) {
    for (int i = digits - 1; i >= 0; --i, v /= 10) buf[at + i] = static_cast<char>('0' + v % 10);
  };
  put(0, t.year, 4);
  put(5, t.month, 2);
  put(8, t.day, 2);
  put(11, t.hour, 2);
  put(14, t.minute, 2);
  put(17, t.second, 2);
  out.append(buf, sizeof buf);
}

}  // namespace

void WriteCsv(std::ostream& out, Recordset& rs, bool header) {
  std::string buf;
  buf.reserve(1 << 16);
  auto field = [&](std::string_view text) {
    if (!NeedsQuotes(text)) {
      buf += text;
      return;
    }
    buf += '"';
    for (char ch : text) {
      if (ch == '"') buf += '"';
      buf += ch;
    }
    buf += '"';
  };
  const std::vector<FieldInfo>& fields = rs.fields();
  if (header) {
    for (size_t c = 0; c < fields.size(); ++c) {
      if (c > 0) buf += ',';
      field(fields[c].name);
    }
    buf += "\r\n";
  }
  if (rs.record_count() != 0) rs.MoveFirst();
  char number[64];
  for (; !rs.eof(); rs.MoveNext()) {
    const std::span<const FieldView> row = rs.View();
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) buf += ',';
      const FieldView& f = row[c];
      switch (f.type) {
        case VarType::kInt16:
        case VarType::kInt32:
        case VarType::kInt64: {
          auto [end, ec] = std::to_chars(number, number + sizeof number, f.integer);
          buf.append(number, end);
          break;
        }
        case VarType::kDecimal:
          AppendDecimal(buf, f.decimal);
          break;
        case VarType::kText:
          field(f.text);
          break;
        case VarType::kDate:
          AppendDate(buf, f.date);
          break;
        case VarType::kBool:
          buf += f.integer != 0 ? "true" : "false";
          break;
        case VarType::kDouble:
          if (std::isfinite(f.real)) buf += DoubleText(f.real);
          break;
        case VarType::kObject:
          field(CellFromVariant(*f.other).text);
          break;
        default:
          break;  // Null, Empty: an empty field
      }
    }
    buf += "\r\n";
    if (buf.size() >= (1 << 16) - 4096) {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.clear();
    }
  }
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
}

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
      if (iso.size() > 10 && iso[10] == ' ') iso[10] = 'T';
      return JsonString(iso);
    }
    case CellKind::kText:
      return JsonString(cell.text);
  }
  return "null";
}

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
  if (!table.rows.empty()) out += "\n";
  return out + "]}";
}

}  // namespace

std::string JsonRecordset(const ResultTable& table) {
  return JsonColumns(table) +
         JsonRows(table, '[', ']', [](size_t, const Cell& cell) { return JsonCell(cell); });
}

std::string JsonRecordsetObjects(const ResultTable& table) {
  std::vector<std::string> keys;
  for (const auto& column : table.columns) keys.push_back(JsonString(column.name) + ": ");
  return JsonColumns(table) + JsonRows(table, '{', '}', [&](size_t c, const Cell& cell) {
           return keys[c] + JsonCell(cell);
         });
}

namespace {

void WriteOne(std::ostream& out, Format format, const ResultTable& table,
              const OutputOptions& options) {
  switch (format) {
    case Format::kTable:
      if (options.expanded ||
          (options.terminal_width > 0 && TableWidth(table) > options.terminal_width)) {
        WriteExpanded(out, table);
      } else {
        WriteTable(out, table, options.header);
      }
      break;
    case Format::kCsv:
      WriteCsv(out, table, options.header);
      break;
    case Format::kJson:
      out << (options.rows_as_objects ? JsonRecordsetObjects(table) : JsonRecordset(table));
      break;
  }
}

}  // namespace

void WriteRecordsetAs(std::ostream& out, Format format, const ResultTable& table,
                      const OutputOptions& options) {
  // The table is copied only when it is narrowed.
  std::optional<ResultTable> narrowed;
  if (!options.columns.empty()) narrowed = SelectColumns(table, options.columns);
  if (format == Format::kCsv && options.bom) out << "\xEF\xBB\xBF";
  WriteOne(out, format, narrowed ? *narrowed : table, options);
  if (format == Format::kJson) out << "\n";
}

void WriteRecordsetAs(std::ostream& out, Format format, Recordset& rs,
                      const OutputOptions& options) {
  if (format == Format::kCsv && options.columns.empty()) {
    if (options.bom) out << "\xEF\xBB\xBF";
    WriteCsv(out, rs, options.header);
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
    case Format::kJson:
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
    case Format::kJson:
      text[10] = 'T';
      out << "{\"date\": " << JsonString(text) << "}\n";
      break;
  }
}

void WriteUpdatedAs(std::ostream& out, Format format, int32_t count) {
  switch (format) {
    case Format::kTable:
      out << "Priorities updated (" << count << (count == 1 ? " record)" : " records)") << "\n";
      break;
    case Format::kCsv:
      out << "updated\r\ntrue\r\n";
      break;
    case Format::kJson:
      out << "{\"updated\": true}\n";
      break;
  }
}

}  // namespace orvo::cli
