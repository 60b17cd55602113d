// awaiting: partitions
#pragma once
#include "kuvo.h"
extern kpar_t KPar[33];
