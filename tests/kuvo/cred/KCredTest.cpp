// User, group and account tables: names, keys, find and add, templates and set helpers.
#include "KCred.h"

#include <pwd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KClass.h"
#include "KCredTestFixture.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

using KCredTest = KCredFixture;

TEST_F(KCredTest, SanitizeNameCleansCutsAndRefuses)
{
  struct Row { const char *Name, *In; bool Spaces; int RC; const char *Want; };
  const std::string Long(70, 'x');
  const std::string Cut(63, 'x');
  // Blanks and tabs are replaced, but a comma or an angle bracket makes the whole name fail. A
  // name that is too long is cut without an error: 70 characters become 63.
  const Row Rows[] = {
    {"plain", "alice", false, SUCCESS, "alice"},
    {"blank to underscore", "a b\tc", false, SUCCESS, "a_b_c"},
    {"blank kept with flag", "a b", true, SUCCESS, "a b"},
    {"cut at 63", Long.c_str(), false, SUCCESS, Cut.c_str()},
    {"comma", "a,b", false, FAILURE, nullptr},
    {"less than", "a<b", false, FAILURE, nullptr},
    {"greater than", "ab>", false, FAILURE, nullptr},
    {"empty", "", false, FAILURE, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The flag sits in the global scheduler record, so each row sets or clears it explicitly;
    // otherwise the row that keeps blanks would affect the rows after it.
    bmsetbool(&KSched.Flags, kschedfAllowCredentialsWithSpaces, R.Spaces ? TRUE : FALSE);
    char Out[KMAX_NAME] = "";
    ASSERT_EQ(R.RC, KCredSanitizeName(R.In, Out));
    if (R.Want != nullptr) {
      EXPECT_STREQ(R.Want, Out);
    }
  }
  char Out[KMAX_NAME];
  EXPECT_EQ(FAILURE, KCredSanitizeName(nullptr, Out));
  EXPECT_EQ(FAILURE, KCredSanitizeName("a", nullptr));
}

TEST_F(KCredTest, AddFindsTheSameRecordAndCaseMakesADifferentOne)
{
  kgcred_t *A = nullptr, *B = nullptr, *C = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &A));
  // The weight marks the record. Finding 7 again after the second add shows that an existing
  // credential is returned as it is and not initialised anew.
  A->FSCWeight = 7;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &B));
  EXPECT_EQ(A, B);
  EXPECT_EQ(7, B->FSCWeight);
  ASSERT_EQ(SUCCESS, KUserAdd("Alice", &C));
  EXPECT_NE(A, C);
  kgcred_t *F = nullptr;
  ASSERT_EQ(SUCCESS, KUserFind("Alice", &F));
  EXPECT_EQ(C, F);
}

TEST_F(KCredTest, LongNamesAgreeingIn63CharactersAreOneCredential)
{
  std::string Base(63, 'g');
  kgcred_t *A = nullptr, *B = nullptr;
  // The tails "1234567" and "zz" lie beyond the 63 characters that are kept, so both calls end up
  // at the same table entry.
  ASSERT_EQ(SUCCESS, KGroupAdd((Base + "1234567").c_str(), &A));
  ASSERT_EQ(SUCCESS, KGroupAdd((Base + "zz").c_str(), &B));
  EXPECT_EQ(A, B);
  EXPECT_EQ(Base, A->Name);
}

TEST_F(KCredTest, FindDoesNotCleanTheName)
{
  kgcred_t *A = nullptr, *F = nullptr;
  ASSERT_EQ(SUCCESS, KAcctAdd("big project", &A));
  EXPECT_STREQ("big_project", A->Name);
  // Adding turned the blank into an underscore, but finding compares the name as given. A caller
  // holding a raw name must clean it before looking it up.
  EXPECT_EQ(FAILURE, KAcctFind("big project", &F));
  EXPECT_EQ(nullptr, F);
  ASSERT_EQ(SUCCESS, KAcctFind("big_project", &F));
  EXPECT_EQ(A, F);
}

TEST_F(KCredTest, RefusedNamesCreateNothing)
{
  // Each row pairs an add function with the table it fills, so the item count can be checked for
  // the right type.
  struct Row { const char *Name; int (*Add)(const char *, kgcred_t **); khash_t *HT; };
  // A peer prefix with no name behind it is refused in either letter case, just like an empty
  // name.
  const Row Rows[] = {
    {"", KUserAdd, &KUserHT},         {"a,b", KUserAdd, &KUserHT},
    {"PEER:", KUserAdd, &KUserHT},    {"peer:", KUserAdd, &KUserHT},
    {"x<y", KGroupAdd, &KGroupHT},    {"", KGroupAdd, &KGroupHT},
    {"x>y", KAcctAdd, &KAcctHT},      {"", KAcctAdd, &KAcctHT},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int Before = R.HT->NumItems;
    // A made-up non-null pointer that is never dereferenced; it shows that a failed add sets the
    // caller's pointer to null instead of leaving it alone.
    kgcred_t *C = reinterpret_cast<kgcred_t *>(0x1);
    EXPECT_EQ(FAILURE, R.Add(R.Name, &C));
    EXPECT_EQ(nullptr, C);
    EXPECT_EQ(Before, R.HT->NumItems);
  }
}

TEST_F(KCredTest, PeerUsersAreMadeWithoutAnIdLookup)
{
  // Lookups are switched on and root is a known user, so the -1 below can only come from the peer
  // prefix. The plain name then gets the real id, 0.
  KSched.OSCredLookup = kapBestEffort;
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("peer:root", &U));
  EXPECT_EQ(-1, U->OID);
  ASSERT_EQ(SUCCESS, KUserAdd("root", &U));
  EXPECT_EQ(0, U->OID);
}

TEST_F(KCredTest, TemplatesExistAfterStartUp)
{
  ASSERT_NE(nullptr, KSched.DefaultU);
  ASSERT_NE(nullptr, KSched.DefaultG);
  ASSERT_NE(nullptr, KSched.DefaultA);
  ASSERT_NE(nullptr, KSched.DefaultC);
  // The default QoS is entry 0 and "[ALL]" is entry 1, whereas the default class has index 1.
  ASSERT_EQ(&KQOS[0], KSched.DefaultQ);
  EXPECT_STREQ("DEFAULT", KSched.DefaultU->Name);
  EXPECT_EQ(kcalTemplate, KSched.DefaultU->Role);
  EXPECT_EQ(kcalTemplate, KSched.DefaultG->Role);
  EXPECT_EQ(kcalTemplate, KSched.DefaultA->Role);
  EXPECT_EQ(kcalTemplate, KSched.DefaultC->Role);
  EXPECT_EQ(1, KSched.DefaultC->Index);
  EXPECT_FALSE(bmisset(&KSched.DefaultC->Flags, kcfRemote));
  EXPECT_STREQ("[ALL]", KQOS[1].Name);
  EXPECT_EQ(kcalTemplate, KQOS[1].Role);
  kgcred_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KGroupFind("NOGROUP", &C));
  EXPECT_EQ(kcalTemplate, C->Role);
  EXPECT_EQ(SUCCESS, KUserFind("[ALL]", &C));
  EXPECT_EQ(SUCCESS, KGroupFind("[ALL]", &C));
  EXPECT_EQ(SUCCESS, KAcctFind("[ALL]", &C));
  // A template carries the note and never had an OS identity looked up.
  ASSERT_NE(nullptr, KSched.DefaultU->MB);
  EXPECT_STREQ("credential for template use only", KSched.DefaultU->MB->Data);
  EXPECT_STREQ("template", KSched.DefaultU->MB->Label);
}

TEST_F(KCredTest, NewRecordsStartWithUnsetMarkers)
{
  kgcred_t *U = nullptr, *G = nullptr, *A = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("u1", &U));
  // The name has to be unknown to the operating system, because the check after the loop expects a
  // group id of -1.
  ASSERT_EQ(SUCCESS, KGroupAdd("kuvo_no_such_group_q", &G));
  ASSERT_EQ(SUCCESS, KAcctAdd("a1", &A));
  for (kgcred_t *C : {U, G, A}) {
    SCOPED_TRACE(C->Name);
    // The marker is a value other than 0 so that a priority of 0 can still be set on purpose.
    EXPECT_EQ(9797979797L, C->F.CredPriority);
    // 2 is neither TRUE nor FALSE and stands for a hold that was never set.
    EXPECT_EQ(2, C->DoHold);
    ASSERT_NE(nullptr, C->L.IdlePolicy);
    EXPECT_EQ(0xFFFFFFFFu, C->L.MaxNodesPerJob[0]);
    // KMAX_PAR is a valid index here, so the array has at least one element more than there are
    // partition slots.
    EXPECT_EQ(0xFFFFFFFFu, C->L.MaxNodesPerJob[KMAX_PAR]);
    EXPECT_GE(C->Key, 1u);
    EXPECT_LE(C->Key, 4095u);
  }
  // An id of -1 says that no system identity is known; accounts start at 0 instead.
  EXPECT_EQ(-1, U->OID);
  EXPECT_EQ(-1, G->OID); // an unknown OS group
  EXPECT_EQ(0, A->OID);
}

TEST_F(KCredTest, KeysOfSpecialNames)
{
  EXPECT_EQ(0u, KCredGetKey("[NONE]", kxoAcct));
  // Find a name whose hash is a multiple of 4096: users and groups then get key 1.
  std::string Zero;
  // About one name in 4096 should qualify, so two million tries are ample. The assertion after the
  // loop reports a failed search instead of testing an empty name.
  for (int I = 0; I < 2000000 && Zero.empty(); I++) {
    std::string N = "k" + std::to_string(I);
    // The mask keeps the low 12 bits, which is the remainder after division by 4096: a hash of
    // 8192 gives 0, and 8193 gives 1.
    if ((KUGetHash(N.c_str()) & 0xFFF) == 0)
      Zero = N;
  }
  ASSERT_FALSE(Zero.empty());
  EXPECT_EQ(1u, KCredGetKey(Zero.c_str(), kxoUser));
  EXPECT_EQ(1u, KCredGetKey(Zero.c_str(), kxoGroup));
  // Accounts keep key 0, the same key that "[NONE]" has, while users and groups are moved up to 1.
  EXPECT_EQ(0u, KCredGetKey(Zero.c_str(), kxoAcct));
}

TEST_F(KCredTest, ForcedLookupDropsUnknownUsersAndKeepsTheReason)
{
  KSched.OSCredLookup = kapForce;
  ASSERT_EQ(nullptr, getpwnam("kuvo_no_such_user_q")) << "the test needs this user absent";
  int Before = KUserHT.NumItems;
  kgcred_t *U = nullptr;
  EXPECT_EQ(FAILURE, KUserAdd("kuvo_no_such_user_q", &U));
  EXPECT_EQ(nullptr, U);
  // The refused user must not stay behind in the table. What remains is the name and the message
  // in the scheduler record, checked below.
  EXPECT_EQ(Before, KUserHT.NumItems);
  EXPECT_EQ(FAILURE, KUserFind("kuvo_no_such_user_q", &U));
  EXPECT_EQ("kuvo_no_such_user_q", KSched.FailedOSLookupUser);
  EXPECT_NE(std::string::npos, KSched.FailedOSLookupUserMsg.find("kuvo_no_such_user_q"));

  // The same name is accepted once lookups are best effort; the missing identity then shows only
  // as the id -1.
  KSched.OSCredLookup = kapBestEffort;
  ASSERT_EQ(SUCCESS, KUserAdd("kuvo_no_such_user_q", &U));
  EXPECT_EQ(-1, U->OID);
}

TEST_F(KCredTest, KnownUserGetsItsIdentity)
{
  KSched.OSCredLookup = kapBestEffort;
  passwd *Pw = getpwnam("root");
  ASSERT_NE(nullptr, Pw);
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("root", &U));
  EXPECT_EQ(static_cast<long>(Pw->pw_uid), U->OID);
  ASSERT_NE(nullptr, U->HomeDir);
  EXPECT_EQ(std::string(Pw->pw_dir), U->HomeDir);
  // The lookup also gives the user a default group with the id from the password entry, and puts
  // that group on the user's group access list.
  ASSERT_NE(nullptr, U->F.GDef);
  EXPECT_EQ(static_cast<long>(Pw->pw_gid), U->F.GDef->OID);
  EXPECT_TRUE(KULLCheckCS(U->F.GAL, U->F.GDef->Name, nullptr));
}

TEST_F(KCredTest, CreateAccountForAUserMakesItTheDefault)
{
  char EMsg[KMAX_LINE];
  // Neither name has been added before, so this one call must create both the account and the
  // user.
  ASSERT_EQ(SUCCESS, KCredCreate(kxoAcct, "chem", "bob", EMsg));
  kgcred_t *U = nullptr, *A = nullptr;
  ASSERT_EQ(SUCCESS, KUserFind("bob", &U));
  ASSERT_EQ(SUCCESS, KAcctFind("chem", &A));
  EXPECT_EQ(A, U->F.ADef);
  kln_t *E = nullptr;
  ASSERT_TRUE(KULLCheckCS(U->F.AAL, "chem", &E));
  // The list entry carries a pointer to the account record as well as its name.
  EXPECT_EQ(A, E->Ptr);
  // QoS is not a type this function creates, and an empty account name is refused.
  EXPECT_EQ(FAILURE, KCredCreate(kxoQOS, "q", nullptr, EMsg));
  EXPECT_EQ(FAILURE, KCredCreate(kxoAcct, "", nullptr, EMsg));
}

TEST_F(KCredTest, ParseNameFindsOrCreatesByType)
{
  // A writable array rather than a literal, since the parser takes the text through a non-const
  // pointer.
  char Good[] = "user:carol";
  KXMLOTypeEnum T = kxoNONE;
  void *O = nullptr;
  ASSERT_EQ(SUCCESS, KCredParseName(Good, &T, &O));
  EXPECT_EQ(kxoUser, T);
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserFind("carol", &U));
  EXPECT_EQ(U, O);
  char Bad[] = "bogus:x";
  EXPECT_EQ(FAILURE, KCredParseName(Bad, &T, &O));
  char NoColon[] = "user";
  // Without a colon there is no name part, so even a valid type word is refused.
  EXPECT_EQ(FAILURE, KCredParseName(NoColon, &T, &O));
}

TEST_F(KCredTest, PurgedCredentialStaysAndIsReturnedAgain)
{
  kgcred_t *G = nullptr, *Again = nullptr;
  ASSERT_EQ(SUCCESS, KGroupAdd("staff_q", &G));
  ASSERT_EQ(SUCCESS, KCredPurge(kxoGroup, G, nullptr));
  // Purging only flags the record. It stays in its table, which keeps pointers to it valid and
  // lets the next add return the same address.
  EXPECT_TRUE(G->IsDeleted);
  ASSERT_EQ(SUCCESS, KGroupAdd("staff_q", &Again));
  EXPECT_EQ(G, Again);
  // A node is not a credential type, so the purge is refused.
  EXPECT_EQ(FAILURE, KCredPurge(kxoNode, G, nullptr));
}

TEST_F(KCredTest, DiscoveryCreatesTheCredentialsChildrenName)
{
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, "<stats><user NAME=\"dana\"/><group NAME=\"ops\"/>"
                                        "<qos NAME=\"hi\"/><acct NAME=\"proj\"/>"
                                        "<class NAME=\"long\"/><user/><node NAME=\"n1\"/></stats>"));
  // The group-only pass has to come first: after the unrestricted pass dana would exist and the
  // check on the type filter would prove nothing.
  ASSERT_EQ(SUCCESS, KCredDoDiscovery(E, kxoGroup));
  kgcred_t *C = nullptr;
  EXPECT_EQ(SUCCESS, KGroupFind("ops", &C));
  EXPECT_EQ(FAILURE, KUserFind("dana", &C)) << "only the type asked for";

  // ops already exists by now, so this pass also meets a known credential. The user element
  // without a NAME must not make it fail.
  ASSERT_EQ(SUCCESS, KCredDoDiscovery(E, kxoNONE));
  EXPECT_EQ(SUCCESS, KUserFind("dana", &C));
  EXPECT_EQ(SUCCESS, KAcctFind("proj", &C));
  kqos_t *Q = nullptr;
  EXPECT_EQ(SUCCESS, KQOSFind("hi", &Q));
  kclass_t *Cl = nullptr;
  EXPECT_EQ(SUCCESS, KClassFind("long", &Cl));
  EXPECT_EQ(FAILURE, KUserFind("n1", &C)) << "other children name nothing";
  // A null element counts as nothing to discover, not as an error.
  EXPECT_EQ(SUCCESS, KCredDoDiscovery(nullptr, kxoNONE));
  KXMLDestroyE(&E);
}

TEST_F(KCredTest, SetHelpersPickTheRightMember)
{
  kgcred_t *U = nullptr, *G = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("dave", &U));
  ASSERT_EQ(SUCCESS, KGroupAdd("dgroup", &G));
  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("fast", &Q));
  // Value initialisation leaves the account member null, which the kxoAcct lookup below relies on.
  kcred_t Cred{};
  Cred.U = U;
  Cred.G = G;
  Cred.Q = Q;
  EXPECT_TRUE(KCredIsMatch(&Cred, Q, kxoQOS));
  // The type chooses the member to compare. The user is in the set, but not as its QoS, so this is
  // no match.
  EXPECT_FALSE(KCredIsMatch(&Cred, U, kxoQOS));
  EXPECT_TRUE(KCredIsMatch(&Cred, U, kxoUser));
  EXPECT_FALSE(KCredIsMatch(&Cred, U, kxoNode));
  void *O = nullptr, *Def = nullptr;
  KCredGetCredTypeObject(&Cred, kxoGroup, &O, &Def);
  EXPECT_EQ(G, O);
  EXPECT_EQ(KSched.DefaultG, Def);
  KCredGetCredTypeObject(&Cred, kxoAcct, &O, &Def);
  // The template is still returned when the set has no account, so a caller can fall back to it.
  EXPECT_EQ(nullptr, O);
  EXPECT_EQ(KSched.DefaultA, Def);
  KCredGetCredTypeObject(&Cred, kxoNode, &O, &Def);
  // Def held the account template from the previous call, so this shows that a type without a
  // template clears it.
  EXPECT_EQ(nullptr, Def);
}

TEST_F(KCredTest, FindManagerComparesNamesExactly)
{
  kgcred_t *A = nullptr, *B = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("mgr1", &A));
  ASSERT_EQ(SUCCESS, KUserAdd("mgr2", &B));
  // The leading null slot shows that the search steps over gaps instead of ending at the first
  // one.
  kgcred_t *Managers[4] = {nullptr, A, B, nullptr};
  kgcred_t *M = nullptr;
  EXPECT_TRUE(KCredFindManager("mgr2", Managers, &M));
  EXPECT_EQ(B, M);
  EXPECT_FALSE(KCredFindManager("MGR2", Managers, &M));
  // M pointed to mgr2 before this call; a failed search must clear it.
  EXPECT_EQ(nullptr, M);
}

TEST_F(KCredTest, ListToAStringJoinsItemsAndSkipsNone)
{
  char U[] = "amy:ben";
  char G[] = "[NONE]";
  char Q[] = "gold";
  char Buf[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KCredListToAString(U, G, nullptr, Q, nullptr, nullptr, Buf, sizeof(Buf)));
  // Each item repeats its type, the colon separates the two users, and "[NONE]" adds nothing, not
  // even a comma.
  EXPECT_STREQ("USER==amy,USER==ben,QOS==gold", Buf);
  char U2[] = "x|y";
  char Small[12];
  ASSERT_EQ(SUCCESS, KCredListToAString(U2, nullptr, nullptr, nullptr, nullptr, nullptr, Small,
                                        sizeof(Small)));
  // The full text "USER==x,USER==y" does not fit into 12 bytes. The result is cut to 11 characters
  // plus the terminator, and the call still succeeds.
  EXPECT_STREQ("USER==x,USE", Small);
  EXPECT_EQ(FAILURE, KCredListToAString(U, G, nullptr, Q, nullptr, nullptr, nullptr, 10));
}

TEST_F(KCredTest, IdsAreReadSafelyWhileUsersAreAdded)
{
  std::atomic<bool> Stop{false};
  std::vector<std::thread> Readers;
  for (int T = 0; T < 3; T++) {
    Readers.emplace_back([&Stop] {
      while (!Stop.load()) {
        long OID = 0;
        // DEFAULT exists before the threads start, so its id must read as -1 at any moment. The
        // lookup of u150 races with its creation and may find it or not, so its result is ignored.
        if (KUserFindOID("DEFAULT", &OID) == SUCCESS) {
          EXPECT_EQ(-1, OID);
        }
        KUserFindOID("u150", &OID);
      }
    });
  }
  for (int I = 0; I < 300; I++)
    KUserAdd(("u" + std::to_string(I)).c_str(), nullptr);
  // The readers loop until they see the flag, so it has to be set before the joins. They hold Stop
  // by reference and must end before it goes out of scope.
  Stop.store(true);
  for (std::thread &T : Readers)
    T.join();
  long OID = 0;
  EXPECT_EQ(SUCCESS, KUserFindOID("u299", &OID));
  EXPECT_EQ(FAILURE, KUserFindOID("nobody_here", &OID));
}

// Pool threads make stand-in user records with KUserCreate while the main thread adds users:
// the stand-ins once bumped the shared user count without a lock (a data race, and a count
// that grew with every request). Only users entered in the table are counted.
TEST_F(KCredTest, StandInUsersOnPoolThreadsCountNothing)
{
  // The count already includes the users made at start-up, so the test compares against this value
  // and not against 0.
  const int Before = KSched.A[kxoUser];
  std::atomic<bool> Stop{false};
  std::atomic<int> Made{0};
  std::vector<std::thread> Pool;
  for (int T = 0; T < 3; T++) {
    Pool.emplace_back([&Stop, &Made] {
      // The body runs before the flag is tested, so each thread tries at least once even if the
      // main thread has already finished. The check that Made is above 0 depends on this.
      do {
        kgcred_t *U = nullptr;
        if (KUserCreate("visitor", &U) == SUCCESS) {
          Made++;
          // KCredDestroy gets the address of a copy, so U still holds the record's address for the
          // two steps that follow.
          kgcred_t *C = U;
          KCredDestroy(&C);
          // Destruction and release are separate steps here, and the destructor has to run while
          // the memory still belongs to the record.
          U->~kgcred_t();
          KUFree(&U);
        }
      } while (!Stop.load());
    });
  }
  for (int I = 0; I < 50; I++)
    ASSERT_EQ(SUCCESS, KUserAdd(("c" + std::to_string(I)).c_str(), nullptr));
  ASSERT_EQ(SUCCESS, KUserAdd("c0", nullptr)); // found, not added
  Stop.store(true);
  for (std::thread &T : Pool)
    T.join();
  EXPECT_GT(Made.load(), 0);
  EXPECT_EQ(Before + 50, KSched.A[kxoUser]);
}

} // namespace
