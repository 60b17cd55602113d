// Partition access lists: bit sets (kbitmap_t) whose bit i stands for the partition in slot
// i of KPar (bit 0 the global partition "ALL"), and their text forms. Jobs, credentials,
// classes, QoS records, reservations and nodes name the partitions they may use this way.
// Main thread: the parsers in add mode create partitions, the rest only read the table.
#pragma once

#include "kuvo-core.h"

// Writes the names of the partitions whose bits are set, slots 1 and up (bit 0 is never
// written), into Buf (KMAX_LINE bytes; longer text is cut): "[a][b]" without Delim, else the
// names joined by Delim. The walk ends at the first set bit of a never-used slot; destroyed
// slots are skipped. An empty (or null) set gives "[NONE]". Returns Buf; null for a null Buf.
char *KPALToString(const kbitmap_t *PAL, const char *Delim, char *Buf);

// Sets PAL (emptied first) from a list of partition names: only the text before the first
// ";", "#" or newline counts; names are separated by blanks, tabs and "&^:,[]|". With kAdd a
// missing partition is created (and looked up when creation fails); with kVerify a missing
// one fails at once (bits set so far stay); with any other mode it is skipped.
// FAILURE, PAL untouched, for a null PAL, a null or empty String, or a String of KMAX_LINE
// characters or more; FAILURE in kVerify mode at a missing name.
int KPALFromString(const char *String, KObjectSetModeEnum Mode, kbitmap_t *PAL);

// Sets PAL (emptied first) from the credential form of a list: tokens separated by "[],:",
// each stripped of leading "&" and "^". A token starting with a digit is a number N or a
// range N-M (M capped at KMAX_PAR - 1): the partitions named by those decimal numbers. Any
// other token is a name, cut at its first "&" (else at its first "^"). With kAdd missing
// partitions are created; partitions that can be neither found nor created are skipped.
// Text beyond KMAX_LINE - 1 characters is ignored. A null String gives the empty set.
// FAILURE only for a null PAL.
int KPALFromRangeString(const char *String, kbitmap_t *PAL, KObjectSetModeEnum Mode);
