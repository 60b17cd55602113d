// The reservation-control handler: sub-commands by requestor, selection, standing
// reservations, Where clauses, and the modification of one reservation.
#include "KUIRsvCtl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sys/KUIRequestTestUtil.h"
#include "KACL.h"
#include "KCP.h"
#include "KUISRequest.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KNode.h"
#include "KRsvTable.h"
#include "KSRConfig.h"
#include "KSRTable.h"
#include "KTrans.h"
#include "KUBitmap.h"
#include "KURE.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// The fixed clock of these tests. SetUp puts it into KSched.Time, and the expected start and end
// times are written as offsets from it, so no result depends on the real time.
constexpr long KUIRCT_NOW = 1700000000L;

// Gives the text of the reply tree. A missing tree or a missing value both read as an empty
// string, so callers can compare or search without testing for null.
std::string KUIRCTReply(const ksocket_t &S)
{
  return (S.SDE != nullptr && S.SDE->Val != nullptr) ? S.SDE->Val : "";
}

} // namespace

// Fixture with one requestor for each kind of right: root is the administrator, alice owns r1.7,
// carol is only on its access list, dave owns the job behind j1, and bob has no tie to either.
// Send drives the whole handler as one of them. The modify and create fixtures derive from it and
// call the inner functions directly.
class KUIRsvCtlTest : public ::testing::Test {
 protected:
  // Tests also call this by hand, after TearDown, to start each row of a table afresh, so it has
  // to rebuild everything itself. Resets come first: the users, reservations and job made below
  // live in the tables being emptied, and R1 and J1 keep pointers to them.
  void SetUp() override
  {
    kuitest::ResetServer();
    kuitest::AddAdmin(1, "root");
    KCredTableReset();
    KJobTablesReset();
    KSched.Time = KUIRCT_NOW;
    KSched.Iteration = 5;
    KSched.M[kxoNode] = 64;
    KSched.OESearchOrder = koesoRE;
    KNodeTableReset();
    KUREReset();
    KUserAdd("alice", &Alice);
    KUserAdd("bob", &Bob);
    KUserAdd("carol", &Carol);
    KUserAdd("dave", &Dave);
    KUserAdd("root", &Root);
    // r1: alice's own reservation, which carol may use.
    R1 = Rsv("r1.7", krtUser);
    R1->U = Alice;
    R1->Owner = Alice;
    R1->OType = kxoUser;
    // This gives carol use of the reservation without ownership. In the requestor table that is
    // enough to query r1.7 but not to destroy it.
    KACLSet(&R1->ACL, kaUser, "carol", kcmpSEQ, 1, nullptr, FALSE);
    // j1: the reservation of dave's job.
    J1 = Rsv("j1", krtJob);
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobCreate("job1", TRUE, &J, nullptr));
    J->Credential.U = Dave;
    // The user is set on the job and not on the reservation, so what dave may do with j1 comes
    // through this link alone.
    J1->J = J;
  }
  void TearDown() override
  {
    // A destroy request may already have released J1, and tests that empty the table early set it
    // to nullptr, so both are checked before the job link is cut. After this function R1 and J1
    // are stale until SetUp assigns them again.
    if (J1 != nullptr && KRsvIsValid(J1) == TRUE)
      J1->J = nullptr;
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    KRsvFreeTable();
    KSRFreeTable();
    KJobTablesReset();
    KNodeTableReset();
    KUREReset();
    KCredTableReset();
    KSchedReset();
  }
  // Adds a reservation straight to the table, without a create request. By default it starts 600
  // seconds after the clock and ends at 4200, so it lasts one hour and has not begun yet. The
  // fixture never deletes it; TearDown empties the table instead.
  krsv_t *Rsv(const char *Name, KRsvTypeEnum Type, long Start = KUIRCT_NOW + 600,
              long End = KUIRCT_NOW + 4200)
  {
    krsv_t *R = new krsv_t;
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    R->Type = Type;
    R->StartTime = static_cast<unsigned long>(Start);
    R->EndTime = static_cast<unsigned long>(End);
    R->DRes.Procs = 1;
    EXPECT_EQ(TRUE, KRsvTableInsert(R->Name, R));
    return R;
  }
  int Send(const std::string &Request, const char *Auth)
  {
    // The trees of the previous request are dropped first, so a reply read afterwards can only
    // come from this one. Both new trees stay in S after the return, which lets a test look into
    // the reply's XML. Other state of S, such as its StatusCode, is not reset here.
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    S.WireProtocol = kwpS32;
    EXPECT_EQ(SUCCESS, KXMLFromString(&S.RDE, Request.c_str())) << Request;
    const int RC = KUIRsvCtl(&S, nullptr, Auth);
    Reply = KUIRCTReply(S);
    return RC;
  }
  static std::string Req(const char *Action, const char *Name, const std::string &More = "",
                         const char *Attrs = "")
  {
    // A null Name leaves out the Where clause, which is how tests send no selection at all or
    // select by another attribute through More. Attrs goes unescaped into the opening tag, so it
    // must hold complete name="value" pairs.
    std::string R = std::string("<Request action=\"") + Action + "\" " + Attrs +
                    "><Object>rsv</Object>";
    if (Name != nullptr)
      R += std::string("<Where name=\"Name\">") + Name + "</Where>";
    return R + More + "</Request>";
  }
  // TRUE while R is in the table and not being cancelled.
  static bool Alive(const char *Name)
  {
    // The lookup is by name and not by pointer, so it can be asked after a release that may have
    // freed the object. A reservation still in the table but marked for cancelling counts as gone.
    krsv_t *R = nullptr;
    return KRsvFind(Name, &R) == SUCCESS && R != nullptr && R->CancelIsPending == FALSE;
  }
  ksocket_t S;
  std::string Reply;
  kgcred_t *Alice = nullptr, *Bob = nullptr, *Carol = nullptr, *Dave = nullptr, *Root = nullptr;
  krsv_t *R1 = nullptr, *J1 = nullptr;
};

TEST_F(KUIRsvCtlTest, SubCommandsByRequestor)
{
  // RC alone does not tell the rows apart: bob's query returns SUCCESS just as root's does, and
  // only Shown tells that he was given nothing. His list and destroy requests fail outright.
  struct Row {
    const char *Name, *Action, *Rsv, *Auth;
    int RC;
    bool Shown;     // the reservation appears in the reply (list, query)
    bool Destroyed; // destroy took effect
  };
  const Row Rows[] = {
      {"admin lists", "list", "r1.7", "root", SUCCESS, true, false},
      {"admin queries", "query", "r1.7", "root", SUCCESS, true, false},
      {"admin destroys", "destroy", "r1.7", "root", SUCCESS, false, true},
      {"owner lists", "list", "r1.7", "alice", SUCCESS, true, false},
      {"owner queries", "query", "r1.7", "alice", SUCCESS, true, false},
      {"owner destroys", "destroy", "r1.7", "alice", SUCCESS, false, true},
      {"user of the rsv queries", "query", "r1.7", "carol", SUCCESS, true, false},
      {"user of the rsv cannot destroy", "destroy", "r1.7", "carol", FAILURE, false, false},
      {"job owner queries", "query", "j1", "dave", SUCCESS, true, false},
      {"job owner destroys", "destroy", "j1", "dave", SUCCESS, false, true},
      {"other user cannot list", "list", "r1.7", "bob", FAILURE, false, false},
      {"other user query is silent", "query", "r1.7", "bob", SUCCESS, false, false},
      {"other user cannot destroy", "destroy", "r1.7", "bob", FAILURE, false, false},
      {"other user cannot destroy a job rsv", "destroy", "j1", "bob", FAILURE, false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row needs its own fixture, because a destroy that succeeds would leave the next row
    // without its reservation. TearDown has to run before SetUp so that the old tables and reply
    // trees are released first.
    TearDown();
    SetUp();
    EXPECT_EQ(R.RC, Send(Req(R.Action, R.Rsv), R.Auth)) << Reply;
    // The reservation's name may be in the plain text or only in the XML below it, so both are
    // joined before the search. For bob's silent query this also proves that the name is in
    // neither.
    std::string All = Reply;
    if (S.SDE != nullptr) {
      std::string X;
      KXMLToKString(S.SDE, X, nullptr, TRUE, FALSE);
      All += X;
    }
    // Destroy rows are forced to not shown, because their success message itself holds the name,
    // as in "reservation r1.7 successfully released".
    EXPECT_EQ(R.Shown, All.find(R.Rsv) != std::string::npos &&
                           std::string(R.Action) != "destroy") << All;
    // This is checked on list and query rows too, so reading a reservation must not remove it, and
    // neither must a refused destroy.
    EXPECT_EQ(!R.Destroyed, Alive(R.Rsv)) << Reply;
    if (R.Destroyed) {
      EXPECT_NE(std::string::npos,
                Reply.find(std::string("reservation ") + R.Rsv + " successfully released\n"));
    }
    if (R.RC == FAILURE && std::string(R.Action) == "destroy") {
      EXPECT_NE(std::string::npos, Reply.find("not authorized")) << Reply;
    }
  }
}

TEST_F(KUIRsvCtlTest, ModifyIsRefusedToNonAdministratorsAndAppliedForThem)
{
  // The refused request runs first, while the reservation has no label, so the null pointer after
  // it proves nothing was written. Alice may destroy her own reservation, yet ownership does not
  // let her modify it.
  const std::string Set = "<Set name=\"Label\">lab</Set>";
  EXPECT_EQ(FAILURE, Send(Req("modify", "r1.7", Set), "alice"));
  EXPECT_EQ(nullptr, R1->Label);
  EXPECT_EQ(SUCCESS, Send(Req("modify", "r1.7", Set), "root"));
  EXPECT_EQ("reservation r1.7 attribute Label changed to 'lab'\n", Reply);
  ASSERT_NE(nullptr, R1->Label);
  EXPECT_STREQ("lab", R1->Label);
}

// A change the handler answers is in the checkpoint file when the handler returns; a query
// writes nothing; a change that cannot be saved is answered as a failure that says so and
// stays in force, and a later query neither writes nor carries that failure.
TEST_F(KUIRsvCtlTest, AnsweredChangeIsInTheCheckpointBeforeTheReply)
{
  KCPReset();
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal. The private directory makes sure that a checkpoint file found in it
  // was written by this test.
  char Template[] = "/tmp/kuirsvctltest.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Template));
  const std::string Dir = Template;
  const std::string CPFile = Dir + "/.kuvo.ck";
  KUStrCpy(KCP.CPFileName, CPFile.c_str(), sizeof(KCP.CPFileName));
  struct stat St{};

  EXPECT_EQ(SUCCESS, Send(Req("query", "r1.7"), "root"));
  // A non-zero result from stat means here that the file does not exist. This must be checked
  // before the modify below, which creates it.
  EXPECT_NE(0, stat(CPFile.c_str(), &St)) << "a query writes no checkpoint";

  // The time is set ten seconds behind the clock, so finding it equal to the clock afterwards
  // proves that this request saved, and that the value was not there before.
  KCP.LastCPTime = KUIRCT_NOW - 10;
  EXPECT_EQ(SUCCESS, Send(Req("modify", "r1.7", "<Set name=\"Label\">saved9</Set>"), "root"));
  EXPECT_EQ("reservation r1.7 attribute Label changed to 'saved9'\n", Reply);
  std::ifstream In(CPFile);
  const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, Text.find("Label=\"saved9\"")) << Text;
  // The label alone could also be found in a file cut short. The end marker on a line of its own
  // shows that the write reached its end.
  EXPECT_NE(std::string::npos, Text.find("\nKUVOCHECKPOINTEND\n")) << Text;
  EXPECT_EQ(KUIRCT_NOW, KCP.LastCPTime);

  // The temporary file cannot be made: a directory holds its name.
  const std::string Tmp = CPFile + ".tmp";
  // Opening a directory for writing fails whatever rights the process has, so the save fails even
  // when the tests run as the superuser, where permission bits would not stop it.
  ASSERT_EQ(0, mkdir(Tmp.c_str(), 0700));
  Rsv("r2", krtUser);
  // The release works and only the save fails, so one reply has to carry both the success line and
  // the error, with FAILURE as the return code. A caller must not read that code as meaning the
  // reservation is still there.
  EXPECT_EQ(FAILURE, Send(Req("destroy", "r2"), "root"));
  EXPECT_NE(std::string::npos, Reply.find("reservation r2 successfully released\n")) << Reply;
  EXPECT_NE(std::string::npos,
            Reply.find("ERROR:    the change is made in memory only, it could not be saved: "
                       "cannot write checkpoint file '" + CPFile + "'"))
      << Reply;
  EXPECT_EQ(ksfEGSInternal, S.StatusCode);
  EXPECT_FALSE(Alive("r2")) << "the release stays in force";
  EXPECT_EQ(0, KCP.LastCPTime) << "the next iteration tries again";

  // Send leaves the status of the failed destroy in S, so it is cleared here; what the query then
  // answers is its own result.
  KUISClear(&S);
  EXPECT_EQ(SUCCESS, Send(Req("query", "r1.7"), "root"));
  EXPECT_EQ(std::string::npos, Reply.find("memory only")) << Reply;
  EXPECT_TRUE(KCP.ChangeNoted) << "the unsaved release is still to be written";

  // rmdir removes only an empty directory, so the blocking directory and the checkpoint files go
  // first and the parent last. Return values are ignored, since a file may be absent if an earlier
  // check failed.
  rmdir(Tmp.c_str());
  unlink((CPFile + ".1").c_str());
  unlink(CPFile.c_str());
  rmdir(Dir.c_str());
  KCPReset();
}

TEST_F(KUIRsvCtlTest, SelectionAnswers)
{
  // Every row is sent by root, so a failure is about the selection and not about rights. The whole
  // reply is compared, down to its blanks and line ends. Note that rebuilding an unknown standing
  // reservation returns SUCCESS with a message, while destroying an unknown name fails. UIndex 7
  // finds r1.7, whose number the fixture gives only in the name.
  struct Row {
    const char *Name;
    std::string Request;
    int RC;
    const char *Reply;
  };
  const Row Rows[] = {
      {"no expression", Req("destroy", nullptr), FAILURE, "ERROR:    no reservation specified\n"},
      {"unknown name", Req("destroy", "nope"), FAILURE,
       "ERROR:  'nope' does not match any reservations\n"},
      {"unknown action", Req("explode", "r1.7"), FAILURE,
       "ERROR:    unexpected subcommand 'explode'\n"},
      {"no action", "<Request><Object>rsv</Object></Request>", FAILURE,
       "ERROR:    cannot locate command\n"},
      {"unknown where name", Req("query", nullptr, "<Where name=\"Colour\">red</Where>"), FAILURE,
       "ERROR:   incorrect reservation attribute\n"},
      {"unknown user in where", Req("query", "r1.7", "<Where name=\"AUser\">zed</Where>"),
       FAILURE, "ERROR:    cannot locate requested user\n"},
      {"unknown account in where", Req("query", "r1.7", "<Where name=\"AAccount\">zed</Where>"),
       FAILURE, "ERROR:    cannot locate requested account\n"},
      {"user index miss", Req("list", nullptr, "<Where name=\"UIndex\">9</Where>"), FAILURE,
       "ERROR:    cannot locate reservation 9\n"
       "ERROR:  could not locate any matching reservations\n"},
      {"user index hit", Req("list", nullptr, "<Where name=\"UIndex\">7</Where>"), SUCCESS,
       "r1.7 "},
      {"rebuild of unknown standing rsv", Req("rebuild", "sr9"), SUCCESS,
       "could not find standing reservation 'sr9'\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.RC, Send(R.Request, "root"));
    EXPECT_EQ(R.Reply, Reply);
  }
  // Naming a credential never creates it.
  kgcred_t *U = nullptr;
  EXPECT_EQ(FAILURE, KUserFind("zed", &U));
  kgcred_t *A = nullptr;
  EXPECT_EQ(FAILURE, KAcctFind("zed", &A));
}

TEST_F(KUIRsvCtlTest, AllOnAnEmptySystemSucceedsButLowerCaseAllIsAPattern)
{
  KRsvFreeTable();
  // The reservations went with the table, so the pointers are cleared; otherwise TearDown would
  // follow J1 into freed memory.
  R1 = J1 = nullptr;
  EXPECT_EQ(SUCCESS, Send(Req("destroy", "ALL"), "root"));
  EXPECT_EQ("INFO:     No reservations on the system\n", Reply);
  EXPECT_EQ(FAILURE, Send(Req("destroy", "all"), "root"));
  EXPECT_EQ("ERROR:  'all' does not match any reservations\n", Reply);
}

TEST_F(KUIRsvCtlTest, DestroyKeepsStaticAndLockedReservations)
{
  // With both flags set, the first answer shows that static is tested before locked. Taking the
  // static flag away then brings out the other refusal. Both requests return SUCCESS although
  // nothing is released, so only the text tells the caller.
  bmset(&R1->Flags, krfStatic);
  bmset(&R1->Flags, krfParentLock);
  EXPECT_EQ(SUCCESS, Send(Req("destroy", "r1.7"), "root"));
  EXPECT_EQ("ERROR:  cannot release 'static' reservation r1.7\n", Reply);
  bmunset(&R1->Flags, krfStatic);
  EXPECT_EQ(SUCCESS, Send(Req("destroy", "r1.7"), "root"));
  EXPECT_EQ("ERROR:  cannot release 'locked' reservation r1.7 - must remove parent object\n",
            Reply);
  EXPECT_TRUE(Alive("r1.7"));
}

TEST_F(KUIRsvCtlTest, DestroyOfStandingInstanceRecordsItsDisabledTime)
{
  // Used is also the index of the first free slot. In the first row slots 0 and 1 are taken, so
  // the end time must land in slot 2. In the second, 2139999999 is stored in slot 0 as 2140000000.
  // In the third there is no free slot, and the release must still succeed without overwriting a
  // time.
  struct Row {
    const char *Name;
    unsigned long End, Want;
    int Used; // slots already holding times
  };
  const Row Rows[] = {
      {"plain end", KUIRCT_NOW + 4200, KUIRCT_NOW + 4200, 2},
      {"open end is stored as the far end", 2139999999UL, 2140000000UL, 0},
      {"all slots in use stores nothing", KUIRCT_NOW + 4200, 0, KMAX_SRSV_DEPTH},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    ksrsv_t *SR = nullptr;
    ASSERT_EQ(SUCCESS, KSRAdd("sr1", &SR));
    // The filler times are distinct and not zero. Zero is what a flush leaves in a cleared slot,
    // so these count as taken, and an overwritten one would be noticed.
    for (int I = 0; I < R.Used; I++)
      SR->DisabledTimes[I] = KUIRCT_NOW + 100000 + I;
    krsv_t *Inst = Rsv("sr1.1", krtUser, KUIRCT_NOW + 600, static_cast<long>(R.End));
    // Rsv makes a plain reservation, so the flag and the parent's name are added by hand to tie
    // this instance to sr1, whose disabled times the destroy has to update.
    bmset(&Inst->Flags, krfStanding);
    KUStrDup(&Inst->RsvParent, "sr1");
    EXPECT_EQ(SUCCESS, Send(Req("destroy", "sr1.1"), "root")) << Reply;
    // When all slots are in use, Used equals KMAX_SRSV_DEPTH and would index past the array. That
    // row checks that the last slot still holds its filler instead.
    if (R.Used < KMAX_SRSV_DEPTH) {
      EXPECT_EQ(R.Want, SR->DisabledTimes[R.Used]);
    } else {
      EXPECT_EQ(static_cast<unsigned long>(KUIRCT_NOW + 100000 + KMAX_SRSV_DEPTH - 1),
                SR->DisabledTimes[KMAX_SRSV_DEPTH - 1]);
    }
    EXPECT_FALSE(Alive("sr1.1"));
  }
}

TEST_F(KUIRsvCtlTest, StandingFlushAndRebuildAuthoriseBeforeAnyChange)
{
  ksrsv_t *SR = nullptr;
  ASSERT_EQ(SUCCESS, KSRAdd("sr2", &SR));
  // Any value but zero works as a marker: it must survive bob's refused flush and become zero
  // after root's. That shows the right is checked before the times are touched.
  SR->DisabledTimes[0] = 123;
  EXPECT_EQ(FAILURE, Send(Req("flush", "sr2"), "bob"));
  EXPECT_EQ("request is not authorized\n", Reply);
  EXPECT_EQ(123UL, SR->DisabledTimes[0]);
  EXPECT_EQ(FAILURE, Send(Req("rebuild", "sr2"), "bob"));
  EXPECT_EQ("request is not authorized\n", Reply);
  EXPECT_EQ(SUCCESS, Send(Req("flush", "sr2"), "root"));
  EXPECT_EQ("SR[sr2] successfully cleared disabled times\n", Reply);
  EXPECT_EQ(0UL, SR->DisabledTimes[0]);
}

TEST_F(KUIRsvCtlTest, QueryResourcesShowsOnlyTheFirstReservation)
{
  knode_t *N1 = nullptr, *N2 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("node01", &N1));
  ASSERT_EQ(SUCCESS, KNodeAdd("node02", &N2));
  // The two reservations hold different nodes, so the reply shows which one was answered. Either
  // is accepted below, because the test does not depend on the table's order; a reply with both
  // nodes would match neither string.
  KNLAdd(&R1->NL, N1, 2);
  krsv_t *R2 = Rsv("r2.8", krtUser);
  KNLAdd(&R2->NL, N2, 1);
  EXPECT_EQ(SUCCESS, Send(Req("query", "r[12].*", "", "args=\"resources\" flags=\"VERBOSE\""),
                          "root"));
  EXPECT_TRUE(Reply == "node01:2" || Reply == "node02:1") << Reply;
  // With its node list emptied, r1.7 is still found and the query still succeeds. No nodes means
  // an empty reply, not an error.
  KNLClear(&R1->NL);
  KNLClear(&R2->NL);
  EXPECT_EQ(SUCCESS, Send(Req("query", "r1.7", "", "args=\"resources\""), "root"));
  EXPECT_EQ("", Reply);
}

// -- modification of one reservation

class KUIRsvModifyTest : public KUIRsvCtlTest {
 protected:
  // Calls the modify function itself on R1, so neither the requestor's rights nor the checkpoint
  // play a part. Sets may hold several Set elements in one request. Msg is emptied first, so that
  // it cannot show text from an earlier call.
  int Modify(const std::string &Sets, const char *Flags = "")
  {
    KXMLDestroyE(&RE);
    std::string Text = std::string("<Request action=\"modify\" flags=\"") + Flags + "\">" + Sets +
                       "</Request>";
    EXPECT_EQ(SUCCESS, KXMLFromString(&RE, Text.c_str()));
    Msg[0] = '\0';
    return KUIRsvCtlModify(R1, RE, Msg);
  }
  void TearDown() override
  {
    KXMLDestroyE(&RE);
    KUIRsvCtlTest::TearDown();
  }
  kxml_t *RE = nullptr;
  char Msg[KMAX_LINE] = "";
};

TEST_F(KUIRsvModifyTest, AttributeAnswers)
{
  // The rows run on the same reservation without a reset between them. A request with two Set
  // elements reports only the second, so Msg is no full record of what changed. In the last row
  // 1:00:00 is 3600 seconds, which moves the start from 600 to 4200 seconds after the clock, as
  // checked after the loop.
  struct Row {
    const char *Name, *Sets, *Flags;
    int RC;
    const char *Msg;
  };
  const Row Rows[] = {
      {"name is fixed", "<Set name=\"Name\">x</Set>", "", FAILURE,
       "ERROR:  cannot modify name for existing reservations\n"},
      {"trigger not supported", "<Set name=\"Trigger\">x</Set>", "", FAILURE,
       "NOTE:  operation on rsv r1.7 not supported\n"},
      {"only the last message", "<Set name=\"Label\">a</Set><Set name=\"comment\">b</Set>", "",
       SUCCESS, "reservation r1.7 attribute comment changed to 'b'\n"},
      {"access list only set", "<Set name=\"RsvAccessList\" op=\"add\">r9</Set>", "", FAILURE,
       "NOTE:  operation 'add' for RsvAccessList on rsv r1.7 not supported\n"},
      {"host list set needs force", "<Set name=\"HostExp\">node01</Set>", "", FAILURE,
       "ERROR:  operation on rsv r1.7 not supported (must use --flags=force)\n"},
      {"host list clear", "<Set name=\"HostExp\" op=\"clear\">node01</Set>", "", FAILURE,
       "ERROR:  operation on rsv r1.7 not supported\n"},
      {"task count to zero", "<Set name=\"ReqTaskCount\" op=\"decr\">4</Set>", "", FAILURE,
       "NOTE:  illegal task count specified for rsv r1.7\n"},
      {"forced start one hour later", "<Set name=\"starttime\" op=\"add\">1:00:00</Set>", "force",
       SUCCESS, "successfully changed starttime for rsv r1.7\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Every row begins with four tasks, so the decrement by 4 asks for exactly zero, which is
    // refused as an illegal count.
    R1->ReqTC = 4;
    EXPECT_EQ(R.RC, Modify(R.Sets, R.Flags));
    EXPECT_STREQ(R.Msg, Msg);
  }
  EXPECT_EQ(static_cast<unsigned long>(KUIRCT_NOW + 600 + 3600), R1->StartTime);
  EXPECT_EQ(4, R1->ReqTC);
}

TEST_F(KUIRsvModifyTest, EndTimeAfterAFiredEndTriggerIsRefused)
{
  bmset(&R1->Flags, krfEndTrigHasFired);
  // The force flag is given on purpose: it lets the start time change in the attribute table, but
  // it does not override a fired end trigger. The end time must stay as Rsv set it.
  EXPECT_EQ(FAILURE, Modify("<Set name=\"endtime\" op=\"add\">1:00</Set>", "force"));
  EXPECT_STREQ("ERROR:  cannot change endtime when an endtime non-multifire trigger has fired\n",
               Msg);
  EXPECT_EQ(static_cast<unsigned long>(KUIRCT_NOW + 4200), R1->EndTime);
}

TEST_F(KUIRsvModifyTest, HostListAddRemoveAndReplace)
{
  knode_t *N[3] = {};
  for (int I = 0; I < 3; I++) {
    char Name[16];
    snprintf(Name, sizeof(Name), "node0%d", I + 1);
    ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N[I]));
    N[I]->CRes.Procs = N[I]->ARes.Procs = 2;
    N[I]->State = N[I]->EState = knsIdle;
  }
  // The rows build on each other, so their order matters: node01 and node02 are added, node02 is
  // removed, node03 joins, node02 replaces them all, and the last add changes nothing, giving 2,
  // 1, 2, 1 and 1 nodes. A comma keeps names in one expression, while a blank starts another. One
  // unmatched expression only raises an alert; the request fails when none matches.
  struct Row {
    const char *Name, *Sets, *Flags;
    int RC;
    const char *Msg;
    int Nodes;
  };
  const Row Rows[] = {
      {"add two by one expression", "<Set name=\"HostExp\" op=\"add\">node01,node02</Set>", "",
       SUCCESS,
       "INFO:   expression 'node01,node02' successfully matched 2 node(s)\n"
       "NOTE:  2 hosts added to rsv r1.7\n",
       2},
      {"remove one", "<Set name=\"HostExp\" op=\"decr\">node02</Set>", "", SUCCESS,
       "INFO:   expression 'node02' successfully matched 1 node(s)\n"
       "NOTE:  1 host removed from rsv r1.7\n",
       1},
      {"unknown expression then a good one",
       "<Set name=\"HostExp\" op=\"add\">nosuch node03</Set>", "", SUCCESS,
       "ALERT:  expression 'nosuch' does not match any nodes\n"
       "INFO:   expression 'node03' successfully matched 1 node(s)\n"
       "NOTE:  1 host added to rsv r1.7\n",
       2},
      {"replace", "<Set name=\"HostExp\">node02</Set>", "force", SUCCESS,
       "INFO:   expression 'node02' successfully matched 1 node(s)\n"
       "NOTE:  hostlist changed for rsv r1.7\n",
       1},
      {"nothing matches", "<Set name=\"HostExp\" op=\"add\">nosuch</Set>", "", FAILURE,
       "ALERT:  expression 'nosuch' does not match any nodes\n"
       "ERROR:  could not match any nodes\n",
       1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.RC, Modify(R.Sets, R.Flags));
    EXPECT_STREQ(R.Msg, Msg);
    EXPECT_EQ(R.Nodes, KNLCount(&R1->NL));
  }
  // The count of 1 does not say which node is left. N[1] is node02, so the replacement dropped
  // node01 and node03.
  EXPECT_EQ(SUCCESS, KNLFind(&R1->NL, N[1], nullptr));
}

// -- creation: groups of transactions, roll-back, end times

class KUIRsvCreateTest : public KUIRsvCtlTest {
 protected:
  void SetUp() override
  {
    // The base set-up must come first, because it resets the node table and the reservations;
    // nodes added before it would be lost.
    KUIRsvCtlTest::SetUp();
    KRsvFreeTable(); // only what this test creates
    R1 = J1 = nullptr;
    KTransReset();
    KSched.TransCounter = 1;
    for (int I = 0; I < 3; I++) {
      char Name[16];
      snprintf(Name, sizeof(Name), "node0%d", I + 1);
      ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N[I]));
      N[I]->CRes.Procs = N[I]->ARes.Procs = 2;
      N[I]->State = N[I]->EState = knsIdle;
    }
    // The total of the three nodes above, two processors each.
    KPar[0].CRes.Procs = 6;
  }
  void TearDown() override
  {
    KTransReset();
    KUIRsvCtlTest::TearDown();
  }
  // A transaction of root's for the whole of Node, an hour from now.
  int Offer(const char *Node)
  {
    int TID = 0;
    // A node list entry is written as name:count, so node01 becomes node01:2, all the processors
    // SetUp gives it. The offer therefore fits only while the node still has both.
    const std::string NL = std::string(Node) + ":2";
    EXPECT_EQ(SUCCESS, KTransAdd("root", NL.c_str(), "3600", std::to_string(KUIRCT_NOW + 3600).c_str(),
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, &TID));
    return TID;
  }
  // Calls the create function directly as root. The pointers collected in Made are not handed on;
  // tests read the new names from the reply text and look them up, which checks the reply as well
  // as the table.
  int Create(const std::string &Sets, std::string &Out)
  {
    kxml_t *RE = nullptr;
    EXPECT_EQ(SUCCESS, KXMLFromString(&RE, ("<Request action=\"create\">" + Sets + "</Request>").c_str()));
    char Buf[KMAX_BUFFER] = "";
    std::vector<krsv_t *> Made;
    const int RC = KUIRsvCreate(RE, "root", Buf, sizeof(Buf), TRUE, FALSE, &Made);
    KXMLDestroyE(&RE);
    Out = Buf;
    return RC;
  }
  static int Count()
  {
    int C = 0;
    for (const char *Name : {"root.1", "root.2", "root.3", "root.4", "root.5", "root.6"})
      C += Alive(Name) ? 1 : 0;
    return C;
  }
  knode_t *N[3] = {};
};

// The names of the reservations a reply says were created ("NOTE:     reservation X created").
static std::vector<std::string> KUIRCTCreated(const std::string &Out, const char *Word)
{
  // Takes the word after each "reservation " and keeps it when the text behind it begins with
  // Word: "reservation root.1 created" gives root.1 for "created". The summary line "all partial
  // reservations destroyed" does not count, since the key ends in a blank and that line has an s
  // there. The same scan with "destroyed" lists what was rolled back.
  std::vector<std::string> V;
  const std::string Key = "reservation ";
  for (size_t P = Out.find(Key); P != std::string::npos; P = Out.find(Key, P + 1)) {
    const size_t B = P + Key.size();
    const size_t E = Out.find(' ', B);
    if (E != std::string::npos && Out.compare(E + 1, strlen(Word), Word) == 0)
      V.push_back(Out.substr(B, E - B));
  }
  return V;
}

TEST_F(KUIRsvCreateTest, GroupOfTransactionsRollsBackWhenTheThirdCannotBePlaced)
{
  struct Row {
    const char *Name;
    int Node3Procs; // processors node03, the third offer's node, has by then
    int RC;
  };
  const Row Rows[] = {{"third placed: all three stay", 2, SUCCESS},
                      {"third cannot be placed: none stays", 0, FAILURE}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The last row leaves node03 without processors, so they are restored before the offers are
    // made. Every offer must be valid when it is added.
    N[2]->CRes.Procs = N[2]->ARes.Procs = 2;
    KRsvFreeTable();
    KTransReset();
    KSched.TransCounter = 1;
    // Puts the mark of the last commit below any transaction number, so none of the three offers
    // counts as withdrawn. The next test uses the same field to make one stale.
    KSched.LastTransCommitted = -1;
    const int T1 = Offer("node01"), T2 = Offer("node02"), T3 = Offer("node03");
    // The processors are taken away after the offers exist but before they are used. The third
    // placement then fails when two reservations have already been made, which is the case that
    // needs a roll-back.
    N[2]->CRes.Procs = N[2]->ARes.Procs = R.Node3Procs;
    std::string Out;
    const std::string TIDs = std::to_string(T1) + "," + std::to_string(T2) + "," + std::to_string(T3);
    EXPECT_EQ(R.RC, Create("<Set name=\"Resources\">" + TIDs + "</Set>", Out)) << Out;
    const std::vector<std::string> Made = KUIRCTCreated(Out, "created");
    if (R.RC == SUCCESS) {
      EXPECT_EQ(3u, Made.size()) << Out;
      for (const std::string &N : Made)
        EXPECT_TRUE(Alive(N.c_str())) << N;
      continue;
    }
    // The reply names each reservation it takes back. There must be two, since the third was never
    // made, and neither may be alive any longer.
    const std::vector<std::string> Gone = KUIRCTCreated(Out, "destroyed");
    ASSERT_EQ(2u, Gone.size()) << Out;
    for (const std::string &N : Gone)
      EXPECT_FALSE(Alive(N.c_str())) << N;
    EXPECT_NE(std::string::npos, Out.find("          all partial reservations destroyed\n")) << Out;
    EXPECT_EQ(0u, Out.find("ERROR:    cannot create requested reservation")) << Out;
  }
}

TEST_F(KUIRsvCreateTest, ThirdTransactionNoLongerValidCreatesNothing)
{
  const int T1 = Offer("node01"), T2 = Offer("node02"), T3 = Offer("node03");
  KSched.LastTransCommitted = T1; // T1 was withdrawn by a later commit
  std::string Out;
  // The stale transaction comes last, behind two good ones. Because the whole reply is just the
  // error, with no creation or roll-back line, all numbers must have been checked before the first
  // reservation was made.
  const std::string TIDs = std::to_string(T2) + "," + std::to_string(T3) + "," + std::to_string(T1);
  EXPECT_EQ(FAILURE, Create("<Set name=\"Resources\">" + TIDs + "</Set>", Out));
  EXPECT_EQ("ERROR:   TID '" + std::to_string(T1) +
                "' is no longer valid, please query for available resources\n",
            Out);
  EXPECT_TRUE(KUIRCTCreated(Out, "created").empty());
}

TEST_F(KUIRsvCreateTest, EndTimeOfDayAndDefaultEnd)
{
  // A time of day is read in the local zone, so the zone is fixed, and tzset makes the C library
  // take it up. From 22:13:20 to 23:00:00 is 46 minutes 40 seconds, or 2800 seconds, which gives
  // the expected end 1700002800.
  setenv("TZ", "UTC", 1);
  tzset();
  // Start and End are absolute times. A duration counts from the start and not from the clock: 600
  // plus 1800 gives 2400. With neither an end nor a duration, the end lies 200000000 seconds after
  // the start.
  struct Row {
    const char *Name, *Sets;
    long Start, End;
  };
  // The clock is 2023-11-14 22:13:20 UTC.
  const Row Rows[] = {
      {"end at a time of day", "<Set name=\"starttime\">+600</Set><Set name=\"endtime\">23:00:00_11/14</Set>",
       KUIRCT_NOW + 600, 1700002800},
      {"duration", "<Set name=\"starttime\">+600</Set><Set name=\"duration\">1800</Set>",
       KUIRCT_NOW + 600, KUIRCT_NOW + 2400},
      {"neither end nor duration", "<Set name=\"starttime\">+600</Set>", KUIRCT_NOW + 600,
       KUIRCT_NOW + 600 + 200000000},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Every row asks for node02 over overlapping times, and a node held whole is refused to a
    // second reservation, so the previous row's must go first.
    KRsvFreeTable();
    std::string Out;
    ASSERT_EQ(SUCCESS, Create(std::string("<Set name=\"HostExp\">node02</Set>") + R.Sets, Out)) << Out;
    const std::vector<std::string> Made = KUIRCTCreated(Out, "created");
    ASSERT_EQ(1u, Made.size()) << Out;
    krsv_t *Rsv = nullptr;
    ASSERT_EQ(SUCCESS, KRsvFind(Made[0].c_str(), &Rsv));
    EXPECT_EQ(R.Start, static_cast<long>(Rsv->StartTime));
    EXPECT_EQ(R.End, static_cast<long>(Rsv->EndTime));
  }
}

// A negative duration once read as none given and made a reservation without an end; it is
// refused and creates nothing. INFINITY is the way to ask for no end.
TEST_F(KUIRsvCreateTest, ANegativeDurationIsRefused)
{
  // Negative, and texts that are no duration (five fields once read as a day).
  for (const char *D : {"-5", "-1", "-1:00:00", "1:00:00:00:00", "abc", "1:00x", "1::00", ":30",
                        "5days!"}) {
    SCOPED_TRACE(D);
    KRsvFreeTable();
    std::string Out;
    EXPECT_EQ(FAILURE, Create(std::string("<Set name=\"HostExp\">node02</Set><Set name=\"duration\">") +
                                  D + "</Set>",
                              Out));
    EXPECT_NE(std::string::npos, Out.find(std::string("invalid duration '") + D + "'")) << Out;
    EXPECT_TRUE(KUIRCTCreated(Out, "created").empty()) << Out;
    // The reply is not the only witness: the first step of a walk over the table must already
    // fail, which means that it is empty.
    rsv_iter It;
    KRsvIterInit(&It);
    krsv_t *Left = nullptr;
    EXPECT_EQ(FAILURE, KRsvTableIterate(&It, &Left)) << "a reservation was made: " << Out;
  }
  // The forms of a duration, each made with the length it names.
  const std::pair<const char *, long> Good[] = {{"INFINITY", -1}, {"1800", 1800}, {"+1800", 1800},
                                                {"30:00", 1800},    {"1:00:00", 3600},
                                                {"1:00:00:00", 86400}, {"2days", 172800}};
  for (const auto &[D, Len] : Good) {
    SCOPED_TRACE(D);
    KRsvFreeTable();
    std::string Out;
    ASSERT_EQ(SUCCESS, Create(std::string("<Set name=\"HostExp\">node02</Set><Set name=\"duration\">") +
                                  D + "</Set>",
                              Out))
        << Out;
    const std::vector<std::string> Made = KUIRCTCreated(Out, "created");
    ASSERT_EQ(1u, Made.size()) << Out;
    krsv_t *R = nullptr;
    ASSERT_EQ(SUCCESS, KRsvFind(Made[0].c_str(), &R));
    // The -1 beside INFINITY only says that there is no length to compare; for that form it is
    // enough that the reservation was made. The others follow their fields from the right: 30:00
    // is 30 times 60, or 1800 seconds, and 1:00:00:00 is one day, or 86400.
    if (Len > 0) {
      EXPECT_EQ(Len, static_cast<long>(R->EndTime - R->StartTime));
    }
  }
  KRsvFreeTable();
}

// A node placement takes nodes whatever other reservations hold: a second reservation of a
// node another holds whole in its time is refused, naming both, unless IGNRSV; one before
// or after the first, or on another node, is made.
TEST_F(KUIRsvCreateTest, AReservationOfANodeHeldWholeIsRefusedWithoutIgnRsv)
{
  // The table is not emptied between rows, as each is judged against what the earlier ones left.
  // The first hold lasts 3600 seconds, so a start at +1800 falls inside it and one at +7200 falls
  // after it.
  struct Row {
    const char *What;
    std::string Sets;
    bool Made;
  };
  const std::string Node2 = "<Set name=\"HostExp\">node02</Set>";
  const Row Rows[] = {
      {"the first", Node2 + "<Set name=\"duration\">3600</Set>", true},
      {"the same time", Node2 + "<Set name=\"duration\">3600</Set>", false},
      {"overlapping its end", Node2 + "<Set name=\"starttime\">+1800</Set><Set name=\"duration\">3600</Set>", false},
      {"with IGNRSV", Node2 + "<Set name=\"duration\">3600</Set><Set name=\"flags\">IGNRSV</Set>", true},
      {"after its end", Node2 + "<Set name=\"starttime\">+7200</Set><Set name=\"duration\">600</Set>", true},
      {"another node", "<Set name=\"HostExp\">node01</Set><Set name=\"duration\">3600</Set>", true},
  };
  KRsvFreeTable();
  std::string First;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    std::string Out;
    const int RC = Create(R.Sets, Out);
    const std::vector<std::string> Made = KUIRCTCreated(Out, "created");
    // Keeps the name of the first reservation made, which is the one both refusals must name as
    // the holder of node02.
    if (First.empty() && !Made.empty())
      First = Made[0];
    if (R.Made) {
      EXPECT_EQ(SUCCESS, RC) << Out;
      EXPECT_EQ(1u, Made.size()) << Out;
    } else {
      EXPECT_EQ(FAILURE, RC) << Out;
      EXPECT_TRUE(Made.empty()) << Out;
      EXPECT_NE(std::string::npos, Out.find("node 'node02' has")) << Out;
      EXPECT_NE(std::string::npos, Out.find("(reservation " + First + ")")) << Out;
      EXPECT_NE(std::string::npos, Out.find("IGNRSV")) << Out;
    }
  }
  // Counts the whole table by walking it, whatever the names are. Four of the six rows create
  // something, so the two refused ones left nothing behind.
  int Count = 0;
  rsv_iter It;
  KRsvIterInit(&It);
  krsv_t *R = nullptr;
  while (KRsvTableIterate(&It, &R) == SUCCESS)
    Count++;
  EXPECT_EQ(4, Count);
  KRsvFreeTable();
}

// A list of node names was read as an unanchored regular expression: "node01,node02" also
// took node011 and node012. Names are those nodes; patterns take what they match; a name no
// node has is refused and creates nothing.
TEST_F(KUIRsvCreateTest, HostListOfNamesTakesExactlyThoseNodes)
{
  knode_t *More[2] = {};
  for (int I = 0; I < 2; I++) {
    // Makes node011 and node012, whose names begin with node01. The plain name must leave them
    // out, while the pattern x:^node01 must take them.
    const std::string Name = "node01" + std::to_string(I + 1);
    ASSERT_EQ(SUCCESS, KNodeAdd(Name.c_str(), &More[I]));
    More[I]->CRes.Procs = More[I]->ARes.Procs = 2;
    More[I]->State = More[I]->EState = knsIdle;
  }
  // A list of names is stored with an l: prefix and commas, even if it was written with blanks,
  // and keeps the letters as typed: NODE03 finds node03 but is stored as NODE03. Patterns and
  // ranges are stored as given. The text node0 begins every node's name here but is the name of
  // none, so the whole request is refused, including the valid node01.
  struct Row {
    const char *Name, *HostExp;
    int RC;
    const char *Nodes;   // the reservation's nodes, sorted, comma-separated
    const char *Stored;  // the host expression it keeps; null: as given
    const char *Reply;   // part of the reply on FAILURE
  };
  const Row Rows[] = {
      {"comma list", "node01,node02", SUCCESS, "node01,node02", "l:node01,node02", nullptr},
      {"one name", "node01", SUCCESS, "node01", "l:node01", nullptr},
      {"blanks and a trailing comma", "node02 NODE03,", SUCCESS, "node02,node03",
       "l:node02,NODE03", nullptr},
      {"anchored pattern", "x:^node01", SUCCESS, "node01,node011,node012", nullptr, nullptr},
      {"bracket pattern", "node0[23]", SUCCESS, "node02,node03", nullptr, nullptr},
      {"range", "r:node[02-03]", SUCCESS, "node02,node03", nullptr, nullptr},
      {"a name no node has", "node01,node0", FAILURE, "", nullptr,
       "no node is named 'node0' (write a pattern as x:REGEX, e.g. x:^node0"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KRsvFreeTable();
    std::string Out;
    ASSERT_EQ(R.RC, Create(std::string("<Set name=\"HostExp\">") + R.HostExp +
                               "</Set><Set name=\"duration\">3600</Set>",
                           Out))
        << Out;
    const std::vector<std::string> Made = KUIRCTCreated(Out, "created");
    if (R.RC == FAILURE) {
      EXPECT_TRUE(Made.empty()) << Out;
      EXPECT_NE(std::string::npos, Out.find(R.Reply)) << Out;
      EXPECT_EQ(0, Count());
      continue;
    }
    ASSERT_EQ(1u, Made.size()) << Out;
    krsv_t *Rsv = nullptr;
    ASSERT_EQ(SUCCESS, KRsvFind(Made[0].c_str(), &Rsv));
    std::vector<std::string> Names;
    // The list is read by index until a null marks its end. The names are then sorted, so the
    // comparison does not depend on the order in which the nodes were placed.
    for (int I = 0; KNLReturnNodeAtIndex(&Rsv->NL, I) != nullptr; I++)
      Names.push_back(KNLReturnNodeAtIndex(&Rsv->NL, I)->Name);
    std::sort(Names.begin(), Names.end());
    std::string Got;
    for (const std::string &N : Names)
      Got += (Got.empty() ? "" : ",") + N;
    EXPECT_EQ(R.Nodes, Got);
    ASSERT_NE(nullptr, Rsv->HostExp);
    EXPECT_STREQ(R.Stored != nullptr ? R.Stored : R.HostExp, Rsv->HostExp);
  }
}
