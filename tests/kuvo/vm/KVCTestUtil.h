// Shared fixture of the container tests: fresh container, job, node and credential tables, a
// fixed clock, and a resource-manager table that records job cancels instead of acting.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KCred.h"
#include "KCredDir.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KRMDir.h"
#include "KRMRegister.h"
#include "KULL.h"
#include "KVC.h"
#include "KVCAttr.h"
#include "KVCVar.h"
#include "kuvo-global.h"

// One recorded cancel: job name and message.
struct kvccancel_t {
  std::string Job;
  std::string Msg;
};
inline std::vector<kvccancel_t> KVCTestCancels;

inline int KVCTestRecordCancel(kjob_t *J, const char *Msg, kbool_t, char *, KStatusCodeEnum *)
{
  KVCTestCancels.push_back({J->Name, (Msg != nullptr) ? Msg : ""});
  return SUCCESS;
}

class KVCFixture : public ::testing::Test {
 protected:
  static constexpr long Now = 1700000000;

  // Members go first: releasing one takes it out of its containers, which must still exist.
  void SetUp() override
  {
    KJobTablesReset();
    KNodeTableReset();
    KVCReset();
    KCredTableReset();
    KSched.Time = Now;
    KSched.Shutdown = FALSE;
    KSched.VCIDCounter = 0;
    KVCTestCancels.clear();
    krmdir_t D{};
    D.JobCancel = KVCTestRecordCancel;
    KRMDirSet(&D);
  }
  void TearDown() override
  {
    KJobTablesReset();
    KNodeTableReset();
    KVCReset();
    KCredTableReset();
    KRMDirSet(nullptr);
    KRMRegister();
  }

  static kvc_t *VC(const char *Name)
  {
    kvc_t *C = nullptr;
    EXPECT_EQ(SUCCESS, KVCAllocate(&C, nullptr, Name)) << Name;
    return C;
  }
  static kjob_t *Job(const char *Name)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr)) << Name;
    return J;
  }
  static knode_t *Node(const char *Name)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    return N;
  }
  static kgcred_t *User(const char *Name)
  {
    kgcred_t *U = nullptr;
    EXPECT_EQ(SUCCESS, KCredDirUserAdd(Name, &U)) << Name;
    return U;
  }
  static bool Found(const char *Name) { return KVCFind(Name, nullptr) == SUCCESS; }
  // The names of a member list joined by ",".
  static std::string Names(const kln_t *L)
  {
    std::string S;
    for (; L != nullptr; L = L->Next) {
      if (L->Name == nullptr)
        continue;
      if (!S.empty())
        S += ",";
      S += L->Name;
    }
    return S;
  }
};
