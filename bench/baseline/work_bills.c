/* The work-bill list written by hand on the SQLite C API: the rows and values that
 * `orvo-priority --format csv work-bills --date D [--not-closed]` writes, byte for byte, on a
 * generated database. The yardstick of the program's read path.
 *
 *   baseline_work_bills DB DATE [--not-closed] > out.csv
 *
 * Rows are ordered by planned start, then priority (the program's default order).
 * The day window is a range on FPlanStartDate, so that the (FStatus, FPlanStartDate) index
 * serves it; the decimal columns are read as 128-bit scaled integers and the computed columns
 * are worked out here with the same result scales and the same rounding as the program's. */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef __int128 i128;

static const char *const kHeader =
    "ICMONumber,FWorkBillNo,FOperNumber,FOperName,FItemName,FItemNumber,FItemShortNumber,"
    "FModel,FUnitName,FStandUnit,FAuxQtyPlan,FAuxQtyRecive,FAuxQtyFinish,FTimeUnit,FTimeSetup,"
    "FPlanStartDate,FPlanEndDate,FPriority,FAuxQtyRemains,FRemainFTimeRun,FRemainTime,"
    "FWBInterID,FDate,FWorkCenter,FTeam,FWorker,FDevice,FQtyDecimal,FOperSN\r\n";

static const char *const kSql =
    "SELECT t1.FBillNo, t3.FWorkBillNO, t7.FID, t7.FName, t4.FName, t4.FNumber, "
    "t4.FShortNumber, t4.FModel, t6.FName, t9.FName, t3.FAuxQtyPlan, t3.FAuxQtyRecive, "
    "t3.FAuxQtyFinish, t8.FName, t3.FTimeSetup, t3.FPlanStartDate, t3.FPlanEndDate, "
    "t3.FPriority, t3.FTimeRun, t6.FCoefficient, t3.FWorkQty, t3.FWBInterID, t2.FDate, "
    "t10.FName, t11.FName, t12.FName, t13.FName, t4.FQtyDecimal, t3.FOperSN "
    "FROM icmo t1 JOIN SHWorkBill t2 ON t1.FInterID = t2.FICMOInterID "
    "JOIN SHWorkBillEntry t3 ON t3.FInterID = t2.FInterID "
    "LEFT JOIN t_ICItem t4 ON t1.FItemID = t4.FItemID "
    "LEFT JOIN t_MeasureUnit t6 ON t1.FUnitID = t6.FMeasureUnitID "
    "LEFT JOIN t_SubMessage t7 ON t3.FOperID = t7.FInterID "
    "LEFT JOIN t_SubMessage t8 ON t3.FTimeUnit = t8.FInterID "
    "LEFT JOIN t_MeasureUnit t9 ON t4.FUnitID = t9.FMeasureUnitID "
    "LEFT JOIN t_WorkCenter t10 ON t3.FWorkCenterID = t10.FItemId "
    "LEFT JOIN t_SubMessage t11 ON t3.FTeamID = t11.FInterId "
    "LEFT JOIN t_Emp t12 ON t3.FWorkerID = t12.FItemID "
    "LEFT JOIN t_Resource t13 ON t3.FDeviceID = t13.FInterID "
    "WHERE t3.FStatus = 1 AND t3.FPlanStartDate >= ?1 AND t3.FPlanStartDate < ?2 "
    "AND t1.FStatus IN (1,2) AND t1.FSuspend = 0 "
    "ORDER BY t3.FPlanStartDate, t3.FPriority";

enum {
  cBillNo, cWorkBillNo, cOperNumber, cOperName, cItemName, cItemNumber, cItemShort, cModel,
  cUnitName, cStandUnit, cPlan, cRecive, cFinish, cTimeUnit, cTimeSetup, cStart, cEnd,
  cPriority, cTimeRun, cCoefficient, cWorkQty, cWBInterID, cDate, cWorkCenter, cTeam, cWorker,
  cDevice, cQtyDecimal, cOperSN
};

/* Output through one large buffer. */
static char out_buf[1 << 16];
static size_t out_len;

static void Flush(void) {
  fwrite(out_buf, 1, out_len, stdout);
  out_len = 0;
}

static void Put(const char *s, size_t n) {
  if (out_len + n > sizeof out_buf) Flush();
  if (n > sizeof out_buf) {
    fwrite(s, 1, n, stdout);
    return;
  }
  memcpy(out_buf + out_len, s, n);
  out_len += n;
}

static void PutChar(char c) {
  if (out_len == sizeof out_buf) Flush();
  out_buf[out_len++] = c;
}

/* A text field, quoted when it holds a comma, a quote or a line break. */
static void PutText(sqlite3_stmt *st, int col) {
  const char *s = (const char *)sqlite3_column_text(st, col);
  if (s == NULL) return;
  size_t n = (size_t)sqlite3_column_bytes(st, col);
  if (strpbrk(s, ",\"\r\n") == NULL) {
    Put(s, n);
    return;
  }
  PutChar('"');
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == '"') PutChar('"');
    PutChar(s[i]);
  }
  PutChar('"');
}

/* A stored date and time "YYYY-MM-DD HH:MM:SS.fff" without its milliseconds. */
static void PutDateTime(sqlite3_stmt *st, int col) {
  const char *s = (const char *)sqlite3_column_text(st, col);
  if (s == NULL) return;
  size_t n = (size_t)sqlite3_column_bytes(st, col);
  Put(s, n < 19 ? n : 19);
}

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
static i128 Scaled(sqlite3_stmt *st, int col, int scale) {
  const char *s = (const char *)sqlite3_column_text(st, col);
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
static i128 DivRound(i128 a, i128 b) {
  int neg = (a < 0) != (b < 0);
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  i128 q = a / b, r = a % b;
  if (2 * r >= b) ++q;
  return neg ? -q : q;
}

/* Divides, cutting toward zero. */
static i128 DivTrunc(i128 a, i128 b) { return a / b; }

static void PutScaled(i128 v, int scale) {
  char digits[64];
  int n = 0, neg = v < 0;
  unsigned __int128 u = neg ? (unsigned __int128)(-v) : (unsigned __int128)v;
  do {
    digits[n++] = (char)('0' + (int)(u % 10));
    u /= 10;
  } while (u != 0);
  while (n <= scale) digits[n++] = '0';
  if (neg) PutChar('-');
  for (int i = n - 1; i >= 0; --i) {
    PutChar(digits[i]);
    if (i == scale && scale > 0) PutChar('.');
  }
}

/* Days from the civil date, for the day after the given one. */
static void NextDay(const char *day, char *out) {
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

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s DB YYYY-MM-DD [--not-closed]\n", argv[0]);
    return 2;
  }
  const int not_closed = argc > 3 && strcmp(argv[3], "--not-closed") == 0;
  char next[16];
  NextDay(argv[2], next);

  sqlite3 *db = NULL;
  sqlite3_stmt *st = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK ||
      sqlite3_prepare_v2(db, kSql, -1, &st, NULL) != SQLITE_OK) {
    fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    return 1;
  }
  /* Earlier days too: everything before the next day. */
  sqlite3_bind_text(st, 1, not_closed ? "0000" : argv[2], -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 2, next, -1, SQLITE_STATIC);

  Put(kHeader, strlen(kHeader));
  static const int kPlain[] = {cBillNo, cWorkBillNo, cOperNumber, cOperName, cItemName,
                               cItemNumber, cItemShort, cModel, cUnitName, cStandUnit,
                               cPlan, cRecive, cFinish, cTimeUnit};
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (size_t i = 0; i < sizeof kPlain / sizeof kPlain[0]; ++i) {
      if (i > 0) PutChar(',');
      PutText(st, kPlain[i]);
    }
    const i128 plan = Scaled(st, cPlan, 10), finish = Scaled(st, cFinish, 10);
    const int over = plan < finish;
    const i128 setup = Scaled(st, cTimeSetup, 10), run = Scaled(st, cTimeRun, 10);
    const i128 work_qty = Scaled(st, cWorkQty, 10), remains = plan - finish;
    PutChar(',');
    PutScaled(over ? 0 : setup, 10);
    PutChar(',');
    PutDateTime(st, cStart);
    PutChar(',');
    PutDateTime(st, cEnd);
    PutChar(',');
    PutText(st, cPriority);
    PutChar(',');
    PutScaled(over ? 0 : remains, 10);
    PutChar(',');
    /* FRemainFTimeRun: ceiling of run * coefficient * remains / work quantity (1 when 0); the
     * product and the quotient are kept to 6 decimals, the quotient cut, not rounded. */
    if (over) {
      PutChar('0');
    } else if (sqlite3_column_type(st, cCoefficient) != SQLITE_NULL) {
      const i128 coefficient = Scaled(st, cCoefficient, 10);
      const i128 a = DivRound(run * coefficient, kPow10[14]);   /* scale 6 */
      const i128 b = DivRound(a * remains, kPow10[10]);         /* scale 6 */
      const i128 divisor = work_qty == 0 ? kPow10[10] : work_qty;
      const i128 q = DivTrunc(b * kPow10[10], divisor);          /* scale 6 */
      i128 whole = q / kPow10[6];
      if (q % kPow10[6] > 0) ++whole;
      PutScaled(whole, 0);
    }
    PutChar(',');
    /* FRemainTime: setup + run * (whole work quantities left + 1, or what remains when the work
     * quantity is 0), to 6 decimals. */
    if (over) {
      PutScaled(0, 6);
    } else {
      i128 times; /* scale 10 */
      if (work_qty == 0) {
        times = remains;
      } else {
        const i128 q = DivTrunc(remains * kPow10[9], work_qty); /* scale 9 */
        times = (q / kPow10[9] + 1) * kPow10[10];
      }
      const i128 product = DivRound(run * times, kPow10[14]); /* scale 6 */
      PutScaled(DivRound(setup + product * kPow10[4], kPow10[4]), 6);
    }
    PutChar(',');
    PutText(st, cWBInterID);
    PutChar(',');
    const char *date = (const char *)sqlite3_column_text(st, cDate);
    if (date != NULL) {
      Put(date, 10);
      Put(" 00:00:00", 9);
    }
    for (int c = cWorkCenter; c <= cOperSN; ++c) {
      PutChar(',');
      PutText(st, c);
    }
    Put("\r\n", 2);
  }
  Flush();
  if (rc != SQLITE_DONE) {
    fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    return 1;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return 0;
}
