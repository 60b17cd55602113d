// The Wiki driver frame and command exchange against the stand-in server: the driver table,
// the success rules, the fallback server, signed exchanges, the data fetch and the event port.
#include "KWiki.h"

#include <gtest/gtest.h>

#include "KMB.h"
#include "KPeer.h"
#include "KRMFunc.h"
#include "KUBitmap.h"
#include "KWikiTestUtil.h"

namespace {

class KWikiCmdTest : public KWikiTestFixture {
 protected:
  int Do(const char *Command, std::string *Data, char *EMsg, int *SC, kbool_t Retry = FALSE)
  {
    char *D = nullptr;
    long Size = -1;
    int RC = KWikiDoCommand(R, krmJobStart, &R->P[R->ActingMaster], FALSE, R->AuthType, Command, &D,
                            &Size, Retry, EMsg, SC);
    if (Data != nullptr)
      *Data = (D != nullptr) ? D : "";
    if (D != nullptr) {
      EXPECT_EQ(static_cast<long>(strlen(D)), Size);
    }
    KUFree(&D);
    return RC;
  }
  bool HasMessage(const char *Text)
  {
    for (kmb_t *M = R->MB; M != nullptr; M = M->Next)
      if (M->Data != nullptr && strstr(M->Data, Text) != nullptr)
        return true;
    return false;
  }
};

TEST_F(KWikiCmdTest, LoaderFillsTheDriverSlots)
{
  krmfunc_t F;
  EXPECT_EQ(FAILURE, KWikiLoadModule(nullptr));
  ASSERT_EQ(SUCCESS, KWikiLoadModule(&F));
  EXPECT_EQ(TRUE, F.IsInitialized);
  EXPECT_EQ(&KWikiClusterQuery, F.ClusterQuery);
  EXPECT_EQ(&KWikiGetData, F.GetData);
  EXPECT_EQ(&KWikiJobStart, F.JobStart);
  EXPECT_EQ(&KWikiJobSubmit, F.JobSubmit);
  EXPECT_EQ(&KWikiWorkloadQuery, F.WorkloadQuery);
  EXPECT_EQ(&KWikiProcessEvent, F.RMEventQuery);
  EXPECT_EQ(&KWikiResourceModify, F.ResourceModify);
  EXPECT_EQ(nullptr, F.JobCheckpoint);
  EXPECT_EQ(nullptr, F.QueueQuery);
  EXPECT_EQ(nullptr, F.ResourceQuery);
  // The layer's own table points at the driver too.
  KRMModuleLoad();
  EXPECT_EQ(&KWikiInitialize, KRMFunc[krmtWiki].RMInitialize);
}

TEST_F(KWikiCmdTest, SuccessRulesAsTable)
{
  struct Row {
    const char *Name;
    KRMSubTypeEnum SubType;
    const char *Reply;
    int RC;
    int SC;
    const char *EMsg;
  };
  const Row Rows[] = {
    {"zero with RESPONSE, plain", krmstNONE, "SC=0 RESPONSE=fine", SUCCESS, 0, ""},
    {"zero with RESPONSE, SLURM", krmstSLURM, "SC=0 RESPONSE=fine", SUCCESS, 0, ""},
    {"one with RSP, plain", krmstNONE, "SC=1 RSP=partly", SUCCESS, 1, ""},
    {"one with RSP, SLURM", krmstSLURM, "SC=1 RSP=partly", FAILURE, 1, "partly"},
    {"RSP before RESPONSE", krmstSLURM, "SC=2 RSP=first RESPONSE=second", FAILURE, 2,
     "first RESPONSE=second"},
    {"negative, plain", krmstNONE, "SC=-1 RESPONSE=no such job", FAILURE, -1, "no such job"},
    {"negative, SLURM", krmstSLURM, "SC=-300 RESPONSE=refused", FAILURE, -300, "refused"},
    {"no status code", krmstNONE, "ARG=0 RESPONSE=odd", FAILURE, -1, ""},
  };
  KWikiStandin *S = Serve();
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    R->SubType = Rw.SubType;
    S->SetNextReply(Rw.Reply);
    char EMsg[KMAX_LINE] = "x";
    int SC = 99;
    std::string Data;
    EXPECT_EQ(Rw.RC, Do("CMD=STARTJOB ARG=7 TASKLIST=n1", &Data, EMsg, &SC));
    EXPECT_EQ(Rw.SC, SC);
    EXPECT_STREQ(Rw.EMsg, EMsg);
    EXPECT_EQ((Rw.RC == SUCCESS) ? std::string(Rw.Reply) : std::string(), Data);
  }
  EXPECT_EQ("CMD=STARTJOB ARG=7 TASKLIST=n1", S->LastRequest("STARTJOB"));
}

TEST_F(KWikiCmdTest, FallbackWithAndWithoutRetry)
{
  KWikiStandin *Fallback = Serve(1);
  KUStrCpy(R->P[0].HostName, "127.0.0.1", sizeof(R->P[0].HostName));
  R->P[0].Port = DeadPort();

  // Without retry: the command fails, the notice is attached all the same.
  char EMsg[KMAX_LINE] = "";
  int SC = 0;
  EXPECT_EQ(FAILURE, Do("CMD=CANCELJOB ARG=1 TYPE=ADMIN", nullptr, EMsg, &SC, FALSE));
  EXPECT_EQ(-1, SC);
  EXPECT_EQ(0, R->ActingMaster);
  EXPECT_EQ(0, Fallback->RequestCount("CANCELJOB"));
  EXPECT_TRUE(HasMessage("attempting fallback to server '127.0.0.1' - cannot connect to primary RM server"));

  // With retry: the fallback answers and stays the server in use.
  EXPECT_EQ(SUCCESS, Do("CMD=CANCELJOB ARG=1 TYPE=ADMIN", nullptr, EMsg, &SC, TRUE));
  EXPECT_EQ(1, R->ActingMaster);
  EXPECT_EQ(1, Fallback->RequestCount("CANCELJOB"));
  EXPECT_EQ(SUCCESS, Do("CMD=CANCELJOB ARG=2 TYPE=ADMIN", nullptr, EMsg, &SC, FALSE));
  EXPECT_EQ(2, Fallback->RequestCount("CANCELJOB"));

  // From the fallback a failure leads back to the primary.
  KWikiStandin *Primary = Serve(0);
  Servers.erase(Servers.begin()); // the fallback stops
  EXPECT_EQ(SUCCESS, Do("CMD=CANCELJOB ARG=3 TYPE=ADMIN", nullptr, EMsg, &SC, TRUE));
  EXPECT_EQ(0, R->ActingMaster);
  EXPECT_EQ(1, Primary->RequestCount("CANCELJOB"));
}

TEST_F(KWikiCmdTest, SignedExchangeAndKeyMismatch)
{
  KUStrCpy(KSched.DefaultCSKey, "0x5eed1234", sizeof(KSched.DefaultCSKey));
  R->AuthType = krmapCheckSum;
  KWikiStandin *S = Serve(0, "0x5eed1234");
  char EMsg[KMAX_LINE] = "";
  int SC = 0;
  EXPECT_EQ(SUCCESS, Do("CMD=RESUMEJOB ARG=5", nullptr, EMsg, &SC)) << EMsg;
  EXPECT_EQ(1, S->RequestCount("RESUMEJOB"));
  EXPECT_EQ(0, S->BadChecksumCount());
  EXPECT_FALSE(HasMessage("not authorized"));

  // The server signs with another key: the reply is refused.
  S->SetReplyKey("0x0bad0bad");
  EXPECT_EQ(FAILURE, Do("CMD=RESUMEJOB ARG=6", nullptr, EMsg, &SC));
  EXPECT_TRUE(HasMessage("RM communication not authorized - validate keys and restart"));

  // An unsigned reply to a signed request is refused too.
  S->SetReplyKey("");
  KMBFree(&R->MB, TRUE);
  EXPECT_EQ(FAILURE, Do("CMD=RESUMEJOB ARG=7", nullptr, EMsg, &SC));
  EXPECT_TRUE(HasMessage("RM communication not authorized"));

  // The server holds another key: it refuses the request.
  KWikiStandin *Other = Serve(0, "0x123457");
  EXPECT_EQ(FAILURE, Do("CMD=RESUMEJOB ARG=8", nullptr, EMsg, &SC));
  EXPECT_EQ(1, Other->BadChecksumCount());
  EXPECT_EQ(0, Other->RequestCount("RESUMEJOB"));
}

TEST_F(KWikiCmdTest, DisabledPartitionMarksManagerCorrupt)
{
  KWikiStandin *S = Serve();
  R->PtIndex = 1;
  bmset(&KPar[1].Flags, kpfDisablePartitionRM);
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, Do("CMD=RESUMEJOB ARG=1", nullptr, EMsg, nullptr));
  EXPECT_EQ(krmsCorrupt, R->State);
  EXPECT_EQ(0, S->RequestCount("RESUMEJOB"));
  bmunset(&KPar[1].Flags, kpfDisablePartitionRM);
  // The next command that goes out recovers the manager.
  EXPECT_EQ(SUCCESS, Do("CMD=RESUMEJOB ARG=1", nullptr, EMsg, nullptr));
  EXPECT_EQ(krmsActive, R->State);
  R->PtIndex = 0;
}

TEST_F(KWikiCmdTest, DataFetchParksBothRepliesAndUsesDeltaTimes)
{
  KWikiStandin *S = Serve();
  S->SetNode("n1", "STATE=Idle;CPROC=4", 100);
  S->SetJob("7", "STATE=Idle;UNAME=root", 100);
  R->SubType = krmstSLURM;
  R->Version = 10400;
  bmset(&R->Wiki.Flags, kslfNodeDeltaQuery);
  bmset(&R->Wiki.Flags, kslfJobDeltaQuery);
  KSched.Time = 500;
  ASSERT_EQ(SUCCESS, KWikiGetData(R, FALSE, 1, nullptr, nullptr, nullptr));
  EXPECT_EQ("CMD=GETNODES ARG=0:ALL", S->LastRequest("GETNODES"));
  EXPECT_EQ("CMD=GETJOBS ARG=0:ALL", S->LastRequest("GETJOBS"));
  ASSERT_TRUE(R->Wiki.ClusterInfoBuffer.has_value());
  EXPECT_EQ("SC=0 ARG=1#n1:STATE=Idle;CPROC=4", *R->Wiki.ClusterInfoBuffer);
  EXPECT_EQ("SC=0 ARG=1#7:STATE=Idle;UNAME=root", *R->Wiki.WorkloadInfoBuffer);
  // The next delta asks from a second before this fetch, so a change made in the fetch's
  // second is still reported.
  EXPECT_EQ(499, R->DeltaGetNodesTime);
  EXPECT_EQ(499, R->DeltaGetJobsTime);
  EXPECT_FALSE(R->Wiki.ClusterReplyIsDelta);
  EXPECT_FALSE(R->Wiki.WorkloadReplyIsDelta);
  EXPECT_EQ(KSched.Iteration, R->WorkloadUpdateIteration);

  // The next fetch asks for changes only, and says so of its replies; the jobs' reply is a
  // delta until the purge time (at least five minutes) has passed since the last full one.
  KSched.Time = 550;
  ASSERT_EQ(SUCCESS, KWikiGetData(R, FALSE, 2, nullptr, nullptr, nullptr));
  EXPECT_EQ("CMD=GETNODES ARG=499:ALL", S->LastRequest("GETNODES"));
  EXPECT_EQ("CMD=GETJOBS ARG=499:ALL", S->LastRequest("GETJOBS"));
  EXPECT_TRUE(R->Wiki.ClusterReplyIsDelta);
  EXPECT_TRUE(R->Wiki.WorkloadReplyIsDelta);
  KSched.Time = 800;
  ASSERT_EQ(SUCCESS, KWikiGetData(R, FALSE, 3, nullptr, nullptr, nullptr));
  EXPECT_EQ("CMD=GETJOBS ARG=0:ALL", S->LastRequest("GETJOBS"));
  EXPECT_FALSE(R->Wiki.WorkloadReplyIsDelta);
  R->DeltaGetNodesTime = 500;

  // Old SLURM versions always ask for every job.
  R->Version = 10399;
  KSched.Time = 600;
  ASSERT_EQ(SUCCESS, KWikiGetData(R, FALSE, 2, nullptr, nullptr, nullptr));
  EXPECT_EQ("CMD=GETNODES ARG=500:ALL", S->LastRequest("GETNODES"));
  EXPECT_EQ("CMD=GETJOBS ARG=0:ALL", S->LastRequest("GETJOBS"));
  EXPECT_EQ("SC=0 ARG=0", *R->Wiki.ClusterInfoBuffer);

  // A failed node fetch leaves the job reply and the workload iteration alone.
  R->WorkloadUpdateIteration = 3;
  R->Wiki.WorkloadInfoBuffer = "kept";
  R->P[0].Port = DeadPort();
  EXPECT_EQ(FAILURE, KWikiGetData(R, FALSE, 3, nullptr, nullptr, nullptr));
  EXPECT_EQ("kept", *R->Wiki.WorkloadInfoBuffer);
  EXPECT_EQ(3, R->WorkloadUpdateIteration);
}

TEST_F(KWikiCmdTest, EventPortAndQuietPeriod)
{
  R->SubType = krmstSLURM;
  R->Version = 20100;
  Fixture("partition", "");
  KWikiStandin *S = Serve();
  (void)S;
  ASSERT_NO_FATAL_FAILURE(InitialiseOnFreeEventPort());

  // Nothing sent: nothing to report.
  EXPECT_EQ(FAILURE, KWikiProcessEvent(R, nullptr));

  // A job event without quiet period is reported in the same poll.
  R->EMinTime = 0;
  ASSERT_TRUE(KWikiStandin::SendEvent(R->EPort, "1234"));
  KSched.Time = 1700000100;
  EXPECT_EQ(SUCCESS, KWikiProcessEvent(R, nullptr));
  EXPECT_TRUE(bmisset(&KWikiSlurmEventFlags[R->Index], kwsefJob));
  EXPECT_EQ(1700000100UL, R->EventTime);

  // An unknown code only updates the event time.
  ASSERT_TRUE(KWikiStandin::SendEvent(R->EPort, "42"));
  KSched.Time = 1700000200;
  EXPECT_EQ(FAILURE, KWikiProcessEvent(R, nullptr));
  EXPECT_EQ(1700000200UL, R->EventTime);

  // With a quiet period the event waits for a poll after the period without new events.
  R->EMinTime = 1;
  ASSERT_TRUE(KWikiStandin::SendEvent(R->EPort, "1235"));
  EXPECT_EQ(FAILURE, KWikiProcessEvent(R, nullptr));
  EXPECT_TRUE(bmisset(&KWikiSlurmEventFlags[R->Index], kwsefPartition));
  // The poll itself waits longer than the period for a connection.
  EXPECT_EQ(SUCCESS, KWikiProcessEvent(R, nullptr));
  EXPECT_EQ(FAILURE, KWikiProcessEvent(R, nullptr));

  // Initialising again closes the port and opens it anew.
  const int Old = R->Wiki.EventS.sd;
  ASSERT_EQ(SUCCESS, KWikiInitialize(R, nullptr, nullptr));
  EXPECT_GE(R->Wiki.EventS.sd, 0);
  (void)Old;
  ASSERT_TRUE(KWikiStandin::SendEvent(R->EPort, "1234"));
  R->EMinTime = 0;
  EXPECT_EQ(SUCCESS, KWikiProcessEvent(R, nullptr));
  close(R->Wiki.EventS.sd);
  R->Wiki.EventS.sd = -1;
}

TEST_F(KWikiCmdTest, EventsOnlyFromConfiguredServers)
{
  R->SubType = krmstSLURM;
  R->Version = 20100;
  R->EMinTime = 0;
  KUStrCpy(R->P[0].HostName, "127.0.0.2", sizeof(R->P[0].HostName));
  R->P[0].Port = DeadPort();
  ASSERT_NO_FATAL_FAILURE(InitialiseOnFreeEventPort());
  // The event comes from 127.0.0.1, which is not the server's address.
  ASSERT_TRUE(KWikiStandin::SendEvent(R->EPort, "1234"));
  EXPECT_EQ(FAILURE, KWikiProcessEvent(R, nullptr));
  EXPECT_FALSE(bmisset(&KWikiSlurmEventFlags[R->Index], kwsefJob));
  close(R->Wiki.EventS.sd);
  R->Wiki.EventS.sd = -1;
}

TEST_F(KWikiCmdTest, InitialisationDefaults)
{
  // A plain Wiki manager gets none of the SLURM defaults and no event port.
  R->EPort = DeadPort();
  R->FailIteration = 4;
  ASSERT_EQ(SUCCESS, KWikiInitialize(R, nullptr, nullptr));
  EXPECT_EQ(0, R->P[0].Port);
  EXPECT_STREQ("", R->P[0].HostName);
  EXPECT_EQ(-1, R->Wiki.EventS.sd);
  EXPECT_EQ(-1, R->FailIteration);
  EXPECT_EQ(FAILURE, KWikiProcessEvent(R, nullptr));
  EXPECT_EQ(2, KWikiHasComment);

  // SLURM without host and port: localhost:7321; a fallback host without port gets 7321.
  R->SubType = krmstSLURM;
  R->EPort = 0;
  R->Version = 20100;
  KUStrCpy(R->P[1].HostName, "backup1", sizeof(R->P[1].HostName));
  ASSERT_EQ(SUCCESS, KWikiInitialize(R, nullptr, nullptr));
  EXPECT_STREQ("localhost", R->P[0].HostName);
  EXPECT_EQ(7321, R->P[0].Port);
  EXPECT_EQ(7321, R->P[1].Port);
  EXPECT_EQ(1, KWikiHasComment);
  EXPECT_TRUE(bmisset(&R->IFlags, krmifIgnoreDefaultEnv));

  char EMsg[KMAX_LINE] = "x";
  KStatusCodeEnum SC = kscBadParam;
  char Value[8] = "keep";
  EXPECT_EQ(SUCCESS, KWikiSystemQuery(R, "any", "attr", TRUE, Value, EMsg, &SC));
  EXPECT_STREQ("keep", Value);
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(FAILURE, KWikiSystemQuery(R, nullptr, "attr", TRUE, Value, EMsg, &SC));
}

} // namespace
