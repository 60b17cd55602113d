// The native job actions and job submission: the argument vector each one runs and what it
// does to the job.
#include "KNat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <functional>
#include <set>
#include <sstream>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "KJobSetAttr.h"
#include "KJobSpool.h"
#include "KJobState.h"
#include "KNL.h"
#include "KRMDir.h"
#include "KUBitmap.h"
#include "KNatTestUtil.h"
#include "KRMDir.h"
#include "KRMRegister.h"
#include "KUStr.h"

namespace {

class KNatJobTest : public KNatTestFixture {
 protected:
  void SetUp() override
  {
    KNatTestFixture::SetUp();
    KSched.M[kxoNode] = 64;
    KSched.JobMaxTaskCount = 64;
    ASSERT_EQ(SUCCESS, KNodeAdd("alpha", &Alpha));
    ASSERT_EQ(SUCCESS, KNodeAdd("beta", &Beta));
    // The job's user is a name only, run with the test's own ids: a user alice of this
    // machine must not lend it her home directory.
    KSched.OSCredLookup = kapNever;
    ASSERT_EQ(SUCCESS, KUserAdd("alice", &Alice));
    ASSERT_EQ(SUCCESS, KGroupAdd("staff", &Staff));
    Alice->OID = KSched.UID;
    Staff->OID = KSched.GID;
    KSched.AllowRootJobs = TRUE; // the tests run as root; the refusal has its own test
    for (KRMAttrEnum A : {krmaJobStartURL, krmaJobCancelURL, krmaJobModifyURL,
                          krmaJobRequeueURL, krmaJobSuspendURL, krmaJobResumeURL})
      SetURL(A, "exec://" + ArgDump);
  }
  // Job 5501 of alice, id 1234.head at the manager, two tasks on alpha and one on beta.
  kjob_t *Placed()
  {
    kjob_t *J = Job("5501");
    KJobSetText(J, J->DRMJID, "1234.head");
    J->Credential.U = Alice;
    J->Credential.G = Staff;
    J->TaskMap = static_cast<int *>(calloc(4, sizeof(int)));
    J->TaskMap[0] = J->TaskMap[1] = Alpha->Index;
    J->TaskMap[2] = Beta->Index;
    J->TaskMap[3] = -1;
    J->TaskMapSize = 4;
    KNLSetNodeAtIndex(&J->NodeList, 0, Alpha);
    KNLSetTCAtIndex(&J->NodeList, 0, 2);
    KNLSetNodeAtIndex(&J->NodeList, 1, Beta);
    KNLSetTCAtIndex(&J->NodeList, 1, 1);
    KNLTerminateAtIndex(&J->NodeList, 2);
    return J;
  }
  // Whether /dev/shm is a memory file system (where the copies go); the tests of copies
  // in memory are skipped where it is not.
  static bool ShmIsMemory()
  {
    struct statfs FS;
    return statfs("/dev/shm", &FS) == 0 && FS.f_type == 0x01021994;
  }
  // The script copy directory a server on home Home uses (the home is left set).
  static std::string CopyDirOf(const char *Home)
  {
    KUStrCpy(KSched.CfgDir, Home, sizeof(KSched.CfgDir));
    return KNatScriptDir();
  }
  knode_t *Alpha = nullptr, *Beta = nullptr;
  kgcred_t *Alice = nullptr, *Staff = nullptr;
};

TEST_F(KNatJobTest, ActionsRunTheirArgumentVectorAndSetState)
{
  struct Row {
    const char *Name;
    KJobStateEnum Before;
    int (*Act)(kjob_t *, krm_t *, char *);
    const char *WantArgs;
    KJobStateEnum After;
  };
  const Row Rows[] = {
      {"start", kjsIdle,
       [](kjob_t *J, krm_t *R, char *M) { return KNatJobStart(J, R, M, nullptr); },
       "1234.head\nalpha,alpha,beta\nalice\n", kjsIdle},
      {"cancel", kjsRunning,
       [](kjob_t *J, krm_t *R, char *M) { return KNatJobCancel(J, R, "why", M, nullptr); },
       "1234.head\n", kjsRunning},
      {"requeue running", kjsRunning,
       [](kjob_t *J, krm_t *R, char *M) { return KNatJobRequeue(J, R, nullptr, M, nullptr); },
       "1234.head\n", kjsIdle},
      // Its processes are stopped on its nodes: the program must end them.
      {"requeue suspended", kjsSuspended,
       [](kjob_t *J, krm_t *R, char *M) { return KNatJobRequeue(J, R, nullptr, M, nullptr); },
       "1234.head\n", kjsIdle},
      {"requeue idle runs nothing", kjsIdle,
       [](kjob_t *J, krm_t *R, char *M) { return KNatJobRequeue(J, R, nullptr, M, nullptr); },
       "", kjsIdle},
      {"suspend running", kjsRunning,
       [](kjob_t *J, krm_t *R, char *M) { return KNatJobSuspend(J, R, M, nullptr); }, "5501\n",
       kjsSuspended},
      {"suspend idle runs nothing", kjsIdle,
       [](kjob_t *J, krm_t *R, char *M) { return KNatJobSuspend(J, R, M, nullptr); }, "",
       kjsSuspended},
      {"resume suspended", kjsSuspended,
       [](kjob_t *J, krm_t *R, char *M) { return KNatJobResume(J, R, M, nullptr); }, "5501\n",
       kjsRunning},
      {"resume running runs nothing", kjsRunning,
       [](kjob_t *J, krm_t *R, char *M) { return KNatJobResume(J, R, M, nullptr); }, "",
       kjsRunning},
      {"modify", kjsIdle,
       [](kjob_t *J, krm_t *R, char *M) {
         return KNatJobModify(J, R, "AllocNodeList", nullptr, "a\"b; $(id)\n  ", kAdd, M, nullptr);
       },
       "-j\n1234.head\n--add\nTASKLIST=a\"b; $(id)\n", kjsIdle},
      {"modify names the resource of a list", kjsRunning,
       [](kjob_t *J, krm_t *R, char *M) {
         return KNatJobModify(J, R, "Resource_List", "walltime", "300", kSet, M, nullptr);
       },
       "-j\n1234.head\n--set\nResource_List.walltime=300\n", kjsRunning},
      {"modify comment runs nothing", kjsIdle,
       [](kjob_t *J, krm_t *R, char *M) {
         return KNatJobModify(J, R, "Comment", nullptr, "x", kSet, M, nullptr);
       },
       "", kjsIdle},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    kjob_t *J = Placed();
    KJobSetState(J, W.Before);
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, W.Act(J, R, Msg)) << Msg;
    EXPECT_EQ(W.WantArgs, Args());
    EXPECT_EQ(W.After, J->State);
    for (auto It = Jobs.begin(); It != Jobs.end(); It = Jobs.erase(It))
      KJobRemove(&*It);
  }
}

TEST_F(KNatJobTest, CancelOnStorageUsesNameAndNeedsNoUrl)
{
  kjob_t *J = Placed();
  bmset(&R->RTypes, krmrtStorage);
  ASSERT_EQ(SUCCESS, KNatJobCancel(J, R, nullptr, nullptr, nullptr));
  EXPECT_EQ("5501\n", Args());
  EXPECT_TRUE(bmisset(&J->IFlags, kjifWasCanceled));
  R->ND.Path[krmJobCancel].clear();
  EXPECT_EQ(SUCCESS, KNatJobCancel(J, R, nullptr, nullptr, nullptr));
  bmclear(&R->RTypes);
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KNatJobCancel(J, R, nullptr, Msg, nullptr));
  EXPECT_STREQ("URL not specified", Msg);
}

TEST_F(KNatJobTest, FailedStartLeavesMessageOnJob)
{
  kjob_t *J = Placed();
  SetURL(krmaJobStartURL, "exec://" + Script("nostart", "exit 1\n"));
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KNatJobStart(J, R, Msg, nullptr));
  ASSERT_NE(nullptr, J->MessageBuffer);
  EXPECT_STREQ("cannot start job - request failed with rc=1", J->MessageBuffer->Data);
  kjob_t *Empty = Job("5502");
  EXPECT_EQ(FAILURE, KNatJobStart(Empty, R, Msg, nullptr));
  EXPECT_STREQ("invalid hostlist", Msg);
}

TEST_F(KNatJobTest, FailedStateActionsKeepStateAndSayWhy)
{
  kjob_t *J = Placed();
  KJobSetState(J, kjsRunning);
  SetURL(krmaJobSuspendURL, "exec://" + Script("nosus", "exit 1\n"));
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KNatJobSuspend(J, R, Msg, nullptr));
  EXPECT_STREQ("cannot execute suspend command", Msg);
  EXPECT_EQ(kjsRunning, J->State);
  R->FuncURL[krmJobRequeue].clear();
  R->ND.Path[krmJobRequeue].clear();
  EXPECT_EQ(FAILURE, KNatJobRequeue(J, R, nullptr, Msg, nullptr));
  EXPECT_STREQ("no requeue interface defined", Msg);
}

TEST_F(KNatJobTest, SubmitRunsProgramWithAttributeWordsAndTakesItsId)
{
  kjob_t *J = Placed();
  J->SpecWCLimit[0] = 7200;
  J->Request.TC = 3;
  bmset(&R->ND.AdminExec, krmJobSubmit);
  const std::string Sub = Script("submit", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                               Work + "/args\"\n"
                                               "test -r \"$(echo \"$@\" | sed 's/.*EXEC=//;s/ .*//')\" || exit 9\n"
                                               "printf '77.head  \\n'\n");
  SetURL(krmaJobSubmitURL, "exec://" + Sub);
  char ID[64] = "", Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KNatJobSubmit("#!/bin/sh\necho hi\n", R, &J, nullptr, ID, Msg, nullptr))
      << Msg;
  EXPECT_STREQ("77.head", ID);
  const std::vector<std::string> L = ktest::Lines(Args());
  ASSERT_GE(L.size(), 7u);
  EXPECT_EQ("UNAME=alice", L[0]);
  EXPECT_EQ("NAME=5501", L[1]);
  EXPECT_EQ("GNAME=staff", L[2]);
  EXPECT_EQ("WCLIMIT=7200", L[3]);
  EXPECT_EQ("TASKS=3", L[4]);
  EXPECT_EQ("TASKLIST=alpha,alpha,beta", L[5]);
  // The copy goes to the memory directory where there is one, else to the spool.
  const std::string Dir = KNatScriptDir();
  EXPECT_EQ(0u, L.back().rfind("EXEC=" + (Dir.empty() ? Spool : Dir) + "/kuvo.job.", 0)) << L.back();
  // The script file is gone when the call returns.
  EXPECT_NE(0, access(L.back().substr(5).c_str(), F_OK));
}

// The script copy of a local submit program goes to a directory of the server's user on a
// memory file system, and only where no one else can reach into it; anywhere else it goes to
// the spool directory as before. Either way the program reads the script's exact bytes from a
// file of mode 0500, and the copy is gone when the submission returns. Rows: how the memory
// root and its directory are set up; whether the copy is in memory.
TEST_F(KNatJobTest, ScriptCopyGoesToMemoryOnlyWhereSafe)
{
  if (!ShmIsMemory())
    GTEST_SKIP() << "no memory file system at /dev/shm";
  char T[] = "/dev/shm/knat-root.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(T));
  const std::string Root = T;
  const std::string Mine = Root + "/kuvo-" + std::to_string(geteuid());
  // A root on a disk: the work directory, unless /tmp is itself a memory file system (as on
  // many machines), then the directory the test runs in.
  auto OnMemory = [](const std::string &P) {
    struct statfs M;
    return statfs(P.c_str(), &M) == 0 && (M.f_type == 0x01021994 || M.f_type == 0x858458f6);
  };
  char Here[PATH_MAX] = "";
  const std::string Disk = !OnMemory(Work) ? Work
                           : (getcwd(Here, sizeof(Here)) != nullptr && !OnMemory(Here)) ? Here
                                                                                          : "";
  struct Row {
    const char *Name;
    std::function<void()> Prepare;
    bool WantMemory;
    mode_t WantDirMode; // of Mine afterwards (0: not checked)
  };
  const std::string Other = Root + "/other";
  // The directory a path is in (the server home's copy directory is one below Mine).
  auto Parent = [](const std::string &P) { return P.substr(0, P.rfind('/')); };
  const Row Rows[] = {
      {"directory is made", [] {}, true, 0711},
      {"private directory is opened to its users", [&] { mkdir(Mine.c_str(), 0700); }, true, 0711},
      {"no root set", [&] { KNatScriptRoot = ""; }, false, 0},
      {"root on a disk", [&] { KNatScriptRoot = Disk; }, false, 0},
      {"root others may write, not sticky", [&] { chmod(Root.c_str(), 0777); }, false, 0},
      {"root sticky and open to all", [&] { chmod(Root.c_str(), 01777); }, true, 0711},
      {"directory of another user",
       [&] { mkdir(Mine.c_str(), 0711); (void)!chown(Mine.c_str(), 65534, 65534); }, false, 0},
      {"directory group may write", [&] { mkdir(Mine.c_str(), 0771); chmod(Mine.c_str(), 0771); }, false, 0771},
      {"directory is a link", [&] { mkdir(Other.c_str(), 0711); (void)!symlink(Other.c_str(), Mine.c_str()); }, false, 0},
      {"directory is a file", [&] { close(open(Mine.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); }, false, 0},
      {"remote file system", [&] { bmset(&R->Flags, krmfFSIsRemote); }, false, 0},
      // A directory found good before is looked at again at each use.
      {"found, then replaced by another user's",
       [&] {
         EXPECT_EQ(Mine, Parent(KNatScriptDir()));
         (void)!system(("rm -rf " + Mine).c_str());
         mkdir(Mine.c_str(), 0711);
         (void)!chown(Mine.c_str(), 65534, 65534);
       },
       false, 0},
      {"found, then opened to the group", [&] { EXPECT_EQ(Mine, Parent(KNatScriptDir())); chmod(Mine.c_str(), 0771); }, false, 0771},
      {"found, then replaced by a link",
       [&] {
         EXPECT_EQ(Mine, Parent(KNatScriptDir()));
         (void)!system(("rm -rf " + Mine).c_str());
         mkdir(Other.c_str(), 0711);
         (void)!symlink(Other.c_str(), Mine.c_str());
       },
       false, 0},
      {"found, then used again", [&] { EXPECT_EQ(Mine, Parent(KNatScriptDir())); }, true, 0711},
  };
  if (geteuid() != 0)
    GTEST_SKIP() << "the rows give directories to another user: run as root";
  bmset(&R->ND.AdminExec, krmJobSubmit);
  // Records where its copy was, the copy's mode and bytes.
  const std::string Sub = Script("keep", "for a in \"$@\"; do case $a in EXEC=*) f=${a#EXEC=};; esac; done\n"
                                         "printf '%s\\n' \"$f\" > \"" + Work + "/where\"\n"
                                         "stat -c %a \"$f\" > \"" + Work + "/mode\"\n"
                                         "cat \"$f\" > \"" + Work + "/copy\" || exit 9\n"
                                         "echo 5501\n");
  SetURL(krmaJobSubmitURL, "exec://" + Sub);
  const std::string Text = "#!/bin/sh\n#PBS -l walltime=60\necho 'quoted $HOME'\n\tlast";
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    if (Disk.empty() && std::string(W.Name) == "root on a disk")
      continue; // no directory on a disk to try
    (void)!system(("rm -rf " + Mine + " " + Other).c_str());
    chmod(Root.c_str(), 0755);
    KNatScriptRoot = Root;
    bmunset(&R->Flags, krmfFSIsRemote);
    W.Prepare();
    kjob_t *J = Placed();
    char ID[64] = "", Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNatJobSubmit(Text.c_str(), R, &J, nullptr, ID, Msg, nullptr)) << Msg;
    const std::vector<std::string> Where = ktest::Lines(ktest::ReadFile(Work + "/where"));
    ASSERT_EQ(1u, Where.size());
    // In memory: in the server home's own directory, one below the user's.
    const std::string In = Where[0].substr(0, Where[0].rfind('/'));
    EXPECT_EQ(W.WantMemory ? Mine : Spool, W.WantMemory ? In.substr(0, In.rfind('/')) : In)
        << Where[0];
    EXPECT_EQ(0u, Where[0].rfind(In + "/kuvo.job.", 0)) << Where[0];
    if (W.WantMemory) {
      struct stat H;
      ASSERT_EQ(0, lstat(In.c_str(), &H));
      EXPECT_TRUE(S_ISDIR(H.st_mode));
      EXPECT_EQ(0711u, H.st_mode & 07777);
    }
    EXPECT_EQ("500\n", ktest::ReadFile(Work + "/mode"));
    EXPECT_EQ(Text, ktest::ReadFile(Work + "/copy"));
    EXPECT_NE(0, access(Where[0].c_str(), F_OK)) << "the copy is left";
    struct stat St;
    if (W.WantDirMode != 0) {
      ASSERT_EQ(0, lstat(Mine.c_str(), &St));
      EXPECT_EQ(W.WantDirMode, St.st_mode & 07777);
    }
    KJobRemove(&J);
    Jobs.pop_back();
  }
  (void)!system(("rm -rf " + Root).c_str());
}

// Servers of one user on different homes keep their script copies apart: each home has its
// own directory, and a sweep (at start-up) or a job's record going takes copies of that home
// only. A sweep leaves a copy a job still names, a copy of this run, and whatever is no copy.
TEST_F(KNatJobTest, EachServerHomeKeepsItsOwnScriptCopies)
{
  if (!ShmIsMemory())
    GTEST_SKIP() << "no memory file system at /dev/shm";
  char T[] = "/dev/shm/knat-root.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(T));
  const std::string Root = T;
  KNatScriptRoot = Root;
  const std::string A = CopyDirOf("/var/lib/kuvo-a"), B = CopyDirOf("/var/lib/kuvo-b");
  ASSERT_FALSE(A.empty());
  ASSERT_FALSE(B.empty());
  EXPECT_NE(A, B);
  const std::string User = Root + "/kuvo-" + std::to_string(geteuid());
  EXPECT_EQ(User, A.substr(0, A.rfind('/')));
  EXPECT_EQ(User, B.substr(0, B.rfind('/')));
  EXPECT_EQ(A, CopyDirOf("/var/lib/kuvo-a")) << "a home's directory is the same at every start";

  const long Before = time(nullptr) - 100;
  struct File {
    std::string Path;
    bool Old;
  };
  const File Files[] = {
      {A + "/kuvo.job.lost", true},  {A + "/kuvo.job.named", true}, {A + "/kuvo.job.fresh", false},
      {A + "/notes.txt", true},      {B + "/kuvo.job.lost", true},  {Work + "/kuvo.job.lost", true},
  };
  for (const File &F : Files) {
    const int FD = open(F.Path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0500);
    ASSERT_LE(0, FD) << F.Path;
    const struct timespec When[2] = {{Before - 500, 0}, {F.Old ? Before - 500 : Before + 50, 0}};
    ASSERT_EQ(0, futimens(FD, When));
    close(FD);
  }
  kjob_t *J = Job("5601");
  KUStrDup(&J->Env.Cmd, (A + "/kuvo.job.named").c_str());
  CopyDirOf("/var/lib/kuvo-a");
  EXPECT_EQ(1, KNatScriptSweep(Before));
  struct Want {
    std::string Path;
    bool Left;
  };
  const Want AfterSweep[] = {
      {A + "/kuvo.job.lost", false}, {A + "/kuvo.job.named", true}, {A + "/kuvo.job.fresh", true},
      {A + "/notes.txt", true},      {B + "/kuvo.job.lost", true},  {Work + "/kuvo.job.lost", true},
  };
  for (const Want &W : AfterSweep)
    EXPECT_EQ(W.Left, access(W.Path.c_str(), F_OK) == 0) << W.Path << " after the sweep";

  // The job's record goes (through the record writer's removal): its copy goes with it. A
  // command file anywhere else is the user's, and stays.
  KRMRegister();
  kjob_t *K = Job("5602");
  KUStrDup(&K->Env.Cmd, (Work + "/kuvo.job.lost").c_str());
  kjob_t *L = Job("5603");
  KUStrDup(&L->Env.Cmd, (B + "/kuvo.job.lost").c_str());
  for (kjob_t *X : {J, K, L})
    EXPECT_EQ(SUCCESS, KJobRemoveCP(X));
  KRMDirReset();
  EXPECT_NE(0, access((A + "/kuvo.job.named").c_str(), F_OK)) << "the job's copy is left";
  EXPECT_EQ(0, access((Work + "/kuvo.job.lost").c_str(), F_OK));
  EXPECT_EQ(0, access((B + "/kuvo.job.lost").c_str(), F_OK)) << "another home's copy is gone";
  KSched.CfgDir[0] = '\0';
  (void)!system(("rm -rf " + Root).c_str());
}

// A clean stop takes the home's copy directory when nothing is left in it; a directory that
// still holds a copy (of a job kept for the next start) stays whole, another home's directory
// is never touched, and where no directory was made none is made.
TEST_F(KNatJobTest, CleanStopDropsOnlyAnEmptyCopyDirectory)
{
  if (!ShmIsMemory())
    GTEST_SKIP() << "no memory file system at /dev/shm";
  char T[] = "/dev/shm/knat-root.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(T));
  const std::string Root = T;
  KNatScriptRoot = Root;
  auto Exists = [](const std::string &P) { return access(P.c_str(), F_OK) == 0; };
  const std::string A = CopyDirOf("/var/lib/kuvo-a/"), B = CopyDirOf("/var/lib/kuvo-b/");
  ASSERT_FALSE(A.empty());
  ASSERT_FALSE(B.empty());

  // A's directory holds a kept job's copy: it stays with it.
  const std::string Kept = A + "/kuvo.job.kept";
  const int FD = open(Kept.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0500);
  ASSERT_LE(0, FD);
  close(FD);
  CopyDirOf("/var/lib/kuvo-a/");
  EXPECT_FALSE(KNatScriptDirDropIfEmpty());
  EXPECT_TRUE(Exists(Kept)) << "the copy of a job kept stays for the next start";
  // The next start finds it in the same directory.
  EXPECT_EQ(A, CopyDirOf("/var/lib/kuvo-a/"));

  // B's is empty: it goes; A's is left alone, and so is the user's directory.
  CopyDirOf("/var/lib/kuvo-b/");
  EXPECT_TRUE(KNatScriptDirDropIfEmpty());
  EXPECT_FALSE(Exists(B));
  EXPECT_TRUE(Exists(Kept));
  EXPECT_TRUE(Exists(A.substr(0, A.rfind('/'))));
  // Once gone, a later copy finds its directory made again.
  EXPECT_EQ(B, CopyDirOf("/var/lib/kuvo-b/"));
  EXPECT_TRUE(Exists(B));
  EXPECT_TRUE(KNatScriptDirDropIfEmpty());

  // A home that never had a directory gets none.
  KUStrCpy(KSched.CfgDir, "/var/lib/kuvo-c/", sizeof(KSched.CfgDir));
  EXPECT_FALSE(KNatScriptDirDropIfEmpty());
  std::vector<std::string> Homes;
  if (DIR *D = opendir(A.substr(0, A.rfind('/')).c_str()); D != nullptr) {
    for (const struct dirent *E = readdir(D); E != nullptr; E = readdir(D))
      if (E->d_name[0] != '.')
        Homes.push_back(E->d_name);
    closedir(D);
  }
  EXPECT_EQ((std::vector<std::string>{A.substr(A.rfind('/') + 1)}), Homes)
      << "only A's directory is left in the user's";
  KSched.CfgDir[0] = '\0';
  (void)!system(("rm -rf " + Root).c_str());
}

TEST_F(KNatJobTest, SubmitOutcomes)
{
  struct Row {
    const char *Name;
    const char *Body;
    int WantRC;
    const char *WantID, *WantMsg;
  };
  const Row Rows[] = {
      {"stderr fails", "echo 12; echo bad >&2\n", FAILURE, "", "bad\n"},
      {"exit status fails", "exit 3\n", FAILURE, "", "Job submit script "},
      {"no id takes job name", "true\n", SUCCESS, "5501", "unknown failure - no job ID detected"},
      {"long id is cut", "printf '%0100d\\n' 1\n", SUCCESS,
       "000000000000000000000000000000000000000000000000000000000000000", ""},
  };
  bmset(&R->ND.AdminExec, krmJobSubmit);
  kjob_t *J = Placed();
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    SetURL(krmaJobSubmitURL, "exec://" + Script("s" + std::to_string(I++), W.Body));
    char ID[64] = "", Msg[KMAX_LINE] = "";
    EXPECT_EQ(W.WantRC, KNatJobSubmit(nullptr, R, &J, nullptr, ID, Msg, nullptr));
    EXPECT_STREQ(W.WantID, ID);
    EXPECT_EQ(0, strncmp(Msg, W.WantMsg, strlen(W.WantMsg))) << Msg;
  }
}

TEST_F(KNatJobTest, SubmitRefusesRootJob)
{
  kjob_t *J = Placed();
  Alice->OID = 0;
  SetURL(krmaJobSubmitURL, "exec://" + ArgDump);
  char ID[64] = "", Msg[KMAX_LINE] = "";
  KSched.AllowRootJobs = FALSE;
  EXPECT_EQ(FAILURE, KNatJobSubmit(nullptr, R, &J, nullptr, ID, Msg, nullptr));
  EXPECT_STREQ("cannot submit NATIVE jobs as root", Msg);
  EXPECT_EQ("", Args());
}

// Jobs the native programs could not run are refused before any program sees them, saying
// why: an interactive job, and a job whose output or error file could not be named.
TEST_F(KNatJobTest, SubmitRefusesWhatTheProgramsCannotRun)
{
  struct Row {
    const char *Name;
    bool Interactive;
    std::string JobName, Output;
    const char *WantMsg; // a part of the message; null: the submission goes through
  };
  const std::string Long(300, 'n');
  const Row Rows[] = {
      {"interactive job", true, "", "", "interactive jobs cannot run on native resource manager"},
      {"job name too long for its output file", false, Long, "", "output file name of the job is too long"},
      {"output path with too long a file name", false, "", "/tmp/" + Long, "output file name of the job is too long"},
      {"long name with its own output file", false, Long, "/tmp/out", "error file name of the job is too long"},
      {"a name that fits", false, std::string(200, 'n'), "", nullptr},
  };
  SetURL(krmaJobSubmitURL, "exec://" + ArgDump);
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    kjob_t *J = Placed();
    if (W.Interactive)
      bmset(&J->Flags, kjfInteractive);
    if (!W.JobName.empty())
      KJobSetText(J, J->AName, W.JobName.c_str());
    if (!W.Output.empty())
      KJobSetText(J, J->Env.Output, W.Output.c_str());
    char ID[64] = "", Msg[KMAX_LINE] = "";
    const int RC = KNatJobSubmit("#!/bin/sh\necho hi\n", R, &J, nullptr, ID, Msg, nullptr);
    if (W.WantMsg == nullptr) {
      EXPECT_EQ(SUCCESS, RC) << Msg;
    } else {
      EXPECT_EQ(FAILURE, RC);
      EXPECT_NE(nullptr, strstr(Msg, W.WantMsg)) << Msg;
      EXPECT_EQ("", Args()) << "no program ran for it";
    }
    for (auto It = Jobs.begin(); It != Jobs.end(); It = Jobs.erase(It))
      KJobRemove(&*It);
  }
}

// Asynchronous submissions (ASYNCSUBMIT): the submission returns the job's name as its id
// while the submit program runs; the program and its script copy are collected later. A
// program that failed leaves its reason on the job and holds it. Rows: program body,
// collected failures, message (null: none).
TEST_F(KNatJobTest, AsyncSubmitCollectsTheSubmitProgramLater)
{
  struct Row {
    const char *Name;
    const char *Body;
    int WantFailed;
    const char *WantMsg;
  };
  const Row Rows[] = {
      {"program succeeds", "read x < \"$GATE\"; echo \"$@\" > \"$MARK\"; echo 5501\n", 0, nullptr},
      {"program fails", "read x < \"$GATE\"; echo \"ERROR: no room\" >&2; exit 1\n", 1,
       "cannot submit job - ERROR: no room"},
      {"silent failure", "read x < \"$GATE\"; exit 4\n", 1,
       "cannot submit job - request failed with rc=4"},
  };
  bmset(&R->Flags, krmfASyncSubmit);
  bmset(&R->ND.AdminExec, krmJobSubmit);
  const std::string Gate = Work + "/gate", Mark = Work + "/mark";
  KUStrDup(&R->Env, ("GATE=" + Gate + "\x1e" + "MARK=" + Mark).c_str());
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    unlink(Gate.c_str());
    unlink(Mark.c_str());
    ASSERT_EQ(0, mkfifo(Gate.c_str(), 0600));
    const KNatGateRelease Release{Gate};
    SetURL(krmaJobSubmitURL, "exec://" + Script("sub" + std::to_string(I++), W.Body));
    kjob_t *J = Placed();
    char ID[64] = "", Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNatJobSubmit("#!/bin/sh\necho hi\n", R, &J, nullptr, ID, Msg, nullptr)) << Msg;
    EXPECT_STREQ("5501", ID) << "the id is the job's name";
    EXPECT_TRUE(KNatSubmitInFlight(J->Name));
    EXPECT_FALSE(KNatLaunchInFlight(J->Name)) << "a submission is no start";
    const std::string Copy = J->Env.Cmd;
    EXPECT_TRUE(KNatWaitForFile(Copy)) << "the launcher never wrote the script copy";
    EXPECT_EQ(0, access(Copy.c_str(), R_OK)) << "the program still reads the script copy";
    EXPECT_EQ(FAILURE, KNatJobSubmit(nullptr, R, &J, nullptr, ID, Msg, nullptr));
    EXPECT_STREQ("submission of job already under way", Msg);
    EXPECT_EQ(0, KNatLaunchCollect(R)) << "a running program is not waited for";
    EXPECT_EQ(1, KNatLaunchCount(R));
    EXPECT_TRUE(KNatOpenGate(Gate)) << "the launcher never reached its gate";
    int Failed = 0;
    for (int K = 0; K < 1000 && KNatLaunchCount(R) > 0; K++) {
      Failed += KNatLaunchCollect(R);
      if (KNatLaunchCount(R) > 0)
        usleep(10000);
    }
    EXPECT_EQ(0, KNatLaunchCount(R));
    EXPECT_FALSE(KNatSubmitInFlight(J->Name));
    EXPECT_EQ(W.WantFailed, Failed);
    EXPECT_NE(0, access(Copy.c_str(), F_OK)) << "the script copy is gone once collected";
    if (W.WantMsg == nullptr) {
      EXPECT_EQ(nullptr, J->MessageBuffer);
      EXPECT_EQ(0, access(Mark.c_str(), F_OK));
      EXPECT_TRUE(bmisclear(&J->Hold));
    } else {
      ASSERT_NE(nullptr, J->MessageBuffer);
      EXPECT_STREQ(W.WantMsg, J->MessageBuffer->Data);
      EXPECT_TRUE(bmisset(&J->Hold, khBatch)) << "a job its manager never recorded stays held";
    }
    for (auto It = Jobs.begin(); It != Jobs.end(); It = Jobs.erase(It))
      KJobRemove(&*It);
  }
}

// A copy's name is made afresh for each submission, so the name a finished job's record still
// holds (its own copy went when its submission was collected) may by now be the copy of a later
// submission still under way: that job's record going leaves the later copy to its submission.
TEST_F(KNatJobTest, ACopyNameAnEarlierJobStillHoldsIsLeftToTheSubmissionUsingItNow)
{
  if (!ShmIsMemory())
    GTEST_SKIP() << "no memory file system at /dev/shm";
  char T[] = "/dev/shm/knat-root.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(T));
  const std::string Root = T;
  KNatScriptRoot = Root;
  bmset(&R->Flags, krmfASyncSubmit);
  bmset(&R->ND.AdminExec, krmJobSubmit);
  const std::string Gate = Work + "/gate";
  unlink(Gate.c_str());
  ASSERT_EQ(0, mkfifo(Gate.c_str(), 0600));
  const KNatGateRelease Release{Gate};
  KUStrDup(&R->Env, ("GATE=" + Gate).c_str());
  SetURL(krmaJobSubmitURL, "exec://" + Script("held", "read x < \"$GATE\"; echo 5801\n"));
  kjob_t *J = Placed();
  char ID[64] = "", Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KNatJobSubmit("#!/bin/sh\necho hi\n", R, &J, nullptr, ID, Msg, nullptr)) << Msg;
  const std::string Copy = J->Env.Cmd;
  ASSERT_EQ(0u, Copy.rfind(KNatScriptDir() + "/kuvo.job.", 0)) << Copy << ": not a copy in memory";
  ASSERT_TRUE(KNatWaitForFile(Copy)) << "the launcher never wrote the script copy";
  ASSERT_EQ(0, access(Copy.c_str(), R_OK));
  // An earlier job whose collected copy had the same name: its record goes.
  KRMRegister();
  kjob_t *Old = Job("5802");
  KUStrDup(&Old->Env.Cmd, Copy.c_str());
  EXPECT_EQ(SUCCESS, KJobRemoveCP(Old));
  KRMDirReset();
  EXPECT_EQ(0, access(Copy.c_str(), R_OK)) << "the submission under way lost its script copy";
  EXPECT_TRUE(KNatOpenGate(Gate)) << "the launcher never reached its gate";
  int Failed = 0;
  for (int K = 0; K < 1000 && KNatLaunchCount(R) > 0; K++) {
    Failed += KNatLaunchCollect(R);
    if (KNatLaunchCount(R) > 0)
      usleep(10000);
  }
  EXPECT_EQ(0, Failed);
  EXPECT_NE(0, access(Copy.c_str(), F_OK)) << "the script copy is gone once collected";
  for (auto It = Jobs.begin(); It != Jobs.end(); It = Jobs.erase(It))
    KJobRemove(&*It);
  (void)!system(("rm -rf " + Root).c_str());
}

// The copy a submission of this server wrote is removed by that submission (at once, or when
// its program is collected), so the job's end and its record's removal look for none: a file
// found later under that name is another's and stays. A copy named by a record the server did
// not write it for (reloaded after a restart cut its submission short) still goes with the
// job, and so does one named by a command set after the submission. Rows: how the job came
// by its command, whether the file at its name is removed with the record.
TEST_F(KNatJobTest, AJobsEndLeavesToItsSubmissionTheCopyItWrote)
{
  if (!ShmIsMemory())
    GTEST_SKIP() << "no memory file system at /dev/shm";
  enum class How { Async, Sync, Reloaded, SetAfter };
  struct Row {
    const char *Name;
    How Kind;
    bool WantRemoved;
  };
  const Row Rows[] = {
      {"asynchronous submission, collected", How::Async, false},
      {"waited-for submission", How::Sync, false},
      {"reloaded record naming a copy", How::Reloaded, true},
      {"command set after the submission", How::SetAfter, true},
  };
  char T[] = "/dev/shm/knat-root.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(T));
  const std::string Root = T;
  KNatScriptRoot = Root;
  bmset(&R->ND.AdminExec, krmJobSubmit);
  SetURL(krmaJobSubmitURL, "exec://" + Script("quick", "echo 5901\n"));
  // A file of the copies' form in the memory directory, as another writer could leave it.
  auto Plant = [](std::string Path) {
    if (Path.empty()) {
      Path = KNatScriptDir() + "/kuvo.job.XXXXXX";
      const int FD = mkstemp(Path.data());
      if (FD >= 0)
        close(FD);
      return Path;
    }
    const int FD = open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (FD < 0)
      return std::string();
    close(FD);
    return Path;
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    if (W.Kind == How::Sync)
      bmunset(&R->Flags, krmfASyncSubmit);
    else
      bmset(&R->Flags, krmfASyncSubmit);
    kjob_t *J = Placed();
    std::string Path;
    if (W.Kind == How::Reloaded) {
      Path = Plant("");
      KUStrDup(&J->Env.Cmd, Path.c_str());
    } else {
      char ID[64] = "", Msg[KMAX_LINE] = "";
      ASSERT_EQ(SUCCESS, KNatJobSubmit("#!/bin/sh\necho hi\n", R, &J, nullptr, ID, Msg, nullptr))
          << Msg;
      const std::string Copy = J->Env.Cmd;
      ASSERT_EQ(0u, Copy.rfind(KNatScriptDir() + "/kuvo.job.", 0)) << Copy << ": not a copy in memory";
      int Failed = 0;
      for (int K = 0; K < 1000 && KNatLaunchCount(R) > 0; K++) {
        Failed += KNatLaunchCollect(R);
        if (KNatLaunchCount(R) > 0)
          usleep(10000);
      }
      ASSERT_EQ(0, KNatLaunchCount(R));
      EXPECT_EQ(0, Failed);
      EXPECT_NE(0, access(Copy.c_str(), F_OK)) << "the submission removed its copy";
      if (W.Kind == How::SetAfter) {
        Path = Plant("");
        const char *Text = Path.c_str();
        ASSERT_EQ(SUCCESS, KJobSetAttr(J, kjaCmdFile, (void **)Text, kdfString, kSet));
      } else {
        Path = Plant(Copy);
      }
    }
    ASSERT_FALSE(Path.empty()) << "cannot make a file in " << KNatScriptDir();
    ASSERT_STREQ(Path.c_str(), J->Env.Cmd);
    KRMRegister();
    EXPECT_EQ(SUCCESS, KJobRemoveCP(J));
    KRMDirReset();
    EXPECT_EQ(W.WantRemoved, access(Path.c_str(), F_OK) != 0);
    unlink(Path.c_str());
    for (auto It = Jobs.begin(); It != Jobs.end(); It = Jobs.erase(It))
      KJobRemove(&*It);
  }
  (void)!system(("rm -rf " + Root).c_str());
}

// A start or a cancel of a job whose submit program still runs waits for that program: the
// start program finds the record the submit program wrote; after a failed submission the
// start fails with its reason and runs nothing, and the cancel has nothing left to do.
// Rows: submit program body, action, result, whether the action's program ran, message.
TEST_F(KNatJobTest, StartAndCancelSettleASubmissionUnderWay)
{
  struct Row {
    const char *Name;
    const char *Body;
    bool Start;
    int WantRC;
    bool WantRan;
    const char *WantMsg;
  };
  const Row Rows[] = {
      {"start after a good submission", "read x < \"$GATE\"; touch \"$MARK\"\n", true, SUCCESS, true, ""},
      {"start after a failed submission", "read x < \"$GATE\"; echo lost >&2; exit 2\n", true, FAILURE,
       false, "cannot submit job - lost"},
      {"cancel after a good submission", "read x < \"$GATE\"; touch \"$MARK\"\n", false, SUCCESS, true, ""},
      {"cancel after a failed submission", "read x < \"$GATE\"; exit 2\n", false, SUCCESS, false, ""},
  };
  bmset(&R->Flags, krmfASyncSubmit);
  bmset(&R->ND.AdminExec, krmJobSubmit);
  const std::string Gate = Work + "/gate", Mark = Work + "/mark";
  KUStrDup(&R->Env, ("GATE=" + Gate + "\x1e" + "MARK=" + Mark).c_str());
  // The action programs refuse to run unless the submit program left its record.
  const std::string Needs = Script("needsmark", "test -e \"$MARK\" || exit 7\necho \"$@\" >> \"" + Work + "/args\"\n");
  SetURL(krmaJobStartURL, "exec://" + Needs);
  SetURL(krmaJobCancelURL, "exec://" + Needs);
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    unlink(Gate.c_str());
    unlink(Mark.c_str());
    ASSERT_EQ(0, mkfifo(Gate.c_str(), 0600));
    const KNatGateRelease Release{Gate};
    SetURL(krmaJobSubmitURL, "exec://" + Script("settle" + std::to_string(I++), W.Body));
    kjob_t *J = Placed();
    char ID[64] = "", Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNatJobSubmit("#!/bin/sh\necho hi\n", R, &J, nullptr, ID, Msg, nullptr)) << Msg;
    ASSERT_TRUE(KNatSubmitInFlight(J->Name));
    // Opening the fifo for writing waits until the submit program reads it: the program
    // ends only while the action below waits for it.
    std::thread Opener([&Gate] {
      EXPECT_TRUE(KNatOpenGate(Gate)) << "the launcher never reached its gate";
    });
    const int RC = W.Start ? KNatJobStart(J, R, Msg, nullptr) : KNatJobCancel(J, R, "why", Msg, nullptr);
    Opener.join();
    EXPECT_EQ(W.WantRC, RC) << Msg;
    EXPECT_STREQ(W.WantMsg, Msg);
    EXPECT_FALSE(KNatSubmitInFlight(J->Name));
    EXPECT_EQ(W.WantRan, !Args().empty());
    for (auto It = Jobs.begin(); It != Jobs.end(); It = Jobs.erase(It))
      KJobRemove(&*It);
  }
}

} // namespace

// Asynchronous starts (ASYNCSTART): the start returns while the launcher runs; the launcher
// is collected later without blocking. A launcher that succeeded leaves the job alone; one
// that failed leaves its reason on the job and, once the job failed to start often enough,
// defers it; a second start while one runs is refused. Rows: launcher body, earlier starts,
// collected failures, message, deferred.
TEST_F(KNatJobTest, AsyncStartCollectsTheLauncherLater)
{
  struct Row {
    const char *Name;
    const char *Body;
    int StartCount;
    int WantFailed;
    const char *WantMsg; // null: no message
    bool WantDeferred;
  };
  const Row Rows[] = {
      {"launcher succeeds", "read x < \"$GATE\"; echo \"$@\" >> \"$ARGS\"\n", 1, 0, nullptr, false},
      {"launcher fails", "read x < \"$GATE\"; echo \"ERROR: cannot run jobs of user\" >&2; exit 1\n",
       1, 1, "cannot start job - ERROR: cannot run jobs of user", false},
      {"silent failure", "read x < \"$GATE\"; exit 3\n", 1, 1,
       "cannot start job - request failed with rc=3", false},
      {"failed often enough: deferred", "read x < \"$GATE\"; exit 1\n", 3, 1,
       "cannot start job - request failed with rc=1", true},
  };
  KSched.DeferStartCount = 3;
  KSched.DeferTime = 3600;
  bmset(&R->Flags, krmfASyncStart);
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // The launcher waits on a fifo, so the test decides when it ends (no timing involved).
    const std::string Gate = Work + "/gate";
    unlink(Gate.c_str());
    ASSERT_EQ(0, mkfifo(Gate.c_str(), 0600));
    const KNatGateRelease Release{Gate};
    KUStrDup(&R->Env, ("GATE=" + Gate + "\x1e" + "ARGS=" + Work + "/args").c_str());
    SetURL(krmaJobStartURL, "exec://" + Script("launcher", W.Body));
    kjob_t *J = Placed();
    J->StartCount = W.StartCount;
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KNatJobStart(J, R, Msg, nullptr)) << Msg;
    EXPECT_EQ(1, KNatLaunchCount(R));
    EXPECT_TRUE(KNatLaunchInFlight(J->Name));
    EXPECT_EQ(FAILURE, KNatJobStart(J, R, Msg, nullptr));
    EXPECT_STREQ("start of job already under way", Msg);
    EXPECT_EQ(0, KNatLaunchCollect(R)) << "a running launcher is not waited for";
    EXPECT_EQ(1, KNatLaunchCount(R));
    // lets the launcher go on
    EXPECT_TRUE(KNatOpenGate(Gate)) << "the launcher never reached its gate";
    int Failed = 0;
    for (int I = 0; I < 1000 && KNatLaunchCount(R) > 0; I++) {
      Failed += KNatLaunchCollect(R);
      if (KNatLaunchCount(R) > 0)
        usleep(10000);
    }
    EXPECT_EQ(0, KNatLaunchCount(R));
    EXPECT_FALSE(KNatLaunchInFlight(J->Name));
    EXPECT_EQ(W.WantFailed, Failed);
    if (W.WantMsg == nullptr) {
      EXPECT_EQ(nullptr, J->MessageBuffer);
      EXPECT_EQ("1234.head alpha,alpha,beta alice\n", Args());
    } else {
      ASSERT_NE(nullptr, J->MessageBuffer);
      EXPECT_STREQ(W.WantMsg, J->MessageBuffer->Data);
    }
    EXPECT_EQ(W.WantDeferred, bmisset(&J->Hold, khDefer) == TRUE);
    for (auto It = Jobs.begin(); It != Jobs.end(); It = Jobs.erase(It))
      KJobRemove(&*It);
  }
}

// Between a batch's Begin and End the cancels, requeues and suspensions of running jobs are
// kept (each job already in its new state) and each program runs once for all of them at the
// End: the ids as they are for a cancel, after "--jobs" for the others; a program without the
// batch mark runs once per job, as outside a batch. A run that fails is run again one job at
// a time; a requeue that still fails falls back to a cancel of the job, a suspension leaves
// the job running, marked as a failed preemption.
TEST_F(KNatJobTest, BatchedActionsShareOneRunPerProgram)
{
  // Each run's words as one line; fails (status 1) when a word is one of the ids in the file
  // "fails" (programs get the manager's environment, not the test's).
  const std::string Body = "# kuvo-batch-cancel kuvo-batch-requeue kuvo-batch-suspend\n"
                           "echo \"$*\" >> \"" + Work + "/runs\"\n"
                           "f=$(cat \"" + Work + "/fails\")\n"
                           "for a in \"$@\"; do case \" $f \" in *\" $a \"*) exit 1;; esac; done\n";
  const std::string Single = "echo \"$*\" >> \"" + Work + "/runs\"\n";
  struct Row {
    const char *Name;
    KRMAttrEnum URL;
    bool Marked;
    const char *Fails;     // ids whose runs fail
    int (*Act)(kjob_t *, krm_t *);
    KJobStateEnum After;   // every job's state once the batch ended, failed ones aside
    const char *WantRuns;  // the programs' runs, one per line
  };
  const Row Rows[] = {
      {"cancels", krmaJobCancelURL, true, "",
       [](kjob_t *J, krm_t *R) { return KNatJobCancel(J, R, "why", nullptr, nullptr); }, kjsRunning,
       "b1 b2 b3\n"},
      {"requeues", krmaJobRequeueURL, true, "",
       [](kjob_t *J, krm_t *R) { return KNatJobRequeue(J, R, nullptr, nullptr, nullptr); }, kjsIdle,
       "--jobs b1 b2 b3\n"},
      {"suspensions", krmaJobSuspendURL, true, "",
       [](kjob_t *J, krm_t *R) { return KNatJobSuspend(J, R, nullptr, nullptr); }, kjsSuspended,
       "--jobs b1 b2 b3\n"},
      {"a program without the mark runs per job", krmaJobRequeueURL, false, "",
       [](kjob_t *J, krm_t *R) { return KNatJobRequeue(J, R, nullptr, nullptr, nullptr); }, kjsIdle,
       "b1\nb2\nb3\n"},
      {"a failed requeue falls back to a cancel", krmaJobRequeueURL, true, "b2",
       [](kjob_t *J, krm_t *R) { return KNatJobRequeue(J, R, nullptr, nullptr, nullptr); }, kjsIdle,
       "--jobs b1 b2 b3\nb1\nb2\nb3\n"},
      {"a failed suspension leaves the job running", krmaJobSuspendURL, true, "b2",
       [](kjob_t *J, krm_t *R) { return KNatJobSuspend(J, R, nullptr, nullptr); }, kjsSuspended,
       "--jobs b1 b2 b3\nb1\nb2\nb3\n"},
  };
  // The server's cancel, as a requeue's fallback reaches it: recorded by job name.
  static std::string Cancelled;
  krmdir_t Dir{};
  Dir.JobCancel = [](kjob_t *J, const char *, kbool_t, char *, KStatusCodeEnum *) {
    Cancelled += std::string(J->Name) + "\n";
    return SUCCESS;
  };
  KRMDirSet(&Dir);
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    Cancelled.clear();
    File("fails", W.Fails);
    SetURL(W.URL, "exec://" + Script("batch" + std::to_string(I++), W.Marked ? Body : Single));
    std::vector<kjob_t *> Batch;
    for (const char *Name : {"b1", "b2", "b3"}) {
      kjob_t *J = Job(Name);
      J->Credential.U = Alice;
      KNLSetNodeAtIndex(&J->NodeList, 0, Alpha);
      KNLSetTCAtIndex(&J->NodeList, 0, 1);
      KNLTerminateAtIndex(&J->NodeList, 1);
      KJobSetState(J, kjsRunning);
      Batch.push_back(J);
    }
    KNatCancelBatchBegin();
    for (kjob_t *J : Batch)
      EXPECT_EQ(SUCCESS, W.Act(J, R)) << J->Name;
    const std::string Before = ktest::ReadFile(Work + "/runs");
    KNatCancelBatchEnd();
    EXPECT_EQ(W.Marked ? "" : W.WantRuns, Before) << "nothing runs before the end of a batch";
    EXPECT_EQ(W.WantRuns, ktest::ReadFile(Work + "/runs"));
    for (kjob_t *J : Batch) {
      const bool Failed = std::string(" ") + W.Fails + " " == std::string(" ") + J->Name + " ";
      if (Failed && W.URL == krmaJobRequeueURL) {
        EXPECT_EQ(std::string(J->Name) + "\n", Cancelled);
      } else if (Failed) {
        EXPECT_EQ(kjsRunning, J->State);
        EXPECT_TRUE(bmisset(&J->IFlags, kjifPreemptFailed));
      } else {
        EXPECT_EQ(W.After, J->State) << J->Name;
      }
    }
    if (W.URL == krmaJobCancelURL) {
      for (kjob_t *J : Batch)
        EXPECT_TRUE(bmisset(&J->IFlags, kjifWasCanceled));
    }
    unlink((Work + "/runs").c_str());
    if (std::string(W.Fails).empty() || W.URL != krmaJobRequeueURL) {
      EXPECT_EQ("", Cancelled);
    }
    for (auto It = Jobs.begin(); It != Jobs.end(); It = Jobs.erase(It))
      KJobRemove(&*It);
  }
  KRMDirReset();
}

// Cancels of more jobs than one run takes go in several runs side by side: each job's id in
// exactly one of them.
TEST_F(KNatJobTest, BatchedCancelsOfManyJobsNameEachJobOnce)
{
  SetURL(krmaJobCancelURL, "exec://" + Script("many", "# kuvo-batch-cancel\nfor a in \"$@\"; do echo \"$a\"; done >> \"" + Work + "/ids.$$\"\n"));
  std::set<std::string> Want;
  KNatCancelBatchBegin();
  for (int I = 0; I < 300; I++) {
    const std::string Name = "m" + std::to_string(I);
    kjob_t *J = Job(Name.c_str());
    KJobSetState(J, kjsIdle);
    EXPECT_EQ(SUCCESS, KNatJobCancel(J, R, "why", nullptr, nullptr));
    Want.insert(Name);
  }
  KNatCancelBatchEnd();
  std::multiset<std::string> Got;
  int Runs = 0;
  DIR *D = opendir(Work.c_str());
  ASSERT_NE(nullptr, D);
  std::vector<std::string> Files;
  for (dirent *E = readdir(D); E != nullptr; E = readdir(D))
    if (strncmp(E->d_name, "ids.", 4) == 0)
      Files.push_back(E->d_name);
  closedir(D);
  for (const std::string &F : Files) {
    Runs++;
    std::istringstream In(ktest::ReadFile(Work + "/" + F));
    for (std::string L; std::getline(In, L);)
      Got.insert(L);
  }
  EXPECT_EQ(3, Runs);
  EXPECT_EQ(std::multiset<std::string>(Want.begin(), Want.end()), Got);
}

// A cancel or requeue while the job's asynchronous start is under way waits for the launcher,
// so it acts on the job the launcher started; a failed start keeps its note and the cancel
// program still runs. The action program records whether the launcher had finished.
TEST_F(KNatJobTest, CancelAndRequeueSettleAStartUnderWay)
{
  struct Row {
    const char *Name;
    const char *Body;
    bool Cancel;
    const char *WantArgs;
    const char *WantMsg; // null: no message on the job
  };
  const Row Rows[] = {
      {"cancel after a good start", "read x < \"$GATE\"; touch \"$MARK\"\n", true,
       "started 1234.head\n", nullptr},
      {"cancel after a failed start", "read x < \"$GATE\"; echo \"ERROR: no room\" >&2; exit 1\n",
       true, "none 1234.head\n", "cannot start job - ERROR: no room"},
      {"requeue after a good start", "read x < \"$GATE\"; touch \"$MARK\"\n", false,
       "started 1234.head\n", nullptr},
  };
  bmset(&R->Flags, krmfASyncStart);
  const std::string Gate = Work + "/gate", Mark = Work + "/mark";
  KUStrDup(&R->Env, ("GATE=" + Gate + "\x1e" + "MARK=" + Mark).c_str());
  const std::string Action = Script(
      "afterstart", "if test -e \"$MARK\"; then w=started; else w=none; fi\necho \"$w $*\" >> \"" +
                        Work + "/args\"\n");
  SetURL(krmaJobCancelURL, "exec://" + Action);
  SetURL(krmaJobRequeueURL, "exec://" + Action);
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    unlink(Gate.c_str());
    unlink(Mark.c_str());
    unlink((Work + "/args").c_str());
    ASSERT_EQ(0, mkfifo(Gate.c_str(), 0600));
    const KNatGateRelease Release{Gate};
    SetURL(krmaJobStartURL, "exec://" + Script("starting" + std::to_string(I++), W.Body));
    kjob_t *J = Placed();
    char Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNatJobStart(J, R, Msg, nullptr)) << Msg;
    ASSERT_TRUE(KNatLaunchInFlight(J->Name));
    J->State = kjsStarting;
    // The launcher ends only while the action below waits for it.
    std::thread Opener([&Gate] {
      EXPECT_TRUE(KNatOpenGate(Gate)) << "the launcher never reached its gate";
    });
    int SC = 0;
    const int RC = W.Cancel ? KNatJobCancel(J, R, "why", Msg, nullptr)
                            : KNatJobRequeue(J, R, nullptr, Msg, &SC);
    Opener.join();
    EXPECT_EQ(SUCCESS, RC) << Msg;
    EXPECT_FALSE(KNatLaunchInFlight(J->Name));
    EXPECT_EQ(0, KNatLaunchCount(R));
    EXPECT_EQ(W.WantArgs, Args());
    if (W.WantMsg == nullptr) {
      EXPECT_EQ(nullptr, J->MessageBuffer);
    } else {
      ASSERT_NE(nullptr, J->MessageBuffer);
      EXPECT_STREQ(W.WantMsg, J->MessageBuffer->Data);
    }
    for (auto It = Jobs.begin(); It != Jobs.end(); It = Jobs.erase(It))
      KJobRemove(&*It);
  }
}

// A manager without a workload query: its cluster query collects the launchers, so a failed
// asynchronous start still leaves its reason on the job and no launcher is left behind.
TEST_F(KNatJobTest, AsyncStartIsCollectedWithoutAWorkloadQuery)
{
  bmset(&R->Flags, krmfASyncStart);
  R->FuncURL[krmWorkloadQuery].clear();
  const std::string Gate = Work + "/gate";
  ASSERT_EQ(0, mkfifo(Gate.c_str(), 0600));
  const KNatGateRelease Release{Gate};
  KUStrDup(&R->Env, ("GATE=" + Gate).c_str());
  SetURL(krmaJobStartURL,
         "exec://" + Script("launcher", "read x < \"$GATE\"; echo \"ERROR: no room\" >&2; exit 1\n"));
  kjob_t *J = Placed();
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KNatJobStart(J, R, Msg, nullptr)) << Msg;
  EXPECT_EQ(1, KNatLaunchCount(R));
  KNatClusterQuery(R, nullptr, nullptr, nullptr);
  EXPECT_EQ(1, KNatLaunchCount(R)) << "a running launcher stays";
  EXPECT_TRUE(KNatOpenGate(Gate)) << "the launcher never reached its gate";
  for (int I = 0; I < 1000 && KNatLaunchCount(R) > 0; I++) {
    KNatClusterQuery(R, nullptr, nullptr, nullptr);
    if (KNatLaunchCount(R) > 0)
      usleep(10000);
  }
  EXPECT_EQ(0, KNatLaunchCount(R));
  ASSERT_NE(nullptr, J->MessageBuffer);
  EXPECT_STREQ("cannot start job - ERROR: no room", J->MessageBuffer->Data);
}
