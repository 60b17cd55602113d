// Requirement attributes (include/KReqAttr.h).
#include "KReqAttr.h"

#include "KJobNL.h"
#include "KJobPreemptRight.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <strings.h>

#include "KJobParRes.h"
#include "KJobReqMatch.h"
#include "KJobTrans.h"
#include "KReqTrans.h"
#include "KReqXML.h"
#include "KS3JobLoad.h"
#include "KJobCL.h"
#include "KJobClass.h"
#include "KReqNodeSet.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNLAction.h"
#include "KNode.h"
#include "KNodeAccess.h"
#include "KNodeFeature.h"
#include "KNodeRMReport.h"
#include "KNodePrio.h"
#include "KParTotals.h"
#include "KPar.h"
#include "KReq.h"
#include "KReqCheck.h"
#include "KReqFNL.h"
#include "KReqMatch.h"
#include "KReqVMCheck.h"
#include "KReqXML.h"
#include "KS3JobLoad.h"
#include "KRM.h"
#include "KSchedNodePriority.h"
#include "KSysLoopDir.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUParse.h"
#include "KUSize.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "TopoAwareExplicitGeo.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"

// -- helpers

static const char *__JName(const kjob_t *J)
{
  return (J != nullptr) ? J->Name : "NULL";
}

// The text of a kdfString value; null when there is none or the format is another.
static char *__Text(void **Value, KDataFormatEnum Format)
{
  // Value is the address of the characters themselves cast to void **, not a pointer to a char *.
  // Callers cast a char * the same way, and dereferencing Value for a text would be wrong.
  if (Format != kdfString || Value == nullptr)
    return nullptr;
  char *T = reinterpret_cast<char *>(Value);
  return (T[0] != '\0') ? T : nullptr;
}

// TRUE when Value carries something in its format (a non-empty text, or a typed pointer).
static bool __HasValue(void **Value, KDataFormatEnum Format)
{
  if (Value == nullptr)
    return false;
  // For a typed format a non-null pointer is enough: an int of 0 counts as a value, while an empty
  // text does not.
  return (Format != kdfString) || reinterpret_cast<char *>(Value)[0] != '\0';
}

// Reads a whole-text integer in Base within Min..Max; logs why and returns FAILURE when it
// does not read or does not fit.
static int __ReadInt(const kjob_t *J, KReqAttrEnum A, const char *Text, int Base, int64_t Min,
                     int64_t Max, const char **Rest, int *Out)
{
  int64_t V = 0;
  char EMsg[KMAX_LINE] = "";
  // The callers pass bounds within the range of int, so the cast below loses nothing. On failure
  // *Out keeps its old value.
  if (KUParseInt64(Text, Base, Min, Max, &V, Rest, EMsg) != kunOK) {
    KLOG(3, fSTRUCT, klWARNING, "cannot set %s of job %s: %s\n", KReqAttr[A], __JName(J), EMsg);
    return FAILURE;
  }
  *Out = (int)V;
  return SUCCESS;
}

// An int from a kdfInt (or kdfLong, range-checked) value or a decimal text.
static int __IntValue(const kjob_t *J, KReqAttrEnum A, void **Value, KDataFormatEnum Format,
                      int Base, int64_t Min, int *Out)
{
  // An int is taken as it stands; Min is applied to the long and text forms.
  if (Format == kdfInt) {
    *Out = *reinterpret_cast<int *>(Value);
    return SUCCESS;
  }
  if (Format == kdfLong) {
    long L = *reinterpret_cast<long *>(Value);
    if (L < Min || L > INT_MAX) {
      KLOG(3, fSTRUCT, klWARNING, "cannot set %s of job %s: %ld out of range\n", KReqAttr[A],
           __JName(J), L);
      return FAILURE;
    }
    *Out = (int)L;
    return SUCCESS;
  }
  // Any other format is read as text, so the caller must have made sure that Value is not null.
  return __ReadInt(J, A, reinterpret_cast<char *>(Value), Base, Min, INT_MAX, nullptr, Out);
}

// A decimal count followed by an optional "*" (which sets Flag on J).
static int __CountWithStar(kjob_t *J, KReqAttrEnum A, void **Value, KDataFormatEnum Format,
                           KJobIFlagEnum Flag, int *Out)
{
  // Typed numbers cannot carry a star, so they leave the flag as it was.
  if (Format == kdfInt || Format == kdfLong)
    return __IntValue(J, A, Value, Format, 10, INT_MIN, Out);
  const char *Rest = nullptr;
  if (__ReadInt(J, A, reinterpret_cast<char *>(Value), 10, INT_MIN, INT_MAX, &Rest, Out) ==
      FAILURE)
    return FAILURE;
  // "4*" stores 4 and sets Flag. The flag belongs to the job and not to one requirement, and this
  // code does not clear it when a later value has no star.
  if (Rest != nullptr && Rest[0] == '*')
    bmset(&J->IFlags, Flag);
  return SUCCESS;
}

// TRUE for a size: 1 to 18 digits, then at most three unit letters ("2gb", "512M", "1kw").
// The size reader itself takes anything, so words and clipped numbers are refused here.
static bool __IsSize(const char *Text)
{
  int D = 0;
  while (Text[D] >= '0' && Text[D] <= '9')
    D++;
  // Eighteen digits stay below the 64-bit limit of about 9.2e18. A word such as "all" has no
  // leading digit and is refused here.
  if (D == 0 || D > 18)
    return false;
  const char *Unit = Text + D;
  // strspn equals the length only when every remaining character is a unit letter. An empty unit
  // passes too, so "512" is a size.
  return strlen(Unit) <= 3 && strspn(Unit, "bwkmgtBWKMGT") == strlen(Unit);
}

// Software names go into a trigger text: only letters, digits, "_", "-" and "." are accepted,
// so a name can never end the quoted action or add trigger attributes.
static bool __IsSafeName(const char *Name)
{
  size_t L = strlen(Name);
  if (L == 0 || L >= KMAX_NAME)
    return false;
  // The cast to unsigned char matters, because isalnum is undefined for negative values and char
  // may be signed.
  for (const char *C = Name; *C != '\0'; C++)
    if (!isalnum((unsigned char)*C) && *C != '_' && *C != '-' && *C != '.')
      return false;
  return true;
}

// -- AllocNodeList

static int __SetAllocNodeList(kjob_t *J, kreq_t *RQ, void **Value, KDataFormatEnum Format)
{
  if (Format == kdfOther) {
    if (Value == nullptr)
      KNLClear(&RQ->NodeList);
    else
      RQ->NodeList = *reinterpret_cast<const knl_t *>(Value);
  } else {
    char *Text = __Text(Value, Format);
    // An empty text is a valid request to drop the allocation, so both counts are zeroed and
    // SUCCESS is returned.
    if (Text == nullptr) {
      KNLClear(&RQ->NodeList);
      RQ->TaskCount = 0;
      RQ->NodeCount = 0;
      return SUCCESS;
    }
    // The loop writes terminators into the buffer, so it works on a copy and leaves the caller's
    // text whole.
    std::string Copy(Text);
    char *Buf = Copy.data();
    char *TokPtr = nullptr;
    int NIndex = 0;
    // Built aside: a refused entry leaves the requirement's list and counts as they were.
    knl_t New;
    for (char *Tok = KUStrTok(Buf, "+ \t\n;,", &TokPtr); Tok != nullptr;
         Tok = KUStrTok(nullptr, "+ \t\n;,", &TokPtr)) {
      // An entry without a count stands for one task: "n1:ppn=4+n2" gives n1 four tasks and n2
      // one. The "ppn=" prefix is optional.
      int TC = 1;
      char *Colon = strchr(Tok, ':');
      if (Colon != nullptr) {
        *Colon = '\0';
        const char *Count = Colon + 1;
        if (strncasecmp(Count, "ppn=", 4) == 0)
          Count += 4;
        if (__ReadInt(J, krqaAllocNodeList, Count, 10, 1, INT_MAX, nullptr, &TC) == FAILURE)
          return FAILURE;
      }
      kvm_t *VM = nullptr;
      // A name that belongs to a VM refuses the whole list, not just that entry. This test comes
      // before the node lookup, which might otherwise add a node of that name.
      if (KVMDirFind(Tok, &VM) == SUCCESS) {
        KLOG(1, fSTRUCT, klALERT,
             "alloc list for job %s is corrupt - ignoring (VM '%s' reported as physical server\n",
             J->Name, Tok);
        return FAILURE;
      }
      knode_t *N = nullptr;
      // On the server an unknown node is an error. Elsewhere it is added under that name, and only
      // a failed add refuses the list.
      if (KNodeFind(Tok, &N) != SUCCESS &&
          (KSched.IsServer == TRUE || KNodeAdd(Tok, &N) != SUCCESS)) {
        KLOGEVENT(KWM_ADD_NODE_TO_JOB_FAILURE, J->Name, Tok);
        return FAILURE;
      }
      KNLSetNodeAtIndex(&New, NIndex, N);
      KNLSetTCAtIndex(&New, NIndex, TC);
      NIndex++;
    }
    // NIndex is now the number of entries, so the end mark goes right behind the last one. Only
    // then is the finished list assigned to the requirement.
    KNLTerminateAtIndex(&New, NIndex);
    RQ->NodeList = New;
  }
  // The counts are taken from the stored list for both formats, so they follow the list and any
  // counts set earlier are lost.
  RQ->TaskCount = KNLSumTC(&RQ->NodeList);
  RQ->NodeCount = KNLCount(&RQ->NodeList);
  return SUCCESS;
}

// -- features

static int __SetFeatures(kjob_t *J, kreq_t *RQ, KReqAttrEnum A, void **Value,
                         KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  const bool Excl = (A == krqaExclNodeFeature);
  const bool Spec = (A == krqaSpecNodeFeature);
  kbitmap_t *Map = Excl ? &RQ->ExclFBM : &RQ->ReqFBM;
  // kSet empties the map once and then goes on as kAdd, so that each token of the list adds to the
  // ones before it.
  if (Mode == kSet) {
    bmclear(Map);
    if (Spec)
      bmclear(&RQ->SpecFBM);
    Mode = kAdd;
  }
  int RC = SUCCESS;
  if (Format == kdfString) {
    char *Text = __Text(Value, Format);
    if (Text != nullptr) {
      if (!Excl && strchr(Text, '|') != nullptr)
        RQ->ReqFMode = kclOR;
      if (Excl && strchr(Text, '&') != nullptr)
        RQ->ExclFMode = kclOR;
      KLOG(7, fSTRUCT, klTRACE3, "setting job %s:%d %snode feature to %s (op=%s)\n", J->Name,
           RQ->Index, Excl ? "excluded " : "", Text, KObjOpType[Mode]);
      std::string Copy(Text);
      char *Buf = Copy.data();
      char *TokPtr = nullptr;
      for (char *Tok = KUStrTok(Buf, "&|:,[]\t\n", &TokPtr); Tok != nullptr;
           Tok = KUStrTok(nullptr, "&|:,[]\t\n", &TokPtr)) {
        // Every token is tried; one that names nothing usable is reported at the end.
        if (KNodeFeatureGetIndex(Tok, Mode, Map) == -1)
          RC = FAILURE;
        else if (Spec)
          KNodeFeatureGetIndex(Tok, Mode, &RQ->SpecFBM);
      }
    }
  } else if (Value != nullptr) {
    bmor(&RQ->ReqFBM, reinterpret_cast<const kbitmap_t *>(Value));
  }
  // Both calls below come after the bitmaps have changed, so they work with the new features. They
  // also run when a token was refused, as the others have been applied by then.
  if (KSched.NodeToJobAttrMap[0][0] != '\0')
    KJobBuildCL(J);
  CheckVMJobFeatureConditions(J, RQ);
  return RC;
}

// -- generic resources

static int __SetGRes(kjob_t *J, kreq_t *RQ, char *Text)
{
  if (Text == nullptr)
    return SUCCESS;
  // With enforced access the names are looked up with kVerify. Otherwise kAdd lets the lookup
  // register a name that is new.
  const KObjectSetModeEnum LMode = (KSched.EnforceGRESAccess == TRUE) ? kVerify : kAdd;
  std::string Copy(Text);
  char *Buf = Copy.data();
  char *TokPtr = nullptr;
  bool First = true;
  for (char *Tok = KUStrTok(Buf, " ,", &TokPtr); Tok != nullptr;
       Tok = KUStrTok(nullptr, " ,", &TokPtr)) {
    // The old counts go when the first token is met, so the text replaces them as a whole, while a
    // text without any token leaves them alone.
    if (First && !RQ->DRes.GenericRes.IsEmpty()) {
      KLOG(7, fSTRUCT, klTRACE2, "job %s removing all GRes on req %d\n", J->Name, RQ->Index);
      RQ->DRes.GenericRes.Free();
    }
    First = false;
    int Count = 1;
    char *Colon = strchr(Tok, ':');
    if (Colon != nullptr) {
      *Colon = '\0';
      // An unreadable count drops this entry only, and the rest of the list is still read.
      if (__ReadInt(J, krqaGRes, Colon + 1, 10, 0, INT_MAX, nullptr, &Count) == FAILURE)
        continue;
    }
    int G = KUGenericGetIndex(keGRes, Tok, LMode);
    // Index 0 is treated as not found, in line with the resource loops that start at 1.
    if (G <= 0) {
      KLOG(1, fSTRUCT, klALERT, "cannot add requested generic resource '%s' to job %s\n", Tok,
           J->Name);
      continue;
    }
    // A resource marked FeatureGRes is kept as a feature bit on the job and not as a count on the
    // requirement. KReqAToString joins both when it renders krqaGRes.
    if (G < KGRes.Size && KGRes.GRes[G] != nullptr && KGRes.GRes[G]->FeatureGRes == TRUE) {
      int F = KNodeFeatureGetIndex(Tok, LMode);
      if (F <= 0) {
        KLOG(1, fSTRUCT, klALERT, "cannot add requested feature gres '%s' to job %s\n", Tok,
             J->Name);
        return FAILURE;
      }
      bmset(&J->ReqFeatureGResBM, (unsigned int)F);
      return SUCCESS;
    }
    KLOG(7, fSTRUCT, klTRACE2, "job '%s:%d' adding GRes '%s' with count %d\n", J->Name,
         RQ->Index, Tok, Count);
    // A name given twice adds up: "lic:2,lic:3" ends at 5. Comparing with INT_MAX - Old avoids the
    // overflow that Old + Count could cause, and the sum stops at INT_MAX.
    int Old = RQ->DRes.GenericRes.GetIndexCount(G);
    RQ->DRes.GenericRes.SetCount(G, (Count > INT_MAX - Old) ? INT_MAX : Old + Count);
  }
  return SUCCESS;
}

// Tells whether G is one of the four socket, NUMA node, core or thread resources, which
// __SetSoftware exempts from its duplicate test.
static bool __IsLayoutGRes(int G)
{
  return G == KSched.SocketGResIndex || G == KSched.NumaNodeGResIndex ||
         G == KSched.CoreGResIndex || G == KSched.ThreadGResIndex;
}

// Makes the trigger that gives the licence back Offset seconds after J starts. FAILURE when
// the trigger code refuses it (the entry is then skipped).
static int __AddSoftwareTrigger(kjob_t *J, const char *Name, long Offset)
{
  char TText[KMAX_LINE];
  // For the name "tool" and offset 300 the text holds offset=300 and the action
  // "job:-:modify:gres-=tool". Name stands unescaped inside the quotes, so callers must pass it
  // through __IsSafeName first.
  snprintf(TText, sizeof(TText),
           "atype=internal,etype=start,offset=%ld,action=\"job:-:modify:gres-=%s\"", Offset, Name);
  char EMsg[KMAX_LINE] = "";
  // The server builds the text from checked values.
  if (KTrigDirLoadLive(&J->Triggers, TText, kxoJob, J->Name, J, ktoAdmin, EMsg, nullptr) ==
      FAILURE) {
    KLOG(3, fSTRUCT, klWARNING, "cannot create software trigger for job %s: %s\n", J->Name, EMsg);
    return FAILURE;
  }
  return SUCCESS;
}

// Each entry reads name, then an optional count after "+" or ":", then an optional "@" and time.
// "tool+2@300" asks for two of tool, with the time text "300" giving the offset of the trigger.
// Most problems drop only the entry concerned and the next one is tried.
static int __SetSoftware(kjob_t *J, kreq_t *RQ, char *Text)
{
  if (Text == nullptr)
    return SUCCESS;
  const KObjectSetModeEnum LMode = (KSched.EnforceGRESAccess == TRUE) ? kVerify : kAdd;
  char Buf[KMAX_LINE];
  KUStrCpy(Buf, Text, sizeof(Buf));
  char *TokPtr = nullptr;
  for (char *Tok = KUStrTok(Buf, ",%", &TokPtr); Tok != nullptr;
       Tok = KUStrTok(nullptr, ",%", &TokPtr)) {
    long Offset = -1;
    // The time is cut off before the count is looked for. In "tool@00:05:00" the colons of the
    // time would otherwise be taken for the count separator.
    char *At = strchr(Tok, '@');
    if (At != nullptr) {
      *At = '\0';
      Offset = KUTimeFromString(At + 1);
    }
    int Count = 1;
    // "+" is preferred, and ":" is tried only when there is no "+".
    char *Sep = strchr(Tok, '+');
    if (Sep == nullptr)
      Sep = strchr(Tok, ':');
    if (Sep != nullptr) {
      *Sep = '\0';
      if (__ReadInt(J, krqaReqSoftware, Sep + 1, 10, 0, INT_MAX, nullptr, &Count) == FAILURE)
        continue;
    }
    // Checked before the name is looked up (which may register it) or put into a trigger.
    if (!__IsSafeName(Tok)) {
      KLOG(1, fSTRUCT, klALERT, "invalid software name '%s' requested by job %s\n", Tok,
           J->Name);
      continue;
    }
    int G = KUGenericGetIndex(keGRes, Tok, LMode);
    if (G <= 0) {
      KLOG(1, fSTRUCT, klALERT, "cannot add support for GRes software '%s'\n", Tok);
      continue;
    }
    // Layout resources may appear with the same count in several requirements, so they skip this
    // test.
    if (!__IsLayoutGRes(G)) {
      for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
        if (J->Req[R]->DRes.GenericRes.GetIndexCount(G) == Count)
          return SUCCESS;
    }
    // Offset stays -1 without an "@", and then no trigger is made.
    if (Offset > 0) {
      const bool Active = (J->State == kjsStarting || J->State == kjsRunning);
      // A job that has already run longer than the offset skips the entry. With offset 300 and a
      // start 400 seconds ago, the moment to give the licence back has passed.
      if (Active && (long)KSched.Time > (long)J->StartTime &&
          (long)KSched.Time - (long)J->StartTime > Offset)
        continue;
      // The trigger comes before the count is set. If it is refused, the entry is dropped and no
      // licence is held without a trigger to return it.
      if (__AddSoftwareTrigger(J, Tok, Offset) == FAILURE)
        continue;
    }
    // A resource configured on KSched.GN gets a requirement of its own, apart from the tasks of
    // RQ. Otherwise the count goes on RQ itself.
    if (KSched.GN != nullptr && KSched.GN->CRes.GenericRes.GetIndexCount(G) > 0) {
      kreq_t *NRQ = nullptr;
      if (KReqCreate(J, &NRQ) == FAILURE || NRQ == nullptr)
        continue;
      NRQ->DRes.GenericRes.SetCount(G, Count);
      // Under the new task definition the new requirement takes over RQ's task count. Otherwise it
      // is a single task.
      const int TC = (J->NewTaskDefinition == TRUE) ? RQ->TaskCount : 1;
      NRQ->TaskCount = TC;
      NRQ->TaskRequestList[0] = TC;
      NRQ->TaskRequestList[1] = TC;
      J->FloatingNodeCount++;
    } else {
      // SetCount replaces here, whereas __SetGRes adds to the count that is there.
      RQ->DRes.GenericRes.SetCount(G, Count);
    }
  }
  return SUCCESS;
}

// -- preferences

static int __SetPref(kjob_t *J, kreq_t *RQ, char *Text)
{
  if (Text == nullptr)
    return SUCCESS;
  // The structure is made on first use and kept afterwards, so later calls add to the existing
  // preferences. The nothrow form turns a lack of memory into FAILURE instead of an exception.
  if (RQ->Pref == nullptr) {
    RQ->Pref = new (std::nothrow) kpref_t();
    if (RQ->Pref == nullptr)
      return FAILURE;
  }
  std::string Copy(Text);
  char *Buf = Copy.data();
  const char *Delim = "|:, []\t\n";
  char *TokPtr = nullptr;
  char *Tok = KUStrTok(Buf, Delim, &TokPtr);
  // The first token may name the kind. "variable:x" stores variable x, "feature:fast" and plain
  // "fast" both set feature fast, and a list led by "gres" is read but stores nothing.
  enum { __Feature, __Variable, __Ignore } Kind = __Feature;
  if (Tok != nullptr && strcasecmp(Tok, "variable") == 0)
    Kind = __Variable;
  else if (Tok != nullptr && strcasecmp(Tok, "gres") == 0)
    Kind = __Ignore;
  // Only a keyword is stepped over. A first token that is none of the three words is itself a
  // feature and must stay for the loop.
  if (Tok != nullptr && (Kind != __Feature || strcasecmp(Tok, "feature") == 0))
    Tok = KUStrTok(nullptr, Delim, &TokPtr);
  for (; Tok != nullptr; Tok = KUStrTok(nullptr, Delim, &TokPtr)) {
    if (Kind == __Variable) {
      if (KULLAdd(&RQ->Pref->Variables, Tok, nullptr, nullptr, nullptr) == FAILURE) {
        KLOGEVENT(KWM_SET_JOB_VARIABLE);
        return FAILURE;
      }
    } else if (Kind == __Feature) {
      KNodeFeatureGetIndex(Tok, kAdd, &RQ->Pref->FeatureBM);
    }
  }
  (void)J;
  return SUCCESS;
}

// -- task and node counts

static int __SetNCReqMin(kjob_t *J, kreq_t *RQ, void **Value, KDataFormatEnum Format)
{
  int V = 0;
  if (__IntValue(J, krqaNCReqMin, Value, Format, 10, INT_MIN, &V) == FAILURE)
    return FAILURE;
  // Values below 1 are ignored without an error, so the earlier count remains.
  if (V < 1)
    return SUCCESS;
  const int Old = RQ->NodeCount;
  RQ->NodeCount = V;
  // The job total moves by the change of this requirement. With a job total of 5, an old count of
  // 2 and a new one of 4, it becomes 7. The result is held between 0 and INT_MAX.
  if (J->Request.NC == Old) {
    J->Request.NC = V;
  } else {
    long NC = (long)J->Request.NC + V - Old;
    J->Request.NC = (NC < 0) ? 0 : (NC > INT_MAX ? INT_MAX : (int)NC);
  }
  if (J->NewTaskDefinition == TRUE)
    RQ->NAccessPolicy = knacSingleJob;
  return SUCCESS;
}

static int __SetTCReqMin(kjob_t *J, kreq_t *RQ, void **Value, KDataFormatEnum Format)
{
  int V = 0;
  if (__CountWithStar(J, krqaTCReqMin, Value, Format, kjifTasksSpecified, &V) == FAILURE)
    return FAILURE;
  if (V < 1)
    return SUCCESS;
  if (bmisset(&J->IFlags, kjifTaskCountIsDefault) && RQ->Index == 0) {
    J->Request.TC = 0;
    bmunset(&J->IFlags, kjifTaskCountIsDefault);
  }
  const int Old = RQ->TaskCount;
  // The list is emptied first so that no entry of an earlier request survives. The new count then
  // goes into the first two places, and KReqAToString renders the first.
  for (int &E : RQ->TaskRequestList)
    E = 0;
  RQ->TaskRequestList[0] = V;
  RQ->TaskRequestList[1] = V;
  RQ->TaskCount = V;
  // The total is adjusted by the difference: 10 tasks with this requirement going from 4 to 6
  // gives 12. A total that would fall below 1 becomes V.
  long TC = (long)J->Request.TC + V - Old;
  J->Request.TC = (TC < 1) ? V : (TC > INT_MAX ? INT_MAX : (int)TC);
  return SUCCESS;
}

// -- the setter

int KReqSetAttr(kjob_t *J, kreq_t *RQ, KReqAttrEnum AIndex, void **Value,
                KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  if (J == nullptr || RQ == nullptr)
    return FAILURE;
  // The mark is set before the value is examined, so a refused value or unsupported attribute also
  // counts as a change.
  KJobMarkChanged(J); // the job's cache copy shows its requirements
  char *Text = __Text(Value, Format);
  // Text is non-null only for a non-empty string, while Has is also true for typed pointers. Cases
  // that accept numbers must test Has, as Text is null for them.
  const bool Has = __HasValue(Value, Format);
  int V = 0;

  switch (AIndex) {
    case krqaAllocNodeList:
      return __SetAllocNodeList(J, RQ, Value, Format);

    case krqaExclNodeFeature:
    case krqaReqNodeFeature:
    case krqaSpecNodeFeature:
      return __SetFeatures(J, RQ, AIndex, Value, Format, Mode);

    case krqaFlags:
      if (Text != nullptr) {
        char Buf[KMAX_LINE];
        KUStrCpy(Buf, Text, sizeof(Buf));
        char *TokPtr = nullptr;
        for (char *Tok = KUStrTok(Buf, ",:", &TokPtr); Tok != nullptr;
             Tok = KUStrTok(nullptr, ",:", &TokPtr)) {
          // An unknown flag name gives 0 and is passed over without an error. Flags are only ever
          // added here, whatever Mode says.
          int F = KUGetIndexCI(Tok, KReqFlags, FALSE, 0);
          if (F > 0)
            bmset(&RQ->Flags, (unsigned int)F);
        }
      }
      return SUCCESS;

    case krqaGRes:
      return __SetGRes(J, RQ, Text);

    case krqaNodeAccess:
      if (Text != nullptr) {
        // An unknown policy name leaves the present policy in place and still returns SUCCESS.
        int P = KUGetIndexCI(Text, KNAccessPolicy, FALSE, 0);
        if (P > 0) {
          RQ->NAccessPolicy = (KNodeAccessPolicyEnum)P;
          KLOG(7, fSTRUCT, klTRACE2, "job %s node access policy set to %s\n", J->Name,
               KNAccessPolicy[P]);
        }
      }
      return SUCCESS;

    case krqaPref:
      return __SetPref(J, RQ, Text);

    case krqaReqArch: {
      int A = KUMAGetIndex(keArch, Text, kAdd);
      if (A == 0)
        return FAILURE;
      RQ->Arch = A;
      return SUCCESS;
    }

    case krqaReqAttr:
      // A value in another format is not read at all, and the call then only runs the VM check on
      // the attributes already stored.
      if (Format == kdfString) {
        char EMsg[KMAX_LINE] = "";
        if (KReqAttrFromString(&RQ->ReqAttr, Text, Mode, EMsg) == FAILURE) {
          KLOG(3, fSTRUCT, klWARNING, "cannot set ReqAttr of job %s: %s\n", J->Name, EMsg);
          return FAILURE;
        }
      }
      CheckVMJobReqAttrConditions(J, RQ);
      return SUCCESS;

    case krqaReqDiskPerTask:
      if (!Has || __IntValue(J, AIndex, Value, Format, 0, 0, &V) == FAILURE)
        return FAILURE;
      RQ->DRes.Disk = V;
      return SUCCESS;

    case krqaReqMemPerTask:
    case krqaReqSwapPerTask: {
      if (!Has)
        return FAILURE;
      if (Format == kdfInt || Format == kdfLong) {
        if (__IntValue(J, AIndex, Value, Format, 10, 0, &V) == FAILURE)
          return FAILURE;
      } else {
        // Text that is no size becomes -1, so one test refuses both this and a result too large
        // for int.
        long L = __IsSize(Text) ? KURSpecToL(Text, kvmMega, kvmMega) : -1;
        if (L < 0 || L > INT_MAX) {
          KLOG(3, fSTRUCT, klWARNING, "cannot set %s of job %s: '%s' is no size in MB\n",
               KReqAttr[AIndex], J->Name, Text);
          return FAILURE;
        }
        V = (int)L;
      }
      (AIndex == krqaReqMemPerTask ? RQ->DRes.Mem : RQ->DRes.Swap) = V;
      return SUCCESS;
    }

    case krqaReqProcPerTask:
      if (!Has)
        return FAILURE;
      // "all" is stored as -1. As this is not 0, checks such as DRes.Procs != 0 in KReqSetFBM
      // treat it as a requirement with processors.
      if (Text != nullptr && strcasecmp(Text, "all") == 0)
        V = -1;
      else if (__CountWithStar(J, AIndex, Value, Format, kjifDProcsSpecified, &V) == FAILURE)
        return FAILURE;
      RQ->DRes.Procs = V;
      return SUCCESS;

    case krqaReqNodeDisk:
      if (!Has || __IntValue(J, AIndex, Value, Format, 0, 0, &V) == FAILURE)
        return FAILURE;
      RQ->ReqNR[krDisk] = V;
      return SUCCESS;

    case krqaReqNodeMem:
    case krqaReqNodeAMem:
    case krqaReqNodeProc:
    case krqaReqNodeSwap:
    case krqaReqNodeASwap: {
      const KResourceTypeEnum K = (AIndex == krqaReqNodeMem)    ? krMem
                                  : (AIndex == krqaReqNodeAMem) ? krAMem
                                  : (AIndex == krqaReqNodeProc) ? krProc
                                  : (AIndex == krqaReqNodeSwap) ? krSwap
                                                                : krASwap;
      if (!Has)
        return FAILURE;
      // Only a text can carry a comparison in front of the number. The typed path sets the number
      // alone and leaves ReqNRC as it was.
      if (Format == kdfString)
        return KReqResourceFromString(RQ, K, Text);
      if (__IntValue(J, AIndex, Value, Format, 10, INT_MIN, &V) == FAILURE)
        return FAILURE;
      RQ->ReqNR[K] = V;
      return SUCCESS;
    }

    case krqaReqOpsys:
      if (!Has)
        return FAILURE;
      // Lookup uses kVerify, while the architecture above uses kAdd. An index below 1 is refused
      // and the previous OS is kept.
      if (Format == kdfString)
        V = KUMAGetIndex(keOpsys, Text, kVerify);
      else if (__IntValue(J, AIndex, Value, Format, 10, INT_MIN, &V) == FAILURE)
        return FAILURE;
      if (V < 1 || V > KMAX_ATTR)
        return FAILURE;
      RQ->Opsys = V;
      return SUCCESS;

    case krqaReqPartition: {
      kpar_t *P = nullptr;
      if (Text == nullptr || KParFind(Text, &P) == FAILURE || P == nullptr)
        return FAILURE;
      RQ->PtIndex = P->Index;
      return SUCCESS;
    }

    case krqaReqSoftware:
      return __SetSoftware(J, RQ, Text);

    case krqaRMName: {
      krm_t *R = nullptr;
      // An unknown or absent name clears the choice: the index becomes -1, which KReqAToString
      // renders as empty text. This differs from the partition case, which fails and changes
      // nothing.
      RQ->RMIndex = (Text != nullptr && KRMFind(Text, &R) == SUCCESS && R != nullptr) ? R->Index : -1;
      return SUCCESS;
    }

    case krqaNCReqMin:
      if (!Has)
        return FAILURE;
      return __SetNCReqMin(J, RQ, Value, Format);

    case krqaTCReqMin:
      if (!Has)
        return FAILURE;
      return __SetTCReqMin(J, RQ, Value, Format);

    case krqaTPN:
      // An absent value resets the limit to 0, whereas a number below 1 is ignored and keeps the
      // present one.
      if (!Has) {
        RQ->TasksPerNode = 0;
        return SUCCESS;
      }
      if (__IntValue(J, AIndex, Value, Format, 10, INT_MIN, &V) == FAILURE)
        return FAILURE;
      if (V > 0)
        RQ->TasksPerNode = V;
      return SUCCESS;

    case krqaCPUClock:
      // An absent value, kUnset and kClear are all ways to drop the clock. The node access policy
      // is not touched on this path.
      if (!Has || Mode == kUnset || Mode == kClear) {
        RQ->CPUClock.Reset();
        return SUCCESS;
      }
      if (Mode != kSet || Format != kdfString)
        return FAILURE;
      // A request that does not read leaves the clock reset, as asked for by the caller.
      RQ->CPUClock.FromString(Text);
      // A request for a clock also stops the node from being shared with other jobs.
      RQ->NAccessPolicy = knacSingleJob;
      return SUCCESS;

    default:
      return FAILURE;
  }
}

// -- the renderer

static bool __JobHasNodes(const kjob_t *J)
{
  // Guards the node list and the allocated partition in KReqAToString, so that a job in another
  // state shows neither, even if its list has entries.
  switch (J->State) {
    case kjsStarting:
    case kjsRunning:
    case kjsRemoved:
    case kjsCompleted:
    case kjsVacated:
      return true;
    default:
      return false;
  }
}

// "name:count" for every non-zero count of Res in index order, joined by ",".
static void __GResText(const ksnl_t &Res, std::string &Out)
{
  // Index 0 is never shown. The bound by KGRes.Size is needed because the name table is read with
  // the same index. Counts of 0, 2 and 1 for a, b and c give "b:2,c:1".
  for (int G = 1; G < Res.size && G < KGRes.Size; G++) {
    int C = Res.GetIndexCount(G);
    if (C == 0)
      continue;
    if (!Out.empty())
      Out += ",";
    Out += KGRes.Name[G];
    Out += ":" + std::to_string(C);
  }
}

static void __NodeMinText(const kreq_t *RQ, KResourceTypeEnum K, bool CmpCounts,
                          std::string &Out)
{
  const int V = RQ->ReqNR[K];
  const int C = RQ->ReqNRC[K];
  // A zero minimum is usually left out. With CmpCounts a stored comparison makes it meaningful, so
  // the comparison and the 0 are then shown. Disk is rendered without this, so its zero never
  // appears.
  if (V == 0 && !(CmpCounts && C != 0))
    return;
  if (C > kcmpNONE && C < kcmpLAST)
    Out += KComp[C];
  Out += std::to_string(V);
}

static void __Positive(int V, std::string &Out)
{
  // Zero and negative values leave Out as it is, which is empty at the calls below.
  if (V > 0)
    Out = std::to_string(V);
}

int KReqAToString(const kjob_t *J, const kreq_t *RQ, int AIndex, std::string &Out)
{
  // Clearing first gives the results their meaning: SUCCESS with empty text says there is nothing
  // to show, while FAILURE means null input or an attribute that is not rendered here.
  Out.clear();
  if (J == nullptr || RQ == nullptr)
    return FAILURE;
  switch (AIndex) {
    case krqaAllocNodeList:
      if (__JobHasNodes(J)) {
        for (int I = 0; KNLGetNodeName(&RQ->NodeList, I) != nullptr; I++) {
          if (I > 0)
            Out += ",";
          Out += KNLGetNodeName(&RQ->NodeList, I);
          int TC = KNLGetTCAtIndex(&RQ->NodeList, I);
          // A count of 1 is implied, so n1 with four tasks and n2 with one read "n1:4,n2". This is
          // a form that __SetAllocNodeList accepts.
          if (TC >= 2)
            Out += ":" + std::to_string(TC);
        }
      }
      break;
    case krqaAllocPartition:
      if (__JobHasNodes(J)) {
        knode_t *N = nullptr;
        // The requirement's first node decides, with the job's first node as fallback. The index
        // is checked before it is used on KPar.
        if (KNLGetNodeAtIndex(&RQ->NodeList, 0, &N) != SUCCESS || N == nullptr)
          KNLGetNodeAtIndex(&J->NodeList, 0, &N);
        if (N != nullptr && N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR)
          Out = KPar[N->PtIndex].Name;
      }
      break;
    case krqaExclNodeFeature:
      if (!bmisclear(&RQ->ExclFBM))
        KNodeFeaturesToString((RQ->ExclFMode == kclOR) ? '\0' : '&', &RQ->ExclFBM, Out);
      break;
    case krqaReqNodeFeature:
      if (!bmisclear(&RQ->ReqFBM))
        KNodeFeaturesToString((RQ->ReqFMode == kclOR) ? '|' : '\0', &RQ->ReqFBM, Out);
      break;
    case krqaFlags:
      bmtostring(&RQ->Flags, KReqFlags, Out, nullptr, nullptr);
      break;
    case krqaGRes:
      __GResText(RQ->DRes.GenericRes, Out);
      if (!bmisclear(&J->ReqFeatureGResBM)) {
        std::string F;
        KNodeFeaturesToString(',', &J->ReqFeatureGResBM, F);
        if (!Out.empty() && !F.empty())
          Out += ",";
        Out += F;
      }
      break;
    case krqaCGRes:
      if (RQ->CRes != nullptr)
        __GResText(RQ->CRes->GenericRes, Out);
      break;
    case krqaIndex:
      Out = std::to_string(RQ->Index);
      break;
    case krqaNodeAccess:
      if (RQ->NAccessPolicy > knacNONE && RQ->NAccessPolicy < knacLAST)
        Out = KNAccessPolicy[RQ->NAccessPolicy];
      break;
    case krqaNodeSet:
      // A set is shown as soon as its selection, its type or a first name is given. The text has
      // the form selection:type:names, with "[NONE]" in place of an empty name list.
      if (RQ->SetList != nullptr &&
          (RQ->SetSelection != krssNONE || RQ->SetType != krstNONE ||
           (RQ->SetList[0] != nullptr && RQ->SetList[0][0] != '\0'))) {
        Out = std::string(KNodeSetSelectionType[RQ->SetSelection]) + ":" +
              KNodeSetAttrType[RQ->SetType] + ":";
        std::string Names;
        for (int I = 0; I < KMAX_NODESET && RQ->SetList[I] != nullptr && RQ->SetList[I][0] != '\0';
             I++) {
          if (I > 0)
            Names += ",";
          Names += RQ->SetList[I];
        }
        Out += Names.empty() ? "[NONE]" : Names;
      }
      break;
    case krqaPref:
      if (RQ->Pref != nullptr) {
        if (!bmisclear(&RQ->Pref->FeatureBM)) {
          std::string F;
          KNodeFeaturesToString(',', &RQ->Pref->FeatureBM, F);
          Out = "feature:" + F;
        }
        if (RQ->Pref->Variables != nullptr) {
          std::string V;
          KULLToKString(RQ->Pref->Variables, FALSE, ",", V);
          // Both parts together read "feature:a,variable:b", and the comma is added only when the
          // feature part is there.
          Out += std::string(Out.empty() ? "" : ",") + "variable:" + V;
        }
      }
      break;
    case krqaReqArch:
      // Index 0 means no architecture. An entry whose table text is "[NONE]" is also shown as
      // empty.
      if (RQ->Arch > 0 && RQ->Arch < KMAX_ATTR && strcmp(KAList[keArch][RQ->Arch], "[NONE]") != 0)
        Out = KAList[keArch][RQ->Arch];
      break;
    case krqaReqDiskPerTask:
      __Positive(RQ->DRes.Disk, Out);
      break;
    case krqaReqMemPerTask:
      __Positive(RQ->DRes.Mem, Out);
      break;
    case krqaReqSwapPerTask:
      __Positive(RQ->DRes.Swap, Out);
      break;
    case krqaNCReqMin:
      __Positive(RQ->NodeCount, Out);
      break;
    case krqaTPN:
      __Positive(RQ->TasksPerNode, Out);
      break;
    case krqaReqNodeDisk:
      __NodeMinText(RQ, krDisk, false, Out);
      break;
    case krqaReqNodeMem:
      __NodeMinText(RQ, krMem, true, Out);
      break;
    case krqaReqNodeAMem:
      __NodeMinText(RQ, krAMem, true, Out);
      break;
    case krqaReqNodeProc:
      __NodeMinText(RQ, krProc, true, Out);
      break;
    case krqaReqNodeSwap:
      __NodeMinText(RQ, krSwap, true, Out);
      break;
    case krqaReqNodeASwap:
      __NodeMinText(RQ, krASwap, true, Out);
      break;
    case krqaReqOpsys:
      if (RQ->Opsys > 0 && RQ->Opsys < KMAX_ATTR)
        Out = KAList[keOpsys][RQ->Opsys];
      break;
    case krqaReqPartition:
      if (RQ->PtIndex > 0 && RQ->PtIndex <= KMAX_PAR)
        Out = KPar[RQ->PtIndex].Name;
      break;
    case krqaReqProcPerTask: {
      // The star comes from a flag on the job, so it appears on each of its requirements. With the
      // flag set even 0 is shown, as "0*".
      const bool Star = bmisset(&J->IFlags, kjifDProcsSpecified);
      if (RQ->DRes.Procs != 0 || Star)
        Out = std::to_string(RQ->DRes.Procs) + (Star ? "*" : "");
      break;
    }
    case krqaReqTAGeometry:
      if (RQ->TAGeometry != nullptr)
        Out = RQ->TAGeometry->ToString();
      break;
    case krqaReqTAPlacement: {
      const TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(&KPar[0]);
      if (TA != nullptr && !TA->IsNoOp())
        TA->GetPlacementInfo(J, RQ, Out);
      break;
    }
    case krqaRMName:
      if (RQ->RMIndex >= 0 && RQ->RMIndex < KMAX_RM)
        Out = KRM[RQ->RMIndex].Name;
      break;
    case krqaTCReqMin:
      // Reads the request list and not TaskCount, which __SetAllocNodeList overwrites with the
      // allocated count.
      if (RQ->TaskRequestList[0] != 0)
        Out = std::to_string(RQ->TaskRequestList[0]) +
              (bmisset(&J->IFlags, kjifTasksSpecified) ? "*" : "");
      break;
    case krqaUtilMem:
    case krqaUtilProc:
    case krqaUtilSwap:
      if (RQ->URes != nullptr) {
        const int U = (AIndex == krqaUtilMem)    ? RQ->URes->Mem
                      : (AIndex == krqaUtilProc) ? RQ->URes->Procs
                                                 : RQ->URes->Swap;
        if (U != 0)
          Out = std::to_string(U);
      }
      break;
    case krqaCPUClock:
      if (RQ->CPUClock.HasValue())
        Out = RQ->CPUClock.ToString(true);
      break;
    // These attributes are known but have no text here. They return SUCCESS with empty text and so
    // avoid the log line and FAILURE of the default case.
    case krqaDepend:
    case krqaGPUS:
    case krqaMICS:
    case krqaReqAttr:
    case krqaReqSoftware:
    case krqaSpecNodeFeature:
      break;
    default:
      KLOG(7, fSTRUCT, klTRACE3, "Required attribute %d '%s' could not be converted to a string.\n",
           AIndex, (AIndex > 0 && AIndex < krqaLAST) ? KReqAttr[AIndex] : "NULL");
      return FAILURE;
  }
  return SUCCESS;
}

// -- builders

int KReqSetFBM(kjob_t *J, kreq_t *RQ, KObjectSetModeEnum Mode, const char *Expr,
               kbool_t AllowProcLess)
{
  if (J == nullptr || RQ == nullptr || Expr == nullptr || Expr[0] == '\0')
    return FAILURE;
  const char *And = strchr(Expr, '&');
  const char *Or = strchr(Expr, '|');
  // One operator applies to the whole expression, and the one that comes first wins: "a|b&c" is
  // read as OR, "a&b|c" as AND. An expression without either is AND.
  KCLogicEnum Logic = kclAND;
  if (Or != nullptr && And == nullptr)
    Logic = kclOR;
  else if (Or != nullptr && And != nullptr && And < Or)
    Logic = kclOR;
  const char Join = (Logic == kclOR) ? '|' : '&';

  std::string Spec, Excl;
  std::string Copy(Expr);
  char *Buf = Copy.data();
  char *TokPtr = nullptr;
  for (char *Tok = KUStrTok(Buf, ":&|", &TokPtr); Tok != nullptr;
       Tok = KUStrTok(nullptr, ":&|", &TokPtr)) {
    // A leading "!" sends the name to the excluded list without the mark: "fast&!old" gives
    // "fast&" and "old&". The operator follows every name, even the last.
    std::string &Dst = (Tok[0] == '!') ? Excl : Spec;
    Dst += (Tok[0] == '!') ? Tok + 1 : Tok;
    Dst += Join;
  }
  // Spec features are set only on a requirement that is already in the job's list. The excluded
  // ones do not depend on this.
  bool IsJobReq = false;
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
    if (J->Req[R] == RQ)
      IsJobReq = true;
  int RC = SUCCESS;
  // A requirement without processors takes features only if the caller allows it through
  // AllowProcLess. Exclusions always need processors.
  if (!Spec.empty() && IsJobReq && (RQ->DRes.Procs != 0 || AllowProcLess == TRUE)) {
    // KReqSetAttr takes the text through a non-const pointer, so a writable copy with its own
    // terminator is passed.
    std::vector<char> T(Spec.begin(), Spec.end());
    T.push_back('\0');
    if (KReqSetAttr(J, RQ, krqaSpecNodeFeature, (void **)T.data(), kdfString, Mode) == FAILURE)
      RC = FAILURE;
  }
  if (!Excl.empty() && RQ->DRes.Procs != 0) {
    std::vector<char> T(Excl.begin(), Excl.end());
    T.push_back('\0');
    if (KReqSetAttr(J, RQ, krqaExclNodeFeature, (void **)T.data(), kdfString, Mode) == FAILURE)
      RC = FAILURE;
  }
  return RC;
}

int KReqResourceFromString(kreq_t *RQ, KResourceTypeEnum Kind, const char *Text)
{
  if (RQ == nullptr || Text == nullptr || Kind < krNode || Kind > krGRes)
    return SUCCESS;
  int Size = 0;
  int Cmp = KUCmpFromString(Text, &Size);
  // Skips the comparison in front of the number: for ">=4" with Size 2, the number starts at "4".
  const char *Num = Text + ((Size > 0) ? Size : 0);
  int64_t V = 0;
  char EMsg[KMAX_LINE] = "";
  if (KUParseInt64(Num, 10, INT_MIN, INT_MAX, &V, nullptr, EMsg) != kunOK) {
    KLOG(3, fSTRUCT, klWARNING, "cannot read per-node minimum '%s': %s\n", Text, EMsg);
    return FAILURE;
  }
  // Both fields are written only after the number was read, so a bad text changes neither. A
  // number without a comparison keeps the comparison stored earlier.
  if (Cmp != kcmpNONE)
    RQ->ReqNRC[Kind] = (char)Cmp;
  RQ->ReqNR[Kind] = (int)V;
  return SUCCESS;
}

int KReqSetImage(kjob_t *J, kreq_t *RQ)
{
  if (J == nullptr || RQ == nullptr)
    return FAILURE;
  // The job's first requirement decides for all of them. A job that does not create VMs is left
  // unchanged.
  if (J->Req[0] == nullptr || J->Req[0]->VMUsagePolicy != kvmupVMCreate)
    return SUCCESS;
  int Size = 0;
  if (RQ->Opsys > 0 && RQ->Opsys < KMAX_VMOSSIZE)
    Size = KSched.VMOSSize[RQ->Opsys];
  // Entry 0 serves as the default when the OS has no size of its own or its index is out of range.
  if (Size <= 0)
    Size = KSched.VMOSSize[0];
  // The size is only a lower bound: with an image size of 1024, a request for 512 is raised to
  // 1024 and one for 2048 stays.
  if (RQ->DRes.Mem < Size)
    RQ->DRes.Mem = Size;
  return SUCCESS;
}

static int __AllocateLocalRes(kjob_t *J, kreq_t *RQ)
{
  if (J == nullptr || RQ == nullptr)
    return FAILURE;
  // Only a requirement without processors and without nodes needs work. This also makes a second
  // call harmless to the job totals once nodes are set.
  if (RQ->DRes.Procs != 0 || !KNLIsEmpty(&RQ->NodeList))
    return SUCCESS;
  knl_t FNL;
  int NC = 0, TC = 0;
  knode_t *N = nullptr;
  int NodeTC = 0;
  if (KReqGetFNL(J, RQ, &KPar[0], nullptr, &FNL, &NC, &TC, KREQ_INFINITY, nullptr, nullptr) ==
          FAILURE ||
      KNLGetValAtIndex(&FNL, 0, &N, &NodeTC) == FAILURE || N == nullptr) {
    KLOG(1, fSCHED, klALERT, "cannot locate feasible virtual resources for %s:%d  (gres: %d)\n",
         J->Name, RQ->Index, RQ->DRes.GenericRes.GetSum());
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "cannot locate virtual resources for req %d", RQ->Index);
    KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtOther, 0, 0, nullptr);
    return FAILURE;
  }
  // Only the first feasible node is used. If it can take 3 of 5 tasks, 3 are allocated and the
  // call still succeeds.
  const int Tasks = (NodeTC < RQ->TaskCount) ? NodeTC : RQ->TaskCount;
  // The wanted count is saved now because the KReqSetAttr call below resets RQ->TaskCount to the
  // count of the new list.
  const std::string WantText = std::to_string(RQ->TaskCount);
  knl_t One;
  KNLSetNodeAtIndex(&One, 0, N);
  KNLSetTCAtIndex(&One, 0, Tasks);
  KNLTerminateAtIndex(&One, 1);
  // With kdfOther the list is taken as a ready knl_t, which skips parsing and name lookups.
  if (KReqSetAttr(J, RQ, krqaAllocNodeList, reinterpret_cast<void **>(&One), kdfOther, kSet) ==
      FAILURE)
    return FAILURE;
  // The job totals grow only once the list is set, so the failure paths above leave them as they
  // were.
  J->Request.NC++;
  J->Request.TC += Tasks;
  const std::string TaskText = std::to_string(Tasks);
  const std::string ReqText = std::to_string(RQ->Index);
  KLOGEVENT(KWM_TASKS_ALLOCATED, TaskText.c_str(), WantText.c_str(), J->Name, ReqText.c_str());
  return SUCCESS;
}

void KReqRegister()
{
  // Other modules reach this code through the pointers set here, for instance KNodeGetPriority
  // through KSchedNodePriorityFn. Calls through them reach these functions only after this has
  // run.
  KJobPreemptRightRegisterINL(KJobGetINL);
  KReqSetAllocateLocalRes(__AllocateLocalRes);
  // The empty braces zero the whole structure, so a form that is not assigned below is null and
  // not random memory.
  kjobreqforms_t F{};
  F.ToTransitionStruct = KReqToTransitionStruct;
  F.TransitionToXML = KReqTransitionToXML;
  F.ToXML = KReqToXML;
  F.ToTag = KReqToTag;
  F.FromXML = KReqFromXML;
  KJobSetReqForms(&F);
  KSysFNLCaching = KReqEnableFNLCaching;
  KSchedNodePriorityFn = KNodeGetPriority;
  KParJobResFn = KJobCheckParRes;
  KNodeSetEffNAPolicyFn = KNodeSetEffNAPolicy;
  KNLEffNAPolicyFn = KNodeGetEffNAPolicy;
  KJobSetReqMatch(KReqCheckResourceMatch);
  kjobclassreqfns_t CF{};
  CF.NSCopy = KNSCopy;
  // The class code and the job loader below are given the same setter, so values from both pass
  // the same checks.
  CF.SetAttr = KReqSetAttr;
  KJobClassSetReqFns(&CF);
  ks3jobreqfns_t SF{};
  SF.ReqSetAttr = KReqSetAttr;
  SF.ReqAttrFromXML = KReqAttrFromXML;
  KS3JobSetReqFns(&SF);
}
