// Functions of later subsystems (node lists and resource amounts of the node layer, the
// server's access bits, reservation profiles) that the reservation transactions call
// already. Each gives the least behaviour its callers need until its own subsystem replaces
// it (KTransPending.cpp). Main thread only unless a function says otherwise.
#pragma once

#include "KCRes.h"
#include "kuvo.h"

// -- node lists

// Empties NL (a terminator at index 0 when it has an array). SUCCESS.
int KNLClear(knl_t *NL);
// Number of entries before the terminator.
int KNLCount(const knl_t *NL);
// Sum of the task counts before the terminator.
int KNLSumTC(const knl_t *NL);
// TRUE for a null list, one without array or capacity, a null first node or a first count 0.
kbool_t KNLIsEmpty(const knl_t *NL);
// SUCCESS with the node at Index in *N (cleared first); FAILURE outside the capacity or at
// the terminator.
int KNLGetNodeAtIndex(const knl_t *NL, int Index, knode_t **N);
// The task count at Index; 0 outside the capacity.
int KNLGetTCAtIndex(const knl_t *NL, int Index);
// SUCCESS and *Index of the first entry holding N; FAILURE with *Index the list's length.
int KNLFind(const knl_t *NL, const knode_t *N, int *Index);
// Reads "name[:count]" tokens (separated by blanks, commas, tabs or line feeds) into NL,
// cleared first; a name that is no node (or, with AddNode, cannot be made one) is skipped;
// a missing count is DefaultTC, or 1 when that is 0 or less. FAILURE for a null Buffer.
int KNLFromString(const char *Buffer, knl_t *NL, int DefaultTC, kbool_t AddNode);

// -- reservation profiles

// SUCCESS with the reservation profile named Name in *Profile.
int KRsvProfileFind(const char *Name, krsv_t **Profile);
// Applies the settings of Profile to R (SR, a standing reservation, may be null).
int KRsvFromProfile(krsv_t *R, struct ksrsv_t *SR, const krsv_t *Profile);
