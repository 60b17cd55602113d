// Generic non-job actions on resource managers (include/KRMInitialize.h).
//
// KRMRestoreLeaves tells the poll whether the manager restore would start and initialize
// nothing, so that the usage clear may ride on the cluster pass's node walk.
#include "KRMInitialize.h"
#include "KRMShow.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "KCfgPrivate.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNat.h"
#include "KNode.h"
#include "KPar.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KRMRecord.h"
#include "KSchedAdmin.h"
#include "KSysAction.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The driver operation of one action as a call: the driver writes the call's own message and
// code. It borrows the manager and the caller's objects, so it runs on the calling thread
// (KRMDriverRun); a driver that talks to a remote server bounds its own exchange by the
// manager's limit (on copies, detached where the manager runs calls detached) and reports a
// late answer as kscTimeout.
struct __krmactioncall_t : krmdrivercall_t {
  // Run gives the driver this object's own Msg and SC, never the caller's. The caller's buffers
  // are written in Deliver alone, which KRMDriverRun calls once Run has ended and not at all when
  // it gives up waiting.
  std::function<int(char *Msg, KStatusCodeEnum *SC)> Fn;
  char Msg[KMAX_LINE] = {};
  KStatusCodeEnum SC = kscNoError;
  char *CallerMsg = nullptr;            // borrowed: the caller's buffer; null = none
  KStatusCodeEnum *CallerSC = nullptr;  // borrowed: the caller's code
  int Run() override { return Fn(Msg, &SC); }
  void Deliver() override
  {
    // Msg may be absent but the code may not: CallerSC is written without a test, so it must be
    // set before the call is run.
    if (CallerMsg != nullptr)
      KUStrCpy(CallerMsg, Msg, KMAX_LINE);
    *CallerSC = SC;
  }
};

// Runs Fn for R under its time limit. Msg (KMAX_LINE bytes) and *SC get the driver's message
// and code; *TimedOut tells a call that passed its limit. The driver's result.
static int __KRMActionRun(krm_t *R, std::function<int(char *, KStatusCodeEnum *)> Fn,
                          char *Msg, KStatusCodeEnum *SC, bool *TimedOut, bool Inline = false)
{
  auto C = std::make_shared<__krmactioncall_t>();
  C->Inline = Inline; // the driver bounds its own exchanges
  C->Fn = std::move(Fn);
  C->CallerMsg = Msg;
  C->CallerSC = SC;
  KStatusCodeEnum RunSC = kscNoError;
  // Two codes are in play. RunSC is set when KRMDriverRun itself fails, for instance on its time
  // limit; the driver's own code reaches *SC through Deliver.
  const int Result = KRMDriverRun(R, C, &RunSC);
  // Late: this call passed the limit, or the driver's own exchange did.
  *TimedOut = (Result != SUCCESS && (RunSC == kscTimeout || *SC == kscTimeout));
  // When KRMDriverRun gave up, Deliver did not run and *SC still holds the caller's start value,
  // so the timeout is written here. Msg is then untouched too, which is why callers supply a text
  // for an empty one.
  if (*TimedOut)
    *SC = kscTimeout;
  return Result;
}

// The driver table entry of R's type.
static const krmfunc_t &__KRMActionDriver(const krm_t *R)
{
  // A type outside the table uses the krmtNONE entry, so the index stays in range. A slot may be
  // null, and callers test it before use.
  const int T = (R->Type > krmtNONE && R->Type < krmtLAST) ? R->Type : krmtNONE;
  return KRMFunc[T];
}

static bool __KRMActionFailedThisIteration(const krm_t *R)
{
  // KRMSetFailure sets FailIteration for failures other than bad parameters and remote failures.
  // After a timeout in iteration 12, for example, queue and node changes on this manager are
  // refused until iteration 13 or a successful initialisation, which resets the mark to -1.
  return R->FailIteration == KSched.Iteration;
}

static bool __KRMActionMonitorMode()
{
  // Both modes refuse queue and node changes before any driver is called.
  return KSched.Mode == ksmMonitor || KSched.Mode == ksmTest;
}

// Logs Line at TRACE1 and copies it, without its newline, into EMsg (may be null). FAILURE.
__attribute__((format(printf, 2, 3))) static int __KRMActionFail(char *EMsg, const char *Fmt,
                                                                 ...)
{
  // The log line and EMsg are both cut at KMAX_LINE - 1 characters, and EMsg must have room for
  // KMAX_LINE bytes. Returning FAILURE lets callers refuse and report in one return statement.
  char Line[KMAX_LINE];
  va_list Args;
  va_start(Args, Fmt);
  vsnprintf(Line, sizeof(Line), Fmt, Args);
  va_end(Args);
  KLOG(3, fRM, klTRACE1, "%s", Line);
  if (EMsg != nullptr) {
    std::string Text(Line);
    while (!Text.empty() && Text.back() == '\n')
      Text.pop_back();
    KUStrCpy(EMsg, Text.c_str(), KMAX_LINE);
  }
  return FAILURE;
}

int KRMPing(krm_t *R, int *SC)
{
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr)
    return FAILURE;
  const krmfunc_t &D = __KRMActionDriver(R);
  if (D.Ping == nullptr) {
    KLOG(7, fRM, klTRACE3, "cannot ping RM (RM '%s' does not support function '%s')\n",
         R->Name, KRMFuncType[krmPing]);
    return FAILURE;
  }
  char Msg[KMAX_LINE] = "";
  // Callers pass an int pointer while drivers write a KStatusCodeEnum, so a local takes the code
  // and is copied out afterwards. The other actions here do the same.
  KStatusCodeEnum DSC = kscNoError;
  bool TimedOut = false;
  auto Ping = D.Ping;
  const int rc = __KRMActionRun(
      R, [Ping, R](char *, KStatusCodeEnum *S) { return Ping(R, S); }, Msg, &DSC, &TimedOut);
  // Copied before the result is tested, so that a failed ping still tells its code.
  if (SC != nullptr)
    *SC = DSC;
  if (rc != SUCCESS) {
    KLOG(5, fRM, klTRACE2, "cannot ping RM (RM '%s' failed in function '%s')\n", R->Name,
         KRMFuncType[krmPing]);
    return FAILURE;
  }
  return SUCCESS;
}

// With R given, that manager alone is stopped, whatever its flags. With null, the managers flagged
// krmfAutoSync are stopped in table order, and the first failure ends the walk with the later ones
// untouched. EMsg, when given, needs KMAX_LINE bytes.
int KRMStop(krm_t *R, char *EMsg, int *SC)
{
  char Local[KMAX_LINE] = "";
  char *Msg = (EMsg != nullptr) ? EMsg : Local;
  Msg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  for (krm_t &M : KRM) {
    if (M.Name[0] == '\0')
      break;
    if (!KRMIsReal(&M))
      continue;
    if (R != nullptr ? (&M != R) : !bmisset(&M.Flags, krmfAutoSync))
      continue;
    // A manager without a stop URL is passed over and does not count as a failure. One that has
    // the URL but whose driver lacks the operation is an error, reported below.
    if (M.FuncURL[krmRMStop].empty())
      continue;
    const krmfunc_t &D = __KRMActionDriver(&M);
    if (D.RMStop == nullptr) {
      return __KRMActionFail(EMsg, "cannot stop RM  (RM '%s' does not support function '%s')\n",
                             M.Name, KRMFuncType[krmRMStop]);
    }
    KStatusCodeEnum DSC = kscNoError;
    bool TimedOut = false;
    auto Stop = D.RMStop;
    krm_t *MP = &M;
    const int rc = __KRMActionRun(
        MP, [Stop, MP](char *DM, KStatusCodeEnum *S) { return Stop(MP, nullptr, DM, S); }, Msg,
        &DSC, &TimedOut);
    if (SC != nullptr)
      *SC = DSC;
    if (rc == SUCCESS)
      continue;
    // A call that passed its limit may have left no text, and both the log line and the note need
    // a reason.
    if (TimedOut && Msg[0] == '\0')
      KUStrCpy(Msg, "timeout", KMAX_LINE);
    KLOG(3, fRM, klTRACE1, "cannot stop RM (RM '%s' failed in function '%s') - %s\n", M.Name,
         KRMFuncType[krmRMStop], Msg);
    const std::string Note = std::string("cannot stop RM - ") + Msg;
    KMBAdd(&M.MB, Note.c_str(), nullptr, kmbtOther, 0, 0, nullptr);
    return FAILURE;
  }
  return SUCCESS;
}

// What queue create and modify share: the mode, the manager, its state, the driver slot.
// *RP gets the manager (null: nothing to do, SUCCESS); FAILURE has logged its line.
static int __KRMQueueCheck(kclass_t *C, krm_t *R, bool Create, bool HasSlot, krm_t **RP,
                           char *EMsg)
{
  // The tests run in a fixed order: mode, manager, earlier failure, driver slot. The manager must
  // be known to be non-null before its FailIteration is read. HasSlot comes from the caller
  // because create and modify look at different slots of the driver table.
  const char *Verb = Create ? "create" : "modify";
  *RP = nullptr;
  if (__KRMActionMonitorMode())
    return __KRMActionFail(EMsg, "cannot %s class '%s' (monitor mode)\n", Verb, C->Name);
  krm_t *M = (R != nullptr) ? R : C->RM;
  // A class without a manager has nobody to tell, so *RP stays null and both callers return
  // SUCCESS without a driver call.
  if (M == nullptr)
    return SUCCESS;
  if (__KRMActionFailedThisIteration(M))
    return __KRMActionFail(EMsg, "cannot %s class '%s' (fail iteration)\n", Verb, C->Name);
  if (!HasSlot) {
    return __KRMActionFail(EMsg, "cannot %s class %s (RM '%s' does not support function '%s')\n",
                           Verb, C->Name, M->Name,
                           KRMFuncType[Create ? krmQueueCreate : krmQueueModify]);
  }
  *RP = M;
  return SUCCESS;
}

int KRMQueueCreate(kclass_t *C, krm_t *R, const char *QueueID, kbool_t Block, char *EMsg,
                   int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (C == nullptr)
    return FAILURE;
  KLOG(5, fRM, klTRACE2, "%s(%s,%s,%s,%s)\n", __func__, C->Name,
       (R != nullptr) ? R->Name : "NULL", (QueueID != nullptr) ? QueueID : "NULL",
       (Block == TRUE) ? "TRUE" : "FALSE");
  krm_t *M = nullptr;
  // This repeats the choice made in __KRMQueueCheck, R first and then the class's own manager. The
  // two must stay in step, or HasSlot would describe a different manager from the one called.
  const krm_t *Pick = (R != nullptr) ? R : C->RM;
  const bool HasSlot = Pick != nullptr && __KRMActionDriver(Pick).QueueCreate != nullptr;
  if (__KRMQueueCheck(C, R, true, HasSlot, &M, EMsg) == FAILURE)
    return FAILURE;
  if (M == nullptr)
    return SUCCESS;
  auto Fn = __KRMActionDriver(M).QueueCreate;
  // The call holds its own copy of the id. HasQID keeps null apart from an empty string, so the
  // driver still gets null when the caller passed null.
  const std::string QID = (QueueID != nullptr) ? QueueID : "";
  KStatusCodeEnum DSC = kscNoError;
  bool TimedOut = false;
  const int rc = __KRMActionRun(
      M,
      [Fn, C, M, QID, HasQID = QueueID != nullptr](char *DM, KStatusCodeEnum *S) {
        return Fn(C, M, HasQID ? QID.c_str() : nullptr, DM, S);
      },
      EMsg != nullptr ? EMsg : nullptr, &DSC, &TimedOut);
  if (SC != nullptr)
    *SC = DSC;
  // EMsg already holds whatever the driver wrote, so a failure adds a log line here and is not
  // recorded through KRMSetFailure.
  if (rc != SUCCESS) {
    KLOG(3, fRM, klTRACE1, "cannot create class %s (RM '%s' failed in function '%s')\n",
         C->Name, M->Name, KRMFuncType[krmQueueCreate]);
    return FAILURE;
  }
  return SUCCESS;
}

int KRMQueueModify(kclass_t *C, krm_t *R, KClassAttrEnum AIndex, const char *SubAttr,
                   const char *Value, kbool_t Block, char *EMsg, int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  // Attribute index zero or below names no attribute and is refused before the class or its
  // manager is looked at.
  if (C == nullptr || AIndex <= 0)
    return FAILURE;
  KLOG(5, fRM, klTRACE2, "%s(%s,%s,%d,%s)\n", __func__, C->Name,
       (R != nullptr) ? R->Name : "NULL", static_cast<int>(AIndex),
       (Block == TRUE) ? "TRUE" : "FALSE");
  krm_t *M = nullptr;
  const krm_t *Pick = (R != nullptr) ? R : C->RM;
  const bool HasSlot = Pick != nullptr && __KRMActionDriver(Pick).QueueModify != nullptr;
  if (__KRMQueueCheck(C, R, false, HasSlot, &M, EMsg) == FAILURE)
    return FAILURE;
  if (M == nullptr)
    return SUCCESS;
  auto Fn = __KRMActionDriver(M).QueueModify;
  const std::string Sub = (SubAttr != nullptr) ? SubAttr : "";
  const std::string Val = (Value != nullptr) ? Value : "";
  // These flags let the driver tell a missing sub-attribute or value from an empty one, which the
  // string copies alone would lose.
  const bool HasSub = SubAttr != nullptr, HasVal = Value != nullptr;
  KStatusCodeEnum DSC = kscNoError;
  bool TimedOut = false;
  const int rc = __KRMActionRun(
      M,
      [=](char *DM, KStatusCodeEnum *S) {
        // The strings are captured by value, while C and M are borrowed pointers that must stay
        // valid until the call returns.
        return Fn(C, M, AIndex, HasSub ? Sub.c_str() : nullptr, HasVal ? Val.c_str() : nullptr,
                  DM, S);
      },
      EMsg, &DSC, &TimedOut);
  if (SC != nullptr)
    *SC = DSC;
  if (rc != SUCCESS) {
    KLOG(3, fRM, klTRACE1, "cannot modify class %s (RM '%s' failed in function '%s')\n",
         C->Name, M->Name, KRMFuncType[krmQueueModify]);
    return FAILURE;
  }
  return SUCCESS;
}

// The manager a node request goes to; null when the node has none.
static krm_t *__KRMNodeModifyManager(const knode_t *N, krm_t *SR, KNodeAttrEnum AIndex)
{
  // For knaOS a ProvRM wins even over the manager the caller named: first the node's, then the
  // scheduler's. Otherwise the order is SR, the first entry of RMList, and N->RM. With neither
  // ProvRM set, a knaOS request follows that same order.
  if (AIndex == knaOS) {
    if (N->ProvRM != nullptr)
      return N->ProvRM;
    if (KSched.ProvRM != nullptr)
      return KSched.ProvRM;
  }
  if (SR != nullptr)
    return SR;
  if (N->RMList[0] != nullptr)
    return N->RMList[0];
  return N->RM;
}

// Ext, when given, is a comma-separated node list. Its first node stands for the whole request
// when the manager is chosen and messages are written, while the driver receives SN and the full
// list. SN may be null if Ext is given.
int KRMNodeModify(knode_t *SN, void *SV, const char *Ext, krm_t *SR, KNodeAttrEnum AIndex,
                  const char *Value, kbool_t Block, KObjectSetModeEnum Mode, char *EMsg,
                  int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;

  knode_t *N = SN;
  if (Ext != nullptr) {
    std::string First(Ext);
    // From n1,n2,n3 this takes n1; a list without a comma is used whole.
    First = First.substr(0, First.find(','));
    // Cleared before the lookup, so an unknown first name ends in FAILURE and does not fall back
    // to SN.
    N = nullptr;
    KNodeFind(First.c_str(), &N);
  }
  if (N == nullptr)
    return FAILURE;
  KLOG(5, fRM, klTRACE2, "%s(%s,%s,%s)\n", __func__, N->Name, (Value != nullptr) ? Value : "",
       (Block == TRUE) ? "TRUE" : "FALSE");

  // An index out of range or without a name gives an empty string, so the texts below can use
  // AName without a null test.
  const char *AName = (AIndex > 0 && AIndex < knaLAST && KNodeAttr[AIndex] != nullptr)
                          ? KNodeAttr[AIndex]
                          : "";
  if (__KRMActionMonitorMode()) {
    // The change that is held back is recorded as attribute=value before the refusal, so a
    // monitoring run leaves a trace of what it would have asked for.
    const std::string Op = std::string(AName) + "=" + ((Value != nullptr) ? Value : "");
    KSchedAddTestOp(krmNodeModify, N, Op.c_str());
    return __KRMActionFail(EMsg, "cannot modify node '%s' (monitor mode)\n", N->Name);
  }

  krm_t *R = __KRMNodeModifyManager(N, SR, AIndex);
  if (R == nullptr)
    return SUCCESS;
  if (__KRMActionFailedThisIteration(R))
    return __KRMActionFail(EMsg, "cannot modify node '%s' (fail iteration)\n", N->Name);
  auto Fn = __KRMActionDriver(R).ResourceModify;
  if (Fn == nullptr) {
    return __KRMActionFail(EMsg, "cannot modify node %s (RM '%s' does not support function '%s')\n",
                           N->Name, R->Name, KRMFuncType[krmResourceModify]);
  }

  const std::string Val = (Value != nullptr) ? Value : "";
  const bool HasVal = Value != nullptr;
  const std::string ExtCopy = (Ext != nullptr) ? Ext : "";
  const bool HasExt = Ext != nullptr;
  kvm_t *V = static_cast<kvm_t *>(SV);
  // A local buffer is used because the note below needs the driver's text even when the caller
  // passed no EMsg.
  char Msg[KMAX_LINE] = "";
  KStatusCodeEnum DSC = kscNoError;
  bool TimedOut = false;
  // Timing starts after the last early return, so each start meets its KRMEndFunc. A return placed
  // between the two would leave a stale start time in the manager's statistics.
  KRMStartFunc(R, nullptr, krmNodeModify);
  const int rc = __KRMActionRun(
      R,
      [=, ValBuf = Val](char *DM, KStatusCodeEnum *S) mutable {
        // The driver takes the value as a non-const pointer, so it gets the call's own writable
        // copy. That is why the lambda is mutable.
        return Fn(SN, V, HasExt ? ExtCopy.c_str() : nullptr, R, AIndex,
                  HasVal ? static_cast<void *>(ValBuf.data()) : nullptr, Mode, DM, S);
      },
      Msg, &DSC, &TimedOut);
  long IntervalMS = 0;
  KRMEndFunc(R, nullptr, krmNodeModify, &IntervalMS);
  // Charges the driver's time to manager actions. When the scheduling phase is running, its start
  // moves forward by the same amount: a call of 250 ms adds 250 ms here and is left out of
  // scheduling time. IntervalMS is 0 if no start was recorded.
  KRMActionAccountLoad(IntervalMS);
  if (SC != nullptr)
    *SC = DSC;
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Msg, KMAX_LINE);

  if (rc != SUCCESS) {
    // EMsg was copied before this fallback on purpose of order: a silent timeout leaves EMsg
    // empty, and it then receives the whole note below, with node, attribute, value and manager. A
    // text from the driver stays in EMsg as it was.
    if (Msg[0] == '\0' && TimedOut)
      KUStrCpy(Msg, "timeout", sizeof(Msg));
    KLOG(3, fRM, klTRACE1, "cannot modify node %s (RM '%s' failed in function '%s')\n", N->Name,
         R->Name, KRMFuncType[krmResourceModify]);
    const std::string Note = std::string("cannot modify node ") + N->Name + " (" + AName +
                             " = " + Val + ") with RM " + R->Name + " - " + Msg;
    KMBAdd(&R->MB, Note.c_str(), nullptr, kmbtOther, 0, 0, nullptr);
    if (EMsg != nullptr && EMsg[0] == '\0')
      KUStrCpy(EMsg, Note.c_str(), KMAX_LINE);
    return FAILURE;
  }
  return SUCCESS;
}

int KRMSystemModify(krm_t *R, const char *AType, const char *Attr, kbool_t Block, char *Value,
                    KFormatModeEnum Format, char *EMsg, int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (Attr == nullptr || R == nullptr || Value == nullptr)
    return FAILURE;
  auto Fn = __KRMActionDriver(R).SystemModify;
  if (Fn == nullptr) {
    KLOG(7, fRM, klTRACE3,
         "cannot complete system modify on RM (RM '%s' does not support function '%s')\n",
         R->Name, KRMFuncType[krmSystemModify]);
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "RM '%s' does not support function '%s'", R->Name,
               KRMFuncType[krmSystemModify]);
    return FAILURE;
  }

  // Type, attribute and value go to the driver as copies held by the call, and HasType keeps a
  // null type null.
  const std::string TypeCopy = (AType != nullptr) ? AType : "";
  const bool HasType = AType != nullptr;
  const std::string AttrCopy = Attr, ValCopy = Value;
  char Msg[KMAX_LINE] = "";
  KStatusCodeEnum DSC = kscNoError;
  bool TimedOut = false;
  KRMStartFunc(R, nullptr, krmSystemModify);
  const int rc = __KRMActionRun(
      R,
      [=](char *DM, KStatusCodeEnum *S) {
        return Fn(R, HasType ? TypeCopy.c_str() : nullptr, AttrCopy.c_str(), Block,
                  ValCopy.c_str(), Format, DM, S);
      },
      Msg, &DSC, &TimedOut);
  // The time enters the manager's call statistics, but unlike a node change it is not charged to
  // the action load.
  KRMEndFunc(R, nullptr, krmSystemModify, nullptr);
  if (SC != nullptr)
    *SC = DSC;

  if (rc == SUCCESS) {
    KLOG(5, fRM, klTRACE2, "value received for modify qtype=%s attr=%s on RM %s (value: '%s')\n",
         TypeCopy.c_str(), Attr, R->Name, Value);
    return SUCCESS;
  }
  KLOG(3, fRM, klTRACE1,
       "cannot complete system modify on RM (RM '%s' failed in function '%s')\n", R->Name,
       KRMFuncType[krmSystemModify]);
  // A timeout replaces any driver text. Otherwise a message such as "bad key" becomes "cannot
  // modify system (bad key)", and an empty one shows as N/A.
  const std::string Fail = TimedOut ? std::string("timeout")
                                    : std::string("cannot modify system (") +
                                          ((Msg[0] != '\0') ? Msg : "N/A") + ")";
  // Recorded as kscSysFailure whatever the driver's code was, while *SC keeps that code. This
  // marks the iteration as failed, so later queue and node changes on this manager are refused
  // until the next one. The manager's state stays, since KRMSetFailure changes it for cluster
  // queries alone.
  KRMSetFailure(R, krmSystemModify, kscSysFailure, Fail.c_str());
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Fail.c_str(), KMAX_LINE);
  return FAILURE;
}

// -- initialise, restore, credential control

// Seconds a corrupt peer scheduler is held back after its last state change: the poll
// interval, or 60 s doubled for each further failed restore up to the retry cap when longer.
static long __KRMInitHoldBack(const krm_t *R)
{
  if (R->RestoreFailureCount >= 1)
    return KRMShowRetryDelay(R);
  // Without a poll interval the hold-back is zero, and a peer that has no failed restore is asked
  // again at once.
  return (KSched.MaxRMPollInterval > 0) ? KSched.MaxRMPollInterval : 0;
}

// Binds R to a partition of its own (compute managers) or to "SHARED" (managers of other
// resources and local queues). FAILURE when the partition table has no room.
static int __KRMInitPartition(krm_t *R)
{
  // A PtIndex of 1 or more means the manager is already bound. The test matters because KRMRestore
  // can bring the same manager here again and again.
  if (bmisset(&R->Flags, krmfNoCreateAll) || bmisset(&R->Flags, krmfNoCreateResource) ||
      R->PtIndex >= 1)
    return SUCCESS;
  kpar_t *P = nullptr;
  if (!bmisset(&R->IFlags, krmifLocalQueue) && bmisset(&R->RTypes, krmrtCompute)) {
    if (KParAdd(R->Name, &P) == FAILURE || P == nullptr)
      return FAILURE;
    // The link goes both ways: the manager keeps the partition's index and the partition points
    // back at the manager. The shared partition below gets no such back pointer, as it is not one
    // manager's own.
    R->PtIndex = P->Index;
    P->RM = R;
    if (R->Type == krmtKuvo)
      bmset(&P->Flags, kpfIsRemote);
    return SUCCESS;
  }
  // A manager with no resource types yet is left unbound without an error, so a later call can
  // place it once its types are known.
  if (bmisclear(&R->RTypes))
    return SUCCESS;
  if (KParAdd("SHARED", &P) == FAILURE || P == nullptr)
    return FAILURE;
  R->PtIndex = P->Index;
  KSched.SharedPtIndex = P->Index;
  return SUCCESS;
}

// Loads R's keys and passwords from the private configuration.
static void __KRMInitPrivate(krm_t *R)
{
  void *O = R;
  // The entries are looked up under ClientName when one is set, otherwise under the manager's own
  // name.
  KOLoadPvtConfig(&O, kxoRM, (R->ClientName[0] != '\0') ? R->ClientName : R->Name, nullptr,
                  KSched.PvtConfigFile, nullptr);
  kpsi_t *P = &R->P[0];
  // The second lookup is a fallback by host, for example HOST:node1, and is tried when the first
  // gave no key.
  if (P->CSKey.empty() && P->HostName[0] != '\0') {
    const std::string Index = std::string("HOST:") + P->HostName;
    KOLoadPvtConfig(nullptr, kxoNONE, Index.c_str(), &P, KSched.PvtConfigFile, nullptr);
  }
  // Must follow both lookups, since the key may come from either. A manager with a key but no
  // ClientName then goes by its own name.
  if (!R->P[0].CSKey.empty() && R->ClientName[0] == '\0')
    KUStrCpy(R->ClientName, R->Name, sizeof(R->ClientName));
}

// TRUE when a corrupt peer scheduler must wait before it is asked again.
static bool __KRMInitHeldBack(const krm_t *R)
{
  // Before the first iteration a corrupt peer is held back whatever its times say.
  if (KSched.Iteration <= 0)
    return true;
  // With a state change at 1000, a poll interval of 30 and no failed restore, the peer waits
  // through 1029 and is asked again from 1030.
  return KSched.Time < static_cast<long>(R->StateMTime) + __KRMInitHoldBack(R);
}

// Calls R's driver initialise operation and records the outcome. FAILURE when it failed.
static int __KRMInitOne(krm_t *R, char *Msg)
{
  const krmfunc_t &D = __KRMActionDriver(R);
  // Set ahead of the slot test below, so a manager whose driver can start jobs is marked even if
  // it has no initialise operation.
  if (D.JobStart != nullptr)
    bmset(&R->Flags, krmfExecutionServer);
  // Nothing to call counts as SUCCESS, but the state is left as it was and the manager is not made
  // active here.
  if (D.RMInitialize == nullptr) {
    KLOG(7, fRM, klTRACE3, "cannot initialize RM (RM '%s' does not support function '%s')\n",
         R->Name, KRMFuncType[krmRMInitialize]);
    return SUCCESS;
  }

  auto Fn = D.RMInitialize;
  KStatusCodeEnum DSC = kscNoError;
  bool TimedOut = false;
  // KRMInitialize passes one buffer for the whole table, so the previous manager's text must go
  // before this one is called. Msg may not be null.
  Msg[0] = '\0';
  KRMStartFunc(R, nullptr, krmRMInitialize);
  // When the driver splits the operation and limits its own exchanges, the call is marked inline
  // and runs on the calling thread.
  const int rc = __KRMActionRun(
      R, [Fn, R](char *DM, KStatusCodeEnum *S) { return Fn(R, DM, S); }, Msg, &DSC, &TimedOut,
      KRMDriverOpIsSplit(R, krmRMInitialize));
  KRMEndFunc(R, nullptr, krmRMInitialize, nullptr);

  if (rc == SUCCESS) {
    // Success wipes the marks of earlier failures. Resetting FailIteration lets queue and node
    // changes through again in this same iteration, and a zero RestoreFailureCount takes a peer
    // back to the plain poll interval.
    R->LastInitFailureTime = 0;
    R->InitIteration = KSched.Iteration;
    R->FailIteration = -1;
    R->RestoreFailureCount = 0;
    // Zero means not set and becomes 80; a configured limit is kept.
    if (R->MaxFailCount == 0)
      R->MaxFailCount = 80;
    KRMSetState(R, krmsActive);
    R->FirstContact = TRUE;
    return SUCCESS;
  }

  KLOG(3, fRM, klTRACE1, "cannot initialize RM (RM '%s' failed in function '%s')\n", R->Name,
       KRMFuncType[krmRMInitialize]);
  // A driver that fails without naming a code is taken as a remote failure, which KRMSetFailure
  // does not count as a failed iteration.
  const KStatusCodeEnum Code = (DSC != kscNoError) ? DSC : kscRemoteFailure;
  std::string Fail;
  if (Msg[0] != '\0')
    Fail = std::string("cannot initialize interface - ") + Msg;
  else if (TimedOut)
    Fail = "initialization timeout";
  else
    Fail = "cannot initialize interface";
  // The state is not changed by this failure, so __KRMRestoreRetries still sees the old state and
  // decides from it whether to try again.
  KRMSetFailure(R, krmRMInitialize, Code, Fail.c_str());
  // Counted for peers alone, because the growing hold-back applies to no other type.
  if (R->Type == krmtKuvo)
    R->RestoreFailureCount++;
  return FAILURE;
}

// With SR null the whole table is initialised, otherwise that one manager. A failure does not stop
// the walk: the remaining managers are still tried, and the result is FAILURE if any of them
// failed or was held back.
int KRMInitialize(krm_t *SR, char *EMsg, int *SC)
{
  char Local[KMAX_LINE] = "";
  char *Msg = (EMsg != nullptr) ? EMsg : Local;
  Msg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;

  int Result = SUCCESS;
  for (krm_t &M : KRM) {
    if (M.Name[0] == '\0')
      break;
    krm_t *R = &M;
    if (!KRMIsReal(R) || (SR != nullptr && R != SR) || R == KSched.InternalRM)
      continue;

    // The partition comes first, and a manager that cannot get one is destroyed and not
    // initialised. ParBufOverflow records the shortage; the result of the walk is not changed by
    // it.
    if (__KRMInitPartition(R) == FAILURE) {
      KLOGEVENT(KWM_RM_PARTITION_CREATE_FAILURE, R->Name);
      KSched.ParBufOverflow = TRUE;
      KRMDestroy(&R, nullptr);
      continue;
    }
    // Done ahead of the client test, so client managers also get their keys although their driver
    // is not called.
    __KRMInitPrivate(R);
    if (bmisset(&R->Flags, krmfClient))
      continue;
    if (R->Type == krmtKuvo) {
      // A disabled peer is passed over quietly, while a corrupt one still in its hold-back time
      // counts as a failure, so the caller learns that it was not reached.
      if (R->State == krmsDisabled)
        continue;
      if (R->State == krmsCorrupt && __KRMInitHeldBack(R)) {
        Result = FAILURE;
        continue;
      }
    }
    if (__KRMInitOne(R, Msg) == FAILURE)
      Result = FAILURE;
  }
  return Result;
}

// TRUE when a manager that is not active is asked to initialise again this iteration.
static bool __KRMRestoreRetries(const krm_t *R)
{
  // A configured manager of any type is tried again. Beyond that only krmtKuvo and krmtKWS
  // managers are, when their state is none, corrupt or down; a PBS manager that is down is not
  // initialised again from here.
  if (R->State == krmsConfigured)
    return true;
  if (R->Type != krmtKuvo && R->Type != krmtKWS)
    return false;
  return R->State == krmsNONE || R->State == krmsCorrupt || R->State == krmsDown;
}

// The tests follow the branches of KRMRestore in the same order, so a change to one needs the same
// change in the other. A peer in its hold-back time still answers false, because that is decided
// later, in KRMInitialize.
bool KRMRestoreLeaves(const krm_t *R)
{
  if (R->State == krmsActive || bmisset(&R->Flags, krmfClient))
    return true;
  if (R->Type == krmtNative && bmisset(&R->IFlags, krmifRMStartRequired))
    return false;
  return !__KRMRestoreRetries(R);
}

// Starts again a native manager whose start at server start-up failed.
static void __KRMRestoreStart(krm_t *R)
{
  char Msg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  // The flag is cleared on success alone, so a manager that fails to start is tried again at the
  // next KRMRestore. Until then its state stays and the failure is both logged and registered as
  // an event.
  if (KNatRMStart(R, nullptr, Msg, &SC) == SUCCESS) {
    bmunset(&R->IFlags, krmifRMStartRequired);
    if (!R->FuncURL[krmRMInitialize].empty())
      KNatRMInitialize(R, nullptr, Msg, &SC);
    KRMSetState(R, krmsActive);
    return;
  }
  KLOGEVENT(KWM_RM_START, R->Name, Msg);
  const std::string Event = std::string("RMFAILURE:  unable to start RM ") + R->Name + "\n";
  KSysRegEvent(Event.c_str(), kactNONE, 1);
}

// One manager's failure does not reach the caller or stop the walk; the outcome is found in each
// manager's state and failure records.
int KRMRestore()
{
  for (krm_t &M : KRM) {
    if (M.Name[0] == '\0')
      break;
    krm_t *R = &M;
    if (!KRMIsReal(R))
      continue;
    // Active or not, a real manager starts the pass with no failures counted.
    R->FailCount = 0;
    if (R->State == krmsActive) {
      // Counts active managers that are not peers, that serve compute resources or name no type,
      // and that may create resources. This pass only adds to the count and does not clear it. A
      // manager that becomes active further down is first counted in the next pass.
      if (R->Type != krmtKuvo &&
          (bmisclear(&R->RTypes) || bmisset(&R->RTypes, krmrtCompute)) &&
          !bmisset(&R->Flags, krmfNoCreateResource))
        KSched.ActiveLocalRMCount++;
      continue;
    }
    if (bmisset(&R->Flags, krmfClient))
      continue;
    if (R->Type == krmtNative && bmisset(&R->IFlags, krmifRMStartRequired)) {
      __KRMRestoreStart(R);
      continue;
    }
    if (__KRMRestoreRetries(R))
      KRMInitialize(R, nullptr, nullptr);
  }
  return SUCCESS;
}

int KRMCredCtl(krm_t *R, const char *Action, const char *CredID, char *EMsg,
               KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr || Action == nullptr || CredID == nullptr)
    return FAILURE;
  const std::string &Path = R->ND.Path[krmCredCtl];
  if (Path.empty()) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "no credential control URL configured for RM '%s'", R->Name);
    return FAILURE;
  }
  std::string Verb(Action);
  // Upper and lower case are accepted alike, so Renew becomes renew. The unsigned char cast is
  // needed because tolower is undefined for negative values other than EOF.
  for (char &C : Verb)
    C = static_cast<char>(tolower(static_cast<unsigned char>(C)));
  if (Verb != "renew" && Verb != "destroy") {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "invalid credential action (expected renew or destroy)", KMAX_LINE);
    return FAILURE;
  }
  const auto Protocol = static_cast<KBaseProtocolEnum>(R->ND.Protocol[krmCredCtl]);
  const std::string Command = Path + " " + Verb;
  std::string Response;
  char Msg[KMAX_LINE] = "";
  KStatusCodeEnum DSC = kscNoError;
  const int rc = KNatDoCommand(&R->ND, nullptr, krmXCredCtl, Protocol, TRUE,
                               R->ND.ServerHost.c_str(), Command.c_str(), Response, Msg, &DSC);
  // Message and code are handed back on success as well as on failure.
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Msg, KMAX_LINE);
  if (SC != nullptr)
    *SC = DSC;
  return rc;
}
