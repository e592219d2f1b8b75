// orvo/priority_change.h: the checked priority write.
//
// PriorityChange writes the priorities of work-bill lines only when the whole request holds:
// every line exists, no line is given twice, and every line that carries the priority its
// client last saw ("expected") still has it. The check and the write run in one transaction
// of the component host: the current priorities are read under update locks (SQL Server) or
// inside the write transaction (the embedded engine), so no other writer can come between
// them. The lines are read in the order of their ids, so that two checked writers of
// overlapping requests take their locks in the same order and never deadlock each other. Every
// line whose priority changes gets a row in the change log t_PriorityLog (time, user, line,
// old and new priority, the save), committed or rolled back with the change; a database without
// that table (OBJECT_ID finds none) is written without a log, and a log table that cannot be
// read fails the call. The rows of one write share a save id (FSaveID), larger than every row
// id before it; a row without one (written before the log had the column) is a save of its own,
// whose id is the row's FID. A save can be undone: its lines get back the priorities they had,
// through the same checks, provided they still hold the priorities that save gave them.
//
// Clients create it through the component host by ProgID ("OrvoMWBPriority.PriorityChange";
// it requires a transaction) and call it directly (Hosted<PriorityChange>, orvo/host.h) or by
// dispatch (CreateInstance, the members that Invoke lists below). Failures are not thrown: the
// result is false and sMsg receives the translated message; the lists of the result say which
// lines were refused. On success sMsg is left as the caller passed it.
//
// Thread safety: an object is called from one thread at a time (apartment threading).
#ifndef ORVO_PRIORITY_CHANGE_H_
#define ORVO_PRIORITY_CHANGE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvo/datetime.h"
#include "orvo/export.h"
#include "orvo/object.h"

namespace orvo {

class CDataSource;

inline constexpr const char* kPriorityChangeProgId = "OrvoMWBPriority.PriorityChange";

// One line of a request: the work-bill line, its new priority, and the priority the client
// saw (none: not checked).
struct ORVO_API PriorityLine {
  int32_t FWBInterID = 0;
  int32_t FPriority = 0;
  std::optional<int32_t> expected;
};

// A line whose current priority is not the one its client saw.
struct ORVO_API PriorityConflict {
  int32_t FWBInterID = 0;
  int32_t expected = 0;
  int32_t current = 0;
};

// A line of a dry run: what it holds now and what the request would write.
struct ORVO_API PriorityPreview {
  int32_t FWBInterID = 0;
  int32_t current = 0;
  int32_t FPriority = 0;
};

struct ORVO_API PriorityChangeResult {
  int32_t updated = 0;                      // lines written (0 on a dry run or a refusal)
  std::vector<int32_t> duplicates;          // lines given more than once, each named once
  std::vector<int32_t> unknown;             // lines that do not exist, in the request's order
  std::vector<PriorityConflict> conflicts;  // in the request's order
  std::vector<PriorityPreview> preview;     // a dry run: every line, in the request's order
  bool logged = false;                      // change-log rows were written with the change
  // The failure was a transient one of the database (a deadlock, a lock timeout, a connection
  // lost before the commit): nothing was written, and the same request may succeed when made
  // again a little later.
  bool transient = false;
  int32_t save = 0;  // the save id of those rows; 0 when none was written or the log has no ids
};

// One row of the change log.
struct ORVO_API PriorityLogEntry {
  DateTime time;
  std::string user;
  int32_t FWBInterID = 0;
  int32_t old_priority = 0;
  int32_t new_priority = 0;
  int32_t FID = 0;   // the row's id: rows are numbered in the order they were written
  int32_t save = 0;  // the save the row belongs to (its FID when it has no save id)
};

// Which rows of the change log to read: one line's, those since a time, or both narrowed.
struct ORVO_API PriorityLogQuery {
  std::optional<int32_t> line;
  std::optional<DateTime> since;  // rows at or after it
  int32_t limit = 1000;           // at most this many, the newest
};

// The view of the work-bill list whose lines a reader of the change log asks about: the values
// of PriorityList::GetWorkBill's filter that decide which lines it shows (not its order).
struct ORVO_API WorkBillView {
  DateTime date;            // the day (FPlanStartDate)
  int32_t work_centre = 0;  // FWorkCenterID: a condition when greater than 0
  bool not_closed = false;  // NotCloseBill: the open lines of earlier days too
  int32_t team = 0;         // TeamID, EmpID, DeviceID: conditions when not 0
  int32_t worker = 0;
  int32_t device = 0;
};

// One device (machine) of the plant, for a pick list.
struct ORVO_API Device {
  int32_t FInterID = 0;
  std::string FNumber;
  std::string FName;
  int32_t FWorkCenterID = 0;  // 0: not bound to a work centre
};

// _PriorityChange
class ORVO_API PriorityChange : public Object {
 public:
  PriorityChange();
  ~PriorityChange() override;
  std::string_view ClassName() const override { return "PriorityChange"; }
  // Members:
  //   ChangePriorities(sDsn, vecLines, sUser, bDryRun, [dicResult], [sMsg]): vecLines is a Brix
  //     Vector of Dictionaries "FWBInterID", "FPriority" and, for a checked line, "expected";
  //     the Boolean result as ChangePriorities below. dicResult receives a Brix Dictionary of the
  //     result: "updated", "save", "logged", "transient", and Vectors "duplicates", "unknown"
  //     (line ids), "conflicts" (Dictionaries "FWBInterID", "expected", "current") and
  //     "preview" (Dictionaries "FWBInterID", "current", "FPriority").
  //   UndoSave(sDsn, nSave, sUser, bDryRun, [dicResult], [sMsg]): as UndoSave below; dicResult
  //     as above, with the Booleans "found" and "noLog".
  // A line that is not a Dictionary, or a vecLines that is not a Vector (Nothing, Null, Empty or
  // left out: only an empty Vector asks for no line), raises Error(13), as does a left-out
  // bDryRun; a line without "FWBInterID" or "FPriority" Error(5); a value that is not a number
  // Error(13), Null Error(94), one outside a Long Error(6), as arguments of the wrong type are
  // refused before the method runs.
  Variant Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) override;

  // Checks `lines` and, when they all hold and bDryRun is false, writes them in the host's
  // transaction and logs the changed ones under sUser. True when the request held (and was
  // written, or previewed on a dry run); false with sMsg on a refusal (duplicates, unknown
  // lines, conflicts: nothing is written) or a failure (the vote is abort). A current
  // priority that the database holds as null counts as 0.
  bool ChangePriorities(const std::string& sDsn, const std::vector<PriorityLine>& lines,
                        const std::string& sUser, bool bDryRun, PriorityChangeResult& result,
                        std::string* sMsg = nullptr);

  // The change log's rows that `query` selects, newest first. False with sMsg on a failure;
  // false with bNoLog set (and sMsg untouched) when the database has no change log.
  bool GetPriorityLog(const std::string& sDsn, const PriorityLogQuery& query,
                      std::vector<PriorityLogEntry>& entries, bool& bNoLog,
                      std::string* sMsg = nullptr);

  // The plant's devices that are not deleted, by number. False with sMsg on a failure.
  bool GetDevices(const std::string& sDsn, std::vector<Device>& devices,
                  std::string* sMsg = nullptr);
  // The rows of the save `save`, in the order they were written (none when there is no such
  // save). False as GetPriorityLog is.
  bool GetSave(const std::string& sDsn, int32_t save, std::vector<PriorityLogEntry>& entries,
               bool& bNoLog, std::string* sMsg = nullptr);

  // Up to `limit` rows written after the row `after` (by FID), in the order they were written,
  // each with the work centre and planned start of its line now (`centres`, null for a line
  // that no longer exists). A save whose rows would not all fit is left out when an earlier
  // save comes before it, so that a reader meets every save whole. False as GetPriorityLog is.
  bool GetLogAfter(const std::string& sDsn, int32_t after, int32_t limit,
                   std::vector<PriorityLogEntry>& entries,
                   std::vector<std::optional<std::pair<int32_t, DateTime>>>& centres, bool& bNoLog,
                   std::string* sMsg = nullptr);

  // The lines of `lines` that the work-bill list of `view` shows now (its window, its status
  // conditions on the line and its order, its centre, team, worker and device), in `shown` in
  // no particular order; none for no lines. False with sMsg on a failure.
  bool GetShownLines(const std::string& sDsn, const WorkBillView& view,
                     const std::vector<int32_t>& lines, std::vector<int32_t>& shown,
                     std::string* sMsg = nullptr);

  // The id of the log's last row in `last` (0 for an empty log). False as GetPriorityLog is.
  bool GetLastLogId(const std::string& sDsn, int32_t& last, bool& bNoLog,
                    std::string* sMsg = nullptr);

  // Undoes the save `save`: every line it changed gets back its old priority, expected to hold
  // the new one that save gave it, through ChangePriorities (with its result, its refusals and
  // its dry run; the undo is a save of its own, logged under sUser). False with bFound false
  // (and sMsg untouched) when the log holds no such save, with bNoLog set when the database has
  // no change log; result.transient as for ChangePriorities, also when reading the save failed
  // transiently.
  bool UndoSave(const std::string& sDsn, int32_t save, const std::string& sUser, bool bDryRun,
                PriorityChangeResult& result, bool& bFound, bool& bNoLog,
                std::string* sMsg = nullptr);

 private:
  std::shared_ptr<CDataSource> data_source_;
};

// How many times ChangePrioritiesRetrying and UndoSaveRetrying make a call that fails
// transiently, in all.
inline constexpr int kChangeAttempts = 3;

// The checked write as a client makes it: ChangePriorities as one host call (its own
// transaction) on a new PriorityChange object; a call that failed transiently is made again,
// the whole transaction anew, after a short pause that grows with each attempt, up to
// kChangeAttempts calls in all. The last call's result and sMsg are the answer; when it, too,
// failed transiently, result.transient is set. Raises what the host raises for a commit that
// failed (orvo::Error): such a call is never made again, since its outcome is not known. Call it
// outside any host call: inside one, every attempt would join the caller's transaction.
// The first such call of a process on an embedded database file that it may write gives a
// change log made before save ids the column (null in its older rows, each still a save of its
// own), before the call's transaction and safely beside other processes on the file.
ORVO_API bool ChangePrioritiesRetrying(const std::string& sDsn,
                                       const std::vector<PriorityLine>& lines,
                                       const std::string& sUser, bool bDryRun,
                                       PriorityChangeResult& result, std::string* sMsg = nullptr);

// UndoSave as a client makes it, made again on a transient failure as ChangePrioritiesRetrying
// makes the write (a transient failure while the save is read counts too); the same rules.
ORVO_API bool UndoSaveRetrying(const std::string& sDsn, int32_t save, const std::string& sUser,
                               bool bDryRun, PriorityChangeResult& result, bool& bFound,
                               bool& bNoLog, std::string* sMsg = nullptr);

}  // namespace orvo

#endif  // ORVO_PRIORITY_CHANGE_H_
