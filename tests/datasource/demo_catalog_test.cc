// The capability cache and the data type catalog on the generator's demo database: its
// supported procedures, and a catalog whose rows take each way of building a declaration.
#include "cache_fixture.h"
#include "schema/generator.h"

namespace orvo::testing {
namespace {

class DemoCatalogTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    schema::GenerateOptions o;
    o.path = dir_.File("demo.db");
    o.lines = 20;
    schema::CreateErpDatabase(o);
    ds_ = MakeDataSource(Dsn(o.path));
  }
  std::shared_ptr<CDataSource> ds_;
};

TEST_F(DemoCatalogTest, SupportedProcedures) {
  EXPECT_TRUE(ds_->ProcSupported("sp_SHWorkBillPriority"));
  EXPECT_TRUE(ds_->ProcSupported("sp_GetServerDate"));
  EXPECT_FALSE(ds_->ProcSupported("sp_NotThere"));
  EXPECT_EQ(knobs_.opens, 1);
}

TEST_F(DemoCatalogTest, DeclarationsOfTheDemoTypes) {
  static const struct {
    int32_t code, precision, scale;
    const char* text;
    int32_t actual_size;
  } cases[] = {
      {3, 10, 0, "int", 4},              // no precision
      {202, 80, 0, "nvarchar(80)", 80},  // size is the precision
      {131, 28, 10, "decimal(28,10)", 19},
      {6, 19, 2, "money(19,4)", 8},               // scale fixed at 4
      {14, 18, 4, "numeric(18,0) identity", 19},  // placeholder with words after it
      {129, 10, 0, "char(10) for bit data", 10},  // "(" without ")"
      {201, 0, 0, "text", 2147483647},
  };
  for (const auto& c : cases) {
    int32_t p = c.precision, s = c.scale, at = 0, as = 0, bt = 0;
    EXPECT_EQ(ds_->GetTypeName(c.code, p, s, at, as, bt), c.text) << c.code;
    EXPECT_EQ(as, c.actual_size) << c.code;
  }
  int32_t p = 8001, s = 0, at = -1, as = -1, bt = -1;
  EXPECT_EQ(ds_->GetTypeName(200, p, s, at, as, bt), "");
  EXPECT_EQ(ds_->GetBindType(72), 72);
}

// Late-bound callers reach the same operations, with the in/out integers written back.
TEST_F(DemoCatalogTest, ByDispatch) {
  int32_t p = 28, scale = 40, type = 0, size = 0, bind = 0;
  const std::string text = ds_->GetTypeName(131, p, scale, type, size, bind);
  std::vector<Variant> args{Variant(131), Variant(28), Variant(40),
                            Variant(),    Variant(),   Variant()};
  EXPECT_EQ(ds_->Invoke("GetTypeName", InvokeKind::kMethod, args), Variant(text));
  EXPECT_EQ(args[2], Variant(scale));  // bounded, as the direct call bounds it
  EXPECT_LT(scale, 40);
  EXPECT_EQ(args[3], Variant(type));
  EXPECT_EQ(args[4], Variant(size));
  EXPECT_EQ(args[5], Variant(bind));

  int32_t scale2 = 40, size2 = 0, bind2 = 0;
  const int32_t actual = ds_->GetActualType(131, 28, scale2, size2, bind2);
  std::vector<Variant> actual_args{Variant(131), Variant(28), Variant(40), Variant(), Variant()};
  EXPECT_EQ(ds_->Invoke("GetActualType", InvokeKind::kMethod, actual_args), Variant(actual));
  EXPECT_EQ(actual_args[2], Variant(scale2));
  EXPECT_EQ(actual_args[3], Variant(size2));

  EXPECT_TRUE(ds_->Call("ProcSupported", {Variant("sp_GetServerDate")}).ToBool());
  EXPECT_EQ(ds_->Get("DBMSVersion"), Variant(ds_->DBMSVersion()));
  EXPECT_THROW(ds_->Call("HasADOError", {Variant("not a connection"), Variant(false)}), Error);
}

}  // namespace
}  // namespace orvo::testing
