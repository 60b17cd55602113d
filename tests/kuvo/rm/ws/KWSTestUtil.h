// Fixture of the web-services driver tests: the manager of the native fixture turned into a
// web-services manager that talks to a stand-in web-services server on the loopback, over
// http, or over https with a certificate the fixture makes in its work directory.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "KDoc.h"
#include "KDocDir.h"
#include "KJobTable.h"
#include "KUModule.h"
#include "../native/KNatTestUtil.h"
#include "KVMDir.h"
#include "KWS.h"
#include "KWSCommunication.h"
#include "../../../standin/kws/KWSStandin.h"

class KWSTestFixture : public KNatTestFixture {
 protected:
  void SetUp() override
  {
    KNatTestFixture::SetUp();
    KJobTablesReset();
    KDocRegister(); // the job JSON reader
    // The transport module the server loads, from the build.
    KUModuleSetDir(KUVO_TEST_MODULE_DIR);
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KWSGlobalInit(EMsg)) << EMsg;
    KWSReset();
    KSched.M[kxoNode] = 64;
    KSched.JobMaxTaskCount = 64;
    KSched.JobMaxNodeCount = 64;
    R->Type = krmtKWS;
    R->SubType = krmstNONE;
    R->P[0].TimeoutInUSec = 5000000;
    R->P[0].Username = "kwsuser";
    R->P[0].CSKey = "s3cret-pw";
  }
  void TearDown() override
  {
    Servers.clear();
    KDocDirRegister(nullptr);
    // VMs a cluster query made go before the nodes they sit on.
    KVMDirFreeTables();
    KNatTestFixture::TearDown();
    KJobTablesReset();
  }
  // Starts a stand-in server (https when Tls) and points R at it.
  KWSStandin *Serve(bool Tls = false)
  {
    if (Tls) {
      KWSStandinMakeCert(Work, "server");
      Servers.push_back(std::make_unique<KWSStandin>("kwsuser", "s3cret-pw", Work + "/server.crt",
                                                     Work + "/server.key"));
    } else {
      Servers.push_back(std::make_unique<KWSStandin>("kwsuser", "s3cret-pw"));
    }
    KWSStandin *S = Servers.back().get();
    R->P[0].BaseURL = S->BaseURL();
    return S;
  }
  static std::string Compact(const Json::Value &V)
  {
    Json::StreamWriterBuilder B;
    B["indentation"] = "";
    return Json::writeString(B, V);
  }
  static Json::Value Parse(const std::string &Text)
  {
    Json::Value V;
    Json::CharReaderBuilder B;
    std::string Errs;
    std::unique_ptr<Json::CharReader> Rd(B.newCharReader());
    EXPECT_TRUE(Rd->parse(Text.data(), Text.data() + Text.size(), &V, &Errs)) << Text;
    return V;
  }

  std::vector<std::unique_ptr<KWSStandin>> Servers;
};
