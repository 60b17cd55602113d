// Estimated start times: a temporary job built from the given job description is placed here (the
// reservation, priority and historical estimates) or handed to peer schedulers.
#include "KUIJobEStart.h"

#include <cstring>
#include <string>

#include "KClass.h"
#include "KCred.h"
#include "KJobDerive.h"
#include "KJobEStart.h"
#include "KJobEnv.h"
#include "KJobEstStart.h"
#include "KJobFind.h"
#include "KJobSetAttr.h"
#include "KLog.h"
#include "KMessages.h"
#include "KMI.h"
#include "KNL.h"
#include "KNode.h"
#include "KQOS.h"
#include "KRM.h"
#include "KUIAuthorize.h"
#include "KUISRequest.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KUIES_EMSG 65536
#define KUIES_NEVER 2140000000L

namespace {

// The position in this table is the Method number worked out in __KUIJobGetEStartTime, and the
// text is what peers are sent. Reordering the entries would ask peers for the wrong estimate: 1
// must stay "all", 2 "history", 4 "priority" and 5 "reservation".
const char *KUIESQueryMethod[] = {"[NONE]", "all", "history", "local", "priority", "reservation",
                                  nullptr};

// Checks one named object; FALSE with EMsg when it does not exist.
bool KUIESKnown(const std::string &Tag, const std::string &Value, char *EMsg)
{
  // Receives the first word that failed its test, for the message. A tag that matches none of the
  // branches below leaves OK true, so only the listed kinds of name are checked.
  std::string Kind;
  bool OK = true;
  // Splits Value at any character of Seps and stops at the first word that fails. For "a,b" (size
  // 3) the first pass ends at 1 and sets P to 2, the second ends at 3 and sets P to 4, which
  // leaves the loop. Empty words, as in "a,,b", are skipped.
  auto Each = [&](const char *Seps, auto Test) {
    size_t P = 0;
    while (OK && P <= Value.size()) {
      size_t E = Value.find_first_of(Seps, P);
      if (E == std::string::npos)
        E = Value.size();
      std::string W = Value.substr(P, E - P);
      P = E + 1;
      if (!W.empty() && !Test(W))
        OK = false, Kind += W;
    }
  };
  const char *T = Tag.c_str();
  const char *What = nullptr;
  if (strcasecmp(T, "UserId") == 0 || strcasecmp(T, "User") == 0) {
    What = "user";
    // The finders want somewhere to put the object; only their result matters here, so the pointer
    // is dropped.
    Each(",", [](const std::string &W) { kgcred_t *U; return KUserFind(W.c_str(), &U) == SUCCESS; });
  } else if (strcasecmp(T, "GroupId") == 0 || strcasecmp(T, "Group") == 0) {
    What = "group";
    Each(",", [](const std::string &W) { kgcred_t *G; return KGroupFind(W.c_str(), &G) == SUCCESS; });
  } else if (strcasecmp(T, "ProjectId") == 0 || strcasecmp(T, "AccountId") == 0 ||
             strcasecmp(T, "Account") == 0) {
    What = "account";
    Each(",", [](const std::string &W) { kgcred_t *A; return KAcctFind(W.c_str(), &A) == SUCCESS; });
  } else if (strcasecmp(T, "QueueName") == 0 || strcasecmp(T, "Class") == 0 ||
             strcasecmp(T, "Queue") == 0) {
    What = "class";
    Each(",", [](const std::string &W) { kclass_t *C; return KClassFind(W.c_str(), &C) == SUCCESS; });
  } else if (strcasecmp(T, "QOS") == 0 || strcasecmp(T, "QualityOfService") == 0) {
    What = "QoS";
    Each(",", [](const std::string &W) { kqos_t *Q; return KQOSFind(W.c_str(), &Q) == SUCCESS; });
  } else if (strcasecmp(T, "GRes") == 0 || strcasecmp(T, "GenericResource") == 0 ||
             strcasecmp(T, "Consumable") == 0) {
    What = "generic resource";
    // Only the part before the colon is a name: "gpu:2" is looked up as "gpu". An entry with
    // nothing before the colon passes. The index must be above 0 to count as known.
    Each(",", [](const std::string &W) {
      const std::string N = W.substr(0, W.find(':'));
      return N.empty() || KUMAGetIndex(keGRes, N.c_str(), kVerify) > 0;
    });
  } else if (strcasecmp(T, "Node") == 0 || strcasecmp(T, "HostList") == 0) {
    What = "node";
    // Host lists may also be joined by plus signs or spaces, and anything after a colon is
    // ignored: "n1:4+n2" checks "n1" and then "n2".
    Each(",+ ", [](const std::string &W) {
      const std::string N = W.substr(0, W.find(':'));
      knode_t *Nd;
      return N.empty() || KNodeFind(N.c_str(), &Nd) == SUCCESS;
    });
  }
  // The limit here is KMAX_LINE and no size is passed in, so every buffer handed down as EMsg must
  // hold at least that many bytes.
  if (!OK && EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "ERROR:    unknown %s '%s' in job specification\n", What,
             Kind.c_str());
  return OK;
}

// Walks the tree depth first, testing each element's own name and value, then its attributes, then
// its children, because a description may give the same fact in either form. It stops at the first
// unknown name, so EMsg describes that one.
bool KUIESWalk(const kxml_t *E, char *EMsg)
{
  if (E == nullptr)
    return true;
  if (E->Name != nullptr && E->Val != nullptr && !KUIESKnown(E->Name, E->Val, EMsg))
    return false;
  for (int A = 0; A < E->ACount; A++)
    if (E->AName[A] != nullptr && E->AVal[A] != nullptr &&
        !KUIESKnown(E->AName[A], E->AVal[A], EMsg))
      return false;
  for (int C = 0; C < E->CCount; C++)
    if (!KUIESWalk(E->C[C], EMsg))
      return false;
  return true;
}

// The temporary job of JSpec, refused when its description names something unknown.
int KUIESMakeTemp(const char *JSpec, kjob_t **TJ, const kxml_t *RE, const char *Auth,
                  kjob_t **Real, char *EMsg, int EMsgSize)
{
  *TJ = nullptr;
  // Checked before the temporary job exists, so a refusal here has nothing to release.
  if (__KUIJobSpecNamesKnown(JSpec, EMsg) == FAILURE)
    return FAILURE;
  if (KJobMakeTemp(TJ) == FAILURE)
    return FAILURE;
  // On failure the half-built job is freed here, with a null test because the reader is given the
  // address of the pointer. On success the caller owns *TJ and must free it with KJobFreeTemp on
  // every path.
  if (KJobFromJSpec(JSpec, TJ, RE, Auth, Real, EMsg, EMsgSize, nullptr) == FAILURE) {
    if (*TJ != nullptr)
      KJobFreeTemp(TJ);
    return FAILURE;
  }
  return SUCCESS;
}

} // namespace

// Returns FAILURE only when a parsed XML description names an unknown object. Text without '<',
// such as a plain job id, passes unchecked.
int __KUIJobSpecNamesKnown(const char *JSpec, char *EMsg)
{
  if (JSpec == nullptr || strchr(JSpec, '<') == nullptr)
    return SUCCESS;
  kxml_t *E = nullptr;
  if (KXMLFromString(&E, JSpec, nullptr, nullptr) == FAILURE)
    return SUCCESS; // the job reader reports the malformed text
  const bool OK = KUIESWalk(E, EMsg);
  // The message was copied into EMsg during the walk, so the tree can go before the result is
  // returned.
  KXMLDestroyE(&E);
  return OK ? SUCCESS : FAILURE;
}

// Finds the earliest start of one job from its reservation or, failing that, from a search. SP is
// both input and output: the partition to try, then the one found. StartTime and JEP are cleared
// at entry and filled only on success; SP is left alone on failure. An element returned through
// JEP belongs to the caller.
int __KUIJobGetStart(const char *JSpec, kpar_t **SP, kclass_t *C, long *StartTime, kxml_t **JEP,
                     char *EMsg, int EMsgSize, ksocket_t *S, const char *Auth)
{
  if (StartTime != nullptr)
    *StartTime = 0;
  if (JEP != nullptr)
    *JEP = nullptr;
  if (EMsg != nullptr && EMsgSize > 0)
    EMsg[0] = '\0';
  // Stands in when the caller wants no message, so the code below can write to EMsg without
  // testing it each time.
  char Local[KMAX_LINE] = "";
  if (EMsg == nullptr || EMsgSize <= 0) {
    EMsg = Local;
    EMsgSize = sizeof(Local);
  }
  if (JSpec == nullptr)
    return FAILURE;
  kpar_t *P = (SP != nullptr && *SP != nullptr) ? *SP : &KPar[0];
  kjob_t *TJ = nullptr, *Real = nullptr;
  if (KUIESMakeTemp(JSpec, &TJ, (S != nullptr) ? S->RDE : nullptr, Auth, &Real, EMsg,
                    EMsgSize) == FAILURE)
    return FAILURE;
  // For plain text containing '@' the partition list is set with a null value. XML is exempt,
  // since there an '@' can simply be part of some value.
  if (strchr(JSpec, '@') != nullptr && strchr(JSpec, '<') == nullptr)
    KJobSetAttr(TJ, kjaPAL, nullptr, kdfString, kSet);
  if (C != nullptr)
    TJ->Credential.C = C;
  kgcred_t *U = nullptr;
  KUserFind(Auth, &U);
  char AMsg[KMAX_LINE] = "";
  // The check looks at the job itself, which is why the temporary job is built first. A refusal
  // goes to the event log, the client and EMsg, and the job is freed before leaving.
  if (KUICheckAuthorization(U, nullptr, TJ, kxoJob, kcsShowEstimatedStartTime, 0, nullptr, AMsg,
                            sizeof(AMsg)) == FALSE) {
    const std::string Action = std::string("run 'showstart' command (") + AMsg + ")";
    KLOGEVENT(KWM_USER_NOT_AUTHORIZED, (Auth != nullptr) ? Auth : "[NONE]", Action.c_str());
    if (S != nullptr)
      KUISAddData(S, AMsg);
    KUStrCpy(EMsg, AMsg, EMsgSize);
    KJobFreeTemp(&TJ);
    return FAILURE;
  }
  // The search may not begin before the latest of three times: now, the requested start date and
  // the end of a deferral. With now 1000, a start date of 1500, and a hold at 900 with a DeferTime
  // of 700, Start is 1600.
  long Start = KSched.Time;
  if (static_cast<long>(TJ->SpecSMinTime) > Start)
    Start = static_cast<long>(TJ->SpecSMinTime);
  if (bmisset(&TJ->Hold, khDefer)) {
    const long D = static_cast<long>(TJ->HoldTime) + KSched.DeferTime;
    if (D > Start)
      Start = D;
  }
  // The temporary job's own reservation comes first, then that of the real job it was made from. A
  // reservation settles the answer: its start time replaces the value worked out above and no
  // search is run.
  const krsv_t *R = (TJ->Rsv != nullptr) ? TJ->Rsv : ((Real != nullptr) ? Real->Rsv : nullptr);
  if (R != nullptr) {
    KLOG(3, fUI, klINFO, "reservation found for job '%s' in showstart (%s; R: %s)\n", TJ->Name,
         JSpec, R->Name);
    Start = static_cast<long>(R->StartTime);
    // An index outside 1 to KMAX_PAR - 1 falls back to partition 0 rather than reading past the
    // table.
    P = (R->PtIndex > 0 && R->PtIndex < KMAX_PAR) ? &KPar[R->PtIndex] : &KPar[0];
  } else {
    KLOG(3, fUI, klINFO, "reservation not found for job '%s' in showstart (%s; R: %s)\n",
         TJ->Name, JSpec, "NONE");
    kxml_t **SavedTree = nullptr;
    if (KSched.FSTreeIsRequired == TRUE && Real != nullptr && Real->FairShareTree != nullptr &&
        TJ->FairShareTree == nullptr) {
      SavedTree = TJ->FairShareTree;
      TJ->FairShareTree = Real->FairShareTree; // borrowed for this computation only
    }
    // Partition 0 is passed as null instead of as a partition to search. The search can write its
    // choice back to Search, and a null left there is turned into partition 0 afterwards.
    kpar_t *Search = (P->Index < 1) ? nullptr : P;
    int NC = 0, TC = 0;
    knl_t MNL[KMAX_NL_PER_JOB];
    char SMsg[KMAX_LINE] = "";
    const int RC = KJobGetEStartTime(TJ, &Search, &NC, &TC, MNL, &Start, nullptr, TRUE, FALSE,
                                     SMsg);
    // Takes back the borrowed tree before either exit, so that the temporary job no longer points
    // at the real job's tree when it is freed.
    if (SavedTree == nullptr && Real != nullptr && TJ->FairShareTree == Real->FairShareTree)
      TJ->FairShareTree = nullptr;
    if (RC == FAILURE) {
      KLOGEVENT(KWM_JOB_START_TIME, TJ->Name);
      if (SMsg[0] != '\0')
        KUStrCpy(EMsg, SMsg, EMsgSize);
      else
        snprintf(EMsg, EMsgSize, "ERROR:    cannot determine earliest start time for job '%s'\n",
                 TJ->Name);
      KJobFreeTemp(&TJ);
      return FAILURE;
    }
    P = (Search != nullptr) ? Search : &KPar[0];
  }
  KLOG(3, fUI, klINFO, "earliest completion located for job %s in %ld seconds on partition %s\n",
       TJ->Name, Start - KSched.Time, P->Name);
  if (StartTime != nullptr)
    *StartTime = Start;
  if (SP != nullptr)
    *SP = P;
  if (JEP != nullptr && KXMLCreateE(JEP, "job") == SUCCESS) {
    // Processors per task times the task count: 4 processors and 8 tasks give 32. Only the first
    // request is counted.
    const long ReqProcs = static_cast<long>(TJ->Req[0]->DRes.Procs) * TJ->Request.TC;
    const long WC = TJ->SpecWCLimit[0];
    KXMLSetAttr(*JEP, "JobID", TJ->Name, kdfString);
    KXMLSetAttr(*JEP, "now", &KSched.Time, kdfLong);
    KXMLSetAttr(*JEP, "ReqProcs", &ReqProcs, kdfLong);
    KXMLSetAttr(*JEP, "StartTime", &Start, kdfLong);
    KXMLSetAttr(*JEP, "ReqAWDuration", &WC, kdfLong);
    KXMLSetAttr(*JEP, "PAL", P->Name, kdfString);
  }
  KJobFreeTemp(&TJ);
  return SUCCESS;
}

// Gathers the start estimates chosen by FlagString into one "job" element, which the caller owns
// through PE. It asks peers in grid mode or when the job has been passed on to a peer, and works
// them out here otherwise. The call succeeds if an element was made, even when some of the
// estimates failed.
int __KUIJobGetEStartTime(const char *JSpec, const char *Auth, ksocket_t *S,
                          const char *FlagString, const char *PeerName, kclass_t *C,
                          kxml_t **PE)
{
  if (JSpec == nullptr || Auth == nullptr || FlagString == nullptr || PE == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE, KLogExtra(std::string(__func__)));
    return FAILURE;
  }
  *PE = nullptr;
  std::string EMsg(KUIES_EMSG, '\0');
  const bool Verbose = strstr(FlagString, "VERBOSE") || strstr(FlagString, "verbose");
  const bool Grid = strstr(FlagString, "GRID") || strstr(FlagString, "grid");
  // The first match wins, so "rsv,prio" selects the reservation estimate alone; only "all" gives
  // the three together. With no such word the default is the reservation, except in grid mode,
  // where Method stays 0 and the peer is given no method name.
  bool Hist = false, Rsv = false, Prio = false;
  if (strstr(FlagString, "hist"))
    Hist = true;
  else if (strstr(FlagString, "rsv") || strstr(FlagString, "res"))
    Rsv = true;
  else if (strstr(FlagString, "prio"))
    Prio = true;
  else if (strstr(FlagString, "all"))
    Hist = Rsv = Prio = true;
  else if (!Grid)
    Rsv = true;
  int Method = 0;
  if (Hist && Rsv && Prio)
    Method = 1;
  else if (Rsv)
    Method = 5;
  else if (Prio)
    Method = 4;
  else if (Hist)
    Method = 2;

  std::string Peer = (PeerName != nullptr) ? PeerName : "";
  bool PeerMode = Grid;
  // A job that did not come in from a peer scheduler but is bound for one that starts jobs by
  // itself will be placed there, so that peer is asked even without the grid flag, and it replaces
  // any PeerName given.
  if (!Grid) {
    kjob_t *J = nullptr;
    if (KJobFind(JSpec, &J, kjsmExtended) == SUCCESS && J != nullptr &&
        (J->SubmitRM == nullptr || J->SubmitRM->Type != krmtKuvo) && J->DestinationRM != nullptr &&
        J->DestinationRM->Type == krmtKuvo && bmisset(&J->DestinationRM->Flags, krmfAutoStart)) {
      PeerMode = true;
      Peer = J->DestinationRM->Name;
    }
  }
  kxml_t *E = nullptr;
  const kxml_t *RE = (S != nullptr) ? S->RDE : nullptr;
  if (PeerMode) {
    kjob_t *TJ = nullptr;
    char Msg[KMAX_LINE] = "";
    if (KUIESMakeTemp(JSpec, &TJ, RE, Auth, nullptr, Msg, sizeof(Msg)) == FAILURE) {
      KLOG(3, fUI, klINFO, "cannot translate job specification to job in %s\n", __func__);
      return FAILURE;
    }
    // The resource manager table ends at the first empty name. Entries that are not real, active
    // peers are passed over, and an empty peer name or "all" accepts each of the remaining ones.
    for (int I = 0; I < KMAX_RM && KRM[I].Name[0] != '\0'; I++) {
      krm_t *R = &KRM[I];
      if (KRMIsReal(R) == FALSE || R->Type != krmtKuvo || R->State != krmsActive)
        continue;
      if (!Peer.empty() && strcasecmp(Peer.c_str(), "all") != 0 &&
          strcasecmp(Peer.c_str(), R->Name) != 0)
        continue;
      kxml_t *OE = nullptr;
      char QMsg[KMAX_LINE] = "";
      KStatusCodeEnum SC = kscNoError;
      char MethodName[KMAX_NAME];
      KUStrCpy(MethodName, KUIESQueryMethod[Method], sizeof(MethodName));
      if (KMJobQuery(R, TJ, (Method > 0) ? MethodName : nullptr, &OE, QMsg, &SC) == FAILURE ||
          OE == nullptr)
        continue;
      // Created only once a peer has answered, so E stays null when none did. Each answer is
      // labelled with its peer's name and the local job name, then hung under this element.
      if (E == nullptr && KXMLCreateE(&E, "job") == FAILURE) {
        KXMLDestroyE(&OE);
        break;
      }
      KXMLSetAttr(OE, "peername", R->Name, kdfString);
      KXMLSetAttr(OE, "JobID", TJ->Name, kdfString);
      KXMLAddE(E, OE);
    }
    KJobFreeTemp(&TJ);
    if (E == nullptr || E->CCount == 0) {
      KXMLDestroyE(&E);
      KLOG(3, fUI, klINFO, "no children in peer response in %s\n", __func__);
      return FAILURE;
    }
    *PE = E;
    return SUCCESS;
  }

  kpar_t *P = nullptr;
  long Start = 0;
  // A failed estimate does not end the call. Its message reaches the client only in verbose mode,
  // and the other estimates are still tried.
  auto Failed = [&]() {
    if (Verbose && S != nullptr && EMsg[0] != '\0')
      KUISAddData(S, EMsg.c_str());
  };
  // This must run before the other two estimates: it resets E to null on entry, and on success it
  // leaves in P the partition they are given. If it is not wanted or fails, P stays null.
  if (Rsv && __KUIJobGetStart(JSpec, &P, C, &Start, &E, EMsg.data(), KUIES_EMSG, S, Auth) ==
                 FAILURE)
    Failed();
  // Pass 0 is the priority estimate and pass 1 the historical one, both working on the same E.
  for (int Pass = 0; Pass < 2; Pass++) {
    const bool Want = (Pass == 0) ? Prio : Hist;
    if (!Want)
      continue;
    unsigned long UStart = 0;
    // Clears what an earlier estimate left behind, so that a failure without text of its own does
    // not repeat an old message.
    EMsg[0] = '\0';
    if (__KUIJobSpecNamesKnown(JSpec, EMsg.data()) == FAILURE ||
        KJobGetEstStartTime(JSpec, P, &UStart, &E, (Pass == 1) ? TRUE : FALSE, RE, Auth,
                            EMsg.data(), KUIES_EMSG) == FAILURE)
      Failed();
  }

  kjob_t *TJ = nullptr;
  char Msg[KMAX_LINE] = "";
  // Built anew to explain why the job is not waiting in the normal way, since the estimates above
  // freed theirs or kept them to themselves. If it cannot be built, the element gathered so far is
  // dropped and the call fails.
  if (KUIESMakeTemp(JSpec, &TJ, RE, Auth, nullptr, Msg, sizeof(Msg)) == FAILURE) {
    KXMLDestroyE(&E);
    return FAILURE;
  }
  // A job without the kjifUIQ flag gets one reason, the first that fits: a start date still ahead,
  // a deferral, already starting or running, and otherwise simply blocked.
  if (E != nullptr && !bmisset(&TJ->IFlags, kjifUIQ)) {
    char Block[KMAX_LINE];
    if (static_cast<long>(TJ->SpecSMinTime) > KSched.Time) {
      snprintf(Block, sizeof(Block), "user-specified startdate not reached for %ld seconds",
               static_cast<long>(TJ->SpecSMinTime) - KSched.Time);
    } else if (bmisset(&TJ->Hold, khDefer)) {
      // Seconds left of the deferral: held at 1000 with a DeferTime of 3600 and now 2000 gives
      // 2600. A remainder of exactly 0 is shown as 1.
      long D = static_cast<long>(TJ->HoldTime) + KSched.DeferTime - KSched.Time;
      if (D == 0)
        D = 1;
      snprintf(Block, sizeof(Block), "job deferred for %ld seconds", D);
    } else if (TJ->State == kjsStarting || TJ->State == kjsRunning) {
      KUStrCpy(Block, "job is running", sizeof(Block));
    } else {
      KUStrCpy(Block, "job is blocked", sizeof(Block));
    }
    KXMLSetAttr(E, "blockmsg", Block, kdfString);
  }
  KJobFreeTemp(&TJ);
  // This is where a local request fails if none of the chosen estimates produced an element.
  if (E == nullptr) {
    KLOG(3, fUI, klINFO, "no job element in %s\n", __func__);
    return FAILURE;
  }
  *PE = E;
  return SUCCESS;
}
