// The reader of PBS node specifications ("2:ppn=4+node7:gpus=1").
//
// It belongs to the resource-manager library, beside the drivers that read the same syntax,
// although the client programs use it too: it needs the requirement setter and the manager's
// requirement defaults.
#include "KJobPBSTaskList.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KJobReq.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KOMap.h"
#include "KPBSJob.h"
#include "KRMJobLoad.h"
#include "KReq.h"
#include "KReqAttr.h"
#include "KSNL.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The attribute prefixes the reader passes over.
const char *const __KPBSIgnored[] = {"ncpus=", "mem=", "pmem=", "pvmem=", "file=", "reseterr",
                                     "exclusive", "default", "shared"};

// The reader's state across the groups of one specification.
struct __KPBSState {
  kjob_t *J;
  kreq_t *RQ;
  bool ProcCentric;
  bool ReqIsLoaded = false;
  int HLIndex = -1;
  int RQIndex = 0;
  std::vector<int> *TL;
  size_t TLMax;
  size_t TIndex = 0;
  bool HostSeen = false;
};

} // namespace

static int __KPBSFail(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
  return FAILURE;
}

// A decimal number of the whole text, optionally ended by a lower-case "k" (or, with AnyK, a
// "K"), which multiplies by 1024. FALSE for anything else or a value beyond int.
static bool __KPBSNumber(const char *Text, bool AnyK, long *Out)
{
  if (Text == nullptr || !isdigit(static_cast<unsigned char>(Text[0])))
    return false;
  char *End = nullptr;
  errno = 0;
  long long V = strtoll(Text, &End, 10);
  if (errno != 0)
    return false;
  if (*End == 'k' || (AnyK && *End == 'K')) {
    V *= 1024;
    End++;
  }
  if (*End != '\0' || V > INT_MAX)
    return false;
  *Out = static_cast<long>(V);
  return true;
}

// Opens requirement Index of J (made and given its defaults when missing) as the current one
// with a task count of 0. FAILURE past the job's requirement limit.
static int __KPBSOpenReq(__KPBSState &St, char *EMsg)
{
  kjob_t *J = St.J;
  int Index = St.RQIndex + 1;
  if (Index >= KMAX_REQ_PER_JOB)
    return __KPBSFail(EMsg, "too many requirements in node specification\n");
  if (J->Req[Index] == nullptr) {
    kreq_t *RQ = nullptr;
    if (KReqCreate(J, &RQ) == FAILURE || RQ == nullptr)
      return __KPBSFail(EMsg, "too many requirements in node specification\n");
    int RMIndex = J->Req[0]->RMIndex;
    KRMReqPreLoad(RQ, (RMIndex >= 0 && RMIndex < KMAX_RM) ? &KRM[RMIndex] : nullptr);
  }
  St.RQIndex = Index;
  St.RQ = J->Req[Index];
  St.RQ->TaskCount = 0;
  return SUCCESS;
}

// The per-task count of generic resource Name (GPUS, MICS) on RQ: set when not yet set.
static int __KPBSAccelerator(kreq_t *RQ, const char *Name, long N)
{
  int GIndex = KUMAGetIndex(keGRes, Name, kAdd);
  if (GIndex <= 0 || GIndex > 511)
    return FAILURE;
  if (KSNLGetIndexCount(&RQ->DRes.GenericRes, GIndex) == 0)
    KSNLSetCount(&RQ->DRes.GenericRes, GIndex, static_cast<int>(N));
  return SUCCESS;
}

// Applies one attribute of a group to the current requirement; *PPN is the group's tasks
// per host.
static int __KPBSAttribute(__KPBSState &St, char *Attr, long *PPN, char *EMsg)
{
  kjob_t *J = St.J;
  kreq_t *RQ = St.RQ;
  long N = 0;
  if (strncmp(Attr, "ppn=", 4) == 0) {
    if (__KPBSNumber(Attr + 4, false, &N) && N > 0) {
      if (St.ProcCentric) {
        *PPN = N;
        if (St.HLIndex != RQ->Index)
          RQ->TasksPerNode = static_cast<int>(N);
      } else {
        RQ->DRes.Procs = static_cast<int>(N);
        *PPN = 1;
      }
    }
    return SUCCESS;
  }
  if (strncmp(Attr, "gpus=", 5) == 0 || strncmp(Attr, "mics=", 5) == 0) {
    if (!__KPBSNumber(Attr + 5, false, &N))
      return __KPBSFail(EMsg, "invalid accelerator count in node specification\n");
    return __KPBSAccelerator(RQ, (Attr[0] == 'g') ? "GPUS" : "MICS", N);
  }
  if (strncmp(Attr, "cpp=", 4) == 0) {
    if (__KPBSNumber(Attr + 4, false, &N))
      RQ->DRes.Procs = static_cast<int>(N);
    return SUCCESS;
  }
  if (strncmp(Attr, "cpuclock=", 9) == 0) {
    RQ->CPUClock.FromString(Attr);
    RQ->NAccessPolicy = knacSingleJob;
    return SUCCESS;
  }
  for (const char *P : __KPBSIgnored) {
    if (strncmp(Attr, P, strlen(P)) == 0)
      return SUCCESS;
  }
  if (strncmp(Attr, "excl", 4) == 0) {
    RQ->NAccessPolicy = knacSingleJob;
    KLOG(7, fPBS, klTRACE3, "job %s node access policy set to %s from pbs task string\n",
         J->Name, KNAccessPolicy[knacSingleJob]);
    return SUCCESS;
  }
  char *Eq = strchr(Attr, '=');
  if (J->SubmitRM != nullptr && J->SubmitRM->Version > 709 && Eq != nullptr) {
    *Eq = '\0';
    if (KUGetIndexCI(Eq + 1, KBoolString, FALSE, -1) >= 0) {
      KReqSetAttr(J, RQ, krqaReqNodeFeature, (void **)Attr, kdfString, kAdd);
    } else {
      KLOG(1, fPBS, klALERT, "invalid node feature requested '%s=%s', ignoring\n", Attr, Eq + 1);
    }
    return SUCCESS;
  }
  if (KReqSetAttr(J, RQ, krqaReqNodeFeature, (void **)Attr, kdfString, kAdd) == FAILURE) {
    KLOG(1, fPBS, klALERT, "invalid node feature requested '%s'\n", Attr);
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "could not validate feature string: '%s'\n", Attr);
    return FAILURE;
  }
  return SUCCESS;
}

// A name head: a feature, or a host whose tasks are appended to the task list.
static int __KPBSName(__KPBSState &St, const char *Name, long PPN, kbool_t DoVerify, krm_t *RM,
                      char *EMsg)
{
  kjob_t *J = St.J;
  knode_t *N = nullptr;
  bool IsFeature = false;
  if (DoVerify == TRUE) {
    IsFeature = (KNodeFeatureGetIndex(Name, kVerify) > 0);
    char Mapped[KMAX_OMAPNAME];
    const char *Look = Name;
    if (RM != nullptr && RM->OMap != nullptr &&
        KOMap(RM->OMap, kxoNode, Name, TRUE, FALSE, Mapped) == SUCCESS && Mapped[0] != '\0')
      Look = Mapped;
    if (KNodeFind(Look, &N) == FAILURE && !IsFeature) {
      if (KSched.SideBySide == TRUE) {
        bmset(&J->SpecFlags, kjfNoResources);
        bmset(&J->Flags, kjfNoResources);
        return __KPBSFail(EMsg, "job was started by another scheduler on unknown nodes\n");
      }
      KLOG(1, fPBS, klALERT, "cannot locate host '%s' for job hostlist\n", Name);
      return __KPBSFail(EMsg, "cannot locate host for job hostlist\n");
    }
  } else if (KNodeAdd(Name, &N) == FAILURE || N == nullptr) {
    KLOG(1, fPBS, klALERT, "cannot add host '%s' to job hostlist\n", Name);
    return __KPBSFail(EMsg, "cannot add host to job hostlist\n");
  }

  if (IsFeature) {
    KReqSetAttr(J, St.RQ, krqaReqNodeFeature, (void **)Name, kdfString, kSet);
    return SUCCESS;
  }

  std::vector<int> &TL = *St.TL;
  if (!St.ProcCentric) {
    for (size_t i = 0; i < St.TIndex; i++) {
      if (TL[i] == N->Index) {
        St.RQ->DRes.Procs++;
        return SUCCESS;
      }
    }
  }
  if (St.TIndex + static_cast<size_t>(PPN) >= St.TLMax)
    return __KPBSFail(EMsg, "too many host tasks in node specification\n");
  TL.insert(TL.end(), static_cast<size_t>(PPN), N->Index);
  St.TIndex = TL.size();
  St.HostSeen = true;

  if (St.ReqIsLoaded && St.HLIndex == -1 && __KPBSOpenReq(St, EMsg) == FAILURE)
    return FAILURE;
  St.RQ->TaskCount += static_cast<int>(PPN);
  St.HLIndex = St.RQIndex;
  St.ReqIsLoaded = true;
  return SUCCESS;
}

// One group: head and attributes. *Stop becomes TRUE when a client's name head ends the read.
static int __KPBSGroup(__KPBSState &St, const char *Text, kbool_t DoVerify, krm_t *RM,
                       bool *Stop, char *EMsg)
{
  kjob_t *J = St.J;
  char G[KJOB_PBS_GROUP_SIZE];
  KUStrCpy(G, Text, sizeof(G));

  char *Attrs = G + strcspn(G, ":#");
  char Sep = *Attrs;
  *Attrs = '\0';
  char *Head = G;

  long PPN = (St.RQ->TasksPerNode > 1) ? St.RQ->TasksPerNode : 1;
  if (J->DestinationRM != nullptr && J->DestinationRM->Version > 899) {
    const char *Star = strchr(Head, '*');
    long N = 0;
    if (Star != nullptr && __KPBSNumber(Star + 1, false, &N) && N > 0)
      PPN = N;
  }
  char *Slash = strchr(Head, '/');
  if (Slash != nullptr)
    *Slash = '\0';

  long Count = 0;
  bool IsCount = __KPBSNumber(Head, true, &Count);
  if (!IsCount && isdigit(static_cast<unsigned char>(Head[0])) &&
      Head[strspn(Head, "0123456789")] == '\0')
    return __KPBSFail(EMsg, "invalid node count in node specification\n");
  if (IsCount) {
    if (St.ReqIsLoaded && __KPBSOpenReq(St, EMsg) == FAILURE)
      return FAILURE;
    St.ReqIsLoaded = true;
  } else if (KSched.IsClient == TRUE) {
    const char *After = Head + strspn(Head, "0123456789");
    if (!isalnum(static_cast<unsigned char>((*After != '\0') ? *After : Head[0]))) {
      *Stop = true;
      return SUCCESS;
    }
  }

  if (Sep != '\0') {
    char *TokPtr = nullptr;
    for (char *A = KUStrTok(Attrs + 1, ":#", &TokPtr); A != nullptr;
         A = KUStrTok(nullptr, ":#", &TokPtr)) {
      if (__KPBSAttribute(St, A, &PPN, EMsg) == FAILURE)
        return FAILURE;
    }
  }

  if (!IsCount)
    return (Head[0] != '\0') ? __KPBSName(St, Head, PPN, DoVerify, RM, EMsg) : SUCCESS;

  long long Add = (bmisset(&J->IFlags, kjifExactTPN) || bmisset(&J->IFlags, kjifMaxTPN))
                    ? Count
                    : static_cast<long long>(Count) * ((St.RQ->TasksPerNode > 1) ? St.RQ->TasksPerNode : 1);
  if (Add + St.RQ->TaskCount > INT_MAX)
    return __KPBSFail(EMsg, "invalid node count in node specification\n");
  St.RQ->TaskCount += static_cast<int>(Add);
  if (bmisset(&J->NodeMatchBM, knmpExactNodeMatch)) {
    St.RQ->NodeCount = static_cast<int>(Count);
    J->Request.NC = (St.RQIndex == 0) ? static_cast<int>(Count)
                                      : J->Request.NC + static_cast<int>(Count);
  }
  return SUCCESS;
}

// Resets the first requirement's features as the job is read again: the specified ones,
// the class defaults, then the submit manager's job defaults.
static void __KPBSResetFeatures(kjob_t *J, kreq_t *RQ)
{
  if (J->State == kjsStarting || J->State == kjsRunning || J->SubmitRM == nullptr ||
      J->SubmitRM->Version <= 709)
    return;
  KReqSetAttr(J, RQ, krqaReqNodeFeature, nullptr, kdfString, kSet);
  bmor(&RQ->ReqFBM, &RQ->SpecFBM);
  if (J->Credential.C != nullptr && bmisclear(&RQ->ReqFBM))
    bmor(&RQ->ReqFBM, &J->Credential.C->DefFBM);
  const kjob_t *Def = J->SubmitRM->JDef;
  if (Def != nullptr && Def->Req[0] != nullptr)
    bmor(&RQ->ReqFBM, &Def->Req[0]->ReqFBM);
}

int KJobGetPBSTaskList(kjob_t *J, char *TaskString, int *TaskList, kbool_t IsExecList,
                       kbool_t IsNodes, kbool_t DoVerify, kbool_t IsTaskCentric, krm_t *RM,
                       char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || TaskString == nullptr || J->Req[0] == nullptr)
    return __KPBSFail(EMsg, "invalid taskstring specified");
  (void)IsTaskCentric;

  const bool Accel = bmisset(&J->IFlags, kjifPBSGPUSSpecified) ||
                     bmisset(&J->IFlags, kjifPBSMICSSpecified);
  if (bmisset(&J->Flags, kjfAllProcs) ||
      (IsExecList == TRUE && (Accel || J->NewTaskDefinition == 1))) {
    KPBSJobGetAcceleratorExecHList(J, TaskString, TaskList);
    return SUCCESS;
  }
  // Only a client process may create node records from host names.
  if (DoVerify == FALSE && KSched.IsClient != TRUE)
    DoVerify = TRUE;

  __KPBSState St{};
  St.J = J;
  St.ProcCentric = (KJobReqIsProcCentric(J, TaskString) == TRUE);
  // The list holds the tasks read (and the end mark) only; TLMax is its limit.
  std::vector<int> TL;
  St.TLMax = static_cast<size_t>((KSched.IsClient == TRUE || KSched.JobMaxTaskCount <= 0)
                                   ? 32768 : KSched.JobMaxTaskCount);
  St.TL = &TL;

  St.RQ = J->Req[0];
  const int OldTC = St.RQ->TaskCount;
  St.RQ->TaskCount = 0;
  if (!St.ProcCentric)
    St.RQ->DRes.Procs = 1;

  if (IsNodes == TRUE) {
    bmset(&J->IFlags, kjifPBSNodesSpecified);
    if (strstr(TaskString, "ppn=") != nullptr)
      bmset(&J->IFlags, kjifPBSPPNSpecified);
    if (strstr(TaskString, "cpp=") != nullptr)
      bmset(&J->IFlags, kjifPBSCPPSpecified);
    if (strstr(TaskString, "gpus=") != nullptr) {
      bmset(&J->IFlags, kjifPBSGPUSSpecified);
      St.ProcCentric = false;
    }
    if (strstr(TaskString, "mics=") != nullptr) {
      bmset(&J->IFlags, kjifPBSMICSSpecified);
      St.ProcCentric = false;
    }
  }
  __KPBSResetFeatures(J, St.RQ);

  char *TokPtr = nullptr;
  for (char *G = KUStrTok(TaskString, "+ \t", &TokPtr); G != nullptr;
       G = KUStrTok(nullptr, "+ \t", &TokPtr)) {
    bool Stop = false;
    if (__KPBSGroup(St, G, DoVerify, RM, &Stop, EMsg) == FAILURE)
      return FAILURE;
    if (Stop)
      break;
  }

  TL.push_back(-1);
  if (TaskList != nullptr)
    memcpy(TaskList, TL.data(), TL.size() * sizeof(int));
  if (St.TIndex > 0 && St.HostSeen && IsExecList == FALSE) {
    if (KJobNLFromTL(&J->ReqHList, TL.data(), nullptr) == FAILURE) {
      KLOG(1, fPBS, klALERT, "cannot allocate hostlist for job %s\n", J->Name);
      return __KPBSFail(EMsg, "could not allocate hostlist for job\n");
    }
    bmset(&J->IFlags, kjifHostList);
    KLOG(7, fPBS, klTRACE3, "required hostlist set for job %s\n", J->Name);
  }
  KLOG(7, fPBS, klTRACE3, "%d host task(s) located for job\n", static_cast<int>(St.TIndex));

  if (St.RQ->TaskCount == 0 && OldTC != 0)
    St.RQ->TaskCount = OldTC;

  long Sum = 0;
  for (int i = 0; i < KMAX_REQ_PER_JOB && J->Req[i] != nullptr; i++) {
    kreq_t *RQ = J->Req[i];
    RQ->TaskRequestList[0] = RQ->TaskCount;
    if (!bmisset(&J->IFlags, kjifTRLRequest))
      RQ->TaskRequestList[1] = RQ->TaskCount;
    Sum += RQ->TaskCount;
  }
  if (Sum > INT_MAX)
    Sum = INT_MAX;
  if (Sum > J->Request.TC)
    J->Request.TC = static_cast<int>(Sum);
  return SUCCESS;
}
