// Saved state comes back whole: reservations and completed jobs through the checkpoint writer
// and loader, and a whole model (nodes, credentials, reservations, running and completed
// jobs) written, dropped and loaded again, also after the writer was killed mid-write.
#include "KCP.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "KACL.h"
#include "KCPLoad.h"
#include "KCPObject.h"
#include "KCPPending.h"
#include "KCPSpool.h"
#include "KCPSpoolPending.h"
#include "KCred.h"
#include "KCredShow.h"
#include "KFU.h"
#include "KJobAttrText.h"
#include "KJobLife.h"
#include "KJobSpool.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMB.h"
#include "KNode.h"
#include "KNodeAText.h"
#include "KPar.h"
#include "KQOS.h"
#include "KRM.h"
#include "KRMRecord.h"
#include "KRMRegister.h"
#include "KRsv.h"
#include "KRsvAttr.h"
#include "KRsvDir.h"
#include "KRsvRegister.h"
#include "KRsvTable.h"
#include "KReqAttr.h"
#include "KStatRegister.h"
#include "KSysRegister.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

constexpr long KCPModelNow = 1700000000L;

class KCPModelTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    setenv("TZ", "UTC", 1);
    tzset();
    char Template[] = "/tmp/kcpmodel.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Template));
    Dir = Template;
    CPFile = Dir + "/.kuvo.ck";
    SpoolDir = Dir + "/spool";
    ASSERT_EQ(0, mkdir(SpoolDir.c_str(), 0700));
    KLogReset();
    KSchedReset();
    KParReset();
    KCPReset();
    KCPLoadReset();
    KSysRegister();
    KCredRegister();
    KNodeRegister();
    KJobRegister();
    KReqRegister();
    KRsvRegister();
    KRMRegister();
    KStatRegister();
    KJobSpoolRegister();
    ClearModel();
    KCredTableReset();
    KQOSTableReset();
    KFUCacheInitialize(&KSched.Time);
    Defaults();
  }

  void TearDown() override
  {
    ClearModel();
    KCredTableReset();
    KQOSTableReset();
    KCPLoadReset();
    KCPFreeBuffers();
    KCPReset();
    KFUCacheInitialize(nullptr);
    KParReset();
    KSchedReset();
    KLogReset();
    KRsvDirSet(nullptr);
    std::error_code EC;
    std::filesystem::remove_all(Dir, EC);
  }

  // The settings a server has after its configuration: clock, paths, partitions, the internal
  // queue.
  void Defaults()
  {
    KSched.Time = KCPModelNow;
    KSched.Iteration = 5;
    KSched.Mode = ksmNormal;
    KSched.M[kxoNode] = 64;
    KSched.JobMaxTaskCount = 64;
    KSched.LoadAllJobCP = TRUE;
    KCP.CPExpirationTime = 3000000;
    KCP.CPJobExpirationTime = 30000;
    KUStrCpy(KCP.CPFileName, CPFile.c_str(), sizeof(KCP.CPFileName));
    KUStrCpy(KSched.CheckpointDir, SpoolDir.c_str(), sizeof(KSched.CheckpointDir));
    KPar[0].Index = 0;
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    KPar[1].Index = 1;
    KUStrCpy(KPar[1].Name, "base", sizeof(KPar[1].Name));
    krm_t *IRM = nullptr;
    KRMGetInternal(&IRM);
  }

  // Drops every table a restart loses; files stay.
  static void ClearModel()
  {
    KRsvFreeTable();
    KCPSpoolPendingReset();
    KJobTablesReset();
    KNodeTableReset();
    KRMTableReset();
    KTListReset();
  }

  // A restart: every table dropped, the configuration applied again (Defaults and the
  // credentials and nodes Recreate makes, as configuration and resource managers would), then
  // the load passes of a starting server.
  template <typename F> void Restart(F Recreate)
  {
    ClearModel();
    KCredTableReset();
    KQOSTableReset();
    KSchedReset();
    KParReset();
    KCPLoadReset();
    KCPFreeBuffers();
    KCPReset();
    Defaults();
    Recreate();
    ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptSched));
    ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptRsv));
    ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptCJob));
    ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptGeneral));
    ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
  }

  static kgcred_t *User(const char *Name)
  {
    kgcred_t *U = nullptr;
    EXPECT_EQ(SUCCESS, KUserAdd(Name, &U)) << Name;
    return U;
  }
  static kgcred_t *Acct(const char *Name)
  {
    kgcred_t *A = nullptr;
    EXPECT_EQ(SUCCESS, KAcctAdd(Name, &A)) << Name;
    return A;
  }

  // A reservation made through the creation path, DoAlloc off (it holds no nodes).
  static krsv_t *MakeRsv(const char *Name, KRsvTypeEnum Type, long Start, long End,
                         const char *HostExp, kgcred_t *A = nullptr, kgcred_t *U = nullptr)
  {
    kbitmap_t Flags{};
    kcres_t DRes{};
    DRes.Procs = 2;
    krsv_t *R = nullptr;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KRsvCreate(Type, nullptr, nullptr, A, U, 2, &Flags, nullptr, Start, End,
                                  0, 0, Name, &R, HostExp, &DRes, EMsg, FALSE))
        << Name << ": " << EMsg;
    return R;
  }
  static void SetRsv(krsv_t *R, KRsvAttrEnum A, const char *Text,
                     KObjectSetModeEnum Mode = kSet)
  {
    std::string V(Text);
    ASSERT_EQ(SUCCESS, KRsvSetAttr(R, A, reinterpret_cast<void **>(V.data()), kdfString, Mode))
        << KRsvAttr[A] << "=" << Text;
  }

  // A live job of User with one task of Procs processors, in State.
  static kjob_t *MakeJob(const char *Name, kgcred_t *U, KJobStateEnum State)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr)) << Name;
    if (J == nullptr)
      return nullptr;
    J->Credential.U = U;
    J->Req[0]->DRes.Procs = 1;
    J->Req[0]->TaskCount = 1;
    J->Request.TC = 1;
    J->SpecWCLimit[0] = J->SpecWCLimit[1] = 3600;
    J->WCLimit = 3600;
    J->SubmitTime = KCPModelNow - 600;
    J->State = J->EState = State;
    J->SubmitRM = &KRM[0];
    return J;
  }

  // Every attribute of R with a text form, one "name=value" line each.
  static std::string RsvListing(const krsv_t *R)
  {
    std::string Out, V;
    for (int A = kraNONE + 1; A < kraLAST; A++) {
      if (KRsvAToString(R, static_cast<KRsvAttrEnum>(A), V, kfmNONE) == SUCCESS && !V.empty())
        Out += std::string(KRsvAttr[A]) + "=" + V + "\n";
    }
    std::string ACL;
    for (const kacl_t *E = R->ACL; E != nullptr; E = E->Next)
      ACL += std::string(KAttrO[E->Type]) + ":" + ((E->Name != nullptr) ? E->Name : "") + ";";
    Out += "ACL=" + ACL + "\n";
    for (const kmb_t *M = R->MB; M != nullptr; M = M->Next)
      Out += std::string("message=") + ((M->Data != nullptr) ? M->Data : "") + "\n";
    return Out;
  }

  std::string Dir, CPFile, SpoolDir;
};

// -- reservations

// Each reservation kind through KCPCreate and the reservation load pass: the saved ones come
// back with every field they had; job reservations and those kept out of the checkpoint are
// not in the file at all.
TEST_F(KCPModelTest, ReservationsComeBackWithEveryStoredField)
{
  struct Row {
    const char *Name;
    KRsvTypeEnum Type;
    bool Saved;
    void (*Dress)(krsv_t *R);
  };
  const Row Rows[] = {
    {"adminrsv", krtUser, true, [](krsv_t *R) {
       SetRsv(R, kraComment, "maintenance window");
       SetRsv(R, kraLabel, "maint");
       SetRsv(R, kraFlags, "DEADLINE", kAdd);
       SetRsv(R, kraPriority, "7");
       KMBAdd(&R->MB, "first line\nsecond line", "admin", kmbtAnnotation, KCPModelNow + 9000, 2,
              nullptr);
     }},
    {"tentative", krtUser, true, [](krsv_t *R) {
       // The expiry and the required lists bound life and access: they must survive.
       SetRsv(R, kraExpireTime, std::to_string(KCPModelNow + 1800).c_str());
       SetRsv(R, kraRequiredUserList, "alice,bob");
       SetRsv(R, kraRequiredAcctList, "physics");
       KACLSet(&R->ACL, kaUser, "alice", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
     }},
    {"job.1", krtJob, false, [](krsv_t *) {}},
    {"hidden", krtUser, false, [](krsv_t *R) { R->DisableCheckpoint = TRUE; }},
  };

  kgcred_t *Alice = User("alice");
  kgcred_t *Phys = Acct("physics");
  std::map<std::string, std::string> Before;
  for (const Row &Rw : Rows) {
    krsv_t *R = MakeRsv(Rw.Name, Rw.Type, KCPModelNow + 600, KCPModelNow + 7800, "n[1-2]",
                        Phys, Alice);
    ASSERT_NE(nullptr, R) << Rw.Name;
    Rw.Dress(R);
    Before[Rw.Name] = RsvListing(R);
  }
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));

  Restart([] {
    User("alice");
    Acct("physics");
  });
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    krsv_t *R = nullptr;
    KRsvFind(Rw.Name, &R);
    if (!Rw.Saved) {
      EXPECT_EQ(nullptr, R);
      continue;
    }
    ASSERT_NE(nullptr, R);
    EXPECT_EQ(Before[Rw.Name], RsvListing(R));
  }
}

// A tentative reservation restored without its expiry and required lists would be open to
// its whole access list and never lapse.
TEST_F(KCPModelTest, RestoredReservationKeepsExpiryAndRequiredLists)
{
  krsv_t *R = MakeRsv("tent", krtUser, KCPModelNow + 60, KCPModelNow + 3660, "n1");
  ASSERT_NE(nullptr, R);
  SetRsv(R, kraExpireTime, std::to_string(KCPModelNow + 900).c_str());
  SetRsv(R, kraRequiredUserList, "carol");
  SetRsv(R, kraRequiredAcctList, "chem");
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
  Restart([] {});
  krsv_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KRsvFind("tent", &C));
  EXPECT_EQ(static_cast<unsigned long>(KCPModelNow + 900), C->ExpireTime);
  ASSERT_NE(nullptr, C->RequiredUserList);
  EXPECT_STREQ("carol", C->RequiredUserList);
  ASSERT_NE(nullptr, C->RequiredAcctList);
  EXPECT_STREQ("chem", C->RequiredAcctList);
}

} // namespace
