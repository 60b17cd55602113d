// The peer-scheduler driver: initialisation from the peer's "sched" reply, ping and the
// failure hook.
#include "KMI.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "KClass.h"
#include "KCredConst.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNode.h"
#include "KObjectXML.h"
#include "KRM.h"
#include "KRMAttr.h"
#include "KS3.h"
#include "KSU.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Functions a peer serves by default when the manager's native block names a URL for them.
static const KRMFuncEnum __KMDefaultFuncs[] = {
  krmClusterQuery, krmInfoQuery, krmJobCancel,  krmJobResume,    krmJobStart,
  krmJobSubmit,    krmJobSuspend, krmNodeModify, krmRMInitialize, krmRMStart,
  krmRMStop,       krmSystemModify, krmSystemQuery, krmWorkloadQuery};

// Sub-type names a peer may list after a language's colon.
static const char *const __KMSubLanguages[] = {"[NONE]", "AGFULL", "LSF", "CCS",
                                               "KSM",    "SGE",    "SLURM", nullptr};

// Blank, comma, colon, tab and new-line separated words of Text, in order.
static std::vector<std::string> __KMInitWords(const std::string &Text, const char *Delims)
{
  // Runs of delimiters count as one, so empty words do not appear: "a,,b" split at commas gives
  // "a" and "b".
  std::vector<std::string> Out;
  size_t Pos = 0;
  while ((Pos = Text.find_first_not_of(Delims, Pos)) != std::string::npos) {
    const size_t End = Text.find_first_of(Delims, Pos);
    Out.push_back(Text.substr(Pos, (End == std::string::npos) ? std::string::npos : End - Pos));
    // After the last word Pos becomes npos, and the next search from there finds nothing, which
    // ends the loop.
    Pos = End;
  }
  return Out;
}

// Merges "NAME=VALUE" items separated by commas into R's variables: a known name takes the
// new value, a new one is appended.
static void __KMMergeVariables(krm_t *R, const std::string &List)
{
  // With "A=1" stored, the list "A=2,B" changes the first entry to "A=2" and appends "B". An item
  // without '=' is a name with no value, and "=5" has no name and is skipped.
  for (const std::string &Item : __KMInitWords(List, ",")) {
    const std::string Name = Item.substr(0, Item.find('='));
    if (Name.empty())
      continue;
    bool Found = false;
    for (std::string &V : R->Variables) {
      if (V.substr(0, V.find('=')) == Name) {
        V = Item;
        Found = true;
        break;
      }
    }
    if (!Found)
      R->Variables.push_back(Item);
  }
}

// TRUE when a fallback server from a peer names no manager type, or the peer type.
static bool __KMFallbackIsPeer(const std::string &URL)
{
  const size_t Sep = URL.find("://");
  // A bare host has no type to compare and is accepted; an empty string is not a server at all.
  if (Sep == std::string::npos)
    return !URL.empty();
  return strcasecmp(URL.substr(0, Sep).c_str(), KRMType[krmtKuvo]) == 0;
}

// Clips a class limit to what this server enforces for the class; logs each change.
static void __KMClipLimit(kclass_t *C, long *Value, long Effective, const char *LogName)
{
  char Old[32], New[32];
  snprintf(Old, sizeof(Old), "%ld", *Value);
  snprintf(New, sizeof(New), "%ld", Effective);
  KLOGEVENT(KWM_TRUNCATING_ATTRIBUTE_FOR_CLASS, LogName, C->Name, Old, New);
  *Value = Effective;
}

// Tightens what the peer sent to the limits in force here: maximums can only go down and minimums
// only up. A peer maximum of 100 nodes with 64 in force becomes 64; a minimum of 2 with 4 in force
// becomes 4. A class without the limit record is left alone.
static void __KMApplyClassLimits(kclass_t *C, int PIndex)
{
  long Eff = 0;
  kjob_t *JMax = C->L.JobMaximums[PIndex];
  kjob_t *JMin = C->L.JobMinimums[PIndex];
  if (JMax != nullptr && KClassGetEffectiveRMLimit(C, PIndex, kcaMaxWCLimitPerJob, &Eff) == SUCCESS &&
      Eff < JMax->WCLimit) {
    __KMClipLimit(C, &JMax->WCLimit, Eff, "max WCLimit");
    // The limit is kept in two places, which have to agree.
    JMax->SpecWCLimit[0] = Eff;
  }
  if (JMax != nullptr && KClassGetEffectiveRMLimit(C, PIndex, kcaMaxNodePerJob, &Eff) == SUCCESS &&
      Eff < JMax->Request.NC) {
    // The clip helper works on a long while the node count is an int, hence the detour through V.
    long V = JMax->Request.NC;
    __KMClipLimit(C, &V, Eff, "MAX.NODE");
    JMax->Request.NC = static_cast<int>(V);
  }
  if (JMin != nullptr && KClassGetEffectiveRMLimit(C, PIndex, kcaMinNodePerJob, &Eff) == SUCCESS &&
      Eff > JMin->Request.NC) {
    long V = JMin->Request.NC;
    __KMClipLimit(C, &V, Eff, "MIN.NODE");
    JMin->Request.NC = static_cast<int>(V);
  }
}

// Creates or refreshes the peer's classes; classes configured here are never overwritten.
static void __KMLoadClasses(krm_t *R, const kxml_t *SE)
{
  // Slot 0 holds the limits common to all partitions. It is used unless scheduling is per
  // partition and the manager has a valid partition of its own.
  const int PIndex =
    (KSched.PerPartitionScheduling == TRUE && R->PtIndex > 0 && R->PtIndex <= KMAX_PAR)
      ? R->PtIndex : 0;
  int CTok = -1;
  kxml_t *CE = nullptr;
  while (KXMLGetChild(SE, "class", &CTok, &CE) == SUCCESS) {
    char ID[KMAX_NAME] = "";
    // Entries without a name are skipped, and so is "DEFAULT", so a peer cannot alter the local
    // default class.
    if (KXMLGetAttr(CE, KCredAttr[kcaID], nullptr, ID, sizeof(ID)) == FAILURE || ID[0] == '\0' ||
        strcmp(ID, "DEFAULT") == 0)
      continue;
    kclass_t *C = nullptr;
    // An existing class is refreshed only if it carries the remote flag; without the flag it is
    // taken as configured here.
    if (KClassFind(ID, &C) == SUCCESS && C != nullptr && !bmisset(&C->Flags, kcfRemote))
      continue;
    if (KClassAdd(ID, &C) == FAILURE || C == nullptr)
      continue;
    KOFromXML(C, kxoClass, CE, (PIndex > 0) ? &KPar[PIndex] : nullptr);
    // Must follow KOFromXML, because it corrects the limits that call has just loaded.
    __KMApplyClassLimits(C, PIndex);
  }
}

// Applies the peer's "sched" reply to R. KMInitialize calls it directly when the answer is
// immediate, and the transaction list calls it when the answer was pending. S keeps its tree, and
// a reply without a scheduler element changes none of the settings.
int __KMInitializePostLoad(ksocket_t *S, void *RP, void *, void *, void *)
{
  krm_t *R = static_cast<krm_t *>(RP);
  if (S == nullptr || R == nullptr)
    return FAILURE;
  kxml_t *SE = nullptr;
  if (S->RDE != nullptr && KXMLGetChild(S->RDE, KXO[kxoSched], nullptr, &SE) == SUCCESS) {
    std::string V;
    if (KXMLGetAttrKString(SE, "flags", nullptr, V) == SUCCESS) {
      R->TypeIsExplicit = TRUE;
      bool Slave = false, AutoStart = false;
      // The flags are collected first and applied afterwards, so their order in the peer's text
      // does not matter.
      for (const std::string &W : __KMInitWords(V, " ,:\t\n")) {
        const int F = KUGetIndexCI(W.c_str(), KRMFlags, FALSE, 0);
        Slave |= (F == krmfSlavePeer);
        AutoStart |= (F == krmfAutoStart);
      }
      if (Slave) {
        bmset(&R->Flags, krmfSlavePeer);
        // A slave peer loses an auto-start flag set earlier; the flag stays only if the peer lists
        // it too, as the next test sets it again.
        bmunset(&R->Flags, krmfAutoStart);
      }
      if (AutoStart)
        bmset(&R->Flags, krmfAutoStart);
    }
    if (KXMLGetAttrKString(SE, KSchedAttr[ksaVarList], nullptr, V) == SUCCESS)
      __KMMergeVariables(R, V);
    // Reset first, so an offset from an earlier initialization does not outlive a reply without a
    // usable time.
    R->ClockSkewOffset = 0;
    if (KXMLGetAttrKString(SE, "time", nullptr, V) == SUCCESS) {
      char *End = nullptr;
      errno = 0;
      const long long PeerTime = strtoll(V.c_str(), &End, 10);
      // The whole text must be a number within range; "123x" or an empty string is rejected.
      const bool Valid = (End != V.c_str() && *End == '\0' && errno == 0);
      // Positive when the peer's clock is behind: local time 1000 and peer time 940 give an offset
      // of 60.
      if (Valid && PeerTime != 0 && bmisset(&R->Flags, krmfClockSkewChecking))
        R->ClockSkewOffset = static_cast<long>(KSched.Time - PeerTime);
    }
    if (KXMLGetAttrKString(SE, "rmlanguages", nullptr, V) == SUCCESS) {
      int Count = 0;
      for (const std::string &Item : __KMInitWords(V, ",")) {
        // At most 32 items are read from the peer's list; the rest is ignored.
        if (++Count > 32)
          break;
        const size_t Colon = Item.find(':');
        // Without a colon the whole item is the type. "X:LSF" gives type "X" and sub-type "LSF",
        // which is entry 2 of the sub-type table.
        const std::string Type = Item.substr(0, Colon);
        const int T = KUGetIndexCI(Type.c_str(), KRMType, FALSE, 0);
        // Index 0 is the answer for an unknown word, so it must not be set as a language.
        if (T > 0 && T < krmtLAST)
          bmset(&R->Languages, T);
        else
          KLOGEVENT(KWM_PEER_RM_UNKNOWN_LANGUAGE, R->Name, Item.c_str());
        if (Colon == std::string::npos)
          continue;
        const std::string Sub = Item.substr(Colon + 1);
        const int ST = KUGetIndexCI(Sub.c_str(), __KMSubLanguages, FALSE, 0);
        if (ST > 0)
          bmset(&R->SubLanguages, ST);
        else
          KLOGEVENT(KWM_PEER_RM_UNKNOWN_SUBLANGUAGE, R->Name, Sub.c_str());
      }
    }
    __KMLoadClasses(R, SE);
    // A peer names its fallback server; it never changes what kind of manager it is here.
    if (KXMLGetAttrKString(SE, KSchedAttr[ksaFBServer], nullptr, V) == SUCCESS &&
        __KMFallbackIsPeer(V)) {
      KRMSetAttr(R, krmaFBServer, reinterpret_cast<void **>(const_cast<char *>(V.c_str())),
                 kdfString, kSet);
    }
  }
  // KMInitialize sets the state to active before sending, so normally it is kept here. Just a
  // manager with no state yet gets one from the ping.
  if (R->State != krmsNONE)
    return SUCCESS;
  KRMSetState(R, (KMPing(R, nullptr) == SUCCESS) ? krmsActive : krmsDown);
  return SUCCESS;
}

// Prepares R's defaults, asks the peer for its scheduler settings and applies them. SUCCESS may
// also mean that the peer answered "PENDING" and the settings will arrive later through the
// handler.
int KMInitialize(krm_t *R, char *EMsg, KStatusCodeEnum *SC)
{
  char LocalMsg[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = LocalMsg;
  EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr)
    return FAILURE;
  // A disabled manager is refused before anything changes, since setting the state to active below
  // would enable it silently.
  if (R->State == krmsDisabled) {
    KUStrCpy(EMsg, "RM interface disabled, must re-enable before initializing", KMAX_LINE);
    if (SC != nullptr)
      *SC = kscSysFailure;
    return FAILURE;
  }

  // Defaults apply only when no function was configured, and just for those with a native path, so
  // an explicit list is never extended.
  if (bmisclear(&R->FnList)) {
    for (KRMFuncEnum F : __KMDefaultFuncs)
      if (!R->ND.Path[F].empty())
        bmset(&R->FnList, F);
  }
  if (bmisclear(&R->RTypes))
    bmset(&R->RTypes, krmrtCompute);
  kpsi_t *P = &R->P[R->ActingMaster];
  // A configured identity is kept. Otherwise it is "PEER:" plus this scheduler's name, cut to fit
  // KMAX_NAME with its terminator.
  if (P->RID.empty()) {
    P->RID = (std::string("PEER:") + KSched.Name).substr(0, KMAX_NAME - 1);
  }
  if (R->StageThresholdConfigured == FALSE)
    R->StageThreshold = 30;

  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE) {
    KUStrCpy(EMsg, "internal error - no memory", KMAX_LINE);
    return FAILURE;
  }
  KS3SetObject(RE, KXO[kxoSched]);
  KXMLSetAttr(RE, "flags", "XML", kdfString);
  KXMLSetAttr(RE, "action", "squery", kdfString);
  KXMLSetAttr(RE, "args", "sched", kdfString);
  if (bmisset(&R->Flags, krmfRsvImport))
    KXMLAppendAttr(RE, "rmflags", "rsvImport", ',');
  std::string Request;
  const int XRC = KXMLToKString(RE, Request, nullptr, TRUE, FALSE);
  KXMLDestroyE(&RE);
  if (XRC == FAILURE || Request.size() >= 65536) {
    KUStrCpy(EMsg, "internal error - cannot create request", KMAX_LINE);
    return FAILURE;
  }

  std::lock_guard<std::recursive_mutex> L(R->QueryThreadInfo.mtx);
  P->IsNonBlocking = TRUE;
  // Set before sending, so that a failure found by the runner or below can lower it again.
  KRMSetState(R, krmsActive);
  KStatusCodeEnum RSC = kscNoError;
  if (__KMDoCommand(R, P, kcsKSchedCtl, Request.c_str(), nullptr, 0, EMsg, &RSC) == FAILURE) {
    // Unreachable is told apart from answering badly: down for a peer that could not be contacted,
    // corrupt for the rest.
    KRMSetState(R, (RSC == kscNoEnt) ? krmsDown : krmsCorrupt);
    if (EMsg[0] != '\0')
      KMBAdd(&R->MB, EMsg, nullptr, kmbtNONE, 0, 0, nullptr);
    if (SC != nullptr)
      *SC = RSC;
    KSUFree(P->S);
    return FAILURE;
  }
  // A successful exchange without a reply tree is no usable answer, so the manager counts as
  // corrupt.
  if (P->S == nullptr || P->S->RDE == nullptr) {
    KRMSetState(R, krmsCorrupt);
    KSUFree(P->S);
    KUStrCpy(EMsg, "socket is empty", KMAX_LINE);
    return FAILURE;
  }
  // The peer will answer later. The state stays active meanwhile, and KSUFree empties this record
  // while the transaction keeps its own copy of the socket.
  if (P->S->RDE->Val != nullptr && strcmp(P->S->RDE->Val, "PENDING") == 0) {
    __KMAddPendingTransaction(R, P, nullptr, __KMInitializePostLoad);
    KSUFree(P->S);
    return SUCCESS;
  }
  KRMSetState(R, krmsActive);
  __KMInitializePostLoad(P->S, R, nullptr, nullptr, nullptr);
  KSUFree(P->S);
  return SUCCESS;
}

// Sends nothing: it just confirms that there is a manager, so SUCCESS says nothing about whether
// the peer can be reached.
int KMPing(krm_t *R, KStatusCodeEnum *SC)
{
  if (SC != nullptr)
    *SC = kscNoError;
  return (R != nullptr) ? SUCCESS : FAILURE;
}

// Marks the nodes on R's list as down and attaches the reason to them. The code passed in is not
// used.
int KMFailure(krm_t *R, KStatusCodeEnum)
{
  if (R == nullptr)
    return FAILURE;
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg), "node's resource manager is in state '%s'",
           (R->State >= krmsNONE && R->State < krmsLAST) ? KRMState[R->State] : "?");
  // The list ends at its size or at the first empty slot, whichever comes first.
  for (int I = 0; I < R->NL.Size && R->NL.Array[I].N != nullptr; I++) {
    knode_t *N = R->NL.Array[I].N;
    KNodeSetState(N, knsDown);
    // The message expires 86400 seconds, one day, after the current scheduler time.
    KMBAdd(&N->MB, Msg, "N/A", kmbtOther, KSched.Time + 86400, 1, nullptr);
  }
  return SUCCESS;
}
