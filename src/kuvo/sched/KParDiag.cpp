// The partitions' diagnostics report (see include/KParDiag.h).
#include "KParDiag.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KCredDir.h"
#include "KLog.h"
#include "KMB.h"
#include "KNodeDir.h"
#include "KParAccess.h"
#include "KParAttr.h"
#include "KParTotals.h"
#include "KUBitmap.h"
#include "KUSize.h"
#include "KUTime.h"
#include "KString.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Returning a string instead of a shared buffer lets one format call use several durations.
std::string __Dur(long Seconds)
{
  char B[64];
  KULToTString(Seconds, B);
  return B;
}

// The live partitions, slot order: the walk stops at the first unnamed slot and skips
// removed ones (first byte 1).
std::vector<kpar_t *> __Partitions()
{
  std::vector<kpar_t *> Out;
  // The configured count is trusted when it lies between 1 and KMAX_PAR. Zero or a larger number
  // falls back to KMAX_PAR, which keeps the walk inside the table.
  const int Max = (KSched.M[kxoPar] > 0 && KSched.M[kxoPar] <= KMAX_PAR) ? KSched.M[kxoPar]
                                                                         : KMAX_PAR;
  for (int I = 0; I < Max && KPar[I].Name[0] != '\0'; I++)
    if (KPar[I].Name[0] != '\1')
      Out.push_back(&KPar[I]);
  return Out;
}

// One row of the resource table: a kind, its title and its four amounts of a partition.
struct ResKind {
  // Kind picks the name used in the XML attributes, while Title is the heading in the text table.
  KResourceTypeEnum Kind;
  const char *Title;
  // __Kinds fills the rows by position, so a change in the order of these four must be made there
  // too.
  int Configured, Up, Dedicated, Available;
};

// Nodes have no stored available amount, so it is worked out as up minus active: 10 up and 4
// active give 6. The other kinds copy their four totals. __Resources addresses the rows by
// position, so their order is the order of the printed table.
std::vector<ResKind> __Kinds(const kpar_t *P)
{
  return {
    {krNode, "Nodes", P->ConfigNodes, P->UpNodes, P->ActiveNodes, P->UpNodes - P->ActiveNodes},
    {krProc, "Processors", P->CRes.Procs, P->UpRes.Procs, P->DRes.Procs, P->ARes.Procs},
    {krMem, "Memory (in MB)", P->CRes.Mem, P->UpRes.Mem, P->DRes.Mem, P->ARes.Mem},
    {krSwap, "Swap (in MB)", P->CRes.Swap, P->UpRes.Swap, P->DRes.Swap, P->ARes.Swap},
    {krDisk, "Disk (in MB)", P->CRes.Disk, P->UpRes.Disk, P->DRes.Disk, P->ARes.Disk},
  };
}

// A null or empty name selects all partitions; otherwise the match is exact and case matters.
bool __Matches(const kpar_t *P, const char *PName)
{
  return PName == nullptr || PName[0] == '\0' || strcmp(PName, P->Name) == 0;
}

// Names of the features set in BM joined by commas; "[NONE]" when none is set.
std::string __Features(const kbitmap_t &BM)
{
  std::string Out;
  for (size_t F = 1; F < KFeatures.size(); F++) {
    if (!bmisset(&BM, (unsigned)F))
      continue;
    if (!Out.empty())
      Out += ",";
    Out += KFeatures[F];
  }
  // Callers compare the result with this very text to print "---" or to leave out the attribute,
  // so changing it here means changing it there.
  return Out.empty() ? "[NONE]" : Out;
}

// "[name avail:up]" per generic resource P has available or up.
std::string __GRes(const kpar_t *P)
{
  std::string Out;
  // The size and the table pointer are tested before a name is read, and the first empty name ends
  // the list.
  for (int G = 1; G < KGRes.Size && KGRes.Name != nullptr && KGRes.Name[G][0] != '\0'; G++) {
    const int A = P->ARes.GenericRes.GetIndexCount(G);
    const int U = P->UpRes.GenericRes.GetIndexCount(G);
    if (A > 0 || U > 0)
      KStringAppendF(Out, "[%s %d:%d]", KGRes.Name[G], A, U);
  }
  return Out;
}

// Index 1 is where __GRes starts and an empty name is where it stops, so an empty name there means
// no resource would be listed.
bool __AnyGRes()
{
  return KGRes.Size > 1 && KGRes.Name != nullptr && KGRes.Name[1][0] != '\0';
}

std::string __Classes(const kpar_t *P)
{
  std::string Out;
  KCredDirClassListToString(&P->Classes, &Out, nullptr);
  return Out;
}

// -- the text form

void __Lines(const std::vector<kpar_t *> &Pars, const char *PName, bool Verbose, std::string &Out)
{
  char PAL[KMAX_LINE];
  // The access list in the heading comes from slot 0 and is printed even when PName selects
  // another partition.
  KPALToString(&KPar[0].F.PAL, ",", PAL);
  KStringAppendF(Out, "Partition Status\n\nSystem Partition Settings:  PList: %s\n\n", PAL);
  KStringAppendF(Out, "%-20s %8s        %16.16s %18.18s %20.20s\n\n", "Name", "Procs", "NodeAccessPolicy",
        "JobNodeMatchPolicy", "NodeAllocationPolicy");

  for (const kpar_t *P : Pars) {
    if (!__Matches(P, PName))
      continue;
    std::string Pol[3];
    const KParAttrEnum PolAttr[3] = {kpaNodeAccessPolicy, kpaJobNodeMatchPolicy,
                                     kpaNodeAllocationPolicy};
    // A return of 0 means there is no text for the policy, and "---" keeps the column filled.
    for (int I = 0; I < 3; I++)
      if (KParAToString(P, PolAttr[I], Pol[I], nullptr) == 0)
        Pol[I] = "---";
    // Widths such as %16.16s both pad and cut, so a long policy name cannot push later columns out
    // of line. The partition name is padded to 20 but not cut.
    KStringAppendF(Out, "%-20s %8d        %16.16s %18.18s %20.20s%s\n", P->Name, P->CRes.Procs,
          Pol[0].c_str(), Pol[1].c_str(), Pol[2].c_str(), "");

    const struct {
      KXMLOTypeEnum OType;
      const char *Label;
    } Access[] = {{kxoUser, "ULIST"},
                  {kxoGroup, "GLIST"},
                  {kxoAcct, "ALIST"},
                  {kxoClass, "CLIST"},
                  {kxoQOS, "QLIST"}};
    for (const auto &A : Access) {
      std::string Names;
      // The names are those of the credentials that KCredDirParAccessNames reports for this
      // partition's index. An empty list prints no line.
      KCredDirParAccessNames(A.OType, P->Index, &Names);
      if (!Names.empty())
        KStringAppendF(Out, "  %s=%s\n", A.Label, Names.c_str());
    }
    if (P->Message != nullptr && P->Message[0] != '\0')
      KStringAppendF(Out, "  MESSAGE=%s\n", P->Message);

    // Without the verbose flag a partition ends here, after its policies, access lists and
    // message.
    if (!Verbose)
      continue;
    const KParAttrEnum Shown[] = {kpaArch,       kpaAllocResFailPolicy, kpaDisablePartitionRM,
                                  kpaIsRemote,   kpaGMetric,            kpaMaxCPULimit,
                                  kpaMaxNode,    kpaMaxProc,            kpaMaxPS,
                                  kpaMaxWCLimit, kpaMinNode,            kpaMinProc,
                                  kpaMinWCLimit, kpaNodeAccessPolicy,   kpaOS,
                                  kpaRM,         kpaRMType,             kpaUpdateTime,
                                  kpaUseTTC};
    kbitmap_t User;
    bmset(&User, kcmUser);
    for (KParAttrEnum A : Shown) {
      std::string V;
      // Attributes with nothing to show are left out. The user flag goes along with the generic
      // metrics alone; the others are rendered without a mode.
      if (KParAToString(P, A, V, (A == kpaGMetric) ? &User : nullptr) == 0)
        continue;
      // The generic metrics render as "GMETRIC[name]=value" pairs of their own.
      if (A == kpaGMetric)
        KStringAppendF(Out, "  %s", V.c_str());
      else
        KStringAppendF(Out, "  %s=%s", KParAttr[A], V.c_str());
    }
    Out += "\n";
  }
}

// The table is grouped by resource kind and then by partition, so the outer loop runs over the
// kinds. Partitions without configured nodes do not appear.
void __Resources(const std::vector<kpar_t *> &Pars, const char *PName, std::string &Out)
{
  KStringAppendF(Out, "\n%-14s %10s %10s %7s %10s %7s %10s %7s\n\n", "Partition", "Configured", "Up",
        "U/C", "Dedicated", "D/U", "Active", "A/U");
  const bool All = PName == nullptr || PName[0] == '\0' || strcmp(PName, "[NONE]") == 0;
  // This has to equal the number of rows __Kinds returns, because K indexes that vector without a
  // bounds check.
  const int KindCount = 5;
  for (int K = 0; K < KindCount; K++) {
    // The heading waits for the first partition that has this kind, so a resource nobody
    // configures leaves no empty heading behind.
    bool Titled = false;
    for (const kpar_t *P : Pars) {
      if (P->ConfigNodes <= 0 || (!All && strcmp(PName, P->Name) != 0))
        continue;
      const ResKind R = __Kinds(P)[K];
      // Besides hiding empty rows, this keeps the division by Configured below from dividing by
      // zero.
      if (R.Configured < 1)
        continue;
      if (!Titled) {
        // Title, one space and dashes fill 80 columns: "Nodes" has 5 letters, so 80 - 5 - 1 = 74
        // dashes are taken from the literal.
        const int Dashes = 80 - (int)strlen(R.Title) - 1;
        KStringAppendF(Out, "%s%s %.*s\n", (K == 0) ? "" : "\n", R.Title, Dashes,
              "----------------------------------------------------------------------------"
              "----");
        Titled = true;
      }
      // Active is what is up and not available, which can differ from Dedicated. With 128
      // configured, 96 up, 48 dedicated and 24 available, U/C is 75%, D/U 50%, Active 72 and A/U
      // 75%. Nothing up gives 0% for the last two ratios.
      const int Active = R.Up - R.Available;
      const double UC = R.Up * 100.0 / R.Configured;
      const double DU = (R.Up < 1) ? 0.0 : R.Dedicated * 100.0 / R.Up;
      const double AU = (R.Up < 1) ? 0.0 : Active * 100.0 / R.Up;
      KStringAppendF(Out, "%-14.14s %10d %10d %6.2f%c %10d %6.2f%c %10d %6.2f%c\n", P->Name, R.Configured,
            R.Up, UC, '%', R.Dedicated, DU, '%', Active, AU, '%');
    }
  }
}

// There is no name filter here: the partition sections list each partition with configured nodes,
// even when the report was asked for one by name.
void __Sections(const std::vector<kpar_t *> &Pars, bool Verbose2, std::string &Out)
{
  KStringAppendF(Out, "\nClasses/Queues\n\n%-14.14s [<CLASS>]...\n\n", " ");
  for (const kpar_t *P : Pars) {
    if (P->ConfigNodes <= 0)
      continue;
    // The two markers differ: "---" means no class bit is set, "[NONE]" means bits are set but
    // they produced no names.
    std::string C = "---";
    if (!bmisclear(&P->Classes)) {
      C = __Classes(P);
      if (C.empty())
        C = "[NONE]";
    }
    KStringAppendF(Out, "%-14.14s %s\n", P->Name, C.c_str());
  }

  if (__AnyGRes()) {
    KStringAppendF(Out, "\nGeneric Resources\n\n%14.14s [<GRES> <AVAIL>:<CONFIG>]...\n\n", " ");
    for (const kpar_t *P : Pars) {
      if (P->ConfigNodes <= 0)
        continue;
      std::string G = __GRes(P);
      KStringAppendF(Out, "%-14.14s %s\n", P->Name, G.empty() ? "---" : G.c_str());
    }
  }

  // Returning here also skips the per-feature node table at the end, even if it was asked for.
  if (KFeatures.size() <= 2)
    return;
  Out += "\nNode Features\n\n";
  for (const kpar_t *P : Pars) {
    if (P->ConfigNodes <= 0)
      continue;
    std::string F = __Features(P->FBM);
    KStringAppendF(Out, "%-14.14s %s\n", P->Name, (F == "[NONE]") ? "---" : F.c_str());
  }

  if (!Verbose2)
    return;
  KStringAppendF(Out, "\n%-14.14s  %11s  %11s\n\n", "Feature", "Nodes (U:C)", "Procs (U:C)");
  // The whole node table is scanned once per feature, so the cost is features times nodes; this is
  // why the table needs the second verbose flag.
  for (size_t F = 1; F < KFeatures.size(); F++) {
    int UpNodes = 0, Nodes = 0, UpProcs = 0, Procs = 0;
    // The high water mark is itself a valid index, hence <=. Unused slots in between come back as
    // null and are skipped.
    for (int I = 0; I <= KSched.NodeTableIndexHighWaterMark; I++) {
      const knode_t *N = KNodeDirGet(I);
      if (N == nullptr || !bmisset(&N->FeatureBM, (unsigned)F))
        continue;
      Nodes++;
      Procs += N->CRes.Procs;
      // Up nodes are counted in both pairs, so the left number cannot exceed the right one for
      // nodes: 10 nodes with 8 up print as 8:10.
      if (KNodeStateIsUp(N->State)) {
        UpNodes++;
        UpProcs += N->CRes.Procs;
      }
    }
    KStringAppendF(Out, "%-14.14s  %5d:%-5d  %5d:%-5d\n", KFeatures[F].c_str(), UpNodes, Nodes, UpProcs,
          Procs);
  }
}

void __Diagnostics(const std::vector<kpar_t *> &Pars, std::string &Out)
{
  // Slot 0 and partitions without a resource manager are passed over. The state is checked against
  // the range of KRMState before it indexes that table, and a value outside it prints as an empty
  // name.
  for (const kpar_t *P : Pars)
    if (P->Index >= 1 && P->RM != nullptr && P->RM->State != krmsActive)
      KStringAppendF(Out, "NOTE:  master RM %s for partition %s is in state %s\n", P->RM->Name, P->Name,
            (P->RM->State >= 0 && P->RM->State < krmsLAST) ? KRMState[P->RM->State] : "");

  KStringAppendF(Out, "\nAllocation Priority\n\n%14s PRIORITY DETAILS...\n\n", " ");
  for (kpar_t *P : Pars) {
    if (P->Index < 1 || P->ConfigNodes <= 0)
      continue;
    double Val = 0.0;
    // Msg starts out empty, so the detail column stays blank if KParGetPriority writes nothing to
    // it.
    char Msg[1024] = "";
    KParGetPriority(P, nullptr, (unsigned long)KSched.Time, &Val, KSched.Time, Msg);
    // %08.2f pads with zeros to 8 characters: 12.5 prints as 00012.50.
    KStringAppendF(Out, "%-14.14s %08.2f %s\n", P->Name, Val, Msg);
  }

  KStringAppendF(Out, "\nBacklog\n\n%14s %4s  %9s  %15s  %10s  %5s\n\n", " ", "Jobs", "BacklogPS",
        "BacklogDuration", "AvgQTime", "AvgXF");
  for (const kpar_t *P : Pars) {
    if (P->ConfigNodes <= 0 || P->BacklogPS <= 0.0)
      continue;
    const krm_t *R = P->RM;
    // Job count, queue time and expansion factor come from the resource manager, so they stay
    // "---" when the partition has none. Averages of zero keep the marker as well.
    char Jobs[32] = "---", XF[32] = "---", PS[KRSPEC_BUFSIZE];
    std::string QTime = "---";
    if (R != nullptr) {
      snprintf(Jobs, sizeof(Jobs), "%4d", R->JobCount);
      if (R->AvgQTime != 0)
        QTime = __Dur(R->AvgQTime);
      if (R->AvgXFactor > 0.0)
        snprintf(XF, sizeof(XF), "%5.2f", R->AvgXFactor);
    }
    KUDToRSpec(P->BacklogPS, kvmByte, PS);
    KStringAppendF(Out, "%-14.14s %4s  %9s  %15s  %10s  %5s\n\n", P->Name, Jobs, PS,
          __Dur(P->BacklogDuration).c_str(), QTime.c_str(), XF);
  }

  // A first pass looks for messages so that the heading is not printed over an empty section. Slot
  // 0 does not count in this test, so messages there alone do not open it.
  bool AnyMessages = false;
  for (const kpar_t *P : Pars)
    AnyMessages = AnyMessages || (P->Index >= 1 && P->MB != nullptr);
  if (!AnyMessages)
    return;
  Out += "\nMessages\n\n";
  for (const kpar_t *P : Pars) {
    if (P->MB == nullptr)
      continue;
    KStringAppendF(Out, "Messages for partition %s ------------\n", P->Name);
    // The buffer is sized by KMAX_BUFFER and lives on the heap instead of the stack. It is made
    // anew for each partition, and a null result adds no text.
    std::vector<char> Buf(KMAX_BUFFER);
    if (const char *Text = KMBPrintMessages(P->MB, kfmHuman, FALSE, -1000000, Buf.data(),
                                            (int)Buf.size()))
      Out += Text;
  }
}

// -- the XML form

int __ToXML(const std::vector<kpar_t *> &Pars, const char *PName, kxml_t *RE, bool Diag)
{
  // The list goes to KParToXML without a length, so kpaNONE has to remain its last entry.
  static const KParAttrEnum Attrs[] = {
    kpaArch,          kpaBacklogPS,           kpaBacklogDuration,
    kpaDefNodeActiveWatts, kpaDefNodeIdleWatts, kpaDefNodeStandbyWatts,
    kpaGreenBacklogThreshold, kpaGreenQueueTimeThreshold, kpaGreenXFactorThreshold,
    kpaGMetric,       kpaID,                  kpaIsRemote,
    kpaJobCount,      kpaMaxCPULimit,         kpaMaxNode,
    kpaMaxProc,       kpaMaxPS,               kpaMaxWCLimit,
    kpaMessages,      kpaMinNode,             kpaMinProc,
    kpaMinWCLimit,    kpaNodePowerOffDuration, kpaNodePowerOnDuration,
    kpaOS,            kpaRM,                  kpaRMType,
    kpaUpdateTime,    kpaVMCreationDuration,  kpaVMDeletionDuration,
    kpaVMMigrationDuration, kpaNONE};
  // These are added separately so that they can carry the attribute names given here. One that has
  // no text is left out of the element.
  const struct {
    KParAttrEnum A;
    const char *Name;
  } Policies[] = {{kpaNodeAccessPolicy, "NodeAccessPolicy"},
                  {kpaJobNodeMatchPolicy, "JobNodeMatchPolicy"},
                  {kpaNodeAllocationPolicy, "NodeAllocationPolicy"},
                  {kpaFlags, "FLAGS"},
                  {kpaFSScalingFactor, "FSSCALINGFACTOR"}};
  const bool All = PName == nullptr || PName[0] == '\0' || strcmp(PName, "[NONE]") == 0;

  for (const kpar_t *P : Pars) {
    if (!__Matches(P, PName))
      continue;
    kxml_t *E = nullptr;
    // A failure part way through leaves the elements already added in RE, so the caller may hold
    // an incomplete report.
    if (KXMLCreateE(&E, "par") == FAILURE)
      return FAILURE;
    KParToXML(P, E, Attrs);
    for (const auto &Pol : Policies) {
      std::string V;
      if (KParAToString(P, Pol.A, V, nullptr) != 0)
        KXMLSetAttr(E, Pol.Name, V.c_str(), kdfString);
    }
    // Until this call succeeds the element belongs to this function, which must destroy it on
    // failure. Afterwards it must not be destroyed here, though attributes can still be set on it.
    if (KXMLAddE(RE, E) == FAILURE) {
      KXMLDestroyE(&E);
      return FAILURE;
    }

    // Borrowed: RE owns the element from here on.
    if (All || strcmp(PName, P->Name) == 0) {
      for (const ResKind &R : __Kinds(P)) {
        if (R.Configured < 1)
          continue;
        const char *K = KResourceType[R.Kind];
        // Each kind yields four integers named after the kind plus a suffix. Note that "utl"
        // carries the amount that is up, not the amount in use.
        const struct {
          const char *Suffix;
          int V;
        } Amounts[] = {{"cfg", R.Configured}, {"utl", R.Up}, {"avl", R.Available},
                       {"ded", R.Dedicated}};
        for (const auto &Am : Amounts) {
          char Name[64];
          snprintf(Name, sizeof(Name), "%s.%s", K, Am.Suffix);
          // With kdfInt the value is passed by address, unlike the string attributes, which pass
          // the text itself.
          KXMLSetAttr(E, Name, &Am.V, kdfInt);
        }
      }
    }
    // Classes, generic resources and features are left out when empty, where the text form prints
    // a marker.
    if (!bmisclear(&P->Classes))
      KXMLSetAttr(E, "CLASSES", __Classes(P).c_str(), kdfString);
    const std::string G = __GRes(P);
    if (!G.empty())
      KXMLSetAttr(E, "GRES", G.c_str(), kdfString);
    const std::string F = __Features(P->FBM);
    if (F != "[NONE]")
      KXMLSetAttr(E, "NODEFEATURES", F.c_str(), kdfString);
    // Diag already combines the diagnostics request with the verbose flag. The resource manager is
    // tested because the count is read from it and not from the partition.
    if (Diag && P->ConfigNodes > 0 && P->BacklogPS > 0.0 && P->RM != nullptr)
      KXMLSetAttr(E, "JOBCOUNT", &P->RM->JobCount, kdfInt);
  }
  return SUCCESS;
}

} // namespace

// Collects the live partitions once and hands the same list to either the XML or the text writer.
// The text sections run in a fixed order and append to one string, with the diagnostics last. RE
// is needed for XML and String for the other formats; if the needed one is null, the result is
// FAILURE.
int KParShow(const char *PName, kxml_t *RE, std::string *String, KFormatModeEnum DFormat,
             kbitmap_t *IFlags, bool ShowDiag)
{
  // The two flags are independent bits: the second level does not switch on the first. A null
  // IFlags turns both off.
  const bool Verbose = IFlags != nullptr && bmisset(IFlags, kcmVerbose);
  const bool Verbose2 = IFlags != nullptr && bmisset(IFlags, kcmVerbose2);
  KLOG(3, fSTRUCT, klTRACE1, "%s(%s,Buffer,BufSize,%s,%s)\n", __func__,
       (PName != nullptr) ? PName : "NULL", (DFormat == kfmXML) ? "XML" : "text",
       ShowDiag ? "TRUE" : "FALSE");

  const std::vector<kpar_t *> Pars = __Partitions();
  if (DFormat == kfmXML)
    return (RE != nullptr) ? __ToXML(Pars, PName, RE, ShowDiag && Verbose) : FAILURE;
  if (String == nullptr)
    return FAILURE;

  // The sections append, so text the caller left in String is dropped first. This happens after
  // the null check and is not done for XML.
  String->clear();
  std::string &Out = *String;
  __Lines(Pars, PName, Verbose, Out);
  __Resources(Pars, PName, Out);
  __Sections(Pars, Verbose2, Out);
  // Diagnostics need both the request and the verbose flag; asking without verbose gives the plain
  // report and still returns SUCCESS.
  if (ShowDiag && Verbose)
    __Diagnostics(Pars, Out);
  return SUCCESS;
}
