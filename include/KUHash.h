// String-keyed hash tables (khash_t, kuvo.h) and the name hashes.
//
// Each entry is a kln_t node of a bucket list: the table's own copy of the name, an untyped
// object and flag bits. Buckets are chosen by lookup3 hashlittle (initial value 0) masked to
// the bucket count, so iteration runs by bucket index and, within a bucket, in the order the
// entries entered it; rendered variable lists follow that order. A table starts with four
// buckets and doubles before an insertion when some chain has grown past three entries while
// the table holds at least one entry per four buckets; it never grows past KHASH_MAX_SIZE.
// The case-insensitive forms store and look up the key lowercased (63 characters at most),
// the integer forms use the key's decimal text.
//
// Objects are released only through the free function each call passes (kfreefn_t, such as
// KUFree; null leaves them alone). Tables are not locked: their owners serialise access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kuvo-container.h"

#define KHASH_DEFAULT_SIZE 2 // log2 of the bucket count of a new table
#define KHASH_MAX_SIZE 24    // log2 of the largest bucket count a table grows to

// The published lookup3 hashlittle of Length bytes at Key with initial value InitVal.
// Reads no byte past Key + Length.
uint32_t KUHashLittle(const void *Key, std::size_t Length, uint32_t InitVal);

// Gives HT an empty bucket array of 2^HashSize buckets (HashSize <= 0: 2^2; at most
// 2^KHASH_MAX_SIZE) and zeroes its counters. N.B. an array already there is not released. FAILURE, HashSize 0, when the
// array cannot be allocated.
int KUHTCreate(khash_t *HT, int HashSize);

// Adds Name with Object and a copy of BM (when given), or updates the entry of that name:
// its object is replaced (the old one released through Fn) when Object is neither null nor
// the same; its flags become BM when given. Creates the table when needed and may double
// it first. FAILURE, the entries unchanged, for a null HT, a null or empty Name, or when
// memory runs out.
int KUHTAdd(khash_t *HT, const char *Name, void *Object, kbitmap_t *BM, kfreefn_t Fn);
int KUHTAddCI(khash_t *HT, const char *Name, void *Object, kbitmap_t *BM, kfreefn_t Fn);
int KUHTAddInt(khash_t *HT, int Key, void *Object, kbitmap_t *BM, kfreefn_t Fn);

// Looks Name up. *Object (may be null) is set to null first. SUCCESS with *Object and a copy
// of the flags in BM (may be null); FAILURE when absent, for a null or uninitialised table
// or a null name. Objects are borrowed: valid while the entry holds them.
int KUHTGet(const khash_t *HT, const char *Name, void **Object, kbitmap_t *BM);
int KUHTGetCI(const khash_t *HT, const char *Name, void **Object, kbitmap_t *BM);
int KUHTGetInt(const khash_t *HT, int Key, void **Object, kbitmap_t *BM);

// Removes the entry with its name; its object through Fn when given. FAILURE when absent,
// for null arguments or an uninitialised table. LongestChain is not lowered.
int KUHTRemove(khash_t *HT, const char *Name, kfreefn_t Fn);
int KUHTRemoveCI(khash_t *HT, const char *Name, kfreefn_t Fn);
int KUHTRemoveInt(khash_t *HT, int Key, kfreefn_t Fn);

// Resets the cursor to the first bucket. FAILURE for null.
int KUHTIterInit(khashiter_t *Iter);

// Clears the outputs (each may be null), then gives the next entry: *Name is the table's own
// copy of the key (valid while the entry exists), *Object its object, BM a copy of its flags.
// FAILURE at the end and for a null or uninitialised table or a null cursor. Removing the
// entry just returned is allowed; any other change invalidates the cursor.
int KUHTIterate(const khash_t *HT, char **Name, void **Object, kbitmap_t *BM,
                khashiter_t *Iter);

// Frees every entry, releasing objects through Fn only when FreeObjects is exactly TRUE;
// keeps the buckets and zeroes the counters. SUCCESS also for an uninitialised table;
// FAILURE for null.
int KUHTClear(khash_t *HT, kbool_t FreeObjects, kfreefn_t Fn);

// As KUHTClear, then releases the bucket array: the table is uninitialised again.
int KUHTFree(khash_t *HT, kbool_t FreeObjects, kfreefn_t Fn);

// For tables of strings: adds every entry of Src to Dst with a new copy of its string (null
// stays null) and its flags, KUFree releasing replaced values. Always SUCCESS.
int KUHTCopy(khash_t *Dst, const khash_t *Src);

// Empties OBuf and writes every entry in iteration order as name=value (the object read as
// a string; the name alone when it is null) joined by ",". FAILURE for a null table.
int KUHTToString(const khash_t *HT, std::string &OBuf);

// As KUHTToString with Delim between entries; each entry is cut to 1023 characters.
// FAILURE for a null table or a null or empty Delim.
int KUHTToStringDelim(const khash_t *HT, std::string &OBuf, const char *Delim);

// TRUE when HT and its buckets exist and HashSize > 0.
kbool_t KUHTIsInitialized(const khash_t *HT);

// TRUE when the table is not initialised or holds no entry.
kbool_t KUHTIsEmpty(const khash_t *HT);

// The bucket hash of a key: hashlittle of its bytes with initial value 0, as an int.
int KUGenHash(const char *Name);

// The credential name key: a weighted sum over the characters (see KUHash.cpp). The
// credential tables keep its low 12 bits.
unsigned long KUGetHash(const char *Name);
