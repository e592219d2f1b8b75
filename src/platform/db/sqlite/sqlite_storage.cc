#include "platform/db/sqlite/sqlite_storage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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
  int rc =
      sqlite3_prepare_v2(db, "SELECT table_name, column_name, ordinal, sql_type FROM orvo_columns",
                         -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = AddColumnRows(stmt, out);
  sqlite3_finalize(stmt);
  return rc;
}

int AddColumnRows(sqlite3_stmt* stmt, ColumnCatalogue& out) {
  // The rows in the catalogue's order (table, ordinal; the column name where two share an
  // ordinal, as the primary key's index gives them), sorted here: ordering in the statement
  // costs a look-up of every row from the index and a sorter, several times the whole read.
  // The file's own order is that one as a rule (the tables are written so), which one pass
  // confirms.
  struct Row {
    std::string table;
    std::string column;
    int64_t ordinal;
    std::string type;
  };
  auto text = [&](int i) {
    const unsigned char* t = sqlite3_column_text(stmt, i);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_column_bytes(stmt, i)))
             : std::string();
  };
  std::vector<Row> rows;
  rows.reserve(64);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    rows.push_back(Row{text(0), text(1), sqlite3_column_int64(stmt, 2), text(3)});
  }
  if (rc != SQLITE_DONE) return rc;
  std::vector<const Row*> order;
  order.reserve(rows.size());
  for (const Row& r : rows) order.push_back(&r);
  auto before = [](const Row* a, const Row* b) {
    if (const int c = a->table.compare(b->table); c != 0) return c < 0;
    if (a->ordinal != b->ordinal) return a->ordinal < b->ordinal;
    return a->column < b->column;
  };
  if (!std::is_sorted(order.begin(), order.end(), before)) {
    std::sort(order.begin(), order.end(), before);
  }
  std::vector<ColumnCatalogue::Row> sorted;
  sorted.reserve(order.size());
  for (const Row* r : order) sorted.push_back({r->table, r->column, r->type});
  out.Add(sorted);
  return SQLITE_OK;
}

int ReadFileHeader(const std::string& path, unsigned char* out, int size) {
  std::memset(out, 0, static_cast<size_t>(size));
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return SQLITE_ERROR;
  // The VFS takes a full name, as the engine gives it one when it opens a database.
  std::string full(static_cast<size_t>(vfs->mxPathname) + 1, '\0');
  int rc = vfs->xFullPathname(vfs, path.c_str(), vfs->mxPathname + 1, full.data());
  if ((rc & 0xff) != SQLITE_OK) return rc;  // SQLITE_OK_SYMLINK is a success too
  auto storage = std::make_unique<std::max_align_t[]>(
      (static_cast<size_t>(vfs->szOsFile) + sizeof(std::max_align_t) - 1) /
      sizeof(std::max_align_t));
  auto* file = reinterpret_cast<sqlite3_file*>(storage.get());
  int flags = 0;
  rc = vfs->xOpen(vfs, full.c_str(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags);
  if (rc != SQLITE_OK) {
    // A failed open may still have set the methods, and then wants its close.
    if (file->pMethods != nullptr) file->pMethods->xClose(file);
    return rc;
  }
  rc = file->pMethods->xRead(file, out, size, 0);
  file->pMethods->xClose(file);
  return rc;
}

}  // namespace orvo::db
