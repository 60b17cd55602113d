// Reservation transition records as the object cache and the thread-safe queries read them:
// allocation, copy, release, the constraint test of cached queries, the text of one attribute
// and the XML element "rsv". The records are filled by the reservation library
// (KRsvToTransitionStruct, include/KRsvTrans.h). Each function reads only the record; any
// thread, with the cache's reservation lock held where the record is cached.
#pragma once

#include <string>

#include "kuvo.h"

struct karray_t;
struct kxml_t;

// *Record = a new zeroed record. FAILURE for a null Record.
int KRsvTransitionAllocate(ktransrsv_t **Record);

// Frees *Record with everything it owns and sets *Record to null. FAILURE for a null
// Record or *Record.
int KRsvTransitionFree(ktransrsv_t **Record);

// Dst becomes a field-by-field copy of Src that shares nothing with it. FAILURE for a null
// argument.
int KRsvTransitionCopy(const ktransrsv_t *Src, ktransrsv_t *Dst);

// TRUE when any constraint (krsvconstraint_t) of ConstraintList names R exactly in its
// first AVal text; attribute type and comparison are not consulted. A null R never matches;
// a null or empty list always does.
kbool_t KRsvTransitionMatchesConstraints(const ktransrsv_t *R, const karray_t *ConstraintList);

// Out becomes the text of attribute A of R, rendered from the record alone (empty where the
// value is empty). FAILURE, Out empty, for a null R and for attributes the record does not
// carry as text (ACL, AllocNodeList, CL, creds, Variable, ...).
int KRsvTransitionAToString(const ktransrsv_t *R, KRsvAttrEnum A, std::string &Out);

// *EP = a new element "rsv" with the attributes of AttrList (ended by kraNONE; null: the
// default list), "ACL" and "CL" entries and the messages as children. FAILURE for null
// arguments or when the element cannot be created.
int KRsvTransitionToXML(const ktransrsv_t *R, kxml_t **EP, const KRsvAttrEnum *AttrList);
