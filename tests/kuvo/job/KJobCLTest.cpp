// The credential list of a job.
#include "KJobCL.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobTestUtil.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"

class KJobCLTest : public KJobTestBase {
 protected:
  // The entries of type T in L, as name or number text.
  static std::vector<std::string> Of(const kacl_t *L, KAttrEnum T)
  {
    std::vector<std::string> R;
    for (; L != nullptr; L = L->Next)
      if (L->Type == T)
        R.push_back(L->Name != nullptr ? std::string(L->Name) : std::to_string(L->LVal));
    return R;
  }
  static int Count(const kacl_t *L)
  {
    int N = 0;
    for (; L != nullptr; L = L->Next)
      N++;
    return N;
  }
};

TEST_F(KJobCLTest, RequestedLimitsGiveDurationProcessorAndProcessorSeconds)
{
  kjob_t *J = Live("cl.1");
  J->SpecWCLimit[0] = 3600;
  J->Request.TC = 4;
  J->TotalProcCount = 8;
  ASSERT_EQ(SUCCESS, KJobBuildCL(J));
  const kacl_t *CL = J->Credential.CL;
  EXPECT_EQ(std::vector<std::string>{"cl.1"}, Of(CL, kaJob));
  EXPECT_EQ(std::vector<std::string>{"3600"}, Of(CL, kaDuration));
  EXPECT_EQ(std::vector<std::string>{"8"}, Of(CL, kaProc));
  EXPECT_EQ(std::vector<std::string>{"28800"}, Of(CL, kaPS));
  for (const kacl_t *A = CL; A != nullptr; A = A->Next)
    EXPECT_EQ(knmPositiveAffinity, A->Affinity);
}

TEST_F(KJobCLTest, DefaultQoSAndMissingClassGiveNoEntries)
{
  kjob_t *J = Live("cl.2");
  kqos_t Q{};
  snprintf(Q.Name, sizeof(Q.Name), "%s", "[DEFAULT]");
  J->Credential.Q = &Q;
  ASSERT_EQ(SUCCESS, KJobBuildCL(J));
  EXPECT_TRUE(Of(J->Credential.CL, kaQOS).empty());
  EXPECT_TRUE(Of(J->Credential.CL, kaClass).empty());
  snprintf(Q.Name, sizeof(Q.Name), "%s", "high");
  ASSERT_EQ(SUCCESS, KJobBuildCL(J));
  EXPECT_EQ(std::vector<std::string>{"high"}, Of(J->Credential.CL, kaQOS));
  J->Credential.Q = nullptr;
}

TEST_F(KJobCLTest, RebuildingGivesTheSameList)
{
  kjob_t *J = Live("cl.3");
  KUStrDup(&J->ReqRID, "rsv.a");
  J->RsvAList = static_cast<char **>(calloc(3, sizeof(char *)));
  KUStrDup(&J->RsvAList[0], "r1");
  KUStrDup(&J->RsvAList[1], "r2");
  ASSERT_EQ(SUCCESS, KJobBuildCL(J));
  const int First = Count(J->Credential.CL);
  ASSERT_EQ(SUCCESS, KJobBuildCL(J));
  EXPECT_EQ(First, Count(J->Credential.CL));
  EXPECT_EQ((std::vector<std::string>{"r1", "r2"}), Of(J->Credential.CL, kaRsv));
  // The required reservation replaces itself in the required list.
  EXPECT_EQ(std::vector<std::string>{"rsv.a"}, Of(J->RequiredCredList, kaRsv));
  EXPECT_EQ(TRUE, bmisset(&J->RequiredCredList->Flags, kaclRequired));
}

TEST_F(KJobCLTest, ExtendedGroupSupportAddsTheUsersGroups)
{
  kjob_t *J = Live("cl.4");
  kgcred_t U{}, G{};
  snprintf(U.Name, sizeof(U.Name), "%s", "alice");
  snprintf(G.Name, sizeof(G.Name), "%s", "staff");
  KULLAdd(&U.F.GAL, "g1", nullptr, nullptr, nullptr);
  KULLAdd(&U.F.GAL, "g2", nullptr, nullptr, nullptr);
  J->Credential.U = &U;
  J->Credential.G = &G;
  ASSERT_EQ(SUCCESS, KJobBuildCL(J));
  EXPECT_EQ(std::vector<std::string>{"staff"}, Of(J->Credential.CL, kaGroup));
  bmset(&KSched.Flags, kschedfExtendedGroupSupport);
  ASSERT_EQ(SUCCESS, KJobBuildCL(J));
  EXPECT_EQ((std::vector<std::string>{"staff", "g1", "g2"}), Of(J->Credential.CL, kaGroup));
  EXPECT_EQ(std::vector<std::string>{"alice"}, Of(J->Credential.CL, kaUser));
  J->Credential.U = J->Credential.G = nullptr;
  KULLFree(&U.F.GAL, nullptr);
}

TEST_F(KJobCLTest, InvalidJobsAreRefused)
{
  kjob_t Stack{};
  snprintf(Stack.Name, sizeof(Stack.Name), "%s", "stack");
  EXPECT_EQ(FAILURE, KJobBuildCL(nullptr));
  EXPECT_EQ(FAILURE, KJobBuildCL(reinterpret_cast<kjob_t *>(1)));
  EXPECT_EQ(FAILURE, KJobBuildCL(&Stack));
  kjob_t *J = Live("cl.5");
  J->Name[0] = '\0';
  EXPECT_EQ(FAILURE, KJobBuildCL(J));
  EXPECT_EQ(nullptr, J->Credential.CL);
  snprintf(J->Name, sizeof(J->Name), "%s", "cl.5");
}

TEST_F(KJobCLTest, CopyDuplicatesListsAndSharesTemplateNames)
{
  KSched.M[kxoxTJob] = 4;
  kjob_t *Src = Live("src"), *Dst = Live("dst");
  kgcred_t U{};
  Src->Credential.U = &U;
  ASSERT_EQ(SUCCESS, KJobBuildCL(Src));
  static char T1[] = "tmpl";
  Src->Credential.Templates = static_cast<char **>(calloc(5, sizeof(char *)));
  Src->Credential.Templates[0] = T1;
  ASSERT_EQ(SUCCESS, KJobCopyCL(Dst, Src));
  EXPECT_EQ(&U, Dst->Credential.U);
  EXPECT_EQ(Count(Src->Credential.CL), Count(Dst->Credential.CL));
  EXPECT_NE(Src->Credential.CL, Dst->Credential.CL);
  ASSERT_NE(nullptr, Dst->Credential.Templates);
  EXPECT_EQ(T1, Dst->Credential.Templates[0]);
  EXPECT_EQ(FAILURE, KJobCopyCL(nullptr, Src));
  EXPECT_EQ(FAILURE, KJobCopyCL(Dst, nullptr));
  Src->Credential.U = Dst->Credential.U = nullptr;
}
