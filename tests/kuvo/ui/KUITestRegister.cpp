// Registers every library's tables before the command library's tests run, as the server's
// main does at start-up.
#include <gtest/gtest.h>

#include "KClientRegister.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KJobSpool.h"
#include "KNode.h"
#include "KRMRegister.h"
#include "KReqAttr.h"
#include "KRsvRegister.h"
#include "KStatRegister.h"
#include "KSysRegister.h"
#include "KUIRegister.h"

namespace {

class KUITestTables : public ::testing::Environment {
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
    KJobSpoolRegister();
    KClientRegister();
    KUIRegister();
  }
};

const ::testing::Environment *const KUITestEnv =
    ::testing::AddGlobalTestEnvironment(new KUITestTables);

} // namespace
