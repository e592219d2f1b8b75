// Transaction data of the demo database: manufacturing orders, their work bills and routed
// lines around the chosen date; and the two catalogs.
#include <algorithm>
#include <stdexcept>

#include "schema/demo_data.h"
#include "schema/demo_vocabulary.h"

namespace orvo::schema {
namespace {

constexpr int64_t kMinute = 60000;
constexpr int64_t kDay = 86400000;

std::string Pad(int64_t n, int width) {
  std::string s = std::to_string(n);
  return std::string(width > static_cast<int>(s.size()) ? width - s.size() : 0, '0') + s;
}

// The plant works three shifts; a line planned for a shift starts when the shift does.
constexpr int64_t kShiftStarts[] = {6 * 60 * kMinute, 14 * 60 * kMinute, 22 * 60 * kMinute};

// The first shift start at or after `at` (milliseconds since the day serial 0).
int64_t NextShiftStart(int64_t at) {
  const int64_t day = at / kDay * kDay;
  for (int64_t shift : kShiftStarts)
    if (day + shift >= at) return day + shift;
  return day + kDay + kShiftStarts[0];
}

// A start time of day: half of the work bills start with a shift (so that lines of a day share
// their planned start and the second sort key decides), most others in working hours on the
// minute, now and then just before or just after midnight, where a day's boundary is easy to
// get wrong.
int64_t TimeOfDay(Rng& rng) {
  const int64_t roll = rng.Between(0, 39);
  switch (roll) {
    case 0:
      return kDay - 3;  // 23:59:59.997, the last datetime of the day
    case 1:
      return 0;  // 00:00:00.000
    case 2:
      return 3;  // 00:00:00.003
    case 3:
      return kDay - kMinute;  // 23:59:00
    default:
      if (roll < 24) return kShiftStarts[roll % 3];
      return rng.Between(7 * 60, 22 * 60) * kMinute;
  }
}

}  // namespace

void WriteOrders(sqlite3* db, Rng& rng, const Masters& m, const GenerateOptions& options,
                 GenerateSummary& summary) {
  Inserter orders(db, "icmo",
                  {"FInterID", "FBillNo", "FItemID", "FUnitID", "FStatus", "FSuspend", "FDate",
                   "FQty", "FAuxQty", "FCommitQty", "FPlanCommitDate", "FPlanFinishDate",
                   "FWorkShop", "FBillerID", "FCheckDate", "FCloseDate"},
                  summary);
  Inserter bills(db, "SHWorkBill",
                 {"FInterID", "FBillNo", "FICMOInterID", "FDate", "FItemID", "FQty", "FStatus",
                  "FBillerID", "FCheckDate"},
                 summary);
  Inserter lines(db, "SHWorkBillEntry",
                 {"FWBInterID",   "FInterID",      "FEntryID",    "FWorkBillNO",   "FOperSN",
                  "FOperID",      "FWorkCenterID", "FTeamID",     "FWorkerID",     "FDeviceID",
                  "FStatus",      "FPriority",     "FAuxQtyPlan", "FAuxQtyRecive", "FAuxQtyFinish",
                  "FWorkQty",     "FTimeUnit",     "FTimeSetup",  "FTimeRun",      "FPlanStartDate",
                  "FPlanEndDate", "FActStartDate", "FActEndDate"},
                 summary);

  const int32_t today = options.date.day_serial();
  const int spread = options.spread_days;
  const int64_t total = options.lines;
  int64_t written = 0;
  int32_t order_id = 0, bill_id = 0, line_id = 0;
  static const int64_t kBatchSizes[] = {1, 2, 5, 10, 20, 50};

  while (written < total) {
    // The order.
    ++order_id;
    const Masters::Item& item = m.items[static_cast<size_t>(rng.Between(0, m.items.size() - 1))];
    const std::vector<int32_t>& units = m.order_units.at(item.unit);
    const int32_t unit = units[static_cast<size_t>(rng.Between(0, units.size() - 1))];
    // Quantities in thousandths; whole numbers unless the item counts decimals.
    const int64_t plan = item.qty_decimal > 0
                             ? rng.Between(5000, 800000) / 10 * 10
                             : rng.Between(1, 60) * (rng.Percent(40) ? 10 : 1) * 1000;
    const int32_t order_day = today + static_cast<int32_t>(rng.Between(-spread - 15, spread - 2));
    int16_t order_status;
    const int64_t roll = rng.Between(0, 99);
    order_status = roll < 45 ? 1 : roll < 85 ? 2 : roll < 95 ? 3 : 0;  // 3 closed, 0 planned
    const int16_t suspended = rng.Percent(4) ? 1 : 0;
    const std::string bill_no = "WORK" + Pad(order_id, 6);
    const int32_t biller = m.billers[static_cast<size_t>(rng.Between(0, m.billers.size() - 1))];
    orders.Row({order_id, bill_no, item.id, unit, order_status, suspended,
                At(order_day, rng.Between(8 * 60, 17 * 60) * kMinute), Qty(plan), Qty(plan),
                Qty(order_status == 3 ? plan : 0), At(order_day + spread, 0),
                At(order_day + spread + 5, 0), static_cast<int32_t>(rng.Between(1, 6)), biller,
                order_status == 0 ? Variant::Null() : Variant(At(order_day, 17 * 3600000)),
                order_status == 3 ? Variant(At(today - 1, 18 * 3600000)) : Variant::Null()});

    // One work bill, now and then two that split the order.
    const int bill_count = rng.Percent(15) ? 2 : 1;
    for (int b = 0; b < bill_count && written < total; ++b) {
      ++bill_id;
      const int64_t bill_qty = bill_count == 1 ? plan : (b == 0 ? plan / 2 : plan - plan / 2);
      const int32_t start_day = today + static_cast<int32_t>(rng.Between(-spread, spread));
      const int64_t bill_time = TimeOfDay(rng);
      const std::string work_bill_no = "GX" + Pad(bill_id, 7);
      bills.Row({bill_id, work_bill_no, order_id, At(std::max(order_day, start_day - 3), bill_time),
                 item.id, Qty(bill_qty), static_cast<int16_t>(order_status == 3 ? 3 : 1), biller,
                 At(std::max(order_day, start_day - 3), 17 * 3600000)});

      // Its routing: three to seven operations, one after the other.
      const int64_t ops = std::min<int64_t>(rng.Between(3, 7), total - written);
      int64_t start = static_cast<int64_t>(start_day) * kDay + bill_time;
      int64_t received = bill_qty;
      const size_t first_op = static_cast<size_t>(rng.Between(0, m.operations.size() - 1));
      for (int64_t k = 0; k < ops; ++k) {
        ++line_id;
        const Masters::WorkCenter& wc =
            m.work_centers[static_cast<size_t>(rng.Between(0, m.work_centers.size() - 1))];
        const int32_t team =
            !wc.teams.empty() && rng.Percent(85)
                ? wc.teams[static_cast<size_t>(rng.Between(0, wc.teams.size() - 1))]
                : 0;
        int32_t worker = 0;
        if (team != 0 && rng.Percent(55)) {
          const auto& members = m.team_members.at(team);
          worker = members[static_cast<size_t>(rng.Between(0, members.size() - 1))];
        }
        const int32_t device =
            !wc.devices.empty() && rng.Percent(45)
                ? wc.devices[static_cast<size_t>(rng.Between(0, wc.devices.size() - 1))]
                : 0;
        const int64_t work_qty_raw = kBatchSizes[rng.Between(0, 5)] * 1000;
        const int64_t work_qty =
            rng.Percent(10) ? 0 : std::min(work_qty_raw, std::max<int64_t>(bill_qty, 1000));
        const bool in_hours = rng.Percent(20);
        const int64_t setup =
            in_hours ? rng.Between(0, 20) * 50 : rng.Between(0, 60) * 1000;  // thousandths
        const int64_t batches = work_qty == 0 ? bill_qty / 1000 + 1 : bill_qty / work_qty + 1;
        // A line's whole work takes from half an hour to most of a shift: the run time of one
        // batch follows from it (thousandths of the time unit, at least one).
        const int64_t unit_minutes = in_hours ? 60 : 1;
        const int64_t work = rng.Between(30, 540) * 1000 / unit_minutes;
        const int64_t run = std::max<int64_t>(1, (work - std::min(work, setup)) / batches);
        // The plan gives it some slack or too little, so that laid end to end some lines of a
        // work centre end in time and others late.
        const int64_t minutes =
            (setup + run * batches) * unit_minutes / 1000 * rng.Between(70, 160) / 100 + 30;
        const int64_t end = start + std::min<int64_t>(minutes, 3 * 24 * 60) * kMinute;
        const int32_t line_day = static_cast<int32_t>(start / kDay);

        // Progress: earlier days are mostly done or overdue, today's are under way, later ones
        // have not begun. A few lines report more finished than planned.
        int64_t finish = 0;
        int16_t status = 1;
        if (line_day < today) {
          const int64_t r = rng.Between(0, 99);
          if (r < 30)
            finish = received;
          else if (r < 36)
            finish = bill_qty + rng.Between(1, 5) * 1000;
          else
            finish = received * rng.Between(0, 9) / 10 / 1000 * 1000;
          if (r < 30 && rng.Percent(60)) status = 3;
        } else if (line_day == today) {
          const int64_t r = rng.Between(0, 99);
          if (r < 4)
            finish = bill_qty + 1000;
          else
            finish = received * rng.Between(0, 7) / 10 / 1000 * 1000;
        } else if (rng.Percent(20)) {
          status = 0;  // planned, not yet released
        }
        if (order_status == 3) status = 3;
        const bool started = finish > 0;
        lines.Row(
            {line_id,
             bill_id,
             static_cast<int32_t>(k + 1),
             work_bill_no,
             static_cast<int32_t>((k + 1) * 10),
             m.operations[(first_op + static_cast<size_t>(k)) % m.operations.size()],
             wc.id,
             team,
             worker,
             device,
             status,
             static_cast<int32_t>(rng.Percent(25) ? 0 : rng.Between(1, 20)),
             Qty(bill_qty),
             Qty(received),
             Qty(finish),
             Qty(work_qty),
             in_hours ? m.hour_unit : m.minute_unit,
             Qty(setup),
             Qty(run),
             At(0, start),
             At(0, end),
             started ? Variant(At(0, start + rng.Between(-30, 90) * kMinute)) : Variant::Null(),
             started && finish >= bill_qty ? Variant(At(0, end + rng.Between(-60, 240) * kMinute))
                                           : Variant::Null()});
        received = std::min(finish, bill_qty);
        // The next operation follows after a short wait, or waits for the next shift.
        start = rng.Percent(50) ? NextShiftStart(end) : end + rng.Between(0, 8) * 15 * kMinute;
        ++written;
        if (options.progress && written % 10000 == 0) options.progress(written, total);
      }
    }
  }
}

void WriteCatalogs(sqlite3* db, GenerateSummary& summary) {
  const Vocabulary& v = DemoVocabulary();
  Inserter procs(db, "t_SupportedProc", {"FProcName", "FDescription"}, summary);
  for (const auto& p : v.Records("procedure")) procs.Row({p.at(0), p.at(1)});

  Inserter types(db, "t_DataTypeInfo",
                 {"FDataType", "FTypeName", "FMaxPrecision", "FMinScale", "FMaxScale",
                  "FActualType", "FActualSize", "FBindType", "FDescription"},
                 summary);
  auto number = [](const std::string& field) {
    return field == "-" ? Variant::Null() : Variant(static_cast<int32_t>(std::stol(field)));
  };
  for (const auto& t : v.Records("datatype")) {
    if (t.size() != 9) throw std::logic_error("demo data: a data type needs nine fields");
    types.Row({number(t[0]), t[1], number(t[2]), number(t[3]), number(t[4]), number(t[5]),
               number(t[6]), number(t[7]), t[8]});
  }
}

}  // namespace orvo::schema
