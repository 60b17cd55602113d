// The job- and object-command services as the lower libraries reach them. The command library
// (src/kuvo/ui) registers its functions here once at start-up (KUIRegister), so the job end,
// limit enforcement and other model code call it without linking upward. Until it is
// registered each call behaves as in a program without the command library (each line says
// how). Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

struct kuidir_t {
  int (*CheckJob)(kjob_t *J, std::string &Buffer, KPolicyTypeEnum PLevel, kbitmap_t *IgnBM,
                  const char *RsvList, const char *QOSList, const char *NodeName,
                  kbitmap_t *Flags); // KUICheckJob
  void (*RefreshShowqState)(); // KUIShowqStateRefresh
};

// Registers the functions of D (copied; a null D or null members make those calls behave as
// unregistered). Start-up, before other threads run; tests.
void KUIDirSet(const kuidir_t *D);

// The job-check report of J appended to Buffer (KUICheckJob). Unregistered: nothing is
// appended, SUCCESS.
int KUIDirCheckJob(kjob_t *J, std::string &Buffer, KPolicyTypeEnum PLevel, kbitmap_t *IgnBM,
                   const char *RsvList, const char *QOSList, const char *NodeName,
                   kbitmap_t *Flags);

// Copies the state the queue display's notes read (scheduling state, resource managers,
// public messages) for the client-pool threads (KUIShowqStateRefresh). Main thread, once per
// iteration. Unregistered: nothing.
void KUIDirRefreshShowqState();
