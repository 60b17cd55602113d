// Operations on bit sets (kbitmap_t, kuvo.h): tests and updates by bit number, set algebra,
// and conversion to and from lists of names through keyword tables (null-terminated name
// arrays indexed by enumeration value; entry 0 is the none value and is never rendered).
// A null set is allowed everywhere except bmunset: tests give FALSE, updates do nothing.
#pragma once

#include <string>

#include "kuvo-base.h"

// TRUE when Bit is set; FALSE for a null set or a bit beyond the storage. Allocates nothing.
// Inlined in every build, unoptimised ones too: the scheduling pass tests several flags of
// every queued job at each iteration, and for a set of a few bytes (kept in the set itself)
// the test reads nothing but the set's own cache line.
[[gnu::always_inline]] inline kbool_t bmisset(const kbitmap_t *FlagBM, unsigned int Bit)
{
  if (FlagBM == nullptr || (Bit >> 3) >= FlagBM->Size)
    return FALSE;
  return (FlagBM->BM[Bit >> 3] >> (Bit & 7)) & 1;
}

void bmset(kbitmap_t *FlagBM, unsigned int Bit);
// Clears Bit when it lies within the storage; never grows. N.B. FlagBM must not be null.
void bmunset(const kbitmap_t *FlagBM, unsigned int Bit);
// Sets Bit when SetTo is exactly TRUE, clears it otherwise.
void bmsetbool(kbitmap_t *BM, unsigned int Flag, kbool_t SetTo);
// Makes Flag in BMTo equal to Flag in BMFrom.
void bmcopybit(kbitmap_t *BMTo, const kbitmap_t *BMFrom, unsigned int Flag);
// Sets bits 0 .. LastEnumOrMaxSize - 1.
void bmsetall(kbitmap_t *FlagBM, unsigned int LastEnumOrMaxSize);
// TRUE when bits 0 .. LastEnumOrMaxSize - 1 are all set (TRUE for 0).
kbool_t bmissetall(const kbitmap_t *FlagBM, unsigned int LastEnumOrMaxSize);
// TRUE for a null set or when no stored bit is set.
kbool_t bmisclear(const kbitmap_t *Map);
void bmclear(kbitmap_t *BM);
// Makes Dst an exact copy of Src; nothing when either is null.
void bmcopy(kbitmap_t *DstFlagBM, const kbitmap_t *SrcFlagBM);
// 0 when equal (missing bytes count as zero; two nulls are equal), 1 when different (one
// null counts as different even when the other is empty).
int bmcompare(const kbitmap_t *BM1, const kbitmap_t *BM2);
// Dst |= Src, growing Dst as needed.
void bmor(kbitmap_t *DstFlagBM, const kbitmap_t *SrcFlagBM);
// Dst &= Src; every bit of Dst at or beyond Src's storage is cleared. Dst never grows.
void bmand(kbitmap_t *DstFlagBM, const kbitmap_t *SrcFlagBM);
// Inverts bits 0 .. MapSize * 8 - 1. N.B. MapSize counts bytes, not bits.
void bmnot(kbitmap_t *DstFlagBM, unsigned int MapSize);

// Names of the set bits (entries 1 .. of StringList) joined by SDelim (null: ","); an SDelim
// starting with '[' gives "[a][b]". EString (may be null) when nothing is set. Buffer holds
// KMAX_LINE bytes; names that do not fit are cut or dropped. Returns Buffer, or null when
// BM, StringList or Buffer is null.
char *bmtostring(const kbitmap_t *BM, const char *const *StringList, char *Buffer,
                 const char *SDelim, const char *EString);
// The same into OBuf (emptied first); FAILURE, OBuf untouched, when BMArray or StringList
// is null.
int bmtostring(const kbitmap_t *BMArray, const char *const *StringList, std::string &OBuf,
               const char *SDelim, const char *EString);

// Empties BM (whenever given), then sets the bit of every name of String found in Array
// (without regard to case; a name may be followed by an operator or separator character).
// SDelim null means ",[] \t\n". Unknown names are ignored. FAILURE for a null or empty
// String or a null BM or Array.
int bmfromstring(const char *String, const char *const *Array, kbitmap_t *BM, const char *SDelim);

// Feature test over the bits of the node feature table (KFeatures): kclAND every required
// bit available, kclNOT none available, anything else at least one. FALSE for a null map.
kbool_t KAttrSubset(const kbitmap_t *AvlMap, const kbitmap_t *ReqMap, KCLogicEnum Mode);
