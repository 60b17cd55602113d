// Node allocation priority records: the component names and the record's life (see
// include/KNPrio.h; the parser and the text form are in the configuration library).
#include "KNPrio.h"

#include <new>

#include "kuvo-const.h"

const char *KNPComp[] = {
  "[NONE]",   "ADISK",    "AGRES",       "AMEM",     "APROCS",   "ARCH",      "ASWAP",
  "CDISK",    "CGRES",    "CMEM",        "COST",     "CPROCS",   "CSWAP",     "FEATURE",
  "FREETIME", "GMETRIC",  "JOBCOUNT",    "JOBFREETIME", "LOAD",  "LOCAL",     "MTBF",
  "NODEINDEX", "OS",      "PARAPROCS",   "POWER",    "PERCENTPARAPROCS", "PREF", "PRIORITY",
  "PROXIMITY", "RANDOM",  "REQOS",       "SPEED",    "SUSPENDEDJCOUNT", "USAGE", "VMCOUNT",
  "WINDOWTIME", nullptr};
static_assert(sizeof(KNPComp) / sizeof(KNPComp[0]) == knpcLAST + 1);

int KNPrioAlloc(knprio_t **PP)
{
  if (PP == nullptr)
    return FAILURE;
  *PP = new (std::nothrow) knprio_t();
  return (*PP != nullptr) ? SUCCESS : FAILURE;
}

int KNPrioFree(knprio_t **PP)
{
  if (PP == nullptr || *PP == nullptr)
    return SUCCESS;
  delete[] (*PP)->GMValues;
  delete[] (*PP)->AGRValues;
  delete[] (*PP)->CGRValues;
  delete *PP;
  *PP = nullptr;
  return SUCCESS;
}

