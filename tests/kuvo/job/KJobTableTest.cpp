// The job tables and the validity test.
#include "KJobTable.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KJobLife.h"
#include "KJobTestUtil.h"
#include "KTestLog.h"
#include "KUMem.h"
#include "KUStr.h"

class KJobTableTest : public KJobTestBase {};

TEST_F(KJobTableTest, ValidityRejectsNullOneUnknownAndBadNames)
{
  kjob_t *J = Live("j1");
  ASSERT_NE(nullptr, J);
  kjob_t Stack{}; // made without KJobCreate
  snprintf(Stack.Name, sizeof(Stack.Name), "%s", "stack");

  struct Row {
    const char *Name;
    const kjob_t *J;
    kbool_t Want;
  };
  const Row Rows[] = {
    {"null", nullptr, FALSE},
    {"the value 1", reinterpret_cast<const kjob_t *>(1), FALSE},
    {"record not made by creation", &Stack, FALSE},
    {"created record", J, TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KJobPtrIsValid(R.J));
  }

  // The first character of the name decides, printable as in the C locale.
  const struct {
    char First;
    kbool_t Want;
  } Firsts[] = {{'\x01', FALSE}, {'\0', FALSE}, {'\x1f', FALSE}, {' ', TRUE},
                {'~', TRUE},     {'\x7f', FALSE}, {'\x80', FALSE}, {'\xe9', FALSE}};
  for (const auto &F : Firsts) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(F.First)));
    J->Name[0] = F.First;
    EXPECT_EQ(F.Want, KJobPtrIsValid(J));
  }
  snprintf(J->Name, sizeof(J->Name), "%s", "j1");
}

// What a walk of the live table must hand back: the first entry as it stands, then each
// later entry whose record passes the validity test.
static std::vector<const kjob_t *> __WalkOracle()
{
  std::vector<const kjob_t *> Want;
  for (const auto &E : KJobHT)
    if (Want.empty() || KJobPtrIsValid(E.second) == TRUE)
      Want.push_back(E.second);
  return Want;
}

static std::vector<const kjob_t *> __Walk()
{
  std::vector<const kjob_t *> Got;
  job_iter It;
  kjob_t *J = nullptr;
  KJobIterInit(&It);
  while (KJobTableIterate(&It, &J) == SUCCESS)
    Got.push_back(J);
  return Got;
}

TEST_F(KJobTableTest, LiveWalksAndEntryTestAgreeWithTheValidityTest)
{
  // Created, freed-and-made-again (likely at the freed address), badly named and foreign
  // records filed in the live table: the walk's test and the entry test give the answer of
  // the full validity test, on the table's chain and on the walk's kept order.
  kjob_t *A = Live("wa"), *B = Live("wb"), *Bad = Live("wbad");
  kjob_t *Gone = Live("wgone");
  const kjob_t *Stale = Gone;
  ASSERT_EQ(SUCCESS, KJobRemove(&Gone));
  kjob_t *Again = Live("wagain");
  Bad->Name[0] = '\x01';
  kjob_t Foreign{}; // made without KJobCreate, filed by hand
  snprintf(Foreign.Name, sizeof(Foreign.Name), "%s", "wforeign");
  kjob_t *Heap = new kjob_t{}; // likewise, on the heap
  snprintf(Heap->Name, sizeof(Heap->Name), "%s", "wheap");

  struct Row {
    const char *Name;
    const kjob_t *J;
    kbool_t Want;
  };
  const Row Rows[] = {
    {"created", A, TRUE},           {"created too", B, TRUE},
    {"bad name", Bad, FALSE},       {"made again", Again, TRUE},
    {"foreign", &Foreign, FALSE},   {"foreign on the heap", Heap, FALSE},
    {"null", nullptr, FALSE},
  };
  for (int Step = 0; Step < 3; Step++) {
    // 0: only created records filed; 1: the foreign ones filed too; 2: filed and removed.
    if (Step == 1) {
      ASSERT_EQ(SUCCESS, KJobTableInsert(Foreign.Name, &Foreign));
      ASSERT_EQ(SUCCESS, KJobTableInsert(Heap->Name, Heap));
    }
    if (Step == 2) {
      ASSERT_EQ(SUCCESS, KJobTableRemove(Foreign.Name));
      ASSERT_EQ(SUCCESS, KJobTableRemove(Heap->Name));
    }
    for (const Row &R : Rows) {
      SCOPED_TRACE(testing::Message() << "step " << Step << ": " << R.Name);
      EXPECT_EQ(R.Want, KJobPtrIsValid(R.J));
      const bool Filed = R.J != nullptr && ((R.J != &Foreign && R.J != Heap) || Step == 1);
      EXPECT_EQ(Filed ? R.Want : FALSE, KJobLiveEntryIsValid(R.J));
    }
    if (Stale != Again) {
      EXPECT_EQ(FALSE, KJobPtrIsValid(Stale));
    }
    for (bool Memo : {true, false}) {
      SCOPED_TRACE(testing::Message() << "step " << Step << (Memo ? ", kept order" : ", chain"));
      KJobTableWalkPlaceMemo(Memo);
      __Walk(); // the first walk makes the kept order
      EXPECT_EQ(__WalkOracle(), __Walk());
    }
    KJobTableWalkPlaceMemo(true);
  }
  delete Heap;
  snprintf(Bad->Name, sizeof(Bad->Name), "%s", "wbad");
}

TEST_F(KJobTableTest, DestroyedRecordIsInvalidWithoutBeingRead)
{
  kjob_t *J = Live("gone");
  const kjob_t *Stale = J;
  ASSERT_EQ(SUCCESS, KJobRemove(&J));
  EXPECT_EQ(nullptr, J);
  // The address is no longer known: the answer comes without touching freed memory (ASan
  // builds would report a read).
  EXPECT_EQ(FALSE, KJobPtrIsValid(Stale));
}

TEST_F(KJobTableTest, InsertingADifferentRecordUnderALiveNameFailsAndKeepsTheFirst)
{
  KTestLog Log;
  Log.Start(0);
  bmset(&klog.FacilityBM, fCORE);
  kjob_t *First = Live("dup");
  kjob_t *Second = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("dup", FALSE, &Second, nullptr));
  EXPECT_EQ(FAILURE, KJobTableInsert("dup", Second));
  kjob_t *Found = nullptr;
  ASSERT_EQ(SUCCESS, KJobTableFind("dup", &Found));
  EXPECT_EQ(First, Found);
  // The same record again: refused with the other line.
  EXPECT_EQ(FAILURE, KJobTableInsert("dup", First));
  KJobDestroy(&Second);
  // Destroying the unfiled namesake left the live one filed.
  ASSERT_EQ(SUCCESS, KJobTableFind("dup", &Found));
  EXPECT_EQ(First, Found);
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos,
            Text.find("Job 'dup' matched existing job in hashtable. Insertion caused a leak."));
  EXPECT_NE(std::string::npos, Text.find("Job 'dup' was NOT successfully inserted into hashtable."));
}

TEST_F(KJobTableTest, CompletedInsertReportsWhetherTheJobWasFiled)
{
  kjob_t *A = nullptr, *B = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("c1", FALSE, &A, nullptr));
  ASSERT_EQ(SUCCESS, KJobCreate("c1", FALSE, &B, nullptr));
  EXPECT_EQ(SUCCESS, KCJobTableInsert("c1", A));
  EXPECT_EQ(SUCCESS, KCJobTableInsert("c1", A)); // already filed: still filed
  EXPECT_EQ(FAILURE, KCJobTableInsert("c1", B)); // not filed: the caller still owns B
  kjob_t *Found = nullptr;
  ASSERT_EQ(SUCCESS, KCJobTableFind("c1", &Found));
  EXPECT_EQ(A, Found);
  EXPECT_EQ(FAILURE, KCJobTableInsert("", A));
  EXPECT_EQ(FAILURE, KCJobTableInsert("c2", nullptr));
  KJobDestroy(&B);
  EXPECT_EQ(1, KCJobTableSize());
}

TEST_F(KJobTableTest, RemoveAndFindRefuseEmptyAndAbsentNames)
{
  Live("r1");
  struct Row {
    const char *Name;
    const char *Key;
    int Want;
  };
  const Row Rows[] = {{"empty", "", FAILURE}, {"absent", "nope", FAILURE}, {"null", nullptr, FAILURE}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = reinterpret_cast<kjob_t *>(1);
    EXPECT_EQ(R.Want, KJobTableFind(R.Key, &J));
    EXPECT_EQ(nullptr, J);
    EXPECT_EQ(R.Want, KJobTableRemove(R.Key));
  }
  EXPECT_EQ(1, KJobTableSize());
}

TEST_F(KJobTableTest, IterationVisitsEveryJobOnceThenFails)
{
  job_iter It;
  kjob_t *J = nullptr;
  KJobIterInit(&It);
  EXPECT_EQ(FAILURE, KJobTableIterate(&It, &J));
  EXPECT_EQ(nullptr, J);

  Live("i1");
  Live("i2");
  Live("i3");
  std::set<std::string> Seen;
  KJobIterInit(&It);
  while (KJobTableIterate(&It, &J) == SUCCESS)
    Seen.insert(J->Name);
  EXPECT_EQ((std::set<std::string>{"i1", "i2", "i3"}), Seen);
  EXPECT_EQ(FAILURE, KJobTableIterate(&It, &J));
  EXPECT_EQ(FAILURE, KJobTableIterate(&It, nullptr));
  EXPECT_EQ(FAILURE, KJobTableIterate(nullptr, &J));
}

TEST_F(KJobTableTest, IterationPassesOverInvalidEntriesWhenAdvancing)
{
  Live("v1");
  Live("v2");
  kjob_t Foreign{}; // not a created record: invalid
  snprintf(Foreign.Name, sizeof(Foreign.Name), "%s", "foreign");
  KJobHT["foreign"] = &Foreign;
  std::vector<std::string> Order;
  job_iter It;
  kjob_t *J = nullptr;
  KJobIterInit(&It);
  while (KJobTableIterate(&It, &J) == SUCCESS)
    Order.push_back(J->Name);
  KJobHT.erase("foreign");
  // The first entry is handed back untested; an invalid entry anywhere else is passed over.
  const std::set<std::string> Seen(Order.begin(), Order.end());
  EXPECT_EQ(1u, Seen.count("v1"));
  EXPECT_EQ(1u, Seen.count("v2"));
  for (size_t I = 1; I < Order.size(); I++)
    EXPECT_NE("foreign", Order[I]) << "position " << I;
  EXPECT_EQ(Order.size(), Seen.size());
}

TEST_F(KJobTableTest, RemovingTheJobJustHandedBackKeepsTheWalkGoing)
{
  for (const char *N : {"w1", "w2", "w3", "w4"})
    Live(N);
  job_iter It;
  kjob_t *J = nullptr;
  int Removed = 0;
  KJobIterInit(&It);
  while (KJobTableIterate(&It, &J) == SUCCESS) {
    ASSERT_EQ(SUCCESS, KJobRemove(&J));
    Removed++;
  }
  EXPECT_EQ(4, Removed);
  EXPECT_EQ(0, KJobTableSize());
}

// A cancel inside a walk may end other jobs at once, the next one of the walk among them:
// the walk (and a second walk standing on the same entry) goes on with the jobs still filed.
TEST_F(KJobTableTest, RemovingAnyJobDuringTheWalkKeepsItSafe)
{
  enum What { kNext, kNextTwice, kAllOthers };
  struct Row { const char *Name; What Remove; };
  const Row Rows[] = {
    {"the next job", kNext},
    {"the next job, then the new next one", kNextTwice},
    {"every other job", kAllOthers},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::set<std::string> All{"r1", "r2", "r3", "r4", "r5"};
    for (const std::string &N : All)
      Live(N.c_str());
    std::set<std::string> Visited, Removed;
    job_iter It;
    kjob_t *J = nullptr;
    KJobIterInit(&It);
    ASSERT_EQ(SUCCESS, KJobTableIterate(&It, &J));
    Visited.insert(J->Name);
    job_iter Second(It); // another walk on the same entry
    auto RemoveNext = [&]() {
      ASSERT_NE(nullptr, It.Pos);
      kjob_t *Next = static_cast<JobTable::value_type *>(It.Pos)->second;
      Removed.insert(Next->Name);
      ASSERT_EQ(SUCCESS, KJobRemove(&Next));
    };
    if (R.Remove == kAllOthers) {
      std::vector<kjob_t *> Others;
      for (auto &E : KJobHT)
        if (E.second != J)
          Others.push_back(E.second);
      for (kjob_t *O : Others) {
        Removed.insert(O->Name);
        ASSERT_EQ(SUCCESS, KJobRemove(&O));
      }
    } else {
      RemoveNext();
      if (R.Remove == kNextTwice)
        RemoveNext();
    }
    for (job_iter *W : {&It, &Second}) {
      std::set<std::string> Seen;
      while (KJobTableIterate(W, &J) == SUCCESS) {
        ASSERT_EQ(TRUE, KJobPtrIsValid(J));
        EXPECT_EQ(0u, Removed.count(J->Name)) << J->Name;
        EXPECT_TRUE(Seen.insert(J->Name).second) << "twice: " << J->Name;
      }
      if (W == &It)
        Visited.insert(Seen.begin(), Seen.end());
    }
    std::set<std::string> Union(Visited);
    Union.insert(Removed.begin(), Removed.end());
    EXPECT_EQ(All, Union);
    EXPECT_EQ(All.size(), Visited.size() + Removed.size());
    KJobFreeTable();
  }
}

// A look ahead of a walk names the jobs the walk hands back next, in order, while nothing
// changed; after an erasure it names only jobs still to come or nothing; after another walk
// moved, or a job was added, it names nothing until the walk steps again.
TEST_F(KJobTableTest, PeekAheadNamesTheJobsTheWalkHandsBackNext)
{
  enum Change { kNone, kEraseAhead, kAddJob };
  struct Row { const char *Name; Change What; };
  const Row Rows[] = {
    {"nothing changes", kNone},
    {"a job ahead is erased", kEraseAhead},
    {"a job is added", kAddJob},
  };
  constexpr size_t Dists = 5;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    for (int I = 0; I < 12; I++)
      Live(("p" + std::to_string(I)).c_str());
    job_iter It;
    KJobIterInit(&It);
    kjob_t *J = nullptr;
    int Step = 0, Named = 0;
    while (KJobTableIterate(&It, &J) == SUCCESS) {
      Step++;
      if (Step == 4 && R.What == kEraseAhead) {
        kjob_t *Gone = KJobTablePeek(&It, 1);
        ASSERT_NE(nullptr, Gone);
        ASSERT_EQ(SUCCESS, KJobRemove(&Gone));
      }
      if (Step == 4 && R.What == kAddJob) {
        Live("p-added");
        for (size_t D = 0; D < Dists; D++)
          EXPECT_EQ(nullptr, KJobTablePeek(&It, D)) << D;
        continue;
      }
      kjob_t *Peek[Dists];
      for (size_t D = 0; D < Dists; D++)
        Peek[D] = KJobTablePeek(&It, D);
      // What the walk hands back from here, through a second walk.
      std::vector<kjob_t *> Rest;
      job_iter Copy(It);
      for (kjob_t *C = nullptr; KJobTableIterate(&Copy, &C) == SUCCESS;)
        Rest.push_back(C);
      for (size_t D = 0; D < Dists; D++) {
        if (Peek[D] == nullptr) {
          EXPECT_TRUE(R.What != kNone || D >= Rest.size()) << "step " << Step << " dist " << D;
          continue;
        }
        Named++;
        EXPECT_EQ(TRUE, KJobPtrIsValid(Peek[D]));
        if (R.What == kNone) {
          ASSERT_LT(D, Rest.size());
          EXPECT_EQ(Rest[D], Peek[D]) << "step " << Step << " dist " << D;
        } else {
          EXPECT_NE(Rest.end(), std::find(Rest.begin(), Rest.end(), Peek[D]))
              << "step " << Step << " dist " << D;
        }
      }
      // The second walk moved last: no look ahead of the first until it steps.
      for (size_t D = 0; D < Dists; D++)
        EXPECT_EQ(nullptr, KJobTablePeek(&It, D)) << D;
    }
    EXPECT_GT(Named, 0);
    KJobFreeTable();
  }
}

// Walks whose steps start from the kept place hand back what walks that look each entry up
// by name hand back, while jobs come (the table grows through rehashes), go (the next one,
// the one just handed back, others) and come again under a name just freed, with two walks
// open at once.
TEST_F(KJobTableTest, WalksFromTheKeptPlaceHandBackWhatLookUpsGive)
{
  auto Script = [](unsigned Seed, std::vector<std::string> &Out) {
    Out.clear();
    // A fresh table each time: the order of a walk follows the table's bucket count.
    ASSERT_EQ(0, KJobTableSize());
    JobTable().swap(KJobHT);
    unsigned long long S = Seed;
    auto Rand = [&S](unsigned N) {
      S = S * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<unsigned>((S >> 33) % N);
    };
    int Made = 0;
    for (; Made < 6; Made++)
      Live(("s" + std::to_string(Made)).c_str());
    job_iter A, B;
    KJobIterInit(&A);
    KJobIterInit(&B);
    for (int Step = 0; Step < 600; Step++) {
      job_iter *W = (Rand(3) == 0) ? &B : &A;
      kjob_t *J = nullptr;
      if (KJobTableIterate(W, &J) != SUCCESS) {
        // An ended walk starts again, on a table that is never left empty.
        Out.push_back(W == &A ? "A-end" : "B-end");
        if (KJobTableSize() == 0)
          Live(("s" + std::to_string(Made++)).c_str());
        KJobIterInit(W);
        continue;
      }
      Out.push_back(std::string(W == &A ? "A:" : "B:") + J->Name);
      switch (Rand(6)) {
      case 0: // a new job (now and then the table grows past a rehash)
        for (int K = Rand(4); K >= 0; K--, Made++)
          Live(("s" + std::to_string(Made)).c_str());
        break;
      case 1: { // the job just handed back ends
        Out.push_back(std::string("-") + J->Name);
        ASSERT_EQ(SUCCESS, KJobRemove(&J));
        break;
      }
      case 2: // the walk's next job ends
        if (W->Pos != nullptr) {
          kjob_t *N = static_cast<JobTable::value_type *>(W->Pos)->second;
          Out.push_back(std::string("-") + N->Name);
          ASSERT_EQ(SUCCESS, KJobRemove(&N));
        }
        break;
      case 3: { // a job ends and one comes under its name: the size stays
        if (KJobTableSize() == 0)
          break;
        auto It = KJobHT.begin();
        std::advance(It, Rand(static_cast<unsigned>(KJobHT.size())));
        const std::string Name = It->first;
        kjob_t *N = It->second;
        ASSERT_EQ(SUCCESS, KJobRemove(&N));
        Live(Name.c_str());
        Out.push_back("~" + Name);
        break;
      }
      default:
        break;
      }
    }
    KJobFreeTable();
  };
  for (unsigned Seed : {1u, 7u, 42u, 1234u, 99991u}) {
    SCOPED_TRACE(Seed);
    std::vector<std::string> ByName, Kept;
    KJobTableWalkPlaceMemo(false);
    Script(Seed, ByName);
    KJobTableWalkPlaceMemo(true);
    Script(Seed, Kept);
    EXPECT_EQ(ByName, Kept);
    EXPECT_GT(ByName.size(), 600u);
  }
}

TEST_F(KJobTableTest, FreeTablesReleaseEveryJob)
{
  Live("f1");
  Live("f2");
  kjob_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("f3", FALSE, &C, nullptr));
  ASSERT_EQ(SUCCESS, KCJobTableInsert("f3", C));
  EXPECT_EQ(SUCCESS, KJobFreeTable());
  EXPECT_EQ(SUCCESS, KCJobFreeTable());
  EXPECT_EQ(0, KJobTableSize());
  EXPECT_EQ(0, KCJobTableSize());
  EXPECT_EQ(FALSE, KJobPtrIsValid(C));
}

TEST_F(KJobTableTest, ForcedEraseFindsTheEntryByRecord)
{
  KTestLog Log;
  Log.Start(3);
  kjob_t *J = Live("byaddr");
  KJobHT["alias"] = J; // filed under a second key
  ASSERT_EQ(SUCCESS, KJobTableRemove("byaddr"));
  EXPECT_EQ(SUCCESS, KJobForceContainerErase(FALSE, J));
  EXPECT_EQ(0, KJobTableSize());
  EXPECT_EQ(FAILURE, KJobForceContainerErase(FALSE, J));
  KJobDestroy(&J);
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("Erasing job 'alias' by address."));
  EXPECT_NE(std::string::npos,
            Text.find("failed erasing job 'byaddr' that was not found in job table"));
}

TEST_F(KJobTableTest, InventoryListsEveryLiveName)
{
  KTestLog Log;
  Log.Start(3);
  Live("n1");
  KJobInventory();
  EXPECT_NE(std::string::npos, Log.Text().find("KJobHT contains '1' elements:  'n1,'."));
}

TEST_F(KJobTableTest, DestinationIdMapKeepsTheFirstEntry)
{
  kjob_t *A = Live("a"), *B = Live("b");
  EXPECT_EQ(SUCCESS, KJobDRMJIDTableInsert("123.host", A));
  EXPECT_EQ(FAILURE, KJobDRMJIDTableInsert("123.host", B));
  kjob_t *Found = nullptr;
  ASSERT_EQ(SUCCESS, KJobDRMJIDTableFind("123.host", &Found));
  EXPECT_EQ(A, Found);
  EXPECT_EQ(SUCCESS, KJobDRMJIDTableRemove("123.host"));
  EXPECT_EQ(FAILURE, KJobDRMJIDTableRemove("123.host"));
}

TEST_F(KJobTableTest, FreeingTheTableFreesARecordWhoseNameLeftItsKey)
{
  // A copy can give a filed record another job's name; freeing the table still frees both.
  kjob_t *A = Live("a"), *B = Live("b");
  KUStrCpy(B->Name, "a", sizeof(B->Name));
  KJobFreeTable();
  EXPECT_EQ(0, KJobTableSize());
  EXPECT_EQ(FALSE, KJobPtrIsValid(A));
  EXPECT_EQ(FALSE, KJobPtrIsValid(B));
}

TEST_F(KJobTableTest, LiveFlagFollowsFilingRenameRemovalAndTheCompletedTable)
{
  kjob_t *J = Live("lf1");
  ASSERT_NE(nullptr, J);
  EXPECT_EQ(TRUE, KJobIsFiledLive(J));
  EXPECT_EQ(TRUE, KJobLiveEntryIsValid(J));
  EXPECT_EQ(FAILURE, KJobTableInsert("lf1", J)) << "filed twice under one name counts once";
  ASSERT_EQ(SUCCESS, KJobRename(J, "lf2"));
  EXPECT_EQ(TRUE, KJobIsFiledLive(J)) << "renamed: filed under the new name";
  ASSERT_EQ(SUCCESS, KJobTableRemove("lf2"));
  EXPECT_EQ(FALSE, KJobIsFiledLive(J));
  EXPECT_EQ(FALSE, KJobLiveEntryIsValid(J));
  ASSERT_EQ(SUCCESS, KCJobTableInsert("lf2", J));
  EXPECT_EQ(FALSE, KJobIsFiledLive(J)) << "the completed table does not count";
  ASSERT_EQ(SUCCESS, KCJobTableRemove("lf2"));
  ASSERT_EQ(SUCCESS, KJobTableInsert("lf2", J));
  EXPECT_EQ(TRUE, KJobIsFiledLive(J)) << "filed again";
  EXPECT_EQ(FALSE, KJobIsFiledLive(nullptr));
  kjob_t Stack{};
  EXPECT_EQ(FALSE, KJobIsFiledLive(&Stack));
}

namespace {
struct KJobTableLeaveSeen {
  std::string Key;
  const kjob_t *J;
  bool StillFiled;
  std::string Name;
};
std::vector<KJobTableLeaveSeen> *KJobTableLeaveLog = nullptr;
void KJobTableLeaveRecord(const char *Key, kjob_t *J)
{
  if (KJobTableLeaveLog != nullptr)
    KJobTableLeaveLog->push_back({Key, J, KJobIsFiledLive(J) == TRUE, J->Name});
}
} // namespace

TEST_F(KJobTableTest, LeaveListenersHearEachLiveErasureBeforeIt)
{
  std::vector<KJobTableLeaveSeen> Seen;
  KJobTableLeaveLog = &Seen;
  KJobTableOnLeave(KJobTableLeaveRecord);
  KJobTableOnLeave(KJobTableLeaveRecord); // once only

  kjob_t *A = Live("la");
  kjob_t *B = Live("lb");
  const unsigned long Before = KJobTableLeaves();
  ASSERT_EQ(SUCCESS, KJobTableRemove("la"));
  ASSERT_EQ(SUCCESS, KCJobTableInsert("la", A));
  ASSERT_EQ(SUCCESS, KCJobTableRemove("la")); // the completed table: not told
  ASSERT_EQ(SUCCESS, KJobRemove(&B));
  KJobTableLeaveLog = nullptr;
  KJobDestroy(&A);

  ASSERT_EQ(2u, Seen.size());
  EXPECT_EQ(2u, KJobTableLeaves() - Before);
  EXPECT_EQ("la", Seen[0].Key);
  EXPECT_TRUE(Seen[0].StillFiled) << "told before the erasure";
  EXPECT_EQ("lb", Seen[1].Key);
  EXPECT_EQ("lb", Seen[1].Name) << "the record is whole when told";
}

TEST_F(KJobTableTest, DestroyingARecordFiledUnderAnotherNameErasesThatEntry)
{
  // A record whose name left its key: destruction erases the entry by record, so the table
  // never holds a destroyed record (ASan builds would report a read through it).
  kjob_t *J = Live("old");
  KUStrCpy(J->Name, "new", sizeof(J->Name));
  const unsigned long Before = KJobTableLeaves();
  KJobDestroy(&J);
  EXPECT_EQ(nullptr, J);
  EXPECT_EQ(0, KJobTableSize());
  EXPECT_EQ(FAILURE, KJobTableFind("old", nullptr));
  EXPECT_EQ(1u, KJobTableLeaves() - Before);
}

// Every step of a walk of either table hands back the entry it stood on and moves to the first
// entry after it, in the table's own order as it is at that moment, whose record is valid:
// checked against the table itself at each of thousands of steps while jobs are erased (the
// one just handed back, the next, any other), filed (one at a time and by the hundred, through
// rehashes), while a record not made by creation is filed, and while other walks run nested
// inside the step, more of them than a thread keeps places for.
TEST_F(KJobTableTest, EachStepMovesToTheNextValidEntryOfTheTableAsItStands)
{
  struct Row {
    const char *Name;
    bool Completed;
  };
  const Row Rows[] = {{"live table", false}, {"completed table", true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    JobTable &T = R.Completed ? KCJobHT : KJobHT;
    kjob_t Foreign{}; // filed without creation: every step passes over it
    snprintf(Foreign.Name, sizeof(Foreign.Name), "%s", "foreign");
    int Made = 0;
    auto Add = [&]() {
      const std::string N = "d" + std::to_string(Made++);
      kjob_t *J = nullptr;
      ASSERT_EQ(SUCCESS, KJobCreate(N.c_str(), R.Completed ? FALSE : TRUE, &J, nullptr));
      if (R.Completed) {
        ASSERT_EQ(SUCCESS, KCJobTableInsert(N.c_str(), J));
      }
    };
    auto Drop = [&](kjob_t *J) {
      if (J == &Foreign) {
        T.erase("foreign");
        return;
      }
      if (R.Completed) {
        ASSERT_EQ(SUCCESS, KCJobTableRemove(J->Name));
        KJobDestroy(&J);
      } else {
        ASSERT_EQ(SUCCESS, KJobRemove(&J));
      }
    };
    auto Iterate = [&](job_iter *W, kjob_t **J) {
      return R.Completed ? KCJobTableIterate(W, J) : KJobTableIterate(W, J);
    };
    auto Init = [&](job_iter *W) { R.Completed ? KCJobIterInit(W) : KJobIterInit(W); };
    // The entry after E in the table's order whose record is one of the created ones.
    auto Expected = [&](const void *E) -> const void * {
      auto It = T.begin();
      while (It != T.end() && static_cast<const void *>(&*It) != E)
        ++It;
      EXPECT_NE(T.end(), It) << "the walk stands on an entry the table does not hold";
      if (It == T.end())
        return nullptr;
      for (++It; It != T.end(); ++It)
        if (It->second != &Foreign)
          return &*It;
      return nullptr;
    };
    for (int I = 0; I < 600; I++)
      Add();
    T["foreign"] = &Foreign;

    unsigned long long S = 12345;
    auto Rand = [&S](unsigned N) {
      S = S * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<unsigned>((S >> 33) % N);
    };
    std::vector<kjob_t *> Unfiled; // records taken out of the table, still alive
    job_iter W;
    Init(&W);
    int Steps = 0, Ends = 0;
    while (Steps < 5000) {
      const void *At = W.Pos;
      kjob_t *J = nullptr;
      if (Iterate(&W, &J) != SUCCESS) {
        ASSERT_EQ(nullptr, At);
        Ends++;
        if (T.empty())
          Add();
        Init(&W);
        continue;
      }
      Steps++;
      ASSERT_EQ(static_cast<const JobTable::value_type *>(At)->second, J);
      ASSERT_EQ(Expected(At), W.Pos) << "step " << Steps;
      switch (Rand(12)) {
      case 0: // the job just handed back ends
        if (J != &Foreign)
          Drop(J);
        break;
      case 1: // the walk's next job ends
        if (W.Pos != nullptr)
          Drop(static_cast<JobTable::value_type *>(W.Pos)->second);
        break;
      case 2: { // some other job ends
        auto It = T.begin();
        std::advance(It, Rand(static_cast<unsigned>(T.size())));
        if (It->second != J)
          Drop(It->second);
        break;
      }
      case 3: // a job comes; now and then many, past a rehash
        for (int K = (Rand(40) == 0) ? 100 : 1; K > 0; K--)
          Add();
        break;
      case 4: { // walks nested inside this step, deeper than the places kept for walks
        std::vector<job_iter> Inner(10);
        for (job_iter &In : Inner)
          Init(&In);
        for (int K = 0; K < 50; K++) {
          for (job_iter &In : Inner) {
            const void *InAt = In.Pos;
            kjob_t *X = nullptr;
            if (Iterate(&In, &X) == SUCCESS) {
              ASSERT_EQ(Expected(InAt), In.Pos);
            }
          }
        }
        break;
      }
      case 5: // the record filed without creation comes back
        if (T.count("foreign") == 0)
          T["foreign"] = &Foreign;
        break;
      case 6: // the next job leaves the table, its record lives on (a later step must not
              // come back to its entry)
        if (W.Pos != nullptr) {
          kjob_t *N = static_cast<JobTable::value_type *>(W.Pos)->second;
          if (N != &Foreign) {
            ASSERT_EQ(SUCCESS, R.Completed ? KCJobTableRemove(N->Name) : KJobTableRemove(N->Name));
            Unfiled.push_back(N);
          }
        }
        break;
      default:
        break;
      }
    }
    EXPECT_GT(Ends, 3); // whole walks, from start to end
    for (kjob_t *U : Unfiled)
      KJobDestroy(&U);
    T.erase("foreign");
    KJobFreeTable();
    KCJobFreeTable();
  }
}

// The process may end with jobs still filed just after a walk: the tables' own clean-up at
// exit erases them after the walking thread's objects are gone, and must not read what those
// held (a sanitizer build reports such a read and the child fails).
TEST_F(KJobTableTest, ProcessEndsCleanlyWithJobsFiledRightAfterAWalk)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (int I = 0; I < 200; I++)
          Live(("x" + std::to_string(I)).c_str());
        kjob_t *C = nullptr;
        KJobCreate("xc", FALSE, &C, nullptr);
        KCJobTableInsert("xc", C);
        int Seen = 0;
        job_iter It;
        kjob_t *J = nullptr;
        KJobIterInit(&It);
        while (KJobTableIterate(&It, &J) == SUCCESS)
          Seen++;
        job_iter CIt;
        KCJobIterInit(&CIt);
        while (KCJobTableIterate(&CIt, &J) == SUCCESS)
          Seen++;
        std::exit(Seen == 201 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

namespace {
template <int I>
void KJobTableQuietLeave(const char *, kjob_t *)
{
}
template <int... I>
void KJobTableRegisterQuiet(std::integer_sequence<int, I...>)
{
  (KJobTableOnLeave(KJobTableQuietLeave<I>), ...);
}
} // namespace

// A listener the table cannot keep would leave its caches holding erased records: the
// registration past the last place stops the process instead of dropping it unheard.
TEST_F(KJobTableTest, OneLeaveListenerTooManyStopsTheProcess)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(KJobTableRegisterQuiet(std::make_integer_sequence<int, 17>{}),
               "too many erasure listeners");
}

// The set of known records grows with the queue and gives its memory back as the queue
// empties: never more than half full, and shrunk once less than an eighth is used. Records
// still alive stay valid across every resize, removed ones do not.
TEST_F(KJobTableTest, KnownRecordsSetShrinksAsTheQueueEmpties)
{
  const int Made = 3000;
  std::vector<kjob_t *> Jobs;
  for (int I = 0; I < Made; I++) {
    char Name[32];
    snprintf(Name, sizeof(Name), "shrink.%d", I);
    Jobs.push_back(Live(Name));
    ASSERT_NE(nullptr, Jobs.back());
  }
  const size_t Peak = KJobKnownSlots();
  EXPECT_GE(Peak, 2u * Made);
  std::vector<const kjob_t *> Gone;
  // Removed from the end, so that the first Left records are the ones still alive.
  const int Checks[] = {2000, 1000, 400, 100, 1, 0};
  for (int Left : Checks) {
    SCOPED_TRACE(Left);
    while (static_cast<int>(Jobs.size()) > Left) {
      kjob_t *J = Jobs.back();
      Jobs.pop_back();
      Gone.push_back(J);
      ASSERT_EQ(SUCCESS, KJobRemove(&J));
      const size_t Slots = KJobKnownSlots();
      const size_t Count = Jobs.size();
      ASSERT_LE(2 * Count, Slots) << "more than half full";
      ASSERT_TRUE(Slots == 1024 || 8 * Count >= Slots) << Slots << " slots for " << Count;
    }
    for (kjob_t *J : Jobs)
      ASSERT_EQ(TRUE, KJobPtrIsValid(J)) << J->Name;
    for (const kjob_t *J : Gone)
      ASSERT_EQ(FALSE, KJobPtrIsValid(J));
  }
  EXPECT_LT(KJobKnownSlots(), Peak);
  EXPECT_EQ(1024u, KJobKnownSlots());
}

// Tables grown for a large queue keep their bucket arrays once it is gone, until a trim asks
// them back: then every job left is still found by name and walked once, also by a walk whose
// order was made before the tables were rehashed.
TEST_F(KJobTableTest, TablesGrownForAPurgedQueueGiveBackTheirBucketsAtATrim)
{
  const int Made = 5000, Left = 10;
  KJobTablesShrink(); // what earlier tests grew (a reset empties the tables, keeping buckets)
  std::vector<kjob_t *> Jobs;
  for (int I = 0; I < Made; I++) {
    char Name[32], ID[32];
    snprintf(Name, sizeof(Name), "bucket.%d", I);
    snprintf(ID, sizeof(ID), "rm.%d", I);
    Jobs.push_back(Live(Name));
    ASSERT_NE(nullptr, Jobs.back());
    ASSERT_EQ(SUCCESS, KJobDRMJIDTableInsert(ID, Jobs.back()));
  }
  const size_t GrownLive = KJobHT.bucket_count(), GrownIDs = KJobDRMJIDHT.bucket_count();
  ASSERT_GE(GrownLive, static_cast<size_t>(Made));
  // A full table has nothing to give back.
  EXPECT_EQ(0, KJobTablesShrink());
  EXPECT_EQ(GrownLive, KJobHT.bucket_count());

  while (static_cast<int>(Jobs.size()) > Left) {
    kjob_t *J = Jobs.back();
    Jobs.pop_back();
    char ID[32];
    snprintf(ID, sizeof(ID), "rm.%d", static_cast<int>(Jobs.size()));
    ASSERT_EQ(SUCCESS, KJobDRMJIDTableRemove(ID));
    ASSERT_EQ(SUCCESS, KJobRemove(&J));
  }
  // Erasures alone leave the arrays as they grew.
  EXPECT_EQ(GrownLive, KJobHT.bucket_count());
  EXPECT_EQ(GrownIDs, KJobDRMJIDHT.bucket_count());
  const std::vector<const kjob_t *> WalkedBefore = __Walk();
  ASSERT_EQ(static_cast<size_t>(Left), WalkedBefore.size());

  // The trim the job library registered for (KJobRegister) rehashes both.
  KUMemTrimAfter(-1);
  EXPECT_LT(KJobHT.bucket_count(), static_cast<size_t>(KJOB_TABLE_SHRINK_MIN));
  EXPECT_LT(KJobDRMJIDHT.bucket_count(), static_cast<size_t>(KJOB_TABLE_SHRINK_MIN));
  EXPECT_EQ(0, KJobTablesShrink()) << "nothing left to give back";

  for (int I = 0; I < Left; I++) {
    char Name[32], ID[32];
    snprintf(Name, sizeof(Name), "bucket.%d", I);
    snprintf(ID, sizeof(ID), "rm.%d", I);
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobTableFind(Name, &J)) << Name;
    EXPECT_EQ(Jobs[I], J);
    ASSERT_EQ(SUCCESS, KJobDRMJIDTableFind(ID, &J)) << ID;
    EXPECT_EQ(Jobs[I], J);
  }
  std::vector<const kjob_t *> Walked = __Walk();
  std::sort(Walked.begin(), Walked.end());
  std::vector<const kjob_t *> Want(Jobs.begin(), Jobs.end());
  std::sort(Want.begin(), Want.end());
  EXPECT_EQ(Want, Walked);
  EXPECT_EQ(__WalkOracle(), __Walk());
}

// The record of names filed: each successful filing in the live or destination-id table, as
// the hash of its name, from any count on; a refused filing is not one; a count from before a
// reset, or past the count, is refused.
TEST_F(KJobTableTest, FilingsTellTheNamesFiledSinceACount)
{
  const std::hash<std::string_view> H;
  const uint64_t Start = KJobTableFilings();
  kjob_t *A = Live("fa");
  ASSERT_EQ(SUCCESS, KJobDRMJIDTableInsert("fa.dest", A));
  EXPECT_EQ(FAILURE, KJobDRMJIDTableInsert("fa.dest", A)); // already there: not filed again
  EXPECT_EQ(FAILURE, KJobTableInsert("fa", A));
  kjob_t *B = Live("fb");
  ASSERT_NE(nullptr, B);
  ASSERT_EQ(Start + 3, KJobTableFilings());
  std::vector<uint64_t> Got = {7}; // appended to
  ASSERT_TRUE(KJobTableFiledSince(Start, Got));
  EXPECT_EQ((std::vector<uint64_t>{7, H("fa"), H("fa.dest"), H("fb")}), Got);
  Got.clear();
  ASSERT_TRUE(KJobTableFiledSince(Start + 2, Got));
  EXPECT_EQ(std::vector<uint64_t>{H("fb")}, Got);
  Got.clear();
  EXPECT_TRUE(KJobTableFiledSince(Start + 3, Got));
  EXPECT_TRUE(Got.empty());
  EXPECT_FALSE(KJobTableFiledSince(Start + 4, Got));
  KJobTablesReset();
  EXPECT_EQ(Start + 3, KJobTableFilings()); // the count never goes back
  EXPECT_FALSE(KJobTableFiledSince(Start, Got));
  EXPECT_TRUE(Got.empty());
  EXPECT_TRUE(KJobTableFiledSince(Start + 3, Got));
}
