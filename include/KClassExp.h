// Class expressions of reservation host lists: "class:batch,debug:long" names every node that
// serves one of the classes batch, debug or long (its Classes bit set holds the class's
// index). The expression is split in place: callers pass a copy when they need it again.
// Main thread.
#pragma once

#include "kuvo-base.h"

struct karray_t;
struct knode_t;
struct kpar_t;

// Appends to NodeList (an array of knode_t pointers) every node of partition P (every node
// for the global partition, index 0) that serves a named class and is not in the array yet.
// Names of no class are skipped. Returns the array's item count afterwards (0, with an alert
// logged, for a null Expr or P).
int KRsvExpandClassExpression(char *Expr, karray_t *NodeList, kpar_t *P);

// TRUE when node N serves at least one named class (FALSE, with an alert logged, for a null
// Expr or N).
kbool_t KNodeHasClassInExpression(char *Expr, const knode_t *N);
