// The statistics library's functions as registered for the lower libraries.
#include "KStatDir.h"

#include "KStatLock.h"
#include "KUStr.h"
#include "kuvo-job.h"
#include "kuvo-db.h"

// Starts out with null members, which select the fallback in each wrapper. Wrappers that would
// hand back text, XML, a file or a name then return FAILURE, while set-up, shutdown and usage
// updates mostly report success so that their callers carry on.
static kstatdir_t __D{};

// Copies the table, so D may be a temporary. A null D brings all the fallbacks back. No lock is
// taken here, so the table has to be set while no other thread is calling the wrappers.
void KStatDirSet(const kstatdir_t *D)
{
  __D = (D != nullptr) ? *D : kstatdir_t{};
}

int KStatDirFromXML(void *S, KStatObjectEnum Kind, const kxml_t *E)
{
  if (__D.FromXML != nullptr) {
    // The guard is released only after FromXML has returned, so readers do not see a half-filled
    // record. Guards nest within a thread by a depth count, so a caller that already holds one
    // does not block itself here.
    KStatWriteGuard Hold; // the record may be one request handlers read
    return __D.FromXML(S, Kind, E);
  }
  // Success here means only that both pointers were given; S is not changed.
  return (S != nullptr && E != nullptr) ? SUCCESS : FAILURE;
}

int KStatDirToXML(const void *S, KStatObjectEnum Kind, kxml_t **EP, kbool_t IsClient, const int *AList)
{
  if (__D.ToXML != nullptr)
    return __D.ToXML(S, Kind, EP, IsClient, AList);
  // Clears the caller's pointer so that it does not go on to use or release an element left from
  // an earlier call.
  if (EP != nullptr)
    *EP = nullptr;
  return FAILURE;
}

int KStatDirFromString(const char *XML, void *Target, KStatObjectEnum Kind)
{
  if (__D.FromString != nullptr) {
    // Target is written while the text is parsed, so the lock covers the whole call, as in
    // KStatDirFromXML.
    KStatWriteGuard Hold;
    return __D.FromString(XML, Target, Kind);
  }
  // Only the text is checked; Target is neither tested nor written on this path.
  return (XML != nullptr) ? SUCCESS : FAILURE;
}

int KStatDirPInitialize(void *S, kbool_t Force, KStatObjectEnum Kind)
{
  if (__D.PInitialize != nullptr)
    return __D.PInitialize(S, Force, Kind);
  // S is left as it is, even with Force set.
  return SUCCESS;
}

int KStatDirPAdjust()
{
  if (__D.PAdjust != nullptr)
    return __D.PAdjust();
  return SUCCESS;
}

int KStatDirLimitFromXML(kcredl_t *L, const kxml_t *E)
{
  if (__D.LimitFromXML != nullptr)
    return __D.LimitFromXML(L, E);
  return (L != nullptr && E != nullptr) ? SUCCESS : FAILURE;
}

int KStatDirLimitToXML(const kcredl_t *L, kxml_t **EP, const int *AList)
{
  if (__D.LimitToXML != nullptr)
    return __D.LimitToXML(L, EP, AList);
  if (EP != nullptr)
    *EP = nullptr;
  return FAILURE;
}

int KStatDirSysSetAttr(ksched_t *S, KSysAttrEnum A, void **Value, KDataFormatEnum Format)
{
  if (__D.SysSetAttr != nullptr)
    return __D.SysSetAttr(S, A, Value, Format);
  return FAILURE;
}

int KStatDirSysToString(const ksched_t *S, std::string &Out, kbool_t IsCP)
{
  if (__D.SysToString != nullptr)
    return __D.SysToString(S, Out, IsCP);
  // Out is emptied so that a caller that ignores the result does not print the text of an earlier
  // call.
  Out.clear();
  return FAILURE;
}

int KStatDirOpenFile(long StatTime, FILE **FP)
{
  if (__D.OpenFile != nullptr)
    return __D.OpenFile(StatTime, FP);
  // FP is not written on this path, so the caller must look at the result before using the file.
  return FAILURE;
}

int KStatDirOpenCompatFile(long StatTime)
{
  if (__D.OpenCompatFile != nullptr)
    return __D.OpenCompatFile(StatTime);
  return FAILURE;
}

int KStatDirWritePeriodPStats(long Time, KCalPeriodEnum Period)
{
  if (__D.WritePeriodPStats != nullptr)
    return __D.WritePeriodPStats(Time, Period);
  return FAILURE;
}

int KStatDirGetFullName(long Time, char *Name)
{
  if (__D.GetFullName != nullptr)
    return __D.GetFullName(Time, Name);
  // Name keeps its old content, so it must not be read after a failure.
  return FAILURE;
}

int KStatDirGetFullNameSearch(long *Time, long EndTime, char *Name)
{
  if (__D.GetFullNameSearch != nullptr)
    return __D.GetFullNameSearch(Time, EndTime, Name);
  // Neither Time nor Name is changed, so a caller that steps through files by repeating the call
  // must stop on FAILURE or it would loop on the same time.
  return FAILURE;
}

int KStatDirSetDefaults()
{
  if (__D.SetDefaults != nullptr)
    return __D.SetDefaults();
  return SUCCESS;
}

int KStatDirPreInitialize(kprofcfg_t *P)
{
  if (__D.PreInitialize != nullptr)
    return __D.PreInitialize(P);
  return SUCCESS;
}

int KStatDirInitialize()
{
  if (__D.Initialize != nullptr)
    return __D.Initialize();
  // Set-up and shutdown succeed with nothing registered, so a program without the statistics
  // functions can run the same start and stop sequence.
  return SUCCESS;
}

int KStatDirInitializeActiveSysUsage()
{
  if (__D.InitializeActiveSysUsage != nullptr)
    return __D.InitializeActiveSysUsage();
  return SUCCESS;
}

int KStatDirShutdown()
{
  if (__D.Shutdown != nullptr)
    return __D.Shutdown();
  return SUCCESS;
}

int KStatDirSysToXML(const ksched_t *S, kxml_t **EP, const int *AList, const int *CList,
                     kbool_t IsClient)
{
  if (__D.SysToXML != nullptr)
    return __D.SysToXML(S, EP, AList, CList, IsClient);
  if (EP != nullptr)
    *EP = nullptr;
  return FAILURE;
}

int KStatDirValidateNPData(const knode_t *N, knust_t *S, knust_t **Out, long Start, long End,
                           long RefTime, int Slots)
{
  if (__D.ValidateNPData != nullptr)
    return __D.ValidateNPData(N, S, Out, Start, End, RefTime, Slots);
  // Out is not set here; its value means something only after SUCCESS.
  return FAILURE;
}

int KStatDirPToString(void *const *Array, KStatObjectEnum Kind, int Count, int AIndex,
                      int SubIndex, std::string &Out)
{
  if (__D.PToString != nullptr)
    return __D.PToString(Array, Kind, Count, AIndex, SubIndex, Out);
  Out.clear();
  return FAILURE;
}

int KStatDirPToSummaryString(void *const *Array, KStatObjectEnum Kind, int Count, int AIndex,
                             int SubIndex, std::string &Out)
{
  if (__D.PToSummaryString != nullptr)
    return __D.PToSummaryString(Array, Kind, Count, AIndex, SubIndex, Out);
  Out.clear();
  return FAILURE;
}

kbool_t KStatDirIsProfileAttr(KStatObjectEnum Kind, int AIndex)
{
  // With no table no attribute counts as a profile one, whatever Kind and AIndex are.
  return (__D.IsProfileAttr != nullptr) ? __D.IsProfileAttr(Kind, AIndex) : FALSE;
}

int KStatDirReadNodeStatsRange(kdb_t *DB, knust_t *S, const char *OName, long Length, long Start,
                               long End, char *EMsg)
{
  if (__D.ReadNodeStatsRange != nullptr)
    return __D.ReadNodeStatsRange(DB, S, OName, Length, Start, End, EMsg);
  // EMsg may be null. When it is given, KMAX_LINE is passed as its size, so the caller's buffer
  // must have at least that much room.
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "statistics store not available", KMAX_LINE);
  return FAILURE;
}

int KStatDirUpdateActiveJobUsage(kjob_t *J, kbool_t JobOnly)
{
  if (__D.UpdateActiveJobUsage != nullptr)
    return __D.UpdateActiveJobUsage(J, JobOnly);
  // Even with nothing to update, a null job is reported as a failure, so that mistake shows up in
  // programs without the statistics library too.
  return (J != nullptr) ? SUCCESS : FAILURE;
}

int KStatDirUpdateSubmitJobUsage(const kjob_t *J)
{
  if (__D.UpdateSubmitJobUsage != nullptr)
    return __D.UpdateSubmitJobUsage(J);
  // J is not tested on this path, nor in KStatDirUpdateStartJobUsage; a null job gives SUCCESS in
  // both, unlike in the completed and rejected cases.
  return SUCCESS;
}

int KStatDirUpdateStartJobUsage(const kjob_t *J)
{
  if (__D.UpdateStartJobUsage != nullptr)
    return __D.UpdateStartJobUsage(J);
  return SUCCESS;
}

int KStatDirUpdateCompletedJobUsage(kjob_t *J, KSchedModeEnum Mode, const kbitmap_t *ProfFlags)
{
  if (__D.UpdateCompletedJobUsage != nullptr)
    return __D.UpdateCompletedJobUsage(J, Mode, ProfFlags);
  return (J != nullptr) ? SUCCESS : FAILURE;
}

int KStatDirUpdateRejectedJobUsage(const kjob_t *J, const kbitmap_t *ProfFlags)
{
  if (__D.UpdateRejectedJobUsage != nullptr)
    return __D.UpdateRejectedJobUsage(J, ProfFlags);
  return (J != nullptr) ? SUCCESS : FAILURE;
}

int KStatDirUpdateBFUsage(const kjob_t *J)
{
  if (__D.UpdateBFUsage != nullptr)
    return __D.UpdateBFUsage(J);
  return (J != nullptr) ? SUCCESS : FAILURE;
}

int KStatDirUpdateBacklog(kjob_t **JobList)
{
  if (__D.UpdateBacklog != nullptr)
    return __D.UpdateBacklog(JobList);
  // The backlog figures stay as they were; JobList is not read.
  return SUCCESS;
}

int KStatDirIncrementCredUsage(const kjob_t *J)
{
  if (__D.IncrementCredUsage != nullptr)
    return __D.IncrementCredUsage(J);
  return (J != nullptr) ? SUCCESS : FAILURE;
}

int KStatDirAdjustEJob(kjob_t *J, kpar_t *P, int Count)
{
  if (__D.AdjustEJob != nullptr)
    return __D.AdjustEJob(J, P, Count);
  return (J != nullptr) ? SUCCESS : FAILURE;
}

int KStatDirClearUsage(KXMLOTypeEnum OType, kbool_t Active, kbool_t Idle, kbool_t System,
                       kbool_t KeepCounts, kbool_t JobTotals)
{
  if (__D.ClearUsage != nullptr)
    return __D.ClearUsage(OType, Active, Idle, System, KeepCounts, JobTotals);
  // No counter is cleared on this path, whatever the switches ask for.
  return SUCCESS;
}
