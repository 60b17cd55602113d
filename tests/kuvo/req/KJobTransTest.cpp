// Job and requirement transition records: building from a job, limited records, deep copies,
// hand-over to the object queue, the extension text and the requirement XML.
#include "KJobTrans.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KCred.h"
#include "KJobAttrText.h"
#include "KJobBlock.h"
#include "KJobDup.h"
#include "KJobEnv.h"
#include "KJobLife.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobTransXML.h"
#include "KMB.h"
#include "KNL.h"
#include "KOTransition.h"
#include "KReq.h"
#include "KReqAttr.h"
#include "KReqTrans.h"
#include "KReqTestModel.h"
#include "KUBitmap.h"
#include "KUDynAttr.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

class KJobTransTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    KReqRegister();
    KOTransitionReset();
    ASSERT_EQ(SUCCESS, KObjectQueueInit());
    KObjectQueueMutexInit();
  }
  void TearDown() override
  {
    KOTransitionReset();
    KReqTest::TearDown();
  }

  // Takes every job record off the object queue (owned by the caller).
  static std::vector<ktransjob_t *> Drain()
  {
    std::vector<ktransjob_t *> Out;
    KXMLOTypeEnum OType;
    void *O = nullptr;
    while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O) == SUCCESS)
      if (OType == kxoJob)
        Out.push_back(static_cast<ktransjob_t *>(O));
    return Out;
  }

  static std::string Xml(const kxml_t *E)
  {
    char Buf[8192] = "";
    KXMLToString(E, Buf, sizeof(Buf), nullptr, FALSE, FALSE);
    return Buf;
  }
};

TEST_F(KJobTransTest, FillsTimesCountsAndIdsFromTheJob)
{
  struct Row {
    const char *Name;
    KJobStateEnum State;
    unsigned long Start;
    long Suspended, AWall, WCLimit;
    long WantUsed, WantMaxWall;
  };
  const Row Rows[] = {
      {"running: now less start less suspension", kjsRunning, 1000, 100, 55, 0, 900, 8639999},
      {"completed: accumulated walltime", kjsCompleted, 1000, 100, 55, 600, 55, 600},
      {"never started: accumulated walltime", kjsIdle, 0, 0, 0, 3600, 0, 3600},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.Time = 2000;
    kjob_t *J = Job("t1", 2, 4);
    ASSERT_NE(nullptr, J);
    J->State = R.State;
    J->StartTime = R.Start;
    J->SWallTime = R.Suspended;
    J->AWallTime = R.AWall;
    J->WCLimit = R.WCLimit;
    ktransjob_t *T = nullptr;
    ASSERT_EQ(SUCCESS, KJobTransitionAllocate(&T));
    ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J, T, false));
    EXPECT_EQ(R.WantUsed, T->UsedWalltime);
    EXPECT_EQ(R.WantMaxWall, T->RequestedMaxWalltime);
    EXPECT_EQ(R.State, T->State);
    EXPECT_EQ(-1, T->ArrayMasterID);
    EXPECT_EQ(8, T->MaxProcessorCount);
    ASSERT_NE(nullptr, T->Requirements[0].P);
    EXPECT_EQ("t1", T->Requirements[0]->JobID);
    EXPECT_EQ(4, T->Requirements[0]->TaskCount);
    EXPECT_EQ(2, T->Requirements[0]->ProcsPerTask);
    EXPECT_EQ(nullptr, T->Requirements[1].P);
    KJobTransitionFree(&T);
    KJobDestroy(&J);
  }
}

// Records are built one after the other from texts rendered into reused storage: a record
// must show its own job's texts only, never what an earlier record's job had.
TEST_F(KJobTransTest, TextsOfAnEarlierRecordDoNotCarryOverToTheNext)
{
  struct Row {
    const char *Name;
    kjtext_t kjob_t::*Field;           // a text of the job itself
    kctext_t ktransjob_t::*Shown;   // where the record shows it
  };
  const Row Rows[] = {
      {"description", &kjob_t::Description, &ktransjob_t::Description},
      {"job name", &kjob_t::AName, &ktransjob_t::AName},
      {"submit host", &kjob_t::SubmitHost, &ktransjob_t::SubmitHost},
      {"source manager id", &kjob_t::SRMJID, &ktransjob_t::SourceRMJobID},
  };
  const std::string LongText = "a text well beyond any short-string buffer, job one";
  const std::string OtherText = "another long text that belongs to job three only";
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J1 = Job("t1");
    kjob_t *J2 = Job("t2");
    kjob_t *J3 = Job("t3");
    ASSERT_NE(nullptr, J1);
    ASSERT_NE(nullptr, J2);
    ASSERT_NE(nullptr, J3);
    KJobSetText(J1, J1->*R.Field, LongText.c_str());
    KJobSetText(J3, J3->*R.Field, OtherText.c_str());
    ktransjob_t *T1 = nullptr, *T2 = nullptr, *T3 = nullptr;
    ASSERT_EQ(SUCCESS, KJobTransitionAllocate(&T1));
    ASSERT_EQ(SUCCESS, KJobTransitionAllocate(&T2));
    ASSERT_EQ(SUCCESS, KJobTransitionAllocate(&T3));
    ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J1, T1, false));
    ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J2, T2, false));
    ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J3, T3, false));
    EXPECT_EQ(LongText, T1->*R.Shown);
    EXPECT_EQ("", T2->*R.Shown);
    EXPECT_EQ(OtherText, T3->*R.Shown);
    KJobTransitionFree(&T1);
    KJobTransitionFree(&T2);
    KJobTransitionFree(&T3);
    KJobDestroy(&J1);
    KJobDestroy(&J2);
    KJobDestroy(&J3);
  }
}

// A long text of the job is one block for the job and its record: the record holds a count of
// the job's own block. A change of the job's text afterwards, or the job's end, leaves the
// record's text as it was.
TEST_F(KJobTransTest, LongTextsAreTheJobsOwnBlockAndOutliveItsChange)
{
  struct Row {
    const char *Name;
    kjtext_t &(*Field)(kjob_t *J);   // the job's own text
    kctext_t ktransjob_t::*Shown;    // where the record shows it
  };
  const Row Rows[] = {
      {"environment", [](kjob_t *J) -> kjtext_t & { return J->Env.BaseEnv; }, &ktransjob_t::Environment},
      {"script", [](kjob_t *J) -> kjtext_t & { return J->RMSubmitString; }, &ktransjob_t::RMSubmitString},
      {"directory", [](kjob_t *J) -> kjtext_t & { return J->Env.IWD; }, &ktransjob_t::InitialWorkingDirectory},
      {"arguments", [](kjob_t *J) -> kjtext_t & { return J->Env.Args; }, &ktransjob_t::Arguments},
      {"error path", [](kjob_t *J) -> kjtext_t & { return J->Env.Error; }, &ktransjob_t::StdErr},
      {"system id", [](kjob_t *J) -> kjtext_t & { return J->SystemID; }, &ktransjob_t::SystemID},
      {"global id", [](kjob_t *J) -> kjtext_t & { return J->SystemJID; }, &ktransjob_t::GridJobID},
  };
  const std::string Was = "HOME=/home/ann\x1ePATH=/usr/bin:/bin\x1eSHELL=/bin/sh";
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Job("t1");
    ASSERT_NE(nullptr, J);
    ASSERT_EQ(SUCCESS, KJobSetText(J, R.Field(J), Was.c_str()));
    ktransjob_t *T = nullptr;
    ASSERT_EQ(SUCCESS, KJobTransitionAllocate(&T));
    ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J, T, false));
    EXPECT_EQ(Was, T->*R.Shown);
    EXPECT_EQ(R.Field(J).c_str(), (T->*R.Shown).c_str()) << "the record keeps no copy of its own";
    ktransjob_t *C = nullptr;
    ASSERT_EQ(SUCCESS, KJobTransitionAllocate(&C));
    ASSERT_EQ(SUCCESS, KJobTransitionCopy(T, C));
    ASSERT_EQ(SUCCESS, KJobSetText(J, R.Field(J), "another text, long enough for a block"));
    EXPECT_EQ(Was, T->*R.Shown);
    KJobDestroy(&J);
    EXPECT_EQ(Was, T->*R.Shown);
    KJobTransitionFree(&T);
    EXPECT_EQ(Was, C->*R.Shown);
    KJobTransitionFree(&C);
  }
}

// A text taken from the job is the caller's heap copy, and one put in is the job's from then
// on (the caller's block freed): the job's text reads the same, an empty one included.
TEST_F(KJobTransTest, TakenAndPutTextsKeepTheirBytes)
{
  kjob_t *J = Job("t1");
  ASSERT_NE(nullptr, J);
  const std::string Script = "#!/bin/sh\necho one long enough line\n";
  ASSERT_EQ(SUCCESS, KJobSetText(J, J->RMSubmitString, Script.c_str()));
  const unsigned long Gen = J->TransGen;
  char *Taken = KJobTakeText(J, J->RMSubmitString);
  ASSERT_NE(nullptr, Taken);
  EXPECT_EQ(Script, Taken);
  EXPECT_EQ(nullptr, J->RMSubmitString);
  EXPECT_NE(Gen, J->TransGen);
  Taken[0] = '%'; // the caller's own copy
  KJobPutText(J, J->RMSubmitString, Taken);
  ASSERT_NE(nullptr, J->RMSubmitString);
  EXPECT_EQ("%" + Script.substr(1), std::string(J->RMSubmitString));
  KJobPutText(J, J->RMSubmitString, strdup(""));
  ASSERT_NE(nullptr, J->RMSubmitString) << "an empty text put in stays a text";
  EXPECT_STREQ("", J->RMSubmitString);
  KJobPutText(J, J->RMSubmitString, nullptr);
  EXPECT_EQ(nullptr, J->RMSubmitString);
  EXPECT_EQ(nullptr, KJobTakeText(J, J->RMSubmitString));
  KJobDestroy(&J);
}

// Every text of the record that shows a plain attribute of the job is that attribute's text
// as the attribute renderer writes it, whatever the job holds there: nothing, an empty text,
// a short or long one, or the "[NONE]" the command and directory leave out.
TEST_F(KJobTransTest, PlainTextsAreTheAttributeTexts)
{
  struct Row {
    KJobAttrEnum A;
    kjtext_t kjob_t::*Field;         // the job's own text
    kctext_t ktransjob_t::*Shown; // where the record shows it
  };
  const Row Rows[] = {
      {kjaSRMJID, &kjob_t::SRMJID, &ktransjob_t::SourceRMJobID},
      {kjaDRMJID, &kjob_t::DRMJID, &ktransjob_t::DestinationRMJobID},
      {kjaGJID, &kjob_t::SystemJID, &ktransjob_t::GridJobID},
      {kjaSID, &kjob_t::SystemID, &ktransjob_t::SystemID},
      {kjaJobName, &kjob_t::AName, &ktransjob_t::AName},
      {kjaSubmitHost, &kjob_t::SubmitHost, &ktransjob_t::SubmitHost},
      {kjaDescription, &kjob_t::Description, &ktransjob_t::Description},
      {kjaReqReservationPeer, &kjob_t::PeerReqRID, &ktransjob_t::PeerRequiredReservation},
  };
  struct EnvRow {
    KJobAttrEnum A;
    kjtext_t kjobe_t::*Field; // null: the plain text Plain
    kctext_t ktransjob_t::*Shown;
    char *kjobe_t::*Plain = nullptr;
  };
  const EnvRow EnvRows[] = {
      {kjaCmdFile, nullptr, &ktransjob_t::CommandFile, &kjobe_t::Cmd},
      {kjaArgs, &kjobe_t::Args, &ktransjob_t::Arguments},
      {kjaStdIn, &kjobe_t::Input, &ktransjob_t::StdIn},
      {kjaStdErr, &kjobe_t::Error, &ktransjob_t::StdErr},
      {kjaRMOutput, &kjobe_t::RMOutput, &ktransjob_t::RMOutput},
      {kjaRMError, &kjobe_t::RMError, &ktransjob_t::RMError},
      {kjaIWD, &kjobe_t::IWD, &ktransjob_t::InitialWorkingDirectory},
  };
  const char *Values[] = {nullptr, "", "x", "[NONE]", "a text well beyond any short-string buffer"};
  for (const char *V : Values) {
    SCOPED_TRACE(V != nullptr ? V : "null");
    kjob_t *J = Job("t1");
    ASSERT_NE(nullptr, J);
    // Each field its own text (but for nothing, empty and "[NONE]"), so that a text shown in
    // another field's place is seen.
    int I = 0;
    auto Own = [&](std::string &Keep) -> const char * {
      if (V == nullptr || V[0] == '\0' || strcmp(V, "[NONE]") == 0)
        return V;
      Keep = std::string(V) + "#" + std::to_string(I++);
      return Keep.c_str();
    };
    std::string Keep;
    for (const Row &R : Rows)
      KJobSetText(J, J->*R.Field, Own(Keep));
    for (const EnvRow &R : EnvRows) {
      if (R.Field != nullptr)
        KJobSetText(J, J->Env.*R.Field, Own(Keep));
      else
        KUStrDup(&(J->Env.*R.Plain), Own(Keep));
    }
    ktransjob_t *T = nullptr;
    ASSERT_EQ(SUCCESS, KJobTransitionAllocate(&T));
    ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J, T, false));
    std::string Want;
    for (const Row &R : Rows) {
      SCOPED_TRACE(KJobAttr[R.A]);
      ASSERT_EQ(SUCCESS, KJobAToString(J, R.A, Want));
      EXPECT_EQ(Want, T->*R.Shown);
    }
    for (const EnvRow &R : EnvRows) {
      SCOPED_TRACE(KJobAttr[R.A]);
      ASSERT_EQ(SUCCESS, KJobAToString(J, R.A, Want));
      EXPECT_EQ(Want, T->*R.Shown);
    }
    // The credentials, as far as the job has them.
    for (const auto &[A, Shown] : {std::pair{kjaUser, &ktransjob_t::User},
                                   std::pair{kjaGroup, &ktransjob_t::Group},
                                   std::pair{kjaAccount, &ktransjob_t::Account},
                                   std::pair{kjaClass, &ktransjob_t::Class},
                                   std::pair{kjaQOS, &ktransjob_t::QOS},
                                   std::pair{kjaQOSReq, &ktransjob_t::QOSReq},
                                   std::pair{kjaJobGroup, &ktransjob_t::JobGroup}}) {
      SCOPED_TRACE(KJobAttr[A]);
      ASSERT_EQ(SUCCESS, KJobAToString(J, A, Want));
      EXPECT_EQ(Want, T->*Shown);
    }
    KJobTransitionFree(&T);
    KJobDestroy(&J);
  }
}

// The job display of a record and of its copies (copied, moved, copied again) shows each text
// as the job's own attribute renderer writes it, for texts of every length the record keeps
// in different ways (none, in its own word, on the side) and with a NUL-free long one.
TEST_F(KJobTransTest, DisplayedTextsOfRecordsAndTheirCopiesAreTheJobsTexts)
{
  struct Row {
    KJobAttrEnum A;
    kjtext_t kjob_t::*Field;  // the job's own text; null: in the environment record
    kjtext_t kjobe_t::*EnvField; // null too: the plain text PlainEnv
    char *kjobe_t::*PlainEnv = nullptr;
  };
  const Row Rows[] = {
      {kjaSRMJID, &kjob_t::SRMJID, nullptr},       {kjaDRMJID, &kjob_t::DRMJID, nullptr},
      {kjaGJID, &kjob_t::SystemJID, nullptr},      {kjaJobName, &kjob_t::AName, nullptr},
      {kjaSubmitHost, &kjob_t::SubmitHost, nullptr}, {kjaDescription, &kjob_t::Description, nullptr},
      {kjaCmdFile, nullptr, nullptr, &kjobe_t::Cmd}, {kjaArgs, nullptr, &kjobe_t::Args},
      {kjaStdIn, nullptr, &kjobe_t::Input},        {kjaStdErr, nullptr, &kjobe_t::Error},
      {kjaRMOutput, nullptr, &kjobe_t::RMOutput},  {kjaRMError, nullptr, &kjobe_t::RMError},
      {kjaIWD, nullptr, &kjobe_t::IWD},
  };
  const size_t Lens[] = {0, 1, kctext_t::InlineMax, kctext_t::InlineMax + 1, 15, 16, 200};
  std::vector<int> JAList;
  for (const Row &R : Rows)
    JAList.push_back(R.A);
  JAList.push_back(0);
  for (size_t Len : Lens) {
    SCOPED_TRACE("length " + std::to_string(Len));
    kjob_t *J = Job("t1");
    ASSERT_NE(nullptr, J);
    // Each field a text of its own (a letter per row), so that a text shown in another
    // field's place is seen.
    for (size_t I = 0; I < std::size(Rows); I++) {
      const std::string V(Len, static_cast<char>('a' + I));
      if (Len == 0)
        continue;
      if (Rows[I].Field != nullptr)
        KJobSetText(J, J->*Rows[I].Field, V.c_str());
      else if (Rows[I].EnvField != nullptr)
        KJobSetText(J, J->Env.*Rows[I].EnvField, V.c_str());
      else
        KUStrDup(&(J->Env.*Rows[I].PlainEnv), V.c_str());
    }
    ktransjob_t *T = nullptr;
    ASSERT_EQ(SUCCESS, KJobTransitionAllocate(&T));
    ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J, T, false));
    ktransjob_t Copied(*T);
    ktransjob_t Moved(std::move(Copied));
    ktransjob_t Again;
    Again = Moved;
    for (const ktransjob_t *Shown : std::initializer_list<const ktransjob_t *>{T, &Moved, &Again}) {
      kxml_t *E = nullptr;
      ASSERT_EQ(SUCCESS, KJobTransitionToXML(Shown, &E, FALSE, JAList.data(), nullptr));
      for (const Row &R : Rows) {
        SCOPED_TRACE(KJobAttr[R.A]);
        std::string Want;
        ASSERT_EQ(SUCCESS, KJobAToString(J, R.A, Want));
        char Got[512] = "";
        const bool Has = KXMLGetAttr(E, KJobAttr[R.A], nullptr, Got, sizeof(Got)) == SUCCESS;
        EXPECT_EQ(!Want.empty(), Has);
        EXPECT_EQ(Want, std::string(Got));
      }
      KXMLDestroyE(&E);
    }
    KJobTransitionFree(&T);
    KJobDestroy(&J);
  }
}

// A record's requirement list reads as the array of slots it replaces: each index set reads
// back, indices past the end read null, a copy holds requirements of its own with the same
// contents, a move leaves the source empty, and an index out of range changes nothing.
TEST_F(KJobTransTest, RequirementListsReadAsTheirSlots)
{
  for (int N : {0, 1, 2, KMAX_REQ_PER_JOB}) {
    SCOPED_TRACE(std::to_string(N) + " requirements");
    ktransjob_t T;
    for (int I = 0; I < N; I++) {
      auto *R = new ktransreq_t();
      R->Index = I;
      R->AllocNodeList = "node" + std::to_string(I);
      T.Requirements[I] = R;
    }
    EXPECT_EQ(N, T.Requirements.Count());
    int Walked = 0, Held = 0;
    for (const ktransreq_t *R : T.Requirements) {
      if (R != nullptr) {
        EXPECT_EQ(Walked, R->Index);
        Held++;
      }
      Walked++;
    }
    EXPECT_EQ(KMAX_REQ_PER_JOB, Walked);
    EXPECT_EQ(N, Held);
    EXPECT_EQ(nullptr, T.Requirements[N].P);
    EXPECT_EQ(nullptr, static_cast<const ktransjob_t &>(T).Requirements[N].P);
    EXPECT_EQ(FAILURE, T.Requirements.Set(KMAX_REQ_PER_JOB, new ktransreq_t()));
    EXPECT_EQ(FAILURE, T.Requirements.Set(-1, new ktransreq_t()));
    EXPECT_EQ(N, T.Requirements.Count());

    ktransjob_t Copy(T);
    ASSERT_EQ(N, Copy.Requirements.Count());
    for (int I = 0; I < N; I++) {
      SCOPED_TRACE(I);
      EXPECT_NE(T.Requirements[I].P, Copy.Requirements[I].P);
      EXPECT_EQ("node" + std::to_string(I), Copy.Requirements[I]->AllocNodeList);
    }
    if (N > 0) {
      // Replacing an index frees the old requirement only, the copy keeps its own.
      auto *R = new ktransreq_t();
      R->AllocNodeList = "other";
      T.Requirements[N - 1] = R;
      EXPECT_EQ("other", T.Requirements[N - 1]->AllocNodeList);
      EXPECT_EQ("node" + std::to_string(N - 1), Copy.Requirements[N - 1]->AllocNodeList);
      ktransreq_t *Taken = T.Requirements.Take(0);
      ASSERT_NE(nullptr, Taken);
      EXPECT_EQ(nullptr, T.Requirements[0].P);
      EXPECT_EQ(0, T.Requirements.Count());
      delete Taken;
    }
    ktransjob_t Moved(std::move(Copy));
    EXPECT_EQ(0, Copy.Requirements.Count());
    EXPECT_EQ(N, Moved.Requirements.Count());
    Copy = Moved;
    EXPECT_EQ(N, Copy.Requirements.Count());
    Moved.Requirements.Clear();
    EXPECT_EQ(0, Moved.Requirements.Count());
    EXPECT_EQ(N, Copy.Requirements.Count());
  }
}

TEST_F(KJobTransTest, ProcessorCountSumsRequirementsAndTakesTheLargerTotal)
{
  kjob_t *J = Job("p1", 2, 4);
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ));
  RQ->DRes.Procs = 2;
  RQ->TaskCount = 4;
  ktransjob_t T;
  ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J, &T, false));
  EXPECT_EQ(16, T.MaxProcessorCount);
  EXPECT_NE(nullptr, T.Requirements[1].P);

  J->TotalProcCount = 20;
  ktransjob_t Raised;
  ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J, &Raised, false));
  EXPECT_EQ(20, Raised.MaxProcessorCount);

  bmset(&KSched.Flags, kschedfShowRequestedProcs);
  ktransjob_t Requested;
  ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J, &Requested, false));
  EXPECT_EQ(16, Requested.MaxProcessorCount);
}

TEST_F(KJobTransTest, LongNameIsCutAndArrayIdsComeFromTheMasterName)
{
  const std::string Long(64, 'x');
  kjob_t *J = Job(Long.c_str());
  ASSERT_NE(nullptr, J);
  ktransjob_t T;
  ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J, &T, false));
  EXPECT_EQ(std::string(63, 'x'), T.Name);

  kjob_t *M = Job("arr.17");
  bmset(&M->Flags, kjfArrayMaster);
  ktransjob_t TM;
  ASSERT_EQ(SUCCESS, KJobToTransitionStruct(M, &TM, false));
  EXPECT_EQ(17, TM.ArrayMasterID);
  EXPECT_TRUE(bmisset(&TM.TFlags, ktransfArrayMasterJob));
}

TEST_F(KJobTransTest, LimitedRecordHoldsOnlyTheChangingPartUnlessTheStoreIsODBC)
{
  kjob_t *J = Job("l1", 4, 2);
  KJobSetText(J, J->SRMJID, "src.1");
  bmset(&J->IFlags, kjifDProcsSpecified);
  J->Req[0]->NodeCount = 2;
  ktransjob_t T;
  ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J, &T, true));
  EXPECT_TRUE(bmisset(&T.TFlags, ktransfLimitedTransition));
  EXPECT_EQ("", T.SourceRMJobID);
  ASSERT_NE(nullptr, T.Requirements[0].P);
  EXPECT_EQ(0, T.Requirements[0]->ProcsPerTask);
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KReqTransitionToXML(T.Requirements[0], &E, nullptr));
  EXPECT_EQ("<req Index=\"0\" NCReqMin=\"2\"/>", Xml(E));
  KXMLDestroyE(&E);

  kdb_t DB{};
  DB.DBType = kdbODBC;
  KSched.MDB = &DB;
  ktransjob_t Full;
  ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J, &Full, true));
  KSched.MDB = nullptr;
  EXPECT_FALSE(bmisset(&Full.TFlags, ktransfLimitedTransition));
  EXPECT_EQ("src.1", Full.SourceRMJobID);
  ASSERT_EQ(SUCCESS, KReqTransitionToXML(Full.Requirements[0], &E, nullptr));
  EXPECT_EQ("<req Index=\"0\" NCReqMin=\"2\" ReqProcPerTask=\"4*\"/>", Xml(E));
  KXMLDestroyE(&E);
}

TEST_F(KJobTransTest, CopyIsDeepSoEachRecordIsFreedOnItsOwn)
{
  kjob_t *J = Job("c1", 1, 1);
  char *VM = nullptr;
  KUStrDup(&VM, "vm7");
  KUHTAdd(&J->Variables, "VMID", VM, nullptr, KUFree);
  KUDynamicAttrSet(kjaStageIn, &J->DynAttrs, "a.dat", kdfString);
  RequestedAttribute_t RA;
  RA.Affinity = kaatMust;
  RA.Name = "color";
  RA.Value = "blue";
  RA.Comparison = kcmpEQ;
  J->Req[0]->ReqAttr.push_back(RA);
  ktransjob_t *S = nullptr;
  KJobTransitionAllocate(&S);
  ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J, S, false));
  ASSERT_NE(nullptr, S->Variables.E);
  ASSERT_NE(nullptr, S->DynAttrs.Head);
  ASSERT_NE(nullptr, S->Requirements[0]->RequestedAttrs.E);
  EXPECT_EQ("vm7", S->AllocVMList);

  ktransjob_t *D = nullptr;
  KJobTransitionAllocate(&D);
  ASSERT_EQ(SUCCESS, KJobTransitionCopy(S, D));
  EXPECT_NE(S->Variables.E, D->Variables.E);
  EXPECT_NE(S->DynAttrs.Head, D->DynAttrs.Head);
  EXPECT_NE(S->Requirements[0].P, D->Requirements[0].P);
  EXPECT_NE(S->Requirements[0]->RequestedAttrs.E, D->Requirements[0]->RequestedAttrs.E);
  const std::string Want = Xml(S->Variables.E);
  // Freeing the source leaves the copy whole (a shared part would be read after free).
  KJobTransitionFree(&S);
  EXPECT_EQ(Want, Xml(D->Variables.E));
  kxml_t *E = nullptr;
  const int AList[] = {krqaReqAttr, 0};
  ASSERT_EQ(SUCCESS, KReqTransitionToXML(D->Requirements[0], &E, AList));
  EXPECT_NE(std::string::npos, Xml(E).find("attribute=\"color\""));
  KXMLDestroyE(&E);
  KJobTransitionFree(&D);

  ktransreq_t *RS = nullptr, *RD = nullptr;
  KReqTransitionAllocate(&RS);
  KReqTransitionAllocate(&RD);
  RS->NodeFeatures = "fast";
  ASSERT_EQ(SUCCESS, KReqTransitionCopy(RS, RD));
  KReqTransitionFree(&RS);
  EXPECT_EQ("fast", RD->NodeFeatures);
  KReqTransitionFree(&RD);
  EXPECT_EQ(FAILURE, KReqTransitionCopy(nullptr, RD));
  EXPECT_EQ(FAILURE, KJobTransitionCopy(nullptr, D));
}

TEST_F(KJobTransTest, TransitionQueuesOneRecordAndSkipsJobsWithoutRequirements)
{
  kjob_t *J = Job("q1");
  ASSERT_EQ(SUCCESS, KJobTransition(J, FALSE, TRUE));
  std::vector<ktransjob_t *> Got = Drain();
  ASSERT_EQ(1u, Got.size());
  EXPECT_EQ("q1", Got[0]->Name);
  EXPECT_TRUE(bmisset(&Got[0]->TFlags, ktransfDeleteExisting));
  KJobTransitionFree(&Got[0]);

  kjob_t *Empty = Job("q2");
  KReqDestroy(Empty->Req.Slot(0));
  Empty->Req[0] = nullptr;
  EXPECT_EQ(SUCCESS, KJobTransition(Empty, FALSE, FALSE));
  EXPECT_TRUE(Drain().empty());
  ktransjob_t T;
  EXPECT_EQ(FAILURE, KJobToTransitionStruct(Empty, &T, false));
}

TEST_F(KJobTransTest, PerPartitionPriorityListsEveryPartitionOfTheJob)
{
  KSched.PerPartitionScheduling = TRUE;
  KPar[2].Index = 2;
  KUStrCpy(KPar[2].Name, "fast", sizeof(KPar[2].Name));
  kjob_t *J = Job("pp");
  bmset(&J->PAL, 2);
  ASSERT_TRUE(J->PStartPriority.Set(1, 10));
  ASSERT_TRUE(J->PStartPriority.Set(2, 20));
  krsv_t R{};
  KUStrCpy(R.Name, "r.1", sizeof(R.Name));
  R.StartTime = 5000;
  J->Rsv = &R;
  J->Req[0]->PtIndex = 2;
  ktransjob_t T;
  ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J, &T, false));
  EXPECT_EQ("base:10:0,fast:20:5000", T.PerPartitionPriority);
  EXPECT_EQ("r.1", T.ReservationAccess);
  EXPECT_EQ(5000, T.RsvStartTime);
  J->Rsv = nullptr;
}

TEST_F(KJobTransTest, ExtensionTextGivesSystemAndGridJobIds)
{
  struct Row {
    const char *Name, *Text, *SID, *SJID;
  };
  const Row Rows[] = {
      {"equals signs", "SID=peerA;SJID=4711", "peerA", "4711"},
      {"any case and colons", "sid:peerB?sjid:12", "peerB", "12"},
      {"keyword without value keeps the field", "SID;SJID=9", "old", "9"},
      {"other keywords are ignored", "SIDE=x\nQOS=high", "old", "old"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ktransjob_t T;
    T.SystemID = "old";
    T.GridJobID = "old";
    ASSERT_EQ(SUCCESS, KJobTransitionProcessRMXString(&T, R.Text));
    EXPECT_EQ(R.SID, T.SystemID);
    EXPECT_EQ(R.SJID, T.GridJobID);
  }
  EXPECT_EQ(FAILURE, KJobTransitionProcessRMXString(nullptr, "SID=a"));
}

TEST_F(KJobTransTest, RequirementXMLLeavesOutWhatTheRequirementLacks)
{
  kjob_t *J = Job("x1", 1, 3);
  J->Req[0]->TaskRequestList[0] = 3;
  ktransreq_t *RQT = nullptr;
  KReqTransitionAllocate(&RQT);
  ASSERT_EQ(SUCCESS, KReqToTransitionStruct(J, J->Req[0], RQT, false));
  EXPECT_EQ("", RQT->Partition);
  EXPECT_EQ(0, RQT->UtilSwap);
  EXPECT_EQ(nullptr, RQT->RequestedAttrs.E);
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KReqTransitionToXML(RQT, &E, nullptr));
  // No partition, no clock (value -1, no policy), no requested attributes.
  EXPECT_EQ("<req Index=\"0\" ReqProcPerTask=\"1\" TCReqMin=\"3\"/>", Xml(E));
  KXMLDestroyE(&E);

  J->Req[0]->PtIndex = 1;
  J->Req[0]->CPUClock.FromString("performance");
  ASSERT_EQ(SUCCESS, KReqToTransitionStruct(J, J->Req[0], RQT, false));
  EXPECT_EQ("base", RQT->Partition);
  std::string Text;
  ASSERT_EQ(SUCCESS, __KReqTransitionAToString(RQT, krqaCPUClock, Text));
  EXPECT_EQ("Performance", Text);
  EXPECT_EQ(FAILURE, __KReqTransitionAToString(nullptr, krqaIndex, Text));
  KReqTransitionFree(&RQT);
  EXPECT_EQ(nullptr, RQT);
}

} // namespace

// The limited print follows every input a limited copy carries, the ones reached through the
// job's links too (the reservation, each block record of the list, the messages, the
// requirement's nodes), and only those: each row changes one input, the print moves exactly
// when a limited copy would show the change, and comes back when the input is put back. The
// reads started ahead (every stage, between the changes) leave every print as it is.
TEST_F(KJobTransTest, LimitedPrintMovesWithEachInputItCarriesAndOnlyThose)
{
  knode_t *N0 = Node("lp0", 8, 1024);
  knode_t *N1 = Node("lp1", 8, 1024);
  kjob_t *J = Job("lp", 2, 2);
  Place(J, N0, 2);
  J->StartTime = static_cast<unsigned long>(KTEST_NOW - 300);
  Nodes["lp0"] = N0;
  Fill(&J->Req[0]->NodeList, "lp0:2");
  krsv_t R{};
  KUStrCpy(R.Name, "lp.rsv", sizeof(R.Name));
  R.StartTime = static_cast<unsigned long>(KTEST_NOW - 300);
  J->Rsv = &R;
  // Block records: the partition's, mirrored into the global one, which a global record then
  // replaces. They change only through their writers (include/KJobBlock.h): a row files the
  // same records again with one thing changed, and its undo files them as they were.
  struct Filed {
    const kpar_t *P;
    KJobNonEType Why;
    const char *Msg;
    int PIndex;
  };
  const std::vector<Filed> Made = {{&KPar[1], kjneHold, "held", 0},
                                   {nullptr, kjneIdlePolicy, "over the limit", 0}};
  auto Refile = [&](const std::vector<Filed> &List) {
    KJobBlockInfoListFree(J);
    for (const Filed &F : List) {
      auto *BI = new kjblockinfo_t{};
      BI->BlockReason = F.Why;
      BI->PIndex = F.PIndex;
      KUStrDup(&BI->BlockMsg, F.Msg);
      ASSERT_EQ(SUCCESS, KJobAddBlockInfo(J, F.P, BI));
    }
  };
  auto Refiled = [&](const std::function<void(std::vector<Filed> &)> &Edit) {
    std::vector<Filed> List = Made;
    Edit(List);
    Refile(List);
  };
  // The partition under keys that differ from its own in one letter, and cut short.
  kpar_t OneLetter{}, CutShort{};
  KUStrCpy(OneLetter.Name, KPar[1].Name, sizeof(OneLetter.Name));
  OneLetter.Name[1] ^= 0x20;
  KUStrCpy(CutShort.Name, KPar[1].Name, sizeof(CutShort.Name));
  CutShort.Name[2] = '\0';
  OneLetter.Index = CutShort.Index = KPar[1].Index;
  ASSERT_GE(strlen(KPar[1].Name), 3u);
  Refile(Made);
  int Records = 0;
  for (const kln_t *L = J->BlockInfo; L != nullptr; L = L->Next)
    Records++;
  ASSERT_GE(Records, 2) << "the changes below reach past the first record";
  ASSERT_EQ(SUCCESS, KMBAdd(&J->MessageBuffer, "first note", "sched", kmbtAnnotation,
                            KTEST_NOW + 3600, 0, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&J->MessageBuffer, "second note", "sched", kmbtAnnotation,
                            KTEST_NOW + 3600, 0, nullptr));

  // The template list changes only through its writer, which keeps the list's print.
  kjob_t TplA{}, TplB{};
  ASSERT_EQ(SUCCESS, KJobAddTemplateSet(J, "tset.a", nullptr));
  ASSERT_EQ(SUCCESS, KJobAddTemplateSet(J, "tset.b", &TplA));

  struct Row {
    const char *Name;
    bool Moves; // a limited copy shows the change
    std::function<void()> Change, Undo;
  };
  std::string Saved; // first letter of the second message
  const Row Rows[] = {
      {"the reservation's start", true, [&] { R.StartTime += 60; }, [&] { R.StartTime -= 60; }},
      {"the reservation's name", true, [&] { R.Name[3] = 'X'; }, [&] { R.Name[3] = 'r'; }},
      {"no reservation", true, [&] { J->Rsv = nullptr; }, [&] { J->Rsv = &R; }},
      {"the partition's block record's message", true,
       [&] { Refiled([](std::vector<Filed> &L) { L[0].Msg = "Held"; }); },
       [&] { Refile(Made); }},
      {"the global block record's reason", true,
       [&] { Refiled([](std::vector<Filed> &L) { L.back().Why = kjneBadUser; }); },
       [&] { Refile(Made); }},
      {"the global block record's partition", true,
       [&] { Refiled([](std::vector<Filed> &L) { L.back().PIndex += 1; }); },
       [&] { Refile(Made); }},
      {"the global block record's message", true,
       [&] { Refiled([](std::vector<Filed> &L) { L.back().Msg = nullptr; }); },
       [&] { Refile(Made); }},
      {"the partition's block record under a key one letter apart", true,
       [&] { Refiled([&](std::vector<Filed> &L) { L[0].P = &OneLetter; }); },
       [&] { Refile(Made); }},
      {"the partition's block record under a key cut short", true,
       [&] { Refiled([&](std::vector<Filed> &L) { L[0].P = &CutShort; }); },
       [&] { Refile(Made); }},
      {"a template set's template", false, [&] { KJobAddTemplateSet(J, "tset.b", &TplB); },
       [&] { KJobAddTemplateSet(J, "tset.b", &TplA); }},
      {"the second message's text", true,
       [&] { J->MessageBuffer->Next->Data[0] = 'S'; },
       [&] { J->MessageBuffer->Next->Data[0] = Saved[0]; }},
      {"the second message's count", true, [&] { J->MessageBuffer->Next->Count += 1; },
       [&] { J->MessageBuffer->Next->Count -= 1; }},
      {"the tasks on the requirement's node", true,
       [&] { KNLSetTCAtIndex(&J->Req[0]->NodeList, 0, 3); },
       [&] { KNLSetTCAtIndex(&J->Req[0]->NodeList, 0, 2); }},
      {"the requirement's node", true, [&] { KNLSetNodeAtIndex(&J->Req[0]->NodeList, 0, N1); },
       [&] { KNLSetNodeAtIndex(&J->Req[0]->NodeList, 0, N0); }},
      {"a partition bit", true, [&] { bmset(&J->PAL, 3); }, [&] { bmunset(&J->PAL, 3); }},
      {"the run priority", true, [&] { J->RunPriority += 5; }, [&] { J->RunPriority -= 5; }},
      {"the utilised processor seconds", true, [&] { J->PSUtilized += 1.5; },
       [&] { J->PSUtilized -= 1.5; }},
      {"the rank", true, [&] { J->JobRank += 3; }, [&] { J->JobRank -= 3; }},
      {"the bypass count", true, [&] { J->BypassCount += 2; }, [&] { J->BypassCount -= 2; }},
      {"the description", false, [&] { KJobSetText(J, J->Description, "about it"); },
       [&] { KJobSetText(J, J->Description, nullptr); }},
      {"the command", false, [&] { KUStrDup(&J->Env.Cmd, "/bin/run"); },
       [&] { KUStrDup(&J->Env.Cmd, nullptr); }},
      {"the user priority", false, [&] { J->UPriority += 7; }, [&] { J->UPriority -= 7; }},
  };
  Saved = {J->MessageBuffer->Next->Data[0]};
  auto Print = [&] {
    for (int Stage = 0; Stage <= 2; Stage++)
      KJobTransitionPrefetch(J, Stage);
    return KJobTransitionLimitedPrint(J);
  };
  const unsigned long long Base = KJobTransitionLimitedPrint(J);
  EXPECT_EQ(Base, Print()) << "the reads ahead change nothing";
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    const unsigned long long Whole = KJobTransitionPrint(J);
    const unsigned long Gen = J->TransGen;
    Rw.Change();
    EXPECT_EQ(Rw.Moves, Print() != Base);
    // A kjtext_t text is seen by the change count its setter bumps, the rest by the print.
    EXPECT_TRUE(Whole != KJobTransitionPrint(J) || Gen != J->TransGen)
        << "the whole print or the change count sees every change";
    Rw.Undo();
    EXPECT_EQ(Base, Print()) << "put back, the print is as it was";
  }
  // The same reservation made again at another address (the top job's priority reservation
  // is made afresh each iteration) shows the same, so neither print moves.
  const unsigned long long Whole = KJobTransitionPrint(J);
  krsv_t Again{};
  KUStrCpy(Again.Name, R.Name, sizeof(Again.Name));
  Again.StartTime = R.StartTime;
  J->Rsv = &Again;
  EXPECT_EQ(Base, Print()) << "a reservation made again";
  EXPECT_EQ(Whole, KJobTransitionPrint(J)) << "a reservation made again";
  J->Rsv = nullptr;
}

namespace {

// One of the job's kjtext_t texts: how to reach it, where its copy shows it, and the
// attribute that sets it (kjaNONE: only the setter writes it).
struct JobTextRow {
  const char *Name;
  kjtext_t &(*Field)(kjob_t *J);
  kctext_t ktransjob_t::*Shown;
  KJobAttrEnum Attr;
};

#define KJT_ROW(F, Shown, Attr) {#F, [](kjob_t *J) -> kjtext_t & { return J->F; }, Shown, Attr}
const JobTextRow JobTextRows[] = {
    KJT_ROW(AName, &ktransjob_t::AName, kjaJobName),
    KJT_ROW(SRMJID, &ktransjob_t::SourceRMJobID, kjaSRMJID),
    KJT_ROW(DRMJID, &ktransjob_t::DestinationRMJobID, kjaDRMJID),
    KJT_ROW(SystemID, &ktransjob_t::SystemID, kjaSID),
    KJT_ROW(SystemJID, &ktransjob_t::GridJobID, kjaGJID),
    KJT_ROW(SubmitHost, &ktransjob_t::SubmitHost, kjaSubmitHost),
    KJT_ROW(Description, &ktransjob_t::Description, kjaDescription),
    KJT_ROW(NotifyAddress, &ktransjob_t::NotificationAddress, kjaNotificationAddress),
    KJT_ROW(PeerReqRID, &ktransjob_t::PeerRequiredReservation, kjaReqReservationPeer),
    KJT_ROW(MigrateBlockMsg, &ktransjob_t::MigrateBlockMsg, kjaNONE),
    KJT_ROW(RMSubmitString, &ktransjob_t::RMSubmitString, kjaSubmitString),
    KJT_ROW(Env.IWD, &ktransjob_t::InitialWorkingDirectory, kjaIWD),
    KJT_ROW(Env.Input, &ktransjob_t::StdIn, kjaStdIn),
    KJT_ROW(Env.Output, &ktransjob_t::StdOut, kjaStdOut),
    KJT_ROW(Env.Error, &ktransjob_t::StdErr, kjaStdErr),
    KJT_ROW(Env.RMOutput, &ktransjob_t::RMOutput, kjaRMOutput),
    KJT_ROW(Env.RMError, &ktransjob_t::RMError, kjaRMError),
    KJT_ROW(Env.Args, &ktransjob_t::Arguments, kjaArgs),
    KJT_ROW(Env.BaseEnv, &ktransjob_t::Environment, kjaEnv),
};
#undef KJT_ROW

} // namespace

// The copy's fingerprint does not read the job's kjtext_t texts: their writers must move the
// change count. Each text, written through each road that writes it (its setter, the
// attribute setter, a duplicate of another job), leaves the cached copy stale, and the next
// copy shows the new text; the same text written again leaves the copy standing.
TEST_F(KJobTransTest, EachRoadThatWritesAJobTextLeavesTheCopyStaleAndTheNextShowsIt)
{
  auto FreeAll = [](std::vector<ktransjob_t *> Got) {
    for (ktransjob_t *T : Got)
      KJobTransitionFree(&T);
  };
  struct Road {
    const char *Name;
    std::function<bool(const JobTextRow &, kjob_t *, const char *)> Write; // false: not a road of the text
  };
  const Road Roads[] = {
      {"setter",
       [](const JobTextRow &R, kjob_t *J, const char *V) {
         return KJobSetText(J, R.Field(J), V) == SUCCESS;
       }},
      {"attribute",
       [](const JobTextRow &R, kjob_t *J, const char *V) {
         if (R.Attr == kjaNONE)
           return false;
         KJobSetAttr(J, R.Attr, reinterpret_cast<void **>(const_cast<char *>(V)), kdfString,
                     kSet);
         return true;
       }},
      {"duplicate",
       [](const JobTextRow &R, kjob_t *J, const char *V) {
         kjob_t *Src = nullptr;
         if (KJobMakeTemp(&Src) == FAILURE || Src == nullptr)
           return false;
         // The rest as J has it, V in the field.
         bool OK = KJobDuplicate(Src, J, FALSE) == SUCCESS;
         KJobSetText(Src, R.Field(Src), V);
         OK = OK && KJobDuplicate(J, Src, FALSE) == SUCCESS;
         bmunset(&J->IFlags, kjifTemporaryJob);
         KJobFreeTemp(&Src);
         // A text the duplicate does not carry is not written on this road.
         return OK && R.Field(J) != nullptr && strcmp(R.Field(J), V) == 0;
       }},
  };
  std::map<std::string, size_t> Written; // texts each road wrote
  for (const JobTextRow &R : JobTextRows)
    for (const Road &W : Roads) {
      SCOPED_TRACE(std::string(R.Name) + " by " + W.Name);
      kjob_t *J = Job("tx");
      ASSERT_NE(nullptr, J);
      ASSERT_EQ(SUCCESS, KJobTransition(J, FALSE, FALSE));
      FreeAll(Drain());
      ASSERT_TRUE(KJobTransitionIsCurrent(J, false));
      const std::string V = std::string("t-") + R.Name + "-" + W.Name;
      if (!W.Write(R, J, V.c_str())) {
        KJobDestroy(&J);
        continue;
      }
      Written[W.Name]++;
      ASSERT_NE(nullptr, R.Field(J).c_str());
      EXPECT_NE(std::string::npos, std::string(R.Field(J).c_str()).find(V)) << "the text is set";
      EXPECT_FALSE(KJobTransitionIsCurrent(J, false)) << "a changed text needs a new copy";
      EXPECT_FALSE(KJobTransitionIsCurrent(J, true)) << "a limited request too";
      ASSERT_EQ(SUCCESS, KJobTransition(J, FALSE, FALSE));
      std::vector<ktransjob_t *> Got = Drain();
      ASSERT_EQ(1u, Got.size()) << "one new copy";
      EXPECT_NE(std::string::npos, std::string((Got[0]->*R.Shown).c_str()).find(V))
          << "the copy shows " << (Got[0]->*R.Shown).c_str();
      FreeAll(Got);
      EXPECT_TRUE(KJobTransitionIsCurrent(J, false));
      const std::string Same = R.Field(J).c_str();
      KJobSetText(J, R.Field(J), Same.c_str());
      EXPECT_TRUE(KJobTransitionIsCurrent(J, false)) << "the same text again needs no copy";
      ASSERT_EQ(SUCCESS, KJobTransition(J, FALSE, FALSE));
      FreeAll(Drain());
      KJobDestroy(&J);
    }
  EXPECT_EQ(std::size(JobTextRows), Written["setter"]);
  EXPECT_EQ(std::size(JobTextRows) - 1, Written["attribute"]) << "all but the migration message";
  EXPECT_GE(Written["duplicate"], 10u) << "the texts a duplicate carries";
}

// The copies an open iteration held back (KJobTransitionAfterUpdate) go out at its end for
// exactly the jobs still filed in the live table, whatever left it meanwhile: one of them
// removed after it was asked for, or before another was, one moved to the completed table,
// another job removed, or nothing.
TEST_F(KJobTransTest, TheIterationsEndCopiesTheAskedJobsStillFiledWhateverLeftMeanwhile)
{
  enum Twist { twNone, twRemovedAfter, twRemovedBetween, twCompleted, twOtherRemoved };
  struct Row {
    const char *Name;
    Twist T;
    std::vector<std::string> Want;
  };
  const std::vector<Row> Rows = {
      {"nothing left", twNone, {"e1", "e2", "e3"}},
      {"one removed after its ask", twRemovedAfter, {"e1", "e3"}},
      {"one removed before the next ask", twRemovedBetween, {"e1", "e3"}},
      {"one moved to the completed table", twCompleted, {"e1", "e3"}},
      {"another job removed", twOtherRemoved, {"e1", "e2", "e3"}},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KJobTablesReset();
    for (ktransjob_t *T : Drain())
      KJobTransitionFree(&T);
    kjob_t *E1 = Job("e1");
    kjob_t *E2 = Job("e2");
    kjob_t *E3 = Job("e3");
    kjob_t *Other = Job("e4");
    kjob_t *Done = nullptr;
    {
      const KJobTransitionIteration It;
      KJobTransitionAfterUpdate(E1);
      KJobTransitionAfterUpdate(E2);
      if (W.T == twRemovedBetween)
        KJobRemove(&E2);
      KJobTransitionAfterUpdate(E3);
      if (W.T == twRemovedAfter)
        KJobRemove(&E2);
      if (W.T == twCompleted) {
        ASSERT_EQ(SUCCESS, KJobTableRemove("e2"));
        ASSERT_EQ(SUCCESS, KCJobTableInsert("e2", E2));
        Done = E2;
      }
      if (W.T == twOtherRemoved)
        KJobRemove(&Other);
      // A removal sends a record of its own at once; only the end's copies count below.
      for (ktransjob_t *T : Drain())
        KJobTransitionFree(&T);
    }
    std::vector<std::string> Got;
    for (ktransjob_t *T : Drain()) {
      Got.push_back(T->Name);
      KJobTransitionFree(&T);
    }
    std::sort(Got.begin(), Got.end());
    EXPECT_EQ(W.Want, Got);
    if (Done != nullptr) {
      KCJobTableRemove("e2");
      KJobDestroy(&Done);
    }
  }
}

namespace {

// The template list's one writer: whatever an add does to the list (the poll adds the same
// templates every time, which changes nothing), the list is as the add says and its kept
// print is the list's: a new name, a new payload or a placeholder named moves it.
TEST_F(KJobTransTest, TemplateSetAddKeepsItsPrintTrueWhetherItChangesTheListOrNot)
{
  kjob_t *J = Job("ts1");
  kjob_t A{}, B{};
  auto Names = [J] {
    std::string S;
    for (const kln_t *N = J->TSets; N != nullptr; N = N->Next)
      S += std::string(N->Name != nullptr ? N->Name : "-") + ";";
    return S;
  };
  struct Row {
    const char *Name, *Add;
    kjob_t *TJ;
    const char *WantNames;
    kjob_t *WantPtr; // payload of the entry named Add afterwards
    bool Moves;      // the print differs from the one before
  };
  const Row Rows[] = {
      {"first entry", "a", &A, "a;", &A, true},
      {"same name, same payload", "a", &A, "a;", &A, false},
      {"same name, no payload: the payload stays", "a", nullptr, "a;", &A, false},
      {"same name, new payload", "a", &B, "a;", &B, true},
      {"a second name", "b", nullptr, "a;b;", nullptr, true},
      {"the second again without payload", "b", nullptr, "a;b;", nullptr, false},
      {"the second takes a payload", "b", &A, "a;b;", &A, true},
      {"a name one letter longer is another", "bb", &A, "a;b;bb;", &A, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const unsigned long long Before = J->TSetsPrint;
    EXPECT_EQ(SUCCESS, KJobAddTemplateSet(J, R.Add, R.TJ));
    EXPECT_EQ(R.WantNames, Names());
    kln_t *E = nullptr;
    ASSERT_EQ(TRUE, KULLCheckCS(J->TSets, R.Add, &E));
    EXPECT_EQ(R.WantPtr, E->Ptr);
    EXPECT_EQ(KJobTemplateSetPrint(J->TSets), J->TSetsPrint) << "the kept print is the list's";
    EXPECT_EQ(R.Moves, Before != J->TSetsPrint);
  }
  EXPECT_EQ(FAILURE, KJobAddTemplateSet(J, "", &A));
  EXPECT_EQ(FAILURE, KJobAddTemplateSet(nullptr, "a", &A));

  // A list that begins with a placeholder: the add names it, even for a name further on.
  kjob_t *K = Job("ts2");
  ASSERT_EQ(SUCCESS, KULLCreate(&K->TSets));
  ASSERT_EQ(SUCCESS, KJobAddTemplateSet(K, "c", &A));
  ASSERT_NE(nullptr, K->TSets->Name);
  EXPECT_STREQ("c", K->TSets->Name);
  EXPECT_EQ(KJobTemplateSetPrint(K->TSets), K->TSetsPrint);
}

} // namespace

// Jobs of the same user, group, account, class and partition point their copies at one text
// of each name instead of a block per copy; the texts read as the names, copies of the
// records share them as well, and freeing either record leaves the other's texts whole.
TEST_F(KJobTransTest, NamesManyJobsHoldAlikeAreOneTextForAllTheirCopies)
{
  kgcred_t *U = nullptr, *G = nullptr, *A = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("kjtsharedusr01", &U));
  ASSERT_EQ(SUCCESS, KGroupAdd("kjtsharedgrp01", &G));
  ASSERT_EQ(SUCCESS, KAcctAdd("kjtsharedacct01", &A));
  if (U->HomeDir == nullptr)
    U->HomeDir = static_cast<char *>(calloc(1, 1024));
  ASSERT_NE(nullptr, U->HomeDir);
  snprintf(U->HomeDir, 1024, "/home/kjtsharedusr01");
  kjob_t *J1 = Job("s1");
  kjob_t *J2 = Job("s2");
  ASSERT_NE(nullptr, J1);
  ASSERT_NE(nullptr, J2);
  for (kjob_t *J : {J1, J2}) {
    J->Credential.U = U;
    J->Credential.G = G;
    J->Credential.A = A;
  }
  ktransjob_t *T1 = nullptr, *T2 = nullptr, *C = nullptr;
  ASSERT_EQ(SUCCESS, KJobTransitionAllocate(&T1));
  ASSERT_EQ(SUCCESS, KJobTransitionAllocate(&T2));
  ASSERT_EQ(SUCCESS, KJobTransitionAllocate(&C));
  ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J1, T1, false));
  ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J2, T2, false));
  ASSERT_EQ(SUCCESS, KJobTransitionCopy(T1, C));
  const struct {
    kctext_t ktransjob_t::*F;
    const char *Want;
  } Rows[] = {{&ktransjob_t::User, "kjtsharedusr01"},
              {&ktransjob_t::Group, "kjtsharedgrp01"},
              {&ktransjob_t::Account, "kjtsharedacct01"},
              {&ktransjob_t::UserHomeDir, "/home/kjtsharedusr01"}};
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Want);
    EXPECT_EQ(R.Want, T1->*R.F);
    EXPECT_EQ(R.Want, T2->*R.F);
    EXPECT_EQ(R.Want, C->*R.F);
    EXPECT_TRUE((T1->*R.F).IsShared());
    EXPECT_EQ((T1->*R.F).c_str(), (T2->*R.F).c_str());
    EXPECT_EQ((T1->*R.F).c_str(), (C->*R.F).c_str());
    EXPECT_EQ(0u, (T1->*R.F).HeldBytes());
  }
  KJobTransitionFree(&T1);
  for (const auto &R : Rows)
    EXPECT_EQ(R.Want, C->*R.F);
  KJobTransitionFree(&C);
  EXPECT_EQ("kjtsharedusr01", T2->User);
  KJobTransitionFree(&T2);
  for (kjob_t *J : {J1, J2}) {
    J->Credential.U = nullptr;
    J->Credential.G = nullptr;
    J->Credential.A = nullptr;
  }
  KJobDestroy(&J1);
  KJobDestroy(&J2);
}

namespace {

// A held job that nothing marked changed since its whole copy keeps the rest of its print:
// the iteration's end sends nothing for it, or a numbers record when only those moved. Every
// setter that writes what the copy shows marks the job, so its next copy follows; a write
// that went past them keeps the old print, which the test check finds, counts, names the
// field of and mends. Held is the Hold state, or Idle with a user's hold (as ksub -h leaves
// a job).
TEST_F(KJobTransTest, AnUnchangedHeldJobIsPassedOverAndEachSetterStillReachesTheCopy)
{
  struct Row {
    const char *Name;
    std::function<void(kjob_t *)> Do;
    bool Check;         // the test check is on
    bool PassedOver;    // the rest's print was taken as kept
    const char *Sent;   // "": nothing; "copy"; "numbers"
    unsigned long Wrong; // stale kept prints the check found
    const char *Fields = ""; // the fields the check names
    std::function<void(kjob_t *)> Before = nullptr; // before the hold and the first copy
  };
  // The marks of eligibility the pass sets on a waiting job, which each poll clears.
  auto Eligible = [](kjob_t *J) {
    bmset(&J->IFlags, kjifIsEligible);
    bmset(&J->IFlags, kjifUIQ);
  };
  const Row Rows[] = {
      {"nothing written", [](kjob_t *) {}, false, true, "", 0},
      {"only the queued duration moved", [](kjob_t *J) { J->EffQueueDuration += 30; }, false,
       true, "numbers", 0},
      {"another hold added", [](kjob_t *J) { KJobSetHold(J, khSystem, 0, khrAdmin, "also"); },
       false, false, "copy", 0},
      {"the hold set again as it is",
       [](kjob_t *J) {
         kbitmap_t H;
         bmset(&H, khUser);
         KJobSetHoldAttr(J, &H, kSet);
       },
       false, true, "", 0},
      {"released",
       [](kjob_t *J) {
         kbitmap_t H;
         bmset(&H, khUser);
         KJobSetHoldAttr(J, &H, kUnset);
       },
       false, false, "copy", 0},
      {"the state changed (setter)",
       [](kjob_t *J) { KJobSetState(J, (J->State == kjsHold) ? kjsIdle : kjsHold); }, false,
       false, "copy", 0},
      {"user priority (setter)",
       [](kjob_t *J) {
         KJobSetAttr(J, kjaUserPrio, reinterpret_cast<void **>(const_cast<char *>("-10")),
                     kdfString, kSet);
       },
       false, false, "copy", 0},
      {"a setter marks a deeper change", [](kjob_t *J) {
         J->Req[0]->TaskCount = 3;
         KJobMarkChanged(J);
       },
       false, false, "copy", 0},
      {"a write past the setters, checked",
       [](kjob_t *J) { J->SystemPrio = 77; }, true, true, "copy", 1, "SystemPrio"},
      {"two writes past the setters, checked",
       [](kjob_t *J) {
         J->StartCount++;
         J->Req[0]->NodeCount = 5;
       },
       true, true, "copy", 1, "Req.NodeCount, StartCount"},
      // The writers of a held job's record in the poll and the pass, each checked.
      {"held over the pass's eligibility marks, which the next poll clears",
       [](kjob_t *J) {
         bmunset(&J->IFlags, kjifIsEligible);
         bmunset(&J->IFlags, kjifUIQ);
       },
       true, false, "copy", 0, "", Eligible},
      {"the eligibility marks cleared on a job held without them: no change",
       [](kjob_t *J) {
         bmunset(&J->IFlags, kjifIsEligible);
         bmunset(&J->IFlags, kjifUIQ);
       },
       true, true, "", 0},
      {"a dependency blocks it (setter)",
       [](kjob_t *J) { KJobSetDependBlock(J, kdJobSuccessfulCompletion, "afterok:kuvo.1"); },
       true, false, "copy", 0},
      {"the dependency block recorded again as it is",
       [](kjob_t *J) { KJobSetDependBlock(J, kdJobSuccessfulCompletion, "afterok:kuvo.1"); },
       true, true, "", 0, "",
       [](kjob_t *J) { KJobSetDependBlock(J, kdJobSuccessfulCompletion, "afterok:kuvo.1"); }},
      {"the dependency block cleared (setter)",
       [](kjob_t *J) { KJobSetDependBlock(J, kdNONE, nullptr); }, true, false, "copy", 0, "",
       [](kjob_t *J) { KJobSetDependBlock(J, kdJobSuccessfulCompletion, "afterok:kuvo.1"); }},
      {"its first start priority (setter)", [](kjob_t *J) { KJobSetStartPriority(J, 0, 50); },
       true, false, "copy", 0},
      {"its start priority moved: only the numbers",
       [](kjob_t *J) { KJobSetStartPriority(J, 0, 60); }, true, true, "numbers", 0, "",
       [](kjob_t *J) { KJobSetStartPriority(J, 0, 50); }},
      {"a write past the setters, unchecked: the kept print stands",
       [](kjob_t *J) { J->SystemPrio = 78; }, false, true, "", 0},
  };
  for (const bool HoldState : {true, false}) {
    for (const Row &R : Rows) {
      SCOPED_TRACE(R.Name);
      SCOPED_TRACE(HoldState ? "in the Hold state" : "Idle with a user hold");
      KJobTablesReset();
      for (ktransjob_t *T : Drain())
        KJobTransitionFree(&T);
      KJobTransitionPassOverUse(true);
      // The fields are kept at the whole copy's mark while the check is on.
      KJobTransitionWindowCheck(R.Check);
      kjob_t *J = Job("ho1");
      if (R.Before != nullptr)
        R.Before(J);
      kbitmap_t H;
      bmset(&H, khUser);
      ASSERT_EQ(SUCCESS, KJobSetHoldAttr(J, &H, kSet));
      KJobSetState(J, HoldState ? kjsHold : kjsIdle);
      ASSERT_EQ(SUCCESS, KJobTransition(J, FALSE, FALSE));
      std::vector<ktransjob_t *> First = Drain();
      const size_t Copies = First.size();
      for (ktransjob_t *T : First)
        KJobTransitionFree(&T);
      ASSERT_EQ(1U, Copies);
      R.Do(J);
      // The fields a write past the setters moved, as the check names them.
      if (R.Wrong > 0) {
        EXPECT_EQ(std::string(R.Fields), KJobTransitionStaleFields(J));
      }
      const unsigned long Over = KJobTransitionPassedOver();
      const unsigned long Wrong = KJobTransitionPassedWrong();
      {
        const KJobTransitionIteration It;
        KJobTransitionAfterUpdate(J);
      }
      KJobTransitionWindowCheck(false);
      EXPECT_EQ(R.PassedOver, KJobTransitionPassedOver() > Over);
      EXPECT_EQ(R.Wrong, KJobTransitionPassedWrong() - Wrong);
      std::string Sent;
      for (ktransjob_t *T : Drain()) {
        Sent = bmisset(&T->TFlags, ktransfNumbers) ? "numbers" : "copy";
        KJobTransitionFree(&T);
      }
      EXPECT_EQ(std::string(R.Sent), Sent);
      // The plain road folds the job whatever: after it, the cache holds the job as it is.
      KJobTransitionPassOverUse(false);
      EXPECT_EQ(SUCCESS, KJobTransition(J, FALSE, FALSE));
      EXPECT_TRUE(KJobTransitionIsCurrent(J, false));
      for (ktransjob_t *T : Drain())
        KJobTransitionFree(&T);
      KJobTransitionPassOverUse(true);
    }
  }
}

} // namespace
