// Fixture of the trigger tests: fresh scheduler, trigger table, nodes, jobs and credentials,
// a fixed clock in UTC and the default trusted character list.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "KCred.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KNode.h"
#include "KRsvTable.h"
#include "KTrig.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

class KTrigFixture : public ::testing::Test {
 protected:
  static constexpr long Now = 1700000000L; // 2023-11-14 22:13:20 UTC

  void SetUp() override
  {
    setenv("TZ", "UTC", 1);
    tzset();
    Clear();
    KSched.Time = Now;
    KUStrCpy(KSched.TrustedCharList,
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,._-$:@#/=+~*()[] \t\n",
             KMAX_LINE);
  }
  void TearDown() override { Clear(); }

  static void Clear()
  {
    // Reservations first: they release their triggers, which the table reset would free.
    KRsvFreeTable();
    KTListReset();
    KJobTablesReset();
    KNodeTableReset();
    KCredTableReset();
    TrigPIDsReset();
    KSchedReset();
  }

  // A trigger of the table loaded from Text for owner OType/OID into *TList, armed.
  static ktrig_t *Load(karray_t **TList, const char *Text, KXMLOTypeEnum OType, const char *OID,
                       bool Init = true)
  {
    karray_t NT{};
    char EMsg[1024] = "";
    EXPECT_EQ(SUCCESS, KTrigLoadString(TList, Text, TRUE, FALSE, OType, OID, &NT, EMsg))
        << Text << ": " << EMsg;
    ktrig_t *T = KTListGet(&NT, 0);
    KUArrayListFree(&NT);
    if (T != nullptr && Init) {
      EXPECT_EQ(SUCCESS, KTrigInitialize(T, TRUE)) << Text;
    }
    return T;
  }

  static std::string Attr(const ktrig_t *T, KTrigAttrEnum A, int Mode = 0)
  {
    char B[4096];
    if (KTrigAToString(T, A, B, sizeof(B), Mode) == FAILURE)
      return "<none>";
    return B;
  }

  static int Count(const karray_t *L)
  {
    int N = 0;
    for (int I = 0; L != nullptr && I < L->NumItems; I++)
      if (KTrigIsValid(KTListGet(L, I)) == TRUE)
        N++;
    return N;
  }

  static knode_t *Node(const char *Name)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    return N;
  }

  static kjob_t *Job(const char *Name)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr)) << Name;
    return J;
  }
};

// A private trigger record released at the end of the scope.
struct KTrigScratch {
  ktrig_t *T = new ktrig_t{};
  KTrigScratch() { bmset(&T->InternalFlags, ktifIsAlloc); }
  ~KTrigScratch() { KTrigFree(&T); }
};
