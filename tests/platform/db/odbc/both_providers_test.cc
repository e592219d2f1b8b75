// The priority service on the same demo database through the embedded provider and through
// ODBC (unixODBC and the SQLite ODBC driver, with the T-SQL dialect and its extension module):
// every answer must be the same, column types and values alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "orvo/brix.h"
#include "orvo/priority_change.h"
#include "orvo/service.h"
#include "orvo/suggest.h"
#include "platform/db/connection.h"
#include "platform/db/sqlite/sqlite_provider.h"
#include "platform/db/temp_files.h"
#include "platform/host/activation.h"
#include "schema/generator.h"

namespace orvo {
namespace {

const DateTime kDay = DateTime::FromCivil(2026, 12, 18);

std::string DsnFor(bool odbc, const std::string& path) {
  // The driver name goes unbraced: the property string's braced value ends at the first "}".
  const std::string cs = odbc ? "Provider=MSDASQL;Driver=SQLite3;Database=" + path
                              : "Provider=SQLite;Data Source=" + path;
  return "ConnectString={" + cs +
         "};DBMS Name=Microsoft SQL Server;DBMS Version=08.00.2039;Language=chs";
}

// Every field (name, type codes, precision, scale) and every value of two record sets.
void ExpectSameRecordsets(const ObjectRef& embedded_object, const ObjectRef& odbc_object,
                          const std::string& what) {
  auto a = std::dynamic_pointer_cast<Recordset>(embedded_object);
  auto b = std::dynamic_pointer_cast<Recordset>(odbc_object);
  ASSERT_TRUE(a && b) << what;
  ASSERT_EQ(a->field_count(), b->field_count()) << what;
  for (size_t i = 0; i < a->field_count(); ++i) {
    const FieldInfo &fa = a->field_info(i), &fb = b->field_info(i);
    EXPECT_EQ(fa.name, fb.name) << what;
    EXPECT_EQ(fa.type, fb.type) << what << " " << fa.name;
    EXPECT_EQ(fa.sql_type, fb.sql_type) << what << " " << fa.name;
    EXPECT_EQ(fa.precision, fb.precision) << what << " " << fa.name;
    EXPECT_EQ(fa.scale, fb.scale) << what << " " << fa.name;
  }
  ASSERT_EQ(a->record_count(), b->record_count()) << what;
  if (a->record_count() == 0) return;
  int64_t row = 0;
  for (a->MoveFirst(), b->MoveFirst(); !a->eof() && !b->eof(); a->MoveNext(), b->MoveNext()) {
    for (size_t i = 0; i < a->field_count(); ++i) {
      ASSERT_EQ(a->Value(i), b->Value(i))
          << what << " row " << row << " " << a->field_info(i).name << ": "
          << DebugString(a->Value(i)) << " vs " << DebugString(b->Value(i));
    }
    ++row;
  }
}

class BothProvidersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterOrvoMWBPriority();
    dir_ = new testing::TempDir();
    schema::GenerateOptions o;
    o.path = dir_->File("demo.db");
    o.lines = 800;
    schema::CreateErpDatabase(o);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Demo() { return dir_->File("demo.db"); }

  // A copy of the demo database for a test that writes.
  std::string CopyOfDemo(const std::string& name) {
    std::string path = dir_->File(name);
    std::filesystem::copy_file(Demo(), path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }

  auto List() { return host::CreateInstance<PriorityList>(kPriorityListProgId); }
  auto Action() { return host::CreateInstance<PriorityAction>(kPriorityActionProgId); }

  // The first column of a plain SQLite query on `path` (outside the library), every row.
  static std::vector<Variant> Column(const std::string& path, const std::string& sql) {
    db::Connection c;
    c.Open("Provider=PlainSQLite;Data Source=" + path);
    auto rs = c.Execute(sql);
    std::vector<Variant> out;
    for (; !rs->eof(); rs->MoveNext()) out.push_back(rs->Value(size_t{0}));
    return out;
  }

  static testing::TempDir* dir_;
  // The embedded engine without the T-SQL dialect, for the tests' own statements.
  db::ProviderRegistry::Override plain_{[](std::string_view p) { return p == "plainsqlite"; },
                                        std::make_shared<db::SqliteProvider>()};
};

testing::TempDir* BothProvidersTest::dir_ = nullptr;

TEST_F(BothProvidersTest, OdbcReallyRunsThroughTheDriver) {
  db::Connection c;
  c.Open("Provider=MSDASQL;Driver=SQLite3;Database=" + Demo());
  EXPECT_EQ(c.Property("Provider Name"), Variant("Orvo ODBC Provider"));
  EXPECT_NE(c.Property("Driver Name").ToText().find("sqlite"), std::string::npos);
}

TEST_F(BothProvidersTest, WorkBillsForEveryFilter) {
  // Filter values that the demo data holds.
  const std::vector<Variant> centres =
      Column(Demo(), "SELECT DISTINCT FWorkCenterID FROM SHWorkBillEntry ORDER BY 1 LIMIT 3");
  const Variant team = Column(Demo(),
                              "SELECT FTeamID FROM SHWorkBillEntry WHERE FTeamID > 0 "
                              "LIMIT 1")
                           .at(0);
  const Variant worker = Column(Demo(),
                                "SELECT FWorkerID FROM SHWorkBillEntry WHERE "
                                "FWorkerID > 0 LIMIT 1")
                             .at(0);
  const Variant device = Column(Demo(),
                                "SELECT FDeviceID FROM SHWorkBillEntry WHERE "
                                "FDeviceID > 0 LIMIT 1")
                             .at(0);
  struct Case {
    Variant centre;
    bool not_closed;
    int method;
    Variant team, worker, device;
    DateTime day;
  };
  std::vector<Case> cases;
  for (int method : {-1, 0, 1, 2, 7}) {
    cases.push_back({Variant(int32_t{0}), false, method, Variant(int32_t{0}), Variant(int32_t{0}),
                     Variant(int32_t{0}), kDay});
  }
  for (const Variant& c : centres) {
    cases.push_back(
        {c, true, 1, Variant(int32_t{0}), Variant(int32_t{0}), Variant(int32_t{0}), kDay});
  }
  cases.push_back(
      {Variant(int32_t{0}), true, 0, team, Variant(int32_t{0}), Variant(int32_t{0}), kDay});
  cases.push_back(
      {Variant(int32_t{0}), true, 2, Variant(int32_t{0}), worker, Variant(int32_t{0}), kDay});
  cases.push_back({Variant(int32_t{0}), false, -1, Variant(int32_t{0}), Variant(int32_t{0}), device,
                   DateTime::FromCivil(2026, 12, 20)});
  cases.push_back({Variant(int32_t{0}), false, -1, Variant(int32_t{0}), Variant(int32_t{0}),
                   Variant(int32_t{0}), DateTime::FromCivil(2030, 1, 1)});  // no rows
  int64_t rows = 0;
  auto list = List();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto filter = std::make_shared<brix::Dictionary>();
    filter->SetValue("FWorkCenterID", c.centre);
    filter->SetValue("FPlanStartDate", Variant(c.day));
    filter->SetValue("NotCloseBill", c.not_closed);
    filter->SetValue("Method", c.method);
    filter->SetValue("TeamID", c.team);
    filter->SetValue("EmpID", c.worker);
    filter->SetValue("DeviceID", c.device);
    std::string msg_a, msg_b;
    ObjectRef a = list->GetWorkBill(DsnFor(false, Demo()), filter, &msg_a);
    ObjectRef b = list->GetWorkBill(DsnFor(true, Demo()), filter, &msg_b);
    ASSERT_NE(a, nullptr) << msg_a;
    ASSERT_NE(b, nullptr) << msg_b;
    ExpectSameRecordsets(a, b, "work bills, case " + std::to_string(i));
    rows += std::dynamic_pointer_cast<Recordset>(a)->record_count();
  }
  EXPECT_GT(rows, 0);  // the cases reach rows, not only empty answers
}

TEST_F(BothProvidersTest, WorkCentresGroupsAndTeams) {
  auto list = List();
  const std::vector<Variant> numbers =
      Column(Demo(), "SELECT FNumber FROM t_WorkCenter ORDER BY FItemID LIMIT 2");
  for (const std::string& number :
       {std::string(""), numbers.at(0).ToText(), std::string("nope'")}) {
    std::string m1, m2;
    ExpectSameRecordsets(list->GetWorkCenter(DsnFor(false, Demo()), number, &m1),
                         list->GetWorkCenter(DsnFor(true, Demo()), number, &m2),
                         "work centres " + number);
    ExpectSameRecordsets(list->GetWorkCenterGroup(DsnFor(false, Demo()), number, &m1),
                         list->GetWorkCenterGroup(DsnFor(true, Demo()), number, &m2),
                         "work-centre groups " + number);
  }
  std::string m1, m2;
  auto a =
      std::dynamic_pointer_cast<brix::Dictionary>(list->GetTeamInfo(DsnFor(false, Demo()), &m1));
  auto b =
      std::dynamic_pointer_cast<brix::Dictionary>(list->GetTeamInfo(DsnFor(true, Demo()), &m2));
  ASSERT_TRUE(a && b) << m1 << m2;
  EXPECT_EQ(a->Keys(), b->Keys());
  ExpectSameRecordsets(a->Value("Team").ToObject(), b->Value("Team").ToObject(), "teams");
  ExpectSameRecordsets(a->Value("Emp").ToObject(), b->Value("Emp").ToObject(), "employees");

  DateTime d1, d2;
  EXPECT_TRUE(list->GetServerDate(DsnFor(false, Demo()), d1, &m1)) << m1;
  EXPECT_TRUE(list->GetServerDate(DsnFor(true, Demo()), d2, &m2)) << m2;
  EXPECT_LT(std::abs(d1.ToSerial() - d2.ToSerial()), 1.0 / 24);
}

// The lines of a save that a view shows are the list's lines of that view, on both providers.
TEST_F(BothProvidersTest, ShownLinesAreTheListsLines) {
  const std::vector<Variant> centres =
      Column(Demo(), "SELECT DISTINCT FWorkCenterID FROM SHWorkBillEntry ORDER BY 1 LIMIT 2");
  std::vector<int32_t> all;
  for (const Variant& id : Column(Demo(), "SELECT FWBInterID FROM SHWorkBillEntry ORDER BY 1")) {
    all.push_back(id.ToInt32());
  }
  const DateTime day = DateTime::FromCivil(2026, 12, 18);
  auto change = host::CreateInstance<PriorityChange>(kPriorityChangeProgId);
  for (const Variant& centre : centres) {
    for (bool not_closed : {false, true}) {
      SCOPED_TRACE(DebugString(centre) + (not_closed ? " with earlier days" : ""));
      auto filter = std::make_shared<brix::Dictionary>();
      filter->SetValue("FWorkCenterID", centre);
      filter->SetValue("FPlanStartDate", Variant(day));
      filter->SetValue("NotCloseBill", not_closed);
      filter->SetValue("Method", -1);
      filter->SetValue("TeamID", int32_t{0});
      filter->SetValue("EmpID", int32_t{0});
      filter->SetValue("DeviceID", int32_t{0});
      std::string msg;
      auto rows = std::dynamic_pointer_cast<Recordset>(
          List()->GetWorkBill(DsnFor(false, Demo()), filter, &msg));
      ASSERT_TRUE(rows) << msg;
      std::vector<int32_t> listed;
      for (; !rows->eof(); rows->MoveNext()) listed.push_back(rows->Value("FWBInterID").ToInt32());
      std::sort(listed.begin(), listed.end());
      EXPECT_FALSE(listed.empty());
      const WorkBillView view{day, centre.ToInt32(), not_closed, 0, 0, 0};
      for (bool odbc : {false, true}) {
        std::vector<int32_t> shown;
        ASSERT_TRUE(change->GetShownLines(DsnFor(odbc, Demo()), view, all, shown, &msg)) << msg;
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, listed) << (odbc ? "ODBC" : "embedded");
      }
    }
  }
}

// The load of a centre's days is the list's remaining times of those days, in hours, on both
// providers; a centre that does not exist is reported as such.
TEST_F(BothProvidersTest, WorkCenterLoadSumsTheListsDays) {
  const std::vector<Variant> centres =
      Column(Demo(), "SELECT DISTINCT FWorkCenterID FROM SHWorkBillEntry ORDER BY 1 LIMIT 3");
  const DateTime first = DateTime::FromCivil(2026, 12, 15);
  auto list = List();
  double total = 0;
  for (const Variant& centre : centres) {
    SCOPED_TRACE(DebugString(centre));
    std::vector<WorkCenterDayLoad> a, b;
    bool found_a = false, found_b = false;
    std::string msg_a, msg_b;
    ASSERT_TRUE(list->GetWorkCenterLoad(DsnFor(false, Demo()), centre.ToInt32(), first, 14, a,
                                        found_a, &msg_a))
        << msg_a;
    ASSERT_TRUE(list->GetWorkCenterLoad(DsnFor(true, Demo()), centre.ToInt32(), first, 14, b,
                                        found_b, &msg_b))
        << msg_b;
    ASSERT_TRUE(found_a && found_b);
    ASSERT_EQ(a.size(), 14u);
    ASSERT_EQ(b.size(), 14u);
    for (size_t i = 0; i < a.size(); ++i) {
      SCOPED_TRACE(a[i].date.ToDateString());
      EXPECT_EQ(a[i].date, DateTime::FromSerial(first.day_serial() + static_cast<double>(i)));
      EXPECT_EQ(a[i].date, b[i].date);
      EXPECT_DOUBLE_EQ(a[i].load, b[i].load);
      EXPECT_DOUBLE_EQ(a[i].capacity, b[i].capacity);
      EXPECT_GT(a[i].capacity, 0);

      // The same day from the list: its rows' remaining times in their units.
      auto filter = std::make_shared<brix::Dictionary>();
      filter->SetValue("FWorkCenterID", centre);
      filter->SetValue("FPlanStartDate", Variant(a[i].date));
      filter->SetValue("NotCloseBill", false);
      filter->SetValue("Method", -1);
      filter->SetValue("TeamID", int32_t{0});
      filter->SetValue("EmpID", int32_t{0});
      filter->SetValue("DeviceID", int32_t{0});
      std::string msg;
      auto rows = std::dynamic_pointer_cast<Recordset>(
          list->GetWorkBill(DsnFor(false, Demo()), filter, &msg));
      ASSERT_TRUE(rows) << msg;
      double hours = 0;
      for (; !rows->eof(); rows->MoveNext()) {
        const Variant& unit = rows->Value("FTimeUnit");
        hours += std::max(0.0, rows->Value("FRemainTime").ToDouble()) *
                 static_cast<double>(TimeUnitMilliseconds(unit.is_null() ? "" : unit.ToText())) /
                 3'600'000;
      }
      EXPECT_NEAR(a[i].load, hours, 1e-9);
      total += hours;
    }
  }
  EXPECT_GT(total, 0);  // the days reach lines

  std::vector<WorkCenterDayLoad> none;
  bool found = true;
  std::string msg;
  EXPECT_TRUE(list->GetWorkCenterLoad(DsnFor(true, Demo()), 999999, first, 14, none, found, &msg))
      << msg;
  EXPECT_FALSE(found);
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(list->GetWorkCenterLoad(DsnFor(false, Demo()), 1, first, 0, none, found, &msg));
  EXPECT_NE(msg.find("天数必须在 1 到 366 之间"), std::string::npos) << msg;
}

TEST_F(BothProvidersTest, DevicesAreTheSameThroughEither) {
  auto change = host::CreateInstance<PriorityChange>(kPriorityChangeProgId);
  std::vector<Device> a, b;
  std::string m1, m2;
  ASSERT_TRUE(change->GetDevices(DsnFor(false, Demo()), a, &m1)) << m1;
  ASSERT_TRUE(change->GetDevices(DsnFor(true, Demo()), b, &m2)) << m2;
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].FInterID, b[i].FInterID);
    EXPECT_EQ(a[i].FNumber, b[i].FNumber);
    EXPECT_EQ(a[i].FName, b[i].FName);
    EXPECT_EQ(a[i].FWorkCenterID, b[i].FWorkCenterID);
  }
  EXPECT_EQ(Column(Demo(), "SELECT COUNT(*) FROM t_Resource WHERE FDeleted = 0").at(0).ToInt32(),
            static_cast<int32_t>(a.size()));
}

std::shared_ptr<brix::Vector> Priorities(const std::vector<Variant>& ids) {
  auto records = std::make_shared<brix::Vector>();
  int32_t priority = 900;
  for (const Variant& id : ids) {
    records->Add(Variant(
        std::make_shared<brix::Dictionary>(std::initializer_list<std::pair<std::string, Variant>>{
            {"FWBInterID", id}, {"FPriority", Variant(priority--)}})));
  }
  return records;
}

TEST_F(BothProvidersTest, PriorityUpdateWritesTheSameRows) {
  const std::string a = CopyOfDemo("update_a.db"), b = CopyOfDemo("update_b.db");
  const std::vector<Variant> ids =
      Column(Demo(), "SELECT FWBInterID FROM SHWorkBillEntry ORDER BY FWBInterID LIMIT 60");
  auto action = Action();
  std::string m1, m2;
  EXPECT_TRUE(action->UpdatePriority(DsnFor(false, a), Priorities(ids), &m1)) << m1;
  EXPECT_TRUE(action->UpdatePriority(DsnFor(true, b), Priorities(ids), &m2)) << m2;
  const std::string sql = "SELECT FWBInterID || ':' || FPriority FROM SHWorkBillEntry ORDER BY 1";
  const std::vector<Variant> after_a = Column(a, sql), after_b = Column(b, sql);
  EXPECT_EQ(after_a, after_b);
  EXPECT_EQ(Column(b, "SELECT FPriority FROM SHWorkBillEntry WHERE FWBInterID = " + ids[0].ToText())
                .at(0)
                .ToInt32(),
            900);
}

// The fifth record's statement fails inside the update batch (a trigger refuses it): the call
// fails on both providers with the database's message, and the host's transaction takes back
// the four statements that had run.
TEST_F(BothProvidersTest, FailureInALaterStatementOfTheUpdateBatch) {
  const std::vector<Variant> ids =
      Column(Demo(), "SELECT FWBInterID FROM SHWorkBillEntry ORDER BY FWBInterID LIMIT 8");
  for (bool odbc : {false, true}) {
    const std::string path = CopyOfDemo(odbc ? "refuse_odbc.db" : "refuse_embedded.db");
    {
      db::Connection c;
      c.Open("Provider=PlainSQLite;Data Source=" + path);
      c.Execute(
          "CREATE TRIGGER refuse_fifth BEFORE UPDATE ON SHWorkBillEntry WHEN OLD.FWBInterID = " +
          ids[4].ToText() + " BEGIN SELECT RAISE(ABORT, 'fifth line refused'); END");
    }
    const std::string sql =
        "SELECT FPriority FROM SHWorkBillEntry WHERE FWBInterID <= " + ids[7].ToText() +
        " ORDER BY FWBInterID";
    const std::vector<Variant> before = Column(path, sql);
    std::string msg;
    EXPECT_FALSE(Action()->UpdatePriority(DsnFor(odbc, path), Priorities(ids), &msg));
    EXPECT_NE(msg.find("fifth line refused"), std::string::npos) << msg;
    EXPECT_EQ(Column(path, sql), before) << (odbc ? "odbc" : "embedded");
  }
}

}  // namespace
}  // namespace orvo

namespace orvo {
namespace {

// The read side of the service against a real SQL Server with the ERP database, when
// ORVO_TEST_SQLSERVER names one (an OLE DB connection string without "}", since the property
// string braces it). Nothing is written.
class RealSqlServerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* cs = std::getenv("ORVO_TEST_SQLSERVER");
    if (cs == nullptr || *cs == '\0') {
      GTEST_SKIP() << "ORVO_TEST_SQLSERVER names no SQL Server with the ERP database";
    }
    RegisterOrvoMWBPriority();
    dsn_ = std::string("ConnectString={") + cs +
           "};DBMS Name=Microsoft SQL Server;DBMS Version=08.00.2039;Language=chs";
  }
  std::string dsn_;
};

TEST_F(RealSqlServerServiceTest, ReadSideAnswers) {
  auto list = host::CreateInstance<PriorityList>(kPriorityListProgId);
  std::string msg;
  DateTime now;
  EXPECT_TRUE(list->GetServerDate(dsn_, now, &msg)) << msg;
  EXPECT_NE(list->GetWorkCenter(dsn_, "", &msg), nullptr) << msg;
  EXPECT_NE(list->GetWorkCenterGroup(dsn_, "", &msg), nullptr) << msg;
  EXPECT_NE(list->GetTeamInfo(dsn_, &msg), nullptr) << msg;
  auto filter = std::make_shared<brix::Dictionary>();
  filter->SetValue("FWorkCenterID", int32_t{0});
  filter->SetValue("FPlanStartDate", Variant(now.DateOnly()));
  filter->SetValue("NotCloseBill", true);
  filter->SetValue("Method", int32_t{1});
  filter->SetValue("TeamID", int32_t{0});
  filter->SetValue("EmpID", int32_t{0});
  filter->SetValue("DeviceID", int32_t{0});
  EXPECT_NE(list->GetWorkBill(dsn_, filter, &msg), nullptr) << msg;
}

}  // namespace
}  // namespace orvo

namespace orvo {
namespace {

// A SQL Server that refuses the connection, seen from the service: the call answers none, and
// sMsg holds the method's message and the driver's, never the password.
TEST(SqlServerThroughTheService, RefusedServerIsReportedInMsg) {
  RegisterOrvoMWBPriority();
  const std::string dsn =
      "ConnectString={Provider=SQLOLEDB.1;Data Source=127.0.0.1,1;Initial Catalog=ERP;"
      "User ID=orvo;Password=s3cret-value;Connect Timeout=2};DBMS Name=Microsoft SQL Server;"
      "DBMS Version=08.00.2039;Language=chs";
  auto list = host::CreateInstance<PriorityList>(kPriorityListProgId);
  std::string msg;
  EXPECT_EQ(list->GetWorkCenter(dsn, "", &msg), nullptr);
  EXPECT_EQ(msg.rfind("取得工作中心错误,原因:", 0), 0u) << msg;
  EXPECT_NE(msg.find("FreeTDS"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("s3cret-value"), std::string::npos);
}

}  // namespace
}  // namespace orvo
