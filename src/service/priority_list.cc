// PriorityList: the read side of the service. Every method runs the request frame (frame.h)
// around its own filter and statement, on a read-uncommitted connection.
#include <memory>

#include "datasource/data_source.h"
#include "orvo/brix.h"
#include "orvo/service.h"
#include "platform/brix/brix.h"
#include "service/frame.h"
#include "service/statements.h"

namespace orvo {

using service::RequestFrame;
using service::Votes;

PriorityList::PriorityList() = default;
PriorityList::~PriorityList() { data_source_.reset(); }

RecordsetRef PriorityList::ListByNumber(const std::string& sDsn, const std::string& Number,
                                        std::string* sMsg, std::string (*build)(std::string_view),
                                        std::string_view prefix) {
  RequestFrame frame(data_source_, prefix, Votes::kRead, sMsg);
  RecordsetRef result;
  return frame.Run(sDsn, result, [&] { return frame.OpenAndCommit(build(Number), result); });
}

RecordsetRef PriorityList::GetWorkCenter(const std::string& sDsn, const std::string& Number,
                                         std::string* sMsg) {
  return ListByNumber(sDsn, Number, sMsg, service::WorkCenterSql, service::kWorkCenterPrefix);
}

RecordsetRef PriorityList::GetWorkCenterGroup(const std::string& sDsn, const std::string& Number,
                                              std::string* sMsg) {
  return ListByNumber(sDsn, Number, sMsg, service::WorkCenterGroupSql,
                      service::kWorkCenterGroupPrefix);
}

bool PriorityList::GetServerDate(const std::string& sDsn, DateTime& dDate, std::string* sMsg) {
  // This method never votes, so it also works outside the host.
  RequestFrame frame(data_source_, service::kServerDatePrefix, Votes::kNever, sMsg);
  bool result = false;
  return frame.Run(sDsn, result, [&] {
    RecordsetRef rs = frame.OpenUncommitted(std::string(service::kServerDateSql));
    if (!rs || rs->eof()) return false;
    Variant value =
        brix::ThisThreadUtility().ValueOrDefault(rs->Value(size_t{0}), Variant(DateTime::Now()));
    dDate = value.ToDate();
    return true;
  });
}

ObjectRef PriorityList::GetWorkBill(const std::string& sDsn, const ObjectRef& dicFilter,
                                    std::string* sMsg) {
  RequestFrame frame(data_source_, service::kWorkBillPrefix, Votes::kRead, sMsg);
  ObjectRef filter = dicFilter;
  ObjectRef result;
  return frame.Run(sDsn, result, [&]() -> ObjectRef {
    if (!filter) return result;  // no filter: no statement, no vote, no message
    // Each value is read through the filter's default member and converted at once, in this
    // order, before any SQL is built.
    auto read = [&](const char* key) { return filter->Get("", {Variant(key)}); };
    service::WorkBillFilter f;
    f.work_centre = read("FWorkCenterID").ToInt32();
    f.plan_start = read("FPlanStartDate").ToDate();
    f.not_closed = read("NotCloseBill").ToBool();
    f.method = read("Method").ToInt32();
    f.team = read("TeamID").ToInt32();
    f.worker = read("EmpID").ToInt32();
    f.device = read("DeviceID").ToInt32();
    return frame.OpenAndCommit(service::WorkBillSql(f), result);
  });
}

ObjectRef PriorityList::GetTeamInfo(const std::string& sDsn, std::string* sMsg) {
  RequestFrame frame(data_source_, service::kTeamInfoPrefix, Votes::kRead, sMsg);
  ObjectRef result;
  return frame.Run(sDsn, result, [&]() -> ObjectRef {
    // One connection for both statements, released when the method ends.
    auto connection = frame.data_source().UnCommittedConnection();
    RecordsetRef teams = service::OpenRecordset(connection, service::TeamSql(), frame.message());
    if (!teams) return nullptr;
    RecordsetRef employees =
        service::OpenRecordset(connection, service::EmployeeSql(), frame.message());
    if (!employees) return nullptr;
    auto dictionary = std::make_shared<brix::Dictionary>();
    dictionary->SetObject("Team", teams);
    dictionary->SetObject("Emp", employees);
    result = dictionary;
    frame.Commit();
    return result;
  });
}

}  // namespace orvo
