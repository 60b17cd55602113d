/*
 * Checks the JSON the credential writers add to a caller's object, under "class", "qos" or "user".
 * Each test fills a few fields of a new struct, runs the writer and reads the members back. A
 * setting that was never given has to appear as JSON null. The last test covers sending the
 * credentials when no daemon is there.
 */
#include "KBusCred.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <json/json.h>

#include "KUBitmap.h"
#include "kuvo-global.h"

TEST(KCredentialClassToJson, WithoutATemplateDefaultsAreNull)
{
  auto C = std::make_unique<kclass_t>();
  snprintf(C->Name, sizeof(C->Name), "%s", "batch");
  C->F.CredPriority = 9797979797L;
  C->L.ActivePolicy.HLimit[kptMaxJob][0] = -1;
  C->L.ActivePolicy.SLimit[kptMaxJob][0] = 4;
  Json::Value Body(Json::objectValue);
  __KCredentialClassToJson(C.get(), Body);
  const Json::Value &O = Body["class"];
  // Reading an absent member of a const Json::Value also yields null, so isMember is what proves
  // that the name was written at all.
  for (const char *M : {"defaultDiskBytes", "defaultJobTemplate", "defaultMemoryBytes",
                        "defaultNodeAccessPolicy", "defaultNodeCount", "defaultNodeset",
                        "defaultProcessorCount", "defaultTasksPerNode",
                        "defaultWallclockLimitSeconds"}) {
    SCOPED_TRACE(M);
    EXPECT_TRUE(O.isMember(M));
    EXPECT_TRUE(O[M].isNull());
  }
  EXPECT_EQ("[NONE]", O["allocatedResourceFailurePolicy"].asString());
  EXPECT_EQ("batch", O["name"].asString());
  EXPECT_TRUE(O["jobSystemPriority"].isNull()); // never configured
  // The hard limit of -1 comes out as null, while the soft limit of 4 is written as a number.
  EXPECT_TRUE(O["maxJobsInClassHardLimit"].isNull());
  EXPECT_EQ(4, O["maxJobsInClassSoftLimit"].asInt());
  EXPECT_TRUE(O["perPartitionMaximums"].isNull());
  C->F.CredPriority = 0;
  __KCredentialClassToJson(C.get(), Body);
  EXPECT_EQ(0, Body["class"]["jobSystemPriority"].asInt()); // a configured 0 stays 0
}

TEST(KCredentialClassToJson, MaximumTemplateForOnePartition)
{
  auto C = std::make_unique<kclass_t>();
  snprintf(C->Name, sizeof(C->Name), "%s", "long");
  auto T = std::make_unique<kjob_t>();
  T->Request.NC = 4;
  T->SpecWCLimit[0] = 3600;
  C->L.JobMaximums[0] = T.get();
  char Saved[sizeof(KPar[0].Name)];
  // KPar is global and the name of partition 0 becomes the member key below, so the whole buffer
  // is saved and then put back before the first check that can end the test.
  memcpy(Saved, KPar[0].Name, sizeof(Saved));
  snprintf(KPar[0].Name, sizeof(KPar[0].Name), "%s", "ALL");
  Json::Value Body(Json::objectValue);
  __KCredentialClassToJson(C.get(), Body);
  memcpy(KPar[0].Name, Saved, sizeof(Saved));
  // T is destroyed before C, so the pointer is cleared to keep C from ending its life with a
  // dangling one.
  C->L.JobMaximums[0] = nullptr;
  const Json::Value &M = Body["class"]["perPartitionMaximums"];
  ASSERT_EQ(1u, M.size());
  EXPECT_EQ(4, M["ALL"]["maxNodesPerJob"].asInt());
  EXPECT_EQ(3600, M["ALL"]["maxWallclockLimitPerJobSeconds"].asInt());
  EXPECT_TRUE(M["ALL"]["maxProcessorsPerJob"].isNull());
}

TEST(KCredentialQOSToJson, ResourcePoliciesIgnoredNeedsAllSixFlags)
{
  struct Row {
    const char *Name;
    std::vector<int> Flags;
    bool Want;
  };
  // Flag 2 has no say: the second row adds it and the result stays true. Five of the six needed
  // flags, as in the last row, give false.
  const Row Rows[] = {
      {"all six", {1, 3, 4, 5, 6, 7}, true},
      {"six and flag 2", {1, 2, 3, 4, 5, 6, 7}, true},
      {"flag 7 missing", {1, 3, 4, 5, 6}, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    auto Q = std::make_unique<kqos_t>();
    for (int F : R.Flags)
      bmset(&Q->Flags, F);
    Json::Value Body(Json::objectValue);
    __KCredentialQOSToJson(Q.get(), Body);
    EXPECT_EQ(R.Want, Body["qos"]["resourcePoliciesIgnored"].asBool());
    EXPECT_FALSE(Body["qos"]["resourcesNeverReserved"].asBool());
    EXPECT_TRUE(Body["qos"]["maxActiveJobsOverrideHardLimit"].isNull()); // no override table
  }
}

TEST(KCredentialUserToJson, AdminLevelOnlyForAdministratorRoles)
{
  auto U = std::make_unique<kgcred_t>();
  snprintf(U->Name, sizeof(U->Name), "%s", "alice");
  struct Row {
    int Role, Want;
  };
  // Roles 1 and 5 are reported as their own number; 6 and 0 both have to read as level 0.
  for (const Row &R : {Row{1, 1}, Row{5, 5}, Row{6, 0}, Row{0, 0}}) {
    SCOPED_TRACE(R.Role);
    U->Role = static_cast<KRoleEnum>(R.Role);
    Json::Value Body(Json::objectValue);
    __KCredentialUserToJson(U.get(), Body);
    EXPECT_EQ(R.Want, Body["user"]["adminLevel"].asInt());
    EXPECT_TRUE(Body["user"]["emailAddress"].isNull());
    EXPECT_EQ("alice", Body["user"]["name"].asString());
  }
}

TEST(KSendCredentialsToPellune, FailsWithoutTheDaemon)
{
  EXPECT_EQ(FAILURE, KSendCredentialsToPellune());
}
