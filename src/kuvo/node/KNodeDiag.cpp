// Node diagnostics (include/KNodeDiag.h).
#include "KNodeDiag.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include "KCRes.h"
#include "KJob.h"
#include "KJobDir.h"
#include "KLog.h"
#include "KNode.h"
#include "KNodeTC.h"
#include "KRM.h"
#include "KRsvDir.h"
#include "KNodeJob.h"
#include "KNodeStatus.h"
#include "KString.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Builds three text reports on a node: its reservations, alerts on its state, and warnings of
// overcommitted times. The reports only append to the caller's Buffer, so they can be stacked in
// one string, and a null node or buffer gives FAILURE with nothing written. Times are printed
// relative to KSched.Time. The reservation and overcommit reports walk the node's event table
// N->RE and reach the reservation behind an event through KRsvDirEventRsv, skipping events that
// have none.
#define KNODEDIAG_INFINITY 2140000000L

// The duration text of D.
static std::string __KNodeDiagDur(long D)
{
  char Buf[64];
  KULToTString(D, Buf);
  return Buf;
}

static const char *__KNodeDiagName(const char *const *Table, int Count, int I)
{
  // An index outside the table or a null entry gives empty text, so callers can hand the result
  // straight to "%s" or to a std::string.
  return (I >= 0 && I < Count && Table[I] != nullptr) ? Table[I] : "";
}

static const char *__KNodeDiagState(KNodeStateEnum S)
{
  return __KNodeDiagName(KNodeState, knsLAST, S);
}

static void __KNodeDiagTrace(const char *Fn, const knode_t *N)
{
  KLOG(5, fSTRUCT, klTRACE2, "%s(%s,Buffer)\n", Fn, (N != nullptr) ? N->Name : "NULL");
}

// -- reservations

static std::string __KNodeDiagLabel(const krsv_t *R)
{
  if (R->Type != krtJob)
    return __KNodeDiagName(KRsvType, krtLAST, R->Type);
  const char *State = "idle";
  if (R->J != nullptr)
    State = __KNodeDiagName(KJobState, kjsLAST, R->J->State);
  // "Job:" and the state padded to seven columns, at most 63 characters in all.
  std::string L = std::string(__KNodeDiagName(KRsvType, krtLAST, krtJob)) + ":" + State;
  // With the type name "Job" the width is 3 + 1 + 7 = 11, so "Job:idle" (8 characters) gets three
  // blanks and the columns of the report line up.
  const size_t Width = strlen(__KNodeDiagName(KRsvType, krtLAST, krtJob)) + 1 + 7;
  if (L.size() < Width)
    L.append(Width - L.size(), ' ');
  if (L.size() > KMAX_NAME - 1)
    L.resize(KMAX_NAME - 1);
  return L;
}

// Prints one line per start event, and under a user reservation one line for each of its blocked
// amounts. A node without events shows "---" and still succeeds.
int KNodeShowReservations(knode_t *N, std::string *Buffer)
{
  __KNodeDiagTrace(__func__, N);
  if (N == nullptr || Buffer == nullptr)
    return FAILURE;
  *Buffer += "\nReservations:\n";
  if (N->RE.empty()) {
    *Buffer += "  ---\n";
    return SUCCESS;
  }

  const long Now = KSched.Time;
  std::set<std::string> Listed;
  for (auto It = N->RE.begin(); It != N->RE.end(); ++It) {
    const kre_t *E = It->second;
    if (E == nullptr || E->Type != kreStart)
      continue;
    const krsv_t *R = KRsvDirEventRsv(E);
    if (R == nullptr)
      continue;
    // A user reservation may have several start events on the node. The first one prints the line
    // and all its blocked amounts, so later ones with the same name are passed over.
    if (R->Type == krtUser && Listed.count(R->Name) != 0)
      continue;
    Listed.insert(R->Name);

    // The casts to long keep the subtractions signed. A reservation that began 100 seconds ago and
    // lasts 3600 is shown as -100 -> 3500 (3600), each put through the duration text.
    KStringAppendF(*Buffer, "  %sx%d  %s  %s -> %s (%s)\n", R->Name, E->TC,
                   __KNodeDiagLabel(R).c_str(),
                   __KNodeDiagDur((long)R->StartTime - Now).c_str(),
                   __KNodeDiagDur((long)R->EndTime - Now).c_str(),
                   __KNodeDiagDur((long)R->EndTime - (long)R->StartTime).c_str());
    if (R->Type != krtUser)
      continue;
    // The scan starts at the current event, not at the head of the table, and takes every event of
    // R that is not an end. The start event itself therefore gives the first blocked line.
    for (auto B = It; B != N->RE.end(); ++B) {
      const kre_t *BE = B->second;
      if (BE == nullptr || BE->Type == kreEnd || KRsvDirEventRsv(BE) != R)
        continue;
      const char *Ratio = KCResRatioToString(&R->DRes, &BE->BRes, &N->CRes, E->TC);
      KStringAppendF(*Buffer, "    Blocked Resources@%-11s %s\n",
                     __KNodeDiagDur(BE->Time - Now).c_str(), (Ratio != nullptr) ? Ratio : "");
    }
  }
  return SUCCESS;
}

// -- state alerts

static bool __KNodeDiagIsActive(KNodeStateEnum S)
{
  return S == knsBusy || S == knsActive || S == knsDraining;
}

// The message resource manager slot I left on N; null when none.
static const char *__KNodeDiagRMMsg(const knode_t *N, int I)
{
  // An empty message counts as none, so the caller needs a single null test.
  if (I < 0 || I >= KMAX_NODE_RM || N->RMMsg[I].empty())
    return nullptr;
  return N->RMMsg[I].c_str();
}

// "Jobs:" from the names of N's jobs that the live table holds; the number found.
static int __KNodeDiagJobs(const knode_t *N, std::string *Buffer)
{
  std::string List;
  int Found = 0;
  for (const auto &[Name, TC] : N->JMap) {
    (void)TC;
    kjob_t *J = nullptr;
    // The job map holds names, not pointers. A name the job table no longer knows is neither
    // listed nor counted.
    if (KJobDirFind(Name.c_str(), &J, kjsmBasic) == FAILURE || J == nullptr)
      continue;
    std::string Item = (Found > 0) ? "," : "";
    Item += Name;
    if (J->State == kjsSuspended)
      Item += "(S)";
    // The count goes up before the length test, so a job whose name does not fit the line still
    // counts in the alerts that compare jobs with the node state.
    Found++;
    // The list keeps to the 1,024-byte line of the report.
    if (List.size() + Item.size() < KMAX_LINE)
      List += Item;
  }
  if (Found > 0)
    KStringAppendF(*Buffer, "Jobs:        %s\n", List.c_str());
  return Found;
}

// Each check stands alone and adds its own line, so one node can collect several alerts. The
// result is SUCCESS however many are raised; FAILURE means a null argument.
int KNodeDiagnoseState(knode_t *N, std::string *Buffer)
{
  __KNodeDiagTrace(__func__, N);
  if (N == nullptr || Buffer == nullptr)
    return FAILURE;
  const long Now = KSched.Time;
  const char *SName = __KNodeDiagState(N->State);

  // The limit is strict: a node last updated 600 seconds ago raises nothing, one updated 601
  // seconds ago does.
  if (Now - (long)N->ATime > 600)
    KStringAppendF(*Buffer, "ALERT:  node has not been updated in %s\n",
                   __KNodeDiagDur(Now - (long)N->ATime).c_str());

  // This call also writes the "Jobs:" line, which is why that line comes before the alerts on job
  // count.
  const int JC = __KNodeDiagJobs(N, Buffer);
  const bool Active = __KNodeDiagIsActive(N->State);
  if (Active && JC == 0) {
    KStringAppendF(*Buffer, "ALERT:  no jobs active on node for INFINITY but state is %s\n", SName);
  } else if (!Active && JC > 0) {
    // A node powering off keeps the power job itself as its only job.
    kjob_t *SJ = nullptr;
    // The alert is held back only when the single job is a power-off job that is starting or
    // running; with two or more jobs the lookup is not even made.
    if (JC != 1 || KNodeGetSysJob(N, ksjtPowerOff, TRUE, &SJ) == FAILURE)
      KStringAppendF(*Buffer, "ALERT:  jobs active on node but state is %s\n", SName);
  }

  // At least one processor is assumed, which avoids a division by zero. A load of 3 on 4
  // processors gives 0.75, high for an inactive node; a load of 0.5 on a busy one gives 0.125,
  // low. The messages print the load itself, not this ratio.
  const double Ratio = N->Load / (double)((N->CRes.Procs > 1) ? N->CRes.Procs : 1);
  if (!Active && Ratio > 0.5)
    KStringAppendF(*Buffer, "ALERT:  node is in state %s but load is high (%0.3f)\n", SName,
                   N->Load);
  else if (N->State == knsBusy && Ratio < 0.2)
    KStringAppendF(*Buffer, "ALERT:  node is in state %s but load is low (%0.3f)\n", SName,
                   N->Load);
  else if ((N->State == knsActive || N->State == knsDraining) && N->DRes.Procs > 0 &&
           N->Load / (double)N->DRes.Procs < 0.2)
    KStringAppendF(*Buffer, "ALERT:  node has %d procs dedicated but load is low (%0.3f)\n",
                   N->DRes.Procs, N->Load);

  if (KSched.ProvRM != nullptr) {
    KNodeStateEnum RMState = knsNONE;
    if (KNodeGetRMState(N, krmrtCompute, &RMState) == FAILURE)
      *Buffer += "ALERT:  node could not get the state from resource manager.\n";
    else if (RMState == knsDown && N->PowerState == kpowOn)
      *Buffer += "ALERT:  Node is in state Down with power ON, which is an abnormal condition.  "
                 "Verify that the resource manager is operating correctly.\n";
  }

  // Either sign is enough: more dedicated than configured, or an available amount below zero. Swap
  // and disk follow the same test.
  if (N->DRes.Mem > N->CRes.Mem || N->ARes.Mem < 0)
    *Buffer += "ALERT:  node has memory overcommitted\n";
  if (N->DRes.Swap > N->CRes.Swap || N->ARes.Swap < 0)
    *Buffer += "ALERT:  node has swap overcommitted\n";
  if (N->DRes.Disk > N->CRes.Disk || N->ARes.Disk < 0)
    *Buffer += "ALERT:  node has disk overcommitted\n";

  // KRack has KMAX_RACK + 1 entries, so the upper bound is inclusive; a node without a rack has a
  // negative index and is not compared.
  if (N->RackIndex >= 0 && N->RackIndex <= KMAX_RACK) {
    const int RackMem = KRack[N->RackIndex].Memory;
    if (RackMem > 0 && RackMem != N->CRes.Mem)
      KStringAppendF(*Buffer, "ALERT:  node memory does not match expected memory (%d != %d)\n",
                     N->CRes.Mem, RackMem);
  }

  if (!N->Message.empty())
    KStringAppendF(*Buffer, "NOTE:    node message '%s'\n", N->Message.c_str());

  // The table is read up to its first unnamed entry, so entries behind a gap are not visited.
  for (int I = 0; I < KSched.M[kxoRM] && I < KMAX_RM; I++) {
    if (KRM[I].Name[0] == '\0')
      break;
    if (KRMIsReal(&KRM[I]) == FALSE)
      continue;
    const char *Msg = __KNodeDiagRMMsg(N, I);
    if (Msg != nullptr)
      KStringAppendF(*Buffer, "RM[%s] '%s'\n", KRM[I].Name, Msg);
  }
  return SUCCESS;
}

// -- overcommit warnings

// The requirement whose per-task resources a job reservation holds on N: for a job of
// several requirements the first N can give a task now, else the first.
static const kreq_t *__KNodeDiagReq(const knode_t *N, const kjob_t *J)
{
  // With a single requirement there is nothing to choose, and the capacity query is spared. The
  // result is null when the job has no requirement at all.
  if (J->Req[0] == nullptr || J->Req[1] == nullptr)
    return J->Req[0];
  for (int I = 0; I < KSched.M[kxoReq] && I < KMAX_REQ_PER_JOB; I++) {
    const kreq_t *RQ = J->Req[I];
    if (RQ == nullptr)
      break;
    if (KNodeGetTC(N, &N->ARes, &N->CRes, &N->DRes, &RQ->DRes, KNODEDIAG_INFINITY, 1,
                   nullptr) >= 1)
      return RQ;
  }
  return J->Req[0];
}

// Keeps a running balance: it starts from the configured resources, takes an amount away at each
// start event and gives it back at each end event. A negative balance gives a warning. The walk
// relies on the events coming in time order.
int KNodeDiagnoseRsv(knode_t *N, std::string *Buffer)
{
  __KNodeDiagTrace(__func__, N);
  if (N == nullptr || Buffer == nullptr)
    return FAILURE;
  const long Now = KSched.Time;
  kcres_t Avl;
  KCResCopy(&Avl, &N->CRes);
  long Batch = 0;

  for (const auto &[Time, E] : N->RE) {
    const krsv_t *R = KRsvDirEventRsv(E);
    if (R == nullptr)
      continue;
    // Events of one time are settled together before the balance is judged. On 4 processors, two
    // starts of 3 at time 100 leave -2; when a start at time 200 opens the next batch, the warning
    // names time 100 and P: -2.
    if (E->Time > Batch) {
      if (E->Type == kreStart && KCResIsNeg(&Avl, nullptr, nullptr))
        KStringAppendF(*Buffer, "  WARNING:  node '%s' is overcommitted at time %s (P: %d)\n",
                       N->Name, __KNodeDiagDur(Batch - Now).c_str(), Avl.Procs);
      Batch = E->Time;
    }

    // A reservation that is not a job's carries its whole amount in the event, so it counts once.
    // A job's is held per task: 2 processors per task and a task count of 3 move the balance by 6.
    const kcres_t *Amount = &E->BRes;
    int Count = 1;
    if (R->Type == krtJob) {
      if (R->J == nullptr)
        continue;
      const kreq_t *RQ = __KNodeDiagReq(N, R->J);
      if (RQ == nullptr)
        continue;
      Amount = &RQ->DRes;
      Count = E->TC;
    }
    if (E->Type == kreStart)
      KCResRemove(&Avl, &N->CRes, Amount, Count, FALSE);
    else if (E->Type == kreEnd)
      KCResAdd(&Avl, &N->CRes, Amount, Count, FALSE);
  }
  return SUCCESS;
}
