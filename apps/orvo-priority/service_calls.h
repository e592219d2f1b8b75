// service_calls.h: the program's calls on the priority service, made as a client makes them.
//
// Each call activates a new object by its ProgID through the component host and calls one
// method by dispatch, with sDsn, the method's arguments and sMsg as an in/out text argument.
// The host runs every call in the transaction the class asks for: PriorityList supports one,
// PriorityAction requires one, so UpdatePriority always runs in a transaction of its own that the
// host commits or rolls back by the method's vote.
//
// A call succeeds when the method gave a result (a record set, a dictionary, true). Otherwise the
// outcome carries the method's sMsg, or, when the host raised (a failed commit), the error's
// description.
//
// PriorityChange is called directly on its object rather than by dispatch; the host runs that call
// in a transaction in the same way.
//
// Thread safety: each call uses objects of its own; calls may run on any thread.
#ifndef ORVO_APPS_ORVO_PRIORITY_SERVICE_CALLS_H_
#define ORVO_APPS_ORVO_PRIORITY_SERVICE_CALLS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/work_bill_list.h"
#include "orvo/brix.h"
#include "orvo/datetime.h"
#include "orvo/priority_change.h"
#include "output.h"

namespace orvo::cli {

struct ServiceResult {
  bool ok = false;
  std::string message;  // on failure: sMsg, or the raised error's description
  // The record set that the method gave (GetTeamInfo: the "Team" set), as it came: output is
  // written straight from it, and TableFromRecordset makes a table of it.
  std::shared_ptr<Recordset> recordset;
  std::shared_ptr<Recordset> employees;  // GetTeamInfo: the "Emp" set
  DateTime date;                         // GetServerDate
};

// GetWorkBill with the dictionary of `filter` (client::FilterDictionary).
ServiceResult CallWorkBills(const std::string& dsn, const client::WorkBillFilter& filter);
// GetWorkCenter, or GetWorkCenterGroup when `groups`; `number` left out when not given.
ServiceResult CallWorkCentres(const std::string& dsn, const std::optional<std::string>& number,
                              bool groups);
ServiceResult CallTeams(const std::string& dsn);
ServiceResult CallServerDate(const std::string& dsn);
ServiceResult CallSetPriorities(const std::string& dsn,
                                const std::shared_ptr<brix::Vector>& records);

// The checked write of PriorityChange (a direct call on the object, in the host's transaction):
// every line must exist, and they are written all or none. `change` receives the component's
// result: on a refusal its lists say which lines were refused.
ServiceResult CallChangePriorities(const std::string& dsn, const std::vector<PriorityLine>& lines,
                                   const std::string& user, bool dry_run,
                                   PriorityChangeResult& change);

}  // namespace orvo::cli

#endif  // ORVO_APPS_ORVO_PRIORITY_SERVICE_CALLS_H_
