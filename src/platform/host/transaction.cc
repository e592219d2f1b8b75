// platform/host/transaction.cc: enlistment, commit and rollback of host transactions.
#include "platform/host/transaction.h"

#include <algorithm>
#include <utility>

#include "platform/db/provider.h"
#include "platform/host/host_errors.h"

namespace orvo::host {

namespace {
// The stack of current transactions on this thread; an empty slot is a frame that runs in no
// transaction, which hides the transactions below it.
thread_local std::vector<std::shared_ptr<HostTransaction>> t_current;
}  // namespace

const char* TransactionOutcomeName(TransactionOutcome outcome) {
  switch (outcome) {
    case TransactionOutcome::kNone:
      return "none";
    case TransactionOutcome::kCommitted:
      return "committed";
    case TransactionOutcome::kRolledBack:
      return "rolled back";
    case TransactionOutcome::kCommitFailed:
      return "commit failed";
  }
  return "?";
}

HostTransaction::~HostTransaction() {
  if (!ended()) RollbackAndClose(0);
}

void HostTransaction::Enlist(std::shared_ptr<db::ProviderSession> session) {
  if (ended()) RaiseHostError(kTransactionEndedNumber, kTransactionEndedText);
  if (!session) return;
  if (std::find(sessions_.begin(), sessions_.end(), session) != sessions_.end()) return;
  if (!session->InTransaction()) session->BeginTransaction();
  sessions_.push_back(std::move(session));
}

std::shared_ptr<db::ProviderSession> HostTransaction::EnlistedFor(std::string_view database) {
  if (ended()) return nullptr;
  for (const auto& [name, session] : by_database_) {
    if (name == database) return session;
  }
  return nullptr;
}

void HostTransaction::EnlistFor(std::string_view database,
                                std::shared_ptr<db::ProviderSession> session) {
  Enlist(session);
  if (session && !EnlistedFor(database)) by_database_.emplace_back(database, std::move(session));
}

void HostTransaction::RollbackAndClose(size_t from) noexcept {
  for (size_t i = from; i < sessions_.size(); ++i) {
    try {
      if (sessions_[i]->InTransaction()) sessions_[i]->Rollback();
    } catch (...) {
      // Closing the session below discards its uncommitted work in any case.
    }
  }
  for (auto& session : sessions_) session->Close();
  sessions_.clear();
  by_database_.clear();
}

TransactionOutcome HostTransaction::End() {
  if (ended()) RaiseHostError(kTransactionEndedNumber, kTransactionEndedText);
  if (doomed_) {
    RollbackAndClose(0);
    outcome_ = TransactionOutcome::kRolledBack;
    return outcome_;
  }
  for (size_t i = 0; i < sessions_.size(); ++i) {
    try {
      if (sessions_[i]->InTransaction()) sessions_[i]->Commit();
    } catch (const Error& e) {
      Error failure = e;
      outcome_ = TransactionOutcome::kCommitFailed;
      RollbackAndClose(i);
      throw failure;
    } catch (const std::exception& e) {
      outcome_ = TransactionOutcome::kCommitFailed;
      RollbackAndClose(i);
      throw Error(kAbortedNumber, kHostSource, e.what());
    }
  }
  for (auto& session : sessions_) session->Close();
  sessions_.clear();
  by_database_.clear();
  outcome_ = TransactionOutcome::kCommitted;
  return outcome_;
}

std::shared_ptr<HostTransaction> CurrentHostTransaction() {
  return t_current.empty() ? nullptr : t_current.back();
}

namespace internal {
TransactionFrame::TransactionFrame(std::shared_ptr<HostTransaction> tx) : ambient_(tx.get()) {
  t_current.push_back(std::move(tx));
}
TransactionFrame::~TransactionFrame() { t_current.pop_back(); }
}  // namespace internal

TransactionScope::TransactionScope() : tx_(CurrentHostTransaction()), root_(tx_ == nullptr) {
  if (root_) tx_ = std::make_shared<HostTransaction>();
  frame_.emplace(tx_);
}

TransactionScope::~TransactionScope() {
  if (!completed_) tx_->Doom();
  frame_.reset();
  if (root_ && !tx_->ended()) {
    try {
      tx_->End();
    } catch (const Error& e) {
      commit_error_ = e;
    }
  }
}

void TransactionScope::Commit() {
  completed_ = true;
  if (!root_) return;
  try {
    if (tx_->End() == TransactionOutcome::kRolledBack) {
      RaiseHostError(kAbortedNumber, kAbortedText);
    }
  } catch (const Error& e) {
    if (tx_->outcome() == TransactionOutcome::kCommitFailed) commit_error_ = e;
    throw;
  }
}

void TransactionScope::Rollback() {
  completed_ = true;  // the decision is made; the destructor must not doom again
  tx_->Doom();
  if (root_ && !tx_->ended()) tx_->End();
}

}  // namespace orvo::host
