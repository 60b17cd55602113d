// The PBS-family driver's job actions: start with its task list, cancel, requeue,
// checkpoint, modify, signal, suspend and resume.
//
// Each action is split: on the main thread it builds every request from the job (the job's id
// at the server, task list, variables, delete extension) into an exchange record; the exchange
// (__kpbsexchange_t) sends them with a copy of the library's entry points, on a detached
// thread over a connection it opens and closes itself (never the manager's PBS.ServerSD). Back
// on the main thread, only when the exchange came back in time, the job is looked up again by
// name and the answers are applied (state, messages, node blame and reservations, failure
// counts). An exchange left running past the limit is not waited for: its answer is dropped
// with a log line ("late answer of RM ... dropped") when it ends, and the caller sees
// kscTimeout. Under a manager without threadedactions the exchange runs on the calling thread
// over the manager's connection, bounded by the library's own socket time-out; where the data
// load runs on a thread of its own (threadedqueries) that connection is the load's, and the
// exchange goes over the main thread's own one (KPBSActionConnection), closed when a request
// got no answer so that a late answer is never read as the next request's.
#include "KPBSJob.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <strings.h>

#include "KJob.h"
#include "KJobEnv.h"
#include "KJobName.h"
#include "KJobPath.h"
#include "KJobState.h"
#include "KJobTable.h"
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

#define KPBS_RECONNECT_TRIES 3 // calls in all when the connection was lost (15171)
#define KPBSE_UNKJOBID 15001   // the server does not know the job
#define KPBSE_BADSTATE 15018   // the request does not fit the job's state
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
  vsnprintf(EMsg, KMAX_LINE, Fmt, Ap);
  va_end(Ap);
}

static bool __PAActive(const krm_t *R) { return R->State == krmsActive; }

// The job's id at the server (64 bytes).
static void __PARMJobID(kjob_t *J, krm_t *R, char *ID)
{
  ID[0] = '\0';
  KJobGetName(J, nullptr, R, ID, KMAX_NAME, kjnRMName);
  if (ID[0] == '\0')
    KUStrCpy(ID, J->Name, KMAX_NAME);
}

// Starts a new failure count when the iteration changed.
static void __PANewIterationCount(krm_t *R)
{
  if (R->FailIteration != KSched.Iteration) {
    R->FailIteration = KSched.Iteration;
    R->FailCount = 0;
  }
}

// -- the remote exchange of a job action
//
// Every job action is split in three: the main thread builds the requests from the job and
// the manager (prepare), the exchange sends them using only its own copies (the job's id,
// the texts, the library's entry points and a connection), and the main thread applies the
// answers to the job, looked up again by name, once the exchange came back in time. Where
// the manager runs driver calls on threads (KRMDriverRunsDetached) the exchange runs on one,
// over a connection it opens and closes itself, so an exchange left running past the time
// limit touches neither the job nor the manager nor the manager's connection; its answer is
// dropped with a log line when it ends.

// One request of a job action; the answer is filled in by the exchange.
struct __kpbsreq_t {
  enum KindEnum { Alter, Hold, Rls, Move, Run, AsyRun, Del, Rerun, Sig } Kind = Alter;
  const char *Tag = "";     // what the request is for, to the applying step
  std::string ID;           // the job's id at the server
  std::string Arg;          // hold types, queue, signal, task list, delete extension, "force"
  bool HasArg = true;       // FALSE: no argument (a plain rerun)
  std::string Name, Res;    // the attribute and resource as sent (alter) or as given
  std::string Value;        // the value sent (alter)
  int Op = KPBS_SET;        // the library's operation (alter)
  std::string GivenName, GivenRes, GivenValue; // what the caller asked for, for messages
  bool HasGivenValue = false;
  bool Retry = false;      // sent again after a reconnect when the connection was lost
  bool StopOnFail = true;  // a refusal ends the exchange
  // The answer.
  bool Sent = false;
  int RC = -1;     // the library's result; -1 when its entry point is missing
  int Errno = 0;   // the library's error number after a refusal
  std::string Text; // the server's error text after a refusal
};

struct __kpbsexchange_t : krmdrivercall_t {
  kpbsapi_t API{};        // the library's entry points, copied before the exchange
  krm_t *R = nullptr;     // an exchange on the calling thread only: R's connection is used
                          // and re-initialised when lost
  bool Keeps = false;     // an exchange on the calling thread over the main thread's own
  int Lent = -1;          // connection Lent (KPBSActionConnection; made here when closed,
                          // replaced when lost): the one left at the end is in Lent
  std::string Server;     // a detached exchange's server; it connects on its own (and the
                          // one a lent connection is replaced with)
  std::string RMName, JobName, Action; // copies, for the log
  std::vector<__kpbsreq_t> Req;

  int Send(int SD, __kpbsreq_t &Q) const
  {
    std::string A = Q.Arg, ID = Q.ID;
    char *AP = Q.HasArg ? A.data() : nullptr;
    char Loc[1] = "";
    switch (Q.Kind) {
    case __kpbsreq_t::Run:
    case __kpbsreq_t::AsyRun: {
      auto F = (Q.Kind == __kpbsreq_t::AsyRun) ? API.pbs_asyrunjob : API.pbs_runjob;
      return (F != nullptr) ? F(SD, ID.data(), Loc, AP) : -1;
    }
    case __kpbsreq_t::Del:
      return (API.pbs_deljob != nullptr) ? API.pbs_deljob(SD, ID.data(), AP) : -1;
    case __kpbsreq_t::Rerun:
      return (API.pbs_rerunjob != nullptr) ? API.pbs_rerunjob(SD, ID.data(), AP) : -1;
    case __kpbsreq_t::Sig:
      return (API.pbs_sigjob != nullptr) ? API.pbs_sigjob(SD, ID.data(), AP, nullptr) : -1;
    case __kpbsreq_t::Hold:
      return (API.pbs_holdjob != nullptr) ? API.pbs_holdjob(SD, ID.data(), AP, nullptr) : -1;
    case __kpbsreq_t::Rls:
      return (API.pbs_rlsjob != nullptr) ? API.pbs_rlsjob(SD, ID.data(), AP, nullptr) : -1;
    case __kpbsreq_t::Move:
      return (API.pbs_movejob != nullptr) ? API.pbs_movejob(SD, ID.data(), AP, nullptr) : -1;
    case __kpbsreq_t::Alter: {
      if (API.pbs_alterjob == nullptr)
        return -1;
      std::string N = Q.Name, Res = Q.Res, V = Q.Value;
      attrl L{};
      L.name = N.data();
      L.resource = Res.empty() ? nullptr : Res.data();
      L.value = V.data();
      L.op = Q.Op;
      return API.pbs_alterjob(SD, ID.data(), &L, nullptr);
    }
    }
    return -1;
  }

  int Connect() const
  {
    if (API.pbs_connect == nullptr)
      return -1;
    std::string S = Server;
    return API.pbs_connect(S.data());
  }

  // A new connection after a lost one; FALSE when none could be made.
  bool Reconnect(int *SD)
  {
    if (R != nullptr) {
      if (KPBSInitialize(R, nullptr, nullptr) == FAILURE)
        return false;
      *SD = R->PBS.ServerSD;
      return true;
    }
    if (*SD >= 0 && API.pbs_disconnect != nullptr)
      API.pbs_disconnect(*SD);
    *SD = Connect();
    return *SD >= 0;
  }

  int Run() override
  {
    const bool Lends = (R == nullptr && Keeps);
    int SD = (R != nullptr) ? R->PBS.ServerSD : (Lends && Lent >= 0) ? Lent : Connect();
    if (R == nullptr && SD < 0 && !Req.empty()) {
      __kpbsreq_t &Q = Req.front();
      Q.Sent = true;
      Q.Errno = KPBSErrno(&API);
      Q.RC = (Q.Errno != 0) ? Q.Errno : -1;
      Q.Text = "cannot connect to server '" + Server + "'";
      return SUCCESS;
    }
    for (__kpbsreq_t &Q : Req) {
      const int Tries = Q.Retry ? KPBS_RECONNECT_TRIES : 1;
      for (int Try = 0; Try < Tries; Try++) {
        Q.RC = Send(SD, Q);
        Q.Sent = true;
        if (Q.RC != KPBSE_LOSTCONN || Try + 1 == Tries || !Reconnect(&SD))
          break;
      }
      if (Q.RC != 0) {
        if (API.pbs_geterrmsg != nullptr) {
          char *E = API.pbs_geterrmsg(SD);
          Q.Text = (E != nullptr) ? E : "";
          free(E);
        }
        Q.Errno = KPBSErrno(&API);
        if (Q.StopOnFail)
          break;
      }
    }
    if (Lends)
      Lent = SD;
    else if (R == nullptr && SD >= 0 && API.pbs_disconnect != nullptr)
      API.pbs_disconnect(SD);
    return SUCCESS;
  }

  // The result and error number of the last request sent (0, 0 when none was).
  std::pair<int, int> Last() const
  {
    for (auto Q = Req.rbegin(); Q != Req.rend(); ++Q)
      if (Q->Sent)
        return {Q->RC, Q->Errno};
    return {0, 0};
  }

  void Dropped(int) override
  {
    std::string Answers;
    for (const __kpbsreq_t &Q : Req)
      if (Q.Sent)
        Answers += std::string(Answers.empty() ? "" : ", ") + Q.Tag + "=" + std::to_string(Q.RC);
    KLOG(3, fPBS, klWARNING, "late answer of RM '%s' to %s of job '%s' dropped (%s)\n",
         RMName.c_str(), Action.c_str(), JobName.c_str(), Answers.c_str());
  }

  // The answer of the request tagged Tag; null when it was not sent.
  const __kpbsreq_t *Answer(const char *Tag) const
  {
    for (const __kpbsreq_t &Q : Req)
      if (strcmp(Q.Tag, Tag) == 0)
        return Q.Sent ? &Q : nullptr;
    return nullptr;
  }
};

// A new exchange for Action of J on R.
static std::shared_ptr<__kpbsexchange_t> __PAExchangeFor(const kjob_t *J, const krm_t *R,
                                                         const char *Action)
{
  auto X = std::make_shared<__kpbsexchange_t>();
  X->JobName = J->Name;
  X->RMName = R->Name;
  X->Action = Action;
  return X;
}

// Runs X for R: on this thread over R's connection (the main thread's own one where the data
// load runs on a thread), or where R runs driver calls detached on a thread of its own over a
// connection of its own, waited for at most R's time limit. SUCCESS when the answers are in
// X. FAILURE with *SC kscTimeout (the answer is dropped when it comes) or kscNoMemory (no
// thread); EMsg is then left empty.
static int __PAExchange(krm_t *R, const std::shared_ptr<__kpbsexchange_t> &X,
                        KStatusCodeEnum *SC)
{
  X->API = KPBSAPI;
  const bool Lends = !KRMDriverRunsDetached(R) && KPBSLoadRunsOnThread(R);
  if (KRMDriverRunsDetached(R) || Lends)
    X->Server = KPBSServerName(R);
  if (Lends) {
    X->Keeps = true;
    X->Lent = KPBSActionConnection(R, nullptr); // a failed connect is tried again in Run
  } else if (!KRMDriverRunsDetached(R))
    X->R = R;
  X->Owns = (X->R == nullptr && !Lends);
  KStatusCodeEnum RunSC = kscNoError;
  const int Result = KRMDriverRun(R, X, &RunSC);
  if (Lends) {
    const std::pair<int, int> L = X->Last();
    KPBSActionConnectionDone(R, X->Lent, L.first, L.second);
  }
  if (Result == SUCCESS)
    return SUCCESS;
  KLOG(3, fPBS, klWARNING, "%s of job '%s' on RM '%s' not applied (%s)\n", X->Action.c_str(),
       X->JobName.c_str(), R->Name, (RunSC == kscTimeout) ? "time limit passed" : "no thread");
  if (SC != nullptr)
    *SC = RunSC;
  return FAILURE;
}

// TRUE when J is filed under its name in the job table.
static bool __PAInTable(kjob_t *J)
{
  kjob_t *F = nullptr;
  return KJobTableFind(J->Name, &F) == SUCCESS && F == J;
}

// The job an exchange worked for, looked up again by name: the same record when it is still
// filed under Name (or, for a job that was never in the table, the caller's record, which
// nothing could remove while the caller waited). Null, logged, when it went.
static kjob_t *__PAJobAgain(kjob_t *J, const std::string &Name, bool InTable, const char *Action)
{
  if (!InTable)
    return J;
  kjob_t *F = nullptr;
  if (KJobTableFind(Name.c_str(), &F) == SUCCESS && F == J)
    return J;
  KLOG(3, fPBS, klWARNING, "job '%s' went during its %s - answer not applied\n", Name.c_str(),
       Action);
  return nullptr;
}

// Sets the status of an action whose job went during the exchange.
template <typename T> static int __PAJobWent(char *EMsg, T *SC, const std::string &Name)
{
  __PAMsg(EMsg, "job %s was removed during the request", Name.c_str());
  if (SC != nullptr)
    *SC = static_cast<T>(kscNoEnt);
  return FAILURE;
}

// Hands the exchange's failure status to an action's status of either type.
template <typename T> static int __PAExchangeFailed(T *SC, KStatusCodeEnum XSC)
{
  if (SC != nullptr)
    *SC = static_cast<T>(XSC);
  return FAILURE;
}

// -- attribute changes

// TRUE when Name (any case, any length) begins the keyword Key.
static bool __PAPrefixOf(const char *Name, const char *Key)
{
  const size_t L = strlen(Name);
  return L > 0 && L <= strlen(Key) && strncasecmp(Name, Key, L) == 0;
}

// The request that changes attribute Name (Resource) of the job ID to Value with Op. 1 with
// the request in *Q; 0 when there is nothing to send (a hold of no known type); -1 when the
// change is refused, with the reason in EMsg (may be null).
static int __PAModifyReq(const krm_t *R, const char *ID, const char *Name, const char *Resource,
                         const char *Value, KObjectSetModeEnum Op, const char *Tag,
                         __kpbsreq_t *Q, char *EMsg)
{
  // A value that does not fit is refused rather than cut.
  const size_t VLen = (Value != nullptr) ? strlen(Value) : 0;
  const bool ExecTime = Name != nullptr && strcasecmp(Name, "execution_time") == 0;
  if ((Name != nullptr && strlen(Name) >= KMAX_LINE) ||
      (Resource != nullptr && strlen(Resource) >= KMAX_LINE) ||
      VLen >= (ExecTime ? 262144u : 65536u)) {
    __PAMsg(EMsg, "job attribute or value too long");
    return -1;
  }
  int BOp;
  const std::string V = (Value != nullptr) ? Value : "";
  if (VLen == 0) {
    BOp = KPBS_UNSET;
  } else if (Op == kAdd) {
    BOp = (R->Version <= 252 && Name != nullptr && strcmp(Name, "Variable_List") == 0) ? KPBS_SET
                                                                                       : KPBS_INCR;
  } else if (Op == kUnset && Name != nullptr && strcasecmp(Name, "Hold") == 0) {
    BOp = KPBS_UNSET;
  } else {
    BOp = KPBS_SET;
  }
  *Q = __kpbsreq_t{};
  Q->Tag = Tag;
  Q->ID = ID;
  Q->GivenName = (Name != nullptr) ? Name : "";
  Q->GivenRes = (Resource != nullptr) ? Resource : "";
  Q->GivenValue = V;
  Q->HasGivenValue = Value != nullptr;
  Q->Name = Q->GivenName;
  Q->Res = Q->GivenRes;
  if (Name != nullptr && strcasecmp(Name, "hold") == 0) {
    std::string Types;
    if (BOp == KPBS_UNSET) {
      Types = "uso";
    } else {
      if (V.find("user") != std::string::npos)
        Types += "u";
      if (V.find("system") != std::string::npos)
        Types += "s";
    }
    if (Types.empty())
      return 0;
    Q->Kind = (BOp == KPBS_SET) ? __kpbsreq_t::Hold : __kpbsreq_t::Rls;
    Q->Arg = Types;
    return 1;
  }
  if (Name != nullptr && strcasecmp(Name, "queue") == 0) {
    Q->Kind = __kpbsreq_t::Move;
    Q->Arg = V;
    return 1;
  }
  if (Name == nullptr) {
    Q->Name = "";
  } else if (strcasecmp(Name, "feature") == 0 || strcasecmp(Name, "features") == 0) {
    Q->Name = "Resource_List";
    Q->Res = "feature";
  } else if (__PAPrefixOf(Name, "size")) {
    Q->Name = "Resource_List";
    Q->Res = "size";
  } else if (__PAPrefixOf(Name, "MailUser")) {
    Q->Name = "Mail_Users";
    Q->Res = "";
  } else if (__PAPrefixOf(Name, "account")) {
    Q->Name = "Account_Name";
    Q->Res = "";
  } else if (strcasecmp(Name, "jobname") == 0) {
    Q->Name = "Job_Name";
    Q->Res = "";
  } else if (strcasecmp(Name, "userprio") == 0) {
    Q->Name = "Priority";
    Q->Res = "";
  }
  Q->Kind = __kpbsreq_t::Alter;
  Q->Value = V;
  Q->Op = BOp;
  Q->Retry = true;
  return 1;
}

// Reports a refused attribute change Q (main thread): the event, the message in EMsg (may be
// null), *SC kscNoEnt when the server does not know the job; a stale library connection of a
// PBS-family manager of another type is opened again. Always FAILURE.
static int __PAModifyFailed(krm_t *R, const __kpbsreq_t &Q, char *EMsg, KStatusCodeEnum *SC)
{
  const char *Value = Q.HasGivenValue ? Q.GivenValue.c_str() : "NULL";
  const std::string RC = std::to_string(Q.RC);
  KLOGEVENT(KWM_UNABLE_TO_SET_JOB_ATTRIBUTE, Q.ID.c_str(), Q.Name.c_str(), Q.Res.c_str(), Value,
            RC.c_str(), Q.Text.c_str());
  const char *Text = Q.Text.empty() ? "???" : Q.Text.c_str();
  if (Q.Errno == KPBSE_UNKJOBID) {
    __PAMsg(EMsg,
            "cannot set job '%s' attr '%s:%s' to '%.64s' - job may have been removed externally "
            "(rc: %d '%s')\n",
            Q.ID.c_str(), Q.GivenName.c_str(), Q.GivenRes.c_str(), Value, Q.RC, Text);
    if (SC != nullptr)
      *SC = kscNoEnt;
  } else {
    __PAMsg(EMsg, "cannot set job '%s' attr '%s:%s' to '%.64s' (rc: %d '%s')\n", Q.ID.c_str(),
            Q.GivenName.c_str(), Q.GivenRes.c_str(), Value, Q.RC, Text);
  }
  if (Q.Errno == KPBSE_STALE && R->Type != krmtPBS) {
    KLOGEVENT(KWM_PBS_API_STALE);
    KPBSInitialize(R, nullptr, nullptr);
  }
  return FAILURE;
}

// -- task lists

// The node's name as the server knows it.
static std::string __PAServerName(const krm_t *R, const knode_t *N)
{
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
  if (bmisset(&J->Flags, kjfAllProcs) || NCPUs == -1) {
    snprintf(B, sizeof(B), "%s:ppn=%d", Name.c_str(), N->CRes.Procs);
    *Out += B;
    return;
  }
  if (__PAExactTask() && NCPUs >= 2) {
    for (int I = 0; I < NCPUs; I++)
      *Out += ((I > 0) ? "+" : "") + Name;
    return;
  }
  if (TC == 1 && !NodeCentric) {
    if (NCPUs < 2) {
      *Out += Name;
    } else {
      snprintf(B, sizeof(B), "%s:ppn=%d", Name.c_str(), NCPUs);
      *Out += B;
    }
    return;
  }
  const bool Mult = NodeCentric || J->NewTaskDefinition == 1 ||
                    bmisset(&J->IFlags, kjifPBSGPUSSpecified) ||
                    bmisset(&J->IFlags, kjifPBSMICSSpecified);
  snprintf(B, sizeof(B), "%s:ppn=%d", Name.c_str(), Mult ? TC * NCPUs : TC);
  *Out += B;
  if (!Suffix || RQ == nullptr)
    return;
  const int G = __PAGResIndex("GPUS"), M = __PAGResIndex("MICS");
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
      if (N->RM != R)
        continue;
      if (!Clause.empty())
        Clause += "+";
      __PAEntry(J, R, __PAServerName(R, N), N, TC, RQ->DRes.Procs, RQ, true, &Clause);
    }
    if (Clause.empty())
      continue;
    *Out += (First ? "" : "|") + Clause;
    First = false;
  }
  return SUCCESS;
}

int __KPBSNLToTaskKString(kjob_t *J, const knl_t *NL, krm_t *R, kbool_t, std::string *Out)
{
  if (J == nullptr || R == nullptr || Out == nullptr || J->Req[0] == nullptr)
    return SUCCESS;
  const int NCPUs = J->Req[0]->DRes.Procs;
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
    if (__PAExactTask() && NCPUs >= 2) {
      for (int I = 0; I < NCPUs; I++)
        *Out += ((I > 0) ? "+" : "") + Name;
      continue;
    }
    __PAEntry(J, R, Name, N, TC, NCPUs, nullptr, false, Out);
    const bool Plain = !(bmisset(&J->Flags, kjfAllProcs) || NCPUs == -1) &&
                       !(TC == 1 && R->SubmitPolicy != krmspNodeCentric);
    if (!Plain)
      continue;
    char B[64];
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

// The variable list a job that asked for its environment hands to the server.
static int __PAEnvVarList(kjob_t *J, const krm_t *R, std::string *List)
{
  if (KJobGetEnvVars(J, ',', *List) == FAILURE)
    return FAILURE;
  KLOG(7, fPBS, klTRACE1, "setting job's kuvo env variable list with: %s\n", List->c_str());
  if (R->Version <= 252 && J->Env.BaseEnv != nullptr && J->Env.BaseEnv[0] != '\0')
    *List += std::string(",") + J->Env.BaseEnv;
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
  if (!bmisset(&J->IFlags, kjifEnvRequested))
    return SUCCESS;
  std::string List;
  if (__PAEnvVarList(J, R, &List) == FAILURE)
    return FAILURE;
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
  const std::string After = (MPos != std::string::npos) ? Text.substr(MPos + 4) : "";
  const size_t HPos = Text.find("REJHOST=");
  if (HPos != std::string::npos) {
    const char *H = Text.c_str() + HPos + 8;
    const std::string Host(H, strcspn(H, " \t\n"));
    knode_t *N = nullptr;
    if (KNodeFind(Host.c_str(), &N) == SUCCESS && N != nullptr && N != J->RejectN) {
      J->RejectN = N;
      KMBAdd(&N->MB, Message, nullptr, kmbtNONE, 0, 0, nullptr);
      KNodeReserve(N, (rc == KPBSE_NODEREJ) ? 5 : KSched.NodeFailureReserveTime, "rmfailure",
                   Profile, (MPos != std::string::npos) ? After.c_str() : "Node Failure Detected");
    }
    return;
  }
  if (MPos != std::string::npos && After.rfind("send failed", 0) == 0) {
    knode_t *N = KNLReturnNodeAtIndex(&J->NodeList, 0);
    if (N != nullptr && N != J->RejectN) {
      KMBAdd(&N->MB, Message, nullptr, kmbtNONE, 0, 0, nullptr);
      KNodeReserve(N, KSched.NodeFailureReserveTime, "rmfailure", Profile, After.c_str());
    }
  }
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

// -- the actions as a table
//
// Every action has the same shape: checks on the calling thread, a prepare step that copies
// what the requests need from the job and the manager into an exchange, the exchange under
// the time limit, the job looked up again by name, and an apply step that writes the answers
// back on the calling thread. __PARun drives that shape from one row of __PAActions.

// What an action's caller gives and what its prepare step hands to its apply step.
struct __paargs_t {
  const char *Message = nullptr;  // cancel: the reason sent as the delete extension
  kbool_t Terminate = FALSE;      // checkpoint
  const char *Name = nullptr, *Resource = nullptr, *Value = nullptr; // modify
  KObjectSetModeEnum Op = kSet;   // modify
  std::string Sig;                // signal, suspend, resume: the signal sent
  const char *SigAction = nullptr; // signal: the caller's action text
  std::string TaskList;           // start: built by the checks
  std::string ID;                 // the job's id at the server (prepare)
  bool NeedNodes = false;         // start: the task list is set and cleared around the run
};

// One action: its name (for the exchange and the logs), whether the answer is applied to the
// job found again by name, and its two steps. Prepare: 1 to send, 0 when there is nothing to
// send (SUCCESS), -1 when the action is refused (EMsg, SC set). Apply: the action's result.
struct __paaction_t {
  const char *Action;
  bool LookUpAgain;
  int (*Prepare)(kjob_t *J, krm_t *R, __paargs_t *A, __kpbsexchange_t *X, char *EMsg,
                 KStatusCodeEnum *SC);
  int (*Apply)(kjob_t *J, krm_t *R, const __paargs_t &A, const __kpbsexchange_t &X, char *EMsg,
               KStatusCodeEnum *SC);
};

// Runs action T for J on R.
static int __PARun(const __paaction_t &T, kjob_t *J, krm_t *R, __paargs_t *A, char *EMsg,
                   KStatusCodeEnum *SC)
{
  char ID[KMAX_NAME];
  __PARMJobID(J, R, ID);
  A->ID = ID;
  auto X = __PAExchangeFor(J, R, T.Action);
  const int Made = T.Prepare(J, R, A, X.get(), EMsg, SC);
  if (Made <= 0)
    return (Made == 0) ? SUCCESS : FAILURE;
  const bool InTable = __PAInTable(J);
  KStatusCodeEnum XSC = kscNoError;
  if (__PAExchange(R, X, &XSC) == FAILURE)
    return __PAExchangeFailed(SC, XSC);
  if (T.LookUpAgain) {
    J = __PAJobAgain(J, X->JobName, InTable, T.Action);
    if (J == nullptr)
      return __PAJobWent(EMsg, SC, X->JobName);
  }
  return T.Apply(J, R, *A, *X, EMsg, SC);
}

// Runs T for an action whose status is a plain int: a status the action does not set stays.
static int __PARunIntSC(const __paaction_t &T, kjob_t *J, krm_t *R, __paargs_t *A, char *EMsg,
                        int *SC)
{
  KStatusCodeEnum S = (SC != nullptr) ? static_cast<KStatusCodeEnum>(*SC) : kscNoError;
  const int RC = __PARun(T, J, R, A, EMsg, &S);
  if (SC != nullptr)
    *SC = S;
  return RC;
}

// -- start

static int __PAStartPrepare(kjob_t *J, krm_t *R, __paargs_t *A, __kpbsexchange_t *X,
                            char *EMsg, KStatusCodeEnum *SC)
{
  const char *ID = A->ID.c_str();
  char Buf[KMAX_LINE] = "";
  __kpbsreq_t Q;
  if (J->Req[0] != nullptr && J->Req[0]->TaskRequestList[2] > 0) {
    snprintf(Buf, sizeof(Buf), "%d", J->Req[0]->TaskRequestList[0]);
    char M[KMAX_LINE] = "";
    if (__PAModifyReq(R, ID, "Resource_List", "nodes", Buf, kSet, "nodes", &Q, M) < 0) {
      KLOGEVENT(KWM_UNABLE_SET_NODE_COUNT, J->Name, M);
      return -1;
    }
    X->Req.push_back(std::move(Q));
    snprintf(Buf, sizeof(Buf), "%ld", J->SpecWCLimit[0]);
    if (__PAModifyReq(R, ID, "Resource_List", "walltime", Buf, kSet, "walltime", &Q, M) < 0) {
      KLOGEVENT(KWM_UNABLE_SET_WALLTIME, J->Name, M);
      return -1;
    }
    X->Req.push_back(std::move(Q));
  }
  A->NeedNodes = !R->PBS.NoNN;
  if (A->NeedNodes) {
    char M[KMAX_LINE] = "";
    if (__PAModifyReq(R, ID, "Resource_List", "neednodes", A->TaskList.c_str(), kSet,
                      "tasklist", &Q, M) < 0) {
      KLOGEVENT(KWM_UNABLE_SET_TASKLIST, J->Name, M);
      __PAMsg(EMsg, "job cannot be started on RM %s - cannot set Tasklist: %s", R->Name, M);
      if (SC != nullptr)
        *SC = kscRemoteFailure;
      return -1;
    }
    X->Req.push_back(std::move(Q));
  }
  std::string Env;
  if (bmisset(&J->IFlags, kjifEnvRequested) && __PAEnvVarList(J, R, &Env) == SUCCESS) {
    if (__PAModifyReq(R, ID, "Variable_List", nullptr, Env.c_str(), kAdd, "env", &Q, nullptr) < 0) {
      KLOGEVENT(KWM_ADD_VARIABLE_TO_JOB_FAILURE, J->Name);
    } else {
      Q.StopOnFail = false; // the start goes on without the variables
      X->Req.push_back(std::move(Q));
    }
  }
  Q = __kpbsreq_t{};
  Q.Kind = bmisset(&R->Flags, krmfASyncStart) ? __kpbsreq_t::AsyRun : __kpbsreq_t::Run;
  Q.Tag = "run";
  Q.ID = ID;
  Q.Arg = A->TaskList;
  Q.Retry = true;
  Q.StopOnFail = false;
  X->Req.push_back(std::move(Q));
  if (A->NeedNodes &&
      __PAModifyReq(R, ID, "Resource_List", "neednodes", "", kSet, "clear", &Q, nullptr) > 0) {
    Q.StopOnFail = false;
    X->Req.push_back(std::move(Q));
  }
  return 1;
}

static int __PAStartApply(kjob_t *J, krm_t *R, const __paargs_t &A, const __kpbsexchange_t &X,
                          char *EMsg, KStatusCodeEnum *SC)
{
  for (const char *Tag : {"nodes", "walltime", "tasklist", "env"}) {
    const __kpbsreq_t *Q = X.Answer(Tag);
    if (Q == nullptr || Q->RC == 0)
      continue;
    char M[KMAX_LINE] = "";
    KStatusCodeEnum MSC = kscNoError;
    __PAModifyFailed(R, *Q, M, &MSC);
    if (strcmp(Tag, "env") == 0) {
      KLOGEVENT(KWM_ADD_VARIABLE_TO_JOB_FAILURE, J->Name);
      continue;
    }
    if (strcmp(Tag, "tasklist") == 0) {
      KLOGEVENT(KWM_UNABLE_SET_TASKLIST, J->Name, M);
      __PAMsg(EMsg, "job cannot be started on RM %s - cannot set Tasklist: %s", R->Name, M);
      if (SC != nullptr)
        *SC = kscRemoteFailure;
      return FAILURE;
    }
    if (strcmp(Tag, "nodes") == 0)
      KLOGEVENT(KWM_UNABLE_SET_NODE_COUNT, J->Name, M);
    else
      KLOGEVENT(KWM_UNABLE_SET_WALLTIME, J->Name, M);
    return FAILURE;
  }
  if (A.NeedNodes)
    KLOG(7, fPBS, klTRACE1, "Tasklist for job '%s' set to '%s'\n", J->Name, A.TaskList.c_str());
  if (const __kpbsreq_t *C = X.Answer("clear")) {
    if (C->RC == 0) {
      KLOG(7, fPBS, klTRACE1, "neednodes cleared for job '%s'\n", J->Name);
    } else {
      char M[KMAX_LINE] = "";
      __PAModifyFailed(R, *C, M, nullptr);
      KLOG(3, fPBS, klALERT, "cannot reset hostlist for job '%s' - %s)\n", J->Name, M);
    }
  }
  const __kpbsreq_t *Run = X.Answer("run");
  const int rc = (Run != nullptr) ? Run->RC : -1;
  std::string Message;
  if (rc != 0) {
    const std::string Text = (Run != nullptr) ? Run->Text : "";
    char Buf[KMAX_LINE] = "";
    snprintf(Buf, sizeof(Buf), "cannot start job %s - RM failure, rc: %d, msg: '%s'", J->Name, rc,
             Text.c_str());
    Message = Buf;
    if (rc == KPBSE_DRAIN && bmisset(&R->Flags, krmfDrainOn15046))
      KNLMarkDrained(&J->NodeList);
    if (rc == KPBSE_BADSTATE && KSched.SideBySide) {
      const std::string RC = std::to_string(rc);
      KLOGEVENT(KWM_JOB_STARTED_ON_ANOTHER_RM, J->Name, RC.c_str(), Text.c_str(),
                A.TaskList.c_str());
      KMBAdd(&J->MessageBuffer, "job started externally", nullptr, kmbtNONE, 0, 0, nullptr);
      KJobSetState(J, kjsRunning);
      KNLClear(&J->NodeList);
      for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
        KNLClear(&J->Req[I]->NodeList);
      bmset(&J->SpecFlags, kjfNoResources);
      bmset(&J->Flags, kjfNoResources);
      KJobReleaseRsv(J, TRUE, TRUE);
      return SUCCESS;
    }
    __PAMsg(EMsg, "%s", Message.c_str());
    if (J->PreemptIteration < KSched.Iteration)
      KMBAdd(&J->MessageBuffer, Message.c_str(), nullptr, kmbtNONE, 0, 0, nullptr);
    const std::string RC = std::to_string(rc);
    KLOGEVENT(KWM_UNABLE_TO_START_JOB_RC, J->Name, RC.c_str(), Text.c_str(), A.TaskList.c_str());
    __KPBSBlameNode(J, rc, Text, Message.c_str());
  }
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

static int __PACancelPrepare(kjob_t *J, krm_t *R, __paargs_t *A, __kpbsexchange_t *X, char *,
                             KStatusCodeEnum *)
{
  char Extend[KMAX_LINE] = "";
  if (bmisset(&J->IFlags, kjifRequestForceCancel) &&
      !bmisset(&KSched.Flags, kschedfDisableRavlenJobPurging)) {
    KUStrCpy(Extend, "delpurge=1", sizeof(Extend));
  } else {
    snprintf(Extend, sizeof(Extend), "%s%s", (A->Message != nullptr) ? A->Message : "",
             bmisset(&R->Flags, krmfASyncDelete) ? "delasync" : "");
  }
  __kpbsreq_t Q;
  Q.Kind = __kpbsreq_t::Del;
  Q.Tag = "cancel";
  Q.ID = A->ID;
  Q.Arg = Extend;
  Q.Retry = true;
  X->Req.push_back(std::move(Q));
  return 1;
}

static int __PACancelApply(kjob_t *J, krm_t *R, const __paargs_t &A, const __kpbsexchange_t &X,
                           char *EMsg, KStatusCodeEnum *SC)
{
  const __kpbsreq_t &Q = X.Req.front();
  if (Q.RC == KPBSE_UNKJOBID) {
    bmset(&J->IFlags, kjifPurge);
  } else if (Q.RC != 0) {
    if (Q.RC == KPBSE_BADSTATE && (J->State == kjsStarting || J->State == kjsRunning)) {
      KLOG(3, fPBS, klINFO, "job '%s' cannot be cancelled, job may be exiting - %s\n", J->Name,
           Q.Text.empty() ? "NULL" : Q.Text.c_str());
      __PAMsg(EMsg, "job %s - cannot cancel, job may be exiting", J->Name);
    } else {
      char M[KMAX_LINE];
      if (!Q.Text.empty())
        snprintf(M, sizeof(M), "job %s - %s", J->Name, Q.Text.c_str());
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
      if (RQ->RMIndex == R->Index && RQ->ReqJID != nullptr && A.ID == RQ->ReqJID) {
        free(RQ->ReqJID);
        RQ->ReqJID = nullptr;
      }
    }
  KLOGEVENT(KWM_JOB_CANCEL, J->Name, "");
  return SUCCESS;
}

static int __PARequeuePrepare(kjob_t *J, krm_t *R, __paargs_t *A, __kpbsexchange_t *X, char *,
                              KStatusCodeEnum *)
{
  __kpbsreq_t Q;
  Q.Kind = __kpbsreq_t::Rerun;
  Q.Tag = "requeue";
  Q.ID = A->ID;
  Q.HasArg = bmisset(&J->IFlags, kjifFailedNodeAllocated) == TRUE;
  Q.Arg = Q.HasArg ? "force" : "";
  X->Req.push_back(std::move(Q));
  if (!R->PBS.NoNN) {
    __kpbsreq_t N;
    if (__PAModifyReq(R, A->ID.c_str(), "Resource_List", "neednodes", nullptr, kSet,
                      "neednodes", &N, nullptr) > 0) {
      N.StopOnFail = false;
      X->Req.push_back(std::move(N));
    }
  }
  return 1;
}

static int __PARequeueApply(kjob_t *J, krm_t *R, const __paargs_t &, const __kpbsexchange_t &X,
                            char *, KStatusCodeEnum *)
{
  const __kpbsreq_t &Q = X.Req.front();
  if (Q.RC != 0) {
    const std::string RC = std::to_string(Q.RC);
    KLOGEVENT(KWM_UNABLE_TO_REQUEUE, J->Name, RC.c_str(), Q.Text.empty() ? "NULL" : Q.Text.c_str());
    R->FailCount++;
    return FAILURE;
  }
  KLOGEVENT(KWM_JOB_REQUEUE, J->Name, "");
  if (const __kpbsreq_t *N = X.Answer("neednodes")) {
    if (N->RC == 0) {
      KLOG(7, fPBS, klTRACE1, "hostlist for job '%s' set\n", J->Name);
    } else {
      char M[KMAX_LINE] = "";
      __PAModifyFailed(R, *N, M, nullptr);
      KLOG(3, fPBS, klALERT, "cannot reset hostlist for job '%s')\n", J->Name);
    }
  }
  return SUCCESS;
}

static int __PACkptPrepare(kjob_t *, krm_t *R, __paargs_t *A, __kpbsexchange_t *X, char *,
                           KStatusCodeEnum *)
{
  __kpbsreq_t Q;
  Q.Tag = "checkpoint";
  Q.ID = A->ID;
  if (R->CheckpointSig[0] != '\0') {
    Q.Kind = __kpbsreq_t::Sig;
    Q.Arg = R->CheckpointSig;
  } else {
    Q.Kind = __kpbsreq_t::Hold;
    Q.Arg = "s";
  }
  X->Req.push_back(std::move(Q));
  return 1;
}

static int __PACkptApply(kjob_t *J, krm_t *R, const __paargs_t &, const __kpbsexchange_t &X,
                         char *, KStatusCodeEnum *)
{
  const __kpbsreq_t &Q = X.Req.front();
  if (Q.RC == 0) {
    KLOG(7, fPBS, klINFO, "job '%s' checkpointed\n", J->Name);
    return SUCCESS;
  }
  if (J->CheckpointStartTime == 0)
    J->CheckpointStartTime = static_cast<unsigned long>(KSched.Time);
  const std::string RC = std::to_string(Q.RC);
  KLOGEVENT(KWM_UNABLE_TO_CHECKPOINT, J->Name, RC.c_str(), Q.Text.empty() ? "NULL" : Q.Text.c_str());
  __PANewIterationCount(R);
  R->FailCount++;
  return FAILURE;
}

// -- modify, signal, suspend, resume

static int __PAModifyPrepare(kjob_t *, krm_t *R, __paargs_t *A, __kpbsexchange_t *X, char *EMsg,
                             KStatusCodeEnum *)
{
  __kpbsreq_t Q;
  const int Made = __PAModifyReq(R, A->ID.c_str(), A->Name, A->Resource, A->Value, A->Op,
                                 "modify", &Q, EMsg);
  if (Made > 0)
    X->Req.push_back(std::move(Q));
  return Made;
}

static int __PAModifyApply(kjob_t *, krm_t *R, const __paargs_t &, const __kpbsexchange_t &X,
                           char *EMsg, KStatusCodeEnum *SC)
{
  const __kpbsreq_t &Q = X.Req.front();
  if (Q.RC == 0)
    return SUCCESS;
  return __PAModifyFailed(R, Q, EMsg, SC);
}

static int __PASignalPrepare(kjob_t *, krm_t *, __paargs_t *A, __kpbsexchange_t *X, char *,
                             KStatusCodeEnum *)
{
  __kpbsreq_t Q;
  Q.Kind = __kpbsreq_t::Sig;
  Q.Tag = "signal";
  Q.ID = A->ID;
  Q.Arg = A->Sig;
  X->Req.push_back(std::move(Q));
  return 1;
}

// Reports a refused signal, suspend or resume (the event already logged). FAILURE.
static int __PASignalRefused(krm_t *R, const __kpbsreq_t &Q, char *EMsg)
{
  __PAMsg(EMsg, "RM Failure %d: '%s'", Q.RC, Q.Text.c_str());
  __PANewIterationCount(R);
  return FAILURE;
}

static int __PASignalApply(kjob_t *J, krm_t *R, const __paargs_t &A, const __kpbsexchange_t &X,
                           char *EMsg, KStatusCodeEnum *)
{
  const __kpbsreq_t &Q = X.Req.front();
  if (Q.RC == 0) {
    KLOGEVENT(KWM_JOB_SIGNALED, J->Name, (A.SigAction != nullptr) ? A.SigAction : "",
              A.Sig.c_str());
    return SUCCESS;
  }
  KLOGEVENT(KWM_UNABLE_TO_SIGNAL_JOB, J->Name, Q.Text.c_str());
  return __PASignalRefused(R, Q, EMsg);
}

static int __PASuspendApply(kjob_t *J, krm_t *R, const __paargs_t &, const __kpbsexchange_t &X,
                            char *EMsg, KStatusCodeEnum *)
{
  const __kpbsreq_t &Q = X.Req.front();
  if (Q.RC == 0) {
    KJobSetState(J, kjsSuspended);
    KLOGEVENT(KWM_JOB_ACTION_SUCCESSFUL, J->Name, "suspended");
    return SUCCESS;
  }
  KLOGEVENT(KWM_UNABLE_TO_SUSPEND_JOB, J->Name, Q.Text.c_str());
  return __PASignalRefused(R, Q, EMsg);
}

static int __PAResumeApply(kjob_t *J, krm_t *R, const __paargs_t &, const __kpbsexchange_t &X,
                           char *EMsg, KStatusCodeEnum *)
{
  const __kpbsreq_t &Q = X.Req.front();
  if (Q.RC == 0) {
    KJobSetState(J, kjsRunning);
    KLOGEVENT(KWM_JOB_ACTION_SUCCESSFUL, J->Name, "resumed");
    return SUCCESS;
  }
  KLOGEVENT(KWM_UNABLE_TO_RESUME_JOB, J->Name, Q.Text.c_str());
  __PAMsg(EMsg, "RM Failure %d: '%s'", Q.RC, Q.Text.c_str());
  if (Q.RC == KPBSE_UNKJOBID)
    KJobSetHold(J, khBatch, KSched.DeferTime, khrRMReject,
                "mom has lost job information - job cannot be resumed");
  __PANewIterationCount(R);
  return FAILURE;
}

// The actions: name, whether the answer goes to the job found again, prepare, apply.
enum __PAActionEnum { __paStart, __paCancel, __paRequeue, __paCheckpoint, __paModify, __paSignal,
                      __paSuspend, __paResume };

static const __paaction_t __PAActions[] = {
    {"start", true, __PAStartPrepare, __PAStartApply},
    {"cancel", true, __PACancelPrepare, __PACancelApply},
    {"requeue", true, __PARequeuePrepare, __PARequeueApply},
    {"checkpoint", true, __PACkptPrepare, __PACkptApply},
    {"modify", false, __PAModifyPrepare, __PAModifyApply},
    {"signal", true, __PASignalPrepare, __PASignalApply},
    {"suspend", true, __PASignalPrepare, __PASuspendApply},
    {"resume", true, __PASignalPrepare, __PAResumeApply},
};
static_assert(sizeof(__PAActions) / sizeof(__PAActions[0]) == __paResume + 1,
              "one row per action");

// -- the driver's entry points: checks, then the action's row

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
    __PANewIterationCount(R);
    R->FailCount++;
    __PAMsg(EMsg, "RM is not active");
    return FAILURE;
  }
  // A node the object map hides has no name at the server: no task list can name it.
  for (int I = -1; I < KMAX_REQ_PER_JOB; I++) {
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
  __paargs_t A;
  if (R->Version >= 413)
    __KPBSNLToTaskKStringWithPipeSeparator(J, R, &A.TaskList);
  else
    __KPBSNLToTaskKString(J, &J->NodeList, R, FALSE, &A.TaskList);
  if (A.TaskList.empty())
    KLOGEVENT(KWM_JOB_CANNOT_START, J->Name);
  if (KSched.EmulationMode == krmstLSF)
    __PALSFEnv(J);
  if (A.TaskList.empty()) {
    KLOGEVENT(KWM_JOB_CANNOT_START_TASK_EMPTY, J->Name);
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
  return __PARun(__PAActions[__paStart], J, R, &A, EMsg, SC);
}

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
  if (KSched.PreemptPolicy == kppCheckpoint && J->CheckpointStartTime == 0)
    return KPBSJobCkpt(J, R, TRUE, EMsg, reinterpret_cast<int *>(SC));
  __paargs_t A;
  A.Message = Message;
  return __PARun(__PAActions[__paCancel], J, R, &A, EMsg, SC);
}

int KPBSJobRequeue(kjob_t *J, krm_t *R, kjob_t **, char *EMsg, int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || (J->State != kjsStarting && J->State != kjsRunning &&
                       J->State != kjsSuspended && J->State != kjsCompleted))
    return FAILURE;
  // The load's connection says nothing of the main thread's where the load has a thread.
  if (R == nullptr || !__PAActive(R) || (!KPBSLoadRunsOnThread(R) && KPBSServerSD(R) < 0)) {
    __PAMsg(EMsg, "RM is not active");
    return FAILURE;
  }
  __paargs_t A;
  return __PARunIntSC(__PAActions[__paRequeue], J, R, &A, EMsg, SC);
}

int KPBSJobCkpt(kjob_t *J, krm_t *R, kbool_t TerminateJob, char *Msg, int *SC)
{
  if (J == nullptr || R == nullptr || (J->State != kjsStarting && J->State != kjsRunning))
    return FAILURE;
  if (!__PAActive(R)) {
    __PAMsg(Msg, "RM is not active");
    return FAILURE;
  }
  KLOG(7, fPBS, klTRACE1, "%s(%s,%s,%d)\n", __func__, J->Name, R->Name, TerminateJob);
  __paargs_t A;
  A.Terminate = TerminateJob;
  return __PARunIntSC(__PAActions[__paCheckpoint], J, R, &A, Msg, SC);
}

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
  __paargs_t A;
  A.Name = Name;
  A.Resource = Resource;
  A.Value = Value;
  A.Op = Op;
  return __PARun(__PAActions[__paModify], J, R, &A, EMsg, SC);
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
  if (KUBuildSignalString(Signo, Action, Sig) == FAILURE)
    return FAILURE;
  __paargs_t A;
  A.Sig = Sig;
  A.SigAction = Action;
  return __PARunIntSC(__PAActions[__paSignal], J, R, &A, EMsg, SC);
}

int KPBSJobSuspend(kjob_t *J, krm_t *R, char *EMsg, int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || R == nullptr)
    return FAILURE;
  if (!__PAActive(R)) {
    __PAMsg(EMsg, "RM is not active");
    return FAILURE;
  }
  __paargs_t A;
  A.Sig = (R->SuspendSig[0] != '\0') ? R->SuspendSig : "suspend";
  return __PARunIntSC(__PAActions[__paSuspend], J, R, &A, EMsg, SC);
}

int KPBSJobResume(kjob_t *J, krm_t *R, char *EMsg, int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || R == nullptr)
    return FAILURE;
  if (!__PAActive(R)) {
    __PAMsg(EMsg, "RM is not active");
    return FAILURE;
  }
  if (J->State != kjsSuspended)
    return FAILURE;
  __paargs_t A;
  A.Sig = "resume";
  return __PARunIntSC(__PAActions[__paResume], J, R, &A, EMsg, SC);
}

// -- which actions split

bool KPBSJobActionIsSplit(const krmfunc_t *Row, KRMFuncEnum F)
{
  if (Row == nullptr)
    return false;
  switch (F) {
  case krmJobStart:
    return Row->JobStart == KPBSJobStart;
  case krmJobCancel:
    return Row->JobCancel == KPBSJobCancel;
  case krmJobRequeue:
    return Row->JobRequeue == KPBSJobRequeue;
  case krmJobCheckpoint:
    return Row->JobCheckpoint == KPBSJobCkpt;
  case krmJobModify:
    return Row->JobModify == KPBSJobModify;
  case krmXJobSignal:
    return Row->JobSignal == KPBSJobSignal;
  case krmJobSuspend:
    return Row->JobSuspend == KPBSJobSuspend;
  case krmJobResume:
    return Row->JobResume == KPBSJobResume;
  case krmJobSubmit:
    return Row->JobSubmit == KPBSJobSubmit;
  default:
    return false;
  }
}
