// The system-job record and its forms (include/KSysJobRecord.h).
#include "KSysJobRecord.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "KLog.h"
#include "KNL.h"
#include "KVMDir.h"
#include "KNodeStatus.h"
#include "KTList.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Looks after the system-job record that hangs on a job's System pointer: creating or resetting
// it, freeing it, copying it and turning it into text and back. KJobSysAttr supplies the attribute
// names for both directions, so a name written by KJobSystemToXML is one KJobSystemFromXML can
// find again. KSysJobAToString holds the rules for when a field counts as unset, and the XML and
// wiki writers call it for each attribute and drop empty results. The checkjob text reads most
// fields directly and applies its own tests.
const char *KJobSysAttr[] = {"[NONE]",    "Action",    "CFlags",
                             "CompletionPolicy", "Dependents", "FAction",
                             "ICPVar1",   "JobType",   "RetryCount",
                             "SAction",   "SCPVar1",   "ProxyUser",
                             "VM",        "VMDestinationNode", "VMSourceNode",
                             "VMToMigrate", "WCLimit",  nullptr};
// The enum value is the index into the table, so a new attribute needs its name at the same
// position. This catches a missing or extra name, but not two names in swapped order.
static_assert(sizeof(KJobSysAttr) / sizeof(KJobSysAttr[0]) == kjsaLAST + 1,
              "KJobSysAttr covers KJobSysAttrEnum");

// Unknown counts as up here, while down and none do not. Both the provisioning progress in
// checkjob and KNodeNeedsOSProvision rely on this reading.
bool KSysJobStateIsUp(KNodeStateEnum S)
{
  switch (S) {
  case knsIdle: case knsBusy: case knsActive: case knsDraining: case knsFlush:
  case knsReserved: case knsUnknown: case knsUp: return true;
  default: return false;
  }
}

// -- life of the record

// Detaches the record's triggers from the job and frees the list; the trigger records
// belong to the trigger table.
static void __SJRFreeTList(karray_t **TL)
{
  if (*TL == nullptr)
    return;
  // Must come before the array is freed, because it works from the list itself.
  KTListDirClearObject(*TL, FALSE);
  KUArrayListFree(*TL);
  delete *TL;
  *TL = nullptr;
}

// Gives the job a blank record. An existing record is emptied in place rather than replaced, so
// J->System keeps its address but loses every value; callers that want to keep the values must
// test J->System first.
int KJobCreateSystemData(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  if (J->System == nullptr) {
    J->System = new (std::nothrow) ksysjob_t{};
    return (J->System != nullptr) ? SUCCESS : FAILURE;
  }
  ksysjob_t *S = J->System;
  // ProxyUser and TList are raw pointers owned by the record. Assigning the blank record over them
  // without releasing them would leak both.
  KUFree(&S->ProxyUser);
  __SJRFreeTList(&S->TList);
  *S = ksysjob_t{};
  return SUCCESS;
}

// A job without a record is a success, so calling this twice does no harm. System is cleared after
// the delete to keep later null tests on it valid.
int KJobFreeSystemStruct(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  ksysjob_t *S = J->System;
  if (S == nullptr)
    return SUCCESS;
  __SJRFreeTList(&S->TList);
  KUFree(&S->ProxyUser);
  delete S;
  J->System = nullptr;
  return SUCCESS;
}

// Overwrites the listed fields of Dst. TList is not among them: Dst keeps its own triggers, and
// the two records never end up sharing a list that each would free.
int KJobSystemCopy(ksysjob_t *Dst, const ksysjob_t *Src)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  // Without this test a self-copy would free ProxyUser below and then try to duplicate it from the
  // same field.
  if (Dst == Src)
    return SUCCESS;
  Dst->Action = Src->Action;
  Dst->FAction = Src->FAction;
  Dst->SAction = Src->SAction;
  Dst->SCPVar1 = Src->SCPVar1;
  // The old string is released first, then replaced by a duplicate, so each record frees its own
  // text.
  KUFree(&Dst->ProxyUser);
  if (Src->ProxyUser != nullptr)
    KUStrDup(&Dst->ProxyUser, Src->ProxyUser);
  Dst->VM = Src->VM;
  Dst->VMDestinationNode = Src->VMDestinationNode;
  Dst->VMSourceNode = Src->VMSourceNode;
  Dst->RecordEventInfo = Src->RecordEventInfo;
  Dst->Dependents = Src->Dependents;
  Dst->Variables = Src->Variables;
  Dst->MCMFlags = Src->MCMFlags;
  Dst->KCMFlags = Src->KCMFlags;
  Dst->CFlags = Src->CFlags;
  Dst->EFlags = Src->EFlags;
  Dst->JobType = Src->JobType;
  Dst->CompletionPolicy = Src->CompletionPolicy;
  Dst->ICPVar1 = Src->ICPVar1;
  Dst->RetryCount = Src->RetryCount;
  Dst->WCLimit = Src->WCLimit;
  Dst->IsAdmin = Src->IsAdmin;
  Dst->VCPVar1 = Src->VCPVar1;
  return SUCCESS;
}

// -- attribute texts

static void __SJRPut(char *Buf, int BufSize, const char *Name, const std::string &V, bool Wiki)
{
  // An unset value leaves Buf as the caller prepared it, so no bare "Name=" is ever written.
  if (V.empty())
    return;
  if (Wiki)
    snprintf(Buf, BufSize, "%s=%s", Name, V.c_str());
  else
    snprintf(Buf, BufSize, "%s", V.c_str());
}

// {"a", "b"} becomes "a,b" and an empty list becomes the empty string, which KSysJobAToString
// reports as unset.
static std::string __SJRJoin(const std::vector<std::string> &L)
{
  std::string Out;
  for (const std::string &N : L) {
    if (!Out.empty())
      Out += ',';
    Out += N;
  }
  return Out;
}

// Writes one attribute as text, cut to BufSize. An unset or out-of-range attribute still returns
// SUCCESS with an empty Buf, so callers tell set from unset by Buf[0], not by the return value.
int KSysJobAToString(const ksysjob_t *S, KJobSysAttrEnum A, char *Buf, int BufSize,
                     bool WikiFormat)
{
  if (S == nullptr || Buf == nullptr)
    return FAILURE;
  // Done before the range test so that kjsaNone also yields an empty string; the wiki loop starts
  // at that value.
  if (BufSize > 0)
    Buf[0] = '\0';
  if (BufSize <= 0 || A <= kjsaNone || A >= kjsaLAST)
    return SUCCESS;
  const char *Name = KJobSysAttr[A];
  std::string V;
  switch (A) {
  case kjsaAction: V = S->Action; break;
  case kjsaCFlags:
    // Bit 0 is skipped because entry 0 of these name tables stands for no value.
    for (int I = 1; I < ksjcaLAST; I++)
      if (bmisset(&S->CFlags, I) == TRUE) {
        if (!V.empty())
          V += ',';
        V += KSysJobCompletionAction[I];
      }
    break;
  case kjsaCompletionPolicy:
    if (S->CompletionPolicy > ksjcpNONE && S->CompletionPolicy < ksjcpLAST)
      V = KSysJobCompletionPolicy[S->CompletionPolicy];
    break;
  case kjsaDependents: V = __SJRJoin(S->Dependents); break;
  case kjsaFAction: V = S->FAction; break;
  case kjsaICPVar1:
    // Zero and negative values count as unset here, whereas checkjob's default case prints any
    // value other than zero.
    if (S->ICPVar1 > 0)
      V = std::to_string(S->ICPVar1);
    break;
  case kjsaJobType:
    if (S->JobType > ksjtNONE && S->JobType < ksjtLAST)
      V = KSysJobType[S->JobType];
    break;
  case kjsaRetryCount:
    if (S->RetryCount > 0)
      V = std::to_string(S->RetryCount);
    break;
  case kjsaSAction: V = S->SAction; break;
  case kjsaSCPVar1: V = S->SCPVar1; break;
  case kjsaProxyUser:
    if (S->ProxyUser != nullptr)
      V = S->ProxyUser;
    break;
  case kjsaVM:
  // Both names read the same field, so a record with a VM is written with two attributes, and
  // reading either one back sets VM.
  case kjsaVMToMigrate: V = S->VM; break;
  case kjsaVMDestinationNode: V = S->VMDestinationNode; break;
  case kjsaVMSourceNode: V = S->VMSourceNode; break;
  case kjsaWCLimit:
    // KMAX_TIME and above become "INFINITY", which KJobSystemFromXML turns back into KMAX_TIME.
    // KMAX_TIME - 1 is still written as a number, and zero is left out.
    if (S->WCLimit > KMAX_TIME - 1)
      V = "INFINITY";
    else if (S->WCLimit > 0)
      V = std::to_string(S->WCLimit);
    break;
  default: break;
  }
  __SJRPut(Buf, BufSize, Name, V, WikiFormat);
  return SUCCESS;
}

// The caller receives the new element and has to destroy it. *JSE stays null unless the whole
// element was built.
int KJobSystemToXML(const ksysjob_t *S, kxml_t **JSE)
{
  if (S == nullptr || JSE == nullptr)
    return FAILURE;
  *JSE = nullptr;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "system") == FAILURE || E == nullptr)
    return FAILURE;
  // One buffer serves every attribute, as KSysJobAToString empties it on each call. It holds 65535
  // characters and the terminator, the same limit the reader puts on Dependents.
  std::string Buf(65536, '\0');
  for (int A = kjsaNone + 1; A < kjsaLAST; A++) {
    KSysJobAToString(S, static_cast<KJobSysAttrEnum>(A), Buf.data(), static_cast<int>(Buf.size()),
                     false);
    if (Buf[0] != '\0')
      KXMLSetAttr(E, KJobSysAttr[A], Buf.c_str(), kdfString);
  }
  *JSE = E;
  return SUCCESS;
}

// The decimal number at the start of Val, within Min to Max; 0 (logged) when there is none or
// it is out of range.
static long __SJRNum(const char *Name, const char *Val, long Min, long Max)
{
  int64_t N = 0;
  const char *Rest = nullptr;
  if (KUParseInt64(Val, 10, Min, Max, &N, &Rest, nullptr) != kunOK) {
    KLOG(7, fSTRUCT, klTRACE3, "cannot read integer value for attribute %s value=%s\n", Name, Val);
    return 0;
  }
  return static_cast<long>(N);
}

// Lays the attributes over S without blanking it first. Absent attributes leave their fields
// alone, CFlags bits are added to those already set and Dependents are appended, so reading twice
// into one record doubles the dependents. Unknown names are logged and skipped without failing the
// call.
int KJobSystemFromXML(ksysjob_t *S, const kxml_t *JSE)
{
  if (S == nullptr || JSE == nullptr)
    return FAILURE;
  for (int I = 0; I < JSE->ACount; I++) {
    // Null names and values become empty text, because strcasecmp and the std::string assignments
    // below cannot take a null pointer.
    const char *Name = (JSE->AName[I] != nullptr) ? JSE->AName[I] : "";
    const char *Val = (JSE->AVal[I] != nullptr) ? JSE->AVal[I] : "";
    int A = kjsaNone;
    for (int K = 1; K < kjsaLAST; K++)
      if (strcasecmp(Name, KJobSysAttr[K]) == 0) {
        A = K;
        break;
      }
    switch (A) {
    case kjsaAction: S->Action = Val; break;
    case kjsaCFlags: {
      std::string L(Val);
      size_t P = 0;
      // For "a,b" the first pass takes "a" and moves P to 2, and the second finds no comma, takes
      // "b" and stops. After a trailing comma P equals the size, which substr accepts and returns
      // as an empty word.
      while (P <= L.size()) {
        const size_t C = L.find(',', P);
        const std::string W = L.substr(P, (C == std::string::npos) ? std::string::npos : C - P);
        for (int K = 1; K < ksjcaLAST; K++)
          if (strcasecmp(W.c_str(), KSysJobCompletionAction[K]) == 0)
            bmset(&S->CFlags, K);
        if (C == std::string::npos)
          break;
        P = C + 1;
      }
      break;
    }
    case kjsaCompletionPolicy: {
      const int P = KUGetIndexCI(Val, KSysJobCompletionPolicy, FALSE, ksjcpNONE);
      S->CompletionPolicy = (P > ksjcpNONE && P < ksjcpLAST)
                                ? static_cast<KSysJobCompletionPolicyEnum>(P)
                                : ksjcpNONE;
      break;
    }
    case kjsaDependents: {
      std::string L(Val);
      if (L.size() >= 65536)
        L.resize(65535);
      size_t P = 0;
      while (P < L.size()) {
        const size_t C = L.find(',', P);
        const std::string W = L.substr(P, (C == std::string::npos) ? std::string::npos : C - P);
        // Empty pieces are dropped, so "a,,b" gives two dependents.
        if (!W.empty())
          S->Dependents.push_back(W);
        if (C == std::string::npos)
          break;
        P = C + 1;
      }
      break;
    }
    case kjsaFAction: S->FAction = Val; break;
    // The int limits passed as bounds make the cast lossless; a larger number is logged and
    // becomes 0.
    case kjsaICPVar1: S->ICPVar1 = static_cast<int>(__SJRNum(Name, Val, INT_MIN, INT_MAX)); break;
    case kjsaJobType: {
      const int T = KUGetIndexCI(Val, KSysJobType, FALSE, ksjtNONE);
      S->JobType = (T > ksjtNONE && T < ksjtLAST) ? static_cast<KSystemJobTypeEnum>(T) : ksjtNONE;
      break;
    }
    case kjsaRetryCount:
      S->RetryCount = static_cast<int>(__SJRNum(Name, Val, INT_MIN, INT_MAX));
      break;
    case kjsaSAction: S->SAction = Val; break;
    case kjsaSCPVar1: S->SCPVar1 = Val; break;
    case kjsaProxyUser:
      KUFree(&S->ProxyUser);
      KUStrDup(&S->ProxyUser, Val);
      break;
    case kjsaVM:
    case kjsaVMToMigrate: S->VM = Val; break;
    case kjsaVMDestinationNode: S->VMDestinationNode = Val; break;
    case kjsaVMSourceNode: S->VMSourceNode = Val; break;
    case kjsaWCLimit:
      // "INFINITY" must match in exact case, unlike the attribute names; any other spelling goes
      // to the number parser.
      S->WCLimit = (strcmp(Val, "INFINITY") == 0) ? KMAX_TIME : __SJRNum(Name, Val, LONG_MIN, LONG_MAX);
      break;
    default:
      KLOG(7, fSTRUCT, klTRACE3, "cannot process system job attribute %s with value=%s\n", Name,
           Val);
      break;
    }
  }
  return SUCCESS;
}

// Produces "Name=value " pairs, each followed by a space, including the last. J may be null, as it
// only serves the migration test.
int KSysJobToWikiString(const kjob_t *J, const ksysjob_t *S, std::string &String)
{
  String.clear();
  if (S == nullptr)
    return FAILURE;
  const bool Migrate = (J != nullptr && KVMDirJobIsVMMigrate(J) == TRUE);
  char Buf[1024];
  for (int A = kjsaNone; A < kjsaLAST; A++) {
    // A migration job is shown as vmmigrate whatever JobType holds, even when it is unset.
    if (A == kjsaJobType && Migrate) {
      snprintf(Buf, sizeof(Buf), "%s=vmmigrate", KJobSysAttr[A]);
    } else {
      KSysJobAToString(S, static_cast<KJobSysAttrEnum>(A), Buf, sizeof(Buf), true);
    }
    if (Buf[0] == '\0')
      continue;
    String += Buf;
    String += ' ';
  }
  return SUCCESS;
}

// -- checkjob

static bool __SJRProvisioned(const knode_t *N, int OS)
{
  // A node that already has the target system but is not up, or whose compute state cannot be
  // read, still counts as in progress.
  KNodeStateEnum St = knsNONE;
  return N != nullptr && N->ActiveOS == OS && KNodeGetRMState(N, krmrtCompute, &St) == SUCCESS &&
         KSysJobStateIsUp(St);
}

// Appends to Buffer and keeps what is already there, unlike KSysJobToWikiString, which clears its
// string.
int KJobShowSystemAttrs(const kjob_t *J, int VerboseLevel, std::string &Buffer)
{
  if (J == nullptr || J->System == nullptr)
    return FAILURE;
  const ksysjob_t *S = J->System;
  char Line[KMAX_BUFFER];
  auto Add = [&](const char *Fmt, const char *V) {
    snprintf(Line, sizeof(Line), Fmt, V);
    Buffer += Line;
  };
  if (S->JobType > ksjtNONE && S->JobType < ksjtLAST)
    Add("  SJob Type:             %s\n", KSysJobType[S->JobType]);
  if (S->CompletionPolicy > ksjcpNONE && S->CompletionPolicy < ksjcpLAST)
    Add("  Completion Policy:     %s\n", KSysJobCompletionPolicy[S->CompletionPolicy]);
  if (!S->Action.empty())
    Add("  SJob Action:           %s\n", S->Action.c_str());
  if (!S->Dependents.empty()) {
    char Deps[1024];
    KSysJobAToString(S, kjsaDependents, Deps, sizeof(Deps), false);
    Add("  Dependent Jobs:        %s\n", Deps);
  }
  if (S->ProxyUser != nullptr && S->ProxyUser[0] != '\0')
    Add("  Proxy User:        %s\n", S->ProxyUser);
  switch (S->JobType) {
  case ksjtOSProvision: {
    const int Count = KNLCount(&J->NodeList);
    if (Count == 0)
      break;
    // For this job type ICPVar1 is the index of the target operating system, so it is
    // bounds-checked before the name lookup.
    const char *OSName = (S->ICPVar1 > 0 && S->ICPVar1 < KMAX_ATTR) ? KAList[keOpsys][S->ICPVar1] : "";
    Add("  Provision Target:      %s\n", OSName);
    // A single node shows only the target; progress is counted from two nodes up.
    if (Count < 2)
      break;
    Buffer += "  Provisioning Progress:";
    if (VerboseLevel > 0)
      Buffer += "\n";
    int Done = 0;
    for (int I = 0; I < Count; I++) {
      knode_t *N = nullptr;
      KNLGetNodeAtIndex(&J->NodeList, I, &N);
      const bool Complete = __SJRProvisioned(N, S->ICPVar1);
      if (Complete)
        Done++;
      if (VerboseLevel > 0) {
        snprintf(Line, sizeof(Line), "    %s: %s\n", (N != nullptr) ? N->Name : "",
                 Complete ? "complete" : "in progress");
        Buffer += Line;
      }
    }
    // With two of three nodes done, the terse form ends as "Provisioning Progress: 2/3 nodes
    // provisioned" on one line. The verbose form puts the count on its own line, indented like the
    // node lines above it.
    snprintf(Line, sizeof(Line), "%s %i/%i nodes provisioned\n", (VerboseLevel > 0) ? "   " : "",
             Done, Count);
    Buffer += Line;
    break;
  }
  case ksjtPowerOn:
  case ksjtReset:
    if (bmisset(&S->EFlags, ksjefOnlyProvRM) == TRUE)
      Buffer += "  ERROR:  the only RM is a provisioning RM which cannot determine power state.  "
                "job will fail. \n";
    break;
  default:
    if (S->ICPVar1 != 0) {
      snprintf(Line, sizeof(Line), "  SJob IVar:  %d\n", S->ICPVar1);
      Buffer += Line;
    }
    break;
  }
  return SUCCESS;
}

// -- accessors

KSystemJobTypeEnum KJobGetSystemType(const kjob_t *J)
{
  return (J != nullptr && J->System != nullptr) ? J->System->JobType : ksjtNONE;
}

// Returns the first trigger of the record, or the job's own first trigger when the record has
// none. The pointer is borrowed from the list, and *T is null whenever the result is FAILURE.
int KSysJobGetGenericTrigger(const kjob_t *J, ktrig_t **T)
{
  if (T != nullptr)
    *T = nullptr;
  if (J == nullptr || T == nullptr)
    return FAILURE;
  const karray_t *L = (J->System != nullptr) ? J->System->TList : nullptr;
  if (L != nullptr && L->NumItems > 0)
    *T = KTListGet(L, 0);
  else if (J->Triggers != nullptr && J->Triggers->NumItems > 0)
    *T = KTListGet(J->Triggers, 0);
  return (*T != nullptr) ? SUCCESS : FAILURE;
}
