// The class table KClass: find and add by name, class lists as bit sets by class index with
// their text forms, the required-user check and the queries other subsystems make on
// classes. Changed on the main thread only; slots are never freed or moved, so a class
// pointer and its index stay valid for the whole run.
#pragma once

#include "kuvo-acl.h"

#define KMAX_CLASS 257 // slots of KClass; slot 0 unused, 256 always free

// The class table; slot 1 is "DEFAULT" once credentials are set up.
extern kclass_t KClass[KMAX_CLASS];

// SUCCESS with *C the class named exactly Name. FAILURE, *C null, for a missing or empty
// name, a null C or an unknown name.
int KClassFind(const char *Name, kclass_t **C);

// The class Name, found or made in the first free slot (C may be null). FAILURE for a
// missing or empty name, "[NONE]", or a full table (the first refused name is kept in
// KSched.OFOID[kxoClass]).
int KClassAdd(const char *Name, kclass_t **C);

// Frees what every slot owns and empties the table (tests and shutdown).
void KClassTableReset();

// BM = the classes named in Text ("a,b", "a;b" or "[a][b]"; "name:count" keeps the name),
// creating missing ones; a class made here takes SrcRM (may be null) as its manager. FAILURE
// for a null BM or Text or a Text holding "[NONE]".
int KClassListFromString(kbitmap_t *BM, const char *Text, krm_t *SrcRM);

// Clears from BM the bits of the existing classes named in Text. FAILURE as above.
int KClassListRemoveString(kbitmap_t *BM, const char *Text);

// String = "[a][b]" for the classes in BM (only those offered on RM when RM is given).
// FAILURE for a null BM or String.
int KClassListToString(const kbitmap_t *BM, std::string *String, const krm_t *RM);

// Whether U may use C under the class's required-user rule: TRUE when the class has no
// global minimum template.
kbool_t KClassCheckAccess(const kclass_t *C, const kgcred_t *U);

// The resource manager's per-job limit Attr (kcaMinNodePerJob, kcaMaxNodePerJob,
// kcaMaxWCLimitPerJob) of C for partition ParIndex, falling back to partition 0. FAILURE
// when no such limit is set.
int KClassGetEffectiveRMLimit(const kclass_t *C, int ParIndex, int Attr, long *Limit);

// The processors per node C may use on node N (per-node entry, else MaxProcPerNode when not
// negative); 0 for no limit.
int KClassGetMaxProcPerNode(const kclass_t *C, const knode_t *N);
