/*
 * Tests the life of a single reservation through KRsvCreate, KRsvAllocate, KRsvDestroy and
 * __KRsvRelease: which requests are refused, what a created record contains, and what its release
 * removes and logs. Reservations come from Create, from the fixture's Rsv or from the stack. Log
 * checks depend on order: CaptureLog has to run before the call under test and LogText is searched
 * after it. Refusals and releases are also compared with the table KRsvHT and the count in
 * KSched.A.
 */
#include "KRsv.h"

#include <cstring>
#include <string>

#include "../../../src/kuvo/rsv/KRsvInt.h"
#include "KACL.h"
#include "KNL.h"
#include "KRsvEvent.h"
#include "KRsvTable.h"
#include "KRsvLifeTestModel.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-global.h"

class KRsvCreateTest : public KRsvLifeTest {
 protected:
  // KRsvCreate with the usual arguments: no lists, no credentials, no nodes.
  int Create(const char *Name, long Start, long End, krsv_t **RP, kbitmap_t *Flags,
             const char *HostExp = nullptr, KRsvTypeEnum Type = krtUser, const knl_t *NL = nullptr)
  {
    // Hands back the code of KRsvCreate unchanged and leaves the reason in EMsg. A null Flags is
    // passed on as it is, which one of the refusals relies on.
    return KRsvCreate(Type, nullptr, nullptr, nullptr, nullptr, 2, Flags, NL, Start, End, 1, 1,
                      Name, RP, HostExp, nullptr, EMsg, TRUE);
  }
  char EMsg[KMAX_LINE] = "";
};

// A refused request must leave the table, the count and the log as they were and set the output
// pointer to null.
TEST_F(KRsvCreateTest, RefusalsLeaveNoTrace)
{
  kbitmap_t Flags;
  krsv_t *Existing = nullptr;
  ASSERT_EQ(SUCCESS, Create("taken", KTEST_NOW, KTEST_NOW + 100, &Existing, &Flags));
  const std::string Long = std::string(64, 'y');
  // Shares its first 64 characters with the name created below, so the two clash only once both
  // are cut.
  const std::string LongOther = Long + "other";
  krsv_t *LongR = nullptr;
  ASSERT_EQ(SUCCESS, Create((Long + "tail").c_str(), KTEST_NOW, KTEST_NOW + 100, &LongR, &Flags));
  EXPECT_EQ(Long, LongR->Name) << "cut to 64 characters";
  struct Row {
    const char *Name, *RName;
    long Start, End;
    bool NoFlags;
    const char *Msg;
  };
  // The end must lie after the start and strictly after now: an end equal to now is refused too. A
  // null Msg means that only the presence of some text is checked.
  const Row Rows[] = {
      {"end before start", "a", KTEST_NOW + 10, KTEST_NOW + 5, false, "invalid timeframe requested"},
      {"end at start", "a", KTEST_NOW + 10, KTEST_NOW + 10, false, "invalid timeframe requested"},
      {"end not after now", "a", KTEST_NOW - 10, KTEST_NOW, false, "invalid timeframe requested"},
      {"no flag set", "a", KTEST_NOW, KTEST_NOW + 10, true, "invalid timeframe requested"},
      {"name in use", "taken", KTEST_NOW, KTEST_NOW + 10, false, "reservation 'taken' already exists"},
      {"name in use once cut", LongOther.c_str(), KTEST_NOW, KTEST_NOW + 10, false, nullptr},
      {"no name", "", KTEST_NOW, KTEST_NOW + 10, false, "no reservation name given"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const size_t Size = KRsvHT.size();
    const int Count = KSched.A[kxoRsv];
    // A pointer that is not null going in, so that nullptr afterwards must have been written by
    // the call.
    krsv_t *R = reinterpret_cast<krsv_t *>(8);
    CaptureLog();
    EXPECT_EQ(FAILURE, Create(W.RName, W.Start, W.End, &R, W.NoFlags ? nullptr : &Flags));
    EXPECT_EQ(std::string::npos, LogText().find("RESERVATIONCREATED"));
    EXPECT_EQ(nullptr, R);
    if (W.Msg != nullptr)
      EXPECT_STREQ(W.Msg, EMsg);
    else
      EXPECT_NE('\0', EMsg[0]);
    EXPECT_EQ(Size, KRsvHT.size());
    EXPECT_EQ(Count, KSched.A[kxoRsv]);
  }
  krsv_t *Got = nullptr;
  ASSERT_EQ(SUCCESS, KRsvTableFind("taken", &Got));
  EXPECT_EQ(Existing, Got) << "the first record is untouched";
}

// A start more than 200000000 seconds in the past is raised to that limit, and an end of
// 4294967296 is capped at 2139999999.
TEST_F(KRsvCreateTest, TimesAreRaisedAndCapped)
{
  kbitmap_t Flags;
  krsv_t *R = nullptr;
  const long Start = KTEST_NOW - 300000000L;
  const long End = 4294967296L;
  CaptureLog();
  ASSERT_EQ(SUCCESS, Create("r", Start, End, &R, &Flags));
  EXPECT_EQ((unsigned long)(KTEST_NOW - 200000000L), R->StartTime);
  EXPECT_EQ(2139999999UL, R->EndTime);
  EXPECT_EQ(KTEST_NOW - 200000000L, R->LastStatUpdateTime);
  EXPECT_EQ((unsigned long)KTEST_NOW, R->CTime);
  EXPECT_EQ(5, R->CIteration);
  // The log line shows the raised start but the end as it was asked for, before the cap.
  const std::string Want = "RESERVATIONCREATED:  r User r " + std::to_string(KTEST_NOW) + " " +
                           std::to_string(KTEST_NOW - 200000000L) + " 4294967296 1";
  EXPECT_NE(std::string::npos, LogText().find(Want));

  // Now minus 200000000 is negative here, so even a start of 1 is later than the lower limit and
  // stays.
  KSched.Time = 150000000L; // a clock this early raises nothing
  ASSERT_EQ(SUCCESS, Create("early", 1, 150000100L, &R, &Flags));
  EXPECT_EQ(1UL, R->StartTime);
}

// Only the exact text "ALL" makes a reservation global; the comparison is case-sensitive. The flag
// is also set in the caller's own set, while flags the caller passed, such as krfTimeFlex, carry
// over.
TEST_F(KRsvCreateTest, GlobalAndClosedFlags)
{
  struct Row {
    const char *Name, *HostExp;
    kbool_t Global;
  };
  const Row Rows[] = {{"ALL", "ALL", TRUE}, {"lower-case all", "all", FALSE}, {"none", nullptr, FALSE}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    kbitmap_t Flags;
    bmset(&Flags, krfTimeFlex);
    krsv_t *R = nullptr;
    ASSERT_EQ(SUCCESS, Create(W.Name, KTEST_NOW, KTEST_NOW + 10, &R, &Flags, W.HostExp));
    EXPECT_EQ(W.Global, bmisset(&R->Flags, krfIsGlobal));
    EXPECT_EQ(W.Global, bmisset(&Flags, krfIsGlobal)) << "the caller's set too";
    EXPECT_EQ(TRUE, bmisset(&R->Flags, krfIsClosed)) << "its own entry is the only one";
    EXPECT_EQ(TRUE, bmisset(&R->Flags, krfTimeFlex));
    ASSERT_NE(nullptr, R->ACL);
    EXPECT_EQ(kaRsv, R->ACL->Type);
    EXPECT_EQ(nullptr, R->ACL->Next);
    // With neither resources nor nodes given, both fields hold -1 instead of 0.
    EXPECT_EQ(-1, R->DRes.Procs);
    EXPECT_EQ(-1, R->PtIndex);
  }
}

// The creation and destruction lines are decided separately: a meta reservation logs only the
// first, a standing instance only the second, and a job reservation neither.
TEST_F(KRsvCreateTest, AdministrativeLinesByType)
{
  struct Row {
    const char *Name;
    KRsvTypeEnum Type;
    bool Standing, Created, Destroyed;
  };
  const Row Rows[] = {
      {"user", krtUser, false, true, true},
      {"meta", krtMeta, false, true, false},
      {"job", krtJob, false, false, false},
      {"standing instance", krtUser, true, false, true},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    kbitmap_t Flags;
    if (W.Standing)
      bmset(&Flags, krfStanding);
    krsv_t *R = nullptr;
    CaptureLog();
    ASSERT_EQ(SUCCESS, Create(W.Name, KTEST_NOW, KTEST_NOW + 10, &R, &Flags, nullptr, W.Type));
    KRsvDestroy(&R, TRUE);
    const std::string Log = LogText();
    EXPECT_EQ(W.Created, Log.find("RESERVATIONCREATED:") != std::string::npos);
    EXPECT_EQ(W.Destroyed, Log.find("RESERVATIONDESTROYED:") != std::string::npos);
  }
}

TEST_F(KRsvCreateTest, AllocatesAcrossPartitions)
{
  knode_t *A = Node("a", 4, 1);
  knode_t *B = Node("b", 6, 2);
  knl_t NL;
  KNLAdd(&NL, A, 2);
  KNLAdd(&NL, B, 1);
  // Sets the count of b to 0 after it was added, to reach the case of a node listed without tasks.
  KNLSetTCAtIndex(&NL, 1, 0);
  kcres_t DRes;
  DRes.Procs = 2;
  kbitmap_t Flags;
  krsv_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRsvCreate(krtUser, nullptr, nullptr, nullptr, nullptr, 2, &Flags, &NL,
                                KTEST_NOW, KTEST_NOW + 100, 5, 4, "r", &R, nullptr, &DRes, EMsg,
                                TRUE));
  EXPECT_EQ(0, R->PtIndex);
  EXPECT_EQ(2, R->AllocNC);
  EXPECT_EQ(3, R->AllocTC) << "a task count of 0 counts one task";
  // The tasks are 2 + 1 = 3, but the processors come to 2 x 2 = 4: b counts as one task and adds
  // no processors.
  EXPECT_EQ(4, R->AllocPC);
  EXPECT_EQ(5, R->ReqNC);
  EXPECT_EQ(2, KNLCount(&R->NL));
  EXPECT_EQ("S:0:2 E:100:2", Events(A, R));
  EXPECT_EQ(FAILURE, KRsvAllocate(R, nullptr));
}

// A null argument and a pointer with the value 1 both stand for no reservation. Neither may be
// dereferenced, and both calls succeed.
TEST_F(KRsvCreateTest, DestroyingNothingOnlyLogs)
{
  CaptureLog();
  krsv_t *One = reinterpret_cast<krsv_t *>(1);
  EXPECT_EQ(SUCCESS, KRsvDestroy(&One, TRUE));
  EXPECT_EQ(SUCCESS, KRsvDestroy(nullptr, TRUE));
  EXPECT_NE(std::string::npos, LogText().find("no rsv to release"));
}

// The last interval runs from the last update to now or to the end, whichever is earlier, and is
// never negative. The ended row gives 60 seconds x 10 = 600; the first gives 100000 x 100000 =
// 10000000000, which does not fit in 32 bits.
TEST_F(KRsvCreateTest, FinalStatisticsInSixtyFourBits)
{
  struct Row {
    const char *Name;
    long LastUpdate, End;
    int IRP, IBP;
    long WantCRPS, WantCBPS;
  };
  const Row Rows[] = {
      {"ends in the future: up to now", KTEST_NOW - 100000, KTEST_NOW + 500000, 100000, 1,
       10000000000L, 100000L},
      {"ended: up to the end", KTEST_NOW - 100, KTEST_NOW - 40, 10, 0, 600, 0},
      {"updated after the end: nothing", KTEST_NOW + 10, KTEST_NOW + 5, 10, 10, 0, 0},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv(W.Name, krtUser, KTEST_NOW - 200000, W.End);
    R->LastStatUpdateTime = W.LastUpdate;
    R->IRP = W.IRP;
    R->IBP = W.IBP;
    bmset(&R->Flags, krfIsActive);
    CaptureLog();
    KRsvDestroy(&R, TRUE);
    const std::string Want = "CBPS=" + std::to_string(W.WantCBPS) +
                             ", CRPS=" + std::to_string(W.WantCRPS) +
                             ", TBPS=0, TRPS=0";
    EXPECT_NE(std::string::npos, LogText().find(Want)) << Want;
  }
}

TEST_F(KRsvCreateTest, ReservationEndIsReportedForActiveReservations)
{
  krsv_t *R = Rsv("act");
  bmset(&R->Flags, krfIsActive);
  CaptureLog();
  KRsvDestroy(&R, TRUE);
  EXPECT_NE(std::string::npos, LogText().find("Reservation act has ended."));
}

// During shutdown the record still leaves the table, but its node events stay behind. They must
// then resolve to null and not to the released record.
TEST_F(KRsvCreateTest, ShutdownSkipsStatisticsEventsAndLines)
{
  knode_t *N = Node("n", 4);
  krsv_t *R = Rsv("r");
  bmset(&R->Flags, krfIsActive);
  KNLAdd(&R->NL, N, 1);
  KRsvAllocate(R, &R->NL);
  KSched.Shutdown = TRUE;
  CaptureLog();
  KRsvDestroy(&R, TRUE);
  const std::string Log = LogText();
  EXPECT_EQ(std::string::npos, Log.find("RESERVATIONDESTROYED"));
  EXPECT_EQ(std::string::npos, Log.find("has ended"));
  EXPECT_EQ(std::string::npos, Log.find("Final update"));
  EXPECT_TRUE(KRsvHT.empty());
  for (auto &E : N->RE)
    EXPECT_EQ(nullptr, KREGetRsv(E.second)) << "left on the node, resolving to nothing";
}

// Passing false as the third argument suppresses the same lines as a shutdown, but the events are
// taken off the node.
TEST_F(KRsvCreateTest, FailedCreationIsReleasedWithoutTrace)
{
  knode_t *N = Node("n", 4);
  kbitmap_t Flags;
  krsv_t *R = nullptr;
  knl_t NL;
  KNLAdd(&NL, N, 1);
  ASSERT_EQ(SUCCESS, Create("never", KTEST_NOW, KTEST_NOW + 100, &R, &Flags, nullptr, krtUser, &NL));
  // An active reservation would normally report its end, so the missing lines are due to the
  // argument and not to the state.
  bmset(&R->Flags, krfIsActive);
  CaptureLog();
  __KRsvRelease(&R, TRUE, false);
  const std::string Log = LogText();
  EXPECT_EQ(std::string::npos, Log.find("RESERVATIONDESTROYED"));
  EXPECT_EQ(std::string::npos, Log.find("has ended"));
  EXPECT_EQ(std::string::npos, Log.find("Final update"));
  EXPECT_TRUE(KRsvHT.empty());
  EXPECT_EQ(0, KSched.A[kxoRsv]);
  EXPECT_TRUE(N->RE.empty()) << "its node events go";
}

// With FALSE the contents are released but not the record, which here lives on the stack. The
// first byte of the name is set to 1 and KRsvIsValid then rejects the record.
TEST_F(KRsvCreateTest, ScratchRecordKeepsItsMemory)
{
  krsv_t Scratch;
  strcpy(Scratch.Name, "scratch");
  KUStrDup(&Scratch.Comment, "c");
  krsv_t *P = &Scratch;
  const int Count = KSched.A[kxoRsv];
  EXPECT_EQ(SUCCESS, KRsvDestroy(&P, FALSE));
  EXPECT_EQ(nullptr, P);
  EXPECT_EQ('\1', Scratch.Name[0]);
  EXPECT_EQ(nullptr, Scratch.Comment);
  EXPECT_EQ(FALSE, KRsvIsValid(&Scratch));
  EXPECT_EQ(Count - 1, KSched.A[kxoRsv]);
}
