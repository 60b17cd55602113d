/*
 * Checks how XML is applied to an object given by address and type code. KOFromXML first finds the
 * object's limits, statistics and fairshare components, then goes through the child elements in
 * order. The component addresses are remembered per object and type, so an object must be passed
 * to KOForgetObject before its memory is freed or reused. KOFromString puts a parsing step in
 * front of the same work. The last test covers the opposite direction, KOToXML, and its refusals.
 */
#include "KObjectXML.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KMB.h"
#include "KPar.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

class KOFromXMLTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KParReset();
    KSchedReset();
    KSched.SharedPtIndex = -1;
    KSched.Time = 1700000000;
  }
  // User and Job are freed after this runs, and a later test may get the same addresses from the
  // heap. Forgetting them here keeps that test from meeting remembered components of these
  // objects.
  void TearDown() override
  {
    KXMLDestroyE(&E);
    KMBFree(&User->MB, TRUE);
    KOForgetObject(User.get());
    KOForgetObject(Job.get());
    KParReset();
    KSchedReset();
  }

  // A failed ASSERT inside a helper returns from the helper only, so the test body would carry on
  // with whatever E holds. Each test parses at most once, and TearDown destroys that one tree.
  void Parse(const char *Text) { ASSERT_EQ(SUCCESS, KXMLFromString(&E, Text)); }

  kxml_t *E = nullptr;
  std::unique_ptr<kgcred_t> User = std::make_unique<kgcred_t>();
  std::unique_ptr<kjob_t> Job = std::make_unique<kjob_t>();
};

// Element names are matched by case: the upper-case MESSAGE child is read as a list, while the
// lower-case one beside it is passed over without an error.
TEST_F(KOFromXMLTest, MessageChildFillsACredentialsMessageList)
{
  Parse("<user><stats/><MESSAGE><message DATA=\"first\"/><message DATA=\"second\"/></MESSAGE>"
        "<message DATA=\"not a list\"/></user>");
  EXPECT_EQ(SUCCESS, KOFromXML(User.get(), kxoUser, E, nullptr));
  ASSERT_NE(nullptr, User->MB);
  EXPECT_STREQ("first", User->MB->Data);
  ASSERT_NE(nullptr, User->MB->Next);
  EXPECT_STREQ("second", User->MB->Next->Data);
  EXPECT_EQ(nullptr, User->MB->Next->Next) << "a lower-case message child is no list";
}

// A child named after an object type, here job, is an error, unlike an unknown name, which the
// scheduler test below shows to be ignored.
TEST_F(KOFromXMLTest, ChildNamedByAnotherObjectTypeEndsTheCall)
{
  Parse("<user><stats/><job/><MESSAGE><message DATA=\"late\"/></MESSAGE></user>");
  EXPECT_EQ(FAILURE, KOFromXML(User.get(), kxoUser, E, nullptr));
  EXPECT_EQ(nullptr, User->MB) << "children after the failing one are not read";
}

TEST_F(KOFromXMLTest, SchedulerUsesTheGlobalPartitionsComponents)
{
  Parse("<sched><fs/><limits/><stats/><unknownchild/></sched>");
  EXPECT_EQ(FAILURE, KOFromXML(&KSched, kxoSched, E, nullptr)) << "no global partition yet";
  kpar_t *G = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("ALL", &G));
  KSched.GP = G;
  // The same call failed a moment ago, so this also shows that a failed component lookup is not
  // remembered.
  EXPECT_EQ(SUCCESS, KOFromXML(&KSched, kxoSched, E, nullptr));
}

TEST_F(KOFromXMLTest, ObjectWithoutTheThreeComponentsFails)
{
  knode_t N{};
  // There are no children here, so the failure comes from the component lookup that precedes them.
  Parse("<node/>");
  EXPECT_EQ(FAILURE, KOFromXML(&N, kxoNode, E, nullptr));
  EXPECT_EQ(FAILURE, KOFromXML(Job.get(), kxoxTJob, E, nullptr)) << "no template statistics";
  EXPECT_EQ(FAILURE, KOFromXML(nullptr, kxoUser, E, nullptr));
  EXPECT_EQ(FAILURE, KOFromXML(User.get(), kxoUser, nullptr, nullptr));
}

TEST_F(KOFromXMLTest, LoadingTheSameObjectAgainUsesTheCachedComponents)
{
  auto Ext = std::make_unique<ktjobstat_t>();
  Job->ExtensionData = Ext.get();
  Parse("<tjob><limits/></tjob>");
  ASSERT_EQ(SUCCESS, KOFromXML(Job.get(), kxoxTJob, E, nullptr));
  // With the pointer gone a new lookup would fail, so success below can only come from the
  // remembered addresses. They point into Ext, which has to stay alive until the second load is
  // done.
  Job->ExtensionData = nullptr;
  EXPECT_EQ(SUCCESS, KOFromXML(Job.get(), kxoxTJob, E, nullptr))
      << "the components are looked up once per object";
}

TEST_F(KOFromXMLTest, ForgottenObjectAtTheSameAddressIsLookedUpAgain)
{
  auto Ext = std::make_unique<ktjobstat_t>();
  Job->ExtensionData = Ext.get();
  Parse("<tjob><stats/></tjob>");
  ASSERT_EQ(SUCCESS, KOFromXML(Job.get(), kxoxTJob, E, nullptr));

  // The job is freed (its statistics with it) and a new one takes the same address.
  KOForgetObject(Job.get());
  // Freed only after KOForgetObject, since the remembered addresses point into this memory.
  Ext.reset();
  Job->ExtensionData = nullptr;
  EXPECT_EQ(FAILURE, KOFromXML(Job.get(), kxoxTJob, E, nullptr))
      << "stale components of the freed object must not be used";

  auto NewExt = std::make_unique<ktjobstat_t>();
  Job->ExtensionData = NewExt.get();
  EXPECT_EQ(SUCCESS, KOFromXML(Job.get(), kxoxTJob, E, nullptr));
  // NewExt is destroyed when the test body ends, while Job lives on in the fixture, so the pointer
  // is removed first.
  Job->ExtensionData = nullptr;
}

TEST_F(KOFromXMLTest, CacheIsKeyedByTypeAsWell)
{
  kpar_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("ALL", &P));
  Parse("<par/>");
  ASSERT_EQ(SUCCESS, KOFromXML(P, kxoPar, E, nullptr));
  // If the address alone were the key, the entry stored for kxoPar would be found and this call
  // would succeed.
  EXPECT_EQ(FAILURE, KOFromXML(P, kxoxVC, E, nullptr))
      << "the same address under another type is looked up for that type";
}

TEST_F(KOFromXMLTest, TriggerThatCannotBeReadFails)
{
  ktrig_t T{};
  Parse("<trig/>");
  EXPECT_EQ(FAILURE, KOFromXML(&T, kxoTrig, E, nullptr));
}

TEST_F(KOFromXMLTest, FromStringParsesAndApplies)
{
  EXPECT_EQ(SUCCESS,
            KOFromString(User.get(), kxoUser, "<user><MESSAGE><message DATA=\"x\"/></MESSAGE></user>"));
  ASSERT_NE(nullptr, User->MB);
  // The closing tag does not match, so parsing fails before the object is reached and the message
  // loaded above remains the only one.
  EXPECT_EQ(FAILURE, KOFromString(User.get(), kxoUser, "<user><MESSAGE></user>"));
  EXPECT_EQ(nullptr, User->MB->Next) << "malformed text changes nothing";
  EXPECT_EQ(FAILURE, KOFromString(User.get(), kxoUser, nullptr));
  EXPECT_EQ(FAILURE, KOFromString(nullptr, kxoUser, "<user/>"));
}

TEST(KOToXML, OnlyLimitsStatisticsAndFairshareHaveAnElement)
{
  kcredl_t *L = new kcredl_t();
  // An invalid non-null value that is never dereferenced. It proves that the failing call sets the
  // output to null.
  kxml_t *E = reinterpret_cast<kxml_t *>(1);
  EXPECT_EQ(FAILURE, KOToXML(L, kxoTrig, nullptr, FALSE, &E));
  EXPECT_EQ(nullptr, E);
  EXPECT_EQ(FAILURE, KOToXML(nullptr, kxoxLimits, nullptr, FALSE, &E));
  EXPECT_EQ(FAILURE, KOToXML(L, kxoxLimits, nullptr, FALSE, nullptr));
  delete L;
}

} // namespace
