// Node specifications ("2:ppn=4+node7:gpus=1") applied to a job: the core reader reads the
// syntax, this side sets the job's requirements, features and required host list from the
// node table.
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
#include "KNodeSpec.h"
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

// The job's side of the node specification reader: requirements, features and host names
// go to J and the node table.
class __KPBSSink final : public KNodeSpecSink {
public:
  __KPBSSink(kjob_t *J, kbool_t DoVerify, krm_t *RM) : J(J), DoVerify(DoVerify), RM(RM) {}

  int Open(int Index, knodespecreq_t &RQ, char *EMsg) override;
  int Feature(int Index, char *Attr, char *EMsg) override;
  int Name(int Index, const char *Name, bool *IsFeature, int *Host, char *EMsg) override;

private:
  kjob_t *J;
  // Name() adds unknown hosts only when this is not TRUE, and KJobGetPBSTaskList forces it to TRUE
  // outside a client process.
  kbool_t DoVerify;
  krm_t *RM;
};

} // namespace

// Returns FAILURE itself, so a caller can set the message and leave in one statement. EMsg may be
// null, and then only the result is passed on.
static int __KPBSFail(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
  return FAILURE;
}

// The count of generic resource GIndex on RQ (0 for none).
static long __KPBSAccelerator(const kreq_t *RQ, const char *Name)
{
  int GIndex = KUMAGetIndex(keGRes, Name, kVerify);
  // An index outside 1 to 511 counts as "resource not there" and never reaches the count lookup.
  if (GIndex <= 0 || GIndex > 511)
    return 0;
  return KSNLGetIndexCount(&RQ->DRes.GenericRes, GIndex);
}

// The reader's view of requirement RQ as it stands.
static knodespecreq_t __KPBSReqView(const kreq_t *RQ)
{
  // Only present amounts are copied. AccelIndex, CPUClockGiven and Exclusive, which __KPBSReqApply
  // tests, are not set here and keep what knodespecreq_t starts with.
  knodespecreq_t V;
  V.NodeCount = RQ->NodeCount;
  V.TaskCount = RQ->TaskCount;
  V.TasksPerNode = RQ->TasksPerNode;
  V.Procs = RQ->DRes.Procs;
  // Slot 0 is GPUS and slot 1 is MICS; __KPBSReqApply walks the same two slots.
  V.Accel[0] = __KPBSAccelerator(RQ, "GPUS");
  V.Accel[1] = __KPBSAccelerator(RQ, "MICS");
  V.CPUClock = RQ->CPUClock;
  return V;
}

// Applies what the reader made of a requirement to RQ.
static void __KPBSReqApply(kjob_t *J, kreq_t *RQ, const knodespecreq_t &V)
{
  // These four are written back unconditionally. That loses nothing, because the view was filled
  // from the same requirement, so a value the reader left alone returns unchanged.
  RQ->NodeCount = V.NodeCount;
  RQ->TaskCount = V.TaskCount;
  RQ->TasksPerNode = V.TasksPerNode;
  RQ->DRes.Procs = V.Procs;
  // With 2 already set for a resource and 1 read from the text, the requirement keeps 2; with 0
  // set, it becomes 1.
  for (int A = 0; A < 2; A++) {
    // A count given replaces only a count of 0.
    if (V.AccelIndex[A] > 0 && KSNLGetIndexCount(&RQ->DRes.GenericRes, V.AccelIndex[A]) == 0)
      KSNLSetCount(&RQ->DRes.GenericRes, V.AccelIndex[A], static_cast<int>(V.Accel[A]));
  }
  if (V.CPUClockGiven) {
    RQ->CPUClock = V.CPUClock;
    RQ->NAccessPolicy = knacSingleJob;
  }
  if (V.Exclusive) {
    RQ->NAccessPolicy = knacSingleJob;
    KLOG(7, fPBS, klTRACE3, "job %s node access policy set to %s from pbs task string\n",
         J->Name, KNAccessPolicy[knacSingleJob]);
  }
}

// Requirement Index of J, made and given its manager's defaults when missing.
int __KPBSSink::Open(int Index, knodespecreq_t &RQ, char *EMsg)
{
  // Index 0 always exists here, as KJobGetPBSTaskList refuses a job without a first requirement.
  if (J->Req[Index] == nullptr) {
    kreq_t *New = nullptr;
    // New is not stored by this method: the read of J->Req[Index] below relies on KReqCreate
    // having filed it in that slot.
    if (KReqCreate(J, &New) == FAILURE || New == nullptr)
      return __KPBSFail(EMsg, "too many requirements in node specification\n");
    // The new requirement takes its defaults from the first one's manager; an index outside the
    // KRM table gives a null manager instead of a read past the array.
    int RMIndex = J->Req[0]->RMIndex;
    KRMReqPreLoad(New, (RMIndex >= 0 && RMIndex < KMAX_RM) ? &KRM[RMIndex] : nullptr);
  }
  RQ = __KPBSReqView(J->Req[Index]);
  return SUCCESS;
}

// A feature attribute; "name=value" from newer managers is a feature when the value is a
// boolean.
int __KPBSSink::Feature(int Index, char *Attr, char *EMsg)
{
  kreq_t *RQ = J->Req[Index];
  // Attr is edited in place: in the name=value form the "=" becomes a terminator, so Attr is the
  // bare name from then on.
  char *Eq = strchr(Attr, '=');
  if (J->SubmitRM != nullptr && J->SubmitRM->Version > 709 && Eq != nullptr) {
    *Eq = '\0';
    // The value is only tested for being in KBoolString, and the name alone is added. Any other
    // value is logged and skipped, and the method still returns SUCCESS, so it does not fail the
    // specification.
    if (KUGetIndexCI(Eq + 1, KBoolString, FALSE, -1) >= 0) {
      KReqSetAttr(J, RQ, krqaReqNodeFeature, (void **)Attr, kdfString, kAdd);
    } else {
      KLOG(1, fPBS, klALERT, "invalid node feature requested '%s=%s', ignoring\n", Attr, Eq + 1);
    }
    return SUCCESS;
  }
  // A plain attribute that cannot be added is an error, unlike an odd value in the form above.
  if (KReqSetAttr(J, RQ, krqaReqNodeFeature, (void **)Attr, kdfString, kAdd) == FAILURE) {
    KLOG(1, fPBS, klALERT, "invalid node feature requested '%s'\n", Attr);
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "could not validate feature string: '%s'\n", Attr);
    return FAILURE;
  }
  return SUCCESS;
}

// A name head: a known feature, else a host of the node table (looked up, or added when not
// verifying).
int __KPBSSink::Name(int Index, const char *Name, bool *IsFeature, int *Host, char *EMsg)
{
  knode_t *N = nullptr;
  *IsFeature = false;
  if (DoVerify == TRUE) {
    *IsFeature = (KNodeFeatureGetIndex(Name, kVerify) > 0);
    char Mapped[KMAX_OMAPNAME];
    const char *Look = Name;
    // The mapped name is used only when the mapping succeeds and is not empty; otherwise the name
    // is looked up as written.
    if (RM != nullptr && RM->OMap != nullptr &&
        KOMap(RM->OMap, kxoNode, Name, TRUE, FALSE, Mapped) == SUCCESS && Mapped[0] != '\0')
      Look = Mapped;
    // A missing node matters only when the name is no feature. A name that is both is taken as a
    // feature below, and *Host is then left untouched.
    if (KNodeFind(Look, &N) == FAILURE && !*IsFeature) {
      // Beside another scheduler the job is also marked as having no resources, in both flag sets,
      // before the failure is returned.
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
  if (*IsFeature) {
    KReqSetAttr(J, J->Req[Index], krqaReqNodeFeature, (void **)Name, kdfString, kSet);
    return SUCCESS;
  }
  *Host = N->Index;
  return SUCCESS;
}

// Resets the first requirement's features as the job is read again: the specified ones,
// the class defaults, then the submit manager's job defaults.
static void __KPBSResetFeatures(kjob_t *J, kreq_t *RQ)
{
  // A starting or running job keeps its features, as does one whose submit manager is absent or at
  // version 709 or lower.
  if (J->State == kjsStarting || J->State == kjsRunning || J->SubmitRM == nullptr ||
      J->SubmitRM->Version <= 709)
    return;
  // Clearing must come first, since the steps below only add bits.
  KReqSetAttr(J, RQ, krqaReqNodeFeature, nullptr, kdfString, kSet);
  bmor(&RQ->ReqFBM, &RQ->SpecFBM);
  // Class defaults are a fallback, used only when no feature was specified. The manager's job
  // defaults below are added in either case.
  if (J->Credential.C != nullptr && bmisclear(&RQ->ReqFBM))
    bmor(&RQ->ReqFBM, &J->Credential.C->DefFBM);
  const kjob_t *Def = J->SubmitRM->JDef;
  if (Def != nullptr && Def->Req[0] != nullptr)
    bmor(&RQ->ReqFBM, &Def->Req[0]->ReqFBM);
}

// Reads TaskString into J's requirements. TaskList may be null; otherwise it needs room for every
// task read plus the closing -1. On failure J may already be changed, because the sink edits it
// during the read and the counts are applied before the result is checked.
int KJobGetPBSTaskList(kjob_t *J, char *TaskString, int *TaskList, kbool_t IsExecList,
                       kbool_t IsNodes, kbool_t DoVerify, kbool_t IsTaskCentric, krm_t *RM,
                       char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || TaskString == nullptr || J->Req[0] == nullptr)
    return __KPBSFail(EMsg, "invalid taskstring specified");
  (void)IsTaskCentric;

  // Taken before this call sets those flags itself, so it reflects only what was known about the
  // job earlier.
  const bool Accel = bmisset(&J->IFlags, kjifPBSGPUSSpecified) ||
                     bmisset(&J->IFlags, kjifPBSMICSSpecified);
  // These cases leave before any requirement is touched, and SUCCESS is returned whatever the
  // other reader found.
  if (bmisset(&J->Flags, kjfAllProcs) ||
      (IsExecList == TRUE && (Accel || J->NewTaskDefinition == 1))) {
    KPBSJobGetAcceleratorExecHList(J, TaskString, TaskList);
    return SUCCESS;
  }
  // Only a client process may create node records from host names.
  if (DoVerify == FALSE && KSched.IsClient != TRUE)
    DoVerify = TRUE;

  kreq_t *RQ0 = J->Req[0];
  knodespecopts_t Opts;
  Opts.ProcCentric = (KJobReqIsProcCentric(J, TaskString) == TRUE);
  Opts.StarTasks = (J->DestinationRM != nullptr && J->DestinationRM->Version > 899);
  Opts.CountIsTasks = bmisset(&J->IFlags, kjifExactTPN) || bmisset(&J->IFlags, kjifMaxTPN);
  Opts.ExactNodes = bmisset(&J->NodeMatchBM, knmpExactNodeMatch);
  Opts.StopAtOddName = (KSched.IsClient == TRUE);
  // A limit of 0 or less is replaced before the cast, which would turn a negative into a huge
  // size. A server limit of 4096 gives 4096; a limit of 0, or any client, gives 32768.
  Opts.TaskMax = static_cast<size_t>((KSched.IsClient == TRUE || KSched.JobMaxTaskCount <= 0)
                                       ? 32768 : KSched.JobMaxTaskCount);

  // Kept for the fallback after the read; the count has to be zeroed before the view of this
  // requirement is taken below.
  const int OldTC = RQ0->TaskCount;
  RQ0->TaskCount = 0;
  if (!Opts.ProcCentric)
    RQ0->DRes.Procs = 1;

  if (IsNodes == TRUE) {
    bmset(&J->IFlags, kjifPBSNodesSpecified);
    if (strstr(TaskString, "ppn=") != nullptr)
      bmset(&J->IFlags, kjifPBSPPNSpecified);
    if (strstr(TaskString, "cpp=") != nullptr)
      bmset(&J->IFlags, kjifPBSCPPSpecified);
    if (strstr(TaskString, "gpus=") != nullptr) {
      bmset(&J->IFlags, kjifPBSGPUSSpecified);
      Opts.ProcCentric = false;
    }
    if (strstr(TaskString, "mics=") != nullptr) {
      bmset(&J->IFlags, kjifPBSMICSSpecified);
      Opts.ProcCentric = false;
    }
  }
  // Has to run before the read, or it would wipe the features the sink adds.
  __KPBSResetFeatures(J, RQ0);

  knodespec_t Spec;
  // Entry i of Spec.Reqs stands for J->Req[i], so the first is seeded from the existing
  // requirement.
  Spec.Reqs.push_back(__KPBSReqView(RQ0));
  Spec.JobNC = J->Request.NC;
  __KPBSSink Sink(J, DoVerify, RM);
  const int RC = KNodeSpecRead(TaskString, Opts, Sink, Spec, EMsg);
  // What was read stands even when the read failed part way.
  for (size_t i = 0; i < Spec.Reqs.size(); i++)
    __KPBSReqApply(J, J->Req[i], Spec.Reqs[i]);
  if (Opts.ExactNodes)
    J->Request.NC = Spec.JobNC;
  if (RC == FAILURE)
    return FAILURE;

  // The terminator goes on a copy, so Spec.Tasks still tells the true number of tasks below.
  std::vector<int> TL = Spec.Tasks;
  TL.push_back(-1);
  if (TaskList != nullptr)
    memcpy(TaskList, TL.data(), TL.size() * sizeof(int));
  // An execution list says where the job runs, not what it requires, so it never sets the required
  // hosts.
  if (!Spec.Tasks.empty() && Spec.HostSeen && IsExecList == FALSE) {
    if (KJobNLFromTL(&J->ReqHList, TL.data(), nullptr) == FAILURE) {
      KLOG(1, fPBS, klALERT, "cannot allocate hostlist for job %s\n", J->Name);
      return __KPBSFail(EMsg, "could not allocate hostlist for job\n");
    }
    bmset(&J->IFlags, kjifHostList);
    KLOG(7, fPBS, klTRACE3, "required hostlist set for job %s\n", J->Name);
  }
  KLOG(7, fPBS, klTRACE3, "%d host task(s) located for job\n", static_cast<int>(Spec.Tasks.size()));

  kreq_t *Last = J->Req[Spec.Cur];
  // When the text gave no count, the earlier one returns, on the requirement the reader ended at:
  // an old count of 8 with 0 read gives 8 again.
  if (Last->TaskCount == 0 && OldTC != 0)
    Last->TaskCount = OldTC;

  long Sum = 0;
  for (int i = 0; i < KMAX_REQ_PER_JOB && J->Req[i] != nullptr; i++) {
    kreq_t *RQ = J->Req[i];
    RQ->TaskRequestList[0] = RQ->TaskCount;
    // The second entry is left alone when the job carries a task request list of its own.
    if (!bmisset(&J->IFlags, kjifTRLRequest))
      RQ->TaskRequestList[1] = RQ->TaskCount;
    Sum += RQ->TaskCount;
  }
  if (Sum > INT_MAX)
    Sum = INT_MAX;
  // The job's total is only ever raised: requirements of 8 and 1 lift a total of 4 to 9, while a
  // total of 16 stays.
  if (Sum > J->Request.TC)
    J->Request.TC = static_cast<int>(Sum);
  return SUCCESS;
}
