// The scripted TDS server against a second client that nobody here wrote (the npm package
// tedious, tests/tds/): the same scripts as the FreeTDS cases, so the server speaks the protocol
// and not one driver's reading of it. Skipped where node or tests/tds/node_modules is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/tds_server.h"

namespace orvo::testing::tds {
namespace {

using nlohmann::json;

// Each test gets a fixture, and so a server, of its own. A test registers its rules with On first,
// because Run blocks until the client has exited; only then does it look at what the server
// recorded. The client's printed lines show what it understood, the recorded requests what it
// sent.
class TdsSecondClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::string(ORVO_SOURCE_DIR) + "/tests/tds";
    // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body, so Run is never
    // reached without the package.
    if (!std::filesystem::exists(dir_ + "/node_modules/tedious")) {
      GTEST_SKIP() << "tests/tds/node_modules is missing (scripts/install-deps runs npm ci there)";
    }
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  }
  // Runs the client's scenario; its lines as JSON, and its exit status.
  std::vector<json> Run(const std::string& scenario, int* status) {
    // A failed cd stops the chain with a non-zero status. Standard error joins the same pipe, so a
    // stack trace of the client ends up in the lines that a failing assertion prints.
    const std::string command = "cd '" + dir_ + "' && node client.js " + scenario + " " +
                                std::to_string(server_.port()) + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the shell and returns a wait status, not an exit code. A shell ended by a
    // signal gives -1, which no test takes for success.
    const int w = ::pclose(p);
    *status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    std::vector<json> lines;
    size_t at = 0;
    while (at < out.size()) {
      const size_t end = out.find('\n', at);
      // A count of npos takes the rest, so a last line without a newline is kept. For "a\n\nb" the
      // starts are 0, 2 and 3: "a", an empty line that is skipped, then "b".
      const std::string line = out.substr(at, end == std::string::npos ? end : end - at);
      at = end == std::string::npos ? out.size() : end + 1;
      if (line.empty()) continue;
      // With exceptions off, text that is not JSON gives a discarded value, which is kept below as
      // a "text" object. It still counts as a line, so stray output fails the tests' size checks
      // and is shown there.
      json j = json::parse(line, nullptr, false);
      lines.push_back(j.is_discarded() ? json{{"text", line}} : j);
    }
    return lines;
  }
  static std::string Show(const std::vector<json>& lines) {
    std::string s;
    for (const json& j : lines) s += j.dump() + "\n";
    return s;
  }

  std::string dir_;
  Server server_;
};

TEST_F(TdsSecondClientTest, EveryTypeInABatchAndInAParameterisedStatement) {
  // The first row holds edge values, such as the lowest int and a decimal of 38 digits; the second
  // is NULL in each column.
  server_.On("FROM everything",
             {Result({Int("i"), SmallInt("s"), Bit("b"), Decimal("q", 38, 10), NVarChar("t"),
                      DateTime("d"), DateTime2("d2")},
                     {{"-2147483648", "32767", "1", "-1234567890123456789012345678.0123456789",
                       "工作中心", "2026-12-18 23:59:59.997", "2026-12-18 08:30:00.1234567"},
                      {Value(), Value(), Value(), Value(), Value(), Value(), Value()}})});
  server_.On("SELECT v FROM t", {Result({Int("v")}, {{"7"}})});
  int status = 0;
  const std::vector<json> lines = Run("types", &status);
  ASSERT_EQ(status, 0) << Show(lines);
  ASSERT_EQ(lines.size(), 2u) << Show(lines);
  const json& row = lines[0]["rows"][0];
  EXPECT_EQ(row["i"], "-2147483648");
  EXPECT_EQ(row["s"], "32767");
  EXPECT_EQ(row["b"], "true");
  // The client computes a decimal in floating point: the server's value, to a few units in the
  // last place.
  EXPECT_DOUBLE_EQ(std::stod(row["q"].get<std::string>()),
                   std::strtod("-1234567890123456789012345678.0123456789", nullptr))
      << row["q"];
  EXPECT_EQ(row["t"], "工作中心");
  EXPECT_EQ(row["d"], "2026-12-18T23:59:59.997Z");
  // Seven fractional digits were sent, .1234567; the client's time keeps milliseconds, .123.
  EXPECT_EQ(row["d2"], "2026-12-18T08:30:00.123Z");
  for (const auto& [name, v] : lines[0]["rows"][1].items()) EXPECT_TRUE(v.is_null()) << name;
  EXPECT_EQ(lines[1]["rows"][0]["v"], "7");
  // The parameterised statement came as an RPC with its parameters' types and values.
  bool rpc = false;
  // The loop alone would pass if no RPC had arrived, hence the flag checked after it.
  for (const Request& r : server_.requests()) {
    if (r.kind != Request::kRpc) continue;
    rpc = true;
    EXPECT_EQ(r.procedure, "sp_executesql");
    EXPECT_EQ(r.text, "SELECT v FROM t WHERE id = @id AND name = @name");
    std::string all;
    for (const std::string& p : r.parameters) all += "{" + p + "}";
    EXPECT_NE(all.find("@id int=42"), std::string::npos) << all;
    EXPECT_NE(all.find("@name nvarchar=班组"), std::string::npos) << all;
  }
  EXPECT_TRUE(rpc);
  ASSERT_EQ(server_.logins().size(), 1u);
  EXPECT_TRUE(server_.logins()[0].password_matched);
  EXPECT_EQ(server_.logins()[0].database, "ERP");
}

TEST_F(TdsSecondClientTest, AnErrorKeepsItsNumberStateClassAndText) {
  server_.On("t_Missing", {Fail(208, "Invalid object name 't_Missing'.", 16, 1)});
  server_.On("SELECT 1", {Result({Int("n")}, {{"1"}})});
  int status = 0;
  // The client reports a failed statement as a line and still exits with 0, so the status says
  // only that the scenario ran through.
  const std::vector<json> lines = Run("error", &status);
  ASSERT_EQ(status, 0) << Show(lines);
  ASSERT_EQ(lines.size(), 2u) << Show(lines);
  EXPECT_EQ(lines[0]["error"]["number"], 208);
  EXPECT_EQ(lines[0]["error"]["state"], 1);
  EXPECT_EQ(lines[0]["error"]["class"], 16);
  EXPECT_EQ(lines[0]["error"]["message"], "Invalid object name 't_Missing'.");
  EXPECT_EQ(lines[1]["rows"][0]["n"], "1");
}

TEST_F(TdsSecondClientTest, TransactionsCarryTheirDescriptors) {
  int status = 0;
  const std::vector<json> lines = Run("transaction", &status);
  ASSERT_EQ(status, 0) << Show(lines);
  // Zero stands for an update that never arrived as well as for one sent outside a transaction;
  // both fail below.
  uint64_t first = 0, second = 0;
  std::vector<std::string> manager;
  for (const Request& r : server_.requests()) {
    if (r.text == "UPDATE a SET b = 1") first = r.transaction;
    if (r.text == "UPDATE a SET b = 2") second = r.transaction;
    if (r.kind == Request::kBegin || r.kind == Request::kCommit || r.kind == Request::kRollback) {
      manager.push_back(r.text);
    }
  }
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(manager, (std::vector<std::string>{"BEGIN", "COMMIT", "BEGIN", "ROLLBACK"}));
}

TEST_F(TdsSecondClientTest, ADroppedConnectionFailsTheRequest) {
  // The answer begins with a row count before the connection goes, so the client loses it in the
  // middle of a response.
  server_.On("FROM dropped", {RowCount(1), Drop()});
  int status = 0;
  const std::vector<json> lines = Run("drop", &status);
  ASSERT_EQ(status, 0) << Show(lines);
  ASSERT_EQ(lines.size(), 1u) << Show(lines);
  EXPECT_FALSE(lines[0]["error"].is_null()) << Show(lines);
}

}  // namespace
}  // namespace orvo::testing::tds
