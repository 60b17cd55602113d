// Node access policy in force for a job on a node, a node's standing effective policy, the
// merge of the node states that several resource managers report, and the processor
// equivalents of one task. Main thread, except that the resolution and the processor
// equivalents only read and may run on the node-check pool threads.
#pragma once

#include "KNodeRMTable.h"
#include "kuvo-node.h"

// *OP = the access policy in force on N (may be null) for a job asking JobNAP, given the
// node's policy NodeEffNAP and its partition's ParNAP. A node of the shared partition is
// always SHARED; otherwise the base policy (node, else partition, else the scheduler's
// default) is combined with the job's: SINGLETASK never loosens, SINGLEJOB yields only to a
// non-credential policy, the per-credential policies yield to anything but SHARED, an unset
// or SHARED base takes the job's, and a SHAREDONLY base stays SHAREDONLY. FAILURE only for
// a null OP (nothing written).
int KNodeGetEffNAPolicy(const knode_t *N, KNodeAccessPolicyEnum NodeEffNAP,
                        KNodeAccessPolicyEnum ParNAP, KNodeAccessPolicyEnum JobNAP,
                        KNodeAccessPolicyEnum *OP);

// Recomputes N->EffNAPolicy from its configured, partition or default policy and the first
// requirement of every live job named in N->JMap (name order). SUCCESS (also for null N).
// The record each name of the map was found filed under is kept per node slot until that
// record leaves the live table, so an unchanged map finds its jobs again without lookups
// (the policies themselves are read at every call); a map that lost or gained one name since
// keeps the records of its other names.
int KNodeSetEffNAPolicy(knode_t *N);
// Starts loading what KNodeSetEffNAPolicy reads for an unchanged map of the nodes in the
// slots just after Index (a walk in slot order calls it for the node it works on): the kept
// line three slots on, the jobs of the line two on, their first requirements one on. Nothing
// is written; nothing for slots without a kept line.
void KNodeSetEffNAPolicyPrefetch(int Index);
// Off: every call looks every name up again (the kept records are neither used nor renewed);
// on (the default): the records kept by KNodeSetEffNAPolicy are used. For tests; main thread.
void KNodeSetEffNAPolicyMemo(bool On);
// Off: every job of the map is looked up through KJobFind's whole road; on (the default):
// after the first, a job filed under its exact name is taken from the live table directly.
// For tests; main thread.
void KNodeSetEffNAPolicyExactFirst(bool On);

// *EStateP = N's state merged over the states each resource manager reports (RMState),
// under each manager's NodeStatePolicy; Up reads as Idle. SUCCESS (nothing for null args).
int KNodeApplyStatePolicy(const knode_t *N, KNodeStateEnum *EStateP);
// KNodeApplyStatePolicy with the managers' names, flags and policies read from T (a walk's,
// KNodeRMTable.h); T not valid: read from the manager table.
int KNodeApplyStatePolicyWith(const knode_t *N, const knodermtable_t &T, KNodeStateEnum *EStateP);
// The common answer of KNodeApplyStatePolicyWith (T valid, N not null) without the call: TRUE
// with *EStateP set when one manager's state stands unmerged (every later state is empty, the
// same, or not a real compute manager's) and it is Idle, Busy or Running, which the end of the
// merge leaves as they are; FALSE (nothing written) when the full merge must answer.
// The merge's first part over T (N not null): the state held on reaching the first state a
// manager that is not provisioning reports (a provisioning manager's slot is taken as it is,
// empty too); *SlotP is that slot, T.StateEnd when there is none.
inline KNodeStateEnum KNodeStateFirstTaken(const knode_t *N, const knodermtable_t &T, int *SlotP)
{
  KNodeStateEnum State = knsNONE;
  int Slot = 0;
  for (; Slot < T.StateEnd; Slot++) {
    const KNodeStateEnum Rep = N->RMState[Slot];
    if (Rep == knsNONE) {
      if (State != knsNONE && T.S[Slot].Prov)
        State = knsNONE;
      continue;
    }
    State = Rep;
    if (!T.S[Slot].Prov)
      break;
  }
  *SlotP = Slot;
  return State;
}

inline bool KNodeApplyStatePolicyQuick(const knode_t *N, const knodermtable_t &T,
                                       KNodeStateEnum *EStateP)
{
  int Slot = 0;
  const KNodeStateEnum State = KNodeStateFirstTaken(N, T, &Slot);
  if (Slot >= T.StateEnd)
    return false;
  for (Slot++; Slot < T.StateEnd && T.S[Slot].Named; Slot++) {
    const KNodeStateEnum Rep = N->RMState[Slot];
    if (Rep != knsNONE && Rep != State && T.S[Slot].Real && !T.S[Slot].Prov)
      return false;
  }
  if (State != knsIdle && State != knsBusy && State != knsActive)
    return false;
  *EStateP = State;
  return true;
}

// Whole processors that one task of shape Req takes on a node configured with Cfg: its
// processors, raised to its largest share of memory, disk or swap times Cfg's processors.
// N.B. a node without a positive processor count has no share to weigh: the task's own
// processors (0 when negative) are returned.
int __KNodeGetPEPerTask(const kcres_t *Cfg, const kcres_t *Req);

// KNodeStateIsUp (whether a state counts as up) is in kuvo-const.h.
