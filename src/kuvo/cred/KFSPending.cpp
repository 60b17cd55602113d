// Stand-ins for the fairshare-tree services.
#include "KFSPending.h"

kbool_t KFSIsAcctManager(const kgcred_t *ReqU, const kxml_t *Tree, const kgcred_t *U,
                         const kgcred_t *A)
{
  // Managers named in fairshare-tree nodes are still to come with the tree; no tree node
  // grants management yet.
  (void)ReqU;
  (void)Tree;
  (void)U;
  (void)A;
  return FALSE;
}

// Usage windows are kept by the fairshare subsystem, still to come; clearing them needs only
// the record.
void KFSResetFairshare(kfs_t *F)
{
  if (F == nullptr)
    return;
  F->FSFactor = 0;
  for (double &U : F->FSUsage)
    U = 0;
}
