// Request authorisation of one sub-command on one object, with the real credential tables.
#include "KUIAuthorize.h"

#include "KUIRMCtl.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KACL.h"
#include "KCredTestFixture.h"
#include "KUBitmap.h"
#include "KUIRMCtl.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace ui_authorize_test {

// Builds one small set of users, credentials, a job, a node and two reservations in which each
// user has a known relation to the objects. The tests then vary the requester, object and
// sub-command against it.
class KUIAuthorizeTest : public KCredFixture {
 protected:
  kgcred_t *Alice = nullptr, *Carol = nullptr, *Eve = nullptr, *Mgr = nullptr, *CMgr = nullptr;
  kgcred_t *GMgr = nullptr, *Op3 = nullptr, *Op4 = nullptr, *Root = nullptr, *GM = nullptr;
  kgcred_t *Proj = nullptr, *Staff = nullptr;
  kclass_t *Batch = nullptr;
  kqos_t *PR = nullptr, *NoPR = nullptr;
  kjob_t *Job = nullptr;
  knode_t *Node = nullptr;
  krsv_t *Rsv = nullptr, *JobRsv = nullptr;

  kgcred_t *User(const char *Name)
  {
    kgcred_t *U = nullptr;
    EXPECT_EQ(SUCCESS, KUserAdd(Name, &U));
    return U;
  }

  void SetUp() override
  {
    KCredFixture::SetUp();
    Alice = User("alice");
    Carol = User("carol");
    Eve = User("eve");
    Mgr = User("mgr");
    CMgr = User("cmgr");
    GMgr = User("gmgr");
    Op3 = User("op3");
    Op4 = User("op4");
    Root = User("root");
    GM = User("gm");
    // The proxy right is a flag on the user record; gm is in no administrator list, so what gm may
    // do in the table comes from this flag.
    GM->GlassmereProxy = true;
    // op4 carries its level in the user record as well as in the list below; root and op3 get
    // theirs from the lists.
    Op4->Role = kcalAdmin4;
    // The index into Admin is the administrator level, so root is level 1, op3 level 3 and op4
    // level 4.
    snprintf(KSched.Admin[1].UName[0], KMAX_NAME, "root");
    // A peer shares the list with users and is told apart by the PEER: prefix; the peer test
    // relies on this entry.
    snprintf(KSched.Admin[1].UName[1], KMAX_NAME, "PEER:grid");
    snprintf(KSched.Admin[3].UName[0], KMAX_NAME, "op3");
    snprintf(KSched.Admin[4].UName[0], KMAX_NAME, "op4");

    ASSERT_EQ(SUCCESS, KAcctAdd("proj", &Proj));
    // Mgr manages the account proj and, further down, the user alice. The group and the class have
    // managers of their own, so their rows show which manager list was consulted.
    Proj->F.ManagerU[0] = Mgr;
    ASSERT_EQ(SUCCESS, KGroupAdd("staff", &Staff));
    Staff->F.ManagerU[0] = GMgr;
    ASSERT_EQ(SUCCESS, KClassAdd("batch", &Batch));
    Batch->F.ManagerU[0] = CMgr;
    Alice->F.ManagerU[0] = Mgr;

    ASSERT_EQ(SUCCESS, KQOSAdd("pr", &PR));
    // Personal reservations need two things: this flag on the QoS and the requester's access to
    // it. PR has the flag and alice has the access bit; NoPR lacks the flag; eve has no access to
    // PR.
    bmset(&PR->Flags, kqfEnableUserRsv);
    ASSERT_EQ(SUCCESS, KQOSAdd("nopr", &NoPR));
    bmset(&Alice->F.QAL, static_cast<unsigned int>(PR->Index));

    Job = new kjob_t{};
    snprintf(Job->Name, sizeof(Job->Name), "job.1");
    // These three credentials link the job to its possible requesters: alice as owner, Mgr through
    // the account and CMgr through the class. eve has no link to it.
    Job->Credential.U = Alice;
    Job->Credential.A = Proj;
    Job->Credential.C = Batch;

    Node = new knode_t{};
    snprintf(Node->Name, sizeof(Node->Name), "n1");
    Node->Cred.U = Alice;

    Rsv = new krsv_t{};
    snprintf(Rsv->Name, sizeof(Rsv->Name), "r1");
    Rsv->Type = krtUser;
    Rsv->OType = kxoUser;
    // OType and Owner together make alice the owner of this reservation.
    Rsv->Owner = Alice;
    Rsv->U = Alice;
    // carol is in the access list without being the owner, which separates the right to list and
    // query from the right to destroy.
    KACLSet(&Rsv->ACL, kaUser, "carol", kcmpSEQ, knmPositiveAffinity, nullptr, TRUE);

    JobRsv = new krsv_t{};
    snprintf(JobRsv->Name, sizeof(JobRsv->Name), "job.1");
    JobRsv->Type = krtJob;
    // This reservation has no owner and no access list; the rights to it come from the job it
    // points to. That is why Mgr may destroy it.
    JobRsv->J = Job;
  }

  void TearDown() override
  {
    // The access list hangs off the reservation, so it has to be freed while the record still
    // exists. JobRsv was given no list.
    KACLFreeList(&Rsv->ACL);
    delete Rsv;
    delete JobRsv;
    delete Node;
    delete Job;
    // The base goes last, after the objects that point to its users, accounts and classes are
    // gone.
    KCredFixture::TearDown();
  }
};

// One request and its expected answer. Sub is a plain int because its meaning depends on the
// object type, which also allows values outside the enums, such as 99 or 77.
struct Row {
  const char *Name;
  const char *Who; // requesting user; null for none
  // An index into the Objects array of the test, not a pointer, since the fixture objects don't
  // exist until SetUp has run.
  int Object;      // which fixture object (below)
  KXMLOTypeEnum OType;
  KSvcEnum Cmd;
  int Sub;
  kbool_t Want;
  // Whether the request passed as administrator, kept apart from Want: op3 may query another's
  // job, yet is not reported as administrator for it.
  kbool_t WantAdmin;
  const char *WantMsg; // exact reason; null = not checked
};

// The order must match the Objects array entry for entry. A name inserted in only one of them
// would silently pair later rows with the wrong object.
enum { oNone, oJob, oNode, oRsv, oJobRsv, oSched, oProj, oStaff, oBatch, oPR, oAlice, oVM, oPar };

TEST_F(KUIAuthorizeTest, DecidesByObjectTypeOwnershipAndRole)
{
  // The texts are compared exactly, including the final newline, which some reasons such as
  // "object not specified" don't have.
  const char *NotAuth = "request is not authorized\n";
  // Rows are grouped by object type. A granted row expects an empty message. A null job gives the
  // general refusal, while a null node, partition, reservation or credential is reported as not
  // specified. The proxy's node modify passes even without a node, so that right is decided before
  // the object is looked at. Rows for one object often differ in the requester alone, so a changed
  // result points to one rule.
  const Row Rows[] = {
      {"full access to the service passes as administrator", "root", oJob, kxoJob, kcsKJobCtl, kjcmCancel, TRUE, TRUE, ""},
      {"owner queries own job", "alice", oJob, kxoJob, kcsCheckJob, kjcmQuery, TRUE, FALSE, ""},
      {"checkjob of another's job by level 4", "op4", oJob, kxoJob, kcsCheckJob, kjcmQuery, FALSE, FALSE, NotAuth},
      {"own-objects diagnose access does not reach another's job", "op4", oJob, kxoJob, kcsDiagnose, kjcmQuery, FALSE, FALSE, NotAuth},
      {"full diagnose access reaches another's job", "op3", oJob, kxoJob, kcsKSchedCtl, kjcmQuery, TRUE, FALSE, ""},
      {"glassmere proxy queries any job", "gm", oJob, kxoJob, kcsKJobCtl, kjcmQuery, TRUE, FALSE, ""},
      {"stranger cannot query", "eve", oJob, kxoJob, kcsKJobCtl, kjcmQuery, FALSE, FALSE, NotAuth},
      {"starting is never allowed here", "alice", oJob, kxoJob, kcsKJobCtl, kjcmStart, FALSE, FALSE, NotAuth},
      {"account manager cancels", "mgr", oJob, kxoJob, kcsKJobCtl, kjcmCancel, TRUE, FALSE, ""},
      {"class manager terminates", "cmgr", oJob, kxoJob, kcsKJobCtl, kjcmTerminate, TRUE, FALSE, ""},
      {"stranger cannot cancel", "eve", oJob, kxoJob, kcsKJobCtl, kjcmCancel, FALSE, FALSE, NotAuth},
      {"other sub-command by the job's user", "alice", oJob, kxoJob, kcsKJobCtl, 99, TRUE, FALSE, ""},
      {"other sub-command needs the job's user itself", "mgr", oJob, kxoJob, kcsKJobCtl, 99, FALSE, FALSE, NotAuth},
      {"null job", "alice", oNone, kxoJob, kcsKJobCtl, kjcmQuery, FALSE, FALSE, NotAuth},

      {"node owner", "alice", oNode, kxoNode, kcsKNodeCtl, kncmQuery, TRUE, FALSE, ""},
      {"node stranger", "eve", oNode, kxoNode, kcsKNodeCtl, kncmQuery, FALSE, FALSE,
       "user 'eve' not authorized for node 'n1'\n"},
      {"node modify by glassmere proxy", "gm", oNone, kxoNode, kcsKNodeCtl, kncmModify, TRUE, FALSE, ""},
      {"null node", "alice", oNone, kxoNode, kcsKNodeCtl, kncmQuery, FALSE, FALSE, "object not specified"},

      {"partitions are refused", "alice", oPar, kxoPar, kcsKShow, 0, FALSE, FALSE, NotAuth},
      {"null partition", "alice", oNone, kxoPar, kcsKShow, 0, FALSE, FALSE, "object not specified"},

      {"reservation owner destroys", "alice", oRsv, kxoRsv, kcsKRsvCtl, krcmDestroy, TRUE, FALSE, ""},
      {"access list admits listing", "carol", oRsv, kxoRsv, kcsKRsvCtl, krcmList, TRUE, FALSE, ""},
      {"access list admits querying", "carol", oRsv, kxoRsv, kcsKRsvCtl, krcmQuery, TRUE, FALSE, ""},
      {"access list does not admit destroying", "carol", oRsv, kxoRsv, kcsKRsvCtl, krcmDestroy, FALSE, FALSE, NotAuth},
      {"modify is refused", "alice", oRsv, kxoRsv, kcsKRsvCtl, krcmModify, FALSE, FALSE, NotAuth},
      {"outside the access list", "eve", oRsv, kxoRsv, kcsKRsvCtl, krcmQuery, FALSE, FALSE, NotAuth},
      {"glassmere proxy lists", "gm", oRsv, kxoRsv, kcsKRsvCtl, krcmList, TRUE, FALSE, ""},
      {"glassmere proxy cannot destroy", "gm", oRsv, kxoRsv, kcsKRsvCtl, krcmDestroy, FALSE, FALSE, NotAuth},
      {"job reservation by the job's account manager", "mgr", oJobRsv, kxoRsv, kcsKRsvCtl, krcmDestroy, TRUE, FALSE, ""},
      {"job reservation by a stranger", "eve", oJobRsv, kxoRsv, kcsKRsvCtl, krcmQuery, FALSE, FALSE, NotAuth},
      {"invalid reservation sub-command", "alice", oRsv, kxoRsv, kcsKRsvCtl, 77, FALSE, FALSE, "invalid subcommand"},
      {"null reservation", "alice", oNone, kxoRsv, kcsKRsvCtl, krcmQuery, FALSE, FALSE, "object not specified"},

      {"scheduler modify needs level 1", "op3", oSched, kxoSched, kcsKSchedCtl, ksctlModify, FALSE, FALSE,
       "admin authority required to run command"},
      {"level 3 lists through showconfig", "op3", oSched, kxoSched, kcsKSchedCtl, ksctlList, TRUE, FALSE, ""},
      {"level 3 cannot pause", "op3", oSched, kxoSched, kcsKSchedCtl, ksctlPause, FALSE, FALSE, NotAuth},
      {"glassmere proxy queries the scheduler", "gm", oSched, kxoSched, kcsKSchedCtl, ksctlQuery, TRUE, FALSE, ""},
      {"vm migration through the scheduler", "op3", oSched, kxoSched, kcsKSchedCtl, ksctlVMMigrate, FALSE, FALSE,
       "admin authority required to run command"},

      {"vm query", "eve", oVM, kxoxVM, kcsKVMCtl, kvmcmQuery, TRUE, FALSE, ""},
      {"vm destroy by a user", "eve", oVM, kxoxVM, kcsKVMCtl, kvmcmDestroy, FALSE, FALSE, NotAuth},
      {"vm destroy by glassmere proxy", "gm", oVM, kxoxVM, kcsKVMCtl, kvmcmDestroy, TRUE, FALSE, ""},

      {"account manager", "mgr", oProj, kxoAcct, kcsCredCtl, kccmQuery, TRUE, FALSE, ""},
      {"account stranger", "eve", oProj, kxoAcct, kcsCredCtl, kccmQuery, FALSE, FALSE, NotAuth},
      {"group manager", "gmgr", oStaff, kxoGroup, kcsCredCtl, 1, TRUE, FALSE, ""},
      {"class manager", "cmgr", oBatch, kxoClass, kcsCredCtl, 1, TRUE, FALSE, ""},
      {"qos without managers", "alice", oPR, kxoQOS, kcsCredCtl, kccmQuery, FALSE, FALSE, NotAuth},
      {"user queries itself", "alice", oAlice, kxoUser, kcsCredCtl, kccmQuery, TRUE, FALSE, ""},
      {"user queries another", "eve", oAlice, kxoUser, kcsCredCtl, kccmQuery, FALSE, FALSE, NotAuth},
      {"user's manager modifies it", "mgr", oAlice, kxoUser, kcsCredCtl, 1, TRUE, FALSE, ""},
      {"user cannot modify itself", "alice", oAlice, kxoUser, kcsCredCtl, 1, FALSE, FALSE, NotAuth},
      {"null credential", "alice", oNone, kxoUser, kcsCredCtl, kccmQuery, FALSE, FALSE, "object not specified"},

      // The table grants krmctl and kcredctl to levels 3 and 4 too: for their displays only.
      {"level 4 queries another user", "op4", oAlice, kxoUser, kcsCredCtl, kccmQuery, TRUE, TRUE, ""},
      {"level 4 cannot hold another user", "op4", oAlice, kxoUser, kcsCredCtl, kccmModify, FALSE, FALSE, NotAuth},
      {"level 3 cannot destroy another user", "op3", oAlice, kxoUser, kcsCredCtl, kccmDestroy, FALSE, FALSE, NotAuth},
      {"level 4 cannot create a user", "op4", oNone, kxoUser, kcsCredCtl, kccmCreate, FALSE, FALSE, "object not specified"},
      {"level 4 cannot reset an account", "op4", oProj, kxoAcct, kcsCredCtl, kccmReset, FALSE, FALSE, NotAuth},
      {"the account's manager still may", "mgr", oProj, kxoAcct, kcsCredCtl, kccmReset, TRUE, FALSE, ""},
      {"level 1 holds another user", "root", oAlice, kxoUser, kcsCredCtl, kccmModify, TRUE, TRUE, ""},
      {"level 4 lists managers", "op4", oNone, kxoRM, kcsRMCtl, krmcmList, TRUE, TRUE, ""},
      {"level 4 cannot modify a manager", "op4", oNone, kxoRM, kcsRMCtl, krmcmModify, FALSE, FALSE,
       "administrator level 1 or 2 required to change a resource manager\n"},
      {"level 1 modifies a manager", "root", oNone, kxoRM, kcsRMCtl, krmcmModify, TRUE, TRUE, ""},

      {"unsupported object type", "alice", oJob, kxoRM, kcsKShow, 0, FALSE, FALSE, "request not supported"},
  };
  // Indexed by the enum above: oNone is 0 and gives null, oPar is 12 and gives the second
  // partition. The virtual machine entry is a dummy address that must not be dereferenced.
  void *Objects[] = {nullptr, Job, Node, Rsv, JobRsv, &KSched, Proj, Staff, Batch, PR, Alice,
                     reinterpret_cast<void *>(0x1), &KPar[1]};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kgcred_t *U = nullptr;
    if (R.Who != nullptr) {
      // Fatal on failure, because a null user would turn the row into a request without a user and
      // test another rule.
      ASSERT_EQ(SUCCESS, KUserFind(R.Who, &U));
    }
    // 7 is neither TRUE nor FALSE, so the comparison below fails if the call leaves the flag
    // unwritten.
    kbool_t IsAdmin = 7;
    // The old text proves that a granted request clears the message too, since those rows expect
    // "".
    char EMsg[KMAX_LINE] = "stale";
    void *O = Objects[R.Object];
    // Requests on virtual machines are made with a null object, so the dummy address stays inside
    // the table; unlike other types they are decided without one.
    EXPECT_EQ(R.Want, KUICheckAuthorization(U, nullptr, (R.OType == kxoxVM) ? nullptr : O, R.OType,
                                            R.Cmd, R.Sub, &IsAdmin, EMsg, sizeof(EMsg)));
    EXPECT_EQ(R.WantAdmin, IsAdmin);
    if (R.WantMsg != nullptr) {
      EXPECT_STREQ(R.WantMsg, EMsg);
    }
  }
}

TEST_F(KUIAuthorizeTest, CancelRightOfTheRole)
{
  kbool_t IsAdmin = FALSE;
  // Before the right is given, level 4 alone is not enough to cancel another user's job. This is
  // the baseline for the same call below. No message buffer is passed, with a size of 0.
  EXPECT_FALSE(KUICheckAuthorization(Op4, nullptr, Job, kxoJob, kcsKJobCtl, kjcmCancel, &IsAdmin,
                                     nullptr, 0));
  // The right belongs to the level, not to the user: it is set on entry 4, and Op4 gains it
  // through the role.
  KSched.Admin[4].AllowCancelJobs = true;
  EXPECT_TRUE(KUICheckAuthorization(Op4, nullptr, Job, kxoJob, kcsKJobCtl, kjcmCancel, &IsAdmin,
                                    nullptr, 0));
  EXPECT_FALSE(IsAdmin) << "the cancel right is not full administrator access";
  EXPECT_FALSE(KUICheckAuthorization(Op4, nullptr, Job, kxoJob, kcsKJobCtl, kjcmQuery, &IsAdmin,
                                     nullptr, 0))
      << "the cancel right grants no query";
}

TEST_F(KUIAuthorizeTest, PeersAreJudgedByTheirNameInTheAdministratorLists)
{
  // A peer stands in for the user, whose argument is null in these calls. Only its name matters
  // here: "grid" matches the PEER:grid entry at level 1, while "other" matches nothing.
  kpsi_t Grid{};
  snprintf(Grid.Name, sizeof(Grid.Name), "grid");
  kpsi_t Other{};
  snprintf(Other.Name, sizeof(Other.Name), "other");
  kbool_t IsAdmin = FALSE;
  EXPECT_TRUE(KUICheckAuthorization(nullptr, &Grid, Job, kxoJob, kcsKJobCtl, kjcmCancel, &IsAdmin,
                                    nullptr, 0));
  EXPECT_TRUE(IsAdmin);
  char EMsg[KMAX_LINE];
  // The reservation has an access list, but that list is tested against a user, and there is none
  // here.
  EXPECT_FALSE(KUICheckAuthorization(nullptr, &Other, Rsv, kxoRsv, kcsKRsvCtl, krcmQuery, &IsAdmin,
                                     EMsg, sizeof(EMsg)));
  // The flag was TRUE after the call before, so this also shows that a refusal resets it.
  EXPECT_FALSE(IsAdmin);
  EXPECT_STREQ("request is not authorized\n", EMsg) << "no access-list test without a user";
}

TEST_F(KUIAuthorizeTest, PersonalReservationsNeedAnEnabledQOS)
{
  char EMsg[KMAX_LINE];
  struct Case {
    const char *Name;
    kgcred_t *Who;
    kqos_t *Q;
    kbool_t Want;
    const char *Msg;
  } Cases[] = {
      {"qos without user reservations", Alice, NoPR, FALSE, "personal reservations not enabled for QOS 'nopr'\n"},
      {"qos the user may use", Alice, PR, TRUE, ""},
      {"qos the user may not use", Eve, PR, FALSE, "access denied to QOS 'pr'\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // An empty reservation is enough, because creating one is judged by its QoS and the requester,
    // not by an owner or an access list.
    krsv_t R{};
    R.Q = C.Q;
    // The administrator flag is optional: a null pointer is accepted here.
    EXPECT_EQ(C.Want, KUICheckAuthorization(C.Who, nullptr, &R, kxoRsv, kcsKRsvCtl, krcmCreate,
                                            nullptr, EMsg, sizeof(EMsg)));
    EXPECT_STREQ(C.Msg, EMsg);
    // A QoS named in the request is left as it is, whether the request is granted or refused.
    EXPECT_EQ(C.Q, R.Q);
  }

  // Without a QoS the requestor's default is taken and kept.
  krsv_t R{};
  // The first default of the user is used. PR suits her, so the request passes and the reservation
  // ends up with this QoS, as the last check of this block shows.
  Alice->F.QDef[0] = PR;
  EXPECT_TRUE(KUICheckAuthorization(Alice, nullptr, &R, kxoRsv, kcsKRsvCtl, krcmCreate, nullptr,
                                    EMsg, sizeof(EMsg)));
  EXPECT_EQ(PR, R.Q);

  // Without any default the scheduler's default QoS decides, and is named on refusal.
  krsv_t R2{};
  // eve has no default of her own, so the search goes on to this one. It lacks the flag for
  // personal reservations, which makes the request fail.
  KSched.DefaultQ = NoPR;
  EXPECT_FALSE(KUICheckAuthorization(Eve, nullptr, &R2, kxoRsv, kcsKRsvCtl, krcmCreate, nullptr,
                                     EMsg, sizeof(EMsg)));
  EXPECT_STREQ("personal reservations not enabled for QOS 'nopr'\n", EMsg);
  // The scheduler's default was used for the decision but is not stored in the refused
  // reservation.
  EXPECT_EQ(nullptr, R2.Q);
}

} // namespace ui_authorize_test
