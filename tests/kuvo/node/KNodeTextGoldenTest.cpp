// Node attribute text and node elements over node fixtures that set every attribute kind
// (values, empty values, zero and negative numbers, characters needing escapes), every
// display mode, with and without children, null values and extra attributes, against a
// table the writers made before attributes were appended straight into the reply
// (KNodeTextGolden.inc): the bytes must stay what they were. With KUVO_NODE_GOLDEN_OUT set,
// the test writes the table of the present writers to that path instead (how it was made).
#include "KNodeXML.h"

#include "../../../src/kuvo/node/KNodeNumText.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KClass.h"
#include "KCred.h"
#include "KCredDir.h"
#include "KGMetric.h"
#include "KMB.h"
#include "KNode.h"
#include "KNodeAText.h"
#include "KNodeAttr.h"
#include "KNodeFeature.h"
#include "KNodeTestUtil.h"
#include "KNodeXLoad.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

struct NodeGoldenRow {
  const char *Key;
  uint64_t Hash;
  size_t Size;
  const char *Text; // the text itself for attribute rows of the fixtures; null otherwise
};

const NodeGoldenRow NodeGoldenRows[] = {
#include "KNodeTextGolden.inc"
    {nullptr, 0, 0, nullptr}};

uint64_t NodeGoldenFNV(const std::string &S)
{
  uint64_t H = 1469598103934665603ULL;
  for (unsigned char C : S) {
    H ^= C;
    H *= 1099511628211ULL;
  }
  return H;
}

// A C++ string literal of S (octal escapes: never joined to a following digit by mistake).
std::string NodeGoldenLiteral(const std::string &S)
{
  std::string L = "\"";
  for (unsigned char C : S) {
    if (C >= 0x20 && C < 0x7f && C != '"' && C != '\\' && C != '?') {
      L += static_cast<char>(C);
      continue;
    }
    char B[8];
    snprintf(B, sizeof(B), "\\%03o", C);
    L += B;
  }
  return L + "\"";
}

// Texts that exercise the writers: escapes, line breaks, control bytes, bytes that start no
// UTF-8 character, multi-byte characters, CDATA ends, empty.
const char *const NodeGoldenPieces[] = {
    "",      "plain", "a\"b",   "<&>",       "x\ny",      "t\tab",          "c\rr", "\x1e",
    "\x01",  "\xff",  "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "]]>", "'", " ",
    "a=b;c", "[x]",   "\xc3",   "\xed\xa0\x80"};

class KNodeTextGoldenTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KCredRegister();
    KCredTableReset();
    KQOSTableReset();
    KClassTableReset();
    KFeaturesReset();
    KAListReset();
    KGMetricReset();
    KNodeRegister();
    KNodeTableReset();
    KSched.OSCredLookup = kapNever;
    KSched.M[kxoxGMetric] = 8;
    KGMetricInitialize();
    for (const char *G : {"gpu", "fpga", "lic"})
      GRes(G);
    for (const char *R : {"rmA", "rmB"}) {
      RMs.emplace_back(new krm_t{});
      snprintf(RMs.back()->Name, sizeof(RMs.back()->Name), "%s", R);
    }
  }
  void TearDown() override
  {
    KSched.DefaultN = nullptr;
    if (DefaultNode != nullptr)
      KNodeDestroy(&DefaultNode);
    KNodeTableReset();
    KCredTableReset();
    KQOSTableReset();
    KClassTableReset();
    KFeaturesReset();
    KGMetricReset();
    for (krm_t *R : RMs)
      delete R;
    KNodeTest::TearDown();
  }
  static int Set(knode_t *N, KNodeAttrEnum A, const char *Text)
  {
    return KNodeSetAttr(N, A, (void **)Text, kdfString, kSet);
  }
  knode_t *Add(const std::string &Name)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name.c_str(), &N)) << Name;
    return N;
  }

  // The fixtures: F0 as added, F1 every attribute set, F2 zero and negative numbers, F3 texts
  // needing escapes, F4 values inherited from the template node and internal flags, F5 a
  // second set of values (other forms of the same attributes).
  std::vector<knode_t *> Fixtures()
  {
    std::vector<knode_t *> F;
    F.push_back(Add("f0"));

    knode_t *N = Add("f1node");
    F.push_back(N);
    Set(N, knaAccess, "singlejob");
    Set(N, knaACL, "USER==ann GROUP==staff");
    Set(N, knaAvlClass, "batch,debug");
    Set(N, knaCfgGRes, "gpu:4,fpga:2");
    Set(N, knaAvlGRes, "gpu:3,fpga:1");
    N->DRes.GenericRes.SetCount(1, 1);
    Set(N, knaAllocRes, "ib0,ib1");
    Set(N, knaArch, "x86_64");
    N->JobCCodeFailureCount = {0, 3, 1, 0, 9};
    N->JobCCodeSampleCount = {5, 6, 7, 8, 9};
    Set(N, knaChargeRate, "1.5");
    N->CPUClock = "2400";
    Set(N, knaEnableProfiling, "true");
    Set(N, knaFeatures, "fast,bigmem,ssd");
    Set(N, knaFlags, "globalvars,noidlepurge");
    Set(N, knaGMetric, "temp=40.5,power:200");
    N->HopCount = 2;
    N->HypervisorType = "kvm";
    bmset(&N->IFlags, knifIsDeleted);
    N->JMap["job.1"] = 2;
    N->JMap["job.22"] = 1;
    Set(N, knaKbdDetectPolicy, "drain");
    Set(N, knaKbdIdleTime, "1:00:00");
    N->ATime = 1699999000;
    Set(N, knaLoad, "2.5");
    Set(N, knaLocation, "bldg-12");
    Set(N, knaMaxJob, "8");
    Set(N, knaMaxLoad, "4");
    Set(N, knaMaxPE, "16");
    Set(N, knaMaxPEPerJob, "50%");
    if (N->NP != nullptr)
      N->NP->MaxJobPerUser = 3;
    KMBAdd(&N->MB, "disk slow", "admin", kmbtAnnotation, 0, 0, nullptr);
    KMBAdd(&N->MB, "fan <2> & \"3\"", nullptr, kmbtAnnotation, 0, 0, nullptr);
    Set(N, knaMinPreemptLoad, "0.75");
    N->MinResumeKbdIdleTime = 120;
    N->NetAddr = "10.1.2.3";
    Set(N, knaNodeIndex, "12");
    Set(N, knaNodeState, "Running");
    N->SubState = "busy-io";
    Set(N, knaOldMessages, "old message");
    bmset(&N->IFlags, knifVMEnabled);
    bmset(&N->IFlags, knifCanModifyOS);
    bmset(&N->IFlags, knifCanModifyPower);
    Set(N, knaOSList, "rhel9,sles15");
    Set(N, knaOS, "rhel9");
    Set(N, knaVMOSList, "alpine,debian");
    N->ResOvercommitFactor.assign(krlLAST, 0.0);
    N->ResOvercommitFactor[1] = 2.0;
    N->ResOvercommitFactor[3] = 1.5;
    N->ResOvercommitThreshold.assign(krlLAST, 0.0);
    N->ResOvercommitThreshold[2] = 0.9;
    Set(N, knaOwner, "user:ann,group:staff,acct:phys,qos:high,class:batch");
    Set(N, knaPowerIsEnabled, "true");
    Set(N, knaPowerPolicy, "ondemand");
    Set(N, knaPowerSelectState, "off");
    N->PowerState = kpowOn;
    Set(N, knaPriority, "-7");
    N->ProcSpeed = 2600;
    N->NextOS = KUMAGetIndex(keOpsys, "sles15", kVerify);
    N->LastOSModRequestTime = 1699999900;
    N->ProvRM = RMs[0];
    N->RackIndex = 3;
    N->SlotIndex = 7;
    N->CRes.Procs = 32, N->ARes.Procs = 20, N->DRes.Procs = 12;
    N->CRes.Mem = 131072, N->ARes.Mem = 100000, N->DRes.Mem = 20000;
    N->CRes.Disk = 500000, N->ARes.Disk = 400000, N->DRes.Disk = 1000;
    N->CRes.Swap = 8192, N->ARes.Swap = 8000, N->DRes.Swap = 100;
    N->RequestID = "req-9";
    N->RMap["rsv.1"] = 4;
    N->RMap["maint"] = 32;
    N->RMList[0] = RMs[0];
    N->RMList[1] = RMs[1];
    N->RMMsg[0] = "rm says hello";
    Set(N, knaSpeed, "2.5");
    N->SATime = 3600, N->StateMTime = 1699990000, N->STTime = 86400, N->SUTime = 80000;
    N->TTL = 1800000000;
    Set(N, knaVariables, "a=1,b,msg=\"x y\"");
    N->AttrList.emplace("color", "blue");
    N->AttrList.emplace("label", "");

    N = Add("f2");
    F.push_back(N);
    N->CRes.Procs = 0, N->ARes.Procs = -1, N->DRes.Procs = 0;
    N->ARes.Mem = -1, N->ARes.Disk = -1, N->ARes.Swap = -1;
    N->NodeIndex = -1, N->RackIndex = 0, N->SlotIndex = 0;
    N->ChargeRate = 0.0, N->Load = 0.0, N->Speed = 0.0;
    N->ProfilingEnabled = 0;
    N->PowerIsEnabled = 0;
    N->Priority = 0, N->PrioritySet = 1;
    N->MinPreemptLoad = 0.0, N->MinResumeKbdIdleTime = 0, N->KbdIdleTime = 0;
    N->JobCCodeFailureCount = {0};

    N = Add("f3");
    F.push_back(N);
    N->NetAddr = "<a&b> \"q\"";
    N->CPUClock = "x\ny\tz";
    N->HypervisorType = "\x01\x1e]]>";
    N->SubState = "\xc3\xa9t\xc3\xa9";
    N->Message = "quote \" and 'apos' & <tag>";
    N->RequestID = "\xff\xc3";
    N->RMMsg[0] = "line1\r\nline2";
    snprintf(N->Location, sizeof(N->Location), "%s", "a<b>&c");
    N->Variables["k<1>"] = "v&\"2\"";
    N->Variables["empty"] = "";
    N->Variables["nl"] = "x\ny";
    N->AllocRes = {"", "r&1", ""};
    N->AttrList.emplace("a\"b", "<v>");
    N->JMap["j<1>"] = 1;
    N->RMap["r&s"] = 1;
    KMBAdd(&N->MB, "\xe2\x82\xac cost", "o<w>ner", kmbtAnnotation, 0, 0, nullptr);

    // Template-node values and the per-node forms that read it.
    DefaultNode = new knode_t{};
    snprintf(DefaultNode->Name, sizeof(DefaultNode->Name), "%s", "DEFAULT");
    DefaultNode->Priority = 42;
    DefaultNode->PrioritySet = 1;
    DefaultNode->ProfilingEnabled = 1;
    Set(DefaultNode, knaOSList, "rhel9@600,sles15@900");
    KSched.DefaultN = DefaultNode;
    KSched.DefProvDuration = 300;
    N = Add("f4");
    F.push_back(N);
    N->ProfilingEnabled = 2;
    N->ActiveOS = KUMAGetIndex(keOpsys, "rhel9", kVerify);
    N->NextOS = KUMAGetIndex(keOpsys, "sles15", kVerify);
    N->LastOSModRequestTime = static_cast<unsigned long>(KSched.Time) - 5000;
    bmset(&N->IFlags, knifCanModifyPower);
    N->PowerIsEnabled = 1;
    N->State = knsIdle;
    N->NAvailPolicy[krAMem] = krapUtilized;
    N->CRes.Mem = 4096, N->ARes.Mem = 3000, N->DRes.Mem = 2000;
    N->MaxLoad = 0.0;
    N->ResOvercommitThreshold.assign(krlLAST, 0.0);
    N->ResOvercommitThreshold[0] = 0.5;
    N->GMetricOvercommitThreshold.assign(KSched.M[kxoxGMetric], 0.0);
    N->GMetricOvercommitThreshold[1] = 0.8;

    N = Add("f5");
    F.push_back(N);
    Set(N, knaAccess, "shared");
    Set(N, knaCfgClass, "[long]");
    Set(N, knaFlags, "globalvars");
    Set(N, knaGMetric, "power=7");
    Set(N, knaMaxPEPerJob, "3");
    Set(N, knaNodeState, "Down");
    Set(N, knaOwner, "user:bob");
    Set(N, knaPowerSelectState, "on");
    N->PowerState = kpowOff;
    Set(N, knaPriority, "5");
    Set(N, knaSpeed, "0");
    N->HopCount = 1;
    N->TTL = 0;
    N->CRes.Procs = 4, N->CRes.Disk = 0, N->CRes.Mem = 0, N->CRes.Swap = 0;
    N->DRes.Procs = 4;
    N->ActiveOS = KUMAGetIndex(keOpsys, "debian", kVerify);
    N->PtIndex = 0;
    return F;
  }

  // Random nodes with texts in every text field (the XML text test's generator).
  std::mt19937 Rng{20261217};
  int Pick(int N) { return static_cast<int>(Rng() % static_cast<unsigned>(N)); }
  std::string Text()
  {
    std::string S;
    for (int I = Pick(4); I > 0; I--)
      S += NodeGoldenPieces[Pick(sizeof(NodeGoldenPieces) / sizeof(*NodeGoldenPieces))];
    return S;
  }
  knode_t *Random(int I)
  {
    knode_t *N = Add("r" + std::to_string(I));
    if (N == nullptr)
      return nullptr;
    N->State = static_cast<KNodeStateEnum>(Pick(knsLAST));
    N->CRes.Procs = Pick(64);
    N->ARes.Procs = Pick(64) - 8;
    N->CRes.Mem = Pick(100000);
    N->ARes.Mem = Pick(100000);
    N->DRes.Mem = Pick(1000);
    N->CRes.Disk = N->ARes.Disk = Pick(3);
    N->Speed = Pick(3) * 0.5;
    N->Load = Pick(100) / 7.0;
    N->MaxLoad = Pick(3) * 1.25;
    N->RackIndex = Pick(4);
    N->SlotIndex = Pick(4);
    N->ProfilingEnabled = static_cast<unsigned char>(Pick(3));
    N->NetAddr = Text();
    N->CPUClock = Text();
    N->HypervisorType = Text();
    N->SubState = Text();
    N->Message = Text();
    N->RequestID = Text();
    // Each value is drawn before its name: the order the table was made in, written out (the
    // order of a call's arguments differs between compilers).
    for (int K = Pick(4); K > 0; K--) {
      const std::string V = Text();
      N->Variables[Text()] = V;
    }
    for (int K = Pick(3); K > 0; K--) {
      const std::string V = Text();
      const std::string Name = Text();
      N->AttrList.emplace(Name, V);
    }
    for (int K = Pick(3); K > 0; K--) {
      const std::string M = "m" + Text();
      KMBAdd(&N->MB, M.c_str(), nullptr, kmbtAnnotation, 0, 0, nullptr);
    }
    return N;
  }

  std::vector<krm_t *> RMs;
  knode_t *DefaultNode = nullptr;
};

// The display modes by number: bit 0 verbose, bit 1 XML, bit 2 user.
void NodeGoldenModes(int M, kbitmap_t *BM)
{
  bmclear(BM);
  if ((M & 1) != 0)
    bmset(BM, kcmVerbose);
  if ((M & 2) != 0)
    bmset(BM, kcmXML);
  if ((M & 4) != 0)
    bmset(BM, kcmUser);
}

// The lists the elements are written with: every attribute, the diagnosis list, the
// checkpoint-like list with repeats, and none (the default list).
std::vector<std::vector<KNodeAttrEnum>> NodeGoldenLists()
{
  std::vector<std::vector<KNodeAttrEnum>> Ls(3);
  for (int A = 1; A < knaLAST; A++)
    Ls[0].push_back(static_cast<KNodeAttrEnum>(A));
  Ls[1] = {knaNodeID, knaArch, knaACL, knaAvlGRes, knaCfgGRes, knaAvlClass, knaAvlTime,
           knaCfgClass, knaChargeRate, knaCPUClock, knaEnableProfiling, knaFeatures, knaFlags,
           knaGMetric, knaHopCount, knaHVType, knaIsDeleted, knaJobList, knaLastUpdateTime,
           knaLoad, knaMaxJob, knaMaxJobPerUser, knaMaxLoad, knaOldMessages, knaNetAddr,
           knaNodeIndex, knaNodeState, knaNodeSubState, knaOperations, knaOS, knaOSList,
           knaOwner, knaResOvercommitFactor, knaResOvercommitThreshold, knaPartition,
           knaPowerIsEnabled, knaPowerPolicy, knaPowerSelectState, knaPowerState, knaPriority,
           knaProcSpeed, knaProvData, knaRADisk, knaRAMem, knaRAProc, knaRASwap, knaRCDisk,
           knaRCMem, knaRCProc, knaRCSwap, knaRequestID, knaRsvCount, knaRsvList, knaRMList,
           knaSpeed, knaStatATime, knaStatMTime, knaStatTTime, knaStatUTime, knaTTL,
           knaVariables, knaVMOSList, knaVarAttr};
  Ls[2] = {knaAllocRes, knaCfgGRes, knaPowerState, knaVariables, knaOldMessages, knaNetAddr,
           knaPowerSelectState, knaStatATime, knaNetAddr, knaStatTTime, knaStatUTime, knaFlags,
           knaVariables, knaLoad, knaLoad};
  for (auto &L : Ls)
    L.push_back(knaNONE);
  return Ls;
}

// Every row the writers give now, in a fixed order: attribute texts of each fixture and
// random node under the 8 mode sets (empty texts left out), then elements.
void NodeGoldenCollect(const std::vector<knode_t *> &Fixtures,
                       const std::vector<knode_t *> &Randoms,
                       std::vector<std::pair<std::string, std::string>> &Texts,
                       std::vector<std::pair<std::string, std::string>> &Hashed)
{
  kbitmap_t BM;
  for (size_t F = 0; F < Fixtures.size() + Randoms.size(); F++) {
    const bool IsFixture = F < Fixtures.size();
    knode_t *N = IsFixture ? Fixtures[F] : Randoms[F - Fixtures.size()];
    // A random node gives one row per mode set: its non-empty texts, each behind its name.
    for (int M = 0; M < 8; M++) {
      NodeGoldenModes(M, &BM);
      std::string Joined;
      for (int A = 1; A < knaLAST; A++) {
        std::string S = "stale";
        EXPECT_EQ(SUCCESS, KNodeAToString(N, static_cast<KNodeAttrEnum>(A), S, &BM));
        if (S.empty())
          continue;
        if (!IsFixture) {
          Joined += std::string("\n#") + KNodeAttr[A] + "=" + S;
          continue;
        }
        Texts.emplace_back(std::string("a ") + N->Name + " " + KNodeAttr[A] + " m" +
                               std::to_string(M),
                           S);
      }
      if (!IsFixture)
        Hashed.emplace_back(std::string("a ") + N->Name + " m" + std::to_string(M), Joined);
    }
  }
  const auto Lists = NodeGoldenLists();
  const char *const NullVals[] = {nullptr, "-", ""};
  std::vector<knode_t *> All = Fixtures;
  All.insert(All.end(), Randoms.begin(), Randoms.end());
  for (size_t I = 0; I < All.size(); I++) {
    knode_t *N = All[I];
    const bool IsFixture = I < Fixtures.size();
    const std::string Rack = std::to_string(N->RackIndex);
    const char *const Extras[][9] = {
        {nullptr},
        {"RACK", Rack.c_str(), "blockreason", "NodePolicy", "NETADDR", "<x>", nullptr},
        {"AVLCLASS", "[q]", "CFGCLASS", "", "zz", nullptr, "NODEID", "other", nullptr}};
    // A random node gives one row per list: every element, each behind its settings.
    for (size_t L = 0; L <= Lists.size(); L++) {
      std::string Joined;
      for (int M : {-1, 0, 1, 4, 5})
        for (int C = 0; C < 2; C++)
          for (int V = 0; V < 3; V++)
            for (int X = 0; X < 3; X++) {
              if (M != 1 && (V != 0 || X != 0))
                continue; // null values and extras under one mode set
              kbitmap_t *MP = nullptr;
              if (M >= 0) {
                NodeGoldenModes(M, &BM);
                MP = &BM;
              }
              const KNodeAttrEnum *LP = (L < Lists.size()) ? Lists[L].data() : nullptr;
              std::string S = "<pre>";
              const int RC =
                  KNodeToXMLText(N, "node", LP, MP, C == 1, true, NullVals[V], Extras[X], S);
              if (RC == FAILURE)
                S = "FAILURE";
              char Key[160];
              snprintf(Key, sizeof(Key), "e %s l%zu m%d c%d v%d x%d", N->Name, L, M, C, V, X);
              if (IsFixture)
                Hashed.emplace_back(Key, S);
              else
                Joined += std::string("\n#") + Key + "=" + S;
            }
      if (!IsFixture)
        Hashed.emplace_back(std::string("e ") + N->Name + " l" + std::to_string(L), Joined);
    }
  }
}

TEST_F(KNodeTextGoldenTest, WritersGiveTheBytesTheyGaveBefore)
{
  const std::vector<knode_t *> F = Fixtures();
  for (knode_t *N : F)
    ASSERT_NE(nullptr, N);
  std::vector<knode_t *> R;
  for (int I = 0; I < 60; I++) {
    R.push_back(Random(I));
    ASSERT_NE(nullptr, R.back());
  }
  std::vector<std::pair<std::string, std::string>> Texts, Hashed;
  NodeGoldenCollect(F, R, Texts, Hashed);

  if (const char *Out = getenv("KUVO_NODE_GOLDEN_OUT")) {
    FILE *FP = fopen(Out, "w");
    ASSERT_NE(nullptr, FP);
    for (const auto &[K, S] : Texts)
      fprintf(FP, "    {\"%s\", 0x%016llxULL, %zu, %s},\n", K.c_str(),
              static_cast<unsigned long long>(NodeGoldenFNV(S)), S.size(),
              NodeGoldenLiteral(S).c_str());
    for (const auto &[K, S] : Hashed)
      fprintf(FP, "    {\"%s\", 0x%016llxULL, %zu, nullptr},\n", K.c_str(),
              static_cast<unsigned long long>(NodeGoldenFNV(S)), S.size());
    fclose(FP);
    GTEST_SKIP() << "table written to " << Out;
  }

  std::map<std::string, const NodeGoldenRow *> Want;
  for (const NodeGoldenRow *G = NodeGoldenRows; G->Key != nullptr; G++)
    Want.emplace(G->Key, G);
  ASSERT_GT(Want.size(), 1000U);
  size_t Seen = 0;
  int Failures = 0;
  auto Check = [&](const std::string &K, const std::string &S) {
    auto It = Want.find(K);
    if (It == Want.end()) {
      ADD_FAILURE() << K << ": no row before; now " << NodeGoldenLiteral(S);
      return ++Failures < 20;
    }
    Seen++;
    const NodeGoldenRow *G = It->second;
    if (G->Text != nullptr) {
      EXPECT_EQ(NodeGoldenLiteral(std::string(G->Text, G->Size)), NodeGoldenLiteral(S)) << K;
    }
    if (G->Size != S.size() || G->Hash != NodeGoldenFNV(S)) {
      ADD_FAILURE() << K << ": bytes differ (" << G->Size << " before, " << S.size()
                    << " now): " << NodeGoldenLiteral(S.substr(0, 600));
      return ++Failures < 20;
    }
    return true;
  };
  for (const auto &[K, S] : Texts)
    if (!Check(K, S))
      return;
  for (const auto &[K, S] : Hashed)
    if (!Check(K, S))
      return;
  // Rows the table holds that no longer come are texts that became empty.
  EXPECT_EQ(Want.size(), Seen) << "attribute texts that were written are now empty";
}

} // namespace

namespace {

// The appending form writes behind what the buffer holds, the text the string form gives,
// and leaves the buffer as it was for a null node.
TEST_F(KNodeTextGoldenTest, AppendingGivesTheStringFormBehindWhatIsThere)
{
  const std::vector<knode_t *> F = Fixtures();
  for (knode_t *N : F)
    ASSERT_NE(nullptr, N);
  kbitmap_t BM;
  for (knode_t *N : F)
    for (int A = 1; A < knaLAST; A++)
      for (int M = 0; M < 8; M++) {
        NodeGoldenModes(M, &BM);
        std::string Want;
        ASSERT_EQ(SUCCESS, KNodeAToString(N, static_cast<KNodeAttrEnum>(A), Want, &BM));
        for (const char *Prefix : {"", "x", "a,b=\"c\" "}) {
          std::string Got = Prefix;
          ASSERT_EQ(SUCCESS, KNodeAAppendText(N, static_cast<KNodeAttrEnum>(A), Got,
                                              KNodeATextModes(&BM)));
          ASSERT_EQ(Prefix + Want, Got) << N->Name << " " << KNodeAttr[A] << " m" << M;
        }
      }
  std::string Out = "kept";
  EXPECT_EQ(FAILURE, KNodeAAppendText(nullptr, knaNodeID, Out, 0));
  EXPECT_EQ("kept", Out);
}

} // namespace

namespace {

// The attributes the element writer copies without an escape scan never give a byte an
// attribute value must escape, under every mode set.
TEST_F(KNodeTextGoldenTest, PlainAttributesNeedNoEscapes)
{
  const std::vector<knode_t *> F = Fixtures();
  kbitmap_t BM;
  int Plain = 0;
  for (int A = 1; A < knaLAST; A++) {
    if (!KNodeATextIsPlain(static_cast<KNodeAttrEnum>(A)))
      continue;
    Plain++;
    for (knode_t *N : F) {
      ASSERT_NE(nullptr, N);
      for (int M = 0; M < 8; M++) {
        NodeGoldenModes(M, &BM);
        std::string T;
        ASSERT_EQ(SUCCESS, KNodeAAppendText(N, static_cast<KNodeAttrEnum>(A), T,
                                            KNodeATextModes(&BM) | kNodeATextXML));
        for (unsigned char C : T)
          EXPECT_TRUE(C >= 0x20 && C < 0x7f && C != '<' && C != '>' && C != '&' && C != '"')
              << N->Name << " " << KNodeAttr[A] << " '" << T << "'";
      }
    }
  }
  EXPECT_TRUE(KNodeATextIsPlain(knaRCProc));
  EXPECT_FALSE(KNodeATextIsPlain(knaNodeID)) << "a name may hold any byte";
  EXPECT_FALSE(KNodeATextIsPlain(knaOS)) << "operating system names come from the site";
  EXPECT_GT(Plain, 0);
}

// An element written with the list's order worked out beforehand is the element written with
// the list, for every list and mode set; the held order outlives the cache's turnover.
TEST_F(KNodeTextGoldenTest, HeldOrderGivesTheListsElement)
{
  const std::vector<knode_t *> F = Fixtures();
  std::vector<std::vector<KNodeAttrEnum>> Ls = NodeGoldenLists();
  std::vector<std::shared_ptr<const knodexmlorder_t>> Held;
  for (const auto &L : Ls)
    Held.push_back(KNodeXMLOrderOf(L.data()));
  Held.push_back(KNodeXMLOrderOf(nullptr));
  // Many other lists pass through the writer's cache in between.
  for (int K = 1; K < 20; K++) {
    const KNodeAttrEnum L[] = {static_cast<KNodeAttrEnum>(K), knaNONE};
    std::string Tmp;
    KNodeToXMLText(F[0], "node", L, nullptr, false, true, nullptr, nullptr, Tmp);
  }
  kbitmap_t BM;
  for (knode_t *N : F)
    for (size_t I = 0; I <= Ls.size(); I++)
      for (int M = 0; M < 8; M += 3) {
        NodeGoldenModes(M, &BM);
        std::string Want = "x", Got = "x";
        const KNodeAttrEnum *L = (I < Ls.size()) ? Ls[I].data() : nullptr;
        const int RW = KNodeToXMLText(N, "node", L, &BM, true, true, nullptr, nullptr, Want);
        const int RG = KNodeToXMLText(N, "node", *Held[I], &BM, true, true, nullptr, nullptr, Got);
        EXPECT_EQ(RW, RG);
        EXPECT_EQ(Want, Got) << N->Name << " list " << I << " m" << M;
      }
}

} // namespace

namespace {

// The integer writer gives what printf gives, at every digit count and at the type limits.
TEST_F(KNodeTextGoldenTest, IntegerTextIsPrintfs)
{
  std::vector<long> Vs = {0, 1, 9, 10, 11, 99, 100, 101, 999, 1000, 65536, 1700000000,
                          INT_MAX, INT_MIN, LONG_MAX, LONG_MIN, -1, -9, -10, -100};
  for (long P = 1; P > 0 && P < LONG_MAX / 10; P *= 10)
    for (long V : {P - 1, P, P + 1})
      Vs.push_back(V), Vs.push_back(-V);
  char B[64];
  for (long V : Vs) {
    std::string S = "x";
    KNodeIntAppend(S, V);
    snprintf(B, sizeof(B), "x%ld", V);
    EXPECT_EQ(B, S);
    if (V >= INT_MIN && V <= INT_MAX) {
      S = "";
      KNodeIntAppend(S, static_cast<int>(V));
      snprintf(B, sizeof(B), "%d", static_cast<int>(V));
      EXPECT_EQ(B, S);
    }
    S = "";
    KNodeIntAppend(S, static_cast<unsigned long>(V));
    snprintf(B, sizeof(B), "%lu", static_cast<unsigned long>(V));
    EXPECT_EQ(B, S);
  }
}

} // namespace

namespace {

// What a run with leads writes, and what its finisher is shown.
struct NodeGoldenLed {
  std::vector<knodealed_t> Items;
  std::vector<std::string> Leads;
  std::vector<std::pair<size_t, std::string>> Seen;
  bool TakeBack = false;
  const knode_t *Nest = nullptr; // when set, each finish writes a long run of its own first
  static void Done(std::string &Out, size_t ValAt, size_t I, void *Ctx)
  {
    auto *C = static_cast<NodeGoldenLed *>(Ctx);
    if (C->Nest != nullptr) {
      // Long enough for the run buffer to grow under the outer run.
      static bool Keep[256] = {};
      std::vector<knodealed_t> Names(3000, knodealed_t{knaNodeID, 0, '\0', false, {}});
      std::string Inner, Want;
      ASSERT_EQ(SUCCESS, KNodeAAppendLed(C->Nest, Names.data(), Names.size(), 0, Inner, Keep,
                                         Done, nullptr));
      for (size_t K = 0; K < Names.size(); K++)
        Want += C->Nest->Name;
      EXPECT_EQ(Want, Inner);
    }
    const size_t LeadLen = C->Items[I].LeadLen;
    // The lead stands just before the text.
    EXPECT_EQ(C->Leads[I], Out.substr(ValAt - LeadLen, LeadLen));
    C->Seen.emplace_back(I, Out.substr(ValAt));
    if (C->TakeBack)
      Out.resize(ValAt - LeadLen);
    else
      Out += '#';
  }
};

// With leads, each attribute with text comes as its lead, its text and its tail, in item order;
// a checked text holding a byte the caller does not keep goes to the finisher instead of
// taking the tail, and the finisher may take lead and text back or write runs of its own.
// Attributes without text write nothing, leads of up to 32 bytes included.
TEST_F(KNodeTextGoldenTest, LedRunWriterPutsEachLeadBeforeItsText)
{
  const std::vector<knode_t *> F = Fixtures();
  bool Keep[256];
  for (int B = 0; B < 256; B++)
    Keep[B] = B != ',' && B != '=' && B != 0;
  for (knode_t *N : F) {
    ASSERT_NE(nullptr, N);
    const unsigned ModeSets[] = {0U, kNodeATextVerbose | kNodeATextXML, kNodeATextUser};
    for (unsigned Modes : ModeSets)
      for (int Way = 0; Way < 3; Way++) {
        const bool TakeBack = Way == 1;
        NodeGoldenLed C;
        C.TakeBack = TakeBack;
        C.Nest = (Way == 2) ? N : nullptr;
        for (int A = 1; A < knaLAST; A++) {
          const size_t I = C.Items.size();
          // Leads of every length from 0 to 32 bytes, tails with and without.
          std::string Lead = " L" + std::to_string(A) + "=";
          Lead.resize(I % 33, '_');
          knodealed_t It{static_cast<KNodeAttrEnum>(A), static_cast<unsigned char>(Lead.size()),
                         (I % 3 == 0) ? '\0' : '|', I % 2 == 0, {}};
          memcpy(It.Lead, Lead.data(), Lead.size());
          C.Items.push_back(It);
          C.Leads.push_back(Lead);
        }
        std::string Out = "pre", Want = "pre";
        ASSERT_EQ(SUCCESS, KNodeAAppendLed(N, C.Items.data(), C.Items.size(), Modes, Out, Keep,
                                           NodeGoldenLed::Done, &C));
        std::vector<std::pair<size_t, std::string>> WantSeen;
        for (size_t I = 0; I < C.Items.size(); I++) {
          std::string T;
          ASSERT_EQ(SUCCESS, KNodeAAppendText(N, C.Items[I].A, T, Modes));
          if (T.empty())
            continue;
          bool Kept = true;
          for (unsigned char B : T)
            Kept = Kept && Keep[B];
          if (C.Items[I].Check && !Kept) {
            WantSeen.emplace_back(I, T);
            if (!TakeBack)
              Want += C.Leads[I] + T + "#";
            continue;
          }
          Want += C.Leads[I] + T;
          if (C.Items[I].Tail != '\0')
            Want += C.Items[I].Tail;
        }
        EXPECT_EQ(Want, Out) << N->Name << " m" << Modes;
        EXPECT_EQ(WantSeen, C.Seen) << N->Name << " m" << Modes;
      }
  }
  std::string Out = "kept";
  NodeGoldenLed C;
  C.Items.push_back(knodealed_t{knaNodeID, 1, '|', false, {' '}});
  EXPECT_EQ(FAILURE, KNodeAAppendLed(nullptr, C.Items.data(), 1, 0, Out, Keep,
                                     NodeGoldenLed::Done, &C));
  EXPECT_EQ(FAILURE, KNodeAAppendLed(F[0], nullptr, 1, 0, Out, Keep, NodeGoldenLed::Done, &C));
  EXPECT_EQ(FAILURE, KNodeAAppendLed(F[0], C.Items.data(), 1, 0, Out, nullptr,
                                     NodeGoldenLed::Done, &C));
  EXPECT_EQ(FAILURE, KNodeAAppendLed(F[0], C.Items.data(), 1, 0, Out, Keep, nullptr, &C));
  EXPECT_EQ("kept", Out);
  EXPECT_TRUE(C.Seen.empty());
}

// An attribute said to have no text writes none for any fixture under any display modes, so
// writers may leave it out of their runs.
TEST_F(KNodeTextGoldenTest, AttributesWithoutTextWriteNothing)
{
  const std::vector<knode_t *> F = Fixtures();
  kbitmap_t BM;
  int Without = 0;
  for (int A = 1; A < knaLAST; A++) {
    if (KNodeAHasText(static_cast<KNodeAttrEnum>(A)))
      continue;
    Without++;
    for (knode_t *N : F) {
      ASSERT_NE(nullptr, N);
      for (int M = 0; M < 8; M++) {
        NodeGoldenModes(M, &BM);
        std::string T;
        ASSERT_EQ(SUCCESS, KNodeAToString(N, static_cast<KNodeAttrEnum>(A), T, &BM));
        EXPECT_EQ("", T) << N->Name << " " << KNodeAttr[A] << " m" << M;
      }
    }
  }
  EXPECT_GT(Without, 0);
  EXPECT_TRUE(KNodeAHasText(knaNodeID));
  EXPECT_TRUE(KNodeAHasText(knaVariables));
}

} // namespace

namespace {

// One attribute of a group set on a fresh node, and nothing else.
struct NodeGoldenGroupEdge {
  KNodeAttrEnum A;
  void (*Set)(knode_t *N, krm_t *R);
};

const NodeGoldenGroupEdge NodeGoldenGroupEdges[] = {
    {knaCPUClock, [](knode_t *N, krm_t *) { N->CPUClock = "1"; }},
    {knaNodeSubState, [](knode_t *N, krm_t *) { N->SubState = "s"; }},
    {knaOldMessages, [](knode_t *N, krm_t *) { N->Message = "m"; }},
    {knaRequestID, [](knode_t *N, krm_t *) { N->RequestID = "r"; }},
    {knaRMMessage, [](knode_t *N, krm_t *) { N->RMMsg[0] = "x"; }},
    {knaLocation, [](knode_t *N, krm_t *) { N->Location[0] = 'L'; N->Location[1] = '\0'; }},
    {knaJobList, [](knode_t *N, krm_t *) { N->JMap["j.1"] = 1; }},
    {knaRsvList, [](knode_t *N, krm_t *) { N->RMap["r.1"] = 1; }},
    {knaAllocRes, [](knode_t *N, krm_t *) { N->AllocRes = {"ib0"}; }},
    {knaCCodeFailure, [](knode_t *N, krm_t *) { N->JobCCodeFailureCount = {0}; }},
    {knaCCodeSample, [](knode_t *N, krm_t *) { N->JobCCodeSampleCount = {1}; }},
    {knaVariables, [](knode_t *N, krm_t *) { N->Variables["v"] = ""; }},
    {knaVarAttr, [](knode_t *N, krm_t *) { N->AttrList.emplace("a", ""); }},
    {knaResOvercommitFactor,
     [](knode_t *N, krm_t *) {
       N->ResOvercommitFactor.assign(krlLAST, 0.0);
       N->ResOvercommitFactor[1] = 2.0;
     }},
    {knaResOvercommitThreshold,
     [](knode_t *N, krm_t *) {
       N->ResOvercommitThreshold.assign(krlLAST, 0.0);
       N->ResOvercommitThreshold[1] = 0.5;
     }},
    {knaMessages,
     [](knode_t *N, krm_t *) { KMBAdd(&N->MB, "hi", nullptr, kmbtAnnotation, 0, 0, nullptr); }},
    {knaACL,
     [](knode_t *N, krm_t *) {
       KNodeSetAttr(N, knaACL, (void **)"USER==ann", kdfString, kSet);
     }},
    {knaOwner,
     [](knode_t *N, krm_t *) { KNodeSetAttr(N, knaOwner, (void **)"user:ann", kdfString, kSet); }},
    {knaAvlClass,
     [](knode_t *N, krm_t *) { KNodeSetAttr(N, knaAvlClass, (void **)"batch", kdfString, kSet); }},
    {knaCfgClass,
     [](knode_t *N, krm_t *) { KNodeSetAttr(N, knaCfgClass, (void **)"[long]", kdfString, kSet); }},
    {knaFeatures,
     [](knode_t *N, krm_t *) { KNodeSetAttr(N, knaFeatures, (void **)"fast", kdfString, kSet); }},
    {knaFlags,
     [](knode_t *N, krm_t *) {
       KNodeSetAttr(N, knaFlags, (void **)"globalvars", kdfString, kSet);
     }},
    {knaAvlGRes, [](knode_t *N, krm_t *) { N->ARes.GenericRes.SetCount(1, 1); }},
    {knaCfgGRes, [](knode_t *N, krm_t *) { N->CRes.GenericRes.SetCount(2, 3); }},
    {knaDedGRes, [](knode_t *N, krm_t *) { N->DRes.GenericRes.SetCount(3, 1); }},
    {knaVMOSList,
     [](knode_t *N, krm_t *) { KNodeSetAttr(N, knaVMOSList, (void **)"alpine", kdfString, kSet); }},
    {knaProvData,
     [](knode_t *N, krm_t *) {
       N->NextOS = KUMAGetIndex(keOpsys, "sles15", kVerify);
       N->LastOSModRequestTime = 1699999900;
     }},
    {knaProvRM, [](knode_t *N, krm_t *R) { N->ProvRM = R; }},
    {knaHVType, [](knode_t *N, krm_t *) { N->HypervisorType = "kvm"; }},
    {knaOperations, [](knode_t *N, krm_t *) { bmset(&N->IFlags, knifCanModifyOS); }},
    {knaChargeRate, [](knode_t *N, krm_t *) { N->ChargeRate = -0.5; }},
    {knaHopCount, [](knode_t *N, krm_t *) { N->HopCount = 1; }},
    {knaMinPreemptLoad, [](knode_t *N, krm_t *) { N->MinPreemptLoad = 0.01; }},
    {knaMinResumeKbdIdleTime, [](knode_t *N, krm_t *) { N->MinResumeKbdIdleTime = 1; }},
    {knaKbdIdleTime, [](knode_t *N, krm_t *) { N->KbdIdleTime = 1; }},
    {knaKbdDetectPolicy, [](knode_t *N, krm_t *) { N->KbdDetectPolicy = knkdpDrain; }},
    {knaTTL, [](knode_t *N, krm_t *) { N->TTL = 1; }},
    {knaAccess, [](knode_t *N, krm_t *) { N->SpecNAPolicy = knacShared; }},
    {knaEnableProfiling, [](knode_t *N, krm_t *) { N->ProfilingEnabled = 1; }},
    {knaIsDeleted, [](knode_t *N, krm_t *) { bmset(&N->IFlags, knifIsDeleted); }},
    {knaRDDisk, [](knode_t *N, krm_t *) { N->DRes.Disk = 1; }},
    {knaRDMem, [](knode_t *N, krm_t *) { N->DRes.Mem = -1; }},
    {knaRDProc, [](knode_t *N, krm_t *) { N->DRes.Procs = 1; }},
    {knaRDSwap, [](knode_t *N, krm_t *) { N->DRes.Swap = 1; }},
    {knaGMetric,
     [](knode_t *N, krm_t *) { KNodeSetAttr(N, knaGMetric, (void **)"temp=1", kdfString, kSet); }},
    {knaArch, [](knode_t *N, krm_t *) { KNodeSetAttr(N, knaArch, (void **)"x86_64", kdfString, kSet); }},
    {knaOS, [](knode_t *N, krm_t *) { N->ActiveOS = KUMAGetIndex(keOpsys, "rhel9", kVerify); }},
    {knaOSList,
     [](knode_t *N, krm_t *) { KNodeSetAttr(N, knaOSList, (void **)"rhel9", kdfString, kSet); }},
    {knaPowerIsEnabled, [](knode_t *N, krm_t *) { N->PowerIsEnabled = 0; }},
    {knaPowerPolicy, [](knode_t *N, krm_t *) { N->PowerPolicy = static_cast<KPowerPolicyEnum>(1); }},
    {knaPowerSelectState, [](knode_t *N, krm_t *) { N->PowerSelectState = kpowOff; }},
    {knaPowerState, [](knode_t *N, krm_t *) { N->PowerState = kpowOn; }},
    {knaStatATime, [](knode_t *N, krm_t *) { N->SATime = 1; }},
    {knaStatTTime, [](knode_t *N, krm_t *) { N->STTime = 1; }},
    {knaStatUTime, [](knode_t *N, krm_t *) { N->SUTime = 1; }},
    {knaLoad, [](knode_t *N, krm_t *) { N->Load = 0.000001; }},
    {knaSpeed, [](knode_t *N, krm_t *) { N->Speed = 0.5; }},
};

// The element as the tree writer gives it (it visits every attribute).
std::string NodeGoldenTreeText(knode_t *N, const KNodeAttrEnum *L, kbitmap_t *BM)
{
  kxml_t *E = nullptr;
  std::string T;
  if (KXMLCreateE(&E, "node") == FAILURE)
    return "no element";
  if (KNodeToXML(N, E, L, BM, false, true, nullptr, nullptr) == FAILURE ||
      KXMLToKString(E, T, nullptr, TRUE, FALSE) == FAILURE)
    T = "FAILURE";
  KXMLDestroyE(&E);
  return T;
}

// A group the empty-group test calls empty holds no attribute with text, under any display
// mode: the writers pass over it. Each member alone makes its group (and only it) non-empty,
// and the elements written with groups passed over are those of the tree writer.
TEST_F(KNodeTextGoldenTest, EmptyGroupsHoldNoText)
{
  std::vector<knode_t *> Nodes = Fixtures();
  for (int I = 0; I < 30; I++)
    Nodes.push_back(Random(I));
  knode_t *Bare = Add("gbare");
  ASSERT_NE(nullptr, Bare);
  const unsigned BareEmpty = KNodeAEmptyGroups(Bare);
  unsigned All = 0;
  for (int A = 1; A < knaLAST; A++)
    All |= KNodeAGroupOf(static_cast<KNodeAttrEnum>(A));
  // A node as added leaves every group empty: the test is not vacuous.
  EXPECT_EQ(All, BareEmpty);
  EXPECT_EQ(0U, KNodeAEmptyGroups(nullptr));

  unsigned Covered = 0;
  int K = 0;
  for (const auto &Edge : NodeGoldenGroupEdges) {
    knode_t *N = Add("gedge" + std::to_string(K++));
    ASSERT_NE(nullptr, N);
    Edge.Set(N, RMs[0]);
    const unsigned G = KNodeAGroupOf(Edge.A);
    ASSERT_NE(0U, G) << KNodeAttr[Edge.A];
    Covered |= G;
    std::string T;
    ASSERT_EQ(SUCCESS, KNodeAAppendText(N, Edge.A, T, 0));
    EXPECT_NE("", T) << KNodeAttr[Edge.A] << ": the row sets nothing";
    EXPECT_EQ(BareEmpty & ~G, KNodeAEmptyGroups(N)) << KNodeAttr[Edge.A];
    Nodes.push_back(N);
  }
  EXPECT_EQ(All, Covered);
  // Every attribute with a group has an edge row.
  for (int A = 1; A < knaLAST; A++) {
    if (KNodeAGroupOf(static_cast<KNodeAttrEnum>(A)) == 0)
      continue;
    bool Found = false;
    for (const auto &Edge : NodeGoldenGroupEdges)
      Found = Found || Edge.A == A;
    EXPECT_TRUE(Found) << KNodeAttr[A];
  }
  Nodes.push_back(Bare);

  const auto Lists = NodeGoldenLists();
  kbitmap_t BM;
  for (knode_t *N : Nodes) {
    ASSERT_NE(nullptr, N);
    const unsigned Empty = KNodeAEmptyGroups(N);
    for (int M = 0; M < 8; M++) {
      NodeGoldenModes(M, &BM);
      for (int A = 1; A < knaLAST; A++) {
        if ((KNodeAGroupOf(static_cast<KNodeAttrEnum>(A)) & Empty) == 0)
          continue;
        std::string T;
        ASSERT_EQ(SUCCESS, KNodeAToString(N, static_cast<KNodeAttrEnum>(A), T, &BM));
        EXPECT_EQ("", T) << N->Name << " " << KNodeAttr[A] << " m" << M;
      }
      for (const auto &L : Lists) {
        std::string S;
        ASSERT_EQ(SUCCESS,
                  KNodeToXMLText(N, "node", L.data(), &BM, false, true, nullptr, nullptr, S));
        EXPECT_EQ(NodeGoldenTreeText(N, L.data(), &BM), S) << N->Name << " m" << M;
      }
    }
  }
}

} // namespace
