// Node attributes set from text or typed values: the one entry point through which
// drivers, configuration, checkpoint restore and client commands change a node attribute.
// The keywords are KNodeAttr (kuvo-const.h); the text form is KNodeAToString
// (include/KNodeAText.h). Main thread only.
#pragma once

#include "kuvo-node.h"

// Sets attribute AIndex of N from Value: for kdfString a text (may be null), for typed
// formats a pointer to the value (kdfInt int, kdfLong long, kdfDouble double, kdfMulong
// unsigned long, kdfOther a record named by the attribute). Mode counts for FLAGS (kSet,
// kAdd, kUnset/kDecr), AGRES (kAdd, kDecr), VARIABLE (kSet/kAdd, kUnset/kDecr) and POWER
// (kVerify asks the node's manager); other attributes set. Attributes without a setter
// are accepted without effect. Numbers are read as 64-bit with range checks: a value that
// is not a number or out of range is refused (FAILURE) and changes nothing.
// FAILURE for a null node and the refusals named per attribute in the unit.
int KNodeSetAttr(knode_t *N, KNodeAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                 KObjectSetModeEnum Mode);

// Sets amount AIndex of N to V exactly as KNodeSetAttr(N, AIndex, &V, kdfInt, kSet) does,
// without its general dispatch for the memory and swap amounts (knaRAMem, knaRASwap,
// knaRCDisk, knaRCMem, knaRCSwap, knaRUMem), which the resource managers set for every node
// at every poll; any other attribute goes through KNodeSetAttr. FAILURE for a null node.
int KNodeSetResAmount(knode_t *N, KNodeAttrEnum AIndex, int V);
