/*
 * Checks how manager reports end up in a node: the links to its managers, their messages and
 * states, the choice of primary, the operation flags, and the work done after a load or an update.
 * A manager's Index ties the data together, since slot Index of KRM matches slot Index of the
 * node's RMState, RMMsg and RMMsgNew, whereas RMList follows the order of linking. The tests write
 * a reported value straight into those fields, call the function under test, then read back
 * states, flags, the message buffer or the captured log. KRM, KSched and the node table are
 * global, so the fixture resets them around each test, and table-driven tests that reuse a node
 * name reset the node table for each row.
 */
#include "KNodeRMReport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KNode.h"
#include "KNodeAText.h"
#include "KSysDir.h"
#include "KNodeTestUtil.h"
#include "KSNL.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"

#include "kuvo-const.h"
#include "kuvo-global.h"

class KNodeRMReportTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    // Emptying the names matters as much as the rest: message processing stops at the first
    // unnamed slot, so a manager left from another test would be taken for a real one.
    for (krm_t &R : KRM)
      R = krm_t{};
    KNodeTableReset();
    KSched.Iteration = 3;
    KSched.M[kxoRM] = KMAX_RM;
    // Starts at the largest signed 32-bit value so that the first loaded node's speed is lower.
    // The post-load test relies on this when nodes of 2000 and 3000 leave 2000.
    KSched.ReferenceProcSpeed = 2147483647;
  }

  void TearDown() override
  {
    KNodeTableReset();
    // Tests may leave their template node here to be freed. One that deletes it itself must also
    // null the pointer, or it would be deleted twice; deleting null does nothing.
    delete KSched.DefaultN;
    KSched.DefaultN = nullptr;
    for (krm_t &R : KRM)
      R = krm_t{};
    KNodeTest::TearDown();
  }

  knode_t *Add(const char *Name, KNodeStateEnum State = knsIdle)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    // All three states start equal, so a post-update sees a transition only if the test changes
    // State or OldState afterwards.
    N->State = N->OldState = N->EState = State;
    return N;
  }

  // A real compute manager in table slot Index.
  static krm_t *RM(int Index, const char *Name, KRMTypeEnum Type = krmtNative)
  {
    // The slot is filled in place and not cleared first: FuncURL entries, Flags and RTypes bits
    // from an earlier call stay. A test that reuses a slot with other settings has to clear KRM
    // itself.
    krm_t *R = &KRM[Index];
    KUStrCpy(R->Name, Name, KMAX_NAME);
    R->Type = Type;
    R->Index = Index;
    bmset(&R->RTypes, krmrtCompute);
    return R;
  }

  // Times the node's message buffer holds Text (0 when absent).
  static int MBCount(const knode_t *N, const char *Text)
  {
    // Compares whole texts, not parts of them. The result is the Count of the first match, so 1
    // means that the text was noted once and not repeated.
    for (const kmb_t *M = N->MB; M != nullptr; M = M->Next) {
      if (M->Data != nullptr && Text == std::string(M->Data))
        return M->Count;
    }
    return 0;
  }
};

// -- manager links

TEST_F(KNodeRMReportTest, AddRMLinksOnceAndSetsThePrimary)
{
  knode_t *N = Add("a1");
  krm_t *A = RM(0, "rmA"), *B = RM(1, "rmB");
  ASSERT_EQ(SUCCESS, KNodeAddRM(N, A));
  ASSERT_EQ(SUCCESS, KNodeAddRM(N, B));
  // Adding A again must neither append a third entry nor move the primary, which stays with the
  // manager linked first.
  ASSERT_EQ(SUCCESS, KNodeAddRM(N, A)); // listed already
  EXPECT_EQ(A, N->RM);
  EXPECT_EQ(A, N->RMList[0]);
  EXPECT_EQ(B, N->RMList[1]);
  EXPECT_EQ(nullptr, N->RMList[2]);
  EXPECT_EQ(FAILURE, KNodeAddRM(nullptr, A));
  EXPECT_EQ(FAILURE, KNodeAddRM(N, nullptr));
}

TEST_F(KNodeRMReportTest, AddRMRefusesAThirtyThirdManager)
{
  knode_t *N = Add("a2");
  // Static because the node keeps pointers to these records until TearDown resets the table, after
  // the test body has ended. The one record beyond the limit is the one to be refused.
  static krm_t Many[KMAX_NODE_RM + 1];
  for (int I = 0; I < KMAX_NODE_RM; I++)
    ASSERT_EQ(SUCCESS, KNodeAddRM(N, &Many[I])) << I;
  // The refusal must leave the list as it was: the last allowed entry still holds the last manager
  // added, and the entry after it is still null. RMList therefore needs one entry more than
  // KMAX_NODE_RM.
  EXPECT_EQ(FAILURE, KNodeAddRM(N, &Many[KMAX_NODE_RM]));
  EXPECT_EQ(&Many[KMAX_NODE_RM - 1], N->RMList[KMAX_NODE_RM - 1]);
  EXPECT_EQ(nullptr, N->RMList[KMAX_NODE_RM]); // the list stays null-ended
  EXPECT_EQ(SUCCESS, KNodeAddRM(N, &Many[5]));  // a listed one is still found
}

// -- messages

TEST_F(KNodeRMReportTest, SetRMMessageFlagsOnlyChanges)
{
  knode_t *N = Add("m1");
  // Slot 2 instead of 0 shows that text and flag are stored under the manager's Index; the manager
  // is not linked to the node at all.
  krm_t *R = RM(2, "rm2");
  struct Row {
    const char *Name;
    const char *Msg;
    const char *Stored;
    unsigned char New;
  };
  // The rows share one node and depend on their order, each starting from the text the row before
  // left. The flag is written on each call: repeating "ERROR disk" turns 1 back to 0, clearing
  // "event:hot" is a change and gives 1, and clearing an empty text gives 0.
  const Row Rows[] = {
      {"first message", "ERROR disk", "ERROR disk", 1},
      {"same again", "ERROR disk", "ERROR disk", 0},
      {"replaced", "event:hot", "event:hot", 1},
      {"cleared", nullptr, "", 1},
      {"nothing to clear", nullptr, "", 0},
      {"empty clears too", "", "", 0},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    ASSERT_EQ(SUCCESS, KNodeSetRMMessage(N, Rw.Msg, R));
    EXPECT_EQ(Rw.Stored, N->RMMsg[2]);
    EXPECT_EQ(Rw.New, N->RMMsgNew[2]);
  }
  EXPECT_EQ(FAILURE, KNodeSetRMMessage(nullptr, "x", R));
  EXPECT_EQ(FAILURE, KNodeSetRMMessage(N, "x", nullptr));
}

TEST_F(KNodeRMReportTest, ErrorMessageMarksTheManagersViewDownAndIsNotedOnce)
{
  knode_t *N = Add("m2");
  krm_t *R = RM(0, "rm0");
  const char *Msg = "ERROR disk failure";
  ASSERT_EQ(SUCCESS, KNodeSetRMMessage(N, Msg, R));
  // Stands for a report that says the node is idle; the error message has to override it.
  N->RMState[0] = knsIdle;
  CaptureLog();
  ASSERT_EQ(SUCCESS, KNodeProcessRMMsg(N));
  EXPECT_EQ(knsDown, N->RMState[0]);
  EXPECT_EQ(1, MBCount(N, Msg));

  // The next report repeats it: the view stays down, the note is not added again.
  N->RMState[0] = knsIdle;
  // The same text sets the new flag to 0. That keeps the note from being added again, while the
  // view is still marked down because the stored text is still an error.
  KNodeSetRMMessage(N, Msg, R);
  KNodeProcessRMMsg(N);
  std::string Log = LogText();
  EXPECT_EQ(knsDown, N->RMState[0]);
  EXPECT_EQ(1, MBCount(N, Msg));
  // The log shows what follows the word ERROR, so "ERROR disk failure" appears as ' disk failure'
  // with its leading space.
  EXPECT_NE(std::string::npos,
            Log.find("node 'm2' marked down - reports internal error ' disk failure'\n"))
      << Log;
}

TEST_F(KNodeRMReportTest, MessageIgnoreKeepsTheManagersView)
{
  // This setting suppresses only the change of state: the message is still added to the node's
  // buffer.
  KSched.RMMsgIgnore = TRUE;
  knode_t *N = Add("m3");
  krm_t *R = RM(0, "rm0");
  KNodeSetRMMessage(N, "error in prologue", R); // matched without regard to case
  N->RMState[0] = knsIdle;
  KNodeProcessRMMsg(N);
  EXPECT_EQ(knsIdle, N->RMState[0]);
  EXPECT_EQ(1, MBCount(N, "error in prologue"));
}

TEST_F(KNodeRMReportTest, EventMessagesNeverMarkTheNodeDown)
{
  struct Row {
    const char *Name;
    const char *Msg;
  };
  // The first row begins like an error, but "event:" follows the word directly, which makes it an
  // event. Compare "ERROR disk failure", which does mark the view down.
  const Row Rows[] = {
      {"error event", "ERRORevent:overheat more"},
      {"plain event", "event:overheat"},
      {"unknown event", "event:nosuch:x"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // A new node for each row starts with no stored message, so each row's text counts as new and
    // the buffer starts empty.
    KNodeTableReset();
    knode_t *N = Add("m4");
    krm_t *R = RM(0, "rm0");
    KNodeSetRMMessage(N, Rw.Msg, R);
    N->RMState[0] = knsIdle;
    ASSERT_EQ(SUCCESS, KNodeProcessRMMsg(N));
    EXPECT_EQ(knsIdle, N->RMState[0]);
    // Events also leave no note in the node's buffer, unlike plain error texts.
    EXPECT_EQ(nullptr, N->MB);
  }
}

TEST_F(KNodeRMReportTest, MessagesOfManagersThatAreNotRealAreIgnored)
{
  knode_t *N = Add("m5");
  krm_t *T = RM(0, "tmpl");
  bmset(&T->Flags, krmfTemplate);
  // Naming slot 1 makes slot 2 the first unnamed one, so slot 3 lies beyond the end of the walk.
  // Slot 0 is reached but skipped because of its template flag.
  RM(1, "rm1");
  N->RMMsg[0] = "ERROR template";
  N->RMMsgNew[0] = 1;
  N->RMState[0] = knsIdle;
  // A message in a slot past the first unnamed manager is never read.
  N->RMMsg[3] = "ERROR stale";
  N->RMMsgNew[3] = 1;
  N->RMState[3] = knsIdle;
  KNodeProcessRMMsg(N);
  // Both slots hold a new error text, so either would have turned to knsDown if it had been
  // processed.
  EXPECT_EQ(knsIdle, N->RMState[0]);
  EXPECT_EQ(knsIdle, N->RMState[3]);
  EXPECT_EQ(FAILURE, KNodeProcessRMMsg(nullptr));
}

// -- several compute managers

TEST_F(KNodeRMReportTest, HealthyPrimaryKeepsTheUpdate)
{
  knode_t *N = Add("c1");
  krm_t *A = RM(0, "rmA"), *B = RM(1, "rmB");
  // Only A is linked beforehand. The call itself must link B, which is why B is expected in the
  // second list entry.
  KNodeAddRM(N, A);
  N->RMState[0] = knsIdle;
  N->RMState[1] = knsIdle;
  // Starts at a value the function does not return, so a result of 0 or 1 proves that it was
  // written.
  int Update = -1;
  ASSERT_EQ(SUCCESS, KNodeUpdateMultiComputeStatus(N, B, "", &Update));
  EXPECT_EQ(0, Update);
  EXPECT_EQ(A, N->RM);
  EXPECT_EQ(B, N->RMList[1]);
  EXPECT_TRUE(bmisset(&N->IFlags, knifMultiComputeRM));
  EXPECT_FALSE(bmisset(&N->IFlags, knifIsNew));
}

TEST_F(KNodeRMReportTest, SecondManagerTakesOverFromADownPrimary)
{
  struct Row {
    const char *Name;
    KNodeStateEnum Primary, Second;
    bool Switch;
  };
  // Each row has a primary that is not up, so the update is let through in all five. The primary
  // changes only if the second manager reports an up state; down, silent and drained do not
  // qualify.
  const Row Rows[] = {
      {"primary down, second idle", knsDown, knsIdle, true},
      {"primary silent, second busy", knsNONE, knsBusy, true},
      {"primary down, second down", knsDown, knsDown, false},
      {"primary down, second silent", knsDown, knsNONE, false},
      {"primary down, second drained", knsDown, knsDrained, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KNodeTableReset();
    knode_t *N = Add("c2");
    krm_t *A = RM(0, "rmA"), *B = RM(1, "rmB");
    KNodeAddRM(N, A);
    N->RMState[0] = Rw.Primary;
    N->RMState[1] = Rw.Second;
    int Update = -1;
    ASSERT_EQ(SUCCESS, KNodeUpdateMultiComputeStatus(N, B, nullptr, &Update));
    EXPECT_EQ(1, Update);
    EXPECT_EQ(Rw.Switch ? B : A, N->RM);
    // A switch also marks the node as new, the flag that post-load clears.
    EXPECT_EQ(Rw.Switch, (bool)bmisset(&N->IFlags, knifIsNew));
  }
}

TEST_F(KNodeRMReportTest, ProvisioningPrimaryDoesNotHoldTheUpdate)
{
  knode_t *N = Add("c3");
  krm_t *P = RM(0, "prov"), *B = RM(1, "rmB");
  // Added to the compute bit that RM() has already set. This bit is the only difference from the
  // healthy primary case, and it turns Update from 0 to 1.
  bmset(&P->RTypes, krmrtProvisioning);
  KNodeAddRM(N, P);
  N->RMState[0] = knsIdle;
  N->RMState[1] = knsIdle;
  int Update = -1;
  KNodeUpdateMultiComputeStatus(N, B, nullptr, &Update);
  EXPECT_EQ(1, Update);
  EXPECT_EQ(P, N->RM); // both up: no reason to switch
  EXPECT_EQ(FAILURE, KNodeUpdateMultiComputeStatus(nullptr, B, nullptr, &Update));
}

// -- operations

TEST_F(KNodeRMReportTest, OperationsComeFromTheManagers)
{
  struct Row {
    const char *Name;
    KRMTypeEnum Type;
    bool PowerURL, ModifyURL, CreateURL;
    int OSCount;
    int VMs;
    bool Power, OS, VM;
  };
  // A web service manager can set power without any URL, while a native one needs the matching
  // action. Changing the system also needs a choice, so two systems qualify and one does not. VMs
  // need both the create action and a VM on the node.
  const Row Rows[] = {
      {"web services, two systems", krmtKWS, false, false, false, 2, 0, true, true, false},
      {"web services, one system", krmtKWS, false, false, false, 1, 0, true, false, false},
      {"native power action only", krmtNative, true, false, false, 2, 0, true, false, false},
      {"native modify, two systems", krmtNative, false, true, false, 2, 0, false, true, false},
      {"resource create with VMs", krmtNative, false, false, true, 0, 1, false, false, true},
      {"resource create without VMs", krmtNative, false, false, true, 0, 0, false, false, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KNodeTableReset();
    // RM() keeps old FuncURL entries, so without this a power URL from one row would still be
    // there in the next.
    for (krm_t &R : KRM)
      R = krm_t{};
    knode_t *N = Add("o1");
    krm_t *R = RM(0, "rm0", Rw.Type);
    if (Rw.PowerURL)
      R->FuncURL[krmXNodePower] = "exec:///bin/power";
    if (Rw.ModifyURL)
      R->FuncURL[krmNodeModify] = "exec:///bin/modify";
    if (Rw.CreateURL)
      R->FuncURL[krmResourceCreate] = "exec:///bin/create";
    if (Rw.OSCount > 0) {
      // The extra zeroed entry ends the list. AIndex counts from 1 so that no real entry looks
      // like that end.
      N->OSList = static_cast<knodea_s *>(calloc(Rw.OSCount + 1, sizeof(knodea_s)));
      for (int I = 0; I < Rw.OSCount; I++)
        N->OSList[I].AIndex = I + 1;
    }
    N->VMCount = Rw.VMs;
    KNodeAddRM(N, R);
    ASSERT_EQ(SUCCESS, KNodeUpdateOperations(N));
    EXPECT_EQ(Rw.Power, (bool)bmisset(&N->IFlags, knifCanModifyPower));
    EXPECT_EQ(Rw.OS, (bool)bmisset(&N->IFlags, knifCanModifyOS));
    EXPECT_EQ(Rw.VM, (bool)bmisset(&N->IFlags, knifVMEnabled));
    // The count was set with no VM behind it, so it goes back to 0 before the node table is reset.
    N->VMCount = 0;
  }
  knode_t *Bare = Add("o2");
  // A node with no manager linked has nothing to derive operations from, and the call fails.
  EXPECT_EQ(FAILURE, KNodeUpdateOperations(Bare));
  bmset(&Bare->IFlags, knifCanModifyPower);
  KNodeAddRM(Bare, RM(1, "plain"));
  KNodeUpdateOperations(Bare);
  EXPECT_TRUE(bmisset(&Bare->IFlags, knifCanModifyPower)); // flags are never cleared here
}

// -- post-load

TEST_F(KNodeRMReportTest, PostLoadFillsSpeedTotalsAndClearsTheNewFlag)
{
  KSched.DefaultN = new knode_t{};
  KSched.DefaultN->Speed = 2.5;
  knode_t *N = Add("l1"), *Fast = Add("l2");
  // The two nodes give the totals checked below: 8 + 4 = 12 processors, and a reference speed
  // equal to the lower of 2000 and 3000.
  N->CRes.Procs = 8;
  N->ProcSpeed = 2000;
  Fast->CRes.Procs = 4;
  Fast->Speed = 0.5;
  Fast->ProcSpeed = 3000;
  // The web service type grants the power operation without a URL, so the flag checked later can
  // only come from post-load working out the operations.
  krm_t *R = RM(0, "rm0", krmtKWS);
  KNodeAddRM(N, R);
  bmset(&N->IFlags, knifIsNew);

  ASSERT_EQ(SUCCESS, KNodePostLoad(N));
  ASSERT_EQ(SUCCESS, KNodePostLoad(Fast));
  EXPECT_DOUBLE_EQ(2.5, N->Speed);    // the template's
  EXPECT_DOUBLE_EQ(0.5, Fast->Speed); // its own
  EXPECT_EQ(2000, KSched.ReferenceProcSpeed);
  EXPECT_EQ(12, KSched.TotalSystemProcs);
  EXPECT_FALSE(bmisset(&N->IFlags, knifIsNew));
  EXPECT_TRUE(bmisset(&N->IFlags, knifCanModifyPower)); // operations were worked out

  // Removes the template for the last case. The pointer must be nulled as well, since TearDown
  // deletes whatever it still holds.
  delete KSched.DefaultN;
  KSched.DefaultN = nullptr;
  knode_t *Plain = Add("l3");
  KNodePostLoad(Plain);
  EXPECT_DOUBLE_EQ(1.0, Plain->Speed); // no template: 1.0
  EXPECT_EQ(FAILURE, KNodePostLoad(nullptr));
}

TEST_F(KNodeRMReportTest, SilentSubManagerSetsTheNodeDown)
{
  krm_t *Master = RM(0, "master"), *Sub = RM(1, "sub"), *Other = RM(2, "other");
  // Having a master is what makes Sub a sub-manager. Other has none, so post-load must leave it
  // unlinked and the third list entry null.
  Sub->MRM = Master;
  (void)Other;

  // Post-load links a sub-manager the node lacks and counts it as silent.
  knode_t *N = Add("s1");
  // Nothing is written to the node's RMState for Sub, so the sub-manager that post-load links
  // counts as silent and takes the node down.
  KNodeAddRM(N, Master);
  KNodePostLoad(N);
  EXPECT_EQ(knsDown, N->State);
  EXPECT_EQ(Sub, N->RMList[1]);
  EXPECT_EQ(nullptr, N->RMList[2]);
  EXPECT_EQ(1, MBCount(N, "no report received from rm sub"));

  // Post-update does not link, but a listed sub-manager without a report sets the node down.
  knode_t *U = Add("s2");
  KNodeAddRM(U, Master);
  KNodeAddRM(U, Sub);
  U->RMState[1] = knsNONE;
  KNodePostUpdate(U);
  EXPECT_EQ(knsDown, U->State);
  EXPECT_EQ(1, MBCount(U, "no report received from rm sub"));

  knode_t *Ok = Add("s3");
  KNodeAddRM(Ok, Master);
  KNodeAddRM(Ok, Sub);
  // Differs from the node before only in this state: one report from the sub-manager is enough to
  // keep the node up and its buffer empty.
  Ok->RMState[1] = knsIdle;
  KNodePostUpdate(Ok);
  EXPECT_EQ(knsIdle, Ok->State);
  EXPECT_EQ(nullptr, Ok->MB);
}

// -- post-update

TEST_F(KNodeRMReportTest, GoingDownRaisesEveryFailureCounterAndSettlesTheExpectedState)
{
  knode_t *N = Add("u1");
  // OldState is still idle from Add, so this alone makes the transition from up to down.
  N->State = knsDown; // the report's new state
  N->SyncDeadLine = 5;
  ASSERT_EQ(SUCCESS, KNodePostUpdate(N));
  // One failure counts in all 16 counters, since they cover different periods and are rolled
  // separately.
  for (int I = 0; I < 16; I++)
    EXPECT_EQ(1, N->Stat.FCount[I]) << I;
  EXPECT_EQ(knsDown, N->EState);
  EXPECT_EQ((unsigned long)KMAX_TIME, N->SyncDeadLine);
  EXPECT_EQ((unsigned long)KSched.Time, N->StateMTime);
  EXPECT_EQ(TRUE, KSched.EnvChanged);

  // Staying down adds nothing.
  N->OldState = knsDown;
  KNodePostUpdate(N);
  EXPECT_EQ(1, N->Stat.FCount[0]);
}

// The node records a change of state writes, as the event recorder takes them.
static std::vector<std::pair<KRecordEventTypeEnum, std::string>> __Recorded;
// Stands in for the event recorder and keeps only the type and the text, with a null message
// stored as empty. The list is shared at file level, so each row clears it before its update.
static int __Record(KXMLOTypeEnum, const char *, KRecordEventTypeEnum EType, const char *,
                    const char *Msg, long *, kbool_t)
{
  __Recorded.emplace_back(EType, (Msg != nullptr) ? Msg : "");
  return SUCCESS;
}

// Going down and coming up are recorded with the change in the message; a change between
// two up states writes no record.
TEST_F(KNodeRMReportTest, UpAndDownChangesRecordTheChangeAndOthersRecordNothing)
{
  // Static because KSysDirSet is given its address; the entries other than RecordEvent stay
  // value-initialised.
  static const ksysdir_t Recorder = [] {
    ksysdir_t D{};
    D.RecordEvent = __Record;
    return D;
  }();
  // The directory and the file format are global, so both are saved here and put back after the
  // rows.
  const ksysdir_t *Old = KSysDirGet();
  const KEventFileFormatEnum OldFormat = KStat.EventFileFormat;
  KNodeRegister(); // the record carries the node's own text
  KSysDirSet(&Recorder);
  KStat.EventFileFormat = keffWiki;
  bmset(&KSched.RecordEventList, krelNodeDown);
  bmset(&KSched.RecordEventList, krelNodeUp);
  struct Row {
    const char *Name;
    KNodeStateEnum From, To;
    KRecordEventTypeEnum Type; // of the one record; krelNONE = no record
    const char *Want;          // in its message
  };
  // Drained counts as down, so busy to drained gives a down record. The last two rows move between
  // up states; their null text is not read, because the loop goes on to the next row first.
  const Row Rows[] = {
      {"idle goes down", knsIdle, knsDown, krelNodeDown, "MSG='changed states from Idle to Down'"},
      {"busy is drained", knsBusy, knsDrained, krelNodeDown,
       "MSG='changed states from Busy to Drained'"},
      {"down comes back idle", knsDown, knsIdle, krelNodeUp, "MSG='changed states from Down to Idle'"},
      {"idle turns busy", knsIdle, knsBusy, krelNONE, nullptr},
      {"running turns idle", knsActive, knsIdle, krelNONE, nullptr},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KNodeTableReset();
    __Recorded.clear();
    // Add sets old and new state to From, and the next line changes only State, which yields
    // exactly the transition named in the row.
    knode_t *N = Add("u9", Rw.From);
    N->State = Rw.To;
    ASSERT_EQ(SUCCESS, KNodePostUpdate(N));
    if (Rw.Type == krelNONE) {
      EXPECT_TRUE(__Recorded.empty());
      continue;
    }
    // Must stop the test on a mismatch, since the lines below read the first record.
    ASSERT_EQ(1u, __Recorded.size());
    EXPECT_EQ(Rw.Type, __Recorded[0].first);
    EXPECT_NE(std::string::npos, __Recorded[0].second.find(Rw.Want)) << __Recorded[0].second;
  }
  KSysDirSet(Old);
  KStat.EventFileFormat = OldFormat;
  bmunset(&KSched.RecordEventList, krelNodeDown);
  bmunset(&KSched.RecordEventList, krelNodeUp);
}

TEST_F(KNodeRMReportTest, IdleToBusyIsUnexpectedOutsideMonitorAndTestModes)
{
  struct Row {
    const char *Name;
    KSchedModeEnum Mode;
    bool Alert;
  };
  const Row Rows[] = {
      {"normal", ksmNormal, true}, {"monitor", ksmMonitor, false}, {"test", ksmTest, false}};
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KNodeTableReset();
    KSched.Mode = Rw.Mode;
    knode_t *N = Add("u2");
    N->State = knsBusy;
    N->SyncDeadLine = 5;
    CaptureLog();
    KNodePostUpdate(N);
    std::string Log = LogText();
    // Only the warning depends on the mode. In all three modes the expected state becomes busy and
    // the sync deadline is lifted to KMAX_TIME.
    EXPECT_EQ(Rw.Alert,
              Log.find("unexpected node transition on node 'u2'  Idle -> Busy\n") != std::string::npos);
    EXPECT_EQ(knsBusy, N->EState);
    EXPECT_EQ((unsigned long)KMAX_TIME, N->SyncDeadLine);
  }
}

TEST_F(KNodeRMReportTest, FullReservationTableAndJobsDecideTheDrainState)
{
  struct Row {
    const char *Name;
    KNodeStateEnum State;
    bool Full, Jobs;
    KNodeStateEnum Want;
  };
  // A full reservation table drains an idle node, and jobs decide the kind: with one the node is
  // draining, without it drained. A drained node with a job goes back to draining. A job alone
  // leaves an idle node idle.
  const Row Rows[] = {
      {"full table drains", knsIdle, true, false, knsDrained},
      {"full table with jobs drains slowly", knsIdle, true, true, knsDraining},
      {"drained with jobs", knsDrained, false, true, knsDraining},
      {"drained without jobs", knsDrained, false, false, knsDrained},
      {"idle stays", knsIdle, false, true, knsIdle},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KNodeTableReset();
    knode_t *N = Add("u3", Rw.State);
    if (Rw.Full)
      bmset(&N->IFlags, knifRTableFull);
    if (Rw.Jobs)
      N->JMap["job.1"] = 1;
    KNodePostUpdate(N);
    EXPECT_EQ(Rw.Want, N->State);
  }
}

TEST_F(KNodeRMReportTest, FailureCountersRollAtTheirOwnPeriods)
{
  // The bucket start and FStatInitTime are 900-second aligned; x starts odd.
  const unsigned long Start = 1700000100UL - 1700000100UL % 900;
  // 1700000100 is 1888889 * 900, so Start equals it and this becomes 1888890, one more than the
  // period number of Start.
  KSched.FStatInitTime = Start / 900 + 1; // x = 1 at the first roll
  knode_t *N = Add("f1");
  N->Stat.FCurrentTime = Start;
  for (int I = 0; I < 16; I++)
    N->Stat.FCount[I] = 100 + I;

  struct Row {
    const char *Name;
    long Periods; // periods elapsed since Start
    std::vector<int> Rolled; // counters moved to OFCount in this step
  };
  // x = 1, 0, -1, -2, -3, -4 ...: valuation 0 -> k 1; x 0 -> all (k 15); -2 -> k 2; -4 -> k 3.
  const Row Rows[] = {
      {"x odd rolls counters 0 and 1", 1, {0, 1}},
      {"x zero rolls every counter", 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"x -1 odd again", 3, {0, 1}},
      {"x -2 rolls counters 0 to 2", 4, {0, 1, 2}},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // Each row starts from distinct values, 100 to 115, with -1 as the mark of an untouched old
    // count, so a counter moved to the wrong slot or rolled by mistake shows up.
    for (int I = 0; I < 16; I++) {
      N->Stat.FCount[I] = 100 + I;
      N->Stat.OFCount[I] = -1;
    }
    // The rows must run in order: the bucket start carries over, so each one moves time on by a
    // single period of 900 seconds and closes one bucket.
    KSched.Time = (long)(Start + Rw.Periods * 900);
    KNodePostUpdate(N);
    EXPECT_EQ(Start + Rw.Periods * 900, N->Stat.FCurrentTime);
    for (int I = 0; I < 16; I++) {
      bool Rolled = std::find(Rw.Rolled.begin(), Rw.Rolled.end(), I) != Rw.Rolled.end();
      // A rolled counter hands its value to OFCount and restarts at 0; the others keep their value
      // and their old count is not written.
      EXPECT_EQ(Rolled ? 100 + I : -1, N->Stat.OFCount[I]) << I;
      EXPECT_EQ(Rolled ? 0 : 100 + I, N->Stat.FCount[I]) << I;
    }
  }
}

TEST_F(KNodeRMReportTest, FirstPostUpdateStartsTheCounters)
{
  KSched.Time = 1700000123;
  knode_t *N = Add("f2");
  N->Stat.FCount[3] = 7;
  KNodePostUpdate(N);
  // The initial time is kept exact, while the bucket start is rounded down to a period: 1700000123
  // % 900 is 23, which gives 1700000100. The count of 7 from before the start is dropped.
  EXPECT_EQ(1700000123UL, KSched.FStatInitTime);
  EXPECT_EQ(1700000123UL - 1700000123UL % 900, N->Stat.FCurrentTime);
  EXPECT_EQ(0, N->Stat.FCount[3]);
}

TEST_F(KNodeRMReportTest, StatusLineAndVMLoad)
{
  knode_t *N = Add("u4");
  N->CRes.Procs = 16;
  N->ARes.Procs = 3;
  N->Load = 7.0;
  bmset(&N->IFlags, knifVMEnabled);
  // The load becomes the sum over the node's VMs. It has none, so the reported 7.0 turns to 0 and
  // the available processors go from 3 back to all 16.
  KSched.VMCalculateLoadByVMSum = TRUE;
  CaptureLog();
  KNodePostUpdate(N);
  std::string Log = LogText();
  EXPECT_DOUBLE_EQ(0.0, N->Load);
  EXPECT_EQ(16, N->ARes.Procs); // its base processors
  EXPECT_NE(std::string::npos,
            Log.find("Node 'u4' status: state='Idle' rsvlist='none' joblist='none'."))
      << Log;
  EXPECT_EQ(FAILURE, KNodePostUpdate(nullptr));
}

// -- template defaults and triggers

TEST_F(KNodeRMReportTest, ApplyDefaultsFillsOnlyEmptyNodes)
{
  KSched.DefaultN = new knode_t{};
  KSched.DefaultN->CRes.Procs = 12;
  int Slot = GRes("gpu");
  struct Row {
    const char *Name;
    int Procs;
    int GPUs;
    int Want;
  };
  // Generic resources alone already count as a configuration: the last node keeps 0 processors
  // instead of taking the template's 12.
  const Row Rows[] = {
      {"empty node", 0, 0, 12},
      {"own processors", 4, 0, 4},
      {"generic resources only", 0, 2, 0},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    knode_t N{};
    N.CRes.Procs = Rw.Procs;
    if (Rw.GPUs > 0)
      KSNLSetCount(&N.CRes.GenericRes, Slot, Rw.GPUs);
    ASSERT_EQ(SUCCESS, KNodeApplyDefaults(&N));
    EXPECT_EQ(Rw.Want, N.CRes.Procs);
  }
  // A template without processors has nothing to give, so even an empty node stays at 0.
  KSched.DefaultN->CRes.Procs = 0;
  knode_t Empty{};
  KNodeApplyDefaults(&Empty);
  EXPECT_EQ(0, Empty.CRes.Procs);
  EXPECT_EQ(FAILURE, KNodeApplyDefaults(nullptr));
}

TEST_F(KNodeRMReportTest, DefaultTriggersRefuseUnnamedAndDeletedNodes)
{
  knode_t *N = Add("t1");
  EXPECT_EQ(SUCCESS, KNodeSetDefaultTriggers(N));
  KSched.GN = N;
  EXPECT_EQ(SUCCESS, KNodeSetDefaultTriggers(N));
  KSched.GN = nullptr;
  knode_t Unnamed{};
  EXPECT_EQ(FAILURE, KNodeSetDefaultTriggers(&Unnamed));
  knode_t Deleted{};
  // A name that starts with character 1 marks a deleted node. It is not empty, so a check for a
  // missing name would not catch it.
  Deleted.Name[0] = '\1';
  EXPECT_EQ(FAILURE, KNodeSetDefaultTriggers(&Deleted));
  EXPECT_EQ(FAILURE, KNodeSetDefaultTriggers(nullptr));
}

TEST_F(KNodeRMReportTest, MessageAttributeShowsTheFirstManagersMessage)
{
  knode_t *N = Add("x1");
  krm_t *A = RM(0, "rmA"), *B = RM(1, "rmB");
  // The message goes into slot 1 only. The attribute must come out empty, yet still succeed and
  // overwrite the stale text, because it shows the first manager's message and not the first one
  // found.
  KNodeSetRMMessage(N, "from the second", B);
  std::string S = "stale";
  ASSERT_EQ(SUCCESS, KNodeAToString(N, knaRMMessage, S, nullptr));
  EXPECT_EQ("", S);
  KNodeSetRMMessage(N, "from the first", A);
  KNodeAToString(N, knaRMMessage, S, nullptr);
  EXPECT_EQ("from the first", S);
}

TEST_F(KNodeRMReportTest, DefaultTriggersAreBoundToTheNode)
{
  knode_t N{};
  KUStrCpy(N.Name, "t2", KMAX_NAME);
  ktrig_t T{};
  char ID[] = "1";
  T.TName = ID;
  T.IsExtant = TRUE;
  karray_t List{};
  // The list holds pointers, so the trigger changed through it is T itself, and the binding can be
  // read from T afterwards.
  ASSERT_EQ(SUCCESS, KUArrayListCreate(&List, sizeof(ktrig_t *), 2));
  ASSERT_EQ(SUCCESS, KUArrayListAppendPtr(&List, &T));
  N.T = &List;
  EXPECT_EQ(SUCCESS, KNodeSetDefaultTriggers(&N));
  EXPECT_EQ(kxoNode, T.OType);
  EXPECT_EQ(&N, T.O);
  // Detached before the list is freed, so that the node does not hold a pointer to released
  // storage when it goes out of scope.
  N.T = nullptr;
  KUArrayListFree(&List);
}
