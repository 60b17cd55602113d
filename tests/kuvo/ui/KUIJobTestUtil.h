// Shared fixture of the job-command tests: the recording resource-manager driver (managers
// "alpha" and "beta" of the test type, the internal queue "internal"), users "alice" (owner
// of the jobs made here), "bob" and the level-1 administrator "root", each with group "staff",
// a reply socket of the SSS protocol whose reply text the tests read, and a spool directory
// of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "KUStr.h"

#include "KClass.h"
#include "KCred.h"
#include "KJobTable.h"
#include "KPar.h"
#include "KQOS.h"
#include "KSchedAdmin.h"
#include "KRsvTable.h"
#include "KXML.h"
#include "kuvo/rm/KRMJobTestDriver.h"

class KUIJobTestFixture : public KRMJobTestFixture {
 protected:
  void SetUp() override
  {
    KRMJobTestFixture::SetUp();
    KCredTableReset();
    KClassTableReset();
    KQOSTableReset();
    ASSERT_EQ(SUCCESS, KGroupAdd("staff", &Staff));
    Alice = MakeUser("alice");
    Bob = MakeUser("bob");
    Root = MakeUser("root");
    ASSERT_EQ(SUCCESS, KSchedAddAdmin("root", kcalAdmin1));
    S.WireProtocol = kwpS32;
    // Spool records of changed jobs go to a directory of this test only.
    char Dir[] = "/tmp/kuijobtest.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Dir));
    SpoolDir = Dir;
    KUStrCpy(KSched.CheckpointDir, Dir, sizeof(KSched.CheckpointDir));
  }
  void TearDown() override
  {
    KXMLDestroyE(&S.SDE);
    // Jobs started by a test hold reservations on nodes; they go before the jobs and nodes.
    KRsvFreeTable();
    KRMJobTestFixture::TearDown();
    KJobTablesReset();
    KClassTableReset();
    KQOSTableReset();
    KCredTableReset();
    std::error_code EC;
    std::filesystem::remove_all(SpoolDir, EC);
  }
  kgcred_t *MakeUser(const char *Name)
  {
    kgcred_t *U = nullptr;
    EXPECT_EQ(SUCCESS, KUserAdd(Name, &U));
    if (U != nullptr)
      U->F.GDef = Staff;
    return U;
  }
  // An idle job of alice, submitted through the internal queue and run by "alpha" (slot 0).
  kjob_t *Idle(const char *Name, bool Migrated = true)
  {
    kjob_t *J = Job(Name, {0});
    J->State = kjsIdle;
    J->Credential.U = Alice;
    J->Credential.G = Staff;
    J->SubmitRM = I;
    J->DestinationRM = Migrated ? A : nullptr;
    J->SpecWCLimit[0] = J->SpecWCLimit[1] = 3600;
    J->WCLimit = 3600;
    return J;
  }
  // The reply text so far, and empties it.
  std::string Reply()
  {
    std::string T = (S.SDE != nullptr && S.SDE->Val != nullptr) ? S.SDE->Val : "";
    KXMLDestroyE(&S.SDE);
    return T;
  }
  // A request element with the given flags and Set children {name, value, op}.
  struct SetChild {
    const char *Name, *Value, *Op;
  };
  static kxml_t *Request(std::initializer_list<SetChild> Sets, const char *Flags = nullptr)
  {
    kxml_t *RE = nullptr;
    KXMLCreateE(&RE, "Request");
    if (Flags != nullptr)
      KXMLSetAttr(RE, "flags", Flags, kdfString);
    for (const SetChild &C : Sets) {
      kxml_t *CE = nullptr;
      KXMLCreateE(&CE, "Set");
      KXMLSetAttr(CE, "name", C.Name, kdfString);
      if (C.Value != nullptr && C.Value[0] != '\0')
        KXMLSetVal(CE, C.Value, kdfString);
      if (C.Op != nullptr)
        KXMLSetAttr(CE, "op", C.Op, kdfString);
      KXMLAddE(RE, CE);
    }
    return RE;
  }
  kgcred_t *Staff = nullptr, *Alice = nullptr, *Bob = nullptr, *Root = nullptr;
  ksocket_t S{};
  std::string SpoolDir;
};
