// One attribute change of a job asked for by a user or administrator: rights, checks against
// credentials and state, the job record, and the resource manager where one must follow.
#include "KUIJobSetAttr.h"

#include <cctype>
#include <cstdlib>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "KClass.h"
#include "KJob.h"
#include "KJobDependType.h"
#include "KMessages.h"
#include "KNL.h"
#include "KUArray.h"
#include "KUMem.h"
#include "KCred.h"
#include "KJobClass.h"
#include "KJobDefaults.h"
#include "KJobDepend.h"
#include "KJobDependCheck.h"
#include "KJobDependText.h"
#include "KJobDefaultWC.h"
#include "KJobCancel.h"
#include "KJobCheck.h"
#include "KJobEStart.h"
#include "KJobFind.h"
#include "KJobPar.h"
#include "KJobPath.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobStatus.h"
#include "KJobUpdate.h"
#include "KLog.h"
#include "KMB.h"
#include "KPar.h"
#include "KQOS.h"
#include "KQOSAccess.h"
#include "KRMJob.h"
#include "KRsvJob.h"
#include "KTrigDir.h"
#include "KUIAuthorize.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTimeRead.h"
#include "KUser.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVCVar.h"

// Lies above the largest time the scheduler is expected to handle in this module's long
// arithmetic.
#define KUISA_NEVER 2140000000L
// Offset that marks a system priority as relative. Absolute values stay within 0 to 1000 and
// relative ones are stored around this number, so the two forms cannot be mistaken for each other:
// +5 is kept as 2000000005 and -5 as 1999999995.
#define KUISA_RELATIVE_PRIO 2000000000L

namespace {

// What the handlers of one change share.
struct kuisa_t {
  // The job under change; __KUIJobSetAttr refuses a null job before this struct is filled, so
  // handlers use it without a test.
  kjob_t *J;
  KJobAttrEnum A;
  // Request text, an empty string when the caller passed null. Handlers that need to write into it
  // or hand it on as non-const take a copy first.
  const char *Val;
  const char *Flags;   // never null
  const char *Arg;     // never null
  // Empty when no requester was given; an empty name can never make the request the owner's.
  const char *Req;     // requester's name
  kgcred_t *U;         // requester's credential; may be null
  // Admin comes from the authorisation check, Manager from the account, the class or VC access,
  // Owner from a name match. At least one of the three is true by the time a handler runs; Force
  // only reflects the flag text.
  bool Admin, Manager, Owner, Force;
  // The entry point sets kSet, kAdd or kUnset here. Both "decr" and "unset" arrive as kUnset, so a
  // handler that must tell them apart looks at Flags again.
  KObjectSetModeEnum Mode;
  // The caller's buffer. Left empty by a handler that returns 1, it is filled with the generic
  // reply.
  char *Msg;           // KMAX_LINE bytes
  std::string Warning; // appended to the generic reply
};

// Starting counts as active too, so a change barred for running jobs is already barred while the
// job is being launched.
bool KUISAActive(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning;
}

// Plain substring test, case-sensitive and with no word boundaries, so the flag text may hold
// several words in any order or with any separator. Null text contains nothing.
bool KUISAHas(const char *Text, const char *Word)
{
  return Text != nullptr && strstr(Text, Word) != nullptr;
}

// Lets a handler end with "return KUISARefuse(...)": it writes the reply and yields 0, the failure
// value of the whole chain. The format attribute sits on a separate declaration because GCC does
// not take it in this place on a definition.
int KUISARefuse(kuisa_t &C, const char *Format, ...) __attribute__((format(printf, 2, 3)));
int KUISARefuse(kuisa_t &C, const char *Format, ...)
{
  va_list Ap;
  va_start(Ap, Format);
  // Cuts the reply at KMAX_LINE, so long request values can be quoted in it without a length
  // check.
  vsnprintf(C.Msg, KMAX_LINE, Format, Ap);
  va_end(Ap);
  return 0;
}

// Counterpart of KUISARefuse that yields 1. A non-empty text written here replaces the generic
// reply; an empty one leaves the choice to __KUIJobSetAttr.
int KUISAAccept(kuisa_t &C, const char *Format, ...) __attribute__((format(printf, 2, 3)));
int KUISAAccept(kuisa_t &C, const char *Format, ...)
{
  va_list Ap;
  va_start(Ap, Format);
  vsnprintf(C.Msg, KMAX_LINE, Format, Ap);
  va_end(Ap);
  return 1;
}

// The resource manager follows in set mode; SUCCESS without effect for an internal-queue job.
int KUISARM(kjob_t *J, const char *Attr, const char *Sub, const char *Value, char *EMsg)
{
  int SC = 0;
  // Emptied first so that callers can print the buffer after a failure even when the call leaves
  // no text; several of them pass it in uninitialised.
  EMsg[0] = '\0';
  return KRMJobModify(J, Attr, Sub, Value, kSet, nullptr, EMsg, &SC);
}

// Gives callers a type to compare even for a job without a destination resource manager, which
// spares each of them the null test.
KRMTypeEnum KUISADestType(const kjob_t *J)
{
  return (J->DestinationRM != nullptr) ? J->DestinationRM->Type : krmtNONE;
}

// A whole number in any base; false when the text is not one (or does not fit a long).
bool KUISALong(const char *Text, long *Out)
{
  if (Text == nullptr || Text[0] == '\0')
    return false;
  // strtol reports overflow through errno but does not reset it on success, so an old value would
  // make a good number look bad.
  errno = 0;
  char *End = nullptr;
  // Base 0 follows the C prefixes: "16" is 16, "0x10" is 16 and "020" is also 16.
  const long V = strtol(Text, &End, 0);
  if (errno != 0 || End == Text)
    return false;
  // Trailing blanks are allowed, anything else is not: "12 " gives 12, "12abc" is refused. The
  // cast keeps isspace defined for characters above 127.
  while (*End != '\0' && isspace(static_cast<unsigned char>(*End)))
    End++;
  if (*End != '\0')
    return false;
  *Out = V;
  return true;
}

// Runs every check before touching the job, then changes the record, then the resource manager,
// then the fairshare binding. A manager who is neither admin nor owner is turned away here,
// although the entry point let the request through.
int KUISAAccount(kuisa_t &C)
{
  kjob_t *J = C.J;
  if (!C.Admin && !C.Owner)
    return KUISARefuse(C, "ERROR:  request not authorized\n");
  if (KUISAActive(J))
    return KUISARefuse(C, "ERROR:  cannot modify active job's account\n");
  kgcred_t *A = nullptr;
  // An empty name is not looked up, so A stays null and is used further down only behind the
  // Exists test.
  const bool Exists = (C.Val[0] != '\0' && KAcctFind(C.Val, &A) == SUCCESS);
  // "NONE" in any letter case asks for the account to be cleared, and so passes the existence and
  // access checks without naming a real account.
  const bool Clear = (strcasecmp(C.Val, "NONE") == 0);
  // A request never creates an account by naming it, whether access is enforced or not.
  if (!Exists && !Clear && C.Val[0] != '\0')
    return KUISARefuse(C, "ERROR:  cannot set job account to %s, account does not exist",
                       C.Val);
  if (!C.Admin && !Clear) {
    // A user may name only an account it may use.
    if (!Exists || KCredCheckAcctAccess(J->Credential.U, J->Credential.G, A) == FALSE)
      return KUISARefuse(C, "ERROR:  access denied to account '%s'", C.Val);
    // An account with an empty partition list puts no partition limit on the job, so the block is
    // skipped for it.
    if (!bmisclear(&A->F.PAL)) {
      // Partitions the job asked for count first; only when it named none does its effective list
      // stand in.
      kbitmap_t Req = J->SpecPAL;
      if (bmisclear(&Req) == TRUE)
        Req = J->PAL;
      kbitmap_t Both = Req;
      bmand(&Both, &A->F.PAL);
      bool Passed = false;
      // One usable partition is enough. It must have a name, be in both the job's and the
      // account's lists, and pass the fairshare tree check for the new account. Slot 0 is left
      // out: it is not an ordinary partition but the one whose flags KUISAUserPrio reads.
      for (int P = 1; P < KMAX_PAR && !Passed; P++) {
        if (KPar[P].Name[0] == '\0' || bmisset(&Both, P) == FALSE)
          continue;
        if (KJobCheckFSTreeAccess(J, &KPar[P], A, nullptr, nullptr, nullptr, nullptr) ==
            SUCCESS)
          Passed = true;
      }
      if (!Passed)
        return KUISARefuse(C, "ERROR:  account '%s' does not have access to required partition(s)",
                           C.Val);
      // Where a fairshare tree is mandatory, the job's current QOS must be valid in it as well.
      if (KSched.FSTreeIsRequired == TRUE &&
          KQOSValidateFairshare(J, J->Credential.Q) == FAILURE)
        return KUISARefuse(C, "ERROR:  account '%s' does not have access to required partition(s)",
                           C.Val);
    }
  }
  // Reached with an empty value only by administrators; for others the access check above has
  // already refused it, as an empty name never exists.
  if (C.Val[0] == '\0')
    return KUISARefuse(C, "ERROR:  Job acconts cannot be set with an empty string");
  std::string V(C.Val);
  if (KJobSetAttr(J, kjaAccount, reinterpret_cast<void **>(V.data()), kdfString, kSet) ==
      FAILURE)
    return KUISARefuse(C, "ERROR:  cannot set job account to %s", C.Val);
  char EMsg[KMAX_LINE];
  if (KUISARM(J, "Account", nullptr, C.Val, EMsg) == FAILURE)
    return KUISARefuse(C, "ERROR:  cannot set job account to %s via RM (%s)", C.Val, EMsg);
  // Done after the account is in place, because the fairshare tree position depends on the job's
  // credentials.
  KJobGetFSTree(J, nullptr, TRUE);
  if (strcasecmp(C.Val, "NONE") == 0)
    return KUISAAccept(C, "INFO:   Account for job %s has been cleared", J->Name);
  // Msg is still empty here, so the entry point supplies the generic reply.
  return 1;
}

// Only the master of an array carries the limit. A member job succeeds with an empty reply, which
// the entry point recognises and leaves empty; any other job gets an explanation but no error
// status.
int KUISAArrayLimit(kuisa_t &C)
{
  kjob_t *J = C.J;
  if (bmisset(&J->Flags, kjfArrayMaster) && J->Array != nullptr) {
    long V = 0;
    // The limit is stored as an int, so a larger long is refused rather than cut down. Zero is
    // accepted.
    if (!KUISALong(C.Val, &V) || V < 0 || V > INT_MAX)
      return KUISARefuse(C, "ERROR:  invalid array limit '%s'\n", C.Val);
    J->Array->Limit = static_cast<int>(V);
    return 1;
  }
  if (bmisset(&J->Flags, kjfArrayJob))
    return KUISAAccept(C, "%s", "");
  return KUISAAccept(C, "Unable to modify array limit for '%s' -- not an array master.\n",
                     J->Name);
}

// Two separate exemptions apply: only an administrator gets past a class closed to submission,
// while a manager is also spared the job limits of the class.
int KUISAClass(kuisa_t &C)
{
  kjob_t *J = C.J;
  kclass_t *Cl = nullptr;
  if (KClassFind(C.Val, &Cl) == FAILURE)
    return KUISARefuse(C, "ERROR:  cannot locate class '%s'", C.Val);
  if (!C.Admin && Cl->NoSubmit)
    return KUISARefuse(C, "ERROR:  job submission disabled for class '%s'", C.Val);
  if (!C.Admin && !C.Manager) {
    char Buf[KMAX_LINE] = "";
    if (KJobCheckClassJLimits(J, Cl, FALSE, 0, Buf, sizeof(Buf)) == FAILURE)
      return KUISARefuse(C, "job violates class constraints - %s\n", Buf);
  }
  char EMsg[KMAX_LINE] = "";
  if (KJobSetClass(J, Cl, TRUE, EMsg) == FAILURE)
    return KUISARefuse(C, "ERROR:  cannot set class to %s - %s", C.Val, EMsg);
  // The class is now an explicit choice, so the mark that it came from a default has to go.
  bmunset(&J->IFlags, kjifClassSetByDefault);
  // Must follow KJobSetClass, since the defaults to apply are those of the class the job has just
  // received.
  KJobApplyClassDefaults(J);
  return KUISAAccept(C, "class/queue set to %s for job %s\n", C.Val, J->Name);
}

// Reads the value as colon-separated parts in which a type word governs the job names after it
// until the next type word. With types T1 and T2, "T1:12:13:T2:14" gives 12 and 13 under T1 and 14
// under T2. Names before any type word count as job completion.
int KUISADepend(kuisa_t &C)
{
  kjob_t *J = C.J;
  if (KUISAActive(J))
    return KUISARefuse(C, "ERROR: job %s is active - cannot modify dependency\n", J->Name);
  const bool Remove = (C.Mode == kUnset || C.Mode == kDecr);
  KObjectSetModeEnum Mode = C.Mode;
  // Set replaces the whole list, so the old one goes before the new parts are added. This is also
  // how "none" clears the dependencies: it adds nothing to a list already emptied.
  if (Mode == kSet)
    KJobDependDestroy(J);
  const KRMTypeEnum RT = KUISADestType(J);
  KDependEnum Type = kdJobCompletion;
  std::vector<std::string> Parts;
  {
    std::string V(C.Val);
    size_t P = 0;
    while (true) {
      const size_t E = V.find(':', P);
      // A trailing colon yields a last empty part, and two colons in a row an empty one between
      // them; the loop below skips these unless a type word comes right before.
      Parts.push_back(V.substr(P, (E == std::string::npos) ? std::string::npos : E - P));
      if (E == std::string::npos)
        break;
      P = E + 1;
    }
  }
  std::string Reply, Done;
  for (size_t I = 0; I < Parts.size(); I++) {
    const std::string &W = Parts[I];
    if (W.empty())
      continue;
    KDependEnum T = kdNONE;
    KJobParseDependType(W.c_str(), RT, kdNONE, &T);
    // A part is a type word only if it parses as one and starts with a letter, so a numeric job
    // name is never taken for a type. "none" is kept out because it is handled as a value.
    if (T != kdNONE && (isalpha(static_cast<unsigned char>(W[0])) != 0) &&
        strcasecmp(W.c_str(), "none") != 0) {
      // A type word needs a name directly after it: "T1" alone and "T1::12" are both format
      // errors.
      if (I + 1 >= Parts.size() || Parts[I + 1].empty())
        return KUISARefuse(C, "ERROR:  incorrect dependency format: %s", C.Val);
      Type = T;
      continue;
    }
    if (Remove) {
      char Line[KMAX_LINE];
      // A failed removal does not stop the loop. Each part adds its own line to the reply, so the
      // requester sees which ones worked.
      if (KJobRemoveDependency(J, Type, W.c_str(), nullptr, 0) == SUCCESS)
        snprintf(Line, sizeof(Line), "successfully unset dependency on job %s\n", J->Name);
      else
        snprintf(Line, sizeof(Line), "could not unset dependency on job %s\n", J->Name);
      Reply += Line;
      continue;
    }
    if (strcasecmp(W.c_str(), "none") == 0 || (RT == krmtWiki && W == "0")) {
      if (RT == krmtKuvo)
        Mode = kSet;
      continue;
    }
    char EMsg[KMAX_LINE] = "";
    // Raised only for this one call and lowered before its result is looked at, so that the
    // failure returns below cannot leave it set on the job.
    bmset(&J->IFlags, kjifSubmitEval);
    const int RC = KJobSetDependency(J, Type, W.c_str(), nullptr, nullptr, TRUE, EMsg);
    bmunset(&J->IFlags, kjifSubmitEval);
    if (RC == FAILURE) {
      // A specific reason from the dependency code wins over the general text.
      if (EMsg[0] != '\0')
        return KUISARefuse(C, "%s", EMsg);
      return KUISARefuse(C, "ERROR:  specified job '%s' does not exist/is invalid", W.c_str());
    }
    kjob_t *CJ = nullptr;
    if (KUISAHas(C.Flags, "warnifcomplete") || strcasestr(C.Flags, "warnifcomplete") != nullptr)
      if (KJobCFind(W.c_str(), &CJ, kjsmExtended) == SUCCESS)
        Done += (Done.empty() ? "" : ",") + W;
  }
  (void)Mode;
  if (!Done.empty())
    C.Warning = "WARNING:  job(s) '" + Done + "' already completed\n";
  // The resource manager follows.
  char EMsg[KMAX_LINE];
  std::string Text;
  if (RT == krmtPBS || RT == krmtKuvo) {
    // The text is built from the job's whole list after the change, not from the request, because
    // the resource manager is called in set mode even when the request added or removed one entry.
    KDependToString(Text, J->Depend, RT, FALSE);
    KRMJobModify(J, (RT == krmtPBS) ? "Resource_List" : "Depend", "depend", Text.c_str(), kSet,
                 nullptr, EMsg, nullptr);
  } else if (RT == krmtWiki) {
    for (const kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
      // Types outside the name table fall back to index 0, which keeps the lookup in bounds.
      const int T = (D->Type > 0 && D->Type < KDEPEND_ALTSLOTS) ? D->Type : 0;
      Text += (Text.empty() ? "" : ",") + std::string(SDependType[T] ? SDependType[T] : "") +
              ":" + ((D->Value != nullptr) ? D->Value : "0");
    }
    // "0" stands for no dependency in this format, matching the "0" accepted from requests above;
    // an empty text would not say that.
    if (Text.empty())
      Text = "0";
    KRMJobModify(J, "Depend", nullptr, Text.c_str(), kSet, nullptr, EMsg, nullptr);
  }
  // A reservation promises a start time the job may no longer meet. If the new dependencies are
  // not satisfied now, it is given up so that its resources can serve others.
  if (J->Rsv != nullptr && J->Depend != nullptr) {
    KDependEnum T = kdNONE;
    unsigned char RemoveJob = FALSE;
    if (KJobCheckDependency(J, &T, FALSE, &RemoveJob, nullptr) == FAILURE) {
      KJobReleaseRsv(J, FALSE, FALSE);
      // Puts the collected removal lines in front, since this return bypasses the copy of Reply
      // below.
      snprintf(C.Msg, KMAX_LINE, "%sINFO:   Depend for job %s set to %s - job reservation released\n",
               Reply.c_str(), J->Name, C.Val);
      return 1;
    }
  }
  if (!Reply.empty())
    KUStrCpy(C.Msg, Reply.c_str(), KMAX_LINE);
  return 1;
}

// Sets how long the job counts as having waited. With the time at 10000 and submission at 9000, a
// value of 600 gives a system queue time of 9400, while 5000 would give 5000 and is raised to
// 9000.
int KUISAEEDuration(kuisa_t &C)
{
  kjob_t *J = C.J;
  if (!C.Admin)
    return KUISARefuse(C, "ERROR:  request not authorized\n");
  if (C.Mode != kSet)
    return KUISARefuse(C, "The %s operation is not supported for attribute %s", KObjOpType[C.Mode],
                       KJobAttr[C.A]);
  const long Now = KSched.Time;
  const long V = KUTimeFromString(C.Val);
  // A negative time is the request to go back to the real wait since submission.
  if (V < 0) {
    J->EffQueueDuration = Now - static_cast<long>(J->SubmitTime);
    J->SystemQueueTime = J->SubmitTime;
    return KUISAAccept(C, "effective queue time reset for job %s\n", J->Name);
  }
  J->EffQueueDuration = V;
  const long Q = Now - V;
  // The queue time never lies before submission, whatever duration was asked for; EffQueueDuration
  // above keeps the duration as given.
  J->SystemQueueTime = (Q < static_cast<long>(J->SubmitTime)) ? J->SubmitTime
                                                                : static_cast<unsigned long>(Q);
  return KUISAAccept(C, "effective queue time specified for job %s\n", J->Name);
}

// Add mode merges NAME=value pairs into the job's environment and then sends the merged whole;
// other modes send the request text as it is.
int KUISAEnv(kuisa_t &C)
{
  kjob_t *J = C.J;
  const bool Add = (C.Mode == kAdd);
  if (Add) {
    // The separator the stored environment uses depends on the destination, while the request
    // itself is split at commas in either case.
    const char Delim = (KUISADestType(J) == krmtPBS) ? ',' : static_cast<char>(30);
    std::string V(C.Val);
    size_t P = 0;
    while (P <= V.size()) {
      size_t E = V.find(',', P);
      if (E == std::string::npos)
        E = V.size();
      const std::string Pair = V.substr(P, E - P);
      // After the last pair E equals the size, so P becomes one more than it and ends the loop. An
      // empty value makes one pass with an empty pair.
      P = E + 1;
      if (Pair.empty())
        continue;
      const size_t Eq = Pair.find('=');
      // Only the first '=' separates, so "A=b=c" sets A to "b=c"; without one the whole pair is
      // the name and its value is empty.
      const std::string Name = Pair.substr(0, Eq);
      const std::string Value = (Eq == std::string::npos) ? "" : Pair.substr(Eq + 1);
      if (KJobAddEnvVar(J, Name.c_str(), Value.c_str(), Delim) == FAILURE)
        return KUISARefuse(C, "cannot add variable '%s' to the job's environment\n", Name.c_str());
    }
  }
  char EMsg[KMAX_LINE];
  // The resource manager call replaces the full variable list, so sending just the added pairs
  // would drop the others.
  const char *Whole = Add ? ((J->Env.BaseEnv != nullptr) ? J->Env.BaseEnv : "") : C.Val;
  if (KUISARM(J, "Variable_List", nullptr, Whole, EMsg) == FAILURE)
    return KUISARefuse(C, "%s", EMsg);
  return 1;
}

// Parses all words into a bitmap first and changes the job only after every word is known and
// approved, so a bad flag leaves it untouched.
int KUISAFlags(kuisa_t &C)
{
  kjob_t *J = C.J;
  kbitmap_t BM;
  std::string Rsv;
  std::string V(C.Val);
  char *Save = nullptr;
  const char *Adv = strstr(C.Val, "ADVRES:");
  if (Adv != nullptr) {
    const char *S = Adv + strlen("ADVRES:");
    const size_t L = strcspn(S, ",;| \t\n");
    // The reservation id is taken from the original text, because the tokeniser below also splits
    // at ':' and would lose the link between the two. "ADVRES:r1,F" becomes the words ADVRES, r1
    // and F, and r1 is then skipped by comparing it with this copy.
    Rsv.assign(S, L);
  }
  for (char *W = strtok_r(V.data(), " \t\n,:|", &Save); W != nullptr;
       W = strtok_r(nullptr, " \t\n,:|", &Save)) {
    if (!Rsv.empty() && Rsv == W)
      continue; // the reservation id after ADVRES:
    const int F = KUGetIndexCI(W, KJobFlags, FALSE, 0);
    if (F <= kjfNONE || F >= kjfLAST)
      return KUISARefuse(C, "ERROR:  unknown flag '%s'\n", W);
    bmset(&BM, F);
  }
  // Owners need their flags approved one request at a time; administrators and managers do not.
  if (!C.Admin && !C.Manager && KJobApproveFlags(J, &BM) == FALSE)
    return KUISARefuse(C, "ERROR:  request not authorized\n");
  // Noted before SpecFlags changes, as the test further down must know whether the policy
  // exemption is new.
  const bool HadIgn = bmisset(&J->SpecFlags, kjfIgnPolicies);
  if (C.Mode == kUnset || C.Mode == kDecr) {
    for (int F = kjfNONE + 1; F < kjfLAST; F++)
      if (bmisset(&BM, F))
        bmunset(&J->SpecFlags, F);
  } else if (C.Mode == kAdd) {
    bmor(&J->SpecFlags, &BM);
  } else {
    J->SpecFlags = BM;
  }
  // Marks that an administrator granted the exemption. A flag the job already had is not credited
  // to the administrator.
  if (C.Admin && !HadIgn && bmisset(&BM, kjfIgnPolicies) && C.Mode != kUnset && C.Mode != kDecr)
    bmset(&J->SpecFlags, kjfAdminSetIgnPolicies);
  // Add keeps the effective flags and joins the requested ones to them; the other modes take the
  // requested set as the effective one.
  if (C.Mode == kAdd)
    bmor(&J->Flags, &J->SpecFlags);
  else
    J->Flags = J->SpecFlags;
  if (!Rsv.empty()) {
    // The id is stored alongside the flag; without an id in the request, flag and id are both
    // dropped so that they cannot disagree.
    KUStrDup(&J->ReqRID, Rsv.c_str());
  } else {
    bmunset(&J->Flags, kjfAdvRsv);
    bmunset(&J->SpecFlags, kjfAdvRsv);
    KUStrDup(&J->ReqRID, nullptr);
  }
  return KUISAAccept(C, "flags modified for job %s\n", J->Name);
}

// The hold steps.
int KUISAHold(kuisa_t &C)
{
  kjob_t *J = C.J;
  // Taken from the flag text rather than Mode, so "decr" does not release holds.
  const bool Unset = KUISAHas(C.Flags, "unset");
  kbitmap_t H;
  if (strcasecmp(C.Val, "all") == 0) {
    if (C.Admin) {
      bmset(&H, khUser);
      bmset(&H, khSystem);
      bmset(&H, khBatch);
      bmset(&H, khDefer);
    } else {
      // Without a user hold there is nothing in "all" that a non-administrator could release, and
      // the reply says so.
      if (Unset && !bmisset(&J->Hold, khUser))
        return KUISARefuse(C, "ERROR:  only admins can clear non-user job holds\n");
      bmset(&H, khUser);
    }
  } else {
    std::string V(C.Val);
    char *Save = nullptr;
    for (char *W = strtok_r(V.data(), " \t\n,:|", &Save); W != nullptr;
         W = strtok_r(nullptr, " \t\n,:|", &Save)) {
      // Words that name no hold type are passed over; the request fails only if no valid type
      // remains.
      const int T = KUGetIndexCI(W, KHoldType, FALSE, 0);
      if (T > khNONE && T < khAll)
        bmset(&H, T);
    }
    if (bmisclear(&H) == TRUE)
      return KUISARefuse(C, "ERROR:  invalid hold type specified\n");
  }
  if (!C.Admin && !bmisset(&H, khUser))
    return KUISARefuse(C, "ERROR:  request not authorized\n");
  // A job that has ended (it stays in the job table until the iteration's end) keeps the
  // state its end gave it and waits for nothing: its holds are left as they are, and the
  // reply says why instead of a change that changes nothing.
  if (J->State == kjsRemoved || J->State == kjsCompleted)
    return KUISARefuse(C, "ERROR:  job %s has already ended (%s): holds not modified\n", J->Name,
                       KJobState[J->State]);
  // The type names are collected in enum order for the hold message, whatever order the request
  // used.
  std::string Names;
  for (int T = khUser; T < khAll; T++)
    if (bmisset(&H, T))
      Names += (Names.empty() ? "" : ",") + std::string(KHoldType[T]);
  char EMsg[KMAX_LINE] = "";
  // In monitor mode the resource manager is told first, and its refusal ends the request before
  // the local holds change.
  if (KSched.Mode == ksmMonitor) {
    int SC = 0;
    if (KRMJobModify(J, "hold", nullptr, C.Val, Unset ? kUnset : kSet, nullptr, EMsg, &SC) ==
        FAILURE)
      return KUISARefuse(C, "ERROR:  cannot modify job hold %s via RM (%s)", C.Val, EMsg);
  }
  // Snapshot for the comparison at the end, which decides between the "modified" and "not
  // modified" replies.
  const kbitmap_t Before = J->Hold;
  if (bmisset(&H, khUser) || bmisset(&H, khSystem)) {
    const bool PBS = (J->SubmitRM != nullptr && J->SubmitRM->Type == krmtPBS) ||
                     KUISADestType(J) == krmtPBS;
    // A job whose workload is run by a manager of another type is not given the PBS hold call.
    const bool OtherWorkload = J->TemplateExtensions != nullptr &&
                               J->TemplateExtensions->WorkloadRM != nullptr &&
                               J->TemplateExtensions->WorkloadRM->Type != krmtPBS;
    if (PBS && !OtherWorkload) {
      int SC = 0;
      // One call carries one hold type; when both user and system are asked for, "user" is sent. A
      // release passes no type.
      KRMJobModify(J, "hold", nullptr,
                   Unset ? nullptr : (bmisset(&H, khUser) ? "user" : "system"),
                   Unset ? kUnset : kSet, nullptr, EMsg, &SC);
    } else if (J->DestinationRM == nullptr && !Unset) {
      // With no destination resource manager to report a state, the held state is recorded here.
      KJobStoreState(J, kjsHold);
    }
  }
  // Only a batch hold raises the hold event for triggers; user and system holds do not.
  if (bmisset(&H, khBatch) && !Unset)
    KTrigDirReportEvent(J, J->Name, kxoJob, ktetHold, KSched.Time, TRUE);
  if (Unset) {
    KJobSetAttr(J, kjaHold, reinterpret_cast<void **>(&H), kdfOther, kUnset);
    // Reason, time, messages and state are reset only once the last hold is gone. Releasing one of
    // two holds leaves them all in place.
    if (bmisclear(&J->Hold) == TRUE) {
      J->HoldReason = khrNONE;
      J->HoldTime = 0;
      for (int I = 0; J->MessageBuffer != nullptr;) {
        kmb_t *M = J->MessageBuffer;
        int Idx = 0;
        for (; M != nullptr && M->Type != kmbtHold; M = M->Next)
          Idx++;
        if (M == nullptr)
          break;
        if (KMBRemove(Idx, &J->MessageBuffer) == FAILURE || ++I > 1000)
          break;
      }
      // Undoes the held state stored on setting, under the same condition that no destination
      // resource manager owns the state.
      if (J->State == kjsHold && J->DestinationRM == nullptr)
        KJobStoreState(J, kjsIdle);
    }
  } else {
    char HMsg[KMAX_LINE];
    snprintf(HMsg, sizeof(HMsg), "hold(s) '%s' set by user %s", Names.c_str(), C.Req);
    for (int T = khUser; T < khAll; T++)
      if (bmisset(&H, T)) {
        KJobSetHold(J, static_cast<KHoldTypeEnum>(T), -1, khrAdmin, HMsg);
        // Set directly as well, so the bit is there for the comparison and the listing below
        // whatever KJobSetHold did with it.
        bmset(&J->Hold, T);
      }
  }
  std::string Left;
  int NLeft = 0;
  for (int T = khUser; T < khAll; T++)
    if (bmisset(&J->Hold, T)) {
      Left += (Left.empty() ? "" : ",") + std::string(KHoldType[T]);
      NLeft++;
    }
  // Setting a hold already present, or releasing an absent one, ends in the "not modified" reply
  // and leaves the state stamp alone.
  if (!(bmcompare(&Before, &J->Hold) == 0)) {
    KJobStampState(J);
    KLOG(3, fUI, klINFO, "hold %s for job %s by admin\n", Unset ? "unset" : "set", J->Name);
    if (NLeft == 0)
      return KUISAAccept(C, "holds modified for job %s\n", J->Name);
    return KUISAAccept(C, "holds modified for job %s  (%s hold%s in place)\n", J->Name,
                       Left.c_str(), (NLeft > 1) ? "s" : "");
  }
  return KUISAAccept(C, "holds not modified for job %s  (%s hold%s still in place)\n", J->Name,
                     Left.empty() ? "no" : Left.c_str(), (NLeft > 1) ? "s" : "");
}

int KUISAHostList(kuisa_t &C)
{
  kjob_t *J = C.J;
  if (C.Mode != kSet)
    return KUISARefuse(C, "The %s operation is not supported for attribute %s", KObjOpType[C.Mode],
                       KJobAttr[C.A]);
  if (KUISAActive(J))
    return KUISAAccept(C, "job %s is already active.  Hostlist modification refused.\n", J->Name);
  std::string V(C.Val);
  // A request names only existing nodes: it never creates one.
  if (KJobSetReqHostList(J, reinterpret_cast<void **>(V.data()), kdfString, kSet, FALSE) ==
      FAILURE)
    return KUISARefuse(C, "cannot modify hostlist for job %s\n", J->Name);
  return KUISAAccept(C, "hostlist modified for job %s\n", J->Name);
}

// Shared path for attributes whose text the job code parses itself. The setter takes non-const
// data, so it works on a copy that lives only for the call.
int KUISASetText(kuisa_t &C, KJobAttrEnum A, KObjectSetModeEnum Mode)
{
  std::string V(C.Val);
  return KJobSetAttr(C.J, A, reinterpret_cast<void **>(V.data()), kdfString, Mode);
}

int KUISAJobName(kuisa_t &C)
{
  if (KUISASetText(C, kjaJobName, kSet) == FAILURE)
    return KUISARefuse(C, "cannot modify jobname for job %s\n", C.J->Name);
  char EMsg[KMAX_LINE];
  if (KUISARM(C.J, "jobname", nullptr, C.Val, EMsg) == FAILURE)
    return KUISARefuse(C, "ERROR:  cannot set job name to %s via RM (%s)", C.Val, EMsg);
  return KUISAAccept(C, "user-specified jobname modified for job %s\n", C.J->Name);
}

// The resource manager goes first here, so its refusal leaves the job record as it was.
int KUISAMaxJobMem(kuisa_t &C)
{
  char EMsg[KMAX_LINE];
  if (KUISARM(C.J, "Resource_List", "maxmem", C.Val, EMsg) == FAILURE)
    return KUISARefuse(C, "ERROR:  cannot set maxmem to %s via RM (%s)", C.Val, EMsg);
  KUISASetText(C, kjaMaxJobMem, kSet);
  return KUISAAccept(C, "maxmem modified for job %s\n", C.J->Name);
}

int KUISAMinWCLimit(kuisa_t &C)
{
  kjob_t *J = C.J;
  if (KUISAActive(J))
    return KUISARefuse(C, "cannot modify minwclimit on active jobs\n");
  // Only a duration: "5abc" was once read as 5 seconds.
  long V = 0;
  if (C.Val[0] != '\0' && KUDurationFromString(C.Val, &V) == FAILURE)
    return KUISARefuse(C, "invalid minwclimit value\n");
  // The minimum may equal the full wall time but not exceed it: with a limit of 3600, 3600 passes
  // and 3601 is refused.
  if (V > J->SpecWCLimit[0])
    return KUISARefuse(C, "cannot set minwclimit to more than total walltime limit\n");
  // Also catches an empty value, which skips the parser and leaves V at 0.
  if (V <= 0)
    return KUISARefuse(C, "invalid minwclimit value\n");
  // A reservation made under the old minimum no longer fits the job's terms, so it is dropped
  // before the new value is stored.
  KJobReleaseRsv(J, FALSE, FALSE);
  J->MinWCLimit = static_cast<unsigned long>(V);
  J->OrigMinWCLimit = static_cast<unsigned long>(V);
  return KUISAAccept(C, "job minwclimit modified\n");
}

int KUISAMailUser(kuisa_t &C)
{
  if (KUISASetText(C, kjaNotificationAddress, kSet) == FAILURE)
    return KUISARefuse(C, "cannot modifiy notification address for job %s\n", C.J->Name);
  char EMsg[KMAX_LINE];
  if (KUISARM(C.J, "MailUser", nullptr, C.Val, EMsg) == FAILURE)
    return KUISARefuse(C, "cannot modifiy notification address for job %s via RM (%s)\n",
                       C.J->Name, EMsg);
  return KUISAAccept(C, "notification address modified for job %s\n", C.J->Name);
}

int KUISAPAL(kuisa_t &C)
{
  kjob_t *J = C.J;
  // Kept so that the fairshare check, which can only run with the new list in place, can be
  // undone.
  const kbitmap_t Old = J->SpecPAL;
  // Unset is handed on as a decrement, which is what taking named partitions off a list amounts
  // to.
  const KObjectSetModeEnum M = (C.Mode == kUnset) ? kDecr : C.Mode;
  if (KUISASetText(C, kjaPAL, M) == FAILURE)
    return KUISARefuse(C, "ERROR:    cannot set partition(s) (%s)\n", C.Val);
  if (C.Mode == kSet && KSched.FSTreeIsRequired == TRUE &&
      KQOSValidateFairshare(J, J->Credential.Q) == FAILURE) {
    J->SpecPAL = Old;
    // Restoring SpecPAL alone is not enough: the effective list was derived from the refused one
    // and has to be worked out again.
    KJobGetPAL(J, &J->SpecPAL, &J->SysPAL, &J->PAL);
    KLOGEVENT(KWM_FAIRSHARE_PAL, C.Val, J->Name);
    return KUISARefuse(C, "ERROR:    Fairshare does not allow specified partition(s) (%s)\n",
                       C.Val);
  }
  return 1;
}

// Checks access, tells the resource manager, and only then changes the record. Being an
// administrator is not enough for an active job; the "force" flag is needed as well.
int KUISAQOS(kuisa_t &C)
{
  kjob_t *J = C.J;
  if (KUISAActive(J) && !(C.Admin && C.Force))
    return KUISARefuse(C, "ERROR:  cannot modify QOS of active job\n");
  kqos_t *Q = nullptr;
  const bool Default = (C.Val[0] == '\0' || strcasecmp(C.Val, "default") == 0 ||
                        strcasecmp(C.Val, "none") == 0);
  kbitmap_t QAL;
  if (Default) {
    // An empty value, "default" and "none" all mean the job's default QOS. Q may come out null
    // here, which is why the code below tests it.
    J->QOSRequested = nullptr;
    KQOSGetAccess(J, nullptr, nullptr, &QAL, &Q);
  } else if (KQOSFind(C.Val, &Q) == FAILURE) {
    return KUISARefuse(C, "ERROR:  invalid QOS specified\n");
  }
  if (!C.Admin && Q != nullptr) {
    kqos_t *QDef = nullptr;
    KQOSGetAccess(J, nullptr, nullptr, &QAL, &QDef);
    char List[KMAX_LINE];
    // The access list is fetched for the job, not for the requester, so a manager cannot give a
    // job a QOS the job itself may not use.
    if (bmisset(&QAL, Q->Index) == FALSE) {
      KQOSBMToString(&QAL, List);
      KLOGEVENT(KWM_JOB_ACCESS_QOS, J->Name, Q->Name, List);
      return KUISARefuse(C, "ERROR:    job %s does not have access to QOS %s (QOSList: %s)\n",
                         J->Name, Q->Name, List);
    }
    if (KSched.FSTreeIsRequired == TRUE &&
        KQOSValidateFairshare(J, Q) == FAILURE) {
      KQOSBMToString(&QAL, List);
      return KUISARefuse(
          C, "ERROR:    job %s does not have access to QOS %s in fairshare tree (QOSList: %s)\n",
          J->Name, Q->Name, List);
    }
  }
  char EMsg[KMAX_LINE];
  if (KUISADestType(J) == krmtPBS && Q != nullptr &&
      KUISARM(J, "Resource_List", "qos", Q->Name, EMsg) == FAILURE)
    return KUISARefuse(C, "ERROR:  cannot set job QOS to %s via RM (%s)", C.Val, EMsg);
  // Copied before KJobSetQOS replaces the credential, for the log line.
  const std::string Prev = (J->Credential.Q != nullptr) ? J->Credential.Q->Name : "NONE";
  KJobReleaseRsv(J, FALSE, FALSE);
  KJobSetQOS(J, Q);
  // Remembers only an explicit choice, so a job on its default QOS does not look as if it had
  // asked for it.
  J->QOSRequested = Default ? nullptr : Q;
  if (KSched.Mode == ksmNormal)
    KLOG(1, fUI, klINFO, "QOS changed from %s to %s on job %s\n", Prev.c_str(),
         (Q != nullptr) ? Q->Name : "NONE", J->Name);
  return KUISAAccept(C, "job QOS modified\n");
}

// Turns a completion deadline into a reservation: the latest start is the deadline less the wall
// time, and nodes are sought from there. Modes other than set go to the general attribute code.
int KUISADeadline(kuisa_t &C)
{
  kjob_t *J = C.J;
  if (!C.Admin)
    return KUISARefuse(C, "ERROR:  request not authorized\n");
  if (C.Mode != kSet) {
    if (KUISASetText(C, kjaReqCMaxTime, C.Mode) == FAILURE)
      return KUISARefuse(C, "ERROR:  cannot modify deadline for job %s\n", J->Name);
    return 1;
  }
  long Deadline = 0;
  // A plain number is taken as an absolute time; anything else goes to the date parser.
  if (!KUISALong(C.Val, &Deadline) && KUStringToE(C.Val, &Deadline, TRUE) == FAILURE)
    return KUISARefuse(C, "ERROR:  invalid deadline '%s'\n", C.Val);
  char DString[KMAX_NAME] = "";
  KULToDString(Deadline, DString);
  const long WC = J->SpecWCLimit[0];
  // A job that has started is measured from its start, a waiting one from now.
  const long From = (J->StartTime > 0) ? static_cast<long>(J->StartTime) : KSched.Time;
  // The wall time must fit before the deadline. From 1000 with a wall time of 3600, a deadline of
  // 5000 passes and 4000 does not. Testing for a past deadline first also keeps the subtraction
  // from overflowing on a hugely negative value.
  if (Deadline < From || Deadline - From < WC)
    return KUISAAccept(C, "requested deadline %s cannot be set for job %s\n", DString, J->Name);
  long Start = Deadline - WC;
  knl_t MNL[KMAX_NL_PER_JOB];
  kpar_t *P = nullptr;
  if (KJobGetEStartTime(J, &P, nullptr, nullptr, MNL, &Start, nullptr, FALSE, FALSE, nullptr) ==
      FAILURE) {
    // No nodes at the latest possible start, so the search is repeated from the present before
    // giving up. Start is passed by address and has to be reset first.
    Start = KSched.Time;
    if (KJobGetEStartTime(J, &P, nullptr, nullptr, MNL, &Start, nullptr, FALSE, FALSE,
                          nullptr) == FAILURE) {
      KLOGEVENT(KWM_JOB_START_TIME, J->Name);
      return KUISAAccept(C, "requested deadline %s cannot be set for job %s\n", DString, J->Name);
    }
  }
  krsv_t *R = nullptr;
  // Uses the node list and start filled in by the search. The deadline is recorded only after the
  // reservation exists, so an active CMaxDate has one behind it at that moment.
  if (KRsvJCreate(J, MNL, Start, kjrDeadline, &R, FALSE) == FAILURE)
    return KUISAAccept(C, "ERROR:  cannot enforce request completion time deadline %s for job %s\n",
                       DString, J->Name);
  J->CMaxDate = static_cast<unsigned long>(Deadline);
  J->CMaxDateIsActive = TRUE;
  return 1;
}

// Lets an administrator end a job that carries the kjfNoRMStart flag; others are refused, as are
// all states except completed and removed.
int KUISAState(kuisa_t &C)
{
  kjob_t *J = C.J;
  const int S = KUGetIndexCI(C.Val, KJobState, FALSE, 0);
  if (S != kjsRemoved && S != kjsCompleted)
    return KUISARefuse(C, "ERROR:  can only set state to completed or removed\n");
  if (!C.Admin)
    return KUISARefuse(C, "ERROR:  request not allowed\n");
  if (!bmisset(&J->Flags, kjfNoRMStart))
    return KUISARefuse(C, "ERROR:  can only set state on system jobs\n");
  KStatusCodeEnum SC = kscNoError;
  if (S == kjsCompleted) {
    // A job that never started has used no time; without the test the whole clock value would
    // count as its run time.
    const long Elapsed = (J->StartTime > 0) ? KSched.Time - static_cast<long>(J->StartTime) : 0;
    // Cutting the limits to the time used makes the job end now. The reservation is then rebuilt
    // from the original start, so it no longer covers time after this moment.
    J->SpecWCLimit[0] = J->SpecWCLimit[1] = Elapsed;
    J->WCLimit = Elapsed;
    KJobReleaseRsv(J, FALSE, FALSE);
    // Held on the heap because a full array of node lists is large; only the first entry is
    // filled.
    std::vector<knl_t> NL(KMAX_NL_PER_JOB);
    NL[0] = J->NodeList;
    krsv_t *R = nullptr;
    KRsvJCreate(J, NL.data(), static_cast<long>(J->StartTime), kjrActiveJob, &R, FALSE);
  } else {
    char EMsg[KMAX_LINE] = "";
    // SC stays kscNoError on the completed path; only a cancel can report a partial result for the
    // reply below.
    if (KJobCancelWithAuth(C.Req, J, nullptr, FALSE, EMsg, &SC) == FAILURE)
      return KUISARefuse(C, "ERROR:  state modify request failed - %s\n", EMsg);
  }
  KLOG(1, fUI, klINFO, "job '%s' state set to %s by user %s\n", J->Name, KJobState[S], C.Req);
  if (SC == kscPartial)
    return KUISAAccept(C, "job %s state set to %s (%s)\n", J->Name, KJobState[S], "partial");
  return KUISAAccept(C, "job %s %s\n", J->Name, KJobState[S]);
}

int KUISASysPrio(kuisa_t &C)
{
  kjob_t *J = C.J;
  if (!C.Admin)
    return KUISARefuse(C, "ERROR:  request not authorized\n");
  long V = 0;
  if (!KUISALong(C.Val, &V))
    return KUISARefuse(C, "ERROR:  invalid system priority '%s'\n", C.Val);
  // Three ways to ask for a relative value: the argument text, the flag text, or add mode.
  bool Relative = KUISAHas(C.Arg, "relative") || KUISAHas(C.Flags, "relative") ||
                  C.Mode == kAdd;
  if (C.Mode == kUnset) {
    // Lowering the priority is a relative change with the sign turned: taking off 5 stores
    // 1999999995.
    V = -V;
    Relative = true;
  }
  // Relative values stay within the band the relative form can carry.
  if (Relative) {
    // Keeps the stored number strictly between half and one and a half times the offset, far above
    // the absolute range of 0 to 1000.
    if (V <= -KUISA_RELATIVE_PRIO / 2 || V >= KUISA_RELATIVE_PRIO / 2)
      return KUISARefuse(C, "ERROR:  system priority must be in the range 0 - 1000");
    V += KUISA_RELATIVE_PRIO;
  } else if (V < 0 || V > 1000) {
    return KUISARefuse(C, "ERROR:  system priority must be in the range 0 - 1000");
  }
  // Set in unset mode when the flags say "unset": that clears the priority.
  J->SystemPrio = KUISAHas(C.Flags, "unset") ? 0 : V;
  if (KSched.Mode == ksmNormal)
    KLOG(1, fUI, klINFO, "system prio set to %ld on job %s\n", J->SystemPrio, J->Name);
  return KUISAAccept(C, "job %s system priority modified\n", J->Name);
}

int KUISAUserPrio(kuisa_t &C)
{
  kjob_t *J = C.J;
  long V = 0;
  // No text is 0; any other text must be a number whole ("0x" or "0abc" added nothing and
  // was once answered as a success).
  if (C.Val[0] != '\0' && !KUISALong(C.Val, &V))
    return KUISARefuse(C, "ERROR:  invalid priority specified");
  if (C.Mode == kAdd || KUISAHas(C.Arg, "relative")) {
    if (V > 1024 || V < -2048) // outside any valid result: no overflow below
      return KUISARefuse(C, "ERROR:  invalid value for user priority");
    // The sum is checked below, not the step: with a priority of 1000, adding 20 gives 1020 and
    // passes, adding 30 gives 1030 and is refused.
    V += J->UPriority;
  }
  if (V < -1024 || V > 1023)
    return KUISARefuse(C, "ERROR:  invalid value for user priority");
  kpar_t *GP = &KPar[0];
  // Whether ordinary users may raise a job above 0 is a flag on the first partition entry and
  // applies to the whole scheduler.
  const bool PosOK = bmisset(&GP->Flags, kpfEnablePosUserPriority);
  if (V > 0 && !PosOK && !C.Admin)
    return KUISARefuse(C, "ERROR:  only admins can set positive job priority");
  // By now the requester is an administrator. The flag is lent for the one call so that the setter
  // accepts a positive value.
  if (V > 0 && !PosOK)
    bmset(&GP->Flags, kpfEnablePosUserPriority);
  const int RC = KJobSetAttr(J, kjaUserPrio, reinterpret_cast<void **>(&V), kdfLong,
                             KUISAHas(C.Flags, "unset") ? kUnset : kSet);
  // Taken back before the result is examined; otherwise a failed call would leave positive
  // priorities open to every user.
  if (V > 0 && !PosOK)
    bmunset(&GP->Flags, kpfEnablePosUserPriority);
  if (RC == FAILURE)
    return KUISARefuse(C, "ERROR:  invalid value for user priority");
  return KUISAAccept(C, "job user priority modified\n");
}

int KUISATrigger(kuisa_t &C)
{
  kjob_t *J = C.J;
  char EMsg[KMAX_LINE] = "";
  int Added = 0;
  // A trigger asked for in a modify request is the requestor's text: a user's.
  if (KTrigDirLoadLive(&J->Triggers, C.Val, kxoJob, J->Name, J, ktoUser, EMsg, &Added) == FAILURE)
    return KUISARefuse(C, "ERROR:  cannot add trigger to job %s (%s)\n", J->Name, EMsg);
  // A trigger added late has missed the job's creation and perhaps its start, so these events are
  // reported now with their original times. Without new triggers nothing is reported again.
  if (Added > 0) {
    KTrigDirReportEvent(J, J->Name, kxoJob, ktetCreate, J->CTime, TRUE);
    if (J->StartTime > 0)
      KTrigDirReportEvent(J, J->Name, kxoJob, ktetStart, J->StartTime, TRUE);
  }
  return 1;
}

// Hands the mode on as it is and uses it otherwise only to word the reply.
int KUISAVariable(kuisa_t &C)
{
  const bool Unset = (C.Mode == kUnset || C.Mode == kDecr);
  if (KUISASetText(C, kjaVariables, C.Mode) == FAILURE)
    return KUISARefuse(C, "cannot %s job variable\n", Unset ? "clear" : "set");
  return KUISAAccept(C, Unset ? "successfully unset variables on job %s"
                              : "successfully set variables on job %s",
                     C.J->Name);
}

// Sends the attribute to its handler and handles the short cases in place. All return 0 for a
// refusal with Msg filled, or 1 with Msg filled or left empty for the generic reply.
int KUISADispatch(kuisa_t &C)
{
  kjob_t *J = C.J;
  char EMsg[KMAX_LINE];
  switch (C.A) {
  case kjaAccount: return KUISAAccount(C);
  case kjaAllocNodeList:
    // Allocated nodes cannot be changed through this path in any state; the state only selects the
    // wording.
    if (KUISAActive(J))
      return KUISARefuse(C, "ERROR:  cannot adjust resources for active jobs");
    return KUISARefuse(C, "ERROR:  cannot adjust allocated nodes for non-active jobs");
  case kjaArrayLimit: return KUISAArrayLimit(C);
  case kjaClass: return KUISAClass(C);
  case kjaDepend: return KUISADepend(C);
  case kjaEEWDuration: return KUISAEEDuration(C);
  case kjaEnv: return KUISAEnv(C);
  case kjaFlags: return KUISAFlags(C);
  case kjaHold: return KUISAHold(C);
  case kjaReqHostList: return KUISAHostList(C);
  case kjaJobName: return KUISAJobName(C);
  case kjaMaxJobMem: return KUISAMaxJobMem(C);
  case kjaMessages:
    if (KUISASetText(C, kjaMessages, C.Mode) == FAILURE)
      return KUISARefuse(C, "cannot modify %s for job %s\n", KJobAttr[C.A], J->Name);
    return KUISAAccept(C, "%s modified for job %s\n", KJobAttr[C.A], J->Name);
  case kjaMinWCLimit: return KUISAMinWCLimit(C);
  case kjaNotificationAddress: return KUISAMailUser(C);
  case kjaPAL: return KUISAPAL(C);
  case kjaQOS:
  case kjaQOSReq: return KUISAQOS(C);
  case kjaReqCMaxTime: return KUISADeadline(C);
  case kjaReqReservation:
    if (KUISAHas(C.Flags, "unset")) {
      // An owner may set a required reservation but not remove one; that takes an administrator or
      // a manager.
      if (!C.Admin && !C.Manager)
        return KUISARefuse(C, "ERROR:  request not authorized\n");
      KUStrDup(&J->ReqRID, nullptr);
    } else if (KUISASetText(C, kjaReqReservation, kSet) == FAILURE) {
      return KUISARefuse(C, "ERROR:  cannot set required reservation for job %s\n", J->Name);
    }
    return KUISAAccept(C, "required job reservation for job %s modified\n", J->Name);
  case kjaReqSMinTime:
    if (KUISAHas(C.Flags, "unset")) {
      // Both the requested and the effective start time are cleared, so neither keeps delaying the
      // job.
      J->SpecSMinTime = 0;
      J->SMinTime = 0;
    } else {
      long T = 0;
      if (KUStringToE(C.Val, &T, TRUE) == FAILURE)
        return KUISARefuse(C, "ERROR:  invalid start time '%s'\n", C.Val);
      KJobSetAttr(J, kjaReqSMinTime, reinterpret_cast<void **>(&T), kdfLong, kSet);
    }
    return KUISAAccept(C, "required minimum start time for job %s modified\n", J->Name);
  case kjaSize:
    if (KUISASetText(C, kjaSize, kSet) == FAILURE)
      return KUISARefuse(C, "cannot modifiy size for job %s via RM\n", J->Name);
    if (KUISARM(J, "Size", nullptr, C.Val, EMsg) == FAILURE)
      return KUISARefuse(C, "cannot modifiy size for job %s via RM (%s)\n", J->Name, EMsg);
    // Last, so that the cached resources are worked out from the new size and only after the
    // resource manager has accepted it.
    KJobUpdateResourceCache(J, nullptr, 0, nullptr);
    return 1;
  case kjaState: return KUISAState(C);
  case kjaSysPrio: return KUISASysPrio(C);
  case kjaTrigger: return KUISATrigger(C);
  case kjaUser: return __KUIJobSetUser(J, C.Val, C.Admin ? TRUE : FALSE, C.Msg);
  case kjaUserPrio: return KUISAUserPrio(C);
  case kjaVariables: return KUISAVariable(C);
  default: break;
  }
  // The range test keeps an unknown index from reading outside the name table.
  return KUISARefuse(C, "ERROR:  attribute '%s' not processed for job %s\n",
                     (C.A > kjaNONE && C.A < kjaLAST) ? KJobAttr[C.A] : "[NONE]", J->Name);
}

} // namespace

// Entry point: fixes null arguments, settles who is asking, derives the mode from the flags, runs
// the handler and completes the reply. Returns 1 on success and 0 on refusal. Msg must hold
// KMAX_LINE bytes.
int __KUIJobSetAttr(kjob_t *J, KJobAttrEnum AIndex, const char *Val, const char *FlagString,
                    const char *ArgString, const char *Requestor, char *Msg)
{
  if (J == nullptr || Msg == nullptr) {
    if (Msg != nullptr)
      KUStrCpy(Msg, "ERROR:  internal command failure\n", KMAX_LINE);
    return 0;
  }
  Msg[0] = '\0';
  // Zeroes all fields, so the roles start as false and U as null if the lookup finds nobody.
  kuisa_t C{};
  C.J = J;
  C.A = AIndex;
  C.Val = (Val != nullptr) ? Val : "";
  C.Flags = (FlagString != nullptr) ? FlagString : "";
  C.Arg = (ArgString != nullptr) ? ArgString : "";
  C.Req = (Requestor != nullptr) ? Requestor : "";
  C.Msg = Msg;
  // The requester is looked up, never created: a name the user table does not know has no
  // standing beyond what the authorisation check grants without a record.
  KUserFind(C.Req, &C.U);
  kbool_t IsAdmin = FALSE;
  char EMsg[KMAX_LINE] = "";
  if (KUICheckAuthorization(C.U, nullptr, J, kxoJob, kcsKJobCtl, kjcmCreate, &IsAdmin, EMsg,
                            sizeof(EMsg)) == FALSE) {
    KLOG(3, fUI, klINFO, "request is not authorized (%s)\n", EMsg);
    snprintf(Msg, KMAX_LINE, "Error: request is not authorized (%s)\n", EMsg);
    return 0;
  }
  C.Admin = (IsAdmin == TRUE);
  // Any one of three grounds suffices. The VC test needs a credential record, the other two only
  // the name.
  C.Manager =
      (J->Credential.A != nullptr &&
       KCredFindManager(C.Req, J->Credential.A->F.ManagerU, nullptr) == TRUE) ||
      (J->Credential.C != nullptr &&
       KCredFindManager(C.Req, J->Credential.C->F.ManagerU, nullptr) == TRUE) ||
      (C.U != nullptr && KVCUserHasAccessThroughVCs(C.U, J, kxoJob) == TRUE);
  // Compares names, so it also works for a requester without a record.
  C.Owner = (J->Credential.U != nullptr && C.Req[0] != '\0' &&
             strcmp(J->Credential.U->Name, C.Req) == 0);
  if (!C.Manager && !C.Admin && !C.Owner) {
    KUStrCpy(Msg, "ERROR:  request not authorized - not job owner\n", KMAX_LINE);
    return 0;
  }
  // The lowering words are tested first and win if the text holds both kinds. With neither kind
  // the request replaces the value.
  if (KUISAHas(C.Flags, "decr") || KUISAHas(C.Flags, "unset"))
    C.Mode = kUnset;
  else if (KUISAHas(C.Flags, "incr") || KUISAHas(C.Flags, "add"))
    C.Mode = kAdd;
  else
    C.Mode = kSet;
  C.Force = KUISAHas(C.Flags, "force");
  if (KUISADispatch(C) == 0)
    return 0;
  // Hold replies are left to their handler, and a member job's array limit is meant to have none.
  if (Msg[0] == '\0' && AIndex != kjaHold && !(AIndex == kjaArrayLimit &&
                                                bmisset(&J->Flags, kjfArrayJob))) {
    const char *Name = (AIndex > kjaNONE && AIndex < kjaLAST) ? KJobAttr[AIndex] : "[NONE]";
    if (FlagString == nullptr || FlagString[0] == '\0')
      snprintf(Msg, KMAX_LINE, "INFO:   %s for job %s updated\n", Name, J->Name);
    else if (strcmp(FlagString, "incr") == 0)
      snprintf(Msg, KMAX_LINE, "INFO:   %s for job %s incremented by %s\n", Name, J->Name, C.Val);
    else if (strcmp(FlagString, "decr") == 0)
      snprintf(Msg, KMAX_LINE, "INFO:   %s for job %s decremented by %s\n", Name, J->Name, C.Val);
    else if (strcmp(FlagString, "unset") == 0)
      snprintf(Msg, KMAX_LINE, "INFO:   %s for job %s unset\n", Name, J->Name);
    else
      snprintf(Msg, KMAX_LINE, "INFO:   %s for job %s set to %s\n", Name, J->Name, C.Val);
  }
  // Appended after whichever reply was chosen, so it survives both the handler's own text and the
  // generic one.
  if (!C.Warning.empty())
    KUStrCat(Msg, C.Warning.c_str(), KMAX_LINE);
  return 1;
}

// Moves a job to another user and to that user's default group. Also works without the dispatcher,
// so it checks its own arguments and clears Msg itself; success leaves Msg empty.
int __KUIJobSetUser(kjob_t *J, const char *NewUName, unsigned char Admin, char *Msg)
{
  if (Msg == nullptr)
    return 0;
  Msg[0] = '\0';
  if (J == nullptr || NewUName == nullptr) {
    KUStrCpy(Msg, "ERROR:  internal command failure\n", KMAX_LINE);
    return 0;
  }
  if (Admin == FALSE) {
    KUStrCpy(Msg, "ERROR:  user can only be changed by kuvo administrators.\n", KMAX_LINE);
    return 0;
  }
  const bool Local = J->SubmitRM != nullptr && bmisset(&J->SubmitRM->IFlags, krmifLocalQueue);
  // The change is made only in the local record, so the job must still sit in the local queue with
  // no destination that already knows it under the old user.
  if (!Local || J->DestinationRM != nullptr) {
    KUStrCpy(Msg, "ERROR:  can not change user for jobs that have been migrated.\n", KMAX_LINE);
    return 0;
  }
  kgcred_t *U = nullptr;
  if (KUserFind(NewUName, &U) == FAILURE) {
    snprintf(Msg, KMAX_LINE, "ERROR:  unknown user '%s'\n", NewUName);
    return 0;
  }
  // The group follows the user, so a user without a default group is refused before anything
  // changes.
  if (U->F.GDef == nullptr) {
    snprintf(Msg, KMAX_LINE, "ERROR:  user '%s' has unknown group\n", NewUName);
    return 0;
  }
  // Copied as text because the job's credential pointer is about to change and the name is needed
  // for the way back.
  const std::string Old = (J->Credential.U != nullptr) ? J->Credential.U->Name : "";
  std::string V(NewUName);
  if (KJobSetAttr(J, kjaUser, reinterpret_cast<void **>(V.data()), kdfString, kSet) == FAILURE) {
    KUStrCpy(Msg, "ERROR:  could not change user\n", KMAX_LINE);
    return 0;
  }
  std::string G(U->F.GDef->Name);
  if (KJobSetAttr(J, kjaGroup, reinterpret_cast<void **>(G.data()), kdfString, kSet) == FAILURE) {
    // User and group must match, so a failed group change puts the old user back. If there was no
    // old user, or the way back fails too, the reply says that the job is inconsistent.
    std::string O(Old);
    if (O.empty() ||
        KJobSetAttr(J, kjaUser, reinterpret_cast<void **>(O.data()), kdfString, kSet) == FAILURE)
      KUStrCpy(Msg, "ERROR:  could not change group, job is in inconsistent state\n", KMAX_LINE);
    else
      KUStrCpy(Msg, "ERROR:  could not change group\n", KMAX_LINE);
    return 0;
  }
  return 1;
}
