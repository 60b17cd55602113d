// QoS access of a job: the access set from the OR, AND and ONLY lists, and the default QoS.
#include "KQOSAccess.h"

#include <string>

#include <gtest/gtest.h>

#include "KCredTestFixture.h"
#include "KULL.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace qos_access_test {

// These tests check which QoS a job may use and which one it gets by default, both through
// KQOSGetAccess. A test gives credentials or the global record QoS lists written as letters, and
// the fixture turns those into bit sets and the resulting set back into letters. The table tests
// rebuild the whole fixture for each row, because the lists live in credentials and in the shared
// KPar and KSched records, where one row's values would otherwise reach the next.
enum { OR = 0, AND = 1, ONLY = 2 };

// The members are public because the table rows reach them through a plain KQOSAccessTest pointer,
// which protected access would not allow from the classes TEST_F derives.
class KQOSAccessTest : public KCredFixture {
 public:
  kqos_t *Q[4] = {};
  kgcred_t *U = nullptr, *G = nullptr, *A = nullptr;
  kclass_t *C = nullptr;
  kjob_t *J = nullptr;

  void SetUp() override
  {
    KCredFixture::SetUp();
    const char *Names[] = {"qa", "qb", "qc", "qd"};
    for (int I = 0; I < 4; ++I)
      ASSERT_EQ(SUCCESS, KQOSAdd(Names[I], &Q[I]));
    ASSERT_EQ(SUCCESS, KUserAdd("bob", &U));
    ASSERT_EQ(SUCCESS, KGroupAdd("staff", &G));
    ASSERT_EQ(SUCCESS, KAcctAdd("research", &A));
    ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
    J = new kjob_t{};
    snprintf(J->Name, sizeof(J->Name), "job.1");
    // The initialiser is positional, so it depends on the order of the members in kcred_t.
    J->Credential = kcred_t{U, G, A, C, nullptr, nullptr, nullptr};
    // The value has to be saved before it is cleared below, since TearDown puts it back; the
    // global list and its type are reset to empty and OR instead.
    SavedQDef = KPar[0].F.QDef[0];
    KPar[0].F.QAL.clear();
    KPar[0].F.QALType = OR;
    KPar[0].F.QDef[0] = nullptr;
  }
  void TearDown() override
  {
    delete J;
    // Fresh calls TearDown in the middle of a test and SetUp then makes a new job, so the pointer
    // must not outlive the deleted one.
    J = nullptr;
    KPar[0].F.QAL.clear();
    KPar[0].F.QALType = OR;
    KPar[0].F.QDef[0] = SavedQDef;
    KCredFixture::TearDown();
  }
  // Starts a table row from a fresh set-up.
  void Fresh()
  {
    TearDown();
    SetUp();
  }

  kqos_t *SavedQDef = nullptr;
  kfs_t &KPar0() { return KPar[0].F; }

  // The QoS set of the letters in Set ("ab" = qa and qb).
  kbitmap_t BM(const char *Set)
  {
    // Bits are set by the Index of the QoS, not by its place in Q. Set may hold only the letters a
    // to d, because each letter directly subscripts the four-element array.
    kbitmap_t B;
    for (const char *P = Set; *P != '\0'; ++P)
      bmset(&B, static_cast<unsigned int>(Q[*P - 'a']->Index));
    return B;
  }
  void List(kfs_t *F, const char *Set, int Type)
  {
    F->QAL = BM(Set);
    F->QALType = Type;
  }
  // The letters of the QoS in B.
  std::string Letters(const kbitmap_t &B)
  {
    // Letters come out in the order a to d whatever order the list was written in, so expected
    // strings must be sorted.
    std::string S;
    for (int I = 0; I < 4; ++I)
      if (bmisset(&B, static_cast<unsigned int>(Q[I]->Index)))
        S += static_cast<char>('a' + I);
    return S;
  }
  std::string Access()
  {
    kbitmap_t W;
    KQOSGetAccess(J, nullptr, nullptr, &W, nullptr);
    return Letters(W);
  }
};

TEST_F(KQOSAccessTest, AccessSetFollowsTheListTypes)
{
  // Setup is a lambda without captures and reads its pointers from the fixture when called, so it
  // sees the credentials made by Fresh rather than deleted ones.
  struct Row {
    const char *Name;
    void (*Setup)(KQOSAccessTest *);
    const char *Want;
  } Rows[] = {
      {"no lists", [](KQOSAccessTest *) {}, ""},
      {"or lists add up",
       [](KQOSAccessTest *T) {
         T->List(&T->KPar0(), "a", OR);
         T->List(&T->U->F, "b", OR);
         T->List(&T->C->F, "c", OR);
       },
       "abc"},
      {"and user skipped in the or phase, default user's or list used, then and replaces",
       [](KQOSAccessTest *T) {
         T->List(&T->U->F, "ab", AND);
         T->List(&KSched.DefaultU->F, "bc", OR);
       },
       "ab"},
      {"empty or list falls back to the default credential",
       [](KQOSAccessTest *T) { T->List(&KSched.DefaultG->F, "d", OR); }, "d"},
      {"global and: and lists intersect with the global list",
       [](KQOSAccessTest *T) {
         // The global abc cut by bc and then by cd leaves c; the user's OR list d adds nothing
         // here.
         T->List(&T->KPar0(), "abc", AND);
         T->List(&T->C->F, "bc", AND);
         T->List(&T->A->F, "cd", AND);
         T->List(&T->U->F, "d", OR);
       },
       "c"},
      {"or phase ran: first and list replaces, second intersects",
       [](KQOSAccessTest *T) {
         // The OR phase gives a, the class list replaces it with bc, and the account list cuts
         // that to c. Intersecting from the start would give an empty set.
         T->List(&T->U->F, "a", OR);
         T->List(&T->C->F, "bc", AND);
         T->List(&T->A->F, "cd", AND);
       },
       "c"},
      {"only on the group beats only on the account",
       [](KQOSAccessTest *T) {
         T->List(&T->U->F, "abc", OR);
         T->List(&T->G->F, "d", ONLY);
         T->List(&T->A->F, "a", ONLY);
       },
       "d"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    R.Setup(this);
    EXPECT_EQ(R.Want, Access());
  }
}

TEST_F(KQOSAccessTest, RequestedQOSIsCheckedAgainstTheSet)
{
  List(&U->F, "ab", OR);
  EXPECT_EQ(SUCCESS, KQOSGetAccess(J, Q[0], nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KQOSGetAccess(J, Q[2], nullptr, nullptr, nullptr));
  // Without a requested QoS the call succeeds, whereas a null job is refused.
  EXPECT_EQ(SUCCESS, KQOSGetAccess(J, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KQOSGetAccess(nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(KQOSAccessTest, UserWithoutAccountGainsItsAccountsListsForARequest)
{
  kgcred_t *Other = nullptr;
  ASSERT_EQ(SUCCESS, KAcctAdd("other", &Other));
  List(&Other->F, "c", OR);
  KULLAdd(&U->F.AAL, "other", Other, nullptr, nullptr);
  // Widening needs a job with no account: the list of "other" is then reached through the user's
  // account list AAL.
  J->Credential.A = nullptr;

  EXPECT_EQ("", Access()) << "no widening without a request";
  kbitmap_t W;
  EXPECT_EQ(SUCCESS, KQOSGetAccess(J, Q[2], nullptr, &W, nullptr));
  EXPECT_EQ("c", Letters(W));

  J->Credential.A = A;
  // The job's own account has no list, so qc is refused although the user still belongs to
  // "other".
  EXPECT_EQ(FAILURE, KQOSGetAccess(J, Q[2], nullptr, nullptr, nullptr))
      << "a job with an account gets no widening";
}

TEST_F(KQOSAccessTest, DefaultQOSTakesTheFirstUsableRule)
{
  struct Row {
    const char *Name;
    void (*Setup)(KQOSAccessTest *);
    int Want; // index into Q, -1 for none
  } Rows[] = {
      {"nothing usable and an empty set", [](KQOSAccessTest *) {}, -1},
      {"specified group default beats an unspecified user default",
       [](KQOSAccessTest *T) {
         T->List(&T->U->F, "abc", OR);
         // Both defaults are in the set abc; the flag on the group is what makes qb win over qa.
         T->U->F.QDef[0] = T->Q[0];
         T->G->F.QDef[0] = T->Q[1];
         bmset(&T->G->F.Flags, kffQDefSpecified);
       },
       1},
      {"user default outside the set is skipped",
       [](KQOSAccessTest *T) {
         T->List(&T->U->F, "bc", OR);
         T->U->F.QDef[0] = T->Q[0];
         T->A->F.QDef[0] = T->Q[2];
       },
       2},
      {"default order wins",
       [](KQOSAccessTest *T) {
         T->List(&T->U->F, "ab", OR);
         T->U->F.QDef[0] = T->Q[0];
         // The order is tried from the front: qd is outside ab, so qb is taken, ahead of the
         // user's own usable default qa.
         KSched.QOSDefaultOrder[0] = T->Q[3];
         KSched.QOSDefaultOrder[1] = T->Q[1];
       },
       1},
      {"default credentials after the job's own",
       [](KQOSAccessTest *T) {
         T->List(&T->U->F, "cd", OR);
         KSched.DefaultA->F.QDef[0] = T->Q[3];
       },
       3},
      {"lowest index in the set when every rule fails",
       [](KQOSAccessTest *T) { T->List(&T->U->F, "cb", OR); }, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    R.Setup(this);
    // A non-null marker, never dereferenced, shows that the call writes null itself when no QoS
    // can be chosen.
    kqos_t *D = reinterpret_cast<kqos_t *>(1);
    KQOSGetAccess(J, nullptr, nullptr, nullptr, &D);
    EXPECT_EQ((R.Want < 0) ? nullptr : Q[R.Want], D);
  }
}

} // namespace qos_access_test
