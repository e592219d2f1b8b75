// Running the library's T-SQL on SQLite behind the driver.
//
// SQLite runs one statement per call and knows no T-SQL, so the batch goes through the same
// dialect as on the embedded engine: translated whole first (nothing runs when any statement
// cannot be translated), then each statement prepared, its parameters bound and run in order.
// The first statement that fails ends the batch with the driver's records.
#include <cctype>
#include <cstring>
#include <utility>

#include "orvo/object.h"
#include "platform/db/odbc/odbc_errors.h"
#include "platform/db/odbc/odbc_session.h"
#include "platform/db/sql_type.h"

namespace orvo::db::odbc {

namespace {

// The first word of a statement, in capitals (WITH ... is read as the statement it leads to).
std::string FirstWord(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
  size_t j = i;
  while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
  std::string w(sql.substr(i, j - i));
  for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return w;
}

// A parameter's value as bound: the embedded engine's storage form, kept alive until the
// statement has run.
struct BoundValue {
  SQLSMALLINT c_type = SQL_C_CHAR;
  SQLSMALLINT sql_type = SQL_VARCHAR;
  SQLBIGINT integer = 0;
  double real = 0;
  std::string text;
  SQLLEN indicator = 0;
};

BoundValue Bind(const Variant& v) {
  BoundValue b;
  switch (v.type()) {
    case VarType::kEmpty:
    case VarType::kNull:
    case VarType::kMissing:
      b.indicator = SQL_NULL_DATA;
      break;
    case VarType::kInt16:
    case VarType::kInt32:
    case VarType::kInt64:
      b.c_type = SQL_C_SBIGINT;
      b.sql_type = SQL_BIGINT;
      b.integer = v.ToInt64();
      break;
    case VarType::kBool:
      b.c_type = SQL_C_SBIGINT;
      b.sql_type = SQL_BIGINT;
      b.integer = v.boolean() ? 1 : 0;
      break;
    case VarType::kDouble:
      b.c_type = SQL_C_DOUBLE;
      b.sql_type = SQL_DOUBLE;
      b.real = v.ToDouble();
      break;
    case VarType::kDecimal:
      b.text = v.ToDecimal().ToString();
      break;
    case VarType::kDate:
      b.text = v.ToDate().ToString(true);
      break;
    case VarType::kText:
      b.text = v.text();
      break;
    case VarType::kObject:
      RaiseProviderError("07006", "对象不能作为语句参数");
  }
  if (b.indicator != SQL_NULL_DATA) {
    b.indicator =
        b.c_type == SQL_C_CHAR ? static_cast<SQLLEN>(b.text.size()) : static_cast<SQLLEN>(0);
  }
  return b;
}

}  // namespace

void OdbcSchemaCatalog::Load(SQLHDBC dbc, TextMode mode) {
  columns_.Clear();
  Handle stmt(SQL_HANDLE_STMT, dbc);
  // A database without the table has no declared types: every result keeps the engine's own.
  if (!SQL_SUCCEEDED(ExecDirect(stmt.get(), ColumnCatalogue::kQuery, mode))) return;
  RowSet rows = ReadRowSet(stmt.get(), mode, true, {});
  for (const auto& row : rows.rows) {
    if (row.size() < 3 || row[0].is_null() || row[1].is_null() || row[2].is_null()) continue;
    columns_.Add(row[0].ToText(), row[1].ToText(), row[2].ToText());
  }
}

namespace {

// A failure raised by one of the dialect's SQL functions carries the target database's message;
// its record becomes the one that database would have given (state, native error), as on the
// embedded engine. The driver puts its own name in brackets before the message.
[[noreturn]] void RaiseAsTarget(const Dialect& dialect, const DatabaseError& e) {
  std::vector<ErrorRecord> records = e.records();
  bool changed = false;
  for (ErrorRecord& r : records) {
    std::string_view message = r.description;
    while (!message.empty() && message.front() == '[') {
      size_t end = message.find(']');
      if (end == std::string_view::npos) break;
      message.remove_prefix(end + 1);
    }
    if (std::optional<ErrorRecord> mapped = dialect.ClassifyRuntimeError(message)) {
      mapped->source = kSource;
      r = std::move(*mapped);
      changed = true;
    }
  }
  if (!changed) throw e;
  throw DatabaseError(std::move(records));
}

}  // namespace

BatchResult OdbcSession::ExecuteTranslated(std::string_view text) {
  try {
    return RunTranslated(text);
  } catch (const DatabaseError& e) {
    RaiseAsTarget(*dialect_, e);
  }
}

BatchResult OdbcSession::RunTranslated(std::string_view text) {
  std::vector<TranslatedStatement> statements = dialect_->TranslateBatch(text, catalog_);
  BatchResult result;
  bool schema_changed = false;
  for (const TranslatedStatement& s : statements) {
    if (s.kind == TranslatedStatement::Kind::kSetIsolation) continue;
    Handle stmt = NewStatement();
    SQLHSTMT h = stmt.get();
    Check(Prepare(h, s.sql, mode_), SQL_HANDLE_STMT, h, mode_);
    std::vector<BoundValue> bound;
    bound.reserve(s.parameters.size());
    for (const Variant& p : s.parameters) bound.push_back(Bind(p));
    for (size_t i = 0; i < bound.size(); ++i) {
      BoundValue& b = bound[i];
      void* data = b.c_type == SQL_C_SBIGINT  ? static_cast<void*>(&b.integer)
                   : b.c_type == SQL_C_DOUBLE ? static_cast<void*>(&b.real)
                                              : static_cast<void*>(b.text.data());
      SQLULEN size = b.c_type == SQL_C_CHAR ? std::max<SQLULEN>(1, b.text.size()) : 0;
      Check(SQLBindParameter(h, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, b.c_type,
                             b.sql_type, size, 0, data, static_cast<SQLLEN>(b.text.size()),
                             &b.indicator),
            SQL_HANDLE_STMT, h, mode_);
    }
    SQLRETURN rc = SQLExecute(h);
    if (rc != SQL_NO_DATA) Check(rc, SQL_HANDLE_STMT, h, mode_);
    // As on the embedded engine: a statement with columns gives a row set; one that writes
    // gives its count of changed rows (0 for a change of the schema); any other gives nothing.
    SQLSMALLINT columns = 0;
    if (rc != SQL_NO_DATA) SQLNumResultCols(h, &columns);
    const std::string verb = FirstWord(s.sql);
    if (columns > 0) {
      result.results.push_back(
          ReadRowSet(h, mode_, true, s.columns, &catalog_, std::exchange(packed_, nullptr)));
    } else if (verb == "INSERT" || verb == "UPDATE" || verb == "DELETE" || verb == "REPLACE") {
      SQLLEN count = 0;
      if (!SQL_SUCCEEDED(SQLRowCount(h, &count)) || count < 0) count = 0;
      result.rows_affected.push_back(count);
    } else if (verb == "CREATE" || verb == "DROP" || verb == "ALTER") {
      result.rows_affected.push_back(0);
      schema_changed = true;
    }
  }
  // A statement that changed the schema may have declared new types.
  if (schema_changed) catalog_.Load(dbc(), mode_);
  return result;
}

}  // namespace orvo::db::odbc
