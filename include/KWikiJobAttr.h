// One Wiki job attribute (keys of KWikiJobAttr) applied to a job and one of its requirements:
// the single place the Wiki job vocabulary gets its meaning. The job library reaches it
// through the resource-manager directory (KRMDirWikiJobUpdateAttr, include/KRMDir.h).
// Main thread.
#pragma once

#include <cstdint>

struct kjob_t;
struct kreq_t;
struct krm_t;

#define KWIKI_VALUE_MAX 65536 // bytes of an attribute value (longer values are cut)

// Applies Tok ("KEY=value", "KEY[label]=value") to J and requirement DRQ (null: the first) as
// resource manager R (may be null) reported it. EMsg (may be null, KMAX_LINE bytes) is
// cleared, then names the fault. Numbers are read as 64-bit values with range checks; a value
// out of range fails the attribute with a message. A null or empty Tok: SUCCESS, no effect.
// FAILURE for a null J, a token without "=", a job without requirements, an unknown or
// unsupported key (also reported on J's messages) and a failed rule; earlier attributes of
// the same record stay applied.
int KWikiJobUpdateAttr(const char *Tok, kjob_t *J, kreq_t *DRQ, krm_t *R, char *EMsg);

// Whether KWikiJobUpdateAttr(Tok) on J as it stands, right after this update's attributes,
// would change nothing and log nothing: only a state the job is in (not Hold or Unknown, or a
// manager that ignores reported states), the job's own user (no execution user) and a given
// wall-clock limit are known to. An update of J whose every piece repeats can be left out
// while KWikiJobAttrRepeatPrint(J, R) stays what it was right after it.
bool KWikiJobAttrRepeats(const char *Tok, const kjob_t *J, const krm_t *R);
// FALSE when Tok is surely none of those (not "STATE=", "UNAME=" or "WCLIMIT=" at its head, in
// any case): a look at its head alone, for a record whose other pieces need no check then.
bool KWikiJobAttrMayRepeat(const char *Tok);
// A print (never 0) of the fields of J those attributes write, and of what decides which
// (the manager's reported states ignored or not, machine speed in the limit).
uint64_t KWikiJobAttrRepeatPrint(const kjob_t *J, const krm_t *R);
