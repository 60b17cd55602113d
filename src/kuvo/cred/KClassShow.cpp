// Class diagnostics in text and XML, and the per-class node counts they show.
#include "KClassAttr.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "KClass.h"
#include "KCredFields.h"
#include "KCredLimit.h"
#include "KCredConst.h"
#include "KCredShow.h"
#include "KLog.h"
#include "KMB.h"
#include "KNodeDir.h"
#include "KObject.h"
#include "KObjectXML.h"
#include "KParAccess.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Declared apart from its definition because GCC does not accept the attribute there; with it the
// compiler checks the arguments against Fmt.
void __CSAppend(std::string *B, const char *Fmt, ...) __attribute__((format(printf, 2, 3)));
void __CSAppend(std::string *B, const char *Fmt, ...)
{
  // One call adds at most KMAX_BUFFER - 1 characters; vsnprintf cuts longer text and still
  // terminates it.
  char Line[KMAX_BUFFER];
  va_list Args;
  va_start(Args, Fmt);
  vsnprintf(Line, sizeof(Line), Fmt, Args);
  va_end(Args);
  *B += Line;
}

// The class keys every class shows, in order; the lists marked Verbose need kcmVerbose and
// are left out of the summary.
struct __CSShowKey {
  KClassAttrEnum Attr;
  bool Verbose;
};
// Table order is output order, so moving an entry changes what readers of the text see.
const __CSShowKey __CSClassKeys[] = {
  {kclaAllocResFailPolicy, false}, {kclaCancelFailedJobs, false}, {kclaOCNode, false},
  {kclaOCDProcFactor, false},      {kclaDefReqGAttr, false},      {kclaDefProc, false},
  {kclaDefReqDisk, false},         {kclaDefReqFeature, false},    {kclaDefReqGRes, false},
  {kclaDefReqMem, false},          {kclaDefReqNodeSet, false},    {kclaExclFeatures, false},
  {kclaExclFlags, false},          {kclaHostList, true},          {kclaIgnNodeSetMaxUsage, false},
  {kclaIgnHostList, false},        {kclaJobEpilog, false},        {kclaJobProlog, false},
  {kclaLogLevel, false},           {kclaMaxCPUTime, false},       {kclaMaxProcPerNode, false},
  {kclaMaxPS, false},              {kclaMaxGPU, false},           {kclaMaxTPN, false},
  {kclaMinNode, false},            {kclaMinProc, false},          {kclaMinPS, false},
  {kclaMinTPN, false},             {kclaMinGPU, false},           {kclaPartition, false},
  {kclaForceNAccessPolicy, false}, {kclaNAccessPolicy, false},    {kclaNAPrioF, false},
  {kclaReqFeatures, false},        {kclaReqFlags, false},         {kclaReqUserList, true},
  {kclaReqAccountList, true},      {kclaRM, false},               {kclaRMAList, false},
  {kclaWCOverrun, false}};

// Generic credential keys every class shows, in order.
const char *const __CSCredKeys[] = {"ADEF",        "FLAGS",           "HOLD",
                                  "JOBFLAGS",    "MANAGERS",        "MAXIJOB",
                                  "MAXIPROC",    "DEFAULT.TPN",     "DEFAULT.WCLIMIT",
                                  "MIN.WCLIMIT", "MAX.WCLIMIT",     "MAX.NODE",
                                  "MAX.PROC",    "MAXPROCPERNODE",  "VARIABLE",
                                  "MAXMEM"};

// Generic keys set as XML attributes of the class element when they have a value.
const char *const __CSXMLCredKeys[] = {"JOBFLAGS", "FSTARGET", "ID",            "PRIORITY",
                                     "MAXJOB",   "MAXPROC",  "MAXPROCPERNODE"};

// Class keys set as XML attributes of the class element when they have a value.
const KClassAttrEnum __CSXMLClassKeys[] = {kclaHostList,       kclaExclUserList, kclaReqUserList,
                                         kclaReqAccountList, kclaMaxProc,      kclaComment};

// The per-credential limits every class shows.
const char *const __CSPerLimitKeys[] = {"MAXPROCPERUSER", "MAXNODEPERUSER", "MAXJOBPERUSER",
                                      "MAXJOBPERGROUP"};

// Gives an empty string for a key not found in KCredAttr, for index 0 and for a failed conversion.
// __CSShowPair drops empty texts, so callers need no error check of their own.
std::string __CSCredText(kclass_t *C, const char *Key)
{
  std::string V;
  const int A = KUGetIndex(Key, KCredAttr, FALSE, 0);
  if (A <= 0 || KCredAToString(C, kxoClass, static_cast<KCredAttrEnum>(A), &V, kfmNONE,
                               nullptr, nullptr) == FAILURE)
    V.clear();
  return V;
}

// One key and its text: an attribute of E, or "  KEY=text" appended to B. Empty texts and
// "[NONE]" are left out. TRUE when something was written.
bool __CSShowPair(kxml_t *E, std::string *B, const char *Key, const std::string &V)
{
  if (V.empty() || V == "[NONE]")
    return false;
  // B is touched only when E is null, which lets the XML caller pass a null B.
  if (E != nullptr)
    KXMLSetAttr(E, Key, V.c_str(), kdfString);
  else
    *B += std::string("  ") + Key + "=" + V;
  return true;
}

// The text row of C.
void __CSRow(std::string *B, kclass_t *C)
{
  const kfs_t &F = C->F;
  char QAL[KMAX_LINE];
  KQOSBMToString(&F.QAL, QAL);
  // Starts empty because KPALToString runs only when some partition bit is set; the test below
  // then reads a valid string either way.
  char PAL[KMAX_LINE] = "";
  if (bmisclear(&F.PAL) == FALSE)
    KPALToString(&F.PAL, ",", PAL);
  // The partition list wins, then the class's own partition, then "---". With no bits set and
  // Partition "batch", the column shows "batch".
  const char *PText = (PAL[0] != '\0' && strcmp(PAL, "[NONE]") != 0)
                          ? PAL
                          : (C->Partition != nullptr) ? C->Partition : "---";
  char Limits[KMAX_LINE];
  kcredl_t *L = &C->L;
  KCredShowAttrs(L, &L->ActivePolicy, L->IdlePolicy, L->OverrideActivePolicy,
                 L->OverrideIdlePolicy, L->OverrideJobPolicy, L->RsvPolicy, L->RsvActivePolicy,
                 &F, 0, false, true, Limits);
  const std::string Flags = KCredJobFlagsToString(&F.JobFlags, F.ReqRsv);
  // Printed directly after the QOS list, in the column the header marks with '*': '&' for kalAND,
  // '^' for kalOnly, a blank for other types.
  const char Mark = (F.QALType == kalAND) ? '&' : (F.QALType == kalOnly) ? '^' : ' ';
  // The widths are minimums, so a long name or flag list shifts the later columns instead of being
  // cut. An unset priority prints as 0, the same as a real priority of 0.
  __CSAppend(B, "%-14s %8ld %-12s %-12s %12s%c %-20s %5.2f %7s\n", C->Name,
           (F.CredPriority == KCRED_PRIO_UNSET) ? 0L : F.CredPriority,
           Flags.empty() ? "---" : Flags.c_str(), (F.QDef[0] != nullptr) ? F.QDef[0]->Name : "---",
           (QAL[0] != '\0' && strcmp(QAL, "[NONE]") != 0) ? QAL : "---", Mark, PText, F.FSTarget,
           (Limits[0] != '\0') ? Limits : "---");
}

// The verbose text of C: messages and node counts.
void __CSVerbose(std::string *B, kclass_t *C, const int *Counts)
{
  if (C->MB != nullptr) {
    // The string serves as a fixed buffer padded with NULs. It is read back through c_str() so
    // that only the text before the first NUL is appended, not all KMAX_BUFFER bytes.
    std::string Msg(KMAX_BUFFER, '\0');
    KMBPrintMessages(C->MB, kfmNONE, FALSE, -1, Msg.data(), KMAX_BUFFER);
    if (Msg.c_str()[0] != '\0')
      *B += std::string("  ") + Msg.c_str();
  }
  // With no counted nodes the line is left out, which also keeps the percentages from dividing by
  // zero. Counts of 6, 3 and 1 give a total of 10 and print 60.00%, 30.00% and 10.00%.
  const int Total = Counts[0] + Counts[1] + Counts[2];
  if (Total == 0)
    return;
  __CSAppend(B, "  Nodes:  Active=%d (%.2f%%)  Idle=%d (%.2f%%)  Down=%d (%.2f%%)  Total=%d\n",
           Counts[0], 100.0 * Counts[0] / Total, Counts[1], 100.0 * Counts[1] / Total, Counts[2],
           100.0 * Counts[2] / Total, Total);
}

// The notes after a class's text.
void __CSNotes(std::string *B, const kclass_t *C)
{
  if (KSched.RemapC == C)
    __CSAppend(B, "  NOTE:  class %s is remap class\n", C->Name);
  if (bmisset(&C->Flags, kcfRemote) == TRUE)
    __CSAppend(B, "  NOTE:  class %s is remote\n", C->Name);
  if (C->F.ReqRsv != nullptr)
    __CSAppend(B, "  NOTE:  class %s is tied to rsv '%s'\n", C->Name, C->F.ReqRsv);
}

// One class in XML under Parent, or in text appended to B.
void __CSShowClass(kclass_t *C, kxml_t *Parent, std::string *B, bool Verbose, bool Summary,
                 bool IsPeer, const int *Counts)
{
  // Stays null in text mode; from here on a non-null E is what selects XML output.
  kxml_t *E = nullptr;
  if (Parent != nullptr) {
    if (KXMLCreateE(&E, "class") == FAILURE)
      return;
    KXMLAddE(Parent, E);
    for (const char *Key : __CSXMLCredKeys)
      __CSShowPair(E, nullptr, Key, __CSCredText(C, Key));
    // Only empty values are dropped here; unlike in __CSShowPair, a "[NONE]" text would be
    // written.
    for (KClassAttrEnum A : __CSXMLClassKeys) {
      std::string V;
      if (KClassAToString(C, A, &V) == SUCCESS && !V.empty())
        KXMLSetAttr(E, KClassAttr[A], V.c_str(), kdfString);
    }
  } else {
    __CSRow(B, C);
    if (Verbose)
      __CSVerbose(B, C, Counts);
  }

  // Remembers whether any pair went out, since in text mode the pairs share one line that then
  // needs its newline.
  bool Wrote = false;
  for (const __CSShowKey &K : __CSClassKeys) {
    // The long lists need Verbose without Summary; when both flags are set, Summary wins.
    if (K.Verbose && (!Verbose || Summary))
      continue;
    std::string V;
    if (KClassAToString(C, K.Attr, &V) == SUCCESS)
      Wrote |= __CSShowPair(E, B, KClassAttr[K.Attr], V);
  }
  for (const char *Key : __CSCredKeys)
    Wrote |= __CSShowPair(E, B, Key, __CSCredText(C, Key));
  for (const char *Key : __CSPerLimitKeys) {
    std::string V;
    const int A = KUGetIndex(Key, KCredAttr, FALSE, 0);
    if (A <= 0 ||
        KCredPerLimitsToString(C, kxoClass, static_cast<KCredAttrEnum>(A), &V) == FAILURE ||
        V.empty())
      continue;
    if (E != nullptr)
      KXMLSetAttr(E, Key, V.c_str(), kdfString);
    else
      *B += " " + V;
  }

  if (E != nullptr) {
    void *S = nullptr;
    kxml_t *SE = nullptr;
    // The order of the tests matters: KOGetComponent fills S before KOToXML reads it, and SE is
    // added only if an element was really made. Peers get no statistics child.
    if (!IsPeer && KOGetComponent(C, kxoClass, &S, kxoxStats) == SUCCESS &&
        KOToXML(S, kxoxStats, nullptr, FALSE, &SE) == SUCCESS && SE != nullptr)
      KXMLAddE(E, SE);
    // XML ends here; the closing newline and the notes belong to the text form.
    return;
  }
  if (Wrote)
    *B += "\n";
  __CSNotes(B, C);
}

} // namespace

// Adds to Counts without clearing it, so the caller must pass zeroed rows, one for each possible
// class Index. Columns are 0 active, 1 idle, 2 everything else. A node serving three classes is
// counted in all three, so sums over classes can exceed the number of nodes.
void KClassCalcNodeStats(int Counts[][3])
{
  if (Counts == nullptr)
    return;
  const int Slots = (KSched.M[kxoNode] > 0) ? KSched.M[kxoNode] : 0;
  for (int I = 0; I < Slots; I++) {
    const knode_t *N = KNodeDirGet(I);
    if (N == nullptr)
      continue;
    // The first empty name ends the walk, so used slots must be contiguous. Counting starts at
    // slot 2, whereas KClassShow lists from slot 1.
    for (int CI = 2; CI < KMAX_CLASS - 1 && KClass[CI].Name[0] != '\0'; CI++) {
      if (bmisset(&N->Classes, KClass[CI].Index) == FALSE)
        continue;
      // Draining nodes count as active. Any state other than the four named here lands in column
      // 2, which __CSVerbose prints as Down.
      const int K = (N->State == knsBusy || N->State == knsActive || N->State == knsDraining) ? 0
                    : (N->State == knsIdle)                                                 ? 1
                                                                                            : 2;
      Counts[KClass[CI].Index][K]++;
    }
  }
}

// XML output needs Parent and text output needs Response; without the needed one nothing is
// written and FAILURE is returned. Auth is used only for the log line.
int KClassShow(const char *Auth, const char *ClassName, kxml_t *Parent, std::string *Response,
               const kbitmap_t *DFlags, kbool_t IsPeer, KFormatModeEnum DFormat)
{
  const bool XML = (DFormat == kfmXML);
  if ((XML && Parent == nullptr) || (!XML && Response == nullptr))
    return FAILURE;
  KLOG(3, fSTRUCT, klTRACE1, "%s(%s,%s)\n", __func__, (Auth != nullptr) ? Auth : "NULL",
       (ClassName != nullptr) ? ClassName : "NULL");
  const bool Verbose = (DFlags != nullptr && bmisset(DFlags, kcmVerbose) == TRUE);
  const bool Summary = (DFlags != nullptr && bmisset(DFlags, kcmSummary) == TRUE);
  if (!XML) {
    *Response += "Class/Queue Status\n\n";
    __CSAppend(Response, "%-14s %-8s %-12s %-12s %12s%c %-20s %-6s %s\n\n", "ClassID", "Priority",
             "Flags", "QDef", "QOSList", '*', "PartitionList", "Target", "Limits");
  }
  // make_unique zeroes the array, which KClassCalcNodeStats relies on because it only increments.
  // Without Verbose the counts stay zero and are not printed.
  auto Counts = std::make_unique<int[][3]>(KMAX_CLASS);
  if (Verbose)
    KClassCalcNodeStats(Counts.get());
  kclass_t *Selected = nullptr;
  // A null or empty name selects all classes. An unknown name still returns SUCCESS, leaving just
  // the header in text and nothing new under Parent in XML.
  if (ClassName != nullptr && ClassName[0] != '\0' && KClassFind(ClassName, &Selected) == FAILURE)
    return SUCCESS;
  for (int I = 1; I < KMAX_CLASS - 1 && KClass[I].Name[0] != '\0'; I++) {
    kclass_t *C = &KClass[I];
    // A name starting with '\1' skips that slot only, while an empty name ends the loop.
    if (C->Name[0] == '\1' || (Selected != nullptr && C != Selected))
      continue;
    // Parent is passed on only for XML, because __CSShowClass picks its format from it; a caller's
    // non-null Parent must not turn text output into XML. Response may be null in XML mode, where
    // it is never dereferenced.
    __CSShowClass(C, XML ? Parent : nullptr, Response, Verbose, Summary, IsPeer == TRUE,
                Counts[C->Index]);
  }
  return SUCCESS;
}
