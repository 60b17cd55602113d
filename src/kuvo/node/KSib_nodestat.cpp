// sibling stand-in
#include "KSib_nodestat.h"

int KNodeGetRsv(const knode_t *, kbool_t, long, krsv_t **RP)
{
  if (RP != nullptr)
    *RP = nullptr;
  return FAILURE;
}


int KNodePreemptJobs(knode_t *, const char *, KPreemptPolicyEnum, kbool_t) { return SUCCESS; }

int KNodeUpdateStateFromVMs(knode_t *) { return SUCCESS; }

int KNodeUpdateAvailableGRes(knode_t *) { return SUCCESS; }

