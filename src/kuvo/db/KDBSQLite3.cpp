// SQLite3 back-end of the SQL store (include/KDBSQLite3.h).
#include "KDBSQLite3.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <new>
#include <unistd.h>

#include "KDBSQLite3Lib.h"
#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KUModule.h"
#include "KUStr.h"

// The library, once the first connection loaded its module; never unloaded.
static std::atomic<const kdbsqlite3lib_t *> __SQLib{nullptr};

// The library's functions. N.B. set only once a connection was made: every caller works on a
// connection or on a statement of one.
static const kdbsqlite3lib_t &__SQL() { return *__SQLib.load(std::memory_order_acquire); }

// Loads the library's module; FAILURE with the reason in EMsg.
static int __SQLoad(char *EMsg)
{
  if (__SQLib.load() != nullptr)
    return SUCCESS;
  char Why[KMAX_LINE] = "";
  const auto *L = static_cast<const kdbsqlite3lib_t *>(KUModuleLoad("sqlite3", Why));
  if (L == nullptr)
    return KUEMsgFail(EMsg, "SQLite3 library not available: %s", Why);
  // The release store pairs with the acquire load in __SQL(), so a thread that sees the pointer
  // also sees the finished table behind it.
  __SQLib.store(L, std::memory_order_release);
  return SUCCESS;
}

#define KSQLITE3_SPARE_VALUES 20 // binding records allocated beyond the statement's count

// The tables that must exist, checked in this order.
static const char *const __SQRequiredTables[] = {
    "GeneralStats", "GenericMetrics", "Kuvo",   "NodeStats", "NodeStatsGenericResources",
    "ObjectType",   "kcheckpoint",    "Events", nullptr};

static void __SQFreeValues(kstmt_sqlite3_t *S)
{
  delete[] S->Parameters;
  delete[] S->Columns;
  S->Parameters = nullptr;
  S->Columns = nullptr;
}

// Empties S completely (engine statement, arrays, state, text).
static void __SQClear(kstmt_sqlite3_t *S)
{
  // The test also keeps __SQL() from being used for a record that never connected, when __SQLib
  // may still be null. The handle must go before the struct is overwritten, or nothing would point
  // to it any more.
  if (S->Stmt != nullptr)
    __SQL().finalize(S->Stmt);
  __SQFreeValues(S);
  *S = kstmt_sqlite3_t{};
}

// Looks each required table up by name, so any number of other tables may exist.
static int __SQCheckTables(ksqlite3_t *R, char *EMsg)
{
  static const char *Query =
      "SELECT 1 FROM sqlite_master WHERE type='table' AND name = ?1 "
      "UNION ALL SELECT 1 FROM sqlite_temp_master WHERE type='table' AND name = ?1;";
  sqlite3_stmt *S = nullptr;
  if (__SQL().prepare_v2(R->DB, Query, -1, &S, nullptr) != SQLITE_OK) {
    KSQLite3Error(R, 1, EMsg);
    __SQL().finalize(S);
    return FAILURE;
  }
  int RC = SUCCESS;
  for (int I = 0; __SQRequiredTables[I] != nullptr; I++) {
    // SQLite refuses a bind on a statement that was stepped and not reset, so the reset comes
    // first in each round. SQLITE_STATIC fits because the names are literals that outlive the
    // statement.
    __SQL().reset(S);
    __SQL().bind_text(S, 1, __SQRequiredTables[I], -1, SQLITE_STATIC);
    int Step = __SQL().step(S);
    if (Step == SQLITE_ROW)
      continue;
    if (Step == SQLITE_DONE)
      KUEMsgFail(EMsg,
             "SQLite3 Database file %s is missing table %s. The database may need to be "
             "reinstalled.",
             R->DBFile.c_str(), __SQRequiredTables[I]);
    else
      KSQLite3Error(R, 1, EMsg);
    RC = FAILURE;
    break;
  }
  __SQL().finalize(S);
  return RC;
}

// Only builds the record; the file is first looked at in KSQLite3Connect. When the allocation
// fails, DB is left unchanged.
int KSQLite3Initialize(kdb_t *DB, const char *DBFile)
{
  ksqlite3_t *R = new (std::nothrow) ksqlite3_t;
  if (R == nullptr)
    return FAILURE;
  DB->DBType = kdbSQLite3;
  DB->DBUnion = R;
  if (DBFile != nullptr) {
    R->DBFile = DBFile;
  } else {
    char Path[KMAX_LINE];
    snprintf(Path, sizeof(Path), "%s/%s", KUGetHomeDir(), "kuvo.db");
    R->DBFile = Path;
  }
  return SUCCESS;
}

// The path checks come first, then the library, the open and the table check. A record that
// already holds a handle returns SUCCESS at once.
int KSQLite3Connect(ksqlite3_t *R, char *EMsg)
{
  if (R == nullptr)
    return KUEMsgFail(EMsg, "no database record");
  if (R->DB != nullptr)
    return SUCCESS;
  const char *Path = R->DBFile.c_str();
  if (access(Path, F_OK) != 0)
    return KUEMsgFail(EMsg, "SQLite3 database file %s does not exist", Path);
  if (access(Path, R_OK | W_OK) != 0)
    return KUEMsgFail(EMsg, "Read/Write access to file %s required", Path);

  // Only the server's own database is used: a regular file of its user that no one else
  // can write, never through a link. A path descriptor is enough to judge it, and closing
  // it leaves the locks other connections of this process hold on the file alone.
  char Why[KMAX_LINE] = "";
  const int FD = KFUOpenStateFile(Path, O_PATH, 0, nullptr, Why, nullptr);
  if (FD < 0)
    return KUEMsgFail(EMsg, "%s", Why);
  close(FD);
  if (__SQLoad(EMsg) == FAILURE) {
    KLOGEVENT(KWM_DB_CONNECT, (EMsg != nullptr) ? EMsg : "");
    return FAILURE;
  }

  sqlite3 *Conn = nullptr;
  if (__SQL().open_v2(Path, &Conn,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when the open fails. It is put into R for a moment
    // so that KSQLite3Error can read its message, then closed and removed so that a later connect
    // starts anew.
    R->DB = Conn;
    KSQLite3Error(R, 1, EMsg);
    __SQL().close(Conn);
    R->DB = nullptr;
    return FAILURE;
  }
  R->DB = Conn;
  // Another connection's transaction (the main loop holds one per iteration) is waited for
  // up to the configured time instead of failing the statement at once.
  __SQL().busy_timeout(Conn, KDBSQLite3BusyMS);

  if (__SQCheckTables(R, EMsg) == FAILURE) {
    char Msg[KMAX_LINE * 2];
    snprintf(Msg, sizeof(Msg),
             "cannot connect to DB--falling back to file and memory-based storage! (%s)",
             (EMsg != nullptr) ? EMsg : "");
    KLOGEVENT(KWM_DB_CONNECT, (EMsg != nullptr) ? EMsg : "");
    KDBPostSchedMessage(false, Msg);
    return FAILURE;
  }
  return SUCCESS;
}

// Finalizes the statements held in R before closing, because sqlite3_close refuses with
// SQLITE_BUSY while statements are outstanding. R itself is not deleted, and after a refused close
// it keeps its handle.
int KSQLite3Free(ksqlite3_t *R)
{
  if (R == nullptr)
    return FAILURE;
  R->DBFile.clear();
  for (kstmt_sqlite3_t &S : R->Slots)
    __SQClear(&S);
  __SQClear(&R->BeginTransactionStmt);
  __SQClear(&R->EndTransactionStmt);
  if (R->DB == nullptr)
    return SUCCESS;
  int RC = __SQL().close(R->DB);
  if (RC != SQLITE_OK) {
    KLOG(3, fALL, klERROR, "Error:    Failed to free SQLite3 Handle (rc = %d)\n", RC);
    return FAILURE;
  }
  R->DB = nullptr;
  return SUCCESS;
}

// Makes S ready to run StmtText on R's connection, reusing the prepared statement where it can. A
// new preparation clears S first, so addresses given to KSQLite3Bind are lost and must be bound
// again; a reused statement keeps them.
int KSQLite3InitAllocatedStmt(ksqlite3_t *R, kstmt_sqlite3_t *S, const char *StmtText,
                              char *EMsg)
{
  if (R == nullptr || S == nullptr || StmtText == nullptr)
    return KUEMsgFail(EMsg, "no statement");
  if (S->Stmt != nullptr) {
    // A delete's text lives in one buffer whose address may stay while its words change:
    // the prepared statement is kept only when its text is still the same.
    const char *Prepared = __SQL().sql(S->Stmt);
    if (S->Text == StmtText && Prepared != nullptr && strcmp(Prepared, StmtText) == 0)
      return SUCCESS;
    __SQClear(S);
  }
  if (R->DB == nullptr)
    return KUEMsgFail(EMsg, "database not connected");
  S->DB = R->DB;
  if (__SQL().prepare_v2(R->DB, StmtText, -1, &S->Stmt, nullptr) != SQLITE_OK) {
    KSQLite3Error(R, 1, EMsg);
    __SQClear(S);
    return FAILURE;
  }
  S->NumParams = __SQL().bind_parameter_count(S->Stmt);
  S->NumCols = __SQL().column_count(S->Stmt);
  // The trailing () initialises the records, so a parameter nobody bound has a null Value and is
  // refused by __SQBindParameters, while an unbound column is skipped by KSQLite3Fetch.
  if (S->NumParams > 0)
    S->Parameters = new (std::nothrow) ksqlite3_value_t[S->NumParams + KSQLITE3_SPARE_VALUES]();
  if (S->NumCols > 0)
    S->Columns = new (std::nothrow) ksqlite3_value_t[S->NumCols + KSQLITE3_SPARE_VALUES]();
  if ((S->NumParams > 0 && S->Parameters == nullptr) ||
      (S->NumCols > 0 && S->Columns == nullptr)) {
    __SQClear(S);
    return KUEMsgFail(EMsg, "Memory Allocation error constructing statement %s", StmtText);
  }
  S->ParamArraySize = 1;
  S->Text = StmtText;
  return SUCCESS;
}

// Stmt receives a pointer into R->Slots, not a copy: there is one slot per named statement and
// connection, so everyone who asks for the same Which shares its bindings and its state.
int KSQLite3SetStmt(ksqlite3_t *R, KDBStmtEnum Which, kstmt_t *Stmt, char *EMsg)
{
  if (R == nullptr || Stmt == nullptr || Which < 0 || Which >= kdbsLAST)
    return KUEMsgFail(EMsg, "no statement");
  if (KSQLite3InitAllocatedStmt(R, &R->Slots[Which], KDBStmtText(Which), EMsg) == FAILURE)
    return FAILURE;
  Stmt->DBType = kdbSQLite3;
  Stmt->StmtType = kstmtPrepared;
  Stmt->StmtUnion = &R->Slots[Which];
  return SUCCESS;
}

// StmtUnion is set even when the preparation fails, so the caller gets hold of the new record in
// both cases; only a failed allocation leaves Stmt untouched.
int KSQLite3AllocStmt(ksqlite3_t *R, kstmt_t *Stmt, const char *StmtText, char *EMsg)
{
  kstmt_sqlite3_t *S = new (std::nothrow) kstmt_sqlite3_t;
  if (S == nullptr)
    return KUEMsgFail(EMsg, "Memory error allocating SQLite3 statement");
  int RC = KSQLite3InitAllocatedStmt(R, S, StmtText, EMsg);
  Stmt->DBType = kdbSQLite3;
  Stmt->StmtUnion = S;
  return RC;
}

// Records the address, not the value: parameters are read when the statement is executed and
// columns are written when a row is fetched, so Value must stay valid until then. Number counts
// from 1.
int KSQLite3Bind(kstmt_sqlite3_t *S, bool IsParam, int Number, KSQLite3ValueType Type,
                 void *Value, int Size)
{
  if (S == nullptr || S->Stmt == nullptr || Number < 1)
    return FAILURE;
  // Beyond the statement's count (plus the spare records) there is no record to write.
  int Limit = (IsParam ? S->NumParams : S->NumCols) + KSQLITE3_SPARE_VALUES;
  ksqlite3_value_t *Values = IsParam ? S->Parameters : S->Columns;
  // With 3 parameters the limit is 3 + 20 = 23, so number 23 is stored and 24 refused. Values is
  // null when the statement has no parameters or columns of that sort, and then each number is
  // refused.
  if (Values == nullptr || Number > Limit)
    return FAILURE;
  Values[Number - 1].Type = Type;
  Values[Number - 1].Value = Value;
  Values[Number - 1].Size = Size;
  return SUCCESS;
}

// Hands the current parameter values to the engine.
static int __SQBindParameters(kstmt_sqlite3_t *S)
{
  // Row picks the element of array parameters and is 0 after KSQLite3ResetStmt. For text, a Size
  // above 0 is the width of one element: with Size 16, row 2 would start at byte 32. Size 0 means
  // a single value ending in a null byte.
  const int Row = S->ParamCurIndex;
  for (int I = 0; I < S->NumParams; I++) {
    const ksqlite3_value_t &V = S->Parameters[I];
    if (V.Value == nullptr || V.Type == ksqlvNone)
      return FAILURE;
    int RC = SQLITE_OK;
    switch (V.Type) {
    case ksqlvInteger:
      RC = __SQL().bind_int(S->Stmt, I + 1, static_cast<int *>(V.Value)[(V.Size > 0) ? Row : 0]);
      break;
    case ksqlvInt64:
      RC = __SQL().bind_int64(S->Stmt, I + 1, *static_cast<int64_t *>(V.Value));
      break;
    case ksqlvDouble:
      RC = __SQL().bind_double(S->Stmt, I + 1,
                               static_cast<double *>(V.Value)[(V.Size > 0) ? Row : 0]);
      break;
    case ksqlvText: {
      const char *T = static_cast<const char *>(V.Value) + ((V.Size > 0) ? Row * V.Size : 0);
      int Len = -1;
      if (V.Size > 0)
        Len = static_cast<int>(strnlen(T, V.Size));
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller may refill the buffer once
      // the statement has been executed.
      RC = __SQL().bind_text(S->Stmt, I + 1, T, Len, SQLITE_TRANSIENT);
      break;
    }
    case ksqlvBlob:
      RC = __SQL().bind_blob(S->Stmt, I + 1, static_cast<const char *>(V.Value) + Row * V.Size,
                             V.Size, SQLITE_TRANSIENT);
      break;
    case ksqlvString: {
      const std::string *T = static_cast<const std::string *>(V.Value);
      RC = __SQL().bind_text(S->Stmt, I + 1, T->data(), static_cast<int>(T->size()),
                             SQLITE_TRANSIENT);
      break;
    }
    default:
      return FAILURE;
    }
    if (RC != SQLITE_OK) {
      S->State = ksqlite3Error;
      return FAILURE;
    }
  }
  S->ParamCurIndex = 1;
  S->ParametersBound = true;
  return SUCCESS;
}

static void __SQStep(kstmt_sqlite3_t *S)
{
  int RC = __SQL().step(S->Stmt);
  S->State = (RC == SQLITE_ROW)    ? ksqlite3FetchReady
             : (RC == SQLITE_DONE) ? ksqlite3FetchDone
                                   : ksqlite3Error;
}

// Runs the first step already: a statement that returns no rows is finished on return, and a query
// has its first row waiting for KSQLite3Fetch.
int KSQLite3ExecStmt(kstmt_sqlite3_t *S)
{
  if (S == nullptr || S->Stmt == nullptr)
    return FAILURE;
  if (S->State != ksqlite3Invalid || S->ParametersBound)
    KSQLite3ResetStmt(S);
  if (__SQBindParameters(S) == FAILURE)
    return FAILURE;
  __SQStep(S);
  return (S->State == ksqlite3Error) ? FAILURE : SUCCESS;
}

// Copies out the row already stepped to, then steps ahead. With two rows, execute finds row 1, the
// first fetch returns it and finds row 2, the second returns that and finds the end, and the third
// gives KDB_FETCH_DONE. An error met while stepping ahead shows only at the next call.
int KSQLite3Fetch(kstmt_sqlite3_t *S)
{
  if (S == nullptr || S->Stmt == nullptr)
    return KDB_FETCH_ERROR;
  if (S->State == ksqlite3FetchDone)
    return KDB_FETCH_DONE;
  if (S->State != ksqlite3FetchReady)
    return KDB_FETCH_ERROR;
  for (int I = 0; I < S->NumCols && S->Columns != nullptr; I++) {
    const ksqlite3_value_t &V = S->Columns[I];
    if (V.Value == nullptr)
      continue;
    switch (V.Type) {
    case ksqlvInteger: *static_cast<int *>(V.Value) = __SQL().column_int(S->Stmt, I); break;
    case ksqlvInt64:
      *static_cast<int64_t *>(V.Value) = __SQL().column_int64(S->Stmt, I);
      break;
    case ksqlvDouble:
      *static_cast<double *>(V.Value) = __SQL().column_double(S->Stmt, I);
      break;
    case ksqlvText: {
      const unsigned char *T = __SQL().column_text(S->Stmt, I);
      KUStrCpy(static_cast<char *>(V.Value), (T != nullptr) ? (const char *)T : "", V.Size);
      break;
    }
    case ksqlvString: {
      const unsigned char *T = __SQL().column_text(S->Stmt, I);
      // The length is asked for after column_text, since a conversion to text can change it. With
      // it, text containing null bytes arrives whole.
      int Len = __SQL().column_bytes(S->Stmt, I);
      std::string *Out = static_cast<std::string *>(V.Value);
      if (T == nullptr)
        Out->clear();
      else
        Out->assign(reinterpret_cast<const char *>(T), Len);
      break;
    }
    default: return KDB_FETCH_ERROR;
    }
  }
  __SQStep(S);
  return KDB_FETCH_ROW;
}

// The records in Parameters and Columns are kept, so the statement can be executed again with the
// same addresses and whatever values they hold by then.
int KSQLite3ResetStmt(kstmt_sqlite3_t *S)
{
  if (S == nullptr || S->Stmt == nullptr)
    return FAILURE;
  __SQL().reset(S->Stmt);
  S->ParametersBound = false;
  S->State = ksqlite3Invalid;
  S->ParamCurIndex = 0;
  return SUCCESS;
}

int KSQLite3FreeStmt(kstmt_sqlite3_t *S)
{
  if (S == nullptr || S->Stmt == nullptr)
    return FAILURE;
  __SQClear(S);
  return SUCCESS;
}

int KSQLite3NumResultCols(kstmt_sqlite3_t *S, int *Out)
{
  if (S == nullptr || Out == nullptr)
    return FAILURE;
  *Out = S->NumCols;
  return SUCCESS;
}

// SQLite counts per connection, not per statement: the number belongs to the last insert, update
// or delete on S->DB, so ask before another one runs.
int KSQLite3NumChangedRows(kstmt_sqlite3_t *S, int *Out)
{
  if (S == nullptr || S->DB == nullptr || Out == nullptr)
    return FAILURE;
  *Out = __SQL().changes(S->DB);
  return SUCCESS;
}

// SUCCESS means a message was delivered. States other than error and invalid have nothing to
// report and give FAILURE, leaving EMsg as it was.
int KSQLite3StmtError(kstmt_sqlite3_t *S, const char *ExtraMsg, char *EMsg)
{
  if (S == nullptr || S->DB == nullptr)
    return FAILURE;
  if (S->State != ksqlite3Error && S->State != ksqlite3Invalid)
    return FAILURE;
  const char *Msg = __SQL().errmsg(S->DB);
  KLOG(3, fALL, klERROR, "Error:    %s\n", Msg);
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "%s%s", (ExtraMsg != nullptr) ? ExtraMsg : "", Msg);
  return SUCCESS;
}

// Returns SUCCESS whatever it reports, so callers must return their own FAILURE. A missing record
// or handle gets a fixed text, without a call into the library.
int KSQLite3Error(ksqlite3_t *R, int Level, char *EMsg)
{
  const char *Msg = (R != nullptr && R->DB != nullptr) ? __SQL().errmsg(R->DB)
                                                       : "SQLite3 database not open";
  KLOG(Level, fALL, klERROR, "Error:    %s\n", Msg);
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Msg, KMAX_LINE);
  return SUCCESS;
}

static int __SQRunTransactionStmt(ksqlite3_t *R, kstmt_sqlite3_t *S, const char *Text,
                                char *EMsg)
{
  if (KSQLite3InitAllocatedStmt(R, S, Text, EMsg) == FAILURE)
    return FAILURE;
  int RC = KSQLite3ExecStmt(S);
  if (RC == FAILURE)
    KSQLite3Error(R, 1, EMsg);
  KSQLite3ResetStmt(S);
  return RC;
}

int KSQLite3BeginTransaction(ksqlite3_t *R, char *EMsg)
{
  if (R == nullptr)
    return FAILURE;
  return __SQRunTransactionStmt(R, &R->BeginTransactionStmt, "BEGIN TRANSACTION", EMsg);
}

int KSQLite3EndTransaction(ksqlite3_t *R, char *EMsg)
{
  if (R == nullptr)
    return FAILURE;
  return __SQRunTransactionStmt(R, &R->EndTransactionStmt, "END TRANSACTION", EMsg);
}

// SQLite leaves autocommit mode while a transaction is open, so 0 from get_autocommit means inside
// one. Without a connection the answer is FALSE.
kbool_t KSQLite3InTransaction(ksqlite3_t *R)
{
  if (R == nullptr || R->DB == nullptr)
    return FALSE;
  return (__SQL().get_autocommit(R->DB) == 0) ? TRUE : FALSE;
}
