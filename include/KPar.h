// Partitions: the fixed table KPar (kuvo-global.h) of kpar_t records (kuvo.h), lookup,
// creation, defaults and destruction.
//
// Slot 0 is the global partition "ALL"; other names take slots 1 to KMAX_PAR - 1. The first
// byte of a slot's name tells its state: 0 never used, 1 destroyed, anything else live. In
// slots 1 and up, searches stop at the first never-used slot, skip destroyed ones and compare
// names exactly (case-sensitive). A partition keeps its slot, and so its bit in partition
// access lists, for its whole life; records never move.
//
// The main thread creates, changes and destroys partitions; pool threads may look them up
// by name (KParFind) and read them without a lock. Results are SUCCESS or FAILURE.
#pragma once

struct kpar_t;

// Finds the live partition named exactly PName. *PP (may be null) is cleared first and on
// SUCCESS holds the record (borrowed from the table). FAILURE for a null or empty name or
// when no live partition has it.
int KParFind(const char *PName, kpar_t **PP);

// Returns the partition PName, creating it when absent: "ALL" takes slot 0, another name the
// first slot among 1 to KMAX_PAR - 1 that is never used or destroyed. A new partition gets
// KParSetDefaults and then its PARCFG configuration; a name "shared" (any case) becomes
// KSched.SharedPtIndex while that is negative. *PP (may be null) is cleared first.
// FAILURE, nothing created, for a null or empty name, a name longer than KMAX_NAME
// characters (it could never be found again), a name listed in KSched.RMIsGone (logged), a
// full table (the first refused name is kept in KSched.OFOID[kxoPar]) or no memory.
int KParAdd(const char *PName, kpar_t **PP);

// Writes every default policy, weight and limit into P; slot 0 also gets a no-operation
// topology allocator (replacing any it had) and the global priority weights. FAILURE for a
// null P.
int KParSetDefaults(kpar_t *P);

// Releases everything the partition *PP owns, clearing each pointer it frees, clears the
// partition's bit in every live job's PAL, CurrentPAL, SpecPAL and SysPAL (not EligiblePAL),
// and marks the slot destroyed (first name byte 1). Index and the rest of the name stay; a
// later KParAdd reusing the slot resets it. *PP itself is left pointing at the slot.
// FAILURE for a null PP or *PP.
int KParDestroy(kpar_t **PP);

// Destroys every live partition (shutdown). SUCCESS.
int KParFreeTable();
