// The reservation diagnosis display and its consistency warnings.
#include "KRsvShow.h"

#include <string>
#include <vector>

#include "KCred.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KNL.h"
#include "KRsvAdjust.h"
#include "KRsvTable.h"
#include "KRsvTestModel.h"
#include "KSRConfig.h"
#include "KSRTable.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Fixture with helpers that run the display or the diagnosis and return the text, so a test can
// compare whole outputs. Modes passed to the helpers become bits of the flags argument.
class KRsvShowTest : public KRsvTest {
 protected:
  void TearDown() override
  {
    // Standing reservations go first, as their slots point to reservations. Credentials go last,
    // as reservations refer to them through fields such as U and A.
    KSRFreeTable();
    KRsvTest::TearDown();
    KCredTableReset();
  }
  static std::string Show(const krsv_t *R, std::vector<KCModeEnum> Modes = {})
  {
    kbitmap_t F;
    for (KCModeEnum M : Modes)
      bmset(&F, M);
    std::string Out;
    EXPECT_EQ(SUCCESS, KRsvShowState(R, &F, nullptr, &Out, kfmHuman));
    return Out;
  }
  // Works like Show but returns the warnings; an empty string means that nothing was found to
  // complain about.
  static std::string Diagnose(const krsv_t *R, std::vector<KCModeEnum> Modes = {})
  {
    kbitmap_t F;
    for (KCModeEnum M : Modes)
      bmset(&F, M);
    std::string Out;
    EXPECT_EQ(SUCCESS, KRsvDiagnoseState(R, &F, nullptr, &Out, kfmHuman));
    return Out;
  }
  // Returns a marker for a missing attribute, so that it can be told from one that is present but
  // empty.
  static std::string Attr(const kxml_t *E, const char *Name)
  {
    char Buf[1024] = "";
    if (KXMLGetAttr(E, Name, nullptr, Buf, sizeof(Buf)) == FAILURE)
      return "<absent>";
    return Buf;
  }
};

TEST_F(KRsvShowTest, HeaderIsTwoLinesAndNeedsItsOutput)
{
  EXPECT_EQ("RsvID                      Type Par   StartTime     EndTime     Duration Node Task Proc\n"
            "-----                      ---- ---   ---------     -------     -------- ---- ---- ----\n",
            Show(nullptr));
  // The header is appended to what the caller already holds.
  std::string Out = "Diagnosing Reservations\n";
  // Null flags are accepted and mean no extra detail.
  ASSERT_EQ(SUCCESS, KRsvShowState(nullptr, nullptr, nullptr, &Out, kfmHuman));
  EXPECT_EQ(0u, Out.find("Diagnosing Reservations\nRsvID "));

  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "rsv"));
  // The header exists only as text, so asking for it in XML fails and leaves the element without
  // attributes.
  EXPECT_EQ(FAILURE, KRsvShowState(nullptr, nullptr, E, nullptr, kfmXML)) << "no header in XML";
  EXPECT_EQ("<absent>", Attr(E, "Name"));
  krsv_t *R = Rsv("r1");
  // Each format needs its own output: XML an element, text a string. With both null, either format
  // fails, for the display and the diagnosis alike.
  EXPECT_EQ(FAILURE, KRsvShowState(R, nullptr, nullptr, nullptr, kfmXML));
  EXPECT_EQ(FAILURE, KRsvShowState(R, nullptr, nullptr, nullptr, kfmHuman));
  EXPECT_EQ(FAILURE, KRsvDiagnoseState(R, nullptr, nullptr, nullptr, kfmXML));
  EXPECT_EQ(FAILURE, KRsvDiagnoseState(R, nullptr, nullptr, nullptr, kfmHuman));
  EXPECT_EQ(FAILURE, KRsvDiagnoseState(nullptr, nullptr, E, nullptr, kfmXML));
  KXMLDestroyE(&E);
}

TEST_F(KRsvShowTest, RowShowsPartitionTimesAndCounts)
{
  // A name longer than three characters is needed to see the partition column cut it to "bat".
  KUStrCpy(KPar[1].Name, "batchq", sizeof(KPar[1].Name));
  struct Row {
    const char *Name;
    int PtIndex;
    long Start, End; // from now
    int NC, TC, PC;
    const char *Want;
  };
  // Start and end are shown relative to now, so a reservation that began an hour ago has a
  // negative start. Its duration is 86400 + 3600 = 90000 seconds, shown as 1:01:00:00.
  const Row Rows[] = {
      {"no partition shows ALL", -1, 0, 3600, 2, 4, 4,
       "r1                         User ALL    00:00:00     1:00:00      1:00:00    2    4    4\n"},
      {"a partition name is cut to three", 1, -3600, 86400, 1, 8, 16,
       "r1                         User bat    -1:00:00  1:00:00:00   1:01:00:00    1    8   16\n"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv("r1", krtNONE, KTEST_NOW + W.Start, KTEST_NOW + W.End);
    R->Type = krtUser;
    R->PtIndex = W.PtIndex;
    R->AllocNC = W.NC;
    R->AllocTC = W.TC;
    R->AllocPC = W.PC;
    // No processors per task makes the resources line read [NONE], which keeps the text after the
    // row the same for both cases.
    R->DRes.Procs = 0;
    const std::string Out = Show(R);
    // The row, then a task-resources line of a user reservation and the closing blank line.
    EXPECT_EQ(0u, Out.find(W.Want)) << Out;
    EXPECT_EQ(std::string(W.Want) + "    Task Resources: [NONE]\n\n", Out);
    // The table is emptied because the next case creates a reservation of the same name.
    KRsvFreeTable();
  }
}

TEST_F(KRsvShowTest, DetailLinesOfAUserReservation)
{
  kgcred_t *U = nullptr, *A = nullptr;
  KUserAdd("alice", &U);
  KAcctAdd("proj", &A);
  krsv_t *R = Rsv("r1", krtUser, KTEST_NOW, KTEST_NOW + 3600, 0);
  KUStrDup(&R->Label, "lbl");
  bmset(&R->Flags, krfIgnState);
  bmset(&R->Flags, krfCharge);
  R->U = U;
  R->A = A;
  R->SubType = static_cast<KRsvSubTypeEnum>(1);
  R->ExpireTime = KTEST_NOW + 7200;
  R->AllocPolicy = krsvapFailure;
  KUStrDup(&R->Comment, "hello");
  // 100 characters are more than the display shows, so the expected text has 64 of them followed
  // by dots.
  KUStrDup(&R->HostExp, std::string(100, 'h').c_str());
  R->ReqMemory = 512;
  R->Priority = 7;
  // The allocated share is (1800 + 1800) / 7200 = 50%. In hours that is 3600/3600 = 1.00 out of
  // 7200/3600 = 2.00.
  R->TBPS = 1800;
  R->CBPS = 1800;
  R->TRPS = 7200;
  KUStrDup(&R->RsvGroup, "grp");
  KUStrDup(&R->RsvParent, "par");
  // This is set but missing from the text expected below, since a plain display leaves the command
  // line out.
  KUStrDup(&R->CmdLineArgs, "-x 1");

  const std::string Row =
      "r1                         User ALL    00:00:00     1:00:00      1:00:00    0    0    0\n";
  // The whole text is compared, so the order of the detail lines is fixed as well. The account
  // comes before the user, and the expiry is shown as time from now.
  const std::string Want = Row + "    Label:  lbl\n" + "    Flags: IGNSTATE,CHARGE\n" +
                           "    Accounting Creds:  Account:proj User:alice\n" +
                           "    Task Resources: [NONE]\n" + "    SubType: " +
                           KRsvSubType[1] + "\n" + "    ExpireTime: 2:00:00\n" +
                           "    ReallocPolicy: failure\n" + "    Comment: 'hello'\n" +
                           "    Attributes (HostExp='" + std::string(64, 'h') +
                           "...'  MINMEM=512  Priority=7)\n" +
                           "    PH Allocated to Jobs: 1.00/2.00 (50.00%)\n" +
                           "    Rsv-Group: grp\n" + "    Rsv-Parent: par\n" + "\n";
  EXPECT_EQ(Want, Show(R));
  // The command line is shown only with the most detail.
  const std::string V2 = Show(R, {kcmVerbose2});
  EXPECT_NE(std::string::npos, V2.find("    Rsv-Parent: par\n    Command Line: -x 1\n\n")) << V2;
}

TEST_F(KRsvShowTest, HostExpressionIsCutAfterSixtyFourCharacters)
{
  struct Row {
    size_t Len;
    const char *Tail; // after the shown characters
    size_t Shown;
  };
  // Up to 62 characters appear without dots. From 63 on the dots are added, and no more than 64
  // characters of the expression are shown.
  for (const Row &W : {Row{10, "", 10}, Row{62, "", 62}, Row{63, "...", 63}, Row{64, "...", 64},
                       Row{100, "...", 64}}) {
    SCOPED_TRACE(W.Len);
    krsv_t *R = Rsv("r1", krtNONE);
    KUStrDup(&R->HostExp, std::string(W.Len, 'n').c_str());
    // Right after the row, as the reservation has no other details.
    const std::string Out = Show(R);
    // The part after the first line break is compared, which leaves out the row and its times.
    EXPECT_EQ("    Attributes (HostExp='" + std::string(W.Shown, 'n') + W.Tail + "')\n\n",
              Out.substr(Out.find('\n') + 1));
    KRsvFreeTable();
  }
}

TEST_F(KRsvShowTest, VerboseAddsFlagsCredentialsAndNodes)
{
  knode_t *N1 = Node("n1", 4);
  krsv_t *R = Rsv("r1", krtNONE);
  KNLAdd(&R->NL, N1, 2);
  // The plain output is checked first, to show that the three lines come from the verbose mode and
  // not from the reservation's data.
  const std::string Plain = Show(R);
  EXPECT_EQ(std::string::npos, Plain.find("Flags:"));
  EXPECT_EQ(std::string::npos, Plain.find("Accounting Creds"));
  EXPECT_EQ(std::string::npos, Plain.find("Nodes="));
  const std::string V = Show(R, {kcmVerbose});
  // In verbose mode the headings appear even when there is nothing to list after them.
  EXPECT_NE(std::string::npos, V.find("    Flags: \n")) << V;
  EXPECT_NE(std::string::npos, V.find("    Accounting Creds: \n")) << V;
  EXPECT_NE(std::string::npos, V.find("    Nodes='n1")) << V;
}

TEST_F(KRsvShowTest, MessagesFollowTheirHeading)
{
  krsv_t *R = Rsv("r1", krtNONE);
  // The message expires at the far end of time, so it is still valid when it is shown.
  ASSERT_EQ(SUCCESS, KMBAdd(&R->MB, "disk check", "admin", kmbtAnnotation, KMAX_TIME, 0, nullptr));
  const std::string Out = Show(R);
  const size_t At = Out.find("\n    Messages\n");
  ASSERT_NE(std::string::npos, At) << Out;
  // The search starts at the heading, so the message must come after it.
  EXPECT_NE(std::string::npos, Out.find("disk check", At)) << Out;
  EXPECT_EQ('\n', Out.back());
}

TEST_F(KRsvShowTest, StandingInstanceShowsItsStandingReservation)
{
  struct Row {
    const char *Name;
    unsigned long Start, End;
    std::vector<int> Days;
    bool Verbose;
    const char *Want;
  };
  // The largest unsigned value marks a time that was not set. The display shows it as 00:00:00 for
  // the start and as one full day for the end.
  const unsigned long Unset = static_cast<unsigned long>(-1);
  const Row Rows[] = {
      {"end 0 is one day, DAYS=ALL", 3600, 0, {KSRSV_DAYS_ALL}, false,
       "    SRAttributes (TaskCount: 4  StartTime: 1:00:00  EndTime: 1:00:00:00  Days: ALL)\n"
       "    MaxJob:   3\n"},
      {"unset times, two days, verbose", Unset, Unset, {1, 3}, true,
       "    SRAttributes (TaskCount: 4  StartTime: 00:00:00  EndTime: 1:00:00:00  Days: Mon,Wed)\n"
       "    MaxJob:   3\n"
       "    JobCount: 2\n"},
      {"no days shows [ALL]", 0, 7200, {}, false,
       "    SRAttributes (TaskCount: 4  StartTime: 00:00:00  EndTime: 2:00:00  Days: [ALL])\n"
       "    MaxJob:   3\n"},
  };
  // An end of 0 also counts as a full day. Day bits 1 and 3 give Mon,Wed, while an empty day
  // bitmap is shown as [ALL] in brackets, apart from the ALL that was asked for explicitly. The
  // job count appears only in verbose mode.
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    ksrsv_t *SR = nullptr;
    ASSERT_EQ(SUCCESS, KSRAdd("daily", &SR));
    SR->ReqTC = 4;
    SR->StartTime = W.Start;
    SR->EndTime = W.End;
    SR->Days.clear();
    for (int D : W.Days)
      bmset(&SR->Days, D);
    krsv_t *R = Rsv("daily.1", krtNONE);
    bmset(&R->Flags, krfStanding);
    R->MaxJob = 3;
    R->JCount = 2;
    // The slot is what ties the instance to its standing reservation; the matching name and the
    // flag alone are not enough, as the second reservation below shows.
    SR->R[1] = R;
    const std::string Out = Show(R, W.Verbose ? std::vector<KCModeEnum>{kcmVerbose}
                                              : std::vector<KCModeEnum>{});
    EXPECT_NE(std::string::npos, Out.find(std::string(W.Want) + "\n")) << Out;
    // A reservation named like the instance but not in its slots is not one.
    krsv_t *Other = Rsv("daily.2", krtNONE);
    bmset(&Other->Flags, krfStanding);
    EXPECT_EQ(std::string::npos, Show(Other).find("SRAttributes"));
    // The slot is cleared before both tables are freed, so no standing reservation points to a
    // freed one. The next case adds "daily" again and needs the empty tables.
    SR->R[1] = nullptr;
    KSRFreeTable();
    KRsvFreeTable();
  }
}

TEST_F(KRsvShowTest, XMLCarriesTheDiagnosisAttributes)
{
  krsv_t *R = Rsv("r1", krtUser, KTEST_NOW, KTEST_NOW + 3600, 2);
  KUStrDup(&R->Label, "lbl");
  bmset(&R->Flags, krfIgnState);
  KUStrDup(&R->Comment, "hello");
  // Longer than the 64 characters of the text display, to show that XML does not shorten the
  // expression.
  const std::string HE(100, 'h');
  KUStrDup(&R->HostExp, HE.c_str());
  R->HostExpIsSpecified = TRUE;
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "rsv"));
  ASSERT_EQ(SUCCESS, KRsvShowState(R, nullptr, E, nullptr, kfmXML));
  EXPECT_EQ("r1", Attr(E, "Name"));
  EXPECT_EQ("lbl", Attr(E, "Label"));
  EXPECT_EQ("IGNSTATE", Attr(E, "flags"));
  EXPECT_EQ("hello", Attr(E, "comment"));
  EXPECT_EQ(HE, Attr(E, "HostExp")) << "the whole expression";
  EXPECT_EQ("PROCS=2", Attr(E, "Resources"));
  // A subtype that was not set leaves the attribute out entirely and does not write an empty
  // value.
  EXPECT_EQ("<absent>", Attr(E, "SubType"));
  KXMLDestroyE(&E);
}

TEST_F(KRsvShowTest, NodeAndTaskWarnings)
{
  struct Row {
    const char *Name;
    int ReqNC, AllocNC, ReqTC, AllocTC;
    bool Verbose2;
    const char *Want;
  };
  // The node check runs at any level of detail, the task check only with the most. A request of 0
  // asks for nothing, so 3 allocated nodes are no mismatch. The last task case has 0 allocated,
  // which agrees with the nodes holding nothing and so brings no second warning.
  const Row Rows[] = {
      {"one node short", 2, 1, 0, 0, false,
       "WARNING:  rsv 'r1' requires 2 node(s) but has 1 allocated\n"},
      {"all nodes", 2, 2, 0, 0, false, ""},
      {"task mismatch needs the most detail", 0, 0, 4, 2, false, ""},
      {"task mismatch", 0, 0, 4, 0, true, "WARNING:  rsv 'r1' requires 4 task(s) but 0 allocated\n"},
      {"no request", 0, 3, 0, 0, false, ""},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv("r1");
    R->ReqNC = W.ReqNC;
    R->AllocNC = W.AllocNC;
    R->ReqTC = W.ReqTC;
    R->AllocTC = W.AllocTC;
    EXPECT_EQ(W.Want, Diagnose(R, W.Verbose2 ? std::vector<KCModeEnum>{kcmVerbose2}
                                             : std::vector<KCModeEnum>{}));
    KRsvFreeTable();
  }
}

TEST_F(KRsvShowTest, AllocationIsCheckedAgainstTheNodesEvents)
{
  knode_t *N1 = Node("n1", 8), *N2 = Node("n2", 8);
  krsv_t *R = Rsv("r1");
  // This enters the reservation in n1's events with 2 tasks. The diagnosis counts these events and
  // not the entries of the node list.
  ASSERT_EQ(SUCCESS, KRsvAdjustNode(R, N1, 2, 0, TRUE));
  KNLAdd(&R->NL, N1, 2);
  KNLAdd(&R->NL, N2, 1); // listed, but no event holds it
  R->AllocTC = 2;
  R->AllocNC = 1;
  EXPECT_EQ("", Diagnose(R, {kcmVerbose2})) << "what the nodes hold";
  // The recorded counts now exceed what the events show: 3 tasks against 2, and 2 nodes against 1,
  // because n2 is listed but holds nothing. Each difference gives its own warning.
  R->AllocTC = 3;
  R->AllocNC = 2;
  EXPECT_EQ("WARNING:  rsv 'r1' has 3 task(s) allocated but 2 detected\n"
            "WARNING:  reservation 'r1' has 2 node(s) allocated but has 1 detected\n",
            Diagnose(R, {kcmVerbose2}));
  EXPECT_EQ("", Diagnose(R)) << "only with the most detail";
}

TEST_F(KRsvShowTest, JobReservationMustLinkToItsJob)
{
  struct Row {
    const char *Name;
    bool HasJob;
    int Link; // 0 none, 1 the job's reservation, 2 a requirement's
    const char *Want;
  };
  const Row Rows[] = {
      {"no job", false, 0, "WARNING:  cannot find job associated with rsv 'j1'\n"},
      {"job without link", true, 0, "WARNING:  job 'j1' does not link to rsv\n"},
      {"job's own reservation", true, 1, ""},
      {"a requirement's reservation", true, 2, ""},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv("j1", krtJob);
    // The job is found by name, so it must be called like the reservation.
    kjob_t *J = W.HasJob ? Job("j1") : nullptr;
    // A link from the job itself or from one of its requirements is enough; the warning appears
    // only when both are missing.
    if (W.Link == 1)
      J->Rsv = R;
    if (W.Link == 2)
      J->Req[0]->R = R;
    EXPECT_EQ(W.Want, Diagnose(R));
    // The links are cleared before the reservations are freed, so the job doesn't keep a pointer
    // to a freed one while its own table is reset.
    if (J != nullptr) {
      J->Rsv = nullptr;
      J->Req[0]->R = nullptr;
    }
    KRsvFreeTable();
    KJobTablesReset();
  }
  // Whole-node job reservations are not checked.
  krsv_t *R = Rsv("j2", krtJob, KTEST_NOW, KTEST_NOW + 3600, -1);
  // This job reservation has no job at all, yet -1 tasks marks it as holding whole nodes, and no
  // warning is given.
  EXPECT_EQ("", Diagnose(R));
}

TEST_F(KRsvShowTest, XMLDiagnosisKeepsTheLastWarning)
{
  krsv_t *R = Rsv("j1", krtJob);
  // These two flags together raise the grid warning, in addition to the one for the missing job.
  bmset(&R->Flags, krfAllowGrid);
  bmset(&R->Flags, krfIsClosed);
  R->ReqNC = 2; // text only
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "rsv"));
  ASSERT_EQ(SUCCESS, KRsvDiagnoseState(R, nullptr, E, nullptr, kfmXML));
  // In XML both warnings write the same attribute, so only the later one is left, with its leading
  // blanks. The node shortage doesn't appear there.
  EXPECT_EQ("    WARNING:  grid sandbox reservation configured but no access enabled\n",
            Attr(E, "Messages"));
  KXMLDestroyE(&E);
  // The text output appends instead, so all three warnings appear in the order in which the checks
  // run.
  EXPECT_EQ("WARNING:  cannot find job associated with rsv 'j1'\n"
            "    WARNING:  grid sandbox reservation configured but no access enabled\n"
            "WARNING:  rsv 'j1' requires 2 node(s) but has 0 allocated\n",
            Diagnose(R));
}
