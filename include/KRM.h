// Resource managers: the checks on resource-manager records that the core library calls.
#pragma once

#include "kuvo.h"

// TRUE when R is a named, typed resource manager that is neither removed nor a template.
kbool_t KRMIsReal(const krm_t *R);
