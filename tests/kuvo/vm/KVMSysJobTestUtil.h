// Job templates for the system jobs a VM's tracking job hands out (migrate, destroy): a
// generic system-job template whose action is a complete start trigger (an exec program with
// a time-out), and a tracking template naming it. Trigger actions are accepted only in the
// server's trusted characters, and a submitted system job finds its nodes only in a server;
// a test binary has to set both itself (the server does at start-up). System jobs are filed
// for the primary administrator, root in these tests, so root may own jobs here. Everything
// is restored at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KJob.h"
#include "KJobTemplate.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUStr.h"
#include "kuvo-global.h"

class KVMSysJobTemplates {
 public:
  // The characters the server trusts in trigger actions by default.
  static constexpr const char *TrustedChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,._-$:@#/=+~*()[] \t\n";

  KVMSysJobTemplates() : SavedIsServer(KSched.IsServer), SavedRootJobs(KSched.AllowRootJobs)
  {
    KUStrCpy(Saved, KSched.TrustedCharList, sizeof(Saved));
  }
  ~KVMSysJobTemplates()
  {
    KTJobFreeAll();
    KUStrCpy(KSched.TrustedCharList, Saved, sizeof(KSched.TrustedCharList));
    KSched.IsServer = SavedIsServer;
    KSched.AllowRootJobs = SavedRootJobs;
  }
  KVMSysJobTemplates(const KVMSysJobTemplates &) = delete;
  KVMSysJobTemplates &operator=(const KVMSysJobTemplates &) = delete;

  // Generic template Generic running Program, and tracking template Tracking whose Kind
  // ("MIGRATETEMPLATE", "DESTROYTEMPLATE") is Generic.
  void Make(const char *Tracking = "vmtrack", const char *Kind = "MIGRATETEMPLATE",
            const char *Generic = "vmmove", const char *Program = "/usr/bin/true")
  {
    KUStrCpy(KSched.TrustedCharList, TrustedChars, sizeof(KSched.TrustedCharList));
    KSched.IsServer = TRUE;
    KSched.AllowRootJobs = TRUE;
    kjob_t *G = nullptr;
    char EMsg[KMAX_LINE] = "";
    const std::string GValue = std::string("GENERICSYSJOB=atype=exec,etype=start,action=") +
                               Program + ",timeout=1:00";
    ASSERT_EQ(SUCCESS, KTJobProcessConfig(Generic, GValue.c_str(), &G, EMsg)) << EMsg;
    ASSERT_NE(nullptr, G);
    ASSERT_EQ(TRUE, bmisset(&G->IFlags, kjifGenericSysJob)) << "the action was refused";
    kjob_t *T = nullptr;
    const std::string TValue = std::string(Kind) + "=" + Generic;
    ASSERT_EQ(SUCCESS, KTJobProcessConfig(Tracking, TValue.c_str(), &T, EMsg)) << EMsg;
  }
  // J as made from template Tracking.
  static void Apply(kjob_t *J, const char *Tracking = "vmtrack")
  {
    kjob_t *T = nullptr;
    ASSERT_EQ(SUCCESS, KTJobFind(Tracking, &T)) << Tracking;
    KULLAdd(&J->TSets, Tracking, T, nullptr, nullptr);
  }

 private:
  char Saved[KMAX_LINE] = "";
  kbool_t SavedIsServer = FALSE;
  kbool_t SavedRootJobs = FALSE;
};
