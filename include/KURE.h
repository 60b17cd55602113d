// Object expressions: turns a regular expression ("x:"), a numeric range ("r:node[01-16]") or
// an exact name list ("l:") into the live jobs, nodes or reservations it names, or tests
// whether one name is matched. Node expressions compiled in regular-expression mode are kept
// in a 32-entry cache keyed by their text. The tables are reached through KJobDir and
// KNodeDir (and the reservation table KRsvHT). Calls are serialised by one mutex; the tables
// themselves are main-thread data, so callers on other threads bring their own guarantee.
#pragma once

#include "kuvo-base.h"

struct kpar_t;
struct karray_t;

// Appends to Array (may be null) every object of type OType (kxoJob, kxoNode, kxoRsv) that
// SPattern names, nodes and reservations within partition P (null or P->Index <= 0: all).
// The prefix "r:", "x:" or "l:" (any case) picks range, regular-expression or exact order;
// otherwise KSched.OESearchOrder does. DoAlternate TRUE matches jobs by their alternate name.
// Buffer (BufSize bytes, may be null): when it holds a name on entry, that name is tested
// (SUCCESS only when matched; a matching object's name is left in it); otherwise the call
// expands and Buffer receives the report ("node '%s' found\n", errors). Expansion returns
// SUCCESS even when nothing matched; FAILURE for a null pattern, an expression that does not
// compile, "l:" for reservations or any other object type. SPattern is not changed.
int KUREToList(const char *SPattern, KXMLOTypeEnum OType, const kpar_t *P, karray_t *Array,
               kbool_t DoAlternate, char *Buffer, int BufSize);

// The range search alone: "[r:]prefix[low-high],..." (a job range spans at most 100,000
// numbers). Nodes match by their number NodeIndex within the bounds and the prefix followed by
// a digit; jobs are looked up as prefix<i> or prefix[i]. With a null Array the first match
// returns SUCCESS. FAILURE, with the reason in Buffer, when nothing matched or the text is
// not a range; "x:" texts fail without a message.
int KURangeToList(const char *SPattern, KXMLOTypeEnum OType, const kpar_t *P, karray_t *Array,
                  char *Buffer, int BufSize);

// TRUE when the node name Name, or FullName (may be null or empty), is matched by Pattern: an
// extended regular expression read in any case, a comma an alternative, searched anywhere in
// the name (the text after "x:" of a node expression). The compilation is kept in the node
// expression cache (unless KSched.DisableRegExCaching), so testing every node of a table costs
// one compilation. A pattern that does not compile matches nothing and sets *Bad (may be
// null); nothing of it is kept. FALSE for a null Pattern or Name.
bool KUREMatchNodeName(const char *Pattern, const char *Name, const char *FullName, bool *Bad);

// Frees the expression cache (tests, shutdown). Callers must not overlap with KUREToList.
void KUREReset();

// How many compilations KUREToList and KUREMatchNodeName made since the last reset (tests of
// the cache).
long KURECompileCount();
