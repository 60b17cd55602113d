/*
 * Drives one command to a peer manager from call to result through __KMDoCommand, and checks the
 * driver's function table and the release of slot data on a table reset. The fixture supplies the
 * manager R, named peer1; a test queues a reply with Answer, issues the command, then compares the
 * request recorded in KMICalls with the response, status code, message and manager state that came
 * back. Refused commands are recognised by KMICalls not growing. One test replaces the network
 * exchange with a local script.
 */
#include "KMI.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KMITestUtil.h"
#include "KRM.h"
#include "KTestLog.h"

class KMICmdTest : public KMITestFixture {};

namespace {
// The release hook is a plain function pointer with no context argument, so what it sees has to be
// kept at namespace scope and reset at the start of the test.
std::vector<std::string> ReleasedSlots;
bool ReleasedAll = true;

// The peer driver's release, recording the slots it saw and whether their data went.
int RecordingRelease(krm_t *M)
{
  // KMFree runs first because the checks below are about what it leaves behind. The slot's name
  // must still be readable at that point.
  const int RC = KMFree(M);
  ReleasedSlots.push_back(M->Name);
  // The result is and-ed in, so one slot with a pointer left over keeps the flag false whatever
  // later slots show.
  ReleasedAll = ReleasedAll && M->Kuvo.CData == nullptr && M->Kuvo.WData == nullptr &&
                M->P[0].S == nullptr && M->P[1].S == nullptr;
  return RC;
}
} // namespace

TEST_F(KMICmdTest, TableResetReleasesThePeerReplyAndSocketsOfUsedSlots)
{
  ReleasedSlots.clear();
  ReleasedAll = true;
  KRMSetSlotRelease(RecordingRelease);
  ASSERT_EQ(SUCCESS, KXMLFromString(&R->Kuvo.CData, "<Data><node name=\"n1\"/></Data>"));
  // Both fields now point at one tree, as after a real load, so the release has to free it once
  // and clear both.
  R->Kuvo.WData = R->Kuvo.CData;
  ASSERT_EQ(SUCCESS, KSUCreate(&R->P[0].S));
  krm_t *Other = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("other", &Other));
  // The second slot holds its socket at index 1 and the first at index 0, so both socket positions
  // are covered.
  ASSERT_EQ(SUCCESS, KSUCreate(&Other->P[1].S));

  KRMTableReset();
  EXPECT_EQ((std::vector<std::string>{"peer1", "other"}), ReleasedSlots)
    << "each used slot once, unused slots never";
  EXPECT_TRUE(ReleasedAll);
  EXPECT_STREQ("", KRM[0].Name);
  EXPECT_EQ(nullptr, KRM[0].Kuvo.CData);
  // The hook belongs to the slot table, not to the fixture, so it is taken out again before other
  // tests reset the table.
  KRMSetSlotRelease(nullptr);
}

TEST_F(KMICmdTest, LoadModuleFillsTheServedSlotsAndEmptiesTheOthers)
{
  EXPECT_EQ(FAILURE, KMLoadModule(nullptr));
  krmfunc_t F;
  // The value 1 is a non-null marker that is never called. It lets the test tell a slot the driver
  // sets to null, such as JobSuspend, from one it leaves alone, such as RMStart.
  F.JobSuspend = reinterpret_cast<int (*)(kjob_t *, krm_t *, char *, int *)>(1);
  F.QueueQuery = reinterpret_cast<int (*)(krm_t *, int *, char *, KStatusCodeEnum *)>(1);
  F.RMStart = reinterpret_cast<int (*)(krm_t *, const char *, char *, KStatusCodeEnum *)>(1);
  ASSERT_EQ(SUCCESS, KMLoadModule(&F));
  EXPECT_EQ(TRUE, F.IsInitialized);
  EXPECT_EQ(&KMClusterQuery, F.ClusterQuery);
  EXPECT_EQ(&KMWorkloadQuery, F.WorkloadQuery);
  EXPECT_EQ(&KMGetData, F.GetData);
  EXPECT_EQ(&KMDataIsLoaded, F.DataIsLoaded);
  EXPECT_EQ(&KMJobStart, F.JobStart);
  EXPECT_EQ(&KMJobSubmit, F.JobSubmit);
  EXPECT_EQ(&KMFailure, F.RMFailure);
  EXPECT_EQ(&KMInitialize, F.RMInitialize);
  EXPECT_EQ(&KMSystemModify, F.SystemModify);
  EXPECT_EQ(nullptr, F.JobSuspend);
  EXPECT_EQ(nullptr, F.QueueQuery);
  EXPECT_EQ(nullptr, F.JobResume);
  // A slot the driver does not serve keeps what the table had.
  EXPECT_NE(nullptr, F.RMStart);
}

TEST_F(KMICmdTest, RequestCarriesThePeerAddressLabelRequestorAndATimeLimitOfAtLeastThreeSeconds)
{
  // Times are in microseconds. An unset 0 and a configured 1000000 are both raised to 3000000,
  // while 5000000 is above the floor and goes through unchanged.
  struct Row { const char *Name; unsigned long Configured; long Want; };
  const Row Rows[] = {{"unset", 0, 3000000}, {"one second", 1000000, 3000000},
                      {"five seconds", 5000000, 5000000}};
  R->P[0].RID = "PEER:home";
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KMICalls.clear();
    R->P[0].TimeoutInUSec = Rw.Configured;
    // The buffer and the status code start with wrong values, so the checks at the end pass just
    // when a successful command writes both.
    char Resp[64] = "x";
    KStatusCodeEnum SC = kscBadParam;
    Answer("<Data>hello</Data>");
    ASSERT_EQ(SUCCESS, __KMDoCommand(R, &R->P[0], kcsKSchedCtl, "<Request/>", Resp, sizeof(Resp),
                                     nullptr, &SC));
    ASSERT_EQ(1u, KMICalls.size());
    EXPECT_EQ(Rw.Want, KMICalls[0].Timeout);
    EXPECT_EQ("peerhost", KMICalls[0].Host);
    EXPECT_EQ(4242, KMICalls[0].Port);
    EXPECT_EQ("RM:peer1", KMICalls[0].Label);
    EXPECT_EQ("PEER:home", KMICalls[0].RID);
    EXPECT_EQ("s3cr3tkey", KMICalls[0].Key);
    EXPECT_EQ(kcsKSchedCtl, KMICalls[0].Svc);
    EXPECT_STREQ("hello", Resp);
    EXPECT_EQ(kscNoError, SC);
  }
}

TEST_F(KMICmdTest, NonBlockingMarkIsConsumedBySentRequestsAndKeptByRefusedOnes)
{
  R->P[0].IsNonBlocking = TRUE;
  ASSERT_EQ(SUCCESS, __KMDoCommand(R, &R->P[0], kcsKJobCtl, "<Request/>", nullptr, 0, nullptr,
                                   nullptr));
  // The mark is not set again before this call, so a blocking request here proves that the first
  // one cleared it.
  ASSERT_EQ(SUCCESS, __KMDoCommand(R, &R->P[0], kcsKJobCtl, "<Request/>", nullptr, 0, nullptr,
                                   nullptr));
  ASSERT_EQ(2u, KMICalls.size());
  EXPECT_TRUE(KMICalls[0].NonBlocking);
  EXPECT_FALSE(KMICalls[1].NonBlocking) << "one-shot";

  R->P[0].IsNonBlocking = TRUE;
  // A disabled manager is refused before the exchange, so the mark stays set for the next request
  // that is really sent.
  R->State = krmsDisabled;
  char EMsg[KMAX_LINE];
  EXPECT_EQ(FAILURE, __KMDoCommand(R, &R->P[0], kcsKJobCtl, "<Request/>", nullptr, 0, EMsg,
                                   nullptr));
  EXPECT_STREQ("RM 'peer1' disabled", EMsg);
  EXPECT_EQ(TRUE, R->P[0].IsNonBlocking);
  EXPECT_EQ(2u, KMICalls.size()) << "nothing sent for a disabled manager";
}

TEST_F(KMICmdTest, DisabledPartitionSendsNothingAndTakesTheManagerDown)
{
  R->PtIndex = 2;
  bmset(&KPar[2].Flags, kpfDisablePartitionRM);
  KStatusCodeEnum SC = kscNoError;
  // The old text shows that the message is emptied on this path. The caller gets FAILURE with no
  // message and no error code, and the state change is what tells it why.
  char EMsg[KMAX_LINE] = "old";
  EXPECT_EQ(FAILURE,
            __KMDoCommand(R, &R->P[0], kcsKSchedCtl, "<Request/>", nullptr, 0, EMsg, &SC));
  // The partition table is global, so the flag is removed before it can affect other tests.
  bmunset(&KPar[2].Flags, kpfDisablePartitionRM);
  EXPECT_TRUE(KMICalls.empty());
  EXPECT_EQ(krmsDown, R->State);
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(kscNoError, SC);
}

TEST_F(KMICmdTest, BadArgumentsAreRefused)
{
  char EMsg[KMAX_LINE];
  KStatusCodeEnum SC = kscNoError;
  // Three calls break one argument at a time: no manager, no peer entry, and kcsNONE as the
  // service.
  EXPECT_EQ(FAILURE, __KMDoCommand(nullptr, &R->P[0], kcsKSchedCtl, "", nullptr, 0, EMsg, &SC));
  EXPECT_STREQ("internal error - invalid parameters in command request", EMsg);
  EXPECT_EQ(kscBadParam, SC);
  EXPECT_EQ(FAILURE, __KMDoCommand(R, nullptr, kcsKSchedCtl, "", nullptr, 0, EMsg, &SC));
  EXPECT_EQ(FAILURE, __KMDoCommand(R, &R->P[0], kcsNONE, "", nullptr, 0, EMsg, &SC));
  EXPECT_TRUE(KMICalls.empty());
}

TEST_F(KMICmdTest, FailureStatusesMapToStatusCodesMessagesAndState)
{
  struct Row {
    const char *Name;
    long Status;
    const char *Data;
    KStatusCodeEnum WantSC;
    const char *WantMsg;
    KRMStateEnum WantState;
  };
  const Row Rows[] = {
    {"unreachable", 230, "", kscNoEnt,
     "cannot connect to peer at peerhost:4242 - check configuration/firewalls", krmsDown},
    {"no exchange at all", 0, "", kscNoEnt,
     "cannot connect to peer at peerhost:4242 - check configuration/firewalls", krmsDown},
    {"refused requestor", 721, "", kscNoAuth, "from client", krmsActive},
    {"other", 500, "", kscRemoteFailure, "from client", krmsActive},
    {"refusal status of the peer itself", 424, "", kscNoAuth, "from client", krmsActive},
    // A refusal is known from the status alone: a text that reads like one under the
    // unreached status is still an unreached peer.
    {"refusal text without the status", 230, "", kscNoEnt,
     "cannot connect to peer at peerhost:4242 - check configuration/firewalls", krmsDown},
    {"reply text wins", 230, "<Data>go away</Data>", kscNoEnt, "message from peer1: go away",
     krmsDown},
    {"reply text on refusal", 721, "<Data>ERROR: bad key</Data>", kscNoAuth,
     "message from peer1: ERROR: bad key", krmsActive},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // Rows with status 230 or 0 leave the manager down, so the state is restored before each
    // command.
    R->State = krmsActive;
    // The first 12 characters pick out the row "refusal text without the status"; "refusal status
    // of the peer itself" already differs at the ninth and gets the ordinary client text.
    Answer(Rw.Data, Rw.Status, FAILURE,
           (strncmp(Rw.Name, "refusal text", 12) == 0)
             ? "remote server rejected request, message 'bad'" : "from client");
    char EMsg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscNoError;
    EXPECT_EQ(FAILURE,
              __KMDoCommand(R, &R->P[0], kcsKSchedCtl, "<Request/>", nullptr, 0, EMsg, &SC));
    EXPECT_EQ(Rw.WantSC, SC);
    EXPECT_STREQ(Rw.WantMsg, EMsg);
    EXPECT_EQ(Rw.WantState, R->State);
  }
}

TEST_F(KMICmdTest, KeyNeverReachesTheLog)
{
  KTestLog Log;
  Log.Start(9);
  R->P[0].CSKey = "Zq9TopSecretKey";
  ASSERT_EQ(SUCCESS, __KMDoCommand(R, &R->P[0], kcsKSchedCtl, "<Request/>", nullptr, 0, nullptr,
                                   nullptr));
  const std::string Text = Log.Text();
  // Finding the host name proves that the request was logged, so the missing key below is not just
  // the result of an empty log.
  EXPECT_NE(std::string::npos, Text.find("peerhost")) << Text;
  // Looking for the first three characters also catches a key that was printed cut short.
  EXPECT_EQ(std::string::npos, Text.find("Zq9")) << Text;
  EXPECT_NE(std::string::npos, Text.find("*****")) << Text;
}

TEST_F(KMICmdTest, NativeBasedGridTakesTheWorkloadCommandsXMLAsTheReply)
{
  // mkdtemp writes the final name into its argument, so this must be a writable array and not a
  // pointer to a literal.
  char Dir[] = "/tmp/kmi-native-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  const std::string Script = std::string(Dir) + "/workload";
  struct Row {
    const char *Name, *Output;
    int RC;
    const char *Root; // root of the reply element; nullptr = no reply
    const char *Child;
  };
  const Row Rows[] = {
    {"a Data element", "<Data><node name=\"n1\"></node></Data>", SUCCESS, "Data", "node"},
    {"another root is wrapped", "noise\n<sched name=\"p\"></sched>\n", SUCCESS, "Data", "sched"},
    {"no XML", "nothing here\n", SUCCESS, nullptr, nullptr},
  };
  bmset(&R->IFlags, krmifNativeBasedGrid);
  // The flag, the command's path and its protocol are set together; with them the workload command
  // is run in place of a request to the peer.
  R->ND.R = R;
  R->ND.Path[krmWorkloadQuery] = Script;
  R->ND.Protocol[krmWorkloadQuery] = kbpExec;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    {
      // The inner block closes the stream before the script is run, which flushes the text; Linux
      // also refuses to execute a file that is still open for writing.
      std::ofstream Out(Script);
      // The script exits with 3 unless its first two arguments are "kschedctl data", which checks
      // the command line as well. The quoted EOF stops the shell from expanding anything in the
      // output.
      Out << "#!/bin/sh\n[ \"$1 $2\" = \"kschedctl data\" ] || exit 3\ncat <<'EOF'\n"
          << Rw.Output << "\nEOF\n";
    }
    chmod(Script.c_str(), 0755);
    char EMsg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscBadParam;
    ASSERT_EQ(Rw.RC, __KMDoCommand(R, &R->P[0], kcsKSchedCtl, "<Request/>", nullptr, 0, EMsg, &SC))
      << EMsg;
    EXPECT_TRUE(KMICalls.empty()) << "the peer is never contacted";
    ASSERT_NE(nullptr, R->P[0].S);
    if (Rw.Root == nullptr) {
      // The row before this one ended with a reply element, so a null here also shows that no
      // earlier reply is left to be taken for the new one.
      EXPECT_EQ(nullptr, R->P[0].S->RDE);
      continue;
    }
    ASSERT_NE(nullptr, R->P[0].S->RDE);
    EXPECT_STREQ(Rw.Root, R->P[0].S->RDE->Name);
    kxml_t *C = nullptr;
    // For the wrapped row this finds sched one level below the added Data root, with the noise
    // line before it dropped.
    EXPECT_EQ(SUCCESS, KXMLGetChild(R->P[0].S->RDE, Rw.Child, nullptr, &C));
  }
  unlink(Script.c_str());
  rmdir(Dir);
}
