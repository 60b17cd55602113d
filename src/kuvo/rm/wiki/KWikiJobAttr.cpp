// Wiki job attributes (include/KWikiJobAttr.h).
#include "KWikiJobAttr.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KClass.h"
#include "KCred.h"
#include "KJobDepend.h"
#include "KJRMX.h"
#include "KJob.h"
#include "KJobDefaults.h"
#include "KJobEnv.h"
#include "KJobGRes.h"
#include "KJobGeometry.h"
#include "KJobPBSTaskList.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobStatus.h"
#include "KJobTemplate.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNPrio.h"
#include "KNode.h"
#include "KNodeFeature.h"
#include "KParAccess.h"
#include "KPBSJob.h"
#include "KQOS.h"
#include "KQOSAccess.h"
#include "KReqAttr.h"
#include "KRsvJob.h"
#include "KSchedAttr.h"
#include "KSNL.h"
#include "KString.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "KWikiRecord.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"

#define KWJ_KEY_MAX 1024 // bytes of the key text of a token

// Returns FAILURE so that a caller can report and leave in one statement. Format may use up to two
// strings; printf ignores arguments it does not use. A null EMsg drops the text but keeps the
// result.
static int __WJFail(char *EMsg, const char *Format, const char *A = "", const char *B = "")
{
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, Format, A, B);
  return FAILURE;
}

// V as a whole 64-bit number in [Min, Max]; otherwise an attribute error naming the key.
static int __WJNum(const char *V, int64_t Min, int64_t Max, int64_t *Out, int Key, char *EMsg)
{
  if (KUParseInt64(V, 10, Min, Max, Out, nullptr, nullptr) == kunOK)
    return SUCCESS;
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "invalid value '%.900s' for attribute %s", V, KWikiJobAttr[Key]);
  return FAILURE;
}

// Decides how reports are read: for an active job a task count describes what runs, for others
// what is requested.
static bool __WJIsActive(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning;
}

static bool __WJIsDone(const kjob_t *J)
{
  return J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated;
}

// Accepts null, so callers can pass a job's manager pointers without testing them first.
static bool __WJIsSLURM(const krm_t *R)
{
  return R != nullptr && R->SubType == krmstSLURM;
}

// The manager the job was sent to takes precedence over the one it was submitted through. The
// result is null when neither is set, and callers must allow for that.
static krm_t *__WJJobRM(const kjob_t *J)
{
  return (J->DestinationRM != nullptr) ? J->DestinationRM : J->SubmitRM;
}

static int __WJDup(char **Field, const char *V)
{
  return KUStrDup(Field, V);
}

// The type of the field picks the overload: char * fields are duplicated directly, kjtext_t fields
// go through KJobSetText, which also needs the job.
static int __WJDup(kjob_t *J, kjtext_t &Field, const char *V)
{
  return KJobSetText(J, Field, V);
}

// With kdfString the void ** parameter carries the text pointer itself, cast, and not the address
// of a pointer. Numeric formats differ: the date attributes further down pass &L with kdfLong.
static int __WJSetAttr(kjob_t *J, KJobAttrEnum A, const char *V, KObjectSetModeEnum Mode)
{
  return KJobSetAttr(J, A, (void **)V, kdfString, Mode);
}

// Index of the first name of KWikiJobAttr that starts Text (any case) and is followed by the
// end or a delimiter; 0 when none.
static const char __WJDelims[] = " \t\n!=%+-<>,:;|";

static int __WJKeyScan(const char *Text)
{
  // Starts at 1 because 0 is the answer for "no such key".
  for (int I = 1; KWikiJobAttr[I] != nullptr; I++) {
    size_t L = strlen(KWikiJobAttr[I]);
    // The check of the next character keeps a short name from matching the start of a longer word:
    // a name "AB" matches "AB=1" but not "ABC=1".
    if (strncasecmp(Text, KWikiJobAttr[I], L) == 0 &&
        (Text[L] == '\0' || strchr(__WJDelims, Text[L]) != nullptr))
      return I;
  }
  return 0;
}

// The names by their upper-case hash, built once. While no name holds a delimiter, a name that
// starts Text and is followed by the end or a delimiter is Text's first word (up to its first
// delimiter) in full, so only the name equal to that word can match; names are distinct.
namespace {
// Open-addressed hash table, filled by the constructor and just read afterwards. Find gives the
// same answer as __WJKeyScan as long as Usable is true, which is why the constructor checks the
// names it takes in.
struct __wjkeyindex_t {
  // Slots must stay a power of two, since "& (Slots - 1)" replaces a modulo.
  static constexpr size_t Slots = 512, MaxLen = 47;
  int Slot[Slots] = {};  // name index, 0 free
  bool Usable = true;    // false: some name holds a delimiter (or is too long): scan instead

  // Folds plain ASCII letters without asking the locale. Hash and Same both use it, so two
  // spellings that Same calls equal also land on the same hash.
  static unsigned char Up(char C)
  {
    const unsigned char U = static_cast<unsigned char>(C);
    return (U >= 'a' && U <= 'z') ? static_cast<unsigned char>(U - 32) : U;
  }
  static size_t Hash(const char *W, size_t L)
  {
    // Each byte is xored in and then multiplied. The arithmetic is on unsigned 64 bits, so
    // overflow wraps and is harmless.
    uint64_t H = 1469598103934665603ULL;
    for (size_t I = 0; I < L; I++)
      H = (H ^ Up(W[I])) * 1099511628211ULL;
    return static_cast<size_t>(H);
  }
  // Whether the L bytes of W are N (with nothing after them) in any case, as strncasecmp
  // compares them in the C locale the server runs in.
  static bool Same(const char *W, const char *N, size_t L)
  {
    // The test for the end of N comes first, so a name shorter than the word stops the loop before
    // it reads past the terminator.
    for (size_t I = 0; I < L; I++)
      if (N[I] == '\0' || Up(W[I]) != Up(N[I]))
        return false;
    // All L bytes agreed; the name must also end here, or the word is merely its beginning.
    return N[L] == '\0';
  }
  __wjkeyindex_t()
  {
    for (int I = 1; KWikiJobAttr[I] != nullptr; I++) {
      const char *N = KWikiJobAttr[I];
      const size_t L = strlen(N);
      if (L == 0 || L > MaxLen || strcspn(N, __WJDelims) != L || I >= static_cast<int>(Slots)) {
        Usable = false;
        return;
      }
      size_t H = Hash(N, L) & (Slots - 1);
      // Linear probing that wraps from slot 511 to 0. It ends because a free slot remains.
      while (Slot[H] != 0)
        H = (H + 1) & (Slots - 1);
      Slot[H] = I;
    }
  }
  int Find(const char *Text) const
  {
    // The word ends at the first delimiter or at the end of the text. A text that starts with a
    // delimiter has an empty word and matches nothing.
    const size_t L = strcspn(Text, __WJDelims);
    if (L == 0 || L > MaxLen)
      return 0;
    // Follows the same probe sequence as the constructor. Reaching a free slot proves that the
    // name is absent, since it would have been placed there.
    for (size_t H = Hash(Text, L) & (Slots - 1); Slot[H] != 0; H = (H + 1) & (Slots - 1)) {
      const char *N = KWikiJobAttr[Slot[H]];
      if (Same(Text, N, L))
        return Slot[H];
    }
    return 0;
  }
};
} // namespace

static int __WJKey(const char *Text)
{
  // The function-local static is built on the first call, and C++ makes that safe when several
  // threads arrive together. Later calls just read it.
  static const __wjkeyindex_t Index;
  return Index.Usable ? Index.Find(Text) : __WJKeyScan(Text);
}

// Clock skew: a time in the future becomes now.
static unsigned long __WJPast(const kjob_t *J, int64_t T, const char *Kind)
{
  // Just times after the scheduler's clock are changed. With a report 30 seconds ahead, the event
  // says "30s" and the scheduler's time is returned; earlier times and 0 pass through.
  if (T > KSched.Time) {
    char D[64];
    snprintf(D, sizeof(D), "%lds", (long)(T - KSched.Time));
    KLOGEVENT(KWM_CLOCK_SKEW_DETECTED, Kind, J->Name, D);
    return (unsigned long)KSched.Time;
  }
  return (unsigned long)T;
}

// Applies a state reported by the manager. The reported name is not stored one to one: holds,
// unknown states and a return to idle each get their own treatment.
static int __WJState(kjob_t *J, const char *V, krm_t *R)
{
  if (R != nullptr && bmisset(&R->Flags, krmfIgnWorkloadState) == TRUE)
    return SUCCESS;
  if (strcasecmp(KJobState[J->State], V) != 0) {
    // The event is held back during iteration 0, but MTime is set on a change in that iteration
    // too.
    if (KSched.Iteration > 0)
      KLOGEVENT(KWM_JOB_CHANGED_STATES, J->Name, KJobState[J->State], V);
    J->MTime = KSched.Time;
  }
  // A name missing from the table leaves S at 0, and the switch then treats the report as state 0.
  int S = 0;
  for (int I = 0; KJobState[I] != nullptr; I++)
    if (strcasecmp(KJobState[I], V) == 0) {
      S = I;
      break;
    }
  switch ((KJobStateEnum)S) {
  case kjsHold:
    // A hold is kept as a bit beside the state, so the job becomes Idle with the user hold set.
    bmset(&J->Hold, khUser);
    KJobStoreState(J, kjsIdle);
    break;
  case kjsUnknown:
    // The expected state settles an unknown report: a job expected to be suspended or idle, or
    // with no expectation, is taken as suspended. Otherwise it stays Unknown.
    KJobStoreState(J, (J->EState == kjsSuspended || J->EState == kjsIdle || J->EState == kjsNONE)
                        ? kjsSuspended
                        : kjsUnknown);
    break;
  case kjsIdle:
    // An active job that is reported idle has lost its nodes, so its reservation goes. This must
    // come before the state is stored, as __WJIsActive looks at the old one.
    if (__WJIsActive(J) && J->Rsv != nullptr) {
      KLOGEVENT(KWM_JOB_RELEASING_RESERVATION, J->Name);
      KJobReleaseRsv(J, TRUE, TRUE);
    }
    KJobStoreState(J, kjsIdle);
    break;
  default:
    KJobStoreState(J, (KJobStateEnum)S);
    break;
  }
  return SUCCESS;
}

static int __WJWCLimit(kjob_t *J, const char *V)
{
  long L = KUTimeFromString(V);
  // A negative result means that no usable limit was given. The flag records that, and the limit
  // comes from the maximum of partition 0's job policy, or is 200000000 when there is none or it
  // is below 1.
  if (L < 0) {
    bmset(&J->IFlags, kjifWCNotSpecified);
    L = 0;
    if (KPar[0].L.JobPolicy != nullptr)
      L = KPar[0].L.JobPolicy->HLimit[kptMaxWC][0];
    if (L < 1)
      L = 200000000;
  }
  J->SpecWCLimit[0] = J->SpecWCLimit[1] = L;
  // With machine speed in use WCLimit is not written here. KWikiJobAttrRepeatPrint follows the
  // same condition, so the two have to change together.
  if (bmisset(&KPar[0].Flags, kpfUseMachineSpeed) != TRUE)
    J->WCLimit = L;
  return SUCCESS;
}

// Accepts three forms: a "select=" text, a task list recognised by "+", ":" or "#", or a plain
// count. A plain count is then read as a request or as a running size, depending on the job's
// state.
static int __WJTasks(kjob_t *J, kreq_t *RQ, const char *V, krm_t *R, char *EMsg)
{
  bmset(&J->IFlags, kjifTasksSpecified);
  int64_t Count = 0;
  if (strncasecmp(V, "select=", 7) == 0) {
    if (KJobGetSelectPBSTaskList(J, V, nullptr, TRUE, FALSE) == FAILURE)
      return FAILURE;
  } else if (strpbrk(V, "+:#") != nullptr) {
    // The reader edits its text while it splits it: it gets a copy.
    std::string Spec(V);
    if (KJobGetPBSTaskList(J, Spec.data(), nullptr, FALSE, TRUE, TRUE, FALSE, R, EMsg) ==
        FAILURE)
      return FAILURE;
    return SUCCESS;
  } else if (__WJNum(V, 0, INT_MAX, &Count, kwjaTasks, EMsg) == FAILURE) {
    return FAILURE;
  }
  // A count of zero for a requirement that needs no processors says nothing new.
  if (Count == 0 && RQ->DRes.Procs == 0)
    return SUCCESS;
  const int C = (int)Count;
  if (!__WJIsActive(J)) {
    if (J->TotalTaskCount != 0 && J->TotalTaskCount != C)
      KLOG(7, fWIKI, klTRACE2, "job %s RM task count %d does not match requested ttc %d)\n",
           J->Name, C, J->TotalTaskCount);
    // A geometry fixes the task layout by itself, so it is parsed again and the plain count is not
    // applied.
    if (J->Geometry != nullptr) {
      KJobParseGeometry(J, J->Geometry, FALSE, nullptr);
      return SUCCESS;
    }
    // The job's request, the requirement's count and its list of possible counts have to agree.
    // The 0 in the next slot ends that list.
    J->Request.TC = RQ->TaskCount = RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = C;
    RQ->TaskRequestList[2] = 0;
    // The job is pinned to one node, so that node takes the whole count.
    if (bmisset(&J->IFlags, kjifMaxNodes) == TRUE)
      RQ->TasksPerNode = RQ->TaskCount;
    return SUCCESS;
  }
  // What is left for RQ once the other requirements with processors have their tasks: a reported
  // 12 with 4 tasks elsewhere leaves 8.
  int Share = C;
  for (int I = 0; J->Req[I] != nullptr; I++)
    if (J->Req[I] != RQ && J->Req[I]->DRes.Procs != 0)
      Share -= J->Req[I]->TaskCount;
  if (bmisset(&J->IFlags, kjifIsNew) == TRUE) {
    RQ->TaskCount = RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = C;
    RQ->TaskRequestList[2] = 0;
    if (J->Req[1] != nullptr)
      J->Request.TC += Share;
    else
      J->Request.TC = Share;
  } else if (Share != 0 && C != J->Request.TC && J->Req[1] == nullptr) {
    KLOG(7, fWIKI, klTRACE2, "job '%s' TC (%d) does not match TC from RM (%d)\n", J->Name,
         J->Request.TC, C);
  }
  return SUCCESS;
}

static int __WJNodes(kjob_t *J, kreq_t *RQ, const char *V, char *EMsg)
{
  // MAXNODES has already fixed the node count at 1, and a later report must not undo that.
  if (bmisset(&J->IFlags, kjifMaxNodes) == TRUE)
    return SUCCESS;
  int64_t N = 0;
  if (__WJNum(V, INT_MIN, INT_MAX, &N, kwjaNodes, EMsg) == FAILURE)
    return FAILURE;
  // SLURM may report no nodes for a job that has tasks; the count already held is then kept.
  if ((__WJIsSLURM(J->DestinationRM) || __WJIsSLURM(J->SubmitRM)) && N <= 0 &&
      J->Request.TC >= 1)
    return SUCCESS;
  const int Old = RQ->NodeCount;
  J->Request.NC = RQ->NodeCount = (int)N;
  // The transition is run when the count really changed, so repeated reports of the same number do
  // not trigger it.
  if (RQ->NodeCount != Old)
    KJobTransition(J, FALSE, FALSE);
  return SUCCESS;
}

static void __WJHoldType(kjob_t *J, const char *V)
{
  // An empty value or one that starts with a digit names no hold and clears both.
  if (V[0] == '\0' || isdigit((unsigned char)V[0])) {
    bmunset(&J->Hold, khUser);
    bmunset(&J->Hold, khSystem);
    return;
  }
  bool User = false, System = false;
  std::string Copy(V);
  char *Ptr = nullptr;
  for (char *T = strtok_r(Copy.data(), ",: ", &Ptr); T != nullptr;
       T = strtok_r(nullptr, ",: ", &Ptr)) {
    if (strcasecmp(T, KHoldType[khUser]) == 0)
      User = true;
    else if (strcasecmp(T, KHoldType[khSystem]) == 0)
      System = true;
  }
  // Both bits are set from the list, so a hold it does not name is cleared: naming just the user
  // hold also lifts the system hold. Other hold types are left alone.
  bmsetbool(&J->Hold, khUser, User ? TRUE : FALSE);
  bmsetbool(&J->Hold, khSystem, System ? TRUE : FALSE);
}

// Shared by the two user attributes, so a refused execution user gets the same hold whichever of
// them arrives last.
static void __WJProxyHold(kjob_t *J)
{
  KJobSetHold(J, khBatch, 0, khrCredAccess, "job not authorized to use proxy credentials");
}

// Reads a comma-separated list of "name" or "name:count", or "gpu:name:count" with a leading kind.
// A bad item ends the walk with FAILURE while the items before it are already on the job.
static int __WJGRes(kjob_t *J, const char *V, char *EMsg)
{
  std::string Copy(V);
  char *Ptr = nullptr;
  for (char *It = strtok_r(Copy.data(), ",", &Ptr); It != nullptr;
       It = strtok_r(nullptr, ",", &Ptr)) {
    char *F[4] = {};
    int NF = 0;
    // Cuts the item at its colons inside the copy, into at most four fields. Fields that are
    // absent stay null, which is why CountText is tested before it is read.
    for (char *P = It; NF < 4 && P != nullptr; NF++) {
      F[NF] = P;
      P = strchr(P, ':');
      if (P != nullptr)
        *P++ = '\0';
    }
    char *Name = F[0], *CountText = F[1];
    // With a leading kind the fields move up by one: "gpu:x2:3" asks for 3 of "x2", while "x2:3"
    // does the same without the kind.
    if (NF >= 2 && (strcasecmp(F[0], "gpu") == 0 || strcasecmp(F[0], "lic") == 0 ||
                    strcasecmp(F[0], "mic") == 0)) {
      Name = F[1];
      CountText = F[2];
    }
    int64_t Count = 1;
    if (CountText != nullptr && CountText[0] != '\0' &&
        __WJNum(CountText, 0, INT_MAX, &Count, kwjaGRes, EMsg) == FAILURE)
      return FAILURE;
    int G = KUMAGetIndex(keGRes, Name, kAdd);
    // Index 0 and indexes at or beyond the configured limit both mean that the name has no usable
    // place in the table.
    if (G <= 0 || G >= KSched.M[kxoxGRes]) {
      KLOG(3, fWIKI, klTRACE1, "gres '%s' cannot be added to node %s\n", Name, J->Name);
      return __WJFail(EMsg, "gres '%s' cannot be added to node", Name);
    }
    // This failure concerns the job rather than the report: the job goes on hold with the reason,
    // and the remaining items are still handled.
    if (KJobAddRequiredGRes(J, Name, (int)Count, kxaGRes, FALSE, FALSE, nullptr) == FAILURE) {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "cannot locate required resource '%s'", Name);
      KJobSetHold(J, khBatch, 0, khrNoResources, Msg);
    }
  }
  return SUCCESS;
}

// The same attribute has two meanings. For SLURM above version 9999 it names a class, kept in the
// job's credentials; otherwise it is a partition list. In both, an unknown name puts the job on
// hold and returns FAILURE.
static int __WJPartitions(kjob_t *J, const char *V)
{
  krm_t *R = __WJJobRM(J);
  if (__WJIsSLURM(R) && R->Version > 9999) {
    kclass_t *C = nullptr;
    if (KClassFind(V, &C) == FAILURE || C == nullptr) {
      KLOG(3, fWIKI, klTRACE1, "cannot locate class '%s' for job %s\n", V, J->Name);
      KJobSetHold(J, khBatch, KSched.DeferTime, khrRMReject, "cannot locate requested class");
      return FAILURE;
    }
    J->Credential.C = C;
    return SUCCESS;
  }
  kbitmap_t PAL;
  KPALFromString(V, kAdd, &PAL);
  // An empty map is an error just when the text was not empty.
  if (bmisclear(&PAL) == TRUE && V[0] != '\0') {
    KJobSetHold(J, khBatch, KSched.DeferTime, khrRMReject, "requested partition does not exist");
    return FAILURE;
  }
  J->SpecPAL = PAL;
  return SUCCESS;
}

// Cleans the text in place, so V must be writable, then stores it and has the extension string
// processed.
static int __WJComment(kjob_t *J, char *V, krm_t *R, char *EMsg)
{
  size_t L = strlen(V);
  if (L > 0 && V[L - 1] == '"')
    V[--L] = '\0';
  char *W = V;
  // Squeezes out single quotes. W is at or behind P throughout, so the text can be rewritten over
  // itself.
  for (char *P = V; *P != '\0'; P++)
    if (*P != '\'')
      *W++ = *P;
  *W = '\0';
  if (V[0] == '"')
    memmove(V, V + 1, strlen(V));
  // Dependencies that the new text no longer mentions are dropped, unless the manager is set to
  // use Kuvo's own. This happens before the string is processed, so dependencies found there are
  // not lost.
  if ((R == nullptr || bmisset(&R->Flags, krmfUseKuvoDependencies) != TRUE) &&
      J->Depend != nullptr && strstr(V, "DEPEND") == nullptr)
    KJobDependDestroy(J);
  // Must come first, as the next call reads the stored J->RMXString and not V.
  __WJSetAttr(J, kjaRMXString, V, kSet);
  if (KJobProcessExtensionString(J, J->RMXString, 0, nullptr, EMsg) == FAILURE) {
    KLOG(3, fWIKI, klTRACE1, "cannot process extension line '%s' for job %s\n",
         (J->RMXString != nullptr) ? J->RMXString : "", J->Name);
    return FAILURE;
  }
  return SUCCESS;
}

// Replaces the requested host list with the one in V, which may be edited on the way. Names that
// cannot be resolved are skipped, so the result can be shorter than the text.
static int __WJHostList(kjob_t *J, char *V)
{
  bmset(&J->IFlags, kjifHostList);
  KNLClear(&J->ReqHList);
  krm_t *R = __WJJobRM(J);
  if (R != nullptr && bmisset(&R->Wiki.Flags, kslfCompressOutput) == TRUE) {
    // At least one element is allocated, so data() gives a usable buffer even with a task limit of
    // 0.
    std::vector<int> TL((size_t)((KSched.JobMaxTaskCount > 0) ? KSched.JobMaxTaskCount : 1));
    if (KWikiAttrToTaskList(J, TL.data(), V, nullptr) == SUCCESS)
      KJobNLFromTL(&J->ReqHList, TL.data(), nullptr);
  } else {
    // The separator doubles as the mode: "^" asks for a superset and "*" for a subset of the
    // hosts. It is then turned into ":" so that the split below sees ordinary separators.
    if (strchr(V, '^') != nullptr) {
      KUStrReplaceChar(V, '^', ':', FALSE);
      J->ReqHLMode = khlmSuperset;
    } else if (strchr(V, '*') != nullptr) {
      KUStrReplaceChar(V, '*', ':', FALSE);
      J->ReqHLMode = khlmSubset;
      KLOG(3, fWIKI, klTRACE1,
           "non-compressed format hostlist '%s' contains compressed format task character '*'\n",
           V);
    }
    std::string Names(V);
    if (KSched.ManageTransparentVMs == TRUE)
      KVMDirStringToPNString(V, &Names);
    int Index = 0;
    knode_t *Last = nullptr;
    char *Ptr = nullptr;
    for (char *T = strtok_r(Names.data(), ",:+", &Ptr); T != nullptr;
         T = strtok_r(nullptr, ",:+", &Ptr)) {
      knode_t *N = nullptr;
      if (KNodeFind(T, &N) == FAILURE || N == nullptr) {
        // Second try with the default domain appended, for names reported in their short form.
        std::string Full = std::string(T) + KSched.DefaultDomain;
        if (KNodeFind(Full.c_str(), &N) == FAILURE || N == nullptr) {
          KLOG(3, fWIKI, klTRACE1, "cannot locate node '%s' for job '%s' hostlist\n", T,
               J->Name);
          continue;
        }
      }
      // Neighbouring repeats are folded into a task count: "n1,n1,n2" gives n1 with 2 and n2 with
      // 1. The comparison is with the last node alone, so "n1,n2,n1" makes three entries. Last is
      // non-null only after an entry was written, so Index - 1 is valid.
      if (N == Last) {
        KNLAddTCAtIndex(&J->ReqHList, Index - 1, 1);
        continue;
      }
      KNLSetNodeAtIndex(&J->ReqHList, Index, N);
      KNLSetTCAtIndex(&J->ReqHList, Index, 1);
      Index++;
      Last = N;
    }
    // Ends the list after the last node written; with no node found that is position 0.
    KNLTerminateAtIndex(&J->ReqHList, Index);
  }
  // The host list is tied to the first requirement that needs processors, or to requirement 0 when
  // none does.
  J->HLIndex = 0;
  for (int I = 0; J->Req[I] != nullptr; I++)
    if (J->Req[I]->DRes.Procs != 0) {
      J->HLIndex = I;
      break;
    }
  // Placed last so that it overrides a mode chosen from the separator above.
  if (__WJIsSLURM(J->SubmitRM))
    J->ReqHLMode = khlmSubset;
  return SUCCESS;
}

// Rewrites the node list of one requirement from the allocation the manager reports. Conditions
// under which it cannot do so are not errors and return SUCCESS.
static int __WJMasterTaskList(kjob_t *J, const char *V)
{
  if (J->SubmitRM != nullptr && J->SubmitRM->NoAllocMaster == TRUE)
    return SUCCESS;
  std::vector<int> TL((size_t)((KSched.JobMaxTaskCount > 0) ? KSched.JobMaxTaskCount : 1));
  if (KWikiAttrToTaskList(J, TL.data(), V, nullptr) == FAILURE) {
    KLOG(3, fWIKI, klTRACE1, "cannot locate tasklist '%s' for job %s\n", V, J->Name);
    return SUCCESS;
  }
  // The first node reported decides which requirement the list belongs to: one that wants
  // processors when the node has them, or generic resources when the node has those. Requirement 0
  // is the fallback.
  knode_t *First = KNodeTableGet(TL[0]);
  kreq_t *RQ = J->Req[0];
  for (int I = 0; First != nullptr && J->Req[I] != nullptr; I++) {
    const kreq_t *Q = J->Req[I];
    if ((Q->DRes.Procs != 0 && First->CRes.Procs > 0) ||
        (KSNLGetIndexCount(&Q->DRes.GenericRes, 0) > 0 &&
         KSNLGetIndexCount(&First->CRes.GenericRes, 0) > 0)) {
      RQ = J->Req[I];
      break;
    }
  }
  // Just an existing allocation is replaced; a requirement without nodes is left as it is.
  if (RQ == nullptr || !KNLHasNodes(&RQ->NodeList))
    return SUCCESS;
  int I = 0;
  // One entry with one task is written for each element up to the -1, so a node with several tasks
  // takes several entries.
  for (; TL[I] != -1; I++) {
    KNLSetNodeAtIndex(&RQ->NodeList, I, KNodeTableGet(TL[I]));
    KNLSetTCAtIndex(&RQ->NodeList, I, 1);
  }
  KNLTerminateAtIndex(&RQ->NodeList, I);
  return SUCCESS;
}

// Reads "selection:type:item,item". The first two parts are looked up by name, with 0 for an
// unknown one; the rest replaces the requirement's set list.
static int __WJNodeSet(kreq_t *RQ, const char *V)
{
  KLOG(7, fWIKI, klTRACE2, "nodeset '%s' requested\n", V);
  std::string Copy(V);
  char *Ptr = nullptr;
  char *Sel = strtok_r(Copy.data(), ":", &Ptr);
  if (Sel != nullptr)
    RQ->SetSelection = (KNodeSetSelectionEnum)KUGetIndexCI(Sel, KNodeSetSelectionType, FALSE, 0);
  char *Type = strtok_r(nullptr, ":", &Ptr);
  if (Type != nullptr)
    RQ->SetType = (KNodeSetTypeEnum)KUGetIndexCI(Type, KNodeSetAttrType, FALSE, 0);
  std::vector<char *> List;
  // At most 1024 items are taken. The copies belong to List until the new array takes them over.
  for (char *T = strtok_r(nullptr, ":,", &Ptr); T != nullptr && List.size() < 1024;
       T = strtok_r(nullptr, ":,", &Ptr))
    List.push_back(strdup(T));
  // The old list is found by its null end, and strings and array come from the C allocator, so
  // free is the match. The pointer is cleared because an empty new list returns right after this.
  if (RQ->SetList != nullptr) {
    for (int I = 0; RQ->SetList[I] != nullptr; I++)
      free(RQ->SetList[I]);
    free(RQ->SetList);
    RQ->SetList = nullptr;
  }
  if (List.empty())
    return SUCCESS;
  // The extra element, zeroed by calloc, is the null end that the release loop above depends on.
  RQ->SetList = static_cast<char **>(calloc(List.size() + 1, sizeof(char *)));
  if (RQ->SetList == nullptr) {
    // Without the array nobody would own the copies, so they are released here. The old list is
    // already gone and SetList stays null.
    for (char *S : List)
      free(S);
    return FAILURE;
  }
  for (size_t I = 0; I < List.size(); I++)
    RQ->SetList[I] = List[I];
  return SUCCESS;
}

// Checks that the named templates exist and applies none of them. "DEFAULT" passes without a
// lookup; the first unknown name stops the walk and is noted on the job.
static int __WJTemplate(kjob_t *J, const char *V, char *EMsg)
{
  std::string Copy(V);
  char *Ptr = nullptr;
  for (char *T = strtok_r(Copy.data(), ",", &Ptr); T != nullptr;
       T = strtok_r(nullptr, ",", &Ptr)) {
    kjob_t *TJ = nullptr;
    if (strcmp(T, "DEFAULT") == 0 || KTJobFind(T, &TJ) == SUCCESS)
      continue;
    KLOGEVENT(KWM_FIND_JOB_TEMPLATE, T);
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "template %s not found", T);
    KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtNONE, 0, 0, nullptr);
    if (EMsg != nullptr)
      KUStrCpy(EMsg, Msg, KMAX_LINE);
    return FAILURE;
  }
  return SUCCESS;
}

static int __WJTrigger(kjob_t *J, const char *V)
{
  // Text with "$$" is not loaded as a trigger now but kept as it stands in the first free slot of
  // the template extensions, which are created on first need.
  if (strstr(V, "$$") != nullptr) {
    if (J->TemplateExtensions == nullptr && (J->TemplateExtensions = new (std::nothrow)
                                                 kjtx_t{}) == nullptr)
      return FAILURE;
    for (int I = 0; I < KMAX_SPECTRIG; I++)
      if (J->TemplateExtensions->SpecTrig[I] == nullptr) {
        J->TemplateExtensions->SpecTrig[I] = strdup(V);
        break;
      }
    return SUCCESS;
  }
  // Triggers loaded from a report are the job's own and run with the job owner's rights: a
  // user's text.
  karray_t NT{};
  // NT collects the triggers this load added, so the origin is set on those and not on ones the
  // job had before.
  if (KTrigDirLoadString(&J->Triggers, V, TRUE, FALSE, kxoJob, J->Name, &NT, nullptr) == SUCCESS)
    for (int I = 0; I < NT.NumItems; I++)
      if (ktrig_t *T = KTListGet(&NT, I); T != nullptr)
        T->Origin = ktoUser;
  // Releases the collecting array, which was needed just for the loop above.
  KUArrayListFree(&NT);
  return SUCCESS;
}

// Where checkpoints cannot migrate, a job that has run is bound to the first node of its
// allocation. A host list already present wins.
static void __WJCheckpointFile(kjob_t *J)
{
  krm_t *R = J->DestinationRM;
  if (R == nullptr || bmisset(&R->IFlags, krmifNoMigrateCkpt) != TRUE)
    return;
  if (!(__WJIsActive(J) || __WJIsDone(J)) || bmisset(&J->IFlags, kjifHostList) == TRUE)
    return;
  // Array[0].N is read below, so there must be at least one node.
  if (J->Req[0] == nullptr || !KNLHasNodes(&J->Req[0]->NodeList))
    return;
  __WJSetAttr(J, kjaReqHostList, J->Req[0]->NodeList.Array[0].N->Name, kSet);
}

static int __WJCredUser(kjob_t *J, const char *V)
{
  if (KUserAdd(V, &J->Credential.U) == FAILURE)
    KLOGEVENT(KWM_ADD_USER_TO_JOB_FAILURE, J->Name, V);
  // The execution user may have been stored before the job's user was known, so it is weighed
  // here. One equal to the job's user is redundant and removed; a different one needs proxy
  // permission.
  if (J->EUser != nullptr && J->Credential.U != nullptr) {
    if (strcmp(J->EUser, J->Credential.U->Name) == 0) {
      free(J->EUser);
      J->EUser = nullptr;
    } else if (KJobAllowProxy(J, J->EUser) == FAILURE) {
      __WJProxyHold(J);
    }
  }
  return SUCCESS;
}

static int __WJEUser(kjob_t *J, const char *V)
{
  // Without a known user the name is stored unchecked, and __WJCredUser checks it once the user
  // arrives. The two attributes can therefore come in either order.
  if (bmisset(&J->IFlags, kjifIsTemplate) != TRUE && J->Credential.U != nullptr) {
    if (strcmp(V, J->Credential.U->Name) == 0)
      return SUCCESS;
    // A refused name is not stored. The job goes on hold, but the update itself counts as done.
    if (KJobAllowProxy(J, V) == FAILURE) {
      __WJProxyHold(J);
      return SUCCESS;
    }
  }
  return __WJDup(&J->EUser, V);
}

// The key of the attribute token Tok (0 when none is known here; GRES only for a SLURM
// manager) and its label, the text inside "[...]" after the key, in Label (KWJ_KEY_MAX bytes;
// empty when none).
static int __WJTokenKey(const char *Tok, const krm_t *R, char *Label)
{
  // Works on a copy, because cutting out the label writes terminators and Tok is constant. Text
  // beyond the buffer is dropped, which does not matter for the short keys.
  char KeyText[KWJ_KEY_MAX];
  Label[0] = '\0'; // a 1 KB buffer: set its first byte only, not every byte each token
  KUStrCpy(KeyText, Tok, sizeof(KeyText));
  // "KEY[temp]=40" gives the key text "KEY" and the label "temp". The brackets may also lie in the
  // value: "KEY=a[1]" still finds KEY, since the word ends at "=", but sets the label to "1".
  char *LB = strchr(KeyText, '[');
  char *RB = (LB != nullptr) ? strchr(LB, ']') : nullptr;
  if (RB != nullptr) {
    *RB = '\0';
    KUStrCpy(Label, LB + 1, KWJ_KEY_MAX);
    *LB = '\0';
  }
  int Key = __WJKey(KeyText);
  if (Key == kwjaGRes && !__WJIsSLURM(R))
    Key = 0;
  return Key;
}

// The value of a token of key Key whose "=" is at Eq, in V (KWIKI_VALUE_MAX bytes): blanks
// and further "=" after the first passed over (comparisons keep their "="), quotes taken off.
// Returns where the value's text starts in the token.
static const char *__WJTokenValue(int Key, const char *Eq, char *V)
{
  const bool Cmp = Key == kwjaAccount || Key == kwjaRMemCmp || Key == kwjaRAMemCmp ||
                   Key == kwjaRDiskCmp || Key == kwjaRSwapCmp || Key == kwjaRASwapCmp ||
                   Key == kwjaCProcsCmp;
  const char *Raw = Eq + 1;
  // For ordinary keys "K==5" yields "5". For comparisons the further "=" is part of the operator,
  // so "K===" yields "==".
  while (*Raw == ' ' || (!Cmp && *Raw == '='))
    Raw++;
  // Raw goes back to the caller beside V because one attribute, the excluded host list, needs the
  // text with its quotes and uncut.
  KUStrCpyQuoted(V, Raw, KWIKI_VALUE_MAX);
  return Raw;
}

// Cheap filter in front of KWikiJobAttrRepeats: false means that the token must be applied, true
// that the fuller check is worth making. Its keys must cover the cases of that function's switch,
// or a case there goes unused.
bool KWikiJobAttrMayRepeat(const char *Tok)
{
  if (Tok == nullptr)
    return false;
  if (Tok[0] == '\0')
    return true;
  // The key as the first word up to "=" reads it (__WJKey), before any copy of the token.
  switch (Tok[0]) {
  case 'S':
  case 's': return strncasecmp(Tok, "STATE=", 6) == 0;
  case 'U':
  case 'u': return strncasecmp(Tok, "UNAME=", 6) == 0;
  case 'W':
  case 'w': return strncasecmp(Tok, "WCLIMIT=", 8) == 0;
  default: return false;
  }
}

// Tells whether applying Tok could be skipped, without changing the job. Any doubt gives false, so
// malformed tokens reach KWikiJobUpdateAttr and are reported there.
bool KWikiJobAttrRepeats(const char *Tok, const kjob_t *J, const krm_t *R)
{
  if (Tok == nullptr || J == nullptr || J->Req[0] == nullptr)
    return false;
  if (Tok[0] == '\0')
    return true; // no effect
  const char *Eq = KUStrChr(Tok, '=');
  if (Eq == nullptr)
    return false;
  char Label[KWJ_KEY_MAX];
  const int Key = __WJTokenKey(Tok, R, Label);
  // A label, even one found in the value, is not weighed here and sends the token to the full
  // update.
  if (Label[0] != '\0')
    return false;
  // The value buffer belongs to the thread and is kept between calls, so it costs neither stack
  // nor an allocation each time. Its content lasts until the next call on the same thread.
  static thread_local kuscratch_t<char[KWIKI_VALUE_MAX]> VBox;
  char (&V)[KWIKI_VALUE_MAX] = VBox.Get();
  switch (Key) {
  case kwjaState: {
    // Ignored here: no effect. Otherwise the job must be in the state the value names (no
    // change to log, nothing to release), and the value one that sets that very state: a
    // hold sets Idle and a hold bit, Unknown a state that depends on the expected one.
    if (R != nullptr && bmisset(&R->Flags, krmfIgnWorkloadState) == TRUE)
      return true;
    __WJTokenValue(Key, Eq, V);
    return strcasecmp(KJobState[J->State], V) == 0 && J->State != kjsHold &&
           J->State != kjsUnknown;
  }
  case kwjaUName:
    // The job's user is the one named, and there is no execution user to weigh against it.
    if (J->Credential.U == nullptr || J->EUser != nullptr)
      return false;
    __WJTokenValue(Key, Eq, V);
    if (strcmp(J->Credential.U->Name, V) != 0)
      return false;
    {
      kgcred_t *U = nullptr;
      // Equal names are not enough: the user table must still lead to the very record the job
      // points to, or an update would change the pointer.
      return KUserFind(V, &U) == SUCCESS && U == J->Credential.U;
    }
  case kwjaWCLimit:
    // A limit given (none takes the policy's, which may change).
    __WJTokenValue(Key, Eq, V);
    // This does not compare with the limits the job has now. Those go into
    // KWikiJobAttrRepeatPrint, where a change to them shows.
    return KUTimeFromString(V) >= 0;
  default: return false;
  }
}

// Condenses the job's fields into one number, so that two equal results indicate that nothing
// relevant changed in between. Pointers are mixed in as addresses, so a value has no meaning
// outside this process. J must not be null.
uint64_t KWikiJobAttrRepeatPrint(const kjob_t *J, const krm_t *R)
{
  // What the attributes KWikiJobAttrRepeats accepts write (state, user, execution user, the
  // wall-clock limits) and what decides whether they write the limit in use.
  uint64_t H = 0x243f6a8885a308d3ULL;
  // The running value feeds into each step, so the order of the calls is part of the result. The
  // shift brings high bits down, where the next multiplication spreads them again.
  auto Mix = [&H](uint64_t V) {
    H = (H ^ V) * 0x9e3779b97f4a7c15ULL;
    H ^= H >> 29;
  };
  Mix(static_cast<uint64_t>(J->State));
  Mix(reinterpret_cast<uintptr_t>(J->Credential.U));
  Mix(reinterpret_cast<uintptr_t>(J->EUser));
  Mix(static_cast<uint64_t>(J->SpecWCLimit[0]));
  Mix(static_cast<uint64_t>(J->SpecWCLimit[1]));
  const bool Speed = bmisset(&KPar[0].Flags, kpfUseMachineSpeed) == TRUE;
  Mix(Speed ? 1 : 0);
  // With machine speed in use the update does not write WCLimit, so changes to it from elsewhere
  // must not disturb the result.
  if (!Speed)
    Mix(static_cast<uint64_t>(J->WCLimit));
  Mix(reinterpret_cast<uintptr_t>(J->Req[0]));
  Mix((R != nullptr && bmisset(&R->Flags, krmfIgnWorkloadState) == TRUE) ? 1 : 0);
  // Zero is kept out of the results, so a caller can use it for "nothing recorded".
  return (H == 0) ? 1 : H;
}

// Applies one "KEY=value" token to the job: the key and label are split off, the value is cleaned
// into V, and the switch stores it or hands it to a helper. Cases that break end in SUCCESS; the
// others return the helper's result. Requirement fields go to DRQ, or to the job's first
// requirement when DRQ is null.
int KWikiJobUpdateAttr(const char *Tok, kjob_t *J, kreq_t *DRQ, krm_t *R, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr)
    return FAILURE;
  if (Tok == nullptr || Tok[0] == '\0')
    return SUCCESS;
  const char *Eq = KUStrChr(Tok, '=');
  if (Eq == nullptr) {
    KLOGEVENT(KWM_INVALID_WIKI_STR_MISSING_EQUAL, Tok);
    return __WJFail(EMsg, "invalid string - no '='");
  }
  kreq_t *RQ = (DRQ != nullptr) ? DRQ : J->Req[0];
  if (RQ == nullptr) {
    KLOGEVENT(KWM_MISSING_JOB_REQ, J->Name);
    return __WJFail(EMsg, "invalid job - no req");
  }

  char Label[KWJ_KEY_MAX];
  const int Key = __WJTokenKey(Tok, R, Label);
  if (Key == 0) {
    // A job with template extensions gets a second chance, as its attributes go beyond the Wiki
    // names. For others the token is noted on the job and fails.
    if (KJobTX(J) != nullptr)
      return KTJobProcessAttr(J, Tok);
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "unexpected attribute '%.900s' specified via WIKI interface", Tok);
    KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtNONE, 0, 0, nullptr);
    return __WJFail(EMsg, "attribute '%.900s' not supported", Tok);
  }

  // A buffer of this function's own, apart from the one in KWikiJobAttrRepeats. A nested call on
  // the same thread would overwrite V, so helpers must not come back here while V is in use.
  static thread_local kuscratch_t<char[KWIKI_VALUE_MAX]> VBox;
  char (&V)[KWIKI_VALUE_MAX] = VBox.Get();
  const char *Raw = __WJTokenValue(Key, Eq, V);

  int64_t N = 0;
  switch ((KWJobAttrEnum)Key) {
  case kwjaGAttr:
    // Added to what the job has, where most other attributes here replace the old value.
    __WJSetAttr(J, kjaGAttr, V, kAdd);
    break;
  case kwjaGMetric:
    if (KJobGMetricUpdateAttr(J, Label, V) == FAILURE)
      return __WJFail(EMsg, "Could not add add GMETRIC[%.200s]=%.700s to Job\n", Label, V);
    break;
  case kwjaGEvent:
    bmset(&J->IFlags, kjifSystemJobFailure);
    KMBAdd(&J->MessageBuffer, (V[0] != '\0') ? V : "event received", "N/A",
           kmbtPendActionError, 0, 1, nullptr);
    break;
  case kwjaExitCode:
    // The number is parsed just to reject bad text; the attribute is then set from the text
    // itself.
    if (__WJNum(V, INT_MIN, INT_MAX, &N, Key, EMsg) == FAILURE)
      return FAILURE;
    __WJSetAttr(J, kjaCompletionCode, V, kSet);
    break;
  case kwjaState:
    return __WJState(J, V, R);
  case kwjaWCLimit:
    return __WJWCLimit(J, V);
  case kwjaTasks:
    return __WJTasks(J, RQ, V, R, EMsg);
  case kwjaNodes:
    return __WJNodes(J, RQ, V, EMsg);
  case kwjaMaxNodes:
    // A value of 1 pins the job to one node while it has no total task count. The flag makes later
    // node counts ignored and later task counts apply per node. If the pin does not apply, an
    // earlier one is taken back.
    if (strcmp(V, "1") == 0 && J->TotalTaskCount == 0) {
      J->Request.NC = RQ->NodeCount = 1;
      RQ->TasksPerNode = RQ->TaskCount;
      bmset(&J->IFlags, kjifMaxNodes);
    } else if (bmisset(&J->IFlags, kjifMaxNodes) == TRUE) {
      RQ->TasksPerNode = 0;
      bmunset(&J->IFlags, kjifMaxNodes);
    }
    break;
  case kwjaHoldType:
    __WJHoldType(J, V);
    break;
  case kwjaGeometry:
    // Once the job has started or ended, or has a host list, its layout is settled and a geometry
    // is passed over without error.
    if (__WJIsActive(J) || __WJIsDone(J) || bmisset(&J->IFlags, kjifHostList) == TRUE)
      return SUCCESS;
    return KJobParseGeometry(J, V, FALSE, EMsg);
  case kwjaQueueTime:
  case kwjaCheckpointStartTime:
  case kwjaCompletionTime: {
    if (__WJNum(V, 0, INT64_MAX, &N, Key, EMsg) == FAILURE)
      return FAILURE;
    const char *Kind = (Key == kwjaQueueTime) ? "queue"
                       : (Key == kwjaCheckpointStartTime) ? "checkpoint"
                                                           : "completion";
    unsigned long T = __WJPast(J, N, Kind);
    (Key == kwjaQueueTime ? J->SubmitTime
     : Key == kwjaCheckpointStartTime ? J->CheckpointStartTime
                                      : J->CompletionTime) = T;
    break;
  }
  case kwjaStartDate:
  case kwjaEndDate: {
    if (__WJNum(V, 0, INT64_MAX, &N, Key, EMsg) == FAILURE)
      return FAILURE;
    // These dates are limits that may well lie ahead, so they are not cut back to the present as
    // reported event times are.
    long L = (long)N;
    KJobSetAttr(J, (Key == kwjaStartDate) ? kjaReqSMinTime : kjaReqCMaxTime, (void **)&L,
                kdfLong, kSet);
    break;
  }
  case kwjaStartTime: {
    if (__WJNum(V, 0, INT64_MAX, &N, Key, EMsg) == FAILURE)
      return FAILURE;
    unsigned long T = __WJPast(J, N, "start");
    // Zero means that no start time was known, so the event is kept for a real change. T is
    // compared after the clock-skew correction.
    if (J->StartTime != 0 && J->StartTime != T) {
      char A[32], B[32];
      snprintf(A, sizeof(A), "%lu", J->StartTime);
      snprintf(B, sizeof(B), "%lu", T);
      KLOGEVENT(KWM_JOB_START_TIME_CHANGED, A, B, J->Name);
    }
    J->StartTime = T;
    // Just the first start time becomes the dispatch time; later corrections leave it alone.
    if (J->DispatchTime == 0)
      J->DispatchTime = T;
    break;
  }
  case kwjaUName:
    return __WJCredUser(J, V);
  case kwjaGName:
    // A leading "$" is not a group name: it asks for the local group, so a flag is set and the
    // credential stays as it was.
    if (V[0] == '$') {
      bmset(&J->IFlags, kjifUseLocalGroup);
      break;
    }
    // A failure to add the group is logged and the update goes on, as it does for the account.
    if (KGroupAdd(V, &J->Credential.G) == FAILURE)
      KLOGEVENT(KWM_ADD_GROUP_TO_JOB_FAILURE, J->Name, V);
    break;
  case kwjaGRes:
    return __WJGRes(J, V, EMsg);
  case kwjaAccount:
    if (KAcctAdd(V, &J->Credential.A) == FAILURE)
      KLOGEVENT(KWM_ADD_ACCOUNT_TO_JOB_FAILURE, J->Name, V);
    break;
  case kwjaEUser:
    return __WJEUser(J, V);
  case kwjaPref:
    KReqSetAttr(J, RQ, krqaPref, (void **)V, kdfString, kSet);
    break;
  case kwjaRFeatures:
    KReqSetAttr(J, RQ, krqaSpecNodeFeature, (void **)V, kdfString, kSet);
    break;
  case kwjaXFeatures: {
    const char *F = V;
    // A single leading character picks how the excluded features combine: "&a" means AND and "!a"
    // means NOT. Without one, or with "|", it is OR.
    RQ->ExclFMode = kclOR;
    if (*F == '&' || *F == '|' || *F == '!') {
      RQ->ExclFMode = (*F == '&') ? kclAND : (*F == '|') ? kclOR : kclNOT;
      F++;
    }
    KNodeFeaturesFromString(F, kAdd, &RQ->ExclFBM);
    break;
  }
  case kwjaRClass:
    __WJSetAttr(J, kjaClass, V, kSet);
    break;
  case kwjaROpsys:
    // "NONE" is stored as index 0 and not looked up, so it does not enter the table as a name.
    RQ->Opsys = (strcmp(V, "NONE") == 0) ? 0 : KUMAGetIndex(keOpsys, V, kAdd);
    break;
  case kwjaRArch:
    RQ->Arch = (strcmp(V, "NONE") == 0) ? 0 : KUMAGetIndex(keArch, V, kAdd);
    break;
  case kwjaRMem:
  case kwjaRAMem:
  case kwjaRDisk:
  case kwjaRSwap:
  case kwjaRASwap:
  case kwjaCProcs: {
    // The amount goes to ReqNR and the matching comparison, in the next group of cases, to ReqNRC
    // under the same slot. The two attributes can therefore arrive in either order.
    const int Slot = (Key == kwjaRMem)    ? krMem
                     : (Key == kwjaRAMem) ? krAMem
                     : (Key == kwjaRDisk) ? krDisk
                     : (Key == kwjaRSwap) ? krSwap
                     : (Key == kwjaRASwap) ? krASwap
                                           : krProc;
    if (__WJNum(V, INT_MIN, INT_MAX, &N, Key, EMsg) == FAILURE)
      return FAILURE;
    RQ->ReqNR[Slot] = (int)N;
    break;
  }
  case kwjaRMemCmp:
  case kwjaRAMemCmp:
  case kwjaRDiskCmp:
  case kwjaRSwapCmp:
  case kwjaRASwapCmp:
  case kwjaCProcsCmp: {
    const int Slot = (Key == kwjaRMemCmp)    ? krMem
                     : (Key == kwjaRAMemCmp) ? krAMem
                     : (Key == kwjaRDiskCmp) ? krDisk
                     : (Key == kwjaRSwapCmp) ? krSwap
                     : (Key == kwjaRASwapCmp) ? krASwap
                                              : krProc;
    RQ->ReqNRC[Slot] = (char)KUCmpFromString(V, nullptr);
    break;
  }
  case kwjaDMem:
  case kwjaDDisk:
  case kwjaDSwap:
    if (__WJNum(V, INT_MIN, INT_MAX, &N, Key, EMsg) == FAILURE)
      return FAILURE;
    (Key == kwjaDMem ? RQ->DRes.Mem : Key == kwjaDDisk ? RQ->DRes.Disk : RQ->DRes.Swap) = (int)N;
    break;
  case kwjaDProcs:
    if (__WJNum(V, INT_MIN, INT_MAX, &N, Key, EMsg) == FAILURE)
      return FAILURE;
    if (bmisset(&J->IFlags, kjifIsTemplate) == TRUE)
      J->Request.TC = (int)N;
    RQ->DRes.Procs = (int)N;
    bmset(&J->IFlags, kjifDProcsSpecified);
    break;
  case kwjaPartitionList:
    return __WJPartitions(J, V);
  case kwjaExec:
  case kwjaArgs: {
    // "NONE" stands for no value. The two fields are of different types, so the command is freed
    // explicitly while the arguments are set to null through the text setter.
    const char *To = (strcmp(V, "NONE") == 0) ? nullptr : V;
    if (Key == kwjaExec) {
      if (To == nullptr)
        KUFree(&J->Env.Cmd);
      else
        __WJDup(&J->Env.Cmd, V);
    } else {
      __WJDup(J, J->Env.Args, To);
    }
    break;
  }
  case kwjaIWD:
    __WJDup(J, J->Env.IWD, V);
    break;
  case kwjaMessage:
    // What the manager says of the job (why it could not start or open its files): on the
    // job, once however often it is reported.
    if (V[0] != '\0')
      KMBAdd(&J->MessageBuffer, V, nullptr, kmbtNONE, 0, 0, nullptr);
    break;
  case kwjaComment:
    return __WJComment(J, V, R, EMsg);
  case kwjaRejectionMessage:
    // No hold for an empty text, for a requeue that someone asked for, or for a job that is
    // already over.
    if (V[0] == '\0' || strstr(V, "Job requeued by user/admin") != nullptr || __WJIsDone(J))
      break;
    KJobSetHold(J, khDefer, KSched.DeferTime, khrRMReject, V);
    break;
  case kwjaTaskPerNode:
    if (__WJNum(V, INT_MIN, INT_MAX, &N, Key, EMsg) == FAILURE)
      return FAILURE;
    RQ->TasksPerNode = (int)N;
    break;
  case kwjaQOS: {
    kqos_t *Q = nullptr, *QDef = nullptr;
    KQOSFind(V, &Q);
    // The request is remembered even when access is refused, so it can differ from the QOS in
    // effect. QDef is filled by the access check and stays null when the name is unknown, since
    // the check is then skipped.
    J->QOSRequested = Q;
    if (Q != nullptr && KQOSGetAccess(J, Q, nullptr, nullptr, &QDef) == SUCCESS)
      KJobSetQOS(J, Q);
    else
      KJobSetQOS(J, QDef);
    break;
  }
  case kwjaHostList:
    return __WJHostList(J, V);
  case kwjaExcludeHostList: {
    // Takes the text from the token itself and not V, so quotes inside the list survive and the
    // buffer's size does not cut it.
    std::string RawV(Raw);
    __WJSetAttr(J, kjaExcHList, RawV.c_str(), kSet);
    break;
  }
  case kwjaResAccess:
    __WJSetAttr(J, kjaRsvAccess, V, kSet);
    break;
  case kwjaName:
  case kwjaJName: {
    size_t L = strlen(V);
    // NAME may carry a second pair of quotes, which is taken off here; JNAME is stored as it
    // comes. L >= 2 keeps a lone quote from counting as both ends.
    if (Key == kwjaName && L >= 2 && V[0] == '"' && V[L - 1] == '"') {
      V[L - 1] = '\0';
      __WJDup(J, J->AName, V + 1);
    } else {
      __WJDup(J, J->AName, V);
    }
    break;
  }
  case kwjaEnv:
    // A packed environment is unpacked before it is stored, so BaseEnv holds the plain form either
    // way.
    if (KUStringIsPacked(V) == TRUE) {
      std::string U;
      KUStringUnpackToKString(V, U);
      __WJDup(J, J->Env.BaseEnv, U.c_str());
    } else {
      __WJDup(J, J->Env.BaseEnv, V);
    }
    break;
  case kwjaInput:
    __WJDup(J, J->Env.Input, V);
    break;
  case kwjaOutput:
  case kwjaError: {
    char Host[KMAX_NAME] = "";
    char *HP = Host;
    KSchedGetAttr(ksaServer, kdfString, (void **)&HP, sizeof(Host));
    // Two forms are kept: the path as given, and the path with the server's host in front, as in
    // "host:/tmp/out", for the manager's fields.
    std::string RMName = std::string(Host) + ":" + V;
    __WJDup(J, (Key == kwjaOutput) ? J->Env.Output : J->Env.Error, V);
    __WJDup(J, (Key == kwjaOutput) ? J->Env.RMOutput : J->Env.RMError, RMName.c_str());
    break;
  }
  case kwjaFlags: {
    KLOG(7, fWIKI, klTRACE2, "WIKI flags '%s' set for job %s\n", V, J->Name);
    KJobFlagsFromString(J, RQ, nullptr, nullptr, nullptr, V, FALSE);
    std::string Copy(V);
    char *Ptr = nullptr;
    for (char *T = strtok_r(Copy.data(), ",: ", &Ptr); T != nullptr;
         T = strtok_r(nullptr, ",: ", &Ptr)) {
      int F = KUGetIndexCI(T, KJobFlags, FALSE, 0);
      if (F > 0)
        bmset(&J->SpecFlags, (unsigned)F);
    }
    // SpecFlags collects the names recognised in the loop, and the or adds them to Flags. Neither
    // step clears a flag that a later value leaves out.
    bmor(&J->Flags, &J->SpecFlags);
    break;
  }
  case kwjaMasterHost:
    // A requested host list takes precedence over a reported master host.
    if (bmisset(&J->IFlags, kjifHostList) != TRUE)
      __WJSetAttr(J, kjaMasterHost, V, kSet);
    break;
  case kwjaMasterReqAllocTaskList:
    return __WJMasterTaskList(J, V);
  case kwjaPriority: {
    // Priorities are taken from templates alone; for other jobs the attribute is passed over.
    if (bmisset(&J->IFlags, kjifIsTemplate) != TRUE)
      break;
    const char *P = (V[0] == '+') ? V + 1 : V;
    if (__WJNum(P, -1000000000, 1000000000, &N, Key, EMsg) == FAILURE)
      return FAILURE;
    // A sign marks the value as relative, shown by an offset: "5" stores 5, "+5" stores 2000000005
    // and "-5" stores 1999999995. The test looks at V because P has already lost its "+".
    J->SystemPrio = (strpbrk(V, "+-") != nullptr) ? N + 2000000000 : N;
    break;
  }
  case kwjaPriorityF:
    // The old function is deleted first and its pointer cleared, so the parser starts from null.
    // If the new text is invalid, the old function is not restored.
    if (J->NodePriority != nullptr) {
      delete J->NodePriority;
      J->NodePriority = nullptr;
    }
    if (KProcessNAPrioF(&J->NodePriority, V) == FAILURE)
      KLOGEVENT(KWM_INVALID_PRIORITY_FUNCTION, V, J->Name);
    break;
  case kwjaReqRsv:
    __WJSetAttr(J, kjaReqReservation, V, kSet);
    break;
  case kwjaSID:
    if (__WJNum(V, INT_MIN, INT_MAX, &N, Key, EMsg) == FAILURE)
      return FAILURE;
    J->SessionID = (int)N;
    break;
  case kwjaSubmitHost:
    __WJDup(J, J->SubmitHost, V);
    break;
  case kwjaSubmitString: {
    std::string U;
    KUStringUnpackToKString(V, U);
    __WJDup(J, J->RMSubmitString, U.c_str());
    break;
  }
  case kwjaSubmitType: {
    // A type that is not in the table leaves T at 0, and that is stored.
    int T = 0;
    for (int I = 0; KRMType[I] != nullptr; I++)
      if (strcmp(KRMType[I], V) == 0) {
        T = I;
        break;
      }
    J->RMSubmitType = (KRMTypeEnum)T;
    break;
  }
  case kwjaTemplate:
    return __WJTemplate(J, V, EMsg);
  case kwjaTrigger:
    return __WJTrigger(J, V);
  case kwjaCheckpointFile:
    __WJCheckpointFile(J);
    break;
  case kwjaNodeSet:
    return __WJNodeSet(RQ, V);
  case kwjaNodeAllocationPolicy:
    __WJSetAttr(J, kjaNodeAllocationPolicy, V, kSet);
    break;
  case kwjaUPriority:
    __WJSetAttr(J, kjaUserPrio, V, kSet);
    break;
  case kwjaUProcs:
    // Without a usage record there is nowhere to put the value, so it is skipped before it is
    // parsed.
    if (RQ->URes == nullptr)
      break;
    if (__WJNum(V, INT_MIN, INT_MAX, &N, Key, EMsg) == FAILURE)
      return FAILURE;
    RQ->URes->Procs = (int)N;
    break;
  case kwjaVariables:
    __WJSetAttr(J, kjaVariables, V, kSet);
    break;
  case kwjaWCKey: {
    // Has no field of its own: the key travels as the job variable "wckey".
    std::string W = std::string("wckey=") + V;
    __WJSetAttr(J, kjaVariables, W.c_str(), kSet);
    break;
  }
  case kwjaCGRes:
    return KJobUpdateGRes(J, RQ, &RQ->CGRes, (KWJobAttrEnum)Key, V);
  case kwjaAGRes:
    return KJobUpdateGRes(J, RQ, &RQ->AGRes, (KWJobAttrEnum)Key, V);
  case kwjaDGRes:
    return KJobUpdateGRes(J, RQ, &RQ->DRes.GenericRes, (KWJobAttrEnum)Key, V);
  // Known keys with no effect on the job. They succeed quietly, unlike those in the default case,
  // which are logged and fail.
  case kwjaUpdateTime:
  case kwjaRejCount:
  case kwjaRejCode:
  case kwjaEvent:
  case kwjaSuspendTime:
  case kwjaSlaveScript:
  case kwjaSubmitDir:
    break;
  default: {
    // NONE, TASKLIST, SHELL, UMEM, RSOFTWARE and the keys only written.
    char Num[16];
    snprintf(Num, sizeof(Num), "%d", Key);
    KLOGEVENT(KWM_WIKI_KEYWORD_NOT_HANDLED, KWikiJobAttr[Key], Num);
    return __WJFail(EMsg, "attribute not handled");
  }
  }
  return SUCCESS;
}
