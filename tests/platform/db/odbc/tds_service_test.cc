// The priority service against the scripted TDS server, through the ODBC provider and the FreeTDS
// driver on loopback: what each method sends, what it makes of the answers, and how it reports
// a failure of the server.
#include <gtest/gtest.h>

#include "orvo/brix.h"
#include "orvo/priority_change.h"
#include "orvo/service.h"
#include "platform/host/activation.h"
#include "support/golden.h"
#include "support/tds_server.h"

namespace orvo {
namespace {

namespace tds = orvo::testing::tds;
const DateTime kDay = DateTime::FromCivil(2026, 12, 18);

class TdsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterOrvoMWBPriority(); }

  std::string Dsn(const std::string& language = "chs") const {
    return "ConnectString={" + server_.ConnectionString() +
           "};DBMS Name=Microsoft SQL Server;DBMS Version=08.00.2039;Language=" + language;
  }
  std::shared_ptr<brix::Dictionary> Filter(int centre = 0, bool not_closed = false,
                                           int method = -1) {
    auto f = std::make_shared<brix::Dictionary>();
    f->SetValue("FWorkCenterID", centre);
    f->SetValue("FPlanStartDate", Variant(kDay));
    f->SetValue("NotCloseBill", not_closed);
    f->SetValue("Method", method);
    f->SetValue("TeamID", 0);
    f->SetValue("EmpID", 0);
    f->SetValue("DeviceID", 0);
    return f;
  }
  void Dump() {
    for (const auto& r : server_.requests()) {
      std::cerr << r.connection << " " << r.kind << " tx=" << r.transaction << " [" << r.text
                << "]";
      for (auto& p : r.parameters) std::cerr << " {" << p << "}";
      std::cerr << "\n";
    }
  }
  tds::Server server_;
};

TEST_F(TdsServiceTest, Probe) {
  auto list = host::CreateInstance<PriorityList>(kPriorityListProgId);
  std::string msg;
  ObjectRef rs = list->GetWorkBill(Dsn(), Filter(), &msg);
  std::cerr << "msg=" << msg << "\n";
  Dump();
  server_.ClearRecords();
  auto change = host::CreateInstance<PriorityChange>(kPriorityChangeProgId);
  PriorityChangeResult result;
  bool ok = change.Call([&](PriorityChange& c) {
    return c.ChangePriorities(Dsn(), {{101, 5}, {102, 2}}, "planner", false, result, &msg);
  });
  std::cerr << "ok=" << ok << " msg=" << msg << "\n";
  Dump();
}

}  // namespace
}  // namespace orvo
