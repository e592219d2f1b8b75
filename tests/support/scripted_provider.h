// tests/support/scripted_provider.h: one provider double for every test of the layers above the
// providers. Its sessions do what the test's Script says, over a real provider's session (the
// embedded engine on a file) or on their own (in memory).
//
// A session:
//   - on Open: counts it, waits `open_delay_ms`, fails with `refusal` while `refuse_open` is set,
//     then opens the inner provider's session, when the provider has one;
//   - on Execute and Query: calls `before_execute` with the text (it throws to fail the text),
//     then answers with the inner session, or with `answer` (nothing when it is not set);
//   - on Property: the script's properties first (a value, or nothing for "absent"), then the
//     inner session's; a session on its own names only the script's;
//   - on BeginTransaction and Commit: fails when `fail_begin` / `fail_commit` of the session is
//     set (the provider copies both from the script into each session it opens);
//   - on Close: calls `before_close` with the inner session, when there is one, then closes it;
//   - on Reset (a pool taking it back): false while `refuse_reset` is set, else the inner
//     session's answer (true for a session on its own).
// What the sessions do is logged when the script asks for it: "open C/Q/I user=U password=P",
// "execute TEXT" and "apply C/Q/I" (log_statements); "NAME:begin", "NAME:commit",
// "NAME:commit-failed", "NAME:rollback", "NAME:reset", "NAME:close" (log_transactions).
//
// Thread safety: the counters, the log, the properties and the refusal switch may be used from
// any thread at once; set the rest before the sessions run. One session, one thread at a time.
#ifndef ORVO_TESTS_SUPPORT_SCRIPTED_PROVIDER_H_
#define ORVO_TESTS_SUPPORT_SCRIPTED_PROVIDER_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/provider.h"

namespace orvo::testing {

class ScriptedSession;

struct Script {
  // --- Open
  std::atomic<int> opens{0};          // Open calls, refused ones included
  std::atomic<int> open_sessions{0};  // sessions made and not yet closed
  std::atomic<int> open_delay_ms{0};  // each Open waits this long first
  std::atomic<bool> refuse_open{false};
  db::ErrorRecord refusal{-2147467259, "Scripted", "the server refused the login", 18456, "28000"};
  std::atomic<ScriptedSession*> last{nullptr};  // the session opened last

  // --- Execute and Query
  std::function<void(std::string_view)> before_execute;     // throws to fail the text
  std::function<db::BatchResult(std::string_view)> answer;  // sessions without an inner one
  // Called with the inner session just before it is closed (what it sees then, for one).
  std::function<void(db::ProviderSession& inner)> before_close;

  // --- Transactions: copied into each session the provider opens
  bool fail_begin = false;
  bool fail_commit = false;

  // --- Reset
  std::atomic<bool> refuse_reset{false};

  // --- The log
  bool log_statements = false;
  bool log_transactions = false;
  void Log(std::string event);
  std::vector<std::string> events() const;

  // Provider properties reported instead of the inner session's: a value, or nothing for
  // "absent". Matched without regard to letter case.
  void SetProperties(std::map<std::string, std::optional<Variant>> properties);
  std::optional<std::optional<Variant>> ScriptedProperty(std::string_view name) const;
  std::vector<std::string> ScriptedPropertyNames() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
  std::map<std::string, std::optional<Variant>> properties_;
};

class ScriptedSession : public db::ProviderSession {
 public:
  // `inner` may be null: the session then answers on its own.
  ScriptedSession(std::string name, Script& script,
                  std::unique_ptr<db::ProviderSession> inner = nullptr);
  ~ScriptedSession() override;

  db::BatchResult Execute(std::string_view text) override;
  db::RowSet Query(std::string_view text) override;
  std::optional<Variant> Property(std::string_view name) override;
  std::vector<std::string> PropertyNames() override;
  void ApplySettings(const db::SessionSettings& s) override;
  void BeginTransaction() override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() const override;
  void Close() noexcept override;
  bool Reset() noexcept override;
  bool Current() noexcept override { return inner_ ? inner_->Current() : !closed_; }

  static std::string Describe(const db::SessionSettings& s);  // "C/Q/I"

  db::SessionSettings settings;  // as opened, then as last applied
  bool fail_begin = false;
  bool fail_commit = false;
  bool closed() const { return closed_; }

 private:
  std::string name_;
  Script& script_;
  std::unique_ptr<db::ProviderSession> inner_;
  bool in_transaction_ = false;
  bool closed_ = false;
};

class ScriptedProvider : public db::Provider {
 public:
  // `inner` may be null: the sessions then answer on their own.
  explicit ScriptedProvider(Script& script, std::shared_ptr<db::Provider> inner = nullptr,
                            std::string name = "Scripted")
      : script_(script), inner_(std::move(inner)), name_(std::move(name)) {}
  std::string_view Name() const override { return name_; }
  std::unique_ptr<db::ProviderSession> Open(const db::ConnectionString& cs, std::string_view user,
                                            std::string_view password,
                                            const db::SessionSettings& settings) override;

 private:
  Script& script_;
  std::shared_ptr<db::Provider> inner_;
  std::string name_;
};

}  // namespace orvo::testing

#endif  // ORVO_TESTS_SUPPORT_SCRIPTED_PROVIDER_H_
