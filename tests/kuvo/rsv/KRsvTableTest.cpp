#include "KRsvTable.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "KRsv.h"
#include "KRsvTestModel.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

class KRsvTableTest : public KRsvTest {};

TEST_F(KRsvTableTest, InsertKeepsTheFirstRecordUnderAName)
{
  krsv_t *A = Rsv("r1");
  krsv_t B;
  KUStrCpy(B.Name, "r1", sizeof(B.Name));
  EXPECT_EQ(TRUE, KRsvTableInsert("r1", &B));
  krsv_t *Got = nullptr;
  ASSERT_EQ(SUCCESS, KRsvTableFind("r1", &Got));
  EXPECT_EQ(A, Got);
  EXPECT_EQ(1u, KRsvHT.size());
  EXPECT_EQ(FALSE, KRsvTableInsert("", A));
  EXPECT_EQ(FALSE, KRsvTableInsert("r2", nullptr));
  EXPECT_EQ(FAILURE, KRsvTableFind("R1", &Got)) << "names are case-sensitive";
  EXPECT_EQ(nullptr, Got);
}

TEST_F(KRsvTableTest, IteratingAnEmptyTableYieldsNothing)
{
  rsv_iter It;
  ASSERT_EQ(SUCCESS, KRsvIterInit(&It));
  krsv_t *R = reinterpret_cast<krsv_t *>(8);
  EXPECT_EQ(FAILURE, KRsvTableIterate(&It, &R));
  EXPECT_EQ(nullptr, R);
}

TEST_F(KRsvTableTest, IteratorAtTheEndYieldsNull)
{
  Rsv("a");
  rsv_iter It;
  KRsvIterInit(&It);
  krsv_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRsvTableIterate(&It, &R));
  EXPECT_EQ(FAILURE, KRsvTableIterate(&It, &R));
  EXPECT_EQ(nullptr, R);
  EXPECT_EQ(FAILURE, KRsvTableIterate(nullptr, &R));
}

TEST_F(KRsvTableTest, DestroyingEachYieldedRecordEmptiesTheTableInOnePass)
{
  for (int I = 0; I < 20; I++)
    Rsv(("r" + std::to_string(I)).c_str());
  std::set<std::string> Seen;
  rsv_iter It;
  KRsvIterInit(&It);
  krsv_t *R = nullptr;
  while (KRsvTableIterate(&It, &R) == SUCCESS) {
    EXPECT_TRUE(Seen.insert(R->Name).second) << "visited twice: " << R->Name;
    KRsvDestroy(&R, TRUE);
  }
  EXPECT_EQ(20u, Seen.size());
  EXPECT_TRUE(KRsvHT.empty());
  EXPECT_EQ(0, KSched.A[kxoRsv]);
}

// The valid reservation the walk would hand back after R (table order); null at the end.
static krsv_t *KRsvTableTestNext(const krsv_t *R)
{
  auto It = KRsvHT.find(R->Name);
  for (++It; It != KRsvHT.end(); ++It)
    if (KRsvIsValid(It->second) == TRUE)
      return It->second;
  return nullptr;
}

TEST_F(KRsvTableTest, DestroyingTheNextReservationInsideTheWalkKeepsTheWalkSafe)
{
  for (int I = 0; I < 20; I++)
    Rsv(("r" + std::to_string(I)).c_str());
  struct Row {
    const char *Name;
    bool DestroyCurrent; // the walk also destroys what it was handed
  } Rows[] = {{"next only", false}, {"next and current", true}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    std::set<std::string> Seen, Gone;
    rsv_iter It;
    KRsvIterInit(&It);
    krsv_t *R = nullptr;
    while (KRsvTableIterate(&It, &R) == SUCCESS) {
      EXPECT_TRUE(Seen.insert(R->Name).second) << "visited twice: " << R->Name;
      EXPECT_EQ(0u, Gone.count(R->Name)) << "handed back after its destruction: " << R->Name;
      krsv_t *Next = KRsvTableTestNext(R);
      if (Next != nullptr) {
        Gone.insert(Next->Name);
        KRsvDestroy(&Next, TRUE); // the entry the walk stands on goes
      }
      if (W.DestroyCurrent) {
        Gone.insert(R->Name);
        KRsvDestroy(&R, TRUE);
      }
    }
    EXPECT_FALSE(Seen.empty());
    if (W.DestroyCurrent) {
      EXPECT_TRUE(KRsvHT.empty());
    } else {
      EXPECT_EQ(Seen.size(), KRsvHT.size()) << "what the walk was handed stays";
    }
    for (int I = 0; I < 20; I++) { // the next row starts from a full table
      const std::string N = "r" + std::to_string(I);
      if (KRsvTableFind(N.c_str(), nullptr) == FAILURE)
        Rsv(N.c_str());
    }
  }
}

TEST_F(KRsvTableTest, EveryOpenWalkMovesOnWhenItsEntryGoes)
{
  for (int I = 0; I < 6; I++)
    Rsv(("r" + std::to_string(I)).c_str());
  rsv_iter Outer;
  KRsvIterInit(&Outer);
  krsv_t *First = nullptr;
  ASSERT_EQ(SUCCESS, KRsvTableIterate(&Outer, &First));
  rsv_iter Inner(Outer); // a second walk from the same place
  krsv_t *Next = KRsvTableTestNext(First);
  ASSERT_NE(nullptr, Next);
  krsv_t *After = KRsvTableTestNext(Next);
  KRsvDestroy(&Next, TRUE);
  krsv_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRsvTableIterate(&Outer, &R));
  EXPECT_EQ(After, R);
  ASSERT_EQ(SUCCESS, KRsvTableIterate(&Inner, &R));
  EXPECT_EQ(After, R);
  {
    // A walk that ends leaves the list of open walks: the erasures below never reach it.
    rsv_iter Ended;
    KRsvIterInit(&Ended);
  }
  KRsvFreeTable();
  EXPECT_EQ(FAILURE, KRsvTableIterate(&Outer, &R)) << "an emptied table ends every walk";
  EXPECT_EQ(FAILURE, KRsvTableIterate(&Inner, &R));
}

TEST_F(KRsvTableTest, ReleasedRecordsAfterTheStartAreNeverYielded)
{
  for (int I = 0; I < 10; I++)
    Rsv(("r" + std::to_string(I)).c_str());
  rsv_iter It;
  KRsvIterInit(&It);
  const krsv_t *First = KRsvHT.begin()->second;
  // Every other record is marked released; the first entry stays valid.
  int Released = 0;
  for (auto &E : KRsvHT)
    if (E.second != First && (Released++ % 2) == 0)
      E.second->Name[0] = '\1';
  int Yielded = 0;
  krsv_t *R = nullptr;
  while (KRsvTableIterate(&It, &R) == SUCCESS) {
    Yielded++;
    EXPECT_EQ(TRUE, KRsvIsValid(R)) << "released record yielded";
  }
  EXPECT_EQ(10 - (Released + 1) / 2, Yielded);
  // Restore the names so the fixture can release the records.
  for (auto &E : KRsvHT)
    E.second->Name[0] = E.first[0];
}

// A walk's step against a probe by key of the entry it stands on, over seeded runs where
// reservations are made (enough at once to grow the table), destroyed (the entry the walk
// stands on among them), marked released and restored between the steps: each step hands
// back the first valid record from that entry on, or ends where there is none, and then
// stands on the next valid entry.
TEST_F(KRsvTableTest, WalkStepsAsAProbeByKeyWhateverComesAndGoes)
{
  int Made = 0;
  auto Make = [&Made](int Count) {
    for (int I = 0; I < Count; I++)
      Rsv(("w" + std::to_string(Made++)).c_str());
  };
  // The first valid entry from It on.
  auto ValidFrom = [](RsvTable::iterator It) {
    while (It != KRsvHT.end() && KRsvIsValid(It->second) == FALSE)
      ++It;
    return It;
  };
  int Grew = 0; // times the table grew its buckets under an open walk
  for (unsigned Seed = 1; Seed <= 12; Seed++) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::mt19937 G(Seed);
    Make(40);
    std::vector<std::string> Marked; // keys whose record reads as released
    rsv_iter It;
    KRsvIterInit(&It);
    int Steps = 0, Changed = 0;
    for (;;) {
      const unsigned What = G() % 6;
      if (What == 0 && Steps < 200) {
        const size_t Buckets = KRsvHT.bucket_count();
        Make(1 + static_cast<int>(G() % 24)); // may grow the table's buckets
        Grew += (KRsvHT.bucket_count() != Buckets) ? 1 : 0;
        Changed++;
      } else if ((What == 1 || What == 2) && !KRsvHT.empty()) {
        auto Victim = KRsvHT.begin();
        if (It.Pos != nullptr && G() % 2 == 0)
          Victim = KRsvHT.find(static_cast<RsvTable::value_type *>(It.Pos)->first);
        else
          std::advance(Victim, G() % KRsvHT.size());
        if (KRsvIsValid(Victim->second) == TRUE) {
          krsv_t *R = Victim->second;
          KRsvDestroy(&R, TRUE);
          Changed++;
        }
      } else if (What == 3 && !KRsvHT.empty()) {
        auto E = KRsvHT.begin();
        std::advance(E, G() % KRsvHT.size());
        if (E->second->Name[0] != '\1') {
          E->second->Name[0] = '\1';
          Marked.push_back(E->first);
        } else {
          E->second->Name[0] = E->first[0];
        }
        Changed++;
      }
      RsvTable::iterator Want = KRsvHT.end();
      if (It.Pos != nullptr)
        Want = ValidFrom(KRsvHT.find(static_cast<RsvTable::value_type *>(It.Pos)->first));
      krsv_t *R = nullptr;
      const int RC = KRsvTableIterate(&It, &R);
      if (Want == KRsvHT.end()) {
        EXPECT_EQ(FAILURE, RC) << "step " << Steps;
        EXPECT_EQ(nullptr, It.Pos);
        break;
      }
      ASSERT_EQ(SUCCESS, RC) << "step " << Steps;
      ASSERT_EQ(Want->second, R) << "step " << Steps;
      const auto Next = ValidFrom(std::next(Want));
      EXPECT_EQ((Next == KRsvHT.end()) ? nullptr : static_cast<void *>(&*Next), It.Pos)
          << "step " << Steps;
      Steps++;
    }
    EXPECT_GT(Steps, 20);
    EXPECT_GT(Changed, 10);
    for (const std::string &Key : Marked) { // the fixture releases named records only
      auto E = KRsvHT.find(Key);
      if (E != KRsvHT.end())
        E->second->Name[0] = E->first[0];
    }
    KRsvFreeTable();
  }
  EXPECT_GT(Grew, 0);
}

TEST_F(KRsvTableTest, FindByAttribute)
{
  krsv_t *Admin = Rsv("admin.7");
  Rsv("job.7", krtJob);
  krsv_t *SR = Rsv("sr1.7");
  bmset(&SR->Flags, krfStanding);
  Rsv("7");
  krsv_t *G = Rsv("grouped");
  KUStrDup(&G->RsvGroup, "g1");
  krsv_t *L = Rsv("labelled");
  KUStrDup(&L->Label, "lab");
  krsv_t *Gl = Rsv("global");
  KUStrDup(&Gl->SystemRID, "peer.55");

  struct Row {
    const char *Name, *ID;
    KRsvAttrEnum Attr;
    krsv_t *Want;
  };
  const Row Rows[] = {
      {"index after the dot", "7", kraUIndex, Admin},
      {"index never matches a job or standing instance only", "55", kraUIndex, nullptr},
      {"group", "g1", kraRsvGroup, G},
      {"group is not a name", "grouped", kraRsvGroup, nullptr},
      {"global id", "peer.55", kraGlobalID, Gl},
      {"global id falls back to the name", "grouped", kraGlobalID, G},
      {"global id falls back to the label", "lab", kraGlobalID, L},
      {"other attribute: label", "lab", kraComment, L},
      {"exact name", "7", kraNONE, KRsvHT["7"]},
      {"exact name, no prefix match", "admin", kraNONE, nullptr},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *Got = reinterpret_cast<krsv_t *>(8);
    EXPECT_EQ(W.Want != nullptr ? SUCCESS : FAILURE, KRsvFind(W.ID, &Got, W.Attr));
    EXPECT_EQ(W.Want, Got);
  }
}

TEST_F(KRsvTableTest, FindRefusesEmptyAndMarkedIdentifiers)
{
  Rsv("r");
  krsv_t *Got = reinterpret_cast<krsv_t *>(8);
  EXPECT_EQ(FAILURE, KRsvFind("", &Got, kraNONE));
  EXPECT_EQ(nullptr, Got);
  EXPECT_EQ(FAILURE, KRsvFind("\1r", &Got, kraComment));
  EXPECT_EQ(FAILURE, KRsvFind("\xffr", &Got, kraComment)) << "a negative first byte";
  EXPECT_EQ(FAILURE, KRsvFind(nullptr, &Got, kraNONE));
}

TEST_F(KRsvTableTest, GlobalIDTakesTheFirstInTableOrder)
{
  krsv_t *A = Rsv("a");
  krsv_t *B = Rsv("b");
  KUStrDup(&A->Label, "x");
  KUStrDup(&B->SystemRID, "x");
  krsv_t *First = nullptr;
  for (auto &E : KRsvHT)
    if (E.second == A || E.second == B) {
      First = E.second;
      break;
    }
  krsv_t *Got = nullptr;
  ASSERT_EQ(SUCCESS, KRsvFind("x", &Got, kraGlobalID));
  EXPECT_EQ(First, Got);
}

TEST_F(KRsvTableTest, RequestedReservationID)
{
  struct Row {
    const char *Name, *RName, *Group, *ReqRID;
    kbool_t Want;
  };
  const Row Rows[] = {
      {"group matches any name", "r1", "g1", "g1", TRUE},
      {"name matches", "g", "g1", "g", TRUE},
      {"neither", "r1", "g1", "g", FALSE},
      {"no group", "r1", nullptr, "r1", TRUE},
      {"empty requested id", "r1", "g1", "", FALSE},
      {"empty name", "", "g1", "g1", FALSE},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    EXPECT_EQ(W.Want, KRsvIsReqRID(W.RName, W.Group, W.ReqRID));
  }
}

TEST_F(KRsvTableTest, DumpLogsOneLinePerReservationOnlyWhenAsked)
{
  krsv_t *R = Rsv("dumped");
  KUStrDup(&R->RsvGroup, "grp");
  CaptureLog();
  KRsvTableDumpToLog();
  bmset(&KSched.Flags, kschedfRsvTableLogDump);
  KRsvTableDumpToLog();
  const std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("Name='dumped' RsvGroup='grp'."));
  EXPECT_EQ(Log.find("Name='dumped'"), Log.rfind("Name='dumped'")) << "logged once only";
}

TEST_F(KRsvTableTest, FreeTableReleasesEveryRecord)
{
  Rsv("a");
  Rsv("b");
  EXPECT_EQ(2, KSched.A[kxoRsv]);
  EXPECT_EQ(SUCCESS, KRsvFreeTable());
  EXPECT_TRUE(KRsvHT.empty());
  EXPECT_EQ(0, KSched.A[kxoRsv]);
}

// The log of records that left the table against a plain history of every note, over seeded
// runs of notes, emptyings and queries from positions old and new: a query reads "gone"
// exactly when a record of its set was noted after its position or the table was emptied
// since. Half the pool is noted rarely, so that many queries find nothing gone.
TEST_F(KRsvTableTest, GoneLogAnswersAsTheFullHistory)
{
  std::vector<krsv_t> Pool(12);
  for (unsigned Seed = 1; Seed <= 8; Seed++) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    KRsvFreeTable(); // every run starts on an emptied table
    std::mt19937 G(Seed);
    struct Mark {
      unsigned long Pos;
      size_t History; // notes in the plain history at the time
      size_t Emptied; // emptyings at the time
    };
    std::vector<const krsv_t *> History;
    size_t Emptied = 0;
    std::vector<Mark> Marks;
    int Queries = 0, Gone = 0;
    for (int Step = 0; Step < 20000; Step++) {
      const unsigned What = G() % 1000;
      if (What < 900) {
        const size_t Half = Pool.size() / 2;
        const size_t I = (G() % 50 == 0) ? Half + G() % Half : G() % Half;
        KRsvTableNoteGone(&Pool[I]);
        History.push_back(&Pool[I]);
      } else if (What < 901) {
        KRsvFreeTable(); // the table is empty already: only the emptying is seen
        Emptied++;
      } else if (What < 950 || Marks.empty()) {
        Marks.push_back({KRsvTableGonePos(), History.size(), Emptied});
      } else {
        const Mark &M = Marks[Marks.size() - 1 - G() % std::min<size_t>(Marks.size(), 8)];
        std::vector<const krsv_t *> Set;
        for (const krsv_t &R : Pool)
          if (G() % 4 == 0)
            Set.push_back(&R);
        std::sort(Set.begin(), Set.end());
        bool Want = Emptied != M.Emptied;
        for (size_t I = M.History; !Want && I < History.size(); I++)
          Want = std::binary_search(Set.begin(), Set.end(), History[I]);
        const bool Got = KRsvTableGoneAmong(M.Pos, Set);
        ASSERT_EQ(Want, Got) << "query " << Queries << " from history position " << M.History;
        Queries++;
        Gone += Got ? 1 : 0;
      }
    }
    EXPECT_GT(Gone, 0);
    EXPECT_LT(Gone, Queries) << "some queries find nothing gone";
    // A position from the future is not one the log handed out.
    EXPECT_TRUE(KRsvTableGoneAmong(KRsvTableGonePos() + 1, {}));
    EXPECT_FALSE(KRsvTableGoneAmong(KRsvTableGonePos(), {&Pool[0]}));
  }
}

// A log grown long is dropped: a position from before reads as all gone, one from after
// reads as the records noted since.
TEST_F(KRsvTableTest, GoneLogDroppedWhenLongReadsAllGone)
{
  krsv_t A, B;
  KRsvFreeTable();
  const unsigned long Old = KRsvTableGonePos();
  const std::vector<const krsv_t *> OnlyB{&B};
  unsigned long Recent = Old;
  for (int I = 0; I < 200000; I++) {
    KRsvTableNoteGone(&A);
    if (I == 199000)
      Recent = KRsvTableGonePos();
  }
  EXPECT_TRUE(KRsvTableGoneAmong(Old, OnlyB)) << "the notes after Old are no longer known";
  EXPECT_TRUE(KRsvTableGoneAmong(Old, {}));
  EXPECT_FALSE(KRsvTableGoneAmong(Recent, OnlyB));
  KRsvTableNoteGone(&B);
  EXPECT_TRUE(KRsvTableGoneAmong(Recent, OnlyB));
  KRsvFreeTable();
}

// The records noted since a position come back in the order they went; a position the log
// no longer reaches (dropped, the table emptied, or ahead of it) reads as unknown and leaves
// the list as it was.
TEST_F(KRsvTableTest, GoneSinceListsTheRecordsNotedInOrder)
{
  krsv_t Pool[3];
  KRsvFreeTable();
  const unsigned long Start = KRsvTableGonePos();
  for (int I : {2, 0, 1, 0})
    KRsvTableNoteGone(&Pool[I]);
  const unsigned long Mid = Start + 2;
  struct Row {
    const char *Name;
    unsigned long From;
    bool Known;
    std::vector<const krsv_t *> Want;
  };
  const Row Rows[] = {
      {"from the start", Start, true, {&Pool[2], &Pool[0], &Pool[1], &Pool[0]}},
      {"from the middle", Mid, true, {&Pool[1], &Pool[0]}},
      {"from the end", KRsvTableGonePos(), true, {}},
      {"ahead of the log", KRsvTableGonePos() + 1, false, {}},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    std::vector<const krsv_t *> Got{&Pool[1]}; // appended to
    EXPECT_EQ(Rw.Known, KRsvTableGoneSince(Rw.From, &Got));
    std::vector<const krsv_t *> Want{&Pool[1]};
    Want.insert(Want.end(), Rw.Want.begin(), Rw.Want.end());
    EXPECT_EQ(Want, Got);
  }
  KRsvFreeTable();
  std::vector<const krsv_t *> Got;
  EXPECT_FALSE(KRsvTableGoneSince(Mid, &Got)) << "an emptied table: every record may be gone";
  EXPECT_TRUE(Got.empty());
  const unsigned long After = KRsvTableGonePos();
  for (int I = 0; I < 70000; I++)
    KRsvTableNoteGone(&Pool[0]);
  EXPECT_FALSE(KRsvTableGoneSince(After, &Got)) << "a log dropped since";
  EXPECT_TRUE(Got.empty());
  KRsvFreeTable();
}

// Erasing an entry and releasing a record note the record; adding one notes nothing.
TEST_F(KRsvTableTest, ErasedAndReleasedRecordsAreNotedGone)
{
  krsv_t *A = Rsv("a");
  krsv_t *B = Rsv("b");
  const std::vector<const krsv_t *> OnlyA{A}, OnlyB{B};
  const unsigned long Before = KRsvTableGonePos();
  Rsv("c");
  EXPECT_EQ(Before, KRsvTableGonePos()) << "an insertion leaves every name as it was";
  ASSERT_EQ(SUCCESS, KRsvDestroy(&B, TRUE));
  EXPECT_TRUE(KRsvTableGoneAmong(Before, OnlyB));
  EXPECT_FALSE(KRsvTableGoneAmong(Before, OnlyA));
  KRsvTableErase(KRsvHT.find("a"));
  EXPECT_TRUE(KRsvTableGoneAmong(Before, OnlyA));
  KRsvTableInsert("a", A); // back, for the fixture's clean-up
}

// Destroying a record filed under a key other than its name (renamed since it was filed, or
// filed under another name from the start) erases that entry: no lookup or walk reaches the
// freed record afterwards, an open walk goes on over the others, the record is noted gone,
// and the other entries stay as they were.
TEST_F(KRsvTableTest, DestroyErasesTheEntryWhateverItsKey)
{
  struct Case {
    const char *What;
    const char *Key;  // the entry that files the record
    const char *Name; // the record's name when it is destroyed
  };
  const Case Cases[] = {
      {"renamed after filing", "before", "after"},
      {"filed under another name", "alias", "own"},
      {"renamed to another entry's key", "first", "k2"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    KRsvFreeTable();
    std::set<std::string> Others;
    for (int I = 0; I < 6; I++)
      Others.insert(Rsv(("k" + std::to_string(I)).c_str())->Name);
    krsv_t *R = new krsv_t;
    KUStrCpy(R->Name, C.Key, sizeof(R->Name));
    ASSERT_EQ(TRUE, KRsvTableInsert(C.Key, R));
    KUStrCpy(R->Name, C.Name, sizeof(R->Name));
    const std::vector<const krsv_t *> OnlyR{R};
    const unsigned long Before = KRsvTableGonePos();
    rsv_iter Walk;
    KRsvIterInit(&Walk);

    ASSERT_EQ(SUCCESS, KRsvDestroy(&R, TRUE));
    EXPECT_EQ(nullptr, R);

    krsv_t *Got = nullptr;
    EXPECT_EQ(FAILURE, KRsvTableFind(C.Key, &Got)) << "the entry still files the freed record";
    EXPECT_EQ(Others.size(), KRsvHT.size());
    EXPECT_TRUE(KRsvTableGoneAmong(Before, OnlyR));
    std::set<std::string> Walked;
    while (KRsvTableIterate(&Walk, &Got) == SUCCESS)
      Walked.insert(Got->Name);
    EXPECT_EQ(Others, Walked) << "the open walk hands back every other record once";
    for (const std::string &N : Others) {
      ASSERT_EQ(SUCCESS, KRsvTableFind(N.c_str(), &Got)) << N;
      EXPECT_EQ(N, Got->Name);
    }
  }
}

// A record no entry files is still noted gone when it is destroyed, and the table is left as
// it was.
TEST_F(KRsvTableTest, DestroyOfAnUnfiledRecordLeavesTheTable)
{
  Rsv("a");
  Rsv("b");
  krsv_t *R = new krsv_t;
  KUStrCpy(R->Name, "a", sizeof(R->Name)); // the name of another record's entry
  const std::vector<const krsv_t *> OnlyR{R};
  const unsigned long Before = KRsvTableGonePos();
  ASSERT_EQ(SUCCESS, KRsvDestroy(&R, TRUE));
  EXPECT_TRUE(KRsvTableGoneAmong(Before, OnlyR));
  EXPECT_EQ(2u, KRsvHT.size());
  for (const char *N : {"a", "b"}) {
    krsv_t *Got = nullptr;
    ASSERT_EQ(SUCCESS, KRsvTableFind(N, &Got)) << N;
    EXPECT_EQ(TRUE, KRsvIsValid(Got));
    EXPECT_STREQ(N, Got->Name);
  }
}

// Looking up by a plain name finds exactly the entry of that name (not a prefix, an
// extension or another case of it), and the table walks its entries in the order a table
// keyed by std::string with its usual hash does after the same insertions and erasures: the
// walk order that every pass over reservations follows stays what it was.
TEST_F(KRsvTableTest, FindByNameAndWalkOrderMatchAStringKeyedTable)
{
  // Sized like the table (emptying a table keeps its buckets).
  std::unordered_map<std::string, krsv_t *> Plain(KRsvHT.bucket_count());
  ASSERT_EQ(KRsvHT.bucket_count(), Plain.bucket_count());
  std::vector<krsv_t *> Made;
  std::mt19937 Gen(7);
  for (int Round = 0; Round < 6; Round++) {
    SCOPED_TRACE("round " + std::to_string(Round));
    for (int I = 0; I < 40; I++) {
      const std::string Name = "job." + std::to_string(Round * 100 + I) +
                               std::string(Gen() % 3 == 0 ? 20 : 0, 'x'); // some past SSO
      krsv_t *R = Rsv(Name.c_str());
      Plain.emplace(Name, R);
      Made.push_back(R);
    }
    for (size_t I = Round; I < Made.size(); I += 7) {
      if (Made[I] == nullptr)
        continue;
      Plain.erase(Made[I]->Name);
      KRsvDestroy(&Made[I], TRUE);
      Made[I] = nullptr;
    }
    std::vector<std::string> Walk, Want;
    for (const auto &E : KRsvHT)
      Walk.push_back(E.first);
    for (const auto &E : Plain)
      Want.push_back(E.first);
    ASSERT_EQ(Want, Walk);
    EXPECT_EQ(Plain.bucket_count(), KRsvHT.bucket_count());
  }
  for (const krsv_t *R : Made) {
    if (R == nullptr)
      continue;
    krsv_t *Got = nullptr;
    ASSERT_EQ(SUCCESS, KRsvTableFind(R->Name, &Got));
    EXPECT_EQ(R, Got);
    const std::string Name = R->Name;
    EXPECT_EQ(FAILURE, KRsvTableFind(Name.substr(0, Name.size() - 1).c_str(), &Got));
    EXPECT_EQ(nullptr, Got);
    EXPECT_EQ(FAILURE, KRsvTableFind((Name + "0").c_str(), &Got));
    EXPECT_EQ(FAILURE, KRsvTableFind(("J" + Name.substr(1)).c_str(), &Got));
  }
}
