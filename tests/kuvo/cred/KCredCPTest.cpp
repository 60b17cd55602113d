// Credential checkpoint records: written by the checkpoint writer, read back into fresh tables.
#include "KCredCP.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KCP.h"
#include "KCPLoad.h"
#include "KCPName.h"
#include "KCPObject.h"
#include "KCred.h"
#include "KCredCfg.h"
#include "KCredTestFixture.h"
#include "KMB.h"
#include "KObject.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Turns credentials into checkpoint record lines, empties the tables and loads the lines back,
// checking that what was saved returns. Record builds one line the way the writer does: object to
// XML, name encoded, then stored to a memory stream. Restart stands between writing and reading,
// so what is found afterwards must come from the record. The last test runs the same cycle through
// a complete checkpoint file on disk.
class KCredCPTest : public KCredFixture {
 protected:
  void SetUp() override
  {
    // The checkpoint settings in KCP are global and changed by several tests, so they are reset on
    // both sides of the base fixture.
    KCPReset();
    KCredFixture::SetUp();
  }
  void TearDown() override
  {
    KCredFixture::TearDown();
    KCPReset();
  }
  // The record line the checkpoint writer makes for O (without its newline).
  std::string Record(void *O, KXMLOTypeEnum OType, KCkptTypeEnum Kind, const char *Name)
  {
    std::string XML;
    EXPECT_EQ(SUCCESS, KCredToString(O, OType, TRUE, XML));
    char *Buf = nullptr;
    size_t Size = 0;
    // A memory stream publishes Buf and Size only when it is flushed or closed, so fclose has to
    // come before the string is built. The buffer then belongs to the caller and is released with
    // free.
    FILE *F = open_memstream(&Buf, &Size);
    EXPECT_NE(nullptr, F);
    // The name is encoded first because blanks separate the fields of a record: "ann lee" written
    // as it stands would read as a name followed by a bad time.
    EXPECT_EQ(SUCCESS, KCPStoreObj(F, Kind, KCPNameEncode(Name).c_str(), XML.c_str()));
    fclose(F);
    std::string Line(Buf, Size);
    free(Buf);
    if (!Line.empty() && Line.back() == '\n')
      Line.pop_back();
    return Line;
  }
  // Empties the credential tables as a restart does.
  void Restart()
  {
    // The defaults are built again because the reset removes them too. Tests look objects up by
    // name after this call instead of using earlier pointers.
    KCredTableReset();
    // A failed ASSERT here leaves only Restart, and the calling test goes on.
    ASSERT_EQ(SUCCESS, KCredSetDefaults());
  }
};

TEST(KCPName, EncodesBlanksAndPercentAndDecodesBack)
{
  struct Row { const char *Name, *In, *Field; };
  // The percent sign itself is encoded, as %25, so that a name containing "%20" cannot be mistaken
  // for an encoded blank when it is decoded.
  const Row Rows[] = {
    {"plain name unchanged", "alice", "alice"},
    {"blank", "ann lee", "ann%20lee"},
    {"percent", "50%off", "50%25off"},
    {"tab and newline", "a\tb\nc", "a%09b%0Ac"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Field, KCPNameEncode(R.In));
    EXPECT_EQ(R.In, KCPNameDecode(R.Field));
  }
  EXPECT_EQ("100%", KCPNameDecode("100%")) << "a lone percent stays";
}

TEST_F(KCredCPTest, UserRecordRoundTripsMessagesAndConfiguredAccountList)
{
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
  // A line applied while the scheduler runs marks the list as set by configuration.
  KSched.Iteration = 1;
  std::string Line = "USERCFG[alice] ALIST=proj1,proj2";
  ASSERT_EQ(SUCCESS, KCredLoadConfig(kxoUser, nullptr, nullptr, Line.data(), false, nullptr));
  // The message expires an hour ahead of the scheduler's time, so it is still current when the
  // record is loaded.
  ASSERT_EQ(SUCCESS, KMBAdd(&U->MB, "disk quota near", "admin", kmbtOther, KSched.Time + 3600,
                            1, nullptr));
  const std::string Rec = Record(U, kxoUser, kcpUser, "alice");
  // The kind is padded to nine characters and followed by a blank, so "USER" is followed by six
  // blanks here.
  EXPECT_EQ(0u, Rec.find("USER      ")) << Rec;
  EXPECT_NE(std::string::npos, Rec.find("ALIST=\"proj1,proj2\"")) << Rec;

  Restart();
  ASSERT_EQ(SUCCESS, KOLoadCP(nullptr, kxoUser, Rec.c_str()));
  kgcred_t *Back = nullptr;
  ASSERT_EQ(SUCCESS, KUserFind("alice", &Back));
  ASSERT_NE(nullptr, Back->MB);
  EXPECT_STREQ("disk quota near", Back->MB->Data);
  kgcred_t *P1 = nullptr;
  // The list in the record holds names only, so loading it has to bring back the accounts
  // themselves after the restart emptied the tables.
  ASSERT_EQ(SUCCESS, KAcctFind("proj1", &P1));
  EXPECT_EQ(SUCCESS, KULLCheck(Back->F.AAL, "proj2", nullptr));
}

TEST_F(KCredCPTest, AccountListIsWrittenOnlyWhenConfiguredOrAlwaysAsked)
{
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("bob", &U));
  kgcred_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KAcctAdd("proj9", &A));
  // The entry goes straight into the list, past the configuration loader, so nothing marks the
  // list as configured and it is left out unless CheckPointAllAccountLists is on.
  ASSERT_EQ(SUCCESS, KULLAdd(&U->F.AAL, "proj9", A, nullptr, nullptr));
  struct Row { const char *Name; kbool_t All; bool Want; };
  const Row Rows[] = {{"not set by a line", FALSE, false}, {"all lists asked for", TRUE, true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KCP.CheckPointAllAccountLists = R.All;
    std::string XML;
    ASSERT_EQ(SUCCESS, KCredToString(U, kxoUser, TRUE, XML));
    EXPECT_EQ(R.Want, XML.find("ALIST=") != std::string::npos) << XML;
  }
}

TEST_F(KCredCPTest, NamesWithBlanksRoundTripForEveryKind)
{
  bmset(&KSched.Flags, kschedfAllowCredentialsWithSpaces);
  struct Row { const char *Name; KXMLOTypeEnum OType; KCkptTypeEnum Kind; };
  const Row Rows[] = {
    {"user", kxoUser, kcpUser},   {"group", kxoGroup, kcpGroup}, {"account", kxoAcct, kcpAcct},
    {"qos", kxoQOS, kcpQOS},      {"class", kxoClass, kcpClass},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Name = std::string("team ") + R.Name;
    void *O = nullptr;
    ASSERT_EQ(SUCCESS, KOGetObject(R.OType, Name.c_str(), &O, kAdd));
    // A void pointer does not say where its message list is. QoS and class have their own
    // structures, while users, groups and accounts share kgcred_t, so the type chooses the cast.
    kmb_t **MB = (R.OType == kxoQOS)     ? &static_cast<kqos_t *>(O)->MB
                 : (R.OType == kxoClass) ? &static_cast<kclass_t *>(O)->MB
                                         : &static_cast<kgcred_t *>(O)->MB;
    ASSERT_EQ(SUCCESS, KMBAdd(MB, "kept", "admin", kmbtOther, KSched.Time + 3600, 1, nullptr));
    const std::string Rec = Record(O, R.OType, R.Kind, Name.c_str());
    EXPECT_NE(std::string::npos, Rec.find("team%20")) << Rec;

    Restart();
    // Restart does not name the QoS and class tables, so they are reset here. Otherwise the old
    // object with its message could satisfy the checks below.
    KQOSTableReset();
    KClassTableReset();
    // Groups and accounts have loaders of their own, while the other three kinds go through the
    // general one.
    const int RC = (R.OType == kxoGroup)  ? KGroupLoadCP(nullptr, Rec.c_str())
                   : (R.OType == kxoAcct) ? KAcctLoadCP(nullptr, Rec.c_str())
                                          : KOLoadCP(nullptr, R.OType, Rec.c_str());
    ASSERT_EQ(SUCCESS, RC);
    void *Back = nullptr;
    // Looked up with kVerify, not kAdd, since the object has to come from the record and not from
    // the lookup.
    ASSERT_EQ(SUCCESS, KOGetObject(R.OType, Name.c_str(), &Back, kVerify));
    kmb_t *M = (R.OType == kxoQOS)     ? static_cast<kqos_t *>(Back)->MB
               : (R.OType == kxoClass) ? static_cast<kclass_t *>(Back)->MB
                                       : static_cast<kgcred_t *>(Back)->MB;
    ASSERT_NE(nullptr, M);
    EXPECT_STREQ("kept", M->Data);
  }
}

TEST_F(KCredCPTest, ExpiredCorruptAndRepeatedRecords)
{
  KCP.CPExpirationTime = 1000;
  char Old[512];
  // The record is one second older than the 1000 seconds allowed. The fields have the writer's
  // widths: kind, name, time, then the XML.
  snprintf(Old, sizeof(Old), "%-9s %20s %9ld %s", "USER", "carol", KSched.Time - 1001,
           "<user ID=\"carol\"></user>");

  EXPECT_EQ(SUCCESS, KOLoadCP(nullptr, kxoUser, Old)) << "expired: ignored";
  kgcred_t *U = nullptr;
  // Loading an expired record returned SUCCESS, so only this lookup shows that it was skipped.
  EXPECT_EQ(FAILURE, KUserFind("carol", &U)) << "an expired record makes nothing";

  struct Row { const char *Name, *Line; };
  const Row Bad[] = {{"no time", "USER carol"}, {"empty", ""}};
  for (const Row &R : Bad) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, KOLoadCP(nullptr, kxoUser, R.Line));
  }
  EXPECT_EQ(FAILURE, KOLoadCP(nullptr, kxoUser, nullptr));
  char NoXML[128];
  // The head is complete and current, so the failure comes from the missing XML alone.
  snprintf(NoXML, sizeof(NoXML), "USER dave %ld no-xml", KSched.Time);
  EXPECT_EQ(FAILURE, KOLoadCP(nullptr, kxoUser, NoXML));

  // A group whose head does not read counts as expired; an account takes one record a run.
  EXPECT_EQ(SUCCESS, KGroupLoadCP(nullptr, "GROUP"));
  char A1[256], A2[256];
  snprintf(A1, sizeof(A1), "ACCOUNT proj %ld <acct ID=\"proj\" ALIST=\"\"></acct>", KSched.Time);
  // This line has no XML and would fail if it were parsed, so the SUCCESS below shows that
  // CPLoaded stops it earlier.
  snprintf(A2, sizeof(A2), "ACCOUNT proj %ld no-xml", KSched.Time);
  ASSERT_EQ(SUCCESS, KAcctLoadCP(nullptr, A1));
  kgcred_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KAcctFind("proj", &A));
  EXPECT_TRUE(A->CPLoaded);
  EXPECT_EQ(SUCCESS, KAcctLoadCP(nullptr, A2)) << "already loaded: the second is not read";
  kgcred_t *G = nullptr;
  ASSERT_EQ(SUCCESS, KGroupAdd("staff", &G));
  char G2[128];
  snprintf(G2, sizeof(G2), "GROUP staff %ld no-xml", KSched.Time);
  // The group is passed in directly, and the bad record is still read and refused.
  EXPECT_EQ(FAILURE, KGroupLoadCP(G, G2));
}

TEST_F(KCredCPTest, CheckpointFileRestoresCredentialsWhoseNamesHoldBlanks)
{
  bmset(&KSched.Flags, kschedfAllowCredentialsWithSpaces);
  KSched.Iteration = -1;
  KCredRegisterTables();
  kgcred_t *U = nullptr, *G = nullptr, *A = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ann lee", &U));
  ASSERT_EQ(SUCCESS, KGroupAdd("lab staff", &G));
  ASSERT_EQ(SUCCESS, KAcctAdd("big proj", &A));
  // Each message holds its owner's name, so a record restored to the wrong credential would show
  // up at the end.
  for (kgcred_t *C : {U, G, A})
    ASSERT_EQ(SUCCESS, KMBAdd(&C->MB, C->Name, "admin", kmbtOther, KSched.Time + 3600, 1,
                              nullptr));

  // The writer's records for the three tables, in a complete checkpoint file.
  char *Buf = nullptr;
  size_t Size = 0;
  kckpt_t CP{};
  CP.fp = open_memstream(&Buf, &Size);
  ASSERT_NE(nullptr, CP.fp);
  for (KXMLOTypeEnum T : {kxoUser, kxoGroup, kxoAcct})
    ASSERT_EQ(SUCCESS, KCPStoreCredList(&CP, nullptr, T));
  fclose(CP.fp);
  const std::string Records(Buf, Size);
  free(Buf);
  char Sched[128];
  // The file needs a scheduler record at the top and the end marker after the credentials.
  snprintf(Sched, sizeof(Sched), "%-9s %20s %9ld <sched/>\n", "Sched", "sched", KSched.Time);
  // mkstemp writes the real name over the X's, so this must be a writable array, and Path is the
  // file's name from then on.
  char Path[] = "/tmp/kuvo-credcp-XXXXXX";
  const int FD = mkstemp(Path);
  ASSERT_GE(FD, 0);
  const std::string Text = Sched + Records + "KUVOCHECKPOINTEND\n";
  ASSERT_EQ(static_cast<ssize_t>(Text.size()), write(FD, Text.data(), Text.size()));
  close(FD);
  EXPECT_NE(std::string::npos, Records.find("ann%20lee")) << Records;
  EXPECT_NE(std::string::npos, Records.find("lab%20staff")) << Records;
  EXPECT_NE(std::string::npos, Records.find("big%20proj")) << Records;

  Restart();
  // This clears the settings in KCP, so the file name and the expiration time have to be set after
  // it.
  KCPReset();
  kgcred_t *Gone = nullptr;
  ASSERT_EQ(FAILURE, KAcctFind("big proj", &Gone)) << "the restart forgot the account";
  // KGroupAdd and KAcctAdd are given no path, so the file is made known through KCP as well as
  // passed to KCPLoad.
  KUStrCpy(KCP.CPFileName, Path, sizeof(KCP.CPFileName));
  KCP.CPExpirationTime = 3000000;
  // The whole-file pass restores users; groups and accounts take theirs when they are added.
  ASSERT_EQ(SUCCESS, KCPLoad(Path, kckptGeneral));
  kgcred_t *U2 = nullptr, *G2 = nullptr, *A2 = nullptr;
  ASSERT_EQ(SUCCESS, KUserFind("ann lee", &U2));
  ASSERT_EQ(SUCCESS, KGroupAdd("lab staff", &G2));
  ASSERT_EQ(SUCCESS, KAcctAdd("big proj", &A2));
  for (kgcred_t *C : {U2, G2, A2}) {
    SCOPED_TRACE(C->Name);
    ASSERT_NE(nullptr, C->MB);
    EXPECT_STREQ(C->Name, C->MB->Data);
  }
  // Removed only now, because the group and account adds above still depend on the file.
  unlink(Path);
}

} // namespace
