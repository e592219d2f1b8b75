// platform/db/enlistment.h: the ambient transaction that connections enlist in.
//
// The component host makes a transaction current on a thread for the length of a call (or of a
// caller's own transaction scope). While one is current, every connection that the access layer
// opens on that thread is enlisted: a database transaction begins on its session at once, and
// the session is handed to the ambient transaction, which keeps it. Closing or releasing the
// Connection object while enlisted only drops the connection's hold; the session stays open in
// the transaction until the transaction ends, commits or rolls back every session it holds, and
// then closes them. A connection to a database that the transaction already holds a session of
// shares that session (EnlistedFor): its changes and its locks are the transaction's.
//
// The access layer knows only this interface; the host implements it.
//
// Thread safety: the current transaction is a per-thread value. An AmbientTransaction is used
// from the thread that made it current.
#ifndef ORVO_PLATFORM_DB_ENLISTMENT_H_
#define ORVO_PLATFORM_DB_ENLISTMENT_H_

#include <memory>
#include <string_view>
#include <utility>

namespace orvo::db {

class ProviderSession;

class AmbientTransaction {
 public:
  virtual ~AmbientTransaction() = default;
  // Takes a share of an open session on which a transaction has just begun.
  virtual void Enlist(std::shared_ptr<ProviderSession> session) = 0;
  // The session already enlisted for connections to `database` (the connection string with its
  // user), which a later connection to the same database in this transaction shares: a second
  // session of its own would wait for the locks of the first until its time ran out. nullptr
  // when there is none.
  virtual std::shared_ptr<ProviderSession> EnlistedFor(std::string_view database) {
    (void)database;
    return nullptr;
  }
  // Enlist, remembering `session` as the one for `database`.
  virtual void EnlistFor(std::string_view database, std::shared_ptr<ProviderSession> session) {
    (void)database;
    Enlist(std::move(session));
  }
};

// The transaction current on this thread, or nullptr.
AmbientTransaction* CurrentAmbientTransaction();

// Makes `tx` current on this thread for the guard's lifetime (nullptr: none), then restores
// what was current before.
class AmbientTransactionScope {
 public:
  explicit AmbientTransactionScope(AmbientTransaction* tx);
  ~AmbientTransactionScope();
  AmbientTransactionScope(const AmbientTransactionScope&) = delete;
  AmbientTransactionScope& operator=(const AmbientTransactionScope&) = delete;

 private:
  AmbientTransaction* previous_;
};

}  // namespace orvo::db

#endif  // ORVO_PLATFORM_DB_ENLISTMENT_H_
