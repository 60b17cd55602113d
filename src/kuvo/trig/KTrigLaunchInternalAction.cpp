// Internal trigger actions: a trigger acting on scheduler objects itself, without a child
// process. The action text is "type:id:action[:argument]"; jobs, job groups, reservations,
// resource managers, the scheduler and other triggers are handled here, nodes in
// KTrigNodeAction.cpp.
//
// A user-supplied trigger (and its follow-up action) reaches only its user's objects: the
// owner "-" and the user's own jobs and job groups for cancel, signal, requeue and the
// modification of a variable or a hold, and the owner's own reservation for destroy.
// Everything else is refused with "action not allowed for user trigger".
#include "KTrig.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KJobArray.h"
#include "KJobCancel.h"
#include "KJobFind.h"
#include "KJobGRes.h"
#include "KJobProlog.h"
#include "KJobRequeue.h"
#include "KJobSetAttr.h"
#include "KJobSpool.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KRM.h"
#include "KRMAttr.h"
#include "KRMJob.h"
#include "KReqAttr.h"
#include "KRsvAttr.h"
#include "KRsvJob.h"
#include "KRsvStatus.h"
#include "KRsvTable.h"
#include "KTrigInternal.h"
#include "KVMDir.h"
#include "KUBitmap.h"
#include "KUIAccept.h"
#include "KUIRsvCtl.h"
#include "KUISched.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Longest object id, action word and argument text an action keeps.
static constexpr size_t __KMaxOID = 65535;
static constexpr size_t __KMaxActionText = 10239;

// The resource-manager control words, in the order of the resource-manager command table.
static const char *const __KRMCtlWords[] = {
  "[NONE]", "clear", "create", "destroy", "failure", "init", "kill", "list", "modify", "ping",
  "query", "reconfig", "resume", "stop", "start", "reduce", nullptr};
enum { __krmcDestroy = 3, __krmcModify = 8 };

static const char *__KNotForUser = "action not allowed for user trigger";

int __KTrigActFail(char *Msg, const char *Text)
{
  if (Msg != nullptr)
    snprintf(Msg, 1024, "%s", Text);
  return FAILURE;
}

int __KTrigCutAction(const char *Text, ktrigintact_t &P, char *Msg, bool Launcher)
{
  P = ktrigintact_t{};
  if (Text == nullptr)
    return __KTrigActFail(Msg, "internal error");
  // Colons delimit like a tokenizer that skips empty fields: leading colons and runs of colons
  // count as one. The argument is everything after the colon that ends the action.
  const char *C = Text;
  auto Next = [&C](std::string &Out, size_t Max) {
    while (*C == ':')
      C++;
    const char *S = C;
    while (*C != '\0' && *C != ':')
      C++;
    Out.assign(S, std::min((size_t)(C - S), Max));
  };
  Next(P.TypeWord, 1023);
  Next(P.OID, __KMaxOID);
  Next(P.Action, __KMaxActionText);
  if (*C == ':') {
    C++;
    P.Arg.assign(C, std::min(strlen(C), __KMaxActionText));
  }
  if (P.TypeWord.empty()) {
    if (Launcher)
      KLOGEVENT(KWM_INVALID_ACTION_STRING, Text);
    return __KTrigActFail(Msg, "invalid action");
  }
  const int OT = KUGetIndexCI(P.TypeWord.c_str(), KXO, FALSE, 0);
  if (OT <= 0) {
    if (Launcher)
      KLOGEVENT(KWM_INVALID_OBJECT_TYPE, P.TypeWord.c_str());
    else
      KLOGEVENT(KWM_OBJECT_TYPE_INVALID, P.TypeWord.c_str());
    return __KTrigActFail(Msg, "invalid object type");
  }
  P.OType = (KXMLOTypeEnum)OT;
  if (P.OID.empty()) {
    if (Launcher)
      KLOGEVENT(KWM_INVALID_ACTION_STRING, Text);
    else
      KLOGEVENT(KWM_MISSING_OBJECT_ID);
    return __KTrigActFail(Msg, "invalid object id");
  }
  if (P.Action.empty()) {
    if (Launcher)
      KLOGEVENT(KWM_INVALID_ACTION_STRING, Text);
    else
      KLOGEVENT(KWM_MISSING_ACTION);
    return __KTrigActFail(Msg, "cannot locate action");
  }
  return SUCCESS;
}

// The user whose objects a user-supplied trigger may reach: the owning job's or reservation's.
// Read from the owner record, never from the trigger's text.
static const kgcred_t *__KTrigUser(const ktrig_t *T)
{
  if (T->O == nullptr)
    return nullptr;
  if (T->OType == kxoJob)
    return static_cast<const kjob_t *>(T->O)->Credential.U;
  if (T->OType == kxoRsv)
    return static_cast<const krsv_t *>(T->O)->U;
  return nullptr;
}

static bool __IsUserTrig(const ktrig_t *T) { return T->Origin == ktoUser; }

// TRUE when a user-supplied trigger may act on J (its owner or a job of the same user).
static bool __UserMayJob(const ktrig_t *T, const kjob_t *J)
{
  if (!__IsUserTrig(T))
    return true;
  if (T->OType == kxoJob && T->O == J)
    return true;
  const kgcred_t *U = __KTrigUser(T);
  return U != nullptr && J->Credential.U == U;
}

// "CCODE=<n>" in the upper-cased argument text: TRUE with the number when present and
// followed by a character.
static bool __CCode(const std::string &Arg, int *Code, char *First = nullptr)
{
  std::string Up = Arg.substr(0, 1023);
  for (char &Ch : Up)
    Ch = (char)toupper((unsigned char)Ch);
  const size_t At = Up.find("CCODE=");
  if (At == std::string::npos || At + 6 >= Up.size())
    return false;
  if (First != nullptr)
    *First = Up[At + 6];
  const long V = strtol(Up.c_str() + At + 6, nullptr, 10);
  *Code = (int)std::clamp(V, (long)INT32_MIN, (long)INT32_MAX);
  return true;
}

// A job or job-group "modify" argument: attribute, "=" / "+=" / "-=", value, ":" extra.
struct __kjobmod_t {
  std::string Attr, Value, Extra;
  KObjectSetModeEnum Mode = kSet;
};

static __kjobmod_t __ParseJobMod(const std::string &Arg)
{
  __kjobmod_t M;
  M.Mode = (Arg.find("+=") != std::string::npos)   ? kAdd
           : (Arg.find("-=") != std::string::npos) ? kDecr
                                                   : kSet;
  const size_t AEnd = Arg.find_first_of("+-=");
  M.Attr = Arg.substr(0, AEnd);
  if (AEnd == std::string::npos)
    return M;
  size_t C = AEnd + 1;
  auto Token = [&Arg, &C](const char *Delims, std::string &Out) {
    while (C < Arg.size() && strchr(Delims, Arg[C]) != nullptr)
      C++;
    const size_t S = C;
    while (C < Arg.size() && strchr(Delims, Arg[C]) == nullptr)
      C++;
    Out = Arg.substr(S, C - S);
    if (C < Arg.size())
      C++;
  };
  Token("=: \t\n", M.Value);
  Token(":\t\n", M.Extra);
  return M;
}

// Sets a job's hold from a modify argument; the extra token becomes a hold message.
static int __HoldJob(kjob_t *J, const __kjobmod_t &M, const ktrig_t *T)
{
  const char *HT = M.Value.empty() ? "batch" : M.Value.c_str();
  if (KJobSetAttr(J, kjaHold, (void **)HT, kdfString, kSet) == FAILURE)
    return FAILURE;
  if (!M.Extra.empty())
    KMBAdd(&J->MessageBuffer, M.Extra.c_str(), (T->TName != nullptr) ? T->TName : nullptr,
           kmbtHold, 0, 0, nullptr);
  return SUCCESS;
}

// One job modification; FAILURE logged with its event.
static int __ModifyJob(const ktrig_t *T, kjob_t *J, const char *ID, const __kjobmod_t &M,
                       char *Msg)
{
  const int AIndex = KUGetIndexCI(M.Attr.c_str(), KJobAttr, FALSE, 0);
  if (__IsUserTrig(T) && AIndex != kjaVariables && AIndex != kjaHold)
    return __KTrigActFail(Msg, __KNotForUser);
  std::string Pair = M.Value;
  if (!M.Extra.empty())
    Pair += "=" + M.Extra;
  if (AIndex == kjaReqAttrs) {
    if (J->Req[0] == nullptr ||
        KReqSetAttr(J, J->Req[0], krqaReqAttr, (void **)Pair.c_str(), kdfString,
                    (M.Mode == kDecr) ? kUnset : M.Mode) == FAILURE) {
      KLOGEVENT(KWM_CANNOT_SET_REQATTR, ID);
      return FAILURE;
    }
    return SUCCESS;
  }
  if (AIndex == kjaVariables) {
    if (M.Value.empty() ||
        KJobSetAttr(J, kjaVariables, (void **)Pair.c_str(), kdfString, M.Mode) == FAILURE) {
      KLOGEVENT(KWM_CANNOT_SET_TRIGVAR, ID);
      return FAILURE;
    }
    return SUCCESS;
  }
  if (AIndex == kjaHold) {
    if (__HoldJob(J, M, T) == FAILURE) {
      KLOGEVENT(KWM_JOB_CANNOT_BE_HELD, ID);
      return FAILURE;
    }
    if (J->State == kjsStarting || J->State == kjsRunning) {
      KJobToIdle(J, FALSE, FALSE, FALSE);
      J->SubState = kjsstNONE;
    }
    KJobWriteCPToFile(J);
    return SUCCESS;
  }
  if (strcasecmp(M.Attr.c_str(), "gres") == 0) {
    int RC = FAILURE;
    if (M.Mode == kAdd)
      RC = KJobAddRequiredGRes(J, M.Value.c_str(), 1, kxaGRes, FALSE, FALSE, nullptr);
    else if (M.Mode == kDecr && !M.Value.empty())
      RC = KJobRemoveGRes(J, M.Value.c_str(), FALSE);
    if (RC == FAILURE)
      KLOGEVENT(KWM_CANNOT_ADJUST_GRES, ID);
    return RC;
  }
  KLOGEVENT(KWM_CANNOT_MODIFY_ATTRIBUTE, M.Attr.c_str(), ID);
  return FAILURE;
}

// Splits Text at Sep into its non-empty parts.
static std::vector<std::string> __Split(const std::string &Text, char Sep)
{
  std::vector<std::string> Out;
  size_t S = 0;
  while (S <= Text.size()) {
    size_t E = Text.find(Sep, S);
    if (E == std::string::npos)
      E = Text.size();
    if (E > S)
      Out.push_back(Text.substr(S, E - S));
    S = E + 1;
  }
  return Out;
}

static int __JobAction(ktrig_t *T, const ktrigintact_t &P, char *Msg)
{
  const int Cmd = KUGetIndexCI(P.Action.c_str(), KJobCtlCmds, FALSE, 0);
  if (Cmd <= 0) {
    KLOGEVENT(KWM_INVALID_ACTION_STRING, P.Action.c_str());
    return FAILURE;
  }
  if (Cmd != kjcmCancel && Cmd != kjcmComplete && Cmd != kjcmModify && Cmd != kjcmRequeue &&
      Cmd != kjcmSignal && Cmd != kjcmStart) {
    KLOGEVENT(KWM_UNHANDLED_ACTION, P.Action.c_str());
    return FAILURE;
  }
  if (__IsUserTrig(T) && (Cmd == kjcmComplete || Cmd == kjcmStart))
    return __KTrigActFail(Msg, __KNotForUser);
  const __kjobmod_t Mod = __ParseJobMod(P.Arg);
  bool Failed = false;
  for (const std::string &ID : __Split(P.OID, '+')) {
    kjob_t *J = nullptr;
    if (ID == "-") {
      // Only a job owner stands for "-" here.
      if (T->OType != kxoJob || T->O == nullptr) {
        __KTrigActFail(Msg, "trigger owner is not a job");
        Failed = true;
        continue;
      }
      J = static_cast<kjob_t *>(T->O);
    } else if (KJobFind(ID.c_str(), &J, kjsmExtended) == FAILURE || J == nullptr) {
      KLOGEVENT(KWM_JOB_NOT_FOUND, ID.c_str());
      Failed = true;
      continue;
    }
    if (!__UserMayJob(T, J)) {
      __KTrigActFail(Msg, __KNotForUser);
      Failed = true;
      continue;
    }
    char EMsg[KMAX_LINE] = "";
    int SC = 0;
    switch (Cmd) {
    case kjcmCancel: {
      KLOG(7, fSTRUCT, klTRACE3, "  INFO:  Job flaged for cancel by trigger action. '%s' in %s\n",
           ID.c_str(), "KTrigLaunchInternalAction");
      bmset(&J->IFlags, kjifCancel);
      int Code = 0;
      J->CompletionCode = __CCode(P.Arg, &Code) ? Code : 273;
      break;
    }
    case kjcmComplete: {
      if (!bmisset(&J->Flags, kjfSystemJob) && !bmisset(&J->Flags, kjfNoRMStart)) {
        KLOGEVENT(KWM_JOB_IN_BAD_STATE_FOR_COMPLETE, ID.c_str());
        Failed = true;
        break;
      }
      const long Run = std::max(0L, KSched.Time - (long)J->StartTime);
      J->WCLimit = Run;
      J->SpecWCLimit[0] = Run;
      J->SpecWCLimit[1] = Run;
      if (J->State == kjsStarting || J->State == kjsRunning) {
        // One list per requirement, ended by an empty one.
        std::vector<knl_t> Lists(KMAX_NL_PER_JOB);
        Lists[0] = J->NodeList;
        KRsvJCreate(J, Lists.data(), (long)J->StartTime, kjrActiveJob, nullptr, FALSE);
      }
      // "CCODE=0" leaves the code as it is.
      int Code = 0;
      char First = '\0';
      if (__CCode(P.Arg, &Code, &First) && First != '0')
        J->CompletionCode = Code;
      break;
    }
    case kjcmModify:
      if (__ModifyJob(T, J, ID.c_str(), Mod, Msg) == FAILURE)
        Failed = true;
      break;
    case kjcmRequeue:
      J->SubState = kjsstNONE;
      if (KJobRequeue(J, nullptr, "workflow failure", EMsg, &SC) == FAILURE) {
        KLOGEVENT(KWM_UNABLE_TO_REQUEUE_JOB, ID.c_str());
        Failed = true;
      } else {
        KJobSetState(J, kjsIdle);
      }
      break;
    case kjcmSignal:
      if (KRMJobSignal(J, -1, P.Arg.c_str(), EMsg, &SC) == FAILURE) {
        KLOGEVENT(KWM_COULD_NOT_SEND_SIGNAL, P.Arg.c_str(), ID.c_str());
        Failed = true;
      }
      break;
    case kjcmStart:
      J->SubState = kjsstNONE;
      bmset(&J->IFlags, kjifCopyTaskList);
      if (KRMJobStart(J, EMsg, &SC) == FAILURE) {
        KLOGEVENT(KWM_COULD_NOT_START_JOB, ID.c_str(), "KTrigLaunchInternalAction");
        Failed = true;
      } else {
        KJobSetState(J, kjsRunning);
      }
      break;
    default:
      break;
    }
  }
  return Failed ? FAILURE : SUCCESS;
}

static int __JGroupAction(ktrig_t *T, const ktrigintact_t &P, char *Msg)
{
  const int Cmd = KUGetIndexCI(P.Action.c_str(), KJobCtlCmds, FALSE, 0);
  if (Cmd <= 0) {
    KLOGEVENT(KWM_UNRECOGNIZED_JOB_ACTION, P.Action.c_str());
    return FAILURE;
  }
  const __kjobmod_t Mod = __ParseJobMod(P.Arg);
  if (__IsUserTrig(T) && Cmd == kjcmModify && KUGetIndexCI(Mod.Attr.c_str(), KJobAttr, FALSE, 0) != kjaHold)
    return __KTrigActFail(Msg, __KNotForUser);
  bool Failed = false;
  for (const std::string &GName : __Split(P.OID, '+')) {
    const std::string Group = (GName == "-") ? ((T->OID != nullptr) ? T->OID : "") : GName;
    // Names first: a cancellation may take jobs out of the table.
    std::vector<std::string> Names;
    job_iter It;
    KJobIterInit(&It);
    kjob_t *J = nullptr;
    while (KJobTableIterate(&It, &J) == SUCCESS) {
      if (J != nullptr && J->JGroup != nullptr && !Group.empty() && Group == J->JGroup->Name)
        Names.emplace_back(J->Name);
    }
    if (Names.empty()) {
      KLOGEVENT(KWM_JOB_NOT_FOUND, Group.c_str());
      Failed = true;
      continue;
    }
    for (const std::string &Name : Names) {
      if (KJobFind(Name.c_str(), &J, kjsmBasic) == FAILURE || J == nullptr)
        continue;
      if (Cmd != kjcmCancel && Cmd != kjcmModify) {
        KLOGEVENT(KWM_UNRECOGNIZED_JOB_ACTION, P.Action.c_str());
        return FAILURE;
      }
      if (!__UserMayJob(T, J)) {
        __KTrigActFail(Msg, __KNotForUser);
        Failed = true;
        continue;
      }
      if (Cmd == kjcmCancel) {
        char EMsg[KMAX_LINE] = "";
        if (KJobCancel(J, nullptr, FALSE, EMsg, nullptr) == FAILURE) {
          KLOGEVENT(KWM_UNABLE_TO_CANCEL_JOB, Name.c_str());
          Failed = true;
          continue;
        }
        // The cancel may have released the record.
        if (KJobFind(Name.c_str(), &J, kjsmBasic) == SUCCESS && J != nullptr) {
          int Code = 0;
          J->CompletionCode = __CCode(P.Arg, &Code) ? Code : 273;
        }
        continue;
      }
      if (KUGetIndexCI(Mod.Attr.c_str(), KJobAttr, FALSE, 0) != kjaHold) {
        KLOGEVENT(KWM_CANNOT_MODIFY_ATTRIBUTE, Mod.Attr.c_str(), Name.c_str());
        Failed = true;
        continue;
      }
      if (__HoldJob(J, Mod, T) == FAILURE) {
        KLOGEVENT(KWM_UNABLE_TO_HOLD_JOB, Name.c_str());
        Failed = true;
        continue;
      }
      if (J->SubState == kjsstProlog)
        J->SubState = kjsstNONE;
      KJobWriteCPToFile(J);
    }
  }
  return Failed ? FAILURE : SUCCESS;
}

static int __RsvAction(ktrig_t *T, const ktrigintact_t &P, char *Msg)
{
  const int Cmd = KUGetIndexCI(P.Action.c_str(), KRsvCtlCmds, FALSE, 0);
  if (__IsUserTrig(T) && Cmd != krcmDestroy)
    return __KTrigActFail(Msg, __KNotForUser);
  krsv_t *R = nullptr;
  if (P.OID == "-") {
    if (T->OType != kxoRsv || T->O == nullptr)
      return __KTrigActFail(Msg, "trigger owner is not a reservation");
    R = static_cast<krsv_t *>(T->O);
  } else if (KRsvFind(P.OID.c_str(), &R) == FAILURE || R == nullptr) {
    return FAILURE;
  }
  if (__IsUserTrig(T)) {
    const kgcred_t *U = __KTrigUser(T);
    if (R != T->O && (U == nullptr || R->U != U))
      return __KTrigActFail(Msg, __KNotForUser);
  }
  switch (Cmd) {
  case krcmDestroy: {
    const long Start = (long)R->StartTime;
    R->CancelIsPending = TRUE;
    R->EndTime = (unsigned long)(KSched.Time - 1);
    R->ExpireTime = 0;
    KRsvCheckStatus(nullptr); // ends it; R may be gone now
    if (Start <= KUIDeadLine && KSched.AdminEventAggregationTime >= 0)
      KUIDeadLine = std::min(KUIDeadLine, KSched.Time + KSched.AdminEventAggregationTime);
    return SUCCESS;
  }
  case krcmModify: {
    const size_t Colon = P.Arg.find(':');
    const std::string Attr = P.Arg.substr(0, Colon);
    const std::string Val = (Colon == std::string::npos) ? "" : P.Arg.substr(Colon + 1);
    if (KUGetIndexCI(Attr.c_str(), KRsvAttr, FALSE, 0) != kraACL)
      return FAILURE;
    const KObjectSetModeEnum Mode = (Val.find("-=") != std::string::npos)   ? kDecr
                                    : (Val.find("+=") != std::string::npos) ? kAdd
                                                                            : kSet;
    return KRsvSetAttr(R, kraACL, (void **)Val.c_str(), kdfString, Mode);
  }
  case krcmOther:
    if (P.Arg.find("submit") != std::string::npos)
      return KJobSubmitFromJSpec(R->SpecJ, nullptr, Msg);
    return SUCCESS;
  default:
    return FAILURE;
  }
}

static int __RMAction(ktrig_t *T, const ktrigintact_t &P, char *Msg)
{
  if (__IsUserTrig(T))
    return __KTrigActFail(Msg, __KNotForUser);
  krm_t *R = nullptr;
  for (const std::string &ID : __Split(P.OID, '+')) {
    if (ID == "-") {
      if (T->OType == kxoRM && T->O != nullptr) {
        R = static_cast<krm_t *>(T->O);
        break;
      }
      __KTrigActFail(Msg, "trigger owner is not a resource manager");
      continue;
    }
    if (KRMFind(ID.c_str(), &R) == SUCCESS && R != nullptr)
      break;
    R = nullptr;
    __KTrigActFail(Msg, "cannot locate specified RM");
  }
  if (R == nullptr)
    return FAILURE;
  const int Cmd = KUGetIndexCI(P.Action.c_str(), __KRMCtlWords, FALSE, 0);
  if (Cmd <= 0) {
    KLOGEVENT(KWM_UNRECOGNIZED_JOB_ACTION, P.Action.c_str());
    return FAILURE;
  }
  if (Cmd == __krmcDestroy) {
    KLOGEVENT(KWM_CANNOT_DESTROY_STATIC_RM);
    return __KTrigActFail(Msg, "WARNING:  cannot destroy static RM\n");
  }
  if (Cmd != __krmcModify)
    return __KTrigActFail(Msg, "action not supported for RM object");
  const size_t Eq = P.Arg.find('=');
  const std::string Attr = P.Arg.substr(0, Eq);
  if (Eq == std::string::npos || KUGetIndexCI(Attr.c_str(), KRMAttr, FALSE, 0) != krmaState)
    return __KTrigActFail(Msg, "cannot modify specified attribute");
  std::string Val = P.Arg.substr(Eq + 1);
  Val = Val.substr(0, Val.find('"'));
  return KRMSetAttr(R, krmaState, (void **)Val.c_str(), kdfString, kSet);
}

static int __SchedAction(ktrig_t *T, const ktrigintact_t &P, char *Msg)
{
  if (__IsUserTrig(T))
    return __KTrigActFail(Msg, __KNotForUser);
  if (KUGetIndexCI(P.Action.c_str(), KSchedCtlCmds, FALSE, 0) != ksctlVMMigrate)
    return FAILURE;
  const int Policy = KUGetIndexCI(P.Arg.c_str(), KVMMigrationPolicy, FALSE, 0);
  return KVMDirCtlPlanMigrations((KVMMigrationPolicyEnum)std::max(Policy, 0), FALSE, FALSE,
                                 nullptr);
}

static int __TrigAction(ktrig_t *T, const ktrigintact_t &P, char *Msg)
{
  if (__IsUserTrig(T))
    return __KTrigActFail(Msg, __KNotForUser);
  if (KUGetIndexCI(P.Action.c_str(), KSchedCtlCmds, FALSE, 0) != ksctlModify)
    return FAILURE;
  const size_t Eq = P.Arg.find('=');
  if (Eq == std::string::npos ||
      KUGetIndexCI(P.Arg.substr(0, Eq).c_str(), KTrigAttr, FALSE, 0) != ktaActionData)
    return FAILURE;
  std::string Val = P.Arg.substr(Eq + 1);
  Val = Val.substr(0, Val.find('"'));
  ktrig_t *Target = nullptr;
  if (KTrigFind(P.OID.c_str(), &Target) == FAILURE || Target == nullptr)
    return FAILURE;
  return KTrigSetAttr(Target, ktaActionData, Val.c_str(), kdfString, kSet);
}

int KTrigLaunchInternalAction(ktrig_t *T, const char *Action, kbool_t *IsComplete, char *Msg)
{
  if (IsComplete != nullptr)
    *IsComplete = TRUE;
  if (Msg != nullptr)
    *Msg = '\0';
  if (T == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  KLOG(7, fSTRUCT, klTRACE1, "%s(%s,%s,IsComplete,Msg)\n", "KTrigLaunchInternalAction",
       (T->TName != nullptr) ? T->TName : "NULL", (Action != nullptr) ? Action : "NULL");
  ktrigintact_t P;
  if (__KTrigCutAction(Action, P, Msg, true) == FAILURE)
    return FAILURE;
  switch (P.OType) {
  case kxoJob:
    return __JobAction(T, P, Msg);
  case kxoxJobGroup:
    return __JGroupAction(T, P, Msg);
  case kxoNode:
    if (__IsUserTrig(T))
      return __KTrigActFail(Msg, __KNotForUser);
    return __KTrigNodeAction(T, Action, P, IsComplete, Msg);
  case kxoRsv:
    return __RsvAction(T, P, Msg);
  case kxoRM:
    return __RMAction(T, P, Msg);
  case kxoSched:
    return __SchedAction(T, P, Msg);
  case kxoTrig:
    return __TrigAction(T, P, Msg);
  default:
    return __KTrigActFail(Msg, "unsupported trigger object type");
  }
}

int KTrigParseInternalAction(const char *Action, KXMLOTypeEnum *OType, char *OID,
                             char *ActionName, char *ArgLine, char *Msg)
{
  if (Msg != nullptr)
    *Msg = '\0';
  if (Action == nullptr || OType == nullptr || OID == nullptr || ActionName == nullptr ||
      ArgLine == nullptr)
    return __KTrigActFail(Msg, "internal error");
  *OType = kxoNONE;
  *OID = *ActionName = *ArgLine = '\0';
  ktrigintact_t P;
  if (__KTrigCutAction(Action, P, Msg, false) == FAILURE)
    return FAILURE;
  *OType = P.OType;
  KUStrCpy(OID, P.OID.c_str(), KTRIG_MAX_OID + 1);
  KUStrCpy(ActionName, P.Action.c_str(), KTRIG_MAX_ACTFIELD + 1);
  KUStrCpy(ArgLine, P.Arg.c_str(), KTRIG_MAX_ACTFIELD + 1);
  return SUCCESS;
}
