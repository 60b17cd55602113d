/*
 * Checks that script text is copied unchanged into a buffer that can hold it.
 */
#include "KCPending.h"

#include <gtest/gtest.h>

TEST(KCProcessRMScript, PassesTheScriptTextThrough)
{
  char Out[64];
  char EMsg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KCProcessRMScript("echo 1\n", FALSE, nullptr, Out, sizeof(Out), FALSE,
                                       FALSE, EMsg));
  EXPECT_STREQ("echo 1\n", Out);
  // The text takes 8 bytes with its terminator, so size 4 is refused outright and nothing is left
  // in Out.
  EXPECT_EQ(FAILURE, KCProcessRMScript("echo 1\n", FALSE, nullptr, Out, 4, FALSE, FALSE, EMsg));
  EXPECT_STREQ("", Out);
  EXPECT_EQ(FAILURE, KCProcessRMScript("/tmp/x", TRUE, nullptr, Out, sizeof(Out), FALSE, FALSE,
                                       EMsg));
  EXPECT_NE('\0', EMsg[0]);
}
