/*
 * Drives the per-job list of block records through its add, look-up, compare, copy and free calls
 * and checks what the list then holds. A record built on the heap is handed to KJobAddBlockInfo,
 * which files it under a partition key and, for a partition other than the global one, may also
 * copy it into the global record. The look-ups then read it back by partition, with a null
 * partition standing for the global record. The tests share the scheduler clock and the partition
 * table, so the fixture sets both before a job is made. The last two tests watch two values kept
 * on the job, a stamp that moves with changes and a print that depends on content.
 */
#include "KJobBlock.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobTestJobs.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Gives a test one job with no block records, a global partition in slot 0, and partitions p3 and
// p5. The clock stands still unless a test advances KSched.Time itself, so creation times can be
// compared exactly.
class KJobBlockTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KJobTestReset();
    // Block times come from the scheduler clock in simulation with real-time policy.
    KSched.Mode = ksmSim;
    KSched.TimePolicy = ktpReal;
    // The base for the creation times expected below: a test that adds 60 before filing looks for
    // 1700000060.
    KSched.Time = 1700000000;
    KParReset();
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    // The slots are deliberately not adjacent, and Index must equal the slot number because it
    // becomes part of the record's key: slot 3 gives "p3_3".
    for (int I : {3, 5}) {
      snprintf(KPar[I].Name, sizeof(KPar[I].Name), "p%d", I);
      KPar[I].Index = I;
    }
    J = KJobTestNew("block.1");
  }
  void TearDown() override
  {
    KJobTestFree(&J);
    KParReset();
  }

  // A fresh record with Reason and a copy of Msg (may be null).
  static kjblockinfo_t *Make(KJobNonEType Reason, const char *Msg, int PIndex = 0)
  {
    // Value-initialisation leaves CTime at 0 and BlockMsg null, so a null Msg yields a record
    // without a message rather than one with an empty text. The caller owns the result until
    // KJobAddBlockInfo accepts it; otherwise it must go to KJobBlockInfoFree.
    kjblockinfo_t *BI = new kjblockinfo_t{};
    BI->BlockReason = Reason;
    BI->PIndex = PIndex;
    if (Msg != nullptr)
      KUStrDup(&BI->BlockMsg, Msg);
    return BI;
  }

  kjob_t *J = nullptr;
};

// One add produces two records: the one filed under "p3_3" and a separate copy under "ALL_0".
TEST_F(KJobBlockTest, FirstBlockOfAPartitionIsMirroredIntoTheGlobalRecord)
{
  ASSERT_EQ(SUCCESS, KJobAddBlockInfo(J, &KPar[3], Make(kjneHold, "held by admin", 3)));

  EXPECT_EQ(2, KULLGetCount(J->BlockInfo));
  kln_t *L = nullptr;
  EXPECT_TRUE(KULLCheckCS(J->BlockInfo, "p3_3", &L));
  EXPECT_TRUE(KULLCheckCS(J->BlockInfo, "ALL_0", &L));

  const kjblockinfo_t *G = nullptr;
  ASSERT_EQ(SUCCESS, KJobGetBlockInfo(J, nullptr, &G));
  EXPECT_EQ(kjneHold, G->BlockReason);
  EXPECT_STREQ("held by admin", G->BlockMsg);
  // PIndex therefore tells where the block arose, not which key the record is filed under: the
  // record at "ALL_0" carries 3, not 0.
  EXPECT_EQ(3, G->PIndex) << "the copy keeps the partition it came from";
  EXPECT_EQ(1700000000, G->CTime);

  const kjblockinfo_t *P3 = nullptr;
  ASSERT_EQ(SUCCESS, KJobGetBlockInfo(J, &KPar[3], &P3));
  EXPECT_NE(P3, G) << "the global record is a copy, not the same record";
  EXPECT_EQ(1700000000, P3->CTime);
}

// A partition's record goes by "<name>_<index>", whatever the name's length and the index's
// digits; partitions whose keys differ only in the index keep records of their own.
TEST_F(KJobBlockTest, RecordsGoByPartitionNameAndIndex)
{
  const std::string Long(64, 'q'); // the longest partition name
  struct Row {
    const char *Name;
    int Index;
    std::string Key;
  };
  // The keys are chosen to overlap: "p_1" is the beginning of both "p_11" and "p_1_2", so a
  // look-up that compared just a prefix could return the wrong record.
  const Row Rows[] = {
      {"p", 1, "p_1"}, {"p", 11, "p_11"}, {"p_1", 2, "p_1_2"}, {Long.c_str(), 7, Long + "_7"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Key);
    kpar_t P{};
    KUStrCpy(P.Name, R.Name, sizeof(P.Name));
    // Guards the longest row: a name cut short on copying would make the expected key wrong and
    // blame the block list for it.
    ASSERT_STREQ(R.Name, P.Name);
    P.Index = R.Index;
    ASSERT_EQ(SUCCESS, KJobAddBlockInfo(J, &P, Make(kjneHold, R.Key.c_str(), R.Index)));
    kln_t *L = nullptr;
    EXPECT_TRUE(KULLCheckCS(J->BlockInfo, R.Key.c_str(), &L));
  }
  // Reading back waits until all rows are filed, so a later row that overwrote an earlier one
  // shows up as a wrong message. The partitions are rebuilt as new local objects, which shows that
  // records are found by name and index and not by the partition's address.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Key);
    kpar_t P{};
    KUStrCpy(P.Name, R.Name, sizeof(P.Name));
    P.Index = R.Index;
    const kjblockinfo_t *BI = nullptr;
    ASSERT_EQ(SUCCESS, KJobGetBlockInfo(J, &P, &BI));
    EXPECT_STREQ(R.Key.c_str(), BI->BlockMsg);
  }
}

TEST_F(KJobBlockTest, SameBlockInAnotherPartitionLeavesTheGlobalCopyAlone)
{
  ASSERT_EQ(SUCCESS, KJobAddBlockInfo(J, &KPar[3], Make(kjneNoResource, "no nodes", 3)));
  const kjblockinfo_t *G1 = nullptr;
  ASSERT_EQ(SUCCESS, KJobGetBlockInfo(J, nullptr, &G1));

  // Moving the clock separates the two adds: had the global copy been rewritten by the second one,
  // its CTime would read 1700000100 and its PIndex 5.
  KSched.Time += 100;
  ASSERT_EQ(SUCCESS, KJobAddBlockInfo(J, &KPar[5], Make(kjneNoResource, "no nodes", 5)));

  const kjblockinfo_t *G2 = nullptr;
  ASSERT_EQ(SUCCESS, KJobGetBlockInfo(J, nullptr, &G2));
  EXPECT_EQ(G1, G2);
  EXPECT_EQ(3, G2->PIndex);
  EXPECT_EQ(1700000000, G2->CTime);
  // Three records: p3, p5 and the one global copy they share.
  EXPECT_EQ(3, KULLGetCount(J->BlockInfo));
  EXPECT_EQ(kjneNoResource, KJobGetBlockReason(J, &KPar[5]));
}

// Filing again under the same key replaces the record, and because reason and message now differ
// from the global copy, that is renewed too, with the later time.
TEST_F(KJobBlockTest, DifferentBlockReplacesThePartitionAndGlobalRecords)
{
  ASSERT_EQ(SUCCESS, KJobAddBlockInfo(J, &KPar[3], Make(kjneHold, "held", 3)));
  KSched.Time += 60;
  ASSERT_EQ(SUCCESS, KJobAddBlockInfo(J, &KPar[3], Make(kjneStartDate, "starts later", 3)));

  EXPECT_EQ(2, KULLGetCount(J->BlockInfo)) << "one record per partition";
  EXPECT_EQ(kjneStartDate, KJobGetBlockReason(J, &KPar[3]));
  EXPECT_STREQ("starts later", KJobGetBlockMsg(J, &KPar[3]));
  EXPECT_EQ(kjneStartDate, KJobGetBlockReason(J, nullptr));
  EXPECT_STREQ("starts later", KJobGetBlockMsg(J, nullptr));
  const kjblockinfo_t *G = nullptr;
  ASSERT_EQ(SUCCESS, KJobGetBlockInfo(J, nullptr, &G));
  EXPECT_EQ(1700000060, G->CTime);
}

TEST_F(KJobBlockTest, GlobalBlockIsNotThePartitionsBlock)
{
  ASSERT_EQ(SUCCESS, KJobAddBlockInfo(J, nullptr, Make(kjneSysLimits, "too big")));
  EXPECT_EQ(1, KULLGetCount(J->BlockInfo)) << "a global block has nothing to mirror";
  EXPECT_EQ(kjneNONE, KJobGetBlockReason(J, &KPar[3]));
  EXPECT_EQ(nullptr, KJobGetBlockMsg(J, &KPar[3]));
  // A non-null marker that is never dereferenced: it proves that a failed look-up sets the output
  // to null instead of leaving it untouched.
  const kjblockinfo_t *BI = reinterpret_cast<const kjblockinfo_t *>(0x1);
  EXPECT_EQ(FAILURE, KJobGetBlockInfo(J, &KPar[3], &BI));
  EXPECT_EQ(nullptr, BI);
  EXPECT_EQ(kjneSysLimits, KJobGetBlockReason(J, nullptr));
}

// A stored kjneNONE and a missing record give the same answer from KJobGetBlockReason. The return
// code of KJobGetBlockInfo tells them apart: SUCCESS here, FAILURE when nothing is filed.
TEST_F(KJobBlockTest, NoneReasonIsStoredAndReadsAsNoReason)
{
  ASSERT_EQ(SUCCESS, KJobAddBlockInfo(J, &KPar[5], Make(kjneNONE, nullptr, 5)));
  const kjblockinfo_t *BI = nullptr;
  EXPECT_EQ(SUCCESS, KJobGetBlockInfo(J, &KPar[5], &BI));
  EXPECT_EQ(kjneNONE, KJobGetBlockReason(J, &KPar[5]));
  EXPECT_EQ(nullptr, KJobGetBlockMsg(J, &KPar[5]));
}

// A missing record matches nothing, not even kjneNONE with a null message, so a caller cannot take
// "no record" for "same block".
TEST_F(KJobBlockTest, CompareTreatsAMissingMessageAsEmpty)
{
  kjblockinfo_t *NoMsg = Make(kjneHold, nullptr);
  kjblockinfo_t *Msg = Make(kjneHold, "held");
  struct Row {
    const char *Name;
    const kjblockinfo_t *BI;
    KJobNonEType Reason;
    const char *Msg;
    kbool_t Want;
  };
  const Row Rows[] = {
    {"null message equals empty", NoMsg, kjneHold, "", TRUE},
    {"both null", NoMsg, kjneHold, nullptr, TRUE},
    {"empty equals null message", Msg, kjneHold, "held", TRUE},
    {"message differs", Msg, kjneHold, "held!", FALSE},
    {"null against text", NoMsg, kjneHold, "held", FALSE},
    {"text against null", Msg, kjneHold, nullptr, FALSE},
    {"reason differs", Msg, kjneState, "held", FALSE},
    {"no record", nullptr, kjneNONE, nullptr, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KJobCmpBlockInfo(R.BI, R.Reason, R.Msg));
  }
  KJobBlockInfoFree(&NoMsg);
  KJobBlockInfoFree(&Msg);
}

TEST_F(KJobBlockTest, DuplicateCopiesTheRecordAndReplacesTheTarget)
{
  kjblockinfo_t *Src = Make(kjnePartitionAccess, "no access", 7);
  // Set to a value other than 0 so that the check on Dst->CTime means something: the copy does not
  // take over the creation time.
  Src->CTime = 99;
  kjblockinfo_t *Dst = Make(kjneHold, "old");
  ASSERT_EQ(SUCCESS, KJobDupBlockInfo(&Dst, Src));
  ASSERT_NE(nullptr, Dst);
  EXPECT_EQ(7, Dst->PIndex);
  EXPECT_EQ(kjnePartitionAccess, Dst->BlockReason);
  EXPECT_STREQ("no access", Dst->BlockMsg);
  EXPECT_NE(Src->BlockMsg, Dst->BlockMsg) << "the message is copied";
  EXPECT_EQ(0, Dst->CTime);

  EXPECT_EQ(FAILURE, KJobDupBlockInfo(&Dst, nullptr));
  EXPECT_NE(nullptr, Dst) << "a failed copy leaves the target alone";
  EXPECT_EQ(FAILURE, KJobDupBlockInfo(nullptr, Src));
  KJobBlockInfoFree(&Src);
  KJobBlockInfoFree(&Dst);
  EXPECT_EQ(nullptr, Dst);
  // Freeing is repeatable: the first call set Dst to null, and a pointer to null, or a null
  // argument, still counts as success.
  EXPECT_EQ(SUCCESS, KJobBlockInfoFree(&Dst));
  EXPECT_EQ(SUCCESS, KJobBlockInfoFree(nullptr));
}

// Ownership passes only on success. After either refusal BI still belongs to the test, which frees
// it, and the job has not even an empty list.
TEST_F(KJobBlockTest, AddRefusesMissingArgumentsAndTakesNothing)
{
  kjblockinfo_t *BI = Make(kjneHold, "held");
  EXPECT_EQ(FAILURE, KJobAddBlockInfo(nullptr, &KPar[3], BI));
  EXPECT_EQ(FAILURE, KJobAddBlockInfo(J, &KPar[3], nullptr));
  EXPECT_EQ(nullptr, J->BlockInfo);
  KJobBlockInfoFree(&BI); // still the caller's
  EXPECT_EQ(kjneNONE, KJobGetBlockReason(nullptr, nullptr));
  EXPECT_EQ(FAILURE, KJobGetBlockInfo(J, nullptr, nullptr));
}

TEST(KJobBlockReason, NamesMatchTheReasons)
{
  EXPECT_STREQ("[NONE]", KJobBlockReason[kjneNONE]);
  EXPECT_STREQ("PartitionAccess", KJobBlockReason[kjnePartitionAccess]);
  EXPECT_STREQ("RMSubmissionFailure", KJobBlockReason[kjneRMSubmitFailure]);
  EXPECT_STREQ("SysLimits", KJobBlockReason[kjneSysLimits]);
  // The name table ends in a null entry at kjneLAST, so a new reason needs its name placed ahead
  // of that entry and at the position of its enum value.
  EXPECT_EQ(nullptr, KJobBlockReason[kjneLAST]);
}

} // namespace

namespace {
// Every change of a job's block list or of a record in it moves the job's block stamp to a
// value no job had before; looking records up, comparing them and copying one out leave it.
TEST_F(KJobBlockTest, EveryChangeMovesTheStampAndNothingElseDoes)
{
  // A second job whose changes must leave J's stamp alone and whose stamp values J must not reuse
  // later.
  kjob_t *Other = KJobTestNew("block.2");
  struct Row {
    const char *Name;
    std::function<void()> Step;
    bool Moves;
  };
  // The steps run in order on one list, and later rows build on what earlier ones left, so they
  // cannot be reordered freely. The look-up row also asks for p5, which has no record yet: a miss
  // must not move the stamp either. Filing an identical record does move it, since the stamp
  // follows the act of changing and not the content.
  const Row Rows[] = {
      {"the first record made", [&] { KJobAddBlockInfo(J, &KPar[3], Make(kjneHold, "a", 3)); }, true},
      {"a record looked up", [&] {
         const kjblockinfo_t *BI = nullptr;
         KJobGetBlockInfo(J, &KPar[3], &BI);
         KJobGetBlockReason(J, nullptr);
         KJobGetBlockMsg(J, &KPar[5]);
       }, false},
      {"a record compared and copied out", [&] {
         const kjblockinfo_t *BI = nullptr;
         kjblockinfo_t *Copy = nullptr;
         KJobGetBlockInfo(J, nullptr, &BI);
         KJobCmpBlockInfo(BI, kjneHold, "a");
         KJobDupBlockInfo(&Copy, BI);
         KJobBlockInfoFree(&Copy);
       }, false},
      {"another job's record made", [&] { KJobAddBlockInfo(Other, nullptr, Make(kjneHold, "b")); }, false},
      {"the same record filed again", [&] { KJobAddBlockInfo(J, &KPar[3], Make(kjneHold, "a", 3)); }, true},
      {"a record replaced in place", [&] { KJobAddBlockInfo(J, &KPar[3], Make(kjneNONE, nullptr, 3)); }, true},
      {"the global record replaced", [&] { KJobAddBlockInfo(J, nullptr, Make(kjneState, "s")); }, true},
      {"a record of a second partition", [&] { KJobAddBlockInfo(J, &KPar[5], Make(kjneHold, "c", 5)); }, true},
      {"the list freed", [&] { KJobBlockInfoListFree(J); }, true},
      {"a record after the list went", [&] { KJobAddBlockInfo(J, nullptr, Make(kjneNONE, nullptr)); }, true},
  };
  std::vector<unsigned long> Seen = {J->BlockInfoStamp, Other->BlockInfoStamp};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const unsigned long Before = J->BlockInfoStamp;
    R.Step();
    // An unmoved stamp is already in Seen, so such a row has to stop before the uniqueness check.
    if (!R.Moves) {
      EXPECT_EQ(Before, J->BlockInfoStamp);
      continue;
    }
    EXPECT_NE(0UL, J->BlockInfoStamp);
    EXPECT_EQ(Seen.end(), std::find(Seen.begin(), Seen.end(), J->BlockInfoStamp))
        << "a value no job had before";
    Seen.push_back(J->BlockInfoStamp);
    Seen.push_back(Other->BlockInfoStamp);
  }
  KJobTestFree(&Other);
}
} // namespace

namespace {
// The block print (kjob_t::BlockInfoPrint) follows what the list holds, whichever road made
// it: each record's key, partition, reason and message (a missing message is not an empty
// one) and the order of the records, but not the times the records were made or what was
// filed and replaced before. Lists that hold the same give the same print; any two that
// differ, different ones; an empty list 0.
TEST_F(KJobBlockTest, ThePrintFollowsWhatTheListHoldsWhicheverRoadMadeIt)
{
  struct Build {
    const char *Name;
    int Holds; // builds with the same number leave the same list
    std::function<void(kjob_t *)> Make;
  };
  // Returns a step that files one record under p3. The inner lambda captures by value because it
  // runs after P3 has returned; the message pointers stay valid as they are string literals.
  // PIndex can differ from 3 to vary the record's content while its key stays the same.
  auto P3 = [](KJobNonEType Why, const char *Msg, int PIndex = 3) {
    return [=](kjob_t *X) { KJobAddBlockInfo(X, &KPar[3], Make(Why, Msg, PIndex)); };
  };
  // Most rows change one thing against the first: message, reason, PIndex, key or order. The row
  // with the other order gives its global record PIndex 3, so that it equals the mirror made by
  // the first row and order is left as the difference.
  const Build Builds[] = {
      {"a partition's record and its mirror", 1, P3(kjneHold, "a")},
      {"the same after another record, later", 1,
       [&](kjob_t *X) {
         P3(kjneHold, "x")(X);
         // The clock is not set back, so this row's final record is made at 1700000010 while the
         // first row's was made at 1700000000; equal prints show that time does not count.
         KSched.Time += 10;
         P3(kjneHold, "a")(X);
       }},
      {"the same again after the list went", 1,
       [&](kjob_t *X) {
         P3(kjneState, "gone")(X);
         KJobBlockInfoListFree(X);
         P3(kjneHold, "a")(X);
         const kjblockinfo_t *BI = nullptr;
         KJobGetBlockInfo(X, &KPar[3], &BI);
         KJobGetBlockMsg(X, nullptr);
       }},
      {"the same records in the other order", 2,
       [](kjob_t *X) {
         KJobAddBlockInfo(X, nullptr, Make(kjneHold, "a", 3));
         KJobAddBlockInfo(X, &KPar[3], Make(kjneHold, "a", 3));
       }},
      {"another message", 3, P3(kjneHold, "b")},
      {"another reason", 4, P3(kjneState, "a")},
      {"another partition in the records", 5, P3(kjneHold, "a", 4)},
      {"another key", 6,
       [](kjob_t *X) { KJobAddBlockInfo(X, &KPar[5], Make(kjneHold, "a", 3)); }},
      {"no message", 7, P3(kjneHold, nullptr)},
      {"an empty message", 8,
       [](kjob_t *X) {
         // A copy cuts an empty text to none: the record is given one before it is filed.
         kjblockinfo_t *BI = Make(kjneHold, "e", 3);
         // Overwriting the first character keeps the pointer non-null, which gives an empty
         // message as distinct from the missing one in the row before.
         BI->BlockMsg[0] = '\0';
         KJobAddBlockInfo(X, &KPar[3], BI);
       }},
      {"nothing", 0, [](kjob_t *) {}},
      {"a list freed", 0,
       [&](kjob_t *X) {
         P3(kjneHold, "a")(X);
         KJobBlockInfoListFree(X);
       }},
  };
  std::vector<unsigned long long> Prints;
  for (const Build &B : Builds) {
    SCOPED_TRACE(B.Name);
    // A new job per row keeps one build's records out of the next, and the print is saved by value
    // before the job is freed.
    kjob_t *X = KJobTestNew("block.p");
    B.Make(X);
    Prints.push_back(X->BlockInfoPrint);
    EXPECT_EQ(B.Holds == 0, X->BlockInfoPrint == 0);
    KJobTestFree(&X);
  }
  // Compares each pair once, and both ways: the 12 builds make 66 pairs, of which 4 must agree
  // (three within number 1, one within number 0) and 62 must differ.
  for (size_t I = 0; I < Prints.size(); I++)
    for (size_t K = I + 1; K < Prints.size(); K++)
      EXPECT_EQ(Builds[I].Holds == Builds[K].Holds, Prints[I] == Prints[K])
          << Builds[I].Name << " / " << Builds[K].Name;
}
} // namespace
