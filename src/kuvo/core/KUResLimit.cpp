// Resource-limit policy parsing and display (see include/KUResLimit.h).
#include "KUResLimit.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KLog.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "kuvo-const.h"

// Turns colon-separated text entries into per-resource violation policies held in kpar_t, and
// formats soft and hard limit pairs for display. KUParseResourceLimitPolicy hands each entry to
// __ParseEntry, which cuts the string in place into type, policies, actions and times and looks
// the names up in these tables, where a name's position is its enum value. Slot 0 of the stored
// arrays is the soft level, slot 1 the hard one. The display functions write to the caller's
// buffer or to a per-thread one.
const char *KResLimitType[] = {"[NONE]",  "JOBMEM",   "JOBPROC", "NODE",       "PROC",
                               "MEM",     "SWAP",     "DISK",    "WALLTIME",   "CPUTIME",
                               "MINJOBPROC", "TEMP",  "GMETRIC", nullptr};

const char *KResourceLimitPolicyType[] = {"[NONE]", "ALWAYS", "EXTENDEDVIOLATION",
                                          "BLOCKEDWORKLOADONLY", "NEVER", nullptr};

const char *KPolicyAction[] = {"[NONE]",  "CANCEL",  "CHECKPOINT", "NOTIFY", "PREEMPT",
                               "REQUEUE", "SUSPEND", "USER",       nullptr};

// The extra one is the closing nullptr. These checks catch a missing name but not a swapped one,
// so table and enum order must be kept alike by hand.
static_assert(sizeof(KResLimitType) / sizeof(KResLimitType[0]) == krlLAST + 1);
static_assert(sizeof(KResourceLimitPolicyType) / sizeof(KResourceLimitPolicyType[0]) ==
              krlpLAST + 1);
static_assert(sizeof(KPolicyAction) / sizeof(KPolicyAction[0]) == krlaLAST + 1);

static const char *__ParamName = "RESOURCELIMITPOLICY";

// Cuts Text at the first Delim: returns the rest after it, or null when there is none.
static char *__Cut(char *Text, char Delim)
{
  char *Ptr = strchr(Text, Delim);
  if (Ptr == nullptr)
    return nullptr;
  *Ptr = '\0';
  return Ptr + 1;
}

static KResLimitPolicyEnum __Policy(const char *Name)
{
  // NEVER is folded into krlpNONE, so a stored policy has one value for "not enforced".
  int Index = KUGetIndexCI(Name, KResourceLimitPolicyType, FALSE, krlpNONE);
  return (Index == krlpNever) ? krlpNONE : (KResLimitPolicyEnum)Index;
}

// Reads a "+"-joined action list into BM (emptied first); unknown names are logged and
// skipped. Returns the number of valid actions.
static int __ParseActions(char *List, kbitmap_t *BM)
{
  int Count = 0;
  bmclear(BM);

  char *TokPtr = nullptr;
  for (char *Name = KUStrTok(List, "+", &TokPtr); Name != nullptr;
       Name = KUStrTok(nullptr, "+", &TokPtr)) {
    int Index = KUGetIndexCI(Name, KPolicyAction, FALSE, krlaNONE);
    if (Index == krlaNONE) {
      KLOG(1, fCONFIG, klALERT, "invalid action %s specified with parameter %s\n", Name,
           __ParamName);
      continue;
    }
    bmset(BM, Index);
    // Counts names, not bits: "CANCEL+CANCEL" returns 2 with one bit set.
    Count++;
  }
  return Count;
}

static const char *__PolicyLogName(KResLimitPolicyEnum Policy)
{
  return (Policy == krlpNONE) ? "NONE" : KResourceLimitPolicyType[Policy];
}

// Applies one entry; returns when a step ends the entry early.
static void __ParseEntry(kpar_t *P, char *Entry)
{
  char *Policies = __Cut(Entry, ':');

  int R = (Entry[0] != '\0') ? KUGetIndexCI(Entry, KResLimitType, FALSE, krlNONE) : krlNONE;
  if (R == krlNONE) {
    KLOG(1, fCONFIG, klALERT, "invalid %s parameter specified '%s'\n", __ParamName, Entry);
    return;
  }

  // A bare type such as "MEM" ends with these defaults: always enforced, requeue, at both levels.
  for (int v = 0; v < 2; v++) {
    P->ResourceLimitPolicy[v][R] = krlpAlways;
    bmset(&P->ResourceLimitViolationActionBM[v][R], krlaRequeue);
  }

  if (Policies == nullptr)
    return;

  // The colon is cut before the comma; otherwise "ALWAYS:NOTIFY,CANCEL" would take CANCEL as the
  // hard policy.
  char *Actions = __Cut(Policies, ':');
  char *HardPolicy = __Cut(Policies, ',');

  // Looked up directly, not through __Policy, so that NEVER is accepted here rather than reported
  // as invalid.
  int First = KUGetIndexCI(Policies, KResourceLimitPolicyType, FALSE, krlpNONE);
  if (First == krlpNONE) {
    KLOG(1, fCONFIG, klALERT, "invalid policy %s specified with parameter %s\n", Policies,
         __ParamName);
    P->ResourceLimitPolicy[1][R] = krlpNONE;
    return;
  }

  KResLimitPolicyEnum SPolicy, HPolicy;
  if (HardPolicy != nullptr) {
    SPolicy = __Policy(Policies);
    HPolicy = __Policy(HardPolicy);
  } else {
    // A single policy is the hard one.
    SPolicy = krlpNONE;
    HPolicy = __Policy(Policies);
  }
  P->ResourceLimitPolicy[0][R] = SPolicy;
  P->ResourceLimitPolicy[1][R] = HPolicy;

  if (Actions == nullptr) {
    KLOG(1, fCONFIG, klALERT, "no action specified with parameter %s\n", __ParamName);
    return;
  }

  char *Times = __Cut(Actions, ':');
  char *HardActions = __Cut(Actions, ',');

  // Parsed into a local bitmap, so a list with no valid name leaves the requeue defaults in place.
  kbitmap_t FirstBM;
  if (__ParseActions(Actions, &FirstBM) == 0) {
    KLOG(1, fCONFIG, klALERT, "no valid action specified with parameter %s\n", __ParamName);
    return;
  }

  if (HardActions != nullptr) {
    if (HardPolicy == nullptr)
      KLOGEVENT(KWM_INSUFFICIENT_POLICIES, __PolicyLogName(HPolicy), __PolicyLogName(SPolicy));
    kbitmap_t SecondBM;
    __ParseActions(HardActions, &SecondBM);
    P->ResourceLimitViolationActionBM[0][R] = FirstBM;
    P->ResourceLimitViolationActionBM[1][R] = SecondBM;
  } else {
    // A single list is for the hard level, and the soft default is dropped: "MEM:ALWAYS:CANCEL"
    // leaves no soft action and only CANCEL as hard.
    bmclear(&P->ResourceLimitViolationActionBM[0][R]);
    P->ResourceLimitViolationActionBM[1][R] = FirstBM;
  }

  if (Times == nullptr)
    return;

  // Without a blank, strcspn gives the full length and the write lands on the terminator.
  Times[strcspn(Times, " \t\n")] = '\0';
  char *HardTime = __Cut(Times, ',');
  if (HardTime != nullptr) {
    P->ResourceLimitMaxViolationTime[0][R] = KUTimeFromString(Times);
    P->ResourceLimitMaxViolationTime[1][R] = KUTimeFromString(HardTime);
  } else {
    P->ResourceLimitMaxViolationTime[0][R] = 0;
    P->ResourceLimitMaxViolationTime[1][R] = KUTimeFromString(Times);
  }
}

// The strings in SArray are modified, and the array must end with a null pointer. Rejected entries
// are only logged; the result is still SUCCESS.
int KUParseResourceLimitPolicy(kpar_t *P, char **SArray)
{
  if (P == nullptr)
    return FAILURE;
  if (SArray == nullptr)
    return SUCCESS;

  for (int i = 0; SArray[i] != nullptr; i++)
    __ParseEntry(P, SArray[i]);

  return SUCCESS;
}

// Buf when the caller gave one, else Scratch (KMAX_LINE bytes).
static char *__LimitBuf(char *Buf, int *BufSize, char *Scratch)
{
  if (Buf != nullptr && *BufSize > 0)
    return Buf;
  *BufSize = KMAX_LINE;
  return Scratch;
}

// Without a buffer, the result lasts until this thread's next such call. A null SLimit with HLimit
// "100" gives "[NONE],100".
char *KSLimitToString(const char *SLimit, const char *HLimit, char *Buf, int BufSize)
{
  static thread_local char Scratch[KMAX_LINE];
  char *Out = __LimitBuf(Buf, &BufSize, Scratch);
  snprintf(Out, BufSize, "%s,%s", KUStrIsEmpty(SLimit) ? "[NONE]" : SLimit,
           (HLimit != nullptr) ? HLimit : "");
  return Out;
}

char *KSLimitBMToString(const char **Names, const kbitmap_t *SBM, const kbitmap_t *HBM,
                        char *Buf, int BufSize)
{
  static thread_local char Scratch[KMAX_LINE];
  char *Out = __LimitBuf(Buf, &BufSize, Scratch);

  // Both start empty, so a null table or bitmap prints like an empty set: "[NONE]," when both are
  // missing.
  char Soft[KMAX_LINE] = "";
  char Hard[KMAX_LINE] = "";
  if (Names != nullptr) {
    if (SBM != nullptr)
      bmtostring(SBM, Names, Soft, "+", nullptr);
    if (HBM != nullptr)
      bmtostring(HBM, Names, Hard, "+", nullptr);
  }

  snprintf(Out, BufSize, "%s,%s", (Soft[0] == '\0') ? "[NONE]" : Soft, Hard);
  return Out;
}
