/* Peer for bench/store.sh: the document store's statements, run directly on
 * SQLite with the same transaction pattern, connection settings and data as
 * bench/store_bench.cc, with nothing around them (values pre-encoded, results
 * not parsed).
 *
 * usage: store_peer DIR DOCS WRITE_OPS READ_OPS
 * prints one line per operation: "<op> <ops per wall second> <ops per CPU
 * second>" for SetPath, GetPath, ArrayPush. */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Prints which step failed with SQLite's message for the connection, or "?" when there is no
   handle, then exits with status 1. Any failure therefore ends the run instead of producing a
   rate. */
static void die(sqlite3 *db, const char *what) {
  fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : "?");
  exit(1);
}

/* SQLITE_OPEN_NOMUTEX drops SQLite's per-connection locking; each connection here is used from
   this one thread only. The busy timeout makes a connection blocked by the other one's lock retry
   for up to 5000 ms before a step fails with SQLITE_BUSY. */
static sqlite3 *open_db(const char *path) {
  sqlite3 *db = NULL;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      NULL) != SQLITE_OK)
    die(db, "open");
  sqlite3_busy_timeout(db, 5000);
  return db;
}

/* Every statement is prepared once before the timed loops and reset after each use, so the rates
   measure execution, not SQL parsing. SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be
   reused many times. */
static sqlite3_stmt *prep(sqlite3 *db, const char *sql) {
  sqlite3_stmt *s = NULL;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, NULL) != SQLITE_OK)
    die(db, sql);
  return s;
}

/* Steps to completion and discards any rows. Reset and clear_bindings leave the statement ready
   for its next use with no parameters left over from this one. */
static void run(sqlite3 *db, sqlite3_stmt *s) {
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) die(db, "step");
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
}

static double clock_s(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  /* Combines seconds and nanoseconds into fractional seconds, e.g. 3 s plus 250000000 ns gives
     3.25. */
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Wall-clock and CPU-time rates of one phase: on a shared machine the CPU
 * rate shows the program's own cost, the wall rate includes waiting on the
 * disk (and on other processes). */
struct timer {
  double wall, cpu;
};
static struct timer start(void) {
  struct timer t = {clock_s(CLOCK_MONOTONIC), clock_s(CLOCK_PROCESS_CPUTIME_ID)};
  return t;
}
/* Divides the operation count by the elapsed time on each clock, e.g. 1000 ops in 0.5 s wall and
   0.2 s CPU prints "op 2000 5000". */
static void report(const char *op, int n, struct timer t) {
  printf("%s %.0f %.0f\n", op, n / (clock_s(CLOCK_MONOTONIC) - t.wall),
         n / (clock_s(CLOCK_PROCESS_CPUTIME_ID) - t.cpu));
}

/* The same ~1 KB document as the engine bench. */
static void make_doc(char *out, size_t cap, int i) {
  /* 800 'x' bytes plus the terminator. Wrapped in the JSON template this stays under the 1200-byte
     buffer main passes, so snprintf does not truncate it. */
  char filler[801];
  memset(filler, 'x', 800);
  filler[800] = 0;
  snprintf(out, cap,
           "{\"id\":%d,\"list\":[],\"profile\":{\"counter\":0,\"email\":\"user%d@example.com\","
           "\"name\":\"User %d\"},\"payload\":\"%s\",\"tags\":[\"alpha\",\"beta\",\"gamma\"]}",
           i, i, i, filler);
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s DIR DOCS WRITE_OPS READ_OPS\n", argv[0]);
    return 2;
  }
  char path[4096];
  snprintf(path, sizeof path, "%s/wrenfold_store.db", argv[1]);
  int docs = atoi(argv[2]), write_ops = atoi(argv[3]), read_ops = atoi(argv[4]);

  sqlite3 *w = open_db(path);
  /* WAL lets the reader connection read while the writer holds its lock. synchronous=FULL syncs
     the log on every commit, so each write op pays for one sync. */
  if (sqlite3_exec(w,
                   "CREATE TABLE IF NOT EXISTS store (\n  key TEXT PRIMARY KEY NOT NULL,\n  value "
                   "JSON NOT NULL\n);",
                   NULL, NULL, NULL) != SQLITE_OK ||
      sqlite3_exec(w, "PRAGMA journal_mode=WAL", NULL, NULL, NULL) != SQLITE_OK ||
      sqlite3_exec(w, "PRAGMA synchronous=FULL", NULL, NULL, NULL) != SQLITE_OK)
    die(w, "init");
  sqlite3 *r = open_db(path);

  /* BEGIN IMMEDIATE takes the write lock when the transaction starts, so the existence check, the
     update and the read-back below form one unit. */
  sqlite3_stmt *begin = prep(w, "BEGIN IMMEDIATE");
  sqlite3_stmt *commit = prep(w, "COMMIT");
  sqlite3_stmt *count = prep(w, "SELECT COUNT(*) FROM store WHERE key = ?");
  sqlite3_stmt *set = prep(w, "UPDATE store SET value = json_set(value, ?, json(?)) WHERE key = ?");
  sqlite3_stmt *type = prep(w, "SELECT json_type(value, ?) FROM store WHERE key = ?");
  sqlite3_stmt *replace = prep(w, "INSERT OR REPLACE INTO store (key, value) VALUES (?, json(?))");
  sqlite3_stmt *append =
      prep(w, "UPDATE store SET value = json_insert(value, ? || '[#]', json(?)) WHERE key = ?");
  /* The -> operator returns the value at the path as JSON text, e.g. "\"User 7\"" with its quotes. */
  sqlite3_stmt *get = prep(r, "SELECT value -> ? FROM store WHERE key = ?");

  char key[32], doc[1200], val[32];
  /* Seeding is untimed. With no BEGIN, each INSERT OR REPLACE commits on its own. */
  for (int i = 0; i < docs; i++) {
    snprintf(key, sizeof key, "doc%d", i);
    make_doc(doc, sizeof doc, i);
    sqlite3_bind_text(replace, 1, key, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(replace, 2, doc, -1, SQLITE_TRANSIENT);
    run(w, replace);
  }

  struct timer t = start();
  for (int i = 0; i < write_ops; i++) {
    /* Keys cycle through the documents, e.g. with DOCS=3 the ops touch doc0, doc1, doc2, doc0, and
       so on. */
    snprintf(key, sizeof key, "doc%d", i % docs);
    snprintf(val, sizeof val, "%d", i);
    run(w, begin);
    sqlite3_bind_text(count, 1, key, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(count) != SQLITE_ROW) die(w, "count");
    sqlite3_int64 n = sqlite3_column_int64(count, 0);
    sqlite3_reset(count);
    sqlite3_clear_bindings(count);
    if (n <= 0) die(w, "missing document");
    /* Literal paths outlive the statement and can be SQLITE_STATIC. key and val are rewritten each
       iteration, so SQLITE_TRANSIENT makes SQLite copy them. */
    sqlite3_bind_text(set, 1, "$.profile.counter", -1, SQLITE_STATIC);
    /* json(?) turns the text "42" into the number 42 rather than the string "42". */
    sqlite3_bind_text(set, 2, val, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(set, 3, key, -1, SQLITE_TRANSIENT);
    run(w, set);
    sqlite3_bind_text(type, 1, "$.profile.counter", -1, SQLITE_STATIC);
    sqlite3_bind_text(type, 2, key, -1, SQLITE_TRANSIENT);
    /* Reading the path back inside the transaction confirms the update left a value there before
       committing. */
    if (sqlite3_step(type) != SQLITE_ROW || sqlite3_column_type(type, 0) == SQLITE_NULL)
      die(w, "verify");
    sqlite3_reset(type);
    sqlite3_clear_bindings(type);
    run(w, commit);
  }
  report("SetPath", write_ops, t);

  t = start();
  size_t total = 0;
  /* Reads run outside any transaction, each SELECT in its own implicit one on the reader
     connection. */
  for (int i = 0; i < read_ops; i++) {
    snprintf(key, sizeof key, "doc%d", i % docs);
    sqlite3_bind_text(get, 1, "$.profile.name", -1, SQLITE_STATIC);
    sqlite3_bind_text(get, 2, key, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(get) != SQLITE_ROW || sqlite3_column_type(get, 0) == SQLITE_NULL)
      die(r, "get");
    /* total sums the bytes of every value returned. It is checked at the end. */
    total += (size_t)sqlite3_column_bytes(get, 0);
    sqlite3_reset(get);
    sqlite3_clear_bindings(get);
  }
  report("GetPath", read_ops, t);

  t = start();
  for (int i = 0; i < write_ops; i++) {
    snprintf(key, sizeof key, "doc%d", i % docs);
    snprintf(val, sizeof val, "%d", i);
    run(w, begin);
    /* Before appending, the path must hold an array. json_type returns the text "array" for it. */
    sqlite3_bind_text(type, 1, "$.list", -1, SQLITE_STATIC);
    sqlite3_bind_text(type, 2, key, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(type) != SQLITE_ROW || sqlite3_column_type(type, 0) == SQLITE_NULL ||
        strcmp((const char *)sqlite3_column_text(type, 0), "array") != 0)
      die(w, "array check");
    sqlite3_reset(type);
    sqlite3_clear_bindings(type);
    /* The path and '[#]' are joined into "$.list[#]". In json_insert, # means one past the last
       element, so the value is appended. */
    sqlite3_bind_text(append, 1, "$.list", -1, SQLITE_STATIC);
    sqlite3_bind_text(append, 2, val, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(append, 3, key, -1, SQLITE_TRANSIENT);
    run(w, append);
    run(w, commit);
  }
  report("ArrayPush", write_ops, t);
  /* Exits with status 1 when the reads returned no bytes, e.g. when READ_OPS is 0. */
  if (total == 0) return 1;
  /* All statements are finalized before the connections close, because sqlite3_close refuses a
     connection that still has unfinalized statements. */
  sqlite3_finalize(begin);
  sqlite3_finalize(commit);
  sqlite3_finalize(count);
  sqlite3_finalize(set);
  sqlite3_finalize(type);
  sqlite3_finalize(replace);
  sqlite3_finalize(append);
  sqlite3_finalize(get);
  sqlite3_close(r);
  sqlite3_close(w);
  return 0;
}
