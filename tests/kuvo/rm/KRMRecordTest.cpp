// Claiming, defaults, release, the internal queue and the job-id counter.
#include "KRMRecord.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kuvo/job/KJobTestUtil.h"
#include "KRM.h"
#include "KRMDir.h"
#include "KRMFunc.h"
#include "KTestDir.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Checks how records in the global KRM table are claimed, given defaults, released and numbered,
// by calling the record functions directly and then reading the record, the table and KSched.
// Nearly all of the state is global, so the fixture resets it before and after each test, which is
// why a test may expect its first claim to land in slot 0. Job numbers live in two places, a
// record's JobCounter and the stored kirJobID counter in KSched.idStorage, and the counter tests
// compare both. The job fixture near the end adds live jobs, because one counter is raised by
// looking at job names.
class KRMRecordTest : public ::testing::Test {
 protected:
  // The clock is set after Clean, so the scheduler reset cannot overwrite it.
  void SetUp() override { Clean(); KSched.Time = 1700000000; }
  void TearDown() override { Clean(); }
  static void Clean()
  {
    KRMTableReset();
    KSchedReset();
    KCPReset();
    KRMFuncReset();
    KRMRecordReset();
  }
};

TEST_F(KRMRecordTest, AddReturnsTheExistingRecordWhateverTheCase)
{
  krm_t *A = nullptr, *B = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("Pbs1", &A));
  ASSERT_NE(nullptr, A);
  EXPECT_EQ(0, A->Index);
  EXPECT_EQ(TRUE, A->JobRsvRecreate);
  A->State = krmsActive;
  ASSERT_EQ(SUCCESS, KRMAdd("PBS1", &B));
  EXPECT_EQ(A, B);
  EXPECT_EQ(krmsActive, B->State) << "an existing record is returned as it is";
  EXPECT_STREQ("Pbs1", B->Name);

  // C starts out non-null, so the null found after the refused empty name shows that KRMAdd
  // cleared the output itself.
  krm_t *C = A;
  EXPECT_EQ(FAILURE, KRMAdd("", &C));
  EXPECT_EQ(nullptr, C);
  EXPECT_EQ(FAILURE, KRMAdd(nullptr, nullptr));
}

TEST_F(KRMRecordTest, AddNeverMakesASecondRecordBehindAReleasedSlot)
{
  krm_t *A = nullptr, *B = nullptr, *Again = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("a", &A));
  ASSERT_EQ(SUCCESS, KRMAdd("b", &B));
  // Slot 0 is now released while "b" still sits in slot 1. A search that claimed the first free
  // slot it met would give "B" slot 0 and leave two records for one manager, so the whole table
  // has to be searched for the name first.
  ASSERT_EQ(SUCCESS, KRMDestroy(&A, nullptr));
  ASSERT_EQ(SUCCESS, KRMAdd("B", &Again));
  EXPECT_EQ(B, Again) << "the released slot before 'b' must not be claimed for it";
}

TEST_F(KRMRecordTest, ReleasedSlotIsClaimedAsAFreshRecord)
{
  krm_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("old", &R));
  // These values dirty the slot before release. KRMDestroy keeps plain fields such as Type, so the
  // clean values checked further down must come from the claim.
  R->Type = krmtWiki;
  R->State = krmsDown;
  R->FailCount = 9;
  bmset(&R->Flags, krmfThreadedActions);
  KUStrCpy(R->ClientName, "peer", sizeof(R->ClientName));
  ASSERT_EQ(SUCCESS, KRMDestroy(&R, nullptr));
  // A released slot is marked by a name starting with byte 1 rather than by an empty name.
  // KRMIsReal must reject it although the name is not empty.
  EXPECT_EQ('\1', KRM[0].Name[0]);
  EXPECT_EQ(FALSE, KRMIsReal(&KRM[0]));

  krm_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("new", &N));
  ASSERT_EQ(&KRM[0], N);
  EXPECT_STREQ("new", N->Name);
  EXPECT_EQ(krmtNONE, N->Type);
  EXPECT_EQ(krmsNONE, N->State);
  EXPECT_EQ(0, N->FailCount);
  EXPECT_FALSE(bmisset(&N->Flags, krmfThreadedActions));
  EXPECT_STREQ("", N->ClientName);
}

TEST_F(KRMRecordTest, FullTableRefusesAndKeepsTheFirstRefusedName)
{
  for (int I = 0; I < KMAX_RM; I++) {
    krm_t *R = nullptr;
    ASSERT_EQ(SUCCESS, KRMAdd(("rm" + std::to_string(I)).c_str(), &R));
  }
  // R points at a real record beforehand, so a refusal that forgot to clear the output would show
  // up as slot 0.
  krm_t *R = &KRM[0];
  EXPECT_EQ(FAILURE, KRMAdd("late", &R));
  EXPECT_EQ(nullptr, R);
  ASSERT_NE(nullptr, KSched.OFOID[kxoRM]);
  EXPECT_STREQ("late", KSched.OFOID[kxoRM]);
  EXPECT_EQ(FAILURE, KRMAdd("later", &R));
  EXPECT_STREQ("late", KSched.OFOID[kxoRM]) << "only the first refused name is kept";
  // The name lookup has to come before the check for a full table. "RM31" matches "rm31" from the
  // loop, which needs KMAX_RM to be at least 32.
  EXPECT_EQ(SUCCESS, KRMAdd("RM31", &R)) << "an existing name still resolves";
}

TEST_F(KRMRecordTest, DefaultsDependOnTheName)
{
  // The stored counter of 40 makes 41 the next number, and both rows below must see it.
  KSched.idStorage.setID(kirJobID, 40);
  krm_t *Peer = nullptr, *Plain = nullptr, *Internal = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("site.INBOUND", &Peer));
  ASSERT_EQ(SUCCESS, KRMAdd("pbs", &Plain));

  struct Row { const char *Name; krm_t *R; KRMTypeEnum Type; bool Client; };
  const Row Rows[] = {{"inbound peer", Peer, krmtKuvo, true}, {"plain", Plain, krmtPBS, false}};
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // Zeroing the counter makes sure that 41 is set by KRMSetDefaults. As both rows get 41, taking
    // the defaults reads the stored counter without using up a number.
    Rw.R->JobCounter = 0;
    ASSERT_EQ(SUCCESS, KRMSetDefaults(Rw.R));
    EXPECT_EQ(Rw.Type, Rw.R->Type);
    EXPECT_EQ(Rw.Client, bmisset(&Rw.R->Flags, krmfClient) == TRUE);
    EXPECT_EQ(krmapCheckSum, Rw.R->AuthType);
    // Both interfaces get 30,000,000 microseconds, which is 30 seconds.
    EXPECT_EQ(30000000UL, Rw.R->P[0].TimeoutInUSec);
    EXPECT_EQ(30000000UL, Rw.R->P[1].TimeoutInUSec);
    EXPECT_EQ(1, Rw.R->MaxJobHop);
    EXPECT_EQ(1, Rw.R->MaxNodeHop);
    EXPECT_EQ(-1, Rw.R->FailIteration);
    EXPECT_EQ(41, Rw.R->JobCounter) << "the number after the stored job-id counter";
    EXPECT_STREQ("", Rw.R->StageAction);
  }

  ASSERT_EQ(SUCCESS, KRMAdd("internal", &Internal));
  // The type is there before KRMSetDefaults runs, so KRMAdd itself recognises the name "internal".
  ASSERT_EQ(krmtS3, Internal->Type);
  ASSERT_EQ(SUCCESS, KRMSetDefaults(Internal));
  EXPECT_STREQ("tools/stagedata", Internal->StageAction);
  EXPECT_EQ(krmapNONE, Internal->AuthType) << "the internal queue gets only its staging tool";
  EXPECT_EQ(0UL, Internal->P[0].TimeoutInUSec);
  EXPECT_EQ(FAILURE, KRMSetDefaults(nullptr));
}

TEST_F(KRMRecordTest, InternalQueueIsMadeOnceAndCountsFromTheFloors)
{
  // With a minimum of 5 the first number to hand out is 5, and the stored counter, which holds the
  // last used number, must read 5 - 1 = 4.
  KSched.MinJobCounter = 5;
  krm_t *R = nullptr, *Again = nullptr;
  ASSERT_EQ(SUCCESS, KRMGetInternal(&R));
  ASSERT_NE(nullptr, R);
  EXPECT_STREQ("internal", R->Name);
  EXPECT_EQ(krmtS3, R->Type);
  EXPECT_TRUE(bmisset(&R->IFlags, krmifLocalQueue));
  EXPECT_EQ(R, KSched.InternalRM);
  EXPECT_EQ(TRUE, KSched.LocalQueueIsActive);
  EXPECT_EQ(5, R->JobCounter);
  EXPECT_EQ(4, KSched.idStorage.getID(kirJobID)) << "numbers below the counter count as used";
  ASSERT_EQ(SUCCESS, KRMGetInternal(&Again));
  EXPECT_EQ(R, Again);
  krm_t *Found = nullptr;
  EXPECT_EQ(SUCCESS, KRMFind("internal", &Found));
  EXPECT_EQ(R, Found) << "the internal queue lives in the table";
  EXPECT_EQ(FAILURE, KRMGetInternal(nullptr));

  // An emptied table leaves the scheduler's pointer stale: the queue is made again.
  KRMTableReset();
  // KSched.InternalRM is still non-null here but its slot has been emptied. Name and type are
  // checked because returning the old pointer unexamined would also give SUCCESS.
  krm_t *Fresh = nullptr;
  ASSERT_EQ(SUCCESS, KRMGetInternal(&Fresh));
  EXPECT_STREQ("internal", Fresh->Name);
  EXPECT_EQ(krmtS3, Fresh->Type);
}

TEST_F(KRMRecordTest, JobCounterWrapsAtTheMaximum)
{
  // The range is 10 to 12. Starting at 11 the calls return 11, 12 and 10, while the stored counter
  // goes 11, 12 and stays at 12.
  KSched.MinJobCounter = 10;
  KSched.MaxJobCounter = 12;
  krm_t R{};
  KUStrCpy(R.Name, "pbs", sizeof(R.Name));
  R.JobCounter = 11;
  EXPECT_EQ(11, KRMJobCounterIncrement(&R));
  EXPECT_EQ(12, R.JobCounter);
  EXPECT_EQ(11, KSched.idStorage.getID(kirJobID)) << "stored before it is used";
  EXPECT_EQ(12, KRMJobCounterIncrement(&R)) << "the maximum itself is handed out";
  EXPECT_EQ(10, R.JobCounter);
  EXPECT_EQ(10, KRMJobCounterIncrement(&R));
  EXPECT_EQ(12, KSched.idStorage.getID(kirJobID)) << "the stored counter is never lowered";

  R.JobCounter = 2; // below the minimum
  // The current value is returned as it is, even below the minimum; the range is applied to the
  // next value, which jumps from 2 to 10 instead of 3.
  EXPECT_EQ(2, KRMJobCounterIncrement(&R));
  EXPECT_EQ(10, R.JobCounter);
  EXPECT_EQ(0, KRMJobCounterIncrement(nullptr));
}

TEST_F(KRMRecordTest, StoredCounterNeverRepeatsANumberAfterARestart)
{
  krm_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRMGetInternal(&R));
  const int First = KRMJobCounterIncrement(R);
  const int Second = KRMJobCounterIncrement(R);
  // A restart: the record comes back from the stored counter.
  KRMTableReset();
  // A new process would have no pointer either, so the record can take its counter from nothing
  // but the stored one.
  KSched.InternalRM = nullptr;
  krm_t *After = nullptr;
  ASSERT_EQ(SUCCESS, KRMGetInternal(&After));
  const int Third = KRMJobCounterIncrement(After);
  EXPECT_LT(First, Second);
  EXPECT_LT(Second, Third) << "a number handed out before the restart came again";
}

TEST_F(KRMRecordTest, ConcurrentIncrementsHandOutDistinctNumbers)
{
  krm_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRMGetInternal(&R));
  constexpr int Threads = 4, Each = 250;
  // The outer vector has its full size before the threads start and each thread appends to its own
  // inner vector, so the test needs no lock of its own.
  std::vector<std::vector<int>> Got(Threads);
  std::vector<std::thread> T;
  for (int I = 0; I < Threads; I++)
    T.emplace_back([I, R, &Got] {
      for (int K = 0; K < Each; K++)
        Got[I].push_back(KRMJobCounterIncrement(R));
    });
  // The threads must be joined before Got is read or destroyed.
  for (std::thread &Th : T)
    Th.join();
  std::set<int> All;
  for (const std::vector<int> &G : Got)
    All.insert(G.begin(), G.end());
  // The set drops duplicates, so 4 * 250 = 1000 entries means that no number came twice.
  EXPECT_EQ(static_cast<size_t>(Threads * Each), All.size());
}

TEST_F(KRMRecordTest, SpoolDirectoryIsCheckedWithoutFollowingLinks)
{
  KTestTempDir Tmp("krmspool");
  ASSERT_FALSE(Tmp.Path.empty());
  struct Row { const char *Name; bool Strict; int Setup; unsigned Want; };
  // Setup: 0 missing, 1 own directory 0700, 2 symbolic link to a 0700 directory.
  const Row Rows[] = {
    {"missing directory is made sticky", false, 0, 01777},
    {"strict permissions", true, 0, 01755},
    {"own directory gets the missing bits", false, 1, 01777},
    {"link is not followed", false, 2, 0700},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // Clean drops the strict flag and the internal record of the previous row; the spool path has
    // to be set after it.
    Clean();
    const std::string Dir = Tmp.Path + "/spool" + std::to_string(N++);
    const std::string Target = Dir + ".target";
    if (Rw.Setup >= 1) {
      ASSERT_EQ(0, mkdir((Rw.Setup == 2 ? Target : Dir).c_str(), 0700));
      // mkdir filters its mode through the umask, so chmod sets exactly 0700.
      ASSERT_EQ(0, chmod((Rw.Setup == 2 ? Target : Dir).c_str(), 0700));
    }
    if (Rw.Setup == 2) {
      ASSERT_EQ(0, symlink(Target.c_str(), Dir.c_str()));
    }
    KUStrCpy(KSched.SpoolDir, Dir.c_str(), sizeof(KSched.SpoolDir));
    if (Rw.Strict)
      bmset(&KSched.Flags, kschedfStrictSpoolDirPermissions);
    krm_t *R = nullptr;
    ASSERT_EQ(SUCCESS, KRMAddInternal(&R));
    ASSERT_NE(nullptr, R);
    struct stat S;
    // In the link case the target is examined directly. Its mode must still be 0700, which shows
    // that nothing was changed through the link.
    ASSERT_EQ(0, stat((Rw.Setup == 2 ? Target : Dir).c_str(), &S));
    // The mask keeps the permission and sticky bits and drops the file type bits.
    EXPECT_EQ(Rw.Want, S.st_mode & 07777);
  }
}

TEST_F(KRMRecordTest, DestroyReleasesOwnedDataAndCallsTheDriver)
{
  // The counter is static because a lambda used as a plain function pointer cannot capture. It is
  // zeroed separately, as a static keeps its value if the test is repeated in one process.
  static int Freed = 0;
  Freed = 0;
  KRMFunc[krmtWiki].Free = [](krm_t *) { Freed++; return SUCCESS; };
  krm_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("wiki", &R));
  R->Type = krmtWiki;
  KUStrDup(&R->Description, "site scheduler");
  KUStrDup(&R->SubmitCmd, "/bin/true");
  R->P[0].RespTotalCount[krmJobStart] = 3;
  R->P[0].FailMsg[0] = "boom";
  char EMsg[KMAX_LINE] = "stale";
  // Keep holds the slot address for the checks after the release, since KRMDestroy is given the
  // address of R and may change it.
  krm_t *Keep = R;
  ASSERT_EQ(SUCCESS, KRMDestroy(&R, EMsg));
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(1, Freed);
  EXPECT_EQ(nullptr, Keep->Description);
  EXPECT_EQ(nullptr, Keep->SubmitCmd);
  EXPECT_EQ(0, Keep->P[0].RespTotalCount[krmJobStart]);
  EXPECT_EQ("", Keep->P[0].FailMsg[0]);
  EXPECT_EQ(krmtWiki, Keep->Type) << "other fields keep their values";
  krm_t *Found = nullptr;
  EXPECT_EQ(FAILURE, KRMFind("wiki", &Found));
  krm_t *None = nullptr;
  // Releasing nothing counts as success, both for a null record and for a null pointer to one.
  EXPECT_EQ(SUCCESS, KRMDestroy(&None, nullptr));
  EXPECT_EQ(SUCCESS, KRMDestroy(nullptr, nullptr));
}

TEST_F(KRMRecordTest, ComputeCountLeavesOutInternalClientAndNonComputeManagers)
{
  struct Row { const char *Name; KRMFlagEnum Flag; KRMResourceTypeEnum RType; bool Counted; };
  const Row Rows[] = {
    {"plain", krmfNONE, krmrtNONE, true},          {"compute", krmfNONE, krmrtCompute, true},
    {"storage", krmfNONE, krmrtStorage, false},    {"client", krmfClient, krmrtNONE, false},
    {"nocreateall", krmfNoCreateAll, krmrtNONE, false},
    {"nocreateresource", krmfNoCreateResource, krmrtCompute, false},
    {"template", krmfTemplate, krmrtNONE, false},
  };
  // Want ends at 2, for "plain" and "compute": a manager without resource types counts as compute,
  // while a create-blocking flag leaves one out even with the compute type set.
  int Want = 0;
  for (const Row &Rw : Rows) {
    krm_t *R = nullptr;
    ASSERT_EQ(SUCCESS, KRMAdd(Rw.Name, &R));
    ASSERT_EQ(SUCCESS, KRMSetDefaults(R));
    if (Rw.Flag != krmfNONE)
      bmset(&R->Flags, Rw.Flag);
    if (Rw.RType != krmrtNONE)
      bmset(&R->RTypes, Rw.RType);
    Want += Rw.Counted ? 1 : 0;
  }
  // The released record would otherwise qualify like "plain", so counting its slot would give 3.
  krm_t *Gone = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("gone", &Gone));
  ASSERT_EQ(SUCCESS, KRMSetDefaults(Gone));
  ASSERT_EQ(SUCCESS, KRMDestroy(&Gone, nullptr));

  int Count = -1;
  ASSERT_EQ(SUCCESS, KRMGetComputeRMCount(&Count));
  EXPECT_EQ(Want, Count);
  EXPECT_NE(nullptr, KSched.InternalRM) << "the internal queue is made first";
  EXPECT_EQ(FAILURE, KRMGetComputeRMCount(nullptr));
}

TEST_F(KRMRecordTest, CheckConfigSettlesResourceTypes)
{
  krm_t *Nat = nullptr, *Explicit = nullptr, *Info = nullptr, *Pbs = nullptr, *Internal = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("nat", &Nat));
  ASSERT_EQ(SUCCESS, KRMAdd("nat2", &Explicit));
  ASSERT_EQ(SUCCESS, KRMAdd("info", &Info));
  ASSERT_EQ(SUCCESS, KRMAdd("pbs", &Pbs));
  ASSERT_EQ(SUCCESS, KRMGetInternal(&Internal));
  // The types are assigned directly, so Nat keeps TypeIsExplicit unset and gets the krmstAgFull
  // sub-type. Explicit differs by having the flag set.
  Nat->Type = krmtNative;
  Explicit->Type = krmtKWS;
  Explicit->TypeIsExplicit = TRUE;
  Info->Type = krmtNative;
  bmset(&Info->RTypes, krmrtInfo);
  Pbs->Type = krmtPBS;
  for (krm_t *R : {Nat, Explicit, Info, Pbs, Internal})
    ASSERT_EQ(SUCCESS, KRMCheckConfig(R));

  EXPECT_EQ(krmstAgFull, Nat->SubType);
  EXPECT_EQ(krmstNONE, Explicit->SubType) << "an explicit type keeps its sub-type";
  EXPECT_TRUE(bmisset(&Nat->RTypes, krmrtCompute));
  EXPECT_TRUE(bmisset(&Pbs->RTypes, krmrtCompute));
  EXPECT_FALSE(bmisset(&Info->RTypes, krmrtCompute)) << "types given are kept";
  EXPECT_EQ(Info, KSched.InfoRM);
  EXPECT_EQ(TRUE, bmisclear(&Internal->RTypes)) << "the internal queue stays without types";
  EXPECT_EQ(FAILURE, KRMCheckConfig(nullptr));
}

TEST_F(KRMRecordTest, RegisteredLibraryServesTheLowerLibraries)
{
  krmdir_t D{};
  D.Add = KRMAdd;
  D.SetDefaults = KRMSetDefaults;
  D.GetInternal = KRMGetInternal;
  KRMDirSet(&D);
  krm_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRMDirAdd("x.INBOUND", &R));
  ASSERT_EQ(SUCCESS, KRMDirSetDefaults(R));
  EXPECT_EQ(krmtKuvo, R->Type);
  krm_t *I = nullptr;
  ASSERT_EQ(SUCCESS, KRMDirGetInternal(&I));
  EXPECT_EQ(KSched.InternalRM, I);
  // Clean does not call this, so the test drops the registration itself.
  KRMDirReset();
}

class KRMRecordJobTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    // The base is set up first and torn down last, so the table is emptied while the base's state
    // is in place.
    KJobTestBase::SetUp();
    KRMTableReset();
  }
  void TearDown() override
  {
    KRMTableReset();
    KJobTestBase::TearDown();
  }
};

TEST_F(KRMRecordJobTest, InternalCounterRisesAboveEveryLiveJobNumber)
{
  // Just "site.17" and "site.5" end in a number after the dot. The other three cover letters, no
  // dot and nothing after the dot, and must not disturb the result.
  for (const char *Name : {"site.17", "site.5", "odd.x", "plain", "trail."})
    ASSERT_NE(nullptr, Live(Name));
  krm_t R{};
  KUStrCpy(R.Name, "internal", sizeof(R.Name));
  R.JobCounter = 3;

  ASSERT_EQ(SUCCESS, KRMUpdateInternalJobCounter(&R));
  EXPECT_EQ(3, R.JobCounter) << "only with the server's own job ids";

  KSched.UseKuvoJobID = TRUE;
  ASSERT_EQ(SUCCESS, KRMUpdateInternalJobCounter(&R));
  // The highest live number is 17, so the counter becomes 17 + 1 = 18 and 17 is stored as used.
  EXPECT_EQ(18, R.JobCounter);
  EXPECT_EQ(17, KSched.idStorage.getID(kirJobID));

  R.JobCounter = 40;
  ASSERT_EQ(SUCCESS, KRMUpdateInternalJobCounter(&R));
  EXPECT_EQ(40, R.JobCounter) << "a counter already above is kept";
  EXPECT_EQ(FAILURE, KRMUpdateInternalJobCounter(nullptr));
}
