/*
 * Checks the helpers that print parameters: KUBuildPList turns the KCfg table into the name list
 * KParam, the KUShow functions lay out one line per value, and KUShowValue masks secrets before a
 * value is laid out. KParam is global, so a test that looks up names in it fills it first.
 */
#include "KCfgShow.h"

#include <gtest/gtest.h>

#include <string>

TEST(KUBuildPList, LastRowOfAnIndexNamesIt)
{
  KParamReset();
  EXPECT_EQ(FAILURE, KUBuildPList(nullptr, KParam));
  EXPECT_EQ(nullptr, KParam[kcoLogLevel]);
  ASSERT_EQ(SUCCESS, KUBuildPList(KCfg, KParam));
  // Two rows share this index and the later one overwrites the name, hence the spelling with the
  // double H. Looking up the row by index gives the earlier spelling.
  EXPECT_STREQ("APIFAILURETHRESHHOLD", KParam[kcoAPIFailureThreshold]);
  EXPECT_STREQ("[NONE]", KParam[kcoNONE]);
  EXPECT_STREQ("LOGLEVEL", KParam[kcoLogLevel]);
  EXPECT_EQ(nullptr, KParam[kcoEnableVMSwap]);
  EXPECT_EQ(nullptr, KParam[kcoLAST]);
  EXPECT_EQ(FAILURE, KUBuildPList(KCfg, nullptr));
}

// Names are padded to 30 characters and two blanks follow, so the value starts after 32: LOGLEVEL
// has 8 letters and gets 22 + 2 blanks. Decimal 384 is printed as octal 600. A null value prints
// as nothing, a null name gives an empty text.
TEST(KUShow, PlainLinesPutTheValueInColumn33)
{
  EXPECT_EQ("LOGLEVEL" + std::string(22, ' ') + "  3\n", KUShowInt("LOGLEVEL", 3));
  EXPECT_EQ("LOGPERMISSIONS" + std::string(16, ' ') + "  600\n", KUShowOctal("LOGPERMISSIONS", 384));
  EXPECT_EQ("A" + std::string(29, ' ') + "  2.5\n", KUShowDouble("A", 2.5));
  EXPECT_EQ("A" + std::string(29, ' ') + "  1e+06\n", KUShowDouble("A", 1000000.0));
  EXPECT_EQ("A" + std::string(29, ' ') + "  -7\n", KUShowLong("A", -7));
  EXPECT_EQ("LOGFILE" + std::string(23, ' ') + "  \n", KUShowString("LOGFILE", nullptr));
  EXPECT_STREQ("", KUShowString(nullptr, "x"));
  EXPECT_STREQ("", KUShowInt(nullptr, 1));
  EXPECT_STREQ("", KUShowIArray(nullptr, 1, 1));
  // A name wider than the column gets no pad.
  EXPECT_EQ("BFVIRTUALWALLTIMECONFLICTPOLICY  PREEMPT\n",
            std::string(KUShowString("BFVIRTUALWALLTIMECONFLICTPOLICY", "PREEMPT")));
}

TEST(KUShow, IndexedLines)
{
  std::string One = KUShowIArray("RESERVATIONDEPTH", 1, 2);
  EXPECT_EQ("RESERVATIONDEPTH[1]" + std::string(11, ' ') + "  2\n", One);
  EXPECT_EQ(32u, One.find('2', 20));
  std::string Twelve = KUShowIArray("RESERVATIONDEPTH", 12, 2);
  // The pad allows for a one-digit index: [12] is one character longer than [1] but still gets 11
  // blanks, so the value moves from offset 32 to 33.
  EXPECT_EQ(33u, Twelve.find('2', 22));
  EXPECT_EQ("F[3]" + std::string(26, ' ') + "  1.50  \n", std::string(KUShowFArray("F", 3, 1.5)));
  EXPECT_EQ("S[0]" + std::string(26, ' ') + "  \n", std::string(KUShowSArray("S", 0, nullptr)));

  char Buf[128];
  EXPECT_EQ("RESERVATIONDEPTH[gold]" + std::string(8, ' ') + "  2\n",
            std::string(KUShowSSArray("RESERVATIONDEPTH", "gold", "2", Buf, sizeof(Buf))));
  // With a null buffer the line is still returned, from storage the caller does not supply.
  EXPECT_EQ("USERWEIGHT[ALL]" + std::string(15, ' ') + "  5\n",
            std::string(KUShowSLArray("USERWEIGHT", "ALL", 5, nullptr, 0)));
  char Small[8];
  // A small buffer cuts the line: 8 bytes hold 7 characters and the closing null.
  EXPECT_STREQ("USERWEI", KUShowSLArray("USERWEIGHT", "ALL", 5, Small, sizeof(Small)));
}

TEST(KUShowValue, MasksSecretParameters)
{
  KUBuildPList(KCfg, KParam);
  std::string Line = KUShowString(KParam[kcoMongoPassword],
                                  KUShowValue(KParam[kcoMongoPassword], "hunter2"));
  EXPECT_EQ(std::string::npos, Line.find("hunter2"));
  EXPECT_NE(std::string::npos, Line.find("*****"));
  EXPECT_STREQ("*****", KUShowValue("MESSAGEQUEUESECRETKEY", "k"));
  // The whole CLIENTCFG value is masked because a key can stand inside it.
  EXPECT_STREQ("*****", KUShowValue("CLIENTCFG", "KEY=abc"));
  EXPECT_STREQ("bob", KUShowValue("MONGOUSER", "bob"));
  EXPECT_STREQ("", KUShowValue("MONGOPASSWORD", ""));
}
