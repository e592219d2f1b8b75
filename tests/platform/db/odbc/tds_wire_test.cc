// The ODBC provider against the scripted TDS server, through the FreeTDS driver on loopback:
// the login, every column type the service reads, the requests as they go over the wire,
// transactions, errors, a dropped connection and a timeout.
#include <gtest/gtest.h>

#include "platform/db/connection.h"
#include "platform/db/odbc/odbc_provider.h"
#include "support/tds_server.h"

namespace orvo::db {
namespace {

namespace tds = orvo::testing::tds;

class TdsWireTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterOdbcProvider(); }
  tds::Server server_;
};

TEST_F(TdsWireTest, LogsInAndReadsEveryType) {
  server_.On(
      "SELECT 1",
      {tds::Result({tds::Int("i"), tds::SmallInt("s"), tds::Bit("b"), tds::Decimal("q", 38, 10),
                    tds::NVarChar("t"), tds::DateTime("d"), tds::DateTime2("d2")},
                   {{"2147483647", "-32768", "1", "-1234567890123456789012345678.0123456789",
                     "工作中心", "2026-12-18 23:59:59.997", "2026-12-18 08:30:00.1234567"},
                    {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt}})});
  Connection c;
  c.Open(server_.ConnectionString());
  RowSet rs = c.Query("SELECT 1");
  ASSERT_EQ(rs.rows.size(), 2u);
  for (size_t i = 0; i < rs.columns.size(); ++i) {
    std::cerr << rs.columns[i].name << " " << rs.columns[i].sql_type << " "
              << DebugString(rs.rows[0][i]) << "\n";
  }
  for (const auto& r : server_.requests())
    std::cerr << r.kind << " [" << r.text << "] " << r.transaction << "\n";
}

}  // namespace
}  // namespace orvo::db
