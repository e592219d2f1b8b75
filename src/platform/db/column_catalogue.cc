#include "platform/db/column_catalogue.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace orvo::db {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void ColumnCatalogue::Add(std::string_view table, std::string_view column, std::string_view type) {
  Table& t = tables_[Lower(table)];
  if (t.columns.empty()) t.name = std::string(table);
  if (t.by_name.emplace(Lower(column), t.columns.size()).second) {
    t.columns.push_back(Column{std::string(column), std::string(type)});
  }
}

void ColumnCatalogue::Add(const std::vector<Row>& rows) {
  Table* t = nullptr;
  std::string_view t_as_given;
  for (const Row& r : rows) {
    if (t == nullptr || r.table != t_as_given) {
      t = &tables_[Lower(r.table)];
      if (t->columns.empty()) t->name = std::string(r.table);
      t_as_given = r.table;
    }
    if (t->by_name.emplace(Lower(r.column), t->columns.size()).second) {
      t->columns.push_back(Column{std::string(r.column), std::string(r.type)});
    }
  }
}

const ColumnCatalogue::Table* ColumnCatalogue::Find(std::string_view table) const {
  auto it = tables_.find(Lower(table));
  return it == tables_.end() ? nullptr : &it->second;
}

std::optional<std::string> ColumnCatalogue::ColumnType(std::string_view table,
                                                       std::string_view column) const {
  const Table* t = Find(table);
  if (t == nullptr) return std::nullopt;
  auto c = t->by_name.find(Lower(column));
  if (c == t->by_name.end()) return std::nullopt;
  return t->columns[c->second].type;
}

std::vector<std::string> ColumnCatalogue::Columns(std::string_view table) const {
  std::vector<std::string> out;
  if (const Table* t = Find(table)) {
    for (const Column& c : t->columns) out.push_back(c.name);
  }
  return out;
}

std::string ColumnCatalogue::Digest() const {
  // FNV-1a over the tables in name order, each with its columns in declared order.
  uint64_t hash = 1469598103934665603ULL;
  auto mix = [&](std::string_view s) {
    for (unsigned char c : s) hash = (hash ^ c) * 1099511628211ULL;
    hash = (hash ^ 0xff) * 1099511628211ULL;  // a separator no text holds
  };
  size_t count = 0;
  for (const auto& [key, table] : tables_) {
    mix(key);
    for (const Column& c : table.columns) {
      mix(c.name);
      mix(c.type);
      ++count;
    }
  }
  char digest[48];
  std::snprintf(digest, sizeof digest, "orvo_columns:%zu:%016llx", count,
                static_cast<unsigned long long>(hash));
  return digest;
}

}  // namespace orvo::db
