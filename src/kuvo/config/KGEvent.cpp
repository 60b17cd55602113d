// Generic-event descriptions, event lists, expiry and XML (see include/KGEvent.h).
//
// Expiry each iteration walks the node table only while KGEventObjItems (kept by the list
// calls and KVMDirAddGEvent) counts an event on a node or virtual machine.
#include "KGEvent.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "KNodeDir.h"
#include "KUHash.h"
#include "KXML.h"
#include "kuvo-global.h"
#include "KVMDir.h"

// The description table: name (case-sensitive) -> owned kgevent_desc_t.
static khash_t GEventsDescSymbolTable;

// Handed to the hash table as the free function, hence the pointer to a pointer. Clearing *P keeps
// the freed address from being used again.
static int __KGEventDescFree(void **P)
{
  if (P == nullptr)
    return FAILURE;
  delete static_cast<kgevent_desc_t *>(*P);
  *P = nullptr;
  return SUCCESS;
}

// Frees the scheduler's event list when the scheduler record is reset.
static void __KGEventSchedRelease(ksched_t *S)
{
  KGEventFreeItemList(&S->GEventsList, TRUE, nullptr);
}

// -- descriptions

int KGEventAddDesc(const char *Name)
{
  // The length must be below KMAX_NAME so that the copy into D->Name also has room for the
  // terminating zero.
  if (Name == nullptr || Name[0] == '\0' || strlen(Name) >= KMAX_NAME)
    return FAILURE;
  // Adding a known name succeeds and leaves the existing description and its settings unchanged.
  if (KUHTGet(&GEventsDescSymbolTable, Name, nullptr, nullptr) == SUCCESS)
    return SUCCESS;
  kgevent_desc_t *D = new (std::nothrow) kgevent_desc_t{};
  if (D == nullptr)
    return FAILURE;
  memcpy(D->Name, Name, strlen(Name) + 1);
  if (KUHTAdd(&GEventsDescSymbolTable, Name, D, nullptr, __KGEventDescFree) == FAILURE) {
    // The table did not take D, so it is still owned here.
    delete D;
    return FAILURE;
  }
  return SUCCESS;
}

// Clears *DP first, so after a failure the caller holds null and not a stale pointer. The
// description stays owned by the table.
int KGEventGetDescInfo(const char *Name, kgevent_desc_t **DP)
{
  if (DP != nullptr)
    *DP = nullptr;
  if (Name == nullptr)
    return FAILURE;
  void *Obj = nullptr;
  if (KUHTGet(&GEventsDescSymbolTable, Name, &Obj, nullptr) == FAILURE || Obj == nullptr)
    return FAILURE;
  if (DP != nullptr)
    *DP = static_cast<kgevent_desc_t *>(Obj);
  return SUCCESS;
}

int KGEventGetDescCount()
{
  return GEventsDescSymbolTable.NumItems;
}

// Must be called before the first KGEventDescIterate or KGEventItemIterate of a walk.
int KGEventIterInit(kgevent_iter_t *It)
{
  if (It == nullptr)
    return FAILURE;
  return KUHTIterInit(&It->htiter);
}

int KGEventDescIterate(char **Name, kgevent_desc_t **DP, kgevent_iter_t *It)
{
  if (It == nullptr)
    return FAILURE;
  void *Obj = nullptr;
  if (KUHTIterate(&GEventsDescSymbolTable, Name, &Obj, nullptr, &It->htiter) == FAILURE)
    return FAILURE;
  if (DP != nullptr)
    *DP = static_cast<kgevent_desc_t *>(Obj);
  return SUCCESS;
}

int KGEventFreeDesc(kbool_t FreeObjects, kfreefn_t Fn)
{
  return KUHTFree(&GEventsDescSymbolTable, FreeObjects,
                  (Fn != nullptr) ? Fn : __KGEventDescFree);
}

void KGEventDescReset()
{
  KGEventFreeDesc(TRUE, nullptr);
}

// -- event lists

// Counts the change of L's number of events from Before unless L is the scheduler's list.
static void __KGEventNoteItems(const kgevent_list_t *L, long Before)
{
  // The scheduler's list is left out because KGEventClearOldGEvents always expires it; the counter
  // only decides whether nodes and virtual machines need walking. A list going from 3 events to 1
  // adds -2.
  if (L != &KSched.GEventsList)
    KGEventCountItems((long)L->Hash.NumItems - Before);
}

int KGEventFreeObj(void **P)
{
  if (P == nullptr)
    return FAILURE;
  delete static_cast<kgevent_obj_t *>(*P);
  *P = nullptr;
  return SUCCESS;
}

int KGEventAddItem(const char *Name, kgevent_list_t *L)
{
  if (Name == nullptr || L == nullptr)
    return FAILURE;
  if (KUHTGet(&L->Hash, Name, nullptr, nullptr) == SUCCESS)
    return SUCCESS;
  if (L == &KSched.GEventsList) {
    static bool Registered = false;
    // The release hook is registered on the first add to the scheduler's list. The flag is set
    // only on success, so a failed registration is tried again at the next new event.
    if (!Registered)
      Registered = (KSchedAddRelease(__KGEventSchedRelease) == SUCCESS);
  }
  kgevent_obj_t *E = new (std::nothrow) kgevent_obj_t{};
  if (E == nullptr)
    return FAILURE;
  E->Name = Name;
  // Read before the add, since the count reported below is the difference.
  const long Before = L->Hash.NumItems;
  if (KUHTAdd(&L->Hash, Name, E, nullptr, KGEventFreeObj) == FAILURE) {
    delete E;
    return FAILURE;
  }
  __KGEventNoteItems(L, Before);
  return SUCCESS;
}

int KGEventGetItem(const char *Name, const kgevent_list_t *L, kgevent_obj_t **EP)
{
  if (EP != nullptr)
    *EP = nullptr;
  if (Name == nullptr || L == nullptr)
    return FAILURE;
  void *Obj = nullptr;
  if (KUHTGet(&L->Hash, Name, &Obj, nullptr) == FAILURE || Obj == nullptr)
    return FAILURE;
  if (EP != nullptr)
    *EP = static_cast<kgevent_obj_t *>(Obj);
  return SUCCESS;
}

int KGEventGetOrAddItem(const char *Name, kgevent_list_t *L, kgevent_obj_t **EP)
{
  if (KGEventGetItem(Name, L, EP) == SUCCESS)
    return SUCCESS;
  if (KGEventAddItem(Name, L) == FAILURE)
    return FAILURE;
  // KGEventAddItem returns no pointer, so the new event is looked up again to fill EP.
  return KGEventGetItem(Name, L, EP);
}

int KGEventRemoveItem(kgevent_list_t *L, const char *Name)
{
  if (L == nullptr || Name == nullptr)
    return FAILURE;
  const long Before = L->Hash.NumItems;
  const int rc = KUHTRemove(&L->Hash, Name, nullptr);
  // Reports the measured change in size, so the counter follows what the table did and not what
  // was asked.
  __KGEventNoteItems(L, Before);
  return rc;
}

int KGEventItemIterate(const kgevent_list_t *L, char **Name, kgevent_obj_t **EP,
                       kgevent_iter_t *It)
{
  if (EP != nullptr)
    *EP = nullptr;
  if (L == nullptr || It == nullptr)
    return FAILURE;
  void *Obj = nullptr;
  if (KUHTIterate(&L->Hash, Name, &Obj, nullptr, &It->htiter) == FAILURE)
    return FAILURE;
  if (EP != nullptr)
    *EP = static_cast<kgevent_obj_t *>(Obj);
  return SUCCESS;
}

// A null list counts as empty, so callers can pass an object's list pointer before one has been
// created.
int KGEventGetItemCount(const kgevent_list_t *L)
{
  return (L == nullptr) ? 0 : L->Hash.NumItems;
}

int KGEventFreeItemList(kgevent_list_t *L, kbool_t FreeObjects, kfreefn_t Fn)
{
  if (L == nullptr)
    return FAILURE;
  const long Before = L->Hash.NumItems;
  KUHTFree(&L->Hash, FreeObjects, (Fn != nullptr) ? Fn : KGEventFreeObj);
  // Puts the table back to its initial state so the list can be used again; the kgevent_list_t
  // itself is not freed. Before had to be read ahead of this.
  L->Hash = khash_t{};
  __KGEventNoteItems(L, Before);
  return SUCCESS;
}

// The event's own severity wins if it is 1 to 4, then the description's under the same test, else
// 0. An event with 0 and a description with 3 gives 3; with no description it gives 0.
int KGEventGetSeverity(const kgevent_obj_t *E)
{
  if (E == nullptr)
    return 0;
  if (E->Severity >= 1 && E->Severity <= 4)
    return E->Severity;
  kgevent_desc_t *D = nullptr;
  if (KGEventGetDescInfo(E->Name.c_str(), &D) == SUCCESS && D->Severity >= 1 &&
      D->Severity <= 4)
    return D->Severity;
  return 0;
}

int KGEventGetListFromObject(KXMLOTypeEnum OType, const char *OID, kgevent_list_t **LP)
{
  if (LP == nullptr)
    return FAILURE;
  *LP = nullptr;
  // The scheduler has a single list, so OID is ignored and may be null.
  if (OType == kxoSched) {
    *LP = &KSched.GEventsList;
    return SUCCESS;
  }
  if (OID == nullptr || OID[0] == '\0')
    return FAILURE;

  // Points at the object's own list pointer, so a list allocated below is stored in the node or
  // virtual machine itself.
  kgevent_list_t **Own = nullptr;
  if (OType == kxoNode) {
    knode_t *N = nullptr;
    if (KNodeDirFind(OID, &N) == FAILURE || N == nullptr)
      return FAILURE;
    Own = &N->GEventsList;
  } else if (OType == kxoxVM) {
    kvm_t *VM = nullptr;
    if (KVMDirFind(OID, &VM) == FAILURE || VM == nullptr)
      return FAILURE;
    Own = &VM->GEventsList;
  } else {
    return FAILURE;
  }
  // The list is created on first request and then stays with the object, even if no event is ever
  // added.
  if (*Own == nullptr && (*Own = new (std::nothrow) kgevent_list_t{}) == nullptr)
    return FAILURE;
  *LP = *Own;
  return SUCCESS;
}

// -- expiry

int KGEventClearOldGEventsFromList(kgevent_list_t *L)
{
  if (L == nullptr)
    return FAILURE;
  if (L->Hash.NumItems == 0)
    return SUCCESS;

  // Collected first: removing while iterating would invalidate the cursor.
  std::vector<std::string> Expired;
  kgevent_iter_t It;
  KGEventIterInit(&It);
  char *Name = nullptr;
  kgevent_obj_t *E = nullptr;
  while (KGEventItemIterate(L, &Name, &E, &It) == SUCCESS) {
    if (E == nullptr)
      continue;
    kgevent_desc_t *D = nullptr;
    unsigned long Life = (unsigned long)KSched.GEventTimeout;
    // A nonzero GEventReArm in the description replaces the scheduler's general timeout for events
    // of that name.
    if (KGEventGetDescInfo(Name, &D) == SUCCESS && D->GEventReArm != 0)
      Life = D->GEventReArm;
    // The limit is inclusive: an event stamped 1000 with a life of 300 stays at time 1299 and
    // expires at 1300. The name is copied into the vector, so it outlives the table entry.
    if (E->GEventMTime + Life <= (unsigned long)KSched.Time)
      Expired.push_back(Name);
  }
  const long Before = L->Hash.NumItems;
  for (const std::string &X : Expired)
    KUHTRemove(&L->Hash, X.c_str(), KGEventFreeObj);
  // Called once after all removals, with the total change.
  __KGEventNoteItems(L, Before);
  return SUCCESS;
}

int KGEventClearOldGEvents()
{
  KGEventClearOldGEventsFromList(&KSched.GEventsList);
  // Skips the node walk when no node or virtual machine holds an event. This depends on each
  // change to those lists being counted; a missed one would leave old events in place.
  if (KGEventObjItems == 0)
    return SUCCESS;
  return KGEventClearOldObjectGEvents();
}

// Walks unconditionally; the shortcut on KGEventObjItems is in KGEventClearOldGEvents.
int KGEventClearOldObjectGEvents()
{
  // The walk ends at the first index for which KNodeDirGet returns null.
  for (int I = 0;; I++) {
    knode_t *N = KNodeDirGet(I);
    if (N == nullptr)
      break;
    if (KGEventGetItemCount(N->GEventsList) > 0)
      KGEventClearOldGEventsFromList(N->GEventsList);
    for (kln_t *V = N->VMList; V != nullptr; V = V->Next) {
      kvm_t *VM = static_cast<kvm_t *>(V->Ptr);
      if (VM != nullptr && KGEventGetItemCount(VM->GEventsList) > 0)
        KGEventClearOldGEventsFromList(VM->GEventsList);
    }
  }
  return SUCCESS;
}

// -- XML

int KGEventItemToXML(kxml_t *Parent, const char *Name, const kgevent_obj_t *E)
{
  if (Parent == nullptr || E == nullptr)
    return FAILURE;
  kxml_t *X = nullptr;
  if (KXMLCreateE(&X, "gevent") == FAILURE)
    return FAILURE;
  KXMLSetAttr(X, "name", (Name != nullptr) ? Name : E->Name.c_str(), kdfString);
  long Time = (long)E->GEventMTime;
  KXMLSetAttr(X, "time", &Time, kdfLong);
  int Code = E->StatusCode;
  KXMLSetAttr(X, "statuscode", &Code, kdfInt);
  int Sev = KGEventGetSeverity(E);
  // Zero means no valid severity was found, so the attribute is left out.
  if (Sev != 0)
    KXMLSetAttr(X, "severity", &Sev, kdfInt);
  if (!E->GEventMsg.empty())
    KXMLSetVal(X, E->GEventMsg.c_str(), kdfString);
  return KXMLAddE(Parent, X);
}

int KGEventListToXML(kxml_t *Parent, const kgevent_list_t *L)
{
  if (Parent == nullptr)
    return FAILURE;
  kgevent_iter_t It;
  KGEventIterInit(&It);
  char *Name = nullptr;
  kgevent_obj_t *E = nullptr;
  // A null list ends the loop at once, so it adds nothing and still returns SUCCESS. The result of
  // each element is ignored, so one failure does not stop the rest.
  while (KGEventItemIterate(L, &Name, &E, &It) == SUCCESS)
    KGEventItemToXML(Parent, Name, E);
  return SUCCESS;
}
