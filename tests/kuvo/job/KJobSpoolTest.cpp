#include "KJobSpool.h"

#include <dirent.h>
#include <cctype>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "KCPJobDir.h"
#include "KCPObject.h"
#include "KCPSpool.h"
#include "KCPSpoolReset.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobQueue.h"
#include "KJobSetAttr.h"
#include "KJobTable.h"
#include "KJobTestJobs.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

class KJobSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KJobTestReset();
    KCPReset();
    KJobSpoolRegister();
    char Template[] = "/tmp/kuvojobspool.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Template));
    Dir = Template;
    KUStrCpy(KSched.CheckpointDir, Dir.c_str(), sizeof(KSched.CheckpointDir));
    KSched.Time = 1700000000;
    KCP.CPExpirationTime = 3000000;
    U.OID = -1;
    KUStrCpy(U.Name, "ann", sizeof(U.Name));
    J = KJobTestNew("101");
    J->Credential.U = &U;
  }
  void TearDown() override
  {
    KJobTestFree(&J);
    KCJobFreeTable();
    KCPSpoolReset();
    KCPJobDirSet(nullptr);
    KNodeTableReset();
    std::string Cmd = "rm -rf '" + Dir + "'";
    ASSERT_EQ(0, system(Cmd.c_str()));
  }

  std::string Read(const std::string &Name)
  {
    std::ifstream In(Dir + "/" + Name);
    std::stringstream SS;
    SS << In.rdbuf();
    return SS.str();
  }
  // Job 101's spool file holds Want, and that record loads back into a fresh job in state St.
  void ExpectFileLoadsBackAs(const std::string &Want, KJobStateEnum St)
  {
    EXPECT_EQ(Want, Read("101.cp"));
    kjob_t *L = KJobTestNew("101");
    std::string Line = Want;
    Line.pop_back();
    EXPECT_EQ(SUCCESS, KJobLoadCP(L, Line.c_str()));
    EXPECT_EQ(St, L->State);
    KJobTestFree(&L);
  }
  bool Exists(const std::string &Path)
  {
    struct stat St;
    return lstat(Path.c_str(), &St) == 0;
  }

  std::string Dir;
  kgcred_t U{};
  kjob_t *J = nullptr;
};

TEST_F(KJobSpoolTest, WhichJobsAreCheckpointed)
{
  struct Row {
    const char *Name;
    KJobStateEnum State;
    bool User;
    long SubmittedAgo, EffQueue;
    bool ArrayMaster;
    kbool_t Want;
  };
  const Row Rows[] = {
    {"running", kjsRunning, true, 0, 0, false, TRUE},
    {"completed", kjsCompleted, true, 0, 0, false, TRUE},
    {"no user", kjsRunning, false, 0, 0, false, FALSE},
    {"idle", kjsIdle, true, 100, 0, false, FALSE},
    {"idle past its queue time by 40 s", kjsIdle, true, 100, 60, false, TRUE},
    {"idle past its queue time by 20 s", kjsIdle, true, 100, 80, false, FALSE},
    {"held past its queue time", kjsHold, true, 100, 60, false, TRUE},
    {"held", kjsHold, true, 100, 0, false, FALSE},
    {"not queued", kjsNotQueued, true, 0, 0, false, FALSE},
    {"idle array master", kjsIdle, true, 0, 0, true, TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->State = R.State;
    J->Credential.U = R.User ? &U : nullptr;
    J->SubmitTime = static_cast<unsigned long>(KSched.Time - R.SubmittedAgo);
    J->EffQueueDuration = R.EffQueue;
    bmclear(&J->Flags);
    if (R.ArrayMaster)
      bmset(&J->Flags, kjfArrayMaster);
    EXPECT_EQ(R.Want, KJobShouldCheckpoint(J));
  }
  EXPECT_EQ(FALSE, KJobShouldCheckpoint(nullptr));

  J->Credential.U = &U;
  J->State = kjsRunning;
  bmclear(&J->Flags);
  J->System = new ksysjob_t{};
  J->System->JobType = ksjtVMMap;
  EXPECT_EQ(FALSE, KJobShouldCheckpoint(J)) << "a mapping job that was not made persistent";
  bmset(&J->System->MCMFlags, kcmPersistent);
  EXPECT_EQ(TRUE, KJobShouldCheckpoint(J));
}

TEST_F(KJobSpoolTest, CheckpointNameIsTheNameOrThePBSIdAndAlwaysASafeFileName)
{
  krm_t PBS{}, Other{};
  PBS.Type = krmtPBS;
  Other.Type = krmtNative;
  char Dst[KMAX_NAME];
  struct Row {
    const char *Name, *JobName, *DRMJID;
    krm_t *R;
    int RC;
    const char *Want;
  };
  const Row Rows[] = {
    {"plain", "101", nullptr, nullptr, SUCCESS, "101"},
    {"PBS id differs", "101", "101.head", &PBS, SUCCESS, "101.head"},
    {"other manager keeps the name", "101", "101.head", &Other, SUCCESS, "101"},
    {"id with a slash", "101", "../../etc/x", &PBS, FAILURE, ""},
    {"id with dot-dot", "101", "a..b", &PBS, FAILURE, ""},
    {"name with a control character", "10\x01", nullptr, nullptr, FAILURE, ""},
    {"name with a leading dash", "-rf", nullptr, nullptr, FAILURE, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KUStrCpy(J->Name, R.JobName, sizeof(J->Name));
    KJobSetText(J, J->DRMJID, R.DRMJID);
    J->DestinationRM = R.R;
    EXPECT_EQ(R.RC, KJobGetCPName(J, Dst));
    EXPECT_STREQ(R.Want, Dst);
  }
  EXPECT_EQ(FAILURE, KJobGetCPName(nullptr, Dst));
}

TEST_F(KJobSpoolTest, SpoolFileHoldsOneRecordLine)
{
  J->State = kjsRunning;
  J->StartTime = 1699999000;
  ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J));
  std::string Text = Read("101.cp");
  char Type[65] = "", Name[65] = "";
  long Time = 0;
  ASSERT_EQ(3, sscanf(Text.c_str(), "%64s %64s %ld", Type, Name, &Time));
  EXPECT_STREQ("JOB", Type);
  EXPECT_STREQ("101", Name);
  EXPECT_EQ(KSched.Time, Time);
  EXPECT_NE(std::string::npos, Text.find("<job "));
  EXPECT_NE(std::string::npos, Text.find("State=\"Running\""));
  EXPECT_EQ('\n', Text.back());
  EXPECT_EQ(1, std::count(Text.begin(), Text.end(), '\n'));

  // Through the checkpoint service's registered functions as well.
  EXPECT_EQ(TRUE, KCPJobDirShouldCheckpoint(J));
  EXPECT_EQ(SUCCESS, KCPJobDirWriteCPToFile(J));

  ASSERT_EQ(SUCCESS, KJobRemoveCP(J));
  EXPECT_FALSE(Exists(Dir + "/101.cp"));
  EXPECT_EQ(SUCCESS, KJobRemoveCP(J)) << "a missing file is no error";
  EXPECT_EQ(SUCCESS, KJobRemoveCP(nullptr));
}

TEST_F(KJobSpoolTest, UnsafeIdWritesNoFileAnywhere)
{
  krm_t PBS{};
  PBS.Type = krmtPBS;
  J->DestinationRM = &PBS;
  J->State = kjsRunning;
  KJobSetText(J, J->DRMJID, "../escaped");
  EXPECT_EQ(FAILURE, KJobWriteCPToFile(J));
  EXPECT_FALSE(Exists(Dir + "/../escaped.cp"));
  EXPECT_FALSE(Exists(Dir + "/101.cp"));
  EXPECT_EQ(SUCCESS, KJobRemoveCP(J));
}

TEST_F(KJobSpoolTest, PayloadLeavesOutNodeListsAndForFinishedJobsTheScript)
{
  knode_t N{};
  KUStrCpy(N.Name, "n01", sizeof(N.Name));
  KNLAdd(&J->NodeList, &N, 2);
  KJobSetText(J, J->RMSubmitString, "#!/bin/sh echo hi");
  // The task map is written as the node of each task.
  KNodeTableReset();
  KNodeRegister();
  knode_t *N4 = nullptr, *N5 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n04", &N4));
  ASSERT_EQ(SUCCESS, KNodeAdd("n05", &N5));
  J->TaskMap = static_cast<int *>(kucalloc(__FILE__, __LINE__, 3, sizeof(int)));
  J->TaskMapSize = 3;
  J->TaskMap[0] = N4->Index;
  J->TaskMap[1] = N5->Index;
  J->TaskMap[2] = -1;

  std::string P;
  J->State = kjsRunning;
  ASSERT_EQ(SUCCESS, KJobToCPString(J, P));
  EXPECT_NE(std::string::npos, P.find("SubmitString=")) << P;
  EXPECT_NE(std::string::npos, P.find("TaskMap=\"n04,n05\"")) << P;
  EXPECT_EQ(std::string::npos, P.find("AllocNodeList")) << P;

  J->State = kjsCompleted;
  ASSERT_EQ(SUCCESS, KJobToCPString(J, P));
  EXPECT_EQ(std::string::npos, P.find("SubmitString")) << P;
  // Where the finished job's tasks ran stays part of it.
  EXPECT_NE(std::string::npos, P.find("TaskMap=\"n04,n05\"")) << P;
  EXPECT_EQ(std::string::npos, P.find("AllocNodeList")) << P;
  EXPECT_NE(std::string::npos, P.find("State=\"Completed\"")) << P;

  // Requeued: the job's script and task map are written again.
  J->State = kjsIdle;
  ASSERT_EQ(SUCCESS, KJobToCPString(J, P));
  EXPECT_NE(std::string::npos, P.find("SubmitString=")) << P;
  EXPECT_NE(std::string::npos, P.find("TaskMap=\"n04,n05\"")) << P;

  EXPECT_EQ(FAILURE, KJobToCPString(nullptr, P));
  EXPECT_TRUE(P.empty());
}

TEST_F(KJobSpoolTest, ControlCharactersNeverBreakTheRecordLine)
{
  J->State = kjsRunning;
  KJobSetText(J, J->AName, "two\nlines\x02");
  ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J));
  std::string Text = Read("101.cp");
  EXPECT_EQ(1, std::count(Text.begin(), Text.end(), '\n')) << Text;
  for (char C : Text.substr(0, Text.size() - 1))
    EXPECT_TRUE(isprint(static_cast<unsigned char>(C))) << static_cast<int>(C);
}

TEST_F(KJobSpoolTest, LoadAppliesFreshLinesAndSkipsStaleOnes)
{
  const std::string Fresh = "JOB                       101 1700000000 <job State=\"Running\" "
                            "StartTime=\"1699999999\"></job>";
  J->State = kjsIdle;
  ASSERT_EQ(SUCCESS, KJobLoadCP(J, Fresh.c_str()));
  EXPECT_EQ(kjsRunning, J->State);
  EXPECT_EQ(1699999999UL, J->StartTime);

  J->State = kjsIdle;
  KSched.Time = 1700000000 + 3000001;
  EXPECT_EQ(SUCCESS, KJobLoadCP(J, Fresh.c_str())) << "stale: skipped without error";
  EXPECT_EQ(kjsIdle, J->State);
  KSched.Time = 1700000000;

  struct Row {
    const char *Name, *Line;
    int RC;
  };
  const Row Rows[] = {
    {"no payload", "JOB 101 1700000000 State=Running", FAILURE},
    {"two fields", "JOB 101", FAILURE},
    {"payload does not parse", "JOB 101 1700000000 <job State=", FAILURE},
    {"job no longer known", "JOB 999 1700000000 <job/>", SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.RC, KJobLoadCP(strcmp(R.Name, "job no longer known") == 0 ? nullptr : J, R.Line));
    EXPECT_EQ(kjsIdle, J->State);
  }
  EXPECT_EQ(FAILURE, KJobLoadCP(J, nullptr));
}

TEST_F(KJobSpoolTest, CompletedJobRoundTripsThroughItsSpoolRecord)
{
  knode_t N{};
  KUStrCpy(N.Name, "n07", sizeof(N.Name));
  J->State = kjsCompleted;
  J->SubmitTime = 1699990000;
  J->StartTime = 1699995000;
  J->CompletionTime = 1699999000;
  J->CompletionCode = 3;
  KJobSetText(J, J->AName, "nightly");
  KUStrDup(&J->MasterHostName, "n07");
  ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J));

  std::string Line = Read("101.cp");
  Line.pop_back();
  Line.replace(0, 3, "CJOB");
  ASSERT_EQ(SUCCESS, KCJobLoadCP(Line.c_str()));

  kjob_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KJobCFind("101", &C, kjsmBasic));
  EXPECT_NE(J, C);
  EXPECT_EQ(kjsCompleted, C->State);
  EXPECT_EQ(J->SubmitTime, C->SubmitTime);
  EXPECT_EQ(J->StartTime, C->StartTime);
  EXPECT_EQ(J->CompletionTime, C->CompletionTime);
  EXPECT_EQ(3, C->CompletionCode);
  ASSERT_NE(nullptr, C->AName);
  EXPECT_STREQ("nightly", C->AName);
  ASSERT_NE(nullptr, C->MasterHostName);
  EXPECT_STREQ("n07", C->MasterHostName);

  EXPECT_EQ(FAILURE, KCJobLoadCP(Line.c_str())) << "one completed job per name";
}

// The grid record a job keeps as its form (its system id alone, no hops) is written as a
// record is (the system id, the global id, a hop count of 0) and loads back into the same
// form; a peer's job with hops loads back into a record. Either way the loaded job's record
// is the one it was loaded from.
TEST_F(KJobSpoolTest, GridRecordsRoundTripThroughTheSpoolRecord)
{
  const struct {
    const char *Name;
    const char *SID;
    const char *Hops; // null: not set
    bool Record;      // the loaded job holds a grid record
  } Rows[] = {{"submitted here", "kuvohere", nullptr, false},
              {"from a peer", "kuvopeer", "3", true}};
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    auto Set = [this](KJobAttrEnum A, const char *Text) {
      std::string Copy(Text);
      return KJobSetAttr(J, A, reinterpret_cast<void **>(Copy.data()), kdfString, kSet);
    };
    ASSERT_EQ(SUCCESS, Set(kjaSID, R.SID));
    ASSERT_EQ(SUCCESS, Set(kjaGJID, "g.101"));
    if (R.Hops != nullptr) {
      ASSERT_EQ(SUCCESS, Set(kjaHopCount, R.Hops));
    }
    J->State = J->EState = kjsIdle;
    ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J));
    const std::string Written = Read("101.cp");
    const std::string HopAttr = std::string(" ") + KJobAttr[kjaHopCount] + "=\"" +
                                ((R.Hops != nullptr) ? R.Hops : "0") + "\"";
    EXPECT_NE(std::string::npos, Written.find(HopAttr)) << Written;

    kjob_t *L = KJobTestNew("101");
    L->Credential.U = &U;
    std::string Line = Written;
    Line.pop_back();
    ASSERT_EQ(SUCCESS, KJobLoadCP(L, Line.c_str()));
    EXPECT_EQ(R.Record, L->Grid != nullptr);
    EXPECT_TRUE(KJobHasGrid(L));
    EXPECT_STREQ(R.SID, L->SystemID);
    EXPECT_STREQ("g.101", L->SystemJID);
    std::string Before, Again;
    ASSERT_EQ(SUCCESS, KJobToCPString(J, Before));
    ASSERT_EQ(SUCCESS, KJobToCPString(L, Again));
    EXPECT_EQ(Before, Again);
    KJobTestFree(&L);
    KJobTestFree(&J);
    J = KJobTestNew("101");
    J->Credential.U = &U;
  }
}

TEST_F(KJobSpoolTest, SubmitDirComesBackFromTheRecordAndOldRecordsLoadAsBefore)
{
  struct Row {
    const char *Name;
    const char *Written;   // the job's submit directory when its record is written
    bool OldForm;          // the record as written before it carried the submit directory
    const char *Held;      // what the job being loaded already has
    const char *Expected;  // what it has after the load
  };
  const Row Rows[] = {
    {"kept, not taken from the working directory", "/home/ann", false, nullptr, "/home/ann"},
    {"blanks and markup characters", "/home/ann/a b&<c>\"d", false, nullptr,
     "/home/ann/a b&<c>\"d"},
    {"the record's replaces the job's", "/home/ann", false, "/srv/in", "/home/ann"},
    {"old record: stays unset", "/home/ann", true, nullptr, nullptr},
    {"old record: the job keeps its own", "/home/ann", true, "/srv/in", "/srv/in"},
    {"unset: not written", nullptr, false, nullptr, nullptr},
    {"empty: not written", "", false, "/srv/in", "/srv/in"},
  };
  J->State = kjsRunning;
  KJobSetText(J, J->Env.IWD, "/home/ann/run");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KUFree(&J->Env.SubmitDir);
    if (R.Written != nullptr)
      KUStrDup(&J->Env.SubmitDir, R.Written);
    ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J));
    std::string Line = Read("101.cp");
    const size_t At = Line.find(" SubmitDir=\"");
    EXPECT_EQ(R.Written != nullptr && R.Written[0] != '\0', At != std::string::npos) << Line;
    if (R.OldForm) {
      ASSERT_NE(std::string::npos, At) << Line;
      Line.erase(At, Line.find('"', At + 12) + 1 - At);
      ASSERT_EQ(std::string::npos, Line.find("SubmitDir")) << Line;
    }

    kjob_t *Back = KJobTestNew("101");
    Back->Credential.U = &U;
    if (R.Held != nullptr)
      KUStrDup(&Back->Env.SubmitDir, R.Held);
    EXPECT_EQ(SUCCESS, KJobLoadCP(Back, Line.c_str()));
    ASSERT_NE(nullptr, Back->Env.IWD);
    EXPECT_STREQ("/home/ann/run", Back->Env.IWD);
    if (R.Expected == nullptr)
      EXPECT_EQ(nullptr, Back->Env.SubmitDir) << Back->Env.SubmitDir;
    else
      EXPECT_STREQ(R.Expected, Back->Env.SubmitDir);
    KJobTestFree(&Back);
  }
}

// A job suspended on request carries its mark in its record and gets it back from it; a job
// not suspended, or suspended by the scheduler, writes no mark. A reader that does not know the
// mark's name (a server older than the mark) skips it and loads the rest of the record.
TEST_F(KJobSpoolTest, ASuspendOnRequestComesBackFromTheRecord)
{
  struct Row {
    const char *Name;
    KJobStateEnum State;
    bool Marked;    // the job's mark when its record is written
    bool Unknown;   // the record read by a reader that does not know the mark's name
    bool Written;   // the record carries the mark
    bool Back;      // the loaded job has it
  };
  const Row Rows[] = {
    {"suspended on request", kjsSuspended, true, false, true, true},
    {"suspended by the scheduler", kjsSuspended, false, false, false, false},
    {"resumed since: no mark", kjsRunning, true, false, false, false},
    {"a reader that does not know the name", kjsSuspended, true, true, true, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->State = R.State;
    J->EState = R.State;
    J->StartTime = 1699999000;
    KJobSetText(J, J->AName, "long");
    bmunset(&J->IFlags, kjifSuspendedOnRequest);
    if (R.Marked)
      bmset(&J->IFlags, kjifSuspendedOnRequest);
    ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J));
    std::string Line = Read("101.cp");
    Line.pop_back();
    const size_t At = Line.find(" SuspendedOnRequest=\"TRUE\"");
    EXPECT_EQ(R.Written, At != std::string::npos) << Line;
    if (R.Unknown && At != std::string::npos)
      Line.replace(At + 1, strlen("SuspendedOnRequest"), "MarkNoReaderKnows");

    kjob_t *L = KJobTestNew("101");
    L->Credential.U = &U;
    ASSERT_EQ(SUCCESS, KJobLoadCP(L, Line.c_str())) << Line;
    EXPECT_EQ(R.State, L->State);
    EXPECT_EQ(1699999000UL, L->StartTime);
    ASSERT_NE(nullptr, L->AName);
    EXPECT_STREQ("long", L->AName);
    EXPECT_EQ(R.Back, bmisset(&L->IFlags, kjifSuspendedOnRequest) == TRUE);
    KJobTestFree(&L);
  }
}

TEST_F(KJobSpoolTest, StaleOrBrokenCompletedLinesLeaveNoRecord)
{
  struct Row {
    const char *Name;
    std::string Line;
  };
  const Row Rows[] = {
    {"stale", "CJOB 201 1000 <job State=\"Completed\"/>"},
    {"one field", "CJOB"},
    {"no payload", "CJOB 202 1700000000"},
    {"payload does not parse", "CJOB 203 1700000000 <job State="},
    {"non-printable id", "CJOB \x01" "204 1700000000 <job State=\"Completed\"/>"},
    {"id with a slash", "CJOB 20/5 1700000000 <job State=\"Completed\"/>"},
    {"id of 1,000 characters", "CJOB " + std::string(1000, '9') + " 1700000000 <job/>"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, KCJobLoadCP(R.Line.c_str()));
  }
  kjob_t *C = nullptr;
  for (const char *Name : {"201", "202", "203", "\x01" "204", "20/5"}) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(FAILURE, KJobCFind(Name, &C, kjsmBasic));
  }
  EXPECT_EQ(FAILURE, KCJobLoadCP(nullptr));

  // An id with a blank in the record's own text is refused: the job keeps its valid name.
  EXPECT_EQ(SUCCESS, KCJobLoadCP("CJOB 206 1700000000 <job JobID=\"20 6\" State=\"Completed\"/>"));
  EXPECT_EQ(SUCCESS, KJobCFind("206", &C, kjsmBasic));
  EXPECT_EQ(FAILURE, KJobCFind("20 6", &C, kjsmBasic));
}

TEST_F(KJobSpoolTest, CheckpointSettingsAreFreed)
{
  kjckpt_t *CP = new kjckpt_t{};
  EXPECT_EQ(SUCCESS, KJobCPDestroy(J, &CP));
  EXPECT_EQ(nullptr, CP);
  EXPECT_EQ(FAILURE, KJobCPDestroy(nullptr, &CP));
  EXPECT_EQ(FAILURE, KJobCPDestroy(J, nullptr));
}

// A job's records written while a kjobcplater_t names it wait in the spool writer: none is in
// place until the writer is released (by a call, a reader of the file or the stop), a later
// record replaces a held one, and the file then holds the bytes the last record has without
// the writer, and loads back. Another job's record in the same scope goes in place at once.
TEST_F(KJobSpoolTest, HeldRecordsWaitForTheWriterAndEndAsTheLastOne)
{
  enum class Release { Call, Reader, Stop };
  struct Row { const char *Why; Release How; bool Later; };
  const Row Rows[] = {
      {"released by a call", Release::Call, false},
      {"a later record, released by a call", Release::Call, true},
      {"a later record, released by a reader", Release::Reader, true},
      {"a later record, released by the stop", Release::Stop, true},
  };
  const std::string File = Dir + "/101.cp", Other = Dir + "/102.cp";
  kjob_t *K = KJobTestNew("102");
  K->Credential.U = &U;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Why);
    const KJobStateEnum Last = R.Later ? kjsCompleted : kjsIdle;
    // The bytes without the writer.
    J->State = Last;
    ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J));
    const std::string Want = Read("101.cp");
    ASSERT_EQ(SUCCESS, KJobRemoveCP(J));

    ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
    J->State = kjsIdle;
    {
      const kjobcplater_t Held(J);
      ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J));
      ASSERT_EQ(SUCCESS, KJobWriteCPToFile(K));
      EXPECT_TRUE(Exists(Other)) << "the other job's first record is in place at once";
    }
    EXPECT_FALSE(Exists(File));
    if (R.Later) {
      J->State = kjsCompleted;
      ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J));
      EXPECT_FALSE(Exists(File)) << "the later record waits with the held one";
    }
    if (R.How == Release::Call) {
      KCPSpoolWriterRelease();
      ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    } else if (R.How == Release::Reader) {
      char Name[KMAX_LINE];
      ASSERT_EQ(SUCCESS, KCPGetCPFileName(J, Name, sizeof(Name)));
      EXPECT_EQ(File, Name);
    }
    ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
    ExpectFileLoadsBackAs(Want, Last);
    ASSERT_EQ(SUCCESS, KJobRemoveCP(J));
    ASSERT_EQ(SUCCESS, KJobRemoveCP(K));
  }
  // Without the writer a held record is written at once.
  J->State = kjsIdle;
  {
    const kjobcplater_t Held(J);
    ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J));
  }
  EXPECT_TRUE(Exists(File));
  KJobTestFree(&K);
}

} // namespace

// A checkpoint pass rewrites every job kept: while the writer runs, a record with the
// payload, name and directory of the last one handed over is left out, and the file still
// holds that record; any change, a removal, another directory or a record near its
// expiration is written.
TEST_F(KJobSpoolTest, AnUnchangedRecordIsNotHandedOverAgain)
{
  enum class Step { Same, Change, Removed, OtherDir, Aged, Young };
  struct Row { const char *Why; Step What; bool Written; };
  const Row Rows[] = {
      {"the first record", Step::Same, true},
      {"the same record again", Step::Same, false},
      {"a changed record", Step::Change, true},
      {"the changed record again", Step::Same, false},
      {"after its file was removed", Step::Removed, true},
      {"another spool directory", Step::OtherDir, true},
      {"a record just under half the expiration time old", Step::Young, false},
      {"a record past half the expiration time", Step::Aged, true},
  };
  char Other[] = "/tmp/kuvojobspool2.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Other));
  J->State = kjsRunning;
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
  long WrittenAt = KSched.Time;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Why);
    switch (R.What) {
    case Step::Same: break;
    case Step::Change: J->StartCount++; break;
    case Step::Removed:
      ASSERT_EQ(SUCCESS, KJobRemoveCP(J));
      ASSERT_EQ(SUCCESS, KCPSpoolFlush());
      ASSERT_FALSE(Exists(Dir + "/101.cp"));
      break;
    case Step::OtherDir: KUStrCpy(KSched.CheckpointDir, Other, sizeof(KSched.CheckpointDir)); break;
    case Step::Young: KSched.Time = WrittenAt + KCP.CPExpirationTime / 2; break;
    case Step::Aged: KSched.Time = WrittenAt + KCP.CPExpirationTime / 2 + 1; break;
    }
    const unsigned long Before = KCPSpoolWriterMark();
    ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    EXPECT_EQ(R.Written, KCPSpoolWriterMark() != Before);
    if (R.Written)
      WrittenAt = KSched.Time;
    // Whatever was left out, the file holds the job as it is, written at the last write.
    std::ifstream In(std::string(KSched.CheckpointDir) + "/101.cp");
    std::string Line;
    ASSERT_TRUE(std::getline(In, Line));
    char Type[16] = "", Name[16] = "";
    long At = 0;
    ASSERT_EQ(3, sscanf(Line.c_str(), "%15s %15s %ld", Type, Name, &At));
    EXPECT_EQ(WrittenAt, At);
    kjob_t *L = KJobTestNew("101");
    EXPECT_EQ(SUCCESS, KJobLoadCP(L, Line.c_str()));
    EXPECT_EQ(J->StartCount, L->StartCount);
    KJobTestFree(&L);
  }
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  // Without the writer every record is written: a file removed meanwhile comes back.
  ASSERT_EQ(0, unlink((std::string(Other) + "/101.cp").c_str()));
  ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J));
  EXPECT_TRUE(Exists(std::string(Other) + "/101.cp"));
  KUStrCpy(KSched.CheckpointDir, Dir.c_str(), sizeof(KSched.CheckpointDir));
  ASSERT_EQ(0, system(("rm -rf '" + std::string(Other) + "'").c_str()));
}

// A new job's name may have an earlier job's record left under it (a crash, an id counter
// set back): it goes, with or without the writer, and a name without one is left as it is;
// either way the new job's own first record then is the only one there.
TEST_F(KJobSpoolTest, ALeftoverRecordGoesBeforeANewJobsFirst)
{
  struct Row { const char *Why; bool Left; bool Writer; };
  const Row Rows[] = {
      {"a record left, no writer", true, false},
      {"a record left, the writer running", true, true},
      {"none left, no writer", false, false},
      {"none left, the writer running", false, true},
  };
  const std::string File = Dir + "/101.cp";
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Why);
    if (R.Left) {
      J->State = kjsCompleted;
      ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J));
      ASSERT_TRUE(Exists(File));
    }
    if (R.Writer) {
      ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
    }
    kjob_t *N = KJobTestNew("101");
    N->Credential.U = &U;
    EXPECT_EQ(SUCCESS, KJobRemoveLeftoverCP(N));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    EXPECT_FALSE(Exists(File));
    N->State = kjsRunning;
    ASSERT_EQ(SUCCESS, KJobWriteCPToFile(N));
    if (R.Writer) {
      ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
    }
    std::string Line = Read("101.cp");
    ASSERT_FALSE(Line.empty());
    Line.pop_back();
    kjob_t *L = KJobTestNew("101");
    EXPECT_EQ(SUCCESS, KJobLoadCP(L, Line.c_str()));
    EXPECT_EQ(kjsRunning, L->State) << "the new job's record, not the earlier one's";
    KJobTestFree(&L);
    ASSERT_EQ(SUCCESS, KJobRemoveCP(N));
    KJobTestFree(&N);
  }
}

// A new job's name is looked for on disk only where a record can be: one listed at the load
// goes as ever; while the writer runs, a name neither listed nor written since is answered
// from memory, so a file put there behind the server's back after the load is not seen (the
// shortcut); without the writer it is looked for and goes.
TEST_F(KJobSpoolTest, ANewJobsNameIsLookedForOnlyWhereARecordCanBe)
{
  struct Row { const char *Why; bool Listed; bool Writer; bool Gone; };
  const Row Rows[] = {
      {"a leftover listed at the load, the writer running", true, true, true},
      {"a file made after the load, the writer running", false, true, false},
      {"a file made after the load, no writer", false, false, true},
  };
  const std::string File = Dir + "/101.cp";
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Why);
    const std::string Leftover = "JOB 101 1 <job JobID=\"999\"/>\n"; // not this job's
    auto Put = [&] {
      FILE *F = fopen(File.c_str(), "w");
      ASSERT_NE(nullptr, F);
      fputs(Leftover.c_str(), F);
      fclose(F);
    };
    if (R.Listed)
      Put();
    ASSERT_EQ(SUCCESS, KCPLoadAllSpoolCP());
    if (!R.Listed)
      Put();
    if (R.Writer) {
      ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
    }
    kjob_t *N = KJobTestNew("101");
    N->Credential.U = &U;
    EXPECT_EQ(SUCCESS, KJobRemoveLeftoverCP(N));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    EXPECT_EQ(R.Gone, !Exists(File));
    if (R.Writer) {
      ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
    }
    KJobTestFree(&N);
    unlink(File.c_str());
    KCPSpoolForgetListing();
  }
}

// A job owes its first record only inside a kjobcpowed_t while the writer runs: then nothing
// is built or handed over until the record is paid (built and handed over once), written
// otherwise, or removed; a failed payment leaves it owed; the outer scope's end forgets it.
TEST_F(KJobSpoolTest, AnOwedFirstRecordIsBuiltOnlyWhenPaid)
{
  const std::string File = Dir + "/101.cp";
  EXPECT_FALSE(KJobOweCP(J)) << "no scope";
  {
    const kjobcpowed_t Owed;
    EXPECT_FALSE(KJobOweCP(J)) << "no writer";
    EXPECT_FALSE(KJobOwesCP(J));
  }
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
  kjob_t *K = KJobTestNew("102");
  K->Credential.U = &U;
  {
    const kjobcpowed_t Owed;
    {
      const kjobcpowed_t Inner; // adds nothing: its end forgets nothing
      ASSERT_TRUE(KJobOweCP(J));
    }
    EXPECT_TRUE(KJobOwesCP(J));
    EXPECT_FALSE(KJobOwesCP(K));
    const unsigned long Built = KJobCPBuildCount();
    const unsigned long Mark = KCPSpoolWriterMark();
    EXPECT_EQ(SUCCESS, KJobPayCP(K)) << "owes nothing";
    EXPECT_EQ(Built, KJobCPBuildCount());
    EXPECT_EQ(Mark, KCPSpoolWriterMark());
    EXPECT_FALSE(Exists(File));

    // A payment that fails leaves the record owed.
    KUStrCpy(KSched.CheckpointDir, (Dir + "/gone").c_str(), sizeof(KSched.CheckpointDir));
    KJobRemoveCP(K); // a settled job stays settled
    J->State = kjsIdle;
    EXPECT_EQ(FAILURE, KJobPayCP(J));
    EXPECT_TRUE(KJobOwesCP(J));
    KUStrCpy(KSched.CheckpointDir, Dir.c_str(), sizeof(KSched.CheckpointDir));

    EXPECT_EQ(SUCCESS, KJobPayCP(J));
    EXPECT_FALSE(KJobOwesCP(J));
    EXPECT_EQ(Built + 2, KJobCPBuildCount()) << "the failed payment and the paid one";
    EXPECT_EQ(SUCCESS, KJobPayCP(J)) << "paid once";
    EXPECT_EQ(Built + 2, KJobCPBuildCount());

    // A write of its own or a removal settles what a job owes.
    ASSERT_TRUE(KJobOweCP(K));
    ASSERT_EQ(SUCCESS, KJobWriteCPToFile(K));
    EXPECT_FALSE(KJobOwesCP(K));
    ASSERT_TRUE(KJobOweCP(K));
    ASSERT_EQ(SUCCESS, KJobRemoveCP(K));
    EXPECT_FALSE(KJobOwesCP(K));
    ASSERT_TRUE(KJobOweCP(K));
  }
  EXPECT_FALSE(KJobOwesCP(K)) << "the scope's end forgets";
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  ExpectFileLoadsBackAs(Read("101.cp"), kjsIdle);
  EXPECT_FALSE(Read("101.cp").empty());
  KJobTestFree(&K);
}

TEST_F(KJobSpoolTest, DestroyingAFiledJobTakesItsSpoolFileOnly)
{
  auto Touch = [this](const char *Name) {
    std::ofstream(Dir + "/" + Name + ".cp") << "x\n";
  };
  auto Exists = [this](const char *Name) {
    struct stat St;
    return stat((Dir + "/" + Name + ".cp").c_str(), &St) == 0;
  };
  kjob_t *Filed = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("201", TRUE, &Filed, nullptr));
  Touch("201");

  // An unfiled record of the same name (a refused checkpoint line) leaves the file alone.
  kjob_t *Shadow = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("201", FALSE, &Shadow, nullptr));
  ASSERT_EQ(SUCCESS, KJobDestroy(&Shadow));
  EXPECT_TRUE(Exists("201"));
  kjob_t *Found = nullptr;
  EXPECT_EQ(SUCCESS, KJobTableFind("201", &Found)) << "the live job stays filed";

  // At shutdown the file stays: it is how the job comes back.
  KSched.Shutdown = TRUE;
  kjob_t *Kept = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("202", TRUE, &Kept, nullptr));
  Touch("202");
  ASSERT_EQ(SUCCESS, KJobDestroy(&Kept));
  EXPECT_TRUE(Exists("202"));
  KSched.Shutdown = FALSE;

  ASSERT_EQ(SUCCESS, KJobDestroy(&Filed));
  EXPECT_FALSE(Exists("201"));
}

// A completed job purged after its keep time takes its spool record with it (it leaves the
// completed table before it is destroyed); one still kept, or purged at shutdown, keeps it.
TEST_F(KJobSpoolTest, PurgedCompletedJobTakesItsSpoolFile)
{
  KSched.JobCPurgeTime = 300;
  auto Exists = [this](const char *Name) {
    struct stat St;
    return stat((Dir + "/" + Name + ".cp").c_str(), &St) == 0;
  };
  for (const char *Name : {"301", "302"}) {
    kjob_t *C = nullptr;
    ASSERT_EQ(SUCCESS, KJobCreate(Name, TRUE, &C, nullptr));
    C->Credential.U = &U;
    C->State = kjsCompleted;
    C->CompletionTime = static_cast<unsigned long>(KSched.Time) - ((Name[2] == '1') ? 400 : 100);
    ASSERT_EQ(SUCCESS, KQueueAddCJob(C));
    ASSERT_EQ(SUCCESS, KJobWriteCPToFile(C));
    ASSERT_TRUE(Exists(Name));
  }
  KQueueUpdateCJobs(FALSE);
  kjob_t *Found = nullptr;
  EXPECT_EQ(FAILURE, KJobCFind("301", &Found, kjsmBasic)) << "past its keep time";
  EXPECT_FALSE(Exists("301"));
  EXPECT_EQ(SUCCESS, KJobCFind("302", &Found, kjsmBasic));
  EXPECT_TRUE(Exists("302"));

  KSched.Time += 300;
  KSched.Shutdown = TRUE;
  KQueueUpdateCJobs(FALSE);
  KSched.Shutdown = FALSE;
  EXPECT_EQ(FAILURE, KJobCFind("302", &Found, kjsmBasic));
  EXPECT_TRUE(Exists("302")) << "at shutdown the record stays for the next start";
}

// A checkpoint pass over the kept completed jobs hands a job's record over again after every
// kind of change to what the record holds: plain numbers and texts written without a setter,
// the job's texts through their setters, flags, a credential link, its messages (added through
// the message list, which knows nothing of the job), and a message that only the clock
// expired. A pass after nothing changed hands nothing over. After every pass the file holds the
// record the job gives now.
TEST_F(KJobSpoolTest, ACheckpointPassRewritesAKeptCompletedJobAfterEveryKindOfChange)
{
  kjob_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("301", TRUE, &C, nullptr));
  C->Credential.U = &U;
  C->State = kjsCompleted;
  C->CompletionTime = static_cast<unsigned long>(KSched.Time) - 10;
  ASSERT_EQ(SUCCESS, KQueueAddCJob(C));

  struct Row {
    const char *Why;
    void (*Change)(kjob_t *C);
    bool Written;
  };
  const Row Rows[] = {
      {"the first pass", [](kjob_t *) {}, true},
      {"a pass with nothing changed", [](kjob_t *) {}, false},
      {"a plain number", [](kjob_t *C) { C->CompletionCode = 9; }, true},
      {"a job text through its setter", [](kjob_t *C) { KJobSetText(C, C->AName, "renamed"); },
       true},
      {"a plain text", [](kjob_t *C) { KUStrDup(&C->MasterHostName, "n09"); }, true},
      {"a flag", [](kjob_t *C) { bmset(&C->Flags, kjfRestartable); }, true},
      {"a credential link",
       [](kjob_t *C) {
         static kgcred_t G{};
         G.OID = -1;
         KUStrCpy(G.Name, "staff", sizeof(G.Name));
         C->Credential.G = &G;
       },
       true},
      {"a message added",
       [](kjob_t *C) {
         KMBAdd(&C->MessageBuffer, "disk full", nullptr, kmbtNONE, KSched.Time + 100, 0, nullptr);
       },
       true},
      {"the same again", [](kjob_t *) {}, false},
      {"the message expired with the clock", [](kjob_t *) { KSched.Time += 101; }, true},
      {"nothing changed after it", [](kjob_t *) {}, false},
  };
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
  kckpt_t CP{};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Why);
    R.Change(C);
    const unsigned long Before = KCPSpoolWriterMark();
    ASSERT_EQ(SUCCESS, KCPStoreCJobs(&CP));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    EXPECT_EQ(R.Written, KCPSpoolWriterMark() != Before);
    std::string Text = Read("301.cp");
    const size_t At = Text.find("<job ");
    ASSERT_NE(std::string::npos, At);
    ASSERT_EQ('\n', Text.back());
    std::string Now;
    ASSERT_EQ(SUCCESS, KJobToCPString(C, Now));
    EXPECT_EQ(Now, Text.substr(At, Text.size() - At - 1));
  }
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
}

// With the spool writer running, a started job whose resource manager holds it has its record
// handed to the writer (not in place before the write returns); every other record a file
// has not got yet is in place at once. Either way the file ends with the bytes a write
// without the writer gives, and loads back.
TEST_F(KJobSpoolTest, OnlyAStartedJobItsManagerHoldsIsNotWrittenInPlace)
{
  struct Row {
    const char *Why;
    KRMTypeEnum Type; // krmtNONE: no manager
    bool LocalQueue;
    KJobStateEnum State;
    bool ArrayMaster;
    bool InPlace;
  };
  const Row Rows[] = {
      {"running under a PBS manager", krmtPBS, false, kjsRunning, false, false},
      {"starting under another manager", krmtOther, false, kjsStarting, false, false},
      {"running under a peer", krmtKuvo, false, kjsRunning, false, false},
      {"idle under a PBS manager", krmtPBS, false, kjsIdle, false, true},
      {"completed under a PBS manager", krmtPBS, false, kjsCompleted, false, true},
      {"running under a native manager (the only copy)", krmtNative, false, kjsRunning, false,
       true},
      {"in the internal queue", krmtS3, false, kjsRunning, false, true},
      {"a local queue", krmtOther, true, kjsRunning, false, true},
      {"an array master", krmtPBS, false, kjsRunning, true, true},
      {"no manager", krmtNONE, false, kjsRunning, false, true},
  };
  const std::string File = Dir + "/101.cp";
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Why);
    krm_t RM{};
    RM.Type = R.Type;
    if (R.LocalQueue)
      bmset(&RM.IFlags, krmifLocalQueue);
    J->DestinationRM = (R.Type == krmtNONE) ? nullptr : &RM;
    J->State = R.State;
    if (R.ArrayMaster)
      bmset(&J->Flags, kjfArrayMaster);
    else
      bmunset(&J->Flags, kjfArrayMaster);
    // The bytes without the writer.
    ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J));
    const std::string Want = Read("101.cp");
    ASSERT_EQ(SUCCESS, KJobRemoveCP(J));

    ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
    std::mutex M;
    std::condition_variable CV;
    bool AtSeam = false, Release = false;
    KCPSpoolWriterSetSyncSeam([&] {
      std::unique_lock L(M);
      AtSeam = true;
      CV.notify_all();
      CV.wait(L, [&] { return Release; });
    });
    ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J));
    {
      std::unique_lock L(M);
      ASSERT_TRUE(CV.wait_for(L, std::chrono::seconds(60), [&] { return AtSeam; }));
    }
    // The batch holding the record waits at its sync: only a record in place is there.
    EXPECT_EQ(R.InPlace, Exists(File));
    {
      std::scoped_lock L(M);
      Release = true;
    }
    CV.notify_all();
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    KCPSpoolWriterSetSyncSeam(nullptr);
    ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
    ExpectFileLoadsBackAs(Want, R.State);
    ASSERT_EQ(SUCCESS, KJobRemoveCP(J));
  }
  J->DestinationRM = nullptr;
}
