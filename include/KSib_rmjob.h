// sibling stand-in
#pragma once

#include "kuvo.h"

// The answer is negative: true means FuncType is disabled for R, not available.
kbool_t KRMIsFuncDisabled(const krm_t *R, KRMFuncEnum FuncType);
