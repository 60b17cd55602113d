// User privileges, ownership, access lists, account access and user attributes.
#include "KUser.h"

#include <pwd.h>
#include <string>

#include <gtest/gtest.h>

#include "KCredAttr.h"
#include "KCredTestFixture.h"
#include "KMB.h"
#include "KPar.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

using KUserTest = KCredFixture;

// Adds a user and hands back its record. ASSERT_EQ needs a function returning void, so a failed
// add is recorded with EXPECT_EQ and the test runs on with the pointer KUserAdd left in U.
kgcred_t *User(const char *Name)
{
  kgcred_t *U = nullptr;
  EXPECT_EQ(SUCCESS, KUserAdd(Name, &U));
  return U;
}

// An access list built from entries, freed with the fixture's helper.
struct ACL {
  // Owns the entries. They stand here in the same order as along the Next chain, so the destructor
  // can delete them without walking links it has just freed.
  std::vector<kacl_t *> E;
  kacl_t *Head = nullptr;
  // Frees the names and entries but not what OPtr points to, which belongs to someone else. An ACL
  // must not be copied, since both copies would delete the same entries; the tests pass pointers
  // to it instead.
  ~ACL()
  {
    for (kacl_t *A : E) {
      KUFree(&A->Name);
      delete A;
    }
  }
  // Appends at the tail, so entries are checked in the order of the calls, and returns the list
  // itself so that calls can be chained.
  ACL &Add(KAttrEnum Type, const char *Name, bool Deny = false, void *O = nullptr)
  {
    // Value initialisation clears Next and Flags: a new entry ends the chain and grants unless
    // Deny is set below.
    kacl_t *A = new kacl_t{};
    A->Type = Type;
    if (Name != nullptr)
      KUStrDup(&A->Name, Name);
    if (Deny)
      bmset(&A->Flags, kaclDeny);
    A->OPtr = O;
    if (!E.empty())
      E.back()->Next = A;
    else
      Head = A;
    E.push_back(A);
    return *this;
  }
};

TEST_F(KUserTest, PrivilegeParseBuildsOneEntryPerType)
{
  kln_t *L = nullptr;
  char EMsg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KPrivilegeParse(&L, "job:list,modify;node:list", EMsg));
  kgcred_t *U = User("pat");
  // The user record takes over the parsed list, so the test does not free it.
  U->Privileges = L;
  struct Row { KXMLOTypeEnum T; KObjectActionEnum A; kbool_t Want; };
  // Actions belong to the type they were listed under: modify is granted on jobs but not on nodes,
  // and reservations, which the text does not name, get nothing.
  const Row Rows[] = {
    {kxoJob, koaList, TRUE},     {kxoJob, koaModify, TRUE},   {kxoJob, koaDestroy, FALSE},
    {kxoNode, koaList, TRUE},    {kxoNode, koaModify, FALSE}, {kxoRsv, koaList, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(KXO[R.T]) + ":" + KObjectAction[R.A]);
    EXPECT_EQ(R.Want, KUserHasPrivilege(U, R.T, R.A));
  }
}

TEST_F(KUserTest, PrivilegeParseRefusesBadItemsAndKeepsEarlierOnes)
{
  struct Row { const char *Name, *Line, *Msg; };
  const Row Rows[] = {
    {"create is spelled creat", "job:create", "invalid privilege"},
    {"unknown type", "bogus:list", "invalid object type specified (bogus)"},
    {"no actions", "job", "invalid privilege"},
    {"empty actions", "job:", "invalid privilege"},
  };
  // Gives each row its own user, prv0 to prv3, so that a list is put on a record that holds none
  // yet.
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kln_t *L = nullptr;
    char EMsg[KMAX_LINE] = "";
    // A good item goes in front of the bad one, as in "rsv:list;job:create", so the parse fails
    // after it has already built an entry.
    std::string Line = std::string("rsv:list;") + R.Line;
    EXPECT_EQ(FAILURE, KPrivilegeParse(&L, Line.c_str(), EMsg));
    EXPECT_STREQ(R.Msg, EMsg);
    // The call failed, yet the rsv entry must be in the list and must still work as a privilege
    // once a user holds it.
    kln_t *E = nullptr;
    EXPECT_TRUE(KULLCheckCS(L, "rsv", &E));
    // Handed to a user, whose record frees the list.
    kgcred_t *U = User(("prv" + std::to_string(N++)).c_str());
    U->Privileges = L;
    EXPECT_TRUE(KUserHasPrivilege(U, kxoRsv, koaList));
  }
  kln_t *L = nullptr;
  char EMsg[KMAX_LINE];
  // An empty text and a missing place for the list are errors too, not an empty set of privileges.
  EXPECT_EQ(FAILURE, KPrivilegeParse(&L, "", EMsg));
  EXPECT_EQ(FAILURE, KPrivilegeParse(nullptr, "job:list", EMsg));
}

TEST_F(KUserTest, AllTypeGrantsOnEveryTypeAndDefaultUserIsInherited)
{
  kgcred_t *U = User("quinn");
  EXPECT_FALSE(KUserHasPrivilege(U, kxoNode, koaDiagnose));
  char EMsg[KMAX_LINE];
  // Parsed straight into the default user, which is how quinn, who has no list of her own, gains
  // the action without her record being touched.
  ASSERT_EQ(SUCCESS, KPrivilegeParse(&KSched.DefaultU->Privileges, "ALL:diagnose", EMsg));
  EXPECT_TRUE(KUserHasPrivilege(U, kxoNode, koaDiagnose));
  EXPECT_TRUE(KUserHasPrivilege(U, kxoRsv, koaDiagnose));
  // ALL widens the object types, not the actions: diagnose holds for nodes and reservations,
  // create stays refused.
  EXPECT_FALSE(KUserHasPrivilege(U, kxoRsv, koaCreate));
  // Own privileges replace the default user's.
  ASSERT_EQ(SUCCESS, KPrivilegeParse(&U->Privileges, "job:list", EMsg));
  // The default user still holds ALL:diagnose, but as soon as a user has a list of their own the
  // two are not merged, so the grant is gone.
  EXPECT_FALSE(KUserHasPrivilege(U, kxoNode, koaDiagnose));
  EXPECT_FALSE(KUserHasPrivilege(nullptr, kxoNode, koaDiagnose));
  // koaNONE is not an action that can be held, even by a user with privileges on jobs.
  EXPECT_FALSE(KUserHasPrivilege(U, kxoJob, koaNONE));
}

TEST_F(KUserTest, CheckAccessNeverCreatesTheRequester)
{
  ACL L;
  L.Add(kaUser, "somebody");
  // The size of the user table is the witness: a check that added the unknown name while looking
  // it up would raise it.
  const int Before = KUserHT.NumItems;
  EXPECT_FALSE(KCredCheckAccess(nullptr, "stranger_q", kaUser, L.Head));
  // The same holds for a requester named as an account, which the account lookup below confirms.
  EXPECT_FALSE(KCredCheckAccess(nullptr, "stranger_acct_q", kaAcct, L.Head));
  EXPECT_EQ(Before, KUserHT.NumItems);
  kgcred_t *U = nullptr;
  EXPECT_EQ(FAILURE, KUserFind("stranger_q", &U));
  kgcred_t *A = nullptr;
  EXPECT_EQ(FAILURE, KAcctFind("stranger_acct_q", &A));
  // A known requester named by text is looked up.
  User("somebody");
  // With no record passed, the name alone must lead to the user, who has to exist by now for the
  // entry to match.
  EXPECT_TRUE(KCredCheckAccess(nullptr, "somebody", kaUser, L.Head));
}

TEST_F(KUserTest, CheckAccessDenyEntriesRefuseAndNeverGrant)
{
  kgcred_t *Eve = User("eve");
  kgcred_t *Ann = User("ann");
  // Ann is tied to the group by name in her group list; no group record is needed for the match.
  KULLAdd(&Ann->F.GAL, "physics", nullptr, nullptr, nullptr);
  kqos_t *Gold = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("gold", &Gold));
  // Allowed QoS are kept as a bitmap over QoS indexes, so the bit to set comes from the record
  // KQOSAdd returned.
  bmset(&Eve->F.QAL, Gold->Index);

  struct Row { const char *Name; ACL *L; kgcred_t *C; kbool_t Want; };
  ACL DenyEve, DenyOther, Both, Group, QoS, Empty, DenyGroup;
  DenyEve.Add(kaUser, "eve", true);
  DenyOther.Add(kaUser, "mallory", true);
  // The grant stands before the deny. A check that stopped at the first match would let eve in, so
  // the whole list has to be read before the answer is given.
  Both.Add(kaUser, "eve").Add(kaUser, "eve", true);
  Group.Add(kaGroup, "physics");
  // A QoS entry carries the QoS record itself besides its name, through OPtr.
  QoS.Add(kaQOS, "gold", false, Gold);
  // One entry of type kaNONE stands for a list without restrictions and lets eve in. A null list
  // is something else and is refused at the end of this test.
  Empty.Add(kaNONE, nullptr);
  // Ann matches the first entry by name and the second through her group, so a deny reached by one
  // route beats a grant reached by another.
  DenyGroup.Add(kaUser, "ann").Add(kaGroup, "physics", true);
  const Row Rows[] = {
    {"deny of the requester refuses", &DenyEve, Eve, FALSE},
    {"deny of someone else grants nothing", &DenyOther, Eve, FALSE},
    {"deny wins over a later grant's order", &Both, Eve, FALSE},
    {"group entry through the group list", &Group, Ann, TRUE},
    {"group entry for a non-member", &Group, Eve, FALSE},
    {"QoS entry through the allowed QoS", &QoS, Eve, TRUE},
    {"QoS entry without it", &QoS, Ann, FALSE},
    {"empty list", &Empty, Eve, TRUE},
    {"denied group refuses a named user", &DenyGroup, Ann, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The requester is passed as a record here, so the name argument stays null; the test before
    // this one covers the opposite form.
    EXPECT_EQ(R.Want, KCredCheckAccess(R.C, nullptr, kaUser, R.L->Head));
  }
  ACL Named;
  Named.Add(kaUser, "EVE");
  EXPECT_FALSE(KCredCheckAccess(Eve, nullptr, kaUser, Named.Head)); // names are case-sensitive
  EXPECT_FALSE(KCredCheckAccess(Eve, nullptr, kaNONE, DenyOther.Head));
  // No list at all refuses, unlike the list with a single kaNONE entry above.
  EXPECT_FALSE(KCredCheckAccess(Eve, nullptr, kaUser, nullptr));
}

TEST_F(KUserTest, AccountAccessFollowsTheAllowedLists)
{
  kgcred_t *U = User("fay");
  kgcred_t *A = nullptr, *G = nullptr;
  ASSERT_EQ(SUCCESS, KAcctAdd("astro", &A));
  ASSERT_EQ(SUCCESS, KGroupAdd("fgroup", &G));
  // While enforcement is off, fay may use astro although no list names it.
  EXPECT_TRUE(KCredCheckAcctAccess(U, nullptr, A)); // not enforced
  KSched.EnforceAccountAccess = true;
  EXPECT_FALSE(KCredCheckAcctAccess(U, G, A));
  // Without an account there is nothing to refuse, even under enforcement.
  EXPECT_TRUE(KCredCheckAcctAccess(U, G, nullptr));
  // The access is given to the group, not to fay, so it counts when G is passed and is missing
  // again in the check that passes null for the group.
  KULLAdd(&G->F.AAL, "ASTRO", nullptr, nullptr, nullptr); // names ignore case
  EXPECT_TRUE(KCredCheckAcctAccess(U, G, A));
  EXPECT_FALSE(KCredCheckAcctAccess(U, nullptr, A));
  // ALL in the default user's account list opens the account to a user whose own list is empty.
  KULLAdd(&KSched.DefaultU->F.AAL, "ALL", nullptr, nullptr, nullptr);
  EXPECT_TRUE(KCredCheckAcctAccess(U, nullptr, A));
}

TEST_F(KUserTest, OwnershipRules)
{
  kgcred_t *Req = User("boss");
  kgcred_t *Other = User("worker");
  kgcred_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KAcctAdd("proj", &A));
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
  kjob_t Tmpl{};
  // The two jobs differ in this flag alone, so the different answers for them below can come from
  // nothing else.
  bmset(&Tmpl.IFlags, kjifIsTemplate);
  kjob_t Plain{};

  // A requester who is also the owner needs no account, class or object to pass.
  EXPECT_TRUE(KUserIsOwner(Req, Req, nullptr, nullptr, nullptr, nullptr, kxoNONE, nullptr));
  EXPECT_FALSE(KUserIsOwner(Req, Other, A, C, nullptr, nullptr, kxoNONE, nullptr));
  // Put in the second slot so that the check has to look past the first one to find the manager.
  A->F.ManagerU[1] = Req;
  EXPECT_TRUE(KUserIsOwner(Req, Other, A, nullptr, nullptr, nullptr, kxoNONE, nullptr));
  // The same manager, this time with the account passed as the object itself; the type argument
  // tells the check how to read the untyped pointer.
  EXPECT_TRUE(KUserIsOwner(Req, Other, nullptr, nullptr, A, nullptr, kxoAcct, nullptr));
  // Managing the account gives no hold on the class. This has to run before the class gets its
  // manager below.
  EXPECT_FALSE(KUserIsOwner(Req, Other, nullptr, nullptr, C, nullptr, kxoClass, nullptr));
  C->F.ManagerU[0] = Req;
  EXPECT_TRUE(KUserIsOwner(Req, Other, nullptr, C, nullptr, nullptr, kxoNONE, nullptr));
  EXPECT_TRUE(KUserIsOwner(Req, Other, nullptr, nullptr, C, nullptr, kxoClass, nullptr));
  // A template counts as owned by a requester with no tie to it, whereas the plain job is refused.
  EXPECT_TRUE(KUserIsOwner(Req, Other, nullptr, nullptr, &Tmpl, nullptr, kxoJob, nullptr));
  EXPECT_FALSE(KUserIsOwner(Req, Other, nullptr, nullptr, &Plain, nullptr, kxoJob, nullptr));
  kfst_t Node{};
  // OType says what kind of record O points to and has to agree with it.
  Node.OType = kxoAcct;
  kgcred_t *B = nullptr;
  // A second account without a manager is needed, as boss already manages proj and would pass at
  // once.
  ASSERT_EQ(SUCCESS, KAcctAdd("proj2", &B));
  Node.O = B;
  EXPECT_FALSE(KUserIsOwner(Req, Other, nullptr, nullptr, nullptr, nullptr, kxoNONE, &Node));
  B->F.ManagerU[0] = Req;
  EXPECT_TRUE(KUserIsOwner(Req, Other, nullptr, nullptr, nullptr, nullptr, kxoNONE, &Node));
  // A null requester owns nothing, although both the account and the class have managers by now.
  EXPECT_FALSE(KUserIsOwner(nullptr, Other, A, C, nullptr, nullptr, kxoNONE, nullptr));
}

TEST_F(KUserTest, GetUIDNeedsAKnownIdOrGroup)
{
  kgcred_t *U = User("gina");
  int UID = 0, GID = 0;
  // Each value is looked up when its pointer is given: a missing id fails the UID request, a
  // missing default group the GID request.
  EXPECT_EQ(FAILURE, KUserGetUID(U, &UID, nullptr)); // OID unknown
  EXPECT_EQ(FAILURE, KUserGetUID(U, nullptr, &GID)); // no default group
  kgcred_t *G = nullptr;
  ASSERT_EQ(SUCCESS, KGroupAdd("ggroup", &G));
  G->OID = 4321;
  U->F.GDef = G;
  // The user's own id is still unknown here, which does not matter because no UID is asked for.
  ASSERT_EQ(SUCCESS, KUserGetUID(U, nullptr, &GID));
  EXPECT_EQ(4321, GID);
  U->OID = 1234;
  ASSERT_EQ(SUCCESS, KUserGetUID(U, &UID, &GID));
  EXPECT_EQ(1234, UID);
  EXPECT_EQ(FAILURE, KUserGetUID(nullptr, &UID, &GID));
}

TEST_F(KUserTest, NeverPolicyWithFastLookupLeavesGroupsEmpty)
{
  // The policy and the flag have to be set before the user is added, since it is the add that
  // would look the name up.
  KSched.OSCredLookup = kapNever;
  bmset(&KSched.Flags, kschedfFastGroupLookup);
  // A Unix host knows root, so a lookup that ran after all would show up as an id or a group.
  kgcred_t *U = User("root");
  EXPECT_EQ(-1, U->OID);
  EXPECT_EQ(nullptr, U->F.GDef);
  EXPECT_EQ(nullptr, U->F.GAL);
}

TEST_F(KUserTest, RefreshKeepsOldValuesWhenLookupsFail)
{
  KSched.OSCredLookup = kapBestEffort;
  ASSERT_EQ(nullptr, getpwnam("kuvo_no_such_user_q")) << "the test needs this user absent";
  kgcred_t *U = User("kuvo_no_such_user_q");
  // The host has no such user, so the old values are planted by hand: an id, a default group and a
  // group list for the refresh to lose.
  U->OID = 4242;
  kgcred_t *G = nullptr;
  ASSERT_EQ(SUCCESS, KGroupAdd("oldgroup", &G));
  U->F.GDef = G;
  KULLAdd(&U->F.GAL, "oldgroup", nullptr, nullptr, nullptr);
  // Changed after the add, so that the user is created under best effort and the refresh alone
  // runs under force.
  KSched.OSCredLookup = kapForce;
  // Finding nothing is not an error for the caller; the refresh succeeds and leaves the three old
  // values standing.
  EXPECT_EQ(SUCCESS, KUserRefreshCreds(U));
  EXPECT_EQ(4242, U->OID);
  EXPECT_EQ(G, U->F.GDef);
  EXPECT_TRUE(KULLCheckCS(U->F.GAL, "oldgroup", nullptr));
}

TEST_F(KUserTest, ProcessConfigAppliesUserAttributes)
{
  kgcred_t *U = User("hal");
  EXPECT_EQ(SUCCESS, KUserProcessConfig(U, "NOEMAIL=true PROXYLIST=amy,bob "
                                           "JOBNODEMATCHPOLICY=EXACTNODE,EXACTPROC",
                                        FALSE));
  EXPECT_TRUE(U->NoEmail);
  ASSERT_NE(nullptr, U->ProxyList);
  EXPECT_STREQ("amy,bob", U->ProxyList);
  // The two policy names in the comma list set bits 2 and 3, and the neighbouring bit 1 must stay
  // clear.
  EXPECT_TRUE(bmisset(&U->JobNodeMatchBM, 2));
  EXPECT_TRUE(bmisset(&U->JobNodeMatchBM, 3));
  EXPECT_FALSE(bmisset(&U->JobNodeMatchBM, 1));
  // Validate is a keyword in this place, not a proxy name: it sets a flag and leaves the earlier
  // list amy,bob untouched.
  EXPECT_EQ(SUCCESS, KUserProcessConfig(U, "PROXYLIST=Validate GLASSMEREPROXY=yes", FALSE));
  EXPECT_TRUE(U->ValidateProxy);
  EXPECT_STREQ("amy,bob", U->ProxyList);
  char Str[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KUserAToString(U, kuaGlassmereProxy, Str));
  // The value was given as yes but is printed in one fixed form.
  EXPECT_STREQ("TRUE", Str);
  EXPECT_EQ(SUCCESS, KUserProcessConfig(U, "PRIVILEGES=job:list", FALSE));
  EXPECT_TRUE(KUserHasPrivilege(U, kxoJob, koaList));
}

TEST_F(KUserTest, ProcessConfigReportsUnknownTokensAndGoesOn)
{
  kgcred_t *U = User("ida");
  // The bad token comes first, so NoEmail being set proves that parsing went on behind it although
  // the call reports failure.
  EXPECT_EQ(FAILURE, KUserProcessConfig(U, "BOGUS=1 NOEMAIL=true", FALSE));
  EXPECT_TRUE(U->NoEmail);
  ASSERT_NE(nullptr, U->MB);
  // The message quotes the whole token with its value and is left in the user's own message
  // buffer.
  EXPECT_STREQ("unknown attribute 'BOGUS=1' specified", U->MB->Data);
  EXPECT_EQ(FAILURE, KUserProcessConfig(U, "ADMINLEVEL=1", FALSE));
  EXPECT_EQ(FAILURE, KUserProcessConfig(U, "", FALSE));
  EXPECT_EQ(FAILURE, KUserProcessConfig(nullptr, "NOEMAIL=1", FALSE));
}

// Uses the fixture's own name, of which KUserTest is an alias, so this test runs in the suite
// KCredFixture and a filter on KUserTest.* does not select it.
TEST_F(KCredFixture, UserShowWritesHeaderRowDetailsAndItems)
{
  // Partitions are global state. They are reset here and again at the end, where east would
  // otherwise stay behind.
  KParReset();
  std::string B;
  ASSERT_EQ(SUCCESS, KUserShow(nullptr, &B, false, "ALL"));
  EXPECT_EQ(0u, B.find("Name                      Priority        Flags")) << B;

  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("uma", &U));
  // The setter takes a writable pointer, so the value is held in a string instead of being passed
  // as a literal.
  std::string V = "a1,a2";
  ASSERT_EQ(SUCCESS, KCredSetAttr(U, kxoUser, kcaAList, nullptr, V.data(), nullptr, kdfString,
                                  kSet));
  V = "3,4";
  ASSERT_EQ(SUCCESS, KCredSetAttr(U, kxoUser, kcaMaxIJob, nullptr, V.data(), nullptr, kdfString,
                                  kSet));
  KUStrDup(&U->EMailAddress, "uma@example.org");
  U->NoEmail = true;
  U->OID = 4321;
  // Emptied so that position 0 below means the start of this call's text, which opens with the
  // user's row and has no header in front.
  B.clear();
  ASSERT_EQ(SUCCESS, KUserShow(U, &B, true, "ALL"));
  EXPECT_EQ(0u, B.find("uma        0            -            -")) << B;
  EXPECT_NE(std::string::npos, B.find("  UID=4321\n")) << B;
  EXPECT_NE(std::string::npos, B.find("  EMAILADDRESS=uma@example.org\n")) << B;
  EXPECT_NE(std::string::npos, B.find("  (email is disabled)\n")) << B;
  // Setting a1,a2 also made the first name the default account, and it created the accounts, since
  // a2 can be found below.
  EXPECT_NE(std::string::npos, B.find("  ADEF=a1  ALIST=a1,a2\n")) << B;

  // A partition filter keeps the accounts that partition allows.
  kpar_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("east", &P));
  kgcred_t *A2 = nullptr;
  ASSERT_EQ(SUCCESS, KAcctFind("a2", &A2));
  // Of the two accounts a2 alone gets the bit of east, so filtering by that partition cuts a1,a2
  // down to a2.
  bmset(&A2->F.PAL, P->Index);
  B.clear();
  ASSERT_EQ(SUCCESS, KUserShow(U, &B, false, "east"));
  EXPECT_NE(std::string::npos, B.find("  ALIST=a2\n")) << B;
  EXPECT_EQ(std::string::npos, B.find("UID=")) << "not verbose";
  KParReset();
}

} // namespace
