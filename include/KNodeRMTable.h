// What the post-processing of the nodes after the managers' reports reads of the resource
// manager table (KNodeProcessRMMsg, KNodeApplyStatePolicy and the sub-manager check of
// KNodePostUpdate): taken once for a walk over the nodes instead of once per node and per
// scan. Only valid while no manager is added, removed or changed: the walk that holds one
// takes it again after any node whose processing may run actions (a removal, a post-load,
// messages, triggers, preemption, reservation, power, machine or partition-feature work, the
// status line). What a quiet node's steps do (state setting with its event records and
// trigger arming, the simulator's node update, the access-policy recompute) writes nodes,
// jobs and records, never the manager or partition tables. Main thread only.
#pragma once

#include "kuvo-rm.h"

struct knodermtable_t {
  bool Valid = false; // taken, and nothing since may have changed the table
  int MsgEnd = 0;     // the message slots KNodeProcessRMMsg reads lie below this one
  int StateEnd = 0;   // the manager slots KNodeApplyStatePolicy reads lie below this one
  bool AnySub = false; // a real manager has a master: the sub-manager check may act
  struct Slot {
    bool Named = false; // the slot holds a name
    bool Real = false;  // KRMIsReal
    bool Prov = false;  // a provisioning manager
    KRMNodeStatePolicyEnum Policy = krnspNONE;
  } S[KMAX_NODE_RM];
  // By partition slot (0 to KMAX_PAR): 1 when its default features are not clear, 0 when
  // they are, -1 not yet looked at (filled as the walk meets the partitions).
  mutable signed char ParFeatures[KMAX_PAR + 1];
  int StatusVisibility = 0; // the visibility of the node status line
};

// Fills *T from the manager table now (Valid set).
void KNodeRMTableTake(knodermtable_t *T);

// TRUE when KNodeProcessRMMsg would find no message on N: every slot it reads is empty.
inline bool KNodeRMMsgNone(const knode_t *N, const knodermtable_t &T)
{
  for (int I = 0; I < T.MsgEnd; I++)
    if (!N->RMMsg[I].empty())
      return false;
  return true;
}
