// sibling stand-in
#include "KSib_diag.h"

// Priority is written as 0.0 even on failure; a null job fails only in kpdJob mode.
int KJobCalcStartPriority(kjob_t *J, const kpar_t *, double *Priority, KPrioDisplayEnum Mode,
                          kxml_t **, std::string *, KFormatModeEnum, bool)
{
  if (Priority != nullptr)
    *Priority = 0.0;
  return (J == nullptr && Mode == kpdJob) ? FAILURE : SUCCESS;
}

// Both outputs are reset before the null checks, so they are defined on FAILURE too.
int KJobCheckParAccess(kjob_t *J, const kpar_t *P, unsigned char, KAllocRejEnum *RIndexP,
                       char *EMsg)
{
  if (RIndexP != nullptr)
    *RIndexP = karNONE;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  return (J == nullptr || P == nullptr) ? FAILURE : SUCCESS;
}
