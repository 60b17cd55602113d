// The kvmctl handler: one request in, the reply text out, for an administrator and for
// another requestor.
#include "KVMCtl.h"

#include <gtest/gtest.h>

#include <string>

#include "../sys/KUIRequestTestUtil.h"
#include "KCred.h"
#include "KGEvent.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KNodeAttr.h"
#include "KReq.h"
#include "KSysJobRecord.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KVMDest.h"
#include "KVMTestUtil.h"
#include "KXML.h"
#include "kuvo-const.h"

namespace {

class KVMCtlTest : public KVMTest {
 protected:
  knode_t *N1 = nullptr, *N2 = nullptr;
  kvm_t *V1 = nullptr, *V2 = nullptr;
  int HostOS = 0, GuestOS = 0;
  ksocket_t S;
  std::string Reply;

  void SetUp() override
  {
    kuitest::ResetServer();
    KCredTableReset();
    kuitest::AddAdmin(1, "root");
    KVMTest::SetUp();
    KJobTablesReset();
    N1 = Node("hv01");
    N2 = Node("hv02");
    V1 = VM("vm1");
    V2 = VM("vm2");
    KVMSetParent(V1, N1);
    KVMSetParent(V2, N1);
    // Hypervisors run "hostos", which hosts guests running "guestos".
    HostOS = KUMAGetIndex(keOpsys, "hostos", kAdd);
    GuestOS = KUMAGetIndex(keOpsys, "guestos", kAdd);
    KSched.VMOSList.assign(HostOS + 1, {});
    KSched.VMOSList[HostOS] = {"guestos"};
  }
  void TearDown() override
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    for (knode_t *N : {N1, N2})
      if (N != nullptr && N->MB != nullptr)
        KMBFree(&N->MB, TRUE);
    // Jobs first: their reservations are taken off nodes that must still be there.
    KJobTablesReset();
    KVMTest::TearDown();
    KCredTableReset();
    KSched.VMOSList.clear();
    KSchedReset();
  }
  // Sends one request as Auth; the reply's text is in Reply.
  int Send(const std::string &Body, const char *Auth = "root")
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    EXPECT_EQ(SUCCESS, KXMLFromString(&S.RDE, Body.c_str())) << Body;
    const int RC = KUIVMCtl(&S, nullptr, Auth);
    Reply = (S.SDE != nullptr && S.SDE->Val != nullptr) ? S.SDE->Val : "";
    return RC;
  }
  static std::string Req(const char *Action, const char *VM, const std::string &More = "",
                         const char *Flags = nullptr)
  {
    std::string R = std::string("<Request action=\"") + Action + "\"";
    if (Flags != nullptr)
      R += std::string(" flags=\"") + Flags + "\"";
    R += "><Object>vm</Object>";
    if (VM != nullptr)
      R += std::string("<Where name=\"name\">") + VM + "</Where>";
    return R + More + "</Request>";
  }
  kjob_t *Tracking(kvm_t *V, const char *Name)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    if (J->Req[0] == nullptr)
      KReqCreate(J, nullptr);
    KJobCreateSystemData(J);
    J->System->JobType = ksjtVMTracking;
    J->State = kjsRunning;
    V->TrackingJ = J;
    return J;
  }
  // A VM an administrator may move: migration allowed, an active OS and a running tracking
  // job.
  kjob_t *Migratable(kvm_t *V, const char *TrackName)
  {
    bmset(&V->Flags, kvmfCanMigrate);
    V->ActiveOS = GuestOS;
    return Tracking(V, TrackName);
  }
  // N as a busy hypervisor that can host the guests' OS.
  void Hypervisor(knode_t *N)
  {
    bmset(&N->IFlags, knifVMEnabled);
    N->HypervisorType = "kvm";
    N->Load = 0.5;
    N->CRes.Mem = 8192;
    N->ARes.Mem = 4096;
    N->ActiveOS = HostOS;
    char OS[] = "guestos";
    KNodeSetAttr(N, knaVMOSList, reinterpret_cast<void **>(OS), kdfString, kSet);
  }
};

// Requests answered with a fixed text: the request, its requestor, status and reply.
TEST_F(KVMCtlTest, RequestsAndReplies)
{
  Tracking(V1, "track.1");
  Migratable(V2, "track.2");
  KUStrCpy(KSched.TrustedCharList, "abcdefghijklmnopqrstuvwxyz/", sizeof(KSched.TrustedCharList));
  struct Row {
    const char *Name;
    std::string Body;
    const char *Auth;
    int RC;
    const char *Want;
  } Rows[] = {
      {"unknown sub-command", Req("list", "vm1"), "root", FAILURE,
       "ERROR:  invalid subcommand received (list)\n"},
      {"no expression", Req("query", nullptr), "root", FAILURE,
       "ERROR:  no VM expression received\n"},
      {"no expression for forcemigration", Req("forcemigration", nullptr), "root", FAILURE,
       "ERROR:  no VM expression received\n"},
      {"unknown VM", Req("Query", "vm9"), "root", FAILURE, "ERROR:  VM 'vm9' not found\n"},
      {"VM a user may not diagnose", Req("query", "vm1"), "joe", FAILURE,
       "ERROR:  VM 'vm1' not found\n"},
      {"every VM a user may diagnose", Req("query", "ALL"), "joe", SUCCESS, "no VMs found\n"},
      {"destroy by a user", Req("destroy", "vm2"), "joe", FAILURE,
       "ERROR:  user not authorized to run this command\n"},
      {"modify by a user", Req("modify", "vm1", "<Set name=\"FLAGS\">canmigrate</Set>"), "joe",
       FAILURE, "ERROR:  user not authorized to run this command\n"},
      {"forced destroy of a tracked VM", Req("destroy", "vm1", "", "FORCE"), "root", FAILURE,
       "vm 'vm1' has tracking job and cannot be destroyed\n"},
      {"unknown attribute", Req("modify", "vm1", "<Set name=\"bogus\">x</Set>"), "root",
       FAILURE, "ERROR:  cannot modify attribute 'bogus' on VM vm1 to 'x' - unknown attribute\n"},
      {"attribute not modifiable", Req("modify", "vm1", "<Set name=\"rcproc\">4</Set>"), "root",
       FAILURE, "ERROR:  cannot modify attribute 'RCPROC' for VMs - operation not supported\n"},
      {"unknown flag", Req("modify", "vm1", "<Set name=\"FLAGS\">shiny</Set>"), "root", SUCCESS,
       "Flag not recognized"},
      {"description", Req("modify", "vm1", "<Set name=\"DESCRIPTION\">web</Set>"), "root",
       SUCCESS, "VM attribute 'DESCRIPTION' successfully modified on VM 'vm1'\n"},
      {"variable", Req("modify", "vm1", "<Set name=\"VARIABLE\" op=\"set\">role:db</Set>"),
       "root", SUCCESS, "successfully updated VM variables"},
      {"power state not supported", Req("modify", "vm1", "<Set name=\"POWERSTATE\">nap</Set>"),
       "root", FAILURE, "ERROR:  specified power state not supported\n"},
      {"state then trigger: the trigger's text",
       Req("modify", "vm1",
           "<Set name=\"STATE\">Idle</Set>"
           "<Set name=\"TRIGGER\">atype=exec,etype=start,action=/bin/true</Set>"),
       "root", SUCCESS, "trigger set on VM vm1\n"},
      {"migrate without dsthost", Req("migrate", "vm2"), "root", FAILURE,
       "ERROR:    argument 'dsthost' is required\n"},
      {"dsthost only in the second argument",
       std::string("<Request action=\"migrate\" args=\"x=1,dsthost=hv02\"><Object>vm</Object>"
                   "<Where name=\"name\">vm2</Where></Request>"),
       "root", FAILURE, "ERROR:    argument 'dsthost' is required\n"},
      {"dsthost naming no node",
       std::string("<Request action=\"migrate\" args=\"dsthost=nosuch\"><Object>vm</Object>"
                   "<Where name=\"name\">vm2</Where></Request>"),
       "root", FAILURE, "ERROR:    specified destination host is invalid\n"},
      {"migrate by a user", Req("migrate", "vm2"), "joe", FAILURE,
       "ERROR:  user not authorized to run this command\n"},
      {"forcemigration while migration is off", Req("forcemigration", "overcommit"), "root",
       SUCCESS, "VM Migrations disabled by administrator. (ALLOWVMMIGRATION)"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.RC, Send(R.Body, R.Auth));
    EXPECT_EQ(R.Want, Reply);
  }
  EXPECT_EQ("web", V1->Description);
  EXPECT_EQ("db", V1->Variables["role"]);
  EXPECT_EQ(knsIdle, V1->State);
  ASSERT_NE(nullptr, V1->T);
  EXPECT_EQ(1, V1->T->NumItems);
}

// The request text itself is parsed when the intake attached no element; a broken one is
// refused with its text.
TEST_F(KVMCtlTest, RequestTextIsParsedOrRefused)
{
  S.RBuffer = strdup("<Request action=\"query\"><Object>vm</Object><Where name=\"name\">vm1</Where></Request>");
  EXPECT_EQ(SUCCESS, KUIVMCtl(&S, nullptr, "root"));
  ASSERT_NE(nullptr, S.SDE);
  EXPECT_NE(nullptr, strstr(S.SDE->Val, "vm1")) << S.SDE->Val;
  free(S.RBuffer);
  KXMLDestroyE(&S.SDE);
  S.RBuffer = strdup("not xml");
  EXPECT_EQ(FAILURE, KUIVMCtl(&S, nullptr, "root"));
  ASSERT_NE(nullptr, S.SDE);
  EXPECT_STREQ("ERROR:  corrupt command received\n"
               "ERROR:  invalid request received by command 'not xml'\n",
               S.SDE->Val);
  free(S.RBuffer);
  S.RBuffer = nullptr;
}

// The migrate flag follows "canmigrate" and "cannotmigrate".
TEST_F(KVMCtlTest, ModifyFlagsSwitchesMigration)
{
  EXPECT_EQ(SUCCESS, Send(Req("modify", "vm1", "<Set name=\"FLAGS\">CannotMigrate</Set>")));
  EXPECT_EQ("Flag modified", Reply);
  EXPECT_EQ(FALSE, bmisset(&V1->Flags, kvmfCanMigrate));
  EXPECT_EQ(SUCCESS, Send(Req("modify", "vm1", "<Set name=\"FLAGS\">canmigrate</Set>")));
  EXPECT_EQ(TRUE, bmisset(&V1->Flags, kvmfCanMigrate));
}

// Generic events are recorded with their severity and message, and removed again.
TEST_F(KVMCtlTest, ModifyGenericEvents)
{
  EXPECT_EQ(SUCCESS, Send(Req("modify", "vm1", "<Set name=\"GEVENT\">=disk:3:failing soon</Set>")));
  EXPECT_EQ("gevent processed\n", Reply);
  kgevent_obj_t *E = nullptr;
  ASSERT_NE(nullptr, V1->GEventsList);
  ASSERT_EQ(SUCCESS, KGEventGetItem("disk", V1->GEventsList, &E));
  EXPECT_EQ(3, KGEventGetSeverity(E));
  EXPECT_EQ(SUCCESS,
            Send(Req("modify", "vm1", "<Set name=\"GEVENT\" op=\"decr\">disk</Set>")));
  EXPECT_EQ("gevent removed\n", Reply);
  EXPECT_EQ(FAILURE, KGEventGetItem("disk", V1->GEventsList, &E));
}

// Query: text of one VM, every VM, and elements with the XML flag.
TEST_F(KVMCtlTest, QueryTextAndXML)
{
  EXPECT_EQ(SUCCESS, Send(Req("query", "ALL")));
  EXPECT_NE(std::string::npos, Reply.find("vm1")) << Reply;
  EXPECT_NE(std::string::npos, Reply.find("vm2")) << Reply;
  EXPECT_EQ(SUCCESS, Send(Req("query", "ALL", "", "XML")));
  ASSERT_NE(nullptr, S.SDE);
  EXPECT_EQ(2, S.SDE->CCount);
  EXPECT_TRUE(bmisset(&S.Flags, ksftReadOnlyCommand));
  // Every VM gone: an empty element, or the text saying so.
  KVMHashFree(KSched.VMTable);
  delete KSched.VMTable;
  KSched.VMTable = nullptr;
  EXPECT_EQ(SUCCESS, Send(Req("query", "ALL", "", "XML")));
  ASSERT_NE(nullptr, S.SDE);
  EXPECT_EQ(0, S.SDE->CCount);
  EXPECT_EQ(SUCCESS, Send(Req("query", "ALL")));
  EXPECT_EQ("no VMs found\n", Reply);
}

// Destroy: a VM without a tracking job goes at once (forced or not).
TEST_F(KVMCtlTest, DestroyOutOfBandAndForced)
{
  EXPECT_EQ(SUCCESS, Send(Req("destroy", "vm2")));
  EXPECT_EQ("out-of-band vm 'vm2' destroyed\n", Reply);
  kvm_t *Gone = nullptr;
  EXPECT_EQ(FAILURE, KVMFind("vm2", &Gone));
  EXPECT_EQ(SUCCESS, Send(Req("destroy", "vm1", "", "FORCE")));
  EXPECT_EQ("vm 'vm1' destroyed internally\n", Reply);
  EXPECT_EQ(FAILURE, KVMFind("vm1", &Gone));
  EXPECT_EQ(nullptr, N1->VMList);
}

// A destroy job already submitted refuses destroy and orphan.
TEST_F(KVMCtlTest, DestroySubmittedRefusesDestroyAndOrphan)
{
  bmset(&V1->Flags, kvmfDestroySubmitted);
  for (const char *A : {"destroy", "orphan"}) {
    SCOPED_TRACE(A);
    EXPECT_EQ(FAILURE, Send(Req(A, "vm1")));
    EXPECT_EQ("ERROR:  A VM destroy job has already been created for the given VM", Reply);
  }
}

// Orphan: the tracking job goes, the VM stays; a refusal is also left on the node.
TEST_F(KVMCtlTest, OrphanRemovesTheTrackingJobOrRecordsTheRefusal)
{
  Tracking(V1, "track.1");
  EXPECT_EQ(SUCCESS, Send(Req("orphan", "vm1")));
  EXPECT_EQ("VM 'vm1' orphaned", Reply);
  EXPECT_EQ(nullptr, V1->TrackingJ);
  kjob_t *J = nullptr;
  EXPECT_EQ(FAILURE, KJobTableFind("track.1", &J));
  kvm_t *Still = nullptr;
  EXPECT_EQ(SUCCESS, KVMFind("vm1", &Still));

  bmset(&V2->Flags, kvmfDestroyPending);
  EXPECT_EQ(FAILURE, Send(Req("orphan", "vm2")));
  EXPECT_EQ("cannot orphan VM vm2: VM is already deleted or pending deletion.\n", Reply);
  ASSERT_NE(nullptr, N1->MB);
  EXPECT_STREQ(Reply.c_str(), N1->MB->Data);
}

// Migrate: the named destination must pass the destination check and be allowed to power on.
TEST_F(KVMCtlTest, MigrateRefusesUnfitOrPoweredOffDestinations)
{
  const std::string Body = "<Request action=\"migrate\" args=\"dsthost=hv02\"><Object>vm</Object>"
                           "<Where name=\"name\">vm2</Where></Request>";
  Migratable(V2, "track.2");
  // A plain node is no hypervisor: the check's reason is the reply.
  char Why[KMAX_LINE] = "";
  ASSERT_EQ(FALSE, KVMNodeIsValidDestination(V2, N2, TRUE, Why));
  EXPECT_EQ(FAILURE, Send(Body));
  EXPECT_EQ(std::string("ERROR:    ") + Why + "\n", Reply);

  // Two busy hypervisors of one kind; the destination is to stay powered off.
  for (knode_t *N : {N1, N2})
    Hypervisor(N);
  N2->PowerSelectState = kpowOff;
  ASSERT_EQ(TRUE, KVMNodeIsValidDestination(V2, N2, TRUE, Why)) << Why;
  EXPECT_EQ(FAILURE, Send(Body));
  EXPECT_EQ("ERROR:  cannot power-on destination host hv02 to allow migration of vm vm2\n", Reply);
  EXPECT_EQ(N1, V2->N);
}

} // namespace
