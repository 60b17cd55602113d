/*
 * Exercises the attributes of a job's requirement: KReqSetAttr reads a value into the requirement,
 * and for some attributes into the job's totals, and KReqAToString renders it back as text. Set
 * and Show wrap the two for the fixture's job J and its first requirement RQ. Further tests cover
 * feature expressions, the OS lookup, resource minimums and the placement of requirements without
 * processors. Names of features, resources and systems live in global tables, so what one step
 * registers is visible to the next, and several tests depend on that order.
 */
#include "KReqAttr.h"

#include <string>
#include <vector>

#include "KGRes.h"
#include "KNL.h"
#include "KNode.h"
#include "KReq.h"
#include "KReqFNL.h"
#include "KReqTestModel.h"
#include "KSysLoopDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

class KReqAttrTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    KAListReset();
    // The table is emptied before the one manager record is filled in; a reset after that would
    // wipe "pbs", which the round trip of krqaRMName looks up.
    KRMTableReset();
    KUStrCpy(KRM[0].Name, "pbs", sizeof(KRM[0].Name));
    KRM[0].Index = 0;
    KRM[0].Type = krmtPBS; // lookups pass over untyped records
    J = Job("j.1", 1, 1);
    RQ = J->Req[0];
    KReqRegister();
  }
  void TearDown() override
  {
    // Undoes the registration made in SetUp, so that later tests in the same process do not start
    // with these hooks in place.
    KReqSetAllocateLocalRes(nullptr);
    KSysFNLCaching = nullptr;
    KRMTableReset();
    KAListReset();
    KReqTest::TearDown();
  }

  int Set(KReqAttrEnum A, const char *Text, KObjectSetModeEnum Mode = kSet, kreq_t *R = nullptr)
  {
    // For kdfString the setter's void ** is really the text itself, cast, not a pointer to a
    // pointer. The copy gives it writable memory with the terminator included, since a string
    // literal must not be written to.
    std::vector<char> Buf(Text, Text + strlen(Text) + 1);
    return KReqSetAttr(J, (R != nullptr) ? R : RQ, A, (void **)Buf.data(), kdfString, Mode);
  }
  std::string Show(int A, const kreq_t *R = nullptr)
  {
    // The old text makes the comparison fail if the renderer appends to Out or leaves it alone.
    std::string Out = "stale";
    EXPECT_EQ(SUCCESS, KReqAToString(J, (R != nullptr) ? R : RQ, A, Out));
    return Out;
  }

  kjob_t *J = nullptr;
  // Borrowed from J->Req[0]; it has to be set again whenever J is changed.
  kreq_t *RQ = nullptr;
};

// One table for every attribute that is both set and shown: the value set, the text shown.
// The server loop sits below this library: it switches the feasible-node-list cache through
// the entry registered here.
TEST_F(KReqAttrTest, RegisterGivesTheLoopTheCacheSwitch)
{
  EXPECT_EQ(&KReqEnableFNLCaching, KSysFNLCaching);
}

TEST_F(KReqAttrTest, RoundTripsEveryTextAttribute)
{
  // The OS setter refuses names missing from its table, as it does with "plan9" in the next test,
  // so linux must be registered first.
  KUMAGetIndex(keOpsys, "linux", kAdd);
  struct Row {
    const char *Name;
    KReqAttrEnum Attr;
    const char *In;
    const char *Want;
  };
  // The text shown need not equal the text set: a resource without a count gets 1, "0x10" is read
  // as 16, "2gb" becomes 2048, and letter case follows the renderer's own spelling. Feature names
  // joined by "|" keep it, while those joined by "&" come out in brackets.
  const Row Rows[] = {
      {"flags", krqaFlags, "UseCores", "UseCores"},
      {"generic resources in index order", krqaGRes, "lic:2,gpu", "lic:2,gpu:1"},
      {"node access any case", krqaNodeAccess, "singlejob", "SINGLEJOB"},
      {"preferred features", krqaPref, "feature:fast", "feature:fast"},
      {"preferred variable", krqaPref, "variable:gpuready", "variable:gpuready"},
      {"architecture", krqaReqArch, "x86_64", "x86_64"},
      {"disk per task hexadecimal", krqaReqDiskPerTask, "0x10", "16"},
      {"memory per task with unit", krqaReqMemPerTask, "2gb", "2048"},
      {"swap per task", krqaReqSwapPerTask, "512", "512"},
      {"processors per task with star", krqaReqProcPerTask, "4*", "4*"},
      {"node disk", krqaReqNodeDisk, "100", "100"},
      {"node memory with comparison", krqaReqNodeMem, ">=2048", ">=2048"},
      {"node processors", krqaReqNodeProc, "4", "4"},
      {"node available swap", krqaReqNodeASwap, "<512", "<512"},
      {"operating system", krqaReqOpsys, "linux", "linux"},
      {"partition", krqaReqPartition, "base", "base"},
      {"resource manager", krqaRMName, "pbs", "pbs"},
      {"node count", krqaNCReqMin, "3", "3"},
      {"task count with star", krqaTCReqMin, "8*", "8*"},
      {"tasks per node", krqaTPN, "2", "2"},
      {"clock request", krqaCPUClock, "performance:2400MHz", "Performance:2400mhz"},
      {"clock P-state", krqaCPUClock, "p3", "P3"},
      {"required features, or", krqaReqNodeFeature, "a|b", "a|b"},
      {"required features, and", krqaReqNodeFeature, "a&b", "[a][b]"},
      {"excluded features, any", krqaExclNodeFeature, "a&b", "[a][b]"},
      {"excluded feature alone", krqaExclNodeFeature, "c", "c"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A job of its own per row keeps values set by earlier rows out of the result.
    kjob_t *Own = Job(ktest::JobID((std::string("rt.") + R.Name).c_str()).c_str(), 1, 1);
    ASSERT_NE(nullptr, Own);
    // Set and Show work on the fixture's members, so the row's job is swapped in and RQ pointed at
    // it. The second swap brings the fixture's job back, and RQ must follow again or it would
    // still point into the row's job.
    std::swap(J, Own);
    RQ = J->Req[0];
    EXPECT_EQ(SUCCESS, Set(R.Attr, R.In));
    EXPECT_EQ(R.Want, Show(R.Attr));
    std::swap(J, Own);
    RQ = J->Req[0];
  }
}

TEST_F(KReqAttrTest, RefusesBadValuesAndLeavesTheFieldAsItWas)
{
  // Known values are put in first, so a setter that clears or half writes a field before it finds
  // the input bad is caught by the checks in the loop.
  RQ->DRes.Disk = 7;
  RQ->DRes.Mem = 7;
  RQ->Opsys = 1;
  RQ->PtIndex = 1;
  RQ->TaskCount = 1;
  RQ->CPUClock.cpuclock_value = 3;
  struct Row {
    const char *Name;
    KReqAttrEnum Attr;
    const char *In;
    KObjectSetModeEnum Mode;
  };
  // 99999999999 is above 2147483647, the largest 32-bit int, and must be refused, not cut down to
  // fit. "p5" has the same form as the accepted "p3"; its refusal comes from the mode kAdd.
  const Row Rows[] = {
      {"disk with trailing text", krqaReqDiskPerTask, "12abc", kSet},
      {"disk past int", krqaReqDiskPerTask, "99999999999", kSet},
      {"memory without value", krqaReqMemPerTask, "", kSet},
      {"memory that is no size", krqaReqMemPerTask, "lots", kSet},
      {"unknown operating system", krqaReqOpsys, "plan9", kSet},
      {"unknown partition", krqaReqPartition, "nosuch", kSet},
      {"task count that is no number", krqaTCReqMin, "x", kSet},
      {"clock added", krqaCPUClock, "p5", kAdd},
      {"index is not set here", krqaIndex, "3", kSet},
      {"node set is not set here", krqaNodeSet, "ONEOF:FEATURE", kSet},
      {"no attribute", krqaNONE, "x", kSet},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, Set(R.Attr, R.In, R.Mode));
    EXPECT_EQ(7, RQ->DRes.Disk);
    EXPECT_EQ(7, RQ->DRes.Mem);
    EXPECT_EQ(1, RQ->Opsys);
    EXPECT_EQ(1, RQ->PtIndex);
    EXPECT_EQ(1, RQ->TaskCount);
    EXPECT_EQ(3, RQ->CPUClock.cpuclock_value);
    EXPECT_EQ(0, RQ->Index);
  }
  int Big = 1025;
  // The kdfInt form is checked as well: 1025 is refused and the earlier index 1 stays.
  EXPECT_EQ(FAILURE, KReqSetAttr(J, RQ, krqaReqOpsys, (void **)&Big, kdfInt, kSet));
  EXPECT_EQ(1, RQ->Opsys);
  // A missing job or requirement must be caught before anything is read through it.
  EXPECT_EQ(FAILURE, KReqSetAttr(nullptr, RQ, krqaTPN, nullptr, kdfString, kSet));
  EXPECT_EQ(FAILURE, KReqSetAttr(J, nullptr, krqaTPN, nullptr, kdfString, kSet));
}

TEST_F(KReqAttrTest, RendererRefusesUnknownAttributes)
{
  std::string Out = "stale";
  EXPECT_EQ(FAILURE, KReqAToString(J, RQ, krqaNONE, Out));
  // Failure also empties Out, so a caller cannot go on with the previous text.
  EXPECT_EQ("", Out);
  EXPECT_EQ(FAILURE, KReqAToString(J, RQ, krqaLAST, Out));
  EXPECT_EQ(FAILURE, KReqAToString(nullptr, RQ, krqaIndex, Out));
  // Index 0 is a real value and is printed as such, whereas the software attribute succeeds with
  // an empty text.
  RQ->Index = 0;
  EXPECT_EQ("0", Show(krqaIndex));
  EXPECT_EQ("", Show(krqaReqSoftware));
}

TEST_F(KReqAttrTest, AllocNodeListCountsTasksAndNodes)
{
  J->State = kjsRunning;
  // A name without a count stands for one task, so this is 4 + 1 = 5 tasks on 2 nodes. When shown,
  // a count of 1 is left out again.
  ASSERT_EQ(SUCCESS, Set(krqaAllocNodeList, "nodeA:4+nodeB"));
  EXPECT_EQ(5, RQ->TaskCount);
  EXPECT_EQ(2, RQ->NodeCount);
  EXPECT_EQ("nodeA:4,nodeB", Show(krqaAllocNodeList));

  // Set replaces the former list: the result is 2 tasks, not 5 + 2 = 7.
  ASSERT_EQ(SUCCESS, Set(krqaAllocNodeList, "nodeA:ppn=2"));
  EXPECT_EQ(2, RQ->TaskCount);
  EXPECT_EQ(1, RQ->NodeCount);
  EXPECT_EQ("nodeA:2", Show(krqaAllocNodeList));

  // An idle job shows no allocation.
  J->State = kjsIdle;
  EXPECT_EQ("", Show(krqaAllocNodeList));

  // In the server, names from outside never create nodes.
  KSched.IsServer = TRUE;
  CaptureLog(9);
  J->State = kjsRunning;
  // nodeB is known from the first list, so the failure comes with the second entry. A setter that
  // stored entries as it went would leave 3 tasks on nodeB behind.
  EXPECT_EQ(FAILURE, Set(krqaAllocNodeList, "nodeB:3+ghost"));
  EXPECT_NE(std::string::npos, LogText().find("Cannot add node for job j.1 (Node: ghost)."));
  knode_t *N = nullptr;
  EXPECT_EQ(FAILURE, KNodeFind("ghost", &N));
  // The refused list changes nothing.
  EXPECT_EQ("nodeA:2", Show(krqaAllocNodeList));
  EXPECT_EQ(2, RQ->TaskCount);
  EXPECT_EQ(1, RQ->NodeCount);
}

TEST_F(KReqAttrTest, FeatureSetClearsFirstAndAddAppends)
{
  ASSERT_EQ(SUCCESS, Set(krqaReqNodeFeature, "old"));
  // This set drops "old", and its "|" switches ReqFMode to kclOR. Adding the lone "c" afterwards
  // keeps that mode.
  ASSERT_EQ(SUCCESS, Set(krqaReqNodeFeature, "a|b"));
  EXPECT_EQ(kclOR, RQ->ReqFMode);
  EXPECT_EQ("a|b", Show(krqaReqNodeFeature));
  ASSERT_EQ(SUCCESS, Set(krqaReqNodeFeature, "c", kAdd));
  EXPECT_EQ("a|b|c", Show(krqaReqNodeFeature));

  // Setting the specified features empties the required set too, so "a" has no bit left there.
  ASSERT_EQ(SUCCESS, Set(krqaSpecNodeFeature, "s"));
  EXPECT_TRUE(bmisset(&RQ->SpecFBM, KNodeFeatureGetIndex("s", kVerify)));
  EXPECT_FALSE(bmisset(&RQ->ReqFBM, KNodeFeatureGetIndex("a", kVerify)));

  // kVerify does not register: an unknown token fails, the known one still applies.
  EXPECT_EQ(FAILURE, Set(krqaReqNodeFeature, "a:unknownfeat", kVerify));
  EXPECT_EQ(-1, KNodeFeatureGetIndex("unknownfeat", kVerify));
  // "a" had lost its bit before, so this one can only come from the call that returned FAILURE.
  EXPECT_TRUE(bmisset(&RQ->ReqFBM, KNodeFeatureGetIndex("a", kVerify)));
}

TEST_F(KReqAttrTest, FeatureNamesFromUsersStopAtTheTableLimit)
{
  KNodeFeatureGetIndex("first", kAdd);
  // Fills the table to exactly KMAX_ATTR entries. "first" goes in before the fillers, so one name
  // of the list can still be found when the table is full.
  for (int I = (int)KFeatures.size(); I < KMAX_ATTR; I++)
    KFeatures.push_back("filler" + std::to_string(I));
  ASSERT_EQ((size_t)KMAX_ATTR, KFeatures.size());
  CaptureLog(9);
  EXPECT_EQ(FAILURE, Set(krqaReqNodeFeature, "first:brandnew"));
  std::string Log = LogText();
  EXPECT_EQ((size_t)KMAX_ATTR, KFeatures.size());
  EXPECT_TRUE(bmisset(&RQ->ReqFBM, KNodeFeatureGetIndex("first", kVerify)));
  EXPECT_NE(std::string::npos, Log.find("cannot add feature 'brandnew'")) << Log;
  // Besides the log line, the refused name is recorded in KSched.OFOID.
  ASSERT_NE(nullptr, KSched.OFOID[kxoxNodeFeature]);
  EXPECT_STREQ("brandnew", KSched.OFOID[kxoxNodeFeature]);
}

TEST_F(KReqAttrTest, GResReplacesEarlierCountsAndAFeatureResourceEndsTheList)
{
  ASSERT_EQ(SUCCESS, Set(krqaGRes, "old:5"));
  ASSERT_EQ(SUCCESS, Set(krqaGRes, "lic:2,gpu"));
  EXPECT_EQ(0, RQ->DRes.GenericRes.GetIndexCount(KUGenericGetIndex(keGRes, "old", kVerify)));
  EXPECT_EQ(2, RQ->DRes.GenericRes.GetIndexCount(KUGenericGetIndex(keGRes, "lic", kVerify)));
  EXPECT_EQ(1, RQ->DRes.GenericRes.GetIndexCount(KUGenericGetIndex(keGRes, "gpu", kVerify)));

  int FG = KUGenericGetIndex(keGRes, "fgres", kAdd);
  // For generic resources index 0 means not found, while the feature lookup reports that with -1.
  ASSERT_GT(FG, 0);
  KGRes.GRes[FG]->FeatureGRes = TRUE;
  // A resource marked FeatureGRes becomes a feature bit in the job's ReqFeatureGResBM, and reading
  // stops there: "later" is not even registered.
  ASSERT_EQ(SUCCESS, Set(krqaGRes, "fgres,later:3"));
  EXPECT_EQ(0, KUGenericGetIndex(keGRes, "later", kVerify));
  EXPECT_TRUE(bmisset(&J->ReqFeatureGResBM, KNodeFeatureGetIndex("fgres", kVerify)));
  EXPECT_EQ("fgres", Show(krqaGRes));

  // With access enforced, unknown names are not registered.
  KSched.EnforceGRESAccess = TRUE;
  // Set still returns SUCCESS, so the caller learns nothing of the name that was passed over.
  EXPECT_EQ(SUCCESS, Set(krqaGRes, "unlisted:1"));
  EXPECT_EQ(0, KUGenericGetIndex(keGRes, "unlisted", kVerify));
}

TEST_F(KReqAttrTest, GResNamesFromUsersStopAtTheRegistryLimit)
{
  ASSERT_EQ(SUCCESS, KGResInitialize());
  // Index 0 is not handed out, so Size - 1 names fill the registry. "g1" lands on index 1, which
  // the count check below relies on.
  for (int I = 1; I < KGRes.Size; I++)
    ASSERT_GT(KUGenericGetIndex(keGRes, ("g" + std::to_string(I)).c_str(), kAdd), 0);
  CaptureLog(9);
  // One refused name does not spoil the call: g1 gets its 2, "overflow" is dropped with a log
  // line, and the result is SUCCESS.
  EXPECT_EQ(SUCCESS, Set(krqaGRes, "g1:2,overflow:1"));
  std::string Log = LogText();
  EXPECT_EQ(0, KUGenericGetIndex(keGRes, "overflow", kVerify));
  EXPECT_EQ(2, RQ->DRes.GenericRes.GetIndexCount(1));
  EXPECT_NE(std::string::npos,
            Log.find("cannot add requested generic resource 'overflow' to job j.1"))
      << Log;
}

TEST_F(KReqAttrTest, SoftwareNamesAreCheckedBeforeTheyReachATriggerOrTheRegistry)
{
  struct Row {
    const char *Name, *In;
  };
  const Row Rows[] = {
      {"quote ends the action", "lic\"x:1"},
      {"equals sign", "lic=x"},
      {"blank", "lic x"},
      {"too long", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const int Before = KSched.GResCount;
    CaptureLog(9);
    // Success here does not mean that something was set: GResCount and Triggers stay as they were,
    // and the log line tells of the refusal.
    EXPECT_EQ(SUCCESS, Set(krqaReqSoftware, R.In));
    std::string Log = LogText();
    EXPECT_EQ(Before, KSched.GResCount);
    EXPECT_EQ(nullptr, J->Triggers);
    EXPECT_NE(std::string::npos, Log.find("invalid software name")) << Log;
  }

  ASSERT_EQ(SUCCESS, Set(krqaReqSoftware, "matlab:2"));
  int G = KUGenericGetIndex(keGRes, "matlab", kVerify);
  ASSERT_GT(G, 0);
  EXPECT_EQ(2, RQ->DRes.GenericRes.GetIndexCount(G));

  // A timed licence whose trigger cannot be made is skipped whole.
  ASSERT_EQ(SUCCESS, Set(krqaReqSoftware, "abaqus+3@10:00"));
  int A = KUGenericGetIndex(keGRes, "abaqus", kVerify);
  ASSERT_GT(A, 0);
  // The name does get an index above 0, but its count stays 0 and not the 3 asked for.
  EXPECT_EQ(0, RQ->DRes.GenericRes.GetIndexCount(A));
}

TEST_F(KReqAttrTest, SoftwareOnTheGlobalNodeGetsARequirementOfItsOwn)
{
  knode_t *GN = Node("GLOBAL", 0, 0);
  ASSERT_NE(nullptr, GN);
  KSched.GN = GN;
  int G = KUGenericGetIndex(keGRes, "matlab", kAdd);
  GN->CRes.GenericRes.SetCount(G, 10);
  // Software configured on the global node is asked for by a separate requirement with a single
  // task. Left in RQ with its 4 tasks, the request would come to 4 * 2 = 8 licences instead of 2.
  RQ->TaskCount = 4;
  ASSERT_EQ(SUCCESS, Set(krqaReqSoftware, "matlab:2"));
  ASSERT_NE(nullptr, J->Req[1]);
  EXPECT_EQ(2, J->Req[1]->DRes.GenericRes.GetIndexCount(G));
  EXPECT_EQ(1, J->Req[1]->TaskCount);
  EXPECT_EQ(1, J->FloatingNodeCount);
  EXPECT_EQ(0, RQ->DRes.GenericRes.GetIndexCount(G));
  // The same count asked again is already there.
  ASSERT_EQ(SUCCESS, Set(krqaReqSoftware, "matlab:2"));
  EXPECT_EQ(nullptr, J->Req[2]);
  // KSched outlives the test; a pointer left here would steer later software requests to this
  // test's node.
  KSched.GN = nullptr;
}

TEST_F(KReqAttrTest, TaskAndNodeCountsMoveTheJobTotals)
{
  // A default task count stands for the job alone; the requirement has none of its own yet.
  J->Request.TC = 1;
  RQ->TaskCount = 0;
  // The flag marks the total of 1 as a mere default, so the 6 replaces it. Taken as a real count
  // it would be added to, giving 1 + 6 = 7.
  bmset(&J->IFlags, kjifTaskCountIsDefault);
  ASSERT_EQ(SUCCESS, Set(krqaTCReqMin, "6"));
  EXPECT_EQ(6, RQ->TaskCount);
  EXPECT_EQ(6, RQ->TaskRequestList[0]);
  EXPECT_EQ(6, RQ->TaskRequestList[1]);
  EXPECT_EQ(0, RQ->TaskRequestList[2]);
  EXPECT_EQ(6, J->Request.TC);
  EXPECT_FALSE(bmisset(&J->IFlags, kjifTaskCountIsDefault));
  EXPECT_FALSE(bmisset(&J->IFlags, kjifTasksSpecified));

  J->Request.NC = 5; // other requirements add nodes of their own
  RQ->NodeCount = 1;
  J->NewTaskDefinition = TRUE;
  // The job total moves by the difference only: 5 - 1 + 3 = 7, which keeps the 4 nodes that belong
  // to other requirements.
  ASSERT_EQ(SUCCESS, Set(krqaNCReqMin, "3"));
  EXPECT_EQ(3, RQ->NodeCount);
  EXPECT_EQ(7, J->Request.NC);
  EXPECT_EQ(knacSingleJob, RQ->NAccessPolicy);

  // Values below 1 change nothing.
  ASSERT_EQ(SUCCESS, Set(krqaNCReqMin, "0"));
  EXPECT_EQ(3, RQ->NodeCount);
}

TEST_F(KReqAttrTest, ClockIsResetByUnsetAndSetOnlyFromText)
{
  ASSERT_EQ(SUCCESS, Set(krqaCPUClock, "ondemand"));
  EXPECT_EQ(knacSingleJob, RQ->NAccessPolicy);
  EXPECT_EQ("OnDemand", Show(krqaCPUClock));
  // With kUnset the text does not matter: "anything" names no clock setting and the call still
  // succeeds.
  ASSERT_EQ(SUCCESS, Set(krqaCPUClock, "anything", kUnset));
  EXPECT_FALSE(RQ->CPUClock.HasValue());
  EXPECT_EQ("", Show(krqaCPUClock));
  int V = 3;
  EXPECT_EQ(FAILURE, KReqSetAttr(J, RQ, krqaCPUClock, (void **)&V, kdfInt, kSet));
}

TEST_F(KReqAttrTest, FeatureExpressionSplitsSpecifiedAndExcluded)
{
  // A requirement without processors would skip its specified features when the last argument is
  // FALSE, as the end of this test shows.
  RQ->DRes.Procs = 1;
  // The "!" sends b to the excluded set under its bare name, while a goes to the specified set.
  ASSERT_EQ(SUCCESS, KReqSetFBM(J, RQ, kSet, "a&!b", FALSE));
  EXPECT_TRUE(bmisset(&RQ->SpecFBM, KNodeFeatureGetIndex("a", kVerify)));
  EXPECT_TRUE(bmisset(&RQ->ExclFBM, KNodeFeatureGetIndex("b", kVerify)));
  EXPECT_FALSE(bmisset(&RQ->ReqFBM, KNodeFeatureGetIndex("b", kVerify)));

  kreq_t *R2 = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &R2));
  R2->DRes.Procs = 1;
  ASSERT_EQ(SUCCESS, KReqSetFBM(J, R2, kSet, "a|b&c", FALSE));
  EXPECT_EQ(kclAND, R2->ReqFMode); // joined with "&": no "|" reaches the setter
  EXPECT_EQ("[a][b][c]", Show(krqaReqNodeFeature, R2));

  // A processor-less requirement takes specified features only when allowed.
  R2->DRes.Procs = 0;
  // The call reports success without taking the feature; "x" is not even registered.
  ASSERT_EQ(SUCCESS, KReqSetFBM(J, R2, kSet, "x", FALSE));
  EXPECT_EQ(-1, KNodeFeatureGetIndex("x", kVerify));
  ASSERT_EQ(SUCCESS, KReqSetFBM(J, R2, kSet, "x", TRUE));
  EXPECT_EQ("[x]", Show(krqaReqNodeFeature, R2));

  EXPECT_EQ(FAILURE, KReqSetFBM(J, RQ, kSet, "", TRUE));
}

TEST_F(KReqAttrTest, OperatingSystemFallsBackToTheFirstRequirement)
{
  int Linux = KUMAGetIndex(keOpsys, "linux", kAdd);
  int Any = KUMAGetIndex(keOpsys, "[ANY]", kAdd);
  kreq_t *R2 = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &R2));
  int OS = -1;
  // Neither requirement names a system yet, so the call fails, and it still overwrites OS: -1
  // becomes 0.
  EXPECT_EQ(FAILURE, KReqGetReqOpsys(J, R2, &OS));
  EXPECT_EQ(0, OS);
  RQ->Opsys = Linux;
  R2->Opsys = Any; // "[ANY]" names no system
  ASSERT_EQ(SUCCESS, KReqGetReqOpsys(J, R2, &OS));
  EXPECT_EQ(Linux, OS);
}

TEST_F(KReqAttrTest, ResourceMinimumReadsComparisonAndNumber)
{
  // A bare number must leave the comparison alone, so this kcmpLT has to survive the "4" below.
  RQ->ReqNRC[krMem] = kcmpLT;
  ASSERT_EQ(SUCCESS, KReqResourceFromString(RQ, krMem, "4"));
  EXPECT_EQ(4, RQ->ReqNR[krMem]);
  EXPECT_EQ(kcmpLT, RQ->ReqNRC[krMem]);
  ASSERT_EQ(SUCCESS, KReqResourceFromString(RQ, krMem, ">=2048"));
  EXPECT_EQ(2048, RQ->ReqNR[krMem]);
  EXPECT_EQ(kcmpGE, RQ->ReqNRC[krMem]);
  // The comparison is readable but the number is not, and the stored 2048 must stay.
  EXPECT_EQ(FAILURE, KReqResourceFromString(RQ, krMem, ">=lots"));
  EXPECT_EQ(2048, RQ->ReqNR[krMem]);
}

TEST_F(KReqAttrTest, ResourceOnlyRequirementIsPlacedOnItsFirstFeasibleNode)
{
  // The two nodes are alike, so finding both tasks on r1 and nothing in slot 1 shows that the
  // first fitting node is taken and the tasks are not spread.
  Node("r1", 4, 1000);
  Node("r2", 4, 1000);
  bmset(&J->PAL, 0);
  // Placement by KReqAllocateLocalRes is meant for requirements without processors, hence the 0.
  RQ->DRes.Procs = 0;
  RQ->TaskCount = 2;
  // The job totals start at 1 and 1; placement adds one node and two tasks, which gives 2 and 3.
  J->Request.NC = 1;
  J->Request.TC = 1;
  CaptureLog(9);
  ASSERT_EQ(SUCCESS, KReqAllocateLocalRes(J, RQ));
  const std::string Log = LogText();
  EXPECT_STREQ("r1", KNLGetNodeName(&RQ->NodeList, 0));
  EXPECT_EQ(nullptr, KNLGetNodeName(&RQ->NodeList, 1));
  EXPECT_EQ(2, RQ->TaskCount);
  EXPECT_EQ(1, RQ->NodeCount);
  EXPECT_EQ(2, J->Request.NC);
  EXPECT_EQ(3, J->Request.TC);
  EXPECT_NE(std::string::npos, Log.find("There were 2 of 2 tasks allocated for job 'j.1':0.")) << Log;

  // Already placed, or asking for processors: nothing to do.
  ASSERT_EQ(SUCCESS, KReqAllocateLocalRes(J, RQ));
  // Placing the requirement a second time would raise this to 3.
  EXPECT_EQ(2, J->Request.NC);
}

TEST_F(KReqAttrTest, ResourceOnlyRequirementWithoutAnyNodeFails)
{
  RQ->DRes.Procs = 0;
  RQ->TaskCount = 1;
  CaptureLog(9);
  // This test creates no node, so the search comes back empty. The reason goes to the log, the job
  // gets a message in its MessageBuffer, and NodeList stays empty, so the requirement does not
  // look placed.
  EXPECT_EQ(FAILURE, KReqAllocateLocalRes(J, RQ));
  const std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("cannot locate feasible virtual resources for j.1:0  (gres: 0)"))
      << Log;
  ASSERT_NE(nullptr, J->MessageBuffer);
  EXPECT_TRUE(KNLIsEmpty(&RQ->NodeList));
  EXPECT_EQ(FAILURE, KReqAllocateLocalRes(nullptr, RQ));
}

TEST_F(KReqAttrTest, RequestedAttributesAndFeatureBitsThroughTheSetter)
{
  ASSERT_EQ(SUCCESS, Set(krqaReqAttr, "must:arch:x86_64"));
  ASSERT_EQ(1u, RQ->ReqAttr.size());
  EXPECT_EQ("x86_64", RQ->ReqAttr[0].Value);
  // kAdd does not overwrite: the same variable with another value is refused and the old one kept,
  // while kSet replaces it.
  EXPECT_EQ(FAILURE, Set(krqaReqAttr, "must:arch:ppc64", kAdd));
  EXPECT_EQ("x86_64", RQ->ReqAttr[0].Value);
  ASSERT_EQ(SUCCESS, Set(krqaReqAttr, "must:arch:ppc64", kSet));
  EXPECT_EQ("ppc64", RQ->ReqAttr[0].Value);

  // A bit set of features is united with the required ones.
  const int A = KNodeFeatureGetIndex("a", kAdd);
  const int B = KNodeFeatureGetIndex("b", kAdd);
  bmset(&RQ->ReqFBM, (unsigned int)A);
  kbitmap_t Bits;
  bmset(&Bits, (unsigned int)B);
  // The bit set is passed by its address, and kdfOther tells the setter how to read that pointer;
  // as kdfString the same bytes would be taken for text.
  ASSERT_EQ(SUCCESS,
            KReqSetAttr(J, RQ, krqaReqNodeFeature, reinterpret_cast<void **>(&Bits), kdfOther, kAdd));
  EXPECT_TRUE(bmisset(&RQ->ReqFBM, (unsigned int)A));
  EXPECT_TRUE(bmisset(&RQ->ReqFBM, (unsigned int)B));
}
