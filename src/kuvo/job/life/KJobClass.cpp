// Class selection, remapping, class defaults and class job limits (include/KJobClass.h).
#include "KJobClass.h"

#include <cstring>
#include <string>

#include "KClass.h"
#include "KJobCL.h"
#include "KJobGRes.h"
#include "KJobPar.h"
#include "KJobState.h"
#include "KJobTemplateLimit.h"
#include "KLog.h"
#include "KMessages.h"
#include "KParAccess.h"
#include "KRMDir.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTimer.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Chooses a job's class, moves jobs out of the remap class, fills in class defaults and tests a
// job against class limits. KJobGetClass drives the selection: it settles a class from the job or
// the default chain, and when that is the remap class it calls KJobSelectClass, which compares the
// job's figures with candidate classes and hands the winner to KJobSetClass.
// KJobApplyClassDefaults and KJobCheckClassJLimits are separate entry points that read the
// templates hanging from a class. The table declared here holds requirement callbacks that stay
// empty until KJobClassSetReqFns installs them, so the code that uses them tests for null first.
static kjobclassreqfns_t __KJobClassReqFns{};

// -- the figures a remap test compares

// What a job asks for, or what a minimum or maximum template allows.
struct kjcfig_t {
  // Zero means "no bound" in a template's figures, except for GPUs, where GPUBound decides.
  int Procs = 0;
  int Nodes = 0;
  long WC = 0;
  int GPUs = 0;
  bool GPUBound = false; // a template bounds GPUs only when it names them explicitly
  int TPN = 0;
};

// G is the generic resource index of GPUs as looked up by KJobSelectClass. A job without a first
// requirement, or an index that is not positive, counts as zero GPUs.
static int __KJCGPUs(const kjob_t *J, int G)
{
  return (J->Req[0] != nullptr && G > 0) ? J->Req[0]->DRes.GenericRes.GetIndexCount(G) : 0;
}

// The job side takes its processors from TotalProcCount, while the template side below uses
// Request.TC, so the two figures compared as Procs come from different fields.
static kjcfig_t __KJCJobFigures(const kjob_t *J, int G)
{
  kjcfig_t F;
  F.Procs = J->TotalProcCount;
  F.Nodes = J->Request.NC;
  F.WC = J->SpecWCLimit[0];
  F.GPUs = __KJCGPUs(J, G);
  F.TPN = (J->Req[0] != nullptr) ? J->Req[0]->TasksPerNode : 0;
  return F;
}

// A class without this template yields the zeroed struct, which the comparisons read as no limits
// at all, so callers need no null test of their own.
static kjcfig_t __KJCTemplateFigures(const kjob_t *T, int G)
{
  kjcfig_t F;
  if (T == nullptr)
    return F;
  F.Procs = T->Request.TC;
  F.Nodes = T->Request.NC;
  F.WC = T->SpecWCLimit[0];
  // The flag separates "names zero GPUs" from "says nothing about GPUs". A maximum template that
  // names zero refuses a job asking for 1, since 0 < 1, whereas an unflagged one lets it pass.
  F.GPUBound = bmisset(&T->IFlags, kjifPBSGPUSSpecified) == TRUE;
  F.GPUs = F.GPUBound ? __KJCGPUs(T, G) : 0;
  F.TPN = (T->Req[0] != nullptr) ? T->Req[0]->TasksPerNode : 0;
  return F;
}

// Guards __KJCFeaturesMatch, which reads T->Req[0] without a test; call this first and go on only
// when it returns true.
static bool __KJCHasFeatures(const kjob_t *T)
{
  return T != nullptr && T->Req[0] != nullptr && bmisclear(&T->Req[0]->ReqFBM) == FALSE;
}

// J's first-requirement features satisfy template T's.
static bool __KJCFeaturesMatch(const kjob_t *J, const kjob_t *T)
{
  // Stands in for the features of a job without requirements, so the subset test still gets a
  // valid bitmap.
  static const kbitmap_t None{};
  const kbitmap_t *Have = (J->Req[0] != nullptr) ? &J->Req[0]->ReqFBM : &None;
  return KAttrSubset(Have, &T->Req[0]->ReqFBM, T->Req[0]->ReqFMode) == TRUE;
}

// The minimum template lists users and J's user is not among them.
static bool __KJCUserRefused(const kjob_t *J, const kjob_t *Min)
{
  // A job without a user is not refused, even when the template does list users.
  if (J->Credential.U == nullptr || Min == nullptr)
    return false;
  bool HasUsers = false;
  for (const kacl_t *E = Min->RequiredCredList; E != nullptr; E = E->Next) {
    // Entries of other kinds do not count, so a list holding just group or account entries refuses
    // nobody. Names are compared case-sensitively.
    if (E->Type != kaUser || E->Name == nullptr)
      continue;
    HasUsers = true;
    if (strcmp(E->Name, J->Credential.U->Name) == 0)
      return false;
  }
  return HasUsers;
}

static bool __KJCInteractive(const kjob_t *T)
{
  return T != nullptr && bmisset(&T->Flags, kjfInteractive) == TRUE;
}

// The reason remap candidate C refuses J, or "" when it fits. Tests run in a fixed order and
// the first failing one is the reason (traced by the caller).
static std::string __KJCRemapRefusal(const kjob_t *J, const kclass_t *C, const kjcfig_t &JF,
                                     int G)
{
  // Index 0 holds the class-wide templates; the slots for single partitions play no part in
  // remapping.
  const kjob_t *Min = C->L.JobMinimums[0];
  const kjob_t *Max = C->L.JobMaximums[0];
  const kjcfig_t Lo = __KJCTemplateFigures(Min, G);
  const kjcfig_t Hi = __KJCTemplateFigures(Max, G);
  char B[KMAX_LINE];
  // The arguments are passed to snprintf unchecked, so their types must agree with the format: int
  // for %d, long for %ld. That is why the tasks-per-node figures are cast below.
  auto Say = [&](const char *Fmt, auto A, auto Bv) {
    snprintf(B, sizeof(B), Fmt, A, Bv);
    return std::string(B);
  };
  if (Lo.GPUBound && JF.GPUs < Lo.GPUs)
    return Say("too few gpus - %d < %d", JF.GPUs, Lo.GPUs);
  if (Lo.Procs >= 1 && JF.Procs < Lo.Procs)
    return Say("too few procs - %d < %d", JF.Procs, Lo.Procs);
  // A job that states no node count (0) skips the minimum; otherwise a job giving processors alone
  // would fail any class with a node minimum.
  if (Lo.Nodes > 0 && JF.Nodes > 0 && JF.Nodes < Lo.Nodes)
    return Say("too few nodes - %d < %d", JF.Nodes, Lo.Nodes);
  if (Hi.GPUBound && Hi.GPUs < JF.GPUs)
    return Say("too many gpus - %d > %d", JF.GPUs, Hi.GPUs);
  // With a maximum of 8, a job of 16 processors gives "too many procs - 16 > 8", while one of
  // exactly 8 passes: both ends of a range are inclusive.
  if (Hi.Procs > 0 && Hi.Procs < JF.Procs)
    return Say("too many procs - %d > %d", JF.Procs, Hi.Procs);
  if (Hi.Nodes > 0 && Hi.Nodes < JF.Nodes)
    return Say("too many nodes - %d > %d", JF.Nodes, Hi.Nodes);
  if (Hi.WC != 0 && Hi.WC < JF.WC)
    return Say("job too long - %ld > %ld", JF.WC, Hi.WC);
  if (Lo.WC != 0 && Lo.WC > JF.WC)
    return Say("job too short - %ld < %ld", JF.WC, Lo.WC);
  if (__KJCHasFeatures(Min) && !__KJCFeaturesMatch(J, Min))
    return "missing features";
  // Tasks per node are compared when both sides give a value; zero on either side skips the test.
  if (Hi.TPN > 0 && JF.TPN > 0 && JF.TPN > Hi.TPN)
    return Say("TPN too high - %ld > %ld", (long)JF.TPN, (long)Hi.TPN);
  if (Lo.TPN > 0 && JF.TPN > 0 && JF.TPN < Lo.TPN)
    return Say("TPN too low - %ld < %ld", (long)JF.TPN, (long)Lo.TPN);
  // Features in the maximum template work in reverse to those in the minimum: a job that matches
  // them is turned away.
  if (__KJCHasFeatures(Max) && __KJCFeaturesMatch(J, Max))
    return "possesses excluded features";
  if (__KJCUserRefused(J, Min))
    return "not in user list";
  const bool Interactive = bmisset(&J->Flags, kjfInteractive) == TRUE;
  // An interactive flag on the maximum template bars interactive jobs, and one on the minimum
  // template demands them. A class with neither takes both kinds.
  if (Interactive && __KJCInteractive(Max))
    return "job requests exclusive flag";
  if (!Interactive && __KJCInteractive(Min))
    return "job does not have required flag";
  return "";
}

// The submitting manager's default class may take a job without class: the size and wall
// time bounds (tasks per node are not tested here), then the feature, user and interactive
// tests of the remap candidates.
static bool __KJCDefaultRMClassFits(const kjob_t *J, const kclass_t *C, const kjcfig_t &JF,
                                    int G)
{
  const kjob_t *Min = C->L.JobMinimums[0];
  const kjob_t *Max = C->L.JobMaximums[0];
  const kjcfig_t Lo = __KJCTemplateFigures(Min, G);
  const kjcfig_t Hi = __KJCTemplateFigures(Max, G);
  if ((Lo.Procs > 0 && JF.Procs < Lo.Procs) || (Hi.Procs > 0 && JF.Procs > Hi.Procs))
    return false;
  if ((JF.Nodes > 0 && Lo.Nodes > 0 && JF.Nodes < Lo.Nodes) ||
      (Hi.Nodes > 0 && JF.Nodes > Hi.Nodes))
    return false;
  if (Lo.WC != 0 && JF.WC < Lo.WC)
    return false;
  if ((Lo.GPUBound && JF.GPUs < Lo.GPUs) || (Hi.GPUBound && JF.GPUs > Hi.GPUs))
    return false;
  if (Hi.WC != 0 && JF.WC > Hi.WC)
    return false;
  if (__KJCHasFeatures(Min)) {
    if (!__KJCFeaturesMatch(J, Min))
      return false;
    KLOG(3, fSCHED, klTRACE2,
         "default rm class %s acceptable as remap class for job %s (feature match)\n", C->Name,
         J->Name);
  }
  if (__KJCHasFeatures(Max) && __KJCFeaturesMatch(J, Max))
    return false;
  if (__KJCUserRefused(J, Min))
    return false;
  const bool Interactive = bmisset(&J->Flags, kjfInteractive) == TRUE;
  if ((Interactive && __KJCInteractive(Max)) || (!Interactive && __KJCInteractive(Min)))
    return false;
  KLOG(3, fSCHED, klTRACE2,
       "default rm class %s acceptable as remap class for job %s (no features)\n", C->Name,
       J->Name);
  return true;
}

// Classes are matched by name rather than by pointer. Without a configured remap class the answer
// is false for any class, which turns remapping off in KJobGetClass.
static bool __KJCIsRemapClass(const kclass_t *C)
{
  return C != nullptr && KSched.RemapC != nullptr && strcmp(C->Name, KSched.RemapC->Name) == 0;
}

// Returns the first class that fits, not the best one, so the order of the list or class table
// sets the preference. Null means that no candidate took the job.
static kclass_t *__KJCFindRemap(const kjob_t *J, const kjcfig_t &JF, int G)
{
  // Applies to a job with no class yet. KJobGetClass calls in with the remap class already set, so
  // that path goes straight to the candidates below.
  if (J->Credential.C == nullptr && KSched.RemapC != nullptr) {
    // A job that names no submitting manager is treated as if it came from the first one in the
    // table.
    const krm_t *R = (J->SubmitRM != nullptr) ? J->SubmitRM : &KRM[0];
    kclass_t *D = R->DefaultC;
    if (D != nullptr && D->FType != kqftRouting && !__KJCIsRemapClass(D) &&
        __KJCDefaultRMClassFits(J, D, JF, G))
      return D;
  }
  // One entry in the configured list is enough to restrict the search to that list; the class
  // table is then not consulted, even if nothing in the list fits.
  const bool UseList = KSched.RemapCList[0] != nullptr;
  for (int I = 0;; I++) {
    kclass_t *C = nullptr;
    if (UseList) {
      if (I >= KMAX_REMAPCLASS || KSched.RemapCList[I] == nullptr)
        break;
      C = KSched.RemapCList[I];
    } else {
      // The scan starts at table index 2, leaving out the first two slots, and ends at the first
      // unnamed slot, so a gap in the table would hide the classes behind it.
      if (I + 2 >= KMAX_CLASS || KClass[I + 2].Name[0] == '\0')
        break;
      C = &KClass[I + 2];
    }
    // The remap class must not be its own answer, or the job would stay where it is.
    if (__KJCIsRemapClass(C))
      continue;
    KLOG(3, fSCHED, klTRACE2, "checking class %s as remap for job %s\n", C->Name, J->Name);
    const std::string Why = __KJCRemapRefusal(J, C, JF, G);
    if (Why.empty())
      return C;
    KLOG(3, fSCHED, klTRACE2, "class %s rejected for job %s remap (%s)\n", C->Name, J->Name,
         Why.c_str());
  }
  return nullptr;
}

// -- class defaults helpers

// Copies the trigger list of a defaults job into *Dst and makes each valid copy J's own.
static void __KJCCopyTList(kjob_t *J, const karray_t *Src, karray_t **Dst, bool IsProlog)
{
  if (Src == nullptr || Src->NumItems <= 0)
    return;
  KTListDirCopy(Src, Dst, FALSE);
  // Set as soon as the source list has entries, before the copy itself is examined.
  if (IsProlog)
    bmset(&J->IFlags, kjifProlog);
  if (*Dst == nullptr)
    return;
  ktrig_t **T = static_cast<ktrig_t **>(static_cast<void *>((*Dst)->Array));
  for (int I = 0; I < (*Dst)->NumItems; I++) {
    if (T[I] == nullptr || KTrigIsValid(T[I]) == FALSE)
      continue;
    // The copies come from a template, so owner type, owner and name must be pointed at this job;
    // otherwise they would still refer to the defaults job.
    T[I]->OType = kxoJob;
    T[I]->O = J;
    KUStrDup(&T[I]->Name, J->Name);
    // Prologue triggers get the current scheduler time as their event time; epilogue triggers keep
    // what was copied.
    if (IsProlog)
      T[I]->ETime = KSched.Time;
  }
}

static void __KJCApplyGRes(kjob_t *J, const kjob_t *DefJ)
{
  const kreq_t *DRQ = (DefJ != nullptr) ? DefJ->Req[0] : nullptr;
  kreq_t *RQ = J->Req[0];
  // All or nothing: one generic resource on the job's first requirement keeps out the whole
  // default set, so defaults are never merged with what the job asked for.
  if (DRQ == nullptr || RQ == nullptr || DRQ->DRes.GenericRes.IsEmpty() ||
      !RQ->DRes.GenericRes.IsEmpty())
    return;
  // Generic resource indexes start at 1, and the scan is bounded both by the count in use and by
  // the size of the name table.
  for (int G = 1; G <= KSched.GResCount && G < KGRes.Size; G++) {
    const int Count = DRQ->DRes.GenericRes.GetIndexCount(G);
    if (Count <= 0)
      continue;
    const char *Name = KGRes.Name[G];
    if (KJobAddRequiredGRes(J, Name, Count, kxaGRes, FALSE, FALSE, nullptr) == FAILURE) {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "cannot add required resource '%s'", Name);
      // The first failure puts the job on batch hold and ends the loop. Resources added before it
      // stay, and the caller is not told, so it goes on to the partitions.
      KJobSetHold(J, khBatch, 0, khrNoResources, Msg);
      return;
    }
  }
}

static void __KJCApplyPartitions(kjob_t *J, const kclass_t *C)
{
  if (C->Partition == nullptr || C->Partition[0] == '\0')
    return;
  // The global partition counts when the list names it as a whole item: a partition "SMALL"
  // does not name "ALL".
  bool All = strcasecmp(C->Partition, "ALL") == 0;
  const std::string List = C->Partition;
  // With a global partition named "ALL" and the list "SMALL:ALL", the first item spans 0 to 5 and
  // differs, then At becomes 6 and the item from 6 to 9 matches. Empty items between adjacent
  // separators are skipped by End > At.
  for (size_t At = 0; !All && At < List.size();) {
    size_t End = List.find_first_of(",:;[] ", At);
    if (End == std::string::npos)
      End = List.size();
    All = End > At && KPar[0].Name[0] != '\0' && List.compare(At, End - At, KPar[0].Name) == 0;
    At = End + 1;
  }
  // The system mask is opened to all partitions first, leaving the class's restriction to SpecPAL.
  // KJobGetPAL then works out PAL from both, so it has to run after them.
  bmclear(&J->SysPAL);
  for (int P = 0; P < KMAX_PAR; P++)
    bmset(&J->SysPAL, P);
  if (All) {
    bmcopy(&J->SpecPAL, &J->SysPAL);
    KLOG(3, fSCHED, klTRACE2, "job %s setting SpecPAL to ALL\n", J->Name);
  } else {
    bmclear(&J->SpecPAL);
    KPALFromString(C->Partition, kAdd, &J->SpecPAL);
  }
  KJobGetPAL(J, &J->SpecPAL, &J->SysPAL, &J->PAL);
  KLOG(3, fSCHED, klTRACE2, "job %s SpecPAL (pmask) set to %s in apply class defaults\n",
       J->Name, C->Partition);
}

// -- public

int KJobGetClass(kjob_t *J)
{
  if (KAssert(J != nullptr, "got a null job pointer when trying to get job's class.", __func__,
              __LINE__) == 0)
    return FAILURE;
  // A locked class is neither defaulted nor remapped, but the routing test below still applies to
  // it.
  if (bmisset(&J->IFlags, kjifClassLocked) == FALSE) {
    // The flag must be set before any default is filled in, as afterwards a requested class and a
    // defaulted one look the same.
    if (J->Credential.C != nullptr)
      bmset(&J->IFlags, kjifClassSpecified);
    else
      __KJobGetDefaultClass(J);
    if (__KJCIsRemapClass(J->Credential.C))
      KJobSelectClass(J, TRUE, TRUE, nullptr, nullptr);
  }
  const kclass_t *C = J->Credential.C;
  const krm_t *R = J->SubmitRM;
  // A job in a routing class leaves the queued state unless its submitting manager is one of the
  // two exempt types. A job without a manager is not exempt.
  if (C != nullptr && C->FType == kqftRouting &&
      (R == nullptr || (R->Type != krmtKuvo && R->Type != krmtS3)))
    KJobSetState(J, kjsNotQueued);
  return SUCCESS;
}

// SUCCESS does not promise a class: when no source has one, Credential.C stays null and the caller
// has to test it.
int __KJobGetDefaultClass(kjob_t *J)
{
  if (KAssert(J != nullptr, "got a null job pointer when trying to get job's default class.",
              __func__, __LINE__) == 0)
    return FAILURE;
  if (J->Credential.C != nullptr)
    return SUCCESS;
  // Order is precedence: the job's own user and account come before the scheduler-wide defaults,
  // and the submitting manager's default class is the last resort.
  const kgcred_t *Chain[] = {J->Credential.U, J->Credential.A, KSched.DefaultU, KSched.DefaultA};
  for (const kgcred_t *G : Chain) {
    if (G != nullptr && G->F.CDef != nullptr) {
      J->Credential.C = G->F.CDef;
      return SUCCESS;
    }
  }
  if (J->SubmitRM != nullptr && J->SubmitRM->DefaultC != nullptr)
    J->Credential.C = J->SubmitRM->DefaultC;
  return SUCCESS;
}

// With ModifyJob off this is a pure query that reports the match through CP. When nothing fits it
// fails with CP null and EMsg untouched, so callers should not expect a message there.
int KJobSelectClass(kjob_t *J, kbool_t ModifyJob, kbool_t ModifyRM, kclass_t **CP, char *EMsg)
{
  if (CP != nullptr)
    *CP = nullptr;
  if (J == nullptr)
    return FAILURE;
  const int G = KUMAGetIndex(keGRes, "GPUS", kAdd);
  const kjcfig_t JF = __KJCJobFigures(J, G);
  kclass_t *C = __KJCFindRemap(J, JF, G);
  if (C == nullptr) {
    KLOG(3, fSCHED, klTRACE2, "no matching remap class located for job %s\n", J->Name);
    return FAILURE;
  }
  // Set before the job is changed, so CP can name a class even when KJobSetClass then fails.
  if (CP != nullptr)
    *CP = C;
  KLOG(3, fSCHED, klTRACE2, "matching remap class '%s' located for job %s\n", C->Name, J->Name);
  if (ModifyJob == TRUE)
    return KJobSetClass(J, C, ModifyRM, EMsg);
  return SUCCESS;
}

int KJobSetClass(kjob_t *J, kclass_t *C, kbool_t ModifyRM, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || C == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return KUEMsgFail(EMsg, "invalid parameters - no class");
  }
  // The resource manager is changed first. If it refuses, the job still has its old class and the
  // two sides agree.
  if (ModifyRM == TRUE) {
    char Why[KMAX_LINE] = "";
    if (KRMDirJobModify(J, "queue", nullptr, C->Name, kSet, nullptr, Why, nullptr) == FAILURE) {
      KLOGEVENT(KWM_REMAP_CLASS, J->Name, Why, KLogExtra(J));
      return KUEMsgFail(EMsg, "%s", Why);
    }
  }
  J->Credential.C = C;
  // Must follow the assignment, since it works from the job and would otherwise see the old class.
  KJobBuildCL(J);
  return SUCCESS;
}

int __ApplyDefaultTaskCounts(kjob_t *J, const kjob_t *ClassDefJ, const kjob_t *SchedDefJ)
{
  if (J == nullptr)
    return FAILURE;
  if (ClassDefJ == nullptr && SchedDefJ == nullptr)
    return SUCCESS;
  // Default counts are meant for jobs in a local queue that have no destination manager yet and
  // did not state their tasks; others are left alone and still report success.
  if (J->SubmitRM == nullptr || bmisset(&J->SubmitRM->IFlags, krmifLocalQueue) == FALSE ||
      J->DestinationRM != nullptr || bmisset(&J->IFlags, kjifTasksSpecified) == TRUE)
    return SUCCESS;
  // The class's own default wins; the scheduler-wide one fills in.
  auto Pick = [&](auto Get) {
    if (ClassDefJ != nullptr && Get(ClassDefJ) > 0)
      return Get(ClassDefJ);
    if (SchedDefJ != nullptr && Get(SchedDefJ) > 0)
      return Get(SchedDefJ);
    return 0;
  };
  // The two counts are picked independently and zero means unset. A class default of 0 tasks and 2
  // nodes with a scheduler default of 4 tasks and 1 node gives 4 tasks and 2 nodes.
  int TC = Pick([](const kjob_t *T) { return T->Request.TC; });
  int NC = Pick([](const kjob_t *T) { return T->Request.NC; });
  kreq_t *RQ = J->Req[0];
  if (RQ == nullptr || __KJobClassReqFns.SetAttr == nullptr)
    return SUCCESS;
  // The callback gets the address of a plain int behind the void ** cast; kdfInt tells it how to
  // read the value.
  if (TC > 0)
    __KJobClassReqFns.SetAttr(J, RQ, krqaTCReqMin, reinterpret_cast<void **>(&TC), kdfInt, kSet);
  if (NC > 0)
    __KJobClassReqFns.SetAttr(J, RQ, krqaNCReqMin, reinterpret_cast<void **>(&NC), kdfInt, kSet);
  return SUCCESS;
}

// Later steps may override earlier ones, so the order matters: shared access for serial jobs is
// set first and the class's forced policy after it. A missing JobDefaults is no error; the steps
// that need it are skipped.
int KJobApplyClassDefaults(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  kclass_t *C = (J->Credential.C != nullptr) ? J->Credential.C : KSched.DefaultC;
  if (C == nullptr)
    return FAILURE;
  kreq_t *RQ0 = J->Req[0];
  if (C->NAIsSharedOnSerialJob == TRUE && J->Request.TC == 1 && RQ0 != nullptr) {
    RQ0->NAccessPolicy = knacShared;
    KLOG(3, fSCHED, klTRACE2, "job %s node access policy set to %s from class default\n",
         J->Name, KNAccessPolicy[knacShared]);
  }
  kjob_t *DefJ = C->L.JobDefaults;
  const kjob_t *SchedDefJ = (KSched.DefaultC != nullptr) ? KSched.DefaultC->L.JobDefaults : nullptr;
  if (DefJ != nullptr) {
    // Attributes are merged with the job's own, while a nonzero priority and a nonempty extension
    // string from the defaults replace what the job had.
    bmor(&J->AttrBM, &DefJ->AttrBM);
    if (DefJ->SystemPrio != 0)
      J->SystemPrio = DefJ->SystemPrio;
    if (DefJ->RMXString != nullptr && DefJ->RMXString[0] != '\0') {
      KUStrDup(&J->RMXString, DefJ->RMXString);
      // The string has just been stored on the job; it takes effect through this call.
      KRMDirJobProcessExtensionString(J, J->RMXString, kxaNONE, nullptr, nullptr);
    }
    KTrigDirApplyTemplate(&J->Triggers, DefJ->Triggers, J, kxoJob, J->Name, TRUE);
  }
  // Prologue and epilogue triggers: the class's own, else the default class's.
  const kjob_t *TSrc = (DefJ != nullptr) ? DefJ : nullptr;
  // An empty list counts the same as a missing one, so a class cannot switch off the default
  // class's prologue by having an empty list.
  const karray_t *Pro = (TSrc != nullptr) ? TSrc->PrologTList : nullptr;
  if (Pro == nullptr || Pro->NumItems <= 0)
    Pro = (SchedDefJ != nullptr) ? SchedDefJ->PrologTList : nullptr;
  __KJCCopyTList(J, Pro, &J->PrologTList, true);
  const karray_t *Epi = (TSrc != nullptr) ? TSrc->EpilogTList : nullptr;
  if (Epi == nullptr || Epi->NumItems <= 0)
    Epi = (SchedDefJ != nullptr) ? SchedDefJ->EpilogTList : nullptr;
  __KJCCopyTList(J, Epi, &J->EpilogTList, false);

  const kjob_t *SetJ = C->L.JobSet;
  // Forced settings win over the job's own policy and over the shared policy set above; knacNONE
  // means that the class forces nothing.
  if (SetJ != nullptr && SetJ->Req[0] != nullptr && SetJ->Req[0]->NAccessPolicy != knacNONE &&
      RQ0 != nullptr) {
    RQ0->NAccessPolicy = SetJ->Req[0]->NAccessPolicy;
    KLOG(3, fSCHED, klTRACE2, "job %s node access policy set to %s from class %s force settings\n",
         J->Name, KNAccessPolicy[RQ0->NAccessPolicy], C->Name);
  }
  const kreq_t *DRQ = (DefJ != nullptr) ? DefJ->Req.Get(0) : nullptr;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    // Default features go to requirements that ask for processors and name no features. One
    // feature of its own keeps a requirement free of the class's set.
    if (RQ->DRes.Procs != 0 && bmisclear(&RQ->ReqFBM) == TRUE)
      bmor(&RQ->ReqFBM, &C->DefFBM);
    if (DRQ != nullptr) {
      // A node set is copied when the requirement has none, the defaults have one and a callback
      // is installed.
      if (RQ->SetType == krstNONE && DRQ->SetType != krstNONE &&
          __KJobClassReqFns.NSCopy != nullptr)
        __KJobClassReqFns.NSCopy(RQ, DRQ);
      if (RQ->DRes.Procs != 0 && RQ->Opsys == 0)
        RQ->Opsys = DRQ->Opsys;
    }
    __ApplyDefaultTaskCounts(J, (J->Credential.C != nullptr) ? DefJ : nullptr, SchedDefJ);
  }
  __KJCApplyGRes(J, DefJ);
  __KJCApplyPartitions(J, C);
  return SUCCESS;
}

// The order of tests decides which message the caller sees: excluded account, then maximums, then
// minimums. A null job or class, or a job that ignores policies, passes with an empty buffer.
int KJobCheckClassJLimits(kjob_t *J, kclass_t *C, kbool_t AdjustJob, int CheckPIndex,
                          char *Buffer, int BufSize)
{
  if (Buffer != nullptr && BufSize > 0)
    Buffer[0] = '\0';
  if (J == nullptr || C == nullptr || bmisset(&J->Flags, kjfIgnPolicies) == TRUE)
    return SUCCESS;
  // An index out of range falls back to the class-wide limits in slot 0. KMAX_PAR itself is
  // accepted, so the limit arrays must have KMAX_PAR + 1 entries.
  if (CheckPIndex < 0 || CheckPIndex > KMAX_PAR)
    CheckPIndex = 0;
  const kgcred_t *A = J->Credential.A;
  if (A != nullptr) {
    for (const kln_t *E = C->F.AAL; E != nullptr && E->Name != nullptr; E = E->Next) {
      // Bit 1 marks an account the class excludes ("!name").
      if (bmisset(&E->BM, 1) == TRUE && strcmp(E->Name, A->Name) == 0) {
        if (Buffer != nullptr && BufSize > 0)
          snprintf(Buffer, BufSize, "account %s excluded from class %s", A->Name, C->Name);
        return FAILURE;
      }
    }
  }
  const kclass_t *D = KSched.DefaultC;
  char Msg[KMAX_LINE] = "";
  // The partition index applies to the class's own limits; the default class always supplies its
  // slot 0 as the second source.
  if (KJobCheckJMaxLimits(J, kxoClass, C->Name, C->L.JobMaximums[CheckPIndex],
                          (D != nullptr) ? D->L.JobMaximums[0] : nullptr, AdjustJob,
                          Msg) == FAILURE) {
    if (Buffer != nullptr && BufSize > 0)
      KUStrCpy(Buffer, Msg, BufSize);
    return FAILURE;
  }
  char MinBuf[KMAX_LINE] = "";
  const int Rc = KJobCheckJMinLimits(J, kxoClass, C->Name, C->L.JobMinimums[CheckPIndex],
                                     (D != nullptr) ? D->L.JobMinimums[0] : nullptr, AdjustJob,
                                     MinBuf, sizeof(MinBuf));
  if (Rc == FAILURE && Buffer != nullptr && BufSize > 0)
    KUStrCpy(Buffer, MinBuf, BufSize);
  return Rc;
}

void KJobClassSetReqFns(const kjobclassreqfns_t *F)
{
  // The table is copied, so the caller's struct need not outlive the call. Passing null empties
  // it, after which default task counts and node sets are skipped without an error.
  __KJobClassReqFns = (F != nullptr) ? *F : kjobclassreqfns_t{};
}
