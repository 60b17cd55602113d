// sibling stand-in
#pragma once

#include "kuvo.h"

// Both calls pair a job with a resource manager, but in opposite argument orders.
int KRMJobValidate(kjob_t *J, krm_t *R, char *EMsg, KJobCtlCmdEnum *FAction, KStatusCodeEnum *SC);
int KRMLoadJobCP(krm_t *R, kjob_t *J, char *Msg);
