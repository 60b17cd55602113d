// The job document's bytes over generated jobs that also fill the members the first golden
// table leaves at their defaults: partitions, host lists, resource managers, templates,
// containers, system jobs, job attributes and reject policies, and the requirement's
// architecture, image, features, node set, nodes, reservation, usage and generic resources.
// Fingerprints of both forms (KDocJobWideGolden.inc) were made by the writer before its
// members were written in a fixed order. With KUVO_DOC_GOLDEN_OUT set, the test writes the
// table of the present writer to that path instead.
#include "KDoc.h"
#include "KDocGoldenRows.h"
#include "KDocValue.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "KNL.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Two rows per generated job (dates as numbers, then as text), and an end row.
const KDocGoldenRow DocWideRows[] = {
#include "KDocJobWideGolden.inc"
#include "KTestUtil.h"
    {0, 0, 0, 0}};

const char *const DocWidePieces[] = {"",    "plain", "a\"b", "back\\slash", "x\ny", "\x01",
                                     "\xc3\xa9", "node-7", "$HOME/x", " "};

// Names registered in the global tables for every job (partitions, attributes, features,
// architectures, images, generic resources).
const char *const DocWidePars[] = {"alpha", "beta\"q", "gamma", "delta"};
const char *const DocWideJAttrs[] = {"jattr1", "bigmem", "zeta"};
const char *const DocWideFeatures[] = {"fast", "ssd", "a\\b", "gpu"};
const char *const DocWideGResNames[] = {"tape", "gpu", "license\"x", "fpga"};

// One generated job with everything it points to.
struct DocWideJob {
  kjob_t J;
  kreq_t Q[4];
  std::deque<std::string> Texts;
  std::vector<std::unique_ptr<knode_t>> Nodes;
  std::vector<kln_t> TSetLinks, VCLinks;
  krm_t RM[2];
  ksysjob_t Sys;
  kjtx_t Tx;
  kjobgroup_t Group;
  krsv_t Rsv;
  kcres_t URes[4];

  ~DocWideJob()
  {
    for (kreq_t &R : Q) {
      R.R = nullptr;
      R.URes = nullptr;
    }
    J.Req.Clear();
    for (kln_t &L : TSetLinks)
      L.Name = nullptr;
    for (kln_t &L : VCLinks)
      L.Name = nullptr;
    Tx.JobReceivingAction = nullptr;
    J.TSets = J.ParentVCs = nullptr;
    J.SubmitRM = J.DestinationRM = nullptr;
    for (kjtext_t *T : {&J.SRMJID, &J.DRMJID, &J.SystemID})
      ktest::PointText(&J, *T, nullptr);
    J.System = nullptr;
    J.TemplateExtensions = nullptr;
    J.JGroup = nullptr;
    ktest::PointText(&J, J.Description, nullptr);
  }
};

class KDocJobWideGoldenTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    setenv("TZ", "UTC", 1);
    tzset();
    KSchedReset();
    // The name registries start empty, so the names get the same slots in any test order.
    KGResReset();
    KAListReset();
    KFeaturesReset();
    KSched.M[kxoNode] = 64; // host lists are read up to the node table's size
    for (int I = 0; I < 4; I++)
      KUStrCpy(KPar[I + 1].Name, DocWidePars[I], sizeof(KPar[I + 1].Name));
    KPar[3].Name[0] = '\1'; // a freed slot: skipped
    for (const char *A : DocWideJAttrs)
      JAttr.push_back(KUMAGetIndex(keJFeature, A, kAdd));
    for (const char *F : DocWideFeatures)
      Feature.push_back(KNodeFeatureGetIndex(F, kAdd));
    for (const char *G : DocWideGResNames)
      GRes.push_back(KUMAGetIndex(keGRes, G, kAdd));
    Arch = KUMAGetIndex(keArch, "x86_64", kAdd);
    Opsys = KUMAGetIndex(keOpsys, "linux", kAdd);
  }
  void TearDown() override
  {
    for (int I = 1; I <= 4; I++)
      KPar[I].Name[0] = '\0';
    KGResReset();
    KAListReset();
    KFeaturesReset();
    KSchedReset();
    unsetenv("TZ");
    tzset();
  }

  std::mt19937 Rng{87087};
  std::vector<int> JAttr, Feature, GRes;
  int Arch = 0, Opsys = 0;
  int Pick(int N) { return static_cast<int>(Rng() % static_cast<unsigned>(N)); }
  char *Text(DocWideJob &D, bool Null = true)
  {
    if (Null && Pick(4) == 0)
      return nullptr;
    std::string S;
    for (int I = Pick(3); I > 0; I--)
      S += DocWidePieces[Pick(sizeof(DocWidePieces) / sizeof(*DocWidePieces))];
    D.Texts.push_back(S);
    return D.Texts.back().data();
  }
  knode_t *Node(DocWideJob &D)
  {
    D.Nodes.push_back(std::make_unique<knode_t>());
    knode_t *N = D.Nodes.back().get();
    snprintf(N->Name, sizeof(N->Name), "n%02d", Pick(40));
    if (Pick(6) == 0)
      N->Name[0] = '\0';
    return N;
  }
  void Links(DocWideJob &D, std::vector<kln_t> &L, kln_t *&Head)
  {
    L.resize(Pick(4));
    for (size_t I = 0; I < L.size(); I++) {
      L[I].Name = Text(D, false);
      L[I].Next = (I + 1 < L.size()) ? &L[I + 1] : nullptr;
    }
    Head = L.empty() ? nullptr : &L[0];
  }

  void Fill(DocWideJob &D, int I)
  {
    kjob_t &J = D.J;
    snprintf(J.Name, sizeof(J.Name), "wide.%d", I);
    J.State = static_cast<KJobStateEnum>(Pick(kjsLAST));
    J.PSDedicated = Pick(5) * 0.25;
    J.MSUtilized = (Pick(2) == 0) ? 0.0 : 1.0 / (1 + Pick(7));
    ktest::PointText(&J, J.SystemID, Text(D));
    ktest::PointText(&J, J.Description, Text(D));
    for (int B = Pick(4); B > 0; B--) {
      bmset(&J.AttrBM, static_cast<unsigned int>(JAttr[Pick(3)]));
      bmset(&J.JobRejectPolicyBM, static_cast<unsigned int>(1 + Pick(4)));
      bmset(&J.PAL, static_cast<unsigned int>(1 + Pick(4)));
      bmset(&J.SpecPAL, static_cast<unsigned int>(Pick(5)));
      bmset(&J.SysPAL, static_cast<unsigned int>(2 + Pick(3)));
    }
    for (int K = 0, N = Pick(4); K < N; K++)
      KNLSetNodeAtIndex(&J.ExcHList, K, Node(D));
    for (int K = 0, N = Pick(4); K < N; K++) {
      KNLSetNodeAtIndex(&J.ReqHList, K, Node(D));
      KNLSetTCAtIndex(&J.ReqHList, K, 1 + Pick(4));
    }
    J.ReqHLMode = static_cast<decltype(J.ReqHLMode)>(Pick(4));
    // Resource managers: none, one that is both, or two.
    const int RMs = Pick(3);
    KUStrCpy(D.RM[0].Name, "base", sizeof(D.RM[0].Name));
    D.RM[0].Type = static_cast<KRMTypeEnum>(Pick(3));
    KUStrCpy(D.RM[1].Name, "peer\"s", sizeof(D.RM[1].Name));
    D.RM[1].Type = static_cast<KRMTypeEnum>(Pick(3));
    if (RMs >= 1) {
      J.SubmitRM = &D.RM[0];
      J.DestinationRM = (RMs == 1) ? &D.RM[0] : &D.RM[1];
      ktest::PointText(&J, J.SRMJID, Text(D));
      ktest::PointText(&J, J.DRMJID, Text(D));
    } else if (Pick(2) == 0) {
      J.DestinationRM = &D.RM[1];
      ktest::PointText(&J, J.DRMJID, Text(D));
    }
    Links(D, D.TSetLinks, J.TSets);
    Links(D, D.VCLinks, J.ParentVCs);
    if (Pick(2) == 0) {
      D.Sys.Action = DocWidePieces[Pick(sizeof(DocWidePieces) / sizeof(*DocWidePieces))];
      D.Sys.JobType = static_cast<KSystemJobTypeEnum>(Pick(4));
      D.Sys.VM = (Pick(2) == 0) ? "" : "vm\t1";
      J.System = &D.Sys;
    }
    if (Pick(2) == 0) {
      D.Tx.TJobAction = static_cast<KTJobActionTemplateEnum>(Pick(3));
      D.Tx.JobReceivingAction = Text(D);
      J.TemplateExtensions = &D.Tx;
    }
    if (Pick(3) == 0) {
      KUStrCpy(D.Group.Name, "grp.1", sizeof(D.Group.Name));
      J.JGroup = &D.Group;
    }
    KUStrCpy(D.Rsv.Name, "rsv.\"9", sizeof(D.Rsv.Name));
    const int NReqs = Pick(5);
    for (int R = 0; R < NReqs; R++) {
      kreq_t &Q = D.Q[R];
      Q.Index = R;
      Q.TaskCount = Pick(64);
      Q.DRes.Procs = (Pick(4) == 0) ? -1 : Pick(16);
      Q.DRes.Mem = Pick(1000);
      Q.Arch = (Pick(2) == 0) ? 0 : Arch;
      Q.Opsys = (Pick(2) == 0) ? 0 : Opsys;
      Q.VMUsagePolicy = static_cast<KVMUsagePolicyEnum>(Pick(3));
      for (int B = Pick(4); B > 0; B--) {
        bmset(&Q.ReqFBM, static_cast<unsigned int>(Feature[Pick(4)]));
        bmset(&Q.SpecFBM, static_cast<unsigned int>(Feature[Pick(4)]));
        bmset(&Q.ExclFBM, static_cast<unsigned int>(Feature[Pick(4)]));
        // The count is drawn before the name: the order the table was made in, written out
        // (the order of a call's arguments differs between compilers).
        const int Count = 1 + Pick(3);
        Q.DRes.GenericRes.SetCount(GRes[Pick(4)], Count);
      }
      if (Pick(3) == 0) {
        Q.SetType = krstFeature;
        Q.SetIndex = Feature[Pick(4)];
      }
      if (Pick(3) == 0)
        Q.R = &D.Rsv;
      if (Pick(2) == 0) {
        D.URes[R].Procs = Pick(8);
        D.URes[R].Mem = Pick(500);
        if (Pick(2) == 0) {
          const int Count = Pick(3);
          D.URes[R].GenericRes.SetCount(GRes[Pick(4)], Count);
        }
        Q.URes = &D.URes[R];
      }
      for (int K = 0, N = Pick(4); K < N; K++) {
        KNLSetNodeAtIndex(&Q.NodeList, K, Node(D));
        KNLSetTCAtIndex(&Q.NodeList, K, 1 + Pick(8));
      }
      J.Req[R] = &Q;
    }
  }
};

TEST_F(KDocJobWideGoldenTest, GeneratedJobsKeepTheirBytes)
{
  KDocGoldenCheck(DocWideRows, sizeof(DocWideRows) / sizeof(*DocWideRows) - 1, 60, [&](int I, auto Use) {
    DocWideJob D;
    Fill(D, I);
    Use(&D.J);
  });
}

} // namespace
