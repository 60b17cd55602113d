// The reservation table KRsvHT: insertion, exact lookup, iteration that passes over released
// records, lookups by the other identifiers (index after the first dot, group, global id,
// label), the requested-reservation-id test, freeing at shutdown and the diagnostic dump.
// Main thread only; no lock.
#pragma once

#include <vector>

#include "kuvo-global.h"
#include "kuvo.h"

// A walk over KRsvHT (KRsvIterInit, KRsvTableIterate): Pos is the table entry to hand back
// next, null at the end. Every rsv_iter of a thread is linked into that thread's list of open
// walks for its lifetime, and erasing an entry (KRsvTableErase) moves every walk standing on
// it to the next valid entry first: destroying any reservation during a walk, the next one
// included, is safe. A walk holds the entry's node, which stays where it is when the table
// grows; but entries added during a walk may make it hand back an entry twice or skip one.
struct rsv_iter {
  void *Pos = nullptr;        // RsvTable::value_type to hand back next; null = end
  rsv_iter *WPrev = nullptr;  // the thread's open walks; set by the constructors
  rsv_iter *WNext = nullptr;
  // The table iterator of Pos, taken when the table's generation was Gen and its size Size:
  // while both still read the same and Pos is still PosOf, no entry was added or erased since
  // and the iterator stands on Pos, so the step needs no probe by key.
  RsvTable::iterator PosIt{};
  const void *PosOf = nullptr;
  unsigned long Gen = 0;
  size_t Size = 0;
  rsv_iter();
  ~rsv_iter();
  rsv_iter(const rsv_iter &Src);            // a second walk from Src's position
  rsv_iter &operator=(const rsv_iter &Src); // takes Src's position only
};

// Erases It from KRsvHT (nothing for the end), moving the open walks of this thread that
// stand on it to the next entry whose reservation is valid.
void KRsvTableErase(RsvTable::iterator It);

// A count that moves whenever an entry of KRsvHT is added, erased or the table is emptied:
// while it reads the same, every name finds the record it found before.
unsigned long KRsvTableGeneration();

// The records that left KRsvHT (an erased entry's record, a record freed) in the order they
// went: a memo that holds record pointers and found every one by name tells from them
// whether its names still find the same records, without a lookup for each. Adding entries
// does not matter: an existing entry is never replaced.
// The position now: the number of records noted so far.
unsigned long KRsvTableGonePos();
// Notes that R left (nothing for a null R). KRsvTableErase and the release call it.
void KRsvTableNoteGone(const krsv_t *R);
// TRUE when one of the records of Sorted (sorted by address) left after position From, or
// the table was emptied since.
bool KRsvTableGoneAmong(unsigned long From, const std::vector<const krsv_t *> &Sorted);
// Appends the records noted after position From to Out, in order, and returns TRUE; FALSE,
// Out unchanged, when the log no longer reaches back to From (dropped, or the table emptied
// since) or From lies ahead of it.
bool KRsvTableGoneSince(unsigned long From, std::vector<const krsv_t *> *Out);

// Adds Name -> R. FALSE for an empty or null Name or a null R. An existing entry under Name
// stays as it was and the call still returns TRUE: creators test for the name first.
kbool_t KRsvTableInsert(const char *Name, krsv_t *R);

// SUCCESS with the entry under Name (exact) in *RP (may be null); no validity test. FAILURE
// for an empty name or one not in the table; *RP is cleared first either way.
int KRsvTableFind(const char *Name, krsv_t **RP);

// Sets *Iter to the first entry (the end when the table is empty). SUCCESS; FAILURE for a
// null Iter.
int KRsvIterInit(rsv_iter *Iter);

// Yields the reservation of the current entry in *RP (entries whose record is released are
// passed over), then moves *Iter to the next entry whose record is valid. The caller may
// destroy any reservation before the next call. FAILURE (with *RP null when given) for null
// arguments, an empty table or the end.
int KRsvTableIterate(rsv_iter *Iter, krsv_t **RP);

// TRUE when R is non-null and named, and its name does not start with the released mark 0x01.
// Inline: every walk over reservations asks it of each record.
inline kbool_t KRsvIsValid(const krsv_t *R)
{
  return (R != nullptr && R->Name[0] != '\0' && R->Name[0] != '\1') ? TRUE : FALSE;
}

// Finds one reservation by ID; Attr picks what ID names: kraNONE the exact name; kraUIndex
// the text after the first dot of a name (job and standing instances passed over);
// kraRsvGroup the group; kraGlobalID the global id, else the name, else the label; any other
// attribute the name or the label. First match in table order. SUCCESS with the match in
// *RP (may be null; cleared first). FAILURE for an empty ID or one starting with a byte <= 1.
int KRsvFind(const char *ID, krsv_t **RP, KRsvAttrEnum Attr = kraNONE);

// TRUE when the requested reservation id ReqRID names the reservation RName or its group
// RGroup (may be null or empty). An empty RName or ReqRID logs KWM_INVALID_ARG_VALUE, FALSE.
kbool_t KRsvIsReqRID(const char *RName, const char *RGroup, const char *ReqRID);

// Destroys every reservation of the table for real and empties it. SUCCESS.
int KRsvFreeTable();

// One log line per reservation (KWM_RESERVATION_NAME_AND_GROUP) when the scheduler flag
// kschedfRsvTableLogDump is set. SUCCESS.
int KRsvTableDumpToLog();
