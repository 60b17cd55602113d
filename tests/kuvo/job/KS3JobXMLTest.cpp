// The SSS job document: vocabulary maps, writer and reader together.
#include "KS3JobXML.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KClass.h"
#include "KCred.h"
#include "KJobTestUtil.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeFeature.h"
#include "KOMap.h"
#include "KString.h"
#include "KQOS.h"
#include "KReq.h"
#include "KReqAttr.h"
#include "KReqXML.h"
#include "KS3JobLoad.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Tests the XML form of a job in both directions: KS3JobToXML writes a job, __KS3JobSetAttr
// applies one element to a job, and KS3JobLoad and KS3JobFromXML read whole documents. The fixture
// registers a user, a group and a class, installs the requirement callbacks for the reader and
// fixes the clock so that relative times can be checked. Many tests are tables that pair a snippet
// or a setter with the job fields or the message expected from it. E holds the document under test
// and EMsg the last message, and helpers and tests share both.
class KS3JobXMLTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KCredTableReset();
    KQOSTableReset();
    KClassTableReset();
    KRMTableReset();
    KParReset();
    KAListReset();
    KGResReset();
    // The reader gets its requirement setters through a callback table. It is reset before it is
    // filled, so that nothing from an earlier test stays in it.
    KS3JobResetReqFns();
    ks3jobreqfns_t F{};
    F.ReqSetAttr = KReqSetAttr;
    F.ReqAttrFromXML = KReqAttrFromXML;
    KS3JobSetReqFns(&F);
    KSched.Time = 1700000000;
    KSched.JobMaxTaskCount = 64;
    KUStrCpy(KSched.Name, "kuvo", sizeof(KSched.Name));
    ASSERT_EQ(SUCCESS, KUserAdd("alice", &Alice));
    ASSERT_EQ(SUCCESS, KGroupAdd("staff", &Staff));
    // With a default group on the user, a document that names only the user still gives the job
    // group staff, as the test on settling task counts expects.
    Alice->F.GDef = Staff;
    ASSERT_EQ(SUCCESS, KClassAdd("batch", &Batch));
    // Made by hand and never entered in the manager table, so KRMTableReset cannot free it and
    // TearDown deletes it itself.
    R = new krm_t{};
    KUStrCpy(R->Name, "internal", sizeof(R->Name));
    R->Type = krmtS3;
    // Without this bit a document loaded with no job id is refused as "job is not local".
    bmset(&R->IFlags, krmifLocalQueue);
  }
  void TearDown() override
  {
    KXMLDestroyE(&E);
    delete R;
    KS3JobResetReqFns();
    KGResReset();
    KAListReset();
    KRMTableReset();
    KParReset();
    KClassTableReset();
    KQOSTableReset();
    KCredTableReset();
    KJobTestBase::TearDown();
  }

  // A live job with one requirement, owned by alice of group staff.
  kjob_t *Source(const char *Name = "src.1")
  {
    kjob_t *J = Live(Name);
    kreq_t *RQ = nullptr;
    EXPECT_EQ(SUCCESS, KReqCreate(J, &RQ));
    J->Credential.U = Alice;
    J->Credential.G = Staff;
    // The job's total and the count of its requirement are kept equal, as the "Processors" row
    // also does when it raises both to 6.
    J->Request.TC = 2;
    RQ->TaskCount = 2;
    RQ->DRes.Procs = 1;
    // A default of ten minutes. The row about used wall time checks that this limit is left alone.
    J->SpecWCLimit[0] = 600;
    return J;
  }

  // Writes J, passes the text through the text form, and loads it into a new job "dst.1".
  int RoundTrip(const kjob_t *J, kjob_t **Out, std::string *Text = nullptr)
  {
    kxml_t *W = nullptr;
    EXPECT_EQ(SUCCESS, KS3JobToXML(J, &W, nullptr, TRUE, nullptr, nullptr, nullptr));
    // Going through the text form, not handing over the tree, brings escaping and parsing into the
    // test. The rows with quotes, angle brackets, newlines and control characters depend on that.
    std::string S;
    EXPECT_EQ(SUCCESS, KXMLToKString(W, S, nullptr, TRUE, FALSE));
    KXMLDestroyE(&W);
    if (Text != nullptr)
      *Text = S;
    // E still holds the document of an earlier call, so it is released before the parser
    // overwrites the pointer.
    KXMLDestroyE(&E);
    char XMsg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KXMLFromString(&E, S.c_str(), nullptr, XMsg)) << XMsg;
    *Out = Live("dst.1");
    // Filled with values other than -1, so that the check after the load proves KS3JobLoad itself
    // wrote the -1 at the front.
    int TaskList[8] = {5, 5};
    const int RC = KS3JobLoad("dst.1", E, Out, TaskList, R, EMsg);
    EXPECT_EQ(-1, TaskList[0]);
    return RC;
  }

  // The element named Name of W's top level (null when absent).
  static const kxml_t *Child(const kxml_t *W, const char *Name)
  {
    kxml_t *C = nullptr;
    // The token is the search position, and -1 starts the search before the first child. The loops
    // further down use it the same way and keep passing it back to move on.
    int CTok = -1;
    return (KXMLGetChild(W, Name, &CTok, &C) == SUCCESS) ? C : nullptr;
  }

  kgcred_t *Alice = nullptr, *Staff = nullptr;
  kclass_t *Batch = nullptr;
  krm_t *R = nullptr;
  kxml_t *E = nullptr;
  char EMsg[KMAX_LINE] = "";
};

// -- the maps

TEST_F(KS3JobXMLTest, MapsFollowTheVocabularyBothWays)
{
  EXPECT_STREQ("ProjectId", KS3JobAttr[ks3jaAccount]);
  EXPECT_STREQ("SubmitHost", KS3JobAttr[ks3jaSubmitHost]);
  // The name arrays are indexed by the enums and hold a null at the LAST position.
  EXPECT_EQ(nullptr, KS3JobAttr[ks3jaLAST]);
  EXPECT_STREQ("cpuclock", KS3ReqAttr[ks3rqaCPUClock]);
  EXPECT_EQ(nullptr, KS3ReqAttr[ks3rqaLAST]);
  EXPECT_STREQ("submiterr", KS3JobState[8]);
  EXPECT_EQ(nullptr, KS3JobState[20]);

  // Every entry but the five one-way ones maps back to itself, except the second
  // WallclockDuration, whose scheduler attribute has its own entry.
  const int OneWay[] = {ks3jaClass, ks3jaInteractiveScript, ks3jaJoinOutputFiles,
                        ks3jaSubmitCmdFile, ks3jaSubmitHost};
  // Starts at 1 because 0 is the NONE entry, which is checked on its own below.
  for (int I = 1; I < ks3jaLAST; I++) {
    SCOPED_TRACE(KS3JobAttr[I]);
    const KJobAttrEnum A = KS3JAttrToKuvoJAttr(I);
    ASSERT_NE(kjaNONE, A);
    bool IsOneWay = false;
    for (int O : OneWay)
      IsOneWay = IsOneWay || O == I;
    // A one-way entry such as ks3jaClass has a scheduler attribute, but the way back gives
    // ks3jaNONE. For the other entries both steps together return the index they started from.
    EXPECT_EQ(IsOneWay ? ks3jaNONE : I, KJAttrToS3JAttr(A));
  }
  EXPECT_EQ(kjaAWDuration, KS3JAttrToKuvoJAttr(ks3jaAWDuration));
  EXPECT_EQ(kjaReqAWDuration, KS3JAttrToKuvoJAttr(ks3jaReqAWDuration));
  EXPECT_EQ(kjaNONE, KS3JAttrToKuvoJAttr(0));
  EXPECT_EQ(kjaNONE, KS3JAttrToKuvoJAttr(ks3jaLAST));
  // Values outside the enum, negative or past the end, must give NONE and not an entry from beyond
  // the map.
  EXPECT_EQ(kjaNONE, KS3JAttrToKuvoJAttr(-3));
  EXPECT_EQ(ks3jaNONE, KJAttrToS3JAttr(kjaQOS));
  EXPECT_EQ(ks3jaNONE, KJAttrToS3JAttr(kjaLAST + 5));
  EXPECT_EQ(krqaReqNodeFeature, KS3ReqAttrToKuvoReqAttr(ks3rqaReqNodeFeature));
  EXPECT_EQ(krqaCPUClock, KS3ReqAttrToKuvoReqAttr(ks3rqaCPUClock));
  EXPECT_EQ(krqaNONE, KS3ReqAttrToKuvoReqAttr(ks3rqaLAST));
  EXPECT_EQ(krqaNONE, KS3ReqAttrToKuvoReqAttr(0));
}

// -- writer and reader together

TEST_F(KS3JobXMLTest, RoundTripKeepsEachVocabularyEntry)
{
  // Set changes the source job before it is written, and Check looks at the job loaded from the
  // text. They are functions because the entries live in different fields, some on the job and
  // some on its first requirement.
  struct Row {
    const char *Name;
    std::function<void(kjob_t *)> Set;
    std::function<void(const kjob_t *)> Check;
  };
  const auto Dup = [](char **P, const char *V) { KUStrDup(P, V); };
  const Row Rows[] = {
      {"Arguments", [&](kjob_t *J) { KJobSetText(J, J->Env.Args, "-v -n 3"); },
       [](const kjob_t *J) { EXPECT_STREQ("-v -n 3", J->Env.Args); }},
      {"WallclockDuration", [](kjob_t *J) { J->SpecWCLimit[0] = 3600; },
       [](const kjob_t *J) { EXPECT_EQ(3600, J->SpecWCLimit[0]); }},
      {"UserId and GroupId", [](kjob_t *) {},
       [&](const kjob_t *J) {
         // Set is empty in this row because Source already assigns both credentials. Comparing
         // pointers shows that the names were resolved to the registered records and not to new
         // ones.
         EXPECT_EQ(Alice, J->Credential.U);
         EXPECT_EQ(Staff, J->Credential.G);
       }},
      {"QueueName", [&](kjob_t *J) { J->Credential.C = Batch; },
       [&](const kjob_t *J) { EXPECT_EQ(Batch, J->Credential.C); }},
      {"InitialWorkingDirectory", [&](kjob_t *J) { KJobSetText(J, J->Env.IWD, "/home/alice/run"); },
       [](const kjob_t *J) {
         EXPECT_STREQ("/home/alice/run", J->Env.IWD);
         EXPECT_STREQ("/home/alice/run", J->Env.SubmitDir); // defaults to the working dir
       }},
      {"Environment set", [&](kjob_t *J) {
         // The byte 1e separates the variables. The literal is split in two because a hex escape
         // takes every hex digit that follows, and the B of "B=2" would be swallowed by it.
         KJobSetText(J, J->Env.BaseEnv, "A=1\x1e" "B=2");
         // This flag goes with a full environment in BaseEnv. The next row uses IncrEnv instead
         // and expects BaseEnv to stay null.
         bmset(&J->IFlags, kjifEnvSpecified);
       },
       [](const kjob_t *J) {
         ASSERT_NE(nullptr, J->Env.BaseEnv);
         EXPECT_STREQ("A=1\x1e" "B=2", J->Env.BaseEnv);
         EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifEnvSpecified));
       }},
      {"Environment add", [&](kjob_t *J) { Dup(&J->Env.IncrEnv, "C=3"); },
       [](const kjob_t *J) {
         EXPECT_STREQ("C=3", J->Env.IncrEnv);
         EXPECT_EQ(nullptr, J->Env.BaseEnv);
       }},
      {"Executable", [&](kjob_t *J) { Dup(&J->Env.Cmd, "/bin/run.sh"); },
       [](const kjob_t *J) { EXPECT_STREQ("/bin/run.sh", J->Env.Cmd); }},
      {"JobFlags", [](kjob_t *J) { bmset(&J->Flags, kjfRestartable); },
       [](const kjob_t *J) { EXPECT_EQ(TRUE, bmisset(&J->SpecFlags, kjfRestartable) == TRUE ||
                                                 bmisset(&J->Flags, kjfRestartable) == TRUE); }},
      {"JobName", [&](kjob_t *J) { KJobSetText(J, J->AName, "sim"); },
       [](const kjob_t *J) { EXPECT_STREQ("sim", J->AName); }},
      {"NotificationList", [&](kjob_t *J) {
         bmset(&J->NotifyBM, kntJobEnd);
         KJobSetText(J, J->NotifyAddress, "alice@example.org");
       },
       [](const kjob_t *J) {
         EXPECT_EQ(TRUE, bmisset(&J->NotifyBM, kntJobEnd));
         EXPECT_EQ(FALSE, bmisset(&J->NotifyBM, kntJobStart));
         EXPECT_STREQ("alice@example.org", J->NotifyAddress);
       }},
      {"ShellName", [&](kjob_t *J) { Dup(&J->Env.Shell, "/bin/bash"); },
       [](const kjob_t *J) { EXPECT_STREQ("/bin/bash", J->Env.Shell); }},
      {"ErrorFile and OutputFile", [&](kjob_t *J) {
         KJobSetText(J, J->Env.Error, "/tmp/e.txt");
         KJobSetText(J, J->Env.Output, "/tmp/o.txt");
       },
       [](const kjob_t *J) {
         EXPECT_STREQ("/tmp/e.txt", J->Env.Error);
         EXPECT_STREQ("/tmp/o.txt", J->Env.Output);
       }},
      {"SubmitString", [&](kjob_t *J) { KJobSetText(J, J->RMSubmitString, "#!/bin/sh\n#PBS -N x\necho \"<a;b>\"\n"); },
       [](const kjob_t *J) {
         // Newlines, quotes, angle brackets and the semicolon must all come back unchanged, since
         // the script is compared byte for byte.
         EXPECT_STREQ("#!/bin/sh\n#PBS -N x\necho \"<a;b>\"\n", J->RMSubmitString);
       }},
      {"EligibleTime", [](kjob_t *J) { J->SpecSMinTime = 1700000090; },
       [](const kjob_t *J) { EXPECT_EQ(1700000090UL, J->SpecSMinTime); }},
      {"UMask", [](kjob_t *J) { J->Env.UMask = 18; },
       [](const kjob_t *J) { EXPECT_EQ(18, J->Env.UMask); }},
      {"TaskCount", [](kjob_t *J) { J->TotalTaskCount = 7; },
       [](const kjob_t *J) { EXPECT_EQ(7, J->TotalTaskCount); }},
      {"Extension variable", [](kjob_t *J) {
         // The value is passed to the table together with KUFree, so it has to be a heap copy; a
         // string literal would end up being freed.
         char *V = nullptr;
         KUStrDup(&V, "42");
         KUHTAdd(&J->Variables, "answer", V, nullptr, KUFree);
       },
       [](const kjob_t *J) {
         void *V = nullptr;
         ASSERT_EQ(SUCCESS, KUHTGet(&J->Variables, "answer", &V, nullptr));
         EXPECT_STREQ("42", static_cast<const char *>(V));
       }},
      {"Ctime", [](kjob_t *J) { J->CTime = 1690000000; },
       [](const kjob_t *J) { EXPECT_EQ(1690000000, J->CTime); }},
      {"Memory, Disk, Swap", [](kjob_t *J) {
         J->Req[0]->DRes.Mem = 512;
         J->Req[0]->DRes.Disk = 100;
         J->Req[0]->DRes.Swap = 64;
       },
       [](const kjob_t *J) {
         EXPECT_EQ(512, J->Req[0]->DRes.Mem);
         EXPECT_EQ(100, J->Req[0]->DRes.Disk);
         EXPECT_EQ(64, J->Req[0]->DRes.Swap);
       }},
      {"Processors", [](kjob_t *J) {
         J->Request.TC = 6;
         J->Req[0]->TaskCount = 6;
       },
       [](const kjob_t *J) {
         EXPECT_EQ(6, J->Request.TC);
         // Set when the document carries a processor count. A document without one leads to
         // kjifNoResourceRequest instead, as a later test shows.
         EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifTasksSpecified));
       }},
      {"TPN", [](kjob_t *J) { J->Req[0]->TasksPerNode = 2; },
       [](const kjob_t *J) { EXPECT_EQ(2, J->Req[0]->TasksPerNode); }},
      {"Architecture", [](kjob_t *J) {
         J->Req[0]->Arch = KUMAGetIndex(keArch, "x86_64", kAdd);
       },
       [](const kjob_t *J) {
         ASSERT_GT(J->Req[0]->Arch, 0);
         // The name is looked up through the index, so the check holds whatever position the
         // architecture got in the list.
         EXPECT_STREQ("x86_64", KAList[keArch][J->Req[0]->Arch]);
       }},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // Clears the job tables so that "src.1" and "dst.1" can be created again in the next row. The
    // credentials and the class stay registered.
    KJobTablesReset();
    kjob_t *J = Source();
    Rw.Set(J);
    kjob_t *Out = nullptr;
    std::string Text;
    ASSERT_EQ(SUCCESS, RoundTrip(J, &Out, &Text)) << EMsg << "\n" << Text;
    Rw.Check(Out);
  }
}

TEST_F(KS3JobXMLTest, WriterLeavesEmptySourcesOutAndKeepsTheListOrder)
{
  // Uses Live and not Source, so the job has no user, group or wall time limit to write.
  kjob_t *J = Live("bare.1");
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ));
  ASSERT_EQ(SUCCESS, KS3JobToXML(J, &E, nullptr, TRUE, nullptr, nullptr, nullptr));
  std::string Names;
  kxml_t *C = nullptr;
  // A null name matches any child, so the loop visits the elements in document order and the test
  // fixes their order as well as their presence.
  for (int CTok = -1; KXMLGetChild(E, nullptr, &CTok, &C) == SUCCESS;)
    Names += std::string(C->Name) + ";";
  // No user, group or class; wall time, language and processors always; the extension
  // string is always there since it names the scheduler and the job.
  EXPECT_EQ("WallclockDuration;SubmitLanguage;Extension;Processors;", Names);
  EXPECT_STREQ("Job", E->Name);
  // The scheduler name is the one SetUp put into KSched.Name.
  EXPECT_STREQ("SID:kuvo;SJID:bare.1", Child(E, "Extension")->Val);
}

TEST_F(KS3JobXMLTest, WriterEligibleTimeOnlyInTheFuture)
{
  kjob_t *J = Source();
  J->SpecSMinTime = 1700000090;
  ASSERT_EQ(SUCCESS, KS3JobToXML(J, &E, nullptr, TRUE, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, Child(E, "EligibleTime"));
  // The time is written relative to the clock: 1700000090 - 1700000000 = +90. The second time lies
  // 10 s in the past and gives no element at all.
  EXPECT_STREQ("+90", Child(E, "EligibleTime")->Val);
  KXMLDestroyE(&E);
  J->SpecSMinTime = 1699999990;
  ASSERT_EQ(SUCCESS, KS3JobToXML(J, &E, nullptr, TRUE, nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, Child(E, "EligibleTime"));
}

TEST_F(KS3JobXMLTest, WriterAdvanceReservationFlagBecomesPeerReservation)
{
  kjob_t *J = Source();
  bmset(&J->Flags, kjfAdvRsv);
  KUStrDup(&J->ReqRID, "rsv.7");
  // Both lists name what to write and end with NONE. The requirement list holds nothing but its
  // end, so no requirement element can disturb the child count below.
  const KJobAttrEnum List[] = {kjaFlags, kjaQOS, kjaNONE};
  const KReqAttrEnum NoReq[] = {krqaNONE};
  ASSERT_EQ(SUCCESS, KS3JobToXML(J, &E, nullptr, TRUE, nullptr, List, NoReq));
  ASSERT_NE(nullptr, Child(E, "PeerReservationId"));
  // With kjfAdvRsv as the only flag, the reservation named in ReqRID is sent in place of a
  // JobFlags element.
  EXPECT_STREQ("rsv.7", Child(E, "PeerReservationId")->Val);
  EXPECT_EQ(nullptr, Child(E, "JobFlags"));
  EXPECT_EQ(1, E->CCount) << "kjaQOS writes nothing";
}

TEST_F(KS3JobXMLTest, WriterMapsNamesForAPeerWithAnObjectMap)
{
  kjob_t *J = Source();
  J->Credential.C = Batch;
  KJobSetText(J, J->RMSubmitString, "#PBS -q batch\necho\n");
  komap_t M{};
  const struct {
    KXMLOTypeEnum T;
    const char *Ours, *Theirs;
  } Map[] = {{kxoUser, "alice", "bob"}, {kxoClass, "batch", "short"}};
  for (size_t I = 0; I < 2; I++) {
    // OType, SpecName and TransName are parallel arrays sharing the index I, while IsMapped is
    // indexed by object type and says whether that type is mapped. Users and classes are switched
    // on here and groups are not.
    M.OType[I] = Map[I].T;
    M.IsMapped[Map[I].T] = TRUE;
    KUStrDup(&M.SpecName[I], Map[I].Ours);
    KUStrDup(&M.TransName[I], Map[I].Theirs);
  }
  krm_t Peer{};
  KUStrCpy(Peer.Name, "peer", sizeof(Peer.Name));
  Peer.Type = krmtKuvo;
  Peer.OMap = &M;
  kbitmap_t Flags;
  // Comes out as the attribute syncjobid="1" on the SubmitString element, which is read back
  // below.
  bmset(&Flags, kjsufSyncJobID);
  ASSERT_EQ(SUCCESS, KS3JobToXML(J, &E, &Peer, TRUE, &Flags, nullptr, nullptr));
  // A mapped name is written as the peer's name, a slash and our own name. A name that is not
  // mapped goes out alone.
  EXPECT_STREQ("bob/alice", Child(E, "UserId")->Val);
  EXPECT_STREQ("staff", Child(E, "GroupId")->Val) << "identity mapping keeps the name";
  EXPECT_STREQ("short/batch", Child(E, "QueueName")->Val);
  const kxml_t *SE = Child(E, "SubmitString");
  ASSERT_NE(nullptr, SE);
  std::string Script;
  // The script is packed inside the element, so it is unpacked before the text can be searched.
  KUStringUnpackToKString(SE->Val, Script);
  // The queue directive inside the script is translated as well, there with the peer's name only.
  EXPECT_NE(std::string::npos, Script.find("#PBS -q short")) << Script;
  EXPECT_EQ(std::string::npos, Script.find("-q batch")) << Script;
  char Sync[KMAX_NAME] = "";
  int ATok = -1;
  ASSERT_EQ(SUCCESS, KXMLGetAttr(SE, "syncjobid", &ATok, Sync, sizeof(Sync)));
  EXPECT_STREQ("1", Sync);
  // The map is about to be cleared, so the peer drops its pointer to it first.
  Peer.OMap = nullptr;
  KOMapClear(&M);
}

TEST_F(KS3JobXMLTest, WriterSendsRequiredHostsAndFeaturesToAManager)
{
  // The fixture's own SetUp and TearDown do not reset the node table, so this test does it at both
  // ends.
  KNodeTableReset();
  kjob_t *J = Source();
  int I = 0;
  for (const char *Name : {"n1", "n2"}) {
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N));
    ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(&J->ReqHList, I, N));
    ASSERT_EQ(SUCCESS, KNLSetTCAtIndex(&J->ReqHList, I++, 1));
  }
  KNLTerminateAtIndex(&J->ReqHList, I);
  KJobSetText(J, J->RMSubmitString, "#PBS -l nodes=2\necho\n");
  kreq_t *RQ2 = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ2));
  ASSERT_EQ(SUCCESS, KNodeFeaturesFromString("fast:big", kAdd, &J->Req[0]->ReqFBM));
  ASSERT_EQ(SUCCESS, KNodeFeaturesFromString("gpu:ib", kAdd, &RQ2->ReqFBM));
  // The mode changes the form of the output: the first requirement gets one Feature element for
  // each feature, while with kclOR the names are joined with a bar in a single element.
  RQ2->ReqFMode = kclOR;
  krm_t Peer{};
  Peer.Type = krmtKuvo;
  ASSERT_EQ(SUCCESS, KS3JobToXML(J, &E, &Peer, TRUE, nullptr, nullptr, nullptr));

  std::vector<std::string> Requested;
  kxml_t *C = nullptr;
  for (int CTok = -1; KXMLGetChild(E, "Requested", &CTok, &C) == SUCCESS;) {
    std::string Items;
    kxml_t *G = nullptr;
    // Flattens a Requested block into text, so that content and order are compared in one step:
    // child name, equals sign, its nodes with a comma after each, its own value, semicolon. The
    // two hosts become "Nodes=n1,n2,;".
    for (int GTok = -1; KXMLGetChild(C, nullptr, &GTok, &G) == SUCCESS;) {
      Items += std::string(G->Name) + "=";
      kxml_t *N = nullptr;
      for (int NTok = -1; KXMLGetChild(G, "Node", &NTok, &N) == SUCCESS;)
        Items += std::string(N->Val) + ",";
      if (G->Val != nullptr)
        Items += G->Val;
      Items += ";";
    }
    Requested.push_back(Items);
  }
  const std::vector<std::string> Want = {"Nodes=n1,n2,;", "Feature=fast;Feature=big;",
                                         "Feature=gpu|ib;"};
  EXPECT_EQ(Want, Requested);
  std::string Script;
  KUStringUnpackToKString(Child(E, "SubmitString")->Val, Script);
  // The hosts are sent as elements, so the script's own node request must be gone from the text.
  EXPECT_EQ(std::string::npos, Script.find("nodes=2")) << Script;
  KNodeTableReset();
}

TEST_F(KS3JobXMLTest, LongSubmitStringIsNeverCut)
{
  kjob_t *J = Source();
  std::string Big = "#!/bin/sh\n";
  // Grows the script past 700 KB, so that a fixed-size buffer anywhere between writer, text form
  // and reader would cut it and fail the comparison.
  while (Big.size() < 700 * 1024)
    Big += "echo 0123456789abcdef0123456789abcdef\n";
  KJobSetText(J, J->RMSubmitString, Big.c_str());
  kjob_t *Out = nullptr;
  ASSERT_EQ(SUCCESS, RoundTrip(J, &Out)) << EMsg;
  ASSERT_NE(nullptr, Out->RMSubmitString);
  EXPECT_EQ(Big, std::string(Out->RMSubmitString));
}

// -- the reader's refusals

TEST_F(KS3JobXMLTest, ElementRefusalsStrictAndLenient)
{
  struct Row {
    const char *XML;
    bool Strict;
    int Want;
    const char *Msg; // expected message; "" = none
  };
  // The names node0 to node8999 alone take 50 + 540 + 6300 + 64000 = 70890 characters, which is
  // over the limit of 65535 before separators are counted. The string is a named variable because
  // its row keeps only the c_str() pointer.
  const std::string LongNodes = [] {
    std::string S = "<Nodes>";
    for (int I = 0; I < 9000; I++)
      S += "<Node>node" + std::to_string(I) + "</Node>";
    return S + "</Nodes>";
  }();
  // Strictness matters only for some elements: an unknown or unsupported one fails when strict and
  // returns SUCCESS when lenient, but leaves the same message in both cases. Bad comparators,
  // resource types, job ids and queue names fail in lenient mode too. A resource amount of 0 is
  // accepted without a message even in strict mode.
  const Row Rows[] = {
      {"<Bogus>1</Bogus>", true, FAILURE, "unrecognized general attribute 'Bogus'"},
      {"<Bogus>1</Bogus>", false, SUCCESS, "unrecognized general attribute 'Bogus'"},
      {"<ServiceJob>1</ServiceJob>", true, FAILURE,
       "cannot set job attribute 'ServiceJob' - not supported"},
      {"<ServiceJob>1</ServiceJob>", false, SUCCESS,
       "cannot set job attribute 'ServiceJob' - not supported"},
      {"<NodeMemory op=\"%=\">100</NodeMemory>", false, FAILURE,
       "cannot set resource comparator '%=' on 'ReqNodeMem' - attempt failed"},
      {"<Resource name=\"gpu\" type=\"dedicated\">2</Resource>", false, FAILURE,
       "unknown requirement type 'dedicated' - attempt to add resource 'gpu' failed"},
      {"<Resource name=\"gpu\" type=\"configured\" wallDuration=\"60\">2</Resource>", false,
       FAILURE,
       "durations are not supported on attribute type 'configured' - attempt to add resource "
       "'gpu' failed"},
      {"<Resource name=\"gpu\">0</Resource>", true, SUCCESS, ""},
      {"<NodeSelection type=\"Other\">x</NodeSelection>", false, FAILURE,
       "could not process NodeSelection element - unsupported NodeSelection type 'Other'"},
      {"<NodeSelection>x</NodeSelection>", false, FAILURE,
       "could not process NodeSelection element - unsupported NodeSelection type '[NONE]'"},
      {"<Extension name=\"bogus\">x</Extension>", false, FAILURE,
       "cannot set job attribute 'Extension' - unknown attribute type 'bogus'"},
      {"<JobId>../etc</JobId>", false, FAILURE, "invalid job id"},
      {"<JobId>a/b</JobId>", false, FAILURE, "invalid job id"},
      {"<QueueName>nosuch</QueueName>", false, FAILURE,
       "cannot set job attribute 'QueueName' - attempt failed"},
      {"<TaskGroup><Task><Node>n1</Node></Task></TaskGroup>", true, FAILURE,
       "unrecognized general attribute 'Task'"},
      {"<TaskGroup><Task><Node>n1</Node></Task></TaskGroup>", false, SUCCESS,
       "unrecognized general attribute 'Task'"},
      {"<Requested><Memory context=\"odd\">5</Memory></Requested>", true, FAILURE,
       "cannot set req attribute 'Memory' - unknown context 'odd'"},
      {LongNodes.c_str(), false, FAILURE,
       "cannot set job hostlist - list exceeds 65535 bytes"},
  };
  for (const Row &Rw : Rows) {
    // Cut to 80 characters because the row with the long node list would flood the trace.
    SCOPED_TRACE(std::string(Rw.XML).substr(0, 80) + (Rw.Strict ? " strict" : " lenient"));
    KJobTablesReset();
    kjob_t *J = Source();
    KXMLDestroyE(&E);
    ASSERT_EQ(SUCCESS, KXMLFromString(&E, Rw.XML, nullptr, EMsg)) << EMsg;
    EXPECT_EQ(Rw.Want, __KS3JobSetAttr(J, nullptr, E->Name, E->Val, 2, 2,
                                       Rw.Strict ? TRUE : FALSE, E, EMsg));
    // The text is compared on success as well. EMsg is shared by the rows, so an empty expectation
    // also shows that the message of the row before does not linger.
    EXPECT_STREQ(Rw.Msg, EMsg);
  }
}

TEST_F(KS3JobXMLTest, DocumentRefusals)
{
  struct Row {
    const char *Name, *JobID, *XML;
    bool LocalRM, MustAccount;
    const char *Msg;
  };
  const Row Rows[] = {
      {"no user", "j.1", "<Job><JobName>x</JobName></Job>", true, false, "job has invalid user"},
      {"bad id", "../j", "<Job><UserId>alice</UserId></Job>", true, false, "invalid job id"},
      {"blank id", "a b", "<Job><UserId>alice</UserId></Job>", true, false, "invalid job id"},
      {"not local", nullptr, "<Job><UserId>alice</UserId></Job>", false, false,
       "job is not local"},
      {"account required", "j.1", "<Job><UserId>alice</UserId></Job>", true, true,
       "An account must be specified."},
      {"strict element", "j.1",
       "<Job><UserId>alice</UserId><Bogus>1</Bogus></Job>", true, false,
       "unrecognized general attribute 'Bogus'"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KJobTablesReset();
    KSched.MustSpecifyAccount = Rw.MustAccount ? TRUE : FALSE;
    // KS3JobLoad takes its strictness from here, while __KS3JobSetAttr gets it as an argument.
    KSched.StrictProtocolCheck = TRUE;
    // R is shared by all rows, so the bit is set or cleared anew in each one and the "not local"
    // row cannot affect those after it.
    if (Rw.LocalRM)
      bmset(&R->IFlags, krmifLocalQueue);
    else
      bmunset(&R->IFlags, krmifLocalQueue);
    KXMLDestroyE(&E);
    ASSERT_EQ(SUCCESS, KXMLFromString(&E, Rw.XML, nullptr, EMsg));
    kjob_t *J = Live("load.1");
    EXPECT_EQ(FAILURE, KS3JobLoad(Rw.JobID, E, &J, nullptr, R, EMsg));
    EXPECT_STREQ(Rw.Msg, EMsg);
  }
}

// -- the reader's effects

TEST_F(KS3JobXMLTest, ElementEffectsByContext)
{
  struct Row {
    const char *Name, *XML;
    std::function<void(const kjob_t *)> Check;
  };
  // The enclosing element or the context attribute decides which field a value reaches.
  // WallclockDuration inside Delivered is time used, inside Requested it is the limit. Memory on
  // its own is memory per task, inside NodeProperties it is the configured memory of a node, and
  // with context "available" it is the node's available memory.
  const Row Rows[] = {
      {"used wall time", "<Delivered><WallclockDuration>3600</WallclockDuration></Delivered>",
       [](const kjob_t *J) {
         EXPECT_EQ(3600, J->AWallTime);
         EXPECT_EQ(600, J->SpecWCLimit[0]);
       }},
      {"requested wall time", "<Requested><WallclockDuration>3600</WallclockDuration></Requested>",
       [](const kjob_t *J) { EXPECT_EQ(3600, J->SpecWCLimit[0]); }},
      {"memory per task", "<Memory>256</Memory>",
       [](const kjob_t *J) { EXPECT_EQ(256, J->Req[0]->DRes.Mem); }},
      {"configured node memory", "<NodeProperties><Memory>2048</Memory></NodeProperties>",
       [](const kjob_t *J) {
         EXPECT_EQ(2048, J->Req[0]->ReqNR[krMem]);
         // The amount went to the node requirement alone; the memory per task must not change with
         // it.
         EXPECT_EQ(0, J->Req[0]->DRes.Mem);
       }},
      {"available node memory",
       "<Delivered><Memory context=\"available\">1024</Memory></Delivered>",
       [](const kjob_t *J) { EXPECT_EQ(1024, J->Req[0]->ReqNR[krAMem]); }},
      {"node memory comparison", "<NodeMemory op=\"&gt;=\">4096</NodeMemory>",
       [](const kjob_t *J) {
         // The comparator is stored beside the amount under the same resource index. In the
         // snippet the greater-than sign is written as an entity, and the parser turns it back.
         EXPECT_EQ(kcmpGE, J->Req[0]->ReqNRC[krMem]);
         EXPECT_EQ(4096, J->Req[0]->ReqNR[krMem]);
       }},
      {"job state word", "<JobState>submiterr</JobState>",
       [](const kjob_t *J) { EXPECT_EQ(8, static_cast<int>(J->State)); }},
      {"unknown state word", "<JobState>dreaming</JobState>",
       [](const kjob_t *J) { EXPECT_EQ(0, static_cast<int>(J->State)); }},
      {"job name cut at bracket", "<JobName>run[1-4]</JobName>",
       [](const kjob_t *J) { EXPECT_STREQ("run", J->AName); }},
      {"nokill false", "<Extension name=\"nokill\">false</Extension>",
       [](const kjob_t *J) { EXPECT_EQ(karfNONE, J->ResFailPolicy); }},
      {"nokill true", "<Extension name=\"nokill\">true</Extension>",
       [](const kjob_t *J) { EXPECT_EQ(karfIgnore, J->ResFailPolicy); }},
      {"zero resource ignored", "<Resource name=\"gpu\">0</Resource>",
       [](const kjob_t *) { EXPECT_EQ(0, KUGenericGetIndex(keGRes, "gpu", kVerify)); }},
      {"excluded feature", "<Feature op=\"NE\">slow</Feature>",
       [](const kjob_t *J) {
         // The NE operator sends the feature to the excluded set, and the required set has to stay
         // empty.
         EXPECT_EQ(FALSE, bmisclear(&J->Req[0]->ExclFBM));
         EXPECT_EQ(TRUE, bmisclear(&J->Req[0]->ReqFBM));
       }},
      {"dependency condition", "<Dependency condition=\"OnSuccess\">7</Dependency>",
       [](const kjob_t *J) {
         ASSERT_NE(nullptr, J->Depend);
         EXPECT_EQ(kdJobSuccessfulCompletion, J->Depend->Type);
       }},
      {"notification defaults to failure", "<NotificationList uri=\"a@b\"></NotificationList>",
       [](const kjob_t *J) {
         // A list without any event falls back to failure. The choice is kept twice, as a bit in
         // NotifyBM and as text in SpecNotification.
         EXPECT_EQ(TRUE, bmisset(&J->NotifyBM, kntJobFail));
         EXPECT_STREQ("JobFail", J->SpecNotification);
         EXPECT_STREQ("a@b", J->NotifyAddress);
       }},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // The next line creates "src.1" again, and a fresh job keeps the effects of one row out of the
    // next.
    KJobTablesReset();
    kjob_t *J = Source();
    KXMLDestroyE(&E);
    ASSERT_EQ(SUCCESS, KXMLFromString(&E, Rw.XML, nullptr, EMsg)) << EMsg;
    ASSERT_EQ(SUCCESS, __KS3JobSetAttr(J, nullptr, E->Name, E->Val, 2, 2, FALSE, E, EMsg))
        << EMsg;
    Rw.Check(J);
  }
}

TEST_F(KS3JobXMLTest, NodeCountUpperBoundBecomesTaskRangeItem)
{
  kjob_t *J = Source();
  J->Req[0]->NodeCount = 2;
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, "<NodeCount op=\"LE\">4</NodeCount>", nullptr, EMsg));
  ASSERT_EQ(SUCCESS, __KS3JobSetAttr(J, nullptr, E->Name, E->Val, 2, 2, FALSE, E, EMsg)) << EMsg;
  ASSERT_NE(nullptr, J->RMXString);
  // The present node count becomes the lower bound and the LE value the upper one, which gives
  // 2-4. The search is for a substring, so other items in the extension string do not matter.
  EXPECT_NE(nullptr, strstr(J->RMXString, "TRL:2-4"));
  EXPECT_EQ(2, J->Req[0]->NodeCount);
}

TEST_F(KS3JobXMLTest, DocumentOwnerNeverReplacesTheRequestor)
{
  // The same document is loaded twice. Its Owner loses against an owner already on the record and
  // is taken over when the record has none.
  const char *Doc = "<Job><UserId>alice</UserId><Owner>mallory</Owner></Job>";
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, Doc, nullptr, EMsg));
  kjob_t *J = Live("own.1");
  KUStrDup(&J->Owner, "alice");
  ASSERT_EQ(SUCCESS, KS3JobLoad("own.1", E, &J, nullptr, R, EMsg)) << EMsg;
  EXPECT_STREQ("alice", J->Owner);

  // A peer's document, loaded into a record without owner, keeps its owner.
  kjob_t *P = Live("own.2");
  ASSERT_EQ(SUCCESS, KS3JobLoad("own.2", E, &P, nullptr, R, EMsg)) << EMsg;
  EXPECT_STREQ("mallory", P->Owner);
}

TEST_F(KS3JobXMLTest, LoadSettlesTaskCountsAndSubmitTime)
{
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, "<Job><UserId>alice</UserId></Job>", nullptr, EMsg));
  kjob_t *J = Live("tc.1");
  ASSERT_EQ(SUCCESS, KS3JobLoad("tc.1", E, &J, nullptr, R, EMsg)) << EMsg;
  // A document without a processor count gives one task, and the flag checked next tells this
  // default from a job that asked for exactly one.
  EXPECT_EQ(1, J->Request.TC);
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifNoResourceRequest));
  EXPECT_EQ(1700000000UL, J->SubmitTime) << "no submit time is now, not 1970";
  EXPECT_EQ(Alice, J->Credential.U);
  EXPECT_EQ(Staff, J->Credential.G);
}

TEST_F(KS3JobXMLTest, JobSpecificationGetsOneRequirementPerTaskGroup)
{
  ASSERT_EQ(SUCCESS,
            KXMLFromString(&E,
                           "<Job><UserId>alice</UserId><TaskGroup><Processors>3</Processors>"
                           "</TaskGroup><TaskGroup><Processors>5</Processors></TaskGroup></Job>",
                           nullptr, EMsg));
  kjob_t *J = Live("spec.1");
  ASSERT_EQ(SUCCESS, KS3JobFromXML(E, &J, EMsg)) << EMsg;
  // The groups become requirements in document order, 3 processors in slot 0 and 5 in slot 1, and
  // the null after them shows that no extra requirement was left over.
  ASSERT_NE(nullptr, J->Req[1]);
  EXPECT_EQ(nullptr, J->Req[2]);
  EXPECT_EQ(3, J->Req[0]->TaskCount);
  EXPECT_EQ(5, J->Req[1]->TaskCount);
}

TEST_F(KS3JobXMLTest, ParseJobVariablesReadsNamesValuesAndFlags)
{
  ASSERT_EQ(SUCCESS, KXMLFromString(&E,
                                    "<Variables><Var name=\"a\" flags=\"export\">1</Var>"
                                    "<Var name=\"b\" flags=\"incr,export\"/><Var>lost</Var>"
                                    "</Variables>",
                                    nullptr, EMsg));
  kjob_t *J = Source();
  ASSERT_EQ(SUCCESS, KS3ParseJobVariables(J, E));
  void *V = nullptr;
  kbitmap_t BM;
  ASSERT_EQ(SUCCESS, KUHTGet(&J->Variables, "a", &V, &BM));
  EXPECT_STREQ("1", static_cast<const char *>(V));
  EXPECT_EQ(TRUE, bmisset(&BM, ktvaExport));
  EXPECT_EQ(FALSE, bmisset(&BM, ktvaIncr));
  ASSERT_EQ(SUCCESS, KUHTGet(&J->Variables, "b", &V, &BM));
  // A variable without text is stored with a null value, so a successful lookup does not mean
  // there is a string to read.
  EXPECT_EQ(nullptr, V);
  // The flags attribute is a comma-separated list, and "incr,export" sets both bits.
  EXPECT_EQ(TRUE, bmisset(&BM, ktvaIncr));
  EXPECT_EQ(TRUE, bmisset(&BM, ktvaExport));
  // The third Var has no name. It is left out without failing the whole parse, which leaves two
  // entries.
  EXPECT_EQ(2, J->Variables.NumItems);

  kxml_t *Other = nullptr;
  // Differs from the accepted element name only in the case of its first letter, and that is
  // enough to be refused.
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Other, "variables"));
  EXPECT_EQ(FAILURE, KS3ParseJobVariables(J, Other));
  KXMLDestroyE(&Other);
  EXPECT_EQ(FAILURE, KS3ParseJobVariables(nullptr, E));
}

} // namespace
