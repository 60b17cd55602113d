// The PBS-family driver's job actions: start with its task list, cancel, requeue,
// checkpoint, modify, signal, suspend and resume.
#include "KPBSJob.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "KJob.h"
#include "KJobEnv.h"
#include "KJobName.h"
#include "KJobPath.h"
#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeDir.h"
#include "KNodeRsv.h"
#include "KOMap.h"
#include "KPBS.h"
#include "KPBSAPI.h"
#include "KRMFunc.h"
#include "KRMJob.h"
#include "KRsvJob.h"
#include "KSNL.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KUThread.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Carries out job actions at a PBS server through the function pointers in KPBSAPI. An action
// looks up the job's server id, sends one request over R->PBS.ServerSD and turns a non-zero result
// into log events, EMsg and a status code. Starting is the longest path: build the task list,
// store it as "neednodes" through KPBSJobModify, send the environment, run the job, then clear
// "neednodes". Start, cancel and attribute changes repeat a request after a lost connection, and
// KPBSInitialize may replace the descriptor, so it is read again for each call. Suspend and resume
// share one signal helper.
#define KPBS_RECONNECT_TRIES 3 // calls in all when the connection was lost (15171)
#define KPBSE_UNKJOBID 15001   // the server does not know the job
#define KPBSE_BADSTATE 15018   // the request does not fit the job's state
#define KPBSE_LOSTCONN 15171   // the connection to the server was lost
#define KPBSE_NODEREJ 15044    // a node refused the job
#define KPBSE_DRAIN 15046      // drain the job's nodes (with drainon15046)
#define KPBSE_STALE 15033      // the library's connection is stale

static void __PAMsg(char *EMsg, const char *Fmt, ...) __attribute__((format(printf, 2, 3)));
static void __PAMsg(char *EMsg, const char *Fmt, ...)
{
  if (EMsg == nullptr)
    return;
  va_list Ap;
  va_start(Ap, Fmt);
  // EMsg must hold KMAX_LINE bytes; longer text is cut but stays terminated.
  vsnprintf(EMsg, KMAX_LINE, Fmt, Ap);
  va_end(Ap);
}

// The server's error text of the last call on SD ("" when none); the library's copy freed.
static std::string __PAErrText(int SD)
{
  if (KPBSAPI.pbs_geterrmsg == nullptr)
    return "";
  char *E = KPBSAPI.pbs_geterrmsg(SD);
  std::string Out = (E != nullptr) ? E : "";
  free(E);
  return Out;
}

// pbs_errno is held as a pointer to the library's variable, so this reads its current value; 0
// stands in when the symbol is absent.
static int __PAErrno() { return (KPBSAPI.pbs_errno != nullptr) ? *KPBSAPI.pbs_errno : 0; }

static bool __PAActive(const krm_t *R) { return R->State == krmsActive; }

// The job's id at the server (64 bytes).
static void __PARMJobID(kjob_t *J, krm_t *R, char *ID)
{
  ID[0] = '\0';
  // ID must hold KMAX_NAME bytes. A job without a name at the manager falls back to its own name,
  // so requests still carry an id.
  KJobGetName(J, nullptr, R, ID, KMAX_NAME, kjnRMName);
  if (ID[0] == '\0')
    KUStrCpy(ID, J->Name, KMAX_NAME);
}

// Starts a new failure count when the iteration changed.
static void __PANewIterationCount(krm_t *R)
{
  // Call this before raising FailCount, otherwise failures of an earlier iteration add to the
  // current one.
  if (R->FailIteration != KSched.Iteration) {
    R->FailIteration = KSched.Iteration;
    R->FailCount = 0;
  }
}

// -- task lists

// The node's name as the server knows it.
static std::string __PAServerName(const krm_t *R, const knode_t *N)
{
  // Maps outwards, hence FALSE where KPBSClusterQuery passes TRUE for names coming in. A
  // successful mapping to an empty name is returned as it is, and KPBSJobStart takes that to mean
  // a hidden node. A failed mapping keeps the node's own name.
  if (R->OMap != nullptr) {
    char Out[KMAX_LINE] = "";
    if (KOMap(R->OMap, kxoNode, N->Name, FALSE, FALSE, Out) == SUCCESS)
      return Out;
  }
  return N->Name;
}

static int __PAGResIndex(const char *Name)
{
  const int I = KUMAGetIndex(keGRes, Name, kVerify);
  // 0 stands for "no such resource", so callers test for an index above 0.
  return (I >= 1 && I <= 511) ? I : 0;
}

static bool __PAExactTask()
{
  return KSched.GP != nullptr && bmisset(&KSched.GP->JobNodeMatchBM, knmpExactTaskMatch);
}

// One entry "name..." of a task list for node N with TC tasks of NCPUs processors each.
static void __PAEntry(const kjob_t *J, const krm_t *R, const std::string &Name, const knode_t *N,
                    int TC, int NCPUs, const kreq_t *RQ, bool Suffix, std::string *Out)
{
  char B[KMAX_LINE];
  const bool NodeCentric = R->SubmitPolicy == krmspNodeCentric;
  // The job gets the whole node: with 16 configured processors the entry is "n1:ppn=16", whatever
  // TC says.
  if (bmisset(&J->Flags, kjfAllProcs) || NCPUs == -1) {
    snprintf(B, sizeof(B), "%s:ppn=%d", Name.c_str(), N->CRes.Procs);
    *Out += B;
    return;
  }
  // Exact matching repeats the name once per processor instead of using ppn: NCPUs 3 gives
  // "n1+n1+n1".
  if (__PAExactTask() && NCPUs >= 2) {
    for (int I = 0; I < NCPUs; I++)
      *Out += ((I > 0) ? "+" : "") + Name;
    return;
  }
  // A single task needs no multiplication: NCPUs 1 gives "n1" and NCPUs 4 gives "n1:ppn=4". A
  // node-centric manager skips this branch and gets a ppn even for one task.
  if (TC == 1 && !NodeCentric) {
    if (NCPUs < 2) {
      *Out += Name;
    } else {
      snprintf(B, sizeof(B), "%s:ppn=%d", Name.c_str(), NCPUs);
      *Out += B;
    }
    return;
  }
  // Decides whether ppn counts processors or tasks. With TC 2 and NCPUs 4 the entry is "n1:ppn=8"
  // when Mult holds and "n1:ppn=2" otherwise.
  const bool Mult = NodeCentric || J->NewTaskDefinition == 1 ||
                    bmisset(&J->IFlags, kjifPBSGPUSSpecified) ||
                    bmisset(&J->IFlags, kjifPBSMICSSpecified);
  snprintf(B, sizeof(B), "%s:ppn=%d", Name.c_str(), Mult ? TC * NCPUs : TC);
  *Out += B;
  // __KPBSNLToTaskKString passes no suffix because it works out its own GPU and MIC counts.
  if (!Suffix || RQ == nullptr)
    return;
  const int G = __PAGResIndex("GPUS"), M = __PAGResIndex("MICS");
  // The resource counts are per task, so two tasks with one GPU each add ":gpus=2". The shorter
  // forms above have already returned and carry no suffix.
  const int GC = (G > 0) ? KSNLGetIndexCount(&RQ->DRes.GenericRes, G) : 0;
  const int MC = (M > 0) ? KSNLGetIndexCount(&RQ->DRes.GenericRes, M) : 0;
  if (GC > 0) {
    snprintf(B, sizeof(B), ":gpus=%d", TC * GC);
    *Out += B;
  }
  if (MC > 0) {
    snprintf(B, sizeof(B), ":mics=%d", TC * MC);
    *Out += B;
  }
}

// Builds one clause per requirement, nodes joined by "+" and clauses by "|", as in
// "n1:ppn=2+n2:ppn=2|n3". It reports SUCCESS even with nothing to list, so the caller must test
// Out for being empty.
int __KPBSNLToTaskKStringWithPipeSeparator(kjob_t *J, krm_t *R, std::string *Out)
{
  if (J == nullptr || R == nullptr || Out == nullptr)
    return SUCCESS;
  bool First = true;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    std::string Clause;
    knode_t *N = nullptr;
    int TC = 0;
    for (int K = 0; KNLGetValAtIndex(&RQ->NodeList, K, &N, &TC) == SUCCESS && N != nullptr; K++) {
      // Only nodes managed by R are known to its server; the rest of a mixed allocation is left
      // out.
      if (N->RM != R)
        continue;
      if (!Clause.empty())
        Clause += "+";
      __PAEntry(J, R, __PAServerName(R, N), N, TC, RQ->DRes.Procs, RQ, true, &Clause);
    }
    // A requirement with no node of R adds neither a clause nor a separator, and First stays set
    // for the next one.
    if (Clause.empty())
      continue;
    *Out += (First ? "" : "|") + Clause;
    First = false;
  }
  return SUCCESS;
}

// Builds the flat list for managers below version 413. Nodes are joined by "+", and the first
// requirement's processor count applies to the whole list, so requirements are not kept apart.
int __KPBSNLToTaskKString(kjob_t *J, const knl_t *NL, krm_t *R, kbool_t, std::string *Out)
{
  if (J == nullptr || R == nullptr || Out == nullptr || J->Req[0] == nullptr)
    return SUCCESS;
  const int NCPUs = J->Req[0]->DRes.Procs;
  // With a geometry the task map decides the order. Its entries are node directory indexes, one
  // per task, ending at -1 or at TaskMapSize: the entries 5, 5, 7 give node 5's name twice and
  // then node 7's.
  if (J->Geometry != nullptr && J->TaskMap != nullptr) {
    for (int I = 0; I < J->TaskMapSize && J->TaskMap[I] != -1; I++) {
      knode_t *N = KNodeDirGet(J->TaskMap[I]);
      if (N == nullptr || N->RM != R)
        continue;
      if (!Out->empty())
        *Out += "+";
      *Out += __PAServerName(R, N);
    }
    return SUCCESS;
  }
  if (NL == nullptr)
    return SUCCESS;
  knode_t *N = nullptr;
  int TC = 0;
  const int G = __PAGResIndex("GPUS");
  const bool GPrivate = G > 0 && KGRes.GRes != nullptr && KGRes.GRes[G] != nullptr &&
                        KGRes.GRes[G]->IsPrivate;
  for (int K = 0; KNLGetValAtIndex(NL, K, &N, &TC) == SUCCESS && N != nullptr; K++) {
    if (N->RM != R)
      continue;
    KLOG(7, fPBS, klTRACE3, "checking node '%s' for tasklist\n", N->Name);
    if (!Out->empty())
      *Out += "+";
    const std::string Name = __PAServerName(R, N);
    // Handled before __PAEntry so that continue also skips the GPU and MIC suffixes below.
    if (__PAExactTask() && NCPUs >= 2) {
      for (int I = 0; I < NCPUs; I++)
        *Out += ((I > 0) ? "+" : "") + Name;
      continue;
    }
    __PAEntry(J, R, Name, N, TC, NCPUs, nullptr, false, Out);
    // Repeats the conditions under which __PAEntry returns early with a short form. Keep the two
    // in step, or a suffix lands on an entry meant to have none.
    const bool Plain = !(bmisset(&J->Flags, kjfAllProcs) || NCPUs == -1) &&
                       !(TC == 1 && R->SubmitPolicy != krmspNodeCentric);
    if (!Plain)
      continue;
    char B[64];
    // For private GPUs the count comes from the first requirement that asks for any: if this node
    // has 3 tasks there, it gets ":gpus=3". The search stops at that requirement even when the
    // node is not part of it.
    if (G > 0 && GPrivate) {
      for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
        const int GC = KSNLGetIndexCount(&J->Req[I]->DRes.GenericRes, G);
        if (GC <= 0)
          continue;
        int Idx = -1;
        if (KNLFind(&J->Req[I]->NodeList, N, &Idx) == SUCCESS && Idx >= 0) {
          snprintf(B, sizeof(B), ":gpus=%d", KNLGetTCAtIndex(&J->Req[I]->NodeList, Idx));
          *Out += B;
        }
        break;
      }
    } else if (G > 0) {
      // Otherwise the first requirement's count per task is multiplied: 2 tasks with 2 GPUs each
      // give ":gpus=4".
      const int GC = KSNLGetIndexCount(&J->Req[0]->DRes.GenericRes, G);
      if (GC > 0) {
        snprintf(B, sizeof(B), ":gpus=%d", TC * GC);
        *Out += B;
      }
    }
    const int M = __PAGResIndex("MICS");
    const int MC = (M > 0) ? KSNLGetIndexCount(&J->Req[0]->DRes.GenericRes, M) : 0;
    if (MC > 0) {
      snprintf(B, sizeof(B), ":mics=%d", TC * MC);
      *Out += B;
    }
  }
  return SUCCESS;
}

int KJobPBSInsertEnvVarsIntoRM(kjob_t *J, krm_t *R)
{
  if (J == nullptr) {
    KLOG(3, fPBS, klALERT, "bad job pointer when adding env vars to rm\n");
    return FAILURE;
  }
  if (R == nullptr) {
    KLOG(3, fPBS, klALERT, "bad rm pointer when adding env vars to rm\n");
    return FAILURE;
  }
  // A job that asked for no environment counts as done.
  if (!bmisset(&J->IFlags, kjifEnvRequested))
    return SUCCESS;
  std::string List;
  if (KJobGetEnvVars(J, ',', List) == FAILURE)
    return FAILURE;
  KLOG(7, fPBS, klTRACE1, "setting job's kuvo env variable list with: %s\n", List.c_str());
  // For these versions KPBSJobModify replaces Variable_List instead of adding to it, so the job's
  // base environment has to travel in the same value or it would be lost.
  if (R->Version <= 252 && J->Env.BaseEnv != nullptr && J->Env.BaseEnv[0] != '\0')
    List += std::string(",") + J->Env.BaseEnv;
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  const int rc = KPBSJobModify(J, R, "Variable_List", nullptr, List.c_str(), kAdd, EMsg, &SC);
  if (rc == FAILURE)
    KLOGEVENT(KWM_ADD_VARIABLE_TO_JOB_FAILURE, J->Name);
  return rc;
}

// -- start

// Reserves the node the server blamed in Text ("REJHOST=<node>"), or the job's first node
// when the text says a send failed.
static void __KPBSBlameNode(kjob_t *J, int rc, const std::string &Text, const char *Message)
{
  const char *Profile = (J->DestinationRM != nullptr && !J->DestinationRM->NodeFailureRsvProfile.empty())
                            ? J->DestinationRM->NodeFailureRsvProfile.c_str()
                            : nullptr;
  const size_t MPos = Text.find("MSG=");
  // The text after "MSG=" becomes the reservation's reason. From "REJHOST=n3 MSG=send failed" this
  // takes "send failed", and the host below is "n3", cut at the first blank.
  const std::string After = (MPos != std::string::npos) ? Text.substr(MPos + 4) : "";
  const size_t HPos = Text.find("REJHOST=");
  if (HPos != std::string::npos) {
    const char *H = Text.c_str() + HPos + 8;
    const std::string Host(H, strcspn(H, " \t\n"));
    knode_t *N = nullptr;
    // RejectN remembers the node last blamed for this job, so a repeated refusal by the same host
    // does not reserve it again.
    if (KNodeFind(Host.c_str(), &N) == SUCCESS && N != nullptr && N != J->RejectN) {
      J->RejectN = N;
      KMBAdd(&N->MB, Message, nullptr, kmbtNONE, 0, 0, nullptr);
      // A refusal by the node itself (15044) gets the fixed length 5; other errors use the
      // configured NodeFailureReserveTime.
      KNodeReserve(N, (rc == KPBSE_NODEREJ) ? 5 : KSched.NodeFailureReserveTime, "rmfailure",
                   Profile, (MPos != std::string::npos) ? After.c_str() : "Node Failure Detected");
    }
    // A named host ends the search even if it is unknown or was blamed before; the first node is
    // not blamed in its place.
    return;
  }
  // Without a named host, a message that begins with "send failed" is put down to the job's first
  // node.
  if (MPos != std::string::npos && After.rfind("send failed", 0) == 0) {
    knode_t *N = KNLReturnNodeAtIndex(&J->NodeList, 0);
    if (N != nullptr && N != J->RejectN) {
      KMBAdd(&N->MB, Message, nullptr, kmbtNONE, 0, 0, nullptr);
      KNodeReserve(N, KSched.NodeFailureReserveTime, "rmfailure", Profile, After.c_str());
    }
  }
}

static void __KPBSClearNeedNodes(kjob_t *J, krm_t *R)
{
  // With NoNN set the start never stored a node list, so there is nothing to clear.
  if (R->PBS.NoNN)
    return;
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  // The empty value makes KPBSJobModify unset the resource, although the mode is kSet. A failure
  // is only logged, because the start's result is already decided.
  if (KPBSJobModify(J, R, "Resource_List", "neednodes", "", kSet, EMsg, &SC) == SUCCESS)
    KLOG(7, fPBS, klTRACE1, "neednodes cleared for job '%s'\n", J->Name);
  else
    KLOG(3, fPBS, klALERT, "cannot reset hostlist for job '%s' - %s)\n", J->Name, EMsg);
}

// Inserts one emulation variable; a value holding a comma or a line break would split the
// server's comma-separated variable list, so it is left out (and logged) rather than sent.
static void __PALSFVar(kjob_t *J, const char *Var, const std::string &Val)
{
  if (Val.empty())
    return;
  if (Val.find_first_of(",\n\r") != std::string::npos) {
    KLOG(3, fPBS, klWARNING, "variable %s of job %s holds a comma or line break - not set\n", Var,
         J->Name);
    return;
  }
  KJobInsertEnv(J, Var, Val.c_str());
}

// The variables a job started under LSF emulation expects, from its first requirement's nodes.
static void __PALSFEnv(kjob_t *J)
{
  std::string Hosts, MCPU;
  if (J->Req[0] != nullptr) {
    knode_t *N = nullptr;
    int TC = 0;
    for (int I = 0; KNLGetValAtIndex(&J->Req[0]->NodeList, I, &N, &TC) == SUCCESS; I++) {
      // LSB_HOSTS names a host once per task, while LSB_MCPU_HOSTS pairs it with its task count.
      // Two tasks on n1 and one on n2 give "n1 n1 n2 " and "n1 2 n2 1 ".
      for (int T = 0; T < TC; T++)
        Hosts += std::string(N->Name) + " ";
      MCPU += std::string(N->Name) + " " + std::to_string(TC) + " ";
    }
  }
  __PALSFVar(J, "LSB_HOSTS", Hosts);
  __PALSFVar(J, "LS_SUBCWD", (J->Env.IWD != nullptr) ? J->Env.IWD : "");
  __PALSFVar(J, "LSB_JOBID", (J->DRMJID != nullptr) ? J->DRMJID : "");
  __PALSFVar(J, "LSB_JOBNAME", (J->AName != nullptr) ? J->AName : "");
  __PALSFVar(J, "LSB_QUEUE", (J->Credential.C != nullptr) ? J->Credential.C->Name : "");
  __PALSFVar(J, "LSB_MCPU_HOSTS", MCPU);
}

// Starts J on its allocated nodes. Everything the server needs is stored before the run request:
// node count and wall time where they apply, then the node list, then the environment. A failure
// to store the environment does not stop the start; a failure of the others does.
int KPBSJobStart(kjob_t *J, krm_t *R, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (J == nullptr || R == nullptr) {
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  if (!__PAActive(R)) {
    // An inactive manager counts as a failed start in this iteration.
    __PANewIterationCount(R);
    R->FailCount++;
    __PAMsg(EMsg, "RM is not active");
    return FAILURE;
  }
  // A node the object map hides has no name at the server: no task list can name it.
  for (int I = -1; I < KMAX_REQ_PER_JOB; I++) {
    // The index -1 stands for the job's own node list; the requirements' lists follow up to the
    // first empty slot. Both kinds are checked because the two task list builders read different
    // ones.
    const knl_t *NL = (I < 0) ? &J->NodeList : (J->Req[I] != nullptr) ? &J->Req[I]->NodeList
                                                                       : nullptr;
    if (NL == nullptr)
      break;
    knode_t *N = nullptr;
    for (int K = 0; KNLGetNodeAtIndex(NL, K, &N) == SUCCESS && N != nullptr; K++)
      if (N->RM == R && __PAServerName(R, N).empty()) {
        __PAMsg(EMsg, "job cannot be started - node %s is hidden by the object map of RM %s",
              N->Name, R->Name);
        if (SC != nullptr)
          *SC = kscBadParam;
        return FAILURE;
      }
  }
  std::string TaskList;
  if (R->Version >= 413)
    __KPBSNLToTaskKStringWithPipeSeparator(J, R, &TaskList);
  else
    __KPBSNLToTaskKString(J, &J->NodeList, R, FALSE, &TaskList);
  if (TaskList.empty())
    KLOGEVENT(KWM_JOB_CANNOT_START, J->Name);
  // Has to come before KJobPBSInsertEnvVarsIntoRM below, which sends the job's variables to the
  // server.
  if (KSched.EmulationMode == krmstLSF)
    __PALSFEnv(J);
  if (TaskList.empty()) {
    KLOGEVENT(KWM_JOB_CANNOT_START_TASK_EMPTY, J->Name);
    // Picks the most specific reason for an empty list: missing virtual machines, then a first
    // node that belongs to another manager than the job's destination, then the plain message.
    knode_t *N = KNLReturnNodeAtIndex(&J->NodeList, 0);
    if (J->Req[0] != nullptr && (J->Req[0]->VMUsagePolicy == kvmupVMCreate ||
                                 J->Req[0]->VMUsagePolicy == kvmupVMOnly))
      __PAMsg(EMsg, "job cannot be started - cannot locate required VM's");
    else if (N != nullptr && N->RM != J->DestinationRM)
      __PAMsg(EMsg,
            "job cannot be started - allocated nodes do not match job destination RM (alloc node "
            "%s rm = %s, job rm = %s",
            N->Name, (N->RM != nullptr) ? N->RM->Name : "NULL",
            (J->DestinationRM != nullptr) ? J->DestinationRM->Name : "NULL");
    else
      __PAMsg(EMsg, "job cannot be started - empty Tasklist");
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  char Buf[KMAX_LINE] = "";
  KStatusCodeEnum MSC = kscNoError;
  // Node count and wall time are rewritten at the server only when the third slot of
  // TaskRequestList is filled; the count sent is the first slot.
  if (J->Req[0] != nullptr && J->Req[0]->TaskRequestList[2] > 0) {
    snprintf(Buf, sizeof(Buf), "%d", J->Req[0]->TaskRequestList[0]);
    char M[KMAX_LINE] = "";
    if (KPBSJobModify(J, R, "Resource_List", "nodes", Buf, kSet, M, &MSC) == FAILURE) {
      KLOGEVENT(KWM_UNABLE_SET_NODE_COUNT, J->Name, M);
      return FAILURE;
    }
    snprintf(Buf, sizeof(Buf), "%ld", J->SpecWCLimit[0]);
    if (KPBSJobModify(J, R, "Resource_List", "walltime", Buf, kSet, M, &MSC) == FAILURE) {
      KLOGEVENT(KWM_UNABLE_SET_WALLTIME, J->Name, M);
      return FAILURE;
    }
  }
  // The node list must be in place before the job runs. With NoNN set it travels only as an
  // argument of the run call.
  if (!R->PBS.NoNN) {
    char M[KMAX_LINE] = "";
    if (KPBSJobModify(J, R, "Resource_List", "neednodes", TaskList.c_str(), kSet, M, &MSC) ==
        FAILURE) {
      KLOGEVENT(KWM_UNABLE_SET_TASKLIST, J->Name, M);
      __PAMsg(EMsg, "job cannot be started on RM %s - cannot set Tasklist: %s", R->Name, M);
      if (SC != nullptr)
        *SC = kscRemoteFailure;
      return FAILURE;
    }
  }
  KLOG(7, fPBS, klTRACE1, "Tasklist for job '%s' set to '%s'\n", J->Name, TaskList.c_str());
  KJobPBSInsertEnvVarsIntoRM(J, R);
  char ID[KMAX_NAME];
  __PARMJobID(J, R, ID);
  char HostList[KMAX_NAME] = "";
  const bool Async = bmisset(&R->Flags, krmfASyncStart);
  int rc = -1;
  // Makes up to three calls. Only a lost connection leads to another one, and only if the
  // reconnect succeeds; other results end the loop at once. Without the symbol rc stays -1 and is
  // handled as a failed start.
  for (int Try = 0; Try < KPBS_RECONNECT_TRIES; Try++) {
    auto Run = Async ? KPBSAPI.pbs_asyrunjob : KPBSAPI.pbs_runjob;
    if (Run == nullptr)
      break;
    rc = Run(R->PBS.ServerSD, ID, HostList, TaskList.data());
    if (rc != KPBSE_LOSTCONN || Try + 1 == KPBS_RECONNECT_TRIES ||
        KPBSInitialize(R, nullptr, nullptr) == FAILURE)
      break;
  }
  std::string Message;
  if (rc != 0) {
    const std::string Text = __PAErrText(R->PBS.ServerSD);
    snprintf(Buf, sizeof(Buf), "cannot start job %s - RM failure, rc: %d, msg: '%s'", J->Name, rc,
             Text.c_str());
    Message = Buf;
    // The server can ask for the job's nodes to be drained, but this is followed only for managers
    // that carry the flag.
    if (rc == KPBSE_DRAIN && bmisset(&R->Flags, krmfDrainOn15046))
      KNLMarkDrained(&J->NodeList);
    // When running side by side with another scheduler, a job in the wrong state is taken as
    // already started by the other one. It is then tracked as running without nodes: its node
    // lists are emptied, it is flagged as using no resources and its reservation is released. The
    // caller sees a successful start.
    if (rc == KPBSE_BADSTATE && KSched.SideBySide) {
      const std::string RC = std::to_string(rc);
      KLOGEVENT(KWM_JOB_STARTED_ON_ANOTHER_RM, J->Name, RC.c_str(), Text.c_str(),
                TaskList.c_str());
      KMBAdd(&J->MessageBuffer, "job started externally", nullptr, kmbtNONE, 0, 0, nullptr);
      KJobSetState(J, kjsRunning);
      KNLClear(&J->NodeList);
      for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
        KNLClear(&J->Req[I]->NodeList);
      bmset(&J->SpecFlags, kjfNoResources);
      bmset(&J->Flags, kjfNoResources);
      KJobReleaseRsv(J, TRUE, TRUE);
      __KPBSClearNeedNodes(J, R);
      return SUCCESS;
    }
    __PAMsg(EMsg, "%s", Message.c_str());
    // A job preempted in this iteration gets no message in its buffer; the event below is still
    // logged.
    if (J->PreemptIteration < KSched.Iteration)
      KMBAdd(&J->MessageBuffer, Message.c_str(), nullptr, kmbtNONE, 0, 0, nullptr);
    const std::string RC = std::to_string(rc);
    KLOGEVENT(KWM_UNABLE_TO_START_JOB_RC, J->Name, RC.c_str(), Text.c_str(), TaskList.c_str());
    __KPBSBlameNode(J, rc, Text, Message.c_str());
  }
  // Cleared after success and failure alike, so the node list of this attempt does not stay on the
  // job at the server.
  __KPBSClearNeedNodes(J, R);
  if (rc == 0) {
    J->StartTime = static_cast<unsigned long>(KSched.Time);
    J->DispatchTime = J->StartTime;
    KLOGEVENT(KWM_JOB_START, J->Name, "");
    return SUCCESS;
  }
  if (!Message.empty()) {
    const std::string F = "KPBS JobStart - " + Message;
    KRMSetFailure(R, krmJobStart, kscRemoteFailure, F.c_str());
  }
  if (SC != nullptr)
    *SC = kscRemoteFailure;
  return FAILURE;
}

// -- cancel, requeue, checkpoint

int KPBSJobCancel(kjob_t *J, krm_t *R, const char *Message, char *EMsg, KStatusCodeEnum *SC)
{
  if (J == nullptr || R == nullptr)
    return FAILURE;
  if (!__PAActive(R)) {
    __PAMsg(EMsg, "RM is not active");
    return FAILURE;
  }
  if (SC != nullptr)
    *SC = kscNoError;
  // Under the checkpoint policy the first cancel becomes a checkpoint. KPBSJobCkpt sets
  // CheckpointStartTime when its request fails, so the next cancel gets past this test and deletes
  // the job.
  if (KSched.PreemptPolicy == kppCheckpoint && J->CheckpointStartTime == 0)
    return KPBSJobCkpt(J, R, TRUE, EMsg, reinterpret_cast<int *>(SC));
  char Extend[KMAX_LINE] = "";
  // A forced cancel sends "delpurge=1" in place of the caller's message, unless purging is
  // disabled for the scheduler.
  if (bmisset(&J->IFlags, kjifRequestForceCancel) &&
      !bmisset(&KSched.Flags, kschedfDisableRavlenJobPurging)) {
    KUStrCpy(Extend, "delpurge=1", sizeof(Extend));
  } else {
    snprintf(Extend, sizeof(Extend), "%s%s", (Message != nullptr) ? Message : "",
             bmisset(&R->Flags, krmfASyncDelete) ? "delasync" : "");
  }
  char ID[KMAX_NAME];
  __PARMJobID(J, R, ID);
  int rc = -1;
  for (int Try = 0; Try < KPBS_RECONNECT_TRIES && KPBSAPI.pbs_deljob != nullptr; Try++) {
    rc = KPBSAPI.pbs_deljob(R->PBS.ServerSD, ID, Extend);
    if (rc != KPBSE_LOSTCONN || Try + 1 == KPBS_RECONNECT_TRIES ||
        KPBSInitialize(R, nullptr, nullptr) == FAILURE)
      break;
  }
  // The server no longer has the job, so the cancel counts as successful and the job is marked for
  // purging here.
  if (rc == KPBSE_UNKJOBID) {
    bmset(&J->IFlags, kjifPurge);
  } else if (rc != 0) {
    const std::string Text = __PAErrText(R->PBS.ServerSD);
    // A starting or running job that the server will not delete is assumed to be ending by itself.
    // The method goes on to SUCCESS with EMsg filled, so a text in EMsg alone does not mean
    // failure.
    if (rc == KPBSE_BADSTATE && (J->State == kjsStarting || J->State == kjsRunning)) {
      KLOG(3, fPBS, klINFO, "job '%s' cannot be cancelled, job may be exiting - %s\n", J->Name,
           Text.empty() ? "NULL" : Text.c_str());
      __PAMsg(EMsg, "job %s - cannot cancel, job may be exiting", J->Name);
    } else {
      char M[KMAX_LINE];
      if (!Text.empty())
        snprintf(M, sizeof(M), "job %s - %s", J->Name, Text.c_str());
      else
        snprintf(M, sizeof(M), "job %s - unknown error from resource manager %s", J->Name,
                 R->Name);
      __PAMsg(EMsg, "%s", M);
      KLOGEVENT(KWM_UNABLE_TO_CANCEL_JOB, J->Name);
      KRMSetFailure(R, krmJobCancel, kscRemoteFailure, M);
      if (SC != nullptr)
        *SC = kscRemoteFailure;
      return FAILURE;
    }
  }
  if (bmisset(&J->Flags, kjfCoAlloc))
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
      kreq_t *RQ = J->Req[I];
      // For a co-allocated job, the requirements that carry this id at this manager lose it. The
      // string belongs to the requirement, and the pointer is nulled after the free so that it is
      // not used again.
      if (RQ->RMIndex == R->Index && RQ->ReqJID != nullptr && strcmp(RQ->ReqJID, ID) == 0) {
        free(RQ->ReqJID);
        RQ->ReqJID = nullptr;
      }
    }
  KLOGEVENT(KWM_JOB_CANCEL, J->Name, "");
  return SUCCESS;
}

int KPBSJobRequeue(kjob_t *J, krm_t *R, kjob_t **, char *EMsg, int *)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  // A completed job may be requeued too; an idle one has nothing to rerun.
  if (J == nullptr || (J->State != kjsStarting && J->State != kjsRunning &&
                       J->State != kjsSuspended && J->State != kjsCompleted))
    return FAILURE;
  if (R == nullptr || !__PAActive(R) || R->PBS.ServerSD < 0) {
    __PAMsg(EMsg, "RM is not active");
    return FAILURE;
  }
  char ID[KMAX_NAME];
  __PARMJobID(J, R, ID);
  char Force[] = "force";
  // When an allocated node has failed, "force" goes along with the rerun request.
  const int rc = (KPBSAPI.pbs_rerunjob != nullptr)
                     ? KPBSAPI.pbs_rerunjob(R->PBS.ServerSD, ID,
                                            bmisset(&J->IFlags, kjifFailedNodeAllocated) ? Force
                                                                                         : nullptr)
                     : -1;
  if (rc != 0) {
    const std::string Text = __PAErrText(R->PBS.ServerSD);
    const std::string RC = std::to_string(rc);
    KLOGEVENT(KWM_UNABLE_TO_REQUEUE, J->Name, RC.c_str(), Text.empty() ? "NULL" : Text.c_str());
    R->FailCount++;
    return FAILURE;
  }
  KLOGEVENT(KWM_JOB_REQUEUE, J->Name, "");
  // The job may be started elsewhere next time, so a stored node list is removed. A null value
  // means unset in KPBSJobModify. If this fails, the requeue still stands.
  if (!R->PBS.NoNN) {
    KStatusCodeEnum SC = kscNoError;
    char M[KMAX_LINE] = "";
    if (KPBSJobModify(J, R, "Resource_List", "neednodes", nullptr, kSet, M, &SC) == SUCCESS)
      KLOG(7, fPBS, klTRACE1, "hostlist for job '%s' set\n", J->Name);
    else
      KLOG(3, fPBS, klALERT, "cannot reset hostlist for job '%s')\n", J->Name);
  }
  return SUCCESS;
}

int KPBSJobCkpt(kjob_t *J, krm_t *R, kbool_t TerminateJob, char *Msg, int *)
{
  if (J == nullptr || R == nullptr || (J->State != kjsStarting && J->State != kjsRunning))
    return FAILURE;
  if (!__PAActive(R)) {
    __PAMsg(Msg, "RM is not active");
    return FAILURE;
  }
  KLOG(7, fPBS, klTRACE1, "%s(%s,%s,%d)\n", __func__, J->Name, R->Name, TerminateJob);
  char ID[KMAX_NAME];
  __PARMJobID(J, R, ID);
  int rc = -1;
  char Hold[] = "s";
  // A configured checkpoint signal takes the place of the default way, which is a system hold
  // ("s") on the running job.
  if (R->CheckpointSig[0] != '\0') {
    if (KPBSAPI.pbs_sigjob != nullptr)
      rc = KPBSAPI.pbs_sigjob(R->PBS.ServerSD, ID, R->CheckpointSig, nullptr);
  } else if (KPBSAPI.pbs_holdjob != nullptr) {
    rc = KPBSAPI.pbs_holdjob(R->PBS.ServerSD, ID, Hold, nullptr);
  }
  if (rc == 0) {
    KLOG(7, fPBS, klINFO, "job '%s' checkpointed\n", J->Name);
    return SUCCESS;
  }
  const std::string Text = __PAErrText(R->PBS.ServerSD);
  // Keeps the time of the first failed attempt. A non-zero value also tells KPBSJobCancel to stop
  // trying checkpoints.
  if (J->CheckpointStartTime == 0)
    J->CheckpointStartTime = static_cast<unsigned long>(KSched.Time);
  const std::string RC = std::to_string(rc);
  KLOGEVENT(KWM_UNABLE_TO_CHECKPOINT, J->Name, RC.c_str(), Text.empty() ? "NULL" : Text.c_str());
  __PANewIterationCount(R);
  R->FailCount++;
  return FAILURE;
}

// -- modify, signal, suspend, resume

// TRUE when Name (any case, any length) begins the keyword Key.
static bool __PAPrefixOf(const char *Name, const char *Key)
{
  // Accepts abbreviations but nothing longer than the keyword: "acc" and "ACCOUNT" match
  // "account", "accounts" does not. The length test on L keeps an empty name from matching.
  const size_t L = strlen(Name);
  return L > 0 && L <= strlen(Key) && strncasecmp(Name, Key, L) == 0;
}

// Changes one attribute of J at the server. Holds go to the hold and release calls, the queue goes
// to the move call, and other names go to pbs_alterjob after known aliases are translated. Value
// is text; null or empty removes the attribute.
int KPBSJobModify(kjob_t *J, krm_t *R, const char *Name, const char *Resource, const char *Value,
                  KObjectSetModeEnum Op, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (J == nullptr || R == nullptr) {
    __PAMsg(EMsg, "invalid job specified");
    return FAILURE;
  }
  if (!__PAActive(R)) {
    __PAMsg(EMsg, "RM is not active");
    return FAILURE;
  }
  // Working copies: a value that does not fit is refused rather than cut.
  const size_t VLen = (Value != nullptr) ? strlen(Value) : 0;
  // An execution time may be up to 262143 characters long, other values up to 65535.
  const bool ExecTime = Name != nullptr && strcasecmp(Name, "execution_time") == 0;
  if ((Name != nullptr && strlen(Name) >= KMAX_LINE) ||
      (Resource != nullptr && strlen(Resource) >= KMAX_LINE) ||
      VLen >= (ExecTime ? 262144u : 65536u)) {
    __PAMsg(EMsg, "job attribute or value too long");
    return FAILURE;
  }
  int BOp;
  std::string V = (Value != nullptr) ? Value : "";
  // An empty value means unset whatever Op says; __KPBSClearNeedNodes and KPBSJobRequeue rely on
  // this while passing kSet.
  if (VLen == 0) {
    BOp = KPBS_UNSET;
  } else if (Op == kAdd) {
    // Up to version 252 an addition to Variable_List is sent as a replacement, so the caller must
    // supply the complete list.
    BOp = (R->Version <= 252 && Name != nullptr && strcmp(Name, "Variable_List") == 0) ? KPBS_SET
                                                                                       : KPBS_INCR;
  } else if (Op == kUnset && Name != nullptr && strcasecmp(Name, "Hold") == 0) {
    BOp = KPBS_UNSET;
  } else {
    BOp = KPBS_SET;
  }
  char ID[KMAX_NAME];
  __PARMJobID(J, R, ID);
  int rc = -1;
  const char *SentName = (Name != nullptr) ? Name : "";
  const char *SentRes = (Resource != nullptr) ? Resource : "";
  if (Name != nullptr && strcasecmp(Name, "hold") == 0) {
    std::string Types;
    // Releasing covers user, system and other holds together. Setting picks the types named in the
    // value: "user,system" becomes "us".
    if (BOp == KPBS_UNSET) {
      Types = "uso";
    } else {
      if (V.find("user") != std::string::npos)
        Types += "u";
      if (V.find("system") != std::string::npos)
        Types += "s";
    }
    // A value that names neither type leaves nothing to send, and this counts as success.
    if (Types.empty())
      return SUCCESS;
    if (BOp == KPBS_SET && KPBSAPI.pbs_holdjob != nullptr)
      rc = KPBSAPI.pbs_holdjob(R->PBS.ServerSD, ID, Types.data(), nullptr);
    else if (BOp != KPBS_SET && KPBSAPI.pbs_rlsjob != nullptr)
      rc = KPBSAPI.pbs_rlsjob(R->PBS.ServerSD, ID, Types.data(), nullptr);
  } else if (Name != nullptr && strcasecmp(Name, "queue") == 0) {
    // Here the value is the name of the destination queue, and the mode plays no part.
    if (KPBSAPI.pbs_movejob != nullptr)
      rc = KPBSAPI.pbs_movejob(R->PBS.ServerSD, ID, V.data(), nullptr);
  } else {
    if (Name == nullptr) {
      SentName = "";
    } else if (strcasecmp(Name, "feature") == 0 || strcasecmp(Name, "features") == 0) {
      SentName = "Resource_List";
      SentRes = "feature";
    } else if (__PAPrefixOf(Name, "size")) {
      SentName = "Resource_List";
      SentRes = "size";
    } else if (__PAPrefixOf(Name, "MailUser")) {
      SentName = "Mail_Users";
      SentRes = "";
    } else if (__PAPrefixOf(Name, "account")) {
      SentName = "Account_Name";
      SentRes = "";
    } else if (strcasecmp(Name, "jobname") == 0) {
      SentName = "Job_Name";
      SentRes = "";
    } else if (strcasecmp(Name, "userprio") == 0) {
      SentName = "Priority";
      SentRes = "";
    }
    // The library's attribute record holds writable char pointers, so it points into these local
    // strings, which must outlive the calls in the loop.
    std::string N = SentName, Res = SentRes;
    attrl A{};
    A.name = N.data();
    // An attribute without a resource part needs a null pointer here, not an empty string.
    A.resource = Res.empty() ? nullptr : Res.data();
    A.value = V.data();
    A.op = BOp;
    // Only this route reconnects and tries again; hold, release and move are sent once.
    for (int Try = 0; Try < KPBS_RECONNECT_TRIES && KPBSAPI.pbs_alterjob != nullptr; Try++) {
      rc = KPBSAPI.pbs_alterjob(R->PBS.ServerSD, ID, &A, nullptr);
      if (rc != KPBSE_LOSTCONN || Try + 1 == KPBS_RECONNECT_TRIES ||
          KPBSInitialize(R, nullptr, nullptr) == FAILURE)
        break;
    }
  }
  if (rc == 0)
    return SUCCESS;
  const std::string Text = __PAErrText(R->PBS.ServerSD);
  // Text and error number are read before the reconnect below, which makes library calls of its
  // own. The decisions that follow use this number, not rc.
  const int Err = __PAErrno();
  const std::string RC = std::to_string(rc);
  KLOGEVENT(KWM_UNABLE_TO_SET_JOB_ATTRIBUTE, ID, SentName, SentRes,
            (Value != nullptr) ? Value : "NULL", RC.c_str(), Text.c_str());
  // kscNoEnt lets the caller tell a job that is gone from a change that was refused.
  if (Err == KPBSE_UNKJOBID) {
    __PAMsg(EMsg,
          "cannot set job '%s' attr '%s:%s' to '%.64s' - job may have been removed externally "
          "(rc: %d '%s')\n",
          ID, (Name != nullptr) ? Name : "", (Resource != nullptr) ? Resource : "",
          (Value != nullptr) ? Value : "NULL", rc, Text.empty() ? "???" : Text.c_str());
    if (SC != nullptr)
      *SC = kscNoEnt;
  } else {
    __PAMsg(EMsg, "cannot set job '%s' attr '%s:%s' to '%.64s' (rc: %d '%s')\n", ID,
          (Name != nullptr) ? Name : "", (Resource != nullptr) ? Resource : "",
          (Value != nullptr) ? Value : "NULL", rc, Text.empty() ? "???" : Text.c_str());
  }
  // Reconnects for later requests but does not repeat this one, so the caller still gets FAILURE.
  if (Err == KPBSE_STALE && R->Type != krmtPBS) {
    KLOGEVENT(KWM_PBS_API_STALE);
    KPBSInitialize(R, nullptr, nullptr);
  }
  return FAILURE;
}

// Sends Sig to J; the result of pbs_sigjob (-1 without the symbol).
static int __KPBSSig(kjob_t *J, krm_t *R, const char *Sig)
{
  char ID[KMAX_NAME];
  __PARMJobID(J, R, ID);
  // pbs_sigjob is given a writable buffer, so the constant text is copied first.
  std::string S = Sig;
  return (KPBSAPI.pbs_sigjob != nullptr) ? KPBSAPI.pbs_sigjob(R->PBS.ServerSD, ID, S.data(), nullptr)
                                         : -1;
}

int KPBSJobSignal(kjob_t *J, krm_t *R, int Signo, const char *Action, char *EMsg, int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (J == nullptr || R == nullptr)
    return FAILURE;
  char Sig[KMAX_NAME] = "";
  // The signal text is built from the number or the action; if that fails, nothing is sent to the
  // server.
  if (KUBuildSignalString(Signo, Action, Sig) == FAILURE)
    return FAILURE;
  const int rc = __KPBSSig(J, R, Sig);
  if (rc == 0) {
    KLOGEVENT(KWM_JOB_SIGNALED, J->Name, (Action != nullptr) ? Action : "", Sig);
    return SUCCESS;
  }
  const std::string Text = __PAErrText(R->PBS.ServerSD);
  KLOGEVENT(KWM_UNABLE_TO_SIGNAL_JOB, J->Name, Text.c_str());
  __PAMsg(EMsg, "RM Failure %d: '%s'", rc, Text.c_str());
  __PANewIterationCount(R);
  return FAILURE;
}

int KPBSJobSuspend(kjob_t *J, krm_t *R, char *EMsg, int *)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || R == nullptr)
    return FAILURE;
  if (!__PAActive(R)) {
    __PAMsg(EMsg, "RM is not active");
    return FAILURE;
  }
  // A suspend signal configured for the manager replaces the default "suspend".
  const int rc = __KPBSSig(J, R, (R->SuspendSig[0] != '\0') ? R->SuspendSig : "suspend");
  if (rc == 0) {
    // The state changes only after the server accepted the signal. KPBSJobResume depends on it, as
    // it refuses jobs that are not suspended.
    KJobSetState(J, kjsSuspended);
    KLOGEVENT(KWM_JOB_ACTION_SUCCESSFUL, J->Name, "suspended");
    return SUCCESS;
  }
  const std::string Text = __PAErrText(R->PBS.ServerSD);
  KLOGEVENT(KWM_UNABLE_TO_SUSPEND_JOB, J->Name, Text.c_str());
  __PAMsg(EMsg, "RM Failure %d: '%s'", rc, Text.c_str());
  __PANewIterationCount(R);
  return FAILURE;
}

int KPBSJobResume(kjob_t *J, krm_t *R, char *EMsg, int *)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || R == nullptr)
    return FAILURE;
  if (!__PAActive(R)) {
    __PAMsg(EMsg, "RM is not active");
    return FAILURE;
  }
  // Refused before any request is sent, and EMsg stays empty.
  if (J->State != kjsSuspended)
    return FAILURE;
  const int rc = __KPBSSig(J, R, "resume");
  if (rc == 0) {
    KJobSetState(J, kjsRunning);
    KLOGEVENT(KWM_JOB_ACTION_SUCCESSFUL, J->Name, "resumed");
    return SUCCESS;
  }
  const std::string Text = __PAErrText(R->PBS.ServerSD);
  KLOGEVENT(KWM_UNABLE_TO_RESUME_JOB, J->Name, Text.c_str());
  __PAMsg(EMsg, "RM Failure %d: '%s'", rc, Text.c_str());
  // If the job is unknown, another resume cannot work, so the job gets a batch hold for DeferTime.
  // After other errors it stays suspended and can be resumed later.
  if (rc == KPBSE_UNKJOBID)
    KJobSetHold(J, khBatch, KSched.DeferTime, khrRMReject,
                "mom has lost job information - job cannot be resumed");
  __PANewIterationCount(R);
  return FAILURE;
}
