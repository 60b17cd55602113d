// The resource-manager extension string: every attribute read into the job and written back,
// keyword matching, stopping at a failing attribute, and the unsafe forms refused.
#include "KJRMX.h"

#include <gtest/gtest.h>

#include "KTrigDir.h"

#include <string>
#include <vector>

#include "KJob.h"
#include "KJobArray.h"
#include "KJobAttrText.h"
#include "KJobDependText.h"
#include "KJobLife.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KQOS.h"
#include "KRMDir.h"
#include "KRMRegister.h"
#include "KReq.h"
#include "KTestLog.h"
#include "KSimDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Trigger texts the parser handed to the trigger loader; the loader accepts them without
// making a trigger while KJRMXTestAcceptTrig is set (the trigger subsystem is still to come).
static std::vector<std::string> KJRMXTestTrigs;
// SetUp puts this back to false before each test, so a test that wants its trigger text accepted
// has to set it in its own body.
static bool KJRMXTestAcceptTrig = false;

// Stands in for the trigger library's string loader. The text is recorded before the accept flag
// is looked at, so an empty KJRMXTestTrigs proves that the loader was not called, not merely that
// it refused.
static int KJRMXTestTrigLoad(karray_t **, const char *Text, kbool_t, kbool_t, KXMLOTypeEnum,
                             const char *, karray_t *, char *EMsg)
{
  KJRMXTestTrigs.push_back((Text != nullptr) ? Text : "");
  // The copy is bounded by KMAX_LINE, so a caller's message buffer must be at least that long; the
  // tests declare theirs with exactly this size.
  if (!KJRMXTestAcceptTrig && EMsg != nullptr)
    KUStrCpy(EMsg, "triggers are not supported", KMAX_LINE);
  return KJRMXTestAcceptTrig ? SUCCESS : FAILURE;
}
// Set for each test: other suites of this binary register the real trigger library.
static void KJRMXTestSetTrigLoad()
{
  // Value-initialised, so the entries other than LoadString start out as zero.
  ktrigdir_t D{};
  D.LoadString = KJRMXTestTrigLoad;
  KTrigDirSet(&D);
}

// Gives each test the same global state: scheduler, node table, partitions and trigger loader. The
// parser reads these globals, so a test that changes one relies on the next SetUp to put it back.
class KJRMXTest : public ::testing::Test {
 protected:
  // The resets come before the assignments; the other way round, they could wipe the values the
  // tests depend on.
  void SetUp() override
  {
    KSchedReset();
    KNodeTableReset();
    KNodeRegister();
    // A fixed clock makes relative times predictable: Job() copies it to SubmitTime, so
    // DEADLINE=3600 must come out as 1700003600.
    KSched.Time = 1700000000;
    // Past the first iteration an unknown container or trigger namespace is an error. Tests that
    // need the lenient first pass set Iteration to 0 themselves.
    KSched.Iteration = 5;
    KSched.Mode = ksmNormal;
    KSched.EnableJobArrays = TRUE;
    KParReset();
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    // Partition p1 sits at index 1, and that index is the bit the tests look for in SpecPAL.
    KUStrCpy(KPar[1].Name, "p1", sizeof(KPar[1].Name));
    KPar[1].Index = 1;
    KJRMXTestTrigs.clear();
    KJRMXTestAcceptTrig = false;
    KJRMXTestSetTrigLoad();
  }
  // Jobs go first because their host lists hold pointers to nodes; resetting the node table
  // earlier would leave those pointers dangling while the jobs are being removed.
  void TearDown() override
  {
    // J is a copy of the vector's entry, so a change KJobRemove makes to the pointer does not
    // reach Jobs. The entries are stale after the loop, hence the clear.
    for (kjob_t *J : Jobs)
      KJobRemove(&J);
    Jobs.clear();
    KNodeTableReset();
    KParReset();
    KRMDirReset();
    KSchedReset();
  }
  // Makes a job and keeps it for TearDown, so tests never remove jobs themselves. The creation is
  // checked with EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  kjob_t *Job(const char *Name)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    Jobs.push_back(J);
    J->SubmitTime = KSched.Time;
    J->Req[0]->DRes.Procs = 1;
    return J;
  }
  // Walks the linked message list and compares whole texts, not parts of them. An empty list gives
  // false, and entries without data are passed over.
  static bool HasMessage(const kmb_t *MB, const std::string &Text)
  {
    for (const kmb_t *M = MB; M != nullptr; M = M->Next)
      if (M->Data != nullptr && Text == M->Data)
        return true;
    return false;
  }
  std::vector<kjob_t *> Jobs;
};

// Each attribute read into the job (Check looks at the fields it sets) and the value written
// back for it: Out "" means the attribute is not written or has nothing to show. The table
// runs in the first scheduling iteration, when containers may still be unknown.
TEST_F(KJRMXTest, EveryAttributeReadAndWrittenBack)
{
  knode_t *N = nullptr;
  // The rows for HOSTLIST and excluded nodes name na and nb, and host lists keep known nodes only,
  // so both must exist before the table runs. N itself is not used afterwards.
  ASSERT_EQ(SUCCESS, KNodeAdd("na", &N));
  ASSERT_EQ(SUCCESS, KNodeAdd("nb", &N));
  // The resource must be registered before the GRES rows are read, since a name that is not known
  // makes the attribute fail.
  ASSERT_LT(0, KUGenericGetIndex(keGRes, "gpu", kAdd));
  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("q1", &Q));
  bmset(&KSched.Flags, kschedfAllowPerJobNodeSetIsOptional);
  // With the fixture's value of 5 the VC row would fail, because no container vc1 is ever made.
  KSched.Iteration = 0;
  using CheckFn = bool (*)(const kjob_t *);
  // In is the bare value without its keyword. Check may be null when the written text is proof
  // enough; the lambdas capture nothing, which is what lets them convert to a plain function
  // pointer.
  struct Row { int Attr; const char *In; const char *Out; CheckFn Check; };
  const Row Rows[] = {
    {kxaAdvRsv, "!rsv1", "!rsv1", [](const kjob_t *J) {
       // The leading exclamation mark is not stored in the name. It becomes kjifNotAdvres, and the
       // writer puts it back from that flag.
       return std::string(J->ReqRID) == "rsv1" && bmisset(&J->IFlags, kjifNotAdvres) &&
              bmisset(&J->Flags, kjfAdvRsv); }},
    {kxaArray, "1-10", "", [](const kjob_t *J) {   // not an array (yet): nothing written
       return std::string(J->TemplateExtensions->SpecArray) == "1-10"; }},
    {kxaCGRes, "gpu:2", "", nullptr},
    {kxaDeadline, "3600", "1700003600", [](const kjob_t *J) {  // relative to SubmitTime
       return J->CMaxDateIsActive == 2; }},
    {kxaDependency, "afterany:j0", "jobcomplete:j0", [](const kjob_t *J) {
       // The writer uses its own name for the type, so afterany goes in and jobcomplete comes out.
       // This is why the read-back step below leaves dependencies aside.
       return J->Depend != nullptr && J->Depend->Type == kdJobCompletion; }},
    {kxaDDisk, "2048", "2048M", nullptr},
    {kxaDMem, "2048mb", "2048M", nullptr},
    {kxaEnvRequested, "true", "TRUE", [](const kjob_t *J) {
       return bmisset(&J->IFlags, kjifEnvRequested) == TRUE; }},
    {kxaEpilogue, "/bin/epi", "/bin/epi", nullptr},
    {kxaExcludeNodes, "na,nb", "na,nb", nullptr},
    {kxaFeature, "fast", "fast", nullptr},
    {kxaFlags, "RESTARTABLE", "RESTARTABLE", [](const kjob_t *J) {
       return bmisset(&J->Flags, kjfRestartable) == TRUE; }},
    {kxaGAttr, "red", "red", nullptr},
    {kxaGeometry, "{(0,1)(2,3)}", "{(0,1)(2,3)}", nullptr},
    {kxaGMetric, "temp:lt:50", "temp:lt:50", nullptr},
    {kxaGRes, "gpu:2", "", nullptr},
    {kxaHostList, "na%2+nb", "na,nb", [](const kjob_t *J) {
       // The count of 2 is kept in the node list but not in the written text, so reading the text
       // back would give na a count of 1. The comparison of the two texts cannot show that.
       return KNLGetTCAtIndex(&J->ReqHList, 0) == 2 && bmisset(&J->IFlags, kjifHostList); }},
    {kxaJobFlags, "RESTARTABLE", "RESTARTABLE", nullptr},
    {kxaJobRejectPolicy, "HOLD", "", [](const kjob_t *J) {
       return bmisset(&J->JobRejectPolicyBM, kjrpHold) == TRUE; }},
    {kxaJobGroup, "grp1", "grp1", nullptr},
    {kxaMaxMem, "512", "512M", nullptr},
    {kxaMaxProc, "0x10", "16", nullptr},
    {kxaMinPreemptTime, "00:05:00", "00:05:00", nullptr},
    {kxaMinProcSpeed, "2400", "2400", nullptr},
    {kxaMinWCLimit, "600", "600", [](const kjob_t *J) { return J->MinWCLimit == 600; }},
    {kxaMPPmem, "1g", "", nullptr},
    {kxaMPPhost, "h", "", nullptr},
    {kxaMPParch, "x86", "", nullptr},
    {kxaMPPwidth, "4", "", nullptr},
    {kxaMPPnppn, "2", "", nullptr},
    {kxaMPPdepth, "1", "", nullptr},
    {kxaMPPnodes, "nb", "", [](const kjob_t *J) {
       // The nodes land in the same list that HOSTLIST fills, although nothing is written under
       // this attribute's own name.
       return std::string(KNLGetNodeName(&J->ReqHList, 0)) == "nb"; }},
    {kxaMPPlabels, "l", "", nullptr},
    {kxaNAccessPolicy, "singlejob", "SINGLEJOB", nullptr},
    {kxaNAllocPolicy, "cpuload", "CPULOAD", nullptr},
    {kxaNMatchPolicy, "exactnode,bogus", "EXACTNODE", nullptr},
    {kxaNodeMem, "4096", "4096", [](const kjob_t *J) {
       // A bare number is taken as a minimum, hence the greater-or-equal comparison.
       return J->Req[0]->ReqNRC[krMem] == kcmpGE; }},
    {kxaNodeScaling, "yes", "TRUE", nullptr},
    {kxaNodeSet, "ONEOF:FEATURE:a:b", "ONEOF:FEATURE:a:b", nullptr},
    {kxaNodeSetIsOptional, "false", "", [](const kjob_t *J) {
       // The meaning is inverted on the way in: a node set that is not optional is one the job
       // blocks on, so "false" stores TRUE.
       return J->Req[0]->SetBlock == TRUE; }},
    {kxaNodeSetCount, "2", "2", nullptr},
    {kxaNodeSetDelay, "60", "60", [](const kjob_t *J) { return J->Req[0]->SetBlock == TRUE; }},
    {kxaOpsys, "linux7", "linux7", nullptr},
    {kxaPlacement, "x", "", nullptr},
    {kxaPMask, "p1", "p1", [](const kjob_t *J) { return bmisset(&J->SpecPAL, 1) == TRUE; }},
    {kxaPref, "PREF(FEATURE:fast)", "PREF(FEATURE:fast,)", nullptr},
    {kxaProcs, "3", "", [](const kjob_t *J) {
       // Both the job's total and the first requirement's task count are set; code that reads
       // either one has to see 3.
       return J->Request.TC == 3 && J->Req[0]->TaskCount == 3; }},
    {kxaProcsBitmap, "x", "", [](const kjob_t *J) {
       return J->Req[0]->NAccessPolicy == knacSingleJob; }},
    {kxaPrologue, "/bin/pro", "/bin/pro", nullptr},
    {kxaQOS, "q1", "q1", nullptr},
    {kxaQueueJob, "false", "FALSE", nullptr},
    {kxaReqAttr, "arch=x86", "", nullptr},
    {kxaResFailPolicy, "requeue", "REQUEUE", nullptr},
    {kxaRMType, "pbs", "", nullptr},
    {kxaSelect, "ncpus=2", "", nullptr},
    {kxaSGE, "x", "", nullptr},
    {kxaSID, "sys1", "sys1", nullptr},
    {kxaSignal, "usr1@30", "sigusr1@30", nullptr},
    {kxaSize, "5", "", [](const kjob_t *J) { return J->Size == 5; }},
    {kxaSJID, "gj1", "gj1", nullptr},
    {kxaSRMJID, "src1", "src1", nullptr},
    {kxaStageIn, "x", "", nullptr},
    {kxaStageOut, "x", "", nullptr},
    {kxaStdErr, "/tmp/e", "/tmp/e", nullptr},
    {kxaStdOut, "/tmp/o", "/tmp/o", nullptr},
    {kxaTaskDistPolicy, "pack", "PACK", nullptr},
    {kxaTemplate, "t1", "", [](const kjob_t *J) {  // no template applied yet
       return std::string(J->TemplateExtensions->SpecTemplates) == "t1"; }},
    {kxaTermSig, "SIGINT", "SIGINT", nullptr},
    {kxaTermTime, "2000000000", "2000000000", nullptr},
    {kxaTID, "7", "", nullptr},
    {kxaTPN, "4", "4", nullptr},
    {kxaTrig, "a%b", "a%b", nullptr},
    {kxaTrigNamespace, "ns1,ns2", "ns1,ns2", nullptr},
    {kxaTRL, "2-10", "2@0:6@0:10@0", nullptr},
    // The total task count is derived from the requirements later, not by the parser.
    {kxaTTC, "6", "0", [](const kjob_t *J) { return J->Request.TC == 6; }},
    {kxaUMask, "022", "022", nullptr},
    {kxaSPriority, "100", "0", nullptr},  // no owner with administrator rights: ignored
    {kxaVariables, "x:1", "x=1", nullptr},
    {kxaVC, "vc1", "", nullptr},           // unknown in the first iteration: nothing more
    {kxaVMUsage, "requirevm", "requirevm", nullptr},
    {kxaVRes, "gpu:1", "", nullptr},
    {kxaWCRequeue, "on", "TRUE", nullptr},
    {kxaWCKey, "acct7", "acct7", nullptr},
  };
  // Index 0 is kxaNONE and has no row, so the table needs kxaLAST - 1 entries. A new attribute
  // makes this fail until it gets a row here.
  ASSERT_EQ(static_cast<size_t>(kxaLAST - 1), sizeof(Rows) / sizeof(Rows[0]));
  for (const Row &R : Rows) {
    SCOPED_TRACE(KRMXAttr[R.Attr]);
    // The first row has offset 0 and must be attribute 1. Together with the size check this rules
    // out a missing or doubled attribute.
    ASSERT_EQ(R.Attr, static_cast<int>(&R - Rows) + 1) << "rows in attribute order";
    kjob_t *J = Job((std::string("x") + std::to_string(R.Attr)).c_str());
    // The item carries the "x=" prefix here, while the read-back below leaves it out, so both
    // spellings are exercised.
    const std::string Item = std::string("x=") + KRMXAttr[R.Attr] + "=" + R.In;
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, Item.c_str(), kxaNONE, nullptr, EMsg))
        << EMsg;
    // An unknown container in the first iteration ends the call before the attribute is marked as
    // set. The ignored system priority, by contrast, is still marked.
    EXPECT_EQ(R.Attr != kxaVC, bmisset(&J->RMXSetAttrs, R.Attr) == TRUE);
    if (R.Check != nullptr) {
      EXPECT_TRUE(R.Check(J));
    }
    std::string Out;
    // The result is not checked, since an attribute with nothing stored may report failure; the
    // empty text is what counts for such rows.
    KRMXAttrToString(J, R.Attr, Out);
    EXPECT_EQ(R.Out, Out);
    std::string All;
    KRMXToString(J, All, nullptr);
    // Rows with nothing to show have no item to look for. FLAGS is also left out of the search in
    // the complete string and of the read-back.
    if (R.Out[0] != '\0' && R.Attr != kxaFlags) {
      EXPECT_NE(std::string::npos, All.find(std::string(KRMXAttr[R.Attr]) + "=" + R.Out + ";"))
          << All;
      // What was written reads back to the same value (dependency types other than after and
      // afterany are read once job dependencies come).
      if (R.Attr == kxaDependency)
        continue;
      // A fresh job, so that nothing left by the first read can make the second one look right.
      kjob_t *K = Job((std::string("y") + std::to_string(R.Attr)).c_str());
      const std::string Again = std::string(KRMXAttr[R.Attr]) + "=" + Out;
      ASSERT_EQ(SUCCESS, KJobProcessExtensionString(K, Again.c_str(), kxaNONE, nullptr, EMsg))
          << EMsg;
      std::string Out2;
      KRMXAttrToString(K, R.Attr, Out2);
      // The two texts must agree even where the input was spelled differently: 0x10 is written as
      // 16, and 16 has to be written as 16 again.
      EXPECT_EQ(Out, Out2);
    }
  }
}

TEST_F(KJRMXTest, KeywordMatchingAndGrammar)
{
  kjob_t *J = Job("g1");
  // Question marks separate items just as semicolons do, and each item may have its own "x=". The
  // doubled colon, the spaces and the quotes around 12 are all dropped.
  EXPECT_EQ(SUCCESS, KJobProcessExtensionString(J, "x=NODESETCOUNT=3?x=MAXPROC:: '12' ",
                                                kxaNONE, nullptr, nullptr));
  EXPECT_EQ(3, J->Req[0]->NodeSetCount) << "the longer keyword wins";
  EXPECT_EQ(12, J->MaxJobProc);
  // NODESET is a prefix of NODESETCOUNT; a match on the shorter keyword would have set this bit.
  EXPECT_FALSE(bmisset(&J->RMXSetAttrs, kxaNodeSet));

  kjob_t *K = Job("g2");
  char EMsg[KMAX_LINE] = "";
  // The second item has no value, and that refuses the whole string before MAXPROC is applied. No
  // message is given for this form, unlike the unknown keyword below.
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(K, "MAXPROC=4;NODESCALING", kxaNONE, nullptr,
                                                EMsg));
  EXPECT_EQ(0, K->MaxJobProc) << "nothing applied";
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(K, "MAXPROC=4;BOGUS=1", kxaNONE, nullptr, EMsg));
  EXPECT_EQ(0, K->MaxJobProc);
  EXPECT_STREQ("cannot parse extension attribute 'BOGUS=1'", EMsg);
  EXPECT_TRUE(HasMessage(K->MessageBuffer, EMsg));

  kbitmap_t Only;
  bmset(&Only, kxaMaxMem);
  EXPECT_EQ(SUCCESS, KJobProcessExtensionString(K, "MAXPROC=4;NODESCALING;MAXMEM=8", kxaNONE,
                                                &Only, nullptr))
      << "items outside the list are skipped before their syntax is looked at";
  EXPECT_EQ(0, K->MaxJobProc) << "not in the list";
  EXPECT_EQ(8, K->MaxJobMem);
  // Passing an attribute instead of kxaNONE makes the whole string that attribute's value, so no
  // keyword is expected in it. The policy name matches in lower case too.
  EXPECT_EQ(SUCCESS, KJobProcessExtensionString(K, "firstavailable", kxaNAllocPolicy, nullptr,
                                                nullptr));
  EXPECT_EQ(KUGetIndexCI("FIRSTAVAILABLE", KNAllocPolicy, FALSE, 0), K->Req[0]->NAllocPolicy);
}

TEST_F(KJRMXTest, SizesAndLimits)
{
  struct Row { const char *In; int DMem; int DDisk; };
  // The two attributes read a bare number differently: 2048 is megabytes for DDISK, but a smaller
  // unit for DMEM, where it ends as 1. A zero stays 0 and is not raised to 1.
  const Row Rows[] = {{"2048", 1, 2048}, {"2048mb", 2048, 2048}, {"0", 0, 0}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    kjob_t *J = Job((std::string("s") + R.In).c_str());
    const std::string S = std::string("DMEM=") + R.In + ";DDISK=" + R.In;
    ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, S.c_str(), kxaNONE, nullptr, nullptr));
    EXPECT_EQ(R.DMem, J->Req[0]->DRes.Mem);
    EXPECT_EQ(R.DDisk, J->Req[0]->DRes.Disk);
  }
  kjob_t *J = Job("d1");
  // The value is far below the submit time of 1700000000 and is still stored as given, while 3600
  // in the table was added to the submit time. Size decides which reading applies, not whether the
  // date is past.
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, "DEADLINE=300000000", kxaNONE, nullptr, nullptr));
  EXPECT_EQ(300000000UL, J->CMaxDate) << "absolute";

  kjob_t *M = Job("m1");
  char EMsg[KMAX_LINE] = "";
  // A limit above the ceiling is both cut and refused: 250000000 is stored as 200000000 in both
  // fields, the job is put on batch hold, and the attribute is not marked as set.
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(M, "MINWCLIMIT=250000000;MAXPROC=3", kxaNONE,
                                                nullptr, EMsg));
  EXPECT_STREQ("invalid minwclimit specified", EMsg);
  EXPECT_EQ(200000000UL, M->MinWCLimit);
  EXPECT_EQ(200000000UL, M->OrigMinWCLimit);
  EXPECT_TRUE(bmisset(&M->Hold, khBatch));
  EXPECT_EQ(0, M->MaxJobProc) << "the items after the failing one are not applied";
  EXPECT_FALSE(bmisset(&M->RMXSetAttrs, kxaMinWCLimit));
}

// A simulation told to ignore geometry leaves GEOMETRY aside and applies the rest; any other
// run applies it.
TEST_F(KJRMXTest, GeometryIgnoredOnlyInASimulationThatAsksForIt)
{
  struct Row {
    const char *Name;
    KSchedModeEnum Mode;
    bool Flag;
    bool WantGeometry;
  } Rows[] = {
    {"normal run", ksmNormal, false, true},
    {"normal run with the flag", ksmNormal, true, true},
    {"simulation without the flag", ksmSim, false, true},
    {"simulation with the flag", ksmSim, true, false},
  };
  int Seq = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KSched.Mode = W.Mode;
    // The simulation flags outlive a row, so they are cleared before each one; otherwise a flag
    // set for one case would leak into the next.
    bmclear(&KSim.Flags);
    if (W.Flag)
      bmset(&KSim.Flags, ksimfIgnGeometry);
    kjob_t *J = Job(("geo" + std::to_string(++Seq)).c_str());
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, "GEOMETRY={(0,1)(2,3)};DMEM=2048mb",
                                                  kxaNONE, nullptr, EMsg))
        << EMsg;
    EXPECT_EQ(W.WantGeometry, J->Geometry != nullptr);
    EXPECT_EQ(2048, J->Req[0]->DRes.Mem) << "the other attributes apply";
  }
  // SetUp and TearDown do not name KSim, so the test restores it here for those that follow.
  KSim = ksim_t{};
}

TEST_F(KJRMXTest, TaskRequestListForms)
{
  kjob_t *J = Job("t1");
  // Slot 0 holds the job's own time limit, which entries without an "@" time take over.
  J->SpecWCLimit[0] = 100;
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, "TRL=2-10", kxaNONE, nullptr, nullptr));
  const int *L = J->Req[0]->TaskRequestList;
  // The range 2-10 expands to 2, 6 and 10. Entries start at slot 1, slot 0 repeats the first
  // value, and a zero ends the list.
  EXPECT_EQ(2, L[0]);
  EXPECT_EQ(2, L[1]);
  EXPECT_EQ(6, L[2]);
  EXPECT_EQ(10, L[3]);
  EXPECT_EQ(0, L[4]);
  // Time limits share the entry's index, so slot 3 belongs to the task count of 10 and has the
  // job's limit of 100.
  EXPECT_EQ(100, J->SpecWCLimit[3]);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifTRLRequest));

  kjob_t *K = Job("t2");
  K->SpecWCLimit[0] = 50;
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(K, "TRL=4@600:8", kxaNONE, nullptr, nullptr));
  std::string Out;
  ASSERT_EQ(SUCCESS, KRMXAttrToString(K, kxaTRL, Out));
  // The first entry keeps its own 600, and the second, given without a time, is written with the
  // job's 50.
  EXPECT_EQ("4@600:8@50", Out);

  // Eight values; a step of 0; a range of eight entries (0, 1, ... 6, 7).
  const char *Bad[] = {"TRL=1:2:3:4:5:6:7:8", "TRL=0-2", "TRL=0-7"};
  for (const char *B : Bad) {
    SCOPED_TRACE(B);
    kjob_t *X = Job((std::string("b") + B).c_str());
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KJobProcessExtensionString(X, B, kxaNONE, nullptr, EMsg));
    EXPECT_TRUE(HasMessage(X->MessageBuffer, "invalid trl requested"));
    // Slot 1 would hold the first entry, so a zero there shows that the values were checked before
    // any was stored.
    EXPECT_EQ(0, X->Req[0]->TaskRequestList[1]) << "the list is untouched";
  }
}

TEST_F(KJRMXTest, HostListMergesRepeatsAndNamesKnownNodesOnly)
{
  knode_t *A = nullptr, *B = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("na", &A));
  ASSERT_EQ(SUCCESS, KNodeAdd("nb", &B));
  kjob_t *J = Job("h1");
  // The repeated host adds up: 2 from na%2 and 1 from the plain na give 3. The unknown host is
  // dropped without failing the string.
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, "HOSTLIST=na%2+na+nb+ghost", kxaNONE, nullptr,
                                                nullptr));
  EXPECT_EQ(A, KNLReturnNodeAtIndex(&J->ReqHList, 0));
  EXPECT_EQ(3, KNLGetTCAtIndex(&J->ReqHList, 0));
  EXPECT_EQ(B, KNLReturnNodeAtIndex(&J->ReqHList, 1));
  EXPECT_EQ(nullptr, KNLReturnNodeAtIndex(&J->ReqHList, 2));
  knode_t *G = nullptr;
  EXPECT_EQ(FAILURE, KNodeFind("ghost", &G)) << "no node is made from a job's string";

  kjob_t *K = Job("h2");
  // A leading caret asks for a superset of the list, and unlike a task count it is written back.
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(K, "HOSTLIST=^na,nb", kxaNONE, nullptr, nullptr));
  EXPECT_EQ(khlmSuperset, K->ReqHLMode);
  std::string Out;
  ASSERT_EQ(SUCCESS, KRMXAttrToString(K, kxaHostList, Out));
  EXPECT_EQ("^na,nb", Out);

  kjob_t *S = Job("h3");
  // The list carries no marker; with four tasks on the job and two hosts named, it still ends as a
  // subset.
  S->Request.TC = 4;
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(S, "HOSTLIST=na:nb", kxaNONE, nullptr, nullptr));
  EXPECT_EQ(khlmSubset, S->ReqHLMode);

  knode_t *N1 = nullptr, *N2 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N1));
  ASSERT_EQ(SUCCESS, KNodeAdd("n2", &N2));
  kjob_t *Rg = Job("h5");
  // The count behind the bracket applies to each node of the range, so n1 and n2 get 2 each.
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(Rg, "HOSTLIST=n[1-2]*2", kxaNONE, nullptr, nullptr));
  EXPECT_EQ(khlmNONE, Rg->ReqHLMode) << "a count behind a range is no subset marker";
  EXPECT_EQ(N1, KNLReturnNodeAtIndex(&Rg->ReqHList, 0));
  EXPECT_EQ(2, KNLGetTCAtIndex(&Rg->ReqHList, 0));
  EXPECT_EQ(N2, KNLReturnNodeAtIndex(&Rg->ReqHList, 1));
  EXPECT_EQ(2, KNLGetTCAtIndex(&Rg->ReqHList, 1));
  kjob_t *Sb = Job("h6");
  // The same star in front of the list is a marker, so position alone separates this case from the
  // one above.
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(Sb, "HOSTLIST=*n1,n2", kxaNONE, nullptr, nullptr));
  EXPECT_EQ(khlmSubset, Sb->ReqHLMode);
  EXPECT_EQ(N2, KNLReturnNodeAtIndex(&Sb->ReqHList, 1));

  kjob_t *R = Job("h4");
  // A range that matches no node fails the attribute, whereas a single unknown name in a list was
  // just skipped.
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(R, "HOSTLIST=zz[1-3]", kxaNONE, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KNodeFind("zz1", &G)) << "a range never adds nodes";
}

TEST_F(KJRMXTest, SignalsRecordedOnceAndWrittenAsItems)
{
  kjob_t *J = Job("sg1");
  // The loader refuses triggers in this test, yet the string succeeds: the signal is recorded
  // whether or not its trigger could be made.
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, "SIGNAL=usr1@120;SIGNAL=usr1@120;SIGNAL=15",
                                                kxaNONE, nullptr, nullptr));
  ASSERT_NE(nullptr, J->TemplateExtensions);
  ASSERT_NE(nullptr, J->TemplateExtensions->Signals);
  EXPECT_EQ(2, J->TemplateExtensions->Signals->NumItems);
  // The repeated usr1@120 reaches the loader once, so three items give two triggers.
  ASSERT_EQ(2u, KJRMXTestTrigs.size());
  EXPECT_NE(std::string::npos, KJRMXTestTrigs[0].find("signal:10,"));
  // The offset is negative because the signal is due 120 seconds ahead of the event, not after it.
  EXPECT_NE(std::string::npos, KJRMXTestTrigs[0].find("offset=-120"));
  std::string All;
  KRMXToString(J, All, nullptr);
  // A signal given by number is written by name, and one without a time gets 60 seconds: 15
  // becomes sigterm@60.
  EXPECT_NE(std::string::npos, All.find("SIGNAL=sigusr1@120;SIGNAL=sigterm@60;")) << All;

  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(J, "SIGNAL=bogus,x@1", kxaNONE, nullptr, EMsg));
  EXPECT_STREQ("cannot parse signal request 'bogus,x'", EMsg);
}

TEST_F(KJRMXTest, GResTriggerOnlyForARegisteredResource)
{
  // The loader is told to accept, so the failure below can come only from the resource name.
  KJRMXTestAcceptTrig = true;
  kjob_t *J = Job("gr1");
  char EMsg[KMAX_LINE] = "";
  // The name holds a quote and a comma, which are also the characters that delimit fields in a
  // trigger text. It has to be refused before any such text is built from it.
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(J, "GRES=bad\",x@3600", kxaNONE, nullptr, EMsg));
  EXPECT_TRUE(KJRMXTestTrigs.empty()) << "no trigger text from an unknown name";
  EXPECT_NE(std::string::npos, std::string(EMsg).find("cannot locate required resource"));
  EXPECT_TRUE(bmisset(&J->Hold, khBatch));
}

TEST_F(KJRMXTest, TasksPerNodeReadsBackUnchanged)
{
  // The trailing sign is part of the request, so a writer that printed just the number would lose
  // it.
  const char *Values[] = {"4", "4-", "4+"};
  for (const char *V : Values) {
    SCOPED_TRACE(V);
    kjob_t *J = Job((std::string("tp") + V).c_str());
    ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, V, kxaTPN, nullptr, nullptr));
    std::string Out;
    ASSERT_EQ(SUCCESS, KRMXAttrToString(J, kxaTPN, Out));
    EXPECT_EQ(V, Out);
  }
}

TEST_F(KJRMXTest, TaskCountsAndDistribution)
{
  kjob_t *J = Job("p1");
  // A request for no processors is raised to one task.
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, "PROCS=0", kxaNONE, nullptr, nullptr));
  EXPECT_EQ(1, J->Request.TC);
  kjob_t *K = Job("p2");
  K->Request.TC = 4;
  // A total does not replace a task count the job already has; in the attribute table, where the
  // test had set none, the same attribute stored its value.
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(K, "TTC=8", kxaNONE, nullptr, nullptr));
  EXPECT_EQ(4, K->Request.TC);
  kjob_t *D = Job("p3");
  D->Req[0]->TaskCount = 7;
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(D, "TASKDISTPOLICY=blocking:3", kxaNONE, nullptr,
                                                nullptr));
  EXPECT_EQ(3, D->Req[0]->TasksPerNode);
  // Seven tasks at three per node need three nodes (3 + 3 + 1), so the division rounds up.
  EXPECT_EQ(3, D->Req[0]->NodeCount);
  EXPECT_TRUE(bmisset(&D->IFlags, kjifMaxTPN));
  std::string Out;
  ASSERT_EQ(SUCCESS, KRMXAttrToString(D, kxaTaskDistPolicy, Out));
  EXPECT_EQ("blocking:3", Out);
}

TEST_F(KJRMXTest, ValueListSplitAndPreferenceText)
{
  // The text is appended to what Out already holds. The empty piece between the two semicolons is
  // dropped, and no separator is left at the end.
  std::string Out = "A;";
  KRMXAttrValListSplitKString(Out, kxaVariables, "x=1;;y=2");
  EXPECT_EQ("A;VAR=x=1;VAR=y=2", Out);
  kpref_t P;
  std::string T;
  // An empty preference is a success with empty text; a null one is a failure.
  ASSERT_EQ(SUCCESS, KRMXPrefToString(&P, T));
  EXPECT_EQ("", T);
  EXPECT_EQ(FAILURE, KRMXPrefToString(nullptr, T));
  EXPECT_EQ(FAILURE, KRMXFeaturesToString(nullptr, T));
}

TEST_F(KJRMXTest, ContainersAndTriggerNamespacesMustExistAfterTheFirstIteration)
{
  KSched.Iteration = 0;
  kjob_t *J = Job("vc0");
  // The result is success although MAXPROC was never reached, so a caller cannot take SUCCESS to
  // mean that the whole string was applied.
  EXPECT_EQ(SUCCESS, KJobProcessExtensionString(J, "VC=nope;MAXPROC=2", kxaNONE, nullptr,
                                                nullptr));
  EXPECT_EQ(0, J->MaxJobProc) << "the call ends at the unknown container";
  KSched.Iteration = 5;
  kjob_t *K = Job("vc5");
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(K, "VC=nope", kxaNONE, nullptr, nullptr));
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(K, "TRIGNS=nope", kxaNONE, nullptr, EMsg));
  // The message ends in a newline, and the comparison is exact.
  EXPECT_STREQ("invalid trigger namespace 'nope'\n", EMsg);
  std::string Out;
  EXPECT_EQ(FAILURE, KRMXAttrToString(K, kxaTrigNamespace, Out)) << "nothing stored";
}

TEST_F(KJRMXTest, PartitionRequests)
{
  kjob_t *J = Job("pa1");
  // The bit is set beforehand so that a change made by ALL would show.
  bmset(&J->SpecPAL, 1);
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, "PARTITION=ALL", kxaNONE, nullptr, nullptr));
  EXPECT_TRUE(bmisset(&J->SpecPAL, 1)) << "the global partition changes nothing";
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(J, "PARTITION=zz", kxaNONE, nullptr, EMsg));
  EXPECT_STREQ("partition 'zz' does not exist", EMsg);
  EXPECT_TRUE(bmisset(&J->Hold, khBatch));
  // A list in which no name is known gets a different message from a single name, and the text
  // quotes the list as it was given.
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(J, "PARTITION=zz:yy", kxaNONE, nullptr, EMsg));
  EXPECT_STREQ("one or more specified partitions do not exist - zz:yy", EMsg);

  // A job reloaded from its checkpoint keeps its partitions unless they name the internal one.
  kjob_t *C = Job("pa2");
  bmset(&C->IFlags, kjifWasLoadedFromCP);
  // The call succeeds but the request is dropped, so bit 1 stays clear; for a job without the flag
  // the same value sets it.
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(C, "PARTITION=p1", kxaNONE, nullptr, nullptr));
  EXPECT_FALSE(bmisset(&C->SpecPAL, 1));
}

TEST_F(KJRMXTest, UnknownQoSIsRejectedAndTheRestApplied)
{
  kjob_t *J = Job("q1");
  char EMsg[KMAX_LINE] = "";
  // Unlike a bad limit, a bad QoS does not end the call: the message is filled in although the
  // result is SUCCESS, and MAXPROC still applies.
  EXPECT_EQ(SUCCESS, KJobProcessExtensionString(J, "QOS=nosuch;MAXPROC=2", kxaNONE, nullptr,
                                                EMsg));
  EXPECT_EQ(nullptr, J->QOSRequested);
  EXPECT_STREQ("job requests invalid QoS 'nosuch'", EMsg);
  EXPECT_EQ(2, J->MaxJobProc);
}

TEST_F(KJRMXTest, ArraysOnlyWhenEnabledAndForTheInternalQueue)
{
  KSched.EnableJobArrays = FALSE;
  kjob_t *J = Job("ar1");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobProcessExtensionString(J, "ARRAY=1-4", kxaNONE, nullptr, EMsg));
  EXPECT_STREQ("job arrays are not enabled\n", EMsg);
  krm_t Other;
  Other.Type = krmtPBS;
  J->SubmitRM = &Other;
  EXPECT_EQ(SUCCESS, KJobProcessExtensionString(J, "ARRAY=1-4", kxaNONE, nullptr, EMsg))
      << "ignored for jobs of other managers";
  // Other lives on this function's stack, so the job must let go of it before TearDown removes the
  // job.
  J->SubmitRM = nullptr;
}

// An array's description is written with the array's current slot limit once, whatever the
// submitted description carried, and reads back to that limit; records an earlier server
// wrote with both limits ("%2%3") read as the last.
TEST_F(KJRMXTest, AnArraysLimitIsWrittenOnceAndReadBack)
{
  kjob_t *J = Job("ar2");
  // The extension and the array are built by hand, without the parser, so that any description can
  // be paired with any limit.
  J->TemplateExtensions = new kjtx_t{};
  J->Array = new kjarray_t;
  struct Row { const char *Spec; int Limit; const char *Out; };
  const Row Rows[] = {
    {"arr[1-6]%2", 2, "arr[1-6]%2"}, {"arr[1-6]%2", 3, "arr[1-6]%3"},
    {"arr[1-6]%2", 0, "arr[1-6]"},   {"arr[1-6]", 4, "arr[1-6]%4"},
    {"arr[1-6]", 0, "arr[1-6]"},     {"arr[1-6]%2%3", 5, "arr[1-6]%5"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Spec) + " limit " + std::to_string(R.Limit));
    KUStrDup(&J->TemplateExtensions->SpecArray, R.Spec);
    J->Array->Limit = R.Limit;
    std::string Out;
    // The limit in the array decides the text, not the one in the description: "%2" with a limit
    // of 3 is written as "%3", and a limit of 0 is written as no suffix at all.
    ASSERT_EQ(SUCCESS, KRMXAttrToString(J, kxaArray, Out));
    EXPECT_EQ(R.Out, Out);
    kjarray_t *A = nullptr;
    ASSERT_EQ(SUCCESS, KJobArrayFromSpec(Out.c_str(), &A, nullptr));
    EXPECT_EQ(R.Limit, A->Limit);
    EXPECT_EQ(6, A->Count);
    // The array made from the text belongs to the caller, so each pass frees its own.
    delete A;
  }
  struct Read { const char *Spec; int Limit; };
  // A limit of -1 marks a description that must be refused. Each limit has to be a number even
  // when a later one overrides it, so "%x%2" fails although its last part is valid; "%7%0" ends as
  // no limit.
  for (const Read &R : {Read{"arr[1-6]%2%3", 3}, Read{"arr[1-6]%7%0", 0}, Read{"arr[1-6]%1%2%9", 9},
                        Read{"arr[1-6]%%2", -1}, Read{"arr[1-6]%2%", -1}, Read{"arr[1-6]%2%x", -1},
                        Read{"arr[1-6]%x%2", -1}, Read{"arr[1-6]2%3", -1}}) {
    SCOPED_TRACE(R.Spec);
    kjarray_t *A = nullptr;
    if (R.Limit < 0) {
      EXPECT_EQ(FAILURE, KJobArrayFromSpec(R.Spec, &A, nullptr));
      continue;
    }
    ASSERT_EQ(SUCCESS, KJobArrayFromSpec(R.Spec, &A, nullptr));
    EXPECT_EQ(R.Limit, A->Limit);
    delete A;
  }
}

TEST_F(KJRMXTest, FeaturesWrittenWithExclusions)
{
  kreq_t RQ;
  const char *Names[] = {"a", "b", "c", "d"};
  int Index[4] = {};
  for (int I = 0; I < 4; I++) {
    Index[I] = KNodeFeatureGetIndex(Names[I], kAdd);
    ASSERT_LT(0, Index[I]);
  }
  bmset(&RQ.ReqFBM, Index[0]);
  bmset(&RQ.ReqFBM, Index[1]);
  bmset(&RQ.ExclFBM, Index[2]);
  bmset(&RQ.ExclFBM, Index[3]);
  std::string Out;
  ASSERT_EQ(SUCCESS, KRMXFeaturesToString(&RQ, Out));
  // By default all required features are needed and are joined with commas, while the exclusions
  // are joined with "&".
  EXPECT_EQ("a,b,!c&!d", Out);
  RQ.ReqFMode = kclOR;
  RQ.ExclFMode = kclOR;
  ASSERT_EQ(SUCCESS, KRMXFeaturesToString(&RQ, Out));
  // In the OR mode the required features are joined with "|", and the comma now separates the
  // exclusions, so its meaning depends on the side it stands on.
  EXPECT_EQ("a|b,!c,!d", Out);
  bmclear(&RQ.ReqFBM);
  ASSERT_EQ(SUCCESS, KRMXFeaturesToString(&RQ, Out));
  // With no required feature left, the text must not begin with a comma.
  EXPECT_EQ("!c,!d", Out);
}

TEST_F(KJRMXTest, DependenciesForWikiAndOtherManagers)
{
  kjob_t *A = Job("dA");
  kjob_t *B = Job("dB");
  // The Wiki form writes the manager's own id where a job has one, hence rm.B, while dA has none
  // set and appears by name.
  KJobSetText(B, B->DRMJID, "rm.B");
  B->State = kjsCompleted;
  kjob_t *J = Job("dJ");
  // Repeated DEPEND items add to the job's dependencies instead of replacing them.
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, "DEPEND=after:dA;DEPEND=afterany:dB;"
                                                   "DEPEND=after:ghost",
                                                kxaNONE, nullptr, nullptr));
  std::string Out;
  ASSERT_EQ(SUCCESS, KDependToString(Out, J->Depend, krmtWiki, TRUE));
  EXPECT_EQ("after:dA,afterany:rm.B", Out) << "unknown jobs are left out";
  ASSERT_EQ(SUCCESS, KDependToString(Out, J->Depend, krmtWiki, FALSE));
  EXPECT_EQ("after:dA", Out) << "completed jobs left out";
  ASSERT_EQ(SUCCESS, KDependToString(Out, J->Depend, krmtPBS, FALSE));
  // This form keeps the completed and the unknown job and uses the scheduler's names, even though
  // the flag is FALSE as in the call above.
  EXPECT_EQ("jobstart:dA&jobcomplete:dB&jobstart:ghost", Out);
  EXPECT_EQ(FAILURE, KDependToString(Out, nullptr, krmtPBS, FALSE));
  (void)A;
}

// Registered, the job's text form of its extension attributes writes the ones the string set,
// and lower libraries reach the parser through the resource-manager directory.
TEST_F(KJRMXTest, JobTextWritesTheAttributesTheStringSet)
{
  KRMRegister();
  kjob_t *J = Job("jt1");
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRMDirJobProcessExtensionString(J, "MAXPROC=4;WCREQUEUE=true", kxaNONE,
                                                     nullptr, EMsg)) << EMsg;
  std::string Out;
  ASSERT_EQ(SUCCESS, KJobAToString(J, kjaRMXString, Out, nullptr));
  // The attributes are written in normalised form, so "true" comes back as TRUE.
  EXPECT_EQ("MAXPROC=4;WCREQUEUE=TRUE;", Out);
  // The job keeps its values; only the way to the writer and the parser is taken away. The empty
  // text and the failure below therefore come from the directory, not from the job.
  KRMDirReset();
  ASSERT_EQ(SUCCESS, KJobAToString(J, kjaRMXString, Out, nullptr));
  EXPECT_EQ("", Out) << "unregistered: nothing to write";
  EXPECT_EQ(FAILURE, KRMDirJobProcessExtensionString(J, "MAXPROC=5", kxaNONE, nullptr, EMsg));
  EXPECT_EQ(4, J->MaxJobProc);
}

// Units of generic resource G that J's requirements ask for per task.
static int KJRMXTestGRes(const kjob_t *J, int G)
{
  // Adds up over all requirements, because a generic resource need not be placed on the first one.
  // The list ends at a null entry or at its full size.
  int N = 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    N += J->Req[I]->DRes.GenericRes.GetIndexCount(G);
  return N;
}

TEST_F(KJRMXTest, TimedGResAndQoSTogether)
{
  const int Gpu = KUGenericGetIndex(keGRes, "gpu", kAdd);
  ASSERT_LT(0, Gpu);
  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("fast", &Q));
  KJRMXTestAcceptTrig = true;
  kjob_t *J = Job("tg1");
  char EMsg[KMAX_LINE] = "";
  // The value has colons in two roles: the one after gpu brings the count, while those after "@"
  // belong to the time, so 1:00:00 is read as 3600 seconds.
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(J, "x=GRES=gpu:2@1:00:00;QOS=fast", kxaNONE,
                                                nullptr, EMsg)) << EMsg;
  EXPECT_EQ(2, KJRMXTestGRes(J, Gpu));
  EXPECT_EQ(Q, J->QOSRequested);
  ASSERT_EQ(1u, KJRMXTestTrigs.size());
  // The resource is held from the start of the job and given back by this trigger 3600 seconds
  // later.
  EXPECT_EQ("atype=internal,etype=start,offset=3600,action=\"job:-:modify:gres-=gpu\"",
            KJRMXTestTrigs[0]);

  // A running job past the offset adds nothing more from that value.
  kjob_t *R = Job("tg2");
  R->State = kjsRunning;
  // Started 7200 seconds ago, so the offset of 3600 has already passed.
  R->StartTime = KSched.Time - 7200;
  ASSERT_EQ(SUCCESS, KJobProcessExtensionString(R, "GRES=gpu:2@3600", kxaNONE, nullptr, EMsg));
  EXPECT_EQ(0, KJRMXTestGRes(R, Gpu));
  // The one text left is from the first job; the running job added none.
  EXPECT_EQ(1u, KJRMXTestTrigs.size());
}
