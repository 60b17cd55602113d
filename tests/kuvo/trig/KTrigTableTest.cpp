// The trigger table: ids, entries, lookups, owners' lists under removal and slot reuse,
// templates, clearing an owner's list, standing triggers.
#include "KTrigTestUtil.h"

#include <vector>

#include "KUBitmap.h"

namespace {

class KTrigTableTest : public KTrigFixture {};

TEST_F(KTrigTableTest, IdsFromTheCounter)
{
  KSched.TrigCounter = 7;
  ktrig_t Src{};
  KUStrDup(&Src.Name, "abcdefghijklmnopqrst"); // 20 characters
  ktrig_t *T = nullptr;
  ASSERT_EQ(SUCCESS, KTrigAdd(nullptr, &Src, &T));
  EXPECT_STREQ("abcdefghijklmnop.7", T->TName);
  KUStrDup(&Src.Name, "abc");
  ASSERT_EQ(SUCCESS, KTrigAdd(nullptr, &Src, &T));
  EXPECT_STREQ("abc.8", T->TName);
  ASSERT_EQ(SUCCESS, KTrigAdd(nullptr, nullptr, &T));
  EXPECT_STREQ("9", T->TName);

  // An initialised trigger without an id is named as KTrigAdd names one (no blanks).
  ktrig_t *I = new ktrig_t{};
  bmset(&I->InternalFlags, ktifIsAlloc);
  KUStrDup(&I->Name, "abc");
  I->OType = kxoSched;
  ASSERT_EQ(SUCCESS, KTrigInitialize(I, TRUE));
  EXPECT_STREQ("abc.10", I->TName);
  EXPECT_EQ(&KSched, I->O);
  KTrigFree(&I);
  EXPECT_EQ(nullptr, I);

  // A given id already in the table returns that entry unchanged.
  ktrig_t *Again = nullptr;
  ASSERT_EQ(SUCCESS, KTrigAdd("9", &Src, &Again));
  EXPECT_EQ(T, Again);
  EXPECT_EQ(nullptr, Again->Name);
  KTrigFreeContents(&Src);

  ktrig_t C{};
  ASSERT_EQ(SUCCESS, KTrigCreate(&C, ktetModify, ktatExec, "/bin/x  \n"));
  EXPECT_STREQ("/bin/x", C.Action);
  EXPECT_STREQ("11", C.TName);
  EXPECT_EQ(TRUE, C.IsExtant);
  KTrigFreeContents(&C);
}

TEST_F(KTrigTableTest, RemovedTriggerIsFoundUntilItsSlotIsReused)
{
  ktrig_t Src{};
  KUStrDup(&Src.Name, "alpha");
  ktrig_t *T = nullptr;
  ASSERT_EQ(SUCCESS, KTrigAdd(nullptr, &Src, &T));
  std::string ID = T->TName;
  ASSERT_EQ(SUCCESS, KTrigRemove(nullptr, ID.c_str(), TRUE));
  EXPECT_FALSE(KTrigIsValid(T));
  ktrig_t *F = nullptr;
  EXPECT_EQ(SUCCESS, KTrigFind(ID.c_str(), &F));
  EXPECT_EQ(T, F);
  EXPECT_EQ(SUCCESS, KTrigFind("alpha", &F));

  ktrig_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KTrigAdd(nullptr, nullptr, &N));
  EXPECT_EQ(T, N); // the free slot is reused
  EXPECT_EQ(FAILURE, KTrigFind(ID.c_str(), &F));
  EXPECT_EQ(FAILURE, KTrigFind("alpha", &F));
  EXPECT_EQ(SUCCESS, KTrigRemove(nullptr, "no-such", TRUE));
  EXPECT_EQ(FAILURE, KTrigRemove(nullptr, nullptr, TRUE));
  KTrigFreeContents(&Src);
}

TEST_F(KTrigTableTest, FreedSlotsAreTakenAgainInOrderAndAFullTableGrows)
{
  // Five triggers fill five slots; slots freed by removal or release are taken again, lowest
  // first, before the table grows.
  ktrig_t *T[5] = {};
  for (ktrig_t *&E : T)
    ASSERT_EQ(SUCCESS, KTrigAdd(nullptr, nullptr, &E));
  const int Filled = KTList.NumItems;
  struct Row {
    const char *Name;
    std::vector<int> Removed; // slots freed by removal
    int Released;             // a slot freed by releasing its record; -1: none
    std::vector<int> Want;    // slots (of the first five) the next adds take; -1: a new slot
  };
  const Row Rows[] = {
      {"full table grows", {}, -1, {-1}},
      {"one removed slot", {2}, -1, {2, -1}},
      {"lowest first", {3, 1}, -1, {1, 3, -1}},
      {"released slot", {}, 0, {0, -1}},
  };
  int Grown = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    for (int I : R.Removed)
      ASSERT_EQ(SUCCESS, KTrigRemove(T[I], nullptr, TRUE));
    if (R.Released >= 0)
      KTrigFreeContents(T[R.Released]);
    for (int W : R.Want) {
      ktrig_t *N = nullptr;
      ASSERT_EQ(SUCCESS, KTrigAdd(nullptr, nullptr, &N));
      ASSERT_TRUE(KTrigIsValid(N));
      if (W >= 0) {
        EXPECT_EQ(T[W], N);
      } else {
        for (ktrig_t *E : T)
          EXPECT_NE(E, N);
        Grown++;
        EXPECT_EQ(Filled + Grown, KTList.NumItems);
      }
    }
  }
}

TEST_F(KTrigTableTest, SameNameIndexKeepsTheLastAndFallsBackToTheScan)
{
  ktrig_t Src{};
  KUStrDup(&Src.Name, "twin");
  ktrig_t *A = nullptr, *B = nullptr, *F = nullptr;
  ASSERT_EQ(SUCCESS, KTrigAdd(nullptr, &Src, &A));
  ASSERT_EQ(SUCCESS, KTrigAdd(nullptr, &Src, &B));
  ASSERT_EQ(SUCCESS, KTrigFind("twin", &F));
  EXPECT_EQ(B, F);
  KTrigFree(&B);
  ASSERT_EQ(SUCCESS, KTrigFind("twin", &F));
  EXPECT_EQ(A, F);
  KTrigFreeContents(&Src);
}

TEST_F(KTrigTableTest, OwnerListsUnderRemovalAndSlotReuse)
{
  knode_t *N1 = Node("node01");
  knode_t *N2 = Node("node02");
  ASSERT_NE(nullptr, N1);
  ASSERT_NE(nullptr, N2);
  ktrig_t *T = Load(&N1->T, "etype=end,atype=cancel", kxoNode, "node01");
  ASSERT_NE(nullptr, T);
  EXPECT_EQ(N1, T->O);
  EXPECT_EQ(1, Count(N1->T));
  // Adding the same trigger again changes nothing.
  EXPECT_EQ(SUCCESS, KOAddTrigPtr(&N1->T, T, FALSE));
  EXPECT_EQ(1, N1->T->NumItems);

  // Removed without clearing the owner list: the entry no longer counts.
  ASSERT_EQ(SUCCESS, KTrigRemove(T, nullptr, FALSE));
  EXPECT_EQ(0, Count(N1->T));
  // Its slot goes to another owner's new trigger: never shown in node01's list.
  ktrig_t *U = Load(&N2->T, "etype=start,atype=cancel", kxoNode, "node02");
  ASSERT_EQ(T, U);
  EXPECT_EQ(N2, U->O);
  EXPECT_EQ(0, Count(N1->T));
  EXPECT_FALSE(KTrigInTList(N1->T, U));
  EXPECT_TRUE(KTrigInTList(N2->T, U));

  // Removal with the owner list cleared takes the entry off at once.
  ASSERT_EQ(SUCCESS, KTrigRemove(U, nullptr, TRUE));
  EXPECT_EQ(nullptr, U->O);
  EXPECT_FALSE(KTrigInTList(N2->T, U));
}

TEST_F(KTrigTableTest, ClearingAnOwnerFiresPendingCancelOrEndTriggers)
{
  for (kbool_t IsCancel : {TRUE, FALSE}) {
    KTListReset();
    karray_t *L = nullptr;
    ktrig_t *C = Load(&L, "etype=cancel,atype=exec,action=/bin/c", kxoSched, "sched");
    ktrig_t *E = Load(&L, "etype=end,atype=exec,action=/bin/e", kxoSched, "sched");
    ASSERT_NE(nullptr, C);
    ASSERT_NE(nullptr, E);
    ASSERT_EQ(SUCCESS, KTListClearObject(L, IsCancel));
    ktrig_t *Fired = IsCancel ? C : E;
    ktrig_t *Freed = IsCancel ? E : C;
    EXPECT_TRUE(KTrigIsReal(Fired)) << (int)IsCancel;
    EXPECT_EQ(Now, Fired->ETime);
    EXPECT_EQ(nullptr, Fired->O);
    EXPECT_TRUE(bmisset(&Fired->InternalFlags, ktifOIsRemoved));
    EXPECT_FALSE(KTrigIsValid(Freed)) << (int)IsCancel;
    KUArrayListFree(L);
    delete L;
  }
  EXPECT_EQ(SUCCESS, KTListClearObject(nullptr, TRUE));
}

TEST_F(KTrigTableTest, TemplatesBecomeTriggersOfTheNewObject)
{
  karray_t *Tpl = nullptr;
  ASSERT_EQ(SUCCESS, KTrigLoadString(&Tpl, "etype=end,atype=exec,action=/bin/t,name=tpl", TRUE,
                                     FALSE, kxoJob, "template", nullptr, nullptr));
  kjob_t *J = Job("job.1");
  ASSERT_NE(nullptr, J);
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
  J->Credential.U = U;
  ASSERT_EQ(SUCCESS, KTrigApplyTemplate(&J->Triggers, Tpl, J, kxoJob, J->Name, TRUE));
  ASSERT_EQ(1, Count(J->Triggers));
  ktrig_t *T = KTListGet(J->Triggers, 0);
  EXPECT_NE(KTListGet(Tpl, 0), T);
  EXPECT_TRUE(KTrigIsReal(T));
  EXPECT_EQ(J, T->O);
  EXPECT_STREQ("job.1", T->OID);
  EXPECT_STREQ("alice", T->UserName);
  EXPECT_STREQ("/bin/t", T->Action);
  // A second application finds the name already there.
  ASSERT_EQ(SUCCESS, KTrigApplyTemplate(&J->Triggers, Tpl, J, kxoJob, J->Name, TRUE));
  EXPECT_EQ(1, Count(J->Triggers));

  karray_t *Priv = nullptr;
  ASSERT_EQ(SUCCESS, KTListCopy(Tpl, &Priv, FALSE));
  ktrig_t *P = KTListGet(Priv, 0);
  ASSERT_NE(nullptr, P);
  EXPECT_STREQ("nonglobal-trigger", P->TName);
  EXPECT_TRUE(bmisset(&P->InternalFlags, ktifIsAlloc));
  KTListDestroy(&Priv);
  EXPECT_EQ(nullptr, Priv);
  KTListDestroy(&Tpl);
}

struct StandingCase {
  const char *Text;
  long Expect; // seconds after Now's day start
};

TEST_F(KTrigTableTest, StandingTriggersComeDueInTheFuture)
{
  // Now is 22:13:20; the day starts at 1699920000.
  const long Day = 1699920000L;
  const StandingCase Cases[] = {
      {"etype=standing,atype=cancel,offset=3600", 86400 + 3600},
      {"etype=standing,atype=cancel,offset=3600,rearmtime=600", 80400},
      {"etype=standing,atype=cancel,offset=23:00:00", 82800},
      {"etype=standing,atype=cancel,period=hour,offset=600", 80000 + 3600 - 80000 % 3600 + 600},
  };
  for (const StandingCase &C : Cases) {
    karray_t *L = nullptr;
    ktrig_t *T = Load(&L, C.Text, kxoSched, "sched");
    ASSERT_NE(nullptr, T) << C.Text;
    EXPECT_EQ(Day + C.Expect, T->ETime) << C.Text;
    EXPECT_GE(T->ETime, Now) << C.Text;
    KTListDestroy(&L);
  }
}

} // namespace
