#include "strict_priority_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>

#include "messages.h"
#include "orvo/json.h"
#include "orvo/object.h"

namespace orvo::cli {
namespace {

constexpr std::string_view kId = "FWBInterID";
constexpr std::string_view kPriority = "FPriority";
constexpr std::string_view kMissing = "{what}：{place}：缺少 {field}";
constexpr std::string_view kArrayOrRecordSet =
    "{what} 必须是优先级记录的 JSON 数组，或者带 \"rows\" 的记录集";

// A value as the message shows it: at most 40 bytes, cut at a character boundary.
std::string Shown(std::string_view text, bool quoted) {
  std::string s(text);
  if (s.size() > 40) {
    size_t cut = 37;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s = s.substr(0, cut) + "...";
  }
  return quoted ? "\"" + s + "\"" : s;
}

// The integer that `text` writes with decimal digits and an optional sign, or why it is not one
// (a message key with the marks {what}, {place}, {field} and {value}).
std::optional<int32_t> StrictInteger(std::string_view text, std::string& why) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    why = "{what}：{place}，{field}：{value} 不是整数";
    return std::nullopt;
  }
  if (text[0] == '+') text.remove_prefix(1);
  int32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) {
    why = "{what}：{place}，{field}：{value} 超出了 32 位范围";
    return std::nullopt;
  }
  return n;
}

// One record's two values while it is read.
struct Pending {
  std::optional<int32_t> id;
  std::optional<int32_t> priority;
};

class Reader {
 public:
  Reader(std::string_view what, StrictPriorityInput& out) : what_(what), out_(out) {}

  // The input refused as a whole: `key` is a message whose mark {what} names the input.
  [[noreturn]] void Fail(std::string_view key, Inserts more = {}) const {
    std::vector<Insert> inserts{{"what", what_}};
    inserts.insert(inserts.end(), more.begin(), more.end());
    throw InputError(Say(key, inserts));
  }
  // One record refused: `key` may also mark {place} ("record 3", "line 4") and {field}.
  [[noreturn]] void FailAt(uint32_t place, std::string_view field, std::string_view key,
                           Inserts more = {}) {
    std::vector<Insert> inserts{
        {"what", what_}, {"place", Place(place)}, {"field", std::string(field)}};
    inserts.insert(inserts.end(), more.begin(), more.end());
    throw InputError(Say(key, inserts));
  }
  std::string Place(uint32_t n) const {
    return out_.csv ? Say("第 {n} 行", {{"n", std::to_string(n)}})
                    : Say("第 {n} 条记录", {{"n", std::to_string(n)}});
  }

  // Stores `text` in the field `is_id` of `pending`, or refuses it.
  void Take(Pending& pending, bool is_id, std::string_view text, bool quoted, uint32_t place) {
    std::string why;
    auto n = StrictInteger(text, why);
    if (!n) FailAt(place, is_id ? kId : kPriority, why, {{"value", Shown(text, quoted)}});
    (is_id ? pending.id : pending.priority) = *n;
  }

  void Finish(const Pending& pending, uint32_t place) {
    if (!pending.id) FailAt(place, kId, kMissing);
    if (!pending.priority) FailAt(place, kPriority, kMissing);
    out_.lines.push_back(PriorityLine{*pending.id, *pending.priority, std::nullopt});
    out_.where.push_back(place);
  }

 protected:
  std::string what_;
  StrictPriorityInput& out_;
};

// --- JSON ------------------------------------------------------------------------------------

// Takes the parser's events and keeps only the two values of each record. Two document forms:
// an array of records, or a record set as the program writes it, {"columns": [{"name": ...},
// ...], "rows": [...]}, whose rows are records or arrays of values in the order of the columns.
class JsonLines : public nlohmann::json_sax<nlohmann::json>, public Reader {
 public:
  using Reader::Reader;

  bool null() override { return Scalar("null", false, "null"); }
  bool boolean(bool b) override { return Scalar(b ? "true" : "false", false, "布尔值"); }
  bool number_integer(number_integer_t n) override { return Number(std::to_string(n)); }
  bool number_unsigned(number_unsigned_t n) override { return Number(std::to_string(n)); }
  bool number_float(number_float_t, const string_t& s) override {
    // An integer too long for 64 bits arrives here too.
    if (s.find_first_of(".eE") == std::string::npos) return Number(s);
    return Scalar(s, false, "数字");
  }
  bool string(string_t& s) override {
    if (InField() && field_ != Field::kOther) {
      Take(pending_, field_ == Field::kId, s, true, record_);
      Advance();
      return true;
    }
    if (depth_ == 3 && part_ == Part::kColumns && key_is_name_) {
      names_.back() = s;
      return true;
    }
    return Scalar(s, true, "字符串");
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      record_set_ = true;
    } else if (AtRecord()) {
      ++record_;
      pending_ = Pending{};
      record_is_array_ = false;
    } else if (InField() && field_ != Field::kOther) {
      FailAt(record_, Name(), "{what}：{place}：{field} 是对象，不是整数");
    } else if (depth_ == 2 && part_ == Part::kColumns) {
      names_.emplace_back();
      key_is_name_ = false;
    }
    return Deeper();
  }
  bool key(string_t& k) override {
    if (record_set_ && depth_ == 1) {
      part_ = k == "rows" ? Part::kRows : k == "columns" ? Part::kColumns : Part::kOther;
      if (part_ == Part::kRows && seen_rows_) Fail("{what}：\"rows\" 给出了两次");
      if (part_ == Part::kColumns && seen_columns_) Fail("{what}：\"columns\" 给出了两次");
      return true;
    }
    if (depth_ == 3 && part_ == Part::kColumns) {
      key_is_name_ = k == "name";
      return true;
    }
    if (depth_ != RecordDepth() + 1 || !in_records_ || record_is_array_) return true;
    field_ = Classify(k);
    if (field_ == Field::kId ? pending_.id.has_value()
                             : field_ == Field::kPriority && pending_.priority.has_value()) {
      FailAt(record_, Name(), "{what}：{place}：{field} 给出了两次");
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    if (in_records_ && depth_ == RecordDepth()) {
      Finish(pending_, record_);
      field_ = Field::kOther;
    } else if (InField()) {
      // An ignored value that was an object.
      if (record_is_array_) {
        Advance();
      } else {
        field_ = Field::kOther;
      }
    }
    if (depth_ == 0 && record_set_ && !seen_rows_) {
      Fail(kArrayOrRecordSet);
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      in_records_ = true;
    } else if (record_set_ && depth_ == 1 && part_ == Part::kRows) {
      in_records_ = true;
      seen_rows_ = true;
    } else if (record_set_ && depth_ == 1 && part_ == Part::kColumns) {
      seen_columns_ = true;
      names_.clear();
    } else if (AtRecord()) {
      ++record_;
      if (!record_set_) FailAt(record_, "", "{what}：{place} 是数组，不是对象");
      if (!seen_columns_) {
        FailAt(record_, "", "{what}：{place} 是一组值，但 \"columns\" 还没有给出它们的名字");
      }
      pending_ = Pending{};
      record_is_array_ = true;
      position_ = 0;
      field_ = PositionField();
    } else if (InField() && field_ != Field::kOther) {
      FailAt(record_, Name(), "{what}：{place}：{field} 是数组，不是整数");
    }
    return Deeper();
  }
  bool end_array() override {
    --depth_;
    if (in_records_ && depth_ == RecordDepth() && record_is_array_) {
      if (position_ != names_.size()) {
        FailAt(record_, "", "{what}：{place}：有 {values} 个值，\"columns\" 给出了 {names} 个名字",
               {{"values", std::to_string(position_)}, {"names", std::to_string(names_.size())}});
      }
      record_is_array_ = false;
      Finish(pending_, record_);
    } else if (in_records_ && depth_ == RecordDepth() - 1) {
      in_records_ = false;
    } else if (InField()) {
      // An ignored value that was an array.
      if (record_is_array_) {
        Advance();
      } else {
        field_ = Field::kOther;
      }
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string reason = ex.what();
    auto at = reason.find("parse error");
    if (at != std::string::npos) reason = reason.substr(at);
    Fail("{what} 不是有效的 JSON：{reason}", {{"reason", JsonSyntaxReason(reason)}});
  }

 private:
  enum class Field { kOther, kId, kPriority };
  enum class Part { kOther, kColumns, kRows };

  static Field Classify(std::string_view name) {
    if (EqualsNoCase(name, kId)) return Field::kId;
    if (EqualsNoCase(name, kPriority)) return Field::kPriority;
    return Field::kOther;
  }
  // The depth of the array whose elements are the records: the document, or its "rows".
  int RecordDepth() const { return record_set_ ? 2 : 1; }
  bool AtRecord() const { return in_records_ && depth_ == RecordDepth(); }
  // A value that is one field of the record being read.
  bool InField() const { return in_records_ && depth_ == RecordDepth() + 1; }
  // After a value of an array record: the field of the next position.
  void Advance() {
    if (!InField() || !record_is_array_) return;
    ++position_;
    field_ = PositionField();
  }
  Field PositionField() {
    if (position_ >= names_.size()) return Field::kOther;
    const Field f = Classify(names_[position_]);
    if (f == Field::kId ? pending_.id.has_value()
                        : f == Field::kPriority && pending_.priority.has_value()) {
      FailAt(record_, f == Field::kId ? kId : kPriority,
             "{what}：{place}：{field} 在 \"columns\" 中出现了两次");
    }
    return f;
  }
  std::string_view Name() const { return field_ == Field::kId ? kId : kPriority; }
  bool Deeper() {
    if (++depth_ > static_cast<int>(kMaxJsonDepth)) {
      Fail("{what}：数组和对象嵌套超过了 {levels} 层", {{"levels", std::to_string(kMaxJsonDepth)}});
    }
    return true;
  }
  bool Number(const std::string& text) {
    if (InField() && field_ != Field::kOther) {
      Take(pending_, field_ == Field::kId, text, false, record_);
      Advance();
      return true;
    }
    return Scalar(text, false, "数字");
  }
  // A scalar value that is not one of the two fields: the whole document, an element of the
  // records that is not a record, a value of an ignored member; or a value of the two fields
  // that is of the wrong kind.
  bool Scalar(std::string_view text, bool quoted, const char* kind) {
    if (depth_ == 0) {
      Fail("{what} 必须是优先级记录的 JSON 数组，而不是{kind}", {{"kind", Say(kind)}});
    }
    if (AtRecord()) {
      FailAt(++record_, "", "{what}：{place}：{value} 不是对象", {{"value", Shown(text, quoted)}});
    }
    if (InField() && field_ != Field::kOther) {
      if (text == "null" && !quoted) FailAt(record_, Name(), "{what}：{place}：{field} 是 null");
      FailAt(record_, Name(), "{what}：{place}，{field}：{value} 不是整数",
             {{"value", Shown(text, quoted)}});
    }
    Advance();
    return true;
  }

  int depth_ = 0;
  uint32_t record_ = 0;
  bool record_set_ = false;  // the document is an object: a record set
  bool in_records_ = false;  // inside the array of records
  bool seen_rows_ = false, seen_columns_ = false;
  Part part_ = Part::kOther;        // the member of the record set being read
  bool key_is_name_ = false;        // in "columns": the member "name" of a column
  std::vector<std::string> names_;  // the names of "columns"
  bool record_is_array_ = false;
  size_t position_ = 0;  // the value of an array record being read
  Field field_ = Field::kOther;
  Pending pending_;
};

// --- CSV -------------------------------------------------------------------------------------

// RFC 4180 records read one at a time: fields split at commas, quoted fields with doubled
// quotes, CR LF, LF or a lone CR as line ends.
class CsvRecords {
 public:
  CsvRecords(std::streambuf& in, Reader& reader, uint32_t line)
      : in_(in), reader_(reader), line_(line) {}

  // The next record into `fields` and the line where it begins; false at the end of the text.
  bool Next(std::vector<std::string>& fields, uint32_t& begins) {
    using Traits = std::char_traits<char>;
    if (Traits::eq_int_type(in_.sgetc(), Traits::eof())) return false;
    fields.assign(1, std::string());
    begins = line_;
    while (true) {
      int c = in_.sbumpc();
      if (Traits::eq_int_type(c, Traits::eof())) return true;
      if (c == '"' && fields.back().empty() && !quoted_field_) {
        ReadQuoted(fields.back());
        quoted_field_ = true;
        int after = in_.sgetc();
        if (!Traits::eq_int_type(after, Traits::eof()) && after != ',' && after != '\r' &&
            after != '\n') {
          reader_.Fail("{what}：CSV 第 {line} 行的右引号后面还有文字",
                       {{"line", std::to_string(line_)}});
        }
        continue;
      }
      if (c == ',') {
        fields.emplace_back();
        quoted_field_ = false;
        continue;
      }
      if (c == '\r' || c == '\n') {
        if (c == '\r' && in_.sgetc() == '\n') in_.sbumpc();
        ++line_;
        quoted_field_ = false;
        return true;
      }
      fields.back() += static_cast<char>(c);
    }
  }

 private:
  void ReadQuoted(std::string& field) {
    using Traits = std::char_traits<char>;
    const uint32_t start = line_;
    while (true) {
      int c = in_.sbumpc();
      if (Traits::eq_int_type(c, Traits::eof())) {
        reader_.Fail("{what}：从第 {line} 行开始的带引号的 CSV 字段没有结束",
                     {{"line", std::to_string(start)}});
      }
      if (c == '"') {
        if (in_.sgetc() != '"') return;
        in_.sbumpc();
      } else if (c == '\n') {
        ++line_;
      }
      field += static_cast<char>(c);
    }
  }

  std::streambuf& in_;
  Reader& reader_;
  uint32_t line_;
  bool quoted_field_ = false;
};

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

void ReadCsv(std::streambuf& in, Reader& reader, uint32_t first_line) {
  CsvRecords records(in, reader, first_line);
  std::vector<std::string> fields;
  uint32_t at = 0;
  records.Next(fields, at);
  std::optional<size_t> id_column, priority_column;
  for (size_t c = 0; c < fields.size(); ++c) {
    std::string name = Trim(fields[c]);
    for (auto [key, column] :
         {std::pair{kId, &id_column}, std::pair{kPriority, &priority_column}}) {
      if (!EqualsNoCase(name, key)) continue;
      if (*column) {
        reader.Fail("{what}：CSV 表头两次给出了 {column} 列", {{"column", std::string(key)}});
      }
      *column = c;
    }
  }
  if (!id_column || !priority_column) {
    reader.Fail("{what}：CSV 表头必须给出 FWBInterID 和 FPriority 两列（或者给出 JSON 数组）");
  }
  const size_t width = fields.size();
  while (records.Next(fields, at)) {
    if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
    if (fields.size() != width) {
      reader.Fail("{what}：CSV 第 {line} 行有 {fields} 个字段，表头有 {width} 个",
                  {{"line", std::to_string(at)},
                   {"fields", std::to_string(fields.size())},
                   {"width", std::to_string(width)}});
    }
    Pending pending;
    for (auto [column, is_id] : {std::pair{*id_column, true}, std::pair{*priority_column, false}}) {
      const std::string& cell = fields[column];
      if (cell.empty())
        reader.FailAt(at, is_id ? kId : kPriority, "{what}：{place}：{field} 是空的");
      reader.Take(pending, is_id, cell, true, at);
    }
    reader.Finish(pending, at);
  }
}

// Refuses the input when a line is given twice, naming the first such line.
void RefuseRepeatedLines(const StrictPriorityInput& input, Reader& reader) {
  std::vector<uint32_t> order(input.lines.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return input.lines[a].FWBInterID < input.lines[b].FWBInterID;
  });
  std::optional<uint32_t> worst;  // the earliest second mention
  for (size_t i = 1; i < order.size(); ++i) {
    if (input.lines[order[i]].FWBInterID == input.lines[order[i - 1]].FWBInterID &&
        (!worst || order[i] < *worst)) {
      worst = order[i];
    }
  }
  if (!worst) return;
  const int32_t id = input.lines[*worst].FWBInterID;
  uint32_t first = *worst;
  for (uint32_t i = 0; i < *worst; ++i) {
    if (input.lines[i].FWBInterID == id) {
      first = i;
      break;
    }
  }
  reader.FailAt(input.where[*worst], kId,
                "{what}：{place}，{field}：{id} 给出了两次（{first}也有）",
                {{"id", std::to_string(id)}, {"first", input.Place(first)}});
}

}  // namespace

std::string StrictPriorityInput::Place(size_t i) const {
  const std::string n = std::to_string(where.at(i));
  return csv ? Say("第 {n} 行", {{"n", n}}) : Say("第 {n} 条记录", {{"n", n}});
}

StrictPriorityInput ReadStrictPriorities(std::istream& in, std::string_view what) {
  StrictPriorityInput out;
  Reader reader(what, out);
  std::streambuf& buf = *in.rdbuf();
  using Traits = std::char_traits<char>;
  // A byte order mark, then white space up to the first sign of the form.
  if (buf.sgetc() == 0xEF) {
    char bom[3] = {};
    if (buf.sgetn(bom, 3) != 3 || std::string_view(bom, 3) != "\xEF\xBB\xBF") {
      reader.Fail("{what} 开头不是 JSON 或 CSV 文本");
    }
  }
  uint32_t line = 1;
  int c;
  while (!Traits::eq_int_type(c = buf.sgetc(), Traits::eof()) &&
         (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
    if (c == '\n') ++line;
    buf.sbumpc();
  }
  if (Traits::eq_int_type(c, Traits::eof())) reader.Fail("{what} 是空的");
  if (c == '[' || c == '{') {
    JsonLines json(what, out);
    nlohmann::json::sax_parse(in, &json);
  } else {
    out.csv = true;
    ReadCsv(buf, reader, line);
  }
  RefuseRepeatedLines(out, reader);
  return out;
}

std::string NameLines(const StrictPriorityInput& input, const std::vector<int32_t>& ids) {
  std::string out;
  const size_t shown = std::min<size_t>(ids.size(), 10);
  for (size_t k = 0; k < shown; ++k) {
    if (k) out += Say("、");
    std::string line = std::to_string(ids[k]);
    for (size_t i = 0; i < input.lines.size(); ++i) {
      if (input.lines[i].FWBInterID == ids[k]) {
        line = Say("{id}（{place}）", {{"id", line}, {"place", input.Place(i)}});
        break;
      }
    }
    out += line;
  }
  if (ids.size() > shown) {
    out += Say("，另外还有 {n} 行", {{"n", std::to_string(ids.size() - shown)}});
  }
  return out;
}

std::string JsonSyntaxReason(const std::string& parser_text) {
  unsigned long line = 0, column = 0;
  int used = 0;
  if (std::sscanf(parser_text.c_str(), "parse error at line %lu, column %lu: %n", &line, &column,
                  &used) != 2 ||
      used == 0) {
    return parser_text;
  }
  return Say("第 {line} 行第 {column} 列：{detail}", {{"line", std::to_string(line)},
                                                      {"column", std::to_string(column)},
                                                      {"detail", parser_text.substr(used)}});
}

}  // namespace orvo::cli
