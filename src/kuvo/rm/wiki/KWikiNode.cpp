// Wiki node records (include/KWikiNode.h).
#include "KWikiNode.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "KClass.h"
#include "KGEvent.h"
#include "KGEventProcess.h"
#include "KGMetric.h"
#include "KLog.h"
#include "KMB.h"
#include "KNode.h"
#include "KNodeAttr.h"
#include "KNodeFeature.h"
#include "KNodeJob.h"
#include "KNodeOC.h"
#include "KNodeRMReport.h"
#include "KNodeXLoad.h"
#include "KPar.h"
#include "KParTotals.h"
#include "KRM.h"
#include "KSNL.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUSize.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "KWikiRecord.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KWN_PIECE_MAX 65536 // bytes of one attribute piece
// KWikiNodeLoad writes a kwnaLAST end mark after the last recorded key, so an array passed to it
// needs room for one entry more than this, 56 in all.
#define KWN_MAX_KEYS 55     // keys an applied-key list records

// Keyed by the value of a variable attribute, not by its name: the entry "color:red:Crimson"
// stores "Crimson" under "red".
std::map<std::string, std::string> KVarAttrDisplayNames;

// Returns FAILURE whatever happens, so callers can report and leave in one statement. Format must
// hold exactly one %s for Arg; a message with nothing to insert passes "" for it. EMsg may be
// null, otherwise it must have KMAX_LINE bytes.
static int __WNFail(char *EMsg, const char *Format, const char *Arg)
{
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, Format, Arg);
  return FAILURE;
}

// Reads V as a whole 64-bit number within [Min, Max]; a bad value is an attribute error.
static int __WNNum(const char *V, int64_t Min, int64_t Max, int64_t *Out, const char *Key,
                   char *EMsg)
{
  if (KUParseInt64(V, 10, Min, Max, Out, nullptr, nullptr) == kunOK)
    return SUCCESS;
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "invalid value '%.900s' for attribute %s", V, Key);
  return FAILURE;
}

// Accepts a number followed by other text, since strtod stops at the first character it cannot
// use: "1.5x" gives 1.5. The value is refused when nothing at all converts, and *Out then keeps
// what it had.
static int __WNReal(const char *V, double *Out, const char *Key, char *EMsg)
{
  char *End = nullptr;
  double D = strtod(V, &End);
  if (End == V) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "invalid value '%.900s' for attribute %s", V, Key);
    return FAILURE;
  }
  *Out = D;
  return SUCCESS;
}

// Copies the piece [P, P+Len) into Buf (KWN_PIECE_MAX bytes) and removes escapes and quotes
// unless it carries file-system XML.
static char *__WNPiece(const char *P, size_t Len, char *Buf)
{
  // A longer piece is cut so that the terminator still fits in the last byte of Buf.
  if (Len > KWN_PIECE_MAX - 1)
    Len = KWN_PIECE_MAX - 1;
  memcpy(Buf, P, Len);
  Buf[Len] = '\0';
  // Quotes delimit the attributes inside the XML, and KXMLFromString needs them to parse the
  // file-system entries later.
  if (strstr(Buf, "AFS=") == nullptr && strstr(Buf, "CFS=") == nullptr)
    KUPurgeEscape(Buf);
  return Buf;
}

// Creates the file-system table on first use. The braces zero it, and __WNFSSlot depends on that:
// a null name marks a free slot. Returns null when memory runs out.
static kfsys_t *__WNFSys(knode_t *N)
{
  if (N->FSys == nullptr)
    N->FSys = new (std::nothrow) kfsys_t{};
  return N->FSys;
}

// The slot of file system Id on N (a new one takes the first free slot); -1 when full.
static int __WNFSSlot(kfsys_t *F, const char *Id)
{
  for (int I = 0; I < KMAX_FSYS; I++) {
    // Slots fill from the front without gaps, so the first null name proves that Id is not in the
    // table yet.
    if (F->Name[I] == nullptr) {
      // The table owns this copy of the name; KWikiNodeApplyAttr frees it when it puts another
      // name in the slot.
      F->Name[I] = strdup(Id);
      return (F->Name[I] != nullptr) ? I : -1;
    }
    if (strcmp(F->Name[I], Id) == 0)
      return I;
  }
  return -1;
}

// Reads a run of XML elements, one per file system, and uses Avail to choose between the available
// and the configured fields. Text that is not XML or does not parse ends the run, but the entries
// read before it stay and the result is still SUCCESS. FAILURE means that the table could not be
// allocated.
static int __WNFileSystems(knode_t *N, const char *Value, bool Avail)
{
  kfsys_t *F = __WNFSys(N);
  if (F == nullptr)
    return FAILURE;
  const char *P = Value;
  while (P != nullptr && *P != '\0') {
    while (isspace((unsigned char)*P))
      P++;
    if (*P != '<')
      break;
    kxml_t *E = nullptr;
    char *Tail = nullptr;
    if (KXMLFromString(&E, P, &Tail) == FAILURE || E == nullptr)
      break;
    char Id[KMAX_NAME] = "", V[KMAX_NAME];
    if (KXMLGetAttr(E, "id", nullptr, Id, sizeof(Id)) == SUCCESS && Id[0] != '\0') {
      int S = __WNFSSlot(F, Id);
      if (S >= 0) {
        if (KXMLGetAttr(E, "size", nullptr, V, sizeof(V)) == SUCCESS) {
          // The fields are int while the parsed size is long, so larger sizes are held at INT_MAX
          // instead of wrapping.
          long Size = KURSpecToL(V, kvmMega, kvmKilo);
          (Avail ? F->ASize[S] : F->CSize[S]) = (Size > INT_MAX) ? INT_MAX : (int)Size;
        }
        if (KXMLGetAttr(E, "io", nullptr, V, sizeof(V)) == SUCCESS)
          (Avail ? F->AIO[S] : F->CMaxIO[S]) = strtod(V, nullptr);
        if (Avail) {
          // The job counts are read for available data alone. A count that is absent or does not
          // parse leaves the slot's earlier count in place.
          int *Counts[] = {&F->RJCount[S], &F->WJCount[S], &F->OJCount[S]};
          const char *Names[] = {"rcount", "wcount", "ocount"};
          for (int K = 0; K < 3; K++) {
            int64_t C = 0;
            if (KXMLGetAttr(E, Names[K], nullptr, V, sizeof(V)) == SUCCESS &&
                KUParseInt64(V, 10, INT_MIN, INT_MAX, &C, nullptr, nullptr) == kunOK)
              *Counts[K] = (int)C;
          }
        }
      }
    }
    KXMLDestroyE(&E);
    // A tail equal to P means that the parser consumed nothing; going on would read the same
    // element forever.
    if (Tail == nullptr || Tail == P)
      break;
    P = Tail;
  }
  return SUCCESS;
}

// Accepts a null R and answers false, so callers can use it as the one guard before they touch
// R->NatRes.
static bool __WNLicenseRM(const krm_t *R)
{
  return R != nullptr && bmisset(&R->RTypes, krmrtLicense) == TRUE;
}

// Adds to the entry instead of setting it, so that the counts of several nodes build up a total
// for the resource manager. With 3 entries, Index 5 and By 2, the vector grows to 6 entries and
// the last becomes 2. Index must not be negative.
static void __WNNatGrow(std::vector<int> &V, int Index, int By)
{
  if ((int)V.size() <= Index)
    V.resize((size_t)Index + 1, 0);
  V[(size_t)Index] += By;
}

// A count after ":" (1 when absent or empty); FAILURE for a bad number.
static int __WNCount(const char *C, int64_t *Out, char *EMsg)
{
  *Out = 1;
  // Both "tape" and "tape:" therefore count as 1.
  if (C == nullptr || *C == '\0')
    return SUCCESS;
  return __WNNum(C, INT_MIN, INT_MAX, Out, "count", EMsg);
}

static int __WNGResFull(const char *Name, const knode_t *N, char *EMsg, bool WithMsg)
{
  // Keeps just the first name that was refused; later ones do not replace it.
  if (KSched.OFOID[kxoxGRes] == nullptr)
    KSched.OFOID[kxoxGRes] = strdup(Name);
  KLOG(3, fWIKI, klTRACE1, "gres '%s' cannot be added to node %s\n", Name, N->Name);
  if (WithMsg)
    return __WNFail(EMsg, "gres '%s' cannot be added to node", Name);
  return FAILURE;
}

// ARES and XRES.
static int __WNAvailGRes(knode_t *N, krm_t *R, const char *Value, bool XRes, char *EMsg)
{
  // strtok_r writes into its input, so the list is cut up in a copy. "tape:2,dvd" sets tape to 2
  // and dvd to 1. A bad token stops the loop, but the tokens before it have already taken effect.
  std::string Copy(Value);
  char *Ptr = nullptr;
  for (char *Tok = strtok_r(Copy.data(), ",", &Ptr); Tok != nullptr;
       Tok = strtok_r(nullptr, ",", &Ptr)) {
    char *Colon = strchr(Tok, ':');
    if (Colon != nullptr)
      *Colon++ = '\0';
    int64_t Count = 1;
    if (__WNCount(Colon, &Count, EMsg) == FAILURE)
      return FAILURE;
    int G = KUMAGetIndex(keGRes, Tok, kAdd);
    // Index 0 is not a usable resource. No message is written here, so the caller sees FAILURE
    // with an empty EMsg.
    if (G <= 0 || G >= KSched.M[kxoxGRes])
      return __WNGResFull(Tok, N, EMsg, false);
    // XRES counts live in their own structure, allocated on first use, and skip the configured
    // count, the license totals and the reported mark below.
    if (XRes) {
      if (N->XRes == nullptr && (N->XRes = new (std::nothrow) kcres_t{}) == nullptr)
        return FAILURE;
      KSNLSetCount(&N->XRes->GenericRes, G, (int)Count);
      continue;
    }
    KSNLSetCount(&N->ARes.GenericRes, G, (int)Count);
    // A node cannot have more available than configured, so the configured count is raised to
    // match: configured 2 and available 4 gives 4 for both. It is never lowered here.
    if (KSNLGetIndexCount(&N->CRes.GenericRes, G) < Count)
      KSNLSetCount(&N->CRes.GenericRes, G, (int)Count);
    if (__WNLicenseRM(R)) {
      // A license manager also keeps totals of its own, both overall and per resource, and becomes
      // the manager recorded for the resource.
      R->NatRes.CurrentResAvailCount += (int)Count;
      __WNNatGrow(R->NatRes.ResAvailCount, G, (int)Count);
      if (KGRes.GRes != nullptr && KGRes.GRes[G] != nullptr)
        KGRes.GRes[G]->R = R;
    }
    KSchedMarkAResReported(N->Index, G);
  }
  return SUCCESS;
}

// A name that is also a node feature: the count switches the feature resource.
static bool __WNFeatureGRes(const char *Name, int64_t Count)
{
  // An index of 0 or less means that the name is no feature, and the caller then treats it as an
  // ordinary resource. A negative count leaves the bit as it was but still returns true.
  int F = KNodeFeatureGetIndex(Name, kVerify);
  if (F <= 0)
    return false;
  if (Count > 0)
    bmset(&KSched.FeatureGRes, (unsigned)F);
  else if (Count == 0)
    bmunset(&KSched.FeatureGRes, (unsigned)F);
  return true;
}

// Adds one configured resource to the totals of a license manager; for other managers, or none, it
// does nothing. These are running sums, so calling it again for the same token counts that token
// again.
static void __WNLicenseConfig(krm_t *R, int G, int64_t Count, bool SetLicense)
{
  if (!__WNLicenseRM(R))
    return;
  if (SetLicense && KGRes.GRes != nullptr && KGRes.GRes[G] != nullptr)
    KGRes.GRes[G]->IsLicense = TRUE;
  R->NatRes.CurrentUResCount++;
  R->NatRes.CurrentResConfigCount += (int)Count;
  __WNNatGrow(R->NatRes.ResConfigCount, G, (int)Count);
  if (KGRes.GRes != nullptr && KGRes.GRes[G] != nullptr)
    KGRes.GRes[G]->R = R;
}

// CRES and GRES.
static int __WNConfigGRes(knode_t *N, krm_t *R, const char *Value, bool IsGRes, char *EMsg)
{
  // Two token forms are read. GRES takes "name:count" or, for the types gpu, lic and mic,
  // "type:name:count"; CRES takes "name:count" with an optional "{license}" mark in the name.
  // Tokens handled before a failing one keep their effect.
  std::string Copy(Value);
  char *Ptr = nullptr;
  const char *Delims = ",";
  for (char *Tok = strtok_r(Copy.data(), Delims, &Ptr); Tok != nullptr;
       Tok = strtok_r(nullptr, Delims, &Ptr)) {
    // The loop's step uses whatever Delims holds when the body ends, so this resets the wider set
    // that a feature name may have chosen for one split.
    Delims = ",";
    char *Name = Tok, *Type = nullptr, *CountText = nullptr;
    bool License = false;
    if (IsGRes) {
      // Splits at colons into at most four fields; the fourth is cut off and ignored. "gpu:k80:2"
      // gives type gpu, name k80 and count 2, while "gpu:k80" has no count text and so counts 1.
      char *F[4] = {};
      int NF = 0;
      for (char *P = Tok; NF < 4 && P != nullptr; NF++) {
        F[NF] = P;
        P = strchr(P, ':');
        if (P != nullptr)
          *P++ = '\0';
      }
      if (NF >= 2 && (strcasecmp(F[0], "gpu") == 0 || strcasecmp(F[0], "lic") == 0 ||
                      strcasecmp(F[0], "mic") == 0)) {
        Type = F[0];
        Name = F[1];
        CountText = F[2];
      } else {
        Name = F[0];
        CountText = F[1];
      }
    } else {
      char *Colon = strchr(Tok, ':');
      if (Colon != nullptr) {
        *Colon = '\0';
        CountText = Colon + 1;
      }
      // The colon has been cut already, so "matlab{license}:5" arrives here as "matlab{license}"
      // and leaves the name "matlab" with count 5. The mark is matched without regard to case.
      char *Lic = strcasestr(Name, "{license}");
      if (Lic != nullptr) {
        *Lic = '\0';
        License = true;
      }
      // A token such as ":3", or one that is nothing but the license mark, names no resource and
      // is skipped.
      if (Name[0] == '\0')
        continue;
    }
    int64_t Count = 1;
    if (__WNCount(CountText, &Count, EMsg) == FAILURE)
      return FAILURE;
    int G = IsGRes ? KUMAGetIndex(keGRes, Name, kAdd) : KUGenericGetIndex(keGRes, Name, kAdd);
    if (G <= 0 || G >= KSched.M[kxoxGRes])
      return __WNGResFull(Name, N, EMsg, true);
    // A feature name switches the feature bit and goes no further: it gets no configured count on
    // the node and adds nothing to the license totals.
    if (__WNFeatureGRes(Name, Count)) {
      // After a feature the next split also stops at blanks, tabs and newlines. In "bigmem:1,a
      // b:2", with bigmem a feature, the next token is "a" and then, with the comma set back in
      // force, "b:2".
      Delims = ", \t\n";
      continue;
    }
    if (Type != nullptr) {
      int T = KUMAGetIndex(keGRes, Type, kAdd);
      if (T > 0 && T < KSched.M[kxoxGRes] && KGRes.GRes != nullptr) {
        KUStrCpy(KGRes.GRes[T]->Type, Type, sizeof(KGRes.GRes[T]->Type));
        KUStrCpy(KGRes.GRes[G]->Type, Type, sizeof(KGRes.GRes[G]->Type));
        // The type's count is the sum over its names, so just the change is added. If k80 goes
        // from 2 to 4 while gpu stands at 6, gpu becomes 6 + (4 - 2) = 8; an unchanged count
        // leaves it alone, so repeated reports do not inflate it. This must run before the count
        // of G is overwritten below.
        int Old = KSNLGetIndexCount(&N->CRes.GenericRes, G);
        int TC = KSNLGetIndexCount(&N->CRes.GenericRes, T);
        if (Old == 0)
          KSNLSetCount(&N->CRes.GenericRes, T, TC + (int)Count);
        else if (Old != Count)
          KSNLSetCount(&N->CRes.GenericRes, T, TC + ((int)Count - Old));
      }
    }
    KSNLSetCount(&N->CRes.GenericRes, G, (int)Count);
    if (License && KGRes.GRes != nullptr && KGRes.GRes[G] != nullptr)
      KGRes.GRes[G]->IsLicense = TRUE;
    // Just the CRES form lets a license manager flag the resource itself as a license; GRES adds
    // to the totals without that flag.
    __WNLicenseConfig(R, G, Count, !IsGRes);
  }
  return SUCCESS;
}

// Records an event on the node and raises it when its re-arm time has passed. Label is "name" or
// "name:time" and Value is the message. An empty label or value is ignored and counts as success;
// FAILURE means that the event list or the item could not be obtained.
static int __WNGEvent(knode_t *N, const char *Label, const char *Value)
{
  if (Label == nullptr || Label[0] == '\0' || Value == nullptr || Value[0] == '\0')
    return SUCCESS;
  char Name[KMAX_NAME];
  KUStrCpy(Name, Label, sizeof(Name));
  long ETime = 0;
  char *Colon = strchr(Name, ':');
  if (Colon != nullptr) {
    *Colon = '\0';
    int64_t T = 0;
    // A time that is missing, negative or unreadable leaves ETime at 0, and the VM branch below
    // then uses the scheduler's time.
    if (KUParseInt64(Colon + 1, 10, 0, INT64_MAX, &T, nullptr, nullptr) == kunOK)
      ETime = (long)T;
  }
  KGEventAddDesc(Name);
  kgevent_desc_t *D = nullptr;
  KGEventGetDescInfo(Name, &D);
  if (N->GEventsList == nullptr &&
      (N->GEventsList = new (std::nothrow) kgevent_list_t{}) == nullptr)
    return FAILURE;
  kgevent_obj_t *E = nullptr;
  if (KGEventGetOrAddItem(Name, N->GEventsList, &E) == FAILURE || E == nullptr)
    return FAILURE;
  E->Severity = 0;
  // A buffer of its own, because Value may point into the piece buffer of the caller. Being per
  // thread and static, it also keeps 64 KB off the stack.
  static thread_local kuscratch_t<char[KWN_PIECE_MAX]> MsgBox;
  char (&Msg)[KWN_PIECE_MAX] = MsgBox.Get();
  KUStrCpyQuoted(Msg, Value, sizeof(Msg));
  // The latest message is kept even when the event is not due and nothing is raised.
  E->GEventMsg = Msg;
  const unsigned long ReArm = (D != nullptr) ? D->GEventReArm : 0;
  // Worked out before GEventMTime changes. An event last raised at 1000 with a re-arm of 300 is
  // due again from 1300 on; without a description the re-arm is 0.
  const bool Due = E->GEventMTime + ReArm <= (unsigned long)KSched.Time;

  // A message such as 'vm:vm12:disk low' concerns a virtual machine: splitting at quotes and
  // colons gives "vm" and then the id "vm12", and the event is raised for that VM instead of the
  // node. Without an id, control falls through to the node event.
  if (strncasecmp(Msg, "'vm", 3) == 0) {
    std::string Copy(Msg);
    char *Ptr = nullptr;
    char *F = strtok_r(Copy.data(), "':", &Ptr);
    char *VMID = (F != nullptr) ? strtok_r(nullptr, "':", &Ptr) : nullptr;
    if (VMID != nullptr && VMID[0] != '\0') {
      if (Due) {
        E->GEventMTime = (unsigned long)((ETime > 0) ? ETime : KSched.Time);
        KGEventProcessGEvent(-1, kxoxVM, VMID, Name, krelGEvent, Msg);
      }
      return SUCCESS;
    }
  }
  if (Due) {
    E->GEventMTime = (unsigned long)KSched.Time;
    KGEventProcessGEvent(-1, kxoNode, N->Name, Name, krelGEvent, Msg);
  }
  return SUCCESS;
}

// Stores one metric sample V for metric G on N and fires its threshold event. With ReArm the
// metric's re-arm time is honoured.
static void __WNMetricSample(knode_t *N, int G, double V, bool ReArm)
{
  kgmetric_t *M = KGMetricSlot(N->XLoad->GMetric, G);
  if (M == nullptr)
    return;
  // KGMETRIC_UNSET marks a slot without a sample, so it is neither stored nor counted.
  if (V != KGMETRIC_UNSET) {
    M->IntervalLoad = V;
    M->SampleCount++;
  }
  // A threshold of 0.0 means that none is set. GMetricCmp holds the comparison the sample must
  // satisfy for the event to fire.
  if (KGMetric.GMetricThreshold == nullptr || KGMetric.GMetricThreshold[G] == 0.0 ||
      KUDCompare(V, KGMetric.GMetricCmp[G], KGMetric.GMetricThreshold[G]) != TRUE)
    return;
  // With EMTime 500 and a re-arm of 60, a sample at 559 stays silent and one at 560 fires. When
  // ReArm is false, EMTime is neither checked nor moved.
  if (ReArm) {
    if (M->EMTime + KGMetric.GMetricReArm[G] > (unsigned long)KSched.Time)
      return;
    M->EMTime = (unsigned long)KSched.Time;
  }
  char Text[64];
  snprintf(Text, sizeof(Text), "%f", V);
  KGEventProcessGEvent(G, kxoNode, N->Name, nullptr, krelGEvent, Text);
}

// Stores a sample for the metric named by Label, adding the metric if it is new. Malformed input
// and a full metric table are failures with a message; a node whose load data cannot be set up
// just drops the sample and returns SUCCESS.
static int __WNGMetric(knode_t *N, const char *Label, const char *Value, char *EMsg)
{
  if (KNodeInitXLoad(N) == FAILURE)
    return SUCCESS;
  if (Label == nullptr || Label[0] == '\0')
    return __WNFail(EMsg, "gmetric attribute malformed - no label%s", "");
  if (Value == nullptr || Value[0] == '\0')
    return __WNFail(EMsg, "gmetric attribute '%s' malformed - no value", Label);
  int G = KUMAGetIndex(keGMetrics, Label, kAdd);
  if (G < 1 || G >= KSched.M[kxoxGMetric])
    return __WNFail(EMsg, "cannot add gmetric '%s' - buffer full", Label);
  double V = 0.0;
  if (__WNReal(Value, &V, "GMETRIC", EMsg) == FAILURE)
    return FAILURE;
  // The metric array must exist before __WNMetricSample looks up a slot in it.
  if (KNodeInitXLoad(N) == FAILURE || KGMetricCreate(&N->XLoad->GMetric) == FAILURE)
    return SUCCESS;
  KXLoadSetRMBit(N->XLoad, (unsigned)G);
  __WNMetricSample(N, G, V, true);
  return SUCCESS;
}

// Step 4 and 5 of the state rules: where the new state S goes.
static void __WNStoreState(knode_t *N, krm_t *R, KNodeStateEnum S)
{
  // With a manager given, the state goes into that manager's slot of RMState and N->State is left
  // alone. Without one, it goes straight to N->State and to the slot of the node's own manager, if
  // it has one.
  if (R != nullptr) {
    if (bmisset(&R->RTypes, krmrtProvisioning) == TRUE) {
      KLOG(7, fWIKI, klTRACE2, "state '%s' reported for node '%s' by prov rm '%s'\n",
           KNodeState[S], N->Name, R->Name);
      kjob_t *J = nullptr;
      // A node that its provisioning manager reports as down while an OS provisioning job runs on
      // it counts as active, since the job is what occupies it.
      if (S == knsDown && KNodeGetSysJob(N, ksjtOSProvision, 1, &J) == SUCCESS)
        S = knsActive;
    }
    // R->Index is used as a subscript of RMState below, so a manager outside the range is left
    // out.
    if (R->Index < 0 || R->Index >= KMAX_NODE_RM)
      return;
    // For a manager whose state reports are to be ignored, the state is still noted if the manager
    // may not create resources or the node already has a manager; otherwise it is dropped.
    if (KRMIgnoreNodeStateInfo(R) == TRUE) {
      if (bmisset(&R->Flags, krmfNoCreateResource) == TRUE || N->RM != nullptr)
        N->RMState[R->Index] = S;
      return;
    }
    N->RMState[R->Index] = S;
    return;
  }
  if (N->RM != nullptr && N->RM->Index >= 0 && N->RM->Index < KMAX_NODE_RM)
    N->RMState[N->RM->Index] = S;
  N->State = S;
}

// Turns a state word into its enum value, or knsNONE when nothing matches. "Draining" is compared
// exactly and first. Table names match as prefixes without regard to case, so where one name
// begins another, the earlier entry wins.
static KNodeStateEnum __WNStateWord(const char *W)
{
  if (strcmp(W, "Draining") == 0)
    return knsDraining;
  for (int I = 0; KNodeState[I] != nullptr; I++)
    if (strncasecmp(W, KNodeState[I], strlen(KNodeState[I])) == 0)
      return (KNodeStateEnum)I;
  return knsNONE;
}

static void __WNSubState(knode_t *N, const char *Sub)
{
  // A missing substate clears the current one, but LastSubState keeps the last one that was not
  // empty. Going from "a" to none and back to "a" therefore does not move LastSubStateMTime.
  N->SubState = (Sub != nullptr) ? Sub : "";
  if (!N->SubState.empty() && N->SubState != N->LastSubState) {
    N->LastSubStateMTime = (unsigned long)KSched.Time;
    N->LastSubState = N->SubState;
  }
}

// Value has the form "state:substate" and is cut up in place. A node with a SpecState ignores the
// report altogether, substate included.
static int __WNState(knode_t *N, krm_t *R, char *Value)
{
  char *Ptr = nullptr;
  char *Word = strtok_r(Value, ":", &Ptr);
  if (Word == nullptr || N->SpecState != knsNONE)
    return SUCCESS;
  KNodeStateEnum S = __WNStateWord(Word);
  __WNSubState(N, strtok_r(nullptr, ":", &Ptr));
  __WNStoreState(N, R, S);
  return SUCCESS;
}

// The OS of a node without one: the single listed OS, else "[ANY]".
static void __WNOSFromList(knode_t *N, const char *List)
{
  if (N->ActiveOS != 0)
    return;
  const char *OS = "[ANY]";
  std::string One;
  // "linux" is taken as the OS, while "linux,aix" leaves the choice open and gives "[ANY]", as
  // does an empty list.
  if (List != nullptr && List[0] != '\0' && strchr(List, ',') == nullptr) {
    One = List;
    OS = One.c_str();
  }
  KNodeSetAttr(N, knaOS, (void **)OS, kdfString, kSet);
}

// Reads entries separated by "+", each of the form name, value and display name, with ":" or "="
// between them. "color:red:Crimson+size=4" stores color as red and size as 4, and gives red the
// display name Crimson. Certain names set node flags instead of being stored. An empty Value is a
// FAILURE.
int __KWikiNodeUpdateVarAttr(knode_t *N, const char *Value)
{
  if (N == nullptr || Value == nullptr || Value[0] == '\0')
    return FAILURE;
  std::string Copy(Value);
  char *Ptr = nullptr;
  for (char *E = strtok_r(Copy.data(), "+", &Ptr); E != nullptr;
       E = strtok_r(nullptr, "+", &Ptr)) {
    char *F[3] = {E, nullptr, nullptr};
    // At most two separators are cut, so further ones stay in the display name: "a:b:c:d" gives
    // "c:d".
    for (int K = 1; K < 3; K++) {
      char *Sep = strpbrk(F[K - 1], ":=");
      if (Sep == nullptr)
        break;
      *Sep = '\0';
      F[K] = Sep + 1;
    }
    KUStrRTrim(F[0]);
    if (F[0][0] == '\0')
      continue;
    const char *Val = (F[1] != nullptr) ? F[1] : "";
    bool Add = true;
    // The VM names have a special meaning just while transparent VMs are managed, and the
    // idle-purge names just while they are not. In the other mode they are stored like ordinary
    // attributes.
    if (KSched.ManageTransparentVMs == TRUE) {
      if (strcasecmp(F[0], "hvtype") == 0) {
        Add = false;
        // The first hypervisor type stays; a later one is consumed without effect.
        if (N->HypervisorType.empty()) {
          N->HypervisorType = Val;
          bmset(&N->IFlags, knifVMEnabled);
        }
      } else if (strcasecmp(F[0], "novmmigrations") == 0) {
        Add = false;
        bmset(&N->Flags, knfNoVMMigrations);
      } else if (strcasecmp(F[0], "allowvmmigrations") == 0) {
        Add = false;
        bmunset(&N->Flags, knfNoVMMigrations);
      }
    } else if (strcasecmp(F[0], "noidlepurge") == 0) {
      Add = false;
      bmset(&N->Flags, knfNoIdlePurge);
    } else if (strcasecmp(F[0], "allowidlepurge") == 0) {
      Add = false;
      bmunset(&N->Flags, knfNoIdlePurge);
    }
    if (!Add)
      continue;
    N->AttrList.emplace(F[0], Val);
    if (F[2] != nullptr && F[2][0] != '\0')
      KVarAttrDisplayNames[Val] = F[2];
  }
  // Runs once after the loop, when the attributes and flags of all entries are in place.
  KNodeUpdateOperations(N);
  return SUCCESS;
}

// Sets an int field from V in [Min, INT_MAX].
static int __WNSetInt(int *Field, const char *V, int64_t Min, const char *Key, char *EMsg)
{
  // The number goes through a 64-bit temporary, so a value that fails the range check leaves
  // *Field unchanged.
  int64_t X = 0;
  if (__WNNum(V, Min, INT_MAX, &X, Key, EMsg) == FAILURE)
    return FAILURE;
  *Field = (int)X;
  return SUCCESS;
}

// Applies one "KEY=value" or "KEY[label]=value" piece to N. A positive SAIndex names the key and
// saves the lookup; otherwise the key is read from the text. AttrString must be writable and is
// used up, since several setters cut it into tokens. EMsg, if given, needs KMAX_LINE bytes and is
// cleared first, so a caller can tell from it whether this piece left a message.
int KWikiNodeUpdateAttr(char *AttrString, int SAIndex, knode_t *N, krm_t *R, int *AIndexP,
                        char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (AIndexP != nullptr)
    *AIndexP = 0;
  if (N == nullptr || AttrString == nullptr)
    return FAILURE;
  char *Eq = KUStrChr(AttrString, '=');
  if (Eq == nullptr)
    return __WNFail(EMsg, "attribute '%.900s' malformed - no '='", AttrString);

  int Key = 0;
  char Label[KMAX_NAME] = "";
  if (SAIndex > 0 && SAIndex < kwnaLAST)
    Key = SAIndex;
  else
    KWikiGetAttrIndex(AttrString, KWikiNodeAttr, &Key, Label);
  // With the key given, the lookup that fills Label may have been skipped, so the label is taken
  // from the text here: "GMETRIC[temp]=40" gives "temp". Both brackets must come before the "=",
  // so that brackets in the value are not mistaken for a label.
  if (SAIndex > 0 && AttrString[0] != '\0') {
    // A direct key may still carry a label.
    const char *L = strchr(AttrString, '[');
    const char *RB = (L != nullptr && L < Eq) ? strchr(L, ']') : nullptr;
    if (RB != nullptr && RB < Eq) {
      size_t Len = (size_t)(RB - L - 1);
      if (Len > sizeof(Label) - 1)
        Len = sizeof(Label) - 1;
      memcpy(Label, L + 1, Len);
      Label[Len] = '\0';
    }
  }
  if (Key <= 0 || Key >= kwnaLAST || KWikiNodeAttr[Key] == nullptr)
    return __WNFail(EMsg, "invalid attribute '%.900s' specified", AttrString);
  // Set before the value is read, so the caller learns the key even if its value turns out bad.
  if (AIndexP != nullptr)
    *AIndexP = Key;

  char *V = Eq + 1;
  // Repeated equals signs and leading blanks are skipped, so "STATE== Idle" has the value "Idle".
  while (*V == '=' || isspace((unsigned char)*V))
    V++;
  const char *KN = KWikiNodeAttr[Key];
  int64_t X = 0;
  double D = 0.0;

  switch ((KWNodeAttrEnum)Key) {
  case kwnaACL:
    KNodeSetAttr(N, knaACL, (void **)V, kdfString, kSet);
    break;
  case kwnaAClass:
  case kwnaCClass:
    // The update flag is set even for "[NONE]", which leaves the class list itself untouched.
    bmset(&N->IFlags, knifRMClassUpdate);
    if (strcmp(V, "[NONE]") != 0)
      KClassListFromString(&N->Classes, V, N->RM);
    break;
  case kwnaADisk:
    return __WNSetInt(&N->ARes.Disk, V, INT_MIN, KN, EMsg);
  case kwnaAMemory:
    return __WNSetInt(&N->ARes.Mem, V, INT_MIN, KN, EMsg);
  case kwnaAProc:
    return __WNSetInt(&N->ARes.Procs, V, INT_MIN, KN, EMsg);
  case kwnaAFS:
    return __WNFileSystems(N, V, true);
  case kwnaCFS:
    return __WNFileSystems(N, V, false);
  case kwnaArch:
    N->Arch = KUMAGetIndex(keArch, V, kAdd);
    break;
  case kwnaARes:
    return __WNAvailGRes(N, R, V, false, EMsg);
  case kwnaXRes:
    return __WNAvailGRes(N, R, V, true, EMsg);
  case kwnaASwap: {
    if (__WNNum(V, INT_MIN, INT_MAX, &X, KN, EMsg) == FAILURE)
      return FAILURE;
    int I = (int)X;
    // With kdfInt the setter receives the address of an int; with kdfString, as in the other
    // cases, the character pointer itself is passed through the same void ** parameter.
    KNodeSetAttr(N, knaRASwap, (void **)&I, kdfInt, kSet);
    break;
  }
  case kwnaAttr: {
    char *Ptr = nullptr;
    for (char *It = strtok_r(V, ";", &Ptr); It != nullptr; It = strtok_r(nullptr, ";", &Ptr)) {
      char *E = strchr(It, '=');
      if (E == nullptr)
        continue;
      *E = '\0';
      N->AttrList.emplace(It, E + 1);
    }
    break;
  }
  case kwnaCat:
    KNodeSetRMMessage(N, V, R);
    break;
  case kwnaCDisk:
    if (__WNSetInt(&N->CRes.Disk, V, INT_MIN, KN, EMsg) == FAILURE)
      return FAILURE;
    KNodeCreateBaseValue(N, krlDisk, N->CRes.Disk);
    break;
  case kwnaChargeRate:
    KNodeSetAttr(N, knaChargeRate, (void **)V, kdfString, kSet);
    break;
  case kwnaCMemory:
    if (__WNNum(V, INT_MIN, INT_MAX, &X, KN, EMsg) == FAILURE)
      return FAILURE;
    // Under overcommit the node shows the scaled amount, and the reported one is kept as the base
    // value. Without it, a memory override on the node wins over the report.
    if (KSched.ResOvercommitSpecified[krlMem] == TRUE) {
      N->CRes.Mem = KNodeGetOCValue(N, (int)X, krlMem);
      KNodeCreateBaseValue(N, krlMem, (int)X);
    } else if (bmisset(&N->IFlags, knifMemOverride) != TRUE) {
      N->CRes.Mem = (int)X;
    }
    break;
  case kwnaCProc:
    if (__WNNum(V, INT_MIN, INT_MAX, &X, KN, EMsg) == FAILURE)
      return FAILURE;
    if (KSched.ResOvercommitSpecified[krlProc] == TRUE) {
      N->CRes.Procs = KNodeGetOCValue(N, (int)X, krlProc);
      KNodeCreateBaseValue(N, krlProc, (int)X);
    } else {
      N->CRes.Procs = (int)X;
    }
    break;
  case kwnaCPULoad:
    return __WNReal(V, &N->Load, KN, EMsg);
  case kwnaCPUSpeed:
    // The lower bound is wide open so that a negative speed passes the check and becomes 0 instead
    // of an error.
    if (__WNNum(V, INT64_MIN, INT_MAX, &X, KN, EMsg) == FAILURE)
      return FAILURE;
    N->ProcSpeed = (X < 0) ? 0 : (int)X;
    break;
  case kwnaCRes:
    return __WNConfigGRes(N, R, V, false, EMsg);
  case kwnaGRes:
    return __WNConfigGRes(N, R, V, true, EMsg);
  case kwnaCSwap: {
    if (__WNNum(V, INT_MIN, INT_MAX, &X, KN, EMsg) == FAILURE)
      return FAILURE;
    int I = (int)X;
    KNodeCreateBaseValue(N, krlSwap, I);
    KNodeSetAttr(N, knaRCSwap, (void **)&I, kdfInt, kSet);
    break;
  }
  case kwnaFeature:
    KNodeProcessRMFeatureString(N, V);
    break;
  case kwnaGEvent:
    return __WNGEvent(N, Label, V);
  case kwnaGMetric:
    return __WNGMetric(N, Label, V, EMsg);
  case kwnaIdleTime:
    KNodeSetAttr(N, knaKbdIdleTime, (void **)V, kdfString, kSet);
    break;
  case kwnaMessage:
    KMBAdd(&N->MB, V, nullptr, kmbtNONE, 0, 0, nullptr);
    break;
  case kwnaNodeIndex:
    KNodeSetAttr(N, knaNodeIndex, (void **)V, kdfString, kSet);
    break;
  case kwnaOSList:
    KNodeSetAttr(N, knaOSList, (void **)V, kdfString, kSet);
    __WNOSFromList(N, V);
    break;
  case kwnaOS:
    N->ActiveOS = KUMAGetIndex(keOpsys, V, kAdd);
    break;
  case kwnaOther:
    KNodeSetAttr(N, knaVariables, (void **)V, kdfString, kSet);
    break;
  case kwnaPartition: {
    kpar_t *P = nullptr;
    if (KParAdd(V, &P) == SUCCESS && P != nullptr)
      KParAddNode(P, N);
    break;
  }
  case kwnaPowerIsEnabled:
    bmset(&N->RMAOBM, knaPowerIsEnabled);
    KNodeSetAttr(N, knaPowerIsEnabled, (void **)V, kdfString, kSet);
    break;
  case kwnaPriority:
    // X is parsed just to refuse a bad number early; the setter takes the text itself.
    if (__WNNum(V, INT_MIN, INT_MAX, &X, KN, EMsg) == FAILURE)
      return FAILURE;
    KNodeSetAttr(N, knaPriority, (void **)V, kdfString, kSet);
    N->PrioritySet = 1;
    break;
  case kwnaRack:
    KNodeSetAttr(N, knaRack, (void **)V, kdfString, kSet);
    break;
  case kwnaRequestID:
    KNodeSetAttr(N, knaRequestID, (void **)V, kdfString, kSet);
    break;
  case kwnaSlot:
    KNodeSetAttr(N, knaSlot, (void **)V, kdfString, kSet);
    break;
  case kwnaTTL:
    KNodeSetAttr(N, knaTTL, (void **)V, kdfString, kSet);
    break;
  case kwnaVMOSList:
    KNodeSetAttr(N, knaVMOSList, (void **)V, kdfString, kSet);
    break;
  case kwnaSpeed:
    if (__WNReal(V, &D, KN, EMsg) == FAILURE)
      return FAILURE;
    // Held within 0 to 100, so 150 is stored as 100.
    N->Speed = (D < 0.0) ? 0.0 : (D > 100.0) ? 100.0 : D;
    break;
  case kwnaState:
    return __WNState(N, R, V);
  case kwnaUpdateTime:
    if (__WNNum(V, 0, INT64_MAX, &X, KN, EMsg) == FAILURE)
      return FAILURE;
    N->ATime = (unsigned long)X;
    break;
  case kwnaVarAttr:
    // The result is not passed on, so an empty list still counts as success.
    __KWikiNodeUpdateVarAttr(N, V);
    break;
  case kwnaVariables:
    // Uses kAdd, while OTHER above writes the same node attribute with kSet.
    KNodeSetAttr(N, knaVariables, (void **)V, kdfString, kAdd);
    break;
  case kwnaNetAddr:
    N->NetAddr = V;
    break;
  default: // CONTAINERNODE, IOLOAD, MAXTASK, NAME, TRANSFERRATE, TYPE, RM, NODEACCESSPOLICY
    break;
  }
  return SUCCESS;
}

// Fills N from a whole record and lists the keys found in AList, which KWikiNodeApplyAttr can take
// to copy them to another node. A bad piece puts a message on R, if there is one, and loading goes
// on; FAILURE means a null node or record. The last piece needs no ";" after it, unlike in
// KWikiNodeUpdate.
int KWikiNodeLoad(const char *AString, knode_t *N, krm_t *R, KWNodeAttrEnum *AList)
{
  if (N == nullptr || AString == nullptr)
    return FAILURE;
  int Recorded = 0;
  if (AList != nullptr)
    AList[0] = kwnaLAST;
  long Now = 0;
  KUGetTime(&Now, ktmNONE, nullptr);
  // The times and the manager are set before the pieces are read: UPDATETIME may then replace
  // ATime, and the class setter uses N->RM.
  N->CTime = N->MTime = N->ATime = (unsigned long)Now;
  N->RM = R;
  N->TaskCount = 0;

  static thread_local kuscratch_t<char[KWN_PIECE_MAX]> PieceBox;
  char (&Piece)[KWN_PIECE_MAX] = PieceBox.Get();
  char EMsg[KMAX_LINE];
  const char *P = AString;
  while (*P != '\0') {
    const char *Semi = KUStrChr(P, ';');
    size_t Len = (Semi != nullptr) ? (size_t)(Semi - P) : strlen(P);
    if (Len > 0) {
      int Key = 0;
      if (KWikiNodeUpdateAttr(__WNPiece(P, Len, Piece), -1, N, R, &Key, EMsg) == FAILURE &&
          R != nullptr) {
        char Line[KMAX_LINE];
        snprintf(Line, sizeof(Line), "info corrupt for node %s - %.900s", N->Name, EMsg);
        KMBAdd(&R->MB, Line, nullptr, kmbtNONE, 0, 0, nullptr);
      }
      // Key is reset to 0 by each call, so a piece with an unknown key records nothing. Keys past
      // the limit are applied to the node but not listed.
      if (AList != nullptr && Key > 0 && Recorded < KWN_MAX_KEYS)
        AList[Recorded++] = (KWNodeAttrEnum)Key;
    }
    if (Semi == nullptr)
      break;
    P = Semi + 1;
  }
  if (AList != nullptr)
    AList[Recorded] = kwnaLAST;

  N->EState = N->State;
  N->SyncDeadLine = KMAX_TIME;
  N->StateMTime = (unsigned long)KSched.Time;
  N->STTime = N->SUTime = N->SATime = 0;
  // A node in a state other than these four offers no processors, whatever the record said. This
  // has to follow the loop, or a processor count in the record would undo it.
  if (N->State != knsIdle && N->State != knsActive && N->State != knsUnknown &&
      N->State != knsUp)
    N->ARes.Procs = 0;
  return SUCCESS;
}

// Hands each piece of record AList that KWikiNodeUpdate applies to Fn(Text, Len), in the order
// it applies them: pieces followed by ";", those holding "ACLASS" or "CCLASS" after all others
// (as many of them as fit in one piece buffer).
template <typename F> static void __WNEachPiece(const char *AList, F &&Fn)
{
  // "ACLASS=x;STATE=Idle;" hands on STATE first and then ACLASS, while in "A=1;B=2" the piece B=2
  // has no ";" and is not handed on. The Text given to Fn does not end at Len and is valid just
  // during the call, so Fn must copy what it keeps.
  std::string Deferred;
  const char *P = AList;
  for (const char *Semi; (Semi = KUStrChr(P, ';')) != nullptr; P = Semi + 1) {
    size_t Len = (size_t)(Semi - P);
    if (Len == 0)
      continue;
    std::string_view Text(P, Len);
    // The search covers the whole piece, so a value that contains one of these words defers its
    // piece too.
    if (Text.find("ACLASS") != std::string_view::npos ||
        Text.find("CCLASS") != std::string_view::npos) {
      if (Deferred.size() + Len + 1 < KWN_PIECE_MAX) {
        Deferred.append(P, Len);
        Deferred += ';';
      }
      continue;
    }
    Fn(P, Len);
  }
  P = Deferred.c_str();
  for (const char *Semi; (Semi = KUStrChr(P, ';')) != nullptr; P = Semi + 1)
    if (Semi > P)
      Fn(P, (size_t)(Semi - P));
}

// Applies a record to an existing node without touching its times or its manager. A piece that
// fails does not stop the rest, and the result is still SUCCESS, so errors show in EMsg alone,
// which keeps the first message.
int KWikiNodeUpdate(const char *AList, knode_t *N, krm_t *R, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (N == nullptr || AList == nullptr)
    return FAILURE;

  static thread_local kuscratch_t<char[KWN_PIECE_MAX]> PieceBox;
  char (&Piece)[KWN_PIECE_MAX] = PieceBox.Get();
  char Msg[KMAX_LINE];
  __WNEachPiece(AList, [&](const char *Text, size_t Len) {
    KWikiNodeUpdateAttr(__WNPiece(Text, Len, Piece), -1, N, R, nullptr, Msg);
    if (Msg[0] != '\0' && EMsg != nullptr && EMsg[0] == '\0')
      KUStrCpy(EMsg, Msg, KMAX_LINE);
  });
  return SUCCESS;
}

// Does the splitting, unescaping and key lookup of a record once, so that KWikiNodePlanApply can
// apply it repeatedly without that work. It is all or nothing: one unsuitable piece makes the plan
// unusable, and the caller has to use KWikiNodeUpdate instead. A record without any ";" gives a
// usable plan with no pieces.
bool KWikiNodePlanMake(const char *AList, kwikinodeplan_t *Plan)
{
  if (Plan == nullptr)
    return false;
  Plan->Pieces.clear();
  Plan->Usable = false;
  if (AList == nullptr)
    return false;
  static thread_local kuscratch_t<char[KWN_PIECE_MAX]> PieceBox;
  char (&Piece)[KWN_PIECE_MAX] = PieceBox.Get();
  bool Usable = true;
  __WNEachPiece(AList, [&](const char *Text, size_t Len) {
    // The walk cannot be broken off from inside the callback, so the remaining pieces are passed
    // over here.
    if (!Usable)
      return;
    const char *V = __WNPiece(Text, Len, Piece);
    const char *Eq = KUStrChr(V, '=');
    const char *Open = strchr(V, '[');
    int Key = 0;
    char Label[KMAX_NAME] = "";
    // A piece without "=", with a label or with a key not known is read the long way, so
    // that its error or label stays as that reading gives it.
    if (Eq == nullptr || (Open != nullptr && Open < Eq) ||
        KWikiGetAttrIndex(V, KWikiNodeAttr, &Key, Label) == FAILURE || Key <= 0 ||
        Key >= kwnaLAST || KWikiNodeAttr[Key] == nullptr || Label[0] != '\0') {
      Usable = false;
      return;
    }
    // The text is copied because the next piece overwrites the buffer V points to.
    Plan->Pieces.emplace_back(Key, std::string(V));
  });
  if (!Usable)
    Plan->Pieces.clear();
  Plan->Usable = Usable;
  return Usable;
}

// Gives a node the pieces in the same order as KWikiNodeUpdate and likewise keeps the first
// message in EMsg. An unusable plan is a FAILURE that leaves the node untouched.
int KWikiNodePlanApply(const kwikinodeplan_t &Plan, knode_t *N, krm_t *R, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (N == nullptr || !Plan.Usable)
    return FAILURE;
  static thread_local kuscratch_t<char[KWN_PIECE_MAX]> PieceBox;
  char (&Piece)[KWN_PIECE_MAX] = PieceBox.Get();
  char Msg[KMAX_LINE];
  // Texts made by KWikiNodePlanMake went through __WNPiece, which limits them to KWN_PIECE_MAX - 1
  // bytes, so each fits here with its terminator. The stored keys are positive, which lets
  // KWikiNodeUpdateAttr skip the lookup.
  for (const auto &[Key, Text] : Plan.Pieces) {
    // The setters may cut the piece into tokens: each gets a fresh copy.
    memcpy(Piece, Text.c_str(), Text.size() + 1);
    KWikiNodeUpdateAttr(Piece, Key, N, R, nullptr, Msg);
    if (Msg[0] != '\0' && EMsg != nullptr && EMsg[0] == '\0')
      KUStrCpy(EMsg, Msg, KMAX_LINE);
  }
  return SUCCESS;
}

// Copies from SrcN to DstN just the attributes named in AList, which ends at kwnaLAST or after
// KWIKI_ALIST_MAX entries. Keys without a case here are skipped. A null node or list does nothing
// and counts as success.
int KWikiNodeApplyAttr(knode_t *DstN, const knode_t *SrcN, krm_t *R, const KWNodeAttrEnum *AList)
{
  if (DstN == nullptr || SrcN == nullptr || AList == nullptr)
    return SUCCESS;
  for (int I = 0; I < KWIKI_ALIST_MAX && AList[I] != kwnaLAST; I++) {
    int Iv = 0;
    switch (AList[I]) {
    case kwnaAClass:
    case kwnaCClass:
      bmset(&DstN->IFlags, knifRMClassUpdate);
      DstN->Classes = SrcN->Classes;
      break;
    case kwnaADisk: DstN->ARes.Disk = SrcN->ARes.Disk; break;
    case kwnaAProc: DstN->ARes.Procs = SrcN->ARes.Procs; break;
    case kwnaArch: DstN->Arch = SrcN->Arch; break;
    case kwnaCDisk: DstN->CRes.Disk = SrcN->CRes.Disk; break;
    case kwnaCProc: DstN->CRes.Procs = SrcN->CRes.Procs; break;
    case kwnaCPULoad: DstN->Load = SrcN->Load; break;
    case kwnaOS: DstN->ActiveOS = SrcN->ActiveOS; break;
    case kwnaIdleTime: DstN->KbdIdleTime = SrcN->KbdIdleTime; break;
    case kwnaSlot: DstN->SlotIndex = SrcN->SlotIndex; break;
    case kwnaSpeed: DstN->Speed = SrcN->Speed; break;
    case kwnaUpdateTime: DstN->ATime = SrcN->ATime; break;
    case kwnaAMemory:
      // Memory and swap go through KNodeSetAttr, not a plain assignment, and the setter wants the
      // address of an int, hence the local copy.
      Iv = SrcN->ARes.Mem;
      KNodeSetAttr(DstN, knaRAMem, (void **)&Iv, kdfInt, kSet);
      break;
    case kwnaASwap:
      Iv = SrcN->ARes.Swap;
      KNodeSetAttr(DstN, knaRASwap, (void **)&Iv, kdfInt, kSet);
      break;
    case kwnaCMemory:
      Iv = SrcN->CRes.Mem;
      KNodeSetAttr(DstN, knaRCMem, (void **)&Iv, kdfInt, kSet);
      break;
    case kwnaCSwap:
      Iv = SrcN->CRes.Swap;
      KNodeSetAttr(DstN, knaRCSwap, (void **)&Iv, kdfInt, kSet);
      break;
    case kwnaAFS:
    case kwnaCFS: {
      kfsys_t *F = __WNFSys(DstN);
      if (F == nullptr || SrcN->FSys == nullptr)
        break;
      const kfsys_t *S = SrcN->FSys;
      if (AList[I] == kwnaAFS)
        F->BestFS = S->BestFS;
      // Slots are copied by position, and the first one without a name ends the table.
      for (int K = 0; K < KMAX_FSYS && S->Name[K] != nullptr && S->Name[K][0] != '\0'; K++) {
        if (AList[I] == kwnaCFS) {
          F->CSize[K] = S->CSize[K];
          F->CMaxIO[K] = S->CMaxIO[K];
          continue;
        }
        if (F->Name[K] == nullptr || strcmp(F->Name[K], S->Name[K]) != 0) {
          // Each node owns its names, so the old one is released and the new one duplicated;
          // sharing the pointer would tie DstN to the lifetime of SrcN. Freeing a null name has no
          // effect.
          free(F->Name[K]);
          F->Name[K] = strdup(S->Name[K]);
        }
        F->RJCount[K] = S->RJCount[K];
        F->WJCount[K] = S->WJCount[K];
        F->OJCount[K] = S->OJCount[K];
        F->ASize[K] = S->ASize[K];
        F->AIO[K] = S->AIO[K];
      }
      break;
    }
    case kwnaARes:
      KSNLCopy(&DstN->ARes.GenericRes, &SrcN->ARes.GenericRes);
      // Resource indexes start at 1, and the first empty name ends the table. Each known resource
      // is marked as reported for DstN, even with a count of 0.
      for (int G = 1; G < KGRes.Size && KGRes.Name[G][0] != '\0'; G++) {
        int C = KSNLGetIndexCount(&SrcN->ARes.GenericRes, G);
        if (__WNLicenseRM(R)) {
          R->NatRes.CurrentResAvailCount += C;
          __WNNatGrow(R->NatRes.ResAvailCount, G, C);
        }
        KSchedMarkAResReported(DstN->Index, G);
      }
      break;
    case kwnaCRes:
    case kwnaGRes:
      KSNLCopy(&DstN->CRes.GenericRes, &SrcN->CRes.GenericRes);
      // The totals of a license manager grow here as they do when a record is parsed, but
      // CurrentUResCount rises once for each known resource, including those SrcN has none of.
      if (__WNLicenseRM(R))
        for (int G = 1; G < KGRes.Size && KGRes.Name[G][0] != '\0'; G++) {
          int C = KSNLGetIndexCount(&SrcN->CRes.GenericRes, G);
          R->NatRes.CurrentUResCount++;
          R->NatRes.CurrentResConfigCount += C;
          __WNNatGrow(R->NatRes.ResConfigCount, G, C);
        }
      break;
    case kwnaFeature:
      // Features are merged, not replaced: those DstN already has stay set.
      bmor(&DstN->FeatureBM, &SrcN->FeatureBM);
      break;
    case kwnaGMetric:
      if (KNodeInitXLoad(DstN) == FAILURE || SrcN->XLoad == nullptr ||
          SrcN->XLoad->GMetric == nullptr || DstN->XLoad->GMetric == nullptr)
        break;
      for (int G = 1; G < KSched.M[kxoxGMetric]; G++) {
        const kgmetric_t *M = KGMetricSlot(SrcN->XLoad->GMetric, G);
        // Samples never set on SrcN are skipped. The re-arm time is not applied, so a copied
        // sample that meets its threshold raises its event each time.
        if (M != nullptr && M->IntervalLoad != KGMETRIC_UNSET)
          __WNMetricSample(DstN, G, M->IntervalLoad, false);
      }
      break;
    case kwnaOSList: {
      // The OS indexes are turned back into the comma-separated text that the setter and
      // __WNOSFromList take when a record is parsed. An entry with index 0 ends the array; entries
      // out of range or without a name are left out.
      std::string List;
      for (const knodea_s *O = SrcN->OSList; O != nullptr && O->AIndex != 0; O++) {
        if (O->AIndex >= KMAX_ATTR || KAList[keOpsys][O->AIndex][0] == '\0')
          continue;
        const char *Name = KAList[keOpsys][O->AIndex];
        if (!List.empty())
          List += ',';
        List += Name;
      }
      if (List.size() > 63)
        List.resize(63);
      KNodeSetAttr(DstN, knaOSList, (void **)List.c_str(), kdfString, kSet);
      __WNOSFromList(DstN, List.c_str());
      break;
    }
    case kwnaPartition:
      // Partition indexes run from 1 to KMAX_PAR, so 0 or a value outside that range adds DstN to
      // no partition.
      if (SrcN->PtIndex > 0 && SrcN->PtIndex <= KMAX_PAR)
        KParAddNode(&KPar[SrcN->PtIndex], DstN);
      break;
    case kwnaRack:
      if (SrcN->RackIndex > 0 && SrcN->RackIndex <= KMAX_RACK)
        KRackAddNode(&KRack[SrcN->RackIndex], DstN, -1);
      break;
    case kwnaState: {
      KNodeStateEnum S = knsNone;
      // __WNStoreState put the parsed state into the manager's slot, so it is read back from there
      // and not from SrcN->State.
      if (R != nullptr && R->Index >= 0 && R->Index < KMAX_NODE_RM)
        S = SrcN->RMState[R->Index];
      // As when a record is parsed, a node with a SpecState keeps both its state and its substate.
      if (DstN->SpecState != knsNONE)
        break;
      __WNSubState(DstN, SrcN->SubState.c_str());
      __WNStoreState(DstN, R, S);
      break;
    }
    case kwnaVariables:
      DstN->Variables = SrcN->Variables;
      break;
    default:
      break;
    }
  }
  return SUCCESS;
}
