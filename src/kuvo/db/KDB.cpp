// The SQL store's common layer (include/KDB.h): statement texts, handles, dispatch to the
// back-ends, transactions and the retry rule.
#include "KDB.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "KDBColumns.h"
#include "KDBODBC.h"
#include "KDBRegister.h"
#include "KDBSnapshot.h"
#include "KDBSQLite3.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KSys.h"
#include "KUStr.h"
#include "kuvo-global.h"

// The registered back-ends (KDBRegister); null until then. A handle's type is only ever a
// back-end's after that back-end initialised it, so every call below KDBInitialize finds the
// table set.
static const kdbbackends_t *__KDBB = nullptr;

// Keeps the pointer and not a copy, so the table must outlive the handles that use it. It has to
// be set before KDBInitialize is asked for a real database type, which otherwise returns FAILURE.
void KDBSetBackends(const kdbbackends_t *B)
{
  __KDBB = B;
}

// A handle given a back-end's type without that back-end registered (its initialisation
// failed): refused as a handle without a database.
static bool __NoBackend(const kdb_t *DB)
{
  return DB->DBType != kdbNONE && __KDBB == nullptr;
}

// -- statement texts

const char *KDBInsertCPStmtText = "INSERT INTO kcheckpoint VALUES (?,?,?,?);";
// The parameters are, in order, the object type, the object name and a LIKE pattern for data to
// leave out.
const char *KDBQueryCPStmtText =
    "SELECT * FROM kcheckpoint where object_type = ? AND object_name = ? AND data NOT LIKE ?";
const char *KDBPurgeCPStmtText = "DELETE FROM kcheckpoint where timestamp < ?";
const char *KDBDeleteCPStmtText = "DELETE FROM kcheckpoint where object_type= ? AND timestamp < ?";
// Handed over as it stands: in a LIKE pattern "%%" matches what "%" matches.
const char *KDBIJobQueryStmtText =
    "SELECT object_name FROM kcheckpoint WHERE object_type='JOB' AND data LIKE '%%RM=\"%%';";
const char *KDBInsertEventStmtText =
    "INSERT INTO Events (ID,ObjectType,EventType,EventTime,ObjectName,Name,Description) VALUES "
    "(?,?,?,?,?,?,?)";
const char *KDBSelectEventsStmtText = "SELECT Description FROM Events WHERE ObjectName = ? AND "
                                      "ObjectType = ? AND EventType = ? AND EventTime = ?";
// The column list and the question marks come from two macros joined as string literals, so a
// column added to one needs a mark added to the other.
const char *KDBInsertGeneralStatsStmtText =
    "INSERT INTO GeneralStats (" KDB_GS_COLS ") VALUES (" KDB_GS_QMARKS ");";
// Values are bound by position, so the column order is fixed for the code that binds them.
// KDBNodeStatBaseSelect reads the first 20 of these columns in the same order and leaves out
// NodeID and the three clock columns.
const char *KDBInsertNodeStatsStmtText =
    "INSERT INTO NodeStats (ProcsAvailable,MaxMemoryUsed,Time,TotalQueueTime,IntervalStatCount,"
    "ProcsConfigured,TotalMemoryUsed,IntervalStatDuration,TotalXFactor,ProcsDedicated,"
    "IterationCount,MinMemoryUsed,MinCPULoad,MaxCPULoad,AvgCPULoad,Category,RCategory,NodeState,"
    "StartJC,FailureJC,NodeID,CPUClock,CPUMaxClock,CPUMinClock) VALUES "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";
const char *KDBInsertGenericMetricsStmtText =
    "INSERT INTO GenericMetrics (ObjectType,ObjectName,GMetricName,Time,GMetricValue) VALUES "
    "(?,?,?,?,?);";
const char *KDBInsertNodeStatsGenericResourcesStmtText =
    "INSERT INTO NodeStatsGenericResources (NodeID,GResName,Time,GenericResourcesAvailable,"
    "GenericResourcesConfigured,GenericResourcesDedicated) VALUES (?,?,?,?,?,?);";
const char *KDBGeneralStatBaseSelect = "SELECT " KDB_GS_COLS " FROM GeneralStats";
const char *KDBGenericMetricsBaseSelect = "SELECT GMetricName,GMetricValue,Time FROM GenericMetrics";
const char *KDBNodeStatBaseSelect =
    "SELECT ProcsAvailable,MaxMemoryUsed,Time,TotalQueueTime,IntervalStatCount,ProcsConfigured,"
    "TotalMemoryUsed,IntervalStatDuration,TotalXFactor,ProcsDedicated,IterationCount,"
    "MinMemoryUsed,MinCPULoad,MaxCPULoad,AvgCPULoad,Category,RCategory,NodeState,StartJC,"
    "FailureJC FROM NodeStats";
// The order differs from the insert into the same table: here Configured comes first and Available
// third, with GResName and Time last. Column bindings must follow this order and not the insert's.
const char *KDBNodeStatsGenericResourcesBaseSelect =
    "SELECT GenericResourcesConfigured,GenericResourcesDedicated,GenericResourcesAvailable,"
    "GResName,Time FROM NodeStatsGenericResources";
// The six base deletes carry no WHERE clause. Run as they stand they empty the table, so any
// narrowing has to be appended.
const char *KDBJobsBaseDelete = "DELETE FROM Jobs";
const char *KDBRsvsBaseDelete = "DELETE FROM Reservations";
const char *KDBTriggersBaseDelete = "DELETE FROM Triggers";
const char *KDBVCsBaseDelete = "DELETE FROM VCs";
const char *KDBRequestsBaseDelete = "DELETE FROM Requests";
const char *KDBNodesBaseDelete = "DELETE FROM Nodes";

static const char *__DBInsertJob = "INSERT INTO Jobs (" KDB_JOBS_COLS ") VALUES (" KDB_JOBS_QMARKS ");";
static const char *__DBInsertRequest =
    "INSERT INTO Requests (" KDB_REQUESTS_COLS ") VALUES (" KDB_REQUESTS_QMARKS ");";
static const char *__DBInsertNode =
    "INSERT INTO Nodes (" KDB_NODES_COLS ") VALUES (" KDB_NODES_QMARKS ");";
static const char *__DBInsertRsv =
    "INSERT INTO Reservations (" KDB_RSVS_COLS ") VALUES (" KDB_RSVS_QMARKS ");";
static const char *__DBInsertTrigger =
    "INSERT INTO Triggers (" KDB_TRIGGERS_COLS ") VALUES (" KDB_TRIGGERS_QMARKS ");";
static const char *__DBInsertVC = "INSERT INTO VCs (" KDB_VCS_COLS ") VALUES (" KDB_VCS_QMARKS ");";

// The composed selects: written once by KDBModuleInitialize before other threads exist.
static std::string __DBComposed[kdbsLAST];

// Each thread's delete texts of the six snapshot tables.
static thread_local std::string __DBDeleteText[6];

int KDBSQLite3BusyMS = KDB_DEFAULT_BUSY_MS;

// Maps a thread's ID to the handle it opened. The map does not own the handles, and the functions
// here that change it do so under KDBHandleHashLock.
std::unordered_map<long, kdb_t *> KDBHandles;
std::mutex KDBHandleHashLock;
kdb_t KDBFakeHandle;

void KDBHandlesReset()
{
  std::lock_guard<std::mutex> Hold(KDBHandleHashLock);
  // Forgets the handles without closing them; their connections still have to be released with
  // KDBFree.
  KDBHandles.clear();
}

static std::mutex __DBMsgLock;        // guards the three below
static bool __DBMsgPending = false;
static kdbschedmsg_t __DBMsg;

// These four casts check nothing, so DBType must be tested first, as the switches below do. With
// the wrong type the record would be read as the other back-end's structure.
static ksqlite3_t *__SQ(kdb_t *DB) { return static_cast<ksqlite3_t *>(DB->DBUnion); }
static kodbc_t *__OD(kdb_t *DB) { return static_cast<kodbc_t *>(DB->DBUnion); }
static kstmt_sqlite3_t *__SQS(kstmt_t *S) { return static_cast<kstmt_sqlite3_t *>(S->StmtUnion); }
static kstmt_odbc_t *__ODS(kstmt_t *S) { return static_cast<kstmt_odbc_t *>(S->StmtUnion); }

#define KDB_TRACE(...) KLOG(5, fSTRUCT, klTRACE2, __VA_ARGS__)

// The returned pointer is borrowed. For the deletes it points into the calling thread's buffer and
// can go stale when that text changes; the composed selects are empty strings until
// KDBModuleInitialize has run.
const char *KDBStmtText(KDBStmtEnum Which)
{
  switch (Which) {
  case kdbsInsertCP: return KDBInsertCPStmtText;
  case kdbsPurgeCP: return KDBPurgeCPStmtText;
  case kdbsQueryCP: return KDBQueryCPStmtText;
  case kdbsDeleteCP: return KDBDeleteCPStmtText;
  case kdbsIJobQuery: return KDBIJobQueryStmtText;
  case kdbsInsertGeneralStats: return KDBInsertGeneralStatsStmtText;
  case kdbsInsertNodeStats: return KDBInsertNodeStatsStmtText;
  case kdbsInsertEvent: return KDBInsertEventStmtText;
  case kdbsSelectEvents: return KDBSelectEventsStmtText;
  case kdbsInsertJob: return __DBInsertJob;
  case kdbsInsertRsv: return __DBInsertRsv;
  case kdbsInsertTrigger: return __DBInsertTrigger;
  case kdbsInsertVC: return __DBInsertVC;
  case kdbsInsertRequest: return __DBInsertRequest;
  case kdbsInsertNode: return __DBInsertNode;
  case kdbsDeleteJobs:
  case kdbsDeleteRsvs:
  case kdbsDeleteTriggers:
  case kdbsDeleteVCs:
  case kdbsDeleteRequests:
  case kdbsDeleteNodes: return KDBDeleteStmtBuffer(Which)->c_str();
  case kdbsLAST: return "";
  default: return __DBComposed[Which].c_str();
  }
}

// The subtraction gives an index from 0 to 5, which needs the six delete values to be consecutive
// from kdbsDeleteJobs to kdbsDeleteNodes. The string belongs to the calling thread, so it needs no
// lock, and another thread asking for the same statement gets a different string.
std::string *KDBDeleteStmtBuffer(KDBStmtEnum Which)
{
  if (Which < kdbsDeleteJobs || Which > kdbsDeleteNodes)
    return nullptr;
  return &__DBDeleteText[Which - kdbsDeleteJobs];
}

// -- scheduler messages

kbool_t KDBTakeSchedMessages(kdbschedmsg_t *Out)
{
  std::lock_guard<std::mutex> Hold(__DBMsgLock);
  // With a null Out the pending messages stay queued for a later call.
  if (!__DBMsgPending || Out == nullptr)
    return FALSE;
  *Out = std::move(__DBMsg);
  // After the move the strings are in an unspecified state, so the record is replaced by a fresh
  // one before the next post adds to it.
  __DBMsg = kdbschedmsg_t{};
  __DBMsgPending = false;
  return TRUE;
}

void KDBPostSchedMessage(bool Connected, const char *Text)
{
  std::lock_guard<std::mutex> Hold(__DBMsgLock);
  if (Connected) {
    // A connection drops the stored failure text, so an older error is not reported once the link
    // is back. A failure posted afterwards sets DBText again but leaves Clear true, and the taker
    // then receives both.
    __DBMsg.Clear = true;
    __DBMsg.DBText.clear();
  } else if (Text != nullptr && Text[0] != '\0') {
    __DBMsg.DBText = Text;
  }
  __DBMsgPending = true;
}

void KDBPostOtherMessage(const char *Text)
{
  if (Text == nullptr || Text[0] == '\0')
    return;
  std::lock_guard<std::mutex> Hold(__DBMsgLock);
  // These texts pile up until they are taken, unlike DBText, where the latest one replaces the one
  // before.
  __DBMsg.Other.emplace_back(Text);
  __DBMsgPending = true;
}

void KDBReset()
{
  KDBSQLite3BusyMS = KDB_DEFAULT_BUSY_MS;
  KODBCDSNFile.clear();
  std::lock_guard<std::mutex> Hold(__DBMsgLock);
  __DBMsg = kdbschedmsg_t{};
  __DBMsgPending = false;
}

// -- module and handle

int KDBModuleInitialize()
{
  struct Row {
    KDBStmtEnum Which;
    const char *Base;
    const char *Suffix;
  };
  // Each text is Base followed directly by Suffix, so a suffix that starts with WHERE needs its
  // leading space. kdbsSelectRequests, for example, ends in "FROM Requests WHERE JobID = ?;".
  static const Row Rows[] = {
      {kdbsSelectGeneralStats, KDBGeneralStatBaseSelect,
       " WHERE ObjectType = ? AND ObjectName = ? AND Time = ?;"},
      {kdbsSelectGeneralStatsRange, KDBGeneralStatBaseSelect,
       " WHERE ObjectType = ? AND ObjectName = ? AND Time >=  ? AND Time <=  ? ORDER BY Time "
       "ASC;"},
      {kdbsSelectGenericMetrics, KDBGenericMetricsBaseSelect,
       " WHERE ObjectType = ? AND ObjectName = ? AND Time = ?;"},
      {kdbsSelectGenericMetricsRange, KDBGenericMetricsBaseSelect,
       " WHERE ObjectType = ? AND ObjectName = ? AND Time >= ? AND Time <= ?;"},
      {kdbsSelectNodeStats, KDBNodeStatBaseSelect, " WHERE NodeID = ? AND Time = ?;"},
      {kdbsSelectNodeStatsRange, KDBNodeStatBaseSelect,
       " WHERE NodeID = ? AND Time >= ? AND Time <= ?;"},
      {kdbsSelectNodeStatsGenericResources, KDBNodeStatsGenericResourcesBaseSelect,
       " WHERE NodeID = ? AND Time = ?;"},
      {kdbsSelectNodeStatsGenericResourcesRange, KDBNodeStatsGenericResourcesBaseSelect,
       " WHERE NodeID = ? AND Time >= ? AND Time <= ?;"},
      {kdbsSelectJobs, "SELECT " KDB_JOBS_COLS " FROM Jobs", ";"},
      {kdbsSelectRsvs, "SELECT " KDB_RSVS_COLS " FROM Reservations", ";"},
      {kdbsSelectTriggers, "SELECT " KDB_TRIGGERS_COLS " FROM Triggers", ";"},
      {kdbsSelectVCs, "SELECT " KDB_VCS_COLS " FROM VCs", ";"},
      {kdbsSelectRequests, "SELECT " KDB_REQUESTS_COLS " FROM Requests", " WHERE JobID = ?;"},
      {kdbsSelectNodes, "SELECT " KDB_NODES_COLS " FROM Nodes", ";"},
  };
  for (const Row &R : Rows)
    __DBComposed[R.Which] = std::string(R.Base) + R.Suffix;
  // The two functions belong together: the second removes the map entry that the first one made,
  // then frees the handle. Replacing one pointer without the other would break that pairing.
  KSysInitDBFunc = KDBInitThreadHandle;
  KSysFreeDBFunc = KDBReleaseThreadHandle;
  return SUCCESS;
}

int KDBInitialize(kdb_t *DB, KDBTypeEnum Type)
{
  KDB_TRACE("KDBInitialize(DB,%d)\n", (int)Type);
  if (DB == nullptr)
    return FAILURE;
  // A handle that already has a connection record is refused, since initialising it again would
  // lose the pointer to that record. KDBFree has to come first.
  if (DB->DBUnion != nullptr) {
    char TID[32];
    snprintf(TID, sizeof(TID), "%d", KUGetThreadID());
    KLOGEVENT(KWM_THREAD_DB_INIT, TID);
    return FAILURE;
  }
  if (Type != kdbNONE && __KDBB == nullptr)
    return FAILURE; // no SQL back-end in this program
  switch (Type) {
  case kdbNONE: DB->DBType = kdbNONE; return SUCCESS;
  case kdbSQLite3: return __KDBB->SQInitialize(DB, nullptr);
  case kdbODBC: return __KDBB->ODInitialize(DB);
  default: return FAILURE;
  }
}

int KDBConnect(kdb_t *DB, char *EMsg)
{
  KDB_TRACE("KDBConnect(DB,EMsg)\n");
  if (DB == nullptr)
    return KUEMsgFail(EMsg, "no database handle");
  if (__NoBackend(DB))
    return KUEMsgFail(EMsg, "no database");
  switch (DB->DBType) {
  // Connecting without a database counts as success, so a thread can run that way. The refusal
  // comes later, when KDBAllocPrepStmt or KDBAllocDirectStmt is called on the handle.
  case kdbNONE: return SUCCESS;
  case kdbSQLite3: return __KDBB->SQConnect(__SQ(DB), EMsg);
  case kdbODBC: return __KDBB->ODConnect(__OD(DB), EMsg);
  default: return KUEMsgFail(EMsg, "unknown database type %d", (int)DB->DBType);
  }
}

int KDBFree(kdb_t *DB)
{
  KDB_TRACE("KDBFree(DB)\n");
  // The snapshot buffers were bound to this connection's statements; a new one binds afresh.
  KDBSnapshotFreeBuffers(DB);
  // The snapshot buffers are released ahead of this test, so that step also runs for a handle
  // without a database.
  if (DB == nullptr || DB->DBType == kdbNONE)
    return SUCCESS;
  // An open transaction is ended while the connection still exists. The result is dropped here, so
  // a caller who must know whether the work was stored has to end the transaction before freeing
  // the handle.
  if (KDBInTransaction(DB) == TRUE)
    KDBEndTransaction(DB, nullptr, nullptr);
  int RC = SUCCESS;
  if (DB->DBType == kdbSQLite3 && DB->DBUnion != nullptr) {
    // The back-end first closes what the record holds, and only then is the record deleted. The
    // result is kept in RC because the handle is wiped before the return.
    RC = __KDBB->SQFree(__SQ(DB));
    delete __SQ(DB);
  } else if (DB->DBType == kdbODBC && DB->DBUnion != nullptr) {
    RC = __KDBB->ODFree(__OD(DB));
    delete __OD(DB);
  }
  *DB = kdb_t{};
  return RC;
}

int KDBFreeDPtr(kdb_t **DBP)
{
  if (DBP == nullptr)
    return SUCCESS;
  // Frees what the handle holds and resets it; the kdb_t itself and the caller's pointer to it
  // stay in place.
  return KDBFree(*DBP);
}

int KDBInitThreadHandle(kdb_t *DB)
{
  if (DB == nullptr)
    return FAILURE;
  KDBTypeEnum Type = static_cast<KDBTypeEnum>(KSched.ReqKDBType);
  // When no database is requested, a handle that still has a connection record is left as it is,
  // type included.
  if (Type == kdbNONE) {
    if (DB->DBUnion == nullptr)
      DB->DBType = kdbNONE;
    return SUCCESS;
  }
  {
    // The lock covers creation and registration but not KDBConnect, so a slow connection attempt
    // does not hold up other threads.
    std::lock_guard<std::mutex> Hold(KDBHandleHashLock);
    if (KDBInitialize(DB, Type) == FAILURE)
      return FAILURE;
    KDBHandles[KUGetThreadID()] = DB;
  }
  char EMsg[KMAX_LINE] = "";
  if (KDBConnect(DB, EMsg) == SUCCESS)
    return SUCCESS;
  KLOG(1, fALL, klERROR, "ERROR:    cannot connect to database: %s\n", EMsg);
  KDBPostOtherMessage("ERROR:  could not connect to DB - check kuvo.log");
  // The thread works without a database from now on; the record is released with it.
  KDBFree(DB);
  DB->DBType = kdbNONE;
  return FAILURE;
}

int KDBReleaseThreadHandle(kdb_t *DB)
{
  if (DB == nullptr)
    return SUCCESS;
  {
    std::lock_guard<std::mutex> Hold(KDBHandleHashLock);
    auto It = KDBHandles.find(KUGetThreadID());
    // The entry goes before the handle is freed, so nobody can find a freed handle through the
    // map. It is erased only if it still points at DB, which spares an entry this thread has since
    // made for another handle.
    if (It != KDBHandles.end() && It->second == DB)
      KDBHandles.erase(It);
  }
  return KDBFree(DB);
}

// -- named statements

int KDBGetNamedStmt(kdb_t *DB, KDBStmtEnum Which, kstmt_t *Stmt, char *EMsg)
{
  if (DB == nullptr || Stmt == nullptr || Which < 0 || Which >= kdbsLAST)
    return KUEMsgFail(EMsg, "no database handle or statement");
  // On a handle without a database the six deletes succeed and leave Stmt untouched, while other
  // statements fail with a message. Such a Stmt has nothing to run: KDBExecStmt returns FAILURE as
  // long as StmtUnion is null.
  if (Which >= kdbsDeleteJobs && Which <= kdbsDeleteNodes) {
    if (DB->DBType == kdbNONE)
      return SUCCESS;
  } else {
    KDB_TRACE("KDBGetNamedStmt(DB,%d,Stmt,EMsg)\n", (int)Which);
  }
  if (__NoBackend(DB))
    return KUEMsgFail(EMsg, "no database");
  switch (DB->DBType) {
  case kdbSQLite3: return __KDBB->SQSetStmt(__SQ(DB), Which, Stmt, EMsg);
  case kdbODBC: return __KDBB->ODSetPreparedStmt(__OD(DB), Which, Stmt, EMsg);
  default: return KUEMsgFail(EMsg, "no database");
  }
}

// Makes one thin wrapper for each statement, so the checks and messages live in KDBGetNamedStmt
// alone. KDBPurgeCPStmt is written out by hand as it takes no EMsg.
#define KDB_GETTER(Name, Which)                                                            \
  int Name(kdb_t *DB, kstmt_t *Stmt, char *EMsg) { return KDBGetNamedStmt(DB, Which, Stmt, EMsg); }

KDB_GETTER(KDBInsertCPStmt, kdbsInsertCP)
KDB_GETTER(KDBQueryCPStmt, kdbsQueryCP)
KDB_GETTER(KDBDeleteCPStmt, kdbsDeleteCP)
KDB_GETTER(KDBIJobQueryStmt, kdbsIJobQuery)
KDB_GETTER(KDBInsertEventStmt, kdbsInsertEvent)
KDB_GETTER(KDBSelectEventsMsgsStmt, kdbsSelectEvents)
KDB_GETTER(KDBInsertGeneralStatsStmt, kdbsInsertGeneralStats)
KDB_GETTER(KDBInsertNodeStatsStmt, kdbsInsertNodeStats)
KDB_GETTER(KDBSelectGeneralStatsStmt, kdbsSelectGeneralStats)
KDB_GETTER(KDBSelectGeneralStatsRangeStmt, kdbsSelectGeneralStatsRange)
KDB_GETTER(KDBSelectGenericMetricsStmt, kdbsSelectGenericMetrics)
KDB_GETTER(KDBSelectGenericMetricsRangeStmt, kdbsSelectGenericMetricsRange)
KDB_GETTER(KDBSelectNodeStatsStmt, kdbsSelectNodeStats)
KDB_GETTER(KDBSelectNodeStatsRangeStmt, kdbsSelectNodeStatsRange)
KDB_GETTER(KDBSelectNodeStatsGenericResourcesStmt, kdbsSelectNodeStatsGenericResources)
KDB_GETTER(KDBSelectNodeStatsGenericResourcesRangeStmt, kdbsSelectNodeStatsGenericResourcesRange)
KDB_GETTER(KDBInsertJobStmt, kdbsInsertJob)
KDB_GETTER(KDBInsertRequestStmt, kdbsInsertRequest)
KDB_GETTER(KDBInsertNodeStmt, kdbsInsertNode)
KDB_GETTER(KDBInsertRsvStmt, kdbsInsertRsv)
KDB_GETTER(KDBInsertTriggerStmt, kdbsInsertTrigger)
KDB_GETTER(KDBInsertVCStmt, kdbsInsertVC)
KDB_GETTER(KDBDeleteJobsStmt, kdbsDeleteJobs)
KDB_GETTER(KDBDeleteRequestsStmt, kdbsDeleteRequests)
KDB_GETTER(KDBDeleteNodesStmt, kdbsDeleteNodes)
KDB_GETTER(KDBDeleteRsvsStmt, kdbsDeleteRsvs)
KDB_GETTER(KDBDeleteTriggersStmt, kdbsDeleteTriggers)
KDB_GETTER(KDBDeleteVCsStmt, kdbsDeleteVCs)

int KDBPurgeCPStmt(kdb_t *DB, kstmt_t *Stmt) { return KDBGetNamedStmt(DB, kdbsPurgeCP, Stmt, nullptr); }

// -- allocated statements

int KDBAllocPrepStmt(kdb_t *DB, kstmt_t *Stmt, const char *StmtText, char *EMsg)
{
  // The trace runs before the null check, so it supplies an empty string for a null text. It
  // prints at most 64 characters of a long one.
  KDB_TRACE("KDBAllocPrepStmt(DB,Stmt,%.64s,EMsg)\n", (StmtText != nullptr) ? StmtText : "");
  if (DB == nullptr || Stmt == nullptr || StmtText == nullptr)
    return KUEMsgFail(EMsg, "no database handle or statement");
  if (__NoBackend(DB))
    return KUEMsgFail(EMsg, "no database");
  switch (DB->DBType) {
  case kdbSQLite3:
    // SQLite has one allocator for prepared and direct statements, so the type is set before the
    // call. ODBC has a separate function for each kind.
    Stmt->StmtType = kstmtPrepared;
    return __KDBB->SQAllocStmt(__SQ(DB), Stmt, StmtText, EMsg);
  case kdbODBC: return __KDBB->ODAllocPrepStmt(__OD(DB), Stmt, StmtText, EMsg);
  default: return KUEMsgFail(EMsg, "no database");
  }
}

int KDBAllocDirectStmt(kdb_t *DB, kstmt_t *Stmt, const char *StmtText, char *EMsg)
{
  KDB_TRACE("KDBAllocDirectStmt(DB,Stmt,%.64s,EMsg)\n", (StmtText != nullptr) ? StmtText : "");
  if (DB == nullptr || Stmt == nullptr || StmtText == nullptr)
    return KUEMsgFail(EMsg, "no database handle or statement");
  if (__NoBackend(DB))
    return KUEMsgFail(EMsg, "no database");
  switch (DB->DBType) {
  case kdbSQLite3:
    Stmt->StmtType = kstmtDirect;
    return __KDBB->SQAllocStmt(__SQ(DB), Stmt, StmtText, EMsg);
  case kdbODBC: return __KDBB->ODAllocDirectStmt(__OD(DB), Stmt, StmtText, EMsg);
  default: return KUEMsgFail(EMsg, "no database");
  }
}

// -- binding

static int __DBBindParam(kstmt_t *Stmt, int Param, KSQLite3ValueType SQType, KODBCColType ODType,
                       void *Value, int Size, bool IsArray)
{
  // A null Value is refused, so SQL NULL cannot be bound by passing a null pointer. A statement
  // already released by KDBFreeStmt fails here too, because its StmtUnion is null.
  if (Stmt == nullptr || Stmt->StmtUnion == nullptr || Value == nullptr)
    return FAILURE;
  switch (Stmt->DBType) {
  // The bool tells SQBind whether the number is a parameter, as here, or a result column, as in
  // __DBBindCol. IsArray is passed to the ODBC side only.
  case kdbSQLite3: return __KDBB->SQBind(__SQS(Stmt), true, Param, SQType, Value, Size);
  case kdbODBC: return __KDBB->ODBindParam(__ODS(Stmt), Param, ODType, Value, Size, IsArray);
  default: return FAILURE;
  }
}

static int __DBBindCol(kstmt_t *Stmt, int Col, KSQLite3ValueType SQType, KODBCColType ODType,
                     void *Value, int Size)
{
  if (Stmt == nullptr || Stmt->StmtUnion == nullptr || Value == nullptr)
    return FAILURE;
  switch (Stmt->DBType) {
  case kdbSQLite3: return __KDBB->SQBind(__SQS(Stmt), false, Col, SQType, Value, Size);
  case kdbODBC: return __KDBB->ODBindCol(__ODS(Stmt), Col, ODType, Value, Size);
  default: return FAILURE;
  }
}

int KDBBindParamInteger(kstmt_t *Stmt, int Param, int *IntP, kbool_t IsArray)
{
  KDB_TRACE("KDBBindParamInteger(Stmt,%d,IntP,%d)\n", Param, (int)IsArray);
  // The size is the width of one array element in bytes, 4 for an int, and 0 stands for a single
  // value.
  return __DBBindParam(Stmt, Param, ksqlvInteger, kocInteger, IntP, IsArray ? 4 : 0,
                     IsArray == TRUE);
}

int KDBBindParamInt64(kstmt_t *Stmt, int Param, int64_t *IntP)
{
  KDB_TRACE("KDBBindParamInt64(Stmt,%d,IntP)\n", Param);
  return __DBBindParam(Stmt, Param, ksqlvInt64, kocInt64, IntP, 0, false);
}

int KDBBindParamDouble(kstmt_t *Stmt, int Param, double *DoubleP, kbool_t IsArray)
{
  KDB_TRACE("KDBBindParamDouble(Stmt,%d,DoubleP,%d)\n", Param, (int)IsArray);
  return __DBBindParam(Stmt, Param, ksqlvDouble, kocDouble, DoubleP, IsArray ? 8 : 0,
                     IsArray == TRUE);
}

int KDBBindParamText(kstmt_t *Stmt, int Param, const char *Text, int Size)
{
  KDB_TRACE("KDBBindParamText(Stmt,%d,Text,%d)\n", Param, Size);
  return __DBBindParam(Stmt, Param, ksqlvText, kocText, const_cast<char *>(Text), Size, false);
}

int KDBBindColInteger(kstmt_t *Stmt, int Col, int *IntP)
{
  KDB_TRACE("KDBBindColInteger(Stmt,%d,IntP)\n", Col);
  return __DBBindCol(Stmt, Col, ksqlvInteger, kocInteger, IntP, 4);
}

int KDBBindColInt64(kstmt_t *Stmt, int Col, int64_t *IntP)
{
  KDB_TRACE("KDBBindColInt64(Stmt,%d,IntP)\n", Col);
  return __DBBindCol(Stmt, Col, ksqlvInt64, kocInt64, IntP, 8);
}

int KDBBindColDouble(kstmt_t *Stmt, int Col, double *DoubleP)
{
  KDB_TRACE("KDBBindColDouble(Stmt,%d,DoubleP)\n", Col);
  return __DBBindCol(Stmt, Col, ksqlvDouble, kocDouble, DoubleP, 8);
}

int KDBBindColText(kstmt_t *Stmt, int Col, char *Buffer, int Size)
{
  KDB_TRACE("KDBBindColText(Stmt,%d,Buffer,%d)\n", Col, Size);
  // A text buffer needs room for at least the terminator, so a size of 0 or less is refused before
  // the back-end sees it.
  if (Size < 1)
    return FAILURE;
  return __DBBindCol(Stmt, Col, ksqlvText, kocText, Buffer, Size);
}

int KDBBindColString(kstmt_t *Stmt, int Col, std::string *Out)
{
  KDB_TRACE("KDBBindColString(Stmt,%d,Out)\n", Col);
  // No size is given because a string can grow, unlike the fixed buffer of KDBBindColText. The
  // pointer is bound ahead of the fetch, so Out must stay alive while rows are read.
  return __DBBindCol(Stmt, Col, ksqlvString, kocString, Out, 0);
}

// -- execution

int KDBExecStmt(kstmt_t *Stmt, KStatusCodeEnum *SC)
{
  // SC is passed on only for ODBC. With SQLite it keeps whatever the caller put there, so give it
  // a value before the call if it is to be handed to KDBShouldRetry.
  KDB_TRACE("KDBExecStmt(Stmt,SC)\n");
  if (Stmt == nullptr || Stmt->StmtUnion == nullptr)
    return FAILURE;
  switch (Stmt->DBType) {
  case kdbSQLite3: return __KDBB->SQExecStmt(__SQS(Stmt));
  case kdbODBC:
    if (Stmt->StmtType == kstmtPrepared)
      return __KDBB->ODExecPrepStmt(__ODS(Stmt), SC, nullptr);
    if (Stmt->StmtType == kstmtDirect)
      return __KDBB->ODExecDirectStmt(__ODS(Stmt), SC, nullptr);
    return FAILURE;
  default: return FAILURE;
  }
}

int KDBFetch(kstmt_t *Stmt)
{
  KDB_TRACE("KDBFetch(Stmt)\n");
  // Fetching has its own result codes, so bad input gives KDB_FETCH_ERROR and not FAILURE. Callers
  // have to tell an error, the end of the rows and a row apart.
  if (Stmt == nullptr || Stmt->StmtUnion == nullptr)
    return KDB_FETCH_ERROR;
  switch (Stmt->DBType) {
  case kdbSQLite3: return __KDBB->SQFetch(__SQS(Stmt));
  case kdbODBC: return __KDBB->ODFetch(__ODS(Stmt));
  default: return KDB_FETCH_ERROR;
  }
}

int KDBResetStmt(kstmt_t *Stmt)
{
  KDB_TRACE("KDBResetStmt(Stmt)\n");
  if (Stmt == nullptr || Stmt->StmtUnion == nullptr)
    return FAILURE;
  switch (Stmt->DBType) {
  case kdbSQLite3: return __KDBB->SQResetStmt(__SQS(Stmt));
  case kdbODBC:
    // A direct statement on ODBC is not passed to the back-end for a reset and counts as done.
    if (Stmt->StmtType == kstmtDirect)
      return SUCCESS;
    return __KDBB->ODResetStmt(__ODS(Stmt));
  default: return FAILURE;
  }
}

int KDBFreeStmt(kstmt_t *Stmt)
{
  KDB_TRACE("KDBFreeStmt(Stmt)\n");
  if (Stmt == nullptr || Stmt->StmtUnion == nullptr)
    return FAILURE;
  int RC = FAILURE;
  switch (Stmt->DBType) {
  case kdbSQLite3:
    // The back-end releases its resources before the record that holds them is deleted. Clearing
    // StmtUnion afterwards makes a second call return FAILURE instead of deleting twice.
    RC = __KDBB->SQFreeStmt(__SQS(Stmt));
    delete __SQS(Stmt);
    break;
  case kdbODBC:
    RC = __KDBB->ODFreeStmt(__ODS(Stmt));
    delete __ODS(Stmt);
    break;
  default: return FAILURE;
  }
  Stmt->StmtUnion = nullptr;
  return RC;
}

int KDBNumResultCols(kstmt_t *Stmt, int *Out)
{
  KDB_TRACE("KDBNumResultCols(Stmt,Out)\n");
  if (Stmt == nullptr || Stmt->StmtUnion == nullptr || Out == nullptr)
    return FAILURE;
  switch (Stmt->DBType) {
  case kdbSQLite3: return __KDBB->SQNumResultCols(__SQS(Stmt), Out);
  case kdbODBC: return __KDBB->ODNumResultCols(__ODS(Stmt), Out);
  default: return FAILURE;
  }
}

int KDBNumChangedRows(kstmt_t *Stmt, int *Out)
{
  KDB_TRACE("KDBNumChangedRows(Stmt,Out)\n");
  if (Stmt == nullptr || Stmt->StmtUnion == nullptr || Out == nullptr)
    return FAILURE;
  switch (Stmt->DBType) {
  case kdbSQLite3: return __KDBB->SQNumChangedRows(__SQS(Stmt), Out);
  case kdbODBC: return __KDBB->ODNumChangedRows(__ODS(Stmt), Out);
  default: return FAILURE;
  }
}

int KDBStmtError(kstmt_t *Stmt, const char *ExtraMsg, char *EMsg)
{
  KDB_TRACE("KDBStmtError(Stmt,ExtraMsg,EMsg)\n");
  if (Stmt == nullptr || Stmt->StmtUnion == nullptr)
    return FAILURE;
  switch (Stmt->DBType) {
  case kdbSQLite3: return __KDBB->SQStmtError(__SQS(Stmt), ExtraMsg, EMsg);
  case kdbODBC: {
    // The status code from the ODBC call ends here; the caller gets only the message text.
    KStatusCodeEnum SC = kscNoError;
    return __KDBB->ODStmtError(__ODS(Stmt), ExtraMsg, EMsg, &SC);
  }
  default: return FAILURE;
  }
}

int KDBAppendQMarks(std::string &Text, int NumQs)
{
  // A NumQs of 3 appends "?,?,?", and 0 or less appends nothing. No comma is put in front, so the
  // marks have to start a list.
  for (int I = 0; I < NumQs; I++)
    Text += (I == 0) ? "?" : ",?";
  return SUCCESS;
}

static bool __DBIsIdentifier(const char *S)
{
  if (S == nullptr || S[0] == '\0')
    return false;
  // The cast matters because isalnum is undefined for negative char values. A name like max_id
  // passes, while "max id" fails at the space.
  for (; *S != '\0'; S++)
    if (!isalnum(static_cast<unsigned char>(*S)) && *S != '_')
      return false;
  return true;
}

int KDBGetLastID(kdb_t *DB, const char *Table, const char *Field, long *Out, char *EMsg)
{
  KDB_TRACE("KDBGetLastID(DB,%s,%s,Out,EMsg)\n", (Table != nullptr) ? Table : "",
            (Field != nullptr) ? Field : "");
  if (DB == nullptr || Out == nullptr)
    return KUEMsgFail(EMsg, "no database handle");
  // Names cannot be bound as parameters: only plain identifiers reach the text.
  if (!__DBIsIdentifier(Table) || !__DBIsIdentifier(Field))
    return KUEMsgFail(EMsg, "invalid table or column name");
  char Text[KMAX_LINE];
  snprintf(Text, sizeof(Text), "SELECT max(%s) from %s", Field, Table);
  kstmt_t Stmt{};
  if (KDBAllocDirectStmt(DB, &Stmt, Text, EMsg) == FAILURE) {
    // A failed allocation may still have left a record in StmtUnion, so it is released before
    // returning.
    if (Stmt.StmtUnion != nullptr)
      KDBFreeStmt(&Stmt);
    return FAILURE;
  }
  int RC = SUCCESS;
  if (KDBExecStmt(&Stmt, nullptr) == FAILURE) {
    *Out = 0;
    KDBStmtError(&Stmt, "", EMsg);
    RC = FAILURE;
  } else {
    // On a table without rows max() still returns one row, holding NULL, so Value starts at 0 and
    // not undefined. A fetch error leaves *Out as it was, whereas a failed execution has set it to
    // 0.
    int64_t Value = 0;
    KDBBindColInt64(&Stmt, 1, &Value);
    int F = KDBFetch(&Stmt);
    if (F == KDB_FETCH_ERROR)
      RC = FAILURE;
    else if (F == KDB_FETCH_DONE)
      *Out = 0;
    else
      *Out = static_cast<long>(Value);
  }
  KDBFreeStmt(&Stmt);
  return RC;
}

// -- transactions and retries

int KDBBeginTransaction(kdb_t *DB, char *EMsg)
{
  KDB_TRACE("KDBBeginTransaction(DB,EMsg)\n");
  if (DB == nullptr || DB->DBUnion == nullptr)
    return FAILURE;
  switch (DB->DBType) {
  case kdbSQLite3: return __KDBB->SQBeginTransaction(__SQ(DB), EMsg);
  case kdbODBC: return __KDBB->ODBeginTransaction(__OD(DB), EMsg);
  default: return FAILURE;
  }
}

kbool_t KDBInTransaction(kdb_t *DB)
{
  KDB_TRACE("KDBInTransaction(DB)\n");
  // A handle without a connection is simply not in a transaction, which lets KDBEndTransaction
  // rely on this one test.
  if (DB == nullptr || DB->DBUnion == nullptr)
    return FALSE;
  switch (DB->DBType) {
  case kdbSQLite3: return __KDBB->SQInTransaction(__SQ(DB));
  case kdbODBC: return __KDBB->ODInTransaction(__OD(DB));
  default: return FALSE;
  }
}

int KDBEndTransaction(kdb_t *DB, char *EMsg, KStatusCodeEnum *SC)
{
  KDB_TRACE("KDBEndTransaction(DB,EMsg,SC)\n");
  // Ending a transaction that was never begun is a FAILURE. The test also covers a null handle, so
  // DB can be dereferenced after it.
  if (KDBInTransaction(DB) == FALSE)
    return FAILURE;
  switch (DB->DBType) {
  case kdbSQLite3: return __KDBB->SQEndTransaction(__SQ(DB), EMsg);
  case kdbODBC: return __KDBB->ODEndTransaction(__OD(DB), EMsg, SC);
  default: return FAILURE;
  }
}

// Only kscRemoteFailure earns another try, and none is given once shutdown is set. A TRUE uses up
// one retry from a count shared by all threads, so ask only when the retry will really be made.
kbool_t KDBShouldRetry(KStatusCodeEnum SC)
{
  KDB_TRACE("KDBShouldRetry(%d)\n", (int)SC);
  if (std::atomic_ref<kbool_t>(KSched.Shutdown).load() == TRUE)
    return FALSE;
  if (SC != kscRemoteFailure)
    return FALSE;
  // Several threads ask: the allowance is taken in one step, never past three.
  std::atomic_ref<int> Retries(KSched.DBIterationRetries);
  int Cur = Retries.load();
  // Counts 0, 1 and 2 each grant a retry and 3 refuses. If another thread changes the count first,
  // the failed exchange loads the new value into Cur and the limit is tested again; a plain add
  // could step past it.
  while (Cur <= 2) {
    if (Retries.compare_exchange_weak(Cur, Cur + 1))
      return TRUE;
  }
  return FALSE;
}
