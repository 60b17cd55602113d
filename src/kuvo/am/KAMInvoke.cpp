// Registering events with the accounting manager and sending requests (see
// include/KAMInvoke.h).
#include "KAMInvoke.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "KAMBuild.h"
#include "KAMCharge.h"
#include "KAMConfig.h"
#include "KAMGold.h"
#include "KAMPool.h"
#include "KAMRequest.h"
#include "KAMResponse.h"
#include "KAMState.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KObjectEvent.h"
#include "KUBitmap.h"
#include "KUPrio.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// KAM.State after an attempted exchange with decade D.
static void __AMIUpdateState(int D)
{
  // The two connection decades are tested first so that the ranges below cannot claim them. A
  // refusal such as code 740, decade 74, still proves that the server answers and counts as
  // active. Decades that match no branch, for instance 50 to 69, leave the state as it was.
  if (D == ks3cNetwork || D == ks3cConnection)
    KAMStateSet(krmsDown);
  else if (D < 20 || (D >= 70 && D <= 79))
    KAMStateSet(krmsActive);
  else if (D >= 24 && D <= 49)
    KAMStateSet(krmsCorrupt);
}

// Settles one request by the first way that fits: the balance cache, the worker pool, an external
// command, or a direct exchange with the server. Afterwards it updates the job's lien flag, the
// last charge time and the manager's state, each under its own condition. Data receives reply text
// on the direct ways and stays as passed when the cache or the pool takes the request.
int KAMInvokeRequest(void *O, KXMLOTypeEnum OType, KAMActionEnum Action, KAMRequest &Request,
                     bool ForceBlocking, std::string &Data, char *Msg, KS3CodeDecadeEnum *S3C)
{
  char LMsg[KMAX_LINE];
  KS3CodeDecadeEnum LS3C;
  if (Msg == nullptr)
    Msg = LMsg;
  if (S3C == nullptr)
    S3C = &LS3C;
  Msg[0] = '\0';
  *S3C = ks3cSuccess;
  if (Action <= kamactNONE || Action >= kamactLAST) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE, KLogExtra(__func__));
    snprintf(Msg, KMAX_LINE, "Invalid parameter value in %s", __func__);
    *S3C = ks3cClientInternalError;
    return FAILURE;
  }
  // Taken before any exchange, so that End and Update record the time at which the charge was
  // asked for.
  const long Entry = KSched.Time;
  // J stays null for reservations and other objects, and the steps meant for jobs test it.
  kjob_t *J = (O != nullptr && OType == kxoJob) ? static_cast<kjob_t *>(O) : nullptr;
  int RC = FAILURE;
  bool Settled = false, Attempted = false, CacheMiss = false;

  // Balance cache: a known balance settles a job's lien without any exchange.
  if (KAM.Mode == kammFastAllocation && J != nullptr &&
      (Action == kamactCreate || Action == kamactStart || Action == kamactResume ||
       Action == kamactContinue)) {
    // Without an account there is no key for the cache. Settled stays false, so the request goes
    // out in the usual way after the notice.
    const kgcred_t *A = J->Credential.A;
    if (A == nullptr) {
      char Buf[KMAX_LINE];
      snprintf(Buf, sizeof(Buf),
               "No account associated with job (%s). Account Balance Cache could not be used. "
               "Resorting to using the %s interface.",
               J->Name, KAMType[KAM.Type]);
      KLOG(3, fAM, klINFO, "%s\n", Buf);
      KMBAdd(&KAM.MB, Buf, nullptr, kmbtNONE, 0, 0, nullptr);
    } else {
      auto It = KAM.AccountBalanceCache.find(A->Name);
      if (It == KAM.AccountBalanceCache.end()) {
        CacheMiss = true;
        KLOG(3, fAM, klINFO,
             "Account Balance Cache miss for account %s (job %s). Resorting to using the %s "
             "interface to check the account balance and populate the cache.\n",
             A->Name, J->Name, KAMType[KAM.Type]);
        // Asks the server to add the balance to its reply. KAMParseStateVars stores it under the
        // account's name, and the next job of that account can then be settled from the cache.
        Request.setOption("BalanceFeedback", "True", "");
      } else {
        // A cached 12.5 gives SUCCESS; a cached 0.0 or a negative balance gives FAILURE with
        // ks3cNoFunds. The entry is not reduced here, so several jobs may pass on the same balance
        // until a reply brings a new one.
        Settled = true;
        snprintf(Msg, KMAX_LINE,
                 "Account Balance Cache check yielded a%s balance of %f for account %s (job %s).",
                 (It->second > 0.0) ? " sufficient (non-zero)" : "n insufficient (non-positive)",
                 It->second, A->Name, J->Name);
        *S3C = (It->second > 0.0) ? ks3cSuccess : ks3cNoFunds;
        RC = (It->second > 0.0) ? SUCCESS : FAILURE;
      }
    }
  }

  bool Queued = false;
  if (!Settled && KAMPoolTakes(O, OType, Action, ForceBlocking)) {
    // The worker sends it; the answer comes back through KAMResponseQueue.
    RC = KAMQueueRequest(J, Action, Request.toString(), Msg, S3C);
    // RC now tells whether the request could be queued, not whether the server granted it. The
    // lien flag below must therefore wait for the answer.
    Queued = true;
  } else if (!Settled) {
    const AMAction &Act = KAM.Action[Action];
    if (Act.getProtocol() == kampExec && !Act.getPath().empty()) {
      std::string Error;
      // Starts as a failure value, so a command that ends without reporting a status is not taken
      // for decade 0.
      int Status = 99;
      // KAM.Timeout is in microseconds and the command gets whole seconds: 2500000 becomes 2, and
      // anything under a million becomes 0.
      RC = KAMRunCommand(Act.getPath(), Request.toString(), KAM.Timeout / 1000000L, Data, Error,
                         &Status);
      if (!Error.empty())
        KUStrCpy(Msg, Error.c_str(), KMAX_LINE);
      // The command's exit status serves directly as the decade: 78 stays 78, while 120 or -1
      // becomes 99. A failure with status 0 also becomes 99, so that S3C and RC do not contradict
      // each other.
      int D = (Status >= 0 && Status <= 99) ? Status : 99;
      if (RC == FAILURE && D == 0)
        D = 99;
      *S3C = static_cast<KS3CodeDecadeEnum>(D);
      if (RC == FAILURE && Msg[0] == '\0')
        KUStrCpy(Msg, "Unknown failure", KMAX_LINE);
      Attempted = true;
    } else if (Act.getProtocol() == kampKAM) {
      // The peer is made on first use and kept in KAM.P. The braces zero it, which matters because
      // filling it first releases whatever socket S points to.
      if (KAM.P == nullptr) {
        KAM.P = new kpsi_t{};
        KAMPInitialize(KAM.P);
      } else if (KAM.P->S == nullptr) {
        // A peer left without a socket gets another try at each request. If that fails too,
        // KAMGoldExchange reports ks3cClientInternalError through S3C.
        KAMPInitialize(KAM.P);
      }
      RC = KAMGoldDoCommand(Request.toMXML(), KAM.P, O, OType, Action, ForceBlocking, Data, S3C,
                            Msg);
      Attempted = true;
    } else {
      // Reached for a protocol with no branch above and for kampExec without a path. Nothing was
      // sent, so Attempted stays false and the manager's state is not touched.
      KLOGEVENT(KWM_UNHANDLED_ACTION, KAMAction[Action]);
      snprintf(Msg, KMAX_LINE, "AM Action %s not handled in %s", KAMAction[Action], __func__);
      *S3C = ks3cClientUnsupported;
      RC = FAILURE;
    }
  }
  // kjifAMReserved mirrors whether the job holds a lien, and __AMISkip uses it to refuse a second
  // one. A success from the cache counts like one from the server. Update clears the flag as Pause
  // and End do, so that a following Continue is let through to reserve again.
  if (J != nullptr && RC == SUCCESS && !Queued) {
    if (Action == kamactPause || Action == kamactDelete || Action == kamactEnd ||
        Action == kamactUpdate)
      bmunset(&J->IFlags, kjifAMReserved);
    else if (Action == kamactResume || Action == kamactContinue || Action == kamactStart)
      bmset(&J->IFlags, kjifAMReserved);
  }
  // CacheMiss is set only where the job has an account, so Credential.A can be read here without a
  // test. The precision in the format keeps a long Msg from using up the buffer.
  if (J != nullptr && RC == FAILURE && CacheMiss && *S3C == ks3cServerBusinessLogic) {
    char Buf[KMAX_LINE];
    snprintf(Buf, sizeof(Buf),
             "Unable to update account balance cache after cache miss for account %s (job %s): "
             "%.800s",
             J->Credential.A->Name, J->Name, Msg);
    KLOG(3, fAM, klINFO, "%s\n", Buf);
    KMBAdd(&KAM.MB, Buf, nullptr, kmbtNONE, 0, 0, nullptr);
  }
  if (O != nullptr && (OType == kxoJob || OType == kxoRsv) &&
      (Action == kamactEnd || Action == kamactPause || Action == kamactResume ||
       Action == kamactUpdate)) {
    // A reference lets one assignment serve both object types. Pause stores 0 because no charge
    // period is running, Resume starts a new one at the current scheduler time, and End and Update
    // store the time of entry.
    long &Last = (OType == kxoJob) ? static_cast<kjob_t *>(O)->LastChargeTime
                                   : static_cast<krsv_t *>(O)->LastChargeTime;
    Last = (Action == kamactPause) ? 0 : (Action == kamactResume) ? KSched.Time : Entry;
  }
  // Cached and queued results say nothing about the server's health at this moment, so they leave
  // KAM.State alone.
  if (Attempted)
    __AMIUpdateState(*S3C);
  return RC;
}

// The reason a registration is skipped, or null. *Fail: the skip is a failure.
static const char *__AMISkip(void *O, KXMLOTypeEnum OType, KAMActionEnum Action, bool *Fail)
{
  *Fail = false;
  // The first reason that applies is returned, with the general settings tested before anything
  // reads the object. The caller must already have checked O, OType and Action, since they are
  // dereferenced or used as indexes without further tests.
  if (!KAM.isDefined())
    return "Accounting manager not enabled";
  if (KSched.Mode != ksmNormal)
    return "Incompatible scheduling mode";
  if (OType == kxoJob && KAM.JobChargePolicy == kamjcpNONE)
    return "Job charging is disabled";
  if (OType == kxoRsv && KAM.ReservationChargePolicy == kamrcpNONE)
    return "Reservation charging is disabled";
  if (OType < static_cast<int>(sizeof(KAM.IsChargeExempt)) && KAM.IsChargeExempt[OType] != 0)
    return "Object type is exempt from charges";
  // Filters out switched-off actions here, so that they count as skipped and do not end in the
  // unhandled-action failure of KAMInvokeRequest.
  const AMAction &Act = KAM.Action[Action];
  if (Act.getProtocol() == kampNull || (Act.getProtocol() == kampExec && Act.getPath().empty()))
    return "Accounting action disabled";
  if (OType == kxoJob) {
    const kjob_t *J = static_cast<const kjob_t *>(O);
    const bool Reserving =
        (Action == kamactStart || Action == kamactResume || Action == kamactContinue);
    // On a grid head, job actions other than Create are dropped while the destination is unknown
    // or is itself of type krmtKuvo, as that side would register them too. A job sent to another
    // type of manager is still registered from here.
    if (Action != kamactCreate && KUIsGridHead(FALSE) == TRUE &&
        (J->DestinationRM == nullptr || J->DestinationRM->Type == krmtKuvo))
      return "Duplicate grid action inhibited";
    // The one skip that counts as a failure. The flag is set after an End was registered with
    // success, and a second End would charge the job again.
    if (Action == kamactEnd && bmisset(&J->IFlags, kjifAMEndRegistered)) {
      *Fail = true;
      return "An end event has already been registered previously";
    }
    // The lien is still held, so the repeated request is reported as success and nothing new is
    // reserved.
    if (Reserving && bmisset(&J->IFlags, kjifAMReserved))
      return "A lien has already been created";
    // Under this policy Create, Start, Delete and Quote still pass. End passes for a completed job
    // with code 0, so a job that ended with code 1 is not charged.
    if (KAM.JobChargePolicy == kamjcpSuccessful &&
        (Action == kamactPause || Action == kamactResume || Action == kamactContinue ||
         Action == kamactUpdate ||
         (Action == kamactEnd && (J->State != kjsCompleted || J->CompletionCode != 0))))
      return "Action not enforced for Successful job charge policy";
    if (Action == kamactEnd && J->StartTime == 0)
      return "Job did not start";
    // A job already moved to the fallback QOS or account needs no lien, so a shortage of funds
    // cannot hold it back a second time.
    if (Reserving && ((KAM.FallbackQOS[0] != '\0' && J->Credential.Q != nullptr &&
                       strcmp(KAM.FallbackQOS, J->Credential.Q->Name) == 0) ||
                      (KAM.FallbackAccount[0] != '\0' && J->Credential.A != nullptr &&
                       strcmp(KAM.FallbackAccount, J->Credential.A->Name) == 0)))
      return "Fallback job should always succeed";
    if (J->Credential.C != nullptr && J->Credential.C->DisableAM)
      return "Accounting disabled for class";
  } else if (OType == kxoRsv) {
    const krsv_t *R = static_cast<const krsv_t *>(O);
    // These two tests leave job reservations out, whose usage is charged through the job, and take
    // other reservations only if they carry krfCharge.
    if (R->Type == krtJob)
      return "Job Reservation";
    if (!bmisset(&R->Flags, krfCharge))
      return "Charging not enabled for this reservation";
  }
  return nullptr;
}

static KRecordEventTypeEnum __AMIEventType(KAMActionEnum A)
{
  switch (A) {
  case kamactContinue: return krelAMContinue;
  case kamactCreate: return krelAMCreate;
  case kamactDelete: return krelAMDelete;
  case kamactEnd: return krelAMEnd;
  case kamactPause: return krelAMPause;
  case kamactQuote: return krelAMQuote;
  case kamactResume: return krelAMResume;
  case kamactStart: return krelAMStart; // the start's own record type
  case kamactUpdate: return krelAMUpdate;
  default: return krelNONE;
  }
}

// Registers one event: it checks the arguments, asks __AMISkip, builds the request, sends it
// through KAMInvokeRequest and reads the reply. It then writes an event record and, on failure,
// picks the failure action, leaves messages and may store the charge for a retry. Requests the
// pool takes leave earlier, since their outcome is not known yet.
int KAMDoRegisterAction(void *O, KXMLOTypeEnum OType, KAMActionEnum Action, bool ForceBlocking,
                        const std::map<std::string, std::string> *OverrideProperties,
                        double *CostP, KAMJFActionEnum *FA, char *Msg, KS3CodeDecadeEnum *S3C)
{
  char LMsg[KMAX_LINE];
  KS3CodeDecadeEnum LS3C;
  if (Msg == nullptr)
    Msg = LMsg;
  if (S3C == nullptr)
    S3C = &LS3C;
  // The outputs get neutral values before the first return, so a caller can read them whatever the
  // result.
  if (CostP != nullptr)
    *CostP = 0.0;
  if (FA != nullptr)
    *FA = kamjfaNONE;
  Msg[0] = '\0';
  *S3C = ks3cSuccess;

  // The range also guards the KXO table, which is indexed by OType further down.
  if (O == nullptr || OType < 1 || OType > 51) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE, KLogExtra(__func__));
    KUStrCpy(Msg, "Invalid object specified", KMAX_LINE);
    *S3C = ks3cClientInternalError;
    return FAILURE;
  }
  if (Action <= kamactNONE || Action >= kamactLAST) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE, KLogExtra(__func__));
    KUStrCpy(Msg, "Invalid action specified", KMAX_LINE);
    *S3C = ks3cClientInternalError;
    return FAILURE;
  }
  bool SkipFails = false;
  if (const char *Why = __AMISkip(O, OType, Action, &SkipFails)) {
    snprintf(Msg, KMAX_LINE, "AM %s request ignored -- %s", KAMAction[Action], Why);
    KLOG(3, fAM, klINFO, "%s\n", Msg);
    // A skipped action is normally a success, so jobs carry on when accounting is off or does not
    // apply. FA then stays kamjfaNONE.
    return SkipFails ? FAILURE : SUCCESS;
  }

  const char *OName = (OType == kxoJob)   ? static_cast<kjob_t *>(O)->Name
                      : (OType == kxoRsv) ? static_cast<krsv_t *>(O)->Name
                                          : "unknown";
  std::unique_ptr<KAMRequest> Req;
  std::string Data;
  int RC = KAMBuildRequest(O, OType, Action, OverrideProperties, &Req, Msg, S3C);
  if (RC == FAILURE) {
    char Tmp[KMAX_LINE];
    // Msg is both source and target, so the text is put together in Tmp first. The precision
    // leaves room for the prefix. The failure is not returned here but goes on to the event record
    // and the failure action below.
    snprintf(Tmp, sizeof(Tmp), "Unable to build AM %s request XML - %.900s", KXO[OType], Msg);
    KUStrCpy(Msg, Tmp, KMAX_LINE);
  } else {
    RC = KAMInvokeRequest(O, OType, Action, *Req, ForceBlocking, Data, Msg, S3C);
    if (RC == FAILURE) {
      char Tmp[KMAX_LINE];
      snprintf(Tmp, sizeof(Tmp), "Unable to invoke AM request - %.950s", Msg);
      KUStrCpy(Msg, Tmp, KMAX_LINE);
      KLOG(2, fAM, klWARNING, "%s\n", Msg);
    }
  }

  // A job event the pool takes is settled when its answer is drained: nothing more here,
  // also when the balance cache answered without an exchange.
  if (Req != nullptr && KAMPoolTakes(O, OType, Action, ForceBlocking)) {
    if (FA != nullptr)
      *FA = kamjfaRetry;
    return RC;
  }

  // In fast allocation mode the data of a refused request is read too, because it can hold a
  // balance for the cache.
  if (Req != nullptr && (RC == SUCCESS || KAM.Mode == kammFastAllocation)) {
    if (!Data.empty()) {
      char PMsg[KMAX_LINE] = "";
      KS3CodeDecadeEnum PS3C = ks3cSuccess;
      const int PRC = (Action == kamactQuote)
                          ? KAMParseQuoteCost(Data.c_str(), CostP, PMsg, &PS3C)
                          : KAMParseStateVars(O, OType, Data.c_str(), PMsg, &PS3C);
      // A parse error may turn a success into a failure, but it must not replace the code and
      // message of a request that had already failed.
      if (RC == SUCCESS) {
        RC = PRC;
        if (PRC == FAILURE) {
          *S3C = PS3C;
          KUStrCpy(Msg, PMsg, KMAX_LINE);
        }
      }
    } else if (Action == kamactQuote && RC == SUCCESS) {
      // A quote without a price is useless to the caller, so empty data is a failure here. Other
      // actions may succeed without data.
      KUStrAppendStatic(Msg, "No quote output provided in response", '\n', KMAX_LINE);
      KLOGEVENT(KWM_NO_QUOTE);
      RC = FAILURE;
    }
  }

  char Text[KMAX_LINE];
  // Built once after RC is final, because the event record, the object's message buffer, the
  // failure note and the stored charge share this text.
  snprintf(Text, sizeof(Text), "%s registering %s %s (%s) with accounting manager%s%s",
           (RC == SUCCESS) ? "Success" : "Failure", KXO[OType], KAMAction[Action], OName,
           (Msg[0] != '\0') ? " -- " : "", Msg);
  KOWriteEvent(O, OType, __AMIEventType(Action), Text, nullptr, nullptr);

  if (RC == FAILURE) {
    const AMAction &Act = KAM.Action[Action];
    // S3C selects one of three configured reactions: lack of funds, no connection, or any other
    // failure. This is why the steps above take care to keep the decade of the original failure.
    if (FA != nullptr)
      *FA = (*S3C == ks3cNoFunds) ? Act.getFundsFailureAction()
            : (*S3C == ks3cNetwork || *S3C == ks3cConnection) ? Act.getConnectionFailureAction()
                                                               : Act.getGeneralFailureAction();
    // With a fallback account or QOS configured, a failed Create is not held against the job or
    // the manager. The event record is still written and FA is still set.
    const bool FallbackCreate = (OType == kxoJob && Action == kamactCreate &&
                                 (KAM.FallbackAccount[0] != '\0' || KAM.FallbackQOS[0] != '\0'));
    if (!FallbackCreate) {
      if (OType == kxoJob)
        KMBAdd(&static_cast<kjob_t *>(O)->MessageBuffer, Text, nullptr, kmbtNONE, 0, 0, nullptr);
      else if (OType == kxoRsv)
        KMBAdd(&static_cast<krsv_t *>(O)->MB, Text, nullptr, kmbtNONE, 0, 0, nullptr);
      KAMSetFailure(Action, kscSysFailure, Text);
    }
    // These three actions carry usage that would be lost if it were not stored. Without a built
    // request there is nothing to store, hence the test of Req.
    if (OType == kxoJob && Req != nullptr && KAM.RetryFailedCharges == TRUE &&
        (Action == kamactPause || Action == kamactEnd || Action == kamactUpdate)) {
      const bool Connection = (*S3C == ks3cNetwork || *S3C == ks3cConnection);
      const std::string Name = KAMFailedChargeName(OType, OName, Action);
      // A charge that failed for lack of a connection gets the configured number of retries, say
      // 3. One that failed for another reason is stored with 0.
      KAMWriteFailedChargeFile(Name.c_str(), Action, Req->toString(), Text,
                               Connection ? KAM.ChargeRetryCount : 0, nullptr);
    }
  } else if (OType == kxoJob && Action == kamactEnd) {
    // Set after a success alone, so an End that failed can be registered again.
    bmset(&static_cast<kjob_t *>(O)->IFlags, kjifAMEndRegistered);
  }
  return RC;
}
