// Default wall-clock limits and the fairshare-tree leaf of a job.
#include "KJobDefaultWC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "KJobTestUtil.h"
#include "KPolicy.h"
#include "KRsvDir.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// The lookup has no context argument, so tests steer it through these two globals. TearDown clears
// them, because the pointer refers to a reservation on a test's own stack.
krsv_t *KJobDWCTestRsv = nullptr;      // what the registered reservation lookup finds
bool KJobDWCTestRsvIsGroup = false;    // found only as a reservation group

// Fake reservation lookup that knows one reservation by name. It answers only when the kind asked
// for agrees with KJobDWCTestRsvIsGroup, so a caller that wants a group must ask with kraRsvGroup.
int KJobDWCTestFind(const char *ID, krsv_t **RP, KRsvAttrEnum Attr)
{
  // The result is cleared before the checks, so a failed lookup leaves null behind and not the
  // answer of an earlier one.
  if (RP != nullptr)
    *RP = nullptr;
  if (KJobDWCTestRsv == nullptr || strcmp(ID, KJobDWCTestRsv->Name) != 0)
    return FAILURE;
  // Compares two booleans: with the group flag set, only a kraRsvGroup lookup succeeds; with it
  // clear, a lookup of another kind does.
  if (KJobDWCTestRsvIsGroup != (Attr == kraRsvGroup))
    return FAILURE;
  *RP = KJobDWCTestRsv;
  return SUCCESS;
}

// Gives each test one live job, a fixed clock and the fake reservation lookup. Templates made by
// Defaults() are collected here because nothing else owns them.
class KJobDefaultWCTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KParReset();
    // The clock is pinned so that limits worked out from reservation start and end times come out
    // as exact numbers.
    KSched.Time = 1700000000;
    krsvdir_t D{};
    D.Find = KJobDWCTestFind;
    KRsvDirSet(&D);
    J = Live("wc.1");
  }
  void TearDown() override
  {
    // Undoes the process-wide state set up above; a lookup left installed would still be called by
    // whatever test runs next.
    KRsvDirSet(nullptr);
    KJobDWCTestRsv = nullptr;
    KJobDWCTestRsvIsGroup = false;
    for (kjob_t *&T : Templates)
      KJobDestroy(&T);
    KParReset();
    KJobTestBase::TearDown();
  }
  // A job-defaults template with walltime WC (unfiled; freed in TearDown).
  kjob_t *Defaults(long WC)
  {
    kjob_t *T = nullptr;
    // EXPECT and not ASSERT: the fatal form returns without a value, which a function returning a
    // pointer cannot do.
    EXPECT_EQ(SUCCESS, KJobCreate("defaults", FALSE, &T, nullptr));
    T->SpecWCLimit[0] = WC;
    Templates.push_back(T);
    return T;
  }
  kjob_t *J = nullptr;
  std::vector<kjob_t *> Templates;
};

// With the scheduler flag on, the limit is the reservation's end minus its start or the current
// time, whichever is later, less a margin of 5 seconds. Started 100 s ago and ending in 3600 s
// gives 3600 - 5 = 3595; starting in 1000 s and ending in 4600 s gives 4600 - 1000 - 5 = 3595.
TEST_F(KJobDefaultWCTest, ReservationLeavesItsRemainingTime)
{
  krsv_t R{};
  KUStrCpy(R.Name, "rsv.7", sizeof(R.Name));
  KJobDWCTestRsv = &R;
  KUStrDup(&J->ReqRID, "rsv.7");
  bmset(&KSched.Flags, kschedfJobsUseRsvWalltime);
  struct Row {
    const char *Name;
    long StartIn, EndIn;
    bool Group;
    long Want;
    bool NotSpecified;
  };
  // The last three rows pin the edge of the margin: an end in 3 or 5 seconds leaves nothing above
  // zero and falls through to 8639999, while 6 seconds leaves 6 - 5 = 1.
  const Row Rows[] = {
    {"started 100 s ago", -100, 3600, false, 3595, false},
    {"starts later: its own length", 1000, 4600, false, 3595, false},
    {"found as a reservation group", -10, 60, true, 55, false},
    // ends within the margin: passed over, so the fallback applies
    {"ends too soon", -100, 3, false, 8639999, true},
    {"ends exactly at the margin", -100, 5, false, 8639999, true},
    {"one second left", -100, 6, false, 1, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    R.StartTime = KSched.Time + Rw.StartIn;
    R.EndTime = KSched.Time + Rw.EndIn;
    KJobDWCTestRsvIsGroup = Rw.Group;
    // Starts at a value no row expects, so a call that reports success without writing a limit is
    // noticed.
    long WC = -1;
    ASSERT_EQ(SUCCESS, KJobGetDefaultWalltime(J, &WC));
    EXPECT_EQ(Rw.Want, WC);
    // The job is shared by the rows, so the mark has to be cleared as well as set: the last row
    // expects it off right after two rows that turned it on.
    EXPECT_EQ(Rw.NotSpecified ? TRUE : FALSE, bmisset(&J->IFlags, kjifWCNotSpecified));
  }
}

// Same kind of reservation, but kschedfJobsUseRsvWalltime is left unset. The reservation would
// give 1000 - 5 = 995, so the 7200 from the class template shows that it was passed over.
TEST_F(KJobDefaultWCTest, ReservationIsIgnoredWithoutTheSchedulerFlag)
{
  krsv_t R{};
  KUStrCpy(R.Name, "rsv.7", sizeof(R.Name));
  R.StartTime = KSched.Time;
  R.EndTime = KSched.Time + 1000;
  KJobDWCTestRsv = &R;
  KUStrDup(&J->ReqRID, "rsv.7");
  kclass_t C{};
  C.L.JobDefaults = Defaults(7200);
  J->Credential.C = &C;
  long WC = 0;
  ASSERT_EQ(SUCCESS, KJobGetDefaultWalltime(J, &WC));
  EXPECT_EQ(7200, WC);
  // C lives on this test's stack while J lives until TearDown, so the link is cut before C goes
  // away.
  J->Credential.C = nullptr;
}

// Walks down the sources of a default limit by emptying them from the top: user, class, QoS,
// default class, global per-job limit, default job, default user, and last the fixed 8639999.
TEST_F(KJobDefaultWCTest, CredentialDefaultsInOrder)
{
  auto U = std::make_unique<kgcred_t>();
  auto DU = std::make_unique<kgcred_t>();
  kclass_t C{}, DC{};
  kqos_t Q{};
  J->Credential.U = U.get();
  J->Credential.C = &C;
  J->Credential.Q = &Q;
  KSched.DefaultC = &DC;
  KSched.DefaultU = DU.get();
  // The loop below writes HLimit through this pointer, so the policy record has to exist first.
  ASSERT_EQ(SUCCESS, KPUCreate(&KPar[0].L.JobPolicy));

  struct Row {
    const char *Name;
    long User, Class, QOS, DefClass, MaxWC, DefJob, DefUser, JobSpec, Want;
    bool NotSpecified;
  };
  // A 0 in a template column means that the source has no template. The row with a job limit of
  // 2140000001 expects 500, the same number as the plain default-job row, but with the
  // not-specified mark set.
  const Row Rows[] = {
    {"class default when the user has none", 0, 7200, 300, 400, 0, 0, 0, 0, 7200, false},
    {"user before class", 3600, 7200, 300, 400, 0, 0, 0, 0, 3600, false},
    {"QoS next", 0, 0, 300, 400, 0, 0, 0, 0, 300, false},
    {"default class next", 0, 0, 0, 400, 0, 0, 0, 0, 400, false},
    {"global per-job limit", 0, 0, 0, 0, 900, 500, 0, 0, 900, false},
    {"default job for a job that asked nothing", 0, 0, 0, 0, 0, 500, 600, 0, 500, false},
    {"default user's defaults", 0, 0, 0, 0, 0, 0, 600, 0, 600, false},
    {"over-long limit skips the default job and user", 0, 0, 0, 0, 0, 500, 600, 2140000001,
     500, true},
    {"nothing anywhere", 0, 0, 0, 0, 0, 0, 0, 2140000001, 8639999, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Every source is written anew in each row, to null where the row has none, so nothing carries
    // over from the row before. Replaced templates stay in Templates until TearDown.
    U->L.JobDefaults = R.User ? Defaults(R.User) : nullptr;
    C.L.JobDefaults = R.Class ? Defaults(R.Class) : nullptr;
    Q.L.JobDefaults = R.QOS ? Defaults(R.QOS) : nullptr;
    DC.L.JobDefaults = R.DefClass ? Defaults(R.DefClass) : nullptr;
    DU->L.JobDefaults = R.DefUser ? Defaults(R.DefUser) : nullptr;
    KPar[0].L.JobPolicy->HLimit[kptMaxWC][0] = R.MaxWC;
    KSched.DefaultJ = R.DefJob ? Defaults(R.DefJob) : nullptr;
    // The job's own limit is written back each time too, as it is one of the inputs that decide
    // which source applies.
    J->SpecWCLimit[0] = R.JobSpec;
    long WC = -1;
    ASSERT_EQ(SUCCESS, KJobGetDefaultWalltime(J, &WC));
    EXPECT_EQ(R.Want, WC);
    EXPECT_EQ(R.NotSpecified ? TRUE : FALSE, bmisset(&J->IFlags, kjifWCNotSpecified));
  }
  // The credentials, the default class and the default user are locals of this test, so the job
  // and the scheduler must let go of them before they are destroyed.
  J->Credential = kcred_t{};
  KSched.DefaultC = nullptr;
  KSched.DefaultU = nullptr;
  KSched.DefaultJ = nullptr;
}

// A job without credentials or a reservation reaches the last fallback, which also writes a log
// line. A null job or a null result pointer is refused.
TEST_F(KJobDefaultWCTest, FallbackLogsTheEvent)
{
  KTestLog Log;
  // Logging has to start before the call, since the text checked below is written during it.
  Log.Start(3);
  long WC = 0;
  ASSERT_EQ(SUCCESS, KJobGetDefaultWalltime(J, &WC));
  EXPECT_EQ(8639999, WC);
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("Job assigned default walltime limit (8639999).")) << Text;
  EXPECT_EQ(FAILURE, KJobGetDefaultWalltime(nullptr, &WC));
  EXPECT_EQ(FAILURE, KJobGetDefaultWalltime(J, nullptr));
}

// -- fairshare tree

class KJobFSTreeTest : public KJobTestBase {
 protected:
  // Prepares slot 0 as the global partition "ALL" and slot 1 as "p1", and a job of user ann in
  // account physics. Trees are left to the tests, which hang them on a partition's ShareTree.
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KParReset();
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    KUStrCpy(KPar[1].Name, "p1", sizeof(KPar[1].Name));
    KPar[1].Index = 1;
    KUStrCpy(Acct.Name, "physics", sizeof(Acct.Name));
    KUStrCpy(Sub.Name, "optics", sizeof(Sub.Name));
    KUStrCpy(User.Name, "ann", sizeof(User.Name));
    KUStrCpy(Other.Name, "bob", sizeof(Other.Name));
    // A credential of this name in a tree node stands for any credential of the node's type, as
    // the tests below expect.
    KUStrCpy(All.Name, "ALL", sizeof(All.Name));
    J = Live("fs.1");
    J->Credential.A = &Acct;
    J->Credential.U = &User;
  }
  void TearDown() override
  {
    J->Credential = kcred_t{};
    // Runs before the partition table is reset, because by now the roots can be reached only
    // through the partitions.
    for (kpar_t &P : KPar)
      KXMLDestroyE(&P.FSC.ShareTree); // the node data below is the test's
    KParReset();
    KJobTestBase::TearDown();
  }
  // A tree element under Parent (null: a root) standing for credential O of type OType.
  kxml_t *Add(kxml_t *Parent, KXMLOTypeEnum OType, void *O, int PtIndex)
  {
    kxml_t *E = nullptr;
    EXPECT_EQ(SUCCESS, KXMLCreateE(&E, "node"));
    // Held by pointer so that each record keeps its address when the vector grows; the elements
    // store that address in TData.
    Data.push_back(std::make_unique<kfst_t>());
    kfst_t *D = Data.back().get();
    D->OType = OType;
    D->O = O;
    D->PtIndex = PtIndex;
    E->TData = D;
    // Without a parent the element stays unattached. It is then up to the caller to hang it on a
    // partition, or to destroy it, as TearDown frees only what a partition holds.
    if (Parent != nullptr)
      KXMLAddE(Parent, E);
    return E;
  }
  // The leaf loaded for partition slot P, or null when the job has no table yet, so that tests can
  // ask without checking for the table.
  kxml_t *Leaf(int P) const
  {
    return (J->FairShareTree != nullptr) ? J->FairShareTree[P] : nullptr;
  }
  kgcred_t Acct{}, Sub{}, User{}, Other{}, All{};
  std::vector<std::unique_ptr<kfst_t>> Data;
  kjob_t *J = nullptr;
};

// Under the matching account the walk meets bob first, rejects that leaf because the job is ann's,
// and goes on to the sibling "ALL", which it takes.
TEST_F(KJobFSTreeTest, UserMismatchRejectsALeafAndAnAllSiblingMatches)
{
  kxml_t *Root = Add(nullptr, kxoNONE, nullptr, 1);
  kxml_t *A = Add(Root, kxoAcct, &Acct, 1);
  Add(A, kxoUser, &Other, 1);
  kxml_t *AllU = Add(A, kxoUser, &All, 1);
  KPar[1].FSC.ShareTree = Root;
  ASSERT_EQ(SUCCESS, KJobGetFSTree(J, &KPar[1], FALSE));
  EXPECT_EQ(AllU, Leaf(1));
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifFSTreeProcessed));
}

// A user node counts only below a matching account. The null partition asks for the whole table,
// and p1's tree still ends up in slot 1.
TEST_F(KJobFSTreeTest, OwnUserLeafBelowTheOwnAccount)
{
  kxml_t *Root = Add(nullptr, kxoNONE, nullptr, 1);
  // Added ahead of the job's own account, so a search that looked at users without checking
  // accounts would come to the wrong node first.
  kxml_t *Other1 = Add(Root, kxoAcct, &Sub, 1);
  Add(Other1, kxoUser, &User, 1); // the user, but under another account
  kxml_t *A = Add(Root, kxoAcct, &Acct, 1);
  kxml_t *Mine = Add(A, kxoUser, &User, 1);
  KPar[1].FSC.ShareTree = Root;
  ASSERT_EQ(SUCCESS, KJobGetFSTree(J, nullptr, FALSE));
  EXPECT_EQ(Mine, Leaf(1));
}

// The same tree gives its account node as the leaf while the user is optional, and no leaf once
// FSTreeUserIsRequired is set, since no user node was matched on the way down.
TEST_F(KJobFSTreeTest, UserRequiredRejectsALeafWithoutAUserNode)
{
  kxml_t *Root = Add(nullptr, kxoNONE, nullptr, 1);
  kxml_t *A = Add(Root, kxoAcct, &Acct, 1);
  KPar[1].FSC.ShareTree = Root;
  ASSERT_EQ(SUCCESS, KJobGetFSTree(J, &KPar[1], FALSE));
  EXPECT_EQ(A, Leaf(1)) << "an account leaf matches while the user is optional";

  KSched.FSTreeUserIsRequired = TRUE;
  // The third argument must be TRUE here: slot 1 already holds A, and a loaded entry is otherwise
  // kept, which would hide the effect of the new setting.
  ASSERT_EQ(SUCCESS, KJobGetFSTree(J, &KPar[1], TRUE));
  EXPECT_EQ(nullptr, Leaf(1)) << "recreated: no leaf reached with the user matched";
}

// The sub-account comes before the direct user node, so a deep search goes root, physics, ALL, ann
// and stops at Deep. With the shallow setting it stays out of the sub-account and reaches Direct.
TEST_F(KJobFSTreeTest, ShallowAccountSearchNeverEntersSubAccounts)
{
  kxml_t *Root = Add(nullptr, kxoNONE, nullptr, 1);
  kxml_t *A = Add(Root, kxoAcct, &Acct, 1);
  kxml_t *S = Add(A, kxoAcct, &All, 1); // a sub-account matching every account
  kxml_t *Deep = Add(S, kxoUser, &User, 1);
  kxml_t *Direct = Add(A, kxoUser, &User, 1);
  KPar[1].FSC.ShareTree = Root;
  ASSERT_EQ(SUCCESS, KJobGetFSTree(J, &KPar[1], FALSE));
  EXPECT_EQ(Deep, Leaf(1)) << "deep search takes the first match";

  // The setting is read from the global partition in slot 0, although the tree being searched
  // belongs to slot 1.
  KPar[0].FSC.FSTreeAcctShallowSearch = TRUE;
  ASSERT_EQ(SUCCESS, KJobGetFSTree(J, &KPar[1], TRUE));
  EXPECT_EQ(Direct, Leaf(1));
}

// A second search leaves a filled slot alone unless told to recreate it. Planting an element from
// outside the tree makes the two outcomes tell apart.
TEST_F(KJobFSTreeTest, LoadedEntryIsKeptUnlessRecreated)
{
  kxml_t *Root = Add(nullptr, kxoNONE, nullptr, 1);
  kxml_t *A = Add(Root, kxoAcct, &Acct, 1);
  kxml_t *U1 = Add(A, kxoUser, &User, 1);
  KPar[1].FSC.ShareTree = Root;
  ASSERT_EQ(SUCCESS, KJobGetFSTree(J, &KPar[1], FALSE));
  ASSERT_EQ(U1, Leaf(1));
  kxml_t *Stale = Add(nullptr, kxoUser, &User, 1);
  J->FairShareTree[1] = Stale;
  ASSERT_EQ(SUCCESS, KJobGetFSTree(J, &KPar[1], FALSE));
  EXPECT_EQ(Stale, Leaf(1));
  ASSERT_EQ(SUCCESS, KJobGetFSTree(J, &KPar[1], TRUE));
  EXPECT_EQ(U1, Leaf(1));
  J->FairShareTree[1] = nullptr;
  // Stale hangs on no partition, so TearDown would not free it.
  KXMLDestroyE(&Stale);
  EXPECT_EQ(FAILURE, KJobGetFSTree(nullptr, nullptr, FALSE));
}

// A tree in slot 0 loads slot 0 and is not spread to the other partitions: slot 1 stays null even
// though every partition was asked for.
TEST_F(KJobFSTreeTest, GlobalTreeFillsTheGlobalEntry)
{
  kxml_t *Root = Add(nullptr, kxoNONE, nullptr, 0);
  kxml_t *U1 = Add(Root, kxoUser, &User, 0);
  KPar[0].FSC.ShareTree = Root;
  ASSERT_EQ(SUCCESS, KJobGetFSTree(J, nullptr, FALSE));
  EXPECT_EQ(U1, Leaf(0));
  EXPECT_EQ(nullptr, Leaf(1));
}

// The walk with no tree to search only marks the job, keeps what it holds unless told to
// recreate, and still searches a tree in any live partition it visits.
TEST_F(KJobFSTreeTest, WithoutATreeOnlyTheMarkChanges)
{
  KUStrCpy(KPar[2].Name, "p2", sizeof(KPar[2].Name));
  KPar[2].Index = 2;
  struct Row {
    const char *Name;
    int P;             // partition asked for; -1: none
    kbool_t Recreate;
    int TreeIn;        // partition slot given a tree; -1: none
    bool RemoveTreeP;  // that partition is a removed record
    bool WantStale;    // the entry loaded before is still there
    bool WantLeaf2;    // the tree's leaf is loaded into slot 2
  } const Rows[] = {
      {"no tree, every partition", -1, FALSE, -1, false, true, false},
      {"no tree, recreated", -1, TRUE, -1, false, false, false},
      {"no tree, one partition", 2, FALSE, -1, false, true, false},
      {"a tree in a removed partition only", -1, FALSE, 2, true, true, false},
      {"a tree in the second partition", -1, FALSE, 2, false, true, true},
      {"a tree in the second partition, asked for", 2, FALSE, 2, false, true, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A leading byte of value 1 in the name marks a removed partition record. The escape ends
    // before the letter p, so the text is that byte followed by "p2".
    KUStrCpy(KPar[2].Name, R.RemoveTreeP ? "\1p2" : "p2", sizeof(KPar[2].Name));
    kxml_t *Leaf2 = nullptr;
    if (R.TreeIn >= 0) {
      kxml_t *Root = Add(nullptr, kxoNONE, nullptr, R.TreeIn);
      Leaf2 = Add(Root, kxoUser, &User, R.TreeIn);
      KPar[R.TreeIn].FSC.ShareTree = Root;
    }
    // Stands for bob while the job is ann's, so finding it in slot 1 afterwards means it was kept
    // and not loaded by the search.
    kxml_t *Stale = Add(nullptr, kxoUser, &Other, 1);
    J->FairShareTree =
        static_cast<kxml_t **>(kucalloc(__FILE__, __LINE__, KMAX_PAR, sizeof(kxml_t *)));
    ASSERT_NE(nullptr, J->FairShareTree);
    J->FairShareTree[1] = Stale;
    // The row before has set this mark, so it is cleared for the check below to prove something.
    bmunset(&J->IFlags, kjifFSTreeProcessed);
    ASSERT_EQ(SUCCESS, KJobGetFSTree(J, (R.P < 0) ? nullptr : &KPar[R.P], R.Recreate));
    EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifFSTreeProcessed));
    // Only the recreating row loses the old entry. A tree in slot 2 fills that slot and leaves
    // slot 1 as it was, since partition 1 has no tree of its own.
    EXPECT_EQ(R.WantStale ? Stale : nullptr, Leaf(1));
    EXPECT_EQ(R.WantLeaf2 ? Leaf2 : nullptr, Leaf(2));
    EXPECT_EQ(nullptr, Leaf(0));
    // The table goes before the elements it points to, and the row's tree goes last, so the next
    // row starts without either.
    KUFree(&J->FairShareTree);
    KXMLDestroyE(&Stale);
    for (kpar_t &P : KPar)
      KXMLDestroyE(&P.FSC.ShareTree);
  }
}

} // namespace

static int KJobFSTreeTestLoads = 0;
static int KJobFSTreeTestLoader(kjob_t *, kpar_t *, kbool_t)
{
  KJobFSTreeTestLoads++;
  return SUCCESS;
}

// The walk's answer that a search of a job searched before does nothing: wherever it says
// so, the search indeed leaves the job's leaves, its mark and the log as they were, and it
// does not say so while a live partition the search visits has a tree, a loader is installed
// or the search writes trace lines.
TEST_F(KJobFSTreeTest, NothingToSearchHoldsWhereverItIsSaid)
{
  KUStrCpy(KPar[2].Name, "p2", sizeof(KPar[2].Name));
  KPar[2].Index = 2;
  struct Row {
    const char *Name;
    int P;            // partition asked for; -1: none
    int TreeIn;       // partition slot given a tree; -1: none
    bool RemoveTreeP; // that partition is a removed record
    bool Loader;      // a loader is installed
    bool Trace;       // share-tree trace lines are written
    bool WantNone;
  } const Rows[] = {
      {"no tree, every partition", -1, -1, false, false, false, true},
      {"no tree, one partition", 2, -1, false, false, false, true},
      {"a tree in the global partition", 2, 0, false, false, false, false},
      {"a tree in the second partition", -1, 2, false, false, false, false},
      {"a tree in the second partition, asked for", 2, 2, false, false, false, false},
      {"a tree in the second partition, the first asked for", 1, 2, false, false, false, true},
      {"a tree in a removed partition only", -1, 2, true, false, false, true},
      {"a loader", -1, -1, false, true, false, false},
      {"trace lines", -1, -1, false, false, true, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KUStrCpy(KPar[2].Name, R.RemoveTreeP ? "\1p2" : "p2", sizeof(KPar[2].Name));
    kxml_t *Leaf2 = nullptr;
    if (R.TreeIn >= 0) {
      kxml_t *Root = Add(nullptr, kxoNONE, nullptr, R.TreeIn);
      Leaf2 = Add(Root, kxoUser, &User, R.TreeIn);
      KPar[R.TreeIn].FSC.ShareTree = Root;
    }
    KJobFSTreeTestLoads = 0;
    if (R.Loader)
      KJobSetFSTreeLoader(KJobFSTreeTestLoader);
    KTestLog Log;
    // Started before the question is put, because the answer depends on whether trace lines are
    // being written.
    if (R.Trace)
      Log.Start(5, fFS);
    kpar_t *P = (R.P < 0) ? nullptr : &KPar[R.P];
    const bool None = KJobFSTreeNoneFor(P);
    EXPECT_EQ(R.WantNone, None);
    // A job searched before, holding a leaf from then.
    kxml_t *Stale = Add(nullptr, kxoUser, &Other, 1);
    J->FairShareTree =
        static_cast<kxml_t **>(kucalloc(__FILE__, __LINE__, KMAX_PAR, sizeof(kxml_t *)));
    ASSERT_NE(nullptr, J->FairShareTree);
    J->FairShareTree[1] = Stale;
    // Set by hand, since the answer is about jobs searched before; on an unmarked job the search
    // would at least change the mark.
    bmset(&J->IFlags, kjifFSTreeProcessed);
    // The whole table is copied before and after, so a change in any slot shows, not just in slot
    // 1.
    std::vector<kxml_t *> Before(J->FairShareTree, J->FairShareTree + KMAX_PAR);
    ASSERT_EQ(SUCCESS, KJobGetFSTree(J, P, FALSE));
    const std::vector<kxml_t *> After(J->FairShareTree, J->FairShareTree + KMAX_PAR);
    const std::string Text = R.Trace ? Log.Text() : "";
    // Tests the answer actually given and not WantNone, so a wrong "nothing to do" is also caught
    // by its effects.
    if (None) {
      EXPECT_EQ(Before, After);
      EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifFSTreeProcessed));
      EXPECT_EQ(0, KJobFSTreeTestLoads);
      EXPECT_EQ("", Text);
    }
    // The rows that must not be passed over do something a skipped search would not.
    if (R.Loader) {
      EXPECT_EQ(1, KJobFSTreeTestLoads);
    }
    if (R.Trace) {
      EXPECT_NE(std::string::npos, Text.find(J->Name));
    }
    // Leaves out the row that asks for partition 1, where the tree in slot 2 is live but not
    // visited. The whole table is searched because the leaf lands in slot 0 or 2 depending on the
    // row.
    if (Leaf2 != nullptr && !R.RemoveTreeP && R.P != 1) {
      EXPECT_TRUE(std::find(After.begin(), After.end(), Leaf2) != After.end());
    }
    // The loader is process-wide; left in place it would change the answer of the rows after it.
    KJobSetFSTreeLoader(nullptr);
    KUFree(&J->FairShareTree);
    KXMLDestroyE(&Stale);
    for (kpar_t &Q : KPar)
      KXMLDestroyE(&Q.FSC.ShareTree);
  }
}
