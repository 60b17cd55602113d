// Parsing and writing of a job's resource-manager extension string (include/KJRMX.h).
#include "KJRMX.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "KJobDepend.h"
#include "KJobLife.h"
#include "KJobDefaults.h"
#include "KJobDependText.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobGRes.h"
#include "KJobGeometry.h"
#include "KJobPar.h"
#include "KJobReq.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobAttrText.h"
#include "KJobCL.h"
#include "KJobTemplate.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeFeature.h"
#include "KParAccess.h"
#include "KPBSJob.h"
#include "KQOS.h"
#include "KQOSReject.h"
#include "KReqAttr.h"
#include "KReqVMCheck.h"
#include "KReqRRes.h"
#include "KReqXML.h"
#include "KSchedState.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KSimDir.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUIAuthorize.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUSize.h"
#include "KUStr.h"
#include "KUThread.h"
#include "KUTime.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVCDir.h"

// The byte limits include room for a terminator: at most 65535 bytes of the string are read here,
// and longer text is cut, not refused.
#define KJRMX_MAX_STRING 65536 // bytes of the string parsed
#define KJRMX_MAX_LIST 131072  // bytes of a HOSTLIST, PARTITION or TRL value
#define KJRMX_MAX_TRIGNS 4096  // bytes of a TRIGNS value
// The values occupy indexes 1 to 7. Index 0 holds the current count and the closing zero can land
// at index 8, so the requirement's array needs nine slots.
#define KJRMX_MAX_TRL 7        // values of a task request list
// A larger request is replaced by this value and the job is put on hold.
#define KJRMX_MAX_MINWC 200000000UL // largest minimum wall-clock limit (seconds)

namespace {

// What an attribute handler tells the loop.
enum KJRMXResultEnum { kjrmxDone, kjrmxStop, kjrmxStopOK };

// Quotes count as blanks, so trimming a value also strips the quotes around it.
bool KJRMXIsBlank(char C)
{
  return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\'' || C == '"';
}

// Overwrites whatever EMsg holds; the buffer must offer KMAX_LINE bytes.
void KJRMXMsg(char *EMsg, const std::string &Text)
{
  KUStrCpy(EMsg, Text.c_str(), KMAX_LINE);
}

// Keeps a message that a called parser has already written, since that one is usually more precise
// than the general text given here.
void KJRMXSetMsg(char *EMsg, const std::string &Text)
{
  if (EMsg[0] == '\0')
    KJRMXMsg(EMsg, Text);
}

// KJobSetAttr takes a non-const pointer, and with kdfString that pointer is the text itself, not
// the address of a pointer. The private copy ends with this call, so the job must not be left
// pointing into it.
int KJRMXSetText(kjob_t *J, KJobAttrEnum A, const std::string &V, KObjectSetModeEnum Mode)
{
  std::string Copy = V;
  return KJobSetAttr(J, A, reinterpret_cast<void **>(Copy.data()), kdfString, Mode);
}

// Used when a request names something that cannot be found, so that the job stays in the queue
// with a reason instead of starting without it.
void KJRMXHold(kjob_t *J, const std::string &Msg)
{
  KJobSetHold(J, khBatch, 0, khrNoResources, Msg.c_str());
}

// A size in MB from Value read with default unit Def; raised to 1 unless Value begins with 0.
int KJRMXSizeMB(const char *Value, KValModEnum Def)
{
  // The result is in MB whatever unit the text uses; Def applies to a number without a unit.
  long V = KURSpecToL(Value, kvmMega, Def);
  // A small request must not vanish in the conversion: 512 bytes ends up as 1 MB, while an
  // explicit 0 stays 0.
  if (Value[0] != '0' && V < 1)
    V = 1;
  // Negative values become 0, and the upper bound keeps the cast to int from overflowing.
  return static_cast<int>(std::clamp<long>(V, 0, INT32_MAX));
}

// Reading stops at the first character that is not a digit, which the callers rely on: "4-16"
// gives 4 and "8@1800" gives 8. Text without a number gives 0.
int KJRMXDecimal(const char *Value)
{
  return static_cast<int>(strtol(Value, nullptr, 10));
}

// The keyword that Item begins with, followed by the end or a delimiter; kxaNONE for none.
int KJRMXFindKeyword(const std::string &Item)
{
  // These characters may follow a keyword. Without this test a longer unknown word would be
  // accepted because it starts with a known keyword.
  static const char *Delims = " \t\n!=%+-<>,:;|";
  int Best = kxaNONE;
  size_t BestLen = 0;
  for (int I = 1; I < kxaLAST; I++) {
    const size_t L = strlen(KRMXAttr[I]);
    if (Item.size() < L || strncasecmp(Item.c_str(), KRMXAttr[I], L) != 0)
      continue;
    if (Item.size() > L && strchr(Delims, Item[L]) == nullptr)
      continue;
    // The longest match wins, so the order of entries in KRMXAttr does not decide between two
    // keywords that both fit.
    if (L > BestLen) {
      Best = I;
      BestLen = L;
    }
  }
  return Best;
}

// Each character of Seps separates by itself, and empty pieces are dropped: "a,,b;" split on ",;"
// gives "a" and "b". Callers can therefore index or loop over the pieces without testing for empty
// ones.
std::vector<std::string> KJRMXSplit(const std::string &S, const char *Seps)
{
  std::vector<std::string> Out;
  size_t I = 0;
  while (I < S.size()) {
    const size_t E = S.find_first_of(Seps, I);
    const size_t End = (E == std::string::npos) ? S.size() : E;
    if (End > I)
      Out.push_back(S.substr(I, End - I));
    I = End + 1;
  }
  return Out;
}

// A starting job counts as active, because its resources are already being assigned.
bool KJRMXIsActive(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning;
}

// -- generic resources

int KJRMXGRes(kjob_t *J, const char *Value, KXAttrType Type, char *EMsg)
{
  // Both ',' and '%' separate items. In "lic:2@600" the name is "lic", the count 2 and the offset
  // text "600"; an item without a count asks for 1.
  for (const std::string &Item : KJRMXSplit(Value, ",%")) {
    int Count = 1;
    // A '+' is looked at before a ':', because the time after '@' may contain colons of its own:
    // "lic+2@1:00:00" still gives a count of 2.
    const size_t Plus = Item.find('+'), Colon = Item.find(':'), At = Item.find('@');
    if (Plus != std::string::npos)
      Count = KJRMXDecimal(Item.c_str() + Plus + 1);
    else if (Colon != std::string::npos)
      Count = KJRMXDecimal(Item.c_str() + Colon + 1);
    long Offset = -1;
    if (At != std::string::npos)
      Offset = KUTimeFromString(Item.c_str() + At + 1);
    const std::string Name = Item.substr(0, Item.find_first_of("+:@"));
    // A positive offset makes the resource temporary: besides adding it, the code loads a trigger
    // that removes it from the job that long after the start.
    if (Offset > 0) {
      // An active job that has already run longer than the offset, say 700 seconds against 600,
      // gets neither the trigger nor the resource.
      if (KJRMXIsActive(J) && KSched.Time - static_cast<long>(J->StartTime) > Offset)
        return kjrmxDone;
      // The trigger text is built only from a registered resource name and a number.
      if (KUGenericGetIndex(keGRes, Name.c_str(), kVerify) <= 0) {
        const std::string M = "cannot locate required resource '" + Name + "'";
        KJRMXHold(J, M);
        KJRMXMsg(EMsg, M);
        return kjrmxStop;
      }
      const std::string T = "atype=internal,etype=start,offset=" + std::to_string(Offset) +
                            ",action=\"job:-:modify:gres-=" + Name + "\"";
      // The server builds the text from checked values.
      if (KTrigDirLoadLive(&J->Triggers, T.c_str(), kxoJob, J->Name, J, ktoAdmin, EMsg, nullptr) ==
          FAILURE)
        return kjrmxDone;
    }
    // Type is the attribute's own number, which carries the difference between the three resource
    // keywords into the job. A failure holds the job; items added earlier in the same value stay.
    if (KJobAddRequiredGRes(J, Name.c_str(), Count, Type, FALSE, FALSE, nullptr) == FAILURE) {
      const std::string M = "cannot locate required resource '" + Name + "'";
      KJRMXHold(J, M);
      KJRMXMsg(EMsg, M);
      return kjrmxStop;
    }
  }
  return kjrmxDone;
}

// -- host list

void KJRMXMergeHost(knl_t *NL, int *Pos, knode_t *N, int TC)
{
  // Pos is the index of the last entry filled, or 0 while the list is empty. Only that last entry
  // is compared, so "n1,n1,n2" gives n1 with 2 tasks and n2 with 1, while "n1,n2,n1" gives three
  // entries.
  knode_t *Cur = KNLReturnNodeAtIndex(NL, *Pos);
  if (Cur == N) {
    KNLAddTCAtIndex(NL, *Pos, TC);
    return;
  }
  if (Cur != nullptr)
    (*Pos)++;
  KNLSetNodeAtIndex(NL, *Pos, N);
  KNLSetTCAtIndex(NL, *Pos, TC);
  // The terminator is moved along with every new entry, so the list is well formed after each
  // call.
  KNLTerminateAtIndex(NL, *Pos + 1);
}

int KJRMXHostList(kjob_t *J, const char *Value)
{
  // In profile mode the host list is accepted but has no effect.
  if (KSched.Mode == ksmProfile)
    return kjrmxDone;
  bmset(&J->IFlags, kjifHostList);
  // This is the starting mode; a marker in the text replaces it, and the comparison at the end
  // runs only if it is still khlmNONE.
  J->ReqHLMode = bmisset(&KSched.Flags, kschedfSetDefaultHostlistExactSet) ? khlmExactSet
                                                                            : khlmNONE;
  KJobUpdateFlags(J);
  // The new list replaces the old one. KJRMXMergeHost starts at index 0 and needs that slot empty,
  // so the clearing has to come first.
  KNLClear(&J->ReqHList);
  J->HLIndex = 0;
  std::string V(Value, strnlen(Value, KJRMX_MAX_LIST - 1));
  // '^' marks a superset, '*' a subset; a '*' right after a bracketed range is that range's
  // task count instead.
  size_t M = V.find('^');
  if (M != std::string::npos) {
    // The marker is overwritten with '+', one of the separators below, so it cannot become part of
    // a node name.
    V[M] = '+';
    J->ReqHLMode = khlmSuperset;
  } else {
    // In "n[1-4]*2" the '*' follows the bracket and is passed over, while in "*n1,n2" it selects
    // khlmSubset.
    for (M = V.find('*'); M != std::string::npos && M > 0 && V[M - 1] == ']';)
      M = V.find('*', M + 1);
    if (M != std::string::npos) {
      V[M] = '+';
      J->ReqHLMode = khlmSubset;
    }
  }
  int Pos = 0;
  char *Save = nullptr;
  for (char *Tok = KUStrTokEArray(V.data(), ",:+", &Save, FALSE); Tok != nullptr;
       Tok = KUStrTokEArray(nullptr, ",:+", &Save, FALSE)) {
    std::string Name = Tok;
    int TC = 1;
    const size_t Pct = Name.find('%');
    if (Pct != std::string::npos) {
      // "n1%4" asks for 4 tasks on n1. A zero, negative or unreadable count becomes 1, so that a
      // named host contributes at least one task.
      TC = std::max(1, KJRMXDecimal(Name.c_str() + Pct + 1));
      Name.resize(Pct);
    }
    if (Name.empty())
      continue;
    if (Name.find('[') != std::string::npos) {
      // Ranges name existing nodes only: a job's string never adds a node.
      knl_t Range;
      // A range that cannot be expanded ends processing, unlike a single unknown name, which is
      // logged and skipped below.
      if (KUNLFromRangeString(Name.data(), ",", &Range, 1, false, false) == FAILURE)
        return kjrmxStop;
      knode_t *N = nullptr;
      int RTC = 0;
      // Expanded nodes pass through the same merge as single names, so a name repeated right after
      // the range adds to the range's last node.
      for (int I = 0; KNLGetValAtIndex(&Range, I, &N, &RTC) == SUCCESS && N != nullptr; I++)
        KJRMXMergeHost(&J->ReqHList, &Pos, N, std::max(1, RTC));
      continue;
    }
    knode_t *N = nullptr;
    if (KNodeFind(Name.c_str(), &N) == FAILURE || N == nullptr) {
      KLOG(0, fSTRUCT, klALERT, "cannot locate node '%s' for job '%s' hostlist\n", Name.c_str(),
           J->Name);
      continue;
    }
    KJRMXMergeHost(&J->ReqHList, &Pos, N, TC);
  }
  // Without a marker or a default mode, the mode follows from the sizes. For a job of 8 tasks,
  // hosts adding up to 4 give a subset, 16 a superset, and exactly 8 leave khlmNONE. The job's
  // task count must be known by now, so the order of attributes in the string matters.
  if (J->ReqHLMode == khlmNONE && J->Request.TC > 0) {
    const int Sum = KNLSumTC(&J->ReqHList);
    if (Sum < J->Request.TC)
      J->ReqHLMode = khlmSubset;
    else if (Sum > J->Request.TC)
      J->ReqHLMode = khlmSuperset;
  }
  return kjrmxDone;
}

// -- partitions

int KJRMXPartition(kjob_t *J, const char *Value, char *EMsg)
{
  const std::string V(Value, strnlen(Value, KJRMX_MAX_LIST - 1));
  // If the value contains the name of partition entry 0, the request adds no restriction and the
  // job's lists stay as they are.
  if (KPar[0].Name[0] != '\0' && V.find(KPar[0].Name) != std::string::npos)
    return kjrmxDone;
  bool Apply = true, Overridden = false;
  // A job restored from a checkpoint already has its partition list. The string replaces it only
  // where the list's text contains "internal"; otherwise the restored list stands.
  if (bmisset(&J->IFlags, kjifWasLoadedFromCP)) {
    char Cur[KMAX_BUFFER] = "";
    KPALToString(&J->SpecPAL, ",", Cur);
    Apply = Cur[0] != '\0' && strstr(Cur, "internal") != nullptr;
    if (Apply) {
      Overridden = true;
      KLOG(3, fSTRUCT, klTRACE1,
           "job '%s' overriding requested SpecPAL (pmask) partition list (%s) with (%s) in "
           "process extension string\n",
           J->Name, Cur, V.c_str());
    }
  }
  if (Apply) {
    kbitmap_t BM;
    KPALFromString(V.c_str(), kVerify, &BM);
    // An empty bitmap means that no requested name was recognised. The job is held before its own
    // list is changed.
    if (bmisclear(&BM)) {
      const std::string M = (V.find_first_of(":,") != std::string::npos)
                                ? "one or more specified partitions do not exist - " + V
                                : "partition '" + V + "' does not exist";
      KJRMXHold(J, M);
      KJRMXMsg(EMsg, M);
      return kjrmxStop;
    }
    bmcopy(&J->SpecPAL, &BM);
    char New[KMAX_BUFFER] = "";
    KPALToString(&J->SpecPAL, ",", New);
    KLOG(3, fSTRUCT, klTRACE1, "job %s SpecPAL (pmask) set to %s (%d) from extension string\n",
         J->Name, New, Overridden ? 1 : 0);
  }
  // A job with no permitted partition is reported but not refused here.
  if (bmisclear(&J->SpecPAL))
    KLOG(0, fSTRUCT, klALERT, "NULL pmask set for job '%s'.  (job cannot run)\n", J->Name);
  // PAL is worked out again from the requested and the system list, also when the string's list
  // was not applied, so it cannot lag behind SpecPAL.
  KJobGetPAL(J, &J->SpecPAL, &J->SysPAL, &J->PAL);
  return kjrmxDone;
}

// -- task counts

void KJRMXProcs(kjob_t *J, kreq_t *RQ, const char *Value)
{
  // "8:4" means 8 tasks with 4 per node. An empty value or "0" counts as 1 task.
  const std::vector<std::string> Parts = KJRMXSplit(Value, ":");
  int Count = 1;
  if (!Parts.empty() && Parts[0] != "0")
    Count = KJRMXDecimal(Parts[0].c_str());
  // Index 0 is the current count, index 1 the first alternative and the zero at index 2 ends the
  // list. A shorter request must also cut off alternatives left from an earlier list.
  RQ->TaskRequestList[0] = Count;
  RQ->TaskRequestList[1] = Count;
  RQ->TaskRequestList[2] = 0;
  RQ->TaskCount = Count;
  // The requirement and the job keep separate totals, and they have to change together.
  // KJobBuildCL runs after them so that it sees the new numbers.
  J->Request.TC = Count;
  J->TotalProcCount = Count;
  if (Parts.size() > 1)
    RQ->TasksPerNode = KJRMXDecimal(Parts[1].c_str());
  KJobBuildCL(J);
  bmset(&J->Flags, kjfProcsSpecified);
  // The flag goes into SpecFlags as well, since that set is the one written back as the job's
  // requested flags.
  bmset(&J->SpecFlags, kjfProcsSpecified);
}

// -- task request list

int KJRMXTRLFail(kjob_t *J, char *EMsg)
{
  // The reason is stored with the job as well as returned, so it remains visible when the caller
  // passed no message buffer.
  KMBAdd(&J->MessageBuffer, "invalid trl requested", nullptr, kmbtNONE, 0, 0, nullptr);
  KJRMXMsg(EMsg, "invalid trl requested");
  return kjrmxStop;
}

int KJRMXTRL(kjob_t *J, kreq_t *RQ, const char *Value, char *EMsg)
{
  // An active job keeps its list; the request is accepted without effect.
  if (KJRMXIsActive(J))
    return kjrmxDone;
  const std::string V(Value, strnlen(Value, KJRMX_MAX_LIST - 1));
  // Index 0 is kept free for the current count, and each wall-clock limit in WC belongs to the
  // task count at the same index.
  int List[KMAX_TASKREQLIST] = {};
  long WC[KMAX_SPECWCLIMIT] = {};
  int N = 0; // values in List[1..N]
  if (V.find('-') != std::string::npos) {
    const int Start = KJRMXDecimal(V.c_str());
    const int End = KJRMXDecimal(V.c_str() + V.find('-') + 1);
    // For "4-16" the step is 4 + 12 / 4 = 7, which gives the list 4, 11, 16: the next value, 18,
    // is past the end and End itself is added instead.
    const int Step = Start + (End - Start) / 4;
    // A step below 1 would never reach End; more entries than the list holds are refused.
    if (Step < 1)
      return KJRMXTRLFail(J, EMsg);
    List[++N] = Start;
    for (int I = 1;; I++) {
      // The product is formed as long so that large counts do not overflow int before the
      // comparison with End.
      const long Val = Start + static_cast<long>(Step) * I;
      if (Val >= End)
        break;
      // One slot stays reserved for End. "0-7" has step 1 and fills six slots with 0 to 5; the
      // value 6 would take the seventh, so the request is refused.
      if (N + 1 >= KJRMX_MAX_TRL)
        return KJRMXTRLFail(J, EMsg);
      List[++N] = static_cast<int>(Val);
    }
    if (N + 1 > KJRMX_MAX_TRL)
      return KJRMXTRLFail(J, EMsg);
    List[++N] = End;
    // A range carries no times, so each count gets the job's first wall-clock limit.
    for (int I = 1; I <= N; I++)
      WC[I] = J->SpecWCLimit[0];
    List[0] = Start;
    KLOG(3, fSTRUCT, klTRACE1, "task request list loaded (%d-%d)\n", List[1], List[2]);
  } else {
    // "4@3600:8@1800" offers 4 tasks for 3600 seconds or 8 tasks for 1800. An item without '@'
    // takes the job's first limit.
    for (const std::string &Item : KJRMXSplit(V, ":,")) {
      // An eighth value is refused, not dropped.
      if (N + 1 > KJRMX_MAX_TRL)
        return KJRMXTRLFail(J, EMsg);
      N++;
      List[N] = KJRMXDecimal(Item.c_str());
      const size_t At = Item.find('@');
      WC[N] = (At != std::string::npos) ? strtol(Item.c_str() + At + 1, nullptr, 10)
                                        : J->SpecWCLimit[0];
    }
    // The first alternative becomes the current count.
    List[0] = List[1];
    KLOG(3, fSTRUCT, klTRACE1, "task request list loaded (%d,%d,...)\n", List[1], List[2]);
  }
  // The requirement is written only after the whole value has been accepted, so a refused list
  // leaves the old one in place.
  for (int I = 0; I <= N; I++)
    RQ->TaskRequestList[I] = List[I];
  // Readers of the list stop at this zero; without it, entries of a longer earlier list would show
  // through.
  RQ->TaskRequestList[N + 1] = 0;
  // Index 0 is left alone, as it is the job's own limit and the default used above.
  for (int I = 1; I <= N && I < KMAX_SPECWCLIMIT; I++)
    J->SpecWCLimit[I] = WC[I];
  J->Request.TC = RQ->TaskRequestList[0];
  bmset(&J->IFlags, kjifTRLRequest);
  return kjrmxDone;
}

// -- signals

int KJRMXSignal(kjob_t *J, const char *Value, char *EMsg)
{
  const std::string V = Value;
  const size_t At = V.find('@');
  // Without an '@' the whole text is the signal, because substr accepts npos as the length.
  const std::string SigText = V.substr(0, At);
  int Signo = 0;
  if (KUSignalFromString(SigText.c_str(), &Signo) == FAILURE || Signo <= 0) {
    KJRMXMsg(EMsg, "cannot parse signal request '" + SigText + "'");
    return kjrmxStop;
  }
  // Without a time the signal is due 60 seconds before the job's end: signal 15 gives a trigger
  // with "signal:15" and "offset=-60". A time that is zero or negative means at the end itself.
  unsigned long Offset = 60;
  if (At != std::string::npos) {
    const long T = KUTimeFromString(V.c_str() + At + 1);
    Offset = (T > 0) ? static_cast<unsigned long>(T) : 0;
  }
  if (KJobCheckAllocTX(J) == FAILURE || J->TemplateExtensions == nullptr) {
    KJRMXMsg(EMsg, "could not create template structure for signals");
    return kjrmxStop;
  }
  kjtx_t *TX = J->TemplateExtensions;
  // The array is created with the first signal. If that fails, the pointer goes back to null, so
  // that later code does not take a half-built array for a usable one.
  if (TX->Signals == nullptr) {
    TX->Signals = new (std::nothrow) karray_t{};
    if (TX->Signals == nullptr ||
        KUArrayListCreate(TX->Signals, sizeof(kreqsignal_t), 2) == FAILURE) {
      delete TX->Signals;
      TX->Signals = nullptr;
      KJRMXMsg(EMsg, "could not create signal structure");
      return kjrmxStop;
    }
  }
  const auto *Have = reinterpret_cast<const kreqsignal_t *>(TX->Signals->Array);
  // The same signal at the same offset is accepted without a second trigger, so reading a string
  // twice does not signal the job twice. The same signal at another offset is a new entry.
  for (int I = 0; I < TX->Signals->NumItems; I++)
    if (Have[I].Signo == Signo && Have[I].TimeOffset == Offset)
      return kjrmxDone;
  kreqsignal_t S;
  S.Signo = Signo;
  S.TimeOffset = Offset;
  if (KUArrayListAppend(TX->Signals, &S) == FAILURE) {
    KJRMXMsg(EMsg, "could not create signal structure");
    return kjrmxStop;
  }
  // The trigger names the parsed signal number, never the item's own text.
  const std::string T = "atype=internal,action=job:-:signal:" + std::to_string(Signo) +
                        ",etype=end,offset=-" + std::to_string(Offset) + ",name=termsignal";
  // The server builds the text from the parsed signal number.
  KTrigDirLoadLive(&J->Triggers, T.c_str(), kxoJob, J->Name, J, ktoAdmin, nullptr, nullptr);
  // An active job has passed its start, so its end event is reported here with the expected time:
  // start 1000 and limit 3600 give 4600, and a 60-second offset then makes the signal due at 4540.
  if (KJRMXIsActive(J))
    KTrigDirReportEvent(J, J->Name, kxoJob, ktetEnd, J->StartTime + J->SpecWCLimit[0], TRUE);
  return kjrmxDone;
}

// -- virtual containers

int KJRMXVC(kjob_t *J, const char *Value)
{
  kvc_t *VC = nullptr;
  if (KVCDirFind(Value, &VC) == FAILURE || VC == nullptr) {
    KLOGEVENT(KWM_VC_FIND_FAILURE, Value);
    // In iteration 0 a missing container ends processing of the string with success; in later
    // iterations it is an error. Attributes after this one are skipped in both cases.
    return (KSched.Iteration == 0) ? kjrmxStopOK : kjrmxStop;
  }
  kgcred_t *U = J->Credential.U;
  // Access and deletion are checked before the job is added, so a refused job is not a member even
  // briefly. A job without a user is logged with an empty name.
  if (KVCDirUserHasAccess(VC, U) == FALSE) {
    KLOGEVENT(KWM_VC_USER_CREDENTIALS, (U != nullptr) ? U->Name : "", VC->Name);
    return kjrmxStop;
  }
  if (bmisset(&VC->Flags, kvcfDeleting)) {
    KLOGEVENT(KWM_VC_BEING_DELETED, VC->Name);
    return kjrmxStop;
  }
  KVCDirAddObject(VC, J, kxoJob);
  // A container's hold applies to its members, so a job that joins receives a user hold of its
  // own.
  if (KVCDirIsContainerHold(VC) == TRUE)
    KJobSetHold(J, khUser, KSched.DeferTime, khrCredAccess, "Hold set by VC");
  return kjrmxDone;
}

// -- the other attributes, one case each

int KJRMXApply(kjob_t *J, int A, const char *Value, char *EMsg)
{
  // Attributes act on the job's first requirement. RQ may be null for a case that is not in the
  // list below, so a new case that dereferences RQ must be added there too.
  kreq_t *RQ = J->Req[0];
  // Every attribute below that touches the requirement needs one.
  switch (A) {
  case kxaDDisk: case kxaDMem: case kxaFeature: case kxaGMetric: case kxaMinProcSpeed:
  case kxaMPPmem: case kxaMPPhost: case kxaMPParch: case kxaMPPwidth: case kxaMPPnppn:
  case kxaMPPdepth: case kxaMPPlabels: case kxaNAccessPolicy: case kxaNAllocPolicy:
  case kxaNodeMem: case kxaNodeSetIsOptional: case kxaNodeSetCount: case kxaNodeSetDelay:
  case kxaOpsys: case kxaPref: case kxaProcs: case kxaProcsBitmap: case kxaReqAttr:
  case kxaTaskDistPolicy: case kxaTRL: case kxaTTC: case kxaVMUsage:
    if (RQ == nullptr) {
      KJRMXSetMsg(EMsg, std::string("job has no requirement for ") + KRMXAttr[A]);
      return kjrmxStop;
    }
    break;
  default:
    break;
  }

  switch (A) {
  case kxaAdvRsv: {
    const char *V = Value;
    // "!res1" stores "res1" as the reservation and marks it as one to avoid; KRMXAttrToString puts
    // the '!' back. A lone "!" sets the flags and leaves ReqRID as it was.
    if (V[0] == '!') {
      bmset(&J->IFlags, kjifNotAdvres);
      V++;
    }
    bmset(&J->SpecFlags, kjfAdvRsv);
    bmset(&J->Flags, kjfAdvRsv);
    if (V[0] != '\0')
      KUStrDup(&J->ReqRID, V);
    return kjrmxDone;
  }
  case kxaArray:
    // For a job submitted through a resource manager of another type than krmtS3 the array request
    // is ignored, not refused.
    if (J->SubmitRM != nullptr && J->SubmitRM->Type != krmtS3)
      return kjrmxDone;
    if (KSched.EnableJobArrays == FALSE) {
      KJRMXMsg(EMsg, "job arrays are not enabled\n");
      return kjrmxStop;
    }
    if (KJobCheckAllocTX(J) == FAILURE || J->TemplateExtensions == nullptr)
      return kjrmxStop;
    KUStrDup(&J->TemplateExtensions->SpecArray, Value);
    return kjrmxDone;
  case kxaCGRes: case kxaGRes: case kxaVRes:
    return KJRMXGRes(J, Value, static_cast<KXAttrType>(A), EMsg);
  case kxaDeadline: {
    long T = KUTimeFromString(Value);
    // Values up to 199999999 count as relative to submission, larger ones as absolute times: 3600
    // for a job submitted at 1700000000 gives 1700003600.
    if (T <= 199999999)
      T += static_cast<long>(J->SubmitTime);
    J->CMaxDate = static_cast<unsigned long>(std::max(0L, T));
    J->CMaxDateIsActive = 2;
    return kjrmxDone;
  }
  case kxaDependency:
    if (KJobAddDependency(J, Value) == FAILURE) {
      KLOG(3, fSTRUCT, klTRACE1, "cannot create requested dependency '%s' for job %s\n", Value,
           J->Name);
      const std::string M = std::string("cannot create requested dependency '") + Value + "'\n";
      // The job is held as well, so that it cannot start ahead of a dependency that was asked for
      // but not recorded.
      KJRMXHold(J, M);
      KJRMXMsg(EMsg, M);
      return kjrmxStop;
    }
    return kjrmxDone;
  case kxaDDisk:
    RQ->DRes.Disk = KJRMXSizeMB(Value, kvmMega);
    KLOG(5, fSTRUCT, klTRACE2, "per task dedicated disk set to %d MB\n", RQ->DRes.Disk);
    return kjrmxDone;
  case kxaDMem:
    // Unlike disk, a plain number here is in bytes: "2048" is stored as 1 MB.
    RQ->DRes.Mem = KJRMXSizeMB(Value, kvmByte);
    KLOG(5, fSTRUCT, klTRACE2, "per task dedicated memory set to %d MB\n", RQ->DRes.Mem);
    return kjrmxDone;
  case kxaEnvRequested:
    if (KUBoolFromString(Value, FALSE) == TRUE)
      bmset(&J->IFlags, kjifEnvRequested);
    return kjrmxDone;
  case kxaEpilogue:
    KUStrDup(&J->EpilogueScript, Value);
    return kjrmxDone;
  case kxaExcludeNodes:
    KJRMXSetText(J, kjaExcHList, Value, kSet);
    return kjrmxDone;
  case kxaFeature:
    if (KReqSetFBM(J, RQ, kAdd, Value, FALSE) == FAILURE) {
      // KReqSetFBM has no access to EMsg, so the text is supplied here.
      KJRMXSetMsg(EMsg, std::string("could not validate feature string: '") + Value + "'");
      return kjrmxStop;
    }
    CheckVMJobFeatureConditions(J, RQ);
    return kjrmxDone;
  case kxaFlags: case kxaJobFlags:
    // KJobUpdateFlags follows each change of the requested flags to bring the job's effective
    // flags into line.
    KJobFlagsFromString(J, RQ, nullptr, nullptr, nullptr, Value, FALSE);
    KJobUpdateFlags(J);
    return kjrmxDone;
  case kxaGAttr:
    KJRMXSetText(J, kjaGAttr, Value, kSet);
    return kjrmxDone;
  case kxaGeometry:
    KUStrDup(&J->Geometry, Value);
    // The parser works on the job's own copy of the text, which must therefore be stored first. It
    // may write a message of its own, and then the general one below is not used.
    if (KJobParseGeometry(J, J->Geometry, FALSE, EMsg) == FAILURE) {
      KJRMXSetMsg(EMsg, std::string("invalid geometry '") + Value + "' specified for job " +
                            J->Name);
      KLOG(1, fSTRUCT, klERROR, "%s\n", EMsg);
      return kjrmxStop;
    }
    return kjrmxDone;
  case kxaGMetric:
    KJobAddGMReq(RQ, Value);
    return kjrmxDone;
  case kxaHostList: case kxaMPPnodes:
    return KJRMXHostList(J, Value);
  case kxaJobRejectPolicy: {
    std::string V = Value;
    // The policy reader expects a null-terminated array of writable strings, so the value is
    // handed over as an array of one.
    char *List[2] = {V.data(), nullptr};
    KSchedProcessJobRejectPolicy(&J->JobRejectPolicyBM, List);
    return kjrmxDone;
  }
  case kxaJobGroup:
    KJRMXSetText(J, kjaJobGroup, Value, kSet);
    return kjrmxDone;
  case kxaMaxMem:
    J->MaxJobMem = static_cast<int>(KURSpecToL(Value, kvmMega, kvmMega));
    return kjrmxDone;
  case kxaMaxProc:
    // Base 0 lets the prefix choose the number system: "0x10" is 16 and "010" is 8.
    J->MaxJobProc = static_cast<int>(strtol(Value, nullptr, 0));
    return kjrmxDone;
  case kxaMinPreemptTime:
    if (KJobCheckAllocTX(J) == FAILURE || J->TemplateExtensions == nullptr)
      return kjrmxStop;
    KUStrDup(&J->TemplateExtensions->SpecMinPreemptTime, Value);
    return kjrmxDone;
  case kxaMinProcSpeed:
    RQ->MinProcSpeed = KJRMXDecimal(Value);
    return kjrmxDone;
  case kxaMinWCLimit: {
    // A limit that is already set wins, so a repeated attribute or a second string does not change
    // it.
    if (J->MinWCLimit != 0)
      return kjrmxDone;
    const long T = std::max(0L, KUTimeFromString(Value));
    J->OrigMinWCLimit = static_cast<unsigned long>(T);
    // Too large a value is stored as the maximum in both fields and the job is held; the original
    // request is not kept.
    if (static_cast<unsigned long>(T) > KJRMX_MAX_MINWC) {
      J->OrigMinWCLimit = J->MinWCLimit = KJRMX_MAX_MINWC;
      KJRMXHold(J, "invalid minwclimit specified");
      KJRMXMsg(EMsg, "invalid minwclimit specified");
      return kjrmxStop;
    }
    J->MinWCLimit = static_cast<unsigned long>(T);
    return kjrmxDone;
  }
  case kxaMPPmem: case kxaMPPhost: case kxaMPParch: case kxaMPPwidth: case kxaMPPnppn:
  case kxaMPPdepth: case kxaMPPlabels:
    KPBSSetMPPJobAttr(J, KRMXAttr[A], Value, RQ);
    return kjrmxDone;
  case kxaNAccessPolicy:
    RQ->NAccessPolicy =
        static_cast<KNodeAccessPolicyEnum>(KUGetIndexCI(Value, KNAccessPolicy, FALSE, 0));
    KLOG(5, fSTRUCT, klTRACE2, "job %s node access policy set to %s from extension string\n",
         J->Name, KNAccessPolicy[RQ->NAccessPolicy]);
    return kjrmxDone;
  case kxaNAllocPolicy:
    RQ->NAllocPolicy =
        static_cast<KNodeAllocPolicyEnum>(KUGetIndexCI(Value, KNAllocPolicy, FALSE, 0));
    return kjrmxDone;
  case kxaNMatchPolicy:
    for (const std::string &N : KJRMXSplit(Value, ":,")) {
      // Index 0 stands for no match, so unknown names are passed over. The bits add up over the
      // names and over repeated attributes.
      const int I = KUGetIndexCI(N.c_str(), KJobNodeMatchType, FALSE, 0);
      if (I > 0)
        bmset(&J->NodeMatchBM, I);
    }
    return kjrmxDone;
  case kxaNodeMem:
    // The number is taken as written and a unit suffix is ignored. The comparison is set along
    // with it, since the amount means "at least this much" per node.
    RQ->ReqNR[krMem] = KJRMXDecimal(Value);
    RQ->ReqNRC[krMem] = kcmpGE;
    return kjrmxDone;
  case kxaNodeScaling:
    if (KUBoolFromString(Value, FALSE) == TRUE)
      bmset(&J->IFlags, kjifNodeScaling);
    return kjrmxDone;
  case kxaNodeSet:
    // Either the job or the scheduler can switch node sets off, and then the request is accepted
    // without effect.
    if (bmisset(&J->IFlags, kjifIgnoreNodeSets) ||
        bmisset(&KSched.Flags, kschedfDisablePerJobNodesets))
      return kjrmxDone;
    KJobSetNodeSet(J, Value, FALSE);
    return kjrmxDone;
  case kxaNodeSetIsOptional:
    if (!bmisset(&J->IFlags, kjifIgnoreNodeSets) &&
        bmisset(&KSched.Flags, kschedfAllowPerJobNodeSetIsOptional))
      RQ->SetBlock = (KUBoolFromString(Value, TRUE) == TRUE) ? FALSE : TRUE;
    return kjrmxDone;
  case kxaNodeSetCount:
    if (!bmisset(&J->IFlags, kjifIgnoreNodeSets))
      RQ->NodeSetCount = KJRMXDecimal(Value);
    return kjrmxDone;
  case kxaNodeSetDelay:
    if (!bmisset(&J->IFlags, kjifIgnoreNodeSets) &&
        bmisset(&KSched.Flags, kschedfAllowPerJobNodeSetIsOptional)) {
      RQ->SetDelay = KUTimeFromString(Value);
      // A delay above zero means the job waits for its set, so blocking is derived from the delay
      // and overrides an earlier optional setting.
      RQ->SetBlock = (RQ->SetDelay > 0) ? TRUE : FALSE;
      // The selection falls back to the policy of partition entry 0 unless the job has chosen one.
      if (!bmisset(&J->IFlags, kjifSpecNodeSetPolicy))
        RQ->SetSelection = KPar[0].NodeSetPolicy;
    }
    return kjrmxDone;
  case kxaOpsys:
    // The lookup adds names not yet known, so an index of 0 means that even adding failed. That is
    // logged and the string continues.
    RQ->Opsys = KUMAGetIndex(keOpsys, Value, kAdd);
    if (RQ->Opsys == 0)
      KLOGEVENT(KWM_JOB_INVALID_OPSYS, J->Name, Value);
    return kjrmxDone;
  // These keywords are recognised so that the string stays valid, but nothing is stored. They
  // still count as set in RMXSetAttrs.
  case kxaPlacement: case kxaRMType: case kxaSGE: case kxaStageIn: case kxaStageOut:
  case kxaTID:
    return kjrmxDone;
  case kxaPMask:
    return KJRMXPartition(J, Value, EMsg);
  case kxaPref: {
    // The long form is turned into an expression: "PREF(FEATURE:fast,VARIABLE:x)" becomes
    // "FEATURE==fast&&VARIABLE==x". Other text goes to KReqSetAttr unchanged.
    if (strcasestr(Value, "PREF") != nullptr) {
      std::string T;
      for (const char *P = Value + std::min<size_t>(4, strlen(Value)); *P != '\0'; P++) {
        if (*P == ',')
          T += "&&";
        else if (*P == ':')
          T += "==";
        else if (*P != '(' && *P != ')')
          T += *P;
      }
      KReqRResFromString(J, RQ, T.data(), krmtWiki, TRUE);
    } else {
      std::string V = Value;
      KReqSetAttr(J, RQ, krqaPref, reinterpret_cast<void **>(V.data()), kdfString, kSet);
    }
    KLOG(3, fSTRUCT, klTRACE1, "pref '%s' specified\n", Value);
    // This switch is shared by the whole scheduler, not tied to this job.
    KSched.ResourcePrefIsActive = TRUE;
    return kjrmxDone;
  }
  case kxaProcs:
    KJRMXProcs(J, RQ, Value);
    return kjrmxDone;
  case kxaProcsBitmap:
    // The value itself is not read; asking for a processor map just gives the job its nodes alone.
    RQ->NAccessPolicy = knacSingleJob;
    return kjrmxDone;
  case kxaPrologue:
    KUStrDup(&J->PrologueScript, Value);
    return kjrmxDone;
  case kxaQOS: {
    // A QOS from a job template takes precedence over the one in the string, and the request is
    // only logged.
    if (bmisset(&J->IFlags, kjifQOSSetByTemplate)) {
      KLOG(3, fSTRUCT, klTRACE1,
           "QOS '%s' requested by job %s rejected, due to previously set job template.\n", Value,
           J->Name);
      return kjrmxDone;
    }
    kqos_t *Q = nullptr;
    if (KQOSFind(Value, &Q) == SUCCESS && Q != nullptr) {
      J->QOSRequested = Q;
      KLOG(3, fSTRUCT, klTRACE1, "QOS '%s' requested by job %s\n", Q->Name, J->Name);
      return kjrmxDone;
    }
    KLOGEVENT(KWM_JOB_QOS_REQUEST, J->Name, Value);
    // The old request is cleared before the rejection. Processing then goes on with the next
    // attribute, so the caller gets the message without a FAILURE from this case.
    J->QOSRequested = nullptr;
    const std::string M = std::string("job requests invalid QoS '") + Value + "'";
    KJRMXSetMsg(EMsg, M);
    KQOSReject(J, khBatch, KSched.DeferTime, M.c_str());
    return kjrmxDone;
  }
  case kxaQueueJob:
    // FALSE sets the flag, while TRUE leaves one set earlier in place.
    if (KUBoolFromString(Value, TRUE) == FALSE) {
      bmset(&J->SpecFlags, kjfNoQueue);
      KJobUpdateFlags(J);
      KLOG(3, fSTRUCT, klTRACE1, "NoQueue flag set for job %s\n", J->Name);
    }
    return kjrmxDone;
  case kxaReqAttr: {
    char Msg[KMAX_LINE] = "";
    KReqAttrFromString(&RQ->ReqAttr, Value, kAdd, Msg);
    KJRMXMsg(EMsg, Msg);
    CheckVMJobReqAttrConditions(J, RQ);
    return kjrmxDone;
  }
  case kxaResFailPolicy:
    // An unknown policy name is stored as karfNONE and marked as invalid in the log.
    J->ResFailPolicy =
        static_cast<KAllocResFailurePolicyEnum>(KUGetIndexCI(Value, KARFPolicy, FALSE, 0));
    KLOG(5, fSTRUCT, klTRACE2, "resource failure policy '%s' requested by job %s %s\n", Value,
         J->Name, (J->ResFailPolicy == karfNONE) ? " (request is invalid)" : "");
    return kjrmxDone;
  case kxaSelect:
    KJobGetSelectPBSTaskList(J, Value, nullptr, FALSE, FALSE);
    return kjrmxDone;
  case kxaSID:
    KJRMXSetText(J, kjaSID, Value, kSet);
    KLOG(3, fSTRUCT, klTRACE1, "system ID '%s' set for job %s\n",
         (J->SystemID != nullptr) ? J->SystemID : "NULL", J->Name);
    return kjrmxDone;
  case kxaSignal:
    return KJRMXSignal(J, Value, EMsg);
  case kxaSize:
    KJRMXSetText(J, kjaSize, Value, kSet);
    return kjrmxDone;
  case kxaSJID:
    KJRMXSetText(J, kjaGJID, Value, kSet);
    KLOG(3, fSTRUCT, klTRACE1, "system JID '%s' set for job %s\n",
         (J->SystemJID != nullptr) ? J->SystemJID : "NULL", J->Name);
    return kjrmxDone;
  case kxaSRMJID:
    KJRMXSetText(J, kjaSRMJID, Value, kSet);
    KLOG(3, fSTRUCT, klTRACE1, "source RMJID '%s' set for job %s\n",
         (J->SRMJID != nullptr) ? J->SRMJID : "NULL", J->Name);
    return kjrmxDone;
  case kxaStdErr:
    KJobSetText(J, J->Env.Error, Value);
    return kjrmxDone;
  case kxaStdOut:
    KJobSetText(J, J->Env.Output, Value);
    return kjrmxDone;
  case kxaTaskDistPolicy:
    if (KJobCheckAllocTX(J) == FAILURE || J->TemplateExtensions == nullptr)
      return kjrmxStop;
    if (strncasecmp(Value, "blocking:", 9) == 0) {
      // "blocking:4" for 10 tasks sets a maximum of 4 tasks per node and (10 + 3) / 4 = 3 nodes.
      // The task count must have been set before, and the lower bound of 1 prevents a division by
      // zero.
      RQ->TasksPerNode = KJRMXDecimal(Value + 9);
      bmset(&J->IFlags, kjifMaxTPN);
      const int TPN = std::max(1, RQ->TasksPerNode);
      RQ->NodeCount = (RQ->TaskCount + TPN - 1) / TPN;
      J->TemplateExtensions->BlockingTaskDistPolicySpecified = TRUE;
    } else {
      // Another policy cancels an earlier blocking request. An unknown name changes nothing else.
      J->TemplateExtensions->BlockingTaskDistPolicySpecified = FALSE;
      const int P = KUGetIndexCI(Value, KTaskDistributionPolicy, FALSE, 0);
      if (P > 0)
        J->SpecDistPolicy = static_cast<KTaskDistEnum>(P);
    }
    return kjrmxDone;
  case kxaTemplate:
    if (KJobCheckAllocTX(J) == FAILURE || J->TemplateExtensions == nullptr)
      return kjrmxStop;
    KUStrDup(&J->TemplateExtensions->SpecTemplates, Value);
    return kjrmxDone;
  case kxaTermSig: {
    // The job only borrows its termination signal text: each distinct text is kept once for
    // the life of the process, so the pointer never dangles and copies of the job share it.
    static std::set<std::string> Texts;
    J->TermSig = const_cast<char *>(Texts.insert(Value).first->c_str());
    return kjrmxDone;
  }
  case kxaTermTime:
    KJRMXSetText(J, kjaTermTime, Value, kSet);
    return kjrmxDone;
  case kxaTPN:
    KJobSetTPN(J, Value);
    return kjrmxDone;
  case kxaTrig: {
    if (KJobCheckAllocTX(J) == FAILURE || J->TemplateExtensions == nullptr)
      return kjrmxDone;
    int Slot = 0;
    // The pieces go into free slots in ascending order, so triggers from an earlier attribute are
    // kept. Once all slots are used, the remaining pieces are dropped.
    for (const std::string &Piece : KJRMXSplit(Value, "%")) {
      while (Slot < KMAX_SPECTRIG && J->TemplateExtensions->SpecTrig[Slot] != nullptr)
        Slot++;
      if (Slot >= KMAX_SPECTRIG)
        break;
      KUStrDup(&J->TemplateExtensions->SpecTrig[Slot], Piece.c_str());
    }
    return kjrmxDone;
  }
  case kxaTrigNamespace: {
    const std::string V(Value, strnlen(Value, KJRMX_MAX_TRIGNS - 1));
    // The names are verified only after the first iteration; during iteration 0 they are stored
    // unchecked.
    if (KSched.Iteration > 0) {
      for (const std::string &N : KJRMXSplit(V, ",")) {
        kvc_t *VC = nullptr;
        if (KVCDirFind(N.c_str(), &VC) == FAILURE || VC == nullptr) {
          KJRMXMsg(EMsg, "invalid trigger namespace '" + N + "'\n");
          return kjrmxStop;
        }
      }
    }
    if (KJobSetDynamicAttr(&J->DynAttrs, kjaTrigNamespace, V.c_str(), kdfString) == FAILURE)
      return kjrmxStop;
    return kjrmxDone;
  }
  case kxaTRL:
    return KJRMXTRL(J, RQ, Value, EMsg);
  case kxaTTC:
    // A job that already has more than one task keeps its count, so this attribute works as a
    // fallback for an explicit task request.
    if (J->Request.TC <= 1)
      KJRMXProcs(J, RQ, Value);
    return kjrmxDone;
  case kxaUMask:
    KJRMXSetText(J, kjaUMask, Value, kSet);
    return kjrmxDone;
  case kxaSPriority: {
    kgcred_t *U = J->Credential.U;
    // The result starts as FALSE, so a check that does not grant the right denies it. A user
    // without the right has the request ignored, with no message.
    kbool_t IsAdmin = FALSE;
    if (U == nullptr)
      return kjrmxDone;
    KUICheckAuthorization(U, nullptr, J, kxoJob, kcsKJobCtl, kjcmNONE, &IsAdmin, nullptr, 0);
    if (IsAdmin == TRUE) {
      J->SystemPrio = strtol(Value, nullptr, 10);
      KLOG(3, fSTRUCT, klTRACE1, "system priority '%ld' set for job %s\n", J->SystemPrio,
           J->Name);
    }
    return kjrmxDone;
  }
  case kxaVariables: {
    std::string V = Value;
    const size_t C = V.find(':');
    if (C != std::string::npos)
      V[C] = '=';
    // A restored job already carries its variables, and adding them again could overwrite values
    // changed since submission.
    if (!bmisset(&J->IFlags, kjifWasLoadedFromCP))
      KJRMXSetText(J, kjaVariables, V, kAdd);
    return kjrmxDone;
  }
  case kxaVC:
    return KJRMXVC(J, Value);
  case kxaVMUsage:
    KJRMXSetText(J, kjaVMUsagePolicy, Value, kSet);
    // Runs after the policy has been stored, so that the image can be chosen with the new policy
    // in place.
    KReqSetImage(J, RQ);
    return kjrmxDone;
  case kxaWCRequeue:
    if (KUBoolFromString(Value, FALSE) == TRUE)
      bmset(&J->IFlags, kjifWCRequeue);
    return kjrmxDone;
  case kxaWCKey:
    // The key is kept as an ordinary job variable, which KRMXAttrToString looks up by the same
    // name.
    KJRMXSetText(J, kjaVariables, std::string("wckey=") + Value, kSet);
    return kjrmxDone;
  default:
    return kjrmxDone;
  }
}

} // namespace

// Works in two passes: the whole string is first parsed into pairs, then the pairs are applied in
// order. A syntax error in the last item therefore leaves the attributes unset. With an XType
// other than kxaNONE each item is a bare value of that attribute; XList, if given, limits which
// attributes are taken.
int KJobProcessExtensionString(kjob_t *J, const char *XString, int XType, const kbitmap_t *XList,
                               char *SEMsg)
{
  char Local[KMAX_LINE];
  // The handlers write to EMsg without a null test, so a local buffer stands in when the caller
  // wants no message. A caller's buffer needs KMAX_LINE bytes.
  char *EMsg = (SEMsg != nullptr) ? SEMsg : Local;
  EMsg[0] = '\0';
  // Determined before the log call, which would otherwise index KRMXAttr with an unchecked number.
  const bool TypeOK = XType >= kxaNONE && XType < kxaLAST;
  KLOG(5, fSTRUCT, klTRACE2, "%s(%s,%s,%s,XList,SEMsg)\n", __func__,
       (J != nullptr) ? J->Name : "NULL", (XString != nullptr) ? XString : "NULL",
       TypeOK ? KRMXAttr[XType] : "NULL");
  if (J == nullptr || !TypeOK)
    return FAILURE;
  if (XString == nullptr || XString[0] == '\0') {
    KLOG(5, fSTRUCT, klTRACE2, "extension string is empty\n");
    return SUCCESS;
  }
  const char *P = XString;
  if (strncasecmp(P, "x=", 2) == 0)
    P += 2;
  std::string S(P, strnlen(P, KJRMX_MAX_STRING - 1));
  // Quotes around the complete string go here; those around a single value are removed item by
  // item below.
  while (!S.empty() && KJRMXIsBlank(S.back()))
    S.pop_back();
  size_t Lead = 0;
  while (Lead < S.size() && KJRMXIsBlank(S[Lead]))
    Lead++;
  S.erase(0, Lead);

  std::vector<std::pair<int, std::string>> Pairs;
  Pairs.reserve(32);
  for (std::string Item : KJRMXSplit(S, ";?\n")) {
    // Each item may repeat the "x=" prefix, as happens when several strings are joined.
    if (Item.compare(0, 2, "x=") == 0)
      Item.erase(0, 2);
    int A = XType;
    std::string Value;
    if (XType != kxaNONE) {
      Value = Item;
    } else {
      A = KJRMXFindKeyword(Item);
      if (A == kxaNONE) {
        const std::string M = "cannot parse extension attribute '" + Item + "'";
        // An unknown keyword rejects the complete string, and the text is kept with the job for
        // later display.
        KMBAdd(&J->MessageBuffer, M.c_str(), nullptr, kmbtOther, 2140000000L, 0, nullptr);
        KJRMXMsg(EMsg, M);
        return FAILURE;
      }
      // Filtered attributes are skipped before their assignment is checked, so a malformed item of
      // an unwanted kind is no error.
      if (XList != nullptr && !bmisset(XList, A))
        continue;
      size_t I = strlen(KRMXAttr[A]);
      while (I < Item.size() && KJRMXIsBlank(Item[I]))
        I++;
      if (I >= Item.size() || (Item[I] != '=' && Item[I] != ':'))
        return FAILURE;
      // A run of '=' and ':' counts as one assignment, so "TRL == '4-16'" yields the value "4-16"
      // once the blanks and quotes are gone.
      while (I < Item.size() && (Item[I] == '=' || Item[I] == ':'))
        I++;
      while (I < Item.size() && KJRMXIsBlank(Item[I]))
        I++;
      Value = Item.substr(I);
    }
    // This second test matters when XType is given, because that path has not consulted the list
    // yet.
    if (XList != nullptr && !bmisset(XList, A))
      continue;
    // At least one character is kept, so a value of blanks does not become empty here.
    while (Value.size() > 1 && KJRMXIsBlank(Value.back()))
      Value.pop_back();
    Pairs.emplace_back(A, std::move(Value));
  }

  // A simulation told to ignore geometry leaves the traced jobs' GEOMETRY aside.
  const bool IgnGeometry = KSched.Mode == ksmSim && bmisset(&KSim.Flags, ksimfIgnGeometry);
  for (const auto &[A, Value] : Pairs) {
    // An empty value is skipped and not recorded as set.
    if (Value.empty() || (IgnGeometry && A == kxaGeometry))
      continue;
    const int RC = KJRMXApply(J, A, Value.c_str(), EMsg);
    // Attributes applied before the failing one stay in effect; nothing is rolled back.
    if (RC == kjrmxStop)
      return FAILURE;
    if (RC == kjrmxStopOK)
      return SUCCESS;
    // Reached only for attributes that were fully handled; both ways of stopping return before the
    // bit is set.
    bmset(&J->RMXSetAttrs, A);
  }
  return SUCCESS;
}

// -- writing the attributes back

namespace {

std::string KJRMXStr(const char *S)
{
  return (S != nullptr) ? S : "";
}

// Callers choose whether an unset text is an error or simply empty. Out is not cleared here and
// must come in empty.
int KJRMXText(const char *S, std::string &Out, bool FailIfNone)
{
  if (S == nullptr || S[0] == '\0')
    return FailIfNone ? FAILURE : SUCCESS;
  Out = S;
  return SUCCESS;
}

// Names are appended, so a marker already in Out stays in front of them: "^" becomes "^n1,n2".
int KJRMXNodeNames(const knl_t *NL, std::string &Out)
{
  for (int I = 0; KNLReturnNodeAtIndex(NL, I) != nullptr; I++) {
    if (I > 0)
      Out += ',';
    Out += KNLReturnNodeAtIndex(NL, I)->Name;
  }
  return Out.empty() ? FAILURE : SUCCESS;
}

const char *KJRMXBool(bool B)
{
  return B ? "TRUE" : "FALSE";
}

int KJRMXSignals(const kjob_t *J, std::string &Out)
{
  const kjtx_t *TX = J->TemplateExtensions;
  if (TX == nullptr || TX->Signals == nullptr)
    return SUCCESS;
  const auto *S = reinterpret_cast<const kreqsignal_t *>(TX->Signals->Array);
  for (int I = 0; I < TX->Signals->NumItems; I++) {
    if (I > 0)
      Out += ';';
    const char *Name = nullptr;
    // The table is walked from its start instead of being indexed directly, so a signal number
    // beyond its null end yields no name and is left out.
    for (int K = 0; S[I].Signo > 0 && K <= S[I].Signo && KSigName[K] != nullptr; K++)
      Name = (K == S[I].Signo) ? KSigName[K] : nullptr;
    if (Name == nullptr)
      continue;
    Out += "sig" + std::string(Name) + "@" + std::to_string(S[I].TimeOffset);
  }
  return SUCCESS;
}

int KJRMXTRLText(const kjob_t *J, const kreq_t *RQ, std::string &Out)
{
  // Writing starts at index 1, since index 0 merely repeats the current count.
  if (RQ->TaskRequestList[1] < 1)
    return SUCCESS;
  Out = std::to_string(RQ->TaskRequestList[1]) + "@" + std::to_string(J->SpecWCLimit[1]);
  // Produces the form that KJRMXTRL reads, such as "4@3600:8@1800". Counts beyond the stored
  // limits are written with a time of 0.
  for (int I = 2; I < KMAX_TASKREQLIST && RQ->TaskRequestList[I] > 0; I++)
    Out += ":" + std::to_string(RQ->TaskRequestList[I]) + "@" +
           std::to_string((I < KMAX_SPECWCLIMIT) ? J->SpecWCLimit[I] : 0);
  return SUCCESS;
}

int KJRMXNodeSet(const kreq_t *RQ, std::string &Out)
{
  Out = KNodeSetSelectionType[RQ->SetSelection];
  // The text is the selection, then the type, then the set names, joined by ':'. Without a type
  // the names are left out too.
  if (RQ->SetType != krstNONE) {
    Out += ':';
    Out += KNodeSetAttrType[RQ->SetType];
    for (int I = 0; RQ->SetList != nullptr && I < 1024 && RQ->SetList[I] != nullptr; I++) {
      Out += ':';
      Out += RQ->SetList[I];
    }
  }
  return SUCCESS;
}

} // namespace

// The counterpart of KJRMXApply, one case per attribute. Out is cleared first. FAILURE and an
// empty text with SUCCESS both mean there is nothing to write, and KRMXToString omits the
// attribute in either case.
int KRMXAttrToString(const kjob_t *J, int Attr, std::string &Out)
{
  Out.clear();
  if (J == nullptr || Attr <= kxaNONE || Attr >= kxaLAST)
    return FAILURE;
  const kreq_t *RQ = J->Req[0];
  const kjtx_t *TX = J->TemplateExtensions;
  switch (Attr) {
  case kxaAdvRsv:
    if (J->ReqRID == nullptr || J->ReqRID[0] == '\0')
      return SUCCESS;
    // A reservation name without either flag gives an empty result.
    if (bmisset(&J->IFlags, kjifNotAdvres))
      Out = std::string("!") + J->ReqRID;
    else if (bmisset(&J->Flags, kjfAdvRsv))
      Out = J->ReqRID;
    return SUCCESS;
  case kxaArray:
    if (J->Array == nullptr || TX == nullptr || TX->SpecArray == nullptr)
      return FAILURE;
    // The description as submitted may carry its own slot limit ("name[1-6]%2"): the limit
    // written is the array's current one, once.
    Out = TX->SpecArray;
    // With a current limit of 3, "name[1-6]%2" is cut after the bracket and becomes "name[1-6]%3";
    // with a limit of 0 no suffix follows.
    if (const size_t Close = Out.find(']'); Close != std::string::npos)
      Out.erase(Close + 1);
    if (J->Array->Limit != 0)
      Out += "%" + std::to_string(J->Array->Limit);
    return SUCCESS;
  case kxaDeadline:
    Out = std::to_string(J->CMaxDate);
    return SUCCESS;
  case kxaDependency:
    if (J->Depend == nullptr)
      return FAILURE;
    return KDependToString(Out, J->Depend,
                           (J->DestinationRM != nullptr) ? J->DestinationRM->Type : krmtNONE,
                           TRUE);
  case kxaDDisk:
    if (RQ == nullptr)
      return FAILURE;
    Out = std::to_string(RQ->DRes.Disk) + "M";
    return SUCCESS;
  case kxaDMem:
    if (RQ == nullptr)
      return FAILURE;
    // The unit has to be written, because KJRMXApply reads a plain memory number as bytes.
    Out = std::to_string(RQ->DRes.Mem) + "M";
    return SUCCESS;
  case kxaEnvRequested:
    Out = KJRMXBool(bmisset(&J->IFlags, kjifEnvRequested));
    return SUCCESS;
  case kxaEpilogue:
    return KJRMXText(J->EpilogueScript, Out, false);
  case kxaExcludeNodes:
    return KJRMXNodeNames(&J->ExcHList, Out);
  case kxaFeature:
    return KRMXFeaturesToString(RQ, Out);
  case kxaFlags: case kxaJobFlags:
    // Both keywords give the same text, taken from the requested flags and not from the effective
    // ones.
    return KJobFlagsToString(J, &J->SpecFlags, Out);
  case kxaGAttr:
    for (int I = 1; I < KMAX_ATTR && J->AttrBM.BM != nullptr; I++) {
      if (!bmisset(&J->AttrBM, I) || KAList[keJFeature][I][0] == '\0')
        continue;
      if (!Out.empty())
        Out += ',';
      Out += KAList[keJFeature][I];
    }
    return SUCCESS;
  case kxaGeometry:
    return KJRMXText(J->Geometry, Out, true);
  case kxaGMetric: {
    if (RQ == nullptr || RQ->OptReq == nullptr || RQ->OptReq->GMReq == nullptr ||
        RQ->OptReq->GMReq->Ptr == nullptr)
      return FAILURE;
    const kln_t *L = RQ->OptReq->GMReq;
    const auto *G = static_cast<const kgmreq_t *>(L->Ptr);
    Out = KJRMXStr(L->Name);
    // A metric without a value is written as name and comparison only, with no trailing ':'.
    if (G->GMVal[0] == '\0')
      Out += std::string(":") + KAMOCmp[G->GMComp];
    else
      Out += std::string(":") + KAMOCmp[G->GMComp] + ":" + G->GMVal;
    return SUCCESS;
  }
  case kxaHostList:
    if (J->ReqHLMode == khlmSuperset)
      Out = "^";
    else if (J->ReqHLMode == khlmSubset)
      Out = "*";
    // The list is tested here because KJRMXNodeNames would see the marker in Out and take it for a
    // result.
    if (KNLReturnNodeAtIndex(&J->ReqHList, 0) == nullptr) {
      Out.clear();
      return FAILURE;
    }
    return KJRMXNodeNames(&J->ReqHList, Out);
  case kxaJobGroup:
    if (J->JGroup == nullptr || J->JGroup->Name[0] == '\0')
      return FAILURE;
    Out = J->JGroup->Name;
    return SUCCESS;
  case kxaMaxMem:
    Out = std::to_string(J->MaxJobMem) + "M";
    return SUCCESS;
  case kxaMaxProc:
    Out = std::to_string(J->MaxJobProc);
    return SUCCESS;
  case kxaMinPreemptTime:
    return KJRMXText((TX != nullptr) ? TX->SpecMinPreemptTime : nullptr, Out, true);
  case kxaMinProcSpeed:
    if (RQ == nullptr)
      return FAILURE;
    Out = std::to_string(RQ->MinProcSpeed);
    return SUCCESS;
  case kxaMinWCLimit:
    // Writes the requested limit, which may differ from a MinWCLimit changed later.
    Out = std::to_string(J->OrigMinWCLimit);
    return SUCCESS;
  case kxaNAccessPolicy:
    if (RQ == nullptr)
      return FAILURE;
    Out = KNAccessPolicy[RQ->NAccessPolicy];
    return SUCCESS;
  case kxaNAllocPolicy:
    if (RQ == nullptr || RQ->NAllocPolicy == knalNONE)
      return FAILURE;
    Out = KNAllocPolicy[RQ->NAllocPolicy];
    return SUCCESS;
  case kxaNMatchPolicy:
    for (int I = 1; KJobNodeMatchType[I] != nullptr; I++) {
      if (!bmisset(&J->NodeMatchBM, I))
        continue;
      if (!Out.empty())
        Out += ',';
      Out += KJobNodeMatchType[I];
    }
    return SUCCESS;
  case kxaNodeMem:
    if (RQ == nullptr)
      return FAILURE;
    Out = std::to_string(RQ->ReqNR[krMem]);
    return SUCCESS;
  case kxaNodeScaling:
    Out = KJRMXBool(bmisset(&J->IFlags, kjifNodeScaling));
    return SUCCESS;
  case kxaNodeSet:
    return (RQ == nullptr) ? FAILURE : KJRMXNodeSet(RQ, Out);
  case kxaNodeSetCount:
    if (RQ == nullptr)
      return FAILURE;
    Out = std::to_string(RQ->NodeSetCount);
    return SUCCESS;
  case kxaNodeSetDelay:
    if (RQ == nullptr)
      return FAILURE;
    Out = std::to_string(RQ->SetDelay);
    return SUCCESS;
  case kxaOpsys:
    if (RQ == nullptr || RQ->Opsys <= 0 || RQ->Opsys >= KMAX_ATTR)
      return FAILURE;
    Out = KAList[keOpsys][RQ->Opsys];
    return SUCCESS;
  case kxaPMask: {
    for (int I = 0; I <= KMAX_PAR && I <= 32; I++) {
      if (!bmisset(&J->SpecPAL, I) || KPar[I].Name[0] == '\0')
        continue;
      if (!Out.empty())
        Out += ',';
      Out += KPar[I].Name;
    }
    return SUCCESS;
  }
  case kxaPref:
    if (RQ == nullptr || RQ->Pref == nullptr)
      return FAILURE;
    return KRMXPrefToString(RQ->Pref, Out);
  case kxaPrologue:
    return KJRMXText(J->PrologueScript, Out, false);
  case kxaQOS:
    if (J->QOSRequested == nullptr)
      return FAILURE;
    Out = J->QOSRequested->Name;
    return SUCCESS;
  case kxaQueueJob:
    // The flag says "do not queue", so the value is inverted.
    Out = KJRMXBool(!bmisset(&J->SpecFlags, kjfNoQueue));
    return SUCCESS;
  case kxaReqAttr: case kxaStageIn: case kxaStageOut:
    return SUCCESS;
  case kxaResFailPolicy:
    Out = KARFPolicy[J->ResFailPolicy];
    return SUCCESS;
  case kxaSID:
    return KJRMXText(J->SystemID, Out, true);
  case kxaSignal:
    return KJRMXSignals(J, Out);
  case kxaSJID:
    return KJRMXText(J->SystemJID, Out, true);
  case kxaSRMJID:
    return KJRMXText(J->SRMJID, Out, true);
  case kxaStdErr:
    return KJRMXText(J->Env.Error, Out, true);
  case kxaStdOut:
    return KJRMXText(J->Env.Output, Out, true);
  case kxaTaskDistPolicy:
    // Blocking is reported ahead of a named policy, in the same "blocking:4" form that is read.
    if (TX != nullptr && TX->BlockingTaskDistPolicySpecified == TRUE) {
      if (RQ == nullptr)
        return FAILURE;
      Out = "blocking:" + std::to_string(RQ->TasksPerNode);
      return SUCCESS;
    }
    if (J->SpecDistPolicy == ktdNONE)
      return FAILURE;
    Out = KTaskDistributionPolicy[J->SpecDistPolicy];
    return SUCCESS;
  case kxaTemplate:
    if (TX == nullptr || TX->ReqSetTemplates == nullptr || TX->ReqSetTemplates->empty())
      return SUCCESS;
    // The '^' marks that templates are switched off for the job and stands before the list.
    if (bmisset(&J->IFlags, kjifNoTemplates))
      Out = "^";
    Out += *TX->ReqSetTemplates;
    return SUCCESS;
  case kxaTermSig:
    return KJRMXText(J->TermSig, Out, true);
  case kxaTermTime:
    Out = std::to_string(J->TermTime);
    return SUCCESS;
  case kxaTPN:
    if (RQ == nullptr)
      return FAILURE;
    // Written the way KJobSetTPN reads it back: no suffix exact, "-" maximum, "+" minimum.
    Out = std::to_string(RQ->TasksPerNode);
    if (bmisset(&J->IFlags, kjifMaxTPN))
      Out += '-';
    else if (!bmisset(&J->IFlags, kjifExactTPN))
      Out += '+';
    return SUCCESS;
  case kxaTrig:
    if (TX == nullptr)
      return FAILURE;
    for (int I = 0; I < KMAX_SPECTRIG; I++) {
      if (TX->SpecTrig[I] == nullptr)
        continue;
      if (!Out.empty())
        Out += '%';
      Out += TX->SpecTrig[I];
    }
    return SUCCESS;
  case kxaTrigNamespace: {
    char *NS = nullptr;
    kdynamic_attr_t *const *DA = &J->DynAttrs;
    if (KJobGetDynamicAttr(DA, kjaTrigNamespace, &NS, kdfString) == FAILURE || NS == nullptr)
      return FAILURE;
    Out = NS;
    // The getter hands over an allocated string, which is released once it has been copied.
    free(NS);
    return Out.empty() ? FAILURE : SUCCESS;
  }
  case kxaTRL:
    return (RQ == nullptr) ? FAILURE : KJRMXTRLText(J, RQ, Out);
  case kxaTTC:
    Out = std::to_string(J->TotalTaskCount);
    return SUCCESS;
  case kxaUMask: {
    char Buf[32];
    // The leading 0 marks the number as octal: a mask of 18 is written as "022".
    snprintf(Buf, sizeof(Buf), "0%o", static_cast<unsigned>(J->Env.UMask));
    Out = Buf;
    return SUCCESS;
  }
  case kxaSPriority:
    Out = std::to_string(J->SystemPrio);
    return SUCCESS;
  case kxaVariables:
    // The variables are joined with ';', and KRMXToString then splits them at the same character
    // into one assignment each.
    KUHTToStringDelim(&J->Variables, Out, ";");
    return SUCCESS;
  case kxaVMUsage:
    if (RQ == nullptr || RQ->VMUsagePolicy == kvmupNONE)
      return SUCCESS;
    Out = KVMUsagePolicy[RQ->VMUsagePolicy];
    return SUCCESS;
  case kxaWCRequeue:
    Out = KJRMXBool(bmisset(&J->IFlags, kjifWCRequeue));
    return SUCCESS;
  case kxaWCKey: {
    void *V = nullptr;
    if (KUHTGet(&J->Variables, "wckey", &V, nullptr) == SUCCESS && V != nullptr)
      Out = static_cast<const char *>(V);
    return SUCCESS;
  }
  default:
    return FAILURE;
  }
}

// A ';' ends an attribute in the extension string, so a list must repeat the keyword for each
// piece: "a=1;b=2" becomes two assignments, each starting with the attribute's name. The result is
// appended to Out without a final ';'.
int KRMXAttrValListSplitKString(std::string &Out, int Attr, const char *ValList)
{
  if (ValList == nullptr || Attr <= kxaNONE || Attr >= kxaLAST)
    return SUCCESS;
  bool First = true;
  for (const std::string &Piece : KJRMXSplit(ValList, ";")) {
    if (!First)
      Out += ';';
    Out += std::string(KRMXAttr[Attr]) + "=" + Piece;
    First = false;
  }
  return SUCCESS;
}

// Appends to Out, each attribute followed by ';'; the final one does no harm, as splitting drops
// empty items.
int KRMXToString(const kjob_t *J, std::string &Out, const kbitmap_t *BM)
{
  if (J == nullptr)
    return SUCCESS;
  std::string V;
  for (int A = 1; A < kxaLAST; A++) {
    // Without a bitmap everything except kxaFlags is written, because kxaJobFlags gives the same
    // text and the flags would appear twice. With a bitmap the caller decides alone.
    if ((BM != nullptr) ? !bmisset(BM, A) : (A == kxaFlags))
      continue;
    if (KRMXAttrToString(J, A, V) == FAILURE || V.empty())
      continue;
    if (A == kxaSignal || A == kxaVariables)
      KRMXAttrValListSplitKString(Out, A, V.c_str());
    else
      Out += std::string(KRMXAttr[A]) + "=" + V;
    Out += ';';
  }
  return SUCCESS;
}

// Required features come first, joined by '|' or ',' according to their mode; excluded ones follow
// with '!'. Required a and b, with c and d excluded under kclAND, give "a,b,!c&!d".
int KRMXFeaturesToString(const kreq_t *RQ, std::string &Out)
{
  Out.clear();
  if (RQ == nullptr)
    return FAILURE;
  KNodeFeaturesToString((RQ->ReqFMode == kclOR) ? '|' : ',', &RQ->ReqFBM, Out);
  std::string Excl;
  KNodeFeaturesToString(',', &RQ->ExclFBM, Excl);
  bool First = true;
  for (const std::string &F : KJRMXSplit(Excl, ",")) {
    // The first excluded feature needs a comma only if required ones stand before it.
    if (First)
      Out += Out.empty() ? "!" : ",!";
    else
      Out += (RQ->ExclFMode == kclAND) ? "&!" : ",!";
    Out += F;
    First = false;
  }
  return SUCCESS;
}

int KRMXPrefToString(const kpref_t *Pref, std::string &Out)
{
  Out.clear();
  if (Pref == nullptr)
    return FAILURE;
  std::string F;
  KNodeFeaturesToString(',', &Pref->FeatureBM, F);
  // Without features or variables the text stays empty, so that no bare "PREF()" is written for
  // the job.
  if (F.empty() && Pref->Variables == nullptr)
    return SUCCESS;
  Out = "PREF(";
  for (const std::string &Name : KJRMXSplit(F, ","))
    Out += "FEATURE:" + Name + ",";
  for (const kln_t *L = Pref->Variables; L != nullptr; L = L->Next)
    if (L->Name != nullptr)
      Out += std::string("VARIABLE:") + L->Name + ",";
  Out += ")";
  return SUCCESS;
}
