// Late-bound entry points of _PriorityList and _PriorityAction. Arguments arrive in the order
// of the interfaces; optional ones may be Missing (an omitted text is the empty text); sMsg and
// dDate are in/out and written back only when the method changed them, as a by-reference
// argument would be. A value that cannot be coerced to its parameter's type is refused before
// the method runs, as a dispatch layer does.
#include <optional>

#include "orvo/brix.h"
#include "orvo/error.h"
#include "orvo/object.h"
#include "orvo/service.h"

namespace orvo {
namespace {

bool Given(std::span<Variant> args, size_t i) { return i < args.size() && !args[i].is_missing(); }

std::string TextArg(std::span<Variant> args, size_t i) {
  return Given(args, i) ? args[i].ToText() : std::string();
}

ObjectRef ObjectArg(std::span<Variant> args, size_t i) {
  if (!Given(args, i) || args[i].is_null()) return nullptr;
  return args[i].ToObject();
}

// An in/out text: the caller's value going in, written back when it changed.
class InOutText {
 public:
  InOutText(std::span<Variant> args, size_t i) : args_(args), i_(i) {
    if (Given(args, i)) {
      given_ = true;
      value_ = args[i].is_empty() ? std::string() : args[i].ToText();
      before_ = value_;
    }
  }
  ~InOutText() {
    if (given_ && value_ != before_) args_[i_] = Variant(value_);
  }
  std::string* get() { return &value_; }

 private:
  std::span<Variant> args_;
  size_t i_;
  bool given_ = false;
  std::string value_, before_;
};

}  // namespace

Variant PriorityList::Invoke(std::string_view name, InvokeKind, std::span<Variant> args) {
  if (EqualsNoCase(name, "GetWorkCenter") || EqualsNoCase(name, "GetWorkCenterGroup")) {
    CheckArgumentCount(args, 1, 3);
    std::string dsn = TextArg(args, 0), number = TextArg(args, 1);
    InOutText msg(args, 2);
    RecordsetRef rs = EqualsNoCase(name, "GetWorkCenter")
                          ? GetWorkCenter(dsn, number, msg.get())
                          : GetWorkCenterGroup(dsn, number, msg.get());
    return Variant(ObjectRef(rs));
  }
  if (EqualsNoCase(name, "GetServerDate")) {
    CheckArgumentCount(args, 2, 3);
    std::string dsn = TextArg(args, 0);
    DateTime date;
    if (Given(args, 1) && !args[1].is_empty()) date = args[1].ToDate();
    InOutText msg(args, 2);
    bool ok = GetServerDate(dsn, date, msg.get());
    if (ok) args[1] = Variant(date);
    return Variant(ok);
  }
  if (EqualsNoCase(name, "GetWorkBill")) {
    CheckArgumentCount(args, 2, 3);
    std::string dsn = TextArg(args, 0);
    ObjectRef filter = ObjectArg(args, 1);
    InOutText msg(args, 2);
    return Variant(GetWorkBill(dsn, filter, msg.get()));
  }
  if (EqualsNoCase(name, "GetTeamInfo")) {
    CheckArgumentCount(args, 1, 2);
    std::string dsn = TextArg(args, 0);
    InOutText msg(args, 1);
    return Variant(GetTeamInfo(dsn, msg.get()));
  }
  if (EqualsNoCase(name, "GetWorkCenterLoad")) {
    // A Brix Vector of Dictionaries "FDate", "FLoad", "FCapacity" (empty: no such centre), or
    // none on a failure.
    CheckArgumentCount(args, 4, 5);
    std::string dsn = TextArg(args, 0);
    const int32_t centre = args[1].ToInt32();
    const DateTime day = args[2].ToDate();
    const int32_t days = args[3].ToInt32();
    InOutText msg(args, 4);
    std::vector<WorkCenterDayLoad> load;
    bool found = false;
    if (!GetWorkCenterLoad(dsn, centre, day, days, load, found, msg.get())) return Variant();
    auto out = std::make_shared<brix::Vector>();
    for (const WorkCenterDayLoad& d : load) {
      auto entry = std::make_shared<brix::Dictionary>();
      entry->SetValue("FDate", Variant(d.date));
      entry->SetValue("FLoad", Variant(d.load));
      entry->SetValue("FCapacity", Variant(d.capacity));
      out->Add(Variant(ObjectRef(entry)));
    }
    return Variant(ObjectRef(out));
  }
  RaiseMemberNotFound(*this, name);
}

Variant PriorityAction::Invoke(std::string_view name, InvokeKind, std::span<Variant> args) {
  if (EqualsNoCase(name, "UpdatePriority")) {
    CheckArgumentCount(args, 2, 3);
    std::string dsn = TextArg(args, 0);
    ObjectRef vector = ObjectArg(args, 1);
    InOutText msg(args, 2);
    return Variant(UpdatePriority(dsn, vector, msg.get()));
  }
  RaiseMemberNotFound(*this, name);
}

}  // namespace orvo
