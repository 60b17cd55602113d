// The statistics code as the lower libraries reach it. The statistics library
// (include/KStatXML.h, KStatProfile.h, KSysForm.h) registers its functions here once at
// start-up (KStatRegister), so object XML, checkpoints, parameters, credentials and the
// main loop read and write statistics, system and limit records without linking upward.
// Until it is registered each call behaves as in a program without statistics (each line
// says how). Main thread only.
#pragma once

#include <cstdio>
#include <string>

#include "kuvo-stat.h"
#include "kuvo-sched.h"

struct knust_t;

struct kstatdir_t {
  int (*FromXML)(void *S, KStatObjectEnum Kind, const kxml_t *E);      // KStatFromXML
  int (*ToXML)(const void *S, KStatObjectEnum Kind, kxml_t **EP, kbool_t IsClient,
               const int *AList);                                      // KStatToXML
  int (*FromString)(const char *XML, void *Target, KStatObjectEnum Kind); // KStatFromString
  int (*PInitialize)(void *S, kbool_t Force, KStatObjectEnum Kind);    // KStatPInitialize
  int (*PAdjust)();                                                    // KStatPAdjust
  int (*LimitFromXML)(kcredl_t *L, const kxml_t *E);                   // KLimitFromXML
  int (*LimitToXML)(const kcredl_t *L, kxml_t **EP, const int *AList); // KLimitToXML
  int (*SysSetAttr)(ksched_t *S, KSysAttrEnum A, void **Value, KDataFormatEnum Format); // KSysSetAttr
  int (*SysToString)(const ksched_t *S, std::string &Out, kbool_t IsCP); // KSysToString
  int (*OpenFile)(long StatTime, FILE **FP);                           // KStatOpenFile
  int (*OpenCompatFile)(long StatTime);                                // KStatOpenCompatFile
  int (*WritePeriodPStats)(long Time, KCalPeriodEnum Period);          // KStatWritePeriodPStats
  int (*GetFullName)(long Time, char *Name);                           // KStatGetFullName
  int (*GetFullNameSearch)(long *Time, long EndTime, char *Name);      // KStatGetFullNameSearch
  int (*SetDefaults)();                                                // KStatSetDefaults
  int (*PreInitialize)(kprofcfg_t *P);                                 // KStatPreInitialize
  int (*Initialize)();                                                 // KStatInitialize
  int (*InitializeActiveSysUsage)();                                   // KStatInitializeActiveSysUsage
  int (*Shutdown)();                                                   // KStatShutdown

  // the scheduler element of displays and the node profile (include/KSysForm.h,
  // KStatValidate.h, KStatProfile.h, KStatAttr.h, KDBStats.h)
  int (*SysToXML)(const ksched_t *S, kxml_t **EP, const int *AList, const int *CList,
                  kbool_t IsClient);                                   // KSysToXML
  int (*ValidateNPData)(const knode_t *N, knust_t *S, knust_t **Out, long Start, long End,
                        long RefTime, int Slots);                      // KStatValidateNPData
  int (*PToString)(void *const *Array, KStatObjectEnum Kind, int Count, int AIndex,
                   int SubIndex, std::string &Out);                    // KStatPToString
  int (*PToSummaryString)(void *const *Array, KStatObjectEnum Kind, int Count, int AIndex,
                          int SubIndex, std::string &Out);             // KStatPToSummaryString
  kbool_t (*IsProfileAttr)(KStatObjectEnum Kind, int AIndex);          // KStatIsProfileAttr
  int (*ReadNodeStatsRange)(kdb_t *DB, knust_t *S, const char *OName, long Length, long Start,
                            long End, char *EMsg);                     // KDBReadNodeStatsRange
  // -- job usage accounting
  int (*UpdateActiveJobUsage)(kjob_t *J, kbool_t JobOnly);             // KStatUpdateActiveJobUsage
  int (*UpdateSubmitJobUsage)(const kjob_t *J);                        // KStatUpdateSubmitJobUsage
  int (*UpdateStartJobUsage)(const kjob_t *J);                         // KStatUpdateStartJobUsage
  int (*UpdateCompletedJobUsage)(kjob_t *J, KSchedModeEnum Mode,
                                 const kbitmap_t *ProfFlags);          // KStatUpdateCompletedJobUsage
  int (*UpdateRejectedJobUsage)(const kjob_t *J, const kbitmap_t *ProfFlags); // KStatUpdateRejectedJobUsage
  int (*UpdateBFUsage)(const kjob_t *J);                               // KStatUpdateBFUsage
  int (*UpdateBacklog)(kjob_t **JobList);                              // KStatUpdateBacklog
  // -- eligible-job selection (include/KStatUtil.h, KStatClear.h)
  int (*IncrementCredUsage)(const kjob_t *J);                          // KStatIncrementCredUsage
  int (*AdjustEJob)(kjob_t *J, kpar_t *P, int Count);                  // KStatAdjustEJob
  int (*ClearUsage)(KXMLOTypeEnum OType, kbool_t Active, kbool_t Idle, kbool_t System,
                    kbool_t KeepCounts, kbool_t JobTotals);            // KStatClearUsage
};

// Registers the functions of D (copied; a null D or null members make those calls behave as
// unregistered). Start-up, before other threads run; tests.
void KStatDirSet(const kstatdir_t *D);

// Unregistered: SUCCESS for non-null arguments, nothing read.
int KStatDirFromXML(void *S, KStatObjectEnum Kind, const kxml_t *E);
// Unregistered: *EP cleared, FAILURE (no element).
int KStatDirToXML(const void *S, KStatObjectEnum Kind, kxml_t **EP, kbool_t IsClient, const int *AList);
// Unregistered: SUCCESS for a non-null text, nothing restored.
int KStatDirFromString(const char *XML, void *Target, KStatObjectEnum Kind);
// Unregistered: SUCCESS, no profile.
int KStatDirPInitialize(void *S, kbool_t Force, KStatObjectEnum Kind);
// Unregistered: SUCCESS, nothing rolled.
int KStatDirPAdjust();
// Unregistered: SUCCESS for non-null arguments, nothing read.
int KStatDirLimitFromXML(kcredl_t *L, const kxml_t *E);
// Unregistered: *EP cleared, FAILURE.
int KStatDirLimitToXML(const kcredl_t *L, kxml_t **EP, const int *AList);
// Unregistered: FAILURE, nothing set.
int KStatDirSysSetAttr(ksched_t *S, KSysAttrEnum A, void **Value, KDataFormatEnum Format);
// Unregistered: Out emptied, FAILURE.
int KStatDirSysToString(const ksched_t *S, std::string &Out, kbool_t IsCP);
// Opens the events file of StatTime's day (KStatFile.h). Unregistered: FAILURE, nothing
// opened.
int KStatDirOpenFile(long StatTime, FILE **FP);
// Opens the legacy statistics file of StatTime's day. Unregistered: FAILURE, nothing opened.
int KStatDirOpenCompatFile(long StatTime);
// Writes the profile file of a period once. Unregistered: FAILURE, nothing written.
int KStatDirWritePeriodPStats(long Time, KCalPeriodEnum Period);
// The events file name of Time's day. Unregistered: FAILURE.
int KStatDirGetFullName(long Time, char *Name);
// The first existing events file from *Time on. Unregistered: FAILURE, *Time unchanged.
int KStatDirGetFullNameSearch(long *Time, long EndTime, char *Name);
// Statistics defaults at system initialisation (KStatStart.h). Unregistered: SUCCESS, nothing
// set.
int KStatDirSetDefaults();
// Prepares the statistics when the server starts. Unregistered: SUCCESS, nothing opened.
int KStatDirPreInitialize(kprofcfg_t *P);
// Starts the statistics before the first iteration. Unregistered: SUCCESS, nothing recorded.
int KStatDirInitialize();
// The per-iteration statistics reset. Unregistered: SUCCESS, nothing cleared.
int KStatDirInitializeActiveSysUsage();
// Closes the event file at shutdown. Unregistered: SUCCESS, nothing closed.
int KStatDirShutdown();

// -- the scheduler element of displays and the node profile

// KSysToXML: the scheduler's element in *EP. Unregistered: *EP (when given) null, FAILURE.
int KStatDirSysToXML(const ksched_t *S, kxml_t **EP, const int *AList, const int *CList,
                     kbool_t IsClient);
// KStatValidateNPData: Slots intervals of node N into Out. Unregistered: FAILURE, Out untouched.
int KStatDirValidateNPData(const knode_t *N, knust_t *S, knust_t **Out, long Start, long End,
                           long RefTime, int Slots);
// KStatPToString / KStatPToSummaryString. Unregistered: Out emptied, FAILURE.
int KStatDirPToString(void *const *Array, KStatObjectEnum Kind, int Count, int AIndex,
                      int SubIndex, std::string &Out);
int KStatDirPToSummaryString(void *const *Array, KStatObjectEnum Kind, int Count, int AIndex,
                             int SubIndex, std::string &Out);
// KStatIsProfileAttr. Unregistered: FALSE.
kbool_t KStatDirIsProfileAttr(KStatObjectEnum Kind, int AIndex);
// KDBReadNodeStatsRange: node OName's intervals from the store into S. Unregistered: FAILURE,
// "statistics store not available" in EMsg (may be null).
int KStatDirReadNodeStatsRange(kdb_t *DB, knust_t *S, const char *OName, long Length, long Start,
                               long End, char *EMsg);
// -- job usage accounting (include/KStatJobUsage.h, KStatActiveUsage.h). Unregistered, each
// counts nothing and returns SUCCESS, except FAILURE for a null job where the statistics
// call refuses one (active, completed, rejected, backfill).

int KStatDirUpdateActiveJobUsage(kjob_t *J, kbool_t JobOnly);
int KStatDirUpdateSubmitJobUsage(const kjob_t *J);
int KStatDirUpdateStartJobUsage(const kjob_t *J);
int KStatDirUpdateCompletedJobUsage(kjob_t *J, KSchedModeEnum Mode, const kbitmap_t *ProfFlags);
int KStatDirUpdateRejectedJobUsage(const kjob_t *J, const kbitmap_t *ProfFlags);
int KStatDirUpdateBFUsage(const kjob_t *J);
int KStatDirUpdateBacklog(kjob_t **JobList);

// -- eligible-job selection. Unregistered: nothing is counted or cleared; SUCCESS, FAILURE
// for a null job.
int KStatDirIncrementCredUsage(const kjob_t *J);
int KStatDirAdjustEJob(kjob_t *J, kpar_t *P, int Count);
int KStatDirClearUsage(KXMLOTypeEnum OType, kbool_t Active, kbool_t Idle, kbool_t System,
                       kbool_t KeepCounts, kbool_t JobTotals);
