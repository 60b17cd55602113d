// Wiki job actions: the STARTJOB request built from a job's allocation, and cancel, signal,
// modify, requeue, suspend and resume of a job the server holds.
#include "KWiki.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "KJobPar.h"
#include "KJobReject.h"
#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUThread.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Start, cancel, signal, modify and requeue address the job by this id. The manager's own id wins
// when it is set and not empty; otherwise the job's name stands in. J is read unchecked, so
// callers test it for null first.
static const char *__KWikiJobID(const kjob_t *J)
{
  return (J->DRMJID != nullptr && J->DRMJID[0] != '\0') ? J->DRMJID : J->Name;
}

// Sends Request for operation Op; the response is dropped. FAILURE when the exchange fails.
static int __KWikiSend(krm_t *R, KRMFuncEnum Op, const std::string &Request, char *Msg, int *Status)
{
  // Starts null so that the free below has a defined pointer to work on even when the exchange
  // sets no response. The free comes before the result is looked at, so a failed exchange does not
  // leak a response either.
  char *Response = nullptr;
  // The peer is picked by ActingMaster at the time of the call, so a change of acting server
  // redirects the next command without any work in the callers.
  const int RC = KWikiDoCommand(R, Op, &R->P[R->ActingMaster], FALSE, R->AuthType, Request.c_str(),
                                &Response, nullptr, FALSE, Msg, Status);
  KUFree(&Response);
  return RC;
}

// Builds the opening that the Wiki requests share: the command, a blank, then the argument keyword
// with the job id directly after it. Callers append further " KEY=value" words, each with its own
// leading blank. Cmd indexes the command table directly and must be a valid command.
static std::string __KWikiHead(KWCmdEnum Cmd, const char *ID)
{
  return std::string(KCKeyword[kckCommand]) + KWMCommandList[Cmd] + " " + KCKeyword[kckArgs] + ID;
}

// -- start

// The range writer brackets the number of a run of one node ("node[1]*4"); a Wiki server
// reads a single node only by its name ("node1*4"). Ranges and lists in brackets stay.
static std::string __KWikiPlainSingles(const std::string &List)
{
  // Walks the list element by element and copies each to Out, rewriting just those whose brackets
  // hold a lone number. "node[1]*4:node[3-5]*2" becomes "node1*4:node[3-5]*2".
  std::string Out;
  size_t Pos = 0;
  // The test is "<=" so that an empty element after a trailing ":" is still visited and the
  // separator survives. The last element sets Pos to size + 1, which ends the loop.
  while (Pos <= List.size()) {
    size_t End = List.find(':', Pos);
    // A ":" inside brackets does not end an element.
    const size_t Open = List.find('[', Pos);
    // npos is the largest size_t, so this also holds for the last element, where no ":" was found.
    // A "[" beyond End belongs to a later element and is left for its own turn.
    if (Open != std::string::npos && Open < End) {
      const size_t Close = List.find(']', Open);
      // Without a closing bracket the rest of the text is taken as one element.
      End = (Close == std::string::npos) ? std::string::npos : List.find(':', Close);
    }
    if (End == std::string::npos)
      End = List.size();
    std::string El = List.substr(Pos, End - Pos);
    const size_t L = El.find('['), R = El.find(']');
    // The first non-digit after "[" must be the "]" itself. In "node[1]" L is 4 and R is 6, and
    // the search lands on 6; in "node[1-3]" it lands on the "-", so the range stays. R > L + 1
    // keeps empty brackets out.
    if (L != std::string::npos && R != std::string::npos && R > L + 1 &&
        El.find_first_not_of("0123456789", L + 1) == R)
      El = El.substr(0, L) + El.substr(L + 1, R - L - 1) + El.substr(R + 1);
    // Pos > 0 covers an empty first element: Out is still empty then, but the ":" that followed it
    // has to be kept.
    if (!Out.empty() || Pos > 0)
      Out += ':';
    Out += El;
    Pos = End + 1;
  }
  return Out;
}

// Builds the task list in one of two forms, sends the start request and turns a refusal into an
// effect on the job or the manager, depending on the returned status. SUCCESS means that the
// server took the request.
int KWikiJobStart(kjob_t *J, krm_t *R, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (J == nullptr || R == nullptr || J->TaskMap == nullptr) {
    KUStrCpy(EMsg, "start request is corrupt", KMAX_LINE);
    return FAILURE;
  }

  // One list over the job's requirements. Topping off below raises the counts in this local list,
  // which then feeds the range writer.
  knl_t Merged;
  for (int I = 0; I < KMAX_NL_PER_JOB && J->Req[I] != nullptr; I++) {
    if (KReqIsGlobalOnly(J->Req[I]) == TRUE)
      continue;
    KNLMerge2(&Merged, &J->Req[I]->NodeList, true);
  }

  std::string TaskList;
  std::string FSID;
  int Listed = 0;
  // The flag selects what the server is sent: ranges with task counts written from Merged, or one
  // node name per task taken from TaskMap. An FSID is gathered in the second form alone.
  if (bmisset(&R->Wiki.Flags, kslfCompressOutput)) {
    KLOG(7, fWIKI, klTRACE3, "job %s uses compressed tasklists\n", J->Name);
    const int Count = KNLCount(&Merged);
    if (J->TotalTaskCount != 0 && Count > 0) {
      // Current is the number of tasks already placed, Configured the number of processors the
      // nodes have in total, which bounds what topping off can reach. A null node adds nothing to
      // Configured.
      int Current = 0, Configured = 0;
      for (int I = 0; I < Count; I++) {
        knode_t *N = KNLReturnNodeAtIndex(&Merged, I);
        Current += KNLGetTCAtIndex(&Merged, I);
        Configured += (N != nullptr) ? N->CRes.Procs : 0;
      }
      KLOG(7, fWIKI, klTRACE3, "job %s has %d nodes, ttc %d, current task count %d, configured task count %d\n",
           J->Name, Count, J->TotalTaskCount, Current, Configured);
      // The nodes cannot hold the total, so the counts go out as allocated instead of being raised
      // part of the way.
      if (Configured < J->TotalTaskCount) {
        KLOG(5, fWIKI, klTRACE2, "job %s ttc (%d) exceeds total processors in nodelist (%d)\n",
             J->Name, J->TotalTaskCount, Configured);
      } else {
        // Fills nodes in list order, each up to its configured processors, until the total is
        // reached. With two nodes of 8 processors holding 2 tasks each and a total of 12, the
        // first goes from 2 to 8 (Current 10) and the second from 2 to 4 (Current 12).
        for (int I = 0; I < Count && Current < J->TotalTaskCount; I++) {
          knode_t *N = KNLReturnNodeAtIndex(&Merged, I);
          if (N == nullptr)
            continue;
          while (Current < J->TotalTaskCount && KNLGetTCAtIndex(&Merged, I) < N->CRes.Procs) {
            KNLAddTCAtIndex(&Merged, I, 1);
            Current++;
          }
        }
        KLOG(7, fWIKI, klTRACE3, "job %s ttc %d, current task count %d after topping off nodes\n",
             J->Name, J->TotalTaskCount, Current);
      }
    }
    KUNLToRangeString(&Merged, nullptr, -1, true, true, TaskList);
    TaskList = __KWikiPlainSingles(TaskList);
  } else {
    KLOG(7, fWIKI, klTRACE3, "job %s uses non-compressed tasklists\n", J->Name);
    // TaskMap holds one node index per task and ends at -1; JobMaxTaskCount bounds the walk as
    // well. A node with three tasks is therefore named three times, which is how this form conveys
    // the task count.
    for (int I = 0; I < KSched.JobMaxTaskCount && J->TaskMap[I] != -1; I++) {
      knode_t *N = KNodeTableGet(J->TaskMap[I]);
      // Nodes that belong to another manager are left out, so a job that spans managers sends R
      // its own part.
      if (N == nullptr || N->RM != R)
        continue;
      if (!TaskList.empty())
        TaskList += ':';
      TaskList += N->Name;
      Listed++;
      // BestFS is checked against both ends of the Name array before it is used as an index. When
      // several nodes have a file system name, the last one listed wins.
      if (N->FSys != nullptr && N->FSys->BestFS >= 0 && N->FSys->BestFS < KMAX_FSYS &&
          N->FSys->Name[N->FSys->BestFS] != nullptr)
        FSID = N->FSys->Name[N->FSys->BestFS];
    }
    // None of the tasks lies on a node of R, so there is nothing to ask for and the start fails
    // before an exchange.
    if (Listed == 0) {
      KLOGEVENT(KWM_NO_TASKS_FOUND_ON_JOB, J->Name);
      return FAILURE;
    }
  }

  std::string Request = __KWikiHead(kwcmdStartJob, __KWikiJobID(J)) + " TASKLIST=" + TaskList;
  if (!FSID.empty())
    Request += " FSID=" + FSID;

  char Msg[KMAX_LINE] = "";
  int Status = 0;
  if (__KWikiSend(R, krmJobStart, Request, Msg, &Status) == SUCCESS) {
    KLOGEVENT(KWM_JOB_STARTED_RM, J->Name, KRMType[R->Type], Listed);
    return SUCCESS;
  }
  KLOG(1, fWIKI, klALERT, "cannot start job '%s' on %s RM on %d procs (command failure - (%d) '%s')\n",
       J->Name, KRMType[R->Type], Listed, Status, (Msg[0] != '\0') ? Msg : "N/A");
  // Folds the sign so that, for example, -913 and 913 take the same case.
  if (Status < 0)
    Status = -Status;
  // The status decides who bears the failure: the manager for this iteration, the job through a
  // hold or rejection, or neither, when just the message is kept.
  switch (Status) {
  case 0:
  case 100:
    if (SC != nullptr)
      *SC = kscRemoteFailure;
    // From here until the iteration number moves on, __KWikiRefuse turns down cancel, modify and
    // requeue on this manager.
    R->FailIteration = KSched.Iteration;
    break;
  case 200:
  case 300:
  case 730:
    // For these statuses the server's text goes to the caller and onto the job, but the job gets
    // no hold and the manager stays usable in this iteration.
    KUStrCpy(EMsg, Msg, KMAX_LINE);
    KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtNONE, 0, 0, nullptr);
    break;
  case 913:
    // With no retry time configured the job is rejected at once; otherwise it stays as it is and
    // just collects the message.
    if (KPar[0].JobRetryTime == 0)
      KJobReject(&J, khBatch, 300, khrRMReject,
                 "job cannot be started, RM resources temporarily unavailable");
    // KJobReject takes the address of J and can clear it, so J has to be tested again before its
    // message buffer is touched.
    if (J != nullptr)
      KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtNONE, 0, 0, nullptr);
    break;
  default:
    // A status not listed above counts against both sides: the iteration is marked as failed for
    // the manager and the job is deferred.
    R->FailIteration = KSched.Iteration;
    KUStrCpy(EMsg, Msg, KMAX_LINE);
    KJobSetHold(J, khDefer, 300, khrRMReject, "job cannot start due to RM policy violation");
    KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtNONE, 0, 0, nullptr);
    break;
  }
  return FAILURE;
}

// -- control

// The refusal of cancel, modify and requeue for a failed iteration or monitor mode. Monitor
// mode refuses at once: nothing is to be gained by pausing the calling thread.
static bool __KWikiRefuse(const krm_t *R, const kjob_t *J, const char *Verb)
{
  if (KSched.Mode == ksmMonitor) {
    KLOG(5, fWIKI, klTRACE2, "cannot %s job '%s' (monitor mode)\n", Verb, J->Name);
    return true;
  }
  // The mark expires by itself. A failure in iteration 41 stores 41, and in iteration 42 the
  // comparison is false again, so no reset is needed.
  if (R->FailIteration == KSched.Iteration) {
    KLOG(5, fWIKI, klTRACE2, "cannot %s job '%s' (fail iteration)\n", Verb, J->Name);
    return true;
  }
  return false;
}

int KWikiJobCancel(kjob_t *J, krm_t *R, const char *Message, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  // __KWikiRefuse reads both R and J, so the null tests must stay in front of it. A refusal
  // returns FAILURE with EMsg left empty.
  if (J == nullptr || R == nullptr || __KWikiRefuse(R, J, "cancel"))
    return FAILURE;
  // The search is case-sensitive and matches anywhere in the text: "exceeded wallclock limit"
  // gives WALLCLOCK, while another text or a null Message gives ADMIN.
  const char *Type = (Message != nullptr && strstr(Message, "wallclock") != nullptr) ? "WALLCLOCK" : "ADMIN";
  const std::string Request = __KWikiHead(kwcmdCancelJob, __KWikiJobID(J)) + " TYPE=" + Type;
  char Msg[KMAX_LINE] = "";
  int Status = 0;
  if (__KWikiSend(R, krmJobCancel, Request, Msg, &Status) == SUCCESS) {
    KLOGEVENT(KWM_JOB_CANCELED_RM, J->Name, KRMType[R->Type]);
    return SUCCESS;
  }
  KLOG(1, fWIKI, klALERT, "cannot cancel job '%s' through %s RM\n", J->Name, KRMType[R->Type]);
  KUStrCpy(EMsg, (Msg[0] != '\0') ? Msg : "rm failure", KMAX_LINE);
  // One failed cancel makes further cancels, modifies and requeues on this manager give up early
  // for the rest of the iteration.
  R->FailIteration = KSched.Iteration;
  return FAILURE;
}

// Takes the signal as a number or as a name in Action and sends it as a number. Unlike cancel it
// does not consult __KWikiRefuse, so a signal is tried even after a failure in the same iteration.
int KWikiJobSignal(kjob_t *J, krm_t *R, int Sig, const char *Action, char *EMsg, int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = 0;
  if (J == nullptr || R == nullptr)
    return FAILURE;
  // A negative Sig stands for "no number given", so a name is then required.
  if (Sig < 0 && (Action == nullptr || Action[0] == '\0'))
    return FAILURE;
  char SigText[KMAX_LINE] = "";
  // Both input forms are first brought to one signal text, which is then read back as a number.
  // The server so gets the same VALUE for a signal whichever way the caller gave it.
  if (KUBuildSignalString(Sig, Action, SigText) == FAILURE)
    return FAILURE;
  int Number = 0;
  KUSignalFromString(SigText, &Number);
  const std::string Request =
    __KWikiHead(kwcmdSignalJob, __KWikiJobID(J)) + " ACTION=SIGNAL VALUE=" + std::to_string(Number);
  char Msg[KMAX_LINE] = "";
  int Status = 0;
  if (__KWikiSend(R, krmXJobSignal, Request, Msg, &Status) == SUCCESS) {
    KLOGEVENT(KWM_JOB_ACTION_SUCCESSFUL, J->Name, "signaled");
    return SUCCESS;
  }
  KLOG(1, fWIKI, klALERT, "cannot signal job '%s' through %s RM\n", J->Name, KRMType[R->Type]);
  KUStrCpy(EMsg, (Msg[0] != '\0') ? Msg : "rm failure", KMAX_LINE);
  R->FailIteration = KSched.Iteration;
  return FAILURE;
}

namespace {
// Maps the start of an attribute name to the key that carries it in a modify request.
struct __kwikimodattr_t {
  const char *Name;
  const char *Key; // null: accepted, nothing sent
};
} // namespace

// Searched from the top by prefix, so order matters: "Account_Name" already matches the "account"
// row. A new name that extends an earlier one must share its key or stand before it.
static const __kwikimodattr_t __KJModAttr[] = {
  {"account", "BANK"},         {"Account_Name", "BANK"}, {"depend", "DEPEND"},
  {"comment", nullptr},        {"jobname", "JOBNAME"},   {"minstarttime", "MINSTARTTIME"},
  {"partition", nullptr},      {"queue", "PARTITION"},   {"userprio", nullptr},
  {"walltime", "TIMELIMIT"},   {"nodes", "NUMNODES"},
};

// Translates one attribute into a single "KEY=value" word and sends it. Bad arguments, unknown
// attributes and values with blanks fail before the exchange and do not mark the iteration as
// failed.
int KWikiJobModify(kjob_t *J, krm_t *R, const char *Name, const char *Resource,
                   const char *Value, KObjectSetModeEnum Op, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (J == nullptr || R == nullptr) {
    KUStrCpy(EMsg, "invalid job specified", KMAX_LINE);
    return FAILURE;
  }
  if (Name == nullptr || Name[0] == '\0') {
    KUStrCpy(EMsg, "invalid attribute specified", KMAX_LINE);
    return FAILURE;
  }
  if (__KWikiRefuse(R, J, "modify"))
    return FAILURE;
  KLOG(5, fWIKI, klTRACE2, "modifying attribute '%s' of job '%s' (mode %d)\n", Name, J->Name,
       static_cast<int>(Op));
  const char *Attr = Name;
  // A resource list names the real attribute in Resource: "Resource_List" with "walltime" is
  // handled like plain "walltime".
  if (strcasecmp(Name, "Resource_List") == 0 && Resource != nullptr)
    Attr = Resource;
  const char *V = (Value != nullptr) ? Value : "";

  std::string Pair;
  bool Matched = false;
  for (const __kwikimodattr_t &M : __KJModAttr) {
    // Compares over the length of the table's name, so Attr need just begin with it, in any case.
    if (strncasecmp(Attr, M.Name, strlen(M.Name)) != 0)
      continue;
    Matched = true;
    if (M.Key == nullptr)
      return SUCCESS;
    if (strcmp(M.Key, "TIMELIMIT") == 0) {
      // Seconds become whole minutes, rounded down but at least 1: 3600 gives 60, 90 gives 1, and
      // 30 gives 0, which is raised to 1.
      long Minutes = strtol(V, nullptr, 10) / 60;
      if (Minutes < 1)
        Minutes = 1;
      Pair = std::string(M.Key) + "=" + std::to_string(Minutes);
    } else {
      Pair = std::string(M.Key) + "=" + V;
    }
    break;
  }
  if (!Matched) {
    if (strcasecmp(Attr, "feature") != 0) {
      KLOG(5, fWIKI, klTRACE1, "cannot modify attribute '%s' of job '%s' (unknown attribute)\n",
           Attr, J->Name);
      if (EMsg != nullptr)
        snprintf(EMsg, KMAX_LINE, "cannot modify attribute '%s' - unknown attribute", Attr);
      return FAILURE;
    }
    Pair = std::string("RFEATURES=") + V;
  }
  // A value is one word of the request: a blank in it would start another key.
  if (Pair.find_first_of(" \t\n") != std::string::npos) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "cannot modify attribute '%s' - value holds white space", Attr);
    return FAILURE;
  }
  const std::string Request = __KWikiHead(kwcmdModifyJob, __KWikiJobID(J)) + " " + Pair;
  char Msg[KMAX_LINE] = "";
  int Status = 0;
  if (__KWikiSend(R, krmJobModify, Request, Msg, &Status) == SUCCESS) {
    KLOGEVENT(KWM_JOB_MODIFIED_RM, J->Name, KRMType[R->Type]);
    return SUCCESS;
  }
  KLOG(1, fWIKI, klALERT, "cannot modify job '%s' through %s RM (WIKI failure)\n", J->Name,
       KRMType[R->Type]);
  KUStrCpy(EMsg, (Msg[0] != '\0') ? Msg : "RM failure", KMAX_LINE);
  R->FailIteration = KSched.Iteration;
  return FAILURE;
}

// The kjob_t ** argument is unnamed and left untouched. The job goes on under its id.
int KWikiJobRequeue(kjob_t *J, krm_t *R, kjob_t **, char *EMsg, int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = 0;
  if (J == nullptr || R == nullptr)
    return FAILURE;
  // This check precedes the exchange, so a manager too old for the command is not marked as failed
  // for the iteration.
  if (R->Version <= 10199) {
    KLOG(5, fWIKI, klTRACE1,
         "cannot requeue job '%s' (SLURM version does not support requeue operation)\n", J->Name);
    return FAILURE;
  }
  if (__KWikiRefuse(R, J, "requeue"))
    return FAILURE;
  const std::string Request = __KWikiHead(kwcmdRequeueJob, __KWikiJobID(J));
  char Msg[KMAX_LINE] = "";
  int Status = 0;
  if (__KWikiSend(R, krmJobRequeue, Request, Msg, &Status) == SUCCESS) {
    KLOGEVENT(KWM_JOB_REQUEUE, J->Name, "(requeued via RM)");
    return SUCCESS;
  }
  KLOG(1, fWIKI, klALERT, "cannot requeue job '%s' through %s RM (%s)\n", J->Name, KRMType[R->Type],
       (Msg[0] != '\0') ? Msg : "???");
  KUStrCpy(EMsg, (Msg[0] != '\0') ? Msg : "rm failure", KMAX_LINE);
  R->FailIteration = KSched.Iteration;
  return FAILURE;
}

// Suspend and resume share everything but the words.
static int __KWikiSuspendResume(kjob_t *J, krm_t *R, bool Suspend, char *EMsg, int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = 0;
  if (J == nullptr || R == nullptr)
    return SUCCESS;
  const char *Verb = Suspend ? "suspend" : "resume";
  // SLURM up to this version is driven through the scontrol tool instead of a Wiki command. Other
  // managers and later versions take the request path below.
  if (R->SubType == krmstSLURM && R->Version <= 10201) {
    const char *Args[] = {Verb, J->Name, nullptr};
    int Code = 0;
    // Running the tool and the tool's own success are separate: a tool that ran but ended with a
    // non-zero code counts as a failure, and that code goes to SC.
    if (KSLURMRunTool(R, "scontrol", Args, nullptr, 1024, &Code, nullptr) == FAILURE || Code != 0) {
      KLOG(3, fWIKI, klWARNING, "cannot %s job '%s' through %s RM - command failed\n", Verb, J->Name,
           KRMType[R->Type]);
      if (SC != nullptr)
        *SC = Code;
      KUStrCpy(EMsg, "command failed", KMAX_LINE);
      return FAILURE;
    }
  } else {
    const std::string Request =
      __KWikiHead(Suspend ? kwcmdSuspendJob : kwcmdResumeJob, J->Name);
    int Status = 0;
    if (__KWikiSend(R, Suspend ? krmJobSuspend : krmJobResume, Request, nullptr, &Status) == FAILURE) {
      KLOG(1, fWIKI, klALERT, "cannot %s job '%s' through %s RM\n", Verb, J->Name, KRMType[R->Type]);
      return FAILURE;
    }
  }
  if (Suspend)
    KLOGEVENT(KWM_JOB_SUSPENDED, J->Name, KRMType[R->Type]);
  else
    KLOGEVENT(KWM_JOB_RESUMED, J->Name, KRMType[R->Type]);
  return SUCCESS;
}

int KWikiJobSuspend(kjob_t *J, krm_t *R, char *EMsg, int *SC)
{
  return __KWikiSuspendResume(J, R, true, EMsg, SC);
}

int KWikiJobResume(kjob_t *J, krm_t *R, char *EMsg, int *SC)
{
  return __KWikiSuspendResume(J, R, false, EMsg, SC);
}
