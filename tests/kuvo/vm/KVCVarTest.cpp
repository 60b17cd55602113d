/*
 * Checks what containers hold and pass along a hierarchy: variables, access, node sets, usage
 * limits and metric averages. Tests link containers and jobs with KVCAddObject, act at one level
 * and read the result at another. Exported variables are pushed to the ancestors when they are
 * set, while variable values, access and node sets are looked up from a member towards its
 * ancestors; metric averages gather from nested containers. Links must therefore exist before an
 * export, and the order in which a job joins its containers decides which value wins.
 */
#include "KVCVar.h"

#include <gtest/gtest.h>

#include <string>

#include "KGMetric.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KVCTestUtil.h"

namespace {

class KVCVarTest : public KVCFixture {};

// The value of variable Name in VC; "<absent>" when missing, "<null>" without value.
std::string KVCVarTestValue(const kvc_t *VC, const char *Name)
{
  // KUHTGet's status tells a missing name from one stored without a value. The result is a
  // std::string copy, so it outlives later changes to the table.
  void *V = nullptr;
  if (KUHTGet(&VC->Variables, Name, &V, nullptr) == FAILURE)
    return "<absent>";
  return (V == nullptr) ? "<null>" : static_cast<const char *>(V);
}

TEST_F(KVCVarTest, IncrementCountsFromTheStoredNumber)
{
  struct Row {
    const char *Name;
    const char *Before; // null: absent
    const char *Want;
  };
  // Text that is no number counts as 0, so "abc" becomes 1. At the upper bound the count stays at
  // 9223372036854775807 instead of wrapping, and larger stored text is brought down to that bound.
  const Row Rows[] = {
      {"absent variable", nullptr, "1"},
      {"number", "41", "42"},
      {"not a number", "abc", "1"},
      {"negative number", "-5", "-4"},
      {"at the 64-bit bound", "9223372036854775807", "9223372036854775807"},
      {"past the 64-bit bound", "99999999999999999999", "9223372036854775807"},
  };
  kvc_t *A = VC("a");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The rows share one container, so the table is emptied and its values freed first; otherwise
    // the "absent" case would depend on row order.
    KUHTClear(&A->Variables, TRUE, KUFree);
    if (R.Before != nullptr)
      KVCAddVarRecursive(A, "X", R.Before, FALSE, FALSE, TRUE);
    // The fourth argument asks for export and the fifth for an increment, which takes no value and
    // adds one.
    ASSERT_EQ(SUCCESS, KVCAddVarRecursive(A, "X", nullptr, FALSE, TRUE, TRUE));
    EXPECT_EQ(R.Want, KVCVarTestValue(A, "X"));
  }
  EXPECT_EQ(FAILURE, KVCAddVarRecursive(nullptr, "X", "1", FALSE, FALSE, TRUE));
  EXPECT_EQ(FAILURE, KVCAddVarRecursive(A, nullptr, "1", FALSE, FALSE, TRUE));
}

TEST_F(KVCVarTest, ExportedVariableTravelsUpUnderThePrefixedName)
{
  kvc_t *Top = VC("top"), *Mid = VC("mid"), *Low = VC("vc5");
  KVCAddObject(Top, Mid, kxoxVC);
  KVCAddObject(Mid, Low, kxoxVC);
  // Low's name supplies the prefix, so X arrives as vc5_X in Mid and goes on to Top under that
  // same name.
  ASSERT_EQ(SUCCESS, KVCAddVarRecursive(Low, "X", "7", TRUE, FALSE, TRUE));
  EXPECT_EQ("7", KVCVarTestValue(Low, "X"));
  EXPECT_EQ("7", KVCVarTestValue(Mid, "vc5_X"));
  EXPECT_EQ("7", KVCVarTestValue(Top, "vc5_X"));
  EXPECT_EQ("<absent>", KVCVarTestValue(Top, "mid_vc5_X")) << "the prefix is formed once";
  kbitmap_t Flags;
  // The copy in the parent carries the export flag too. Only the flags are wanted, so no value
  // pointer is passed.
  ASSERT_EQ(SUCCESS, KUHTGet(&Mid->Variables, "vc5_X", nullptr, &Flags));
  EXPECT_TRUE(bmisset(&Flags, ktvaExport));

  // Exported increments count in every ancestor on its own.
  KVCAddVarRecursive(Top, "vc5_N", "10", FALSE, FALSE, TRUE);
  KVCAddVarRecursive(Low, "N", nullptr, TRUE, TRUE, TRUE);
  EXPECT_EQ("1", KVCVarTestValue(Low, "N"));
  EXPECT_EQ("1", KVCVarTestValue(Mid, "vc5_N"));
  EXPECT_EQ("11", KVCVarTestValue(Top, "vc5_N"));
}

TEST_F(KVCVarTest, NamespacedNamesFitTheirBareName)
{
  struct Row {
    const char *Current, *Desired;
    kbool_t Want;
  };
  // A name fits if it equals the wanted one, or if it is "vc", a number and a dot in front of it.
  // Number 0, a letter in its place or a missing dot spoils the match, and a null name never fits.
  const Row Rows[] = {
      {"X", "X", TRUE},     {"vc3.X", "X", TRUE},   {"vc0.X", "X", FALSE},
      {"vcA.X", "X", FALSE}, {"vc3X", "X", FALSE},  {"vc3.Y", "X", FALSE},
      {"vc10.X", "X", TRUE}, {nullptr, "X", FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Current != nullptr ? R.Current : "null");
    EXPECT_EQ(R.Want, KVCVarNameFits(R.Current, R.Desired));
  }
  kvc_t *A = VC("a");
  KVCAddVarRecursive(A, "vc3.X", "1", FALSE, FALSE, TRUE);
  // The name is accepted for storage although the search below does not match it: the namespace
  // rule applies on lookup, not when adding.
  KVCAddVarRecursive(A, "vc0.X", "2", FALSE, FALSE, TRUE);
  kln_t *Hits = nullptr;
  EXPECT_EQ(TRUE, KVCSearchForVar(A, "X", &Hits, FALSE, TRUE));
  EXPECT_EQ("vc3.X", Names(Hits));
  KULLFree(&Hits, KUFree);
  // The last argument admits namespaced names. Without it nothing is found, because A holds no
  // bare X.
  EXPECT_EQ(FALSE, KVCSearchForVar(A, "X", &Hits, FALSE, FALSE));
}

TEST_F(KVCVarTest, NearestContainerValueWins)
{
  kvc_t *Top = VC("top"), *Low = VC("low"), *Other = VC("other");
  KVCAddObject(Top, Low, kxoxVC);
  KVCAddVarRecursive(Top, "X", "top", FALSE, FALSE, TRUE);
  KVCAddVarRecursive(Top, "T", "only-top", FALSE, FALSE, TRUE);
  KVCAddVarRecursive(Low, "X", "low", FALSE, FALSE, TRUE);
  KVCAddVarRecursive(Other, "T", "other", FALSE, FALSE, TRUE);
  KVCAddVarRecursive(Low, "vc4.Z", "ns", FALSE, FALSE, TRUE);
  kjob_t *J = Job("j1");
  // The order of these two calls matters: the job's first container is Low, so Low and its
  // ancestors are consulted before Other.
  KVCAddObject(Low, J, kxoJob);
  KVCAddObject(Other, J, kxoJob);

  khash_t Vars{};
  ASSERT_EQ(SUCCESS, KVCGrabVarsInHierarchy(J->ParentVCs, &Vars, FALSE));
  void *V = nullptr;
  // Both Low and Top define X, and the nearer one gives "low". T is missing in Low, so Top's value
  // is taken ahead of the one in Other.
  ASSERT_EQ(SUCCESS, KUHTGet(&Vars, "X", &V, nullptr));
  EXPECT_STREQ("low", static_cast<const char *>(V));
  ASSERT_EQ(SUCCESS, KUHTGet(&Vars, "T", &V, nullptr));
  EXPECT_STREQ("only-top", static_cast<const char *>(V)) << "the first container's ancestors win";
  EXPECT_EQ(FAILURE, KUHTGet(&Vars, "vc4.Z", nullptr, nullptr)) << "namespaced names need leave";
  // The table owns its values, so they are freed with it; V points into the table and must not be
  // used afterwards.
  KUHTFree(&Vars, TRUE, KUFree);

  kln_t *VL = nullptr;
  ASSERT_EQ(SUCCESS, KVCAddVarsToLLRecursive(Low, &VL, "vc9"));
  // X is listed once although Top defines it too, and Low's names come before those added from
  // Top.
  EXPECT_EQ("X,T", Names(VL)) << "vc4.Z is outside the accepted namespaces";
  KULLFree(&VL, KUFree);
}

TEST_F(KVCVarTest, AccessIsInheritedDownwards)
{
  kgcred_t *Alice = User("alice"), *Bob = User("bob"), *Carol = User("carol");
  // Alice owns only Low, and Bob is only on Top's list. Rights flow from parent to child: Bob
  // reaches Low through Top, but owning Low gives Alice nothing on Top.
  kvc_t *Top = VC("top"), *Low = VC("low");
  KVCAddObject(Top, Low, kxoxVC);
  std::string Owner = "user:alice";
  ASSERT_EQ(SUCCESS, KVCSetAttr(Low, kvcaOwner, reinterpret_cast<void **>(Owner.data()),
                                kdfString, kSet));
  std::string ACL = "USER==bob";
  ASSERT_EQ(SUCCESS,
            KVCSetAttr(Top, kvcaACL, reinterpret_cast<void **>(ACL.data()), kdfString, kSet));
  kjob_t *J = Job("j1");
  J->Credential.U = Carol;
  KVCAddObject(Low, J, kxoJob);

  struct Row {
    const char *Name;
    kgcred_t *U;
    const kvc_t *VC;
    kbool_t Want;
  };
  const Row Rows[] = {
      {"owner of low", Alice, Low, TRUE},
      {"owner of low, not of top", Alice, Top, FALSE},
      {"on the parent's list", Bob, Low, TRUE},
      {"on the list of top", Bob, Top, TRUE},
      {"neither", Carol, Top, FALSE},
      {"no user", nullptr, Low, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KVCUserHasAccess(R.VC, R.U));
  }
  EXPECT_EQ(TRUE, KVCUserHasAccessToObject(Bob, J, kxoJob)) << "through the grandparent's list";
  EXPECT_EQ(TRUE, KVCUserHasAccessToObject(Carol, J, kxoJob)) << "the job's owner";
  kgcred_t *Dave = User("dave");
  EXPECT_EQ(FALSE, KVCUserHasAccessToObject(Dave, J, kxoJob));
  // Nothing but the role changes between the two calls, so the grant comes from the administrator
  // level alone.
  Dave->Role = kcalAdmin1;
  EXPECT_EQ(TRUE, KVCUserHasAccessToObject(Dave, J, kxoJob));

  // The container-only test that command authorisation asks grants nothing for ownership or
  // roles: those are weighed by the authorisation itself.
  EXPECT_EQ(TRUE, KVCUserHasAccessThroughVCs(Bob, J, kxoJob));
  EXPECT_EQ(FALSE, KVCUserHasAccessThroughVCs(Carol, J, kxoJob)) << "owning the job is not enough";
  kjob_t *Loose = Job("loose");
  Loose->Credential.U = Carol;
  EXPECT_EQ(FALSE, KVCUserHasAccessThroughVCs(Dave, Loose, kxoJob))
      << "no container holds it: even an administrator gets nothing here";
  EXPECT_EQ(FALSE, KVCUserHasAccessThroughVCs(Carol, Loose, kxoJob));
  // When the object is itself a container, its own owner does count: Alice gets in through low,
  // whereas owning a job gave Carol nothing.
  EXPECT_EQ(TRUE, KVCUserHasAccessThroughVCs(Alice, Low, kxoxVC));
}

TEST_F(KVCVarTest, FirstNodeSetWinsAndReachesTheJobs)
{
  kvc_t *Top = VC("top"), *Low = VC("low");
  KVCAddObject(Top, Low, kxoxVC);
  kjob_t *J = Job("j1");
  KVCAddObject(Low, J, kxoJob);
  char *Set = nullptr;
  // Without a set anywhere the call fails and leaves the pointer null, so there is nothing to
  // free.
  EXPECT_EQ(FAILURE, KVCGetNodeSet(J, &Set));
  EXPECT_EQ(nullptr, Set);
  ASSERT_EQ(SUCCESS, KVCSetNodeSet(Top, "must:rack1"));
  ASSERT_EQ(SUCCESS, KVCGetNodeSet(J, &Set)) << "found through the parent";
  EXPECT_STREQ("must:rack1", Set);
  // The caller receives its own string and must free it before reusing the pointer for the next
  // lookup.
  KUFree(&Set);
  ASSERT_EQ(SUCCESS, KVCSetNodeSet(Low, "must:rack2"));
  // A second set reports SUCCESS yet changes nothing, so the status does not tell whether the
  // value was taken. Low's rack2 also hides Top's rack1 from the job.
  ASSERT_EQ(SUCCESS, KVCSetNodeSet(Low, "must:rack3"));
  ASSERT_EQ(SUCCESS, KVCGetNodeSet(J, &Set));
  EXPECT_STREQ("must:rack2", Set) << "the first set on low stays";
  KUFree(&Set);
  std::string Top2;
  KVCAToString(Top, kvcaReqNodeSet, &Top2);
  EXPECT_EQ("must:rack1", Top2) << "the parent keeps its own first set";
  EXPECT_EQ(FAILURE, KVCSetNodeSet(Low, ""));
}

TEST_F(KVCVarTest, DynamicAttributesAcceptOnlyTheirFormats)
{
  kvc_t *A = VC("a");
  unsigned long T = 1700000500;
  // Each attribute accepts its own format only: the time is refused as a string, the flags as an
  // unsigned long.
  EXPECT_EQ(FAILURE, KVCSetDynamicAttr(A, kvcaReqStartTime, &T, kdfString));
  EXPECT_EQ(FAILURE, KVCSetDynamicAttr(A, kvcaFlags, &T, kdfMulong));
  ASSERT_EQ(SUCCESS, KVCSetDynamicAttr(A, kvcaReqStartTime, &T, kdfMulong));
  unsigned long Got = 0;
  // For this format the value is written straight into Got; the cast only satisfies the parameter
  // type.
  ASSERT_EQ(SUCCESS,
            KVCGetDynamicAttr(A, kvcaReqStartTime, reinterpret_cast<void **>(&Got), kdfMulong));
  EXPECT_EQ(T, Got);
  void *P = nullptr;
  // Reading the limits does not create them. KVCGetThrottlePolicies makes them on first use, after
  // which the same read returns that very object.
  EXPECT_EQ(FAILURE, KVCGetDynamicAttr(A, kvcaThrottlePolicies, &P, kdfOther));
  kcredl_t *L = KVCGetThrottlePolicies(A);
  ASSERT_NE(nullptr, L);
  EXPECT_EQ(~0U, L->MaxNodesPerJob[0]);
  EXPECT_NE(nullptr, L->IdlePolicy);
  ASSERT_EQ(SUCCESS, KVCGetDynamicAttr(A, kvcaThrottlePolicies, &P, kdfOther));
  EXPECT_EQ(L, P);
  EXPECT_EQ(L, KVCGetThrottlePolicies(A)) << "made once";
}

TEST_F(KVCVarTest, UsageClearingReachesEveryContainerWithLimits)
{
  kvc_t *A = VC("a");
  VC("b"); // no limits: passed over
  kcredl_t *L = KVCGetThrottlePolicies(A);
  ASSERT_NE(nullptr, L);
  // Distinct values show which switch clears what. The first switch resets only the active usage,
  // leaving 4 and 5 in place; the other two together reset the idle usage and the job totals.
  L->ActivePolicy.Usage[kptMaxJob][0] = 3;
  L->IdlePolicy->Usage[kptMaxJob][0] = 4;
  L->TotalJobs[0] = 5;
  ASSERT_EQ(SUCCESS, KVCStatClearUsage(TRUE, FALSE, FALSE));
  EXPECT_EQ(0, L->ActivePolicy.Usage[kptMaxJob][0]);
  EXPECT_EQ(4, L->IdlePolicy->Usage[kptMaxJob][0]);
  EXPECT_EQ(5u, L->TotalJobs[0]);
  ASSERT_EQ(SUCCESS, KVCStatClearUsage(FALSE, TRUE, TRUE));
  EXPECT_EQ(0, L->IdlePolicy->Usage[kptMaxJob][0]);
  EXPECT_EQ(0u, L->TotalJobs[0]);
}

TEST_F(KVCVarTest, MetricAverageSkipsUnsampledJobs)
{
  const int GM = KGMetricGetIndexByName("temp", kAdd);
  ASSERT_GT(GM, 0);
  kvc_t *Top = VC("top"), *Low = VC("low");
  KVCAddObject(Top, Low, kxoxVC);
  // Makes a job with its own metric table, stores V in the slot for "temp" and only then adds the
  // job to a container.
  auto Sampled = [&](const char *Name, kvc_t *In, double V) {
    kjob_t *J = Job(Name);
    J->ExtLoad = new kxload_t{};
    KGMetricCreate(&J->ExtLoad->GMetric);
    J->ExtLoad->GMetric[GM]->IntervalLoad = V;
    KVCAddObject(In, J, kxoJob);
  };
  Sampled("j1", Top, KGMETRIC_UNSET);
  // Starting values of -1 and "x" prove that the call writes both outputs, even when no job has a
  // sample.
  double Avg = -1;
  char EMsg[KMAX_LINE] = "x";
  ASSERT_EQ(SUCCESS, KVCGMetricHarvestAverageUsage(Top, "temp", &Avg, EMsg));
  EXPECT_EQ(0.0, Avg) << "only unsampled jobs";
  EXPECT_STREQ("", EMsg);
  Sampled("j2", Top, 10.0);
  Sampled("j3", Low, 20.0);
  ASSERT_EQ(SUCCESS, KVCGMetricHarvestAverageUsage(Top, "temp", &Avg, nullptr));
  // (10 + 20) / 2 = 15: j3 counts although it sits in the nested container, while unsampled j1
  // enters neither the sum nor the divisor.
  EXPECT_DOUBLE_EQ(15.0, Avg);
  // An unknown metric is not an error. It yields SUCCESS and 0.0, the same as having no samples;
  // only a null name fails.
  ASSERT_EQ(SUCCESS, KVCGMetricHarvestAverageUsage(Top, "nosuchmetric", &Avg, nullptr));
  EXPECT_EQ(0.0, Avg);
  EXPECT_EQ(FAILURE, KVCGMetricHarvestAverageUsage(Top, nullptr, &Avg, nullptr));
}

} // namespace
