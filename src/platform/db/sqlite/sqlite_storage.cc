#include "platform/db/sqlite/sqlite_storage.h"

#include "orvo/decimal.h"

namespace orvo::db {
namespace {

int BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                           SQLITE_TRANSIENT);
}

}  // namespace

int BindStoredValue(sqlite3_stmt* stmt, int index, const Variant& value) {
  switch (value.type()) {
    case VarType::kEmpty:
    case VarType::kNull:
    case VarType::kMissing:
      return sqlite3_bind_null(stmt, index);
    case VarType::kInt16:
    case VarType::kInt32:
    case VarType::kInt64:
      return sqlite3_bind_int64(stmt, index, value.ToInt64());
    case VarType::kBool:
      return sqlite3_bind_int64(stmt, index, value.boolean() ? 1 : 0);
    case VarType::kDouble:
      return sqlite3_bind_double(stmt, index, value.ToDouble());
    case VarType::kDecimal:
      return BindText(stmt, index, value.ToDecimal().ToString());
    case VarType::kDate:
      return BindText(stmt, index, value.ToDate().ToString(true));
    case VarType::kText:
      return BindText(stmt, index, value.text());
    case VarType::kObject:
      break;
  }
  return SQLITE_MISMATCH;
}

int ReadColumnCatalogue(sqlite3* db, ColumnCatalogue& out) {
  out.Clear();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, ColumnCatalogue::kQuery, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return rc;
  }
  auto text = [&](int i) {
    const unsigned char* t = sqlite3_column_text(stmt, i);
    return t ? std::string_view(reinterpret_cast<const char*>(t)) : std::string_view();
  };
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) out.Add(text(0), text(1), text(2));
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace orvo::db
