#include "KSysJobSubmit.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCred.h"
#include "KJobLife.h"
#include "../KJobTestUtil.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KQOS.h"
#include "KRMDir.h"
#include "KReq.h"
#include "KUAction.h"
#include "KULL.h"
#include "KSysJobRecord.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

std::vector<std::string> SJSubDocs; // job documents handed to the internal queue
bool SJSubRefuseSubmit = false;

// The internal queue's submission as far as these tests need it: the document is kept and
// a live job named by the id is made, with the record the "system" element asks for.
int SJSubRecordSubmit(const char *Desc, krm_t *, kjob_t **JP, kbitmap_t *, char *JobID, char *EMsg,
                 KStatusCodeEnum *)
{
  SJSubDocs.push_back(Desc);
  if (SJSubRefuseSubmit) {
    strcpy(EMsg, "queue full");
    return FAILURE;
  }
  kxml_t *E = nullptr;
  if (KXMLFromString(&E, Desc) == FAILURE)
    return FAILURE;
  std::string Name = (JobID != nullptr && JobID[0] != '\0') ? JobID : "anon." + std::to_string(SJSubDocs.size());
  kjob_t *J = nullptr;
  KJobCreate(Name.c_str(), TRUE, &J, nullptr);
  kxml_t *SE = nullptr;
  if (J != nullptr && KXMLGetChild(E, "system", nullptr, &SE) == SUCCESS) {
    KJobCreateSystemData(J);
    KJobSystemFromXML(J->System, SE);
  }
  KXMLDestroyE(&E);
  *JP = J;
  return (J != nullptr) ? SUCCESS : FAILURE;
}

int SJSubCounter = 0;
int SJSubNextID(krm_t *)
{
  return ++SJSubCounter;
}

class KSysJobSubmitTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KNodeTableReset();
    SJSubDocs.clear();
    SJSubRefuseSubmit = false;
    SJSubCounter = 40;
    krmdir_t D{};
    D.S3JobSubmit = SJSubRecordSubmit;
    D.JobCounterIncrement = SJSubNextID;
    KRMDirSet(&D);
    strcpy(KSched.Admin[1].UName[0], "root");
    KUArrayListCreate(&Jobs, sizeof(kjob_t *), 4);
  }
  void TearDown() override
  {
    KUArrayListFree(&Jobs);
    KJobTestBase::TearDown();
    KNodeTableReset();
    KAListReset();
  }
  knode_t *Node(const char *Name, KNodeStateEnum St = knsIdle)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    N->State = St;
    return N;
  }
  kjob_t *Job(int I) { return static_cast<kjob_t *>(KUArrayListGetPtr(&Jobs, I)); }
  karray_t Jobs{};
};

// The text of child Path ("a/b") of the document Doc.
std::string SJSubChild(const std::string &Doc, std::initializer_list<const char *> Path)
{
  kxml_t *E = nullptr;
  if (KXMLFromString(&E, Doc.c_str()) == FAILURE)
    return "<bad>";
  kxml_t *C = E;
  for (const char *P : Path)
    if (C == nullptr || KXMLGetChild(C, P, nullptr, &C) == FAILURE)
      C = nullptr;
  std::string V = (C == nullptr) ? "<none>" : (C->Val != nullptr ? C->Val : "");
  KXMLDestroyE(&E);
  return V;
}

} // namespace

TEST_F(KSysJobSubmitTest, NodeListJobsNameTheirNodesAndTakeCounterIds)
{
  knl_t NL;
  for (const char *N : {"n1", "n2", "n3"})
    KNLAdd(&NL, Node(N), 1);
  ASSERT_EQ(SUCCESS, KUNLCreateJobs(nullptr, NL, ksjtPowerOn, 600, "power", nullptr, &Jobs, true));
  ASSERT_EQ(3, Jobs.NumItems);
  ASSERT_EQ(3u, SJSubDocs.size());
  for (int I = 0; I < 3; I++) {
    EXPECT_EQ("n" + std::to_string(I + 1), SJSubChild(SJSubDocs[I], {"Requested", "Nodes", "Node"}));
    EXPECT_EQ("0", SJSubChild(SJSubDocs[I], {"Requested", "Processors"}));
    EXPECT_EQ("600", SJSubChild(SJSubDocs[I], {"Requested", "WallclockDuration"}));
    EXPECT_EQ("root", SJSubChild(SJSubDocs[I], {"UserId"})) << "the default requestor";
    EXPECT_EQ("power-" + std::to_string(41 + I), std::string(Job(I)->Name));
    ASSERT_NE(nullptr, Job(I)->System);
    EXPECT_EQ(ksjtPowerOn, Job(I)->System->JobType);
  }
  SJSubDocs.clear();
  Jobs.NumItems = 0;
  ASSERT_EQ(SUCCESS, KUNLCreateJobs("alice", NL, ksjtNONE, 60, "x", nullptr, &Jobs, false));
  ASSERT_EQ(1, Jobs.NumItems);
  EXPECT_EQ("n1,n2,n3", SJSubChild(SJSubDocs[0], {"Requested", "Nodes", "Node"}));
  EXPECT_EQ("alice", SJSubChild(SJSubDocs[0], {"UserId"}));
  EXPECT_EQ("<none>", SJSubChild(SJSubDocs[0], {"system"}));
  EXPECT_EQ(nullptr, Job(0)->System) << "no kind, no record";

  knl_t Empty;
  EXPECT_EQ(FAILURE, KUNLCreateJobs(nullptr, Empty, ksjtPowerOn, 60, "p", nullptr, &Jobs, true));
}

TEST_F(KSysJobSubmitTest, NamesWithMarkupStayText)
{
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KUSubmitSysJob(&J, ksjtReset, "n1</Node><Node>n9", 1, "bob",
                                    nullptr, nullptr, 60, nullptr));
  EXPECT_EQ("n1</Node><Node>n9", SJSubChild(SJSubDocs[0], {"Requested", "Nodes", "Node"}));
  EXPECT_EQ(FAILURE, KUSubmitSysJob(&J, ksjtReset, "n1", 1, "", "r", nullptr, 60, nullptr));
  EXPECT_EQ(nullptr, J);
}

TEST_F(KSysJobSubmitTest, TaskCountJobsAndRefusedSubmissions)
{
  ASSERT_EQ(SUCCESS, KUTCCreateJobs(nullptr, 3, ksjtGeneric, 60, "gen", nullptr, &Jobs, true));
  EXPECT_EQ(3, Jobs.NumItems);
  EXPECT_EQ("1", SJSubChild(SJSubDocs[0], {"Requested", "Processors"}));
  ASSERT_EQ(SUCCESS, KUTCCreateJobs(nullptr, 4, ksjtGeneric, 60, "gen", nullptr, &Jobs, false));
  EXPECT_EQ(4, Jobs.NumItems);
  EXPECT_EQ("4", SJSubChild(SJSubDocs.back(), {"Requested", "Processors"}));
  EXPECT_EQ(FAILURE, KUTCCreateJobs(nullptr, 0, ksjtGeneric, 60, "gen", nullptr, &Jobs, false));

  SJSubRefuseSubmit = true;
  char EMsg[KMAX_LINE] = "";
  kjob_t *J = nullptr;
  EXPECT_EQ(FAILURE, KUSubmitSysJob(&J, ksjtGeneric, nullptr, 1, "bob", "g", nullptr, 60, EMsg));
  EXPECT_STREQ("queue full", EMsg);
  ASSERT_NE(nullptr, KSched.MB);
  EXPECT_STREQ("cannot create system job - queue full", KSched.MB->Data);
  const int Before = Jobs.NumItems;
  EXPECT_EQ(FAILURE, KUTCCreateJobs(nullptr, 2, ksjtGeneric, 60, "gen", nullptr, &Jobs, true));
  EXPECT_EQ(Before, Jobs.NumItems);
}

TEST_F(KSysJobSubmitTest, PowerNeedOfNodeLists)
{
  struct Row {
    const char *Name;
    KNodeStateEnum State;
    KPowerStateEnum Select;
    bool Want;
  };
  const Row Rows[] = {
      {"up and on", knsIdle, kpowOn, false},
      {"down", knsDown, kpowOn, true},
      {"asked to be off", knsIdle, kpowOff, true},
      {"busy and on", knsBusy, kpowOn, false},
  };
  int I = 0;
  for (const Row &R : Rows) {
    knode_t *Up = Node(("u" + std::to_string(I)).c_str());
    Up->PowerSelectState = kpowOn;
    knode_t *N = Node(("p" + std::to_string(I++)).c_str(), R.State);
    N->PowerSelectState = R.Select;
    knl_t NL;
    KNLAdd(&NL, Up, 1);
    KNLAdd(&NL, N, 1);
    EXPECT_EQ(R.Want, KUNLNeedsPower(NL)) << R.Name;
  }
  knl_t Empty;
  EXPECT_FALSE(KUNLNeedsPower(Empty));
}

TEST_F(KSysJobSubmitTest, ProvisioningNeedOfNodes)
{
  strcpy(KAList[keOpsys][1], "rhel");
  strcpy(KAList[keOpsys][2], "sles");
  strcpy(KAList[keOpsys][3], "[ANY]");
  struct Row {
    const char *Name;
    int ReqOS;
    int ActiveOS;
    KNodeStateEnum State;
    KPowerStateEnum Power, Select;
    int Want;
  };
  const Row Rows[] = {
      {"same OS, up", 1, 1, knsIdle, kpowOn, kpowOn, 0},
      {"other OS", 2, 1, knsIdle, kpowOn, kpowOn, 1},
      {"no OS asked", 0, 1, knsIdle, kpowOn, kpowOn, 0},
      {"any OS", 3, 1, knsIdle, kpowOn, kpowOn, 0},
      {"same OS, down", 1, 1, knsDown, kpowOn, kpowOn, 1},
      {"same OS, drained", 1, 1, knsDrained, kpowOn, kpowOn, 1},
      {"same OS, powered off and asked off", 1, 1, knsIdle, kpowOff, kpowOff, 1},
      {"same OS, off but asked on", 1, 1, knsIdle, kpowOff, kpowOn, 0},
  };
  int I = 0;
  for (const Row &R : Rows) {
    knode_t *N = Node(("o" + std::to_string(I++)).c_str(), R.State);
    N->ActiveOS = R.ActiveOS;
    N->PowerState = R.Power;
    N->PowerSelectState = R.Select;
    KSystemJobTypeEnum T = ksjtLAST;
    EXPECT_EQ(R.Want, KNodeNeedsOSProvision(R.ReqOS, false, N, &T)) << R.Name;
    EXPECT_EQ(R.Want == 1 ? ksjtOSProvision : ksjtNONE, T) << R.Name;
    knl_t NL;
    KNLAdd(&NL, N, 1);
    EXPECT_EQ(R.Want == 1, KUNLNeedsOSProvision(R.ReqOS, false, NL, nullptr)) << R.Name;
  }
  EXPECT_EQ(2, KNodeNeedsOSProvision(1, false, nullptr, nullptr));

  // A VM operating system: hosted by the node's OS or not.
  KSched.VMOSList.assign(KMAX_VMOSLIST, {});
  KSched.VMOSList[1] = {"sles"};
  knode_t *H = Node("host");
  H->ActiveOS = 1;
  EXPECT_EQ(0, KNodeNeedsOSProvision(2, true, H, nullptr));
  H->ActiveOS = 2;
  EXPECT_EQ(1, KNodeNeedsOSProvision(2, true, H, nullptr));
  KSched.VMOSList.clear();
  KSystemJobTypeEnum T = ksjtLAST;
  EXPECT_EQ(1, KNodeNeedsOSProvision(0, true, H, &T)) << "no OS can host machines";
  EXPECT_EQ(ksjtNONE, T);
  knl_t HL;
  KNLAdd(&HL, H, 1);
  EXPECT_FALSE(KUNLNeedsOSProvision(0, true, HL, nullptr));
}

TEST_F(KSysJobSubmitTest, ProvisioningQoSJobsGetNodesToThemselves)
{
  strcpy(KAList[keOpsys][1], "rhel");
  strcpy(KAList[keOpsys][2], "sles");
  KSched.SharedPtIndex = -1;
  knode_t *N = Node("an");
  N->ActiveOS = 1;
  kjob_t *J = Live("user.2");
  kreq_t *RQ = nullptr;
  if (J->Req[0] == nullptr)
    KReqCreate(J, &RQ);
  ASSERT_NE(nullptr, J->Req[0]);
  J->Req[0]->Opsys = 2;
  KNodeAccessPolicyEnum P = knacShared;
  ASSERT_EQ(SUCCESS, KNodeGetAdaptiveAccessPolicy(N, J, J->Req[0], &P));
  EXPECT_EQ(knacShared, P) << "without the provisioning QoS nothing changes";

  ASSERT_EQ(SUCCESS, KSysJobAddQOSCredForProvision(J));
  ASSERT_NE(nullptr, J->Credential.Q);
  EXPECT_STREQ("autoprov", J->Credential.Q->Name);
  EXPECT_TRUE(bmisset(&J->Credential.Q->Flags, kqfProvision));
  ASSERT_EQ(SUCCESS, KNodeGetAdaptiveAccessPolicy(N, J, J->Req[0], &P));
  EXPECT_EQ(knacSingleJob, P);

  EXPECT_EQ(FAILURE, KNodeGetAdaptiveAccessPolicy(nullptr, J, nullptr, &P));
}

TEST_F(KSysJobSubmitTest, MapJobTakesTheMachinesResources)
{
  kjob_t *J = Live("vmmap-1");
  kvm_t V{};
  strcpy(V.VMID, "vm1");
  V.CRes.Procs = 4;
  V.CRes.Mem = 2048;
  kreq_t *RQ = nullptr;
  if (J->Req[0] == nullptr)
    KReqCreate(J, &RQ);
  ASSERT_EQ(SUCCESS, KJobPopulateSystemJobData(J, ksjtVMMap, &V));
  EXPECT_NE(nullptr, J->System);
  EXPECT_EQ(4, J->Req[0]->DRes.Procs);
  EXPECT_EQ(2048, J->Req[0]->DRes.Mem);
  EXPECT_EQ(FAILURE, KJobPopulateSystemJobData(J, ksjtVMMap, nullptr));
  kvm_t Nameless{};
  EXPECT_EQ(FAILURE, KJobPopulateSystemJobData(J, ksjtVMMap, &Nameless)) << "names no machine";
}

TEST_F(KSysJobSubmitTest, MigrationRequestsAreCheckedInOrder)
{
  knode_t *A = Node("va"), *B = Node("vb");
  kvm_t V{};
  strcpy(V.VMID, "vm7");
  V.N = A;
  std::string EMsg = "old";
  EXPECT_EQ(FAILURE, KUSubmitVMMigrationJob(&V, A, nullptr, nullptr, nullptr, EMsg, false));
  EXPECT_EQ("", EMsg) << "a bad request leaves no message";
  B->PtIndex = 2;
  EXPECT_EQ(FAILURE, KUSubmitVMMigrationJob(&V, B, nullptr, nullptr, nullptr, EMsg, false));
  EXPECT_NE(std::string::npos, EMsg.find("Cannot migrate VM vm7 across partitions")) << EMsg;
  B->PtIndex = A->PtIndex;
  bmset(&V.Flags, kvmfDestroyPending);
  KUSubmitVMMigrationJob(&V, B, nullptr, nullptr, nullptr, EMsg, false);
  EXPECT_EQ("VM vm7 is already deleted or pending deletion", EMsg);
  V.Flags.clear();
  KSched.Mode = ksmMonitor;
  KUSubmitVMMigrationJob(&V, B, nullptr, nullptr, "why", EMsg, false);
  EXPECT_EQ("cannot migrate vm - monitor mode", EMsg);
  KSched.Mode = ksmNormal;
  KUSubmitVMMigrationJob(&V, B, nullptr, nullptr, nullptr, EMsg, true);
  EXPECT_EQ("Failed to create migration job for VM vm7 check that MIGRATETEMPLATE is set for "
            "workflow",
            EMsg);

  kjob_t *MJ = Live("migrate.1");
  ASSERT_EQ(SUCCESS, KUVMMigratePostSubmit(MJ, &V, B));
  ASSERT_NE(nullptr, MJ->System);
  EXPECT_EQ("node:va:migrate:vm7:vb", MJ->System->Action);
  EXPECT_EQ("va", MJ->System->VMSourceNode);
  EXPECT_EQ("vb", MJ->System->VMDestinationNode);
  EXPECT_TRUE(bmisset(&MJ->IFlags, kjifReserveAlways));
  for (kln_t *L : {V.Action, A->Action, B->Action}) {
    ASSERT_NE(nullptr, L);
    EXPECT_STREQ("migrate.1", L->Name);
  }
  KULLFree(&V.Action, nullptr);
}
