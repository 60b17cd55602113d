// The statistics tables of the SQL store (include/KDBStats.h).
#include "KDBStats.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "KDB.h"
#include "KGMetric.h"
#include "KLog.h"
#include "KSNL.h"
#include "KStat.h"
#include "KStatProfile.h"
#include "KStatXML.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-global.h"

// This is also the size of the bound name buffers, so KUStrCpy is given it as the limit when an
// object name is copied into a row.
#define KDBST_NAME 1024   // bytes of an object name
#define KDBST_GNAME 64    // bytes of a metric or resource name
// The kind string, both value arrays and the two bind loops are sized or driven by this number, so
// a new column means changing it together with the string and the SQL text.
#define KDBST_GS_COLS 67  // columns of GeneralStats
#define KDBST_NS_COLS 24  // columns of NodeStats (the select reads the first 20)
// The first 20 columns hold numbers only. The node name is column 21 and the three CPU frequencies
// are columns 22 to 24, so a read record gets none of those from the database.
#define KDBST_NS_READ 20
// Compared exactly in __STInsertMetric, so a stored row with this value leaves the metric slot as
// it was.
#define KDBST_UNSET_METRIC 999999999.0 // a metric value that means "not reported"

// Column kinds of GeneralStats, by column number - 1: i integer (64-bit), d double, t text.
static const char __STGSKind[KDBST_GS_COLS + 1] =
    "itiiiiiiiiiiiiidddiiiiiiddddddddddddddddddiiidddiiddddiiidddddddddt";

// One GeneralStats row; index = column number.
struct kdbgsrow_t {
  // Both arrays span all the columns and slot 0 is unused, so a column number indexes either one
  // without conversion. The kind string decides which of the two holds a column's value: column 16
  // is 'd' and lives in D[16], while I[16] is ignored.
  int64_t I[KDBST_GS_COLS + 1];
  double D[KDBST_GS_COLS + 1];
  char Name[KDBST_NAME];
  // Buffer of text column 67, the one text column besides the name. __STFromKust leaves it empty
  // and __STToKust does not read it; it exists so that the column has something to bind to.
  char Other[8];
};

// One NodeStats row; index = column number.
struct kdbnsrow_t {
  int64_t I[KDBST_NS_COLS + 1];
  double D[KDBST_NS_COLS + 1];
  char Name[KDBST_NAME];
};
// Kinds of NodeStats by column number - 1, with the same letters as __STGSKind. The single 't' is
// column 21, the node name.
static const char __STNSKind[KDBST_NS_COLS + 1] = "iiiiiiiidiiidddiiiiitiii";

// Named metrics: consecutive non-empty names from slot 1 below the metric table's size.
static int __STNumMetrics()
{
  // The limit is exclusive and falls back to 32 when the scheduler sets none, which leaves slots 1
  // to 31. It is then cut to the table's own size so that the loop cannot read past Name.
  int Limit = (KSched.M[kxoxGMetric] > 0) ? KSched.M[kxoxGMetric] : 32;
  if (KGMetric.Name == nullptr)
    return 0;
  if (Limit > KGMetric.Size)
    Limit = KGMetric.Size;
  int N = 0;
  for (int I = 1; I < Limit; I++) {
    // The first gap ends the count, so names in slots 1, 2 and 4 give 2 and slot 4 is not written.
    // Callers can therefore walk 1 to N without testing the names again.
    if (KGMetric.Name[I] == nullptr || KGMetric.Name[I][0] == '\0')
      break;
    N++;
  }
  return N;
}

// Counts generic resource names by the same rule as __STNumMetrics, except that an unset limit
// means the whole table instead of 32.
static int __STNumGRes()
{
  int Limit = (KSched.M[kxoxGRes] > 0) ? KSched.M[kxoxGRes] : KGRes.Size;
  if (KGRes.Name == nullptr)
    return 0;
  if (Limit > KGRes.Size)
    Limit = KGRes.Size;
  int N = 0;
  for (int I = 1; I < Limit; I++) {
    if (KGRes.Name[I] == nullptr || KGRes.Name[I][0] == '\0')
      break;
    N++;
  }
  return N;
}

// Binds addresses, not values: R has to stay in place until the statement has been executed. The
// letter in __STGSKind picks the array, and a letter that disagreed with __STFromKust would send
// the untouched 0 of the other array.
static void __STBindGSParams(kstmt_t *S, kdbgsrow_t *R)
{
  for (int C = 1; C <= KDBST_GS_COLS; C++) {
    switch (__STGSKind[C - 1]) {
    case 'i': KDBBindParamInt64(S, C, &R->I[C]); break;
    case 'd': KDBBindParamDouble(S, C, &R->D[C], FALSE); break;
    default:
      KDBBindParamText(S, C, (C == 2) ? R->Name : R->Other, (C == 2) ? sizeof(R->Name)
                                                                     : sizeof(R->Other));
      break;
    }
  }
}

// The output side of __STBindGSParams, with the same column-to-slot mapping. Each fetch then
// overwrites R, so a caller must convert or copy a row before fetching the next one.
static void __STBindGSCols(kstmt_t *S, kdbgsrow_t *R)
{
  for (int C = 1; C <= KDBST_GS_COLS; C++) {
    switch (__STGSKind[C - 1]) {
    case 'i': KDBBindColInt64(S, C, &R->I[C]); break;
    case 'd': KDBBindColDouble(S, C, &R->D[C]); break;
    default:
      KDBBindColText(S, C, (C == 2) ? R->Name : R->Other, (C == 2) ? sizeof(R->Name)
                                                                   : sizeof(R->Other));
      break;
    }
  }
}

// The global partition's record that stands in for missing counts of S.
static const kust_t *__STReference(const kust_t *S)
{
  // The index is tested against both the configured interval count and the real capacity of the
  // global array before it is used. A record outside that range, such as one with index -1, gets
  // the global partition's running totals instead.
  const kust_t *G = &KPar[0].S;
  // The slot found here may itself be null, which is why __STFromKust tests the result before
  // using it.
  if (S->Index != -1 && S->Index >= 0 && S->Index < KStat.P.MaxIStatCount && G->IStat != nullptr &&
      S->Index < KStatPCapacity(reinterpret_cast<void *const *>(G->IStat)))
    return G->IStat[S->Index];
  return G;
}

// Turns a record into a GeneralStats row, filling in missing processor and node counts on the way.
// The record itself is not changed; the substitutes go only into the row.
static void __STFromKust(const kust_t *S, const char *OName, kdbgsrow_t *R)
{
  *R = kdbgsrow_t{};
  const kust_t *Ref = __STReference(S);
  int64_t TPC = S->TPC;
  if (TPC < 1) {
    // The reference is used only if it covers the same start time; otherwise its count would
    // belong to another interval.
    if (Ref != nullptr && Ref->TPC >= 1 && Ref->StartTime == S->StartTime) {
      TPC = Ref->TPC;
    } else {
      // With no usable reference the count is estimated as the processors present times the polls
      // in one interval. For 100 processors, a duration of 3600 and a poll interval of 60 this
      // gives 100 * 3600 / 60 = 6000. The floor of 1 keeps the divisor from being zero.
      long Poll = (KSched.MaxRMPollInterval > 1) ? KSched.MaxRMPollInterval : 1;
      TPC = static_cast<int64_t>(KPar[0].UpRes.Procs) * KStat.P.IStatDuration / Poll;
    }
  }
  int64_t TNC = S->TNC;
  // Nodes have no estimate like the one for processors: without a matching reference the count is
  // written as 0.
  if (TNC < 1)
    TNC = (Ref != nullptr && Ref->TNC >= 1 && Ref->StartTime == S->StartTime) ? Ref->TNC : 0;

  // The row was cleared first because callers pass one that is reused between calls. Columns not
  // assigned below, such as 7, 10, 11 and 15, therefore go out as 0 instead of a former record's
  // value.
  KUStrCpy(R->Name, (OName != nullptr) ? OName : "", sizeof(R->Name));
  R->I[1] = S->OType;
  R->I[3] = S->StartTime;
  R->I[4] = S->Duration;
  R->I[5] = S->IterationCount;
  R->I[6] = S->IStatCount;
  R->I[8] = S->JC;
  R->I[9] = S->SubmitJC;
  R->I[12] = S->ISubmitJC;
  R->I[13] = S->QOSSatJC;
  R->I[14] = S->TQueuedJC;
  R->D[16] = S->JobAcc;
  R->D[17] = S->TNL;
  R->D[18] = S->TNM;
  R->I[19] = TNC;
  R->I[20] = S->JAllocNC;
  R->I[21] = S->ActiveNC;
  R->I[22] = S->ActivePC;
  R->I[23] = TPC;
  R->D[25] = S->PSDedicated;
  R->D[26] = S->PSRun;
  R->D[27] = S->PSRequest;
  R->D[30] = S->SubmitPHRequest;
  R->D[31] = S->TQueuedPH;
  R->D[35] = S->PSUtilized;
  R->D[36] = S->DSAvail;
  R->D[38] = S->DSUtilized;
  R->D[39] = S->IDSUtilized;
  R->D[40] = S->MSAvail;
  R->D[41] = S->MSDedicated;
  R->D[42] = S->MSUtilized;
  R->I[44] = S->MaxBypass;
  R->I[45] = S->Bypass;
  R->D[46] = S->AvgXFactor;
  R->D[47] = S->MaxXFactor;
  R->D[48] = S->AvgQTime;
  R->I[49] = static_cast<int64_t>(S->MaxQTS);
  R->I[50] = static_cast<int64_t>(S->TotalQTS);
  R->D[51] = S->TotalRequestTime;
  R->D[52] = S->TotalRunTime;
  R->I[55] = S->StartJC;
  R->I[56] = S->StartQT;
  R->I[57] = S->StartPC;
  R->D[58] = S->StartXF;
  R->D[59] = S->NXFactor;
  R->D[60] = S->NJobAcc;
  R->D[61] = S->QOSCredits;
  R->D[66] = S->XFactor;
}

// Inverse of __STFromKust for the columns both of them handle. It does not set the record's index,
// interval array or metric array, which stay the caller's job. A processor or node count that was
// substituted on writing comes back as if it had been measured.
static void __STToKust(const kdbgsrow_t *R, kust_t *S)
{
  S->OType = static_cast<KXMLOTypeEnum>(R->I[1]);
  S->StartTime = R->I[3];
  S->Duration = R->I[4];
  // Integers travel as 64-bit values so that one bind call serves all integer columns; they are
  // narrowed again here to the width of each field.
  S->IterationCount = static_cast<int>(R->I[5]);
  S->IStatCount = static_cast<int>(R->I[6]);
  S->JC = static_cast<int>(R->I[8]);
  S->SubmitJC = static_cast<int>(R->I[9]);
  S->ISubmitJC = static_cast<int>(R->I[12]);
  S->QOSSatJC = static_cast<int>(R->I[13]);
  S->TQueuedJC = static_cast<int>(R->I[14]);
  S->JobAcc = R->D[16];
  S->TNL = R->D[17];
  S->TNM = R->D[18];
  S->TNC = static_cast<int>(R->I[19]);
  S->JAllocNC = static_cast<int>(R->I[20]);
  S->ActiveNC = static_cast<int>(R->I[21]);
  S->ActivePC = static_cast<int>(R->I[22]);
  S->TPC = static_cast<int>(R->I[23]);
  S->PSDedicated = R->D[25];
  S->PSRun = R->D[26];
  S->PSRequest = R->D[27];
  S->SubmitPHRequest = R->D[30];
  S->TQueuedPH = R->D[31];
  S->PSUtilized = R->D[35];
  S->DSAvail = R->D[36];
  S->DSUtilized = R->D[38];
  S->IDSUtilized = R->D[39];
  S->MSAvail = R->D[40];
  S->MSDedicated = R->D[41];
  S->MSUtilized = R->D[42];
  S->MaxBypass = static_cast<int>(R->I[44]);
  S->Bypass = static_cast<int>(R->I[45]);
  S->AvgXFactor = R->D[46];
  S->MaxXFactor = R->D[47];
  S->AvgQTime = R->D[48];
  S->MaxQTS = static_cast<unsigned long>(R->I[49]);
  S->TotalQTS = static_cast<unsigned long>(R->I[50]);
  S->TotalRequestTime = R->D[51];
  S->TotalRunTime = R->D[52];
  S->StartJC = static_cast<int>(R->I[55]);
  S->StartQT = R->I[56];
  S->StartPC = static_cast<int>(R->I[57]);
  S->StartXF = R->D[58];
  S->NXFactor = R->D[59];
  S->NJobAcc = R->D[60];
  S->QOSCredits = R->D[61];
  S->XFactor = R->D[66];
}

// Turns a node record into a NodeStats row. The object type has no column in this table, so a
// reader has to supply it.
static void __STFromKnust(const knust_t *S, const char *OName, kdbnsrow_t *R)
{
  *R = kdbnsrow_t{};
  R->I[1] = S->AProc;
  R->I[2] = S->MaxMem;
  R->I[3] = static_cast<int64_t>(S->StartTime);
  R->I[4] = static_cast<int64_t>(S->Queuetime);
  R->I[5] = S->IStatCount;
  R->I[6] = S->CProc;
  R->I[7] = S->UMem;
  R->I[8] = S->Duration;
  R->D[9] = S->XFactor;
  R->I[10] = S->DProc;
  R->I[11] = S->IterationCount;
  R->I[12] = S->MinMem;
  R->D[13] = S->MinCPULoad;
  R->D[14] = S->MaxCPULoad;
  R->D[15] = S->CPULoad;
  R->I[16] = S->Cat;
  R->I[17] = S->RCat;
  R->I[18] = S->NState;
  R->I[19] = S->StartJC;
  R->I[20] = S->FailureJC;
  KUStrCpy(R->Name, (OName != nullptr) ? OName : "", sizeof(R->Name));
  R->I[22] = S->CPUFreq;
  R->I[23] = S->CPUMaxFreq;
  R->I[24] = S->CPUMinFreq;
}

// Takes up the 20 columns that are read back. OType, the name and the CPU frequencies are not
// among them and keep what S already holds.
static void __STToKnust(const kdbnsrow_t *R, knust_t *S)
{
  S->AProc = static_cast<int>(R->I[1]);
  S->MaxMem = static_cast<int>(R->I[2]);
  S->StartTime = static_cast<unsigned long>(R->I[3]);
  S->Queuetime = static_cast<unsigned long>(R->I[4]);
  S->IStatCount = static_cast<int>(R->I[5]);
  S->CProc = static_cast<int>(R->I[6]);
  S->UMem = static_cast<int>(R->I[7]);
  S->Duration = R->I[8];
  S->XFactor = R->D[9];
  S->DProc = static_cast<int>(R->I[10]);
  S->IterationCount = static_cast<int>(R->I[11]);
  S->MinMem = static_cast<int>(R->I[12]);
  S->MinCPULoad = R->D[13];
  S->MaxCPULoad = R->D[14];
  S->CPULoad = R->D[15];
  S->Cat = static_cast<KNodeCatEnum>(R->I[16]);
  S->RCat = static_cast<KNodeCatEnum>(R->I[17]);
  S->NState = static_cast<KNodeStateEnum>(R->I[18]);
  S->StartJC = static_cast<int>(R->I[19]);
  S->FailureJC = static_cast<int>(R->I[20]);
}

// As for GeneralStats, the addresses in R are bound, so R must remain valid until the execute. All
// 24 columns are bound here, unlike in __STBindNSCols.
static void __STBindNSParams(kstmt_t *S, kdbnsrow_t *R)
{
  for (int C = 1; C <= KDBST_NS_COLS; C++) {
    switch (__STNSKind[C - 1]) {
    case 'i': KDBBindParamInt64(S, C, &R->I[C]); break;
    case 'd': KDBBindParamDouble(S, C, &R->D[C], FALSE); break;
    default: KDBBindParamText(S, C, R->Name, sizeof(R->Name)); break;
    }
  }
}

static void __STBindNSCols(kstmt_t *S, kdbnsrow_t *R)
{
  // Stops at column 20, before the name, so the two numeric kinds are the only ones that can occur
  // and no text case is needed. Raising KDBST_NS_READ past 20 would bind the name column as an
  // integer.
  for (int C = 1; C <= KDBST_NS_READ; C++) {
    if (__STNSKind[C - 1] == 'd')
      KDBBindColDouble(S, C, &R->D[C]);
    else
      KDBBindColInt64(S, C, &R->I[C]);
  }
}

// -- writes

int KDBWriteGenericMetricsArray(kdb_t *DB, const double *XLoad, KXMLOTypeEnum OType,
                                const char *OName, long Time, char *EMsg, KStatusCodeEnum *SC)
{
  // Cleared before the argument test, so a caller that passes a buffer finds text in it only from
  // this call.
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  // XLoad is indexed from 1 to the number of named metrics, so it needs at least that many slots
  // plus the unused slot 0.
  if (SC == nullptr || XLoad == nullptr || DB == nullptr)
    return KUEMsgFail(EMsg, "no status code, metric values or handle");
  int N = __STNumMetrics();
  if (N == 0)
    return SUCCESS;
  kstmt_t S{};
  // A failed preparation can still leave a statement behind, so it is freed if it exists before
  // the error is returned.
  if (KDBAllocDirectStmt(DB, &S, KDBInsertGenericMetricsStmtText, EMsg) == FAILURE) {
    if (S.StmtUnion != nullptr)
      KDBFreeStmt(&S);
    return FAILURE;
  }
  int OT = OType;
  char Name[KDBST_NAME], MName[KDBST_GNAME];
  int64_t T = Time;
  double Value = 0;
  KUStrCpy(Name, (OName != nullptr) ? OName : "", sizeof(Name));
  // The parameters are bound once, before the loop. Each pass only changes MName and Value, and
  // the next execute picks up the new contents from the same addresses.
  KDBBindParamInteger(&S, 1, &OT, FALSE);
  KDBBindParamText(&S, 2, Name, sizeof(Name));
  KDBBindParamText(&S, 3, MName, sizeof(MName));
  KDBBindParamInt64(&S, 4, &T);
  KDBBindParamDouble(&S, 5, &Value, FALSE);
  for (int I = 1; I <= N; I++) {
    if (XLoad[I] == 0.0) // a value that is not a number is written
      continue;
    KUStrCpy(MName, KGMetric.Name[I], sizeof(MName));
    Value = XLoad[I];
    // A row that cannot be written is logged and the loop goes on, so one bad metric does not keep
    // the remaining ones from being stored.
    if (KDBExecStmt(&S, SC) == FAILURE)
      KLOG(5, fSTAT, klTRACE1, "cannot write metric '%s' of '%s' to the database\n", MName,
           Name);
  }
  KDBFreeStmt(&S);
  return SUCCESS;
}

// Writes one row for each generic resource configured on the node. AGRes and DGRes hold sums over
// the iterations and are stored as averages, while the configured count in CGRes is stored as it
// is.
int KDBWriteNodeStatsGenericResourcesArray(kdb_t *DB, const char *OName, long Time,
                                           const ksnl_t *AGRes, const ksnl_t *CGRes,
                                           const ksnl_t *DGRes, int IterationCount, char *EMsg,
                                           KStatusCodeEnum *SC)
{
  if (SC == nullptr || DB == nullptr)
    return KUEMsgFail(EMsg, "no status code or handle");
  int N = __STNumGRes();
  if (N == 0)
    return SUCCESS;
  KLOG(5, fSTAT, klTRACE2, "prepping node generic resources statement\n");
  kstmt_t S{};
  if (KDBAllocDirectStmt(DB, &S, KDBInsertNodeStatsGenericResourcesStmtText, EMsg) == FAILURE) {
    KLOG(3, fSTAT, klERROR, "error prepping node generic resources statement\n");
    if (S.StmtUnion != nullptr)
      KDBFreeStmt(&S);
    return FAILURE;
  }
  char Node[KDBST_NAME], GName[KDBST_GNAME];
  int64_t T = Time;
  int Avail = 0, Conf = 0, Ded = 0;
  KUStrCpy(Node, (OName != nullptr) ? OName : "", sizeof(Node));
  KDBBindParamText(&S, 1, Node, sizeof(Node));
  KDBBindParamText(&S, 2, GName, sizeof(GName));
  KDBBindParamInt64(&S, 3, &T);
  KDBBindParamInteger(&S, 4, &Avail, FALSE);
  KDBBindParamInteger(&S, 5, &Conf, FALSE);
  KDBBindParamInteger(&S, 6, &Ded, FALSE);
  int RC = SUCCESS;
  for (int I = 1; I <= N; I++) {
    // A resource the node does not have configured gets no row, even if the other two lists hold a
    // count for it.
    Conf = KSNLGetIndexCount(CGRes, I);
    if (Conf <= 0)
      continue;
    KUStrCpy(GName, KGRes.Name[I], sizeof(GName));
    // No iteration was counted: the averages are 0, not a division by zero.
    Avail = (IterationCount > 0) ? KSNLGetIndexCount(AGRes, I) / IterationCount : 0;
    // Integer division drops the fraction: a sum of 25 over 10 iterations is stored as 2.
    Ded = (IterationCount > 0) ? KSNLGetIndexCount(DGRes, I) / IterationCount : 0;
    KLOG(5, fSTAT, klTRACE2, "writing generic resource '%s' for node '%s' to database\n", GName,
         Node);
    RC = KDBExecStmt(&S, SC);
    if (RC == FAILURE)
      KLOG(3, fSTAT, klERROR, "failure executing node generic resources statement\n");
  }
  KDBFreeStmt(&S);
  return RC;
}

int KDBWriteGeneralStats(kdb_t *DB, const kust_t *S, const char *OName, char *EMsg,
                         KStatusCodeEnum *SC)
{
  if (SC == nullptr || DB == nullptr || S == nullptr)
    return KUEMsgFail(EMsg, "no status code, handle or record");
  // Each thread has its own row, so concurrent writers do not mix their values, and the bound
  // addresses stay valid after the call returns.
  static thread_local kdbgsrow_t Row;
  __STFromKust(S, OName, &Row);
  KLOG(5, fSTAT, klTRACE2, "prepping general stats statement\n");
  kstmt_t Stmt{};
  if (KDBInsertGeneralStatsStmt(DB, &Stmt, EMsg) == FAILURE) {
    KLOG(3, fSTAT, klERROR, "error prepping general stats statement\n");
    return FAILURE;
  }
  __STBindGSParams(&Stmt, &Row);
  KLOG(5, fSTAT, klTRACE2, "writing general stats object '%s' to database\n", Row.Name);
  if (KDBExecStmt(&Stmt, SC) == FAILURE) {
    KDBStmtError(&Stmt, "", EMsg);
    KLOG(3, fSTAT, klERROR, "failure executing general stats statement\n");
    return FAILURE;
  }
  KDBResetStmt(&Stmt);
  // The metrics go to a table of their own, keyed by the same type, name and start time, which is
  // how KDBReadGenericMetrics finds them again. They are written after the main row, so a failure
  // here is returned with that row already executed.
  return KDBWriteGenericMetricsArray(DB, S->StatXLoad, S->OType, OName, S->StartTime, EMsg, SC);
}

int KDBWriteNodeStats(kdb_t *DB, const knust_t *S, const char *OName, char *EMsg,
                      KStatusCodeEnum *SC)
{
  if (SC == nullptr || DB == nullptr || S == nullptr)
    return KUEMsgFail(EMsg, "no status code, handle or record");
  static thread_local kdbnsrow_t Row;
  __STFromKnust(S, OName, &Row);
  KLOG(5, fSTAT, klTRACE2, "prepping node stats statement\n");
  kstmt_t Stmt{};
  if (KDBInsertNodeStatsStmt(DB, &Stmt, EMsg) == FAILURE) {
    KLOG(3, fSTAT, klERROR, "error prepping node stats statement\n");
    return FAILURE;
  }
  __STBindNSParams(&Stmt, &Row);
  KLOG(5, fSTAT, klTRACE2, "writing node stats for node '%s' to database\n", Row.Name);
  if (KDBExecStmt(&Stmt, SC) == FAILURE) {
    KDBStmtError(&Stmt, "", EMsg);
    KLOG(3, fSTAT, klERROR, "failure executing node stats statement\n");
    return FAILURE;
  }
  KDBResetStmt(&Stmt);
  // The node's main row, its metrics and its generic resources are written in this order, each
  // under the same name and start time. A failure ends the sequence at that step.
  if (KDBWriteGenericMetricsArray(DB, S->StatXLoad, S->OType, OName,
                                  static_cast<long>(S->StartTime), EMsg, SC) == FAILURE)
    return FAILURE;
  return KDBWriteNodeStatsGenericResourcesArray(DB, OName, static_cast<long>(S->StartTime),
                                                &S->AGRes, &S->CGRes, &S->DGRes,
                                                S->IterationCount, EMsg, SC);
}

// -- reads

static int __STCheckRange(long Length, long Start, long End, int *Count, char *EMsg)
{
  if (Length < 1)
    return KUEMsgFail(EMsg, "interval length %ld is below 1", Length);
  if (End < Start)
    return KUEMsgFail(EMsg, "end %ld is before start %ld", End, Start);
  // Both ends count, hence the + 1: start 0, end 7200 and length 3600 give intervals at 0, 3600
  // and 7200, so 3, while end 7199 gives 2. Start equal to end gives 1.
  long N = (End - Start) / Length + 1;
  // The cap is tested on the long value, before the cast to int and before anyone allocates an
  // array from the count.
  if (N > KDB_MAX_RANGE_INTERVALS)
    return KUEMsgFail(EMsg, "range of %ld intervals exceeds %d", N, KDB_MAX_RANGE_INTERVALS);
  *Count = static_cast<int>(N);
  return SUCCESS;
}

// Stores a metric value by name without adding the name: unknown names are skipped.
static void __STInsertMetric(double *XLoad, const char *Name, double Value)
{
  if (XLoad == nullptr || Value == KDBST_UNSET_METRIC)
    return;
  // kVerify asks for a lookup only. An index of 0 or below is treated as not found, and the upper
  // limit uses the same default of 32 as __STNumMetrics.
  int I = KGMetricGetIndexByName(Name, kVerify);
  int Limit = (KSched.M[kxoxGMetric] > 0) ? KSched.M[kxoxGMetric] : 32;
  if (I > 0 && I < Limit)
    XLoad[I] = Value;
}

// Fills the metric arrays of interval records that already exist. IStat is untyped because it may
// hold general or node records; OType tells KStatExtractXLoad which kind it is looking at.
int KDBReadGenericMetricsRange(kdb_t *DB, void **IStat, int Count, KXMLOTypeEnum OType,
                               const char *OName, long Length, long Start, long End, char *EMsg)
{
  int N = 0;
  if (DB == nullptr || IStat == nullptr || OName == nullptr)
    return KUEMsgFail(EMsg, "no handle, records or name");
  // N serves only to validate the range. The loop below is bounded by Count, the size of the
  // caller's array.
  if (__STCheckRange(Length, Start, End, &N, EMsg) == FAILURE)
    return FAILURE;
  kstmt_t S{};
  if (KDBSelectGenericMetricsRangeStmt(DB, &S, EMsg) == FAILURE)
    return FAILURE;
  int OT = OType;
  int64_t From = Start, To = End, Time = 0;
  char MName[KDBST_GNAME] = "";
  double Value = 0;
  KDBBindParamInteger(&S, 1, &OT, FALSE);
  KDBBindParamText(&S, 2, OName, 0);
  KDBBindParamInt64(&S, 3, &From);
  KDBBindParamInt64(&S, 4, &To);
  KDBBindColText(&S, 1, MName, sizeof(MName));
  KDBBindColDouble(&S, 2, &Value);
  KDBBindColInt64(&S, 3, &Time);
  if (KDBExecStmt(&S, nullptr) == FAILURE) {
    KDBStmtError(&S, "", EMsg);
    KDBResetStmt(&S);
    return FAILURE;
  }
  int F;
  while ((F = KDBFetch(&S)) == KDB_FETCH_ROW) {
    // Only rows exactly on the interval grid are used. With start 1000 and length 300, a row at
    // 1600 goes to interval 2, while one at 1700 leaves a remainder of 100 and is skipped.
    if ((Time - Start) % Length != 0)
      continue;
    long I = (Time - Start) / Length;
    // A row one whole length before Start passes the remainder test but gives index -1, so the
    // lower bound is needed as well as the upper one.
    if (I < 0 || I >= Count || IStat[I] == nullptr)
      continue;
    __STInsertMetric(KStatExtractXLoad(IStat[I], OType), MName, Value);
  }
  if (F == KDB_FETCH_ERROR)
    KDBStmtError(&S, "", EMsg);
  KDBResetStmt(&S);
  return SUCCESS;
}

// Fills the resource lists of node interval records that already exist, placing rows on the grid
// as KDBReadGenericMetricsRange does. Rows for empty slots of IStat are skipped.
int KDBReadNodeStatsGenericResourcesRange(kdb_t *DB, knust_t **IStat, int Count,
                                          const char *OName, long Length, long Start, long End,
                                          char *EMsg)
{
  int N = 0;
  if (DB == nullptr || IStat == nullptr || OName == nullptr)
    return KUEMsgFail(EMsg, "no handle, records or name");
  if (__STCheckRange(Length, Start, End, &N, EMsg) == FAILURE)
    return FAILURE;
  kstmt_t S{};
  if (KDBSelectNodeStatsGenericResourcesRangeStmt(DB, &S, EMsg) == FAILURE)
    return FAILURE;
  int64_t From = Start, To = End, Time = 0;
  int Conf = 0, Ded = 0, Avail = 0;
  char GName[KDBST_GNAME] = "";
  KDBBindParamText(&S, 1, OName, 0);
  KDBBindParamInt64(&S, 2, &From);
  KDBBindParamInt64(&S, 3, &To);
  // The column order, configured, dedicated, available, differs from the insert's available,
  // configured, dedicated, so the two sets of bindings must not be copied from one another.
  KDBBindColInteger(&S, 1, &Conf);
  KDBBindColInteger(&S, 2, &Ded);
  KDBBindColInteger(&S, 3, &Avail);
  KDBBindColText(&S, 4, GName, sizeof(GName));
  KDBBindColInt64(&S, 5, &Time);
  if (KDBExecStmt(&S, nullptr) == FAILURE) {
    KDBStmtError(&S, "", EMsg);
    KDBResetStmt(&S);
    return FAILURE;
  }
  int F;
  while ((F = KDBFetch(&S)) == KDB_FETCH_ROW) {
    if ((Time - Start) % Length != 0)
      continue;
    long I = (Time - Start) / Length;
    if (I < 0 || I >= Count || IStat[I] == nullptr)
      continue;
    // Looked up, never added: a report must not grow the resource table.
    int G = KUMAGetIndex(keGRes, GName, kVerify);
    if (G <= 0)
      continue;
    // The values are taken as stored. AGRes and DGRes of a record read this way thus hold averages
    // per iteration, not the sums a record has when it is written.
    IStat[I]->CGRes.SetCount(G, Conf);
    IStat[I]->DGRes.SetCount(G, Ded);
    IStat[I]->AGRes.SetCount(G, Avail);
  }
  int RC = SUCCESS;
  if (F == KDB_FETCH_ERROR) {
    KDBStmtError(&S, "", EMsg);
    RC = FAILURE;
  }
  KDBResetStmt(&S);
  return RC;
}

// Runs the bound range statement Stmt and makes S's interval array of Count records from its
// rows (Row is bound to the columns; ToRec converts one): a row fills the interval its time
// falls on (a later row of an interval replaces an earlier one), every other interval gets a
// fresh record, and each record gets its metric array. The statement is reset on every path.
template <typename RecT, typename RowT>
static int __STReadIntervals(kstmt_t *Stmt, RowT *Row, RecT *S, KStatObjectEnum Kind,
                             KXMLOTypeEnum OType, void (*ToRec)(const RowT *, RecT *), int Count,
                             long Length, long Start, char *EMsg)
{
  // The query runs and the new array is allocated before S is touched, so a failure in either step
  // leaves the old intervals of S in place.
  if (KDBExecStmt(Stmt, nullptr) == FAILURE) {
    KDBStmtError(Stmt, "", EMsg);
    KDBResetStmt(Stmt);
    return FAILURE;
  }
  RecT **IStat = nullptr;
  if (KStatPArrayNew(reinterpret_cast<void ***>(&IStat), Count) == FAILURE) {
    KDBResetStmt(Stmt);
    return KUEMsgFail(EMsg, "no memory for %d intervals", Count);
  }
  // From here on S owns the new array and the old one is gone, so pointers a caller held into the
  // former S->IStat are no longer valid.
  KStatPDestroy(&S->IStat, Kind, -1);
  S->IStat = IStat;
  S->IStatCount = Count;
  while (KDBFetch(Stmt) == KDB_FETCH_ROW) {
    // Column 3 is the start time in both tables, which lets one template serve both row types.
    int64_t T = Row->I[3];
    // The second test is needed because a negative difference can also have remainder 0: a row 300
    // before Start with length 300 would otherwise give index -1.
    if ((T - Start) % Length != 0 || T < Start)
      continue;
    long I = (T - Start) / Length;
    if (I >= Count)
      continue;
    RecT *R = new RecT;
    ToRec(Row, R);
    R->Index = static_cast<int>(I);
    R->IsProfile = TRUE;
    // NodeStats has no type column, so the type is set here. For a general record ToRec has
    // already taken it from column 1.
    if (Kind == ksoNode)
      R->OType = OType;
    // Frees the record of an earlier row for the same interval; for a slot still empty this is a
    // delete of null, which does nothing. It relies on the new array starting out with null slots.
    delete IStat[I];
    IStat[I] = R;
  }
  KDBResetStmt(Stmt);
  for (int I = 0; I < Count; I++) {
    if (IStat[I] == nullptr) {
      IStat[I] = new RecT;
      // A missing interval gets the start time it would have had: with start 1000 and length 300,
      // slot 2 starts at 1600. Readers can thus walk the array without null tests or holes in
      // time.
      KStatPInit(IStat[I], Kind, I, Start + I * Length);
      IStat[I]->OType = OType;
    }
    // This has to come before the metrics are read, because KDBReadGenericMetricsRange stores into
    // these arrays and does not create them.
    IStat[I]->InitXLoad();
  }
  return SUCCESS;
}

// Replaces the intervals of S with those stored for one object between Start and End. The record
// rows are read first, since they create the array the metrics are then put into. If the metric
// step fails, S already holds the new intervals.
int KDBReadGeneralStatsRange(kdb_t *DB, kust_t *S, KXMLOTypeEnum OType, const char *OName,
                             long Length, long Start, long End, char *EMsg)
{
  int Count = 0;
  if (DB == nullptr || S == nullptr || OName == nullptr)
    return KUEMsgFail(EMsg, "no handle, record or name");
  if (__STCheckRange(Length, Start, End, &Count, EMsg) == FAILURE)
    return FAILURE;
  kstmt_t Stmt{};
  if (KDBSelectGeneralStatsRangeStmt(DB, &Stmt, EMsg) == FAILURE)
    return FAILURE;
  int OT = OType;
  int64_t From = Start, To = End;
  KDBBindParamInteger(&Stmt, 1, &OT, FALSE);
  KDBBindParamText(&Stmt, 2, OName, 0);
  KDBBindParamInt64(&Stmt, 3, &From);
  KDBBindParamInt64(&Stmt, 4, &To);
  static thread_local kdbgsrow_t Row;
  __STBindGSCols(&Stmt, &Row);
  kust_t **IStat = nullptr;
  if (__STReadIntervals(&Stmt, &Row, S, ksoCred, OType, __STToKust, Count, Length, Start, EMsg) ==
      FAILURE)
    return FAILURE;
  // Taken from S only now, because __STReadIntervals has just replaced the array.
  IStat = S->IStat;
  if (KDBReadGenericMetricsRange(DB, reinterpret_cast<void **>(IStat), Count, OType, OName,
                                 Length, Start, End, EMsg) == FAILURE)
    return FAILURE;
  // Comes last, when the stored intervals and their metrics are in place.
  KStatAddLastFromMemory(OType, OName, S, End);
  return SUCCESS;
}

// Node counterpart of KDBReadGeneralStatsRange with one more step: after the metrics, the generic
// resources are read into the same interval records. The type is fixed to kxoNode, as the table
// holds nothing else.
int KDBReadNodeStatsRange(kdb_t *DB, knust_t *S, const char *OName, long Length, long Start,
                          long End, char *EMsg)
{
  int Count = 0;
  if (DB == nullptr || S == nullptr || OName == nullptr)
    return KUEMsgFail(EMsg, "no handle, record or name");
  if (__STCheckRange(Length, Start, End, &Count, EMsg) == FAILURE)
    return FAILURE;
  kstmt_t Stmt{};
  if (KDBSelectNodeStatsRangeStmt(DB, &Stmt, EMsg) == FAILURE)
    return FAILURE;
  int64_t From = Start, To = End;
  KDBBindParamText(&Stmt, 1, OName, 0);
  KDBBindParamInt64(&Stmt, 2, &From);
  KDBBindParamInt64(&Stmt, 3, &To);
  static thread_local kdbnsrow_t Row;
  __STBindNSCols(&Stmt, &Row);
  knust_t **IStat = nullptr;
  if (__STReadIntervals(&Stmt, &Row, S, ksoNode, kxoNode, __STToKnust, Count, Length, Start,
                        EMsg) == FAILURE)
    return FAILURE;
  IStat = S->IStat;
  if (KDBReadGenericMetricsRange(DB, reinterpret_cast<void **>(IStat), Count, kxoNode, OName,
                                 Length, Start, End, EMsg) == FAILURE)
    return FAILURE;
  if (KDBReadNodeStatsGenericResourcesRange(DB, IStat, Count, OName, Length, Start, End, EMsg) ==
      FAILURE)
    return FAILURE;
  KStatAddLastFromMemory(kxoNode, OName, S, End);
  return SUCCESS;
}

// Reads the metrics of one object at one time into XLoad. Slots without a stored row keep their
// former value, so a caller wanting a fresh result must clear the array first.
int KDBReadGenericMetrics(kdb_t *DB, double *XLoad, KXMLOTypeEnum OType, const char *OName,
                          long Time, char *EMsg)
{
  if (DB == nullptr || XLoad == nullptr || OName == nullptr)
    return KUEMsgFail(EMsg, "no handle, metric values or name");
  kstmt_t S{};
  if (KDBSelectGenericMetricsStmt(DB, &S, EMsg) == FAILURE)
    return FAILURE;
  int OT = OType;
  int64_t T = Time, RowTime = 0;
  char MName[KDBST_GNAME] = "";
  double Value = 0;
  KDBBindParamInteger(&S, 1, &OT, FALSE);
  KDBBindParamText(&S, 2, OName, 0);
  KDBBindParamInt64(&S, 3, &T);
  KDBBindColText(&S, 1, MName, sizeof(MName));
  KDBBindColDouble(&S, 2, &Value);
  // The time is bound because the select returns it; the query already fixes it, so the value is
  // not used.
  KDBBindColInt64(&S, 3, &RowTime);
  if (KDBExecStmt(&S, nullptr) == FAILURE) {
    KDBStmtError(&S, "", EMsg);
    KDBResetStmt(&S);
    return FAILURE;
  }
  int F;
  while ((F = KDBFetch(&S)) == KDB_FETCH_ROW)
    __STInsertMetric(XLoad, MName, Value);
  KDBResetStmt(&S);
  return (F == KDB_FETCH_ERROR) ? FAILURE : SUCCESS;
}

int KDBReadGeneralStats(kdb_t *DB, kust_t *S, KXMLOTypeEnum OType, const char *OName,
                        long Time, char *EMsg)
{
  if (DB == nullptr || S == nullptr || OName == nullptr)
    return KUEMsgFail(EMsg, "no handle, record or name");
  kstmt_t Stmt{};
  if (KDBSelectGeneralStatsStmt(DB, &Stmt, EMsg) == FAILURE)
    return FAILURE;
  int OT = OType;
  int64_t T = Time;
  KDBBindParamInteger(&Stmt, 1, &OT, FALSE);
  KDBBindParamText(&Stmt, 2, OName, 0);
  KDBBindParamInt64(&Stmt, 3, &T);
  static thread_local kdbgsrow_t Row;
  __STBindGSCols(&Stmt, &Row);
  // An empty result counts as a failure just as a failed execute does. S is not touched until a
  // row has been fetched, so it keeps its contents in both cases.
  if (KDBExecStmt(&Stmt, nullptr) == FAILURE || KDBFetch(&Stmt) != KDB_FETCH_ROW) {
    KDBStmtError(&Stmt, "", EMsg);
    KDBResetStmt(&Stmt);
    return KUEMsgFail(EMsg, "no statistics of '%s' at %ld", OName, Time);
  }
  KDBResetStmt(&Stmt);
  __STToKust(&Row, S);
  // Metrics are read only if the record has an array for them, and their outcome does not alter
  // the result: the main row is enough for SUCCESS.
  if (S->StatXLoad != nullptr)
    KDBReadGenericMetrics(DB, S->StatXLoad, OType, OName, Time, EMsg);
  return SUCCESS;
}

int KDBReadNodeStats(kdb_t *DB, knust_t *S, const char *OName, long Time, char *EMsg)
{
  if (DB == nullptr || S == nullptr || OName == nullptr)
    return KUEMsgFail(EMsg, "no handle, record or name");
  kstmt_t Stmt{};
  if (KDBSelectNodeStatsStmt(DB, &Stmt, EMsg) == FAILURE)
    return FAILURE;
  int64_t T = Time;
  KDBBindParamText(&Stmt, 1, OName, 0);
  KDBBindParamInt64(&Stmt, 2, &T);
  static thread_local kdbnsrow_t Row;
  __STBindNSCols(&Stmt, &Row);
  if (KDBExecStmt(&Stmt, nullptr) == FAILURE || KDBFetch(&Stmt) != KDB_FETCH_ROW) {
    KDBResetStmt(&Stmt);
    return KUEMsgFail(EMsg, "no statistics of node '%s' at %ld", OName, Time);
  }
  // The main statement is finished with before the resource and metric queries start. Its values
  // remain available in Row.
  KDBResetStmt(&Stmt);
  __STToKnust(&Row, S);

  // The interval's generic resources replace whatever counts the record held.
  S->CGRes = ksnl_t{};
  S->DGRes = ksnl_t{};
  S->AGRes = ksnl_t{};
  kstmt_t G{};
  // The resources are optional here: if this query cannot be prepared or executed, the three lists
  // stay empty and the node's record is still returned.
  if (KDBSelectNodeStatsGenericResourcesStmt(DB, &G, EMsg) == SUCCESS) {
    int Conf = 0, Ded = 0, Avail = 0;
    char GName[KDBST_GNAME] = "";
    int64_t RowTime = 0;
    KDBBindParamText(&G, 1, OName, 0);
    KDBBindParamInt64(&G, 2, &T);
    KDBBindColInteger(&G, 1, &Conf);
    KDBBindColInteger(&G, 2, &Ded);
    KDBBindColInteger(&G, 3, &Avail);
    KDBBindColText(&G, 4, GName, sizeof(GName));
    KDBBindColInt64(&G, 5, &RowTime);
    if (KDBExecStmt(&G, nullptr) == SUCCESS) {
      while (KDBFetch(&G) == KDB_FETCH_ROW) {
        int Idx = KUMAGetIndex(keGRes, GName, kVerify);
        // A resource name unknown to this scheduler is skipped, so a stored row cannot add an
        // entry to the resource table.
        if (Idx <= 0)
          continue;
        S->CGRes.SetCount(Idx, Conf);
        S->DGRes.SetCount(Idx, Ded);
        S->AGRes.SetCount(Idx, Avail);
      }
    }
    KDBResetStmt(&G);
  }
  if (S->StatXLoad != nullptr)
    KDBReadGenericMetrics(DB, S->StatXLoad, kxoNode, OName, Time, EMsg);
  return SUCCESS;
}
