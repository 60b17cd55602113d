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
#include <fstream>
#include <sstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "KACL.h"
#include "KCPLoad.h"
#include "KCPObject.h"
#include "KCPSpool.h"
#include "KCPSpoolReset.h"
#include "KCred.h"
#include "KCredShow.h"
#include "KFU.h"
#include "KJobAttrText.h"
#include "KJobLife.h"
#include "KJobQueue.h"
#include "KJobReserve.h"
#include "KJobState.h"
#include "KJobSetAttr.h"
#include "KJobSpool.h"
#include "KJobTable.h"
#include "KJobFind.h"
#include "KLog.h"
#include "KMB.h"
#include "KNat.h"
#include "KNode.h"
#include "KNodeDir.h"
#include "KTList.h"
#include "KUHash.h"
#include "KCredConst.h"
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
#include "KS3Queue.h"
#include "KSRConfig.h"
#include "KSRTable.h"
#include "KReqAttr.h"
#include "KStatRegister.h"
#include "KSysRegister.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KTestUtil.h"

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
    ClearModel();
    KStatReset();
    KCredTableReset();
    KQOSTableReset();
    KFUCacheInitialize(&KSched.Time);
    Defaults();
  }

  void TearDown() override
  {
    KStatReset();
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

  // The settings a server has after its configuration: the libraries' tables registered, clock,
  // paths, partitions, the internal queue.
  void Defaults()
  {
    KSysRegister();
    KCredRegister();
    KNodeRegister();
    KJobRegister();
    KReqRegister();
    KRsvRegister();
    KRMRegister();
    KStatRegister();
    KJobSpoolRegister();
    KSched.Time = KCPModelNow;
    KSched.Iteration = 0; // a starting server: the first scheduling pass reads the spool files
    KSched.Mode = ksmNormal;
    KSched.M[kxoNode] = 64;
    KSched.JobMaxTaskCount = 64;
    KSched.JobMaxNodeCount = 64;
    KSched.LoadAllJobCP = TRUE;
    KCP.CPExpirationTime = 3000000;
    KCP.CPJobExpirationTime = 30000;
    KUStrCpy(KCP.CPFileName, CPFile.c_str(), sizeof(KCP.CPFileName));
    KUStrCpy(KSched.CheckpointDir, SpoolDir.c_str(), sizeof(KSched.CheckpointDir));
    KParSetDefaults(&KPar[0]);
    KPar[0].Index = 0;
    KPar[0].ConfigNodes = 2;
    KPar[1].ConfigNodes = 2;
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    KPar[1].Index = 1;
    KUStrCpy(KPar[1].Name, "base", sizeof(KPar[1].Name));
    KCredRegisterTables();
    krm_t *IRM = nullptr;
    KRMGetInternal(&IRM);
  }

  // Drops every table a restart loses; files stay.
  static void ClearModel()
  {
    KRsvFreeTable();
    KSRFreeTable();
    KCPSpoolReset();
    KJobTablesReset();
    KNodeTableReset();
    KRMTableReset();
    KTListReset();
  }

  // What a stopped server leaves: every table dropped, the defaults made again.
  void DropModel()
  {
    KSched.Shutdown = TRUE; // a stopping server keeps its jobs' spool files
    ClearModel();
    KCredTableReset();
    KQOSTableReset();
    KSchedReset();
    KParReset();
    KCPLoadReset();
    KCPFreeBuffers();
    KCPReset();
    Defaults();
  }

  // A restart: every table dropped, the configuration applied again (Defaults and the
  // credentials and nodes Recreate makes, as configuration and resource managers would), then
  // the load passes of a starting server.
  template <typename F> void Restart(F Recreate)
  {
    DropModel();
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
    KGroupFind("staff", &J->Credential.G);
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

  // Every attribute of J with a text form, one "name=value" line each, but those every load
  // derives afresh rather than reads: the time the record was made, the partition access
  // (from partitions and credentials) and the termination deadline.
  static std::string JobListing(const kjob_t *J)
  {
    static const std::set<int> Fresh = {kjaCTime, kjaPAL, kjaEffPAL, kjaTermTime};
    std::string Out, V;
    for (int A = kjaNONE + 1; A < kjaLAST; A++) {
      if (Fresh.count(A) != 0)
        continue;
      if (KJobAToString(J, static_cast<KJobAttrEnum>(A), V) == SUCCESS && !V.empty())
        Out += std::string(KJobAttr[A]) + "=" + V + "\n";
    }
    for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
      Out += std::string("message=") + ((M->Data != nullptr) ? M->Data : "") + "\n";
    return Out;
  }

  // Every attribute of N with a text form.
  static std::string NodeListing(knode_t *N)
  {
    std::string Out, V;
    for (int A = knaNONE + 1; A < knaLAST; A++) {
      if (KNodeAttr[A] == nullptr)
        break;
      V.clear();
      if (KNodeAToString(N, static_cast<KNodeAttrEnum>(A), V, nullptr) == SUCCESS && !V.empty())
        Out += std::string(KNodeAttr[A]) + "=" + V + "\n";
    }
    for (const kmb_t *M = N->MB; M != nullptr; M = M->Next)
      Out += std::string("message=") + ((M->Data != nullptr) ? M->Data : "") + "\n";
    return Out;
  }

  // Every attribute of a credential with a text form, then its usage statistics. (Fairshare
  // usage is kept in the fairshare window files, not in the checkpoint.)
  static std::string CredListing(void *O, KXMLOTypeEnum OType)
  {
    const kgcred_t *C = static_cast<const kgcred_t *>(O);
    std::string Out = "jobs=" + std::to_string(C->Stat.JC) + " run=" + std::to_string(C->Stat.PSRun) +
                      " dedicated=" + std::to_string(C->Stat.PSDedicated) + "\n";
    std::string V;
    for (int A = kcaNONE + 1; A < kcaLAST; A++) {
      V.clear();
      if (KCredAToString(O, OType, static_cast<KCredAttrEnum>(A), &V, kfmNONE, nullptr,
                         nullptr) == SUCCESS &&
          !V.empty())
        Out += std::string(KCredAttr[A]) + "=" + V + "\n";
    }
    return Out;
  }

  // The text listings of every object kind of the model, by kind and name.
  static std::map<std::string, std::string> Listings()
  {
    std::map<std::string, std::string> L;
    for (int I = 0;; I++) {
      knode_t *N = KNodeDirGet(I);
      if (N == nullptr)
        break;
      L[std::string("node ") + N->Name] = NodeListing(N);
    }
    for (auto [HT, Kind, OType] : {std::tuple{&KUserHT, "user ", kxoUser},
                                   std::tuple{&KAcctHT, "account ", kxoAcct}}) {
      khashiter_t Iter;
      KUHTIterInit(&Iter);
      char *Name = nullptr;
      void *O = nullptr;
      while (KUHTIterate(HT, &Name, &O, nullptr, &Iter) == SUCCESS)
        if (Name != nullptr && O != nullptr)
          L[Kind + std::string(Name)] = CredListing(O, OType);
    }
    for (const auto &E : KRsvHT)
      L[std::string("rsv ") + E.first] = RsvListing(E.second);
    for (const ksrsv_t *SR : KSRsv) {
      std::string T = "tasks=" + std::to_string(SR->ReqTC) + " idle=" + std::to_string(SR->IdleTime) +
                      " total=" + std::to_string(SR->TotalTime) + " disabled=";
      for (int I = 0; I < 4; I++)
        T += std::to_string(SR->DisabledTimes[I]) + ",";
      L[std::string("standing ") + SR->Name] = T;
    }
    job_iter It;
    kjob_t *J = nullptr;
    KJobIterInit(&It);
    while (KJobTableIterate(&It, &J) == SUCCESS)
      L[std::string("job ") + J->Name] = JobListing(J);
    KCJobIterInit(&It);
    while (KCJobTableIterate(&It, &J) == SUCCESS)
      L[std::string("completed job ") + J->Name] = JobListing(J);
    return L;
  }

  // The configuration and resource-manager side of the model: what a restarted server has
  // again before it loads the checkpoint.
  static void ModelFrame()
  {
    User("alice")->F.CredPriority = 40;
    User("bob");
    Acct("physics");
    kgcred_t *G = nullptr;
    ASSERT_EQ(SUCCESS, KGroupAdd("staff", &G));
    for (const char *Name : {"n1", "n2"}) {
      knode_t *N = nullptr;
      ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N));
      N->CRes.Procs = N->ARes.Procs = 8;
      N->State = N->EState = knsIdle;
      N->PtIndex = 1;
      N->Priority = 12;
      bmset(&N->IFlags, knifRMDetected);
    }
    ksrsv_t *SR = nullptr;
    ASSERT_EQ(SUCCESS, KSRAdd("nightly", &SR));
    SR->ReqTC = 2;
    SR->Period = kpDay;
  }

  // Builds a model through the model's own functions.
  static void BuildModel()
  {
    ModelFrame();
    kgcred_t *Alice = nullptr, *Bob = nullptr, *Phys = nullptr;
    KUserFind("alice", &Alice);
    KUserFind("bob", &Bob);
    KAcctFind("physics", &Phys);
    KMBAdd(&Bob->MB, "quota:over quota\ntwice", "admin", kmbtOther, KCPModelNow + 5000, 1,
           nullptr);
    Bob->Stat.JC = 5;
    Bob->Stat.PSRun = 1234.5;
    Phys->Stat.PSDedicated = 4321.25;

    knode_t *N1 = nullptr;
    KNodeFind("n1", &N1);
    KMBAdd(&N1->MB, "disk check failed\nretry at noon", "rm", kmbtOther, KCPModelNow + 7000, 3,
           nullptr);

    ksrsv_t *SR = nullptr;
    KSRFind("nightly", &SR);
    SR->IdleTime = 1234.5;
    SR->TotalTime = 9876.25;
    SR->DisabledTimes[0] = KCPModelNow + 86400;

    krsv_t *Admin = MakeRsv("maint.1", krtUser, KCPModelNow + 600, KCPModelNow + 4200, "n2");
    SetRsv(Admin, kraComment, "firmware");
    krsv_t *UR = MakeRsv("alice.2", krtUser, KCPModelNow + 300, KCPModelNow + 3900, "n1", Phys,
                         Alice);
    SetRsv(UR, kraExpireTime, std::to_string(KCPModelNow + 1200).c_str());
    SetRsv(UR, kraRequiredUserList, "alice");
    KACLSet(&UR->ACL, kaUser, "alice", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);

    kjob_t *Idle = MakeJob("101", Alice, kjsIdle);
    Idle->EffQueueDuration = 60; // queued long enough to be worth a spool file
    kjob_t *Run = MakeJob("102", Bob, kjsRunning);
    Run->StartTime = Run->DispatchTime = KCPModelNow - 300;
    Run->AWallTime = 300; // running since its start
    KMBAdd(&Run->MessageBuffer, "started late\nnode was busy", "rm", kmbtOther,
           KCPModelNow + 3000, 1, nullptr);
    kjob_t *Done = MakeJob("103", Alice, kjsCompleted);
    Done->StartTime = KCPModelNow - 500;
    Done->CompletionTime = KCPModelNow - 100;
    Done->CompletionCode = 3;
    ASSERT_EQ(SUCCESS, KQueueAddCJob(Done));
  }

  // Nodes are restored on demand, when the resource manager reports them again.
  static void RestoreNodes()
  {
    for (int I = 0;; I++) {
      knode_t *N = KNodeDirGet(I);
      if (N == nullptr)
        break;
      ASSERT_EQ(SUCCESS, KCPRestore(kcpNode, N->Name, N, nullptr));
    }
  }

  static std::string Diff(const std::map<std::string, std::string> &A,
                          const std::map<std::string, std::string> &B)
  {
    std::string Out;
    for (const auto &E : A) {
      auto It = B.find(E.first);
      if (It == B.end())
        Out += "lost: " + E.first + "\n";
      else if (It->second != E.second)
        Out += "changed: " + E.first + "\n--- before\n" + E.second + "--- after\n" + It->second;
    }
    for (const auto &E : B)
      if (A.count(E.first) == 0)
        Out += "new: " + E.first + "\n";
    return Out;
  }

  // The native manager the restart cases report their job through (as configuration makes
  // it again at each start).
  static krm_t *NativeManager()
  {
    krm_t *R = nullptr;
    EXPECT_EQ(SUCCESS, KRMAdd("nat1", &R));
    if (R == nullptr)
      return nullptr;
    R->Type = krmtNative;
    R->State = krmsActive;
    R->SubType = krmstAgFull;
    R->FuncURL[krmWorkloadQuery] = "exec:///bin/true";
    return R;
  }

  // The native manager's workload query reports Line as this pass's output.
  static void NativeReports(krm_t *R, const std::string &Line)
  {
    R->ND.WorkloadQueryData = Line;
    R->WorkloadUpdateIteration = KSched.Iteration;
    int W = -1, N = -1;
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KNatWorkloadQuery(R, &W, &N, Msg, nullptr)) << Msg;
    EXPECT_EQ(1, W);
  }

  // What a job handed to the native manager holds that the manager's report does not give.
  static std::string NativeJobSaved(const kjob_t *J)
  {
    std::string Out;
    for (KJobAttrEnum A : {kjaHold, kjaIWD, kjaJobName, kjaUser, kjaGroup, kjaDRM, kjaCmdFile}) {
      std::string V;
      KJobAToString(J, A, V);
      Out += std::string(KJobAttr[A]) + "=" + V + "\n";
    }
    // No text form: read from the job itself.
    Out += std::string(KJobAttr[kjaSubmitDir]) + "=" +
           ((J->Env.SubmitDir != nullptr) ? J->Env.SubmitDir : "(unset)") + "\n";
    return Out;
  }

  // A held job of alice with a working directory, a submit directory and a name, handed to
  // the native manager, is checkpointed and the server stops; the restarted server has its
  // configuration again.
  // Returns the native manager made again (null on failure); Before is what the job's record
  // saved (NativeJobSaved).
  krm_t *HeldNativeJobAcrossAStop(std::string &Before)
  {
    ModelFrame();
    krm_t *R = NativeManager();
    if (R == nullptr)
      return nullptr;
    kgcred_t *Alice = nullptr;
    KUserFind("alice", &Alice);
    kjob_t *J = MakeJob("201", Alice, kjsIdle);
    if (J == nullptr) {
      ADD_FAILURE() << "no job made";
      return nullptr;
    }
    J->EffQueueDuration = 0; // held since its submission: never eligible
    bmset(&J->Hold, khUser);
    KJobSetText(J, J->Env.IWD, "/work/alice/run7");
    KUStrDup(&J->Env.Cmd, "/work/alice/run7/job.sh");
    KUStrDup(&J->Env.SubmitDir, "/work/alice");
    ktest::PointText(J, J->AName, nullptr);
    const char *Name = "run7";
    KJobSetAttr(J, kjaJobName, (void **)Name, kdfString, kSet);
    J->DestinationRM = R;
    KJobSetAttr(J, kjaDRMJID, (void **)"201", kdfString, kSet);
    Before = NativeJobSaved(J);
    EXPECT_EQ(TRUE, KJobShouldCheckpoint(J)) << "its record is the job's only full copy";
    EXPECT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));

    DropModel();
    ModelFrame();
    return NativeManager();
  }

  // The job of HeldNativeJobAcrossAStop comes back after the restart, and its manager R
  // reports the job (by state, user and limit only) either in the first pass before the
  // spool files are read, or only After passes later. The job comes back once, with
  // everything its record saved.
  void NativeJobAcrossARestart(bool ReportFirst, int After)
  {
    std::string Before;
    krm_t *R = HeldNativeJobAcrossAStop(Before);
    ASSERT_NE(nullptr, R);
    const std::string Report = "201 STATE=Idle UNAME=alice GNAME=staff WCLIMIT=3600\n";
    ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptSched));
    ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptRsv));
    ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptCJob));
    if (ReportFirst)
      NativeReports(R, Report); // the first pass's resource-manager cycle comes first
    ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptGeneral));
    ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
    if (!ReportFirst) {
      KSched.Iteration = After;
      KSched.Time += After;
      NativeReports(R, Report);
    }

    kjob_t *Back = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind("201", &Back, kjsmBasic));
    EXPECT_EQ(Before, NativeJobSaved(Back));
    EXPECT_EQ(R, Back->DestinationRM);
    // The manager's job, as when it reports the job first: placed on its nodes, off the
    // internal queue's list (which would send it again or defer it for want of nodes), and
    // with its task count as its one form (start and reservation try a job's forms only).
    EXPECT_EQ(R->Index, Back->Req[0]->RMIndex);
    EXPECT_EQ(1, Back->Req[0]->TaskRequestList[1]);
    krm_t *IRM = nullptr;
    KRMGetInternal(&IRM);
    EXPECT_EQ(FALSE, KS3HasLocalJob(IRM, "201"));
    size_t Jobs = 0;
    job_iter It;
    kjob_t *X = nullptr;
    KJobIterInit(&It);
    while (KJobTableIterate(&It, &X) == SUCCESS)
      Jobs++;
    EXPECT_EQ(1u, Jobs) << "the job comes back once";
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

// The statistics grid with its totals and the system statistics through KCPCreate and the
// scheduler and general load passes.
TEST_F(KCPModelTest, StatisticsComeBackWithEveryStoredValue)
{
  struct Row { const char *Name; kust_t *(*Cell)(); int JC; double PSRun, PSDed, MaxXF; };
  const Row Rows[] = {
    {"whole-system total", [] { return &KPar[0].S; }, 41, 1000.5, 2000.25, 3.5},
    {"walltime-step total", [] { return &KStat.CTotal[3]; }, 7, 70.5, 80.5, 1.25},
    {"processor-step total", [] { return &KStat.RTotal[2]; }, 9, 90.0, 95.0, 2.0},
    {"grid cell", [] { return &KStat.Grid[1][2]; }, 4, 40.75, 44.0, 1.5},
  };
  auto Dress = [] {
    KStat.P.ProcStepCount = 2;
    KStat.P.TimeStepCount = 3;
  };
  Dress();
  for (const Row &R : Rows) {
    kust_t *S = R.Cell();
    S->JC = R.JC;
    S->PSRun = R.PSRun;
    S->PSDedicated = R.PSDed;
    S->MaxXFactor = R.MaxXF;
  }
  KStat.TotalPHAvailable = 512.125;
  KStat.TotalPHBusy = 256.5;
  KStat.InitTime = KCPModelNow - 86400;
  KStat.SuccessfulJobsCompleted = 33;
  KStat.EvalJC = 99;
  KStat.MinEff = 42.5;
  KStat.MinEffIteration = 17;
  KStat.TotalPHDed = 128.25;
  KStat.TotalPHJReserved = 64.5;
  KPar[0].S.MaxBypass = 6;
  KPar[0].S.MaxQTS = 7200;
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
  const std::string Text = [&] {
    std::ifstream In(CPFile);
    std::stringstream SS;
    SS << In.rdbuf();
    return SS.str();
  }();
  EXPECT_NE(std::string::npos, Text.find("\n\n")) << "an empty line follows the system statistics";

  Restart([&] {
    KStatReset();
    Dress();
  });
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const kust_t *S = R.Cell();
    EXPECT_EQ(R.JC, S->JC);
    EXPECT_DOUBLE_EQ(R.PSRun, S->PSRun);
    EXPECT_DOUBLE_EQ(R.PSDed, S->PSDedicated);
    EXPECT_DOUBLE_EQ(R.MaxXF, S->MaxXFactor);
  }
  EXPECT_DOUBLE_EQ(512.125, KStat.TotalPHAvailable);
  EXPECT_DOUBLE_EQ(256.5, KStat.TotalPHBusy);
  EXPECT_EQ(KCPModelNow - 86400, KStat.InitTime);
  EXPECT_EQ(33, KStat.SuccessfulJobsCompleted);
  EXPECT_EQ(99, KStat.EvalJC);
  EXPECT_DOUBLE_EQ(42.5, KStat.MinEff);
  EXPECT_EQ(17, KStat.MinEffIteration);
  EXPECT_DOUBLE_EQ(128.25, KStat.TotalPHDed);
  EXPECT_DOUBLE_EQ(64.5, KStat.TotalPHJReserved);
  EXPECT_EQ(6, KPar[0].S.MaxBypass);
  EXPECT_EQ(7200u, KPar[0].S.MaxQTS);
}

// A whole model built through the model's own functions is written, every table dropped, and
// loaded by the passes of a starting server: every object kind lists as it did.
TEST_F(KCPModelTest, WholeModelListsTheSameAfterARestart)
{
  BuildModel();
  const auto Before = Listings();
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));

  for (const char *Key : {"node n1", "user bob", "account physics", "rsv maint.1", "rsv alice.2",
                          "standing nightly", "job 101", "job 102", "completed job 103"})
    ASSERT_EQ(1u, Before.count(Key)) << Key << " is part of the model";

  Restart([] { ModelFrame(); });
  RestoreNodes();
  const auto After = Listings();
  EXPECT_EQ("", Diff(Before, After));
}

// The writer is killed at random points of a checkpoint write, again and again: every
// restart finds a complete checkpoint and spool files that give back the whole model.
TEST_F(KCPModelTest, WholeModelSurvivesAKilledCheckpointWrite)
{
  BuildModel();
  const auto Before = Listings();
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));

  std::mt19937 RNG(20261215);
  std::uniform_int_distribution<int> Writes(0, 4);
  std::uniform_int_distribution<int> ExtraMicros(0, 4000);
  for (int Round = 0; Round < 8; Round++) {
    SCOPED_TRACE("round " + std::to_string(Round));
    if (Round > 0) {
      // The previous round's restart left the model loaded: the next writer saves that.
      ASSERT_EQ("", Diff(Before, Listings()));
    }
    int Fds[2];
    ASSERT_EQ(0, pipe(Fds));
    pid_t Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      close(Fds[0]);
      for (;;) {
        if (KCPCreate(CPFile.c_str()) == SUCCESS) {
          char B = 1;
          if (write(Fds[1], &B, 1) != 1)
            _exit(2); // the parent is gone
        }
      }
    }
    close(Fds[1]);
    const int Want = Writes(RNG);
    bool Stalled = false;
    for (int W = 0; W < Want && !Stalled; W++) {
      // Bounded: a writer that stops reporting must not hang the test.
      pollfd P{Fds[0], POLLIN, 0};
      char B;
      Stalled = (poll(&P, 1, 20000) != 1 || read(Fds[0], &B, 1) != 1);
    }
    usleep(static_cast<useconds_t>(ExtraMicros(RNG)));
    kill(Pid, SIGKILL);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    close(Fds[0]);
    ASSERT_FALSE(Stalled) << "the writer stopped reporting finished checkpoints";
    ASSERT_TRUE(WIFSIGNALED(Status)) << "the writer stopped by itself: " << Status;

    Restart([] { ModelFrame(); });
    RestoreNodes();
    EXPECT_EQ("", Diff(Before, Listings()));
  }
}

// -- jobs a native manager runs

// A native manager reports a job's state, user and limits only: the job's spool record is
// its only full copy, kept from its migration on and read back at a restart, whether the
// manager reports the job before the spool files are read or only after them (its first
// queries failed or came late). Before, such a job had no record while idle or held and
// came back from the manager's line alone: hold, working directory and script lost.
TEST_F(KCPModelTest, ANativeJobReportedBeforeTheSpoolPassKeepsItsRecord)
{
  NativeJobAcrossARestart(true, 0);
}

TEST_F(KCPModelTest, ANativeJobReportedAfterTheSpoolPassKeepsItsRecord)
{
  NativeJobAcrossARestart(false, 0);
}

TEST_F(KCPModelTest, ANativeJobFirstReportedPassesLaterKeepsItsRecord)
{
  NativeJobAcrossARestart(false, 3);
}

// A job released after a restart but before its native manager reports it has no form yet
// (its record keeps none): the reservation finds no start and defers it for want of
// resources "at any time". The report gives the job its form; the defer, a verdict on the
// formless job, goes with it (count and migration note too). A defer for another cause
// stays.
TEST_F(KCPModelTest, ANativeJobReleasedBeforeItsFirstReportLosesTheDeferOfThatWait)
{
  for (bool ForResources : {true, false}) {
    SCOPED_TRACE(ForResources ? "deferred for want of resources" : "deferred by a failed call");
    DropModel();
    std::string Before;
    krm_t *R = HeldNativeJobAcrossAStop(Before);
    ASSERT_NE(nullptr, R);
    KSched.DeferTime = 3600;
    ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptSched));
    ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptRsv));
    ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptCJob));
    ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptGeneral));
    ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind("201", &J, kjsmBasic));
    ASSERT_EQ(0, J->DeferCount);

    // The user releases the job; the manager's node data is current, its workload query late.
    kbitmap_t User;
    bmset(&User, khUser);
    ASSERT_EQ(SUCCESS, KJobSetHoldAttr(J, &User, kUnset));
    R->NodeDataCurrent = TRUE;
    if (ForResources) {
      EXPECT_EQ(FAILURE, KJobReserve(&J, &KPar[0], 0, kjrPriority, FALSE));
      EXPECT_EQ(kjneNoResource, J->MigrateBlockReason);
    } else {
      KJobSetHold(J, khDefer, KSched.DeferTime, khrAPIFailure, "cannot reach the manager");
    }
    ASSERT_EQ(TRUE, bmisset(&J->Hold, khDefer)) << "the wait's verdict";
    ASSERT_EQ(kjsDeferred, J->EState);

    KSched.Iteration = 2;
    KSched.Time += 2;
    NativeReports(R, "201 STATE=Idle UNAME=alice GNAME=staff WCLIMIT=3600\n");
    kjob_t *Back = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind("201", &Back, kjsmBasic));
    ASSERT_EQ(1, Back->Req[0]->TaskRequestList[1]) << "adopted with its form";
    if (ForResources) {
      EXPECT_TRUE(bmisclear(&Back->Hold) == TRUE) << "nor the user's hold nor a defer";
      EXPECT_EQ(kjsIdle, Back->EState);
      EXPECT_EQ(0, Back->DeferCount);
      EXPECT_EQ(kjneNONE, Back->MigrateBlockReason);
      EXPECT_EQ(nullptr, Back->MigrateBlockMsg);
    } else {
      EXPECT_EQ(TRUE, bmisset(&Back->Hold, khDefer));
      EXPECT_EQ(kjsDeferred, Back->EState);
      EXPECT_EQ(1, Back->DeferCount);
    }
  }
}

} // namespace
