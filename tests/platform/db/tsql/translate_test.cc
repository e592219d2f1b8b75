// Translation of single expressions and statements, run on a small fixture.
#include <gtest/gtest.h>

#include "platform/db/tsql/tsql_dialect.h"
#include "tsql_test_db.h"

namespace orvo::db::tsql {
namespace {

using testing::RunError;
using testing::TestDb;

class TsqlTranslateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.CreateTable("T", {{"FID", "int"},
                          {"FQty", "decimal(28,10)"},
                          {"FSmall", "decimal(5,2)"},
                          {"FName", "nvarchar(80)"},
                          {"FCode", "varchar(10)"},
                          {"FWhen", "datetime"},
                          {"FRate", "float"},
                          {"FFlag", "bit"},
                          {"FTiny", "tinyint"}});
    db_.Insert("T", {{"FID", 1},
                     {"FQty", Variant("10")},
                     {"FSmall", Variant("1.25")},
                     {"FName", "Alpha"},
                     {"FCode", "ab"},
                     {"FWhen", Variant("2026-12-18 14:35:10")},
                     {"FRate", 0.5},
                     {"FFlag", true},
                     {"FTiny", 7}});
    db_.Insert("T", {{"FID", 2},
                     {"FQty", Variant("0")},
                     {"FSmall", Variant("-3.50")},
                     {"FName", "beta  "},
                     {"FCode", "AB"},
                     {"FWhen", Variant("2026-12-17 23:59:59.997")},
                     {"FRate", 2.0},
                     {"FFlag", false},
                     {"FTiny", 255}});
    db_.Insert("T", {{"FID", 3},
                     {"FQty", Variant("2.5")},
                     {"FSmall", Variant("100")},
                     {"FName", "ALPHA"},
                     {"FCode", Variant::Null()},
                     {"FWhen", Variant::Null()},
                     {"FRate", Variant::Null()},
                     {"FFlag", Variant::Null()},
                     {"FTiny", Variant::Null()}});
  }

  TestDb db_;
};

TEST_F(TsqlTranslateTest, ExpressionsGiveSqlServersValuesAndTypes) {
  static const struct {
    const char* expr;  // evaluated on the row FID = 1
    const char* value;
    const char* type;
  } cases[] = {
      {"FQty / 4", "2.500000000000", "decimal(30,12)"},
      {"10 / 4", "2", "int"},
      {"10.0 / 4", "2.500000", "decimal(8,6)"},
      {"FQty * FSmall", "12.500000000000", "decimal(34,12)"},
      {"FSmall * FSmall", "1.5625", "decimal(11,4)"},
      {"FQty - FSmall", "8.7500000000", "decimal(29,10)"},
      {"FSmall + 1", "2.25", "decimal(6,2)"},
      {"FID + 1", "2", "int"},
      {"FID + FTiny", "8", "int"},
      {"-FSmall", "-1.25", "decimal(5,2)"},
      {"FRate * 2", "1.0", "float"},
      {"FRate + FSmall", "1.75", "float"},
      {"CEILING(FSmall)", "2", "decimal(5,0)"},
      {"CEILING(FID)", "1", "int"},
      {"ROUND(FSmall, 1)", "1.30", "decimal(5,2)"},
      {"ROUND(FSmall, 1, 1)", "1.20", "decimal(5,2)"},
      {"ROUND(1234, -2)", "1200", "int"},
      {"CASE WHEN FID = 1 THEN 0 ELSE FSmall END", "0.00", "decimal(5,2)"},
      {"CASE FID WHEN 1 THEN 'one' WHEN 2 THEN N'two' END", "one", "nvarchar(3)"},
      {"CASE WHEN FID = 2 THEN 1 END", "NULL", "int"},
      // Decimal conditions whose results are columns or constants: the column passed on as it
      // is stored, the constant as written, NULL when no condition holds.
      {"CASE WHEN FQty < FSmall THEN 0 ELSE FSmall END", "1.25", "decimal(5,2)"},
      {"CASE WHEN FSmall < FQty THEN 0 ELSE FSmall END", "0.00", "decimal(5,2)"},
      {"CASE WHEN FSmall > FQty THEN FSmall WHEN FQty > 9.5 THEN FQty END", "10.0000000000",
       "decimal(28,10)"},
      {"CASE WHEN FSmall > FQty THEN FSmall END", "NULL", "decimal(5,2)"},
      {"CASE WHEN FQty * NULL > 0 THEN 1.5 ELSE -2.50 END", "-2.50", "decimal(3,2)"},
      {"FName + '!'", "Alpha!", "nvarchar(81)"},
      {"CONVERT(varchar(30), FWhen, 111)", "2026/12/18", "varchar(30)"},
      {"CONVERT(varchar(7), FWhen, 111)", "2026/12", "varchar(7)"},
      {"CONVERT(varchar, FWhen)", "Dec 18 2026  2:35PM", "varchar(30)"},
      {"CONVERT(datetime, CONVERT(varchar(30), FWhen, 111))", "2026-12-18 00:00:00.000",
       "datetime"},
      {"CONVERT(datetime, '2026/12/18 08:00')", "2026-12-18 08:00:00.000", "datetime"},
      {"CONVERT(varchar(5), FID)", "1", "varchar(5)"},
      {"CONVERT(varchar(1), 12)", "*", "varchar(1)"},
      {"NULL + FName", "NULL", "nvarchar(80)"},
      {"FQty * NULL", "NULL", "decimal(28,10)"},
      {"CONVERT(int, '42')", "42", "int"},
      {"CONVERT(decimal(10,2), FQty)", "10.00", "decimal(10,2)"},
      {"CONVERT(datetime, CONVERT(varchar(30), FWhen, 111))", "2026-12-18 00:00:00.000",
       "datetime"},
      {"CONVERT(datetime, CONVERT(varchar(10), FWhen, 111))", "2026-12-18 00:00:00.000",
       "datetime"},
      {"DATEDIFF(day, FWhen, '2026-12-19')", "1", "int"},
      {"DATEDIFF(dd, '2026-12-17 23:59', FWhen)", "1", "int"},
      {"DATEDIFF(d, FWhen, FWhen)", "0", "int"},
      {"DATEDIFF(hh, '2026-12-18', FWhen)", "14", "int"},
      // Literals are read as datetime2: seven digits after the point, not rounded to 1/300 s.
      {"DATEDIFF(day, '2005-12-31 23:59:59.9999999', '2006-01-01 00:00:00.0000000')", "1", "int"},
      {"DATEDIFF(ms, '2026-12-18 10:00:00.0019999', '2026-12-18 10:00:00.002')", "1", "int"},
      {"DATEDIFF(ms, '2026-12-18 10:00:00.001', '2026-12-18 10:00:00.002')", "1", "int"},
      // The remainder takes the dividend's sign: p = min(p1 - s1, p2 - s2) + max(s1, s2),
      // s = max(s1, s2).
      {"CONVERT(decimal(10,4), '-7.5000') % CONVERT(decimal(5,2), '2.00')", "-1.5000",
       "decimal(7,4)"},
      {"FSmall % 1", "0.25", "decimal(3,2)"},
      {"FQty % FSmall", "0.0000000000", "decimal(13,10)"},
      // At 38 digits a sum keeps the operands' integral digits and gives way in its scale:
      // min(precision, 38) - max(p1 - s1, p2 - s2), the carry digit not counted ("Precision,
      // scale, and length (Transact-SQL)", addition and subtraction).
      {"CONVERT(decimal(38,10), '1.0000000001') + CONVERT(decimal(38,10), '2.5')", "3.5000000001",
       "decimal(38,10)"},
      {"CONVERT(decimal(38,10), '1.0000000001') - CONVERT(decimal(38,10), '2.5')", "-1.4999999999",
       "decimal(38,10)"},
      {"2147483648", "2147483648", "decimal(10,0)"},
      {"1.50", "1.50", "decimal(3,2)"},
  };
  for (const auto& c : cases) {
    auto r = db_.Run(std::string("SELECT ") + c.expr + " AS x FROM T WHERE FID = 1");
    ASSERT_EQ(r[0].rows.size(), 1u) << c.expr;
    EXPECT_EQ(r[0].rows[0][0].value_or("NULL"), c.value) << c.expr;
    EXPECT_EQ(r[0].columns[0].sql_type, c.type) << c.expr;
  }
}

// Two roundings of one value in one statement: each keeps its own way of rounding.
TEST_F(TsqlTranslateTest, RoundAndTruncateInOneStatement) {
  auto r = db_.Run(
      "SELECT ROUND(FSmall, 1) AS a, ROUND(FSmall, 1, 1) AS b, ROUND(FSmall, 1) AS c "
      "FROM T WHERE FID = 1");
  ASSERT_EQ(r[0].rows.size(), 1u);
  EXPECT_EQ(r[0].rows[0][0].value_or("NULL"), "1.30");
  EXPECT_EQ(r[0].rows[0][1].value_or("NULL"), "1.20");
  EXPECT_EQ(r[0].rows[0][2].value_or("NULL"), "1.30");
}

TEST_F(TsqlTranslateTest, ComparisonsAreExactAndTextIgnoresCaseAndTrailingBlanks) {
  static const struct {
    const char* where;
    const char* ids;
  } cases[] = {
      {"FName = 'alpha'", "1,3"},
      {"FName = N'BETA'", "2"},
      {"FName <> 'alpha'", "2"},
      {"FCode = 'ab  '", "1,2"},
      {"FName IN ('x', 'beta')", "2"},
      {"FName NOT IN ('beta')", "1,3"},
      {"FQty = 10", "1"},
      {"FQty = 2.50", "3"},
      {"FQty > 2.4999999999", "1,3"},
      {"FSmall < 0", "2"},
      {"FSmall IN (1.25, 100)", "1,3"},
      {"FID IN (1,3)", "1,3"},
      {"FID NOT IN (1,3)", "2"},
      {"FWhen = '2026-12-18 14:35:10'", "1"},
      {"FWhen < '2026-12-18'", "2"},
      {"DATEDIFF(DAY, FWhen, '2026-12-18') = 0", "1"},
      {"DATEDIFF(DAY, FWhen, '2026-12-18') > 0", "2"},
      {"FFlag = 1", "1"},
      {"FTiny = 255", "2"},
      {"NOT (FID = 1) AND FQty = 0 OR FID = 3", "2,3"},
      {"FRate >= 0.5", "1,2"},
      {"FCode = NULL", ""},
      {"FCode <> NULL", ""},
  };
  for (const auto& c : cases) {
    auto r = db_.Run(std::string("SELECT FID FROM T WHERE ") + c.where + " ORDER BY FID");
    std::string ids;
    for (const auto& row : r[0].rows) ids += (ids.empty() ? "" : ",") + *row[0];
    EXPECT_EQ(ids, c.ids) << c.where;
  }
}

// A DATEDIFF in days between a datetime column and a literal, compared with a constant, is
// translated as a range on the column. The oracle is the same DATEDIFF kept a function call by
// "+ 0": every row, NULL and the stored forms around midnight included, must come out the same.
TEST_F(TsqlTranslateTest, DayWindowRangeKeepsTheFunctionsRows) {
  db_.CreateTable("D", {{"FID", "int"}, {"FWhen", "datetime"}});
  static const char* const kStored[] = {
      nullptr,
      "2026-12-16 10:00:00.000",
      "2026-12-17 23:59:59.997",
      "2026-12-18 00:00:00.000",
      "2026-12-18 00:00:00",
      "2026-12-18",
      "2026-12-18T12:00:00",
      "2026-12-18 23:59:59.997",
      "2026-12-18 23:59:59.999",
      "2026-12-19 00:00:00.000",
      "2026-12-20 08:00:00.000",
  };
  for (size_t i = 0; i < std::size(kStored); ++i) {
    // Written as they stand, not in the storage form Insert would make of them.
    db_.Exec("INSERT INTO D VALUES (" + std::to_string(i) + ", " +
             (kStored[i] ? "'" + std::string(kStored[i]) + "'" : std::string("NULL")) + ")");
  }
  auto ids = [&](const std::string& where) {
    const auto r = db_.Run("SELECT FID FROM D WHERE " + where + " ORDER BY FID");
    std::string s;
    for (const auto& row : r[0].rows) s += *row[0] + ",";
    return s;
  };
  static const char* const kDiffs[] = {
      "DATEDIFF(DAY, FWhen, '2026-12-18')",
      "DATEDIFF(DAY, FWhen, '2026-12-18 17:30')",
      "DATEDIFF(dd, '2026-12-18', FWhen)",
  };
  static const char* const kComparisons[] = {"= 0", "= 1",  "= -1", "> 0",  ">= 0",
                                             "< 0", "<= 1", "> -1", "!> 0", "!< 0"};
  for (const char* diff : kDiffs) {
    for (const char* cmp : kComparisons) {
      const std::string range = std::string(diff) + " " + cmp;
      const std::string function = std::string("(") + diff + " + 0) " + cmp;
      EXPECT_EQ(ids(range), ids(function)) << range;
      EXPECT_EQ(ids("NOT (" + range + ")"), ids("NOT (" + function + ")")) << range;
    }
    // The constant on the left, and the two windows of the work-bill list joined by OR.
    for (const char* left : {"0 <", "1 <=", "0 >", "-1 >=", "1 =", "0 <>", "1 !<"}) {
      EXPECT_EQ(ids(std::string(left) + " " + diff), ids(std::string(left) + " (" + diff + " + 0)"))
          << left << " " << diff;
    }
    EXPECT_EQ(ids(std::string("1 <= ") + diff), ids(std::string(diff) + " >= 1")) << diff;
    const std::string both = std::string(diff) + " > 0 OR " + diff + " = 0";
    EXPECT_EQ(ids(both), ids(std::string("(") + diff + " + 0) >= 0")) << both;
    EXPECT_EQ(ids("NOT (" + both + ")"), ids(std::string("NOT ((") + diff + " + 0) >= 0)"));
  }
  EXPECT_EQ(ids("DATEDIFF(DAY, FWhen, '2026-12-18') = 0"), "3,4,5,6,7,8,");
}

TEST_F(TsqlTranslateTest, OrderingIsNumericForDecimalsAndCaseBlindForText) {
  db_.Insert("T",
             {{"FID", 4}, {"FQty", Variant("-1")}, {"FSmall", Variant("9")}, {"FName", "gamma"}});
  auto ids = [&](const std::string& sql) {
    std::string s;
    const auto result = db_.Run(sql);
    for (const auto& row : result[0].rows) s += (s.empty() ? "" : ",") + *row[0];
    return s;
  };
  EXPECT_EQ(ids("SELECT FID FROM T ORDER BY FSmall"), "2,1,4,3");
  EXPECT_EQ(ids("SELECT FID FROM T ORDER BY FSmall DESC"), "3,4,1,2");
  EXPECT_EQ(ids("SELECT FID, FQty * 2 AS Twice FROM T ORDER BY Twice, FID"), "4,2,3,1");
  EXPECT_EQ(ids("SELECT FID, FQty AS FSmall FROM T ORDER BY FSmall"), "4,2,3,1");  // the alias wins
  EXPECT_EQ(ids("SELECT FID, FName FROM T ORDER BY FName, FID"), "1,3,2,4");
  EXPECT_EQ(ids("SELECT FID, FSmall FROM T ORDER BY 2"), "2,1,4,3");
  EXPECT_EQ(ids("SELECT FID FROM T ORDER BY FQty - FSmall, FID"), "3,4,2,1");
}

TEST_F(TsqlTranslateTest, RuntimeErrorsAreSqlServers) {
  static const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"SELECT FQty / (FQty - FQty) FROM T", "Divide by zero error encountered."},
      {"SELECT FID / 0 FROM T", "Divide by zero error encountered."},
      {"SELECT FRate / 0 FROM T", "Divide by zero error encountered."},
      {"SELECT FID * 2147483647 FROM T WHERE FID = 2",
       "Arithmetic overflow error converting expression to data type int."},
      {"SELECT ROUND(748.58, -3) FROM T",
       "Arithmetic overflow error converting expression to data type numeric."},
      {"SELECT CONVERT(datetime, 'soon') FROM T",
       "Conversion failed when converting date and/or time from character string."},
      {"SELECT CONVERT(datetime, '2026-02-30') FROM T",
       "The conversion of a varchar data type to a datetime data type resulted in an out-of-range "
       "value."},
      {"SELECT FID FROM T WHERE FQty = 'x'", "Error converting data type varchar to numeric."},
      {"SELECT CONVERT(varchar(2), FQty) FROM T",
       "Arithmetic overflow error converting numeric to data type varchar."},
      {"SELECT FID FROM T WHERE FID = 'x'",
       "Conversion failed when converting the varchar value 'x' to data type int."},
      {"SELECT FID FROM T WHERE FName = 1",
       "Conversion failed when converting the nvarchar value 'Alpha' to data type int."},
      {"SELECT CONVERT(smallint, 40000) FROM T",
       "Arithmetic overflow error for data type smallint, value = 40000."},
      {"SELECT CONVERT(tinyint, FID - 2) FROM T WHERE FID = 1",
       "Arithmetic overflow error for data type tinyint, value = -1."},
      {"SELECT FSmall % 0 FROM T", "Divide by zero error encountered."},
  };
  for (const auto& c : cases) {
    try {
      db_.Run(c.sql);
      ADD_FAILURE() << "no error for " << c.sql;
    } catch (const RunError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.sql;
      auto record = ClassifyTsqlRuntimeError(e.what());
      ASSERT_TRUE(record) << c.message;
      EXPECT_EQ(record->description, c.message);
    }
  }
  EXPECT_EQ(ClassifyTsqlRuntimeError("Divide by zero error encountered.")->sql_state, "22012");
  EXPECT_EQ(ClassifyTsqlRuntimeError("Divide by zero error encountered.")->native_error, 8134);
  EXPECT_EQ(
      ClassifyTsqlRuntimeError("Arithmetic overflow error converting expression to data type int.")
          ->sql_state,
      "22003");
  EXPECT_EQ(
      ClassifyTsqlRuntimeError("Arithmetic overflow error for data type smallint, value = 40000.")
          ->native_error,
      220);
  EXPECT_FALSE(ClassifyTsqlRuntimeError("database is locked"));
}

TEST_F(TsqlTranslateTest, TranslationErrorsNameTheConstructAndRunNothing) {
  static const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"SELECT FID FROM Nope", "Invalid object name 'Nope'."},
      {"SELECT FNope FROM T", "Invalid column name 'FNope'."},
      {"SELECT x.FID FROM T", "The multi-part identifier \"x.FID\" could not be bound."},
      {"SELECT FID FROM T a JOIN T b ON a.FID = b.FID", "Ambiguous column name 'FID'."},
      {"SELECT ISNULL(FID, 0) FROM T",
       "Unsupported construct 'function ISNULL' at line 1, column 8"},
      {"SELECT DATEDIFF(fortnight, FWhen, FWhen) FROM T",
       "Unsupported construct 'DATEDIFF datepart FORTNIGHT' at line 1, column 8"},
      {"SELECT CONVERT(varchar(30), FWhen, 120) FROM T",
       "Unsupported construct 'CONVERT style 120 to varchar(30)' at line 1, column 8"},
      {"SELECT CONVERT(datetime, FName, 103) FROM T",
       "Unsupported construct 'CONVERT style 103 to datetime' at line 1, column 8"},
      {"SELECT FID FROM T ORDER BY FID, -1",
       "A constant expression was encountered in the ORDER BY list, position 2."},
      {"SELECT FID FROM T ORDER BY 'x'",
       "A constant expression was encountered in the ORDER BY list, position 1."},
      {"SELECT FID FROM T ORDER BY 3",
       "The ORDER BY position number 3 is out of range of the number of items in the select list."},
      {"SELECT FID FROM T WHERE FID",
       "An expression of non-boolean type specified in a context where a condition is expected at "
       "line 1, column 25"},
  };
  for (const auto& c : cases) {
    try {
      db_.Run(c.sql);
      ADD_FAILURE() << "no error for " << c.sql;
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.records()[0].description, c.message) << c.sql;
    }
  }
  // A batch with one bad statement runs none of them: the first UPDATE changes nothing.
  EXPECT_THROW(db_.Run("UPDATE T SET FID = 9 WHERE FID = 1\r\nUPDATE T SET FNope = 1"),
               DatabaseError);
  EXPECT_EQ(db_.Raw("SELECT COUNT(*) FROM T WHERE FID = 9")[0][0], "0");
}

TEST_F(TsqlTranslateTest, UpdateAssignsByTheColumnsTypeAndCountsRows) {
  auto r = db_.Run(
      "UPDATE T SET FSmall = 2.345, FName = 'x' WHERE FQty >= 2.5\r\nUPDATE T SET FID = 7 WHERE "
      "FID = 99");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].kind, TranslatedStatement::Kind::kUpdate);
  EXPECT_EQ(r[0].changes, 2);
  EXPECT_EQ(r[1].changes, 0);
  // decimal(5,2) rounds the assigned value as SQL Server does on assignment.
  EXPECT_EQ(db_.Raw("SELECT FSmall FROM T WHERE FID = 1")[0][0], "2.35");
  EXPECT_EQ(db_.Raw("SELECT FSmall FROM T WHERE FID = 2")[0][0], "-3.50");

  // A value beyond int raises SQL Server's overflow and the statement changes nothing.
  try {
    db_.Run("UPDATE T SET FID = CASE WHEN FID = 3 THEN 3000000000 ELSE FID + 10 END");
    ADD_FAILURE() << "no overflow";
  } catch (const RunError& e) {
    EXPECT_STREQ(e.what(), "Arithmetic overflow error converting expression to data type int.");
  }
  EXPECT_EQ(db_.Raw("SELECT group_concat(FID) FROM (SELECT FID FROM T ORDER BY FID)")[0][0],
            "1,2,3");
  EXPECT_THROW(db_.Run("UPDATE T SET FTiny = 256"), RunError);
  EXPECT_THROW(db_.Run("UPDATE T SET FCode = 'abcdefghijk'"), RunError);  // varchar(10)
  EXPECT_THROW(db_.Run("UPDATE T SET FSmall = 1000"), RunError);          // decimal(5,2)
  db_.Run("UPDATE T SET FCode = 'abcdefghij   ' WHERE FID = 1");          // only blanks cut
  EXPECT_EQ(db_.Raw("SELECT FCode FROM T WHERE FID = 1")[0][0], "abcdefghij");
  db_.Run("UPDATE T SET FID = 7.9 WHERE FID = 1");  // decimal to int truncates
  EXPECT_EQ(db_.Raw("SELECT COUNT(*) FROM T WHERE FID = 7")[0][0], "1");
}

TEST_F(TsqlTranslateTest, InsertConvertsEachValueToItsColumnsType) {
  auto r = db_.Run(
      "INSERT INTO T (FID, FSmall, FName, FWhen) VALUES (10, 2.345, N'o''k', GETDATE()), "
      "(11, 1, 'x', '2026-12-18T08:00:00')\r\nINSERT dbo.T (FID) VALUES (12)");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].kind, TranslatedStatement::Kind::kUpdate);
  EXPECT_EQ(r[0].changes, 2);
  EXPECT_EQ(db_.Raw("SELECT FSmall, FName FROM T WHERE FID = 10")[0],
            (std::vector<std::optional<std::string>>{"2.35", "o'k"}));
  EXPECT_EQ(db_.Raw("SELECT length(FWhen) FROM T WHERE FID = 10")[0][0], "23");
  EXPECT_EQ(db_.Raw("SELECT FWhen FROM T WHERE FID = 11")[0][0], "2026-12-18 08:00:00.000");
  EXPECT_EQ(db_.Raw("SELECT COUNT(*) FROM T WHERE FID = 12")[0][0], "1");

  static const struct {
    const char* sql;
    const char* message;
  } refused[] = {
      {"INSERT INTO Nope (FID) VALUES (1)", "Invalid object name 'Nope'."},
      {"INSERT INTO T (FNope) VALUES (1)", "Invalid column name 'FNope'."},
      {"INSERT INTO T (FID, fid) VALUES (1, 2)",
       "The column name 'fid' is specified more than once in the SET clause or column list of an "
       "INSERT."},
      {"INSERT INTO T (FID, FName) VALUES (1)",
       "There are more columns in the INSERT statement than values specified in the VALUES "
       "clause. The number of values in the VALUES clause must match the number of columns "
       "specified in the INSERT statement."},
      {"INSERT INTO T (FID) VALUES (FQty)", "Invalid column name 'FQty'."},
  };
  for (const auto& c : refused) {
    try {
      db_.Run(c.sql);
      ADD_FAILURE() << "no error for " << c.sql;
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.records()[0].description, c.message) << c.sql;
    }
  }
  EXPECT_THROW(db_.Run("INSERT INTO T (FID, FTiny) VALUES (13, 256)"), RunError);
  EXPECT_EQ(db_.Raw("SELECT COUNT(*) FROM T WHERE FID = 13")[0][0], "0");
}

TEST_F(TsqlTranslateTest, TopTakesTheFirstRowsInOrderAndEachNumberIsItsOwn) {
  // The same text with another number must not be served the first one's translation.
  for (int n : {2, 1, 5}) {
    auto r = db_.Run("SELECT TOP " + std::to_string(n) + " FID FROM T ORDER BY FID DESC");
    ASSERT_EQ(r[0].rows.size(), static_cast<size_t>(std::min(n, 3))) << n;
    EXPECT_EQ(r[0].rows[0][0], "3");
  }
  EXPECT_EQ(db_.Run("SELECT TOP (1) FID FROM T WHERE FID < 3 ORDER BY FID")[0].rows[0][0], "1");
}

TEST_F(TsqlTranslateTest, LockHintsOfAReadAreAcceptedWithoutEffect) {
  auto r = db_.Run("SELECT FID FROM T WITH (UPDLOCK) WHERE FID IN (1, 2) ORDER BY FID");
  ASSERT_EQ(r[0].rows.size(), 2u);
  r = db_.Run("SELECT t.FID FROM T AS t WITH (UPDLOCK, ROWLOCK, HOLDLOCK) WHERE t.FID = 3");
  EXPECT_EQ(r[0].rows.size(), 1u);
}

TEST_F(TsqlTranslateTest, GetdateIsOneLocalValuePerStatementAtDatetimePrecision) {
  auto r = db_.Run(" SELECT GETDATE() ");
  ASSERT_EQ(r[0].rows.size(), 1u);
  EXPECT_EQ(r[0].columns[0].name, "");
  EXPECT_EQ(r[0].columns[0].sql_type, "datetime");
  const std::string now = *r[0].rows[0][0];
  ASSERT_EQ(now.size(), 23u);
  EXPECT_NE(std::string("037").find(now.back()), std::string::npos) << now;
  // Every row and every use in a statement sees the same value.
  for (int i = 0; i < 200; ++i) db_.Insert("T", {{"FID", 100 + i}});
  auto many = db_.Run("SELECT GETDATE() AS a, GETDATE() AS b FROM T");
  for (const auto& row : many[0].rows) {
    EXPECT_EQ(row[0], many[0].rows[0][0]);
    EXPECT_EQ(row[1], many[0].rows[0][0]);
  }
  EXPECT_EQ(
      db_.Run("SELECT FID FROM T WHERE DATEDIFF(DAY, GETDATE(), GETDATE()) = 0 AND FID = 1")[0]
          .rows.size(),
      1u);
}

TEST_F(TsqlTranslateTest, StarExpandsFromTheSchemaInDeclaredOrder) {
  auto r = db_.Run("select * from T");
  ASSERT_EQ(r[0].columns.size(), 9u);
  EXPECT_EQ(r[0].columns[0].name, "FID");
  EXPECT_EQ(r[0].columns[1].sql_type, "decimal(28,10)");
  EXPECT_EQ(r[0].columns[8].name, "FTiny");
  auto q = db_.Run(
      "SELECT a.*, b.FName AS Other FROM T a LEFT JOIN T b ON b.FID = a.FID + 1 WHERE a.FID = 1");
  ASSERT_EQ(q[0].columns.size(), 10u);
  EXPECT_EQ(q[0].columns[9].name, "Other");
  EXPECT_EQ(q[0].rows[0][9], "beta  ");
}

TEST_F(TsqlTranslateTest, CacheServesTheSameTextWithoutTranslatingAgain) {
  const std::string sql = "SELECT FID FROM T WHERE FName = 'alpha'";
  db_.Run(sql);
  db_.Run(sql);
  db_.Run(sql);
  EXPECT_EQ(db_.dialect().stats().misses, 1u);
  EXPECT_EQ(db_.dialect().stats().hits, 2u);
  // A catalog that declares another type for a column that the text uses is not served from
  // the cache.
  testing::MapCatalog other;
  other.Add("T", {{"FID", "int"}, {"FName", "int"}});
  auto t = db_.dialect().TranslateBatch(sql, other);
  EXPECT_EQ(db_.dialect().stats().misses, 2u);
  EXPECT_NE(t[0].sql.find("orvo_to_int"), std::string::npos);

  // A catalog with a fingerprint: under a fingerprint that a translation was checked under it
  // is served without reading the catalog; under a new one it is checked again, and translated
  // again only when a type it read changed.
  class Fingerprinted : public testing::MapCatalog {
   public:
    std::string Fingerprint() const override { return print; }
    std::string print = "schema-1";
  };
  Fingerprinted printed, retyped;
  printed.Add("T", {{"FID", "int"}, {"FName", "nvarchar(80)"}});
  retyped.Add("T", {{"FID", "int"}, {"FName", "int"}});
  db_.dialect().TranslateBatch(sql, printed);
  db_.dialect().TranslateBatch(sql, printed);
  EXPECT_EQ(db_.dialect().stats().misses, 3u);
  printed.print = "schema-2";
  db_.dialect().TranslateBatch(sql, printed);
  EXPECT_EQ(db_.dialect().stats().misses, 3u);
  retyped.print = "schema-2";  // a catalog that keeps its fingerprint over a change is trusted
  t = db_.dialect().TranslateBatch(sql, retyped);
  EXPECT_EQ(db_.dialect().stats().misses, 3u);
  EXPECT_EQ(t[0].sql.find("orvo_to_int"), std::string::npos);
  retyped.print = "schema-3";
  t = db_.dialect().TranslateBatch(sql, retyped);
  EXPECT_EQ(db_.dialect().stats().misses, 4u);
  EXPECT_NE(t[0].sql.find("orvo_to_int"), std::string::npos);
}

// Texts that differ only in integer literals share one translation, with the literals bound;
// a literal whose value the translation depends on (a type it chooses, a folded constant, an
// ORDER BY position, a type length) gives every value a translation of its own, and each text
// still gives its own answer.
TEST_F(TsqlTranslateTest, CacheKeyLeavesOutTheIntegerLiterals) {
  static const struct {
    const char* first;
    const char* second;
    bool shared;
    const char* second_value;  // the answer of the second text; "error: ..." for a failure
  } cases[] = {
      {"SELECT FID + 1 FROM T WHERE FID = 1", "SELECT FID + 41 FROM T WHERE FID = 2", true, "43"},
      {"SELECT FID FROM T WHERE FID IN (7, 1)", "SELECT FID FROM T WHERE FID IN (7, 2)", true, "2"},
      {"SELECT FID FROM T WHERE FID = 00001", "SELECT FID FROM T WHERE FID = 2", true, "2"},
      // Beyond int a literal is a decimal of its own precision.
      {"SELECT FID * 2 FROM T WHERE FID = 1", "SELECT FID * 3000000000 FROM T WHERE FID = 1", false,
       "3000000000"},
      // The digits of an integer choose the decimal type of a quotient: 10 / 12 at scale 13.
      {"SELECT FQty / 2 FROM T WHERE FID = 1", "SELECT FQty / 12 FROM T WHERE FID = 1", false,
       "0.8333333333333"},
      {"SELECT CONVERT(varchar(5), FID) FROM T WHERE FID = 1",
       "SELECT CONVERT(varchar(1), FID + 9) FROM T WHERE FID = 1", false, "*"},
      {"SELECT FID, FName FROM T WHERE FID = 1 ORDER BY 1",
       "SELECT FID, FName FROM T WHERE FID = 1 ORDER BY 2", false, "1"},
      {"SELECT ROUND(FSmall, 0) FROM T WHERE FID = 1",
       "SELECT ROUND(FSmall, 1) FROM T WHERE FID = 1", false, "1.30"},
      {"SELECT FID FROM T WHERE DATEDIFF(DAY, FWhen, '2026-12-18') = 0",
       "SELECT FID FROM T WHERE DATEDIFF(DAY, FWhen, '2026-12-18') = 1", false, "2"},
      // A tinyint takes 255 as it stands and fails at 256, naming the value.
      {"UPDATE T SET FTiny = 8 WHERE FID = 1", "UPDATE T SET FTiny = 256 WHERE FID = 1", false,
       "error: Arithmetic overflow error for data type tinyint, value = 256."},
      {"UPDATE T SET FID = 1 WHERE FID = 1", "UPDATE T SET FID = 9 WHERE FID = 1", true, "1 row"},
  };
  auto answer = [&](const char* sql) {
    try {
      auto r = db_.Run(sql);
      return r[0].kind == TranslatedStatement::Kind::kUpdate
                 ? std::to_string(r[0].changes) + " row"
                 : r[0].rows.at(0).at(0).value_or("NULL");
    } catch (const RunError& e) {
      return std::string("error: ") + e.what();
    }
  };
  for (const auto& c : cases) {
    answer(c.first);
    const size_t hits = db_.dialect().stats().hits;
    // Served from the first text's translation, the second text's own literals are bound.
    EXPECT_EQ(answer(c.second), c.second_value) << c.second;
    EXPECT_EQ(db_.dialect().stats().hits - hits, c.shared ? 1u : 0u) << c.second;
  }
}

TEST_F(TsqlTranslateTest, DecimalColumnsAreLeftToTheReaderUnlessOrderedBy) {
  auto t = db_.dialect().TranslateBatch(
      "SELECT FQty - FSmall AS d, FSmall AS s, FQty * 2 AS e, FQty AS q, FQty + 1 AS f "
      "FROM T WHERE FID > 0 ORDER BY e",
      db_.catalog());
  ASSERT_EQ(t.size(), 1u);
  ASSERT_NE(t[0].computed, nullptr);
  const ComputedColumns& c = *t[0].computed;
  // The plain statement is unchanged; the computed one has the same parameters, its computed
  // columns as NULL and their arguments where the list has them, and the ordered column stays.
  EXPECT_NE(
      t[0].sql.find("orvo_dec_eval('- 29 10 a1 a2', \"T\".\"FQty\", \"T\".\"FSmall\") AS \"d\""),
      std::string::npos)
      << t[0].sql;
  EXPECT_EQ(c.sql().substr(0, c.sql().find(" FROM ")),
            "SELECT NULL AS \"d\", \"T\".\"FSmall\" AS \"s\", orvo_dec_eval('* 30 10 a1 k2', "
            "\"T\".\"FQty\") AS \"e\", \"T\".\"FQty\" AS \"q\", NULL AS \"f\"");
  EXPECT_EQ(c.sql().substr(c.sql().find(" FROM ")), t[0].sql.substr(t[0].sql.find(" FROM ")));
  EXPECT_EQ(c.visible(), 5u);
  EXPECT_EQ(c.places(), (std::vector<int>{0, -1, -1, -1, 1}));
  EXPECT_EQ(c.count(), 2u);

  // A column not in the list is read after it, once for every expression that reads it.
  t = db_.dialect().TranslateBatch("SELECT FQty - FSmall AS d, FSmall * FSmall AS p FROM T",
                                   db_.catalog());
  ASSERT_NE(t[0].computed, nullptr);
  EXPECT_EQ(t[0].computed->sql(),
            "SELECT NULL AS \"d\", NULL AS \"p\", \"T\".\"FQty\" AS \"orvo_arg1\", "
            "\"T\".\"FSmall\" AS \"orvo_arg2\" FROM \"T\"");

  // Nothing to leave to the reader: no computed form.
  t = db_.dialect().TranslateBatch("SELECT FQty, FName FROM T", db_.catalog());
  EXPECT_EQ(t[0].computed, nullptr);
}

}  // namespace
}  // namespace orvo::db::tsql
