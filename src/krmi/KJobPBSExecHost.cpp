// The exec_host reader of the PBS-family driver: where the server placed a running job, as
// a task list of node indices, and the first requirement's task and processor counts.
#include "KPBSJob.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KJobReq.h"
#include "KLog.h"
#include "KNode.h"
#include "KOMap.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTimer.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"

// Turns an exec_host string into a list of node indices ended by -1, one index per task.
// KJobParsePBSExecHost is the entry point: it splits the string into host entries, finds the node
// of each, counts the slots after the slash and updates the job's first requirement. Accelerator,
// node-centric, MPP-style and similar jobs go to KPBSJobGetAcceleratorExecHList instead, which
// lists one task per entry and changes no counts. Both keep one place of the task list for the
// terminator.
#define KPBS_HOSTENTRY_MAX 63 // characters of a host entry that are read

// Runs of separators count as one, so "n1++n2" holds two entries and no empty one.
static const char *__PESep = "+ \t";

static void __PEFail(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
}

// The next host entry of *P (at most 63 characters) into Entry; false at the end.
static bool __PENextEntry(const char **P, std::string *Entry)
{
  *P += strspn(*P, __PESep);
  if (**P == '\0')
    return false;
  const size_t L = strcspn(*P, __PESep);
  // Only the stored text is limited; *P moves past the whole entry, so the cut-off part is not
  // taken for another host.
  Entry->assign(*P, std::min(L, static_cast<size_t>(KPBS_HOSTENTRY_MAX)));
  *P += L;
  return true;
}

// Counts the slots of a list such as "0-3,8", which gives 4 + 1 = 5. A null string or one that
// does not start with a digit counts as one slot, so a bare host name is one task. Returns -1 for
// a list it refuses, such as "5-2"; callers must check for that before using the result as a
// count.
int KCountIntegersInRangeString(const char *Range)
{
  if (Range == nullptr || !isdigit(static_cast<unsigned char>(Range[0])))
    return 1;
  long Count = 0;
  const char *P = Range;
  while (isdigit(static_cast<unsigned char>(*P))) {
    char *End = nullptr;
    errno = 0;
    const long First = strtol(P, &End, 10);
    if (errno == ERANGE)
      return -1;
    P = End;
    long Last = First;
    if (*P == '-' && isdigit(static_cast<unsigned char>(P[1]))) {
      Last = strtol(P + 1, &End, 10);
      if (errno == ERANGE)
        return -1;
      P = End;
    }
    // A descending range is refused, not counted negative.
    if (Last < First)
      return -1;
    Count += Last - First + 1;
    if (Count > INT_MAX)
      return -1;
    // Anything but a comma ends the list, and what was counted up to there stands.
    if (*P != ',')
      break;
    P++;
  }
  return (Count == 0) ? 1 : static_cast<int>(Count);
}

// True as soon as one requirement asks for more than one processor per task. Requirements are
// stored without gaps, so the first null ends the search.
kbool_t KJobIsMppStyleJob(const kjob_t *J)
{
  if (J == nullptr)
    return FALSE;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    if (J->Req[I]->DRes.Procs > 1)
      return TRUE;
  return FALSE;
}

// For a job that is neither starting nor running, or that has none of the three markers tested
// below, it returns SUCCESS and leaves TaskList as it was.
int KPBSJobGetAcceleratorExecHList(kjob_t *J, char *TaskString, int *TaskList)
{
  if (J == nullptr || TaskList == nullptr || TaskString == nullptr)
    return FAILURE;
  if (J->State != kjsStarting && J->State != kjsRunning)
    return SUCCESS;
  const bool NewTask = J->NewTaskDefinition == 1;
  if (!bmisset(&J->IFlags, kjifPBSGPUSSpecified) && !bmisset(&J->IFlags, kjifPBSMICSSpecified) &&
      !NewTask)
    return SUCCESS;
  TaskList[0] = -1;
  // A job with the new task definition gets an empty list here, not one read from exec_host.
  if (NewTask)
    return SUCCESS;
  const int Max = std::max(KSched.JobMaxTaskCount, 1) - 1;
  int TIndex = 0;
  const char *P = TaskString;
  std::string Entry;
  while (__PENextEntry(&P, &Entry)) {
    // Only the host name is needed, so everything from the first colon or slash is dropped: "n1/0"
    // becomes "n1".
    Entry.resize(strcspn(Entry.c_str(), ":"));
    Entry.resize(strcspn(Entry.c_str(), "/"));
    knode_t *N = nullptr;
    // Unknown hosts are passed over here, whereas KJobParsePBSExecHost fails on them.
    if (KNodeFind(Entry.c_str(), &N) == FAILURE || N == nullptr)
      continue;
    if (TIndex >= Max) {
      KLOG(3, fPBS, klALERT, "exec_host of job %s has more tasks than the task list holds\n",
           J->Name);
      TaskList[0] = -1;
      return FAILURE;
    }
    TaskList[TIndex++] = N->Index;
  }
  TaskList[TIndex] = -1;
  return SUCCESS;
}

// The node named Name (translated through RM's object map); null when unknown.
static knode_t *__PELocate(krm_t *RM, std::string Name)
{
  // Virtual machines are looked up first: an entry naming one is placed on the machine's host
  // node, and the machine's ARes.Procs is reset to 0 as a side effect.
  if (KSched.ManageTransparentVMs) {
    kvm_t *VM = nullptr;
    if (KVMDirFind(Name.c_str(), &VM) == SUCCESS && VM != nullptr) {
      // A machine on an unknown host counts as an unknown host.
      if (VM->N == nullptr)
        return nullptr;
      VM->ARes.Procs = 0;
      return VM->N;
    }
  }
  if (RM != nullptr && RM->OMap != nullptr) {
    char Mapped[KMAX_LINE] = "";
    // When the map gives no translation, the name is looked up as it came. Name is passed by value
    // so that it can be replaced here.
    if (KOMap(RM->OMap, kxoNode, Name.c_str(), TRUE, FALSE, Mapped) == SUCCESS)
      Name.assign(Mapped, strnlen(Mapped, KMAX_NAME - 1));
  }
  knode_t *N = nullptr;
  if (KNodeFind(Name.c_str(), &N) == FAILURE)
    return nullptr;
  return N;
}

// With "n1/0+n2/0+n1/1", a processor-centric job gets the list n1, n2, n1 and a TaskCount of 3.
// For other jobs the second n1 adds to the processors per task instead: the list is n1, n2,
// TaskCount is 2 and DRes.Procs goes from 1 to 2.
int KJobParsePBSExecHost(kjob_t *J, krm_t *RM, char *TaskString, int *TaskList, char *EMsg)
{
  KLOG(7, fPBS, klTRACE2, "%s(%s,%s,%s,EMsg)\n", __func__, (J != nullptr) ? J->Name : "NULL",
       (TaskString != nullptr) ? TaskString : "NULL", (TaskList != nullptr) ? "TaskList" : "NULL");
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (KAssert(J != nullptr, "invalid job when parsing pbs exec_host", __func__, __LINE__) ==
          FAILURE ||
      KAssert(J->Req[0] != nullptr, "invalid job req when parsing pbs exec_host", __func__,
              __LINE__) == FAILURE ||
      KAssert(TaskString != nullptr, "invalid task string when parsing pbs exec_host", __func__,
              __LINE__) == FAILURE ||
      KAssert(TaskList != nullptr, "invalid task list when parsing pbs exec_host", __func__,
              __LINE__) == FAILURE)
    return FAILURE;
  if (bmisset(&J->IFlags, kjifPBSGPUSSpecified) || bmisset(&J->IFlags, kjifPBSMICSSpecified) ||
      J->NewTaskDefinition == 1 || (RM != nullptr && RM->SubmitPolicy == krmspNodeCentric) ||
      KJobIsMppStyleJob(J) == TRUE || bmisset(&J->Flags, kjfAllProcs)) {
    KPBSJobGetAcceleratorExecHList(J, TaskString, TaskList);
    return SUCCESS;
  }
  kreq_t *RQ = J->Req[0];
  const bool ProcCentric = KJobReqIsProcCentric(J, TaskString) == TRUE;
  const int OldTC = RQ->TaskCount;
  // The counts are rebuilt from the string, so they start afresh; the old task count is kept for
  // the case where no entry is found.
  RQ->TaskCount = 0;
  if (!ProcCentric)
    RQ->DRes.Procs = 1;
  const int Max = std::max(KSched.JobMaxTaskCount, 1) - 1; // the terminator needs a slot
  int TIndex = 0, Entries = 0;
  TaskList[0] = -1;
  const char *P = TaskString;
  std::string Entry;
  while (__PENextEntry(&P, &Entry)) {
    const size_t Slash = Entry.find('/');
    const std::string Host = Entry.substr(0, Slash);
    const char *Slots = (Slash == std::string::npos) ? nullptr : Entry.c_str() + Slash + 1;
    knode_t *N = __PELocate(RM, Host);
    if (N == nullptr) {
      // Ends the list at its start, so a caller never takes the nodes placed so far for the
      // complete answer.
      TaskList[0] = -1;
      if (KSched.SideBySide) {
        bmset(&J->Flags, kjfNoResources);
        bmset(&J->SpecFlags, kjfNoResources);
        __PEFail(EMsg, "job was started by another scheduler on unknown nodes\n");
        return FAILURE;
      }
      KLOG(3, fPBS, klALERT, "cannot locate host '%s' for job hostlist\n", Host.c_str());
      __PEFail(EMsg, "cannot locate host for job hostlist\n");
      return FAILURE;
    }
    const int Count = KCountIntegersInRangeString(Slots);
    if (Count < 0) {
      TaskList[0] = -1;
      KLOG(3, fPBS, klALERT, "bad slot list in exec_host entry '%s' of job %s\n", Entry.c_str(),
           J->Name);
      __PEFail(EMsg, "bad slot list in job hostlist\n");
      return FAILURE;
    }
    Entries++;
    bool Seen = false;
    if (!ProcCentric)
      for (int I = 0; I < TIndex; I++)
        if (TaskList[I] == N->Index)
          Seen = true;
    if (Seen) {
      RQ->DRes.Procs += Count;
      continue;
    }
    if (TIndex + Count > Max) {
      TaskList[0] = -1;
      KLOG(3, fPBS, klALERT, "exec_host of job %s has more tasks than the task list holds\n",
           J->Name);
      __PEFail(EMsg, "job hostlist has more tasks than the task list holds\n");
      return FAILURE;
    }
    for (int I = 0; I < Count; I++)
      TaskList[TIndex++] = N->Index;
    RQ->TaskCount += Count;
  }
  TaskList[TIndex] = -1;
  KLOG(7, fPBS, klTRACE3, "%d host task(s) located for job\n", Entries);
  // A string without entries says nothing about the size of the job, so the earlier count is
  // restored.
  if (RQ->TaskCount == 0 && OldTC != 0)
    RQ->TaskCount = OldTC;
  int Sum = 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    J->Req[I]->TaskRequestList[0] = J->Req[I]->TaskCount;
    if (!bmisset(&J->IFlags, kjifTRLRequest))
      J->Req[I]->TaskRequestList[1] = J->Req[I]->TaskCount;
    Sum += J->Req[I]->TaskCount;
  }
  // The job's total is only ever raised here; a smaller sum leaves the requested count standing.
  J->Request.TC = std::max(J->Request.TC, Sum);
  return SUCCESS;
}
