// The native cluster query: node, range, virtual-machine and generic-event lines of the
// cluster-query output turned into the scheduler's nodes.
//
// Repeated reports: a node list read again with the same bytes as at the last poll keeps its
// adjusted text and is walked from the lines read then. A plain idle node whose line and record
// are what its last report left (kept as a snapshot beside the line) has only its clocks moved
// (KRMNodeRepeatUpdate) instead of a full update; KNatClusterRepeatReports switches this off for
// comparisons.
#include "KNat.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KClass.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KVMDir.h"
#include "KWikiVM.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeTableEnd.h"
#include "KURE.h"
#include "KUArray.h"
#include "KNodeAttr.h"
#include "KNodeRMReport.h"
#include "KNodeRsv.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KRMNode.h"
#include "KSNL.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUPrio.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KWikiAVP.h"
#include "KWikiNode.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"

#define KNAT_LINE_MAX 65535

// The node-state names in matching order; the first that begins the text wins.
static const struct {
  const char *Name;
  KNodeStateEnum State;
} __KNatClusterStates[] = {
  {"NONE", knsNONE},       {"None", knsNone},     {"Down", knsDown},
  {"Idle", knsIdle},       {"Busy", knsBusy},     {"Running", knsActive},
  {"Drained", knsDrained}, {"Draining", knsDraining}, {"Flush", knsFlush},
  {"Reserved", knsReserved}, {"Unknown", knsUnknown}, {"Up", knsUp},
};

// State named at the start of Text (any case); NONE when none is.
static KNodeStateEnum __KNatClusterState(const char *Text)
{
  // "Draining" begins with "Drain" too: the longer names are tried first where they overlap.
  if (strncasecmp(Text, "Draining", 8) == 0)
    return knsDraining;
  for (const auto &S : __KNatClusterStates)
    if (strncasecmp(Text, S.Name, strlen(S.Name)) == 0)
      return S.State;
  return knsNONE;
}

// The value after Key (any case) in Line up to white space or one of Stop; "" when absent.
// The first place in Line where Key (any case) begins, or null. The first character is
// tested before the whole key: this runs over every node line of every poll.
static const char *__KNatClusterFind(const char *Line, const char *Key)
{
  const size_t KL = strlen(Key);
  if (KL == 0)
    return (*Line != '\0') ? Line : nullptr;
  const int Lo = tolower(static_cast<unsigned char>(Key[0]));
  const int Up = toupper(static_cast<unsigned char>(Key[0]));
  for (const char *P = Line; *P != '\0'; P++) {
    const int C = static_cast<unsigned char>(*P);
    if ((C == Lo || C == Up) && strncasecmp(P, Key, KL) == 0)
      return P;
  }
  return nullptr;
}

static std::string __KNatClusterValue(const char *Line, const char *Key, const char *Stop)
{
  const char *P = __KNatClusterFind(Line, Key);
  if (P == nullptr)
    return "";
  const char *V = P + strlen(Key);
  return std::string(V, strcspn(V, Stop));
}

static bool __KNatClusterHas(const char *Line, const char *Key)
{
  return __KNatClusterFind(Line, Key) != nullptr;
}

int __KNatNodeGetState(const char *NData, KNodeStateEnum *NState, char *NName, char *NOpsys)
{
  if (NState != nullptr)
    *NState = knsNONE;
  if (NName != nullptr)
    NName[0] = '\0';
  if (NOpsys != nullptr)
    NOpsys[0] = '\0';
  if (NData == nullptr)
    return FAILURE;
  if (NState != nullptr) {
    // The state word is read from the rest of the line after the key.
    const char *S = __KNatClusterFind(NData, "state=");
    if (S != nullptr)
      *NState = __KNatClusterState(S + strlen("state="));
  }
  if (NOpsys != nullptr)
    KUStrCpy(NOpsys, __KNatClusterValue(NData, "os=", " \t\n;").substr(0, 63).c_str(), 64);
  if (NName != nullptr) {
    const size_t L = strcspn(NData, " \t\n");
    KUStrCpy(NName, std::string(NData, L).substr(0, 64).c_str(), KMAX_NAME);
  }
  return SUCCESS;
}

// Sets N's node attribute A from text V.
static void __KNatClusterSetAttr(knode_t *N, KNodeAttrEnum A, const char *V)
{
  KNodeSetAttr(N, A, (void **)V, kdfString, kSet);
}

int KNatNodeLoadFlat(knode_t *N, const char *NP, const krm_t *)
{
  if (N == nullptr || NP == nullptr)
    return FAILURE;
  std::vector<std::string> W;
  const char *P = NP;
  while (*P != '\0' && W.size() < 7) {
    P += strspn(P, " \t\n");
    if (*P == '\0')
      break;
    const size_t L = strcspn(P, " \t\n");
    W.emplace_back(P, L);
    P += L;
  }
  if (W.size() > 1) {
    const KNodeStateEnum S = __KNatClusterState(W[1].c_str());
    N->State = S;
    if (N->RM != nullptr && N->RM->Index >= 0 && N->RM->Index < KMAX_NODE_RM)
      N->RMState[N->RM->Index] = S;
  }
  // Reads a whole decimal number; "-" or anything else leaves the field alone.
  auto Num = [&](size_t I, int *Out) {
    if (W.size() <= I || W[I] == "-")
      return;
    char *End = nullptr;
    const long V = strtol(W[I].c_str(), &End, 10);
    if (End != W[I].c_str() && *End == '\0' && V >= -1 && V <= INT32_MAX)
      *Out = static_cast<int>(V);
  };
  Num(2, &N->CRes.Procs);
  Num(3, &N->ARes.Procs);
  if (W.size() > 4 && W[4] != "-")
    __KNatClusterSetAttr(N, knaRCMem, W[4].c_str());
  if (W.size() > 5 && W[5] != "-")
    __KNatClusterSetAttr(N, knaRAMem, W[5].c_str());
  if (W.size() > 6 && W[6][0] != '-') {
    __KNatClusterSetAttr(N, knaOSList, W[6].c_str());
    if (N->ActiveOS == 0)
      __KNatClusterSetAttr(N, knaOS,
                           W[6].find(',') == std::string::npos ? W[6].c_str() : "[ANY]");
  }
  return SUCCESS;
}

// TRUE when host expression Exp names N.
static bool __KNatClusterHostMatch(const char *Exp, const knode_t *N)
{
  karray_t List;
  if (KUArrayListCreate(&List, sizeof(knode_t *), 0) == FAILURE)
    return false;
  bool Found = false;
  if (KUREToList(Exp, kxoNode, nullptr, &List, FALSE, nullptr, 0) == SUCCESS)
    for (int I = 0; I < List.NumItems && !Found; I++)
      Found = (KUArrayListGetPtr(&List, I) == N);
  KUArrayListFree(&List);
  return Found;
}

// TRUE when __KNatClusterClasses leaves N as it is without looking at the classes.
static bool __KNatClusterClassesKept(const knode_t *N, const krm_t *R)
{
  return bmisset(&N->IFlags, knifRMClassUpdate) || !bmisclear(&N->Classes) ||
         bmisset(&R->Flags, krmfQueueIsPrivate) || bmisset(&R->Flags, krmfRMClassUpdate) ||
         N->CRes.Procs <= 0;
}

// Adds to N every defined class whose host expression it matches (or that has none).
static void __KNatClusterClasses(knode_t *N, krm_t *R)
{
  if (__KNatClusterClassesKept(N, R))
    return;
  for (int CI = 2; CI < KMAX_CLASS; CI++) {
    kclass_t *C = &KClass[CI];
    if (C->Name[0] == '\0')
      break;
    if (C->IsDeleted)
      continue;
    if (C->HostExp == nullptr || C->HostExp[0] == '\0' || __KNatClusterHostMatch(C->HostExp, N))
      bmset(&N->Classes, C->Index);
  }
}

// The attribute record of node line NP as the Wiki reader takes it: the name and the one
// white-space character after it dropped, unquoted white space outside angle brackets turned
// into ";", a final ";" added.
static std::string __KNatNodeRecord(const char *NP)
{
  const char *P = NP + strcspn(NP, " \t\n");
  if (*P != '\0')
    P++;
  std::string Text(P, strnlen(P, KNAT_LINE_MAX));
  char Quote = '\0';
  bool InAngle = false;
  for (char &C : Text) {
    if (Quote != '\0') {
      if (C == Quote)
        Quote = '\0';
    } else if (InAngle) {
      if (C == '>')
        InAngle = false;
    } else if (C == '"' || C == '\'') {
      Quote = C;
    } else if (C == '<') {
      InAngle = true;
    } else if (C == ' ' || C == '\t' || C == '\n') {
      C = ';';
    }
  }
  Text += ';';
  return Text;
}

// What follows the record's attributes: the fault note, classes, and the single node of a
// storage, license or network manager.
static void __KNatNodeLoadRest(knode_t *N, krm_t *R, int rc, const char *Msg)
{
  if (rc == FAILURE || Msg[0] != '\0') {
    char Note[KMAX_LINE];
    snprintf(Note, sizeof(Note), "info corrupt for node %.64s - %.900s", N->Name, Msg);
    KMBAdd(&R->MB, Note, nullptr, kmbtNONE, 0, 0, nullptr);
  }
  __KNatClusterClasses(N, R);

  const bool Storage = bmisset(&R->RTypes, krmrtStorage);
  const bool License = bmisset(&R->RTypes, krmrtLicense);
  const bool Network = bmisset(&R->RTypes, krmrtNetwork);
  if ((Storage || License || Network) && N->State == knsNONE)
    KNodeSetState(N, knsIdle);
  if ((Storage || Network) && !KNLHasNodes(&R->NL)) {
    KNLSetNodeAtIndex(&R->NL, 0, N);
    KNLSetTCAtIndex(&R->NL, 0, 1);
    KNLTerminateAtIndex(&R->NL, 1);
  }
}

// One piece of a node record whose effect on a node is known here, so that a poll can tell
// that applying it again would leave the node as it is.
struct __knatclustercheck_t {
  int Key = 0;                     // kwnaState or kwnaCProc
  int Value = 0;                   // the processors of kwnaCProc
  KNodeStateEnum S = knsNONE;      // the state word of kwnaState
};

// What one report of a node by its line writes or reads on the node and in the scheduler,
// as the report left it: every field apart from the clocks it accounts (KRMNodeRepeatUpdate)
// and those its road checks for itself at each poll (__KNatRepeatableLine, __KNatRepeatableNode).
// A report that found a node so and left it so writes the same values again for as long as
// it finds the node so.
struct __knatclusterkept_t {
  const knode_t *N = nullptr; // null: nothing kept
  // The node's own fields first: a repeated report reads these and not the rest.
  KNodeStateEnum State = knsNONE, EState = knsNONE, OldState = knsNONE;
  int C[4] = {}, A[4] = {}, D[4] = {}; // configured, available, dedicated: procs/mem/swap/disk
  bool GResClear = false;              // no available or dedicated generic resource counts
  int TaskCount = 0, EProcCount = 0, SuspendedJCount = 0;
  uint64_t Load = 0; // the bits of N->Load: 0.0 and -0.0 print apart
  bool MemOverride = false, SwapOverride = false;
  const kcres_t *RealRes = nullptr;
  int Real[3] = {}; // its memory, swap, disk
  // What __KNatChecksHold reads apart from the kept processors and manager states (its test
  // of a node without a manager never applies: the node's manager is the reporting one).
  KNodeStateEnum SpecState = knsNONE;
  bool SubStateEmpty = false;
  KNodeStateEnum RMState[KMAX_NODE_RM] = {};
  // The rest is the same for every node of a poll (__knatclusterglobals_t).
  KRMTypeEnum RMType = krmtNONE;
  // What unknown amounts are filled from: the template, overcommit and reported base amounts.
  const knode_t *DefaultN = nullptr;
  int Def[3] = {}; // the template's disk, memory, swap
  kbool_t Over[3] = {}; // overcommit of memory, swap, disk
  kbool_t OverProc = FALSE;   // overcommit of processors
  bool Provisioning = false;  // the manager reports provisioning

  bool operator==(const __knatclusterkept_t &) const = default;
};
static_assert(sizeof(KNodeStateEnum[KMAX_NODE_RM]) == sizeof(knode_t::RMState));

// The node line a manager's list held at one position at the last poll, read once: a line
// that comes back unchanged is applied from that reading (KWikiNodePlanApply), the same
// setters with the same pieces, instead of being read again; and not at all when each of its
// pieces would write what the node already holds.
struct __knatclusterline_t {
  int Slot = -1;      // the node table slot the line named
  std::string Text;   // the line the reading below was made from
  bool Read = false;  // Name to State hold the reading of Text
  std::string Name;   // the first word
  size_t NameLen = 0;  // strlen of Name (a NUL inside the line ends it)
  char NameKey[16] = {}; // Name up to NameLen, zero-filled; unused when NameLen >= 16
  bool IsRange = false;
  bool HasTTL = false; // the line has a "ttl=" key (its time is worked out at each poll)
  bool HasEq = false;  // the line holds a "=" (attribute form; else the flat form)
  bool IsDefault = false; // the name is the template's (looked up by name at every poll)
  KNodeStateEnum State = knsNONE; // the "state=" value (__KNatNodeGetState)
  bool Planned = false; // Plan (and Checks) were made from Text
  kwikinodeplan_t Plan;
  bool Checkable = false; // every piece of Plan is in Checks
  std::vector<__knatclustercheck_t> Checks;
  // The globals' version (__knatclusterlines_t::GVer) under which Kept's shared fields were
  // found to be the poll's; 0: not yet.
  uint64_t KeptVer = 0;
  // The node as the last report of Text left it, when that report changed nothing on it
  // (Kept.N null otherwise): the next report that finds it so only accounts its clocks.
  __knatclusterkept_t Kept;
};

// Line applies left out because they would have changed nothing (tests). Counted per thread
// during a poll and added once at its end: a locked add for every line cost more than the
// check it counts.
static std::atomic<unsigned long> __KNatClusterSkips{0};
static thread_local unsigned long __KNatClusterSkipsPoll = 0;

static void __KNatClusterSkipsFlush()
{
  if (__KNatClusterSkipsPoll != 0) {
    __KNatClusterSkips.fetch_add(__KNatClusterSkipsPoll, std::memory_order_relaxed);
    __KNatClusterSkipsPoll = 0;
  }
}

unsigned long KNatClusterAppliesSkipped()
{
  return __KNatClusterSkips.load(std::memory_order_relaxed);
}

// The value of piece Text as the node setter reads it: after the first "=" outside quotes,
// further "=" and white space skipped.
static const char *__KNatPieceValue(const char *Text)
{
  const char *Eq = KUStrChr(Text, '=');
  if (Eq == nullptr)
    return nullptr;
  const char *V = Eq + 1;
  while (*V == '=' || isspace(static_cast<unsigned char>(*V)))
    V++;
  return V;
}

// The state a record's state word names, matched as the node setter matches it.
static KNodeStateEnum __KNatStateWord(const char *W)
{
  if (strcmp(W, "Draining") == 0)
    return knsDraining;
  for (int I = 0; KNodeState[I] != nullptr; I++)
    if (strncasecmp(W, KNodeState[I], strlen(KNodeState[I])) == 0)
      return static_cast<KNodeStateEnum>(I);
  return knsNONE;
}

// Fills Line->Checks from Line->Plan. Only a plain state word (no sub-state) and a processor
// count that reads as a number are checked; a line with any other piece is always applied.
static void __KNatChecksMake(__knatclusterline_t *Line)
{
  Line->Checks.clear();
  Line->Checkable = Line->Plan.Usable;
  for (const auto &[Key, Text] : Line->Plan.Pieces) {
    const char *V = __KNatPieceValue(Text.c_str());
    __knatclustercheck_t C;
    C.Key = Key;
    if (V == nullptr) {
      Line->Checkable = false;
    } else if (Key == kwnaState) {
      if (V[0] == '\0' || strchr(V, ':') != nullptr)
        Line->Checkable = false;
      else
        C.S = __KNatStateWord(V);
    } else if (Key == kwnaCProc) {
      int64_t X = 0;
      if (KUParseInt64(V, 10, INT_MIN, INT_MAX, &X, nullptr, nullptr) == kunOK)
        C.Value = static_cast<int>(X);
      else
        Line->Checkable = false;
    } else {
      Line->Checkable = false;
    }
    if (!Line->Checkable)
      break;
    Line->Checks.push_back(C);
  }
  if (!Line->Checkable)
    Line->Checks.clear();
}

// TRUE when applying Line's plan to N as R reported it would change nothing: each checked
// piece would write the value N holds (the setters' own conditions followed), and none of them
// would note a fault.
static bool __KNatChecksHold(const __knatclusterline_t &Line, const knode_t *N, const krm_t *R)
{
  if (!Line.Checkable || R == nullptr)
    return false;
  for (const __knatclustercheck_t &C : Line.Checks) {
    if (C.Key == kwnaCProc) {
      // Under overcommit the setter also records a base value: always applied.
      if (KSched.ResOvercommitSpecified[krlProc] == TRUE || N->CRes.Procs != C.Value)
        return false;
      continue;
    }
    // A state the administrator set keeps the record's state word out.
    if (N->SpecState != knsNONE)
      continue;
    if (!N->SubState.empty())
      return false;
    if (bmisset(&R->RTypes, krmrtProvisioning))
      return false;
    if (R->Index < 0 || R->Index >= KMAX_NODE_RM)
      continue;
    if (KRMIgnoreNodeStateInfo(R) == TRUE && !bmisset(&R->Flags, krmfNoCreateResource) &&
        N->RM == nullptr)
      continue;
    if (N->RMState[R->Index] != C.S)
      return false;
  }
  return true;
}

// Applies attribute line NP to N; Line (may be null) holds the reading of the line last seen at
// this position, renewed when NP differs from it.
static int __KNatNodeLoadLine(knode_t *N, const char *NP, krm_t *R, __knatclusterline_t *Line,
                              bool *Skipped = nullptr)
{
  if (N == nullptr || R == nullptr || NP == nullptr || NP[0] == '\0')
    return FAILURE;
  // Line's reading stands for NP only when NP is the text it was made from.
  const bool HasEq = (Line != nullptr && Line->Read && NP == Line->Text.c_str())
                         ? Line->HasEq
                         : strchr(NP, '=') != nullptr;
  if (!HasEq)
    return KNatNodeLoadFlat(N, NP, R);

  N->TTL = 0;
  N->RequestID.clear();
  // Only the text up to its end is read (both readings write it whole): not zero-filled, as
  // this runs for every node line of every poll.
  char Msg[KMAX_LINE];
  Msg[0] = '\0';
  int rc = SUCCESS;
  // Line's plan stands for NP only when NP is the text it was made from.
  if (Line != nullptr && NP != Line->Text.c_str())
    Line = nullptr;
  if (Line != nullptr && Line->Planned && Line->Plan.Usable) {
    if (__KNatChecksHold(*Line, N, R)) {
      __KNatClusterSkipsPoll++;
      if (Skipped != nullptr)
        *Skipped = true;
    } else
      rc = KWikiNodePlanApply(Line->Plan, N, R, Msg);
  } else {
    // A line new at this position is read in full, and its reading kept for the next poll
    // (a line that cannot be planned is read in full at every poll).
    const std::string Text = __KNatNodeRecord(NP);
    rc = KWikiNodeUpdate(Text.c_str(), N, R, Msg);
    if (Line != nullptr && !Line->Planned) {
      KWikiNodePlanMake(Text.c_str(), &Line->Plan);
      __KNatChecksMake(Line);
      Line->Planned = true;
    }
  }
  __KNatNodeLoadRest(N, R, rc, Msg);
  return SUCCESS;
}

int KNatNodeLoad(knode_t *N, const char *NP, KNodeStateEnum, krm_t *R)
{
  return __KNatNodeLoadLine(N, NP, R, nullptr);
}

// Reports that only accounted the clocks of an unchanged node (tests), counted as the skips.
static std::atomic<unsigned long> __KNatClusterRepeats{0};
static thread_local unsigned long __KNatClusterRepeatsPoll = 0;
static std::atomic<bool> __KNatClusterRepeatOn{true};

void KNatClusterRepeatReports(bool On)
{
  __KNatClusterRepeatOn.store(On, std::memory_order_relaxed);
}

unsigned long KNatClusterReportsRepeated()
{
  return __KNatClusterRepeats.load(std::memory_order_relaxed);
}

static void __KNatKeptTake(const knode_t *N, const krm_t *R, __knatclusterkept_t *K)
{
  K->N = N;
  K->SpecState = N->SpecState;
  K->SubStateEmpty = N->SubState.empty();
  K->OverProc = KSched.ResOvercommitSpecified[krlProc];
  K->Provisioning = bmisset(&R->RTypes, krmrtProvisioning);
  K->State = N->State;
  K->EState = N->EState;
  K->OldState = N->OldState;
  memcpy(K->RMState, N->RMState, sizeof(K->RMState));
  const auto Four = [](const kcres_t &X, int *O) {
    O[0] = X.Procs;
    O[1] = X.Mem;
    O[2] = X.Swap;
    O[3] = X.Disk;
  };
  Four(N->CRes, K->C);
  Four(N->ARes, K->A);
  Four(N->DRes, K->D);
  const auto Clear = [](const ksnl_t &G) {
    return G.count == nullptr && G.size == 0 && G.sum == 0;
  };
  K->GResClear = Clear(N->ARes.GenericRes) && Clear(N->DRes.GenericRes);
  K->TaskCount = N->TaskCount;
  K->EProcCount = N->EProcCount;
  K->SuspendedJCount = N->SuspendedJCount;
  static_assert(sizeof(K->Load) == sizeof(N->Load));
  memcpy(&K->Load, &N->Load, sizeof(K->Load));
  K->MemOverride = bmisset(&N->IFlags, knifMemOverride);
  K->SwapOverride = bmisset(&N->IFlags, knifSwapOverride);
  K->RMType = (N->RM != nullptr) ? N->RM->Type : krmtNONE;
  const knode_t *D = KSched.DefaultN;
  K->DefaultN = D;
  K->Def[0] = (D != nullptr) ? D->CRes.Disk : 0;
  K->Def[1] = (D != nullptr) ? D->CRes.Mem : 0;
  K->Def[2] = (D != nullptr) ? D->CRes.Swap : 0;
  K->Over[0] = KSched.ResOvercommitSpecified[krlMem];
  K->Over[1] = KSched.ResOvercommitSpecified[krlSwap];
  K->Over[2] = KSched.ResOvercommitSpecified[krlDisk];
  K->RealRes = N->RealRes;
  K->Real[0] = (N->RealRes != nullptr) ? N->RealRes->Mem : 0;
  K->Real[1] = (N->RealRes != nullptr) ? N->RealRes->Swap : 0;
  K->Real[2] = (N->RealRes != nullptr) ? N->RealRes->Disk : 0;
}

// What the repeat road (__KNatRepeatableNode, __KNatKeptHolds) reads apart from the node and its
// line: the same for every line of a poll, until a report that does not take the road (which
// may change any of it, a template line for one).
struct __knatclusterglobals_t {
  // The road may be taken at all: the manager's own first report of known nodes, the road on,
  // no log line that could show, the manager's index in range, not a storage, license or
  // network manager.
  bool Gate = false;
  bool NoClasses = false; // no class is defined (no class is matched to a node)
  // What a kept node's shared fields must be (__knatclusterkept_t).
  KRMTypeEnum RMType = krmtNONE;
  const knode_t *DefaultN = nullptr;
  int Def[3] = {};
  kbool_t Over[3] = {};
  kbool_t OverProc = FALSE;
  bool Provisioning = false;

  bool operator==(const __knatclusterglobals_t &) const = default;
};

// No class is defined (none is matched to a node).
static inline bool __KNatClusterNoClasses()
{
  return KMAX_CLASS <= 2 || KClass[2].Name[0] == '\0';
}

static void __KNatGlobalsTake(const krm_t *R, bool IsMaster, bool IsNew,
                              __knatclusterglobals_t *G)
{
  G->Gate = IsMaster && !IsNew && __KNatClusterRepeatOn.load(std::memory_order_relaxed) &&
            KLogThresholdNow() < 7 && R->Index >= 0 && R->Index < KMAX_NODE_RM &&
            !bmisset(&R->RTypes, krmrtLicense) && !bmisset(&R->RTypes, krmrtNetwork) &&
            !bmisset(&R->RTypes, krmrtStorage);
  G->NoClasses = __KNatClusterNoClasses();
  G->RMType = R->Type;
  const knode_t *D = KSched.DefaultN;
  G->DefaultN = D;
  G->Def[0] = (D != nullptr) ? D->CRes.Disk : 0;
  G->Def[1] = (D != nullptr) ? D->CRes.Mem : 0;
  G->Def[2] = (D != nullptr) ? D->CRes.Swap : 0;
  G->Over[0] = KSched.ResOvercommitSpecified[krlMem];
  G->Over[1] = KSched.ResOvercommitSpecified[krlSwap];
  G->Over[2] = KSched.ResOvercommitSpecified[krlDisk];
  G->OverProc = KSched.ResOvercommitSpecified[krlProc];
  G->Provisioning = bmisset(&R->RTypes, krmrtProvisioning);
}

// TRUE when K's shared fields are G's (its manager type: K's node is reported by its own
// manager, which the road requires).
static bool __KNatKeptGlobalsAre(const __knatclusterkept_t &K, const __knatclusterglobals_t &G)
{
  return K.RMType == G.RMType && K.DefaultN == G.DefaultN && K.Def[0] == G.Def[0] &&
         K.Def[1] == G.Def[1] && K.Def[2] == G.Def[2] && K.Over[0] == G.Over[0] &&
         K.Over[1] == G.Over[1] && K.Over[2] == G.Over[2] && K.OverProc == G.OverProc &&
         K.Provisioning == G.Provisioning;
}

// TRUE when the node's own fields are as __KNatKeptTake would take them into K now: the
// same test field by field, without the copy (this runs for every kept node of every poll).
static_assert(offsetof(kcres_t, Mem) == offsetof(kcres_t, Procs) + sizeof(int) &&
                  offsetof(kcres_t, Swap) == offsetof(kcres_t, Procs) + 2 * sizeof(int) &&
                  offsetof(kcres_t, Disk) == offsetof(kcres_t, Procs) + 3 * sizeof(int),
              "the four amounts are compared as one block");

// The managers' states of A and B are the same: compared as 16-byte words (memcmp's call
// cost more than the compare, for every kept node of every poll).
__attribute__((always_inline)) static inline bool
__KNatSameStates(const KNodeStateEnum (&A)[KMAX_NODE_RM], const KNodeStateEnum (&B)[KMAX_NODE_RM])
{
  typedef uint64_t __knatwords_t __attribute__((vector_size(16)));
  static_assert(sizeof(A) % sizeof(__knatwords_t) == 0, "whole words");
  __knatwords_t Diff = {0, 0};
#pragma GCC unroll 16
  for (size_t I = 0; I < sizeof(A); I += sizeof(__knatwords_t)) {
    __knatwords_t X, Y;
    memcpy(&X, reinterpret_cast<const char *>(A) + I, sizeof(X));
    memcpy(&Y, reinterpret_cast<const char *>(B) + I, sizeof(Y));
    Diff |= X ^ Y;
  }
  return (Diff[0] | Diff[1]) == 0;
}

__attribute__((always_inline)) static inline bool __KNatKeptNodeHolds(const knode_t *N,
                                                                      const __knatclusterkept_t &K)
{
  // Procs, Mem, Swap and Disk as two 8-byte words.
  const auto Same4 = [](const kcres_t &X, const int *O) {
    uint64_t A[2], B[2];
    memcpy(A, &X.Procs, sizeof(A));
    memcpy(B, O, sizeof(B));
    return ((A[0] ^ B[0]) | (A[1] ^ B[1])) == 0;
  };
  const auto Clear = [](const ksnl_t &G) {
    return G.count == nullptr && G.size == 0 && G.sum == 0;
  };
  const kcres_t *RR = N->RealRes;
  return K.N == N && N->State == K.State && N->EState == K.EState && N->OldState == K.OldState &&
         N->SpecState == K.SpecState && N->SubState.empty() == K.SubStateEmpty &&
         Same4(N->ARes, K.A) && Same4(N->CRes, K.C) && Same4(N->DRes, K.D) &&
         N->TaskCount == K.TaskCount && N->EProcCount == K.EProcCount &&
         N->SuspendedJCount == K.SuspendedJCount && memcmp(&N->Load, &K.Load, sizeof(K.Load)) == 0 &&
         K.GResClear == (Clear(N->ARes.GenericRes) && Clear(N->DRes.GenericRes)) &&
         K.MemOverride == bmisset(&N->IFlags, knifMemOverride) &&
         K.SwapOverride == bmisset(&N->IFlags, knifSwapOverride) && K.RealRes == RR &&
         K.Real[0] == ((RR != nullptr) ? RR->Mem : 0) &&
         K.Real[1] == ((RR != nullptr) ? RR->Swap : 0) &&
         K.Real[2] == ((RR != nullptr) ? RR->Disk : 0) &&
         __KNatSameStates(N->RMState, K.RMState);
}

// TRUE when __KNatKeptTake would take K from N now (N reported by its own manager R).
static bool __KNatKeptHolds(const knode_t *N, const krm_t *R, const __knatclusterkept_t &K,
                            const __knatclusterglobals_t &G)
{
  return N->RM == R && __KNatKeptGlobalsAre(K, G) && __KNatKeptNodeHolds(N, K);
}

// The part of the repeat road's test that reads the line alone: a line left out (a plain state and
// a processor count) in attribute form, without an expiry. (Checkable is set only for a
// usable plan.)
__attribute__((always_inline)) static inline bool
__KNatRepeatableLine(const __knatclusterline_t &LR)
{
  return LR.Planned && LR.Checkable && LR.HasEq && !LR.HasTTL;
}

// The part that reads the node: reported by R, its first report of the iteration, a known
// node, no jobs, file systems, expiry or request, and no classes to match.
__attribute__((always_inline)) static inline bool
__KNatRepeatableNode(const knode_t *N, const krm_t *R, bool NoClasses)
{
  return N->RM == R && N->MIteration != KSched.Iteration && bmisset(&N->IFlags, knifRMDetected) &&
         !bmisset(&N->IFlags, knifIsNew) && N->JMap.empty() && N->FSys == nullptr &&
         N->TTL == 0 && N->RequestID.empty() && (NoClasses || __KNatClusterClassesKept(N, R));
}

// Applies one line (null: the per-node query) to N. LineRead (may be null) is the reading of
// CLine kept from earlier polls.
static int __KNatNodeProcess(knode_t *N, krm_t *R, const char *CLine, bool IsMaster, bool IsNew,
                             const KWNodeAttrEnum *AList, const knode_t *TmpN,
                             __knatclusterline_t *LineRead = nullptr)
{
  if (LineRead != nullptr && (CLine != LineRead->Text.c_str() || !LineRead->Read))
    LineRead = nullptr;
  if (N == nullptr || R == nullptr)
    return FAILURE;
  // A node the last report of this line left as it found it, found so again: this report
  // would write the same values again, apart from the clocks.
  // The report takes the road a kept node needs: the first report of the iteration by N's
  // own manager, of a known node, a line left out (a plain state and a processor count), no
  // log line that could show, and none of the parts whose inputs the kept fields do not
  // cover: jobs, file systems, an expiry, a request, classes to match, a storage, license or
  // network manager (classes are matched only when none is defined). The globals are taken
  // only for a line and node that pass (most nodes that do not have jobs).
  __knatclusterglobals_t G;
  bool Repeatable = LineRead != nullptr && __KNatRepeatableLine(*LineRead) &&
                    __KNatRepeatableNode(N, R, __KNatClusterNoClasses());
  if (Repeatable) {
    __KNatGlobalsTake(R, IsMaster, IsNew, &G);
    Repeatable = G.Gate;
  }
  // The kept fields hold all that the line's checks read: they hold as when the record was
  // kept, at a report that left the line out.
  if (Repeatable && __KNatKeptHolds(N, R, LineRead->Kept, G)) {
    KRMNodeRepeatUpdate(N, R);
    __KNatClusterSkipsPoll++;
    __KNatClusterRepeatsPoll++;
    KNodeUpdateTTLRsv(N);
    return SUCCESS;
  }
  __knatclusterkept_t Before;
  if (Repeatable)
    __KNatKeptTake(N, R, &Before);
  if (LineRead != nullptr) {
    LineRead->Kept.N = nullptr;
    LineRead->KeptVer = 0;
  }
  bool Skipped = false;
  const int RI = (R->Index >= 0 && R->Index < KMAX_NODE_RM) ? R->Index : 0;
  KNodeStateEnum State = knsNONE;
  if (bmisset(&KSched.Flags, kschedfAllowMultiCompute) && IsMaster && N->RM != nullptr &&
      N->RM != R) {
    char OS[64] = "";
    __KNatNodeGetState(CLine, &State, nullptr, OS);
    N->RMState[RI] = State;
    int Should = TRUE;
    KNodeUpdateMultiComputeStatus(N, R, OS, &Should);
    if (Should == FALSE)
      return SUCCESS;
    if (bmisset(&N->IFlags, knifIsNew))
      IsNew = true;
  } else {
    if (LineRead != nullptr)
      State = LineRead->State;
    else
      __KNatNodeGetState(CLine, &State, nullptr, nullptr);
    N->RMState[RI] = State;
  }

  // The line as given (not copied: this runs for every node line of every poll), else the
  // node's own query output.
  std::string Queried;
  const char *Line = (CLine != nullptr) ? CLine : "";
  if (CLine == nullptr && !R->ND.Path[krmClusterQuery].empty()) {
    std::string Out;
    char Msg[KMAX_LINE] = "";
    if (KNatDoCommand(&R->ND, nullptr, krmResourceQuery,
                      static_cast<KBaseProtocolEnum>(R->ND.Protocol[krmClusterQuery]), TRUE,
                      N->Name, nullptr, Out, Msg, nullptr) == SUCCESS) {
      Queried = Out.substr(0, KMAX_LINE - 1);
      Line = Queried.c_str();
    }
  }
  KLOG(7, fNAT, klTRACE2, "evaluating node '%s' in %s\n", N->Name, __func__);

  if (IsMaster) {
    if (IsNew || !bmisset(&N->IFlags, knifRMDetected))
      KRMNodePreLoad(N, N->RMState[RI], R);
    else
      KRMNodePreUpdate(N, N->RMState[RI], R);
  } else if (IsNew || bmisset(&N->IFlags, knifIsNew)) {
    KNodeAddRM(N, R);
  }

  if (AList != nullptr && TmpN != nullptr)
    KWikiNodeApplyAttr(N, TmpN, R, AList);
  else if (Line[0] != '\0')
    __KNatNodeLoadLine(N, Line, R, (CLine != nullptr) ? LineRead : nullptr, &Skipped);

  if (N->CRes.Procs == -1)
    N->CRes.Procs = 0;
  if (N->ARes.Procs == -1)
    N->ARes.Procs = N->CRes.Procs;

  if (IsNew)
    KRMNodePostLoad(N, R);
  else
    KRMNodePostUpdate(N, R);

  if (bmisset(&R->RTypes, krmrtLicense)) {
    if (R->NatRes.N == nullptr)
      R->NatRes.N = N;
    if (N->PowerPolicy == kpowpNONE)
      N->PowerPolicy = kpowpStatic;
  }
  if ((bmisset(&R->RTypes, krmrtNetwork) || bmisset(&R->RTypes, krmrtStorage)) && IsNew &&
      N->PowerPolicy == kpowpNONE)
    N->PowerPolicy = kpowpStatic;
  // Kept only from a report that left its line out and changed nothing the kept fields hold.
  if (Repeatable && Skipped) {
    __knatclusterkept_t After;
    __KNatKeptTake(N, R, &After);
    if (After == Before) {
      LineRead->Kept = After;
      LineRead->KeptVer = 0;
    }
  }
  return SUCCESS;
}

// A range record: its attributes go to every node of the range. Returns the nodes counted.
static int __KNatClusterRange(krm_t *R, const std::string &Name, const std::string &Line,
                              bool IsMaster, kbool_t *NodeAddedP)
{
  const bool MayCreate =
      !bmisset(&R->Flags, krmfNoCreateAll) && !bmisset(&R->Flags, krmfNoCreateResource);
  knl_t NL;
  std::string RangeText = Name;
  if (KUNLFromRangeString(RangeText.data(), ",", &NL, 1, false, MayCreate) == FAILURE) {
    KLOG(3, fNAT, klALERT, "cannot expand range-based tasklist '%s' in %s\n", Name.c_str(),
         __func__);
    return 0;
  }
  if (MayCreate && NodeAddedP != nullptr)
    *NodeAddedP = TRUE;
  std::string Wiki;
  KWikiFromAVP(nullptr, Line.c_str(), Wiki);
  const size_t Colon = Wiki.find(':');
  if (Colon == std::string::npos) {
    KLOG(3, fNAT, klALERT, "malformed wiki buffer. Missing ':'. \n");
    return 0;
  }
  // The template owns what the record gives it (OS list, file systems, metrics): it is a
  // node record of its own, destroyed after the last node took its attributes.
  knode_t *Tmp = new (std::nothrow) knode_t{};
  if (Tmp == nullptr)
    return 0;
  KUStrCpy(Tmp->Name, "range", sizeof(Tmp->Name));
  KRMNodePreLoad(Tmp, knsDown, R);
  KWNodeAttrEnum AList[KWIKI_ALIST_MAX];
  AList[0] = kwnaLAST;
  KWikiNodeLoad(Wiki.c_str() + Colon + 1, Tmp, R, AList);
  int Count = 0;
  const int Size = KNLCount(&NL);
  for (int I = 0; I < Size && Count < KSched.M[kxoNode]; I++) {
    knode_t *N = KNLReturnNodeAtIndex(&NL, I);
    if (N == nullptr)
      continue;
    N->ATime = N->MTime = static_cast<unsigned long>(KSched.Time);
    __KNatNodeProcess(N, R, Line.c_str(), IsMaster, N->State == knsNONE, AList, Tmp);
    Count++;
  }
  // Nameless, the record's destruction touches no cached node of the same name.
  Tmp->Name[0] = '\0';
  KNodeDestroy(&Tmp);
  return Count;
}

// A line whose name is not a node: virtual machines and generic events. TRUE when the line
// is done with (handled or ignored); otherwise *NP is the node created for it (or null).
static bool __KNatClusterUnknown(krm_t *R, const std::string &Name, const std::string &Line,
                                 kbool_t *NodeAddedP, knode_t **NP)
{
  *NP = nullptr;
  kvm_t *VM = nullptr;
  if (strncasecmp(Name.c_str(), "vm:", 3) == 0) {
    if (KVMDirFind(Name.c_str() + 3, &VM) == FAILURE || VM == nullptr) {
      KLOG(3, fNAT, klWARNING, "virtual machine '%s' reported by RM %s is not known\n",
           Name.c_str() + 3, R->Name);
      return true;
    }
    bmset(&VM->Flags, kvmfCreationCompleted);
  }
  if (strncasecmp(Name.c_str(), "gevent:", 7) == 0) {
    KWikiGEventUpdate(Name.c_str() + 7, Line.c_str());
    return true;
  }
  if (strncasecmp(__KNatClusterValue(Line.c_str(), "state=", " \t\n").c_str(), "down:destroyed",
                  14) == 0)
    return true;
  if (VM != nullptr || (KVMDirFind(Name.c_str(), &VM) == SUCCESS && VM != nullptr)) {
    KWikiVMUpdate(VM, Line.c_str(), R);
    return true;
  }
  if (KVMDirFindCompleted(Name.c_str(), &VM) == SUCCESS && VM != nullptr) {
    KWikiVMUpdate(VM, Line.c_str(), nullptr);
    return true;
  }
  if (__KNatClusterHas(Line.c_str(), "containernode=")) {
    if (KVMDirAdd(Name.c_str(), &VM) == SUCCESS && VM != nullptr)
      KWikiVMUpdate(VM, Line.c_str(), R);
    return true;
  }
  if (bmisset(&R->Flags, krmfNoCreateAll) || bmisset(&R->Flags, krmfNoCreateResource))
    return true;
  knode_t *N = nullptr;
  if (KNodeAdd(Name.c_str(), &N) == FAILURE || N == nullptr)
    return true;
  if (NodeAddedP != nullptr)
    *NodeAddedP = TRUE;
  if (bmisset(&R->RTypes, krmrtStorage))
    N->ResourceType = knrtStorage;
  else if (bmisset(&R->RTypes, krmrtLicense))
    N->ResourceType = knrtLicense;
  else if (bmisset(&R->RTypes, krmrtNetwork))
    N->ResourceType = knrtNetwork;
  *NP = N;
  return false;
}

// The expiry of a dynamic node line; 0 when it has none.
static long __KNatClusterTTL(const std::string &Line)
{
  if (!__KNatClusterHas(Line.c_str(), "ttl="))
    return 0;
  const std::string V = __KNatClusterValue(Line.c_str(), "ttl=", " \t\n");
  if (strcasecmp(V.c_str(), "INFINITY") == 0)
    return 0;
  const long T = KUTimeFromString(V.c_str());
  return (T > 0 && T < KMAX_TIME) ? T : 0;
}

// Starts loading the lines of N's record that the repeat road reads and writes (its tests,
// the kept fields, the clocks it accounts). Nothing is read or written; nothing for null N.
__attribute__((always_inline)) static inline void __KNatRepeatPrefetch(const knode_t *N)
{
  if (N == nullptr)
    return;
  __builtin_prefetch(N->Name);
  KRMNodePrefetchField(N->ATime);
  KRMNodePrefetchField(N->MIteration);
  KRMNodePrefetchField(N->IFlags);
  KRMNodePrefetchField(N->RMState);
  __builtin_prefetch(&N->RMState[KMAX_NODE_RM / 2]);
  KRMNodePrefetchField(N->CRes);
  KRMNodePrefetchField(N->DRes);
  KRMNodePrefetchField(N->TaskCount);
  KRMNodePrefetchField(N->RM);
  KRMNodePrefetchField(N->JMap);
  KRMNodePrefetchField(N->RequestID);
  KRMNodePrefetchField(N->TTL);
  KRMNodePrefetchField(N->RealRes);
  KRMNodePrefetchField(N->FSys);
  KRMNodePrefetchField(N->Load);
  KRMNodePrefetchField(N->SubState);
  KRMNodePrefetchField(N->ActiveOS);
  KRMNodePrefetchField(N->STTime);
  KRMNodePrefetchField(N->SATime);
  KRMNodePrefetchField(N->SuspendedJCount);
}

// The second step for the repeat road: the flag bits it tests live apart from the record (N a
// record of the table), and the classes when any is defined. Nothing for null N.
__attribute__((always_inline)) static inline void __KNatRepeatPrefetchLinks(const knode_t *N,
                                                                           bool NoClasses)
{
  if (N == nullptr)
    return;
  if (N->IFlags.BM != nullptr)
    __builtin_prefetch(N->IFlags.BM);
  if (!NoClasses && N->Classes.BM != nullptr)
    __builtin_prefetch(N->Classes.BM);
}

// The node table slot each line of a manager's node list named at the last poll, so that an
// unchanged list finds its nodes without a name look-up, and the reading of that line; and
// the whole text that poll read with the number of its lines: the same text again has the
// same lines in the same places, already read, so it is not split and compared line by line.
// Each manager's list is used under its query lock; the map itself is shared by the managers'
// threads.
struct __knatclusterlines_t {
  std::vector<__knatclusterline_t> Lines;
  bool Valid = false; // Data and Count describe Lines
  std::string Data;   // the text; lines 0 to Count - 1 of Lines hold its lines, read
  size_t Count = 0;
  // The repeat road's globals as last taken, and their version: raised whenever a taking
  // finds them changed (0: never taken).
  __knatclusterglobals_t Globals;
  uint64_t GVer = 0;
};
static std::mutex __KNatClusterSlotMtx;
static std::unordered_map<const krm_t *, __knatclusterlines_t> __KNatClusterSlots;

static __knatclusterlines_t &__KNatClusterLineSlots(const krm_t *R)
{
  std::lock_guard<std::mutex> Lock(__KNatClusterSlotMtx);
  return __KNatClusterSlots[R];
}

void KNatClusterSlotsReset()
{
  std::lock_guard<std::mutex> Lock(__KNatClusterSlotMtx);
  __KNatClusterSlots.clear();
}

// strcmp(Have, LR.Name) == 0 for a node name Have (terminated within its array):
// the bytes up to and including LR.Name's terminator compared as 8-byte words, the last
// word masked to them. This runs for every node line of every poll.
static bool __KNatClusterNameIs(const decltype(knode_t::Name) &Have, const __knatclusterline_t &LR)
{
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the mask keeps the first bytes");
  static_assert(sizeof(Have) >= 16 && sizeof(LR.NameKey) >= 16);
  // Words are read up to byte 16 of both: a longer name is compared as it is.
  if (LR.NameLen >= 16)
    return strcmp(Have, LR.Name.c_str()) == 0;
  const size_t Bytes = LR.NameLen + 1;
  size_t I = 0;
  for (; I + 8 <= Bytes; I += 8) {
    uint64_t A, B;
    memcpy(&A, Have + I, 8);
    memcpy(&B, LR.NameKey + I, 8);
    if (A != B)
      return false;
  }
  if (I == Bytes)
    return true;
  // The bytes of Have past its terminator are not read into the result.
  uint64_t A = 0, B = 0;
  memcpy(&A, Have + I, 8); // I + 8 <= 16: I is a multiple of 8 below Bytes <= 16
  memcpy(&B, LR.NameKey + I, 8);
  const uint64_t Mask = (uint64_t{1} << (8 * (Bytes - I))) - 1;
  return ((A ^ B) & Mask) == 0;
}

// The node named by line Line (counted from 1) into *NP: the slot noted for the line when it
// still holds a node of exactly that name (names are unique in the table), else a name
// look-up, whose slot is noted. FALSE when no node has the name.
static bool __KNatClusterLineNode(std::vector<__knatclusterline_t> &Slots, size_t Line,
                                  const std::string &Name, knode_t **NP)
{
  *NP = nullptr;
  if (Line == 0)
    return false;
  if (Slots.size() < Line)
    Slots.resize(Line);
  int &Slot = Slots[Line - 1].Slot;
  knode_t *N = KNodeTableGet(Slot);
  // The template name by its length first: a compare with a C string measures it each time.
  const bool IsDefault = Name.size() == 7 && Name.compare(0, 7, "DEFAULT", 7) == 0;
  if (N != nullptr && !IsDefault && __KNatClusterNameIs(N->Name, Slots[Line - 1])) {
    *NP = N;
    return true;
  }
  Slot = -1;
  if (KNodeFind(Name.c_str(), &N) != SUCCESS || N == nullptr)
    return false;
  if (KNodeTableGet(N->Index) == N)
    Slot = N->Index;
  *NP = N;
  return true;
}

int __KNatClusterProcessData(krm_t *R, kbool_t GlobalIsNew, kbool_t IsMaster,
                             kbool_t *NodeAddedP, int *RCountP)
{
  if (R == nullptr)
    return FAILURE;
  std::lock_guard<std::recursive_mutex> Lock(R->QueryThreadInfo.mtx);
  const unsigned long Now = static_cast<unsigned long>(KSched.Time);
  int Count = 0;

  if (R->SubType == krmstNONE) {
    for (int I = 0; I < KNodeTableEnd(); I++) {
      KRMNodePrefetchReport(KNodeTableGet(I + KRMNODE_PREFETCH_AHEAD));
      KRMNodePrefetchReportLinks(KNodeTableGet(I + KRMNODE_PREFETCH_AHEAD / 2));
      knode_t *N = KNodeTableGet(I);
      if (N == nullptr)
        continue;
      N->ATime = N->MTime = Now;
      __KNatNodeProcess(N, R, nullptr, IsMaster, GlobalIsNew, nullptr, nullptr);
      Count++;
    }
  } else {
    const std::string &Data = R->ND.ResourceQueryData;
    __knatclusterlines_t &Read = __KNatClusterLineSlots(R);
    std::vector<__knatclusterline_t> &Slots = Read.Lines;
    // The text of the last poll again: each of its lines is the one read at its place then.
    const bool Same = Read.Valid && Read.Count <= Slots.size() && Read.Data == Data;
    Read.Valid = false; // until this walk is over
    bool Dirty = true; // the repeat road's globals must be taken before the next line
    size_t Line_ = 0; // the number of the node line, counted from 0
    size_t Pos = 0;
    while (true) {
      if (Same) {
        if (Line_ >= Read.Count)
          break;
      } else {
        // Blank lines and leading white space are passed over (a line seldom starts with any).
        while (Pos < Data.size() &&
               (Data[Pos] == ' ' || Data[Pos] == '\t' || Data[Pos] == '\r' || Data[Pos] == '\n'))
          Pos++;
        if (Pos >= Data.size())
          break;
      }
      // The node a line a few places on named at the last poll (its slot may be stale: the
      // hint only starts loads).
      // A line whose last report was kept most likely takes the repeat road, which reads
      // fewer of the node's lines and none of the line's text, name or checks: only those
      // are asked for (the walk is bound by the loads in flight).
      if (Line_ + KRMNODE_PREFETCH_AHEAD < Slots.size()) {
        const __knatclusterline_t &Next = Slots[Line_ + KRMNODE_PREFETCH_AHEAD];
        const knode_t *NextN = KNodeTableGet(Next.Slot);
        const char *Kept = reinterpret_cast<const char *>(&Next.Kept);
        for (size_t B = 0; B < sizeof(Next.Kept); B += 64)
          __builtin_prefetch(Kept + B);
        __builtin_prefetch(Kept + sizeof(Next.Kept) - 1);
        if (Next.Kept.N != nullptr && Next.Kept.N == NextN && Read.Globals.Gate) {
          __KNatRepeatPrefetch(NextN);
        } else {
          KRMNodePrefetchReport(NextN);
          __builtin_prefetch(Next.Text.data());
          __builtin_prefetch(Next.Name.data());
          // The checks of an unchanged line live apart from it, and are read first.
          if (!Next.Checks.empty())
            __builtin_prefetch(Next.Checks.data());
        }
      }
      if (Line_ + KRMNODE_PREFETCH_AHEAD / 2 < Slots.size()) {
        const __knatclusterline_t &Near = Slots[Line_ + KRMNODE_PREFETCH_AHEAD / 2];
        const knode_t *NearN = KNodeTableGet(Near.Slot);
        if (Near.Kept.N != nullptr && Near.Kept.N == NearN && Read.Globals.Gate)
          __KNatRepeatPrefetchLinks(NearN, Read.Globals.NoClasses);
        else
          KRMNodePrefetchReportLinks(NearN);
      }
      std::string_view Text;
      if (!Same) {
        size_t End = Data.find('\n', Pos);
        if (End == std::string::npos)
          End = Data.size();
        Text = std::string_view(Data.data() + Pos, std::min(End - Pos, size_t(KNAT_LINE_MAX)));
        Pos = End;
      }
      Line_++;
      if (Slots.size() < Line_)
        Slots.resize(Line_);
      // The line's reading, renewed when the line at this position changed.
      __knatclusterline_t &LR = Slots[Line_ - 1];
      if (!Same && (!LR.Read || LR.Text != Text)) {
        LR.Text.assign(Text);
        LR.Name = LR.Text.substr(0, LR.Text.find_first_of(" \t"));
        LR.NameLen = strlen(LR.Name.c_str());
        memset(LR.NameKey, 0, sizeof(LR.NameKey));
        if (LR.NameLen < sizeof(LR.NameKey))
          memcpy(LR.NameKey, LR.Name.c_str(), LR.NameLen);
        LR.IsRange = KUStringIsRange(LR.Name.c_str()) == TRUE;
        LR.HasTTL = __KNatClusterHas(LR.Text.c_str(), "ttl=");
        LR.HasEq = strchr(LR.Text.c_str(), '=') != nullptr; // up to a NUL, as the apply reads it
        // The template name by its length first: a compare with a C string measures it.
        LR.IsDefault = LR.Name.size() == 7 && LR.Name.compare(0, 7, "DEFAULT", 7) == 0;
        __KNatNodeGetState(LR.Text.c_str(), &LR.State, nullptr, nullptr);
        LR.Planned = false;
        LR.Kept.N = nullptr;
        LR.KeptVer = 0;
        LR.Read = true;
      }
      // The globals the repeat road reads, taken again after any report that did not take
      // it (that report may have changed them) and at the start of the poll.
      if (Dirty) {
        __knatclusterglobals_t G;
        __KNatGlobalsTake(R, IsMaster != FALSE, GlobalIsNew == TRUE, &G);
        if (Read.GVer == 0 || !(G == Read.Globals)) {
          Read.Globals = G;
          Read.GVer++;
        }
        Dirty = false;
      }
      // An unchanged line whose last report was kept (so the line itself may repeat), naming
      // the node it named then, that finds that node as the report left it: the report only
      // accounts the node's clocks. This is the whole of the report below in that case (the
      // same node, the same tests, the same writes), without its look-ups and calls.
      if (LR.Kept.N != nullptr && Read.Globals.Gate && LR.Read && !LR.IsRange && !LR.IsDefault &&
          __KNatRepeatableLine(LR)) {
        knode_t *N = KNodeTableGet(LR.Slot);
        if (N == LR.Kept.N && __KNatClusterNameIs(N->Name, LR) &&
            __KNatRepeatableNode(N, R, Read.Globals.NoClasses) &&
            (LR.KeptVer == Read.GVer || __KNatKeptGlobalsAre(LR.Kept, Read.Globals)) &&
            __KNatKeptNodeHolds(N, LR.Kept)) {
          LR.KeptVer = Read.GVer;
          N->ATime = N->MTime = Now;
          KRMNodeRepeatUpdate(N, R);
          __KNatClusterSkipsPoll++;
          __KNatClusterRepeatsPoll++;
          KNodeUpdateTTLRsv(N);
          Count++;
          continue;
        }
      }
      Dirty = true;
      const std::string &Line = LR.Text;
      const std::string &Name = LR.Name;

      if (LR.IsRange) {
        Count += __KNatClusterRange(R, Name, Line, IsMaster, NodeAddedP);
        continue;
      }
      const long TTL = LR.HasTTL ? __KNatClusterTTL(Line) : 0;
      if (TTL != 0 && TTL < KSched.Time) {
        const std::string TTLText = std::to_string(TTL);
        KLOGEVENT(KWM_NODE_IGNORED_TTL, Name.c_str(),
                  __KNatClusterValue(Line.c_str(), "requestid=", " \t\n").c_str(),
                  TTLText.c_str());
        continue;
      }
      knode_t *N = nullptr;
      bool IsNew = false;
      if (__KNatClusterLineNode(Slots, Line_, Name, &N)) {
        IsNew = (GlobalIsNew == TRUE);
      } else {
        if (__KNatClusterUnknown(R, Name, Line, NodeAddedP, &N) || N == nullptr)
          continue;
        IsNew = true;
      }
      if (!IsNew && N->RM != nullptr && N->RM != R && N->RMList[0] == R &&
          bmisset(&N->RM->RTypes, krmrtProvisioning)) {
        N->RMList[0] = nullptr;
        N->RM = nullptr;
        KNodeAddRM(N, R);
      }
      N->ATime = N->MTime = Now;
      __KNatNodeProcess(N, R, Line.c_str(), IsMaster, IsNew, nullptr, nullptr, &LR);
      Count++;
    }
    if (!Same)
      Read.Data = Data;
    Read.Count = Line_;
    Read.Valid = true;
  }

  if (bmisset(&R->RTypes, krmrtLicense) && R->NatRes.N != nullptr) {
    knatmdata_t &U = R->NatRes;
    const knode_t *GN = U.N;
    const int Max = std::min<int>(KSched.M[kxoxGRes], static_cast<int>(U.ResConfigCount.size()));
    U.ResAvailICount.resize(U.ResConfigCount.size());
    U.ResFreeICount.resize(U.ResConfigCount.size());
    for (int I = 1; I < Max; I++) {
      if (U.ResConfigCount[I] == 0)
        continue;
      const int Avail = KSNLGetIndexCount(&GN->ARes.GenericRes, I);
      if (Avail > 0)
        U.ResAvailICount[I]++;
      if (Avail == KSNLGetIndexCount(&GN->CRes.GenericRes, I))
        U.ResFreeICount[I]++;
    }
    U.ICount++;
  }
  __KNatClusterSkipsFlush();
  if (__KNatClusterRepeatsPoll != 0) {
    __KNatClusterRepeats.fetch_add(__KNatClusterRepeatsPoll, std::memory_order_relaxed);
    __KNatClusterRepeatsPoll = 0;
  }
  if (RCountP != nullptr)
    *RCountP += Count;
  R->ResourceDataIsProcessed = TRUE;
  return SUCCESS;
}

int KNatClusterQuery(krm_t *R, int *RCount, char *EMsg, KStatusCodeEnum *SC)
{
  if (R == nullptr)
    return FAILURE;
  if (RCount != nullptr)
    *RCount = 0;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  // Launchers of asynchronous starts that ended: collected here as well, since a manager
  // without a workload query never has that query called again.
  KNatLaunchCollect(R);
  if (R->State == krmsDown || R->State == krmsCorrupt) {
    KLOGEVENT(KWM_RM_DOWN_SKIPPING_WORK, R->Name, KRMState[R->State], "cluster query");
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "rm is down", KMAX_LINE);
    return FAILURE;
  }
  if (R->ResourceUpdateIteration < KSched.Iteration) {
    KRMStartFunc(R, nullptr, krmXGetData);
    const int rc = KNatGetData(R, FALSE, KSched.Iteration, nullptr, EMsg, SC);
    long MS = 0;
    KRMEndFunc(R, nullptr, krmXGetData, &MS);
    KSched.LoadEndTime[kschpRMLoad] += MS;
    KSched.LoadStartTime[kschpRMProcess] += MS;
    if (rc == FAILURE) {
      KLOGEVENT(KWM_CLUSTER_QUERY_GETDATA);
      return FAILURE;
    }
  }
  R->ResourceDataIsProcessed = TRUE;
  if (R->FuncURL[krmClusterQuery].empty()) {
    KLOGEVENT(KWM_NATIVE_ACTION_MISSING, "Cluster query", "");
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "cluster query action not specified", KMAX_LINE);
    return SUCCESS;
  }
  bool Master;
  if (R->SubType == krmstAgFull || R->SubType == krmstKSM || R->SubType == krmstSGE)
    Master = true;
  else
    Master = !bmisset(&R->Flags, krmfNoCreateAll) && !bmisset(&R->Flags, krmfNoCreateResource);
  if (bmisset(&R->RTypes, krmrtLicense)) {
    R->NatRes.CurrentUResCount = 0;
    R->NatRes.CurrentResAvailCount = 0;
    R->NatRes.CurrentResConfigCount = 0;
  }
  kbool_t NodeAdded = FALSE;
  int Count = 0;
  const int rc = __KNatClusterProcessData(R, FALSE, Master ? TRUE : FALSE, &NodeAdded, &Count);
  if (RCount != nullptr)
    *RCount = Count;
  return rc;
}

// -- the file:// node list: read again only when it may have changed

namespace {
struct __knatclusterfile_t {
  std::string Path;
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  struct timespec MTime {};
  struct timespec CTime {};
  std::string Data; // the text the read gave (compared whole: cheaper than hashing it)
};

// Noted reads by manager; the cluster loads of different managers may run on different threads.
std::mutex __KNatClusterFileMtx;
std::unordered_map<const krm_t *, __knatclusterfile_t> __KNatClusterFiles;

// Seconds within which a change may share its time stamps with a later one (file systems
// with whole-second or two-second stamps).
constexpr long __KNatClusterFileRacySec = 2;

bool __KNatClusterFileSameTime(const struct timespec &A, const struct timespec &B)
{
  return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}
} // namespace

bool KNatClusterFileUnchanged(const krm_t *R, const std::string &Path, const std::string &Data,
                              struct stat *St)
{
  if (St == nullptr)
    return false;
  *St = {};
  if (R == nullptr || Path.empty() || stat(Path.c_str(), St) != 0) {
    *St = {};
    return false;
  }
  std::lock_guard<std::mutex> Lock(__KNatClusterFileMtx);
  const auto It = __KNatClusterFiles.find(R);
  if (It == __KNatClusterFiles.end())
    return false;
  const __knatclusterfile_t &F = It->second;
  return S_ISREG(St->st_mode) && F.Path == Path && F.Dev == St->st_dev && F.Ino == St->st_ino &&
         F.Size == St->st_size && __KNatClusterFileSameTime(F.MTime, St->st_mtim) &&
         __KNatClusterFileSameTime(F.CTime, St->st_ctim) && F.Data == Data;
}

void KNatClusterFileNote(const krm_t *R, const std::string &Path, const struct stat *St,
                         const std::string &Data, const struct timespec &Now)
{
  if (R == nullptr)
    return;
  std::lock_guard<std::mutex> Lock(__KNatClusterFileMtx);
  __KNatClusterFiles.erase(R);
  if (St == nullptr || Path.empty() || !S_ISREG(St->st_mode))
    return;
  // The later of the two stamps must lie clearly before the stat: a change in the same tick
  // after the read would leave every stamp as it is.
  const struct timespec &Last =
      (St->st_ctim.tv_sec > St->st_mtim.tv_sec ||
       (St->st_ctim.tv_sec == St->st_mtim.tv_sec && St->st_ctim.tv_nsec > St->st_mtim.tv_nsec))
          ? St->st_ctim
          : St->st_mtim;
  if (Last.tv_sec >= Now.tv_sec - __KNatClusterFileRacySec)
    return;
  __knatclusterfile_t F;
  F.Path = Path;
  F.Dev = St->st_dev;
  F.Ino = St->st_ino;
  F.Size = St->st_size;
  F.MTime = St->st_mtim;
  F.CTime = St->st_ctim;
  F.Data = Data;
  __KNatClusterFiles.emplace(R, std::move(F));
}

void KNatClusterFileForget(const krm_t *R)
{
  std::lock_guard<std::mutex> Lock(__KNatClusterFileMtx);
  if (R == nullptr)
    __KNatClusterFiles.clear();
  else
    __KNatClusterFiles.erase(R);
}
