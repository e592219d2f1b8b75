// client/work_bill_list.h: the work-bill list as its clients ask for it and show it: the filter
// with its one table of keys, the sort keys and the columns.
//
// kFilterKeys is the only place where a filter of the list is named. Each line gives its key
// in the library's filter dictionary (GetWorkBill's dicFilter), its option of the command line,
// its parameter of the HTTP service, the type and range of its value, and the text key under
// which the planner's page labels it. The command line declares its options from it, the HTTP
// service reads its query parameters and writes its log from it, FilterDictionary fills the
// dictionary from it, and the page is told it (GET /api/meta). A new filter is one line here and
// one member of WorkBillFilter, plus its condition in the library's statement.
//
// Thread safety: constant tables and pure functions.
#ifndef ORVO_APPS_CLIENT_WORK_BILL_LIST_H_
#define ORVO_APPS_CLIENT_WORK_BILL_LIST_H_

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string_view>

#include "orvo/brix.h"
#include "orvo/datetime.h"

namespace orvo::client {

// The filter's values, converted.
struct WorkBillFilter {
  DateTime date;            // the planned start's day
  int32_t work_centre = 0;  // a condition when greater than 0
  int32_t team = 0;         // a condition when not 0
  int32_t worker = 0;       // a condition when not 0
  int32_t device = 0;       // a condition when not 0
  bool not_closed = false;  // earlier days too
  int32_t method = -1;      // the second sort key (kSortKeys; any other value: none)
};

// The second sort keys that "Method" chooses; the first is always the planned start.
struct SortKey {
  int32_t method;
  std::string_view label;  // the page's text key
};
inline constexpr SortKey kSortKeys[] = {
    {-1, "methodPriority"},
    {0, "methodRemain"},
    {1, "methodPlanEnd"},
    {2, "methodBillDate"},
};

enum class FilterType {
  kDay,      // a day (client/days.h); required
  kInteger,  // a whole number in [low, high], `fallback` when not given
  kFlag,     // on or off: a flag of the command line, 0 or 1 in a query; off when not given
};

struct FilterKey {
  std::string_view dictionary_key;  // in GetWorkBill's filter dictionary
  std::string_view option;          // of the work-bills command
  std::string_view parameter;       // of GET /api/work-bills
  FilterType type;
  int32_t low = 0, high = 0, fallback = 0;  // kInteger only
  std::string_view label;                   // the page's text key
  std::string_view help;  // the option's help: a message key of the program's catalog
  // The values that a client offers to choose from (the page's choice of sort key); empty: any
  // value of the type. The command line and the HTTP service take any value all the same.
  std::span<const SortKey> choices = {};
  // The member that holds the value: the one of the key's type.
  DateTime WorkBillFilter::*day = nullptr;
  int32_t WorkBillFilter::*integer = nullptr;
  bool WorkBillFilter::*flag = nullptr;
};

inline constexpr int32_t kInt32Low = std::numeric_limits<int32_t>::min();
inline constexpr int32_t kInt32High = std::numeric_limits<int32_t>::max();

// In the order of the command's options and of the dictionary's keys.
inline constexpr FilterKey kFilterKeys[] = {
    {.dictionary_key = "FPlanStartDate",
     .option = "--date",
     .parameter = "date",
     .type = FilterType::kDay,
     .label = "date",
     .help = "计划开工日：YYYY-MM-DD，或者 today、yesterday、tomorrow（按数据库服务器的日期）",
     .day = &WorkBillFilter::date},
    {.dictionary_key = "FWorkCenterID",
     .option = "--work-centre",
     .parameter = "workCentre",
     .type = FilterType::kInteger,
     .low = kInt32Low,
     .high = kInt32High,
     .label = "workCentre",
     .help = "工作中心（work-centres 的 FItemID）",
     .integer = &WorkBillFilter::work_centre},
    {.dictionary_key = "TeamID",
     .option = "--team",
     .parameter = "team",
     .type = FilterType::kInteger,
     .low = kInt32Low,
     .high = kInt32High,
     .label = "team",
     .help = "班组（teams 的 FInterID）",
     .integer = &WorkBillFilter::team},
    {.dictionary_key = "EmpID",
     .option = "--worker",
     .parameter = "worker",
     .type = FilterType::kInteger,
     .low = kInt32Low,
     .high = kInt32High,
     .label = "worker",
     .help = "职员（teams 的 Emp 中的 FItemID）",
     .integer = &WorkBillFilter::worker},
    {.dictionary_key = "DeviceID",
     .option = "--device",
     .parameter = "device",
     .type = FilterType::kInteger,
     .low = kInt32Low,
     .high = kInt32High,
     .label = "device",
     .help = "设备",
     .integer = &WorkBillFilter::device},
    {.dictionary_key = "NotCloseBill",
     .option = "--not-closed",
     .parameter = "notClosed",
     .type = FilterType::kFlag,
     .label = "notClosed",
     .help = "还包括更早计划、仍未关闭的行",
     .flag = &WorkBillFilter::not_closed},
    {.dictionary_key = "Method",
     .option = "--method",
     .parameter = "method",
     .type = FilterType::kInteger,
     .low = kInt32Low,
     .high = kInt32High,
     .fallback = -1,
     .label = "method",
     .help = "第二排序键：-1 优先级（默认），0 剩余时间，1 计划完工，2 单据日期",
     .choices = kSortKeys,
     .integer = &WorkBillFilter::method},
};

// How a shown column's value reads.
enum class ColumnKind {
  kText,      // the columns' texts, the empty ones left out, joined by a space
  kNumber,    // a number as it is
  kQuantity,  // a quantity with the item's decimals (FQtyDecimal)
  kTime,      // a time in the line's time unit (FTimeUnit)
  kStamp,     // a date and time
};

// A column that the list is shown with, made of one or two of the list's columns.
struct ShownColumn {
  std::string_view label;          // the page's text key, which also names the shown column
  std::string_view first, second;  // the list's columns (`second` may be empty)
  ColumnKind kind;
};

// In the order that the page shows them.
inline constexpr ShownColumn kShownColumns[] = {
    {"colWorkBill", "FWorkBillNo", "", ColumnKind::kText},
    {"colOperation", "FOperNumber", "FOperName", ColumnKind::kText},
    {"colItem", "FItemNumber", "FItemName", ColumnKind::kText},
    {"colPlanStart", "FPlanStartDate", "", ColumnKind::kStamp},
    {"colPlanEnd", "FPlanEndDate", "", ColumnKind::kStamp},
    {"colRemainTime", "FRemainTime", "", ColumnKind::kTime},
    {"colPriority", "FPriority", "", ColumnKind::kNumber},
    {"colRemain", "FAuxQtyRemains", "FUnitName", ColumnKind::kQuantity},
    {"colPlan", "FAuxQtyPlan", "", ColumnKind::kQuantity},
    {"colFinish", "FAuxQtyFinish", "", ColumnKind::kQuantity},
    {"colSetup", "FTimeSetup", "", ColumnKind::kTime},
    {"colRemainRun", "FRemainFTimeRun", "", ColumnKind::kTime},
    {"colBill", "ICMONumber", "", ColumnKind::kText},
    {"colModel", "FModel", "", ColumnKind::kText},
    {"colTeam", "FTeam", "", ColumnKind::kText},
    {"colWorker", "FWorker", "", ColumnKind::kText},
    {"colDevice", "FDevice", "", ColumnKind::kText},
};

// The filter dictionary of GetWorkBill: every key of kFilterKeys with its value.
std::shared_ptr<brix::Dictionary> FilterDictionary(const WorkBillFilter& filter);

// The line of kFilterKeys whose parameter is `parameter`, or null.
const FilterKey* FilterKeyOfParameter(std::string_view parameter);

}  // namespace orvo::client

#endif  // ORVO_APPS_CLIENT_WORK_BILL_LIST_H_
