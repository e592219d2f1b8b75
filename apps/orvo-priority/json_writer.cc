#include "json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "output.h"

namespace orvo::cli {

namespace {

// What a byte of a text needs: nothing, an escape, or a look at its UTF-8 sequence.
enum ByteClass : unsigned char { kPlain, kEscape, kHigh };

struct ByteClasses {
  ByteClass table[256] = {};
  constexpr ByteClasses() {
    for (int c = 0; c < 0x20; ++c) table[c] = kEscape;
    table[static_cast<unsigned char>('"')] = kEscape;
    table[static_cast<unsigned char>('\\')] = kEscape;
    for (int c = 0x80; c < 0x100; ++c) table[c] = kHigh;
  }
};
constexpr ByteClasses kClasses;

// The length of the well-formed UTF-8 sequence at `p` (of `n` bytes left, its first byte 0x80
// or above), or 0 when it is not one: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t SequenceLength(const unsigned char* p, size_t n) {
  const unsigned char b = p[0];
  auto cont = [&](size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (n < 3 || !cont(2)) return 0;
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (n < 4 || !cont(2) || !cont(3)) return 0;
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi ? 4 : 0;
  }
  return 0;
}

void AppendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char code[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(code, sizeof code);
    }
  }
}

// The printed number or date in a small buffer, appended as it is.
template <class Put>
void AppendPrinted(std::string& out, Put put) {
  char buf[kMaxPrinted];
  out.append(buf, put(buf) - buf);
}

void AppendValue(std::string& out, const FieldView& f) {
  switch (f.type) {
    case VarType::kText:
      AppendJsonString(out, f.text);
      return;
    case VarType::kInt16:
    case VarType::kInt32:
    case VarType::kInt64:
      AppendPrinted(out, [&](char* p) { return std::to_chars(p, p + kMaxPrinted, f.integer).ptr; });
      return;
    case VarType::kDecimal:
      AppendPrinted(out, [&](char* p) { return PutDecimal(p, f.decimal); });
      return;
    case VarType::kDouble:
      // JSON has no form for an infinity or a NaN: they are Null.
      if (!std::isfinite(f.real)) break;
      AppendPrinted(out, [&](char* p) { return std::to_chars(p, p + kMaxPrinted, f.real).ptr; });
      return;
    case VarType::kBool:
      out += f.integer != 0 ? "true" : "false";
      return;
    case VarType::kDate: {
      char buf[kMaxPrinted];
      char* end = PutDate(buf, f.date);
      if (end - buf > 10 && buf[10] == ' ') buf[10] = 'T';
      AppendJsonString(out, std::string_view(buf, end - buf));
      return;
    }
    case VarType::kObject:
      AppendJsonString(out, CellFromVariant(*f.other).text);
      return;
    default:
      break;
  }
  out += "null";
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const size_t start = out.size();
  out += '"';
  size_t run = 0;  // where the bytes not yet copied begin
  for (size_t i = 0; i < n;) {
    const ByteClass c = kClasses.table[p[i]];
    if (c == kPlain) {
      ++i;
      continue;
    }
    if (c == kHigh) {
      const size_t length = SequenceLength(p + i, n - i);
      if (length == 0) {
        // Rare: the replacement of invalid bytes is JsonString's own.
        out.resize(start);
        out += JsonString(text);
        return;
      }
      i += length;
      continue;
    }
    out.append(text.data() + run, i - run);
    AppendEscape(out, p[i]);
    run = ++i;
  }
  out.append(text.data() + run, n - run);
  out += '"';
}

void AppendJsonRecordset(std::string& out, Recordset& rs, bool rows_as_objects) {
  const std::vector<FieldInfo>& fields = rs.fields();
  std::vector<std::string> keys;  // "NAME": of each column, for rows as objects
  out += "{\"columns\": [";
  for (size_t c = 0; c < fields.size(); ++c) {
    if (c > 0) out += ", ";
    out += "{\"name\": ";
    AppendJsonString(out, fields[c].name);
    out += ", \"type\": ";
    AppendJsonString(out, fields[c].sql_type.empty()
                              ? std::string_view(FieldTypeName(fields[c].type))
                              : std::string_view(fields[c].sql_type));
    out += '}';
    if (rows_as_objects) {
      std::string key;
      AppendJsonString(key, fields[c].name);
      keys.push_back(key + ": ");
    }
  }
  out += "], \"rows\": [";
  const char open = rows_as_objects ? '{' : '[';
  const char close = rows_as_objects ? '}' : ']';
  bool first = true;
  if (rs.record_count() != 0) rs.MoveFirst();
  for (; !rs.eof(); rs.MoveNext()) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += open;
    const std::span<const FieldView> row = rs.View();
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) out += ", ";
      if (rows_as_objects) out += keys[c];
      AppendValue(out, row[c]);
    }
    out += close;
  }
  if (!first) out += '\n';
  out += "]}";
}

std::string JsonFromRecordset(Recordset& rs, bool rows_as_objects) {
  // The bytes a value took in this thread's last list: a thread serves the same few lists again
  // and again, so one reservation fits and the text is never copied as it grows.
  thread_local double bytes_per_value = 16;
  const size_t values =
      static_cast<size_t>(std::max<int64_t>(rs.record_count(), 0)) * rs.fields().size();
  std::string out;
  out.reserve(512 + static_cast<size_t>(static_cast<double>(values) * bytes_per_value * 1.1));
  AppendJsonRecordset(out, rs, rows_as_objects);
  if (values > 0) bytes_per_value = static_cast<double>(out.size()) / static_cast<double>(values);
  return out;
}

}  // namespace orvo::cli
