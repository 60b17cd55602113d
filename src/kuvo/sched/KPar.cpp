// The partition table: lookup, creation with slot reuse, defaults and destruction.
#include "KPar.h"
#include "KFSDir.h"

#include <cstdint>
#include <cstring>
#include <strings.h>

#include "KJobDir.h"
#include "KJob.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KObjectXML.h"
#include "KGMetric.h"
#include "KParCfg.h"
#include "KStat.h"
#include "KPolicy.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTok.h"
#include "PluginNodeAllocate.h"
#include "TopoAwareNodeAlloc.h"
#include "KNPrio.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Keeps partitions in the fixed table KPar, where the first byte of a slot's name tells its state:
// zero for never used, KPAR_NAME_DESTROYED for freed, another value for live. KParAdd returns an
// existing partition, or takes a slot, releases what it still holds, resets it, fills in defaults
// and then loads its configuration. KParDestroy releases a partition and marks its slot. Lookups
// step over that mark but stop at the first never used slot after slot 0, which is kept for the
// name ALL.
const char *KParFlags[] = {"[NONE]",
                           "UseMachineSpeed",
                           "UseSystemQueueTime",
                           "UseCPUTime",
                           "RejectNegPrioJobs",
                           "EnableNegJobPriority",
                           "EnablePosUserPriority",
                           "DisableMultiReqJobs",
                           "DisablePartitionRM",
                           "UseLocalMachinePriority",
                           "UseFloatingNodeLimits",
                           "FSSecondaryGroups",
                           "IgnPBSGroupList",
                           "UseTTC",
                           "WideRsvSearchAlgo",
                           "SLURMIsShared",
                           "DestroyIfEmpty",
                           "IsRemote",
                           "SharedMem",
                           nullptr};

// The closing nullptr is counted too, hence kpfLAST + 1. Raising kpfLAST without adding a name
// stops the build.
static_assert(sizeof(KParFlags) / sizeof(KParFlags[0]) == kpfLAST + 1,
              "KParFlags covers KParFlagEnum");

// Differs from the empty name on purpose: an empty name ends a table scan, so a freed slot marked
// that way would hide the live partitions after it.
#define KPAR_NAME_DESTROYED '\1'

// True when the slot holds a live partition.
static bool __KParIsLive(const kpar_t *P)
{
  return P->Name[0] != '\0' && P->Name[0] != KPAR_NAME_DESTROYED;
}

// Releases everything P owns and clears each pointer freed; the other fields stay.
static void __KParRelease(kpar_t *P)
{
  KOForgetObject(P);
  KUFree(&P->Message);
  KUFree(&P->CList);
  KUFree(&P->ConfigFile);
  KUFree(&P->QOSBucket);
  KNPrioFree(&P->RsvP);
  KLimitDestroy(P->L);
  KUFree(&P->S.StatXLoad);
  KStatPDestroy(&P->S.IStat, ksoCred, P->S.IStatCount);
  KFSDirTreeFree(&P->FSC.ShareTree);
  KMBFree(&P->MB, TRUE);
  // The list ends at its first null entry, so it has to be filled without gaps for all names to be
  // freed.
  for (int I = 0; I < KMAX_NODESET && P->NodeSetList[I] != nullptr; I++)
    KUFree(&P->NodeSetList[I]);
  KGMetricFree(&P->GMetric);
  delete P->NodeAllocationPlugin;
  // Nulled because the same slot is released again when KParAdd reuses it; deleting a null pointer
  // does nothing.
  P->NodeAllocationPlugin = nullptr;
  delete P->TANodeAlloc;
  P->TANodeAlloc = nullptr;
}

// TRUE when Name is one of the removed resource managers of KSched.RMIsGone (logged).
static bool __KParNameIsGoneRM(const char *Name)
{
  if (KUStrIsEmpty(KSched.RMIsGone))
    return false;
  // The tokens are cut from a copy, so KSched.RMIsGone keeps its full text for the next call.
  char *List = nullptr;
  if (KUStrDup(&List, KSched.RMIsGone) == FAILURE)
    return false;
  bool Gone = false;
  char *Ptr = nullptr;
  for (char *Tok = KUStrTok(List, ", \t\n", &Ptr); Tok != nullptr;
       Tok = KUStrTok(nullptr, ", \t\n", &Ptr)) {
    if (strcmp(Tok, Name) == 0) {
      KLOGEVENT(KWM_NOT_ADDING_RM, Tok);
      Gone = true;
      break;
    }
  }
  KUFree(&List);
  return Gone;
}

// The slot a new partition Name takes, or -1 when the table is full.
static int __KParFreeSlot(const char *Name)
{
  // Slot 0 is handed out without a check that it is free: KParAdd calls this only after KParFind
  // failed to find the name.
  if (strcmp(Name, "ALL") == 0)
    return 0;
  // Taking the lowest free slot from 1 up leaves no never used slot in front of a live one, which
  // the early stop in the scans relies on.
  for (int I = 1; I < KMAX_PAR; I++) {
    if (!__KParIsLive(&KPar[I]))
      return I;
  }
  return -1;
}

int KParFind(const char *PName, kpar_t **PP)
{
  if (PP != nullptr)
    *PP = nullptr;
  if (KUStrIsEmpty(PName))
    return FAILURE;

  // Slot 0 is looked at on its own: partitions made before "ALL" must still be found.
  for (int I = 0; I < KMAX_PAR; I++) {
    kpar_t *P = &KPar[I];
    if (P->Name[0] == '\0') {
      if (I == 0)
        continue;
      break;
    }
    if (P->Name[0] == KPAR_NAME_DESTROYED || strcmp(P->Name, PName) != 0)
      continue;
    if (PP != nullptr)
      *PP = P;
    return SUCCESS;
  }
  return FAILURE;
}

int KParAdd(const char *PName, kpar_t **PP)
{
  if (PP != nullptr)
    *PP = nullptr;
  if (KUStrIsEmpty(PName) || strlen(PName) > KMAX_NAME)
    return FAILURE;
  // Tested before the lookup, so a name on the removed list fails even if a partition of that name
  // exists.
  if (__KParNameIsGoneRM(PName))
    return FAILURE;

  kpar_t *P = nullptr;
  // An existing partition is returned as it stands; neither its defaults nor its configuration is
  // applied again.
  if (KParFind(PName, &P) == SUCCESS) {
    if (PP != nullptr)
      *PP = P;
    return SUCCESS;
  }

  int Slot = __KParFreeSlot(PName);
  if (Slot < 0) {
    // Written only while null, so it keeps the name of the first partition that found the table
    // full.
    if (KSched.OFOID[kxoPar] == nullptr)
      KUStrDup(&KSched.OFOID[kxoPar], PName);
    return FAILURE;
  }
  P = &KPar[Slot];

  if (strcasecmp(PName, "shared") == 0 && KSched.SharedPtIndex < 0)
    KSched.SharedPtIndex = Slot;

  // Must come before the assignment below, which would overwrite the owned pointers and lose their
  // memory.
  __KParRelease(P);
  *P = kpar_t{};

  P->Index = Slot;
  KUStrCpy(P->Name, PName, sizeof(P->Name));
  KPUInitialize(&P->L.ActivePolicy);
  memset(P->L.MaxNodesPerJob, 0xff, sizeof(P->L.MaxNodesPerJob));
  P->S.OType = kxoPar;
  P->S.Index = -1;
  // Needed before KParSetDefaults, which fills the buckets only when this pointer is set.
  P->QOSBucket = (krsv_bucket_t *)kucalloc(__FILE__, __LINE__, KMAX_RSVBUCKET, sizeof(krsv_bucket_t));
  if (KPUCreate(&P->L.IdlePolicy) == FAILURE || KPUCreate(&P->L.JobPolicy) == FAILURE ||
      P->S.InitXLoad() == FAILURE || P->QOSBucket == nullptr) {
    // A half-made partition must not be found: the slot reads as destroyed.
    __KParRelease(P);
    P->Name[0] = KPAR_NAME_DESTROYED;
    return FAILURE;
  }

  // Defaults go first; in the other order they would overwrite what the configuration has just
  // set.
  KParSetDefaults(P);
  KParLoadConfig(P, nullptr);

  if (PP != nullptr)
    *PP = P;
  return SUCCESS;
}

// The priority weights of FSC: slot 0 holds the global ones, every other partition marks its
// weights unset so that the global ones apply until configured.
static void __KParSetPrioDefaults(kpar_t *P)
{
  kfsc_t *C = &P->FSC;
  for (long &V : C->PCC)
    V = 0;
  for (long &V : C->PSC)
    V = 0;
  // The branch depends on P->Index, so KParAdd has to set the index before it asks for defaults.
  if (P->Index != 0) {
    for (long &W : C->PCW)
      W = KPRIO_WEIGHT_UNSET;
    for (long &W : C->PSW)
      W = KPRIO_WEIGHT_UNSET;
    P->RsvPolicy = krpDefault;
    return;
  }

  P->RsvPolicy = krpCurrentHighest;
  for (long &W : C->PCW)
    W = 1;
  for (long &W : C->PSW)
    W = 0;
  // The loop above has to run first: entries named from here on replace its 0, and those not named
  // stay 0.
  C->PSW[kpsSQT] = 1;
  C->PSW[kpsSUPrio] = 1;
  for (int I : {kpsCU, kpsCG, kpsCA, kpsCQ, kpsCC})
    C->PSW[I] = 1;
  for (int I : {kpsFU, kpsFG, kpsFA, kpsFQ, kpsFC})
    C->PSW[I] = 1000;
  C->XFMinWCLimit = 0;
  C->FSPolicy = kfspNONE;
  C->FSInterval = 43200;
  C->FSDepth = 8;
  C->FSDecay = 1.0;
}

int KParSetDefaults(kpar_t *P)
{
  if (P == nullptr)
    return FAILURE;

  P->BFPolicy = kbfFirstFit;
  P->BFDepth = 0;
  P->BFProcFactor = 0;
  P->BFMaxSchedules = 10000;
  P->BFMetric = kbfmProcs;

  P->JobPrioAccrualPolicy = kjpapAccrue;
  P->VWConflictPolicy = kvwcpNONE;
  P->NAvailPolicy[0] = krapCombined;
  P->PreemptionAlgo = kpalgPreempteeCentric;

  // Only row 1 of the two policy tables gets a default here, while the multiplier has one value
  // per resource.
  for (int T = 0; T < krlLAST; T++) {
    P->ResourceLimitPolicy[1][T] = krlpNONE;
    bmset(&P->ResourceLimitViolationActionBM[1][T], krlaRequeue);
    P->ResourceLimitMultiplier[T] = 1.1;
  }

  P->UntrackedProcFactor = 1.2;
  P->AdminMinSTime = 60;
  P->JobMinSTime = 0;

  P->NodeSetDelay = 0;
  P->NodeSetPolicy = krssNONE;
  P->NodeSetIsOptional = TRUE;
  P->NodeSetAttribute = krstNONE;
  P->NodeSetPriorityType = krspFirstFit;

  P->MaxJobStartTime = (int)KMAX_TIME;
  P->NAllocPolicy = knalNONE;
  P->ARFPolicy = karfNONE;
  P->DistPolicy = ktdDefault;

  P->JobRetryTime = 60;
  P->RsvRetryTime = 60;
  P->RsvTType = krttNONE;
  P->RsvTValue = 0;

  P->FSScalingFactor = 1.0;
  P->MigrateTime = (unsigned long)KSched.Time;
  P->QTWeight = 1.0;
  P->NPWeight = 1.0;
  P->ATWeight = 0.0;

  // Every bucket is emptied, then bucket 0 alone becomes DEFAULT with depth 1; the others keep
  // depth 0.
  if (P->QOSBucket != nullptr) {
    for (int B = 0; B < KMAX_RSVBUCKET; B++) {
      krsv_bucket_t *QB = &P->QOSBucket[B];
      QB->Name[0] = '\0';
      QB->List[0] = nullptr;
      QB->RsvDepth = 0;
    }
    KUStrCpy(P->QOSBucket[0].Name, "DEFAULT", sizeof(P->QOSBucket[0].Name));
    // The first entry's value KMAX_RSVBUCKET is the mark for "every QoS", not a record.
    P->QOSBucket[0].List[0] = reinterpret_cast<kqos_t *>(static_cast<intptr_t>(KMAX_RSVBUCKET));
    P->QOSBucket[0].List[1] = nullptr;
    P->QOSBucket[0].RsvDepth = 1;
  }

  P->NodeBusyStateDelayTime = 60;
  P->NodeDownStateDelayTime = -1;
  P->NodeDrainStateDelayTime = 10800;

  // Only slot 0 owns this allocator. The old one is deleted first, so that calling this function
  // again on the same partition does not leak it.
  if (P->Index == 0) {
    delete P->TANodeAlloc;
    P->TANodeAlloc = CreateTopoAwareNodeAlloc(knalLastAvailable);
  }

  bmclear(&P->F.PAL);
  bmsetall(&P->F.PAL, KMAX_PAR);
  // Only the address of slot 1 is taken, so this holds even when no partition lives there yet.
  P->F.PDef = &KPar[1];
  P->F.QDef[0] = &KQOS[0];
  bmclear(&P->F.QAL);
  bmclear(&P->F.JobFlags);

  __KParSetPrioDefaults(P);
  return SUCCESS;
}

// The caller's pointer is not cleared: *PP still points at the slot, which now reads as destroyed.
int KParDestroy(kpar_t **PP)
{
  if (PP == nullptr || *PP == nullptr)
    return FAILURE;
  kpar_t *P = *PP;

  __KParRelease(P);

  // A partition's bit must not name a later partition that reuses the slot.
  if (P->Index >= 0) {
    job_iter Iter;
    kjob_t *J = nullptr;
    KJobDirIterInit(&Iter);
    while (KJobDirTableIterate(&Iter, &J) == SUCCESS) {
      bmunset(&J->PAL, P->Index);
      bmunset(&J->CurrentPAL, P->Index);
      bmunset(&J->SpecPAL, P->Index);
      bmunset(&J->SysPAL, P->Index);
    }
  }

  // Only the first byte of the name changes. Index and the other plain fields keep their old
  // values until KParAdd resets the slot.
  P->Name[0] = KPAR_NAME_DESTROYED;
  return SUCCESS;
}

// Uses the same scan as KParFind. The slots end up marked as destroyed, not blank, and each
// destroyed partition's bit is taken out of the jobs' sets.
int KParFreeTable()
{
  for (int I = 0; I < KMAX_PAR; I++) {
    kpar_t *P = &KPar[I];
    if (P->Name[0] == '\0') {
      if (I == 0)
        continue;
      break;
    }
    if (P->Name[0] == KPAR_NAME_DESTROYED)
      continue;
    KParDestroy(&P);
  }
  return SUCCESS;
}

// Visits every slot whatever its name and leaves it blank, so a later scan finds an empty table.
// Unlike KParFreeTable it does not touch the partition bits held by jobs.
void KParReset()
{
  for (kpar_t &P : KPar) {
    __KParRelease(&P);
    P = kpar_t{};
  }
}
