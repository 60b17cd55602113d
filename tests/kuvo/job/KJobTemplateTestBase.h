// Fixture of the job-template tests: the job test base with empty template, credential,
// class and QoS tables before and after each test.
#pragma once

#include "KClass.h"
#include "KCred.h"
#include "KJobTemplate.h"
#include "KJobTestUtil.h"
#include "KQOS.h"
#include "kuvo-global.h"

class KJobTemplateTestBase : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KSched.DefaultJ = nullptr;
    KTJobFreeAll();
    KJobTestBase::SetUp();
    KCredTableReset();
    KClassTableReset();
    KQOSTableReset();
  }
  void TearDown() override
  {
    KSched.DefaultJ = nullptr;
    KTJobFreeAll();
    KCredTableReset();
    KClassTableReset();
    KQOSTableReset();
    KJobTestBase::TearDown();
  }
};
