// orvo/service.h: the two public classes of OrvoMWBPriority.
//
//   PriorityList    the read side: work bills, work centres, work-centre groups, teams with
//                   their employees, the database server's date. Supports transactions.
//   PriorityAction  the priority update. Requires a transaction.
//
// Clients create them through the component host by ProgID ("OrvoMWBPriority.PriorityList",
// "OrvoMWBPriority.PriorityAction") and call them directly or by dispatch (Invoke with the
// member names and argument lists below; optional arguments may be Missing, sMsg and dDate are
// in/out). Every method takes the caller's property string sDsn ("ConnectString={...};
// DBMS Name=...;DBMS Version=...;Language=chs"). Failures are not thrown: the object result is
// none (nullptr) or the Boolean false, and sMsg receives the translated message; on success sMsg
// is left exactly as the caller passed it. The one exception is a call made outside the host:
// the methods that vote then throw orvo::Error (there is no object context to vote on).
//
// Thread safety: an object is called from one thread at a time (apartment threading); objects
// on different threads may work at once.
#ifndef ORVO_SERVICE_H_
#define ORVO_SERVICE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/datetime.h"
#include "orvo/export.h"
#include "orvo/object.h"
#include "orvo/recordset.h"

namespace orvo {

class CDataSource;

inline constexpr const char* kPriorityListProgId = "OrvoMWBPriority.PriorityList";
inline constexpr const char* kPriorityActionProgId = "OrvoMWBPriority.PriorityAction";

// One day of a work centre's load, in hours.
struct ORVO_API WorkCenterDayLoad {
  DateTime date;        // the day, at midnight
  double load = 0;      // the remaining time of the centre's open lines planned for the day
  double capacity = 0;  // the centre's FCapacity x FEfficiency (hours a day)
};

// _PriorityList
class ORVO_API PriorityList : public Object {
 public:
  PriorityList();
  ~PriorityList() override;
  std::string_view ClassName() const override { return "PriorityList"; }
  // Members: GetWorkCenter(sDsn, [Number], [sMsg]), GetWorkCenterGroup(sDsn, [Number], [sMsg]),
  // GetServerDate(sDsn, dDate, [sMsg]), GetWorkBill(sDsn, dicFilter, [sMsg]),
  // GetTeamInfo(sDsn, [sMsg]), GetWorkCenterLoad(sDsn, FWorkCenterID, dDate, nDays, [sMsg])
  // (a Brix Vector of Dictionaries "FDate", "FLoad", "FCapacity", empty when the centre does not
  // exist, or none on a failure).
  Variant Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) override;

  // The work centres (every column of t_WorkCenter and FDeptName), narrowed to `Number` when it
  // is not empty.
  RecordsetRef GetWorkCenter(const std::string& sDsn, const std::string& Number = "",
                             std::string* sMsg = nullptr);
  // The work-centre groups (FParentID, FItemID, FName, FNumber, FShortNumber).
  RecordsetRef GetWorkCenterGroup(const std::string& sDsn, const std::string& Number = "",
                                  std::string* sMsg = nullptr);
  // The database server's date and time into dDate; true when it was set.
  bool GetServerDate(const std::string& sDsn, DateTime& dDate, std::string* sMsg = nullptr);
  // The work-bill lines due at "FPlanStartDate" narrowed by the filter object's keys
  // "FWorkCenterID", "NotCloseBill", "Method", "TeamID", "EmpID", "DeviceID". The result is
  // a Recordset (as an object), or none.
  ObjectRef GetWorkBill(const std::string& sDsn, const ObjectRef& dicFilter,
                        std::string* sMsg = nullptr);
  // A Brix Dictionary with the record sets "Team" and "Emp", or none.
  ObjectRef GetTeamInfo(const std::string& sDsn, std::string* sMsg = nullptr);
  // The load of work centre FWorkCenterID on each of the nDays days from dDate (its time of day
  // ignored): the remaining time (FRemainTime in its time unit, TimeUnitMilliseconds of
  // orvo/suggest.h; below 0 counts as 0) of the lines that GetWorkBill lists for the centre
  // and that day, in hours, beside the centre's capacity. `load` receives one entry a day, in
  // order. True on success; true with bFound false and `load` empty when the centre does not
  // exist; false with sMsg on a failure. nDays outside 1 to 366 is a failure.
  bool GetWorkCenterLoad(const std::string& sDsn, int32_t FWorkCenterID, const DateTime& dDate,
                         int32_t nDays, std::vector<WorkCenterDayLoad>& load, bool& bFound,
                         std::string* sMsg = nullptr);

 private:
  // The two lists that a Number narrows.
  RecordsetRef ListByNumber(const std::string& sDsn, const std::string& Number, std::string* sMsg,
                            std::string (*build)(std::string_view), std::string_view prefix);
  std::shared_ptr<CDataSource> data_source_;  // the last call's; every call replaces it
};

// _PriorityAction
class ORVO_API PriorityAction : public Object {
 public:
  PriorityAction();
  ~PriorityAction() override;
  std::string_view ClassName() const override { return "PriorityAction"; }
  // Members: UpdatePriority(sDsn, vecPriority, [sMsg]).
  Variant Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) override;

  // Writes each record's "FPriority" into the SHWorkBillEntry rows of its "FWBInterID";
  // vecPriority is a Brix Vector of Brix Dictionaries (or none). True when every record was
  // written and the vote is commit.
  bool UpdatePriority(const std::string& sDsn, const ObjectRef& vecPriority,
                      std::string* sMsg = nullptr);

 private:
  std::shared_ptr<CDataSource> data_source_;  // the last call's; every call replaces it
};

// Registers the classes (these two and PriorityChange, orvo/priority_change.h) with the
// component host (identity, transaction attributes) and every platform component the library
// needs (collections, resource loader, shared property group manager, error classifier,
// database providers). Idempotent; clients call it once before they
// activate the classes through the host.
ORVO_API void RegisterOrvoMWBPriority();

}  // namespace orvo

#endif  // ORVO_SERVICE_H_
