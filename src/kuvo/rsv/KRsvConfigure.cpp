// Placing one reservation through a probe job (include/KRsvConfigure.h).
#include "KRsvConfigure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KACL.h"
#include "KCRes.h"
#include "KJobCreds.h"
#include "KJobEnv.h"
#include "KJobSetAttr.h"
#include "KJobUpdate.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeOS.h"
#include "KNode.h"
#include "KNodeTC.h"
#include "KPar.h"
#include "KReqMatch.h"
#include "KRsv.h"
#include "KRsvAdjust.h"
#include "KRsvAttr.h"
#include "KRsvCredLock.h"
#include "KRsvEvent.h"
#include "KRsvGroup.h"
#include "KJobEStart.h"
#include "KRsvLimit.h"
#include "KRsvPolicy.h"
#include "KRsvSelectNL.h"
#include "KSRWindow.h"
#include "KSysJob.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUDirective.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-global.h"

// Places or changes one reservation by describing it as a temporary probe job and letting the job
// scheduler's node search answer for it. KRsvConfigure gathers the request into a KRsvCfgWork,
// either from a standing reservation or from a given reservation, shapes the probe job after it,
// chooses nodes, checks policy, and then creates the reservation or merges the nodes into the
// existing one. KRsvCfgComplete finally writes the working values onto the result. Values must be
// read from an old instance before it is destroyed, and the per-task resources must be on the
// probe before its processors are counted.
#define KRCFG_MAX_WCLIMIT 200000000L // longest wall time a probe job asks for

// The scheduler calls that can be exchanged: the earliest-start search, node selection, the limit
// check and the policy's earliest start. The steps below go through this table and do not call
// those functions directly.
static krsvconfigurecalls_t KRsvCfgCalls = {KJobGetEStartTime, KRsvSelectNL, KOCheckLimits,
                                            KPolicyGetEStartTime};

// Starts from the built-in functions each time, so a null C restores them and a null member means
// the built-in one, not the one set before.
void KRsvConfigureSetCalls(const krsvconfigurecalls_t *C)
{
  KRsvCfgCalls = {KJobGetEStartTime, KRsvSelectNL, KOCheckLimits, KPolicyGetEStartTime};
  if (C == nullptr)
    return;
  if (C->GetEStartTime != nullptr)
    KRsvCfgCalls.GetEStartTime = C->GetEStartTime;
  if (C->SelectNL != nullptr)
    KRsvCfgCalls.SelectNL = C->SelectNL;
  if (C->CheckLimits != nullptr)
    KRsvCfgCalls.CheckLimits = C->CheckLimits;
  if (C->PolicyGetEStartTime != nullptr)
    KRsvCfgCalls.PolicyGetEStartTime = C->PolicyGetEStartTime;
}

namespace {

// The values a placement works with, taken from the standing reservation or the given
// reservation. Texts are copies, so the completion may write them back into the same record.
struct KRsvCfgWork {
  // Empty in create mode until a name is drawn; the existing name in modify mode.
  std::string Name;
  std::string RsvGroup;
  long Start = 0;
  long Duration = 0;
  // Tasks wanted. Zero means that the size comes from the host list, as counted by
  // KRsvCfgCountHostList.
  int RTC = 0;
  int RNC = 0;
  int RTPN = 0;
  // Borrowed from the source record, like the ACL, credential, trigger and message pointers below,
  // so the source must outlive the placement.
  const kcres_t *DRes = nullptr;
  kbitmap_t Flags;
  std::string HostExp;
  // 1 for an expression that was asked for, 2 when there is none or it was derived.
  unsigned char HostExpIsSpecified = 2;
  knl_t *HostList = nullptr; // borrowed: SR->HostList, R->ReqNL, or LocalHL
  knl_t LocalHL;
  KHostListModeEnum HLMode = khlmNONE;
  kbitmap_t FBM;
  KCLogicEnum FMode{};
  int OS = 0;
  std::string OSName;
  int Arch = 0;
  int Memory = 0;
  kpar_t *P = nullptr;
  const kacl_t *ACL = nullptr;
  const kacl_t *CL = nullptr;
  kgcred_t *A = nullptr;
  kgcred_t *U = nullptr;
  kgcred_t *G = nullptr;
  kqos_t *Q = nullptr;
  KRsvSubTypeEnum SubType = krsubNONE;
  long Priority = 0;
  unsigned long ExpireTime = 0;
  void *Owner = nullptr;
  KXMLOTypeEnum OType = kxoNONE;
  long OwnerPreemptQT = 0;
  unsigned char Charge = 2;
  int MaxJob = 0;
  karray_t *T = nullptr;
  const kmb_t *MB = nullptr;
  // Set apart from the text because an empty string and a missing one differ: a missing one leaves
  // the result's own value alone.
  bool HasSpecName = false;
  std::string SpecName;
  bool HasLabel = false;
  std::string Label;
  bool HasReqUsers = false, HasReqAccts = false;
  std::string ReqUsers, ReqAccts;
  std::vector<std::string> AList;    // access list of the source
  // True even for a list without entries. KRsvCfgComplete then replaces the result's list with
  // none, while a source without a list leaves it untouched.
  bool SourceHasAList = false;
  std::vector<std::string> ExclList; // exclusion list of the source
  KRsvAllocPolicyEnum AllocPolicy = krsvapNONE;
  KVMUsagePolicyEnum VMUsagePolicy{};
  // True when a reservation is given without a place for a result, which means a change in place.
  bool ModifyRsv = false;
  bool RsvIsAdmin = false;
};

// Puts InHardPolicySchedulingCycle back as it was when the placement began.
struct KRsvCfgHardPolicyGuard {
  // KRsvCfgExclusive switches the value to TRUE and does not reset it; this copy is what brings it
  // back on each way out of KRsvConfigure.
  long Saved;
  KRsvCfgHardPolicyGuard() : Saved(KSched.InHardPolicySchedulingCycle.load()) {}
  ~KRsvCfgHardPolicyGuard() { KSched.InHardPolicySchedulingCycle.store(Saved); }
};

// Frees the probe job on every return.
struct KRsvCfgJobGuard {
  kjob_t *J = nullptr;
  ~KRsvCfgJobGuard()
  {
    if (J != nullptr) {
      // The flags are cleared first, so the freeing step meets a plain job without the special
      // flags that the placement set on it.
      bmclear(&J->Flags);
      bmclear(&J->SpecFlags);
      bmclear(&J->IFlags);
      KJobFreeTemp(&J);
    }
  }
};

} // namespace

// Copies the names up to the first null or empty entry. The copies let KRsvCfgComplete free the
// original list and still write the names back.
static std::vector<std::string> KRsvCfgListToVector(char *const *L)
{
  std::vector<std::string> Out;
  for (int I = 0; L != nullptr && I < KMAX_RSV_LIST && L[I] != nullptr && L[I][0] != '\0'; I++)
    Out.emplace_back(L[I]);
  return Out;
}

// A fresh null-ended heap list (KMAX_RSV_LIST slots) with copies of Names; null when empty.
static char **KRsvCfgVectorToList(const std::vector<std::string> &Names)
{
  if (Names.empty())
    return nullptr;
  char **L = static_cast<char **>(
      kucalloc(__FILE__, __LINE__, KMAX_RSV_LIST, static_cast<int>(sizeof(char *))));
  if (L == nullptr)
    return nullptr;
  // The last slot is kept null as the end mark, so at most KMAX_RSV_LIST - 1 names are taken over.
  for (size_t I = 0; I < Names.size() && I < KMAX_RSV_LIST - 1; I++)
    KUStrDup(&L[I], Names[I].c_str());
  return L;
}

static void KRsvCfgFreeList(char ***LP)
{
  if (*LP == nullptr)
    return;
  // Frees up to the first null entry, which is why these lists must have no gaps: a name behind a
  // gap would not be freed.
  for (int I = 0; I < KMAX_RSV_LIST && (*LP)[I] != nullptr; I++)
    KUFree(&(*LP)[I]);
  KUFree(LP);
}

// Appends Name to the probe job's access list unless it is there or the list is full.
static void KRsvCfgJobAddAccess(kjob_t *J, const char *Name)
{
  // The array is made on first use. If memory runs out the name is simply not added, and the
  // placement goes on without it.
  if (J->RsvAList == nullptr) {
    J->RsvAList = static_cast<char **>(
        kucalloc(__FILE__, __LINE__, KMAX_JOBRSVALIST, static_cast<int>(sizeof(char *))));
    if (J->RsvAList == nullptr)
      return;
  }
  int I = 0;
  for (; I < KMAX_JOBRSVALIST - 1 && J->RsvAList[I] != nullptr; I++)
    if (strcmp(J->RsvAList[I], Name) == 0)
      return;
  if (I < KMAX_JOBRSVALIST - 1)
    KUStrDup(&J->RsvAList[I], Name);
}

// Sets a job flag as given and in force: the credential step rebuilds the flags in force from
// the given ones, so a flag set only in force would be lost there.
static void KRsvCfgJobFlag(kjob_t *J, KJobFlagEnum F)
{
  bmset(&J->SpecFlags, F);
  bmset(&J->Flags, F);
}

static bool KRsvCfgEMsgEmpty(const char *EMsg)
{
  return EMsg[0] == '\0';
}

static bool KRsvCfgResIsZero(const kcres_t *D)
{
  // A null record counts as zero, which lets KRsvConfigure refuse it before the record is read.
  return D == nullptr || (D->Procs == 0 && D->Mem == 0 && D->Swap == 0 && D->Disk == 0 &&
                          D->GenericRes.IsEmpty());
}

static bool KRsvCfgIsClassExp(const char *Exp)
{
  // The prefix is matched without regard to case, so "CLASS:batch" is a class expression too.
  return Exp != nullptr && strncasecmp(Exp, "class:", 6) == 0;
}

static const char *KRsvCfgPName(const KRsvCfgWork &W, const char *None)
{
  return (W.P != nullptr && W.P->Name[0] != '\0') ? W.P->Name : None;
}

// Working values of instance mode. FAILURE with EMsg set for an unknown operating system.
static int KRsvCfgFromSR(KRsvCfgWork &W, ksrsv_t *SR, char *EMsg)
{
  // Without a group of its own the instance joins the group named after its standing reservation.
  // The name and the window are not set here, since they depend on the depth.
  W.RsvGroup = (SR->SpecRsvGroup != nullptr && SR->SpecRsvGroup[0] != '\0') ? SR->SpecRsvGroup
                                                                             : SR->Name;
  W.RTC = SR->ReqTC;
  W.RNC = SR->ReqNC;
  W.RTPN = SR->TPN;
  W.DRes = &SR->DRes;
  bmcopy(&W.Flags, &SR->Flags);
  // Set after the copy, which would otherwise overwrite it.
  bmset(&W.Flags, krfStanding);
  W.HostExp = SR->HostExp;
  W.HostExpIsSpecified = W.HostExp.empty() ? 2 : 1;
  // This is the standing reservation's own list, not a copy: when KRsvCfgBuildProbe resolves the
  // host expression, the nodes land in SR->HostList, and a later placement that finds the list
  // filled does not resolve it again.
  W.HostList = &SR->HostList;
  bmcopy(&W.FBM, &SR->FBM);
  W.FMode = SR->FeatureMode;
  if (SR->OS != nullptr && SR->OS[0] != '\0') {
    W.OS = KUMAGetIndex(keOpsys, SR->OS, kVerify);
    // A valid index starts at 1, so zero and negative answers both mean that the name is unknown.
    if (W.OS <= 0)
      return KUEMsgFail(EMsg,
                        "Cannot modify OS for reservation %s to %s: operating system doesn't "
                        "exist\n",
                        SR->Name, SR->OS);
    W.OSName = SR->OS;
  }
  // A partition name that cannot be found is treated like no partition, and the placement goes on.
  if (SR->PName[0] != '\0' && KParFind(SR->PName, &W.P) == FAILURE)
    W.P = nullptr;
  W.ACL = SR->ACL;
  W.A = SR->A;
  W.U = SR->U;
  // The kind is kept when SR sets one; otherwise the instance is marked as a standing reservation.
  W.SubType = (SR->SubType == krsubNONE) ? krsubStandingReservation : SR->SubType;
  W.Priority = SR->Priority;
  W.Owner = SR->O;
  W.OType = SR->OType;
  W.OwnerPreemptQT = SR->OwnerPreemptQT;
  W.Charge = SR->Charge;
  W.MaxJob = SR->MaxJob;
  W.T = SR->T;
  W.MB = SR->MB;
  W.HasReqUsers = (SR->RequiredUserList != nullptr);
  W.ReqUsers = W.HasReqUsers ? SR->RequiredUserList : "";
  W.HasReqAccts = (SR->RequiredAcctList != nullptr);
  W.ReqAccts = W.HasReqAccts ? SR->RequiredAcctList : "";
  W.SourceHasAList = (SR->RsvAList != nullptr);
  W.AList = KRsvCfgListToVector(SR->RsvAList);
  W.VMUsagePolicy = SR->VMUsagePolicy;
  return SUCCESS;
}

// Working values of modify and create mode.
static void KRsvCfgFromRsv(KRsvCfgWork &W, krsv_t *R, kbool_t EnforceHostlist)
{
  W.Name = W.ModifyRsv ? R->Name : "";
  W.RsvGroup = (R->RsvGroup != nullptr) ? R->RsvGroup : "";
  W.Start = static_cast<long>(R->StartTime);
  W.Duration = static_cast<long>(R->EndTime) - static_cast<long>(R->StartTime);
  // A reservation that never asked for a task count is changed on the basis of what it holds:
  // ReqTC 0 with AllocTC 8 gives 8. In create mode the 0 stays and the host list sets the size.
  W.RTC = (W.ModifyRsv && R->ReqTC == 0) ? R->AllocTC : R->ReqTC;
  W.RNC = R->ReqNC;
  W.RTPN = R->ReqTPN;
  W.DRes = &R->DRes;
  bmcopy(&W.Flags, &R->Flags);
  W.HostExp = (R->HostExp != nullptr) ? R->HostExp : "";
  W.HostExpIsSpecified = R->HostExpIsSpecified;
  if (!W.ModifyRsv) {
    W.HostList = &R->ReqNL;
  } else {
    // A working copy: resolving a host expression must not write nodes into R->NL that
    // carry none of R's events.
    if (EnforceHostlist == TRUE)
      W.LocalHL = R->NL;
    // Without EnforceHostlist the copy stays empty, and KRsvCfgBuildProbe resolves the host
    // expression afresh if there is one.
    W.HostList = &W.LocalHL;
  }
  W.HLMode = R->ReqHLMode;
  bmcopy(&W.FBM, &R->ReqFBM);
  W.FMode = R->ReqFMode;
  W.OS = R->ReqOS;
  // The name is looked up only for an index inside the table; otherwise it stays empty.
  if (W.OS > 0 && W.OS < KMAX_ATTR)
    W.OSName = KAList[keOpsys][W.OS];
  W.Arch = R->ReqArch;
  W.Memory = R->ReqMemory;
  // Index 0 and indexes out of range mean no partition, which the log lines show as [ALL] or
  // [ANY].
  W.P = (R->PtIndex > 0 && R->PtIndex < KMAX_PAR) ? &KPar[R->PtIndex] : nullptr;
  W.ACL = R->ACL;
  W.CL = R->CL;
  W.A = R->A;
  W.U = R->U;
  W.G = R->G;
  W.Q = R->Q;
  W.SubType = R->SubType;
  W.Priority = R->Priority;
  W.ExpireTime = R->ExpireTime;
  W.Owner = R->Owner;
  W.OType = R->OType;
  W.OwnerPreemptQT = R->OwnerPreemptQT;
  W.Charge = R->Charge;
  W.MaxJob = R->MaxJob;
  W.T = R->T;
  W.HasSpecName = (R->SpecName != nullptr);
  W.SpecName = W.HasSpecName ? R->SpecName : "";
  W.HasLabel = (R->Label != nullptr);
  W.Label = W.HasLabel ? R->Label : "";
  W.HasReqUsers = (R->RequiredUserList != nullptr);
  W.ReqUsers = W.HasReqUsers ? R->RequiredUserList : "";
  W.HasReqAccts = (R->RequiredAcctList != nullptr);
  W.ReqAccts = W.HasReqAccts ? R->RequiredAcctList : "";
  W.SourceHasAList = (R->RsvAList != nullptr);
  W.AList = KRsvCfgListToVector(R->RsvAList);
  W.ExclList = KRsvCfgListToVector(R->RsvExcludeList);
  W.AllocPolicy = R->AllocPolicy;
  W.VMUsagePolicy = R->VMUsagePolicy;
}

// Flags of the probe job from the working flags.
static void KRsvCfgJobFlags(kjob_t *J, const KRsvCfgWork &W, const ksrsv_t *SR)
{
  kreq_t *RQ = J->Req[0];
  // Job flags go through KRsvCfgJobFlag so that they survive the credential step, while the
  // internal flags in IFlags are set directly.
  if (bmisset(&W.Flags, krfIgnIdleJobs) == TRUE)
    KRsvCfgJobFlag(J, kjfIgnIdleJobRsv);
  if (bmisset(&W.Flags, krfIgnState) == TRUE)
    KRsvCfgJobFlag(J, kjfIgnState);
  const struct {
    KRsvFlagEnum RF;
    KJobIFlagEnum JF;
  } Map[] = {{krfIgnJobRsv, kjifIgnJobRsv},
             {krfNoACLOverlap, kjifNoACLOverlap},
             {krfByName, kjifByName},
             {krfIgnRsv, kjifIgnRsv}};
  for (const auto &M : Map)
    if (bmisset(&W.Flags, M.RF) == TRUE)
      bmset(&J->IFlags, M.JF);
  // A standing reservation that only forbids ACL overlap, without one of the three flags that
  // already rule on jobs and exclusivity, makes the probe look past other reservations.
  if (SR != nullptr && bmisset(&SR->Flags, krfNoACLOverlap) == TRUE &&
      bmisset(&SR->Flags, krfExcludeAll) == FALSE && bmisset(&SR->Flags, krfIgnIdleJobs) == FALSE &&
      bmisset(&SR->Flags, krfIgnJobRsv) == FALSE)
    bmset(&J->IFlags, kjifIgnRsv);
  KRsvCfgJobFlag(J, kjfRsvMap);
  RQ->SetBlock = (bmisset(&W.Flags, krfEnforceNodeSet) == TRUE) ? TRUE : FALSE;
  const bool ExcludeAll = (bmisset(&W.Flags, krfExcludeAll) == TRUE);
  // A change in place is left out, even when it is exclusive. Without krfExcludeAll the probe is
  // marked as sharing its resources instead.
  if (!W.ModifyRsv && ExcludeAll)
    bmset(&J->IFlags, kjifRsvMapIsExclusive);
  if (!ExcludeAll)
    bmset(&J->IFlags, kjifSharedResource);
  // An expression that was asked for may name nodes of several partitions, so the probe may span
  // them. Instances get this only through the partition named ALL.
  if ((W.HostExpIsSpecified == 1 && SR == nullptr) ||
      (W.P != nullptr && strcmp(W.P->Name, "ALL") == 0))
    KRsvCfgJobFlag(J, kjfCoAlloc);
}

// Counts the tasks the host list offers (nodes in a usable state) into *TotalTC, *TotalNC.
static void KRsvCfgCountHostList(const KRsvCfgWork &W, int *TotalTC, int *TotalNC)
{
  const bool IgnState = (bmisset(&W.Flags, krfIgnState) == TRUE);
  *TotalTC = 0;
  *TotalNC = 0;
  // A missing node ends the list. The two totals later become the size of the probe job when no
  // task count was asked for.
  for (int I = 0; I < KNLSize(W.HostList); I++) {
    knode_t *N = nullptr;
    int TC = 0;
    if (KNLGetValAtIndex(W.HostList, I, &N, &TC) == FAILURE || N == nullptr)
      break;
    if (!IgnState) {
      switch (N->State) {
      case knsIdle: case knsBusy: case knsActive: case knsUp: case knsUnknown:
      case knsDraining: case knsFlush: case knsReserved:
        break;
      default:
        // Leaves the switch and moves on to the next node, so a node in another state adds neither
        // tasks nor a node. With krfIgnState this test is skipped.
        continue;
      }
    }
    *TotalTC += KNodeGetTC(N, &N->CRes, &N->CRes, &N->DRes, W.DRes, KMAX_TIME, 1, nullptr);
    (*TotalNC)++;
    // Stops as soon as enough is found: for 10 wanted tasks and nodes offering 4 each, it ends
    // after three nodes with 12 tasks. The totals can therefore overshoot the request and need not
    // cover the whole list.
    if (W.RTC > 0 && *TotalTC >= W.RTC)
      break;
  }
}

// The nodes on which reservation R has started and that run jobs now, one task each.
static void KRsvCfgInUse(const krsv_t *R, knl_t *InUse)
{
  for (int I = 0; I < KNodeTableSlots(); I++) {
    knode_t *N = KNodeTableGet(I);
    // Slots of the node table may be empty, and a node that runs nothing needs no protection when
    // the nodes are chosen again.
    if (N == nullptr || (N->State != knsBusy && N->State != knsActive))
      continue;
    for (const auto &E : N->RE) {
      if (E.second != nullptr && E.second->Type == kreStart && KREGetRsv(E.second) == R) {
        KNLAdd(InUse, N, 1);
        // One start event is enough; leaving the loop keeps a node from being added twice.
        break;
      }
    }
  }
}

// Exclusive placement: the earliest start of the probe job must be BestTime.
static int KRsvCfgExclusive(kjob_t *J, KRsvCfgWork &W, long BestTime, knl_t &NodeList,
                            char *EMsg)
{
  KSched.InHardPolicySchedulingCycle.store(TRUE);
  kpar_t *P = W.P;
  int NodeCount = 0, TaskCount = 0;
  knl_t MNodeList[KMAX_NL_PER_JOB];
  // Goes in as the wanted start and comes back as the start that was found.
  long StartFound = BestTime;
  const char *PN = KRsvCfgPName(W, "[ALL]");
  if (KRsvCfgCalls.GetEStartTime(J, &P, &NodeCount, &TaskCount, MNodeList, &StartFound, nullptr,
                                 TRUE, FALSE, EMsg) == FAILURE) {
    KLOG(3, fSCHED, klWARNING, "cannot select %d procs in partition '%s' for rsv '%s'\n",
         J->TotalProcCount, PN, W.Name.c_str());
    if (KRsvCfgEMsgEmpty(EMsg))
      KUEMsg(EMsg, "cannot select resources for reservation");
    return FAILURE;
  }
  // An exclusive reservation does not slide to a later time: with 1000 wanted and 1060 found, it
  // is refused.
  if (StartFound > BestTime) {
    char When[64];
    KULToATString(BestTime, When);
    KLOG(3, fSCHED, klWARNING,
         "requested exclusive resources (%d procs) not available at time %s in partition '%s' "
         "for rsv '%s'\n",
         J->TotalProcCount, When, PN, W.Name.c_str());
    return KUEMsgFail(EMsg, "resources unavailable at requested time for exclusive access");
  }
  // Only krfReqFull makes a smaller answer a failure; otherwise a partial set of nodes is
  // accepted.
  if (bmisset(&W.Flags, krfReqFull) == TRUE &&
      (J->Request.TC > TaskCount || J->Request.NC > NodeCount)) {
    KLOG(3, fSCHED, klWARNING,
         "requested exclusive resources (%d nodes, %d tasks) not available in partition '%s' "
         "for rsv '%s'\n",
         J->Request.NC, J->Request.TC, PN, W.Name.c_str());
    return KUEMsgFail(EMsg, "resources unavailable for exclusive access");
  }
  NodeList = MNodeList[0];
  if (J->Request.TC > 0 && J->Request.NC == 0) {
    // Give each node what is still wanted; the list ends where the wanted tasks are used up,
    // so no node is reserved for nothing.
    int Remaining = J->Request.TC;
    // With 10 tasks wanted and nodes offering 4, 4, 4 and 4, the nodes get 4, 4 and 2 and the list
    // is cut at index 3. This applies when no node count was asked for, the case that
    // KRsvCfgBuildProbe sets up for host lists without features.
    for (int I = 0; I < KNLSize(&NodeList); I++) {
      knode_t *N = nullptr;
      int TC = 0;
      if (KNLGetValAtIndex(&NodeList, I, &N, &TC) == FAILURE || N == nullptr || TC <= 0)
        break;
      if (Remaining <= 0) {
        KNLTerminateAtIndex(&NodeList, I);
        break;
      }
      const int Give = std::min(Remaining, TC);
      KNLSetTCAtIndex(&NodeList, I, Give);
      Remaining -= Give;
    }
  }
  return SUCCESS;
}

// The template's required nodes that can serve the probe requirement.
static void KRsvCfgRequiredList(const kjob_t *J, const KRsvCfgWork &W, const krsv_t *R,
                                knl_t &NodeList)
{
  const bool Plain = (W.Arch == 0 && W.OS == 0 && W.Memory == 0 && bmisclear(&W.FBM) == TRUE);
  // With nothing to match against, or for a template carrying krifTIDRsv, the required nodes are
  // taken unchanged and no node is checked.
  if (Plain || bmisset(&R->IFlags, krifTIDRsv) == TRUE) {
    NodeList = R->ReqNL;
    return;
  }
  KNLClear(&NodeList);
  for (int I = 0; I < KNLSize(&R->ReqNL); I++) {
    knode_t *N = nullptr;
    int TC = 0;
    if (KNLGetValAtIndex(&R->ReqNL, I, &N, &TC) == FAILURE || N == nullptr)
      break;
    // Receives the reason for a mismatch. A node that fails only for its operating system is kept
    // if the wanted one is valid for it, because KRsvCfgProvision can have the node changed later.
    int Why = karNONE;
    if (KReqCheckResourceMatch(nullptr, J->Req[0], N, &Why, W.Start, nullptr, nullptr,
                               nullptr) == SUCCESS ||
        (Why == karOpsys && KNodeIsValidOS(N, W.OS, nullptr) == TRUE))
      KNLAdd(&NodeList, N, TC);
  }
}

// The hard policy limits and the earliest start they allow. FAILURE with EMsg set.
static int KRsvCfgCheckPolicy(const KRsvCfgWork &W, int ProcCount, int TotalNC, long End,
                              char *EMsg)
{
  // A throwaway record that carries just what the limit checks are given: size, window and
  // credentials.
  krsv_t Tmp;
  Tmp.AllocPC = ProcCount;
  Tmp.AllocNC = TotalNC; // the nodes counted on the host list, as nodes
  Tmp.StartTime = static_cast<unsigned long>(W.Start);
  Tmp.EndTime = static_cast<unsigned long>(End);
  Tmp.U = W.U;
  Tmp.Q = W.Q;
  Tmp.G = W.G;
  Tmp.A = W.A;
  // Copied, not borrowed, because KRsvDestroy below releases what the throwaway record holds, and
  // W.CL belongs to the source reservation.
  if (W.CL != nullptr)
    KACLCopy(&Tmp.CL, W.CL);
  krsv_t *TP = &Tmp;
  int Rc = SUCCESS;
  kbitmap_t LimitBM;
  bmset(&LimitBM, klSystem);
  if (KRsvCfgCalls.CheckLimits(&Tmp, kxoRsv, kptHard, nullptr, &LimitBM, EMsg) == FAILURE) {
    KLOGEVENT(KWM_RSV_POLICY_VIOLATION, KRsvCfgEMsgEmpty(EMsg) ? "N/A" : EMsg);
    if (KRsvCfgEMsgEmpty(EMsg))
      KUEMsg(EMsg, "cannot create reservation - policy violation");
    Rc = FAILURE;
  } else {
    long EStart = W.Start;
    char PMsg[KMAX_LINE] = "";
    int PRc = SUCCESS;
    // High-throughput mode skips the policy's earliest start; PRc and EStart then keep their
    // initial values and the test below passes.
    if (KSched.EnableHighThroughput != TRUE)
      PRc = KRsvCfgCalls.PolicyGetEStartTime(&Tmp, kxoRsv, &KPar[0], kptHard, &EStart, PMsg);
    // Accepted when the policy leaves the start unchanged or names a time already reached. With
    // now 1000 and a wanted start of 5000, an answer of 900 or 5000 passes, while 6000 is refused
    // with both times in the message.
    if (!(PRc == SUCCESS && (KSched.Time >= EStart || EStart == W.Start))) {
      if (EStart != W.Start) {
        const bool HasMsg = (PMsg[0] != '\0');
        KUEMsg(EMsg, "available start time (%ld) > requested start time (%ld)%s%s\n", EStart,
               W.Start, HasMsg ? " - " : "", HasMsg ? PMsg : "");
      }
      KLOGEVENT(KWM_RSV_CREATE_FAILURE, W.Name.c_str());
      if (KRsvCfgEMsgEmpty(EMsg))
        KUEMsg(EMsg, "cannot select resources at requested time");
      Rc = FAILURE;
    }
  }
  // Reached on success and on refusal alike, so the copied list is released either way.
  KRsvDestroy(&TP, FALSE);
  return Rc;
}

// Modify mode: R's node list takes the new task counts and, while R lacks tasks, new nodes.
// Nodes of R that the new list leaves out keep their holds.
static int KRsvCfgMerge(krsv_t *R, const knl_t &NodeList, bool TCIsMax, char *EMsg)
{
  // A change in place needs nodes to work on; a reservation without any is refused before a hold
  // is touched.
  if (KNLIsEmpty(&R->NL) == TRUE) {
    KLOGEVENT(KWM_EMPTY_NODELIST, R->Name);
    return KUEMsgFail(EMsg, "no nodelist on reservation\n");
  }
  for (int I = 0; I < KNLSize(&NodeList); I++) {
    knode_t *N = nullptr;
    int TC = 0;
    if (KNLGetValAtIndex(&NodeList, I, &N, &TC) == FAILURE || N == nullptr)
      break;
    int Idx = -1;
    if (KNLFind(&R->NL, N, &Idx) == SUCCESS && Idx >= 0) {
      // Nothing to do when the count is the same. When the counts come from the earliest-start
      // search they are upper bounds, so a count above the whole request is not applied to a
      // single node.
      if (KNLGetTCAtIndex(&R->NL, Idx) == TC || (TCIsMax && TC > R->ReqTC))
        continue;
      // The hold is changed first and the list follows only on success, so the list does not claim
      // tasks that the node does not hold.
      if (KRsvAdjustNode(R, N, TC, 0, TRUE) == SUCCESS)
        KNLSetTCAtIndex(&R->NL, Idx, TC);
    } else if (R->AllocTC < R->ReqTC) {
      // New nodes are taken only while the reservation still lacks tasks, a condition read again
      // for each node of the list.
      if (KRsvAdjustNode(R, N, TC, 1, TRUE) == SUCCESS)
        KNLAdd(&R->NL, N, TC);
    }
  }
  return SUCCESS;
}

// OS provisioning jobs for the nodes of RO whose active OS is not the requested one.
static int KRsvCfgProvision(krsv_t *RO, const KRsvCfgWork &W, const knl_t &NodeList, char *EMsg)
{
  knl_t PNL;
  for (int I = 0; I < KNLSize(&NodeList); I++) {
    knode_t *N = nullptr;
    int TC = 0;
    if (KNLGetValAtIndex(&NodeList, I, &N, &TC) == FAILURE || N == nullptr)
      break;
    // Nodes already running the wanted system need no job; if that holds for the whole list, no
    // job is made.
    if (N->ActiveOS != W.OS)
      KNLAdd(&PNL, N, TC);
  }
  if (KNLIsEmpty(&PNL) == TRUE)
    return SUCCESS;
  karray_t Jobs;
  KUArrayListCreate(&Jobs, sizeof(kjob_t *), 4);
  int Rc = KUGenerateSystemJobs(nullptr, nullptr, &PNL, ksjtOSProvision, W.OSName.c_str(), W.OS,
                                nullptr, nullptr, FALSE,
                                (KSched.AggregateNodeActions != TRUE) ? TRUE : FALSE, nullptr,
                                &Jobs);
  if (Rc == SUCCESS) {
    for (int I = 0; I < Jobs.NumItems; I++) {
      kjob_t *SJ = static_cast<kjob_t *>(KUArrayListGetPtr(&Jobs, I));
      // Each job is given access to the reservation by name, as it has to run on nodes that the
      // reservation is holding.
      if (SJ != nullptr)
        KJobSetAttr(SJ, kjaRsvAccess, reinterpret_cast<void **>(RO->Name), kdfString, kAdd);
    }
  } else {
    KUEMsg(EMsg, "ERROR:    Cannot modify OS for reservation %s to %s: system job creation failed\n",
           RO->Name, W.OSName.c_str());
  }
  KUArrayListFree(&Jobs);
  return Rc;
}

// Gives the placed reservation RO the working values. FAILURE only when provisioning jobs
// cannot be made; RO stays in place then.
static int KRsvCfgComplete(krsv_t *RO, KRsvCfgWork &W, ksrsv_t *SR, krsv_t *R, bool CreateMode,
                           const long Stats[4], int ProcCount, const knl_t &NodeList, char *EMsg)
{
  // Usage counters read from the earlier instance before it was destroyed, or zeros when there was
  // none, so a replaced instance keeps its totals.
  RO->CBPS = Stats[0];
  RO->CRPS = Stats[1];
  RO->TBPS = Stats[2];
  RO->TRPS = Stats[3];
  RO->Priority = W.Priority;
  RO->ExpireTime = W.ExpireTime;
  RO->Owner = W.Owner;
  RO->OType = W.OType;
  RO->ReqTC = W.RTC;
  RO->SubType = W.SubType;
  RO->ReqOS = W.OS;
  RO->ReqArch = W.Arch;
  RO->ReqMemory = W.Memory;
  RO->ReqFMode = W.FMode;
  if (W.HasSpecName)
    KUStrDup(&RO->SpecName, W.SpecName.c_str());
  RO->VMUsagePolicy = W.VMUsagePolicy;
  if (R != nullptr && R->PtIndex <= 0 && R->HostExp != nullptr && strcasecmp(R->HostExp, "all") == 0)
    R->PtIndex = 0;
  // A list that already has names is kept; only a missing or empty one is replaced by the source's
  // names.
  if (RO->RsvExcludeList == nullptr || RO->RsvExcludeList[0] == nullptr)
    if (!W.ExclList.empty()) {
      KRsvCfgFreeList(&RO->RsvExcludeList);
      RO->RsvExcludeList = KRsvCfgVectorToList(W.ExclList);
    }
  if (W.SourceHasAList) {
    // Built before the old list goes: in modify mode the source is RO's own list.
    char **L = KRsvCfgVectorToList(W.AList);
    KRsvCfgFreeList(&RO->RsvAList);
    RO->RsvAList = L;
  }
  if (bmisset(&W.Flags, krfProvision) == TRUE)
    bmset(&RO->Flags, krfSystemJob);
  // The address test keeps a record from being copied onto itself.
  if (W.MB != nullptr && W.MB != RO->MB)
    KMBCopyAll(&RO->MB, W.MB);
  if (W.HasLabel)
    KUStrDup(&RO->Label, W.Label.c_str());
  RO->HostExpIsSpecified = W.HostExpIsSpecified;
  if (CreateMode && R != nullptr && R != RO) {
    // The template hands its comment, system ids, job template and variables over.
    for (kln_t *V = R->Variables; V != nullptr; V = V->Next)
      if (V->Name != nullptr)
        KUAddVarLL(&RO->Variables, V->Name, static_cast<const char *>(V->Ptr));
    // Freed only after its entries were copied over, and the template is left without variables.
    KULLFree(&R->Variables, [](void **P) { return KUFree(P); });
    KUFree(&RO->Comment);
    // The pointer moves instead of the text being copied, so the old value of RO is freed first
    // and the template loses its own. A template can therefore hand these over only once.
    KMovePtr(&R->Comment, &RO->Comment);
    KUFree(&RO->SysJobTemplate);
    KMovePtr(&R->SysJobTemplate, &RO->SysJobTemplate);
    KUFree(&RO->SystemRID);
    KMovePtr(&R->SystemRID, &RO->SystemRID);
    KUFree(&RO->SystemID);
    KMovePtr(&R->SystemID, &RO->SystemID);
  }
  RO->AllocPolicy = W.AllocPolicy;
  if (W.HasReqUsers)
    KUStrDup(&RO->RequiredUserList, W.ReqUsers.c_str());
  if (W.HasReqAccts)
    KUStrDup(&RO->RequiredAcctList, W.ReqAccts.c_str());
  RO->MaxJob = W.MaxJob;
  if (!W.RsvGroup.empty())
    KUStrDup(&RO->RsvGroup, W.RsvGroup.c_str());
  if (SR != nullptr) {
    // The parent is kept by name as well as by pointer, since the checkpoint restore finds it
    // again through the name.
    KUStrDup(&RO->RsvParent, SR->Name);
    if (SR->U != nullptr)
      RO->U = SR->U;
    RO->SR = SR;
  }
  if (RO->MaxJob > 0)
    KRsvSetJobCount(RO);
  // The working flags are added to those the reservation already has, none of which are removed by
  // this call.
  if (bmisclear(&W.Flags) == FALSE)
    KRsvSetAttr(RO, kraFlags, reinterpret_cast<void **>(&W.Flags), kdfOther, kAdd);
  if (bmisclear(&W.FBM) == FALSE) {
    KRsvSetAttr(RO, kraReqFeatureList, reinterpret_cast<void **>(&W.FBM), kdfOther, kSet);
    // Must follow the adding of flags above, which could bring krfIsGlobal back: a reservation
    // bound to node features is not global.
    bmunset(&RO->Flags, krfIsGlobal);
  }
  if (CreateMode) {
    // A created reservation does not stay without a kind.
    if (RO->SubType == krsubNONE)
      RO->SubType = krsubOther;
    RO->Q = W.Q;
    RO->U = W.U;
    RO->G = W.G;
  } else if (SR != nullptr && RO->SubType == krsubNONE) {
    // Only instances are standing reservations; a changed reservation keeps its own kind.
    RO->SubType = krsubStandingReservation;
  }
  if (!W.ModifyRsv) {
    // A change in place is left out because its working trigger list is the reservation's own.
    KTListDirCopy(W.T, &RO->T, TRUE);
    if (W.OS > 0 && KRsvCfgProvision(RO, W, NodeList, EMsg) == FAILURE)
      return FAILURE;
  }
  if (SR != nullptr && RO->T != nullptr) {
    for (int I = 0; I < RO->T->NumItems; I++) {
      ktrig_t *T = static_cast<ktrig_t *>(KUArrayListGetPtr(RO->T, I));
      if (T == nullptr || KTrigIsValid(T) == FALSE)
        continue;
      // The copied triggers are turned over to the instance before they are initialized, so they
      // work on RO and not on the standing reservation they were copied from.
      T->OType = kxoRsv;
      T->O = RO;
      KTrigDirInitialize(T, TRUE);
    }
    // Reported once the triggers belong to RO; the start and end reports carry the times of the
    // window, not the present time.
    KTrigDirReportEvent(RO, RO->Name, kxoRsv, ktetCreate, RO->CTime, FALSE);
    KTrigDirReportEvent(RO, RO->Name, kxoRsv, ktetStart, RO->StartTime, FALSE);
    KTrigDirReportEvent(RO, RO->Name, kxoRsv, ktetEnd, RO->EndTime, FALSE);
  }
  // The account named [NONE] stands for no account and is not written to the reservation.
  if (W.A != nullptr && strcmp(W.A->Name, "[NONE]") != 0)
    RO->A = W.A;
  RO->OwnerPreemptQT = W.OwnerPreemptQT;
  char ToStart[32], Date[64];
  KULToTString(static_cast<long>(RO->StartTime) - KSched.Time, ToStart);
  KULToATString(static_cast<long>(RO->StartTime), Date);
  const std::string PC = std::to_string(ProcCount);
  // Decides only which message is logged: a partly filled reservation is still a success here.
  if (RO->AllocPC >= ProcCount)
    KLOGEVENT(KWM_RSV_FULL, RO->Name, PC, KRsvCfgPName(W, "[ALL]"), ToStart, Date);
  else
    KLOGEVENT(KWM_RSV_PARTIAL, RO->Name, std::to_string(RO->AllocPC), PC,
              KRsvCfgPName(W, "[ALL]"), ToStart, Date);
  // Comes last so that the lock is made from the final user, group, account and QOS.
  KRsvCreateCredLock(RO);
  return SUCCESS;
}

// The window of SR's instance at DIndex, moved past now + RollbackOffset. FALSE when the
// depth needs no instance.
static bool KRsvCfgInstanceWindow(KRsvCfgWork &W, const ksrsv_t *SR, int DIndex)
{
  long Start = 0, Duration = 0;
  // A failure here is not an error: it means that this depth needs no instance, and KRsvConfigure
  // turns it into SUCCESS.
  if (KSRGetAttributes(SR, DIndex, &Start, &Duration) == FAILURE) {
    KLOGEVENT(KWM_RESERVATION_NOT_REQUIRED);
    return false;
  }
  const long Now = KSched.Time;
  const long Roll = static_cast<long>(SR->RollbackOffset);
  if (Roll > 0 && Now + Roll > Start) {
    // The start moves to now + RollbackOffset and the end stays put. With now 1000, offset 500,
    // start 1200 and duration 1000, the window moves by 300 to start 1500 and duration 700. With a
    // duration of 200 nothing would be left, so no instance is made.
    const long Offset = Now + Roll - Start;
    KLOGEVENT(KWM_RESERVATION_ROLLBACK, Now, Roll, Start, Duration);
    if (Duration < Offset) {
      KLOGEVENT(KWM_RESERVATION_NOT_REQUIRED);
      return false;
    }
    Start += Offset;
    Duration -= Offset;
  }
  W.Start = Start;
  W.Duration = Duration;
  return true;
}

// Chooses the nodes of the probe job J into NodeList: the earliest-start search for an
// exclusive reservation or a change in place (*TCIsMax then TRUE), the template's required
// nodes in create mode, else node selection with the nodes in use required. FAILURE with
// EMsg set.
static int KRsvCfgChooseNodes(kjob_t *J, KRsvCfgWork &W, const krsv_t *R, bool CreateMode,
                              long BestTime, int ProcCount, const knl_t &InUse,
                              const kbitmap_t *SvcBM, knl_t &NodeList, bool *TCIsMax,
                              char *EMsg)
{
  const bool ExcludeAll = (bmisset(&W.Flags, krfExcludeAll) == TRUE);
  int NodeCount = 0;
  // The first of three ways that applies wins, so an exclusive template with required nodes goes
  // through the earliest-start search and not through its list.
  if (ExcludeAll || W.ModifyRsv) {
    if (KRsvCfgExclusive(J, W, BestTime, NodeList, EMsg) == FAILURE)
      return FAILURE;
    *TCIsMax = true;
  } else if (CreateMode && KNLIsEmpty(&R->ReqNL) == FALSE) {
    KRsvCfgRequiredList(J, W, R, NodeList);
  } else {
    const char *PName = (W.P != nullptr) ? W.P->Name : nullptr;
    std::string MsgBuf(KRSV_SELECTNL_MSGSIZE, '\0');
    if (KRsvCfgCalls.SelectNL(J, W.Name.c_str(), PName, &W.Flags, W.RTC, NodeList, &NodeCount,
                              BestTime, &InUse, SvcBM, MsgBuf.data()) == FAILURE) {
      KLOG(3, fSCHED, klWARNING, "cannot select %d procs in partition '%s' for rsv '%s'\n",
           ProcCount, KRsvCfgPName(W, "[ALL]"), W.Name.c_str());
      // The selection writes its reason to its own buffer, and that text is added to the caller's
      // message.
      KUEMsg(EMsg, "cannot select %d procs in partition '%s' for rsv - %s", ProcCount,
             KRsvCfgPName(W, "[ALL]"), MsgBuf.c_str());
      return FAILURE;
    }
  }
  return SUCCESS;
}

// Shapes the probe job J after the working values: flags, host list, size, credentials and
// wall time. *SvcBM receives the service modes for node selection, *TotalTC the task count
// asked for, *TotalNC the nodes counted on the host list (0 without one). FAILURE with EMsg
// set when the host expression names nothing usable, no task is asked for, or the probe
// job's credentials cannot be set.
static int KRsvCfgBuildProbe(kjob_t *J, KRsvCfgWork &W, ksrsv_t *SR, const krsv_t *R,
                             kbool_t DoCheckLimits, kbitmap_t *SvcBM, int *TotalTC, int *TotalNC,
                             char *EMsg)
{
  // Must come before KRsvCfgJobFlags and the counting of the host list, which both read this flag.
  if (SR != nullptr && W.RTC == 0)
    bmset(&W.Flags, krfIgnState); // instances of node-list reservations ignore node state
  KRsvCfgJobFlags(J, W, SR);
  const bool ExcludeAll = (bmisset(&W.Flags, krfExcludeAll) == TRUE);
  const char *PName = (W.P != nullptr) ? W.P->Name : nullptr;
  kreq_t *RQ = J->Req[0];

  // The expression is resolved only when there is no list yet. An exclusive reservation passes 0
  // tasks, so the list is not limited by the wanted count.
  if (!W.HostExp.empty() && KNLIsEmpty(W.HostList) == TRUE) {
    if (KRsvCreateNL(*W.HostList, W.HostExp.c_str(), ExcludeAll ? 0 : W.RTC, W.RTPN, PName,
                     W.DRes, &W.FBM, EMsg) == FAILURE) {
      KLOG(3, fSCHED, klWARNING, "cannot build hostlist for rsv %s in %s\n", W.Name.c_str(),
           KRsvCfgPName(W, "[ALL]"));
      if (KRsvCfgEMsgEmpty(EMsg))
        KUEMsg(EMsg, "cannot build hostlist for reservation\n");
      return FAILURE;
    }
  }

  // Fewer nodes than asked for are acceptable unless the request insists on its full size or an
  // existing reservation is being changed.
  if (W.RTC >= 0 && !W.RsvIsAdmin && bmisset(&W.Flags, krfReqFull) == FALSE) {
    KRsvCfgJobFlag(J, kjfBestEffort);
    bmset(SvcBM, kstBestEffort);
  }
  if (bmisclear(&W.FBM) == FALSE) {
    bmcopy(&RQ->ReqFBM, &W.FBM);
    if (W.FMode != 0)
      RQ->ReqFMode = W.FMode;
  }
  if (W.Arch != 0)
    RQ->Arch = W.Arch;
  if (W.OS != 0)
    RQ->Opsys = W.OS;
  if (W.Memory != 0) {
    RQ->ReqNR[krMem] = W.Memory;
    // Asks for at least this much memory, not for exactly this much.
    RQ->ReqNRC[krMem] = kcmpGE;
  }
  RQ->RMIndex = -1;
  // Personal reservations are sent to the configured sandbox only when limits are checked and a
  // sandbox is set.
  if (DoCheckLimits == TRUE && bmisset(&W.Flags, krfPRsv) == TRUE &&
      KSched.PRsvSandboxRID[0] != '\0') {
    KRsvCfgJobFlag(J, kjfAdvRsv);
    KUStrDup(&J->ReqRID, KSched.PRsvSandboxRID);
  }

  *TotalNC = 0;
  *TotalTC = W.RTC;
  if (KNLIsEmpty(W.HostList) == FALSE) {
    bmset(&J->IFlags, kjifHostList);
    if (W.RTC == 0)
      KRsvCfgJobFlag(J, kjfBestEffort);
    // The first rule that applies wins: an exclusive request with a task count, then the mode
    // given by the source, then a reservation still short of tasks, then a class expression of a
    // standing reservation. Superset lets the list offer more nodes than are used.
    if (W.RTC > 0 && ExcludeAll) {
      J->ReqHLMode = khlmSuperset;
    } else if (W.HLMode != khlmNONE) {
      J->ReqHLMode = W.HLMode;
    } else if (R != nullptr && R->AllocTC < R->ReqTC) {
      KRsvCfgJobAddAccess(J, "[ALLJOB]");
      if (W.ModifyRsv || KRsvCfgIsClassExp(R->HostExp))
        J->ReqHLMode = khlmSuperset;
    } else if (W.RTC > 0 && SR != nullptr && KRsvCfgIsClassExp(W.HostExp.c_str())) {
      J->ReqHLMode = khlmSuperset;
    }
    // The probe gets its own copy, so the node search cannot change the source's list.
    J->ReqHList = *W.HostList;
    KRsvCfgCountHostList(W, TotalTC, TotalNC);
  }

  if (W.RTC > 0) {
    // The counted offer differs from the request in either direction, for example 12 counted for
    // 10 wanted; the request still sets the size, and selection may settle for less.
    if (*TotalTC != W.RTC && !W.RsvIsAdmin)
      bmset(SvcBM, kstBestEffort);
    *TotalTC = W.RTC;
  } else {
    // Without a task count the size is what the host list offers, so no list or no usable node
    // leaves nothing to ask for.
    if (*TotalTC <= 0) {
      KLOGEVENT(KWM_EMPTY_HOSTLIST, W.Name.c_str());
      if (KRsvCfgEMsgEmpty(EMsg))
        KUEMsg(EMsg, "invalid resource request");
      return FAILURE;
    }
    if (!W.HostExp.empty() && !ExcludeAll) {
      bmset(SvcBM, kstForce);
      KRsvCfgJobAddAccess(J, "[ALLJOB]");
    } else if (W.HostExp.empty() && !(ExcludeAll && W.RTC != 0)) {
      bmset(SvcBM, kstForce);
    }
  }

  // Neutral credentials first: the real QOS and access list are put on the probe further down,
  // after this step has rebuilt the job.
  if (KJobSetCreds(J, "[ALL]", "[ALL]", "[ALL]", FALSE, nullptr) == FAILURE) {
    KLOGEVENT(KWM_RSV_JOB_CREDS, W.Name.c_str());
    return KUEMsgFail(EMsg, "cannot initialize reservation");
  }
  if (W.RTPN > 0) {
    RQ->TasksPerNode = W.RTPN;
    bmset(&J->IFlags, kjifExactTPN);
  }
  // Capped, so a duration of 300000000 seconds asks for 200000000. Only the probe is affected; the
  // reservation's end is worked out from W.Duration.
  J->WCLimit = std::min(W.Duration, KRCFG_MAX_WCLIMIT);
  J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit;
  J->Request.TC = RQ->TaskCount = *TotalTC;
  J->Credential.Q = W.Q;
  if (W.VMUsagePolicy != 0)
    RQ->VMUsagePolicy = W.VMUsagePolicy;
  if (J->Request.NC == 0)
    J->Request.NC = RQ->NodeCount = *TotalNC;
  if (W.ACL != nullptr) {
    // The probe carries the reservation's access list as its credentials and a separate list is
    // merged into it. Both are copies, since the probe is freed on return.
    KACLCopy(&J->Credential.CL, W.ACL);
    if (W.CL != nullptr)
      KACLMerge(&J->Credential.CL, W.CL);
  } else {
    KACLFreeList(&J->Credential.CL);
  }
  if (bmisset(&J->IFlags, kjifHostList) == TRUE && bmisclear(&RQ->ReqFBM) == TRUE) {
    // Overrides the modes chosen above and the node count just set: with a host list and no
    // features, the task count alone decides how many nodes are used.
    J->ReqHLMode = khlmSuperset;
    J->Request.NC = RQ->NodeCount = 0;
  }
  return SUCCESS;
}

// Places one reservation in one of three modes: SR with a depth makes that instance, R with SROP
// creates a new reservation from the template R, and R alone is changed in place. SUCCESS can also
// mean that the depth needs no instance. A failure has its reason in EMsg, which may be null.
int KRsvConfigure(ksrsv_t *SR, krsv_t *R, int DIndex, char *EMsg, krsv_t **SROP,
                  kbool_t DoCheckLimits, kbool_t EnforceHostlist)
{
  char LocalMsg[KMAX_LINE];
  // The steps both write to EMsg and test whether it is empty, so a null one is replaced by a
  // local buffer.
  if (EMsg == nullptr)
    EMsg = LocalMsg;
  EMsg[0] = '\0';
  if (SROP != nullptr)
    *SROP = nullptr;
  // One of the two says what to place; both at once is no call the placement knows.
  if ((SR == nullptr) == (R == nullptr))
    return KUEMsgFail(EMsg, "internal failure");
  if (SR != nullptr && (DIndex < 0 || DIndex >= KMAX_SRSV_DEPTH))
    return KUEMsgFail(EMsg, "invalid depth %d for standing reservation %s", DIndex, SR->Name);

  // Declared before the first step that can change the setting, so each later return restores it.
  KRsvCfgHardPolicyGuard PolicyGuard;
  KRsvCfgWork W;
  W.ModifyRsv = (R != nullptr && SROP == nullptr);
  W.RsvIsAdmin = W.ModifyRsv;
  const bool CreateMode = (SR == nullptr && SROP != nullptr);
  // Where the result goes: the caller's pointer, else the standing reservation's slot, else
  // nowhere for a change in place. SROP was set to null above, so an instance requested through it
  // does not replace the one in SR->R.
  krsv_t **Slot = (SROP != nullptr) ? SROP : (SR != nullptr) ? &SR->R[DIndex] : nullptr;
  // In modify mode the result is R itself.
  krsv_t *Existing = (Slot != nullptr) ? *Slot : R;

  if (SR != nullptr) {
    if (KRsvCfgFromSR(W, SR, EMsg) == FAILURE)
      return FAILURE;
    // Returns before a name is drawn or a probe is made, and leaves the slot as it was.
    if (!KRsvCfgInstanceWindow(W, SR, DIndex))
      return SUCCESS;
    // The name is drawn only for a slot that gets an instance: every draw uses up a number.
    if (Existing != nullptr) {
      // A replaced instance keeps its name, so lists that refer to it by name still fit.
      W.Name = Existing->Name;
    } else {
      char Buf[KMAX_NAME + 1] = "";
      KRsvGetUID(SR->Name, -1, nullptr, Buf);
      W.Name = Buf;
    }
  } else {
    KRsvCfgFromRsv(W, R, EnforceHostlist);
    if (CreateMode) {
      char Buf[KMAX_NAME + 1] = "";
      KRsvGetUID(R->SpecName, -1, R->ACL, Buf);
      W.Name = Buf;
    }
  }

  KRsvCfgJobGuard JG;
  if (KJobMakeTemp(&JG.J) == FAILURE || JG.J == nullptr)
    return KUEMsgFail(EMsg, "cannot create probe job");
  kjob_t *J = JG.J;
  kreq_t *RQ = J->Req[0];
  J->SubmitRM = nullptr;
  RQ->VMUsagePolicy = kvmupPMOnly;
  for (const std::string &Name : W.AList)
    KRsvCfgJobAddAccess(J, Name.c_str());
  // The probe job's exclusion list is its own heap array; KJobFreeTemp frees it.
  if (!W.ExclList.empty()) {
    J->RsvExcludeList = static_cast<char **>(
        kucalloc(__FILE__, __LINE__, KMAX_JOBRSVALIST, static_cast<int>(sizeof(char *))));
    for (size_t I = 0; J->RsvExcludeList != nullptr && I < W.ExclList.size() &&
                       I < KMAX_JOBRSVALIST - 1;
         I++)
      KUStrDup(&J->RsvExcludeList[I], W.ExclList[I].c_str());
  }

  kbitmap_t SvcBM;
  int TotalTC = 0, TotalNC = 0;
  if (KRsvCfgBuildProbe(J, W, SR, R, DoCheckLimits, &SvcBM, &TotalTC, &TotalNC, EMsg) ==
      FAILURE)
    return FAILURE;
  // A window that began in the past is searched for from the present moment.
  long BestTime = std::max(KSched.Time, W.Start);

  // Stops before the resources are read, which also covers a null DRes. An instance already in the
  // slot is destroyed, as its standing reservation no longer asks for anything.
  if (RQ->TaskCount == 0 || KRsvCfgResIsZero(W.DRes)) {
    KLOG(3, fSCHED, klWARNING, "no resources requested by rsv (%d)\n", RQ->TaskCount);
    if (SR != nullptr && *Slot != nullptr)
      KRsvDestroy(Slot, TRUE);
    return KUEMsgFail(EMsg, "cannot locate resource match");
  }
  // The per-task resources go in before the processors are counted, so the count is the
  // tasks times their processors.
  KCResCopy(&RQ->DRes, W.DRes);
  KJobUpdateResourceCache(J, nullptr, 0, nullptr);
  const int ProcCount = J->TotalProcCount;
  {
    char ToStart[32], Dur[32];
    KULToTString(BestTime - KSched.Time, ToStart);
    KULToTString(W.Duration, Dur);
    KLOGEVENT(KWM_ATTEMPTING_RESERVATION, std::to_string(ProcCount), ToStart, Dur);
  }

  long Stats[4] = {0, 0, 0, 0};
  knl_t InUse;
  // Must happen while the earlier instance still exists: it is destroyed after the nodes are
  // chosen, and its counters and the nodes where it runs jobs could not be read then.
  if (Existing != nullptr) {
    Stats[0] = Existing->CBPS;
    Stats[1] = Existing->CRPS;
    Stats[2] = Existing->TBPS;
    Stats[3] = Existing->TRPS;
    KRsvCfgInUse(Existing, &InUse);
  }

  knl_t NodeList;
  bool TCIsMax = false;
  if (KRsvCfgChooseNodes(J, W, R, CreateMode, BestTime, ProcCount, InUse, &SvcBM, NodeList,
                         &TCIsMax, EMsg) == FAILURE)
    return FAILURE;

  {
    std::string Range;
    NodeList.ToString(1, ",", '\0', 1, Range);
    KLOG(7, fSCHED, klTRACE2, "Standing Rsv hostlist created: %s\n", Range.c_str());
  }
  // Taken again in case the clock moved on while nodes were being chosen.
  BestTime = std::max(KSched.Time, BestTime);
  kbitmap_t CreationFlags;
  // Creation works on its own copy, so KRsvCfgComplete still sees the working flags unchanged.
  bmcopy(&CreationFlags, &W.Flags);
  // Destroyed only once nodes have been chosen, so a failed selection returns with the earlier
  // instance still in place.
  if (SR != nullptr && *Slot != nullptr)
    KRsvDestroy(Slot, TRUE);
  // The end is held to KMAX_TIME, so a very long duration gives an open-ended reservation and not
  // a time beyond the scheduler's range.
  const long End = std::min(BestTime + W.Duration, KMAX_TIME);

  if (DoCheckLimits == TRUE && KRsvCfgCheckPolicy(W, ProcCount, TotalNC, End, EMsg) == FAILURE)
    return FAILURE;

  krsv_t *RO = nullptr;
  if (W.ModifyRsv) {
    if (KRsvCfgMerge(R, NodeList, TCIsMax, EMsg) == FAILURE)
      return FAILURE;
    RO = R;
  } else {
    // A space-flexible instance that cannot be placed loses its previous instance's
    // processor-second totals with it: there is no record left to charge them to.
    if (KRsvCreate(krtUser, W.ACL, W.CL, W.A, W.U, W.Charge, &CreationFlags, &NodeList,
                   BestTime, End, W.RNC, W.RTC, W.Name.c_str(), Slot,
                   W.HostExp.empty() ? nullptr : W.HostExp.c_str(), W.DRes, EMsg,
                   TRUE) == FAILURE) {
      KLOG(3, fSCHED, klWARNING, "cannot reserve %d procs in partition '%s' for SR\n",
           W.RTC * std::max(W.DRes->Procs, 1), KRsvCfgPName(W, "[ANY]"));
      if (KRsvCfgEMsgEmpty(EMsg))
        KUEMsg(EMsg, "rsv creation failed");
      return FAILURE;
    }
    RO = *Slot;
  }
  {
    std::string Range;
    RO->NL.ToString(1, ",", '\0', 1, Range);
    KLOG(7, fSCHED, klTRACE2, "Standing Rsv created: %s, hostlist: %s\n", RO->Name,
         Range.c_str());
  }
  return KRsvCfgComplete(RO, W, SR, R, CreateMode, Stats, ProcCount, NodeList, EMsg);
}
