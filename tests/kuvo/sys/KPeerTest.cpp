/*
 * Exercises the table of peer records through adding, finding, copying, key lookup, on-demand
 * entries from private configuration text, threads and a fork. Adding hands out a pointer to the
 * table's own entry, so many checks compare pointers to prove that a lookup reached one particular
 * entry rather than an equal one. The tests fill entries in by direct writes while no other thread
 * uses the table, and go through the table's calls once threads share it. The scheduler state, the
 * table and the test users are global, so the fixture resets them around each case.
 */
#include "KPeer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KCfgPrivate.h"
#include "KSchedAdmin.h"
#include "KSysAuth.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KSysTestUtil.h"
#include "KTestUsers.h"
#include "kuvo-global.h"

namespace {

class KPeerTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KPeerReset();
    KTestUsers::Start();
  }
  void TearDown() override
  {
    KPeerReset();
    KCfgPvtReset();
    KTestUsers::Stop();
    KSchedReset();
  }

  // Returns the table's own entry, so later writes through the pointer change what lookups see.
  // The type is written after the add and outside the table's calls, so call this only while no
  // other thread uses the table. A failed add is recorded but does not end the test, and null is
  // returned.
  kpsi_t *Add(const char *Name, KPeerServiceEnum Type = kpstNONE)
  {
    kpsi_t *P = nullptr;
    EXPECT_EQ(SUCCESS, KPeerAdd(Name, &P));
    if (P != nullptr)
      P->Type = Type;
    return P;
  }
};

} // namespace

TEST_F(KPeerTest, FindSeesOnlyTheRightKinds)
{
  kpsi_t *Sched = Add("grid", kpstSC);
  kpsi_t *RM = Add("pbs1", kpstNM);
  kpsi_t *Client = Add("alice");

  struct Row {
    const char *Name;
    const char *Lookup;
    kbool_t AllowRM;
    kpsi_t *Want;
  };
  // A plain name reaches clients, and resource managers only with AllowRM; a scheduler needs the
  // "PEER:" prefix. The same entry "grid" is therefore missed in the first row and found in the
  // second.
  const Row Rows[] = {
    {"plain name of a scheduler", "grid", FALSE, nullptr},
    {"peer name of a scheduler", "PEER:grid", FALSE, Sched},
    {"prefix in any case", "peer:GRID", FALSE, Sched},
    {"resource manager allowed", "pbs1", TRUE, RM},
    {"resource manager not allowed", "pbs1", FALSE, nullptr},
    {"plain client, any case", "ALICE", FALSE, Client},
    {"unknown", "nobody", TRUE, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Starts as a non-null marker, so a failed lookup passes only if it really sets the pointer to
    // null.
    kpsi_t *P = reinterpret_cast<kpsi_t *>(1);
    EXPECT_EQ(R.Want != nullptr ? SUCCESS : FAILURE, KPeerFind(R.Lookup, R.AllowRM, &P, FALSE));
    EXPECT_EQ(R.Want, P);
  }
  kpsi_t *P = nullptr;
  EXPECT_EQ(FAILURE, KPeerFind(nullptr, FALSE, &P, FALSE));
  EXPECT_EQ(FAILURE, KPeerFind("alice", FALSE, nullptr, FALSE));
}

TEST_F(KPeerTest, FindByHost)
{
  // An entry without host or address is added first: the host search has to pass over empty texts
  // instead of stopping at them.
  kpsi_t *NoHost = Add("first", kpstSC);
  (void)NoHost;
  kpsi_t *ByName = Add("second", kpstSC);
  snprintf(ByName->HostName, sizeof(ByName->HostName), "Node7.Example");
  kpsi_t *ByAddr = Add("third", kpstSC);
  // The host name differs from the address searched for, so only the IPAddr field can give the
  // match.
  snprintf(ByAddr->HostName, sizeof(ByAddr->HostName), "elsewhere.invalid");
  snprintf(ByAddr->IPAddr, sizeof(ByAddr->IPAddr), "127.0.0.1");

  kpsi_t *P = nullptr;
  EXPECT_EQ(SUCCESS, KPeerFind("PEER:node7.example", FALSE, &P, TRUE));
  EXPECT_EQ(ByName, P);
  EXPECT_EQ(SUCCESS, KPeerFind("PEER:127.0.0.1", FALSE, &P, TRUE));
  EXPECT_EQ(ByAddr, P);
  // A peer search by host does not match names.
  EXPECT_EQ(FAILURE, KPeerFind("PEER:second", FALSE, &P, TRUE));
  // Without the prefix the host flag makes it a search by name over every kind.
  EXPECT_EQ(SUCCESS, KPeerFind("second", FALSE, &P, TRUE));
  EXPECT_EQ(ByName, P);
}

TEST_F(KPeerTest, BogusEntryIsNotFound)
{
  kpsi_t *P = Add("mallory");
  // The entry stays in the table under its name; the flag alone makes the lookup pass over it.
  P->IsBogus = TRUE;
  kpsi_t *Q = nullptr;
  EXPECT_EQ(FAILURE, KPeerFind("mallory", FALSE, &Q, FALSE));
  EXPECT_EQ(nullptr, Q);
}

TEST_F(KPeerTest, AddIsCaseSensitiveAndFindTakesTheFirst)
{
  kpsi_t *Lower = Add("bob");
  kpsi_t *Again = nullptr;
  ASSERT_EQ(SUCCESS, KPeerAdd("bob", &Again));
  EXPECT_EQ(Lower, Again);
  kpsi_t *Upper = Add("BOB");
  EXPECT_NE(Lower, Upper);
  kpsi_t *P = nullptr;
  // "Bob" equals neither stored spelling, and without regard to case it matches both, so the order
  // of adding decides: "bob" came before "BOB".
  ASSERT_EQ(SUCCESS, KPeerFind("Bob", FALSE, &P, FALSE));
  EXPECT_EQ(Lower, P);
}

TEST_F(KPeerTest, TableHoldsTwentyNames)
{
  for (int i = 0; i < KMAX_PEER; i++) {
    std::string N = "peer" + std::to_string(i);
    kpsi_t *P = nullptr;
    ASSERT_EQ(SUCCESS, KPeerAdd(N.c_str(), &P)) << N;
  }
  // The marker shows that a refused add sets the caller's pointer to null instead of leaving it as
  // it was.
  kpsi_t *P = reinterpret_cast<kpsi_t *>(1);
  EXPECT_EQ(FAILURE, KPeerAdd("one-too-many", &P));
  EXPECT_EQ(nullptr, P);
  // An existing name is still found when the table is full.
  EXPECT_EQ(SUCCESS, KPeerAdd("peer7", &P));
  EXPECT_STREQ("peer7", P->Name);
  EXPECT_EQ(FAILURE, KPeerAdd(nullptr, &P));
  EXPECT_EQ(FAILURE, KPeerAdd("x", nullptr));
}

TEST_F(KPeerTest, LongNamesAreCutTheSameWayForAddAndFind)
{
  std::string Long(80, 'n');
  kpsi_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KPeerAdd(Long.c_str(), &P));
  // The 80 characters are cut to 63. The second add must cut before it compares: the full 80 would
  // never equal the stored 63, and a second entry would appear.
  EXPECT_EQ(63u, strlen(P->Name));
  kpsi_t *Q = nullptr;
  EXPECT_EQ(SUCCESS, KPeerAdd(Long.c_str(), &Q));
  EXPECT_EQ(P, Q);
  EXPECT_EQ(SUCCESS, KPeerFind(Long.c_str(), FALSE, &Q, FALSE));
  EXPECT_EQ(P, Q);
}

TEST_F(KPeerTest, DupGivesTheCopyItsOwnTexts)
{
  ksocket_t Sock;
  kpsi_t Src{};
  snprintf(Src.Name, sizeof(Src.Name), "grid");
  Src.Type = kpstSC;
  Src.Port = 4242;
  Src.CSAlgo = kcsaHMAC64;
  // The copy takes over this pointer, not the socket behind it. The socket lives on the stack, so
  // releasing the copy must not delete it.
  Src.S = &Sock;
  snprintf(Src.HostName, sizeof(Src.HostName), "h1");
  snprintf(Src.BackupHost, sizeof(Src.BackupHost), "h2");
  snprintf(Src.IPAddr, sizeof(Src.IPAddr), "10.0.0.1");
  Src.CSKey = "k";
  Src.RID = "rid";
  snprintf(Src.Version, sizeof(Src.Version), "5.0");

  // A null pointer asks for a newly allocated record, which the caller then owns; a pointer to a
  // record, as with Dst below, has that record filled in place.
  kpsi_t *Copy = nullptr;
  ASSERT_EQ(SUCCESS, KPeerDup(&Copy, &Src));
  ASSERT_NE(nullptr, Copy);
  EXPECT_STREQ("grid", Copy->Name);
  EXPECT_EQ(4242, Copy->Port);
  EXPECT_EQ(kcsaHMAC64, Copy->CSAlgo);
  EXPECT_EQ(&Sock, Copy->S);
  EXPECT_STREQ("h1", Copy->HostName);
  EXPECT_STREQ("h2", Copy->BackupHost);
  EXPECT_EQ("k", Copy->CSKey);
  EXPECT_EQ("rid", Copy->RID);

  // Releasing the copy leaves the source intact.
  EXPECT_EQ(SUCCESS, KPeerFree(Copy));
  EXPECT_EQ("", Copy->CSKey);
  EXPECT_STREQ("", Copy->HostName);
  delete Copy;
  EXPECT_STREQ("h1", Src.HostName);
  EXPECT_EQ("k", Src.CSKey);
  EXPECT_STREQ("5.0", Src.Version);

  // Into an existing record.
  kpsi_t Dst{};
  kpsi_t *DP = &Dst;
  ASSERT_EQ(SUCCESS, KPeerDup(&DP, &Src));
  EXPECT_EQ(&Dst, DP);
  EXPECT_EQ("rid", Dst.RID);

  EXPECT_EQ(FAILURE, KPeerDup(nullptr, &Src));
  EXPECT_EQ(FAILURE, KPeerDup(&DP, nullptr));
  EXPECT_EQ(FAILURE, KPeerFree(nullptr));
}

TEST_F(KPeerTest, AddCopyPublishesACompleteEntry)
{
  kpsi_t Src{};
  snprintf(Src.Name, sizeof(Src.Name), "grid");
  Src.Type = kpstSC;
  Src.CSKey = "grid-key";
  snprintf(Src.HostName, sizeof(Src.HostName), "h1");

  kpsi_t *P = nullptr;
  // The entry takes its name from the argument and everything else checked here from the source,
  // whose own name "grid" stays unchanged.
  ASSERT_EQ(SUCCESS, KPeerAddCopy("remote1", &Src, &P));
  EXPECT_STREQ("remote1", P->Name);
  EXPECT_EQ("grid-key", P->CSKey);
  EXPECT_STREQ("h1", P->HostName);
  kpsi_t *Q = nullptr;
  EXPECT_EQ(SUCCESS, KPeerFind("PEER:remote1", FALSE, &Q, FALSE));
  EXPECT_EQ(P, Q);
  EXPECT_STREQ("grid", Src.Name);
}

TEST_F(KPeerTest, AddCopyNeverReplacesAnEntry)
{
  kpsi_t *B = Add("peerb", kpstSC);
  ASSERT_NE(nullptr, B);
  B->CSKey = "b-key";
  snprintf(B->HostName, sizeof(B->HostName), "b.example");

  kpsi_t A{};
  snprintf(A.Name, sizeof(A.Name), "peera");
  A.Type = kpstSC;
  A.CSKey = "a-key";
  snprintf(A.HostName, sizeof(A.HostName), "a.example");

  // Plain adding treats "PEERB" as a new name, but adding a copy refuses it as well: lookups
  // ignore case, so the two entries would answer to the same name.
  for (const char *Name : {"peerb", "PEERB"}) {
    SCOPED_TRACE(Name);
    kpsi_t *P = B;
    EXPECT_EQ(FAILURE, KPeerAddCopy(Name, &A, &P));
    EXPECT_EQ(nullptr, P);
    EXPECT_EQ("b-key", B->CSKey);
    EXPECT_STREQ("b.example", B->HostName);
    EXPECT_STREQ("peerb", B->Name);
  }
  // A new name still gets its copy.
  kpsi_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KPeerAddCopy("peerc", &A, &P));
  EXPECT_EQ("a-key", P->CSKey);
}

TEST_F(KPeerTest, FindKeyCopiesTheKeyOfAPeerOnly)
{
  kpsi_t *G = Add("grid", kpstSC);
  G->CSKey = "grid-key";
  G->CSAlgo = kcsaHMACSHA2;
  snprintf(G->HostName, sizeof(G->HostName), "127.0.0.1");
  // Without a key the peer counts as not found, even though its entry exists.
  Add("keyless", kpstSC);

  char Key[256];
  kpsi_t *P = nullptr;
  KChecksumAlgoEnum Algo = kcsaNONE;
  // The name comes without the "PEER:" prefix and still finds a scheduler, unlike in the general
  // lookup; the TRUE in the next call searches by host instead.
  ASSERT_EQ(SUCCESS, KPeerFindKey("GRID", FALSE, &P, Key, sizeof(Key), &Algo));
  EXPECT_EQ(G, P);
  EXPECT_STREQ("grid-key", Key);
  EXPECT_EQ(kcsaHMACSHA2, Algo);
  ASSERT_EQ(SUCCESS, KPeerFindKey("127.0.0.1", TRUE, &P, Key, sizeof(Key), &Algo));
  EXPECT_EQ(G, P);

  // Key and P still hold the results of the successful call before, so these checks show that a
  // failure clears both.
  EXPECT_EQ(FAILURE, KPeerFindKey("keyless", FALSE, &P, Key, sizeof(Key), &Algo));
  EXPECT_EQ(nullptr, P);
  EXPECT_STREQ("", Key);
  EXPECT_EQ(FAILURE, KPeerFindKey("nobody", FALSE, &P, Key, sizeof(Key), &Algo));
  // A key that does not fit is not cut.
  EXPECT_EQ(FAILURE, KPeerFindKey("grid", FALSE, &P, Key, 4, &Algo));
}

TEST_F(KPeerTest, ReadersNeverSeeAHalfWrittenEntry)
{
  // One thread adds while another looks every name up; every entry found is complete.
  std::thread Writer([] {
    for (int i = 0; i < KMAX_PEER; i++) {
      std::string N = "writer-entry-" + std::to_string(i);
      kpsi_t Src{};
      // The port is derived from the index, so entry 7 must show 1007; an entry visible before its
      // port was written would show another value.
      Src.Port = 1000 + i;
      kpsi_t *P = nullptr;
      KPeerAddCopy(N.c_str(), &Src, &P);
    }
  });
  int Seen = 0;
  while (Seen < KMAX_PEER) {
    // The count starts again with each pass, so the loop ends only when a single pass finds every
    // entry.
    Seen = 0;
    for (int i = 0; i < KMAX_PEER; i++) {
      std::string N = "writer-entry-" + std::to_string(i);
      kpsi_t *P = nullptr;
      if (KPeerFind(N.c_str(), FALSE, &P, FALSE) == SUCCESS) {
        EXPECT_EQ(1000 + i, P->Port);
        Seen++;
      }
    }
  }
  Writer.join();
}

TEST_F(KPeerTest, LookupOnDemandChangesOnlyThePeerTable)
{
  // No entry is added by hand: the lookups below have to create rm3 and DEFAULT from this text.
  // The other settings in it are bait that must not reach the scheduler's state.
  KUStrDup(&KSched.PvtConfigBuffer, "CLIENTCFG[RM:rm3] KEY=k3 AUTH=admin1 DROPBADREQUEST=TRUE\n"
                                    "CLIENTCFG[RM:DEFAULT] DROPBADREQUEST=TRUE\n"
                                    "MONGOPASSWORD db-secret\n"
                                    "MESSAGEQUEUESECRETKEY bus-secret\n");
  kpsi_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KPeerFind("PEER:rm3", FALSE, &P, FALSE));
  EXPECT_STREQ("rm3", P->Name);
  EXPECT_EQ(kpstNM, P->Type);
  EXPECT_EQ("k3", P->CSKey);
  EXPECT_EQ(kcalAdmin1, P->RIndex);
  ASSERT_EQ(SUCCESS, KPeerFind("PEER:DEFAULT", FALSE, &P, FALSE));

  // No secret, default or administrator of the scheduler was set from the lookup.
  EXPECT_EQ("", KSched.MongoPassword);
  EXPECT_EQ("", KSched.MessageQueueSecretKeyEnc);
  EXPECT_FALSE(KSched.DefaultDropBadRequest);
  // AUTH=admin1 sets the level on the peer's entry only, so its name must not turn up in the user
  // list of any administrator level.
  for (int L = kcalAdmin1; L <= kcalAdmin5; L++) {
    for (const auto &U : KSched.Admin[L].UName) {
      EXPECT_STRNE("PEER:rm3", U);
    }
  }
}

// Intake threads add peers (found on demand), administrators and users while the main
// thread reads the same tables; run under ThreadSanitizer this shows the locks hold.
TEST_F(KPeerTest, IntakeThreadsAddWhileTheMainThreadReads)
{
  std::string Pvt;
  for (int I = 0; I < 8; I++)
    Pvt += "CLIENTCFG[RM:rm" + std::to_string(I) + "] KEY=key" + std::to_string(I) + "\n";
  KUStrDup(&KSched.PvtConfigBuffer, Pvt.c_str());
  kpsi_t *Grid = Add("grid", kpstSC);
  Grid->CSKey = "grid-key";

  std::atomic<bool> Stop{false};
  std::vector<std::thread> Intake;
  for (int T = 0; T < 4; T++) {
    Intake.emplace_back([T, &Stop] {
      char Key[256];
      for (int I = 0; !Stop.load(); I++) {
        kpsi_t *P = nullptr;
        KChecksumAlgoEnum Algo = kcsaNONE;
        // Each thread starts at a different name and walks round all eight, so they compete to
        // create the same entries: thread 3 in its round 6 asks for rm1.
        std::string N = "rm" + std::to_string((T + I) % 8);
        if (KPeerFindKey(N.c_str(), FALSE, &P, Key, sizeof(Key), &Algo) == SUCCESS) {
          // Cutting off "rm" leaves the number, so rm5 must come with key5.
          EXPECT_EQ("key" + N.substr(2), std::string(Key));
        }
        // The result is not checked, because the main thread keeps changing this key; the call is
        // there to read it during the change.
        KPeerFindKey("grid", FALSE, &P, Key, sizeof(Key), &Algo);
        kbitmap_t Bits;
        KSysGetAuth("PEER:grid", kcsNONE, &Bits);
        long OID = 0;
        KCredDirUserFindOID("alice", &OID);
      }
    });
  }

  // The main thread: configuration changes and reads.
  struct Ctx { int I; };
  for (int I = 0; I < 300; I++) {
    Ctx C{I};
    // With the intake threads running, the key is changed through a callback instead of the direct
    // write used before they started.
    KPeerUpdate(Grid, [](kpsi_t *P, void *X) {
      P->CSKey = "grid-key-" + std::to_string(static_cast<Ctx *>(X)->I);
    }, &C);
    // The 70 names repeat over the 300 rounds. As 70 is even, a name keeps its level: user0 comes
    // in rounds 0, 70 and 140, always as kcalAdmin2.
    std::string Name = "PEER:user" + std::to_string(I % 70);
    KSchedAddAdmin(Name.c_str(), (I % 2 == 0) ? kcalAdmin2 : kcalAdmin3);
    KTestUsers::Set("alice", 1000 + I);
    kpsi_t *P = nullptr;
    KPeerFind("PEER:rm1", FALSE, &P, FALSE);
  }
  Stop.store(true);
  for (std::thread &T : Intake)
    T.join();

  // The threads are joined by now, so the entries' keys can be read directly through the pointers.
  for (int I = 0; I < 8; I++) {
    SCOPED_TRACE(I);
    kpsi_t *P = nullptr;
    std::string N = "PEER:rm" + std::to_string(I);
    ASSERT_EQ(SUCCESS, KPeerFind(N.c_str(), FALSE, &P, FALSE));
    EXPECT_EQ("key" + std::to_string(I), P->CSKey);
  }
  long OID = 0;
  ASSERT_EQ(SUCCESS, KCredDirUserFindOID("alice", &OID));
  // The last round has I = 299, which set 1000 + 299.
  EXPECT_EQ(1299, OID);
}


// Across the user-interface child's fork the forking thread holds the table's lock; the
// child, where that thread's hold means nothing, adds and looks peers up with a fresh lock.
TEST_F(KPeerTest, ForkedChildUsesTheTableWithAFreeLock)
{
  Add("before-fork", kpstNONE)->Port = 4711;
  KPeerForkPrepare();
  // Writes out buffered output first, so that the child does not inherit a second copy of it.
  fflush(nullptr);
  pid_t Child = fork();
  if (Child == 0) {
    // Has to come before the child's first use of the table, because the lock was taken before the
    // fork.
    KPeerForkChild();
    kpsi_t *P = nullptr;
    if (KPeerFind("before-fork", FALSE, &P, FALSE) == FAILURE || P->Port != 4711)
      _exit(1);
    if (KPeerAdd("in-child", &P) == FAILURE)
      _exit(2);
    // The exit code names the step that failed (1 finding the old entry, 2 adding, 3 finding the
    // new one), since a failed check in the child would not reach the parent's test result.
    _exit(KPeerFind("in-child", FALSE, &P, FALSE) == SUCCESS ? 0 : 3);
  }
  // Runs before the check of the fork's result, so the lock is given back even when the fork
  // failed and the test ends there.
  KPeerForkParent();
  ASSERT_GT(Child, 0);
  int Status = ksystest::WaitOrKill(Child);
  EXPECT_TRUE(ksystest::ExitedWith(Status, 0)) << Status;
  // The parent's lock is free again: a writer gets it.
  EXPECT_NE(nullptr, Add("after-fork"));
}
