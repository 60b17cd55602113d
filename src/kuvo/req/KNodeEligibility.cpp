// Node eligibility for one requirement (include/KNodeEligibility.h).
#include "KNodeEligibility.h"

#include "KACL.h"
#include "KNL.h"
#include "KNodePolicy.h"
#include "KReqCheck.h"
#include "KReqMatch.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KNODEELIG_NOW_WINDOW 3600 // seconds within which a start counts as now
#define KNODEELIG_NOLIMIT 9999    // allowed tasks of a node without configured processors

static void __KNodeEligMsg(char *Msg, const char *Text)
{
  if (Msg != nullptr && Msg[0] == '\0')
    KUStrCpy(Msg, Text, 64);
}

int KNodeDiagnoseEligibility(knode_t *N, kjob_t *J, kreq_t *RQ, KAllocRejEnum *RIndexP,
                             char *Msg, unsigned long StartTime, int *TCP, int *IPC)
{
  if (N == nullptr || J == nullptr)
    return FAILURE;
  if (RIndexP != nullptr)
    *RIndexP = karNONE;
  if (TCP != nullptr)
    *TCP = 0;
  if (Msg != nullptr)
    Msg[0] = '\0';
  if (RQ == nullptr)
    return FAILURE;

  const auto Fail = [RIndexP](KAllocRejEnum R) {
    if (RIndexP != nullptr)
      *RIndexP = R;
    return FAILURE;
  };
  const auto Usable = [](KNodeStateEnum S) { return S == knsIdle || S == knsActive; };

  // The state only matters for a start close enough to be decided by today's state.
  if ((long)KSched.Time + KNODEELIG_NOW_WINDOW >= (long)StartTime &&
      (!Usable(N->State) || !Usable(N->EState))) {
    if (Msg != nullptr)
      KUStrCpy(Msg, ((int)N->State < (int)knsLAST) ? KNodeState[N->State] : "", 64);
    return Fail(karState);
  }

  if (bmisset(&J->IFlags, kjifHostList) == TRUE && KNLIsEmpty(&J->ReqHList) == FALSE &&
      RQ->Index == J->HLIndex &&
      J->ReqHLMode != khlmSubset && KNLFind(&J->ReqHList, N, nullptr) == FAILURE)
    return Fail(karHostList);

  if (N->Cred.ACL != nullptr) {
    kbool_t Included = FALSE;
    if (KACLCheckAccess(N->Cred.ACL, J->Credential.CL, nullptr, nullptr, &Included) == FAILURE ||
        Included != TRUE)
      return Fail(karACL);
  }

  if (IPC != nullptr)
    *IPC += N->ARes.Procs;

  // The resource check writes a full line; the caller's text holds only 64 bytes.
  int Reason = karNONE;
  char Line[KMAX_LINE] = "";
  const int RC = KReqCheckNRes(J, N, RQ, (long)StartTime, TCP, 1.0, -1, &Reason, nullptr,
                               nullptr, FALSE, FALSE, Line);
  if (Msg != nullptr)
    KUStrCpy(Msg, Line, 64);
  if (RIndexP != nullptr)
    *RIndexP = (KAllocRejEnum)Reason;
  if (RC == FAILURE && (TCP == nullptr || *TCP == 0))
    return FAILURE;

  // What the node is must also match what the requirement asks (features, operating system,
  // architecture, class), as the scheduler's own selection demands: a node without a feature
  // the job needs cannot serve it, whatever it has free.
  // A shortfall the resource check named already keeps its own reason and text.
  int MatchReason = karNONE;
  Line[0] = '\0';
  const auto Static = [](int R) {
    return R == karFeatures || R == karOpsys || R == karArch || R == karClass;
  };
  if (KReqCheckResourceMatch(J, RQ, N, &MatchReason, (long)StartTime, nullptr, nullptr, Line) ==
          FAILURE &&
      (RC == SUCCESS || Static(MatchReason))) {
    if (Msg != nullptr)
      KUStrCpy(Msg, Line, 64);
    if (TCP != nullptr)
      *TCP = 0;
    return Fail((MatchReason > karNONE && MatchReason < karLAST) ? (KAllocRejEnum)MatchReason
                                                                 : karFeatures);
  }

  int Allowed = (N->CRes.Procs > 0) ? N->CRes.Procs : KNODEELIG_NOLIMIT;
  if (KNodeCheckPolicies(J, N, (long)StartTime, &Allowed, nullptr) == FAILURE) {
    __KNodeEligMsg(Msg, "violates node policy");
    return Fail(karNodePolicy);
  }

  if (RQ->TasksPerNode > 1 && RQ->TasksPerNode > Allowed) {
    __KNodeEligMsg(Msg, "cannot satisfy TPN");
    return Fail(karTaskCount);
  }

  if (TCP != nullptr && Allowed < *TCP)
    *TCP = Allowed;
  return SUCCESS;
}
