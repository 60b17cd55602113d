/*
 * Drives the transaction table through the life of an offer: it is added, looked up, changed,
 * withdrawn, applied to a reservation, and carried through XML and checkpoint text. The tests work
 * on shared global state (KTrans, KSched, KCP and the node table), which the fixture resets and
 * seeds before each test, so numbering starts at 1 and slots fill from KTrans[0]. Several tests
 * then move KSched.TransCounter by hand to reach a full table or reused numbers, so the order of
 * statements inside a test matters. Results are checked both through the returned values and
 * directly in the slots.
 */
#include "KTrans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "../sched/KSchedTestUtil.h"
#include "KCPObject.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KSchedAdmin.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

using kschedtest::ReadFile;
using kschedtest::TempDir;

namespace {

class KTransTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KCPReset();
    KLogReset();
    KTransReset();
    KNodeTableReset();
    // The clock is fixed so that the time stamps written in the checkpoint lines have a known age.
    KSched.Time = 1700000000;
    // The counter holds the next number to hand out, so the first offer of each test gets TID 1.
    KSched.TransCounter = 1;
    // -1 lies below every TID, so no offer starts out withdrawn.
    KSched.LastTransCommitted = -1;
    KCP.CPExpirationTime = 3000000;
    // The names are picked for matching traps: "n1" is a prefix of "n10", and "a.b+c" contains
    // characters that are special in a regular expression.
    for (const char *N : {"n1", "n2", "n3", "n10", "a.b+c"})
      KNodeAdd(N, nullptr);
  }
  void TearDown() override
  {
    KTransReset();
    KNodeTableReset();
    KLogReset();
    KSchedReset();
  }

  // A transaction of User on NodeList with nothing else set; its TID.
  static int Add(const char *User, const char *NodeList, const char *Deps = nullptr)
  {
    int TID = 0;
    // EXPECT is used because ASSERT can't return from a function with a result. After a refused
    // add, the test is marked failed and the TID normally stays 0.
    EXPECT_EQ(SUCCESS, KTransAdd(User, NodeList, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, Deps, nullptr, nullptr,
                                 nullptr, &TID));
    return TID;
  }

  // Looks up without a requestor, so ownership plays no part. A miss returns null, and many
  // callers dereference the result at once, so pass only a TID that is still in the table.
  static ktrans_t *Get(int TID)
  {
    ktrans_t *T = nullptr;
    EXPECT_EQ(SUCCESS, KTransFind(TID, nullptr, &T)) << "TID " << TID;
    return T;
  }

  static knode_t *Node(const char *Name)
  {
    knode_t *N = nullptr;
    KNodeFind(Name, &N);
    return N;
  }

  // A reservation filled by KTransApplyToRsv has its own Label and HostExp texts. The tests keep
  // the reservation on the stack, so each must release these two itself, also after a refused
  // apply, when they are null.
  static void FreeRsv(krsv_t *R)
  {
    KUFree(&R->Label);
    KUFree(&R->HostExp);
  }

  TempDir Tmp;
};

TEST_F(KTransTest, AddKeepsTheOfferAndItsNodes)
{
  int TID = 0;
  ASSERT_EQ(SUCCESS, KTransAdd("ann", "n1:2,n2", "3600", "1700000100", "TIMEFLEX", "linux",
                               "procs=2", "prof", "lbl", "vcd", "vcm", "7,8", "kshow -r",
                               "USER==ann", "fast", &TID));
  // The offer takes the counter's old value, 1, and the counter moves on to 2.
  EXPECT_EQ(1, TID);
  EXPECT_EQ(2u, KSched.TransCounter);
  ktrans_t *T = Get(1);
  ASSERT_NE(nullptr, T);
  EXPECT_STREQ("ann", T->Requestor);
  struct Row {
    KTransAttrEnum A;
    const char *Want;
  };
  // The last row is not an argument of the call: the name attribute is the TID written as text.
  const Row Rows[] = {{ktransaNodeList, "n1:2,n2"},  {ktransaDuration, "3600"},
                      {ktransaStartTime, "1700000100"}, {ktransaFlags, "TIMEFLEX"},
                      {ktransaOpSys, "linux"},      {ktransaDRes, "procs=2"},
                      {ktransaRsvProfile, "prof"},  {ktransaLabel, "lbl"},
                      {ktransaVCDescription, "vcd"}, {ktransaVCMaster, "vcm"},
                      {ktransaDependentTIDList, "7,8"}, {ktransaKShowCmd, "kshow -r"},
                      {ktransaACL, "USER==ann"},    {ktransaNodeFeatures, "fast"},
                      {ktransaName, "1"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(KTransAttr[R.A]);
    ASSERT_NE(nullptr, T->Val[R.A]);
    EXPECT_STREQ(R.Want, T->Val[R.A]);
  }
  // Cost is not among the arguments of KTransAdd, so it stays null until KTransSet fills it.
  EXPECT_EQ(nullptr, T->Val[ktransaCost]);
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNLGetNodeAtIndex(&T->NL, 0, &N));
  EXPECT_EQ(Node("n1"), N);
  // The ":2" suffix is the task count on that node. A name without a suffix, such as n2, counts as
  // 1.
  EXPECT_EQ(2, KNLGetTCAtIndex(&T->NL, 0));
  ASSERT_EQ(SUCCESS, KNLGetNodeAtIndex(&T->NL, 1, &N));
  EXPECT_EQ(Node("n2"), N);
  EXPECT_EQ(1, KNLGetTCAtIndex(&T->NL, 1));

  // An empty node list is refused before a number is used up: the counter is still 2 afterwards.
  EXPECT_EQ(FAILURE, KTransAdd("ann", "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &TID));
  EXPECT_EQ(2u, KSched.TransCounter);
}

TEST_F(KTransTest, CommitWithdrawsEveryEarlierOffer)
{
  for (int I = 1; I <= 7; I++)
    ASSERT_EQ(I, Add("ann", "n1"));
  // The commit covers every number issued so far. The counter is at 8 here, so the last committed
  // TID becomes 7, and offers up to 7 stop being valid.
  KTransSetLastCommittedTID();
  EXPECT_EQ(7, KSched.LastTransCommitted);
  for (int I = 1; I <= 7; I++)
    EXPECT_EQ(FALSE, KTransIsValid(I, nullptr)) << I;
  int Next = Add("ann", "n1");
  EXPECT_EQ(8, Next);
  // Starts as TRUE so that the FALSE below proves the call wrote it.
  kbool_t Placeholder = TRUE;
  EXPECT_EQ(TRUE, KTransIsValid(Next, &Placeholder));
  EXPECT_EQ(FALSE, Placeholder);
  EXPECT_EQ(FALSE, KTransIsValid(99, nullptr));

  // The clean-up frees the withdrawn ones; the survivor keeps its slot.
  ASSERT_EQ(SUCCESS, KTransCheckStatus());
  ktrans_t *T = nullptr;
  for (int I = 1; I <= 7; I++)
    EXPECT_EQ(FAILURE, KTransFind(I, nullptr, &T)) << I;
  // A freed slot is marked with -1, while a slot that was never used has 0. The search for an
  // empty slot treats the two differently.
  EXPECT_EQ(-1, KTrans[0].ID);
  EXPECT_EQ(SUCCESS, KTransFind(8, nullptr, &T));
}

TEST_F(KTransTest, FullTableRefusesUntilTheOldestIsOldEnough)
{
  for (int I = 0; I < KMAX_TRANS_USED; I++)
    ASSERT_EQ(I + 1, Add("ann", "n1"));
  // Cost, variables and reservation ID are not set by a plain add, so the later checks on this
  // slot can tell whether reuse clears everything or only overwrites what the new offer brings.
  KTransSet(1, ktransaCost, "12.5");
  KTransSet(1, ktransaVariables, "A=1");
  KUStrDup(&KTrans[0].RsvID, "group.1");

  // Every TID is within the last 1,023 issued.
  KSched.TransCounter = KMAX_TRANS_USED;
  // Filling the table left the counter one past its size. Setting it back by one puts TID 1 only
  // 1,023 behind, so no slot may be reused and the add must fail without using a number.
  int TID = 0;
  EXPECT_EQ(FAILURE, KTransAdd("bob", "n2", nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &TID));
  EXPECT_EQ(static_cast<unsigned>(KMAX_TRANS_USED), KSched.TransCounter);

  // TID 1 is now 1,024 behind: its slot is taken, with nothing of the old offer left.
  KSched.TransCounter = KMAX_TRANS_USED + 1;
  // The new offer gets a number one above the table size but lands in slot 0, so a TID can't be
  // used as an index into KTrans.
  ASSERT_EQ(KMAX_TRANS_USED + 1, Add("bob", "n2"));
  EXPECT_EQ(KMAX_TRANS_USED + 1, KTrans[0].ID);
  EXPECT_STREQ("bob", KTrans[0].Requestor);
  EXPECT_EQ(nullptr, KTrans[0].Val[ktransaCost]);
  EXPECT_EQ(nullptr, KTrans[0].Val[ktransaVariables]);
  EXPECT_EQ(nullptr, KTrans[0].RsvID);
  ktrans_t *T = nullptr;
  EXPECT_EQ(FAILURE, KTransFind(1, nullptr, &T));
}

TEST_F(KTransTest, FindHonoursTheRequestor)
{
  int TID = Add("ann", "n1");
  ktrans_t *T = nullptr;
  EXPECT_EQ(SUCCESS, KTransFind(TID, "ann", &T));
  EXPECT_EQ(SUCCESS, KTransFind(TID, nullptr, &T));
  // A requestor who doesn't own the offer gets a failure, and the output is cleared: T still held
  // the earlier hit before this call.
  EXPECT_EQ(FAILURE, KTransFind(TID, "bob", &T));
  EXPECT_EQ(nullptr, T);
  ASSERT_EQ(SUCCESS, KSchedAddAdmin("root", kcalAdmin1));
  ASSERT_EQ(SUCCESS, KSchedAddAdmin("op", kcalAdmin2));
  // Level 1 administrators may find offers of other users, level 2 administrators may not.
  EXPECT_EQ(SUCCESS, KTransFind(TID, "root", &T));
  EXPECT_EQ(FAILURE, KTransFind(TID, "op", &T));
  // 0 and -1 are the marks of never-used and freed slots, so a lookup must refuse them rather than
  // return an empty slot.
  EXPECT_EQ(FAILURE, KTransFind(0, nullptr, &T));
  EXPECT_EQ(FAILURE, KTransFind(-1, nullptr, &T));
}

TEST_F(KTransTest, SetChangesOneAttribute)
{
  int TID = Add("ann", "n1");
  ASSERT_EQ(SUCCESS, KTransSet(TID, ktransaCost, "4.5"));
  EXPECT_STREQ("4.5", Get(TID)->Val[ktransaCost]);
  // An empty value removes the attribute: it becomes null, not an empty text.
  ASSERT_EQ(SUCCESS, KTransSet(TID, ktransaCost, ""));
  EXPECT_EQ(nullptr, Get(TID)->Val[ktransaCost]);
  EXPECT_EQ(FAILURE, KTransSet(0, ktransaCost, "1"));
  EXPECT_EQ(FAILURE, KTransSet(TID, ktransaNONE, "1"));
  // The reservation ID lives in its own member, not in Val, and can't be changed through this
  // call.
  EXPECT_EQ(FAILURE, KTransSet(TID, ktransaRsvID, "1"));
  EXPECT_EQ(FAILURE, KTransSet(TID + 1, ktransaCost, "1"));
}

TEST_F(KTransTest, InvalidateFollowsTheDependentListOneLevel)
{
  int T12 = 0, T13 = 0, T14 = 0;
  // Eleven fillers bring the next numbers to 12, 13 and 14, which the dependency lists below spell
  // out as literals.
  for (int I = 1; I <= 11; I++)
    Add("ann", "n1");
  // The list names 14 before that offer exists, and the add accepts it.
  T12 = Add("ann", "n1", "14");
  T13 = Add("ann", "n1");
  T14 = Add("ann", "n1");
  ASSERT_EQ(12, T12);
  // The "x" is not a number. It is skipped and the entry after it, 13, is still followed.
  int Top = Add("ann", "n1", "12,x,13");
  KUStrDup(&Get(Top)->RsvID, "group.1");
  KUStrDup(&Get(T12)->RsvID, "group.2");

  // Withdrawing an offer also drops its reservation ID, both for the offer itself and for the
  // dependents it reaches.
  ASSERT_EQ(SUCCESS, KTransInvalidate(Get(Top)));
  EXPECT_EQ(TRUE, Get(Top)->IsInvalid);
  EXPECT_EQ(nullptr, Get(Top)->RsvID);
  EXPECT_EQ(TRUE, Get(T12)->IsInvalid);
  EXPECT_EQ(nullptr, Get(T12)->RsvID);
  EXPECT_EQ(TRUE, Get(T13)->IsInvalid);
  EXPECT_EQ(FALSE, Get(T14)->IsInvalid); // a dependent of a dependent
  EXPECT_EQ(FAILURE, KTransInvalidate(nullptr));

  // The list ends at an empty entry.
  int A = Add("ann", "n1");
  // The text becomes "14,,16". Offer 14 is withdrawn, then the empty entry stops the walk, so 16
  // stays valid. This differs from a non-numeric entry, which is only passed over.
  int Stop = Add("ann", "n1", (std::to_string(T14) + ",," + std::to_string(A)).c_str());
  ASSERT_EQ(SUCCESS, KTransInvalidate(Get(Stop)));
  EXPECT_EQ(TRUE, Get(T14)->IsInvalid);
  EXPECT_EQ(FALSE, Get(A)->IsInvalid);
}

TEST_F(KTransTest, InvalidateOthersWithdrawsOffersSharingANode)
{
  int A = Add("ann", "n1,n2");
  int B = Add("bob", "n2:4");
  int C = Add("bob", "n3");
  int D = Add("bob", "n10"); // "n1" occurs in its text, but n1 is not among its nodes
  // A shares n2 with B, so B goes, whatever its task count. The offer passed in is itself spared.
  ASSERT_EQ(SUCCESS, KTransInvalidateOthers(Get(A)));
  EXPECT_EQ(FALSE, Get(A)->IsInvalid);
  EXPECT_EQ(TRUE, Get(B)->IsInvalid);
  EXPECT_EQ(FALSE, Get(C)->IsInvalid);
  EXPECT_EQ(FALSE, Get(D)->IsInvalid);
  EXPECT_EQ(FALSE, KTransHasNode(Get(D), Node("n1")));
  EXPECT_EQ(TRUE, KTransHasNode(Get(D), Node("n10")));
}

TEST_F(KTransTest, ApplyCopiesTheOfferIntoTheReservation)
{
  int TID = 0;
  ASSERT_EQ(SUCCESS, KTransAdd("ann", "n1:2,n2,a.b+c", "3600", "1700000100", "IGNSTATE,TIMEFLEX",
                               nullptr, "procs=2;mem=2G", nullptr, "lbl", nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, &TID));
  krsv_t R{};
  ASSERT_EQ(SUCCESS, KTransApplyToRsv(Get(TID), &R, "ann"));
  EXPECT_TRUE(bmisset(&R.IFlags, krifTIDRsv));
  // Counts nodes, not tasks: n1 with its two tasks is one of the three.
  EXPECT_EQ(3, KNLCount(&R.ReqNL));
  // Each name matches itself only: "a.b+c" must not match "aXbbc".
  ASSERT_NE(nullptr, R.HostExp);
  // Each name is anchored at both ends and its special characters are escaped, so n1 can't pull in
  // n10.
  EXPECT_STREQ("^n1$|^n2$|^a\\.b\\+c$", R.HostExp);
  EXPECT_EQ(TRUE, R.HostExpIsSpecified);
  EXPECT_EQ(khlmExactSet, R.ReqHLMode);
  EXPECT_EQ(1700000100u, R.StartTime);
  EXPECT_EQ(3600, R.Duration);
  // The end is derived from start plus duration: 1700000100 + 3600 = 1700003700.
  EXPECT_EQ(1700003700u, R.EndTime);
  // TIMEFLEX is the second word of the flag list, so the whole list has to be searched, not just
  // its start.
  EXPECT_TRUE(bmisset(&R.Flags, krfTimeFlex));
  EXPECT_EQ(2, R.DRes.Procs);
  // The suffix is resolved on the way in: 2G is 2 * 1024 = 2048.
  EXPECT_EQ(2048, R.DRes.Mem);
  EXPECT_EQ(1, R.ReqTPN);
  EXPECT_STREQ("lbl", R.Label);
  FreeRsv(&R);
}

TEST_F(KTransTest, ApplyRefusesTimesPastTheirFieldsAndLeavesTheReservation)
{
  struct Row { const char *Name, *Duration, *Start; };
  // The first duration is 2^32 + 3600, which would pass as a plain hour if it were cut to 32 bits.
  // The third start lies above 2^64 - 1, about 1.8e19.
  const Row Rows[] = {
    {"duration that would be cut to 3600", "4294970896", "1700000100"},
    {"negative duration", "-60", "1700000100"},
    {"start past 64 bits", "3600", "99999999999999999999"},
    {"negative start", "3600", "-1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int TID = 0;
    // The add takes these texts as they are. Range checks happen only when the offer is applied.
    ASSERT_EQ(SUCCESS, KTransAdd("ann", "n1", R.Duration, R.Start, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, &TID));
    krsv_t Rsv{};
    EXPECT_EQ(FAILURE, KTransApplyToRsv(Get(TID), &Rsv, "ann"));
    // A refusal must leave no trace: neither the marker flag nor any of the time fields may be
    // set.
    EXPECT_FALSE(bmisset(&Rsv.IFlags, krifTIDRsv));
    EXPECT_EQ(0, Rsv.Duration);
    EXPECT_EQ(0u, Rsv.StartTime);
    FreeRsv(&Rsv);
  }
}

TEST_F(KTransTest, ApplyNeedsTheRequestor)
{
  int TID = Add("ann", "n1");
  krsv_t R{};
  EXPECT_EQ(FAILURE, KTransApplyToRsv(Get(TID), &R, "bob"));
  // A null requestor is refused here, although KTransFind takes null to mean any owner.
  EXPECT_EQ(FAILURE, KTransApplyToRsv(Get(TID), &R, nullptr));
  EXPECT_EQ(FAILURE, KTransApplyToRsv(Get(TID), &R, ""));
  EXPECT_FALSE(bmisset(&R.IFlags, krifTIDRsv));
  EXPECT_EQ(TRUE, KNLIsEmpty(&R.ReqNL));
  EXPECT_EQ(nullptr, R.HostExp);

  ASSERT_EQ(SUCCESS, KSchedAddAdmin("root", kcalAdmin1));
  EXPECT_EQ(SUCCESS, KTransApplyToRsv(Get(TID), &R, "root"));
  FreeRsv(&R);
}

TEST_F(KTransTest, ApplyDetails)
{
  struct Row {
    const char *Name, *Flags, *DRes;
    bool TimeFlex;
    int ReqTC;
  };
  // With generic resources only, the task count comes from the node list: 2 for n1 plus 1 for n2
  // gives 3. Once processors are named, ReqTC stays 0.
  const Row Rows[] = {
      {"flag word is case-sensitive", "timeflex", nullptr, false, 0},
      {"generic resources only: the list's tasks", nullptr, "gres=gpu:2", false, 3},
      {"processors given: tasks unchanged", nullptr, "procs=1;gres=gpu:2", false, 0},
  };
  for (const Row &Case : Rows) {
    SCOPED_TRACE(Case.Name);
    int TID = 0;
    ASSERT_EQ(SUCCESS, KTransAdd("ann", "n1:2,n2", nullptr, nullptr, Case.Flags, nullptr,
                                 Case.DRes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, &TID));
    krsv_t R{};
    ASSERT_EQ(SUCCESS, KTransApplyToRsv(Get(TID), &R, "ann"));
    EXPECT_EQ(Case.TimeFlex, bmisset(&R.Flags, krfTimeFlex) == TRUE);
    EXPECT_EQ(Case.ReqTC, R.ReqTC);
    FreeRsv(&R);
  }
  // A node list naming no known node gives the reservation no nodes.
  int TID = Add("ann", "nosuchnode");
  krsv_t R{};
  // The add accepted the unknown name, so the mistake first shows up here, when no node is left to
  // reserve.
  EXPECT_EQ(FAILURE, KTransApplyToRsv(Get(TID), &R, "ann"));
  FreeRsv(&R);
}

TEST_F(KTransTest, XMLFormLeavesOutVirtualContainersAndShowsValidity)
{
  int TID = 0;
  ASSERT_EQ(SUCCESS, KTransAdd("ann", "n1", "60", nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, "vcd", "vcm", nullptr, nullptr, nullptr, nullptr, &TID));
  // Set directly because no argument of the add carries it. It must still appear in the XML
  // although it is not held in Val.
  KUStrDup(&Get(TID)->RsvID, "group.7");
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KTransToXML(Get(TID), &E));
  std::string Text;
  ASSERT_EQ(SUCCESS, KXMLToKString(E, Text, nullptr, TRUE, FALSE));
  KXMLDestroyE(&E);
  EXPECT_EQ(0u, Text.find("<trans "));
  EXPECT_NE(std::string::npos, Text.find("NodeList=\"n1\""));
  EXPECT_NE(std::string::npos, Text.find("Duration=\"60\""));
  EXPECT_NE(std::string::npos, Text.find("Name=\"1\""));
  EXPECT_NE(std::string::npos, Text.find("RsvID=\"group.7\""));
  EXPECT_NE(std::string::npos, Text.find("IsValid=\"TRUE\""));
  // Both values were given to the add, so their absence shows that they are left out on purpose
  // and not merely unset.
  EXPECT_EQ(std::string::npos, Text.find("VCDescription"));
  EXPECT_EQ(std::string::npos, Text.find("VCMaster"));
  EXPECT_EQ(FAILURE, KTransToXML(nullptr, &E));
}

TEST_F(KTransTest, FromXMLReadsKnownAttributesOnly)
{
  std::string Log = kschedtest::OpenLog(Tmp.Path, 3);
  kxml_t *E = nullptr;
  // The lower-case "name" and "nodelist" check that attribute names are matched without regard to
  // case. VCDescription and IsValid are recognised names whose values must not be restored, while
  // Colour is unknown and gets logged.
  ASSERT_EQ(SUCCESS,
            KXMLFromString(&E, "<trans name=\"40\" nodelist=\"n2:3\" Cost=\"9\" RsvID=\"g.1\" "
                               "VCDescription=\"x\" IsValid=\"FALSE\" Colour=\"red\"/>"));
  ktrans_t &T = KTrans[0];
  ASSERT_EQ(SUCCESS, KTransFromXML(&T, E));
  KXMLDestroyE(&E);
  KLogReset();
  EXPECT_EQ(40, T.ID);
  EXPECT_STREQ("n2:3", T.Val[ktransaNodeList]);
  EXPECT_EQ(3, KNLGetTCAtIndex(&T.NL, 0));
  EXPECT_STREQ("9", T.Val[ktransaCost]);
  EXPECT_STREQ("g.1", T.RsvID);
  EXPECT_EQ(nullptr, T.Val[ktransaVCDescription]);
  EXPECT_EQ(nullptr, T.Val[ktransaIsValid]);
  // A restored number is never handed out again.
  EXPECT_EQ(41u, KSched.TransCounter);
  EXPECT_NE(std::string::npos, ReadFile(Log).find("Unknown transaction attribute 'Colour'."));
  EXPECT_EQ(FAILURE, KTransFromXML(nullptr, E));
}

TEST_F(KTransTest, LoadCheckpointLines)
{
  // A record is the word TRANS, the number, a time stamp and the XML element. Loading number 5
  // also lifts the counter to 6.
  ASSERT_EQ(SUCCESS,
            KTransLoadCP(nullptr, "TRANS     5 1700000000 <trans Name=\"5\" NodeList=\"n1\"/>"));
  ktrans_t *T = nullptr;
  ASSERT_EQ(SUCCESS, KTransFind(5, nullptr, &T));
  EXPECT_EQ(&KTrans[0], T);
  EXPECT_EQ(6u, KSched.TransCounter);

  // The same record again restores the same transaction, not a second one.
  ASSERT_EQ(SUCCESS,
            KTransLoadCP(nullptr, "TRANS     5 1700000000 <trans Name=\"5\" NodeList=\"n2\"/>"));
  // The record is matched by its number, so slot 0 is overwritten and slot 1 keeps the 0 of a
  // never-used slot.
  EXPECT_STREQ("n2", KTrans[0].Val[ktransaNodeList]);
  EXPECT_EQ(0, KTrans[1].ID);

  // Too old: skipped without taking a slot.
  KCP.CPExpirationTime = 100;
  // The record is 1700000000 - 1699999000 = 1000 seconds old, over the limit of 100. Skipping it
  // still counts as success.
  ASSERT_EQ(SUCCESS,
            KTransLoadCP(nullptr, "TRANS     6 1699999000 <trans Name=\"6\" NodeList=\"n1\"/>"));
  EXPECT_EQ(0, KTrans[1].ID);

  // Bad records: no XML, no time stamp, an unfinished element and a null line. Each is refused,
  // and none may take a slot.
  EXPECT_EQ(FAILURE, KTransLoadCP(nullptr, "TRANS 7 1700000000 no xml"));
  EXPECT_EQ(FAILURE, KTransLoadCP(nullptr, "TRANS 7"));
  EXPECT_EQ(FAILURE, KTransLoadCP(nullptr, "TRANS 7 1700000000 <trans"));
  EXPECT_EQ(FAILURE, KTransLoadCP(nullptr, nullptr));
  EXPECT_EQ(0, KTrans[1].ID);
}

TEST_F(KTransTest, FreedSlotIsEmptyForTheLoaderOnlyLate)
{
  Add("ann", "n1");
  Add("ann", "n1");
  KTransFree(&KTrans[0]);
  ktrans_t *T = nullptr;
  // With the counter at 3 the freed slot 0 is passed over, although it holds no offer.
  ASSERT_EQ(SUCCESS, KTransFindEmptySlot(&T));
  EXPECT_EQ(&KTrans[2], T); // the first never-used slot
  // With the counter this high the freed slot is given out again, ahead of the never-used ones.
  KSched.TransCounter = 1023;
  ASSERT_EQ(SUCCESS, KTransFindEmptySlot(&T));
  EXPECT_EQ(&KTrans[0], T);
}

TEST_F(KTransTest, CheckpointKeepsLiveOffersInNumberOrder)
{
  // Slot order differs from number order once slots are reused.
  KSched.TransCounter = 2000;
  Add("ann", "n1");                 // 2000
  int Held = Add("ann", "n2");      // 2001, held by a placeholder
  // The reservation ID is what keeps this offer in the checkpoint after the commit below. Offer
  // 2000 has none and is dropped.
  KUStrDup(&Get(Held)->RsvID, "group.1");
  KSched.TransCounter = 5;
  Add("ann", "n3");                 // 5
  KSched.TransCounter = 2002;
  // The counter stands at 2002, so the last committed TID becomes 2001.
  KTransSetLastCommittedTID();      // 2000 and 5 withdrawn, 2001 held
  int Fresh = Add("bob", "n1");     // 2002

  KCP.fp = tmpfile();
  ASSERT_NE(nullptr, KCP.fp);
  ASSERT_EQ(SUCCESS, KCPStoreTransactions(&KCP));
  // The stream was just written, so it must be repositioned before it can be read.
  rewind(KCP.fp);
  std::string Text;
  char Buf[4096];
  while (fgets(Buf, sizeof(Buf), KCP.fp) != nullptr)
    Text += Buf;
  fclose(KCP.fp);
  // KCP is shared between tests and must not keep a pointer to the closed stream.
  KCP.fp = nullptr;

  // The blanks around the number make the search match the whole number field, not digits inside a
  // longer number.
  size_t A = Text.find(" 2001 "), B = Text.find(" " + std::to_string(Fresh) + " ");
  ASSERT_NE(std::string::npos, A) << Text;
  ASSERT_NE(std::string::npos, B) << Text;
  EXPECT_LT(A, B);
  EXPECT_EQ(0u, Text.find("TRANS "));
  EXPECT_EQ(std::string::npos, Text.find(" 2000 "));
  EXPECT_EQ(std::string::npos, Text.find("Name=\"5\""));
  // One line per record, so exactly the two live offers were written.
  EXPECT_EQ(2u, static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n')));
}

} // namespace
