// Credential configuration lines, limit pairs, inherited defaults and lines written back.
#include "KCredCfg.h"

#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "KCfg.h"
#include "KClass.h"
#include "KClassAttr.h"
#include "KCred.h"
#include "KCredAttr.h"
#include "KCredFields.h"
#include "KCredConst.h"
#include "KCredGen.h"
#include "KCredLimit.h"
#include "KCredShow.h"
#include "KFSTarget.h"
#include "KGroup.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KObject.h"
#include "KPar.h"
#include "KParAccess.h"
#include "KParCfg.h"
#include "KStat.h"
#include "KJobDir.h"
#include "KPolicy.h"
#include "KQOS.h"
#include "KStatDir.h"
#include "KQOSCfg.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "KUser.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

struct __ParmRow {
  KXMLOTypeEnum OType;
  const char *Name;
};

const __ParmRow __ParmRows[] = {
  {kxoAcct, "ACCOUNTCFG"}, {kxoAM, "AMCFG"},     {kxoClass, "CLASSCFG"}, {kxoGroup, "GROUPCFG"},
  {kxoJob, "JOBCFG"},      {kxoNode, "NODECFG"}, {kxoPar, "PARCFG"},     {kxoQOS, "QOSCFG"},
  {kxoRM, "RMCFG"},        {kxoSched, "SCHEDCFG"}, {kxoSRsv, "SRCFG"},   {kxoSys, "SYSCFG"},
  {kxoUser, "USERCFG"},    {kxoID, "IDCFG"},     {kxoxImage, "IMAGECFG"}, {kxoxVC, "VCPROFILE"},
};

// Fills KCredCfgParm once, before main runs.
struct __ParmInit {
  __ParmInit(const char **T)
  {
    for (int I = 0; I <= kxoLAST; I++)
      T[I] = "";
    for (const __ParmRow &R : __ParmRows)
      T[R.OType] = R.Name;
  }
};

#define KMAX_CRED_VAL 65536 // bytes of one attribute value or one line's value
#define KMAX_CRED_EMSG 1024 // bytes of a message buffer

// Appends one formatted message line to EMsg (KMAX_CRED_EMSG bytes) when given.
__attribute__((format(printf, 2, 3))) void __Msg(char *EMsg, const char *Fmt, ...)
{
  if (EMsg == nullptr)
    return;
  char Line[KMAX_LINE];
  va_list Args;
  va_start(Args, Fmt);
  vsnprintf(Line, sizeof(Line), Fmt, Args);
  va_end(Args);
  KUStrCat(EMsg, Line, KMAX_CRED_EMSG);
}

// Reads one side of a limit pair: a number (optionally signed) or "unl". *End is the first
// character after it. FAILURE for text that is neither or a number past the 64-bit range.
int __ReadSide(const char *S, long *Out, const char **End)
{
  if (strncasecmp(S, "unl", 3) == 0) {
    *Out = -1;
    *End = S + 3;
    return SUCCESS;
  }
  const char *Stop = S + strlen(S);
  long V = 0;
  auto [P, EC] = std::from_chars(S, Stop, V);
  if (EC != std::errc() || P == S)
    return FAILURE;
  *Out = V;
  *End = P;
  return SUCCESS;
}

// A duration side: "unl" or a time text.
long __ReadDurationSide(const char *S)
{
  if (strncasecmp(S, "unl", 3) == 0)
    return -1;
  return KUTimeFromString(S);
}

// The priority subcomponents a credential type's PRIORITY and FSTARGET make active.
KPrioSubComponentEnum __CredSubComponent(KXMLOTypeEnum OType, bool FS)
{
  switch (OType) {
  case kxoUser: return FS ? kpsFU : kpsCU;
  case kxoGroup: return FS ? kpsFG : kpsCG;
  case kxoAcct: return FS ? kpsFA : kpsCA;
  case kxoQOS: return FS ? kpsFQ : kpsCQ;
  case kxoClass: return FS ? kpsFC : kpsCC;
  default: return kpsNONE;
  }
}

// The template *TP, created and marked when missing; null when it cannot be.
kjob_t *__Template(kjob_t **TP)
{
  if (*TP == nullptr) {
    if (KJobDirAllocBase(TP, nullptr) == FAILURE)
      return nullptr;
    bmset(&(*TP)->IFlags, kjifIsTemplate);
  }
  return *TP;
}

// Puts the pair of Value into kind Kind, slot PIndex, of *PP (created when missing, with
// Override the record starts with zero limits). FAILURE for a value that is not a pair or a
// record that cannot be made.
int __SetPair(kpu_t **PP, bool Override, int Kind, int PIndex, const char *Value, long Start)
{
  long Soft = Start;
  long Hard = Start;
  if (__KCredParseLimit(Value, &Soft, &Hard) == FAILURE)
    return FAILURE;
  if (*PP == nullptr) {
    if (KPUCreate(PP) == FAILURE)
      return FAILURE;
    if (Override)
      KPUInitializeOverride(*PP);
  }
  (*PP)->SLimit[Kind][PIndex] = Soft;
  (*PP)->HLimit[Kind][PIndex] = Hard;
  return SUCCESS;
}

// The kind an override key sets, and which override record: 0 active, 1 idle, 2 job.
bool __OverrideKey(int A, int *Which, int *Kind)
{
  if (A >= kcaOMaxJob && A <= kcaOMaxMem) {
    *Which = 0;
    *Kind = kptMaxJob + (A - kcaOMaxJob);
  } else if (A >= kcaOMaxIJob && A <= kcaOMaxIMem) {
    *Which = 1;
    *Kind = kptMaxJob + (A - kcaOMaxIJob);
  } else if (A >= kcaOMaxJNode && A <= kcaOMaxJMem) {
    *Which = 2;
    *Kind = kptMaxNode + (A - kcaOMaxJNode);
  } else {
    return false;
  }
  return true;
}

// QDEF: up to four default QoS.
void __SetQDef(kfs_t *F, const char *Value)
{
  std::string Copy(Value);
  char *Save = nullptr;
  char *Item = strtok_r(Copy.data(), ", \t\n", &Save);
  if (Item == nullptr) {
    F->QDef[0] = nullptr;
    return;
  }
  int I = 0;
  for (; Item != nullptr && I < 4; Item = strtok_r(nullptr, ", \t\n", &Save)) {
    if (strcmp(Item, "DEFAULT") == 0 || strcmp(Item, "[DEFAULT]") == 0 ||
        strcmp(Item, "ALL") == 0 || strcmp(Item, "[ALL]") == 0)
      continue;
    char *Mark = strchr(Item, '&');
    if (Mark != nullptr) {
      F->QALType = kalAND;
    } else if ((Mark = strchr(Item, '^')) != nullptr) {
      F->QALType = kalOnly;
    } else {
      F->QALType = kalOR;
    }
    if (Mark != nullptr)
      *Mark = '\0';
    kqos_t *Q = nullptr;
    if (Item[0] == '\0' || KQOSAdd(Item, &Q) == FAILURE)
      Q = &KQOS[0];
    F->QDef[I++] = Q;
    bmset(&F->QAL, Q->Index);
  }
  bmset(&F->Flags, kffQDefSpecified);
}

// MEMBERULIST: the users listed join the group or account of the line, or get its QoS.
void __SetMembers(void *O, KXMLOTypeEnum OType, const char *Value, int Op)
{
  std::string Copy(Value);
  char *Save = nullptr;
  for (char *N = strtok_r(Copy.data(), ",+:", &Save); N != nullptr;
       N = strtok_r(nullptr, ",+:", &Save)) {
    kgcred_t *U = nullptr;
    if (KUserAdd(N, &U) == FAILURE)
      continue;
    switch (OType) {
    case kxoGroup:
    case kxoAcct: {
      kgcred_t *C = static_cast<kgcred_t *>(O);
      kln_t **List = (OType == kxoGroup) ? &U->F.GAL : &U->F.AAL;
      kgcred_t **Def = (OType == kxoGroup) ? &U->F.GDef : &U->F.ADef;
      if (Op == kcmpDECR) {
        KULLRemove(List, C->Name, nullptr);
        if (*Def == C)
          *Def = nullptr;
      } else {
        KULLAdd(List, C->Name, C, nullptr, nullptr);
        if (*Def == nullptr)
          *Def = C;
      }
      break;
    }
    case kxoQOS:
      if (Op == kcmpDECR)
        bmunset(&U->F.QAL, static_cast<kqos_t *>(O)->Index);
      else
        bmset(&U->F.QAL, static_cast<kqos_t *>(O)->Index);
      break;
    default:
      break;
    }
  }
}

// Applies one generic attribute of a line. FAILURE for a refused value; messages in EMsg.
// The limit rows: a line writes them through KCredSetAttr for the line's partition.
bool __IsLimitRowKey(KCredAttrEnum A)
{
  switch (A) {
  case kcaMaxGRes: case kcaMaxJob: case kcaMaxArrayJob: case kcaMaxNode: case kcaMaxPE:
  case kcaMaxProc: case kcaMaxPS: case kcaMaxWC: case kcaMaxMem: case kcaMaxIGRes:
  case kcaMaxIJob: case kcaMaxIArrayJob: case kcaMaxINode: case kcaMaxIProc: case kcaMaxIPS:
  case kcaRMaxDuration: case kcaRMaxProc: case kcaRMaxPS: case kcaRMaxCount:
  case kcaRMaxTotalDuration: case kcaRMaxTotalProc: case kcaRMaxTotalPS:
  case kcaMaxNodesPerJob:
    return true;
  default:
    return false;
  }
}

int __ApplyGeneric(void *O, KXMLOTypeEnum OType, kpar_t *LineP, int PIndex, int A, int Op,
                   const char *Index, const char *Value, const char *Token, kcredl_t *L,
                   kfs_t *F, char *EMsg)
{
  kcredfields_t CF;
  KCredGetFields(O, OType, &CF);
  const KCredAttrEnum Attr = static_cast<KCredAttrEnum>(A);
  const bool IsCred = KCredIsCred(OType);
  char *V = const_cast<char *>(Value);
  auto Set = [&](kpar_t *P, const char *Idx) {
    if (KCredSetAttr(O, OType, Attr, P, V, Idx, kdfString, kSet) == SUCCESS)
      return SUCCESS;
    __Msg(EMsg, "invalid cred value '%s'\n", Token);
    return FAILURE;
  };

  int Which = 0;
  int Kind = 0;
  if (__OverrideKey(A, &Which, &Kind)) {
    // Only QoS records carry override policies.
    if (L->OverrideActivePolicy == nullptr)
      return SUCCESS;
    kpu_t **PP = (Which == 0)   ? &L->OverrideActivePolicy
                 : (Which == 1) ? &L->OverrideIdlePolicy
                                : &L->OverrideJobPolicy;
    if (__SetPair(PP, true, Kind, PIndex, Value, 0) == FAILURE) {
      __Msg(EMsg, "invalid cred value '%s'\n", Token);
      return FAILURE;
    }
    if (Attr == kcaOMaxJob && Index != nullptr && Index[0] != '\0') {
      for (int I = 1; KXOC[I] != nullptr; I++) {
        const size_t Len = strlen(KXOC[I]);
        if (Len > 0 && strncasecmp(Index, KXOC[I], Len) == 0) {
          bmset(&L->OverrideActiveCredBM, I);
          break;
        }
      }
    }
    if (Attr == kcaOMaxWC && OType == kxoQOS)
      __SetPair(&L->OverrideJobPolicy, true, kptMaxWC, PIndex, Value, 0);
    return SUCCESS;
  }
  if (__IsLimitRowKey(Attr))
    return Set(LineP, Index);

  switch (Attr) {
  case kcaCDef:
    if (F != nullptr && strcmp(Value, "DEFAULT") != 0 && strcmp(Value, "[DEFAULT]") != 0) {
      kclass_t *C = nullptr;
      if (KClassAdd(Value, &C) == FAILURE) {
        __Msg(EMsg, "invalid cred value '%s'\n", Token);
        return FAILURE;
      }
      F->CDef = C;
    }
    return SUCCESS;

  case kcaComment:
  case kcaMessages: {
    if (!IsCred)
      return SUCCESS;
    const int RC = Set(nullptr, nullptr);
    // Messages from configuration lines are shown only in verbose listings.
    for (kmb_t *M = *CF.MB; M != nullptr; M = M->Next)
      M->Priority = -1;
    return RC;
  }

  case kcaEMailAddress:
    if (OType == kxoUser)
      KUStrDup(&static_cast<kgcred_t *>(O)->EMailAddress, Value);
    return SUCCESS;

  case kcaFlags:
    if (CF.Flags != nullptr && OType != kxoQOS) {
      bmclear(CF.Flags);
      if (Value[0] != '\0')
        bmfromstring(Value, KCredFlags, CF.Flags, ",[] \t\n");
    }
    return SUCCESS;

  case kcaFSCap:
  case kcaFSTarget: {
    if (F == nullptr)
      return SUCCESS;
    if (KFSTargetFromString(F, Value, Attr == kcaFSTarget) == FAILURE) {
      __Msg(EMsg, "invalid cred value '%s'\n", Token);
      return FAILURE;
    }
    if (Attr == kcaFSTarget) {
      const KPrioSubComponentEnum PS = __CredSubComponent(OType, true);
      if (PS != kpsNONE)
        bmset(&KPar[0].FSC.PSCIsActive, PS);
    }
    return SUCCESS;
  }

  case kcaHold:
    // A line reads the value; only the setter toggles.
    if (CF.DoHold != nullptr)
      *CF.DoHold = (KUBoolFromString(Value, FALSE) == TRUE) ? TRUE : FALSE;
    return SUCCESS;

  case kcaPriority: {
    if (F == nullptr)
      return SUCCESS;
    long P = 0;
    const char *End = nullptr;
    if (__ReadSide(Value, &P, &End) == FAILURE || *End != '\0' ||
        strncasecmp(Value, "unl", 3) == 0) {
      __Msg(EMsg, "invalid cred value '%s'\n", Token);
      return FAILURE;
    }
    F->CredPriority = P;
    const KPrioSubComponentEnum PS = __CredSubComponent(OType, false);
    if (PS != kpsNONE)
      bmset(&KPar[0].FSC.PSCIsActive, PS);
    bmset(&F->Flags, kffIsLocalPriority);
    return SUCCESS;
  }


  case kcaMaxIPE:
  case kcaMaxIWC:
  case kcaMaxIMem: {
    const int K = (Attr == kcaMaxIPE) ? kptMaxPE : (Attr == kcaMaxIWC) ? kptMaxWC : kptMaxMem;
    if (__SetPair(&L->IdlePolicy, false, K, PIndex, Value, -1) == FAILURE) {
      __Msg(EMsg, "invalid cred value '%s'\n", Token);
      return FAILURE;
    }
    return SUCCESS;
  }

  case kcaReqRID:
    if (F != nullptr)
      KUStrDup(&F->ReqRsv, Value);
    return SUCCESS;

  case kcaPDef: {
    if (F == nullptr)
      return SUCCESS;
    std::string Name(Value);
    size_t Cut = Name.find('&');
    if (Cut == std::string::npos)
      Cut = Name.find('^');
    if (Cut != std::string::npos)
      Name.resize(Cut);
    kpar_t *P = nullptr;
    if (KParFind(Name.c_str(), &P) == FAILURE && KParAdd(Name.c_str(), &P) == FAILURE) {
      char Line[KMAX_LINE];
      snprintf(Line, sizeof(Line), "ERROR:    Error adding new partition: %s\n", Name.c_str());
      KLOG(3, fSTRUCT, klALERT, "%s", Line);
      KMBAdd(&KSched.MB, Line, nullptr, kmbtOther, 0, 0, nullptr);
      return SUCCESS;
    }
    F->PDef = P;
    bmset(&F->PAL, P->Index);
    F->PDefSet = true;
    return SUCCESS;
  }

  case kcaPList:
    // Lines add to each other; "&" and "^" choose the list type as anywhere else.
    if (F != nullptr)
      KCredPALFromString(F, OType, Value, kAdd);
    return SUCCESS;

  case kcaQDef:
    if (F != nullptr)
      __SetQDef(F, Value);
    return SUCCESS;

  case kcaQList:
    if (F == nullptr)
      return SUCCESS;
    if (Value[0] == '\0') {
      bmclear(&F->QAL);
      return SUCCESS;
    }
    // Lines read before the first iteration add to each other; a change at run time replaces.
    return __KCredSetQList(F, Value,
                           (Op == kcmpINCR)                    ? kAdd
                           : (Op == kcmpDECR)                  ? kDecr
                           : (KSched.Iteration <= 0)           ? kAdd
                                                               : kSet);

  case kcaRole:
  case kcaDefTPN:
  case kcaDefWCLimit:
  case kcaTrigger:
  case kcaVariables:
    return Set(nullptr, nullptr);

  case kcaAList:
    if (F == nullptr)
      return SUCCESS;
    __KCredSetAList(O, OType, F, Value,
                    (Op == kcmpINCR) ? kAdd : (Op == kcmpDECR) ? kDecr : kSet);
    if (KSched.Iteration > 0 && KCredIsGCred(OType))
      bmset(&static_cast<kgcred_t *>(O)->UserSetAttrs, kcaAList);
    return SUCCESS;

  case kcaADef: {
    if (F == nullptr || strcmp(Value, "DEFAULT") == 0 || strcmp(Value, "[DEFAULT]") == 0)
      return SUCCESS;
    kgcred_t *Acct = nullptr;
    if (KAcctAdd(Value, &Acct) == FAILURE ||
        KULLAdd(&F->AAL, Acct->Name, Acct, nullptr, nullptr) == FAILURE) {
      __Msg(EMsg, "invalid cred value '%s'\n", Value);
      KLOGEVENT(KWM_INVALID_CRED_VALUE, Value);
      return FAILURE;
    }
    F->ADef = Acct;
    return SUCCESS;
  }

  case kcaJobFlags:
    if (F != nullptr)
      KCredJobFlagsFromString(&F->JobFlags, &F->ReqRsv, " \t\n:,|", Value);
    return SUCCESS;

  case kcaMaxJobPerUser:
  case kcaMaxNodePerUser:
  case kcaMaxProcPerUser:
  case kcaMaxJobPerGroup: {
    if (OType != kxoClass && OType != kxoQOS)
      return SUCCESS;
    const bool Group = (Attr == kcaMaxJobPerGroup);
    void *Def = KCredGetDefault(Group ? kxoGroup : kxoUser);
    kpu_t *PU = nullptr;
    const int K = (Attr == kcaMaxNodePerUser) ? kptMaxNode
                  : (Attr == kcaMaxProcPerUser) ? kptMaxProc : kptMaxJob;
    long Soft = -1;
    long Hard = -1;
    if (__KCredParseLimit(Value, &Soft, &Hard) == FAILURE || Def == nullptr ||
        KLimitGetKPU(L, Def, Group ? kxoGroup : kxoUser, klActive, &PU) == FAILURE) {
      __Msg(EMsg, "invalid cred value '%s'\n", Token);
      return FAILURE;
    }
    PU->SLimit[K][PIndex] = Soft;
    PU->HLimit[K][PIndex] = Hard;
    PU->Inherited = FALSE;
    return SUCCESS;
  }

  case kcaOverrun:
    if (F != nullptr)
      F->Overrun = KUTimeFromString(Value);
    return SUCCESS;

  case kcaMinWCLimitPerJob:
  case kcaMaxWCLimitPerJob:
  case kcaMinNodePerJob:
  case kcaMaxNodePerJob:
  case kcaMaxProcPerJob: {
    int RC = Set(LineP, nullptr);
    if (OType != kxoClass || bmisset(&KSched.Flags, kschedfBoundedRMLimits) == FALSE ||
        Attr == kcaMaxProcPerJob)
      return RC;
    kclass_t *C = static_cast<kclass_t *>(O);
    kjob_t *J = __Template((Attr == kcaMinNodePerJob) ? &C->RMLimit.JobMinimums[PIndex]
                                                      : &C->RMLimit.JobMaximums[PIndex]);
    if (J == nullptr)
      return -1; // ends the line
    if (Attr == kcaMaxWCLimitPerJob) {
      J->WCLimit = KUTimeFromString(Value);
      J->SpecWCLimit[0] = J->WCLimit;
    } else if (Attr != kcaMinWCLimitPerJob) {
      J->Request.NC = atoi(Value);
    }
    return RC;
  }

  case kcaMaxProcPerNode: {
    if (OType != kxoClass || Value[0] == '\0')
      return SUCCESS;
    kclass_t *C = static_cast<kclass_t *>(O);
    long N = 0;
    const char *End = nullptr;
    if (__ReadSide(Value, &N, &End) == FAILURE || *End != '\0' || N < INT32_MIN ||
        N > INT32_MAX) {
      __Msg(EMsg, "invalid cred value '%s'\n", Token);
      return FAILURE;
    }
    if (Index == nullptr || Index[0] == '\0') {
      C->MaxProcPerNode = static_cast<int>(N);
      return SUCCESS;
    }
    std::string Copy(Index);
    char *Save = nullptr;
    for (char *Node = strtok_r(Copy.data(), ",", &Save); Node != nullptr;
         Node = strtok_r(nullptr, ",", &Save)) {
      bool Have = false;
      for (const auto &E : C->PerNodeMaxProc)
        Have = Have || E.first == Node;
      if (!Have)
        C->PerNodeMaxProc.emplace_back(Node, static_cast<int>(N));
    }
    return SUCCESS;
  }

  case kcaMemberUList:
    __SetMembers(O, OType, Value, Op);
    return SUCCESS;

  case kcaNoSubmit:
  case kcaManagers:
    if (!IsCred || Value[0] == '\0')
      return SUCCESS;
    return Set(nullptr, nullptr);

  case kcaEnableProfiling: {
    if (!IsCred)
      return SUCCESS;
    const bool On = (KUBoolFromString(Value, FALSE) == TRUE);
    KCredSetSwitch(CF.BProfiling, CF.UProfiling, On);
    if (On) {
      KSched.ProfilingIsEnabled = TRUE;
      if (CF.Stat != nullptr && CF.Stat->IStat == nullptr)
        KStatDirPInitialize(CF.Stat, FALSE, ksoCred);
    }
    return SUCCESS;
  }

  case kcaFSWeight: {
    if (CF.FSCWeight == nullptr)
      return SUCCESS;
    long W = 0;
    const char *End = nullptr;
    if (__ReadSide(Value, &W, &End) == FAILURE || *End != '\0' ||
        strncasecmp(Value, "unl", 3) == 0) {
      __Msg(EMsg, "invalid cred value '%s'\n", Token);
      return FAILURE;
    }
    *CF.FSCWeight = W;
    return SUCCESS;
  }

  case kcaMaxArraySubJobs:
  case kcaMaxSubmitJobs:
    return Set(LineP, nullptr);

  case kcaRsvCreationCost:
    if (OType == kxoAcct) {
      char *End = nullptr;
      const double D = strtod(Value, &End);
      if (End == Value) {
        __Msg(EMsg, "invalid cred value '%s'\n", Token);
        return FAILURE;
      }
      static_cast<kgcred_t *>(O)->RsvCreationCost = D;
    }
    return SUCCESS;

  default:
    // GLOBALFSTARGET, GLOBALFSUSAGE, MAXPROCPERNODEPERQUEUE, ID, INDEX, CSPECIFIC, ISDELETED,
    // MAXGMETRIC: not accepted in a line.
    __Msg(EMsg, "cred attribute '%s' not handled\n", KCredAttr[A]);
    KLOGEVENT(KWM_INVALID_CRED_ATTR, KCredAttr[A]);
    return FAILURE;
  }
}

// Hands a token that is no generic attribute to the type's own parser.
int __ApplySpecific(void *O, KXMLOTypeEnum OType, const char *Token, bool IsPar)
{
  const kbool_t Par = IsPar ? TRUE : FALSE;
  switch (OType) {
  case kxoUser: return KUserProcessConfig(static_cast<kgcred_t *>(O), Token, Par);
  case kxoGroup: return KGroupProcessConfig(static_cast<kgcred_t *>(O), Token, Par);
  case kxoAcct: return KAcctProcessConfig(static_cast<kgcred_t *>(O), Token, Par);
  case kxoQOS: return KQOSProcessConfig(static_cast<kqos_t *>(O), Token, Par);
  case kxoClass: return KClassProcessConfig(static_cast<kclass_t *>(O), Token, Par);
  default:
    return FAILURE;
  }
}

// How a line's generic attribute reaches the settings count (KCredGen.h).
enum class __CountRoad {
  Printed, // writes only what __LineSettings prints: the count moves when the print does
  Setter,  // writes through KCredSetAttr, which moves the count itself when it must
  Always,  // writes something the print does not cover (or elsewhere): the count moves
};

__CountRoad __CountRoadOf(int A)
{
  int Which = 0;
  int Kind = 0;
  if (__OverrideKey(A, &Which, &Kind))
    return __CountRoad::Printed;
  if (__IsLimitRowKey(static_cast<KCredAttrEnum>(A)))
    return __CountRoad::Setter;
  switch (static_cast<KCredAttrEnum>(A)) {
  case kcaCDef: case kcaFlags: case kcaFSCap: case kcaFSTarget: case kcaPriority:
  case kcaMaxIPE: case kcaMaxIWC: case kcaMaxIMem: case kcaReqRID: case kcaPDef:
  case kcaPList: case kcaQDef: case kcaQList: case kcaADef: case kcaJobFlags:
  case kcaMaxJobPerUser: case kcaMaxNodePerUser: case kcaMaxProcPerUser:
  case kcaMaxJobPerGroup: case kcaOverrun: case kcaMaxProcPerNode:
    return __CountRoad::Printed;
  case kcaComment: case kcaMessages:
  case kcaRole: case kcaDefTPN: case kcaDefWCLimit: case kcaTrigger: case kcaVariables:
  case kcaNoSubmit: case kcaManagers: case kcaMaxArraySubJobs: case kcaMaxSubmitJobs:
  case kcaMinWCLimitPerJob: case kcaMaxWCLimitPerJob: case kcaMinNodePerJob:
  case kcaMaxNodePerJob: case kcaMaxProcPerJob:
    // The last five also fill the class's bounded job templates, which are no settings.
    return __CountRoad::Setter;
  default:
    // The account list (its deny marks are not printed), the member list (other records),
    // hold, e-mail, profiling, fairshare weight, reservation cost, refused keys.
    return __CountRoad::Always;
  }
}

// Folds values one by one.
struct __LinePrint {
  unsigned long long H = 0x2545f4914f6cdd1dULL;
  void Add(unsigned long long V)
  {
    const unsigned long long X = (H ^ V) * 0x9fb21c651e98df25ULL;
    H = (X << 31) | (X >> 33);
  }
  // The bits set, whatever the storage size.
  void AddBM(const kbitmap_t *B)
  {
    if (B == nullptr) {
      Add(0xb17);
      return;
    }
    unsigned int Len = (B->BM != nullptr) ? B->Size : 0;
    while (Len > 0 && B->BM[Len - 1] == 0)
      Len--;
    for (unsigned int I = 0; I < Len; I++)
      Add(B->BM[I]);
    Add(Len);
  }
};

// What the Printed attributes of a line can write: the credential's flag record and limit set
// with every limit in it, its own flags, a class's processor caps per node, and the priority
// subcomponents the line makes active.
unsigned long long __LineSettings(void *O, KXMLOTypeEnum OType, const kcredl_t *L,
                                  const kfs_t *F)
{
  __LinePrint P;
  P.Add(KCredSettingsPrint(F, L));
  P.Add(KCredLimitsPrint(L));
  kcredfields_t CF;
  KCredGetFields(O, OType, &CF);
  P.AddBM(CF.Flags);
  if (OType == kxoClass) {
    const kclass_t *C = static_cast<const kclass_t *>(O);
    P.Add(static_cast<unsigned long long>(C->MaxProcPerNode));
    for (const auto &E : C->PerNodeMaxProc) {
      for (char Ch : E.first)
        P.Add(static_cast<unsigned char>(Ch));
      P.Add(E.first.size());
      P.Add(static_cast<unsigned long long>(E.second));
    }
    P.Add(C->PerNodeMaxProc.size());
  }
  P.AddBM(&KPar[0].FSC.PSCIsActive);
  return P.H;
}

} // namespace

const char *KCredCfgParm[kxoLAST + 1];
static __ParmInit __KCredCfgParmInit(KCredCfgParm);

const char *KCredFlags[] = {"[NONE]", "REMOTE", "NOBACKFILL", nullptr};
static_assert(sizeof(KCredFlags) / sizeof(KCredFlags[0]) == kcfLAST + 1);

int __KCredParseLimit(const char *Value, long *Soft, long *Hard)
{
  if (Value == nullptr || Soft == nullptr || Hard == nullptr)
    return FAILURE;
  if (Value[0] == '\0')
    return SUCCESS;
  long S = 0;
  long H = 0;
  if (strchr(Value, ':') != nullptr) {
    // Durations: "[[[DD:]HH:]MM:]SS[,...]".
    const char *Comma = strchr(Value, ',');
    std::string First = (Comma != nullptr) ? std::string(Value, Comma - Value) : Value;
    S = __ReadDurationSide(First.c_str());
    H = (Comma != nullptr) ? __ReadDurationSide(Comma + 1) : S;
  } else {
    const char *End = nullptr;
    if (__ReadSide(Value, &S, &End) == FAILURE)
      return FAILURE;
    if (*End == ',') {
      const char *End2 = nullptr;
      if (__ReadSide(End + 1, &H, &End2) == FAILURE)
        return FAILURE;
    } else {
      H = S;
    }
  }
  // -1 is "unlimited"; a more negative amount means nothing and would slip past every
  // comparison with usage, so it is refused where it is set.
  if (S < -1 || H < -1)
    return FAILURE;
  *Soft = S;
  *Hard = H;
  if (S != H)
    KSched.SoftPolicyActive = TRUE;
  return SUCCESS;
}

static int __KCredProcessConfig(void *O, KXMLOTypeEnum OType, kpar_t *P, const char *Value,
                                kcredl_t *L, kfs_t *F, bool IsPar, char *EMsg, bool *Always);

// Drivers apply their queues' lines again every poll (the native one each queue's line): the
// settings count moves only when a value it covers changed, or when the line holds a key whose
// writes the print does not cover.
int KCredProcessConfig(void *O, KXMLOTypeEnum OType, kpar_t *P, const char *Value,
                       kcredl_t *L, kfs_t *F, bool IsPar, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Value == nullptr || Value[0] == '\0' || L == nullptr || O == nullptr)
    return FAILURE;
  if (IsPar && P == nullptr)
    return FAILURE;
  const unsigned long long Before = __LineSettings(O, OType, L, F);
  bool Always = false;
  const int RC = __KCredProcessConfig(O, OType, P, Value, L, F, IsPar, EMsg, &Always);
  if (Always || __LineSettings(O, OType, L, F) != Before)
    KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  return RC;
}

static int __KCredProcessConfig(void *O, KXMLOTypeEnum OType, kpar_t *P, const char *Value,
                                kcredl_t *L, kfs_t *F, bool IsPar, char *EMsg, bool *Always)
{
  kbitmap_t ParBM;
  if (IsPar)
    KParSetupRestrictedCfgBMs(nullptr, &ParBM, nullptr, nullptr, nullptr, nullptr, nullptr);
  const int PIndex = (IsPar && P->Index > 0 && P->Index < KMAX_PAR) ? P->Index : 0;
  kpar_t *LineP = IsPar ? P : nullptr;

  int RC = SUCCESS;
  std::string Copy(Value);
  std::vector<char> Val(KMAX_CRED_VAL);
  char *Save = nullptr;
  for (char *Tok = KUStrTokE(Copy.data(), " \t\n", &Save); Tok != nullptr;
       Tok = KUStrTokE(nullptr, " \t\n", &Save)) {
    int A = -1;
    int Op = 0;
    std::string Index;
    if (KUGetPair(Tok, KCredAttr, &A, &Index, FALSE, &Op, Val.data(), KMAX_CRED_VAL) ==
            FAILURE ||
        A <= 0) {
      // Not a generic attribute: the type's own parser, when the token has an operator.
      if (strpbrk(Tok, "=<>") == nullptr)
        continue;
      // The class parser moves the count itself when a class setting changed; the other
      // types' parsers write settings this print does not cover.
      if (OType != kxoClass)
        *Always = true;
      if (__ApplySpecific(O, OType, Tok, IsPar) == FAILURE) {
        __Msg(EMsg, "unknown attribute '%s' specified\n", Tok);
        RC = FAILURE;
      }
      continue;
    }
    if (IsPar && bmisset(&ParBM, A) == FALSE) {
      KLOG(7, fSTRUCT, klTRACE1,
           "'%s' not in bitmap of valid cred attributes for cred processing\n", KCredAttr[A]);
      continue;
    }
    if (__CountRoadOf(A) == __CountRoad::Always)
      *Always = true;
    const int ARC = __ApplyGeneric(O, OType, LineP, PIndex, A, Op, Index.c_str(), Val.data(),
                                   Tok, L, F, EMsg);
    if (ARC < 0) {
      *Always = true; // stopped part way
      return FAILURE;
    }
    if (ARC == FAILURE)
      RC = FAILURE;
  }
  return RC;
}

int KCredLoadConfig(KXMLOTypeEnum OType, const char *CName, kpar_t *P, char *Buf, bool IsPar,
                    char *EMsg)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (OType <= kxoNONE || OType >= kxoLAST || KCredCfgParm[OType][0] == '\0')
    return FAILURE;
  const char *Param = KCredCfgParm[OType];
  const char *Text = (Buf != nullptr) ? Buf : KSched.ConfigBuffer;
  if (Text == nullptr || strcasestr(Text, Param) == nullptr)
    return FAILURE;
  std::string Copy(Text);
  std::vector<char> Value(KMAX_CRED_VAL);

  auto Apply = [&](const char *Name, char *LineMsg) {
    void *O = nullptr;
    if (KOGetObject(OType, Name, &O, kAdd) == FAILURE) {
      __Msg(LineMsg, "cannot create %s '%s'\n", KXO[OType], Name);
      KLOG(3, fSTRUCT, klALERT, "cannot create %s '%s'\n", KXO[OType], Name);
      return FAILURE;
    }
    if (OType == kxoClass)
      bmunset(&static_cast<kclass_t *>(O)->Flags, kcfRemote);
    kcredl_t *L = nullptr;
    kfs_t *F = nullptr;
    KOGetComponent(O, OType, reinterpret_cast<void **>(&L), kxoxLimits);
    KOGetComponent(O, OType, reinterpret_cast<void **>(&F), kxoxFS);
    if (L == nullptr)
      return FAILURE;
    return KCredProcessConfig(O, OType, P, Value.data(), L, F, IsPar, LineMsg);
  };

  if (CName != nullptr && CName[0] != '\0') {
    char IName[KMAX_CFG_INAME];
    KUStrCpy(IName, CName, sizeof(IName));
    if (KCfgGetSVal(Copy.data(), nullptr, Param, IName, nullptr, Value.data(), KMAX_CRED_VAL, 0,
                    nullptr) == FAILURE)
      return FAILURE;
    return Apply(CName, EMsg);
  }

  int RC = SUCCESS;
  char *Cur = nullptr;
  for (;;) {
    char IName[KMAX_CFG_INAME] = "";
    if (KCfgGetSVal(Copy.data(), &Cur, Param, IName, nullptr, Value.data(), KMAX_CRED_VAL, 0,
                    nullptr) == FAILURE)
      break;
    char LineMsg[KMAX_CRED_EMSG] = "";
    // One object that cannot be made is reported and skipped; later lines still apply.
    if (Apply(IName, LineMsg) == FAILURE)
      RC = FAILURE;
    if (EMsg != nullptr && LineMsg[0] != '\0') {
      if (EMsg[0] != '\0')
        KUStrCat(EMsg, "\n", KMAX_CRED_EMSG);
      KUStrCat(EMsg, LineMsg, KMAX_CRED_EMSG);
    }
  }
  return RC;
}

int KCredAdjustConfig(KXMLOTypeEnum OType, void *O, kbool_t IsTemplate)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  if (O == nullptr)
    return FAILURE;
  kcredfields_t CF;
  if (!KCredIsCred(OType) || !KCredGetFields(O, OType, &CF))
    return SUCCESS;
  *CF.DoHold = 2;
  void *Def = KCredGetDefault(OType);
  kcredfields_t DF;
  if (Def != nullptr && Def != O && KCredGetFields(Def, OType, &DF) &&
      bmisclear(&DF.F->PAL) == FALSE) {
    bmcopy(&CF.F->PAL, &DF.F->PAL);
    CF.F->PALType = DF.F->PALType;
  }
  if (IsTemplate == TRUE || Def == nullptr || Def == O)
    return SUCCESS;

  if (OType == kxoUser) {
    kgcred_t *DU = KSched.DefaultU;
    if ((CF.F->QDef[0] == nullptr || CF.F->QDef[0] == &KQOS[0]) && DU->F.QDef[0] != nullptr) {
      bmcopy(&CF.F->QAL, &DU->F.QAL);
      bmset(&CF.F->QAL, DU->F.QDef[0]->Index);
    }
  }
  if (KCredGetSwitch(DF.BProfiling, DF.UProfiling) && CF.Stat->IStat == nullptr) {
    KStatDirPInitialize(CF.Stat, FALSE, ksoCred);
    if (CF.L->IdlePolicy == nullptr)
      KPUCreate(&CF.L->IdlePolicy);
  }
  return SUCCESS;
}

int KCredSyncDefaultConfig()
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  static const KXMLOTypeEnum Types[] = {kxoUser, kxoGroup, kxoAcct, kxoQOS, kxoClass};
  for (KXMLOTypeEnum T : Types) {
    kcredfields_t DF;
    if (!KCredGetFields(KCredGetDefault(T), T, &DF) ||
        !KCredGetSwitch(DF.BProfiling, DF.UProfiling))
      continue;
    auto Start = [T](void *O) {
      kcredfields_t CF;
      if (!KCredGetFields(O, T, &CF) || KCredIsSpecialName(CF.Name, true) ||
          strcmp(CF.Name, "[NONE]") == 0 || CF.Stat->IStat != nullptr)
        return;
      KStatDirPInitialize(CF.Stat, FALSE, ksoCred);
      if (CF.L->IdlePolicy == nullptr)
        KPUCreate(&CF.L->IdlePolicy);
    };
    if (KCredIsGCred(T)) {
      khash_t *HT = (T == kxoUser) ? &KUserHT : (T == kxoGroup) ? &KGroupHT : &KAcctHT;
      if (KUHTIsInitialized(HT) == FALSE)
        continue;
      khashiter_t It;
      KUHTIterInit(&It);
      void *O = nullptr;
      while (KUHTIterate(HT, nullptr, &O, nullptr, &It) == SUCCESS)
        Start(O);
    } else if (T == kxoQOS) {
      for (int I = 1; I < KMAX_QOS && KQOS[I].Name[0] != '\0'; I++)
        if (KQOS[I].Name[0] != '\1')
          Start(&KQOS[I]);
    } else {
      for (int I = 1; I < KMAX_CLASS && KClass[I].Name[0] != '\0'; I++)
        if (KClass[I].Name[0] != '\1')
          Start(&KClass[I]);
    }
  }
  return SUCCESS;
}

int KCredConfigAShow(void *O, KXMLOTypeEnum OType, const KCredAttrEnum *AList,
                     std::string *String)
{
  static const KCredAttrEnum DefList[] = {kcaDefTPN,           kcaDefWCLimit,      kcaMaxNodePerJob,
                                          kcaMaxProcPerJob,    kcaMaxProcPerUser,  kcaMinWCLimitPerJob,
                                          kcaMaxWCLimitPerJob, kcaNONE};
  if (O == nullptr || String == nullptr)
    return FAILURE;
  if (AList == nullptr)
    AList = DefList;
  std::string Text;
  for (int I = 0; AList[I] != kcaNONE; I++) {
    if (KCredAToString(O, OType, AList[I], &Text, kfmNONE, nullptr, nullptr) == FAILURE ||
        Text.empty())
      continue;
    *String += " ";
    *String += KCredAttr[AList[I]];
    *String += "=";
    *String += Text;
  }
  return SUCCESS;
}

int KCredConfigShow(void *O, KXMLOTypeEnum OType, const KCredAttrEnum *AList,
                    std::string *String)
{
  if (String != nullptr)
    String->clear();
  kcredfields_t CF;
  if (O == nullptr || String == nullptr || OType <= kxoNONE || OType >= kxoLAST ||
      KCredCfgParm[OType][0] == '\0' || !KCredGetFields(O, OType, &CF))
    return FAILURE;
  std::string Pairs;
  KCredConfigAShow(O, OType, AList, &Pairs);
  // Class and QoS keys of their own join the line once their displays exist.
  if (Pairs.empty())
    return SUCCESS;
  *String = std::string(KCredCfgParm[OType]) + "[" + CF.Name + "] " + Pairs;
  return SUCCESS;
}
