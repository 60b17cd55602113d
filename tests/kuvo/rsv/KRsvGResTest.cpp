#include "KRsvNL.h"

#include <string>

#include "KGRes.h"
#include "KNL.h"
#include "KRsvAdjust.h"
#include "KRsvTestModel.h"
#include "KUKeyword.h"
#include "kuvo-global.h"

// One node n1 with two generic resources of type "gpu" (gpuA, gpuB); "mic0" of type "mic"
// is known but on no node. Reservation "busy" holds gpuA on n1 for the first hour.
class KRsvGResTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KGResReset();
    GpuA = Register("gpuA", "gpu");
    GpuB = Register("gpuB", "gpu");
    Mic = Register("mic0", "mic");
    Gpu = KUGenericGetIndex(keGRes, "gpu", kAdd);
    ASSERT_GT(Gpu, 0);
    N1 = Node("n1", 4);
    N2 = Node("n2", 4);
    ASSERT_NE(nullptr, N1);
    for (int G : {GpuA, GpuB}) {
      N1->CRes.GenericRes.SetCount(G, 1);
      N1->ARes.GenericRes.SetCount(G, 1);
    }
    krsv_t *Busy = Rsv("busy", krtUser, KTEST_NOW, KTEST_NOW + 3600, 0);
    Busy->DRes.GenericRes.SetCount(GpuA, 1);
    ASSERT_EQ(SUCCESS, KRsvAdjustNode(Busy, N1, 1, 0, TRUE));
    KNLAdd(&Busy->NL, N1, 1);
  }
  void TearDown() override
  {
    KRsvTest::TearDown();
    KGResReset();
  }
  static int Register(const char *Name, const char *Type)
  {
    const int G = KUGenericGetIndex(keGRes, Name, kAdd);
    EXPECT_GT(G, 0) << Name;
    EXPECT_EQ(SUCCESS, KGResProcessConfig(G, (std::string("type=") + Type).c_str())) << Name;
    return G;
  }

  int GpuA = 0, GpuB = 0, Mic = 0, Gpu = 0;
  knode_t *N1 = nullptr, *N2 = nullptr;
};

TEST_F(KRsvGResTest, ChoosesFreeResourcesOfTheTypeOrRefuses)
{
  const std::string NoGRes = "ERROR:  cannot locate available generic resource of type ";
  struct Row {
    const char *Name;
    long Start, End;   // window, seconds from now
    bool TwoNodes;     // the reservation holds n1 and n2
    const char *Type;
    int Want;          // count under "gpu" per task (0 = none asked)
    int RC;
    std::string Msg;
    int A, B;          // gpuA, gpuB per task in R's DRes afterwards
  };
  const Row Rows[] = {
      {"two nodes refused", 0, 1800, true, "gpu", 0, FAILURE,
       "ERROR: invalid reservation specified\n", 0, 0},
      {"empty type refused", 0, 1800, false, "", 0, FAILURE,
       "ERROR:  no allocation resource specified\n", 0, 0},
      {"type not on the node", 0, 1800, false, "mic", 0, FAILURE, NoGRes + "mic\n", 0, 0},
      {"unknown type", 0, 1800, false, "fpga", 0, FAILURE, NoGRes + "fpga\n", 0, 0},
      {"busy one passed over", 0, 1800, false, "gpu", 0, SUCCESS, "gpuB", 0, 1},
      {"window partly busy", 1800, 5400, false, "gpu", 1, SUCCESS, "gpuB", 0, 1},
      {"window after the busy hour", 3600, 7200, false, "gpu", 0, SUCCESS, "gpuA", 1, 0},
      {"two picked", 3600, 7200, false, "gpu", 2, SUCCESS, "gpuA,gpuB", 1, 1},
      {"two asked, one free", 0, 1800, false, "gpu", 2, FAILURE, NoGRes + "gpu\n", 0, 0},
      {"three asked, two exist", 3600, 7200, false, "gpu", 3, FAILURE, NoGRes + "gpu\n", 0, 0},
  };
  int Seq = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv(("r" + std::to_string(Seq++)).c_str(), krtUser, KTEST_NOW + W.Start,
                    KTEST_NOW + W.End, 1);
    if (W.Want > 0)
      R->DRes.GenericRes.SetCount(Gpu, W.Want);
    ASSERT_EQ(SUCCESS, KRsvAdjustNode(R, N1, 1, 0, TRUE));
    KNLAdd(&R->NL, N1, 1);
    if (W.TwoNodes) {
      ASSERT_EQ(SUCCESS, KRsvAdjustNode(R, N2, 1, 0, TRUE));
      KNLAdd(&R->NL, N2, 1);
    }
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(W.RC, KRsvAllocateGResType(R, W.Type, Msg));
    EXPECT_EQ(W.Msg, Msg);
    EXPECT_EQ(W.A, R->DRes.GenericRes.GetIndexCount(GpuA));
    EXPECT_EQ(W.B, R->DRes.GenericRes.GetIndexCount(GpuB));
    EXPECT_EQ(W.Want, R->DRes.GenericRes.GetIndexCount(Gpu));
    EXPECT_EQ(0, R->DRes.GenericRes.GetIndexCount(Mic));
    // The row's reservation lets go of its nodes so the next row sees only "busy".
    for (knode_t *N : {N1, N2})
      KRsvAdjustNode(R, N, -1, -1, TRUE);
  }
}

TEST_F(KRsvGResTest, RefusesWithoutABufferOrReservation)
{
  krsv_t *R = Rsv("r1");
  KNLAdd(&R->NL, N1, 1);
  EXPECT_EQ(FAILURE, KRsvAllocateGResType(R, "gpu", nullptr));
  EXPECT_EQ(0, R->DRes.GenericRes.GetIndexCount(GpuB));
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRsvAllocateGResType(nullptr, "gpu", Msg));
  EXPECT_STREQ("ERROR: invalid reservation specified\n", Msg);
}

TEST_F(KRsvGResTest, AStartedReservationIsCheckedForWhatRemains)
{
  // Started half an hour ago, ends in half an hour; gpuB is taken from then on, so it is
  // free only for what remains of the reservation, not for its whole length.
  krsv_t *Later = Rsv("later", krtUser, KTEST_NOW + 1800, KTEST_NOW + 5400, 0);
  Later->DRes.GenericRes.SetCount(GpuB, 1);
  ASSERT_EQ(SUCCESS, KRsvAdjustNode(Later, N1, 1, 0, TRUE));
  KNLAdd(&Later->NL, N1, 1);
  krsv_t *R = Rsv("r1", krtUser, KTEST_NOW - 1800, KTEST_NOW + 1800, 1);
  ASSERT_EQ(SUCCESS, KRsvAdjustNode(R, N1, 1, 0, TRUE));
  KNLAdd(&R->NL, N1, 1);
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, KRsvAllocateGResType(R, "gpu", Msg));
  EXPECT_STREQ("gpuB", Msg);
  EXPECT_EQ(1, R->DRes.GenericRes.GetIndexCount(GpuB));
}
