/* Priority updates written by hand on the SQLite C API: reads the CSV that
 * `orvo-priority set-priorities FILE` reads (a header line, then FWBInterID,FPriority a line)
 * and runs one prepared UPDATE for every line, all in one transaction.
 *
 *   baseline_set_priorities DB FILE */
#include <sqlite3.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s DB FILE\n", argv[0]);
    return 2;
  }
  FILE *in = fopen(argv[2], "r");
  if (in == NULL) {
    perror(argv[2]);
    return 1;
  }
  sqlite3 *db = NULL;
  sqlite3_stmt *st = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK ||
      sqlite3_exec(db, "BEGIN", NULL, NULL, NULL) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "UPDATE SHWorkBillEntry SET FPriority=? WHERE FWBInterID=?", -1, &st,
                         NULL) != SQLITE_OK) {
    fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    return 1;
  }
  char line[256];
  long long id, priority;
  int count = 0;
  if (fgets(line, sizeof line, in) == NULL) return 1; /* the header */
  while (fgets(line, sizeof line, in) != NULL) {
    if (sscanf(line, "%lld,%lld", &id, &priority) != 2) continue;
    sqlite3_bind_int64(st, 1, priority);
    sqlite3_bind_int64(st, 2, id);
    if (sqlite3_step(st) != SQLITE_DONE) {
      fprintf(stderr, "%s\n", sqlite3_errmsg(db));
      return 1;
    }
    sqlite3_reset(st);
    ++count;
  }
  sqlite3_finalize(st);
  if (sqlite3_exec(db, "COMMIT", NULL, NULL, NULL) != SQLITE_OK) {
    fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    return 1;
  }
  sqlite3_close(db);
  printf("Priorities updated (%d records)\n", count);
  return 0;
}
