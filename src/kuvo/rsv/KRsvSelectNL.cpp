// Node lists for reservation placement (include/KRsvSelectNL.h).
#include "KRsvSelectNL.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KClassExp.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeTC.h"
#include "KPar.h"
#include "KReqFNL.h"
#include "KRsvAccess.h"
#include "KRsvEvent.h"
#include "KRsvNL.h"
#include "KURE.h"
#include "KJobAllocKNL.h"
#include "KJobGetNL.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUPrio.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Turns what a reservation asks for into a list of nodes with a task count for each. KRsvCreateNL
// expands a host expression and keeps the nodes with capacity and features; KRsvSelectNL takes a
// probe job through feasible nodes, available nodes and the allocation policy, then trims the
// result. The three larger steps of the second go through the shared table KRsvSelectCalls, which
// can be replaced. The probe job is written to on the way: its task counts and access bits are
// changed and not restored. The time below stands for the far end of any window.
#define KRSVSELECT_MAXTIME 2140000000L

// The defaults are in place from the start, so KRsvSelectNL works without a prior call to the
// setter.
static krsvselectcalls_t KRsvSelectCalls = {KReqGetFNL, KJobGetAMNodeList, KJobAllocKNL};

// Each null member falls back to its default on its own, so a caller can replace a single step; a
// null C restores all three.
void KRsvSelectNLSetCalls(const krsvselectcalls_t *C)
{
  KRsvSelectCalls.GetFNL = (C != nullptr && C->GetFNL != nullptr) ? C->GetFNL : KReqGetFNL;
  KRsvSelectCalls.GetAMNodeList =
      (C != nullptr && C->GetAMNodeList != nullptr) ? C->GetAMNodeList : KJobGetAMNodeList;
  KRsvSelectCalls.AllocKNL =
      (C != nullptr && C->AllocKNL != nullptr) ? C->AllocKNL : KJobAllocKNL;
}

static void KRsvSelectNLSetMsg(char *EMsg, int Size, const std::string &Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text.c_str(), Size);
}

// The slots of the node table: the bound of every walk over a node list.
static int KRsvSelectNLSlots()
{
  // A node count of zero or less gives 0, so loops bounded by it simply don't run.
  return (KSched.M[kxoNode] > 0) ? KSched.M[kxoNode] : 0;
}

// Adds the nodes of one host-expression term to NL. FAILURE, with the expander's reason in
// Why, when the term names no node.
static int KRsvCreateNLAddTerm(knl_t &NL, const std::string &Term, kpar_t *P, std::string &Why)
{
  karray_t List;
  KUArrayListCreate(&List, sizeof(knode_t *), 16);
  int rc = FAILURE;
  Why.clear();
  // The prefix is matched without regard to case, so "CLASS:batch" is also read as a class term.
  if (strncasecmp(Term.c_str(), "class:", 6) == 0) {
    // The expander takes a writable text, hence the copy of the const term.
    std::string Copy(Term);
    rc = (KRsvExpandClassExpression(Copy.data(), &List, P) > 0) ? SUCCESS : FAILURE;
    if (rc == FAILURE)
      Why = "no node serves the classes";
  } else {
    std::vector<char> Buffer(KRSV_SELECTNL_MSGSIZE, '\0');
    rc = KUREToList(Term.c_str(), kxoNode, P, &List, FALSE, Buffer.data(),
                    KRSV_SELECTNL_MSGSIZE);
    Why = Buffer.data();
    if (rc == SUCCESS && List.NumItems == 0) {
      rc = FAILURE; // an expansion that finds nothing succeeds; a term must name a node
      Why = "no matches found for expression";
    }
  }
  // The count of 1 is only a placeholder; KRsvCreateNL sets the real count when it sizes the
  // nodes.
  if (rc == SUCCESS)
    for (int I = 0; I < List.NumItems; I++)
      KNLAddNode(&NL, static_cast<knode_t *>(KUArrayListGetPtr(&List, I)), 1, FALSE, nullptr);
  // Both branches reach this, so the array is freed on failure too. It holds pointers only, and
  // the nodes stay.
  KUArrayListFree(&List);
  return rc;
}

// Nodes already in NL on entry take part like those the expression adds. A total below RTC is no
// failure: two nodes of 4 tasks for an RTC of 10 return SUCCESS with 8, so a caller that needs the
// full count must add it up.
int KRsvCreateNL(knl_t &NL, const char *HostExp, int RTC, int RMaxTPN,
                 const char *PartitionName, const kcres_t *DRes, const kbitmap_t *ReqFeatures,
                 char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (HostExp == nullptr || HostExp[0] == '\0') {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    KRsvSelectNLSetMsg(EMsg, KMAX_LINE, "invalid parameters - bad nodelist");
    return FAILURE;
  }
  // Without a partition name, terms are expanded against the first slot of the partition table.
  kpar_t *P = &KPar[0];
  if (PartitionName != nullptr && PartitionName[0] != '\0' &&
      (KParFind(PartitionName, &P) == FAILURE || P == nullptr)) {
    KRsvSelectNLSetMsg(EMsg, KMAX_LINE, "cannot locate requested partition");
    return FAILURE;
  }

  // The union of the nodes of every term.
  std::string Exp(HostExp);
  // strtok_r writes into its input, so it works on the copy Exp and HostExp stays intact.
  char *Save = nullptr;
  for (char *Tok = strtok_r(Exp.data(), " \t\n", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, " \t\n", &Save)) {
    std::string Why;
    if (KRsvCreateNLAddTerm(NL, Tok, P, Why) == FAILURE) {
      KLOG(3, fSTRUCT, klWARNING, "cannot expand hostlist '%s'\n", Tok);
      // A bad term is skipped, not fatal. A later good term clears the text, but with "n1 bad" it
      // remains although n1 is placed, so the return code decides and not EMsg.
      KRsvSelectNLSetMsg(EMsg, KMAX_LINE, "cannot process host expression - " + Why);
      continue;
    }
    if (EMsg != nullptr)
      EMsg[0] = '\0';
  }
  // The message of the last failed term is kept if there is one, since it says more than the
  // general text.
  if (KNLReturnNodeAtIndex(&NL, 0) == nullptr) {
    if (EMsg != nullptr && EMsg[0] == '\0')
      KRsvSelectNLSetMsg(EMsg, KMAX_LINE, "hostlist is empty");
    return FAILURE;
  }

  // Filter and size in one pass, compacting the list in place.
  const bool UseFeatures = (ReqFeatures != nullptr && bmisclear(ReqFeatures) == FALSE);
  const int Limit = std::min(KRsvSelectNLSlots(), KNLSize(&NL));
  int Remaining = RTC;
  int Out = 0;
  for (int I = 0; I < Limit; I++) {
    knode_t *N = KNLReturnNodeAtIndex(&NL, I);
    if (N == nullptr)
      break;
    // The number of tasks of size DRes that the node can take. Nodes with none drop out of the
    // list.
    const int TC = KNodeGetTC(N, &N->ARes, &N->CRes, &N->DRes, DRes, KRSVSELECT_MAXTIME, 1,
                              nullptr);
    if (TC <= 0)
      continue;
    if (UseFeatures && KAttrSubset(&N->FeatureBM, ReqFeatures, kclAND) == FALSE)
      continue;
    int Keep = TC;
    // A per-node maximum takes precedence, and then RTC is not counted down at all. Otherwise RTC
    // is spread in list order: 10 over nodes of 4 tasks gives 4, 4 and 2, and the walk stops. With
    // neither set, each node keeps all it can hold.
    if (RMaxTPN > 0) {
      Keep = std::min(TC, RMaxTPN);
    } else if (RTC > 0) {
      Keep = std::min(TC, Remaining);
      Remaining -= TC;
    }
    // Out never passes I, so writing here can't overwrite an entry that is still to be read.
    KNLSetNodeAtIndex(&NL, Out, N);
    KNLSetTCAtIndex(&NL, Out, Keep);
    Out++;
    if (RMaxTPN <= 0 && RTC > 0 && Remaining <= 0)
      break;
  }
  // This cuts off the nodes rejected or not reached, which still lie behind Out.
  KNLTerminateAtIndex(&NL, Out);
  if (Out > 0)
    return SUCCESS;
  if (EMsg != nullptr && EMsg[0] == '\0')
    KRsvSelectNLSetMsg(EMsg, KMAX_LINE, "insufficient resources detected");
  return FAILURE;
}

// Whether the partition in slot PI is one the caller asked for.
static bool KRsvSelectNLTakesPar(const kpar_t *P, int PI, const char *RPName)
{
  // An empty name accepts every partition but the global one, "ALL" only the global one, and any
  // other name just the partition of exactly that name. Feasible tasks are therefore not counted
  // in both the global partition and its parts.
  const bool Global = (PI == 0 || P->Index == 0);
  if (RPName[0] == '\0')
    return !Global;
  if (strcmp(RPName, "ALL") == 0)
    return Global;
  return !Global && strcmp(P->Name, RPName) == 0;
}

// Whether N is held, over [Start, End), by an exclusive reservation that J may not use.
static bool KRsvSelectNLBlocked(const kjob_t *J, const knode_t *N, long Start, long End)
{
  // Only reservations with krfExcludeAll count. One that doesn't overlap the window is passed over
  // before the access check, and a single refused access is enough to block the node.
  for (const auto &E : N->RE) {
    const krsv_t *tR = KREGetRsv(E.second);
    if (tR == nullptr || bmisset(&tR->Flags, krfExcludeAll) == FALSE)
      continue;
    const unsigned long Overlap = KUGetOverlap(tR->StartTime, tR->EndTime,
                                               static_cast<unsigned long>(Start),
                                               static_cast<unsigned long>(End));
    if (Overlap == 0)
      continue;
    if (KRsvCheckJAccess(tR, J, N, static_cast<long>(Overlap), nullptr, FALSE, nullptr,
                         nullptr, nullptr, nullptr) == FAILURE)
      return true;
  }
  return false;
}

// Takes off the available lists the tasks whose processors other reservations hold in the
// window of J from Start: a reservation of nodes is theirs alone unless IGNRSV asks to
// share, so a count placement chooses among the nodes still free for its whole time. A node
// left without a task leaves the list. The tasks that remain.
static int KRsvSelectNLDropReserved(const kjob_t *J, std::vector<knl_t> &AvailNL, long Start)
{
  // The job's limit wins when it is set; otherwise the first specified one is used.
  const long WCLimit = (J->WCLimit > 0) ? J->WCLimit : J->SpecWCLimit[0];
  // A negative limit counts as 0, and the end is capped at KRSVSELECT_MAXTIME. Start 1000 with a
  // limit of 3600 ends at 4600.
  const long End = std::min(Start + std::max(WCLimit, 0L), KRSVSELECT_MAXTIME);
  int TC = 0;
  for (int RQI = 0; RQI < KMAX_NL_PER_JOB && J->Req[RQI] != nullptr; RQI++) {
    const int PPT = J->Req[RQI]->DRes.Procs; // -1: a task takes the whole node
    int Out = 0;
    for (int I = 0; I < KNLSize(&AvailNL[RQI]); I++) {
      knode_t *N = nullptr;
      int NTC = 0;
      if (KNLGetValAtIndex(&AvailNL[RQI], I, &N, &NTC) == FAILURE || N == nullptr)
        break;
      if (!N->RE.empty() && NTC > 0) {
        // The processors other reservations hold on this node between Start and End.
        const int Held = KRsvNodeProcsReserved(N, Start, End, nullptr, nullptr);
        const int Free = N->CRes.Procs - Held;
        // With 16 processors, 6 held and 4 per task, 10 are free and 10 / 4 leaves 2 tasks. A
        // whole-node task gets nothing once anything is held, and a size of 0 is divided as 1.
        // Nodes with nothing held keep their count.
        if (Held > 0)
          NTC = (PPT < 0 || Free <= 0) ? 0 : std::min(NTC, Free / std::max(PPT, 1));
      }
      if (NTC <= 0)
        continue;
      KNLSetNodeAtIndex(&AvailNL[RQI], Out, N);
      KNLSetTCAtIndex(&AvailNL[RQI], Out, NTC);
      Out++;
      // The sum runs over all requirements, not over the first one alone.
      TC += NTC;
    }
    KNLTerminateAtIndex(&AvailNL[RQI], Out);
  }
  return TC;
}

// Needs a job with at least one requirement. RTC is the requested task count, with 0 meaning none
// was given; it decides both how strict the placement is and how far a best-effort result is cut.
// Null names and flag sets are treated as empty.
int KRsvSelectNL(kjob_t *J, const char *RName, const char *RPName, const kbitmap_t *RFlags,
                 int RTC, knl_t &DstNL, int *NC, long StartTime, const knl_t *ReqNL,
                 const kbitmap_t *RsvModeBM, char *EMsg)
{
  static const kbitmap_t NoBits;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (NC != nullptr)
    *NC = 0;
  if (J == nullptr || J->Req[0] == nullptr) {
    KRsvSelectNLSetMsg(EMsg, KRSV_SELECTNL_MSGSIZE, "bad parameter");
    return FAILURE;
  }
  if (RName == nullptr)
    RName = "";
  if (RPName == nullptr)
    RPName = "";
  if (RFlags == nullptr)
    RFlags = &NoBits;
  if (RsvModeBM == nullptr)
    RsvModeBM = &NoBits;

  // Saved before best effort lowers the request, because the original count still caps the
  // available tasks further down.
  const int MaxTasks = J->Request.TC;
  const bool IsSizeFlex = (bmisset(RsvModeBM, kstBestEffort) == TRUE);
  // Asking for a single task lets the searches succeed on whatever there is; the real size is set
  // once the available count is known.
  if (IsSizeFlex) {
    J->Request.TC = 1;
    J->Req[0]->TaskCount = 1;
  }

  std::vector<knl_t> BestNL(KMAX_NL_PER_JOB);
  std::vector<knl_t> AvailNL(KMAX_NL_PER_JOB);
  std::vector<knl_t> ResultNL(KMAX_NL_PER_JOB);
  std::vector<kmap_t> NodeMap(KMAX_NL_PER_JOB);
  for (auto &M : NodeMap)
    M.Init(static_cast<char>(knmNONE));

  // The partition with the most feasible tasks, per requirement.
  const long FTime = (bmisset(&J->Flags, kjfIgnState) == TRUE) ? KRSVSELECT_MAXTIME : StartTime;
  int BestTC = 0;
  kpar_t *BestP = nullptr;
  for (int RQI = 0; RQI < KMAX_NL_PER_JOB && J->Req[RQI] != nullptr; RQI++) {
    kreq_t *RQ = J->Req[RQI];
    for (int PI = 0; PI < KMAX_PAR; PI++) {
      kpar_t *P = &KPar[PI];
      // A name starting with \1 marks a slot to pass over, while an empty name ends the table.
      if (P->Name[0] == '\1')
        continue;
      if (P->Name[0] == '\0')
        break;
      // A partition without processors is useless to tasks that need some or a whole node (-1),
      // but remains open to tasks that ask for 0 processors.
      if (P->CRes.Procs <= 0 && (RQ->DRes.Procs == -1 || RQ->DRes.Procs > 0))
        continue;
      if (!KRsvSelectNLTakesPar(P, PI, RPName))
        continue;
      KLOG(7, fSCHED, klTRACE3, "checking partition %s for resources for reservation %s\n",
           P->Name, RName);
      knl_t Scratch;
      int PNC = 0;
      int PTC = 0;
      // Failure in one partition only moves the search on to the next.
      if (KRsvSelectCalls.GetFNL(J, RQ, P, nullptr, &Scratch, &PNC, &PTC, FTime, RsvModeBM,
                                 nullptr) == FAILURE) {
        KLOG(7, fSCHED, klTRACE3, "cannot get feasible tasks for job %s:%d in partition %s\n",
             J->Name, RQI, P->Name);
        continue;
      }
      // Only a strictly larger count replaces the best, so on a tie the partition earlier in the
      // table stays.
      if (PTC > BestTC) {
        BestTC = PTC;
        BestNL[RQI] = Scratch;
        BestP = P;
      }
    }
    if (BestP == nullptr) {
      KLOG(3, fSCHED, klWARNING, "no feasible tasks found for job %s:%d in partition %s\n",
           J->Name, RQI, (RPName[0] != '\0') ? RPName : "[ANY]");
      KNLClear(&DstNL);
      KRsvSelectNLSetMsg(EMsg, KRSV_SELECTNL_MSGSIZE, "no feasible tasks found");
      return FAILURE;
    }
  }

  // Forced placement ignores what reservations hold, within the limits below.
  bool IsForced = true;
  // krfSpaceFlex always turns forcing off. Otherwise kstForce or an RTC of 0 leaves it on, and a
  // plain count is forced only with krfIgnRsv.
  if (bmisset(RFlags, krfSpaceFlex) == TRUE)
    IsForced = false;
  else if (bmisset(RsvModeBM, kstForce) == FALSE && RTC != 0)
    IsForced = (bmisset(RFlags, krfIgnRsv) == TRUE);

  // Set when the probe job may pass through other reservations' access lists to count
  // tasks: their processors are still theirs, so they are taken off below.
  bool SharesRsv = false;
  if (bmisset(RFlags, krfExcludeAll) == FALSE) {
    // This can undo the choice above: a count of 8 with krfIgnRsv starts as forced, but without
    // krfExcludeAll it is turned into a normal search here. It then leaves SharesRsv false, so
    // held processors are not taken off.
    if (RTC != 0 || bmisset(RFlags, krfExcludeJobs) == TRUE) {
      bmset(&J->RsvAccessBM, kjapAllowAllNonJob);
      IsForced = false;
      SharesRsv = (RTC != 0 && bmisset(RFlags, krfIgnRsv) == FALSE &&
                   bmisset(RFlags, krfStanding) == FALSE);
    }
    if (bmisset(RFlags, krfExcludeAllButSB) == TRUE) {
      bmset(&J->RsvAccessBM, kjapAllowSandboxOnly);
      IsForced = false;
    }
  }

  // The available nodes.
  int TC = 0;
  // Reservations are ignored altogether, so the feasible nodes count as available without any
  // check of the window.
  if (IsForced && bmisset(RFlags, krfIgnRsv) == TRUE) {
    for (int I = 0; I < KMAX_NL_PER_JOB; I++)
      AvailNL[I] = BestNL[I];
    TC = BestTC;
  } else if (IsForced) {
    // The window is worked out as in KRsvSelectNLDropReserved, and nodes blocked at any point in
    // it are left out.
    const long WCLimit = (J->WCLimit > 0) ? J->WCLimit : J->SpecWCLimit[0];
    const long End = std::min(StartTime + std::max(WCLimit, 0L), KRSVSELECT_MAXTIME);
    const int Slots = KRsvSelectNLSlots();
    // Lists of requirements that don't exist are empty, so the inner loop ends at its first entry
    // for them.
    for (int RQI = 0; RQI < KMAX_NL_PER_JOB; RQI++) {
      int Out = 0;
      for (int I = 0; I < Slots; I++) {
        knode_t *N = nullptr;
        int NTC = 0;
        if (KNLGetValAtIndex(&BestNL[RQI], I, &N, &NTC) == FAILURE || N == nullptr)
          break;
        if (!N->RE.empty() && KRsvSelectNLBlocked(J, N, StartTime, End))
          continue;
        KNLSetNodeAtIndex(&AvailNL[RQI], Out, N);
        KNLSetTCAtIndex(&AvailNL[RQI], Out, NTC);
        Out++;
        TC += NTC;
      }
      if (Out > 0)
        KNLTerminateAtIndex(&AvailNL[RQI], Out);
    }
    for (auto &M : NodeMap)
      M.Init(static_cast<char>(knmNONE));
  } else {
    // TC goes into the call as -1 for best effort and as 0 otherwise, and is read afterwards as
    // the available count.
    TC = IsSizeFlex ? -1 : 0;
    int ANC = 0;
    // BestP is used in the message below without a test: the partition search has already returned
    // if it found none.
    if (KRsvSelectCalls.GetAMNodeList(J, BestNL.data(), AvailNL.data(), NodeMap.data(), &ANC,
                                      &TC, StartTime) == FAILURE) {
      KLOG(3, fSCHED, klWARNING,
           "cannot locate available tasks in partition %s for job %s at time %ld\n",
           BestP->Name, J->Name, StartTime);
      KNLClear(&DstNL);
      KRsvSelectNLSetMsg(EMsg, KRSV_SELECTNL_MSGSIZE, "cannot locate available tasks");
      return FAILURE;
    }
    if (SharesRsv) {
      TC = KRsvSelectNLDropReserved(J, AvailNL, StartTime);
      // A fixed size needs every task free: 6 left of 8 fails and names both numbers. Best effort
      // carries on with what remains.
      if (!IsSizeFlex && TC < MaxTasks) {
        KNLClear(&DstNL);
        KRsvSelectNLSetMsg(EMsg, KRSV_SELECTNL_MSGSIZE,
                           std::to_string(std::max(TC, 0)) + " of " + std::to_string(MaxTasks) +
                               " tasks are free of other reservations in that time; flag "
                               "IGNRSV reserves them anyway");
        return FAILURE;
      }
    }
    // The available nodes may hold more than was asked for, so the count is cut to the original
    // request before it is stored in the job.
    TC = std::min(TC, MaxTasks);
    J->Alloc.TC = TC;
    J->Req[0]->TaskCount = TC;
  }

  // The nodes the reservation must keep.
  if (ReqNL != nullptr) {
    for (int I = 0;; I++) {
      knode_t *N = KNLReturnNodeAtIndex(ReqNL, I);
      if (N == nullptr)
        break;
      // A node is marked as required only in lists where it is available. The Size test comes
      // first, so the map is never indexed beyond its slots.
      for (int RQI = 0; RQI < KMAX_NL_PER_JOB; RQI++)
        if (N->Index >= 0 && N->Index < NodeMap[RQI].Size &&
            KNLFind(&AvailNL[RQI], N, nullptr) == SUCCESS)
          *NodeMap[RQI][N->Index] = static_cast<char>(knmRequired);
    }
  }

  if (IsSizeFlex) {
    // With 10 available, an RTC of 4 gives 4 and an RTC of 0 gives 10; with 3 available, an RTC of
    // 4 gives 3.
    J->Request.TC = (RTC > 0 && TC >= RTC) ? RTC : TC;
    J->Req[0]->TaskCount = J->Request.TC;
  }

  // Allocation by the node-allocation policy.
  const KNodeAllocPolicyEnum Policy =
      (J->Req[0]->NAllocPolicy != knalNONE) ? J->Req[0]->NAllocPolicy : KPar[0].NAllocPolicy;
  // Starts empty because it is put into the failure messages even if the allocator writes nothing
  // to it.
  char AMsg[KMAX_LINE] = "";
  if (KRsvSelectCalls.AllocKNL(J, AvailNL.data(), NodeMap.data(), ResultNL.data(), Policy,
                               StartTime, nullptr, AMsg) == FAILURE) {
    KLOGEVENT(KWM_UNABLE_TO_ALLOCATE_NODES_FOR_RSV, J->Name, AMsg);
    KRsvSelectNLSetMsg(EMsg, KRSV_SELECTNL_MSGSIZE,
                       std::string("cannot allocate nodes - ") + AMsg);
    return FAILURE;
  }

  // The result, trimmed to the requested tasks.
  KNLClear(&DstNL);
  int Count = 0;
  // The larger of the two bounds is used, so the walk can reach the end of the result list even if
  // it is longer than the node table.
  const int Slots = std::max(KRsvSelectNLSlots(), KNLSize(&ResultNL[0]));
  // Without a task count, or when nodes were asked for, the allocator's counts are taken unchanged
  // and the requirement's task count becomes their sum.
  if (J->Request.TC < 1 || J->Request.NC > 0) {
    int Sum = 0;
    for (; Count < Slots; Count++) {
      knode_t *N = nullptr;
      int NTC = 0;
      if (KNLGetValAtIndex(&ResultNL[0], Count, &N, &NTC) == FAILURE || NTC == 0)
        break;
      KNLSetNodeAtIndex(&DstNL, Count, N);
      KNLSetTCAtIndex(&DstNL, Count, NTC);
      Sum += NTC;
    }
    J->Req[0]->TaskCount = Sum;
  } else {
    // Tasks are dealt out in list order until the request is used up: 6 over two nodes of 4 gives
    // 4 and 2.
    int Remaining = J->Request.TC;
    for (; Count < Slots; Count++) {
      knode_t *N = nullptr;
      int NTC = 0;
      if (KNLGetValAtIndex(&ResultNL[0], Count, &N, &NTC) == FAILURE || NTC < 1)
        break;
      const int Give = std::max(std::min(Remaining, NTC), 0);
      KNLSetNodeAtIndex(&DstNL, Count, N);
      KNLSetTCAtIndex(&DstNL, Count, Give);
      Remaining -= Give;
    }
  }
  // The end mark goes right behind the last node copied; with none copied, the list stays as
  // KNLClear left it.
  if (Count > 0)
    KNLTerminateAtIndex(&DstNL, Count);
  if (NC != nullptr)
    *NC = Count;
  // An allocation that succeeds but yields no node is still a failure; *NC already holds 0 by
  // then.
  if (Count == 0) {
    KLOGEVENT(KWM_NO_TASKS_FOUND_ON_JOB, J->Name);
    KRsvSelectNLSetMsg(EMsg, KRSV_SELECTNL_MSGSIZE, "no tasks found");
    return FAILURE;
  }
  return SUCCESS;
}
