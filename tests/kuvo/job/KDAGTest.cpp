/*
 * Builds dependency chains with KDAGSetAnd and KDAGSetOr and checks how they are evaluated, copied
 * and written as text. The records sit in an array of pointers and are also linked to one another,
 * so KDAGCheckMulti is handed just the first record, while KDAGCheckMultiWithHT, KDAGCopy and
 * KDAGToString take the array. Variables come from linked lists or hash tables, passed as arrays
 * that end at the first null pointer and are matched by position with an array of flags. The
 * fixture owns two condition arrays, two lists and two tables, and frees them after each test.
 */
#include "KDAG.h"

#include <string>

#include <gtest/gtest.h>

#include "KTestLog.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "kuvo-container.h"
#include "kuvo-config.h"
#include "kuvo-jobenum.h"

namespace {

class KDAGTest : public ::testing::Test
{
 protected:
  // Only A is created here. B stays zeroed until a test creates it, and TearDown passes both to
  // KDAGDestroy either way.
  void SetUp() override { ASSERT_EQ(SUCCESS, KUArrayListCreate(&A, sizeof(void *), 4)); }
  void TearDown() override
  {
    KDAGDestroy(&A);
    KDAGDestroy(&B);
    KULLFree(&L1, KUFree);
    KULLFree(&L2, KUFree);
    KUHTFree(&T1, TRUE, KUFree);
    KUHTFree(&T2, TRUE, KUFree);
  }

  void Var(kln_t **L, const char *Name, const char *Value) { KUAddVarLL(L, Name, Value); }
  // The value is duplicated on the heap because the table is given KUFree to release it; a string
  // literal must not end up there. A null value is stored as null.
  void HVar(khash_t *T, const char *Name, const char *Value)
  {
    char *V = nullptr;
    if (Value != nullptr)
      KUStrDup(&V, Value);
    KUHTAdd(T, Name, V, nullptr, KUFree);
  }
  // The first record is the entry to the whole chain, since later conditions are linked from it.
  // Fetch it after adding at least one condition.
  kdepend_t *Head() { return static_cast<kdepend_t *>(KUArrayListGetPtr(&A, 0)); }

  karray_t A{}, B{};
  kln_t *L1 = nullptr, *L2 = nullptr;
  khash_t T1{}, T2{};
};

} // namespace

TEST_F(KDAGTest, ConditionKindsAgainstVariableLists)
{
  Var(&L1, "count", "10");
  Var(&L1, "name", "alpha");
  // This variable exists but has a null value, which separates being set from having something to
  // compare.
  Var(&L1, "empty", nullptr);

  struct Row {
    const char *Name;
    KDependEnum Type;
    const char *Value, *SValue;
    bool Met;
  };
  // The ordering kinds compare numbers: 10 is greater than 9, though as text "10" sorts before
  // "9". Equality compares text, so "10.0" does not equal "10". A leading $ or + on the name is
  // skipped, and names match without regard to case.
  const Row Rows[] = {
      {"set, present", kdVarSet, "count", nullptr, true},
      {"set, dollar skipped", kdVarSet, "$count", nullptr, true},
      {"set, case ignored", kdVarSet, "COUNT", nullptr, true},
      {"set, absent", kdVarSet, "missing", nullptr, false},
      {"none kind means present", kdNONE, "name", nullptr, true},
      {"notset, absent", kdVarNotSet, "missing", nullptr, true},
      {"notset, present", kdVarNotSet, "count", nullptr, false},
      {"ge integer", kdVarGE, "count", "9", true},
      {"lt integer", kdVarLT, "count", "9", false},
      {"le equal", kdVarLE, "count", "10", true},
      {"gt integer not string", kdVarGT, "count", "9", true},
      {"eq is a string compare", kdVarEQ, "count", "10.0", false},
      {"eq equal", kdVarEQ, "count", "10", true},
      {"ne differs", kdVarNE, "name", "beta", true},
      {"plus prefix skipped", kdVarEQ, "+name", "alpha", true},
      {"compare needs a value", kdVarEQ, "empty", "", false},
      {"job kind met once searched", kdJobStart, "job.1", nullptr, true},
      {"before kind means present", kdJobBefore, "missing", nullptr, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    karray_t One{};
    // A separate array per row keeps each condition alone in its chain, so no earlier row can
    // decide the result.
    ASSERT_EQ(SUCCESS, KUArrayListCreate(&One, sizeof(void *), 1));
    ASSERT_EQ(SUCCESS, KDAGSetAnd(&One, R.Type, R.Value, R.SValue, nullptr));
    kln_t *Lists[] = {L1, nullptr};
    kbool_t Flags[] = {FALSE};
    // The old text must be gone even when the condition is met, so success has to clear the
    // message and not just leave it.
    std::string Msg = "old";
    int rc = KDAGCheckMulti(static_cast<kdepend_t *>(KUArrayListGetPtr(&One, 0)), Lists, Flags,
                            &Msg, nullptr);
    EXPECT_EQ(R.Met ? SUCCESS : FAILURE, rc);
    EXPECT_EQ(R.Met ? "" : std::string("cannot satisfy dependency '") + R.Value + "'", Msg);
    KDAGDestroy(&One);
  }
}

TEST_F(KDAGTest, JobKindWithoutSourcesIsUnmet)
{
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdJobStart, "job.1", nullptr, nullptr));
  // The array ends at once, so nothing is searched. With a non-empty list the same job kind counts
  // as met, as the table above shows, although no list ever names the job.
  kln_t *Lists[] = {nullptr};
  kbool_t Flags[] = {FALSE};
  EXPECT_EQ(FAILURE, KDAGCheckMulti(Head(), Lists, Flags, nullptr, nullptr));
  // No head: nothing to meet. A head without sources at all: refused.
  EXPECT_EQ(SUCCESS, KDAGCheckMulti(nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KDAGCheckMulti(Head(), nullptr, Flags, nullptr, nullptr));
}

TEST_F(KDAGTest, AllEntryMeetsEverySetCondition)
{
  Var(&L1, "ALL", "x");
  // Neither name is in the list, so both conditions can only be met by the entry called ALL.
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdVarSet, "anything", nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdVarSet, "other", nullptr, nullptr));
  kln_t *Lists[] = {L1, nullptr};
  kbool_t Flags[] = {FALSE};
  EXPECT_EQ(SUCCESS, KDAGCheckMulti(Head(), Lists, Flags, nullptr, nullptr));
}

TEST_F(KDAGTest, ExtendedSourcesServeOnlyFlaggedConditions)
{
  Var(&L1, "near", "1"); // an empty list would end the array
  Var(&L2, "far", "1");
  kln_t *Lists[] = {L1, L2, nullptr};
  // The second flag marks L2 as an extended source. A condition searches it only when its own
  // bitmap has kdbmExtSearch, so the first check fails although "far" is there.
  kbool_t Flags[] = {FALSE, TRUE};

  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdVarSet, "far", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KDAGCheckMulti(Head(), Lists, Flags, nullptr, nullptr));

  kbitmap_t BM{};
  bmset(&BM, kdbmExtSearch);
  ASSERT_EQ(SUCCESS, KUArrayListCreate(&B, sizeof(void *), 1));
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&B, kdVarSet, "far", nullptr, &BM));
  EXPECT_EQ(SUCCESS, KDAGCheckMulti(static_cast<kdepend_t *>(KUArrayListGetPtr(&B, 0)), Lists,
                                    Flags, nullptr, nullptr));
}

TEST_F(KDAGTest, ChainsLinkFromTheHead)
{
  // The head is linked to b by NextAnd and to c by NextOr. All three also sit in the array in
  // order of adding, which gives c the index 2.
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdVarSet, "a", nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdVarSet, "b", nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KDAGSetOr(&A, kdVarSet, "c", nullptr));
  ASSERT_EQ(3, A.NumItems);
  kdepend_t *H = Head();
  ASSERT_NE(nullptr, H->NextAnd);
  EXPECT_STREQ("b", H->NextAnd->Value);
  ASSERT_NE(nullptr, H->NextOr);
  EXPECT_STREQ("c", H->NextOr->Value);
  EXPECT_EQ(2, H->NextOr->Index);
  EXPECT_EQ(2, H->NextOr->Satisfied);

  // The head has an AND successor: its OR chain is never visited.
  Var(&L1, "a", "1");
  Var(&L1, "b", "1");
  kln_t *Lists[] = {L1, nullptr};
  kbool_t Flags[] = {FALSE};
  EXPECT_EQ(SUCCESS, KDAGCheckMulti(H, Lists, Flags, nullptr, nullptr));

  // A never-created array takes no condition.
  karray_t None{};
  // A zeroed array that was never created is refused just like a null pointer; neither gets
  // created on the fly.
  EXPECT_EQ(FAILURE, KDAGSetAnd(&None, kdVarSet, "a", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KDAGSetOr(nullptr, kdVarSet, "a", nullptr));
}

TEST_F(KDAGTest, HashTableEvaluatorReportsFirstOrAllUnmetNames)
{
  HVar(&T1, "Known", "1");
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdVarSet, "zeta", nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdVarSet, "Known", nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdVarSet, "alpha", nullptr, nullptr));
  // "known" stays unmet although "Known" is in the table. This evaluator is case sensitive, unlike
  // the one for lists.
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdVarSet, "known", nullptr, nullptr)); // exact names
  khash_t *Tables[] = {&T1, nullptr};
  kbool_t Flags[] = {FALSE};

  std::string Msg;
  // Without the verbose flag only the first unmet name in chain order is given, which is zeta.
  EXPECT_EQ(FAILURE, KDAGCheckMultiWithHT(&A, nullptr, Tables, Flags, nullptr, &Msg, nullptr));
  EXPECT_EQ("cannot satisfy dependency 'zeta'", Msg);

  kbitmap_t Verbose{};
  bmset(&Verbose, kcmVerbose2);
  EXPECT_EQ(FAILURE, KDAGCheckMultiWithHT(&A, nullptr, Tables, Flags, &Verbose, &Msg, nullptr));
  // The verbose form lists every unmet name sorted, not in chain order, and replaces the earlier
  // message.
  EXPECT_EQ("cannot satisfy dependencies 'alpha','known','zeta'", Msg);

  HVar(&T2, "zeta", "z");
  HVar(&T2, "alpha", "a");
  HVar(&T2, "known", "k");
  // Known is found in the first table and the other three in the second, so one chain may draw on
  // several sources.
  khash_t *Both[] = {&T1, &T2, nullptr};
  kbool_t Flags2[] = {FALSE, FALSE};
  EXPECT_EQ(SUCCESS, KDAGCheckMultiWithHT(&A, nullptr, Both, Flags2, &Verbose, &Msg, nullptr));
  EXPECT_EQ("", Msg);
}

TEST_F(KDAGTest, UnmetConditionsAreTraced)
{
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdVarSet, "lost", nullptr, nullptr));
  // L1 is still null here, so there are no variables at all and the condition must be reported as
  // unmet.
  kln_t *Lists[] = {L1, nullptr};
  kbool_t Flags[] = {FALSE};
  KTestLog Log;
  // Capturing has to begin before the check, or the trace line would be missed.
  Log.Start(9);
  EXPECT_EQ(FAILURE, KDAGCheckMulti(Head(), Lists, Flags, nullptr, nullptr));
  EXPECT_NE(std::string::npos, Log.Text().find("dependency not satisfied ('lost')"));
}

TEST_F(KDAGTest, CopyKeepsAndChainWithFlagsAndOrChainByValue)
{
  kbitmap_t BM{};
  bmset(&BM, kdbmImport);
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdVarEQ, "x", "5", &BM));
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdVarSet, "y", nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KDAGSetOr(&A, kdVarNE, "z", "7"));

  ASSERT_EQ(SUCCESS, KUArrayListCreate(&B, sizeof(void *), 1));
  // This record must disappear: the copy ends with three items and not four, so KDAGCopy replaces
  // the target's content.
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&B, kdVarSet, "old", nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KDAGCopy(&B, &A));
  ASSERT_EQ(3, B.NumItems);
  auto *H = static_cast<kdepend_t *>(KUArrayListGetPtr(&B, 0));
  EXPECT_STREQ("x", H->Value);
  EXPECT_STREQ("5", H->SValue);
  EXPECT_EQ(TRUE, bmisset(&H->BM, kdbmImport));
  ASSERT_NE(nullptr, H->NextAnd);
  EXPECT_STREQ("y", H->NextAnd->Value);
  ASSERT_NE(nullptr, H->NextOr);
  EXPECT_STREQ("z", H->NextOr->Value);
  EXPECT_EQ(nullptr, H->NextOr->SValue) << "OR conditions are copied by type and value";
  EXPECT_NE(H, Head()) << "records are copies";

  karray_t Empty{};
  // An empty source is valid and empties the target, whereas a null target is refused.
  EXPECT_EQ(SUCCESS, KDAGCopy(&B, &Empty));
  EXPECT_EQ(0, B.NumItems);
  EXPECT_EQ(FAILURE, KDAGCopy(nullptr, &A));
}

TEST_F(KDAGTest, TextFormMarksNotsetAndComparisons)
{
  kbitmap_t Both{};
  bmset(&Both, kdbmImport);
  bmset(&Both, kdbmExtSearch);
  // The expected text joins the conditions with dots. For notset the flag marks stand between the
  // ! and the name, as in !*^v, and for a condition with a value they stand before the value, as
  // in p:*^q. A name that already starts with ! gets no second one.
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdVarNotSet, "v", nullptr, &Both));
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdVarGE, "n", "3", nullptr));
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdNONE, "p", "q", &Both));
  ASSERT_EQ(SUCCESS, KDAGSetAnd(&A, kdVarNotSet, "!w", nullptr, nullptr));
  char Buf[128] = "untouched";
  ASSERT_EQ(SUCCESS, KDAGToString(&A, Buf, sizeof(Buf)));
  EXPECT_STREQ("!*^v.n:ge:3.p:*^q.!w", Buf);

  // Six bytes hold five characters and the terminator, so the text is cut after "!*^v." and the
  // call still reports success.
  char Small[6];
  ASSERT_EQ(SUCCESS, KDAGToString(&A, Small, sizeof(Small)));
  EXPECT_STREQ("!*^v.", Small);

  char Keep[8] = "same";
  EXPECT_EQ(SUCCESS, KDAGToString(nullptr, Keep, sizeof(Keep)));
  EXPECT_STREQ("same", Keep);
}
