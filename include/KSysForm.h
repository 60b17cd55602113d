// The system record as the element "sys" (identity, time, iteration, checkpoint, fairshare
// and statistics start times, accounting-server hosts, system-wide resources and backlog,
// with the global partition's statistics, limits and fairshare as children), and a limit
// record (kcredl_t) as the element "limits". Main thread only.
#pragma once

#include <string>

#include "kuvo-xml.h"
#include "kuvo-stat.h"

struct ksched_t;

// Empties Out and writes system attribute A of S (KSysAttrEnum). FAILURE for a null S and
// for attributes that are not rendered (codes 0, "AJC", "EJC", "IJC", "mineff",
// "minEffIter", "PJC" and above 26).
int KSysAToString(const ksched_t *S, int A, std::string &Out);

// Applies system attribute A of S from Value (text passed as void **, as the object reader
// does). Numbers must be whole and in range (refused otherwise). FAILURE for a null S or
// Value, a bad number, or an attribute that is only rendered; "ATQPH" and "version" give
// SUCCESS and change nothing. Host and time lists are read only in string format.
int KSysSetAttr(ksched_t *S, KSysAttrEnum A, void **Value, KDataFormatEnum Format);

// Builds the element "sys" in *EP (owned by the caller): the attributes of AList (codes
// ended by 0; null: "version") that have text, then the children of CList (kxoxStats,
// kxoxLimits, kxoxFS ended by kxoNONE; null: all three) of the global partition. FAILURE
// for a null S or EP.
int KSysToXML(const ksched_t *S, kxml_t **EP, const int *AList, const int *CList, kbool_t IsClient);

// The XML text of the system record into Out (emptied first): with IsCP the checkpoint form
// ("APServerHost", "APServerTime", "CPITime", "fsInitTime", "statInitTime", "version"),
// otherwise "IC", "time", "statInitTime", "version". FAILURE for a null S.
int KSysToString(const ksched_t *S, std::string &Out, kbool_t IsCP);

// Empties Out and writes limit attribute A (KLimitAttrEnum) of L. FAILURE for a null L and
// codes 0 or above 21.
int KLimitAToString(const kcredl_t *L, int A, std::string &Out);

// Applies limit attribute A of L from Value (whole numbers in the field's range; only the
// four usage attributes "UJobs", "UProcs", "UPS", "UMem" can be set). FAILURE otherwise.
int KLimitSetAttr(kcredl_t *L, int A, const char *Value);

// Builds the element "limits" of L in *EP (attributes of AList ended by 0; null: "UJobs",
// "UMem", "UProcs", "UPS"). FAILURE for a null L or EP.
int KLimitToXML(const kcredl_t *L, kxml_t **EP, const int *AList);

// Applies every attribute of E named exactly by KLimitAttr; others are skipped. FAILURE for
// a null argument.
int KLimitFromXML(kcredl_t *L, const kxml_t *E);
