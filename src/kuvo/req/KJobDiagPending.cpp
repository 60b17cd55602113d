// Stand-ins of job selection and job node selection (include/KJobDiagPending.h).
#include "KJobDiagPending.h"

#include <cstdio>
#include <string>

#include "KJob.h"
#include "KJobLimit.h"
#include "KJobParCheck.h"
#include "KJobPrio.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KJOBDIAGPENDING __attribute__((weak))

static int __KJobDiagPendingRefuse(char *Msg, const std::string &Text)
{
  if (Msg != nullptr)
    snprintf(Msg, KMAX_LINE, "%s", Text.c_str());
  return FAILURE;
}

// The full filter (dependencies, window, operating system, fairshare caps, block records,
// holds placed on jobs that never fit) is still to come: a job is refused for partition
// access, state, expected state, holds, partition size, class and throttling policies.
KJOBDIAGPENDING int KQueueSelectJobs(kjob_t **SrcQ, kjob_t **DstQ, KPolicyTypeEnum PLevel, int,
                                     int MaxPC, unsigned long, int OrigPIndex, int *FRCount,
                                     unsigned char, unsigned char, unsigned char, unsigned char,
                                     unsigned char)
{
  if (FRCount != nullptr)
    for (int I = 0; I < karLAST; I++)
      FRCount[I] = 0;
  if (SrcQ == nullptr || DstQ == nullptr)
    return FALSE;
  DstQ[0] = nullptr;
  kpar_t *P = &KPar[(OrigPIndex < 0) ? 0 : OrigPIndex];
  auto Count = [FRCount](KAllocRejEnum R) {
    if (FRCount != nullptr)
      FRCount[R]++;
  };
  int Selected = 0;
  for (int Q = 0; SrcQ[Q] != nullptr; Q++) {
    kjob_t *J = SrcQ[Q];
    bool CoAlloc = bmisset(&J->Flags, kjfCoAlloc);
    if (OrigPIndex >= 0) {
      if ((P->Index == 0) != CoAlloc || (P->Index != 0 && !bmisset(&J->PAL, P->Index)) ||
          (P->Index != 0 && KJobCheckParAccess(J, P, FALSE, nullptr, nullptr) == FAILURE)) {
        Count(karPartition);
        continue;
      }
    }
    if (J->State != kjsIdle && J->State != kjsSuspended) {
      Count(karState);
      continue;
    }
    if (J->EState != kjsIdle && J->EState != kjsSuspended) {
      Count(karEState);
      continue;
    }
    if (!bmisclear(&J->Hold)) {
      Count(karHold);
      continue;
    }
    if (P->CRes.Procs < J->TotalProcCount || J->TotalProcCount > MaxPC) {
      Count(karNodeCount);
      continue;
    }
    if (!bmisset(&J->Flags, kjfNoResources) && J->Credential.C != nullptr &&
        !bmisset(&P->Classes, J->Credential.C->Index)) {
      Count(karClass);
      continue;
    }
    kbitmap_t Types;
    bmset(&Types, klActive);
    if (KJobCheckPolicies(J, PLevel, &Types, P, nullptr, nullptr, nullptr, 2140000000L) ==
        FAILURE) {
      Count(karPolicy);
      continue;
    }
    DstQ[Selected++] = J;
  }
  DstQ[Selected] = nullptr;
  return (Selected > 0) ? TRUE : FALSE;
}

// The policy check of the scheduling cycle, without its logging.
KJOBDIAGPENDING int KJobCheckPolicies(const kjob_t *J, KPolicyTypeEnum PLevel,
                                      const kbitmap_t *PTypeBM, const kpar_t *P,
                                      KPolicyRejectionEnum *RIndex, unsigned char *GoesNegative,
                                      char *Buffer, long)
{
  if (J == nullptr || P == nullptr)
    return FAILURE;
  kbitmap_t Types;
  if (PTypeBM != nullptr) {
    bmcopy(&Types, PTypeBM);
  } else {
    bmset(&Types, klActive);
    bmset(&Types, klIdle);
    bmset(&Types, klSystem);
  }
  if (bmisset(&J->IFlags, kjifIsEligible)) {
    bmunset(&Types, klIdle);
    bmunset(&Types, klSystem);
  }
  if (KJobCheckLimits(J, PLevel, P, &Types, nullptr, GoesNegative, Buffer) == FAILURE) {
    if (RIndex != nullptr)
      *RIndex = kprMaxJobPerUserPolicy;
    return FAILURE;
  }
  if (Buffer != nullptr)
    snprintf(Buffer, KMAX_LINE, "job %s passes all policies in partition %s\n", J->Name,
             P->Name);
  return SUCCESS;
}

// Job node selection is still to come: no job can be given nodes yet.
KJOBDIAGPENDING int KJobSelectKNL(kjob_t *J, kpar_t *P, knl_t *, knl_t *, kmap_t *, kbool_t,
                                  kbool_t, kbool_t *PIsReq, char *EMsg, int *SC)
{
  if (PIsReq != nullptr)
    *PIsReq = FALSE;
  if (SC != nullptr)
    *SC = 0;
  if (J == nullptr || P == nullptr)
    return __KJobDiagPendingRefuse(EMsg, "invalid job or partition");
  return __KJobDiagPendingRefuse(EMsg, "node selection is not available");
}
