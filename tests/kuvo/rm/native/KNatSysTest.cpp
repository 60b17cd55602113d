// The native node modify, resource creation, information and system queries, system modify
// and queue query.
#include "KNat.h"

#include <gtest/gtest.h>

#include "KNatTestUtil.h"
#include "KUBitmap.h"

namespace {

// Each test starts from the base fixture's clean tables plus one registered node, points one URL
// attribute at a small script or file, calls the driver function directly, and then compares the
// recorded arguments, the message buffer or the changed object.
class KNatSysTest : public KNatTestFixture {
 protected:
  void SetUp() override
  {
    KNatTestFixture::SetUp();
    // Set after the base SetUp, whose Clean() calls KSchedReset, and before the node is added.
    KSched.M[kxoNode] = 64;
    ASSERT_EQ(SUCCESS, KNodeAdd("alpha", &Alpha));
  }
  // Belongs to the node table, which Clean() resets; tests must not free it.
  knode_t *Alpha = nullptr;
};

TEST_F(KNatSysTest, NodeModifyArgumentVectors)
{
  SetURL(krmaNodeModifyURL, "exec://" + ArgDump);
  kvm_t VM{};
  KUStrCpy(VM.VMID, "vm7", sizeof(VM.VMID));
  struct Row {
    const char *Name;
    knode_t *N;
    kvm_t *V;
    // Comma-separated node names, used by the row that passes no node.
    const char *Ext;
    KObjectSetModeEnum Mode;
    const char *Want;
  };
  // The recorder writes one argument per line, so "NODESTATE=drained x" on one line shows that a
  // value with a blank stays a single argument. Clearing passes the attribute name without its
  // value.
  const Row Rows[] = {
      {"set", Alpha, nullptr, nullptr, kSet, "alpha\n--set\nNODESTATE=drained x\n"},
      {"clear", Alpha, nullptr, nullptr, kUnset, "alpha\n--clear\nNODESTATE\n"},
      {"vm", Alpha, &VM, nullptr, kSet, "alpha:vm7\n--set\nNODESTATE=drained x\n"},
      {"list", nullptr, nullptr, "alpha,beta", kSet, "alpha,beta\n--set\nNODESTATE=drained x\n"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // A fresh writable copy for each row, so nothing done to the buffer in one call reaches the
    // next.
    char Val[] = "drained x";
    char Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNatNodeModify(W.N, W.V, W.Ext, R, knaNodeState, Val, W.Mode, Msg, nullptr))
        << Msg;
    EXPECT_EQ(W.Want, Args());
  }
  char Val[] = "x";
  // Only alpha is registered. The list "alpha,beta" passed above although beta is unknown too;
  // this one begins with the unknown name and fails before the program runs.
  EXPECT_EQ(FAILURE, KNatNodeModify(nullptr, nullptr, "gamma,alpha", R, knaNodeState, Val, kSet,
                                    nullptr, nullptr));
  EXPECT_EQ("", Args());
}

TEST_F(KNatSysTest, NodeModifyWithoutPathRunsEchoAndSetsStateHere)
{
  // The protocol is set by hand and no URL is given, so there is no program path; the call itself
  // must then update both state fields of the node.
  R->ND.Protocol[krmNodeModify] = kbpExec;
  char Val[] = "Drained";
  ASSERT_EQ(SUCCESS, KNatNodeModify(Alpha, nullptr, nullptr, R, knaNodeState, Val, kSet, nullptr,
                                    nullptr));
  EXPECT_EQ(knsDrained, Alpha->State);
  EXPECT_EQ(knsDrained, Alpha->SpecState);
  R->ND.Protocol[krmNodeModify] = kbpNONE;
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KNatNodeModify(Alpha, nullptr, nullptr, R, knaNodeState, Val, kSet, Msg,
                                    nullptr));
  EXPECT_STREQ("no modify operation defined", Msg);
}

TEST_F(KNatSysTest, ResourceCreateWords)
{
  R->P[0].TimeoutInUSec = 5000000;
  SetURL(krmaResourceCreateURL, "exec://" + ArgDump);
  struct Row {
    const char *Name, *Data;
    int WantRC;
    const char *WantArgs, *WantMsg;
  };
  // The first item names the VM. Of the rest, FOO=1 is dropped and the second CPROC is ignored, so
  // CPROC=2 stands and CPROC=9 never reaches the program.
  const Row Rows[] = {
      {"accepted items", "alpha:vm7,CPROC=2,CMEMORY=2048,OS=linux,FOO=1,CPROC=9,operationid=o1",
       SUCCESS, "vm\nalpha:vm7\nCPROC=2\nCMEMORY=2048\nOS=linux\noperationid=o1\n", ""},
      {"no os", "alpha:vm7,CPROC=2", FAILURE, "",
       "ERROR:     VM creation requires that wiki attribute OS be set\n"},
      {"no id", "alpha", FAILURE, "", "No VM ID Specified in Data Line"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    std::string Out;
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(W.WantRC, KNatResourceCreate(R, kxoxVM, W.Data, &Out, Msg, nullptr));
    EXPECT_STREQ(W.WantMsg, Msg);
    if (W.WantRC == SUCCESS) {
      // Started without waiting: its words show up once the child has run.
      std::string Got;
      // Polls for up to 500 x 10 ms = 5 s, comparing the whole text because a read may catch the
      // file half written.
      for (int I = 0; I < 500 && Got != W.WantArgs; I++) {
        usleep(10000);
        Got = ktest::ReadFile(Work + "/args");
      }
      EXPECT_EQ(W.WantArgs, Got);
      unlink((Work + "/args").c_str());
      if (!Out.empty())
        unlink(Out.c_str());
    }
  }
}

TEST_F(KNatSysTest, SystemQueryAndModify)
{
  // The script exits with 0, so the failure comes from the "ERROR:" text in its output. A null
  // query type arrives as "default", and "a b" stays one argument.
  SetURL(krmaSystemQueryURL, "exec://" + Script("sq", "echo \"ERROR: $1 $2 bad\"\n"));
  char Value[65536] = "", Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KNatSystemQuery(R, nullptr, "a b", TRUE, Value, Msg, nullptr));
  EXPECT_STREQ(" default a b bad\n", Msg);
  EXPECT_STREQ("", Value);
  SetURL(krmaSystemModifyURL, "exec://" + ArgDump);
  EXPECT_EQ(SUCCESS, KNatSystemModify(R, "node:destroy", "vm7;x", TRUE, "", kfmNONE, Msg, nullptr));
  EXPECT_EQ("node:destroy\nvm7;x\n", Args());
  R->State = krmsDown;
  EXPECT_EQ(FAILURE, KNatSystemModify(R, nullptr, "x", TRUE, "", kfmNONE, Msg, nullptr));
  EXPECT_STREQ("rm is down", Msg);
}

TEST_F(KNatSysTest, InfoQuery)
{
  char Value[KMAX_LINE] = "", Msg[KMAX_LINE] = "";
  // Must run before SetURL, as it checks the case with no URL.
  EXPECT_EQ(FAILURE, KNatInfoQuery(R, "register", "x", Value, Msg, nullptr));
  EXPECT_STREQ("info query action not specified", Msg);
  SetURL(krmaInfoQueryURL, "exec://" + ArgDump);
  EXPECT_EQ(SUCCESS, KNatInfoQuery(R, "register", "a=1,b=2", Value, Msg, nullptr));
  // The recorder's own "ok" is the reply; its arguments go to a file instead.
  EXPECT_STREQ("ok\n", Value);
  EXPECT_EQ("register\na=1,b=2\n", Args());
}

TEST_F(KNatSysTest, QueueQueryLinesBecomeClasses)
{
  // The empty line and the blanks before "fast" must not disturb the class names.
  const std::string P = File("classes", "batch PRIORITY=10\n\n   fast\n");
  SetURL(krmaQueueQueryURL, "file://" + P);
  int Count = -1;
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KNatQueueQuery(R, &Count, Msg, nullptr)) << Msg;
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassFind("batch", &C));
  EXPECT_EQ(10, C->F.CredPriority);
  EXPECT_EQ(SUCCESS, KClassFind("fast", &C));
  // Without a URL the query switches itself off.
  R->FuncURL[krmQueueQuery].clear();
  EXPECT_EQ(SUCCESS, KNatQueueQuery(R, &Count, Msg, nullptr));
  EXPECT_FALSE(bmisset(&R->FnList, krmQueueQuery));
}

} // namespace
