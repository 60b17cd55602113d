// Fixture shared by the torus allocator tests: a fresh scheduler record and node table, a
// temporary configuration directory for geometry.cfg, and a log that tests can read.
#pragma once

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Cray3DTorusNodeAlloc.h"
#include "KNL.h"
#include "KNode.h"
#include "KPar.h"
#include "KReq.h"
#include "KRsvTable.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

class TorusTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KLogReset();
    KSchedReset();
    KParReset();
    KNodeTableReset();
    KSched.Time = 1700000000;
    KSched.Iteration = 0;
    char Template[] = "/tmp/torus-test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Template));
    Dir = Template;
    KUStrCpy(KSched.CfgDir, (Dir + "/").c_str(), sizeof(KSched.CfgDir));
  }

  void TearDown() override
  {
    KRsvHT.clear();
    for (kjob_t *J : Jobs) {
      for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
        KReqDestroy(J->Req.Slot(I));
      delete J;
    }
    Jobs.clear();
    KNodeTableReset();
    KParReset();
    KLogReset();
    std::string Cmd = "rm -rf '" + Dir + "'";
    EXPECT_EQ(0, system(Cmd.c_str()));
  }

  // Writes geometry.cfg with Text.
  void Geometry(const std::string &Text)
  {
    std::ofstream Out(Dir + "/geometry.cfg");
    Out << Text;
  }
  // A geometry file placing node nidNNNNN at every position of an X by Y(Gemini) by Z torus
  // in x, y, z order, Count nodes at most; names are returned in Names.
  std::string FullGeometry(int X, int YG, int Z, int Count = 1 << 30)
  {
    std::string Text;
    int N = 0;
    for (int x = 0; x < X; x++)
      for (int y = 0; y < YG; y++)
        for (int z = 0; z < Z; z++)
          for (int h = 0; h < 2 && N < Count; h++, N++) {
            char Name[32];
            snprintf(Name, sizeof(Name), "nid%05d", N);
            Names.push_back(Name);
            Text += "nodegeometry[" + std::string(Name) + "] location=" + std::to_string(x) + "." +
                    std::to_string(y) + "." + std::to_string(z) + "\n";
          }
    return Text;
  }
  // An allocator configured with Cfg over the current geometry file.
  std::unique_ptr<Cray3DTorusNodeAlloc> Alloc(const char *Cfg)
  {
    auto A = std::make_unique<Cray3DTorusNodeAlloc>();
    A->Configure(Cfg, false);
    return A;
  }
  // Adds scheduler node Name in State.
  knode_t *Node(const std::string &Name, KNodeStateEnum State = knsIdle)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name.c_str(), &N));
    if (N != nullptr)
      N->State = State;
    return N;
  }
  // A job with one requirement per entry of NodeNames, each requirement allocated those
  // nodes (one task each). Owned by the fixture.
  kjob_t *Job(const std::string &Name, const std::vector<std::vector<std::string>> &NodeNames)
  {
    kjob_t *J = new kjob_t();
    Jobs.push_back(J);
    KUStrCpy(J->Name, Name.c_str(), sizeof(J->Name));
    for (size_t R = 0; R < NodeNames.size(); R++) {
      kreq_t *RQ = new kreq_t();
      RQ->Index = (int)R;
      J->Req[R] = RQ;
      int I = 0;
      for (const std::string &NN : NodeNames[R]) {
        knode_t *N = nullptr;
        if (KNodeFind(NN.c_str(), &N) != SUCCESS)
          N = Node(NN);
        KNLSetNodeAtIndex(&RQ->NodeList, I, N);
        KNLSetTCAtIndex(&RQ->NodeList, I, 1);
        I++;
      }
      if (I > 0)
        KNLTerminateAtIndex(&RQ->NodeList, I);
      RQ->NodeCount = I;
      RQ->TaskCount = I;
    }
    return J;
  }
  void CaptureLog(int Threshold = 9) { Log.Start(Threshold); }
  std::string LogText() { return Log.Text(); }

  std::string Dir;                // temporary configuration directory
  std::vector<std::string> Names; // node names FullGeometry wrote
  std::vector<kjob_t *> Jobs;     // owned test jobs
  KTestLog Log;
};
