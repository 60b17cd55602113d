#include "KSysJobRecord.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobLife.h"
#include "../KJobTestUtil.h"
#include "KJobXML.h"
#include "KNL.h"
#include "KNode.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

class KSysJobRecordTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KNodeTableReset();
  }
  void TearDown() override
  {
    KJobTestBase::TearDown();
    KNodeTableReset();
  }
  knode_t *Node(const char *Name)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    return N;
  }
};

// A record with every carried field set.
void SJRecFill(ksysjob_t *S)
{
  S->JobType = ksjtGeneric;
  S->CompletionPolicy = ksjcpGeneric;
  S->Action = "node:$(HOSTLIST):modify:power=on";
  S->SAction = "ok-act";
  S->FAction = "fail-act";
  S->RetryCount = 3;
  S->ICPVar1 = 7;
  S->SCPVar1 = "rhel";
  S->VM = "vm1";
  S->VMSourceNode = "n1";
  S->VMDestinationNode = "n2";
  S->WCLimit = 900;
  S->Dependents = {"a", "b"};
  bmset(&S->CFlags, ksjcaJobStart);
  bmset(&S->CFlags, ksjcaJobReserve);
  KUStrDup(&S->ProxyUser, "bob");
}

void SJRecExpectSame(const ksysjob_t &A, const ksysjob_t &B)
{
  EXPECT_EQ(A.JobType, B.JobType);
  EXPECT_EQ(A.CompletionPolicy, B.CompletionPolicy);
  EXPECT_EQ(A.Action, B.Action);
  EXPECT_EQ(A.SAction, B.SAction);
  EXPECT_EQ(A.FAction, B.FAction);
  EXPECT_EQ(A.RetryCount, B.RetryCount);
  EXPECT_EQ(A.ICPVar1, B.ICPVar1);
  EXPECT_EQ(A.SCPVar1, B.SCPVar1);
  EXPECT_EQ(A.VM, B.VM);
  EXPECT_EQ(A.VMSourceNode, B.VMSourceNode);
  EXPECT_EQ(A.VMDestinationNode, B.VMDestinationNode);
  EXPECT_EQ(A.WCLimit, B.WCLimit);
  EXPECT_EQ(A.Dependents, B.Dependents);
  EXPECT_EQ(0, bmcompare(&A.CFlags, &B.CFlags));
  EXPECT_STREQ(A.ProxyUser != nullptr ? A.ProxyUser : "", B.ProxyUser != nullptr ? B.ProxyUser : "");
}

// Reads the element text Text into a new record.
ksysjob_t *SJRecFromText(const std::string &Text)
{
  kxml_t *E = nullptr;
  EXPECT_EQ(SUCCESS, KXMLFromString(&E, Text.c_str()));
  auto *S = new ksysjob_t{};
  EXPECT_EQ(SUCCESS, KJobSystemFromXML(S, E));
  KXMLDestroyE(&E);
  return S;
}

void SJRecFreeRecord(ksysjob_t *S)
{
  KUFree(&S->ProxyUser);
  delete S;
}

} // namespace

TEST_F(KSysJobRecordTest, RecordSurvivesTheJobCheckpointThroughTheRealWriterAndLoader)
{
  kjob_t *J = Live("sys.1");
  ASSERT_EQ(SUCCESS, KJobCreateSystemData(J));
  SJRecFill(J->System);
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KJobToXML(J, &E, nullptr, nullptr, nullptr, TRUE, FALSE));
  std::string Text;
  KXMLToKString(E, Text, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  ksysjob_t Want;
  KJobSystemCopy(&Want, J->System);
  KJobRemove(&J);

  kjob_t *K = Live("sys.1");
  ASSERT_EQ(nullptr, K->System);
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, Text.c_str()));
  ASSERT_EQ(SUCCESS, KJobFromXML(K, E, kSet));
  KXMLDestroyE(&E);
  ASSERT_NE(nullptr, K->System);
  SJRecExpectSame(Want, *K->System);
  KUFree(&Want.ProxyUser);
}

TEST_F(KSysJobRecordTest, AttributeTextsFollowTheirConditions)
{
  struct Row {
    const char *Name;
    void (*Set)(ksysjob_t *);
    KJobSysAttrEnum A;
    const char *Plain;
  };
  const Row Rows[] = {
      {"unset limit is empty", [](ksysjob_t *) {}, kjsaWCLimit, ""},
      {"limit above the largest is INFINITY", [](ksysjob_t *S) { S->WCLimit = KMAX_TIME; }, kjsaWCLimit, "INFINITY"},
      {"plain limit", [](ksysjob_t *S) { S->WCLimit = 600; }, kjsaWCLimit, "600"},
      {"zero variable is empty", [](ksysjob_t *) {}, kjsaICPVar1, ""},
      {"policy keyword", [](ksysjob_t *S) { S->CompletionPolicy = ksjcpVMStorage; }, kjsaCompletionPolicy, "vmstorage"},
      {"NONE type is empty", [](ksysjob_t *) {}, kjsaJobType, ""},
      {"both names of the VM", [](ksysjob_t *S) { S->VM = "vm9"; }, kjsaVMToMigrate, "vm9"},
      {"completion actions in order", [](ksysjob_t *S) { bmset(&S->CFlags, ksjcaJobStart); bmset(&S->CFlags, ksjcaJobReserve); }, kjsaCFlags, "JobReserve,JobStart"},
      {"out of range index", [](ksysjob_t *S) { S->VM = "x"; }, kjsaLAST, ""},
  };
  for (const Row &R : Rows) {
    ksysjob_t S;
    R.Set(&S);
    char Buf[256];
    ASSERT_EQ(SUCCESS, KSysJobAToString(&S, R.A, Buf, sizeof(Buf), false)) << R.Name;
    EXPECT_STREQ(R.Plain, Buf) << R.Name;
    ASSERT_EQ(SUCCESS, KSysJobAToString(&S, R.A, Buf, sizeof(Buf), true)) << R.Name;
    if (R.Plain[0] != '\0')
      EXPECT_EQ(std::string(KJobSysAttr[R.A]) + "=" + R.Plain, Buf) << R.Name;
    else
      EXPECT_STREQ("", Buf) << R.Name;
  }
  char Small[4];
  ksysjob_t S;
  S.Action = "a-long-action";
  KSysJobAToString(&S, kjsaAction, Small, sizeof(Small), false);
  EXPECT_STREQ("a-l", Small);
  EXPECT_EQ(FAILURE, KSysJobAToString(nullptr, kjsaAction, Small, sizeof(Small), false));
}

TEST_F(KSysJobRecordTest, XMLElementReadsBackAsWrittenAndSkipsWhatItCannotRead)
{
  ksysjob_t S;
  SJRecFill(&S);
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KJobSystemToXML(&S, &E));
  std::string VM, Mig;
  KXMLGetAttrKString(E, "VM", nullptr, VM);
  KXMLGetAttrKString(E, "VMToMigrate", nullptr, Mig);
  EXPECT_EQ("vm1", VM);
  EXPECT_EQ("vm1", Mig);
  std::string Text;
  KXMLToKString(E, Text, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  ksysjob_t *R = SJRecFromText(Text);
  SJRecExpectSame(S, *R);
  SJRecFreeRecord(R);
  KUFree(&S.ProxyUser);

  struct Row {
    const char *XML;
    long WCLimit;
    int ICPVar1;
    const char *Action;
    KSystemJobTypeEnum Type;
  };
  const Row Rows[] = {
      {"<system WCLimit=\"INFINITY\"/>", KMAX_TIME, 0, "", ksjtNONE},
      {"<system WCLimit=\"infinity\"/>", 0, 0, "", ksjtNONE},
      {"<system WCLimit=\"120s\" ICPVar1=\"x9\"/>", 120, 0, "", ksjtNONE},
      {"<system ICPVar1=\"99999999999\" JobType=\"POWERON\"/>", 0, 0, "", ksjtPowerOn},
      {"<system Bogus=\"1\" Action=\"act\" JobType=\"nokind\"/>", 0, 0, "act", ksjtNONE},
  };
  for (const Row &W : Rows) {
    ksysjob_t *P = SJRecFromText(W.XML);
    EXPECT_EQ(W.WCLimit, P->WCLimit) << W.XML;
    EXPECT_EQ(W.ICPVar1, P->ICPVar1) << W.XML;
    EXPECT_EQ(W.Action, P->Action) << W.XML;
    EXPECT_EQ(W.Type, P->JobType) << W.XML;
    SJRecFreeRecord(P);
  }
}

TEST_F(KSysJobRecordTest, WikiFormJoinsNamedTextsWithBlanks)
{
  ksysjob_t S;
  S.JobType = ksjtPowerOff;
  S.Dependents = {"a", "b"};
  S.WCLimit = KMAX_TIME;
  std::string W;
  ASSERT_EQ(SUCCESS, KSysJobToWikiString(nullptr, &S, W));
  EXPECT_EQ("Dependents=a,b JobType=poweroff WCLimit=INFINITY ", W);
  EXPECT_EQ(FAILURE, KSysJobToWikiString(nullptr, nullptr, W));
  EXPECT_EQ("", W);
}

TEST_F(KSysJobRecordTest, CreateClearsInPlaceAndCopyLeavesTriggersBehind)
{
  kjob_t *J = Live("sys.2");
  ASSERT_EQ(SUCCESS, KJobCreateSystemData(J));
  ksysjob_t *First = J->System;
  SJRecFill(First);
  ASSERT_EQ(SUCCESS, KJobCreateSystemData(J));
  EXPECT_EQ(First, J->System);
  EXPECT_EQ(ksjtNONE, J->System->JobType);
  EXPECT_EQ(nullptr, J->System->ProxyUser);
  EXPECT_TRUE(J->System->Dependents.empty());

  ksysjob_t Src, Dst;
  SJRecFill(&Src);
  Src.ModifyRMJob = TRUE;
  Src.IsAdmin = 1;
  ASSERT_EQ(SUCCESS, KJobSystemCopy(&Dst, &Src));
  SJRecExpectSame(Src, Dst);
  EXPECT_EQ(1, Dst.IsAdmin);
  EXPECT_EQ(FALSE, Dst.ModifyRMJob);
  EXPECT_NE(Src.ProxyUser, Dst.ProxyUser);
  KUFree(&Src.ProxyUser);
  KUFree(&Dst.ProxyUser);

  ASSERT_EQ(SUCCESS, KJobFreeSystemStruct(J));
  EXPECT_EQ(nullptr, J->System);
  EXPECT_EQ(SUCCESS, KJobFreeSystemStruct(J));
  EXPECT_EQ(FAILURE, KJobFreeSystemStruct(nullptr));
  EXPECT_EQ(ksjtNONE, KJobGetSystemType(J));
}

TEST_F(KSysJobRecordTest, CheckjobLinesShowProvisioningProgressAndPowerErrors)
{
  const int OS = 1;
  strcpy(KAList[keOpsys][OS], "rhel");
  kjob_t *J = Live("prov.1");
  ASSERT_EQ(SUCCESS, KJobCreateSystemData(J));
  J->System->JobType = ksjtOSProvision;
  J->System->ICPVar1 = OS;
  knode_t *A = Node("na"), *B = Node("nb"), *C = Node("nc");
  for (knode_t *N : {A, B, C})
    N->State = knsIdle;
  A->ActiveOS = B->ActiveOS = OS;
  KNLAdd(&J->NodeList, A, 1);

  std::string Out;
  ASSERT_EQ(SUCCESS, KJobShowSystemAttrs(J, 0, Out));
  EXPECT_EQ("  SJob Type:             osprovision\n  Provision Target:      rhel\n", Out);

  KNLAdd(&J->NodeList, B, 1);
  KNLAdd(&J->NodeList, C, 1);
  Out.clear();
  KJobShowSystemAttrs(J, 0, Out);
  EXPECT_NE(std::string::npos, Out.find("  Provisioning Progress: 2/3 nodes provisioned\n")) << Out;
  Out.clear();
  KJobShowSystemAttrs(J, 1, Out);
  EXPECT_NE(std::string::npos,
            Out.find("  Provisioning Progress:\n    na: complete\n    nb: complete\n"
                     "    nc: in progress\n    2/3 nodes provisioned\n"))
      << Out;

  for (KSystemJobTypeEnum T : {ksjtPowerOff, ksjtPowerOn}) {
    J->System->JobType = T;
    bmset(&J->System->EFlags, ksjefOnlyProvRM);
    Out.clear();
    KJobShowSystemAttrs(J, 0, Out);
    EXPECT_EQ(T == ksjtPowerOn, Out.find("ERROR:  the only RM is a provisioning RM") != std::string::npos)
        << Out;
  }
  KJobRemove(&J);
  KAListReset();
}

TEST_F(KSysJobRecordTest, GenericTriggerPrefersTheRecordList)
{
  kjob_t *J = Live("gen.1");
  ASSERT_EQ(SUCCESS, KJobCreateSystemData(J));
  ktrig_t Own{}, Rec{};
  J->Triggers = new karray_t{};
  KUArrayListCreate(J->Triggers, sizeof(ktrig_t *), 2);
  KUArrayListAppendPtr(J->Triggers, &Own);
  ktrig_t *T = nullptr;
  ASSERT_EQ(SUCCESS, KSysJobGetGenericTrigger(J, &T));
  EXPECT_EQ(&Own, T);
  J->System->TList = new karray_t{};
  KUArrayListCreate(J->System->TList, sizeof(ktrig_t *), 2);
  ASSERT_EQ(SUCCESS, KSysJobGetGenericTrigger(J, &T));
  EXPECT_EQ(&Own, T) << "an empty record list falls back to the job's";
  KUArrayListAppendPtr(J->System->TList, &Rec);
  ASSERT_EQ(SUCCESS, KSysJobGetGenericTrigger(J, &T));
  EXPECT_EQ(&Rec, T);
  J->Triggers->NumItems = 0;
  J->System->TList->NumItems = 0;
  EXPECT_EQ(FAILURE, KSysJobGetGenericTrigger(J, &T));
  EXPECT_EQ(nullptr, T);
  KJobRemove(&J);
}
