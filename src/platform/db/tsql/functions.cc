// The SQL functions of translated statements: shared helpers and registration. See functions.h.
#include "platform/db/tsql/functions.h"

#include <cstdio>

#include "platform/db/tsql/functions_internal.h"
#include "platform/db/tsql/messages.h"

namespace orvo::db::tsql {
namespace fn {

bool AnyNull(int argc, sqlite3_value** argv, int count) {
  for (int i = 0; i < count && i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  }
  return false;
}

std::string_view TextOf(sqlite3_value* v) {
  // The bytes as stored (a number as its text): unlike sqlite3_value_text, this needs no copy
  // of a value read from the page to end it with a NUL.
  const void* t = sqlite3_value_blob(v);
  return t ? std::string_view(static_cast<const char*>(t),
                              static_cast<size_t>(sqlite3_value_bytes(v)))
           : std::string_view();
}

// A decimal argument; false (with the error set) when it does not read as a number.
const char* ReadDecOrError(sqlite3_value* v, Dec* out) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      *out = exact::FromInt(sqlite3_value_int64(v));
      return nullptr;
    case SQLITE_FLOAT: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.15g", sqlite3_value_double(v));
      if (auto d = exact::Parse(buf)) {
        *out = *d;
        return nullptr;
      }
      return kOverflowNumeric;
    }
    default:
      if (auto d = exact::Parse(TextOf(v))) {
        *out = *d;
        return nullptr;
      }
      return kBadNumericText;
  }
}

bool ReadDec(sqlite3_context* ctx, sqlite3_value* v, Dec* out) {
  const char* error = ReadDecOrError(v, out);
  if (error != nullptr) sqlite3_result_error(ctx, error, -1);
  return error == nullptr;
}

void ResultDec(sqlite3_context* ctx, const Dec& d) {
  const std::string s = exact::Format(d);
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void ResultStatus(sqlite3_context* ctx, Status st, const Dec& d) {
  switch (st) {
    case Status::kOk:
      ResultDec(ctx, d);
      return;
    case Status::kOverflow:
      sqlite3_result_error(ctx, kOverflowNumeric, -1);
      return;
    case Status::kDivideByZero:
      sqlite3_result_error(ctx, kDivideByZero, -1);
      return;
  }
}

void ResultText(sqlite3_context* ctx, const std::string& s) {
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

std::string_view CutChars(std::string_view s, int n, bool* cut) {
  *cut = false;
  if (n < 0) return s;
  size_t i = 0;
  int chars = 0;
  while (i < s.size()) {
    if (chars == n) {
      *cut = true;
      return s.substr(0, i);
    }
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return s;
}

int Register(sqlite3* db, const FunctionDef* defs, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int flags = SQLITE_UTF8 | (defs[i].deterministic ? SQLITE_DETERMINISTIC : 0);
    const int rc = sqlite3_create_function_v2(db, defs[i].name, defs[i].args, flags, nullptr,
                                              defs[i].fn, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace fn

int RegisterTsqlFunctions(sqlite3* db) {
  int rc = fn::RegisterNumericFunctions(db);
  if (rc == SQLITE_OK) rc = fn::RegisterDatetimeFunctions(db);
  if (rc == SQLITE_OK) rc = fn::RegisterCollations(db);
  return rc;
}

}  // namespace orvo::db::tsql
