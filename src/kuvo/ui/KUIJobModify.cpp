// Job modification: reads the Set children of a modify request and changes the job, passing
// most attributes to the per-attribute setter and asking the job's resource manager to follow.
#include "KUIJobModify.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "KCred.h"
#include "KDocDir.h"
#include "KMessages.h"
#include "KMI.h"
#include "KRsv.h"
#include "KJobAdjustRsv.h"
#include "KJobCL.h"
#include "KJobGRes.h"
#include "KJobName.h"
#include "KJobPBS.h"
#include "KJobReq.h"
#include "KJobSetAttr.h"
#include "KJobSpool.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KNL.h"
#include "KPar.h"
#include "KQOSCfg.h"
#include "KReqAttr.h"
#include "KReqXML.h"
#include "KRMJob.h"
#include "KRsvJob.h"
#include "KS3.h"
#include "KTrigDir.h"
#include "KUIJobSetAttr.h"
#include "KUISRequest.h"
#include "KUKeyword.h"
#include "KUSat.h"
#include "KUSize.h"
#include "KUHash.h"
#include "KUStr.h"
#include "KUMem.h"
#include "KUTime.h"
#include "KUTimeRead.h"
#include "KVar.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Applies a request child by child: each Set child is resolved to a job attribute, a requirement
// attribute or an alias, its operator is worked out, and one handler makes the change. The
// handlers share one context that holds the job, the request's flags and the current child's name,
// value, mode and answer text. An adjustment of a plain amount becomes a set before a handler sees
// it, while lists and a few special attributes read the operator themselves. Once the children are
// through, the job is saved, and on success its events and state transition follow. Changing a
// single generic resource count is a separate entry that the request path also calls.
extern const char *KRMXAttr[];

namespace {

// How one child ended: its result, and whether it ends the whole modification.
enum KUIJMEnd { kuijmOK, kuijmFail, kuijmStop };

// The context of one request. J, RQ, Auth, Privileged, S and ReqFlags hold for the whole request,
// while Flags, Name, Val, Mode, Alias and CE are written again for each child. Name and Val point
// into buffers of the loop in KUIJobModify, so nothing may keep them after the child has ended.
struct kuijm_t {
  kjob_t *J;
  kreq_t *RQ;            // first requirement
  const char *Auth;
  bool Privileged;       // administrator level 1 or 2, or manager of the account or class
  ksocket_t *S;
  std::string ReqFlags;  // the request's flags
  std::string Flags;     // the request's flags plus this child's operator word
  std::string Arg;
  const char *Name;      // the attribute as given (name part)
  const char *Val;
  KObjectSetModeEnum Mode;
  std::string Alias;     // the alias used, lower case; "" = a plain attribute name
  kxml_t *CE;            // the Set child
  std::string Text;      // the current child's answer, sent when the child ends
};

// Takes the text as it stands, so a '%' in a setter's message stays literal. KUIJMReplyF is for
// real format strings only.
void KUIJMReply(kuijm_t &M, const std::string &Line)
{
  M.Text += Line;
}

// Sends the answer of the child that ended as End: each line without trailing blanks, and
// a refusal marked as every failure of the command is, "ERROR:" first.
void KUIJMSend(kuijm_t &M, KUIJMEnd End)
{
  std::string Out;
  size_t Pos = 0;
  while (Pos < M.Text.size()) {
    size_t NL = M.Text.find('\n', Pos);
    const bool Ended = NL != std::string::npos;
    // A last line without a newline ends at the end of the text. It is trimmed like the others but
    // gets no newline added.
    if (!Ended)
      NL = M.Text.size();
    size_t Last = NL;
    while (Last > Pos && (M.Text[Last - 1] == ' ' || M.Text[Last - 1] == '\t'))
      Last--;
    Out.append(M.Text, Pos, Last - Pos);
    if (Ended)
      Out += '\n';
    // For an unfinished last line this lands one past the size, which ends the loop. As an
    // example, "done  \nnext" goes out as "done\nnext".
    Pos = NL + 1;
  }
  // Emptied before the early return too, so the next child starts with no text left over from this
  // one.
  M.Text.clear();
  if (Out.empty())
    return;
  // Several handlers write "ERROR:" themselves, so the start is compared without regard to case
  // and the mark is not doubled. It is put once before the whole answer, not before each line.
  if (End != kuijmOK && strncasecmp(Out.c_str(), "ERROR:", 6) != 0)
    Out.insert(0, "ERROR:  ");
  KUISAddData(M.S, Out.c_str());
}

void KUIJMReplyF(kuijm_t &M, const char *Format, ...) __attribute__((format(printf, 2, 3)));
void KUIJMReplyF(kuijm_t &M, const char *Format, ...)
{
  // An answer longer than this buffer is cut by vsnprintf, which still ends it with a null.
  char Buf[KMAX_BUFFER];
  va_list Ap;
  va_start(Ap, Format);
  vsnprintf(Buf, sizeof(Buf), Format, Ap);
  va_end(Ap);
  M.Text += Buf;
}

// A starting job counts as active as well, so the handlers that refuse running jobs refuse it from
// the moment it begins to start.
bool KUIJMActive(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning;
}

// The manager that runs the job, else the one it came through.
const krm_t *KUIJMRM(const kjob_t *J)
{
  return (J->DestinationRM != nullptr) ? J->DestinationRM : J->SubmitRM;
}

// Asks the job's resource manager to follow; a refusal is logged under Label and answered.
bool KUIJMRMFollow(kuijm_t &M, const char *Attr, const char *Sub, const char *Value,
                   KObjectSetModeEnum Mode, const char *Label, bool AnswerRefusal = true)
{
  // Stays an empty string unless the manager call fills it, so both the log and the answer always
  // have a valid text to print.
  char EMsg[KMAX_LINE] = "";
  int SC = 0;
  if (KRMJobModify(M.J, Attr, Sub, Value, Mode, nullptr, EMsg, &SC) == SUCCESS)
    return true;
  KLOGEVENT(KWM_CANNOT_MODIFY_RM_JOB, Label, M.J->Name, EMsg);
  if (AnswerRefusal)
    KUIJMReplyF(M, "%s\n", EMsg);
  return false;
}

// The setter reports success as 1 and nothing else. Its message is passed on in both cases, so a
// refusal carries the setter's own reason to the user.
KUIJMEnd KUIJMSetter(kuijm_t &M, KJobAttrEnum A, const char *Flags)
{
  char Msg[KMAX_LINE] = "";
  const int RC = __KUIJobSetAttr(M.J, A, M.Val, Flags, M.Arg.c_str(), M.Auth, Msg);
  KUIJMReply(M, Msg);
  return (RC == 1) ? kuijmOK : kuijmFail;
}

// The operator word of one child, passed to the setter as flags text.
const char *KUIJMOpWord(KObjectSetModeEnum Mode)
{
  return (Mode == kNONE2) ? "" : KObjOpType[Mode];
}

// All refusals that need only the job and the new value come before the first change. The order
// is: parse, apply the operator, reject limits that are not positive, reject limits an active job
// has all but used up, and then check the right to increase. The operator is handled here because
// KUIJMAdjust lets this attribute through unchanged.
KUIJMEnd KUIJMWalltime(kuijm_t &M)
{
  kjob_t *J = M.J;
  const long Cur = J->SpecWCLimit[0];
  long V = 0;
  if (KUDurationFromString(M.Val, &V) == FAILURE) {
    // Only a duration is a walltime: a word ("abc"), a unit, a sign or five fields is none,
    // and must not be read as 0 (an added 0 changes nothing and would pass for success).
    KUIJMReplyF(M, "cannot change walltime attribute for job %s (invalid walltime '%s').\n",
                J->Name, M.Val);
    return kuijmFail;
  }
  // Without an adding or decreasing operator the given value is the new limit. With a current
  // limit of 3600, an added 600 gives 4200 and a decrease of 600 gives 3000.
  long New = V;
  if (M.Mode == kAdd)
    New = KUSatAdd<long>(Cur, V);
  else if (M.Mode == kDecr)
    New = Cur - V;
  char CurS[KMAX_NAME], NewS[KMAX_NAME];
  KULToTString(Cur, CurS);
  KULToTString(New, NewS);
  const bool Active = KUIJMActive(J);
  // A job without a start time has used nothing by the clock. The larger of the clock time and
  // AWallTime counts, so the check below works with the stricter figure.
  long Elapsed = (J->StartTime > 0) ? KSched.Time - static_cast<long>(J->StartTime) : 0;
  if (J->AWallTime > Elapsed)
    Elapsed = J->AWallTime;
  // Mostly reached by a decrease: 3600 less 3600 is 0 and is refused here, before the active check
  // and before anything on the job has changed.
  if (New <= 0) {
    // A limit of nothing, or below nothing, is never a walltime.
    KUIJMReplyF(M, "cannot change walltime attribute for job %s from %s to %s (%s).\n", J->Name,
                CurS, NewS, "invalid walltime");
    return kuijmFail;
  }
  // One poll interval is added to the time already used, and equality refuses as well. With 3000
  // seconds elapsed and an interval of 30, a new limit of 3030 is refused and 3031 goes on.
  if (Active && KUSatAdd<long>(Elapsed, KSched.MaxRMPollInterval) >= New) {
    KUIJMReplyF(M, "cannot reduce walltime for active job %s from %s to %s (cancel job instead?).\n",
                J->Name, CurS, NewS);
    return kuijmFail;
  }
  bool Released = false;
  // Only a longer limit needs this right; a shorter or equal one skips the block. A QOS with the
  // wclimit dynamic attribute grants the same freedom as being privileged.
  if (New > Cur && !M.Privileged) {
    const kqos_t *Q = J->Credential.Q;
    const int Dyn = KUGetIndexCI("wclimit", KQOSDynAttr, FALSE, 0);
    if (Q == nullptr || !bmisset(&Q->DynAttrs, Dyn)) {
      if (Active) {
        KUIJMReplyF(M,
                    "not authorized to increase walltime attribute for job %s to '%s' (job is active).\n",
                    J->Name, NewS);
        return kuijmFail;
      }
      // A waiting job may still get the longer limit, but it gives up its reservation for it.
      // Released makes the final answer say so.
      if (J->Rsv != nullptr) {
        KJobReleaseRsv(J, FALSE, FALSE);
        Released = true;
      }
    }
  }
  // A reservation conflict makes the change fail unless the flags contain "force". The search is
  // for that text anywhere in the flags, which here are the request's flags plus the operator
  // word.
  bool FailOnConflict = (M.Flags.find("force") == std::string::npos);
  if (KSched.Mode == ksmSlave && M.Privileged)
    FailOnConflict = false;
  char EMsg[KMAX_LINE] = "";
  if (KJobAdjustWallTime(J, New, New, TRUE, FALSE, FailOnConflict ? TRUE : FALSE, FALSE, EMsg) ==
      FAILURE) {
    KUIJMReplyF(M, "cannot change walltime attribute for job %s from %s to %s (%s).\n", J->Name,
                CurS, NewS, EMsg);
    return kuijmFail;
  }
  // The job's end event is reported again with the start time plus the new limit, so that triggers
  // on the job's end go by the new length.
  if (J->Triggers != nullptr)
    KTrigDirReportEvent(J, J->Name, kxoJob, ktetEnd,
                  static_cast<unsigned long>(KUSatAdd<long>(static_cast<long>(J->StartTime), New)),
                  TRUE);
  // A system job holds its limit in a second place, which has to match the job's own.
  if (J->System != nullptr)
    J->System->WCLimit = New;
  // Only a job that has no destination manager yet and still has its submit text needs this.
  // Otherwise the text would hand over the old walltime later.
  if (J->DestinationRM == nullptr && J->RMSubmitString != nullptr) {
    // Every walltime request leaves the stored script; the new one goes in when one was there.
    std::string Buf(J->RMSubmitString);
    // One extra null byte is appended because the directive is removed in place through a plain
    // character pointer.
    Buf.resize(Buf.size() + 1);
    char Old[KPBS_VALUE_MAX] = "";
    KJobRemovePBSDirective("-l", "walltime", Buf.data(), Old, sizeof(Old));
    // Cuts the string back to its visible text. Without this the nulls behind it would count in
    // Buf.size(), which sizes the next buffer.
    Buf.resize(strlen(Buf.c_str()));
    // Old holds the value that was removed. If it is empty the script had no walltime request, and
    // none is put in.
    if (Old[0] != '\0') {
      char Item[KMAX_NAME];
      snprintf(Item, sizeof(Item), "walltime=%ld", New);
      // Room for the old text plus one more directive. The insertion writes to a separate buffer,
      // and Buf is replaced only when it succeeded, so otherwise the script is stored without a
      // walltime request.
      std::string Dst(Buf.size() + KPBS_DIRECTIVE_MAX, '\0');
      if (KJobPBSInsertArg("-l", Item, Buf.data(), Dst.data(), static_cast<int>(Dst.size())) ==
          SUCCESS)
        Buf.assign(Dst.c_str());
    }
    KJobSetText(J, J->RMSubmitString, Buf.c_str());
  }
  KUIJMReplyF(M, "set walltime attribute for job %s to '%s'%s\n", J->Name, NewS,
              Released ? " (Reservation Released)" : "");
  return kuijmOK;
}

// Sets the time on the job and then tells the manager, whose attribute differs by type: PBS has
// Execution_Time, while S3 gets an entry in Resource_List. For other types, or with no manager,
// the change stays local and counts as done.
KUIJMEnd KUIJMMinStart(kuijm_t &M)
{
  kjob_t *J = M.J;
  long T = 0;
  if (KUStringToE(M.Val, &T, TRUE) == FAILURE) {
    KUIJMReply(M, "job minstarttime cannot be modified.\n");
    return kuijmFail;
  }
  KJobSetAttr(J, kjaReqSMinTime, reinterpret_cast<void **>(&T), kdfLong, kSet);
  const krm_t *R = KUIJMRM(J);
  const std::string Text = std::to_string(T);
  bool OK = true;
  // The last argument keeps the manager's own refusal text out of the answer. It is still logged,
  // and the general message below is sent in its place.
  if (R != nullptr && R->Type == krmtPBS)
    OK = KUIJMRMFollow(M, "Execution_Time", nullptr, Text.c_str(), kSet, "minstarttime", false);
  else if (R != nullptr && R->Type == krmtS3)
    OK = KUIJMRMFollow(M, "Resource_List", "minstarttime", Text.c_str(), kSet, "minstarttime",
                       false);
  if (!OK) {
    KUIJMReply(M, "job minstarttime cannot be modified.\n");
    return kuijmFail;
  }
  KUIJMReply(M, "job minstarttime modified.\n");
  return kuijmOK;
}

KUIJMEnd KUIJMAccount(kuijm_t &M)
{
  kjob_t *J = M.J;
  const krm_t *D = J->DestinationRM;
  // Two cases send the change to a manager and leave the local setter out: a job that came through
  // a local queue and went to an auto-start peer of the same kind, or a job under the cluster lock
  // that has no SystemID.
  const bool Peer = (D != nullptr && D->Type == krmtKuvo && bmisset(&D->Flags, krmfAutoStart) &&
                     J->SubmitRM != nullptr && bmisset(&J->SubmitRM->IFlags, krmifLocalQueue)) ||
                    (J->SystemID == nullptr && bmisset(&J->Flags, kjfClusterLock));
  if (!Peer)
    return KUIJMSetter(M, kjaAccount, M.Flags.c_str());
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  // The second case may have no destination manager, and then the system manager is the one asked.
  krm_t *R = (D != nullptr) ? J->DestinationRM : J->SystemRM;
  const int RC = KMJobModify(J, R, "Account", nullptr, M.Val, M.Mode, EMsg, &SC);
  KUIJMReplyF(M, "%s\n", (RC == SUCCESS) ? "account modified" : EMsg);
  return (RC == SUCCESS) ? kuijmOK : kuijmFail;
}

// Sends a job attribute to its handler. The first group needs no treatment of its own and goes
// straight to the setter with the request's flags and the operator word; an attribute that is not
// listed is refused as unsupported.
KUIJMEnd KUIJMJobAttr(kuijm_t &M, KJobAttrEnum A)
{
  kjob_t *J = M.J;
  switch (A) {
  case kjaAllocNodeList:
  case kjaArrayLimit:
  case kjaClass:
  case kjaDepend:
  case kjaEEWDuration:
  case kjaReqHostList:
  case kjaMaxJobMem:
  case kjaMessages:
  case kjaMinWCLimit:
  case kjaNotificationAddress:
  case kjaPAL:
  case kjaQOS:
  case kjaQOSReq:
  case kjaReqCMaxTime:
  case kjaReqReservation:
  case kjaSize:
  case kjaState:
  case kjaSysPrio:
  case kjaTrigger:
  case kjaUser: return KUIJMSetter(M, A, M.Flags.c_str());
  case kjaAccount: return KUIJMAccount(M);
  case kjaJobName:
    // The name a submission may not hold a job may not get either.
    if (const char *Why = KJobNameRefusal(M.Val); Why != nullptr) {
      KUIJMReplyF(M, "cannot modify job '%s' - %s\n", J->Name, Why);
      return kuijmFail;
    }
    return KUIJMSetter(M, A, M.Flags.c_str());
  // The setter gets only the operator word here, not the request's flags. Its message is wrapped
  // in a fixed answer, and a failure is logged as well.
  case kjaEnv: {
    char Msg[KMAX_LINE] = "";
    if (__KUIJobSetAttr(J, kjaEnv, M.Val, KUIJMOpWord(M.Mode), M.Arg.c_str(), M.Auth, Msg) == 1) {
      KUIJMReply(M, "job environment successfully modified.\n");
      return kuijmOK;
    }
    KLOGEVENT(KWM_CANNOT_MODIFY_RM_JOB, "environment", J->Name, Msg);
    KUIJMReplyF(M, "cannot modify environment for rm job %s - '%s'\n", J->Name, Msg);
    return kuijmFail;
  }
  case kjaFlags: return KUIJMSetter(M, kjaFlags, KUIJMOpWord(M.Mode));
  case kjaHold:
    // Checked before the setter is called, so an active job never reaches it with a hold.
    if (KUIJMActive(J)) {
      KUIJMReplyF(M, "cannot place hold on active job '%s'\n", J->Name);
      return kuijmFail;
    }
    return KUIJMSetter(M, kjaHold, M.Flags.c_str());
  case kjaReqAWDuration: return KUIJMWalltime(M);
  case kjaReqSMinTime: return KUIJMMinStart(M);
  case kjaUserPrio: {
    char Msg[KMAX_LINE] = "";
    if (__KUIJobSetAttr(J, kjaUserPrio, M.Val, M.Flags.c_str(), M.Arg.c_str(), M.Auth, Msg) != 1) {
      KUIJMReply(M, Msg);
      return kuijmFail;
    }
    // Read back from the job after the setter ran, so the manager is sent the priority that was
    // really stored and not the text the user gave. This is why the setter has to come first.
    const std::string P = std::to_string(J->UPriority);
    if (!KUIJMRMFollow(M, "UserPrio", nullptr, P.c_str(), kSet, "user priority"))
      return kuijmFail;
    KUIJMReply(M, "priority modified.\n");
    return kuijmOK;
  }
  case kjaVariables:
    // An empty value means the variables come as a Variables element inside the Set child. A value
    // that is not empty goes to the setter like any other attribute.
    if (M.Val[0] == '\0') {
      kxml_t *VE = nullptr;
      if (M.CE == nullptr || KXMLGetChild(M.CE, "Variables", nullptr, &VE) == FAILURE)
        return kuijmFail;
      // Read apart, then merged: the variables the element does not name stay.
      khash_t Read{};
      if (KUAddVarsFromXML(VE, &Read) == FAILURE) {
        KUHTFree(&Read, TRUE, KUFree);
        return kuijmFail;
      }
      khashiter_t It;
      KUHTIterInit(&It);
      char *VName = nullptr;
      void *VVal = nullptr;
      bool OK = true;
      while (KUHTIterate(&Read, &VName, &VVal, nullptr, &It) == SUCCESS) {
        char *Copy = nullptr;
        // The job's table needs its own copy, because the table just read is freed with its values
        // below. A variable without a value keeps a null and needs no copy.
        if (VVal != nullptr && KUStrDup(&Copy, static_cast<const char *>(VVal)) == FAILURE) {
          OK = false;
          break;
        }
        // On success the job's table owns the copy and has KUFree to release it. On failure the
        // copy still belongs to this loop and is freed here.
        if (KUHTAdd(&J->Variables, VName, Copy, nullptr, KUFree) == FAILURE) {
          KUFree(reinterpret_cast<void **>(&Copy));
          OK = false;
          break;
        }
      }
      KUHTFree(&Read, TRUE, KUFree);
      return OK ? kuijmOK : kuijmFail;
    }
    return KUIJMSetter(M, kjaVariables, M.Flags.c_str());
  default: break;
  }
  KUIJMReplyF(M, "modification of attribute '%s' not supported\n", M.Name);
  return kuijmFail;
}

// Checks the whole colon-separated list before it changes anything, then picks who makes the
// change. A job from a local queue is changed here, and for others the resource manager is asked.
KUIJMEnd KUIJMPartition(kuijm_t &M)
{
  kjob_t *J = M.J;
  if (KUIJMActive(J)) {
    KLOGEVENT(KWM_MODIFY_PARTITION, J->Name, "job is active");
    KUIJMReply(M, "cannot modify partition for a running job\n");
    return kuijmStop;
  }
  std::string V(M.Val);
  size_t P = 0;
  // The comparison includes the size so that the part after the last colon is looked at too. For
  // "a:" the second round starts at 2, finds an empty name and refuses; an empty value is refused
  // in the same way in the first round.
  while (P <= V.size()) {
    size_t E = V.find(':', P);
    if (E == std::string::npos)
      E = V.size();
    const std::string Name = V.substr(P, E - P);
    P = E + 1;
    kpar_t *Par = nullptr;
    if (Name.empty() || KParFind(Name.c_str(), &Par) == FAILURE) {
      KLOGEVENT(KWM_CANNOT_MODIFY_RM_JOB, "partition", J->Name, "partition does not exist");
      KUIJMReplyF(M, "partition (%s) does not exist, cannot modify partition for job\n",
                  Name.c_str());
      return kuijmFail;
    }
  }
  // A job that has gone to another manager of this kind is out of reach here. Like the active job
  // above, it ends the whole request, whereas an unknown partition fails only this child.
  if (J->DestinationRM != nullptr && J->DestinationRM->Type == krmtKuvo) {
    KUIJMReply(M, "cannot modify partition for migrated RM job.\n");
    return kuijmStop;
  }
  if (J->SubmitRM != nullptr && bmisset(&J->SubmitRM->IFlags, krmifLocalQueue)) {
    char Msg[KMAX_LINE] = "";
    // The word "set" is passed whatever operator the child had, so the given list replaces the old
    // one. The manager path below uses a plain set as well.
    if (__KUIJobSetAttr(J, kjaPAL, M.Val, "set", M.Arg.c_str(), M.Auth, Msg) == 1) {
      KUIJMReply(M, "partition modified.\n");
      return kuijmOK;
    }
    KUIJMReplyF(M, "partition not modified.\n%s", Msg);
    return kuijmFail;
  }
  if (!KUIJMRMFollow(M, "Resource_List", "partition", M.Val, kSet, "partition"))
    return kuijmFail;
  KUIJMReply(M, "partition modified.\n");
  return kuijmOK;
}

// Makes J's reservation again on the same nodes: at its own start (AtRsvStart) or at the
// job's start time, as a reservation of type Type.
void KUIJMRebuildRsv(kjob_t *J, KJRsvSubTypeEnum Type, bool AtRsvStart)
{
  // The caller must have checked that the job has a reservation, since it is read at once. The
  // start time and node list have to be taken before the old reservation is removed.
  krsv_t *Old = J->Rsv;
  const long Start = AtRsvStart ? static_cast<long>(Old->StartTime)
                                : static_cast<long>(J->StartTime);
  // The entries are zeroed by the vector, so those after the first are empty and only the old
  // reservation's nodes are passed on. Its size is fixed by the job limit, and it lives on the
  // heap instead of the stack.
  std::vector<knl_t> NL(KMAX_NL_PER_JOB);
  NL[0] = Old->NL;
  if (AtRsvStart) {
    KRsvDestroy(&Old, TRUE);
    J->Rsv = nullptr;
  } else {
    KJobReleaseRsv(J, FALSE, FALSE);
  }
  krsv_t *New = nullptr;
  KRsvJCreate(J, NL.data(), Start, Type, &New, FALSE);
}

// Per-task disk, memory or swap from a job total; the reservation follows.
KUIJMEnd KUIJMPerTask(kuijm_t &M, KReqAttrEnum A)
{
  kjob_t *J = M.J;
  kreq_t *RQ = M.RQ;
  std::string V(M.Val);
  // The alias is the only sign that the value is a total for the job, because these names resolve
  // to the same attributes as the per-task ones.
  if (M.Alias == "jobdisk" || M.Alias == "jobmem" || M.Alias == "jobswap") {
    const long Total = (V.empty()) ? 0 : strtol(V.c_str(), nullptr, 10);
    if (Total > 0 || V.empty()) {
      // A task count of zero is treated as one to avoid a division by zero. A total of 8000 over 4
      // tasks stores 2000, and the division drops any remainder: 10 over 4 gives 2.
      const int TC = (RQ->TaskCount > 0) ? RQ->TaskCount : 1;
      V = std::to_string(Total / TC);
    }
  }
  // For string data the setter takes the address of the characters themselves, cast to void **,
  // not the address of a pointer. The text is copied into V because Val is const.
  if (KReqSetAttr(J, RQ, A, reinterpret_cast<void **>(V.data()), kdfString, kSet) == FAILURE) {
    KUIJMReplyF(M, "modification of attribute '%s' failed\n", M.Name);
    return kuijmFail;
  }
  KUIJMEnd R = kuijmOK;
  // Only memory is passed to the manager. The amount is read back from the requirement after the
  // setter ran, so it is the per-task figure in megabytes and not the total given.
  if (A == krqaReqMemPerTask) {
    char Item[KMAX_NAME];
    snprintf(Item, sizeof(Item), "%dmb", RQ->DRes.Mem);
    if (!KUIJMRMFollow(M, "Resource_List", "mem", Item, kSet, "memory"))
      R = kuijmFail;
  }
  // Runs even when the manager refused, because the requirement has already changed and the
  // reservation has to match it. It keeps its own start time and type.
  if (J->Rsv != nullptr)
    KUIJMRebuildRsv(J, J->RType, true);
  return R;
}

// Sets the node count and keeps the task count in step with it. How it does so depends on the
// relation of the two before the change, and every refusal here ends the whole request.
KUIJMEnd KUIJMNodeCount(kuijm_t &M)
{
  kjob_t *J = M.J;
  kreq_t *RQ = M.RQ;
  if (KUIJMActive(J)) {
    KUIJMReply(M, "ERROR:  cannot modify node count for a running or starting job.\n");
    return kuijmStop;
  }
  for (const char *P = M.Val; *P != '\0'; P++)
    if (isalpha(static_cast<unsigned char>(*P)) != 0) {
      KUIJMReply(M, "ERROR:  Node count must be integer.\n");
      return kuijmStop;
    }
  // Without a node count in the request there is nothing to relate the new one to. The check also
  // keeps the division of tasks by nodes below from dividing by zero.
  if (J->Request.NC == 0) {
    KUIJMReply(M, "ERROR:  Cannot modify node count unless node match policy is exact node.  "
                  "Refer to NMATCHPOLICY.\n");
    return kuijmStop;
  }
  const long V = strtol(M.Val, nullptr, 10);
  if (V <= 0 || V > INT_MAX) {
    KUIJMReply(M, "ERROR:  Nodes value must be greater than zero.\n");
    return kuijmStop;
  }
  // Both counts are saved first, because the setters below may change the request while the old
  // values are still needed for the choice and the log.
  const int NC = J->Request.NC, TC = J->Request.TC;
  std::string Val(M.Val);
  int IV = static_cast<int>(V);
  // One task per node: both counts move together, so 4 nodes and 4 tasks changed to 6 become 6 and
  // 6.
  if (NC == TC) {
    KLOG(3, fUI, klINFO, "job %s - modifying node count and task count from %d to %s\n", J->Name,
         NC, M.Val);
    KReqSetAttr(J, RQ, krqaNCReqMin, reinterpret_cast<void **>(&IV), kdfInt, kSet);
    KReqSetAttr(J, RQ, krqaTCReqMin, reinterpret_cast<void **>(&IV), kdfInt, kSet);
  } else if (NC < TC) {
    // Several tasks per node: the ratio is kept. With 2 nodes and 8 tasks it is 4, so a change to
    // 3 nodes gives 12 tasks.
    const int TPN = TC / NC;
    KLOG(3, fUI, klINFO, "job %s - modifying node count from %d to %s\n", J->Name, NC, M.Val);
    KReqSetAttr(J, RQ, krqaNCReqMin, reinterpret_cast<void **>(&IV), kdfInt, kSet);
    // Uses the request's node count after the setter above ran, not the number given, so these two
    // steps cannot change places.
    int NewTC = static_cast<int>(KUSatMul<long>(TPN, J->Request.NC));
    KLOG(3, fUI, klINFO, "job %s - modifying task count from %d to %d\n", J->Name, TC, NewTC);
    KReqSetAttr(J, RQ, krqaTCReqMin, reinterpret_cast<void **>(&NewTC), kdfInt, kSet);
  } else {
    KLOG(3, fUI, klINFO, "job %s - modifying node count from %d to %s and task count stays at %d\n",
         J->Name, NC, M.Val, TC);
    KReqSetAttr(J, RQ, krqaNCReqMin, reinterpret_cast<void **>(&IV), kdfInt, kSet);
  }
  if (!KUIJMRMFollow(M, "Resource_List", "nodes", M.Val, kSet, "requested node count"))
    return kuijmStop;
  KUIJMReply(M, "node count modified.\n");
  return kuijmOK;
}

// Only a job that was submitted with a task count, and that asks for at most one node, can have it
// changed. Here the manager is not told, and a job already handed to a Wiki manager is refused.
KUIJMEnd KUIJMTaskCount(kuijm_t &M)
{
  kjob_t *J = M.J;
  if (KUIJMActive(J)) {
    KUIJMReply(M, "ERROR: cannot modify task count for a running or starting job.\n");
    return kuijmStop;
  }
  if (J->DestinationRM != nullptr && J->DestinationRM->Type == krmtWiki) {
    KUIJMReply(M, "ERROR: cannot modify task count for job that has already migrated.\n");
    return kuijmStop;
  }
  if (bmisset(&J->Flags, kjfProcsSpecified) && J->Request.NC <= 1) {
    long V = 0;
    char *End = nullptr;
    V = strtol(M.Val, &End, 10);
    // The whole text must be a number from 1 to INT_MAX. The upper bound is what makes the cast to
    // int below keep its value.
    if (End == M.Val || *End != '\0' || V <= 0 || V > INT_MAX) {
      KUIJMReply(M, "ERROR: task count must be a positive integer.\n");
      return kuijmStop;
    }
    int IV = static_cast<int>(V);
    KReqSetAttr(J, M.RQ, krqaTCReqMin, reinterpret_cast<void **>(&IV), kdfInt, kSet);
    KUIJMReply(M, "task count modified.\n");
    return kuijmOK;
  }
  KUIJMReply(M, "ERROR: cannot modify task count unless job submitted with one.\n");
  return kuijmStop;
}

// The counterpart of KUIJMJobAttr for attributes of the first requirement. Where a case turns
// kNONE2 into kSet, a child without an operator replaces the old value.
KUIJMEnd KUIJMReqAttr(kuijm_t &M, KReqAttrEnum A)
{
  kjob_t *J = M.J;
  kreq_t *RQ = M.RQ;
  switch (A) {
  case krqaAllocPartition: return KUIJMPartition(M);
  case krqaGRes: {
    // Needed here although KUIJobModifyGRes makes the same check, because the empty value below
    // clears the resources without going through that function.
    if (J->CanModifyGRes() == FALSE) {
      KUIJMReply(M, "gres cannot be modified on a job that is running or has been migrated to "
                    "an RM.\n");
      return kuijmFail;
    }
    if (M.Val[0] == '\0') {
      KJobRemoveAllGRes(J, FALSE);
      KUIJMReply(M, "job gres cleared\n");
      return kuijmOK;
    }
    char Msg[KMAX_LINE] = "";
    const int RC = KUIJobModifyGRes(J, M.Val, M.Mode, Msg);
    KUIJMReply(M, Msg);
    return (RC == 1) ? kuijmOK : kuijmFail;
  }
  case krqaNodeAccess: {
    if (KUIJMActive(J)) {
      KUIJMReply(M, "cannot modify node access policy on active job\n");
      return kuijmFail;
    }
    std::string V(M.Val);
    if (KReqSetAttr(J, RQ, A, reinterpret_cast<void **>(V.data()), kdfString,
                    (M.Mode == kNONE2) ? kSet : M.Mode) == FAILURE) {
      KUIJMReply(M, "cannot modify node access policy on active job\n");
      return kuijmFail;
    }
    KUIJMReply(M, "successfully modified node access policy\n");
    return kuijmOK;
  }
  case krqaReqAttr: {
    char EMsg[KMAX_LINE] = "";
    if (KReqAttrFromString(&RQ->ReqAttr, M.Val, (M.Mode == kNONE2) ? kSet : M.Mode, EMsg) ==
        FAILURE) {
      KLOGEVENT(KWM_CANNOT_MODIFY_RM_JOB, "requested attribute(s)", J->Name, EMsg);
      KUIJMReplyF(M, "%s\n", EMsg);
      return kuijmFail;
    }
    return kuijmOK;
  }
  case krqaReqDiskPerTask:
  case krqaReqMemPerTask:
  case krqaReqSwapPerTask: return KUIJMPerTask(M, A);
  case krqaReqNodeFeature:
  case krqaSpecNodeFeature: {
    // System jobs may have their features changed even while they are active.
    if (KUIJMActive(J) && J->System == nullptr) {
      KUIJMReply(M, "cannot modify features on active job\n");
      return kuijmFail;
    }
    char EMsg[KMAX_LINE] = "";
    int SC = 0;
    const KObjectSetModeEnum Mode = (M.Mode == kNONE2) ? kSet : M.Mode;
    // The manager is asked before the job is touched, so a refusal leaves the job's own features
    // as they were.
    if (KRMJobModify(J, M.Name, nullptr, M.Val, Mode, nullptr, EMsg, &SC) == FAILURE) {
      KUIJMReplyF(M, "Resource manager rejected feature modification request: %s\n", EMsg);
      return kuijmFail;
    }
    std::string V(M.Val);
    // Both feature attributes end up in krqaSpecNodeFeature, whichever name the request used.
    KReqSetAttr(J, RQ, krqaSpecNodeFeature, reinterpret_cast<void **>(V.data()), kdfString, Mode);
    KUIJMReply(M, "job features modified\n");
    return kuijmOK;
  }
  case krqaNCReqMin: return KUIJMNodeCount(M);
  case krqaTCReqMin: return KUIJMTaskCount(M);
  case krqaTPN: {
    if (J->DestinationRM != nullptr || KUIJMActive(J)) {
      KUIJMReply(M, "TPN/PPN cannot be modified on a job that is running or has been migrated "
                    "to an RM.\n");
      return kuijmFail;
    }
    std::string V(M.Val);
    // An empty value and "0" both clear the setting. The clearing below passes an int, so there
    // the setter gets the address of the number and not of a text.
    if (!V.empty() && V != "0") {
      if (KReqSetAttr(J, RQ, krqaTPN, reinterpret_cast<void **>(V.data()), kdfString, kSet) ==
          FAILURE) {
        KUIJMReplyF(M, "modification of attribute '%s' failed\n", M.Name);
        return kuijmFail;
      }
      KUIJMReply(M, "TPN/PPN set\n");
      return kuijmOK;
    }
    int Zero = 0;
    KReqSetAttr(J, RQ, krqaTPN, reinterpret_cast<void **>(&Zero), kdfInt, kSet);
    KUIJMReply(M, "TPN/PPN cleared\n");
    return kuijmOK;
  }
  case krqaCPUClock: {
    // KUIJMAdjust lets this attribute through with its operator, so "+=" and "-=" are turned away
    // here, and they end the whole request.
    if (M.Mode != kSet && M.Mode != kClear && M.Mode != kUnset) {
      KUIJMReplyF(M, "ERROR: Operator set '%s' is unsupported.\n", KObjOpType[M.Mode]);
      return kuijmStop;
    }
    std::string V(M.Val);
    if (KReqSetAttr(J, RQ, krqaCPUClock, reinterpret_cast<void **>(V.data()), kdfString,
                    M.Mode) == FAILURE) {
      KUIJMReply(M, "ERROR: Cannot modify cpuclock attribute.\n");
      return kuijmStop;
    }
    if (!KUIJMRMFollow(M, "Resource_List", "cpuclock", M.Val, M.Mode, "cpuclock"))
      return kuijmStop;
    return kuijmOK;
  }
  default: break;
  }
  KUIJMReplyF(M, "modification of attribute '%s' not supported\n", M.Name);
  return kuijmFail;
}

// Attr holds a value from one of two enumerations, and IsJob tells which. The number means nothing
// without it, since the two ranges can overlap.
struct kuijmalias_t {
  const char *Alias;
  bool IsJob;
  int Attr;
};

// Searched only after both attribute name tables, so an alias that equals a real attribute name
// would never be found here. Several aliases may share one attribute, as "nodes" and "nodecount"
// do.
const kuijmalias_t KUIJMAliases[] = {
    {"partition", false, krqaAllocPartition}, {"priority", true, kjaSysPrio},
    {"queue", true, kjaClass},                {"nodes", false, krqaNCReqMin},
    {"nodecount", false, krqaNCReqMin},       {"proccount", false, krqaTCReqMin},
    {"advres", true, kjaReqReservation},      {"wclimit", true, kjaReqAWDuration},
    {"jobdisk", false, krqaReqDiskPerTask},   {"jobmem", false, krqaReqMemPerTask},
    {"jobswap", false, krqaReqSwapPerTask},   {"maxmem", true, kjaMaxJobMem},
    {"arraylimit", true, kjaArrayLimit},      {"minstarttime", true, kjaReqSMinTime},
    {"trig", true, kjaTrigger},               {"var", true, kjaVariables},
    {"allocnodelist", true, kjaAllocNodeList}, {"features", false, krqaReqNodeFeature},
    {"feature", false, krqaReqNodeFeature},   {"reqattr", false, krqaReqAttr},
    {"gres", false, krqaGRes},                {"notificationaddress", true, kjaNotificationAddress},
    {"cpuclock", false, krqaCPUClock},
    // The name users know from the submission's resource list (-l walltime=).
    {"walltime", true, kjaReqAWDuration},
};

// Resolves Name: job attribute, requirement attribute, alias, or an extension attribute
// (resolves to nothing). FALSE when unknown.
bool KUIJMResolve(const char *Name, KJobAttrEnum *JA, KReqAttrEnum *RA, std::string *Alias)
{
  *JA = kjaNONE;
  *RA = krqaNONE;
  // Cleared first so that the alias of the previous child cannot make this child's value look like
  // a job total.
  Alias->clear();
  const int J = KUGetIndexCI(Name, KJobAttr, FALSE, kjaNONE);
  if (J > kjaNONE && J < kjaLAST) {
    *JA = static_cast<KJobAttrEnum>(J);
    return true;
  }
  const int R = KUGetIndexCI(Name, KReqAttr, FALSE, krqaNONE);
  if (R > krqaNONE && R < krqaLAST) {
    *RA = static_cast<KReqAttrEnum>(R);
    return true;
  }
  for (const kuijmalias_t &A : KUIJMAliases)
    if (strcasecmp(Name, A.Alias) == 0) {
      Alias->assign(A.Alias);
      if (A.IsJob)
        *JA = static_cast<KJobAttrEnum>(A.Attr);
      else
        *RA = static_cast<KReqAttrEnum>(A.Attr);
      return true;
    }
  // An extension attribute returns true with both results at NONE. The caller then answers "not
  // supported" where an unrecognised name gets "unknown attribute".
  return KUGetIndexCI(Name, KRMXAttr, FALSE, 0) > 0;
}

// Gives the mode and the word that goes into the setter's flags, which need not be alike: "decr"
// gives kDecr with the word "unset", and "incr" gives kAdd with "incr".
KObjectSetModeEnum KUIJMMode(const char *Op, std::string *Word)
{
  Word->clear();
  if (Op == nullptr || Op[0] == '\0')
    return kNONE2;
  if (strcmp(Op, "decr") == 0) {
    *Word = "unset";
    return kDecr;
  }
  if (strcmp(Op, "incr") == 0) {
    *Word = "incr";
    return kAdd;
  }
  // Other operators are matched against the table and accepted only from kVerify to kUnset.
  // Anything else counts as no operator and leaves the word empty.
  const int I = KUGetIndex(Op, KObjOpType, FALSE, 0);
  if (I >= kVerify && I <= kUnset) {
    *Word = KObjOpType[I];
    return static_cast<KObjectSetModeEnum>(I);
  }
  return kNONE2;
}

// What "+=" and "-=" mean for an attribute: a whole number or an amount of memory (MB) or a
// duration (seconds) taken from its current value and answered as a plain set of the result;
// a point in time moved by a duration; a list the handler adds to and takes from itself; a
// list that may only be added to; a handler that reads the operator itself; or nothing (a
// name, a state, a single choice).
enum KUIJMAdjKind { kuijmaNumber, kuijmaMemory, kuijmaDuration, kuijmaTime, kuijmaList,
                    kuijmaAddOnly, kuijmaOwn, kuijmaNone };

// A relative system priority is kept as its offset plus this.
constexpr long KUIJMRelativePrio = 2000000000L;

// The defaults let an entry be written with its kind alone, as for lists and handlers that read
// the operator. Cur is then 0 and is not used.
struct kuijmadj_t {
  KUIJMAdjKind Kind;
  long Cur = 0;        // the current value the amount is added to or taken from
  bool Signed = false; // a result below zero is the setter's to judge
  bool Relative = false; // the result is a relative system priority
};

// Looks at the job attribute first. Only when that is kjaNONE does control leave the first switch
// and reach the requirement attribute, so every other case there has to return.
kuijmadj_t KUIJMAdjOf(const kuijm_t &M, KJobAttrEnum JA, KReqAttrEnum RA)
{
  const kjob_t *J = M.J;
  const kreq_t *RQ = M.RQ;
  switch (JA) {
  case kjaArrayLimit: return {kuijmaNumber, (J->Array != nullptr) ? J->Array->Limit : 0};
  case kjaUserPrio: return {kuijmaNumber, J->UPriority, true};
  case kjaSysPrio:
    // Above a billion the priority is relative, kept as its offset plus two billion.
    if (J->SystemPrio > KUIJMRelativePrio / 2)
      return {kuijmaNumber, J->SystemPrio - KUIJMRelativePrio, true, true};
    return {kuijmaNumber, J->SystemPrio};
  case kjaSize: return {kuijmaNumber, J->Size};
  case kjaMaxJobMem: return {kuijmaMemory, J->MaxJobMem};
  case kjaMinWCLimit: return {kuijmaDuration, static_cast<long>(J->MinWCLimit)};
  case kjaEEWDuration: return {kuijmaDuration, J->EffQueueDuration};
  case kjaReqSMinTime:
    // With no time set yet, the duration counts from the scheduler's present time. An unset start
    // moved by "+=" 600 becomes ten minutes from now.
    return {kuijmaTime, (J->SpecSMinTime > 0) ? static_cast<long>(J->SpecSMinTime) : KSched.Time};
  case kjaReqCMaxTime:
    return {kuijmaTime, (J->CMaxDate > 0) ? static_cast<long>(J->CMaxDate) : KSched.Time};
  case kjaReqAWDuration: return {kuijmaOwn};
  case kjaDepend:
  case kjaFlags:
  case kjaHold:
  case kjaPAL:
  case kjaVariables: return {kuijmaList};
  case kjaEnv:
  case kjaMessages:
  case kjaTrigger: return {kuijmaAddOnly};
  case kjaNONE: break;
  default: return {kuijmaNone};
  }
  const int TC = (RQ->TaskCount > 0) ? RQ->TaskCount : 1;
  // For these aliases the stored per-task amount is multiplied up to a job total, because
  // KUIJMPerTask divides the result again. With 2000 per task and 4 tasks, jobmem "+=" 1000 gives
  // 9000, stored as 2250.
  const bool Total = (M.Alias == "jobdisk" || M.Alias == "jobmem" || M.Alias == "jobswap");
  switch (RA) {
  // The counts are set on the first requirement: they are adjusted from its own.
  case krqaNCReqMin: return {kuijmaNumber, RQ->NodeCount};
  case krqaTCReqMin: return {kuijmaNumber, RQ->TaskCount};
  case krqaTPN: return {kuijmaNumber, RQ->TasksPerNode};
  case krqaReqDiskPerTask:
    return {kuijmaMemory, Total ? KUSatMul<long>(RQ->DRes.Disk, TC) : RQ->DRes.Disk};
  case krqaReqMemPerTask:
    return {kuijmaMemory, Total ? KUSatMul<long>(RQ->DRes.Mem, TC) : RQ->DRes.Mem};
  case krqaReqSwapPerTask:
    return {kuijmaMemory, Total ? KUSatMul<long>(RQ->DRes.Swap, TC) : RQ->DRes.Swap};
  case krqaGRes:
  case krqaCPUClock: return {kuijmaOwn};
  case krqaReqAttr:
  case krqaReqNodeFeature:
  case krqaSpecNodeFeature: return {kuijmaList};
  case krqaNONE: return {kuijmaOwn}; // an extension attribute: refused as unsupported later
  default: return {kuijmaNone};
  }
}

// A whole number of base 10 with an optional sign, nothing after it.
bool KUIJMWhole(const char *Text, long *Out)
{
  if (Text == nullptr || Text[0] == '\0')
    return false;
  // strtol reports a number out of range only through errno and does not clear it on success, so
  // an older error would otherwise be taken for this one.
  errno = 0;
  char *End = nullptr;
  const long V = strtol(Text, &End, 10);
  if (errno != 0 || End == Text || *End != '\0')
    return false;
  *Out = V;
  return true;
}

// An amount of memory: a whole number of megabytes, or one with a unit (kb, mb, gb, tb).
bool KUIJMMemory(const char *Text, long *Out)
{
  // The first character must be a digit, which rules out signs, blanks and an empty text.
  if (Text == nullptr || isdigit(static_cast<unsigned char>(Text[0])) == 0)
    return false;
  const char *P = Text;
  while (isdigit(static_cast<unsigned char>(*P)) != 0)
    P++;
  if (*P != '\0') {
    // The end of the text was ruled out just above. That matters because strchr would also find
    // the closing null and take it for a unit letter.
    if (strchr("kKmMgGtT", *P) == nullptr)
      return false;
    // One unit letter and an optional b may follow the digits, and then the text must end. So "2g"
    // and "2gb" pass, while "2gbx" and "5b" do not.
    P++;
    if (*P == 'b' || *P == 'B')
      P++;
    if (*P != '\0')
      return false;
  }
  const long V = KURSpecToL(Text, kvmMega, kvmMega);
  if (V < 0)
    return false;
  *Out = V;
  return true;
}

// Turns an adjustment ("+=" or "-=") of a number, an amount or a duration into a set of the
// result, so that each handler below sees only the value the job is to have; refuses the
// operators where the attribute has no amount to adjust. kuijmOK when the child goes on (as
// a set, or unchanged where its handler reads the operator itself).
KUIJMEnd KUIJMAdjust(kuijm_t &M, KJobAttrEnum JA, KReqAttrEnum RA, std::string &Value)
{
  // A plain set and a child without an operator pass through untouched.
  if (M.Mode != kAdd && M.Mode != kDecr)
    return kuijmOK;
  const char *Op = (M.Mode == kAdd) ? "+=" : "-=";
  const kuijmadj_t A = KUIJMAdjOf(M, JA, RA);
  switch (A.Kind) {
  case kuijmaOwn:
  case kuijmaList: return kuijmOK;
  case kuijmaAddOnly:
    // Adding is left to the handler. Taking away falls through to the refusal shared with
    // attributes that have no amount.
    if (M.Mode == kAdd)
      return kuijmOK;
    [[fallthrough]];
  case kuijmaNone:
    KUIJMReplyF(M, "cannot use '%s' with attribute '%s' of job %s (it has no amount to %s; use "
                   "'=')\n",
                Op, M.Name, M.J->Name, (M.Mode == kAdd) ? "add to" : "take from");
    return kuijmFail;
  default: break;
  }
  long V = 0;
  bool OK;
  if (A.Kind == kuijmaNumber)
    OK = KUIJMWhole(M.Val, &V);
  else if (A.Kind == kuijmaMemory)
    OK = KUIJMMemory(M.Val, &V);
  else
    OK = KUDurationFromString(M.Val, &V) == SUCCESS;
  if (!OK) {
    const char *What = (A.Kind == kuijmaNumber)   ? "a whole number"
                       : (A.Kind == kuijmaMemory) ? "an amount of memory"
                                                  : "a duration";
    KUIJMReplyF(M, "cannot change attribute '%s' of job %s: '%s' is not %s\n", M.Name,
                M.J->Name, M.Val, What);
    return kuijmFail;
  }
  // A decrease adds the negated amount. LONG_MIN has no positive counterpart in a long, so
  // LONG_MAX stands in for it and the negation cannot overflow.
  const long New = (M.Mode == kAdd) ? KUSatAdd<long>(A.Cur, V)
                                    : KUSatAdd<long>(A.Cur, (V == LONG_MIN) ? LONG_MAX : -V);
  // Taking 12 from an array limit of 10 gives -2 and is refused here. Where Signed is set the
  // negative result goes on to the setter.
  if (New < 0 && !A.Signed) {
    KUIJMReplyF(M, "cannot change attribute '%s' of job %s from %ld to %ld (below zero)\n",
                M.Name, M.J->Name, A.Cur, New);
    return kuijmFail;
  }
  // Val now points into the caller's string, so that string has to outlive the handler. An array
  // limit of 10 with "-=" 3 reaches its handler as a set of "7".
  Value = std::to_string(New);
  M.Val = Value.c_str();
  M.Mode = kSet;
  // Built again from the request's flags, so the child's "incr" or "unset" is gone. If it stayed,
  // the setter could apply the operator a second time to a finished result.
  M.Flags = M.ReqFlags.empty() ? "set" : M.ReqFlags + " set";
  // The result is only the offset, so the setter has to be told that it is relative.
  if (A.Relative)
    M.Flags += " relative";
  return kuijmOK;
}

// Administrator levels 1 and 2 count at once. Otherwise the requester must be a manager of the
// job's account or of its class, and a job with neither gives no such right.
bool KUIJMPrivileged(const kjob_t *J, const char *Auth, const kbitmap_t *CFlags)
{
  if (CFlags != nullptr && (bmisset(CFlags, kcalAdmin1) || bmisset(CFlags, kcalAdmin2)))
    return true;
  if (J->Credential.A != nullptr &&
      KCredFindManager(Auth, J->Credential.A->F.ManagerU, nullptr) == TRUE)
    return true;
  return J->Credential.C != nullptr &&
         KCredFindManager(Auth, J->Credential.C->F.ManagerU, nullptr) == TRUE;
}

} // namespace

// Works through the children in order. A failed child does not keep later ones from running, but a
// stop returns at once. A job without a first requirement is refused at the start, because the
// handlers use it without checking.
int KUIJobModify(kjob_t *J, const char *Auth, kbitmap_t *CFlags, ksocket_t *S, kxml_t *RE)
{
  if (J == nullptr || J->Req[0] == nullptr || RE == nullptr)
    return FAILURE;
  kuijm_t M{};
  M.J = J;
  M.RQ = J->Req[0];
  M.Auth = (Auth != nullptr) ? Auth : "";
  M.S = S;
  M.Privileged = KUIJMPrivileged(J, M.Auth, CFlags);
  char Buf[KMAX_LINE] = "";
  if (KXMLGetAttr(RE, "flags", nullptr, Buf, sizeof(Buf)) == SUCCESS)
    M.ReqFlags = Buf;
  Buf[0] = '\0';
  if (KXMLGetAttr(RE, "args", nullptr, Buf, sizeof(Buf)) == SUCCESS)
    M.Arg = Buf;

  int CTok = -1;
  kxml_t *CE = nullptr;
  char Name[KMAX_LINE];
  std::string Value;
  bool Any = false;
  // Starts as a failure and takes the result of each child in turn. After the loop it holds the
  // last child's result, which decides the return value.
  KUIJMEnd Last = kuijmFail;
  while (KS3GetSetKString(RE, &CE, &CTok, Name, sizeof(Name), Value) == SUCCESS) {
    Any = true;
    // Longer values are cut to fit a buffer of KMAX_BUFFER with its closing null.
    if (Value.size() >= KMAX_BUFFER)
      Value.resize(KMAX_BUFFER - 1);
    if (M.Arg.empty() && !Value.empty())
      M.Arg = Value;
    // name[subname]: only the name counts
    char *Br = strchr(Name, '[');
    // The bracket is overwritten in Name itself, so "var[x]" is resolved, and named in answers, as
    // "var".
    if (Br != nullptr)
      *Br = '\0';
    char Op[KMAX_NAME] = "";
    KXMLGetAttr(CE, "op", nullptr, Op, sizeof(Op));
    std::string Word;
    M.Mode = KUIJMMode(Op, &Word);
    // Each child has its own operator: one child's "-=" never makes the next one an unset.
    M.Flags = M.ReqFlags;
    if (!Word.empty())
      M.Flags += (M.Flags.empty() ? "" : " ") + Word;
    M.Name = Name;
    M.Val = Value.c_str();
    M.CE = CE;
    KJobAttrEnum JA = kjaNONE;
    KReqAttrEnum RA = krqaNONE;
    if (!KUIJMResolve(Name, &JA, &RA, &M.Alias)) {
      KUIJMReplyF(M, "unknown attribute '%s' specified\n", Name);
      Last = kuijmFail;
      KUIJMSend(M, Last);
      continue;
    }
    // For such a job only a hold can be changed, and any other known attribute ends the request.
    // An unknown name was already answered above and does not get here.
    if (J->NewTaskDefinition == 1 && JA != kjaHold) {
      KUIJMReply(M, "cannot modify jobs submitted using -L syntax.\n");
      KUIJMSend(M, kuijmStop);
      return FAILURE;
    }
    if (M.Alias == "nodes" && J->TotalTaskCount > 0) {
      KUIJMReply(M, "ERROR:  Cannot modify job nodes if ttc was specified at job submission.\n");
      KUIJMSend(M, kuijmStop);
      return FAILURE;
    }
    // Holds the adjusted value for this round. It is declared outside the call because M.Val may
    // point into it until the handler is done.
    std::string Adjusted;
    if (Last = KUIJMAdjust(M, JA, RA, Adjusted); Last != kuijmOK) {
      KUIJMSend(M, Last);
      continue;
    }
    if (JA != kjaNONE)
      Last = KUIJMJobAttr(M, JA);
    else if (RA != krqaNONE)
      Last = KUIJMReqAttr(M, RA);
    else {
      KUIJMReplyF(M, "modification of attribute '%s' not supported\n", Name);
      Last = kuijmFail;
    }
    // Sent for each child before the stop check, so the reason for a stop still reaches the user.
    KUIJMSend(M, Last);
    if (Last == kuijmStop)
      return FAILURE;
  }
  if (!Any) {
    KUISAddData(S, "ERROR:  no valid attributes specified.\n");
    return FAILURE;
  }
  // Done even if the last child failed, because an earlier one may have changed the job and that
  // change has to be rebuilt and saved.
  KJobBuildCL(J);
  KJobWriteCPToFile(J);
  if (Last != kuijmOK)
    return FAILURE;
  // The modify event, the transition and the forced document update happen only when the last
  // child succeeded.
  KTrigDirReportEvent(J, J->Name, kxoJob, ktetModify, KSched.Time, TRUE);
  KJobTransition(J, FALSE, FALSE);
  KDocDirJobForceToPellune(J);
  return SUCCESS;
}

// -- one generic-resource count

namespace {

// The first requirement that asks for resource G (its count in *Count), else the last one.
kreq_t *KUIJMGResReq(kjob_t *J, int G, int *Count)
{
  *Count = 0;
  kreq_t *Last = nullptr;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    // Remembered so that a job that does not ask for the resource yet still yields a requirement,
    // with a count of 0. The walk ends at the first empty slot.
    Last = J->Req[I];
    const int C = J->Req[I]->DRes.GenericRes.GetIndexCount(G);
    if (C > 0) {
      *Count = C;
      return J->Req[I];
    }
  }
  return Last;
}

} // namespace

// Takes "name" or "name:count", works out the final count, and makes all its checks on that count
// before the job is changed. Returns 1 on success, and Msg must have room for KMAX_LINE
// characters. A job with 1 of a resource that adds "name:2" ends with 3.
int KUIJobModifyGRes(kjob_t *J, const char *Value, KObjectSetModeEnum RequestedOp, char *Msg)
{
  if (J == nullptr || Value == nullptr || Value[0] == '\0' || Msg == nullptr)
    return 0;
  Msg[0] = '\0';
  if (J->CanModifyGRes() == FALSE)
    return KUEMsgFail(Msg, "gres cannot be modified on a job that is running or has been "
                           "migrated to an RM.\n");
  if (strchr(Value, ',') != nullptr)
    return KUEMsgFail(Msg, "command only supports modifying single gres\n");
  const char *Colon = strchr(Value, ':');
  const std::string Name = (Colon != nullptr) ? std::string(Value, Colon - Value) : Value;
  if (Name.empty())
    return KUEMsgFail(Msg, "empty gres specified\n");
  // The name reaches the resource manager's request: nothing that could split it.
  if (Name.find_first_of(" \t\n=;:") != std::string::npos)
    return KUEMsgFail(Msg, "invalid gres name '%s'\n", Name.c_str());
  // A name without a colon means one unit.
  long Given = 1;
  if (Colon != nullptr) {
    char *End = nullptr;
    errno = 0;
    Given = strtol(Colon + 1, &End, 10);
    // A colon must be followed by a number and nothing else, so "name:" and "name:2x" are refused.
    // Zero is allowed and is how a set removes the resource.
    if (End == Colon + 1 || *End != '\0' || errno != 0 || Given < 0 || Given > INT_MAX)
      return KUEMsgFail(Msg, "invalid gres count '%s'\n", Colon + 1);
  }
  int G = KUMAGetIndex(keGRes, Name.c_str(), kVerify);
  // Index 0 or less means the name is not in the table. With enforced access that is final;
  // otherwise the name is registered as a new resource.
  if (G <= 0) {
    if (KSched.EnforceGRESAccess == TRUE)
      return KUEMsgFail(Msg, "Unknown GRes '%s'\n", Name.c_str());
    G = KUMAGetIndex(keGRes, Name.c_str(), kAdd);
    if (G <= 0) // the table is full: a request never grows it past its limit
      return KUEMsgFail(Msg, "Unknown GRes '%s'\n", Name.c_str());
  }
  int Cur = 0;
  kreq_t *RQ = KUIJMGResReq(J, G, &Cur);
  long New;
  if (RequestedOp == kSet) {
    New = Given;
    // A set starts from nothing, because the old resources are cleared before the new count is
    // added. So a set above zero always counts as an increase in the checks below, and never as an
    // unchanged count.
    Cur = 0;
  } else if (RequestedOp == kDecr) {
    New = Cur - Given;
  } else {
    // A mode that is neither set nor decrease adds, which includes a request without an operator.
    // The sum is a long and is held against INT_MAX below, before it is cast to int.
    New = Cur + Given;
  }
  if (New < 0)
    return KUEMsgFail(Msg, "cannot request negative gres count\n");
  // Concerns removal only: a job that wants nothing but this resource would be left asking for
  // nothing.
  if (New == 0 && KJobOnlyWantsThisGRes(J, G) == TRUE)
    return KUEMsgFail(Msg, "cannot remove only requested resource on the job (cancel job "
                           "instead?)\n");
  if (New > Cur && (J->State == kjsStarting || J->State == kjsRunning))
    return KUEMsgFail(Msg, "cannot increase gres count on active job\n");
  if (New > 0 && New == Cur)
    return KUEMsgFail(Msg, "job already has requested GRes count\n");
  if (New > INT_MAX)
    return KUEMsgFail(Msg, "invalid gres count '%ld'\n", New);
  // Placed after the checks so that a request they refuse leaves the present resources alone. A
  // set replaces the whole list, not just the named resource.
  if (RequestedOp == kSet)
    KJobRemoveAllGRes(J, FALSE);
  if (New > Cur) {
    kreq_t *NewRQ = nullptr;
    if (KJobAddRequiredGRes(J, Name.c_str(), static_cast<int>(New), kxaGRes, FALSE, FALSE,
                            &NewRQ) == FAILURE)
      return KUEMsgFail(Msg, "modification of job GRes '%s' failed\n", Name.c_str());
  } else if (New > 0) {
    char EMsg[KMAX_LINE] = "";
    int SC = 0;
    const std::string Count = std::to_string(New);
    if (KRMJobModify(J, "gres", Name.c_str(), Count.c_str(), kSet, nullptr, EMsg, &SC) ==
        FAILURE)
      return KUEMsgFail(Msg, "Resource manager rejected gres modification request: %s\n", EMsg);
    if (RQ != nullptr)
      RQ->DRes.GenericRes.SetCount(G, static_cast<int>(New));
  } else {
    KJobRemoveGRes(J, Name.c_str(), FALSE);
  }
  // The reservation was made for the old resources, so it is released and made again on the same
  // nodes, this time from the job's start time.
  if (J->Rsv != nullptr)
    KUIJMRebuildRsv(J, kjrActiveJob, false);
  KUStrCpy(Msg, "job GRes modified\n", KMAX_LINE);
  return 1;
}
