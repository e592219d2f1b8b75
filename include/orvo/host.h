// orvo/host.h: how a client makes the library's objects and calls them.
//
// The library runs its objects in an in-process component host. Both ways in register the
// library's classes with that host first (once per process; RegisterOrvoMWBPriority() in
// orvo/service.h) and make a new object of the class registered under a ProgID
// (kPriorityListProgId, kPriorityActionProgId, kPriorityChangeProgId). Every call made through
// what they give is one host call, which runs in the transaction the class asks for
// (PriorityList supports one, PriorityAction and PriorityChange require one) and is committed or
// rolled back by the method's vote.
//
// By dispatch: CreateInstance gives the object behind the host. Methods are called by name with
// their arguments as Variants (see orvo/service.h and orvo/priority_change.h); an in/out
// argument such as sMsg is written back into the argument list.
//
//   orvo::ObjectRef list = orvo::CreateInstance(orvo::kPriorityListProgId);
//   std::vector<orvo::Variant> args{orvo::Variant(dsn), orvo::Variant(filter), orvo::Variant("")};
//   orvo::Variant result = list->Invoke("GetWorkBill", orvo::InvokeKind::kMethod, args);
//   if (auto rs = orvo::ObjectAs<orvo::Recordset>(result)) { ... } else { args[2].text() ... }
//
// Typed: Hosted<T> holds a new object of the class as a T; Call(fn) runs fn(T&) as one host
// call, so that the C++ methods (with their typed arguments and results) are called the way
// dispatch calls them. CallHosted<T>(prog_id, fn) does both for one call.
//
//   std::vector<orvo::WorkCenterDayLoad> days;
//   bool found = false;
//   std::string msg;
//   bool ok = orvo::CallHosted<orvo::PriorityList>(orvo::kPriorityListProgId,
//       [&](orvo::PriorityList& list) {
//         return list.GetWorkCenterLoad(dsn, centre, day, 7, days, found, &msg);
//       });
//
// Failures of the methods are reported in sMsg, never thrown. CreateInstance and Hosted throw
// orvo::Error (number 429) for a ProgID that no class is registered under, Hosted also
// Error(13) when the class's objects are not T; Invoke and Call throw orvo::Error when the host
// could not commit a call's transaction (a call whose result was already produced: the write
// may or may not have happened).
//
// Thread safety: CreateInstance and Hosted may be used from any thread at once; the host runs
// one call at a time on an object (its classes are apartment-threaded), and the objects follow
// their class's contract (orvo/service.h).
#ifndef ORVO_HOST_H_
#define ORVO_HOST_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "orvo/error.h"
#include "orvo/export.h"
#include "orvo/object.h"
#include "orvo/service.h"

namespace orvo {

namespace host::internal {
struct Instance;
}

// A new object of the class registered under prog_id, behind the host, by dispatch.
ORVO_API ObjectRef CreateInstance(std::string_view prog_id);

// An object behind the host, of whatever class; Hosted<T> is the typed form.
class ORVO_API HostedObject {
 public:
  // A new object of the class registered under prog_id. Raises Error(429) as CreateInstance.
  explicit HostedObject(std::string_view prog_id);
  ~HostedObject();
  HostedObject(const HostedObject&);
  HostedObject& operator=(const HostedObject&);

  // Runs fn on the object as one host call. Raises what fn raises (the call's transaction is
  // then doomed), and the commit's orvo::Error when a call that began the transaction could not
  // commit it.
  void Call(const std::function<void(Object&)>& fn) const;
  // The same object by dispatch: each Invoke on it is a host call, as on CreateInstance's.
  ObjectRef dispatch() const;
  // The object itself, to learn its class. A call on it would bypass the host.
  const Object& object() const;

 private:
  std::shared_ptr<host::internal::Instance> instance_;
};

template <class T>
class Hosted {
 public:
  // A new object of the class registered under prog_id as a T. Raises Error(429) as
  // CreateInstance, Error(13) when the class's objects are not T.
  explicit Hosted(std::string_view prog_id) : object_(prog_id) {
    if (dynamic_cast<const T*>(&object_.object()) == nullptr) {
      RaiseStandard(errc::kTypeMismatch, std::string(prog_id));
    }
  }

  // Runs fn(T&) as one host call and returns what it returns (by value), raising as
  // HostedObject::Call does.
  template <class F>
  auto Call(F&& fn) const -> std::invoke_result_t<F, T&> {
    using Result = std::invoke_result_t<F, T&>;
    if constexpr (std::is_void_v<Result>) {
      object_.Call([&](Object& o) { std::forward<F>(fn)(static_cast<T&>(o)); });
    } else {
      static_assert(!std::is_reference_v<Result>, "a host call's result is returned by value");
      std::optional<Result> result;
      object_.Call([&](Object& o) { result.emplace(std::forward<F>(fn)(static_cast<T&>(o))); });
      return std::move(*result);
    }
  }

  ObjectRef dispatch() const { return object_.dispatch(); }

 private:
  HostedObject object_;
};

// fn(T&) as one host call on a new object of prog_id's class (Hosted<T>(prog_id).Call(fn)).
template <class T, class F>
auto CallHosted(std::string_view prog_id, F&& fn) -> std::invoke_result_t<F, T&> {
  return Hosted<T>(prog_id).Call(std::forward<F>(fn));
}

}  // namespace orvo

#endif  // ORVO_HOST_H_
