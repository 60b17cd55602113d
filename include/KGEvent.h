// Generic events: the table of configured event descriptions (GEVENTCFG) kept by name, the
// event lists of objects (the scheduler, nodes, virtual machines), their expiry and their
// XML. What an event does when reported is KGEventProcessGEvent (include/KGEventProcess.h).
// Main thread only.
#pragma once

#include "kuvo-gres.h"
#include "kuvo-xml.h"

struct kxml_t;

// -- descriptions

// Registers a zeroed description under Name unless one exists. SUCCESS when it exists or was
// added; FAILURE for a null or empty Name, a name of KMAX_NAME characters or more, or no memory.
int KGEventAddDesc(const char *Name);

// SUCCESS with the description of Name (exact) in *DP (borrowed: valid until
// KGEventFreeDesc or KGEventDescReset); FAILURE, *DP (may be null) null, when there is none.
int KGEventGetDescInfo(const char *Name, kgevent_desc_t **DP);

// Number of descriptions.
int KGEventGetDescCount();

// Resets an iterator. FAILURE for a null one.
int KGEventIterInit(kgevent_iter_t *It);

// The next description: *Name (may be null; borrowed) and *DP (may be null). FAILURE at the
// end or without an iterator.
int KGEventDescIterate(char **Name, kgevent_desc_t **DP, kgevent_iter_t *It);

// Frees the description table; the records themselves only with FreeObjects TRUE, through
// Fn (null: the table's own release).
int KGEventFreeDesc(kbool_t FreeObjects, kfreefn_t Fn);

// Removes and frees every description (start-up state).
void KGEventDescReset();

// -- event lists

// Releases a kgevent_obj_t (a kfreefn_t for KGEventFreeItemList) and clears *P.
int KGEventFreeObj(void **P);

// Adds a zeroed event named Name (copied) to L unless the name is present. SUCCESS when it
// is present or was added; FAILURE for a null Name or L, or no memory.
int KGEventAddItem(const char *Name, kgevent_list_t *L);

// SUCCESS with the event Name of L in *EP (may be null; borrowed: valid until removed) only
// when present; FAILURE, *EP null, otherwise.
int KGEventGetItem(const char *Name, const kgevent_list_t *L, kgevent_obj_t **EP);

// KGEventGetItem, adding the event first when it is missing.
int KGEventGetOrAddItem(const char *Name, kgevent_list_t *L, kgevent_obj_t **EP);

// Removes the entry Name from L without freeing its record (the caller owns it now).
// FAILURE when it was not there.
int KGEventRemoveItem(kgevent_list_t *L, const char *Name);

// The next event of L: *Name (may be null; borrowed) and *EP (may be null). FAILURE at the
// end or for a null L or iterator.
int KGEventItemIterate(const kgevent_list_t *L, char **Name, kgevent_obj_t **EP,
                       kgevent_iter_t *It);

// Number of events of L (0 for a null L).
int KGEventGetItemCount(const kgevent_list_t *L);

// Frees L's entries, the records only with FreeObjects TRUE through Fn (null:
// KGEventFreeObj). L itself is the caller's and is left empty. FAILURE for a null L.
int KGEventFreeItemList(kgevent_list_t *L, kbool_t FreeObjects, kfreefn_t Fn);

// Number of events held in the lists of nodes and virtual machines (every list but the
// scheduler's), kept by the list calls above and by KGEventCountItems: while it is 0 the
// expiry pass has nothing to look for on any node and skips the walk over the node table.
// Defined here so that the lower libraries that fill machine lists can keep it too.
inline long KGEventObjItems = 0;

// Adds Delta to KGEventObjItems (never below 0), for code that adds events to a node's or a
// machine's list without the calls above.
inline void KGEventCountItems(long Delta)
{
  KGEventObjItems += Delta;
  if (KGEventObjItems < 0)
    KGEventObjItems = 0;
}

// The event's severity when 1 to 4, else its description's when 1 to 4, else 0.
int KGEventGetSeverity(const kgevent_obj_t *E);

// The event list of an object: kxoSched the scheduler's (no id needed), kxoNode a node's,
// kxoxVM a virtual machine's (a missing list is made empty, owned by the object). FAILURE,
// *LP null, for other types, a missing object or id, or a null LP.
int KGEventGetListFromObject(KXMLOTypeEnum OType, const char *OID, kgevent_list_t **LP);

// -- expiry

// Removes and frees each event of L whose last report plus its lifetime (its description's
// re-arm time when set, else KSched.GEventTimeout) is not later than KSched.Time. FAILURE for
// a null L.
int KGEventClearOldGEventsFromList(kgevent_list_t *L);

// The same for the scheduler's list, every node's list and the lists of the virtual
// machines on each node; the node table is not walked while no node or machine holds an
// event (KGEventObjItems is 0). SUCCESS.
int KGEventClearOldGEvents();

// The walk over every node's list and its machines' lists alone, whatever the count. SUCCESS.
int KGEventClearOldObjectGEvents();

// -- XML

// Appends to Parent an element "gevent" for event E named Name: attributes "name", "time",
// "statuscode" and, when KGEventGetSeverity is not 0, "severity"; the message as value.
// FAILURE for a null Parent or E.
int KGEventItemToXML(kxml_t *Parent, const char *Name, const kgevent_obj_t *E);

// Appends one such element per event of L, in iteration order. FAILURE for a null Parent.
int KGEventListToXML(kxml_t *Parent, const kgevent_list_t *L);
