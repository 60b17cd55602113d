// The start walltime extension (include/KJobExtend.h).
#include "KJobExtend.h"

#include <cstring>
#include <string>

#include "KJobAdjustRsv.h"
#include "KJobGetRange.h"
#include "KLog.h"
#include "KMB.h"
#include "KNL.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Stretches a job that carries a minimum walltime to a longer run at its start, bounded by the
// free range on its nodes, its original walltime and the credential limits.
// KJobExtendStartWallTime reaches the range query and the walltime change through a static call
// table that KJobExtendSetCalls can replace. Once the change succeeds the job's range is cleared,
// so a later call leaves the job alone.
static const kjobextendcalls_t __KJobExtendDefaults{KJobGetRange, KJobAdjustWallTime};
static kjobextendcalls_t __KJobExtendCalls = __KJobExtendDefaults;

// Lowers *WallTime to the maximum-job walltime of limit set L when one is set and smaller.
static void __KJobExtendCap(const kcredl_t *L, long *WallTime)
{
  if (L == nullptr || L->JobMaximums[0] == nullptr)
    return;
  long Max = L->JobMaximums[0]->SpecWCLimit[0];
  // A maximum of 0 or below means no cap: 4980 with Max 3600 becomes 3600, with Max 0 it stays
  // 4980.
  if (Max > 0 && Max < *WallTime)
    *WallTime = Max;
}

// Drops the minimum-walltime items from the resource-manager extension text, so a later
// reload does not bring the range back.
static void __KJobExtendCleanRMX(char *RMX)
{
  if (RMX == nullptr)
    return;
  char *List = (std::strncmp(RMX, "x=", 2) == 0) ? RMX + 2 : RMX;
  KUStrRemoveFromList(List, "minwclimit", ';', TRUE);
  char *Upper = std::strstr(RMX, "MINWCLIMIT");
  if (Upper != nullptr)
    KUStrRemoveFromList(Upper, "MINWCLIMIT", '?', TRUE);
}

// SUCCESS also covers a job left unchanged; FAILURE means a null job or that one of the two table
// calls failed.
int KJobExtendStartWallTime(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  if (KSched.JobExtendStartWallTime == FALSE || J->OrigMinWCLimit == 0)
    return SUCCESS;
  // Kept from an earlier call if already set, since it is the upper bound used below.
  if (J->OrigWCLimit == 0)
    J->OrigWCLimit = static_cast<unsigned long>(J->SpecWCLimit[0]);
  kreq_t *RQ = J->Req[0];
  if (RQ == nullptr || KNLIsEmpty(&RQ->NodeList))
    return SUCCESS;
  knode_t *N = KNLReturnNodeAtIndex(&RQ->NodeList, 0);
  if (N == nullptr)
    return SUCCESS;
  // The first node alone decides the partition; an index out of range falls back to entry 0.
  kpar_t *P = &KPar[(N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? N->PtIndex : 0];

  const long Now = static_cast<long>(KSched.Time);
  krange_t GRL[KMAX_RANGE];
  GRL[0] = krange_t{};
  char EMsg[KMAX_LINE] = "";
  if (__KJobExtendCalls.GetRange(J, RQ, &RQ->NodeList, P, Now, TRUE, GRL, nullptr, nullptr,
                                 nullptr, nullptr, FALSE, nullptr, EMsg) == FAILURE) {
    KLOG(3, fSCHED, klINFO, "job '%s' unable to get resource range info - '%s'\n", J->Name,
         EMsg);
    return FAILURE;
  }
  const long RangeEnd = static_cast<long>(GRL[0].ETime);
  // With Now 1000 and a minimum of 600, a range ending at 1600 leaves nothing to gain.
  if (Now + static_cast<long>(J->MinWCLimit) >= RangeEnd)
    return SUCCESS;

  long WallTime = RangeEnd - Now;
  if (WallTime > static_cast<long>(J->OrigWCLimit))
    WallTime = static_cast<long>(J->OrigWCLimit);
  // Rounds down to whole minutes: 5000 becomes 4980. The caps below come later, so a capped value
  // need not be a whole minute.
  WallTime -= WallTime % 60;
  if (WallTime <= 0) {
    KLOG(3, fSCHED, klINFO, "job '%s' walltime range adjustment less than 1 minute\n", J->Name);
    return SUCCESS;
  }
  if (!bmisset(&J->Flags, kjfIgnPolicies)) {
    const kcred_t &C = J->Credential;
    __KJobExtendCap(&P->L, &WallTime);
    __KJobExtendCap((C.C != nullptr) ? &C.C->L : nullptr, &WallTime);
    __KJobExtendCap((C.U != nullptr) ? &C.U->L : nullptr, &WallTime);
    __KJobExtendCap((C.A != nullptr) ? &C.A->L : nullptr, &WallTime);
    __KJobExtendCap((C.G != nullptr) ? &C.G->L : nullptr, &WallTime);
    __KJobExtendCap((C.Q != nullptr) ? &C.Q->L : nullptr, &WallTime);
  }

  // Built before OrigMinWCLimit is reset to 0, or the message would lose the lower bound.
  std::string Msg = "walltime range " + std::to_string(J->OrigMinWCLimit) + "-" +
                    std::to_string(J->OrigWCLimit) + " adjusted to " +
                    std::to_string(WallTime) + " at job start";
  if (__KJobExtendCalls.AdjustWallTime(J, J->WCLimit, WallTime, TRUE, FALSE, TRUE, FALSE,
                                       EMsg) == FAILURE) {
    KLOG(3, fSCHED, klINFO, "job '%s' adjust walltime failed - '%s'\n", J->Name, EMsg);
    return FAILURE;
  }
  KLOG(3, fSCHED, klINFO, "job '%s' in partition %s adjust walltime from %ld to %ld\n", J->Name,
       P->Name, static_cast<long>(J->MinWCLimit), WallTime);

  // Cleared only after the adjustment succeeded; the early check on OrigMinWCLimit then stops any
  // repeat.
  J->OrigMinWCLimit = 0;
  J->MinWCLimit = 0;
  J->SpecWCLimit[0] = J->WCLimit;
  J->SpecWCLimit[1] = J->WCLimit;
  bmset(&J->Flags, kjfExtendStartWallTime);
  bmset(&J->SpecFlags, kjfExtendStartWallTime);
  KMBAdd(&J->MessageBuffer, Msg.c_str(), nullptr, kmbtOther, 0, 0, nullptr);
  __KJobExtendCleanRMX(J->RMXString);
  return SUCCESS;
}

void KJobExtendSetCalls(const kjobextendcalls_t *C)
{
  // Starting from the defaults means a null member restores the default instead of keeping an
  // earlier replacement.
  __KJobExtendCalls = __KJobExtendDefaults;
  if (C == nullptr)
    return;
  if (C->GetRange != nullptr)
    __KJobExtendCalls.GetRange = C->GetRange;
  if (C->AdjustWallTime != nullptr)
    __KJobExtendCalls.AdjustWallTime = C->AdjustWallTime;
}
