// On-demand power management of nodes and their power usage: the once-per-pass decision that
// keeps a standby pool of idle powered-on nodes and powers the rest off or on through power
// system jobs, the state a power-managed node shows while it is off or switching, the
// resource manager that reports power states, the watts each node draws and the
// power-management report. Main thread only.
#pragma once

#include <string>

#include "KLog.h"
#include "kuvo.h"
#include "kuvo-global.h"

// One decision pass over the node table for nodes whose power policy is OnDemand (their own,
// or the template node's when they have none): idle powered-on nodes beyond
// KSched.MaxGreenStandbyPoolSize get power-off jobs; when none do and the pool is short,
// powered-off nodes get power-on jobs. With KSched.DisableVMDecisions only events are
// written. Always SUCCESS: a failure to make jobs is left to the next pass.
int KSysScheduleOnDemandPower();

// Aligns a Green or OnDemand node's requested power state and node state with its power
// jobs, records its power usage, and brings a node waiting for a new operating system back
// to Idle. FAILURE for a null node.
int KNodeSetAdaptiveState(knode_t *N);
// FALSE when KNodeSetAdaptiveState(N) would do nothing at all: no trace line to show, not a
// Green or OnDemand node (its own power policy, else the template node's), and no new
// operating system pending. Non-null N.
inline bool KNodeAdaptiveStateMayAct(const knode_t *N)
{
  const KPowerPolicyEnum P =
      (N->PowerPolicy != kpowpNONE)
          ? N->PowerPolicy
          : ((KSched.DefaultN != nullptr) ? KSched.DefaultN->PowerPolicy : kpowpNONE);
  return P == kpowpGreen || P == kpowpOnDemand || (N->NextOS != 0 && N->NextOS != N->ActiveOS) ||
         KLOGON(7, fSTRUCT);
}

// SUCCESS with *RMIndex (may be null) the first resource manager of KRM that is neither a
// provisioning manager nor the internal queue; FAILURE when there is none.
int KPowerGetPowerStateRM(int *RMIndex);

// The watts N draws now (*Watts) and could draw (*PWatts): the Watts metric its resource
// manager reported, else the defaults of its partition. Makes the node's extended load when
// missing. FAILURE for null arguments or when that fails.
int KNodeGetPowerUsage(knode_t *N, double *Watts, double *PWatts);

// Records the usage of SN, or of every node when SN is null, in the Watts and PWatts metrics;
// without SN also sums each partition's TotalWattsInUse (zeroed first). SUCCESS.
int KNodeUpdatePowerUsage(knode_t *SN);

// Appends the power-management report to Buffer (Buf is not used). SUCCESS; FAILURE for a
// null Buffer.
int KSysDiagGreen(const char *Buf, std::string *Buffer);
