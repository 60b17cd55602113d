// The PBS-family driver's queues as classes, queue create and modify, node modify and system
// modify on the server.
//
// Queue create and modify, node modify and system modify are exchanges of one manager request
// (__kpbsmgrx_t) built on the calling thread from copies (object name, attribute list); the
// caller writes its messages from the answer. A late one is dropped ("late answer of RM ... to
// modify of node ... dropped") and touches neither the class or node it was for nor the
// manager.
#include "KPBS.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <strings.h>

#include "KACL.h"
#include "KClass.h"
#include "KClassAttr.h"
#include "KCredAttr.h"
#include "KCredConst.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNode.h"
#include "KPBSAPI.h"
#include "KRMFunc.h"
#include "KUBitmap.h"
#include "KUParse.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns the queue records held in R->PBS.QData into classes with limits and node mappings, and
// sends changes the other way as single manager requests. KPBSQueueQuery goes through
// KPBSLoadQueueInfo, which takes the step lock and hands each named record to __KPBSLoadQueue. The
// create and modify functions check their input, turn it into __kpbsop_t entries where the request
// carries attributes, and pass through __KPBSMgrRequest and __KPBSMgrExchange. They may read the
// result and error text only after the exchange returned SUCCESS, because a detached request that
// ran out of time can still be writing them.
static void __KPBSMsg(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
}

// -- loading queue information

// Whether SpecN allows node N (no SpecN: every node).
static bool __KPBSAllows(const knode_t *SpecN, const knode_t *N)
{
  return SpecN == nullptr || SpecN == N;
}

// The node records its classes as bits at C->Index, so adding the same class twice changes
// nothing.
static void __KPBSAddClass(knode_t *N, const kclass_t *C)
{
  bmset(&N->Classes, C->Index);
  KLOG(7, fPBS, klTRACE3, "adding class '%s' to node '%s'\n", C->Name, N->Name);
}

// Maps the class to the hosts named in a list separated by commas or plus signs. Runs of
// separators count as one, so "n1+n2,,n3" yields n1, n2 and n3, and a null value yields none.
static void __KPBSHostList(kclass_t *C, knode_t *SpecN, const char *Value)
{
  // strtok_r writes terminators into its input, so it works on a copy and the server's record
  // stays whole.
  std::string Copy = (Value != nullptr) ? Value : "";
  char *Save = nullptr;
  for (char *H = strtok_r(Copy.data(), ",+", &Save); H != nullptr;
       H = strtok_r(nullptr, ",+", &Save)) {
    knode_t *N = nullptr;
    // A refresh of one node acts only on the list entry with exactly that node's name.
    if (SpecN != nullptr && strcmp(SpecN->Name, H) != 0)
      continue;
    // A host that is not in the node table is skipped without a message.
    if (KNodeFind(H, &N) == SUCCESS && N != nullptr)
      __KPBSAddClass(N, C);
  }
}

// The value travels as text (kdfString), so a number has to be turned into a string before it
// comes here.
static void __KPBSClassText(kclass_t *C, KClassAttrEnum A, const char *V)
{
  KClassSetAttr(C, nullptr, A, (void **)V, kdfString, kSet);
}

// Same as __KPBSClassText, but for credential limits held by the class, hence kxoClass.
static void __KPBSClassCred(kclass_t *C, KCredAttrEnum A, const char *V)
{
  KCredSetAttr(C, kxoClass, A, nullptr, (void *)V, nullptr, kdfString, kSet);
}

// The leading decimal number of Text, 0 without digits; -1 when it does not fit an int.
static long __KPBSLead(const char *Text)
{
  long V = 0;
  for (const char *P = Text; P != nullptr && *P >= '0' && *P <= '9'; P++) {
    V = V * 10 + (*P - '0');
    // Checking after each digit stops the loop before a 64-bit V can overflow, however long the
    // digits run. "2147483647" is returned as it is, "2147483648" gives -1, and "4:ppn=2" gives 4.
    // A sign is no digit, so "-5" gives 0 and -1 stays free as the error mark.
    if (V > INT32_MAX)
      return -1;
  }
  return V;
}

// resources_default, resources_max and resources_min of a fully loaded queue (all nodes).
static void __KPBSQueueLimit(kclass_t *C, const attrl *A)
{
  const char *N = A->name, *Res = A->resource, *V = A->value;
  if (Res == nullptr || V == nullptr)
    return;
  // Under exact node matching, node limits must not set processor limits as well, so the "nodes"
  // cases below leave those out.
  const bool Exact = bmisset(&KPar[0].JobNodeMatchBM, knmpExactNodeMatch);
  if (strcmp(N, "resources_default") == 0) {
    if (strcmp(Res, "nodes") == 0) {
      __KPBSClassText(C, kclaDefNode, V);
      __KPBSClassText(C, kclaDefProc, V);
    } else if (strcmp(Res, "neednodes") == 0 || strcmp(Res, "select") == 0) {
      // Tells a feature from a count. "4" is all digits and is skipped, "bigmem" stops at its
      // first letter and becomes the required feature, and "2:ppn=4" is skipped for its '='.
      const char *P = V;
      while (*P >= '0' && *P <= '9')
        P++;
      if (*P != '\0' && strchr(V, '=') == nullptr)
        __KPBSClassText(C, kclaDefReqFeature, V);
    } else if (strcmp(Res, "mem") == 0) {
      __KPBSClassText(C, kclaDefReqMem, V);
    } else if (strcmp(Res, "walltime") == 0) {
      __KPBSClassCred(C, kcaDefWCLimit, V);
    }
  } else if (strcmp(N, "resources_max") == 0) {
    // The class's present job maximums, read only to note on the class when the server's limit
    // replaces one.
    kjob_t *JMax = C->L.JobMaximums[0];
    if (strcmp(Res, "nodes") == 0) {
      const std::string Copy = std::string(V).substr(0, 63);
      const long NC = __KPBSLead(Copy.c_str());
      long TC = NC;
      const size_t Colon = Copy.find(':');
      // "ppn=" counts only directly after the first colon. "4:ppn=8" gives 4 nodes and 32
      // processors, while "4:bigmem:ppn=8" keeps the processor count at 4.
      if (Colon != std::string::npos && Copy.compare(Colon + 1, 4, "ppn=") == 0) {
        const long PPN = __KPBSLead(Copy.c_str() + Colon + 5);
        // Dividing the limit avoids an overflowing product: with ppn=8, INT32_MAX / 8 is
        // 268435455, so 268435456 nodes already give -1. The PPN > 0 test keeps the division from
        // a zero divisor.
        TC = (NC < 0 || PPN < 0 || (PPN > 0 && NC > INT32_MAX / PPN)) ? -1 : NC * PPN;
      }
      // One bad part drops the whole limit, so no node maximum is set without its processor
      // maximum.
      if (NC < 0 || TC < 0) {
        KLOG(3, fPBS, klALERT, "PBS queue '%s' node limit '%s' is out of range - ignored\n",
             C->Name, V);
        return;
      }
      const std::string NCText = std::to_string(NC), TCText = std::to_string(TC);
      __KPBSClassCred(C, kcaMaxNodePerJob, NCText.c_str());
      if (!Exact)
        __KPBSClassCred(C, kcaMaxProcPerJob, TCText.c_str());
      __KPBSClassText(C, kclaMaxNode, NCText.c_str());
    } else if (strcmp(Res, "ppn") == 0 || strcmp(Res, "ncpus") == 0 ||
               strcmp(Res, "procs") == 0) {
      __KPBSClassCred(C, kcaMaxProcPerJob, V);
    } else if (strcmp(Res, "nodect") == 0) {
      if (JMax != nullptr && JMax->Request.NC > 0)
        KMBAdd(&C->MB, "MAX.NODE value overwritten by PBS queue limit", nullptr, kmbtAnnotation,
               0, 0, nullptr);
      __KPBSClassCred(C, kcaMaxNodePerJob, V);
    } else if (strcmp(Res, "walltime") == 0) {
      // A walltime of "0" sets no limit and leaves the class's present one alone.
      if (strcmp(V, "0") == 0)
        return;
      if (JMax != nullptr && JMax->WCLimit > 0)
        KMBAdd(&C->MB, "MAX.WCLIMIT value overwritten by PBS queue limit", nullptr,
               kmbtAnnotation, 0, 0, nullptr);
      __KPBSClassCred(C, kcaMaxWCLimitPerJob, V);
    }
  } else if (strcmp(N, "resources_min") == 0) {
    if (strcmp(Res, "nodes") == 0) {
      // The same text serves as node and processor minimum, except under exact matching, where
      // only the node minimum is set.
      __KPBSClassText(C, kclaMinNode, V);
      if (!Exact)
        __KPBSClassText(C, kclaMinProc, V);
    } else if (strcmp(Res, "nodect") == 0) {
      __KPBSClassText(C, kclaMinNode, V);
    }
  }
}

// Reads the attribute list twice. The first pass finds the queue type and change time, which
// decide how the second pass treats the other attributes, so their order in the list does not
// matter.
static void __KPBSLoadQueue(krm_t *R, batch_status *Q, knode_t *SpecN, int SLoadFull)
{
  KLOG(7, fPBS, klTRACE3, "loading PBS queue '%s'\n", Q->name);
  bool Routing = false;
  const attrl *MTimeAttr = nullptr;
  for (const attrl *A = Q->attribs; A != nullptr; A = A->next) {
    if (A->name == nullptr)
      continue;
    if (strcmp(A->name, "queue_type") == 0 && A->value != nullptr &&
        strcmp(A->value, "Execution") != 0)
      Routing = true;
    if (strcmp(A->name, "mtime") == 0 && MTimeAttr == nullptr)
      MTimeAttr = A;
  }
  kclass_t *C = nullptr;
  if (KClassAdd(Q->name, &C) == FAILURE || C == nullptr) {
    KLOG(3, fPBS, klALERT, "cannot load PBS queue '%s' (RM=%s)\n", Q->name, R->Name);
    return;
  }
  bmunset(&C->Flags, kcfRemote);
  // A queue of another type than Execution becomes a private class. Its host list is ignored and
  // it is not mapped to nodes below.
  if (Routing)
    C->IsPrivate = TRUE;
  // SLoadFull 1 reads everything, 2 reads everything only when the queue's mtime is not older than
  // the one last seen, and other values read just the started state and the access list settings.
  bool Full = (SLoadFull == 1);
  if (SLoadFull == 2) {
    Full = false;
    if (MTimeAttr != nullptr && MTimeAttr->value != nullptr) {
      char *End = nullptr;
      const unsigned long long M = strtoull(MTimeAttr->value, &End, 10);
      // End still at the start means there were no digits. Equal times load again, so a second
      // change within the same second is not missed: with RMMTime 100, an mtime of 100 or 105
      // loads in full and 99 does not.
      if (End != MTimeAttr->value && M >= C->RMMTime) {
        C->RMMTime = static_cast<unsigned long>(M);
        Full = true;
      }
    }
  }

  const char *Users = nullptr;
  // Three states are needed: when the server does not mention acl_user_enable, the class keeps the
  // user list it has.
  int UserACL = -1; // -1 unset, else the boolean
  bool LogicOr = false, Mapped = false;
  for (const attrl *A = Q->attribs; A != nullptr; A = A->next) {
    if (A->name == nullptr)
      continue;
    const char *N = A->name, *V = A->value;
    KLOG(7, fPBS, klTRACE3, "loading PBS queue attribute '%s'  value: '%s'  (r: %s)\n", N,
         (V != nullptr) ? V : "", (A->resource != nullptr) ? A->resource : "");
    // The started state and the access list settings stand before the Full test, so each load
    // refreshes them even when the limits are left alone.
    if (strcmp(N, "started") == 0) {
      C->IsDisabled = (KUBoolFromString(V, FALSE) == TRUE) ? FALSE : TRUE;
      KLOG(7, fPBS, klTRACE3, "queue '%s' started state set to %s\n", C->Name,
           (C->IsDisabled == TRUE) ? "FALSE" : "TRUE");
      continue;
    }
    if (strcmp(N, "acl_logic_or") == 0) {
      C->RMACLEnforce = KUBoolFromString(V, FALSE);
      LogicOr = (C->RMACLEnforce == TRUE);
      continue;
    }
    if (strcmp(N, "acl_user_enable") == 0) {
      UserACL = (KUBoolFromString(V, FALSE) == TRUE) ? 1 : 0;
      continue;
    }
    if (strcmp(N, "acl_users") == 0) {
      Users = V;
      continue;
    }
    if (!Full) {
      // A partial load does not read the hosts, but has to remember that there is a list.
      // Otherwise the loop at the end would add the class to all nodes of the manager.
      if (strcmp(N, "hostlist") == 0 && C->IsPrivate != TRUE)
        Mapped = true;
      continue;
    }
    // A class with a host expression of its own counts as mapped, which keeps it out of the node
    // loop at the end.
    if (C->HostExp != nullptr)
      Mapped = true;
    if (strcmp(N, "Priority") == 0) {
      // A priority marked as local wins over the server's.
      if (!bmisset(&C->F.Flags, kffIsLocalPriority)) {
        C->F.CredPriority = __KPBSLead(V);
        bmset(&KPar[0].FSC.PSCIsActive, kpsCC);
        KLOG(7, fPBS, klTRACE3, "queue '%s' priority set to %ld\n", C->Name, C->F.CredPriority);
      }
    } else if (strcmp(N, "max_running") == 0) {
      if (V != nullptr)
        __KPBSClassCred(C, kcaMaxJob, V);
      KLOG(7, fPBS, klTRACE3, "queue '%s' maxrunning set to %s\n", C->Name, (V != nullptr) ? V : "");
    } else if (strcmp(N, "max_user_run") == 0) {
      if (V != nullptr)
        __KPBSClassCred(C, kcaMaxJobPerUser, V);
      KLOG(7, fPBS, klTRACE3, "queue '%s' maxuserrun set to %s\n", C->Name, (V != nullptr) ? V : "");
    } else if (strcmp(N, "hostlist") == 0) {
      if (C->IsPrivate != TRUE) {
        __KPBSHostList(C, SpecN, V);
        Mapped = true;
      }
    } else if (SpecN == nullptr) {
      if (strcmp(N, "queue_type") == 0)
        C->FType = (V == nullptr || strcmp(V, "Execution") == 0) ? kqftExecution : kqftRouting;
      else
        __KPBSQueueLimit(C, A);
    }
  }

  // Applied after the loop because acl_logic_or can stand before or after acl_user_enable. When it
  // is on, the user list is not made a requirement of the class.
  if (LogicOr)
    UserACL = 0;
  if (UserACL == 1 && Users != nullptr) {
    __KPBSClassText(C, kclaReqUserList, Users);
  } else if (UserACL == 0) {
    // A user list the server has switched off must go, or the class would go on demanding users
    // from an earlier load.
    kjob_t *JMin = C->L.JobMinimums[0];
    if (JMin != nullptr && JMin->RequiredCredList != nullptr)
      KACLRemove(&JMin->RequiredCredList, kaUser, nullptr);
  }

  if (Mapped || C->IsPrivate == TRUE) {
    KLOG(7, fPBS, klTRACE3, "class to node mapping enabled for queue '%s'\n", C->Name);
    return;
  }
  // One node alone is checked by itself: a per-node refresh must not walk the whole table.
  const int Last = (SpecN != nullptr) ? 1 : KNodeTableSlots();
  for (int I = 0; I < Last; I++) {
    knode_t *N = (SpecN != nullptr) ? SpecN : KNodeTableGet(I);
    if (N == nullptr || N->RM != R || !__KPBSAllows(SpecN, N))
      continue;
    // An empty NodeList sets no restriction, so the class goes to each node of R; otherwise only
    // listed nodes get it.
    if (!C->NodeList.empty()) {
      bool Listed = false;
      for (const knode_t *L : C->NodeList)
        Listed = Listed || (L == N);
      if (!Listed)
        continue;
    }
    __KPBSAddClass(N, C);
  }
}

// Works on data already fetched and does not ask the server itself. On FAILURE no class has been
// touched, and *SC is kscPending when the data load still runs, so the caller can try again later.
int KPBSLoadQueueInfo(krm_t *R, knode_t *SpecN, int SLoadFull, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr) {
    __KPBSMsg(EMsg, "internal error");
    return FAILURE;
  }
  // Declared at function level so that a lock taken by KPBSLockForStep lasts over the whole walk
  // through QData.
  std::unique_lock<std::recursive_mutex> QLock;
  if (!KPBSLockForStep(R, QLock)) {
    __KPBSMsg(EMsg, "data load still running");
    if (SC != nullptr)
      *SC = kscPending;
    return FAILURE;
  }
  // A failure time equal to or later than the scheduler's time belongs to this iteration: with
  // Time 500, a failure at 500 blocks the load and one at 499 does not.
  const bool Simulated = (KSched.RMFailureTime >= KSched.Time);
  if (Simulated || R->PBS.QData == nullptr) {
    R->PBS.ServerSDTimeStamp = 0;
    // Data that is present but blocked by a failure gives a plain log line; data that is missing
    // raises an event.
    if (R->PBS.QData != nullptr) {
      KLOG(3, fPBS, klTRACE1,
           "not processing PBS queue info for RM %s (node %s) - previous failure detected\n",
           R->Name, (SpecN != nullptr) ? SpecN->Name : "ALL");
      __KPBSMsg(EMsg, "no attempt - previous failure detected on this iteration");
    } else {
      KLOGEVENT(KWM_UNABLE_TO_GET_PBS_QUEUE_INFO, R->Name,
                (SpecN != nullptr) ? SpecN->Name : "ALL");
      __KPBSMsg(EMsg, "no data available");
    }
    return FAILURE;
  }
  // Records without a name are skipped. A queue that cannot be added is only logged, so the others
  // still load and the result stays SUCCESS.
  for (batch_status *Q = R->PBS.QData; Q != nullptr; Q = Q->next)
    if (Q->name != nullptr && Q->name[0] != '\0')
      __KPBSLoadQueue(R, Q, SpecN, SLoadFull);
  return SUCCESS;
}

int KPBSQueueQuery(krm_t *R, int *QCount, char *EMsg, KStatusCodeEnum *SC)
{
  if (QCount != nullptr)
    *QCount = 0;
  // Iterations 0 and 1 load each queue in full; later ones let the queue's mtime decide.
  return KPBSLoadQueueInfo(R, nullptr, (KSched.Iteration > 1) ? 2 : 1, EMsg, SC);
}

// -- manager requests
//
// Queue create and modify, node modify and system modify each send one manager request, split
// like the job actions: the calling thread checks the request and builds it from copies, the
// exchange sends it using only its own copies (the library's entry points, the object's name
// and attribute list), and the calling thread writes the outcome from the answer. Where the
// manager runs driver calls detached (KRMDriverRunsDetached) the exchange runs on a thread of
// its own over a connection it opens and closes itself, waited for at most the manager's time
// limit: a request left running touches neither the caller's class or node nor the manager or
// its connection, and its answer is dropped with a log line.

// One attribute operation with its own buffers.
struct __kpbsop_t {
  std::string Name, Resource, Value;
  int Op = KPBS_SET;
};

// Question and answer of one request in one object. Shared ownership lets it outlive a caller that
// has stopped waiting, which is why it holds copies and no pointers to classes, nodes or the
// manager.
struct __kpbsmgrx_t : krmdrivercall_t {
  kpbsapi_t API{};       // the library's entry points, copied before the exchange
  int SD = -1;           // on the calling thread: the manager's connection
  bool Connects = false; // detached: connects to Server on its own
  std::string Server;
  std::string RMName, What; // copies, for the log ("create of queue 'q'")
  int Cmd = KPBS_MGR_CMD_SET, Obj = KPBS_MGR_OBJ_QUEUE;
  std::string Name;            // the object's name at the server
  std::vector<__kpbsop_t> Ops; // the attribute list; empty: none
  // The answer.
  int RC = -1;           // the library's result; -1 without a connection
  int Errno = 0;         // the library's error number after a refusal
  bool HasText = false;  // the server's error text after a refusal
  std::string Text;

  // Returns SUCCESS even after a refusal or a failed connect, because it only says that the
  // exchange has ended. Whether the server accepted the request is told by RC.
  int Run() override
  {
    int S = SD;
    if (Connects) {
      std::string Srv = Server;
      S = (API.pbs_connect != nullptr) ? API.pbs_connect(Srv.data()) : -1;
      if (S < 0) {
        // RC keeps its initial -1 here, so callers see a refusal with this text.
        HasText = true;
        Text = "cannot connect to server '" + Server + "'";
        return SUCCESS;
      }
    }
    // Sized once up front, so the next pointers stay valid. The entries point into the strings of
    // Ops, which therefore must not change until pbs_manager has returned.
    std::vector<attropl> L(Ops.size());
    for (size_t I = 0; I < Ops.size(); I++) {
      L[I].next = (I + 1 < Ops.size()) ? &L[I + 1] : nullptr;
      L[I].name = Ops[I].Name.data();
      // The library is given a null pointer, not an empty string, for an attribute without a
      // resource.
      L[I].resource = Ops[I].Resource.empty() ? nullptr : Ops[I].Resource.data();
      L[I].value = Ops[I].Value.data();
      L[I].op = Ops[I].Op;
    }
    RC = (API.pbs_manager != nullptr)
             ? API.pbs_manager(S, Cmd, Obj, Name.data(), L.empty() ? nullptr : L.data(), nullptr)
             : -1;
    // Read directly after the refusal, before another library call can replace the error number.
    if (RC != 0)
      Errno = KPBSErrno(&API);
    if (RC != 0 && API.pbs_geterrmsg != nullptr) {
      // The text is handed over to this code, so it is copied into Text first and then freed.
      char *E = API.pbs_geterrmsg(S);
      HasText = (E != nullptr);
      Text = HasText ? E : "";
      free(E);
    }
    // Closes only a connection opened here; the manager's own one stays open for other steps.
    if (Connects && API.pbs_disconnect != nullptr)
      API.pbs_disconnect(S);
    return SUCCESS;
  }

  void Dropped(int) override
  {
    KLOG(3, fPBS, klWARNING, "late answer of RM '%s' to %s dropped (rc=%d)\n", RMName.c_str(),
         What.c_str(), RC);
  }

  // The server's error text; "N/A" without one.
  std::string Error() const { return HasText ? Text : "N/A"; }
};

// A manager request Cmd on object Obj named Name with Ops, described as What for the log.
static std::shared_ptr<__kpbsmgrx_t> __KPBSMgrRequest(int Cmd, int Obj, const std::string &Name,
                                                      std::vector<__kpbsop_t> Ops,
                                                      std::string What)
{
  // Fills in the question only. __KPBSMgrExchange adds the library entry points, the manager's
  // name and the connection.
  auto X = std::make_shared<__kpbsmgrx_t>();
  X->Cmd = Cmd;
  X->Obj = Obj;
  X->Name = Name;
  X->Ops = std::move(Ops);
  X->What = std::move(What);
  return X;
}

// Sends X for R: on this thread over R's connection (the main thread's own one where the data
// load runs on a thread: KPBSActionConnection), or where R runs driver calls detached on
// a thread of its own over a connection of its own, waited for at most R's time limit.
// SUCCESS when the answer is in X; FAILURE with *SC kscTimeout (the answer is dropped when it
// comes) or kscNoMemory (no thread).
static int __KPBSMgrExchange(krm_t *R, const std::shared_ptr<__kpbsmgrx_t> &X,
                             KStatusCodeEnum *SC)
{
  X->API = KPBSAPI;
  X->RMName = R->Name;
  if (KRMDriverRunsDetached(R)) {
    X->Connects = true;
    X->Server = KPBSServerName(R);
    X->Owns = true;
  } else {
    // A connection taken here is given back after the run, together with the library's result.
    X->SD = KPBSActionConnection(R, nullptr);
  }
  KStatusCodeEnum RunSC = kscNoError;
  const int Result = KRMDriverRun(R, X, &RunSC);
  if (!X->Connects)
    KPBSActionConnectionDone(R, X->SD, X->RC, X->Errno);
  // SUCCESS means only that an answer arrived. The server may still have refused, so each caller
  // has to test X->RC.
  if (Result == SUCCESS)
    return SUCCESS;
  KLOG(3, fPBS, klWARNING, "%s on RM '%s' not applied (%s)\n", X->What.c_str(), R->Name,
       (RunSC == kscTimeout) ? "time limit passed" : "no thread");
  if (SC != nullptr)
    *SC = RunSC;
  // After this return the answer in X must not be read, as the request may still be running.
  return FAILURE;
}

// C is only tested for null; the queue gets its name from CName. *SC is written on a missing
// connection, a failed exchange and a refusal, and left as it was otherwise.
int KPBSQueueCreate(kclass_t *C, krm_t *R, const char *CName, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (C == nullptr || R == nullptr || CName == nullptr || KPBSAPI.pbs_manager == nullptr)
    return FAILURE;
  // Refuses early when the manager has no connection, before a request is built.
  if (const int SD = KPBSServerSD(R); SD < 0) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "PBS server not running (sd=%d)", SD);
    if (SC != nullptr)
      *SC = kscRemoteFailure;
    return FAILURE;
  }
  auto X = __KPBSMgrRequest(KPBS_MGR_CMD_CREATE, KPBS_MGR_OBJ_QUEUE, CName, {},
                            std::string("create of queue '") + CName + "'");
  if (__KPBSMgrExchange(R, X, SC) == FAILURE)
    return FAILURE;
  if (X->RC == 0)
    return SUCCESS;
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "cannot create queue '%s' - operation failed with message '%s'",
             CName, X->Error().c_str());
  if (SC != nullptr)
    *SC = kscRemoteFailure;
  return FAILURE;
}

// Two kinds of attribute can be changed: kclaOther, where SubAttr names the server's attribute,
// and the required user list. Others end with kscBadParam and send nothing.
int KPBSQueueModify(kclass_t *C, krm_t *R, KClassAttrEnum AIndex, const char *SubAttr,
                    const char *AVal, char *EMsg, KStatusCodeEnum *SC)
{
  if (SC != nullptr)
    *SC = kscNoError;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (C == nullptr || R == nullptr || AIndex <= 0 || KPBSAPI.pbs_manager == nullptr) {
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  std::vector<__kpbsop_t> Ops;
  const std::string Val = (AVal != nullptr) ? std::string(AVal).substr(0, KMAX_LINE - 1) : "";
  if (AIndex == kclaOther) {
    if (SubAttr == nullptr || SubAttr[0] == '\0')
      return FAILURE;
    __kpbsop_t O;
    const std::string S = std::string(SubAttr).substr(0, KMAX_LINE - 1);
    // Splits at the first dot: "resources_max.walltime" becomes name "resources_max" with resource
    // "walltime". Without a dot, the whole text is the name and the resource stays empty.
    const size_t Dot = S.find('.');
    O.Name = S.substr(0, Dot);
    if (Dot != std::string::npos)
      O.Resource = S.substr(Dot + 1);
    O.Value = Val;
    Ops.push_back(O);
  } else if (AIndex == kclaReqUserList) {
    // Sent in the same request as the list, since the server's list has no effect while the switch
    // is off.
    Ops.push_back({"acl_user_enable", "", "True", KPBS_SET});
    __kpbsop_t O{"acl_users", "", Val, KPBS_SET};
    // "+user1" adds user1 to the server's list and "-user1" takes it out, with the sign cut off.
    // "user1" alone replaces the list.
    if (!Val.empty() && (Val[0] == '+' || Val[0] == '-')) {
      O.Op = (Val[0] == '+') ? KPBS_INCR : KPBS_DECR;
      O.Value = Val.substr(1);
    }
    Ops.push_back(O);
  } else {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "cannot modify attribute '%s' - operation not supported\n",
               KClassAttr[AIndex]);
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  auto X = __KPBSMgrRequest(KPBS_MGR_CMD_SET, KPBS_MGR_OBJ_QUEUE, C->Name, std::move(Ops),
                            std::string("modify of queue '") + C->Name + "'");
  if (__KPBSMgrExchange(R, X, SC) == FAILURE)
    return FAILURE;
  if (X->RC == 0)
    return SUCCESS;
  const std::string Text = X->Error();
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "cannot modify attribute '%s' - operation failed with message '%s'\n",
             KClassAttr[AIndex], Text.c_str());
  if (SC != nullptr)
    *SC = kscRemoteFailure;
  return FAILURE;
}

// -- node modify

int KPBSResourceModify(knode_t *N, kvm_t *, const char *, krm_t *R, KNodeAttrEnum AIndex,
                       void *AVal, KObjectSetModeEnum, char *EMsg, KStatusCodeEnum *SC)
{
  // The unnamed parameters play no part: a node change goes out the same way whatever virtual
  // machine or set mode is given.
  if (SC != nullptr)
    *SC = kscNoError;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (N == nullptr || R == nullptr || AIndex <= 0 || KPBSAPI.pbs_manager == nullptr) {
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  // AVal has to point to terminated text for each attribute, the processor count included.
  const std::string Val =
    (AVal != nullptr) ? std::string(static_cast<const char *>(AVal)).substr(0, KMAX_LINE - 1) : "";
  std::vector<__kpbsop_t> Ops;
  if (AIndex == knaOwner) {
    // KPBS_INCR adds the property and leaves the node's other properties in place.
    Ops.push_back({"properties", "", "virtual|" + Val, KPBS_INCR});
  } else if (AIndex == knaNodeState) {
    // Finds the state by its name without regard to case; a name that matches nothing leaves
    // knsNONE and is refused below.
    int S = knsNONE;
    for (int I = 0; KNodeState[I] != nullptr && I < knsLAST; I++)
      if (strcasecmp(KNodeState[I], Val.c_str()) == 0) {
        S = I;
        break;
      }
    // "NONE" and "None" differ only in case: either means no state, refused below.
    if (S == knsDown) {
      Ops.push_back({"state", "", "down", KPBS_INCR});
    } else if (S == knsIdle || S == knsBusy || S == knsActive) {
      // A node can carry both marks at once, so bringing it back into use takes away "down" and
      // "offline" together.
      Ops.push_back({"state", "", "down", KPBS_DECR});
      Ops.push_back({"state", "", "offline", KPBS_DECR});
    } else if (S == knsDrained || S == knsDraining) {
      Ops.push_back({"state", "", "offline", KPBS_INCR});
    } else {
      return FAILURE;
    }
  } else if (AIndex == knaRCProc) {
    // A configured-processor change sets the node's processor count on the server.
    long P = 0;
    char *End = nullptr;
    P = strtol(Val.c_str(), &End, 10);
    // Accepts a whole number that fits an int: "8" passes, while an empty value, "8x" (End stops
    // at the x) and "-1" are refused before anything is sent.
    if (Val.empty() || *End != '\0' || P < 0 || P > INT32_MAX) {
      if (EMsg != nullptr)
        snprintf(EMsg, KMAX_LINE, "invalid value '%s' for attribute '%s'\n", Val.c_str(),
                 KNodeAttr[AIndex]);
      if (SC != nullptr)
        *SC = kscBadParam;
      return FAILURE;
    }
    // Written back from the parsed number, so "08" reaches the server as "8".
    Ops.push_back({"np", "", std::to_string(P), KPBS_SET});
  } else {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "cannot modify attribute '%s' - operation not supported\n",
               KNodeAttr[AIndex]);
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  const std::string Name = std::string(N->Name).substr(0, 64);
  auto X = __KPBSMgrRequest(KPBS_MGR_CMD_SET, KPBS_MGR_OBJ_NODE, Name, std::move(Ops),
                            "modify of node '" + Name + "'");
  if (__KPBSMgrExchange(R, X, SC) == FAILURE)
    return FAILURE;
  if (X->RC == 0)
    return SUCCESS;
  const std::string Text = X->Error();
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "cannot modify attribute '%s' - operation failed with message '%s'\n",
             KNodeAttr[AIndex], Text.c_str());
  KLOG(3, fPBS, klALERT, "cannot modify attribute '%s' of node '%s' - %s\n", KNodeAttr[AIndex],
       N->Name, Text.c_str());
  if (SC != nullptr)
    *SC = kscRemoteFailure;
  return FAILURE;
}

// -- system modify

int KPBSSystemModify(krm_t *R, const char *AType, const char *Attribute, kbool_t IsBlocking,
                     const char *Value, KFormatModeEnum Format, char *EMsg, KStatusCodeEnum *SC)
{
  // IsBlocking and Format appear in this log line only and do not change how the request runs.
  KLOG(3, fPBS, klTRACE1, "%s(%s,%s,%s,%d,%s,%d)\n", __func__, (R != nullptr) ? R->Name : "NULL",
       (AType != nullptr) ? AType : "NULL", (Attribute != nullptr) ? Attribute : "NULL",
       static_cast<int>(IsBlocking), (Value != nullptr) ? Value : "NULL", static_cast<int>(Format));
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (AType == nullptr || R == nullptr || Attribute == nullptr || KPBSAPI.pbs_manager == nullptr)
    return FAILURE;
  if (const int SD = KPBSServerSD(R); SD < 0) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "PBS server not running (sd=%d)", SD);
    if (SC != nullptr)
      *SC = kscRemoteFailure;
    return FAILURE;
  }
  const std::string Action = std::string(AType).substr(0, KMAX_LINE - 1);
  const std::string Attr = std::string(Attribute).substr(0, KMAX_LINE - 1);
  std::shared_ptr<__kpbsmgrx_t> X;
  // The action is recognised anywhere in AType, so the object type in front of the first colon is
  // checked on its own further down.
  if (Action.find("node:destroy") != std::string::npos ||
      Action.find("node:create") != std::string::npos) {
    // Destroy wins if the action text holds both words.
    const bool Create = Action.find("node:destroy") == std::string::npos;
    const std::string OType = Action.substr(0, Action.find(':'));
    // Only the part before the first colon names the node: "n1:rest" acts on n1.
    std::string Node = Attr.substr(0, Attr.find(':'));
    if (OType.empty() || Node.empty()) {
      __KPBSMsg(EMsg, "request is corrupt");
      return FAILURE;
    }
    if (strcasecmp(OType.c_str(), "node") != 0) {
      if (EMsg != nullptr)
        snprintf(EMsg, KMAX_LINE, "unknown object type '%s'", OType.c_str());
      return FAILURE;
    }
    if (Create)
      KLOG(3, fPBS, klINFO, "creating node '%s' within PBS RM '%s'\n", Node.c_str(), R->Name);
    X = __KPBSMgrRequest(Create ? KPBS_MGR_CMD_CREATE : KPBS_MGR_CMD_DELETE, KPBS_MGR_OBJ_NODE,
                         Node, {}, std::string(Create ? "create" : "destroy") + " of node '" +
                                       Node + "'");
  } else if (Action.find("system:modify") != std::string::npos ||
             Action.find("system:incr") != std::string::npos) {
    // "system:modify" replaces the parameter's value and "system:incr" adds to it; modify wins if
    // both are present.
    const bool Incr = Action.find("system:modify") == std::string::npos;
    std::vector<__kpbsop_t> Ops{{Attr, "", (Value != nullptr) ? Value : "",
                                 Incr ? KPBS_INCR : KPBS_SET}};
    KLOG(3, fPBS, klINFO, "setting parameter '%s' within PBS RM '%s'\n", Attr.c_str(), R->Name);
    X = __KPBSMgrRequest(KPBS_MGR_CMD_SET, KPBS_MGR_OBJ_SERVER, "", std::move(Ops),
                         "server parameter '" + Attr + "'");
  } else {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "unknown action '%s'", Action.c_str());
    return FAILURE;
  }
  if (__KPBSMgrExchange(R, X, SC) == FAILURE)
    return FAILURE;
  const int rc = X->RC;
  if (rc == 0)
    return SUCCESS;
  // Stays null without a server text, unlike Error(), so the "N/A" filler is neither searched nor
  // shown to the caller.
  const char *Text = X->HasText ? X->Text.c_str() : nullptr;
  // With a message buffer given, a refusal because the object already exists counts as success, so
  // a repeated create does no harm.
  if (EMsg != nullptr && Text != nullptr && strstr(Text, "already exists") != nullptr)
    return SUCCESS;
  if (EMsg != nullptr && Text != nullptr)
    snprintf(EMsg, KMAX_LINE, "cannot modify system - operation failed with message '%s'", Text);
  KLOG(3, fPBS, klALERT, "action '%s' on object '%s' failed with rc=%d (%s)\n", Action.c_str(),
       Attr.c_str(), rc, (Text != nullptr) ? Text : "NULL");
  if (SC != nullptr)
    *SC = kscRemoteFailure;
  return FAILURE;
}
