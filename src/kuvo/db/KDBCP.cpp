// The checkpoint records table (include/KDBCP.h).
#include "KDBCP.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "KDB.h"
#include "KLog.h"
#include "KUArray.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-container.h"

#define KDBCP_FIELD 1024 // bytes of the type and name buffers

static void __CPClear(char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
}

// Only null counts as absent. An empty string is given, so it still adds its condition and is
// bound.
static bool __CPGiven(const char *S) { return S != nullptr; }

// Runs one fixed direct statement (savepoints). SUCCESS when it ran.
static int __CPRunDirect(kdb_t *DB, const char *Text, char *EMsg)
{
  // Zeroed so that StmtUnion tells, after a failed allocation, whether there is a statement to
  // free.
  kstmt_t S{};
  if (KDBAllocDirectStmt(DB, &S, Text, EMsg) == FAILURE) {
    if (S.StmtUnion != nullptr)
      KDBFreeStmt(&S);
    return FAILURE;
  }
  int RC = KDBExecStmt(&S, nullptr);
  if (RC == FAILURE)
    KDBStmtError(&S, "", EMsg);
  KDBFreeStmt(&S);
  return RC;
}

// Appends one line per record to Out, as type, name, time and data separated by spaces. A null
// Type, Name or Filter drops its condition, and Filter names the data to leave out, because it is
// used with NOT LIKE. Out is touched only after the fetch loop, so an earlier failure leaves it as
// it was. Finding no row returns FAILURE.
int KDBQueryCP(kdb_t *DB, const char *Type, const char *Name, const char *Filter, int Limit,
               std::string &Out, char *EMsg)
{
  if (DB == nullptr)
    return KUEMsgFail(EMsg, "no database handle");
  kstmt_t Named{};
  if (KDBQueryCPStmt(DB, &Named, EMsg) == FAILURE)
    return FAILURE;
  __CPClear(EMsg);

  // Values are always bound: only the shape of the condition depends on what is given.
  kstmt_t Own{};
  kstmt_t *S = &Named;
  std::string Text;
  const char *Params[3];
  int NumParams = 0;
  // With all three given, the named statement serves and takes type, name and filter in that
  // order. Other combinations need a statement prepared for just this call.
  if (__CPGiven(Type) && __CPGiven(Name) && __CPGiven(Filter)) {
    Params[NumParams++] = Type;
    Params[NumParams++] = Name;
    Params[NumParams++] = Filter;
  } else {
    Text = "SELECT * FROM kcheckpoint";
    // Join starts as the where keyword and turns into AND after the first condition. With Type and
    // Filter given and Name null, the text becomes "SELECT * FROM kcheckpoint where object_type =
    // ? AND data NOT LIKE ?;" and Params holds Type and Filter, bound at 1 and 2.
    const char *Join = " where ";
    if (__CPGiven(Type)) {
      Text += Join;
      Text += "object_type = ?";
      Join = " AND ";
      Params[NumParams++] = Type;
    }
    if (__CPGiven(Name)) {
      Text += Join;
      Text += "object_name = ?";
      Join = " AND ";
      Params[NumParams++] = Name;
    }
    if (__CPGiven(Filter)) {
      Text += Join;
      Text += "data NOT LIKE ?";
      Params[NumParams++] = Filter;
    }
    Text += ";";
    if (KDBAllocPrepStmt(DB, &Own, Text.c_str(), EMsg) == FAILURE) {
      if (Own.StmtUnion != nullptr)
        KDBFreeStmt(&Own);
      return FAILURE;
    }
    S = &Own;
  }
  // Parameter positions start at 1 while the array starts at 0. Params must be filled in the order
  // of the question marks.
  for (int I = 0; I < NumParams; I++)
    KDBBindParamText(S, I + 1, Params[I], 0);

  char RType[KDBCP_FIELD] = "";
  char RName[KDBCP_FIELD] = "";
  int64_t RTime = 0;
  std::string RData;
  KDBBindColText(S, 1, RType, sizeof(RType));
  KDBBindColText(S, 2, RName, sizeof(RName));
  KDBBindColInt64(S, 3, &RTime);
  KDBBindColString(S, 4, &RData);

  // A statement prepared here is freed, while the named one is only reset. Every exit after this
  // point must go through Done, and error text must be read from the statement before that.
  auto Done = [&](int RC) {
    if (S == &Own)
      KDBFreeStmt(&Own);
    else
      KDBResetStmt(&Named);
    return RC;
  };

  if (KDBExecStmt(S, nullptr) == FAILURE) {
    KDBStmtError(S, "", EMsg);
    return Done(FAILURE);
  }
  int NumCols = 0;
  if (KDBNumResultCols(S, &NumCols) == FAILURE) {
    KUEMsgFail(EMsg, "Error: could not determine number of columns\n");
    return Done(FAILURE);
  }
  // Four columns are bound above, so a table of another width is refused before any row is read.
  if (NumCols != 4) {
    KUEMsgFail(EMsg, "Error: columns do not match required (%d != 4)\n", NumCols);
    return Done(FAILURE);
  }
  int Rows = 0, Appended = 0;
  std::string Lines;
  while (KDBFetch(S) == KDB_FETCH_ROW) {
    Rows++;
    // The row is counted before the limit is tested. With Limit 2 and five matching rows, the
    // third fetch makes Rows 3 and stops with two lines appended. A Limit of zero or less means no
    // limit.
    if (Limit > 0 && Appended >= Limit)
      break;
    // Two fields of at most 1023 characters, three spaces, a 64-bit number of up to 20 characters
    // and the terminator need 2070 bytes, and 2112 are there. The data has no such bound, so it is
    // appended separately.
    char Head[2 * KDBCP_FIELD + 64];
    snprintf(Head, sizeof(Head), "%s %s %" PRId64 " ", RType, RName, RTime);
    Lines += Head;
    Lines += RData;
    Lines += "\n";
    Appended++;
  }
  Out += Lines;
  KLOG(3, fCKPT, klTRACE1, "DB checkpoint data imported (%d rows/%d results)\n", Rows, Limit);
  return Done((Rows > 0) ? SUCCESS : FAILURE);
}

// Deletes by type, name or both, and at least one must be given, so a call can't empty the whole
// table. A positive Time narrows this to records older than it; zero or less deletes whatever the
// age.
int KDBDeleteCP(kdb_t *DB, const char *Type, const char *Name, long Time, char *EMsg)
{
  if (DB == nullptr)
    return KUEMsgFail(EMsg, "no database handle");
  kstmt_t Named{};
  if (KDBDeleteCPStmt(DB, &Named, EMsg) == FAILURE)
    return FAILURE;
  __CPClear(EMsg);
  if (!__CPGiven(Type) && !__CPGiven(Name))
    return KUEMsgFail(EMsg, "no checkpoint type or name to delete");

  // With Type null, a Name and Time 100, the text ends in "where object_name = ? AND timestamp <
  // ?;". The time condition can start with AND because a type or name condition always comes
  // before it.
  std::string Text = "DELETE FROM kcheckpoint where ";
  if (__CPGiven(Type))
    Text += "object_type = ?";
  if (__CPGiven(Name))
    Text += __CPGiven(Type) ? " AND object_name = ?" : "object_name = ?";
  if (Time > 0)
    Text += " AND timestamp < ?";
  Text += ";";
  kstmt_t S{};
  if (KDBAllocPrepStmt(DB, &S, Text.c_str(), EMsg) == FAILURE) {
    if (S.StmtUnion != nullptr)
      KDBFreeStmt(&S);
    return FAILURE;
  }
  // P advances only for values that are given, so the tests here must mirror those that built the
  // text.
  int P = 1;
  if (__CPGiven(Type))
    KDBBindParamText(&S, P++, Type, 0);
  if (__CPGiven(Name))
    KDBBindParamText(&S, P++, Name, 0);
  int64_t Before = Time;
  if (Time > 0)
    KDBBindParamInt64(&S, P++, &Before);
  int RC = KDBExecStmt(&S, nullptr);
  if (RC == FAILURE)
    KDBStmtError(&S, "", EMsg);
  KDBFreeStmt(&S);
  return RC;
}

// The insert's storage, bound to the statement of a handle while its InsertCPInitialized
// flag is set. A handle belongs to one thread, so each thread keeps its own.
struct kdbcpinsert_t {
  char Type[KDBCP_FIELD];
  char Name[KDBCP_FIELD];
  int64_t Time;
  // Unlike the fixed arrays, this string can move its storage when it grows, which is why
  // BoundData is kept.
  std::string Data;
  const char *BoundData; // the data storage the statement was last bound to
};
static thread_local kdbcpinsert_t __CPIns;

// Replaces the record of a type and name by deleting it and inserting the new one. The parameters
// are bound once per handle to thread storage, and later calls mostly just refill that storage.
int KDBInsertCP(kdb_t *DB, const char *Type, const char *Name, long Time, const char *Data,
                char *EMsg, KStatusCodeEnum *SC)
{
  if (DB == nullptr)
    return KUEMsgFail(EMsg, "no database handle");
  if (Type == nullptr || Name == nullptr || Data == nullptr)
    return KUEMsgFail(EMsg, "no checkpoint type, name or data");
  kstmt_t S{};
  if (KDBInsertCPStmt(DB, &S, EMsg) == FAILURE)
    return FAILURE;
  __CPClear(EMsg);

  // Must come before the pointer test below, since this assignment is what may move the text.
  __CPIns.Data = Data;
  if (!DB->InsertCPInitialized) {
    KDBBindParamText(&S, 1, __CPIns.Type, sizeof(__CPIns.Type));
    KDBBindParamText(&S, 2, __CPIns.Name, sizeof(__CPIns.Name));
    KDBBindParamInt64(&S, 3, &__CPIns.Time);
    KDBBindParamText(&S, 4, __CPIns.Data.c_str(), 0);
    __CPIns.BoundData = __CPIns.Data.c_str();
    DB->InsertCPInitialized = true;
  } else if (__CPIns.BoundData != __CPIns.Data.c_str()) {
    // The copy moved the data to new storage: the statement must read the new place.
    KDBBindParamText(&S, 4, __CPIns.Data.c_str(), 0);
    __CPIns.BoundData = __CPIns.Data.c_str();
  }
  KUStrCpy(__CPIns.Type, Type, sizeof(__CPIns.Type));
  KUStrCpy(__CPIns.Name, Name, sizeof(__CPIns.Name));
  __CPIns.Time = Time;

  // Delete and insert form one unit: a failed insert keeps the old record.
  bool OwnTransaction = (KDBInTransaction(DB) == FALSE);
  if (OwnTransaction && KDBBeginTransaction(DB, EMsg) == FAILURE)
    return FAILURE;
  if (__CPRunDirect(DB, "SAVEPOINT kuvo_cp", EMsg) == FAILURE) {
    if (OwnTransaction)
      KDBEndTransaction(DB, nullptr, nullptr);
    return FAILURE;
  }
  // Time 0 adds no age condition, so the old record goes even if it is newer than the one being
  // inserted.
  int RC = KDBDeleteCP(DB, Type, Name, 0, nullptr);
  if (RC == SUCCESS) {
    // The named statement may have been prepared again by the delete's request (ODBC).
    RC = KDBExecStmt(&S, SC);
    if (RC == FAILURE)
      KDBStmtError(&S, "", EMsg);
    KDBResetStmt(&S);
  }
  if (RC == FAILURE)
    __CPRunDirect(DB, "ROLLBACK TO SAVEPOINT kuvo_cp", nullptr);
  // Needed after a rollback too, because rolling back to a savepoint leaves the savepoint itself
  // in place.
  __CPRunDirect(DB, "RELEASE SAVEPOINT kuvo_cp", nullptr);
  // EMsg is passed on only after success, so the message of a failed insert is not overwritten. A
  // failure to end the transaction turns the whole call into a failure.
  if (OwnTransaction && KDBEndTransaction(DB, (RC == SUCCESS) ? EMsg : nullptr, SC) == FAILURE)
    RC = FAILURE;
  return RC;
}

// A Time of zero is refused as not given, and any other value is passed to the purge statement.
int KDBPurgeCP(kdb_t *DB, long Time, char *EMsg)
{
  if (DB == nullptr || Time == 0)
    return KUEMsgFail(EMsg, "no database handle or purge time");
  kstmt_t S{};
  if (KDBPurgeCPStmt(DB, &S) == FAILURE)
    return KUEMsgFail(EMsg, "cannot prepare the checkpoint purge");
  __CPClear(EMsg);
  // Bound by address, so this variable has to live until the statement has run.
  int64_t Before = Time;
  KDBBindParamInt64(&S, 1, &Before);
  int RC = KDBExecStmt(&S, nullptr);
  if (RC == FAILURE)
    KDBStmtError(&S, "", EMsg);
  KDBResetStmt(&S);
  return RC;
}

// Appends a separately allocated copy of each name to Names, leaving entries already there in
// place. Limit works as in KDBQueryCP, and finding no row returns FAILURE.
int KDBQueryInternalJobsCP(kdb_t *DB, int Limit, karray_t *Names, char *EMsg)
{
  if (DB == nullptr || Names == nullptr)
    return KUEMsgFail(EMsg, "no database handle or list");
  kstmt_t S{};
  if (KDBIJobQueryStmt(DB, &S, EMsg) == FAILURE)
    return FAILURE;
  char Name[KDBCP_FIELD] = "";
  KDBBindColText(&S, 1, Name, sizeof(Name));
  __CPClear(EMsg);
  if (KDBExecStmt(&S, nullptr) == FAILURE) {
    KDBStmtError(&S, "", EMsg);
    KDBResetStmt(&S);
    return FAILURE;
  }
  int NumCols = 0;
  if (KDBNumResultCols(&S, &NumCols) == FAILURE) {
    KDBResetStmt(&S);
    return KUEMsgFail(EMsg, "Error: could not determine number of columns\n");
  }
  if (NumCols != 1) {
    KDBResetStmt(&S);
    return KUEMsgFail(EMsg, "Error: columns do not match required (%d != 1)\n", NumCols);
  }
  int Rows = 0, Appended = 0;
  while (KDBFetch(&S) == KDB_FETCH_ROW) {
    Rows++;
    if (Limit > 0 && Appended >= Limit)
      break;
    // Each fetch overwrites the one Name buffer, so the list needs its own copy of the text.
    char *Copy = nullptr;
    if (KUStrDup(&Copy, Name) == FAILURE || KUArrayListAppendPtr(Names, Copy) == FAILURE) {
      // A copy that did not get into the list has no other owner, so it is released here.
      KUFree(&Copy);
      break;
    }
    Appended++;
  }
  KDBResetStmt(&S);
  return (Rows > 0) ? SUCCESS : FAILURE;
}
