// The node diagnosis (include/KUISchedOps.h: KUINodeDiagnose; its node elements as text for
// replies, include/KUINodeReply.h: KUINodeDiagnoseXMLText): a table of the nodes with
// their state and resources, health warnings, cluster totals and the global node, or one
// "node" element per node.
#include "KUISchedOps.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "KCRes.h"
#include "KClass.h"
#include "KCred.h"
#include "KJob.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeAText.h"
#include "KNodeAttr.h"
#include "KNodeFeature.h"
#include "KNodeOC.h"
#include "KNodeDiag.h"
#include "KNodeEligibility.h"
#include "KNodeXML.h"
#include "KObject.h"
#include "KReqConst.h"
#include "KRM.h"
#include "KSchedStats.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUINodeReply.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The client mode "LOCAL" (bit 11 of the mode words): hide nodes of peer schedulers.
constexpr unsigned KUIND_LOCAL = 11;

// Attributes written for each ordinary node's XML element. `__Diagnose` turns the list into one
// order before its node loop, so an attribute added here shows up in every node element of the
// reply. Keep knaNONE as the last entry.
const KNodeAttrEnum KUIND_FIRST[] = {
    knaNodeID, knaArch, knaACL, knaAvlGRes, knaCfgGRes, knaAvlClass, knaAvlTime, knaCfgClass,
    knaChargeRate, knaCPUClock, knaDynamicPriority, knaEnableProfiling, knaFeatures, knaFlags,
    knaGMetric, knaHopCount, knaHVType, knaIsDeleted, knaJobList, knaLastUpdateTime, knaLoad,
    knaMaxJob, knaMaxJobPerUser, knaMaxProcPerUser, knaMaxLoad, knaMaxProc, knaOldMessages,
    knaNetAddr, knaNodeIndex, knaNodeState, knaNodeSubState, knaOperations, knaOS, knaOSList,
    knaOwner, knaResOvercommitFactor, knaResOvercommitThreshold, knaPartition, knaPowerIsEnabled,
    knaPowerPolicy, knaPowerSelectState, knaPowerState, knaPriority, knaPrioF, knaProcSpeed,
    knaProvData, knaRADisk, knaRAMem, knaRAProc, knaRASwap, knaRCDisk, knaRCMem, knaRCProc,
    knaRCSwap, knaRequestID, knaRsvCount, knaRsvList, knaRMList, knaSize, knaSpeed, knaSpeedW,
    knaStatATime, knaStatMTime, knaStatTTime, knaStatUTime, knaTaskCount, knaTTL, knaVariables,
    knaVMOSList, knaVarAttr, knaNONE};
// The shorter set used for the single extra element after the node loop, whether that is the
// global or the default node. Classes, load, job list and node index, among others, are left out
// here, so an addition to KUIND_FIRST doesn't reach that element by itself.
const KNodeAttrEnum KUIND_GLOBAL[] = {
    knaNodeID, knaArch, knaACL, knaAvlGRes, knaCfgGRes, knaAvlTime, knaEnableProfiling,
    knaFeatures, knaLastUpdateTime, knaMaxJob, knaMaxJobPerUser, knaMaxProcPerUser, knaMaxLoad,
    knaMaxProc, knaNetAddr, knaNodeState, knaOldMessages, knaOS, knaOSList, knaOwner,
    knaPartition, knaPowerPolicy, knaPriority, knaPrioF, knaProcSpeed, knaRADisk, knaRAMem,
    knaRAProc, knaRASwap, knaRCDisk, knaRCMem, knaRCProc, knaRCSwap, knaRequestID, knaRsvCount,
    knaResOvercommitFactor, knaResOvercommitThreshold, knaRMList, knaRsvList, knaSize, knaSpeed,
    knaSpeedW, knaStatATime, knaStatMTime, knaStatTTime, knaStatUTime, knaTaskCount, knaTTL,
    knaVMOSList, knaNONE};

// knsNONE and knsNone are two different states here: only the first becomes dashes, while the
// second is looked up by its index like the others and later draws its own warning in
// `__Diagnose`.
const char *__StateName(const knode_t *N)
{
  return (N->State == knsNONE) ? "---" : KNodeState[N->State];
}

// Row picks the list, such as keOpsys or keArch. Both bounds are tested before the table is read,
// and index 0, an index out of range or an empty entry all give "-", so a column is never blank.
const char *__Name(int Row, int Index)
{
  return (Index > 0 && Index < KMAX_ATTR && KAList[Row][Index][0] != '\0') ? KAList[Row][Index]
                                                                          : "-";
}

// The text from KULToTString can start with padding blanks, which would leave gaps inside the
// warning sentences, so they are stepped over. The result is a std::string because B ends with
// this call.
std::string __DiagDuration(long Seconds)
{
  char B[64] = "";
  KULToTString(Seconds, B);
  const char *P = B;
  while (*P == ' ')
    P++;
  return P;
}

// A total as the condensed display shows it: multiples of 1024 divided, with "k".
void __Condensed(long V, int *Out, const char **Suffix)
{
  // Only exact multiples are shortened, so no digits are lost: 2048 gives 2 with "k", while 1500
  // stays 1500 with an empty suffix. Zero is a multiple too and shows as "0k" when the condensed
  // display is on.
  if (bmisset(&KSched.DisplayFlags, kcdCondensed) == TRUE && V % 1024 == 0) {
    *Out = static_cast<int>(V / 1024);
    *Suffix = "k";
  } else {
    *Out = static_cast<int>(V);
    *Suffix = "";
  }
}

// Looks for the first policy that is set: the node's entry 6, then its entry 0, then the same two
// entries of KPar[0]. The last step returns entry 0 as it is, so the result can still be krapNONE;
// the caller only tests for krapUtilized.
KResourceAvailabilityPolicyEnum __MemPolicy(const knode_t *N)
{
  if (N->NAvailPolicy[6] != krapNONE)
    return N->NAvailPolicy[6];
  if (N->NAvailPolicy[0] != krapNONE)
    return N->NAvailPolicy[0];
  return (KPar[0].NAvailPolicy[6] != krapNONE) ? KPar[0].NAvailPolicy[6]
                                               : KPar[0].NAvailPolicy[0];
}

// Sums over the nodes that pass the filters. The amounts are long because they add up int values
// of many nodes. Only the text table prints them, and only its path reaches the four node counts.
struct kuindtotal_t {
  long CProcs = 0, AProcs = 0, CMem = 0, AMem = 0, CSwap = 0, ASwap = 0, CDisk = 0, ADisk = 0;
  int Nodes = 0, Active = 0, Idle = 0, Down = 0;
};

int __Min(int A, int B) { return (A < B) ? A : B; }

// One plain-text node line built in place: fixed-width fields written as printf's "%-W.Ps",
// "%W.Ps", "%Wd" and "%-Wd" would write them, then appended to the reply in one step. The
// widths and precisions of the line bound its length. The buffer starts as blanks, so padding
// is only a step over them.
struct kuindline_t {
  // The longest line fits with room to spare: an int takes at most 11 characters, so 20 + 8 + 4 *
  // 11 + 9 for the fields and 7 separators make 88. A new or wider field has to be added to this
  // sum, since the methods do not check for the end of the buffer.
  char B[128];
  char *P = B;
  kuindline_t() { memset(B, ' ', sizeof(B)); }
  // S left-justified in W columns, at most Prec of its characters.
  void PadL(const char *S, size_t W, size_t Prec)
  {
    // strnlen stops at Prec, so a longer name is cut there and never read further.
    const size_t N = strnlen(S, Prec);
    memcpy(P, S, N);
    // "n1" with W 20 copies 2 characters and moves P by 20, leaving 18 of the prepared blanks. A
    // text longer than W moves P by its own length, so the field grows as it would in printf.
    P += (N < W) ? W : N;
  }
  // S right-justified in W columns, at most Prec of its characters.
  void PadR(const char *S, size_t W, size_t Prec)
  {
    const size_t N = strnlen(S, Prec);
    // The blanks come first here: "Idle" with W 8 skips 4 columns and then copies 4 characters.
    if (N < W)
      P += W - N;
    memcpy(P, S, N);
    P += N;
  }
  // V in decimal, right- or left-justified in W columns.
  void Int(int V, size_t W, bool Left)
  {
    // Digits are produced from the last to the first, so they are filled in from the end of D. A
    // 32-bit int needs at most 10 digits and a sign.
    char D[16];
    char *E = D + sizeof(D), *Q = E;
    // The value is negated as unsigned because negating the smallest int as an int would overflow.
    unsigned long U = (V < 0) ? 0UL - static_cast<unsigned long>(static_cast<long>(V))
                              : static_cast<unsigned long>(V);
    // The body runs before the test, so zero still yields one digit.
    do {
      *--Q = static_cast<char>('0' + U % 10);
      U /= 10;
    } while (U != 0);
    if (V < 0)
      *--Q = '-';
    const size_t N = static_cast<size_t>(E - Q);
    // With W 4, the value 12 gives two blanks and "12" when right-justified, or "12" and two
    // blanks when left-justified. A number wider than W is written in full and shifts the rest of
    // the line.
    if (!Left && N < W)
      P += W - N;
    memcpy(P, Q, N);
    P += (Left && N < W) ? W : N;
  }
  void Ch(char C) { *P++ = C; }
};

// The first active job whose node list holds N; null when none.
kjob_t *__ActiveJobOn(const knode_t *N)
{
  // This walks the active jobs and each job's node list until the same node pointer turns up, so a
  // node without a job costs a full pass. `__Warnings` therefore calls it only for busy or active
  // nodes.
  khashiter_t It{};
  void *O = nullptr;
  while (KUHTIterate(&KAQ, nullptr, &O, nullptr, &It) == SUCCESS) {
    kjob_t *J = static_cast<kjob_t *>(O);
    if (KJobPtrIsValid(J) == FALSE)
      continue;
    knode_t *M = nullptr;
    // The list has no length to ask for here; a failed lookup or a null entry ends it.
    for (int I = 0; KNLGetNodeAtIndex(&J->NodeList, I, &M) == SUCCESS && M != nullptr; I++)
      if (M == N)
        return J;
  }
  return nullptr;
}

// A node's configured amounts as its base under overcommit: the four numbers KCResGetBase
// gives, read without copying the node's generic resources (an allocation per node).
struct kuindbase_t {
  int Procs, Mem, Swap, Disk;
};

// The choice is made for each resource kind on its own: where overcommit is specified for that
// kind, the base value is asked from the node, otherwise the configured amount already is the
// base. One kind can thus come from the base value while another comes from CRes.
kuindbase_t __BaseOf(const knode_t *N)
{
  auto B = [N](KResLimitTypeEnum K, int V) {
    return KSched.ResOvercommitSpecified[K] ? KNodeGetBaseValue(N, K) : V;
  };
  return {B(krlProc, N->CRes.Procs), B(krlMem, N->CRes.Mem), B(krlSwap, N->CRes.Swap),
          B(krlDisk, N->CRes.Disk)};
}

// Appends the warnings for one node to T, straight after its table row. It is called only for the
// text form and not for nodes in state knsUnknown or knsUp. Base must be the result of `__BaseOf`
// for the same node, because use is worked out as base minus available.
void __Warnings(knode_t *N, const kuindbase_t &Base, std::string &T)
{
  const char *Nm = N->Name;
  const long Now = KSched.Time;
  const long InState = Now - static_cast<long>(N->StateMTime);
  const bool Reported = bmisset(&N->IFlags, knifRMDetected) == TRUE;
  const bool Busy = N->State == knsBusy || N->State == knsActive;
  // True without a resource manager, with one that declares no types, or with one whose types
  // include compute. Nodes of managers with only other types are spared the checks for reports,
  // load and processors below.
  const bool Compute = N->RM == nullptr || bmisclear(&N->RM->RTypes) == TRUE ||
                       bmisset(&N->RM->RTypes, krmrtCompute) == TRUE;
  if (N->HopCount <= 0 && (N->State == knsIdle || Busy)) {
    // One processor of slack is allowed. With a base of 8 and 2 dedicated, 5 available means 3 in
    // use and no warning, while 4 available means 4 in use and the line shows "4 > 2".
    if (Base.Procs - N->ARes.Procs > N->DRes.Procs + 1)
      KStringAppendF(T, "  WARNING:  node '%s' has more processors utilized than dedicated (%d > %d)\n",
                     Nm, Base.Procs - N->ARes.Procs, N->DRes.Procs);
    // The same comparison written from the other side: base minus available is above dedicated.
    // Nodes with nothing dedicated are passed over, and so are they for swap and disk below.
    if (N->ARes.Mem < Base.Mem - N->DRes.Mem && N->DRes.Mem > 0)
      KStringAppendF(T, "  WARNING:  node '%s' has more memory utilized than dedicated (%d > %d)\n",
                     Nm, Base.Mem - N->ARes.Mem, N->DRes.Mem);
    // Swap gets 25 MB of slack. With a base of 1000 and 200 dedicated the limit is 775 available:
    // at 780 the 220 in use pass, at 774 the 226 in use are reported.
    if (N->ARes.Swap < Base.Swap - N->DRes.Swap - 25 && N->DRes.Swap > 0)
      KStringAppendF(T, "  WARNING:  node '%s' has more swap utilized than dedicated (%d > %d)\n",
                     Nm, Base.Swap - N->ARes.Swap, N->DRes.Swap);
    if (N->ARes.Disk < Base.Disk - N->DRes.Disk && N->DRes.Disk > 0)
      KStringAppendF(T, "  WARNING:  node '%s' has more disk utilized than dedicated (%d > %d)\n",
                     Nm, Base.Disk - N->ARes.Disk, N->DRes.Disk);
  }
  // Applies after ten minutes without an update, and only to nodes a resource manager has
  // reported; the others get the "not reported by RM" line further down.
  if (Reported && static_cast<long>(N->ATime) < Now && Now - static_cast<long>(N->ATime) > 600)
    KStringAppendF(T, "  WARNING:  node '%s' has not been updated in %s\n", Nm,
                   __DiagDuration(Now - static_cast<long>(N->ATime)).c_str());
  // The index must lie in 1 to KMAX_RACK before KRack is read, and the tests run in that order. A
  // rack with no memory set has nothing to compare with.
  if (N->RackIndex != -1 && N->RackIndex > 0 && N->RackIndex <= KMAX_RACK &&
      KRack[N->RackIndex].Memory > 0 && KRack[N->RackIndex].Memory != Base.Mem)
    KStringAppendF(T, "  WARNING:  node '%s' memory (%d MB) does not match rack %d memory (%d MB)\n",
                   Nm, Base.Mem, N->RackIndex, KRack[N->RackIndex].Memory);
  // Needs configured swap, so a node set up without any is not reported as running low.
  if (Base.Swap > 0 && N->ARes.Swap <= 9)
    KStringAppendF(T, "  WARNING:  node '%s' swap space is low (%d MB)\n", Nm, N->ARes.Swap);
  // A node configured with 10 MB or less would sit near this limit all the time, so it is left
  // out.
  if (Base.Mem > 10 && N->ARes.Mem <= 9)
    KStringAppendF(T, "  WARNING:  node '%s' memory is low (%d MB)\n", Nm, N->ARes.Mem);
  // A mismatch is tolerated for the first 120 seconds after the last state change.
  if (N->State != N->EState && InState > 120) {
    char Date[64] = "";
    KULToDString(static_cast<long>(N->SyncDeadLine), Date);
    KStringAppendF(T,
                   "  WARNING:  node '%s' state '%s' does not match expected state '%s'.  sync "
                   "deadline in %s at %s",
                   Nm, KNodeState[N->State], KNodeState[N->EState],
                   __DiagDuration(static_cast<long>(N->SyncDeadLine) - Now).c_str(), Date);
  }
  // The job is looked up once and used twice: its absence gives the next warning, and its name
  // goes into the low load warning at the end.
  kjob_t *J = Busy ? __ActiveJobOn(N) : nullptr;
  if (Busy && J == nullptr && (N->RM == nullptr || N->RM->Type != krmtKuvo))
    KStringAppendF(T, "  WARNING:  node '%s' is busy/running but not assigned to an active job\n",
                   Nm);
  if (Base.Disk > 0 && N->ARes.Disk <= 0 && N->State != knsBusy)
    KStringAppendF(T, "  WARNING:  node '%s' disk space is full (%d of %d MB available)\n", Nm,
                   N->ARes.Disk, Base.Disk);
  KNodeDiagnoseRsv(N, &T);
  // The node must have been idle for more than ten minutes, which gives the load average time to
  // fall after a job has ended.
  if (N->State == knsIdle && InState > 600 && N->Load > 0.5)
    KStringAppendF(T,
                   "  WARNING:  node '%s' has been idle for %s but load is HIGH.  load: %6.3f "
                   "(check for runaway processes?)\n",
                   Nm, __DiagDuration(InState).c_str(), N->Load);
  if (Compute && !Reported)
    KStringAppendF(T,
                   "  WARNING:  node '%s' referenced by either jobs, reservations, or config but "
                   "not reported by RM\n",
                   Nm);
  // The limit is twice the configured processors, not the base: a node with 8 is reported above a
  // load of 16.
  if (Compute && Reported && N->CRes.Procs > 0 && N->Load > 2.0 * N->CRes.Procs)
    KStringAppendF(T, "  WARNING:  node '%s' has excessive load (state: '%s'  load: %6.3f)\n", Nm,
                   KNodeState[N->State], N->Load);
  // A node that offers only generic resources may have no processors, so a positive generic sum
  // suppresses the warning.
  if (Compute && Reported && N->CRes.Procs <= 0 && N->CRes.GenericRes.sum <= 0 &&
      N->State != knsDown)
    KStringAppendF(T, "  WARNING:  node '%s' has no configured processors\n", Nm);
  // The test for processors has to stay ahead of the division. With 16 processors a load of 3.0
  // gives 0.1875 and is reported, while 3.5 gives about 0.219 and is not. Fifteen minutes in the
  // state are required first.
  if (Busy && InState > 900 && N->CRes.Procs > 0 && N->Load / N->CRes.Procs < 0.2 &&
      N->RM == nullptr) {
    KStringAppendF(T, "  WARNING:  node '%s' is active for %s but load is LOW.  load: %6.3f", Nm,
                   __DiagDuration(InState).c_str(), N->Load);
    if (J != nullptr)
      KStringAppendF(T, " (check job %.63s?)\n", J->Name);
    else
      T += "\n";
  }
}

// Appends " NAME=text" for attribute A of N when it has a text, formatted in place by the
// node attribute writer.
void __NodeDiagAppendAttr(std::string &T, const knode_t *N, KNodeAttrEnum A)
{
  // Two positions are kept: Mark is the end before the blank and name, ValAt the end after the
  // equals sign. If the writer adds nothing, T still ends at ValAt and is cut back to Mark, so no
  // bare " NAME=" remains.
  const size_t Mark = T.size();
  T += ' ';
  T += KNodeAttr[A];
  T += '=';
  const size_t ValAt = T.size();
  KNodeAAppendText(N, A, T, 0);
  if (T.size() == ValAt)
    T.resize(Mark);
}

// Adds to DE a "node" child for N written by KNodeToXMLText (pre-rendered: the reply's
// writer copies the text instead of walking a tree of it); nothing when N cannot be written.
void __NodeDiagAddText(kxml_t *DE, knode_t *N, const knodexmlorder_t &List, kbitmap_t *DMode,
                       bool Verbose, const char *const *Extra)
{
  // The string keeps its capacity from node to node, which saves an allocation for each element.
  // It must be cleared every time, since KNodeToXMLText appends to what is there.
  static thread_local std::string Text;
  Text.clear();
  if (KNodeToXMLText(N, "node", List, DMode, Verbose, true, nullptr, Extra, Text) == FAILURE)
    return;
  kxml_t *E = nullptr;
  // After a successful add the element belongs to DE. If the add fails nobody else holds it, so it
  // is destroyed here.
  if (KXMLCreateTextE(&E, "node", Text.data(), Text.size()) == SUCCESS &&
      KXMLAddE(DE, E) == FAILURE)
    KXMLDestroyE(&E);
}

// KUINodeDiagnose; Wrap false leaves the "Data" tags out of the XML text written straight
// into Buffer (only its node elements are appended). A refused request's error line goes
// into the text table and, in every form, into EMsg (may be null).
int __Diagnose(const char *Auth, kxml_t *RE, KXMLOTypeEnum OType, const char *FilterID,
               kxml_t **DEP, std::string *Buffer, kpar_t *P, const char *JobSpec,
               const char *NodeList, kbitmap_t *Flags, bool Wrap, std::string *EMsg)
{
  KLOG(3, fUI, klTRACE1, "%s(%s,%s)\n", __func__, (P != nullptr) ? P->Name : "NULL",
       (NodeList != nullptr) ? NodeList : "NULL");
  KLOG(3, fUI, klTRACE1, "evaluating node table (%d slots)\n", KNodeTableSlots());
  if (DEP == nullptr && Buffer == nullptr)
    return FAILURE;
  // Stands in for a null Flags, so the mode tests below need no null check of their own.
  kbitmap_t NoFlags;
  if (Flags == nullptr)
    Flags = &NoFlags;
  // XML is chosen by the flag, or when a tree is the only output asked for. With a Buffer and no
  // flag the result is the text table, even if DEP is given as well.
  const bool XML = bmisset(Flags, kcmXML) == TRUE || (DEP != nullptr && Buffer == nullptr);
  const bool Verbose = bmisset(Flags, kcmVerbose) == TRUE;
  kxml_t *DE = nullptr;
  bool Created = false;
  // Without a Buffer the form is always XML as a tree, but the code still needs a string to refer
  // to. OwnT holds that spare string, so every return frees it; with a Buffer it holds nothing and
  // the caller keeps ownership.
  std::string &T = *((Buffer != nullptr) ? Buffer : new std::string);
  std::unique_ptr<std::string> OwnT((Buffer != nullptr) ? nullptr : &T);
  // Line is the refusal's error line; Show false keeps it out of the text table.
  auto Refuse = [&](const std::string &Line, bool Show) {
    if (!XML && Show)
      T += Line;
    if (EMsg != nullptr)
      *EMsg = Line;
    // Only a "Data" element made by this call is destroyed. One the caller passed in through DEP
    // stays the caller's, also on refusal.
    if (Created)
      KXMLDestroyE(&DE);
    return FAILURE;
  };
  // Asked for the XML text only, the node elements are written straight into the buffer
  // (KNodeToXMLText), byte for byte what the tree would give; no tree is built.
  const bool Direct = XML && Buffer != nullptr && DEP == nullptr;
  if (XML) {
    if (Direct) {
      // no tree
    } else if (DEP != nullptr && *DEP != nullptr) {
      // The caller's own element is extended: the node elements are added to whatever it holds
      // already.
      DE = *DEP;
    } else {
      if (KXMLCreateE(&DE, "Data") == FAILURE)
        return FAILURE;
      Created = true;
    }
  } else {
    // This assignment replaces what the Buffer held, whereas the direct XML form appends to it.
    T = "compute node summary\n";
    // The column widths match those of the row formats in the node loop and of the totals line; a
    // change to one needs the same change in the others.
    if (Verbose)
      KStringAppendF(T, "%-20s %8s %9s %13s %13s %13s %5s %7s %6s %3.3s %6s %-30s %-22s\n\n",
                     "Name", "State", "  Procs  ", "   Memory    ", "    Disk     ",
                     "    Swap     ", "Speed", "Opsys", "Arch", "Partition", "Load", "Classes",
                     "Features");
    else
      KStringAppendF(T, "%-20s %8s %9s %13s %9s\n\n", "Name", "State", "  Procs  ",
                     "   Memory    ", "Opsys");
  }

  const bool Peer = Auth != nullptr && strncasecmp(Auth, "peer:", 5) == 0;
  krm_t *PeerRM = nullptr;
  // If PeerRM stays null, the hop limit and the extra class attributes do not apply, but Peer
  // alone still counts in the decision about the global node.
  if (Peer)
    KRMFindByPeer(Auth + 5, &PeerRM, TRUE);

  // A job whose eligibility the XML form reports per node: "job:<id>", or a temporary job of
  // the credentials listed, freed on every return.
  kjob_t *J = nullptr;
  auto FreeTemp = [](kjob_t *TJ) {
    // The credentials are borrowed from their tables.
    TJ->Credential.U = TJ->Credential.G = TJ->Credential.A = nullptr;
    TJ->Credential.C = nullptr;
    TJ->Credential.Q = nullptr;
    KJobFreeTemp(&TJ);
  };
  // Owns only the temporary job made from credentials. A job found by its id belongs to the job
  // tables and is never put in here.
  std::unique_ptr<kjob_t, decltype(FreeTemp)> TempJob(nullptr, FreeTemp);
  if (JobSpec != nullptr && strstr(JobSpec, "job:") != nullptr) {
    std::string S = JobSpec;
    size_t B = S.find_first_not_of(":= \n\t");
    size_t E = (B == std::string::npos) ? B : S.find_first_of(":= \n\t", B);
    // "job:" may occur anywhere in the text, but the first word must be exactly "job". "job:123"
    // gives B 0, E 3, IB 4 and the id "123"; "user:x,job:5" starts with "user" and is refused.
    if (B == std::string::npos || S.substr(B, E - B) != "job")
      return Refuse("ERROR:  job not specified\n", true);
    size_t IB = (E == std::string::npos) ? E : S.find_first_not_of(":= \n\t", E);
    size_t IE = (IB == std::string::npos) ? IB : S.find_first_of(":= \n\t", IB);
    std::string Id = (IB == std::string::npos) ? "" : S.substr(IB, IE - IB);
    // The text table has never shown this line.
    if (Id.empty())
      return Refuse("ERROR:  job not specified\n", false);
    if (KJobFind(Id.c_str(), &J, kjsmBasic) == FAILURE || J == nullptr)
      return Refuse("ERROR:  cannot locate job '" + Id + "'\n", false);
  } else if (JobSpec != nullptr && JobSpec[0] != '\0' && KJobMakeTemp(&J) == SUCCESS &&
             J != nullptr) {
    // A list of credentials ("user:alice,acct:proj"): a one-task, one-second job of them
    // shows each node's eligibility. The credentials are looked up, never created.
    KUStrCpy(J->Name, "diagnose", sizeof(J->Name));
    J->Request.TC = 1;
    if (J->Req[0] != nullptr)
      J->Req[0]->TaskCount = 1;
    J->SpecWCLimit[0] = 1;
    std::string L = JobSpec;
    for (char &C : L)
      if (C == ',' || C == ' ' || C == '\t' || C == '\n')
        C = ',';
    size_t Pos = 0;
    // For "user:alice,acct:proj" the first round finds the comma at 10, takes "user:alice" and
    // moves Pos to 11; the second finds none, takes the rest and sets Pos to the size, which ends
    // the loop.
    while (Pos < L.size()) {
      size_t C = L.find(',', Pos);
      std::string Tok = L.substr(Pos, (C == std::string::npos) ? std::string::npos : C - Pos);
      Pos = (C == std::string::npos) ? L.size() : C + 1;
      const size_t Colon = Tok.find(':');
      // Repeated separators give empty words, which are dropped here along with words that have no
      // colon.
      if (Colon == std::string::npos)
        continue;
      const int T = KUGetIndexCI(Tok.substr(0, Colon).c_str(), KXO, FALSE, kxoNONE);
      void *O = nullptr;
      // An unknown kind or name is skipped without an error, so the job is then judged on the
      // remaining credentials alone.
      if (T <= kxoNONE ||
          KOGetObject(static_cast<KXMLOTypeEnum>(T), Tok.substr(Colon + 1).c_str(), &O,
                      kVerify) == FAILURE ||
          O == nullptr)
        continue;
      // O is untyped, so each cast must fit the kind that was looked up. If a kind is listed
      // twice, the later one replaces the earlier.
      switch (T) {
      case kxoUser: J->Credential.U = static_cast<kgcred_t *>(O); break;
      case kxoGroup: J->Credential.G = static_cast<kgcred_t *>(O); break;
      case kxoAcct: J->Credential.A = static_cast<kgcred_t *>(O); break;
      case kxoClass: J->Credential.C = static_cast<kclass_t *>(O); break;
      case kxoQOS: J->Credential.Q = static_cast<kqos_t *>(O); break;
      default: break;
      }
    }
    // Ownership passes once the credentials are set; there is no return between making the job and
    // this point.
    TempJob.reset(J);
  }

  // Candidates: the listed nodes in order, else the whole table.
  std::vector<knode_t *> Nodes;
  bool Listed = false;
  // "DEFAULT" names no node: it selects the whole table here, and the default node instead of the
  // global one after the loop in the XML forms.
  if (NodeList != nullptr && NodeList[0] != '\0' && strcasecmp(NodeList, "DEFAULT") != 0) {
    std::string L = NodeList;
    size_t Pos = 0;
    // Pos may equal the size, which handles a trailing comma as an empty word; the last word sets
    // it one past the size to stop. For "n1,n2" Pos goes 0, 3, 6.
    while (Pos <= L.size()) {
      size_t C = L.find(',', Pos);
      std::string Tok = L.substr(Pos, (C == std::string::npos) ? std::string::npos : C - Pos);
      Pos = (C == std::string::npos) ? L.size() + 1 : C + 1;
      // Cuts a name to KMAX_NAME - 1 characters before the lookup, and the error line shows the
      // cut name.
      Tok.resize(strnlen(Tok.c_str(), KMAX_NAME - 1));
      if (Tok.empty() || Tok == "noauto")
        continue;
      knode_t *N = nullptr;
      // A virtual-machine id would select the VM display here; virtual machines are still to
      // come (no VM can be found), so a name that is no node is refused.
      if (KNodeFind(Tok.c_str(), &N) == FAILURE || N == nullptr)
        return Refuse("ERROR:  cannot locate specified resource " + Tok + "\n", true);
      // Duplicates are kept: a node listed twice gets two rows or elements and counts twice in the
      // totals.
      Nodes.push_back(N);
      Listed = true;
    }
  }
  // Also reached when the list held nothing but empty words and "noauto", which then means all
  // nodes.
  if (!Listed) {
    node_iter It;
    It.init();
    knode_t *N = nullptr;
    while (It.get_next(&N) == SUCCESS)
      Nodes.push_back(N);
  }
  kclass_t *Class = nullptr;
  if (RE != nullptr && FilterID != nullptr && OType == kxoClass)
    KClassFind(FilterID, &Class);

  // The Buffer can hold earlier text in the direct form, so the start of this reply is remembered
  // for the test on an empty "Data" at the end.
  const size_t DataAt = T.size();
  if (Direct && Wrap)
    T += "<Data>";
  // The attribute order of the node elements, worked out once for the whole reply.
  std::shared_ptr<const knodexmlorder_t> FirstOrder;
  // The display modes of the node elements, one set for the whole reply.
  kbitmap_t NodeDMode;
  if (XML) {
    FirstOrder = KNodeXMLOrderOf(KUIND_FIRST);
    bmset(&NodeDMode, kcmVerbose);
  }

  kuindtotal_t Tot;
  for (knode_t *N : Nodes) {
    // The global and default nodes sit in the same table but are not ordinary nodes; one of them
    // may be added after the loop.
    if (KNodePtrIsValid(N) == FALSE || N == KSched.GN || N == KSched.DefaultN)
      continue;
    if (Class != nullptr && bmisset(&N->Classes, Class->Index) == FALSE)
      continue;
    // Partition index 0 sets no restriction, the same as a null P.
    if (P != nullptr && P->Index != 0 && N->PtIndex != P->Index)
      continue;
    if (bmisset(Flags, KUIND_LOCAL) == TRUE && N->RM != nullptr && N->RM->Type == krmtKuvo)
      continue;
    // A limit of 0 or less means no limit. With a limit of 1 only nodes whose hop count is below 1
    // are sent to the peer.
    if (PeerRM != nullptr && PeerRM->MaxNodeHop > 0 && N->HopCount >= PeerRM->MaxNodeHop)
      continue;
    KLOG(5, fUI, klTRACE2, "evaluating node %s \n", N->Name);
    const kuindbase_t Base = __BaseOf(N);
    // Available is the smaller of what the node reports and what dedication leaves: with a base of
    // 16, 4 dedicated and 14 reported free, the result is 12.
    const int AProcs = __Min(N->ARes.Procs, Base.Procs - N->DRes.Procs);
    const int AMemMin = __Min(N->ARes.Mem, Base.Mem - N->DRes.Mem);
    // Under the utilized policy the row shows the reported free memory even if more is dedicated.
    // The totals below take the minimum under any policy.
    const int AMem = (__MemPolicy(N) == krapUtilized) ? N->ARes.Mem : AMemMin;
    const int ADisk = __Min(N->ARes.Disk, Base.Disk - N->DRes.Disk);
    const int ASwap = __Min(N->ARes.Swap, Base.Swap - N->DRes.Swap);
    Tot.CProcs += Base.Procs, Tot.AProcs += AProcs;
    Tot.CMem += Base.Mem, Tot.AMem += AMemMin;
    Tot.CDisk += Base.Disk, Tot.ADisk += ADisk;
    Tot.CSwap += Base.Swap, Tot.ASwap += ASwap;

    if (XML) {
      // Extra keeps bare pointers into these strings, so they are declared outside the blocks that
      // fill them and must not change until the element is written.
      std::string Rack, Slot, AvlClass, CfgClass;
      // Name and value alternate, ended by a null. At most five pairs are set, so 11 of the 12
      // places are used; a sixth pair needs a larger array.
      const char *Extra[12];
      int X = 0;
      KAllocRejEnum Rej = static_cast<KAllocRejEnum>(0);
      // Asks whether the job could use this node, with a time 30 days ahead. Rej starts at 0 so
      // that the index into KAllocRejType is defined even if the check fails without setting it.
      if (J != nullptr && J->Req[0] != nullptr &&
          KNodeDiagnoseEligibility(N, J, J->Req[0], &Rej, nullptr,
                                   static_cast<unsigned long>(KSched.Time) + 2592000, nullptr,
                                   nullptr) == FAILURE) {
        Extra[X++] = "blockreason";
        Extra[X++] = KAllocRejType[Rej];
      }
      if (N->RackIndex > 0) {
        Rack = std::to_string(N->RackIndex);
        Extra[X++] = "RACK";
        Extra[X++] = Rack.c_str();
      }
      if (N->SlotIndex > 0) {
        Slot = std::to_string(N->SlotIndex);
        Extra[X++] = "SLOT";
        Extra[X++] = Slot.c_str();
      }
      // The class pass of a peer's resource manager: an empty text sets nothing. For a local
      // requestor it would write the first pass's two attributes again.
      if (PeerRM != nullptr) {
        kbitmap_t XMode;
        bmset(&XMode, kcmXML);
        if (KNodeAToString(N, knaAvlClass, AvlClass, &XMode) == SUCCESS && !AvlClass.empty()) {
          Extra[X++] = KNodeAttr[knaAvlClass];
          Extra[X++] = AvlClass.c_str();
        }
        if (KNodeAToString(N, knaCfgClass, CfgClass, &XMode) == SUCCESS && !CfgClass.empty()) {
          Extra[X++] = KNodeAttr[knaCfgClass];
          Extra[X++] = CfgClass.c_str();
        }
      }
      Extra[X] = nullptr;
      if (Direct)
        KNodeToXMLText(N, "node", *FirstOrder, &NodeDMode, Verbose, true, nullptr, Extra, T);
      else
        __NodeDiagAddText(DE, N, *FirstOrder, &NodeDMode, Verbose, Extra);
      // XML elements carry no warnings and no node counts, so the rest of the loop belongs to the
      // text table.
      continue;
    }
    // The short row shows the configured amounts as they stand, while the verbose row and the
    // totals use the base amounts. The two differ only where overcommit is specified.
    const int CProcs = N->CRes.Procs;
    if (Verbose) {
      std::string Classes = "-";
      // No class bits at all gives a bare "-"; otherwise the list is padded to 30 columns so that
      // the features line up behind it.
      if (bmisclear(&N->Classes) == FALSE) {
        std::string L;
        KClassListToString(&N->Classes, &L, nullptr);
        char Pad[KMAX_LINE];
        snprintf(Pad, sizeof(Pad), "%-30s", L.empty() ? "[NONE]" : L.c_str());
        Classes = Pad;
      }
      std::string Features;
      KNodeFeaturesToString(',', &N->FeatureBM, Features);
      KStringAppendF(T, "%-20s %8s %4d:%-4d %6d:%-6d %6d:%-6d %6d:%-6d %5.2f %7s %6s %3.3s %6.2f ",
                     N->Name, __StateName(N), AProcs, Base.Procs, AMem, Base.Mem, ADisk, Base.Disk,
                     ASwap, Base.Swap, N->Speed, __Name(keOpsys, N->ActiveOS),
                     __Name(keArch, N->Arch), KPar[N->PtIndex].Name, N->Load);
      KStringAppendF(T, "%s %-20s", Classes.c_str(), Features.empty() ? "-" : Features.c_str());
      __NodeDiagAppendAttr(T, N, knaNodeIndex);
      __NodeDiagAppendAttr(T, N, knaLocation);
      T += "\n";
    } else {
      // "%-20.20s %8.8s %4d:%-4d %6d:%-6d %9.9s\n", written without a printf per node.
      kuindline_t Ln;
      Ln.PadL(N->Name, 20, 20);
      Ln.Ch(' ');
      Ln.PadR(__StateName(N), 8, 8);
      Ln.Ch(' ');
      Ln.Int(AProcs, 4, false);
      Ln.Ch(':');
      Ln.Int(CProcs, 4, true);
      Ln.Ch(' ');
      Ln.Int(AMem, 6, false);
      Ln.Ch(':');
      Ln.Int(N->CRes.Mem, 6, true);
      Ln.Ch(' ');
      Ln.PadR(__Name(keOpsys, N->ActiveOS), 9, 9);
      Ln.Ch('\n');
      // The line has no terminating null, so its length comes from the write position.
      T.append(Ln.B, static_cast<size_t>(Ln.P - Ln.B));
    }
    // These nodes have their row and their share of the resource totals, but no warnings and no
    // place in the counts, so "Total Nodes" can be smaller than the number of rows.
    if (N->State == knsUnknown || N->State == knsUp)
      continue;
    __Warnings(N, Base, T);
    Tot.Nodes++;
    // Each path raises exactly one of the three counts, so Active, Idle and Down add up to Nodes.
    // Draining nodes count as active, and states not named here as down.
    switch (N->State) {
    case knsIdle: Tot.Idle++; break;
    case knsBusy:
    case knsActive:
    case knsDraining: Tot.Active++; break;
    case knsNone:
      KStringAppendF(T, "  WARNING:  node '%s' has unexpected node state (%d)\n", N->Name,
                     static_cast<int>(N->State));
      Tot.Down++;
      break;
    default: Tot.Down++; break;
    }
  }

  if (!XML) {
    int AP, CP, NN, NA, NI, ND;
    const char *SAP, *SCP, *SNN, *SNA, *SNI, *SND;
    __Condensed(Tot.AProcs, &AP, &SAP);
    __Condensed(Tot.CProcs, &CP, &SCP);
    __Condensed(Tot.Nodes, &NN, &SNN);
    __Condensed(Tot.Active, &NA, &SNA);
    __Condensed(Tot.Idle, &NI, &SNI);
    __Condensed(Tot.Down, &ND, &SND);
    // Memory, disk and swap totals are printed in full as long values; only processors and node
    // counts go through `__Condensed`.
    if (Verbose)
      KStringAppendF(T, "%-20s %8s %4d%s:%-4d%s %6ld:%-6ld %6ld:%-6ld %6ld:%-6ld\n", "-----", "---",
                     AP, SAP, CP, SCP, Tot.AMem, Tot.CMem, Tot.ADisk, Tot.CDisk, Tot.ASwap,
                     Tot.CSwap);
    else
      KStringAppendF(T, "%-20s %8s %4d%s:%-4d%s %6ld:%-6ld %9.9s\n", "-----", "---", AP, SAP, CP,
                     SCP, Tot.AMem, Tot.CMem, "-----");
    KStringAppendF(T, "\nTotal Nodes: %d%s  (Active: %d%s  Idle: %d%s  Down: %d%s)\n", NN, SNN, NA,
                   SNA, NI, SNI, ND, SND);
  }

  const bool IsDefault = NodeList != nullptr && strcasecmp(NodeList, "DEFAULT") == 0;
  // A peer asking a scheduler in slave mode does not get the global node, unless it asked for
  // "DEFAULT".
  const bool DoGlobal = IsDefault || (KSched.GN != nullptr && !(Peer && KSched.Mode == ksmSlave));
  if (DoGlobal) {
    kbitmap_t DMode;
    bmset(&DMode, kcmVerbose);
    if (Direct) {
      knode_t *G = IsDefault ? KSched.DefaultN : KSched.GN;
      if (G != nullptr)
        KNodeToXMLText(G, "node", KUIND_GLOBAL, &DMode, Verbose, true, nullptr, nullptr, T);
    } else if (XML) {
      knode_t *G = IsDefault ? KSched.DefaultN : KSched.GN;
      if (G != nullptr)
        __NodeDiagAddText(DE, G, *KNodeXMLOrderOf(KUIND_GLOBAL), &DMode, Verbose, nullptr);
    } else if (KSched.GN != nullptr) {
      // The text form always describes the global node here, also for "DEFAULT", and prints
      // nothing when there is none.
      char C[KMAX_LINE] = "", D[KMAX_LINE] = "", A[KMAX_LINE] = "";
      KCResToString(&KSched.GN->CRes, 0, kfmHuman, C);
      KCResToString(&KSched.GN->DRes, 0, kfmHuman, D);
      KCResToString(&KSched.GN->ARes, 0, kfmHuman, A);
      auto Shown = [](const char *S) { return (strcmp(S, "[NONE]") == 0) ? "---" : S; };
      KStringAppendF(T, "\n\nNODE[%s] Config Res     %s\n", "GLOBAL", Shown(C));
      KStringAppendF(T, "NODE[%s] Dedicated Res  %s\n", "GLOBAL", Shown(D));
      KStringAppendF(T, "NODE[%s] Available Res  %s\n\n\n", "GLOBAL", Shown(A));
    }
  }
  if (Direct && !Wrap) {
    // the caller closes the element
  } else if (Direct) {
    // 6 is the length of "<Data>". If nothing was added after it, the open tag is swapped for the
    // empty element, as the tree would be written.
    if (T.size() == DataAt + 6)
      T.replace(DataAt, 6, "<Data/>");
    else
      T += "</Data>";
  } else if (XML) {
    // Reached with a Buffer only when the caller wanted both tree and text. A failed conversion is
    // logged, and the call still succeeds with the tree.
    if (Buffer != nullptr && KXMLToKString(DE, *Buffer, nullptr, TRUE, FALSE) == FAILURE)
      KLOG(1, fUI, klALERT, "buffer truncated in %s\n", __func__);
    // A new tree is handed over only at this point, so a refused request leaves *DEP as it was.
    if (Created) {
      if (DEP != nullptr)
        *DEP = DE;
      else
        KXMLDestroyE(&DE);
    }
  }
  return SUCCESS;
}

} // namespace

// With no EMsg, the error line of a refused request can only be seen in the Buffer of the text
// form; XML callers get just FAILURE.
int KUINodeDiagnose(const char *Auth, kxml_t *RE, KXMLOTypeEnum OType, const char *FilterID,
                    kxml_t **DEP, std::string *Buffer, kpar_t *P, const char *JobSpec,
                    const char *NodeList, kbitmap_t *Flags)
{
  return __Diagnose(Auth, RE, OType, FilterID, DEP, Buffer, P, JobSpec, NodeList, Flags, true,
                    nullptr);
}

int KUINodeDiagnoseXMLText(const char *Auth, kxml_t *RE, KXMLOTypeEnum OType,
                           const char *FilterID, kpar_t *P, const char *JobSpec,
                           const char *NodeList, const kbitmap_t *Flags, std::string &Out,
                           std::string *EMsg)
{
  // The flags are copied so that the XML bit can be set without changing the caller's. With no
  // tree asked for, this selects the direct form: elements are appended to Out without "Data"
  // tags, and a refused request adds nothing to it.
  kbitmap_t XFlags;
  if (Flags != nullptr)
    XFlags = *Flags;
  bmset(&XFlags, kcmXML);
  return __Diagnose(Auth, RE, OType, FilterID, nullptr, &Out, P, JobSpec, NodeList, &XFlags,
                    false, EMsg);
}

int KUINodeDiagnoseXMLTree(const char *Auth, kxml_t *RE, KXMLOTypeEnum OType,
                           const char *FilterID, kxml_t **DEP, kpar_t *P, const char *JobSpec,
                           const char *NodeList, kbitmap_t *Flags, std::string *EMsg)
{
  // Without this test the call would have no output at all. As no Buffer is passed, the result is
  // a tree whatever Flags says, and EMsg is the only way the reason for a refusal gets out.
  if (DEP == nullptr)
    return FAILURE;
  return __Diagnose(Auth, RE, OType, FilterID, DEP, nullptr, P, JobSpec, NodeList, Flags, true,
                    EMsg);
}
