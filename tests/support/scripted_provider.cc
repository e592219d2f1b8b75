// The scripted provider double: see scripted_provider.h.
#include "support/scripted_provider.h"

#include <chrono>
#include <thread>

#include "gtest/gtest.h"
#include "orvo/object.h"

namespace orvo::testing {

void Script::Log(std::string event) {
  std::lock_guard lock(mu_);
  events_.push_back(std::move(event));
}

// Returns a copy made under the lock, so sessions may go on logging while a test reads it.
std::vector<std::string> Script::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

void Script::SetProperties(std::map<std::string, std::optional<Variant>> properties) {
  std::lock_guard lock(mu_);
  properties_ = std::move(properties);
}

// The outer optional says whether the script names the property, the inner one whether it has a
// value. A property scripted as "absent" therefore gives a filled outer optional holding an empty
// one. The scan is linear because the map's own order is case-sensitive.
std::optional<std::optional<Variant>> Script::ScriptedProperty(std::string_view name) const {
  std::lock_guard lock(mu_);
  for (const auto& [k, v] : properties_) {
    if (EqualsNoCase(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Script::ScriptedPropertyNames() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const auto& [k, v] : properties_) names.push_back(k);
  return names;
}

// The count raised here is lowered by the first Close, which the destructor calls if nobody else
// has.
ScriptedSession::ScriptedSession(std::string name, Script& script,
                                 std::unique_ptr<db::ProviderSession> inner)
    : name_(std::move(name)), script_(script), inner_(std::move(inner)) {
  ++script_.open_sessions;
}

ScriptedSession::~ScriptedSession() { Close(); }

// The text is logged before the hook runs, so a statement that the hook makes fail still shows in
// the log.
db::BatchResult ScriptedSession::Execute(std::string_view text) {
  if (script_.log_statements) script_.Log("execute " + std::string(text));
  if (script_.before_execute) script_.before_execute(text);
  if (inner_) return inner_->Execute(text);
  return script_.answer ? script_.answer(text) : db::BatchResult{};
}

db::RowSet ScriptedSession::Query(std::string_view text) {
  if (inner_) {
    if (script_.log_statements) script_.Log("execute " + std::string(text));
    if (script_.before_execute) script_.before_execute(text);
    return inner_->Query(text);
  }
  // Execute does the logging and calls the hook, so on this path too they happen once. Of several
  // results the first is returned; none gives an empty row set.
  db::BatchResult r = Execute(text);
  return r.results.empty() ? db::RowSet{} : std::move(r.results.front());
}

// An "absent" entry in the script ends the search here: the inner session is not asked.
std::optional<Variant> ScriptedSession::Property(std::string_view name) {
  if (std::optional<std::optional<Variant>> v = script_.ScriptedProperty(name)) return *v;
  return inner_ ? inner_->Property(name) : std::nullopt;
}

std::vector<std::string> ScriptedSession::PropertyNames() {
  return inner_ ? inner_->PropertyNames() : script_.ScriptedPropertyNames();
}

void ScriptedSession::ApplySettings(const db::SessionSettings& s) {
  if (script_.log_statements) script_.Log("apply " + Describe(s));
  settings = s;
  if (inner_) inner_->ApplySettings(s);
}

// The failure comes before the log entry and the inner call, so a refused begin leaves no trace in
// either.
void ScriptedSession::BeginTransaction() {
  if (fail_begin) throw Error(-1, "Scripted", "no transactions today");
  if (script_.log_transactions) script_.Log(name_ + ":begin");
  if (inner_) inner_->BeginTransaction();
  in_transaction_ = true;
}

// A refused commit leaves in_transaction_ set and the inner transaction open, so the caller can
// still roll back.
void ScriptedSession::Commit() {
  if (fail_commit) {
    if (script_.log_transactions) script_.Log(name_ + ":commit-failed");
    throw Error(-2147467259, "Scripted", "commit refused by " + name_);
  }
  if (script_.log_transactions) script_.Log(name_ + ":commit");
  if (inner_) inner_->Commit();
  in_transaction_ = false;
}

void ScriptedSession::Rollback() {
  if (script_.log_transactions) script_.Log(name_ + ":rollback");
  if (inner_) inner_->Rollback();
  in_transaction_ = false;
}

bool ScriptedSession::InTransaction() const {
  return inner_ ? inner_->InTransaction() : in_transaction_;
}

// The attempt is logged even when it is then refused.
bool ScriptedSession::Reset() noexcept {
  if (script_.log_transactions) script_.Log(name_ + ":reset");
  if (closed_ || script_.refuse_reset) return false;
  in_transaction_ = false;
  return inner_ ? inner_->Reset() : true;
}

void ScriptedSession::Close() noexcept {
  if (closed_) return;
  // Set before the rest so that a second Close, such as the destructor's, neither lowers the count
  // nor logs again.
  closed_ = true;
  --script_.open_sessions;
  if (script_.log_transactions) script_.Log(name_ + ":close");
  if (!inner_) return;
  if (script_.before_close) {
    // Close is noexcept, so an exception that got out would end the process; it is turned into a
    // test failure instead and the inner session is still closed.
    try {
      script_.before_close(*inner_);
    } catch (...) {
      ADD_FAILURE() << "before_close raised";
    }
  }
  inner_->Close();
}

std::string ScriptedSession::Describe(const db::SessionSettings& s) {
  return std::to_string(s.connection_timeout_seconds) + "/" +
         std::to_string(s.command_timeout_seconds) + "/" + std::to_string(s.isolation_level);
}

std::unique_ptr<db::ProviderSession> ScriptedProvider::Open(const db::ConnectionString& cs,
                                                            std::string_view user,
                                                            std::string_view password,
                                                            const db::SessionSettings& settings) {
  // Taken from the atomic increment, so opens on several threads get different names. A refused
  // open uses up a number too: after one refusal the next session is "s2".
  const int n = ++script_.opens;
  if (script_.log_statements) {
    script_.Log("open " + ScriptedSession::Describe(settings) + " user=" + std::string(user) +
                " password=" + std::string(password));
  }
  if (int ms = script_.open_delay_ms.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  if (script_.refuse_open) throw db::DatabaseError({script_.refusal});
  std::unique_ptr<db::ProviderSession> inner;
  // If the inner provider throws, no ScriptedSession has been made yet and open_sessions stays as
  // it was.
  if (inner_) inner = inner_->Open(cs, user, password, settings);
  auto session =
      std::make_unique<ScriptedSession>("s" + std::to_string(n), script_, std::move(inner));
  session->settings = settings;
  session->fail_begin = script_.fail_begin;
  session->fail_commit = script_.fail_commit;
  // A bare pointer: the caller owns the session, and `last` may be used only while the caller
  // keeps it.
  script_.last = session.get();
  return session;
}

}  // namespace orvo::testing
