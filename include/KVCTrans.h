// Virtual containers in the object cache: the flat copy ktransvc_t (kuvo.h) made on the main
// thread, its release, text, constraint test and the access test on cached copies, which
// client pool threads run while holding the cache's container read lock.
#pragma once

#include <string>

#include "kuvo.h"

struct karray_t;

// Exports a copy of VC to the object cache (a delete request when VC carries
// kvcifDeleteTransition); nothing while kvcifDontTransition is set without it. Main thread.
// FAILURE for a null VC.
int KVCTransition(kvc_t *VC);
// *TP: a new empty copy (owned by the caller). FAILURE for a null TP.
int KVCTransitionAllocate(ktransvc_t **TP);
// Fills T from the live container VC. FAILURE for null arguments. Main thread.
int KVCToTransitionStruct(const kvc_t *VC, ktransvc_t *T);
// Releases *TP and nulls it. FAILURE for a null TP or *TP.
int KVCTransitionFree(ktransvc_t **TP);
// Copies Src into Dst. FAILURE for null arguments.
int KVCTransitionCopy(const ktransvc_t *Src, ktransvc_t *Dst);
// TRUE when T passes every constraint of List (kvcconstraint_t by value; null or empty: all):
// one passes when its first value is T's name (case-sensitive), empty or "ALL".
kbool_t KVCTransitionMatchesConstraints(const ktransvc_t *T, const karray_t *List);
// Out: the text of attribute A of T (CREATETIME, CREATOR, DESCRIPTION, FLAGS, JOBS, NAME,
// NODES, OWNER, PARENTVCS, REQSTARTTIME, RSVS, VCS, VMS). FAILURE for other attributes and
// when the text is empty.
int KVCTransitionAToString(const ktransvc_t *T, KVCAttrEnum A, std::string *Out);
// The owner of the cached copy Name: *OType and *Owner. Takes the container read lock.
// FAILURE when there is no cache, no such copy or no owner. Any thread.
int KVCTransitionGetOwner(const char *Name, KXMLOTypeEnum *OType, std::string *Owner);
// TRUE when U owns the cached copy, passes its access list as a user, or may use one of its
// parents' cached copies. Takes the container read lock (again). Any thread.
kbool_t KVCTransitionUserHasAccess(const ktransvc_t *T, const kgcred_t *U);
// *Out: a new "vc" element of T with the attributes of AList (ended by kvcaNONE; null: the
// default list). With FullXML the member lists become the cached members' elements (taken
// under each type's read lock, a missing copy left out) and sub-containers nest. FAILURE for
// null arguments or when the element cannot be made. Any thread.
int KVCTransitionToXML(const ktransvc_t *T, kxml_t **Out, const KVCAttrEnum *AList,
                       kbool_t FullXML);
