// Registration of the SQL back-ends (include/KDBRegister.h).
#include "KDBRegister.h"

// Hands KDBSetBackends one table with the SQLite3 functions first and the ODBC functions after
// them. The entries are positional, so their order must follow the members of kdbbackends_t. The
// table is static because its address is passed on and has to stay valid after the return.
void KDBRegister()
{
  static const kdbbackends_t Backends = {
      KSQLite3Initialize,    KSQLite3Connect,         KSQLite3Free,
      KSQLite3SetStmt,       KSQLite3AllocStmt,       KSQLite3Bind,
      KSQLite3ExecStmt,      KSQLite3Fetch,           KSQLite3ResetStmt,
      KSQLite3FreeStmt,      KSQLite3NumResultCols,   KSQLite3NumChangedRows,
      KSQLite3StmtError,     KSQLite3BeginTransaction, KSQLite3InTransaction,
      KSQLite3EndTransaction,

      KODBCInitialize,       KODBCConnect,            KODBCFree,
      KODBCSetPreparedStmt,  KODBCAllocPrepStmt,      KODBCAllocDirectStmt,
      KODBCBindParam,        KODBCBindCol,            KODBCExecPrepStmt,
      KODBCExecDirectStmt,   KODBCFetch,              KODBCResetStmt,
      KODBCFreeStmt,         KODBCNumResultCols,      KODBCNumChangedRows,
      KODBCStmtError,        KODBCBeginTransaction,   KODBCInTransaction,
      KODBCEndTransaction,
  };
  KDBSetBackends(&Backends);
}
