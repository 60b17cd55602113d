// sibling stand-in
#pragma once
#include "kuvo.h"
int KRMUpdateSharedMemJob(kjob_t *J);
