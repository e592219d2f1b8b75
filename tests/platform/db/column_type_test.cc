// The type of a result column on an embedded database: which source wins, which are asked, and
// whether the stored values are converted.
#include "platform/db/column_type.h"

#include <gtest/gtest.h>

namespace orvo::db {
namespace {

TEST(ColumnTypeTest, StrongestSourceWinsAndWeakerOnesAreNotAsked) {
  using S = StorageClass;
  const ColumnInfo decimal_given{"Qty", DataType::kNumeric, "decimal(28,10)", 28, 10};
  const ColumnInfo unnamed_given{"", DataType::kInteger, "int", 10, 0};
  const ColumnInfo foreign_given{"Tag", DataType::kVarWChar, "hierarchyid", 0, 0};
  // clang-format off
  static const struct {
    const char* label;
    const ColumnInfo* given;
    const char* catalogued;  // nullptr: the source knows nothing
    const char* declared;
    StorageClass storage;
    const char* name;      // reported
    const char* sql_type;  // reported; "" for a Variant column
    bool convert;          // the stored values are converted
    const char* asked;     // the sources asked, in order: c(atalogue) d(eclared) s(torage)
  } cases[] = {
    {"dialect's type",          &decimal_given, "int", "INTEGER", S::kInteger, "Qty", "decimal(28,10)", true, ""},
    {"dialect without a name",  &unnamed_given, nullptr, nullptr, S::kNone, "expr", "int", true, ""},
    {"dialect's foreign type",  &foreign_given, "int", nullptr, S::kNone, "Tag", "hierarchyid", false, ""},
    {"catalogue",               nullptr, "decimal(28,10)", "TEXT", S::kText, "expr", "decimal(28,10)", true, "c"},
    {"catalogue's unknown type", nullptr, "geometry", "nvarchar(20)", S::kText, "expr", "nvarchar(20)", true, "cd"},
    {"declared T-SQL type",     nullptr, nullptr, "smallint", S::kInteger, "expr", "smallint", true, "cd"},
    {"affinity INT",            nullptr, nullptr, "unsigned big int", S::kText, "expr", "bigint", true, "cd"},
    {"affinity REAL",           nullptr, nullptr, "Double Precision", S::kText, "expr", "float", true, "cd"},
    {"affinity TEXT",           nullptr, nullptr, "clob", S::kInteger, "expr", "nvarchar(max)", true, "cd"},
    {"no affinity word",        nullptr, nullptr, "BLOB", S::kReal, "expr", "float", false, "cds"},
    {"integer values",          nullptr, nullptr, nullptr, S::kInteger, "expr", "bigint", false, "cds"},
    {"real values",             nullptr, nullptr, nullptr, S::kReal, "expr", "float", false, "cds"},
    {"text values",             nullptr, nullptr, nullptr, S::kText, "expr", "nvarchar(max)", false, "cds"},
    {"no common class",         nullptr, nullptr, nullptr, S::kNone, "expr", "", false, "cds"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string asked;
    ColumnEvidence evidence;
    evidence.name = "expr";
    evidence.given = c.given;
    evidence.catalogued = [&]() -> std::optional<std::string> {
      asked += 'c';
      if (c.catalogued == nullptr) return std::nullopt;
      return c.catalogued;
    };
    evidence.declared = [&]() -> std::optional<std::string> {
      asked += 'd';
      if (c.declared == nullptr) return std::nullopt;
      return c.declared;
    };
    evidence.storage = [&] {
      asked += 's';
      return c.storage;
    };
    const ResolvedColumn r = ResolveColumnType(evidence);
    EXPECT_EQ(r.info.name, c.name);
    EXPECT_EQ(r.info.sql_type, c.sql_type);
    if (*c.sql_type == '\0') {
      EXPECT_EQ(r.info.type, DataType::kVariant);
    }
    EXPECT_EQ(r.convert.has_value(), c.convert);
    if (r.convert) {
      EXPECT_EQ(r.convert->ToString(), c.sql_type);
    }
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(ColumnTypeTest, SourcesThatAreNotGivenKnowNothing) {
  ColumnEvidence evidence;
  evidence.name = "x";
  const ResolvedColumn r = ResolveColumnType(evidence);
  EXPECT_EQ(r.info.name, "x");
  EXPECT_EQ(r.info.type, DataType::kVariant);
  EXPECT_FALSE(r.convert);
}

}  // namespace
}  // namespace orvo::db
