// The statements are appended fragment by fragment; the fragments are the system's own texts
// and must reach the database exactly as they stand, spaces included.
#include "service/statements.h"

namespace orvo::service {
namespace {

// Builds SQL text from filter values, ids and names, and runs none of it. Line ends a fragment
// with CR LF, while a plain += leaves the line open for whatever follows. WorkBillSql and
// ShownLinesSql draw on the same join constants and on AppendWorkBillConditions, so both agree on
// which lines are listed. AppendPriorityUpdate and AppendPriorityLog add to a string the caller
// owns, so statements for several records can be gathered in one batch. The change-log readers
// share LogColumns, which hides from them whether the log has a save id column.
constexpr std::string_view kCrLf = "\r\n";

// The fixed fragments of the work-bill statement, each followed by CR LF. The joins that
// decide which lines it lists, and the condition on the line's status, are shared with the
// statement that tells which of some lines it shows.
// clang-format off
constexpr std::string_view kFromOrders = " FROM icmo t1 ";
// Inner joins here and in kJoinLines: an order without a bill, or a bill without lines, gives no
// row. The name lookups further down are left joins, so a missing name never removes a line.
constexpr std::string_view kJoinBills = " JOIN SHWorkBill t2 ON t1.FInterID = t2.FICMOInterID ";
constexpr std::string_view kJoinLines = " JOIN SHWorkBillEntry t3 ON t3.FInterID = t2.FInterID ";
// Opens the WHERE clause, which is why every condition appended later can start with AND.
constexpr std::string_view kWhereLineOpen = " WHERE t3.FStatus = 1  ";
// The column order must stay in step with kWorkBillColumns in the header. In FRemainTime, round(x,
// 0, 1) truncates: with plan 100, finished 30, FWorkQty 20, setup 10 and run time 5, 70 / 20
// becomes 3, plus 1 is 4, and 10 + 5 * 4 gives 30. With FWorkQty 0 the run time is multiplied by
// the quantity instead, 10 + 5 * 70 = 360, which also avoids a division by zero.
constexpr std::string_view kWorkBillHead[] = {
    " SELECT t1.FBillNo AS ICMONumber, t3.FWorkBillNO AS FWorkBillNo, ",
    " t7.FID AS FOperNumber, t7.FName AS FOperName,t4.FName as FItemName,  ",
    " t4.FNumber AS FItemNumber,t4.FShortNumber AS FItemShortNumber, t4.FModel AS FModel, ",
    " t6.FName AS FUnitName, t9.FName AS FStandUnit,",
    " t3.FAuxQtyPlan AS FAuxQtyPlan , t3.FAuxQtyRecive AS FAuxQtyRecive,",
    " t3.FAuxQtyFinish AS FAuxQtyFinish, t8.FName AS FTimeUnit,FTimeSetup = (CASE WHEN (t3.FAuxQtyPlan < t3.FAuxQtyFinish) THEN 0  ELSE t3.FTimeSetup END),",
    "  t3.FPlanStartDate AS FPlanStartDate, t3.FPlanEndDate AS FPlanEndDate, ",
    " t3.FPriority AS FPriority,FAuxQtyRemains = ( CASE WHEN (t3.FAuxQtyPlan < t3.FAuxQtyFinish) THEN 0  ELSE (t3.FAuxQtyPlan - t3.FAuxQtyFinish)  END ) , ",
    " FRemainFTimeRun = (CASE WHEN (t3.FAuxQtyPlan < t3.FAuxQtyFinish) THEN 0 ELSE ROUND(CEILING(t3.FTimeRun *t6.FCoefficient*(t3.FAuxQtyPlan -t3.FAuxQtyFinish) / ( CASE t3.FWorkQty WHEN 0 THEN  1  ELSE  t3.FWorkQty END)),2) END) ,",
    " FRemainTime =(CASE WHEN (t3.FAuxQtyPlan < t3.FAuxQtyFinish) THEN 0 ELSE ( t3.FTimeSetup +  t3.FTimeRun * ( CASE t3.FWorkQty WHEN 0 THEN  (t3.FAuxQtyPlan -t3.FAuxQtyFinish)  ELSE (round((t3.FAuxQtyPlan -t3.FAuxQtyFinish)/ t3.FWorkQty ,0,1) +1) END)) END)  ,   ",
    " t3.FWBInterID as FWBInterID,convert(datetime,convert(varchar(30),t2.FDate,111)) AS FDate ",
    ",t10.FName as FWorkCenter,t11.FName as FTeam,t12.FName as FWorker,t13.FName as FDevice ",
    ",t4.FQtyDecimal ",
    ",t3.FOperSN as FOperSN",
    kFromOrders,
    kJoinBills,
    kJoinLines,
    " LEFT JOIN t_ICItem t4 ON t1.FItemID = t4.FItemID ",
    " LEFT JOIN t_MeasureUnit t6 ON t1.FUnitID = t6.FMeasureUnitID ",
    " LEFT JOIN t_SubMessage t7 ON  t3.FOperID = t7.FInterID ",
    " LEFT JOIN t_SubMessage t8 ON t3.FTimeUnit = t8.FInterID ",
    " LEFT JOIN t_MeasureUnit t9 ON t4.FUnitID = t9.FMeasureUnitID  ",
    " LEFT JOIN t_WorkCenter t10 ON t3.FWorkCenterID = t10.FItemId",
    " LEFT JOIN t_SubMessage t11 ON t3.FTeamID = t11.FInterId",
    " LEFT JOIN t_Emp t12 ON t3.FWorkerID = t12.FItemID",
    " LEFT JOIN t_Resource t13 ON t3.FDeviceID = t13.FInterID",
    kWhereLineOpen,
};
constexpr std::string_view kFixedStatusCondition = " AND t1.FStatus in (1,2) AND t1.FSuspend = 0  ";  // no CR LF
constexpr std::string_view kWorkCentreCondition = " AND t3.FWorkCenterID = ";
constexpr std::string_view kWindowOpen = " AND ( ";
// DateDiff counts from the planned start to the given day, so a positive result means an earlier
// start: 9 May against 10 May gives 1. It counts day boundaries, so the time of day plays no part.
constexpr std::string_view kEarlierDaysBefore = "  DateDiff(DAY,t3.FPlanStartDate ,'";
// Ends in OR, so the same-day test has to follow directly.
constexpr std::string_view kEarlierDaysAfter = "') > 0  OR ";  // no CR LF
constexpr std::string_view kSameDayBefore = "  DateDiff(DAY,t3.FPlanStartDate , '";
constexpr std::string_view kSameDayAfter = "') = 0 ";
constexpr std::string_view kWindowClose = " ) ";
constexpr std::string_view kTeamCondition = " AND t3.FTeamID = ";
constexpr std::string_view kWorkerCondition = " AND t3.FWorkerID = ";
constexpr std::string_view kDeviceCondition = " AND t3.FDeviceID = ";
constexpr std::string_view kOrderBy = " ORDER BY t3.FPlanStartDate";  // no CR LF
constexpr std::string_view kOrderByPriority = " ,t3.FPriority";
// FRemainTime is an alias from the select list of kWorkBillHead, so this key works only in a
// statement that selects it.
constexpr std::string_view kOrderByRemainTime = " ,FRemainTime ";
constexpr std::string_view kOrderByPlanEnd = " ,t3.FPlanEndDate ";
constexpr std::string_view kOrderByBillDate = " ,t2.FDate ";
// clang-format on

void Line(std::string& sql, std::string_view fragment) {
  sql += fragment;
  sql += kCrLf;
}

}  // namespace

// Doubling keeps a quote inside the literal instead of ending it: O'Neil becomes O''Neil. The
// enclosing quotes are not added here; each caller writes them around the result.
std::string QuoteSqlText(std::string_view text) {
  std::string out;
  // The eight spare bytes are only a size hint; text with more quotes simply makes the string
  // grow.
  out.reserve(text.size() + 8);
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

namespace {

// The list's conditions after its status condition on the line: the order's status, the
// centre, the day's window, team, worker and device. Every statement that asks which lines the
// list shows takes them from here.
void AppendWorkBillConditions(std::string& sql, const WorkBillFilter& f) {
  // The text passed in must already hold its WHERE clause, since what follows starts with AND.
  const std::string day = f.plan_start.ToDateString();
  sql += kFixedStatusCondition;
  // A negative centre adds no condition, unlike team, worker and device below, where any value
  // other than 0 filters.
  if (f.work_centre > 0)
    Line(sql, std::string(kWorkCentreCondition) + std::to_string(f.work_centre));
  // The brackets keep the OR between the two day tests together; without them AND would bind
  // first, and earlier lines would escape the conditions that come after.
  Line(sql, kWindowOpen);
  if (f.not_closed) {
    sql += kEarlierDaysBefore;
    sql += day;
    sql += kEarlierDaysAfter;
  }
  sql += kSameDayBefore;
  sql += day;
  Line(sql, kSameDayAfter);
  Line(sql, kWindowClose);
  if (f.team != 0) Line(sql, std::string(kTeamCondition) + std::to_string(f.team));
  if (f.worker != 0) Line(sql, std::string(kWorkerCondition) + std::to_string(f.worker));
  if (f.device != 0) Line(sql, std::string(kDeviceCondition) + std::to_string(f.device));
}

}  // namespace

std::string WorkBillSql(const WorkBillFilter& f) {
  std::string sql;
  sql.reserve(2600);
  // The order is fixed: the head ends in the open WHERE clause, the conditions extend it, and the
  // sort keys close the statement.
  for (std::string_view fragment : kWorkBillHead) Line(sql, fragment);
  AppendWorkBillConditions(sql, f);
  sql += kOrderBy;
  // Each second key brings its own leading comma, so it can follow kOrderBy directly. It decides
  // only between lines whose planned start is equal, time of day included.
  switch (f.method) {
    case -1:
      sql += kOrderByPriority;
      break;
    case 0:
      sql += kOrderByRemainTime;
      break;
    case 1:
      sql += kOrderByPlanEnd;
      break;
    case 2:
      sql += kOrderByBillDate;
      break;
    default:
      break;  // only the planned start orders the rows
  }
  return sql;
}

std::string ShownLinesSql(const WorkBillFilter& f, const std::vector<int32_t>& lines) {
  std::string sql;
  Line(sql, " SELECT t3.FWBInterID AS FWBInterID ");
  for (std::string_view fragment : {kFromOrders, kJoinBills, kJoinLines, kWhereLineOpen}) {
    Line(sql, fragment);
  }
  AppendWorkBillConditions(sql, f);
  // Joins the AND chain left by the conditions. An empty list would produce IN (), which is a
  // syntax error, so the caller must pass at least one line.
  sql += " AND t3.FWBInterID IN (";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) sql += ", ";
    sql += std::to_string(lines[i]);
  }
  sql += ") ";
  return sql;
}

std::string WorkCenterLoadSql(int32_t work_centre, const DateTime& first, int32_t days) {
  const std::string day = "'" + first.ToDateString() + "'";
  // Counts from the first day to the planned start, the reverse of the list's DateDiff: with first
  // 10 May, a start on 12 May gives 2.
  const std::string offset = "DateDiff(DAY, " + day + ", t3.FPlanStartDate)";
  std::string sql;
  Line(sql, " SELECT t10.FCapacity * t10.FEfficiency AS FDayCapacity, ");
  Line(sql, " " + offset + " AS FDay, t8.FName AS FTimeUnit, ");
  // FICMOInterID is null where the line's order is not open: such a line is not listed.
  Line(sql, " t1.FInterID AS FICMOInterID, ");
  // The same formula as FRemainTime in kWorkBillHead, written out again; a change to one must be
  // made in the other, or load and list will disagree.
  Line(sql,
       " FRemainTime =(CASE WHEN (t3.FAuxQtyPlan < t3.FAuxQtyFinish) THEN 0 ELSE ( t3.FTimeSetup "
       "+  t3.FTimeRun * ( CASE t3.FWorkQty WHEN 0 THEN  (t3.FAuxQtyPlan -t3.FAuxQtyFinish)  ELSE "
       "(round((t3.FAuxQtyPlan -t3.FAuxQtyFinish)/ t3.FWorkQty ,0,1) +1) END)) END) ");
  Line(sql, " FROM t_WorkCenter t10 ");
  // The status and day tests belong to the join, not to WHERE: there they would remove the single
  // row that a centre without matching lines must still return.
  Line(sql, " LEFT JOIN SHWorkBillEntry t3 ON t3.FWorkCenterID = t10.FItemID AND t3.FStatus = 1 ");
  // The upper bound is exclusive, so 7 days accept offsets 0 to 6.
  Line(sql, "  AND " + offset + " >= 0 AND " + offset + " < " + std::to_string(days));
  Line(sql, " LEFT JOIN SHWorkBill t2 ON t3.FInterID = t2.FInterID ");
  // Repeats the order conditions of kFixedStatusCondition inside the join, so a line whose order
  // fails them stays in the result with a null order id.
  Line(sql,
       " LEFT JOIN icmo t1 ON t1.FInterID = t2.FICMOInterID AND t1.FStatus in (1,2) AND "
       "t1.FSuspend = 0 ");
  Line(sql, " LEFT JOIN t_SubMessage t8 ON t3.FTimeUnit = t8.FInterID ");
  sql += " WHERE t10.FItemID = " + std::to_string(work_centre);
  return sql;
}

std::string WorkCenterSql(std::string_view number) {
  std::string sql;
  Line(sql, "SELECT  t1.*,t2.FName as FDeptName FROM t_WorkCenter t1 ");
  Line(sql, " LEFT JOIN t_Department t2 ON t1.FDeptID=t2.FItemID ");
  Line(sql, " WHERE t1.FDeleted=0  ");
  // The number may match either the full or the short number. The brackets keep that OR from
  // bypassing the FDeleted test.
  if (!number.empty()) {
    const std::string n = QuoteSqlText(number);
    Line(sql, " AND (t1.FNumber='" + n + "' OR t1.FShortNumber='" + n + "') ");
  }
  sql += " ORDER BY t1.FParentID,t1.FNumber ";
  return sql;
}

std::string WorkCenterGroupSql(std::string_view number) {
  std::string sql;
  Line(sql, "SELECT FParentID,FItemID,FName,FNumber,FShortNumber FROM t_item ");
  Line(sql, " WHERE Fitemclassid = 14 AND Fdeleted = 0 And FDetail=0 ");
  if (!number.empty()) {
    const std::string n = QuoteSqlText(number);
    Line(sql, " AND (FNumber='" + n + "' OR FShortNumber='" + n + "') ");
  }
  sql += " ORDER BY FNumber ";
  return sql;
}

std::string TeamSql() {
  std::string sql;
  // FID is renamed to FNumber, the name that the centre, employee and device statements use for
  // their number.
  Line(sql, "SELECT FInterID,FID as FNumber ,FName FROM t_submessage ");
  Line(sql, " WHERE FTypeID = 62 AND FDeleted = 0 And FDetail=0 ");
  sql += " ORDER BY FID ";
  return sql;
}

std::string EmployeeSql() {
  std::string sql;
  Line(sql,
       "SELECT t1.FItemID,t1.FNumber,t1.FShortNumber,t1.FName,t1.FProfessionalGroup as FParentID "
       "FROM t_emp t1 ");
  // The inner join keeps only employees whose group is a row of the type that TeamSql lists, so
  // FParentID holds the FInterID of such a row. No CR LF is added; the WHERE fragment's leading
  // space separates the two.
  sql += " INNER JOIN t_submessage t2 ON t1.FProfessionalGroup = t2.FInterID AND  t2.FTypeID = 62 ";
  Line(sql, " WHERE t1.FProfessionalGroup > 0 AND t1.FDeleted = 0 ");
  sql += " ORDER BY t1.FProfessionalGroup,t1.FNumber ";
  return sql;
}

void AppendPriorityUpdate(std::string& batch, std::string_view priority,
                          std::string_view work_bill_id) {
  // Both values go in unquoted, so they must already be decimal texts made from converted
  // integers.
  Line(batch, " UPDATE SHWorkBillEntry ");
  batch += " SET FPriority = ";
  Line(batch, priority);
  batch += " WHERE FWBInterID = ";
  Line(batch, work_bill_id);
}

std::string CurrentPrioritiesSql(const std::vector<std::string>& ids) {
  std::string sql;
  Line(sql, " SELECT FWBInterID, FPriority ");
  Line(sql, " FROM SHWorkBillEntry WITH (UPDLOCK) ");
  // The ids are inserted as they stand and must be decimal texts; as in ShownLinesSql, the list
  // must not be empty.
  sql += " WHERE FWBInterID IN (";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) sql += ", ";
    sql += ids[i];
  }
  Line(sql, ") ");
  return sql;
}

void AppendPriorityLog(std::string& batch, std::string_view user, std::string_view work_bill_id,
                       std::string_view old_priority, std::string_view new_priority,
                       std::string_view save_id) {
  // The column list chosen here and the values appended below depend on the same test of save_id;
  // both must change together, or the counts differ and the insert fails.
  Line(batch, save_id.empty()
                  ? " INSERT INTO t_PriorityLog (FTime, FUser, FWBInterID, FOldPriority, "
                    "FNewPriority) "
                  : " INSERT INTO t_PriorityLog (FTime, FUser, FWBInterID, FOldPriority, "
                    "FNewPriority, FSaveID) ");
  batch += " VALUES (GETDATE(), N'";
  batch += QuoteSqlText(user);
  batch += "', ";
  batch += work_bill_id;
  batch += ", ";
  batch += old_priority;
  batch += ", ";
  batch += new_priority;
  if (!save_id.empty()) {
    batch += ", ";
    batch += save_id;
  }
  Line(batch, ") ");
}

std::string DeviceSql() {
  std::string sql;
  Line(sql, "SELECT FInterID,FNumber,FName,FWorkCenterID FROM t_Resource ");
  Line(sql, " WHERE FDeleted = 0 ");
  sql += " ORDER BY FNumber ";
  return sql;
}

namespace {

// The log's columns as its readers take them; a row without a save id is its own save.
std::string LogColumns(bool save_ids) {
  // FSaveID may be named only when the log has that column, otherwise the whole statement fails.
  // With it, a row with FID 57 and a null FSaveID reports save 57, while one with FSaveID 50
  // reports 50.
  return std::string(" l.FTime, l.FUser, l.FWBInterID, l.FOldPriority, l.FNewPriority, l.FID, ") +
         (save_ids ? "CASE WHEN l.FSaveID > 0 THEN l.FSaveID ELSE l.FID END" : "l.FID") +
         " AS FSave ";
}

}  // namespace

std::string PriorityLogSql(std::optional<int32_t> line, std::optional<std::string> since,
                           int32_t limit, bool save_ids) {
  std::string sql;
  Line(sql, " SELECT TOP " + std::to_string(limit) + LogColumns(save_ids));
  Line(sql, " FROM t_PriorityLog l ");
  // Always true; it lets each optional condition start with AND, whichever of them are present.
  Line(sql, " WHERE 1 = 1 ");
  if (line) Line(sql, " AND l.FWBInterID = " + std::to_string(*line));
  if (since) Line(sql, " AND l.FTime >= '" + QuoteSqlText(*since) + "'");
  // FID settles the order of rows stamped with the same time, so TOP cuts at a definite row.
  sql += " ORDER BY l.FTime DESC, l.FID DESC ";
  return sql;
}

std::string SaveRowsSql(int32_t save, bool save_ids) {
  const std::string id = std::to_string(save);
  std::string sql;
  Line(sql, " SELECT" + LogColumns(save_ids));
  Line(sql, " FROM t_PriorityLog l ");
  // For save 50 this finds the rows with FSaveID 50, or row 50 itself if it has no save id. Row 50
  // with FSaveID 48 belongs to save 48 and is left out.
  if (save_ids) {
    // A row without a save id (FSaveID null: not above 0) is the save of its own FID.
    Line(sql, " WHERE l.FSaveID = " + id + " OR (l.FID = " + id +
                  " AND CASE WHEN l.FSaveID > 0 THEN 0 ELSE 1 END = 1) ");
  } else {
    Line(sql, " WHERE l.FID = " + id);
  }
  sql += " ORDER BY l.FID ";
  return sql;
}

std::string LogAfterSql(int32_t after, int32_t limit, bool save_ids) {
  std::string sql;
  Line(sql, " SELECT TOP " + std::to_string(limit) + LogColumns(save_ids) +
                ", e.FWorkCenterID, e.FPlanStartDate ");
  Line(sql, " FROM t_PriorityLog l ");
  // A left join, so a log row survives even when its line is gone.
  Line(sql, " LEFT JOIN SHWorkBillEntry e ON e.FWBInterID = l.FWBInterID ");
  // Exclusive, and sorted ascending, so a reader can pass the last FID it received: after 100 with
  // limit 2, ids 101, 103 and 104 give 101 and 103, and the next call passes 103.
  Line(sql, " WHERE l.FID > " + std::to_string(after));
  sql += " ORDER BY l.FID ";
  return sql;
}

}  // namespace orvo::service
