// sibling stand-in
#include "KSib_rmjob.h"

// Answers FALSE for every manager and function without looking at either.
kbool_t KRMIsFuncDisabled(const krm_t *, KRMFuncEnum) { return FALSE; }
