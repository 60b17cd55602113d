// ODBC back-end of the SQL store (include/KDBODBC.h).
#include "KDBODBC.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "KDBODBCLib.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KUModule.h"
#include "KUStr.h"

// The driver manager, once the first connection loaded its module; never unloaded.
static std::atomic<const kdbodbclib_t *> __ODLib{nullptr};

// The driver manager's functions. N.B. set only once a connection began: every caller works on
// a handle a connection allocated.
static const kdbodbclib_t &__ODL() { return *__ODLib.load(std::memory_order_acquire); }

// Loads the driver manager's module; FAILURE with the reason in EMsg.
static int __ODLoad(char *EMsg)
{
  // Once stored, the table is reused by all connections, so later calls return here without
  // touching the module loader.
  if (__ODLib.load() != nullptr)
    return SUCCESS;
  char Why[KMAX_LINE] = "";
  const auto *L = static_cast<const kdbodbclib_t *>(KUModuleLoad("odbc", Why));
  if (L == nullptr)
    return KUEMsgFail(EMsg, "ODBC driver manager not available: %s", Why);
  // The release store pairs with the acquire load in __ODL(), so a thread that sees the pointer
  // also sees the table it points to.
  __ODLib.store(L, std::memory_order_release);
  return SUCCESS;
}

// KODBCBindCol hands the address of a column's Indicator to the driver as an SQLLEN pointer, which
// is valid only while both types have the same size.
static_assert(sizeof(SQLLEN) == sizeof(long), "indicators are kept as long");

// Path of the data source file; while it is empty, KODBCConnect uses "dsninfo" in the home
// directory.
std::string KODBCDSNFile;

// The tables that must exist, checked in this order.
static const char *const __ODRequiredTables[] = {
    "Events",   "EventType", "GeneralStats", "GenericMetrics", "JobHistory",
    "Jobs",     "kcheckpoint", "Kuvo",       "Nodes",          "NodeStats",
    "NodeStatsGenericResources", "ObjectType", "Requests", "Reservations", "Triggers",
    "VCs",      nullptr};

// Native codes that mean the server is gone: "server has gone away", "lost connection during
// query" and the driver's own "not connected".
static bool __ODIsRemoteFailure(SQLINTEGER Native, const char *State)
{
  // SQL states of class 08 are connection exceptions (link failure, connection not open).
  return Native == 2006 || Native == 2013 || Native == 26 || strncmp(State, "08", 2) == 0;
}

// A success with warnings counts as success. SQL_NO_DATA does not, so callers for which an empty
// outcome is fine test for it separately.
static bool __ODOK(SQLRETURN RC) { return RC == SQL_SUCCESS || RC == SQL_SUCCESS_WITH_INFO; }

// The connection was lost earlier: nothing runs on it until the handle is set up again.
static int __ODLost(KStatusCodeEnum *SC, char *EMsg)
{
  if (SC != nullptr)
    *SC = kscRemoteFailure;
  return KUEMsgFail(EMsg, "ERROR:    SQL Statement Execution Error\n\tthe database connection was lost\n");
}

// An ignorable record is left out of the error text. If a failed execution yields only native code
// 1062, __ODODBCError returns false and KODBCExecPrepStmt reports SUCCESS; KODBCExecDirectStmt
// reports FAILURE regardless.
kbool_t KODBCIsIgnorableError(const char *, int NativeCode)
{
  // A refused foreign key (1452) is a real failure: the row was not written.
  return (NativeCode == 1062 || NativeCode == 1065) ? TRUE : FALSE;
}

// Formats the diagnostic records of Handle after ExtraMsg; TRUE when a record that is not
// ignorable was found (then logged and copied to EMsg). *SC becomes kscRemoteFailure when a
// record says the server is lost, else kscNoError.
static bool __ODODBCError(SQLHANDLE Handle, SQLSMALLINT HandleType, const char *ExtraMsg,
                        char *EMsg, KStatusCodeEnum *SC)
{
  std::string Text = "ERROR:    ";
  Text += (ExtraMsg != nullptr) ? ExtraMsg : "";
  Text += "\n";
  if (SC != nullptr)
    *SC = kscNoError;
  bool Appended = false;
  // Diagnostic records count from 1 and are read until the driver has no more. A null Handle skips
  // the loop, giving false and kscNoError.
  for (SQLSMALLINT Rec = 1; Handle != nullptr; Rec++) {
    SQLCHAR State[8] = "";
    SQLCHAR Msg[KMAX_LINE] = "";
    SQLINTEGER Native = 0;
    SQLSMALLINT Len = 0;
    SQLRETURN RC = __ODL().GetDiagRec(HandleType, Handle, Rec, State, &Native, Msg, sizeof(Msg), &Len);
    if (!__ODOK(RC))
      break;
    // Checked before the ignorable test, so the loss of the server is noted even for a record that
    // adds no text.
    if (__ODIsRemoteFailure(Native, (const char *)State) && SC != nullptr)
      *SC = kscRemoteFailure;
    if (KODBCIsIgnorableError((const char *)State, Native) == FALSE) {
      char Line[KMAX_LINE + 64];
      snprintf(Line, sizeof(Line), "\t%s:%d:%d:%s\n", (const char *)State, Rec, (int)Native,
               (const char *)Msg);
      Text += Line;
      Appended = true;
    }
    if (RC != SQL_SUCCESS)
      break;
  }
  if (Appended) {
    KLOG(3, fALL, klERROR, "%s", Text.c_str());
    if (EMsg != nullptr)
      KUStrCpy(EMsg, Text.c_str(), KMAX_LINE);
  }
  return Appended;
}

// Publishes the state of the connection to the scheduler's message: success clears it by passing
// null, failure also raises a KWM_DB_CONNECT event with the reason.
static void __ODUpdateMessage(bool Connected, const char *EMsg)
{
  if (Connected) {
    KDBPostSchedMessage(true, nullptr);
    return;
  }
  char Msg[KMAX_LINE * 2];
  snprintf(Msg, sizeof(Msg),
           "cannot connect to DB--falling back to file and memory-based storage! (%s)",
           (EMsg != nullptr) ? EMsg : "");
  KLOGEVENT(KWM_DB_CONNECT, (EMsg != nullptr) ? EMsg : "");
  KDBPostSchedMessage(false, Msg);
}

// Counts the rows of each table through the ordinary direct statement path. That path calls
// KODBCConnect again, so ConnectedOnce must already be set or the two would call each other
// without end.
static int __ODCheckTables(kodbc_t *R, char *EMsg)
{
  for (int I = 0; __ODRequiredTables[I] != nullptr; I++) {
    char Text[KMAX_LINE];
    snprintf(Text, sizeof(Text), "select count(*) from %s;", __ODRequiredTables[I]);
    kstmt_t Stmt{};
    if (KODBCAllocDirectStmt(R, &Stmt, Text, nullptr) == FAILURE)
      return FAILURE;
    kstmt_odbc_t *S = static_cast<kstmt_odbc_t *>(Stmt.StmtUnion);
    // Starts at -1 to tell "nothing was read" from an empty table, whose count of 0 passes the
    // check.
    int64_t Count = -1;
    bool Missing = false;
    if (KODBCExecDirectStmt(S, nullptr, nullptr) == FAILURE) {
      Missing = true;
    } else {
      KODBCBindCol(S, 1, kocInt64, &Count, 0);
      int F = KODBCFetch(S);
      // A fetch error is only logged; the table is not reported as absent for it.
      if (F == KDB_FETCH_ERROR)
        __ODODBCError(S->Handle, SQL_HANDLE_STMT, "Error fetching from prepared statement.",
                    nullptr, nullptr);
      else if (F == KDB_FETCH_DONE || Count == -1)
        Missing = true;
    }
    // KODBCFreeStmt releases the driver's handle but not the record, hence the separate delete.
    KODBCFreeStmt(S);
    delete S;
    if (Missing) {
      char Table[KMAX_NAME];
      snprintf(Table, sizeof(Table), "table %s", __ODRequiredTables[I]);
      return KUEMsgFail(EMsg,
                    "Could not find %s in ODBC data source. Check that the database is "
                    "installed properly and that Kuvo has appropriate read/write access to it.",
                    Table);
    }
  }
  return SUCCESS;
}

// The connection string of the file data source at Path: its "key=value" lines, each value
// in braces (a "}" doubled) so that no value can end its entry early. The driver manager would
// look for Path with ".dsn" added; reading the file here keeps its name as it is.
static int __ODConnectionString(const std::string &Path, std::string *Out, char *EMsg)
{
  FILE *F = fopen(Path.c_str(), "re");
  if (F == nullptr)
    return KUEMsgFail(EMsg, "cannot read ODBC data source file %s", Path.c_str());
  Out->clear();
  char Line[KMAX_LINE];
  while (fgets(Line, sizeof(Line), F) != nullptr) {
    std::string L = Line;
    // Strips "\r" too, so a file with Windows line ends does not carry it into the last character
    // of a value.
    while (!L.empty() && (L.back() == '\n' || L.back() == '\r'))
      L.pop_back();
    size_t Eq = L.find('=');
    // Section headings, comment lines and lines without "=" add nothing to the connection string.
    if (L.empty() || L[0] == '[' || L[0] == ';' || L[0] == '#' || Eq == std::string::npos)
      continue;
    std::string Key = L.substr(0, Eq), Value = L.substr(Eq + 1);
    // Blanks before the "=" and at the start of the value are dropped. A line "Server = a}b"
    // yields the key "Server" and the value "a}b", and is written as "Server={a}}b};".
    while (!Key.empty() && isspace((unsigned char)Key.back()))
      Key.pop_back();
    size_t V = Value.find_first_not_of(" \t");
    Value = (V == std::string::npos) ? "" : Value.substr(V);
    // These characters structure the connection string itself, and a key, unlike a value, is not
    // quoted, so such a line is skipped.
    if (Key.empty() || Key.find_first_of(";{}") != std::string::npos)
      continue;
    *Out += Key + "={";
    for (char C : Value)
      *Out += (C == '}') ? std::string("}}") : std::string(1, C);
    *Out += "};";
  }
  fclose(F);
  if (Out->empty())
    return KUEMsgFail(EMsg, "ODBC data source file %s holds no settings", Path.c_str());
  return SUCCESS;
}

// Allocates the record without connecting; the first statement does that through __ODAllocHandle.
// DB is changed only after the allocation succeeded.
int KODBCInitialize(kdb_t *DB)
{
  kodbc_t *R = new (std::nothrow) kodbc_t;
  if (R == nullptr)
    return FAILURE;
  DB->DBType = kdbODBC;
  DB->DBUnion = R;
  return SUCCESS;
}

// Called before each statement is set up, so it must be cheap once connected: ConnectedOnce ends
// it early. Otherwise it loads the driver manager, allocates the environment and connection
// handles, reads the data source file, connects and checks the tables. Handles left by a failed
// attempt are kept and reused by the next one.
int KODBCConnect(kodbc_t *R, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (R == nullptr)
    return KUEMsgFail(EMsg, "no database record");
  if (R->ConnectedOnce) {
    __ODUpdateMessage(true, nullptr);
    return SUCCESS;
  }
  // Has to precede every __ODL() call below, which dereferences the loaded table.
  if (__ODLoad(EMsg) == FAILURE) {
    __ODUpdateMessage(false, EMsg);
    return FAILURE;
  }
  if (R->SQLEnv == nullptr) {
    if (!__ODOK(__ODL().AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &R->SQLEnv))) {
      R->SQLEnv = nullptr;
      return KUEMsgFail(EMsg, "Handle Allocation Failed");
    }
    // ODBC wants the version declared on the environment before a connection handle can be
    // allocated from it.
    if (!__ODOK(__ODL().SetEnvAttr(R->SQLEnv, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0))) {
      KUEMsgFail(EMsg, "Error setting sql environment\n");
      __ODUpdateMessage(false, EMsg);
      return FAILURE;
    }
  }
  if (R->SQLHandle == nullptr &&
      !__ODOK(__ODL().AllocHandle(SQL_HANDLE_DBC, R->SQLEnv, &R->SQLHandle))) {
    R->SQLHandle = nullptr;
    return KUEMsgFail(EMsg, "Handle Allocation Failed");
  }

  std::string Path = KODBCDSNFile;
  if (Path.empty()) {
    Path = KUGetHomeDir();
    Path += "/dsninfo";
  }
  std::string Conn;
  if (__ODConnectionString(Path, &Conn, EMsg) == FAILURE) {
    __ODUpdateMessage(false, EMsg);
    return FAILURE;
  }
  // SQL_DRIVER_NOPROMPT makes the driver fail on incomplete settings instead of opening a dialog.
  SQLRETURN RC = __ODL().DriverConnect(R->SQLHandle, nullptr, (SQLCHAR *)Conn.c_str(), SQL_NTS,
                                  nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!__ODOK(RC)) {
    SQLINTEGER Native = 0;
    SQLCHAR Msg[KMAX_LINE] = "";
    SQLSMALLINT Len = 0;
    SQLCHAR State[8] = "";
    __ODL().GetDiagRec(SQL_HANDLE_DBC, R->SQLHandle, 1, State, &Native, Msg, sizeof(Msg), &Len);
    KUStrCpy(R->SQLStatus, (const char *)State, sizeof(R->SQLStatus));
    // Two states do not stop the connection: 08002, the handle is already connected, and HYC00, an
    // optional feature the driver lacks. Any other state ends the attempt.
    if (strcmp(R->SQLStatus, "08002") != 0 && strcmp(R->SQLStatus, "HYC00") != 0) {
      if (!__ODODBCError(R->SQLHandle, SQL_HANDLE_DBC, "Error connecting to database", EMsg,
                       nullptr))
        KUEMsgFail(EMsg, "Error connecting to database");
      __ODUpdateMessage(false, EMsg);
      return FAILURE;
    }
  }
  // Set before the table check, whose statements come back through KODBCConnect and must take the
  // early return there.
  R->ConnectedOnce = true;
  if (__ODCheckTables(R, EMsg) == FAILURE) {
    __ODUpdateMessage(false, EMsg);
    return FAILURE;
  }
  __ODUpdateMessage(true, nullptr);
  return SUCCESS;
}

// Text and DB stay in the record, so a later execution can allocate a new handle and prepare the
// statement again.
static void __ODFreeHandle(kstmt_odbc_t *S)
{
  if (S->Handle != nullptr)
    __ODL().FreeHandle(SQL_HANDLE_STMT, S->Handle);
  S->Handle = nullptr;
  S->IsInitialized = false;
}

// Releases from the inside out, as ODBC demands: statements, then the connection, disconnected
// before it is freed, then the environment. Only the cached slots are covered; statements from
// KODBCAllocPrepStmt and KODBCAllocDirectStmt must be freed by their owners beforehand, because
// disconnecting drops their handles. The record R itself is not deleted.
int KODBCFree(kodbc_t *R)
{
  if (R == nullptr)
    return FAILURE;
  for (kpstmt_odbc_t &S : R->Slots)
    __ODFreeHandle(&S);
  if (R->SQLHandle != nullptr) {
    if (R->ConnectedOnce)
      __ODL().Disconnect(R->SQLHandle);
    __ODL().FreeHandle(SQL_HANDLE_DBC, R->SQLHandle);
    R->SQLHandle = nullptr;
  }
  if (R->SQLEnv != nullptr) {
    __ODL().FreeHandle(SQL_HANDLE_ENV, R->SQLEnv);
    R->SQLEnv = nullptr;
  }
  R->ConnectedOnce = false;
  return SUCCESS;
}

// Connects and allocates the statement handle of S when it has none.
static int __ODAllocHandle(kodbc_t *R, kstmt_odbc_t *S, char *EMsg)
{
  if (KODBCConnect(R, EMsg) == FAILURE)
    return FAILURE;
  S->DB = R;
  // A cached slot keeps its handle between requests, so only the first one allocates.
  if (S->Handle != nullptr)
    return SUCCESS;
  if (!__ODOK(__ODL().AllocHandle(SQL_HANDLE_STMT, R->SQLHandle, &S->Handle))) {
    S->Handle = nullptr;
    KStatusCodeEnum SC = kscNoError;
    if (!__ODODBCError(R->SQLHandle, SQL_HANDLE_DBC, "Handle Allocation Failed", EMsg, &SC))
      KUEMsgFail(EMsg, "Handle Allocation Failed");
    // Marks the whole connection, so statements on it report the loss at execution without calling
    // the driver.
    if (SC == kscRemoteFailure)
      R->Lost = true;
    return FAILURE;
  }
  return SUCCESS;
}

// SUCCESS does not prove that the statement is prepared: with a lost connection it is returned
// with IsInitialized false, and possibly without a handle. Only the address of Text is stored, so
// the caller's buffer must outlive the statement.
static int __ODPrepare(kodbc_t *R, kstmt_odbc_t *S, const char *Text, char *EMsg)
{
  S->DB = R;
  S->vtbl = &KPStmt_Vtbl;
  S->StmtText = Text;
  S->IsInitialized = false;
  // On a lost connection the statement waits for its execution, which reports the loss.
  if (__ODAllocHandle(R, S, EMsg) == FAILURE)
    return R->Lost ? SUCCESS : FAILURE;
  // Closes a result left open by the slot's previous use, which would make the driver refuse to
  // prepare.
  __ODL().FreeStmt(S->Handle, SQL_CLOSE);
  if (!__ODOK(__ODL().Prepare(S->Handle, (SQLCHAR *)Text, SQL_NTS))) {
    KStatusCodeEnum SC = kscNoError;
    if (!__ODODBCError(S->Handle, SQL_HANDLE_STMT, "Error preparing statement", EMsg, &SC))
      KUEMsgFail(EMsg, "Error preparing statement");
    // A lost server is reported by the execution, where callers read the status code and
    // reconnect.
    if (SC == kscRemoteFailure)
      R->Lost = true;
    return R->Lost ? SUCCESS : FAILURE;
  }
  S->IsInitialized = true;
  return SUCCESS;
}

// Each Which has a single record in Slots, owned by R and not to be deleted by the caller. Asking
// for the same statement again closes the rows still open from the previous request.
int KODBCSetPreparedStmt(kodbc_t *R, KDBStmtEnum Which, kstmt_t *Stmt, char *EMsg)
{
  if (R == nullptr || Stmt == nullptr || Which < 0 || Which >= kdbsLAST)
    return KUEMsgFail(EMsg, "no statement");
  kstmt_odbc_t *S = &R->Slots[Which];
  // Prepared on every request: a delete's text may have changed since the last one.
  if (__ODPrepare(R, S, KDBStmtText(Which), EMsg) == FAILURE)
    return FAILURE;
  // The request is cleared before the attempt, so read-only access is tried once; a refusal is
  // logged and the statement is still handed out.
  if (R->ReadOnlyRequest && !R->ConnectedReadOnly) {
    R->ReadOnlyRequest = false;
    if (__ODOK(__ODL().SetConnectAttr(R->SQLHandle, SQL_ATTR_ACCESS_MODE,
                               (SQLPOINTER)SQL_MODE_READ_ONLY, 0)))
      R->ConnectedReadOnly = true;
    else
      __ODODBCError(R->SQLHandle, SQL_HANDLE_DBC, "Error setting read-only access", nullptr,
                  nullptr);
  }
  Stmt->DBType = kdbODBC;
  Stmt->StmtType = kstmtPrepared;
  Stmt->StmtUnion = S;
  return SUCCESS;
}

// Unlike the cached slots, this record is allocated for the caller, who must release both its
// handle and the record. StmtUnion stays null on failure, which is how KDBEItrClear knows that
// there is no statement to free.
int KODBCAllocPrepStmt(kodbc_t *R, kstmt_t *Stmt, const char *StmtText, char *EMsg)
{
  Stmt->DBType = kdbODBC;
  Stmt->StmtType = kstmtPrepared;
  Stmt->StmtUnion = nullptr;
  kstmt_odbc_t *S = new (std::nothrow) kstmt_odbc_t;
  if (S == nullptr)
    return KUEMsgFail(EMsg, "Memory error allocating ODBC statement");
  if (__ODPrepare(R, S, StmtText, EMsg) == FAILURE) {
    __ODFreeHandle(S);
    delete S;
    return FAILURE;
  }
  Stmt->StmtUnion = S;
  return SUCCESS;
}

int KODBCAllocDirectStmt(kodbc_t *R, kstmt_t *Stmt, const char *StmtText, char *EMsg)
{
  Stmt->DBType = kdbODBC;
  Stmt->StmtType = kstmtDirect;
  Stmt->StmtUnion = nullptr;
  kstmt_odbc_t *S = new (std::nothrow) kstmt_odbc_t;
  if (S == nullptr)
    return KUEMsgFail(EMsg, "Memory error allocating ODBC statement");
  S->vtbl = &KDStmt_Vtbl;
  S->StmtText = StmtText;
  // A lost connection is let through here, as in __ODPrepare, so that the caller learns of it from
  // the execution's status code.
  if (__ODAllocHandle(R, S, EMsg) == FAILURE && !R->Lost) {
    __ODFreeHandle(S);
    delete S;
    return FAILURE;
  }
  S->IsInitialized = (S->Handle != nullptr);
  Stmt->StmtUnion = S;
  return SUCCESS;
}

// The driver keeps the address of Value and reads it at execution, so it must stay valid until
// then. With a lost connection there may be no handle and the binding fails; callers can ignore
// that, because the execution then reports the loss.
int KODBCBindParam(kstmt_odbc_t *S, int Param, KODBCColType Type, void *Value, int Size,
                   bool IsArray)
{
  if (S == nullptr || S->Handle == nullptr || Param < 1 || Value == nullptr)
    return FAILURE;
  SQLSMALLINT CType, SQLType;
  SQLULEN ColSize = 0;
  SQLLEN BufLen = 0;
  switch (Type) {
  case kocInteger:
    CType = SQL_C_SLONG;
    SQLType = SQL_INTEGER;
    ColSize = BufLen = IsArray ? 4 : 0;
    break;
  case kocInt64:
    CType = SQL_C_SBIGINT;
    SQLType = SQL_BIGINT;
    break;
  case kocDouble:
    CType = SQL_C_DOUBLE;
    SQLType = SQL_FLOAT;
    ColSize = BufLen = IsArray ? 8 : 0;
    break;
  case kocText:
    CType = SQL_C_CHAR;
    // Size counts the terminator: Size 64 binds a VARCHAR of 63 characters. Size 0, meaning
    // unknown, and sizes above 8000 go as LONGVARCHAR.
    SQLType = (Size > 0 && Size <= 8000) ? SQL_VARCHAR : SQL_LONGVARCHAR;
    ColSize = (Size > 0) ? Size - 1 : 0;
    BufLen = Size;
    break;
  default: return FAILURE;
  }
  // Without a length pointer the driver takes each value as not null and each text as ending at
  // its terminator.
  SQLRETURN RC = __ODL().BindParameter(S->Handle, Param, SQL_PARAM_INPUT, CType, SQLType, ColSize, 0,
                                  Value, BufLen, nullptr);
  return __ODOK(RC) ? SUCCESS : FAILURE;
}

// Value is filled by KODBCFetch and must stay valid until the last fetch. Binding a column again
// replaces the earlier target.
int KODBCBindCol(kstmt_odbc_t *S, int Col, KODBCColType Type, void *Value, int Size)
{
  if (S == nullptr || S->Handle == nullptr || Col < 1 || Value == nullptr)
    return FAILURE;
  // A deque keeps the addresses of earlier entries (their indicators are bound) as it grows.
  if (S->Cols.size() < static_cast<size_t>(Col))
    S->Cols.resize(Col);
  // ODBC counts columns from 1, so column 3 is kept in Cols[2].
  kodbc_col_t &C = S->Cols[Col - 1];
  C.Type = Type;
  C.Value = Value;
  C.Size = Size;
  SQLRETURN RC = SQL_SUCCESS;
  SQLLEN *Ind = reinterpret_cast<SQLLEN *>(&C.Indicator);
  switch (Type) {
  case kocInteger: RC = __ODL().BindCol(S->Handle, Col, SQL_C_SLONG, Value, 4, Ind); break;
  case kocInt64: RC = __ODL().BindCol(S->Handle, Col, SQL_C_SBIGINT, Value, 8, Ind); break;
  case kocDouble: RC = __ODL().BindCol(S->Handle, Col, SQL_C_DOUBLE, Value, 8, Ind); break;
  case kocText: RC = __ODL().BindCol(S->Handle, Col, SQL_C_CHAR, Value, Size, Ind); break;
  case kocString:
    // Read whole with SQLGetData after each fetch; an earlier binding of the column goes.
    RC = __ODL().BindCol(S->Handle, Col, SQL_C_CHAR, nullptr, 0, nullptr);
    break;
  default: return FAILURE;
  }
  return __ODOK(RC) ? SUCCESS : FAILURE;
}

// Runs the statement with the parameters bound so far. It also catches up on what was put off: a
// handle that is absent is allocated, and a text not yet prepared is prepared.
int KODBCExecPrepStmt(kstmt_odbc_t *S, KStatusCodeEnum *SC, char *EMsg)
{
  if (S == nullptr)
    return FAILURE;
  if (S->StmtText == nullptr)
    return KUEMsgFail(EMsg, "statement not prepared");
  // Tested before the handle, which may be null for a statement set up after the loss.
  if (S->DB != nullptr && S->DB->Lost)
    return __ODLost(SC, EMsg);
  if (S->Handle == nullptr && __ODAllocHandle(S->DB, S, EMsg) == FAILURE)
    return FAILURE;
  if (!S->IsInitialized) {
    if (!__ODOK(__ODL().Prepare(S->Handle, (SQLCHAR *)S->StmtText, SQL_NTS))) {
      __ODODBCError(S->Handle, SQL_HANDLE_STMT, "Error preparing statement", EMsg, SC);
      return FAILURE;
    }
    S->IsInitialized = true;
  }
  // An open result set of an earlier run would refuse the execution.
  __ODL().FreeStmt(S->Handle, SQL_CLOSE);
  SQLRETURN RC = __ODL().Execute(S->Handle);
  // SQL_NO_DATA is what an update or delete that touched no row returns, so it counts as success.
  if (__ODOK(RC) || RC == SQL_NO_DATA)
    return SUCCESS;
  KStatusCodeEnum Local = kscNoError;
  bool Failed =
      __ODODBCError(S->Handle, SQL_HANDLE_STMT, "SQL Statement Execution Error", EMsg, &Local);
  if (Local == kscRemoteFailure)
    S->DB->Lost = true;
  if (SC != nullptr)
    *SC = Local;
  // False here means that the driver left only ignorable records, or none, and the caller is told
  // that all went well.
  return Failed ? FAILURE : SUCCESS;
}

// Sends the text without a prepare step. Any error of the execution gives FAILURE, ignorable or
// not; *SC is written only when something failed.
int KODBCExecDirectStmt(kstmt_odbc_t *S, KStatusCodeEnum *SC, char *EMsg)
{
  if (S == nullptr || S->DB == nullptr || S->StmtText == nullptr)
    return FAILURE;
  if (KODBCConnect(S->DB, EMsg) == FAILURE)
    return FAILURE;
  if (S->DB->Lost)
    return __ODLost(SC, EMsg);
  if (S->Handle == nullptr && __ODAllocHandle(S->DB, S, EMsg) == FAILURE)
    return FAILURE;
  __ODL().FreeStmt(S->Handle, SQL_CLOSE);
  SQLRETURN RC = __ODL().ExecDirect(S->Handle, (SQLCHAR *)S->StmtText, SQL_NTS);
  if (__ODOK(RC) || RC == SQL_NO_DATA)
    return SUCCESS;
  KStatusCodeEnum Local = kscNoError;
  __ODODBCError(S->Handle, SQL_HANDLE_STMT, "SQL Statement Execution Error", EMsg, &Local);
  if (Local == kscRemoteFailure)
    S->DB->Lost = true;
  if (SC != nullptr)
    *SC = Local;
  return FAILURE;
}

// Reads the whole value of column Col into Out.
static bool __ODGetString(kstmt_odbc_t *S, int Col, std::string *Out)
{
  Out->clear();
  char Chunk[8192];
  for (;;) {
    SQLLEN Ind = 0;
    // Each call continues where the last one stopped, and Ind tells the bytes left before that
    // call. A value of 20000 bytes arrives as 8191, 8191 and 3618: Ind is 20000, then 11809, then
    // 3618, and the last call returns SQL_SUCCESS.
    SQLRETURN RC = __ODL().GetData(S->Handle, Col, SQL_C_CHAR, Chunk, sizeof(Chunk), &Ind);
    if (RC == SQL_NO_DATA)
      return true;
    if (!__ODOK(RC))
      return false;
    // A null value leaves Out empty, matching the "" that KODBCFetch gives for other text columns.
    if (Ind == SQL_NULL_DATA)
      return true;
    // With more to come the buffer is full less its terminator.
    size_t Got = (Ind == SQL_NO_TOTAL || Ind >= (SQLLEN)sizeof(Chunk)) ? sizeof(Chunk) - 1
                                                                       : (size_t)Ind;
    Out->append(Chunk, Got);
    if (RC == SQL_SUCCESS)
      return true;
  }
}

// Advances one row, then finishes the bound columns: strings are read whole, texts terminated and
// nulls replaced. Columns are visited in ascending order, the order in which SQLGetData is
// generally allowed to read them.
int KODBCFetch(kstmt_odbc_t *S)
{
  if (S == nullptr || S->Handle == nullptr)
    return KDB_FETCH_ERROR;
  SQLRETURN RC = __ODL().Fetch(S->Handle);
  if (RC == SQL_NO_DATA)
    return KDB_FETCH_DONE;
  if (!__ODOK(RC))
    return KDB_FETCH_ERROR;
  for (size_t I = 0; I < S->Cols.size(); I++) {
    kodbc_col_t &C = S->Cols[I];
    if (C.Type == kocString) {
      if (!__ODGetString(S, static_cast<int>(I + 1), static_cast<std::string *>(C.Value)))
        return KDB_FETCH_ERROR;
      continue;
    }
    if (C.Type == kocText && C.Size > 0) {
      // Terminated within the buffer whatever the driver wrote: a cut value ends at Size - 1.
      char *T = static_cast<char *>(C.Value);
      // With Size 64, a value of 10 bytes gets its terminator at T[10], while one of 200 bytes is
      // cut and ends at T[63].
      T[C.Size - 1] = '\0';
      if (C.Indicator >= 0 && C.Indicator < C.Size)
        T[C.Indicator] = '\0';
    }
    if (C.Indicator != SQL_NULL_DATA)
      continue;
    // SQL nulls read as 0 and "", as on the other back-end.
    switch (C.Type) {
    case kocInteger: *static_cast<int *>(C.Value) = 0; break;
    case kocInt64: *static_cast<int64_t *>(C.Value) = 0; break;
    case kocDouble: *static_cast<double *>(C.Value) = 0.0; break;
    case kocText:
      if (C.Size > 0)
        static_cast<char *>(C.Value)[0] = '\0';
      break;
    default: break;
    }
  }
  return KDB_FETCH_ROW;
}

// Closes the result only. The prepared text and the bindings stay, so the statement can be
// executed again.
int KODBCResetStmt(kstmt_odbc_t *S)
{
  if (S == nullptr || S->Handle == nullptr)
    return FAILURE;
  return __ODOK(__ODL().FreeStmt(S->Handle, SQL_CLOSE)) ? SUCCESS : FAILURE;
}

// Leaves the record itself to its owner. A second call finds no handle and returns FAILURE.
int KODBCFreeStmt(kstmt_odbc_t *S)
{
  if (S == nullptr || S->Handle == nullptr)
    return FAILURE;
  SQLRETURN RC = __ODL().FreeHandle(SQL_HANDLE_STMT, S->Handle);
  S->Handle = nullptr;
  S->IsInitialized = false;
  return __ODOK(RC) ? SUCCESS : FAILURE;
}

int KODBCNumResultCols(kstmt_odbc_t *S, int *Out)
{
  SQLSMALLINT N = 0;
  // On failure the count is set to -1, so it cannot be mistaken for a statement without result
  // columns, which gives 0.
  if (S == nullptr || S->Handle == nullptr || !__ODOK(__ODL().NumResultCols(S->Handle, &N))) {
    if (Out != nullptr)
      *Out = -1;
    return FAILURE;
  }
  *Out = N;
  return SUCCESS;
}

int KODBCNumChangedRows(kstmt_odbc_t *S, int *Out)
{
  SQLLEN N = 0;
  if (S == nullptr || S->Handle == nullptr || !__ODOK(__ODL().RowCount(S->Handle, &N))) {
    if (Out != nullptr)
      *Out = -1;
    return FAILURE;
  }
  *Out = static_cast<int>(N);
  return SUCCESS;
}

// SUCCESS means that an error was found and written to EMsg; FAILURE means that there was nothing
// to report.
int KODBCStmtError(kstmt_odbc_t *S, const char *ExtraMsg, char *EMsg, KStatusCodeEnum *SC)
{
  if (S == nullptr || S->Handle == nullptr)
    return FAILURE;
  return __ODODBCError(S->Handle, SQL_HANDLE_STMT, ExtraMsg, EMsg, SC) ? SUCCESS : FAILURE;
}

// ODBC has no explicit begin: with autocommit off, the next statement opens the transaction, and
// it lasts until KODBCEndTransaction.
int KODBCBeginTransaction(kodbc_t *R, char *EMsg)
{
  if (R == nullptr || R->SQLHandle == nullptr)
    return FAILURE;
  if (__ODOK(__ODL().SetConnectAttr(R->SQLHandle, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF,
                             0)))
    return SUCCESS;
  __ODODBCError(R->SQLHandle, SQL_HANDLE_DBC, "Error beginning transaction", EMsg, nullptr);
  return FAILURE;
}

int KODBCEndTransaction(kodbc_t *R, char *EMsg, KStatusCodeEnum *SC)
{
  if (R == nullptr || R->SQLHandle == nullptr)
    return FAILURE;
  // Autocommit is restored only after a successful commit. If the commit fails it stays off, and
  // KODBCInTransaction goes on answering TRUE.
  if (__ODOK(__ODL().EndTran(SQL_HANDLE_DBC, R->SQLHandle, SQL_COMMIT)) &&
      __ODOK(__ODL().SetConnectAttr(R->SQLHandle, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON,
                             0)))
    return SUCCESS;
  KStatusCodeEnum Local = kscNoError;
  if (!__ODODBCError(R->SQLHandle, SQL_HANDLE_DBC, "Error ending transaction", EMsg, &Local))
    KUEMsgFail(EMsg, "Error ending transaction");
  if (Local == kscRemoteFailure)
    R->Lost = true;
  if (SC != nullptr)
    *SC = Local;
  return FAILURE;
}

// Asks the driver for the autocommit mode instead of keeping a flag; if it cannot be read, the
// answer is FALSE.
kbool_t KODBCInTransaction(kodbc_t *R)
{
  if (R == nullptr || R->SQLHandle == nullptr || !R->ConnectedOnce)
    return FALSE;
  SQLULEN Mode = SQL_AUTOCOMMIT_ON;
  if (!__ODOK(__ODL().GetConnectAttr(R->SQLHandle, SQL_ATTR_AUTOCOMMIT, &Mode, 0, nullptr)))
    return FALSE;
  return (Mode == SQL_AUTOCOMMIT_OFF) ? TRUE : FALSE;
}

static int __ODExecPrep(kstmt_odbc_t *S, KStatusCodeEnum *SC, char *EMsg)
{
  return KODBCExecPrepStmt(S, SC, EMsg);
}
static int __ODExecDirect(kstmt_odbc_t *S, KStatusCodeEnum *SC, char *EMsg)
{
  return KODBCExecDirectStmt(S, SC, EMsg);
}
// The table stored in S->vtbl decides how a statement runs: __ODPrepare sets this one,
// KODBCAllocDirectStmt the one below.
const kstmt_odbc_vtbl KPStmt_Vtbl = {__ODExecPrep};
const kstmt_odbc_vtbl KDStmt_Vtbl = {__ODExecDirect};
