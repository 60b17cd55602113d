// The SQL store's common layer: per-thread database handles (kdb_t), statements (kstmt_t),
// the catalogue of named statements, binding by address, execution, fetch, transactions and
// the retry rule. Every operation dispatches on the handle's or statement's DBType to the
// SQLite3 back-end (KDBSQLite3.h) or the ODBC back-end (KDBODBC.h).
//
// Binding is by address: a parameter or result column is bound to the caller's storage, each
// execution sends what the parameter storage holds at that moment, and each fetched row is
// written into the column storage. A statement may be bound once and executed many times.
//
// A handle, its back-end record and its named statements are used only by the thread that
// owns the handle; nothing here locks except where a function says so. Results are SUCCESS or
// FAILURE unless stated; EMsg buffers hold KMAX_LINE bytes and may be null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kuvo-base.h"
#include "kuvo-db.h"

// Fetch codes of KDBFetch.
#define KDB_FETCH_ERROR 0 // an error
#define KDB_FETCH_ROW 1   // a row was written into the bound columns
#define KDB_FETCH_DONE 2  // no more rows

// The named statements of a handle; each back-end keeps one slot per entry.
enum KDBStmtEnum {
  kdbsInsertCP = 0,
  kdbsPurgeCP,
  kdbsQueryCP,
  kdbsDeleteCP,
  kdbsIJobQuery,
  kdbsInsertGeneralStats,
  kdbsInsertNodeStats,
  kdbsInsertEvent,
  kdbsSelectEvents,
  kdbsSelectGeneralStats,
  kdbsSelectGenericMetrics,
  kdbsSelectGeneralStatsRange,
  kdbsSelectGenericMetricsRange,
  kdbsSelectNodeStats,
  kdbsSelectNodeStatsRange,
  kdbsSelectNodeStatsGenericResources,
  kdbsSelectNodeStatsGenericResourcesRange,
  kdbsSelectJobs,
  kdbsSelectRsvs,
  kdbsSelectTriggers,
  kdbsSelectVCs,
  kdbsSelectRequests,
  kdbsSelectNodes,
  kdbsDeleteJobs,
  kdbsDeleteRsvs,
  kdbsDeleteTriggers,
  kdbsDeleteVCs,
  kdbsDeleteRequests,
  kdbsDeleteNodes,
  kdbsInsertJob,
  kdbsInsertRsv,
  kdbsInsertTrigger,
  kdbsInsertVC,
  kdbsInsertRequest,
  kdbsInsertNode,
  kdbsLAST
};

// -- statement texts

extern const char *KDBInsertCPStmtText;
extern const char *KDBQueryCPStmtText;
extern const char *KDBPurgeCPStmtText;
extern const char *KDBDeleteCPStmtText;
extern const char *KDBIJobQueryStmtText;
extern const char *KDBInsertEventStmtText;
extern const char *KDBSelectEventsStmtText;
extern const char *KDBInsertGeneralStatsStmtText;
extern const char *KDBInsertNodeStatsStmtText;
extern const char *KDBInsertGenericMetricsStmtText;
extern const char *KDBInsertNodeStatsGenericResourcesStmtText;
extern const char *KDBGeneralStatBaseSelect;
extern const char *KDBGenericMetricsBaseSelect;
extern const char *KDBNodeStatBaseSelect;
extern const char *KDBNodeStatsGenericResourcesBaseSelect;
extern const char *KDBJobsBaseDelete;
extern const char *KDBRsvsBaseDelete;
extern const char *KDBTriggersBaseDelete;
extern const char *KDBVCsBaseDelete;
extern const char *KDBRequestsBaseDelete;
extern const char *KDBNodesBaseDelete;

// The text a named statement is prepared from at this moment: a fixed text, a composed select
// (empty before KDBModuleInitialize), or the calling thread's delete text of the table.
const char *KDBStmtText(KDBStmtEnum Which);

// The calling thread's delete text of a snapshot table (kdbsDeleteJobs ... kdbsDeleteNodes),
// which the delete getter prepares; null for any other statement. Each thread has its own, so
// deletes on several threads never see each other's text.
std::string *KDBDeleteStmtBuffer(KDBStmtEnum Which);

// -- module and handle

// Composes the select texts and registers the thread-handle set-up behind KSysInitDB. Called
// once by main before any other thread exists (tests may call it again). Always SUCCESS.
int KDBModuleInitialize();

// Makes the empty handle DB ready for Type (no connection yet). FAILURE, handle unchanged and
// KWM_THREAD_DB_INIT logged, when it already has a back-end record; FAILURE for an unknown
// type. kdbNONE succeeds without allocating.
int KDBInitialize(kdb_t *DB, KDBTypeEnum Type);

// Connects the back-end. kdbNONE succeeds; FAILURE with the reason in EMsg otherwise.
int KDBConnect(kdb_t *DB, char *EMsg);

// Commits an open transaction, releases the back-end and empties the handle (type kdbNONE,
// flags cleared) for reuse; the record itself stays. A null handle or kdbNONE succeeds.
int KDBFree(kdb_t *DB);

// KDBFree(*DBP); SUCCESS for a null DBP. The release function of the per-thread handle table.
int KDBFreeDPtr(kdb_t **DBP);

// The real KSysInitDB: with USEDATABASE set, initialises DB with KSched.ReqKDBType, enters it
// in the per-thread handle table under the calling thread and connects it. On a failed
// connect the handle becomes kdbNONE, the reason is logged and "ERROR:  could not connect to
// DB - check kuvo.log" goes to the scheduler's messages; FAILURE then (a strict start-up
// decides in main whether to stop). Any thread.
int KDBInitThreadHandle(kdb_t *DB);

// Takes DB out of the per-thread handle table when it is the calling thread's entry, then
// frees it (KDBFree). What a thread does with its handle when it ends. SUCCESS for null DB.
int KDBReleaseThreadHandle(kdb_t *DB);

// -- named statements: fill Stmt with the handle's statement Which, preparing it as the
// back-end needs. With kdbNONE the delete getters succeed without touching Stmt; every other
// getter fails.

int KDBGetNamedStmt(kdb_t *DB, KDBStmtEnum Which, kstmt_t *Stmt, char *EMsg);

int KDBInsertCPStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBQueryCPStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBPurgeCPStmt(kdb_t *DB, kstmt_t *Stmt);
int KDBDeleteCPStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBIJobQueryStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBInsertEventStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBSelectEventsMsgsStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBInsertGeneralStatsStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBInsertNodeStatsStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBSelectGeneralStatsStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBSelectGeneralStatsRangeStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBSelectGenericMetricsStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBSelectGenericMetricsRangeStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBSelectNodeStatsStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBSelectNodeStatsRangeStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBSelectNodeStatsGenericResourcesStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBSelectNodeStatsGenericResourcesRangeStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBInsertJobStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBInsertRequestStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBInsertNodeStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBInsertRsvStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBInsertTriggerStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBInsertVCStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBDeleteJobsStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBDeleteRequestsStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBDeleteNodesStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBDeleteRsvsStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBDeleteTriggersStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);
int KDBDeleteVCsStmt(kdb_t *DB, kstmt_t *Stmt, char *EMsg);

// -- allocated statements: the statement keeps a pointer to StmtText, which must stay in
// place until KDBFreeStmt.

int KDBAllocPrepStmt(kdb_t *DB, kstmt_t *Stmt, const char *StmtText, char *EMsg);
int KDBAllocDirectStmt(kdb_t *DB, kstmt_t *Stmt, const char *StmtText, char *EMsg);

// -- binding (numbers from 1). Text Size is the buffer size; 0 = a terminated string.
// IsArray TRUE binds element rows of an array (one row per execution is used).

int KDBBindParamInteger(kstmt_t *Stmt, int Param, int *IntP, kbool_t IsArray);
int KDBBindParamInt64(kstmt_t *Stmt, int Param, int64_t *IntP);
int KDBBindParamDouble(kstmt_t *Stmt, int Param, double *DoubleP, kbool_t IsArray);
int KDBBindParamText(kstmt_t *Stmt, int Param, const char *Text, int Size);
int KDBBindColInteger(kstmt_t *Stmt, int Col, int *IntP);
int KDBBindColInt64(kstmt_t *Stmt, int Col, int64_t *IntP);
int KDBBindColDouble(kstmt_t *Stmt, int Col, double *DoubleP);
// Text copied with at most Size bytes including the terminator; SQL null reads as "".
int KDBBindColText(kstmt_t *Stmt, int Col, char *Buffer, int Size);
// The whole value, however long, byte for byte. N.B. on ODBC such a column must come after
// every column bound with the other binders.
int KDBBindColString(kstmt_t *Stmt, int Col, std::string *Out);

// -- execution

// Executes. *SC (may be null) becomes kscRemoteFailure when the database server is lost
// (ODBC); the SQLite3 back-end leaves it as it was.
int KDBExecStmt(kstmt_t *Stmt, KStatusCodeEnum *SC);
// KDB_FETCH_ROW, KDB_FETCH_DONE or KDB_FETCH_ERROR.
int KDBFetch(kstmt_t *Stmt);
// Makes an executed statement ready to run again (closes an open result set).
int KDBResetStmt(kstmt_t *Stmt);
// Allocated statements only: releases the back-end statement and clears StmtUnion.
int KDBFreeStmt(kstmt_t *Stmt);
int KDBNumResultCols(kstmt_t *Stmt, int *Out);
int KDBNumChangedRows(kstmt_t *Stmt, int *Out);
// ExtraMsg followed by the back-end's message for the statement's last error into EMsg.
// FAILURE, EMsg untouched, when there is no error to report.
int KDBStmtError(kstmt_t *Stmt, const char *ExtraMsg, char *EMsg);
// Appends "?" and NumQs - 1 times ",?" to Text; nothing for NumQs <= 0. Always SUCCESS.
int KDBAppendQMarks(std::string &Text, int NumQs);
// The largest value of Field in Table into *Out (0 for an empty table). FAILURE, *Out as
// the steps leave it, when the query fails. Table and Field are names chosen by the server,
// never outside input: they must be plain identifiers (letters, digits, '_').
int KDBGetLastID(kdb_t *DB, const char *Table, const char *Field, long *Out, char *EMsg);

// -- transactions and retries

int KDBBeginTransaction(kdb_t *DB, char *EMsg);
kbool_t KDBInTransaction(kdb_t *DB);
// Commits. FAILURE without a change when no transaction is open.
int KDBEndTransaction(kdb_t *DB, char *EMsg, KStatusCodeEnum *SC);

// TRUE when an operation that failed with SC is to be run again after reconnecting: only for
// kscRemoteFailure, never during shutdown, at most three times per scheduling iteration over
// all threads (KSched.DBIterationRetries, changed atomically). Any thread.
kbool_t KDBShouldRetry(KStatusCodeEnum SC);

// -- settings

// Milliseconds an SQLite3 connection waits on a lock held by another connection before the
// statement fails; set before connecting. Default KDB_DEFAULT_BUSY_MS.
#define KDB_DEFAULT_BUSY_MS 10000
extern int KDBSQLite3BusyMS;

// The scheduler messages that database threads leave for the main thread, which owns the
// scheduler's message list: Clear, every kmbtDB message is to be removed; DBText, a text to
// add as a kmbtDB message unless one is there ("" = none); Other, texts to add as they are.
struct kdbschedmsg_t {
  bool Clear = false;
  std::string DBText;
  std::vector<std::string> Other;
};
// Moves what is pending into *Out (under this module's lock) and empties it. FALSE when
// nothing is pending. The main thread applies it (KSysApplyDBMessages). Any thread.
kbool_t KDBTakeSchedMessages(kdbschedmsg_t *Out);
// Connected TRUE: the database messages are to be cleared (a pending text is dropped);
// FALSE: Text is to be added as the kmbtDB message. Any thread.
void KDBPostSchedMessage(bool Connected, const char *Text);
// Text is to be added to the scheduler's messages. Any thread.
void KDBPostOtherMessage(const char *Text);

// Restores the defaults of this module's settings and drops pending messages (tests).
void KDBReset();
