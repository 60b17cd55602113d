// Loading a job a resource manager reports for the first time: defaults before the driver
// parses it, completion after (include/KRMJobLoad.h).
#include "KRMJobLoad.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <algorithm>
#include <strings.h>
#include <syslog.h>

#include "KAMDir.h"
#include "KAMResponse.h"
#include "KCRes.h"
#include "KCred.h"
#include "KGMetric.h"
#include "KJob.h"
#include "KJobAdjust.h"
#include "KJobArray.h"
#include "KJobCL.h"
#include "KJobCheck.h"
#include "KJobDefaultWC.h"
#include "KJobDefaults.h"
#include "KJobFind.h"
#include "KJobGeometry.h"
#include "KJobClass.h"
#include "KJobEval.h"
#include "KJobLife.h"
#include "KJobRestrict.h"
#include "KJobOrder.h"
#include "KJobPar.h"
#include "KJobReject.h"
#include "KJobReq.h"
#include "KJobSetAttr.h"
#include "KJRMX.h"
#include "KJobSpool.h"
#include "KJobState.h"
#include "KJobTask.h"
#include "KJobTemplateLimit.h"
#include "KJobTrans.h"
#include "KJobUpdate.h"
#include "KJobWho.h"
#include "KLocal.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNLAggr.h"
#include "KNodeAttr.h"
#include "KOS.h"
#include "KObjectEvent.h"
#include "KPolicyVerify.h"
#include "KParAccess.h"
#include "KQOSAccess.h"
#include "KQOSReject.h"
#include "KRM.h"
#include "KReq.h"
#include "KRsvJob.h"
#include "KSNL.h"
#include "KSchedAQ.h"
#include "KRMCP.h"
#include "KRMJobValidate.h"
#include "KStatJobUsage.h"
#include "KSysJobPAction.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTimer.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-global.h"

namespace {

constexpr unsigned long KRMJobLoadInfinity = 2140000000UL; // "no date" for job times

// A job this scheduler only mirrors: another one starts it.
bool KRMJobLoadIsMirrored(const kjob_t *J)
{
  return bmisset(&J->Flags, kjfNoRMStart) && bmisset(&J->Flags, kjfClusterLock);
}

bool KRMJobLoadIsActive(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning;
}

bool KRMJobLoadIsLocalQueue(const krm_t *R)
{
  return R != nullptr && bmisset(&R->IFlags, krmifLocalQueue);
}

// Rejects J with a batch hold for the deferral time; the reject policy decides the rest.
void KRMJobLoadReject(kjob_t *J, KHoldReasonEnum Reason, const char *Msg)
{
  KJobReject(&J, khBatch, KSched.DeferTime, Reason, Msg);
}

// The lowest speed among the nodes of NL; 0 when unknown or the list is empty.
double KRMJobLoadMinSpeed(const knl_t &NL)
{
  double Speed = 0.0;
  if (NL.Array == nullptr || NL.Array[0].N == nullptr)
    return 0.0;
  if (KUNLGetMinAVal(NL, knaSpeed, nullptr, &Speed) == FAILURE)
    return 0.0;
  return Speed;
}

// The value of Name in the environment text Env (entries separated by commas or the record
// separator), at most 64 characters, into Value. false when missing.
bool KRMJobLoadEnvValue(const char *Env, const char *Name, std::string &Value)
{
  if (Env == nullptr)
    return false;
  const size_t NLen = strlen(Name);
  const char *P = Env;
  while (*P != '\0') {
    const char *End = P + strcspn(P, ",\x1e");
    if (static_cast<size_t>(End - P) > NLen && strncmp(P, Name, NLen) == 0 && P[NLen] == '=') {
      const char *V = P + NLen + 1;
      Value.assign(V, std::min<size_t>(static_cast<size_t>(End - V), 64));
      return true;
    }
    P = (*End == '\0') ? End : End + 1;
  }
  return false;
}

// Adds Name to the comma-separated list *ListP unless it is there already.
void KRMJobLoadAddToList(char **ListP, const char *Name)
{
  if (*ListP == nullptr || (*ListP)[0] == '\0') {
    KUStrDup(ListP, Name);
    return;
  }
  const char *P = *ListP;
  const size_t NLen = strlen(Name);
  while (*P != '\0') {
    const size_t Len = strcspn(P, ",");
    if (Len == NLen && strncmp(P, Name, NLen) == 0)
      return;
    P += Len;
    if (*P == ',')
      P++;
  }
  std::string New = std::string(*ListP) + "," + Name;
  KUStrDup(ListP, New.c_str());
}

// User Name is root: by name, or a known user whose id is 0.
bool KRMJobLoadIsRoot(const char *Name)
{
  kgcred_t *U = nullptr;
  return strcmp(Name, "root") == 0 || strcmp(Name, "0") == 0 ||
         (KUserFind(Name, &U) == SUCCESS && U->OID == 0);
}

int KRMJobLoadReqCount(const kjob_t *J)
{
  int N = 0;
  while (N < KMAX_REQ_PER_JOB && J->Req[N] != nullptr)
    N++;
  return N;
}

// Step 9: a default operating system for a compute job that names none.
void KRMJobLoadDefaultOS(kjob_t *J)
{
  if (!bmisset(&KSched.Flags, kschedfAllowMultiCompute) || bmisset(&J->Flags, kjfSystemJob) ||
      J->System != nullptr || J->Req[0] == nullptr || J->Req[0]->Opsys != 0)
    return;
  const krm_t *SR = J->SubmitRM;
  int OS = 0;
  if (SR != nullptr && SR->DefOS > 0) {
    OS = SR->DefOS;
    KLOG(5, fRM, klTRACE2, "OS not specified by job %s - assigning default OS '%s' for RM %s\n",
         J->Name, KAList[keOpsys][OS], SR->Name);
  } else if (KSched.DefaultJobOS > 0) {
    OS = KSched.DefaultJobOS;
    KLOG(5, fRM, klTRACE2, "OS not specified by job %s - assigning default job OS '%s'\n",
         J->Name, KAList[keOpsys][OS]);
  } else if (KPar[1].ReqOS > 0) {
    OS = KPar[1].ReqOS;
    KLOG(5, fRM, klTRACE2, "OS not specified by job %s - assigning first partition req OS '%s'\n",
         J->Name, KAList[keOpsys][OS]);
  }
  if (OS > 0)
    J->Req[0]->Opsys = OS;
}

// Step 11: the resource manager's validation command, once per job.
void KRMJobLoadValidate(kjob_t *J, krm_t *R, char *EMsg)
{
  if (bmisset(&J->IFlags, kjifIsValidated) || R->FuncURL[krmXJobValidate].empty())
    return;
  char VMsg[KMAX_LINE] = "";
  if (KRMJobValidate(J, R, VMsg, nullptr, nullptr) == SUCCESS) {
    kgcred_t *U = J->Credential.U;
    // The execution user may act for the owner from now on; root never joins a proxy list.
    if (U != nullptr && J->EUser != nullptr && J->EUser[0] != '\0' &&
        strcmp(J->EUser, U->Name) != 0 && !KRMJobLoadIsRoot(J->EUser))
      KRMJobLoadAddToList(&U->ProxyList, J->EUser);
    return;
  }
  KUEMsg(EMsg, "%s", VMsg);
  KRMJobLoadReject(J, khrPolicyViolation, KUStringF("job validation failed - %s", VMsg).c_str());
}

// Step 14: the QoS the job gets at load time.
void KRMJobLoadSetQOS(kjob_t *J)
{
  if (bmisset(&J->IFlags, kjifQOSLocked))
    return;
  if (KSched.FSTreeDepth > 0)
    KJobGetFSTree(J, nullptr, FALSE);
  kqos_t *QDef = nullptr;
  kqos_t *QReq = J->QOSRequested;
  const bool Granted = KQOSGetAccess(J, QReq, nullptr, nullptr, &QDef) == SUCCESS;
  if (!Granted || QReq == nullptr || QReq == &KQOS[0]) {
    if (QDef != nullptr)
      KJobSetQOS(J, QDef);
  } else {
    KJobSetQOS(J, QReq);
  }
}

// Step 16: a template extension that sends the job's workload to another manager.
int KRMJobLoadWorkloadRM(kjob_t *J, char *EMsg)
{
  kjtx_t *TX = J->TemplateExtensions;
  if (TX == nullptr || TX->WorkloadRMID == nullptr || J->SubmitRM == nullptr ||
      strcmp(TX->WorkloadRMID, J->SubmitRM->Name) != 0)
    return SUCCESS;
  if (TX->WorkloadRM == nullptr && KRMFind(TX->WorkloadRMID, &TX->WorkloadRM) == FAILURE) {
    TX->WorkloadRM = nullptr;
    KUEMsg(EMsg, "cannot locate workload RM '%s'", TX->WorkloadRMID);
    KLOG(5, fRM, klTRACE2, "job %s rejected - cannot locate workload RM\n", J->Name);
    return FAILURE;
  }
  krm_t *CRM = KSched.DefaultComputeNodeRM;
  if (CRM == nullptr && KRMJobLoadIsActive(J) && J->NodeList.Array != nullptr &&
      J->NodeList.Array[0].N != nullptr)
    CRM = J->NodeList.Array[0].N->RM;
  if (CRM == nullptr)
    return SUCCESS;
  if (KSched.DefaultComputeNodeRM != nullptr)
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
      J->Req[I]->RMIndex = CRM->Index;
  if (J->SubmitRM != nullptr)
    J->SubmitRM = CRM;
  if (J->DestinationRM != nullptr)
    J->DestinationRM = CRM;
  return SUCCESS;
}

// Step 17: the reservation the job's credentials require; the user's wins, then the QoS's,
// the group's, the account's and the class's.
void KRMJobLoadReqRsv(kjob_t *J)
{
  const kcred_t &C = J->Credential;
  const char *RID = nullptr;
  const kfs_t *FS[] = {C.C != nullptr ? &C.C->F : nullptr, C.A != nullptr ? &C.A->F : nullptr,
                       C.G != nullptr ? &C.G->F : nullptr, C.Q != nullptr ? &C.Q->F : nullptr,
                       C.U != nullptr ? &C.U->F : nullptr};
  for (const kfs_t *F : FS)
    if (F != nullptr && F->ReqRsv != nullptr && F->ReqRsv[0] != '\0')
      RID = F->ReqRsv;
  if (RID == nullptr)
    return;
  bmset(&J->SpecFlags, kjfAdvRsv);
  bmset(&J->Flags, kjfAdvRsv);
  if (RID[0] == '!') {
    bmset(&J->IFlags, kjifNotAdvres);
    RID++;
  }
  KUStrDup(&J->ReqRID, RID);
}

// Step 18: a job that names a virtual-machine application as its target.
void KRMJobLoadVMApplication(kjob_t *J, char *EMsg)
{
  std::string VMID;
  if (!KRMJobLoadEnvValue(J->Env.BaseEnv, "KUVO_VMID", VMID) ||
      strncasecmp(VMID.c_str(), "application:", 12) != 0)
    return;
  const std::string Target = VMID.substr(12);
  kjob_t *TJ = nullptr;
  if (KJobFind(Target.c_str(), &TJ, kjsmExtended) == FAILURE &&
      KJobCFind(Target.c_str(), &TJ, kjsmBasic) == FAILURE) {
    KUEMsg(EMsg, "cannot locate target VM application '%s'", Target.c_str());
    KJobSetHold(J, khBatch, 0, khrMissingDependency, "cannot locate target VM application");
    return;
  }
  // Virtual-machine allocations of application jobs are not tracked: a found target never
  // has one.
  KUEMsg(EMsg, "target VM application '%s' has no active VM allocation", Target.c_str());
  KJobSetHold(J, khBatch, 0, khrMissingDependency,
              "target VM application has no active VM allocation");
}

// Step 23: the QoS once the accounting manager's fallbacks are known.
void KRMJobLoadRecheckQOS(kjob_t *J)
{
  kqos_t *QDef = nullptr;
  kqos_t *QReq = J->QOSRequested;
  const bool Granted = KQOSGetAccess(J, QReq, nullptr, nullptr, &QDef) == SUCCESS;
  // The accounting manager's fallback QoS is not kept separately: none is ever set.
  const bool Unusable = !Granted || QReq == nullptr || QReq == &KQOS[0];
  if (Unusable) {
    if (bmisset(&J->IFlags, kjifFBAcctInUse) && QDef != nullptr)
      KJobSetQOS(J, QDef);
    if (QReq != nullptr && !bmisset(&J->IFlags, kjifFBQOSInUse)) {
      KLOG(1, fRM, klALERT,
           "job '%s' cannot use requested QOS %s (deferring/setting QOS to default %s)\n",
           J->Name, QReq->Name, (QDef != nullptr) ? QDef->Name : "NONE");
      KQOSReject(J, khBatch, KSched.DeferTime,
                 KUStringF("job cannot use requested QOS '%s'", QReq->Name).c_str());
    }
    return;
  }
  if (J->Credential.Q != nullptr && !bmisset(&J->IFlags, kjifFBQOSInUse) &&
      !bmisset(&J->IFlags, kjifQOSLocked) && QReq != J->Credential.Q)
    KJobSetQOS(J, QReq); // granted above
}

// Step 27: a generic-resource-only job keeps only requirements with generic resources.
int KRMJobLoadGResOnly(kjob_t *J, char *EMsg)
{
  int I = 0;
  while (I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr) {
    kreq_t *RQ = J->Req[I];
    if (!KSNLIsEmpty(&RQ->DRes.GenericRes)) {
      RQ->DRes.Procs = 0;
      RQ->DRes.Mem = 0;
      RQ->DRes.Disk = 0;
      RQ->DRes.Swap = 0;
      I++;
      continue;
    }
    if (KRMJobLoadReqCount(J) == 1) {
      KLOG(1, fRM, klALERT, "gresonly flag used on non-gres job: %s\n", J->Name);
      KUEMsg(EMsg, "gresonly flag used on non-gres job");
      KRMJobLoadReject(J, khrRMReject, "gresonly flag used on non-gres job");
      return FAILURE;
    }
    // The next requirement moves into slot I and is examined there.
    if (KReqRemoveFromJob(J, I) == FAILURE)
      I++;
  }
  return SUCCESS;
}

// Step 30: a job found with resources allocated to it.
void KRMJobLoadAllocated(kjob_t *J, krm_t *R)
{
  const long Now = KSched.Time;
  KLOG(3, fRM, klTRACE1, "allocated job '%s' detected\n", J->Name);

  if (J->Alloc.TC == 0) {
    KLOGEVENT(KWM_NO_TASKS, KLogExtra(J));
    const std::string Procs = std::to_string(J->TotalProcCount);
    KLOGEVENT(KWM_JOB_ADJUSTMENT, "procs", Procs.c_str(), J->Name);
    J->Alloc.TC = J->Request.TC;
  }

  J->StartTime = std::max(J->StartTime, J->SubmitTime);
  const long Start = static_cast<long>(J->StartTime);
  J->RemainingTime = std::max(0L, Start + J->SWallTime + J->WCLimit - Now);
  const long RunTime = std::max(0L, Now - Start - J->SWallTime);
  if (J->AWallTime <= 0) {
    KLOG(7, fRM, klTRACE3, "job %s setting walltime to computed walltime %ld (was negative or zero)\n",
         J->Name, RunTime);
    J->AWallTime = RunTime;
  } else if (J->AWallTime > RunTime) {
    KLOG(7, fRM, klTRACE3,
         "job %s setting walltime from %ld to computed walltime %ld (exceeded computed walltime)\n",
         J->Name, J->AWallTime, RunTime);
    J->AWallTime = RunTime;
  } else if (RunTime - J->AWallTime > 2) {
    KLOG(7, fRM, klTRACE3, "job %s setting walltime to %ld correcting drift of %ld seconds\n",
         J->Name, RunTime, RunTime - J->AWallTime);
    J->AWallTime = RunTime;
  }

  double Load = 0.0;
  for (int RI = 0; RI < KMAX_REQ_PER_JOB && J->Req[RI] != nullptr; RI++) {
    kreq_t *RQ = J->Req[RI];
    if (RQ->DRes.Procs == 0 && !bmisset(&J->SpecFlags, kjfNoResources))
      KReqAllocateLocalRes(J, RQ);
    const bool Dedicate = RQ->NAccessPolicy == knacSingleJob ||
                          RQ->NAccessPolicy == knacSingleTask ||
                          (J->State != kjsSuspended && !bmisset(&R->Flags, krmfSlavePeer));
    for (int NI = 0; RQ->NodeList.Array != nullptr && NI < RQ->NodeList.Size; NI++) {
      knode_t *N = RQ->NodeList.Array[NI].N;
      if (N == nullptr)
        break;
      const int TC = RQ->NodeList.Array[NI].TC;
      N->TaskCount += TC;
      N->EProcCount += TC * RQ->DRes.Procs;
      Load += N->Load;
      if (KSched.AdjustUtlRes && RQ->URes != nullptr && N->RM != nullptr &&
          N->RM->Type == krmtPBS) {
        int Swap = std::max(0, N->ARes.Swap - RQ->URes->Swap);
        void *V = &Swap;
        KNodeSetAttr(N, knaRASwap, &V, kdfInt, kSet);
      }
      if (Dedicate)
        KCResAdd(&N->DRes, &N->CRes, &RQ->DRes, TC, FALSE);
      if (J->State == kjsSuspended)
        N->SuspendedJCount++;
    }
    if (RQ->PtIndex == 0 && !bmisset(&J->Flags, kjfCoAlloc)) {
      const knode_t *N0 = (RQ->NodeList.Array != nullptr) ? RQ->NodeList.Array[0].N : nullptr;
      RQ->PtIndex = (N0 != nullptr) ? N0->PtIndex : 0;
    }
  }

  if (J->CPULimit == 0) {
    const int P = (J->Req[0] != nullptr) ? J->Req[0]->PtIndex : 0;
    const kjob_t *D = (P >= 0 && P <= KMAX_PAR) ? KPar[P].L.JobDefaults : nullptr;
    if (D == nullptr || D->CPULimit == 0)
      D = KPar[1].L.JobDefaults;
    if (D != nullptr)
      J->CPULimit = D->CPULimit;
  }

  if (KSched.ExtendedJobTracking && KSched.CPUGMetricIndex > 0) {
    if (J->ExtLoad == nullptr)
      J->ExtLoad = new (std::nothrow) kxload_t{};
    if (J->ExtLoad != nullptr && KGMetricCreate(&J->ExtLoad->GMetric) == SUCCESS &&
        KGMetricSlot(J->ExtLoad->GMetric, KSched.CPUGMetricIndex) != nullptr) {
      kgmetric_t *G = KGMetricSlot(J->ExtLoad->GMetric, KSched.CPUGMetricIndex);
      G->TotalLoad += Load;
      if (G->Max == 0.0 || Load > G->Max)
        G->Max = Load;
      if (G->Min == 0.0 || Load < G->Min)
        G->Min = Load;
      G->SampleCount++;
    }
  }

  if (J->DispatchTime == 0 && !bmisset(&J->SpecFlags, kjfNoRMStart)) {
    KLOGEVENT(KWM_JOB_MISSING_DISPATCH_TIME, KJobState[J->State], KLogExtra(J));
    J->StartTime = static_cast<unsigned long>(Now);
    J->DispatchTime = static_cast<unsigned long>(Now);
  }

  const double Speed = KRMJobLoadMinSpeed(J->NodeList);
  J->WCLimit = (Speed > 0.0) ? static_cast<long>(J->SpecWCLimit[0] / Speed) : J->SpecWCLimit[0];

  kreq_t *RQ0 = J->Req[0];
  if (RQ0 != nullptr && (RQ0->NodeList.Array == nullptr || RQ0->NodeList.Array[0].N == nullptr)) {
    if (KRMJobLoadReqCount(J) == 1) {
      RQ0->NodeList = J->NodeList;
    } else if (RQ0->DRes.Procs == 0) {
      RQ0->NodeList = J->NodeList;
      KLOGEVENT(KWM_EMPTY_REQ_NODELIST, J->Name, "0", KJobState[J->State]);
    } else {
      KLOGEVENT(KWM_TASK_ALLOCATION_INFO, J->Name, "0", KJobState[J->State]);
    }
  }

  if (KRMJobLoadIsActive(J)) {
    KRsvJCreate(J, nullptr, static_cast<long>(J->StartTime), kjrActiveJob, nullptr, FALSE);
    KQueueAddAJob(J);
    J->UpdateParentVCPAL();
  }
}

// Step 32: the completion date a deadline QoS promises.
void KRMJobLoadDeadlineDate(kjob_t *J)
{
  const kqos_t *Q = J->Credential.Q;
  if (Q == nullptr || !bmisset(&Q->Flags, kqfDeadline))
    return;
  if (J->CMaxDate >= 1 && J->CMaxDate <= KRMJobLoadInfinity - 1) {
    J->CMaxDateIsActive = 2;
  } else if (Q->QTTarget > 0) {
    J->CMaxDate = J->SubmitTime + static_cast<unsigned long>(J->WCLimit + Q->QTTarget);
    J->CMaxDateIsActive = 2;
  } else if (Q->XFTarget > 0.0) {
    J->CMaxDate = J->SubmitTime + static_cast<unsigned long>(Q->XFTarget * J->WCLimit);
    J->CMaxDateIsActive = 2;
  } else {
    J->CMaxDateIsActive = 0;
  }
}

// Step 35: the node-count limit per job. FAILURE (job held) when it is exceeded.
int KRMJobLoadNodeLimit(kjob_t *J, char *EMsg)
{
  const int TC = J->Request.TC;
  const int PPN = KPar[0].MaxPPN;
  int NC = J->Request.NC;
  if (NC < 1)
    NC = (PPN < 1) ? 1 : (TC + PPN - 1) / PPN;
  if (NC <= KSched.JobMaxNodeCount)
    return SUCCESS;
  KMBAdd(&KSched.MB,
         KUStringF("job %s requests %d nodes, %s set to %d (increase %s?)", J->Name, NC,
                   "JOBMAXNODECOUNT", KSched.JobMaxNodeCount, "JOBMAXNODECOUNT")
             .c_str(),
         nullptr, kmbtOther, 0, 0, nullptr);
  const std::string Msg = KUStringF(
      "job requests too many nodes - %d nodes requested, %d node per job limit (NC %d TC %d PPN %d)",
      NC, KSched.JobMaxNodeCount, J->Request.NC, TC, PPN);
  KUEMsg(EMsg, "%s", Msg.c_str());
  KJobSetHold(J, khBatch, 0, khrNoResources, Msg.c_str());
  if (KSched.JobMaxNodeCountOFOID.empty())
    KSched.JobMaxNodeCountOFOID = J->Name;
  return FAILURE;
}

// Step 42: the per-job limits of QoS, class and account. FAILURE when loading must stop.
int KRMJobLoadJobLimits(kjob_t *J, char *EMsg)
{
  char Detail[KMAX_LINE] = "";
  if (J->Credential.Q != nullptr && KJobCheckQOSJLimits(J, J->Credential.Q, TRUE, Detail) == FAILURE)
    KRMJobLoadReject(J, khrPolicyViolation,
                     KUStringF("job violates qos configuration '%s'", Detail).c_str());
  const bool MayStop = !bmisset(KJobGetRejectPolicy(J), kjrpRetry) &&
                       KRMJobLoadIsLocalQueue(J->SubmitRM);
  Detail[0] = '\0';
  if (J->Credential.C != nullptr &&
      KJobCheckClassJLimits(J, J->Credential.C, FALSE, 0, Detail, sizeof(Detail)) == FAILURE) {
    KRMJobLoadReject(J, khrPolicyViolation,
                     KUStringF("job violates class configuration '%s'", Detail).c_str());
    if (MayStop)
      return KUEMsgFail(EMsg, "%s", Detail);
  }
  Detail[0] = '\0';
  if (J->Credential.A != nullptr &&
      KJobCheckAccountJLimits(J, J->Credential.A, TRUE, Detail, sizeof(Detail)) == FAILURE) {
    KRMJobLoadReject(J, khrPolicyViolation,
                     KUStringF("job violates account configuration '%s'", Detail).c_str());
    if (MayStop)
      return KUEMsgFail(EMsg, "%s", Detail);
  }
  return SUCCESS;
}

// Step 44: the submit event record of a job whose checkpoint record is missing.
void KRMJobLoadSubmitRecord(kjob_t *J)
{
  if (!bmisset(&J->IFlags, kjifWasLoadedFromCP)) {
    if (KSched.Iteration > 0 ||
        static_cast<long>(J->SubmitTime) > KCP.LastCPTime - 60) {
      KLOG(3, fRM, klTRACE1,
           "cannot locate checkpoint record for job '%s' - recreating submit event record\n",
           J->Name);
      KOWriteEvent(J, kxoJob, krelJobSubmit, "checkpoint record not found", nullptr, nullptr);
    }
  } else if (KSched.Iteration < 1) {
    KLOGPUBLISH(KWM_JOB_SUBMIT, J->Name, "Loaded job from checkpoint", KLogExtra(J));
  }
}

// Step 46: how long the job has been queued, when not yet known.
void KRMJobLoadEffQueueDuration(kjob_t *J)
{
  if (J->EffQueueDuration >= 0)
    return;
  const long Now = KSched.Time;
  if (KSched.UseKuvoCTime) {
    J->EffQueueDuration = Now - J->CTime;
    KLOG(7, fRM, klTRACE3,
         "(KRMJobPostLoad) job %s new EffqueueDuration %ld; KSched.Time = %ld; J->CTime = %ld\n",
         J->Name, J->EffQueueDuration, Now, J->CTime);
  } else if (KRMJobLoadIsActive(J)) {
    J->EffQueueDuration = static_cast<long>(J->StartTime) - static_cast<long>(J->SubmitTime);
  } else {
    J->EffQueueDuration = Now - static_cast<long>(J->SystemQueueTime);
    KLOG(7, fRM, klTRACE3,
         "(KRMJobPostLoad) job %s new EffqueueDuration %ld; KSched.Time = %ld; J->EffQueueDuration = %ld\n",
         J->Name, J->EffQueueDuration, Now, J->EffQueueDuration);
  }
}

// Step 47: output paths as the resource manager names them.
void KRMJobLoadOutputPaths(kjob_t *J)
{
  kjtext_t *Paths[] = {&J->Env.Output, &J->Env.Error, &J->Env.RMOutput, &J->Env.RMError};
  for (kjtext_t *P : Paths) {
    if (*P == nullptr)
      continue;
    char *Expanded = nullptr;
    KJobGetRMOutputPath(J, *P, &Expanded);
    if (Expanded != nullptr) {
      KJobSetText(J, *P, Expanded);
      KUFree(&Expanded);
    }
  }
}

// Steps 1 to 12: events, times, geometry, wall clock, operating system, validation.
// FAILURE when loading must stop.
int KRMJobLoadFirstSteps(kjob_t *J, int *TaskList, krm_t *R, char *EMsg)
{
  const long Now = KSched.Time;
  KLOGPUBLISH(KWM_JOB_CREATED, J->Name, KLogExtra(J));

  bmunset(&J->IFlags, kjifUIQ);
  if (!bmisset(&J->IFlags, kjifWasLoadedFromCP) && J->Req[0] == nullptr)
    KReqCreate(J, nullptr);
  if (bmisclear(&J->Flags))
    bmcopy(&J->Flags, &J->SpecFlags);

  if (J->SubmitTime == 0) {
    KLOGEVENT(KWM_JOB_NO_QUEUETIME, KLogExtra(J));
    J->SubmitTime = (J->StartTime != 0) ? J->StartTime : static_cast<unsigned long>(Now);
  }
  if (J->SystemQueueTime == 0)
    J->SystemQueueTime = J->SubmitTime;

  if (J->Geometry != nullptr)
    KJobParseGeometry(J, J->Geometry, FALSE, nullptr);
  if (KJobDetermineTTC(J) == SUCCESS && TaskList != nullptr && TaskList[0] != -1)
    TaskList[1] = -1;

  if (J->MinWCLimit != 0) {
    if (J->OrigWCLimit == 0)
      J->OrigWCLimit = static_cast<unsigned long>(KSched.JobExtendStartWallTime ? J->WCLimit
                                                                                : J->SpecWCLimit[1]);
    J->WCLimit = static_cast<long>(J->MinWCLimit);
    J->SpecWCLimit[0] = static_cast<long>(J->MinWCLimit);
    J->SpecWCLimit[1] = static_cast<long>(J->MinWCLimit);
  }

  if (bmisset(&J->Hold, khUser) || bmisset(&J->Hold, khSystem) || bmisset(&J->Hold, khBatch)) {
    KJobCheckPriorityAccrual(J);
    KJobAddEffQueueDuration(J);
  }
  // A queued job holding a defer (read back from its record) stays deferred, as the defer
  // made it; any other job's expected state is its state.
  const bool Queued = J->State == kjsIdle || J->State == kjsHold || J->State == kjsNotQueued;
  KJobStoreEState(J, (Queued && bmisset(&J->Hold, khDefer) == TRUE) ? kjsDeferred : J->State);

  KRMJobLoadDefaultOS(J);

  if (!KJobHasGrid(J) && J->SRMJID != nullptr) {
    // String attributes take the text itself as the value.
    const std::string Own = J->Name;
    KJobSetAttr(J, kjaSID, (void **)KSched.Name, kdfString, kSet);
    KJobSetAttr(J, kjaGJID, (void **)Own.c_str(), kdfString, kSet);
  }

  KRMJobLoadValidate(J, R, EMsg);

  if (J->Req[0] == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE, KLogExtra(J));
    return KUEMsgFail(EMsg, "internal error");
  }
  if (J->Credential.U == nullptr)
    return KUEMsgFail(EMsg, "no user specified");
  return SUCCESS;
}

// Steps 13 to 29: credentials, QoS, reservations, wall clock, tasks, partition access.
// FAILURE when loading must stop.
int KRMJobLoadCredSteps(kjob_t *J, int *TaskList, krm_t *R, char *EMsg)
{
  KJobUpdateResourceCache(J, nullptr, 0, nullptr);
  KJobGetClass(J);
  kgcred_t *U = J->Credential.U;
  if (J->Credential.G != nullptr) {
    KULLAdd(&U->F.GAL, J->Credential.G->Name, nullptr, nullptr, nullptr);
  } else if (KJobGetGroup(J, nullptr, &J->Credential.G) == FAILURE || J->Credential.G == nullptr) {
    return FAILURE;
  }

  KRMJobLoadSetQOS(J);

  if (U->OID == 0 && !bmisset(&J->Flags, kjfSystemJob) && J->System == nullptr &&
      !KSched.AllowRootJobs) {
    KUEMsg(EMsg, "user root cannot submit jobs");
    KLOG(5, fRM, klTRACE2, "job %s rejected - user root cannot submit jobs\n", J->Name);
    return FAILURE;
  }

  if (KRMJobLoadWorkloadRM(J, EMsg) == FAILURE)
    return FAILURE;
  KRMJobLoadReqRsv(J);
  KRMJobLoadVMApplication(J, EMsg);

  J->SpecWCLimit[0] = J->SpecWCLimit[1];
  const double Speed = (bmisset(&KPar[0].Flags, kpfUseMachineSpeed) && KRMJobLoadIsActive(J))
                           ? KRMJobLoadMinSpeed(J->NodeList)
                           : 0.0;
  J->WCLimit = (Speed > 0.0) ? static_cast<long>(J->SpecWCLimit[0] / Speed) : J->SpecWCLimit[0];

  if (TaskList != nullptr && TaskList[0] != -1) {
    KJobSetAllocTaskList(J, nullptr, TaskList);
    if (KRMJobLoadReqCount(J) > 1 || J->Geometry != nullptr)
      KJobPopulateReqNodeLists(J, nullptr);
  }

  // The accounting manager learns of the new job (and may switch it to its fallbacks).
  if (R->Type != krmtS3 && KAM.isDefined() && KAM.JobChargePolicy != kamjcpNONE &&
      KAMDirJobValidateCreate(J, nullptr, EMsg) == FAILURE)
    return FAILURE;

  KRMJobLoadRecheckQOS(J);

  if (J->Credential.Q != nullptr && bmisset(&J->Credential.Q->Flags, kqfDeadline) &&
      !KRMJobLoadIsMirrored(J) && KJobCheckDeadLine(J) == FAILURE)
    KRMJobLoadReject(J, khrPolicyViolation, "job cannot obtain deadline");

  if ((J->IsInteractive || bmisset(&J->Flags, kjfInteractive)) && KSched.DisableInteractiveJobs) {
    KLOG(1, fRM, klALERT, "interactive job %s passed in - interactive jobs are disabled\n",
         J->Name);
    KUEMsg(EMsg, "interactive jobs are currently disabled");
    KRMJobLoadReject(J, khrPolicyViolation, "interactive jobs are currently disabled");
    return FAILURE;
  }

  KJobBuildCL(J);
  KJobUpdateFlags(J);

  if (bmisset(&J->Flags, kjfGResOnly) && KRMJobLoadGResOnly(J, EMsg) == FAILURE)
    return FAILURE;

  if (bmisset(&J->Flags, kjfClusterLock) && !KRMJobLoadIsLocalQueue(R)) {
    bmclear(&J->SysPAL);
    bmset(&J->SysPAL, static_cast<unsigned int>(R->PtIndex));
  }
  if (KJobGetPAL(J, &J->SpecPAL, &J->SysPAL, &J->PAL) == FAILURE) {
    char Buf[KMAX_LINE];
    KLOG(1, fRM, klALERT, "cannot utilize requested PAL '%s'\n",
         KPALToString(&J->SpecPAL, ",", Buf));
  }

  if (KJobWantsSharedMem(J))
    KRMUpdateSharedMemJob(J);
  KJobAdjustHold(J);
  return SUCCESS;
}

// Steps 30 to 42: allocation, deadlines, node limits, evaluation, extension text, templates
// and limits. FAILURE when loading must stop.
int KRMJobLoadPolicySteps(kjob_t *J, krm_t *R, char *EMsg)
{
  if (J->State == kjsStarting || J->State == kjsRunning || J->State == kjsStaging ||
      J->State == kjsSuspended)
    KRMJobLoadAllocated(J, R);

  if (KRMJobLoadReqCount(J) == 1)
    J->Req[0]->TaskCount = J->Request.TC;

  KRMJobLoadDeadlineDate(J);

  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    RQ->TasksPerNode = std::min(RQ->TasksPerNode, RQ->TaskCount);
    const knode_t *N0 = (RQ->NodeList.Array != nullptr) ? RQ->NodeList.Array[0].N : nullptr;
    RQ->PtIndex = (N0 != nullptr) ? N0->PtIndex : 0;
  }

  if (J->SubmitRM != nullptr && J->DestinationRM == nullptr &&
      !KRMJobLoadIsLocalQueue(J->SubmitRM)) {
    J->DestinationRM = J->SubmitRM;
    J->Req[0]->RMIndex = J->SubmitRM->Index;
  }

  if (KRMJobLoadNodeLimit(J, EMsg) == FAILURE)
    return FAILURE;

  KJobUpdateResourceCache(J, nullptr, 0, nullptr);
  KJobBuildCL(J);
  if (!bmisset(&J->IFlags, kjifWasLoadedFromCP))
    KStatUpdateSubmitJobUsage(J);
  KLocalJobPostLoad(J);

  if (!KRMJobLoadIsMirrored(J)) {
    char Msg[KMAX_LINE] = "";
    KAllocRejEnum Why = karNONE;
    if (KJobEval(J, J->SubmitRM, nullptr, Msg, &Why) == FAILURE) {
      if ((Why == karPartition || Why == karClass) && !bmisset(&J->IFlags, kjifFairShareFail)) {
        // Not refused: the job waits until the partitions or classes it needs show up.
        J->SMinTime = std::max(J->SMinTime, static_cast<unsigned long>(KSched.Time + 2));
      } else {
        KRMJobLoadReject(J, khrPolicyViolation, Msg);
      }
    }
  }

  // The allowed set is only made for a job with extension text to read.
  if (J->RMXString != nullptr) {
    kbitmap_t Allowed{};
    for (unsigned int A : {kxaAdvRsv, kxaDependency, kxaHostList, kxaNodeSet, kxaTrigNamespace})
      bmset(&Allowed, A);
    if (KJobProcessExtensionString(J, J->RMXString, kxaNONE, &Allowed, EMsg) == FAILURE)
      return FAILURE;
  }

  if (KJobProcessRestrictedAttrs(J, EMsg) == FAILURE)
    return FAILURE;

  KJobSetDefaults(J, bmisset(&J->IFlags, kjifNoTemplates) ? FALSE : TRUE);

  if (bmisset(&J->Flags, kjfAllProcs))
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
      if (J->Req[I]->DRes.Procs > 0)
        J->Req[I]->DRes.Procs = -1;

  if (!KRMJobLoadIsMirrored(J) && KRMJobLoadJobLimits(J, EMsg) == FAILURE)
    return FAILURE;
  return SUCCESS;
}

// The load-time defaults KRMJobPreLoad and KRMJobPreLoadNew both give J.
void KRMJobLoadDefaults(kjob_t *J, const char *Name, krm_t *R)
{
  KSched.EnvChanged = TRUE;
  if (R != nullptr)
    J->SubmitRM = R;
  if (Name != nullptr)
    KUStrCpy(J->Name, Name, sizeof(J->Name));

  J->CTime = KSched.Time;
  J->MTime = KSched.Time;
  J->ATime = KSched.Time;
  J->UIteration = KSched.Iteration;
  J->EffQueueDuration = -1;

  bmset(&J->IFlags, kjifIsNew);
  bmset(&J->IFlags, kjifTopoAwareCheckQOSFlags);
  if (bmisset(&KSched.Flags, kschedfEnableKuvoJobEnv))
    bmset(&J->IFlags, kjifEnvRequested);

  J->CMaxDate = KRMJobLoadInfinity;
  J->TermTime = KRMJobLoadInfinity;
  bmclear(&J->Hold);
  J->SystemPrio = 0;
  J->BypassCount = 0;
  J->AWallTime = 0;
  J->SWallTime = 0;
  J->Rsv = nullptr;

  KLOG(7, fRM, klTRACE3, "job %s SpecPAL (pmask) initialized to ALL in job preload\n", J->Name);
  // Every partition slot at once: the same bits as setting them one by one.
  for (kbitmap_t *PAL : {&J->SpecPAL, &J->SysPAL, &J->PAL})
    bmsetall(PAL, KMAX_PAR);

  bmset(&J->IFlags, kjifTaskCountIsDefault);
  J->Request.TC = 1;
  KJobStoreState(J, kjsIdle);
  J->SpecWCLimit[1] = 0;
  J->QOSRequested = nullptr;
  J->NodeList = knl_t{};

  KRMReqPreLoad(J->Req[0], R);
}

} // namespace

int KRMReqPreLoad(kreq_t *RQ, krm_t *R)
{
  if (RQ == nullptr)
    return FAILURE;
  RQ->NodeList = knl_t{};
  for (char &C : RQ->ReqNRC)
    C = kcmpGE;
  RQ->DRes.Procs = 1;
  RQ->DRes.Mem = 0;
  RQ->DRes.Disk = 0;
  RQ->DRes.Swap = 0;
  if (R != nullptr)
    RQ->RMIndex = R->Index;
  return SUCCESS;
}

// What both pre-loads begin with: the trace line naming Caller, the null check and the
// defaults. FAILURE for a null J.
static int __KRMJobPreLoadDefaults(const char *Caller, kjob_t *J, const char *Name, krm_t *R)
{
  KLOG(3, fRM, klTRACE1, "%s(J,%s,%s)\n", Caller, (Name != nullptr) ? Name : "NULL",
       (R != nullptr) ? R->Name : "NULL");
  if (J == nullptr)
    return FAILURE;
  KRMJobLoadDefaults(J, Name, R);
  return SUCCESS;
}

int KRMJobPreLoad(kjob_t *J, const char *Name, krm_t *R)
{
  if (__KRMJobPreLoadDefaults(__func__, J, Name, R) == FAILURE)
    return FAILURE;

  // A temporary record (a trace line's job, say) has no spool record of its own: its name is
  // borrowed, and a record under that name belongs to another job.
  if (bmisset(&J->IFlags, kjifTemporaryJob) == TRUE)
    return SUCCESS;
  if (KSched.Iteration == 0 || static_cast<long>(J->SubmitTime) < KCP.LastCPTime) {
    char Msg[KMAX_LINE] = "";
    if (KRMLoadJobCP(R, J, Msg) == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}

// The job KRMJobPreLoadNew prepared last, by address and name (the address alone may be
// reused by a later job once that one is removed), until KRMJobPostLoad takes it. Main thread.
static const kjob_t *__KRMNewJob = nullptr;
static char __KRMNewName[KMAX_NAME] = "";

int KRMJobPreLoadNew(kjob_t *J, const char *Name, krm_t *R)
{
  // No spool record: the id is new, so any record under it is an earlier job's, and looking
  // for one would also wait for the spool writer on every submission.
  if (__KRMJobPreLoadDefaults(__func__, J, Name, R) == FAILURE)
    return FAILURE;
  __KRMNewJob = J;
  KUStrCpy(__KRMNewName, J->Name, sizeof(__KRMNewName));
  return SUCCESS;
}

int KRMJobPostLoad(kjob_t *J, int *TaskList, krm_t *R, char *EMsg)
{
  KLOG(3, fRM, klTRACE1, "%s(%s,TaskList,%s,EMsg)\n", __func__,
       (J != nullptr) ? J->Name : "NULL", (R != nullptr) ? R->Name : "NULL");
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || R == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return KUEMsgFail(EMsg, "internal error");
  }
  // A job made by a submission just now (not one reloaded, whose record is kept elsewhere).
  const bool Submitted = J == __KRMNewJob && strcmp(J->Name, __KRMNewName) == 0;
  if (Submitted)
    __KRMNewJob = nullptr;

  if (KRMJobLoadFirstSteps(J, TaskList, R, EMsg) == FAILURE ||
      KRMJobLoadCredSteps(J, TaskList, R, EMsg) == FAILURE ||
      KRMJobLoadPolicySteps(J, R, EMsg) == FAILURE)
    return FAILURE;

  const kgcred_t *G = J->Credential.G;
  const kclass_t *C = J->Credential.C;
  KLOGEVENT(KWM_JOB_LOADED, J->Name, std::to_string(J->Request.TC).c_str(),
            J->Credential.U->Name, (G != nullptr) ? G->Name : "NONE",
            (C != nullptr) ? C->Name : "NONE", std::to_string(J->WCLimit).c_str(),
            KJobState[J->State], std::to_string(J->SubmitTime).c_str(),
            std::to_string(J->ATime).c_str());
  if (KSched.Mode == ksmNormal)
    KOSSyslog(LOG_INFO, "new job %s loaded", J->Name);

  KRMJobLoadSubmitRecord(J);

  if (KRMJobLoadIsActive(J)) {
    if (TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(&KPar[0]); TA != nullptr)
      TA->RegisterJob(J);
    KTrigDirReportEvent(J, J->Name, kxoJob, ktetStart, J->StartTime, FALSE);
    KTrigDirReportEvent(J, J->Name, kxoJob, ktetEnd,
                  J->StartTime + static_cast<unsigned long>(J->SpecWCLimit[0]), FALSE);
  }

  KRMJobLoadEffQueueDuration(J);

  J->VerifyRavlenArrayStatus();
  // A master loaded from its record gets its array record at once, so that it is never
  // listed or scheduled as a job of its own; its members are counted once all are loaded.
  if (bmisset(&J->Flags, kjfArrayMaster) && J->Array == nullptr &&
      bmisset(&J->IFlags, kjifWasLoadedFromCP))
    KJobArrayRestore(J, FALSE);
  else if (bmisset(&J->IFlags, kjifWasLoadedFromCP))
    KJobArrayMemberLoaded(J); // a member loaded after its master: the master mirrors it now
  KTrackingJobVerifyVMPtrs(J);
  KJobVerifyPolicyStructures(J);
  KRMJobLoadOutputPaths(J);
  KJobCheckHostListParameters(J);

  if (J->UpdateMasterVC() == FAILURE)
    return KUEMsgFail(EMsg, "error setting VCMaster (VC already has master)\n");

  // A submitted job of the internal queue lives only in its spool record: when that cannot
  // be written the load fails, so that the submission is refused instead of acknowledged.
  // A submission request that places the job rewrites its record: the first one is then
  // owed, built once with what the placement adds, and the request refuses the job when it
  // cannot be written. Its first cache copy is owed with it, built whole once it is placed.
  const bool New = !bmisset(&J->IFlags, kjifWasLoadedFromCP) && KRMJobLoadIsLocalQueue(R);
  if (New && Submitted && KJobOweCP(J) && KJobOweCopy(J))
    return SUCCESS;
  KJobTransition(J, FALSE, FALSE);
  if ((KSched.Iteration > 0 || New) && KJobWriteCPToFile(J) == FAILURE && New && Submitted &&
      KSched.CheckpointDir[0] != '\0')
    return KUEMsgFail(EMsg, "cannot write the spool record of job '%s'", J->Name);
  return SUCCESS;
}

int KRMUpdateSharedMemJob(kjob_t *J)
{
  if (J == nullptr) {
    KAssert(0, "job is null when updating shared memory job.", __func__, __LINE__);
    return FAILURE;
  }
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    if (RQ->DRes.Mem <= 0)
      continue;
    if (RQ->ReqMem == 0)
      RQ->ReqMem = RQ->DRes.Mem * RQ->TaskCount;
    RQ->DRes.Mem = 0;
  }
  for (int P = 1; P < KMAX_PAR; P++) {
    const kpar_t &Par = KPar[P];
    if (Par.Name[0] == '\0')
      break;
    if (Par.Name[0] == '\1')
      continue;
    if (!bmisset(&J->PAL, static_cast<unsigned int>(P)) || bmisset(&Par.Flags, kpfSharedMem))
      continue;
    bmunset(&J->PAL, static_cast<unsigned int>(P));
    KLOG(3, fRM, klTRACE1, "removing partition '%s' from job '%s' PAL (sharedmem)\n", Par.Name,
         J->Name);
  }
  return SUCCESS;
}
