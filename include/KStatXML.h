// Statistics records as XML: the element "stats" with its optional "Profile" child of
// run-length series, the checkpoint text of credential records, the merge of two credential
// records, and the helpers the SQL store uses. Main thread only.
#pragma once

#include <string>

#include "kuvo-stat.h"

// Builds the element "stats" of S (kust_t or knust_t by Kind) with the attributes of AList
// (codes of KStatAttrEnum or KNodeStatTypeEnum ended by 0; null: the kind's default list),
// and a "Profile" child holding each attribute's series when S has one and the list names
// "Profile". Credential values become child elements instead of attributes when IsClient and
// KSched.ReportProfileStatsAsChild are both TRUE. *EP is cleared first; on SUCCESS it is
// owned by the caller. Other kinds: SUCCESS, nothing built. FAILURE for a null S or EP.
int KStatToXML(const void *S, KStatObjectEnum Kind, kxml_t **EP, kbool_t IsClient, const int *AList);

// Reads a "stats" element into S. Stops with FAILURE (attributes already set stay set) when
// its profile count or interval length disagrees with the configured one. Its "Profile"
// series fill S's intervals from the oldest kept; never more than S's array holds. FAILURE
// for a null S or E or an unknown kind.
int KStatFromXML(void *S, KStatObjectEnum Kind, const kxml_t *E);

// The XML text of credential record S (attributes of AList, null: the default list) in Out
// (emptied first). FAILURE for a null S.
int KStatToString(const kust_t *S, std::string &Out, const int *AList);

// Parses XML and reads it into Target with KStatFromXML. FAILURE for a null argument, text
// that does not parse, or a failed read.
int KStatFromString(const char *XML, void *Target, KStatObjectEnum Kind);

// Merges credential record B into A: additive fields are summed, maxima kept, the averages
// recomputed; A keeps its own Index, OType, StartTime, IsProfile, IStatCount, interval array
// and elastic counters. C is only checked. FAILURE for a null record; other kinds SUCCESS.
int KStatMerge(kust_t *A, const kust_t *B, const kust_t *C, KStatObjectEnum Kind);

// The generic-metric array of S: a knust_t's for kxoNode, a kust_t's for every other type.
double *KStatExtractXLoad(void *S, KXMLOTypeEnum OType);

// Stores Value in the slot of metric Name (added to the registry when new) of XLoad unless
// it is the unset value. TRUE when the name has a slot.
kbool_t KStatInsertGenericMetric(double *XLoad, const char *Name, double Value);

// Replaces the newest interval of S (a series read from the SQL store up to EndTime) by a
// copy of the live object's newest interval when both start at the same time. SUCCESS
// without change when EndTime is before the current interval; FAILURE when the object or
// its statistics are missing or the type has none.
int KStatAddLastFromMemory(KXMLOTypeEnum OType, const char *OName, void *S, long EndTime);
