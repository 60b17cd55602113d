// The PBS-family driver's job records: the state mapping of a job status record, the
// attribute and requested-resource mapping, the resource adjustment, and job load and
// update.
#include "KPBSJob.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "KClass.h"
#include "KCRes.h"
#include "KCred.h"
#include "KJRMX.h"
#include "KJob.h"
#include "KJobClass.h"
#include "KJobCreds.h"
#include "KJobDefaults.h"
#include "KJobDepend.h"
#include "KJobGRes.h"
#include "KJobPBS.h"
#include "KJobPBSTaskList.h"
#include "KJobProlog.h"
#include "KJobCancel.h"
#include "KJobPar.h"
#include "KJobReject.h"
#include "KJobStatus.h"
#include "KJobReq.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KLocal.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeRsv.h"
#include "KPBSAPI.h"
#include "KQOSAccess.h"
#include "KQOSReject.h"
#include "KQOS.h"
#include "KRMJobLoad.h"
#include "KReq.h"
#include "KReqAttr.h"
#include "KReqXML.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KSNL.h"
#include "KUSize.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// -- small readers

static bool __PJIsDone(int S) { return S == kjsRemoved || S == kjsCompleted || S == kjsVacated; }
// An exiting job counts as active too, since __KPBSJobGetState maps state letter E to kjsRunning.
// Usage figures are taken over only while this holds, apart from the CPU time of completed jobs.
static bool __PJIsActive(int S) { return S == kjsStarting || S == kjsRunning; }

// Reads the leading decimal number and ignores what follows it: "12abc" gives 12. Null, text
// without a leading number and a value out of range give 0, so a caller cannot tell these from a
// real 0.
long KPBSNum(const char *Text)
{
  if (Text == nullptr)
    return 0;
  char *End = nullptr;
  // strtoll sets errno on overflow but does not clear it on success; without this reset an old
  // ERANGE would make a good value look out of range.
  errno = 0;
  const long long V = strtoll(Text, &End, 10);
  if (End == Text)
    return 0;
  if (errno == ERANGE || V > LONG_MAX || V < LONG_MIN) {
    KLOG(3, fPBS, klALERT, "PBS value '%.64s' is out of range - ignored\n", Text);
    return 0;
  }
  return static_cast<long>(V);
}

// A number that fits a long but not an int becomes 0 rather than being cut to its low bits or to
// the nearest limit: "3000000000" gives 0.
static int __PJInt(const char *Text)
{
  const long V = KPBSNum(Text);
  return (V > INT_MAX || V < INT_MIN) ? 0 : static_cast<int>(V);
}

// Megabytes of the PBS size Text (0 for a value out of range).
static int __PJMB(const char *Text)
{
  // The size reader delivers kilobytes. The shift by 10 divides by 1024 and rounds down, so 2048
  // KB gives 2 and 1023 KB gives 0.
  long KB = 0;
  if (KPBSGetResKValChecked(Text, &KB) == FAILURE || (KB >> 10) > INT_MAX)
    return 0;
  return static_cast<int>(KB >> 10);
}

// Seconds of a PBS time value: "[[H:]M:]S", or a plain number of seconds (the size reader
// would take a plain number for kilobytes).
long __KPBSTimeVal(const char *Text)
{
  if (Text == nullptr)
    return 0;
  if (strchr(Text, ':') != nullptr)
    return KPBSGetResKVal(Text);
  // Without a colon the text is a count of seconds: "3600" gives 3600 and "90s" gives 90. Negative
  // values count as no value and give 0.
  char *End = nullptr;
  errno = 0;
  const long long V = strtoll(Text, &End, 10);
  if (End == Text || errno == ERANGE || V < 0 || V > LONG_MAX)
    return 0;
  return static_cast<long>(V);
}

static long __PJSecs(const char *Text) { return __KPBSTimeVal(Text); }

// Stands in for a null text, so that the %s of a log call and strcmp get a real string. In a
// comparison a null value therefore equals the literal text "NULL".
static const char *__PJStr(const char *S) { return (S != nullptr) ? S : "NULL"; }

// The attribute setter takes its value through a void ** whose meaning depends on the data format:
// for kdfString the text pointer itself is passed, while numbers are passed as the address of a
// variable.
static void __PJSetStr(kjob_t *J, KJobAttrEnum A, const char *V, KObjectSetModeEnum M = kSet)
{
  KJobSetAttr(J, A, (void **)V, kdfString, M);
}

// -- state mapping

int __KPBSJobGetState(batch_status *PJob, char *JobName, KJobStateEnum *Status,
                      kbitmap_t *FlagsP, char *JobUser, char *JobClass)
{
  // The outputs are cleared before the null check, so a caller without a record still gets empty
  // flags, an empty user and kjsNONE instead of leftovers.
  if (FlagsP != nullptr)
    bmclear(FlagsP);
  if (JobUser != nullptr)
    JobUser[0] = '\0';
  if (Status != nullptr)
    *Status = kjsNONE;
  if (PJob == nullptr)
    return SUCCESS;
  // A name the caller has filled in already is kept; the record's name is used only for an empty
  // buffer, which must hold KMAX_NAME bytes.
  if (JobName != nullptr && JobName[0] == '\0' && PJob->name != nullptr)
    KUStrCpy(JobName, PJob->name, KMAX_NAME);
  char Letter = '\0';
  int SubState = 0;
  bool HasExit = false;
  long Exit = 0;
  const bool WantNames = (JobUser != nullptr || JobClass != nullptr);
  for (attrl *A = PJob->attribs; A != nullptr; A = A->next) {
    if (A->name == nullptr)
      continue;
    if (strcmp(A->name, "job_state") == 0) {
      Letter = (A->value != nullptr) ? A->value[0] : '\0';
      if (!WantNames && SubState > 0)
        break;
    } else if (strcmp(A->name, "substate") == 0) {
      SubState = __PJInt(A->value);
    } else if (strcmp(A->name, "exit_status") == 0) {
      HasExit = (A->value != nullptr);
      Exit = KPBSNum(A->value);
    } else if (JobUser != nullptr && (strcmp(A->name, "euser") == 0 ||
                                      strcmp(A->name, "Job_Owner") == 0 ||
                                      strcmp(A->name, "User_List") == 0)) {
      // The user ends at the host part or at white space: "user1@host1" gives "user1". The length
      // is capped at KMAX_NAME - 1 to leave room for the terminator. When several of the three
      // attributes are present, the last one in the list wins.
      const char *V = (A->value != nullptr) ? A->value : "";
      const size_t L = std::min(strcspn(V, "@ \t\n"), static_cast<size_t>(KMAX_NAME - 1));
      memcpy(JobUser, V, L);
      JobUser[L] = '\0';
    } else if (JobClass != nullptr && strcmp(A->name, "queue") == 0) {
      KUStrCpy(JobClass, (A->value != nullptr) ? A->value : "", KMAX_NAME);
    }
  }
  KJobStateEnum S = kjsNONE;
  switch (Letter) {
  case 'C': {
    // An exit status may arrive as an unsigned 32-bit number. Reading its low 32 bits as signed
    // brings the sign back: 4294967281 becomes -15 and the job counts as removed. 255 and 271 also
    // mean removed; another status, or none, means completed.
    const int E32 = static_cast<int>(static_cast<unsigned int>(Exit));
    S = (HasExit && (E32 < 0 || Exit == 255 || Exit == 271)) ? kjsRemoved : kjsCompleted;
    break;
  }
  // An exiting job still holds its resources in this mapping, so it is reported as running; only
  // the flag tells it from an ordinary running job.
  case 'E':
    S = kjsRunning;
    if (FlagsP != nullptr)
      bmset(FlagsP, kjifIsExiting);
    break;
  case 'H':
  case 'W': S = kjsHold; break;
  // A queued job with substate 19 is already on its way to run. Reporting it as idle would make it
  // look eligible to be started once more.
  case 'Q': S = (SubState == 19) ? kjsStarting : kjsIdle; break;
  case 'R': S = kjsRunning; break;
  case 'S': S = kjsSuspended; break;
  case 'T': S = kjsStaging; break;
  default:
    // An unknown or absent state letter is logged and leaves kjsNONE. The function still returns
    // SUCCESS, so callers must look at the state and not at the return code.
    KLOGEVENT(KWM_UNEXPECTED_JOB_STATE, (Letter != '\0') ? std::string(1, Letter).c_str() : "NONE",
              __PJStr(PJob->name));
    break;
  }
  if (Status != nullptr)
    *Status = S;
  return SUCCESS;
}

// Tells whether a finished job ended badly: an exit status of 0 or 271 is no failure, any other
// number is. 271 is the status that the state mapping treats as a removal. A record without an
// exit status gives FALSE.
kbool_t KPBSJobFailed(batch_status *PJob)
{
  if (PJob == nullptr)
    return FALSE;
  for (attrl *A = PJob->attribs; A != nullptr; A = A->next)
    if (A->name != nullptr && strcmp(A->name, "exit_status") == 0 && A->value != nullptr) {
      const long E = KPBSNum(A->value);
      return (E != 0 && E != 271) ? TRUE : FALSE;
    }
  return FALSE;
}

// Looks up the record's first queue attribute among the known classes. The answer is TRUE only for
// a class of the execution type; an absent queue or one that is not known gives FALSE.
kbool_t __KPBSJobQueueIsExecutable(batch_status *PJob)
{
  if (PJob == nullptr)
    return FALSE;
  for (attrl *A = PJob->attribs; A != nullptr; A = A->next)
    if (A->name != nullptr && strcmp(A->name, "queue") == 0) {
      kclass_t *C = nullptr;
      if (A->value == nullptr || KClassFind(A->value, &C) == FAILURE || C == nullptr)
        return FALSE;
      return (C->FType == kqftExecution) ? TRUE : FALSE;
    }
  return FALSE;
}

// The order matters: KPBSJobIsMatch compares the names up to and including Variable_List and
// ignores those behind it. A name added after that entry has no effect on the match. The null
// entry ends the loops.
static const char *KPBSJobKAttr[] = {"[NONE]",    "Job_Owner",     "job_state", "queue",
                                     "Hold_Types", "mtime",        "Priority",  "qtime",
                                     "Rerunable", "Resource_List", "substate",  "Variable_List",
                                     "euser",     "egroup",        "queue_rank", "queue_type",
                                     "etime",     nullptr};

// Tells whether two status records describe the same job state, so far as the names in
// KPBSJobKAttr go. A missing record matches nothing, not even another missing one.
kbool_t KPBSJobIsMatch(batch_status *J1, batch_status *J2)
{
  if (J1 == nullptr || J2 == nullptr)
    return FALSE;
  int VarIndex = 0;
  for (int I = 0; KPBSJobKAttr[I] != nullptr; I++)
    if (strcmp(KPBSJobKAttr[I], "Variable_List") == 0)
      VarIndex = I;
  // The two lists are walked in step, so attributes are paired by position and not by name. Equal
  // values pass at once; only a difference is looked up in the table to see whether it counts.
  for (attrl *A = J1->attribs, *B = J2->attribs; A != nullptr && B != nullptr;
       A = A->next, B = B->next) {
    if (strcmp(__PJStr(A->value), __PJStr(B->value)) == 0)
      continue;
    int Index = -1;
    for (int I = 0; KPBSJobKAttr[I] != nullptr; I++)
      if (A->name != nullptr && strcasecmp(A->name, KPBSJobKAttr[I]) == 0)
        Index = I;
    // Variable_List has index 11, so a change in euser (12) or in a name that is not in the table
    // does not break the match.
    if (Index < 0 || Index > VarIndex)
      continue;
    if (strcmp(KPBSJobKAttr[Index], "Resource_List") == 0 &&
        strcmp(__PJStr(A->resource), __PJStr(B->resource)) == 0)
      continue;
    return FALSE;
  }
  return TRUE;
}

// -- processors

int __KPBSProcessNCPUs(kjob_t *J, kreq_t *RQ, krm_t *R, char *ProcString, int *NCPUsP)
{
  if (J == nullptr || RQ == nullptr || R == nullptr)
    return FAILURE;
  KLOG(7, fPBS, klTRACE2, "%s(%s,%d,%s,%s,NCPUsP)\n", __func__, J->Name, RQ->Index, R->Name,
       __PJStr(ProcString));
  int NCPUs = 0;
  if (ProcString != nullptr) {
    // The string is cut at its first colon in place, so the caller must pass a writable copy.
    // KPBSJobSetAttr does so.
    char *Colon = strchr(ProcString, ':');
    if (Colon != nullptr)
      *Colon = '\0';
    NCPUs = __PJInt(ProcString);
    // Colon + 5 skips the colon and "ppn=". "4:ppn=2" thus gives 4 x 2 = 8 processors; any other
    // text after the colon is ignored.
    if (Colon != nullptr && strncmp(Colon + 1, "ppn=", 4) == 0)
      NCPUs *= __PJInt(Colon + 5);
  }
  // The count is left out of the request in two cases: the job has no ncpus request at all, or the
  // manager is set to ignore ncpus and the job has given its nodes with ppn or cpp. The number
  // still goes back through NCPUsP.
  const bool Ignore =
      (R->PBS.IgnNCPUs == TRUE &&
       (bmisset(&J->IFlags, kjifPBSPPNSpecified) || bmisset(&J->IFlags, kjifPBSCPPSpecified)) &&
       bmisset(&J->IFlags, kjifPBSNodesSpecified)) ||
      !bmisset(&J->IFlags, kjifPBSNCPUSSpecified);
  if (!Ignore && NCPUs > 0) {
    const bool SharedMem = KSched.GP != nullptr && R->PtIndex >= 0 &&
                           bmisset(&KPar[R->PtIndex].Flags, kpfSharedMem);
    // On one node the processors must stay together, so ncpus=8 becomes a single task with 8
    // processors. With several nodes, or on a shared-memory partition, it becomes 8 tasks with one
    // processor each. The total is 8 both ways.
    if (J->Request.NC <= 1 && !SharedMem) {
      J->Request.TC = 1;
      RQ->TaskCount = 1;
      J->Request.NC = 1;
      RQ->DRes.Procs = NCPUs;
    } else {
      RQ->DRes.Procs = 1;
      J->Request.TC = NCPUs;
      RQ->TaskCount = NCPUs;
    }
    // The job's reservation holds at most the processors now asked for.
    if (J->Rsv != nullptr && NCPUs < J->Rsv->DRes.Procs)
      J->Rsv->DRes.Procs = NCPUs;
  }
  if (NCPUsP != nullptr)
    *NCPUsP = NCPUs;
  return SUCCESS;
}

// -- requested resources at load (Resource_List)

static bool __PJSharedMem(const krm_t *R)
{
  // The index is tested before KPar is read, because a manager without a partition may carry a
  // negative one.
  return R != nullptr && R->PtIndex >= 0 && R->PtIndex <= KMAX_PAR &&
         bmisset(&KPar[R->PtIndex].Flags, kpfSharedMem);
}

// Adds the generic resource Name (GPUS or MICS) count Count per task to Req[0].
static int __KPBSJobAccelerator(kjob_t *J, const char *Name, int Count)
{
  const int GIndex = KUMAGetIndex(keGRes, Name, kAdd);
  // Index 0 and below mean that the name could not be registered, and 511 is the highest index
  // accepted here.
  if (GIndex <= 0 || GIndex > 511) {
    KLOG(3, fPBS, klALERT, "cannot add support for %s; %s Index out of range: '%d'\n", Name, Name,
         GIndex);
    return FAILURE;
  }
  // A count that is there already wins, so reading the attribute again, or finding it after
  // another source has set it, neither adds to it nor replaces it.
  if (KSNLGetIndexCount(&J->Req[0]->DRes.GenericRes, GIndex) == 0)
    KSNLSetCount(&J->Req[0]->DRes.GenericRes, GIndex, Count);
  return SUCCESS;
}

// The "software", "other" and "gres" lists: items "name[:+]count" separated by "%".
static int __KPBSGResList(kjob_t *J, const char *Value)
{
  char Copy[KMAX_LINE];
  // An over-long list is refused whole. Cutting it to the buffer could leave half a name or a
  // wrong count in the last item.
  if (Value == nullptr || strlen(Value) >= sizeof(Copy))
    return FAILURE;
  KUStrCpy(Copy, Value, sizeof(Copy));
  char *Save = nullptr;
  for (char *Item = strtok_r(Copy, "%", &Save); Item != nullptr;
       Item = strtok_r(nullptr, "%", &Save)) {
    const size_t NL = strcspn(Item, ",:+");
    const std::string Name(Item, NL);
    // With access enforcement on, a name must be known already; otherwise an unknown name is
    // registered on the spot. In "lic:2%tool" the first item asks for 2 of lic and the second,
    // without a count, for 1 of tool.
    const int GIndex = KUMAGetIndex(keGRes, Name.c_str(), KSched.EnforceGRESAccess ? kVerify : kAdd);
    if (GIndex <= 0) {
      KLOG(3, fPBS, klALERT, "cannot add support for GRes software '%s'\n", Value);
      return FAILURE;
    }
    const int Count = (Item[NL] == ':' || Item[NL] == '+') ? __PJInt(Item + NL + 1) : 1;
    // An explicit count of zero withdraws the resource from the job. A count that cannot be read
    // as a number also arrives here as 0.
    if (Count == 0) {
      KJobRemoveGRes(J, Name.c_str(), TRUE);
      continue;
    }
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
      if (KSNLGetIndexCount(&J->Req[I]->DRes.GenericRes, GIndex) == Count)
        return SUCCESS;
    if (KJobAddRequiredGRes(J, Name.c_str(), Count, kxaGRes, FALSE, FALSE, nullptr) == FAILURE) {
      // A resource that cannot be added does not stop the load: the job is kept under a batch
      // hold, and the message names the resource.
      char M[KMAX_LINE];
      snprintf(M, sizeof(M), "cannot locate required resource '%s'", Name.c_str());
      KJobSetHold(J, khBatch, 0, khrNoResources, M);
    }
  }
  return SUCCESS;
}

// Virtual processors ("vcores"): "N[:[pcpvc=]M]" asks for N x M slices (M 100 when absent)
// of the manager's virtual-processor generic resource. Nothing without that resource; a value
// that is not a number, an over-long value or a product out of range is refused.
int KPBSJobApplyVCores(kjob_t *J, const krm_t *R, const char *Value)
{
  if (J == nullptr || R == nullptr || R->VPGResIndex <= 0)
    return SUCCESS;
  // The resource name is read from the global table below, so the index must lie inside the table
  // and its entry must be filled.
  if (Value == nullptr || strlen(Value) >= KMAX_LINE || R->VPGResIndex >= KGRes.Size ||
      KGRes.Name == nullptr || KGRes.Name[R->VPGResIndex] == nullptr)
    return FAILURE;
  const std::string Copy(Value);
  // Reads one non-negative number that fits an int and returns the position behind it, or null
  // when there is none. Unlike KPBSNum it reports bad input instead of giving 0, which lets the
  // caller refuse the request.
  auto Number = [](const char *T, long *Out) {
    char *End = nullptr;
    errno = 0;
    const long long V = strtoll(T, &End, 10);
    if (End == T || errno == ERANGE || V < 0 || V > INT_MAX)
      return static_cast<const char *>(nullptr);
    *Out = static_cast<long>(V);
    return static_cast<const char *>(End);
  };
  // With the default of 100 slices, "4" asks for 400. "4:pcpvc=50" and "4:50" both ask for 4 x 50
  // = 200.
  long N = 0, M = 100;
  const char *P = Number(Copy.c_str(), &N);
  if (P == nullptr)
    return FAILURE;
  if (*P == ':') {
    P++;
    if (strncasecmp(P, "pcpvc=", 6) == 0)
      P += 6;
    P = Number(P, &M);
    if (P == nullptr)
      return FAILURE;
  }
  // The request may be followed by white space and then anything, but "4x" is refused instead of
  // being read as 4.
  if (*P != '\0' && !isspace(static_cast<unsigned char>(*P)))
    return FAILURE;
  // Both factors are at most INT_MAX, so where long has 64 bits the product cannot overflow before
  // this test. The test in turn keeps the cast to int below exact.
  if (N * M > INT_MAX) {
    KLOG(3, fPBS, klALERT, "vcores request '%s' of job %s is out of range\n", Value, J->Name);
    return FAILURE;
  }
  return KJobAddRequiredGRes(J, KGRes.Name[R->VPGResIndex], static_cast<int>(N * M), kxaGRes,
                             FALSE, FALSE, nullptr);
}

// One "Resource_List" resource at load. FAILURE stops the load.
static int __KPBSResourceList(kjob_t *J, krm_t *R, attrl *A, ktrma_t *TA)
{
  const char *Res = (A->resource != nullptr) ? A->resource : "";
  const char *V = (A->value != nullptr) ? A->value : "";
  kreq_t *RQ = J->Req[0];
  if (strcmp(Res, "arch") == 0) {
    RQ->Arch = KUMAGetIndex(keArch, V, kAdd);
  } else if (strcmp(Res, "neednodes") == 0) {
    // Placement text matters only for a job that is starting or running. The environment variable
    // switches this off by its mere presence, whatever its value.
    if (__PJIsActive(J->State) && getenv("KUVOIGNNEEDNODES") == nullptr) {
      // The task-list parser takes a writable string, so it gets a copy and the server's record
      // stays as it was.
      std::string Copy = V;
      KJobGetPBSTaskList(J, Copy.data(), nullptr, FALSE, FALSE, TRUE, FALSE, R, nullptr);
    }
  } else if (strcmp(Res, "select") == 0) {
    if (!__PJSharedMem(R))
      KJobGetSelectPBSTaskList(J, V, nullptr, TRUE, FALSE);
  } else if (strcmp(Res, "place") == 0) {
  } else if (strcmp(Res, "nodect") == 0) {
    if (!__PJSharedMem(R) && TA != nullptr) {
      // The node count replaces the request's, while the task count is only raised: with 2 nodes a
      // request for 8 tasks stays at 8, and one for 1 task goes to 2.
      TA->NodesRequested = __PJInt(V);
      J->Request.NC = TA->NodesRequested;
      J->Request.TC = std::max(J->Request.TC, TA->NodesRequested);
    }
  } else if (strcmp(Res, "nodes") == 0) {
    KLOG(7, fPBS, klTRACE2, "processing node request line '%s'\n", V);
    std::string Copy = V;
    char EMsg[KMAX_LINE] = "";
    // A node request that cannot be met leaves the job loaded but held, with the parser's text
    // both in the job's messages and as the reason of the hold.
    if (KJobGetPBSTaskList(J, Copy.data(), nullptr, FALSE, TRUE, TRUE, FALSE, R, EMsg) ==
        FAILURE) {
      KMBAdd(&J->MessageBuffer, EMsg, nullptr, kmbtNONE, 0, 0, nullptr);
      KJobSetHold(J, khBatch, 0, khrNoResources, EMsg);
    }
    if (J->Req[1] != nullptr && KSched.GP != nullptr &&
        bmisset(&KSched.GP->Flags, kpfDisableMultiReqJobs)) {
      KLOG(3, fPBS, klALERT, "multi-req PBS job submitted (multi-req not allowed)\n");
      // KJobReject gets the address of a job pointer and may clear it. A null JJ means the job is
      // gone, so FAILURE must go back before anything touches J again; KPBSJobSetAttr returns at
      // once on it.
      kjob_t *JJ = J;
      KJobReject(&JJ, khBatch, 0, khrPolicyViolation, "multi-req PBS jobs not allowed");
      if (JJ == nullptr)
        return FAILURE;
    }
  } else if (strncmp(Res, "mpp", 3) == 0) {
    KPBSSetMPPJobAttr(J, Res, V, RQ);
  } else if (strcmp(Res, "size") == 0) {
    __PJSetStr(J, kjaSize, V);
  } else if (strcasecmp(Res, "opsys") == 0 || strcasecmp(Res, "os") == 0) {
    RQ->Opsys = KUMAGetIndex(keOpsys, V, kAdd);
  } else if (strcmp(Res, "pmem") == 0) {
    RQ->DRes.Mem = __PJMB(V);
  } else if (strcmp(Res, "pvmem") == 0) {
    RQ->DRes.Swap = __PJMB(V);
  } else if (strcmp(Res, "vcores") == 0) {
    if (KPBSJobApplyVCores(J, J->SubmitRM, V) == FAILURE)
      KLOG(3, fPBS, klALERT, "cannot apply vcores request '%.64s' of job %s\n", V, J->Name);
  } else if (strcmp(Res, "mem") == 0) {
    // mem is a limit for the whole job. It is kept in TA until KPBSJobAdjustResources knows the
    // task counts and can share it out; pmem above is per task and goes straight into the
    // requirement. On a shared-memory partition the total itself is stored.
    if (__PJSharedMem(R))
      RQ->ReqMem = __PJMB(V);
    else if (TA != nullptr)
      TA->JobMemLimit = __PJMB(V);
  } else if (strcmp(Res, "vmem") == 0) {
    if (TA != nullptr)
      TA->JobSwapLimit = __PJMB(V);
  } else if (strcmp(Res, "file") == 0) {
    if (TA != nullptr)
      TA->JobDiskLimit = __PJMB(V);
  } else if (strcmp(Res, "walltime") == 0) {
    const long S = __PJSecs(V);
    // The ceiling is a little over six years. A longer limit stops the load of the job instead of
    // being shortened without notice.
    if (S > 200000000L) {
      KLOG(3, fPBS, klALERT, "walltime '%s' of job %s is out of range\n", V, J->Name);
      return FAILURE;
    }
    if (TA != nullptr)
      TA->WCLimit = S;
    J->SpecWCLimit[0] = S;
    J->SpecWCLimit[1] = S;
  } else if (strcmp(Res, "gpus") == 0) {
    return __KPBSJobAccelerator(J, "GPUS", __PJInt(V));
  } else if (strcmp(Res, "mics") == 0) {
    return __KPBSJobAccelerator(J, "MICS", __PJInt(V));
  } else if (strcmp(Res, "cpuclock") == 0) {
    KReqSetAttr(J, RQ, krqaCPUClock, (void **)V, kdfString, kSet);
  } else if (strcmp(Res, "ncpus") == 0) {
    // Only the fact is recorded here. KPBSJobSetAttr passes the number to __KPBSProcessNCPUs after
    // this function returns, and that call ignores the count unless the flag is set.
    bmset(&J->IFlags, kjifPBSNCPUSSpecified);
  } else if (strcmp(Res, "host") == 0) {
    if (TA != nullptr)
      KUStrCpy(TA->MasterHost, V, sizeof(TA->MasterHost));
    int rc;
    // Once requirement information has fixed the tasks, the host may only restrict where they run.
    // Before that the text is parsed as a node request, which also builds the task list.
    if (bmisset(&J->IFlags, kjifTasksSpecified)) {
      rc = KJobSetAttr(J, kjaReqHostList, (void **)V, kdfString, kSet);
    } else {
      std::string Copy = V;
      rc = KJobGetPBSTaskList(J, Copy.data(), nullptr, FALSE, TRUE, TRUE, FALSE, R, nullptr);
    }
    if (rc == FAILURE) {
      char M[KMAX_LINE];
      snprintf(M, sizeof(M), "cannot set job hostlist - node does not exist (%.900s)", V);
      KJobSetHold(J, khBatch, 0, khrNoResources, M);
    }
  } else if (strcmp(Res, "cput") == 0) {
    if (TA != nullptr)
      TA->JobCPULimit = __PJSecs(V);
    J->CPULimit = __PJSecs(V);
  } else if (strcmp(Res, "pcput") == 0) {
    if (TA != nullptr)
      TA->ProcCPULimit = __PJSecs(V);
  } else if (strcmp(Res, "maxmem") == 0) {
    J->MaxJobMem = static_cast<int>(KURSpecToL(V, kvmMega, kvmMega));
  } else if (strcmp(Res, "software") == 0 || strcmp(Res, "other") == 0 ||
             strcmp(Res, "gres") == 0) {
    return __KPBSGResList(J, V);
  } else if (strcasecmp(Res, "x") == 0) {
    __PJSetStr(J, kjaRMXString, V, kAdd);
  } else if (strcasecmp(Res, "nice") == 0) {
  } else if (strcmp(V, "True") == 0 || strcmp(V, "False") == 0) {
    // A boolean resource is taken as a node feature whose name is the resource name; False asks
    // for nodes without it. This test must stay ahead of the last branch, which would make a
    // generic resource of it.
    KReqSetAttr(J, RQ, krqaReqNodeFeature, (void **)Res, kdfString, kSet);
    if (strcmp(V, "False") == 0)
      RQ->ReqFMode = kclNOT;
  } else {
    // A resource whose name begins with a known extension keyword is handed on as "name=value"
    // extension text. It is added to the job's extension string, which KPBSJobAdjustResources
    // works through later. Entry 0 of the table is not compared.
    bool IsX = false;
    for (int I = 1; KRMXAttr[I] != nullptr; I++)
      if (strncasecmp(Res, KRMXAttr[I], strlen(KRMXAttr[I])) == 0)
        IsX = true;
    if (IsX) {
      const std::string T = std::string(Res) + "=" + V;
      __PJSetStr(J, kjaRMXString, T.c_str(), kAdd);
    } else {
      // Whatever is left becomes a generic resource of that name. Without a value one unit is
      // meant, so "tool" alone asks for 1 and "tool" with "3" for 3.
      const int Count = (V[0] != '\0') ? __PJInt(V) : 1;
      KJobAddRequiredGRes(J, Res, Count, kxaGRes, FALSE, FALSE, nullptr);
    }
  }
  return SUCCESS;
}

// -- attribute mapping

// The user of "euser", "Job_Owner" and "User_List".
static int __KPBSJobSetUser(kjob_t *J, attrl *A)
{
  char Name[KMAX_NAME];
  const char *V = (A->value != nullptr) ? A->value : "";
  const size_t L = strcspn(V, "@ \t\n");
  // An empty or over-long user name fails the load. A cut name could belong to a different user.
  if (L == 0 || L >= sizeof(Name)) {
    KLOGEVENT(KWM_ADD_USER_TO_JOB_FAILURE, J->Name, V);
    return FAILURE;
  }
  memcpy(Name, V, L);
  Name[L] = '\0';
  // Job_Owner replaces a user set earlier, while euser and User_List only fill an empty place. The
  // owner therefore ends up as the job's user whatever the order of the attributes.
  if (J->Credential.U == nullptr || strcmp(A->name, "Job_Owner") == 0) {
    if (KUserAdd(Name, &J->Credential.U) == FAILURE) {
      KLOGEVENT(KWM_ADD_USER_TO_JOB_FAILURE, J->Name, V);
      return FAILURE;
    }
  }
  // A User_List name other than the job's user is a request to run under another identity. It is
  // granted only if KJobAllowProxy agrees; otherwise the job is held and EUser stays unchanged.
  if (strcmp(A->name, "User_List") == 0 && J->Credential.U != nullptr &&
      strcmp(J->Credential.U->Name, Name) != 0) {
    if (KJobAllowProxy(J, Name) == SUCCESS)
      KUStrDup(&J->EUser, Name);
    else
      KJobSetHold(J, khBatch, 0, khrCredAccess, "job not authorized to use proxy credentials");
  }
  return SUCCESS;
}

// Splits the text form "name,resource,value" into Tmp; FAILURE (logged) for an empty name
// or value, or a part longer than its buffer.
static int __KPBSSplitValLine(const char *Line, std::string *N, std::string *Res, std::string *V)
{
  std::string Parts[3];
  int I = 0;
  for (const char *P = Line; *P != '\0' && I < 3; P++) {
    if (*P == ',') {
      I++;
      continue;
    }
    Parts[I] += *P;
  }
  // The middle part may be empty, as in "queue,,batch", which gives the name queue, no resource
  // and the value batch. The limits leave room for a terminator in buffers of 64, 64 and 1024
  // bytes.
  if (Parts[0].empty() || Parts[2].empty() || Parts[0].size() > 63 || Parts[1].size() > 63 ||
      Parts[2].size() > 1023) {
    KLOG(3, fPBS, klALERT, "PBS attribute text '%.80s' is empty or too long\n", Line);
    return FAILURE;
  }
  *N = Parts[0];
  *Res = Parts[1];
  *V = Parts[2];
  return SUCCESS;
}

// Takes a failed node from the server's hint and reserves it for the configured time. From
// "REJHOST=n1 MSG=disk error" it reserves n1 with the reason "disk error". A reserve time of 0
// turns this off, and hints of finished jobs are ignored.
static void __KPBSNodeFailureHint(kjob_t *J, const char *V)
{
  if (V == nullptr || KSched.NodeFailureReserveTime <= 0 || __PJIsDone(J->State))
    return;
  const char *P = strstr(V, "REJHOST=");
  if (P == nullptr)
    return;
  P += 8;
  const std::string Host(P, std::min(strcspn(P, " \t\n"), static_cast<size_t>(1023)));
  knode_t *N = nullptr;
  if (KNodeFind(Host.c_str(), &N) == FAILURE || N == nullptr || N == J->RejectN)
    return;
  // The node is remembered so that the same hint, seen again at a later update, does not ask for a
  // second reservation. A hint naming a different node does.
  J->RejectN = N;
  const char *M = strstr(V, "MSG=");
  const char *Profile = (J->DestinationRM != nullptr && !J->DestinationRM->NodeFailureRsvProfile.empty())
                            ? J->DestinationRM->NodeFailureRsvProfile.c_str()
                            : nullptr;
  KNodeReserve(N, KSched.NodeFailureReserveTime, "rmfailure", Profile,
               (M != nullptr) ? M + 4 : "Node Failure Detected");
}

// Applies one server attribute to the job, given either as a record in Value or as text in
// ValLine; the record wins when both are there. Names without a branch are accepted and ignored,
// so SUCCESS does not prove that something was stored. FAILURE may mean that the job was rejected
// and must not be used.
int KPBSJobSetAttr(kjob_t *J, krm_t *R, void *Value, const char *ValLine, ktrma_t *TA,
                   int *TaskList, kbool_t AdjustJob, int *)
{
  attrl *A = static_cast<attrl *>(Value);
  if (J == nullptr || (A == nullptr && ValLine == nullptr))
    return FAILURE;
  std::string TN, TR, TV;
  attrl Tmp{};
  if (A == nullptr) {
    if (__KPBSSplitValLine(ValLine, &TN, &TR, &TV) == FAILURE)
      return FAILURE;
    // The record only points into the three local strings. It is valid until this function returns
    // and must not be kept.
    Tmp.name = TN.data();
    Tmp.resource = TR.data();
    Tmp.value = TV.data();
    A = &Tmp;
  }
  if (A->name == nullptr)
    return FAILURE;
  // The branches below write to the first requirement without checking it, so it is created before
  // any attribute is applied, even one that does not need it.
  if (J->Req[0] == nullptr) {
    kreq_t *RQ = nullptr;
    if (KReqCreate(J, &RQ) == FAILURE)
      return FAILURE;
    KRMReqPreLoad(RQ, R);
  }
  const char *N = A->name;
  // Null texts become empty ones, so the branches can compare and parse them freely. A branch that
  // has to tell null from empty must look at A itself.
  const char *V = (A->value != nullptr) ? A->value : "";
  const char *Res = (A->resource != nullptr) ? A->resource : "";
  kreq_t *RQ = J->Req[0];
  if (strcmp(N, "Shell_Path_List") == 0) {
    KUStrDup(&J->Env.Shell, V);
  } else if (strcmp(N, "qos") == 0) {
    if (KQOSFind(V, &J->QOSRequested) == SUCCESS)
      KLOG(7, fPBS, klTRACE1, "QOS '%s' requested by job %s\n", V, J->Name);
  } else if (strcmp(N, "qtime") == 0) {
    // The first submit time is kept through later updates. The lower bound of 0 matters because a
    // negative number cast to unsigned would become an enormous time.
    if (J->SubmitTime == 0)
      J->SubmitTime = static_cast<unsigned long>(std::max(KPBSNum(V), 0L));
  } else if (strcmp(N, "queue") == 0) {
    __PJSetStr(J, kjaClass, V);
  } else if (strcmp(N, "sched_hint") == 0) {
    __KPBSNodeFailureHint(J, A->value);
  } else if (strcmp(N, "session_id") == 0) {
    J->SessionID = __PJInt(V);
  } else if (strcmp(N, "stagein") == 0 || strcmp(N, "stageout") == 0 ||
             strcmp(N, "subnode") == 0) {
  } else if (strcmp(N, "submit_args") == 0) {
    if (J->AttrString == nullptr || J->AttrString[0] == '\0')
      KUStrDup(&J->AttrString, V);
  } else if (strcmp(N, "submit_host") == 0) {
    __PJSetStr(J, kjaSubmitHost, V);
  } else if (strcmp(N, "start_time") == 0) {
    // The start time is restored only for a job already finished when the scheduler makes its
    // first pass. Afterwards the scheduler's own record of the start stands.
    long T = KPBSNum(V);
    if (T >= 1 && J->StartTime == 0 && __PJIsDone(J->State) && KSched.Iteration == 0)
      KJobSetAttr(J, kjaStartTime, (void **)&T, kdfLong, kSet);
  } else if (strcmp(N, "start_count") == 0) {
    int C = __PJInt(V);
    KJobSetAttr(J, kjaStartCount, (void **)&C, kdfInt, kSet);
  } else if (strcmp(N, "service") == 0) {
    if (KUBoolFromString(V, FALSE) == TRUE)
      bmset(&J->IFlags, kjifServiceJob);
  } else if (strcmp(N, "Resource_List") == 0) {
    if (__KPBSResourceList(J, R, A, TA) == FAILURE)
      return FAILURE;
  } else if (strcmp(N, "Rerunable") == 0) {
    if (KUBoolFromString(V, FALSE) == TRUE)
      bmset(&J->SpecFlags, kjfRestartable);
  } else if (strcmp(N, "req_information") == 0) {
    // Requirement attributes count only for a job marked as using the newer task definition.
    // request_version "2" sets that mark, so it has to be applied before them.
    if (J->NewTaskDefinition == 1)
      KPBSJobProcessReqInformation(J, A);
  } else if (strcmp(N, "request_version") == 0) {
    if (strcmp(V, "1") == 0)
      J->NewTaskDefinition = 0;
    else if (strcmp(V, "2") == 0)
      J->NewTaskDefinition = 1;
  } else if (strcmp(N, "etime") == 0) {
    if (TA != nullptr) {
      TA->ETime = static_cast<unsigned long>(std::max(KPBSNum(V), 0L));
      // The queue time only moves forward: an eligible time earlier than the one known is stored
      // in TA but does not change the job.
      J->SystemQueueTime = std::max(J->SystemQueueTime, TA->ETime);
    }
  } else if (strcmp(N, "exit_status") == 0) {
    J->CompletionCode = __PJInt(V);
    // A status of 271 marks the job as cancelled only when its state is already a finished or
    // otherwise inactive one. The state must therefore be set before this attribute is applied.
    if (J->CompletionCode == 271 && J->State != kjsIdle && J->State != kjsHold &&
        !__PJIsActive(J->State))
      bmset(&J->IFlags, kjifWasCanceled);
  } else if (strcmp(N, "group_list") == 0) {
    if (KSched.GP != nullptr && bmisset(&KSched.GP->Flags, kpfIgnPBSGroupList)) {
      KLOG(3, fPBS, klINFO, "ignoring PBS group_list(%s) attribute as requested\n", V);
    } else if (KGroupAdd(V, &J->Credential.G) == FAILURE) {
      KLOGEVENT(KWM_ADD_GROUP_TO_JOB_FAILURE, J->Name, V);
      return FAILURE;
    }
  } else if (strcmp(N, "Job_Name") == 0) {
    __PJSetStr(J, kjaJobName, V);
  } else if (strcmp(N, "Error_Path") == 0) {
    KJobSetText(J, J->Env.RMError, V);
  } else if (strcmp(N, "Output_Path") == 0) {
    KJobSetText(J, J->Env.RMOutput, V);
  } else if (strcmp(N, "mtime") == 0) {
    if (TA != nullptr)
      TA->MTime = static_cast<unsigned long>(std::max(KPBSNum(V), 0L));
  } else if (strcmp(N, "Variable_List") == 0) {
    KJobSetText(J, J->Env.BaseEnv, V);
  } else if (strcmp(N, "Checkpoint") == 0) {
    if (strcasecmp(V, "u") == 0) {
      __PJSetStr(J, kjaGAttr, "checkpoint");
      bmset(&J->IFlags, kjifIsRMCheckpointable);
    }
  } else if (strcmp(N, "exec_host") == 0) {
    KLOG(7, fPBS, klTRACE2, "processing job %s exechost list '%s'\n", J->Name, V);
    // Without a task list from the caller there is nowhere to put the hosts, so the attribute is
    // only logged.
    if (TaskList != nullptr) {
      std::string Copy = V;
      KJobParsePBSExecHost(J, R, Copy.data(), TaskList, nullptr);
    }
  } else if (strcmp(N, "comment") == 0) {
  } else if (strcmp(N, "x") == 0) {
    __PJSetStr(J, kjaRMXString, V, kAdd);
  } else if (strcmp(N, "interactive") == 0) {
    bmset(&J->Flags, kjfInteractive);
    __PJSetStr(J, kjaIsInteractive, V);
  } else if (strcmp(N, "reqattr") == 0) {
    KJobProcessExtensionString(J, V, kxaReqAttr, nullptr, nullptr);
  } else if (strcmp(N, "init_work_dir") == 0) {
    __PJSetStr(J, kjaIWD, V);
  } else if (strcmp(N, "node_exclusive") == 0) {
    if (KUBoolFromString(V, FALSE) == TRUE) {
      KLOG(7, fPBS, klTRACE3,
           "job %s marked as 'node_exclusive', setting job's node access policy as SINGLEJOB\n",
           J->Name);
      KReqSetAttr(J, RQ, krqaNodeAccess, (void **)"SINGLEJOB", kdfString, kSet);
    }
  } else if (strcmp(N, "job_array_request") == 0) {
    const std::string T = std::string("PBS_job_array_request=") + V;
    __PJSetStr(J, kjaVariables, T.c_str(), kAdd);
  } else if (strcmp(N, "depend") == 0) {
    // The flag says that the server's dependencies were applied before. They are then destroyed
    // first, so each update replaces the list instead of adding to it; an empty value leaves the
    // job with none.
    if (bmisset(&J->IFlags, kjifRMManagedDepend))
      KJobDependDestroy(J);
    bmset(&J->IFlags, kjifRMManagedDepend);
    std::string Copy = V;
    char *Save = nullptr;
    for (char *P = strtok_r(Copy.data(), ",", &Save); P != nullptr;
         P = strtok_r(nullptr, ",", &Save))
      KJobAddDependency(J, P);
  } else if (strcmp(N, "euser") == 0 || strcmp(N, "Job_Owner") == 0 ||
             strcmp(N, "User_List") == 0) {
    if (__KPBSJobSetUser(J, A) == FAILURE)
      return FAILURE;
  } else if (strcmp(N, "egroup") == 0) {
    if (J->Credential.G == nullptr && KGroupAdd(V, &J->Credential.G) == FAILURE) {
      KLOGEVENT(KWM_ADD_GROUP_TO_JOB_FAILURE, J->Name, V);
      return FAILURE;
    }
  } else if (strcmp(N, "Account_Name") == 0) {
    // With enforcement on, an account must exist already: an unknown one leaves the job loaded but
    // held for the defer time. With it off the account is created when needed, and a failure to do
    // so is only logged.
    if (KSched.EnforceAccountAccess) {
      kgcred_t *Acct = nullptr;
      if (KAcctFind(V, &Acct) == SUCCESS && Acct != nullptr) {
        J->Credential.A = Acct;
      } else {
        KLOGEVENT(KWM_UNABLE_TO_FIND_ACCOUNT, J->Name, V);
        char M[KMAX_LINE];
        snprintf(M, sizeof(M), "job requested invalid account '%.900s'\n", V);
        KJobSetHold(J, khBatch, KSched.DeferTime, khrRMReject, M);
      }
    } else if (!bmisset(&J->IFlags, kjifFBAcctInUse) &&
               KAcctAdd(V, &J->Credential.A) == FAILURE) {
      KLOGEVENT(KWM_ADD_ACCOUNT_TO_JOB_FAILURE, J->Name, V);
    }
  } else if (strcmp(N, "Priority") == 0) {
    __PJSetStr(J, kjaUserPrio, V);
  } else if (strcmp(N, "resources_used") == 0) {
    if (strcmp(Res, "walltime") == 0) {
      if (TA != nullptr) {
        TA->WallTime = __PJSecs(V);
        // The wall time is kept on the first requirement as well, because KPBSJobAdjustResources
        // hands it to the other requirements and divides CPU time by it.
        RQ->RMWTime = static_cast<unsigned long>(TA->WallTime);
        if (__PJIsActive(J->State))
          J->AWallTime = TA->WallTime;
      }
    } else if (strcmp(Res, "cpupercent") == 0) {
      // Usage is stored only while the job is active and the requirement has a usage record. Late
      // figures for a finished job do not overwrite the last ones.
      if (RQ->URes != nullptr && __PJIsActive(J->State))
        RQ->URes->Procs = __PJInt(V);
    } else if (strcmp(Res, "mem") == 0) {
      if (RQ->URes != nullptr && __PJIsActive(J->State))
        RQ->URes->Mem = __PJMB(V);
    } else if (strcmp(Res, "vmem") == 0) {
      if (RQ->URes != nullptr && __PJIsActive(J->State))
        RQ->URes->Swap = __PJMB(V);
    } else if (strcmp(Res, "cput") == 0) {
      // CPU time is also taken from a completed job, since its final total may arrive only with
      // the last record.
      if (TA != nullptr && (__PJIsActive(J->State) || J->State == kjsCompleted))
        TA->UtlJobCPUTime = __PJSecs(V);
    }
  } else if (strcmp(N, "Execution_Time") == 0) {
    char *End = nullptr;
    long T = strtol(V, &End, 10);
    // A start time must be a plain number, with nothing but white space behind it. Anything else
    // is treated as no earliest start and sets 0.
    if (End != nullptr && *End != '\0' && !isspace(static_cast<unsigned char>(*End)))
      T = 0;
    KJobSetAttr(J, kjaReqSMinTime, (void **)&T, kdfLong, kSet);
  } else if (strcmp(N, "Mail_Points") == 0) {
    if (strchr(V, 'a') != nullptr)
      bmset(&J->NotifyBM, kntJobFail);
    if (strchr(V, 'b') != nullptr)
      bmset(&J->NotifyBM, kntJobStart);
    if (strchr(V, 'e') != nullptr)
      bmset(&J->NotifyBM, kntJobEnd);
  } else if (strcmp(N, "Hold_Types") == 0) {
    // The same user-hold bit is used to set and to release. The letter u is tested first, so a
    // text holding both u and n keeps the hold.
    kbitmap_t H{};
    bmset(&H, khUser);
    if (strchr(V, 'u') != nullptr) {
      KJobSetAttr(J, kjaHold, (void **)&H, kdfOther, kAdd);
      bmset(&J->IFlags, kjifRMSpecifiedHold);
    } else if (strchr(V, 'n') != nullptr && bmisset(&J->IFlags, kjifRMSpecifiedHold)) {
      // Only a hold that came from the server is released here. A user hold set on the scheduler's
      // side does not carry the flag and survives the server's report of no hold.
      KJobSetAttr(J, kjaHold, (void **)&H, kdfOther, kUnset);
      bmunset(&J->IFlags, kjifRMSpecifiedHold);
    }
  } else if (strcmp(N, "Mail_Users") == 0) {
    if (J->NotifyAddress == nullptr || J->NotifyAddress[0] == '\0')
      __PJSetStr(J, kjaNotificationAddress, V);
  } else if (strcmp(N, "comp_time") == 0) {
    long T = KPBSNum(V);
    // As with the start time, the completion times are taken over only for a finished job in the
    // first pass, and each only if it is not known yet.
    if (T >= 1 && __PJIsDone(J->State) && KSched.Iteration == 0) {
      if (J->RMCompletionTime == 0)
        KJobSetAttr(J, kjaRMCompletionTime, (void **)&T, kdfLong, kSet);
      if (J->CompletionTime == 0)
        KJobSetAttr(J, kjaCompletionTime, (void **)&T, kdfLong, kSet);
    }
  }
  // This step follows the branches because the Resource_List branch has to set the ncpus flag
  // first. TA gets the plain number, which the adjustment uses later; the task and processor
  // counts change only for a job with a submitting manager.
  if (strcmp(N, "Resource_List") == 0 && strcmp(Res, "ncpus") == 0) {
    int NC = __PJInt(V);
    if (TA != nullptr)
      TA->NCPUs = NC;
    std::string Copy = V;
    if (J->SubmitRM != nullptr)
      __KPBSProcessNCPUs(J, J->Req[0], J->SubmitRM, Copy.data(), &NC);
  }
  // The adjustment needs the complete set of attributes, so a caller applying several should ask
  // for it with the last one only.
  if (AdjustJob == TRUE)
    KPBSJobAdjustResources(J, TA, (J->SubmitRM != nullptr) ? J->SubmitRM : R);
  return SUCCESS;
}

// -- requirement information

// A generic resource's index (added when missing unless Verify); 0 when out of range, with
// the alert naming What.
static int __KPBSGResIndex(const char *Name, bool Verify, const char *What)
{
  const int G = KUMAGetIndex(keGRes, Name, Verify ? kVerify : kAdd);
  if (G <= 0 || G > 511) {
    KLOG(3, fPBS, klALERT, "cannot add support for %s; %s Index out of range: '%d'\n", What, What,
         G);
    return 0;
  }
  return G;
}

// Applies one "name.index" requirement attribute: "task_count.0" with the value "4" gives the
// first requirement 4 tasks. Anything without a name, a dot and a digit behind it is refused, and
// a requirement that does not exist yet is created.
int KPBSJobProcessReqInformation(kjob_t *J, attrl *AP)
{
  if (KJobPtrIsValid(J) != TRUE || AP == nullptr || AP->name == nullptr ||
      strcmp(AP->name, "req_information") != 0 || AP->resource == nullptr)
    return FAILURE;
  const std::string Res = AP->resource;
  const size_t Dot = Res.find('.');
  if (Dot == std::string::npos || Dot == 0 || Dot + 1 >= Res.size() ||
      !isdigit(static_cast<unsigned char>(Res[Dot + 1])))
    return FAILURE;
  const std::string Name = Res.substr(0, Dot);
  long Index = strtol(Res.c_str() + Dot + 1, nullptr, 10);
  if (Index < 0 || Index >= KMAX_REQ_PER_JOB)
    return FAILURE;
  // A requirement that holds only global resources takes no tasks or processors. Attributes other
  // than gres move on to the next slot, so "lprocs.0" then applies to slot 1. The move can pass
  // the last slot, hence the second range check.
  if (J->Req[Index] != nullptr && KReqIsGlobalOnly(J->Req[Index]) == TRUE &&
      Name.rfind("gres", 0) != 0)
    Index++;
  if (Index >= KMAX_REQ_PER_JOB)
    return FAILURE;
  kreq_t *RQ = J->Req[Index];
  if (RQ == nullptr) {
    // An index that would leave an empty slot before it is refused: loops stop at the first.
    if (Index > 0 && J->Req[Index - 1] == nullptr)
      return FAILURE;
    if (KReqCreate(J, &RQ) == FAILURE || RQ == nullptr)
      return FAILURE;
    RQ->Index = static_cast<int>(Index);
    KRMReqPreLoad(RQ, J->SubmitRM);
  }
  const char *V = (AP->value != nullptr) ? AP->value : "";
  const int Count = (V[0] == '\0') ? 1 : __PJInt(V);
  // Names are matched by their beginning, so the order of the tests counts. "thread" is compared
  // in full because "thread_usage_policy" begins with it and has a branch of its own further down.
  auto Is = [&](const char *K) { return strncmp(Name.c_str(), K, strlen(K)) == 0; };
  if (Is("task_count")) {
    RQ->TaskCount = __PJInt(V);
    // The task request list ends with a 0. The single count is entered in the first two places,
    // and the third closes the list.
    RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = RQ->TaskCount;
    RQ->TaskRequestList[2] = 0;
  } else if (Is("lprocs")) {
    // The word "all" is stored as -1, so code that sums or divides processors must expect a
    // negative count here.
    RQ->DRes.Procs = (strcasecmp(V, "all") == 0) ? -1 : __PJInt(V);
  } else if (Is("gpus") || Is("mics")) {
    const char *G = Is("gpus") ? "GPUS" : "MICS";
    const int GI = __KPBSGResIndex(G, false, G);
    if (GI == 0)
      return FAILURE;
    // As with the gpus and mics resources of Resource_List, a count that is already set is kept.
    if (KSNLGetIndexCount(&RQ->DRes.GenericRes, GI) == 0)
      KSNLSetCount(&RQ->DRes.GenericRes, GI, __PJInt(V));
  } else if (Is("swap")) {
    RQ->DRes.Swap = __PJMB(V);
  } else if (Is("disk")) {
    RQ->DRes.Disk = __PJMB(V);
  } else if (Is("maxtpn")) {
    RQ->TasksPerNode = __PJInt(V);
    bmset(&J->IFlags, kjifMaxTPN);
  } else if (Is("socket") || Is("numanode") || Is("core") || Name == "thread") {
    const int GI = __KPBSGResIndex(Name.c_str(), false, "gres");
    if (GI == 0)
      return FAILURE;
    KSNLSetCount(&RQ->DRes.GenericRes, GI, Count);
  } else if (Is("node")) {
    // The node value is per task: 2 nodes with 3 tasks make 6. Task_count must therefore come
    // first, or the product would be 0.
    if (RQ->TaskCount == 0) {
      KLOG(3, fPBS, klALERT, "req task count must be set before setting the req node count\n");
      return FAILURE;
    }
    RQ->NodeCount = Count * RQ->TaskCount;
    RQ->NAccessPolicy = knacSingleJob;
  } else if (Is("gres")) {
    std::string Copy = V;
    char *Save = nullptr;
    for (char *Item = strtok_r(Copy.data(), ":", &Save); Item != nullptr;
         Item = strtok_r(nullptr, ":", &Save)) {
      // An item is "name=count", the items are separated by colons, and a missing count means 1:
      // "a=2:b" asks for 2 of a and 1 of b. The count is read before the equals sign is
      // overwritten to end the name.
      char *Eq = strchr(Item, '=');
      const int C = (Eq != nullptr) ? __PJInt(Eq + 1) : 1;
      if (Eq != nullptr)
        *Eq = '\0';
      const int GI = __KPBSGResIndex(Item, true, "gres");
      if (GI == 0)
        return FAILURE;
      // A resource offered by the shared partition is not tied to a node. It goes to a requirement
      // of its own, while the others are stored on the node requirement itself.
      const bool Floating = KSched.SharedPtIndex >= 0 && KSched.SharedPtIndex <= KMAX_PAR &&
                            KSNLGetIndexCount(&KPar[KSched.SharedPtIndex].CRes.GenericRes, GI) >= 1;
      if (!Floating) {
        kreq_t *Dst = RQ;
        // Node resources cannot sit on a global-only requirement, so they go to the one behind it,
        // if there is one.
        if (KReqIsGlobalOnly(RQ) == TRUE)
          Dst = (RQ->Index + 1 < KMAX_REQ_PER_JOB) ? J->Req.Get(RQ->Index + 1) : nullptr;
        // A node resource for a requirement that does not exist is skipped.
        if (Dst != nullptr)
          KSNLSetCount(&Dst->DRes.GenericRes, GI, C);
        continue;
      }
      kreq_t *GRQ = nullptr;
      KJobAddRequiredGRes(J, Item, C, kxaGRes, FALSE, FALSE, &GRQ);
      // The separate requirement takes over the task count, so the resource count stays per task
      // of the requirement that asked for it.
      if (GRQ != nullptr) {
        GRQ->TaskCount = RQ->TaskCount;
        GRQ->TaskRequestList[0] = GRQ->TaskRequestList[1] = RQ->TaskCount;
      }
    }
  } else if (Is("feature")) {
    KReqSetAttr(J, RQ, krqaReqNodeFeature, (void **)V, kdfString, kSet);
  } else if (Is("thread_usage_policy")) {
    if (strncasecmp(V, "usecores", 8) == 0)
      bmset(&RQ->Flags, krqfUseCores);
  } else if (Is("opsys")) {
    // The system name is only looked up here, not registered; a result below 0 becomes 0.
    RQ->Opsys = std::max(KUMAGetIndex(keOpsys, V, kVerify), 0);
  } else if (Is("reqattr")) {
    KReqAttrFromString(&RQ->ReqAttr, V, kSet, nullptr);
  } else if (Is("memory")) {
    RQ->DRes.Mem = __PJMB(V);
  }
  // These two marks steer later steps: a host request then restricts the tasks instead of
  // rebuilding them, and the adjustment leaves processors per task alone on multi-node
  // requirements.
  bmset(&J->IFlags, kjifTasksSpecified);
  J->NewTaskDefinition = 1;
  return SUCCESS;
}

// -- resource adjustment

int KPBSJobAdjustResources(kjob_t *J, ktrma_t *TA, krm_t *R)
{
  // Turns the collected attributes into final per-task requirements and job totals. The order is
  // fixed: early extension settings, ncpus against nodes, the requirements one by one, and last
  // the whole extension string.
  if (J == nullptr || J->Req[0] == nullptr || R == nullptr)
    return FAILURE;
  kreq_t *RQ = J->Req[0];
  if (J->RMXString != nullptr && J->RMXString[0] != '\0') {
    // the node-match policy, partition and processor request count before the match policy
    kbitmap_t Early{};
    bmset(&Early, kxaNMatchPolicy);
    bmset(&Early, kxaPMask);
    bmset(&Early, kxaProcs);
    KJobProcessExtensionString(J, J->RMXString, kxaNONE, &Early, nullptr);
  }
  KJobGetNodeMatchPolicy(J, &J->NodeMatchBM);
  const bool ProcCentric = KJobReqIsProcCentric(J, nullptr) == TRUE;
  // The user's default group fills in for a missing group and for the placeholder "[DEFAULT]"; a
  // group that was really asked for stays.
  if (J->Credential.U != nullptr && J->Credential.U->F.GDef != nullptr &&
      (J->Credential.G == nullptr || strcmp(J->Credential.G->Name, "[DEFAULT]") == 0))
    J->Credential.G = J->Credential.U->F.GDef;
  if (TA != nullptr) {
    if (ProcCentric && R->PBS.PBS5IsEnabled == TRUE) {
      const bool PPN = bmisset(&J->IFlags, kjifPBSPPNSpecified);
      const bool CPP = bmisset(&J->IFlags, kjifPBSCPPSpecified);
      // Versions are compared in the form built by __KPBSSetVersion, major x 100 + minor x 10 +
      // patch: 5.2.0 is 520 and 6.0.0 is 600.
      if (J->SubmitRM != nullptr && J->SubmitRM->Version > 520) {
        if (TA->NCPUs > 1) {
          if (PPN || CPP)
            TA->NCPUs = 1;
          if (PPN && !CPP)
            RQ->DRes.Procs = 1;
        }
      } else if (TA->NodesRequested > 1) {
        TA->NCPUs = 1;
        RQ->DRes.Procs = 1;
        if (RQ->NodeCount == 1)
          RQ->NodeCount = 0;
      } else if (RQ->TaskCount > 1) {
        TA->NCPUs = 1;
        RQ->DRes.Procs = 1;
      }
    }
    if (ProcCentric) {
      // A per-node limit above the number of tasks restricts nothing and is dropped. This also
      // keeps it from triggering the next step.
      if (RQ->TasksPerNode > RQ->TaskCount)
        RQ->TasksPerNode = 0;
      // ncpus together with several nodes, or with several tasks per node, is read as a number of
      // tasks. ncpus=8 becomes 8 tasks with one processor each and 8 tasks per node.
      if (TA->NCPUs > 1 && (TA->NodesRequested > 1 || RQ->TasksPerNode > 1)) {
        RQ->DRes.Procs = 1;
        RQ->TasksPerNode = TA->NCPUs;
        RQ->TaskCount = TA->NCPUs;
        J->Request.TC = TA->NCPUs;
      }
    }
    // a job bound to one named master host runs all its tasks there
    if (TA->MasterHost[0] != '\0' && RQ->TaskCount > 0 && KNLCount(&J->ReqHList) == 1)
      KNLSetTCAtIndex(&J->ReqHList, 0, RQ->TaskCount);
  }
  // A job with a single requirement and no task count of its own takes the totals from the
  // request. This must happen before the next statement clears them.
  if (RQ->TaskCount == 0 && J->Req[1] == nullptr) {
    RQ->TaskCount = J->Request.TC;
    RQ->NodeCount = J->Request.NC;
  }
  // The totals are rebuilt from the requirements in the loop below, so running the adjustment
  // again does not add them up twice. The allocated ones stay 0 for a job that is not active.
  J->Alloc.TC = J->Alloc.NC = J->Request.TC = J->Request.NC = 0;
  const bool Exact = bmisset(&J->NodeMatchBM, knmpExactNodeMatch);
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *Q = J->Req[I];
    // The requirement bound to the job's host list gets its layout from that list, so a per-node
    // limit would only conflict with it.
    if (KNLHasNodes(&J->ReqHList) && J->HLIndex == Q->Index) {
      Q->TasksPerNode = 0;
    } else if (bmisset(&J->NodeMatchBM, knmpExactProcMatch) && Q->TasksPerNode > 0) {
      // Under the exact processor policy a node must have exactly as many processors as tasks per
      // node, not just at least that many.
      Q->ReqNR[krProc] = Q->TasksPerNode;
      Q->ReqNRC[krProc] = kcmpEQ;
    }
    // The count is a divisor further down, so a requirement without tasks is treated as having
    // one.
    if (Q->TaskCount <= 0)
      Q->TaskCount = 1;
    // A job limit is shared among the tasks, and a larger per-task request stays: 8192 MB over 4
    // tasks gives 2048 MB each, but a pmem of 3000 MB is kept. Requirements without processors get
    // no share.
    if (TA != nullptr && Q->DRes.Procs != 0) {
      if (TA->JobMemLimit > 0)
        Q->DRes.Mem = std::max(Q->DRes.Mem, TA->JobMemLimit / Q->TaskCount);
      if (TA->JobSwapLimit > 0)
        Q->DRes.Swap = std::max(Q->DRes.Swap, TA->JobSwapLimit / Q->TaskCount);
      // The file limit is divided among the tasks only where file requests are configured as
      // job-wide. Otherwise each task gets the full value, which replaces an earlier disk request.
      if (TA->JobDiskLimit > 0)
        Q->DRes.Disk = KSched.FileRequestIsJobCentric
                           ? std::max(Q->DRes.Disk, TA->JobDiskLimit / Q->TaskCount)
                           : TA->JobDiskLimit;
    }
    if (I > 0) {
      // older servers describe only the first requirement's per-task resources
      if (Q->DRes.Procs != 0 && R->Version < 600) {
        KCResCopy(&Q->DRes, &RQ->DRes);
        if (Q->URes != nullptr && RQ->URes != nullptr)
          KCResCopy(Q->URes, RQ->URes);
        Q->Arch = RQ->Arch;
        memcpy(Q->ReqNR, RQ->ReqNR, sizeof(Q->ReqNR));
        memcpy(Q->ReqNRC, RQ->ReqNRC, sizeof(Q->ReqNRC));
      }
      // The wall time used is reported once for the job and stored on the first requirement only,
      // so the others take it from there.
      Q->RMWTime = RQ->RMWTime;
    }
    // With exact node matching the node count follows from the tasks: 8 tasks at 4 per node make 2
    // nodes. A per-node count of 0 is taken as 1 to avoid a division by zero.
    if (Exact && !bmisset(&J->Flags, kjfProcsSpecified) &&
        !(KNLHasNodes(&J->ReqHList) && J->HLIndex == Q->Index))
      Q->NodeCount = Q->TaskCount / std::max(Q->TasksPerNode, 1);
    J->Request.NC += Q->NodeCount;
    J->Request.TC += Q->TaskCount;
    if (__PJIsActive(J->State)) {
      J->Alloc.NC += Q->NodeCount;
      J->Alloc.TC += Q->TaskCount;
    }
    Q->RMIndex = R->Index;
    Q->TaskRequestList[0] = Q->TaskCount;
    // A request list that is already filled in is kept, and only its first place follows the
    // current task count.
    if (Q->TaskRequestList[1] == 0) {
      Q->TaskRequestList[1] = Q->TaskCount;
      Q->TaskRequestList[2] = 0;
    }
    if (Exact && !bmisset(&J->Flags, kjfProcsSpecified) && Q->TaskCount >= 2 &&
        Q->TasksPerNode >= 2 && Q->NodeCount < 2)
      Q->NodeCount = std::max(Q->TaskCount / Q->TasksPerNode, 1);
    // Across several nodes the processors are counted by tasks, so each task gets one.
    // Node-centric managers, jobs with GPU or MIC requests and the newer task definition keep
    // their own number.
    if (Q->NodeCount >= 2 && Q->DRes.Procs >= 2 && R->SubmitPolicy != krmspNodeCentric &&
        !bmisset(&J->IFlags, kjifPBSGPUSSpecified) && !bmisset(&J->IFlags, kjifPBSMICSSpecified) &&
        J->NewTaskDefinition != 1)
      Q->DRes.Procs = 1;
    if (Q->URes != nullptr && Q->LURes != nullptr &&
        (__PJIsActive(J->State) || J->State == kjsRemoved || J->State == kjsCompleted)) {
      if (Q->TaskCount > 0) {
        // This is CPU seconds x 100 per task, not yet divided by time. 7200 CPU seconds over 2
        // tasks give 360000, and division by 3600 seconds of wall time further down gives 100, one
        // busy processor. The cap keeps the cast to int in range.
        if (TA != nullptr && TA->UtlJobCPUTime > 0 && Q->RMWTime != 0)
          Q->LURes->Procs = static_cast<int>(
            std::min(TA->UtlJobCPUTime * 100.0 / Q->TaskCount, static_cast<double>(INT_MAX)));
        else
          Q->LURes->Procs = 100;
        if (Q->URes->Mem > 0)
          Q->URes->Mem /= Q->TaskCount;
        if (Q->URes->Swap > 0)
          Q->URes->Swap /= Q->TaskCount;
      }
      // The wall time is the divisor, so a job that has not run for a second yet is left out. The
      // calculated load only raises the stored figure.
      if (Q->URes->Procs <= 4 && Q->LURes->Procs > 0.1 && Q->RMWTime != 0)
        Q->URes->Procs = std::max(Q->URes->Procs,
                                  static_cast<int>(Q->LURes->Procs / static_cast<long>(Q->RMWTime)));
    }
    // When the usage of suspended jobs is tracked, swap is raised to at least the memory request:
    // 512 MB of swap with 2048 MB of memory becomes 2048 MB.
    if (KSched.TrackSuspendedJobUsage)
      Q->DRes.Swap = std::max(Q->DRes.Swap, Q->DRes.Mem);
  }
  if (J->RMXString != nullptr && J->RMXString[0] != '\0') {
    char EMsg[KMAX_LINE] = "";
    // The whole string is applied last, so its settings work on finished requirements and totals.
    // A string that cannot be processed cancels the job, with the parser's text as the reason when
    // there is one.
    if (KJobProcessExtensionString(J, J->RMXString, 0, nullptr, EMsg) == FAILURE) {
      KLOG(3, fPBS, klALERT, "cannot process extension line '%s' for job %s (cancelling job)\n",
           J->RMXString, J->Name);
      char M[KMAX_LINE * 2];
      if (EMsg[0] != '\0')
        snprintf(M, sizeof(M), "%s: %s\n", KSched.MsgErrHeader, EMsg);
      else
        snprintf(M, sizeof(M), "%s:  cannot process extension line\n", KSched.MsgErrHeader);
      KJobCancel(J, M, FALSE, nullptr, nullptr);
      return FAILURE;
    }
  }
  return SUCCESS;
}
