// Action tables: the names of the system jobs (power, provisioning, migration, reset, ...)
// currently working on a node, virtual machine or template extension, kept in the object's
// Action list (kln_t names, no payload; the object owns the list). Jobs are looked up by
// name when needed, so a job that has left the job table is simply not found. Main thread
// only.
#pragma once

#include "kuvo-jobenum.h"

struct kjob_t;
struct kln_t;
struct knode_t;

// Adds J's name to the table *TP. FAILURE for a null TP or J, or no memory.
int KUAddAction(kln_t **TP, const kjob_t *J);

// Removes the entry JName from *TP. SUCCESS when it was removed, FAILURE otherwise.
int KURemoveAction(kln_t **TP, const char *JName);

// Clears *JP (may be null), then walks *TP in order: the first listed live job (basic
// search) that is a system job of kind Type (any kind for ksjtNONE) goes to *JP (borrowed
// from the job table). SUCCESS when one qualifies; FAILURE for a null TP or none.
int KUCheckAction(kln_t **TP, KSystemJobTypeEnum Type, kjob_t **JP);

// KUCheckAction on the action table of each virtual machine on N, in list order; the first
// hit is the result. FAILURE for a null N or none.
int KNodeCheckAction(const knode_t *N, KSystemJobTypeEnum Type, kjob_t **JP);

// With Cancel exactly TRUE, marks each listed job that is still live for cancellation
// (kjifCancel); then frees the table and clears *TP. A null TP is ignored.
void KUFreeActionTable(kln_t **TP, kbool_t Cancel);
