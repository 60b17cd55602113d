// sibling stand-in
#include "KSib_nodediag.h"

// Weak fallbacks that return FAILURE and give way to a strong definition at link time; a job or
// state output is reset first.
__attribute__((weak)) int KNodeGetSysJob(const knode_t *, KSystemJobTypeEnum, kbool_t, kjob_t **JP)
{
  if (JP != nullptr)
    *JP = nullptr;
  return FAILURE;
}

__attribute__((weak)) int KNodeSumJobUsage(knode_t *, kcres_t *)
{
  return FAILURE;
}

__attribute__((weak)) int KNodeGetRMState(knode_t *, KRMResourceTypeEnum, KNodeStateEnum *State)
{
  if (State != nullptr)
    *State = knsNONE;
  return FAILURE;
}
