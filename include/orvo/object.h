// orvo/object.h: reference-counted dispatch objects.
//
// Every object that crosses a late-bound boundary (collections, record sets, the service
// classes, the resource loader, the host's objects) derives from Object and is held by
// ObjectRef (std::shared_ptr<Object>): releasing the last reference ends it.
//
// Invoke is the dispatch entry: a member called by name (letter case ignored) with its
// arguments in order. An empty name is the default member. Arguments that a caller leaves out
// are Variant::Missing(); in/out arguments are written back through the span. A class that does
// not know a member raises Error(438).
//
// Thread safety: as each class says; by default an object is used by one thread at a time.
#ifndef ORVO_OBJECT_H_
#define ORVO_OBJECT_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/export.h"
#include "orvo/variant.h"

namespace orvo {

enum class InvokeKind { kMethod, kPropertyGet, kPropertyPut, kPropertyPutRef };

class ORVO_API Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;

  // The class name shown in messages ("Dictionary", "Recordset", ...).
  virtual std::string_view ClassName() const = 0;

  // Calls member `name` with `args`. For property puts the new value is the last argument.
  // The default implementation raises Error(438) for every member.
  virtual Variant Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args);

  // Convenience forms of Invoke.
  Variant Call(std::string_view name, std::vector<Variant> args = {});
  Variant Get(std::string_view name, std::vector<Variant> args = {});
  void Put(std::string_view name, Variant value);
  // The default member with `args` (what `dicFilter(key)` does).
  Variant CallDefault(std::vector<Variant> args) { return Call("", std::move(args)); }
};

// Throws Error(438, class name) for a member that `object` does not know.
[[noreturn]] ORVO_API void RaiseMemberNotFound(const Object& object, std::string_view name);
// Throws Error(450) unless args.size() is between min and max (Missing counts as given).
ORVO_API void CheckArgumentCount(std::span<Variant> args, size_t min, size_t max);

// A 32-bit integer property by dispatch: a put stores its last argument through (object.*set),
// a get returns (object.*get)().
template <class T>
Variant IntegerProperty(T& object, InvokeKind kind, std::span<Variant> args,
                        int32_t (T::*get)() const, void (T::*set)(int32_t)) {
  if (kind == InvokeKind::kPropertyPut || kind == InvokeKind::kPropertyPutRef) {
    CheckArgumentCount(args, 1, 1);
    (object.*set)(args.back().ToInt32());
    return {};
  }
  return (object.*get)();
}

// True when the two names are equal without regard to ASCII letter case.
ORVO_API bool EqualsNoCase(std::string_view a, std::string_view b);

// The object held by `v` as a T, or nullptr when `v` holds another class or no object.
template <class T>
std::shared_ptr<T> ObjectAs(const Variant& v) {
  if (!v.is_object()) return nullptr;
  return std::dynamic_pointer_cast<T>(v.object());
}

}  // namespace orvo

#endif  // ORVO_OBJECT_H_
