// Scheduler state, activity, emulation mode, generic-metric indices, reject policies,
// priority-reservation counters and the virtual node of a generic resource.
#include "KSchedState.h"
#include "KCredDir.h"

#include <string>

#include "KCredConst.h"
#include "KLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUTime.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The range check keeps a state outside the enumeration from indexing past KSchedState; such a
// state is logged as "?".
const char *__StateName(KSchedStateEnum State)
{
  return (State >= 0 && State < kssmLAST) ? KSchedState[State] : "?";
}

// The configured count of generic resource GResIndex on node N; 0 until nodes carry their
// configured resources.
int __NodeCfgGResCount(const knode_t * /* N */, int /* GResIndex */)
{
  return 0;
}

// The first node of resource manager R's node list; null until managers carry node lists.
knode_t *__RMFirstNode(const krm_t * /* R */)
{
  return nullptr;
}

// SLURM's QoS: "standby" for preemptible work, "expedite" for urgent work. Their priority and
// job flags are filled where unset once QoS records carry them.
void __SetUpSlurmQOS()
{
  kqos_t *Q = nullptr;
  if (KCredDirQOSAdd("standby", &Q) == SUCCESS)
    KLOG(3, fSCHED, klTRACE1, "auto created QOS '%s' for slurm\n", "standby");
  // Cleared again so that the second call does not start with the record found for "standby".
  Q = nullptr;
  KCredDirQOSAdd("expedite", &Q);
}

} // namespace

int KSchedSetState(KSchedStateEnum State, const char *Admin)
{
  KLOG(5, fSCHED, klTRACE2, "%s(%s,%s)\n", __func__, __StateName(KSched.State),
       (Admin != nullptr) ? Admin : "NULL");

  KSched.State = State;
  // Without an administrator the name is cleared, so a state change is not credited to whoever
  // made the previous one.
  if (Admin != nullptr)
    KSched.StateMAdmin = Admin;
  else
    KSched.StateMAdmin.clear();
  // Uses the scheduler's own time, not a fresh clock reading.
  KSched.StateMTime = KSched.Time;
  return SUCCESS;
}

int KSchedSetActivity(KActivityEnum Activity, const char *Msg)
{
  // Activity indexes ActivityDuration and ActivityCount, so a value outside the range is dropped
  // here. The caller still gets SUCCESS.
  if (Activity < 0 || Activity >= kacLAST)
    return SUCCESS;

  // Only a real change closes the running period. If the old activity began at 100 and the change
  // comes at 160, 60 is added to the old activity, which is why the charge precedes the
  // assignment. Repeating the current activity leaves its start time alone.
  if (Activity != KSched.Activity) {
    long Now = 0;
    KUGetTime(&Now, ktmNONE, &KSched);
    // Nothing is charged before the first activity began.
    if (KSched.ActivityTime > 0 && Now > KSched.ActivityTime && KSched.Activity >= 0 &&
        KSched.Activity < kacLAST)
      KSched.ActivityDuration[KSched.Activity] += Now - KSched.ActivityTime;
    KSched.Activity = Activity;
    KSched.ActivityTime = Now;
  }

  // Counted on each accepted call, so repeats of the same activity raise the count and replace the
  // message too.
  KSched.ActivityCount[Activity]++;
  if (Msg != nullptr)
    KSched.ActivityMsg = Msg;
  else
    KSched.ActivityMsg.clear();
  return SUCCESS;
}

int KSchedSetEmulationMode(KRMSubTypeEnum Mode)
{
  KSched.EmulationMode = Mode;
  if (Mode != krmstSLURM)
    return SUCCESS;

  KSched.QOSIsOptional = TRUE;
  __SetUpSlurmQOS();

  // Ignore is only a fallback: a reject policy that is already set stays as it is.
  if (bmisclear(&KSched.QOSRejectPolicyBM)) {
    bmset(&KSched.QOSRejectPolicyBM, kjrpIgnore);
    KLOG(7, fSCHED, klTRACE3, "set qos reject policy to ignore for slurm\n");
  }
  return SUCCESS;
}

int KSchedPreSchedInitialize()
{
  struct {
    int *Index;
    const char *Name;
  } const Metrics[] = {
    {&KSched.WattsGMetricIndex, "watts"}, {&KSched.PWattsGMetricIndex, "pwatts"},
    {&KSched.TempGMetricIndex, "temp"},   {&KSched.CPUGMetricIndex, "cpu"},
    {&KSched.MEMGMetricIndex, "mem"},     {&KSched.IOGMetricIndex, "io"},
  };
  // An index of 0 means not yet looked up. Metrics that already have an index are skipped, so a
  // second call does not look them up again.
  for (const auto &M : Metrics)
    if (*M.Index == 0)
      *M.Index = KUMAGetIndex(keGMetrics, M.Name, kAdd);
  return SUCCESS;
}

int KSchedProcessJobRejectPolicy(kbitmap_t *BM, char **SArray)
{
  if (BM == nullptr)
    return SUCCESS;
  // Cleared before SArray is tested, so a null array leaves an empty mask. The result replaces
  // earlier policies and is not merged with them.
  bmclear(BM);
  if (SArray == nullptr)
    return SUCCESS;

  for (int I = 0; SArray[I] != nullptr; I++) {
    // The tokenizer gets a writable copy, which leaves the caller's string untouched.
    std::string Copy(SArray[I]);
    char *Ptr = nullptr;
    for (char *Tok = KUStrTok(Copy.data(), ",:; \t\n", &Ptr); Tok != nullptr;
         Tok = KUStrTok(nullptr, ",:; \t\n", &Ptr)) {
      int Index = KUGetIndexCI(Tok, KJobRejectPolicy, FALSE, 0);
      // A word that is not in the table gives 0 and is passed over silently. Entry 0 itself can
      // therefore never be set from text.
      if (Index > 0)
        bmset(BM, static_cast<unsigned int>(Index));
    }
  }
  return SUCCESS;
}

void KSchedResetPriorityRsvCounts()
{
  for (int &C : KSched.QOSRsvCount)
    C = 0;
  for (int &C : KSched.ParRsvCount)
    C = 0;
}

void KSchedIncrementQOSRsvCount(int Bucket)
{
  // A bucket out of range is ignored here and reads as 0 in KSchedGetQOSRsvCount, so callers need
  // no check of their own. The partition counters behave alike.
  if (Bucket >= 0 && Bucket < KMAX_QOSBUCKET)
    KSched.QOSRsvCount[Bucket]++;
}

int KSchedGetQOSRsvCount(int Bucket)
{
  return (Bucket >= 0 && Bucket < KMAX_QOSBUCKET) ? KSched.QOSRsvCount[Bucket] : 0;
}

void KSchedIncrementParRsvCount(int Bucket)
{
  if (Bucket >= 0 && Bucket < KMAX_PARBUCKET)
    KSched.ParRsvCount[Bucket]++;
}

int KSchedGetParRsvCount(int Bucket)
{
  return (Bucket >= 0 && Bucket < KMAX_PARBUCKET) ? KSched.ParRsvCount[Bucket] : 0;
}

int KSchedLocateVNode(int GResIndex, knode_t **NP)
{
  // Cleared first, so a caller that gets FAILURE is left with null and not an old node.
  if (NP != nullptr)
    *NP = nullptr;

  // The order is the order of preference: the global node comes first, then the network, storage
  // and information managers. A manager that is not set gives a null entry, which the loop skips.
  knode_t *const Candidates[] = {
    KSched.GN,
    (KSched.NetworkRM != nullptr) ? __RMFirstNode(KSched.NetworkRM) : nullptr,
    (KSched.DefStorageRM != nullptr) ? __RMFirstNode(KSched.DefStorageRM) : nullptr,
    (KSched.InfoRM != nullptr) ? __RMFirstNode(KSched.InfoRM) : nullptr,
  };
  for (knode_t *N : Candidates) {
    if (N == nullptr || __NodeCfgGResCount(N, GResIndex) <= 0)
      continue;
    if (NP != nullptr)
      *NP = N;
    return SUCCESS;
  }
  return FAILURE;
}
