// The Events table (include/KDBEvent.h).
#include "KDBEvent.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "KDB.h"
#include "KEventQuery.h"
#include "KLog.h"
#include "KSys.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

// What a database iterator owns: the statement, its text, copies of the bound values and the
// 64-bit columns that are narrowed into the event record after each fetch.
struct kdbeventq_t {
  kstmt_t Stmt{};
  // The ODBC back-end keeps only a pointer to the statement text and may read it again at
  // execution, so the string has to live, unchanged, as long as Stmt.
  std::string Text;
  // The statement is bound to the addresses of these two values and of the vector elements below.
  // Nothing may be added to a vector once binding has begun, since growth can move its elements.
  int64_t Start = 0, End = 0;
  std::vector<int> IDs, ETypes, OTypes;
  std::vector<std::string> Names;
  int64_t ID = 0, Time = 0;
  int OType = 0, EType = 0;
};

// The row storage of the insert, bound on each write.
struct kdbeventrow_t {
  int64_t ID, Time;
  int OType, EType;
  std::string OName, Name, Desc;
};

int KDBWriteEvent(kdb_t *DB, KXMLOTypeEnum OType, const char *OName, KRecordEventTypeEnum EType,
                  long EID, const char *Name, const char *Msg, KStatusCodeEnum *SC)
{
  if (SC == nullptr || DB == nullptr)
    return FAILURE;
  kstmt_t S{};
  if (KDBInsertEventStmt(DB, &S, nullptr) == FAILURE) {
    KLOG(3, fSTRUCT, klERROR, "error prepping event statement\n");
    return FAILURE;
  }
  // ODBC reads bound parameters at execution, not when they are bound, so the values must stay in
  // place until then. Static storage keeps them valid after the return as well, and one row per
  // thread keeps two writers apart.
  static thread_local kdbeventrow_t Row;
  Row.ID = EID;
  Row.OType = OType;
  Row.EType = EType;
  Row.Time = KSched.Time;
  Row.OName = (OName != nullptr) ? OName : "";
  // A null name is stored as "NONE", while a null object name or message becomes "", so a null
  // pointer is never bound.
  Row.Name = (Name != nullptr) ? Name : "NONE";
  Row.Desc = (Msg != nullptr) ? Msg : "";
  KDBBindParamInt64(&S, 1, &Row.ID);
  KDBBindParamInteger(&S, 2, &Row.OType, FALSE);
  KDBBindParamInteger(&S, 3, &Row.EType, FALSE);
  KDBBindParamInt64(&S, 4, &Row.Time);
  KDBBindParamText(&S, 5, Row.OName.c_str(), 0);
  KDBBindParamText(&S, 6, Row.Name.c_str(), 0);
  KDBBindParamText(&S, 7, Row.Desc.c_str(), 0);
  KLOG(5, fSTRUCT, klTRACE2, "writing event '%s' to database\n", Row.Name.c_str());
  if (KDBExecStmt(&S, SC) == FAILURE) {
    KLOG(3, fSTRUCT, klERROR, "failure executing event statement\n");
    return FAILURE;
  }
  KDBResetStmt(&S);
  return SUCCESS;
}

// Itr->Type is read before it is set, so the caller must have initialised it even for a first use.
// An iterator that still holds a query is released first. If the allocation fails, the type stays
// keiDB with a null MStmt, which KDBEItrNext answers with KDB_FETCH_ERROR.
int KDBEItrInit(kevent_itr_t *Itr)
{
  if (Itr == nullptr)
    return FAILURE;
  if (Itr->Type == keiDB)
    KDBEItrClear(Itr);
  Itr->Type = keiDB;
  Itr->TypeUnion.DBItr.MStmt = new (std::nothrow) kdbeventq_t;
  return (Itr->TypeUnion.DBItr.MStmt != nullptr) ? SUCCESS : FAILURE;
}

// Can be repeated: the first call leaves keiNONE, so the next finds nothing to release. The
// statement is freed before Q because its bindings point into Q.
int KDBEItrClear(kevent_itr_t *Itr)
{
  if (Itr == nullptr)
    return SUCCESS;
  kdbeventq_t *Q = (Itr->Type == keiDB) ? static_cast<kdbeventq_t *>(Itr->TypeUnion.DBItr.MStmt)
                                        : nullptr;
  if (Q != nullptr) {
    if (Q->Stmt.StmtUnion != nullptr)
      KDBFreeStmt(&Q->Stmt);
    delete Q;
    Itr->TypeUnion.DBItr.MStmt = nullptr;
  }
  Itr->Type = keiNONE;
  return SUCCESS;
}

int KDBEItrNext(kevent_itr_t *Itr, kevent_t *Event)
{
  if (Itr == nullptr || Event == nullptr || Itr->Type != keiDB)
    return KDB_FETCH_ERROR;
  kdbeventq_t *Q = static_cast<kdbeventq_t *>(Itr->TypeUnion.DBItr.MStmt);
  if (Q == nullptr || Q->Stmt.StmtUnion == nullptr)
    return KDB_FETCH_ERROR;
  // Bound again for each row, since the caller may pass a different Event every time. The two
  // texts go straight into the record, limited to its arrays; the numbers land in Q and are copied
  // only when a row arrived.
  KDBBindColInt64(&Q->Stmt, 1, &Q->ID);
  KDBBindColInteger(&Q->Stmt, 2, &Q->OType);
  KDBBindColInteger(&Q->Stmt, 3, &Q->EType);
  KDBBindColInt64(&Q->Stmt, 4, &Q->Time);
  KDBBindColText(&Q->Stmt, 5, Event->Name, sizeof(Event->Name));
  KDBBindColText(&Q->Stmt, 6, Event->Description, sizeof(Event->Description));
  int RC = KDBFetch(&Q->Stmt);
  if (RC == KDB_FETCH_ROW) {
    Event->ID = static_cast<int>(Q->ID);
    Event->OType = static_cast<KXMLOTypeEnum>(Q->OType);
    Event->EType = static_cast<KRecordEventTypeEnum>(Q->EType);
    Event->Time = static_cast<uint32_t>(Q->Time);
  }
  return RC;
}

// Each filter array ends with its own marker: -1, krelLAST, kxoLAST or an empty string. A null
// array, or one that starts with its marker, does not filter. Both time limits are inclusive.
// After SUCCESS the iterator owns the open result, to be read with KDBEItrNext and released with
// KDBEItrClear.
int KDBQueryEvents(kdb_t *DB, long StartTime, long EndTime, const int *EID,
                   const KRecordEventTypeEnum *EType, const KXMLOTypeEnum *OType,
                   const char (*OID)[1024], kevent_itr_t *Itr, char *EMsg,
                   KStatusCodeEnum *SC)
{
  if (SC == nullptr || Itr == nullptr)
    return FAILURE;
  *SC = kscNoError;
  if (DB == nullptr)
    return FAILURE;
  if (KDBEItrInit(Itr) == FAILURE)
    return FAILURE;
  kdbeventq_t *Q = static_cast<kdbeventq_t *>(Itr->TypeUnion.DBItr.MStmt);
  Q->Start = StartTime;
  Q->End = EndTime;
  for (int I = 0; EID != nullptr && EID[I] != -1; I++)
    Q->IDs.push_back(EID[I]);
  for (int I = 0; EType != nullptr && EType[I] != krelLAST; I++)
    Q->ETypes.push_back(EType[I]);
  for (int I = 0; OType != nullptr && OType[I] != kxoLAST; I++)
    Q->OTypes.push_back(OType[I]);
  for (int I = 0; OID != nullptr && OID[I][0] != '\0'; I++)
    Q->Names.emplace_back(OID[I], strnlen(OID[I], 1024));

  Q->Text = "SELECT ID,ObjectType,EventType,EventTime,ObjectName,Description FROM Events WHERE "
            "EventTime >= ? AND EventTime <= ?";
  auto Clause = [&](const char *Head, size_t N) {
    if (N == 0)
      return;
    Q->Text += Head;
    KDBAppendQMarks(Q->Text, static_cast<int>(N));
    Q->Text += ")";
  };
  Clause(" AND ID IN (", Q->IDs.size());
  Clause(" AND EventType IN (", Q->ETypes.size());
  Clause(" AND ObjectType IN (", Q->OTypes.size());
  Clause(" AND ObjectName IN (", Q->Names.size());
  Q->Text += " ORDER BY EventTime ASC";

  int RC = KDBAllocPrepStmt(DB, &Q->Stmt, Q->Text.c_str(), EMsg);
  if (RC == SUCCESS) {
    // Binding has to follow the order of the clauses in Text. With two IDs and one event type,
    // Start and End take positions 1 and 2, the IDs 3 and 4, and the event type 5.
    int P = 1;
    KDBBindParamInt64(&Q->Stmt, P++, &Q->Start);
    KDBBindParamInt64(&Q->Stmt, P++, &Q->End);
    for (int &V : Q->IDs)
      KDBBindParamInteger(&Q->Stmt, P++, &V, FALSE);
    for (int &V : Q->ETypes)
      KDBBindParamInteger(&Q->Stmt, P++, &V, FALSE);
    for (int &V : Q->OTypes)
      KDBBindParamInteger(&Q->Stmt, P++, &V, FALSE);
    for (std::string &V : Q->Names)
      KDBBindParamText(&Q->Stmt, P++, V.c_str(), 0);
    RC = KDBExecStmt(&Q->Stmt, SC);
    if (RC == FAILURE)
      KDBStmtError(&Q->Stmt, "", EMsg);
  }
  // Comes after KDBStmtError, which still needs the statement that this releases.
  if (RC == FAILURE)
    KDBEItrClear(Itr);
  return RC;
}

int KDBQueryEventsWithRetry(kdb_t *DB, long StartTime, long EndTime, const int *EID,
                            const KRecordEventTypeEnum *EType, const KXMLOTypeEnum *OType,
                            const char (*OID)[1024], kevent_itr_t *Itr, char *EMsg)
{
  if (DB == nullptr)
    return FAILURE;
  // There is no limit on the rounds. A query that lost its connection has already cleared the
  // iterator, so no statement of the old connection remains when KDBFree takes it down.
  for (;;) {
    KStatusCodeEnum SC = kscNoError;
    KDBQueryEvents(DB, StartTime, EndTime, EID, EType, OType, OID, Itr, EMsg, &SC);
    if (KDBShouldRetry(SC) == FALSE)
      break;
    KLOG(3, fSTRUCT, klTRACE1, "database connection lost during the event query, reconnecting\n");
    KDBFree(DB);
    DB->DBType = static_cast<KDBTypeEnum>(KSched.ReqKDBType);
    KSysInitDB(DB);
  }
  return SUCCESS;
}

int KDBGetEventMessages(kdb_t *DB, KXMLOTypeEnum OType, const char *OName,
                        KRecordEventTypeEnum EType, long ETime, char **Array, int Size)
{
  if (DB == nullptr || OName == nullptr || Array == nullptr || Size < 1)
    return FAILURE;
  kstmt_t S{};
  if (KDBSelectEventsMsgsStmt(DB, &S, nullptr) == FAILURE)
    return FAILURE;
  // Locals of the exact bound widths; they must stay in scope until KDBExecStmt has read them.
  int OT = OType, ET = EType;
  int64_t Time = ETime;
  KDBBindParamText(&S, 1, OName, 0);
  KDBBindParamInteger(&S, 2, &OT, FALSE);
  KDBBindParamInteger(&S, 3, &ET, FALSE);
  KDBBindParamInt64(&S, 4, &Time);
  if (KDBExecStmt(&S, nullptr) == FAILURE)
    return FAILURE;
  std::string Desc;
  KDBBindColString(&S, 1, &Desc);
  int N = 0;
  int RC = SUCCESS;
  // One entry is kept for the closing null: Size 4 gives at most three messages, and Size 1 reads
  // no row and stores just the null. The copies belong to the caller, including those made before
  // a failure part way through.
  while (N < Size - 1) {
    int F = KDBFetch(&S);
    if (F == KDB_FETCH_DONE)
      break;
    if (F == KDB_FETCH_ERROR) {
      RC = FAILURE;
      break;
    }
    char *Copy = nullptr;
    if (KUStrDup(&Copy, Desc.c_str()) == FAILURE) {
      RC = FAILURE;
      break;
    }
    Array[N++] = Copy;
  }
  Array[N] = nullptr;
  KDBResetStmt(&S);
  return RC;
}
