#include "service_calls.h"

#include <functional>
#include <vector>

#include "orvo/error.h"
#include "orvo/host.h"
#include "orvo/service.h"

namespace orvo::cli {
namespace {

// Runs `call`, which fills the result; an error it raises becomes a failed result with the
// error's description (not the library's own kind of error too: still a failed call, not a
// crash).
ServiceResult Guarded(const std::function<void(ServiceResult&)>& call) {
  ServiceResult result;
  try {
    call(result);
  } catch (const Error& e) {
    result.ok = false;
    result.message = e.description();
  } catch (const std::exception& e) {
    result.ok = false;
    result.message = e.what();
  }
  return result;
}

// Runs one dispatch call on a new object of `prog_id`. `args` end with sMsg, which the method
// writes on failure. `read` turns the method's result into the outcome and says whether it
// counts as success.
ServiceResult Dispatch(
    const char* prog_id, const char* method, std::vector<Variant> args,
    const std::function<bool(const Variant&, std::vector<Variant>&, ServiceResult&)>& read) {
  return Guarded([&](ServiceResult& result) {
    ObjectRef object = CreateInstance(prog_id);
    Variant value = object->Invoke(method, InvokeKind::kMethod, args);
    result.ok = read(value, args, result);
    if (!result.ok) {
      const Variant& msg = args.back();
      result.message = msg.is_text() ? msg.text() : std::string();
    }
  });
}

bool ReadRecordset(const Variant& value, std::shared_ptr<Recordset>& into) {
  into = ObjectAs<Recordset>(value);
  return into != nullptr;
}

}  // namespace

ServiceResult CallWorkBills(const std::string& dsn, const client::WorkBillFilter& filter) {
  return Dispatch(kPriorityListProgId, "GetWorkBill",
                  {Variant(dsn), Variant(ObjectRef(client::FilterDictionary(filter))), Variant("")},
                  [](const Variant& v, std::vector<Variant>&, ServiceResult& r) {
                    return ReadRecordset(v, r.recordset);
                  });
}

ServiceResult CallWorkCentres(const std::string& dsn, const std::optional<std::string>& number,
                              bool groups) {
  return Dispatch(kPriorityListProgId, groups ? "GetWorkCenterGroup" : "GetWorkCenter",
                  {Variant(dsn), number ? Variant(*number) : Variant::Missing(), Variant("")},
                  [](const Variant& v, std::vector<Variant>&, ServiceResult& r) {
                    return ReadRecordset(v, r.recordset);
                  });
}

ServiceResult CallTeams(const std::string& dsn) {
  return Dispatch(kPriorityListProgId, "GetTeamInfo", {Variant(dsn), Variant("")},
                  [](const Variant& v, std::vector<Variant>&, ServiceResult& r) {
                    auto dict = ObjectAs<brix::Dictionary>(v);
                    if (!dict) return false;
                    return ReadRecordset(dict->Value("Team"), r.recordset) &&
                           ReadRecordset(dict->Value("Emp"), r.employees);
                  });
}

ServiceResult CallServerDate(const std::string& dsn) {
  return Dispatch(kPriorityListProgId, "GetServerDate",
                  {Variant(dsn), Variant(DateTime()), Variant("")},
                  [](const Variant& v, std::vector<Variant>& args, ServiceResult& r) {
                    if (!(v.type() == VarType::kBool && v.boolean())) return false;
                    r.date = args[1].ToDate();
                    return true;
                  });
}

ServiceResult CallSetPriorities(const std::string& dsn,
                                const std::shared_ptr<brix::Vector>& records) {
  return Dispatch(kPriorityActionProgId, "UpdatePriority",
                  {Variant(dsn), Variant(ObjectRef(records)), Variant("")},
                  [](const Variant& v, std::vector<Variant>&, ServiceResult&) {
                    return v.type() == VarType::kBool && v.boolean();
                  });
}

ServiceResult CallChangePriorities(const std::string& dsn, const std::vector<PriorityLine>& lines,
                                   const std::string& user, bool dry_run,
                                   PriorityChangeResult& change) {
  return Guarded([&](ServiceResult& result) {
    RegisterOrvoMWBPriority();
    std::string message;
    // A failed commit is raised here rather than only recorded.
    result.ok = ChangePrioritiesRetrying(dsn, lines, user, dry_run, change, &message);
    if (!result.ok) result.message = message;
  });
}

}  // namespace orvo::cli
