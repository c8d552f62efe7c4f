/* querydemo: runs SQL through sqlcore's call-level interface as an application does and prints
 * each result as a table: the column names, then the rows.
 *
 *   querydemo CONNECTION              the tour over the sample database that scripts/demo
 *                                     builds: a scan, a query with a parameter run with two
 *                                     values, a join, an outer join, scalar functions, and a
 *                                     query that fails with its diagnostic
 *   querydemo CONNECTION "SELECT ..." one statement of the user's
 *
 * Exit status: 0 when every statement did what it should (the tour's failing query fails),
 * 1 when a statement failed (or the tour's failing query did not), 2 when the engine could not
 * be started or the database not connected.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sqlcore.h"

/* A result held whole, so that every column can be as wide as its widest value. */
typedef struct {
  int columns;
  char** names;   /* columns entries */
  size_t rows;
  size_t capacity;
  char** cells;   /* rows * columns entries; NULL for a column without a value */
} Table;

static void* must_alloc(size_t size) {
  void* p = malloc(size ? size : 1);
  if (!p) {
    fputs("querydemo: out of memory\n", stderr);
    exit(2);
  }
  return p;
}

static char* copy_text(const char* text, size_t length) {
  char* out = must_alloc(length + 1);
  memcpy(out, text, length);
  out[length] = '\0';
  return out;
}

static void free_table(Table* t) {
  for (int c = 0; c < t->columns; ++c) free(t->names[c]);
  for (size_t i = 0; i < t->rows * (size_t)t->columns; ++i) free(t->cells[i]);
  free(t->names);
  free(t->cells);
  memset(t, 0, sizeof *t);
}

/* Prints every diagnostic record waiting on the statement, each as "SQLSTATE message". */
static void print_diagnostics(HSTMT stmt) {
  SQLCHAR state[SQL_SQLSTATE_SIZE + 1];
  SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  while (SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, stmt, state, &native, message, sizeof message,
                  &length) == SQL_SUCCESS)
    printf("%s %s\n", (char*)state, (char*)message);
}

/* Reads one column of the current row as text, a long text in pieces: the returned text is
 * allocated, NULL when the column has no value. False when the engine refuses the read. */
static int read_column(HSTMT stmt, SQLUSMALLINT column, char** value) {
  char piece[256];
  size_t length = 0;
  char* text = NULL;
  *value = NULL;
  for (;;) {
    SQLLEN available = 0;
    SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, piece, sizeof piece, &available);
    if (rc == SQL_NO_DATA_FOUND) break; /* the last piece was read before */
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      free(text);
      return 0;
    }
    if (available == SQL_NULL_DATA) break;
    /* A piece fills the buffer but for its terminator; the value's last piece fits whole. */
    size_t got = strlen(piece);
    text = realloc(text, length + got + 1);
    if (!text) {
      fputs("querydemo: out of memory\n", stderr);
      exit(2);
    }
    memcpy(text + length, piece, got + 1);
    length += got;
    if (rc == SQL_SUCCESS || (available >= 0 && (size_t)available < sizeof piece)) break;
  }
  *value = text;
  return 1;
}

/* Fetches the executed statement's result into t. False (with the diagnostics printed) when a
 * call fails. */
static int read_result(HSTMT stmt, Table* t) {
  SQLLEN count = 0;
  memset(t, 0, sizeof *t);
  if (SQLColAttributes(stmt, 1, SQL_COLUMN_COUNT, NULL, 0, NULL, &count) != SQL_SUCCESS) {
    print_diagnostics(stmt);
    return 0;
  }
  t->columns = (int)count;
  t->names = must_alloc(sizeof *t->names * (size_t)t->columns);
  for (int c = 0; c < t->columns; ++c) {
    char name[256];
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLColAttributes(stmt, (SQLUSMALLINT)(c + 1), SQL_COLUMN_NAME, name,
                                    sizeof name, &length, NULL);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      print_diagnostics(stmt);
      t->columns = c;
      return 0;
    }
    t->names[c] = copy_text(name, strlen(name));
  }
  for (;;) {
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA_FOUND) break;
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      print_diagnostics(stmt);
      return 0;
    }
    if (t->rows == t->capacity) {
      t->capacity = t->capacity ? t->capacity * 2 : 16;
      t->cells = realloc(t->cells, sizeof *t->cells * t->capacity * (size_t)t->columns);
      if (!t->cells) {
        fputs("querydemo: out of memory\n", stderr);
        exit(2);
      }
    }
    char** row = t->cells + t->rows * (size_t)t->columns;
    for (int c = 0; c < t->columns; ++c) row[c] = NULL;
    ++t->rows; /* counted before it is filled, so that a failed read frees what it has */
    for (int c = 0; c < t->columns; ++c)
      if (!read_column(stmt, (SQLUSMALLINT)(c + 1), &row[c])) {
        print_diagnostics(stmt);
        return 0;
      }
  }
  return 1;
}

static void print_rule(const size_t* width, int columns) {
  for (int c = 0; c < columns; ++c) {
    fputs(c ? "-+-" : "", stdout);
    for (size_t i = 0; i < width[c]; ++i) putchar('-');
  }
  putchar('\n');
}

/* One cell, padded to its column's width but for the last column, so no line ends in blanks. */
static void print_cell(const char* text, int column, const size_t* width, int columns) {
  if (column) fputs(" | ", stdout);
  if (column + 1 < columns)
    printf("%-*s", (int)width[column], text);
  else
    fputs(text, stdout);
}

static void print_table(const Table* t) {
  static const char kNull[] = "NULL";
  size_t* width = must_alloc(sizeof *width * (size_t)t->columns);
  for (int c = 0; c < t->columns; ++c) {
    width[c] = strlen(t->names[c]);
    for (size_t r = 0; r < t->rows; ++r) {
      const char* v = t->cells[r * (size_t)t->columns + c];
      size_t n = strlen(v ? v : kNull);
      if (n > width[c]) width[c] = n;
    }
  }
  for (int c = 0; c < t->columns; ++c) print_cell(t->names[c], c, width, t->columns);
  putchar('\n');
  print_rule(width, t->columns);
  for (size_t r = 0; r < t->rows; ++r) {
    for (int c = 0; c < t->columns; ++c) {
      const char* v = t->cells[r * (size_t)t->columns + c];
      print_cell(v ? v : kNull, c, width, t->columns);
    }
    putchar('\n');
  }
  printf("(%lu row%s)\n", (unsigned long)t->rows, t->rows == 1 ? "" : "s");
  free(width);
}

/* Executes the prepared statement and prints its rows; false (diagnostics printed) on a
 * failure, or when expected is not negative and the statement gave another number of rows. */
static int execute_and_print(HSTMT stmt, long expected) {
  Table t;
  int ok;
  SQLRETURN rc = SQLExecute(stmt);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    print_diagnostics(stmt);
    return 0;
  }
  if (rc == SQL_SUCCESS_WITH_INFO) print_diagnostics(stmt);
  ok = read_result(stmt, &t);
  if (ok) print_table(&t);
  if (ok && expected >= 0 && t.rows != (size_t)expected) {
    printf("querydemo: %ld rows were expected\n", expected);
    ok = 0;
  }
  free_table(&t);
  SQLFreeStmt(stmt, SQL_CLOSE);
  return ok;
}

static int prepare(HSTMT stmt, const char* sql) {
  SQLRETURN rc = SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS);
  if (rc == SQL_SUCCESS) return 1;
  print_diagnostics(stmt);
  return rc == SQL_SUCCESS_WITH_INFO;
}

/* Prepares, executes and prints one statement without parameters. */
static int run(HSTMT stmt, const char* title, const char* sql, long expected) {
  if (title) printf("\n-- %s\n", title);
  printf("%s\n\n", sql);
  return prepare(stmt, sql) && execute_and_print(stmt, expected);
}

/* The tour over the sample database; the count of statements that did not do what they
 * should. The row counts were worked out from the rules by which scripts/demo generates the
 * documents, so a wrong result fails the demo as an error does. */
static int tour(HSTMT stmt) {
  static const struct {
    const char* title;
    const char* sql;
    long rows;
  } plain[] = {
      {"A scan with a condition: the customers in Oslo who joined before 2021",
       "SELECT Cid, Name, City, Since FROM Customer WHERE City = 'Oslo' AND Since < "
       "{d '2021-01-01'}",
       5},
      {"A join of three tables: the first orders with their customer and product",
       "SELECT o.Oid, c.Name, p.Item, o.Qty, p.Price * o.Qty AS Amount "
       "FROM Orders o, Customer c, Product p "
       "WHERE o.Cid = c.Cid AND o.Pid = p.Pid AND o.Oid <= 6",
       6},
      {"A LEFT OUTER JOIN: the last customers, with their orders or none",
       "SELECT c.Cid, c.Name, o.Oid, o.Placed "
       "FROM {oj Customer c LEFT OUTER JOIN Orders o ON c.Cid = o.Cid} WHERE c.Cid >= 40",
       13}, /* customer 40's eight orders, then 41 to 45 without one */
      {"Scalar functions",
       "SELECT Name, {fn UCASE(City)} AS Town, {fn LENGTH(Name)} AS Letters, "
       "{fn YEAR(Since)} AS Joined, {fn MONTHNAME(Since)} AS MonthJoined, "
       "{fn CONCAT({fn LEFT(Name, 1)}, {fn RIGHT(City, 2)})} AS Code "
       "FROM Customer WHERE Cid <= 4",
       4},
  };
  static const char kByCustomer[] =
      "SELECT Oid, Pid, Qty, Placed FROM Orders WHERE Cid = ? AND Qty >= ?";
  static const struct {
    SQLINTEGER customer, least;
    long rows;
  } kValues[] = {{7, 5, 5}, {12, 3, 7}};
  static const char kFailing[] = "SELECT Name, Town FROM Customer WHERE Cid = 1";
  int failures = 0;

  failures += !run(stmt, plain[0].title, plain[0].sql, plain[0].rows);

  /* The parameters are bound once: each execution reads the variables' values of the time. */
  printf("\n-- A query with parameters, prepared once and run with two sets of values\n");
  printf("%s\n", kByCustomer);
  if (prepare(stmt, kByCustomer)) {
    SQLINTEGER customer = 0, least = 0;
    SQLLEN length = 0;
    if (SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &customer,
                         0, &length) != SQL_SUCCESS ||
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &least, 0,
                         &length) != SQL_SUCCESS) {
      print_diagnostics(stmt);
      ++failures;
    } else {
      for (size_t i = 0; i < sizeof kValues / sizeof kValues[0]; ++i) {
        customer = kValues[i].customer;
        least = kValues[i].least;
        printf("\nwith Cid = %ld, Qty >= %ld:\n\n", (long)customer, (long)least);
        failures += !execute_and_print(stmt, kValues[i].rows);
      }
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  } else {
    ++failures;
  }

  for (size_t i = 1; i < sizeof plain / sizeof plain[0]; ++i)
    failures += !run(stmt, plain[i].title, plain[i].sql, plain[i].rows);

  printf("\n-- A query that fails: Customer has no column Town\n%s\n\n", kFailing);
  if (prepare(stmt, kFailing) && execute_and_print(stmt, -1)) {
    printf("querydemo: the statement should have failed\n");
    ++failures;
  }
  return failures;
}

static void print_connect_diagnostics(HENV env, HDBC dbc) {
  SQLCHAR state[SQL_SQLSTATE_SIZE + 1];
  SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  while (SQLError(env, dbc, SQL_NULL_HSTMT, state, &native, message, sizeof message, &length) ==
         SQL_SUCCESS)
    fprintf(stderr, "%s %s\n", (char*)state, (char*)message);
}

int main(int argc, char** argv) {
  HENV env = SQL_NULL_HENV;
  HDBC dbc = SQL_NULL_HDBC;
  HSTMT stmt = SQL_NULL_HSTMT;
  int status;
  if (argc != 2 && argc != 3) {
    fputs("usage: querydemo CONNECTION [SQL]\n", stderr);
    return 2;
  }
  if (InitQuillexForProcess() != 0) {
    fputs("querydemo: the platform library did not start\n", stderr);
    return 2;
  }
  SQLAllocEnv(&env);
  SQLAllocConnect(env, &dbc);
  SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL,
                                  SQL_DRIVER_NOPROMPT);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    print_connect_diagnostics(env, dbc);
    fprintf(stderr, "querydemo: cannot connect with \"%s\"\n", argv[1]);
    status = 2;
  } else {
    SQLAllocStmt(dbc, &stmt);
    if (argc == 3)
      status = run(stmt, NULL, argv[2], -1) ? 0 : 1;
    else
      status = tour(stmt) ? 1 : 0;
    SQLFreeStmt(stmt, SQL_DROP);
    SQLDisconnect(dbc);
  }
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
  TermQuillexForProcess();
  return status;
}
