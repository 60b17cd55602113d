// sibling stand-in
#pragma once

#include "kuvo.h"

int KJobRemoveFromNL(kjob_t *J);
