// The job-control request handler: request intake, constraints, the job expression, the
// requestor's standing, per-job filters and authorisation, and the dispatch of the
// sub-commands (include/KUIJobCtl.h).
#include "KUIJobCtl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KClass.h"
#include "KCred.h"
#include "KJob.h"
#include "KJobAMRegister.h"
#include "KJobFind.h"
#include "KJobTemplate.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KMessages.h"
#include "KParAccess.h"
#include "KPeer.h"
#include "KQOS.h"
#include "KRM.h"
#include "KRMJob.h"
#include "KRsvTable.h"
#include "KS3.h"
#include "KUArray.h"
#include "KUMem.h"
#include "KUBitmap.h"
#include "KUIAccept.h"
#include "KAMResponse.h"
#include "KJobMigrate.h"
#include "KJobProlog.h"
#include "KJobRequeue.h"
#include "KJobSpool.h"
#include "KJobDerive.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KNat.h"
#include "KUKeyword.h"
#include "KUIAuthorize.h"
#include "KUIJobModify.h"
#include "KUIJobQuery.h"
#include "KUIJobSubmit.h"
#include "KUISRequest.h"
#include "KUISpoolReply.h"
#include "KURE.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

constexpr int KUIJC_MAX_CONSTRAINTS = 15; // the table's last record ends it
constexpr int KUIJC_MAX_VALUES = 32;      // values of one constraint
constexpr int KUIJC_JOBEXP_SIZE = 8192;
constexpr const char *KUIJC_DELIMS = ", \t\n";

// What the constraints named besides the table.
struct kuijcfilter_t {
  kjobconstraint_t JC[KUIJC_MAX_CONSTRAINTS + 1];
  int NJC = 0;
  kgcred_t *A = nullptr, *G = nullptr, *U = nullptr;
  kclass_t *C = nullptr;
  kqos_t *Q = nullptr;
  krsv_t *R = nullptr;
  kbitmap_t PAL;
  bool HasPAL = false;
  std::string JobName, State, TimeFrame;
  bool HasJobName = false, HasState = false;

  bool AnySelector() const
  {
    return A != nullptr || G != nullptr || C != nullptr || HasPAL || Q != nullptr ||
           R != nullptr || U != nullptr || HasState || HasJobName;
  }
};

// Whether the request RE holds a Where element.
static bool __KUIJCHasWhere(const kxml_t *RE)
{
  kxml_t *CE = nullptr;
  int CTok = -1;
  return KS3GetWhere(RE, &CE, &CTok, nullptr, 0, nullptr, 0) == SUCCESS;
}

// The request ends before the job loop: Text on the socket, Result returned.
int KUIJobCtlEnd(ksocket_t *S, const char *Text, int Result)
{
  KUISAddData(S, Text);
  return Result;
}

// The answer to a request that selected no job it may act on: not an error (a user's "ALL"
// with no job of her own, an empty queue). One text for every sub-command, naming it.
static int __KUIJobCtlNothing(ksocket_t *S, KJobCtlCmdEnum Cmd)
{
  const char *What = "act on";
  switch (Cmd) {
  case kjcmCancel:
  case kjcmForceCancel:
  case kjcmTerminate: What = "cancel"; break;
  case kjcmCheckpoint: What = "checkpoint"; break;
  case kjcmSuspend: What = "suspend"; break;
  case kjcmResume: What = "resume"; break;
  case kjcmModify: What = "modify"; break;
  case kjcmRequeue: What = "requeue"; break;
  case kjcmSignal: What = "signal"; break;
  case kjcmStart: What = "start"; break;
  case kjcmJoin: What = "join"; break;
  default: break;
  }
  char Line[KMAX_LINE];
  snprintf(Line, sizeof(Line), "no jobs selected: nothing to %s\n", What);
  return KUIJobCtlEnd(S, Line, SUCCESS);
}

// Reads the Where children into F. FAILURE with the reply line in Err.
int KUIJobCtlReadWhere(kxml_t *RE, kuijcfilter_t &F, std::string &Err)
{
  char Name[KMAX_LINE];
  std::string Value;
  Value.resize(KMAX_BUFFER);
  kxml_t *CE = nullptr;
  int CTok = -1;
  while (KS3GetWhere(RE, &CE, &CTok, Name, sizeof(Name), Value.data(),
                     static_cast<int>(Value.size())) == SUCCESS) {
    const int AIndex = KUGetIndexCI(Name, KJobAttr, FALSE, 0);
    if (AIndex == 0) {
      if (strcasecmp(Name, "timeframe") == 0) {
        F.TimeFrame.assign(Value.c_str(), strnlen(Value.c_str(), KMAX_LINE - 1));
        continue;
      }
      if (strcasecmp(Name, "max-depth") == 0)
        continue;
      Err = std::string("ERROR:    invalid where constraint '") + Name + "'\n";
      return FAILURE;
    }
    if (F.NJC >= KUIJC_MAX_CONSTRAINTS) {
      Err = "ERROR:    too many where constraints\n";
      return FAILURE;
    }
    kjobconstraint_t &JC = F.JC[F.NJC];
    JC = kjobconstraint_t{};
    JC.AType = static_cast<KJobAttrEnum>(AIndex);
    JC.ACmp = kcmpSEQ;
    char Comp[KMAX_NAME];
    if (CE != nullptr && KXMLGetAttr(CE, "comp", nullptr, Comp, sizeof(Comp)) == SUCCESS) {
      const int CI = KUGetIndex(Comp, KComp, FALSE, 0);
      JC.ACmp = (CI > 0) ? static_cast<KCompEnum>(CI) : kcmpSEQ;
    }
    std::string Copy(Value.c_str());
    char *Save = nullptr;
    char *Tok = KUStrTok(Copy.data(), KUIJC_DELIMS, &Save);
    if (Tok == nullptr) {
      Err = "ERROR:    empty where constraint\n";
      return FAILURE;
    }
    int VIndex = 0;
    for (; Tok != nullptr; Tok = KUStrTok(nullptr, KUIJC_DELIMS, &Save)) {
      if (VIndex >= KUIJC_MAX_VALUES) {
        Err = "ERROR:    too many where constraints\n";
        return FAILURE;
      }
      bool StoreText = true;
      switch (JC.AType) {
      case kjaAccount:
        if (KAcctFind(Tok, &F.A) == FAILURE) {
          Err = "ERROR:    cannot locate requested account\n";
          return FAILURE;
        }
        break;
      case kjaClass:
        if (KClassFind(Tok, &F.C) == FAILURE) {
          Err = "ERROR:    cannot locate requested class\n";
          return FAILURE;
        }
        break;
      case kjaGroup:
        if (KGroupFind(Tok, &F.G) == FAILURE) {
          Err = "ERROR:    cannot locate requested group\n";
          return FAILURE;
        }
        break;
      case kjaQOS:
        if (KQOSFind(Tok, &F.Q) == FAILURE) {
          Err = "ERROR:    cannot locate requested qos\n";
          return FAILURE;
        }
        break;
      case kjaUser:
        if (KUserFind(Tok, &F.U) == FAILURE) {
          Err = "ERROR:    cannot locate requested user\n";
          return FAILURE;
        }
        break;
      case kjaReqReservation:
        if (KRsvFind(Tok, &F.R) == FAILURE) {
          Err = "ERROR:    cannot locate requested reservation\n";
          return FAILURE;
        }
        break;
      case kjaPAL: {
        kbitmap_t PAL;
        if (KPALFromString(Tok, kVerify, &PAL) == FAILURE) {
          Err = "ERROR:    cannot locate requested partition\n";
          return FAILURE;
        }
        bmor(&F.PAL, &PAL);
        F.HasPAL = true;
        break;
      }
      case kjaCompletionTime:
      case kjaStartTime:
        JC.ALong[VIndex] = KUTimeFromString(Tok);
        StoreText = false;
        break;
      case kjaJobName:
        F.JobName = Tok;
        F.HasJobName = true;
        break;
      case kjaState:
        F.State = Tok;
        F.HasState = true;
        break;
      default:
        break;
      }
      if (StoreText)
        KUStrCpy(JC.AVal[VIndex], Tok, sizeof(JC.AVal[VIndex]));
      VIndex++;
    }
    F.NJC++;
  }
  F.JC[F.NJC].AType = kjaNONE;
  return SUCCESS;
}

// Appends J and, for group operations, the live members of the job group named Name. A
// member that has ended (removed or completed) stays in the live table only until the
// iteration's end: it is no longer one of the group's jobs and is left out, so that the reply
// (a release's "holds modified" lines, say) is the same before that end and after it.
void KUIJobCtlAddJob(karray_t *List, kjob_t *J, const char *Name, bool &Group)
{
  KUArrayListAppendPtr(List, J);
  if (J->Array != nullptr)
    Group = true;
  if (!Group)
    return;
  // The members follow in the array's own order (the table walk's is its hashing), so that
  // the reply lists an array's jobs as its index runs.
  std::vector<kjob_t *> Members;
  job_iter Iter;
  KJobIterInit(&Iter);
  kjob_t *GJ = nullptr;
  while (KJobTableIterate(&Iter, &GJ) == SUCCESS)
    if (GJ != nullptr && GJ != J && GJ->JGroup != nullptr &&
        GJ->State != kjsRemoved && GJ->State != kjsCompleted &&
        strcmp(GJ->JGroup->Name, Name) == 0)
      Members.push_back(GJ);
  std::stable_sort(Members.begin(), Members.end(), [](const kjob_t *A, const kjob_t *B) {
    if (A->JGroup->ArrayIndex != B->JGroup->ArrayIndex)
      return A->JGroup->ArrayIndex < B->JGroup->ArrayIndex;
    return strcmp(A->Name, B->Name) < 0;
  });
  for (kjob_t *M : Members)
    KUArrayListAppendPtr(List, M);
}

// Resolves a plain list (and its parallel GJID list). FAILURE with the reply in Err.
int KUIJobCtlPlainList(const std::string &Exp, const std::string &GJID, bool Group,
                       bool Completed, karray_t *List, std::string &Err)
{
  std::string Copy(Exp), GCopy(GJID);
  char *Save = nullptr, *GSave = nullptr;
  char *GTok = KUStrTok(GCopy.data(), KUIJC_DELIMS, &GSave);
  for (char *Tok = KUStrTok(Copy.data(), KUIJC_DELIMS, &Save); Tok != nullptr;
       Tok = KUStrTok(nullptr, KUIJC_DELIMS, &Save),
            GTok = (GTok != nullptr) ? KUStrTok(nullptr, KUIJC_DELIMS, &GSave) : nullptr) {
    kjob_t *J = nullptr;
    if (strncasecmp(Tok, "template:", 9) == 0) {
      KTJobFind(Tok + 9, &J);
    } else if (KJobFind(Tok, &J, kjsmExtended) == SUCCESS && J != nullptr) {
    } else if (KTJobFind(Tok, &J) == SUCCESS && J != nullptr) {
    } else if (GTok != nullptr && KJobFindSystemJID(GTok, &J, TRUE) == SUCCESS && J != nullptr) {
    } else if (Completed) {
      KJobCFind(Tok, &J, kjsmBasic);
    }
    if (J == nullptr) {
      char Line[KMAX_LINE];
      snprintf(Line, sizeof(Line), "ERROR:  invalid job specified (%s)\n", Tok);
      Err = Line;
      return FAILURE;
    }
    KUIJobCtlAddJob(List, J, Tok, Group);
  }
  return SUCCESS;
}

// The per-job selection filters (state, credentials, reservation, partitions).
bool KUIJobCtlSelected(const kuijcfilter_t &F, const kjob_t *J, KJobCtlCmdEnum Cmd)
{
  if (F.HasState) {
    const bool Defer = bmisset(&J->Hold, khDefer) == TRUE;
    const char *S = F.State.c_str();
    if (strcasecmp(S, "userhold") == 0) {
      if (bmisset(&J->Hold, khUser) == FALSE)
        return false;
    } else if (strcasecmp(S, "batchhold") == 0) {
      if (bmisset(&J->Hold, khBatch) == FALSE)
        return false;
    } else if (strcasecmp(S, "systemhold") == 0) {
      if (bmisset(&J->Hold, khSystem) == FALSE)
        return false;
    } else if (strcasecmp(S, "deferred") == 0) {
      if (J->State != kjsIdle || !Defer)
        return false;
    } else {
      const int SI = KUGetIndexCI(S, KJobState, FALSE, 0);
      if (SI <= 0 || J->State != SI || (J->State == kjsIdle && Defer))
        return false;
    }
  }
  const kcred_t &JC = J->Credential;
  if ((F.A != nullptr && JC.A != F.A) || (F.C != nullptr && JC.C != F.C) ||
      (F.G != nullptr && JC.G != F.G) || (F.Q != nullptr && JC.Q != F.Q) ||
      (F.U != nullptr && JC.U != F.U))
    return false;
  if (F.HasJobName && (J->AName == nullptr || F.JobName != J->AName))
    return false;
  if (F.R != nullptr && J->Rsv != nullptr) {
    // Every node of the job's reservation must carry an event of the requested one.
    for (int I = 0; I < J->Rsv->NL.Size; I++) {
      knode_t *N = nullptr;
      if (KNLGetNodeAtIndex(&J->Rsv->NL, I, &N) == FAILURE || N == nullptr)
        break;
      bool Found = false;
      for (const auto &E : N->RE)
        if (E.second != nullptr && strcmp(E.second->RsvName, F.R->Name) == 0)
          Found = true;
      if (!Found)
        return false;
    }
  }
  if (F.HasPAL && Cmd != kjcmStart) {
    if (J->State == kjsRunning) {
      const int PI = (J->Req[0] != nullptr) ? J->Req[0]->PtIndex : 0;
      if (bmisset(&F.PAL, static_cast<unsigned>(PI)) == FALSE)
        return false;
    } else {
      for (int PI = 0; PI < KMAX_PAR; PI++)
        if (bmisset(&J->PAL, static_cast<unsigned>(PI)) == TRUE &&
            bmisset(&F.PAL, static_cast<unsigned>(PI)) == FALSE)
          return false;
    }
  }
  return true;
}

// FALSE, with the reply line added (or nothing on an all-jobs request), when the requestor
// may not act on J.
bool KUIJobCtlAuthorized(kuijobctl_t &C, kjob_t *J)
{
  char Reason[KMAX_LINE];
  if (KUICheckAuthorization(C.U, C.Peer, J, kxoJob, kcsKJobCtl, C.Cmd, nullptr, Reason,
                            sizeof(Reason)) == TRUE)
    return true;
  char Line[KMAX_LINE * 2];
  // The peer's manager owns the job when the job came from that system.
  const bool PeerOwns = J->SystemID != nullptr && C.PeerRM != nullptr &&
                        strcmp(J->SystemID, C.PeerRM->Name) == 0;
  if (C.Peer != nullptr && !PeerOwns) {
    snprintf(Line, sizeof(Line),
             "RM peer '%s' is attempting to modify the job '%s', but it is not allowed (%s)\n",
             (C.PeerRM != nullptr) ? C.PeerRM->Name : C.Peer->Name, J->Name, Reason);
    C.Reply += Line;
    std::string What = std::string("modify the job '") + J->Name + "' reason: " + Reason;
    KLOGEVENT(KWM_USER_NOT_AUTHORIZED, C.Peer->Name, What.c_str());
    return false;
  }
  // "ALL" means the requestor's jobs: another's is not selected, however many there are.
  if (C.AllJobs)
    return false;
  snprintf(Line, sizeof(Line), "ERROR:  user '%s' cannot access job '%s' - %.*s\n",
           (C.U != nullptr) ? C.U->Name : C.Auth, J->Name,
           static_cast<int>(strcspn(Reason, "\n")), Reason); // the reason's own line end cut
  C.Reply += Line;
  KLOGEVENT(KWM_USER_NOT_AUTHORIZED, (C.U != nullptr) ? C.U->Name : C.Auth, "access job",
            KLogExtra(J->Name));
  return false;
}

// Appends Line to the reply with a final newline.
void KUIJobCtlSay(kuijobctl_t &C, const char *Line)
{
  C.Reply += Line;
  if (C.Reply.empty() || C.Reply.back() != '\n')
    C.Reply += '\n';
}

void KUIJobCtlCount(kuijobctl_t &C, kjob_t *J, bool Transition)
{
  C.Counted = true;
  if (Transition && J != nullptr)
    KJobTransition(J, FALSE, FALSE);
}

// Saves the record of J that a suspend, resume or requeue changed: the reply waits for the
// spool writer, so a server killed after it brings the job back as the reply told (suspended
// on request, not running and then resumed by the scheduler as one it had suspended itself).
// The action may have ended the job (a checkpoint preemption that cancels, whose completion
// path writes its record): J is read only while it is a known job, and saved only while the
// live job table still files it.
void KUIJobCtlSave(kjob_t *J)
{
  kjob_t *Filed = nullptr;
  if (KJobPtrIsValid(J) == TRUE && KJobTableFind(J->Name, &Filed) == SUCCESS && Filed == J)
    KJobWriteCPToFile(J);
}

// checkpoint, suspend, requeue with "unmigrate": back to the internal queue.
bool KUIJobCtlUnMigrate(kuijobctl_t &C, kjob_t *J)
{
  char EMsg[KMAX_LINE] = {};
  char Line[KMAX_LINE * 2];
  if (KJobUnMigrate(J, FALSE, EMsg, nullptr) == SUCCESS) {
    snprintf(Line, sizeof(Line), "job '%s' successfully unmigrated\n", J->Name);
    KUIJobCtlSay(C, Line);
    return true;
  }
  snprintf(Line, sizeof(Line), "job '%s' could not be unmigrated (%s)\n", J->Name, EMsg);
  KUIJobCtlSay(C, Line);
  return false;
}

// The requeue of one job; FALSE when the whole request must end (reply in Err).
bool KUIJobCtlRequeue(kuijobctl_t &C, kjob_t *J, std::string &Err)
{
  char Line[KMAX_LINE * 2];
  if (bmisset(&J->Flags, kjfRestartable) == FALSE && bmisset(&J->SysFlags, kjfRestartable) == FALSE) {
    snprintf(Line, sizeof(Line), "job '%s' not marked as rerunable so it cannot be requeued\n",
             J->Name);
    C.Reply += Line;
    return true;
  }
  if (C.Flags.find("unmigrate") != std::string::npos) {
    if (KUIJobCtlUnMigrate(C, J)) {
      KUIJobCtlCount(C, J, true);
      KUIJobCtlSave(J);
    }
    return true;
  }
  char EMsg[KMAX_LINE] = {};
  if (KJobRequeue(J, nullptr, "manual requeue", EMsg, nullptr) == FAILURE) {
    snprintf(Line, sizeof(Line), "ERROR:    could not requeue job '%s', rm failure '%s'\n",
             C.JobExp.c_str(), EMsg);
    Err = Line;
    return false;
  }
  KJobToIdle(J, FALSE, FALSE, FALSE);
  if (KAM.JobChargePolicy == kamjcpAll) {
    char AMMsg[KMAX_LINE] = {};
    if (KAMRegisterAction(J, kxoJob, kamactEnd, false, nullptr, nullptr, nullptr, AMMsg,
                          nullptr) == FAILURE)
      KLOGEVENT(KWM_UNABLE_TO_REGISTER_JOB_AM, "requeue", J->Name, "requeue", AMMsg);
  }
  J->StartTime = 0;
  J->AWallTime = 0;
  J->SWallTime = 0;
  J->Alloc.TC = 0;
  J->PSUtilized = 0.0;
  J->SystemQueueTime = static_cast<unsigned long>(KSched.Time);
  bmunset(&J->SysFlags, kjfBackfill);
  if (J->DestinationRM != nullptr && J->DestinationRM->Type == krmtKuvo)
    KJobUnMigrate(J, FALSE, nullptr, nullptr);
  snprintf(Line, sizeof(Line), "Job %s successfully requeued\n", J->Name);
  C.Reply += Line;
  KUIJobCtlCount(C, J, true);
  KUIJobCtlSave(J);
  return true;
}

void KUIJobCtlSignal(kuijobctl_t &C, kjob_t *J)
{
  int Sig = -1;
  std::string Action;
  char Name[KMAX_NAME];
  char Value[KMAX_LINE];
  kxml_t *CE = nullptr;
  int CTok = -1;
  while (KS3GetSet(C.RE, &CE, &CTok, Name, sizeof(Name), Value, sizeof(Value)) == SUCCESS) {
    if (strcasecmp(Name, "signal") != 0)
      continue;
    if (isdigit(static_cast<unsigned char>(Value[0])) != 0)
      Sig = static_cast<int>(strtol(Value, nullptr, 10));
    else
      Action = Value;
  }
  char EMsg[KMAX_LINE] = {};
  const int RC = KRMJobSignal(J, Sig, Action.empty() ? nullptr : Action.c_str(), EMsg, nullptr);
  if (RC != 0) {
    char Line[KMAX_LINE];
    snprintf(Line, sizeof(Line), "signal successfully sent to job %s\n", J->Name);
    C.Reply += Line;
    if (RC == 1)
      KUIJobCtlCount(C, J, true);
  } else {
    KUIJobCtlSay(C, EMsg);
  }
}

void KUIJobCtlJoin(kuijobctl_t &C, kjob_t *J)
{
  char Line[KMAX_LINE * 2];
  kjob_t *CJ = nullptr;
  if (KJobFind(C.Args.c_str(), &CJ, kjsmBasic) == FAILURE || CJ == nullptr) {
    snprintf(Line, sizeof(Line), "invalid job '%s'\n", C.Args.c_str());
    C.Reply += Line;
    return;
  }
  char EMsg[KMAX_LINE] = {};
  if (KJobJoin(J, CJ, EMsg) == SUCCESS)
    snprintf(Line, sizeof(Line), "successfully joined job '%s' to job '%s'\n", CJ->Name, J->Name);
  else
    snprintf(Line, sizeof(Line), "could not join job '%s' to job '%s' -- %s\n", J->Name, CJ->Name,
             EMsg);
  C.Reply += Line;
}

// The requestor: a peer scheduler or a user record found or made by name.
int KUIJobCtlIdentify(kuijobctl_t &C)
{
  if (strncasecmp(C.Auth, "peer:", 5) == 0) {
    if (KPeerFind(C.Auth, TRUE, &C.Peer, FALSE) == SUCCESS && C.Peer != nullptr)
      KRMFindByPeer(C.Auth, &C.PeerRM, FALSE);
    return SUCCESS;
  }
  if (KUserAdd(C.Auth, &C.U) == FAILURE || C.U == nullptr) {
    KLOGEVENT(KWM_ADD_SYSTEM_USER, C.Auth);
    return FAILURE;
  }
  return SUCCESS;
}

} // namespace

// Carries out C's command on the jobs of List that F selects and the requestor may act on, and
// writes the reply; the command's result.
static int __KUIJobCtlJobs(kuijobctl_t &C, const kuijcfilter_t &F, const karray_t &List,
                           bool Completed)
{
  ksocket_t *S = C.S;
  kbitmap_t *AFlags = C.AFlags;
  std::string Err;
  KLOG(3, fUI, klTRACE1, "attempting %s operation on %d jobs\n", KJobCtlCmds[C.Cmd],
       List.NumItems);

  // Jobs may be cancelled on the way: only names are kept across actions.
  std::vector<std::string> Names;
  for (int I = 0; I < List.NumItems; I++) {
    kjob_t *J = static_cast<kjob_t *>(KUArrayListGetPtr(&List, I));
    Names.emplace_back((J != nullptr) ? J->Name : "");
  }
  std::vector<kjob_t *> Jobs;
  for (int I = 0; I < List.NumItems; I++)
    Jobs.push_back(static_cast<kjob_t *>(KUArrayListGetPtr(&List, I)));

  // Cancels of many jobs share the native managers' program runs: the runs go when the
  // selection is done (or the request ends early).
  struct cancelbatch_t {
    bool On;
    explicit cancelbatch_t(bool B) : On(B) { if (On) KNatCancelBatchBegin(); }
    ~cancelbatch_t() { if (On) KNatCancelBatchEnd(); }
  } CancelBatch(Jobs.size() > 1 && (C.Cmd == kjcmCancel || C.Cmd == kjcmForceCancel ||
                                    C.Cmd == kjcmTerminate));
  size_t Reached = 0; // jobs selected that the requestor may act on
  for (size_t I = 0; I < Jobs.size(); I++) {
    kjob_t *J = Jobs[I];
    if (J == nullptr || Names[I].empty())
      continue;
    // An earlier action (dependent cancellation) may have removed it.
    kjob_t *Live = nullptr;
    if (KJobFind(Names[I].c_str(), &Live, kjsmBasic) != SUCCESS || Live != J) {
      kjob_t *Done = nullptr;
      if (!(Completed && KJobCFind(Names[I].c_str(), &Done, kjsmBasic) == SUCCESS && Done == J) &&
          !(KTJobFind(Names[I].c_str(), &Done) == SUCCESS && Done == J))
        continue;
    }
    if (!KUIJobCtlSelected(F, J, C.Cmd))
      continue;
    // "ALL" changes the jobs that still wait or run: one that has ended stays in the table
    // only until the iteration's end and is none of them (named, it is told it has ended).
    if (C.AllJobs && C.Cmd == kjcmModify && !Completed &&
        (J->State == kjsRemoved || J->State == kjsCompleted))
      continue;
    if (!KUIJobCtlAuthorized(C, J))
      continue;
    Reached++;

    switch (C.Cmd) {
    case kjcmCancel:
    case kjcmForceCancel:
    case kjcmTerminate:
      __KUIJobCtlCancel(C, J);
      break;
    case kjcmCheckpoint:
    case kjcmSuspend: {
      bool OK;
      if (C.Flags.find("unmigrate") != std::string::npos) {
        OK = KUIJobCtlUnMigrate(C, J);
      } else {
        char Msg[KMAX_LINE] = {};
        OK = __KUIJobPreempt(J, C.Args.c_str(), C.U,
                             (C.Cmd == kjcmCheckpoint) ? kppCheckpoint : kppSuspend,
                             C.Message.c_str(), Msg) == 1;
        KUIJobCtlSay(C, Msg);
      }
      if (OK) {
        KUIJobCtlCount(C, J, true);
        KUIJobCtlSave(J);
      }
      break;
    }
    case kjcmJoin:
      KUIJobCtlJoin(C, J);
      break;
    case kjcmModify:
      if (KUIJobModify(J, C.Auth, AFlags, S, C.RE) == SUCCESS) {
        KUIJobCtlCount(C, J, true);
        if (KSched.AdminEventAggregationTime >= 0)
          KUIDeadLine = std::min(KUIDeadLine, KSched.Time + KSched.AdminEventAggregationTime);
      }
      break;
    case kjcmRequeue:
      if (!KUIJobCtlRequeue(C, J, Err))
        return KUIJobCtlEnd(S, Err.c_str(), FAILURE);
      break;
    case kjcmResume: {
      char Msg[KMAX_LINE] = {};
      if (__KUIJobResume(J, Msg) == 1) {
        KUIJobCtlCount(C, J, true);
        KUIJobCtlSave(J);
      }
      KUIJobCtlSay(C, Msg);
      break;
    }
    case kjcmSignal:
      KUIJobCtlSignal(C, J);
      break;
    case kjcmStart: {
      int Result = FAILURE;
      if (__KUIJobCtlStart(C, J, &Result) == kuijsEndRequest)
        return Result;
      break;
    }
    default:
      break; // accepted without action
    }
  }

  if (C.Cmd == kjcmCancel || C.Cmd == kjcmTerminate)
    __KUIJobCtlCancelDeferred(C);
  // A cancel of many jobs frees their queue-side records at once (they are kept as completed
  // jobs): counted like a purge, so that a cancelled queue's room goes back to the system.
  // One job at a time counts too, but trims only once enough were counted.
  if (C.Cancelled > 0)
    KUMemTrimAfter(C.Cancelled);

  // "ALL" (or constraints alone) that left no job the requestor may act on selected none.
  if (C.AllJobs && Reached == 0 && C.Reply.empty() && !C.Counted)
    return __KUIJobCtlNothing(S, C.Cmd);
  if (!C.Reply.empty())
    KUISAddData(S, C.Reply.c_str());
  if (C.Counted)
    return SUCCESS;
  if (C.Reply.empty() && S->SDE == nullptr)
    KUISAddData(S, "invalid command/arguments received\n");
  return FAILURE;
}

int KUIJobCtl(ksocket_t *S, kbitmap_t *AFlags, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  KUISClear(S);

  if (S->RDE == nullptr) {
    const char *Text = (S->RBuffer != nullptr) ? strchr(S->RBuffer, '<') : nullptr;
    kxml_t *E = nullptr;
    if (Text == nullptr || KXMLFromString(&E, Text) == FAILURE || E == nullptr) {
      char Raw[KMAX_LINE] = {};
      if (S->RBuffer != nullptr)
        KUStrCpy(Raw, S->RBuffer, sizeof(Raw));
      KLOGEVENT(KWM_CORRUPT_COMMAND_RECEIVED, Raw);
      return KUIJobCtlEnd(S, "ERROR:    corrupt command received\n", FAILURE);
    }
    S->RDE = E;
  }

  kuijobctl_t C;
  C.S = S;
  C.RE = S->RDE;
  C.AFlags = AFlags;
  // The requestor is the authenticated one, never a name from the request.
  C.Auth = (Auth != nullptr) ? Auth : ((S->RID != nullptr) ? S->RID : "");

  char Action[KMAX_NAME];
  if (KXMLGetAttr(C.RE, "action", nullptr, Action, sizeof(Action)) == FAILURE) {
    KLOGEVENT(KWM_CORRUPT_COMMAND_RECEIVED, "no action");
    return KUIJobCtlEnd(S, "ERROR:    corrupt command received\n", FAILURE);
  }
  KXMLGetAttrKString(C.RE, "job", nullptr, C.JobExp);
  if (C.JobExp.size() >= KUIJC_JOBEXP_SIZE)
    C.JobExp.resize(KUIJC_JOBEXP_SIZE - 1);
  {
    char Name[KMAX_NAME];
    char Value[KMAX_LINE];
    kxml_t *CE = nullptr;
    int CTok = -1;
    while (KS3GetSet(C.RE, &CE, &CTok, Name, sizeof(Name), Value, sizeof(Value)) == SUCCESS)
      if (strcmp(Name, "message") == 0)
        C.Message = Value;
  }

  // A submission never reads the filter (a large record to clear): it is made for every
  // other command, and for a submission only to check Where constraints the request holds.
  std::unique_ptr<kuijcfilter_t> F;
  std::string Err;
  if (KUGetIndexCI(Action, KJobCtlCmds, FALSE, 0) != kjcmSubmit || __KUIJCHasWhere(C.RE)) {
    F = std::make_unique<kuijcfilter_t>();
    if (KUIJobCtlReadWhere(C.RE, *F, Err) == FAILURE)
      return KUIJobCtlEnd(S, Err.c_str(), FAILURE);
  }

  KXMLGetAttrKString(C.RE, "flags", nullptr, C.Flags);
  {
    char Args[KMAX_LINE] = {};
    KXMLGetAttr(C.RE, "args", nullptr, Args, sizeof(Args));
    C.Args = Args;
  }
  const int CI = KUGetIndexCI(Action, KJobCtlCmds, FALSE, 0);
  if (CI <= 0 || CI >= kjcmLAST) {
    KLOGEVENT(KWM_UNEXPECTED_SUBCOMMAND_RECEIVED, Action);
    char Line[KMAX_LINE];
    snprintf(Line, sizeof(Line), "ERROR:    unexpected subcommand '%s'\n", Action);
    return KUIJobCtlEnd(S, Line, FAILURE);
  }
  C.Cmd = static_cast<KJobCtlCmdEnum>(CI);

  switch (C.Cmd) {
  case kjcmRerun: {
    if (KUIJobCtlIdentify(C) == FAILURE)
      return FAILURE;
    const int RC = __KUIJobRerun(C.JobExp.c_str(), S, C.U, C.Peer);
    KUISpoolHoldReply(S, RC);
    return RC;
  }
  case kjcmSubmit:
    return KUIJobSubmit(S, C.Auth, 0, C.RE, nullptr, nullptr);
  case kjcmQuery:
    bmset(&S->Flags, ksftReadOnlyCommand);
    return KUIJobQuery(C.JobExp.c_str(), C.Auth, F->JC, KPar, S, F->TimeFrame.c_str(), C.RE);
  default:
    break;
  }

  // Which flag counts: "group", else "follow-dependency", else "completed".
  bool Group = false, Completed = false;
  if (C.Flags.find("group") != std::string::npos)
    Group = true;
  else if (strcasestr(C.Flags.c_str(), "follow-dependency") != nullptr)
    ;
  else if (strcasestr(C.Flags.c_str(), "completed") != nullptr)
    Completed = true;
  C.FollowDep = !Group && strcasestr(C.Flags.c_str(), "follow-dependency") != nullptr;

  if (C.JobExp.empty()) {
    if (!F->AnySelector())
      return KUIJobCtlEnd(S, "no job expression specified", FAILURE);
    C.JobExp = "ALL";
  }

  karray_t List{};
  KUArrayListCreate(&List, sizeof(kjob_t *), 16);
  struct listguard_t {
    karray_t *L;
    ~listguard_t() { KUArrayListFree(L); }
  } Guard{&List};

  const std::string &Exp = C.JobExp;
  const bool All = Exp == "ALL" || Exp == "[ALL]";
  const bool Pattern = KSched.UseJobRegEx == TRUE || All ||
                       Exp.find("r:") != std::string::npos || Exp.find("x:") != std::string::npos;
  if (Pattern) {
    char Msg[KMAX_LINE] = {};
    if (KUREToList(Exp.c_str(), kxoJob, nullptr, &List, FALSE, Msg, sizeof(Msg)) == FAILURE ||
        List.NumItems == 0) {
      Msg[0] = '\0';
      const int RC = KUREToList(Exp.c_str(), kxoJob, nullptr, &List, TRUE, Msg, sizeof(Msg));
      // Every job of an empty queue is no job: the request selects nothing (answered below,
      // once the requestor is known). A pattern that matches nothing names no job.
      const bool EmptyAll = All && List.NumItems == 0 && (RC == SUCCESS || Msg[0] == '\0');
      if (!EmptyAll && (RC == FAILURE || List.NumItems == 0)) {
        char Line[KMAX_LINE * 2];
        snprintf(Line, sizeof(Line), "ERROR:    invalid job expression received '%s' : %s\n",
                 Exp.c_str(), (Msg[0] != '\0') ? Msg : "no job specified");
        return KUIJobCtlEnd(S, Line, FAILURE);
      }
    }
    C.AllJobs = All;
  } else {
    std::string GJID;
    KXMLGetAttrKString(C.RE, "GJID", nullptr, GJID);
    if (KUIJobCtlPlainList(Exp, GJID, Group, Completed, &List, Err) == FAILURE)
      return KUIJobCtlEnd(S, Err.c_str(), FAILURE);
  }

  if (KUIJobCtlIdentify(C) == FAILURE)
    return FAILURE;

  if (List.NumItems == 0)
    return __KUIJobCtlNothing(S, C.Cmd);
  // What the reply tells of is durable before it goes (include/KUISpoolReply.h).
  const int RC = __KUIJobCtlJobs(C, *F, List, Completed);
  KUISpoolHoldReply(S, RC);
  return RC;
}
