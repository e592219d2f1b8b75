// PriorityList::GetWorkCenterLoad: one statement over the list's tables, summed by day here,
// where each line's remaining time is read in its own time unit.
#include <cmath>

#include "datasource/data_source.h"
#include "orvo/error.h"
#include "orvo/service.h"
#include "orvo/suggest.h"
#include "service/frame.h"
#include "service/statements.h"

namespace orvo {

using service::RequestFrame;
using service::Votes;

namespace {

// Also bounds the result, which holds one entry for each day. The error text below spells out 366
// itself, so the two must change together.
constexpr int32_t kMostDays = 366;
constexpr double kHour = 3'600'000;

}  // namespace

// Sums into a local list and hands it over only at the end, so an error while the rows are read
// leaves load empty instead of half summed.
bool PriorityList::GetWorkCenterLoad(const std::string& sDsn, int32_t FWorkCenterID,
                                     const DateTime& dDate, int32_t nDays,
                                     std::vector<WorkCenterDayLoad>& load, bool& bFound,
                                     std::string* sMsg) {
  RequestFrame frame(data_source_, service::kWorkCenterLoadPrefix, Votes::kRead, sMsg);
  load.clear();
  bFound = false;
  bool result = false;
  return frame.Run(sDsn, result, [&] {
    if (nDays < 1 || nDays > kMostDays) {
      throw Error(errc::kInvalidProcedureCall, "OrvoMWBPriority", "天数必须在 1 到 366 之间");
    }
    const DateTime first = dDate.DateOnly();
    // The first day counts, hence the minus one: from 9999-12-31 one day passes and two are
    // refused.
    if (first.day_serial() + int64_t{nDays} - 1 > DateTime::FromCivil(9999, 12, 31).day_serial()) {
      throw Error(errc::kInvalidProcedureCall, "OrvoMWBPriority", "日期超出了 9999-12-31");
    }
    RecordsetRef rs =
        frame.OpenUncommitted(service::WorkCenterLoadSql(FWorkCenterID, first, nDays));
    frame.Commit();
    if (!rs) return false;
    // Index i stands for the first day plus i, so days without work still appear in the result.
    std::vector<WorkCenterDayLoad> days(static_cast<size_t>(nDays));
    for (int32_t i = 0; i < nDays; ++i) {
      days[static_cast<size_t>(i)].date = DateTime::FromSerial(first.day_serial() + i);
    }
    for (; !rs->eof(); rs->MoveNext()) {
      // Found and capacity are set before the row can be skipped below, so a work center whose
      // rows carry no work still reports its capacity.
      bFound = true;
      const Variant& capacity = rs->Value("FDayCapacity");
      const double hours = capacity.is_null() ? 0 : capacity.ToDouble();
      for (WorkCenterDayLoad& day : days) day.capacity = hours;
      const Variant& day = rs->Value("FDay");
      const Variant& remaining = rs->Value("FRemainTime");
      if (day.is_null() || remaining.is_null() || rs->Value("FICMOInterID").is_null()) continue;
      const int64_t at = day.ToInt64();
      // FDay is used as an offset from the first day; this check keeps it inside the list.
      if (at < 0 || at >= nDays) continue;
      // A negative remainder counts as zero, so that it cannot hide the load of other lines.
      const double time = std::max(0.0, remaining.ToDouble());
      const Variant& unit = rs->Value("FTimeUnit");
      // Converted through milliseconds to hours: 30 in a unit of 60,000 ms adds 30 * 60,000 /
      // 3,600,000 = 0.5.
      days[static_cast<size_t>(at)].load +=
          time * static_cast<double>(TimeUnitMilliseconds(unit.is_null() ? "" : unit.ToText())) /
          kHour;
    }
    if (bFound) load = std::move(days);
    return true;
  });
}

}  // namespace orvo
