// Per-job limits held in template jobs: the maximum and minimum template checks, and the
// account and QoS per-job checks built on them.
#include "KJobTemplateLimit.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "KJobEstimate.h"
#include "KJobGRes.h"
#include "KJobSetAttr.h"
#include "KLog.h"
#include "KPolicy.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Job flags a minimum template can require: the numbers 0 to 54.
constexpr int KJTLMaxReqFlag = 55;
// Partition slots a minimum template's partition set is compared over.
constexpr int KJTLParSlots = 32;
// Entries 1 to 7 of a maximum template's walltime ladder.
constexpr int KJTLLadderLast = 7;
// The ladder loop indexes both TaskRequestList and SpecWCLimit with 1 to KJTLLadderLast, so each
// array must have more than 7 entries. Shrinking either one stops the build here instead of
// reading past its end.
static_assert(KJTLLadderLast < KMAX_TASKREQLIST && KJTLLadderLast < KMAX_SPECWCLIMIT);

// One name serves both the registry lookup and the requirement setter, so the count that is
// measured and the count that is changed belong to the same resource.
constexpr const char *KJTLGPUName = "GPUS";

// Writes a message into Buf (Size bytes, cut to fit) when Buf is given; FAILURE.
__attribute__((format(printf, 3, 4))) int KJTLFail(char *Buf, int Size, const char *Format, ...)
{
  if (Buf != nullptr && Size > 0) {
    va_list Args;
    va_start(Args, Format);
    vsnprintf(Buf, static_cast<size_t>(Size), Format, Args);
    va_end(Args);
  }
  // Returning FAILURE from here lets a check end with a single return statement that also writes
  // its message. The result is the same when the caller passed no buffer.
  return FAILURE;
}

// Run at the start of the checks, so that a refusal without a message leaves an empty string and
// not text from an earlier call.
void KJTLClear(char *Buf, int Size)
{
  if (Buf != nullptr && Size > 0)
    Buf[0] = '\0';
}

// Passing a null pointer for %s is undefined in the printf family, so names and commands that may
// be null go through here before they are printed.
const char *KJTLStr(const char *S)
{
  return (S != nullptr) ? S : "";
}

bool KJTLHasText(const char *S)
{
  return S != nullptr && S[0] != '\0';
}

// Sums and products are built in long and narrowed here. A total above INT_MAX stays at INT_MAX
// and so still compares as too high, where a plain cast could turn it negative and let it pass a
// maximum.
int KJTLClampInt(long V)
{
  return (V > INT_MAX) ? INT_MAX : (V < INT_MIN) ? INT_MIN : static_cast<int>(V);
}

// -- what the checks measure on the job

// Walltime asked for; negative = unlimited.
long KJTLJobWC(const kjob_t *J)
{
  // The job's walltime is entry 1, while the templates' plain walltime limit is read from entry 0.
  // Mixing up the two indexes compares the wrong values.
  return J->SpecWCLimit[1];
}

// Processor-seconds of J: max(TotalProcCount, Request.TC) x walltime. LONG_MAX stands for
// unlimited: an unlimited walltime, or a product past the 64-bit range.
long KJTLJobPS(const kjob_t *J)
{
  // With TotalProcCount 4, Request.TC 8 and a walltime of 3600, the result is 8 x 3600 = 28800.
  // Unlimited becomes LONG_MAX and not a negative number, so it exceeds the smaller maximums and
  // satisfies the minimums.
  const long WC = KJTLJobWC(J);
  if (WC < 0)
    return LONG_MAX;
  const long Procs = std::max(J->TotalProcCount, J->Request.TC);
  long PS = 0;
  if (__builtin_mul_overflow(Procs, WC, &PS))
    return LONG_MAX;
  return PS;
}

// Keeps the LONG_MAX marker out of messages, where it would read as a real amount.
std::string KJTLPSText(long PS)
{
  return (PS == LONG_MAX) ? std::string("unlimited") : std::to_string(PS);
}

bool KJTLAsksProcs(const kreq_t *RQ)
{
  return RQ->DRes.Procs != 0;
}

// Requirements fill Req from the front and the loops stop at the first null entry, so a non-null
// second entry is enough to tell that there are several.
bool KJTLMultiReq(const kjob_t *J)
{
  return J->Req[0] != nullptr && J->Req[1] != nullptr;
}

// Nodes as the maximum check counts them.
int KJTLMaxCheckNodes(const kjob_t *J)
{
  // Falls through three sources: the NodeCount sum of the requirements that ask for processors
  // (jobs with several requirements), then the job-wide Request.NC, then the estimated minimum.
  // Two requirements of 3 and 2 nodes, both with processors, give 5. If the second asks for no
  // processors, the result is 3.
  long NC = 0;
  if (KJTLMultiReq(J)) {
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
      if (KJTLAsksProcs(J->Req[I]))
        NC += J->Req[I]->NodeCount;
  }
  if (NC <= 0)
    NC = J->Request.NC;
  if (NC <= 0) {
    int Min = 0;
    KJobGetEstNC(J, nullptr, &Min);
    NC = Min;
  }
  return KJTLClampInt(NC);
}

// Nodes as the minimum check counts them.
int KJTLMinCheckNodes(const kjob_t *J)
{
  // An explicit node request wins. Otherwise the estimate's upper figure is used, where the
  // maximum check takes the lower one, so a job whose node count is only estimated gets the
  // benefit of the doubt in both checks.
  if (J->Request.NC > 0)
    return J->Request.NC;
  int Max = 0;
  KJobGetEstNC(J, &Max, nullptr);
  return Max;
}

// Processors as the maximum check counts them.
int KJTLMaxCheckProcs(const kjob_t *J)
{
  const kreq_t *RQ = J->Req[0];
  if (RQ == nullptr)
    return 0;
  // With several requirements, each contributes its own processors per task times its own tasks: 2
  // x 4 plus 1 x 3 gives 11. A single requirement is multiplied by the job-wide Request.TC
  // instead. The cast to long comes before the multiplication so that the product cannot overflow
  // an int.
  long P = 0;
  if (KJTLMultiReq(J)) {
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
      P += static_cast<long>(J->Req[I]->DRes.Procs) * J->Req[I]->TaskCount;
  } else if (KJTLAsksProcs(RQ)) {
    P = static_cast<long>(RQ->DRes.Procs) * J->Request.TC;
  }
  return KJTLClampInt(P);
}

// Processors as the minimum check counts them.
int KJTLMinCheckProcs(const kjob_t *J)
{
  return std::max(J->TotalProcCount, J->Request.TC);
}

// Memory is compared per task, so several requirements yield their largest figure and not a sum:
// 512 and 2048 give 2048. A single requirement that asks for no processors counts as 0, which no
// positive maximum refuses.
int KJTLJobMem(const kjob_t *J)
{
  const kreq_t *RQ = J->Req[0];
  if (RQ == nullptr)
    return 0;
  if (!KJTLMultiReq(J))
    return KJTLAsksProcs(RQ) ? RQ->DRes.Mem : 0;
  int Mem = 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    Mem = std::max(Mem, J->Req[I]->DRes.Mem);
  return Mem;
}

// Looks at the first requirement alone. A job without requirements gives 0, which passes a maximum
// and fails a positive minimum.
int KJTLJobTPN(const kjob_t *J)
{
  return (J->Req[0] != nullptr) ? J->Req[0]->TasksPerNode : 0;
}

// Registry slot of "GPUS", added when missing; 0 when the registry refuses it.
int KJTLGPUIndex()
{
  return KUMAGetIndex(keGRes, KJTLGPUName, kAdd);
}

// Slot 0 is what KJTLGPUIndex returns when the registry refuses the name, so it must not be used
// as an index. Such a case counts as no GPUs, as does a missing requirement.
int KJTLGPUs(const kreq_t *RQ, int G)
{
  return (RQ != nullptr && G > 0) ? RQ->DRes.GenericRes.GetIndexCount(G) : 0;
}

// -- template values

bool KJTLProcsSpecified(const kjob_t *T)
{
  // A template's Request.TC counts as a processor limit only when one of these flags is set.
  // Without them the checks leave the limit at -1, so an unset count is not mistaken for a limit
  // of 0.
  return bmisset(&T->IFlags, kjifTasksSpecified) == TRUE ||
         bmisset(&T->IFlags, kjifDProcsSpecified) == TRUE;
}

bool KJTLGPUSpecified(const kjob_t *T)
{
  // Callers read T->Req[0] straight after this returns true, so the null test belongs to the
  // condition.
  return bmisset(&T->IFlags, kjifPBSGPUSSpecified) == TRUE && T->Req[0] != nullptr;
}

// A template's processor-seconds, truncated; values past the 64-bit range saturate.
long KJTLTemplatePS(const kjob_t *T)
{
  // Converting a double outside the range of long is undefined in C++, so large values are caught
  // before the cast. The bound 9.2e18 lies just under 2^63 (about 9.223e18). NaN fails both
  // comparisons and needs its own test; it becomes 0, which the checks treat as no limit.
  const double V = T->PSDedicated;
  if (std::isnan(V))
    return 0;
  if (V >= 9.2e18)
    return LONG_MAX;
  if (V <= -9.2e18)
    return LONG_MIN;
  return static_cast<long>(V);
}

bool KJTLHasFlags(const kbitmap_t *F)
{
  return F != nullptr && bmisclear(F) == FALSE;
}

bool KJTLHasVars(const kjob_t *J)
{
  return KUHTIsEmpty(&J->Variables) == FALSE;
}

// TRUE when J holds a variable named Name (any case) whose value equals Value (any case);
// a null or empty Value asks for the name only.
bool KJTLJobHasVar(const kjob_t *J, const char *Name, const char *Value)
{
  // Walks the table entry by entry because names are compared without regard to case. A name that
  // matches with a different value does not end the search, since another entry may differ from it
  // in case alone and hold the wanted value.
  khashiter_t It;
  KUHTIterInit(&It);
  char *VName = nullptr;
  void *VObj = nullptr;
  while (KUHTIterate(&J->Variables, &VName, &VObj, nullptr, &It) == SUCCESS) {
    if (VName == nullptr || strcasecmp(VName, Name) != 0)
      continue;
    if (!KJTLHasText(Value))
      return true;
    const char *JV = static_cast<const char *>(VObj);
    if (JV != nullptr && strcasecmp(JV, Value) == 0)
      return true;
  }
  return false;
}

// TRUE when every variable of T is matched on J (Every) or when one is (not Every).
bool KJTLVarsMatch(const kjob_t *J, const kjob_t *T, bool Every)
{
  // The minimum check passes Every as true and needs all of the template's variables; the maximum
  // check passes false and refuses on the first one found. With template variables A=1 and B, a
  // job holding just A=1 fails the first test and matches the second. A template without usable
  // names returns Every, the neutral answer in both modes.
  khashiter_t It;
  KUHTIterInit(&It);
  char *TName = nullptr;
  void *TObj = nullptr;
  while (KUHTIterate(&T->Variables, &TName, &TObj, nullptr, &It) == SUCCESS) {
    if (TName == nullptr)
      continue;
    const bool Has = KJTLJobHasVar(J, TName, static_cast<const char *>(TObj));
    if (Has && !Every)
      return true;
    if (!Has && Every)
      return false;
  }
  return Every;
}

// The job's features tested against a template's in the template's mode.
bool KJTLFeaturesMatch(const kjob_t *J, const kreq_t *TRQ)
{
  // A job without requirements is compared as having no features, so the template's mode still
  // decides the outcome. A match satisfies a minimum template but makes a maximum template refuse
  // the job.
  const kbitmap_t Empty;
  const kbitmap_t *JF = (J->Req[0] != nullptr) ? &J->Req[0]->ReqFBM : &Empty;
  return KAttrSubset(JF, &TRQ->ReqFBM, TRQ->ReqFMode) == TRUE;
}

// Tests the start of the string, so a template command of "/opt/run" also covers "/opt/run_big". A
// null S never matches; Prefix must not be null.
bool KJTLPrefix(const char *S, const char *Prefix)
{
  return S != nullptr && strncmp(S, Prefix, strlen(Prefix)) == 0;
}

// -- adjustments (TRUE when the setter took the value; the checks measure the job again
// afterwards, so a change that does not bring the job within the limit still fails)

bool KJTLSetLong(kjob_t *J, KJobAttrEnum A, long V)
{
  // The setter receives the address of the local copy, and the kdfLong tag says what lies behind
  // the pointer. Tag and variable type have to change together, here and in KJTLSetInt.
  return KJobSetAttr(J, A, reinterpret_cast<void **>(&V), kdfLong, kSet) == SUCCESS;
}

bool KJTLSetInt(kjob_t *J, KJobAttrEnum A, int V)
{
  return KJobSetAttr(J, A, reinterpret_cast<void **>(&V), kdfInt, kSet) == SUCCESS;
}

bool KJTLSetMem(kjob_t *J, int Mem)
{
  // Changes the first requirement alone. In a job with several, another one may still hold the
  // largest memory figure, and the caller's second measurement then refuses the job.
  if (J->Req[0] == nullptr || Mem < 0)
    return false;
  // The requirement setter's effect for memory per task: the per-task figure itself.
  J->Req[0]->DRes.Mem = Mem;
  return true;
}

bool KJTLSetGPUs(kjob_t *J, int Count)
{
  return KJobAddRequiredGRes(J, KJTLGPUName, Count, kxaGRes, FALSE, FALSE, nullptr) == SUCCESS;
}

// -- credential lists

struct KJTLCredKind {
  KAttrEnum Type;
  const char *Word;      // as the maximum check's messages print it
  const char *MinWord;   // as the minimum check's messages print it
  bool AllowAll;         // an entry "ALL" admits every credential of the kind
};

// Both checks depend on this table: the maximum check looks up an entry's kind in it, and the
// minimum check walks it in order, so the order decides which missing credential is reported
// first. AllowAll matters to the minimum check alone; for a QoS, "ALL" is compared like an
// ordinary name.
constexpr KJTLCredKind KJTLCredKinds[] = {
    {kaUser, "user", "user", true},       {kaGroup, "group", "group", true},
    {kaAcct, "account", "account", true}, {kaClass, "class", "class", true},
    {kaQOS, "QoS", "QOS", false}};

// The name of J's credential of Type; null when J has none.
const char *KJTLJobCred(const kjob_t *J, KAttrEnum Type)
{
  // Each credential pointer may be null. A null result means the job has none of that kind, which
  // no exclusion can match and a required list refuses.
  const kcred_t &C = J->Credential;
  switch (Type) {
  case kaUser: return (C.U != nullptr) ? C.U->Name : nullptr;
  case kaGroup: return (C.G != nullptr) ? C.G->Name : nullptr;
  case kaAcct: return (C.A != nullptr) ? C.A->Name : nullptr;
  case kaClass: return (C.C != nullptr) ? C.C->Name : nullptr;
  case kaQOS: return (C.Q != nullptr) ? C.Q->Name : nullptr;
  default: return nullptr;
  }
}

// Returns null for credential types outside the table, and the maximum check skips list entries of
// such types.
const KJTLCredKind *KJTLCredKindOf(KAttrEnum Type)
{
  for (const KJTLCredKind &K : KJTLCredKinds)
    if (K.Type == Type)
      return &K;
  return nullptr;
}

// -- the maximum check

const char *KJTLMaxLabel(KXMLOTypeEnum Source)
{
  switch (Source) {
  case kxoClass: return "class";
  case kxoUser: return "user";
  case kxoGroup: return "group";
  case kxoQOS: return "qos";
  default: return "job template";
  }
}

const char *KJTLObjName(KXMLOTypeEnum O)
{
  // The range test keeps the index inside the KXO name table, and kxoNONE prints as an empty
  // string. The walltime message of the maximum check uses this name; its other messages use
  // KJTLMaxLabel.
  return (O > kxoNONE && O < kxoLAST) ? KXO[O] : "";
}

// The maximums gathered from template, credentials, QoS and defaults before the job is tested. For
// WC, CPU, PS, NC and TPN, 0 means unset. Procs, Mem and GPU start at -1, because a GPU maximum of
// 0, or a processor maximum of 0 fixed by the template, is a real limit. The pointers borrow from
// the templates and credentials, which must outlive this struct.
struct KJTLMax {
  long WC = 0, CPU = 0, PS = 0;
  int NC = 0, Procs = -1, Mem = -1, GPU = -1, TPN = 0;
  bool ProcsFromTemplate = false; // the template fixes the processors (0 is a limit then)
  const kbitmap_t *Flags = nullptr;
  const char *Cmd = nullptr;
  KXMLOTypeEnum Source = kxoNONE;
  const char *Name = "";
};

// The walltime ladder: the template's walltime for the largest task step the job reaches.
void KJTLLadder(const kjob_t *J, const kjob_t *T, KJTLMax &L)
{
  const int Procs = KJTLMaxCheckProcs(J);
  const kreq_t *TRQ = T->Req[0];
  if (Procs <= 0 || TRQ == nullptr || TRQ->TaskRequestList[1] <= 0)
    return;
  // Steps must ascend, since the loop stops at the first one that is 0 or above the job's
  // processors. With steps 1, 8, 32 and a job of 16 processors, entries 1 and 2 are reached and
  // the walltime becomes SpecWCLimit[2]. If the first step already exceeds the job, the template's
  // plain walltime stays.
  for (int I = 1; I <= KJTLLadderLast; I++) {
    const int Step = TRQ->TaskRequestList[I];
    if (Step == 0 || Step > Procs)
      break;
    L.WC = T->SpecWCLimit[I];
  }
}

// A credential's maximum template takes over the walltime when it lowers it or none is set.
void KJTLCredWC(const kgcred_t *C, const kgcred_t *Default, KXMLOTypeEnum Type, KJTLMax &L)
{
  // The default credential's template steps in when the job has no such credential or the
  // credential has no template. A credential with a template that sets no walltime does not fall
  // back to the default.
  const kjob_t *T = (C != nullptr) ? C->L.JobMaximums[0] : nullptr;
  const char *Name = (C != nullptr) ? C->Name : nullptr;
  if (T == nullptr && Default != nullptr) {
    T = Default->L.JobMaximums[0];
    Name = "DEFAULT";
  }
  if (T == nullptr || T->SpecWCLimit[0] <= 0)
    return;
  // With 7200 already set, a template of 3600 takes over and one of 9000 is ignored. Source and
  // name move along with the value, so the message names the object that set the walltime.
  if (L.WC > 0 && T->SpecWCLimit[0] >= L.WC)
    return;
  L.WC = T->SpecWCLimit[0];
  L.Source = Type;
  L.Name = Name;
}

// The QoS's per-job override: -1 clears a maximum, any other non-zero value replaces it.
void KJTLQOSOverride(const kqos_t *Q, KJTLMax &L)
{
  // Unlike the user and group templates, an override also replaces a lower value: a maximum of
  // 3600 with an override of 7200 becomes 7200. It must therefore run after them, or they could
  // lower its value again.
  const kpu_t *O = (Q != nullptr) ? Q->L.OverrideJobPolicy : nullptr;
  if (O == nullptr)
    return;
  // Run when a value is replaced, not when it is cleared, since a cleared maximum has no message
  // to give. There is one source for all limits, so the last replacement names the object in later
  // messages.
  const auto Source = [&] {
    L.Source = kxoQOS;
    L.Name = Q->Name;
  };
  const long WC = O->HLimit[kptMaxWC][0];
  if (WC == -1)
    L.WC = 0;
  else if (WC != 0) {
    L.WC = WC;
    Source();
  }
  const long NC = O->HLimit[kptMaxNode][0];
  if (NC == -1)
    L.NC = 0;
  else if (NC != 0) {
    L.NC = KJTLClampInt(NC);
    Source();
  }
  const long Procs = O->HLimit[kptMaxProc][0];
  if (Procs == -1) {
    L.Procs = -1;
    L.ProcsFromTemplate = false;
  } else if (Procs != 0) {
    // Dropping ProcsFromTemplate makes the new number count by its own value and not as one fixed
    // by the template.
    L.Procs = KJTLClampInt(Procs);
    L.ProcsFromTemplate = false;
    Source();
  }
  const long PS = O->HLimit[kptMaxPS][0];
  if (PS == -1)
    L.PS = 0;
  else if (PS != 0) {
    L.PS = PS;
    Source();
  }
}

void KJTLMaxDefaults(const kjob_t *D, KJTLMax &L)
{
  // Fills gaps and leaves walltime, nodes, processor-seconds and tasks per node alone when they
  // are already set. CPU and GPU maximums are not taken from the default template.
  if (L.WC == 0)
    L.WC = D->SpecWCLimit[0];
  if (L.NC == 0)
    L.NC = D->Request.NC;
  if (L.Procs <= 0 && KJTLProcsSpecified(D) && D->Request.TC > 0)
    L.Procs = D->Request.TC;
  if (L.PS == 0)
    L.PS = KJTLTemplatePS(D);
  if (L.TPN == 0 && D->Req[0] != nullptr)
    L.TPN = D->Req[0]->TasksPerNode;
  if (!KJTLHasFlags(L.Flags))
    L.Flags = &D->Flags;
  if (!KJTLHasText(L.Cmd))
    L.Cmd = D->Env.Cmd;
  if (D->Req[0] != nullptr)
    L.Mem = D->Req[0]->DRes.Mem;
}

// FAILURE when J carries a credential T's list excludes.
int KJTLMaxExcluded(const kjob_t *J, const kjob_t *T, const char *Label, char *EMsg, int Size)
{
  // One matching entry is enough to refuse. Names are compared exactly, including case, and "ALL"
  // has no special meaning here. K is safe to use in the message because Have is null whenever K
  // is.
  for (const kacl_t *E = T->RequiredCredList; E != nullptr; E = E->Next) {
    const KJTLCredKind *K = KJTLCredKindOf(E->Type);
    const char *Have = (K != nullptr) ? KJTLJobCred(J, E->Type) : nullptr;
    if (Have == nullptr || E->Name == nullptr || strcmp(Have, E->Name) != 0)
      continue;
    return KJTLFail(EMsg, Size, "%s %s excluded from %s", K->Word, Have, Label);
  }
  return SUCCESS;
}

// FAILURE when J asks for more of a generic resource than T allows (no message).
int KJTLMaxGRes(const kjob_t *J, const kjob_t *T)
{
  const kreq_t *TRQ = T->Req[0];
  if (TRQ == nullptr || KJobHasGRes(J, nullptr, -1, nullptr) == FALSE)
    return SUCCESS;
  // A template that states its generic resources but lists none refuses a job that holds some,
  // instead of leaving them unlimited.
  const ksnl_t &TG = TRQ->DRes.GenericRes;
  if (TRQ->DRes.GResSpecified == TRUE && TG.IsEmpty())
    return FAILURE;
  // The template's list and the registry can differ in size, so the loop stays within the smaller.
  // It starts at 1 because slot 0 is not a resource.
  const int Last = std::min(TG.GetDataSize(), KGRes.Size);
  for (int G = 1; G < Last; G++) {
    // A count below 1 sets no maximum for that resource. With a limit of 2, a job asking for 2
    // passes and one asking for 3 is refused.
    const int Limit = TG.GetIndexCount(G);
    if (Limit < 1 || KGRes.Name == nullptr || KGRes.Name[G] == nullptr)
      continue;
    int Count = 0;
    if (KJobHasGRes(J, KGRes.Name[G], -1, &Count) == TRUE && Count > Limit)
      return FAILURE;
  }
  return SUCCESS;
}

int KJTLCheckMax(kjob_t *J, KXMLOTypeEnum OIndex, const char *OName, const kjob_t *JT,
                 const kjob_t *DefaultMaxJob, kbool_t AdjustJob, char *EMsg, int Size)
{
  // Gathers the limits first, then tests them one by one and stops at the first failure. With
  // AdjustJob the job is changed along the way, and changes made before a later failure stay on
  // the job. A null job passes.
  KJTLClear(EMsg, Size);
  if (J == nullptr)
    return SUCCESS;

  KJTLMax L;
  L.Source = OIndex;
  L.Name = KJTLStr(OName);

  if (JT != nullptr) {
    L.WC = JT->SpecWCLimit[0];
    L.CPU = JT->CPULimit;
    L.NC = JT->Request.NC;
    if (KJTLProcsSpecified(JT)) {
      L.Procs = JT->Request.TC;
      L.ProcsFromTemplate = true;
    }
    L.PS = KJTLTemplatePS(JT);
    if (JT->Req[0] != nullptr) {
      L.Mem = JT->Req[0]->DRes.Mem;
      L.TPN = JT->Req[0]->TasksPerNode;
    }
    if (KJTLGPUSpecified(JT))
      L.GPU = KJTLGPUs(JT->Req[0], KJTLGPUIndex());
    L.Flags = &JT->Flags;
    L.Cmd = JT->Env.Cmd;
    KJTLLadder(J, JT, L);

    // Excluded features and variables refuse without a message.
    const kreq_t *TRQ = JT->Req[0];
    if (TRQ != nullptr && bmisclear(&TRQ->ReqFBM) == FALSE && KJTLFeaturesMatch(J, TRQ))
      return FAILURE;
    if (KJTLHasVars(JT) && KJTLHasVars(J) && KJTLVarsMatch(J, JT, false))
      return FAILURE;
  }

  // With kxoJob the template is checked on its own terms; for other object types the job's user,
  // group and QoS also have a say in the limits.
  if (OIndex != kxoJob) {
    KJTLCredWC(J->Credential.U, KSched.DefaultU, kxoUser, L);
    KJTLCredWC(J->Credential.G, KSched.DefaultG, kxoGroup, L);
    KJTLQOSOverride(J->Credential.Q, L);
  }
  // Comes after the credentials and the QoS override, because it treats a 0 as unset. A walltime
  // the override cleared to 0 can therefore be filled again from the default template.
  if (DefaultMaxJob != nullptr)
    KJTLMaxDefaults(DefaultMaxJob, L);

  // Must be read after the steps above, since they can change the source.
  const char *Label = KJTLMaxLabel(L.Source);
  const char *Name = L.Name;

  if (JT != nullptr && KJTLMaxExcluded(J, JT, Label, EMsg, Size) == FAILURE)
    return FAILURE;

  // In a maximum template the command is a ban: a job whose command starts with it is refused. The
  // minimum check uses the same field as a requirement.
  if (KJTLHasText(L.Cmd) && KJTLPrefix(J->Env.Cmd, L.Cmd))
    return KJTLFail(EMsg, Size, "required cmd matches (%s == %s) for %s '%s'", J->Env.Cmd,
                    L.Cmd, Label, Name);

  // A negative walltime means unlimited and exceeds every maximum, so it needs its own test; by
  // plain comparison, -1 > 3600 would be false and the job would pass. It is a lambda because the
  // same question is asked again after the adjustment.
  const auto OverWC = [&] { return KJTLJobWC(J) < 0 || KJTLJobWC(J) > L.WC; };
  if (L.WC > 0 && OverWC()) {
    // Saved before the adjustment so that a failure reports what the job asked for and not the
    // changed value. The later checks that adjust the job do the same.
    const long Asked = KJTLJobWC(J);
    // A job that never stated a walltime is cut to the limit even without AdjustJob, since its
    // current value is not something the user asked for.
    if (AdjustJob == TRUE || bmisset(&J->IFlags, kjifWCNotSpecified) == TRUE)
      KJTLSetLong(J, kjaReqAWDuration, L.WC);
    if (OverWC())
      return KJTLFail(EMsg, Size, "wclimit too high for %s '%s' (%ld > %ld)",
                      KJTLObjName(L.Source), Name, Asked, L.WC);
  }

  if (L.NC > 0 && L.NC < KJTLMaxCheckNodes(J)) {
    const int Asked = KJTLMaxCheckNodes(J);
    if (AdjustJob == TRUE)
      KJTLSetInt(J, kjaReqNodes, L.NC);
    if (L.NC < KJTLMaxCheckNodes(J))
      return KJTLFail(EMsg, Size, "nodes too high for %s '%s' (%d > %d)", Label, Name, Asked,
                      L.NC);
  }

  if (L.Mem > 0 && L.Mem < KJTLJobMem(J)) {
    const int Asked = KJTLJobMem(J);
    if (AdjustJob == TRUE)
      KJTLSetMem(J, L.Mem);
    if (L.Mem < KJTLJobMem(J))
      return KJTLFail(EMsg, Size, "mem too high for %s '%s' (%d > %d)", Label, Name, Asked,
                      L.Mem);
  }

  // Here 0 is a real limit meaning no GPUs, and -1 means unset. Looking up the slot can add "GPUS"
  // to the registry.
  if (L.GPU >= 0) {
    const int G = KJTLGPUIndex();
    const int Asked = KJTLGPUs(J->Req[0], G);
    if (L.GPU < Asked) {
      if (AdjustJob == TRUE)
        KJTLSetGPUs(J, L.GPU);
      if (L.GPU < KJTLGPUs(J->Req[0], G))
        return KJTLFail(EMsg, Size, "gpu too high for %s '%s' (%d > %d)", Label, Name, Asked,
                        L.GPU);
    }
  }

  if (L.CPU > 0 && L.CPU < J->CPULimit) {
    const long Asked = J->CPULimit;
    if (AdjustJob == TRUE)
      KJTLSetLong(J, kjaCPULimit, L.CPU);
    if (L.CPU < J->CPULimit)
      return KJTLFail(EMsg, Size, "cpulimit too high for %s '%s' (%ld > %ld)", Label, Name,
                      Asked, L.CPU);
  }

  // Clocks are compared when both sides state one. There is no adjustment and no message.
  if (JT != nullptr && JT->Req[0] != nullptr && J->Req[0] != nullptr &&
      JT->Req[0]->CPUClock.HasValue() && J->Req[0]->CPUClock.HasValue() &&
      JT->Req[0]->CPUClock < J->Req[0]->CPUClock)
    return FAILURE;

  // A maximum of 0 counts when the template itself fixed the processors. Otherwise 0 means unset
  // and is skipped.
  if ((L.Procs > 0 || (L.ProcsFromTemplate && L.Procs == 0)) &&
      L.Procs < KJTLMaxCheckProcs(J)) {
    const int Asked = KJTLMaxCheckProcs(J);
    if (AdjustJob == TRUE)
      KJTLSetInt(J, kjaReqProcs, L.Procs);
    if (L.Procs < KJTLMaxCheckProcs(J))
      return KJTLFail(EMsg, Size, "procs too high for %s '%s' (%d > %d)", Label, Name, Asked,
                      L.Procs);
  }

  // An unlimited job measures as LONG_MAX and is refused by a smaller limit. Processors and
  // walltime were tested above, so the product is built from their adjusted values.
  if (L.PS > 0 && L.PS < KJTLJobPS(J) && AdjustJob != TRUE)
    return KJTLFail(EMsg, Size, "proc-seconds too high for %s '%s' (%s > %ld)", Label, Name,
                    KJTLPSText(KJTLJobPS(J)).c_str(), L.PS);

  // Too many tasks per node are refused in both modes, as nothing here lowers the figure; with
  // AdjustJob the refusal carries no message.
  if (L.TPN > 0 && L.TPN < KJTLJobTPN(J)) {
    if (AdjustJob == TRUE)
      return FAILURE;
    return KJTLFail(EMsg, Size, "TPN too high for %s '%s' (%d > %d)", Label, Name,
                    KJTLJobTPN(J), L.TPN);
  }

  if (KJTLHasFlags(L.Flags)) {
    // Tested ahead of the loop so that an interactive job gets a message. Other shared flags
    // refuse silently.
    if (bmisset(L.Flags, kjfInteractive) == TRUE && bmisset(&J->Flags, kjfInteractive) == TRUE)
      return KJTLFail(EMsg, Size, "flag %s not allowed", KJobFlags[kjfInteractive]);
    for (int F = 1; F < kjfLAST; F++)
      if (bmisset(L.Flags, F) == TRUE && bmisset(&J->Flags, F) == TRUE)
        return FAILURE;
  }

  if (OIndex == kxoJob && JT != nullptr && KJTLMaxGRes(J, JT) == FAILURE)
    return FAILURE;

  // Compares the resource manager pointers, not their names.
  if (JT != nullptr && JT->SubmitRM != nullptr && JT->SubmitRM == J->SubmitRM)
    return KJTLFail(EMsg, Size, "rm %s excluded by %s '%s'", JT->SubmitRM->Name, Label, Name);

  return SUCCESS;
}

// -- the minimum check

struct KJTLMin {
  // The minimums in the same form as KJTLMax, except that GPU starts at 0, because a minimum of 0
  // asks for nothing.
  long WC = 0, CPU = 0, PS = 0;
  int NC = 0, Procs = -1, Mem = -1, GPU = 0, TPN = 0;
  const kbitmap_t *Flags = nullptr;
  const kbitmap_t *PAL = nullptr;
  const char *Cmd = nullptr, *AName = nullptr;
};

void KJTLMinDefaults(const kjob_t *D, KJTLMin &L)
{
  if (L.WC == 0)
    L.WC = D->SpecWCLimit[0];
  if (L.NC == 0)
    L.NC = D->Request.NC;
  // Tests for -1 and not for 0, so a processor minimum of 0 set by the object's own template is
  // kept.
  if (L.Procs == -1 && KJTLProcsSpecified(D))
    L.Procs = D->Request.TC;
  if (L.PS == 0)
    L.PS = KJTLTemplatePS(D);
  if (L.TPN == 0 && D->Req[0] != nullptr)
    L.TPN = D->Req[0]->TasksPerNode;
  if (!KJTLHasFlags(L.Flags))
    L.Flags = &D->Flags;
  if (!KJTLHasText(L.Cmd))
    L.Cmd = D->Env.Cmd;
  if (!KJTLHasText(L.AName))
    L.AName = D->AName;
  if (L.PAL == nullptr && bmisclear(&D->PAL) == FALSE)
    L.PAL = &D->PAL;
  if (D->Req[0] != nullptr)
    L.Mem = D->Req[0]->DRes.Mem;
}

// SUCCESS when J asks for one of the named partitions of PAL, and not for every slot.
int KJTLMinPartitions(const kjob_t *J, const kbitmap_t *PAL)
{
  // A job that has all 32 slots set is refused, as it has not chosen a partition. Otherwise one
  // shared slot is enough: a template with slots 2 and 5 accepts a job with 5 and 7. Slots without
  // a name are passed over.
  bool All = true;
  for (int P = 0; P < KJTLParSlots && All; P++)
    All = bmisset(&J->SpecPAL, P) == TRUE;
  if (All)
    return FAILURE;
  for (int P = 0; P < KJTLParSlots && P < KMAX_PAR; P++)
    if (KPar[P].Name[0] != '\0' && bmisset(PAL, P) == TRUE && bmisset(&J->SpecPAL, P) == TRUE)
      return SUCCESS;
  return FAILURE;
}

// FAILURE when J lacks a credential T's list requires.
int KJTLMinCredentials(const kjob_t *J, const kjob_t *T, const char *Label, const char *Name,
                       char *EMsg, int Size)
{
  for (const KJTLCredKind &K : KJTLCredKinds) {
    const char *Have = KJTLJobCred(J, K.Type);
    // Within one kind a single match is enough; across kinds all must be met. A list with two
    // accounts and one class needs either account and that class. Kinds the list does not mention
    // are not required.
    bool Listed = false, Found = false;
    for (const kacl_t *E = T->RequiredCredList; E != nullptr; E = E->Next) {
      if (E->Type != K.Type || E->Name == nullptr)
        continue;
      // User entries marked with a leading 0x01 byte are not part of the list.
      if (K.Type == kaUser && E->Name[0] == '\x01')
        continue;
      Listed = true;
      // "ALL" still needs the job to have a credential of that kind; without one the job is
      // refused as missing it.
      if (Have != nullptr &&
          (strcmp(E->Name, Have) == 0 || (K.AllowAll && strcmp(E->Name, "ALL") == 0)))
        Found = true;
    }
    if (!Listed || Found)
      continue;
    if (Have == nullptr)
      return KJTLFail(EMsg, Size, "%s required by %s '%s'", K.MinWord, Label, Name);
    return KJTLFail(EMsg, Size, "%s %s not in %s '%s' %s list", K.MinWord, Have, Label, Name,
                    K.MinWord);
  }
  return SUCCESS;
}

// SUCCESS when J asks for at least T's count of each generic resource T names.
int KJTLMinGRes(const kjob_t *J, const kjob_t *T)
{
  // T->Req[0] must not be null; the caller tests it first. A job that lacks a needed resource
  // fails just like one that asks for too few.
  const ksnl_t &TG = T->Req[0]->DRes.GenericRes;
  const int Last = std::min(TG.GetDataSize(), KGRes.Size);
  for (int G = 1; G < Last; G++) {
    const int Need = TG.GetIndexCount(G);
    if (Need <= 0 || KGRes.Name == nullptr || KGRes.Name[G] == nullptr)
      continue;
    int Count = 0;
    if (KJobHasGRes(J, KGRes.Name[G], -1, &Count) == FALSE || Count < Need)
      return FAILURE;
  }
  return SUCCESS;
}

} // namespace

int KJobCheckJMaxLimits(kjob_t *J, KXMLOTypeEnum OIndex, const char *OName, const kjob_t *JT,
                        const kjob_t *DefaultMaxJob, kbool_t AdjustJob, char *EMsg)
{
  // EMsg has no size parameter, so a buffer passed here must hold at least KMAX_LINE bytes. Null
  // is allowed.
  return KJTLCheckMax(J, OIndex, OName, JT, DefaultMaxJob, AdjustJob, EMsg, KMAX_LINE);
}

int KJobCheckJMinLimits(kjob_t *J, KXMLOTypeEnum OIndex, const char *OName, const kjob_t *JT,
                        const kjob_t *DefaultMinJob, kbool_t AdjustJob, char *EMsg,
                        int EMsgSize)
{
  const int Size = EMsgSize;
  // Follows the pattern of the maximum check: gather the limits, test in order, adjust, measure
  // again. Changes made before a later failure stay on the job. User, group and QoS do not alter
  // the minimums.
  KJTLClear(EMsg, Size);
  if (J == nullptr)
    return SUCCESS;

  const char *Label = (OIndex == kxoClass) ? "class" : "job template";
  const char *Name = KJTLStr(OName);
  KJTLMin L;

  if (JT != nullptr) {
    L.WC = JT->SpecWCLimit[0];
    L.CPU = JT->CPULimit;
    L.NC = JT->Request.NC;
    if (KJTLProcsSpecified(JT))
      L.Procs = JT->Request.TC;
    L.PS = KJTLTemplatePS(JT);
    if (JT->Req[0] != nullptr) {
      L.Mem = JT->Req[0]->DRes.Mem;
      L.TPN = JT->Req[0]->TasksPerNode;
    }
    if (KJTLGPUSpecified(JT))
      L.GPU = KJTLGPUs(JT->Req[0], KJTLGPUIndex());
    L.Flags = &JT->Flags;
    L.Cmd = JT->Env.Cmd;
    L.AName = JT->AName;
    if (bmisclear(&JT->PAL) == FALSE)
      L.PAL = &JT->PAL;

    if (const kreq_t *TRQ = JT->Req[0]) {
      if (!KJTLFeaturesMatch(J, TRQ))
        return KJTLFail(EMsg, Size, "%s '%s' MIN.FEATURES not satisfied", Label, Name);
      // A job without requirements counts as operating system 0, so it fails a template that names
      // one. A template value of 0 asks for none.
      const int JOS = (J->Req[0] != nullptr) ? J->Req[0]->Opsys : 0;
      if (TRQ->Opsys != 0 && TRQ->Opsys != JOS)
        return FAILURE;
    }
    if (JT->System != nullptr && JT->System->JobType != ksjtNONE &&
        (J->System == nullptr || J->System->JobType != JT->System->JobType))
      return FAILURE;
  }
  if (DefaultMinJob != nullptr)
    KJTLMinDefaults(DefaultMinJob, L);

  if (L.PAL != nullptr && KJTLMinPartitions(J, L.PAL) == FAILURE)
    return FAILURE;

  // Unlike in the maximum check, the job's command must start with the template's. A job without a
  // command fails, hence KJTLStr in the message.
  if (KJTLHasText(L.Cmd) && !KJTLPrefix(J->Env.Cmd, L.Cmd))
    return KJTLFail(EMsg, Size, "required cmd does not match (%s != %s) for %s '%s'",
                    KJTLStr(J->Env.Cmd), L.Cmd, Label, Name);

  if (KJTLHasText(L.AName) && !KJTLPrefix(J->AName, L.AName))
    return KJTLFail(EMsg, Size, "required aname does not match (%s != %s) for %s '%s'",
                    KJTLStr(J->AName), L.AName, Label, Name);

  // An unlimited walltime (negative) satisfies every minimum, so it is ruled out before the
  // comparison; otherwise -1 < 3600 would count as too low.
  const auto UnderWC = [&] { return KJTLJobWC(J) >= 0 && KJTLJobWC(J) < L.WC; };
  if (L.WC > 0 && UnderWC()) {
    const long Asked = KJTLJobWC(J);
    if (AdjustJob == TRUE)
      KJTLSetLong(J, kjaReqAWDuration, L.WC);
    if (UnderWC())
      return KJTLFail(EMsg, Size, "wclimit too low (%ld < %ld) for %s '%s'", Asked, L.WC,
                      Label, Name);
  }

  if (L.GPU > 0) {
    const int G = KJTLGPUIndex();
    const int Asked = KJTLGPUs(J->Req[0], G);
    if (Asked < L.GPU) {
      if (AdjustJob == TRUE)
        KJTLSetGPUs(J, L.GPU);
      if (KJTLGPUs(J->Req[0], G) < L.GPU)
        return KJTLFail(EMsg, Size, "gpu too low for %s '%s' (%d > %d)", Label, Name, Asked,
                        L.GPU);
    }
  }

  if (L.CPU > 0 && J->CPULimit < L.CPU) {
    const long Asked = J->CPULimit;
    if (AdjustJob == TRUE)
      KJTLSetLong(J, kjaCPULimit, L.CPU);
    if (J->CPULimit < L.CPU)
      return KJTLFail(EMsg, Size, "cpulimit too low (%ld < %ld) for %s '%s'", Asked, L.CPU,
                      Label, Name);
  }

  if (JT != nullptr && JT->Req[0] != nullptr && J->Req[0] != nullptr &&
      JT->Req[0]->CPUClock.HasValue() && J->Req[0]->CPUClock.HasValue() &&
      J->Req[0]->CPUClock < JT->Req[0]->CPUClock)
    return FAILURE;

  // A count of 0 means that neither the request nor the estimate gave a number of nodes, and such
  // a job is let through. With a minimum of 4, a job of 2 fails and a job of 0 passes.
  const auto UnderNC = [&] {
    const int NC = KJTLMinCheckNodes(J);
    return NC > 0 && NC < L.NC;
  };
  if (L.NC > 0 && UnderNC()) {
    const int Asked = KJTLMinCheckNodes(J);
    if (AdjustJob == TRUE)
      KJTLSetInt(J, kjaReqNodes, L.NC);
    if (UnderNC())
      return KJTLFail(EMsg, Size, "nodes too low (%d < %d) for %s '%s'", Asked, L.NC, Label,
                      Name);
  }

  if (L.Procs >= 0 && L.Procs > KJTLMinCheckProcs(J)) {
    const int Asked = J->Request.TC;
    if (AdjustJob == TRUE)
      KJTLSetInt(J, kjaReqProcs, L.Procs);
    if (L.Procs > KJTLMinCheckProcs(J))
      return KJTLFail(EMsg, Size, "procs too low for %s '%s' (%d < %d)", Label, Name, Asked,
                      L.Procs);
  }

  if (L.Mem > 0 && L.Mem > KJTLJobMem(J)) {
    const int Asked = KJTLJobMem(J);
    if (AdjustJob == TRUE)
      KJTLSetMem(J, L.Mem);
    if (L.Mem > KJTLJobMem(J))
      return KJTLFail(EMsg, Size, "mem too low for %s '%s' (%d < %d)", Label, Name, Asked,
                      L.Mem);
  }

  if (L.PS > 0 && KJTLJobPS(J) < L.PS && AdjustJob != TRUE)
    return KJTLFail(EMsg, Size, "proc-seconds too low for %s '%s' (%ld < %ld)", Label, Name,
                    KJTLJobPS(J), L.PS);

  if (L.TPN > 0 && L.TPN > KJTLJobTPN(J)) {
    if (AdjustJob == TRUE)
      return FAILURE;
    return KJTLFail(EMsg, Size, "TPN too low for %s '%s' (%d < %d)", Label, Name,
                    KJTLJobTPN(J), L.TPN);
  }

  if (KJTLHasFlags(L.Flags)) {
    // Bounded by both limits, so the index stays inside the known flags even if there are fewer
    // than KJTLMaxReqFlag of them.
    for (int F = 0; F < KJTLMaxReqFlag && F < kjfLAST; F++)
      if (bmisset(L.Flags, F) == TRUE && bmisset(&J->Flags, F) == FALSE)
        return KJTLFail(EMsg, Size, "flag %s required", KJobFlags[F]);
  }

  // The remaining checks read the object's own template and have no counterpart among the
  // defaults, so a call with default limits alone ends here.
  if (JT == nullptr)
    return SUCCESS;

  if (KJTLMinCredentials(J, JT, Label, Name, EMsg, Size) == FAILURE)
    return FAILURE;

  if (JT->SubmitRM != nullptr && JT->SubmitRM != J->SubmitRM)
    return KJTLFail(EMsg, Size, "rm %s required by %s '%s'", JT->SubmitRM->Name, Label, Name);

  // These tests guard KJTLMinGRes, which uses the template's first requirement without testing it.
  if (OIndex == kxoJob && J->Req[0] != nullptr && JT->Req[0] != nullptr &&
      !JT->Req[0]->DRes.GenericRes.IsEmpty() && KJTLMinGRes(J, JT) == FAILURE)
    return FAILURE;

  if (KJTLHasVars(JT)) {
    if (!KJTLHasVars(J))
      return KJTLFail(EMsg, Size, "variables required by %s, job has not variables", JT->Name);
    if (!KJTLVarsMatch(J, JT, true))
      return FAILURE;
  }
  return SUCCESS;
}

int KJobCheckAccountJLimits(kjob_t *J, const kgcred_t *A, kbool_t AdjustJob, char *Buffer,
                            int BufSize)
{
  KJTLClear(Buffer, BufSize);
  if (J == nullptr || A == nullptr)
    return SUCCESS;
  const kgcred_t *D = KSched.DefaultA;
  // Calls the inner check and not KJobCheckJMaxLimits, because that one assumes a buffer of
  // KMAX_LINE bytes and this caller gives its own size. The minimum check then measures the job as
  // the maximum check left it.
  if (KJTLCheckMax(J, kxoAcct, A->Name, A->L.JobMaximums[0],
                   (D != nullptr) ? D->L.JobMaximums[0] : nullptr, AdjustJob, Buffer,
                   BufSize) == FAILURE)
    return FAILURE;
  return KJobCheckJMinLimits(J, kxoAcct, A->Name, A->L.JobMinimums[0],
                             (D != nullptr) ? D->L.JobMinimums[0] : nullptr, AdjustJob, Buffer,
                             BufSize);
}

int KJobCheckQOSJLimits(kjob_t *J, const kqos_t *Q, kbool_t AdjustJob, char *Buffer)
{
  // Buffer must hold KMAX_LINE bytes when it is given, since no size is passed.
  KJTLClear(Buffer, KMAX_LINE);
  if (J == nullptr || Q == nullptr)
    return SUCCESS;
  const kqos_t *DQ = KSched.DefaultQ;

  const kjob_t *T = Q->L.JobMaximums[0];
  // The default QoS's template is used when this QoS has none at all. A template of its own
  // without a walltime means no walltime maximum here.
  if (T == nullptr && DQ != nullptr)
    T = DQ->L.JobMaximums[0];
  const long MaxWC = (T != nullptr) ? T->SpecWCLimit[0] : 0;
  const auto OverWC = [&] { return KJTLJobWC(J) < 0 || KJTLJobWC(J) > MaxWC; };
  if (MaxWC > 0 && OverWC()) {
    const long Asked = KJTLJobWC(J);
    if (AdjustJob == TRUE)
      KJTLSetLong(J, kjaReqAWDuration, MaxWC);
    if (OverWC()) {
      KLOG(7, fSCHED, klTRACE3, "job %s cannot access qos %s - wclimit too high (%ld > %ld)\n",
           J->Name, Q->Name, Asked, MaxWC);
      return KJTLFail(Buffer, KMAX_LINE, "wclimit too high (%ld > %ld)", Asked, MaxWC);
    }
  }

  kpc_t PC;
  // Built after the walltime adjustment, so that the limits below weigh the lowered walltime and
  // not the one first asked for.
  KPCFromJob(J, &PC);
  // An unlimited walltime weighs as unlimited time and processor-seconds, never as a
  // negative amount that would pass every limit.
  if (PC.WC < 0 || KJTLJobWC(J) < 0) {
    PC.WC = LONG_MAX;
    PC.PS = LONG_MAX;
  }

  const kpu_t *Own = Q->L.JobPolicy;
  const kpu_t *Def = (DQ != nullptr) ? DQ->L.JobPolicy : nullptr;
  constexpr KActivePolicyTypeEnum Kinds[] = {kptMaxProc, kptMaxNode, kptMaxPS, kptMaxPE,
                                             kptMaxWC};
  // The first limit that fails is the one reported, so this order decides which message the user
  // sees.
  for (KActivePolicyTypeEnum K : Kinds) {
    long Limit = 0;
    // Per-job limits weigh the job alone: the record's usage does not count.
    if (KPolicyCheckLimit(&PC, TRUE, K, kptHard, 0, Own, Def, Own, &Limit, nullptr, nullptr,
                          nullptr) == SUCCESS)
      continue;
    const long Req = KPCGetCount(&PC, K);
    // Without a record of its own (the default QoS's limit failed) nothing is in use.
    const unsigned long InUse = (Own != nullptr) ? static_cast<unsigned long>(Own->Usage[K][0]) : 0UL;
    KLOG(7, fSCHED, klTRACE3,
         "job %s cannot access qos %s - violates %s policy of %ld (R: %ld, U: %lu)\n", J->Name,
         Q->Name, KPolicyType[K], Limit, Req, InUse);
    return KJTLFail(Buffer, KMAX_LINE, "job '%s' violates %s policy of %ld (R: %ld, U: %lu)",
                    J->Name, KPolicyType[K], Limit, Req, InUse);
  }
  return SUCCESS;
}
