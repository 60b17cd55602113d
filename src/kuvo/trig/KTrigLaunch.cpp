// Launching a due trigger's action: the variable list, the launch state, one launcher per
// action type (exec, mail, submit, reserve, jobpreempt, changeparam; internal, modify and
// query through the scheduler-object actions), the first state check, counting and the start
// event.
//
// Programs run through KUSpawnChild with an argument vector, never a shell: the action is
// split into words first and each word gets its own substitution, so a value never becomes
// shell text nor adds an argument. The child of a user-supplied trigger runs as the owning
// user (looked up, never created; never root); the server's identity never changes.
#include "KTrig.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <string>
#include <vector>

#include "KBusDir.h"
#include "KCred.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNLAction.h"
#include "KObjectEvent.h"
#include "KRsv.h"
#include "KRsvAttr.h"
#include "KRsvGroup.h"
#include "KRsvTrans.h"
#include "KSysAction.h"
#include "KSysAuth.h"
#include "KSysReconfig.h"
#include "KTrigInternal.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUSpawn.h"
#include "KUTime.h"
#include "KUser.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KTRIG_ACTION_BUF 131072 // bytes of one substituted action text or word

static const char *__LID(const ktrig_t *T)
{
  return (T->TName != nullptr) ? T->TName : "";
}

// Records a launch failure: trace line, failure flag and state, the text among the messages.
static void __LaunchFailed(ktrig_t *T, const char *Msg)
{
  KLOG(7, fSTRUCT, klTRACE1, "%s\n", Msg);
  bmset(&T->InternalFlags, ktifFailureDetected);
  KTrigSetState(T, ktsFailure);
  KTrigSetAttr(T, ktaMessage, Msg, kdfString, kAdd);
}

static void __TrigStart(ktrig_t *T)
{
  KOWriteEvent(T, kxoTrig, krelTrigStart, nullptr, nullptr, nullptr);
}

// The user that owns a user-supplied trigger's owner: a job's user, a reservation's owning
// user (else its accountable user). Null when there is none.
static const char *__OwnerUser(const ktrig_t *T)
{
  if (T->O == nullptr)
    return nullptr;
  if (T->OType == kxoJob) {
    const kgcred_t *U = static_cast<const kjob_t *>(T->O)->Credential.U;
    return (U != nullptr && U->Name[0] != '\0') ? U->Name : nullptr;
  }
  if (T->OType == kxoRsv) {
    const krsv_t *R = static_cast<const krsv_t *>(T->O);
    if (R->OType == kxoUser && R->Owner != nullptr)
      return static_cast<const kgcred_t *>(R->Owner)->Name;
    return (R->U != nullptr && R->U->Name[0] != '\0') ? R->U->Name : nullptr;
  }
  return nullptr;
}

// The identity the child of an exec or submit action takes (-1: the server's). FAILURE with
// the launch message in Msg (1024 bytes).
static int __Identity(ktrig_t *T, const char *Kind, int *UID, int *GID, char *Msg)
{
  *UID = *GID = -1;
  if (T->Origin == ktoUser) {
    // A user's trigger runs as that user, whatever its text names; "user+NAME" may name only
    // the owner. The account is looked up, never made; root never.
    const char *Owner = __OwnerUser(T);
    const bool Named = T->UserName != nullptr && *T->UserName != '\0';
    struct passwd PW, *R = nullptr;
    char B[4096];
    if (Owner == nullptr || (Named && strcmp(T->UserName, Owner) != 0) ||
        getpwnam_r(Owner, &PW, B, sizeof(B), &R) != 0 || R == nullptr || R->pw_uid == 0) {
      snprintf(Msg, 1024, "%s trigger %s failed, could not get user info", Kind, __LID(T));
      return FAILURE;
    }
    if (!Named)
      KUStrDup(&T->UserName, Owner); // its output files are owned by that user
    *UID = (int)R->pw_uid;
    *GID = (int)R->pw_gid;
    return SUCCESS;
  }
  if (!bmisset(&T->SFlags, ktfUser))
    return SUCCESS;
  kgcred_t *U = nullptr;
  if (T->UserName == nullptr || KUserAdd(T->UserName, &U) == FAILURE || U == nullptr) {
    snprintf(Msg, 1024, "%s trigger %s failed, could not get info for user '%s'", Kind,
             __LID(T), (T->UserName != nullptr) ? T->UserName : "");
    return FAILURE;
  }
  if (KUserGetUID(U, UID, GID) == FAILURE) {
    *UID = *GID = -1;
    snprintf(Msg, 1024, "%s trigger %s failed, could not get user info", Kind, __LID(T));
    return FAILURE;
  }
  return SUCCESS;
}

// Runs Words (program first) as a child of T; FAILURE with the spawner's text in EMsg.
static int __Spawn(ktrig_t *T, const std::vector<std::string> &Words, int UID, int GID,
                   const char *StdIn, bool KeepFiles, char *EMsg)
{
  std::vector<const char *> Argv;
  for (size_t I = 1; I < Words.size(); I++)
    Argv.push_back(Words[I].c_str());
  Argv.push_back(nullptr);
  kspawnopt_t Opt;
  Opt.ArgV = Argv.data();
  // Only an administrator's environment may carry loader settings into a server-identity child.
  Opt.EnvIsTrusted = (T->Origin == ktoUser) ? FALSE : TRUE;
  const long Block = (T->BlockTime > 0 && T->BlockTime < LONG_MAX / 1000) ? T->BlockTime * 1000 : 0;
  if (KeepFiles) {
    KUFree(&T->IBuf);
    KUFree(&T->OBuf);
    KUFree(&T->EBuf);
  }
  // A re-fired trigger starts afresh: the last child's reaped mark must not end this one.
  bmunset(&T->InternalFlags, ktifIsHarvested);
  T->StatLoc = 0;
  int PID = 0;
  const int RC = KUSpawnChild(Words[0].c_str(), Words[0].c_str(), nullptr, nullptr, UID, GID,
                              nullptr, T->Env, nullptr, nullptr, StdIn,
                              KeepFiles ? &T->IBuf : nullptr, KeepFiles ? &T->OBuf : nullptr,
                              KeepFiles ? &T->EBuf : nullptr, &PID, nullptr, 0, Block, T,
                              kxoTrig, FALSE, FALSE, EMsg, &Opt);
  if (RC == SUCCESS)
    T->PID = PID;
  return RC;
}

static int __InitiateExec(ktrig_t *T, const char *, char *)
{
  char Msg[1024] = "";
  std::vector<std::string> Words;
  if (KTrigSubstituteWords(T, KTrigSplitWords(T->Action), "UNDEFINED", KTRIG_ACTION_BUF,
                           Words) == FAILURE ||
      Words.empty()) {
    snprintf(Msg, sizeof(Msg), "exec trigger %s failed, '%s'\n", __LID(T),
             Words.empty() ? "no program" : "action text does not fit");
    __LaunchFailed(T, Msg);
    return SUCCESS;
  }
  if (KSched.DisableTriggers == TRUE) {
    KLOGEVENT(KWM_TRIGGERS_DISABLED, "");
    return SUCCESS;
  }
  int UID = -1, GID = -1;
  if (__Identity(T, "exec", &UID, &GID, Msg) == FAILURE) {
    __LaunchFailed(T, Msg);
    return SUCCESS;
  }
  __TrigStart(T);
  char EMsg[KMAX_LINE] = "";
  if (__Spawn(T, Words, UID, GID, T->StdIn, true, EMsg) == FAILURE) {
    snprintf(Msg, sizeof(Msg), "exec trigger %s failed, '%s'\n", __LID(T), EMsg);
    KLOG(7, fSTRUCT, klTRACE1, "%s", Msg);
    bmset(&T->InternalFlags, ktifFailureDetected);
    KTrigSetState(T, ktsFailure);
    KTrigSetAttr(T, ktaMessage, EMsg, kdfString, kAdd);
    return SUCCESS;
  }
  if (bmisset(&T->SFlags, ktfAsynchronous)) {
    T->PID = 0; // not followed
    return SUCCESS;
  }
  // A child that ended within the block time was waited for by the spawner: nothing to reap.
  if (T->PID > 1 && T->State != ktsSuccessful && T->State != ktsFailure) {
    KLOG(7, fSTRUCT, klTRACE3, "trigger %s launched child with PID %d\n",
         (T->Name != nullptr) ? T->Name : __LID(T), T->PID);
    // Released with KUFree, as every remover of the table does.
    kpid_t *P = static_cast<kpid_t *>(KUMalloc((int)sizeof(kpid_t)));
    if (P != nullptr) {
      P->PID = T->PID;
      P->StatLoc = 0;
      P->Object = T;
      if (KUHTAddInt(&TrigPIDs, T->PID, P, nullptr, nullptr) == FAILURE)
        KUFree(reinterpret_cast<void **>(&P));
    }
    KLOG(7, fSTRUCT, klTRACE3, "added trigger '%s' with PID '%d' to hashtable\n", __LID(T),
         T->PID);
  }
  return SUCCESS;
}

// The primary administrator's mail address, else the name itself.
static std::string __AdminMail()
{
  const char *A = KSched.Admin[1].UName[0];
  if (A[0] == '\0')
    return "";
  kgcred_t *U = nullptr;
  if (KUserFind(A, &U) == SUCCESS && U != nullptr && U->EMailAddress != nullptr &&
      *U->EMailAddress != '\0')
    return U->EMailAddress;
  return A;
}

static int __InitiateMail(ktrig_t *T, const char *Text, char *Msg)
{
  *Msg = '\0';
  if (KSched.Action[kactMail][0] == '\0') {
    // Nothing was sent: a failure, not the success the first state check would make of a
    // trigger without a child.
    char M[1024];
    snprintf(M, sizeof(M), "mail trigger %s failed, no mail program", __LID(T));
    __LaunchFailed(T, M);
    return FAILURE;
  }
  std::string To;
  switch (T->OType) {
  case kxoJob: {
    const kgcred_t *U = (T->O != nullptr) ? static_cast<const kjob_t *>(T->O)->Credential.U
                                          : nullptr;
    if (U != nullptr)
      To = (U->EMailAddress != nullptr && *U->EMailAddress != '\0') ? U->EMailAddress : U->Name;
    break;
  }
  case kxoNode: case kxoRM: case kxoSched: To = __AdminMail(); break;
  case kxoRsv: {
    const krsv_t *R = static_cast<const krsv_t *>(T->O);
    const kgcred_t *U = (R != nullptr && R->OType == kxoUser)
                            ? static_cast<const kgcred_t *>(R->Owner)
                            : nullptr;
    To = (U != nullptr && U->EMailAddress != nullptr && *U->EMailAddress != '\0')
             ? U->EMailAddress
             : __AdminMail();
    break;
  }
  default: break;
  }
  if (To.size() > 1023)
    To.clear();
  if (To.empty()) {
    KTrigSetState(T, ktsFailure);
    return FAILURE;
  }
  if (KSched.DisableTriggers == TRUE) {
    KLOGEVENT(KWM_TRIGGERS_DISABLED, "");
    KTrigSetState(T, ktsSuccessful);
    return SUCCESS;
  }
  __TrigStart(T);
  const int RC = KSysSendMail(To.c_str(), nullptr, "kuvo update", KSched.Action[kactMail], Text);
  snprintf(Msg, 1024, "trigger %s completed on %s %s\n\n%s", __LID(T), KXO[T->OType],
           (T->OID != nullptr) ? T->OID : "", (T->Action != nullptr) ? T->Action : "");
  // The state follows the send: a mail that could not be handed over is a failure.
  KTrigSetState(T, (RC == SUCCESS) ? ktsSuccessful : ktsFailure);
  return SUCCESS;
}

static int __InitiateSubmit(ktrig_t *T, const char *, char *)
{
  KTrigSetState(T, ktsActive);
  if (KSched.DisableTriggers == TRUE) {
    KLOGEVENT(KWM_TRIGGERS_DISABLED, "");
    return SUCCESS;
  }
  char Msg[1024] = "";
  char EMsg[KMAX_LINE] = "";
  int UID = -1, GID = -1;
  std::vector<std::string> Words = KTrigSplitWords(T->Action);
  const char *Exe = (KRM[0].SubmitCmd != nullptr) ? KRM[0].SubmitCmd : "";
  Words.insert(Words.begin(), Exe);
  int RC = __Identity(T, "submit", &UID, &GID, Msg);
  if (RC == SUCCESS) {
    if (*Exe == '\0') {
      snprintf(EMsg, sizeof(EMsg), "no submit command");
      RC = FAILURE;
    } else {
      const int Keep = T->PID;
      RC = __Spawn(T, Words, UID, GID, nullptr, false, EMsg);
      T->PID = Keep; // the submission is not followed
    }
    if (RC == FAILURE)
      snprintf(Msg, sizeof(Msg), "submit trigger %s failed, '%s'\n", __LID(T), EMsg);
  }
  if (RC == FAILURE) {
    KLOG(7, fSTRUCT, klTRACE1, "%s", Msg);
    bmset(&T->InternalFlags, ktifFailureDetected);
    KTrigSetState(T, ktsFailure);
    KUStrDup(&T->Msg, Msg);
  }
  return SUCCESS;
}

static int __InitiateReserve(ktrig_t *T, const char *, char *)
{
  KTrigSetState(T, ktsActive);
  std::string A(T->Action, strnlen(T->Action, 1023));
  std::vector<std::string> Opts;
  long Duration = 3600;
  size_t Bar = A.find('|');
  std::string First = A.substr(0, Bar);
  std::string Rest = (Bar == std::string::npos) ? "" : A.substr(Bar + 1);
  if (!A.empty() && isdigit((unsigned char)A[0])) {
    Duration = KUTimeFromString(First.c_str());
    size_t B2 = Rest.find('|');
    First = Rest.substr(0, B2);
  }
  size_t P = 0;
  while (P <= First.size() && !First.empty()) {
    size_t S = First.find(';', P);
    Opts.push_back(First.substr(P, (S == std::string::npos) ? std::string::npos : S - P));
    if (S == std::string::npos)
      break;
    P = S + 1;
  }
  if (T->OType != kxoJob || T->O == nullptr)
    return SUCCESS;
  kjob_t *J = static_cast<kjob_t *>(T->O);
  char Name[KMAX_NAME];
  snprintf(Name, sizeof(Name), "trig.%.40s.%d", J->Name, KRsvCounterIncrement());
  kbitmap_t Flags;
  krsv_t *R = nullptr;
  if (KRsvCreate(krtUser, nullptr, nullptr, nullptr, nullptr, TRUE, &Flags, &J->NodeList,
                 KSched.Time, KSched.Time + Duration, 1, -1, Name, &R, nullptr, nullptr, nullptr,
                 TRUE) == FAILURE ||
      R == nullptr) {
    KLOGEVENT(KWM_TRIGGER_RSV_CREATE);
    return FAILURE;
  }
  for (const std::string &O : Opts) {
    if (strncasecmp(O.c_str(), "subtype=", 8) == 0) {
      void *V = const_cast<char *>(O.c_str() + 8);
      KRsvSetAttr(R, kraSubType, &V, kdfString, kSet);
    }
  }
  KTrigSetState(T, ktsSuccessful);
  return SUCCESS;
}

static int __InitiateJobPreempt(ktrig_t *T, const char *, char *)
{
  KTrigSetState(T, ktsActive);
  __TrigStart(T);
  if (T->OType != kxoRsv || T->O == nullptr)
    return SUCCESS;
  if (!bmisset(&T->InternalFlags, ktifMultiFire)) {
    T->EndTime = KSched.Time;
    bmset(&T->InternalFlags, ktifIsComplete);
  }
  const int Pol = KUGetIndexCI(T->Action, KPreemptPolicy, FALSE, 0);
  const int RC = KNLPreemptJobs(&static_cast<krsv_t *>(T->O)->NL, "trigger fired",
                                (KPreemptPolicyEnum)Pol, TRUE);
  KTrigSetState(T, (RC == SUCCESS) ? ktsSuccessful : ktsFailure);
  return SUCCESS;
}

int KTrigLaunchChangeParam(char *Line, char *Msg, const char *Owner)
{
  kreconf_caller_t C{krsTrigger, Owner};
  return KSysReconfigure(Line, FALSE, FALSE, TRUE, 0, Msg, &C);
}

static int __InitiateChangeParam(ktrig_t *T, const char *Text, char *Msg)
{
  KTrigSetState(T, ktsActive);
  __TrigStart(T);
  std::string Line(Text);
  kgcred_t *U = nullptr;
  KTrigGetOwner(T, &U);
  const char *Owner = (U != nullptr) ? U->Name : nullptr;
  char EMsg[KMAX_LINE] = "";
  const int RC = KTrigLaunchChangeParam(Line.data(), EMsg, Owner);
  snprintf(Msg, 1024, "%s", EMsg);
  KTrigSetState(T, (RC == SUCCESS) ? ktsSuccessful : ktsFailure);
  return SUCCESS;
}

static int __InitiateInternal(ktrig_t *T, const char *Text, char *Msg)
{
  KTrigSetState(T, ktsActive);
  __TrigStart(T);
  kbool_t Done = TRUE;
  if (KTrigLaunchInternalAction(T, Text, &Done, Msg) == FAILURE)
    KTrigSetState(T, ktsFailure);
  else if (Done == TRUE)
    KTrigSetState(T, ktsSuccessful);
  return SUCCESS;
}

static int __InitiateModify(ktrig_t *T, const char *Text, char *)
{
  KTrigSetState(T, ktsActive);
  __TrigStart(T);
  std::string Work(Text);
  char EMsg[1024] = "";
  KTrigSetState(T, (KTrigDoModifyAction(T, Work.data(), EMsg) == SUCCESS) ? ktsSuccessful
                                                                           : ktsFailure);
  return SUCCESS;
}

static int __InitiateQuery(ktrig_t *T, const char *, char *)
{
  __TrigStart(T);
  KTrigSetState(T, (KTrigQuery(T, T->Action) == SUCCESS) ? ktsSuccessful : ktsFailure);
  return SUCCESS;
}

int KTrigUserMayAct(const ktrig_t *T, char *EMsg)
{
  if (T == nullptr || T->Origin != ktoUser)
    return SUCCESS;
  auto Refuse = [&](const char *Why) {
    if (EMsg != nullptr)
      snprintf(EMsg, 1024, "trigger action type %s not allowed%s%s", KTrigActionType[T->AType],
               (Why[0] != '\0') ? ": " : "", Why);
    return FAILURE;
  };
  switch (T->AType) {
  case ktatChangeParam: case ktatModify: case ktatJobPreempt:
    // These act on the whole server.
    return Refuse("");
  case ktatReserve: {
    // The reservation takes the owner's nodes for as long as the text says: only a user who
    // may create any reservation by command may have one made.
    const char *Owner = __OwnerUser(T);
    kbitmap_t Auth;
    if (Owner == nullptr || KSysGetAuth(Owner, kcsKRsvCtl, &Auth) == FAILURE ||
        bmisset(&Auth, kcalGranted) == FALSE)
      return Refuse("its user may not create reservations");
    return SUCCESS;
  }
  case ktatInternal: {
    if (T->Action == nullptr)
      return SUCCESS;
    KXMLOTypeEnum OType = kxoNONE;
    std::vector<char> OID(KTRIG_MAX_OID + 1), Action(KTRIG_MAX_ACTFIELD + 1),
        Arg(KTRIG_MAX_ACTFIELD + 1);
    // A text that does not parse fails when it fires, as any trigger's.
    if (KTrigParseInternalAction(T->Action, &OType, OID.data(), Action.data(), Arg.data(),
                                 nullptr) == FAILURE)
      return SUCCESS;
    if (OType == kxoNode || OType == kxoRM || OType == kxoSched || OType == kxoTrig)
      return Refuse("a user's trigger acts on jobs and reservations of its user only");
    return SUCCESS;
  }
  default:
    return SUCCESS;
  }
}

int KTrigInitiateAction(ktrig_t *T)
{
  if (T == nullptr || T->Action == nullptr)
    return FAILURE;
  char Msg[1024] = "";
  if (T->EType == ktetThreshold) {
    if (bmisset(&KSched.RecordEventList, krelTrigThreshold)) {
      const bool GM = T->ThresholdType == ktttGMetric;
      snprintf(Msg, sizeof(Msg), "%s threshold trigger %s, %s threshold%s%s is %f",
               (KSched.DisableThresholdTrigs == TRUE) ? "Intended: fire" : "firing",
               (T->Name != nullptr) ? T->Name : __LID(T), KTrigThresholdType[T->ThresholdType],
               GM ? " for gmetric " : "",
               (GM && T->ThresholdGMetricType != nullptr) ? T->ThresholdGMetricType : "",
               T->Threshold);
      KOWriteEvent(T, kxoTrig, krelTrigThreshold, Msg, nullptr, nullptr);
    }
    if (KSched.DisableThresholdTrigs == TRUE)
      return FAILURE;
    // Reported under the owner's own type, so that its own threshold triggers are re-timed.
    KOReportEvent(T->O, nullptr, T->OType, ktetThreshold, (unsigned long)KSched.Time, FALSE);
  }
  if (T->OType == kxoRsv && T->O != nullptr) {
    krsv_t *R = static_cast<krsv_t *>(T->O);
    bmset(&R->Flags, krfTrigHasFired);
    if (T->EType == ktetEnd && !bmisset(&T->InternalFlags, ktifMultiFire) &&
        !bmisset(&T->SFlags, ktfResetOnModify))
      bmset(&R->Flags, krfEndTrigHasFired);
  }
  std::string Text;
  if (T->AType != ktatReserve && T->AType != ktatJobPreempt && T->AType != ktatExec &&
      T->AType != ktatSubmit) {
    std::vector<char> B(KTRIG_ACTION_BUF);
    if (SetupTrigVarList(T, B.data(), (int)B.size()) == FAILURE)
      return FAILURE;
    Text = B.data();
  } else if (T->AType == ktatExec) {
    // Substituted word by word by the launcher; only checked here, so that a list that cannot
    // be built leaves the trigger untouched.
    std::vector<std::string> W;
    if (KTrigSubstituteWords(T, {}, nullptr, KTRIG_ACTION_BUF, W) == FAILURE)
      return FAILURE;
    Text = T->Action;
  }
  KLOG(7, fSTRUCT, klTRACE2, "taking action %s:%s for %s %s trigger %s\n",
       KTrigActionType[T->AType], Text.c_str(), KXO[T->OType], KTrigEventType[T->EType],
       (T->Name != nullptr) ? T->Name : "NULL");
  T->LaunchTime = KSched.Time;
  KTrigSetState(T, ktsLaunched);

  if (KTrigUserMayAct(T, Msg) == FAILURE) {
    // Refused when loaded; a record from elsewhere (or an owner whose rights changed since)
    // still does nothing.
    __LaunchFailed(T, Msg);
  } else {
    switch (T->AType) {
    case ktatExec: __InitiateExec(T, Text.c_str(), Msg); break;
    case ktatMail: __InitiateMail(T, Text.c_str(), Msg); break;
    case ktatSubmit: __InitiateSubmit(T, Text.c_str(), Msg); break;
    case ktatReserve: __InitiateReserve(T, Text.c_str(), Msg); break;
    case ktatJobPreempt: __InitiateJobPreempt(T, Text.c_str(), Msg); break;
    case ktatChangeParam: __InitiateChangeParam(T, Text.c_str(), Msg); break;
    case ktatInternal: __InitiateInternal(T, Text.c_str(), Msg); break;
    case ktatModify: __InitiateModify(T, Text.c_str(), Msg); break;
    case ktatQuery: __InitiateQuery(T, Text.c_str(), Msg); break;
    default: return FAILURE;
    }
  }
  KTrigCheckState(T);
  KSched.TrigStats.NumTrigStartsThisIteration++;
  if (T->OType == kxoJob && T->O != nullptr)
    bmunset(&static_cast<kjob_t *>(T->O)->IFlags, kjifWaitForTrigLaunch);
  KLOG(7, fSTRUCT, klTRACE3, "trigger %s launched %s %s %s\n", __LID(T), KXO[T->OType],
       (T->OID != nullptr) ? T->OID : "", (T->Action != nullptr) ? T->Action : "");
  __KTrigBusEvent(KWM_TRIG_START, T, nullptr);
  KLOGEVENT(KWM_TRIG_START, (T->Name != nullptr) ? T->Name : __LID(T));
  return SUCCESS;
}

void __KTrigBusEvent(KMessageEnum Tag, const ktrig_t *T, const char *Text)
{
  if (T == nullptr)
    return;
  const char *Name = (T->Name != nullptr) ? T->Name : "";
  const char *Topic = KLogGetMessageTopic(Tag);
  const uint32_t Code = KLogGetMessageCode(Tag);
  const char *Format = KLogGetMessageFormat(Tag);
  auto Send = [&](const LogArg &Owner) {
    if (Text == nullptr)
      KBusDirSendEvent(Topic, Code, Format, __FILE_NAME__, __func__, __LINE__, Name, T, Owner);
    else
      KBusDirSendEvent(Topic, Code, Format, __FILE_NAME__, __func__, __LINE__, Name, Text, T,
                       Owner);
  };
  const char *TypeName = (T->OType > kxoNONE && T->OType < kxoLAST) ? KXO[T->OType] : "";
  if (T->O == nullptr) {
    Send(LogArg(TypeName));
    return;
  }
  switch (T->OType) {
  case kxoJob: Send(LogArg(static_cast<const kjob_t *>(T->O))); break;
  case kxoNode: Send(LogArg(static_cast<const knode_t *>(T->O))); break;
  case kxoRsv: Send(LogArg(static_cast<const krsv_t *>(T->O))); break;
  case kxoRM: Send(LogArg(static_cast<const krm_t *>(T->O))); break;
  case kxoAcct: case kxoGroup: case kxoUser: case kxoClass: case kxoQOS:
    Send(LogArg(static_cast<const void *>(T->O)));
    break;
  default: Send(LogArg(TypeName)); break;
  }
}
