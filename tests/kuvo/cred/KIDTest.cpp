/*
 * Runs the identity managers from configuration text to the credentials they change. Most tests
 * write a source file or a script into a temporary directory, build a manager with one IDCFG line,
 * call KIDLoadCred and then look at the users, accounts, peers and administrator lists.
 * KIDLoadConfig has to come before the load, and the tables are reset wherever a loop needs a
 * fresh manager. All of it works on the global KSched, KID and credential tables, so results of
 * one load stay visible to the next until a reset. Other tests cover the refresh schedule, the
 * display, the commands that create users and readers in other threads.
 */
#include "KID.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KCredAttr.h"
#include "KCredTestFixture.h"
#include "KPeer.h"
#include "KSchedLock.h"
#include "KUBitmap.h"
#include "KUKey.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUThread.h"
#include "KXML.h"
#include "kuvo-const.h"

namespace {

// Adds two temporary directories to the credential set-up: Spool for the scheduler and Work for
// the sources, scripts and marker files of a test.
class KIDTest : public KCredFixture {
 protected:
  void SetUp() override
  {
    KCredFixture::SetUp();
    KIDTableReset();
    KPeerReset();
    // Sources must belong to root or the server user. Taking the ids of this process makes the
    // files that the tests write pass that rule.
    KSched.UID = static_cast<int>(getuid());
    KSched.GID = static_cast<int>(getgid());
    // This equals the fixture's KSched.Time; refresh boundaries are counted from it.
    KSched.StartTime = 1700000000;
    KUInitPathList("/bin:/usr/bin");
    KUPidTableInitialize();
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char S[] = "/tmp/kidtest-spool.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(S));
    Spool = S;
    KUStrCpy(KSched.SpoolDir, S, sizeof(KSched.SpoolDir));
    char W[] = "/tmp/kidtest-work.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(W));
    Work = W;
    // mkdtemp creates the directory with mode 0700; this lets other users enter and list it.
    chmod(W, 0755);
  }
  void TearDown() override
  {
    KIDTableReset();
    KPeerReset();
    KUPidTableClose();
    // The path list hangs on KSched, so it is released before the base TearDown resets KSched.
    KUFreePathList(KSched.PathList);
    (void)!system(("rm -rf " + Spool + " " + Work).c_str());
    KCredFixture::TearDown();
  }

  // Writes Body to a file in Work, replacing an earlier one of that name, and returns its path.
  std::string File(const std::string &Name, const std::string &Body, mode_t Mode)
  {
    const std::string Path = Work + "/" + Name;
    std::ofstream Out(Path);
    Out << Body;
    Out.close();
    // The mode is set after writing because the umask can take bits away when a file is created,
    // and some tests need exactly 0757 or 0606.
    chmod(Path.c_str(), Mode);
    return Path;
  }

  // Gives an empty string when the file cannot be opened, so a script that never wrote its output
  // shows up as a mismatch.
  static std::string Read(const std::string &Path)
  {
    std::ifstream In(Path);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }

  // Loads one configuration line for the manager "idm" and returns its record from the table. The
  // buffer is a local copy because KIDLoadConfig takes writable text. Without a KIDTableReset a
  // second call in a test meets the same manager again.
  kidm_t *Configure(const std::string &Line)
  {
    std::string Buf = "IDCFG[idm] " + Line + "\n";
    EXPECT_EQ(SUCCESS, KIDLoadConfig(nullptr, Buf.data()));
    kidm_t *I = nullptr;
    EXPECT_EQ(SUCCESS, KIDFind("idm", &I));
    return I;
  }

  std::string Spool, Work;
};

TEST_F(KIDTest, ConfigAttributesAreApplied)
{
  struct Row {
    const char *Name;
    const char *Line;
    // The checks are lambdas without captures, so they convert to this plain function pointer.
    void (*Check)(const kidm_t *I);
  } Rows[] = {
      {"file server", "SERVER=file:///etc/ids.txt",
       [](const kidm_t *I) {
         EXPECT_EQ(kidtFile, I->Type);
         ASSERT_NE(nullptr, I->P.Data);
         EXPECT_STREQ("/etc/ids.txt", I->P.Data);
       }},
      {"exec server with host and port", "SERVER=EXEC://idhost:4321/opt/id.sh",
       [](const kidm_t *I) {
         // The scheme is matched without regard to case: "EXEC" gives kidtExec.
         EXPECT_EQ(kidtExec, I->Type);
         EXPECT_STREQ("idhost", I->P.HostName);
         EXPECT_EQ(4321, I->P.Port);
       }},
      {"unknown scheme", "SERVER=gopher:///x", [](const kidm_t *I) { EXPECT_EQ(kidtNONE, I->Type); }},
      {"period name", "REFRESHPERIOD=hour", [](const kidm_t *I) { EXPECT_EQ(3600, I->RefreshPeriod); }},
      {"period duration", "REFRESHPERIOD=00:10:00",
       [](const kidm_t *I) { EXPECT_EQ(600, I->RefreshPeriod); }},
      {"timeout", "TIMEOUT=00:00:10",
       [](const kidm_t *I) { EXPECT_EQ(10000000UL, I->P.TimeoutInUSec); }},
      {"createcred", "CREATECRED=false", [](const kidm_t *I) { EXPECT_EQ(FALSE, I->CreateCred); }},
      {"update on failure", "UPDATEREFRESHONFAILURE=true",
       [](const kidm_t *I) { EXPECT_EQ(TRUE, I->UpdateRefreshOnFailure); }},
      {"update on failure, other text", "UPDATEREFRESHONFAILURE=yes",
       [](const kidm_t *I) { EXPECT_EQ(FALSE, I->UpdateRefreshOnFailure); }},
      {"reset and block lists", "RESETCREDLIST=user,Group BLOCKCREDLIST=[acct]",
       [](const kidm_t *I) {
         // The lists accept mixed case and surrounding brackets: "user,Group" sets two bits and
         // "[acct]" sets one.
         EXPECT_EQ(TRUE, bmisset(&I->CredResetList, kxoUser));
         EXPECT_EQ(TRUE, bmisset(&I->CredResetList, kxoGroup));
         EXPECT_EQ(FALSE, bmisset(&I->CredResetList, kxoAcct));
         EXPECT_EQ(TRUE, bmisset(&I->CredBlockList, kxoAcct));
         EXPECT_EQ(FALSE, bmisset(&I->CredBlockList, kxoUser));
       }},
      {"unsettable attribute", "HOST=other PORT=9",
       [](const kidm_t *I) {
         // HOST and PORT are not applied from the configuration line, so both fields keep their
         // empty values.
         EXPECT_STREQ("", I->Host);
         EXPECT_EQ(0, I->Port);
       }},
      {"unknown attribute", "COLOUR=blue",
       [](const kidm_t *I) {
         ASSERT_NE(nullptr, I->MB);
         EXPECT_NE(nullptr, strstr(I->MB->Data, "unknown attribute 'COLOUR=blue' specified"));
       }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row gets a new manager, so a value or message from an earlier row cannot satisfy a
    // later check.
    KIDTableReset();
    kidm_t *I = Configure(R.Line);
    ASSERT_NE(nullptr, I);
    EXPECT_EQ(krmsActive, I->State);
    R.Check(I);
  }
}

TEST_F(KIDTest, DefaultsAndLongValuesAreCut)
{
  const std::string Long(100, 'a');
  kidm_t *I = Configure("SERVER=file:///" + Long);
  ASSERT_NE(nullptr, I);
  EXPECT_EQ(TRUE, I->CreateCred);
  // Without REFRESHPERIOD the manager gets this very long period. The schedule test uses the same
  // number and finds nothing due after the first iteration.
  EXPECT_EQ(2140000000L, I->RefreshPeriod);
  ASSERT_NE(nullptr, I->P.Data);
  // "file://" takes 7 of the 63 characters kept.
  EXPECT_EQ(63u - 7u, strlen(I->P.Data));
}

TEST_F(KIDTest, TableHoldsFourManagers)
{
  std::string Buf;
  for (const char *N : {"a", "b", "c", "d", "e"})
    Buf += std::string("IDCFG[") + N + "] CREATECRED=false\n";
  // Five names are given and the load still succeeds; the fifth is simply not stored, as the
  // searches below show.
  ASSERT_EQ(SUCCESS, KIDLoadConfig(nullptr, Buf.data()));
  kidm_t *I = nullptr;
  EXPECT_EQ(SUCCESS, KIDFind("d", &I));
  // Slots are given out in the order of the text, so "d" has index 3, the last one.
  EXPECT_EQ(3, I->Index);
  EXPECT_EQ(FAILURE, KIDFind("e", &I));
  EXPECT_EQ(FAILURE, KIDAdd("e", &I));
  EXPECT_EQ(nullptr, I);
  // A known name still finds its slot.
  EXPECT_EQ(SUCCESS, KIDAdd("b", &I));
  EXPECT_EQ(1, I->Index);
}

TEST_F(KIDTest, WithoutConfigurationNothingIsDue)
{
  char Buf[] = "SERVERHOST localhost\n";
  EXPECT_EQ(SUCCESS, KIDLoadConfig(nullptr, Buf));
  EXPECT_EQ(0, KID[0].RefreshPeriod);
  // Iteration 0 makes an active manager due, but not this unused slot.
  EXPECT_EQ(FALSE, KIDRefreshIsDue(&KID[0], 0, KSched.Time));
  char Name[] = "x";
  // Asking for a manager that the text does not mention also succeeds and leaves slot 0 without a
  // name.
  EXPECT_EQ(SUCCESS, KIDLoadConfig(Name, Buf));
  EXPECT_STREQ("", KID[0].Name);
}

// Boundaries lie at StartTime plus whole periods. A refresh at Start + 3700 belongs to the period
// from Start + 3600, so the next boundary is Start + 7200: at that very second it is not due, one
// second later it is. After a failure the manager is due at once, unless UpdateRefreshOnFailure
// makes it wait for the boundary as well.
TEST_F(KIDTest, RefreshSchedule)
{
  const long Start = KSched.StartTime;
  struct Row {
    const char *Name;
    long Period;
    kbool_t UpdateOnFailure, LastOK;
    long LastRefresh;
    long Iteration, Now;
    kbool_t Due;
  } Rows[] = {
      {"first iteration", 3600, FALSE, FALSE, 0, 0, Start, TRUE},
      {"default period, later iteration", 2140000000L, FALSE, TRUE, Start, 5, Start + 99999, FALSE},
      {"failed, retried each iteration", 3600, FALSE, FALSE, Start + 10, 2, Start + 20, TRUE},
      {"failed, waits for boundary", 3600, TRUE, FALSE, Start + 10, 2, Start + 20, FALSE},
      {"failed, boundary passed", 3600, TRUE, FALSE, Start + 10, 2, Start + 3601, TRUE},
      {"ok, before boundary", 3600, FALSE, TRUE, Start + 3700, 9, Start + 7200, FALSE},
      {"ok, after boundary", 3600, FALSE, TRUE, Start + 3700, 9, Start + 7201, TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kidm_t I{};
    I.State = krmsActive;
    I.RefreshPeriod = R.Period;
    I.UpdateRefreshOnFailure = R.UpdateOnFailure;
    I.LastRefreshWasSuccessful = R.LastOK;
    I.LastRefresh = static_cast<unsigned long>(R.LastRefresh);
    EXPECT_EQ(R.Due, KIDRefreshIsDue(&I, R.Iteration, R.Now));
  }
  // State is not set to krmsActive here, so even iteration 0, which is due in the first row, gives
  // FALSE.
  kidm_t Down{};
  Down.RefreshPeriod = 3600;
  EXPECT_EQ(FALSE, KIDRefreshIsDue(&Down, 0, Start));
}

TEST_F(KIDTest, CommandURLs)
{
  const std::string Exe = File("mkuser", "#!/bin/sh\nexit 0\n", 0755);
  // Mode 0644 has no execute bit, which is what makes this path unfit as a command below.
  const std::string Plain = File("plain", "data\n", 0644);

  kidm_t *I = Configure("CREATECREDURL=exec://" + Exe);
  ASSERT_NE(nullptr, I);
  EXPECT_EQ(kbpExec, I->CredCreateProtocol);
  ASSERT_NE(nullptr, I->CredCreatePath);
  EXPECT_EQ(Exe, I->CredCreatePath);

  // A path that is not executable ends the line: CREATECRED after it is not applied.
  KIDTableReset();
  I = nullptr;
  // KIDAdd makes the manager with its defaults and no configuration line, so the failing line
  // below is the first one applied to it.
  ASSERT_EQ(SUCCESS, KIDAdd("idm", &I));
  EXPECT_EQ(FAILURE, KIDProcessConfig(I, ("CREATECREDURL=" + Plain + " CREATECRED=false").c_str()));
  EXPECT_EQ(kbpNONE, I->CredCreateProtocol);
  EXPECT_EQ(nullptr, I->CredCreatePath);
  EXPECT_EQ(TRUE, I->CreateCred);

  // A missing path is reported on the manager's messages.
  EXPECT_EQ(FAILURE, KIDProcessConfig(I, "CREATECREDURL=/no/such/prog"));
  ASSERT_NE(nullptr, I->MB);
  EXPECT_NE(nullptr, strstr(I->MB->Data, "cannot locate path"));

  // A file URL is kept with its protocol; an empty value clears the command.
  EXPECT_EQ(SUCCESS, KIDProcessConfig(I, ("DESTROYCREDURL=file://" + Plain).c_str()));
  EXPECT_EQ(kbpFile, I->CredDestroyProtocol);
  EXPECT_EQ(SUCCESS, KIDProcessConfig(I, "DESTROYCREDURL="));
  EXPECT_EQ(kbpNONE, I->CredDestroyProtocol);
  EXPECT_EQ(nullptr, I->CredDestroyURL);
}

// The manager is a local record filled in one field at a time. Each step removes the cause of the
// last refusal, so the messages also show the order in which KIDUserCreate checks its input.
TEST_F(KIDTest, UserCreateRefusals)
{
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
  kidm_t I{};
  char EMsg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KIDUserCreate(&I, nullptr, nullptr, EMsg));
  EXPECT_STREQ("invalid parameters - no user", EMsg);
  EXPECT_EQ(FAILURE, KIDUserCreate(&I, U, nullptr, EMsg));
  EXPECT_STREQ("createcred method not specified", EMsg);
  KUStrDup(&I.CredCreateURL, "x");
  EXPECT_EQ(FAILURE, KIDUserCreate(&I, U, nullptr, EMsg));
  EXPECT_STREQ("invalid createcred method specified", EMsg);
  I.CredCreateProtocol = kbpFile;
  EXPECT_EQ(FAILURE, KIDUserCreate(&I, U, nullptr, EMsg));
  EXPECT_STREQ("cred creation protocol file not supported", EMsg);
  // The protocol is now accepted, but CredCreatePath is still null, hence the message about the
  // URL.
  I.CredCreateProtocol = kbpExec;
  EXPECT_EQ(FAILURE, KIDUserCreate(&I, U, nullptr, EMsg));
  EXPECT_STREQ("cred create URL misconfigured", EMsg);

  // Names that are not plain names never reach the command.
  const std::string Mark = Work + "/ran";
  const std::string Exe = File("mkuser", "#!/bin/sh\ntouch " + Mark + "\n", 0755);
  KUStrDup(&I.CredCreatePath, Exe.c_str());
  for (const char *Bad : {"-rf", "a b", "x;touch", "$(id)"}) {
    SCOPED_TRACE(Bad);
    // The record is built by hand, so the name reaches KIDUserCreate just as written, whatever
    // KUserAdd would make of it.
    kgcred_t B{};
    KUStrCpy(B.Name, Bad, sizeof(B.Name));
    EXPECT_EQ(FAILURE, KIDUserCreate(&I, &B, nullptr, EMsg));
    EXPECT_NE(nullptr, strstr(EMsg, "invalid credential name"));
  }
  // The script would have created this file, so its absence shows that none of the four names
  // started it.
  EXPECT_NE(0, access(Mark.c_str(), F_OK));
  // This manager is not in the KID table, so no table reset releases its strings.
  KUFree(reinterpret_cast<void **>(&I.CredCreateURL));
  KUFree(reinterpret_cast<void **>(&I.CredCreatePath));
}

TEST_F(KIDTest, UserCreateRunsCommandWithArguments)
{
  const std::string Out = Work + "/args";
  // The script prints each argument in brackets on a line of its own, so an empty, split or joined
  // argument would show.
  const std::string Exe =
      File("mkuser", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " + Out + "\n", 0755);
  kidm_t *I = Configure("CREATECREDURL=exec://" + Exe);
  ASSERT_NE(nullptr, I);
  kgcred_t *U = nullptr;
  kgcred_t *G = nullptr;
  // The name root is used because its user id is known to be 0, which gives the later lookup a
  // fixed result.
  ASSERT_EQ(SUCCESS, KUserAdd("root", &U));
  ASSERT_EQ(SUCCESS, KGroupAdd("staff", &G));
  // An id of -1 reaches the command as "-", the second argument expected below, while the group's
  // 50 is passed as a number.
  U->OID = -1;
  G->OID = 50;
  char EMsg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KIDUserCreate(I, U, G, EMsg)) << EMsg;
  EXPECT_EQ("[root]\n[-]\n[staff]\n[50]\n[-]\n", Read(Out));
  EXPECT_EQ(0, U->OID); // looked up after the command ran
  EXPECT_EQ(KCRED_NEVER_EXPIRES, U->ETime);
  EXPECT_EQ(KCRED_NEVER_EXPIRES, G->ETime);

  // A command that fails is reported.
  const std::string Bad = File("bad", "#!/bin/sh\nexit 3\n", 0755);
  // The old path is released before a new one is duplicated into the same field.
  KUFree(reinterpret_cast<void **>(&I->CredCreatePath));
  KUStrDup(&I->CredCreatePath, Bad.c_str());
  EXPECT_EQ(FAILURE, KIDUserCreate(I, U, nullptr, EMsg));
  EXPECT_STREQ("cannot read output of command", EMsg);
}

TEST_F(KIDTest, ShowNeverContainsKey)
{
  const std::string Src = File("ids", "user:bob\n", 0600);
  kidm_t *I = Configure("SERVER=file://" + Src + " RESETCREDLIST=user");
  ASSERT_NE(nullptr, I);
  // Both keys end in "secretkey", so one search in each output covers the manager's key and the
  // key of its peer record.
  I->CSKey = "topsecretkey";
  I->P.CSKey = "peersecretkey";
  I->Version = 2;

  std::string Text;
  ASSERT_EQ(SUCCESS, KIDShow(nullptr, nullptr, &Text, kfmHuman));
  EXPECT_NE(std::string::npos, Text.find("ID[idm]  State: 'Active'  Server: FILE:" + Src + "\n"));
  EXPECT_NE(std::string::npos, Text.find("  Version: 2\n"));
  EXPECT_NE(std::string::npos, Text.find("  CredResetList: user\n"));
  EXPECT_NE(std::string::npos, Text.find(" --- (updated on restart only)\n"));
  EXPECT_EQ(std::string::npos, Text.find("secretkey"));

  kxml_t *Root = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Root, "data"));
  ASSERT_EQ(SUCCESS, KIDShow(nullptr, Root, nullptr, kfmXML));
  std::string X;
  ASSERT_EQ(SUCCESS, KXMLToKString(Root, X, nullptr, TRUE, FALSE));
  // The element for the manager and the one for its peer are both present, so the search for the
  // keys covers both records.
  EXPECT_NE(std::string::npos, X.find("<id "));
  EXPECT_NE(std::string::npos, X.find("<psi"));
  EXPECT_NE(std::string::npos, X.find(Src));
  EXPECT_EQ(std::string::npos, X.find("secretkey"));
  KXMLDestroyE(&Root);
}

TEST_F(KIDTest, FileLoadAppliesRecords)
{
  kgcred_t *Old = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("carol", &Old));
  // carol is put into level 1 by hand, so the load has to take her out of that list as well as add
  // her to level 3.
  KUStrCpy(KSched.Admin[1].UName[0], "carol", KMAX_NAME);
  const std::string Src = File("ids",
                               "# comment\n"
                               "\n"
                               "user:alice FSTARGET=12.5 FSCAP=30% PRIORITY=7 ADMINLEVEL=2\n"
                               "user:carol ADMINLEVEL=3\n"
                               "user:dave ADMINLEVEL=9\n"
                               "account:proj FSCAP=4^\n"
                               "qos:gold QFLAGS=PREEMPTOR\n"
                               "widget:w1 X=1\n"
                               "rm:peer1 KEY=abc\n"
                               "FSTREE[x] <fstree>\n"
                               "user:intree\n"
                               "</fstree>\n",
                               0600);
  kidm_t *I = Configure("SERVER=file://" + Src);
  ASSERT_NE(nullptr, I);
  ASSERT_EQ(SUCCESS, KIDLoadCred(I));
  EXPECT_EQ(TRUE, I->LastRefreshWasSuccessful);
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), I->LastSuccessfulRefresh);

  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserFind("alice", &U));
  EXPECT_DOUBLE_EQ(12.5, U->F.FSTarget);
  EXPECT_DOUBLE_EQ(30.0, U->F.FSCap);
  EXPECT_EQ(kfstCapRel, U->F.FSCapMode);
  EXPECT_EQ(7, U->F.CredPriority);
  EXPECT_STREQ("alice", KSched.Admin[2].UName[0]);
  EXPECT_EQ(kcalAdmin2, U->Role);
  // carol moved from level 1 to level 3.
  EXPECT_STREQ("", KSched.Admin[1].UName[0]);
  EXPECT_STREQ("carol", KSched.Admin[3].UName[0]);
  // dave's level is out of range: nothing changes.
  ASSERT_EQ(SUCCESS, KUserFind("dave", &U));
  // The lists end at the first empty name, so the inner loop stops there.
  for (int L = 1; L <= 5; L++)
    for (int K = 0; KSched.Admin[L].UName[K][0] != '\0'; K++)
      EXPECT_STRNE("dave", KSched.Admin[L].UName[K]);
  // The line between the fstree tags looks like a user record but creates no user.
  EXPECT_EQ(FAILURE, KUserFind("intree", &U));

  kgcred_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KAcctFind("proj", &A));
  EXPECT_EQ(kfstCapAbs, A->F.FSCapMode);
  kpsi_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KPeerFind("peer1", TRUE, &P, FALSE));
  EXPECT_EQ("abc", P->CSKey);
  EXPECT_EQ(kpstNM, P->Type);

  // The seven are alice, carol, dave, proj, gold, the widget and peer1. Comments and empty lines
  // do not count, while the widget counts here and as a bad line.
  EXPECT_EQ(7, I->OCount[0]); // the tree block is not counted
  EXPECT_EQ(3, I->OCount[kxoUser]);
  EXPECT_EQ(1, I->OCount[kxoAcct]);
  EXPECT_EQ(1, I->OCount[KID_OCOUNT_BAD]);
  std::string Text;
  KIDShow(I, nullptr, &Text, kfmHuman);
  EXPECT_NE(std::string::npos, Text.find("  WARNING:  1 lines could not be processed\n"));
  EXPECT_NE(std::string::npos, Text.find("unknown object type 'widget'"));
}

// A source with the wrong owner or mode is still read and its ordinary attributes apply, but
// administrator levels, managers and peer keys in it are dropped and a message is left.
TEST_F(KIDTest, UntrustedSourceGrantsNothing)
{
  struct Row {
    const char *Name;
    mode_t Mode;
    uid_t Owner;
  } Rows[] = {
      {"writable by others", 0606, getuid()},
      {"writable by group", 0660, getuid()},
      {"owned by another user", 0600, 65534},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KIDTableReset();
    KPeerReset();
    // The level lists belong to KSched and outlast a reset of the manager table, so they are
    // emptied for each row.
    for (int L = 1; L <= 5; L++)
      KSched.Admin[L].UName[0][0] = '\0';
    const std::string Src = File("ids",
                                 "user:mallory ADMINLEVEL=1 FSTARGET=5\n"
                                 "acct:proj MANAGERS=mallory\n"
                                 "rm:peer2 KEY=stolen\n",
                                 R.Mode);
    // Giving a file to another user needs privileges. Without them the test is skipped here, and
    // since this is the last row the two mode rows have already been checked.
    if (R.Owner != getuid() && chown(Src.c_str(), R.Owner, static_cast<gid_t>(-1)) != 0)
      GTEST_SKIP() << "cannot change the owner of a file here";
    chmod(Src.c_str(), R.Mode);
    EXPECT_EQ(FALSE, KIDSourceIsTrusted(Src.c_str()));
    kidm_t *I = Configure("SERVER=file://" + Src);
    ASSERT_EQ(SUCCESS, KIDLoadCred(I));
    kgcred_t *U = nullptr;
    ASSERT_EQ(SUCCESS, KUserFind("mallory", &U));
    EXPECT_DOUBLE_EQ(5.0, U->F.FSTarget); // ordinary attributes still apply
    EXPECT_STREQ("", KSched.Admin[1].UName[0]);
    EXPECT_NE(kcalAdmin1, U->Role);
    kgcred_t *A = nullptr;
    ASSERT_EQ(SUCCESS, KAcctFind("proj", &A));
    EXPECT_EQ(nullptr, A->F.ManagerU[0]);
    kpsi_t *P = nullptr;
    // The peer itself is created; what is missing is its key.
    ASSERT_EQ(SUCCESS, KPeerFind("peer2", TRUE, &P, FALSE));
    EXPECT_TRUE(P->CSKey.empty());
    ASSERT_NE(nullptr, I->MB);
    EXPECT_NE(nullptr, strstr(I->MB->Data, "must be owned by root or the server user"));
  }
}

TEST_F(KIDTest, AdminLevelListHoldsAtMost64Names)
{
  std::string Body;
  // 67 users ask for level 4. The list takes u0 to u63, and the load still succeeds for the
  // others.
  for (int N = 0; N < KMAX_ADMINUSERS + 3; N++)
    Body += "user:u" + std::to_string(N) + " ADMINLEVEL=4\n";
  const std::string Src = File("ids", Body, 0600);
  kidm_t *I = Configure("SERVER=file://" + Src);
  ASSERT_EQ(SUCCESS, KIDLoadCred(I));
  const kadmin_t &A = KSched.Admin[4];
  EXPECT_STREQ("u0", A.UName[0]);
  EXPECT_STREQ("u63", A.UName[KMAX_ADMINUSERS - 1]);
  // The slot after the last name stays empty, so a loop that runs to the first empty name ends
  // even when the list is full.
  EXPECT_STREQ("", A.UName[KMAX_ADMINUSERS]);
}

// Pool threads look users up and read the administrator lists (under the administrator
// lock, shared) while the main thread loads levels and sets roles: ThreadSanitizer sees no
// race between them.
TEST_F(KIDTest, AdminListsAndUserLookupsAreSafeAgainstPoolReaders)
{
  std::string Body;
  // The levels go round from 1 to 5: lvl7 gets 1 + 7 % 5 = 3, the level expected for it at the
  // end.
  for (int N = 0; N < 20; N++)
    Body += "user:lvl" + std::to_string(N) + " ADMINLEVEL=" + std::to_string(1 + N % 5) + "\n";
  const std::string Src = File("ids", Body, 0600);
  kidm_t *I = Configure("SERVER=file://" + Src);
  ASSERT_NE(nullptr, I);

  std::atomic<bool> Stop{false};
  // The count gives the reads a use; its value is not checked, because it depends on timing.
  std::atomic<long> Seen{0};
  std::vector<std::thread> Readers;
  for (int T = 0; T < 3; T++) {
    Readers.emplace_back([&Stop, &Seen] {
      while (!Stop.load()) {
        kgcred_t *U = nullptr;
        if (KUserFind("lvl7", &U) == SUCCESS)
          Seen++;
        // Taken anew in each pass and released at its end, so the main thread gets a chance to
        // take the lock for writing.
        std::shared_lock<std::shared_mutex> Lock(KSchedAdminLock());
        for (int L = 1; L <= 5; L++)
          for (int K = 0; K < KMAX_ADMINUSERS && KSched.Admin[L].UName[K][0] != '\0'; K++)
            if (strcmp(KSched.Admin[L].UName[K], "lvl7") == 0)
              Seen++;
      }
    });
  }
  // The result is kept and not asserted here. A failing ASSERT would leave the function while the
  // threads are still joinable, and destroying such a thread ends the process.
  const bool Loaded = (KIDLoadCred(I) == SUCCESS);
  for (int N = 0; N < 20; N++) {
    kgcred_t *U = nullptr;
    if (KUserAdd(("role" + std::to_string(N)).c_str(), &U) == SUCCESS) {
      std::string Role = "admin" + std::to_string(1 + N % 5);
      KCredSetAttr(U, kxoUser, kcaRole, nullptr, Role.data(), nullptr, kdfString, kSet);
    }
  }
  // Has to come before the joins, because the readers loop until they see it.
  Stop.store(true);
  for (std::thread &T : Readers)
    T.join();

  ASSERT_TRUE(Loaded);
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserFind("lvl7", &U));
  EXPECT_EQ(kcalAdmin3, U->Role);
  // role9 got "admin5", from 1 + 9 % 5. Setting the role also has to put the name into the level 5
  // list, which the loop below looks for.
  ASSERT_EQ(SUCCESS, KUserFind("role9", &U));
  EXPECT_EQ(kcalAdmin5, U->Role);
  bool Listed = false;
  for (int K = 0; K < KMAX_ADMINUSERS && KSched.Admin[5].UName[K][0] != '\0'; K++)
    Listed = Listed || strcmp(KSched.Admin[5].UName[K], "role9") == 0;
  EXPECT_TRUE(Listed);
}

// Two loads swap the parts of two users: the first file names kept and not gone, the second gone
// and not kept. An FSCap of -1 marks a blocked user, and being reported again lifts it.
TEST_F(KIDTest, CreateCredResetAndBlock)
{
  kgcred_t *Kept = nullptr;
  kgcred_t *Gone = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("kept", &Kept));
  ASSERT_EQ(SUCCESS, KUserAdd("gone", &Gone));
  Kept->F.FSTarget = 40;
  Gone->F.FSCap = 9;
  const std::string Src = File("ids", "user:kept FSCAP=2%\nuser:newbie FSTARGET=1\n", 0600);
  kidm_t *I = Configure("SERVER=file://" + Src +
                        " CREATECRED=false RESETCREDLIST=user BLOCKCREDLIST=user");
  // Time moves on and the last refresh is placed 5 seconds back, so the load comes later than the
  // one before it.
  KSched.Time += 10;
  I->LastRefresh = static_cast<unsigned long>(KSched.Time - 5);
  ASSERT_EQ(SUCCESS, KIDLoadCred(I));
  kgcred_t *U = nullptr;
  // With CREATECRED=false a record for an unknown user does not create that user.
  EXPECT_EQ(FAILURE, KUserFind("newbie", &U));
  EXPECT_DOUBLE_EQ(0.0, Kept->F.FSTarget); // reset before the load
  EXPECT_DOUBLE_EQ(2.0, Kept->F.FSCap);
  EXPECT_DOUBLE_EQ(-1.0, Gone->F.FSCap); // not reported: blocked

  // Reported again: the block is lifted.
  File("ids", "user:gone\n", 0600);
  KSched.Time += 10;
  ASSERT_EQ(SUCCESS, KIDLoadCred(I));
  // The cap is 0 and not the 9 set at the start: the reset cleared the old value and this record
  // sets none.
  EXPECT_DOUBLE_EQ(0.0, Gone->F.FSCap);
  EXPECT_DOUBLE_EQ(-1.0, Kept->F.FSCap);
}

TEST_F(KIDTest, ExecLoadAndFailures)
{
  // The script puts its first argument into the user name, so finding arg_all shows that the
  // program was started with "all".
  const std::string Exe =
      File("idprog", "#!/bin/sh\necho \"user:arg_$1 FSTARGET=3\"\n", 0755);
  kidm_t *I = Configure("SERVER=exec://" + Exe + " TIMEOUT=5");
  ASSERT_EQ(SUCCESS, KIDLoadCred(I));
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserFind("arg_all", &U));
  EXPECT_DOUBLE_EQ(3.0, U->F.FSTarget);
  // TIMEOUT=5 does not stay at 5000000 microseconds: after the load the peer has 30 seconds.
  EXPECT_EQ(30000000UL, I->P.TimeoutInUSec);

  const std::string Bad = File("idbad", "#!/bin/sh\necho broken >&2\nexit 1\n", 0755);
  KUFree(reinterpret_cast<void **>(&I->P.Data));
  KUStrDup(&I->P.Data, Bad.c_str());
  const unsigned long Before = I->LastRefresh;
  // The clock moves so that a changed LastRefresh could be told from the old one.
  KSched.Time += 5;
  EXPECT_EQ(FAILURE, KIDLoadCred(I));
  EXPECT_EQ(FALSE, I->LastRefreshWasSuccessful);
  EXPECT_EQ(Before, I->LastRefresh) << "a failure counts for the schedule only when told to";
  I->UpdateRefreshOnFailure = TRUE;
  EXPECT_EQ(FAILURE, KIDLoadCred(I));
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), I->LastRefresh);
  ASSERT_NE(nullptr, I->MB);

  struct Row {
    const char *Name;
    KIDTypeEnum Type;
    KRMStateEnum State;
    const char *Path;
  } Rows[] = {
      {"no type", kidtNONE, krmsActive, "/x"},
      {"down", kidtFile, krmsDown, "/x"},
      {"no path", kidtFile, krmsActive, nullptr},
      {"missing file", kidtFile, krmsActive, "/no/such/file"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kidm_t J{};
    J.Type = R.Type;
    J.State = R.State;
    // Starts as TRUE so that each early failure has to clear it; a zeroed record would pass the
    // check without any work.
    J.LastRefreshWasSuccessful = TRUE;
    if (R.Path != nullptr)
      KUStrDup(&J.P.Data, R.Path);
    EXPECT_EQ(FAILURE, KIDLoadCred(&J));
    EXPECT_EQ(FALSE, J.LastRefreshWasSuccessful);
    kidm_t *JP = &J;
    // The record is local and outside the table, so it is given up here, row by row.
    KIDDestroy(&JP);
  }
}

// A source file with a bad owner or mode loses some of its attributes, but a program with one is
// not started at all, so the load fails and no user appears. All three modes include the owner's
// execute bit, so a missing permission to run is not the cause.
TEST_F(KIDTest, UntrustedProgramIsNotRun)
{
  const std::string Mark = Work + "/ran";
  const std::string Body = "#!/bin/sh\ntouch " + Mark + "\necho user:prog FSTARGET=1\n";
  struct Row {
    const char *Name;
    mode_t Mode;
    uid_t Owner;
  } Rows[] = {
      {"writable by others", 0757, getuid()},
      {"writable by group", 0775, getuid()},
      {"owned by another user", 0755, 65534},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Removes a marker left by an earlier row, which would otherwise look like a run in this one.
    unlink(Mark.c_str());
    KIDTableReset();
    const std::string Exe = File("idprog", Body, R.Mode);
    if (R.Owner != getuid() && chown(Exe.c_str(), R.Owner, static_cast<gid_t>(-1)) != 0)
      GTEST_SKIP() << "cannot change the owner of a file here";
    chmod(Exe.c_str(), R.Mode);
    kidm_t *I = Configure("SERVER=exec://" + Exe);
    ASSERT_NE(nullptr, I);
    EXPECT_EQ(FAILURE, KIDLoadCred(I));
    EXPECT_NE(0, access(Mark.c_str(), F_OK)) << "the program ran";
    kgcred_t *U = nullptr;
    EXPECT_EQ(FAILURE, KUserFind("prog", &U));
    ASSERT_NE(nullptr, I->MB);
    EXPECT_NE(nullptr, strstr(I->MB->Data, "not run"));
  }
}

TEST_F(KIDTest, OnlyTheRegularFileThatIsOpenedIsRead)
{
  // The link's target has an accepted owner and mode, so a refusal can come only from the path
  // being a link.
  const std::string Real = File("real", "user:viaLink ADMINLEVEL=1\n", 0600);
  const std::string Link = Work + "/link";
  ASSERT_EQ(0, symlink(Real.c_str(), Link.c_str()));
  const std::string Fifo = Work + "/fifo";
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
  // here.
  ASSERT_EQ(0, mkfifo(Fifo.c_str(), 0600));
  const std::string Dir = Work + "/dir";
  ASSERT_EQ(0, mkdir(Dir.c_str(), 0700));
  for (const std::string &Path : {Link, Fifo, Dir}) {
    SCOPED_TRACE(Path);
    KIDTableReset();
    kidm_t *I = Configure("SERVER=file://" + Path);
    ASSERT_NE(nullptr, I);
    EXPECT_EQ(FAILURE, KIDLoadCred(I)) << "a FIFO must not block and nothing but a file is read";
    kgcred_t *U = nullptr;
    EXPECT_EQ(FAILURE, KUserFind("viaLink", &U));
  }
}

// A failed load and a good one in the same second: the good one's credentials are reported
// and so not blocked; the ones it left out are.
TEST_F(KIDTest, TwoLoadsInOneSecondBlockOnlyWhatIsNotReported)
{
  kgcred_t *Kept = nullptr, *Gone = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("kept", &Kept));
  ASSERT_EQ(SUCCESS, KUserAdd("gone", &Gone));
  const std::string Src = Work + "/ids";
  // The source does not exist yet; the loop creates it after the first row.
  kidm_t *I = Configure("SERVER=file://" + Src + " BLOCKCREDLIST=user");
  ASSERT_NE(nullptr, I);
  struct Row {
    const char *Name;
    bool Present;
    int Want;
  } Rows[] = {
      {"first load fails", false, FAILURE},
      {"retry in the same second", true, SUCCESS},
      {"second good load in the same second", true, SUCCESS},
  };
  // KSched.Time is not advanced between the rows, so the three loads carry the same time.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    if (R.Present)
      File("ids", "user:kept FSTARGET=2\n", 0600);
    EXPECT_EQ(R.Want, KIDLoadCred(I));
    // Caps are compared after good loads; for the failed one the return value is the whole check.
    if (R.Want == SUCCESS) {
      EXPECT_DOUBLE_EQ(0.0, Kept->F.FSCap) << "a reported user was blocked";
      EXPECT_DOUBLE_EQ(-1.0, Gone->F.FSCap);
    }
  }
}

} // namespace

// A program reached through a link is judged where the link leads, and that program is the
// one run; the link itself is never taken for a trusted program.
TEST_F(KIDTest, ProgramIsJudgedWhereItsLinkLeads)
{
  const std::string Mark = Work + "/ran";
  const std::string Body = "#!/bin/sh\ntouch " + Mark + "\necho user:linked FSTARGET=1\n";
  struct Row {
    const char *Name;
    mode_t Mode;
    bool Runs;
  } Rows[] = {
      {"link to a trusted program", 0755, true},
      {"link to a program others may write", 0757, false},
      {"link to a program the group may write", 0775, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    unlink(Mark.c_str());
    KIDTableReset();
    // The user "linked" made by the first row would still be found in the later rows, where it
    // must be missing, so the credentials are reset too.
    KCredTableReset();
    const std::string Exe = File("realprog", Body, R.Mode);
    const std::string Link = Work + "/idlink";
    // symlink fails when the name exists, so the link of the previous row goes first.
    unlink(Link.c_str());
    ASSERT_EQ(0, symlink(Exe.c_str(), Link.c_str()));
    // The link gives FALSE even in the row where its target gives TRUE and is run. The load
    // therefore has to judge the resolved path and not the configured one.
    EXPECT_EQ(FALSE, KIDSourceIsTrusted(Link.c_str()));
    EXPECT_EQ(R.Runs ? TRUE : FALSE, KIDSourceIsTrusted(Exe.c_str()));
    kidm_t *I = Configure("SERVER=exec://" + Link);
    ASSERT_NE(nullptr, I);
    EXPECT_EQ(R.Runs ? SUCCESS : FAILURE, KIDLoadCred(I));
    // The marker is tested apart from the load result, so a program that ran before the load was
    // refused would be noticed.
    EXPECT_EQ(R.Runs, access(Mark.c_str(), F_OK) == 0);
    kgcred_t *U = nullptr;
    EXPECT_EQ(R.Runs ? SUCCESS : FAILURE, KUserFind("linked", &U));
  }
}
