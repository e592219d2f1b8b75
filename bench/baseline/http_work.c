/* What `orvo-priority serve` does for a request, written by hand on the SQLite C API, without
 * HTTP: the floor that bench/http.sh holds the service against.
 *
 *   baseline_http_work read DB DATE CENTRE CLIENTS SECONDS [--print]
 *       CLIENTS threads, each with one connection kept open (a 32 MB page cache) and the
 *       statement prepared once, run the work-bill list of one work centre and write it as the
 *       JSON of GET /api/work-bills (rows as objects), byte for byte, into a buffer of their own,
 *       for SECONDS. --print writes one answer to stdout instead (to compare with the service's).
 *       CENTRE 0 is the day's whole list, every work centre (GET /api/work-bills?date=DATE).
 *   baseline_http_work write DB IDS CLIENTS SECONDS
 *       CLIENTS threads, each with its own connection, run the checked priority change of
 *       POST /api/priorities on the lines IDS (FWBInterID,FWBInterID,...) in a loop: BEGIN
 *       IMMEDIATE, read the lines' priorities, update every line whose priority changes and log
 *       it in t_PriorityLog, COMMIT (WAL, synchronous=FULL, as the service writes).
 *
 * Prints one line: requests, requests/s, p50 and p99 of a request in ms, CPU ms a request. */
#include <pthread.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include "work_bill_common.h"

/* Times client threads that repeat one piece of database work until a deadline. main fills one Job
   per client, starts Run on each and reads the results after the joins, so the jobs need no lock.
   Run opens its own connection, prepares its statements once and then loops over WorkBills or
   CheckedChange, storing how long each pass took. WorkBills builds its answer in a Buf through the
   Put helpers, which get their space from Room. A failed pass sets the job's failed mark and the
   loop goes on; the mark ends up in the exit status. */
static const char *const kSql = WORK_BILL_SQL("AND t3.FWorkCenterID = ?3 ");
/* CENTRE 0: the day's whole list, every work centre. */
static const char *const kSqlAll = WORK_BILL_SQL("");

/* The order here is the order of the members in each row: WorkBills passes a running index to Key,
   which takes the name from this table. A column added or moved here needs the same change in the
   sequence of writes there. The type texts go into the answer's header and do not steer how a
   value is formatted. */
static const char *const kColumns[][2] = {
    {"ICMONumber", "nvarchar(50)"},       {"FWorkBillNo", "nvarchar(50)"},
    {"FOperNumber", "nvarchar(80)"},      {"FOperName", "nvarchar(80)"},
    {"FItemName", "nvarchar(255)"},       {"FItemNumber", "nvarchar(80)"},
    {"FItemShortNumber", "nvarchar(80)"}, {"FModel", "nvarchar(255)"},
    {"FUnitName", "nvarchar(80)"},        {"FStandUnit", "nvarchar(80)"},
    {"FAuxQtyPlan", "decimal(28,10)"},    {"FAuxQtyRecive", "decimal(28,10)"},
    {"FAuxQtyFinish", "decimal(28,10)"},  {"FTimeUnit", "nvarchar(80)"},
    {"FTimeSetup", "decimal(28,10)"},     {"FPlanStartDate", "datetime"},
    {"FPlanEndDate", "datetime"},         {"FPriority", "int"},
    {"FAuxQtyRemains", "decimal(29,10)"}, {"FRemainFTimeRun", "decimal(38,0)"},
    {"FRemainTime", "decimal(38,6)"},     {"FWBInterID", "int"},
    {"FDate", "datetime"},                {"FWorkCenter", "nvarchar(80)"},
    {"FTeam", "nvarchar(80)"},            {"FWorker", "nvarchar(80)"},
    {"FDevice", "nvarchar(80)"},          {"FQtyDecimal", "smallint"},
    {"FOperSN", "int"}};
enum { kColumnCount = sizeof kColumns / sizeof kColumns[0] };

/* One growing output buffer a thread, kept between requests. */
typedef struct {
  /* Not NUL-terminated: len bytes are valid and cap bytes are allocated. */
  char *data;
  size_t len, cap;
} Buf;

/* Ensures space for n more bytes by doubling from 65536. With cap 65536, len 65000 and n 1000, the
   new size is 131072. The block may move, so a pointer into data must be taken after this call, as
   PutJsonText does. */
static void Room(Buf *b, size_t n) {
  if (b->len + n <= b->cap) return;
  while (b->len + n > b->cap) b->cap = b->cap ? 2 * b->cap : 1 << 16;
  b->data = realloc(b->data, b->cap);
}

static void Put(Buf *b, const char *s, size_t n) {
  Room(b, n);
  memcpy(b->data + b->len, s, n);
  b->len += n;
}

static void PutStr(Buf *b, const char *s) { Put(b, s, strlen(s)); }

/* A JSON string: quotes, backslashes and control characters escaped. */
static void PutJsonText(Buf *b, const char *s, size_t n) {
  Room(b, 2 + 6 * n);
  char *p = b->data + b->len;
  *p++ = '"';
  for (size_t i = 0; i < n; ++i) {
    /* Through unsigned char, the bytes of a UTF-8 character above 0x7F compare greater than 0x20
       and are copied as they are. As signed values they would be negative and be taken for control
       characters. */
    unsigned char c = (unsigned char)s[i];
    if (c == '"' || c == '\\') {
      *p++ = '\\';
      *p++ = (char)c;
    } else if (c < 0x20) {
      p += sprintf(p, "\\u%04x", c);
    } else {
      *p++ = (char)c;
    }
  }
  *p++ = '"';
  b->len = (size_t)(p - b->data);
}

static void PutScaled(Buf *b, i128 v, int scale) {
  /* ScaledText writes straight into the buffer, so the space must be there first; its return value
     is the length by which the text grows. */
  Room(b, 72);
  b->len += ScaledText(v, scale, b->data + b->len);
}

/* Writes the member name with its colon, preceded by a comma unless it is the row's first. The
   value must follow directly. */
static int Key(Buf *b, int col, int first) {
  if (!first) Put(b, ", ", 2);
  Put(b, "\"", 1);
  PutStr(b, kColumns[col][0]);
  Put(b, "\": ", 3);
  return 0;
}

/* Writes null for a NULL column; says whether it did. */
static int PutNull(Buf *b, sqlite3_stmt *st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_NULL) return 0;
  Put(b, "null", 4);
  return 1;
}

static void TextValue(Buf *b, sqlite3_stmt *st, int col) {
  if (PutNull(b, st, col)) return;
  const char *s = (const char *)sqlite3_column_text(st, col);
  PutJsonText(b, s, (size_t)sqlite3_column_bytes(st, col));
}

static void IntValue(Buf *b, sqlite3_stmt *st, int col) {
  if (PutNull(b, st, col)) return;
  /* SQLite's own text of the number goes out unquoted, which makes it a JSON number. */
  Put(b, (const char *)sqlite3_column_text(st, col), (size_t)sqlite3_column_bytes(st, col));
}

/* Needs a stored text that begins with YYYY-MM-DD, followed by a time of day unless date_only. The
   result is 19 characters: "2024-05-01 08:30:00.000" becomes "2024-05-01T08:30:00", and with
   date_only "2024-05-01T00:00:00". */
static void DateValue(Buf *b, sqlite3_stmt *st, int col, int date_only) {
  if (PutNull(b, st, col)) return;
  const char *s = (const char *)sqlite3_column_text(st, col);
  char text[24];
  if (date_only) {
    memcpy(text, s, 10);
    memcpy(text + 10, "T00:00:00", 9);
  } else {
    memcpy(text, s, 19);
    text[10] = 'T';
  }
  PutJsonText(b, text, 19);
}

static void DecimalValue(Buf *b, sqlite3_stmt *st, int col) {
  if (PutNull(b, st, col)) return;
  PutScaled(b, Scaled(st, col, 10), 10);
}

/* One answer of GET /api/work-bills into `b`. */
static int WorkBills(sqlite3_stmt *st, const char *day, const char *next, int centre, Buf *b) {
  /* Only the length is reset; the memory of the last answer is used again, so later requests of
     the same size allocate nothing. */
  b->len = 0;
  PutStr(b, "{\"columns\": [");
  for (int c = 0; c < kColumnCount; ++c) {
    if (c > 0) Put(b, ", ", 2);
    PutStr(b, "{\"name\": \"");
    PutStr(b, kColumns[c][0]);
    PutStr(b, "\", \"type\": \"");
    PutStr(b, kColumns[c][1]);
    PutStr(b, "\"}");
  }
  PutStr(b, "], \"rows\": [");
  /* A statement that has been stepped must be reset before it takes new bindings. */
  sqlite3_reset(st);
  /* SQLITE_STATIC makes SQLite keep the pointers without copying, so day and next must stay valid
     while the rows are stepped. Run holds both for the whole loop. */
  sqlite3_bind_text(st, 1, day, -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 2, next, -1, SQLITE_STATIC);
  /* The statement prepared for centre 0 has no third parameter. The choice here must match the one
     Run makes when it prepares the text. */
  if (centre != 0) sqlite3_bind_int(st, 3, centre);
  int rc, rows = 0;
  static const int kPlain[] = {cBillNo, cWorkBillNo, cOperNumber, cOperName, cItemName,
                               cItemNumber, cItemShort, cModel, cUnitName, cStandUnit};
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    PutStr(b, rows++ == 0 ? "\n  {" : ",\n  {");
    int k = 0;
    for (size_t i = 0; i < sizeof kPlain / sizeof kPlain[0]; ++i) {
      Key(b, k++, i == 0);
      TextValue(b, st, kPlain[i]);
    }
    Key(b, k++, 0);
    DecimalValue(b, st, cPlan);
    Key(b, k++, 0);
    DecimalValue(b, st, cRecive);
    Key(b, k++, 0);
    DecimalValue(b, st, cFinish);
    Key(b, k++, 0);
    TextValue(b, st, cTimeUnit);
    const i128 plan = Scaled(st, cPlan, 10), finish = Scaled(st, cFinish, 10);
    /* More finished than planned, as with plan 10 and finish 12, makes the setup time, the
       remaining quantity and both remaining times 0 instead of negative. With plan equal to finish
       this is false: the remaining quantity is 0 but the setup time is still written. */
    const int over = plan < finish;
    const i128 setup = Scaled(st, cTimeSetup, 10), run = Scaled(st, cTimeRun, 10);
    const i128 work_qty = Scaled(st, cWorkQty, 10), remains = plan - finish;
    Key(b, k++, 0);
    PutScaled(b, over ? 0 : setup, 10);
    Key(b, k++, 0);
    DateValue(b, st, cStart, 0);
    Key(b, k++, 0);
    DateValue(b, st, cEnd, 0);
    Key(b, k++, 0);
    IntValue(b, st, cPriority);
    Key(b, k++, 0);
    PutScaled(b, over ? 0 : remains, 10);
    Key(b, k++, 0);
    /* The overrun is tested before the coefficient, so an overrun row gives 0 even where the
       coefficient is NULL; otherwise a NULL coefficient gives null. */
    if (over) {
      Put(b, "0", 1);
    } else if (sqlite3_column_type(st, cCoefficient) != SQLITE_NULL) {
      PutScaled(b, RemainTimeRun(run, Scaled(st, cCoefficient, 10), remains, work_qty), 0);
    } else {
      Put(b, "null", 4);
    }
    Key(b, k++, 0);
    PutScaled(b, over ? 0 : RemainTime(setup, run, remains, work_qty), 6);
    Key(b, k++, 0);
    IntValue(b, st, cWBInterID);
    Key(b, k++, 0);
    DateValue(b, st, cDate, 1);
    /* Relies on the column constants from cWorkCenter to cDevice being consecutive and in the
       order of the four names in kColumns. */
    for (int c = cWorkCenter; c <= cDevice; ++c) {
      Key(b, k++, 0);
      TextValue(b, st, c);
    }
    Key(b, k++, 0);
    IntValue(b, st, cQtyDecimal);
    Key(b, k++, 0);
    IntValue(b, st, cOperSN);
    Put(b, "}", 1);
  }
  if (rows > 0) Put(b, "\n", 1);
  Put(b, "]}", 2);
  /* The loop also ends on an error, and the brackets are closed then too, so the return value
     alone tells a complete list from one cut short. */
  return rc == SQLITE_DONE ? 0 : -1;
}

/* The checked priority change of 20 lines, in one transaction. */
static int CheckedChange(sqlite3 *db, sqlite3_stmt *read, sqlite3_stmt *update, sqlite3_stmt *log,
                         const long long *ids, int count, long long round) {
  /* IMMEDIATE takes the write lock before the read, so no other connection can change the
     priorities between reading and updating them. Waiting for the lock happens here, through the
     busy handler. */
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", NULL, NULL, NULL) != SQLITE_OK) return -1;
  long long old[64];
  sqlite3_reset(read);
  int n = 0;
  while (sqlite3_step(read) == SQLITE_ROW && n < 64) {
    const long long id = sqlite3_column_int64(read, 0);
    for (int i = 0; i < count; ++i) {
      /* Rows come in the order the database chooses, so each is matched by its id to its position
         in ids. */
      if (ids[i] == id) old[i] = sqlite3_column_int64(read, 1);
    }
    ++n;
  }
  for (int i = 0; i < count; ++i) {
    /* The value moves on by one each round, so a client working alone changes every line each
       time: in round 5 the first line gets 6, in round 6 it gets 7. After 96 comes 0. */
    const long long priority = (round + i + 1) % 97;
    if (priority == old[i]) continue;
    sqlite3_reset(update);
    sqlite3_bind_int64(update, 1, priority);
    sqlite3_bind_int64(update, 2, ids[i]);
    if (sqlite3_step(update) != SQLITE_DONE) goto fail;
    sqlite3_reset(log);
    sqlite3_bind_int64(log, 1, ids[i]);
    sqlite3_bind_int64(log, 2, old[i]);
    sqlite3_bind_int64(log, 3, priority);
    if (sqlite3_step(log) != SQLITE_DONE) goto fail;
  }
  /* A failed commit falls through to the rollback, which ends the transaction; left open, it would
     make the next BEGIN fail. */
  if (sqlite3_exec(db, "COMMIT", NULL, NULL, NULL) == SQLITE_OK) return 0;
fail:
  sqlite3_exec(db, "ROLLBACK", NULL, NULL, NULL);
  return -1;
}

/* The upper fields are main's orders to the thread, with day and centre for reading and ids for
   writing; times, count and failed are its report. */
typedef struct {
  int write;
  const char *db, *day, *ids;
  int centre;
  double seconds;
  double *times; /* a request's ms, up to max_times */
  /* count goes on past max_times, while times keeps just the first max_times durations. */
  size_t count, max_times;
  int failed;
} Job;

/* The monotonic clock is not moved by changes to the system time, which would distort durations
   and the deadline. */
static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Sleeps 1, 2, 4, 8 and 16 ms, then 20 ms a try. Returning 0 after about 100 seconds makes the
   waiting call fail as busy. */
static int Busy(void *arg, int count) {
  (void)arg;
  struct timespec t = {0, (count < 5 ? 1 << count : 20) * 1000000L};
  nanosleep(&t, NULL);
  return count < 5000;
}

static void *Run(void *arg) {
  Job *job = arg;
  sqlite3 *db = NULL;
  if (sqlite3_open_v2(job->db, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, NULL) !=
      SQLITE_OK) {
    job->failed = 1;
    return NULL;
  }
  sqlite3_busy_handler(db, Busy, NULL);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA cache_size=-32768",
               NULL, NULL, NULL);
  const double end = Now() + job->seconds;
  if (!job->write) {
    char next[16];
    NextDay(job->day, next);
    sqlite3_stmt *st = NULL;
    if (sqlite3_prepare_v2(db, job->centre != 0 ? kSql : kSqlAll, -1, &st, NULL) != SQLITE_OK) {
      fprintf(stderr, "%s\n", sqlite3_errmsg(db));
      job->failed = 1;
      return NULL;
    }
    Buf b = {0};
    /* The test comes last, so one request is made even when seconds is 0, which is how --print
       gets its single answer. */
    do {
      const double t0 = Now();
      if (WorkBills(st, job->day, next, job->centre, &b) != 0) job->failed = 1;
      if (job->count < job->max_times) job->times[job->count] = (Now() - t0) * 1000;
      ++job->count;
      if (job->seconds <= 0) fwrite(b.data, 1, b.len, stdout);
    } while (Now() < end);
    sqlite3_finalize(st);
    free(b.data);
  } else {
    long long ids[64];
    int count = 0;
    char in[1024];
    /* The list is split in a copy, because splitting overwrites the commas and the whole list is
       still needed for the SQL text. */
    snprintf(in, sizeof in, "%s", job->ids);
    for (char *tok = strtok(in, ","); tok != NULL && count < 64; tok = strtok(NULL, ",")) {
      ids[count++] = atoll(tok);
    }
    char read_sql[2048] = "SELECT FWBInterID, FPriority FROM SHWorkBillEntry WHERE FWBInterID IN (";
    /* The limit leaves two bytes, for the closing bracket and the terminating NUL. */
    strncat(read_sql, job->ids, sizeof read_sql - strlen(read_sql) - 2);
    strcat(read_sql, ")");
    sqlite3_stmt *read = NULL, *update = NULL, *log = NULL;
    if (sqlite3_prepare_v2(db, read_sql, -1, &read, NULL) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "UPDATE SHWorkBillEntry SET FPriority = ?1 WHERE FWBInterID = ?2",
                           -1, &update, NULL) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "INSERT INTO t_PriorityLog (FTime, FUser, FWBInterID, FOldPriority, "
                           "FNewPriority) VALUES (strftime('%Y-%m-%d %H:%M:%f', 'now', "
                           "'localtime'), 'bench', ?1, ?2, ?3)",
                           -1, &log, NULL) != SQLITE_OK) {
      fprintf(stderr, "%s\n", sqlite3_errmsg(db));
      job->failed = 1;
      return NULL;
    }
    /* The job's address serves as a starting number, so that clients begin at different rounds. */
    long long round = (long long)(size_t)job;
    do {
      const double t0 = Now();
      if (CheckedChange(db, read, update, log, ids, count, ++round) != 0) job->failed = 1;
      if (job->count < job->max_times) job->times[job->count] = (Now() - t0) * 1000;
      ++job->count;
    } while (Now() < end);
    sqlite3_finalize(read);
    sqlite3_finalize(update);
    sqlite3_finalize(log);
  }
  /* The statements are finalized first, since sqlite3_close refuses a connection that still has
     some. */
  sqlite3_close(db);
  return NULL;
}

static int Compare(const void *a, const void *b) {
  /* Compares instead of subtracting: a difference such as 0.4 ms converted to int would count as
     equal. */
  const double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char **argv) {
  const int write = argc > 1 && strcmp(argv[1], "write") == 0;
  if (argc < (write ? 6 : 7)) {
    fprintf(stderr,
            "usage: %s read DB DATE CENTRE CLIENTS SECONDS [--print]\n"
            "       %s write DB IDS CLIENTS SECONDS\n",
            argv[0], argv[0]);
    return 2;
  }
  /* A read has one argument more, CENTRE, so its later arguments stand one place further on. */
  const int clients = atoi(argv[write ? 4 : 5]);
  double seconds = atof(argv[write ? 5 : 6]);
  const int print = !write && argc > 7 && strcmp(argv[7], "--print") == 0;
  if (print) seconds = 0;
  Job *jobs = calloc((size_t)clients, sizeof *jobs);
  pthread_t *threads = calloc((size_t)clients, sizeof *threads);
  for (int i = 0; i < clients; ++i) {
    jobs[i].write = write;
    jobs[i].db = argv[2];
    if (write) {
      jobs[i].ids = argv[3];
    } else {
      jobs[i].day = argv[3];
      jobs[i].centre = atoi(argv[4]);
    }
    jobs[i].seconds = seconds;
    /* Room for 1048576 durations, 8 MB a client. */
    jobs[i].max_times = 1 << 20;
    jobs[i].times = malloc(jobs[i].max_times * sizeof(double));
  }
  const double t0 = Now();
  for (int i = 0; i < clients; ++i) pthread_create(&threads[i], NULL, Run, &jobs[i]);
  for (int i = 0; i < clients; ++i) pthread_join(threads[i], NULL);
  const double wall = Now() - t0;
  /* Leaves before the figures, so stdout holds nothing but the answer. */
  if (print) return jobs[0].failed;
  size_t total = 0, kept = 0;
  int failed = 0;
  for (int i = 0; i < clients; ++i) {
    total += jobs[i].count;
    failed |= jobs[i].failed;
  }
  double *all = malloc(total * sizeof(double));
  for (int i = 0; i < clients; ++i) {
    const size_t n = jobs[i].count < jobs[i].max_times ? jobs[i].count : jobs[i].max_times;
    memcpy(all + kept, jobs[i].times, n * sizeof(double));
    kept += n;
  }
  qsort(all, kept, sizeof(double), Compare);
  /* Counts user and system time of the whole process, including opening the connections and the
     sort above. */
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 +
                     (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
  /* The percentiles are picked by index from the sorted durations: of 200, entries 100 and 198.
     The rate and the CPU time per request use total, which includes requests whose duration was
     not kept. */
  printf("%zu %.1f %.2f %.2f %.3f%s\n", total, (double)total / wall, all[kept / 2],
         all[kept * 99 / 100], cpu * 1000 / (double)total, failed ? " failed" : "");
  return failed;
}
