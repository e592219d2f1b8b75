// Several threads calling both classes at once on one database file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orvo/brix.h"
#include "orvo/service.h"
#include "platform/host/activation.h"
#include "service/fixture.h"

namespace orvo {
namespace {

// Eight threads each repeat a list call, a work-centre lookup and a priority update fifteen times
// on one file. Each thread writes only its own line, 100 + t, so the final priorities are known
// however the threads interleave.
TEST(ServiceConcurrency, ReadersAndWritersOnOneFile) {
  RegisterOrvoMWBPriority();
  testing::ErpFile db("concurrent");
  constexpr int kThreads = 8, kRounds = 15;
  db.Insert("icmo", {{"FInterID", 1},
                     {"FBillNo", "MO-1"},
                     {"FStatus", 1},
                     {"FSuspend", 0},
                     {"FItemID", 1},
                     {"FUnitID", 1}});
  db.Insert(
      "SHWorkBill",
      {{"FInterID", 1}, {"FICMOInterID", 1}, {"FDate", Variant(DateTime::FromCivil(2026, 12, 1))}});
  db.Insert("t_WorkCenter",
            {{"FItemID", 1}, {"FNumber", "WC01"}, {"FName", "中心"}, {"FDeleted", 0}});
  // Every line hangs on the same order and bill and starts on 2026-12-18, the day the threads ask
  // for. The list must therefore hold all eight at any moment: the updates change FPriority alone,
  // which does not decide whether a line is listed.
  for (int t = 0; t < kThreads; ++t)
    db.Insert("SHWorkBillEntry", {{"FWBInterID", 100 + t},
                                  {"FInterID", 1},
                                  {"FStatus", 1},
                                  {"FWorkBillNO", "WB-" + std::to_string(t)},
                                  {"FOperSN", 10},
                                  {"FOperID", 1},
                                  {"FPlanEndDate", Variant(DateTime::FromCivil(2026, 12, 19))},
                                  {"FPlanStartDate", Variant(DateTime::FromCivil(2026, 12, 18, 8))},
                                  {"FAuxQtyPlan", Variant(*Decimal::Parse("10"))},
                                  {"FAuxQtyFinish", Variant(*Decimal::Parse("0"))},
                                  {"FWorkQty", Variant(*Decimal::Parse("5"))},
                                  {"FTimeSetup", Variant(*Decimal::Parse("1"))},
                                  {"FTimeRun", Variant(*Decimal::Parse("1"))},
                                  {"FPriority", 0},
                                  {"FWorkCenterID", 1}});
  const std::string dsn = db.Dsn("en");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; dsn and failures are shared by
    // reference and outlive the threads, which are joined before the test returns. Each thread
    // creates its own two objects.
    threads.emplace_back([&, t] {
      auto list = host::CreateInstance<PriorityList>(kPriorityListProgId);
      auto action = host::CreateInstance<PriorityAction>(kPriorityActionProgId);
      for (int round = 1; round <= kRounds; ++round) {
        std::string msg;
        auto filter = std::make_shared<brix::Dictionary>();
        filter->SetValue("FPlanStartDate", "2026-12-18");
        filter->SetValue("Method", -1);
        auto rs = std::dynamic_pointer_cast<Recordset>(list->GetWorkBill(dsn, filter, &msg));
        // The null test comes first so that a failed list call is counted rather than
        // dereferenced.
        if (!rs || rs->record_count() != kThreads) ++failures;
        if (!list->GetWorkCenter(dsn, "WC01", &msg)) ++failures;
        auto records = std::make_shared<brix::Vector>();
        records->Add(Variant(std::make_shared<brix::Dictionary>(
            std::initializer_list<std::pair<std::string, Variant>>{{"FPriority", round},
                                                                   {"FWBInterID", 100 + t}})));
        if (!action->UpdatePriority(dsn, records, &msg)) {
          ++failures;
          ADD_FAILURE() << msg;
        }
      }
    });
  }
  // After the joins every increment and every update is complete. Each line must then hold 15, the
  // last round's value, which shows that its thread's final update was not lost.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(db.Scalar("SELECT FPriority FROM SHWorkBillEntry WHERE FWBInterID = " +
                        std::to_string(100 + t))
                  .ToInt32(),
              kRounds);
}

}  // namespace
}  // namespace orvo
