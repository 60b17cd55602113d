// Job lookup.
#include "KJobFind.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "KJobName.h"
#include "KJobTestUtil.h"
#include "KNL.h"
#include "KReq.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Checks the lookups that lead from a name, an id, a dependency or a node to a job or requirement,
// over both the live and the completed table. Jobs start live, and Complete moves them across, so
// a test can ask the same question before and after. The last part compares KJobFind with a
// reference lookup kept here, OldJobFind: ApplySetup puts the managers and scheduler defaults into
// a known state, one lookup runs, and Observe records its result and side effects. Observe changes
// that state itself, so ApplySetup has to run again before the second lookup.
class KJobFindTest : public KJobTestBase {
 protected:
  // Moves J from the live to the completed table, as completion does.
  static void Complete(kjob_t *J)
  {
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(SUCCESS, KJobTableRemove(J->Name));
    // The destination id has its own table. Without this removal a live lookup by that id would
    // still reach the completed job.
    if (J->DRMJID != nullptr)
      KJobDRMJIDTableRemove(J->DRMJID);
    ASSERT_EQ(SUCCESS, KCJobTableInsert(J->Name, J));
  }
  static kdepend_t *Dep(KDependEnum Type, const char *Value)
  {
    // Value-initialised, so NextAnd starts out null and the entry ends its chain until a test
    // links another one.
    kdepend_t *D = new kdepend_t{};
    D->Type = Type;
    KUStrDup(&D->Value, Value);
    return D;
  }
};

TEST_F(KJobFindTest, LiveJobIsFoundByIdAndDestinationIdInEveryMode)
{
  kjob_t *J = Live("4711");
  KJobSetText(J, J->DRMJID, "4711.rmhost");
  ASSERT_EQ(SUCCESS, KJobDRMJIDTableInsert("4711.rmhost", J));
  for (KJobSearchEnum Mode : {kjsmNONE, kjsmBasic, kjsmExtended, kjsmJobName}) {
    SCOPED_TRACE(KJobSearchMode[Mode]);
    kjob_t *Found = nullptr;
    EXPECT_EQ(SUCCESS, KJobFind("4711", &Found, Mode));
    EXPECT_EQ(J, Found);
    Found = nullptr;
    EXPECT_EQ(SUCCESS, KJobFind("4711.rmhost", &Found, Mode));
    EXPECT_EQ(J, Found);
  }
  // The marker shows that an empty name clears the output as well as failing.
  kjob_t *Found = reinterpret_cast<kjob_t *>(1);
  EXPECT_EQ(FAILURE, KJobFind("", &Found, kjsmBasic));
  EXPECT_EQ(nullptr, Found);
  EXPECT_EQ(FAILURE, KJobFind("4712", &Found, kjsmBasic));
}

// A name longer than any id form is never cut to a prefix that names another job.
TEST_F(KJobFindTest, LongNameDoesNotFindTheJobNamedByItsPrefix)
{
  // 63 characters is the longest name that fits a 64-byte buffer with its terminator. A name of 64
  // is thus the first that could be cut down to this job's name.
  const std::string Prefix(63, 'p');
  Live(Prefix.c_str());
  for (size_t Len : {64u, 120u, 2000u}) {
    SCOPED_TRACE(Len);
    const std::string Name(Len, 'p');
    for (KJobSearchEnum Mode : {kjsmNONE, kjsmBasic, kjsmExtended, kjsmJobName}) {
      kjob_t *Found = nullptr;
      EXPECT_EQ(FAILURE, KJobFind(Name.c_str(), &Found, Mode)) << KJobSearchMode[Mode];
      EXPECT_EQ(nullptr, Found);
    }
  }
  kjob_t *Found = nullptr;
  // Shows the job can be found under its own name, so the failures above are not due to a missing
  // job.
  EXPECT_EQ(SUCCESS, KJobFind(Prefix.c_str(), &Found, kjsmBasic));
}

TEST_F(KJobFindTest, AlternateNamesOnlyInJobNameMode)
{
  kjob_t *J = Live("55");
  KJobSetText(J, J->AName, "MyRun");
  kjob_t *Found = nullptr;
  EXPECT_EQ(FAILURE, KJobFind("myrun", &Found, kjsmBasic));
  EXPECT_EQ(FAILURE, KJobFind("myrun", &Found, kjsmExtended));
  EXPECT_EQ(SUCCESS, KJobFind("myrun", &Found, kjsmJobName)); // case ignored for live jobs
  EXPECT_EQ(J, Found);

  Complete(J);
  EXPECT_EQ(FAILURE, KJobCFind("myrun", &Found, kjsmJobName)); // exact for completed jobs
  EXPECT_EQ(SUCCESS, KJobCFind("MyRun", &Found, kjsmJobName));
  EXPECT_EQ(J, Found);
  // The spelling is exact here, so it is the mode that keeps the alternate name out, not the case.
  EXPECT_EQ(FAILURE, KJobCFind("MyRun", &Found, kjsmBasic));
}

TEST_F(KJobFindTest, CompletedJobByDestinationIdOnlyInExtendedMode)
{
  kjob_t *J = Live("88");
  // The id goes into the job as well as the table, because Complete reads it from the job to
  // remove the table entry. The live lookup below relies on that removal to fail.
  KJobSetText(J, J->DRMJID, "88.pbs");
  ASSERT_EQ(SUCCESS, KJobDRMJIDTableInsert("88.pbs", J));
  Complete(J);
  kjob_t *Found = nullptr;
  EXPECT_EQ(FAILURE, KJobFind("88.pbs", &Found, kjsmBasic));
  EXPECT_EQ(SUCCESS, KJobCFind("88", &Found, kjsmBasic));
  EXPECT_EQ(FAILURE, KJobCFind("88.pbs", &Found, kjsmBasic));
  EXPECT_EQ(FAILURE, KJobCFind("88.pbs", &Found, kjsmJobName));
  EXPECT_EQ(SUCCESS, KJobCFind("88.pbs", &Found, kjsmExtended));
  EXPECT_EQ(J, Found);
  EXPECT_EQ(FAILURE, KJobCFind(nullptr, &Found, kjsmExtended));
}

TEST_F(KJobFindTest, AlternateNameSearchPassesOverArrayMembers)
{
  kjob_t *Member = Live("arr[1]");
  KJobSetText(Member, Member->AName, "sweep");
  // An array member has kjfArrayJob without kjfArrayMaster and is skipped, even though its name
  // matches. The master below carries both flags and is found, with case ignored.
  bmset(&Member->Flags, kjfArrayJob);
  kjob_t *Found = nullptr;
  EXPECT_EQ(FAILURE, KJobFindAName("sweep", &Found));
  kjob_t *Master = Live("arr");
  KJobSetText(Master, Master->AName, "SWEEP");
  bmset(&Master->Flags, kjfArrayJob);
  bmset(&Master->Flags, kjfArrayMaster);
  EXPECT_EQ(SUCCESS, KJobFindAName("sweep", &Found));
  EXPECT_EQ(Master, Found);
  EXPECT_EQ(FAILURE, KJobFindAName(nullptr, &Found));
  EXPECT_EQ(FAILURE, KJobFindAName("sweep", nullptr));
}

TEST_F(KJobFindTest, SourceAndSystemIdSearches)
{
  kjob_t *J = Live("7");
  KJobSetText(J, J->SRMJID, "Src.7");
  KJobSetText(J, J->SystemJID, "peer.7");
  kjob_t *Found = nullptr;
  // The source id matches without regard to case, while the system id must match exactly.
  EXPECT_EQ(SUCCESS, KJobFindSRMJID("src.7", &Found));
  EXPECT_EQ(J, Found);
  EXPECT_EQ(SUCCESS, KJobFindSystemJID("peer.7", &Found, FALSE));
  EXPECT_EQ(FAILURE, KJobFindSystemJID("PEER.7", &Found, FALSE));
  // The last argument selects the table: TRUE looks among completed jobs, so this fails until
  // Complete has moved the job.
  EXPECT_EQ(FAILURE, KJobFindSystemJID("peer.7", &Found, TRUE));
  Complete(J);
  EXPECT_EQ(SUCCESS, KJobFindSystemJID("peer.7", &Found, TRUE));
}

TEST_F(KJobFindTest, DependencyIdsNoneFoundAndMissing)
{
  kjob_t *Found = reinterpret_cast<kjob_t *>(1);
  // NONE succeeds with a null job, so a caller has to test the pointer as well as the return code.
  EXPECT_EQ(SUCCESS, KJobFindDepend("NONE", &Found, nullptr));
  EXPECT_EQ(nullptr, Found);
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobFindDepend("404", &Found, Msg));
  EXPECT_STREQ("ERROR:  specified job '404' does not exist/is invalid", Msg);
  kjob_t *J = Live("405");
  EXPECT_EQ(SUCCESS, KJobFindDepend("405", &Found, Msg));
  EXPECT_EQ(J, Found);
  // The same id keeps resolving after completion, because the search covers the completed table
  // too.
  Complete(J);
  EXPECT_EQ(SUCCESS, KJobFindDepend("405", &Found, Msg));
  EXPECT_EQ(J, Found);
  EXPECT_EQ(FAILURE, KJobFindDepend("405", nullptr, Msg));
  EXPECT_EQ(FAILURE, KJobFindDepend(nullptr, &Found, Msg));
}

TEST_F(KJobFindTest, DependentsAreFoundLiveThenCompletedOnePerCall)
{
  kjob_t *Src = Live("12");
  krm_t PBS{};
  PBS.Type = krmtPBS;
  Src->DestinationRM = &PBS;

  kjob_t *LiveDep = Live("20");
  LiveDep->Depend = Dep(kdJobCompletion, "12");
  // A DAG dependency on the same id is not reported as a dependent, so job 21 never appears in the
  // results below.
  kjob_t *DagOnly = Live("21");
  DagOnly->Depend = Dep(kdDAG, "12");
  kjob_t *DoneDep = Live("22");
  DoneDep->Depend = Dep(kdJobStart, "13"); // another job
  // The match sits in the second entry of the chain, so the search has to follow NextAnd past the
  // entry for job 13. It also has a different host part, which is accepted because the source's
  // manager is PBS and the number 12 is the same.
  DoneDep->Depend->NextAnd = Dep(kdJobSuccessfulCompletion, "12.otherhost");
  Complete(DoneDep);

  // The two iterators hold the position between calls. The first call returns the live dependent,
  // the second goes on to the completed one, and the third finds both tables exhausted.
  job_iter LiveIt, DoneIt;
  KJobIterInit(&LiveIt);
  KCJobIterInit(&DoneIt);
  kjob_t *Found = nullptr;
  ASSERT_EQ(SUCCESS, KJobFindDependent(Src, &Found, &LiveIt, &DoneIt));
  EXPECT_EQ(LiveDep, Found);
  ASSERT_EQ(SUCCESS, KJobFindDependent(Src, &Found, &LiveIt, &DoneIt));
  EXPECT_EQ(DoneDep, Found);
  EXPECT_EQ(FAILURE, KJobFindDependent(Src, &Found, &LiveIt, &DoneIt));
  EXPECT_EQ(FAILURE, KJobFindDependent(nullptr, &Found, &LiveIt, &DoneIt));
  // PBS is a local of this test, so the job must not keep pointing to it.
  Src->DestinationRM = nullptr;
}

TEST_F(KJobFindTest, CompletedDependentsMatchByPrefixOrWholeName)
{
  kjob_t *Done = Live("30");
  Done->Depend = Dep(kdJobCompletion, "9.hostA");
  Complete(Done);

  krm_t PBS{}, Other{};
  PBS.Type = krmtPBS;
  Other.Type = krmtWiki;
  struct Row {
    const char *Name;
    const char *Source;
    krm_t *R;
    bool Want;
  };
  // The completed job depends on 9.hostA. For PBS, 9.hostB is reduced to its number and matches;
  // for the other manager the host part counts and it does not. A bare 9 matches 9.hostA under
  // either type. x9 does not start with a digit, so it is compared whole.
  const Row Rows[] = {
    {"same number, other host, PBS", "9.hostB", &PBS, true},
    {"same number, other host, not PBS", "9.hostB", &Other, false},
    {"bare number, any manager", "9", &Other, true},
    {"name starting with a letter is whole", "x9", &PBS, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *Src = nullptr;
    ASSERT_EQ(SUCCESS, KJobCreate(R.Source, FALSE, &Src, nullptr));
    Src->DestinationRM = R.R;
    // Fresh iterators for each row; reused ones would already be past the completed job and find
    // nothing.
    job_iter LiveIt, DoneIt;
    KJobIterInit(&LiveIt);
    KCJobIterInit(&DoneIt);
    kjob_t *Found = nullptr;
    EXPECT_EQ(R.Want ? SUCCESS : FAILURE, KJobFindDependent(Src, &Found, &LiveIt, &DoneIt));
    // The manager is a local, so it is detached before the job is destroyed.
    Src->DestinationRM = nullptr;
    KJobDestroy(&Src);
  }
}

TEST_F(KJobFindTest, RequirementOnANode)
{
  kjob_t *J = Live("rq");
  knode_t N1{}, N2{};
  kreq_t *Second = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &Second));
  KNLAdd(&Second->NodeList, &N2, 1);
  // The node is listed only in the second requirement, so the search has to go beyond the job's
  // first one.
  EXPECT_EQ(Second, KJobFindReqOnNode(J, &N2));
  EXPECT_EQ(nullptr, KJobFindReqOnNode(J, &N1));
  EXPECT_EQ(nullptr, KJobFindReqOnNode(J, nullptr));
  EXPECT_EQ(nullptr, KJobFindReqOnNode(nullptr, &N1));
  KJobTablesReset(); // the job unlinks itself from its nodes while they still live
}

namespace {

// The lookup as it was before the exact name was tried first: both forms of the id are
// formed (settling the default manager and its host and domain) before any lookup.
int OldJobFind(const char *Name, kjob_t **JP, KJobSearchEnum Mode)
{
  if (JP != nullptr)
    *JP = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  char Short[64] = "", Full[64] = "";
  KJobGetName(nullptr, Name, nullptr, Short, sizeof(Short), kjnShortName);
  // Guarantees termination of the fixed buffer even when the name is longer than it can hold.
  Short[sizeof(Short) - 1] = '\0';
  KJobGetName(nullptr, Name, nullptr, Full, sizeof(Full), kjnFullName);
  Full[sizeof(Full) - 1] = '\0';
  kjob_t *J = nullptr;
  // The order decides which job wins: the name as given, then the short form, then the full one,
  // and the alternate name only in job name mode. Empty forms are skipped rather than looked up.
  if (KJobFindHTLookup(Name, &J, FALSE) == SUCCESS ||
      (Short[0] != '\0' && KJobFindHTLookup(Short, &J, FALSE) == SUCCESS) ||
      (Full[0] != '\0' && KJobFindHTLookup(Full, &J, FALSE) == SUCCESS) ||
      (Mode == kjsmJobName && KJobFindAName(Name, &J) == SUCCESS)) {
    if (JP != nullptr)
      *JP = J;
    return SUCCESS;
  }
  return FAILURE;
}

// How the managers and scheduler defaults stand before a lookup.
struct NameSetup {
  const char *Label;
  const char *Slot0Name; // "" = empty first slot
  KRMTypeEnum Slot0Type;
  const char *Slot0Host; // preset default host of the first slot
  const char *QMHost, *Domain, *ServerHost; // scheduler defaults
};

void ApplySetup(const NameSetup &S)
{
  // The resets come first, since they would otherwise undo the values set below. The scheduler
  // defaults are copied even when empty, which wipes out the "late" host that Observe leaves
  // behind.
  KRMTableReset();
  KJobNameReset();
  KSched.M[kxoRM] = 4;
  KUStrCpy(KRM[0].Name, S.Slot0Name, sizeof(KRM[0].Name));
  KRM[0].Type = S.Slot0Type;
  // Only a named slot becomes a compute manager; an empty one stays free for Observe to fill.
  if (S.Slot0Name[0] != '\0')
    bmset(&KRM[0].RTypes, krmrtCompute);
  KUStrCpy(KRM[0].DefaultQMHost, S.Slot0Host, sizeof(KRM[0].DefaultQMHost));
  KUStrCpy(KSched.DefaultQMHost, S.QMHost, sizeof(KSched.DefaultQMHost));
  KUStrCpy(KSched.DefaultDomain, S.Domain, sizeof(KSched.DefaultDomain));
  KUStrCpy(KSched.ServerHost, S.ServerHost, sizeof(KSched.ServerHost));
}

// The result, the job handed back, every slot's filled defaults, and which manager a later
// name uses once the first slot is taken by a non-compute manager and the scheduler's
// default host changes: a manager already chosen stays chosen.
using Outcome = std::tuple<int, kjob_t *, std::vector<std::string>, std::string>;

Outcome Observe(int Rc, kjob_t *Found)
{
  std::vector<std::string> Slots;
  // The slots are copied before the name is formed below, because forming a name can itself fill
  // in the defaults being recorded.
  for (int I = 0; I < 4; I++)
    Slots.push_back(std::string(KRM[I].DefaultQMHost) + "|" + KRM[I].DefaultQMDomain);
  if (KRM[0].Name[0] == '\0') {
    KUStrCpy(KRM[0].Name, "info", sizeof(KRM[0].Name));
    KRM[0].Type = krmtNative;
  }
  KUStrCpy(KSched.DefaultQMHost, "late", sizeof(KSched.DefaultQMHost));
  char Later[KMAX_LINE];
  KJobGetName(nullptr, "1", nullptr, Later, sizeof(Later), kjnFullName);
  return {Rc, Found, Slots, Later};
}

} // namespace

TEST_F(KJobFindTest, ExactNameFirstMatchesFormingBothIdsFirst)
{
  Live("4711");
  Live("4712.qm.example");
  Live("job.a");
  kjob_t *Named = Live("90");
  KJobSetText(Named, Named->AName, "MyRun");

  const NameSetup Setups[] = {
    {"no managers, no defaults", "", krmtNONE, "", "", "", ""},
    {"no managers, scheduler host and domain", "", krmtNONE, "", "qm.example", ".example.com", ""},
    {"no managers, domain without dot", "", krmtNONE, "", "", "example.com", "srv"},
    {"PBS manager, server host only", "pbs", krmtPBS, "", "", "", "qm.example"},
    {"PBS manager with its own host", "pbs", krmtPBS, "other", "qm.example", ".d", ""},
    {"native manager, scheduler host", "nat", krmtNative, "", "qm.example", "", ""},
  };
  const std::string Long(300, '7');
  const std::string LongHost = "4711." + std::string(200, 'h');
  // The names cover exact ids, ids with a matching or foreign host, alternate names in both
  // spellings, the empty string, bare brackets, and two names longer than the 64-byte buffers.
  // With 6 setups and 2 modes the 16 names give 192 comparisons.
  const char *Names[] = {"4711",       "4711.qm.example", "4711.elsewhere", "4712",
                         "4712.qm.example", "job.a",     "job",            "MyRun",
                         "myrun",      "9999",            "alpha",          "",
                         "[]",         "4711[]",          Long.c_str(),     LongHost.c_str()};
  for (const NameSetup &S : Setups) {
    for (const char *Name : Names) {
      for (KJobSearchEnum Mode : {kjsmBasic, kjsmJobName}) {
        SCOPED_TRACE(std::string(S.Label) + " / '" + std::string(Name).substr(0, 40) + "' / " +
                     KJobSearchMode[Mode]);
        ApplySetup(S);
        kjob_t *Found = nullptr;
        int Rc = OldJobFind(Name, &Found, Mode);
        // Has to be taken before the second ApplySetup, as it reads the managers' global state.
        const Outcome Old = Observe(Rc, Found);

        ApplySetup(S);
        // The reference clears its output on failure, so starting from a marker checks that
        // KJobFind does so too.
        Found = reinterpret_cast<kjob_t *>(1);
        Rc = KJobFind(Name, &Found, Mode);
        EXPECT_EQ(Old, Observe(Rc, Found));
      }
    }
  }
  KRMTableReset();
  KJobNameReset();
}
