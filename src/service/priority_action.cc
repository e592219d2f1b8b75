// PriorityAction: the priority update. It votes abort before anything else, so that any way
// out of the call short of its last statement leaves the transaction doomed, and writes the
// records in batches of whole statements on a read-committed connection.
#include <cmath>
#include <memory>

#include "datasource/data_source.h"
#include "orvo/brix.h"
#include "orvo/service.h"
#include "platform/brix/brix.h"
#include "service/frame.h"
#include "service/statements.h"

namespace orvo {
namespace {

// A batch is sent as soon as its text reaches this many characters.
constexpr size_t kBatchLimit = 1000;

// A record's entry as the number that goes into the statement: Null and Empty become 0, the
// value is read as text leniently, and only the number it begins with is written.
std::string RenderNumber(const brix::Dictionary& record, std::string_view key) {
  Variant value = brix::ThisThreadUtility().ValueOrDefault(record.Value(key), Variant(int16_t{0}));
  double number = ReadLenientNumber(value.ToText());
  // A text such as "1e999" reads as infinity, which is no number the database can take:
  // refuse it rather than let a word into the statement.
  if (!std::isfinite(number)) RaiseStandard(errc::kOverflow, "PriorityAction");
  return FormatNumber(number);
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

}  // namespace

using service::RequestFrame;
using service::Votes;

PriorityAction::PriorityAction() = default;
PriorityAction::~PriorityAction() { data_source_.reset(); }

bool PriorityAction::UpdatePriority(const std::string& sDsn, const ObjectRef& vecPriority,
                                    std::string* sMsg) {
  RequestFrame frame(data_source_, service::kUpdatePriorityPrefix, Votes::kWrite, sMsg);
  ObjectRef vector = vecPriority;
  // Held past the failure path, so that the connection ends only when the call does.
  std::shared_ptr<db::Connection> connection;
  bool result = false;
  const bool ok = frame.Run(sDsn, result, [&] {
    connection = frame.data_source().Connection();
    if (!vector) return false;  // the abort vote stands; nothing runs
    const int32_t count = vector->Get("Count").ToInt32();
    std::string batch;
    for (int32_t i = 1; i <= count; ++i) {
      Variant item = vector->Get("Item", {Variant(i)});
      auto record = ObjectAs<brix::Dictionary>(item);
      if (!record) RaiseStandard(errc::kTypeMismatch, "PriorityAction");
      service::AppendPriorityUpdate(batch, RenderNumber(*record, "FPriority"),
                                    RenderNumber(*record, "FWBInterID"));
      if (batch.size() >= kBatchLimit) {
        connection->Execute(batch, nullptr, -1);
        batch.clear();
      }
    }
    if (!IsBlank(batch)) connection->Execute(batch, nullptr, -1);
    frame.Commit();
    return true;
  });
  connection.reset();
  return ok;
}

}  // namespace orvo
