// The job trace record and the job Wiki record: golden lines for a few jobs, free text that
// must not break a record, and the fields that depend on the event or the job's end.
#include "KJobTrace.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "KJobTestUtil.h"
#include "KJobWiki.h"
#include "KReq.h"
#include "KMB.h"
#include "KNode.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

class KJobTraceTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KParReset();
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    KUStrCpy(KPar[1].Name, "base", sizeof(KPar[1].Name));
    KPar[1].Index = 1;
    KSched.Time = 1700000500;
    KUStrCpy(U.Name, "ann", sizeof(U.Name));
    KUStrCpy(G.Name, "staff", sizeof(G.Name));
    KUStrCpy(C.Name, "batch", sizeof(C.Name));
  }
  void TearDown() override
  {
    KJobTestBase::TearDown();
    KParReset();
  }

  // A freshly submitted idle job: one task of one processor, user, group, class, a limit.
  kjob_t *Idle(const char *Name)
  {
    kjob_t *J = Live(Name);
    J->Credential.U = &U;
    J->Credential.G = &G;
    J->Credential.C = &C;
    J->Req[0]->DRes.Procs = 1;
    J->Req[0]->TaskCount = 1;
    J->Request.TC = 1;
    J->Request.NC = 1;
    J->SpecWCLimit[0] = 3600;
    J->State = kjsIdle;
    J->SubmitTime = 1700000000;
    J->SystemQueueTime = 1700000010;
    return J;
  }

  static std::string Trace(const kjob_t *J, KRecordEventTypeEnum E = krelJobSubmit,
                           const char *Msg = nullptr)
  {
    std::string Out;
    EXPECT_EQ(SUCCESS, KJobToTString(J, E, Msg, Out));
    return Out;
  }
  static std::string Wiki(const kjob_t *J, const char *Msg = nullptr)
  {
    std::string Out;
    EXPECT_EQ(SUCCESS, KJobToWikiString(J, Msg, Out));
    return Out;
  }
  // Field N (from 1) of a trace line split at single blanks.
  static std::string Field(const std::string &Line, int N)
  {
    std::vector<std::string> F;
    std::string Cur;
    for (char Ch : Line) {
      if (Ch == ' ' || Ch == '\n') {
        if (!Cur.empty())
          F.push_back(Cur);
        Cur.clear();
      } else {
        Cur += Ch;
      }
    }
    if (!Cur.empty())
      F.push_back(Cur);
    return (N >= 1 && N <= static_cast<int>(F.size())) ? F[N - 1] : "<missing>";
  }
  static int Fields(const std::string &Line)
  {
    int N = 0;
    while (Field(Line, N + 1) != "<missing>")
      N++;
    return N;
  }

  kgcred_t U{}, G{};
  kclass_t C{};
};

TEST_F(KJobTraceTest, GoldenLinesOfAFreshIdleJob)
{
  kjob_t *J = Idle("1001");
  EXPECT_EQ("  1   1      ann     staff    3600      Idle       batch 1700000000         0         0 "
            "1700000500      -      - NC    0M NC      0M          - 1700000010   0    0 -:-     - "
            "        -               -    -   0    0.00         -      1      0M      0M      0M "
            "        0         0 - internal - - - - - 0.00 - - - 0 - - - 0 - - - -\n",
            Trace(J));
  EXPECT_EQ("NAME=1001 REQUESTEDNC=1 REQUESTEDTC=1 UNAME=ann GNAME=staff WCLIMIT=3600 STATE=Idle "
            "RCLASS=[batch] SUBMITTIME=1700000000 SYSTEMQUEUETIME=1700000010\n",
            Wiki(J));
  std::string Out = "kept";
  EXPECT_EQ(FAILURE, KJobToTString(nullptr, krelJobSubmit, nullptr, Out));
  KReqDestroy(&J->Req[0]);
  EXPECT_EQ(FAILURE, KJobToTString(J, krelJobSubmit, nullptr, Out));
  EXPECT_EQ(FAILURE, KJobToWikiString(J, nullptr, Out));
  EXPECT_EQ("kept", Out);
}

// A finished job of four tasks on two nodes, with a command, account, session, variables,
// messages, templates and a requested reservation.
class KJobTraceDoneTest : public KJobTraceTest {
 protected:
  void SetUp() override
  {
    KJobTraceTest::SetUp();
    KNodeTableReset();
    KNodeRegister();
    ASSERT_EQ(SUCCESS, KNodeAdd("alpha", &NA));
    ASSERT_EQ(SUCCESS, KNodeAdd("beta", &NB));
    KSched.M[kxoxTJob] = 10;
    KUStrCpy(A.Name, "proj", sizeof(A.Name));
    J = Idle("2002");
    J->Credential.A = &A;
    J->State = kjsCompleted;
    J->StartTime = 1700000100;
    J->DispatchTime = 1700000090;
    J->CompletionTime = 1700000400;
    J->CompletionCode = 0;
    J->SessionID = 4711;
    J->Req[0]->TaskCount = 4;
    J->Request.TC = 4;
    J->Request.NC = 2;
    KUStrDup(&J->Env.Cmd, "run me now");
    J->TaskMap = static_cast<int *>(kucalloc(__FILE__, __LINE__, 5, sizeof(int)));
    J->TaskMap[0] = J->TaskMap[1] = NA->Index;
    J->TaskMap[2] = J->TaskMap[3] = NB->Index;
    J->TaskMap[4] = -1;
    J->TaskMapSize = 5;
    char *V = nullptr;
    KUStrDup(&V, "p1");
    KUHTAdd(&J->Variables, "ALLOCPARTITION", V, nullptr, KUFree);
    KMBAdd(&J->MessageBuffer, "disk full", nullptr, kmbtOther, 0, 0, nullptr);
    J->Credential.Templates =
        static_cast<char **>(kucalloc(__FILE__, __LINE__, 10, sizeof(char *)));
    static char T1[] = "a", T2[] = "b", T3[] = "c";
    J->Credential.Templates[0] = T1;
    J->Credential.Templates[1] = T2;
    J->Credential.Templates[2] = T3;
  }
  void TearDown() override
  {
    KUFree(reinterpret_cast<char **>(&J->Credential.Templates));
    KJobTraceTest::TearDown();
    KNodeTableReset();
  }

  kgcred_t A{};
  knode_t *NA = nullptr, *NB = nullptr;
  kjob_t *J = nullptr;
};

TEST_F(KJobTraceDoneTest, TraceFieldsOfAFinishedJob)
{
  const std::string L = Trace(J, krelJobSubmit);
  ASSERT_EQ(55, Fields(L)) << L;
  struct Row {
    const char *Name;
    int Field;
    const char *Want;
  };
  const Row Rows[] = {
      {"node count", 1, "2"},
      {"task count", 2, "4"},
      {"dispatch", 9, "1700000090"},
      {"completion", 11, "1700000400"},
      {"account", 24, "proj"},
      {"command with blanks as underscores", 25, "run_me_now"},
      {"one host per task", 36, "alpha,alpha,beta,beta"},
      {"templates", 40, "templates=a,b,c"},
      {"exit code and extensions", 47, "0,SID=4711,ALLOCPAR=p1"},
      {"submission event has no destination id", 55, "-"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, Field(L, R.Field));
  }
  EXPECT_EQ(0u, Field(L, 42).find("\\START")) << "messages are packed";
  EXPECT_EQ("NULL", Field(Trace(J, krelJobStart), 55));
  KUStrDup(&J->DRMJID, "77.pbs");
  EXPECT_EQ("77.pbs", Field(Trace(J, krelJobComplete), 55));
}

TEST_F(KJobTraceDoneTest, WikiItemsOfAFinishedJob)
{
  const std::string W = Wiki(J, "bye now");
  struct Row {
    const char *Name, *Item;
  };
  const Row Rows[] = {
      {"command quoted and whole", " COMMAND=\"run me now\""},
      {"hosts per task", " TASKMAP=alpha,alpha,beta,beta"},
      {"exit code 0 of a finished job", " EXITCODE=0"},
      {"templates", " TEMPLATE=a,b,c"},
      {"session", " SID=4711"},
      {"messages and the caller's message", ",\\STARTbye\\20now\""},
      {"start time", " STARTTIME=1700000100"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_NE(std::string::npos, W.find(R.Item)) << W;
  }
  J->State = kjsRunning;
  EXPECT_EQ(std::string::npos, Wiki(J).find("EXITCODE")) << "a running job has no exit code";
}

TEST_F(KJobTraceDoneTest, FreeTextNeverEndsARecordOrAddsAField)
{
  KUStrDup(&J->Env.Cmd, "run\tme\nnow \"x\"");
  KUStrDup(&J->ReqRID, "r 1\n");
  bmset(&J->IFlags, kjifNotAdvres);
  const std::string L = Trace(J, krelJobSubmit, "two\nlines");
  ASSERT_EQ(55, Fields(L)) << L;
  EXPECT_EQ(L.size() - 1, L.find('\n')) << "one line";
  EXPECT_EQ("run_me_now_\"x\"", Field(L, 25));
  EXPECT_EQ("!r_1_", Field(L, 39));
  EXPECT_EQ("MSG='two_lines'", Field(L, 53));

  const std::string W = Wiki(J);
  EXPECT_EQ(W.size() - 1, W.find('\n')) << "one line";
  EXPECT_NE(std::string::npos, W.find(" COMMAND=\"\\STARTrun\\09me\\0anow\\20\\22x\\22\""));
  EXPECT_NE(std::string::npos, W.find(" REQRSV=\\START!r\\201\\0a"));
}

} // namespace
