// Reservation node lists (include/KRsvNL.h).
#include "KRsvNL.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <strings.h>
#include <unordered_set>
#include <vector>

#include "KClass.h"
#include "KClassExp.h"
#include "KCRes.h"
#include "KJobEnv.h"
#include "KJobSNRange.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeRsv.h"
#include "KNodeTC.h"
#include "KRsvAdjust.h"
#include "KRsvAttr.h"
#include "KRsvEvent.h"
#include "KRsvConfigure.h"
#include "KRsvSelectNL.h"
#include "KRsvTable.h"
#include "KRsvText.h"
#include "KSNL.h"
#include "KUArray.h"
#include "KURE.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Appends to Out without clearing it, so callers can build a '|' list piece by piece. The special
// characters of extended regular expressions get a backslash, so a name matches only itself:
// "n1.a" becomes "^n1\.a$", where a bare dot would also match "n1xa".
void KRsvAppendAnchoredName(const char *Name, std::string &Out)
{
  Out += '^';
  for (const char *P = Name; *P != '\0'; P++) {
    if (strchr(".[]{}()\\*+?^$|", *P) != nullptr)
      Out += '\\';
    Out += *P;
  }
  Out += '$';
}

// Takes R's events off the nodes of NL, which is the caller's list and need not be R->NL. R's own
// lists keep their entries and only its counts drop to zero. With a null NL no node is touched,
// but the counts are still reset.
int KRsvDeallocateResources(krsv_t *R, const knl_t *NL)
{
  if (R == nullptr)
    return FAILURE;
  knode_t *N = nullptr;
  for (int I = 0; NL != nullptr && KNLGetNodeAtIndex(NL, I, &N) == SUCCESS && N != nullptr; I++) {
    KLOG(9, fSTRUCT, klDEBUG, "removing reservation %s from node %s\n", R->Name, N->Name);
    KRERelease(N, R);
    // The node's event list is rebuilt after each release, before the loop moves on to the next
    // node.
    KNodeBuildRE(N);
  }
  R->AllocNC = R->AllocTC = R->AllocPC = 0;
  KLOGEVENT(KWM_DUMPING_RESERVATIONS, KSched.Iteration);
  KRsvTableDumpToLog();
  return SUCCESS;
}

// Takes R's events off N, a node leaving R's lists that no removal emptied (a rebuilt list
// that leaves it out, or a removal that failed on the first iteration, which does not look
// holds up): events left there would have no list of R naming them, and no release of R
// would ever take them off.
static void __DropEvents(knode_t *N, const krsv_t *R)
{
  if (KRERelease(N, R) == SUCCESS)
    KNodeBuildRE(N);
}

int KRsvClearNL(krsv_t *R)
{
  if (R == nullptr)
    return FAILURE;
  knode_t *N = nullptr;
  // Each pass removes the first node, whether it could be released or not.
  while (KNLGetNodeAtIndex(&R->NL, 0, &N) == SUCCESS && N != nullptr) {
    if (KRsvAdjustNode(R, N, -1, -1, TRUE) == FAILURE) {
      KLOG(3, fSTRUCT, klWARNING, "cannot remove node '%s' from rsv %s\n", N->Name, R->Name);
      __DropEvents(N, R);
    }
    // This removal is what ends the loop: the next pass reads index 0 again, so a node left in the
    // list after a failed release would come back forever.
    KNLRemove(&R->NL, N);
    KNLRemove(&R->ReqNL, N);
  }
  R->AllocPC = 0;
  R->AllocTC = 0;
  return SUCCESS;
}

// The nodes one host expression names: "ALL", the exact name of a node, or an extended
// regular expression searched in every node name. An invalid expression names nothing.
static void __Expand(const char *Exp, std::vector<knode_t *> &Out)
{
  Out.clear();
  node_iter Iter;
  knode_t *N = nullptr;
  if (strcasecmp(Exp, "ALL") == 0) {
    while (Iter.get_next(&N) == SUCCESS)
      Out.push_back(N);
    return;
  }
  // The exact name is tried before the pattern, so an existing node "n1" stands for itself alone.
  // If there is no such node, "n1" is searched as a pattern and picks up "n10" and "n11" as well.
  if (KNodeFind(Exp, &N) == SUCCESS && N != nullptr) {
    Out.push_back(N);
    return;
  }
  try {
    std::regex RE(Exp, std::regex::extended | std::regex::nosubs);
    while (Iter.get_next(&N) == SUCCESS)
      if (std::regex_search(N->Name, RE))
        Out.push_back(N);
  } catch (const std::regex_error &) {
    // The search can throw as well as the constructor, after some nodes were already collected.
    // Clearing keeps the rule that a failing expression names nothing.
    Out.clear();
  }
}

// Removes Item (with its separator) from the Sep-separated list in *Exp.
static bool __RemoveItem(char **Exp, const std::string &Item, char Sep)
{
  // Works on a copy and replaces *Exp only when Item was found. Just the first equal part goes,
  // compared with case, and empty parts vanish on the way: removing "b" from "a,,b,c" leaves
  // "a,c". If nothing is left, the old text is freed and no new one is stored.
  std::string S(*Exp), Out;
  bool Found = false;
  size_t Pos = 0;
  // The bound is inclusive so that the last part is handled too: End is then S.size(), and Pos
  // moves one past it to stop the loop.
  while (Pos <= S.size()) {
    size_t End = S.find(Sep, Pos);
    if (End == std::string::npos)
      End = S.size();
    std::string Part = S.substr(Pos, End - Pos);
    if (!Found && Part == Item) {
      Found = true;
    } else if (!Part.empty()) {
      if (!Out.empty())
        Out += Sep;
      Out += Part;
    }
    Pos = End + 1;
  }
  if (Found) {
    KUFree(Exp);
    if (!Out.empty())
      KUStrDup(Exp, Out.c_str());
  }
  return Found;
}

// A '|' in the present expression decides the form of the new item. "a,b" plus node c becomes
// "a,b,c", while "^a$|^b$" becomes "^a$|^b$|^c$". Nothing checks whether N is named already.
static void __HostExpAdd(krsv_t *R, const knode_t *N)
{
  std::string Exp = (R->HostExp != nullptr) ? R->HostExp : "";
  if (Exp.find('|') != std::string::npos) {
    Exp += '|';
    KRsvAppendAnchoredName(N->Name, Exp);
  } else {
    if (!Exp.empty())
      Exp += ',';
    Exp += N->Name;
  }
  KUFree(&R->HostExp);
  KUStrDup(&R->HostExp, Exp.c_str());
}

// Undoes what __HostExpAdd wrote, trying the anchored form between '|' first and the plain name
// between commas second. An expression that covers N merely by a wider pattern has no item equal
// to either form and stays as it is.
static void __HostExpRemove(krsv_t *R, const knode_t *N)
{
  if (R->HostExp == nullptr)
    return;
  std::string Anchored;
  KRsvAppendAnchoredName(N->Name, Anchored);
  if (__RemoveItem(&R->HostExp, Anchored, '|'))
    return;
  if (R->HostExp != nullptr)
    __RemoveItem(&R->HostExp, N->Name, ',');
}

static void __Report(std::string &Msg, const char *Format, ...) __attribute__((format(printf, 2, 3)));
static void __Report(std::string &Msg, const char *Format, ...)
{
  // Each call's text is cut to KMAX_LINE - 1 characters, while Msg itself grows freely; the caller
  // cuts the whole report at the end.
  char Line[KMAX_LINE];
  va_list Ap;
  va_start(Ap, Format);
  vsnprintf(Line, sizeof(Line), Format, Ap);
  va_end(Ap);
  Msg += Line;
}

// Adds or removes the nodes that the expressions in Text name. Trouble with one expression or node
// becomes an ERROR line in Msg and the rest still go ahead, so SUCCESS does not mean that each
// node was changed. FAILURE is kept for null arguments and for modes other than kAdd and kDecr.
// Msg must hold KMAX_LINE bytes.
int KRsvModifyNodeList(krsv_t *R, KObjectSetModeEnum Mode, const char *Text,
                       kbool_t ModifyHostExp, char *Msg)
{
  if (R == nullptr || Msg == nullptr || Text == nullptr)
    return FAILURE;
  Msg[0] = '\0';
  if (Mode != kAdd && Mode != kDecr) {
    snprintf(Msg, KMAX_LINE, "ERROR:  operation on rsv %s not supported\n", R->Name);
    return FAILURE;
  }
  std::string Report;
  std::vector<std::string> Exps;
  {
    std::string Buf(Text);
    // The first expression runs up to the first blank or '=', and commas split only the text after
    // that point: "n1 n2,n3" gives n1, n2 and n3.
    size_t First = Buf.find_first_of("= \t\n");
    Exps.push_back(Buf.substr(0, First));
    if (First != std::string::npos) {
      char *Save = nullptr;
      std::string Rest = Buf.substr(First + 1);
      for (char *W = strtok_r(Rest.data(), ", \t\n", &Save); W != nullptr;
           W = strtok_r(nullptr, ", \t\n", &Save))
        Exps.emplace_back(W);
    }
  }
  int Count = 0;
  std::vector<knode_t *> Nodes;
  // An expression may name thousands of nodes: the builders keep each add constant. Only
  // adding uses them, so only adding indexes the lists.
  std::optional<KNLAppender> ToNL, ToReqNL;
  if (Mode == kAdd) {
    ToNL.emplace(&R->NL);
    ToReqNL.emplace(&R->ReqNL);
  }
  for (const std::string &Exp : Exps) {
    if (Exp.empty())
      continue;
    __Expand(Exp.c_str(), Nodes);
    if (Nodes.empty()) {
      KLOG(3, fSTRUCT, klWARNING, "cannot expand hostlist '%s'\n", Exp.c_str());
      __Report(Report, "ERROR:  expression '%s' does not match any nodes\n", Exp.c_str());
      continue;
    }
    for (knode_t *N : Nodes) {
      if (Mode == kAdd) {
        // The events on the node are adjusted before the lists are touched, so a refused node
        // leaves both lists, the host expression and Count as they were.
        if (KRsvAdjustNode(R, N, -1, 1, TRUE) == FAILURE) {
          __Report(Report, "ERROR:  cannot locate node %s in rsv %s\n", N->Name, R->Name);
          continue;
        }
        ToNL->AddNode(N, 1, false, nullptr);
        ToReqNL->AddNode(N, 1, false, nullptr);
        if (ModifyHostExp == TRUE)
          __HostExpAdd(R, N);
      } else {
        if (KRsvAdjustNode(R, N, -1, -1, TRUE) == FAILURE) {
          __Report(Report, "ERROR:  cannot locate node %s in rsv %s\n", N->Name, R->Name);
          continue;
        }
        KNLRemove(&R->NL, N);
        KNLRemove(&R->ReqNL, N);
        if (ModifyHostExp == TRUE)
          __HostExpRemove(R, N);
      }
      // Counts successful adjustments, not distinct nodes: a node matched by two expressions is
      // adjusted once for each and can count twice.
      Count++;
    }
  }
  // The totals are read back from the final list rather than tracked in the loop. A requested
  // count follows the allocation only if it was set: ReqTC 4 with a list now summing to 6 becomes
  // 6, while 0 stays 0.
  R->AllocTC = KNLSumTC(&R->NL);
  R->AllocNC = KNLCount(&R->NL);
  if (R->ReqTC != 0)
    R->ReqTC = R->AllocTC;
  if (R->ReqNC != 0)
    R->ReqNC = R->AllocNC;
  __Report(Report, "NOTE:  %d host%s %s rsv %s\n", Count, (Count == 1) ? "" : "s",
           (Mode == kAdd) ? "added to" : "removed from", R->Name);
  KUStrCpy(Msg, Report.c_str(), KMAX_LINE);
  return SUCCESS;
}

// -- host expressions of reservations

static bool __InPartition(const krsv_t *R, const knode_t *N)
{
  // A partition index of 0 or less ties R to no partition, so any node passes.
  return R->PtIndex <= 0 || N->PtIndex == R->PtIndex;
}

// TRUE when the host expression Exp names N: "l:" exact names (any case, split at commas
// and blanks), "r:" ranges, "x:" or no mark a comma list of exact names or extended regular
// expressions. Creation writes lists and patterns with their mark and the checkpoint keeps
// it, so a restored reservation joins the nodes the manager reports later through here.
// *Bad is set for an expression that cannot be read.
static bool __NamesNode(const char *Exp, const knode_t *N, bool *Bad)
{
  if (strncasecmp(Exp, "l:", 2) == 0) {
    std::string Buf(Exp + 2);
    char *Save = nullptr;
    for (char *W = strtok_r(Buf.data(), ", \t\n", &Save); W != nullptr;
         W = strtok_r(nullptr, ", \t\n", &Save))
      if (strcasecmp(W, N->Name) == 0)
        return true;
    return false;
  }
  if (strncasecmp(Exp, "r:", 2) == 0) {
    char Name[KMAX_LINE];
    // The range check is given a local copy of the name in a buffer of known size, and its success
    // means that the name lies in the range.
    KUStrCpy(Name, N->Name, sizeof(Name));
    return KURangeToList(Exp, kxoNode, nullptr, nullptr, Name, sizeof(Name)) == SUCCESS;
  }
  if (strncasecmp(Exp, "x:", 2) == 0) {
    // Read as creation reads a pattern, compiled once for all the nodes it is tested on.
    return KUREMatchNodeName(Exp + 2, N->Name, N->FullName.c_str(), Bad);
  }
  // Each item is tried as an exact name and then as a pattern searched anywhere in the name, so
  // the item "n1" names "n10" too. A bad item sets *Bad but does not stop the loop, and a later
  // item can still match. *Bad is never cleared here, so the caller must start it at false.
  std::string Buf(Exp);
  char *Save = nullptr;
  for (char *W = strtok_r(Buf.data(), ",", &Save); W != nullptr; W = strtok_r(nullptr, ",", &Save)) {
    if (strcmp(W, N->Name) == 0)
      return true;
    try {
      std::regex RE(W, std::regex::extended | std::regex::nosubs);
      if (std::regex_search(N->Name, RE))
        return true;
    } catch (const std::regex_error &) {
      *Bad = true;
    }
  }
  return false;
}

static bool __IsClassExp(const char *Exp)
{
  // The prefix is six characters long, and __JoinRsv skips exactly that many to reach the class
  // names.
  return strncasecmp(Exp, "class:", 6) == 0;
}

// The nodes R's host expression names, in node-table order. FAILURE, with the reason in
// EMsg, when the expression cannot be read or names no node.
static int __ExpandRsvHostExp(const krsv_t *R, std::vector<knode_t *> &Out, char *EMsg)
{
  Out.clear();
  EMsg[0] = '\0';
  const char *Exp = R->HostExp;
  node_iter Iter;
  knode_t *N = nullptr;
  if (__IsClassExp(Exp)) {
    // The expander finds the class names after the keyword itself.
    std::string Copy(Exp);
    karray_t List;
    KUArrayListCreate(&List, sizeof(knode_t *), 16);
    // An index outside 1..KMAX_PAR falls back to KPar[0]. The partition is handed to the expander
    // here, while the other branch tests each node with __InPartition.
    kpar_t *P = (R->PtIndex > 0 && R->PtIndex <= KMAX_PAR) ? &KPar[R->PtIndex] : &KPar[0];
    int Count = KRsvExpandClassExpression(Copy.data(), &List, P);
    for (int I = 0; I < Count; I++)
      Out.push_back(static_cast<knode_t *>(KUArrayListGetPtr(&List, I)));
    KUArrayListFree(&List);
  } else {
    bool All = strcasecmp(Exp, "ALL") == 0;
    bool Bad = false;
    while (Iter.get_next(&N) == SUCCESS)
      if (__InPartition(R, N) && (All || __NamesNode(Exp, N, &Bad)))
        Out.push_back(N);
    // One unreadable item rejects the whole result, even when other items matched nodes. __JoinRsv
    // is more lenient: it logs the problem and still accepts a match.
    if (Bad) {
      snprintf(EMsg, KMAX_LINE, "cannot read expression");
      Out.clear();
      return FAILURE;
    }
  }
  if (Out.empty()) {
    snprintf(EMsg, KMAX_LINE, "no node matches");
    return FAILURE;
  }
  return SUCCESS;
}

// Tasks of R that N's configured resources hold, at least 1, cut to what R still lacks.
static int __NodeTC(const krsv_t *R, const knode_t *N)
{
  // Configured resources are passed both as available and as total, with nothing as used, so
  // present load does not lower the count. The cut comes after the floor of 1: with room for 8,
  // ReqTC 10 and AllocTC 6 the result is 4, and with AllocTC 10 it is 0, which callers read as
  // nothing left to take.
  kcres_t None;
  int TC = KNodeGetTC(N, &N->CRes, &N->CRes, &None, &R->DRes, 2140000000L, 1, nullptr);
  if (TC < 1)
    TC = 1;
  if (R->ReqTC > 0 && TC > R->ReqTC - R->AllocTC)
    TC = R->ReqTC - R->AllocTC;
  return TC;
}

static void __CountAdded(krsv_t *R, const knode_t *N, int TC)
{
  R->AllocNC++;
  R->AllocTC += TC;
  // Processors of -1 mean the whole node, whatever TC is. Three tasks of 2 processors add 6, but
  // -1 on a 16-processor node adds 16 once.
  R->AllocPC += (R->DRes.Procs == -1) ? N->CRes.Procs : R->DRes.Procs * TC;
}

// Refills R->NL from the requested node list when there is one, otherwise from the host
// expression. Returns FAILURE before changing R if the expression yields nothing, but SUCCESS even
// when some or all nodes were refused later, so callers must look at the list or the counts to see
// what was gained.
int KRsvPopulateNL(krsv_t *R)
{
  if (R == nullptr || R->Type == krtJob || R->HostExp == nullptr || R->HostExp[0] == '\0')
    return FAILURE;
  std::vector<std::pair<knode_t *, int>> Want;
  if (KNLIsEmpty(&R->ReqNL) == TRUE) {
    std::vector<knode_t *> Nodes;
    char EMsg[KMAX_LINE];
    if (__ExpandRsvHostExp(R, Nodes, EMsg) == FAILURE) {
      KLOGEVENT(KWM_INVALID_CLASS_HOST_EXPRESSION, R->HostExp, EMsg);
      return FAILURE;
    }
    for (knode_t *N : Nodes)
      Want.emplace_back(N, 0);
  } else {
    knode_t *N = nullptr;
    int TC = 0;
    for (int I = 0; KNLGetValAtIndex(&R->ReqNL, I, &N, &TC) == SUCCESS && N != nullptr; I++)
      Want.emplace_back(N, TC);
  }
  // The nodes R held before: those the new list leaves out give R's events back below.
  std::vector<knode_t *> Old;
  {
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(&R->NL, I, &N) == SUCCESS && N != nullptr; I++)
      Old.push_back(N);
  }
  // Holds the nodes accepted in this fill. It is compared with Old afterwards, so an old node that
  // was refused or never reached loses R's events just like one missing from the new list.
  std::unordered_set<const knode_t *> Filled;
  // Only the list is emptied; AllocTC, AllocNC and AllocPC carry on from their present values. The
  // caps below subtract AllocTC, so a stale count there would shorten the fill.
  KNLClear(&R->NL);
  // As KNLAdd: every count here is at least 1, which KNLAdd adds to a node listed already.
  KNLAppender ToNL(&R->NL);
  for (auto &[N, ReqTC] : Want) {
    int TC = ReqTC;
    if (TC == 0)
      TC = __NodeTC(R, N);
    else if (R->ReqTC > 0 && TC > R->ReqTC - R->AllocTC)
      TC = R->ReqTC - R->AllocTC;
    // Stops instead of skipping, because R has reached its task count and later nodes would get
    // nothing either. A node that refuses below is merely skipped: AllocTC has not grown, so its
    // tasks can go to the next one.
    if (TC < 1)
      break;
    if (KRsvAdjustNode(R, N, TC, 0, FALSE) == FAILURE) {
      KLOG(3, fSTRUCT, klWARNING, "cannot add node %s to reservation %s\n", N->Name, R->Name);
      continue;
    }
    __CountAdded(R, N, TC);
    ToNL.AddNode(N, TC, true, nullptr);
    if (!Old.empty())
      Filled.insert(N);
  }
  for (knode_t *N : Old)
    if (Filled.count(N) == 0)
      __DropEvents(N, R);
  return SUCCESS;
}

static bool __HasEventOf(const knode_t *N, const krsv_t *R)
{
  // Looks through the node's events rather than R->NL, so the answer reflects what is really
  // booked on N.
  for (const auto &[Time, E] : N->RE)
    if (KREGetRsv(E) == R)
      return true;
  return false;
}

// Joins N to R when R's host expression names it and R still wants tasks.
static void __JoinRsv(knode_t *N, krsv_t *R)
{
  if (R->StartTime == 0 || R->Type == krtJob || R->HostExp == nullptr || R->HostExp[0] == '\0' ||
      R->HostExpIsSpecified == FALSE)
    return;
  // A ReqTC of 0 sets no ceiling, so such a reservation goes on taking nodes that its expression
  // names.
  if (R->ReqTC >= 1 && R->AllocTC >= R->ReqTC)
    return;
  // N may be updated again and again. Without this test each update would book R on it once more
  // and add its tasks to the counts again.
  if (__HasEventOf(N, R))
    return;
  // After the first iterations, a standing reservation with krfExcludeAll, a host expression and a
  // task count gets no further nodes through this path.
  if (KSched.Iteration > 0 && bmisset(&R->Flags, krfStanding) &&
      bmisset(&R->Flags, krfExcludeAll) && R->HostExpIsSpecified == TRUE && R->ReqTC > 0)
    return;
  if (!bmisclear(&R->ReqFBM) && KAttrSubset(&N->FeatureBM, &R->ReqFBM, R->ReqFMode) == FALSE)
    return;
  const bool All = strcasecmp(R->HostExp, "ALL") == 0;
  bool ByClass = false;
  if (!All) {
    if (__IsClassExp(R->HostExp)) {
      std::string Copy(R->HostExp + 6);
      if (KNodeHasClassInExpression(Copy.data(), N) == FALSE)
        return;
      ByClass = true;
    } else {
      bool Bad = false;
      bool Named = __InPartition(R, N) && __NamesNode(R->HostExp, N, &Bad);
      if (Bad)
        KLOG(3, fSTRUCT, klWARNING, "cannot expand regex '%s' to check node '%s'\n", R->HostExp,
             N->Name);
      if (!Named)
        return;
    }
  }
  // Needed for "ALL" and class expressions, which have not been tested against the partition yet;
  // a named node passed the same test above.
  if (!__InPartition(R, N))
    return;
  int TC = __NodeTC(R, N);
  // With this setting a non-empty requested list rules: a listed node takes its listed count,
  // except under a class expression, which keeps the computed one. A node not listed joins only if
  // the expression is "ALL".
  if (KSched.UseCPRsvNodeList == TRUE && KNLIsEmpty(&R->ReqNL) == FALSE) {
    int Index = -1;
    if (KNLFind(&R->ReqNL, N, &Index) == SUCCESS && Index >= 0) {
      if (!ByClass)
        TC = KNLGetTCAtIndex(&R->ReqNL, Index);
    } else if (!All) {
      return;
    }
    KNLAddNode(&R->ReqNL, N, TC, false, nullptr);
  } else if (KNLIsEmpty(&R->ReqNL) == TRUE && R->ReqTC > 0 && TC > R->ReqTC) {
    TC = R->ReqTC;
  }
  if (TC < 1)
    return;
  if (KRsvAdjustNode(R, N, TC, 0, FALSE) == FAILURE) {
    KLOG(3, fSTRUCT, klWARNING, "cannot add node %s to reservation %s\n", N->Name, R->Name);
    return;
  }
  __CountAdded(R, N, TC);
  KNLAdd(&R->NL, N, TC);
  KLOG(7, fSTRUCT, klINFO, "added node '%s' to rsv '%s'\n", N->Name, R->Name);
}

// Brings N into the classes and reservations that name it. Classes go first because a "class:"
// host expression is tested against N during the reservation walk. Class bits are only set here,
// never cleared, so a node that no longer matches keeps its class.
int KNodeUpdateResExpression(knode_t *N, kbool_t UpdateRsv, kbool_t UpdateClasses)
{
  if (N == nullptr)
    return FAILURE;
  if (UpdateClasses == TRUE) {
    // Slot 0 is left out and the first empty name ends the table. A name starting with the
    // character 1 marks a slot that is passed over without ending the walk.
    for (int I = 1; I < KMAX_CLASS && KClass[I].Name[0] != '\0'; I++) {
      kclass_t *C = &KClass[I];
      if (C->Name[0] == '\1')
        continue;
      bool Named = false;
      if (C->HostExp != nullptr && C->HostExp[0] != '\0') {
        bool Bad = false;
        Named = __NamesNode(C->HostExp, N, &Bad);
      }
      if (!Named) {
        for (const knode_t *M : C->NodeList)
          if (M == N)
            Named = true;
      }
      if (Named) {
        bmset(&N->Classes, C->Index);
        KLOG(7, fSTRUCT, klINFO, "adding class '%s' to node '%s\n", C->Name, N->Name);
      }
    }
  }
  if (UpdateRsv == TRUE) {
    rsv_iter Iter;
    KRsvIterInit(&Iter);
    krsv_t *R = nullptr;
    while (KRsvTableIterate(&Iter, &R) == SUCCESS && R != nullptr)
      __JoinRsv(N, R);
  }
  return SUCCESS;
}

// -- task count

static void __SetReqTC(krsv_t *R, int TC)
{
  KRsvSetAttr(R, kraReqTaskCount, reinterpret_cast<void **>(&TC), kdfInt, kSet);
}

// Adds to, subtracts from or, in other modes, sets the task count. Shrinking takes tasks from the
// nodes directly; growing runs KRsvConfigure and may fail. A TC of 0 is refused, and a request
// that changes nothing succeeds with an empty Msg.
int KRsvModifyTaskCount(krsv_t *R, KObjectSetModeEnum Mode, int TC, int RestoreTC, char *Msg)
{
  if (Msg != nullptr)
    Msg[0] = '\0';
  if (R == nullptr || Msg == nullptr || TC == 0)
    return FAILURE;
  const int Old = R->ReqTC;
  // Computed in long so that the range check can see an overflow: 2147483647 plus 1 stays
  // 2147483648 and is refused instead of wrapping to a negative int.
  const long New = (Mode == kAdd) ? static_cast<long>(Old) + TC
                   : (Mode == kDecr) ? static_cast<long>(Old) - TC
                                     : TC;
  if (New == Old)
    return SUCCESS;
  if (New < 1 || New > INT_MAX) {
    snprintf(Msg, KMAX_LINE, "NOTE:  illegal task count specified for rsv %s\n", R->Name);
    return FAILURE;
  }
  // Both directions below need a node list, so one is created from the host expression when R
  // counts nodes but lists none, or when the expression contains "GLOBAL".
  if (KNLIsEmpty(&R->NL) == TRUE &&
      (R->AllocNC > 0 || (R->HostExp != nullptr && strstr(R->HostExp, "GLOBAL") != nullptr))) {
    KRsvCreateNL(R->NL, R->HostExp, 0, 0, nullptr, &R->DRes, nullptr, nullptr);
    if (KNLIsEmpty(&R->NL) == TRUE) {
      snprintf(Msg, KMAX_LINE, "NOTE:  cannot create nodelist for %s\n", R->Name);
      return FAILURE;
    }
  }
  if (New < Old) {
    // Tasks are given up from the end of the list. Going from 10 to 5 with nodes holding 4, 4 and
    // 2: the last gives 2 and leaves, the middle gives 3 and keeps 1, and the first is untouched.
    int Remain = Old - static_cast<int>(New);
    for (int I = KNLCount(&R->NL) - 1; I >= 0 && Remain > 0; I--) {
      knode_t *N = nullptr;
      int Has = 0;
      if (KNLGetValAtIndex(&R->NL, I, &N, &Has) == FAILURE || N == nullptr)
        break;
      int Give = (Has < Remain) ? Has : Remain;
      const bool Removed = KRsvAdjustNode(R, N, Give, -1, TRUE) == SUCCESS;
      if (Give >= Has) {
        if (!Removed)
          __DropEvents(N, R);
        KNLTerminateAtIndex(&R->NL, I);
      } else {
        KNLSetTCAtIndex(&R->NL, I, Has - Give);
      }
      Remain -= Give;
    }
    __SetReqTC(R, static_cast<int>(New));
    snprintf(Msg, KMAX_LINE, "reservation %s taskcount adjusted from %d to %d\n", R->Name, Old,
             static_cast<int>(New));
    return SUCCESS;
  }
  // The new count must be in place before KRsvConfigure runs on R. If that fails, the caller's
  // RestoreTC is put back, not Old, so the caller has to pass the value it wants to return to.
  __SetReqTC(R, static_cast<int>(New));
  char CMsg[KMAX_LINE] = "";
  if (KRsvConfigure(nullptr, R, -1, CMsg, nullptr, TRUE, FALSE) == FAILURE) {
    snprintf(Msg, KMAX_LINE, "NOTE:  cannot allocate requested resources for rsv %s - %s\n",
             R->Name, CMsg);
    __SetReqTC(R, RestoreTC);
    return FAILURE;
  }
  std::string Text;
  // The list just configured also becomes the requested node list, so the request and the
  // allocation name the same nodes.
  R->NL.ToString(1, ",", '\0', 1, Text);
  KRsvSetAttr(R, kraReqNodeList, reinterpret_cast<void **>(Text.data()), kdfString, kSet);
  R->AllocTC = KNLSumTC(&R->NL);
  R->AllocNC = KNLCount(&R->NL);
  if (R->ReqTC != 0)
    R->ReqTC = R->AllocTC;
  if (R->ReqNC != 0)
    R->ReqNC = R->AllocNC;
  snprintf(Msg, KMAX_LINE, "reservation %s taskcount adjusted from %d to %d\n", R->Name, Old,
           static_cast<int>(New));
  return SUCCESS;
}

// -- overlap

int KRsvNodeProcsReserved(const knode_t *N, long Start, long End, const krsv_t *Except,
                          const char **Holder)
{
  // Returns the largest number of processors that reservations other than Except and job
  // reservations hold at one moment in [Start, End). *Holder gets the name of the first one met
  // that ends after Start, and stays null if there is none.
  if (Holder != nullptr)
    *Holder = nullptr;
  if (N == nullptr || End <= Start)
    return 0;
  int Held = 0, Peak = 0;
  // Events in time order: the holds in force at Start, then each change before End.
  for (auto It = N->RE.begin(); It != N->RE.end();) {
    const long T = It->first;
    if (T >= End)
      break;
    // All events of one moment are applied before the peak is read. If one reservation of 8 ends
    // at 100 and another of 8 starts at 100, the peak is 8, not 16, in whatever order the two
    // events are stored.
    for (; It != N->RE.end() && It->first == T; ++It) {
      const kre_t *E = It->second;
      const krsv_t *R = KREGetRsv(E);
      if (R == nullptr)
        continue;
      if (Except != nullptr && (R == Except || strcmp(E->RsvName, Except->Name) == 0))
        continue;
      // Processors -1: the reservation holds all of the node's.
      const int Procs = (E->BRes.Procs < 0) ? N->CRes.Procs : E->BRes.Procs;
      if (R->Type == krtJob || Procs <= 0)
        continue;
      if (E->Type == kreStart) {
        Held += Procs;
        if (static_cast<long>(R->EndTime) > Start && Holder != nullptr && *Holder == nullptr)
          *Holder = R->Name;
      } else if (E->Type == kreEnd) {
        Held -= Procs;
      }
    }
    // Levels that change again at or before Start are not measured. A hold from 10 to 50 with
    // Start 60 is skipped at 10, because the next event is at 50, and counts 0 at 50. The last
    // level reached by Start does count, as it is still in force then.
    if (It == N->RE.end() || It->first > Start)
      Peak = std::max(Peak, Held);
  }
  return Peak;
}

// True when New together with other reservations needs more processors than one of its nodes has;
// Why then describes the first such node. New's events must already be on the nodes, because its
// share is read from them, and a node without them is passed over.
bool KRsvTakesReservedProcs(const krsv_t *New, const std::vector<knode_t *> *Skip,
                            std::string &Why)
{
  const long Start = static_cast<long>(New->StartTime);
  const long End = static_cast<long>(New->EndTime);
  for (int I = 0;; I++) {
    knode_t *N = nullptr;
    if (KNLGetNodeAtIndex(&New->NL, I, &N) == FAILURE || N == nullptr)
      break;
    if (Skip != nullptr && std::find(Skip->begin(), Skip->end(), N) != Skip->end())
      continue;
    int Mine = 0;
    for (const auto &[T, E] : N->RE) {
      if (T >= End)
        break;
      const krsv_t *R = KREGetRsv(E);
      // The largest start event counts, not the sum, so several periods of New on the same node
      // are not added together.
      if (E->Type == kreStart && R != nullptr &&
          (R == New || strcmp(E->RsvName, New->Name) == 0))
        Mine = std::max(Mine, (E->BRes.Procs < 0) ? N->CRes.Procs : E->BRes.Procs);
    }
    if (Mine <= 0)
      continue;
    const char *Holder = nullptr;
    const int Peak = KRsvNodeProcsReserved(N, Start, End, New, &Holder);
    // With 16 processors, a peak of 10 and 8 for New, 18 exceeds 16 and the node is reported. The
    // test for a positive peak keeps New from being reported when nobody else holds anything,
    // however much it asks for.
    if (Peak > 0 && Peak + Mine > N->CRes.Procs) {
      Why = std::string("node '") + N->Name + "' has " + std::to_string(Peak) + " of its " +
            std::to_string(N->CRes.Procs) + " processors reserved in that time (reservation " +
            ((Holder != nullptr) ? Holder : "?") + "); flag IGNRSV reserves it anyway";
      return true;
    }
  }
  return false;
}

// Length of the shared time: 100-200 and 150-300 give 50. Periods that just touch give 0 and
// separate ones a negative number, which is why the times are converted to signed values before
// subtracting.
static long __Overlap(const krsv_t *A, const krsv_t *B)
{
  long End = static_cast<long>((A->EndTime < B->EndTime) ? A->EndTime : B->EndTime);
  long Start = static_cast<long>((A->StartTime > B->StartTime) ? A->StartTime : B->StartTime);
  return End - Start;
}

// Besides the three maintenance subtypes, a reservation counts when it has no ACL or when the
// first entry is of type kaRsv or kaNONE. Later entries are not looked at.
static bool __IsMaintLike(const krsv_t *R)
{
  if (R->SubType == krsubHardwareMaintenance || R->SubType == krsubSoftwareMaintenance ||
      R->SubType == krsubEmergencyMaintenance)
    return true;
  return R->ACL == nullptr || R->ACL->Type == kaRsv || R->ACL->Type == kaNONE;
}

// KRSV_ANY_JOB and KRSV_ANY_MAINT are markers compared by address and must not be dereferenced.
// For a real R2 its presence on N is enough here, because KRsvHasOverlap has already compared the
// times.
static bool __Counts(const krsv_t *R1, const krsv_t *R2, const knode_t *N)
{
  for (const auto &[Time, E] : N->RE) {
    const krsv_t *R = KREGetRsv(E);
    if (R == nullptr || R == R1)
      continue;
    if (R2 == KRSV_ANY_JOB) {
      if (R->Type == krtJob && __Overlap(R1, R) > 0)
        return true;
    } else if (R2 == KRSV_ANY_MAINT) {
      if (__Overlap(R1, R) > 0 && __IsMaintLike(R))
        return true;
    } else if (R == R2) {
      return true;
    }
  }
  return false;
}

// N, when given, decides alone and NL is ignored. Otherwise AllowPartial FALSE asks that each node
// of NL counts, and TRUE that at least one does. *IsPartial tells whether counting and
// non-counting nodes were both seen; an empty list is no overlap.
kbool_t KRsvHasOverlap(const krsv_t *R1, const krsv_t *R2, kbool_t AllowPartial,
                       const knl_t *NL, const knode_t *N, kbool_t *IsPartial)
{
  if (IsPartial != nullptr)
    *IsPartial = FALSE;
  if (R1 == nullptr || R2 == nullptr)
    return FALSE;
  if (R2 != KRSV_ANY_JOB && R2 != KRSV_ANY_MAINT) {
    unsigned long Start = (R1->StartTime > R2->StartTime) ? R1->StartTime : R2->StartTime;
    unsigned long End = (R1->EndTime < R2->EndTime) ? R1->EndTime : R2->EndTime;
    if (Start >= End)
      return FALSE;
  }
  if (N != nullptr)
    return __Counts(R1, R2, N) ? TRUE : FALSE;
  if (NL == nullptr || KNLIsEmpty(NL) == TRUE)
    return FALSE;
  bool HadOne = false, LackedOne = false;
  knode_t *M = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(NL, I, &M) == SUCCESS && M != nullptr; I++) {
    if (__Counts(R1, R2, M)) {
      if (AllowPartial == TRUE) {
        // Without IsPartial the first counting node settles the answer. With it the walk goes on
        // until a node of the other sort turns up: hit, hit, miss returns at the third node with
        // *IsPartial TRUE, and three hits leave it FALSE.
        if (IsPartial == nullptr)
          return TRUE;
        if (LackedOne) {
          *IsPartial = TRUE;
          return TRUE;
        }
      }
      HadOne = true;
    } else {
      if (AllowPartial == FALSE)
        return FALSE;
      if (HadOne) {
        if (IsPartial != nullptr)
          *IsPartial = TRUE;
        return TRUE;
      }
      LackedOne = true;
    }
  }
  if (!HadOne)
    return FALSE;
  if (!LackedOne)
    return TRUE;
  if (AllowPartial == TRUE) {
    if (IsPartial != nullptr)
      *IsPartial = TRUE;
    return TRUE;
  }
  return FALSE;
}

// -- generic resource of a type

static bool __GResIsOfType(int G, const char *Type)
{
  return KGRes.GRes != nullptr && KGRes.GRes[G] != nullptr && KGRes.Name != nullptr &&
         KGRes.Name[G][0] != '\0' && strcasecmp(KGRes.GRes[G]->Type, Type) == 0;
}

// True when N can give one task of RQ of J throughout [WStart, WEnd].
static bool __GResFreeInWindow(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long WStart,
                               long WEnd)
{
  // Asks for one task on one node starting at WStart; the second entry stays zero.
  krange_t RRange[2]{};
  RRange[0].STime = RRange[0].ETime = (unsigned long)WStart;
  RRange[0].TC = 1;
  RRange[0].NC = 1;
  std::vector<krange_t> AR(KMAX_RANGE);
  if (KJobGetSNRange(J, RQ, N, RRange, 0, nullptr, nullptr, AR.data(), nullptr, FALSE,
                     nullptr) == FAILURE)
    return false;
  // One single range must cover the whole window: 0-50 followed by 50-100 does not satisfy 0-100.
  // A zero end time closes the list of ranges.
  for (int I = 0; I < KMAX_RANGE && AR[I].ETime != 0; I++)
    if ((long)AR[I].STime <= WStart && (long)AR[I].ETime >= WEnd && AR[I].TC >= 1)
      return true;
  return false;
}

// Picks the resources of type Type on R's node; the temporary job J is R's pseudo-job.
static int __GResPick(krsv_t *R, knode_t *N, kjob_t *J, const char *Type, char *Msg)
{
  if (KRsvToJob(R, J) == FAILURE || J->Req[0] == nullptr)
    return FAILURE;
  kreq_t *RQ = J->Req[0];
  // For a reservation already running, the pseudo-job asks only for the time left: ending at 1000
  // with the clock at 400 gives 600. The floor of 1 avoids a zero or negative limit.
  if ((long)R->StartTime <= KSched.Time) {
    const long Wall = std::max((long)R->EndTime - KSched.Time, 1L);
    J->WCLimit = J->SpecWCLimit[0] = J->SpecWCLimit[1] = Wall;
  }
  // The count asked under the resource named like the type is how many to pick; the pick
  // itself and processors do not weigh on the search.
  kcres_t Copy;
  KCResCopy(&Copy, &RQ->DRes);
  const int TypeIndex = KUGenericGetIndex(keGRes, Type, kVerify);
  int Want = 0;
  if (TypeIndex > 0) {
    Want = Copy.GenericRes.GetIndexCount(TypeIndex);
    Copy.GenericRes.SetCount(TypeIndex, 0);
  }
  Want = std::max(Want, 1);
  Copy.Procs = 0;

  bool OnNode = false;
  for (int G = 1; G < KGRes.Size; G++)
    if (__GResIsOfType(G, Type) && N->CRes.GenericRes.GetIndexCount(G) > 0)
      OnNode = true;
  // Rules the node out early when it has no resource of the type or cannot hold one task of the
  // remaining request, before the costlier range search for each resource.
  if (!OnNode || KNodeGetTC(N, &N->ARes, &N->CRes, &N->DRes, &Copy, KMAX_TIME, 1, nullptr) < 1)
    return FAILURE;

  const long WStart = std::max((long)R->StartTime, KSched.Time);
  const long WEnd = std::max((long)R->EndTime, KSched.Time);
  std::vector<int> Picked;
  for (int G = 1; G < KGRes.Size && (int)Picked.size() < Want; G++) {
    if (!__GResIsOfType(G, Type) || N->CRes.GenericRes.GetIndexCount(G) < 1)
      continue;
    // Each trial starts again from Copy, so the resource tried before is not asked for together
    // with this one.
    KCResCopy(&RQ->DRes, &Copy);
    RQ->DRes.GenericRes.SetCount(G, 1);
    KLOG(7, fSTRUCT, klDEBUG, "attempting to use '%s' on node '%s' for rsv '%s'\n",
         KGRes.Name[G], N->Name, R->Name);
    if (!__GResFreeInWindow(J, RQ, N, WStart, WEnd))
      continue;
    Picked.push_back(G);
  }
  // R takes the resources only when all of them were found.
  if ((int)Picked.size() < Want)
    return FAILURE;
  std::string Names;
  for (int G : Picked) {
    R->DRes.GenericRes.SetCount(G, 1);
    if (!Names.empty())
      Names += ",";
    Names += KGRes.Name[G];
  }
  KUStrCpy(Msg, Names.c_str(), KMAX_LINE);
  return SUCCESS;
}

// Works on a reservation with exactly one node. On success Msg holds the comma-separated names of
// the picked resources, and on failure an error text, so the caller must check the return code
// before reading it as names.
int KRsvAllocateGResType(krsv_t *R, const char *Type, char *Msg)
{
  if (Msg == nullptr)
    return FAILURE;
  Msg[0] = '\0';
  if (R == nullptr || KNLCount(&R->NL) != 1) {
    KUStrCpy(Msg, "ERROR: invalid reservation specified\n", KMAX_LINE);
    return FAILURE;
  }
  if (Type == nullptr || Type[0] == '\0') {
    KUStrCpy(Msg, "ERROR:  no allocation resource specified\n", KMAX_LINE);
    return FAILURE;
  }
  knode_t *N = nullptr;
  kjob_t *J = nullptr;
  int RC = FAILURE;
  if (KNLGetNodeAtIndex(&R->NL, 0, &N) == SUCCESS && N != nullptr &&
      KJobMakeTemp(&J) == SUCCESS && J != nullptr)
    RC = __GResPick(R, N, J, Type, Msg);
  // Runs after both outcomes of the pick, so the temporary job is released even when nothing was
  // found.
  if (J != nullptr)
    KJobFreeTemp(&J);
  if (RC == FAILURE)
    snprintf(Msg, KMAX_LINE, "ERROR:  cannot locate available generic resource of type %s\n",
             Type);
  return RC;
}

// -- totals

int KRsvSumResources(const krsv_t *R, kcres_t *Res)
{
  if (R == nullptr || Res == nullptr)
    return FAILURE;
  // Uses the larger of the requested and allocated counts, so a reservation not yet filled is
  // summed at its full request: 512 of memory per task with ReqTC 4 and AllocTC 3 gives 2048.
  // Processors come from AllocPC, which is a total already and is not multiplied.
  int TC = (R->ReqTC > R->AllocTC) ? R->ReqTC : R->AllocTC;
  *Res = kcres_t{};
  Res->Procs = R->AllocPC;
  Res->Mem = R->DRes.Mem * TC;
  Res->Disk = R->DRes.Disk * TC;
  Res->GenericRes = R->DRes.GenericRes;
  for (int I = 0; I < Res->GenericRes.size && Res->GenericRes.count != nullptr; I++)
    Res->GenericRes.count[I] *= TC;
  // The stored sum is scaled along with the counts so that the two still agree.
  Res->GenericRes.sum *= TC;
  return SUCCESS;
}

// Adds the task counts to *Value rather than setting it, so the caller must initialise it: 5 with
// nodes of 2 and 3 tasks becomes 10. Other types and formats, and null pointers, return SUCCESS
// with nothing written.
int KNLGetAttr(const knl_t *NL, KResourceTypeEnum Type, void *Value, KDataFormatEnum Format)
{
  if (Type == krNONE || Format == kdfNONE)
    return FAILURE;
  if (NL == nullptr || Value == nullptr)
    return SUCCESS;
  if (Type == krProc && Format == kdfInt) {
    knode_t *N = nullptr;
    int TC = 0;
    for (int I = 0; KNLGetValAtIndex(NL, I, &N, &TC) == SUCCESS && N != nullptr; I++)
      *static_cast<int *>(Value) += TC;
  }
  return SUCCESS;
}

// -- dump

static void __DumpOne(const krsv_t *R)
{
  std::string NL;
  KRsvAToString(R, kraAllocNodeList, NL, kfmNONE);
  KLOG(8, fSTRUCT, klTRACE3, "rsv '%s' NL-> '%s'\n", R->Name, NL.c_str());
}

int KRsvDumpNL(krsv_t *R)
{
  // The dump logs at level 8, so at a lower threshold this return saves building node list text
  // that would not be written.
  if (klog.Threshold <= 7)
    return SUCCESS;
  KLOG(8, fSTRUCT, klTRACE3, "dumping rsv nodelist\n");
  if (R != nullptr) {
    __DumpOne(R);
    return SUCCESS;
  }
  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *T = nullptr;
  while (KRsvTableIterate(&Iter, &T) == SUCCESS && T != nullptr)
    __DumpOne(T);
  return SUCCESS;
}
