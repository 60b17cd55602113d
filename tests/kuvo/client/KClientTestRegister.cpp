// Registers every library's tables before the client library's tests run, as the server's
// main does at start-up.
#include <gtest/gtest.h>

#include "KClientRegister.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KNode.h"
#include "KRMRegister.h"
#include "KReqAttr.h"
#include "KRsvRegister.h"
#include "KStatRegister.h"
#include "KSysRegister.h"

namespace {

class KClientTestTables : public ::testing::Environment {
 public:
  void SetUp() override
  {
    KSysRegister();
    KCredRegister();
    KNodeRegister();
    KJobRegister();
    KReqRegister();
    KRsvRegister();
    KRMRegister();
    KStatRegister();
    KClientRegister();
  }
};

const ::testing::Environment *const KClientTestEnv =
    ::testing::AddGlobalTestEnvironment(new KClientTestTables);

} // namespace
