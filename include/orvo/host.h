// orvo/host.h: how a client makes the library's objects.
//
// The library runs its objects in an in-process component host. CreateInstance registers the
// library's classes with that host (once per process; RegisterOrvoMWBPriority() in
// orvo/service.h) and makes a new object of the class registered under a ProgID
// (kPriorityListProgId, kPriorityActionProgId). What it returns is the object behind the host:
// each Invoke on it is one host call, which runs in the transaction the class asks for
// (PriorityList supports one, PriorityAction requires one) and is committed or rolled back by the
// method's vote. Methods are called by name with their arguments as Variants (see
// orvo/service.h); an in/out argument such as sMsg is written back into the argument list.
//
//   orvo::ObjectRef list = orvo::CreateInstance(orvo::kPriorityListProgId);
//   std::vector<orvo::Variant> args{orvo::Variant(dsn), orvo::Variant(filter), orvo::Variant("")};
//   orvo::Variant result = list->Invoke("GetWorkBill", orvo::InvokeKind::kMethod, args);
//   if (auto rs = orvo::ObjectAs<orvo::Recordset>(result)) { ... } else { args[2].text() ... }
//
// Failures of the methods are reported in sMsg, never thrown. CreateInstance itself throws
// orvo::Error (number 429) for a ProgID that no class is registered under, and Invoke throws
// orvo::Error when the host could not commit a call's transaction.
//
// Thread safety: CreateInstance may be called from any thread at once; the objects follow their
// class's contract (orvo/service.h).
#ifndef ORVO_HOST_H_
#define ORVO_HOST_H_

#include <string_view>

#include "orvo/object.h"
#include "orvo/service.h"

namespace orvo {

// A new object of the class registered under prog_id, behind the host (see above).
ObjectRef CreateInstance(std::string_view prog_id);

}  // namespace orvo

#endif  // ORVO_HOST_H_
