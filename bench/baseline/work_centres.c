/* The work-centre list written by hand on the SQLite C API: opens the database, runs the
 * query and writes the CSV that `orvo-priority --format csv work-centres` writes.
 *
 *   baseline_work_centres DB > out.csv */
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

/* Streams the result of one query to standard output as CSV. The header is built from the column
   names the statement reports, because t1.* leaves them to the table. The same loop marks the two
   date columns, and the row loop hands that mark to PutField, which cuts or quotes the text. */
static const char *const kSql =
    "SELECT t1.*, t2.FName AS FDeptName FROM t_WorkCenter t1 "
    "LEFT JOIN t_Department t2 ON t1.FDeptID = t2.FItemID "
    "WHERE t1.FDeleted = 0 ORDER BY t1.FParentID, t1.FNumber";

/* NULL writes nothing, which leaves the field empty. A date keeps at most 19 bytes, so "2026-01-02
   03:04:05.678" ends after its seconds. */
static void PutField(const char *s, int n, int is_date) {
  if (s == NULL) return;
  if (is_date) {
    fwrite(s, 1, n < 19 ? (size_t)n : 19, stdout);
    return;
  }
  if (strpbrk(s, ",\"\r\n") == NULL) {
    fwrite(s, 1, (size_t)n, stdout);
    return;
  }
  putchar('"');
  for (int i = 0; i < n; ++i) {
    /* An inner quote is doubled: a"b is written as "a""b". */
    if (s[i] == '"') putchar('"');
    putchar(s[i]);
  }
  putchar('"');
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s DB\n", argv[0]);
    return 2;
  }
  sqlite3 *db = NULL;
  sqlite3_stmt *st = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK ||
      sqlite3_prepare_v2(db, kSql, -1, &st, NULL) != SQLITE_OK) {
    fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    return 1;
  }
  const int n = sqlite3_column_count(st);
  int is_date[64] = {0};
  for (int c = 0; c < n && c < 64; ++c) {
    const char *name = sqlite3_column_name(st, c);
    is_date[c] = strcmp(name, "FCreateDate") == 0 || strcmp(name, "FModifyTime") == 0;
    if (c > 0) putchar(',');
    PutField(name, (int)strlen(name), 0);
  }
  fputs("\r\n", stdout);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int c = 0; c < n; ++c) {
      if (c > 0) putchar(',');
      PutField((const char *)sqlite3_column_text(st, c), sqlite3_column_bytes(st, c),
               c < 64 && is_date[c]);
    }
    fputs("\r\n", stdout);
  }
  /* The loop also ends on an error, after earlier rows were written; only SQLITE_DONE means the
     result was read to its end. */
  if (rc != SQLITE_DONE) {
    fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    return 1;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return 0;
}
