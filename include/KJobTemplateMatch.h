// The template match table KJTMatch: JOBMATCHCFG lines, which templates apply to which
// jobs, and the walk over the table when a job's defaults are set. Main thread only.
#pragma once

#include "kuvo-jobenum.h"

struct kxml_t;

// The match table; a slot with an empty Name is free and ends the table. Entries live until
// KTJobMatchFreeAll.
extern kjtmatch_t KJTMatch[KMAX_TJOBMATCH];

// Applies every JOBMATCHCFG line of Buf (null: KSched.ConfigBuffer). Always SUCCESS.
int KTJobMatchLoadConfig(char *Buf);

// One JOBMATCHCFG line: entry Name (reused by name in any case, else the first free slot)
// gets the attributes of Value. SUCCESS with *MP (may be null) the entry. FAILURE, *MP
// null, for a missing Name or Value or a full table; FAILURE with the entry partly set for
// an attribute name outside the table (the tokens after it are not read).
int KTJobMatchProcessConfig(const char *Name, const char *Value, kjtmatch_t **MP);

// Renders entry M as attributes of *EP ("jobmatch" created when *EP is null; the caller owns
// it). FAILURE for a null M or EP, or when the element cannot be made.
int KJobTMatchToXML(const kjtmatch_t *M, kxml_t **EP);

// The next entry of Table (Size slots) after *IndexP (start at -1) whose JMax and JMin
// limits J meets; *IndexP becomes its slot, or the slot where the walk stopped. Null when
// none is left, or when the entry at *IndexP carries BREAK.
kjtmatch_t *KJobGetTemplate(kjob_t *J, kjtmatch_t *Table, int Size, int *IndexP);

// Empties the table (shutdown, tests).
void KTJobMatchFreeAll();
