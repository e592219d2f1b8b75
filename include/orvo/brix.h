// orvo/brix.h: the Brix collection objects that cross the service's boundary.
//
//   Dictionary  variant values under text keys, in the order the keys were first stored.
//   Vector      variant values at positions 1 to Count.
//   Utility     the value-or-default conversion.
//
// Each is a dispatch object (Invoke, members below) with the same operations as direct C++
// methods. Clients build a filter Dictionary or a Vector of priority records with
// std::make_shared<orvo::brix::Dictionary>() and pass it in.
//
// Dispatch members (names ignore letter case):
//   Dictionary: "" (default) and "Item": property get (key) gives the value, Empty when absent;
//                 property put (key, value) stores a value; put-by-reference stores an object.
//               "Value" (key): method or property get, as the default member.
//               "SetValue" (key, value), "SetObject" (key, object): store.
//               "Exists" (key [, ignored]): Boolean key test.
//               "Count": the number of keys. "Keys": a Vector of the keys, in order.
//   Vector:     "" (default) and "Item" (position): the item; "Count"; "Add" (value).
//   Utility:    "ValueOrDefault" (value, default).
//
// Thread safety: a Dictionary or Vector is used by one thread at a time while it is being
// filled. Once filled, its const members (and the reading dispatch members) may be called by
// any number of threads at once: reads change nothing, so a dictionary kept in a process-wide
// cache is safe to share as long as nobody writes to it any more. A Utility has no state.
#ifndef ORVO_BRIX_H_
#define ORVO_BRIX_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvo/export.h"
#include "orvo/object.h"
#include "orvo/variant.h"

namespace orvo::brix {

class ORVO_API Dictionary : public Object {
 public:
  Dictionary() = default;
  // A dictionary holding `entries`, stored in order (a later duplicate key replaces the value).
  Dictionary(std::initializer_list<std::pair<std::string, Variant>> entries);

  std::string_view ClassName() const override { return "Dictionary"; }
  Variant Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) override;

  // The value stored under `key` (letter case counts), or Empty when the key is absent.
  Variant Value(std::string_view key) const;
  // Stores `value` under `key`. A new key goes to the end; a present key keeps its place.
  void SetValue(std::string key, Variant value);
  // Stores a reference to `object` (may be null: Nothing) under `key`, as SetValue does.
  void SetObject(std::string key, ObjectRef object);
  // True exactly when `key` is present.
  bool Exists(std::string_view key) const;
  int32_t Count() const;
  // The keys in the order they were first stored.
  std::vector<std::string> Keys() const;

 private:
  // Transparent hashing lets const lookups take a string_view without building a string.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::pair<std::string, Variant>> entries_;
  std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> index_;
};

class ORVO_API Vector : public Object {
 public:
  Vector() = default;
  Vector(std::initializer_list<Variant> items) : items_(items) {}

  std::string_view ClassName() const override { return "Vector"; }
  Variant Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) override;

  int32_t Count() const;
  // The item at `position`, 1 to Count. Raises Error(9, "Vector") outside that range.
  Variant Item(int32_t position) const;
  // Appends `value` as the new last item.
  void Add(Variant value);

 private:
  std::vector<Variant> items_;
};

class ORVO_API Utility : public Object {
 public:
  std::string_view ClassName() const override { return "Utility"; }
  Variant Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) override;

  // `default_value` when `value` is Null or Empty, otherwise `value` unchanged. Every other
  // value (0, the empty text, False, Nothing, an object) counts as given. An object is not
  // asked for its default property: callers pass the field's value, not the field.
  Variant ValueOrDefault(const Variant& value, const Variant& default_value) const;
};

}  // namespace orvo::brix

#endif  // ORVO_BRIX_H_
