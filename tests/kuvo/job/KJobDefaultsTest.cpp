// Job defaults, QoS, task layout and dynamic attributes.
#include "KJobDefaults.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCred.h"
#include "KJobTask.h"
#include "KJobTestJobs.h"
#include "KJobTestUtil.h"
#include "KNL.h"
#include "KNode.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUDynAttr.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Starts each test with fresh credential and QoS tables and two added QoS, High and Low. Slot 0 is
// kept apart as Def, because KJobSetQOS refuses to give it to a job.
class KJobDefaultsTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KCredTableReset();
    KQOSTableReset();
    Def = &KQOS[0]; // the "DEFAULT" QoS, a template only
    ASSERT_EQ(SUCCESS, KQOSAdd("high", &High));
    ASSERT_EQ(SUCCESS, KQOSAdd("low", &Low));
    // Guards the tests below, which need High to be an added entry and not the template in slot 0.
    ASSERT_NE(Def, High);
  }
  void TearDown() override
  {
    // Jobs go first: a job unlinks itself from its nodes when it is freed.
    KJobTestBase::TearDown();
    KQOSTableReset();
    KCredTableReset();
  }
  kqos_t *Def = nullptr, *High = nullptr, *Low = nullptr;
};

// A QoS priority from 1 to 1000 raises the job's but does not lower it: 500 over 100 gives 500,
// 500 over 700 leaves 700. The value -1 resets a positive priority to 0, while 0 and 1001 have no
// effect.
TEST_F(KJobDefaultsTest, QOSSystemPriority)
{
  struct Row { const char *Name; long QPrio; long JobPrio; long Want; };
  const Row Rows[] = {
    {"raised to the QoS's", 500, 100, 500},
    {"a higher one stays", 500, 700, 700},
    {"-1 clears a positive one", -1, 300, 0},
    {"above 1000 is not given", 1001, 100, 100},
    {"0 changes nothing", 0, 100, 100},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    High->SystemJobPriority = R.QPrio;
    // A new job for each row, because setting the QoS a job already has changes nothing and a
    // reused job would skip the step under test.
    kjob_t *J = Live(("sp" + std::to_string(N++)).c_str());
    J->SystemPrio = R.JobPrio;
    EXPECT_EQ(SUCCESS, KJobSetQOS(J, High));
    EXPECT_EQ(High, J->Credential.Q);
    EXPECT_EQ(R.Want, J->SystemPrio);
    EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifQOSSetByDefault)) << "no QoS was requested";
  }
}

// Setting the same QoS again succeeds without applying its priority: the job stays at 100 and is
// not raised to 500.
TEST_F(KJobDefaultsTest, QOSUnchangedAndDefaultQOS)
{
  High->SystemJobPriority = 500;
  kjob_t *J = Live("same");
  J->Credential.Q = High;
  J->SystemPrio = 100;
  EXPECT_EQ(SUCCESS, KJobSetQOS(J, High));
  EXPECT_EQ(100, J->SystemPrio) << "the job's own QoS changes nothing";

  KSched.DeferTime = 3600;
  // The refusal has side effects beyond the return code: the job keeps High but is put on a defer
  // hold with a credential-access reason.
  EXPECT_EQ(FAILURE, KJobSetQOS(J, Def));
  EXPECT_EQ(High, J->Credential.Q) << "the template QoS is never given";
  EXPECT_EQ(TRUE, bmisset(&J->Hold, khDefer));
  EXPECT_EQ(khrCredAccess, J->HoldReason);
  EXPECT_EQ(FAILURE, KJobSetQOS(nullptr, High));
}

// Low brought the job its reservation "rsv1" and, through kqfNTR, its system priority of 1. Moving
// to High takes both back, along with the advance-reservation flags.
TEST_F(KJobDefaultsTest, LeavingAQOSDropsItsReservationAndNTRPriority)
{
  KUStrDup(&Low->F.ReqRsv, "rsv1");
  bmset(&Low->Flags, kqfNTR);
  kjob_t *J = Live("leave");
  J->Credential.Q = Low;
  // A recorded request is what keeps kjifQOSSetByDefault off; the jobs of the priority test have
  // none and get the mark.
  J->QOSRequested = Low;
  J->SystemPrio = 1;
  KUStrDup(&J->ReqRID, "rsv1");
  bmset(&J->SpecFlags, kjfAdvRsv);
  EXPECT_EQ(SUCCESS, KJobSetQOS(J, High));
  EXPECT_EQ(nullptr, J->ReqRID);
  EXPECT_EQ(FALSE, bmisset(&J->SpecFlags, kjfAdvRsv));
  EXPECT_EQ(FALSE, bmisset(&J->Flags, kjfAdvRsv));
  EXPECT_EQ(0, J->SystemPrio);
  EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifQOSSetByDefault)) << "the job asked for a QoS";

  // Another reservation request stays.
  kjob_t *K = Live("keep");
  K->Credential.Q = Low;
  // "rsv2" is not the reservation named by Low, so the request is taken as the job's own and
  // survives the change of QoS.
  KUStrDup(&K->ReqRID, "rsv2");
  EXPECT_EQ(SUCCESS, KJobSetQOS(K, High));
  EXPECT_STREQ("rsv2", K->ReqRID);
}

// With a provisioning QoS the job is marked when its first requirement names an operating system,
// or when on-demand provisioning is enabled. Without either it stays unmarked.
TEST_F(KJobDefaultsTest, ProvisioningQOSMarksJobsThatNeedAnOS)
{
  bmset(&High->Flags, kqfProvision);
  struct Row { const char *Name; int Opsys; kbool_t OnDemand; kbool_t Want; };
  const Row Rows[] = {
    {"asks for an OS", 3, FALSE, TRUE},
    {"no OS, on-demand provisioning", 0, TRUE, TRUE},
    {"no OS, no on-demand provisioning", 0, FALSE, FALSE},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.OnDemandProvisioningEnabled = R.OnDemand;
    kjob_t *J = Live(("prov" + std::to_string(N++)).c_str());
    J->Req[0]->Opsys = R.Opsys;
    EXPECT_EQ(SUCCESS, KJobSetQOS(J, High));
    EXPECT_EQ(R.Want, bmisset(&J->IFlags, kjifMaster));
  }
}

// KMAX_TIME counts as a limit the job already has, so the defaults step must not replace it with a
// default. A null job is refused.
TEST_F(KJobDefaultsTest, WallClockDefaultLeavesUnlimitedAlone)
{
  kjob_t *J = Live("wc");
  J->SpecWCLimit[0] = KMAX_TIME;
  EXPECT_EQ(SUCCESS, KJobSetDefaults(J, TRUE));
  EXPECT_EQ(KMAX_TIME, J->SpecWCLimit[0]);
  EXPECT_EQ(FAILURE, KJobSetDefaults(nullptr, TRUE));
}

// A class template fills the gaps of requirements that ask for processors and skips the others.
// Its FloatingNodeCount of 4 arrives as TasksPerNode, memory 2048 fills an empty value, and disk 5
// is kept against the template's 100.
TEST_F(KJobDefaultsTest, ClassDefaultsReachProcessorRequirementsOnly)
{
  kclass_t C{};
  kjob_t *CDef = Live("classdefaults");
  CDef->FloatingNodeCount = 4;
  CDef->Req[0]->DRes.Mem = 2048;
  CDef->Req[0]->DRes.Disk = 100;
  CDef->Req[0]->NAccessPolicy = knacSingleJob;
  C.L.JobDefaults = CDef;

  kjob_t *J = Live("withreqs");
  J->Credential.C = &C;
  J->Req[0]->DRes.Procs = 1;
  J->Req[0]->DRes.Disk = 5;
  kreq_t *Local = KJobTestAddReq(J);
  ASSERT_NE(nullptr, Local);
  // Zero processors is what sets this requirement apart: it must come out with no tasks per node,
  // memory or access policy from the class.
  Local->DRes.Procs = 0;
  EXPECT_EQ(SUCCESS, KJobSetDefaults(J, FALSE));
  EXPECT_EQ(4, J->Req[0]->TasksPerNode);
  EXPECT_EQ(2048, J->Req[0]->DRes.Mem);
  EXPECT_EQ(5, J->Req[0]->DRes.Disk) << "a value of its own stays";
  EXPECT_EQ(knacSingleJob, J->Req[0]->NAccessPolicy);
  EXPECT_EQ(0, Local->TasksPerNode);
  EXPECT_EQ(0, Local->DRes.Mem);
  EXPECT_EQ(knacNONE, Local->NAccessPolicy);
  C.L.JobDefaults = nullptr;
}

// Applying the defaults twice must not list the template twice, so the record of applied templates
// is expected to hold one name after both runs.
TEST_F(KJobDefaultsTest, DefaultTemplateIsNotedOnceOverRepeatedRuns)
{
  kjob_t *T = Live("DEFAULT.tmpl");
  KSched.DefaultJ = T;
  kjob_t *J = Live("tj");
  EXPECT_EQ(SUCCESS, KJobSetDefaults(J, TRUE));
  EXPECT_EQ(SUCCESS, KJobSetDefaults(J, TRUE));
  ASSERT_NE(nullptr, J->TSets);
  EXPECT_STREQ("DEFAULT.tmpl", J->TSets->Name);
  EXPECT_EQ(1, J->TSets->ListSize);
  // The template is a job that the base TearDown frees, so the scheduler must not keep pointing at
  // it.
  KSched.DefaultJ = nullptr;
}

// The submitting manager's default and set templates apply each on its own, with or without
// the other: the default one fills what the job leaves empty, the set one overrides.
TEST_F(KJobDefaultsTest, ManagerTemplatesApplyEachWithOrWithoutTheOther)
{
  // This local hides the fixture's QoS pointer of the same name for the length of the test.
  kjob_t *Def = Live("rmdef.tmpl");
  Def->UPriority = 5;
  bmset(&Def->SpecFlags, kjfBackfill);
  kjob_t *Set = Live("rmset.tmpl");
  Set->SystemPrio = 7;
  bmset(&Set->SpecFlags, kjfPreemptee);
  struct Row {
    bool HasDef, HasSet;
  };
  // Covers the four combinations, so a template that is applied only when its partner is present
  // would fail in the second or third row.
  const Row Rows[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  int N = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(std::string("default ") + (W.HasDef ? "yes" : "no") + ", set " +
                 (W.HasSet ? "yes" : "no"));
    krm_t R{};
    KUStrCpy(R.Name, "rm", sizeof(R.Name));
    R.JDef = W.HasDef ? Def : nullptr;
    R.JSet = W.HasSet ? Set : nullptr;
    kjob_t *J = Live(("mt" + std::to_string(N++)).c_str());
    J->SubmitRM = &R;
    // A nonzero start value separates the two kinds: UPriority is empty and gets 5 from the
    // default template, while SystemPrio goes from 1 to 7 only if the set template overrides it.
    J->SystemPrio = 1;
    EXPECT_EQ(SUCCESS, KJobSetDefaults(J, TRUE));
    EXPECT_EQ(W.HasDef ? 5 : 0, J->UPriority);
    EXPECT_EQ(W.HasDef, bmisset(&J->SpecFlags, kjfBackfill) == TRUE);
    EXPECT_EQ(W.HasSet ? 7 : 1, J->SystemPrio);
    EXPECT_EQ(W.HasSet, bmisset(&J->SpecFlags, kjfPreemptee) == TRUE);
    // R ends with the loop body while the job lives on until TearDown.
    J->SubmitRM = nullptr;
  }
}

// A job of the internal queue from another system takes the templates of that system's
// client manager, else of its inbound manager, else of the queue's own manager.
TEST_F(KJobDefaultsTest, AJobFromAnotherSystemTakesThatSystemsManagerTemplates)
{
  KRMTableReset();
  // Each template carries its own priority, so the UPriority a job ends up with tells which
  // manager's template was used: 1 queue, 2 peer, 3 inbound.
  auto Tmpl = [this](const char *Name, long Prio) {
    kjob_t *T = Live(Name);
    T->UPriority = Prio;
    return T;
  };
  kjob_t *QueueT = Tmpl("queue.tmpl", 1), *PeerT = Tmpl("peer.tmpl", 2),
         *InT = Tmpl("in.tmpl", 3);
  // Fills one fixed slot of the manager table; rows call it again on the same slots to rename the
  // managers.
  auto Put = [](int I, const char *Name, kjob_t *Def) {
    krm_t *R = &KRM[I];
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    R->Index = I;
    R->Type = krmtKuvo;
    R->JDef = Def;
    return R;
  };
  krm_t *Queue = Put(0, "internal", QueueT);
  // Marks the manager as the internal queue, whose jobs from another system are looked up by that
  // system's name before its own template is used.
  bmset(&Queue->IFlags, krmifLocalQueue);
  struct Row {
    const char *Name;
    const char *System; // the job's system id
    bool Peer, PeerClient, In; // the system's managers
    long Want;
  };
  // The lookup tries a client manager named like the system, then one with ".INBOUND" added, then
  // the queue itself. Letter case does not matter: "Peer" and "PEER" both reach "peer" or
  // "PEER.INBOUND".
  const Row Rows[] = {
    {"the system's client manager", "Peer", true, true, true, 2},
    {"a plain manager of the name: the inbound one", "peer", true, false, true, 3},
    {"only the inbound manager", "PEER", false, false, true, 3},
    {"a plain manager and no inbound one: the queue's", "peer", true, false, false, 1},
    {"no manager of the system: the queue's", "elsewhere", false, false, false, 1},
  };
  int N = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krm_t *P = Put(1, W.Peer ? "peer" : "unrelated", PeerT);
    // Slot 1 is reused, so the client flag from the first row has to be cleared or the next row
    // would still see a client.
    bmclear(&P->Flags);
    if (W.PeerClient)
      bmset(&P->Flags, krmfClient);
    Put(2, W.In ? "PEER.INBOUND" : "other.inbound", InT);
    kjob_t *J = Live(("sys" + std::to_string(N++)).c_str());
    J->SubmitRM = Queue;
    KJobSetText(J, J->SystemID, W.System);
    EXPECT_EQ(SUCCESS, KJobSetDefaults(J, TRUE));
    EXPECT_EQ(W.Want, J->UPriority);
    J->SubmitRM = nullptr;
  }
  // The templates are jobs of this test, so the table drops them before the jobs are freed.
  for (int I = 0; I < 3; I++)
    KRM[I].JDef = nullptr;
  KRMTableReset();
}

// A trailing minus sets the maximum mark, a bare number the exact mark, and a trailing plus
// neither. The base follows the C prefix, so "0x10" is 16 and "010" is 8. Text that is refused
// leaves the count at 0 and both marks off.
TEST_F(KJobDefaultsTest, TasksPerNodeText)
{
  struct Row { const char *Name, *Text; int RC, TPN; bool Max, Exact; };
  const Row Rows[] = {
    {"at most", "4-", SUCCESS, 4, true, false},
    {"at least", "4+", SUCCESS, 4, false, false},
    {"exact", "4", SUCCESS, 4, false, true},
    {"hexadecimal", "0x10", SUCCESS, 16, false, true},
    {"octal", "010", SUCCESS, 8, false, true},
    {"empty", "", FAILURE, 0, false, false},
    {"no number", "many", FAILURE, 0, false, false},
    {"out of range", "99999999999", FAILURE, 0, false, false},
    {"negative", "-3", FAILURE, 0, false, false},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Live(("tpn" + std::to_string(N++)).c_str());
    EXPECT_EQ(R.RC, KJobSetTPN(J, R.Text));
    EXPECT_EQ(R.TPN, J->Req[0]->TasksPerNode);
    EXPECT_EQ(R.Max ? TRUE : FALSE, bmisset(&J->IFlags, kjifMaxTPN));
    EXPECT_EQ(R.Exact ? TRUE : FALSE, bmisset(&J->IFlags, kjifExactTPN));
  }
}

// The text is selection, attribute and a comma list, split at colons. Both requirements ask for
// processors, so both must get it, each with a null-terminated list; the words match without
// regard to case.
TEST_F(KJobDefaultsTest, NodeSetTextReachesEveryComputeRequirement)
{
  kjob_t *J = Live("ns");
  J->Req[0]->DRes.Procs = 1;
  kreq_t *R2 = KJobTestAddReq(J);
  R2->DRes.Procs = 2;
  EXPECT_EQ(SUCCESS, KJobSetNodeSet(J, "oneof:FEATURE:fa,fb", FALSE));
  for (kreq_t *RQ : {J->Req.Get(0), R2}) {
    EXPECT_STREQ("ONEOF", KNodeSetSelectionType[RQ->SetSelection]);
    EXPECT_STREQ("FEATURE", KNodeSetAttrType[RQ->SetType]);
    ASSERT_NE(nullptr, RQ->SetList);
    EXPECT_STREQ("fa", RQ->SetList[0]);
    EXPECT_STREQ("fb", RQ->SetList[1]);
    EXPECT_EQ(nullptr, RQ->SetList[2]);
  }
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifSpecNodeSetPolicy));

  // An unknown word still reports success, but it replaces the earlier ONEOF with krssNONE.
  EXPECT_EQ(SUCCESS, KJobSetNodeSet(J, "bogus", FALSE));
  EXPECT_EQ(krssNONE, J->Req[0]->SetSelection) << "a word not in the table gives none";
}

// Each attribute accepts a single data format, and setting it again replaces the value. The rows
// share one list and run in order, so "second" has a "first" to overwrite.
TEST_F(KJobDefaultsTest, DynamicAttributesKeepOneFormPerAttribute)
{
  kdynamic_attr_t *L = nullptr;
  int I = 3;
  unsigned long Size = 1024;
  std::vector<std::string> Files = {"a", "b"};
  // The value is passed as an untyped pointer, so F must describe what V really points to. The
  // first row gives a matching pair and is refused for the attribute, not for the data.
  struct Row { const char *Name; KJobAttrEnum A; const void *V; KDataFormatEnum F; int Want; };
  const Row Rows[] = {
    {"message as int", kjaRsvFailMsg, &I, kdfInt, FAILURE},
    {"message as text", kjaRsvFailMsg, "first", kdfString, SUCCESS},
    {"message again", kjaRsvFailMsg, "second", kdfString, SUCCESS},
    {"stage-in list", kjaStageIn, &Files, kdfStringArray, SUCCESS},
    {"stage-in as text", kjaStageIn, "a", kdfString, FAILURE},
    {"stage-out size", kjaStageOutSize, &Size, kdfMulong, SUCCESS},
    {"not a dynamic attribute", kjaDescription, "x", kdfString, FAILURE},
    {"no id", kjaNONE, "x", kdfString, FAILURE},
    {"no value", kjaCancelExitCodes, nullptr, kdfString, FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KJobSetDynamicAttr(&L, R.A, R.V, R.F));
  }
  // Counts the elements by type: the second message must have replaced the first and not been
  // added beside it.
  int Count = 0;
  for (const kdynamic_attr_t *E = L; E != nullptr; E = E->Next)
    Count += (E->AttrType == kjaRsvFailMsg);
  EXPECT_EQ(1, Count);

  char *Msg = nullptr;
  ASSERT_EQ(SUCCESS, KJobGetDynamicAttr(&L, kjaRsvFailMsg, &Msg, kdfString));
  EXPECT_STREQ("second", Msg);
  // The text handed out belongs to the caller, who frees it.
  KUFree(&Msg);
  char *NotText = nullptr;
  EXPECT_EQ(FAILURE, KJobGetDynamicAttr(&L, kjaStageIn, &NotText, kdfString));
  std::vector<std::string> Got;
  EXPECT_EQ(SUCCESS, KJobGetDynamicAttr(&L, kjaStageIn, &Got, kdfStringArray));
  EXPECT_EQ(Files, Got);

  EXPECT_EQ(SUCCESS, KJobClearDynamicAttr(&L, kjaRsvFailMsg));
  // A non-null start value shows that the getter itself writes the null; the pointer is never
  // followed.
  Msg = reinterpret_cast<char *>(1);
  EXPECT_EQ(SUCCESS, KJobGetDynamicAttr(&L, kjaRsvFailMsg, &Msg, kdfString));
  EXPECT_EQ(nullptr, Msg) << "the element stays without text";
  // Clearing works for the text attribute, while the stage-in list is refused.
  EXPECT_EQ(FAILURE, KJobClearDynamicAttr(&L, kjaStageIn));
  KUDynamicAttrFree(&L);
}

// A null job or a null list is refused. A list that names the global node, on a job with several
// requirements, is accepted but leaves the counts and the task map untouched.
TEST_F(KJobDefaultsTest, TaskListBecomesNodeListAndTaskMap)
{
  kjob_t *J = Live("tl");
  int TL[] = {-1};
  EXPECT_EQ(FAILURE, KJobSetAllocTaskList(nullptr, nullptr, TL));
  EXPECT_EQ(FAILURE, KJobSetAllocTaskList(J, nullptr, nullptr));
  // A multi-requirement list holding the global node changes nothing.
  knode_t GN{};
  GN.Index = 7;
  KSched.GN = &GN;
  KSched.JobMaxTaskCount = 64;
  kreq_t *R2 = KJobTestAddReq(J);
  R2->DRes.Procs = 1;
  J->Req[0]->DRes.Procs = 1;
  // The 7 is the index given to the global node above, and -1 ends the list.
  int WithGN[64] = {7, -1};
  EXPECT_EQ(SUCCESS, KJobSetAllocTaskList(J, nullptr, WithGN));
  EXPECT_EQ(nullptr, J->TaskMap);
  EXPECT_EQ(0, J->Alloc.TC);
  KSched.GN = nullptr;
}

// The list holds one node index per task and ends with -1. The order n1, n2, n1 becomes the node
// list n1:2,n2:1, with 2 nodes and 3 tasks, while the task map keeps the order as given.
TEST_F(KJobDefaultsTest, TaskListFillsNodeListCountsAndTaskMap)
{
  KNodeRegister();
  KNodeTableReset();
  KSched.JobMaxTaskCount = 64;
  knode_t *A = nullptr, *B = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &A));
  ASSERT_EQ(SUCCESS, KNodeAdd("n2", &B));
  kjob_t *J = Live("tasks");
  J->Req[0]->DRes.Procs = 1;
  int TL[] = {A->Index, B->Index, A->Index, -1};
  ASSERT_EQ(SUCCESS, KJobSetAllocTaskList(J, nullptr, TL));
  std::string S;
  J->NodeList.ToString(1, ",", '\0', 1, S);
  EXPECT_EQ("n1:2,n2:1", S);
  EXPECT_EQ(2, J->Alloc.NC);
  EXPECT_EQ(3, J->Alloc.TC);
  ASSERT_NE(nullptr, J->TaskMap);
  // Three tasks and the closing -1 need four entries.
  EXPECT_GE(J->TaskMapSize, 4);
  EXPECT_EQ((std::vector<int>{A->Index, B->Index, A->Index, -1}),
            std::vector<int>(J->TaskMap, J->TaskMap + 4));
  S.clear();
  J->Req[0]->NodeList.ToString(1, ",", '\0', 1, S);
  EXPECT_EQ("n1:2,n2:1", S) << "the empty requirement list takes the allocation";

  // A requirement that already has nodes keeps them.
  int TL2[] = {B->Index, -1};
  // A second call replaces the job's own allocation: one task is left and the map ends at entry 1.
  // The requirement's list is filled only while empty, so it keeps the first allocation.
  ASSERT_EQ(SUCCESS, KJobSetAllocTaskList(J, nullptr, TL2));
  S.clear();
  J->Req[0]->NodeList.ToString(1, ",", '\0', 1, S);
  EXPECT_EQ("n1:2,n2:1", S);
  EXPECT_EQ(1, J->Alloc.TC);
  EXPECT_EQ(-1, J->TaskMap[1]);

  // A task map already at the job task limit cannot grow: the job stays as it was.
  KSched.JobMaxTaskCount = 2;
  kjob_t *K = Live("toobig");
  // The map is grown to the limit of 2 beforehand, so the three tasks below need room it cannot
  // get. The failure must come before the map or the node list is touched.
  ASSERT_EQ(SUCCESS, KJobGrowTaskMap(K, 2));
  int Big[] = {A->Index, B->Index, A->Index, -1};
  EXPECT_EQ(FAILURE, KJobSetAllocTaskList(K, nullptr, Big));
  EXPECT_EQ(-1, K->TaskMap[0]);
  EXPECT_EQ(TRUE, KNLIsEmpty(&K->NodeList));
  KJobTablesReset(); // the jobs unlink themselves from their nodes while the nodes live
  KNodeTableReset();
}

} // namespace
