// Registers every library's tables, the accounting library's last, before the accounting tests
// run, as the server's main does at start-up.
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
#include "KAMRegister.h"
#include "KTrig.h"
#include "KUIRegister.h"

namespace {

class KAMTestTables : public ::testing::Environment {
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
    KTrigRegister();
    KAMRegister();
  }
};

const ::testing::Environment *const KAMTestEnv =
    ::testing::AddGlobalTestEnvironment(new KAMTestTables);

} // namespace
