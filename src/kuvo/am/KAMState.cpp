// The accounting manager in service (see include/KAMState.h).
#include "KAMState.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "KAMConfig.h"
#include "KAMGold.h"
#include "KAMInvoke.h"
#include "KAMPool.h"
#include "KAMRequest.h"
#include "KAMResponse.h"
#include "KCred.h"
#include "KJobAMRegister.h"
#include "KJobCancel.h"
#include "KJobFB.h"
#include "KJobState.h"
#include "KJobUsage.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KPSI.h"
#include "KQOS.h"
#include "KRsvCharge.h"
#include "KSysClock.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVCDir.h"

#define KAM_AUTH_HINT "cannot authenticate request - check authentication key in kuvo-private.cfg"
// Upper bound for a period that recurs. Above it KAMServerUpdate works out no refresh boundary and
// does no flushing, although a refresh still runs once while LastRefresh is 0.
#define KAM_PERIOD_MAX 2139999999L

// KAM.P, made and filled when missing.
static kpsi_t *__AMSPeer()
{
  // A peer that exists but has no S is initialized in place, not allocated again, so KAM.P keeps
  // its address.
  if (KAM.P == nullptr) {
    KAM.P = new kpsi_t{};
    KAMPInitialize(KAM.P);
  } else if (KAM.P->S == nullptr) {
    KAMPInitialize(KAM.P);
  }
  return KAM.P;
}

// Adds a transport failure text to KAM.MB (a refused stamp as the key hint).
static void __AMSNote(const char *Msg)
{
  if (Msg == nullptr || Msg[0] == '\0')
    return;
  // Any text containing "timestamp", in any letter case, is replaced by the key hint, so the
  // original wording is not kept in KAM.MB. KAMPing relies on this by passing the bare word.
  const bool Stamp = (strcasecmp(Msg, "timestamp") == 0 || strcasestr(Msg, "timestamp") != nullptr);
  KMBAdd(&KAM.MB, Stamp ? KAM_AUTH_HINT : Msg, nullptr, kmbtNONE, 0, 0, nullptr);
}

// Asks the accounting server for its version and treats a readable answer as proof that it is up.
// SC is set to kscNoError at the start and not touched again, so the return value alone tells
// success from failure.
int KAMPing(KStatusCodeEnum *SC)
{
  if (SC != nullptr)
    *SC = kscNoError;
  KAMRequest Req("Query", "System");
  Req.addSelection("Version");
  kxml_t *E = Req.toMXML();
  if (E == nullptr)
    return FAILURE;
  std::string Data;
  KS3CodeDecadeEnum S3C = ks3cSuccess;
  char EMsg[KMAX_LINE] = "";
  const int RC = KAMGoldExchange(__AMSPeer(), E, Data, &S3C, EMsg,
                                 bmisset(&KAM.Flags, kamfAccountFailAsFunds));
  // The integer division picks out codes 40 to 49 (43 / 10 is 4), and these count as a key problem
  // only if the text also mentions a timestamp. Otherwise the server's own text is noted, or a
  // fixed sentence when it sent none.
  if (RC == FAILURE) {
    // A refused stamp or signature on either side means the keys differ.
    __AMSNote((S3C == ks3cAuthentication || (S3C / 10 == 4 && strcasestr(EMsg, "timestamp")))
                  ? "timestamp"
              : (EMsg[0] != '\0') ? EMsg
                                  : "accounting server did not answer");
    return FAILURE;
  }
  kxml_t *D = nullptr;
  kxml_t *Sys = nullptr;
  kxml_t *V = nullptr;
  // Each step needs the element found by the one before, so the chain stops at the first miss. Sys
  // and V are looked up within D's tree, which is why D is destroyed only after the result is
  // known. A reply without System/Version counts as down but adds no note to KAM.MB.
  const bool Up = (!Data.empty() && KXMLFromString(&D, Data.c_str()) == SUCCESS &&
                   KXMLGetChild(D, "System", nullptr, &Sys) == SUCCESS &&
                   KXMLGetChild(Sys, "Version", nullptr, &V) == SUCCESS);
  KXMLDestroyE(&D);
  return Up ? SUCCESS : FAILURE;
}

// Sets the starting state of the manager. The result is SUCCESS even when the server does not
// answer; callers must look at KAM.State to learn that.
int KAMInitialize()
{
  KLOG(3, fAM, klTRACE1, "%s()\n", __func__);
  if (!KAM.isDefined() || KSched.Mode != ksmNormal)
    return SUCCESS;
  // An earlier state is dropped to down first, so a type that neither branch below handles ends up
  // down instead of keeping a stale active state.
  if (KAM.State != krmsNONE)
    KAMStateSet(krmsDown);
  if (KAM.Type == kamtNative) {
    // KAM.Timeout is in microseconds; the display functions divide it by 1000000 to show seconds.
    // The native type goes active without any exchange.
    __AMSPeer()->TimeoutInUSec = static_cast<unsigned long>(KAM.Timeout);
    KAMStateSet(krmsActive);
  } else if (KAM.Type == kamtKAM) {
    // Initializes the peer even if it already existed, which __AMSPeer by itself would skip, and
    // does so before the ping that uses it.
    KAMPInitialize(__AMSPeer());
    KAMStateSet((KAMPing(nullptr) == SUCCESS) ? krmsActive : krmsDown);
  }
  if (KAM.CSKey[0] == '\0' && KAM.Type == kamtKAM)
    KLOG(1, fAM, klALERT, "no security authentication key specified for accounting manager %s\n",
         KAM.Name);
  return SUCCESS;
}

// Makes sure the configured fallback account and QOS exist as credentials. It stops at the first
// failure, so an account that was already added stays when the QOS cannot be added.
int KAMActivate()
{
  KLOG(3, fAM, klTRACE1, "%s()\n", __func__);
  if (!KAM.isDefined() || KSched.Mode != ksmNormal ||
      (KAM.Type != kamtNative && KAM.Type != kamtKAM))
    return SUCCESS;
  if (KAM.FallbackAccount[0] != '\0') {
    kgcred_t *A = nullptr;
    if (KAcctAdd(KAM.FallbackAccount, &A) == FAILURE) {
      KLOG(1, fAM, klALERT, "cannot add fallback account '%s'\n", KAM.FallbackAccount);
      return FAILURE;
    }
  }
  if (KAM.FallbackQOS[0] != '\0') {
    kqos_t *Q = nullptr;
    if (KQOSAdd(KAM.FallbackQOS, &Q) == FAILURE) {
      KLOG(1, fAM, klALERT, "cannot add fallback qos '%s'\n", KAM.FallbackQOS);
      return FAILURE;
    }
  }
  return SUCCESS;
}

// Records one failure in the counters and in the peer's ring of recent failures, which
// __AMSFailures prints. Action is stored as given, and a null Msg is stored as an empty text.
int KAMSetFailure(int Action, KStatusCodeEnum Status, const char *Msg)
{
  // A bad parameter is not counted as a failure of the manager, yet it still gets an entry in the
  // ring below.
  if (Status != kscBadParam)
    KAM.FailCount++;
  // A remote failure raises FailCount but leaves FailIteration alone; only the remaining error
  // statuses mark the current iteration.
  if (Status != kscNoError && Status != kscBadParam && Status != kscRemoteFailure)
    KAM.FailIteration = KSched.Iteration;
  kpsi_t *P = KAM.P;
  if (P == nullptr) {
    KAM.P = P = new kpsi_t{};
    KAMPInitialize(P);
  }
  // The double modulo brings even a negative FailIndex into range: in a ring of 16 slots, -1 % 16
  // is -1, plus 16 is 15, and 15 % 16 stays 15.
  const int I = ((P->FailIndex % KMAX_PSIFAIL) + KMAX_PSIFAIL) % KMAX_PSIFAIL;
  P->FailTime[I] = KSched.Time;
  P->FailType[I] = Action;
  P->FailMsg[I] = (Msg != nullptr) ? Msg : "";
  // Action is used as an array index here, so a value outside 0 to krmLAST - 1 goes into the ring
  // but not into the per-action count.
  if (Action >= 0 && Action < krmLAST)
    P->RespFailCount[Action]++;
  // FailIndex names the next slot to write. Once the ring is full that is also the oldest entry,
  // which is where the display starts reading.
  P->FailIndex = (I + 1) % KMAX_PSIFAIL;
  return SUCCESS;
}

// Cancels J after a refused creation: workflow containers holding it go (with their other
// objects), it leaves every other container, and it is cancelled with Msg.
static void __AMSCancel(kjob_t *J, const char *Msg)
{
  // The names are copied before anything is removed, because the next step changes the very list
  // being walked and removing a container may invalidate its pointer.
  std::vector<std::string> Workflows;
  for (kln_t *L = J->ParentVCs; L != nullptr; L = L->Next) {
    const kvc_t *VC = static_cast<const kvc_t *>(L->Ptr);
    if (L->Name != nullptr && VC != nullptr && bmisset(&VC->Flags, kvcfWorkflow))
      Workflows.emplace_back(VC->Name);
  }
  // Detaches the job from every parent container before the workflows are removed, so that
  // removing them works on containers that no longer hold J.
  KVCDirRemoveObjectParentVCs(J, kxoJob);
  for (const std::string &Name : Workflows) {
    kvc_t *VC = nullptr;
    // Each workflow is looked up again by name, so one that has already disappeared is simply
    // skipped.
    if (KVCDirFind(Name.c_str(), &VC) == SUCCESS && VC != nullptr)
      KVCDirRemove(&VC, TRUE, FALSE, nullptr);
  }
  KJobCancel(J, Msg, FALSE, nullptr, nullptr);
}

// Tries to register the creation of J and applies the configured consequence if that is refused.
// FAILURE is returned only for a null job or when J was cancelled; a job put on hold or deferred
// still yields SUCCESS. EMsg may be null, otherwise it must have room for KMAX_LINE characters.
int KAMJobValidateCreate(kjob_t *J, const std::map<std::string, std::string> *Overrides,
                         char *EMsg)
{
  if (J == nullptr) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "Invalid input parameters (job pointer cannot be NULL)", KMAX_LINE);
    return FAILURE;
  }
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (!KAM.isDefined()) {
    KLOG(5, fAM, klTRACE2, "Job create validation skipped -- Accounting Manager not enabled\n");
    return SUCCESS;
  }
  // A configured fallback is reason enough to register, even with validation off, because lack of
  // funds only shows up in the answer to the registration.
  const bool Fallback = (KAM.FallbackAccount[0] != '\0' || KAM.FallbackQOS[0] != '\0');
  if (KAM.ValidateJobSubmission != TRUE && !Fallback)
    return SUCCESS;

  KAMJFActionEnum FA = kamjfaNONE;
  char Msg[KMAX_LINE] = "";
  KS3CodeDecadeEnum Decade = ks3cSuccess;
  // On failure this call supplies what the rest of the method works with: the action to take in
  // FA, the text in Msg and the kind of failure in Decade.
  if (KAMRegisterAction(J, kxoJob, kamactCreate, false, Overrides, nullptr, &FA, Msg, &Decade) ==
      SUCCESS)
    return SUCCESS;

  // The code indexes a name table that can have gaps, so both the range 1 to 99 and the entry
  // itself are checked. A code of 0, for example, reads "Unknown Failure".
  const int D = static_cast<int>(Decade);
  const char *Reason = (D >= 1 && D <= 99 && KS3CodeDecade[D] != nullptr) ? KS3CodeDecade[D]
                                                                          : "Unknown Failure";
  char Hold[KMAX_LINE];
  // The separator appears only when there is a message: job 12 with reason R and message T ends in
  // "job '12', reason: R -- T", and without T it ends in "reason: R".
  snprintf(Hold, sizeof(Hold),
           "Unable to register job creation with accounting manager for job '%s', reason: %s%s%s",
           J->Name, Reason, (Msg[0] != '\0') ? " -- " : "", Msg);
  KLOGEVENT(KWM_AM_REGISTER_JOB, J->Name, Msg);

  unsigned char Applied = FALSE;
  // The fallback is tried for lack of funds only; an unreachable server or any other refusal goes
  // straight to the failure action. Applied reports whether the job really received the fallback
  // credentials.
  if (Decade == ks3cNoFunds && Fallback) {
    KLOGEVENT(KWM_AM_INSUFFICIENT_BALANCE,
              (J->Credential.A != nullptr) ? J->Credential.A->Name : "NULL", J->Name);
    char FMsg[KMAX_LINE] = "";
    KJobApplyFallback(J, FMsg, &Applied);
  }
  // A job that took the fallback is spared the failure action. With validation off, the failure
  // has been logged and the job goes on unchanged.
  if (KAM.ValidateJobSubmission == TRUE && Applied != TRUE) {
    KLOGEVENT(KWM_AM_JOB_SUBMIT_VALIDATION, J->Name, KAMJFActionType[FA]);
    // Jobs flagged to run now or always are let through here, after the events have been logged
    // but before any hold or cancellation.
    if (bmisset(&J->IFlags, kjifRunAlways) || bmisset(&J->IFlags, kjifRunNow))
      return SUCCESS;
    KLOG(3, fAM, klINFO, "Applying AM failure action: %s\n", KAMJFActionType[FA]);
    // Defer holds the job for KSched.DeferTime, while hold passes a time of 0. Actions without a
    // case, such as ignore, leave the job as it is.
    switch (FA) {
    case kamjfaDefer: KJobSetHold(J, khDefer, KSched.DeferTime, khrAMFailure, Hold); break;
    case kamjfaHold: KJobSetHold(J, khSystem, 0, khrAMFailure, Hold); break;
    // The only action that refuses the submission. Hold was formatted before the cancellation, so
    // the message can be copied to EMsg without reading J again.
    case kamjfaCancel:
      __AMSCancel(J, Hold);
      if (EMsg != nullptr)
        KUStrCpy(EMsg, Hold, KMAX_LINE);
      return FAILURE;
    default: break;
    }
  }
  return SUCCESS;
}

// -- display

// "  %-36s  %s\n" for one setting.
static void __AMSLine(std::string &Out, const char *Label, const std::string &Value)
{
  char Line[KMAX_LINE * 2];
  // The label is padded to 36 columns: "Port:" is followed by 31 spaces, then the two fixed ones,
  // so that values line up.
  snprintf(Line, sizeof(Line), "  %-36s  %s\n", Label, Value.c_str());
  Out += Line;
}

static std::string __AMSDuration(long D)
{
  // S is allocated by the conversion, so its text is copied into Out before it is freed. A failed
  // conversion gives an empty string.
  char *S = nullptr;
  std::string Out;
  if (KULToVTString(D, &S) == SUCCESS && S != nullptr)
    Out = S;
  KUFree(&S);
  return Out;
}

static std::string __AMSDate(long T)
{
  char Buf[KMAX_LINE] = "";
  // The formatted time can end in a newline or spaces. They are stripped because __AMSLine and the
  // XML attributes supply their own endings.
  KUSNCTime(&T, Buf);
  std::string S = Buf;
  while (!S.empty() && (S.back() == '\n' || S.back() == ' '))
    S.pop_back();
  return S;
}

// Builds the list general, funds, connection, whose meaning depends on position. Trailing ignore
// entries are dropped, but an ignored funds action must stay when a connection action follows:
// hold, ignore, defer gives three entries, while hold, ignore, ignore gives just one.
static std::string __AMSFailureActions(const AMAction &A)
{
  const KAMJFActionEnum G = A.getGeneralFailureAction(), F = A.getFundsFailureAction(),
                        C = A.getConnectionFailureAction();
  std::string S = KAMJFActionType[G];
  if (F != kamjfaIgnore || C != kamjfaIgnore)
    S += std::string(",") + KAMJFActionType[F];
  if (C != kamjfaIgnore)
    S += std::string(",") + KAMJFActionType[C];
  return S;
}

// Lets both displays leave out an action whose three failure cases are all ignored.
static bool __AMSAllIgnore(const AMAction &A)
{
  return A.getGeneralFailureAction() == kamjfaIgnore &&
         A.getFundsFailureAction() == kamjfaIgnore &&
         A.getConnectionFailureAction() == kamjfaIgnore;
}

static std::string __AMSCharged()
{
  std::string S;
  // Only jobs and reservations are reported, whatever other types the array covers. Its sizeof
  // serves as the element count, which holds as long as an element is one byte. The result is
  // empty when both types are exempt.
  for (int T = 1; T < kxoLAST && T < static_cast<int>(sizeof(KAM.IsChargeExempt)); T++)
    if (KAM.IsChargeExempt[T] == 0 && (T == kxoJob || T == kxoRsv))
      S += (S.empty() ? "" : ",") + std::string(KXO[T]);
  return S;
}

// Decides whether the charged objects are displayed at all. Every type counts here, including
// those that __AMSCharged does not list.
static bool __AMSAnyExempt()
{
  for (size_t T = 0; T < sizeof(KAM.IsChargeExempt); T++)
    if (KAM.IsChargeExempt[T] != 0)
      return true;
  return false;
}

static std::string __AMSFlags()
{
  std::string S;
  // Starts at 1, so flag number 0 is not reported.
  for (int F = 1; F < kamfLAST; F++)
    if (bmisset(&KAM.Flags, F))
      S += (S.empty() ? "" : ",") + std::string(KAMFlags[F]);
  return S;
}

static const KAMActionEnum __AMSURLOrder[] = {kamactQuote,    kamactCreate, kamactStart,
                                              kamactPause,    kamactResume, kamactUpdate,
                                              kamactContinue, kamactEnd,    kamactDelete,
                                              kamactQuery};

// Guards keyword lookups against values outside the table and against empty entries, since a bad
// index would otherwise read past the array.
static const char *__AMSName(const char *const *Table, int I, int Last)
{
  return (I >= 0 && I < Last && Table[I] != nullptr) ? Table[I] : "[NONE]";
}

// Appends the header line and, if Verbose, the settings. Many settings are printed only when they
// differ from a fixed value, so a missing line means that value and not an unknown one.
static void __AMSText(std::string &Out, bool Verbose)
{
  char Line[KMAX_LINE * 2];
  snprintf(Line, sizeof(Line), "AM[%s]  Type: %s  State: '%s'\n", KAM.Name,
           __AMSName(KAMType, KAM.Type, kamtLAST), __AMSName(KAMState, KAM.State, krmsLAST));
  Out += Line;
  if (!KAM.isDefined() && KAM.MB != nullptr) {
    Out += "\n";
    const char *M = KMBPrintMessages(KAM.MB, kfmHuman, FALSE, -1, nullptr, 65536);
    if (M != nullptr)
      Out += M;
  }
  if (!Verbose)
    return;
  const bool IsKAM = (KAM.Type == kamtKAM);
  if (IsKAM) {
    __AMSLine(Out, "Host:", KAM.Host);
    if (KAM.BackupHost[0] != '\0')
      __AMSLine(Out, "Backup Host:", KAM.BackupHost);
    __AMSLine(Out, "Port:", std::to_string(KAM.Port));
    if (KAM.CSAlgo != kcsaHMAC64)
      __AMSLine(Out, "Authentication Algorithm:", KCSAlgoType[KAM.CSAlgo]);
    if (KAM.CSKey[0] == '\0')
      Out += "  ALERT:  no security authentication key specified (set KEY in kuvo-private.cfg)\n";
  }
  // Whole seconds, rounded down: 1500000 microseconds are shown as 1.
  __AMSLine(Out, "Timeout:", std::to_string(KAM.Timeout / 1000000));
  __AMSLine(Out, "Accounting Mode:", __AMSName(KAMMode, KAM.Mode, kammLAST));
  if (KAM.JobChargePolicy != kamjcpNONE)
    __AMSLine(Out, "Job Charge Policy:", KAMJobChargePolicy[KAM.JobChargePolicy]);
  if (KAM.NodeChargePolicy != kamncpNONE)
    __AMSLine(Out, "Node Charge Policy:", KAMNodeChargePolicy[KAM.NodeChargePolicy]);
  if (KAM.FallbackAccount[0] != '\0')
    __AMSLine(Out, "Fallback Account:", KAM.FallbackAccount);
  if (KAM.FallbackQOS[0] != '\0')
    __AMSLine(Out, "Fallback QOS:", KAM.FallbackQOS);
  if (KAM.ReservationChargePolicy != kamrcpNONE)
    __AMSLine(Out, "Reservation Charge Policy:",
              KAMReservationChargePolicy[KAM.ReservationChargePolicy]);
  if (KAM.ValidateJobSubmission == TRUE)
    __AMSLine(Out, "Validate Job Submission:", "TRUE");
  if (__AMSAnyExempt())
    __AMSLine(Out, "Charge Objects:", __AMSCharged());
  if (KAM.ThreadPoolSize != 2)
    __AMSLine(Out, "Thread Pool Size:", std::to_string(KAM.ThreadPoolSize));
  static const char *URLLabel[] = {"Quote URL:",  "Create URL:",   "Start URL:", "Pause URL:",
                                   "Resume URL:", "Update URL:",   "Continue URL:",
                                   "End URL:",    "Delete URL:",   "Query URL:"};
  for (size_t I = 0; I < sizeof(__AMSURLOrder) / sizeof(__AMSURLOrder[0]); I++)
    if (KAM.Action[__AMSURLOrder[I]].getProtocol() == kampExec)
      __AMSLine(Out, URLLabel[I], KAM.Action[__AMSURLOrder[I]].getURL());
  const std::pair<const char *, KAMActionEnum> FAs[] = {{"Create Failure Action:", kamactCreate},
                                                        {"Start Failure Action:", kamactStart},
                                                        {"Resume Failure Action:", kamactResume},
                                                        {"Continue Failure Action:", kamactContinue}};
  for (const auto &F : FAs)
    if (!__AMSAllIgnore(KAM.Action[F.second]))
      __AMSLine(Out, F.first, __AMSFailureActions(KAM.Action[F.second]));
  const std::pair<const char *, KAMActionEnum> Blocks[] = {
      {"Continue Action Is Blocking:", kamactContinue}, {"Create Action Is Blocking:", kamactCreate},
      {"Delete Action Is Blocking:", kamactDelete},     {"End Action Is Blocking:", kamactEnd},
      {"Pause Action Is Blocking:", kamactPause},       {"Resume Action Is Blocking:", kamactResume},
      {"Start Action Is Blocking:", kamactStart}};
  for (const auto &B : Blocks) {
    const unsigned char V = KAM.Action[B.second].getBlocking();
    // The unremarkable value differs by action: the end action is listed when its blocking value
    // is not FALSE, the others when theirs is not TRUE. Values above 2 are read as 2 to stay
    // within KBool.
    const bool Show = (B.second == kamactEnd) ? (V != FALSE) : (V != TRUE);
    if (Show)
      __AMSLine(Out, B.first, KBool[(V <= 2) ? V : 2]);
  }
  const bool Cred = (KAM.CreateCred == TRUE), Fast = (KAM.Mode == kammFastAllocation);
  if (Cred)
    __AMSLine(Out, "Create Credentials:", "TRUE");
  // A period beyond the recurring limit is of interest only when something depends on refreshing,
  // namely credential creation or fast allocation.
  if (KAM.RefreshPeriod > 0 && (KAM.RefreshPeriod <= KAM_PERIOD_MAX || Cred || Fast))
    __AMSLine(Out, "Refresh Period:", __AMSDuration(KAM.RefreshPeriod));
  if (KAM.LastRefresh != 0 && (Cred || Fast))
    __AMSLine(Out, "Last Refresh:", __AMSDate(static_cast<long>(KAM.LastRefresh)));
  if (KAM.RefreshPeriod >= 1 && KAM.RefreshPeriod <= KAM_PERIOD_MAX &&
      static_cast<long>(KAM.LastRefresh) >= KSched.StartTime) {
    // Boundaries are counted from the server start, not from the last refresh. With start 1000,
    // period 300 and last refresh 1650, 650 / 300 is 2, plus 1 is 3, so the next one is at 1000 +
    // 900 = 1900.
    const long Next = KSched.StartTime +
                      KAM.RefreshPeriod *
                          ((static_cast<long>(KAM.LastRefresh) - KSched.StartTime) / KAM.RefreshPeriod + 1);
    __AMSLine(Out, "Next Refresh:", __AMSDate(Next));
  }
  if (KAM.FlushPeriod >= 1 && KAM.FlushPeriod <= KAM_PERIOD_MAX)
    __AMSLine(Out, "Flush Interval:", __AMSDuration(KAM.FlushPeriod));
  // The retry details that follow are shown only while retrying is on, and then only where they
  // differ from 24 tries, a period of 300 or a rate of 1.
  const bool Retry = (KAM.RetryFailedCharges == TRUE);
  __AMSLine(Out, "Retry Failed Charges:", KBool[(KAM.RetryFailedCharges <= 2) ? KAM.RetryFailedCharges : 2]);
  if (Retry && KAM.RetryChargesOnlyIfAMIsUp != TRUE)
    __AMSLine(Out, "Retry Charges Only if AM is Up:",
              KBool[(KAM.RetryChargesOnlyIfAMIsUp <= 2) ? KAM.RetryChargesOnlyIfAMIsUp : 2]);
  if (Retry && KAM.ChargeRetryCount != 24)
    __AMSLine(Out, "Charge Retry Count:", std::to_string(KAM.ChargeRetryCount));
  if (Retry && KAM.ChargeRetryPeriod != 300)
    __AMSLine(Out, "Charge Retry Period:", __AMSDuration(KAM.ChargeRetryPeriod));
  if (Retry && KAM.ChargeRetryRate != 1)
    __AMSLine(Out, "Charge Retry Rate:", std::to_string(KAM.ChargeRetryRate));
  if (KAM.LienGranularity != kamlgPartial)
    __AMSLine(Out, "Lien Granularity:", KAMLienGranularity[KAM.LienGranularity]);
  if (KAM.IncludeFeatures != kamifNONE)
    __AMSLine(Out, "Include Features:", KAMIncludeFeatures[KAM.IncludeFeatures]);
  const std::string Flags = __AMSFlags();
  if (!Flags.empty())
    __AMSLine(Out, "Flags:", Flags);
}

static void __AMSFailures(std::string &Out)
{
  const kpsi_t *P = KAM.P;
  if (P == nullptr)
    return;
  bool First = true;
  for (int I = 0; I < KMAX_PSIFAIL; I++) {
    // Starting at FailIndex and wrapping around lists the failures from oldest to newest. Slots
    // without a time have not been used and are skipped, so a partly filled ring prints correctly
    // too.
    const int Slot = (P->FailIndex + I) % KMAX_PSIFAIL;
    if (P->FailTime[Slot] <= 0)
      continue;
    char Line[KMAX_LINE * 2];
    // The heading waits for the first used slot, so an empty history prints nothing.
    if (First) {
      snprintf(Line, sizeof(Line), "\nAM[%s] Failures: \n", KAM.Name);
      Out += Line;
      First = false;
    }
    char Date[KMAX_LINE] = "";
    KULToDString(P->FailTime[Slot], Date);
    const int T = P->FailType[Slot];
    // The date is both padded and cut to 19 characters to keep the columns straight.
    snprintf(Line, sizeof(Line), "  %19.19s  %-15s  '%s'\n", Date,
             (T > kamactNONE && T < kamactLAST) ? KAMAction[T] : "[NONE]",
             P->FailMsg[Slot].empty() ? "no msg" : P->FailMsg[Slot].c_str());
    Out += Line;
  }
}

static void __AMSAttr(kxml_t *E, KAMAttrEnum A, const std::string &V)
{
  KXMLSetAttr(E, KAMAttr[A], V.c_str(), kdfString);
}

// Builds one "am" element and attaches it to RE as the last step. Verbose adds values that the
// short form leaves out, along with the flags and the peer.
static void __AMSXML(kxml_t *RE, bool Verbose)
{
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "am") == FAILURE)
    return;
  __AMSAttr(E, kamaName, KAM.Name);
  __AMSAttr(E, kamaType, __AMSName(KAMType, KAM.Type, kamtLAST));
  __AMSAttr(E, kamaState, __AMSName(KAMState, KAM.State, krmsLAST));
  if (!KAM.isDefined() && KAM.MB != nullptr) {
    kxml_t *M = nullptr;
    if (KXMLCreateE(&M, "MESSAGES") == SUCCESS) {
      KMBPrintMessages(KAM.MB, kfmXML, TRUE, -1, M, 0);
      KXMLAddE(E, M);
    }
  }
  if (KAM.Type == kamtKAM) {
    __AMSAttr(E, kamaHost, KAM.Host);
    if (KAM.BackupHost[0] != '\0')
      __AMSAttr(E, kamaBackupHost, KAM.BackupHost);
    __AMSAttr(E, kamaPort, std::to_string(KAM.Port));
    if (KAM.CSAlgo != kcsaHMAC64 || Verbose)
      __AMSAttr(E, kamaCSAlgo, KCSAlgoType[KAM.CSAlgo]);
  }
  __AMSAttr(E, kamaTimeout, std::to_string(KAM.Timeout / 1000000));
  __AMSAttr(E, kamaMode, __AMSName(KAMMode, KAM.Mode, kammLAST));
  if (KAM.ThreadPoolSize != 2 || Verbose)
    __AMSAttr(E, kamaThreadPoolSize, std::to_string(KAM.ThreadPoolSize));
  static const KAMAttrEnum URLAttr[] = {kamaQuoteURL,  kamaCreateURL, kamaStartURL,
                                        kamaPauseURL,  kamaResumeURL, kamaUpdateURL,
                                        kamaContinueURL, kamaEndURL,  kamaDeleteURL,
                                        kamaQueryURL};
  for (size_t I = 0; I < sizeof(URLAttr) / sizeof(URLAttr[0]); I++) {
    const AMAction &A = KAM.Action[__AMSURLOrder[I]];
    const KAMProtocolEnum P = A.getProtocol();
    // The short form gives URLs of the exec protocol only, as the text display does; verbose adds
    // those of the null and KAM protocols.
    if (P == kampExec || (Verbose && (P == kampNull || P == kampKAM)))
      __AMSAttr(E, URLAttr[I], A.getURL());
  }
  if (KAM.FallbackAccount[0] != '\0')
    __AMSAttr(E, kamaFallbackAccount, KAM.FallbackAccount);
  if (KAM.FallbackQOS[0] != '\0')
    __AMSAttr(E, kamaFallbackQOS, KAM.FallbackQOS);
  // The value left out in the short form is kamjcpAll here, whereas the text display leaves out
  // kamjcpNONE. The reservation policy below differs from the text in the same way.
  if (KAM.JobChargePolicy != kamjcpAll || Verbose)
    __AMSAttr(E, kamaJobChargePolicy, KAMJobChargePolicy[KAM.JobChargePolicy]);
  if (KAM.NodeChargePolicy != kamncpNONE)
    __AMSAttr(E, kamaNodeChargePolicy, KAMNodeChargePolicy[KAM.NodeChargePolicy]);
  if (KAM.ReservationChargePolicy != kamrcpSelect || Verbose)
    __AMSAttr(E, kamaReservationChargePolicy,
              KAMReservationChargePolicy[KAM.ReservationChargePolicy]);
  // Any value other than 0 or 1 produces no attribute, which also keeps the KBool index in range.
  if (KAM.ValidateJobSubmission <= 1)
    __AMSAttr(E, kamaValidateJobSubmission, KBool[KAM.ValidateJobSubmission]);
  const std::pair<KAMAttrEnum, KAMActionEnum> FAs[] = {{kamaCreateFailureAction, kamactCreate},
                                                       {kamaStartFailureAction, kamactStart},
                                                       {kamaResumeFailureAction, kamactResume},
                                                       {kamaContinueFailureAction, kamactContinue}};
  for (const auto &F : FAs)
    if (!__AMSAllIgnore(KAM.Action[F.second]))
      __AMSAttr(E, F.first, __AMSFailureActions(KAM.Action[F.second]));
  if (KAM.CreateCred == TRUE || Verbose)
    __AMSAttr(E, kamaCreateCred, KBool[(KAM.CreateCred <= 2) ? KAM.CreateCred : 2]);
  // Verbose widens the range to 0 and to periods up to KAM_NEVER. For the flush period below it
  // adds only values above the limit, so a 0 there is still left out.
  if ((KAM.RefreshPeriod >= 1 && KAM.RefreshPeriod <= KAM_PERIOD_MAX) ||
      (Verbose && KAM.RefreshPeriod >= 0 && KAM.RefreshPeriod <= KAM_NEVER))
    __AMSAttr(E, kamaRefreshPeriod, __AMSDuration(KAM.RefreshPeriod));
  if ((KAM.FlushPeriod >= 1 && KAM.FlushPeriod <= KAM_PERIOD_MAX) ||
      (Verbose && KAM.FlushPeriod > KAM_PERIOD_MAX))
    __AMSAttr(E, kamaFlushInterval, __AMSDuration(KAM.FlushPeriod));
  if (KAM.RetryFailedCharges <= 1)
    __AMSAttr(E, kamaRetryFailedCharges, KBool[KAM.RetryFailedCharges]);
  if (KAM.RetryFailedCharges == TRUE) {
    if (KAM.RetryChargesOnlyIfAMIsUp != TRUE)
      __AMSAttr(E, kamaRetryChargesOnlyIfAMIsUp,
                KBool[(KAM.RetryChargesOnlyIfAMIsUp <= 2) ? KAM.RetryChargesOnlyIfAMIsUp : 2]);
    if (KAM.ChargeRetryCount != 24)
      __AMSAttr(E, kamaChargeRetryCount, std::to_string(KAM.ChargeRetryCount));
    if (KAM.ChargeRetryPeriod != 300)
      __AMSAttr(E, kamaChargeRetryPeriod, __AMSDuration(KAM.ChargeRetryPeriod));
    if (KAM.ChargeRetryRate != 1)
      __AMSAttr(E, kamaChargeRetryRate, std::to_string(KAM.ChargeRetryRate));
  }
  if (__AMSAnyExempt())
    __AMSAttr(E, kamaChargeObjects, __AMSCharged());
  if (KAM.LienGranularity != kamlgPartial || Verbose)
    __AMSAttr(E, kamaLienGranularity, KAMLienGranularity[KAM.LienGranularity]);
  if (KAM.IncludeFeatures != kamifNONE || Verbose)
    __AMSAttr(E, kamaIncludeFeatures, KAMIncludeFeatures[KAM.IncludeFeatures]);
  const std::pair<KAMAttrEnum, KAMActionEnum> Blocks[] = {
      {kamaContinueIsBlocking, kamactContinue}, {kamaCreateIsBlocking, kamactCreate},
      {kamaDeleteIsBlocking, kamactDelete},     {kamaEndIsBlocking, kamactEnd},
      {kamaPauseIsBlocking, kamactPause},       {kamaResumeIsBlocking, kamactResume},
      {kamaStartIsBlocking, kamactStart}};
  for (const auto &B : Blocks) {
    const unsigned char V = KAM.Action[B.second].getBlocking();
    if ((B.second == kamactEnd) ? (V != FALSE) : (V != TRUE))
      __AMSAttr(E, B.first, KBool[(V <= 2) ? V : 2]);
  }
  if (Verbose) {
    const std::string Flags = __AMSFlags();
    if (!Flags.empty())
      __AMSAttr(E, kamaFlags, Flags);
    if (KAM.P != nullptr) {
      kxml_t *PE = nullptr;
      if (KXMLCreateE(&PE, "psi") == SUCCESS) {
        // PE belongs to this block until it is attached, so it is destroyed if the peer cannot be
        // converted.
        if (KPSIToXML(KAM.P, PE) == SUCCESS)
          KXMLAddE(E, PE);
        else
          KXMLDestroyE(&PE);
      }
    }
  }
  // Ownership passes to RE only if the element is attached; otherwise the whole tree is released
  // here.
  if (KXMLAddE(RE, E) == FAILURE)
    KXMLDestroyE(&E);
}

// Displays the manager as XML below RE or as text in Out, and only the target of the chosen format
// must be non-null. In text mode Out is cleared first, so earlier contents are lost. A manager
// without a name gives SUCCESS and no output.
int KAMShow(kxml_t *RE, std::string *Out, KFormatModeEnum Format, kbitmap_t *Flags)
{
  if (Format == kfmXML && RE == nullptr)
    return FAILURE;
  if (Format != kfmXML) {
    if (Out == nullptr)
      return FAILURE;
    Out->clear();
  }
  if (KAM.Name[0] == '\0')
    return SUCCESS;
  const bool Verbose = (Flags != nullptr && bmisset(Flags, kcmVerbose));
  if (Format == kfmXML) {
    __AMSXML(RE, Verbose);
    return SUCCESS;
  }
  __AMSText(*Out, Verbose);
  if (!Verbose)
    return SUCCESS;
  __AMSFailures(*Out);
  if (KAM.MB != nullptr) {
    const char *M = KMBPrintMessages(KAM.MB, kfmHuman, FALSE, -1, nullptr, 65536);
    if (M != nullptr && M[0] != '\0')
      *Out += std::string("\n") + M;
  }
  *Out += "\n";
  return SUCCESS;
}

// -- server start, iteration and stop

int KAMStartServer()
{
  if (!KAM.isDefined())
    return SUCCESS;
  // The results of these calls are ignored on purpose of the flow: an unreachable manager leaves
  // KAM.State down but does not stop the server from starting.
  KAMInitialize();
  KAMActivate();
  // The settings are published before the pool and the retry thread start, so these threads find
  // them in place. A pool size of 0 starts no pool.
  KAMSettingsUpdate();
  if (KAM.ThreadPoolSize > 0)
    KAMPoolStart(KAM.ThreadPoolSize);
  if (KAM.RetryFailedCharges == TRUE) {
    // The retry state is reset before the thread that works with it is started.
    KAMChargeRetryReset();
    KSysStartChargeRetryThread();
  }
  return SUCCESS;
}

int KAMServerUpdate()
{
  if (!KAM.isDefined())
    return SUCCESS;
  // A reconfiguration may have changed the settings: the threads see them from here on.
  KAMSettingsUpdate();
  // Refreshing and periodic charging need an active manager, whereas the settings above are
  // published in any state.
  if (KAM.State != krmsActive)
    return SUCCESS;
  const long Now = KSched.Time;
  if (KAM.RefreshPeriod > 0) {
    // A LastRefresh of 0 means that no refresh has happened yet, so one is due at once, even with
    // a period too long to recur.
    bool Due = (KAM.LastRefresh == 0);
    if (!Due && KAM.RefreshPeriod <= KAM_PERIOD_MAX) {
      // Uses the same boundaries as the "Next Refresh" display. With start 1000, period 300 and
      // last refresh 1650, End is 1900, and because the comparison is strict the refresh is due
      // from 1901 on.
      const unsigned long Since = KAM.LastRefresh - static_cast<unsigned long>(KSched.StartTime);
      const long End = KSched.StartTime +
                       KAM.RefreshPeriod * static_cast<long>(Since / static_cast<unsigned long>(KAM.RefreshPeriod) + 1);
      Due = (End < Now);
    }
    if (Due) {
      // The time is stored before the updates run and their results are not checked, so a failed
      // update waits for the next boundary instead of repeating in every iteration.
      KAM.LastRefresh = static_cast<unsigned long>(Now);
      if (KAM.CreateCred == TRUE)
        KAMUpdateCredentials(nullptr);
      if (KAM.Mode == kammFastAllocation)
        KAMUpdateAccountBalanceCache(nullptr);
    }
  }
  // Iteration 0 is skipped. No elapsed time is compared here: FlushPeriod only switches the
  // periodic charging on or off.
  if (KSched.Iteration > 0 && KAM.FlushPeriod >= 1 && KAM.FlushPeriod <= KAM_PERIOD_MAX) {
    if (KAM.ReservationChargePolicy != kamrcpNONE)
      KRsvChargeAllocation(nullptr);
    KJobDoPeriodicCharges();
  }
  return SUCCESS;
}

void KAMShutdown()
{
  // Stops in the reverse order of KAMStartServer, retries first and then the pool, whether or not
  // the settings had them started.
  KAMChargeRetryStop();
  KAMPoolStop();
}
