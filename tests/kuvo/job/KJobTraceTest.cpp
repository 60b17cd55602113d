// The job trace record and the job Wiki record: golden lines for a few jobs, free text that
// must not break a record, and the fields that depend on the event or the job's end.
#include "KJobTrace.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJob.h"
#include "KJobAttrText.h"
#include "KJobTestUtil.h"
#include "KJobWiki.h"
#include "KReq.h"
#include "KMB.h"
#include "KNode.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Gives each test named partitions, a fixed clock and one user, group and class that the jobs made
// by Idle point to. Both record writers are wrapped so that a test can compare the returned text
// at once.
class KJobTraceTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KParReset();
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    KUStrCpy(KPar[1].Name, "base", sizeof(KPar[1].Name));
    KPar[1].Index = 1;
    // Set after the base SetUp, which resets the scheduler record. A job with no completion time
    // prints this clock in that column, so a fixed value keeps the golden line stable.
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
    // Empty pieces are dropped, so a run of padding blanks counts as one separator: "  1   1
    // ann" gives fields 1, 1 and ann. A padded pair such as "NC    0M" counts as two fields, and
    // an N outside the line gives "<missing>".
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
  // The trace line starts with the node count and does not carry the name 1001. Column 11 shows
  // the scheduler clock 1700000500 because CompletionTime is 0, and absent texts show as "-" so
  // that the columns keep their numbers.
  EXPECT_EQ("  1   1      ann     staff    3600      Idle       batch 1700000000         0         0 "
            "1700000500      -      - NC    0M NC      0M          - 1700000010   0    0 -:-     - "
            "        -               -    -   0    0.00         -      1      0M      0M      0M "
            "        0         0 - internal - - - - - 0.00 - - - 0 - - - 0 - - - -\n",
            Trace(J));
  EXPECT_EQ("NAME=1001 REQUESTEDNC=1 REQUESTEDTC=1 UNAME=ann GNAME=staff WCLIMIT=3600 STATE=Idle "
            "RCLASS=[batch] SUBMITTIME=1700000000 SYSTEMQUEUETIME=1700000010\n",
            Wiki(J));
  // Out is filled beforehand to show that a refused write leaves it untouched: first for a null
  // job, then for a job whose first requirement has been destroyed, which both writers refuse.
  std::string Out = "kept";
  EXPECT_EQ(FAILURE, KJobToTString(nullptr, krelJobSubmit, nullptr, Out));
  KReqDestroy(J->Req.Slot(0));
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
    // Matches the ten slots allocated for Credential.Templates below, of which three are filled.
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
    // Four tasks need five entries: the list ends with -1 and TaskMapSize counts that end mark.
    // Tasks 0 and 1 sit on alpha, 2 and 3 on beta, which gives alpha,alpha,beta,beta in the
    // records.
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
    // The template names are static arrays, so just the pointer array is freed. This has to come
    // before the base TearDown, which empties the job tables and with them J.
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
  // Numbers follow Field's counting, in which a memory or disk comparison and its amount are
  // separate fields. Field 47 joins three sources by commas: CompletionCode 0, SessionID 4711 and
  // the ALLOCPARTITION variable p1.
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
  // The last field depends on the event: "-" at submission, "NULL" at start while DRMJID is unset,
  // and the DRMJID text at completion once it is set.
  EXPECT_EQ("NULL", Field(Trace(J, krelJobStart), 55));
  KJobSetText(J, J->DRMJID, "77.pbs");
  EXPECT_EQ("77.pbs", Field(Trace(J, krelJobComplete), 55));
}

TEST_F(KJobTraceDoneTest, WikiItemsOfAFinishedJob)
{
  const std::string W = Wiki(J, "bye now");
  struct Row {
    const char *Name, *Item;
  };
  // The leading blank ties each item to the start of a name, so a longer name with the same ending
  // cannot match. In the message row the comma shows that an earlier message precedes the
  // caller's, \20 is the packed blank, and the closing quote shows that it comes last.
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
  // CompletionTime and CompletionCode keep their values here, so the missing item follows from the
  // state alone.
  J->State = kjsRunning;
  EXPECT_EQ(std::string::npos, Wiki(J).find("EXITCODE")) << "a running job has no exit code";
}

// The record is appended: what Out held stays in front of it, byte for byte, and a second
// record follows the first whole.
TEST_F(KJobTraceDoneTest, WikiRecordAppendsAfterWhatOutHeld)
{
  const std::string One = Wiki(J, "bye now");
  // A record begins with NAME= and no separator, so plain concatenation is the right expectation
  // below. The second append shows that an Out already holding a record changes nothing in the new
  // one.
  ASSERT_EQ(0u, One.find("NAME=")) << One;
  std::string Out = "earlier line\n";
  ASSERT_EQ(SUCCESS, KJobToWikiString(J, "bye now", Out));
  EXPECT_EQ("earlier line\n" + One, Out);
  ASSERT_EQ(SUCCESS, KJobToWikiString(J, "bye now", Out));
  EXPECT_EQ("earlier line\n" + One + One, Out);
}

TEST_F(KJobTraceDoneTest, FreeTextNeverEndsARecordOrAddsAField)
{
  // Tab, newline and blank would split a trace field or line, and the quote would close a quoted
  // Wiki value, so one command text tries both forms.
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
  // The Wiki record keeps the characters as escapes where the trace puts underscores: after \START
  // each escape is a backslash and two hex digits. In r\201\0a the escape is \20, the blank,
  // followed by the plain digit 1, then \0a for the newline.
  EXPECT_NE(std::string::npos, W.find(" COMMAND=\"\\STARTrun\\09me\\0anow\\20\\22x\\22\""));
  EXPECT_NE(std::string::npos, W.find(" REQRSV=\\START!r\\201\\0a"));
}

// The first 40 fields as one printf format writes them, from the same job: the plain form the
// record's field-by-field writer must match byte for byte, cut to the 16383 bytes its buffer
// held.
static std::string TracePrintfFields(const kjob_t *J)
{
  const kreq_t *RQ = J->Req[0];
  // Generic because users, groups and accounts are kgcred_t while the class is kclass_t; a null
  // record and an empty name both print "-".
  auto Cred = [](const auto *P) {
    return KJobTraceField((P != nullptr && P->Name[0] != '\0') ? P->Name : "-");
  };
  std::string Features = KJobTraceFeatures(RQ);
  if (Features.empty())
    Features = "-";
  std::string Flags, RMX, Templates;
  KJobFlagsToString(J, nullptr, Flags);
  KJobAToString(J, kjaRMXString, RMX);
  RMX = KJobTraceField(RMX.c_str(), RMX.size());
  KJobAToString(J, kjaTemplateList, Templates);
  if (!Templates.empty())
    Templates = KJobTraceField(("templates=" + Templates).c_str());
  std::string Rsv;
  if (J->ReqRID != nullptr && J->ReqRID[0] != '\0')
    Rsv = std::string(bmisset(&J->IFlags, kjifNotAdvres) ? "!" : "") + KJobTraceField(J->ReqRID);
  const std::string Cmd = KJobTraceField(J->Env.Cmd);
  const std::string Hosts = KJobTraceHosts(J), ReqHosts = KJobTraceReqHosts(J);
  // An empty text would leave two blanks side by side, and the later fields would move up by one
  // when the line is split.
  auto Dash = [](const std::string &T) { return T.empty() ? std::string("-") : T; };
  char PSU[64];
  snprintf(PSU, sizeof(PSU), "%7.2f", J->PSUtilized);
  const std::string QOS = std::string(J->QOSRequested ? J->QOSRequested->Name : "-") + ":" +
                          (J->QOSDelivered ? J->QOSDelivered->Name : "-");
  // Partition 0, which the fixture names ALL, and an index outside the table print "-"; the range
  // test comes before the array access.
  const char *Par = (RQ->PtIndex > 0 && RQ->PtIndex < KMAX_PAR && KPar[RQ->PtIndex].Name[0])
                        ? KPar[RQ->PtIndex].Name
                        : "-";
  const int MemCmp = RQ->ReqNRC[krMem], DiskCmp = RQ->ReqNRC[krDisk];
  std::vector<char> Line(16384);
  // The strings returned by Cred and Dash are temporaries that live until the whole snprintf call
  // ends, so their c_str() pointers stay valid. At most 16383 characters and a closing null are
  // written, which is the cut the record has to reproduce.
  snprintf(Line.data(), Line.size(),
           "%3d %3d %8s %9s %7ld %9s %11s %9lu %9lu %9lu %9lu %6s %6s %-2s %4dM %-2s %6dM %10s "
           "%9lu %3d %4d %s %5s %9s %15s %4s %3d %s %9s %6d %6dM %6dM %6dM %9lu %9lu %s %s %s %s %s",
           J->GetComputeNodeCount(), J->GetComputeTaskCount(), Cred(J->Credential.U).c_str(),
           Cred(J->Credential.G).c_str(), J->SpecWCLimit[0], KJobState[J->State],
           Cred(J->Credential.C).c_str(), J->SubmitTime, J->DispatchTime, J->StartTime,
           (J->CompletionTime != 0) ? J->CompletionTime : static_cast<unsigned long>(KSched.Time),
           RQ->Arch > 0 ? KAList[keArch][RQ->Arch] : "-",
           RQ->Opsys > 0 ? KAList[keOpsys][RQ->Opsys] : "-", KComp[MemCmp], RQ->ReqNR[krMem],
           KComp[DiskCmp], RQ->ReqNR[krDisk], Features.c_str(), J->SystemQueueTime, J->Alloc.TC,
           RQ->TasksPerNode, KJobTraceField(QOS.c_str()).c_str(), Dash(Flags).c_str(),
           Cred(J->Credential.A).c_str(), Dash(Cmd).c_str(), Dash(RMX).c_str(), J->BypassCount,
           PSU, Par, RQ->DRes.Procs, RQ->DRes.Mem, RQ->DRes.Swap, RQ->DRes.Disk, J->SpecSMinTime,
           J->CMaxDate, Dash(Hosts).c_str(),
           (J->SubmitRM != nullptr && J->SubmitRM->Name[0] != '\0') ? J->SubmitRM->Name
                                                                    : "internal",
           Dash(ReqHosts).c_str(), Dash(Rsv).c_str(), Dash(Templates).c_str());
  return Line.data();
}

TEST_F(KJobTraceDoneTest, FieldsMatchTheirPrintfFormatByteForByte)
{
  // Values wider than their fields, signs, empty texts and a host list longer than the
  // buffer the fields were cut to.
  struct Row {
    const char *Name;
    std::function<void(kjob_t *)> Change;
  };
  // Rows change the same job one after another and nothing is undone, so later rows still carry
  // the wide numbers. Widths are minimums: a node count of 12345 in a %3d column prints all five
  // digits and pushes the rest to the right.
  const Row Rows[] = {
      {"as set up", [](kjob_t *) {}},
      {"wide numbers",
       [](kjob_t *X) {
         X->Request.NC = 12345;
         X->Request.TC = 123456;
         X->SpecWCLimit[0] = 123456789012L;
         X->SubmitTime = 18446744073709551615UL;
         X->Alloc.TC = 99999;
         X->Req[0]->TasksPerNode = 123456;
         X->BypassCount = 1234;
         X->Req[0]->DRes.Mem = 1234567;
         X->SpecSMinTime = 1;
         X->CMaxDate = 12345678901UL;
       }},
      {"negative numbers",
       [](kjob_t *X) {
         X->SpecWCLimit[0] = -1;
         X->Req[0]->DRes.Procs = -1;
         X->Req[0]->DRes.Swap = -20;
         X->Req[0]->ReqNR[krMem] = -5;
         X->Req[0]->ReqNR[krDisk] = -123456;
         X->BypassCount = -3;
         X->PSUtilized = -1.5;
       }},
      {"negative zero used", [](kjob_t *X) { X->PSUtilized = -0.0; }},
      {"long names", [this](kjob_t *) {
         // The job argument is not needed: J's credentials point to these fixture records, so
         // renaming them changes the printed fields.
         KUStrCpy(U.Name, "a_user_name_longer_than_its_field", sizeof(U.Name));
         KUStrCpy(C.Name, "c", sizeof(C.Name));
         KUStrCpy(A.Name, "account_name", sizeof(A.Name));
       }},
      {"memory comparison and no command",
       [](kjob_t *X) {
         X->Req[0]->ReqNRC[krMem] = kcmpGE;
         X->Req[0]->ReqNR[krMem] = 2048;
         KUFree(&X->Env.Cmd);
       }},
      {"hosts past the cut", [this](kjob_t *X) {
         const int Tasks = 3000; // "alpha," each: past 16383 bytes
         KUFree(reinterpret_cast<char **>(&X->TaskMap));
         X->TaskMap = static_cast<int *>(kucalloc(__FILE__, __LINE__, Tasks + 1, sizeof(int)));
         for (int I = 0; I < Tasks; I++)
           X->TaskMap[I] = NA->Index;
         X->TaskMap[Tasks] = -1;
         X->TaskMapSize = Tasks + 1;
       }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    R.Change(J);
    const std::string Want = TracePrintfFields(J);
    const std::string L = Trace(J, krelJobComplete);
    // Want is just the start of the line, and the length check keeps the substr calls in range.
    // The " - " is field 41, which has no value for this job and must follow even a first part
    // that was cut.
    ASSERT_GT(L.size(), Want.size());
    EXPECT_EQ(Want, L.substr(0, Want.size()));
    EXPECT_EQ(" - ", L.substr(Want.size(), 3)) << "the second part follows at once";
  }
  // J still holds the last row's hosts, 3000 x 6 - 1 = 17999 bytes of them. 16383 is the
  // 16384-byte buffer less its closing null, so the cut was really reached.
  EXPECT_EQ(16383u, TracePrintfFields(J).size()) << "the last row is cut";
}

TEST_F(KJobTraceDoneTest, CostAndUseAsTheirPrintfFormats)
{
  // Values such as 0.005 and 12.345 have no exact binary form, so their rounding is taken from
  // snprintf and not written out by hand. -0.0 must keep its sign as -0.00, and 1e10 outgrows the
  // seven-wide column.
  const double Values[] = {0.0, -0.0, 0.004, 0.005, 12.345, -3.5, 1e10, 123456.789};
  for (double V : Values) {
    SCOPED_TRACE(V);
    J->Cost = V;
    J->PSUtilized = V;
    char Cost[64], Use[64];
    snprintf(Cost, sizeof(Cost), "%.2f", V);
    snprintf(Use, sizeof(Use), "%7.2f", V);
    const std::string L = Trace(J, krelJobComplete);
    EXPECT_EQ(Cost, Field(L, 43));
    // Searched as padded text because Field drops the padding, which is part of what is compared
    // here.
    EXPECT_NE(std::string::npos, L.find(std::string(" ") + Use + " ")) << L;
  }
}

// The hosts field names each task's node in task order, joined by commas, passing over a
// task whose node is not in the table; names of any length and mixes of lengths (a list's
// first names short, later ones long, and the other way round), the first task's node
// missing, and a long list.
TEST_F(KJobTraceDoneTest, HostsNameEachTasksNodeInTaskOrder)
{
  const std::string Long(60, 'q');
  const char *Names[] = {"n", "node-07.rack_3", "x", Long.c_str(), "gamma"};
  std::vector<int> Index;
  for (const char *Name : Names) {
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N));
    Index.push_back(N->Index);
  }
  const int Missing = 1 << 28; // no node in the table at this index
  struct Row {
    const char *Name;
    std::vector<int> Tasks; // positions in Names, -1 for the missing node
  };
  std::vector<Row> Rows = {
      {"one task", {0}},
      {"short then long", {0, 0, 3, 3, 1}},
      {"long then short", {3, 2, 2, 0}},
      {"first node missing", {-1, 1, 4}},
      {"every node missing", {-1, -1}},
      {"missing in the middle and at the end", {4, -1, 2, -1}},
  };
  Row Many{"many tasks of every length", {}};
  // 7 leaves 1 on division by 6, so the positions run -1, 0, 1, 2, 3, 4 and repeat: the missing
  // node and then each of the five names, 250 times over.
  for (int I = 0; I < 1500; I++)
    Many.Tasks.push_back((I * 7) % 6 - 1);
  Rows.push_back(Many);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KUFree(reinterpret_cast<char **>(&J->TaskMap));
    const int Tasks = static_cast<int>(R.Tasks.size());
    J->TaskMap = static_cast<int *>(kucalloc(__FILE__, __LINE__, Tasks + 1, sizeof(int)));
    std::string Want;
    for (int I = 0; I < Tasks; I++) {
      const int P = R.Tasks[static_cast<size_t>(I)];
      // A missing node adds neither name nor comma, so {-1, 1, 4} expects node-07.rack_3,gamma
      // with no comma in front.
      J->TaskMap[I] = (P < 0) ? Missing : Index[static_cast<size_t>(P)];
      if (P >= 0)
        Want += (Want.empty() ? "" : ",") + std::string(Names[P]);
    }
    J->TaskMap[Tasks] = -1;
    J->TaskMapSize = Tasks + 1;
    // With every node missing the function returns an empty text, while the record shows "-" in
    // its place. The long row comes to 21499 bytes, so it is checked here alone.
    EXPECT_EQ(Want, KJobTraceHosts(J));
    if (Want.size() < 4096) { // (a longer one is cut with the record's first part)
      const std::string L = Trace(J, krelJobComplete);
      EXPECT_NE(std::string::npos, L.find(" " + (Want.empty() ? std::string("-") : Want) + " "))
          << "the record carries the field";
    }
  }
}

} // namespace
