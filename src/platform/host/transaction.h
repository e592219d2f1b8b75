// platform/host/transaction.h: the host's transactions.
//
// A HostTransaction is the transaction that one root call (or one caller's TransactionScope)
// runs in. While it is current on a thread, the access layer enlists every connection it opens
// there (platform/db/enlistment.h): a database transaction begins on the session, and the
// session is kept here until the transaction ends. Any call or scope in the transaction may
// doom it; a doomed transaction can only roll back.
//
// Ending: when it is not doomed, every enlisted session commits, in the order of enlistment.
// When a commit fails, the sessions not yet committed are rolled back and the failure is
// raised; there is no two-phase commit, so sessions that had already committed stay committed.
// A doomed transaction rolls every session back (rollback failures are not reported: the
// session is closed next, which discards its work anyway). Either way every session is closed
// afterwards, and only then.
//
// TransactionScope is the in-process caller's own transaction around several host calls: the
// calls of classes that require or support transactions join it. Scopes nest: an inner scope
// joins the outer one, and only the outermost (root) scope ends the transaction. A scope that
// ends without Complete() dooms the transaction (a sticky rollback).
//
// Thread safety: a transaction belongs to the thread that made it current; its members are
// called from that thread. The "current transaction" is a per-thread value.
#ifndef ORVO_PLATFORM_HOST_TRANSACTION_H_
#define ORVO_PLATFORM_HOST_TRANSACTION_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvo/error.h"
#include "platform/db/enlistment.h"

namespace orvo::host {

enum class TransactionOutcome {
  kNone,          // not ended yet, or the call ran in no transaction / did not own one
  kCommitted,     // every enlisted session committed
  kRolledBack,    // doomed: every enlisted session rolled back
  kCommitFailed,  // a commit failed; the rest were rolled back and the failure reported
};

const char* TransactionOutcomeName(TransactionOutcome outcome);

class HostTransaction final : public db::AmbientTransaction {
 public:
  HostTransaction() = default;
  // A transaction that was never ended rolls back and closes its sessions; never throws.
  ~HostTransaction() override;
  HostTransaction(const HostTransaction&) = delete;
  HostTransaction& operator=(const HostTransaction&) = delete;

  // Keeps a share of `session` until the end. Begins a database transaction on it if the
  // access layer has not already done so (a failure of that begin is raised and the session is
  // not kept). Enlisting one session twice keeps it once. Raises kTransactionEndedNumber after
  // the transaction has ended.
  void Enlist(std::shared_ptr<db::ProviderSession> session) override;
  // The session enlisted for `database` (EnlistFor), while the transaction has not ended.
  std::shared_ptr<db::ProviderSession> EnlistedFor(std::string_view database) override;
  void EnlistFor(std::string_view database, std::shared_ptr<db::ProviderSession> session) override;

  // Marks the transaction to roll back at its end. Sticky.
  void Doom() { doomed_ = true; }
  bool doomed() const { return doomed_; }
  bool ended() const { return outcome_ != TransactionOutcome::kNone; }
  size_t enlisted_count() const { return sessions_.size(); }

  // Commits (not doomed) or rolls back every session, then closes them all. Returns
  // kCommitted or kRolledBack; a failed commit raises its error (outcome() is then
  // kCommitFailed). Raises kTransactionEndedNumber when already ended.
  TransactionOutcome End();
  TransactionOutcome outcome() const { return outcome_; }

 private:
  void RollbackAndClose(size_t from) noexcept;
  std::vector<std::shared_ptr<db::ProviderSession>> sessions_;
  std::vector<std::pair<std::string, std::shared_ptr<db::ProviderSession>>> by_database_;
  bool doomed_ = false;
  TransactionOutcome outcome_ = TransactionOutcome::kNone;
};

// The host transaction current on this thread (a host call's or a scope's), or nullptr. Inside
// a call that runs in no transaction this is nullptr even when the caller had one.
std::shared_ptr<HostTransaction> CurrentHostTransaction();

namespace internal {
// Makes `tx` (or none) current on this thread, for the host and for the access layer, until it
// is destroyed; then restores what was current. Frames end in reverse order of their making.
class TransactionFrame {
 public:
  explicit TransactionFrame(std::shared_ptr<HostTransaction> tx);
  ~TransactionFrame();
  TransactionFrame(const TransactionFrame&) = delete;
  TransactionFrame& operator=(const TransactionFrame&) = delete;

 private:
  db::AmbientTransactionScope ambient_;
};
}  // namespace internal

class TransactionScope {
 public:
  // Joins the transaction current on this thread, or begins a new one (this scope is then the
  // root), and makes it current until the scope ends.
  TransactionScope();
  // Without Complete()/Commit(): dooms the transaction. A root scope not yet ended ends the
  // transaction here; a failed commit is not raised from the destructor but kept in outcome()
  // and commit_error().
  ~TransactionScope();
  TransactionScope(const TransactionScope&) = delete;
  TransactionScope& operator=(const TransactionScope&) = delete;

  // Votes to commit: the transaction commits at the end of the root scope unless something
  // dooms it.
  void Complete() { completed_ = true; }
  // Complete(), and for a root scope end the transaction now. Raises the commit failure, or
  // kAbortedNumber when the transaction was doomed and therefore rolled back.
  void Commit();
  // Dooms the transaction, and for a root scope rolls it back now. Never raises for a
  // transaction that is still open.
  void Rollback();

  bool is_root() const { return root_; }
  const std::shared_ptr<HostTransaction>& transaction() const { return tx_; }
  TransactionOutcome outcome() const { return tx_->outcome(); }
  const std::optional<Error>& commit_error() const { return commit_error_; }

 private:
  std::shared_ptr<HostTransaction> tx_;
  bool root_;
  bool completed_ = false;
  std::optional<Error> commit_error_;
  std::optional<internal::TransactionFrame> frame_;
};

}  // namespace orvo::host

#endif  // ORVO_PLATFORM_HOST_TRANSACTION_H_
