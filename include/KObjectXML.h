// Objects in XML by type: applying an element to a credential, job, template, trigger or the
// system object (attributes through the type's setter, children to the object's limits,
// statistics, fairshare data and message list), and rendering one component as an element.
//
// Between calls a small cache keeps the object last prepared with its fairshare, limits and
// statistics components, keyed by the object's address and type, so that loading several
// elements for one object looks its components up once. N.B. a function that frees an
// object must call KOForgetObject first, so that a new object at the same address is never
// given the old one's components. Main thread only.
#pragma once

#include "kuvo-base.h"

struct kpar_t;
struct kxml_t;

// Applies E to O of type OType (P: the partition that credential attributes apply to, may be
// null). Attributes: credentials (and classes) through their setters, the system object's
// through its setter, a job's and a trigger's whole element through their readers; other
// types ignore them. Children (every type but triggers): "MESSAGE" adds its messages to the
// message list of users, groups, accounts, classes and QoS; "limits", "stats" and "fs" are
// read into those components; other names that are no object type are ignored.
// FAILURE for a null O or E, when the job's or trigger's reader fails, when O lacks one of the
// three components (after its attributes were applied), or at a child named by another
// object type (the children after it are not read).
int KOFromXML(void *O, KXMLOTypeEnum OType, const kxml_t *E, kpar_t *P);

// Parses Text (XML) and applies it with KOFromXML without partition. FAILURE for a null O or
// Text or text that does not parse, else KOFromXML's result.
int KOFromString(void *O, KXMLOTypeEnum OType, const char *Text);

// Builds in *EP (cleared first; owned by the caller) the element of component C of type
// CType: kxoxLimits (kcredl_t), kxoxStats (kust_t, credential kind) or kxoxFS (kfs_t). AList
// (attribute indexes ended by 0, may be null) and IsClient (statistics for a client) are
// passed to the component's writer. SUCCESS exactly when an element was made; FAILURE for a
// null C or EP and every other type.
int KOToXML(const void *C, KXMLOTypeEnum CType, const int *AList, kbool_t IsClient,
            kxml_t **EP);

// Drops every cache entry of the object at O. Called by the functions that free objects.
void KOForgetObject(const void *O);
