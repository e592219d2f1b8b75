// The T-SQL dialect and its translation cache. See tsql_dialect.h.
#include "platform/db/tsql/tsql_dialect.h"

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <charconv>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "platform/db/tsql/errors.h"
#include "platform/db/tsql/functions.h"
#include "platform/db/tsql/parser.h"
#include "platform/db/tsql/translator.h"

namespace orvo::db {
namespace {

// What a translation read from the catalog, so that a cached translation can be checked
// against the catalog it is used with.
struct Lookup {
  std::string table;
  std::string column;  // empty: the table's column list
  std::optional<std::string> answer;
};

class RecordingCatalog : public SchemaCatalog {
 public:
  explicit RecordingCatalog(const SchemaCatalog& inner) : inner_(inner) {}
  std::optional<std::string> ColumnType(std::string_view table,
                                        std::string_view column) const override {
    std::optional<std::string> t = inner_.ColumnType(table, column);
    lookups_.push_back({std::string(table), std::string(column), t});
    return t;
  }
  std::vector<std::string> Columns(std::string_view table) const override {
    std::vector<std::string> cols = inner_.Columns(table);
    lookups_.push_back({std::string(table), "", Join(cols)});
    return cols;
  }
  static std::string Join(const std::vector<std::string>& cols) {
    std::string s;
    for (const std::string& c : cols) s += c + '\n';
    return s;
  }
  std::vector<Lookup> Take() { return std::move(lookups_); }

 private:
  const SchemaCatalog& inner_;
  mutable std::vector<Lookup> lookups_;
};

bool StillValid(const std::vector<Lookup>& lookups, const SchemaCatalog& catalog) {
  for (const Lookup& l : lookups) {
    if (l.column.empty()) {
      if (RecordingCatalog::Join(catalog.Columns(l.table)) != l.answer) return false;
    } else if (catalog.ColumnType(l.table, l.column) != l.answer) {
      return false;
    }
  }
  return true;
}

std::vector<TranslatedStatement> TranslateAll(
    std::string_view text, const SchemaCatalog& catalog, tsql::LiteralSlots* slots = nullptr,
    std::vector<std::vector<int>>* parameter_slots = nullptr) {
  std::vector<tsql::Statement> parsed = tsql::ParseBatch(text);
  std::vector<TranslatedStatement> out;
  out.reserve(parsed.size());
  for (const tsql::Statement& s : parsed) {
    std::vector<int> statement_slots;
    out.push_back(tsql::TranslateStatement(s, catalog, slots, &statement_slots));
    if (parameter_slots != nullptr) parameter_slots->push_back(std::move(statement_slots));
  }
  return out;
}

// The batch with its integer literals taken out: the cache key, the literals as written in
// order and where each one stands; nothing when the text cannot be keyed so.
//
// The scan is lighter than the tokenizer: it takes out every run of digits that does not
// continue a word. A run that the tokenizer reads otherwise (inside a string or a comment, or
// part of a decimal number) is no literal the translation binds, so it keeps the value it had
// (LiteralSlots): the key stays exact for it.
struct Shape {
  std::string key;
  std::vector<std::string> values;
  std::vector<int32_t> offsets;  // where each value stands in the text
};

std::optional<Shape> ShapeOf(std::string_view text) {
  if (text.find('\x01') != std::string_view::npos || text.size() > static_cast<size_t>(INT32_MAX)) {
    return std::nullopt;
  }
  // 1: a digit; 2: a letter or another character that continues a word.
  static const auto kClass = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
      if (c >= '0' && c <= '9') {
        t[c] = 1;
      } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '@' ||
                 c == '#' || c == '$' || c >= 0x80) {
        t[c] = 2;
      }
    }
    return t;
  }();
  auto digit = [](char c) { return kClass[static_cast<unsigned char>(c)] == 1; };
  auto word = [](char c) { return kClass[static_cast<unsigned char>(c)] != 0; };
  Shape shape;
  shape.key.reserve(text.size());
  size_t i = 0, copied = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (!digit(c)) {
      ++i;
      if (word(c)) {
        while (i < n && word(text[i])) ++i;
      }
      continue;
    }
    const size_t start = i;
    while (i < n && digit(text[i])) ++i;
    const std::string_view run = text.substr(start, i - start);
    const size_t nz = run.find_first_not_of('0');
    const std::string_view digits = nz == std::string_view::npos ? "0" : run.substr(nz);
    // Only what stays an int: a longer literal is a decimal whose digits choose its type.
    if (digits.size() > 10 || (digits.size() == 10 && digits > "2147483647")) continue;
    shape.key.append(text.substr(copied, start - copied));
    shape.key += '\x01';
    copied = i;
    shape.offsets.push_back(static_cast<int32_t>(start));
    shape.values.emplace_back(run);
  }
  shape.key.append(text.substr(copied));
  return shape;
}

}  // namespace

struct TsqlDialect::State {
  struct Entry {
    std::vector<TranslatedStatement> statements;
    std::vector<Lookup> lookups;
    // For each statement, the literal that each of its parameters binds (-1: none).
    std::vector<std::vector<int>> parameter_slots;
    // The literals whose values the translation depends on, with those values.
    std::vector<std::pair<int, std::string>> pinned;
    // The catalog's fingerprint under which the translation was made or last checked (under
    // the state's lock); empty for none.
    mutable std::string checked_under;
  };
  size_t capacity;
  mutable std::shared_mutex mu;
  std::unordered_map<std::string, std::shared_ptr<const Entry>> entries;
  std::deque<std::string> order;  // oldest first
  std::atomic<size_t> hits{0}, misses{0};
};

TsqlDialect::TsqlDialect(size_t cache_capacity) : state_(std::make_unique<State>()) {
  state_->capacity = cache_capacity == 0 ? 1 : cache_capacity;
}

TsqlDialect::~TsqlDialect() = default;

std::vector<TranslatedStatement> TsqlDialect::TranslateUncached(
    std::string_view text, const SchemaCatalog& catalog) const {
  return TranslateAll(text, catalog);
}

std::vector<TranslatedStatement> TsqlDialect::TranslateBatch(std::string_view text,
                                                             const SchemaCatalog& catalog) {
  std::optional<Shape> shape = ShapeOf(text);
  if (!shape) return TranslateAll(text, catalog);
  // A translation is checked against what it read from the catalog, once for each fingerprint
  // of the catalog: under the fingerprint it was checked under, it is served as it is. Batches
  // that differ only in integer literals share one entry; the literals are its parameters.
  const std::string fingerprint = catalog.Fingerprint();
  const std::string& key = shape->key;
  {
    std::shared_lock lock(state_->mu);
    auto it = state_->entries.find(key);
    if (it != state_->entries.end()) {
      std::shared_ptr<const State::Entry> entry = it->second;
      const bool checked = !fingerprint.empty() && entry->checked_under == fingerprint;
      lock.unlock();
      bool same = true;
      for (const auto& [slot, value] : entry->pinned) {
        same = same && shape->values[static_cast<size_t>(slot)] == value;
      }
      if (same && (checked || StillValid(entry->lookups, catalog))) {
        if (!checked && !fingerprint.empty()) {
          std::unique_lock write(state_->mu);
          entry->checked_under = fingerprint;
        }
        ++state_->hits;
        std::vector<TranslatedStatement> result = entry->statements;
        for (size_t s = 0; s < result.size(); ++s) {
          const std::vector<int>& slots = entry->parameter_slots[s];
          for (size_t p = 0; p < slots.size(); ++p) {
            if (slots[p] < 0) continue;
            // A run of at most ten digits that stays an int (ShapeOf).
            const std::string& digits = shape->values[static_cast<size_t>(slots[p])];
            int64_t value = 0;
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
            result[s].parameters[p] = Variant(value);
          }
        }
        return result;
      }
    }
  }
  ++state_->misses;
  RecordingCatalog recording(catalog);
  auto entry = std::make_shared<State::Entry>();
  tsql::LiteralSlots slots;
  slots.by_offset.reserve(shape->offsets.size());
  for (size_t i = 0; i < shape->offsets.size(); ++i) {
    slots.by_offset.emplace(shape->offsets[i], static_cast<int>(i));
  }
  entry->statements = TranslateAll(text, recording, &slots, &entry->parameter_slots);
  entry->lookups = recording.Take();
  entry->checked_under = fingerprint;
  // A literal is free when the translation bound it and read its value for nothing else; every
  // other literal (a type length, a style, a folded constant) keeps the value it had.
  for (int i = 0; i < static_cast<int>(shape->values.size()); ++i) {
    if (slots.free.count(i) == 0 || slots.pinned.count(i) != 0) {
      entry->pinned.emplace_back(i, shape->values[static_cast<size_t>(i)]);
    }
  }
  for (std::vector<int>& statement_slots : entry->parameter_slots) {
    for (int& slot : statement_slots) {
      if (slot >= 0 && (slots.free.count(slot) == 0 || slots.pinned.count(slot) != 0)) slot = -1;
    }
  }
  std::vector<TranslatedStatement> result = entry->statements;
  std::unique_lock lock(state_->mu);
  auto [it, inserted] = state_->entries.insert_or_assign(key, std::move(entry));
  if (inserted) {
    state_->order.push_back(key);
    while (state_->entries.size() > state_->capacity) {
      state_->entries.erase(state_->order.front());
      state_->order.pop_front();
    }
  }
  return result;
}

TsqlDialect::Stats TsqlDialect::stats() const {
  std::shared_lock lock(state_->mu);
  return Stats{state_->hits.load(), state_->misses.load(), state_->entries.size()};
}

std::shared_ptr<Dialect> MakeTsqlDialect() { return std::make_shared<TsqlDialect>(); }

void RegisterTsqlSqliteFunctions(void* sqlite3_handle) {
  auto* db = static_cast<sqlite3*>(sqlite3_handle);
  const int rc = tsql::RegisterTsqlFunctions(db);
  if (rc != SQLITE_OK) {
    ErrorRecord r;
    r.number = tsql::kErrorsInCommand;
    r.source = tsql::kTranslatorSource;
    r.description = std::string("Cannot install the T-SQL functions: ") + sqlite3_errstr(rc);
    r.native_error = rc;
    r.sql_state = "HY000";
    throw DatabaseError({r});
  }
}

std::optional<ErrorRecord> ClassifyTsqlRuntimeError(std::string_view message) {
  return tsql::ClassifyRuntimeMessage(message);
}

std::optional<ErrorRecord> TsqlDialect::ClassifyRuntimeError(std::string_view message) const {
  return ClassifyTsqlRuntimeError(message);
}

}  // namespace orvo::db
