// Which credentials may use a partition, as the partition report lists them.
#pragma once

#include <string>

#include "kuvo-base.h"

// Names = the names of the credentials of OType (kxoUser, kxoGroup, kxoAcct in table order;
// kxoClass from slot 2, kxoQOS from slot 1, in slot order; removed entries left out) whose
// partition access list holds bit PIndex, joined by commas. Names is emptied first.
// FAILURE for a null Names, another OType or a PIndex outside 0 .. KMAX_PAR.
int KCredParAccessNames(KXMLOTypeEnum OType, int PIndex, std::string *Names);
