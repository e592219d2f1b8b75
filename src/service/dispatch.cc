// Late-bound entry points of _PriorityList, _PriorityAction and _PriorityChange. Arguments arrive
// in the order of the interfaces; optional ones may be Missing (an omitted text is the empty text);
// sMsg and dDate are in/out and written back only when the method changed them, as a by-reference
// argument would be. A value that cannot be coerced to its parameter's type is refused before
// the method runs, as a dispatch layer does.
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvo/brix.h"
#include "orvo/error.h"
#include "orvo/object.h"
#include "orvo/priority_change.h"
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

// A Boolean that the caller must give: a left-out one is a type mismatch, as for any value that
// is not a Boolean, so that a write's left-out dry run is never taken for false.
bool RequiredBoolArg(std::span<Variant> args, size_t i) { return args[i].ToBool(); }

// The lines of a checked write: a Brix Vector of Dictionaries "FWBInterID", "FPriority" and,
// when the line is checked, "expected" (Empty or Null: not checked). Anything but a Vector,
// Nothing and a left-out argument included, is refused: only an empty Vector asks for no line.
std::vector<PriorityLine> LinesArg(std::span<Variant> args, size_t i) {
  std::vector<PriorityLine> lines;
  ObjectRef object = args[i].is_object() ? args[i].object() : nullptr;
  auto vector = std::dynamic_pointer_cast<brix::Vector>(object);
  if (!vector) RaiseStandard(errc::kTypeMismatch, "PriorityChange");
  lines.reserve(static_cast<size_t>(vector->Count()));
  for (int32_t n = 1; n <= vector->Count(); ++n) {
    auto record = ObjectAs<brix::Dictionary>(vector->Item(n));
    if (!record) RaiseStandard(errc::kTypeMismatch, "PriorityChange");
    if (!record->Exists("FWBInterID") || !record->Exists("FPriority")) {
      RaiseStandard(errc::kInvalidProcedureCall, "PriorityChange");
    }
    PriorityLine line{record->Value("FWBInterID").ToInt32(), record->Value("FPriority").ToInt32()};
    const Variant expected = record->Value("expected");
    if (!expected.is_empty() && !expected.is_null()) line.expected = expected.ToInt32();
    lines.push_back(line);
  }
  return lines;
}

std::shared_ptr<brix::Vector> IdVector(const std::vector<int32_t>& ids) {
  auto out = std::make_shared<brix::Vector>();
  for (int32_t id : ids) out->Add(Variant(id));
  return out;
}

Variant Record(std::initializer_list<std::pair<std::string, Variant>> entries) {
  return Variant(ObjectRef(std::make_shared<brix::Dictionary>(entries)));
}

// The result of a checked write as a Brix Dictionary, under the names of the HTTP answers.
std::shared_ptr<brix::Dictionary> ResultDictionary(const PriorityChangeResult& result) {
  auto conflicts = std::make_shared<brix::Vector>();
  for (const PriorityConflict& c : result.conflicts) {
    conflicts->Add(
        Record({{"FWBInterID", c.FWBInterID}, {"expected", c.expected}, {"current", c.current}}));
  }
  auto preview = std::make_shared<brix::Vector>();
  for (const PriorityPreview& p : result.preview) {
    preview->Add(
        Record({{"FWBInterID", p.FWBInterID}, {"current", p.current}, {"FPriority", p.FPriority}}));
  }
  auto out = std::make_shared<brix::Dictionary>();
  out->SetValue("updated", Variant(result.updated));
  out->SetObject("duplicates", IdVector(result.duplicates));
  out->SetObject("unknown", IdVector(result.unknown));
  out->SetObject("conflicts", conflicts);
  out->SetObject("preview", preview);
  out->SetValue("logged", Variant(result.logged));
  out->SetValue("transient", Variant(result.transient));
  out->SetValue("save", Variant(result.save));
  return out;
}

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

Variant PriorityChange::Invoke(std::string_view name, InvokeKind, std::span<Variant> args) {
  if (EqualsNoCase(name, "ChangePriorities")) {
    // (sDsn, vecLines, sUser, bDryRun, [dicResult], [sMsg]): dicResult receives the result's
    // dictionary, whatever it held.
    CheckArgumentCount(args, 4, 6);
    std::string dsn = TextArg(args, 0);
    std::vector<PriorityLine> lines = LinesArg(args, 1);
    std::string user = TextArg(args, 2);
    const bool dry_run = RequiredBoolArg(args, 3);
    InOutText msg(args, 5);
    PriorityChangeResult result;
    const bool ok = ChangePriorities(dsn, lines, user, dry_run, result, msg.get());
    if (Given(args, 4)) args[4] = Variant(ObjectRef(ResultDictionary(result)));
    return Variant(ok);
  }
  if (EqualsNoCase(name, "UndoSave")) {
    // (sDsn, nSave, sUser, bDryRun, [dicResult], [sMsg]): dicResult as ChangePriorities gives
    // it, with "found" and "noLog".
    CheckArgumentCount(args, 4, 6);
    std::string dsn = TextArg(args, 0);
    const int32_t save = args[1].ToInt32();
    std::string user = TextArg(args, 2);
    const bool dry_run = RequiredBoolArg(args, 3);
    InOutText msg(args, 5);
    PriorityChangeResult result;
    bool found = false, no_log = false;
    const bool ok = UndoSave(dsn, save, user, dry_run, result, found, no_log, msg.get());
    if (Given(args, 4)) {
      auto out = ResultDictionary(result);
      out->SetValue("found", Variant(found));
      out->SetValue("noLog", Variant(no_log));
      args[4] = Variant(ObjectRef(out));
    }
    return Variant(ok);
  }
  RaiseMemberNotFound(*this, name);
}

}  // namespace orvo
