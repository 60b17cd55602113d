/*
 * Feeds configuration values for the scheduling cycle (preemption, reservations, evaluation,
 * fairshare tree) through the fixture's Apply and ApplyList, then reads the result back from the
 * global KSched and from the bucket table of partition 0. Plain values are checked from a table of
 * rows; parameters with limits, lists or buckets get tests of their own. The bucket tests depend
 * on SetUp having added a partition, because B points into KPar[0]. Much of the checking is about
 * what stays unchanged: a refused value must leave the field as it was, and a full table must not
 * be overwritten.
 */
#include "KSchedParamCycle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KCred.h"
#include "KCredDir.h"
#include "KPar.h"
#include "KQOS.h"
#include "KSchedParamTestUtil.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

class KSchedParamCycleTest : public KSchedParamFixture {
 protected:
  // The order matters: the base fixture is set up first, the partition table is emptied next, and
  // only then is "ALL" added and the bucket pointer of KPar[0] read. The ASSERT lines stop a test
  // before its body runs, so no test goes on with a null B.
  void SetUp() override
  {
    KSchedParamFixture::SetUp();
    KParReset();
    kpar_t *G = nullptr;
    ASSERT_EQ(SUCCESS, KParAdd("ALL", &G));
    B = KPar[0].QOSBucket;
    ASSERT_NE(nullptr, B);
  }
  // Undoes SetUp in reverse order: the partitions go first, while the base fixture is still up. B
  // must not be used after this.
  void TearDown() override
  {
    KParReset();
    KSchedParamFixture::TearDown();
  }

  // The QoS names of a bucket, "[ALL]" for the every-QoS mark.
  static std::vector<std::string> BucketQOS(const krsv_bucket_t *QB)
  {
    std::vector<std::string> Out;
    // A list ends at its first null entry or at KMAX_RSVBUCKET entries, whichever comes first. The
    // index is tested before the entry is read, so a list without a null does not run past the
    // bound.
    for (int I = 0; I < KMAX_RSVBUCKET && QB->List[I] != nullptr; I++) {
      // The every-QoS mark is the integer KMAX_RSVBUCKET stored in a pointer slot, not the address
      // of a QoS. It has to be recognised before Name is read, since following it as a pointer
      // would read an arbitrary address.
      if (reinterpret_cast<intptr_t>(QB->List[I]) == KMAX_RSVBUCKET)
        Out.push_back("[ALL]");
      else
        Out.push_back(QB->List[I]->Name);
    }
    return Out;
  }

  // Borrowed from KPar[0] and not freed here. Slot 0 is the bucket used when a line carries no
  // index; the first new name goes to slot 1.
  krsv_bucket_t *B = nullptr;
};

using Names = std::vector<std::string>;

} // namespace

TEST_F(KSchedParamCycleTest, LinesSetTheirFields)
{
  // Each row holds a label, the parameter, its text, integer and floating-point values, a getter
  // and the expected text. The getters read KSched when they are called, so they see the field
  // after the line is applied. Times are turned into seconds: "1:00:00" gives 3600 and
  // "1:00:00:00", which starts with days, gives 86400. A preemptee count of 0 is raised to 1.
  // Weights appear as "1.500000" because std::to_string prints six decimals.
  const KSchedFieldRow Rows[] = {
    {"preempt per iteration", kcoJobMaxPreemptPerIteration, "", 4, 0, [] { return std::to_string(KSched.MaxJobPreemptPerIteration); }, "4"},
    {"preempt policy", kcoPreemptPolicy, "suspend", 0, 0, [] { return std::to_string(KSched.PreemptPolicy); }, "6"},
    {"preempt policy unknown", kcoPreemptPolicy, "vanish", 0, 0, [] { return std::to_string(KSched.PreemptPolicy); }, "0"},
    {"preemptees zero", kcoPreemptJobCount, "", 0, 0, [] { return std::to_string(KSched.SingleJobMaxPreemptee); }, "1"},
    {"preemptees at limit", kcoPreemptJobCount, "", 2048, 0, [] { return std::to_string(KSched.SingleJobMaxPreemptee); }, "2048"},
    {"search depth", kcoPreemptSearchDepth, "", 12, 0, [] { return std::to_string(KSched.SerialJobPreemptSearchDepth); }, "12"},
    {"priority weight", kcoPreemptPrioJobSelectWeight, "", 0, 1.5, [] { return std::to_string(KSched.PreemptPrioWeight); }, "1.500000"},
    {"run time weight", kcoPreemptRTimeWeight, "", 0, 0.5, [] { return std::to_string(KSched.PreemptRTimeWeight); }, "0.500000"},
    {"max active", kcoJobPreemptMaxActiveTime, "1:00:00", 0, 0, [] { return std::to_string(KSched.JobPreemptMaxActiveTime); }, "3600"},
    {"min active", kcoJobPreemptMinActiveTime, "5:00", 0, 0, [] { return std::to_string(KSched.JobPreemptMinActiveTime); }, "300"},
    {"completion time", kcoJobPreemptCompletionTime, "60", 0, 0, [] { return std::to_string(KSched.JobPreemptCompletionTime); }, "60"},
    {"preempt count", kcoJobMaxPreemptCount, "", 3, 0, [] { return std::to_string(KSched.JobMaxPreemptCount); }, "3"},
    {"suspend time", kcoMaxSuspendTime, "2:00:00", 0, 0, [] { return std::to_string(KSched.MaxSuspendTime); }, "7200"},
    {"no wait", kcoNoWaitPreemption, "TRUE", 0, 0, [] { return std::to_string(KSched.NoWaitPreemption); }, "1"},
    {"guaranteed off", kcoGuaranteedPreemption, "FALSE", 0, 0, [] { return std::to_string(KSched.GuaranteedPreemption); }, "0"},
    {"preemptee priority", kcoIgnorePreempteePriority, "TRUE", 0, 0, [] { return std::to_string(KSched.IgnorePreempteePriority); }, "1"},
    {"same QoS", kcoDisableSameQOSPreemption, "TRUE", 0, 0, [] { return std::to_string(KSched.DisableSameQOSPreemption); }, "1"},
    {"fairshare violation", kcoEnableFSViolationPreemption, "TRUE", 0, 0, [] { return std::to_string(KSched.EnableFSViolationPreemption); }, "1"},
    {"soft policy violation", kcoEnableSPViolationPreemption, "TRUE", 0, 0, [] { return std::to_string(KSched.EnableSPViolationPreemption); }, "1"},
    {"suspended priority", kcoCheckSuspendedJobPriority, "TRUE", 0, 0, [] { return std::to_string(KSched.CheckSuspendedJobPriority); }, "1"},
    {"evaluate FULLRSV", kcoAlwaysEvaluateAllJobs, "fullrsv", 0, 0, [] { return std::to_string(KSched.JobSchedEvalPolicy); }, "2"},
    {"evaluate TRUE", kcoAlwaysEvaluateAllJobs, "TRUE", 0, 0, [] { return std::to_string(KSched.JobSchedEvalPolicy); }, "1"},
    {"evaluate none", kcoAlwaysEvaluateAllJobs, "[none]", 0, 0, [] { return std::to_string(KSched.JobSchedEvalPolicy); }, "0"},
    {"evaluate FALSE", kcoAlwaysEvaluateAllJobs, "FALSE", 0, 0, [] { return std::to_string(KSched.JobSchedEvalPolicy); }, "3"},
    {"realloc policy", kcoRsvReallocPolicy, "NEVER", 0, 0, [] { return std::to_string(KSched.DefaultRsvAllocPolicy); }, "2"},
    {"realloc unknown", kcoRsvReallocPolicy, "always", 0, 0, [] { return std::to_string(KSched.DefaultRsvAllocPolicy); }, "0"},
    {"limit policy", kcoRsvLimitPolicy, "soft", 0, 0, [] { return std::to_string(KSched.RsvLimitPolicy); }, "3"},
    {"limit policy unknown", kcoRsvLimitPolicy, "medium", 0, 0, [] { return std::to_string(KSched.RsvLimitPolicy); }, "0"},
    {"time depth", kcoRsvTimeDepth, "1:00:00:00", 0, 0, [] { return std::to_string(KSched.RsvTimeDepth); }, "86400"},
    {"min reservation size", kcoMinPriorityJobRsvSize, "", 8, 0, [] { return std::to_string(KSched.MinPrioRsvSize); }, "8"},
    {"free time look-ahead", kcoFreeTimeLookAheadDuration, "10:00", 0, 0, [] { return std::to_string(KSched.FreeTimeLookAheadDuration); }, "600"},
    {"reservations per node", kcoMaxRsvPerNode, "48", 0, 0, [] { return std::to_string(KSched.MaxRsvPerNode); }, "48"},
    {"query depth", kcoResourceQueryDepth, "5", 0, 0, [] { return std::to_string(KSched.ResourceQueryDepth); }, "5"},
    {"query depth missing keeps", kcoResourceQueryDepth, nullptr, 0, 0, [] { return std::to_string(KSched.ResourceQueryDepth); }, "5"},
    {"dispatch time", kcoMinDispatchTime, "3", 0, 0, [] { return std::to_string(KSched.MinDispatchTime); }, "3"},
    {"reservation sub-type", kcoForceRsvSubType, "TRUE", 0, 0, [] { return std::to_string(KSched.ForceRsvSubType); }, "1"},
    {"start check", kcoEnableJobEvalCheckStart, "TRUE", 0, 0, [] { return std::to_string(KSched.EnableJobEvalCheckStart); }, "1"},
    {"per partition", kcoPerPartitionScheduling, "TRUE", 0, 0, [] { return std::to_string(KSched.PerPartitionScheduling); }, "1"},
    {"affinity scheduling", kcoEnableHPAffinityScheduling, "TRUE", 0, 0, [] { return std::to_string(KSched.EnableHPAffinityScheduling); }, "1"},
    {"QoS override", kcoAlwaysApplyQOSOverride, "TRUE", 0, 0, [] { return std::to_string(KSched.AlwaysApplyQOSLimitOverride); }, "1"},
    {"any partition priority", kcoUseAnyPartitionPrio, "TRUE", 0, 0, [] { return std::to_string(KSched.UseAnyPartitionPrio); }, "1"},
    {"tree ACL", kcoFSTreeACLPolicy, "parent", 0, 0, [] { return std::to_string(KSched.FSTreeACLPolicy); }, "2"},
    {"tree ACL off", kcoFSTreeACLPolicy, "off", 0, 0, [] { return std::to_string(KSched.FSTreeACLPolicy); }, "0"},
    {"tree ACL unknown", kcoFSTreeACLPolicy, "nobody", 0, 0, [] { return std::to_string(KSched.FSTreeACLPolicy); }, "1"},
    {"tree required", kcoFSTreeIsRequired, "TRUE", 0, 0, [] { return std::to_string(KSched.FSTreeIsRequired); }, "1"},
    {"tree user required", kcoFSTreeUserIsRequired, "TRUE", 0, 0, [] { return std::to_string(KSched.FSTreeUserIsRequired); }, "1"},
    {"relative usage", kcoFSRelativeUsage, "TRUE", 0, 0, [] { return std::to_string(KSched.FSRelativeUsage); }, "1"},
    {"most specific limit", kcoFSMostSpecificLimit, "TRUE", 0, 0, [] { return std::to_string(KSched.FSMostSpecificLimit); }, "1"},
    {"invalid tree message", kcoInvalidFSTreeMsg, "not-in-tree", 0, 0, [] { return KSched.SpecEMsg[1]; }, "not-in-tree"},
  };
  // Rows share one KSched and build on each other, so their order counts: "query depth missing
  // keeps" passes a null text and expects the 5 stored by the row before it.
  ExpectFieldRows(Rows);
}

// The first number goes to the priority-job limit and the second to the limit for all jobs. "5"
// alone sets both to 5, and "UNL,20" gives -1 and 20, where -1 stands for no limit.
// SoftPolicyActive is expected only where the two limits differ.
TEST_F(KSchedParamCycleTest, StartLimitsAreSoftForPriorityJobsAndHardForAll)
{
  struct Row { const char *Value; long Soft, Hard; kbool_t Active; };
  const Row Rows[] = {{"5,10", 5, 10, TRUE}, {"5", 5, 5, FALSE}, {"unlimited", -1, -1, FALSE},
                      {"UNL,20", -1, 20, TRUE}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Value);
    // Cleared for each row, so that the TRUE from "5,10" cannot be mistaken for the result of "5",
    // which has to leave the flag FALSE.
    KSched.SoftPolicyActive = FALSE;
    ASSERT_EQ(SUCCESS, Apply(kcoJobMaxStartPerIteration, R.Value));
    EXPECT_EQ(R.Soft, KSched.MaxPrioJobStartPerIteration);
    EXPECT_EQ(R.Hard, KSched.MaxJobStartPerIteration);
    EXPECT_EQ(R.Active, KSched.SoftPolicyActive);
  }
  EXPECT_EQ(FAILURE, Apply(kcoJobMaxStartPerIteration, "ten"));
  // The 20 comes from the last row, "UNL,20". It shows that a refused text does not touch the
  // stored limit.
  EXPECT_EQ(20, KSched.MaxJobStartPerIteration);
}

// Going over the limit is not a failure: 5000 is accepted, stored as 2048, and reported by exactly
// one message in KSched.MB. The row "preemptees at limit" above covers 2048 itself, which is
// stored unchanged.
TEST_F(KSchedParamCycleTest, PreempteeCountAboveTheLimitIsClampedWithAMessage)
{
  ASSERT_EQ(SUCCESS, Apply(kcoPreemptJobCount, "", 5000));
  EXPECT_EQ(2048, KSched.SingleJobMaxPreemptee);
  ASSERT_EQ(1, MBCount());
  EXPECT_NE(nullptr, strstr(KSched.MB->Data,
                            "requested PREEMPTJOBCOUNT 5000 is greater than precompiled limit (2048)"));
}

TEST_F(KSchedParamCycleTest, SameCredPreemptionNamesObjectKinds)
{
  // Brackets, commas and spaces all separate words, and case is ignored, so this one text names
  // three kinds.
  ASSERT_EQ(SUCCESS, Apply(kcoDisableSameCredPreemption, "[user],QOS acct"));
  EXPECT_TRUE(bmisset(&KSched.DisableSameCredPreemptionBM, kaUser));
  EXPECT_TRUE(bmisset(&KSched.DisableSameCredPreemptionBM, kaQOS));
  EXPECT_TRUE(bmisset(&KSched.DisableSameCredPreemptionBM, kaAcct));
  EXPECT_FALSE(bmisset(&KSched.DisableSameCredPreemptionBM, kaGroup));
  // A later line replaces the whole bitmap instead of adding to it. The user bit checked below
  // would still be set if the old bits were not cleared first.
  ASSERT_EQ(SUCCESS, Apply(kcoDisableSameCredPreemption, "GROUP"));
  EXPECT_TRUE(bmisset(&KSched.DisableSameCredPreemptionBM, kaGroup));
  EXPECT_FALSE(bmisset(&KSched.DisableSameCredPreemptionBM, kaUser));
}

TEST_F(KSchedParamCycleTest, ReservationDepthWithoutAnIndexSetsTheDefaultBucket)
{
  ASSERT_EQ(SUCCESS, Apply(kcoReservationDepth, "", 3));
  EXPECT_EQ(3, B[0].RsvDepth);
  EXPECT_STREQ("DEFAULT", B[0].Name);
}

// The depth line and the QoS line are separate parameters that meet in one bucket through the
// shared index "high". The first line claims slot 1 and writes the name; the second finds that
// slot by name instead of taking another.
TEST_F(KSchedParamCycleTest, NamedBucketGetsItsDepthAndQOS)
{
  SeedQOS({"gold", "silver", "bronze"});
  ASSERT_EQ(SUCCESS, Apply(kcoReservationDepth, "", 2, 0.0, "high"));
  ASSERT_EQ(SUCCESS, ApplyList(kcoReservationQOSList, {"gold,silver"}, "high"));
  EXPECT_STREQ("high", B[1].Name);
  EXPECT_EQ(2, B[1].RsvDepth);
  EXPECT_EQ((Names{"gold", "silver"}), BucketQOS(&B[1]));
  // A later list rewrites the bucket from its start.
  ASSERT_EQ(SUCCESS, ApplyList(kcoReservationQOSList, {"bronze"}, "high"));
  // The earlier list held two names, so the entry after "bronze" has to be null. Otherwise
  // "silver" would still show up as the second entry.
  EXPECT_EQ((Names{"bronze"}), BucketQOS(&B[1]));
}

// Names after the mark are dropped, while names before it are kept: "[ALL]", "gold" leaves only
// the mark, but "gold", "[ALL]" leaves both.
TEST_F(KSchedParamCycleTest, AllQOSMarkEndsTheList)
{
  SeedQOS({"gold"});
  ASSERT_EQ(SUCCESS, ApplyList(kcoReservationQOSList, {"[ALL]", "gold"}));
  EXPECT_EQ((Names{"[ALL]"}), BucketQOS(&B[0]));
  ASSERT_EQ(SUCCESS, ApplyList(kcoReservationQOSList, {"gold", "[ALL]"}));
  EXPECT_EQ((Names{"gold", "[ALL]"}), BucketQOS(&B[0]));
}

TEST_F(KSchedParamCycleTest, UnknownQOSIsCreated)
{
  SeedQOS({"gold"});
  ASSERT_EQ(SUCCESS, ApplyList(kcoReservationQOSList, {"fresh", "gold"}));
  EXPECT_EQ((Names{"fresh", "gold"}), BucketQOS(&B[0]));
  kqos_t *Q = nullptr;
  EXPECT_EQ(SUCCESS, KCredDirQOSFind("fresh", &Q));
  // The bucket must hold the very object the directory finds under that name, not a second one
  // with the same name.
  EXPECT_EQ(Q, B[0].List[0]);
}

TEST_F(KSchedParamCycleTest, QOSThatCanBeNeitherFoundNorMadeIsLoggedAndSkipped)
{
  SeedQOS({"gold"});
  // A table that finds but cannot add: only the known QoS gets in.
  kcreddir_t D{};
  // D is zero-initialised, so QOSFind is the only entry filled in and there is no function for
  // adding a QoS.
  D.QOSFind = [](const char *Name, kqos_t **Q) { return KQOSFind(Name, Q); };
  KCredDirSet(&D);
  KTestLog Log;
  Log.Start(9);
  int RC = ApplyList(kcoReservationQOSList, {"nosuch", "gold"});
  Names Got = BucketQOS(&B[0]);
  // The return code and the list are already saved by now. The registration has to come before the
  // assertions, because a failing ASSERT leaves the test at once and the find-only table would
  // stay in place for later tests.
  KCredRegister();
  ASSERT_EQ(SUCCESS, RC);
  // A name that cannot be made is skipped and the rest of the list still counts, so "gold" moves
  // up to the first entry and no gap is left.
  EXPECT_EQ((Names{"gold"}), Got);
  EXPECT_NE(std::string::npos,
            Log.Text().find("Cannot locate QOS 'nosuch' for parameter RESERVATIONQOSLIST."));
}

TEST_F(KSchedParamCycleTest, QOSListKeeps255AndLogsTheLimit)
{
  std::vector<std::string> Q;
  for (int I = 1; I < KMAX_QOS; I++)
    Q.push_back("q" + std::to_string(I));
  SeedQOS(Q);
  std::string All;
  // Builds 300 names from the seeded ones, starting over at the front when they run out, so the
  // text is longer than a bucket can hold however many were seeded.
  for (int I = 0; I < 300; I++)
    All += Q[I % Q.size()] + ",";
  KTestLog Log;
  Log.Start(9);
  ASSERT_EQ(SUCCESS, ApplyList(kcoReservationQOSList, {All}));
  std::vector<std::string> Got = BucketQOS(&B[0]);
  ASSERT_EQ(255u, Got.size());
  // Names are numbered from 1, so the entry at index 254, the last one kept, is "q255".
  EXPECT_EQ("q255", Got.back());
  // The entry after the 255 names has to stay null, since readers such as BucketQOS find the end
  // of the list by it.
  EXPECT_EQ(nullptr, B[0].List[255]);
  EXPECT_NE(std::string::npos, Log.Text().find("The maximum number of 'RESERVATIONQOSLIST'"));
}

TEST_F(KSchedParamCycleTest, FullBucketTableReusesAReleasedSlotOrRefuses)
{
  // Gives every slot a name, so that "extra" matches none and finds no free one.
  for (int I = 0; I < KSCHED_RSVBUCKET_SLOTS; I++)
    snprintf(B[I].Name, sizeof(B[I].Name), "b%d", I);
  KTestLog Log;
  Log.Start(9);
  // With no slot to take, the line still returns SUCCESS. The depth 9 is dropped and only the log
  // tells of it, which is why every slot is checked for 9.
  ASSERT_EQ(SUCCESS, Apply(kcoReservationDepth, "", 9, 0.0, "extra"));
  for (int I = 0; I < KSCHED_RSVBUCKET_SLOTS; I++)
    EXPECT_NE(9, B[I].RsvDepth) << I;
  EXPECT_NE(std::string::npos, Log.Text().find("The maximum number of 'RESERVATIONDEPTH'"));

  // A first name character of '\1' marks a slot as released. Of the two released here the lower
  // one, 40, is reused, and 70 must keep its mark.
  B[40].Name[0] = '\1';
  B[70].Name[0] = '\1';
  ASSERT_EQ(SUCCESS, Apply(kcoReservationDepth, "", 9, 0.0, "extra"));
  EXPECT_STREQ("extra", B[40].Name);
  EXPECT_EQ(9, B[40].RsvDepth);
  EXPECT_EQ('\1', B[70].Name[0]);
}

TEST_F(KSchedParamCycleTest, NumbersInTextAreRefusedWhenTheyAreNotNumbers)
{
  KSched.MaxRsvPerNode = 16;
  // "16x" starts with a valid number but has a letter left over, and 99999999999 is larger than a
  // 32-bit int can hold (2147483647). Neither may be stored in part or cut down to fit.
  EXPECT_EQ(FAILURE, Apply(kcoMaxRsvPerNode, "16x"));
  EXPECT_EQ(FAILURE, Apply(kcoMaxRsvPerNode, "99999999999"));
  EXPECT_EQ(16, KSched.MaxRsvPerNode);
  // A refused line must not count as given, or the parameter would look configured while its field
  // still holds the old value.
  EXPECT_EQ(0, KSched.ParamSpecified[kcoMaxRsvPerNode]);
}
