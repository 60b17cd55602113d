// Job submission on the main thread (include/KUIJobSubmit.h).
#include "KUIJobSubmit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

#include "KAMDir.h"
#include "KClientCfg.h"
#include "KCPJournal.h"
#include "KCPSpool.h"
#include "KCred.h"
#include "KCredTotals.h"
#include "KDocDir.h"
#include "KFU.h"
#include "KJob.h"
#include "KClass.h"
#include "KJobArray.h"
#include "KJobDefaults.h"
#include "KJobDepend.h"
#include "KJobDerive.h"
#include "KJobEStart.h"
#include "KJobEnv.h"
#include "KJobEval.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobMigrate.h"
#include "KJobName.h"
#include "KJobParCheck.h"
#include "KJobParRes.h"
#include "KJobPrio.h"
#include "KJobRestrict.h"
#include "KJobSelectKNL.h"
#include "KJobSetAttr.h"
#include "KJobSpool.h"
#include "KJobStart.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KJRMX.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMB.h"
#include "KMessages.h"
#include "KObjectEvent.h"
#include "KQOSAccess.h"
#include "KRM.h"
#include "KRMDir.h"
#include "KRMJob.h"
#include "KRMRecord.h"
#include "KS3Queue.h"
#include "KStatUtil.h"
#include "KSU.h"
#include "KSysAction.h"
#include "KSysAuth.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUISRequest.h"
#include "KUISpoolReply.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUPipe.h"
#include "KS3.h"
#include "KUStr.h"
#include "KUser.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// What one request carries from job to job.
struct kuisubmit_t {
  // May be null for a submission without a client. __KUIJSSend, the journal removal and the steps
  // that read the socket's fields test for that, so a job can be made with no one to answer.
  ksocket_t *S = nullptr;
  const char *Auth = nullptr;
  // Set from the "peer:" prefix of Auth alone. The look-up of the peer's manager can still leave
  // PeerRM null, so test PeerRM itself before reading through it.
  bool IsPeer = false;
  krm_t *PeerRM = nullptr;
  // Set by __KUIJSChooseRM before the first job is made and not null once that succeeded, which is
  // why the failure path in KUIJobSubmit writes through it without a test.
  krm_t *LocalRM = nullptr;
  kxml_t *ReplyRoot = nullptr; // owned in XML mode
  bool WorkflowIDs = false;
  // The caller's buffer or null. It must hold KMAX_LINE bytes, since __KUIJSMsg copies up to that
  // size.
  char *Msg = nullptr;
};

// What one job element carries through its steps.
struct kuisubmitjob_t {
  // Becomes null when __KUIJobSubmitRemove drops the job. KJobMigrate also gets the address of
  // this field, so a local copy of the pointer must be read again after a migration.
  kjob_t *J = nullptr;
  // False when the evaluation failed for a partition or class reason that may pass with time. The
  // job is kept, and __KUIJSPlace then neither refuses it for lack of a destination nor picks a
  // partition to migrate it to at once.
  bool EvalOK = true;
  // The first manager that fits, while DestCount goes on counting all that fit. A count of 1
  // therefore means that the choice is unambiguous. A template's workload manager or the best
  // partition's manager can replace this later.
  krm_t *DestRM = nullptr;
  int DestCount = 0;
  // Copied from the local queue manager's krmfJobNoExec flag during the destination search.
  // __KUIJSPlace turns it into kjfNoRMStart on the job.
  bool LocalNoExec = false;
  // One text line for each partition that failed the feasibility check. The client sees it only
  // when no destination was found at all.
  std::string Refusals;
  char Reply[KMAX_LINE] = "";
};

} // namespace

static void __KUIJSSend(ksocket_t *S, const char *Text)
{
  // A null socket, null text and empty text are all no-ops, so callers can pass on whatever they
  // have, such as an AMsg that was left empty.
  if (S != nullptr && Text != nullptr && Text[0] != '\0')
    KUISAddData(S, Text);
}

static void __KUIJSMsg(char *Msg, const char *Text)
{
  // Null text empties the buffer instead of leaving an older message in it.
  if (Msg != nullptr)
    KUStrCpy(Msg, (Text != nullptr) ? Text : "", KMAX_LINE);
}

// A word of the comma- or blank-separated flag text, any case.
static bool __KUIJSHasFlag(const char *Flags, const char *Word)
{
  if (Flags == nullptr)
    return false;
  // strtok_r writes terminators into the text it splits, so it works on a copy and the caller's
  // flags stay whole for the next search. Words are compared in full: "xml,WORKFLOWJOBIDS"
  // contains XML, while "XMLX" does not.
  std::string L = Flags;
  char *Save = nullptr;
  for (char *T = strtok_r(L.data(), ", \t", &Save); T != nullptr; T = strtok_r(nullptr, ", \t", &Save))
    if (strcasecmp(T, Word) == 0)
      return true;
  return false;
}

static void __KUIJSJournalRemove(ksocket_t *S)
{
  if (S != nullptr)
    KCPSubmitJournalRemoveEntry(S->JournalID);
}

// Returns the number of jobs removed, 0 or 1. The caller's pointer is null afterwards, and the
// steps that follow read that as "the job is gone", so pass the address of the field that holds
// the job and not of a copy.
int __KUIJobSubmitRemove(kjob_t **JP)
{
  if (JP == nullptr || *JP == nullptr)
    return 0;
  kjob_t *J = *JP;
  KJobStoreState(J, kjsRemoved);
  KJobTransition(J, TRUE, FALSE);
  // The local queue finds its entry by the job's name, so this must come before KJobRemove, after
  // which J may no longer be read.
  if (J->SubmitRM != nullptr && bmisset(&J->SubmitRM->IFlags, krmifLocalQueue) == TRUE)
    KS3RemoveLocalJob(J->SubmitRM, J->Name);
  KJobRemove(JP);
  *JP = nullptr;
  return 1;
}

int __KUIJobCtlSubmitLogRejectEvent(kjob_t *J, const char *Text)
{
  if (J == nullptr)
    return FAILURE;
  // Null text is published as an empty string. The only FAILURE is for a null job, so callers may
  // pass a job pointer that a migration has cleared.
  KLOGPUBLISH(KWM_JOB_REJECT, J->Name, (Text != nullptr) ? Text : "");
  return SUCCESS;
}

// A request-level refusal written for the scheduler's default job.
static void __KUIJSDefaultReject(const char *Text)
{
  // No job has been made at this point, so the event needs a stand-by object. Without a default
  // job nothing is recorded here, and only what the caller sends or copies tells of the refusal.
  if (KSched.DefaultJ == nullptr)
    return;
  KOWriteEvent(KSched.DefaultJ, kxoJob, krelJobReject, Text, nullptr, nullptr);
  __KUIJobCtlSubmitLogRejectEvent(KSched.DefaultJ, Text);
}

// The standard rejection of a made job: event, reject message, reply line, removal, Msg.
static int __KUIJSReject(kuisubmit_t &Q, kuisubmitjob_t &W, const char *Line, const char *MsgText)
{
  // The event and the reject message read the job, so both come before its removal. Line and
  // MsgText must not point into the job, because they are used after it is gone. The result is
  // FAILURE in each case, so callers can return it directly.
  KOWriteEvent(W.J, kxoJob, krelJobReject, Line, nullptr, nullptr);
  __KUIJobCtlSubmitLogRejectEvent(W.J, Line);
  __KUIJSSend(Q.S, Line);
  __KUIJobSubmitRemove(&W.J);
  __KUIJSMsg(Q.Msg, MsgText);
  return FAILURE;
}

// -- the submit filter

int KUIJobSubmitFilterXML(kxml_t **JEP, char *EMsg)
{
  if (JEP == nullptr || EMsg == nullptr)
    return FAILURE;
  // Cleared first, so an empty EMsg on FAILURE cannot be confused with text from an earlier step.
  // With no filter configured the element goes through untouched.
  EMsg[0] = '\0';
  if (KSched.ServerSubmitFilter[0] == '\0')
    return SUCCESS;
  kxml_t *JE = *JEP;
  if (JE == nullptr || JE->Name == nullptr || strcmp(JE->Name, "job") != 0)
    return SUCCESS;
  std::string Text;
  if (KXMLToKString(JE, Text, nullptr, TRUE, FALSE) == FAILURE) {
    KUStrCpy(EMsg, "error converting request to XML", KMAX_LINE);
    return FAILURE;
  }
  kpsi_t P{};
  kpsi_t *PP = nullptr;
  // Without a positive timeout PP stays null and the filter is run with no limit handed over.
  if (C.Timeout > 0) {
    P.TimeoutInUSec = static_cast<unsigned long>(C.Timeout);
    PP = &P;
  }
  std::string Out, Err;
  int RC = 0;
  char RMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  KUReadPipe2(KSched.ServerSubmitFilter, Text.c_str(), &Out, &Err, PP, &RC, RMsg, &SC);
  // Err is the message by default. A timeout replaces it with RMsg, and a failure with an empty
  // Err gets a composed text. For example, a filter that ends with status 3 and says nothing
  // yields "failed with status code 3".
  KUStrCpy(EMsg, Err.c_str(), KMAX_LINE);
  if (SC == kscTimeout) {
    KUStrCpy(EMsg, RMsg, KMAX_LINE);
    return FAILURE;
  }
  // Two separate conditions: the command could not be run properly, or it ran and returned a
  // status other than 0. Either one refuses the submission.
  if (SC != kscNoError || RC != 0) {
    if (Err.empty())
      KUStrCpy(EMsg,
               ("\nFilter Command '" + std::string(KSched.ServerSubmitFilter) +
                "' failed with status code " + std::to_string(RC) + "\n")
                   .c_str(),
               KMAX_LINE);
    return FAILURE;
  }
  // The parsed answer replaces the caller's pointer only on success, and the old element is not
  // freed here because it still belongs to the request tree. The caller therefore owns the new
  // element and must destroy it when the pointer differs from the one it passed in.
  kxml_t *NE = nullptr;
  char PMsg[KMAX_LINE] = "";
  if (KXMLFromString(&NE, Out.c_str(), nullptr, PMsg) == FAILURE || NE == nullptr) {
    KUStrCpy(EMsg,
             ("failed to parse the XML output of Filter Command " +
              std::string(KSched.ServerSubmitFilter) + ": (" + PMsg + ")\n")
                 .c_str(),
             KMAX_LINE);
    return FAILURE;
  }
  *JEP = NE;
  return SUCCESS;
}

// -- QoS

int __KUIJobCtlSubmitCheckQOS(kjob_t *J, char *Line, int LineSize)
{
  if (J == nullptr)
    return FAILURE;
  static const char *Invalid = "ERROR:  cannot submit job - invalid QOS requested\n";
  // When the fairshare tree is required and the job has an account, the QoS the user asked for is
  // tested, otherwise the one the job holds now. A job without either simply skips the fairshare
  // test.
  kqos_t *Test = (KSched.FSTreeIsRequired == TRUE && J->Credential.A != nullptr)
                     ? J->QOSRequested
                     : J->Credential.Q;
  if (Test != nullptr && KQOSValidateFairshare(J, Test) == FAILURE) {
    snprintf(Line, static_cast<size_t>(LineSize),
             "ERROR:  cannot submit job - invalid QOS/User/Account combination in fairshare\n");
    return FAILURE;
  }
  const kbitmap_t &P = KSched.QOSRejectPolicyBM;
  // The requested QoS differs from the one in use, and neither a fallback QoS nor a fallback
  // account explains the difference. Access is therefore asked for again here and the reject
  // policy decides what a denial means.
  if (J->QOSRequested != nullptr && J->QOSRequested != J->Credential.Q &&
      bmisset(&J->IFlags, kjifFBQOSInUse) == FALSE && bmisset(&J->IFlags, kjifFBAcctInUse) == FALSE) {
    kqos_t *Def = nullptr;
    if (KQOSGetAccess(J, J->QOSRequested, nullptr, nullptr, &Def) == SUCCESS) {
      KJobSetQOS(J, J->QOSRequested);
      return SUCCESS;
    }
    // The policy bits are tested one after the other, not as alternatives. With kjrpIgnore alone
    // the job takes the default QoS, if one was found, and goes on. With kjrpCancel it is refused
    // even when kjrpIgnore is set too. With neither it keeps the QoS it has.
    if (bmisset(&P, kjrpIgnore) == TRUE && Def != nullptr)
      KJobSetQOS(J, Def);
    if (bmisset(&P, kjrpCancel) == TRUE) {
      snprintf(Line, static_cast<size_t>(LineSize), "%s", Invalid);
      return FAILURE;
    }
    return SUCCESS;
  }
  // Reached when there was no open QoS request. A job already marked with kjifCancel gets the same
  // refusal, but only under the cancel policy.
  if (bmisset(&P, kjrpCancel) == TRUE && bmisset(&J->IFlags, kjifCancel) == TRUE) {
    snprintf(Line, static_cast<size_t>(LineSize), "%s", Invalid);
    return FAILURE;
  }
  return SUCCESS;
}

// -- virtual containers

const kvc_t *KUIJobSubmitCreatedVC(const kjob_t *J)
{
  if (J == nullptr)
    return nullptr;
  // Returns a pointer into the job's own containers, so the caller must not free it or keep it
  // beyond the container's life.
  for (const kln_t *L = J->ParentVCs; L != nullptr; L = L->Next) {
    const kvc_t *VC = static_cast<const kvc_t *>(L->Ptr);
    if (VC != nullptr && VC->CreateJob == J->Name)
      return VC;
  }
  return nullptr;
}

std::string KUIJobSubmitVCJobsToString(kjob_t *J)
{
  std::string Before, After;
  if (J == nullptr)
    return "";
  for (kln_t *L = J->ParentVCs; L != nullptr; L = L->Next) {
    const kvc_t *VC = static_cast<const kvc_t *>(L->Ptr);
    if (VC == nullptr)
      continue;
    for (kln_t *O = VC->Jobs; O != nullptr; O = O->Next) {
      kjob_t *Other = static_cast<kjob_t *>(O->Ptr);
      if (Other == nullptr || Other == J)
        continue;
      // Jobs for which the dependency check with J says TRUE go behind J, the others before it. If
      // J shares a container with a and b and the check holds for b alone, the result is "a J b ".
      // A job that shares two containers with J is listed twice.
      std::string &Into = (KJobCheckCircularDependencies(Other, J) == TRUE) ? After : Before;
      Into += Other->Name;
      Into += ' ';
    }
  }
  return Before + J->Name + " " + After;
}

// -- request set-up

// The local-queue manager that makes the jobs; FAILURE ends the request (Msg and socket set).
static int __KUIJSChooseRM(kuisubmit_t &Q, const kxml_t *RE)
{
  // Two ways lead to a manager: the type named by the request's option attribute, or else the
  // first manager this server may submit through. Whatever is found, the end of the function
  // insists on a local queue and falls back to the internal one.
  char Option[KMAX_NAME] = "";
  krm_t *Chosen = nullptr;
  const bool Root = KSched.UID == 0;
  if (KXMLGetAttr(RE, "option", nullptr, Option, sizeof(Option)) == SUCCESS && Option[0] != '\0') {
    // The last argument is the value returned for an unknown word, so index 0 means that the
    // option names no manager type.
    const int T = KUGetIndexCI(Option, KRMType, FALSE, 0);
    if (T == 0) {
      __KUIJSMsg(Q.Msg, "unknown ksub submit option in XML\n");
      __KUIJSDefaultReject("unknown ksub submit option in XML");
      return FAILURE;
    }
    for (int I = 0; I < KMAX_RM && KRM[I].Name[0] != '\0'; I++) {
      krm_t *R = &KRM[I];
      if (KRMIsReal(R) == FALSE || bmisset(&R->IFlags, krmifLocalQueue) == FALSE ||
          R->Type != T)
        continue;
      // A server that does not run as root may use only a local queue of type krmtKuvo. Other
      // matching types are passed over and the internal queue is used in the end.
      if (!Root && R->Type != krmtKuvo)
        continue;
      Chosen = R;
      break;
    }
  } else {
    // The presence of the variable counts, not its value. It lets a server without root rights
    // take the first real manager of any type.
    const bool Force = getenv("KFORCESUBMIT") != nullptr;
    bool Found = false;
    for (int I = 0; I < KMAX_RM && KRM[I].Name[0] != '\0'; I++) {
      krm_t *R = &KRM[I];
      if (KRMIsReal(R) == FALSE)
        continue;
      // The search mostly answers whether submission is possible at all. The manager found is kept
      // only if it is a local queue, as the test after this block shows.
      if (Root || Force ||
          (R->Type == krmtPBS && bmisset(&R->Flags, krmfProxyJobSubmission) == TRUE) ||
          (R->Type == krmtWiki && R->SubType == krmstSLURM) || R->Type == krmtNative ||
          R->Type == krmtKWS || R->Type == krmtKuvo) {
        Chosen = R;
        Found = true;
        break;
      }
    }
    if (!Found) {
      __KUIJSDefaultReject("cannot submit job - migration not enabled");
      __KUIJSSend(Q.S, "cannot submit job - migration not enabled, see admin for further assistance");
      KSched.NoJobMigrationMethod = TRUE;
      __KUIJSMsg(Q.Msg, "migration not enabled\n");
      return FAILURE;
    }
  }
  // Covers an option that matched no usable manager as well as a found manager that is no local
  // queue. For example, a known type with no entry in the table leaves Chosen null and the job
  // goes to the internal queue instead of being refused.
  if (Chosen == nullptr || bmisset(&Chosen->IFlags, krmifLocalQueue) == FALSE) {
    Chosen = nullptr;
    KRMGetInternal(&Chosen);
  }
  if (Chosen == nullptr) {
    __KUIJSSend(Q.S, "cannot locate local queue");
    __KUIJSMsg(Q.Msg, "internal error: cannot locate local queue\n");
    return FAILURE;
  }
  Q.LocalRM = Chosen;
  return SUCCESS;
}

// Sets child Name of JE to Value, creating it when missing.
static void __KUIJSSetChild(kxml_t *JE, const char *Name, const char *Value)
{
  // The child is looked up in any letter case, so an existing "owner" is overwritten instead of
  // getting an "Owner" beside it. If the child cannot be created the element is left as it was,
  // without a report.
  kxml_t *C = nullptr;
  if (KXMLGetChildCI(JE, Name, nullptr, &C) == FAILURE) {
    if (KXMLCreateE(&C, Name) == FAILURE)
      return;
    KXMLAddE(JE, C);
  }
  KXMLSetVal(C, Value, kdfString);
}

// -- per-job validation (after the job is made)

// Job flags that change how the scheduler treats other users' work or the machine: only an
// administrator of one of the two highest levels gives them at submission (as kjobctl -m refuses
// them to others), or the job's QoS grants them.
static const KJobFlagEnum __KUIJSAdminFlags[] = {
  kjfPreemptor, kjfIgnState, kjfIgnNodePolicies, kjfIgnPolicies, kjfIgnIdleJobRsv,
  kjfSystemJob, kjfAdminSetIgnPolicies,
};

// FAILURE with the refusal in Line (KMAX_LINE bytes) when a requestor who is no administrator
// (nor a peer) asks for one of those flags.
static int __KUIJSCheckAdminFlags(const kuisubmit_t &Q, const kjob_t *J, char *Line)
{
  // Peers are exempt, whether known by their prefix or by a manager.
  if (Q.IsPeer || Q.PeerRM != nullptr || Q.Auth == nullptr)
    return SUCCESS;
  kbitmap_t Levels;
  // The call must succeed and the levels it fills in must include kcalGranted. Either one alone
  // does not exempt the requestor.
  if (KSysGetAuth(Q.Auth, kcsKSchedCtl, &Levels) == SUCCESS && bmisset(&Levels, kcalGranted) == TRUE)
    return SUCCESS;
  const kqos_t *QOS = J->Credential.Q;
  for (KJobFlagEnum F : __KUIJSAdminFlags) {
    // SpecFlags is tested, so what counts is the flag as asked for. A flag that the job's QoS
    // lists is accepted. The loop stops at the first refused flag, so the message names one even
    // when several were asked for.
    if (bmisset(&J->SpecFlags, F) == FALSE || (QOS != nullptr && bmisset(&QOS->F.JobFlags, F) == TRUE))
      continue;
    snprintf(Line, KMAX_LINE, "ERROR:    job flag '%s' may be given by administrators only\n",
             KJobFlags[F]);
    return FAILURE;
  }
  return SUCCESS;
}

static int __KUIJSValidateX(kuisubmit_t &Q, kuisubmitjob_t &W, char *EMsg)
{
  kjob_t *J = W.J;
  char Line[KMAX_LINE];
  if (J->RMXString != nullptr && J->RMXString[0] != '\0') {
    // Missing dependencies matter here unless the configured action is to run the job or to assume
    // success. In those two cases the string is processed without the submit-evaluation mark.
    const bool Strict = KSched.MissingDependencyAction != kmdaRun &&
                        KSched.MissingDependencyAction != kmdaAssumeSuccess;
    if (Strict)
      bmset(&J->IFlags, kjifSubmitEval);
    // The string is processed from a copy, because the call also gets the job and may change the
    // very field the text came from.
    const std::string X = J->RMXString;
    EMsg[0] = '\0';
    if (KJobProcessExtensionString(J, X.c_str(), kxaNONE, nullptr, EMsg) == FAILURE) {
      snprintf(Line, sizeof(Line), "ERROR:  cannot submit job - %s\n",
               (EMsg[0] != '\0') ? EMsg : "error in argument string (e.g. -l argument)");
      __KUIJSSend(Q.S, Line);
      __KUIJobSubmitRemove(&W.J);
      __KUIJSMsg(Q.Msg, "error in extension string\n");
      return FAILURE;
    }
    bmunset(&J->IFlags, kjifSubmitEval);
  }
  if (__KUIJobCtlSubmitCheckQOS(J, Line, sizeof(Line)) == FAILURE)
    return __KUIJSReject(Q, W, Line, "error with job's QOS\n");
  // Must follow the QoS check, which can give the job another QoS, because a QoS may grant the
  // flags tested here. It must also follow the extension string, which is processed on the job
  // before it.
  if (__KUIJSCheckAdminFlags(Q, J, Line) == FAILURE)
    return __KUIJSReject(Q, W, Line, "job flag for administrators only\n");
  // The steps below, from the class's node access policy to the job array, are run only for a job
  // that still has an extension string.
  if (J->RMXString == nullptr || J->RMXString[0] == '\0')
    return SUCCESS;

  kreq_t *RQ = J->Req[0];
  kclass_t *Cl = J->Credential.C;
  // The class's job set overrides the node access policy the job came with, except when the class
  // states knacNONE, which leaves the job's own policy alone.
  if (RQ != nullptr && Cl != nullptr && Cl->L.JobSet != nullptr &&
      Cl->L.JobSet->Req[0] != nullptr && Cl->L.JobSet->Req[0]->NAccessPolicy != knacNONE)
    RQ->NAccessPolicy = Cl->L.JobSet->Req[0]->NAccessPolicy;
  // An Opsys of 0 means that none was given. VM-create cannot go without one, while VM-only with 0
  // passes both this test and the next. A given system must be in VMOSListBM for either policy.
  if (RQ != nullptr && RQ->VMUsagePolicy == kvmupVMCreate && RQ->Opsys == 0) {
    __KUIJSSend(Q.S, "VM usage policy of VM-create requires that an operating system be specified");
    __KUIJobSubmitRemove(&W.J);
    __KUIJSMsg(Q.Msg, "error with job's VMUsage policy\n");
    return FAILURE;
  }
  if (RQ != nullptr &&
      (RQ->VMUsagePolicy == kvmupVMCreate || RQ->VMUsagePolicy == kvmupVMOnly) &&
      RQ->Opsys != 0 && bmisset(&KSched.VMOSListBM, RQ->Opsys) == FALSE) {
    __KUIJSSend(Q.S, "Invalid OS specified for VM workload");
    __KUIJobSubmitRemove(&W.J);
    __KUIJSMsg(Q.Msg, "invalid OS specified for VM workload\n");
    return FAILURE;
  }
  EMsg[0] = '\0';
  if (KJobProcessRestrictedAttrs(J, EMsg) == FAILURE) {
    snprintf(Line, sizeof(Line), "ERROR:  cannot submit job - error creating triggers (%s)\n", EMsg);
    return __KUIJSReject(Q, W, Line, EMsg);
  }
  // The array is built last, so that none of the refusals above has to deal with a loaded array.
  if (J->Array != nullptr) {
    EMsg[0] = '\0';
    if (KJobLoadArray(J, EMsg) == FAILURE) {
      snprintf(Line, sizeof(Line), "ERROR:  cannot submit job - error creating job array (%s)\n", EMsg);
      return __KUIJSReject(Q, W, Line, EMsg);
    }
  }
  return SUCCESS;
}

static int __KUIJSEvaluate(kuisubmit_t &Q, kuisubmitjob_t &W, char *EMsg)
{
  kjob_t *J = W.J;
  char Line[KMAX_LINE];
  if (bmisset(&J->IFlags, kjifSubmitEval) == TRUE) {
    KAllocRejEnum Reason = karNONE;
    EMsg[0] = '\0';
    if (KJobEval(J, Q.PeerRM, nullptr, EMsg, &Reason) == FAILURE) {
      // A rejection over partition or class is soft unless fairshare caused it: the job stays and
      // is tried later. Any other reason refuses the submission.
      const bool Soft = (Reason == karPartition || Reason == karClass) &&
                        bmisset(&J->IFlags, kjifFairShareFail) == FALSE;
      if (!Soft) {
        if (EMsg[0] != '\0')
          snprintf(Line, sizeof(Line), "ERROR:    cannot submit job - %s\n", EMsg);
        else
          snprintf(Line, sizeof(Line), "ERROR:    invalid job specified\n");
        return __KUIJSReject(Q, W, Line, EMsg);
      }
      W.EvalOK = false;
      // Puts the earliest start at least two seconds ahead and never brings it forward. With a
      // scheduler time of 1000, a start time of 0 becomes 1002 and one of 5000 stays.
      const unsigned long Soon = static_cast<unsigned long>(KSched.Time) + 2;
      if (J->SMinTime < Soon)
        J->SMinTime = Soon;
    }
    bmunset(&J->IFlags, kjifSubmitEval);
  }
  // Applies to a slave with submission disabled and to jobs whose system id begins with this
  // server's name, so a job that carries another system's id gets past this test.
  if (KSched.Mode == ksmSlave && KSched.DisableSlaveJobSubmit == TRUE && J->SystemID != nullptr &&
      strncmp(J->SystemID, KSched.Name, strlen(KSched.Name)) == 0) {
    if (EMsg[0] != '\0')
      snprintf(Line, sizeof(Line), "ERROR:    cannot submit job from slave - %s\n", EMsg);
    else
      snprintf(Line, sizeof(Line), "ERROR:    cannot submit job from slave\n");
    return __KUIJSReject(Q, W, Line, "cannot submit job from slave\n");
  }
  if (!Q.IsPeer) {
    // Credential limits are counted for this server's own requestors. Jobs from peers skip them
    // and get the membership tests of the other branch instead.
    EMsg[0] = '\0';
    if (KCredCheckTotals(J, EMsg) == FAILURE) {
      if (EMsg[0] != '\0')
        snprintf(Line, sizeof(Line), "ERROR:    cannot submit job - cred limit reached - %s\n", EMsg);
      else
        snprintf(Line, sizeof(Line), "ERROR:    cannot submit job - cred limit reached\n");
      return __KUIJSReject(Q, W, Line, "cred limit reached\n");
    }
  } else if (J->Credential.U != nullptr && J->Credential.G != nullptr && J->Credential.U->OID > 0) {
    // Detail doubles as the result: empty means that the user belongs to the group and, if the job
    // has one, to the account. The account is tested only after the group has passed, so the first
    // mismatch is the one reported.
    char Detail[KMAX_LINE] = "";
    if (KCredCheckGroupAccess(J->Credential.U, J->Credential.G) == FALSE)
      snprintf(Detail, sizeof(Detail), "user '%s' does not belong to group '%s'",
               J->Credential.U->Name, J->Credential.G->Name);
    else if (J->Credential.A != nullptr &&
             KCredCheckAcctAccess(J->Credential.U, J->Credential.G, J->Credential.A) == FALSE)
      snprintf(Detail, sizeof(Detail), "user '%s' does not belong to account '%s'",
               J->Credential.U->Name, J->Credential.A->Name);
    if (Detail[0] != '\0') {
      KLOGEVENT(KWM_JOB_CREDENTIALS, J->Name, Detail);
      snprintf(Line, sizeof(Line), "ERROR:    job requests invalid credential access (%s)\n", Detail);
      return __KUIJSReject(Q, W, Line, Line);
    }
  }
  // A no-queue job must start now or not at all. If no nodes can be selected it is refused instead
  // of waiting in the queue.
  if (bmisset(&J->SpecFlags, kjfNoQueue) == TRUE) {
    std::vector<knl_t> MNL(KMAX_REQ_PER_JOB + 1);
    std::vector<kmap_t> Maps(KMAX_REQ_PER_JOB + 1);
    char SMsg[KMAX_LINE] = "";
    int SC = 0;
    if (KJobSelectKNL(J, &KPar[0], nullptr, MNL.data(), Maps.data(), TRUE, FALSE, nullptr, SMsg,
                      &SC) == FAILURE)
      return __KUIJSReject(Q, W, "ERROR:    job cannot start immediately\n",
                           "job cannot start immediately\n");
    KJobStart(J, nullptr, nullptr, "no-queue job started");
  }
  return SUCCESS;
}

// -- destination

static bool __KUIJSCanSubmit(const krm_t *R)
{
  // A manager with an empty function list is judged by whether it has a submit URL. Once it lists
  // any function, the submit bit alone decides.
  if ((bmisclear(&R->FnList) == TRUE))
    return !R->FuncURL[krmJobSubmit].empty();
  return bmisset(&R->FnList, krmJobSubmit) == TRUE;
}

static void __KUIJSFindDestination(kuisubmitjob_t &W)
{
  kjob_t *J = W.J;
  // Fills DestRM, DestCount, LocalNoExec and Refusals in one pass. The manager and partition
  // tables both end at the first entry with an empty name, so the loops stop there or at the array
  // bound.
  for (int I = 0; I < KMAX_RM && KRM[I].Name[0] != '\0'; I++) {
    krm_t *R = &KRM[I];
    if (KRMIsReal(R) == FALSE)
      continue;
    // A local queue is never a destination. Only its no-exec flag is noted, and with several local
    // queues the last one in the table decides.
    if (bmisset(&R->IFlags, krmifLocalQueue) == TRUE) {
      W.LocalNoExec = bmisset(&R->Flags, krmfJobNoExec) == TRUE;
      continue;
    }
    // One feasible partition is enough for a manager. It must be on the job's partition list and
    // belong to this manager. Refusals noted before the match stay in the text but do no harm,
    // since they are shown only if nothing fits.
    bool ParOK = false;
    for (int P = 0; P < KMAX_PAR && KPar[P].Name[0] != '\0'; P++) {
      if (KPar[P].Name[0] == '\1' || bmisset(&J->PAL, P) == FALSE || KPar[P].RM != R)
        continue;
      char PMsg[KMAX_LINE] = "";
      if (KJobCheckParFeasibility(J, &KPar[P], (KSched.NoJobHoldNoResources == TRUE) ? FALSE : TRUE,
                                  PMsg) == SUCCESS) {
        ParOK = true;
        break;
      }
      W.Refusals += std::string("cannot use partition ") + KPar[P].Name + " in RM " + R->Name +
                    " - " + PMsg + "\n";
    }
    if (!ParOK)
      continue;
    // Native and KWS managers must be able to submit, unless the job is not to be started through
    // a manager. A Kuvo peer must be an execution server, not a client, in state active or down,
    // and the job must not be data-only. Other types need no more than the partition.
    if (R->Type == krmtNative || R->Type == krmtKWS) {
      if (bmisset(&J->Flags, kjfNoRMStart) == FALSE && !__KUIJSCanSubmit(R))
        continue;
    } else if (R->Type == krmtKuvo) {
      if ((R->State != krmsActive && R->State != krmsDown) ||
          bmisset(&R->Flags, krmfExecutionServer) == FALSE ||
          bmisset(&R->Flags, krmfClient) == TRUE || bmisset(&J->IFlags, kjifDataOnly) == TRUE)
        continue;
    }
    // The old value of the count is tested, so only the first fit is stored. With two fitting
    // managers DestRM is the first and DestCount is 2, which rules out the direct migration meant
    // for a single choice.
    if (W.DestCount++ == 0)
      W.DestRM = R;
  }
}

static void __KUIJSWorkloadRM(kuisubmitjob_t &W)
{
  kjtx_t *TX = W.J->TemplateExtensions;
  if (TX == nullptr || TX->WorkloadRMID == nullptr || TX->WorkloadRMID[0] == '\0')
    return;
  // The look-up is stored in the template extension and not repeated. If the name is unknown the
  // pointer stays null and the destination chosen before remains.
  if (TX->WorkloadRM == nullptr)
    KRMFind(TX->WorkloadRMID, &TX->WorkloadRM);
  if (TX->WorkloadRM != nullptr)
    W.DestRM = TX->WorkloadRM;
}

static int __KUIJSValidateAM(kuisubmit_t &Q, kuisubmitjob_t &W)
{
  // A job without a destination yet has no machine to validate against and passes.
  if (W.J == nullptr || W.DestRM == nullptr)
    return SUCCESS;
  char AMsg[KMAX_LINE] = "";
  // Validation must see the manager the job is about to go to, so callers settle DestRM first,
  // template's manager included. On failure the client is told, but the job is not removed here,
  // unlike in __KUIJSReject.
  const std::map<std::string, std::string> Over{{"Machine", W.DestRM->Name}};
  if (KAMDirJobValidateCreate(W.J, &Over, AMsg) == FAILURE) {
    __KUIJSSend(Q.S, AMsg);
    __KUIJSMsg(Q.Msg, AMsg);
    return FAILURE;
  }
  return SUCCESS;
}

static const char *__KUIJSDestType(const krm_t *R)
{
  return (R != nullptr) ? KRMType[R->Type] : "None";
}

// The reply of a submitted job: its name alone (the client prints it as its own line), or the
// remote form a peer reads.
static void __KUIJSIdReply(char *Reply, const char *Name, bool Remote)
{
  if (Remote)
    snprintf(Reply, KMAX_LINE, "%s:job %s successfully submitted\n", Name, Name);
  else
    snprintf(Reply, KMAX_LINE, "%s", Name);
}

static void __KUIJSStagedReply(char *Reply, const char *Name, const char *Cmd, bool Remote)
{
  // The remote form gives the command twice, the second time after a "|". Job 7 with command
  // run.sh reads "7:job 7 staged to run.sh successfully|run.sh".
  if (Remote)
    snprintf(Reply, KMAX_LINE, "%s:job %s staged to %s successfully|%s\n", Name, Name, Cmd, Cmd);
  else
    snprintf(Reply, KMAX_LINE, "INFO:    job %s staged to %s successfully\n", Name, Cmd);
}

// The migration failed: the job goes, the client learns why and the status.
static int __KUIJSMigrateFailed(kuisubmit_t &Q, kuisubmitjob_t &W, const char *Line,
                                KStatusCodeEnum Status)
{
  // Line is the caller's own buffer and outlives the job, so it can be sent after the removal. The
  // status reaches the client only through a socket.
  KOWriteEvent(W.J, kxoJob, krelJobReject, Line, nullptr, nullptr);
  __KUIJobCtlSubmitLogRejectEvent(W.J, Line);
  __KUIJobSubmitRemove(&W.J);
  __KUIJSSend(Q.S, Line);
  if (Q.S != nullptr)
    KSCToKSC(Status, &Q.S->StatusCode);
  __KUIJSMsg(Q.Msg, Line);
  return FAILURE;
}

// An interactive job ends the request after its reply: 1 = SUCCESS, 0 = FAILURE.
static int __KUIJSInteractiveEnd(kuisubmit_t &Q, kuisubmitjob_t &W, bool OK)
{
  char Line[KMAX_LINE];
  // The submit string is copied out because the job is removed before the text is sent. A job
  // without that string counts as failed even if the migration worked, so OK is corrected below.
  if (OK && W.J != nullptr && W.J->RMSubmitString != nullptr)
    KUStrCpy(Line, W.J->RMSubmitString, sizeof(Line));
  else {
    KUStrCpy(Line, "ERROR:  cannot submit interactive job\n", sizeof(Line));
    OK = false;
  }
  KOWriteEvent(W.J, kxoJob, krelJobReject, Line, nullptr, nullptr);
  __KUIJobCtlSubmitLogRejectEvent(W.J, Line);
  // Usage must be counted while the job still exists.
  if (W.J != nullptr)
    KStatIncrementCredUsage(W.J);
  __KUIJobSubmitRemove(&W.J);
  __KUIJSSend(Q.S, Line);
  KSysRaiseEvent();
  if (!OK)
    __KUIJSMsg(Q.Msg, "cannot submit interactive job\n");
  return OK ? 1 : 0;
}

// This server's name as J's system id and J's own id as its global id. A job a peer handed
// over keeps the peer's system id (which names the system that owns it, and whose peer may
// control it) and the peer's global id, which the peer finds its job by.
static void __KUIJSOwnIDs(kjob_t *J)
{
  const bool FromPeer = bmisset(&J->IFlags, kjifRemote) == TRUE && J->SystemID != nullptr &&
                        J->SystemID[0] != '\0' && strcmp(J->SystemID, KSched.Name) != 0;
  if (!FromPeer)
    KJobSetAttr(J, kjaSID, (void **)KSched.Name, kdfString, kSet);
  // Three cases result. A local job gets this server's name and its own id. A peer's job that has
  // a global id keeps both. A peer's job without one keeps the system id and takes its name here
  // as the global id.
  if (FromPeer && J->SystemJID != nullptr && J->SystemJID[0] != '\0')
    return;
  const std::string Own = J->Name;
  KJobSetAttr(J, kjaGJID, (void **)Own.c_str(), kdfString, kSet);
}

// Destination and reply. Returns SUCCESS to go on with the next element, FAILURE to end the
// request with FAILURE, or 2 to end the request with SUCCESS (interactive jobs).
static int __KUIJSPlace(kuisubmit_t &Q, kuisubmitjob_t &W)
{
  // Three roads follow the destination search: migrate to the one clear destination, estimate the
  // best partition and migrate there, or leave the job in the internal queue. Each sets W.Reply
  // before it returns SUCCESS. J must be read again from W.J after KJobMigrate.
  kjob_t *J = W.J;
  __KUIJSFindDestination(W);
  int ComputeRMs = 0;
  KRMGetComputeRMCount(&ComputeRMs);
  // A server without a compute manager keeps the job queued: it is placed once one exists.
  if (W.DestRM == nullptr && W.EvalOK && ComputeRMs > 0) {
    // The refusals grow with the number of partitions, so snprintf cuts the list to fit this
    // buffer.
    char Line[KMAX_LINE * 2];
    if (!W.Refusals.empty())
      snprintf(Line, sizeof(Line), "ERROR:    cannot locate valid destination resource manager -\n%s",
               W.Refusals.c_str());
    else
      snprintf(Line, sizeof(Line), "ERROR:    cannot locate valid destination resource manager\n");
    KLOGEVENT(KWM_DESTINATION_RM, J->Name);
    return __KUIJSReject(Q, W, Line, "cannot locate valid destination resource manager\n");
  }
  // The mark goes into both flag sets, so it also holds where only SpecFlags is read. It keeps the
  // job from the migrations below unless the job is data-only.
  if (KSched.Mode == ksmSim || W.LocalNoExec) {
    bmset(&J->Flags, kjfNoRMStart);
    bmset(&J->SpecFlags, kjfNoRMStart);
  }
  const bool Interactive = bmisset(&J->Flags, kjfInteractive) == TRUE;
  if (Interactive)
    bmset(&J->IFlags, kjifDataOnly);

  // Data-only jobs, and with them interactive ones, take this road regardless of policy. Others
  // need a single fitting manager and a policy other than just-in-time, and then one further sign
  // that no choice is left: one compute manager, one specified partition, or a positive answer
  // from the partition's resource check.
  bool MigrateNow = bmisset(&J->IFlags, kjifDataOnly) == TRUE;
  if (!MigrateNow && bmisset(&J->Flags, kjfNoRMStart) == FALSE && W.EvalOK &&
      (KSched.JobMigratePolicy != kjmpJustInTime || Interactive) && W.DestCount == 1 &&
      W.DestRM != nullptr) {
    const kpar_t *DP = (W.DestRM->PtIndex > 0 && W.DestRM->PtIndex <= KMAX_PAR) ? &KPar[W.DestRM->PtIndex] : nullptr;
    MigrateNow = ComputeRMs == 1 || KJobGetSpecPALCount(J) == 1 ||
                 (DP != nullptr && KJobCheckParRes(J, DP) == 1);
  }
  char Message[KMAX_LINE] = "";
  KStatusCodeEnum Status = kscNoError;
  const bool Remote = bmisset(&J->IFlags, kjifRemote) == TRUE;

  // The destination is tested again because a data-only job sets MigrateNow without one.
  if (MigrateNow && W.DestRM != nullptr) {
    KAllocRejEnum Reason = karNONE;
    // The mark makes this a submit evaluation, now against the chosen manager. It is cleared only
    // on success, as a failure removes the job.
    bmset(&J->IFlags, kjifSubmitEval);
    if (KJobEval(J, nullptr, W.DestRM, Message, &Reason) == FAILURE) {
      char Line[KMAX_LINE * 2];
      snprintf(Line, sizeof(Line), "ERROR:    cannot migrate job to %s - %s\n",
               __KUIJSDestType(W.DestRM), Message);
      return __KUIJSReject(Q, W, Line, Message);
    }
    bmunset(&J->IFlags, kjifSubmitEval);

    // The automatic policy, or the immediate policy for a job with at least one hold. An immediate
    // job without holds is handled by the next block.
    if (KSched.JobMigratePolicy == kjmpAuto ||
        (KSched.JobMigratePolicy == kjmpImmediate && bmisclear(&J->Hold) == FALSE)) {
      const bool UseKuvoID = KSched.UseKuvoJobID == TRUE || bmisset(&J->Flags, kjfUseKuvoJobID) == TRUE;
      // The job takes the manager's id only if nothing asks for Kuvo ids, the manager is of
      // another type and does not keep ids in step itself, and it is the sole destination. The
      // rename after the migration depends on this mark.
      if (W.DestRM->Type != krmtKuvo && !UseKuvoID && W.DestRM->SyncJobID == FALSE && W.DestCount == 1)
        bmset(&J->IFlags, kjifUseDRMJobID);
      if (UseKuvoID)
        __KUIJSOwnIDs(J);
      __KUIJSWorkloadRM(W);
      if (__KUIJSValidateAM(Q, W) == FAILURE)
        return FAILURE;
      bool Migrated = false;
      // A manager that is not active is no error: the job stays queued and is answered with its
      // id.
      if (W.DestRM->State == krmsActive) {
        if (KJobMigrate(&W.J, W.DestRM, false, nullptr, Message, &Status) == FAILURE) {
          // A failed migration to a Kuvo manager leaves the job queued as well. For other types
          // the job is refused. Its name is needed for the message and the events, so the removal
          // comes last.
          if (W.DestRM->Type != krmtKuvo) {
            char Line[KMAX_LINE * 2];
            snprintf(Line, sizeof(Line), "ERROR:    cannot migrate job '%s' to %s - %s\n",
                     W.J->Name, __KUIJSDestType(W.DestRM), Message);
            KOWriteEvent(W.J, kxoJob, krelJobReject, Line, nullptr, nullptr);
            __KUIJobCtlSubmitLogRejectEvent(W.J, Line);
            __KUIJSSend(Q.S, Line);
            if (Q.S != nullptr)
              KSCToKSC(Status, &Q.S->StatusCode);
            __KUIJSMsg(Q.Msg, Message);
            __KUIJobSubmitRemove(&W.J);
            return FAILURE;
          }
        } else
          Migrated = true;
      }
      J = W.J;
      if (Interactive)
        return (__KUIJSInteractiveEnd(Q, W, Migrated) == 1) ? 2 : FAILURE;
      // Arrays keep their name. For a single job the short form of the manager's id becomes the
      // name, but only if it is not empty and differs from the present one. The rename comes
      // before the reply, so the client gets the new name.
      if (bmisset(&J->IFlags, kjifUseDRMJobID) == TRUE && J->DRMJID != nullptr && J->Array == nullptr) {
        char NewName[KMAX_NAME];
        KJobGetName(nullptr, J->DRMJID, W.DestRM, NewName, sizeof(NewName), kjnShortName);
        if (NewName[0] != '\0' && strcmp(NewName, J->Name) != 0)
          KJobRename(J, NewName);
      }
      if (bmisset(&J->IFlags, kjifDataOnly) == TRUE && J->Env.Cmd != nullptr)
        __KUIJSStagedReply(W.Reply, J->Name, J->Env.Cmd, Remote);
      else
        __KUIJSIdReply(W.Reply, J->Name, Remote);
      return SUCCESS;
    }
    if (KSched.JobMigratePolicy == kjmpImmediate || Interactive) {
      // The migration may leave W.J null, so what the reply needs is copied beforehand.
      const std::string Cmd = (J->Env.Cmd != nullptr) ? J->Env.Cmd : "";
      const std::string Name = J->Name;
      const kbitmap_t IFlags = J->IFlags;
      if (W.DestRM->Type != krmtKuvo && W.DestRM->SyncJobID == FALSE)
        bmset(&J->IFlags, kjifUseDRMJobID);
      __KUIJSWorkloadRM(W);
      if (__KUIJSValidateAM(Q, W) == FAILURE)
        return FAILURE;
      char NewID[KMAX_NAME] = "";
      if (KJobMigrate(&W.J, W.DestRM, !Interactive, NewID, Message, &Status) == FAILURE) {
        char Line[KMAX_LINE * 2];
        snprintf(Line, sizeof(Line), "ERROR:    cannot migrate job to %s - %s\n",
                 __KUIJSDestType(W.DestRM), Message);
        return __KUIJSMigrateFailed(Q, W, Line, Status);
      }
      // The reply is built from the copies alone and prefers the id the manager gave. Without one
      // the name from before the migration is used.
      if (W.J == nullptr || !Interactive) {
        KSysRaiseEvent();
        const bool WasRemote = bmisset(&IFlags, kjifRemote) == TRUE;
        if (bmisset(&IFlags, kjifDataOnly) == TRUE && !Cmd.empty())
          __KUIJSStagedReply(W.Reply, Name.c_str(), Cmd.c_str(), WasRemote);
        else
          __KUIJSIdReply(W.Reply, (NewID[0] != '\0') ? NewID : Name.c_str(), WasRemote);
        return SUCCESS;
      }
      __KUIJSInteractiveEnd(Q, W, true);
      return 2;
    }
    // Reached under the remaining policies, such as load balancing: the destination was evaluated,
    // but the job is not moved yet and the client gets its present id.
    __KUIJSIdReply(W.Reply, J->Name, Remote);
    return SUCCESS;
  }

  if (bmisset(&J->Flags, kjfNoRMStart) == FALSE && W.EvalOK && ComputeRMs > 0 &&
      (KSched.JobMigratePolicy == kjmpImmediate || KSched.JobMigratePolicy == kjmpLoadBalance)) {
    kpar_t *Best = nullptr;
    long Start = 0;
    const int OldTC = J->Request.TC;
    const int OldRTC = (J->Req[0] != nullptr) ? J->Req[0]->TaskCount : 0;
    // Under load balancing a one-task job with a known size is estimated as if it had that many
    // tasks. With TC 1 and Size 16 the start time is computed for 16 tasks.
    const bool Scale = KSched.JobMigratePolicy == kjmpLoadBalance && J->Request.TC == 1 && J->Size > 0;
    if (Scale) {
      J->Request.TC = J->Size;
      if (J->Req[0] != nullptr)
        J->Req[0]->TaskCount = J->Size;
    }
    const int RC = KJobGetEStartTime(J, &Best, nullptr, nullptr, nullptr, &Start, nullptr, TRUE,
                                     FALSE, Message);
    // Restored before the result is looked at, so that a failed estimate cannot leave the job with
    // the enlarged task counts.
    if (Scale) {
      J->Request.TC = OldTC;
      if (J->Req[0] != nullptr)
        J->Req[0]->TaskCount = OldRTC;
    }
    if (RC == FAILURE || Best == nullptr) {
      char Line[KMAX_LINE * 2];
      snprintf(Line, sizeof(Line), "INFO:     job cannot run in any partition - %s\n", Message);
      KOWriteEvent(J, kxoJob, krelJobReject, Line, nullptr, nullptr);
      __KUIJobCtlSubmitLogRejectEvent(J, Line);
      __KUIJSSend(Q.S, Line);
      __KUIJSMsg(Q.Msg, Line);
      return FAILURE;
    }
    KLOGEVENT(KWM_JOB_BEST_PARTITION, J->Name, Best->Name);
    if (Best->RM != nullptr && Best->RM->Type != krmtKuvo && Best->RM->SyncJobID == FALSE)
      bmset(&J->IFlags, kjifUseDRMJobID);
    // Replaces whatever the destination search found and may be null. The template's manager can
    // still fill it in, and the test before the migration catches a null that remains.
    W.DestRM = Best->RM;
    __KUIJSWorkloadRM(W);
    if (__KUIJSValidateAM(Q, W) == FAILURE)
      return FAILURE;
    char NewID[KMAX_NAME] = "";
    const std::string Name = J->Name;
    if (W.DestRM == nullptr || KJobMigrate(&W.J, W.DestRM, true, NewID, Message, &Status) == FAILURE) {
      char Line[KMAX_LINE * 2];
      snprintf(Line, sizeof(Line), "ERROR:    cannot migrate job to %s - %s\n",
               __KUIJSDestType(W.DestRM), Message);
      return __KUIJSMigrateFailed(Q, W, Line, Status);
    }
    __KUIJSIdReply(W.Reply, (NewID[0] != '\0') ? NewID : Name.c_str(), Remote);
    return SUCCESS;
  }

  // The job stays in the internal queue. DestRM may well be null here, which the validation
  // accepts.
  if (__KUIJSValidateAM(Q, W) == FAILURE)
    return FAILURE;
  if (bmisset(&J->Flags, kjfSystemJob) == TRUE && bmisset(&J->Flags, kjfFragment) == TRUE)
    KJobFragment(J);
  KSysRaiseEvent();
  // A queued job keeps the name it has now, so its ids are set from that name before the reply
  // gives it out.
  __KUIJSOwnIDs(J);
  __KUIJSIdReply(W.Reply, J->Name, Remote);
  return SUCCESS;
}

static void __KUIJSReply(kuisubmit_t &Q, kuisubmitjob_t &W)
{
  // Migration can have removed the job, so the pointer is checked before it is read. A null J
  // still allows the plain reply, which was already written to W.Reply.
  kjob_t *J = (W.J != nullptr && KJobPtrIsValid(W.J) == TRUE) ? W.J : nullptr;
  if (J != nullptr)
    KJobCalcStartPriority(J, nullptr, nullptr, kpdJob, nullptr, nullptr, kfmHuman, FALSE);
  if (Q.ReplyRoot != nullptr) {
    // In XML mode the job is only added to the root element. KUIJobSubmit sends the whole tree
    // after the last job, and a job that no longer exists gets no entry.
    if (J == nullptr)
      return;
    kxml_t *E = nullptr;
    if (KXMLCreateE(&E, "job") == FAILURE)
      return;
    KXMLSetAttr(E, "JobID", J->Name, kdfString);
    const kvc_t *VC = KUIJobSubmitCreatedVC(J);
    kxml_t *CE = nullptr;
    if (VC != nullptr && KXMLCreateE(&CE, "CreatedVC") == SUCCESS) {
      KXMLSetVal(CE, VC->Name, kdfString);
      KXMLAddE(E, CE);
    }
    KXMLAddE(Q.ReplyRoot, E);
    return;
  }
  if (Q.S == nullptr)
    return;
  // The list already contains the job's name, so a reply that is just the name is left out. Staged
  // and remote replies contain "successfully" and follow the list.
  if (Q.WorkflowIDs && J != nullptr) {
    __KUIJSSend(Q.S, KUIJobSubmitVCJobsToString(J).c_str());
    if (strstr(W.Reply, "successfully") != nullptr)
      __KUIJSSend(Q.S, W.Reply);
    return;
  }
  __KUIJSSend(Q.S, W.Reply);
}

// Fills JobName for a job element: the pre-assigned number, the socket's name, or
// "syncjobid". FAILURE ends the request (interactive jobs disabled).
static int __KUIJSJobName(kuisubmit_t &Q, int ID, kxml_t *JE, char *JobName)
{
  // Sources in rising order of precedence: the submit string's syncjobid, the name in the socket's
  // data, the number in ID. A syncjobid of "55" is thus replaced when ID is 12. If none is there
  // the name stays empty and is passed on that way.
  JobName[0] = '\0';
  kxml_t *SS = nullptr;
  char Sync[KMAX_NAME] = "";
  if (KXMLGetChildCI(JE, "SubmitString", nullptr, &SS) == SUCCESS &&
      KXMLGetAttr(SS, "syncjobid", nullptr, Sync, sizeof(Sync)) == SUCCESS)
    KUStrCpy(JobName, Sync, KMAX_NAME);
  // A number drawn for a queued submission (the thread-safe road, the journal's replay) takes
  // the internal queue's own form, the one its reply gave and a blocking submission gets.
  if (ID >= 1) {
    krm_t *IRM = nullptr;
    KRMDirGetInternal(&IRM);
    if (KRMDirJobIDFromNumber(IRM, ID, JobName) == FAILURE) {
      __KUIJSSend(Q.S, "ERROR:    cannot submit job - job id too long\n");
      __KUIJSMsg(Q.Msg, "job id too long\n");
      return FAILURE;
    }
    return SUCCESS;
  }
  if (Q.S != nullptr && Q.S->Data != nullptr && static_cast<const char *>(Q.S->Data)[0] != '\0') {
    KUStrCpy(JobName, static_cast<const char *>(Q.S->Data), KMAX_NAME);
    return SUCCESS;
  }
  kxml_t *IE = nullptr;
  if (KXMLGetChildCI(JE, "Interactive", nullptr, &IE) == SUCCESS && IE->Val != nullptr &&
      KUBoolFromString(IE->Val, FALSE) == TRUE && KSched.DisableInteractiveJobs == TRUE) {
    __KUIJSSend(Q.S, "ERROR:    interactive jobs are disabled\n");
    __KUIJSMsg(Q.Msg, "interactive jobs are disabled\n");
    return FAILURE;
  }
  return SUCCESS;
}

const char *KUIJobSubmitNameRefusal(const kxml_t *JE)
{
  // Null means that there is no objection, which is also the answer for a missing element or one
  // without job names.
  if (JE == nullptr)
    return nullptr;
  // Every child of that name: the job takes one of them.
  for (int I = 0; I < JE->CCount; I++) {
    const kxml_t *NE = JE->C[I];
    if (NE == nullptr || NE->Name == nullptr || strcasecmp(NE->Name, "JobName") != 0)
      continue;
    if (const char *Why = KJobNameRefusal(NE->Val); Why != nullptr)
      return Why;
  }
  return nullptr;
}

// Makes each job name of JE one the name check takes: every character it refuses becomes
// '_'. For submissions already acknowledged with their id (a journal line an older server
// wrote): their job is kept, under a name that cannot reach outside its directory.
static void __KUIJSMendNames(kxml_t *JE)
{
  for (int I = 0; JE != nullptr && I < JE->CCount; I++) {
    kxml_t *NE = JE->C[I];
    if (NE == nullptr || NE->Name == nullptr || strcasecmp(NE->Name, "JobName") != 0 ||
        NE->Val == nullptr || KJobNameRefusal(NE->Val) == nullptr)
      continue;
    // Replaced in place, so the length stays the same and "a/b" becomes "a_b". The cast to
    // unsigned matters: bytes from 0x80 up, as in UTF-8 names, would be negative as plain signed
    // char and fall under the control-character test.
    for (char *P = NE->Val; *P != '\0'; P++)
      if (*P == '/' || static_cast<unsigned char>(*P) < 0x20 || *P == 0x7f)
        *P = '_';
    KLOG(2, fUI, klWARNING, "job name of an acknowledged submission mended to '%s'\n", NE->Val);
  }
}

// The filter and document preparation of one element (the filter's answer is what the name
// check reads). Acknowledged is true for a submission whose id went out already (queued by a
// client thread, or replayed from the journal): its names are mended rather than refused.
// FAILURE ends the request.
static int __KUIJSPrepare(kuisubmit_t &Q, kxml_t **JEP, char *EMsg, bool Acknowledged)
{
  char Line[KMAX_LINE * 2];
  // Kept so that a refusal after the filter can free the filter's element and hand the original
  // back to the caller.
  kxml_t *Orig = *JEP;
  // The order matters: the filter may rewrite the element, so document preparation and the name
  // check look at its answer and not at what the client sent.
  if (KUIJobSubmitFilterXML(JEP, EMsg) == FAILURE) {
    snprintf(Line, sizeof(Line), "ERROR: submit filter failed - %s\n", EMsg);
  } else if (KS3JobPreSubmit(*JEP, Q.Auth, Q.PeerRM, EMsg) == FAILURE) {
    snprintf(Line, sizeof(Line), "%s", EMsg);
  } else if (const char *Why = KUIJobSubmitNameRefusal(*JEP); Why != nullptr && !Acknowledged) {
    snprintf(Line, sizeof(Line), "ERROR:    cannot submit job - %s\n", Why);
  } else {
    if (Acknowledged)
      __KUIJSMendNames(*JEP);
    return SUCCESS;
  }
  if (*JEP != Orig)
    KXMLDestroyE(JEP);
  *JEP = Orig;
  // The journal entry goes with the refusal, so that the refused submission is not left there for
  // a replay.
  __KUIJSDefaultReject(Line);
  __KUIJSJournalRemove(Q.S);
  __KUIJSSend(Q.S, Line);
  __KUIJSMsg(Q.Msg, Line);
  return FAILURE;
}

// Ownership: a user's job is owned by its requestor; only peers name owners themselves.
static void __KUIJSSetOwner(kuisubmit_t &Q, kxml_t *JE)
{
  // Each hand-over between peers raises the hop count by one. A missing or non-numeric count is
  // read as 0 and becomes "1", and "3" becomes "4".
  if (Q.IsPeer) {
    kxml_t *H = nullptr;
    long Hops = 0;
    if (KXMLGetChildCI(JE, KJobAttr[kjaHopCount], nullptr, &H) == SUCCESS && H->Val != nullptr)
      Hops = strtol(H->Val, nullptr, 10);
    const std::string V = std::to_string(Hops + 1);
    __KUIJSSetChild(JE, KJobAttr[kjaHopCount], V.c_str());
    return;
  }
  // The socket's requestor comes before Auth. Whatever owner the element already names is
  // overwritten.
  const char *Owner = (Q.S != nullptr && Q.S->RID != nullptr) ? Q.S->RID : Q.Auth;
  __KUIJSSetChild(JE, "Owner", Owner);
}

// The checks that need the made job, up to and including its placement.
static int __KUIJSAfterCreate(kuisubmit_t &Q, kuisubmitjob_t &W, char *EMsg)
{
  kjob_t *J = W.J;
  char Line[KMAX_LINE * 2];
  // A limit of 0 means no limit, and a length equal to the limit passes.
  if (KSched.MaxEnvLen > 0 && J->Env.BaseEnv != nullptr && J->Env.BaseEnv[0] != '\0' &&
      strlen(J->Env.BaseEnv) > static_cast<size_t>(KSched.MaxEnvLen)) {
    snprintf(Line, sizeof(Line),
             "ERROR:  cannot submit job - ennvironment length (%lu) is greater than the maximum (%lu)\n",
             static_cast<unsigned long>(strlen(J->Env.BaseEnv)),
             static_cast<unsigned long>(KSched.MaxEnvLen));
    KOWriteEvent(J, kxoJob, krelJobReject, Line, nullptr, nullptr);
    __KUIJSSend(Q.S, Line);
    __KUIJobSubmitRemove(&W.J);
    return FAILURE;
  }
  if (KSched.StoreSubmission == TRUE && J->RMSubmitString != nullptr) {
    const std::string Dir = std::string(KStat.StatDir) + "jobarchive";
    char FMsg[KMAX_LINE] = "";
    // Archiving is optional: a failed write adds a message to the scheduler's list and the
    // submission goes on.
    if (KFUWriteFile(J, J->RMSubmitString, Dir.c_str(), nullptr, nullptr, FALSE, FALSE, FMsg) == FAILURE)
      KMBAdd(&KSched.MB,
             "storing job submission script to jobarchive directory failed (create stats/jobarchive or restart Kuvo).",
             nullptr, kmbtOther, KSched.Time + 86400, 10, nullptr);
  }
  if (J->System != nullptr && J->System->JobType == ksjtVMTracking) {
    void *V = nullptr;
    if (J->Variables.HashSize != 0 && KUHTGet(&J->Variables, "VMID", &V, nullptr) == SUCCESS &&
        V != nullptr)
      KLOGPUBLISH(KWM_VM_SUBMIT, static_cast<const char *>(V));
  }
  if (Q.S != nullptr) {
    // A host the submission gave itself is kept, and the socket's address only fills a gap.
    if (J->SubmitHost == nullptr && Q.S->RemoteHost[0] != '\0')
      KJobSetAttr(J, kjaSubmitHost, (void **)Q.S->RemoteHost, kdfString, kSet);
    __KUIJSJournalRemove(Q.S);
  }
  // The user must be the owner unless the owner may act for the user.
  if (!Q.IsPeer && J->Credential.U != nullptr) {
    const char *Owner = (J->Owner != nullptr) ? J->Owner : Q.Auth;
    if (KS3OwnerMayActFor(Owner, J->Credential.U->Name) == FAILURE) {
      static const char *T = "invalid credentials specified for submitted job";
      KOWriteEvent(J, kxoJob, krelJobReject, T, nullptr, nullptr);
      __KUIJobCtlSubmitLogRejectEvent(J, T);
      __KUIJSSend(Q.S, T);
      __KUIJobSubmitRemove(&W.J);
      __KUIJSMsg(Q.Msg, "invalid credentials\n");
      return FAILURE;
    }
  }
  if (Q.IsPeer) {
    if (Q.PeerRM != nullptr && Q.PeerRM->GridSandboxExists == TRUE) {
      bmset(&J->Flags, kjfAdvRsv);
      bmset(&J->SpecFlags, kjfAdvRsv);
      bmset(&J->Flags, kjfRsvMap);
      bmset(&J->SpecFlags, kjfRsvMap);
    }
    // Set before the placement, which reads this mark to choose the peer's form of the reply and
    // to decide whose ids the job keeps.
    bmset(&J->IFlags, kjifRemote);
    bmunset(&J->Flags, kjfCoAlloc);
    bmunset(&J->SpecFlags, kjfCoAlloc);
    bmset(&J->RsvAccessBM, 4);
  }
  // The order and the short circuit both matter. The extension string sets flags that the
  // evaluation and the placement test, and a refused job leaves W.J null, which __KUIJSEvaluate
  // would read through.
  if (__KUIJSValidateX(Q, W, EMsg) == FAILURE || __KUIJSEvaluate(Q, W, EMsg) == FAILURE)
    return FAILURE;
  return __KUIJSPlace(Q, W);
}

// The first record a new job owes (KJobOweCP): written once the job is placed, with what the
// placement added, before the job is acknowledged; its first cache copy (KJobOweCopy) is
// built whole just before. A job left in the internal queue lives only in that record: when
// it cannot be written the job is refused (FAILURE, the client told why, the job gone)
// instead of acknowledged. A job a manager holds already is not taken back: the failure is
// logged, as for the record its migration writes.
static int __KUIJSPayRecord(kuisubmit_t &Q, kuisubmitjob_t &W)
{
  kjob_t *J = W.J;
  // A job that moved away or was removed owes nothing here.
  if (J == nullptr || KJobPtrIsValid(J) == FALSE)
    return SUCCESS;
  KJobPayCopy(J);
  if (!KJobOwesCP(J))
    return SUCCESS;
  // A failed write is accepted when no checkpoint directory is configured, since there is then no
  // place for a record.
  if (KJobPayCP(J) == SUCCESS || KSched.CheckpointDir[0] == '\0')
    return SUCCESS;
  // The job counts as still queued only if its submit manager is a local queue that also holds an
  // entry for it.
  if (J->SubmitRM == nullptr || bmisset(&J->SubmitRM->IFlags, krmifLocalQueue) == FALSE ||
      KS3HasLocalJob(J->SubmitRM, J->Name) == FALSE) {
    KLOG(0, fCKPT, klALERT, "cannot write the spool record of placed job '%s'\n", J->Name);
    return SUCCESS;
  }
  char EMsg[KMAX_LINE];
  snprintf(EMsg, sizeof(EMsg), "cannot write the spool record of job '%s'", J->Name);
  char Line[KMAX_LINE * 2];
  snprintf(Line, sizeof(Line), "ERROR:    cannot submit job - %s\n", EMsg);
  KLOGEVENT(KWM_JOB_PROCESS_FAILURE, J->Name);
  KOWriteEvent(J, kxoJob, krelJobReject, Line, nullptr, nullptr);
  __KUIJobCtlSubmitLogRejectEvent(J, Line);
  __KUIJobSubmitRemove(&W.J);
  __KUIJSJournalRemove(Q.S);
  __KUIJSSend(Q.S, Line);
  __KUIJSMsg(Q.Msg, EMsg);
  return FAILURE;
}

// Handles the request's job elements in order and stops at the first refusal. Jobs placed before
// it are not undone. JP gets the latest job made, or null if that job was removed, and Msg gets
// the reason where a step gives one. Interactive jobs end the request early with SUCCESS.
int KUIJobSubmit(ksocket_t *S, const char *Auth, int ID, kxml_t *RE, kjob_t **JP, char *Msg)
{
  if (Auth == nullptr)
    return FAILURE;
  if (Msg != nullptr)
    Msg[0] = '\0';
  if (RE == nullptr)
    return FAILURE;
  kuisubmit_t Q;
  Q.S = S;
  Q.Auth = Auth;
  Q.Msg = Msg;
  char Flags[KMAX_LINE] = "";
  KXMLGetAttr(RE, "flags", nullptr, Flags, sizeof(Flags));
  if (strstr(Flags, "jobscriptoverride") != nullptr)
    KXMLJobScriptOverride(RE);
  if (__KUIJSChooseRM(Q, RE) == FAILURE)
    return FAILURE;
  // "peer:" has five characters, so for "peer:east" the look-up gets "east".
  if (strncasecmp(Auth, "peer:", 5) == 0) {
    Q.IsPeer = true;
    KRMFindByPeer(Auth + 5, &Q.PeerRM, FALSE);
  }
  // A reply that will wait for the writer covers the new jobs' first records too: they go to
  // the writer with their later records instead of being made here. Any path that does not
  // hold the reply has them made in place when the scope ends, before the reply is sent.
  std::optional<kcpspoolheld_t> HeldScope;
  if (KUISpoolCanHoldReply(S))
    HeldScope.emplace();
  // A new job's first record is built once, when the job is placed (__KUIJSPayRecord).
  const kjobcpowed_t Owed;
  // Owned by this function from here on, so each return below must destroy it first.
  if (__KUIJSHasFlag(Flags, "XML"))
    KXMLCreateE(&Q.ReplyRoot, "Data");
  Q.WorkflowIDs = __KUIJSHasFlag(Flags, "WORKFLOWJOBIDS");

  int RC = SUCCESS;
  kjob_t *Last = nullptr;
  for (int I = 0; I < RE->CCount && RC == SUCCESS; I++) {
    kxml_t *JE = RE->C[I];
    if (JE == nullptr || JE->Name == nullptr || strcasecmp(JE->Name, KXO[kxoJob]) != 0)
      continue;
    kuisubmitjob_t W;
    char EMsg[KMAX_LINE] = "";
    char JobName[KMAX_NAME] = "";
    // Either the request's own element or the filter's replacement. Only the replacement may be
    // destroyed here, hence the comparison with JE on each way out.
    kxml_t *Use = JE;
    if (__KUIJSPrepare(Q, &Use, EMsg, ID >= 1) == FAILURE) {
      RC = FAILURE;
      break;
    }
    __KUIJSSetOwner(Q, Use);
    kbitmap_t SubmitFlags;
    bmset(&SubmitFlags, kjsufGlobalQueue);
    int Step = __KUIJSJobName(Q, ID, Use, JobName);
    std::string Text;
    // Written after the owner or hop count was set, so the text contains them. An element that
    // cannot be written is reported and skipped, and the request goes on with the next one.
    if (Step == SUCCESS && KXMLToKString(Use, Text, nullptr, TRUE, FALSE) == FAILURE) {
      __KUIJSJournalRemove(S);
      __KUIJSSend(S, "ERROR:    cannot parse job, invalid XML received\n");
      if (Use != JE)
        KXMLDestroyE(&Use);
      continue;
    }
    if (Step == FAILURE) {
      if (Use != JE)
        KXMLDestroyE(&Use);
      RC = FAILURE;
      break;
    }
    EMsg[0] = '\0';
    int Made = FAILURE;
    {
      // The internal queue reads the element the text was written from, not a second parse.
      const ks3parsed_t Parsed(Text.c_str(), Text.size(), Use);
      Made = KRMJobSubmit(Text.c_str(), Q.LocalRM, &W.J, &SubmitFlags, JobName, EMsg, nullptr);
    }
    // Parsed was built on this element, so its scope has to be closed before the element is
    // destroyed.
    if (Use != JE)
      KXMLDestroyE(&Use);
    if (Made == FAILURE) {
      char Line[KMAX_LINE * 2];
      // A queue that does not exist is the usual cause of a refused queue name: say so.
      kxml_t *QE = nullptr;
      std::string Cause;
      if (strstr(EMsg, "'QueueName'") != nullptr &&
          KXMLGetChild(JE, "QueueName", nullptr, &QE) == SUCCESS && QE != nullptr &&
          QE->Val != nullptr) {
        std::string Queue = QE->Val;
        // Takes the part before a "/": "batch/x" gives "batch". Without a slash find returns npos,
        // and min then keeps the full length.
        Queue.resize(std::min(Queue.find('/'), Queue.size()));
        kclass_t *Cl = nullptr;
        if (KClassFind(Queue.c_str(), &Cl) == FAILURE)
          Cause = " (no such queue '" + Queue.substr(0, 200) + "')";
      }
      if (EMsg[0] != '\0')
        snprintf(Line, sizeof(Line), "ERROR:    cannot submit job - %s%s\n", EMsg, Cause.c_str());
      else
        snprintf(Line, sizeof(Line), "ERROR:    cannot submit job\n");
      // The manager keeps the message by topic, judged by a word in the text. A message with both
      // words is stored in both fields.
      if (strstr(Line, "directory") != nullptr)
        Q.LocalRM->FMapEMsg = EMsg;
      if (strstr(Line, "group") != nullptr)
        Q.LocalRM->CMapEMsg = EMsg;
      // The manager may have failed with a job already made. That one is refused and removed,
      // otherwise the event goes to the default job.
      if (W.J != nullptr) {
        KOWriteEvent(W.J, kxoJob, krelJobReject, Line, nullptr, nullptr);
        __KUIJobCtlSubmitLogRejectEvent(W.J, Line);
        __KUIJobSubmitRemove(&W.J);
      } else
        __KUIJSDefaultReject(Line);
      __KUIJSJournalRemove(S);
      __KUIJSSend(S, Line);
      __KUIJSMsg(Msg, EMsg);
      RC = FAILURE;
      break;
    }
    // Handed out before the later checks, which can still remove the job. The failure and
    // interactive branches below therefore clear it again.
    if (JP != nullptr)
      *JP = W.J;
    int Placed = __KUIJSAfterCreate(Q, W, EMsg);
    // A job left after a refusal keeps its record as before; only an acknowledged one is
    // refused when its record cannot be written.
    if (__KUIJSPayRecord(Q, W) == FAILURE && Placed == SUCCESS)
      Placed = FAILURE;
    if (Placed == FAILURE) {
      if (JP != nullptr && W.J == nullptr)
        *JP = nullptr;
      RC = FAILURE;
      break;
    }
    // The interactive job was answered and removed already, so no further reply is sent and later
    // elements are not read.
    if (Placed == 2) {
      if (JP != nullptr)
        *JP = nullptr;
      KXMLDestroyE(&Q.ReplyRoot);
      return SUCCESS;
    }
    __KUIJSReply(Q, W);
    Last = W.J;
  }
  if (RC == FAILURE) {
    KXMLDestroyE(&Q.ReplyRoot);
    return FAILURE;
  }

  if (Q.ReplyRoot != nullptr && S != nullptr) {
    std::string Out;
    if (KXMLToKString(Q.ReplyRoot, Out, nullptr, TRUE, FALSE) == SUCCESS)
      __KUIJSSend(S, Out.c_str());
  }
  KXMLDestroyE(&Q.ReplyRoot);
  KSched.EnvChanged = TRUE;
  KSysRaiseEvent();
  // The job may have gone to another manager, so its validity is checked before its fields are
  // read. What follows is for a job still held in a local queue. The transition comes before the
  // checkpoint, so the file shows the job as the transition left it.
  if (Last != nullptr && KJobPtrIsValid(Last) == TRUE && Last->SubmitRM != nullptr &&
      bmisset(&Last->SubmitRM->IFlags, krmifLocalQueue) == TRUE &&
      KS3HasLocalJob(Last->SubmitRM, Last->Name) == TRUE) {
    KStatIncrementCredUsage(Last);
    KDocDirJobForceToPellune(Last);
    KJobTransition(Last, FALSE, FALSE);
    KJobWriteCPToFile(Last);
  }
  // The reply waits until the writer has synced every record handed over so far, the new
  // jobs' among them (see include/KUISpoolReply.h).
  if (KUISpoolHoldReply(S, SUCCESS) && HeldScope.has_value())
    HeldScope->Held();
  return SUCCESS;
}
