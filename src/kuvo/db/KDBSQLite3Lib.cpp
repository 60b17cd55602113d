// Module "sqlite3": the SQLite3 library's functions for the SQLite3 back-end
// (include/KDBSQLite3Lib.h).
#include "KDBSQLite3Lib.h"

#include "KUModule.h"

namespace {
// Fills one constant table with the addresses of SQLite3 functions, headed by KUVO_MODULE_ABI, and
// exports a C function that returns it. The entries are positional, so a function added or moved
// here must take the same place in kdbsqlite3lib_t.
const kdbsqlite3lib_t Lib = {
    KUVO_MODULE_ABI,
    sqlite3_open_v2,
    sqlite3_close,
    sqlite3_busy_timeout,
    sqlite3_prepare_v2,
    sqlite3_finalize,
    sqlite3_reset,
    sqlite3_step,
    sqlite3_bind_blob,
    sqlite3_bind_double,
    sqlite3_bind_int,
    sqlite3_bind_int64,
    sqlite3_bind_parameter_count,
    sqlite3_bind_text,
    sqlite3_changes,
    sqlite3_column_bytes,
    sqlite3_column_count,
    sqlite3_column_double,
    sqlite3_column_int,
    sqlite3_column_int64,
    sqlite3_column_text,
    sqlite3_errmsg,
    sqlite3_get_autocommit,
    sqlite3_sql,
};
} // namespace

extern "C" __attribute__((visibility("default"))) const void *KuvoModule_sqlite3() { return &Lib; }
