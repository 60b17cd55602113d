// QoS attributes as text, the QoS keys kept in their own fields, and the QoS display.
#include "KQOSCfg.h"

#include <string>

#include <gtest/gtest.h>

#include "KCredCfg.h"
#include "KCredTestFixture.h"
#include "KPolicy.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUser.h"
#include "kuvo-global.h"

namespace {

// Each test starts with one QoS named gold, and Q points at its table entry, so a test can set it
// through the parser and then look at the fields directly.
class KQOSShowTest : public KCredFixture {
 protected:
  void SetUp() override
  {
    // The base set-up comes first because gold is added to the tables it prepares.
    KCredFixture::SetUp();
    ASSERT_EQ(SUCCESS, KQOSAdd("gold", &Q));
  }
  void TearDown() override
  {
    // The backlog test gives the global partition 4 processors; zeroing the count here keeps that
    // from leaking into the next test.
    KPar[0].CRes.Procs = 0;
    KCredFixture::TearDown();
  }
  std::string Text(KQOSAttrEnum A)
  {
    // Starting from "stale" shows whether the conversion writes the string at all: a row that
    // expects "" fails if the old text is left in place.
    std::string S = "stale";
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value.
    EXPECT_EQ(SUCCESS, KQOSAToString(Q, A, &S)) << KQOSAttr[A];
    return S;
  }
  std::string Show(const char *Name, bool Verbose = false, KFormatModeEnum F = kfmNONE)
  {
    // Verbose travels as a bit in the display flags, not as a parameter of its own; with no bit
    // set the short display is produced.
    kbitmap_t DF{};
    if (Verbose)
      bmset(&DF, kcmVerbose);
    std::string Out;
    EXPECT_EQ(SUCCESS, KQOSShow(nullptr, Name, &Out, &DF, F));
    return Out;
  }
  kqos_t *Q = nullptr;
};

TEST_F(KQOSShowTest, KeysAreKeptAndRenderedBack)
{
  struct Row {
    const char *Name;
    KQOSAttrEnum Key;
    const char *In, *Want;
  };
  // Want is the rendered form, which often differs from the input. Both preemption times come back
  // as clock text (90 gives 00:01:30), while the other durations come back as plain seconds (10:00
  // gives 600). Dynamic attributes lose brackets and capitals and come out in a fixed order. Green
  // backlog has two decimals, the other fractions six.
  const Row Rows[] = {
    {"dynamic attributes", kqaDynAttrs, "WCLIMIT,[qos],var", "qos,wclimit,var"},
    {"preempt max time", kqaPreemptMaxTime, "1:00:00", "1:00:00"},
    {"preempt min time", kqaPreemptMinTime, "90", "00:01:30"},
    {"scaling factor", kqaFSScalingFactor, "0.5", "0.500000"},
    {"backlog preemption", kqaBLPreemptThreshold, "2.5", "2.500000"},
    {"queue-time reservation", kqaQTRsvThreshold, "10:00", "600"},
    {"expansion-factor power", kqaXFPowerThreshold, "3", "3.000000"},
    {"trigger queue time", kqaQTTriggerThreshold, "60", "60"},
    {"green backlog", kqaGreenBacklogThreshold, "1.5", "1.50"},
    {"green queue time", kqaGreenQTThreshold, "300", "300"},
    {"on demand", kqaOnDemand, "yes", "TRUE"},
    {"on demand off", kqaOnDemand, "false", ""},
    {"reservation depth", kqaRsvTimeDepth, "2:00", "120"},
    {"queue-time weight", kqaQTWeight, "5", "5"},
    {"queue-time target", kqaQTTarget, "1:00", "60"},
  };
  // All rows write to the same QoS without a reset, so "on demand off" also proves that "false"
  // clears the flag set by the row before it.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Tok = std::string(KQOSAttr[R.Key]) + "=" + R.In;
    EXPECT_EQ(SUCCESS, KQOSProcessConfig(Q, Tok.c_str(), FALSE));
    EXPECT_EQ(R.Want, Text(R.Key));
  }
}

TEST_F(KQOSShowTest, PolicyAndWeightKeys)
{
  // One string carries several settings separated by blanks, and the weight accepts hexadecimal:
  // 0x20 is stored as 32.
  EXPECT_EQ(SUCCESS, KQOSProcessConfig(Q, "PREEMPTPOLICY=REQUEUE PROCWEIGHT=0x20", FALSE));
  EXPECT_EQ(kppRequeue, Q->PreemptPolicy);
  EXPECT_EQ(32, Q->SProcWeight);
  // An unknown policy name is no error for the caller, yet it overwrites the kppRequeue set above
  // with kppNONE.
  EXPECT_EQ(SUCCESS, KQOSProcessConfig(Q, "PREEMPTPOLICY=requeue", FALSE));
  EXPECT_EQ(kppNONE, Q->PreemptPolicy) << "the policy name must match exactly";
  // A value other than zero makes a partial parse visible: "12abc" must leave 7, not store 12 or
  // 0.
  Q->SProcWeight = 7;
  EXPECT_EQ(FAILURE, KQOSSetAttr(Q, kqaProcWeight, "12abc"));
  EXPECT_EQ(7, Q->SProcWeight);
  EXPECT_EQ(FAILURE, KQOSSetAttr(Q, kqaBLRsvThreshold, "lots"));
  EXPECT_EQ(0.0, Q->BLRsvThreshold);
  EXPECT_EQ(SUCCESS, KQOSProcessConfig(Q, "JOBPRIOEXCEPTIONS=BATCHHOLD,USERHOLD", FALSE));
  EXPECT_EQ(TRUE, bmisset(&Q->JobPrioExceptions, kjpeBatchHold));
}

TEST_F(KQOSShowTest, PreempteesReplaceTheListAndCreateQos)
{
  // Neither low nor bronze exists yet; parsing the list adds them to the table, and a null pointer
  // ends the stored list.
  EXPECT_EQ(SUCCESS, KQOSProcessConfig(Q, "PREEMPTEES=low,bronze", FALSE));
  kqos_t *Low = nullptr;
  ASSERT_EQ(SUCCESS, KQOSFind("low", &Low));
  EXPECT_EQ(Low, Q->Preemptees[0]);
  ASSERT_NE(nullptr, Q->Preemptees[1]);
  EXPECT_STREQ("bronze", Q->Preemptees[1]->Name);
  EXPECT_EQ(nullptr, Q->Preemptees[2]);
  // The new list is shorter than the old one, so slot 1 has to become null; otherwise the earlier
  // bronze entry would still be read as a second preemptee.
  EXPECT_EQ(SUCCESS, KQOSPreempteesFromString(Q, "bronze"));
  EXPECT_STREQ("bronze", Q->Preemptees[0]->Name);
  EXPECT_EQ(nullptr, Q->Preemptees[1]);
  EXPECT_EQ(FAILURE, KQOSPreempteesFromString(Q, nullptr));
  EXPECT_EQ(FAILURE, KQOSPreempteesFromString(nullptr, "low"));
}

TEST_F(KQOSShowTest, BacklogCompletionTimeNeedsProcessorsAndAnIdleRecord)
{
  KPar[0].CRes.Procs = 4;
  void *Idle = Q->L.IdlePolicy;
  // KPUFree gets the address of a local copy, so the pointer in the QoS has to be cleared
  // separately or it would dangle.
  KPUFree(&Idle);
  Q->L.IdlePolicy = nullptr;
  EXPECT_EQ("0.00", Text(kqaBacklogCompletionTime)) << "no idle policy record";
  EXPECT_EQ("", Text(kqaBacklog));
  KPar[0].CRes.Procs = 0;
  // A fresh record replaces the freed one, now with processors at zero, so the two missing inputs
  // are tested one at a time.
  ASSERT_EQ(SUCCESS, KPUCreate(&Q->L.IdlePolicy));
  Q->L.IdlePolicy->Usage[kptMaxPS][0] = 900;
  EXPECT_EQ("900", Text(kqaBacklog));
  EXPECT_EQ("0.00", Text(kqaBacklogCompletionTime)) << "no processors in the global partition";
  KPar[0].CRes.Procs = 4;
  // Completion time is backlog divided by processors: 900 / 4 = 225.00.
  EXPECT_EQ("225.00", Text(kqaBacklogCompletionTime));
  std::string S;
  // Priority isn't among the attributes this function renders, so it reports failure instead of
  // giving empty text.
  EXPECT_EQ(FAILURE, KQOSAToString(Q, kqaPriority, &S));
  EXPECT_EQ(FAILURE, KQOSAToString(nullptr, kqaBacklog, &S));
}

TEST_F(KQOSShowTest, TextDisplayRowsAndLines)
{
  ASSERT_EQ(SUCCESS, KQOSProcessConfig(Q, "QTWEIGHT=5 QFLAGS=NTR,NOBF PREEMPTMINTIME=60", FALSE));
  const std::string Out = Show("gold");
  // Position 0 means the display begins with this heading, not just contains it.
  EXPECT_EQ(0U, Out.find("QOS Status\n\nSystem QOS Settings:  QList: "));
  // The 5 is the queue-time weight set above. Flags print in a fixed order, so NTR,NOBF is shown
  // as NOBF,NTR.
  EXPECT_NE(std::string::npos,
            Out.find("\ngold                         0        5        0        0     0.00   NOBF,NTR"
                     "            - -\n"))
      << Out;
  EXPECT_NE(std::string::npos, Out.find("\n  PREEMPTMINTIME=00:01:00\n"));
  EXPECT_EQ(std::string::npos, Out.find("FSWeight")) << "a zero weight has no line";
  EXPECT_EQ(std::string::npos, Out.find("Performance:"));
  EXPECT_NE(std::string::npos, Show("gold", true).find("Performance: MaxQT: "));
}

TEST_F(KQOSShowTest, ElasticLinesNeedDynamicNodes)
{
  // The limit is given in hours but kept and shown in seconds: 2 * 3600 = 7200.
  ASSERT_EQ(SUCCESS, KQOSProcessConfig(Q, "MAXDAILYELASTICPROCHOURS=2", FALSE));
  EXPECT_EQ(std::string::npos, Show("gold").find("Elastic"));
  // The limit was already stored; only its display depends on this scheduler flag.
  bmset(&KSched.Flags, kschedfEnableDynamicNodes);
  EXPECT_NE(std::string::npos, Show("gold").find("  DailyElasticProcSecondsMAX=7200.00\n"));
}

TEST_F(KQOSShowTest, SelectionLeavesOutAllAndOthers)
{
  const std::string All = Show(nullptr);
  EXPECT_NE(std::string::npos, All.find("\nDEFAULT "));
  EXPECT_NE(std::string::npos, All.find("\ngold "));
  EXPECT_EQ(std::string::npos, All.find("[ALL]"));
  // An unknown name isn't a failure: the headings are still written, only without a row.
  const std::string None = Show("nosuch");
  EXPECT_EQ(std::string::npos, None.find("gold"));
  EXPECT_NE(std::string::npos, None.find("Limits\n\n"));
  EXPECT_EQ(std::string::npos, Show(nullptr, false, kfmXML).find("[ALL]"));
  const std::string X = Show("nosuch", false, kfmXML);
  EXPECT_EQ(std::string::npos, X.find("gold"));
  EXPECT_NE(std::string::npos, X.find("Data"));
  EXPECT_NE(std::string::npos, Show("gold", false, kfmXML).find("gold"));
  EXPECT_EQ(FAILURE, KQOSShow(nullptr, nullptr, nullptr, nullptr, kfmNONE));
}

TEST_F(KQOSShowTest, MembersAreListedWithTheirListMarks)
{
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
  // Access is a bit at the QoS's table index, which is how the display finds the members of gold.
  bmset(&U->F.QAL, Q->Index);
  // The list type adds the mark after the name: kalAND gives "alice&", while batch, with no type
  // set, is shown bare.
  U->F.QALType = kalAND;
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
  bmset(&C->F.QAL, Q->Index);
  const std::string Out = Show("gold");
  EXPECT_NE(std::string::npos, Out.find("  Users:    alice&\n")) << Out;
  EXPECT_NE(std::string::npos, Out.find("  Classes: batch\n"));
  EXPECT_EQ(std::string::npos, Out.find("  Groups:"));
}

} // namespace
