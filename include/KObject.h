// Objects by type: the lookup of an object by type and name, its name, its components
// (limits, fairshare data, statistics, trigger list) and iteration over the objects of a
// type. These only dispatch: each record type's own find, add and storage belong to its
// owner. Main thread only.
#pragma once

#include "kuvo-core.h"

struct khashiter_t;

// Stores in *OP the object of type OType named OName. With Mode kAdd the owner's add
// operation creates it when absent for the types that allow creation (accounts, classes,
// groups, nodes, partitions, QoS, resource managers, triggers, users); jobs, reservations
// and virtual machines are only found, and virtual machines and containers fail in kAdd
// mode. kxoSched gives KSched and kxoSys the global partition KPar[0], whatever the name;
// the QoS names "DEFAULT" and "[DEFAULT]" give the first QoS slot. *OP is cleared first and
// stays null on FAILURE (null OP, a missing name for a named type, a type above kxoxVC, an
// absent object, or a failed creation).
int KOGetObject(KXMLOTypeEnum OType, const char *OName, void **OP, KObjectSetModeEnum Mode);

// The name of O: its record's first member for accounts, classes, groups, jobs, nodes,
// partitions, QoS, reservations, the scheduler, users and virtual machines, the id of a
// trigger. Also stored in *NameP when NameP is given. Null for a null O or a type without a
// name. The text belongs to the object.
char *KOGetName(void *O, KXMLOTypeEnum OType, char **NameP);

// Stores in *CP the component CType (kxoxLimits: kcredl_t, kxoxFS: kfs_t, kxoxStats: kust_t,
// kxoTrig: the address of the owner's trigger-array pointer) of O. The scheduler's limits,
// fairshare and statistics are the global partition's; a job's or template's exist only
// with its ExtensionData. *CP is cleared first. SUCCESS exactly when a component was stored.
int KOGetComponent(void *O, KXMLOTypeEnum OType, void **CP, KXMLOTypeEnum CType);

// One step of an iteration over the objects of OType. Start with *Cursor = KSched.T[OType],
// End = KSched.E[OType] and a fresh Iter (KUHTIterInit); call until null comes back. Hash
// types (users, groups, accounts) need Iter and walk the table at KSched.T[OType]; classes,
// partitions and QoS return the next live slot after *Cursor up to and including End (so the
// starting slot, slot 0, is never returned); the scheduler comes once. *NameP (may be null)
// is cleared first and receives the object's name. At the end *Cursor is cleared.
void *KOGetNextObject(void **Cursor, KXMLOTypeEnum OType, void *End, khashiter_t *Iter,
                      char **NameP);
