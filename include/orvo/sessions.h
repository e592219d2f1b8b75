// orvo/sessions.h: database sessions kept between calls, for a long-running server.
//
// Opening a session costs more than most calls (the engine reads its file's schema, ODBC logs
// in). A server that runs many calls keeps their sessions: while kept sessions are on, a call's
// connection opens on an idle session of the same provider and connection string when there is
// one, and its close hands the session back (reset as a new one would be) instead of ending it.
// Each call still runs in its own transaction, on a session no other call holds. A process that
// runs one call (a command line) leaves them off.
//
// Thread safety: every function may be called from any thread at once.
#ifndef ORVO_SESSIONS_H_
#define ORVO_SESSIONS_H_

#include <cstddef>

#include "orvo/export.h"

namespace orvo {

// Keeps up to `max_idle` idle sessions for each provider and connection string from now on; 0
// turns keeping off and closes every idle session (sessions in use close with their
// connections).
ORVO_API void KeepSessions(size_t max_idle);
// About one session a processor: what a server running a call per thread keeps warm.
ORVO_API size_t DefaultKeptSessions();

// Keeps sessions for the guard's life (a server's run) and turns keeping off after it.
class KeptSessions {
 public:
  explicit KeptSessions(size_t max_idle = DefaultKeptSessions()) { KeepSessions(max_idle); }
  ~KeptSessions() { KeepSessions(0); }
  KeptSessions(const KeptSessions&) = delete;
  KeptSessions& operator=(const KeptSessions&) = delete;
};

}  // namespace orvo

#endif  // ORVO_SESSIONS_H_
