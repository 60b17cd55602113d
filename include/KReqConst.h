// Names of the reasons a node cannot serve a requirement.
#pragma once

#include "kuvo-node.h"

// By KAllocRejEnum ("[NONE]", "Account", ..., "Reserved" for karTime, ..., "VM"); null-ended.
extern const char *KAllocRejType[];

// The name of reason R; "?" outside the table.
const char *KAllocRejName(int R);

// One counter per KAllocRejEnum reason: rejections of one requirement.
typedef int reject_list[karLAST];
