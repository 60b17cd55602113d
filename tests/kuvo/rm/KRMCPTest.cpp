// The XML form of a resource manager and its checkpoint record.
#include "KRMCP.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "KJobLife.h"
#include "KMB.h"
#include "KSNL.h"
#include "KTestDir.h"
#include "KUBitmap.h"
#include "KPSI.h"
#include "KRM.h"
#include "KRMAttr.h"
#include "KRMFunc.h"
#include "KRMRecord.h"
#include "KTestLog.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

// Exercises how a resource manager's state passes through XML and checkpoint lines, and which
// lines are applied, ignored or refused. The round-trip tests store a manager with KRMStoreCP,
// wrap the text with Line and feed it to KRMLoadCP, then compare fields. The later tests cover the
// language list, the licence children and the spool file of a job. The tests share the global
// tables KRM, KSched, KCP and KRMFunc, so SetUp empties them before it claims manager R, and
// TearDown empties them again.
class KRMCPTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Must come before the assignments below, because it resets KSched and KCP and would wipe the
    // time and the expiration limit.
    Clean();
    KSched.Time = 1700000000;
    KCP.CPExpirationTime = 3600;
    // A failed ASSERT leaves SetUp at once and the test body is then not run, so no test works
    // with a null R.
    ASSERT_EQ(SUCCESS, KRMAdd("pbs1", &R));
    KRMSetDefaults(R);
  }
  void TearDown() override { Clean(); }
  static void Clean()
  {
    // The message lists hang off the table entries, so they are freed while the table still holds
    // their heads.
    for (krm_t &M : KRM)
      KMBFree(&M.MB, TRUE);
    KRMTableReset();
    KSchedReset();
    KCPReset();
    KRMFuncReset();
    KRMRecordReset();
  }

  // A checkpoint line as the checkpoint file holds it, written Age seconds ago.
  static std::string Line(const char *Name, long Age, const std::string &XML)
  {
    // With Age 10 and the fixture's time this gives "RM pbs1 1699999990 <rm ...>": kind, name,
    // time of writing, XML.
    return std::string("RM ") + Name + " " + std::to_string(KSched.Time - Age) + " " + XML;
  }

  // Records failure Msg of function F at time T in P's ring.
  static void Fail(kpsi_t *P, KRMFuncEnum F, long T, const char *Msg)
  {
    // The slot is filled before the index moves on. The modulo wraps the index, so a full ring
    // loses its oldest entry first.
    P->FailTime[P->FailIndex] = T;
    P->FailType[P->FailIndex] = F;
    P->FailMsg[P->FailIndex] = Msg;
    P->FailIndex = (P->FailIndex + 1) % KMAX_PSIFAIL;
    // Slot 0 holds the total over the functions, so each failure counts twice in the array but in
    // different slots. F must be a real function, or both lines would hit slot 0.
    P->RespFailCount[F]++;
    P->RespFailCount[0]++;
  }

  krm_t *R = nullptr;
};

TEST_F(KRMCPTest, RecordRestoresCounterAndFailureRing)
{
  R->JobCounter = 500;
  R->P[0].Type = kpstQM;
  // The total of 10 is more than the 4 job starts, so a loader that rebuilt the total from the
  // function counts would be caught.
  R->P[0].RespTotalCount[0] = 10;
  R->P[0].RespTotalCount[krmJobStart] = 4;
  // Six entries after the ring wrapped once: the oldest sits at FailIndex.
  R->P[0].FailIndex = 5;
  Fail(&R->P[0], krmJobStart, 100, "start refused");
  // A failure without text is still an entry: its time must come back in slot 1 even though its
  // message is empty.
  Fail(&R->P[0], krmWorkloadQuery, 200, "");
  Fail(&R->P[0], krmJobCancel, 300, "no such job");

  std::string XML;
  ASSERT_EQ(SUCCESS, KRMStoreCP(R, XML));
  EXPECT_NE(std::string::npos, XML.find("JOBCOUNTER=\"500\""));

  // The record goes into a second manager, so what is found there can come from the XML alone. The
  // line says pbs1 while the target is named other, and the load still succeeds: a manager passed
  // in is restored whatever name the line carries.
  krm_t *Fresh = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("other", &Fresh));
  KRMSetDefaults(Fresh);
  ASSERT_EQ(SUCCESS, KRMLoadCP(Fresh, Line("pbs1", 10, XML).c_str()));
  EXPECT_EQ(500, Fresh->JobCounter);
  const kpsi_t &P = Fresh->P[0];
  EXPECT_EQ(kpstQM, P.Type);
  EXPECT_EQ(10, P.RespTotalCount[0]);
  EXPECT_EQ(3, P.RespFailCount[0]);
  // The source held its entries in slots 5, 6 and 7. Loading packs them into 0, 1 and 2 by age.
  EXPECT_EQ(0, P.FailIndex) << "the next failure overwrites the oldest slot read";
  EXPECT_EQ(100, P.FailTime[0]);
  EXPECT_EQ(krmJobStart, P.FailType[0]);
  EXPECT_EQ("start refused", P.FailMsg[0]);
  EXPECT_EQ(4, P.RespTotalCount[krmJobStart]);
  EXPECT_EQ(1, P.RespFailCount[krmJobStart]);
  EXPECT_EQ(200, P.FailTime[1]);
  EXPECT_TRUE(P.FailMsg[1].empty());
  EXPECT_EQ(300, P.FailTime[2]);
  EXPECT_EQ(krmJobCancel, P.FailType[2]);
  // Three entries were recorded, so slot 3 must stay blank: unused slots of the source ring do not
  // become failures.
  EXPECT_EQ(0, P.FailTime[3]);
}

TEST_F(KRMCPTest, ExpiredRecordRestoresNothing)
{
  R->JobCounter = 900;
  std::string XML;
  ASSERT_EQ(SUCCESS, KRMStoreCP(R, XML));
  // The counter is changed after storing, so that 7 means "not restored" and 900 means "restored"
  // in the checks below.
  R->JobCounter = 7;
  // With a limit of 3600 seconds, an age of 3601 is expired and an age of exactly 3600 still
  // counts. An expired record is skipped with SUCCESS, not treated as an error.
  EXPECT_EQ(SUCCESS, KRMLoadCP(R, Line("pbs1", 3601, XML).c_str()));
  EXPECT_EQ(7, R->JobCounter);
  EXPECT_EQ(SUCCESS, KRMLoadCP(R, Line("pbs1", 3600, XML).c_str()));
  EXPECT_EQ(900, R->JobCounter);
}

TEST_F(KRMCPTest, CounterNeverFallsBelowTheStoredJobId)
{
  // The record says 12 and the id storage says 4000. The larger one becomes the counter, so an old
  // record cannot pull it down.
  KSched.idStorage.setID(kirJobID, 4000);
  std::string XML = "<rm JOBCOUNTER=\"12\"></rm>";
  ASSERT_EQ(SUCCESS, KRMLoadCP(R, Line("pbs1", 1, XML).c_str()));
  EXPECT_EQ(4000, R->JobCounter);
}

TEST_F(KRMCPTest, KeysAreNeverWritten)
{
  R->P[0].CSKey = "s3cr3t";
  std::string XML;
  ASSERT_EQ(SUCCESS, KRMStoreCP(R, XML));
  EXPECT_EQ(std::string::npos, XML.find("s3cr3t"));

  kxml_t *E = nullptr;
  // The password is asked for by name here. HOST in the output shows that the list was followed,
  // so the missing PASSWORD is a refusal and not an ignored list.
  const KRMAttrEnum List[] = {krmaPassword, krmaHost, krmaNONE};
  KUStrCpy(R->P[0].HostName, "h1", sizeof(R->P[0].HostName));
  ASSERT_EQ(SUCCESS, KRMToXML(R, &E, List));
  std::string Text;
  KXMLToKString(E, Text, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  EXPECT_NE(std::string::npos, Text.find("HOST=\"h1\""));
  EXPECT_EQ(std::string::npos, Text.find("PASSWORD"));
  EXPECT_EQ(std::string::npos, Text.find("s3cr3t"));

  // Nor is a key read back from a record.
  std::string Bad = "<rm PASSWORD=\"x\" CSKEY=\"y\"></rm>";
  ASSERT_EQ(SUCCESS, KRMLoadCP(R, Line("pbs1", 1, Bad).c_str()));
  // The key set at the start is neither replaced by x or y nor cleared by the load.
  EXPECT_EQ("s3cr3t", R->P[0].CSKey);
}

TEST_F(KRMCPTest, ElementAppliesKnownAttributesAndInterfaces)
{
  kxml_t *E = nullptr;
  // The psi children carry no index and are matched by position: the first goes to P[0], the
  // second to P[1]. The third must not spill back into P[0], which keeps its 3 requests.
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, "<rm STATE=\"Down\" bogus=\"1\" Host=\"x\">"
                                        "<psi totalRequests=\"3\"/><psi failCount=\"2\"/>"
                                        "<psi totalRequests=\"99\"/></rm>"));
  // Given a type beforehand, so the test can tell that the queue manager default goes to an
  // interface without a type and leaves this one alone.
  R->P[1].Type = kpstNM;
  ASSERT_EQ(SUCCESS, KRMFromXML(R, E));
  KXMLDestroyE(&E);
  EXPECT_EQ(krmsDown, R->State);
  EXPECT_STREQ("", R->P[0].HostName) << "names are matched exactly";
  EXPECT_EQ(kpstQM, R->P[0].Type) << "an interface of no type becomes a queue manager's";
  EXPECT_EQ(3, R->P[0].RespTotalCount[0]);
  EXPECT_EQ(kpstNM, R->P[1].Type);
  EXPECT_EQ(2, R->P[1].RespFailCount[0]);
  EXPECT_EQ(FAILURE, KRMFromXML(nullptr, E));
}

TEST_F(KRMCPTest, BadRecordsFail)
{
  KTestLog Log;
  Log.Start(9);
  // A marker value: none of the four bad lines may touch the counter, even where the line names
  // this manager.
  R->JobCounter = 5;
  EXPECT_EQ(FAILURE, KRMLoadCP(R, Line("pbs1", 1, "no xml here").c_str()));
  EXPECT_EQ(FAILURE, KRMLoadCP(R, Line("pbs1", 1, "<rm JOBCOUNTER=").c_str()));
  EXPECT_EQ(FAILURE, KRMLoadCP(R, "RM pbs1"));
  EXPECT_EQ(FAILURE, KRMLoadCP(R, nullptr));
  EXPECT_EQ(5, R->JobCounter);
  EXPECT_NE(std::string::npos,
            Log.Text().find("Invalid XML data for resource manager 'pbs1'."));
}

TEST_F(KRMCPTest, LineOfAnotherManagerIsOnlyChecked)
{
  std::string XML = "<rm JOBCOUNTER=\"77\" DESCRIPTION=\"d\"></rm>";
  // Without a manager to fill, a well-formed line succeeds although no manager has that name. The
  // cut-off XML at the end still fails, so the text really is parsed.
  EXPECT_EQ(SUCCESS, KRMLoadCP(nullptr, Line("absent", 1, XML).c_str()));
  krm_t *Absent = nullptr;
  EXPECT_EQ(FAILURE, KRMFind("absent", &Absent)) << "no record is made";
  EXPECT_EQ(SUCCESS, KRMLoadCP(nullptr, Line("pbs1", 1, XML).c_str()));
  EXPECT_NE(77, R->JobCounter) << "an existing manager restored itself when claimed";
  EXPECT_EQ(FAILURE, KRMLoadCP(nullptr, Line("absent", 1, "<rm").c_str()));
}

// -- the language list, licence usage and job spool records

static int KRMCPTestSubmit(const char *, krm_t *, kjob_t **, kbitmap_t *, char *, char *,
                           KStatusCodeEnum *)
{
  // The language test needs nothing but a set JobSubmit entry, which marks the driver as one that
  // can submit.
  return SUCCESS;
}

TEST_F(KRMCPTest, LanguagesListEachSubmittingDriverOnce)
{
  // The same type as pbs2 below, so two managers share one driver and must yield a single PBS
  // entry.
  R->Type = krmtPBS;
  krm_t *P2 = nullptr, *W = nullptr, *N = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("pbs2", &P2));
  ASSERT_EQ(SUCCESS, KRMAdd("wiki1", &W));
  ASSERT_EQ(SUCCESS, KRMAdd("nat", &N));
  P2->Type = krmtPBS;
  W->Type = krmtWiki;
  W->SubType = krmstSLURM;
  N->Type = krmtNative; // its driver submits nothing
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "x"));
  std::string List;
  ASSERT_EQ(SUCCESS, KRMAddLangToXML(E));
  EXPECT_EQ(FAILURE, KXMLGetAttrKString(E, "rmlanguages", nullptr, List))
      << "no driver submits yet: the empty list (the element keeps no empty values)";

  KRMFunc[krmtPBS].JobSubmit = KRMCPTestSubmit;
  KRMFunc[krmtWiki].JobSubmit = KRMCPTestSubmit;
  ASSERT_EQ(SUCCESS, KRMAddLangToXML(E));
  ASSERT_EQ(SUCCESS, KXMLGetAttrKString(E, "rmlanguages", nullptr, List));
  // The sub-type follows its type after a colon, and each entry ends with a comma, the last one
  // included.
  EXPECT_EQ("PBS,WIKI:SLURM,", List);
  KXMLDestroyE(&E);
  EXPECT_EQ(FAILURE, KRMAddLangToXML(nullptr));
}

TEST_F(KRMCPTest, LicenceManagerShowsUsagePerLicenceAndLoad)
{
  bmset(&R->RTypes, krmrtLicense);
  KSched.M[kxoxGRes] = 8;
  // Index 1 is reported. Index 2 has a configured count of 0 and is skipped. The empty name at
  // index 3 ends the walk, so index 4 is not reached despite its count of 9.
  R->LicenseNames = {"", "matlab", "abaqus", "", "late"};
  knatmdata_t &Nat = R->NatRes;
  Nat.ICount = 2;
  Nat.ResConfigCount = {0, 4, 0, 0, 9};
  Nat.ResAvailCount = {0, 3};
  Nat.ResAvailICount = {0, 6};
  Nat.ResFreeICount = {0, 2};
  auto GN = std::make_unique<knode_t>();
  KSNLSetCount(&GN->CRes.GenericRes, 1, 4);
  KSNLSetCount(&GN->ARes.GenericRes, 1, 3);
  KSNLSetCount(&GN->DRes.GenericRes, 1, 1);
  Nat.N = GN.get();

  kxml_t *E = nullptr;
  // No attribute is requested, yet the license children and LOAD are still written.
  const KRMAttrEnum None[] = {krmaNONE};
  ASSERT_EQ(SUCCESS, KRMToXML(R, &E, None));
  auto Num = [](const kxml_t *X, const char *A) {
    std::string V;
    EXPECT_EQ(SUCCESS, KXMLGetAttrKString(X, A, nullptr, V)) << A;
    return strtod(V.c_str(), nullptr);
  };
  int CTok = -1;
  kxml_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(E, "license", &CTok, &C));
  std::string Name;
  ASSERT_EQ(SUCCESS, KXMLGetAttrKString(C, "name", nullptr, Name));
  EXPECT_EQ("matlab", Name);
  EXPECT_DOUBLE_EQ(2, Num(C, "ic"));
  // With ICount 2, the 3 available give an average of 1.5 and the 4 configured an average of 2.
  // The current values come from the node's own counts instead.
  EXPECT_DOUBLE_EQ(1.5, Num(C, "averageAvail"));
  EXPECT_DOUBLE_EQ(2, Num(C, "averageConfig"));
  EXPECT_DOUBLE_EQ(1, Num(C, "percentIdle"));
  EXPECT_DOUBLE_EQ(2, Num(C, "percentActive"));
  EXPECT_DOUBLE_EQ(-2, Num(C, "percentBusy"));
  EXPECT_DOUBLE_EQ(4, Num(C, "currentConfig"));
  EXPECT_DOUBLE_EQ(3, Num(C, "currentAvail"));
  EXPECT_DOUBLE_EQ(1, Num(C, "currentDedicated"));
  EXPECT_EQ(FAILURE, KXMLGetChild(E, "license", &CTok, &C))
      << "a licence not configured is skipped and an empty name ends the list";
  // One licence in use of three available. The value has passed through printed decimals, so it is
  // compared with a tolerance.
  EXPECT_NEAR(1.0 / 3.0, Num(E, "LOAD"), 1e-6);
  KXMLDestroyE(&E);
}

TEST_F(KRMCPTest, JobSpoolRecordRestoresOrFailsTheJob)
{
  KTestTempDir Dir("kuvo-rmcp");
  ASSERT_FALSE(Dir.Path.empty());
  KUStrCpy(KSched.CheckpointDir, Dir.Path.c_str(), sizeof(KSched.CheckpointDir));
  struct Row {
    const char *Name, *Payload; // null: no spool file
    bool NoRMStart, NoReq;
    int Want;
    bool Marked;
    const char *WantMsg;
  };
  const char *Good = "<job State=\"Running\"></job>";
  const char *Bad = "<job State=";
  const char *Lost = "cannot load job checkpoint info";
  // The same bad record is tolerated for an ordinary job and fatal for one with kjfNoRMStart. A
  // missing file is accepted as long as the job has a first requirement.
  const Row Rows[] = {
      {"restored", Good, false, false, SUCCESS, true, ""},
      {"bad record accepted", Bad, false, false, SUCCESS, false, ""},
      {"bad record of a job not restarted", Bad, true, false, FAILURE, false, Lost},
      {"no file", nullptr, true, false, SUCCESS, false, ""},
      {"no file, no requirement", nullptr, false, true, FAILURE, false, Lost},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // Each row gets its own job name, cp1 to cp5, so a row without a file cannot pick up the file
    // of an earlier one.
    const std::string JName = "cp" + std::to_string(++N);
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobCreate(JName.c_str(), TRUE, &J, nullptr));
    J->State = kjsIdle;
    if (Rw.NoRMStart)
      bmset(&J->Flags, kjfNoRMStart);
    if (Rw.Payload != nullptr) {
      FILE *F = fopen((Dir.Path + "/" + JName + ".cp").c_str(), "w");
      ASSERT_NE(nullptr, F);
      fprintf(F, "JOB %s %ld %s\n", JName.c_str(), KSched.Time, Rw.Payload);
      fclose(F);
    }
    // Kept aside because a row may blank the slot. It is put back before KJobRemove, so the job is
    // removed with its requirement in place.
    kreq_t *RQ = J->Req[0];
    if (Rw.NoReq)
      J->Req[0] = nullptr;
    // The old text shows that a successful load clears the message as well.
    char Msg[KMAX_LINE] = "old";
    EXPECT_EQ(Rw.Want, KRMLoadJobCP(R, J, Msg));
    EXPECT_STREQ(Rw.WantMsg, Msg);
    EXPECT_EQ(Rw.Marked, bmisset(&J->IFlags, kjifWasLoadedFromCP));
    EXPECT_EQ(Rw.Marked ? kjsRunning : kjsIdle, J->State);
    J->Req[0] = RQ;
    EXPECT_EQ(FAILURE, KRMLoadJobCP(nullptr, J, Msg));
    EXPECT_EQ(FAILURE, KRMLoadJobCP(R, nullptr, Msg));
    KJobRemove(&J);
  }
}
