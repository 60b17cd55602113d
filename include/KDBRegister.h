// Registration of the SQL back-ends. The common SQL layer (KDB) reaches the SQLite3 and ODBC
// back-ends only through the table KDBRegister hands it, so a program that never calls it (the
// client programs) neither links nor loads their libraries. Until then a handle of either
// back-end fails to initialise, as when the database cannot be opened. (The document-store
// writer's library is registered the same way, by KRegisterAll: KMongoSetDefaultDriver.)
//
// Call at start-up, before any handle is made; the server does it through KSysRegister.
#pragma once

#include "KDBODBC.h"
#include "KDBSQLite3.h"

// The back-end functions the common layer calls, one table for both back-ends.
struct kdbbackends_t {
  decltype(&KSQLite3Initialize) SQInitialize;
  decltype(&KSQLite3Connect) SQConnect;
  decltype(&KSQLite3Free) SQFree;
  decltype(&KSQLite3SetStmt) SQSetStmt;
  decltype(&KSQLite3AllocStmt) SQAllocStmt;
  decltype(&KSQLite3Bind) SQBind;
  decltype(&KSQLite3ExecStmt) SQExecStmt;
  decltype(&KSQLite3Fetch) SQFetch;
  decltype(&KSQLite3ResetStmt) SQResetStmt;
  decltype(&KSQLite3FreeStmt) SQFreeStmt;
  decltype(&KSQLite3NumResultCols) SQNumResultCols;
  decltype(&KSQLite3NumChangedRows) SQNumChangedRows;
  decltype(&KSQLite3StmtError) SQStmtError;
  decltype(&KSQLite3BeginTransaction) SQBeginTransaction;
  decltype(&KSQLite3InTransaction) SQInTransaction;
  decltype(&KSQLite3EndTransaction) SQEndTransaction;

  decltype(&KODBCInitialize) ODInitialize;
  decltype(&KODBCConnect) ODConnect;
  decltype(&KODBCFree) ODFree;
  decltype(&KODBCSetPreparedStmt) ODSetPreparedStmt;
  decltype(&KODBCAllocPrepStmt) ODAllocPrepStmt;
  decltype(&KODBCAllocDirectStmt) ODAllocDirectStmt;
  decltype(&KODBCBindParam) ODBindParam;
  decltype(&KODBCBindCol) ODBindCol;
  decltype(&KODBCExecPrepStmt) ODExecPrepStmt;
  decltype(&KODBCExecDirectStmt) ODExecDirectStmt;
  decltype(&KODBCFetch) ODFetch;
  decltype(&KODBCResetStmt) ODResetStmt;
  decltype(&KODBCFreeStmt) ODFreeStmt;
  decltype(&KODBCNumResultCols) ODNumResultCols;
  decltype(&KODBCNumChangedRows) ODNumChangedRows;
  decltype(&KODBCStmtError) ODStmtError;
  decltype(&KODBCBeginTransaction) ODBeginTransaction;
  decltype(&KODBCInTransaction) ODInTransaction;
  decltype(&KODBCEndTransaction) ODEndTransaction;
};

// Sets the back-end table (null: none, handles of both back-ends fail to initialise). The
// table is borrowed for the life of the process.
void KDBSetBackends(const kdbbackends_t *B);

// Registers both SQL back-ends.
void KDBRegister();
