// orvo_dec_eval against the one-operation functions it stands for: for every operand pair of a
// table of stored forms (exact, near 38 digits, negative, integer, NULL, not a number), the
// program and the nested calls must give the same text, NULL or error.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/db/tsql/tsql_dialect.h"

namespace orvo::db::tsql {
namespace {

struct Operand {
  enum { kText, kInt, kNull } kind;
  const char* text;
  long long integer;
};

const Operand kOperands[] = {
    {Operand::kText, "12.5000000000", 0},
    {Operand::kText, "-0.0000000001", 0},
    {Operand::kText, "3", 0},
    {Operand::kText, "-7.25", 0},
    {Operand::kText, "0.000000", 0},
    {Operand::kText, "9999999999999999999999999999.9999999999", 0},  // 38 digits
    {Operand::kText, "-99999999999999999999999999999999999999", 0},
    {Operand::kText, "0.00000000000000000000000000000000000001", 0},
    {Operand::kText, "1E3", 0},
    {Operand::kText, " 2.5 ", 0},
    {Operand::kText, "abc", 0},
    {Operand::kInt, nullptr, 5},
    {Operand::kInt, nullptr, -9223372036854775807LL},
    {Operand::kNull, nullptr, 0},
};

class TsqlDecEvalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    RegisterTsqlSqliteFunctions(db_);
  }
  void TearDown() override { sqlite3_close(db_); }

  // The value (or "NULL", or "error: <message>") of `sql` with the operands bound in order.
  std::string Run(const std::string& sql, const std::vector<const Operand*>& args) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      return "prepare: " + std::string(sqlite3_errmsg(db_));
    }
    for (size_t i = 0; i < args.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      switch (args[i]->kind) {
        case Operand::kText:
          sqlite3_bind_text(stmt, at, args[i]->text, -1, SQLITE_STATIC);
          break;
        case Operand::kInt:
          sqlite3_bind_int64(stmt, at, args[i]->integer);
          break;
        case Operand::kNull:
          sqlite3_bind_null(stmt, at);
          break;
      }
    }
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(stmt, 0);
      out =
          t ? std::to_string(sqlite3_column_type(stmt, 0)) + ":" + reinterpret_cast<const char*>(t)
            : "NULL";
    } else {
      out = "error: " + std::string(sqlite3_errmsg(db_));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  sqlite3* db_ = nullptr;
};

TEST_F(TsqlDecEvalTest, BinaryOperationsAndComparisonsGiveTheFunctionsAnswers) {
  static const struct {
    char op;
    const char* function;
  } kOps[] = {
      {'+', "orvo_dec_add"}, {'-', "orvo_dec_sub"}, {'*', "orvo_dec_mul"}, {'/', "orvo_dec_div"}};
  static const int kTypes[][2] = {{38, 6}, {29, 10}, {38, 9}, {10, 3}, {38, 0}};
  static const struct {
    const char* program;
    const char* sql;
  } kCompares[] = {{"=", "="}, {"#", "<>"}, {"<", "<"}, {">", ">"}, {"l", "<="}, {"g", ">="}};
  for (const Operand& a : kOperands) {
    for (const Operand& b : kOperands) {
      const std::vector<const Operand*> args = {&a, &b};
      const std::string what =
          std::string(a.text ? a.text : "int/NULL") + " , " + (b.text ? b.text : "int/NULL");
      for (const auto& op : kOps) {
        for (const auto& t : kTypes) {
          const std::string p = std::to_string(t[0]), s = std::to_string(t[1]);
          EXPECT_EQ(
              Run("SELECT orvo_dec_eval('" + std::string(1, op.op) + " " + p + " " + s +
                      " a1 a2', ?, ?)",
                  args),
              Run("SELECT " + std::string(op.function) + "(?, ?, " + p + ", " + s + ")", args))
              << op.op << " " << p << "," << s << ": " << what;
        }
      }
      for (const auto& c : kCompares) {
        EXPECT_EQ(Run("SELECT orvo_dec_eval('" + std::string(c.program) + " a1 a2', ?, ?)", args),
                  Run("SELECT (orvo_dec_cmp(?, ?) " + std::string(c.sql) + " 0)", args))
            << c.sql << ": " << what;
      }
    }
  }
}

TEST_F(TsqlDecEvalTest, OneOperandOperationsNestingAndCaseGiveTheFunctionsAnswers) {
  static const struct {
    const char* program;
    const char* sql;
  } kCases[] = {
      {"n a1", "orvo_dec_neg(?1)"},
      {"c 38 4 a1", "orvo_dec_cast(?1, 38, 4)"},
      {"c 5 2 a1", "orvo_dec_cast(?1, 5, 2)"},
      {"C 0 a1", "orvo_dec_ceiling(?1, 0)"},
      {"C 4 a1", "orvo_dec_ceiling(?1, 4)"},
      {"R 0 1 38 10 a1", "orvo_dec_round(?1, 0, 1, 38, 10)"},
      {"R 2 0 38 10 a1", "orvo_dec_round(?1, 2, 0, 38, 10)"},
      {"R -1 0 38 10 a1", "orvo_dec_round(?1, -1, 0, 38, 10)"},
      {"R 1 0 5 2 a1", "orvo_dec_round(?1, 1, 0, 5, 2)"},
      // Nested operations: every operand read once, no text between them.
      {"* 38 6 + 29 10 a1 a2 a1", "orvo_dec_mul(orvo_dec_add(?1, ?2, 29, 10), ?1, 38, 6)"},
      {"/ 38 6 a1 - 29 10 a2 a1", "orvo_dec_div(?1, orvo_dec_sub(?2, ?1, 29, 10), 38, 6)"},
      {"+ 38 8 R 0 1 38 9 / 38 9 a1 a2 k1",
       "orvo_dec_add(orvo_dec_round(orvo_dec_div(?1, ?2, 38, 9), 0, 1, 38, 9), 1, 38, 8)"},
      // CASE: only the branch taken is computed; a column passed on is passed as stored.
      {"q 1 < a1 a2 k0.0000000000 e a2",
       "CASE WHEN (orvo_dec_cmp(?1, ?2) < 0) THEN '0.0000000000' ELSE ?2 END"},
      {"q 1 = a2 k0 k1 e / 38 6 a1 a2",
       "CASE WHEN (orvo_dec_cmp(?2, 0) = 0) THEN '1' ELSE orvo_dec_div(?1, ?2, 38, 6) END"},
      {"q 2 > a1 k0 a1 < a1 k0 n a1 x",
       "CASE WHEN (orvo_dec_cmp(?1, 0) > 0) THEN ?1 WHEN (orvo_dec_cmp(?1, 0) < 0) THEN "
       "orvo_dec_neg(?1) END"},
  };
  for (const Operand& a : kOperands) {
    for (const Operand& b : kOperands) {
      const std::vector<const Operand*> args = {&a, &b};
      for (const auto& c : kCases) {
        std::string expected = Run(std::string("SELECT ") + c.sql, args);
        std::string actual =
            Run(std::string("SELECT orvo_dec_eval('") + c.program + "', ?1, ?2)", args);
        EXPECT_EQ(actual, expected) << c.program << ": " << (a.text ? a.text : "int/NULL") << " , "
                                    << (b.text ? b.text : "int/NULL");
      }
    }
  }
  EXPECT_EQ(Run("SELECT orvo_dec_eval('+ 38 6 a1', 1)", {}),
            "error: orvo_dec_eval: malformed program");
}

// The connection remembers the numbers it read lately by their texts: texts that agree in their
// length, their first or their last eight bytes, read one after the other in many rows, each
// still read as themselves.
TEST_F(TsqlDecEvalTest, TextsThatLookAlikeReadAsThemselvesRowAfterRow) {
  static const char* const kTexts[] = {
      "1.5",
      "1.50",
      "15",
      "-1.5",
      "12345678.1234567",
      "12345679.1234567",
      "12345678.1234568",
      "12345678.12345670",
      "9.0000000000",
      "9.000000000",
      "0.0000000001",
      "129.8700000000",
      "129.8800000000",
      "abc",
      "",
  };
  // Twenty texts that agree in their length and all but their last two digits.
  std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts) - 2);
  for (int i = 1; i <= 20; ++i)
    texts.push_back("10000000." + std::string(i < 10 ? "0" : "") + std::to_string(i));
  texts.push_back("abc");
  texts.push_back("");
  ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE v(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  for (int round = 0; round < 3; ++round) {
    for (const std::string& text : texts) {
      const char* t = text.c_str();
      sqlite3_stmt* stmt = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO v VALUES (?)", -1, &stmt, nullptr), SQLITE_OK);
      sqlite3_bind_text(stmt, 1, t, -1, SQLITE_STATIC);
      ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
      sqlite3_finalize(stmt);
    }
  }
  std::vector<std::string> expected, actual;
  auto column = [&](const std::string& sql, std::vector<std::string>* out) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(stmt, 0);
      out->push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    if (rc != SQLITE_DONE) out->push_back("error: " + std::string(sqlite3_errmsg(db_)));
    sqlite3_finalize(stmt);
  };
  // Texts that do not read as numbers stop the statement: each query runs up to the first one.
  column("SELECT orvo_dec_add(x, x, 38, 10) FROM v WHERE x NOT IN ('abc', '') ORDER BY rowid",
         &expected);
  column(
      "SELECT orvo_dec_eval('+ 38 10 a1 a1', x) FROM v WHERE x NOT IN ('abc', '') ORDER BY rowid",
      &actual);
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(expected.size(), 3 * (texts.size() - 2));
  // Each of the twenty kept its own value in every round: twice 10000000.01 ... twice .20.
  for (int i = 1; i <= 20; ++i) {
    const std::string want =
        "20000000." + std::string(i * 2 < 10 ? "0" : "") + std::to_string(i * 2) + "00000000";
    EXPECT_EQ(std::count(actual.begin(), actual.end(), want), 3) << want;
  }
}

}  // namespace
}  // namespace orvo::db::tsql
