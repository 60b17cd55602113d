// Generic-event processing and actions (see include/KGEventProcess.h).
#include "KGEventProcess.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "KGEvent.h"
#include "KNodePower.h"
#include "KJobTable.h"
#include "KNodeRsv.h"
#include "KSysJob.h"
#include "KLog.h"
#include "KMB.h"
#include "KNode.h"
#include "KNodeAttr.h"
#include "KNodeJob.h"
#include "KNodeOS.h"
#include "KObject.h"
#include "KObjectEvent.h"
#include "KEvent.h"
#include "KRMDir.h"
#include "KSysAction.h"
#include "KUAction.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUPipe.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUVar.h"
#include "KVar.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Counts reports of generic events and metrics and runs the actions configured for them.
// KGEventProcessGEvent fills a kgeventsrc_t from either an event description or a metric's table
// slots, so the later steps need not know which it was. Threshold and re-arm time then decide
// whether the report acts. If it does, recording, mail, command, node actions and the failing of a
// system job follow in that order. Counters and firing times live in the shared tables and are
// changed through the pointers in kgeventsrc_t.
#define KGEVENT_DEFAULT_RESERVE 86400 // seconds a RESERVE without details holds the node

// The counters and settings an event report works with: a description's or a metric's.
struct kgeventsrc_t {
  const char *Name = nullptr;         // event or metric name
  const kbitmap_t *Action = nullptr;  // KGEActionEnum bits
  int AThreshold = 0;                 // act on every n-th report
  int Count = 0;                      // reports counted, this one included
  unsigned long ReArm = 0;            // seconds between firings
  unsigned long *LastFired = nullptr; // epoch seconds of the last firing
  const std::string *DescDetails = nullptr; // a description's details, or
  char **MetricDetails = nullptr;           // a metric's (may be null)

  // The details of action A, or null when there are none.
  const char *Details(KGEActionEnum A) const
  {
    const char *D = nullptr;
    if (DescDetails != nullptr)
      D = DescDetails[A].c_str();
    else if (MetricDetails != nullptr)
      D = MetricDetails[A];
    // Empty text counts as no details, so callers have one null case to handle.
    return (D != nullptr && D[0] != '\0') ? D : nullptr;
  }
};

// Adds Msg to the messages of the object, when both exist.
static void __KGEventAddMessage(void *O, KXMLOTypeEnum OType, const char *Msg)
{
  if (O != nullptr && Msg != nullptr && Msg[0] != '\0')
    KOSetMessage(O, OType, const_cast<char *>(Msg), kdfString, kAdd);
}

// The event's XML as text for a command's standard input ("" when the object holds none).
static std::string __KGEventXMLText(KXMLOTypeEnum OType, const char *OID, const char *Name)
{
  kgevent_list_t *L = nullptr;
  kgevent_obj_t *E = nullptr;
  if (KGEventGetListFromObject(OType, OID, &L) == FAILURE ||
      KGEventGetItem(Name, L, &E) == FAILURE)
    return "";
  kxml_t *Temp = nullptr;
  // The item is written beneath a temporary parent, and its first child is then printed. The
  // parent is destroyed on success and failure alike.
  if (KXMLCreateE(&Temp, "temp") == FAILURE)
    return "";
  std::string Out;
  if (KGEventItemToXML(Temp, Name, E) == SUCCESS && Temp->CCount > 0)
    KXMLToKString(Temp->C[0], Out, nullptr, TRUE, FALSE);
  KXMLDestroyE(&Temp);
  return Out;
}

// EXECUTE: runs the command of the details with the object's standard variables.
static void __KGEventExecute(const kgeventsrc_t &S, const char *EName, KXMLOTypeEnum OType,
                             const char *OID)
{
  const char *Cmd = S.Details(kgeaExecute);
  if (Cmd == nullptr)
    return;

  std::string Input;
  // EName is null for a metric, so a command run for a metric gets no XML on its input.
  if (EName != nullptr && bmisset(S.Action, kgeaObjectXML))
    Input = __KGEventXMLText(OType, OID, EName);

  kln_t *Vars = nullptr;
  KOGetCommonVarList(OType, OID, nullptr, &Vars);
  std::vector<std::string> Words;
  char EMsg[KMAX_LINE] = "";
  int rc = KGEventBuildCommand(Cmd, Vars, Words, EMsg);
  // The words hold their own copies of the expanded text, so the variables can go before the
  // command runs.
  KULLFree(&Vars, KUFree);
  if (rc == FAILURE) {
    KLOG(3, fSTRUCT, klALERT, "cannot run generic event action '%s' - %s\n", Cmd, EMsg);
    return;
  }

  std::vector<const char *> ArgV;
  // Holds pointers into Words, which must stay unchanged until the pipe call returns. The program,
  // word 0, is passed separately, and a null pointer ends the arguments.
  for (size_t I = 1; I < Words.size(); I++)
    ArgV.push_back(Words[I].c_str());
  ArgV.push_back(nullptr);

  std::string Out, Err;
  int ExitCode = 0;
  KStatusCodeEnum SC = kscNoError;
  if (KUReadPipe2(Words[0].c_str(), Input.empty() ? nullptr : Input.c_str(), &Out, &Err,
                  nullptr, &ExitCode, EMsg, &SC, ArgV.data()) == FAILURE)
    KLOG(3, fSTRUCT, klALERT, "generic event action '%s' failed - %s\n", Words[0].c_str(),
         EMsg);
}

// FAIL: marks the first system job working on the node (or machine) as failed.
static void __KGEventFail(const char *EName, KXMLOTypeEnum OType, const char *OID,
                          const char *Msg)
{
  knode_t *N = nullptr;
  if (OType == kxoNode) {
    // On a node, just these three event names can fail a job; others with the same action bit do
    // nothing here.
    if (strcmp(EName, "nodemodifyfail") != 0 && strcmp(EName, "nodepowerfail") != 0 &&
        strcmp(EName, "nodecreatefail") != 0)
      return;
    if (KNodeFind(OID, &N) == FAILURE || N == nullptr)
      return;
  } else if (OType != kxoxVM) {
    return;
  }

  job_iter It;
  KJobIterInit(&It);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&It, &J) == SUCCESS) {
    if (J == nullptr || J->System == nullptr)
      continue;
    bool Works = false;
    if (N != nullptr) {
      // The node list ends at its size or at the first entry without a node, whichever comes
      // first.
      for (int I = 0; I < J->NodeList.Size && J->NodeList.Array[I].N != nullptr; I++) {
        if (J->NodeList.Array[I].N == N) {
          Works = true;
          break;
        }
      }
    }
    // A system job's virtual machine (J->System->VM) is not compared: none matches one.
    if (!Works)
      continue;
    bmset(&J->IFlags, kjifSystemJobFailure);
    KMBAdd(&J->MessageBuffer, (Msg != nullptr && Msg[0] != '\0') ? Msg : "event received",
           "N/A", kmbtOther, 0, 1, nullptr);
    // The first matching job ends the search, so later system jobs on the same node are left
    // alone.
    return;
  }
}

// The node actions, in their fixed order.
static void __KGEventNodeActions(const kgeventsrc_t &S, knode_t *N, const char *Msg)
{
  const kbitmap_t *A = S.Action;
  if (bmisset(A, kgeaOn) || bmisset(A, kgeaOff)) {
    // On wins when both bits are set.
    const char *Power = bmisset(A, kgeaOn) ? "on" : "off";
    KNodeSetAttr(N, knaPowerIsEnabled, (void **)Power, kdfString, kVerify);
  }
  if (bmisset(A, kgeaPreempt))
    KNodePreemptJobs(N, "generic event trigger fired",
                     KGEventPreemptPolicy(S.Details(kgeaPreempt), N), TRUE);
  if (bmisset(A, kgeaReserve))
    KNodeReserve(N, KGEventReserveDuration(S.Details(kgeaReserve)), S.Name, nullptr, Msg);
  if (bmisset(A, kgeaReset))
    KNodeReboot(N, nullptr, nullptr, nullptr);
  if (bmisset(A, kgeaScheduledReset) && KUCheckAction(&N->Action, ksjtReset, nullptr) == FAILURE) {
    knl_t NL;
    // Two zeroed entries for one node: the second stays without a node and marks the end, the same
    // convention that __KGEventFail reads.
    NL.Array = static_cast<knalloc_old_t *>(calloc(2, sizeof(knalloc_old_t)));
    if (NL.Array != nullptr) {
      NL.Size = 2;
      NL.Array[0] = {N, 1};
      KUGenerateSystemJobs(nullptr, nullptr, &NL, ksjtReset, "reset", -1, nullptr, nullptr,
                           FALSE, TRUE, nullptr, nullptr);
    }
  }
  if (bmisset(A, kgeaSignal))
    KNodeSignalJobs(N, KGEventSignalAction(S.Details(kgeaSignal)), TRUE);
  if (bmisset(A, kgeaDisable)) {
    char EMsg[KMAX_LINE] = "";
    int SC = 0;
    // The result of this call is not tested, so the local state below becomes drained even if the
    // resource manager refuses the change.
    KRMDirNodeModify(N, nullptr, nullptr, N->RM, knaNodeState, "Drained", TRUE, kSet, EMsg,
                     &SC);
    KNodeSetState(N, knsDrained, FALSE);
  }
}

int KGEventProcessGEvent(int GMIndex, KXMLOTypeEnum OType, const char *OID, const char *GEName,
                         KRecordEventTypeEnum EType, const char *Msg)
{
  kgeventsrc_t S;
  if (GEName != nullptr) {
    kgevent_desc_t *D = nullptr;
    if (KGEventGetDescInfo(GEName, &D) == FAILURE)
      return FAILURE;
    S.Name = GEName;
    S.Action = &D->GEventAction;
    // Counted before the threshold and re-arm tests, so reports that take no action still move the
    // counter.
    S.Count = ++D->GEventCount;
    S.AThreshold = D->GEventAThreshold;
    S.ReArm = D->GEventReArm;
    S.LastFired = &D->GEventLastFired;
    S.DescDetails = D->GEventActionDetails;
  } else {
    kgmetrictable_t &M = KGMetric;
    // Index 0 is refused along with those outside the table. The arrays are tested because the
    // code below reads and writes them by index.
    if (GMIndex <= 0 || GMIndex >= M.Size || M.GMetricCount == nullptr ||
        M.GMetricAction == nullptr || M.GMetricLastFired == nullptr ||
        M.GMetricReArm == nullptr || M.GMetricAThreshold == nullptr)
      return FAILURE; // no such metric: nothing to count
    S.Name = (M.Name != nullptr && M.Name[GMIndex] != nullptr) ? M.Name[GMIndex] : "";
    S.Action = &M.GMetricAction[GMIndex];
    S.Count = ++M.GMetricCount[GMIndex];
    S.AThreshold = M.GMetricAThreshold[GMIndex];
    S.ReArm = M.GMetricReArm[GMIndex];
    S.LastFired = &M.GMetricLastFired[GMIndex];
    // Details are optional for metrics, so a missing array does not refuse the report.
    S.MetricDetails =
        (M.GMetricActionDetails != nullptr) ? M.GMetricActionDetails[GMIndex] : nullptr;
  }

  // With a threshold of 3, reports 1 and 2 stop here and report 3 goes on. A threshold of 0 lets
  // every report through and also keeps the modulo from dividing by zero.
  if (S.AThreshold > 0 && S.Count % S.AThreshold != 0)
    return SUCCESS; // escalation: only every n-th report acts

  // Unsigned on purpose: a re-arm time beyond the clock lets the event fire.
  const unsigned long Now = (unsigned long)KSched.Time;
  // With a last firing at 1000 and a re-arm time of 300, a report at 1200 gives 900 and is held
  // back, while one at 1300 gives 1000 and fires. A report held back leaves the firing time alone,
  // so it does not prolong the wait.
  if (Now - S.ReArm < *S.LastFired)
    return SUCCESS;
  *S.LastFired = Now;

  void *O = nullptr;
  // The result is not tested; O starts as null, and the steps that need the object check it.
  KOGetObject(OType, OID, &O, kVerify);

  // A report is recorded if its own action asks for it or if the scheduler records generic events
  // in general.
  if (bmisset(S.Action, kgeaRecord) || bmisset(&KSched.RecordEventList, krelGEvent)) {
    char Text[KMAX_LINE];
    if (Msg != nullptr)
      snprintf(Text, sizeof(Text), "%s MSG='%s'", S.Name, Msg);
    else
      snprintf(Text, sizeof(Text), "%s -", S.Name);
    __KGEventAddMessage(O, OType, Msg);
    KSysRecordEvent(OType, OID, EType, S.Name, Text, nullptr, FALSE);
  }

  if (bmisset(S.Action, kgeaNotify)) {
    char Subject[KMAX_LINE];
    // An object type outside the table falls back to the kxoNONE name, so KXO is not read out of
    // range.
    snprintf(Subject, sizeof(Subject), "kuvo event - %s (%s:%s)", S.Name,
             (OType > kxoNONE && OType < kxoLAST) ? KXO[OType] : KXO[kxoNONE],
             (OID != nullptr) ? OID : "");
    __KGEventAddMessage(O, OType, Msg);
    KSysSendMail(KSysGetAdminMailList(1), nullptr, Subject, nullptr,
                 (Msg != nullptr) ? Msg : "");
  }

  if (bmisset(S.Action, kgeaExecute))
    __KGEventExecute(S, GEName, OType, OID);

  if (OType == kxoNode && O != nullptr)
    __KGEventNodeActions(S, static_cast<knode_t *>(O), Msg);

  // Needs the event's name to judge whether it may fail a job, so metrics are left out.
  if (bmisset(S.Action, kgeaFail) && GEName != nullptr && OID != nullptr)
    __KGEventFail(GEName, OType, OID, Msg);

  return SUCCESS;
}

int KGEventBuildCommand(const char *Command, kln_t *Vars, std::vector<std::string> &ArgV,
                        char *EMsg)
{
  ArgV.clear();
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Command == nullptr || Command[0] == '\0') {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "no command");
    return FAILURE;
  }

  char Line[KMAX_LINE];
  // Works on a copy, because separators are overwritten here and strtok_r then writes into the
  // text.
  KUStrCpy(Line, Command, sizeof(Line));
  for (int I = 0; Line[I] != '\0'; I++) {
    // "prog?a&b" becomes the three words prog, a and b. An ampersand behind a backslash stays in
    // its word, and so does the backslash.
    if (Line[I] == '?' || (Line[I] == '&' && (I == 0 || Line[I - 1] != '\\')))
      Line[I] = ' ';
  }

  char *Save = nullptr;
  for (char *W = strtok_r(Line, " \t\n", &Save); W != nullptr;
       W = strtok_r(nullptr, " \t\n", &Save)) {
    char Buf[KMAX_LINE];
    // Expansion comes after the split, so a variable whose value contains spaces still gives one
    // argument.
    if (KUInsertVarList(W, Vars, nullptr, nullptr, Buf, sizeof(Buf), FALSE, FALSE) == FAILURE) {
      if (EMsg != nullptr)
        snprintf(EMsg, KMAX_LINE, "expansion of '%s' is too long", W);
      ArgV.clear();
      return FAILURE;
    }
    if (ArgV.empty()) {
      // The program: one word, as KUReadPipe2 reads it.
      if (Buf[0] == '\0' || strpbrk(Buf, " \t\n?") != nullptr) {
        if (EMsg != nullptr)
          snprintf(EMsg, KMAX_LINE, "program '%s' does not expand to one word", W);
        return FAILURE;
      }
    } else if (Buf[0] == '\0') {
      // An argument that expands to nothing is dropped, and those after it move up by one place.
      continue;
    }
    ArgV.emplace_back(Buf);
  }
  // Reached with text made up of separators alone, such as "? ?", which passes the first test but
  // holds no word.
  if (ArgV.empty()) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "no command");
    return FAILURE;
  }
  return SUCCESS;
}

long KGEventReserveDuration(const char *Details)
{
  long D = (Details != nullptr && Details[0] != '\0') ? KUTimeFromString(Details) : 0;
  // Missing details and a result of zero or less all give the default of 86400 seconds, one day.
  return (D > 0) ? D : KGEVENT_DEFAULT_RESERVE;
}

KPreemptPolicyEnum KGEventPreemptPolicy(const char *Details, const knode_t *N)
{
  if (Details != nullptr && Details[0] != '\0') {
    int P = KUGetIndexCI(Details, KPreemptPolicy, FALSE, kppNONE);
    // A name that is not in the table, or that stands for kppNONE, falls through to the node's
    // partition record NP and, without one, to kppNONE.
    if (P > kppNONE)
      return static_cast<KPreemptPolicyEnum>(P);
  }
  if (N != nullptr && N->NP != nullptr)
    return N->NP->PreemptPolicy;
  return kppNONE;
}

const char *KGEventSignalAction(const char *Details)
{
  // May return the caller's own pointer, so the result is valid no longer than Details.
  return (Details != nullptr && Details[0] != '\0') ? Details : "sigint";
}
