#include "platform/db/column_type.h"

#include <cctype>

namespace orvo::db {
namespace {

using Kind = SqlType::Kind;

const SqlType kBigInt{Kind::kBigInt, 19, 0, 0};
const SqlType kFloat{Kind::kFloat, 53, 0, 0};
const SqlType kText{Kind::kNVarChar, 0, 0, -1};

// A declaration that is not a T-SQL type, read by SQLite's affinity rules.
std::optional<SqlType> ByAffinity(std::string decl) {
  for (char& c : decl) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto has = [&](const char* word) { return decl.find(word) != std::string::npos; };
  if (has("INT")) return kBigInt;
  if (has("REAL") || has("FLOA") || has("DOUB")) return kFloat;
  if (has("CHAR") || has("TEXT") || has("CLOB")) return kText;
  return std::nullopt;
}

}  // namespace

ResolvedColumn ResolveColumnType(const ColumnEvidence& evidence) {
  std::string name = evidence.name;
  std::optional<SqlType> type;
  if (const ColumnInfo* given = evidence.given) {
    if (!given->name.empty()) name = given->name;
    type = SqlType::Parse(given->sql_type);
    if (!type) {
      ResolvedColumn out{*given, std::nullopt};
      out.info.name = std::move(name);
      return out;
    }
  }
  if (!type && evidence.catalogued) {
    if (auto catalogued = evidence.catalogued()) type = SqlType::Parse(*catalogued);
  }
  if (!type && evidence.declared) {
    if (auto declared = evidence.declared()) {
      type = SqlType::Parse(*declared);
      if (!type) type = ByAffinity(*declared);
    }
  }
  if (type) return {DescribeColumn(std::move(name), *type), type};

  switch (evidence.storage ? evidence.storage() : StorageClass::kNone) {
    case StorageClass::kInteger:
      return {DescribeColumn(std::move(name), kBigInt), std::nullopt};
    case StorageClass::kReal:
      return {DescribeColumn(std::move(name), kFloat), std::nullopt};
    case StorageClass::kText:
      return {DescribeColumn(std::move(name), kText), std::nullopt};
    case StorageClass::kNone:
      break;
  }
  ResolvedColumn out;
  out.info.name = std::move(name);
  out.info.type = DataType::kVariant;
  return out;
}

}  // namespace orvo::db
