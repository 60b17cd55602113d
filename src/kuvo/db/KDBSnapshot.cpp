// Object snapshot tables (include/KDBSnapshot.h).
#include "KDBSnapshot.h"
#include "KDocValue.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "KDB.h"
#include "KDBColumns.h"
#include "KJob.h"
#include "KLog.h"
#include "KSys.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Mirrors jobs, requests, nodes, reservations, triggers and virtual containers into SQL tables,
// and deletes them by constraint. A write passes from the retry loop through the writer of the
// type to __WriteAll, which runs one transaction with one savepoint per record; inside it the old
// row is deleted, a row buffer filled and the insert executed. The column order in __Tables ties
// the insert, the buffers and the fill functions together. The row buffers belong to the handle
// and are bound by address, so they must not move, and a handle serves one writer at a time.
#define KDB_SNAP_TEXT 1024         // bytes of a text column (1,023 characters)
#define KDB_SNAP_DESCRIPTION 4096  // bytes of Jobs.Description
#define KDB_SNAP_DEPENDENCIES 65536 // bytes of Jobs.Dependencies

#define KDB_SNAP_TRACE(...) KLOG(7, fSTRUCT, klTRACE3, __VA_ARGS__)

// -- tables

enum __SnapTableEnum { kdbstJobs = 0, kdbstRequests, kdbstNodes, kdbstRsvs, kdbstTriggers, kdbstVCs, kdbstLAST };

// One snapshot table: its column kinds ('T' text, 'I' 64-bit integer, 'D' double) in insert
// order, its named statements, the words of its log lines and the flag of its binding.
struct __SnapTable {
  // Character C, counted from 0, gives the kind of parameter C + 1 of the insert; the length is
  // also the number of values bound.
  const char *Kinds;
  KDBStmtEnum Insert;
  KDBStmtEnum Delete;
  const char *Base;   // base delete text
  const char *Noun;   // "job": one object in the log lines
  const char *Plural; // "jobs"
  bool kdb_t::*Bound;
};

// Entries stand in the order of __SnapTableEnum, which indexes them. A new column must be added to
// Kinds, the insert statement and the fill function alike: VCs has nine letters, and __FillVC
// fills columns 1 to 9.
static const __SnapTable __Tables[kdbstLAST] = {
    {"TTTTTTTTTTTTTTIIIITIIIIIIIIIIIIITTTTTITTTTTTDTTTIITTTTTTTTTIITTDD", kdbsInsertJob,
     kdbsDeleteJobs, "DELETE FROM Jobs", "job", "jobs", &kdb_t::WriteJobsInitialized},
    {"TITTITTTTTTTIIIIIIIITTTTTTTT", kdbsInsertRequest, kdbsDeleteRequests,
     "DELETE FROM Requests", "request", "requests", &kdb_t::WriteRequestsInitialized},
    {"TTTIIIITTTTTDDITTITIITIDDIIIITTTTTTTTITTTITITIIIIITTIDDIIIIITT", kdbsInsertNode,
     kdbsDeleteNodes, "DELETE FROM Nodes", "node", "nodes", &kdb_t::WriteNodesInitialized},
    {"TTTTTTITIITTDIIITITTTTTITTTTTTTTTTTTTTTTTTIDDDDTTTTT", kdbsInsertRsv, kdbsDeleteRsvs,
     "DELETE FROM Reservations", "reservation", "reservations", &kdb_t::WriteRsvInitialized},
    {"TTTTITITITTITIIITTTTTTTIITTTTIT", kdbsInsertTrigger, kdbsDeleteTriggers,
     "DELETE FROM Triggers", "trigger", "triggers", &kdb_t::WriteTriggerInitialized},
    {"TTTTTTTTT", kdbsInsertVC, kdbsDeleteVCs, "DELETE FROM VCs", "VC", "VC's",
     &kdb_t::WriteVCInitialized},
};

// One column's storage; the statement is bound to the address of the member of its kind.
struct __SnapValue {
  int64_t I = 0;
  double D = 0.0;
  std::vector<char> T; // sized once; never moves after binding
};

// The value buffers of one handle, one row per table.
struct kdbsnapbuf_t {
  std::vector<__SnapValue> Row[kdbstLAST];
};

// Col counts from 0 here, one less than in the fill functions: 38 is their column 39,
// Dependencies, and 45 their column 46, Description.
static size_t __TextSize(int Table, int Col)
{
  if (Table == kdbstJobs && Col == 38)
    return KDB_SNAP_DEPENDENCIES;
  if (Table == kdbstJobs && Col == 45)
    return KDB_SNAP_DESCRIPTION;
  return KDB_SNAP_TEXT;
}

// Built at the first use and sized for every table at once, before anything is bound; a later
// resize would move the storage away from the addresses the inserts hold.
static kdbsnapbuf_t *__Buffers(kdb_t *DB)
{
  if (DB->SnapBuf == nullptr) {
    kdbsnapbuf_t *B = new kdbsnapbuf_t;
    for (int T = 0; T < kdbstLAST; T++) {
      size_t N = strlen(__Tables[T].Kinds);
      B->Row[T].resize(N);
      for (size_t C = 0; C < N; C++)
        if (__Tables[T].Kinds[C] == 'T')
          B->Row[T][C].T.assign(__TextSize(T, static_cast<int>(C)), '\0');
    }
    DB->SnapBuf = B;
  }
  return DB->SnapBuf;
}

// The inserts prepared on this handle point into the buffers, so none of them may be executed
// after this until it is bound again. A second call does nothing.
void KDBSnapshotFreeBuffers(kdb_t *DB)
{
  if (DB == nullptr)
    return;
  delete DB->SnapBuf;
  DB->SnapBuf = nullptr;
}

// -- filling a row (columns counted from 1, as the tables list them)

struct __Row {
  std::vector<__SnapValue> &V;
  // Cuts the text to the column's buffer: of 1,500 characters an ordinary column keeps 1,023 and
  // the null byte, and a null S gives an empty text. Col must be a 'T' column, as the vector of
  // other kinds is empty and has no place for the null byte.
  void Text(int Col, const char *S)
  {
    std::vector<char> &B = V[Col - 1].T;
    size_t N = (S == nullptr) ? 0 : strnlen(S, B.size() - 1);
    if (N > 0)
      memcpy(B.data(), S, N);
    B[N] = '\0';
  }
  void Text(int Col, const std::string &S) { Text(Col, S.c_str()); }
  // Int and Dbl must match the letter in Kinds. The insert is bound to one member only, so a
  // number put in the other would not reach the table and the previous record's value would be
  // written again.
  void Int(int Col, int64_t X) { V[Col - 1].I = X; }
  void Dbl(int Col, double X) { V[Col - 1].D = X; }
};

// Entry I of the null-ended name table T, or "" when I lies outside it.
static const char *__Name(const char *const *T, long I)
{
  const char *N = KDocTableName(T, I);
  return (N != nullptr) ? N : "";
}

// Index 0 counts as not set here and gives an empty text instead of the table's first name.
static const char *__NameIfSet(const char *const *T, long I) { return (I == 0) ? "" : __Name(T, I); }

// Only 1 counts as set; a 2 is stored as 0, just like 0 itself.
static int __Flag(unsigned char B) { return (B == 1) ? 1 : 0; }

static std::string __Join(const std::vector<std::string> &L)
{
  std::string Out;
  // The comma depends on the text so far, so leading empty entries vanish but later ones stay: "",
  // "a", "", "b" gives a,,b.
  for (const std::string &S : L) {
    if (!Out.empty())
      Out += ',';
    Out += S;
  }
  return Out;
}

// -- statements

// Runs a fixed direct statement (transaction control). SC receives a lost server.
static int __Direct(kdb_t *DB, const char *Text, KStatusCodeEnum *SC)
{
  kstmt_t S{};
  if (KDBAllocDirectStmt(DB, &S, Text, nullptr) == FAILURE) {
    // A failed allocation may still have handed over a statement record, as KSQLite3AllocStmt
    // does, and it is released here.
    if (S.StmtUnion != nullptr)
      KDBFreeStmt(&S);
    return FAILURE;
  }
  int RC = KDBExecStmt(&S, SC);
  KDBFreeStmt(&S);
  return RC;
}

// One condition of a delete: the column and the value compared with it.
struct __Term {
  // Both pointers are borrowed. The SQLite3 back-end binds the value by address, so it must
  // outlive the execution of the delete.
  const char *Column;
  const char *Value;
};

// Deletes the rows of Table matching every term (no term: every row). The values are bound,
// never pasted into the text.
static int __DeleteWhere(kdb_t *DB, int Table, const std::vector<__Term> &Terms, char *EMsg,
                         KStatusCodeEnum *SC)
{
  if (DB == nullptr)
    return KUEMsgFail(EMsg, "no database handle");
  if (DB->DBType == kdbNONE)
    return SUCCESS;
  const __SnapTable &T = __Tables[Table];
  // The named delete has one text buffer, rewritten on each call. It must be complete before
  // KDBGetNamedStmt, since the SQLite3 back-end compares it with the prepared text and prepares
  // again when the words differ.
  std::string *Text = KDBDeleteStmtBuffer(T.Delete);
  if (Text == nullptr)
    return KUEMsgFail(EMsg, "no delete statement");
  *Text = T.Base;
  if (!Terms.empty()) {
    *Text += " WHERE ";
    // Builds one placeholder per term: ID and SourceRMJobID give WHERE ID = ? AND SourceRMJobID =
    // ?, and the values are bound below in the same order, counted from 1.
    for (size_t I = 0; I < Terms.size(); I++) {
      *Text += (I == 0) ? "  " : " AND ";
      *Text += Terms[I].Column;
      *Text += " = ?";
    }
  }
  *Text += ";";
  kstmt_t S{};
  if (KDBGetNamedStmt(DB, T.Delete, &S, EMsg) == FAILURE)
    return FAILURE;
  for (size_t I = 0; I < Terms.size(); I++)
    KDBBindParamText(&S, static_cast<int>(I) + 1, Terms[I].Value, 0);
  if (KDBExecStmt(&S, SC) == FAILURE) {
    // The message is taken before the reset, while the statement is still in its failed state.
    KDBStmtError(&S, "delete failed: ", EMsg);
    KDBResetStmt(&S);
    return FAILURE;
  }
  KDBResetStmt(&S);
  return SUCCESS;
}

static int __DeleteOne(kdb_t *DB, int Table, const char *Column, const char *Value,
                       KStatusCodeEnum *SC)
{
  return __DeleteWhere(DB, Table, {{Column, Value}}, nullptr, SC);
}

// The terms of a constraint list. Column(AType) gives the column an attribute compares, or
// null for an attribute the table does not accept.
template <typename C, typename F>
static int __Terms(const karray_t *L, F Column, std::vector<__Term> &Out, char *EMsg)
{
  // No list means no term, and __DeleteWhere then empties the table; KDBClearTables relies on
  // this.
  if (L == nullptr)
    return SUCCESS;
  for (int I = 0; I < L->NumItems; I++) {
    const C *E = static_cast<const C *>(KUArrayListGetPtr(L, I));
    if (E == nullptr)
      continue;
    // A condition that cannot be expressed must fail the whole call: leaving it out would make the
    // delete match more rows than asked for.
    if (E->ACmp != kcmpEQ)
      return KUEMsgFail(EMsg, "constraint %d compares with other than equality", I);
    const char *Col = Column(E->AType);
    if (Col == nullptr)
      return KUEMsgFail(EMsg, "constraint %d names an attribute the table does not hold", I);
    // Only the first value is compared, and its pointer is kept without a copy, so the list must
    // live until the delete has run.
    Out.push_back({Col, E->AVal[0]});
  }
  return SUCCESS;
}

int KDBDeleteJobs(kdb_t *DB, const karray_t *Constraints, char *EMsg)
{
  std::vector<__Term> T;
  auto Col = [](KJobAttrEnum A) -> const char * {
    return (A == kjaJobID) ? "ID" : (A == kjaSRMJID) ? "SourceRMJobID" : nullptr;
  };
  if (__Terms<kjobconstraint_t>(Constraints, Col, T, EMsg) == FAILURE)
    return FAILURE;
  return __DeleteWhere(DB, kdbstJobs, T, EMsg, nullptr);
}

int KDBDeleteRequests(kdb_t *DB, const karray_t *Constraints, char *EMsg)
{
  std::vector<__Term> T;
  auto Col = [](KJobAttrEnum A) -> const char * {
    return (A == kjaJobID || A == kjaSRMJID) ? "JobID" : nullptr;
  };
  if (__Terms<kjobconstraint_t>(Constraints, Col, T, EMsg) == FAILURE)
    return FAILURE;
  return __DeleteWhere(DB, kdbstRequests, T, EMsg, nullptr);
}

int KDBDeleteNodes(kdb_t *DB, const karray_t *Constraints, char *EMsg)
{
  std::vector<__Term> T;
  auto Col = [](KNodeAttrEnum A) -> const char * { return (A == knaNodeID) ? "ID" : nullptr; };
  if (__Terms<knodeconstraint_t>(Constraints, Col, T, EMsg) == FAILURE)
    return FAILURE;
  return __DeleteWhere(DB, kdbstNodes, T, EMsg, nullptr);
}

int KDBDeleteRsvs(kdb_t *DB, const karray_t *Constraints, char *EMsg)
{
  std::vector<__Term> T;
  // The attribute is not looked at: each constraint, whatever it names, is compared with Name.
  auto Col = [](KRsvAttrEnum) -> const char * { return "Name"; };
  if (__Terms<krsvconstraint_t>(Constraints, Col, T, EMsg) == FAILURE)
    return FAILURE;
  return __DeleteWhere(DB, kdbstRsvs, T, EMsg, nullptr);
}

int KDBDeleteTriggers(kdb_t *DB, const karray_t *Constraints, char *EMsg)
{
  std::vector<__Term> T;
  auto Col = [](KTrigAttrEnum) -> const char * { return "TrigID"; };
  if (__Terms<ktrigconstraint_t>(Constraints, Col, T, EMsg) == FAILURE)
    return FAILURE;
  return __DeleteWhere(DB, kdbstTriggers, T, EMsg, nullptr);
}

int KDBDeleteVCs(kdb_t *DB, const karray_t *Constraints, char *EMsg)
{
  std::vector<__Term> T;
  auto Col = [](int) -> const char * { return "Name"; };
  if (__Terms<kvcconstraint_t>(Constraints, Col, T, EMsg) == FAILURE)
    return FAILURE;
  return __DeleteWhere(DB, kdbstVCs, T, EMsg, nullptr);
}

int KDBClearTables(kdb_t *DB, char *EMsg)
{
  // With a null list each call deletes all rows. The results are not combined: a failure does not
  // stop the tables after it and the return value stays SUCCESS, while EMsg may hold a reason.
  KDBDeleteJobs(DB, nullptr, EMsg);
  KDBDeleteRsvs(DB, nullptr, EMsg);
  KDBDeleteTriggers(DB, nullptr, EMsg);
  KDBDeleteVCs(DB, nullptr, EMsg);
  KDBDeleteRequests(DB, nullptr, EMsg);
  KDBDeleteNodes(DB, nullptr, EMsg);
  return SUCCESS;
}

// -- the insert of a table

// The insert of Table with every parameter bound to the handle's buffers (bound once per
// handle). FAILURE, logged, when the statement cannot be had.
static int __Insert(kdb_t *DB, int Table, kstmt_t *S)
{
  const __SnapTable &T = __Tables[Table];
  // Read before the statement is fetched; the flag is set only at the end, after the parameters
  // are bound, so a failed fetch leaves the binding to the next call.
  const bool Fresh = !(DB->*T.Bound);
  if (Fresh)
    KDB_SNAP_TRACE("prepping %s statement\n", T.Noun);
  if (KDBGetNamedStmt(DB, T.Insert, S, nullptr) == FAILURE) {
    KLOG(3, fSTRUCT, klERROR, "error prepping %s statement\n", T.Noun);
    return FAILURE;
  }
  // The statement is fetched on each call because S has to be filled in, but its bindings stay
  // with the named statement and are not repeated.
  if (!Fresh)
    return SUCCESS;
  std::vector<__SnapValue> &Row = __Buffers(DB)->Row[Table];
  for (size_t C = 0; C < Row.size(); C++) {
    int P = static_cast<int>(C) + 1;
    // Each parameter gets the address of the member for its kind. Later records only change the
    // contents there, and the next execution picks them up.
    switch (T.Kinds[C]) {
    case 'I': KDBBindParamInt64(S, P, &Row[C].I); break;
    case 'D': KDBBindParamDouble(S, P, &Row[C].D, FALSE); break;
    default: KDBBindParamText(S, P, Row[C].T.data(), 0); break;
    }
  }
  DB->*T.Bound = true;
  return SUCCESS;
}

static int __Exec(kstmt_t *S, int Table, KStatusCodeEnum *SC)
{
  int RC = KDBExecStmt(S, SC);
  KDBResetStmt(S);
  if (RC == FAILURE)
    KLOG(3, fSTRUCT, klERROR, "failure executing %s statement\n", __Tables[Table].Noun);
  return RC;
}

// -- one object's unit of work: a savepoint inside the batch's transaction

#define KDB_SNAP_SAVEPOINT "SAVEPOINT kuvo_snap"

struct __Batch {
  kdb_t *DB;
  KStatusCodeEnum *SC;
  bool Own = false; // the batch opened the transaction it runs in

  int Begin()
  {
    // Own stays false inside a caller's transaction, and End() then leaves the commit to that
    // caller.
    if (KDBInTransaction(DB) == FALSE) {
      if (KDBBeginTransaction(DB, nullptr) == FAILURE) {
        // A connection that cannot leave autocommit is gone.
        if (DB->DBType == kdbODBC)
          *SC = kscRemoteFailure;
        return FAILURE;
      }
      Own = true;
    }
    return SUCCESS;
  }
  int End()
  {
    if (Own && KDBEndTransaction(DB, nullptr, SC) == FAILURE)
      return FAILURE;
    return SUCCESS;
  }
  int Open() { return __Direct(DB, KDB_SNAP_SAVEPOINT, SC); }
  // Keeps the object's work (OK) or gives it back, then ends the savepoint.
  int Close(bool OK)
  {
    // ROLLBACK TO undoes the work but leaves the savepoint in place, so the release below is
    // needed in both cases. Both run with a null SC after a failure, so the status recorded by the
    // failed step is kept.
    if (!OK)
      __Direct(DB, "ROLLBACK TO SAVEPOINT kuvo_snap", nullptr);
    int RC = __Direct(DB, "RELEASE SAVEPOINT kuvo_snap", OK ? SC : nullptr);
    return OK ? RC : FAILURE;
  }
};

// Runs Write(record) for each record of the null-ended array inside one transaction, one
// savepoint per record; stops at the first failure or at shutdown.
template <typename R, typename F>
static int __WriteAll(kdb_t *DB, R **Recs, KStatusCodeEnum *SC, int Table, F Write)
{
  if (DB == nullptr || SC == nullptr)
    return FAILURE;
  KDB_SNAP_TRACE("writing %s to database\n", __Tables[Table].Plural);
  if (Recs == nullptr || Recs[0] == nullptr)
    return SUCCESS;
  kstmt_t Ins{};
  if (__Insert(DB, Table, &Ins) == FAILURE)
    return FAILURE;
  __Batch B{DB, SC};
  if (B.Begin() == FAILURE)
    return FAILURE;
  int RC = SUCCESS;
  for (int I = 0; I < KDB_SNAPSHOT_MAX_RECORDS && Recs[I] != nullptr; I++) {
    // Looked at between objects, so none is left half done. Those already written still go through
    // End(), and stopping here does not count as a failure.
    if (KSched.Shutdown == TRUE)
      break;
    if (B.Open() == FAILURE) {
      RC = FAILURE;
      break;
    }
    // The delete of the unit may have prepared the insert's handle statement again (ODBC),
    // so the insert is fetched for each object; its bindings stay.
    bool OK = Write(Recs[I], &Ins) == SUCCESS;
    // If records 0 and 1 succeed and 2 fails, 2 is rolled back, the loop ends, End() still commits
    // 0 and 1 when the batch owns the transaction, and FAILURE is returned.
    if (B.Close(OK) == FAILURE) {
      RC = FAILURE;
      break;
    }
  }
  if (B.End() == FAILURE)
    RC = FAILURE;
  return RC;
}

// -- jobs and requests

static void __FillRequest(__Row &W, const ktransreq_t *Q)
{
  // The row still holds the previous record, so each column must be set every time, even a
  // constant one such as column 5.
  W.Text(1, Q->JobID);
  W.Int(2, Q->Index);
  W.Text(3, Q->AllocNodeList);
  W.Text(4, Q->Partition);
  W.Int(5, 0);
  W.Text(6, __NameIfSet(KNAccessPolicy, Q->NodeAccessPolicy));
  W.Text(7, Q->PreferredFeatures);
  W.Text(8, Q->RequestedApp);
  W.Text(9, Q->RequestedArch);
  W.Text(10, Q->ReqOS);
  W.Text(11, Q->ReqNodeSet);
  W.Text(12, Q->Partition);
  W.Int(13, Q->MinNodeCount);
  W.Int(14, Q->MinTaskCount);
  W.Int(15, Q->TaskCount);
  W.Int(16, Q->TaskCountPerNode);
  W.Int(17, Q->DiskPerTask);
  W.Int(18, Q->MemPerTask);
  W.Int(19, Q->ProcsPerTask);
  W.Int(20, Q->SwapPerTask);
  W.Text(21, Q->NodeDisk);
  W.Text(22, Q->NodeFeatures);
  W.Text(23, Q->NodeMemory);
  W.Text(24, Q->NodeSwap);
  W.Text(25, Q->NodeProcs);
  W.Text(26, Q->GenericResources);
  W.Text(27, Q->ConfiguredGenericResources);
  W.Text(28, Q->CPUClock.HasValue() ? Q->CPUClock.ToString(true) : std::string());
}

int KDBWriteRequests(kdb_t *DB, ktransreq_t **Reqs, KStatusCodeEnum *SC)
{
  // Opens no transaction and deletes no old rows; KDBWriteJobs does the deletes and runs this call
  // inside the job's savepoint. A list without requests is a SUCCESS with nothing written.
  if (DB == nullptr || SC == nullptr)
    return FAILURE;
  KDB_SNAP_TRACE("writing %s to database\n", __Tables[kdbstRequests].Plural);
  if (Reqs == nullptr || Reqs[0] == nullptr)
    return SUCCESS;
  kstmt_t S{};
  if (__Insert(DB, kdbstRequests, &S) == FAILURE)
    return FAILURE;
  __Row W{__Buffers(DB)->Row[kdbstRequests]};
  for (int I = 0; I < KMAX_REQ_PER_JOB && Reqs[I] != nullptr; I++) {
    __FillRequest(W, Reqs[I]);
    KDB_SNAP_TRACE("writing request '%s' to database\n", Reqs[I]->JobID.c_str());
    if (__Exec(&S, kdbstRequests, SC) == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}

static std::string __Holds(const kbitmap_t *Hold)
{
  std::string Out;
  // Starts at 1, so entry 0 of KHoldType is never listed. Bits 1 and 3 give the names of entries 1
  // and 3 with a comma between them.
  for (unsigned int I = 1; KHoldType[I] != nullptr; I++) {
    if (bmisset(Hold, I) == FALSE)
      continue;
    if (!Out.empty())
      Out += ',';
    Out += KHoldType[I];
  }
  return Out;
}

static void __FillJob(__Row &W, const ktransjob_t *J)
{
  W.Text(1, J->Name);
  W.Text(2, J->SourceRMJobID);
  W.Text(3, J->DestinationRMJobID);
  W.Text(4, J->GridJobID);
  W.Text(5, J->AName);
  W.Text(6, J->User);
  W.Text(7, J->Account);
  W.Text(8, J->Class);
  W.Text(9, J->QOS);
  W.Text(10, J->Group);
  W.Text(11, J->JobGroup);
  W.Text(12, __Name(KJobState, J->State));
  W.Text(13, __Name(KJobState, J->ExpectedState));
  W.Text(14, __Name(KJobSubState, J->SubState));
  W.Int(15, J->UserPriority);
  W.Int(16, J->SystemPriority);
  W.Int(17, J->Priority);
  W.Int(18, J->RunPriority);
  W.Text(19, J->PerPartitionPriority);
  W.Int(20, J->SubmitTime);
  W.Int(21, J->QueueTime);
  W.Int(22, J->StartTime);
  W.Int(23, J->CompletionTime);
  W.Int(24, J->CompletionCode);
  W.Int(25, J->UsedWalltime);
  W.Int(26, J->RequestedMinWalltime);
  W.Int(27, J->RequestedMaxWalltime);
  W.Int(28, J->CPULimit);
  W.Int(29, J->SuspendTime);
  W.Int(30, J->HoldTime);
  W.Int(31, J->MaxProcessorCount);
  W.Int(32, J->RequestedNodes);
  // KPar is read only for 1 to KMAX_PAR; 0 and other values give an empty partition name.
  W.Text(33, (J->ActivePartition >= 1 && J->ActivePartition <= KMAX_PAR)
                 ? KPar[J->ActivePartition].Name
                 : "");
  W.Text(34, "");
  W.Text(35, J->DestinationRM);
  W.Text(36, J->SourceRM);
  W.Text(37, J->Flags);
  W.Int(38, J->MinPreemptTime);
  W.Text(39, J->Dependencies);
  W.Text(40, J->RequestedHostList);
  W.Text(41, J->ExcludedHostList);
  W.Text(42, J->MasterHost);
  W.Text(43, "");
  W.Text(44, __Holds(&J->Hold));
  W.Dbl(45, J->Cost);
  W.Text(46, J->Description);
  W.Text(47, J->Messages);
  W.Text(48, J->NotificationAddress);
  W.Int(49, J->StartCount);
  W.Int(50, J->BypassCount);
  W.Text(51, J->CommandFile);
  W.Text(52, J->Arguments);
  W.Text(53, __NameIfSet(KRMType, J->RMSubmitType));
  W.Text(54, J->StdIn);
  W.Text(55, J->StdOut);
  W.Text(56, J->StdErr);
  W.Text(57, J->RMOutput);
  W.Text(58, J->RMError);
  W.Text(59, J->InitialWorkingDirectory);
  W.Int(60, J->UMask);
  W.Int(61, J->RsvStartTime);
  W.Text(62, J->BlockReason);
  W.Text(63, J->BlockMsg);
  W.Dbl(64, J->PSDedicated);
  W.Dbl(65, J->PSUtilized);
}

int KDBWriteJobs(kdb_t *DB, ktransjob_t **Jobs, KStatusCodeEnum *SC)
{
  auto Write = [DB, SC](ktransjob_t *J, kstmt_t *Ins) -> int {
    // Rows may exist under SourceRMJobID as well as under the job's name, so with the flag set
    // both tables are cleared for it too. An empty identifier is left out, since it would match
    // rows whose column is empty.
    if (bmisset(&J->TFlags, ktransfDeleteExisting) && !J->SourceRMJobID.empty()) {
      const char *Id = J->SourceRMJobID.c_str();
      if (__DeleteOne(DB, kdbstJobs, "SourceRMJobID", Id, SC) == FAILURE ||
          __DeleteOne(DB, kdbstRequests, "JobID", Id, SC) == FAILURE)
        return FAILURE;
    }
    // Old rows go before the new ones are inserted, so writing the same job twice leaves one copy.
    // A failed delete ends the unit before anything is inserted.
    if (__DeleteOne(DB, kdbstJobs, "ID", J->Name.c_str(), SC) == FAILURE ||
        __DeleteOne(DB, kdbstRequests, "JobID", J->Name.c_str(), SC) == FAILURE)
      return FAILURE;
    // A cancelled job's record and a drop record (the job is gone) only delete.
    if (bmisset(&J->TFlags, ktransfWasCanceled) || bmisset(&J->TFlags, ktransfPurge))
      return SUCCESS;
    if (__Insert(DB, kdbstJobs, Ins) == FAILURE)
      return FAILURE;
    __Row W{__Buffers(DB)->Row[kdbstJobs]};
    __FillJob(W, J);
    KDB_SNAP_TRACE("writing job '%s' to database\n", J->Name.c_str());
    if (__Exec(Ins, kdbstJobs, SC) == FAILURE)
      return FAILURE;
    // One slot more than the maximum, all zeroed, so the list is null-ended even when a job has
    // KMAX_REQ_PER_JOB requirements.
    ktransreq_t *Reqs[KMAX_REQ_PER_JOB + 1] = {};
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Requirements[I].P != nullptr; I++)
      Reqs[I] = J->Requirements[I].P;
    // A job's rows are one unit: without its requirement rows it is not written at all.
    return KDBWriteRequests(DB, Reqs, SC);
  };
  return __WriteAll(DB, Jobs, SC, kdbstJobs, Write);
}

// -- nodes

static void __FillNode(__Row &W, const ktransnode_t *N)
{
  W.Text(1, N->Name);
  W.Text(2, __Name(KNodeState, N->State));
  W.Text(3, N->OperatingSystem);
  W.Int(4, N->ConfiguredProcessors);
  W.Int(5, N->AvailableProcessors);
  W.Int(6, N->ConfiguredMemory);
  W.Int(7, N->AvailableMemory);
  W.Text(8, N->Architecture);
  W.Text(9, N->AvailGRes);
  W.Text(10, N->ConfigGRes);
  W.Text(11, N->AvailClasses);
  W.Text(12, N->ConfigClasses);
  W.Dbl(13, N->ChargeRate);
  W.Dbl(14, N->DynamicPriority);
  W.Int(15, __Flag(N->EnableProfiling));
  W.Text(16, N->Features);
  W.Text(17, N->GMetric);
  W.Int(18, N->HopCount);
  W.Text(19, N->HypervisorType);
  W.Int(20, __Flag(N->IsDeleted));
  W.Int(21, __Flag(N->IsDynamic));
  W.Text(22, N->JobList);
  W.Int(23, N->LastUpdateTime);
  W.Dbl(24, N->LoadAvg);
  W.Dbl(25, N->MaxLoad);
  W.Int(26, N->MaxJob);
  W.Int(27, N->MaxJobPerUser);
  W.Int(28, N->MaxProc);
  W.Int(29, N->MaxProcPerUser);
  W.Text(30, N->OldMessages);
  W.Text(31, N->NetworkAddress);
  W.Text(32, N->NodeSubState);
  W.Text(33, N->Operations);
  W.Text(34, N->OSList);
  W.Text(35, N->Owner);
  W.Text(36, N->ResOvercommitFactor);
  W.Text(37, N->Partition);
  W.Int(38, __Flag(N->PowerIsEnabled));
  // Power policy and states go through __Name, so index 0 is stored under the table's first name,
  // unlike the access policy of a request.
  W.Text(39, __Name(KPowerPolicy, N->PowerPolicy));
  W.Text(40, __Name(KPowerState, N->PowerSelectState));
  W.Text(41, __Name(KPowerState, N->PowerState));
  W.Int(42, N->Priority);
  W.Text(43, N->PriorityFunction);
  W.Int(44, N->ProcessorSpeed);
  W.Text(45, N->ProvisioningData);
  W.Int(46, N->AvailableDisk);
  W.Int(47, N->AvailableSwap);
  W.Int(48, N->ConfiguredDisk);
  W.Int(49, N->ConfiguredSwap);
  W.Int(50, N->ReservationCount);
  W.Text(51, N->ReservationList);
  W.Text(52, N->ResourceManagerList);
  W.Int(53, N->Size);
  W.Dbl(54, N->Speed);
  W.Dbl(55, N->SpeedWeight);
  W.Int(56, N->TotalNodeActiveTime);
  W.Int(57, N->LastModifyTime);
  W.Int(58, N->TotalTimeTracked);
  W.Int(59, N->TotalNodeUpTime);
  W.Int(60, N->TaskCount);
  W.Text(61, N->VMOSList);
  W.Text(62, ""); // the node record carries no processor-clock request
}

// Deletes the object's row and inserts the filled row again.
template <typename R, typename FillF>
static int __Replace(kdb_t *DB, int Table, const char *KeyCol, const char *Key, const char *LogName,
                     const R *Rec, FillF Fill, kstmt_t *Ins, KStatusCodeEnum *SC, bool Insert)
{
  // The delete comes first so that a record written again replaces its row instead of adding one.
  // With Insert false it is all that happens, as for a container's delete request.
  if (__DeleteOne(DB, Table, KeyCol, Key, SC) == FAILURE)
    return FAILURE;
  if (!Insert)
    return SUCCESS;
  if (__Insert(DB, Table, Ins) == FAILURE)
    return FAILURE;
  __Row W{__Buffers(DB)->Row[Table]};
  // Fill overwrites the shared row that the insert is bound to, so it must come before the
  // execution.
  Fill(W, Rec);
  KDB_SNAP_TRACE("writing %s '%s' to database\n", __Tables[Table].Noun, LogName);
  return __Exec(Ins, Table, SC);
}

int KDBWriteNodes(kdb_t *DB, ktransnode_t **Nodes, KStatusCodeEnum *SC)
{
  auto Write = [DB, SC](ktransnode_t *N, kstmt_t *Ins) -> int {
    return __Replace(DB, kdbstNodes, "ID", N->Name, N->Name, N, __FillNode, Ins, SC, true);
  };
  return __WriteAll(DB, Nodes, SC, kdbstNodes, Write);
}

// -- reservations

static void __FillRsv(__Row &W, const ktransrsv_t *R)
{
  W.Text(1, R->Name);
  // Both lists, ACL and CL, become one comma-separated text and are cut like other text columns
  // when longer than 1,023 characters.
  W.Text(2, __Join(R->ACL));
  W.Text(3, R->AAccount);
  W.Text(4, R->AGroup);
  W.Text(5, R->AUser);
  W.Text(6, R->AQOS);
  W.Int(7, R->AllocNodeCount);
  W.Text(8, R->AllocNodeList);
  W.Int(9, R->AllocProcCount);
  W.Int(10, R->AllocTaskCount);
  W.Text(11, __Join(R->CL));
  W.Text(12, R->Comment);
  W.Dbl(13, R->Cost);
  W.Int(14, R->CTime);
  W.Int(15, R->Duration);
  W.Int(16, R->EndTime);
  W.Text(17, R->ExcludeRsv);
  W.Int(18, R->ExpireTime);
  W.Text(19, R->Flags);
  W.Text(20, R->GlobalID);
  W.Text(21, R->HostExp);
  W.Text(22, R->History);
  W.Text(23, R->Label);
  W.Int(24, R->LastChargeTime);
  W.Text(25, R->LogLevel);
  W.Text(26, R->Messages);
  W.Text(27, R->Owner);
  W.Text(28, R->Partition);
  W.Text(29, R->Profile);
  W.Text(30, R->ReqArch);
  W.Text(31, R->ReqFeatureList);
  W.Text(32, R->ReqMemory);
  W.Text(33, R->ReqNodeCount);
  W.Text(34, R->ReqNodeList);
  W.Text(35, R->ReqOS);
  W.Text(36, R->ReqTaskCount);
  W.Text(37, R->ReqTPN);
  W.Text(38, R->Resources);
  W.Text(39, R->RsvAccessList);
  W.Text(40, R->RsvGroup);
  W.Text(41, R->RsvParent);
  W.Text(42, R->SID);
  W.Int(43, R->StartTime);
  W.Dbl(44, static_cast<double>(R->StatCBPS));
  W.Dbl(45, static_cast<double>(R->StatCRPS));
  W.Dbl(46, static_cast<double>(R->StatTBPS));
  W.Dbl(47, static_cast<double>(R->StatTRPS));
  W.Text(48, R->SubType);
  W.Text(49, R->Trigger);
  W.Text(50, R->Type);
  W.Text(51, R->Variables);
  W.Text(52, R->VMList);
}

int KDBWriteRsv(kdb_t *DB, ktransrsv_t **Rsvs, KStatusCodeEnum *SC)
{
  auto Write = [DB, SC](ktransrsv_t *R, kstmt_t *Ins) -> int {
    const char *N = R->Name.c_str();
    return __Replace(DB, kdbstRsvs, "Name", N, N, R, __FillRsv, Ins, SC, true);
  };
  return __WriteAll(DB, Rsvs, SC, kdbstRsvs, Write);
}

// -- triggers

static void __FillTrigger(__Row &W, const ktranstrig_t *T)
{
  W.Text(1, T->TrigID);
  W.Text(2, T->Name);
  W.Text(3, T->ActionData);
  W.Text(4, T->ActionType);
  W.Int(5, T->BlockTime);
  W.Text(6, T->Description);
  W.Int(7, __Flag(T->Disabled));
  W.Text(8, T->EBuf);
  W.Int(9, T->EventTime);
  W.Text(10, T->EventType);
  W.Text(11, T->FailOffset);
  W.Int(12, __Flag(T->FailureDetected));
  W.Text(13, T->Flags);
  W.Int(14, __Flag(T->IsComplete));
  W.Int(15, __Flag(T->IsInterval));
  W.Int(16, T->LaunchTime);
  W.Text(17, T->Message);
  W.Text(18, T->MultiFire);
  W.Text(19, T->ObjectID);
  W.Text(20, T->ObjectType);
  W.Text(21, T->OBuf);
  W.Text(22, T->Offset);
  W.Text(23, T->Period);
  W.Int(24, T->PID);
  W.Int(25, T->RearmTime);
  W.Text(26, T->Requires);
  W.Text(27, T->Sets);
  W.Text(28, T->State);
  W.Text(29, T->Threshold);
  W.Int(30, T->Timeout);
  W.Text(31, T->Unsets);
}

int KDBWriteTrigger(kdb_t *DB, ktranstrig_t **Trigs, KStatusCodeEnum *SC)
{
  auto Write = [DB, SC](ktranstrig_t *T, kstmt_t *Ins) -> int {
    // A trigger may have no name, so the log falls back to TrigID; the key is TrigID in both
    // cases.
    const char *Log = T->Name.empty() ? T->TrigID.c_str() : T->Name.c_str();
    return __Replace(DB, kdbstTriggers, "TrigID", T->TrigID.c_str(), Log, T, __FillTrigger, Ins,
                     SC, true);
  };
  return __WriteAll(DB, Trigs, SC, kdbstTriggers, Write);
}

// -- virtual containers

static void __FillVC(__Row &W, const ktransvc_t *V)
{
  W.Text(1, V->Name);
  W.Text(2, V->Description);
  W.Text(3, V->Jobs);
  W.Text(4, V->Nodes);
  W.Text(5, V->VMs);
  W.Text(6, V->Rsvs);
  W.Text(7, V->VCs);
  W.Text(8, V->Variables);
  W.Text(9, V->Flags);
}

int KDBWriteVC(kdb_t *DB, ktransvc_t **VCs, KStatusCodeEnum *SC)
{
  auto Write = [DB, SC](ktransvc_t *V, kstmt_t *Ins) -> int {
    const char *N = V->Name.c_str();
    // A delete request stops after the delete; of its data only the name is used.
    return __Replace(DB, kdbstVCs, "Name", N, N, V, __FillVC, Ins, SC, V->IsDeleteRequest != TRUE);
  };
  return __WriteAll(DB, VCs, SC, kdbstVCs, Write);
}

// -- the cache thread's entry

static int __WriteType(kdb_t *DB, void **Records, KXMLOTypeEnum OType, KStatusCodeEnum *SC)
{
  // OType must name the real type of the records, since the cast is not checked. A type without a
  // writer here counts as SUCCESS.
  switch (OType) {
  case kxoJob: return KDBWriteJobs(DB, reinterpret_cast<ktransjob_t **>(Records), SC);
  case kxoNode: return KDBWriteNodes(DB, reinterpret_cast<ktransnode_t **>(Records), SC);
  case kxoRsv: return KDBWriteRsv(DB, reinterpret_cast<ktransrsv_t **>(Records), SC);
  case kxoTrig: return KDBWriteTrigger(DB, reinterpret_cast<ktranstrig_t **>(Records), SC);
  case kxoxVC: return KDBWriteVC(DB, reinterpret_cast<ktransvc_t **>(Records), SC);
  default: return SUCCESS;
  }
}

int KDBWriteObjectsWithRetry(kdb_t *DB, void **Records, KXMLOTypeEnum OType)
{
  if (DB == nullptr || Records == nullptr)
    return FAILURE;
  // Each type has a bit in RealTimeDBObjects; a type not selected is skipped and reported as
  // SUCCESS.
  if (bmisset(&KSched.RealTimeDBObjects, OType) == FALSE)
    return SUCCESS;
  // There is no limit on the attempts: the loop runs until KDBShouldRetry rejects the status. A
  // record can be written again because its old rows are deleted first.
  for (;;) {
    KStatusCodeEnum SC = kscNoError;
    // The result is not used: SC alone decides on a retry, and a failure that is not retried ends
    // the loop with SUCCESS.
    __WriteType(DB, Records, OType, &SC);
    if (KDBShouldRetry(SC) == FALSE)
      break;
    KDB_SNAP_TRACE("could not write object to database - Retrying\n");
    KDBFree(DB);
    // The handle gets the requested type before KSysInitDB sets it up again, so the retry goes to
    // the kind of database chosen in KSched.
    DB->DBType = static_cast<KDBTypeEnum>(KSched.ReqKDBType);
    KSysInitDB(DB);
  }
  return SUCCESS;
}
