// Creation and modification through kschedctl: messages, generic events, elastic
// processor-seconds and the scheduler's feature and virtual-machine OS lists
// (include/KUISchedOps.h).
#include "KUISchedOps.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "KCred.h"
#include "KGEvent.h"
#include "KGEventProcess.h"
#include "KMB.h"
#include "KNodeFeature.h"
#include "KObject.h"
#include "KObjectEvent.h"
#include "KPeer.h"
#include "KS3.h"
#include "KString.h"
#include "KTrigDir.h"
#include "KUMem.h"
#include "KUArray.h"
#include "KTList.h"
#include "KUBitmap.h"
#include "KUIAuthorize.h"
#include "KUKeyword.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

const char *const KUISM_NOTAUTH = "ERROR:    user '%s' is not authorized to run command\n";

bool __ModAuthorized(const char *Auth, KXMLOTypeEnum OType, int Sub, std::string &Reply)
{
  kgcred_t *U = nullptr;
  kpsi_t *Peer = nullptr;
  if (strncasecmp(Auth, "peer:", 5) == 0)
    KPeerFind(Auth, FALSE, &Peer, FALSE);
  else
    KUserAdd(Auth, &U);
  if (KUICheckAuthorization(U, Peer, nullptr, OType, kcsKSchedCtl, Sub, nullptr, nullptr, 0) ==
      TRUE)
    return true;
  KStringAppendF(Reply, KUISM_NOTAUTH, Auth);
  return false;
}

long __Base0(const std::string &Text)
{
  errno = 0;
  long long V = strtoll(Text.c_str(), nullptr, 0);
  if (errno == ERANGE || V > 0x7fffffff || V < -0x7fffffffLL)
    return 0;
  return static_cast<long>(V);
}

void __ReportSchedModify()
{
  if (KSched.TList != nullptr)
    KTrigDirReportEvent(&KSched, KSched.Name, kxoSched, ktetModify,
                        static_cast<unsigned long>(KSched.Time), TRUE);
}

int __ModifySchedList(const std::string &Args, std::string &Msg)
{
  // "<word> <list>:<text>": the first word is not used.
  size_t B = Args.find_first_not_of(" \t\n");
  size_t E = (B == std::string::npos) ? B : Args.find_first_of(" \t\n", B);
  size_t L = (E == std::string::npos) ? E : Args.find_first_not_of(" \t\n", E);
  if (L == std::string::npos) {
    Msg = "ERROR:    bad format\n";
    return FAILURE;
  }
  std::string Rest = Args.substr(L);
  size_t Colon = Rest.find(':');
  std::string List = Rest.substr(0, Colon);
  std::string Text = (Colon == std::string::npos) ? "" : Rest.substr(Colon + 1);
  if (List.empty()) {
    Msg = "ERROR:    bad format\n";
    return FAILURE;
  }
  if (strcasecmp(List.c_str(), "featuregres") == 0) {
    size_t Eq = Text.find('=');
    std::string Name = Text.substr(0, Eq);
    std::string State = (Eq == std::string::npos) ? "" : Text.substr(Eq + 1);
    const int FI = KNodeFeatureGetIndex(Name.c_str(), kVerify);
    if (Name.empty() || FI <= 0) {
      Msg = "ERROR:  invalid gres specified (" + Name + ")\n";
      return FAILURE;
    }
    if (strcasecmp(State.c_str(), "on") == 0) {
      bmset(&KSched.FeatureGRes, static_cast<unsigned>(FI));
      Msg = "INFO: FeatureGRes '" + Name + "' turned on\n";
      return SUCCESS;
    }
    if (strcasecmp(State.c_str(), "off") == 0) {
      bmunset(&KSched.FeatureGRes, static_cast<unsigned>(FI));
      Msg = "INFO: FeatureGRes '" + Name + "' turned off\n";
      return SUCCESS;
    }
    Msg = "ERROR:  invalid syntax (please specify \"featuregres:NAME=[on|off]\")\n";
    return FAILURE;
  }
  if (strcasecmp(List.c_str(), "vmoslist") == 0) {
    // Items "OS=vm1,vm2" replace an OS's list, "OS+=vm1,vm2" add to it; items end at ";"
    // or blanks.
    if (KSched.VMOSList.size() < KMAX_VMOSLIST)
      KSched.VMOSList.resize(KMAX_VMOSLIST);
    size_t Pos = 0;
    while ((Pos = Text.find_first_not_of("; \t\n", Pos)) != std::string::npos) {
      size_t End = Text.find_first_of("; \t\n", Pos);
      std::string Item = Text.substr(Pos, (End == std::string::npos) ? std::string::npos : End - Pos);
      Pos = End;
      size_t Eq = Item.find('=');
      if (Eq == std::string::npos || Eq == 0) {
        Msg = "ERROR:    bad format\n";
        return FAILURE;
      }
      const bool Add = Item[Eq - 1] == '+';
      std::string OS = Item.substr(0, Add ? Eq - 1 : Eq);
      const int OI = OS.empty() ? 0 : KUMAGetIndex(keOpsys, OS.c_str(), kAdd);
      if (OI <= 0 || OI >= KMAX_VMOSLIST) {
        Msg = "ERROR:    cannot add OS '" + OS + "'\n";
        return FAILURE;
      }
      auto &Set = KSched.VMOSList[static_cast<size_t>(OI)];
      if (!Add)
        Set.clear();
      std::string VMs = Item.substr(Eq + 1);
      size_t VP = 0;
      while (VP <= VMs.size()) {
        size_t C = VMs.find(',', VP);
        std::string VM = VMs.substr(VP, (C == std::string::npos) ? std::string::npos : C - VP);
        VP = (C == std::string::npos) ? VMs.size() + 1 : C + 1;
        if (VM.empty())
          continue;
        if (std::find(Set.begin(), Set.end(), VM) == Set.end())
          Set.push_back(VM);
        auto &All = KSched.VMOSList[0];
        if (std::find(All.begin(), All.end(), VM) == All.end())
          All.push_back(VM);
      }
    }
    Msg = "INFO:  vmoslist modified\n";
    return SUCCESS;
  }
  return SUCCESS;
}

// Attaches the triggers described by the text Args to the object and arms them; each new
// trigger then sees the object's past events. Only requestors the service fully grants.
int __CreateTriggers(const char *Auth, const std::string &Args, const char *ObjectName,
                     KXMLOTypeEnum OT, std::string &Buf)
{
  void *O = nullptr;
  if (OT == kxoSched)
    O = &KSched;
  else if (OT != kxoNONE && KOGetObject(OT, ObjectName, &O, kVerify) == FAILURE)
    O = nullptr;
  if (OT != kxoNONE && O == nullptr) {
    Buf = "Cannot locate object";
    return FAILURE;
  }
  if (OT == kxoNONE) {
    Buf = "ERROR:    no object specified\n";
    return FAILURE;
  }
  if (!__ModAuthorized(Auth, kxoTrig, 1, Buf))
    return FAILURE;
  void *TLP = nullptr;
  if (KOGetComponent(O, OT, &TLP, kxoTrig) == FAILURE || TLP == nullptr) {
    Buf = "cannot process parent object";
    return FAILURE;
  }
  karray_t **TList = static_cast<karray_t **>(TLP);
  const char *OName = KOGetName(O, OT, nullptr);
  karray_t New{};
  KUArrayListCreate(&New, sizeof(ktrig_t *), 10);
  char EMsg[KMAX_LINE] = "";
  if (KTrigDirLoadString(TList, Args.c_str(), TRUE, FALSE, OT, OName, &New, EMsg) == FAILURE) {
    Buf = std::string("cannot parse trigger specification - ") + EMsg;
    KUArrayListFree(&New);
    return FAILURE;
  }
  if (*TList == nullptr) {
    Buf = "cannot locate object trigger list";
    KUArrayListFree(&New);
    return FAILURE;
  }
  std::string Out;
  for (int I = 0; I < New.NumItems; I++) {
    ktrig_t *T = KTListGet(&New, I);
    if (T == nullptr || KTrigIsValid(T) == FALSE)
      continue;
    T->OType = OT;
    if (OName != nullptr && OName[0] != '\0' && (T->OID == nullptr || strcmp(T->OID, OName) != 0))
      KUStrDup(&T->OID, OName);
    if (KTrigDirInitialize(T, TRUE) == FAILURE) {
      Buf = "cannot find object";
      KUArrayListFree(&New);
      return FAILURE;
    }
    switch (OT) {
    case kxoNode:
      if (O != KSched.DefaultN)
        KTrigDirReportEvent(O, OName, OT, ktetCreate, static_cast<knode_t *>(O)->CTime, TRUE);
      break;
    case kxoRsv: {
      const krsv_t *R = static_cast<const krsv_t *>(O);
      KTrigDirReportEvent(O, OName, OT, ktetCreate, R->CTime, TRUE);
      KTrigDirReportEvent(O, OName, OT, ktetStart, R->StartTime, TRUE);
      KTrigDirReportEvent(O, OName, OT, ktetEnd, R->EndTime, TRUE);
      break;
    }
    case kxoRM:
      KTrigDirReportEvent(O, OName, OT, ktetStart, static_cast<krm_t *>(O)->CTime, TRUE);
      break;
    case kxoSched:
      KTrigDirReportEvent(O, OName, OT, ktetCreate, 0, FALSE);
      KTrigDirReportEvent(O, OName, OT, ktetStart, 0, FALSE);
      KTrigDirReportEvent(O, OName, OT, ktetEnd, 2140000000UL, FALSE);
      break;
    default:
      break;
    }
    KStringAppendF(Out, "trigger %s successfully created\n", (T->TName != nullptr) ? T->TName : "");
  }
  KUArrayListFree(&New);
  Buf = Out;
  return SUCCESS;
}


// Changes the attributes named by RE's Set children on the trigger its first Where child
// names. State may be set only on an asynchronous trigger; a trigger set to a final state is
// marked complete. Any refused attribute fails the whole request, without a reply.
int __ModifyTrigger(kxml_t *RE)
{
  char WName[KMAX_NAME];
  std::string WText(KMAX_LINE, '\0');
  int Tok = -1;
  if (KS3GetWhere(RE, nullptr, &Tok, WName, sizeof(WName), WText.data(), KMAX_LINE) == FAILURE)
    return FAILURE;
  const char *Id = (WText[0] != '\0') ? WText.c_str() : WName;
  ktrig_t *T = nullptr;
  if (Id[0] == '\0' || KTrigFind(Id, &T) == FAILURE || T == nullptr)
    return FAILURE;
  bool TimesChanged = false;
  char N[KMAX_NAME];
  std::string V;
  Tok = -1;
  while (KS3GetSetKString(RE, nullptr, &Tok, N, sizeof(N), V) == SUCCESS) {
    const int AI = KUGetIndexCI(N, KTrigAttr, FALSE, 0);
    if (AI <= 0)
      return FAILURE;
    if (AI == ktaState && !bmisset(&T->SFlags, ktfAsynchronous))
      return FAILURE;
    if (KTrigDirSetAttr(T, static_cast<KTrigAttrEnum>(AI), V.c_str(), kdfString, kSet) ==
        FAILURE)
      return FAILURE;
    if (AI == ktaState && (T->State == ktsSuccessful || T->State == ktsFailure))
      bmset(&T->InternalFlags, ktifIsComplete);
    if (AI == ktaEventType || AI == ktaOffset)
      TimesChanged = true;
  }
  KTrigDirInitialize(T, TRUE);
  if (TimesChanged && T->OType == kxoRsv && T->O != nullptr) {
    krsv_t *R = static_cast<krsv_t *>(T->O);
    KTrigDirReportEvent(R, R->Name, kxoRsv, ktetCreate, R->CTime, TRUE);
    KTrigDirReportEvent(R, R->Name, kxoRsv, ktetStart, R->StartTime, TRUE);
    KTrigDirReportEvent(R, R->Name, kxoRsv, ktetEnd, R->EndTime, TRUE);
  }
  return SUCCESS;
}

} // namespace

int KUIGEventCreate(kgcred_t *U, kxml_t *RE, std::string &EMsg)
{
  if (U == nullptr || RE == nullptr)
    return FAILURE;
  std::string Name, Message;
  char N[KMAX_LINE];
  std::string V(KMAX_LINE, '\0');
  int Tok = -1;
  while (KS3GetSet(RE, nullptr, &Tok, N, sizeof(N), V.data(), KMAX_LINE) == SUCCESS) {
    if (strcmp(N, "message") == 0)
      Message = V.c_str();
    else if (strcmp(N, "name") == 0)
      Name = V.c_str();
  }
  if (Name.empty()) {
    EMsg = "ERROR:  No gevent name was specified";
    return FAILURE;
  }
  if (KGEventAddDesc(Name.c_str()) == FAILURE) {
    EMsg = "ERROR:  Could not set GEvent type " + Name;
    return FAILURE;
  }
  kgevent_obj_t *E = nullptr;
  if (KGEventGetOrAddItem(Name.c_str(), &KSched.GEventsList, &E) == FAILURE || E == nullptr) {
    EMsg = "ERROR:  Could not set GEvent";
    return FAILURE;
  }
  if (!Message.empty())
    E->GEventMsg = Message;
  E->GEventMTime = static_cast<unsigned long>(KSched.Time);
  if (KGEventProcessGEvent(-1, kxoSched, nullptr, Name.c_str(), krelGEvent, Message.c_str()) ==
      FAILURE) {
    EMsg = "ERROR:  failed to report gevent " + Name;
    return FAILURE;
  }
  EMsg = "INFO:  gevent " + Name + " successfully reported";
  return SUCCESS;
}

int KUISchedCtlCreate(const char *Auth, kxml_t *RE, const char *ObjectName,
                      KXMLOTypeEnum ObjectType, std::string &Buf)
{
  if (Auth == nullptr || RE == nullptr)
    return FAILURE;
  std::string Option, Args;
  KXMLGetAttrKString(RE, "option", nullptr, Option);
  KXMLGetAttrKString(RE, "args", nullptr, Args);
  Option.resize(strnlen(Option.c_str(), KMAX_LINE - 1));
  Args.resize(strnlen(Args.c_str(), KMAX_LINE - 1));
  if (Option.find("message") != std::string::npos) {
    const KXMLOTypeEnum OT = (ObjectType == kxoNONE) ? kxoSched : ObjectType;
    void *O = nullptr;
    if (OT == kxoSched)
      O = &KSched;
    else if (KOGetObject(OT, ObjectName, &O, kVerify) == FAILURE)
      O = nullptr;
    if (O == nullptr) {
      Buf = "Cannot locate object";
      return FAILURE;
    }
    if (!__ModAuthorized(Auth, kxoSched, 1, Buf))
      return FAILURE;
    long Expire = KSched.Time + 3600, Count = 1, Priority = 1;
    KMBTypeEnum Type = kmbtOther;
    std::string Owner = Auth;
    char N[KMAX_LINE];
    std::string V(KMAX_LINE, '\0');
    int Tok = -1;
    while (KS3GetWhere(RE, nullptr, &Tok, N, sizeof(N), V.data(), KMAX_LINE) == SUCCESS) {
      const std::string Val = V.c_str();
      if (strcasecmp(N, "COUNT") == 0)
        Count = __Base0(Val);
      else if (strcasecmp(N, "EXPIRETIME") == 0)
        Expire = KUTimeFromString(Val.c_str());
      else if (strcasecmp(N, "OWNER") == 0)
        Owner = Val.substr(0, KMAX_NAME - 1);
      else if (strcasecmp(N, "PRIORITY") == 0)
        Priority = __Base0(Val);
      else if (strcasecmp(N, "TYPE") == 0) {
        const int T = KUGetIndexCI(Val.c_str(), KMBType, FALSE, 0);
        Type = (T > 0) ? static_cast<KMBTypeEnum>(T) : kmbtOther;
      }
    }
    if (Args.empty()) {
      Buf = "Message is empty";
      return FAILURE;
    }
    int RC;
    if (OT == kxoSched) {
      kmb_t *M = nullptr;
      RC = KMBAdd(&KSched.MB, Args.c_str(), Owner.c_str(), Type, Expire,
                  static_cast<int>(Priority), &M);
      if (RC == SUCCESS && M != nullptr && Count > 1)
        M->Count = static_cast<int>(Count);
    } else {
      RC = KOSetMessage(O, OT, Args.data(), kdfString, kAdd);
    }
    if (RC == FAILURE) {
      Buf = "Cannot set message";
      return FAILURE;
    }
    Buf = "INFO:  message added\n";
    return SUCCESS;
  }
  if (Option.find("trig") != std::string::npos)
    return __CreateTriggers(Auth, Args, ObjectName, ObjectType, Buf);
  if (Option.find("gevent") != std::string::npos) {
    kgcred_t *U = nullptr;
    KUserAdd(Auth, &U);
    return KUIGEventCreate(U, RE, Buf);
  }
  Buf = "ERROR:  cannot create requested object type";
  return FAILURE;
}

int KUISchedCtlModify(const char *Auth, kxml_t *RE, const char *ObjectName, std::string &Msg)
{
  if (Auth == nullptr || RE == nullptr)
    return FAILURE;
  std::string Option, Args, OpText;
  KXMLGetAttrKString(RE, "option", nullptr, Option);
  KXMLGetAttrKString(RE, "args", nullptr, Args);
  KXMLGetAttrKString(RE, "op", nullptr, OpText);
  if (Args.size() > KMAX_BUFFER - 1)
    Args.resize(KMAX_BUFFER - 1);
  const int OI = OpText.empty() ? 0 : KUGetIndexCI(OpText.c_str(), KObjOpType, FALSE, 0);
  const KObjectSetModeEnum Op = (OI <= 0) ? kSet : static_cast<KObjectSetModeEnum>(OI);

  if (Option.find("message") != std::string::npos) {
    if (!__ModAuthorized(Auth, kxoSched, 10, Msg))
      return FAILURE;
    if (Op == kSet) {
      kmb_t *M = nullptr;
      KMBAdd(&KSched.MB, Args.c_str(), Auth, kmbtOther, KSched.Time + 86400, 10, &M);
      Msg = "INFO:  message added\n";
    } else if (Op == kClear) {
      const long P = __Base0(Args);
      if (P >= 0)
        KMBPurge(&KSched.MB, nullptr, static_cast<int>(P), 0);
      Msg = "INFO:  message buffer cleared to priority level " + std::to_string(P) + "\n";
    } else if (Op == kUnset) {
      KMBRemoveMessage(&KSched.MB, Args.c_str(), kmbtNONE);
      Msg = "INFO:  message cleared\n";
    }
    return SUCCESS;
  }
  if (Option.find("trig") != std::string::npos) {
    if (!__ModAuthorized(Auth, kxoTrig, 10, Msg))
      return FAILURE;
    if (__ModifyTrigger(RE) == FAILURE)
      return FAILURE;
    Msg = "Success";
    return SUCCESS;
  }
  if (Option.find("gevent") != std::string::npos) {
    if (!__ModAuthorized(Auth, kxoSched, 10, Msg))
      return FAILURE;
    if (Op == kDecr) {
      kgevent_obj_t *E = nullptr;
      if (ObjectName != nullptr && ObjectName[0] != '\0' &&
          KGEventGetItem(ObjectName, &KSched.GEventsList, &E) == SUCCESS &&
          KGEventRemoveItem(&KSched.GEventsList, ObjectName) == SUCCESS) {
        void *P = E;
        KGEventFreeObj(&P);
      }
      return SUCCESS;
    }
  } else if (Option.find("procseconds") != std::string::npos) {
    if (!__ModAuthorized(Auth, kxoSched, 10, Msg))
      return FAILURE;
    size_t Pos = 0;
    while (Pos <= Args.size()) {
      size_t C = Args.find(',', Pos);
      std::string Item = Args.substr(Pos, (C == std::string::npos) ? std::string::npos : C - Pos);
      Pos = (C == std::string::npos) ? Args.size() + 1 : C + 1;
      if (Item.empty())
        continue;
      size_t Eq = Item.find('=');
      std::string Period = Item.substr(0, Eq);
      double V = (Eq == std::string::npos) ? 0.0 : strtod(Item.c_str() + Eq + 1, nullptr);
      kust_t &S = KPar[0].S;
      if (strcasecmp(Period.c_str(), "daily") == 0)
        S.DailyElasticProcSeconds = V;
      else if (strcasecmp(Period.c_str(), "monthly") == 0)
        S.MonthlyElasticProcSeconds = V;
      else if (strcasecmp(Period.c_str(), "quarterly") == 0)
        S.QuarterlyElasticProcSeconds = V;
      else if (strcasecmp(Period.c_str(), "yearly") == 0)
        S.YearlyElasticProcSeconds = V;
      else {
        Msg = "ERROR:    period '" + Period + "' is not supported\n";
        return FAILURE;
      }
    }
    return SUCCESS;
  } else if (Option.find("sched") != std::string::npos) {
    if (!__ModAuthorized(Auth, kxoSched, 10, Msg))
      return FAILURE;
    return __ModifySchedList(Args, Msg);
  }
  __ReportSchedModify();
  return SUCCESS;
}
