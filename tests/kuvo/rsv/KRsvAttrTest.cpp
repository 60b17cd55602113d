/*
 * Exercises the setter and the text renderer of reservation attributes with gtest cases, some
 * table-driven and some step by step. A typical case takes a record from Rsv, writes with Set and
 * compares what Show returns; cases that need a null, a typed value or a requestor call
 * KRsvSetAttr or KRsvSetAttrFromRequest directly. The first checks what configuration may do, the
 * second the narrower rights of a client request. A stub trigger loader, installed during static
 * initialisation, counts its calls in a file-wide counter that SetUp clears. Some cases also
 * change process-wide state, so the order of steps inside a test matters.
 */
#include "KRsvAttr.h"
#include "KTrigDir.h"

#include <cstring>
#include <string>

#include "KACL.h"
#include "KCred.h"
#include "KGroup.h"
#include "KJob.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KObjectRsvDir.h"
#include "KPar.h"
#include "KQOS.h"
#include "KRsvRegister.h"
#include "KRsvAttrTestModel.h"
#include "KSchedAdmin.h"
#include "KTrans.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The trigger parser lives in a higher library; this test build registers a loader of its
// own so that the tests can see whether a trigger text reached it.
static int __TrigCalls = 0;
// Ignores its arguments, builds no trigger and reports success, so the counter is the only trace
// that a text got this far.
static int __TestTrigLoad(karray_t **, const char *, kbool_t, kbool_t, KXMLOTypeEnum,
                          const char *, karray_t *, char *)
{
  __TrigCalls++;
  return SUCCESS;
}
int KRsvXMLTestTrigToXML(const ktrig_t *T, kxml_t *E, const KTrigAttrEnum *SAList);
// The lambda runs while statics are initialised, which puts the loader in place before the first
// test starts. The bool exists only to give the lambda something to initialise.
static const bool __TestTrigLoadSet = [] {
  ktrigdir_t D{};
  D.LoadString = __TestTrigLoad;
  D.ToXML = KRsvXMLTestTrigToXML; // KRsvXMLTest.cpp
  KTrigDirSet(&D);
  return true;
}();

// Walks the list through Next until one entry matches in both type and exact, case-sensitive name.
// A null list gives false, and entries without a name are skipped because strcmp may not be given
// null. The same name under another type does not count.
static bool __CLNames(const kacl_t *L, KAttrEnum Type, const char *Name)
{
  for (; L != nullptr; L = L->Next)
    if (L->Type == Type && L->Name != nullptr && strcmp(L->Name, Name) == 0)
      return true;
  return false;
}

class KRsvAttrTest : public KRsvAttrTestBase {
 protected:
  void SetUp() override
  {
    KRsvAttrTestBase::SetUp();
    // The counter is static and outlives the fixture object, so without this a test would start
    // with the calls of the one before.
    __TrigCalls = 0;
  }
};

// Text values that land in a field and show again as the same text.
TEST_F(KRsvAttrTest, TextValuesRoundTrip)
{
  // In and Shown differ where the stored value is normalised: type "1" shows as "Job" and sub type
  // "hm" as "HardwareMaintenance". An empty Shown is a successful render with nothing to print,
  // distinct from the "<failure>" that Show gives for an attribute it cannot render.
  struct Row {
    const char *Name;
    KRsvAttrEnum A;
    const char *In, *Shown;
  };
  const Row Rows[] = {
      {"alloc nodes", kraAllocNodeCount, "3", "3"},
      {"alloc procs", kraAllocProcCount, "12", "12"},
      {"alloc tasks", kraAllocTaskCount, "6", "6"},
      {"max job", kraMaxJob, "4", "4"},
      {"req nodes", kraReqNodeCount, "2", "2"},
      {"tasks per node", kraReqTPN, "8", "8"},
      {"memory", kraReqMemory, "2048", "2048"},
      {"zero count shows empty", kraReqNodeCount, "0", ""},
      {"priority", kraPriority, "500", "500"},
      {"ctime", kraCTime, "1699990000", "1699990000"},
      {"last charge", kraLastChargeTime, "1699999000", "1699999000"},
      {"group", kraRsvGroup, "grp1", "grp1"},
      {"parent", kraRsvParent, "sr.1", "sr.1"},
      {"global id", kraGlobalID, "peer.17", "peer.17"},
      {"system id", kraSID, "peer", "peer"},
      {"host expression", kraHostExp, "n[1-4]", "n[1-4]"},
      {"host expression none", kraHostExp, "[NONE]", ""},
      {"required accounts", kraRequiredAcctList, "a1,a2", "a1,a2"},
      {"required users", kraRequiredUserList, "bob", "bob"},
      {"label", kraLabel, "nightly", "nightly"},
      {"sys job id", kraSysJobID, "sj.4", "sj.4"},
      {"sys job template", kraSysJobTemplate, "tpl", "tpl"},
      {"spec name", kraSpecName, "maint", "maint"},
      {"name", kraName, "rsv.12", "rsv.12"},
      {"comment", kraComment, "planned work", "planned work"},
      {"charge true", kraCharge, "true", "TRUE"},
      {"charge false", kraCharge, "no", "FALSE"},
      {"charge other word", kraCharge, "maybe", "NOTSET"},
      {"host exp specified", kraHostExpIsSpecified, "TRUE", "TRUE"},
      {"host exp specified false", kraHostExpIsSpecified, "FALSE", ""},
      {"type", kraType, "User", "User"},
      {"type by number", kraType, "1", "Job"},
      {"sub type long", kraSubType, "HardwareMaintenance", "HardwareMaintenance"},
      {"sub type short", kraSubType, "hm", "HardwareMaintenance"},
      {"feature mode", kraReqFeatureMode, "OR", "OR"},
      {"feature mode unknown", kraReqFeatureMode, "XOR", ""},
      {"vm usage", kraVMUsagePolicy, "REQUIREVM", "requirevm"},
      {"exclude list", kraExcludeRsv, "a, b\tc", "a,b,c"},
      {"access list", kraRsvAccessList, "r1,r2", "r1,r2"},
      {"flags", kraFlags, "byname,ISCLOSED", "BYNAME,ISCLOSED"},
      {"partition all", kraPartition, "ALL", "ALL"},
      {"req arch", kraReqArch, "x86_64", "x86_64"},
      {"req os", kraReqOS, "linux", "linux"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv("r1");
    // SUCCESS alone does not prove that a word was recognised: "maybe" is accepted for the charge
    // but shows NOTSET, and "XOR" is accepted as a feature mode but shows nothing. Hence the
    // second check on the rendered text.
    EXPECT_EQ(SUCCESS, Set(R, W.A, W.In));
    EXPECT_EQ(W.Shown, Show(R, W.A));
  }
}

TEST_F(KRsvAttrTest, SubTypeReadsShortAndLongNames)
{
  struct Row {
    const char *In;
    KRsvSubTypeEnum Want;
  };
  // Names match in any case, and a number is taken as the enum value in decimal or hex: "7" and
  // "0x7" both give krsubHardwareMaintenance.
  const Row Rows[] = {{"hm", krsubHardwareMaintenance},
                      {"HardwareMaintenance", krsubHardwareMaintenance},
                      {"hardwaremaintenance", krsubHardwareMaintenance},
                      {"SM", krsubSoftwareMaintenance},
                      {"7", krsubHardwareMaintenance},
                      {"0x7", krsubHardwareMaintenance}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.In);
    krsv_t *R = Rsv("r1");
    EXPECT_EQ(SUCCESS, Set(R, kraSubType, W.In));
    EXPECT_EQ(W.Want, R->SubType);
  }
  krsv_t *R = Rsv("r2");
  EXPECT_EQ(FAILURE, Set(R, kraSubType, "999")) << "a number past the table";
  // The range check has to come before the store, so a refused number leaves the field at
  // krsubNONE.
  EXPECT_EQ(krsubNONE, R->SubType);
}

// Calls KRsvSetAttr itself in order to hand over a real null pointer. Refusing null is not a
// general rule: kraFlags and kraComment accept it and are emptied, so an attribute belongs in this
// list only if null must fail for it.
TEST_F(KRsvAttrTest, NullValueIsRefusedWhereTheValueIsRequired)
{
  const KRsvAttrEnum Required[] = {
      kraAllocNodeCount, kraAllocProcCount, kraAllocTaskCount, kraMaxJob, kraReqNodeCount,
      kraReqTPN, kraReqMemory, kraPriority, kraCharge, kraHostExpIsSpecified, kraCTime,
      kraStartTime, kraEndTime, kraDuration, kraExpireTime, kraNodeSetPolicy, kraLabel,
      kraLastChargeTime, kraSysJobID, kraSysJobTemplate, kraName, kraSpecName, kraMessages,
      kraPartition, kraReqArch, kraSubType, kraType, kraReqTaskCount};
  for (KRsvAttrEnum A : Required) {
    SCOPED_TRACE(KRsvAttr[A]);
    krsv_t *R = Rsv("r1");
    EXPECT_EQ(FAILURE, KRsvSetAttr(R, A, nullptr, kdfString, kSet));
  }
}

TEST_F(KRsvAttrTest, UnhandledAttributesFail)
{
  krsv_t *R = Rsv("r1");
  // Not settable does not mean not readable. The credentials, job state, statistics and VM list
  // refused here are rendered in other tests; the second loop holds the attributes that cannot be
  // shown.
  for (KRsvAttrEnum A : {kraNONE, kraCreds, kraIsActive, kraJState, kraReqVC, kraStatCBPS,
                         kraStatCRPS, kraStatTBPS, kraStatTRPS, kraUIndex, kraVMList}) {
    SCOPED_TRACE(KRsvAttr[A]);
    EXPECT_EQ(FAILURE, Set(R, A, "1"));
  }
  for (KRsvAttrEnum A : {kraNONE, kraIsActive, kraNodeSetPolicy, kraReqVC, kraUIndex}) {
    SCOPED_TRACE(KRsvAttr[A]);
    EXPECT_EQ("<failure>", Show(R, A));
  }
  EXPECT_EQ(FAILURE, Set(nullptr, kraName, "x"));
  // Starting with text in Out proves that the renderer empties it even when it fails, so a caller
  // does not go on with a stale value.
  std::string Out = "old";
  EXPECT_EQ(FAILURE, KRsvAToString(nullptr, kraName, Out, kfmNONE));
  EXPECT_EQ("", Out);
}

TEST_F(KRsvAttrTest, NumbersOutOfRangeOrNotNumbersAreRefused)
{
  krsv_t *R = Rsv("r1");
  // A known value of 5 shows that a refused text leaves the field alone. The inputs cover a word,
  // digits with a trailing letter, an empty text, a number above the int limit of 2147483647 and a
  // sign without digits.
  R->MaxJob = 5;
  for (const char *In : {"abc", "7x", "", "99999999999", "-"}) {
    SCOPED_TRACE(In);
    EXPECT_EQ(FAILURE, Set(R, kraMaxJob, In));
    EXPECT_EQ(5, R->MaxJob);
  }
  int V = 9;
  // For typed values the pointer is the address of the variable itself, cast to void **, and the
  // kdf argument tells the setter how to read it. It must match the variable's real type.
  EXPECT_EQ(SUCCESS, KRsvSetAttr(R, kraMaxJob, reinterpret_cast<void **>(&V), kdfInt, kSet));
  EXPECT_EQ(9, R->MaxJob);
  // 1L << 40 is 1099511627776, which needs a 64-bit long and does not fit an int. Plain narrowing
  // would keep the low 32 bits and store 0, so the 9 that remains shows that the range is checked
  // first.
  long L = 1L << 40;
  EXPECT_EQ(FAILURE, KRsvSetAttr(R, kraMaxJob, reinterpret_cast<void **>(&L), kdfLong, kSet));
  EXPECT_EQ(9, R->MaxJob);
}

TEST_F(KRsvAttrTest, FlagsFollowTheMode)
{
  struct Row {
    const char *Name;
    const char *Before;
    bool Standing;
    const char *In;
    KObjectSetModeEnum Mode;
    const char *After;
  };
  // The standing flag outlives both kSet and kUnset. With BYNAME, IGNRSV and standing present,
  // setting ISCLOSED gives STANDINGRSV,ISCLOSED; unsetting "STANDINGRSV,ISCLOSED" still leaves
  // STANDINGRSV although the text names it. PREEMPTEE is read as an alias and shows as
  // PREEMPTIBLE.
  const Row Rows[] = {
      {"set replaces, standing kept", "BYNAME,IGNRSV", true, "ISCLOSED", kSet,
       "STANDINGRSV,ISCLOSED"},
      {"set replaces", "BYNAME,IGNRSV", false, "ISCLOSED", kSet, "ISCLOSED"},
      {"older preemptee word", "", false, "PREEMPTEE,DEDICATEDRESOURCE", kSet,
       "PREEMPTIBLE,DEDICATEDRESOURCE"},
      {"add unites", "BYNAME", false, "IGNRSV", kAdd, "BYNAME,IGNRSV"},
      {"decr removes", "BYNAME,IGNRSV,ISCLOSED", false, "IGNRSV,ISCLOSED", kDecr, "BYNAME"},
      {"unset removes, standing kept", "ISCLOSED", true, "STANDINGRSV,ISCLOSED", kUnset,
       "STANDINGRSV"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv("r1");
    // The starting flags are written straight to the bitmap, so the row tests one call of the
    // setter and not two.
    if (W.Before[0] != '\0')
      bmfromstring(W.Before, KRsvFlags, &R->Flags, ",");
    if (W.Standing)
      bmset(&R->Flags, krfStanding);
    EXPECT_EQ(SUCCESS, Set(R, kraFlags, W.In, W.Mode));
    EXPECT_EQ(W.After, Show(R, kraFlags));
  }
  krsv_t *R = Rsv("r2");
  bmset(&R->Flags, krfByName);
  EXPECT_EQ(SUCCESS, KRsvSetAttr(R, kraFlags, nullptr, kdfString, kSet)) << "null is empty";
  EXPECT_EQ("", Show(R, kraFlags));
  int V = 1;
  // An int is refused even though flags are bits: this attribute does not take a kdfInt value as a
  // mask.
  EXPECT_EQ(FAILURE, KRsvSetAttr(R, kraFlags, reinterpret_cast<void **>(&V), kdfInt, kSet));
}

TEST_F(KRsvAttrTest, TaskCountRanges)
{
  struct Row {
    const char *In;
    int MinTC, TC;
  };
  // With ReqTC at 3 beforehand, "4-8" gives minimum 4 and count 8. "8-4" keeps the minimum 8 but
  // sets the count to 0, since the upper end lies below the lower. "0-8" has no lower bound and
  // leaves the count at 3, while a plain "16" sets only the count.
  const Row Rows[] = {{"4-8", 4, 8}, {"8-4", 8, 0}, {"0-8", 0, 3}, {"16", 0, 16}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.In);
    krsv_t *R = Rsv("r1");
    // The 3 matches no number in the inputs, so an untouched count can be told from one that was
    // set to 0.
    R->ReqTC = 3;
    EXPECT_EQ(SUCCESS, Set(R, kraReqTaskCount, W.In));
    EXPECT_EQ(W.MinTC, R->MinReqTC);
    EXPECT_EQ(W.TC, R->ReqTC);
  }
  krsv_t *R = Rsv("r2");
  // "ALL" is not stored as a count but becomes the host expression, with HostExpIsSpecified set to
  // match.
  EXPECT_EQ(SUCCESS, Set(R, kraReqTaskCount, "ALL"));
  EXPECT_EQ(TRUE, R->HostExpIsSpecified);
  ASSERT_NE(nullptr, R->HostExp);
  EXPECT_STREQ("ALL", R->HostExp);
  EXPECT_EQ(FAILURE, Set(R, kraReqTaskCount, "4-x"));
}

TEST_F(KRsvAttrTest, NameWithBlankOrControlIsRefusedAndKept)
{
  krsv_t *R = Rsv("keep");
  // Blank, tab, newline and the control character 0x01 are refused at any position. Both name
  // attributes share the rule, and neither field may change on refusal.
  for (const char *In : {"a b", "a\tb", "a\x01", "x\n"}) {
    SCOPED_TRACE(In);
    EXPECT_EQ(FAILURE, Set(R, kraName, In));
    EXPECT_STREQ("keep", R->Name);
    EXPECT_EQ(FAILURE, Set(R, kraSpecName, In));
    EXPECT_EQ(nullptr, R->SpecName);
  }
  // Length is treated differently from bad characters: a name that is too long is accepted and
  // shortened, with one byte kept for the terminator.
  std::string Long(64, 'n');
  EXPECT_EQ(SUCCESS, Set(R, kraName, Long.c_str()));
  EXPECT_EQ(strlen(R->Name), sizeof(R->Name) - 1) << "cut to the record's room";
}

TEST_F(KRsvAttrTest, PartitionByNameOrAll)
{
  kpar_t *P = nullptr;
  // The partition has to exist before the setter can turn its name into an index; the unknown name
  // below is refused and the earlier index stays.
  ASSERT_EQ(SUCCESS, KParAdd("batch", &P));
  krsv_t *R = Rsv("r1");
  EXPECT_EQ(SUCCESS, Set(R, kraPartition, "batch"));
  EXPECT_EQ(P->Index, R->PtIndex);
  EXPECT_EQ("batch", Show(R, kraPartition));
  EXPECT_EQ(FAILURE, Set(R, kraPartition, "nosuch"));
  EXPECT_EQ(P->Index, R->PtIndex);
  EXPECT_EQ(SUCCESS, Set(R, kraPartition, "ALL"));
  EXPECT_EQ(-1, R->PtIndex);
  EXPECT_EQ("ALL", Show(R, kraPartition));
  // "ALL" is stored as -1, but index 0 is rendered as "ALL" too, so the text alone does not tell
  // which of the two the record holds.
  R->PtIndex = 0;
  EXPECT_EQ("ALL", Show(R, kraPartition));
}

TEST_F(KRsvAttrTest, ExcludeNoneFailsWhileAccessNoneSucceeds)
{
  krsv_t *R = Rsv("r1");
  ASSERT_EQ(SUCCESS, Set(R, kraExcludeRsv, "a,b"));
  ASSERT_EQ(SUCCESS, Set(R, kraRsvAccessList, "c"));
  // The exclude list is emptied although the call reports FAILURE, so a caller may not read that
  // result as "nothing changed". The access list is emptied in the same way and reports SUCCESS.
  EXPECT_EQ(FAILURE, Set(R, kraExcludeRsv, "[NONE]"));
  EXPECT_EQ("", Show(R, kraExcludeRsv));
  EXPECT_EQ(SUCCESS, Set(R, kraRsvAccessList, "[NONE]"));
  EXPECT_EQ("", Show(R, kraRsvAccessList));
  EXPECT_EQ(SUCCESS, Set(R, kraExcludeRsv, "z"));
  EXPECT_EQ("z", Show(R, kraExcludeRsv)) << "a later list replaces, not appends";
}

TEST_F(KRsvAttrTest, TimesReadInfinityAndExpiry)
{
  krsv_t *R = Rsv("r1");
  R->StartTime = KRSVTEST_NOW + 100;
  R->EndTime = KRSVTEST_NOW + 200;
  for (const char *In : {"INFINITY", "infinity", "Infinity"}) {
    SCOPED_TRACE(In);
    // Put back on each pass, otherwise the infinity stored by the first spelling would let the
    // later ones pass without any write.
    R->EndTime = KRSVTEST_NOW + 200;
    EXPECT_EQ(SUCCESS, Set(R, kraEndTime, In));
    EXPECT_EQ(2139999999UL, R->EndTime);
  }
  // A small number is an offset from the current time, so "3600" becomes now plus 3600, while
  // "1800000000" is taken as an absolute time.
  EXPECT_EQ(SUCCESS, Set(R, kraExpireTime, "3600"));
  EXPECT_EQ(static_cast<unsigned long>(KRSVTEST_NOW + 3600), R->ExpireTime);
  EXPECT_EQ(SUCCESS, Set(R, kraExpireTime, "1800000000"));
  EXPECT_EQ(1800000000UL, R->ExpireTime);
  EXPECT_EQ(SUCCESS, Set(R, kraStartTime, "1700000500"));
  EXPECT_EQ(1700000500UL, R->StartTime);
  EXPECT_EQ("1700000500", Show(R, kraStartTime));
  // The duration is derived from the two times when shown: 4600 - 1000 gives 3600. Equal times
  // give 0, which is rendered as an empty text.
  R->StartTime = 1000;
  R->EndTime = 4600;
  EXPECT_EQ("3600", Show(R, kraDuration));
  R->EndTime = 1000;
  EXPECT_EQ("", Show(R, kraDuration));
}

TEST_F(KRsvAttrTest, ClientProcessWritesTimesDirectly)
{
  // Must be set before the writes, as the setter takes its client path from this process-wide
  // switch.
  KSched.IsClient = TRUE;
  krsv_t *R = Rsv("r1");
  EXPECT_EQ(SUCCESS, Set(R, kraStartTime, "100"));
  EXPECT_EQ(SUCCESS, Set(R, kraEndTime, "200"));
  // The duration is accepted but does not move the end: it stays at 200 and does not become 100 +
  // 50.
  EXPECT_EQ(SUCCESS, Set(R, kraDuration, "50"));
  EXPECT_EQ(100UL, R->StartTime) << "no check against the clock in a client";
  EXPECT_EQ(200UL, R->EndTime);
}

TEST_F(KRsvAttrTest, AccessListSetAddAndRemove)
{
  krsv_t *R = Rsv("r1");
  // Input uses "USER==bob" while the rendered list writes "USER=%=bob". The checks search for
  // parts of the text because the list also holds the reservation's own entry.
  ASSERT_EQ(SUCCESS, Set(R, kraACL, "USER==bob", kSet));
  std::string Shown = Show(R, kraACL);
  EXPECT_NE(std::string::npos, Shown.find("USER=%=bob")) << Shown;
  EXPECT_NE(std::string::npos, Shown.find("RSV=%=r1")) << "own entry re-added: " << Shown;

  ASSERT_EQ(SUCCESS, Set(R, kraACL, "GROUP==staff", kAdd));
  Shown = Show(R, kraACL);
  EXPECT_NE(std::string::npos, Shown.find("USER=%=bob")) << Shown;
  EXPECT_NE(std::string::npos, Shown.find("GROUP=%=staff")) << Shown;

  ASSERT_EQ(SUCCESS, Set(R, kraACL, "USER==bob", kDecr));
  Shown = Show(R, kraACL);
  EXPECT_EQ(std::string::npos, Shown.find("bob")) << Shown;
  EXPECT_NE(std::string::npos, Shown.find("GROUP=%=staff")) << Shown;

  ASSERT_EQ(SUCCESS, Set(R, kraACL, "GROUP==other", kSet));
  Shown = Show(R, kraACL);
  EXPECT_EQ(std::string::npos, Shown.find("staff")) << "set replaces: " << Shown;

  // In add mode "[NONE]" succeeds and leaves the list alone. In set mode it leaves a null list,
  // without the reservation's own entry that a set with real entries puts back.
  EXPECT_EQ(SUCCESS, Set(R, kraACL, "[NONE]", kAdd));
  EXPECT_NE(nullptr, R->ACL) << "[NONE] only clears in set mode";
  EXPECT_EQ(SUCCESS, Set(R, kraACL, "[NONE]", kSet));
  EXPECT_EQ(nullptr, R->ACL);
  EXPECT_EQ("", Show(R, kraACL));
}

TEST_F(KRsvAttrTest, CredentialsFillTheCredentialList)
{
  krsv_t *R = Rsv("r1");
  // No user was added in this test, yet KUserFind then returns the same record that R->U holds:
  // the configuration path creates unknown names. Setting the user also turns on krfCharge.
  ASSERT_EQ(SUCCESS, Set(R, kraAUser, "bob"));
  ASSERT_NE(nullptr, R->U);
  kgcred_t *U = nullptr;
  EXPECT_EQ(SUCCESS, KUserFind("bob", &U));
  EXPECT_EQ(U, R->U);
  EXPECT_TRUE(bmisset(&R->Flags, krfCharge));
  EXPECT_EQ("bob", Show(R, kraAUser));
  ASSERT_EQ(SUCCESS, Set(R, kraAUser, "carl"));
  EXPECT_EQ("USER=carl", Show(R, kraCreds)) << "the user entry is replaced";
  EXPECT_EQ(SUCCESS, Set(R, kraAUser, "[NONE]"));
  EXPECT_EQ("carl", Show(R, kraAUser)) << "[NONE] leaves the credential";
  EXPECT_EQ(SUCCESS, Set(R, kraAAccount, "proj"));
  // Replacement works per type, so an account joins the user entry instead of displacing it.
  EXPECT_EQ("USER=carl,ACCT=proj", Show(R, kraCreds));
}

TEST_F(KRsvAttrTest, CredsShowTypedEntries)
{
  krsv_t *R = Rsv("r1");
  KACLSet(&R->CL, kaRsv, "r1", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  KACLSet(&R->CL, kaUser, "bob", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  EXPECT_EQ("RSV=r1,USER=bob", Show(R, kraCreds));
  // A duration entry takes the address of a 64-bit number where the other entries take a name, so
  // the pointer passed to KACLSet has to fit the type argument.
  int64_t Dur = 3600;
  KACLSet(&R->CL, kaDuration, &Dur, kcmpLE, knmNeutralAffinity, nullptr, FALSE);
  EXPECT_EQ("RSV=r1,USER=bob,DURATION=3600", Show(R, kraCreds));
}

TEST_F(KRsvAttrTest, VirtualMachinePolicyUnknownStoresNone)
{
  krsv_t *R = Rsv("r1");
  // Starting from a real policy makes the overwrite visible: an unknown word fails and still
  // resets the field, unlike the partition or owner, which keep their old value on failure.
  R->VMUsagePolicy = kvmupVMOnly;
  EXPECT_EQ(FAILURE, Set(R, kraVMUsagePolicy, "sometimes"));
  EXPECT_EQ(kvmupNONE, R->VMUsagePolicy);
  EXPECT_EQ("", Show(R, kraVMUsagePolicy));
  int V = 3;
  EXPECT_EQ(SUCCESS,
            KRsvSetAttr(R, kraVMUsagePolicy, reinterpret_cast<void **>(&V), kdfInt, kSet));
  EXPECT_EQ(kvmupNONE, R->VMUsagePolicy) << "typed values change nothing";
}

TEST_F(KRsvAttrTest, VariablesSetAddAndRemove)
{
  krsv_t *R = Rsv("r1");
  ASSERT_EQ(SUCCESS, Set(R, kraVariables, "a=1;b;c=3", kSet));
  EXPECT_EQ("a=1;b;c=3;", Show(R, kraVariables));
  // Adding merges by name: b, stored without a value, becomes b=2 in its old place, and the new d
  // goes to the end. Removal below needs only the names, and the rendered list ends each entry
  // with a semicolon.
  ASSERT_EQ(SUCCESS, Set(R, kraVariables, "b=2;d=4", kAdd));
  EXPECT_EQ("a=1;b=2;c=3;d=4;", Show(R, kraVariables));
  ASSERT_EQ(SUCCESS, Set(R, kraVariables, "a;c", kDecr));
  EXPECT_EQ("b=2;d=4;", Show(R, kraVariables));
  ASSERT_EQ(SUCCESS, Set(R, kraVariables, "z=9", kSet));
  EXPECT_EQ("z=9;", Show(R, kraVariables)) << "set empties the list first";
}

TEST_F(KRsvAttrTest, NodeListsAndFeatures)
{
  // The nodes must be known before a node list can name them.
  for (const char *N : {"n1", "n2", "n3"})
    ASSERT_EQ(SUCCESS, KNodeAdd(N, nullptr));
  krsv_t *R = Rsv("r1");
  EXPECT_EQ(SUCCESS, Set(R, kraReqNodeList, "n1:2,n3"));
  // A node without a count gets 1, so "n3" is rendered as "n3:1".
  EXPECT_EQ("n1:2,n3:1", Show(R, kraReqNodeList));
  // Writing the allocated list replaces the requested one and leaves R->NL empty, which is why the
  // allocation shows nothing until KNLAdd fills NL below. The allocated list is then rendered as
  // names only, without the counts 2 and 1.
  EXPECT_EQ(SUCCESS, Set(R, kraAllocNodeList, "n2:4"));
  EXPECT_EQ("n2:4", Show(R, kraReqNodeList)) << "restored allocations go to the request";
  EXPECT_EQ("", Show(R, kraAllocNodeList));
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("n1", &N));
  KNLAdd(&R->NL, N, 2);
  ASSERT_EQ(SUCCESS, KNodeFind("n3", &N));
  KNLAdd(&R->NL, N, 1);
  EXPECT_EQ("n1,n3", Show(R, kraAllocNodeList));

  EXPECT_EQ(SUCCESS, Set(R, kraReqFeatureList, "fast"));
  // The bar both separates the features and switches ReqFMode to kclOR. The mode is one field for
  // the record, so it also covers "fast" from the earlier call.
  EXPECT_EQ(SUCCESS, Set(R, kraReqFeatureList, "big|gpu"));
  EXPECT_EQ(kclOR, R->ReqFMode);
  EXPECT_EQ("fast,big,gpu", Show(R, kraReqFeatureList)) << "features are added";
  EXPECT_EQ("OR", Show(R, kraReqFeatureMode));
}

TEST_F(KRsvAttrTest, ResourcesFromTextAndPackedComment)
{
  krsv_t *R = Rsv("r1");
  EXPECT_EQ(SUCCESS, Set(R, kraResources, "PROCS=2;MEM=512"));
  EXPECT_EQ(2, R->DRes.Procs);
  EXPECT_EQ(512, R->DRes.Mem);
  EXPECT_NE("", Show(R, kraResources));

  EXPECT_EQ(SUCCESS, Set(R, kraComment, "a \"b\" c"));
  // The kfmAVP form packs the quotes. The test does not fix the packed form, only that it differs
  // from the plain text and that the setter can turn it back.
  std::string Packed = Show(R, kraComment, kfmAVP);
  EXPECT_NE("a \"b\" c", Packed);
  EXPECT_EQ(SUCCESS, Set(R, kraComment, Packed.c_str()));
  EXPECT_EQ("a \"b\" c", Show(R, kraComment)) << "a packed comment is unpacked";
  EXPECT_EQ(SUCCESS, KRsvSetAttr(R, kraComment, nullptr, kdfString, kSet));
  EXPECT_EQ(nullptr, R->Comment);
}

TEST_F(KRsvAttrTest, MessagesFromARecordShowAsXML)
{
  krsv_t *R = Rsv("r1");
  // kdfOther hands over a whole message record instead of text. The empty braces initialise the
  // fields that are not assigned below, so the setter does not read indeterminate values.
  kmb_t M{};
  char Data[] = "disk swap planned";
  M.Data = Data;
  M.Type = kmbtOther;
  M.Priority = 2;
  EXPECT_EQ(SUCCESS, KRsvSetAttr(R, kraMessages, reinterpret_cast<void **>(&M), kdfOther, kSet));
  ASSERT_NE(nullptr, R->MB);
  EXPECT_STREQ("disk swap planned", R->MB->Data);
  std::string X = Show(R, kraMessages);
  // A find result of 0 means that the text begins with the Messages element, not merely that it
  // contains one.
  EXPECT_EQ(0u, X.find("<Messages")) << X;
  EXPECT_NE(std::string::npos, X.find("disk swap planned")) << X;
}

TEST_F(KRsvAttrTest, OwnerFromTextFindsOrCreates)
{
  krsv_t *R = Rsv("r1");
  // Owner text is a type word and a name joined by a colon. Alice was not added beforehand, so
  // this path creates her; an unknown type or a missing colon is refused.
  EXPECT_EQ(SUCCESS, Set(R, kraOwner, "USER:alice"));
  EXPECT_EQ(kxoUser, R->OType);
  EXPECT_EQ("USER:alice", Show(R, kraOwner));
  EXPECT_EQ(FAILURE, Set(R, kraOwner, "NOSUCHTYPE:x"));
  EXPECT_EQ(FAILURE, Set(R, kraOwner, "USER"));
  EXPECT_EQ("USER:alice", Show(R, kraOwner)) << "a refused owner leaves the old one";
  int V = 1;
  EXPECT_EQ(FAILURE, KRsvSetAttr(R, kraOwner, reinterpret_cast<void **>(&V), kdfInt, kSet));
}

// Values from a client request: no new credentials, no triggers from ordinary users, and
// only the requestor's own transactions.
TEST_F(KRsvAttrTest, RequestOwnerIsLookedUpNeverCreated)
{
  krsv_t *R = Rsv("r1");
  // A writable array is needed because reinterpret_cast to void ** cannot drop the const of a
  // string literal.
  char Text[] = "USER:mallory";
  EXPECT_EQ(FAILURE, KRsvSetAttrFromRequest(R, kraOwner, reinterpret_cast<void **>(Text),
                                            kdfString, kSet, "bob"));
  kgcred_t *U = nullptr;
  EXPECT_EQ(FAILURE, KUserFind("mallory", &U)) << "the request created a user";
  EXPECT_EQ(nullptr, R->Owner);
  // Bob is added only now, and the same kind of request then succeeds: the name has to exist
  // before the request arrives. The lower-case "user" shows that the type word is read in any
  // case.
  ASSERT_EQ(SUCCESS, KUserAdd("bob", &U));
  char Own[] = "user:bob";
  EXPECT_EQ(SUCCESS, KRsvSetAttrFromRequest(R, kraOwner, reinterpret_cast<void **>(Own),
                                            kdfString, kSet, "bob"));
  EXPECT_EQ(U, R->Owner);
}

TEST_F(KRsvAttrTest, RequestCredentialsAreLookedUpNeverCreated)
{
  kgcred_t *Bob = nullptr, *Grp = nullptr, *Acct = nullptr;
  kqos_t *Gold = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("bob", &Bob));
  ASSERT_EQ(SUCCESS, KGroupAdd("staff", &Grp));
  ASSERT_EQ(SUCCESS, KAcctAdd("proj1", &Acct));
  ASSERT_EQ(SUCCESS, KQOSAdd("gold", &Gold));
  struct Row {
    const char *Name;
    KRsvAttrEnum A;
    const char *Known, *Unknown;
    // Held as void * because the QOS is a kqos_t and the other three are kgcred_t. Only the
    // pointers are compared, which proves that the record refers to the existing credential and
    // not to a second one of the same name.
    void *Want;
    KAttrEnum CLType;
  };
  const Row Rows[] = {
      {"user", kraAUser, "bob", "mallory", Bob, kaUser},
      {"group", kraAGroup, "staff", "nogroup1", Grp, kaGroup},
      {"account", kraAAccount, "proj1", "noacct1", Acct, kaAcct},
      {"qos", kraAQOS, "gold", "noqos1", Gold, kaQOS},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv(W.Name);
    std::string Bad(W.Unknown);
    EXPECT_EQ(FAILURE, KRsvSetAttrFromRequest(R, W.A, reinterpret_cast<void **>(Bad.data()),
                                              kdfString, kSet, "bob"));
    kgcred_t *C = nullptr;
    kqos_t *Q = nullptr;
    // All four tables are searched in every row, so a name created under the wrong kind of
    // credential is noticed as well.
    EXPECT_EQ(FAILURE, KUserFind(W.Unknown, &C));
    EXPECT_EQ(FAILURE, KGroupFind(W.Unknown, &C));
    EXPECT_EQ(FAILURE, KAcctFind(W.Unknown, &C));
    EXPECT_EQ(FAILURE, KQOSFind(W.Unknown, &Q)) << "the request created a credential";
    EXPECT_EQ(nullptr, R->U);
    EXPECT_EQ(nullptr, R->G);
    EXPECT_EQ(nullptr, R->A);
    EXPECT_EQ(nullptr, R->Q);
    EXPECT_FALSE(__CLNames(R->CL, W.CLType, W.Unknown));

    // The same record is used after the refusal, which shows that the failed attempt does not
    // block a later valid one.
    std::string Good(W.Known);
    ASSERT_EQ(SUCCESS, KRsvSetAttrFromRequest(R, W.A, reinterpret_cast<void **>(Good.data()),
                                              kdfString, kSet, "bob"));
    void *Got = (W.A == kraAUser) ? static_cast<void *>(R->U)
                : (W.A == kraAGroup) ? static_cast<void *>(R->G)
                : (W.A == kraAAccount) ? static_cast<void *>(R->A)
                                       : static_cast<void *>(R->Q);
    EXPECT_EQ(W.Want, Got);
    EXPECT_TRUE(__CLNames(R->CL, W.CLType, W.Known));
  }
}

TEST_F(KRsvAttrTest, RequestTriggerOnlyFromAnAdministrator)
{
  ASSERT_EQ(SUCCESS, KSchedAddAdmin("root", kcalAdmin1));
  ASSERT_EQ(SUCCESS, KSchedAddAdmin("op", kcalAdmin3));
  struct Row {
    const char *Requestor;
    int Want, Calls;
  };
  // Of the two administrators only the kcalAdmin1 one passes; kcalAdmin3, an ordinary user, an
  // empty name and a null name are all refused. Calls must be 0 for these, so the refusal has to
  // come before the text reaches the loader.
  const Row Rows[] = {{"bob", FAILURE, 0}, {"op", FAILURE, 0}, {"", FAILURE, 0},
                      {nullptr, FAILURE, 0}, {"root", SUCCESS, 1}};
  for (const Row &W : Rows) {
    SCOPED_TRACE((W.Requestor != nullptr) ? W.Requestor : "(null)");
    // SetUp runs once per test, not per row, so the count is cleared here.
    __TrigCalls = 0;
    krsv_t *R = Rsv("r1");
    char Text[] = "atype=exec,action=/bin/true,etype=start";
    EXPECT_EQ(W.Want, KRsvSetAttrFromRequest(R, kraTrigger, reinterpret_cast<void **>(Text),
                                             kdfString, kSet, W.Requestor));
    EXPECT_EQ(W.Calls, __TrigCalls);
  }
  krsv_t *R = Rsv("cfg");
  char Text[] = "atype=exec,action=/bin/true,etype=start";
  __TrigCalls = 0;
  EXPECT_EQ(SUCCESS, KRsvSetAttr(R, kraTrigger, reinterpret_cast<void **>(Text), kdfString, kSet));
  EXPECT_EQ(1, __TrigCalls) << "configuration triggers are trusted";
}

TEST_F(KRsvAttrTest, RequestTransactionOnlyForItsRequestor)
{
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", nullptr));
  int TID = 0;
  // The transaction is stored for ann with node n1 and a label, and its number comes back through
  // TID.
  ASSERT_EQ(SUCCESS, KTransAdd("ann", "n1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               "tlabel", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &TID));
  std::string Id = std::to_string(TID);

  krsv_t *R = Rsv("r1");
  // A resource text that is just a number is looked up as a transaction id. For another requestor
  // the call still returns SUCCESS and applies nothing, so only the record's fields show the
  // difference.
  EXPECT_EQ(SUCCESS, KRsvSetAttrFromRequest(R, kraResources, reinterpret_cast<void **>(Id.data()),
                                            kdfString, kSet, "bob"));
  EXPECT_EQ(nullptr, R->Label) << "another user's transaction was applied";
  EXPECT_EQ(TRUE, KNLIsEmpty(&R->ReqNL));

  krsv_t *R2 = Rsv("r2");
  EXPECT_EQ(SUCCESS, KRsvSetAttrFromRequest(R2, kraResources,
                                            reinterpret_cast<void **>(Id.data()), kdfString,
                                            kSet, "ann"));
  ASSERT_NE(nullptr, R2->Label);
  EXPECT_STREQ("tlabel", R2->Label);
  EXPECT_EQ(1, KNLCount(&R2->ReqNL));
}

TEST_F(KRsvAttrTest, RegisterGivesTheObjectServicesTheSetter)
{
  // With no setter registered the object services have nothing to call and must fail. The pointer
  // is process-wide, so it is cleared here in case it was set before, and again at the end so that
  // it does not leak into later tests.
  KObjectRsvSetAttrFn = nullptr;
  krsv_t *R = Rsv("r1");
  char Text[] = "lbl";
  EXPECT_EQ(FAILURE, KObjectRsvSetAttr(R, kraLabel, reinterpret_cast<void **>(Text), kdfString,
                                       kSet));
  KRsvRegister();
  EXPECT_EQ(SUCCESS, KObjectRsvSetAttr(R, kraLabel, reinterpret_cast<void **>(Text), kdfString,
                                       kSet));
  ASSERT_NE(nullptr, R->Label);
  EXPECT_STREQ("lbl", R->Label);
  KObjectRsvSetAttrFn = nullptr;
}

TEST_F(KRsvAttrTest, JobStateOfAJobReservation)
{
  krsv_t *R = Rsv("j1");
  kjob_t J{};
  J.State = kjsRunning;
  // The job pointer alone is not enough: the state is rendered only once the type is krtJob.
  R->J = &J;
  EXPECT_EQ("", Show(R, kraJState)) << "not a job reservation";
  R->Type = krtJob;
  EXPECT_EQ(KJobState[kjsRunning], Show(R, kraJState));
  // J lives on this function's stack and the record is not released here, so the link is cut
  // before J goes out of scope.
  R->J = nullptr;
}

TEST_F(KRsvAttrTest, StatisticsShowAlways)
{
  krsv_t *R = Rsv("r1");
  R->CBPS = 0;
  R->TRPS = 77;
  // Statistics print a zero as "0", unlike a requested node count, where zero shows as empty. The
  // unset profile and VM list render as empty text, not as a failure.
  EXPECT_EQ("0", Show(R, kraStatCBPS));
  EXPECT_EQ("77", Show(R, kraStatTRPS));
  EXPECT_EQ("", Show(R, kraProfile));
  EXPECT_EQ("", Show(R, kraVMList));
}
