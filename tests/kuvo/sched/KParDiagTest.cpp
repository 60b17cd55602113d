// The partitions' diagnostics report: text and XML forms from a scheduler with two
// partitions.
#include "KParDiag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KClass.h"
#include "KCred.h"
#include "KGMetric.h"
#include "KMB.h"
#include "KNode.h"
#include "KParAttr.h"
#include "KPar.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// Builds a scheduler with a global partition, one partially busy partition, one with its nodes
// down and one without nodes. These cover the ordinary row, the division by zero and the skipped
// partition. All tables involved are global, so Clear runs both before and after each test.
class KParDiagTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Clear();
    KSched.Time = 1700000000;
    // Assigned after Clear, because that call resets KSched.
    KSched.M[kxoNode] = 64;
    KSched.M[kxoxGRes] = 16;
    G = Add("ALL");
    Batch = Add("batch");
    Gpu = Add("gpu");
    Empty = Add("empty");

    // batch: 10 configured, 8 up, 4 dedicated and 5 available processors.
    Batch->ConfigNodes = 4, Batch->UpNodes = 3, Batch->ActiveNodes = 1;
    Batch->CRes.Procs = 10, Batch->UpRes.Procs = 8, Batch->DRes.Procs = 4, Batch->ARes.Procs = 5;
    // gpu: every node down.
    Gpu->ConfigNodes = 2;
    Gpu->CRes.Procs = 8;
    // The global totals are kept by hand and must match the partitions: 4 + 2 nodes and 10 + 8
    // processors.
    G->ConfigNodes = 6, G->UpNodes = 3, G->ActiveNodes = 1;
    G->CRes.Procs = 18, G->UpRes.Procs = 8, G->DRes.Procs = 4, G->ARes.Procs = 5;
  }
  void TearDown() override { Clear(); }

  static void Clear()
  {
    // The bound is inclusive, as slot 0 is the global partition and KMAX_PAR more may follow.
    // Messages are freed before KParReset, while the slots still point to them.
    for (int I = 0; I <= KMAX_PAR; I++)
      KMBFree(&KPar[I].MB, TRUE);
    KParReset();
    KNodeTableReset();
    KCredTableReset();
    KClassTableReset();
    KQOSTableReset();
    KGResReset();
    KGMetricReset();
    KFeaturesReset();
    KSchedReset();
  }

  // Uses EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  static kpar_t *Add(const char *Name)
  {
    kpar_t *P = nullptr;
    EXPECT_EQ(SUCCESS, KParAdd(Name, &P)) << Name;
    return P;
  }

  // Runs the report in its text form. Out starts as "stale", so the tests that compare the opening
  // also show that old content is replaced, not appended to.
  static std::string Text(const char *PName = "", std::vector<int> Flags = {}, bool Diag = true)
  {
    kbitmap_t F;
    for (int B : Flags)
      bmset(&F, B);
    std::string Out = "stale";
    EXPECT_EQ(SUCCESS, KParShow(PName, nullptr, &Out, kfmHuman, &F, Diag));
    return Out;
  }

  // The block of Out that starts with the line Title: the title, the header line when the
  // section has one, and the rows up to the next blank line.
  static std::string Section(const std::string &Out, const std::string &Title,
                             bool HasHeader = true)
  {
    size_t At = Out.find("\n" + Title + "\n\n");
    if (At == std::string::npos)
      return "";
    // The match is a newline, the title and two newlines, hence the + 3: for "Backlog" that is 7 +
    // 3 = 10 characters to the first one after the blank line.
    size_t Rows = At + Title.size() + 3;
    if (HasHeader)
      Rows = Out.find("\n\n", Rows) + 2;
    // The + 1 keeps the newline that ends the last row, so callers can search for a complete row
    // including its "\n". A section at the very end has no blank line after it and runs to the end
    // of the text.
    const size_t End = Out.find("\n\n", Rows);
    return Out.substr(At, (End == std::string::npos) ? std::string::npos : End + 1 - At);
  }

  // Slot 0 is taken by "[NONE]", so the first name given gets bit 1, the second bit 2. Tests that
  // set FBM or FeatureBM rely on this numbering.
  static void Features(std::vector<const char *> Names)
  {
    KFeatures.push_back("[NONE]");
    for (const char *N : Names)
      KFeatures.push_back(N);
  }

  kpar_t *G = nullptr, *Batch = nullptr, *Gpu = nullptr, *Empty = nullptr;
};

// From the numbers in SetUp: 8 up of 10 is 80%, 4 dedicated of 8 up is 50%, and active is up minus
// available, 8 - 5 = 3, or 37.5% of 8.
const char *ParDiagBatchRow =
  "batch                  10          8  80.00%          4  50.00%          3  37.50%\n";
// With 0 processors up, the ratios over Up print as 0.00% instead of dividing by zero.
const char *ParDiagGpuRow =
  "gpu                     8          0   0.00%          0   0.00%          0   0.00%\n";

} // namespace

TEST_F(KParDiagTest, NullOutputFails)
{
  // Each form needs its own target: a string for text, an element for XML. A failed XML call
  // leaves the string untouched.
  EXPECT_EQ(FAILURE, KParShow("", nullptr, nullptr, kfmHuman, nullptr, true));
  std::string Out = "kept";
  EXPECT_EQ(FAILURE, KParShow("", nullptr, &Out, kfmXML, nullptr, true));
  EXPECT_EQ("kept", Out);
}

TEST_F(KParDiagTest, TextOpensWithSettingsAndPartitionLines)
{
  const std::string Out = Text();
  // The global partition is missing from PList although it has a line of its own further down.
  const std::string Want =
    "Partition Status\n\n"
    "System Partition Settings:  PList: batch,gpu,empty\n\n"
    "Name                    Procs        NodeAccessPolicy JobNodeMatchPolicy "
    "NodeAllocationPolicy\n\n";
  ASSERT_EQ(Want, Out.substr(0, Want.size())) << Out;
  // One line per partition, the empty one included, in slot order.
  size_t Pos = Want.size();
  for (const char *Name : {"ALL ", "batch ", "gpu ", "empty "}) {
    SCOPED_TRACE(Name);
    // The search begins one character early because the name is matched together with the newline
    // before it, and the first such newline ends the header. Moving Pos forward after each match
    // is what enforces the order.
    const size_t At = Out.find(std::string("\n") + Name, Pos - 1);
    ASSERT_NE(std::string::npos, At) << Out;
    Pos = At + 1;
  }
  EXPECT_NE(std::string::npos, Out.find("batch                      10        ")) << Out;
}

TEST_F(KParDiagTest, ResourceRowsShowRatiosOverConfiguredAndUp)
{
  const std::string Out = Text();
  EXPECT_NE(std::string::npos,
            Out.find("\nPartition      Configured         Up     U/C  Dedicated     D/U     "
                     "Active     A/U\n\n"))
    << Out;
  // The title line is padded with dashes to 80 characters.
  const std::string Title = "\nProcessors " + std::string(69, '-') + "\n";
  // The rows are looked up from this position on, so an identical row in an earlier section could
  // not satisfy the checks.
  const size_t At = Out.find(Title);
  ASSERT_NE(std::string::npos, At) << Out;
  EXPECT_NE(std::string::npos, Out.find(ParDiagBatchRow, At)) << Out;
  // No up processors: both ratios over Up are 0.
  EXPECT_NE(std::string::npos, Out.find(ParDiagGpuRow, At)) << Out;
  // Memory is configured nowhere: no memory title.
  EXPECT_EQ(std::string::npos, Out.find("Memory (in MB)")) << Out;
  // The node rows come first, without a blank line before their title.
  EXPECT_NE(std::string::npos, Out.find("A/U\n\nNodes ---")) << Out;
}

TEST_F(KParDiagTest, NameFilterLimitsLinesAndRowsButNotTheSections)
{
  const std::string Out = Text("batch");
  // Cut off before the resource table, since partition names also start rows in later sections.
  const std::string Lines = Out.substr(0, Out.find("\nPartition      Configured"));
  EXPECT_EQ(std::string::npos, Lines.find("\ngpu ")) << Out;
  EXPECT_NE(std::string::npos, Lines.find("\nbatch ")) << Out;
  EXPECT_EQ(std::string::npos, Out.find(ParDiagGpuRow)) << Out;
  EXPECT_NE(std::string::npos, Out.find(ParDiagBatchRow)) << Out;
  // The class section still lists every partition with configured nodes.
  const std::string Classes = Section(Out, "Classes/Queues");
  ASSERT_FALSE(Classes.empty()) << Out;
  EXPECT_NE(std::string::npos, Classes.find("\ngpu            ---")) << Classes;
  EXPECT_NE(std::string::npos, Classes.find("\nbatch          ---")) << Classes;

  // "[NONE]" shows every partition's resource rows.
  const std::string All = Text("[NONE]");
  EXPECT_NE(std::string::npos, All.find(ParDiagGpuRow)) << All;
  // The special name selects all resource rows but matches no partition, so batch loses its
  // partition line.
  EXPECT_EQ(std::string::npos, All.find("\nbatch                      10")) << All;
}

TEST_F(KParDiagTest, PartitionWithoutNodesOnlyInThePartitionLines)
{
  // Two names are needed: with a single feature the Node Features section is left out altogether.
  Features({"fast", "big"});
  const std::string Out = Text("", {kcmVerbose}, true);
  EXPECT_NE(std::string::npos, Out.find("\nempty ")) << Out;
  for (const char *Sec : {"Classes/Queues", "Node Features", "Allocation Priority"}) {
    SCOPED_TRACE(Sec);
    // Node Features has rows directly after its title. Treating it like the others would skip its
    // rows in search of a header's blank line.
    const std::string S = Section(Out, Sec, strcmp(Sec, "Node Features") != 0);
    ASSERT_FALSE(S.empty()) << Out;
    EXPECT_EQ(std::string::npos, S.find("\nempty")) << S;
  }
}

TEST_F(KParDiagTest, ClassHeaderStartsAfterFifteenBlanks)
{
  // The 15 blanks equal the width of the name column, so the header stands above the values:
  // "batch" is followed by 10 blanks and "gpu" by 12.
  const std::string Out = Text();
  EXPECT_NE(std::string::npos,
            Out.find("\nClasses/Queues\n\n               [<CLASS>]...\n\n"))
    << Out;
}

TEST_F(KParDiagTest, AccessListsNameTheCredentialsThatMayUseThePartition)
{
  kgcred_t *U = nullptr, *U2 = nullptr, *Gr = nullptr, *A = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ann", &U));
  ASSERT_EQ(SUCCESS, KUserAdd("bob", &U2));
  ASSERT_EQ(SUCCESS, KGroupAdd("staff", &Gr));
  ASSERT_EQ(SUCCESS, KAcctAdd("proj", &A));
  kclass_t *C = nullptr;
  // Slot 1 holds the default class, which is never listed.
  ASSERT_EQ(SUCCESS, KClassAdd("DEFAULT", &C));
  // The default class is allowed on batch too, so CLIST=fast without it shows that it is skipped
  // on purpose and not for lack of access. C is reused for the next class.
  bmset(&C->F.PAL, Batch->Index);
  ASSERT_EQ(SUCCESS, KClassAdd("fast", &C));
  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("high", &Q));
  // Access is one bit per partition index in the credential's PAL; the report turns this round and
  // lists the credentials for each partition.
  bmset(&U->F.PAL, Batch->Index);
  bmset(&U2->F.PAL, Gpu->Index);
  bmset(&Gr->F.PAL, Batch->Index);
  bmset(&A->F.PAL, Batch->Index);
  bmset(&C->F.PAL, Batch->Index);
  bmset(&Q->F.PAL, Batch->Index);

  const std::string Out = Text();
  const size_t At = Out.find("\nbatch ");
  ASSERT_NE(std::string::npos, At) << Out;
  const size_t Next = Out.find("\ngpu ", At);
  // Limits the check to batch's own lines. The + 1 keeps the final newline, which the pattern
  // below needs after QLIST.
  const std::string Lines = Out.substr(At, Next + 1 - At);
  EXPECT_NE(std::string::npos,
            Lines.find("\n  ULIST=ann\n  GLIST=staff\n  ALIST=proj\n  CLIST=fast\n  QLIST=high\n"))
    << Lines;
  const std::string GpuLines = Out.substr(Next, Out.find("\nempty ", Next) + 1 - Next);
  EXPECT_NE(std::string::npos, GpuLines.find("\n  ULIST=bob\n")) << GpuLines;
  // A list with no members has no line at all, not an empty one.
  EXPECT_EQ(std::string::npos, GpuLines.find("GLIST")) << GpuLines;
}

TEST_F(KParDiagTest, ClassesFeaturesAndGenericResourcesPerPartition)
{
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("fast", &C));
  // Bits in Classes are class indexes, so the class has to be added first.
  bmset(&Batch->Classes, C->Index);
  Features({"fast", "big"});
  bmset(&Batch->FBM, 1);
  bmset(&Batch->FBM, 2);
  ASSERT_EQ(SUCCESS, KGResInitialize());
  const int Gres = KUMAGetIndex(keGRes, "gpu", kAdd);
  // An index of 0 or less would mean the name was not registered, and the counts below would go to
  // the wrong slot.
  ASSERT_GT(Gres, 0);
  // The two counts come from different fields: 3 from ARes and 4 from UpRes print as "gpu 3:4".
  Gpu->ARes.GenericRes.SetCount(Gres, 3);
  Gpu->UpRes.GenericRes.SetCount(Gres, 4);

  const std::string Out = Text();
  EXPECT_NE(std::string::npos, Section(Out, "Classes/Queues").find("\nbatch          [fast]\n"))
    << Out;
  const std::string GR = Section(Out, "Generic Resources");
  EXPECT_NE(std::string::npos, GR.find("\n\n               [<GRES> <AVAIL>:<CONFIG>]...\n\n")) << Out;
  EXPECT_NE(std::string::npos, GR.find("\ngpu            [gpu 3:4]\n")) << GR;
  EXPECT_NE(std::string::npos, GR.find("\nbatch          ---")) << GR;
  const std::string NF = Section(Out, "Node Features", false);
  EXPECT_NE(std::string::npos, NF.find("\nbatch          fast,big\n")) << Out;
  EXPECT_NE(std::string::npos, NF.find("\ngpu            ---")) << NF;
}

TEST_F(KParDiagTest, OneKnownFeatureLeavesOutTheFeatureSections)
{
  Features({"fast"});
  bmset(&Batch->FBM, 1);
  // kcmVerbose2 asks for the usage table, which appears in the next test with two features. Here
  // it stays out although batch has the feature.
  const std::string Out = Text("", {kcmVerbose2});
  EXPECT_EQ(std::string::npos, Out.find("Node Features")) << Out;
  EXPECT_EQ(std::string::npos, Out.find("Nodes (U:C)")) << Out;
}

TEST_F(KParDiagTest, FeatureUsageCountsUpAndAllNodes)
{
  Features({"fast", "big"});
  struct Row {
    const char *Name;
    KNodeStateEnum State;
    int Procs;
    std::vector<int> Feat;
  };
  // Idle and draining nodes count as up, down and drained ones do not. For "fast" that is n1 and
  // n3 of three nodes, with 4 + 2 = 6 of 4 + 8 + 2 = 14 processors. For "big", n2 and n4 give 0 of
  // 2 nodes and 0 of 8 + 16 = 24 processors.
  const Row Nodes[] = {
    {"n1", knsIdle, 4, {1}},
    {"n2", knsDown, 8, {1, 2}},
    {"n3", knsDraining, 2, {1}},
    {"n4", knsDrained, 16, {2}},
  };
  for (const Row &R : Nodes) {
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd(R.Name, &N)) << R.Name;
    N->State = R.State;
    N->CRes.Procs = R.Procs;
    for (int F : R.Feat)
      bmset(&N->FeatureBM, F);
  }
  const std::string Out = Text("", {kcmVerbose2});
  EXPECT_NE(std::string::npos,
            Out.find("\nFeature         Nodes (U:C)  Procs (U:C)\n\n"
                     "fast                2:3          6:14   \n"
                     "big                 0:2          0:24   \n"))
    << Out;
}

TEST_F(KParDiagTest, VerboseAttributeLineShowsMetricsWithoutAPrefixOfTheirOwn)
{
  ASSERT_EQ(1, KParSetAttr(Batch, kpaGMetric, (void **)"temp=20.5", kdfString, kSet));
  ASSERT_EQ(1, KParSetAttr(Batch, kpaMaxProc, (void **)"16", kdfString, kSet));
  const std::string Out = Text("batch", {kcmVerbose}, false);
  // Freed before the checks, because a failing ASSERT leaves the test at once and Clear does not
  // free partition metrics.
  KGMetricFree(&Batch->GMetric);
  const size_t At = Out.find("\nbatch ");
  ASSERT_NE(std::string::npos, At) << Out;
  // Attributes are on the line after the partition's own: the search from At + 1 passes the
  // leading newline and finds the end of the name line.
  const size_t Line = Out.find('\n', At + 1) + 1;
  const std::string Attrs = Out.substr(Line, Out.find('\n', Line) - Line);
  // Metrics already carry their GMETRIC[name] form, so the usual NAME= prefix would double it.
  // Other attributes, such as MAX.PROC, do get one.
  EXPECT_NE(std::string::npos, Attrs.find("  GMETRIC[temp]=20.50  MAX.PROC=16")) << Attrs;
  EXPECT_EQ(std::string::npos, Attrs.find("GMETRIC=")) << Attrs;
  // Without ShowDiag the diagnostic sections stay out.
  EXPECT_EQ(std::string::npos, Out.find("Allocation Priority")) << Out;
}

TEST_F(KParDiagTest, DiagnosticsShowManagerStatePriorityBacklogAndMessages)
{
  // Lives on the stack, so Batch->RM must be set back to null before the test ends and Clear
  // resets the partitions.
  krm_t RM{};
  strcpy(RM.Name, "pbs");
  RM.State = krmsDown;
  RM.JobCount = 12;
  RM.AvgQTime = 90;
  RM.AvgXFactor = 1.5;
  Batch->RM = &RM;
  // Large values are shortened, 2500000 to 2.50M, and durations are written as times: 3600 seconds
  // is 1:00:00 and an average queue time of 90 is 00:01:30.
  Batch->BacklogPS = 2500000;
  Batch->BacklogDuration = 3600;
  // The backlog belongs to the partition itself, so it is still shown as 100.00 with a zero
  // duration; the job count and averages come from the manager.
  Gpu->BacklogPS = 100; // no manager: its values print as "---"
  G->ATWeight = 2.0;
  // The weight of 2.0 on the global partition applies to the 100 seconds since this time: 2.0 *
  // 100 gives the 00200.00 expected for batch.
  Batch->MigrateTime = (unsigned long)(KSched.Time - 100);
  // The expiry lies an hour after the scheduler's clock, so the message is still current when the
  // report is made.
  KMBAdd(&Gpu->MB, "fan failure", "admin", kmbtOther, KSched.Time + 3600, 0, nullptr);

  const std::string Out = Text("", {kcmVerbose});
  Batch->RM = nullptr;
  for (const char *Want : {
         "NOTE:  master RM pbs for partition batch is in state Down\n",
         "\nAllocation Priority\n\n               PRIORITY DETAILS...\n\n",
         "\nbatch          00200.00 P[batch] = ",
         "\nBacklog\n\n               Jobs  BacklogPS  BacklogDuration    AvgQTime  AvgXF\n\n",
         "batch            12      2.50M          1:00:00    00:01:30   1.50\n\n",
         "gpu             ---     100.00         00:00:00         ---    ---\n\n",
         "\nMessages\n\nMessages for partition gpu ------------\n",
         "fan failure",
       }) {
    SCOPED_TRACE(Want);
    EXPECT_NE(std::string::npos, Out.find(Want)) << Out;
  }
}

TEST_F(KParDiagTest, XMLElementPerShownPartition)
{
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("fast", &C));
  bmset(&Batch->Classes, C->Index);
  Features({"fast", "big"});
  // Bit 2 is "big", so NODEFEATURES must name the second feature and not the first.
  bmset(&Batch->FBM, 2);
  krm_t RM{};
  strcpy(RM.Name, "pbs");
  RM.JobCount = 7;
  Batch->RM = &RM;
  Batch->BacklogPS = 10;

  kxml_t *RE = nullptr;
  // The caller owns this root; KParShow hangs one child element per shown partition under it, and
  // destroying the root after printing is enough.
  ASSERT_EQ(SUCCESS, KXMLCreateE(&RE, "Data"));
  kbitmap_t V;
  bmset(&V, kcmVerbose);
  ASSERT_EQ(SUCCESS, KParShow("batch", RE, nullptr, kfmXML, &V, true));
  Batch->RM = nullptr;
  std::string XML;
  KXMLToKString(RE, XML, nullptr, TRUE, FALSE);
  KXMLDestroyE(&RE);

  // Counts element starts; the blank after "<par" keeps longer tag names from matching. The name
  // filter leaves one partition, so the global one is absent too.
  EXPECT_EQ(1u, [&] {
    size_t N = 0;
    for (size_t P = XML.find("<par "); P != std::string::npos; P = XML.find("<par ", P + 1))
      N++;
    return N;
  }()) << XML;
  // NODE.avl is not stored but derived: 3 nodes up minus 1 active gives 2. The "utl" values hold
  // what is up, 3 nodes and 8 processors, and JOBCOUNT is taken from the manager.
  for (const char *Want : {"CLASSES=\"[fast]\"", "ID=\"batch\"", "JOBCOUNT=\"7\"",
                           "NODE.cfg=\"4\"", "NODE.utl=\"3\"", "NODE.avl=\"2\"", "NODE.ded=\"1\"",
                           "NODEFEATURES=\"big\"", "PROC.avl=\"5\"", "PROC.cfg=\"10\"",
                           "PROC.ded=\"4\"", "PROC.utl=\"8\""}) {
    SCOPED_TRACE(Want);
    EXPECT_NE(std::string::npos, XML.find(Want)) << XML;
  }
  // A resource with nothing configured gets no attributes, like the memory rows missing from the
  // text form.
  EXPECT_EQ(std::string::npos, XML.find("MEM.cfg")) << XML;
}
