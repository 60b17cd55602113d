// The attribute vocabulary of an available-resource request: how each attribute of a
// requirement set shapes the set's pseudo-job and requirement. Names that a request gives for
// credentials, architectures, operating systems and generic resources are looked up only: a
// query never creates table entries.
#include "KClusterAResReq.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "KCRes.h"
#include "KClass.h"
#include "KCred.h"
#include "KJobDup.h"
#include "KJobFind.h"
#include "KJobGeometry.h"
#include "KJobReq.h"
#include "KJobSetAttr.h"
#include "KJobTemplate.h"
#include "KJobDefaults.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KPar.h"
#include "KQOS.h"
#include "KRange.h"
#include "KReq.h"
#include "KReqAttr.h"
#include "KReqXML.h"
#include "KUBitmap.h"
#include "KUIAuthorize.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Log lines in these helpers carry this one name, whichever helper writes them.
#define KCLUSTER_ARES_FN "KClusterShowARes"

// The leading integer of Text (base 10, or 0 for C prefixes) into *Out; text after the number
// is left for the caller (*End, may be null) and text without a number reads as 0. FAILURE
// with EMsg naming the attribute when the number does not fit an int.
static int __KClusterAResAttrInt(const char *Attr, const char *Text, int Base, int *Out,
                                 const char **End, char *EMsg)
{
  char *Stop = nullptr;
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE from an earlier call
  // would make a good number look out of range.
  errno = 0;
  const long long V = strtoll(Text, &Stop, Base);
  // Stored before the range check, so the caller gets the stop position even on failure. For "8@x"
  // it points at the "@".
  if (End != nullptr)
    *End = Stop;
  // The value is read as long long so that one just past the int limits is caught here instead of
  // being cut by the cast. *Out stays untouched on failure.
  if (errno == ERANGE || V > INT_MAX || V < INT_MIN)
    return KUEMsgFail(EMsg, "ERROR:    value '%.64s' of '%s' is out of range\n", Text, Attr);
  *Out = static_cast<int>(V);
  return SUCCESS;
}

// Frees the names of a null-ended list of Slots slots, keeping the list itself.
static void __KClusterAResAttrClearList(char **List, int Slots)
{
  // The walk ends at the first null slot, so a list must be filled from slot 0 without gaps or
  // later names would be missed.
  for (int I = 0; List != nullptr && I < Slots && List[I] != nullptr; I++)
    KUFree(&List[I]);
}

// The names of Text cut at Delims into the null-ended list *ListP of Slots slots (allocated
// when absent, emptied first). Slot Slots - 1 always stays null: names beyond it are dropped
// (logged). Keep (may be null) filters names. FAILURE when memory runs out.
static int __KClusterAResAttrFillList(char ***ListP, int Slots, const char *Text,
                                      const char *Delims, kclusterares_t *C,
                                      kbool_t (*Keep)(kclusterares_t &, const char *))
{
  // A list that already exists is reused and must have at least Slots slots, because its real size
  // is not known here.
  if (*ListP == nullptr) {
    *ListP = static_cast<char **>(
        kucalloc(__FILE__, __LINE__, Slots, static_cast<int>(sizeof(char *))));
    if (*ListP == nullptr)
      return FAILURE;
  }
  char **List = *ListP;
  __KClusterAResAttrClearList(List, Slots);
  // strtok_r writes terminators into the text it cuts, so it works on a private copy and leaves
  // the caller's text whole.
  std::string Copy(Text);
  char *Save = nullptr;
  int Slot = 0;
  // strtok_r skips runs of delimiters, so empty names never reach the list: "a,,b" cut at ","
  // gives two names. Empty text gives an emptied list and SUCCESS.
  for (char *W = strtok_r(Copy.data(), Delims, &Save); W != nullptr;
       W = strtok_r(nullptr, Delims, &Save)) {
    // The filter runs before the room check, so a name that is left out uses no slot. C is
    // dereferenced only here, which is why callers without a filter may pass null for it.
    if (Keep != nullptr && Keep(*C, W) == FALSE) {
      KLOG(3, fUI, klTRACE1, "reservation '%s' left out of the access list in %s\n", W,
           KCLUSTER_ARES_FN);
      continue;
    }
    // With Slots 4, names a, b and c fill slots 0 to 2, a fourth name ends the loop, and slot 3
    // stays null as the end mark.
    if (Slot >= Slots - 1) {
      KLOG(3, fUI, klTRACE1, "list of %d names full, '%s' and later names dropped in %s\n",
           Slots - 1, W, KCLUSTER_ARES_FN);
      break;
    }
    // On failure the names copied so far stay in the list, and freeing them is left to the list's
    // owner.
    if (KUStrDup(&List[Slot], W) == FAILURE)
      return FAILURE;
    Slot++;
  }
  return SUCCESS;
}

// The reservation access list of J from Text, keeping only reservations C's requester may use.
static int __KClusterAResAttrRsvAList(kclusterares_t &C, kjob_t *J, const char *Text)
{
  return __KClusterAResAttrFillList(&J->RsvAList, KMAX_JOBRSVALIST, Text, ": \t\n", &C,
                                    __KClusterAResMayUseRsv);
}

// A credential attribute ("user", "group"): "[ALL]" and "ANY" leave it unset; any other name
// must be a known record.
static int __KClusterAResAttrCred(const char *V, int (*Find)(const char *, kgcred_t **),
                                  kgcred_t **Dst, const char *What, char *EMsg)
{
  // The match is case-sensitive, so "any" is looked up as an ordinary name. A value set earlier in
  // *Dst is not cleared.
  if (strcmp(V, "[ALL]") == 0 || strcmp(V, "ANY") == 0)
    return SUCCESS;
  // The lookup goes through a local pointer, so *Dst changes only once a record has really been
  // found.
  kgcred_t *G = nullptr;
  if (Find(V, &G) == FAILURE || G == nullptr)
    return KUEMsgFail(EMsg, "ERROR:    requested %s '%.64s' does not exist\n", What, V);
  *Dst = G;
  return SUCCESS;
}

// Sets the wall time of set R in seconds, held between 1 and KMAX_TIME. If set 0 has 3600 and
// "+600" reads as 600, set 1 gets 4200; a "-4000" read as -4000 gives -400, which becomes 1. Set
// 0's duration must be applied first, since its limit is read at this moment.
static int __KClusterAResAttrDuration(kclusterares_t &C, int R, const char *V)
{
  long D;
  if (strcasecmp(V, "infinity") == 0) {
    D = KCLUSTER_ARES_INFINITY;
  } else {
    D = KUTimeFromString(V);
    // Later sets may give their duration relative to the first set's.
    if (R > 0 && (V[0] == '+' || V[0] == '-'))
      D += C.J[0]->WCLimit;
  }
  // A set runs for at least a second; a relative or unreadable value must not go below.
  if (D < 1)
    D = 1;
  // The upper clamp comes after the relative sum, so a sum with set 0's limit cannot pass
  // KMAX_TIME either.
  if (D > KMAX_TIME)
    D = KMAX_TIME;
  kjob_t *J = C.J[R];
  // The working limit and both specified limits are kept equal, so the set has one duration
  // whichever field is read.
  J->WCLimit = J->SpecWCLimit[0] = J->SpecWCLimit[1] = D;
  // The longest duration over the sets; it only grows here, so applying a shorter one later does
  // not lower it.
  if (D > C.MaxDuration)
    C.MaxDuration = D;
  return SUCCESS;
}

// "gres": tokens "name[:count]" cut at "+" and ";"; a token ":count" names no resource.
static int __KClusterAResAttrGRes(kclusterares_t &C, int R, const char *V, char *EMsg)
{
  kclusteraresset_t &S = C.Set[R];
  kjob_t *J = C.J[R];
  kreq_t *RQ = C.RQ[R];
  std::string Copy(V);
  char *Save = nullptr;
  for (char *Tok = strtok_r(Copy.data(), "+;", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, "+;", &Save)) {
    // A token without ":count" asks for one unit.
    int Count = 1;
    // Ending the token at the colon leaves Tok as the bare name: "lic:2" becomes "lic" with Count
    // 2, and ":2" becomes an empty name.
    if (char *Colon = strchr(Tok, ':'); Colon != nullptr) {
      *Colon = '\0';
      if (__KClusterAResAttrInt("gres", Colon + 1, 10, &Count, nullptr, EMsg) == FAILURE)
        return FAILURE;
      if (Count < 0)
        return KUEMsgFail(EMsg, "ERROR:    value '%.64s' of '%s' is out of range\n", Colon + 1,
                          "gres");
    }
    // Index stays 0 for a token without a name. Its count is then only range-checked, but the
    // processor and task rules below still apply.
    int Index = 0;
    if (Tok[0] != '\0') {
      Index = KUMAGetIndex(keGRes, Tok, kVerify);
      if (Index <= 0)
        return KUEMsgFail(EMsg, "ERROR:    requested generic resource '%.64s' does not exist\n",
                          Tok);
      // Counts already on the requirement are checked too, so a repeat is refused even when it
      // comes from a second "gres" attribute on the same set.
      if (RQ->DRes.GenericRes.GetIndexCount(Index) > 0)
        return KUEMsgFail(EMsg, "ERROR:    generic resource '%.64s' requested twice\n", Tok);
      RQ->DRes.GenericRes.SetCount(Index, Count);
    }
    RQ->DRes.GenericRes.RefreshTotal();
    // A set that gave no processor count wants just the resource, so its tasks ask for no
    // processors. With minprocs or mintasks applied earlier, their value is kept.
    if (!S.ProcsExplicit)
      RQ->DRes.Procs = 0;
    // Index must be tested first: 0 means that no resource was named, and the global node may be
    // absent.
    if (Index > 0 && KSched.GN != nullptr && KSched.GN->DRes.GenericRes.GetIndexCount(Index) >= 1) {
      // A resource of the global node: one floating task, not a node allocation.
      RQ->TaskCount = 1;
      RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = 1;
      // Counted per token, so two global resources in one request add 2.
      J->FloatingNodeCount++;
    } else if (RQ->TaskCount == 0) {
      // Reached only when nothing has given a task count yet. After minprocs=4 the count of 4
      // stands and this branch is skipped.
      S.ProcsRequested = true;
      RQ->TaskCount = 1;
      RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = 1;
    }
  }
  return SUCCESS;
}

// Makes set R a copy of job V, including its wall time and first requirement. V must name a job
// that has a first requirement, because that is what gets copied.
static int __KClusterAResAttrJob(kclusterares_t &C, int R, const char *V, char *EMsg)
{
  kjob_t *Src = nullptr;
  bool Found = KJobFind(V, &Src, kjsmBasic) == SUCCESS && Src != nullptr && Src->Req[0] != nullptr;
  if (Found) {
    // Only a job the requester may query can serve as the model of a set.
    kgcred_t *U = nullptr;
    kpsi_t *P = nullptr;
    __KClusterAResRequester(C, &U, &P);
    // A request with neither a user nor a peer behind it is refused before the authorization check
    // is made.
    Found = (U != nullptr || P != nullptr) &&
            KUICheckAuthorization(U, P, Src, kxoJob, kcsCheckJob, kjcmQuery, nullptr, nullptr,
                                  0) == TRUE;
  }
  // A job that does not exist and one the requester may not query give the same answer, so the
  // reply does not reveal which it was.
  if (!Found) {
    KLOG(7, fUI, klTRACE3, "cannot locate requested job in %s\n", KCLUSTER_ARES_FN);
    return KUEMsgFail(EMsg, "ERROR:    cannot locate requested job\n");
  }
  kjob_t *J = C.J[R];
  // The copy replaces the requirements; what the old first one held outside them goes first.
  KReqFreeNestedNodeSet(&C.RQ[R]->NestedNodeSet);
  KJobDuplicate(J, Src, FALSE);
  J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = Src->WCLimit;
  // Read from the job again after the copy, because the pointer held in C.RQ[R] belongs to the
  // state before it.
  kreq_t *RQ = J->Req[0];
  KReqDuplicate(RQ, Src->Req[0]);
  // The duplicated requirement carries the source's index, so it is set back to this set's own
  // number.
  RQ->Index = R;
  // Attributes applied later reach the requirement through C.RQ[R], so it must follow the
  // replacement.
  C.RQ[R] = RQ;
  return SUCCESS;
}

// Takes "N", meaning N tasks of one processor each, or "N@resources", where the text after "@"
// describes one task. Both forms store N as the task count of the requirement and of the job's
// request.
static int __KClusterAResAttrMinTasks(kclusterares_t &C, int R, const char *V, char *EMsg)
{
  kclusteraresset_t &S = C.Set[R];
  kreq_t *RQ = C.RQ[R];
  int N = 0;
  const char *End = nullptr;
  if (__KClusterAResAttrInt("mintasks", V, 10, &N, &End, EMsg) == FAILURE)
    return FAILURE;
  // A count below 1, which includes text without a number, leaves the set as it was and is not an
  // error.
  if (N < 1)
    return SUCCESS;
  // Text after the number counts only if it starts with "@"; "8x" is taken as plain 8.
  if (End == nullptr || *End != '@') {
    S.ProcsRequested = S.ProcsExplicit = C.ExplicitCount = true;
    RQ->TaskCount = C.J[R]->Request.TC = N;
    RQ->DRes.Procs = 1;
    return SUCCESS;
  }
  // Resources that cannot be read are logged only, and the task count still applies.
  if (KCResFromString(&RQ->DRes, End + 1) == FAILURE)
    KLOG(3, fUI, klTRACE1, "cannot read task resources '%s' in %s\n", End + 1, KCLUSTER_ARES_FN);
  // Normalizing gets N by address and may change it, so the task counts are stored after this
  // step, not before.
  if (bmisset(&KSched.Flags, kschedfNormalizeTaskDefinitions)) {
    KCResNormalize(&RQ->DRes, &N);
    RQ->TasksPerNode = N;
  }
  // Tasks described without processors, such as memory alone, do not mark the set as having asked
  // for processors.
  if (RQ->DRes.Procs >= 1)
    S.ProcsRequested = S.ProcsExplicit = C.ExplicitCount = true;
  RQ->TaskCount = C.J[R]->Request.TC = N;
  return SUCCESS;
}

// "nestednodeset": groups cut at ":", each a "|"-separated list of set names; group k is the
// list entry named k.
static int __KClusterAResAttrNested(kreq_t *RQ, const char *V)
{
  // A repeated attribute replaces the earlier groups instead of adding to them.
  KReqFreeNestedNodeSet(&RQ->NestedNodeSet);
  std::string Copy(V);
  char *Save = nullptr;
  int K = 0;
  for (char *G = strtok_r(Copy.data(), ":", &Save); G != nullptr;
       G = strtok_r(nullptr, ":", &Save), K++) {
    // Starts null for each group so that the fill allocates a fresh list, which the nested set
    // holds once it is added. "a|b:c" gives entry "0" with a and b, and entry "1" with c.
    char **Names = nullptr;
    if (__KClusterAResAttrFillList(&Names, KMAX_NODESET, G, "|", nullptr, nullptr) == FAILURE ||
        KULLAdd(&RQ->NestedNodeSet, std::to_string(K).c_str(), Names, nullptr, nullptr) ==
            FAILURE) {
      // This list never joined the nested set, so it is freed here, names first and then the
      // array. Names may still be null if the allocation itself failed.
      __KClusterAResAttrClearList(Names, KMAX_NODESET);
      KUFree(&Names);
      return FAILURE;
    }
  }
  RQ->SetType = krstFeature;
  RQ->SetSelection = krssOneOf;
  RQ->SetBlock = TRUE;
  return SUCCESS;
}

// "nodeset": "<selection>:<type>:<name>[,<name>...]".
static int __KClusterAResAttrNodeSet(kreq_t *RQ, const char *V)
{
  std::string Copy(V);
  std::string Sel = Copy, Type, Rest;
  // "x:y:a,b" splits into selection x, type y and names "a,b". With fewer colons the missing parts
  // stay empty, and colons after the second belong to the names.
  if (size_t P1 = Copy.find(':'); P1 != std::string::npos) {
    Sel = Copy.substr(0, P1);
    Type = Copy.substr(P1 + 1);
    if (size_t P2 = Type.find(':'); P2 != std::string::npos) {
      // The names must be copied out before the resize below cuts them off the end of Type.
      Rest = Type.substr(P2 + 1);
      Type.resize(P2);
    }
  }
  // An unknown selection or type word is not refused; it falls back to the table's NONE value.
  RQ->SetSelection = static_cast<KNodeSetSelectionEnum>(
      KUGetIndexCI(Sel.c_str(), KNodeSetSelectionType, FALSE, krssNONE));
  RQ->SetType =
      static_cast<KNodeSetTypeEnum>(KUGetIndexCI(Type.c_str(), KNodeSetAttrType, FALSE, krstNONE));
  // The fill empties the old list first, so a value without names clears the names of an earlier
  // one.
  if (__KClusterAResAttrFillList(&RQ->SetList, KMAX_NODESET, Rest.c_str(), ",", nullptr,
                                 nullptr) == FAILURE)
    return FAILURE;
  RQ->SetBlock = TRUE;
  return SUCCESS;
}

// Sets the time window of set R from the first range that V describes. Giving a start time at all
// turns on the future flag for the whole request.
static int __KClusterAResAttrStartTime(kclusterares_t &C, int R, const char *V, char *EMsg)
{
  bmset(&C.FlagBM, kcmFuture);
  krange_t *W = C.StartWindow.get();
  KRLFromString(V, W);
  const unsigned long S = W[0].STime;
  // A start in the past is only noted in EMsg; the window below is still stored and the call
  // succeeds.
  if (S < static_cast<unsigned long>(KSched.Time))
    KUStrCpy(EMsg, "ERROR:    requested starttime is in the past\n", KMAX_LINE);
  // A start at or beyond KMAX_TIME is stored as 0, while the end time is kept as read.
  C.RRange[R].STime = (S >= static_cast<unsigned long>(KMAX_TIME)) ? 0 : S;
  C.RRange[R].ETime = W[0].ETime;
  // The test looks at set 0's start for every set, so set 0's window should be in place before
  // later sets are applied. For R 0 it is the value stored just above.
  if (static_cast<unsigned long>(KSched.Time) >= C.RRange[0].STime)
    bmset(&C.J[R]->IFlags, kjifCheckCurrentOS);
  return SUCCESS;
}

// A text of at most Size - 1 characters into Dst; a longer one is refused.
static int __KClusterAResAttrBounded(char *Dst, int Size, const char *V, const char *What,
                                     char *EMsg)
{
  // One character is kept for the terminator: with Size 16, 15 characters pass and 16 are refused.
  // Text is refused rather than shortened because a cut value would be a different one.
  if (strlen(V) >= static_cast<size_t>(Size))
    return KUEMsgFail(EMsg, "ERROR:    %s '%.64s...' is too long (at most %d characters)\n", What,
                      V, Size - 1);
  KUStrCpy(Dst, V, Size);
  return SUCCESS;
}

// Applies one attribute to set R by changing C.Set[R], C.J[R] and C.RQ[R], which must already
// exist, and at times fields shared by all sets. Some cases leave a note in EMsg and still return
// SUCCESS, so only the return value tells failure. Cmp matters just for node memory and disk.
int __KClusterAResApplyAttr(kclusterares_t &C, int R, const char *Name, KCompEnum Cmp,
                            const char *V, char *EMsg)
{
  const int A = KUGetIndexCI(Name, KRAAttr, FALSE, kraaNONE);
  if (A == kraaNONE) {
    KLOG(3, fUI, klTRACE1, "cannot parse parameter '%s' in %s\n", Name, KCLUSTER_ARES_FN);
    return KUEMsgFail(EMsg, "ERROR:    cannot parse parameter '%s'\n", Name);
  }
  kclusteraresset_t &S = C.Set[R];
  kjob_t *J = C.J[R];
  // The "job" case replaces C.RQ[R] and makes this pointer stale; it returns at once, so nothing
  // below may use RQ after it.
  kreq_t *RQ = C.RQ[R];
  int N = 0;

  switch (static_cast<KTaskReqAttrEnum>(A)) {
  case kraaAccount: {
    // The text is kept as given, even for "[ALL]" and "ANY", which set no account record on the
    // job.
    S.Account = V;
    if (strcmp(V, "[ALL]") == 0 || strcmp(V, "ANY") == 0)
      return SUCCESS;
    kgcred_t *Acct = nullptr;
    if (KAcctFind(V, &Acct) == FAILURE || Acct == nullptr)
      return KUEMsgFail(EMsg, "ERROR:    requested account '%.64s' does not exist\n", V);
    J->Credential.A = Acct;
    return SUCCESS;
  }
  case kraaACL:
    if (S.ACL == nullptr)
      S.ACL = std::make_unique<std::string>();
    // Repeated attributes add up, joined by commas: "a" and then "b" gives "a,b".
    if (!S.ACL->empty())
      *S.ACL += ",";
    *S.ACL += V;
    return SUCCESS;
  case kraaArch:
    // Index 0 means that the table has no such name, and is refused rather than stored as a match.
    RQ->Arch = KUMAGetIndex(keArch, V, kVerify);
    if (RQ->Arch == 0) {
      KLOGEVENT(KWM_INVALID_ARCHITECTURE);
      return KUEMsgFail(EMsg, "ERROR:    invalid architecture requested\n");
    }
    return SUCCESS;
  case kraaClass: {
    // "[NONE]" removes a class the job already has, while "[ALL]" and "ANY" leave it as it is.
    if (strcmp(V, "[NONE]") == 0) {
      J->Credential.C = nullptr;
      return SUCCESS;
    }
    if (strcmp(V, "[ALL]") == 0 || strcmp(V, "ANY") == 0)
      return SUCCESS;
    kclass_t *Cl = nullptr;
    if (KClassFind(V, &Cl) == FAILURE || Cl == nullptr)
      return KUEMsgFail(EMsg, "ERROR:    requested class does not exist\n");
    J->Credential.C = Cl;
    return SUCCESS;
  }
  case kraaCoAlloc:
    return __KClusterAResAttrBounded(S.CoAllocKey, sizeof(S.CoAllocKey), V, "co-allocation key",
                                     EMsg);
  case kraaCount:
    // The package count belongs to the whole request, so the last set that gives one decides.
    return __KClusterAResAttrInt("count", V, 10, &C.PackageCount, nullptr, EMsg);
  case kraaNestedNodeSet:
    return __KClusterAResAttrNested(RQ, V);
  case kraaDisplayMode:
    // Both words are searched for anywhere in the value, so one value can carry the two modes
    // together.
    if (strstr(V, "seekwide") != nullptr)
      C.SeekLong = false;
    if (strstr(V, "future") != nullptr) {
      bmset(&C.FlagBM, kcmFuture);
      C.FlexibleStart = true;
    }
    return SUCCESS;
  case kraaDuration:
    return __KClusterAResAttrDuration(C, R, V);
  case kraaExcludeHostList:
    KNLFromString(V, &J->ExcHList, 1, FALSE);
    return SUCCESS;
  case kraaGeometry:
    if (V[0] != '\0' && KJobParseGeometry(J, V, FALSE, EMsg) == FAILURE)
      return FAILURE;
    return SUCCESS;
  case kraaGMetric: {
    std::string Copy(V);
    char *Save = nullptr;
    for (char *Tok = strtok_r(Copy.data(), "+;", &Save); Tok != nullptr;
         Tok = strtok_r(nullptr, "+;", &Save)) {
      if (KJobAddGMReq(RQ, Tok) == SUCCESS)
        continue;
      // Noted only: the rest of the request still counts.
      KLOG(7, fUI, klTRACE3, "gmetric requirement requested in %s\n", KCLUSTER_ARES_FN);
      KUStrCpy(EMsg, "ERROR:    invalid gmetric requirement requested\n", KMAX_LINE);
    }
    return SUCCESS;
  }
  case kraaGRes:
    return __KClusterAResAttrGRes(C, R, V, EMsg);
  case kraaGroup:
    return __KClusterAResAttrCred(V, KGroupFind, &J->Credential.G, "group", EMsg);
  case kraaHostList:
    // Wanted hosts are kept on the set, unlike excluded hosts, which go straight to the
    // pseudo-job.
    KNLFromString(V, &S.ReqHList, 1, FALSE);
    return SUCCESS;
  case kraaJob:
    return __KClusterAResAttrJob(C, R, V, EMsg);
  case kraaJobFeature: {
    // The attribute setter takes a pointer to writable data, so it is given a copy instead of the
    // request's own text.
    std::string Copy(V);
    KJobSetAttr(J, kjaGAttr, reinterpret_cast<void **>(Copy.data()), kdfString, kSet);
    return SUCCESS;
  }
  case kraaJobFlags: {
    std::string F(V);
    // The whole value must be this one flag; inside a longer list it is passed on unchanged. When
    // it matches and a sandbox reservation is configured, the job asks for that reservation by
    // name instead.
    if (strcasecmp(V, KJobFlags[kjfRsvMap]) == 0 && KSched.PRsvSandboxRID[0] != '\0') {
      F = KJobFlags[kjfAdvRsv];
      KUStrDup(&J->ReqRID, KSched.PRsvSandboxRID);
    }
    KJobFlagsFromString(J, nullptr, nullptr, nullptr, nullptr, F.c_str(), FALSE);
    bmor(&J->Flags, &J->SpecFlags);
    return SUCCESS;
  }
  case kraaLabel:
    KUStrCpy(S.Label, V, sizeof(S.Label));
    return SUCCESS;
  case kraaMinNodes:
    // Base 0 accepts C prefixes, so "0x10" is 16 and "010" is 8; minprocs and mintasks read "010"
    // as 10.
    if (__KClusterAResAttrInt("minnodes", V, 0, &N, nullptr, EMsg) == FAILURE)
      return FAILURE;
    RQ->NodeCount = J->Request.NC = N;
    // ProcsExplicit is not set here, so a "gres" attribute applied later still changes Procs to 0.
    RQ->DRes.Procs = -1;
    C.ExplicitCount = true;
    return SUCCESS;
  case kraaMinProcs:
    if (__KClusterAResAttrInt("minprocs", V, 10, &N, nullptr, EMsg) == FAILURE)
      return FAILURE;
    if (N < 1)
      return SUCCESS;
    // These marks tell a later "gres" to keep the processor count given here, so they must be set
    // along with it.
    S.ProcsRequested = S.ProcsExplicit = C.ExplicitCount = true;
    RQ->TaskCount = J->Request.TC = N;
    RQ->DRes.Procs = 1;
    return SUCCESS;
  case kraaMinTasks:
    return __KClusterAResAttrMinTasks(C, R, V, EMsg);
  case kraaNAccessPolicy:
    RQ->NAccessPolicy =
        static_cast<KNodeAccessPolicyEnum>(KUGetIndexCI(V, KNAccessPolicy, FALSE, knacShared));
    return SUCCESS;
  case kraaNodeDisk:
  case kraaNodeMem: {
    // Memory and disk share one body; the attribute's own table name goes into the error text.
    const int Res = (A == kraaNodeDisk) ? krDisk : krMem;
    if (__KClusterAResAttrInt(KRAAttr[A], V, 10, &N, nullptr, EMsg) == FAILURE)
      return FAILURE;
    RQ->ReqNR[Res] = N;
    RQ->ReqNRC[Res] = static_cast<char>(Cmp);
    return SUCCESS;
  }
  case kraaNodeFeature:
    if (strcasecmp(V, "$common") == 0) {
      // Takes the features of the first earlier set that has any: for set 2, if set 0 has none and
      // set 1 has some, set 1's are copied. Set 0 has no earlier set, so it stays unchanged.
      for (int I = 0; I < R; I++) {
        if (C.RQ[I] != nullptr && bmisclear(&C.RQ[I]->ReqFBM) == FALSE) {
          RQ->ReqFBM = C.RQ[I]->ReqFBM;
          break;
        }
      }
      return SUCCESS;
    }
    if (strcmp(V, "[NONE]") == 0)
      return SUCCESS;
    // Features that cannot be set are logged only, and the request goes on without an error.
    if (KReqSetFBM(J, RQ, kAdd, V, TRUE) == FAILURE)
      KLOG(3, fUI, klTRACE1, "cannot set features '%s' in %s\n", V, KCLUSTER_ARES_FN);
    return SUCCESS;
  case kraaNodeSet:
    return __KClusterAResAttrNodeSet(RQ, V);
  case kraaOffset:
    C.Offset[R] = KUTimeFromString(V);
    // Noted separately because an offset of 0 can also be a given value.
    C.OffsetUsed = true;
    return SUCCESS;
  case kraaOS:
    RQ->Opsys = KUMAGetIndex(keOpsys, V, kVerify);
    if (RQ->Opsys == 0) {
      KLOG(7, fUI, klTRACE3, "invalid OS requested in %s\n", KCLUSTER_ARES_FN);
      return KUEMsgFail(EMsg, "ERROR:    invalid os requested\n");
    }
    return SUCCESS;
  case kraaOther:
    if (strcasecmp(V, "ignorenodeaccesspolicy") == 0)
      bmset(&J->IFlags, kjifIgnoreNodeAccessPolicy);
    return SUCCESS;
  case kraaPartition: {
    kpar_t *P = nullptr;
    // An unknown partition is passed over without an error, and partition index 0 does not count
    // as a request for a particular one.
    if (KParFind(V, &P) == SUCCESS && P != nullptr) {
      RQ->PtIndex = P->Index;
      if (P->Index != 0)
        C.PartitionRequested = true;
    }
    return SUCCESS;
  }
  case kraaPolicyLevel: {
    // The fallback is -1 because 0 is a valid index; an unknown level leaves the set's policy
    // level unchanged.
    const int L = KUGetIndexCI(V, KPolicyMode, FALSE, -1);
    if (L >= 0)
      S.PolicyLevel = static_cast<KPolicyTypeEnum>(L);
    return SUCCESS;
  }
  case kraaQOS: {
    // A failed lookup names a free slot, never a QoS: fall back to the default, else none.
    kqos_t *Q = nullptr;
    // The default is looked up only after the named one fails. Q is then cleared if both fail, so
    // the slot left by a failed lookup never reaches the job.
    if (KQOSFind(V, &Q) == FAILURE && KQOSFind("[DEFAULT]", &Q) == FAILURE)
      Q = nullptr;
    J->QOSRequested = Q;
    KJobSetQOS(J, Q);
    return SUCCESS;
  }
  case kraaReqAttr: {
    char Text[KMAX_LINE] = "";
    // The result is not tested: whatever text the parser leaves is passed on in EMsg, and the
    // attribute still succeeds.
    KReqAttrFromString(&RQ->ReqAttr, V, kAdd, Text);
    KUStrCpy(EMsg, Text, KMAX_LINE);
    return SUCCESS;
  }
  case kraaRsvAccessList:
    return __KClusterAResAttrRsvAList(C, J, V);
  case kraaRsvProfile:
    KUStrCpy(S.RsvProfile, V, sizeof(S.RsvProfile));
    return SUCCESS;
  case kraaStartTime:
    return __KClusterAResAttrStartTime(C, R, V, EMsg);
  case kraaTaskMem:
    // The number goes straight into the task's memory field, which keeps its old value when the
    // number is out of range.
    return __KClusterAResAttrInt("taskmem", V, 0, &RQ->DRes.Mem, nullptr, EMsg);
  case kraaTPN:
    return __KClusterAResAttrInt("tpn", V, 0, &RQ->TasksPerNode, nullptr, EMsg);
  case kraaUser:
    return __KClusterAResAttrCred(V, KUserFind, &J->Credential.U, "user", EMsg);
  case kraaVariables:
    // Repeated attributes are joined with ";": "a=1" and then "b=2" gives "a=1;b=2".
    if (!S.Variables.empty())
      S.Variables += ";";
    S.Variables += V;
    return SUCCESS;
  case kraaVCDesc:
    KUStrCpy(S.VCDescription, V, sizeof(S.VCDescription));
    return SUCCESS;
  case kraaVMUsage:
    RQ->VMUsagePolicy =
        static_cast<KVMUsagePolicyEnum>(KUGetIndexCI(V, KVMUsagePolicy, FALSE, kvmupNONE));
    return SUCCESS;
  case kraaCostVariable:
    return __KClusterAResAttrBounded(S.CostVariables, sizeof(S.CostVariables), V,
                                     "cost variables", EMsg);
  // Listed by name instead of using a default, so that a compiler which checks enum switches can
  // report an attribute added without a case.
  case kraaNONE:
  case kraaLAST:
    break;
  }
  return KUEMsgFail(EMsg, "ERROR:    cannot parse parameter '%s'\n", Name);
}

// Gives code outside this unit the same access-list rules as the attribute. J need not be the
// pseudo-job of a set; C serves only to decide which reservations the requester may use.
int __KClusterAResSetRsvAList(kclusterares_t &C, kjob_t *J, const char *Text)
{
  return __KClusterAResAttrRsvAList(C, J, Text);
}
