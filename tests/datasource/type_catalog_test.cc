// The data type catalog of CDataSource: the text rules of GetTypeName, GetActualType's bounds,
// one load per process and group name, a failed load tried again, RecordToDictionary.
#include "cache_fixture.h"
#include "datasource/globals.h"
#include "support/expect_error.h"

namespace orvo::testing {
namespace {

// A catalog with one row for each rule: types without precision (fixed size or none), names
// without "(" (with and without scale), a placeholder "()" with words after it, "(" without
// ")", a placeholder with content, a minimum scale above the maximum, a duplicated code (the
// later row wins), a row whose actual type is missing, a ")" before the "(", and negative
// scale bounds.
constexpr const char* kCatalog =
    "CREATE TABLE t_DataTypeInfo (FDataType INTEGER, FTypeName TEXT, FMaxPrecision INTEGER, "
    "FMinScale INTEGER, FMaxScale INTEGER, FActualType INTEGER, FActualSize INTEGER, "
    "FBindType INTEGER, FRemark TEXT);"
    "INSERT INTO t_DataTypeInfo VALUES (1, 'int', NULL, NULL, NULL, 3, 4, 3, NULL);"
    "INSERT INTO t_DataTypeInfo VALUES (2, 'text', NULL, NULL, NULL, 201, NULL, 201, NULL);"
    "INSERT INTO t_DataTypeInfo VALUES (3, 'varchar', 8000, NULL, NULL, 200, NULL, 200, NULL);"
    "INSERT INTO t_DataTypeInfo VALUES (4, 'decimal', 38, 0, 38, 131, NULL, 14, NULL);"
    "INSERT INTO t_DataTypeInfo VALUES (5, 'nvarchar() collate Chinese_PRC_CI_AS', 4000, NULL, "
    "NULL, 202, NULL, 202, '中文排序');"
    "INSERT INTO t_DataTypeInfo VALUES (6, 'numeric(', 38, 2, 10, 131, 17, 14, NULL);"
    "INSERT INTO t_DataTypeInfo VALUES (7, 'numeric(x', 38, 2, 10, 131, 17, 14, NULL);"
    "INSERT INTO t_DataTypeInfo VALUES (8, 'float(53) not null', 53, NULL, NULL, 5, 8, 5, NULL);"
    "INSERT INTO t_DataTypeInfo VALUES (9, 'odd', 10, 5, 3, 131, NULL, 14, NULL);"
    "INSERT INTO t_DataTypeInfo VALUES (10, 'first', NULL, NULL, NULL, 1, 1, 1, NULL);"
    "INSERT INTO t_DataTypeInfo VALUES (10, 'second', NULL, NULL, NULL, 2, 2, 2, NULL);"
    "INSERT INTO t_DataTypeInfo VALUES (11, 'broken', 10, NULL, NULL, NULL, NULL, NULL, NULL);"
    "INSERT INTO t_DataTypeInfo VALUES (12, 'x)y(z', 10, NULL, NULL, 129, NULL, 129, NULL);"
    "INSERT INTO t_DataTypeInfo VALUES (13, 'money', 19, -4, 4, 6, 8, 6, NULL)";

constexpr int32_t kUntouched = -77;

class TypeCatalogTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    db_ = NewDatabase("erp.db");
    RunSql(db_, kCatalog);
    ds_ = MakeDataSource(Dsn(db_));
  }
  std::string db_;
  std::shared_ptr<CDataSource> ds_;
};

TEST_F(TypeCatalogTest, GetTypeNameRules) {
  static const struct {
    int32_t code, precision, scale;
    const char* text;
    int32_t precision_out, scale_out, actual_type, actual_size, bind_type;
  } cases[] = {
      // No precision: the name unchanged, precision and scale set to 0.
      {1, 10, 3, "int", 0, 0, 3, 4, 3},
      {2, 99, 1, "text", 0, 0, 201, 0, 201},  // size is the precision after the rule: 0
      // No "(": the name, then the precision in parentheses; no scale without a maximum.
      {3, 50, 7, "varchar(50)", 50, 7, 200, 50, 200},
      {3, 8000, 0, "varchar(8000)", 8000, 0, 200, 8000, 200},  // the maximum is accepted
      {3, -1, 0, "varchar(-1)", -1, 0, 200, -1, 200},
      {4, 18, 4, "decimal(18,4)", 18, 4, 131, 18, 14},
      {4, 18, 40, "decimal(18,38)", 18, 38, 131, 18, 14},  // lowered to the maximum
      {4, 18, -2, "decimal(18,0)", 18, 0, 131, 18, 14},    // raised to the minimum
      // A placeholder "()" with words after it.
      {5, 80, 9, "nvarchar(80) collate Chinese_PRC_CI_AS", 80, 9, 202, 80, 202},
      // "(" and no ")": precision, scale and ")" after the "(", then the rest after the "(".
      {6, 18, 4, "numeric(18,4)", 18, 4, 131, 17, 14},
      {7, 18, 1, "numeric(18,2)x", 18, 2, 131, 17, 14},
      // Whatever stood between the parentheses is dropped.
      {8, 24, 0, "float(24) not null", 24, 0, 5, 8, 5},
      // A minimum above the maximum: the minimum wins.
      {9, 5, 4, "odd(5,5)", 5, 5, 131, 5, 14},
      {9, 5, 1, "odd(5,5)", 5, 5, 131, 5, 14},
      // Two rows with one code: the later row is the one found.
      {10, 5, 5, "second", 0, 0, 2, 2, 2},
      // The ")" is looked for from the start of the name, so one before the "(" keeps what
      // follows it after the new ")".
      {12, 5, 3, "x)y(5)y(z", 5, 3, 129, 5, 129},
      // A negative scale is written with its sign.
      {13, 19, -9, "money(19,-4)", 19, -4, 6, 8, 6},
      {13, 10, -1, "money(10,-1)", 10, -1, 6, 8, 6},
  };
  for (const auto& c : cases) {
    int32_t precision = c.precision, scale = c.scale;
    int32_t actual_type = kUntouched, actual_size = kUntouched, bind_type = kUntouched;
    const std::string text =
        ds_->GetTypeName(c.code, precision, scale, actual_type, actual_size, bind_type);
    const std::string where =
        std::to_string(c.code) + " " + std::to_string(c.precision) + "," + std::to_string(c.scale);
    EXPECT_EQ(text, c.text) << where;
    EXPECT_EQ(precision, c.precision_out) << where;
    EXPECT_EQ(scale, c.scale_out) << where;
    EXPECT_EQ(actual_type, c.actual_type) << where;
    EXPECT_EQ(actual_size, c.actual_size) << where;
    EXPECT_EQ(bind_type, c.bind_type) << where;
  }
}

// One more than the maximum precision: the empty text and 0, nothing written.
TEST_F(TypeCatalogTest, PrecisionAboveTheMaximumChangesNothing) {
  int32_t precision = 8001, scale = 99;
  int32_t actual_type = kUntouched, actual_size = kUntouched, bind_type = kUntouched;
  EXPECT_EQ(ds_->GetTypeName(3, precision, scale, actual_type, actual_size, bind_type), "");
  EXPECT_EQ(ds_->GetActualType(4, 39, scale, actual_size, bind_type), 0);
  EXPECT_EQ(precision, 8001);
  EXPECT_EQ(scale, 99);
  EXPECT_EQ(actual_type, kUntouched);
  EXPECT_EQ(actual_size, kUntouched);
  EXPECT_EQ(bind_type, kUntouched);
}

TEST_F(TypeCatalogTest, GetActualTypeBoundsTheScaleAndKeepsThePrecision) {
  static const struct {
    int32_t code, precision, scale;
    int32_t result, scale_out, actual_size, bind_type;
  } cases[] = {
      {1, 10, 3, 3, 3, 4, 3},       // no bounds: the scale stays
      {2, 99, 1, 201, 1, 99, 201},  // no precision: the caller's precision is the size
      {4, 18, 40, 131, 38, 18, 14}, {4, 38, -1, 131, 0, 38, 14}, {6, 18, 1, 131, 2, 17, 14},
      {9, 5, 4, 131, 5, 5, 14},     {10, 0, 0, 2, 0, 2, 2},
  };
  for (const auto& c : cases) {
    int32_t scale = c.scale, actual_size = kUntouched, bind_type = kUntouched;
    EXPECT_EQ(ds_->GetActualType(c.code, c.precision, scale, actual_size, bind_type), c.result)
        << c.code;
    EXPECT_EQ(scale, c.scale_out) << c.code;
    EXPECT_EQ(actual_size, c.actual_size) << c.code;
    EXPECT_EQ(bind_type, c.bind_type) << c.code;
  }
  EXPECT_EQ(ds_->GetBindType(5), 202);
  EXPECT_EQ(ds_->GetBindType(8), 5);
}

TEST_F(TypeCatalogTest, FailuresReachTheCaller) {
  int32_t precision = 5, scale = 0;
  int32_t actual_type = kUntouched, actual_size = kUntouched, bind_type = kUntouched;
  // A code the catalog does not hold.
  EXPECT_THROW(ds_->GetBindType(99), Error);
  EXPECT_THROW(ds_->GetTypeName(99, precision, scale, actual_type, actual_size, bind_type), Error);
  // A missing actual type fails its conversion; what was written before stays written.
  ExpectError([&] { ds_->GetTypeName(11, precision, scale, actual_type, actual_size, bind_type); },
              errc::kInvalidUseOfNull);
  EXPECT_EQ(actual_type, kUntouched);
  EXPECT_THROW(ds_->GetBindType(11), Error);
  // No DBMS Version in sDsn: the parser's error, before any work.
  auto no_version = MakeDataSource("ConnectString={Provider=counting;Data Source=" + db_ +
                                   "};DBMS Name=" + dbms_);
  ExpectError([&] { no_version->GetBindType(1); }, 5, "CParse");
}

// The table is read once per process and group name; data sources with the same DBMS name and
// version share the catalog, whatever database they point to.
TEST_F(TypeCatalogTest, LoadedOncePerNameAndShared) {
  EXPECT_EQ(ds_->GetBindType(1), 3);
  EXPECT_EQ(knobs_.opens, 1);
  const std::string empty = NewDatabase("empty.db");
  auto other = MakeDataSource(Dsn(empty));
  EXPECT_EQ(other->GetBindType(5), 202);
  int32_t p = 80, s = 0, at = 0, as = 0, bt = 0;
  EXPECT_EQ(other->GetTypeName(5, p, s, at, as, bt), "nvarchar(80) collate Chinese_PRC_CI_AS");
  EXPECT_EQ(knobs_.opens, 1);
  // The catalog rows keep every column, the ones the catalog does not use included.
  auto group = Group(dbms_ + "08.00DataTypeInfo");
  ObjectRef row = group->PropertyByPosition(5)->Value().ToObject();
  EXPECT_EQ(row->Call("Value", {Variant("FRemark")}), Variant("中文排序"));
  EXPECT_TRUE(row->Call("Value", {Variant("FActualSize")}).is_null());
}

// A load that fails leaves no mark: the next lookup loads the whole table again, instead of
// finding an empty catalog for the rest of the process.
TEST_F(TypeCatalogTest, FailedLoadIsTriedAgain) {
  const std::string later = NewDatabase("later.db");
  auto ds = MakeDataSource(Dsn(later, "09.00"));
  ExpectError([&] { ds->GetBindType(1); }, _, _, HasSubstr("t_DataTypeInfo"));
  knobs_.refuse_open = true;
  ExpectError([&] { ds->GetBindType(1); }, _, _, "the server refused the login");
  knobs_.refuse_open = false;
  RunSql(later, kCatalog);
  EXPECT_EQ(ds->GetBindType(1), 3);
  const int opens = knobs_.opens;
  EXPECT_EQ(ds->GetBindType(10), 2);
  EXPECT_EQ(knobs_.opens, opens);
}

TEST_F(TypeCatalogTest, LoadDataTypeInfoFillsTheGroupItIsGiven) {
  int32_t lock = 0, release = 1;
  bool exists = false;
  auto typed =
      host::SharedPropertyGroupManager().CreatePropertyGroup(dbms_ + "mine", lock, release, exists);
  ObjectRef group = typed;
  ds_->LoadDataTypeInfo(group);
  ObjectRef row = typed->PropertyByPosition(10)->Value().ToObject();
  EXPECT_EQ(row->Call("Value", {Variant("FTypeName")}), Variant("second"));
  ObjectRef none;
  EXPECT_THROW(ds_->LoadDataTypeInfo(none), Error);
}

TEST(RecordToDictionary, FieldsInOrderWithNulls) {
  Recordset rs;
  Recordset::Data data;
  data.fields = {FieldInfo{"FDataType", 3, "int"}, FieldInfo{"FTypeName", 202, "nvarchar(40)"},
                 FieldInfo{"FMinScale", 3, "int"}};
  data.rows = {{Variant(int32_t{4}), Variant("decimal"), Variant::Null()}};
  rs.Fill(data);
  auto d = RecordToDictionary(rs);
  EXPECT_EQ(d->Keys(), (std::vector<std::string>{"FDataType", "FTypeName", "FMinScale"}));
  EXPECT_EQ(d->Value("FDataType"), Variant(int32_t{4}));
  EXPECT_TRUE(d->Value("FMinScale").is_null());
  EXPECT_TRUE(d->Exists("FMinScale"));

  Recordset no_fields;
  no_fields.Fill({});
  EXPECT_EQ(RecordToDictionary(no_fields)->Count(), 0);
}

}  // namespace
}  // namespace orvo::testing
