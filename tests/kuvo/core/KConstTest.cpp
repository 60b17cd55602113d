#include "kuvo-const.h"

#include <cstring>

#include <gtest/gtest.h>

#include "kuvo-global.h"

TEST(KXO, NamesLineUpWithTheEnumeration)
{
  struct Row { KXMLOTypeEnum Type; const char *Lower, *Upper; };
  const Row Rows[] = {
    {kxoNONE, "[NONE]", "[NONE]"}, {kxoAcct, "acct", "ACCT"},    {kxoJob, "job", "JOB"},
    {kxoALL, "ALL", "ALL"},        {kxoxCJob, "cjob", "CJOB"},   {kxoxGMetric, "gmetric", "GMETRIC"},
    {kxoxPendingAction, "paction", "PACTION"}, {kxoxJobGroup, "jgroup", "JGROUP"},
    {kxoxVC, "vc", "VC"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Lower);
    EXPECT_STREQ(R.Lower, KXO[R.Type]);
    EXPECT_STREQ(R.Upper, KXOC[R.Type]);
  }
  EXPECT_EQ(nullptr, KXO[kxoLAST]);
  EXPECT_EQ(nullptr, KXOC[kxoLAST]);
}

TEST(KSchedReset, RestoresAFreshRecord)
{
  KSched.Time = 12345;
  strcpy(KSched.Name, "x");
  KSchedReset();
  EXPECT_EQ(0, KSched.Time);
  EXPECT_STREQ("", KSched.Name);
}
