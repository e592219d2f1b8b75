/* The tables of the work-bill list and how they join, for the queries written by hand. */
#ifndef ORVO_BENCH_BASELINE_WORK_BILL_JOINS_H
#define ORVO_BENCH_BASELINE_WORK_BILL_JOINS_H

/* A string literal to be spliced between a select list and a WHERE, whose trailing space keeps the
   last join apart from what follows. The two inner joins drop orders that have no work-bill entry;
   the left joins keep an entry whose lookup row is absent, with NULL in that lookup's columns. */
#define WORK_BILL_FROM                                                \
  "FROM icmo t1 JOIN SHWorkBill t2 ON t1.FInterID = t2.FICMOInterID " \
  "JOIN SHWorkBillEntry t3 ON t3.FInterID = t2.FInterID "             \
  "LEFT JOIN t_ICItem t4 ON t1.FItemID = t4.FItemID "                 \
  "LEFT JOIN t_MeasureUnit t6 ON t1.FUnitID = t6.FMeasureUnitID "     \
  "LEFT JOIN t_SubMessage t7 ON t3.FOperID = t7.FInterID "            \
  "LEFT JOIN t_SubMessage t8 ON t3.FTimeUnit = t8.FInterID "          \
  "LEFT JOIN t_MeasureUnit t9 ON t4.FUnitID = t9.FMeasureUnitID "     \
  "LEFT JOIN t_WorkCenter t10 ON t3.FWorkCenterID = t10.FItemId "     \
  "LEFT JOIN t_SubMessage t11 ON t3.FTeamID = t11.FInterId "          \
  "LEFT JOIN t_Emp t12 ON t3.FWorkerID = t12.FItemID "                \
  "LEFT JOIN t_Resource t13 ON t3.FDeviceID = t13.FInterID "

#endif
