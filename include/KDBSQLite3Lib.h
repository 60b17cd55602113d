// The SQLite3 library as the SQLite3 back-end (KDBSQLite3.cpp) calls it: a table of its
// functions, filled by module "sqlite3" (include/KUModule.h), so that the server maps the
// library only once it connects to an SQLite3 database. Included by the back-end and the
// module only.
#pragma once

#include <sqlite3.h>

struct kdbsqlite3lib_t {
  int ABI; // KUVO_MODULE_ABI
  decltype(&sqlite3_open_v2) open_v2;
  decltype(&sqlite3_close) close;
  decltype(&sqlite3_busy_timeout) busy_timeout;
  decltype(&sqlite3_prepare_v2) prepare_v2;
  decltype(&sqlite3_finalize) finalize;
  decltype(&sqlite3_reset) reset;
  decltype(&sqlite3_step) step;
  decltype(&sqlite3_bind_blob) bind_blob;
  decltype(&sqlite3_bind_double) bind_double;
  decltype(&sqlite3_bind_int) bind_int;
  decltype(&sqlite3_bind_int64) bind_int64;
  decltype(&sqlite3_bind_parameter_count) bind_parameter_count;
  decltype(&sqlite3_bind_text) bind_text;
  decltype(&sqlite3_changes) changes;
  decltype(&sqlite3_column_bytes) column_bytes;
  decltype(&sqlite3_column_count) column_count;
  decltype(&sqlite3_column_double) column_double;
  decltype(&sqlite3_column_int) column_int;
  decltype(&sqlite3_column_int64) column_int64;
  decltype(&sqlite3_column_text) column_text;
  decltype(&sqlite3_errmsg) errmsg;
  decltype(&sqlite3_get_autocommit) get_autocommit;
  decltype(&sqlite3_sql) sql;
};
