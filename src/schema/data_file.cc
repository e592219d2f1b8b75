// The rows of a data file, checked against the column catalogue of the database and written in
// the embedded engine's storage form of each column's type.
#include "schema/data_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvo/decimal.h"
#include "orvo/error.h"
#include "orvo/json.h"
#include "platform/db/sql_type.h"
#include "platform/db/sqlite/sqlite_storage.h"
#include "schema/generator.h"

namespace orvo::schema {
namespace {

// A datetime keeps 1/300 s, as SQL Server stores one: the time of day to the nearest tick, its
// milliseconds then ending in 0, 3 or 7 (.998 is .997, .999 the next second, 23:59:59.999 the
// next day), so the same file lands on the same day in both databases.
DateTime ToDatetimePrecision(const DateTime& d) {
  const int64_t ticks = (static_cast<int64_t>(d.millisecond_of_day()) * 3 + 5) / 10;
  const int64_t ms = (ticks * 10 + 1) / 3;
  if (ms >= 86400000) return DateTime::FromSerial(d.day_serial() + 1.0);
  const CivilTime c = d.ToCivil();
  return DateTime::FromCivil(c.year, c.month, c.day, static_cast<int>(ms / 3600000),
                             static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                             static_cast<int>(ms % 1000));
}

[[noreturn]] void Fail(std::string reason) {
  throw Error(errc::kInvalidProcedureCall, kSchemaSource, std::move(reason));
}

// A message in pieces, as the caller translates it: a piece made by Key is a message key (the
// catalogs give its text in each language), any other piece is a literal insert (a file, a
// table, a column, a value).
std::string Key(std::string_view key) { return "~$~" + std::string(key); }
std::string Pieces(std::initializer_list<std::string> pieces) {
  std::string out;
  for (const std::string& piece : pieces) out += (out.empty() ? "" : "^|^") + piece;
  return out;
}

// The kind of a JSON value as a message key.
std::string KindKey(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBool:
      return Key("布尔值");
    case JsonValue::Kind::kNumber:
      return Key("数字");
    case JsonValue::Kind::kString:
      return Key("字符串");
    case JsonValue::Kind::kArray:
      return Key("数组");
    case JsonValue::Kind::kObject:
      return Key("对象");
  }
  return "null";
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

struct ColumnDef {
  std::string name;
  db::SqlType type;
};

struct TableDef {
  std::string name;
  std::map<std::string, ColumnDef> columns;  // by lower-case name
};

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

Stmt Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    Fail(std::string("the new database refused a statement: ") + sqlite3_errmsg(db));
  }
  return Stmt(raw);
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string reason = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    Fail("the new database: " + reason);
  }
}

std::map<std::string, TableDef> ReadCatalogue(sqlite3* db) {
  db::ColumnCatalogue catalogue;
  if (db::ReadColumnCatalogue(db, catalogue) != SQLITE_OK) {
    Fail(std::string("cannot read the column catalogue: ") + sqlite3_errmsg(db));
  }
  std::map<std::string, TableDef> tables;
  for (const auto& [key, table] : catalogue.tables()) {
    TableDef& def = tables[key];
    def.name = table.name;
    for (const auto& column : table.columns) {
      auto type = db::SqlType::Parse(column.type);
      if (!type) Fail("the column catalogue holds an unknown type " + column.type);
      def.columns[Lower(column.name)] = {column.name, *type};
    }
  }
  return tables;
}

size_t CodePoints(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// A value of the file as the Variant that goes into ToStorage for `type`, with the checks that
// ToStorage leaves to its callers: exact digits, no fraction in an integer, text length, dates
// only as text. Returns nothing and sets `why` when the value does not fit.
std::optional<Variant> InputValue(const JsonValue& v, const db::SqlType& type, std::string& why) {
  using Kind = JsonValue::Kind;
  if (v.kind == Kind::kNull) return Variant::Null();
  if (v.kind == Kind::kArray || v.kind == Kind::kObject) {
    why = Key(v.kind == Kind::kArray ? "是数组" : "是对象");
    return std::nullopt;
  }
  if (v.kind == Kind::kBool) {
    if (type.kind == db::SqlType::Kind::kBit) return Variant(v.boolean);
    why = Key("是布尔值");
    return std::nullopt;
  }
  const std::string& text = v.text;
  if (type.kind == db::SqlType::Kind::kBit) {
    if (text == "0" || text == "1") return Variant(text == "1");
    why = Key("不是 0、1、true 或 false");
    return std::nullopt;
  }
  if (type.is_exact_numeric()) {
    auto d = Decimal::Parse(text);
    if (!d) {
      why = Key("不是数字");
      return std::nullopt;
    }
    int keep = type.is_integer() ? 0 : type.scale;
    // A value with more places than the column keeps would be rounded: refuse it, so that what
    // is stored is what the file says.
    if (d->scale() > keep && !(d->Rescale(keep, /*truncate=*/true) == *d)) {
      why = Key(type.is_integer() ? "有小数部分" : "小数位数多于这一列保留的位数");
      return std::nullopt;
    }
    return Variant(*d);
  }
  if (type.kind == db::SqlType::Kind::kFloat || type.kind == db::SqlType::Kind::kReal) {
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size()) {
      why = Key("不是数字");
      return std::nullopt;
    }
    return Variant(d);
  }
  if (type.is_datetime()) {
    if (v.kind != Kind::kString || !DateTime::Parse(text)) {
      why = Key("不是日期 \"YYYY-MM-DD HH:MM:SS\"");
      return std::nullopt;
    }
    DateTime d = *DateTime::Parse(text);
    if (type.kind == db::SqlType::Kind::kDateTime) d = ToDatetimePrecision(d);
    return Variant(d);
  }
  // Text columns take strings, and numbers as they are written.
  if (type.length > 0 && CodePoints(text) > static_cast<size_t>(type.length)) {
    why = Pieces({Key("长度超过 "), std::to_string(type.length), Key(" 个字符")});
    return std::nullopt;
  }
  return Variant(text);
}

std::string Shown(const JsonValue& v) {
  std::string s;
  if (v.kind == JsonValue::Kind::kString) {
    s = "\"" + v.text + "\"";
  } else if (v.kind == JsonValue::Kind::kNumber) {
    s = v.text;
  } else if (v.kind == JsonValue::Kind::kBool) {
    s = v.boolean ? "true" : "false";
  } else {
    return KindKey(v.kind);
  }
  if (CodePoints(s) > 40) {
    size_t cut = 0, n = 0;
    while (cut < s.size() && n < 37) {
      ++cut;
      while (cut < s.size() && (s[cut] & 0xC0) == 0x80) ++cut;
      ++n;
    }
    s = s.substr(0, cut) + "...";
  }
  return s;
}

}  // namespace

void LoadDataFile(const std::string& db_path, std::string_view json_text, std::string_view what) {
  JsonValue doc = ParseJson(json_text, what);
  if (doc.kind != JsonValue::Kind::kObject) {
    Fail(Pieces(
        {std::string(what), Key(" 必须是以表名为键的 JSON 对象，而不是"), KindKey(doc.kind)}));
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) Fail(Pieces({Key("无法打开新的数据库："), sqlite3_errstr(rc)}));
  auto tables = ReadCatalogue(db.get());

  Exec(db.get(), "BEGIN");
  for (const auto& [table_name, rows] : doc.members) {
    auto t = tables.find(Lower(table_name));
    if (t == tables.end()) Fail(Pieces({std::string(what), Key("：没有这张表："), table_name}));
    const TableDef& table = t->second;
    if (rows.kind != JsonValue::Kind::kArray) {
      Fail(Pieces({std::string(what), Key("：表 "), table.name, Key(" 必须是行的数组，而不是"),
                   KindKey(rows.kind)}));
    }
    for (size_t r = 0; r < rows.items.size(); ++r) {
      const JsonValue& row = rows.items[r];
      // "data.json: table t_Demo row 3 " and what follows, each key going on after the space
      // that ends the number.
      const std::string where = Pieces(
          {std::string(what), Key("：表 "), table.name, Key(" 第 "), std::to_string(r + 1) + " "});
      if (row.kind != JsonValue::Kind::kObject) {
        Fail(Pieces({where, Key("行必须是列值的对象，而不是"), KindKey(row.kind)}));
      }
      if (row.members.empty()) Fail(Pieces({where, Key("行没有列")}));
      std::vector<const ColumnDef*> columns;
      std::vector<Variant> values;
      for (const auto& [column_name, value] : row.members) {
        auto c = table.columns.find(Lower(column_name));
        if (c == table.columns.end()) Fail(Pieces({where, Key("行没有这一列："), column_name}));
        const ColumnDef& column = c->second;
        if (std::find(columns.begin(), columns.end(), &column) != columns.end()) {
          Fail(Pieces({where, Key("行的列 "), column.name, Key(" 给出了两次")}));
        }
        std::string why;
        auto input = InputValue(value, column.type, why);
        const std::string misfit =
            Pieces({where, Key("行的列 "), column.name, Key("：值 "), Shown(value)});
        if (!input) Fail(Pieces({misfit, " ", why, Key("（"), column.type.ToString(), Key("）")}));
        try {
          values.push_back(db::ToStorage(*input, column.type));
        } catch (const Error&) {
          Fail(Pieces({misfit, Key(" 放不进 "), column.type.ToString()}));
        }
        columns.push_back(&column);
      }
      std::string sql = "INSERT INTO " + Quoted(table.name) + " (";
      for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + Quoted(columns[i]->name);
      sql += ") VALUES (";
      for (size_t i = 0; i < columns.size(); ++i) sql += i ? ", ?" : "?";
      sql += ")";
      Stmt st = Prepare(db.get(), sql);
      for (size_t i = 0; i < values.size(); ++i) {
        if (db::BindStoredValue(st.get(), static_cast<int>(i + 1), values[i]) != SQLITE_OK) {
          Fail(Pieces({where, Key("行："), sqlite3_errmsg(db.get())}));
        }
      }
      if (sqlite3_step(st.get()) != SQLITE_DONE) {
        Fail(Pieces({where, Key("行："), sqlite3_errmsg(db.get())}));
      }
    }
  }
  Exec(db.get(), "COMMIT");
}

}  // namespace orvo::schema
