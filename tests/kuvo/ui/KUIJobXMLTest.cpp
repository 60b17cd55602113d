// The job XML of the job commands, read back from the job's saved record: a job that a
// restart brings back from its spool record shows what it showed before, attribute by
// attribute (the real record writer and the real record loaders, with every library's
// tables registered as in the server).
#include "KUIJobXML.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCred.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobSetAttr.h"
#include "KJobSpool.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KNode.h"
#include "KQOS.h"
#include "KClass.h"
#include "KReqAttr.h"
#include "KUBitmap.h"
#include "KUICheckJobTestModel.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

using KUIJXTAttrs = std::map<std::string, std::string>; // "job:Name" or "req0:Name" => value

// The verbose job XML of J as flat name/value pairs, requirements by their place.
KUIJXTAttrs KUIJXTShow(kjob_t *J)
{
  kbitmap_t Flags;
  bmset(&Flags, kcmVerbose);
  kxml_t *E = nullptr;
  KUIJXTAttrs Out;
  EXPECT_EQ(SUCCESS, __KUIJobToXML(J, &Flags, &E));
  if (E == nullptr)
    return Out;
  for (int I = 0; I < E->ACount; I++)
    Out["job:" + std::string(E->AName[I])] = (E->AVal[I] != nullptr) ? E->AVal[I] : "";
  std::map<std::string, int> Seen; // children by name: "req0", "req1", "Variables0"
  for (int C = 0; C < E->CCount; C++) {
    const kxml_t *K = E->C[C];
    if (K == nullptr || K->Name == nullptr)
      continue;
    const std::string Tag = std::string(K->Name) + std::to_string(Seen[K->Name]++);
    for (int I = 0; I < K->ACount; I++)
      Out[Tag + ":" + K->AName[I]] = (K->AVal[I] != nullptr) ? K->AVal[I] : "";
    std::string Text;
    if (KXMLToKString(K, Text, nullptr, TRUE, FALSE) == SUCCESS)
      Out[Tag] = Text;
  }
  KXMLDestroyE(&E);
  return Out;
}

// Sets a requirement attribute of J's first requirement from text, as a submission does.
void KUIJXTReq(kjob_t *J, KReqAttrEnum A, const char *Text)
{
  std::string V = Text;
  ASSERT_EQ(SUCCESS, KReqSetAttr(J, J->Req[0], A, reinterpret_cast<void **>(V.data()), kdfString,
                                 kSet))
      << KReqAttr[A] << "=" << Text;
}

void KUIJXTJob(kjob_t *J, KJobAttrEnum A, const char *Text)
{
  std::string V = Text;
  ASSERT_EQ(SUCCESS,
            KJobSetAttr(J, A, reinterpret_cast<void **>(V.data()), kdfString, kSet))
      << KJobAttr[A] << "=" << Text;
}

class KUIJobXMLTest : public KUICheckJobTest {
 protected:
  void SetUp() override
  {
    KUICheckJobTest::SetUp();
    KCP.CPExpirationTime = 3000000;
    kqos_t *Q = nullptr;
    KQOSAdd("fast", &Q);
    kclass_t *K = nullptr;
    KClassAdd("batch", &K);
  }
};

// What a job's fields show before its record is written and after the record is read back
// into a fresh record under the job's name: the same, for every field the rows set.
TEST_F(KUIJobXMLTest, EveryShownFieldComesBackFromTheSavedRecord)
{
  struct Row {
    const char *Name;
    void (*Set)(kjob_t *J);
    const char *Shows; // the attribute the row makes the job show ("job:X" or "req0:X")
  };
  const Row Rows[] = {
    {"tasks and tasks per node", [](kjob_t *J) {
       KUIJXTReq(J, krqaNCReqMin, "1");
       KUIJXTReq(J, krqaTCReqMin, "4");
       KUIJXTReq(J, krqaTPN, "4");
     }, "req0:TPN"},
    {"processors per task", [](kjob_t *J) { KUIJXTReq(J, krqaReqProcPerTask, "3"); },
     "req0:ReqProcPerTask"},
    {"six tasks", [](kjob_t *J) { KUIJXTReq(J, krqaTCReqMin, "6"); }, "req0:TCReqMin"},
    {"two nodes", [](kjob_t *J) {
       KUIJXTReq(J, krqaNCReqMin, "2");
       KUIJXTReq(J, krqaTCReqMin, "2");
     }, "req0:NCReqMin"},
    {"memory per task", [](kjob_t *J) { KUIJXTReq(J, krqaReqMemPerTask, "512"); },
     "req0:ReqMemPerTask"},
    {"swap per task", [](kjob_t *J) { KUIJXTReq(J, krqaReqSwapPerTask, "1024"); },
     "req0:ReqSwapPerTask"},
    {"disk per task", [](kjob_t *J) { KUIJXTReq(J, krqaReqDiskPerTask, "64"); },
     "req0:ReqDiskPerTask"},
    {"node memory", [](kjob_t *J) { KUIJXTReq(J, krqaReqNodeMem, ">=2048"); },
     "req0:ReqNodeMem"},
    {"node features", [](kjob_t *J) { KUIJXTReq(J, krqaReqNodeFeature, "fast"); },
     "req0:ReqNodeFeature"},
    {"generic resources", [](kjob_t *J) { KUIJXTReq(J, krqaGRes, "gpu:2"); }, "req0:GRes"},
    {"node access", [](kjob_t *J) { KUIJXTReq(J, krqaNodeAccess, "SINGLEJOB"); },
     "req0:NodeAccess"},
    {"architecture", [](kjob_t *J) { KUIJXTReq(J, krqaReqArch, "x86_64"); }, "req0:ReqArch"},
    {"wall time", [](kjob_t *J) { KUIJXTJob(J, kjaReqAWDuration, "5400"); },
     "job:ReqAWDuration"},
    {"name", [](kjob_t *J) { KUIJXTJob(J, kjaJobName, "nightly"); }, "job:JobName"},
    {"account", [](kjob_t *J) { KAcctFind("proj", &J->Credential.A); }, "job:Account"},
    {"class", [](kjob_t *J) { KUIJXTJob(J, kjaClass, "batch"); }, "job:Class"},
    {"qos asked for", [](kjob_t *J) { KUIJXTJob(J, kjaQOSReq, "fast"); }, "job:QOSReq"},
    {"output and error paths", [](kjob_t *J) {
       KUIJXTJob(J, kjaOFile, "/home/alice/out.txt");
       KUIJXTJob(J, kjaEFile, "/home/alice/err.txt");
     }, "job:OFile"},
    {"working directory", [](kjob_t *J) { KUIJXTJob(J, kjaIWD, "/home/alice/sub dir"); },
     "job:IWD"},
    {"user hold", [](kjob_t *J) {
       bmset(&J->Hold, khUser);
       J->State = J->EState = kjsHold;
     }, "job:Hold"},
    {"dependency", [](kjob_t *J) { KUIJXTJob(J, kjaDepend, "afterok:kuvo.7"); },
     "job:Depend"},
    {"variables", [](kjob_t *J) { KUIJXTJob(J, kjaVariables, "PHASE=two"); },
     "Variables0"},
    {"environment", [](kjob_t *J) { KUIJXTJob(J, kjaEnv, "A=1;B=two"); }, "job:Env"},
    {"user priority", [](kjob_t *J) { KUIJXTJob(J, kjaUserPrio, "-20"); }, "job:UserPrio"},
    {"shell and submit host", [](kjob_t *J) {
       KUIJXTJob(J, kjaShell, "/bin/bash");
       KUIJXTJob(J, kjaSubmitHost, "login1");
     }, "job:Shell"},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Name = "rt." + std::to_string(++N);
    kjob_t *J = Job(Name.c_str(), 1);
    ASSERT_NE(nullptr, J);
    R.Set(J);
    const KUIJXTAttrs Before = KUIJXTShow(J);
    ASSERT_EQ(1u, Before.count(R.Shows)) << "the row sets nothing the job XML shows";

    std::string Payload;
    ASSERT_EQ(SUCCESS, KJobToCPString(J, Payload));
    const std::string Line = "JOB " + Name + " " + std::to_string(KSched.Time) + " " + Payload;
    KJobRemove(&J);
    kjob_t *B = nullptr;
    ASSERT_EQ(SUCCESS, KJobCreate(Name.c_str(), TRUE, &B, nullptr));
    // The system's partitions, which the restart's loader gives every job it reads back.
    bmset(&B->SysPAL, 1);
    ASSERT_EQ(SUCCESS, KJobLoadCP(B, Line.c_str())) << Line;
    const KUIJXTAttrs After = KUIJXTShow(B);
    for (const auto &[K, V] : Before) {
      // The effective partitions are worked out again from the job's credentials and the
      // system's partitions by the restart's later load steps (compared end to end).
      if (K == "job:EffPAL")
        continue;
      auto It = After.find(K);
      EXPECT_TRUE(It != After.end() && It->second == V)
          << K << ": before '" << V << "', after '"
          << (It != After.end() ? It->second : "(missing)") << "'\n" << Line;
    }
    for (const auto &[K, V] : After)
      EXPECT_EQ(1u, Before.count(K)) << K << "='" << V << "' only after the load";
    KJobRemove(&B);
  }
}

// A running job and a finished one come back from their records with what they showed:
// the allocation, the master host as where the job ran (not a host asked for), the tasks,
// the limit, the flags and the last start priority. The finished job goes through the
// completed-job loader, as a restart files it.
TEST_F(KUIJobXMLTest, RunningAndFinishedJobsComeBackFromTheirRecords)
{
  struct Row {
    const char *Name;
    bool Finished;
  };
  const Row Rows[] = {{"running", false}, {"completed", true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Name = std::string("rt.") + R.Name;
    kjob_t *J = R.Finished ? Completed(Name.c_str()) : Running(Name.c_str());
    ASSERT_NE(nullptr, J);
    KUStrDup(&J->MasterHostName, "node01");
    J->CurrentStartPriority = 17;
    bmset(&J->SpecFlags, kjfRestartable);
    bmset(&J->Flags, kjfRestartable);
    KUIJXTReq(J, krqaTCReqMin, R.Finished ? "1" : "4");
    // As a server's job has them: per-node minimums compared "at least" (the loaders' own
    // default) and the partitions asked for.
    for (char &C : J->Req[0]->ReqNRC)
      C = kcmpGE;
    bmset(&J->SpecPAL, 1);
    const KUIJXTAttrs Before = KUIJXTShow(J);
    ASSERT_EQ(1u, Before.count("req0:AllocNodeList"));
    ASSERT_EQ(1u, Before.count("job:Flags"));

    std::string Payload;
    ASSERT_EQ(SUCCESS, KJobToCPString(J, Payload));
    const std::string Line = std::string(R.Finished ? "CJOB " : "JOB ") + Name + " " +
                             std::to_string(KSched.Time) + " " + Payload;
    KJobRemove(&J);
    kjob_t *B = nullptr;
    if (R.Finished) {
      KCJobFreeTable();
      ASSERT_EQ(SUCCESS, KCJobLoadCP(Line.c_str())) << Line;
      ASSERT_EQ(SUCCESS, KJobCFind(Name.c_str(), &B, kjsmBasic));
    } else {
      ASSERT_EQ(SUCCESS, KJobCreate(Name.c_str(), TRUE, &B, nullptr));
      bmset(&B->SysPAL, 1);
      ASSERT_EQ(SUCCESS, KJobLoadCP(B, Line.c_str())) << Line;
    }
    const KUIJXTAttrs After = KUIJXTShow(B);
    for (const auto &[K, V] : Before) {
      if (K == "job:EffPAL")
        continue; // worked out again from the system's partitions (compared end to end)
      auto It = After.find(K);
      EXPECT_TRUE(It != After.end() && It->second == V)
          << K << ": before '" << V << "', after '"
          << (It != After.end() ? It->second : "(missing)") << "'\n" << Line;
    }
    for (const auto &[K, V] : After)
      EXPECT_EQ(1u, Before.count(K)) << K << "='" << V << "' only after the load";
    EXPECT_STREQ("node01", (B->MasterHostName != nullptr) ? B->MasterHostName : "");
    EXPECT_TRUE(KNLIsEmpty(&B->ReqHList)) << "where the job ran is no host asked for";
    EXPECT_EQ(17, B->CurrentStartPriority);
    if (R.Finished) {
      EXPECT_EQ(3600, B->WCLimit) << "the limit asked for";
      EXPECT_EQ(1, B->Req[0]->TaskCount);
      EXPECT_EQ(0, B->Req[0]->NodeCount) << "a job that asked for no node count";
      KCJobFreeTable();
    } else {
      EXPECT_EQ(4, B->Req[0]->TaskCount);
      KJobRemove(&B);
    }
  }
}

// The lines of kcheckjob's text report that tell what the job XML leaves out (the state
// line with the expected state, holds with a defer's count and reason, the nodes asked for,
// where the tasks ran, the partitions); the others follow load steps of a restart that the
// record loader alone does not take (compared end to end).
const char *const KUIJXTTextLines[] = {"State:", "Holds:", "Total Requested Nodes:",
                                       "Allocated Nodes:", "[", "Task Distribution:",
                                       "Partition List:", "Execution Partition:"};

// The lines of one of kcheckjob's text reports that the other lacks, each marked "before:"
// or "after:" (a line may move: the report's order follows the job's fields). Only lines
// that start with one of KUIJXTTextLines count.
std::vector<std::string> KUIJXTLinesThatDiffer(const std::string &Was, const std::string &Now)
{
  auto Lines = [](const std::string &T) {
    std::multiset<std::string> L;
    std::istringstream In(T);
    for (std::string Line; std::getline(In, Line);)
      for (const char *P : KUIJXTTextLines)
        if (Line.rfind(P, 0) == 0) {
          L.insert(Line);
          break;
        }
    return L;
  };
  const std::multiset<std::string> A = Lines(Was), B = Lines(Now);
  std::vector<std::string> D;
  for (const std::string &L : A)
    if (A.count(L) != B.count(L))
      D.push_back("before: '" + L + "'");
  for (const std::string &L : B)
    if (A.count(L) != B.count(L))
      D.push_back("after:  '" + L + "'");
  return D;
}

// The text report shows what the job XML leaves out: a defer's count, reason and the deferred
// state, where a finished job's tasks ran, the nodes it asked for, and a job open to every
// partition. A job read back from its record (a live one by the record loader, a finished one
// by the completed-job loader, as a restart files them) shows each line as before.
TEST_F(KUIJobXMLTest, TheTextReportComesBackFromTheSavedRecord)
{
  struct Row {
    const char *Name;
    kjob_t *(*Make)(const char *Name);
    const char *Shows; // a line the report must hold before the record is written
  };
  const Row Rows[] = {
    {"deferred for want of resources", [](const char *Name) {
       kjob_t *J = Job(Name, 3);
       KUIJXTReq(J, krqaTCReqMin, "3");
       KSched.DeferTime = 600;
       KSched.DeferCount = 24;
       KJobSetHold(J, khDefer, KSched.DeferTime, khrNoResources, "exceeds the nodes there are");
       KJobSetHold(J, khDefer, KSched.DeferTime, khrNoResources, "exceeds the nodes there are");
       return J;
     }, "DeferCount: 2"},
    {"finished on two nodes with three tasks each", [](const char *Name) {
       kjob_t *J = Completed(Name);
       KUIJXTReq(J, krqaNCReqMin, "2");
       KUIJXTReq(J, krqaTCReqMin, "6");
       KUIJXTReq(J, krqaAllocNodeList, "node02:3,node01:3");
       KUIJXTJob(J, kjaTaskMap, "node02,node02,node02,node01,node01,node01");
       return J;
     }, "Task Distribution: node02,node02,node02,node01,node01,node01"},
    {"open to every partition", [](const char *Name) {
       kjob_t *J = Held(Name);
       KUIJXTReq(J, krqaTCReqMin, "2");
       bmsetall(&J->SpecPAL, KMAX_PAR);
       bmsetall(&J->PAL, KMAX_PAR);
       return J;
     }, "Partition List: [ALL]"},
  };
  // As a server has them: the global partition open to every partition, and room for a
  // task list.
  bmsetall(&KPar[0].F.PAL, KMAX_PAR);
  KSched.JobMaxTaskCount = 64;
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Name = "rt.text" + std::to_string(++N);
    kjob_t *J = R.Make(Name.c_str());
    ASSERT_NE(nullptr, J);
    const bool Finished = J->State == kjsCompleted;
    const std::string Before = Report(J, 2);
    ASSERT_NE(std::string::npos, Before.find(R.Shows)) << Before;

    std::string Payload;
    ASSERT_EQ(SUCCESS, KJobToCPString(J, Payload));
    const std::string Line = std::string(Finished ? "CJOB " : "JOB ") + Name + " " +
                             std::to_string(KSched.Time) + " " + Payload;
    kjob_t *B = nullptr;
    if (Finished) {
      KCJobFreeTable();
      ASSERT_EQ(SUCCESS, KCJobLoadCP(Line.c_str())) << Line;
      ASSERT_EQ(SUCCESS, KJobCFind(Name.c_str(), &B, kjsmBasic));
    } else {
      KJobRemove(&J);
      ASSERT_EQ(SUCCESS, KJobCreate(Name.c_str(), TRUE, &B, nullptr));
      // The system's partitions, the global one and the configured one, as a restart's
      // loader gives every job it reads back.
      bmset(&B->SysPAL, 0);
      bmset(&B->SysPAL, 1);
      ASSERT_EQ(SUCCESS, KJobLoadCP(B, Line.c_str())) << Line;
    }
    const std::vector<std::string> D = KUIJXTLinesThatDiffer(Before, Report(B, 2));
    for (const std::string &L : D)
      ADD_FAILURE() << L << "\n" << Line;
    if (Finished)
      KCJobFreeTable();
    else
      KJobRemove(&B);
  }
}

} // namespace
