// The one generic writer of a job's attributes: KJobSetAttr takes an attribute id, a value
// (text or typed) and a set mode, and changes the job with the side effects the attribute
// implies. The helpers it uses for requested host lists and partition access lists, the user
// priority clamp and the resource-manager output path are here too. Main thread only, like the
// job record.
#pragma once

#include "kuvo-core.h"
#include "kuvo-jobenum.h"

// Sets attribute AIndex of J from Value in Format, applied as Mode says.
//
// Value forms: kdfString passes the text itself as Value (a writable char *, which may be
// split in place); kdfInt, kdfLong and kdfDouble pass a pointer to the number; kdfOther a
// pointer to the typed record the attribute takes (a hold bitmap, a node list, a node, a
// resource manager, a message). The mode matters only for the attributes that define it
// (kSetOnEmpty keeps a value, kAdd unites or appends, kUnset and kDecr remove); every other
// attribute stores the value in any mode.
//
// SUCCESS, or FAILURE for a null J, an attribute this writer does not handle (nothing
// changed), and the refusals of each attribute (logged where the attribute has a message).
// N.B. a list value that fails part-way keeps the entries applied before the failing one.
// Names from requests never grow the shared tables past their limits: a full table of job
// attributes refuses the name with an ERROR line.
int KJobSetAttr(kjob_t *J, KJobAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                KObjectSetModeEnum Mode);

// Sets J's requested host list from a text ("host[:count]" words separated by blanks,
// tabs, newlines, "," or "+") or a node list (kdfOther). An empty text or "NONE" only
// clears kjifHostList. With CreateNode TRUE an unknown first host is created as a node. kAdd
// adds to the list; other modes replace it (kDecr refuses a node list). HLIndex goes back to
// 0. FAILURE for a null J or Value, a first host that cannot be found or made (logged), and
// kDecr with a node list.
int KJobSetReqHostList(kjob_t *J, void **Value, KDataFormatEnum Format, KObjectSetModeEnum Mode,
                       kbool_t CreateNode);

// Changes the partition bitmap ToSetPAL of J (the setter passes J's SpecPAL) from a text of
// partition names (whole names; "ALL" or the global partition's name give all 32) or a
// bitmap (kdfOther): kAdd adds, kDecr removes, other modes replace. A null value gives all
// partitions (and, for a temporary job, to SysPAL and PAL too). J's effective list is
// recomputed after a change. Nothing for a null J or ToSetPAL.
void __KJobSetPAL(kjob_t *J, kbitmap_t *ToSetPAL, void **Value, KDataFormatEnum Format,
                  KObjectSetModeEnum Mode);

// The user priority Priority is allowed to take: at least -1024; a positive value is kept,
// capped at 1023, only when the global partition enables positive user priorities, else 0.
long __KJobAdjustUserPriority(long Priority);

// Expands the job's variables in the resource-manager output path Value into *RMOutput (a
// heap copy the caller frees with KUFree; the old text is released): "$HOME" is the job
// user's home directory when known, else it stays unexpanded. *RMOutput is null for a null
// J or Value. Nothing for a null RMOutput.
void KJobGetRMOutputPath(const kjob_t *J, const char *Value, char **RMOutput);
