// Virtual machines: the kvmctl handler and its sub-commands (include/KVMCtl.h).
#include "KVMCtl.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KCache.h"
#include "KCred.h"
#include "KGEvent.h"
#include "KJobLife.h"
#include "KJobState.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNode.h"
#include "KNodeOS.h"
#include "KVMMigrate.h"
#include "KObjectEvent.h"
#include "KRMNodeSetPowerState.h"
#include "KS3.h"
#include "KSchedProcessJobs.h"
#include "KString.h"
#include "KSysAuth.h"
#include "KSysJob.h"
#include "KSysJobSubmit.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUIAuthorize.h"
#include "KUISRequest.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KVM.h"
#include "KVMDest.h"
#include "KVMTrack.h"
#include "KVMTrans.h"
#include "KVMTransQuery.h"
#include "KVMXML.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The position of each word is its command number: KUIVMCtl looks up the request's action here and
// compares the index with the kvmcm constants. The order must therefore match that enum, and the
// null entry ends the list for the lookup.
const char *KVMCtlCmds[] = {"[NONE]", "destroy", "migrate", "modify", "orphan", "query",
                            "forcemigration", nullptr};

static const char *__KVMCtlNotAuthorized = "ERROR:  request not authorized";
static const char *__KVMCtlDestroyPending =
    "ERROR:  A VM destroy job has already been created for the given VM";

// Hands RC straight back so that a handler can reply and return in one statement. S may be null
// for callers without a connection, and empty text adds nothing to the reply.
static int __KVMCtlReply(ksocket_t *S, const std::string &Text, int RC)
{
  if (S != nullptr && !Text.empty())
    KUISAddData(S, Text.c_str());
  return RC;
}

static std::string __KVMCtlNotFound(const char *VMExp)
{
  std::string T;
  KStringAppendF(T, "ERROR:  VM '%s' not found\n", VMExp);
  return T;
}

// TRUE when Auth holds administrator level 1 for the VM control service.
static bool __KVMCtlIsAdmin1(const char *Auth)
{
  kbitmap_t AFlags;
  KSysGetAuth(Auth, kcsKVMCtl, &AFlags);
  return bmisset(&AFlags, kcalAdmin1) == TRUE;
}

// TRUE when U may diagnose VMs (what a query may show).
static bool __KVMCtlMayDiagnose(kgcred_t *U, void *O)
{
  // A null user is refused. With O null the question is not about one particular VM;
  // KUIVMCtlThreadSafe asks it that way and applies the answer to its whole list.
  return U != nullptr && KUICheckAuthorization(U, nullptr, O, kxoxVM, kcsDiagnose, 9, nullptr,
                                               nullptr, 0) == TRUE;
}

// The proxy user of the request, taken only when the request intake already accepted it as
// the requestor (so a name written into the request never acts for anybody by itself).
static void __KVMCtlSetProxy(const std::string &Proxy, const char *Auth, kjob_t *J)
{
  if (J == nullptr || J->System == nullptr || Proxy.empty() || Auth == nullptr ||
      Proxy != Auth)
    return;
  // The old name is freed before the new one is stored, since KUStrDup allocates a fresh copy.
  KUFree(&J->System->ProxyUser);
  KUStrDup(&J->System->ProxyUser, Proxy.c_str());
}

// -- query

static int __kvmcmQuery(ksocket_t *S, const char *Auth, const char *VMExp, const kbitmap_t *CFlags)
{
  bmset(&S->Flags, ksftReadOnlyCommand);
  const bool XML = bmisset(CFlags, kcmXML) == TRUE;
  // The XML root is created only if the reply has none yet, so earlier content in S->SDE is kept.
  if (XML && S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE)
    return __KVMCtlReply(S, "ERROR:    cannot create response\n", FAILURE);
  kgcred_t *U = nullptr;
  KUserAdd(Auth, &U);
  std::string Text;
  // Adds one VM to the reply, as an element under S->SDE or as text. An element that could not be
  // attached still belongs to this function and is freed here.
  auto Add = [&](kvm_t *V) -> bool {
    if (XML) {
      kxml_t *E = nullptr;
      if (KXMLCreateE(&E, "vm") == FAILURE || KVMToXML(V, E, nullptr) == FAILURE ||
          KXMLAddE(S->SDE, E) == FAILURE) {
        KXMLDestroyE(&E);
        return false;
      }
      return true;
    }
    KVMShow(&Text, V, FALSE, FALSE);
    return true;
  };
  // The word is compared with its case, so "all" is looked up as the name of a VM.
  if (strcmp(VMExp, "ALL") != 0) {
    kvm_t *V = nullptr;
    // A VM the requestor may not diagnose is reported as unknown.
    if (KVMFind(VMExp, &V) == FAILURE || V == nullptr || !__KVMCtlMayDiagnose(U, V))
      return __KVMCtlReply(S, __KVMCtlNotFound(VMExp), FAILURE);
    if (!Add(V)) {
      std::string T;
      KStringAppendF(T, "ERROR:  cannot convert VM '%s' to XML\n", VMExp);
      return __KVMCtlReply(S, T, FAILURE);
    }
    return __KVMCtlReply(S, Text, SUCCESS);
  }
  if (KSched.VMTable != nullptr && KUHTIsInitialized(KSched.VMTable) == TRUE) {
    khashiter_t Iter;
    KUHTIterInit(&Iter);
    void *O = nullptr;
    while (KUHTIterate(KSched.VMTable, nullptr, &O, nullptr, &Iter) == SUCCESS) {
      kvm_t *V = static_cast<kvm_t *>(O);
      // In a listing, VMs the requestor may not see are skipped silently. If nothing is left, the
      // text form says that no VMs were found.
      if (V == nullptr || !__KVMCtlMayDiagnose(U, V))
        continue;
      if (!Add(V)) {
        std::string T;
        KStringAppendF(T, "ERROR:  cannot convert VM '%s' to XML\n", VMExp);
        return __KVMCtlReply(S, T, FAILURE);
      }
    }
  }
  if (!XML && Text.empty())
    Text = "no VMs found\n";
  return __KVMCtlReply(S, Text, SUCCESS);
}

// -- destroy and orphan

int KUIVMDestroy(kvm_t **VP, const char *Auth, bool Force, std::string &Msg, kjob_t **SysJob)
{
  Msg.clear();
  if (SysJob != nullptr)
    *SysJob = nullptr;
  if (VP == nullptr || *VP == nullptr)
    return FAILURE;
  // The message is built from V->VMID before each KVMDestroy call, because the record is gone
  // afterwards and *VP is null.
  kvm_t *V = *VP;
  if (!__KVMCtlIsAdmin1(Auth)) {
    Msg = __KVMCtlNotAuthorized;
    return FAILURE;
  }
  if (Force) {
    if (V->TrackingJ != nullptr) {
      KStringAppendF(Msg, "vm '%s' has tracking job and cannot be destroyed\n", V->VMID);
      return FAILURE;
    }
    KStringAppendF(Msg, "vm '%s' destroyed internally\n", V->VMID);
    KVMDestroy(VP, nullptr);
    return SUCCESS;
  }
  // A submitted destroy job blocks a second one. The forced path above returns before this test
  // and so does not depend on the flag.
  if (bmisset(&V->Flags, kvmfDestroySubmitted) == TRUE) {
    Msg = __KVMCtlDestroyPending;
    return FAILURE;
  }
  if (V->TrackingJ != nullptr) {
    kjob_t *J = nullptr;
    if (KTJobCreateByAction(V->TrackingJ, ktjatDestroy, nullptr, &J, Auth) == FAILURE ||
        J == nullptr) {
      KStringAppendF(Msg, "cannot delete VM %s\n", V->VMID);
      return FAILURE;
    }
    KStringAppendF(Msg, "successfully submitted job %s\n", J->Name);
    KLOGPUBLISH(KWM_VM_CANCEL, V->VMID);
    if (SysJob != nullptr)
      *SysJob = J;
    return SUCCESS;
  }
  KStringAppendF(Msg, "out-of-band vm '%s' destroyed\n", V->VMID);
  KVMDestroy(VP, nullptr);
  return SUCCESS;
}

static int __kvmcmDestroy(ksocket_t *S, const char *Auth, const char *VMExp,
                          const kbitmap_t *CFlags, const std::string &Proxy)
{
  kvm_t *V = nullptr;
  if (KVMFind(VMExp, &V) == FAILURE || V == nullptr)
    return __KVMCtlReply(S, __KVMCtlNotFound(VMExp), FAILURE);
  std::string Msg;
  kjob_t *J = nullptr;
  const int RC = KUIVMDestroy(&V, Auth, bmisset(CFlags, kcmForce) == TRUE, Msg, &J);
  // J is null when the VM was removed directly, and then __KVMCtlSetProxy does nothing.
  if (RC == SUCCESS)
    __KVMCtlSetProxy(Proxy, Auth, J);
  return __KVMCtlReply(S, Msg, RC);
}

// Separates a VM from its tracking job while the VM itself stays. It is refused for a VM that is
// being destroyed or migrated, because that operation still depends on the tie.
int KUIVMOrphan(kvm_t *V, const char *Auth, std::string &Msg)
{
  Msg.clear();
  if (V == nullptr)
    return FAILURE;
  if (!__KVMCtlIsAdmin1(Auth)) {
    Msg = __KVMCtlNotAuthorized;
    return FAILURE;
  }
  if (bmisset(&V->Flags, kvmfDestroySubmitted) == TRUE) {
    Msg = __KVMCtlDestroyPending;
    return FAILURE;
  }
  char Reason[KMAX_LINE] = "";
  if (KVMCanRemove(V, Reason) == FALSE) {
    KStringAppendF(Msg, "cannot orphan VM %s: %s.\n", V->VMID, Reason);
    return FAILURE;
  }
  if (V->TrackingJ != nullptr) {
    kjob_t *J = V->TrackingJ;
    // The pointer is cleared before the job is removed, so V never refers to a job that is being
    // taken down. The soft-destroy flag must also be on the job before KJobRemove runs.
    V->TrackingJ = nullptr;
    KJobSetState(J, kjsRemoved);
    bmset(&J->IFlags, kjifSoftDestroy);
    KJobRemove(&J);
  }
  // Comes after the tracking job is detached, so the out-of-band reservation is worked out for the
  // VM as it now stands.
  KVMUpdateOutOfBandRsv(V);
  KStringAppendF(Msg, "VM '%s' orphaned", V->VMID);
  KLOGEVENT(KWM_VM_ORPHANED, V->VMID);
  return SUCCESS;
}

static int __kvmcmOrphan(ksocket_t *S, const char *Auth, const char *VMExp)
{
  kvm_t *V = nullptr;
  if (KVMFind(VMExp, &V) == FAILURE || V == nullptr)
    return __KVMCtlReply(S, __KVMCtlNotFound(VMExp), FAILURE);
  std::string Msg;
  const int RC = KUIVMOrphan(V, Auth, Msg);
  // A refusal is also left on the node's message list for the administrators.
  if (RC == FAILURE && V->N != nullptr && !Msg.empty())
    KMBAdd(&V->N->MB, Msg.c_str(), "kuvo", kmbtAnnotation, 2140000000, 0, nullptr);
  return __KVMCtlReply(S, Msg, RC);
}

// -- migrate

static int __kvmcmMigrate(ksocket_t *S, const char *Auth, const char *VMExp,
                          const std::string &Args, const std::string &Proxy)
{
  if (!__KVMCtlIsAdmin1(Auth))
    return __KVMCtlReply(S, __KVMCtlNotAuthorized, FAILURE);
  kvm_t *V = nullptr;
  if (KVMFind(VMExp, &V) == FAILURE || V == nullptr)
    return __KVMCtlReply(S, __KVMCtlNotFound(VMExp), FAILURE);
  std::string T;
  if (VMIsEligibleForMigration(V, TRUE) == FALSE) {
    KStringAppendF(T, "ERROR:    VM %s can not be migrated.\n", V->VMID);
    return __KVMCtlReply(S, T, FAILURE);
  }
  // Later steps print V->N->Name, so a VM without a parent has to stop here.
  if (V->N == nullptr) {
    KStringAppendF(T, "ERROR:    VM %s has no parent.  It may not have been created yet.\n",
                   V->VMID);
    return __KVMCtlReply(S, T, FAILURE);
  }
  // Only the first comma-separated argument counts.
  const std::string First = Args.substr(0, Args.find(','));
  // For the arguments "dsthost=n7,x=1" the first part is "dsthost=n7" and the destination becomes
  // "n7". A dsthost given after the first comma is not seen and the request is refused.
  const size_t At = First.find("dsthost=");
  if (At == std::string::npos)
    return __KVMCtlReply(S, "ERROR:    argument 'dsthost' is required\n", FAILURE);
  const std::string Dst = First.substr(At + strlen("dsthost="));
  knode_t *DstN = nullptr;
  char EMsg[KMAX_LINE] = "";
  // "any" in whatever case leaves the choice to the scheduler. A named host is instead checked
  // with KVMNodeIsValidDestination, whose explanation goes into the reply.
  if (strncasecmp(Dst.c_str(), "any", 3) == 0) {
    if (VMFindDestinationSingleRun(V, EMsg, &DstN) == FAILURE || DstN == nullptr) {
      KLOGEVENT(KWM_VM_MIGRATE_FAIL, V->VMID, V->N->Name, EMsg);
      KStringAppendF(T, "ERROR:  cannot select destination host to migrate VM %s - %s\n",
                     V->VMID, EMsg);
      return __KVMCtlReply(S, T, FAILURE);
    }
  } else {
    if (KNodeFind(Dst.c_str(), &DstN) == FAILURE || DstN == nullptr)
      return __KVMCtlReply(S, "ERROR:    specified destination host is invalid\n", FAILURE);
    if (KVMNodeIsValidDestination(V, DstN, TRUE, EMsg) == FALSE) {
      KStringAppendF(T, "ERROR:    %s\n", EMsg);
      return __KVMCtlReply(S, T, FAILURE);
    }
  }
  // Applies to both ways of choosing, so a host picked by the scheduler is also refused if it was
  // selected to be powered off.
  if (DstN->PowerSelectState == kpowOff) {
    KStringAppendF(T, "ERROR:  cannot power-on destination host %s to allow migration of vm %s\n",
                   DstN->Name, V->VMID);
    return __KVMCtlReply(S, T, FAILURE);
  }
  std::string Note;
  KStringAppendF(Note, "migration from %s to %s requested by admin %s", V->N->Name, DstN->Name,
                 (Auth != nullptr) ? Auth : "");
  // The event is recorded before the job is submitted, so the request leaves a trace on the VM
  // even if the submission fails. The same note goes to the job.
  KVMAddGEvent(V, "user_migrate", 0, Note.c_str());
  kjob_t *J = nullptr;
  std::string Err;
  if (KUSubmitVMMigrationJob(V, DstN, Auth, &J, Note.c_str(), Err, true) == FAILURE) {
    KStringAppendF(T, "ERROR:  cannot migrate VM %s to host %s - %s\n", V->VMID, DstN->Name,
                   Err.c_str());
    return __KVMCtlReply(S, T, FAILURE);
  }
  __KVMCtlSetProxy(Proxy, Auth, J);
  KStringAppendF(T, "VM migrate job '%s' submitted\n", (J != nullptr) ? J->Name : "");
  return __KVMCtlReply(S, T, SUCCESS);
}

// -- modify

struct kvmctlattr_t {
  // One attribute change from the request. Op stays empty when the request gives no operation;
  // variables then default to adding, and an event is removed only if Op is "decr".
  std::string Name, Value, Op;
};

// "[=...]name[:severity]:message" into its parts.
static void __KVMCtlParseGEvent(const std::string &Value, std::string &Name, int &Severity,
                                std::string &Msg)
{
  // Leading equals signs are dropped. Thus "=disk:3:full" gives the name "disk", severity 3 and
  // message "full".
  size_t P = Value.find_first_not_of('=');
  std::string Rest = (P == std::string::npos) ? "" : Value.substr(P);
  const size_t C1 = Rest.find(':');
  Name = Rest.substr(0, C1);
  Severity = 0;
  Msg.clear();
  if (C1 == std::string::npos)
    return;
  Rest = Rest.substr(C1 + 1);
  const size_t C2 = Rest.find(':');
  // The middle part is a severity only if it is made of digits alone: the first non-digit must be
  // the colon itself. For "disk:host:down" that fails, so the severity stays 0 and the message is
  // "host:down".
  if (C2 != std::string::npos && C2 > 0 &&
      Rest.find_first_not_of("0123456789") == C2) {
    Severity = atoi(Rest.substr(0, C2).c_str());
    Rest = Rest.substr(C2 + 1);
  }
  // The message is cut at the first line break, so it stays a single line.
  Msg = Rest.substr(0, Rest.find('\n'));
}

// Applies the attributes in order. Some cases end the request with their own reply, so attributes
// after them are not looked at; others fall out of the switch and let the loop go on. Changes
// already made are not undone when a later attribute fails.
static int __kvmcmModify(ksocket_t *S, const char *Auth, const char *VMExp,
                         const std::vector<kvmctlattr_t> &Attrs, const std::string &Proxy)
{
  if (!__KVMCtlIsAdmin1(Auth))
    return __KVMCtlReply(S, __KVMCtlNotAuthorized, FAILURE);
  kvm_t *V = nullptr;
  if (KVMFind(VMExp, &V) == FAILURE || V == nullptr)
    return __KVMCtlReply(S, __KVMCtlNotFound(VMExp), FAILURE);
  // Holds the reply sent after the loop. Most cases that continue clear it first, so with several
  // of them the text describes the last one and not the whole list.
  std::string Pending;
  for (const kvmctlattr_t &A : Attrs) {
    const int AI = KUGetIndexCI(A.Name.c_str(), KVMAttr, FALSE, kvmaNONE);
    const char *Val = A.Value.c_str();
    // KVMSetAttr takes its value as void ** for every format; with kdfString the pointer is really
    // the text itself. It points into A.Value and is valid only during this pass of the loop.
    void **VP = reinterpret_cast<void **>(const_cast<char *>(Val));
    std::string T;
    switch (AI) {
    case kvmaNONE:
      KStringAppendF(T, "ERROR:  cannot modify attribute '%s' on VM %s to '%s' - unknown attribute\n",
                     A.Name.c_str(), V->VMID, Val);
      return __KVMCtlReply(S, T, FAILURE);
    case kvmaActiveOS: {
      char EMsg[KMAX_LINE] = "";
      // The parent is tested first, so KNodeProvision is never reached without a node. The error
      // text for that case is filled in below.
      if (V->N == nullptr ||
          KNodeProvision(V->N, V, nullptr, Val, FALSE, FALSE, EMsg, nullptr) == FAILURE) {
        if (V->N == nullptr)
          KUStrCpy(EMsg, "VM has no node", sizeof(EMsg));
        KStringAppendF(T, "ERROR:  cannot change os on VM %s:%s to '%s' - %s\n",
                       (V->N != nullptr) ? V->N->Name : "", V->VMID, Val, EMsg);
        // This failure is sent at once, but the loop goes on with the next attribute. Pending is
        // cleared so that the final reply does not repeat an older message.
        __KVMCtlReply(S, T, FAILURE);
        Pending.clear();
        break;
      }
      Pending.clear();
      KStringAppendF(Pending, "set attribute %s on VM %s to '%s'%s%s\n", "OS", V->VMID, Val,
                     (EMsg[0] != '\0') ? " - " : "", EMsg);
      break;
    }
    case kvmaAlias:
      if (KVMSetAttr(V, kvmaAlias, VP, kdfString, kAdd) == FAILURE) {
        KStringAppendF(T, "ERROR:  cannot add alias '%s' to VM '%s' (alias already in use?)\n",
                       Val, V->VMID);
        return __KVMCtlReply(S, T, FAILURE);
      }
      Pending.clear();
      KStringAppendF(Pending, "alias '%s' added to VM '%s'\n", Val, V->VMID);
      break;
    case kvmaDescription:
      if (KVMSetAttr(V, kvmaDescription, VP, kdfString, kSet) == FAILURE) {
        KStringAppendF(T, "ERROR:  could not modify attribute '%s' on VM '%s'\n", A.Name.c_str(),
                       V->VMID);
        return __KVMCtlReply(S, T, FAILURE);
      }
      KStringAppendF(T, "VM attribute '%s' successfully modified on VM '%s'\n", A.Name.c_str(),
                     V->VMID);
      return __KVMCtlReply(S, T, SUCCESS);
    case kvmaFlags: {
      const char *Reply = "Flag modified";
      // A value that holds both words counts as "cannotmigrate", since that is tested first. An
      // unknown word changes no flag.
      if (strcasestr(Val, "cannotmigrate") != nullptr)
        bmunset(&V->Flags, kvmfCanMigrate);
      else if (strcasestr(Val, "canmigrate") != nullptr)
        bmset(&V->Flags, kvmfCanMigrate);
      else
        Reply = "Flag not recognized";
      // The flags were changed directly, so the VM is published again here for readers of the
      // cached copy.
      KVMTransition(V);
      return __KVMCtlReply(S, Reply, SUCCESS);
    }
    case kvmaGEvent: {
      std::string Name, Msg;
      int Sev = 0;
      __KVMCtlParseGEvent(A.Value, Name, Sev, Msg);
      if (strcasecmp(A.Op.c_str(), "decr") == 0) {
        // The list only unlinks the entry: the record is the caller's to free.
        kgevent_obj_t *E = nullptr;
        if (V->GEventsList != nullptr &&
            KGEventGetItem(Name.c_str(), V->GEventsList, &E) == SUCCESS &&
            KGEventRemoveItem(V->GEventsList, Name.c_str()) == SUCCESS) {
          // The pointer was fetched before the entry was unlinked; afterwards the list can no
          // longer supply it.
          void *P = E;
          KGEventFreeObj(&P);
        }
        __KVMCtlReply(S, "gevent removed\n", SUCCESS);
      } else if (Name.empty() || KVMAddGEvent(V, Name.c_str(), Sev, Msg.c_str()) == FAILURE) {
        KStringAppendF(T, "ERROR:  could not process event %s\n", Name.c_str());
        __KVMCtlReply(S, T, FAILURE);
      } else {
        __KVMCtlReply(S, "gevent processed\n", SUCCESS);
      }
      Pending.clear();
      break;
    }
    case kvmaGMetric:
      if (KVMSetAttr(V, kvmaGMetric, VP, kdfString, kSet) == SUCCESS) {
        KStringAppendF(T, "gmetric set on VM '%s'\n", V->VMID);
        return __KVMCtlReply(S, T, SUCCESS);
      }
      break;
    case kvmaPowerState:
    case kvmaPowerSelectState: {
      KPowerStateEnum PS = kpowNONE;
      // Only these four words are accepted, in either case, and the check comes before the node is
      // asked for anything.
      if (strcasecmp(Val, "start") == 0 || strcasecmp(Val, "on") == 0)
        PS = kpowOn;
      else if (strcasecmp(Val, "stop") == 0 || strcasecmp(Val, "off") == 0)
        PS = kpowOff;
      else
        return __KVMCtlReply(S, "ERROR:  specified power state not supported\n", FAILURE);
      char EMsg[KMAX_LINE] = "";
      if (V->N == nullptr || KRMNodeSetPowerState(V->N, nullptr, V, PS, EMsg) == FAILURE) {
        if (V->N == nullptr)
          KUStrCpy(EMsg, "VM has no node", sizeof(EMsg));
        KStringAppendF(T, "ERROR:  cannot power %s VM %s - %s\n", (PS == kpowOn) ? "on" : "off",
                       V->VMID, EMsg);
        return __KVMCtlReply(S, T, FAILURE);
      }
      const std::string &Who = (!Proxy.empty() && Proxy == Auth) ? Proxy : std::string(Auth);
      // The event is written only after the power change was accepted, and it names the requestor.
      KOWriteEvent(V, kxoxVM, (PS == kpowOn) ? krelVMPowerOn : krelVMPowerOff, nullptr, nullptr,
                   Who.c_str());
      return __KVMCtlReply(S, "successfully updated VM power state", SUCCESS);
    }
    case kvmaState:
      Pending.clear();
      // The text form of KVMSetState is used, so the first argument has no effect and an unknown
      // state name leaves the VM as it was.
      if (KVMSetState(V, knsNONE, Val) == SUCCESS)
        KStringAppendF(Pending, "State changed on VM %s to %s\n", V->VMID, Val);
      else
        KStringAppendF(Pending, "ERROR:  cannot change State on VM %s to %s\n", V->VMID, Val);
      break;
    case kvmaTrigger:
      // Triggers run with the server's rights: only an administrator's request adds them,
      // and this request passed the administrator check above.
      Pending.clear();
      if (KVMAddTriggers(V, Val, nullptr) == SUCCESS)
        KStringAppendF(Pending, "trigger set on VM %s\n", V->VMID);
      else
        KStringAppendF(Pending, "ERROR:  cannot set trigger on VM %s\n", V->VMID);
      break;
    case kvmaVariables: {
      int Op = KUGetIndexCI(A.Op.c_str(), KObjOpType, FALSE, kAdd);
      // A missing operation, or one that maps to index 0, means add, so a plain request extends
      // the variables and does not replace them.
      if (A.Op.empty() || Op == 0)
        Op = kAdd;
      if (KVMSetAttr(V, kvmaVariables, VP, kdfString, static_cast<KObjectSetModeEnum>(Op)) ==
          FAILURE) {
        KStringAppendF(T, "ERROR:  could not set attributes on VM %s\n", V->VMID);
        return __KVMCtlReply(S, T, FAILURE);
      }
      return __KVMCtlReply(S, "successfully updated VM variables", SUCCESS);
    }
    default:
      KStringAppendF(T, "ERROR:  cannot modify attribute '%s' for VMs - operation not supported\n",
                     KVMAttr[AI]);
      return __KVMCtlReply(S, T, FAILURE);
    }
  }
  return __KVMCtlReply(S, Pending, SUCCESS);
}

// -- forced migration

static int __EvalOnlyPrintDecisions(kbool_t XML, kln_t **IntendedMigrations, ksocket_t *S)
{
  int RC = SUCCESS;
  std::string Text;
  if (XML == TRUE && S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE)
    RC = FAILURE;
  kln_t *Iter = nullptr;
  void *P = nullptr;
  int Count = 0;
  // RC is part of the loop condition, so a failure to create the root or attach an element ends
  // the loop and still reaches the clean-up below.
  while (RC == SUCCESS && KULLIteratePayload(*IntendedMigrations, &Iter, &P) == SUCCESS) {
    const auto *D = static_cast<const kvm_migrate_decision_t *>(P);
    if (D == nullptr || D->VM == nullptr)
      continue;
    const char *Src = (D->SrcNode != nullptr) ? D->SrcNode->Name : "";
    const char *Dst = (D->DstNode != nullptr) ? D->DstNode->Name : "";
    if (XML == TRUE) {
      kxml_t *E = nullptr;
      if (KXMLCreateE(&E, "Migration") == FAILURE) {
        RC = FAILURE;
        break;
      }
      KXMLSetAttr(E, "VM", D->VM->VMID, kdfString);
      KXMLSetAttr(E, "Dst", Dst, kdfString);
      KXMLSetAttr(E, "Src", Src, kdfString);
      if (KXMLAddE(S->SDE, E) == FAILURE) {
        KXMLDestroyE(&E);
        RC = FAILURE;
      }
    } else {
      // Numbering starts at 1 and counts only printed lines; entries without a VM were skipped
      // before this. A line reads "1:  VM 'vm7' from 'n1' to 'n2'".
      KStringAppendF(Text, "%d:  VM '%s' from '%s' to '%s'\n", ++Count, D->VM->VMID, Src, Dst);
    }
  }
  // The list stores untyped pointers, so it needs this callback to delete each decision by its
  // real type. The nodes and VMs the decisions point to are not touched.
  KULLFree(IntendedMigrations, [](void **Q) -> int {
    if (Q != nullptr) {
      delete static_cast<kvm_migrate_decision_t *>(*Q);
      *Q = nullptr;
    }
    return SUCCESS;
  });
  if (RC == FAILURE) {
    // A half-built answer is thrown away, so that the error does not arrive together with part of
    // a plan.
    if (S->SDE != nullptr)
      KXMLDestroyE(&S->SDE);
    return __KVMCtlReply(S, "ERROR:    cannot create response\n", FAILURE);
  }
  return __KVMCtlReply(S, Text, SUCCESS);
}

int KUIVMCtlPlanMigrations(KVMMigrationPolicyEnum Type, kbool_t EvalOnly, kbool_t XML,
                           ksocket_t *S)
{
  kln_t *Plan = nullptr;
  if (PlanVMMigrations(Type, TRUE, &Plan) == FAILURE)
    return __KVMCtlReply(S, "Failed to plan migrations", FAILURE);
  // Counted before the list is passed on by address to be performed, so the reply can say, for
  // example, "3 of 5 migrations performed".
  const int Planned = KULLGetCount(Plan);
  if (Planned == 0)
    return __KVMCtlReply(S, "No migrations to perform", SUCCESS);
  if (EvalOnly == TRUE && S != nullptr)
    return __EvalOnlyPrintDecisions(XML, &Plan, S);
  int Done = 0;
  // The range test guards the array access, because Type can be kvmmpNONE when the requested
  // policy name was not recognized.
  const char *Cause = (Type > kvmmpNONE && Type < kvmmpLAST) ? KVMMigrationPolicyMessage[Type] : "";
  const int RC = PerformVMMigrations(&Plan, &Done, Cause);
  std::string T;
  if (RC == SUCCESS)
    KStringAppendF(T, "%d of %d migrations performed", Done, Planned);
  else
    T = "Failed to perform migrations";
  return __KVMCtlReply(S, T, RC);
}

static int __kvmcmForceMigration(ksocket_t *S, const char *Auth, const char *VMExp,
                                 const kbitmap_t *CFlags, bool EvalOnly)
{
  // The switch for the whole system is tested before the user's rights. A disabled feature is
  // answered with SUCCESS and an explanation, not as an error.
  if (KSched.AllowVMMigration == FALSE)
    return __KVMCtlReply(S, "VM Migrations disabled by administrator. (ALLOWVMMIGRATION)",
                         SUCCESS);
  if (!__KVMCtlIsAdmin1(Auth))
    return __KVMCtlReply(S, __KVMCtlNotAuthorized, FAILURE);
  // For this sub-command the VM expression carries the name of a migration policy, not of a VM.
  const int Policy = KUGetIndexCI(VMExp, KVMMigrationPolicy, FALSE, kvmmpNONE);
  return KUIVMCtlPlanMigrations(static_cast<KVMMigrationPolicyEnum>(Policy),
                                EvalOnly ? TRUE : FALSE, bmisset(CFlags, kcmXML), S);
}

// -- the request

// The VM expression: the value of the last "Where" child named "name".
static void __KUIVMParseWhereExpression(const kxml_t *RE, bool UseRegex, std::string &VMExp)
{
  VMExp.clear();
  int Tok = -1;
  char Name[KMAX_NAME];
  char Value[4096];
  // The limit passed on is never larger than the buffer. Only requests with the regex flag may use
  // its full 4096 bytes.
  const int Max = UseRegex ? 4096 : 1024;
  while (KS3GetWhere(RE, nullptr, &Tok, Name, sizeof(Name), Value, Max) == SUCCESS)
    if (strcmp(Name, "name") == 0)
      VMExp = Value;
}

// Entry point for kvmctl requests: it obtains the XML, checks the sub-command and the user's right
// to it, copies the parameters out and calls one handler. The handlers make further checks of
// their own, such as the administrator level or the right to see a VM.
int KUIVMCtl(ksocket_t *S, kbitmap_t *, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  if (Auth == nullptr)
    Auth = "";
  KUISClear(S);
  S->WireProtocol = kwpS32;
  // Own is set only if the text is parsed here and must then be freed. An element already attached
  // to S stays with S, and RE just points to whichever one is used.
  kxml_t *Own = nullptr;
  const kxml_t *RE = S->RDE;
  if (RE == nullptr) {
    const char *Text = (S->RBuffer != nullptr) ? S->RBuffer : "";
    const char *Lt = strchr(Text, '<');
    if (Lt == nullptr || KXMLFromString(&Own, Lt) == FAILURE || Own == nullptr) {
      KXMLDestroyE(&Own);
      std::string T = "ERROR:  corrupt command received\n";
      KStringAppendF(T, "ERROR:  invalid request received by command '%s'\n", Text);
      return __KVMCtlReply(S, T, FAILURE);
    }
    RE = Own;
  }
  // The handler reads the proxy name only from the element the intake attached.
  std::string Proxy;
  if (S->RDE != nullptr)
    KXMLGetAttrKString(S->RDE, "proxy", nullptr, Proxy);
  char Action[64] = "";
  char FlagText[1024] = "";
  KXMLGetAttr(RE, "action", nullptr, Action, sizeof(Action));
  KXMLGetAttr(RE, "flags", nullptr, FlagText, sizeof(FlagText));
  const int Cmd = KUGetIndexCI(Action, KVMCtlCmds, FALSE, kvmcmNONE);
  // Every refusal from here until Own is released has to go through this helper, which frees the
  // parsed request before replying.
  auto Fail = [&](const std::string &T) {
    KXMLDestroyE(&Own);
    return __KVMCtlReply(S, T, FAILURE);
  };
  if (Cmd == kvmcmNONE || Cmd >= kvmcmLAST) {
    std::string T;
    KStringAppendF(T, "ERROR:  invalid subcommand received (%s)\n", Action);
    return Fail(T);
  }
  kgcred_t *U = nullptr;
  // The command number is passed to the check, so a user can be allowed one sub-command and
  // refused another.
  if (KUserAdd(Auth, &U) == FAILURE || U == nullptr ||
      KUICheckAuthorization(U, nullptr, nullptr, kxoxVM, kcsKVMCtl, Cmd, nullptr, nullptr, 0) ==
          FALSE)
    return Fail("ERROR:  user not authorized to run this command\n");
  const bool UseRegex = strstr(FlagText, "regex") != nullptr;
  const bool EvalOnly = strstr(FlagText, "eval") != nullptr;
  kbitmap_t CFlags;
  bmfromstring(FlagText, KClientMode, &CFlags, nullptr);
  std::string VMExp;
  __KUIVMParseWhereExpression(RE, UseRegex, VMExp);
  if (VMExp.empty())
    return Fail("ERROR:  no VM expression received\n");
  std::string Args;
  KXMLGetAttrKString(RE, "args", nullptr, Args);
  std::vector<kvmctlattr_t> Attrs;
  {
    // An attribute given directly on the request element comes first, followed by those from "Set"
    // children. Both count towards the limit of eight, so a direct one leaves room for seven more.
    kvmctlattr_t A;
    if (KXMLGetAttrKString(RE, "name", nullptr, A.Name) == SUCCESS && !A.Name.empty()) {
      KXMLGetAttrKString(RE, "value", nullptr, A.Value);
      Attrs.push_back(A);
    }
    int Tok = -1;
    kxml_t *C = nullptr;
    char Name[1024];
    std::string Value;
    while (Attrs.size() < 8 &&
           KS3GetSetKString(RE, &C, &Tok, Name, sizeof(Name), Value) == SUCCESS) {
      if (Name[0] == '\0')
        break;
      kvmctlattr_t B;
      B.Name = Name;
      B.Value = Value;
      KXMLGetAttrKString(C, "op", nullptr, B.Op);
      Attrs.push_back(B);
    }
  }
  // Everything needed was copied into strings above. RE may point into this tree, so it must not
  // be used after this line.
  KXMLDestroyE(&Own);
  const char *E = VMExp.c_str();
  switch (Cmd) {
  case kvmcmDestroy: return __kvmcmDestroy(S, Auth, E, &CFlags, Proxy);
  case kvmcmMigrate: return __kvmcmMigrate(S, Auth, E, Args, Proxy);
  case kvmcmModify: return __kvmcmModify(S, Auth, E, Attrs, Proxy);
  case kvmcmOrphan: return __kvmcmOrphan(S, Auth, E);
  case kvmcmQuery: return __kvmcmQuery(S, Auth, E, &CFlags);
  case kvmcmForceMigration: return __kvmcmForceMigration(S, Auth, E, &CFlags, EvalOnly);
  default: return __KVMCtlReply(S, "ERROR:  invalid subcommand received\n", FAILURE);
  }
}

// -- the thread-safe query

int KUIVMCtlThreadSafe(ksocket_t *S, kbitmap_t *, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  if (Auth == nullptr)
    Auth = "";
  kxml_t *Own = nullptr;
  const kxml_t *RE = S->RDE;
  if (RE == nullptr) {
    const char *Lt = (S->RBuffer != nullptr) ? strchr(S->RBuffer, '<') : nullptr;
    if (Lt == nullptr || KXMLFromString(&Own, Lt) == FAILURE || Own == nullptr) {
      KXMLDestroyE(&Own);
      KUISAddData(S, "ERROR:  corrupt command received\n");
      return FAILURE;
    }
    RE = Own;
  }
  // Collects the filters for the cache read. Names other than "name" and the state attribute are
  // ignored, so they do not narrow the result.
  karray_t CL{};
  KUArrayListCreate(&CL, sizeof(kvmconstraint_t), 4);
  int Tok = -1;
  char Name[KMAX_NAME];
  char Value[KMAX_LINE];
  while (KS3GetWhere(RE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) == SUCCESS) {
    kvmconstraint_t C;
    if (strcmp(Name, "name") == 0) {
      C.AType = kvmaID;
      C.ACmp = kcmpEQ2;
    } else if (KUGetIndexCI(Name, KVMAttr, FALSE, kvmaNONE) == kvmaState) {
      C.AType = kvmaState;
      C.ACmp = kcmpEQ;
    } else {
      continue;
    }
    KUStrCpy(C.AVal[0], Value, sizeof(C.AVal[0]));
    KUArrayListAppend(&CL, &C);
  }
  KXMLDestroyE(&Own);

  // A pool thread never adds to the user table: the requestor's record is looked up, else a
  // temporary one stands in for the check.
  kgcred_t *U = nullptr;
  kgcred_t *Temp = nullptr;
  if (KUserFind(Auth, &U) == FAILURE || U == nullptr) {
    U = nullptr;
    if (KUserCreate(Auth, &Temp) == SUCCESS)
      U = Temp;
  }
  // Both lambdas and returns below rely on this clean-up, which does nothing if the user was
  // found. KCredDestroy gets a copy of the pointer so that Temp is still available for the
  // destructor call and for KUFree.
  auto DropTemp = [&]() {
    if (Temp != nullptr) {
      kgcred_t *C = Temp;
      KCredDestroy(&C);
      Temp->~kgcred_t();
      KUFree(&Temp);
    }
  };
  const bool MayDiagnose = __KVMCtlMayDiagnose(U, nullptr);

  karray_t List{};
  KUArrayListCreate(&List, sizeof(ktransvm_t *), 16);
  // The list holds pointers to cached records, not copies. The read hold must therefore last until
  // the XML is built, or a writer could change or free a record in the middle of the loop.
  kcachereadhold_t Hold(KCacheVMLock);
  if (!Hold.Take()) {
    KUArrayListFree(&CL);
    KUArrayListFree(&List);
    DropTemp();
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  // The list goes in even when empty: the display flag hiding drained VMs applies to it.
  KCacheReadVMs(&List, &CL);
  KUArrayListFree(&CL);
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    Hold.Release();
    KUArrayListFree(&List);
    DropTemp();
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  // A requestor without the right to diagnose still gets SUCCESS, with a Data element to which no
  // VM was added.
  for (int I = 0; I < List.NumItems && MayDiagnose; I++) {
    const ktransvm_t *T = static_cast<const ktransvm_t *>(KUArrayListGetPtr(&List, I));
    if (T == nullptr || T->VMID.empty())
      break;
    if (T->VMID[0] == '\1')
      continue;
    KLOG(7, fUI, klTRACE3, "evaluating vm[%d] '%s'\n", I, T->VMID.c_str());
    kxml_t *E = nullptr;
    // A VM that cannot be converted or attached is left out and the rest of the list is still
    // returned. An element that was not attached is freed here.
    if (KVMTransitionToXML(T, &E, nullptr) == SUCCESS && KXMLAddE(S->SDE, E) == FAILURE)
      KXMLDestroyE(&E);
  }
  Hold.Release();
  KUArrayListFree(&List);
  DropTemp();
  return SUCCESS;
}
