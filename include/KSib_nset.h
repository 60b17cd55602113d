// sibling stand-in
#pragma once

#include "kuvo.h"

int KJobGetNBCount(const kjob_t *J, const knode_t *N);
