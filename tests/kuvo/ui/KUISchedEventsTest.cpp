// The scheduler control command's peer events, transaction list, event and pending-action
// queries, and the compression of large replies read back by the client.
#include "KUISchedOps.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sys/KUIRequestTestUtil.h"
#include "KClientCmd.h"
#include "KCred.h"
#include "KNode.h"
#include "KTrans.h"
#include "KUCode.h"
#include "KUIDiag.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

// Calls the server-side functions of the scheduler command directly and checks their return codes,
// texts and XML. SetUp builds one node, two registered users and seven transactions with known
// numbers, which the listing tests then query by range and owner. The tests share one socket
// structure, S: a text reply lands in S.SDE, so the old element is destroyed before the next reply
// is built. The compression tests put a plain text there, let the server side pack it, and expect
// the client's reader to give the same text back. The tables and settings used are global, so they
// are reset around each test.
class KUISchedEventsTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kuitest::ResetServer();
    KCredTableReset();
    KSched.Time = 1700000000;
    KTransReset();
    // Set after the table reset so that the first transaction gets number 1. The rows below name
    // the numbers 1 to 7 literally and depend on this.
    KSched.TransCounter = 1;
    KNodeRegister();
    KNodeTableReset();
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd("node01", &N));
    KUserAdd("ann", &Ann);
    KUserAdd("root", &Root);
    kuitest::AddAdmin(1, "root");
    // TIDs 1 to 6 are ann's, 7 is bob's.
    for (int I = 1; I <= 7; I++) {
      int TID = 0;
      // The first argument is the owner's name. For bob the fixture adds no credential, only this
      // name on transaction 7.
      ASSERT_EQ(SUCCESS, KTransAdd((I == 7) ? "bob" : "ann", "node01:1", "600", "1700000500",
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, &TID));
      // Stops the setup at once if numbering is not 1, 2, 3 and so on, since each listing row
      // would then fail for a misleading reason.
      ASSERT_EQ(I, TID);
    }
  }
  void TearDown() override
  {
    KXMLDestroyE(&S.SDE);
    KTransReset();
    KNodeTableReset();
    KCredTableReset();
    KSchedReset();
  }
  // The transaction names listed for U with Args, in text form.
  std::string ListText(kgcred_t *U, const char *Args, int *RC)
  {
    // Frees the previous reply first; otherwise a call that builds none would be judged by the
    // text of the call before.
    KXMLDestroyE(&S.SDE);
    S.WireProtocol = kwpS32;
    *RC = KUISchedCtlListTID(&S, U, Args, kfmHuman, nullptr);
    // A missing element and an empty list both come back as "", so the caller needs RC to tell a
    // refusal without text from a list with no hits.
    return (S.SDE != nullptr && S.SDE->Val != nullptr) ? S.SDE->Val : "";
  }
  ksocket_t S;
  kgcred_t *Ann = nullptr, *Root = nullptr;
};

TEST_F(KUISchedEventsTest, TransactionListRangesAndOwners)
{
  struct Row {
    const char *Name;
    const char *Auth;
    const char *Args;
    int RC;
    std::vector<std::string> TIDs; // names listed, in order; {"!"}: the refusal text
  };
  // An id outside the caller's own is left out silently with SUCCESS, while arguments that yield
  // no usable number are refused with a text. The 23-digit number must be refused and not wrap
  // round to some valid id.
  const Row Rows[] = {
      {"one id", "ann", "3", SUCCESS, {"3"}},
      {"a range joined by a hyphen", "ann", "3-5", SUCCESS, {"3", "4", "5"}},
      {"zero is the first", "ann", "0", SUCCESS, {"1"}},
      {"no arguments: all of one's own", "ann", "", SUCCESS, {"1", "2", "3", "4", "5", "6"}},
      {"another requestor's is never shown", "ann", "7", SUCCESS, {}},
      {"not even to an administrator", "root", "1-7", SUCCESS, {}},
      {"no number", "ann", "abc", FAILURE, {"!"}},
      {"only separators", "ann", " - ", FAILURE, {"!"}},
      {"a huge number lists nothing", "ann", "99999999999999999999999", FAILURE, {"!"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int RC = SUCCESS;
    kgcred_t *U = (strcmp(R.Auth, "ann") == 0) ? Ann : Root;
    const std::string Text = ListText(U, R.Args, &RC);
    EXPECT_EQ(R.RC, RC);
    std::vector<std::string> Got;
    // The refusal has to be the entire text. With anything added, the parsing below runs instead
    // and the row fails against {"!"}.
    if (Text == "invalid TID specified") {
      Got.push_back("!");
    } else {
      // Takes the name between the brackets. For "TID[3]" found at P = 0 the closing bracket is at
      // 5, so 5 - 0 - 4 = 1 character is taken from position 4, giving "3".
      for (size_t P = Text.find("TID["); P != std::string::npos; P = Text.find("TID[", P + 1))
        Got.push_back(Text.substr(P + 4, Text.find(']', P) - P - 4));
    }
    EXPECT_EQ(R.TIDs, Got) << Text;
  }
}

TEST_F(KUISchedEventsTest, TransactionLineShowsEverySetAttribute)
{
  int RC = FAILURE;
  const std::string Text = ListText(Ann, "2", &RC);
  ASSERT_EQ(SUCCESS, RC);
  // Position 0 means that the line begins with the transaction's name. The three values checked
  // next are the second to fourth arguments SetUp gave to KTransAdd, which fixes their numbering
  // as A3 to A5.
  EXPECT_EQ(0u, Text.find("TID[2]  A")) << Text;
  EXPECT_NE(std::string::npos, Text.find("  A3='node01:1'")) << Text;
  EXPECT_NE(std::string::npos, Text.find("  A4='600'")) << Text;
  EXPECT_NE(std::string::npos, Text.find("  A5='1700000500'")) << Text;
  EXPECT_EQ('\n', Text.back());
  // The XML form gives the transaction's element.
  kxml_t *DE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&DE, "Data"));
  // In XML form the result goes into the element the caller passes, which the test creates and
  // destroys itself.
  ASSERT_EQ(SUCCESS, KUISchedCtlListTID(&S, Ann, "2", kfmXML, DE));
  ASSERT_EQ(1, DE->CCount);
  EXPECT_STREQ("trans", DE->C[0]->Name);
  KXMLDestroyE(&DE);
}

TEST_F(KUISchedEventsTest, PeerEventsAndQueryContracts)
{
  krm_t R{};
  KUStrCpy(R.Name, "peer1", sizeof(R.Name));
  R.State = krmsNONE;
  // Filled beforehand, so that the empty string expected after the accepted event proves that
  // success clears the buffer.
  char EMsg[KMAX_LINE] = "x";
  // The event name in lower case is accepted, so the refusal of NODECHANGE below is due to the
  // event and not to its spelling.
  EXPECT_EQ(SUCCESS, KUISchedCtlProcessEvent(&R, "peer:peer1", "classchange", EMsg));
  EXPECT_EQ(krmsConfigured, R.State);
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(FAILURE, KUISchedCtlProcessEvent(&R, "peer:peer1", "NODECHANGE", EMsg));
  EXPECT_STREQ("unsupported event 'NODECHANGE' from RM 'peer1'", EMsg);
  // Without a peer and without a message buffer the call must still return FAILURE, leaving the
  // text out.
  EXPECT_EQ(FAILURE, KUISchedCtlProcessEvent(nullptr, "peer:peer1", "CLASSCHANGE", nullptr));

  kxml_t *RE = nullptr;
  kxml_t *DE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&RE, R"(<Request action="squery"><Where name="starttime">0</Where></Request>)"));
  ASSERT_EQ(SUCCESS, KXMLCreateE(&DE, "Data"));
  EXPECT_EQ(FAILURE, KUISchedCtlQueryEvents(nullptr, DE));
  EXPECT_EQ(FAILURE, KUISchedCtlQueryEvents(RE, nullptr));
  EXPECT_EQ(FAILURE, KUISchedCtlQueryPendingActions(nullptr, DE));
  EXPECT_EQ(FAILURE, KUISchedCtlQueryPendingActions(RE, nullptr));
  // No system job: nothing pending.
  EXPECT_EQ(SUCCESS, KUISchedCtlQueryPendingActions(RE, DE));
  // Also shows that the refused calls above added nothing to DE.
  EXPECT_EQ(0, DE->CCount);
  KXMLDestroyE(&RE);
  KXMLDestroyE(&DE);
}

TEST_F(KUISchedEventsTest, LargeReplyIsCompressedAndReadBackByTheClient)
{
  // Readable diagnosis-like text: compresses well.
  auto Text = [](size_t Len) {
    std::string T;
    for (int I = 0; T.size() < Len; I++)
      T += "node" + std::to_string(I % 97) + "  Idle   4:4   ok\n";
    // Cuts the last line short so that the text has exactly Len characters; the threshold rows
    // depend on a difference of one.
    T.resize(Len);
    return T;
  };
  struct Row {
    const char *Name;
    size_t Len;
    bool Disabled, Encrypt;
    bool Compressed;
  };
  // The limit is strict: a text of exactly KUI_COMPRESS_THRESHOLD characters is sent as it is, one
  // character more is packed.
  const Row Rows[] = {
      {"exactly the threshold stays plain", KUI_COMPRESS_THRESHOLD, false, false, false},
      {"one more is compressed", KUI_COMPRESS_THRESHOLD + 1, false, false, true},
      {"scrambled with encryption on", KUI_COMPRESS_THRESHOLD + 1, false, true, true},
      {"disabled compression", 100000, true, false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Both switches are set in every row, as they are global and would carry over from the row
    // before.
    KSched.DisableUICompression = R.Disabled ? TRUE : FALSE;
    KSched.EnableEncryption = R.Encrypt ? TRUE : FALSE;
    KXMLDestroyE(&S.SDE);
    const std::string Plain = Text(R.Len);
    ASSERT_EQ(SUCCESS, KXMLCreateE(&S.SDE, "Data"));
    KXMLSetVal(S.SDE, Plain.c_str(), kdfString);
    EXPECT_EQ(R.Compressed ? TRUE : FALSE, KUICompressReply(&S));
    const std::string Sent = S.SDE->Val;
    EXPECT_EQ(R.Compressed, Sent != Plain);
    if (R.Compressed) {
      EXPECT_LT(Sent.size(), Plain.size());
      // Packed text must hold no blank, newline or '<', which trimming or XML parsing could alter
      // on the way.
      EXPECT_EQ(std::string::npos, Sent.find_first_of(" \n<"));
    }
    // The reader gets nothing but the text, so it has to tell packed from plain replies by itself;
    // all rows go through it.
    EXPECT_EQ(Plain, KCCmdPlainReply(Sent.c_str()));
  }
  // Text that only looks like the compressed form is shown as it came.
  EXPECT_EQ("ABCD", KCCmdPlainReply("ABCD"));
}

TEST_F(KUISchedEventsTest, ScramblingUsesTheConfiguredKeyOnBothEnds)
{
  std::string Plain;
  // Runs past the threshold by over 100 characters, so compression applies in each row and only
  // the keys differ.
  for (int I = 0; Plain.size() <= KUI_COMPRESS_THRESHOLD + 100; I++)
    Plain += "node" + std::to_string(I % 89) + "  Busy   8:8   ok\n";
  KSched.EnableEncryption = TRUE;
  struct Row {
    const char *Name;
    const char *ServerKey, *ClientKey; // null: the built-in key
    bool Readable;
  };
  const Row Rows[] = {
      {"both with the built-in key", nullptr, nullptr, true},
      {"both with the site's key", "site-Key.42", "site-Key.42", true},
      {"the client without the site's key", "site-Key.42", nullptr, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The key is one setting for the whole process, so each row has to start from the built-in
    // one.
    KSecCompressionKeyReset();
    if (R.ServerKey != nullptr) {
      ASSERT_EQ(SUCCESS, KSecSetCompressionKey(R.ServerKey));
    }
    KXMLDestroyE(&S.SDE);
    ASSERT_EQ(SUCCESS, KXMLCreateE(&S.SDE, "Data"));
    KXMLSetVal(S.SDE, Plain.c_str(), kdfString);
    ASSERT_EQ(TRUE, KUICompressReply(&S));
    const std::string Sent = S.SDE->Val;
    // Server and client run in the same process here. Resetting the key after packing, then
    // setting the client's, makes the second half act as a separate program.
    KSecCompressionKeyReset();
    if (R.ClientKey != nullptr) {
      ASSERT_EQ(SUCCESS, KSecSetCompressionKey(R.ClientKey));
    }
    // With differing keys the test asks only that the plain text does not come out, not what is
    // returned in its place.
    EXPECT_EQ(R.Readable, KCCmdPlainReply(Sent.c_str()) == Plain);
  }
}
