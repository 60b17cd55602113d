// The SQLite3 back-end of the SQL store: one database file, kuvo.db in the home directory,
// opened read-write (never created) by every thread that holds a handle. Binding is deferred:
// a bind records where the caller's value lives; values go to the engine at each execution
// and are copied out at each fetch. Used through KDB.h; records and statements belong to the
// thread of their handle.
#pragma once

#include <cstdint>
#include <string>

#include "KDB.h"
#include "kuvo-base.h"

struct sqlite3;
struct sqlite3_stmt;

// Where a statement stands.
enum KSQLite3StmtState {
  ksqlite3Invalid = 0,   // not executed, or reset
  ksqlite3FetchReady,    // a row is waiting
  ksqlite3FetchDone,     // no more rows
  ksqlite3Error,         // the last step or bind failed
};

// Kinds of binding record.
enum KSQLite3ValueType {
  ksqlvNone = 0,   // not bound
  ksqlvInteger,    // int
  ksqlvDouble,     // double
  ksqlvText,       // char buffer of Size bytes (0: a terminated string)
  ksqlvBlob,       // Size bytes
  ksqlvInt64,      // int64_t
  ksqlvString,     // std::string (columns: the whole value)
};

// One binding record: where the caller's storage is.
struct ksqlite3_value_t {
  void *Value;             // borrowed: the caller's storage; null = not bound
  KSQLite3ValueType Type;
  int Size;                // text buffer size (0 = terminated string); element size for arrays
};

// One statement: a slot of the record or an allocated one.
struct kstmt_sqlite3_t {
  sqlite3_stmt *Stmt = nullptr;          // owned: the prepared statement; null = empty
  sqlite3 *DB = nullptr;                 // borrowed: the connection it was prepared on
  ksqlite3_value_t *Parameters = nullptr; // owned: by parameter number - 1 (NumParams + 20)
  ksqlite3_value_t *Columns = nullptr;    // owned: by column number - 1 (NumCols + 20)
  int NumCols = 0;
  int NumParams = 0;
  int ParamArraySize = 0;                // parameter rows per execution; 1 once prepared
  KSQLite3StmtState State = ksqlite3Invalid;
  bool ParametersBound = false;          // the current values have been handed to the engine
  int ParamCurIndex = 0;                 // parameter row to bind next
  std::string Text;                      // the text it was prepared from
};

// The back-end record of a handle.
struct ksqlite3_t {
  sqlite3 *DB = nullptr;                  // owned: the open database; null = not connected
  std::string DBFile;                     // path of the database file
  kstmt_sqlite3_t Slots[kdbsLAST];        // the named statements, by KDBStmtEnum
  kstmt_sqlite3_t BeginTransactionStmt;
  kstmt_sqlite3_t EndTransactionStmt;
};

// Allocates the record for DB (DBType kdbSQLite3); DBFile null = kuvo.db in the home directory.
int KSQLite3Initialize(kdb_t *DB, const char *DBFile);
// Opens the file read-write without creating it and checks the required tables.
int KSQLite3Connect(ksqlite3_t *R, char *EMsg);
// Finalises every statement and closes the connection (the record stays for the caller).
int KSQLite3Free(ksqlite3_t *R);
// Fills Stmt with the record's named statement Which, preparing its current text when it
// differs from the one it was prepared from.
int KSQLite3SetStmt(ksqlite3_t *R, KDBStmtEnum Which, kstmt_t *Stmt, char *EMsg);
// Prepares StmtText into an empty or prepared statement (re-prepared only when the text
// differs).
int KSQLite3InitAllocatedStmt(ksqlite3_t *R, kstmt_sqlite3_t *S, const char *StmtText,
                              char *EMsg);
int KSQLite3AllocStmt(ksqlite3_t *R, kstmt_t *Stmt, const char *StmtText, char *EMsg);
int KSQLite3Bind(kstmt_sqlite3_t *S, bool IsParam, int Number, KSQLite3ValueType Type,
                 void *Value, int Size);
int KSQLite3ExecStmt(kstmt_sqlite3_t *S);
int KSQLite3Fetch(kstmt_sqlite3_t *S);
int KSQLite3ResetStmt(kstmt_sqlite3_t *S);
// Releases the engine statement and the value arrays (an allocated record is freed by the
// caller).
int KSQLite3FreeStmt(kstmt_sqlite3_t *S);
int KSQLite3NumResultCols(kstmt_sqlite3_t *S, int *Out);
int KSQLite3NumChangedRows(kstmt_sqlite3_t *S, int *Out);
int KSQLite3StmtError(kstmt_sqlite3_t *S, const char *ExtraMsg, char *EMsg);
int KSQLite3BeginTransaction(ksqlite3_t *R, char *EMsg);
int KSQLite3EndTransaction(ksqlite3_t *R, char *EMsg);
kbool_t KSQLite3InTransaction(ksqlite3_t *R);
// Logs (threshold >= Level) and copies the connection's last engine message.
int KSQLite3Error(ksqlite3_t *R, int Level, char *EMsg);
