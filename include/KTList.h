// The global trigger table and what every library may ask of it without the trigger library:
// the table and its indexes, the plain predicates and the lookups. The trigger library
// (src/kuvo/trig) fills and empties the table; lower libraries reach its other functions
// through include/KTrigDir.h. Main thread only; nothing here locks.
#pragma once

#include <vector>

#include "kuvo-container.h"
#include "kuvo-trig.h"

// The table: ktrig_t pointers (pointer elements). Entries are never taken out and records are
// never released while the server runs: a slot whose trigger is not valid is free and is
// reused by KTrigDirAdd. Readers also skip null and the emptied-slot value 1.
extern karray_t KTList;
// Trigger id to table entry, and trigger name to the entry added last under it; neither owns.
extern khash_t KTSpecNameHash;
extern khash_t KTUniqueNameHash;
// Trigger id to the trigger's PostAction text (not owned).
extern khash_t KTPostActions;

// Releases every record of the table (through the trigger library when registered), the
// table and its indexes (tests start from this default).
void KTListReset();

// The trigger at Index of a pointer list, or null for a free slot (null or the value 1) or an
// index outside the list.
ktrig_t *KTListGet(const karray_t *TList, int Index);

// TRUE when T has an id, IsExtant is set and it is not a template.
kbool_t KTrigIsReal(const ktrig_t *T);
// TRUE when T has an id and IsExtant is set (templates count).
kbool_t KTrigIsValid(const ktrig_t *T);
// TRUE when the owner is a job (O set) carrying kjifGenericSysJob, or T has ktfGenericSysJob.
kbool_t KTrigIsGenericSysJob(const ktrig_t *T);
// TRUE when the owner is a job (O set) carrying kjifDataStagingSysJob, or T has
// ktfGenericSysJob.
kbool_t KTrigIsDataStagingSysJob(const ktrig_t *T);
// Sets T's State. FAILURE for null.
int KTrigSetState(ktrig_t *T, KTrigStateEnum State);
// Creates *Sets when absent: a list of ints (IsInt) or of string pointers, room for 4.
// SUCCESS also when it exists; FAILURE for null.
int KTrigInitSets(karray_t **Sets, kbool_t IsInt);

// By name (KTUniqueNameHash), then by id (KTSpecNameHash), then the first valid trigger of the
// table whose id or name is Name. FAILURE, *TP null, when none.
int KTrigFind(const char *Name, ktrig_t **TP);
// In TList: when TList is the table, a trigger whose id is Name through KTSpecNameHash first;
// otherwise the first valid trigger whose Name is Name. FAILURE for a null list or no match.
int KTrigFindByName(const char *Name, const karray_t *TList, ktrig_t **TP);
// The first valid trigger of TList waiting for EType. FAILURE when none.
int KTrigFindByEventType(KTrigEventTypeEnum EType, const karray_t *TList, ktrig_t **TP);
// TRUE when TList holds ST itself or a trigger with the same id (entries without an id never
// match); FALSE for null arguments.
kbool_t KTrigInTList(const karray_t *TList, const ktrig_t *ST);

// Owner index: table slots filed under the owner (O) their trigger had when last filed; a
// trigger without an owner is filed under null. It lets an owner's event reach its triggers
// without walking the table. KTrigAdd files every slot it fills; code that sets a trigger's
// owner refiles it with KTListIndexOwner. Entries go stale when an owner changes or a slot is
// freed: readers check each entry and refile or drop it, so a stale entry never matches.
void KTListIndexSlot(int Slot);
// Refiles T under its current owner when T is a record of the table (else nothing).
void KTListIndexOwner(const ktrig_t *T);
// Appends to Out every valid table trigger filed under O whose owner still is O; entries
// whose owner changed are refiled, those of freed or removed triggers dropped. With O null:
// the valid triggers without an owner that may still find one (not marked removed).
void KTListOwnerTriggers(const void *O, std::vector<ktrig_t *> &Out);
