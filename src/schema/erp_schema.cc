// The ERP tables: the columns that the library's statements name, and the usual columns of an
// ERP table around them (numbers, names, notes, audit dates).
#include "schema/erp_schema.h"

#include "orvo/object.h"

namespace orvo::schema {
namespace {

using D = ColumnDef::Default;

constexpr const char* kQty = "decimal(28,10)";  // quantities, times and coefficients

// A column that must be given.
ColumnDef Req(const char* name, const char* type) { return {name, type, false, D::kNone, ""}; }
// A column with a numeric default (flags, counters, quantities).
ColumnDef Num(const char* name, const char* type, const char* value = "0") {
  return {name, type, false, D::kNumber, value};
}
// A nullable column.
ColumnDef Opt(const char* name, const char* type) { return {name, type, true, D::kNone, ""}; }
// A text column that is empty unless given.
ColumnDef Txt(const char* name, const char* type) { return {name, type, false, D::kText, ""}; }
// An audit date stamped when the row is inserted.
ColumnDef Now(const char* name) { return {name, "datetime", false, D::kNow, ""}; }
// A row number that the database gives each new row.
ColumnDef Identity(const char* name) { return {name, "int", false, D::kIdentity, ""}; }

std::vector<TableDef> MakeTables() {
  std::vector<TableDef> t;

  t.push_back(
      {"t_Department",
       {Req("FItemID", "int"), Txt("FNumber", "nvarchar(80)"), Req("FName", "nvarchar(80)"),
        Opt("FShortNumber", "nvarchar(80)"), Num("FParentID", "int"), Opt("FManager", "int"),
        Opt("FPhone", "nvarchar(40)"), Num("FDeleted", "smallint"), Num("FDetail", "smallint", "1"),
        Now("FCreateDate"), Opt("FModifyTime", "datetime")},
       {"FItemID"},
       {{"IX_t_Department_FNumber", {"FNumber"}}}});

  // Items of every class (departments 2, employees 3, goods 4, work centres 14, ...); rows
  // with FDetail 0 are groups.
  t.push_back(
      {"t_item",
       {Req("FItemID", "int"), Req("FItemClassID", "int"), Req("FNumber", "nvarchar(80)"),
        Req("FName", "nvarchar(255)"), Opt("FShortNumber", "nvarchar(80)"), Num("FParentID", "int"),
        Num("FLevel", "smallint", "1"), Num("FDetail", "smallint", "1"),
        Num("FDeleted", "smallint"), Opt("FFullNumber", "nvarchar(255)"), Opt("FUnUsed", "bit"),
        Now("FCreateDate"), Opt("FModifyTime", "datetime")},
       {"FItemID"},
       {{"IX_t_item_Class_Number", {"FItemClassID", "FNumber"}},
        {"IX_t_item_FShortNumber", {"FShortNumber"}}}});

  // FCapacity: the hours of work the centre can do in a day; FEfficiency: the share of them it
  // achieves (1: all). The centre's load is read against FCapacity x FEfficiency.
  t.push_back(
      {"t_WorkCenter",
       {Req("FItemID", "int"), Req("FNumber", "nvarchar(80)"), Req("FName", "nvarchar(80)"),
        Opt("FShortNumber", "nvarchar(80)"), Num("FParentID", "int"), Num("FDeptID", "int"),
        Num("FWorkCenterType", "int", "1"), Num("FCapacity", kQty), Num("FEfficiency", kQty, "1"),
        Opt("FCalendarID", "int"), Num("FDeleted", "smallint"), Txt("FNote", "nvarchar(255)"),
        Now("FCreateDate"), Opt("FModifyTime", "datetime")},
       {"FItemID"},
       {{"IX_t_WorkCenter_Parent_Number", {"FParentID", "FNumber"}},
        {"IX_t_WorkCenter_FShortNumber", {"FShortNumber"}},
        {"IX_t_WorkCenter_FDeptID", {"FDeptID"}}}});

  // Operations (type 61), time units (type 63) and work teams (type 62), among other
  // auxiliary data.
  t.push_back({"t_SubMessage",
               {Req("FInterID", "int"), Req("FTypeID", "int"), Req("FID", "nvarchar(80)"),
                Req("FName", "nvarchar(80)"), Num("FParentID", "int"), Num("FDeleted", "smallint"),
                Num("FDetail", "smallint"), Num("FSystemType", "smallint", "1"),
                Txt("FNote", "nvarchar(255)"), Now("FCreateDate")},
               {"FInterID"},
               {{"IX_t_SubMessage_Type_FID", {"FTypeID", "FID"}}}});

  t.push_back(
      {"t_Emp",
       {Req("FItemID", "int"), Req("FNumber", "nvarchar(80)"), Req("FName", "nvarchar(80)"),
        Opt("FShortNumber", "nvarchar(80)"), Num("FProfessionalGroup", "int"),
        Num("FDepartmentID", "int"), Opt("FGender", "smallint"), Opt("FBirthday", "datetime"),
        Opt("FHireDate", "datetime"), Opt("FPhone", "nvarchar(40)"), Opt("FEmail", "nvarchar(80)"),
        Num("FDeleted", "smallint"), Now("FCreateDate"), Opt("FModifyTime", "datetime")},
       {"FItemID"},
       {{"IX_t_Emp_Group_Number", {"FProfessionalGroup", "FNumber"}}}});

  t.push_back(
      {"t_Resource",
       {Req("FInterID", "int"), Txt("FNumber", "nvarchar(80)"), Req("FName", "nvarchar(80)"),
        Opt("FModel", "nvarchar(80)"), Num("FWorkCenterID", "int"), Num("FStatus", "smallint", "1"),
        Num("FCapacity", kQty), Opt("FPurchaseDate", "datetime"), Num("FDeleted", "smallint"),
        Now("FCreateDate")},
       {"FInterID"},
       {{"IX_t_Resource_FWorkCenterID", {"FWorkCenterID"}}}});

  t.push_back(
      {"t_MeasureUnit",
       {Req("FMeasureUnitID", "int"), Txt("FNumber", "nvarchar(80)"), Req("FName", "nvarchar(80)"),
        Num("FUnitGroupID", "int"), Num("FCoefficient", kQty, "1"), Num("FStandard", "smallint"),
        Num("FPrecision", "smallint", "2"), Num("FDeleted", "smallint")},
       {"FMeasureUnitID"},
       {}});

  t.push_back(
      {"t_ICItem",
       {Req("FItemID", "int"), Req("FNumber", "nvarchar(80)"), Req("FName", "nvarchar(255)"),
        Opt("FShortNumber", "nvarchar(80)"), Opt("FModel", "nvarchar(255)"), Req("FUnitID", "int"),
        Num("FQtyDecimal", "smallint", "2"), Num("FErpClsID", "int", "2"),
        Opt("FHelpCode", "nvarchar(80)"), Num("FNetWeight", kQty), Num("FDeleted", "smallint"),
        Now("FCreateDate"), Opt("FModifyTime", "datetime")},
       {"FItemID"},
       {{"IX_t_ICItem_FNumber", {"FNumber"}}}});

  // Manufacturing orders (production tasks).
  t.push_back({"icmo",
               {Req("FInterID", "int"), Req("FBillNo", "nvarchar(50)"), Req("FItemID", "int"),
                Req("FUnitID", "int"), Num("FStatus", "smallint"), Num("FSuspend", "smallint"),
                Num("FTranType", "int", "85"), Opt("FDate", "datetime"), Num("FQty", kQty),
                Num("FAuxQty", kQty), Num("FCommitQty", kQty), Opt("FPlanCommitDate", "datetime"),
                Opt("FPlanFinishDate", "datetime"), Num("FWorkShop", "int"),
                Num("FBillerID", "int"), Opt("FCheckDate", "datetime"),
                Opt("FCloseDate", "datetime"), Txt("FNote", "nvarchar(255)")},
               {"FInterID"},
               {{"IX_icmo_FBillNo", {"FBillNo"}, true},
                {"IX_icmo_Status_Suspend", {"FStatus", "FSuspend"}}}});

  // Shop-floor work bills: one per order (or part of one).
  t.push_back({"SHWorkBill",
               {Req("FInterID", "int"), Opt("FBillNo", "nvarchar(50)"), Req("FICMOInterID", "int"),
                Req("FDate", "datetime"), Num("FItemID", "int"), Num("FQty", kQty),
                Num("FStatus", "smallint"), Num("FBillerID", "int"), Opt("FCheckDate", "datetime"),
                Txt("FNote", "nvarchar(255)")},
               {"FInterID"},
               {{"IX_SHWorkBill_FICMOInterID", {"FICMOInterID"}}}});

  // Work-bill lines: one routed operation each. FWBInterID is the line's key; FInterID is
  // its work bill.
  t.push_back({"SHWorkBillEntry",
               {Req("FWBInterID", "int"),
                Req("FInterID", "int"),
                Num("FEntryID", "int"),
                Req("FWorkBillNO", "nvarchar(50)"),
                Req("FOperSN", "int"),
                Req("FOperID", "int"),
                Num("FWorkCenterID", "int"),
                Num("FTeamID", "int"),
                Num("FWorkerID", "int"),
                Num("FDeviceID", "int"),
                Num("FStatus", "smallint"),
                Num("FPriority", "int"),
                Num("FAuxQtyPlan", kQty),
                Num("FAuxQtyRecive", kQty),
                Num("FAuxQtyFinish", kQty),
                Num("FAuxQtyScrap", kQty),
                Num("FWorkQty", kQty),
                Num("FTimeUnit", "int"),
                Num("FTimeSetup", kQty),
                Num("FTimeRun", kQty),
                Req("FPlanStartDate", "datetime"),
                Req("FPlanEndDate", "datetime"),
                Opt("FActStartDate", "datetime"),
                Opt("FActEndDate", "datetime"),
                Txt("FNote", "nvarchar(255)"),
                Opt("FModifyTime", "datetime")},
               {"FWBInterID"},
               {{"IX_SHWorkBillEntry_FInterID", {"FInterID", "FOperSN"}},
                {"IX_SHWorkBillEntry_Status_Start", {"FStatus", "FPlanStartDate"}},
                {"IX_SHWorkBillEntry_FWorkCenterID", {"FWorkCenterID", "FPlanStartDate"}},
                {"IX_SHWorkBillEntry_FTeamID", {"FTeamID"}},
                {"IX_SHWorkBillEntry_FWorkerID", {"FWorkerID"}},
                {"IX_SHWorkBillEntry_FDeviceID", {"FDeviceID"}}}});

  t.push_back({"t_SupportedProc",
               {Req("FProcName", "nvarchar(128)"), Txt("FDescription", "nvarchar(255)"),
                Now("FCreateDate")},
               {"FProcName"},
               {}});

  // The data type catalog: a null bound means "none" and is meaningful, so those columns are
  // nullable without a default.
  t.push_back(
      {"t_DataTypeInfo",
       {Req("FDataType", "int"), Req("FTypeName", "nvarchar(128)"), Opt("FMaxPrecision", "int"),
        Opt("FMinScale", "int"), Opt("FMaxScale", "int"), Req("FActualType", "int"),
        Opt("FActualSize", "int"), Req("FBindType", "int"), Txt("FDescription", "nvarchar(255)")},
       {},
       {{"IX_t_DataTypeInfo_FDataType", {"FDataType"}}}});

  // The priority change log: one row per work-bill line whose priority a checked write
  // changed, with who changed it and when, and the save (one checked write) it belongs to.
  // Written only when the table exists. FSaveID came later: a log without it is read and
  // written as before, and a row without a value is a save of its own.
  t.push_back(
      {"t_PriorityLog",
       {Identity("FID"), Now("FTime"), Req("FUser", "nvarchar(64)"), Req("FWBInterID", "int"),
        Req("FOldPriority", "int"), Req("FNewPriority", "int"), Opt("FSaveID", "int")},
       {"FID"},
       {{"IX_t_PriorityLog_FWBInterID", {"FWBInterID", "FTime"}},
        {"IX_t_PriorityLog_FTime", {"FTime"}},
        {"IX_t_PriorityLog_FSaveID", {"FSaveID"}}},
       /*guarded=*/true});
  return t;
}

}  // namespace

const ColumnDef* TableDef::Find(const std::string& column) const {
  for (const ColumnDef& c : columns) {
    if (EqualsNoCase(c.name, column)) return &c;
  }
  return nullptr;
}

const std::vector<TableDef>& ErpTables() {
  static const std::vector<TableDef> tables = MakeTables();
  return tables;
}

const TableDef* FindTable(const std::string& name) {
  for (const TableDef& t : ErpTables()) {
    if (EqualsNoCase(t.name, name)) return &t;
  }
  return nullptr;
}

}  // namespace orvo::schema
