/* What both hand-written work-bill readers share: the list's query, its columns, the stored
 * decimals read as 128-bit scaled integers, the computed columns worked out with the program's
 * result scales and rounding, and the day window's end. Plain C on the SQLite C API. */
#ifndef ORVO_BENCH_BASELINE_WORK_BILL_COMMON_H
#define ORVO_BENCH_BASELINE_WORK_BILL_COMMON_H

#include <sqlite3.h>
#include <stdio.h>

#include "work_bill_joins.h"

typedef __int128 i128;

/* The work-bill list of a day ([?1, ?2) on FPlanStartDate), with FILTER (more AND terms, or
 * nothing) before the bill's status terms. */
#define WORK_BILL_SQL(FILTER)                                                              \
  "SELECT t1.FBillNo, t3.FWorkBillNO, t7.FID, t7.FName, t4.FName, t4.FNumber, "            \
  "t4.FShortNumber, t4.FModel, t6.FName, t9.FName, t3.FAuxQtyPlan, t3.FAuxQtyRecive, "     \
  "t3.FAuxQtyFinish, t8.FName, t3.FTimeSetup, t3.FPlanStartDate, t3.FPlanEndDate, "        \
  "t3.FPriority, t3.FTimeRun, t6.FCoefficient, t3.FWorkQty, t3.FWBInterID, t2.FDate, "     \
  "t10.FName, t11.FName, t12.FName, t13.FName, t4.FQtyDecimal, t3.FOperSN " WORK_BILL_FROM \
  "WHERE t3.FStatus = 1 AND t3.FPlanStartDate >= ?1 AND t3.FPlanStartDate < ?2 " FILTER    \
  "AND t1.FStatus IN (1,2) AND t1.FSuspend = 0 "                                           \
  "ORDER BY t3.FPlanStartDate, t3.FPriority"

enum {
  cBillNo,
  cWorkBillNo,
  cOperNumber,
  cOperName,
  cItemName,
  cItemNumber,
  cItemShort,
  cModel,
  cUnitName,
  cStandUnit,
  cPlan,
  cRecive,
  cFinish,
  cTimeUnit,
  cTimeSetup,
  cStart,
  cEnd,
  cPriority,
  cTimeRun,
  cCoefficient,
  cWorkQty,
  cWBInterID,
  cDate,
  cWorkCenter,
  cTeam,
  cWorker,
  cDevice,
  cQtyDecimal,
  cOperSN
};

static const i128 kPow10[] = {1,
                              10,
                              100,
                              1000,
                              10000,
                              100000,
                              1000000,
                              10000000,
                              100000000,
                              1000000000,
                              10000000000LL,
                              100000000000LL,
                              1000000000000LL,
                              10000000000000LL,
                              100000000000000LL,
                              1000000000000000LL,
                              10000000000000000LL,
                              100000000000000000LL,
                              1000000000000000000LL,
                              (i128)1000000000000000000LL * 10,
                              (i128)1000000000000000000LL * 100};

/* A stored decimal as an integer scaled by 10^scale. */
static inline i128 Scaled(sqlite3_stmt* st, int col, int scale) {
  const char* s = (const char*)sqlite3_column_text(st, col);
  i128 v = 0;
  int neg = 0, frac = -1;
  if (*s == '-') {
    neg = 1;
    ++s;
  }
  for (; *s; ++s) {
    if (*s == '.') {
      frac = 0;
      continue;
    }
    if (frac >= scale) continue;
    v = v * 10 + (*s - '0');
    if (frac >= 0) ++frac;
  }
  if (frac < 0) frac = 0;
  v *= kPow10[scale - frac];
  return neg ? -v : v;
}

/* Divides, rounding half away from zero. */
static inline i128 DivRound(i128 a, i128 b) {
  int neg = (a < 0) != (b < 0);
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  i128 q = a / b, r = a % b;
  if (2 * r >= b) ++q;
  return neg ? -q : q;
}

/* Divides, cutting toward zero. */
static inline i128 DivTrunc(i128 a, i128 b) { return a / b; }

/* V scaled by 10^scale as decimal text into OUT (72 bytes at the most); returns its length. */
static inline size_t ScaledText(i128 v, int scale, char* out) {
  char digits[64];
  int n = 0, neg = v < 0;
  unsigned __int128 u = neg ? (unsigned __int128)(-v) : (unsigned __int128)v;
  do {
    digits[n++] = (char)('0' + (int)(u % 10));
    u /= 10;
  } while (u != 0);
  while (n <= scale) digits[n++] = '0';
  size_t len = 0;
  if (neg) out[len++] = '-';
  for (int i = n - 1; i >= 0; --i) {
    out[len++] = digits[i];
    if (i == scale && scale > 0) out[len++] = '.';
  }
  return len;
}

/* FRemainFTimeRun of a line not over-finished: ceiling of run * coefficient * remains / work
 * quantity (1 when 0); the product and the quotient are kept to 6 decimals, the quotient cut,
 * not rounded. Inputs at scale 10, the result a whole number. */
static inline i128 RemainTimeRun(i128 run, i128 coefficient, i128 remains, i128 work_qty) {
  const i128 a = DivRound(run * coefficient, kPow10[14]); /* scale 6 */
  const i128 b = DivRound(a * remains, kPow10[10]);       /* scale 6 */
  const i128 divisor = work_qty == 0 ? kPow10[10] : work_qty;
  const i128 q = DivTrunc(b * kPow10[10], divisor); /* scale 6 */
  i128 whole = q / kPow10[6];
  if (q % kPow10[6] > 0) ++whole;
  return whole;
}

/* FRemainTime of a line not over-finished: setup + run * (whole work quantities left + 1, or
 * what remains when the work quantity is 0). Inputs at scale 10, the result at scale 6. */
static inline i128 RemainTime(i128 setup, i128 run, i128 remains, i128 work_qty) {
  i128 times; /* scale 10 */
  if (work_qty == 0) {
    times = remains;
  } else {
    const i128 q = DivTrunc(remains * kPow10[9], work_qty); /* scale 9 */
    times = (q / kPow10[9] + 1) * kPow10[10];
  }
  const i128 product = DivRound(run * times, kPow10[14]); /* scale 6 */
  return DivRound(setup + product * kPow10[4], kPow10[4]);
}

/* Days from the civil date, for the day after the given one. */
static inline void NextDay(const char* day, char* out) {
  int y, m, d;
  sscanf(day, "%d-%d-%d", &y, &m, &d);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int dim = kDays[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0));
  if (++d > dim) {
    d = 1;
    if (++m > 12) {
      m = 1;
      ++y;
    }
  }
  snprintf(out, 11, "%04d-%02d-%02d", y, m, d);
}

#endif
