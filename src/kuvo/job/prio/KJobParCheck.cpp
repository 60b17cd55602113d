// Partition access, per-job partition limits and partition feasibility of one job. Every
// refusal writes one line into the caller's KMAX_LINE-byte buffer (KUEMsg), never more.
#include "KJobParCheck.h"

#include <cstdlib>
#include <strings.h>
#include <string>
#include <vector>

#include "KCred.h"
#include "KJobOrder.h"
#include "KJobReq.h"
#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeFeature.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

const char *KJobParCheckName(const kgcred_t *C)
{
  return (C != nullptr) ? C->Name : "???";
}

// Records reason R (when RIndexP is given) and answers FAILURE; the message is written by
// the caller.
int KJobParCheckReject(KAllocRejEnum *RIndexP, KAllocRejEnum R)
{
  if (RIndexP != nullptr)
    *RIndexP = R;
  return FAILURE;
}

// The job's walltime as the limits read it: the requested one.
long KJobParCheckWallTime(const kjob_t *J)
{
  return J->SpecWCLimit[0];
}

// The job's node count: the requested one, or its tasks spread over the partition's largest
// node (rounded up; a partition without a known largest node counts one task per node).
long KJobParCheckNodes(const kjob_t *J, const kpar_t *P)
{
  if (J->Request.NC > 0)
    return J->Request.NC;
  long PPN = (P->MaxPPN > 0) ? P->MaxPPN : 1;
  return (static_cast<long>(J->Request.TC) + PPN - 1) / PPN;
}

// TRUE when the QoS's per-job walltime override lifts a partition maximum of Max seconds
// for a job of Wall seconds.
bool KJobParCheckQOSLiftsWall(const kjob_t *J, long Max, long Wall)
{
  const kqos_t *Q = J->Credential.Q;
  if (Q == nullptr || Q->L.OverrideJobPolicy == nullptr)
    return false;
  long QMax = Q->L.OverrideJobPolicy->HLimit[kptMaxWC][0];
  return QMax > 0 && QMax >= Max && QMax >= Wall;
}

// What a limit violation means: outside submission evaluation always a refusal; during it,
// only when the reject policy says IGNORE, or CANCEL without RETRY.
bool KJobParCheckViolationFails(const kjob_t *J)
{
  if (!bmisset(&J->IFlags, kjifSubmitEval))
    return true;
  const kbitmap_t *RP = KJobGetRejectPolicy(J);
  if (RP == nullptr)
    return true;
  if (bmisset(RP, kjrpIgnore))
    return true;
  return bmisset(RP, kjrpCancel) && !bmisset(RP, kjrpRetry);
}

// TRUE when Name is in the null-ended list (names compared without case). A present but
// empty list admits any name.
bool KJobParCheckInList(const std::vector<std::string> &List, const char *Name)
{
  if (List.empty())
    return true;
  for (const std::string &Item : List)
    if (strcasecmp(Item.c_str(), Name) == 0)
      return true;
  return false;
}

// The identity and language rules of P's resource manager R for job J (R and J's submitting
// manager both present).
int KJobParCheckIdentity(const kjob_t *J, const kpar_t *P, const krm_t *R,
                         KAllocRejEnum *RIndexP, char *EMsg)
{
  const kgcred_t *U = J->Credential.U;
  const kgcred_t *G = J->Credential.G;
  if (J->SubmitRM != R && R->Type != krmtKuvo) {
    bool Proxy = bmisset(&R->Flags, krmfProxyJobSubmission);
    if (KSched.UID != 0 && U != nullptr && U->OID != KSched.UID && U->OID != -1 &&
        getenv("KFORCESUBMIT") == nullptr && R->Type != krmtWiki &&
        R->SubType != krmstSLURM && R->Type != krmtPBS && !Proxy &&
        !bmisset(&J->IFlags, kjifDataOnly)) {
      KLOG(5, fSCHED, klTRACE2, "job %s cannot access partition %s - no migration path\n",
           J->Name, P->Name);
      KUEMsg(EMsg, "no migration path - cannot submit job as target user");
      return KJobParCheckReject(RIndexP, karRM);
    }
    bool AnyID = Proxy || bmisset(&R->Flags, krmfDynamicCred) ||
                 bmisset(&R->Flags, krmfUserSpaceIsSeparate);
    if (U == nullptr || (U->OID < 0 && !AnyID)) {
      KLOG(5, fSCHED, klTRACE2,
           "job %s cannot access partition %s - user %s does not exist locally\n", J->Name,
           P->Name, KJobParCheckName(U));
      KUEMsg(EMsg, "user %s does not exist on '%s'", KJobParCheckName(U), KSched.ServerHost);
      return KJobParCheckReject(RIndexP, karUser);
    }
    if ((G == nullptr || (G->OID < 0 && !AnyID)) && KCredGroupIsVariable(J) == FALSE) {
      KLOG(5, fSCHED, klTRACE2,
           "job %s cannot access partition %s - group %s does not exist locally\n", J->Name,
           P->Name, KJobParCheckName(G));
      KUEMsg(EMsg, "group %s does not exist on '%s'", KJobParCheckName(G), KSched.ServerHost);
      return KJobParCheckReject(RIndexP, karGroup);
    }
    if (G != nullptr && G->OID == 0 && !bmisset(&J->Flags, kjfSystemJob) &&
        KSched.AllowRootJobs == FALSE) {
      KLOG(5, fSCHED, klTRACE2,
           "job %s cannot access partition %s - group root cannot submit jobs\n", J->Name,
           P->Name);
      KUEMsg(EMsg, "group root cannot submit jobs");
      return KJobParCheckReject(RIndexP, karGroup);
    }
  }
  if (J->ReqRMType != krmtNONE && KJobLangIsSupported(&R->Languages, J->ReqRMType) == FALSE) {
    KUEMsg(EMsg, "required RM type '%s' not supported",
           (J->ReqRMType > krmtNONE && J->ReqRMType < krmtLAST) ? KRMType[J->ReqRMType] : "???");
    return KJobParCheckReject(RIndexP, karRM);
  }
  return SUCCESS;
}

// The credential lists of P's resource manager R, in the order account, class, group, QoS,
// user.
int KJobParCheckRMCreds(const kjob_t *J, const krm_t *R, KAllocRejEnum *RIndexP, char *EMsg)
{
  // Most resource managers configure no list: then no credential is read.
  bool Any = false;
  for (int L = 0; L < 5 && !Any; L++)
    Any = !R->AuthList[L].empty() || !R->AuthServer[L].empty();
  if (!Any)
    return SUCCESS;
  const kcred_t &C = J->Credential;
  struct Row {
    int L;            // AuthList / AuthServer slot
    const char *Name; // null = the job has no such credential
    const char *Kind;
    KAllocRejEnum Reason;
  };
  const Row Rows[] = {
      {0, (C.A != nullptr) ? C.A->Name : nullptr, "account", karAccount},
      {1, (C.C != nullptr) ? C.C->Name : nullptr, "class", karClass},
      {2, (C.G != nullptr) ? C.G->Name : nullptr, "group", karGroup},
      {3, (C.Q != nullptr) ? C.Q->Name : nullptr, "qos", karQOS},
      {4, (C.U != nullptr) ? C.U->Name : nullptr, "user", karUser},
  };
  for (const Row &W : Rows) {
    // A list is configured when it names credentials or a list server; an empty list from a
    // server admits every named credential.
    const std::vector<std::string> &List = R->AuthList[W.L];
    if (List.empty() && R->AuthServer[W.L].empty())
      continue;
    if (W.Name != nullptr && KJobParCheckInList(List, W.Name))
      continue;
    const char *Name = (W.Name != nullptr) ? W.Name : "???";
    KLOG(5, fSCHED, klTRACE2, "%s %s not allowed to access RM '%s'\n", W.Kind, Name, R->Name);
    KUEMsg(EMsg, "%s %s not allowed to access RM '%s'", W.Kind, Name, R->Name);
    return KJobParCheckReject(RIndexP, W.Reason);
  }
  return SUCCESS;
}

// The partition's classes and the class's configured nodes.
int KJobParCheckClass(const kjob_t *J, const kpar_t *P, KAllocRejEnum *RIndexP, char *EMsg)
{
  const kclass_t *C = J->Credential.C;
  if (C == nullptr || bmisset(&C->Flags, kcfRemote))
    return SUCCESS;
  if (!bmisset(&P->Classes, C->Index)) {
    KLOG(3, fSCHED, klTRACE1, "partition %s cannot support job %s (class '%s')\n", P->Name,
         J->Name, C->Name);
    KUEMsg(EMsg, "partition %s does not support requested class %s", P->Name, C->Name);
    return KJobParCheckReject(RIndexP, karClass);
  }
  if (J->Request.NC > C->ConfiguredNodes) {
    KLOG(3, fSCHED, klTRACE1, "Class %s cannot support job %s (Nodes R:%d,C:%d)\n", C->Name,
         J->Name, J->Request.NC, C->ConfiguredNodes);
    if (C->ConfiguredNodes > 0)
      KUEMsg(EMsg, "Class %s has insufficient nodes configured (%d < %d)", C->Name,
             C->ConfiguredNodes, J->Request.NC);
    else
      KUEMsg(EMsg, "Class %s has no nodes configured", C->Name);
    return KJobParCheckReject(RIndexP, karNodeCount);
  }
  return SUCCESS;
}

// Whether P's resource manager reads the newer task syntax.
bool KJobParCheckReadsNewTasks(const krm_t *R)
{
  switch (R->Type) {
  case krmtPBS:
  case krmtRavlen: return R->Version >= 600;
  case krmtNative:
  case krmtKWS: return true;
  default: return false;
  }
}

// TRUE when one of RQ's required feature names is P's name.
bool KJobParCheckFeatureNamesPar(const kreq_t *RQ, const kpar_t *P)
{
  for (size_t I = 1; I < KFeatures.size(); I++)
    if (bmisset(&RQ->ReqFBM, static_cast<unsigned>(I)) && KFeatures[I] == P->Name)
      return true;
  return false;
}

} // namespace

int KJobCheckParAccess(kjob_t *J, kpar_t *P, kbool_t IsPartial, KAllocRejEnum *RIndexP,
                       char *EMsg)
{
  if (RIndexP != nullptr)
    *RIndexP = karNONE;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || P == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    KUEMsg(EMsg, "internal error");
    return KJobParCheckReject(RIndexP, karCorruption);
  }
  KLOG(9, fSCHED, klDEBUG, "%s(%s,%s,%s,RIndexP,EMsg)\n", __func__, J->Name, P->Name,
       (IsPartial == TRUE) ? "TRUE" : "FALSE");
  if (bmisset(&J->Flags, kjfNoResources))
    return SUCCESS;
  if (!bmisset(&J->PAL, P->Index)) {
    KLOG(5, fSCHED, klTRACE2, "job %s cannot access partition %s - not in partition mask\n",
         J->Name, P->Name);
    KUEMsg(EMsg, "partition %s not in job partition mask", P->Name);
    return KJobParCheckReject(RIndexP, karPartition);
  }
  const krm_t *R = P->RM;
  if (!bmisset(&J->Flags, kjfNoRMStart)) {
    if (R != nullptr && J->SubmitRM != nullptr &&
        KJobParCheckIdentity(J, P, R, RIndexP, EMsg) == FAILURE)
      return FAILURE;
    if (R != nullptr && R->Type == krmtKuvo && R->MaxJobHop > 0 && J->Grid != nullptr &&
        J->Grid->HopCount >= R->MaxJobHop) {
      KLOG(5, fSCHED, klTRACE2, "partition %s cannot support job %s (violates hop count '%d')\n",
           P->Name, J->Name, R->MaxJobHop);
      KUEMsg(EMsg, "hop count violation '%d'", J->Grid->HopCount);
      return KJobParCheckReject(RIndexP, karLocality);
    }
    if (R == nullptr) {
      // Without a resource manager the job runs under its own ids on this host: both must
      // be known and neither may be root.
      const kgcred_t *U = J->Credential.U;
      const kgcred_t *G = J->Credential.G;
      if (U == nullptr || U->OID <= 0) {
        KLOG(5, fSCHED, klTRACE2,
             "job %s cannot access partition %s - user %s does not exist locally\n", J->Name,
             P->Name, KJobParCheckName(U));
        KUEMsg(EMsg, "user %s does not exist on '%s'", KJobParCheckName(U), KSched.ServerHost);
        return KJobParCheckReject(RIndexP, karUser);
      }
      if (G == nullptr || G->OID <= 0) {
        KLOG(5, fSCHED, klTRACE2,
             "job %s cannot access partition %s - group %s does not exist locally\n", J->Name,
             P->Name, KJobParCheckName(G));
        KUEMsg(EMsg, "group %s does not exist on '%s'", KJobParCheckName(G), KSched.ServerHost);
        return KJobParCheckReject(RIndexP, karGroup);
      }
    }
  }
  if (R != nullptr && KJobParCheckRMCreds(J, R, RIndexP, EMsg) == FAILURE)
    return FAILURE;
  if (KJobParCheckClass(J, P, RIndexP, EMsg) == FAILURE)
    return FAILURE;
  if (KJobCheckParLimits(J, P, RIndexP, EMsg) == FAILURE)
    return FAILURE;
  const kreq_t *RQ = J->Req[0];
  if (RQ != nullptr) {
    long PPN = static_cast<long>(RQ->TasksPerNode) * RQ->DRes.Procs;
    if (PPN > P->MaxPPN) {
      KUEMsg(EMsg,
             "Max partition ppn exceeded on partition \"%s\". TasksPerNode(%d) * Procs(%d) > "
             "Max Partition PPN(%d)",
             P->Name, RQ->TasksPerNode, RQ->DRes.Procs, P->MaxPPN);
      return KJobParCheckReject(RIndexP, karTime);
    }
  }
  if (KJobEvaluateParAccess(J, P, EMsg) == FALSE)
    return FAILURE;
  // The partition's policy first: most set none, and the job's set is then not read.
  if (bmisclear(&P->JobNodeMatchBM) == FALSE && bmisclear(&J->NodeMatchBM) == FALSE) {
    bool Violated = false;
    if (bmisset(&J->NodeMatchBM, knmpExactNodeMatch))
      Violated = !bmisset(&P->JobNodeMatchBM, knmpExactNodeMatch);
    else if (bmisset(&J->NodeMatchBM, knmpExactProcMatch))
      Violated = !bmisset(&P->JobNodeMatchBM, knmpExactProcMatch);
    if (Violated)
      return KUEMsgFail(EMsg, "partition JOBNODEMATCHPOLICY violated");
  }
  // Only a log line: the features are compared only when the line would be written.
  if (KLOGON(3, fSCHED) && RQ != nullptr && bmisclear(&RQ->ReqFBM) == FALSE &&
      KAttrSubset(&P->FBM, &RQ->ReqFBM, RQ->ReqFMode) == FALSE) {
    std::string Need, Have;
    KNodeFeaturesToString(',', &RQ->ReqFBM, Need);
    KNodeFeaturesToString(',', &P->FBM, Have);
    KLOG(3, fSCHED, klINFO,
         "partition %s may not have the features requested by job %s (%s needed %s found)\n",
         P->Name, J->Name, Need.c_str(), Have.c_str());
  }
  return SUCCESS;
}

int KJobCheckParLimits(const kjob_t *J, const kpar_t *P, KAllocRejEnum *RIndexP, char *EMsg)
{
  if (J == nullptr || P == nullptr)
    return FAILURE;
  if (bmisset(&J->SpecFlags, kjfRsvMap) || bmisset(&J->Flags, kjfIgnPolicies))
    return SUCCESS;
  const long Wall = KJobParCheckWallTime(J);
  bool Rejected = false;
  auto Violate = [&](KAllocRejEnum R) {
    KJobParCheckReject(RIndexP, R);
    Rejected = true;
  };
  if (const kjob_t *Max = P->L.JobMaximums[0]; Max != nullptr) {
    if (Max->CPULimit != 0 && Max->CPULimit < J->CPULimit) {
      KUEMsg(EMsg, "partition maxcpu limit %ld exceeded", Max->CPULimit);
      Violate(karCPU);
    }
    if (Max->PSDedicated > 0.0 &&
        Max->PSDedicated < static_cast<double>(J->Request.TC) * static_cast<double>(Wall)) {
      KUEMsg(EMsg, "partition maxps limit %f exceeded", Max->PSDedicated);
      Violate(karCPU);
    }
    int Tasks = (J->TotalTaskCount > J->Request.TC) ? J->TotalTaskCount : J->Request.TC;
    if (Max->Request.TC > 0 && Max->Request.TC < Tasks) {
      KUEMsg(EMsg, "partition maxproc limit %d exceeded", Max->Request.TC);
      Violate(karCPU);
    }
    if (Max->Request.NC > 0 && Max->Request.NC < KJobParCheckNodes(J, P)) {
      KUEMsg(EMsg, "partition maxnode limit %d exceeded", Max->Request.NC);
      Violate(karNodeCount);
    }
    long MaxWall = Max->SpecWCLimit[0];
    if (MaxWall != 0 && MaxWall < Wall && !KJobParCheckQOSLiftsWall(J, MaxWall, Wall)) {
      char TString[KMAX_NAME];
      KULToTString(MaxWall, TString);
      KUEMsg(EMsg, "partition maxwc limit %s exceeded", TString);
      Violate(karTime);
    }
    if (Rejected && KJobParCheckViolationFails(J))
      return FAILURE;
  }
  const kjob_t *Min = P->L.JobMinimums[0];
  if (Min == nullptr)
    return SUCCESS;
  Rejected = false;
  if (J->Request.TC < Min->Request.TC) {
    KUEMsg(EMsg, "partition minproc limit violated");
    Violate(karCPU);
  }
  if (Min->Request.NC > 0 && KJobParCheckNodes(J, P) < Min->Request.NC) {
    KUEMsg(EMsg, "partition minnode limit violated");
    Violate(karNodeCount);
  }
  if (Wall < Min->SpecWCLimit[0]) {
    KUEMsg(EMsg, "partition minwc limit violated");
    Violate(karTime);
  }
  if (Rejected && KJobParCheckViolationFails(J))
    return FAILURE;
  return SUCCESS;
}

int KJobCheckParFeasibility(kjob_t *J, const kpar_t *P, kbool_t CheckClassResources,
                            char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || P == nullptr)
    return FAILURE;
  const krm_t *R = P->RM;
  if (J->NewTaskDefinition == TRUE && R != nullptr && !KJobParCheckReadsNewTasks(R)) {
    const char *Type = (R->Type == krmtPBS) ? "RAVLEN"
                       : (R->Type > krmtNONE && R->Type < krmtLAST) ? KRMType[R->Type]
                                                                     : "???";
    return KUEMsgFail(EMsg,
                      "RM %s of type %s version %s cannot process -L syntax. RAVLEN 6.0 is "
                      "required for -L syntax.",
                      R->Name, Type, R->APIVersion);
  }
  const kclass_t *C = J->Credential.C;
  if (C != nullptr && C->FType != kqftRouting && !bmisset(&P->Classes, C->Index)) {
    if (CheckClassResources == TRUE)
      return KUEMsgFail(EMsg, "class %s has no configured resources", C->Name);
    if (EMsg != nullptr) {
      KUEMsg(EMsg, "class %s has no configured resources", C->Name);
      KMBAdd(&J->MessageBuffer, EMsg, nullptr, kmbtOther, 0, 0, nullptr);
    }
  }
  if (bmisset(&J->IFlags, kjifHostList) && KNLIsEmpty(&J->ReqHList) == FALSE &&
      !bmisset(&J->Flags, kjfSystemJob) && !bmisset(&J->Flags, kjfFragment)) {
    knode_t *N = nullptr;
    if (KNLGetNodeAtIndex(&J->ReqHList, 0, &N) == SUCCESS && N != nullptr &&
        N->PtIndex != P->Index)
      return KUEMsgFail(EMsg, "missing hostlist nodes");
  }
  const kreq_t *RQ = J->Req[0];
  if (RQ != nullptr && bmisclear(&RQ->ReqFBM) == FALSE &&
      KAttrSubset(&P->FBM, &RQ->ReqFBM, RQ->ReqFMode) == FALSE &&
      !(KSched.MapFeatureToPartition == TRUE && P->ConfigNodes == 0 &&
        KJobParCheckFeatureNamesPar(RQ, P)))
    return KUEMsgFail(EMsg, "missing feature");
  return SUCCESS;
}
