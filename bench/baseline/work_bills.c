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

#include "work_bill_common.h"

static const char *const kHeader =
    "ICMONumber,FWorkBillNo,FOperNumber,FOperName,FItemName,FItemNumber,FItemShortNumber,"
    "FModel,FUnitName,FStandUnit,FAuxQtyPlan,FAuxQtyRecive,FAuxQtyFinish,FTimeUnit,FTimeSetup,"
    "FPlanStartDate,FPlanEndDate,FPriority,FAuxQtyRemains,FRemainFTimeRun,FRemainTime,"
    "FWBInterID,FDate,FWorkCenter,FTeam,FWorker,FDevice,FQtyDecimal,FOperSN\r\n";

static const char *const kSql = WORK_BILL_SQL("");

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

static void PutScaled(i128 v, int scale) {
  char text[72];
  Put(text, ScaledText(v, scale, text));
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
    if (over) {
      PutChar('0');
    } else if (sqlite3_column_type(st, cCoefficient) != SQLITE_NULL) {
      PutScaled(RemainTimeRun(run, Scaled(st, cCoefficient, 10), remains, work_qty), 0);
    }
    PutChar(',');
    PutScaled(over ? 0 : RemainTime(setup, run, remains, work_qty), 6);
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
