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

// Writes the orders one at a time, each with its work bills and each bill with its routed
// lines. Every step draws from the same random sequence, in a fixed order, so the order of the
// steps decides the data a seed gives.
class OrdersWriter {
 public:
  OrdersWriter(sqlite3* db, Rng& rng, const Masters& m, const GenerateOptions& options,
               GenerateSummary& summary)
      : rng_(rng),
        m_(m),
        options_(options),
        today_(options.date.day_serial()),
        spread_(options.spread_days),
        total_(options.lines),
        orders_(db, "icmo",
                {"FInterID", "FBillNo", "FItemID", "FUnitID", "FStatus", "FSuspend", "FDate",
                 "FQty", "FAuxQty", "FCommitQty", "FPlanCommitDate", "FPlanFinishDate", "FWorkShop",
                 "FBillerID", "FCheckDate", "FCloseDate"},
                summary),
        bills_(db, "SHWorkBill",
               {"FInterID", "FBillNo", "FICMOInterID", "FDate", "FItemID", "FQty", "FStatus",
                "FBillerID", "FCheckDate"},
               summary),
        lines_(db, "SHWorkBillEntry",
               {"FWBInterID",   "FInterID",      "FEntryID",    "FWorkBillNO",   "FOperSN",
                "FOperID",      "FWorkCenterID", "FTeamID",     "FWorkerID",     "FDeviceID",
                "FStatus",      "FPriority",     "FAuxQtyPlan", "FAuxQtyRecive", "FAuxQtyFinish",
                "FWorkQty",     "FTimeUnit",     "FTimeSetup",  "FTimeRun",      "FPlanStartDate",
                "FPlanEndDate", "FActStartDate", "FActEndDate"},
               summary) {}

  void Write() {
    while (written_ < total_) {
      const Order order = WriteOrder();
      // One work bill, now and then two that split the order.
      const int bill_count = rng_.Percent(15) ? 2 : 1;
      for (int b = 0; b < bill_count && written_ < total_; ++b) {
        const int64_t qty =
            bill_count == 1 ? order.plan : (b == 0 ? order.plan / 2 : order.plan - order.plan / 2);
        WriteBill(order, qty);
      }
    }
  }

 private:
  struct Order {
    int32_t id = 0;
    const Masters::Item* item = nullptr;
    int64_t plan = 0;  // thousandths
    int32_t day = 0;
    int16_t status = 0;  // 3 closed, 0 planned
    int32_t biller = 0;
  };
  struct Bill {
    int32_t id = 0;
    std::string number;
    int64_t qty = 0;  // thousandths
  };
  // Who and what does a line: a work centre, most often a team, now and then a worker of it
  // and a device of the centre.
  struct Assignment {
    const Masters::WorkCenter* center = nullptr;
    int32_t team = 0, worker = 0, device = 0;
  };
  // How long a line takes, in thousandths of its time unit, and when its plan ends.
  struct Timing {
    int64_t work_qty = 0;
    bool in_hours = false;
    int64_t setup = 0, run = 0;
    int64_t end = 0;  // milliseconds since the day serial 0
  };
  struct Progress {
    int64_t finish = 0;
    int16_t status = 1;
  };

  // The next manufacturing order.
  Order WriteOrder() {
    Order o;
    o.id = ++order_id_;
    o.item = &m_.items[static_cast<size_t>(rng_.Between(0, m_.items.size() - 1))];
    const std::vector<int32_t>& units = m_.order_units.at(o.item->unit);
    const int32_t unit = units[static_cast<size_t>(rng_.Between(0, units.size() - 1))];
    // Quantities in thousandths; whole numbers unless the item counts decimals.
    o.plan = o.item->qty_decimal > 0 ? rng_.Between(5000, 800000) / 10 * 10
                                     : rng_.Between(1, 60) * (rng_.Percent(40) ? 10 : 1) * 1000;
    o.day = today_ + static_cast<int32_t>(rng_.Between(-spread_ - 15, spread_ - 2));
    const int64_t roll = rng_.Between(0, 99);
    o.status = roll < 45 ? 1 : roll < 85 ? 2 : roll < 95 ? 3 : 0;
    const int16_t suspended = rng_.Percent(4) ? 1 : 0;
    const std::string bill_no = "WORK" + Pad(o.id, 6);
    o.biller = m_.billers[static_cast<size_t>(rng_.Between(0, m_.billers.size() - 1))];
    orders_.Row({o.id, bill_no, o.item->id, unit, o.status, suspended,
                 At(o.day, rng_.Between(8 * 60, 17 * 60) * kMinute), Qty(o.plan), Qty(o.plan),
                 Qty(o.status == 3 ? o.plan : 0), At(o.day + spread_, 0),
                 At(o.day + spread_ + 5, 0), static_cast<int32_t>(rng_.Between(1, 6)), o.biller,
                 o.status == 0 ? Variant::Null() : Variant(At(o.day, 17 * 3600000)),
                 o.status == 3 ? Variant(At(today_ - 1, 18 * 3600000)) : Variant::Null()});
    return o;
  }

  // A work bill of `order` for `qty`, and its routing: three to seven operations, one after
  // the other.
  void WriteBill(const Order& order, int64_t qty) {
    Bill bill;
    bill.id = ++bill_id_;
    bill.qty = qty;
    const int32_t start_day = today_ + static_cast<int32_t>(rng_.Between(-spread_, spread_));
    const int64_t bill_time = TimeOfDay(rng_);
    bill.number = "GX" + Pad(bill.id, 7);
    bills_.Row({bill.id, bill.number, order.id, At(std::max(order.day, start_day - 3), bill_time),
                order.item->id, Qty(qty), static_cast<int16_t>(order.status == 3 ? 3 : 1),
                order.biller, At(std::max(order.day, start_day - 3), 17 * 3600000)});

    const int64_t ops = std::min<int64_t>(rng_.Between(3, 7), total_ - written_);
    int64_t start = static_cast<int64_t>(start_day) * kDay + bill_time;
    int64_t received = qty;
    const size_t first_op = static_cast<size_t>(rng_.Between(0, m_.operations.size() - 1));
    for (int64_t k = 0; k < ops; ++k) {
      start = WriteLine(order, bill, k,
                        m_.operations[(first_op + static_cast<size_t>(k)) % m_.operations.size()],
                        start, received);
      ++written_;
      if (options_.progress && written_ % 10000 == 0) options_.progress(written_, total_);
    }
  }

  // The k-th line of `bill`, operation `operation`, planned to start at `start` with `received`
  // handed on by the line before. Returns the start of the next line; `received` becomes what
  // this line hands on.
  int64_t WriteLine(const Order& order, const Bill& bill, int64_t k, int32_t operation,
                    int64_t start, int64_t& received) {
    ++line_id_;
    const Assignment who = Assign();
    const Timing time = Plan(bill.qty, start);
    const int32_t line_day = static_cast<int32_t>(start / kDay);
    Progress done = Report(line_day, received, bill.qty);
    if (order.status == 3) done.status = 3;
    const bool started = done.finish > 0;
    lines_.Row({line_id_,
                bill.id,
                static_cast<int32_t>(k + 1),
                bill.number,
                static_cast<int32_t>((k + 1) * 10),
                operation,
                who.center->id,
                who.team,
                who.worker,
                who.device,
                done.status,
                static_cast<int32_t>(rng_.Percent(25) ? 0 : rng_.Between(1, 20)),
                Qty(bill.qty),
                Qty(received),
                Qty(done.finish),
                Qty(time.work_qty),
                time.in_hours ? m_.hour_unit : m_.minute_unit,
                Qty(time.setup),
                Qty(time.run),
                At(0, start),
                At(0, time.end),
                started ? Variant(At(0, start + rng_.Between(-30, 90) * kMinute)) : Variant::Null(),
                started && done.finish >= bill.qty
                    ? Variant(At(0, time.end + rng_.Between(-60, 240) * kMinute))
                    : Variant::Null()});
    received = std::min(done.finish, bill.qty);
    // The next operation follows after a short wait, or waits for the next shift.
    return rng_.Percent(50) ? NextShiftStart(time.end)
                            : time.end + rng_.Between(0, 8) * 15 * kMinute;
  }

  Assignment Assign() {
    Assignment a;
    a.center = &m_.work_centers[static_cast<size_t>(rng_.Between(0, m_.work_centers.size() - 1))];
    const Masters::WorkCenter& wc = *a.center;
    a.team = !wc.teams.empty() && rng_.Percent(85)
                 ? wc.teams[static_cast<size_t>(rng_.Between(0, wc.teams.size() - 1))]
                 : 0;
    if (a.team != 0 && rng_.Percent(55)) {
      const auto& members = m_.team_members.at(a.team);
      a.worker = members[static_cast<size_t>(rng_.Between(0, members.size() - 1))];
    }
    a.device = !wc.devices.empty() && rng_.Percent(45)
                   ? wc.devices[static_cast<size_t>(rng_.Between(0, wc.devices.size() - 1))]
                   : 0;
    return a;
  }

  Timing Plan(int64_t bill_qty, int64_t start) {
    static const int64_t kBatchSizes[] = {1, 2, 5, 10, 20, 50};
    Timing t;
    const int64_t work_qty_raw = kBatchSizes[rng_.Between(0, 5)] * 1000;
    t.work_qty = rng_.Percent(10) ? 0 : std::min(work_qty_raw, std::max<int64_t>(bill_qty, 1000));
    t.in_hours = rng_.Percent(20);
    t.setup = t.in_hours ? rng_.Between(0, 20) * 50 : rng_.Between(0, 60) * 1000;
    const int64_t batches = t.work_qty == 0 ? bill_qty / 1000 + 1 : bill_qty / t.work_qty + 1;
    // A line's whole work takes from half an hour to most of a shift: the run time of one
    // batch follows from it (thousandths of the time unit, at least one).
    const int64_t unit_minutes = t.in_hours ? 60 : 1;
    const int64_t work = rng_.Between(30, 540) * 1000 / unit_minutes;
    t.run = std::max<int64_t>(1, (work - std::min(work, t.setup)) / batches);
    // The plan gives it some slack or too little, so that laid end to end some lines of a
    // work centre end in time and others late.
    const int64_t minutes =
        (t.setup + t.run * batches) * unit_minutes / 1000 * rng_.Between(70, 160) / 100 + 30;
    t.end = start + std::min<int64_t>(minutes, 3 * 24 * 60) * kMinute;
    return t;
  }

  // Progress: earlier days are mostly done or overdue, today's are under way, later ones have
  // not begun. A few lines report more finished than planned.
  Progress Report(int32_t line_day, int64_t received, int64_t bill_qty) {
    Progress p;
    if (line_day < today_) {
      const int64_t r = rng_.Between(0, 99);
      if (r < 30) {
        p.finish = received;
      } else if (r < 36) {
        p.finish = bill_qty + rng_.Between(1, 5) * 1000;
      } else {
        p.finish = received * rng_.Between(0, 9) / 10 / 1000 * 1000;
      }
      if (r < 30 && rng_.Percent(60)) p.status = 3;
    } else if (line_day == today_) {
      const int64_t r = rng_.Between(0, 99);
      if (r < 4) {
        p.finish = bill_qty + 1000;
      } else {
        p.finish = received * rng_.Between(0, 7) / 10 / 1000 * 1000;
      }
    } else if (rng_.Percent(20)) {
      p.status = 0;  // planned, not yet released
    }
    return p;
  }

  Rng& rng_;
  const Masters& m_;
  const GenerateOptions& options_;
  const int32_t today_;
  const int spread_;
  const int64_t total_;
  Inserter orders_, bills_, lines_;
  int64_t written_ = 0;
  int32_t order_id_ = 0, bill_id_ = 0, line_id_ = 0;
};

}  // namespace

void WriteOrders(sqlite3* db, Rng& rng, const Masters& m, const GenerateOptions& options,
                 GenerateSummary& summary) {
  OrdersWriter(db, rng, m, options, summary).Write();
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
