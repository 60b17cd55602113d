// The ODBC back-end of the SQL store: a data source reached through the driver manager and
// the file data source dsninfo in the home directory. Named statements are prepared again on
// every request; a lost database server (native codes 2006, 2013, 26, SQL states 08xxx) turns into
// kscRemoteFailure, after which callers reconnect as KDBShouldRetry allows; duplicate keys
// (1062) and empty queries (1065) are harmless. Used through KDB.h; records and statements
// belong to the thread of their handle.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "KDB.h"
#include "kuvo-base.h"

struct kodbc_t;
struct kstmt_odbc_t;

// The table of operations of a statement: how it executes.
struct kstmt_odbc_vtbl {
  int (*ExecFunc)(kstmt_odbc_t *S, KStatusCodeEnum *SC, char *EMsg);
};
extern const kstmt_odbc_vtbl KPStmt_Vtbl; // prepared: KODBCExecPrepStmt
extern const kstmt_odbc_vtbl KDStmt_Vtbl; // direct: KODBCExecDirectStmt

// Kinds of bound column, kept so that SQL nulls read as 0 or "" and whole-string columns are
// read after each fetch.
enum KODBCColType {
  kocNone = 0,
  kocInteger,
  kocInt64,
  kocDouble,
  kocText,
  kocString,
};

struct kodbc_col_t {
  KODBCColType Type = kocNone;
  void *Value = nullptr;  // borrowed: the caller's storage
  int Size = 0;           // text buffer size
  long Indicator = 0;     // length or null indicator written by the driver (SQLLEN)
};

// One statement (kpstmt_odbc_t and kdstmt_odbc_t differ only in vtbl).
struct kstmt_odbc_t {
  kodbc_t *DB = nullptr;                 // borrowed: the record whose connection it uses
  const kstmt_odbc_vtbl *vtbl = nullptr; // how it executes
  void *Handle = nullptr;                // owned: the ODBC statement handle
  bool IsInitialized = false;            // the handle is allocated (and prepared if prepared)
  const char *StmtText = nullptr;        // borrowed: the text last prepared or to execute
  std::deque<kodbc_col_t> Cols;          // by column number - 1 (a deque: bound indicators stay put)
};
using kpstmt_odbc_t = kstmt_odbc_t;
using kdstmt_odbc_t = kstmt_odbc_t;

// The back-end record of a handle.
struct kodbc_t {
  void *SQLEnv = nullptr;      // owned: the environment (ODBC version 3)
  void *SQLHandle = nullptr;   // owned: the connection
  char SQLStatus[10] = "";     // state of the last failed connection attempt
  bool ConnectedOnce = false;  // the connection has been made (and the table check run)
  bool ConnectedReadOnly = false;
  bool Lost = false;           // the server was lost: statements fail with kscRemoteFailure
  bool ReadOnlyRequest = false;
  kpstmt_odbc_t Slots[kdbsLAST]; // the named statements, by KDBStmtEnum
};

// The data source file, its "key=value" lines making the connection string; a test may
// point it elsewhere.
extern std::string KODBCDSNFile; // "" = dsninfo in the home directory

int KODBCInitialize(kdb_t *DB);
int KODBCConnect(kodbc_t *R, char *EMsg);
int KODBCFree(kodbc_t *R);
int KODBCSetPreparedStmt(kodbc_t *R, KDBStmtEnum Which, kstmt_t *Stmt, char *EMsg);
int KODBCAllocPrepStmt(kodbc_t *R, kstmt_t *Stmt, const char *StmtText, char *EMsg);
int KODBCAllocDirectStmt(kodbc_t *R, kstmt_t *Stmt, const char *StmtText, char *EMsg);
// Param: Type kocInteger, kocInt64, kocDouble or kocText (Size as KDBBindParamText).
int KODBCBindParam(kstmt_odbc_t *S, int Param, KODBCColType Type, void *Value, int Size,
                   bool IsArray);
int KODBCBindCol(kstmt_odbc_t *S, int Col, KODBCColType Type, void *Value, int Size);
int KODBCExecPrepStmt(kstmt_odbc_t *S, KStatusCodeEnum *SC, char *EMsg);
int KODBCExecDirectStmt(kstmt_odbc_t *S, KStatusCodeEnum *SC, char *EMsg);
int KODBCFetch(kstmt_odbc_t *S);
int KODBCResetStmt(kstmt_odbc_t *S);
int KODBCFreeStmt(kstmt_odbc_t *S);
int KODBCNumResultCols(kstmt_odbc_t *S, int *Out);
int KODBCNumChangedRows(kstmt_odbc_t *S, int *Out);
int KODBCStmtError(kstmt_odbc_t *S, const char *ExtraMsg, char *EMsg, KStatusCodeEnum *SC);
int KODBCBeginTransaction(kodbc_t *R, char *EMsg);
int KODBCEndTransaction(kodbc_t *R, char *EMsg, KStatusCodeEnum *SC);
kbool_t KODBCInTransaction(kodbc_t *R);
// TRUE for the native codes that are not failures: 1062 (duplicate key), 1065 (empty query).
kbool_t KODBCIsIgnorableError(const char *State, int NativeCode);
