// Nodes: the node table and the operations on it that the core library calls.
#pragma once

#include "kuvo.h"

// SUCCESS and *N (may be null) the node named Name; FAILURE with *N null when none exists.
int KNodeFind(const char *Name, knode_t **N);

// Finds or creates the node named Name; SUCCESS and *N (may be null), FAILURE for a null or
// empty name or when the node cannot be created.
int KNodeAdd(const char *Name, knode_t **N);

// The node of node-table slot Index, or null for a free slot or an index out of range.
knode_t *KNodeTableGet(int Index);

// Frees every node; the table becomes empty (tests start from this default).
void KNodeTableReset();
