// Job defaults, QoS, task layout and dynamic attributes (include/KJobDefaults.h).
#include "KJobDefaults.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KJobCL.h"
#include "KJobDefaultWC.h"
#include "KJobLife.h"
#include "KJobTask.h"
#include "KJobTemplate.h"
#include "KJobTemplateApply.h"
#include "KJobTemplateMatch.h"
#include "KJobTrans.h"
#include "KJobGeometry.h"
#include "KJobPar.h"
#include "KJobReq.h"
#include "KJobState.h"
#include "KLog.h"
#include "KNL.h"
#include "KReq.h"
#include "KRM.h"
#include "KUBitmap.h"
#include "KUDynAttr.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KMAX_QOS_SYSPRIO 1000 // highest system priority a QoS gives its jobs

// -- QoS

// Drops J's request of the reservation its old QoS OldQ required.
static void __LeaveQOSRsv(kjob_t *J, const kqos_t *OldQ)
{
  if (OldQ->F.ReqRsv == nullptr || J->ReqRID == nullptr)
    return;
  std::string Req = (bmisset(&J->IFlags, kjifNotAdvres) == TRUE) ? "!" : "";
  Req += J->ReqRID;
  Req.resize(std::min<size_t>(Req.size(), KMAX_NAME - 1));
  if (Req != OldQ->F.ReqRsv)
    return;
  KUFree(&J->ReqRID);
  bmunset(&J->SpecFlags, kjfAdvRsv);
  bmunset(&J->Flags, kjfAdvRsv);
}

int KJobSetQOS(kjob_t *J, kqos_t *Q)
{
  if (J == nullptr)
    return FAILURE;
  if (Q == J->Credential.Q)
    return SUCCESS;
  if (Q == &KQOS[0]) {
    KJobSetHold(J, khDefer, KSched.DeferTime, khrCredAccess,
                "DEFAULT credential for template use only");
    return FAILURE;
  }

  const kqos_t *OldQ = J->Credential.Q;
  if (OldQ != nullptr) {
    if (bmisset(&OldQ->Flags, kqfNTR) == TRUE)
      J->SystemPrio = 0;
    __LeaveQOSRsv(J, OldQ);
  }
  if (J->QOSRequested == nullptr)
    bmset(&J->IFlags, kjifQOSSetByDefault);

  J->Credential.Q = Q;
  KJobUpdateFlags(J);
  KJobBuildCL(J);
  KJobGetPAL(J, &J->SpecPAL, &J->SysPAL, &J->PAL);
  if (Q == nullptr)
    return SUCCESS;

  if (bmisset(&Q->Flags, kqfProvision) == TRUE && J->Req[0] != nullptr &&
      (J->Req[0]->Opsys != 0 || KSched.OnDemandProvisioningEnabled == TRUE))
    bmset(&J->IFlags, kjifMaster);

  // The system priority is set on the field: the attribute setter stores the same value.
  if (Q->SystemJobPriority >= 1 && Q->SystemJobPriority <= KMAX_QOS_SYSPRIO &&
      Q->SystemJobPriority > J->SystemPrio) {
    KLOG(3, fSTRUCT, klINFO, "job '%s' given system priority from QOS '%s'\n", J->Name, Q->Name);
    J->SystemPrio = Q->SystemJobPriority;
  } else if (Q->SystemJobPriority == -1 && J->SystemPrio >= 1) {
    KLOG(3, fSTRUCT, klINFO, "job '%s' system priority removed by QOS '%s'\n", J->Name, Q->Name);
    J->SystemPrio = 0;
  }
  return SUCCESS;
}

// -- defaults

// Requirement defaults from the class's and QoS's default jobs, for processor requirements.
static void __ApplyReqDefaults(kjob_t *J, const kjob_t *CDef, const kjob_t *QDef)
{
  const kreq_t *DRQ = (CDef != nullptr) ? CDef->Req[0] : nullptr;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    if (RQ->DRes.Procs == 0)
      continue;
    if (RQ->TasksPerNode <= 0) {
      if (CDef != nullptr && CDef->FloatingNodeCount > 0)
        RQ->TasksPerNode = CDef->FloatingNodeCount;
      else if (QDef != nullptr && QDef->FloatingNodeCount > 0)
        RQ->TasksPerNode = QDef->FloatingNodeCount;
    }
    if (DRQ == nullptr)
      continue;
    if (RQ->DRes.Mem <= 0 && DRQ->DRes.Mem > 0) {
      if (KJobWantsSharedMem(J) == TRUE)
        RQ->ReqMem = DRQ->DRes.Mem;
      else
        RQ->DRes.Mem = DRQ->DRes.Mem;
    }
    if (RQ->DRes.Disk <= 0 && DRQ->DRes.Disk > 0)
      RQ->DRes.Disk = DRQ->DRes.Disk;
    if (RQ->NAccessPolicy == knacNONE && DRQ->NAccessPolicy != knacNONE) {
      RQ->NAccessPolicy = DRQ->NAccessPolicy;
      KLOG(7, fSTRUCT, klTRACE3, "job %s node access policy set to %s from defaults\n", J->Name,
           KNAccessPolicy[RQ->NAccessPolicy]);
    }
  }
}

// The resource manager whose templates apply: the submitting one, except that a job of the
// internal queue from another system uses that system's client or inbound manager.
static krm_t *__TemplateRM(const kjob_t *J)
{
  krm_t *R = J->SubmitRM;
  if (R == nullptr || bmisset(&R->IFlags, krmifLocalQueue) == FALSE || J->SystemID == nullptr)
    return R;
  // Every poll of every such job asks: one walk of the table for both names, no text made.
  krm_t *S = nullptr, *In = nullptr;
  KRMFindWithSuffix(J->SystemID, ".inbound", &S, &In);
  if (S != nullptr &&
      (bmisset(&S->Flags, krmfClient) == TRUE || strstr(S->Name, ".inbound") != nullptr))
    return S;
  return (In != nullptr) ? In : R;
}

// Adds template TJ's name to the named list *L once.
static void __NoteTemplate(kln_t **L, kjob_t *TJ)
{
  if (TJ != nullptr && TJ->Name[0] != '\0')
    KULLAdd(L, TJ->Name, TJ, nullptr, nullptr);
}

// Adds template TJ's name to J's template list once (through its one writer).
static void __NoteSet(kjob_t *J, kjob_t *TJ)
{
  if (TJ != nullptr && TJ->Name[0] != '\0')
    KJobAddTemplateSet(J, TJ->Name, TJ);
}

// Records match M in the credential's template array while there is room (one slot stays
// null); a name already there is not added again.
static void __RecordMatch(kjob_t *J, kjtmatch_t *M)
{
  const int Slots = (KSched.M[kxoxTJob] > 0) ? KSched.M[kxoxTJob] : KMAX_TJOBMATCH;
  char **&T = J->Credential.Templates;
  if (T == nullptr) {
    T = static_cast<char **>(kucalloc(__FILE__, __LINE__, Slots, static_cast<int>(sizeof(char *))));
    if (T == nullptr)
      return;
  }
  int I = 0;
  for (; I < Slots - 1 && T[I] != nullptr; I++)
    if (strcmp(T[I], M->Name) == 0)
      return;
  if (I < Slots - 1)
    T[I] = M->Name;
}

int KJobSetDefaults(kjob_t *J, kbool_t ApplySetTemplates)
{
  if (J == nullptr)
    return FAILURE;
  const kjob_t *QDef = (J->Credential.Q != nullptr) ? J->Credential.Q->L.JobDefaults : nullptr;
  const kjob_t *CDef = (J->Credential.C != nullptr) ? J->Credential.C->L.JobDefaults : nullptr;

  if (J->SpecWCLimit[0] == 0 || J->SpecWCLimit[0] > KMAX_TIME) {
    long WallTime = 0;
    if (KJobGetDefaultWalltime(J, &WallTime) == SUCCESS && WallTime != 0) {
      J->SpecWCLimit[0] = WallTime;
      J->SpecWCLimit[1] = WallTime;
      char TString[KMAX_NAME];
      KULToTString(WallTime, TString);
      KLOG(7, fSTRUCT, klTRACE3, "wallclock limit set to %s on job %s\n", TString, J->Name);
    }
  }

  __ApplyReqDefaults(J, CDef, QDef);

  // A template that is not there applies nothing: the poll skips the calls for it.
  krm_t *R = __TemplateRM(J);
  if (R != nullptr && R->JDef != nullptr)
    KJobApplyDefTemplate(J, R->JDef);
  if (R != nullptr && R->JSet != nullptr)
    KJobApplySetTemplate(J, R->JSet, nullptr);

  kjob_t *DefT = nullptr;
  if (J->System == nullptr || KTJobFind("SYSTEM", &DefT) == FAILURE)
    DefT = KSched.DefaultJ;

  if (bmisset(&J->IFlags, kjifCreatedByTemplateDepend) == FALSE) {
    kjtmatch_t *Prev = nullptr;
    int Cursor = -1;
    for (;;) {
      if (Prev != nullptr)
        for (int S = 0; S < 4 && Prev->JStat[S] != nullptr; S++)
          __NoteTemplate(&J->TStats, Prev->JStat[S]);
      // A default template applied whole notes itself in the job's template list as its
      // last step; one that stopped early is noted here.
      if (DefT != nullptr && KJobApplyDefTemplate(J, DefT) == FAILURE)
        __NoteSet(J, DefT);
      if (ApplySetTemplates == TRUE && Prev != nullptr && Prev->JSet != nullptr) {
        KJobApplySetTemplate(J, Prev->JSet, nullptr);
        __NoteSet(J, Prev->JSet);
      }
      // An empty match table (its first entry unnamed) matches nothing.
      kjtmatch_t *M = (KJTMatch[0].Name[0] == '\0')
                          ? nullptr
                          : KJobGetTemplate(J, KJTMatch, KMAX_TJOBMATCH, &Cursor);
      if (M == nullptr)
        break;
      DefT = M->JDef;
      Prev = M;
      __RecordMatch(J, M);
    }
  }

  // The manager's set template wins over the matched templates.
  if (R != nullptr && R->JSet != nullptr)
    KJobApplySetTemplate(J, R->JSet, nullptr);
  return SUCCESS;
}

// -- task list

// Entries of TL before -1, at most KSched.JobMaxTaskCount.
static int __JobTLCount(const int *TL)
{
  int N = 0;
  while (N < KSched.JobMaxTaskCount && TL[N] != -1)
    N++;
  return N;
}

int KJobSetAllocTaskList(kjob_t *J, kreq_t *SDRQ, int *TaskList)
{
  if (J == nullptr || TaskList == nullptr || J->Req[0] == nullptr)
    return FAILURE;

  if (J->Req[1] != nullptr) {
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
      if (J->Req[I]->DRes.Procs == 0)
        KReqAllocateLocalRes(J, J->Req[I]);
      else if (SDRQ == nullptr)
        SDRQ = J->Req[I];
    }
    const int N = __JobTLCount(TaskList);
    if (KSched.GN != nullptr)
      for (int I = 0; I < N; I++)
        if (TaskList[I] == KSched.GN->Index)
          return SUCCESS;
    if (N < KSched.JobMaxTaskCount)
      KJobGetLocalTL(J, FALSE, TaskList + N, KSched.JobMaxTaskCount - N);
  } else if (bmisset(&J->IFlags, kjifPBSGPUSSpecified) == TRUE ||
             bmisset(&J->IFlags, kjifPBSMICSSpecified) == TRUE || J->NewTaskDefinition == TRUE) {
    KJobTranslateNCPUTaskList(J, TaskList);
  }

  const int TC = __JobTLCount(TaskList);
  if (TC >= J->TaskMapSize && KJobGrowTaskMap(J, TC - J->TaskMapSize + 16) == FAILURE) {
    KLOG(1, fSTRUCT, klERROR, "cannot allocate job tasklist for job %s in %s\n", J->Name,
         "KJobSetAllocTaskList");
    return FAILURE;
  }
  knl_t NL;
  int NC = 0;
  if (KJobNLFromTL(&NL, TaskList, &NC) == FAILURE) {
    KLOG(1, fSTRUCT, klERROR, "cannot translate tasklist to nodelist for job %s in %s\n",
         J->Name, "KJobSetAllocTaskList");
    return FAILURE;
  }
  J->NodeList = NL;
  J->Alloc.NC = NC;
  J->Alloc.TC = TC;
  for (int I = 0; I < J->TaskMapSize && I <= TC; I++)
    J->TaskMap[I] = (I < TC) ? TaskList[I] : -1;

  if (SDRQ == nullptr)
    SDRQ = J->Req[0];
  if (bmisset(&J->IFlags, kjifHostList) == TRUE && J->HLIndex >= 0 &&
      J->HLIndex < KMAX_REQ_PER_JOB && J->Req[J->HLIndex] != nullptr) {
    J->Req[J->HLIndex]->NodeList = J->NodeList;
    return SUCCESS;
  }
  if (KNLIsEmpty(&SDRQ->NodeList) == TRUE ||
      (J->DestinationRM != nullptr && J->DestinationRM->Type == krmtKuvo))
    SDRQ->NodeList = NL;
  return SUCCESS;
}

// -- tasks per node and node sets

int KJobSetTPN(kjob_t *J, const char *Value)
{
  if (J == nullptr || J->Req[0] == nullptr || Value == nullptr || Value[0] == '\0')
    return FAILURE;
  errno = 0;
  char *End = nullptr;
  const long long N = strtoll(Value, &End, 0);
  if (End == Value || errno == ERANGE || N < 0 || N > INT_MAX)
    return FAILURE;
  J->Req[0]->TasksPerNode = static_cast<int>(N);
  if (*End == '-')
    bmset(&J->IFlags, kjifMaxTPN);
  else if (*End != '+')
    bmset(&J->IFlags, kjifExactTPN);
  return SUCCESS;
}

// Puts Names (at most KMAX_NODESET - 1) into RQ's set list from slot 0, dropping old names.
static void __ReqSetNodeSetNames(kreq_t *RQ, const std::vector<std::string> &Names)
{
  if (RQ->SetList == nullptr) {
    RQ->SetList = static_cast<char **>(
        kucalloc(__FILE__, __LINE__, KMAX_NODESET + 1, static_cast<int>(sizeof(char *))));
    if (RQ->SetList == nullptr)
      return;
  }
  for (int I = 0; RQ->SetList[I] != nullptr; I++)
    KUFree(&RQ->SetList[I]);
  int Slot = 0;
  for (const std::string &N : Names) {
    if (Slot >= KMAX_NODESET - 1)
      break;
    if (KUStrDup(&RQ->SetList[Slot], N.c_str()) == SUCCESS && RQ->SetList[Slot] != nullptr)
      Slot++;
  }
}

int KJobSetNodeSet(kjob_t *J, const char *NString, kbool_t ApplyToAll)
{
  if (J == nullptr || NString == nullptr)
    return SUCCESS;
  // Fields: selection ":" attribute type ":" names separated by ":" or ",".
  std::vector<std::string> Fields;
  std::string Text(NString);
  size_t Pos = 0;
  for (int F = 0; F < 2 && Pos <= Text.size(); F++) {
    const size_t Colon = Text.find(':', Pos);
    Fields.push_back(Text.substr(Pos, (Colon == std::string::npos) ? std::string::npos : Colon - Pos));
    Pos = (Colon == std::string::npos) ? Text.size() + 1 : Colon + 1;
  }
  std::vector<std::string> Names;
  while (Pos < Text.size()) {
    const size_t Sep = Text.find_first_of(":,", Pos);
    const std::string N = Text.substr(Pos, (Sep == std::string::npos) ? std::string::npos : Sep - Pos);
    if (!N.empty())
      Names.push_back(N);
    Pos = (Sep == std::string::npos) ? Text.size() : Sep + 1;
  }

  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    if (ApplyToAll == FALSE && KReqIsGlobalOnly(RQ) == TRUE)
      continue;
    if (!Fields.empty()) {
      RQ->SetSelection = static_cast<KNodeSetSelectionEnum>(
          KUGetIndexCI(Fields[0].c_str(), KNodeSetSelectionType, FALSE, 0));
      bmset(&J->IFlags, kjifSpecNodeSetPolicy);
    }
    if (Fields.size() > 1 && !Fields[1].empty())
      RQ->SetType = static_cast<KNodeSetTypeEnum>(
          KUGetIndexCI(Fields[1].c_str(), KNodeSetAttrType, FALSE, 0));
    if (!Names.empty())
      __ReqSetNodeSetNames(RQ, Names);
  }
  return SUCCESS;
}

// -- dynamic attributes

// The one form each dynamic job attribute is kept in; kdfNONE for every other id.
static KDataFormatEnum __DynFormat(KJobAttrEnum A)
{
  switch (A) {
  case kjaStageIn: case kjaStageOut: return kdfStringArray;
  case kjaStageInSize: case kjaStageOutSize: return kdfMulong;
  case kjaCancelExitCodes: case kjaRsvFailMsg: case kjaTrigNamespace: return kdfString;
  default: return kdfNONE;
  }
}

int KJobSetDynamicAttr(kdynamic_attr_t **DynAttrs, KJobAttrEnum AIndex, const void *Value,
                       KDataFormatEnum Format)
{
  if (DynAttrs == nullptr || Value == nullptr || AIndex == kjaNONE ||
      __DynFormat(AIndex) == kdfNONE || __DynFormat(AIndex) != Format)
    return FAILURE;
  return KUDynamicAttrSet(AIndex, DynAttrs, Value, Format);
}

int KJobGetDynamicAttr(kdynamic_attr_t *const *DynAttrs, KJobAttrEnum AIndex, void *Value,
                       KDataFormatEnum Format)
{
  if (DynAttrs == nullptr || Value == nullptr || AIndex == kjaNONE ||
      __DynFormat(AIndex) == kdfNONE || __DynFormat(AIndex) != Format)
    return FAILURE;
  return KUDynamicAttrGet(AIndex, *DynAttrs, Value, Format);
}

int KJobClearDynamicAttr(kdynamic_attr_t **DynAttrs, KJobAttrEnum AIndex)
{
  if (DynAttrs == nullptr || AIndex != kjaRsvFailMsg)
    return FAILURE;
  return KUDynamicAttrSet(AIndex, DynAttrs, nullptr, kdfString);
}
