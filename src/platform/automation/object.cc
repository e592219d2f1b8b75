#include "orvo/object.h"

#include "orvo/error.h"

namespace orvo {

Variant Object::Invoke(std::string_view name, InvokeKind, std::span<Variant>) {
  RaiseMemberNotFound(*this, name);
}

Variant Object::Call(std::string_view name, std::vector<Variant> args) {
  return Invoke(name, InvokeKind::kMethod, args);
}

Variant Object::Get(std::string_view name, std::vector<Variant> args) {
  return Invoke(name, InvokeKind::kPropertyGet, args);
}

void Object::Put(std::string_view name, Variant value) {
  InvokeKind kind = value.is_object() ? InvokeKind::kPropertyPutRef : InvokeKind::kPropertyPut;
  std::vector<Variant> args{std::move(value)};
  Invoke(name, kind, args);
}

void RaiseMemberNotFound(const Object& object, std::string_view name) {
  RaiseStandard(errc::kMemberNotFound, std::string(object.ClassName()));
}

void CheckArgumentCount(std::span<Variant> args, size_t min, size_t max) {
  if (args.size() < min || args.size() > max) RaiseStandard(errc::kWrongArgumentCount, "Invoke");
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace orvo
