// Profile validation: a gap-free series of exactly one interval per slot for a time range,
// built from the DAY profile files of past days and the intervals held in memory, with an
// empty interval for every slot without data; and the credential profile elements built on
// it. Validation and the DAY writer run on the main thread; KCredProfileToXMLShared is the
// form for request handlers on other threads.
#pragma once

#include <shared_mutex>

#include "kuvo-base.h"

struct knode_t;
struct knust_t;
struct kust_t;
struct kxml_t;

// The most slots a series may have, in the output and in the working series alike; a
// longer range is refused before anything is allocated.
constexpr long KSTAT_MAX_PROFILE_SLOTS = 100000;

// KStatRecordLock guards the statistics records and their interval arrays against readers
// on other threads (include/KStatLock.h): writers take it exclusively through
// KStatWriteGuard (the rolls and starts of series, the usage updates, records read from XML
// through KStatDirFromXML and KStatDirFromString); KCredProfileToXMLShared takes it shared.
#include "KStatLock.h"

// Fills Out (an array made with KStatPArrayNew of at least Slots slots, all null) with Slots
// new intervals (owned by Out; free with KStatPDestroy): slot i starts at Start + i times
// KStat.P.IStatDuration and holds the interval of S (memory, today) or of the DAY files
// (past days) that starts exactly then, else an empty one. OName (may be null: the first of
// the type) names the object in the DAY files. End and RefTime below 0 mean now; Start
// below 1 means local midnight of RefTime's day. AFilter (a bit set of KStatAttrEnum, may
// be null) limits what is read from files. With Discovery the DAY files only create the
// credentials they name (S and Out may be null). SUCCESS with Out untouched when S has no
// interval array. FAILURE (Out as it was, logged) without S or Out when not discovering,
// and FAILURE for an end before the start, no interval duration, Slots below 1, more slots
// than Out holds, or a range of more than KSTAT_MAX_PROFILE_SLOTS intervals.
int KStatValidatePData(KXMLOTypeEnum OType, const char *OName, kust_t *S, kust_t **Out,
                       long Start, long End, long RefTime, kbool_t Discovery, int Slots,
                       const kbitmap_t *AFilter);

// As KStatValidatePData for node N's record S: the DAY files' "node" elements, generic
// resources and metrics by name (new names are added to their registries). FAILURE without
// a message for a null N, S or Out; the range checks as above.
int KStatValidateNPData(const knode_t *N, knust_t *S, knust_t **Out, long Start, long End,
                        long RefTime, int Slots);

// Appends to PE one element per credential of OType (or only OName when it is given and not
// empty) with its "Profile" ("stats" with Summary) child: "Count", "MaxCount", "SpecDuration"
// and the run-length list (summary value) of every profile statistic over Start to End, or
// only of the statistic SName names (any other name: all). AFilter (KStatAttrEnum bits, may
// be null) limits the statistics too. Values become child elements when IsClient and
// KSched.ReportProfileStatsAsChild. Objects named "[NONE]", "[ALL]", "ALL", "NOGROUP" and
// (but for QoS) "DEFAULT" are left out. FAILURE for a null PE, no interval duration, a
// range refused by KStatValidatePData, or a failed read (logged; elements already appended
// stay, the rest are not built).
int KCredProfileToXML(KXMLOTypeEnum OType, const char *OName, const char *SName, long Start,
                      long End, long RefTime, const kbitmap_t *AFilter, kbool_t Summary,
                      kbool_t IsClient, kxml_t *PE);

// KCredProfileToXML for a request handler on any thread: runs under KStatRecordLock held
// shared and without credential discovery (which would change the credential tables).
int KCredProfileToXMLShared(KXMLOTypeEnum OType, const char *OName, const char *SName,
                            long Start, long End, long RefTime, const kbitmap_t *AFilter,
                            kbool_t Summary, kbool_t IsClient, kxml_t *PE);
