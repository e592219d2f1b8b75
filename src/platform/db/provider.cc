// The provider registry and the error type of providers.
#include "platform/db/provider.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "orvo/object.h"

namespace orvo::db {
namespace {

// The result refers either to the process-wide generic record or into `records`, so it is good
// only as long as that vector is unchanged.
const ErrorRecord& FirstOrGeneric(const std::vector<ErrorRecord>& records) {
  static const ErrorRecord generic{-2147467259, kAccessLayerSource, "数据库操作失败", 0, "HY000"};
  return records.empty() ? generic : records.front();
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters for bytes above 0x7F: where char is signed they would be negative, which
  // std::tolower does not accept.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

PackedRowSet Pack(RowSet set) {
  PackedRowSet out;
  out.rows = RecordRows(set.columns.size());
  for (auto& row : set.rows) {
    for (size_t i = 0; i < set.columns.size(); ++i) {
      // The column count sets the width of every packed row: with three columns, a row of two
      // values gets a null third, and a fourth value would be dropped.
      if (i < row.size())
        out.rows.Add(row[i]);
      else
        out.rows.AddNull();
    }
    out.rows.EndRow();
    // Destroys the values just packed, so the unpacked rows shrink while the packed ones grow.
    row = {};
  }
  out.rows.Seal();
  // Moved only now, because the loop above takes its width from set.columns.
  out.columns = std::move(set.columns);
  return out;
}

// The base is built before `records_`, so its three arguments are read before the vector is moved
// from.
DatabaseError::DatabaseError(std::vector<ErrorRecord> records)
    : Error(FirstOrGeneric(records).number, FirstOrGeneric(records).source,
            FirstOrGeneric(records).description),
      records_(std::move(records)) {
  // Keeps records() from ever being empty; the pushed record is the static one, not an element of
  // the vector being grown.
  if (records_.empty()) records_.push_back(FirstOrGeneric(records_));
}

struct ProviderRegistry::Entry {
  Matcher matches;
  std::shared_ptr<Provider> provider;
  uint64_t id;
};

// Held jointly by the registry and each Override guard; `mu` guards both lists and the id counter.
struct ProviderRegistry::State {
  mutable std::mutex mu;
  std::vector<Entry> entries;    // registration order
  std::vector<Entry> overrides;  // newest last; searched first, newest first
  uint64_t next_id = 1;
};

ProviderRegistry::ProviderRegistry() : state_(std::make_shared<State>()) {}

ProviderRegistry& ProviderRegistry::Instance() {
  static ProviderRegistry* registry = new ProviderRegistry();
  return *registry;
}

void ProviderRegistry::Register(Matcher matches, std::shared_ptr<Provider> provider) {
  std::lock_guard lock(state_->mu);
  // Registering again with the same matcher replaces the provider (for example to put a dialect
  // in place of the pass-through one).
  for (Entry& e : state_->entries) {
    // Matchers compare as function pointers: two functions accepting the same names are still
    // separate entries, and the one registered first wins.
    if (e.matches == matches) {
      e.provider = std::move(provider);
      return;
    }
  }
  state_->entries.push_back({matches, std::move(provider), state_->next_id++});
}

// Matchers run with the non-recursive lock held, so they must not call the registry. The returned
// pointer keeps its provider alive even after it is replaced or its override ends.
std::shared_ptr<Provider> ProviderRegistry::Find(std::string_view provider_name) const {
  const std::string lower = Lower(provider_name);
  if (!lower.empty()) {
    std::lock_guard lock(state_->mu);
    for (auto it = state_->overrides.rbegin(); it != state_->overrides.rend(); ++it) {
      if (it->matches(lower)) return it->provider;
    }
    for (const Entry& e : state_->entries) {
      if (e.matches(lower)) return e.provider;
    }
  }
  ErrorRecord record;
  record.number = kProviderNotFound;
  record.source = kAccessLayerSource;
  record.sql_state = "IM002";
  // A name is an insert of a composite message text, so that the fixed part is translated.
  record.description = lower.empty() ? std::string("连接字符串中没有指定提供程序")
                                     : "~$~找不到提供程序：^|^" + std::string(provider_name);
  throw DatabaseError({record});
}

ProviderRegistry::Override::Override(Matcher matches, std::shared_ptr<Provider> provider)
    : state_(ProviderRegistry::Instance().state_) {
  std::lock_guard lock(state_->mu);
  id_ = state_->next_id++;
  state_->overrides.push_back({matches, std::move(provider), id_});
}

ProviderRegistry::Override::~Override() {
  std::lock_guard lock(state_->mu);
  auto& v = state_->overrides;
  // Removal goes by id, not position, so guards may end in any order, even when two share a
  // matcher.
  v.erase(std::remove_if(v.begin(), v.end(), [&](const Entry& e) { return e.id == id_; }), v.end());
}

std::optional<Variant> SessionState::Property(std::string_view name) const {
  for (const auto& [key, value] : properties) {
    // If a name occurs twice, the earlier entry wins.
    if (EqualsNoCase(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> SessionState::PropertyNames() const {
  std::vector<std::string> names;
  names.reserve(properties.size());
  for (const auto& item : properties) names.push_back(item.first);
  return names;
}

}  // namespace orvo::db
