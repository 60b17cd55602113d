/*
 * Checks job templates from their creation in the KTJob table, through the parsing of JOBCFG
 * attributes and flag lists, to their effect on live jobs. Most tests load a template from one
 * configuration value and then inspect its fields; the later ones apply such a template to a live
 * job as a default, which fills gaps, or as a set template, which overrides. Template names are
 * matched without regard to case, and a second line for a name adds to the same record. The table,
 * KSched and the log are shared state, so tests that count items depend on starting with an empty
 * table.
 */
#include "KJobTemplate.h"

#include <cstring>
#include <functional>
#include <string>
#include "KJobFind.h"

#include <gtest/gtest.h>

#include "KClass.h"
#include "KCred.h"
#include "KJobDefaults.h"
#include "KJobTemplateTestBase.h"
#include "KJobTestUtil.h"
#include "KQOS.h"
#include "KTJobDir.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KJobTemplateApply.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

class KJobTemplateTest : public KJobTemplateTestBase {
 protected:

  // Template Name after one JOBCFG value; fails the test when the line is refused.
  static kjob_t *Load(const char *Name, const char *Value)
  {
    kjob_t *TJ = nullptr;
    char EMsg[KMAX_LINE] = "";
    // A non-fatal check, as the function returns a value. The parser's own message is printed with
    // the refused text, and callers test the pointer before they use it.
    EXPECT_EQ(SUCCESS, KTJobProcessConfig(Name, Value, &TJ, EMsg)) << Value << ": " << EMsg;
    return TJ;
  }

  // TRUE when L holds an entry of Type named Name.
  static bool InCredList(const kacl_t *L, KAttrEnum Type, const char *Name)
  {
    // An entry must agree in both type and name, so a user and an account with the same name are
    // not confused. Entries without a name are passed over, and the name comparison is
    // case-sensitive.
    for (; L != nullptr; L = L->Next)
      if (L->Type == Type && L->Name != nullptr && strcmp(L->Name, Name) == 0)
        return true;
    return false;
  }
};

TEST_F(KJobTemplateTest, AddCreatesOnceAndFindsWithoutRegardToCase)
{
  kjob_t *A = nullptr, *B = nullptr, *F = nullptr;
  ASSERT_EQ(SUCCESS, KTJobAdd("Batch", &A));
  ASSERT_NE(nullptr, A);
  EXPECT_EQ(TRUE, bmisset(&A->IFlags, kjifIsTemplate));
  EXPECT_NE(nullptr, A->TemplateExtensions);
  ASSERT_EQ(SUCCESS, KTJobAdd("BATCH", &B));
  // The second add succeeds and hands back the existing record instead of failing as a duplicate,
  // so callers can use add as find-or-create.
  EXPECT_EQ(A, B);
  EXPECT_EQ(1, KTJob.NumItems);
  // The lookup accepts a leading caret and ignores it, as well as ignoring case: ^batch finds
  // Batch.
  EXPECT_EQ(SUCCESS, KTJobFind("^batch", &F));
  EXPECT_EQ(A, F);
  // Templates are not live jobs.
  kjob_t *Live = nullptr;
  EXPECT_EQ(FAILURE, KJobFind("Batch", &Live, kjsmBasic));
  EXPECT_EQ(A, KTJobGet(0));
  // With one item, index 0 is the only valid one. Both the index just past the end and a negative
  // one give null, so a loop can run until null.
  EXPECT_EQ(nullptr, KTJobGet(1));
  EXPECT_EQ(nullptr, KTJobGet(-1));
}

TEST_F(KJobTemplateTest, AddAndFindRefuseMissingNames)
{
  // A dummy address, never dereferenced: finding null afterwards proves that the failed call reset
  // the output.
  kjob_t *T = reinterpret_cast<kjob_t *>(1);
  EXPECT_EQ(FAILURE, KTJobAdd(nullptr, &T));
  EXPECT_EQ(nullptr, T);
  EXPECT_EQ(FAILURE, KTJobAdd("", &T));
  EXPECT_EQ(FAILURE, KTJobAdd("x", nullptr));
  EXPECT_EQ(FAILURE, KTJobFind("nosuch", &T));
  EXPECT_EQ(nullptr, T);
  // The refused adds must leave nothing behind, including the one with a usable name but no place
  // for the result.
  EXPECT_EQ(0, KTJob.NumItems);
}

TEST_F(KJobTemplateTest, LowerLibrariesReachTheTableThroughTheDirectory)
{
  kjob_t *T = nullptr, *F = nullptr;
  // The directory functions work on the same table as the KTJob functions, so a template added
  // through one is found through the other as the same pointer.
  ASSERT_EQ(SUCCESS, KTJobDirAdd("viaDir", &T));
  EXPECT_EQ(SUCCESS, KTJobFind("VIADIR", &F));
  EXPECT_EQ(T, F);
  EXPECT_EQ(T, KTJobDirGet(0));
  EXPECT_EQ(nullptr, KTJobDirGet(1));
}

TEST_F(KJobTemplateTest, AttributesSetTheTemplate)
{
  // Value is loaded into a fresh template and Check inspects the result. Load also expects
  // success, so rows with an unknown or refused value show that such a value does not fail the
  // line.
  struct Row {
    const char *Name, *Value;
    std::function<void(kjob_t *)> Check;
  };
  const Row Rows[] = {
    {"account list: the last wins, all required", "ACCOUNT=a1,a2",
     [](kjob_t *T) {
       // Lists differ in which name becomes the credential: ACCOUNT=a1,a2 leaves a2, while
       // USER=u1,u2 below leaves u1. The required list keeps the other names as well.
       ASSERT_NE(nullptr, T->Credential.A);
       EXPECT_STREQ("a2", T->Credential.A->Name);
       EXPECT_TRUE(InCredList(T->RequiredCredList, kaAcct, "a1"));
       EXPECT_TRUE(InCredList(T->RequiredCredList, kaAcct, "a2"));
     }},
    {"user list: the first wins, all required", "USER=u1,u2",
     [](kjob_t *T) {
       ASSERT_NE(nullptr, T->Credential.U);
       EXPECT_STREQ("u1", T->Credential.U->Name);
       EXPECT_TRUE(InCredList(T->RequiredCredList, kaUser, "u2"));
     }},
    {"group list: the first wins", "GROUP=g1,g2",
     [](kjob_t *T) {
       ASSERT_NE(nullptr, T->Credential.G);
       EXPECT_STREQ("g1", T->Credential.G->Name);
     }},
    {"class", "CLASS=batch",
     [](kjob_t *T) {
       ASSERT_NE(nullptr, T->Credential.C);
       EXPECT_STREQ("batch", T->Credential.C->Name);
     }},
    {"qos sets requested and delivered", "QOS=high",
     [](kjob_t *T) {
       ASSERT_NE(nullptr, T->QOSRequested);
       // Both fields must hold the same pointer. Setting just one would let the requested and the
       // delivered QOS drift apart.
       EXPECT_EQ(T->QOSRequested, T->Credential.Q);
     }},
    {"set action", "ACTION=cancel",
     [](kjob_t *T) { EXPECT_EQ(kjtsaCancel, T->TemplateExtensions->SetAction); }},
    {"unknown set action", "ACTION=explode",
     [](kjob_t *T) { EXPECT_EQ(kjtsaNONE, T->TemplateExtensions->SetAction); }},
    {"cpu limit as duration", "CPULIMIT=10:00", [](kjob_t *T) { EXPECT_EQ(600, T->CPULimit); }},
    {"wall time", "WALLTIME=1:00:00",
     [](kjob_t *T) {
       // One value fills both elements: 1:00:00 is 3600 seconds in each.
       EXPECT_EQ(3600, T->SpecWCLimit[0]);
       EXPECT_EQ(3600, T->SpecWCLimit[1]);
     }},
    {"memory per task", "MEM=512",
     [](kjob_t *T) {
       ASSERT_NE(nullptr, T->Req[0]);
       EXPECT_EQ(512, T->Req[0]->DRes.Mem);
     }},
    {"memory out of range is refused", "MEM=99999999999",
     [](kjob_t *T) {
       // The requirement record exists even though the number was refused, and its memory stays at
       // 0 rather than at a truncated value.
       ASSERT_NE(nullptr, T->Req[0]);
       EXPECT_EQ(0, T->Req[0]->DRes.Mem);
     }},
    {"node access policy", "NODEACCESSPOLICY=SINGLEJOB",
     [](kjob_t *T) {
       ASSERT_NE(nullptr, T->Req[0]);
       // The policy is stored as an index into KNAccessPolicy, so the check goes through that
       // table back to the configured word.
       EXPECT_STREQ("SINGLEJOB", KNAccessPolicy[T->Req[0]->NAccessPolicy]);
     }},
    {"service job", "RMSERVICEJOB=true",
     [](kjob_t *T) { EXPECT_EQ(TRUE, bmisset(&T->IFlags, kjifIsServiceJob)); }},
    {"stage-in executable", "STAGEIN=yes",
     [](kjob_t *T) { EXPECT_EQ(TRUE, bmisset(&T->IFlags, kjifStageInExec)); }},
    {"inherit resources", "INHERITRES=true",
     [](kjob_t *T) { EXPECT_EQ(TRUE, bmisset(&T->IFlags, kjifInheritResources)); }},
    {"system job type", "SYSTEMJOBTYPE=poweron",
     [](kjob_t *T) {
       ASSERT_NE(nullptr, T->System);
       EXPECT_EQ(ksjtPowerOn, T->System->JobType);
     }},
    {"action templates", "DESTROYTEMPLATE=d MIGRATETEMPLATE=m MODIFYTEMPLATE=x",
     [](kjob_t *T) {
       // The names are kept as text. No templates called d, m or x exist here, so loading does not
       // need them to be defined.
       EXPECT_STREQ("d", T->TemplateExtensions->DestroyTemplate);
       EXPECT_STREQ("m", T->TemplateExtensions->MigrateTemplate);
       EXPECT_STREQ("x", T->TemplateExtensions->ModifyTemplate);
     }},
    {"template flags", "TFLAGS=hidden,PRIVATE,bogus",
     [](kjob_t *T) {
       const kbitmap_t &F = T->TemplateExtensions->TemplateFlags;
       EXPECT_EQ(TRUE, bmisset(&F, ktjfHidden));
       EXPECT_EQ(TRUE, bmisset(&F, ktjfPrivate));
       // The unknown word bogus is ignored without losing the two flags before it, and it must not
       // switch on some other flag.
       EXPECT_EQ(FALSE, bmisset(&F, ktjfSelect));
     }},
    {"tflags after select keeps select", "SELECT=true TFLAGS=HWJOB",
     [](kjob_t *T) {
       // TFLAGS adds to the flags already present instead of replacing them, so the bit from
       // SELECT earlier on the line survives.
       EXPECT_EQ(TRUE, bmisset(&T->TemplateExtensions->TemplateFlags, ktjfSelect));
       EXPECT_EQ(TRUE, bmisset(&T->TemplateExtensions->TemplateFlags, ktjfHWJob));
     }},
    {"false select clears it", "SELECT=true SELECT=false",
     [](kjob_t *T) {
       // Attributes are taken from left to right, so the later SELECT=false undoes the earlier
       // true.
       EXPECT_EQ(FALSE, bmisset(&T->TemplateExtensions->TemplateFlags, ktjfSelect));
     }},
    {"a limit is kept on the statistics record", "MAXJOB=4",
     [](kjob_t *T) {
       // A limit has nowhere to live on a plain template, so setting one brings the statistics
       // record into being.
       ASSERT_NE(nullptr, T->ExtensionData);
       EXPECT_EQ(4, T->ExtensionData->L.ActivePolicy.HLimit[kptMaxJob][0]);
     }},
    {"statistics on itself", "JSTAT=",
     [](kjob_t *T) {
       ASSERT_NE(nullptr, T->ExtensionData);
       EXPECT_EQ(TRUE, bmisset(&T->IFlags, kjifTemplateStat));
       EXPECT_EQ(TRUE, bmisset(&T->IFlags, kjifDataOnly));
       // 4294967295 is the largest 32-bit unsigned value. Index 0 and index KMAX_PAR are both
       // checked, so the fill has to include the element at KMAX_PAR itself.
       EXPECT_EQ(4294967295u, T->ExtensionData->L.MaxNodesPerJob[0]);
       EXPECT_EQ(4294967295u, T->ExtensionData->L.MaxNodesPerJob[KMAX_PAR]);
       EXPECT_NE(nullptr, T->ExtensionData->L.IdlePolicy);
     }},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Names run t0, t1 and so on. Sharing one template would let the attributes of one row leak
    // into the next, because later lines add to a record.
    const std::string TName = "t" + std::to_string(N++);
    kjob_t *T = Load(TName.c_str(), R.Value);
    ASSERT_NE(nullptr, T);
    R.Check(T);
  }
}

TEST_F(KJobTemplateTest, NoneClearsCredentials)
{
  kjob_t *T = Load("q", "QOS=high ACCOUNT=a1 CLASS=c1");
  ASSERT_NE(nullptr, T);
  ASSERT_NE(nullptr, T->Credential.Q);
  // This updates the same record, so T stays valid and shows the change. The word is accepted in
  // either case.
  Load("q", "QOS=NONE ACCOUNT=none CLASS=NONE");
  // The requested and the delivered QOS have to be cleared together, just as they are set
  // together.
  EXPECT_EQ(nullptr, T->QOSRequested);
  EXPECT_EQ(nullptr, T->Credential.Q);
  EXPECT_EQ(nullptr, T->Credential.A);
  EXPECT_EQ(nullptr, T->Credential.C);
}

TEST_F(KJobTemplateTest, ZeroWalltimeChangesNothingAndIsLogged)
{
  KTestLog Log;
  Log.Start(9);
  kjob_t *T = Load("w", "WALLTIME=100");
  ASSERT_NE(nullptr, T);
  Load("w", "WALLTIME=0");
  const std::string Text = Log.Text();
  // The limit from the first line must survive: zero is reported and skipped, not stored as a
  // limit of no time.
  EXPECT_EQ(100, T->SpecWCLimit[0]);
  EXPECT_NE(std::string::npos, Text.find("Invalid walltime specification '0.")) << Text;
}

TEST_F(KJobTemplateTest, UnknownAttributeIsReportedAndSkipped)
{
  KTestLog Log;
  Log.Start(9);
  kjob_t *T = Load("u", "NOSUCH=1 CPULIMIT=60");
  const std::string Text = Log.Text();
  ASSERT_NE(nullptr, T);
  // The unknown name comes first on the line, so the 60 here proves that parsing went on past it.
  EXPECT_EQ(60, T->CPULimit);
  EXPECT_NE(std::string::npos, Text.find("JobAttr not supported. 'NOSUCH=1'.")) << Text;
}

TEST_F(KJobTemplateTest, RefusedWikiAttributeFailsTheLineButKeepsTheRest)
{
  // Attributes handed to the Wiki job parser fail while that parser refuses them; the line
  // fails, the template stays with the attributes around it and says why.
  kjob_t *T = nullptr;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KTJobProcessConfig("wk", "CPULIMIT=60 GEOMETRY={0}", &T, EMsg));
  // After a failed line the output is null although the template exists, so it has to be looked up
  // by name.
  EXPECT_EQ(nullptr, T);
  kjob_t *F = nullptr;
  ASSERT_EQ(SUCCESS, KTJobFind("wk", &F));
  EXPECT_EQ(60, F->CPULimit);
  EXPECT_EQ(0, F->MTime);
  ASSERT_NE(nullptr, F->MessageBuffer);
  // The reason is kept on the template itself, with the whole attribute quoted, so it can still be
  // read after the call has returned.
  EXPECT_STREQ("cannot process attribute 'GEOMETRY={0}'", F->MessageBuffer->Data);
}

TEST_F(KJobTemplateTest, ProcessConfigRefusesMissingParts)
{
  EXPECT_EQ(FAILURE, KTJobProcessConfig("", "CPULIMIT=1", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KTJobProcessConfig("x", "", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KTJobProcessConfig(nullptr, "CPULIMIT=1", nullptr, nullptr));
  // Missing parts are detected before anything is created; otherwise the second call would leave
  // an empty template x behind.
  EXPECT_EQ(0, KTJob.NumItems);
}

TEST_F(KJobTemplateTest, LoadConfigAppliesEveryLineAndTheDefaultTemplate)
{
  // A fixed clock lets the modification time of a loaded template be compared exactly.
  KSched.Time = 1700000000;
  // alpha appears twice with another template in between, and both of its lines must take effect.
  // The RMPOLLINTERVAL line is not a template line and must be passed over without ending the
  // scan.
  char Buf[] = "JOBCFG[alpha] CPULIMIT=60\n"
               "RMPOLLINTERVAL 45\n"
               "JOBCFG[default] WALLTIME=2:00\n"
               "JOBCFG[alpha] ACTION=hold\n";
  char EMsg[KMAX_LINE] = "x";
  EXPECT_EQ(SUCCESS, KTJobLoadConfig(nullptr, Buf, EMsg));
  kjob_t *A = nullptr, *D = nullptr;
  ASSERT_EQ(SUCCESS, KTJobFind("alpha", &A));
  EXPECT_EQ(60, A->CPULimit);
  EXPECT_EQ(kjtsaHold, A->TemplateExtensions->SetAction);
  EXPECT_EQ(1700000000, A->MTime);
  ASSERT_EQ(SUCCESS, KTJobFind("DEFAULT", &D));
  // The template named default is also published as KSched.DefaultJ. It is the same record, not a
  // copy, so freeing the templates means clearing that pointer too.
  EXPECT_EQ(D, KSched.DefaultJ);
  EXPECT_EQ(120, D->SpecWCLimit[0]);
}

TEST_F(KJobTemplateTest, LoadConfigWithAnIdDoesNothing)
{
  char Buf[] = "JOBCFG[alpha] CPULIMIT=60\n";
  char Id[] = "alpha";
  // With an id given, the call reports success but reads no lines, so success alone does not mean
  // that alpha was loaded.
  EXPECT_EQ(SUCCESS, KTJobLoadConfig(Id, Buf, nullptr));
  EXPECT_EQ(0, KTJob.NumItems);
}

TEST_F(KJobTemplateTest, StatisticsTemplateNamedByJStat)
{
  // The holder is an ordinary template at first. Naming it in JSTAT on another template is what
  // gives it a statistics record and marks it as data only.
  kjob_t *Holder = Load("holder", "CPULIMIT=1");
  kjob_t *T = Load("user", "JSTAT=holder");
  ASSERT_NE(nullptr, Holder);
  ASSERT_NE(nullptr, T);
  EXPECT_NE(nullptr, Holder->ExtensionData);
  EXPECT_EQ(TRUE, bmisset(&Holder->IFlags, kjifDataOnly));
  EXPECT_EQ(TRUE, bmisset(&T->IFlags, kjifTemplateStat));
  // The naming template gets no record of its own; it reaches the statistics through its TStats
  // list.
  EXPECT_EQ(nullptr, T->ExtensionData);
  ASSERT_NE(nullptr, T->TStats);
  EXPECT_STREQ("holder", T->TStats->Name);
}

TEST_F(KJobTemplateTest, TemplateDependAddsEveryItemBeforeItsType)
{
  kjob_t *T = Load("dep", "TEMPLATEDEPEND=afterok:stepA,weird:stepB");
  ASSERT_NE(nullptr, T);
  const kln_t *L = T->TemplateExtensions->Depends;
  int N = 0;
  bool SawA = false, SawB = false;
  // Items are recognised by name, so the order of the list is not fixed by this test. N catches
  // duplicates or extra entries.
  for (; L != nullptr; L = L->Next, N++) {
    if (strcmp(L->Name, "stepA") == 0) {
      SawA = true;
      EXPECT_EQ(TRUE, bmisset(&L->BM, kdJobSuccessfulCompletion));
      // Pins the numeric value of the enumerator, so inserting another one before it shows up
      // here.
      EXPECT_EQ(3, static_cast<int>(kdJobSuccessfulCompletion));
    } else if (strcmp(L->Name, "stepB") == 0) {
      SawB = true;
      // An unknown dependency type does not drop the item: stepB is listed, but with no type bit
      // set.
      EXPECT_EQ(TRUE, bmisclear(&L->BM));
    }
  }
  EXPECT_EQ(2, N);
  EXPECT_TRUE(SawA && SawB);
  EXPECT_EQ(TRUE, bmisset(&T->TemplateExtensions->SetAttrs, kjtxTemplateDepend));
}

TEST_F(KJobTemplateTest, ProcessAttrHandlesOnlyTemplateExtensions)
{
  // All rows act on this one job, so the bits checked after the loop are what the whole sequence
  // left behind.
  kjob_t *J = Live("j1");
  ASSERT_NE(nullptr, J);
  struct Row {
    const char *Name, *Text;
    int Want;
  } Rows[] = {
    {"variables", "variables=A=1", SUCCESS},
    {"any case", "TemplateDepend=before:x", SUCCESS},
    {"not an extension", "walltime=100", FAILURE},
    {"no value", "variables", FAILURE},
    {"unknown", "colour=red", FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KTJobProcessAttr(J, R.Text));
  }
  EXPECT_EQ(TRUE, bmisset(&J->TemplateExtensions->SetAttrs, kjtxVariables));
  // walltime is a valid attribute on a JOBCFG line, but this function handles extensions only. It
  // refuses the text and must not mark the attribute as set.
  EXPECT_EQ(FALSE, bmisset(&J->TemplateExtensions->SetAttrs, kjtxWalltime));
  EXPECT_EQ(FAILURE, KTJobProcessAttr(nullptr, "variables=A"));
  EXPECT_EQ(FAILURE, KTJobProcessAttr(J, nullptr));
}

TEST_F(KJobTemplateTest, GResItemsAddCountsToTheFirstRequirement)
{
  kjob_t *J = Live("g1");
  ASSERT_NE(nullptr, J);
  // The count may follow a colon or a plus sign: tape:2 gives 2 and disk+3 gives 3. The odd third
  // item must not spoil the first two or fail the call.
  ASSERT_EQ(SUCCESS, KTJobProcessAttr(J, "gres=tape:2,disk+3,gpus%x"));
  ASSERT_NE(nullptr, J->Req[0]);
  const ksnl_t &G = J->Req[0]->DRes.GenericRes;
  EXPECT_EQ(2, G.GetIndexCount(KUMAGetIndex(keGRes, "tape", kVerify)));
  EXPECT_EQ(3, G.GetIndexCount(KUMAGetIndex(keGRes, "disk", kVerify)));
  EXPECT_EQ(TRUE, J->Req[0]->DRes.GResSpecified);
}

TEST_F(KJobTemplateTest, FreeXDReleasesStatistics)
{
  kjob_t *T = Load("xd", "JSTAT=");
  ASSERT_NE(nullptr, T);
  EXPECT_EQ(SUCCESS, KTJobFreeXD(T));
  EXPECT_EQ(nullptr, T->ExtensionData);
  // The first call leaves the pointer null, so a repeated call finds nothing to release and says
  // so instead of freeing twice.
  EXPECT_EQ(FAILURE, KTJobFreeXD(T));
}

// -- job flag lists

TEST_F(KJobTemplateTest, FlagListsSetKnownFlags)
{
  struct Row {
    const char *Name, *Text;
    std::vector<int> Want;
  } Rows[] = {
    {"two flags", "BACKFILL,PREEMPTEE", {kjfBackfill, kjfPreemptee}},
    {"any case and colon", "restartable:suspendable", {kjfRestartable, kjfSuspendable}},
    {"unknown words are ignored", "NOTAFLAG,BESTEFFORT", {kjfBestEffort}},
    {"a name followed by an operator", "SHAREDMEM=1", {kjfSharedMem}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kbitmap_t BM;
    // Without a job the flags go to the caller's bitmap only, which lets a flag list be parsed on
    // its own.
    ASSERT_EQ(SUCCESS, KJobFlagsFromString(nullptr, nullptr, &BM, nullptr, nullptr, R.Text, TRUE));
    kbitmap_t Want;
    for (int F : R.Want)
      bmset(&Want, F);
    // The whole bitmaps are compared, so a flag that was set by mistake fails the row just as a
    // missing one does.
    EXPECT_EQ(0, bmcompare(&BM, &Want)) << BM.ToString();
  }
}

TEST_F(KJobTemplateTest, FlagListsClearFirstOnlyWhenAsked)
{
  kbitmap_t BM;
  bmset(&BM, kjfCoAlloc);
  // With the last argument FALSE the new flags are added to those already there; with TRUE, just
  // below, the bitmap is emptied first and CoAlloc disappears.
  ASSERT_EQ(SUCCESS, KJobFlagsFromString(nullptr, nullptr, &BM, nullptr, nullptr, "BACKFILL", FALSE));
  EXPECT_EQ(TRUE, bmisset(&BM, kjfCoAlloc));
  ASSERT_EQ(SUCCESS, KJobFlagsFromString(nullptr, nullptr, &BM, nullptr, nullptr, "BACKFILL", TRUE));
  EXPECT_EQ(FALSE, bmisset(&BM, kjfCoAlloc));
  EXPECT_EQ(TRUE, bmisset(&BM, kjfBackfill));
  // With neither a job nor a bitmap there is nowhere to put the flags, so the call fails.
  EXPECT_EQ(FAILURE, KJobFlagsFromString(nullptr, nullptr, nullptr, nullptr, nullptr, "BACKFILL", TRUE));
  EXPECT_EQ(FAILURE, KJobFlagsFromString(nullptr, nullptr, &BM, nullptr, nullptr, nullptr, TRUE));
}

TEST_F(KJobTemplateTest, CancelOnExitCodeWithoutColonStopsTheList)
{
  kjob_t *J = Live("e1");
  ASSERT_NE(nullptr, J);
  // The list is worked through in order and is not rolled back. BACKFILL and CANCELONEXITCODE are
  // already set when the missing code list ends the scan, and PREEMPTOR is never reached.
  EXPECT_EQ(FAILURE, KJobFlagsFromString(J, nullptr, nullptr, nullptr, nullptr,
                                         "BACKFILL,CANCELONEXITCODE,PREEMPTOR", FALSE));
  EXPECT_EQ(TRUE, bmisset(&J->SpecFlags, kjfBackfill));
  EXPECT_EQ(TRUE, bmisset(&J->SpecFlags, kjfCancelOnExitCode));
  EXPECT_EQ(FALSE, bmisset(&J->SpecFlags, kjfPreemptor));
}

TEST_F(KJobTemplateTest, CancelOnExitCodeKeepsTheFirstCodeList)
{
  kjob_t *J = Live("e2");
  ASSERT_NE(nullptr, J);
  ASSERT_EQ(SUCCESS, KJobFlagsFromString(J, nullptr, nullptr, nullptr, nullptr, "CANCELONEXITCODE:3-5", FALSE));
  EXPECT_EQ(TRUE, bmisset(&J->Flags, kjfCancelOnExitCode));
  char *Codes = nullptr;
  ASSERT_EQ(SUCCESS, KJobGetDynamicAttr(&J->DynAttrs, kjaCancelExitCodes, &Codes, kdfString));
  EXPECT_STREQ("3-5", Codes);
  // The attribute comes back as a string the caller must free, once for each fetch.
  free(Codes);
  // A second code list is not an error, but it is ignored: the call succeeds and the job keeps 3-5
  // instead of 7.
  ASSERT_EQ(SUCCESS, KJobFlagsFromString(J, nullptr, nullptr, nullptr, nullptr, "CANCELONEXITCODE:7", FALSE));
  // Reset because the old address has just been freed and must not be passed in or freed again.
  Codes = nullptr;
  ASSERT_EQ(SUCCESS, KJobGetDynamicAttr(&J->DynAttrs, kjaCancelExitCodes, &Codes, kdfString));
  EXPECT_STREQ("3-5", Codes);
  free(Codes);
}

TEST_F(KJobTemplateTest, AdvresTakesTheReservationName)
{
  kjob_t *J = Live("r1");
  ASSERT_NE(nullptr, J);
  char RsvID[KMAX_NAME] = "";
  // The exclamation mark is not part of the name. It is stripped from the text that lands in RsvID
  // and kept as the kjifNotAdvres flag.
  ASSERT_EQ(SUCCESS, KJobFlagsFromString(J, nullptr, nullptr, RsvID, nullptr, "ADVRES:!rsv.1", FALSE));
  EXPECT_STREQ("rsv.1", RsvID);
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifNotAdvres));
  EXPECT_EQ(TRUE, bmisset(&J->SpecFlags, kjfAdvRsv));

  kjob_t *K = Live("r2");
  // With no buffer for the name, it is stored on the job as ReqRID. Without the exclamation mark
  // the negating flag stays clear.
  ASSERT_EQ(SUCCESS, KJobFlagsFromString(K, nullptr, nullptr, nullptr, nullptr, "ADVRES:week", FALSE));
  EXPECT_STREQ("week", K->ReqRID);
  EXPECT_EQ(FALSE, bmisset(&K->IFlags, kjifNotAdvres));

  // A flag after the colon is a flag, not a reservation.
  kjob_t *L = Live("r3");
  ASSERT_EQ(SUCCESS, KJobFlagsFromString(L, nullptr, nullptr, nullptr, nullptr, "ADVRES:BACKFILL", FALSE));
  EXPECT_EQ(nullptr, L->ReqRID);
  EXPECT_EQ(TRUE, bmisset(&L->SpecFlags, kjfBackfill));
}

TEST_F(KJobTemplateTest, NoResourcesZeroesTheRequest)
{
  kjob_t *J = Live("n1");
  ASSERT_NE(nullptr, J);
  // A request that stands apart from the job, because the function clears the one it is handed.
  // The totals in J->Request are separate and have to be cleared as well.
  kreq_t RQ{};
  RQ.DRes.Procs = 4;
  RQ.DRes.Mem = 100;
  RQ.TaskCount = 8;
  RQ.NodeCount = 2;
  RQ.TaskRequestList[0] = RQ.TaskRequestList[1] = 8;
  J->Request.TC = 8;
  J->Request.NC = 2;
  ASSERT_EQ(SUCCESS, KJobFlagsFromString(J, &RQ, nullptr, nullptr, nullptr,
                                         "noresources,EXITONTRIGCOMPLETION", FALSE));
  EXPECT_EQ(0, RQ.DRes.Procs);
  EXPECT_EQ(0, RQ.DRes.Mem);
  EXPECT_EQ(0, RQ.TaskCount);
  EXPECT_EQ(0, RQ.NodeCount);
  EXPECT_EQ(0, RQ.TaskRequestList[0]);
  EXPECT_EQ(0, J->Request.TC);
  // The two words land in different places: noresources also sets a flag in SpecFlags, while
  // EXITONTRIGCOMPLETION is an internal flag in IFlags.
  EXPECT_EQ(TRUE, bmisset(&J->SpecFlags, kjfNoRMStart));
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifExitOnTrigCompletion));
}

// -- applying templates

TEST_F(KJobTemplateTest, DefaultTemplateFillsOnlyWhatIsUnset)
{
  kjob_t *T = Load("def", "WALLTIME=1:00:00 CPULIMIT=600 QOS=normal ACCOUNT=proj MEM=256");
  ASSERT_NE(nullptr, T);
  // Set straight on the record, without a configuration attribute, to show that the priority is
  // passed on too.
  T->UPriority = 5;
  kjob_t *Fresh = Live("fresh");
  kjob_t *Given = Live("given");
  // Every preset differs from the template (60 against 3600, 30 against 600, 9 against 5, other
  // against proj), so an overwritten field cannot go unnoticed.
  Given->SpecWCLimit[0] = 60;
  Given->CPULimit = 30;
  Given->UPriority = 9;
  kgcred_t *Other = nullptr;
  ASSERT_EQ(SUCCESS, KAcctAdd("other", &Other));
  Given->Credential.A = Other;

  ASSERT_EQ(SUCCESS, KJobApplyDefTemplate(Fresh, T));
  ASSERT_EQ(SUCCESS, KJobApplyDefTemplate(Given, T));
  EXPECT_EQ(3600, Fresh->SpecWCLimit[0]);
  EXPECT_EQ(600, Fresh->CPULimit);
  EXPECT_EQ(5, Fresh->UPriority);
  // The credential is shared by pointer between template and job, not duplicated.
  EXPECT_EQ(T->Credential.A, Fresh->Credential.A);
  EXPECT_EQ(T->QOSRequested, Fresh->QOSRequested);
  ASSERT_NE(nullptr, Fresh->Req[0]);
  EXPECT_EQ(256, Fresh->Req[0]->DRes.Mem);
  EXPECT_EQ(60, Given->SpecWCLimit[0]);
  EXPECT_EQ(30, Given->CPULimit);
  EXPECT_EQ(9, Given->UPriority);
  EXPECT_EQ(Other, Given->Credential.A);
  kln_t *Seen = nullptr;
  // The job remembers which template was applied, by name, even though its own values won for the
  // fields it had set.
  EXPECT_EQ(TRUE, KULLCheckCS(Given->TSets, "def", &Seen));
  EXPECT_EQ(FAILURE, KJobApplyDefTemplate(nullptr, T));
  EXPECT_EQ(FAILURE, KJobApplyDefTemplate(Fresh, nullptr));
}

TEST_F(KJobTemplateTest, SetTemplateForcesItsValues)
{
  kjob_t *T = Load("set", "WALLTIME=2:00 ACCOUNT=forced NODEACCESSPOLICY=SINGLEJOB");
  ASSERT_NE(nullptr, T);
  kjob_t *J = Live("j");
  // Presets 99 seconds and another account, both of which must give way: 2:00 becomes 120. A
  // default template would have left them alone.
  J->SpecWCLimit[0] = 99;
  kgcred_t *Mine = nullptr;
  ASSERT_EQ(SUCCESS, KAcctAdd("mine", &Mine));
  J->Credential.A = Mine;
  bmset(&J->IFlags, kjifWCNotSpecified);
  ASSERT_EQ(SUCCESS, KJobApplySetTemplate(J, T, nullptr));
  EXPECT_EQ(120, J->SpecWCLimit[0]);
  // The job now has a definite wall time, so the mark saying that none was specified has to go
  // with it.
  EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifWCNotSpecified));
  EXPECT_EQ(T->Credential.A, J->Credential.A);
  ASSERT_NE(nullptr, J->Req[0]);
  EXPECT_EQ(knacSingleJob, J->Req[0]->NAccessPolicy);
  // The job reads as having extensions; the template gives none, so no record is kept.
  EXPECT_NE(nullptr, KJobTX(J));
  EXPECT_EQ(nullptr, J->TemplateExtensions);
}

TEST_F(KJobTemplateTest, SetTemplateActions)
{
  // Both templates carry CPULIMIT=5 as a probe. Hold is applied along with the other attributes,
  // so the job gets the 5; cancel ends the work early, so the limit stays 0.
  kjob_t *Hold = Load("holder", "ACTION=HOLD CPULIMIT=5");
  kjob_t *Cancel = Load("canceller", "ACTION=CANCEL CPULIMIT=5");
  kjob_t *H = Live("h");
  ASSERT_EQ(SUCCESS, KJobApplySetTemplate(H, Hold, nullptr));
  EXPECT_EQ(TRUE, bmisset(&H->Hold, khBatch));
  EXPECT_EQ(5, H->CPULimit);

  kjob_t *C = Live("c");
  ASSERT_EQ(SUCCESS, KJobApplySetTemplate(C, Cancel, nullptr));
  EXPECT_EQ(TRUE, bmisset(&C->IFlags, kjifCancel));
  EXPECT_EQ(0, C->CPULimit); // nothing else is applied
  ASSERT_NE(nullptr, C->MessageBuffer);
  // The message names the template, so the cause of the cancellation can be read from the job.
  EXPECT_STREQ("job was canceled by job template 'canceller'", C->MessageBuffer->Data);
}

TEST_F(KJobTemplateTest, DescriptionIsTheQuotedText)
{
  kjob_t *TJ = Load("described", "DESCRIPTION=\"nightly builds\"");
  ASSERT_NE(nullptr, TJ);
  ASSERT_NE(nullptr, TJ->Description);
  // The quotes keep the value together across the blank and are then removed; without that, the
  // text would end at nightly.
  EXPECT_STREQ("nightly builds", TJ->Description);
}
