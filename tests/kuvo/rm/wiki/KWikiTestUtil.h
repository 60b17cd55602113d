// Fixture of the Wiki driver tests: the manager of the native fixture turned into a Wiki
// manager talking to a stand-in Wiki server on the loopback, with the SLURM stand-in tools
// copied into the fixture's work directory (its SLURM command directory).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../native/KNatTestUtil.h"
#include "KWiki.h"
#include "../../../standin/wiki/KWikiStandin.h"

class KWikiTestFixture : public KNatTestFixture {
 protected:
  void SetUp() override
  {
    KNatTestFixture::SetUp();
    KWikiReset();
    KSched.ClockSkew = 300;
    KSched.DefaultCSAlgo = kcsaDES;
    KUStrCpy(KSched.BindAddress, "127.0.0.1", sizeof(KSched.BindAddress));
    R->Type = krmtWiki;
    R->SubType = krmstNONE;
    R->Index = 0;
    R->FailIteration = -1;
    R->ActingMaster = 0;
    R->P[0].TimeoutInUSec = 3000000;
    R->P[1].TimeoutInUSec = 3000000;
    R->P[1].R = R;
    R->Wiki.SBinDir = Work;
    for (const char *Tool : {"scontrol", "sbatch", "srun", "salloc"})
      (void)!system(("cp " KUVO_TEST_SOURCE_DIR "/tests/standin/slurm/" + std::string(Tool) + " " + Work +
                     "/ && chmod 0755 " + Work + "/" + Tool)
                      .c_str());
  }
  void TearDown() override
  {
    Servers.clear();
    KWikiReset();
    KNatTestFixture::TearDown();
  }
  // Starts a stand-in server and points server slot Slot of R at it.
  KWikiStandin *Serve(int Slot = 0, const std::string &Key = "")
  {
    Servers.push_back(std::make_unique<KWikiStandin>(Key));
    KWikiStandin *S = Servers.back().get();
    EXPECT_GT(S->Port(), 0);
    KUStrCpy(R->P[Slot].HostName, "127.0.0.1", sizeof(R->P[Slot].HostName));
    R->P[Slot].Port = S->Port();
    return S;
  }
  // A port nothing listens on.
  static int DeadPort()
  {
    KWikiStandin S;
    return S.Port(); // closed when S goes
  }
  // Initialises R with its event port on a free port. A port found free may be taken by
  // another process before R binds it: then another is tried.
  void InitialiseOnFreeEventPort()
  {
    for (int Try = 0; Try < 8; Try++) {
      R->EPort = DeadPort();
      ASSERT_EQ(SUCCESS, KWikiInitialize(R, nullptr, nullptr));
      if (R->Wiki.EventS.sd >= 0)
        return;
    }
    FAIL() << "no free port took the event socket";
  }
  std::string Fixture(const std::string &Name, const std::string &Text) { return File(Name, Text); }
  std::string Calls() { return ktest::ReadFile(Work + "/calls"); }

  std::vector<std::unique_ptr<KWikiStandin>> Servers;
};
