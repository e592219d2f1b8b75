// datasource/session_pool.h: database sessions kept between calls, for a long-running server.
//
// Opening a session costs more than most calls (the engine reads its file's schema, the
// provider its catalogue; ODBC logs in), and on the embedded engine the close of a file's last
// connection checkpoints its log and removes the log and index files, so that the next write
// makes them again. A server that runs many calls keeps their sessions here: a data source
// opens its connections on a kept session when the pool is on, and the connection's close hands
// the session back instead of ending it.
//
// A session goes back into the pool only when its provider's Reset puts it back as a new one
// would be (ProviderSession::Reset: an open transaction rolled back, the default isolation
// level, no temporary objects); otherwise, and after any failure of a call on it, it is closed.
// Each call still runs in its own transaction (or in none, reading what is committed), on a
// session no other call holds: a kept session is no different to the caller from a new one.
//
// The pool is keyed by the provider and the whole connection string. It keeps at most
// `max_idle` idle sessions for each key; a session handed back beyond that is closed. Sessions
// in use are not counted (a server's threads bound them): a call never waits for one.
//
// The pool is off until Configure turns it on; a process that runs one call (the command line)
// leaves it off and opens and closes its sessions as before.
//
// Failures: Open raises what the provider's Open raises; nothing stays open then. A kept session
// whose settings cannot be applied is closed and a new one opened.
//
// Thread safety: every member may be called from any thread at once.
#ifndef ORVO_DATASOURCE_SESSION_POOL_H_
#define ORVO_DATASOURCE_SESSION_POOL_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/db/connection.h"

namespace orvo {

class SessionPool {
 public:
  // The process's pool (never destroyed: its sessions are closed by Configure(0)).
  static SessionPool& Instance();

  // Keeps up to `max_idle` idle sessions a key from now on. 0 turns the pool off and closes
  // every idle session; sessions in use are closed when their connections close.
  void Configure(size_t max_idle);
  bool enabled() const;
  // About one session a processor: what a server running a call per thread keeps warm.
  static size_t DefaultSize();

  // Opens `connection` with `connection_string`: on a kept session when there is one and the
  // pool is on, else on a new session (which comes back to the pool when the pool is on).
  void Open(db::Connection& connection, std::string_view connection_string);

  struct Counts {
    size_t idle = 0;       // sessions kept now
    uint64_t opened = 0;   // new sessions opened for the pool
    uint64_t reused = 0;   // calls served by a kept session
    uint64_t dropped = 0;  // sessions closed on the way back (failed, not reset, or surplus)
  };
  Counts counts() const;

  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  // The kept sessions and the counts (session_pool.cc); the sessions lent out refer to it.
  struct State;

 private:
  SessionPool();
  State* state_;  // shared with the sessions handed out, which may outlive a Configure(0)
};

// Turns the pool on for the guard's life (tests, a server's run) and off again after it.
class ScopedSessionPool {
 public:
  explicit ScopedSessionPool(size_t max_idle = SessionPool::DefaultSize()) {
    SessionPool::Instance().Configure(max_idle);
  }
  ~ScopedSessionPool() { SessionPool::Instance().Configure(0); }
  ScopedSessionPool(const ScopedSessionPool&) = delete;
  ScopedSessionPool& operator=(const ScopedSessionPool&) = delete;
};

}  // namespace orvo

#endif  // ORVO_DATASOURCE_SESSION_POOL_H_
