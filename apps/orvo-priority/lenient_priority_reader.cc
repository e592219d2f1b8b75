/*
 * Turns the text of a priority list, JSON or CSV, into a Brix vector with one entry per record.
 * ReadLenientPriorities picks the format from the first character that is not blank; both paths
 * end in a vector, for CSV one of dictionaries keyed by column name. Only the shape of the input
 * is checked here: ids and priorities keep whatever value or type they came with. Input that
 * cannot be read raises Error through Fail, its message built by Say with `what` naming the
 * source, and no partial vector is returned. The functions share no state, each working on its
 * arguments alone.
 */
#include "lenient_priority_reader.h"

#include <charconv>

#include "messages.h"
#include "orvo/error.h"
#include "orvo/json.h"
#include "orvo/object.h"

namespace orvo::cli {
namespace {

// Callers rely on this never returning: after a failed check they go straight on to use what was
// checked, such as `rows` in FromRecordsetJson.
[[noreturn]] void Fail(std::string reason) {
  throw Error(errc::kInvalidProcedureCall, "orvo-priority", std::move(reason));
}

// The kind of a JSON value as a message key.
const char* KindWord(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBool:
      return "布尔值";
    case JsonValue::Kind::kNumber:
      return "数字";
    case JsonValue::Kind::kString:
      return "字符串";
    case JsonValue::Kind::kArray:
      return "数组";
    case JsonValue::Kind::kObject:
      return "对象";
  }
  return "null";
}

std::string_view StripBom(std::string_view text) {
  // substr clamps to the text's length, so a text shorter than three bytes just compares unequal.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// A JSON value as the automation value a client would pass: objects and arrays become Brix
// collections, scalars the plain values.
Variant ToClientValue(const JsonValue& value) {
  // Recurses once per level of nesting; the parser's own limit on depth, reported as kTooDeep in
  // FromJson, bounds it.
  if (value.kind == JsonValue::Kind::kObject) {
    auto dict = std::make_shared<brix::Dictionary>();
    for (const auto& [key, member] : value.members) {
      Variant v = ToClientValue(member);
      // A nested collection has to go in through SetObject, plain values through SetValue.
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

const JsonValue* Member(const JsonValue& object, std::string_view key) {
  // Names match exactly, case included, and the first of several equal names wins. The pointer
  // returned points into `object` and lives only as long as it does.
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
    Fail(Say("{what} 必须是优先级记录的 JSON 数组，或者带 \"rows\" 的记录集",
             {{"what", std::string(what)}}));
  }
  // Stays empty when "columns" is missing or not an array. Rows that are objects still load then,
  // but an array row holding any value fails the count check below.
  std::vector<std::string> names;
  if (const JsonValue* columns = Member(doc, "columns");
      columns != nullptr && columns->kind == JsonValue::Kind::kArray) {
    for (const auto& column : columns->items) {
      const JsonValue* name =
          column.kind == JsonValue::Kind::kObject ? Member(column, "name") : nullptr;
      // A column without a usable name still takes a place, as "", so that later names stay lined
      // up with their values.
      names.push_back(name != nullptr && name->kind == JsonValue::Kind::kString ? name->text : "");
    }
  }
  auto vec = std::make_shared<brix::Vector>();
  for (size_t r = 0; r < rows->items.size(); ++r) {
    const JsonValue& row = rows->items[r];
    // A row that is not an array needs no column names and is converted as it stands, even if it
    // is a plain value.
    if (row.kind != JsonValue::Kind::kArray) {
      vec->Add(ToClientValue(row));
      continue;
    }
    if (row.items.size() != names.size()) {
      Fail(Say("{what}：{place}：有 {values} 个值，\"columns\" 给出了 {names} 个名字",
               {{"what", std::string(what)},
                {"place", Say("第 {n} 条记录", {{"n", std::to_string(r + 1)}})},
                {"values", std::to_string(row.items.size())},
                {"names", std::to_string(names.size())}}));
    }
    // Pairs names and values by position, so ToClientValue treats both row forms alike: names
    // FWBInterID, FPriority with the row [12, 3] give the same dictionary as {"FWBInterID": 12,
    // "FPriority": 3}.
    JsonValue object;
    object.kind = JsonValue::Kind::kObject;
    for (size_t c = 0; c < names.size(); ++c) object.members.emplace_back(names[c], row.items[c]);
    vec->Add(ToClientValue(object));
  }
  return vec;
}

std::shared_ptr<brix::Vector> FromJson(std::string_view text, std::string_view what) {
  JsonValue doc;
  // The parser's failure in the language of the run, worded as the checked reader words it.
  if (JsonProblem problem; !TryParseJson(text, doc, problem)) {
    const std::string name(what);
    switch (problem.kind) {
      case JsonProblem::Kind::kNulByte:
        Fail(Say("{what} 不是有效的 JSON：偏移 {offset} 处有 NUL 字节",
                 {{"what", name}, {"offset", std::to_string(problem.offset)}}));
      case JsonProblem::Kind::kTooDeep:
        Fail(Say("{what}：数组和对象嵌套超过了 {levels} 层",
                 {{"what", name}, {"levels", std::to_string(kMaxJsonDepth)}}));
      default:
        Fail(Say("{what} 不是有效的 JSON：{reason}",
                 {{"what", name},
                  {"reason", problem.line == 0 ? problem.detail
                                               : Say("第 {line} 行第 {column} 列：{detail}",
                                                     {{"line", std::to_string(problem.line)},
                                                      {"column", std::to_string(problem.column)},
                                                      {"detail", problem.detail}})}}));
    }
  }
  // An object is taken as a record set, so a single record not wrapped in an array is refused for
  // lack of "rows".
  if (doc.kind == JsonValue::Kind::kObject) return FromRecordsetJson(doc, what);
  if (doc.kind != JsonValue::Kind::kArray) {
    Fail(Say("{what} 必须是优先级记录的 JSON 数组，而不是{kind}",
             {{"what", std::string(what)}, {"kind", Say(KindWord(doc.kind))}}));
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

// A field becomes a number only if all of it, blanks at the ends aside, is a decimal that fits 32
// bits: " 7 " gives 7, while "1.5", "+5", "12a" and "3000000000" stay text. Text keeps its
// original blanks, since `field` is returned and not `t`.
Variant CsvValue(const std::string& field) {
  int32_t n = 0;
  std::string t = Trim(field);
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) return Variant(n);
  return Variant(field);
}

std::shared_ptr<brix::Vector> FromCsv(std::string_view text, std::string_view what) {
  auto records = ParseCsv(text, what);
  if (records.empty()) Fail(Say("{what} 是空的", {{"what", std::string(what)}}));
  std::vector<std::string> header = records[0];
  bool has_id = false, has_priority = false;
  // The two required columns are found in any letter case and rewritten to one spelling, because
  // these names become the dictionary keys. Other columns keep their own case, trimmed.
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
    Fail(Say("{what}：CSV 表头必须给出 FWBInterID 和 FPriority 两列（或者给出 JSON 数组）",
             {{"what", std::string(what)}}));
  }
  auto vec = std::make_shared<brix::Vector>();
  for (size_t r = 1; r < records.size(); ++r) {
    const auto& row = records[r];
    // ParseCsv gives a blank line as one empty field. The header has at least two columns by now,
    // so no valid row is skipped.
    if (row.size() == 1 && row[0].empty()) continue;  // a blank line
    // The number reported counts the header as record 1 and includes blank lines; it can differ
    // from the line number when a quoted field spans lines.
    if (row.size() != header.size()) {
      Fail(Say("{what}：CSV 第 {record} 条记录有 {fields} 个字段，表头有 {width} 个",
               {{"what", std::string(what)},
                {"record", std::to_string(r + 1)},
                {"fields", std::to_string(row.size())},
                {"width", std::to_string(header.size())}}));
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

// Each pass of the outer loop reads one field, then either a comma, which continues the record, or
// a record's end. Every record therefore has at least one field, and "a," gives two, the second
// empty. A quote opens a quoted field only as its first character; elsewhere in an unquoted field
// it is ordinary text.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text, std::string_view what) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  size_t line = 1;
  size_t i = 0;
  const size_t n = text.size();
  if (n == 0) return records;
  while (true) {
    // One field.
    if (i < n && text[i] == '"') {
      // Kept apart because `line` moves on with each line feed inside the quotes, and the error
      // should point to where the field opened.
      size_t start_line = line;
      ++i;
      while (true) {
        if (i >= n) {
          Fail(Say("{what}：从第 {line} 行开始的带引号的 CSV 字段没有结束",
                   {{"what", std::string(what)}, {"line", std::to_string(start_line)}}));
        }
        char ch = text[i++];
        if (ch == '"') {
          // A doubled quote stands for one: "a""b" in quotes reads as a"b. A single quote ends the
          // field.
          if (i < n && text[i] == '"') {
            field += '"';
            ++i;
          } else {
            break;
          }
        } else {
          if (ch == '\n') ++line;
          field += ch;
        }
      }
      if (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        Fail(Say("{what}：CSV 第 {line} 行的右引号后面还有文字",
                 {{"what", std::string(what)}, {"line", std::to_string(line)}}));
      }
    } else {
      while (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') field += text[i++];
    }
    record.push_back(std::move(field));
    // Moving from a string leaves its content unspecified, so it is cleared before the next field
    // is built in it.
    field.clear();
    if (i < n && text[i] == ',') {
      ++i;
      continue;
    }
    // End of a record: CR LF, LF, a lone CR, or the end of the text.
    records.push_back(std::move(record));
    record.clear();
    // Two separate tests take CR LF as one ending, so it yields no blank record in between.
    if (i < n && text[i] == '\r') ++i;
    if (i < n && text[i] == '\n') ++i;
    ++line;
    // Leaving here means a final line break adds no empty record: "a,b" with or without one gives
    // a single record.
    if (i >= n) break;
  }
  return records;
}

std::shared_ptr<brix::Vector> ReadLenientPriorities(std::string_view text, std::string_view what) {
  text = StripBom(text);
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) Fail(Say("{what} 是空的", {{"what", std::string(what)}}));
  // The whole text is handed on, not the part from `first`, so positions in error messages still
  // count the leading blank lines.
  if (text[first] == '[' || text[first] == '{') return FromJson(text, what);
  return FromCsv(text, what);
}

}  // namespace orvo::cli
