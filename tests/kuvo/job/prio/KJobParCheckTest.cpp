/*
 * Tests the three checks that decide whether a job may run in a partition: KJobCheckParAccess,
 * KJobCheckParLimits and KJobCheckParFeasibility. Most tests are tables: every row starts from a
 * fresh KJobParCheckWorld whose job passes, changes it through the row's Set function, calls the
 * check and compares return code and message, plus the reason where the check reports one. The
 * world fills the global KSched and KPar tables and resets them at both ends of its life, so two
 * worlds must not be alive at once. Output variables are often seeded with "stale" values, which
 * shows whether a check clears, overwrites or leaves them.
 */
#include "KJobParCheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "KMB.h"
#include "KNL.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

// Job job.1 of user alice (uid 1000), group staff (gid 100), account physics, class batch
// (slot 3, 4 configured nodes) and QoS high: 4 tasks of 1 processor on 2 requested nodes for
// 300 s, allowed into partition p2 (slot 2, largest node 8 processors, class batch) whose
// resource manager pbs1 (PBS, version 600) also submitted the job. Server host "head".
struct KJobParCheckWorld {
  kgcred_t U{}, G{}, A{};
  kclass_t C{};
  kqos_t Q{};
  kjob_t J{};
  kreq_t RQ{};
  krm_t RM{}, Other{};
  kjgrid_t Grid{};
  // Job templates that carry the partition's limits. They stay unlinked until a row stores their
  // address in JobMaximums[0] or JobMinimums[0], so by default the partition has no limits.
  kjob_t Max{}, Min{};
  // Policy limits that replace the partition's walltime maximum once a row hangs them on
  // Q.L.OverrideJobPolicy.
  kpu_t QOSOverride{};
  // Points into the global KPar table and owns nothing. Slot 2 has to agree with P->Index and with
  // the bit set in J.PAL, or every row would stop at the partition mask.
  kpar_t *P = &KPar[2];

  KJobParCheckWorld()
  {
    // Both resets come before any write to KSched or KPar, since they would wipe what is set up
    // below.
    KSchedReset();
    KParReset();
    strcpy(KSched.ServerHost, "head");
    strcpy(KPar[0].Name, "ALL");
    strcpy(P->Name, "p2");
    P->Index = 2;
    // The node arithmetic in the tables rests on this 8: 2 tasks of 4 processors just fit, 4 of 4
    // (16) do not, and 9 single-processor tasks spread over two nodes.
    P->MaxPPN = 8;
    P->ConfigNodes = 3;
    P->RM = &RM;

    strcpy(RM.Name, "pbs1");
    RM.Type = krmtPBS;
    // The numeric version is what the new task syntax rows vary (600 passes, 510 fails), while
    // APIVersion is the text that appears in the message. Change both together.
    RM.Version = 600;
    strcpy(RM.APIVersion, "6.0.0");
    // PBS is the one language spoken here, so a row that demands Wiki, or that turns the manager
    // into another type without adding its language, loses its way in.
    bmset(&RM.Languages, krmtPBS);
    // A second manager that serves no partition. It exists so that SubmitRM can differ from P->RM.
    strcpy(Other.Name, "other");
    Other.Type = krmtPBS;

    strcpy(U.Name, "alice");
    U.OID = 1000;
    strcpy(G.Name, "staff");
    G.OID = 100;
    strcpy(A.Name, "physics");
    strcpy(C.Name, "batch");
    C.Index = 3;
    C.ConfiguredNodes = 4;
    // Must be the same number as C.Index, because the partition's class support is looked up by
    // that bit.
    bmset(&P->Classes, 3);
    strcpy(Q.Name, "high");

    strcpy(J.Name, "job.1");
    J.Credential.U = &U;
    J.Credential.G = &G;
    J.Credential.A = &A;
    J.Credential.C = &C;
    J.Credential.Q = &Q;
    // Submitting through the partition's own manager keeps the identity rules out of play. Rows
    // that want them call KJobParCheckMigrate first.
    J.SubmitRM = &RM;
    J.Req[0] = &RQ;
    // With one processor per task this gives 4 processors, and with the 300 s below 1200
    // processor-seconds. Limit rows choose values just around these figures.
    J.Request.TC = 4;
    J.Request.NC = 2;
    J.SpecWCLimit[0] = 300;
    J.WCLimit = 300;
    bmset(&J.PAL, 2);
    bmset(&J.IFlags, kjifFSTreeProcessed); // no fairshare tree to load
    RQ.TaskCount = 4;
    RQ.DRes.Procs = 1;

    // Fields left at zero in a template set no limit: the row "tasks that fill one node" sets just
    // a node maximum, and its 8 tasks pass against a maximum task count of 0.
    strcpy(Max.Name, "max");
    strcpy(Min.Name, "min");
  }
  ~KJobParCheckWorld()
  {
    // The templates live here, not in the partition.
    P->L.JobMaximums[0] = nullptr;
    P->L.JobMinimums[0] = nullptr;
    P->RM = nullptr;
    // KJobCheckParFeasibility can attach a message to the job, and J has no cleanup of its own, so
    // the buffer is released here.
    KMBFree(&J.MessageBuffer, TRUE);
    // Runs after the pointers above are cleared, so that the global table never keeps addresses
    // inside this object once it is gone.
    KParReset();
    KSchedReset();
  }

  // The resource manager accepts accounts acct1 and acct2 only.
  void ListAccounts()
  {
    // Slot 0 holds accounts. The rows below use slot 3 for QoS and slot 4 for users.
    RM.AuthList[0] = {"acct1", "acct2"};
  }
};

// Reason and Msg are compared on success too, so a passing row states what the check leaves in its
// output. Set is a std::function because the limits table uses lambdas with captures, which a
// plain function pointer could not hold.
struct KJobParCheckRow {
  const char *Name;
  std::function<void(KJobParCheckWorld &)> Set;
  int Want;
  KAllocRejEnum Reason;
  const char *Msg;
};

// The same job through another resource manager, so that the identity rules apply.
void KJobParCheckMigrate(KJobParCheckWorld &W)
{
  // Any manager other than P->RM will do; Other differs from it by address although both are PBS.
  W.J.SubmitRM = &W.Other;
}

} // namespace

TEST(KJobCheckParAccess, TellsWhyAJobMayNotUseAPartition)
{
  using W = KJobParCheckWorld;
  const KJobParCheckRow Rows[] = {
      {"plain job", [](W &) {}, SUCCESS, karNONE, ""},
      {"NORESOURCES passes outside its mask",
       [](W &w) {
         bmclear(&w.J.PAL);
         bmset(&w.J.Flags, kjfNoResources);
       },
       SUCCESS, karNONE, ""},
      {"mask refuses before credentials",
       [](W &w) {
         // Breaks two rules at once: the mask excludes the partition, and the job has no account
         // while the manager lists accounts. Expecting the mask message pins down which test comes
         // first.
         bmclear(&w.J.PAL);
         w.J.Credential.A = nullptr;
         w.ListAccounts();
       },
       FAILURE, karPartition, "partition p2 not in job partition mask"},
      {"no migration path for another user",
       [](W &w) {
         // Three things together close the path: another submitting manager, a partition manager
         // whose type is not among its languages, and a scheduler uid (500) that is not the job
         // owner's (1000).
         KJobParCheckMigrate(w);
         w.RM.Type = krmtOther;
         KSched.UID = 500;
       },
       FAILURE, karRM, "no migration path - cannot submit job as target user"},
      {"proxy submission is a migration path",
       [](W &w) {
         KJobParCheckMigrate(w);
         w.RM.Type = krmtOther;
         // Same foreign uid as in the row above, but the language is now spoken and the manager
         // takes proxy submissions, so the differing uid no longer matters.
         bmset(&w.RM.Languages, krmtOther);
         bmset(&w.RM.Flags, krmfProxyJobSubmission);
         KSched.UID = 500;
       },
       SUCCESS, karNONE, ""},
      {"unknown user",
       [](W &w) {
         KJobParCheckMigrate(w);
         // An id of -1 stands for a name that the server host cannot resolve.
         w.U.OID = -1;
       },
       FAILURE, karUser, "user alice does not exist on 'head'"},
      {"job without a user",
       [](W &w) {
         KJobParCheckMigrate(w);
         w.J.Credential.U = nullptr;
       },
       FAILURE, karUser, "user ??? does not exist on 'head'"},
      {"unknown user under dynamic credentials",
       [](W &w) {
         KJobParCheckMigrate(w);
         // User and group are both unresolved, so the row shows that dynamic credentials waive
         // both tests.
         w.U.OID = -1;
         w.G.OID = -1;
         bmset(&w.RM.Flags, krmfDynamicCred);
       },
       SUCCESS, karNONE, ""},
      {"unknown group",
       [](W &w) {
         KJobParCheckMigrate(w);
         w.G.OID = -1;
       },
       FAILURE, karGroup, "group staff does not exist on 'head'"},
      {"variable group placeholder",
       [](W &w) {
         KJobParCheckMigrate(w);
         // The gid is as unresolved as in the previous row; the group's name alone turns the
         // refusal into a pass.
         strcpy(w.G.Name, "%default");
         w.G.OID = -1;
       },
       SUCCESS, karNONE, ""},
      {"root group refused",
       [](W &w) {
         KJobParCheckMigrate(w);
         // Gid 0 decides here, not the name: the group is still called staff, yet the message says
         // root.
         w.G.OID = 0;
       },
       FAILURE, karGroup, "group root cannot submit jobs"},
      {"root group allowed by ALLOWROOTJOBS",
       [](W &w) {
         KJobParCheckMigrate(w);
         w.G.OID = 0;
         KSched.AllowRootJobs = TRUE;
       },
       SUCCESS, karNONE, ""},
      {"root group of a system job",
       [](W &w) {
         KJobParCheckMigrate(w);
         w.G.OID = 0;
         bmset(&w.J.Flags, kjfSystemJob);
       },
       SUCCESS, karNONE, ""},
      {"root group through its own manager", [](W &w) { w.G.OID = 0; }, SUCCESS, karNONE, ""},
      {"NORMSTART skips identity",
       [](W &w) {
         KJobParCheckMigrate(w);
         // The same unresolved uid that is refused in "unknown user" passes because the job is
         // flagged not to be started through the manager.
         w.U.OID = -1;
         bmset(&w.J.Flags, kjfNoRMStart);
       },
       SUCCESS, karNONE, ""},
      {"language not spoken",
       [](W &w) { w.J.ReqRMType = krmtWiki; },
       FAILURE, karRM, "required RM type 'WIKI' not supported"},
      {"hop count reached",
       [](W &w) {
         w.RM.Type = krmtKuvo;
         w.RM.MaxJobHop = 2;
         // The limit is exclusive: 2 hops under a maximum of 2 are refused, while the next row
         // passes with 1.
         w.Grid.HopCount = 2;
         w.J.Grid = &w.Grid;
       },
       FAILURE, karLocality, "hop count violation '2'"},
      {"hop count below the limit",
       [](W &w) {
         w.RM.Type = krmtKuvo;
         w.RM.MaxJobHop = 2;
         w.Grid.HopCount = 1;
         w.J.Grid = &w.Grid;
       },
       SUCCESS, karNONE, ""},
      {"no manager: root user",
       [](W &w) {
         // Without a manager the identity rules apply even though the job was not migrated, and
         // uid 0 is answered with the text for an unknown user. The next row shows the same for
         // gid 0.
         w.P->RM = nullptr;
         w.U.OID = 0;
       },
       FAILURE, karUser, "user alice does not exist on 'head'"},
      {"no manager: root group",
       [](W &w) {
         w.P->RM = nullptr;
         w.G.OID = 0;
       },
       FAILURE, karGroup, "group staff does not exist on 'head'"},
      {"account list ignores case",
       [](W &w) {
         w.ListAccounts();
         strcpy(w.A.Name, "ACCT1");
       },
       SUCCESS, karNONE, ""},
      {"account not listed",
       [](W &w) { w.ListAccounts(); },
       FAILURE, karAccount, "account physics not allowed to access RM 'pbs1'"},
      {"no account with an account list",
       [](W &w) {
         w.ListAccounts();
         w.J.Credential.A = nullptr;
       },
       FAILURE, karAccount, "account ??? not allowed to access RM 'pbs1'"},
      {"empty list admits a named QoS", [](W &w) { w.RM.AuthServer[3] = "ldap:qos"; }, SUCCESS, karNONE,
       ""},
      {"empty list still needs a QoS",
       [](W &w) {
         // An authorization server with no names in AuthList[3] puts no restriction on which QoS
         // is used, as the previous row shows, but the job must still have one.
         w.RM.AuthServer[3] = "ldap:qos";
         w.J.Credential.Q = nullptr;
       },
       FAILURE, karQOS, "qos ??? not allowed to access RM 'pbs1'"},
      {"user not listed",
       [](W &w) {
         w.RM.AuthList[4] = {"bob"};
       },
       FAILURE, karUser, "user alice not allowed to access RM 'pbs1'"},
      {"class without resources in the partition",
       [](W &w) { bmclear(&w.P->Classes); },
       FAILURE, karClass, "partition p2 does not support requested class batch"},
      {"remote class needs no resources",
       [](W &w) {
         bmclear(&w.P->Classes);
         // The partition's class bits are as empty as in the row before; the remote flag is what
         // lifts the requirement.
         bmset(&w.C.Flags, kcfRemote);
       },
       SUCCESS, karNONE, ""},
      {"class with too few nodes",
       [](W &w) { w.J.Request.NC = 6; },
       FAILURE, karNodeCount, "Class batch has insufficient nodes configured (4 < 6)"},
      {"class without nodes",
       [](W &w) { w.C.ConfiguredNodes = 0; },
       FAILURE, karNodeCount, "Class batch has no nodes configured"},
      {"partition limit",
       [](W &w) {
         // The 4 tasks exceed 2. The text is the one KJobCheckParLimits produces, so the access
         // check also enforces the partition limits and passes their message on.
         w.Max.Request.TC = 2;
         w.P->L.JobMaximums[0] = &w.Max;
       },
       FAILURE, karCPU, "partition maxproc limit 2 exceeded"},
      {"largest node",
       [](W &w) {
         // 4 tasks per node times 4 processors needs a node of 16, and the largest has 8. The next
         // row needs 2 * 4 = 8 and passes, so equality is allowed.
         w.RQ.TasksPerNode = 4;
         w.RQ.DRes.Procs = 4;
       },
       FAILURE, karTime,
       "Max partition ppn exceeded on partition \"p2\". TasksPerNode(4) * Procs(4) > Max "
       "Partition PPN(8)"},
      {"largest node just fits",
       [](W &w) {
         w.RQ.TasksPerNode = 2;
         w.RQ.DRes.Procs = 4;
       },
       SUCCESS, karNONE, ""},
      {"exact node match the partition lacks",
       [](W &w) {
         // The job's policy bit is absent from the partition's non-empty set. Reason is karNONE
         // even though access is refused, so callers have to go by the return code.
         bmset(&w.J.NodeMatchBM, knmpExactNodeMatch);
         bmset(&w.P->JobNodeMatchBM, knmpExactProcMatch);
       },
       FAILURE, karNONE, "partition JOBNODEMATCHPOLICY violated"},
      {"exact proc match the partition lacks",
       [](W &w) {
         bmset(&w.J.NodeMatchBM, knmpExactProcMatch);
         bmset(&w.P->JobNodeMatchBM, knmpExactTaskMatch);
       },
       FAILURE, karNONE, "partition JOBNODEMATCHPOLICY violated"},
      {"exact proc match the partition has",
       [](W &w) {
         bmset(&w.J.NodeMatchBM, knmpExactProcMatch);
         bmset(&w.P->JobNodeMatchBM, knmpExactProcMatch);
       },
       SUCCESS, karNONE, ""},
      {"missing features are only advisory",
       [](W &w) { bmset(&w.RQ.ReqFBM, KNodeFeatureGetIndex("gpu", kAdd)); }, SUCCESS, karNONE,
       ""},
  };
  for (const KJobParCheckRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Built inside the loop so that its destructor resets the global tables before the next row
    // starts.
    KJobParCheckWorld W;
    R.Set(W);
    // Seeded with values no passing row expects: success must actively clear them to karNONE and
    // an empty string. KJobCheckParLimits behaves differently and leaves both alone.
    KAllocRejEnum Reason = karUser;
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, KJobCheckParAccess(&W.J, W.P, FALSE, &Reason, Msg));
    EXPECT_EQ(R.Reason, Reason);
    EXPECT_STREQ(R.Msg, Msg);
  }
}

TEST(KJobCheckParAccess, NullArgumentsAreCorruption)
{
  KJobParCheckWorld W;
  KAllocRejEnum Reason = karNONE;
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobCheckParAccess(nullptr, W.P, FALSE, &Reason, Msg));
  EXPECT_EQ(karCorruption, Reason);
  EXPECT_STREQ("internal error", Msg);
  // Reason and Msg are optional, and a failure must not write through them when they are null.
  EXPECT_EQ(FAILURE, KJobCheckParAccess(&W.J, nullptr, TRUE, nullptr, nullptr));
}

TEST(KJobCheckParAccess, LongNamesStayInsideTheCallersBuffer)
{
  KJobParCheckWorld W;
  // Longest name the test allows for: KMAX_NAME characters plus the terminator, which needs
  // KMAX_NAME + 1 bytes in Name.
  memset(W.P->Name, 'p', KMAX_NAME);
  W.P->Name[KMAX_NAME] = '\0';
  bmclear(&W.J.PAL);
  // Guard sits directly behind Msg, as char arrays take no padding, so a message that runs past
  // KMAX_LINE would overwrite the 'g' bytes checked at the end.
  struct {
    char Msg[KMAX_LINE];
    char Guard[16];
  } Out;
  memset(Out.Guard, 'g', sizeof(Out.Guard));
  EXPECT_EQ(FAILURE, KJobCheckParAccess(&W.J, W.P, FALSE, nullptr, Out.Msg));
  // The whole long name has to appear, so the message may not be shortened to make it fit.
  EXPECT_EQ(std::string("partition ") + W.P->Name + " not in job partition mask", Out.Msg);
  EXPECT_EQ(std::string(16, 'g'), std::string(Out.Guard, 16));
}

TEST(KJobCheckParLimits, ComparesTheJobWithThePartitionsMaximumAndMinimumJob)
{
  using W = KJobParCheckWorld;
  // The rows capture these helpers by reference, which works because the table lives and dies in
  // this same function.
  auto WithMax = [](W &w) { w.P->L.JobMaximums[0] = &w.Max; };
  auto WithMin = [](W &w) { w.P->L.JobMinimums[0] = &w.Min; };
  // Passing rows expect karUser and "stale", the values seeded in the loop, since this check does
  // not touch its output unless a limit is violated.
  const KJobParCheckRow Rows[] = {
      {"no limits", [](W &) {}, SUCCESS, karUser, "stale"},
      {"maximum cpu time",
       [&](W &w) {
         WithMax(w);
         w.Max.CPULimit = 100;
         w.J.CPULimit = 200;
       },
       FAILURE, karCPU, "partition maxcpu limit 100 exceeded"},
      {"cpu time at the maximum",
       [&](W &w) {
         WithMax(w);
         // Equal values pass; the limit is broken only by going above it.
         w.Max.CPULimit = 200;
         w.J.CPULimit = 200;
       },
       SUCCESS, karUser, "stale"},
      {"processor-seconds",
       [&](W &w) {
         WithMax(w);
         w.Max.PSDedicated = 1000.0; // the job asks 4 x 300
       },
       FAILURE, karCPU, "partition maxps limit 1000.000000 exceeded"},
      {"processors count the larger task count",
       [&](W &w) {
         WithMax(w);
         w.Max.Request.TC = 5;
         // Request.TC is 4 and would fit under 5. The larger TotalTaskCount of 6 is the figure
         // compared.
         w.J.TotalTaskCount = 6;
       },
       FAILURE, karCPU, "partition maxproc limit 5 exceeded"},
      {"requested nodes",
       [&](W &w) {
         WithMax(w);
         w.Max.Request.NC = 1;
       },
       FAILURE, karNodeCount, "partition maxnode limit 1 exceeded"},
      {"nodes from tasks over the largest node",
       [&](W &w) {
         WithMax(w);
         w.Max.Request.NC = 1;
         // With no requested node count the check derives one from the tasks: 9 tasks on nodes of
         // at most 8 processors need two, which exceeds 1. The next row's 8 tasks need one node
         // and pass.
         w.J.Request.NC = 0;
         w.J.Request.TC = 9; // two nodes of 8
       },
       FAILURE, karNodeCount, "partition maxnode limit 1 exceeded"},
      {"tasks that fill one node",
       [&](W &w) {
         WithMax(w);
         w.Max.Request.NC = 1;
         w.J.Request.NC = 0;
         w.J.Request.TC = 8;
       },
       SUCCESS, karUser, "stale"},
      {"walltime",
       [&](W &w) {
         WithMax(w);
         w.Max.SpecWCLimit[0] = 4 * 3600;
         w.J.SpecWCLimit[0] = 6 * 3600;
       },
       FAILURE, karTime, "partition maxwc limit 4:00:00 exceeded"},
      {"QoS walltime override above both",
       [&](W &w) {
         WithMax(w);
         w.Max.SpecWCLimit[0] = 4 * 3600;
         w.J.SpecWCLimit[0] = 6 * 3600;
         // The job's 6 h exceed the partition's 4 h, but the QoS override of 10 h takes its place,
         // so the job passes.
         w.QOSOverride.HLimit[kptMaxWC][0] = 10 * 3600;
         w.Q.L.OverrideJobPolicy = &w.QOSOverride;
       },
       SUCCESS, karUser, "stale"},
      {"QoS walltime override below the job",
       [&](W &w) {
         WithMax(w);
         w.Max.SpecWCLimit[0] = 4 * 3600;
         w.J.SpecWCLimit[0] = 6 * 3600;
         // The override of 5 h is still below the job's 6 h. The message quotes the partition's
         // own 4 h, not the override.
         w.QOSOverride.HLimit[kptMaxWC][0] = 5 * 3600;
         w.Q.L.OverrideJobPolicy = &w.QOSOverride;
       },
       FAILURE, karTime, "partition maxwc limit 4:00:00 exceeded"},
      {"the last violation stands",
       [&](W &w) {
         WithMax(w);
         // Cpu time (200 over 100) and walltime (300 over 200) are both violated. Checking does
         // not stop at the first, and the later walltime result overwrites reason and message; 200
         // s is printed as 00:03:20.
         w.Max.CPULimit = 100;
         w.J.CPULimit = 200;
         w.Max.SpecWCLimit[0] = 200;
       },
       FAILURE, karTime, "partition maxwc limit 00:03:20 exceeded"},
      {"RSVMAP as given passes",
       [&](W &w) {
         WithMax(w);
         w.Max.Request.TC = 1;
         // Set in SpecFlags, the flags as given at submission, and not in Flags, which the
         // IGNPOLICIES row below uses.
         bmset(&w.J.SpecFlags, kjfRsvMap);
       },
       SUCCESS, karUser, "stale"},
      {"IGNPOLICIES passes",
       [&](W &w) {
         WithMax(w);
         w.Max.Request.TC = 1;
         bmset(&w.J.Flags, kjfIgnPolicies);
       },
       SUCCESS, karUser, "stale"},
      {"minimum processors",
       [&](W &w) {
         WithMin(w);
         w.Min.Request.TC = 8;
       },
       FAILURE, karCPU, "partition minproc limit violated"},
      {"minimum nodes",
       [&](W &w) {
         WithMin(w);
         w.Min.Request.NC = 3;
       },
       FAILURE, karNodeCount, "partition minnode limit violated"},
      {"minimum walltime",
       [&](W &w) {
         WithMin(w);
         // One second more than the job's 300 s, the smallest value that fails. Messages for
         // minimums do not quote the limit.
         w.Min.SpecWCLimit[0] = 301;
       },
       FAILURE, karTime, "partition minwc limit violated"},
      {"minimums met",
       [&](W &w) {
         WithMin(w);
         // All three minimums equal the job's own figures, so reaching a minimum is enough.
         w.Min.Request.TC = 4;
         w.Min.Request.NC = 2;
         w.Min.SpecWCLimit[0] = 300;
       },
       SUCCESS, karUser, "stale"},
  };
  for (const KJobParCheckRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobParCheckWorld W;
    R.Set(W);
    KAllocRejEnum Reason = karUser; // written only on a violation
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, KJobCheckParLimits(&W.J, W.P, &Reason, Msg));
    EXPECT_EQ(R.Reason, Reason);
    EXPECT_STREQ(R.Msg, Msg);
  }
}

TEST(KJobCheckParLimits, SubmissionEvaluationFollowsTheRejectPolicy)
{
  // An initializer_list does not own its elements, so a Row must not be copied to somewhere that
  // outlives the table below.
  struct Row {
    const char *Name;
    std::initializer_list<KJobRejectPolicyEnum> Policy;
    bool SubmitEval;
    int Want;
  };
  // A violation is let through only during submission evaluation, with RETRY set and IGNORE not
  // set. CANCEL makes no difference beside RETRY, while IGNORE overrides it.
  const Row Rows[] = {
      {"outside evaluation", {kjrpRetry}, false, FAILURE},
      {"RETRY goes on", {kjrpRetry}, true, SUCCESS},
      {"IGNORE fails", {kjrpIgnore}, true, FAILURE},
      {"CANCEL fails", {kjrpCancel}, true, FAILURE},
      {"CANCEL with RETRY goes on", {kjrpCancel, kjrpRetry}, true, SUCCESS},
      {"IGNORE with RETRY fails", {kjrpIgnore, kjrpRetry}, true, FAILURE},
  };
  // The same policy table is run against a maximum and a minimum, because each side has to honour
  // it.
  for (bool Minimum : {false, true}) {
    for (const Row &R : Rows) {
      SCOPED_TRACE(std::string(R.Name) + (Minimum ? " (minimum)" : " (maximum)"));
      KJobParCheckWorld W;
      if (Minimum) {
        // The job's 4 processors lie between the two limits used here: below a minimum of 16 and
        // above a maximum of 2, so exactly one side is violated per pass.
        W.Min.Request.TC = 16;
        W.P->L.JobMinimums[0] = &W.Min;
      } else {
        W.Max.Request.TC = 2;
        W.P->L.JobMaximums[0] = &W.Max;
      }
      for (KJobRejectPolicyEnum E : R.Policy)
        bmset(&W.J.JobRejectPolicyBM, E);
      if (R.SubmitEval)
        bmset(&W.J.IFlags, kjifSubmitEval);
      KAllocRejEnum Reason = karNONE;
      char Msg[KMAX_LINE] = "";
      EXPECT_EQ(R.Want, KJobCheckParLimits(&W.J, W.P, &Reason, Msg));
      EXPECT_EQ(karCPU, Reason); // the violation is reported either way
      EXPECT_STREQ(Minimum ? "partition minproc limit violated"
                           : "partition maxproc limit 2 exceeded",
                   Msg);
    }
  }
}

TEST(KJobCheckParLimits, AMaximumPassedUnderRetryStillMeetsTheMinimum)
{
  KJobParCheckWorld W;
  W.Max.Request.TC = 2;
  W.P->L.JobMaximums[0] = &W.Max;
  // The job now breaks both sides: 4 tasks over 2, and 300 s under 600 s. The message tells how
  // far the check got.
  W.Min.SpecWCLimit[0] = 600;
  W.P->L.JobMinimums[0] = &W.Min;
  bmset(&W.J.JobRejectPolicyBM, kjrpIgnore);
  bmset(&W.J.IFlags, kjifSubmitEval);
  // IGNORE fails on the maximum before the minimum is looked at.
  KAllocRejEnum Reason = karNONE;
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobCheckParLimits(&W.J, W.P, &Reason, Msg));
  EXPECT_STREQ("partition maxproc limit 2 exceeded", Msg);
  // RETRY goes on to the minimum, whose violation replaces the message.
  bmclear(&W.J.JobRejectPolicyBM);
  bmset(&W.J.JobRejectPolicyBM, kjrpRetry);
  EXPECT_EQ(SUCCESS, KJobCheckParLimits(&W.J, W.P, &Reason, Msg));
  // SUCCESS with a reason and message filled in: under RETRY the output describes a violation that
  // was let pass, so it must not be read as a refusal.
  EXPECT_EQ(karTime, Reason);
  EXPECT_STREQ("partition minwc limit violated", Msg);
  EXPECT_EQ(FAILURE, KJobCheckParLimits(nullptr, W.P, &Reason, Msg));
}

TEST(KJobCheckParFeasibility, AsksWhetherThePartitionCanServeTheRequest)
{
  using W = KJobParCheckWorld;
  struct Row {
    const char *Name;
    std::function<void(W &)> Set;
    // Passed straight to the check: whether a class without resources is a refusal or merely a
    // message.
    kbool_t CheckClass;
    int Want;
    const char *Msg;
  };
  const Row Rows[] = {
      {"plain job", [](W &) {}, TRUE, SUCCESS, ""},
      {"new task syntax on an old PBS",
       [](W &w) {
         w.J.NewTaskDefinition = TRUE;
         // Below the 600 that the PBS rows need. The message shows APIVersion, hence the matching
         // 5.1.0.
         w.RM.Version = 510;
         strcpy(w.RM.APIVersion, "5.1.0");
       },
       TRUE, FAILURE,
       "RM pbs1 of type RAVLEN version 5.1.0 cannot process -L syntax. RAVLEN 6.0 is required "
       "for -L syntax."},
      {"new task syntax on PBS 600", [](W &w) { w.J.NewTaskDefinition = TRUE; }, TRUE, SUCCESS,
       ""},
      {"new task syntax on a native manager",
       [](W &w) {
         w.J.NewTaskDefinition = TRUE;
         w.RM.Type = krmtNative;
         // Even version 0 passes, so a native manager is exempt from the version test.
         w.RM.Version = 0;
       },
       TRUE, SUCCESS, ""},
      {"new task syntax on a Wiki manager",
       [](W &w) {
         w.J.NewTaskDefinition = TRUE;
         // The version is still 600, so here the manager's type decides and not its version.
         w.RM.Type = krmtWiki;
       },
       TRUE, FAILURE,
       "RM pbs1 of type WIKI version 6.0.0 cannot process -L syntax. RAVLEN 6.0 is required "
       "for -L syntax."},
      {"unset task syntax on a Wiki manager", [](W &w) { w.RM.Type = krmtWiki; }, TRUE, SUCCESS,
       ""},
      {"new task syntax without a manager",
       [](W &w) {
         w.J.NewTaskDefinition = TRUE;
         // With no manager there is nothing that would have to understand the syntax.
         w.P->RM = nullptr;
       },
       TRUE, SUCCESS, ""},
      {"class without resources", [](W &w) { bmclear(&w.P->Classes); }, TRUE, FAILURE,
       "class batch has no configured resources"},
      {"class without resources, not checked", [](W &w) { bmclear(&w.P->Classes); }, FALSE,
       SUCCESS, "class batch has no configured resources"},
      {"routing class",
       [](W &w) {
         bmclear(&w.P->Classes);
         // A routing class may lack resources in the partition even while the class is checked,
         // and it leaves no message.
         w.C.FType = kqftRouting;
       },
       TRUE, SUCCESS, ""},
      {"missing features",
       [](W &w) { bmset(&w.RQ.ReqFBM, KNodeFeatureGetIndex("gpu", kAdd)); }, TRUE, FAILURE,
       "missing feature"},
      {"features the partition has",
       [](W &w) {
         // The request and the partition must use the same index, so it is looked up once and set
         // in both bitmaps.
         int F = KNodeFeatureGetIndex("gpu", kAdd);
         bmset(&w.RQ.ReqFBM, F);
         bmset(&w.P->FBM, F);
       },
       TRUE, SUCCESS, ""},
      {"feature naming an empty partition",
       [](W &w) {
         // Passing takes both conditions: mapping switched on, and a partition of that name with
         // no configured nodes. The two rows after this one drop one condition each and fail.
         KSched.MapFeatureToPartition = TRUE;
         w.P->ConfigNodes = 0;
         bmset(&w.RQ.ReqFBM, KNodeFeatureGetIndex("p2", kAdd));
       },
       TRUE, SUCCESS, ""},
      {"feature naming a partition with nodes",
       [](W &w) {
         KSched.MapFeatureToPartition = TRUE;
         bmset(&w.RQ.ReqFBM, KNodeFeatureGetIndex("p2", kAdd));
       },
       TRUE, FAILURE, "missing feature"},
      {"feature naming an empty partition without mapping",
       [](W &w) {
         w.P->ConfigNodes = 0;
         bmset(&w.RQ.ReqFBM, KNodeFeatureGetIndex("p2", kAdd));
       },
       TRUE, FAILURE, "missing feature"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobParCheckWorld W;
    R.Set(W);
    // Unlike the limits check, this one clears the buffer on success, so the plain job must turn
    // "stale" into an empty string.
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, KJobCheckParFeasibility(&W.J, W.P, R.CheckClass, Msg));
    EXPECT_STREQ(R.Msg, Msg);
  }
}

TEST(KJobCheckParFeasibility, UncheckedClassMessageGoesToTheJobOnlyWithABuffer)
{
  KJobParCheckWorld W;
  bmclear(&W.P->Classes);
  // Without a buffer to write to, the job gets no message either, although the class is just as
  // unsupported as in the next call.
  EXPECT_EQ(SUCCESS, KJobCheckParFeasibility(&W.J, W.P, FALSE, nullptr));
  EXPECT_EQ(nullptr, W.J.MessageBuffer);
  char Msg[KMAX_LINE];
  EXPECT_EQ(SUCCESS, KJobCheckParFeasibility(&W.J, W.P, FALSE, Msg));
  // ASSERT rather than EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(nullptr, W.J.MessageBuffer);
  EXPECT_STREQ("class batch has no configured resources", W.J.MessageBuffer->Data);
  EXPECT_EQ(FAILURE, KJobCheckParFeasibility(nullptr, W.P, FALSE, Msg));
  EXPECT_EQ(FAILURE, KJobCheckParFeasibility(&W.J, nullptr, FALSE, Msg));
}

TEST(KJobCheckParFeasibility, RequestedHostsMustStartInThePartition)
{
  struct Row {
    const char *Name;
    // Partition index given to the requested host; 2 is the partition under test.
    int HostPar;
    KJobFlagEnum Flag;
    int Want;
  };
  const Row Rows[] = {
      {"host in the partition", 2, kjfNONE, SUCCESS},
      {"host elsewhere", 1, kjfNONE, FAILURE},
      {"host elsewhere, system job", 1, kjfSystemJob, SUCCESS},
      {"host elsewhere, fragment", 1, kjfFragment, SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobParCheckWorld W;
    knode_t N{};
    strcpy(N.Name, "n1");
    N.PtIndex = R.HostPar;
    // The list is built by hand: the node, its task count, then a terminator at index 1 so that a
    // walk over it stops after one entry.
    ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(&W.J.ReqHList, 0, &N));
    KNLSetTCAtIndex(&W.J.ReqHList, 0, 1);
    KNLTerminateAtIndex(&W.J.ReqHList, 1);
    // Marks the list as a real request; the check considers ReqHList only when this flag is set.
    bmset(&W.J.IFlags, kjifHostList);
    if (R.Flag != kjfNONE)
      bmset(&W.J.Flags, R.Flag);
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(R.Want, KJobCheckParFeasibility(&W.J, W.P, TRUE, Msg));
    EXPECT_STREQ(R.Want == SUCCESS ? "" : "missing hostlist nodes", Msg);
    // Without the host-list flag the list is not looked at.
    bmunset(&W.J.IFlags, kjifHostList);
    EXPECT_EQ(SUCCESS, KJobCheckParFeasibility(&W.J, W.P, TRUE, Msg));
  }
}
