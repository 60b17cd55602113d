// Trigger diagnostics: why a trigger has or has not fired, as a text table (a row per trigger,
// a reason column, a verbose block with a note on whether it can launch) or as XML elements.
//
// Diagnostics are read-only: the dependency and threshold checks measure on the trigger and
// every field they may move (the internal flags, FailTime, ThresholdUsage) is put back, so a
// query never starts or clears a threshold trigger's timer.
#include "KTrig.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KClass.h"
#include "KDAG.h"
#include "KJob.h"
#include "KJobFind.h"
#include "KLog.h"
#include "KParAttr.h"
#include "KQOSCfg.h"
#include "KS3.h"
#include "KStatUtil.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Builds the trigger table or the XML elements behind a trigger query. KTrigDiagnose turns the
// request into a filter, picks the list to walk (the caller's, one job's own, or the global one)
// and then takes either the XML or the text path. The text path collects the matching triggers,
// sorts them with one of the two comparators here and appends a row for each, plus a detail block
// in verbose mode. The dependency result is worked out once per row and handed on to the detail
// block and its note, while the threshold is measured again wherever it is shown. Times are
// compared with KSched.Time, the scheduler's clock, not the system's.
int __KTrigETimeLToH(ktrig_t **A, ktrig_t **B)
{
  const long EA = (*A)->ETime, EB = (*B)->ETime;
  // Compared rather than subtracted, since the difference of two long times may not fit the int
  // result.
  return (EA < EB) ? -1 : (EA > EB) ? 1 : 0;
}

// Orders by TName, case-sensitively. A missing name counts as empty and so sorts first.
int __KTrigAlphaLToH(ktrig_t **A, ktrig_t **B)
{
  const char *NA = ((*A)->TName != nullptr) ? (*A)->TName : "";
  const char *NB = ((*B)->TName != nullptr) ? (*B)->TName : "";
  return strcmp(NA, NB);
}

namespace {

// What a check may change on the trigger, put back after it.
struct __ktrigsnap_t {
  kbitmap_t IFlags;
  long FailTime;
  double ThresholdUsage;
  // Must be built before the check runs, as it copies the values that Restore later writes back.
  explicit __ktrigsnap_t(const ktrig_t *T)
      : IFlags(T->InternalFlags), FailTime(T->FailTime), ThresholdUsage(T->ThresholdUsage)
  {
  }
  void Restore(ktrig_t *T) const
  {
    T->InternalFlags = IFlags;
    T->FailTime = FailTime;
    T->ThresholdUsage = ThresholdUsage;
  }
};

// The defaults select everything; each member that is set narrows the selection.
struct __ktrigfilter_t {
  int State = -1; // -1: any
  KXMLOTypeEnum OType = kxoNONE;
  std::string ID, Name;
  kclass_t *Class = nullptr;
  // Tells "no class asked for" from "class asked for but not found", since Class is null in both
  // cases.
  bool HasClass = false;
};

} // namespace

// SUCCESS when the dependencies are met; the message says which are not. Changes nothing.
static bool __DepsMet(ktrig_t *T, const kbitmap_t *Flags, std::string &Msg)
{
  const __ktrigsnap_t S(T);
  Msg.clear();
  const int RC = KTrigCheckDependencies(T, Flags, &Msg);
  // Restored on success and failure alike, before the result is looked at, so no path leaves the
  // trigger changed.
  S.Restore(T);
  return RC == SUCCESS;
}

// SUCCESS when the threshold holds now; the usage and message otherwise. Changes nothing.
static bool __ThresholdMet(ktrig_t *T, double *Usage, std::string &Msg)
{
  const __ktrigsnap_t S(T);
  // Starts empty so that Msg is a valid string even if the check writes no text.
  char B[1024] = "";
  *Usage = 0.0;
  const int RC = KTrigCheckThresholdUsage(T, Usage, B);
  S.Restore(T);
  Msg = B;
  return RC == SUCCESS;
}

// Formats a span of seconds and drops the leading padding blanks, so the text can sit inside a
// sentence or be aligned by the row format. Callers also pass negative spans, for times already
// past.
static std::string __Dur(long D)
{
  char B[64];
  KULToTString(D, B);
  const char *S = B;
  while (*S == ' ')
    S++;
  return S;
}

// Joins the names of the set flags with commas and no blanks: with bits 2 and 5 set the result is
// KTrigFlag[2], a comma, then KTrigFlag[5]. Counting starts at 1, so index 0 is never looked at.
static std::string __Flags(const ktrig_t *T)
{
  std::string Out;
  for (int F = 1; F < ktfLAST; F++) {
    if (!bmisset(&T->SFlags, F))
      continue;
    if (!Out.empty())
      Out += ",";
    Out += KTrigFlag[F];
  }
  return Out;
}

static bool __HasFlags(const ktrig_t *T)
{
  for (int F = 1; F < ktfLAST; F++)
    if (bmisset(&T->SFlags, F))
      return true;
  return false;
}

// The cast of O is valid only for a job-owned trigger, hence the type test. The result is also
// null when such a trigger has no owner object, so callers must test it.
static const kjob_t *__OwnerJob(const ktrig_t *T)
{
  return (T->OType == kxoJob) ? static_cast<const kjob_t *>(T->O) : nullptr;
}

static bool __JobActive(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning;
}

// The range check guards the table lookup: a state outside the known range prints as "?" instead
// of indexing past KJobState.
static const char *__JobStateName(const kjob_t *J)
{
  return (J->State >= kjsNONE && J->State < kjsLAST) ? KJobState[J->State] : "?";
}

static void __ReadFilters(kxml_t *ReqE, __ktrigfilter_t &F)
{
  if (ReqE == nullptr)
    return;
  // Carries the position in the where clauses from one call to the next, so it must live outside
  // the loop.
  int Tok = -1;
  char Name[64], Value[1024];
  while (KS3GetWhere(ReqE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) == SUCCESS) {
    if (strcasecmp(Name, "state") == 0) {
      F.State = KUGetIndexCI(Value, KTrigState, FALSE, ktsNONE);
    } else if (strcasecmp(Name, "otype") == 0) {
      // A negative index is raised to 0 so that the cast never yields a value below the enum's
      // range.
      F.OType = (KXMLOTypeEnum)std::max(0, KUGetIndexCI(Value, KXO, FALSE, kxoNONE));
    } else if (strcasecmp(Name, "oid") == 0) {
      F.ID = std::string(Value).substr(0, 1023);
    } else if (strcasecmp(Name, "name") == 0) {
      F.Name = std::string(Value).substr(0, 63);
    } else if (strcasecmp(Name, "class") == 0) {
      F.HasClass = true;
      // An unknown class leaves HasClass set and Class null, which KTrigDiagnose turns into a
      // failure rather than an unfiltered listing.
      if (KClassFind(Value, &F.Class) == FAILURE)
        F.Class = nullptr;
    }
  }
  // Read after the where clauses, so it overrides an oid given there, and the otype too when it
  // carries a type.
  char Op[1024] = "";
  if (KXMLGetAttr(ReqE, "op", nullptr, Op, sizeof(Op)) == SUCCESS && Op[0] != '\0') {
    const char *Colon = strchr(Op, ':');
    if (Colon != nullptr) {
      // Only the first colon splits: "job:12:3" gives type "job" and id "12:3". Without a colon
      // the whole text is the id and the type filter stays as it was.
      const std::string Type(Op, (size_t)(Colon - Op));
      F.OType = (KXMLOTypeEnum)std::max(0, KUGetIndexCI(Type.c_str(), KXO, FALSE, kxoNONE));
      F.ID = std::string(Colon + 1).substr(0, 1023);
    } else {
      F.ID = std::string(Op).substr(0, 1023);
    }
  }
}

// An id may name the owner (OID) or the trigger itself (TName or Name). The match is exact and
// case-sensitive, and a null field matches nothing.
static bool __IDMatches(const ktrig_t *T, const std::string &ID)
{
  auto Eq = [&ID](const char *S) { return S != nullptr && ID == S; };
  return Eq(T->OID) || Eq(T->TName) || Eq(T->Name);
}

// Unlike the id, the name is a case-insensitive prefix: "back" selects "Backup1". An unnamed
// trigger matches only the empty prefix.
static bool __NameMatches(const ktrig_t *T, const std::string &Prefix)
{
  if (Prefix.empty())
    return true;
  return T->Name != nullptr && strncasecmp(T->Name, Prefix.c_str(), Prefix.size()) == 0;
}

// Adds one "trig" element to SXML for each trigger that passes the filters, in list order. A
// trigger that cannot be converted is left out without failing the whole query.
static int __DiagXML(const karray_t *TList, const __ktrigfilter_t &F, kxml_t *SXML)
{
  for (int I = 0; I < TList->NumItems; I++) {
    const ktrig_t *T = KTListGet(TList, I);
    if (KTrigIsReal(T) == FALSE)
      continue;
    if (F.OType != kxoNONE && T->OType != F.OType)
      continue;
    if (!F.ID.empty() && !__IDMatches(T, F.ID))
      continue;
    // A class filter accepts only triggers owned by that class, compared by the class's own name
    // rather than the text of the request.
    if (F.HasClass && (T->OType != kxoClass || T->OID == nullptr || F.Class == nullptr ||
                       strcmp(T->OID, F.Class->Name) != 0))
      continue;
    if (F.State >= 0 && T->State != F.State)
      continue;
    if (!F.Name.empty() && !__NameMatches(T, F.Name))
      continue;
    kxml_t *E = nullptr;
    if (KXMLCreateE(&E, "trig") == FAILURE)
      continue;
    if (KTrigToXML(T, E, nullptr) == FAILURE) {
      // The element has not been attached to SXML yet, so it must be freed here.
      KXMLDestroyE(&E);
      continue;
    }
    if (__HasFlags(T))
      KXMLSetAttr(E, KTrigAttr[ktaFlags], __Flags(T).c_str(), kdfString);
    KXMLAddE(SXML, E);
  }
  return SUCCESS;
}

// The note of a never-fired trigger: why it cannot launch, or that it can.
static std::string __Note(ktrig_t *T, bool DepOK, const std::string &DepMsg)
{
  const long Now = KSched.Time;
  char B[2048];
  // The tests run in a fixed order and the first that fails gives the note, so later obstacles
  // stay unmentioned. With an event time of 1000 and a clock of 940, the note reports a wait of 60
  // seconds.
  if (T->ETime > Now) {
    snprintf(B, sizeof(B), "  NOTE:  trigger cannot launch - event time not reached for %s\n",
             __Dur(T->ETime - Now).c_str());
    return B;
  }
  // The threshold is not measured once the trigger is marked as having lost its owner.
  if (T->ThresholdType != ktttNONE && !bmisset(&T->InternalFlags, ktifOIsRemoved)) {
    double Usage = 0.0;
    std::string TMsg;
    if (!__ThresholdMet(T, &Usage, TMsg)) {
      snprintf(B, sizeof(B), "  NOTE:  trigger cannot launch - %s\n", TMsg.c_str());
      return B;
    }
  }
  if (!DepOK) {
    snprintf(B, sizeof(B), "  NOTE:  trigger cannot launch - %s\n", DepMsg.c_str());
    return B;
  }
  // A job-owned trigger is decided here: an active job yields no note, and the usage limits below
  // are not consulted.
  if (const kjob_t *J = __OwnerJob(T)) {
    if (__JobActive(J))
      return "";
    snprintf(B, sizeof(B), "  NOTE:  trigger cannot launch - parent job %s is in state %s\n",
             J->Name, __JobStateName(J));
    return B;
  }
  // The processor-second limits matter only with dynamic nodes enabled. Attr and Cap receive the
  // limit that was hit, and Attr then indexes the matching name table.
  if (bmisset(&KSched.Flags, kschedfEnableDynamicNodes)) {
    int Attr = 0;
    double Cap = 0.0;
    if (KStatIsParPSUsageExceeded(&Attr, &Cap) == TRUE) {
      snprintf(B, sizeof(B),
               "  NOTE:  trigger cannot launch - proc seconds limit %s of %.2f has been reached\n",
               KParAttr[Attr], Cap);
      return B;
    }
    if (T->OType == kxoQOS && KStatIsQOSPSUsageExceeded(T, &Attr, &Cap) == TRUE) {
      snprintf(B, sizeof(B),
               "  NOTE:  trigger cannot launch - QOS proc seconds limit %s of %.2f has been "
               "reached\n",
               KQOSAttr[Attr], Cap);
      return B;
    }
    return "";
  }
  return "  NOTE:  trigger can launch\n";
}

// Appends one line with the title and the names, each preceded by a blank. A null or empty list
// prints nothing, and null entries are skipped.
static void __SetNames(const karray_t *A, const char *Title, std::string &Out)
{
  if (A == nullptr || A->NumItems == 0)
    return;
  Out += Title;
  for (int I = 0; I < A->NumItems; I++) {
    const char *S = static_cast<const char *>(KUArrayListGetPtr(A, I));
    if (S != nullptr)
      Out += std::string(" ") + S;
  }
  Out += "\n";
}

static void __Verbose(ktrig_t *T, bool DepOK, const std::string &DepMsg, std::string &Out)
{
  const long Now = KSched.Time;
  char B[4096];
  // Shares the buffer B with the direct snprintf calls below, so each use must be appended to Out
  // before the next. A value too long for B is cut.
  auto Line = [&Out, &B](const char *Format, const char *V) {
    snprintf(B, sizeof(B), Format, V);
    Out += B;
  };
  if (T->Name != nullptr)
    Line("  Name:          %s\n", T->Name);
  // Shown relative to now, so a launch 60 seconds ago appears as a negative span.
  if (T->LaunchTime > 0)
    Line("  Launch Time:   %s\n", __Dur(T->LaunchTime - Now).c_str());
  if (T->ExpireTime > 0)
    Line("  Expire Time:   %s\n", __Dur(T->ExpireTime - Now).c_str());
  if (T->MaxRetryCount > 0) {
    snprintf(B, sizeof(B), "  Max Retries:   %d  Total Tries: %d\n", T->MaxRetryCount,
             T->RetryCount);
    Out += B;
  }
  if (T->Description != nullptr)
    Line("  Description:   %s\n", T->Description);
  if (T->UserName != nullptr)
    Line("  Exec User:     %s\n", T->UserName);
  if (__HasFlags(T))
    Line("  Flags:         %s\n", __Flags(T).c_str());
  if (T->FailOffset > 0) {
    Line("  FailOffset:    %s\n", __Dur(T->FailOffset).c_str());
    if (T->FailTime > 0)
      Line("  Last Fail Time: %s\n", __Dur(T->FailTime - Now).c_str());
  }
  if (T->LastExecStatus != ktsNONE) {
    snprintf(B, sizeof(B), "  Last Execution State: %s (ExitCode: %d)\n",
             (T->State != ktsNONE) ? KTrigState[T->State] : "---", T->ExitCode);
    Out += B;
  }
  // BlockUntil is the wait from event time to launch, ActiveTime the run from launch to end; now
  // replaces a launch or end that has not happened. Event 100, launch 130 and end 190 give 30 and
  // 60 seconds. With no launch and a clock of 500 they are 400 seconds and "---".
  if (T->ETime > 0 && Now > T->ETime) {
    const std::string Block = __Dur(((T->LaunchTime > 0) ? T->LaunchTime : Now) - T->ETime);
    const std::string Active =
        (T->LaunchTime > 0) ? __Dur(((T->EndTime > 0) ? T->EndTime : Now) - T->LaunchTime)
                            : "---";
    snprintf(B, sizeof(B), "  BlockUntil:    %s  ActiveTime:  %s\n", Block.c_str(),
             Active.c_str());
    Out += B;
  }
  if (T->PID > 0) {
    snprintf(B, sizeof(B), "  PID:           %d\n", T->PID);
    Out += B;
  }
  if (T->BlockTime > 0)
    Line("  Block Time:    %s\n", __Dur(T->BlockTime).c_str());
  if (T->Timeout > 0)
    Line("  Timeout:       %s\n", __Dur(T->Timeout).c_str());
  if (T->ThresholdType != ktttNONE) {
    char TB[1024] = "";
    KTrigAToString(T, ktaThreshold, TB, sizeof(TB), 0);
    double Usage = 0.0;
    std::string TMsg;
    // Called for the measured value alone; whether the threshold holds is left to the note at the
    // end.
    __ThresholdMet(T, &Usage, TMsg);
    snprintf(B, sizeof(B), "  Threshold:     %s  (current value: %.2f)\n", TB, Usage);
    Out += B;
  }
  Line("  Trigger Type:  %s\n", KTrigType[T->TType]);
  if (T->RearmTime > 0)
    Line("  RearmTime:     %s\n", __Dur(T->RearmTime).c_str());
  if (T->ECPolicy != ktecpNONE)
    Line("  EC Policy:     %s\n", KTrigECPolicy[T->ECPolicy]);
  if (T->Action != nullptr)
    Line("  Action Data:   %s\n", T->Action);
  if (T->StdIn != nullptr)
    Line("  StdIn:         %s\n", T->StdIn);
  __SetNames(T->SSets, "  Sets on Success: ", Out);
  __SetNames(T->FSets, "  Sets on Failure: ", Out);
  __SetNames(T->Unsets, "  Unsets on Success: ", Out);
  __SetNames(T->FUnsets, "  Unsets on Failure: ", Out);
  if (T->Depend != nullptr && T->Depend->NumItems > 0) {
    char DB[4096] = "";
    KDAGToString(T->Depend, DB, sizeof(DB));
    Line("  Requires:      %s\n", DB);
  }
  if (T->OBuf != nullptr)
    Line("  StdOut:        %s\n", T->OBuf);
  if (T->EBuf != nullptr)
    Line("  StdErr:        %s\n", T->EBuf);
  if (bmisset(&T->InternalFlags, ktifFailureDetected))
    Out += "  ALERT:  trigger failure detected\n";
  if (T->Msg != nullptr)
    Line("  Message:       '%s'\n", T->Msg);
  if (T->Status != 0.0) {
    snprintf(B, sizeof(B), "  TrigStatus:    %.02f\n", T->Status);
    Out += B;
  }
  // Only a trigger that has no state yet gets the note.
  if (T->State == ktsNONE)
    Out += __Note(T, DepOK, DepMsg);
}

// Appends the row of one trigger, and its detail block when verbose. AnyComplete is set but never
// cleared here, so it gathers over all rows for the footer.
static void __Row(ktrig_t *T, const kbitmap_t *Flags, bool &AnyComplete, std::string &Out)
{
  const long Now = KSched.Time;
  const bool Summary = bmisset(Flags, kcmSummary);
  const bool Verbose = bmisset(Flags, kcmVerbose);
  const bool Complete = bmisset(&T->InternalFlags, ktifIsComplete);
  std::string Reason, DepMsg;
  bool DepOK = true;
  char B[2048];
  // The checks are run only when their result can be shown, which keeps the plain listing cheap.
  // DepOK otherwise stays true and is not used.
  if (Summary || Verbose) {
    DepOK = __DepsMet(T, Flags, DepMsg);
    if (T->State == ktsNONE) {
      double Usage = 0.0;
      std::string TMsg;
      const kjob_t *J = __OwnerJob(T);
      // The same order as in the note, so column and note agree on the first obstacle. A completed
      // trigger skips the event time test and may still show a later reason.
      if (T->ETime > Now && !Complete) {
        Reason = "(event time in " + __Dur(T->ETime - Now) + ")";
      } else if (T->ThresholdType != ktttNONE && !bmisset(&T->InternalFlags, ktifOIsRemoved) &&
                 !__ThresholdMet(T, &Usage, TMsg)) {
        snprintf(B, sizeof(B), "(usage %f does not meet threshold %s)", Usage, TMsg.c_str());
        Reason = B;
      } else if (!DepOK) {
        Reason = "(" + DepMsg + ")";
      } else if (J != nullptr && !__JobActive(J)) {
        snprintf(B, sizeof(B), "(parent job %s is in state %s)", J->Name, __JobStateName(J));
        Reason = B;
      }
    }
  }

  std::string Date = "-";
  if (T->ETime > 0) {
    // Verbose mode prints the calendar date, other modes the span from now, negative once the
    // event time has passed.
    if (Verbose) {
      char DB[64] = "";
      const long E = T->ETime;
      KULToDString(&E, DB);
      Date = DB;
    } else {
      Date = __Dur(T->ETime - Now);
    }
    // A newline at the end of the date text would break the row in two.
    while (!Date.empty() && Date.back() == '\n')
      Date.pop_back();
  }

  std::string OID;
  if (T->OType != kxoNONE && T->OID != nullptr) {
    OID = std::string(KXO[T->OType]) + ":" + T->OID;
    kjob_t *J = nullptr;
    // The lookup serves only to add the job's AName, as in "type:id/AName". A job that is not
    // found still shows its type and id.
    if (T->OType == kxoJob && KJobFind(T->OID, &J, kjsmExtended) == SUCCESS && J != nullptr &&
        J->AName != nullptr)
      OID += std::string("/") + J->AName;
  }

  std::string ID = (T->TName != nullptr) ? T->TName : "";
  if (Complete) {
    ID += "*";
    AnyComplete = true;
  }

  std::string State;
  // Disabled hides whatever state the trigger has, though a reason found above is still printed.
  if (bmisset(&T->InternalFlags, ktifDisabled)) {
    State = "Disabled";
  } else if (T->State != ktsNONE) {
    State = KTrigState[T->State];
    // Replaces nothing, since the reasons above are set only for triggers without a state.
    // Launched at 940 with a clock of 1000, it reads as active for 60 seconds.
    if (Summary && (T->State == ktsActive || T->State == ktsLaunched))
      Reason = "(active for " + __Dur(Now - T->LaunchTime) + ")";
  } else {
    // Idle means the event time is still ahead; Blocked means it has come, or none is set, and
    // something else holds the trigger back.
    State = (T->ETime > Now) ? "Idle" : "Blocked";
  }

  // Verbose mode alone also fills Reason above, but the column belongs to summary mode.
  if (!Summary)
    Reason.clear();
  // Equal width and precision pad short values and cut long ones, keeping the columns aligned.
  // Reason comes last because its length varies. The widths must match HFmt in KTrigDiagnose.
  snprintf(B, sizeof(B), "%-21.21s %-20.20s %8.8s %8.8s %6.6s %20.20s %11.11s  %s\n",
           ID.c_str(), OID.c_str(), (T->EType != ktetNONE) ? KTrigEventType[T->EType] : "-",
           KTrigType[T->TType], (T->AType != ktatNONE) ? KTrigActionType[T->AType] : "-",
           Date.c_str(), State.c_str(), Reason.c_str());
  Out += B;
  if (Verbose) {
    __Verbose(T, DepOK, DepMsg, Out);
    Out += "\n";
  }
}

// DFormat decides which output is used: SXML for XML, String for text. FAILURE means that output
// is null or the class asked for is unknown; an empty selection is still SUCCESS.
int KTrigDiagnose(const char *Auth, kxml_t *ReqE, kxml_t *SXML, std::string *String,
                  KFormatModeEnum DFormat, kbitmap_t *Flags, karray_t *TListP,
                  KObjectSetModeEnum Mode)
{
  KLOG(7, fSTRUCT, klTRACE1, "%s(%s,%s,SXML,TList,%s,%d)\n", "KTrigDiagnose",
       (Auth != nullptr) ? Auth : "NULL", (ReqE != nullptr) ? "ReqE" : "NULL",
       (DFormat == kfmXML) ? "XML" : "text", (int)Mode);
  if (SXML == nullptr && String == nullptr)
    return FAILURE;
  // Gives Flags something to point at, because the text path may set a bit in it. A caller that
  // passes its own bitmap sees that change.
  kbitmap_t NoFlags{};
  if (Flags == nullptr)
    Flags = &NoFlags;

  __ktrigfilter_t F;
  __ReadFilters(ReqE, F);
  if (F.HasClass && F.Class == nullptr)
    return FAILURE;

  const karray_t *TList = TListP;
  kjob_t *J = nullptr;
  // When the caller gives no list and the filter names an existing job, only that job's triggers
  // are walked. The id has then done its work and is cleared, as the text that found the job need
  // not equal the OID of its triggers.
  if (F.OType == kxoJob && TList == nullptr && !F.ID.empty() &&
      KJobFind(F.ID.c_str(), &J, kjsmExtended) == SUCCESS && J != nullptr) {
    TList = J->Triggers;
    F.ID.clear();
  }
  karray_t Empty{};
  // The global list is used only when neither a list nor a job was found. A job without triggers
  // gets the empty list, and so "No Data" instead of every trigger in the system.
  if (TList == nullptr)
    TList = (TListP == nullptr && J == nullptr) ? &KTList : &Empty;

  if (DFormat == kfmXML) {
    if (SXML == nullptr)
      return FAILURE;
    return __DiagXML(TList, F, SXML);
  }
  if (String == nullptr)
    return FAILURE;

  std::string &Out = *String;
  // In any other mode the table is appended to what String already holds.
  if (Mode == kSet)
    Out.clear();
  // Asking for particular triggers by id turns on the reason column.
  if (!F.ID.empty())
    bmset(Flags, kcmSummary);

  char B[512];
  const char *HFmt = "%-21.21s %-20.20s %8.8s %8.8s %6.6s %20.20s %11.11s\n";
  snprintf(B, sizeof(B), HFmt, "TrigID", "Object ID", "Event", "TType", "AType", "ActionDate",
           "State");
  Out += B;
  // One string serves all columns, as the precision in HFmt cuts it to each width.
  const char *Dash = "-----------------------";
  snprintf(B, sizeof(B), HFmt, Dash, Dash, Dash, Dash, Dash, Dash, Dash);
  Out += B;

  std::vector<ktrig_t *> Sel;
  for (int I = 0; I < TList->NumItems; I++) {
    ktrig_t *T = KTListGet(TList, I);
    if (KTrigIsReal(T) == FALSE)
      continue;
    if (F.OType != kxoNONE && T->OType != F.OType)
      continue;
    if (F.State >= 0 && T->State != F.State)
      continue;
    if (!__NameMatches(T, F.Name))
      continue;
    // The id "[NONE]" filters nothing out, but being non-empty it has still turned on the reason
    // column above.
    if (!F.ID.empty() && F.ID != "[NONE]" && !__IDMatches(T, F.ID))
      continue;
    Sel.push_back(T);
  }
  const bool ByID = bmisset(Flags, kcmSort);
  // The comparators take pointers to pointers and return a sign, so the "less than zero" test
  // turns them into the strict ordering the sort needs. Being stable, it leaves triggers with
  // equal keys in list order.
  std::stable_sort(Sel.begin(), Sel.end(), [ByID](ktrig_t *A, ktrig_t *B) {
    return (ByID ? __KTrigAlphaLToH(&A, &B) : __KTrigETimeLToH(&A, &B)) < 0;
  });

  bool AnyComplete = false;
  for (ktrig_t *T : Sel)
    __Row(T, Flags, AnyComplete, Out);
  // The footer explains the star only when some row carries it.
  if (Sel.empty())
    Out += "No Data\n";
  else if (AnyComplete)
    Out += "* indicates trigger has completed\n";
  return SUCCESS;
}
