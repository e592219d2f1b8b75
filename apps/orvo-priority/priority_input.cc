/*
 * Reads priority records from JSON or CSV text into one vector of Brix values. ReadPriorityRecords
 * drops a byte order mark and lets the first character that is not white space choose the parser:
 * a bracket or brace means JSON, anything else CSV. JSON may be a plain array or a record set with
 * "rows"; CSV goes through ParseCsv, and its header names the keys of the dictionaries built from
 * the later records. Malformed input found here ends in Fail, which throws an Error whose text
 * starts with the caller's name for the input.
 */
#include "priority_input.h"

#include <charconv>

#include "orvo/error.h"
#include "orvo/object.h"
#include "parse/json_value.h"

namespace orvo::cli {
namespace {

[[noreturn]] void Fail(std::string reason) {
  throw Error(errc::kInvalidProcedureCall, "orvo-priority", std::move(reason));
}

// Without this the mark would be the first character seen by ReadPriorityRecords, and JSON that
// starts with one would be read as CSV.
std::string_view StripBom(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// A JSON value as the automation value a client would pass: objects and arrays become Brix
// collections, scalars the plain values.
Variant ToClientValue(const JsonValue& value) {
  if (value.kind == JsonValue::Kind::kObject) {
    auto dict = std::make_shared<brix::Dictionary>();
    for (const auto& [key, member] : value.members) {
      Variant v = ToClientValue(member);
      if (v.is_object()) {
        dict->SetObject(key, v.object());
      } else {
        dict->SetValue(key, std::move(v));
      }
    }
    return Variant(ObjectRef(dict));
  }
  if (value.kind == JsonValue::Kind::kArray) {
    auto vec = std::make_shared<brix::Vector>();
    for (const auto& item : value.items) vec->Add(ToClientValue(item));
    return Variant(ObjectRef(vec));
  }
  return ScalarVariant(value);
}

// Compares keys exactly, letter case included, and returns the first match or null. The pointer
// refers into `object`, which must outlive it.
const JsonValue* Member(const JsonValue& object, std::string_view key) {
  for (const auto& [name, value] : object.members) {
    if (name == key) return &value;
  }
  return nullptr;
}

// The records of a record set as the program writes it: {"columns": [{"name": ...}, ...],
// "rows": [...]}, each row an object of its columns or an array in the order of the columns.
std::shared_ptr<brix::Vector> FromRecordsetJson(const JsonValue& doc, std::string_view what) {
  const JsonValue* rows = Member(doc, "rows");
  if (rows == nullptr || rows->kind != JsonValue::Kind::kArray) {
    Fail(std::string(what) +
         " must hold a JSON array of priority records, or a record set with \"rows\"");
  }
  std::vector<std::string> names;
  if (const JsonValue* columns = Member(doc, "columns");
      columns != nullptr && columns->kind == JsonValue::Kind::kArray) {
    for (const auto& column : columns->items) {
      const JsonValue* name =
          column.kind == JsonValue::Kind::kObject ? Member(column, "name") : nullptr;
      // A column without a usable name still takes its place as "", so that later names stay lined
      // up with the values of a row.
      names.push_back(name != nullptr && name->kind == JsonValue::Kind::kString ? name->text : "");
    }
  }
  auto vec = std::make_shared<brix::Vector>();
  for (size_t r = 0; r < rows->items.size(); ++r) {
    const JsonValue& row = rows->items[r];
    // A row that is no array is converted as it stands, so rows written as objects need no
    // "columns".
    if (row.kind != JsonValue::Kind::kArray) {
      vec->Add(ToClientValue(row));
      continue;
    }
    if (row.items.size() != names.size()) {
      Fail(std::string(what) + ": row " + std::to_string(r + 1) + " has " +
           std::to_string(row.items.size()) + " values, \"columns\" names " +
           std::to_string(names.size()));
    }
    // Pairing names with values lets an array row take the same conversion as an object: names
    // FWBInterID and FPriority with the row [1001, 3] become {"FWBInterID": 1001, "FPriority": 3}.
    JsonValue object;
    object.kind = JsonValue::Kind::kObject;
    for (size_t c = 0; c < names.size(); ++c) object.members.emplace_back(names[c], row.items[c]);
    vec->Add(ToClientValue(object));
  }
  return vec;
}

std::shared_ptr<brix::Vector> FromJson(std::string_view text, std::string_view what) {
  JsonValue doc = ParseJson(text, what);
  if (doc.kind == JsonValue::Kind::kObject) return FromRecordsetJson(doc, what);
  if (doc.kind != JsonValue::Kind::kArray) {
    Fail(std::string(what) + " must hold a JSON array of priority records, not " + doc.KindName());
  }
  auto vec = std::make_shared<brix::Vector>();
  for (const auto& item : doc.items) vec->Add(ToClientValue(item));
  return vec;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// The field becomes a number only when the whole trimmed text is an int32: " 7 " gives 7, while
// "12a" (stops at the a), "2147483648" (out of range) and "+5" (from_chars takes no plus sign)
// stay text. Text is kept untrimmed.
Variant CsvValue(const std::string& field) {
  int32_t n = 0;
  std::string t = Trim(field);
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) return Variant(n);
  return Variant(field);
}

std::shared_ptr<brix::Vector> FromCsv(std::string_view text, std::string_view what) {
  auto records = ParseCsv(text, what);
  if (records.empty()) Fail(std::string(what) + " is empty");
  std::vector<std::string> header = records[0];
  bool has_id = false, has_priority = false;
  // The two required names are matched in any letter case and rewritten to one spelling, so the
  // dictionaries below get the same keys whatever the header's case. Other names are only trimmed.
  for (auto& name : header) {
    std::string t = Trim(name);
    if (EqualsNoCase(t, "FWBInterID")) {
      name = "FWBInterID";
      has_id = true;
    } else if (EqualsNoCase(t, "FPriority")) {
      name = "FPriority";
      has_priority = true;
    } else {
      name = t;
    }
  }
  if (!has_id || !has_priority) {
    Fail(std::string(what) +
         ": the CSV header must name the columns FWBInterID and FPriority (or give a JSON array)");
  }
  auto vec = std::make_shared<brix::Vector>();
  for (size_t r = 1; r < records.size(); ++r) {
    const auto& row = records[r];
    // The header has at least two columns by now, so a record of one empty field cannot be a valid
    // row.
    if (row.size() == 1 && row[0].empty()) continue;  // a blank line
    if (row.size() != header.size()) {
      Fail(std::string(what) + ": CSV record " + std::to_string(r + 1) + " has " +
           std::to_string(row.size()) + " fields, the header has " + std::to_string(header.size()));
    }
    auto dict = std::make_shared<brix::Dictionary>();
    for (size_t c = 0; c < row.size(); ++c) {
      // An empty field leaves its key out of the dictionary instead of storing an empty text.
      if (row[c].empty()) continue;
      dict->SetValue(header[c], CsvValue(row[c]));
    }
    vec->Add(Variant(ObjectRef(dict)));
  }
  return vec;
}

}  // namespace

std::vector<std::vector<std::string>> ParseCsv(std::string_view text, std::string_view what) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  size_t line = 1;
  size_t i = 0;
  const size_t n = text.size();
  // Without this return the loop would give empty text one record holding one empty field.
  if (n == 0) return records;
  while (true) {
    // One field.
    if (i < n && text[i] == '"') {
      size_t start_line = line;
      ++i;
      while (true) {
        if (i >= n) {
          Fail(std::string(what) + ": a quoted CSV field that begins on line " +
               std::to_string(start_line) + " is never closed");
        }
        char ch = text[i++];
        if (ch == '"') {
          // Two quotes in a row stand for one: "a""b" in the input gives a"b.
          if (i < n && text[i] == '"') {
            field += '"';
            ++i;
          } else {
            break;
          }
        } else {
          // Line breaks inside quotes belong to the field, but are counted so that later messages
          // name the right line.
          if (ch == '\n') ++line;
          field += ch;
        }
      }
      if (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        Fail(std::string(what) + ": text after a closing quote on CSV line " +
             std::to_string(line));
      }
    } else {
      while (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') field += text[i++];
    }
    record.push_back(std::move(field));
    field.clear();
    // After a comma the loop reads another field even at the end of the text, so "a," gives two
    // fields, the second empty.
    if (i < n && text[i] == ',') {
      ++i;
      continue;
    }
    // End of a record: CR LF, LF, a lone CR, or the end of the text.
    records.push_back(std::move(record));
    record.clear();
    // Taking one CR and then one LF makes CR LF a single record end. A final line break adds no
    // blank record, because the loop stops once the text is used up.
    if (i < n && text[i] == '\r') ++i;
    if (i < n && text[i] == '\n') ++i;
    ++line;
    if (i >= n) break;
  }
  return records;
}

std::shared_ptr<brix::Vector> ReadPriorityRecords(std::string_view text, std::string_view what) {
  text = StripBom(text);
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) Fail(std::string(what) + " is empty");
  if (text[first] == '[' || text[first] == '{') return FromJson(text, what);
  return FromCsv(text, what);
}

}  // namespace orvo::cli
