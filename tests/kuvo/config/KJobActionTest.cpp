#include "KJobAction.h"

#include <gtest/gtest.h>

#include "KXML.h"
#include "kuvo-jobenum.h"

TEST(KJobAction, AllocatesAZeroedRecord)
{
  kjob_action_t *JA = reinterpret_cast<kjob_action_t *>(0x1);
  ASSERT_EQ(SUCCESS, KJobActionAllocate(&JA));
  ASSERT_NE(nullptr, JA);
  EXPECT_EQ(nullptr, JA->JE);
  EXPECT_EQ(0, JA->ID);
  EXPECT_EQ(kjcmNONE, JA->Action);
  EXPECT_STREQ("", JA->User);
  EXPECT_EQ(0, JA->ActionTime);
  EXPECT_EQ(0u, JA->JournalID);
  ASSERT_EQ(SUCCESS, KJobActionDestroy(&JA));
  EXPECT_EQ(nullptr, JA);
}

TEST(KJobAction, DestroyFreesTheElementTreeAndClearsTheHandle)
{
  kjob_action_t *JA = nullptr;
  ASSERT_EQ(SUCCESS, KJobActionAllocate(&JA));
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KXMLFromString(&JA->JE, "<job><JobName>a.1</JobName><Requested>"
                                              "<Processors>4</Processors></Requested></job>",
                                    nullptr, EMsg))
      << EMsg;
  JA->Action = kjcmSubmit;
  // The sanitizer build finds the tree if it is not freed with the record.
  ASSERT_EQ(SUCCESS, KJobActionDestroy(&JA));
  EXPECT_EQ(nullptr, JA);
  // A cleared handle can be destroyed again; only a missing handle is an error.
  EXPECT_EQ(SUCCESS, KJobActionDestroy(&JA));
  EXPECT_EQ(FAILURE, KJobActionDestroy(nullptr));
  EXPECT_EQ(FAILURE, KJobActionAllocate(nullptr));
}
