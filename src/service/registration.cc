// The library's identity with the component host, and the platform components it needs.
#include "platform/host/registration.h"

#include <mutex>

#include "orvo/host.h"
#include "orvo/priority_change.h"
#include "orvo/service.h"
#include "platform/brix/brix.h"
#include "platform/db/odbc/odbc_provider.h"
#include "platform/db/sqlite/sqlite_provider.h"
#include "platform/db/tsql/tsql_dialect.h"
#include "platform/errorhandle/check_ado_error.h"
#include "platform/host/activation.h"
#include "platform/host/spm.h"
#include "platform/resloader/loader.h"

namespace orvo {
namespace {

// Chosen once; clients and catalogues rely on them.
constexpr const char* kTypeLibraryGuid = "{FA748B33-7D43-478A-A146-A0AA4CC9DA2C}";
constexpr const char* kPriorityListClassId = "{BD4BEBA8-EEB7-4F88-B404-3F2E46971A2C}";
constexpr const char* kPriorityListInterfaceId = "{6BE3E16D-65FB-49A7-9B9A-47DC1F261BF4}";
constexpr const char* kPriorityActionClassId = "{FFB66761-2994-45C1-B25E-4DA2E7EEA3F8}";
constexpr const char* kPriorityActionInterfaceId = "{66550A6F-34D3-4E84-A378-829FB8CB6472}";
constexpr const char* kPriorityChangeClassId = "{53478303-A0DC-46E5-83BC-0D29AAD72E57}";
constexpr const char* kPriorityChangeInterfaceId = "{E03AED4C-34BD-43AF-85AA-0C20F737EF23}";

void RegisterOnce() {
  brix::RegisterBrixComponents();
  resloader::RegisterResLoaderComponents();
  host::RegisterHostComponents();
  errorhandle::RegisterErrorHandleComponents();
  db::RegisterSqliteProvider(db::MakeTsqlDialect(), db::RegisterTsqlSqliteFunctions);
  db::RegisterOdbcProvider({db::MakeTsqlDialect(), "", true, &db::TsqlExtensionPath});

  host::RegisterTypeLibrary({"OrvoMWBPriority", "2.0",
                             "Orvo Work Bill Priority Setup Middle Components", kTypeLibraryGuid});
  host::RegisterClass({kPriorityListProgId, kPriorityListClassId, kPriorityListInterfaceId,
                       "_PriorityList", host::TransactionAttribute::kSupported,
                       host::ThreadingModel::kApartment,
                       [] { return std::make_shared<PriorityList>(); }});
  host::RegisterClass({kPriorityActionProgId, kPriorityActionClassId, kPriorityActionInterfaceId,
                       "_PriorityAction", host::TransactionAttribute::kRequired,
                       host::ThreadingModel::kApartment,
                       [] { return std::make_shared<PriorityAction>(); }});
  host::RegisterClass({kPriorityChangeProgId, kPriorityChangeClassId, kPriorityChangeInterfaceId,
                       "_PriorityChange", host::TransactionAttribute::kRequired,
                       host::ThreadingModel::kApartment,
                       [] { return std::make_shared<PriorityChange>(); }});
}

}  // namespace

void RegisterOrvoMWBPriority() {
  static std::once_flag once;
  std::call_once(once, RegisterOnce);
}

ObjectRef CreateInstance(std::string_view prog_id) {
  RegisterOrvoMWBPriority();
  return host::CreateInstance(prog_id);
}

HostedObject::HostedObject(std::string_view prog_id) {
  RegisterOrvoMWBPriority();
  instance_ = host::internal::Activate(prog_id);
}

HostedObject::~HostedObject() = default;
HostedObject::HostedObject(const HostedObject&) = default;
HostedObject& HostedObject::operator=(const HostedObject&) = default;

void HostedObject::Call(const std::function<void(Object&)>& fn) const {
  host::internal::HostCall call(*instance_, std::string());
  fn(*instance_->object);
  const host::CallRecord& record = call.End(false);
  if (record.commit_error) throw *record.commit_error;
}

ObjectRef HostedObject::dispatch() const { return host::internal::DispatchOf(instance_); }

const Object& HostedObject::object() const { return *instance_->object; }

}  // namespace orvo
