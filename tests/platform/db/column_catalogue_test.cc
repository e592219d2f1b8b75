// The column catalogue that every reader of orvo_columns fills: lookups without regard to
// letter case, declared order, and a digest that follows every change.
#include "platform/db/column_catalogue.h"

#include <gtest/gtest.h>

namespace orvo::db {
namespace {

ColumnCatalogue Plant() {
  ColumnCatalogue c;
  c.Add("SHWorkBillEntry", "FWBInterID", "int");
  c.Add("SHWorkBillEntry", "FAuxQtyPlan", "decimal(28,10)");
  c.Add("SHWorkBillEntry", "FPriority", "int");
  c.Add("t_Emp", "FName", "nvarchar(80)");
  return c;
}

TEST(ColumnCatalogueTest, AnswersByNameInAnyLetterCase) {
  const ColumnCatalogue c = Plant();
  static const struct {
    const char* table;
    const char* column;
    const char* type;  // nullptr: unknown
  } cases[] = {
      {"SHWorkBillEntry", "FAuxQtyPlan", "decimal(28,10)"},
      {"shworkbillentry", "fauxqtyplan", "decimal(28,10)"},
      {"T_EMP", "FNAME", "nvarchar(80)"},
      {"t_Emp", "FPriority", nullptr},
      {"t_Missing", "FName", nullptr},
      {"", "", nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.table) + "." + k.column);
    auto type = c.ColumnType(k.table, k.column);
    if (k.type == nullptr) {
      EXPECT_FALSE(type.has_value());
    } else {
      ASSERT_TRUE(type.has_value());
      EXPECT_EQ(*type, k.type);
    }
  }
  EXPECT_EQ(c.Columns("shworkbillentry"),
            (std::vector<std::string>{"FWBInterID", "FAuxQtyPlan", "FPriority"}));
  EXPECT_TRUE(c.Columns("t_Missing").empty());
  ASSERT_NE(c.Find("SHWORKBILLENTRY"), nullptr);
  EXPECT_EQ(c.Find("SHWORKBILLENTRY")->name, "SHWorkBillEntry");
}

TEST(ColumnCatalogueTest, AColumnListedTwiceKeepsItsFirstRow) {
  ColumnCatalogue c = Plant();
  c.Add("shworkbillentry", "FPRIORITY", "bigint");
  EXPECT_EQ(c.ColumnType("SHWorkBillEntry", "FPriority"), "int");
  EXPECT_EQ(c.Columns("SHWorkBillEntry").size(), 3u);
}

TEST(ColumnCatalogueTest, RowsAddedTogetherGiveWhatEachAddedAloneGives) {
  // Runs of one table in other letter cases, a column listed twice, a table met again later.
  const std::vector<ColumnCatalogue::Row> rows = {
      {"SHWorkBillEntry", "FWBInterID", "int"},         {"shworkbillentry", "FPriority", "int"},
      {"SHWORKBILLENTRY", "fpriority", "bigint"},       {"t_Emp", "FName", "nvarchar(80)"},
      {"SHWorkBillEntry", "FAuxQty", "decimal(28,10)"},
  };
  ColumnCatalogue each, together;
  for (const auto& r : rows) each.Add(r.table, r.column, r.type);
  together.Add(rows);
  EXPECT_EQ(together.Digest(), each.Digest());
  EXPECT_EQ(together.ColumnType("shworkbillentry", "FPRIORITY"), "int");
  EXPECT_EQ(together.Columns("SHWorkBillEntry"),
            (std::vector<std::string>{"FWBInterID", "FPriority", "FAuxQty"}));
  ASSERT_NE(together.Find("t_emp"), nullptr);
  EXPECT_EQ(together.Find("shworkbillentry")->name, "SHWorkBillEntry");
}

TEST(ColumnCatalogueTest, DigestFollowsEveryDeclaredColumnAndType) {
  const std::string base = Plant().Digest();
  EXPECT_EQ(Plant().Digest(), base);
  ColumnCatalogue other_type;
  other_type.Add("SHWorkBillEntry", "FWBInterID", "int");
  other_type.Add("SHWorkBillEntry", "FAuxQtyPlan", "decimal(18,2)");
  other_type.Add("SHWorkBillEntry", "FPriority", "int");
  other_type.Add("t_Emp", "FName", "nvarchar(80)");
  EXPECT_NE(other_type.Digest(), base);
  ColumnCatalogue more = Plant();
  more.Add("t_Emp", "FNumber", "nvarchar(80)");
  EXPECT_NE(more.Digest(), base);
  // The separator keeps "ab"+"c" apart from "a"+"bc".
  ColumnCatalogue split1, split2;
  split1.Add("t", "ab", "c");
  split2.Add("t", "a", "bc");
  EXPECT_NE(split1.Digest(), split2.Digest());
  ColumnCatalogue empty;
  more.Clear();
  EXPECT_EQ(more.Digest(), empty.Digest());
}

}  // namespace
}  // namespace orvo::db
