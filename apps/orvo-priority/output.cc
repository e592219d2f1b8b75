#include "output.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "display_width.h"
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

void WriteTable(std::ostream& out, const ResultTable& table) {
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
  line(header);
  for (size_t c = 0; c < n; ++c) {
    if (c > 0) out << "  ";
    out << std::string(width[c], '-');
  }
  out << '\n';
  for (const auto& row : cells) line(row);
  size_t count = table.rows.size();
  out << '(' << count << (count == 1 ? " row)" : " rows)") << '\n';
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

void WriteCsv(std::ostream& out, const ResultTable& table) {
  for (size_t c = 0; c < table.columns.size(); ++c) {
    if (c > 0) out << ',';
    out << CsvField(table.columns[c].name);
  }
  out << "\r\n";
  for (const auto& row : table.rows) {
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) out << ',';
      out << CsvField(row[c].text);
    }
    out << "\r\n";
  }
}

void WriteCsv(std::ostream& out, Recordset& rs) {
  std::string buf;
  buf.reserve(1 << 16);
  auto field = [&](std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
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
  for (size_t c = 0; c < fields.size(); ++c) {
    if (c > 0) buf += ',';
    field(fields[c].name);
  }
  buf += "\r\n";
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
          buf += f.decimal.ToString();
          break;
        case VarType::kText:
          field(f.text);
          break;
        case VarType::kDate:
          buf += f.date.ToString();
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

std::string JsonRecordset(const ResultTable& table) {
  std::string out = "{\"columns\": [";
  for (size_t c = 0; c < table.columns.size(); ++c) {
    if (c > 0) out += ", ";
    out += "{\"name\": " + JsonString(table.columns[c].name) +
           ", \"type\": " + JsonString(table.columns[c].type) + "}";
  }
  out += "], \"rows\": [";
  for (size_t r = 0; r < table.rows.size(); ++r) {
    out += r == 0 ? "\n  [" : ",\n  [";
    const auto& row = table.rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) out += ", ";
      const Cell& cell = row[c];
      switch (cell.kind) {
        case CellKind::kNull:
          out += "null";
          break;
        // Written as text, not through a double: the digits are the database's own.
        case CellKind::kNumber:
          out += cell.text;
          break;
        case CellKind::kBool:
          out += cell.text;
          break;
        case CellKind::kDate: {
          std::string iso = cell.text;
          if (iso.size() > 10 && iso[10] == ' ') iso[10] = 'T';
          out += JsonString(iso);
          break;
        }
        case CellKind::kText:
          out += JsonString(cell.text);
          break;
      }
    }
    out += "]";
  }
  if (!table.rows.empty()) out += "\n";
  out += "]}";
  return out;
}

void WriteRecordsetAs(std::ostream& out, Format format, const ResultTable& table) {
  switch (format) {
    case Format::kTable:
      WriteTable(out, table);
      break;
    case Format::kCsv:
      WriteCsv(out, table);
      break;
    case Format::kJson:
      out << JsonRecordset(table) << "\n";
      break;
  }
}

void WriteRecordsetAs(std::ostream& out, Format format, Recordset& rs) {
  if (format == Format::kCsv)
    WriteCsv(out, rs);
  else
    WriteRecordsetAs(out, format, TableFromRecordset(rs));
}

void WriteTeamsAs(std::ostream& out, Format format, const ResultTable& teams,
                  const ResultTable& employees) {
  switch (format) {
    case Format::kTable:
      out << "Team\n";
      WriteTable(out, teams);
      out << "\nEmp\n";
      WriteTable(out, employees);
      break;
    case Format::kCsv:
      // Two record sets: each is a CSV block under a line with its name, a blank line between.
      out << "Team\r\n";
      WriteCsv(out, teams);
      out << "\r\nEmp\r\n";
      WriteCsv(out, employees);
      break;
    case Format::kJson:
      out << "{\"Team\": " << JsonRecordset(teams) << ",\n\"Emp\": " << JsonRecordset(employees)
          << "}\n";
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
