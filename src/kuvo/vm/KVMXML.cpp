// Virtual machines: attributes, XML, displays and metrics (include/KVMXML.h).
#include "KVMXML.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "KGEvent.h"
#include "KGEventProcess.h"
#include "KGMetric.h"
#include "KJobFind.h"
#include "KLog.h"
#include "KTList.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KULL.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KVM.h"
#include "KVMDir.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// -- numbers

// Reads a signed integer (base 0: "0x" hexadecimal, leading "0" octal) within [Lo, Hi].
static bool __KVMReadLong(const char *Text, int Base, long long Lo, long long Hi, long long *Out)
{
  if (Text == nullptr)
    return false;
  // Blanks are skipped by hand so that text made of blanks alone is recognized as empty below.
  while (*Text == ' ' || *Text == '\t')
    Text++;
  if (*Text == '\0')
    return false;
  // strtoll reports overflow through errno but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char *End = nullptr;
  const long long N = strtoll(Text, &End, Base);
  if (errno != 0 || End == Text)
    return false;
  while (*End == ' ' || *End == '\t' || *End == '\n')
    End++;
  // The whole text must be used up, apart from trailing blanks and newlines: "12 " is read as 12,
  // while "12MB" is refused. Out is not written on failure.
  if (*End != '\0' || N < Lo || N > Hi)
    return false;
  *Out = N;
  return true;
}

// Logs the refused value and returns FAILURE, so that a setter can return this call directly and
// leave its field unchanged.
static int __KVMBadNumber(const kvm_t *V, KVMAttrEnum A, const char *Text)
{
  KLOG(3, fSTRUCT, klWARNING, "VM '%s': value '%s' of %s is not a number in range - ignored\n",
       V->VMID, (Text != nullptr) ? Text : "", KVMAttr[A]);
  return FAILURE;
}

// The range given to the reader is that of int, so the cast below loses nothing. Base 0 accepts
// "0x10" as 16; base 10 does not.
static int __KVMSetInt(const kvm_t *V, KVMAttrEnum A, const char *Text, int Base, int *Dst)
{
  long long N = 0;
  if (!__KVMReadLong(Text, Base, INT_MIN, INT_MAX, &N))
    return __KVMBadNumber(V, A, Text);
  *Dst = static_cast<int>(N);
  return SUCCESS;
}

// Times are stored unsigned, so a negative number is refused instead of turning into a huge time.
static int __KVMSetTime(const kvm_t *V, KVMAttrEnum A, const char *Text, unsigned long *Dst)
{
  long long N = 0;
  if (!__KVMReadLong(Text, 10, 0, LLONG_MAX, &N))
    return __KVMBadNumber(V, A, Text);
  *Dst = static_cast<unsigned long>(N);
  return SUCCESS;
}

// -- aliases, variables, metrics, triggers

static int __KVMSetAlias(kvm_t *V, const char *Text, KObjectSetModeEnum Mode)
{
  // Empty text is accepted for kClear, where nothing is then changed, and is an error in the other
  // modes.
  if (Text == nullptr || Text[0] == '\0')
    return (Mode == kClear) ? SUCCESS : FAILURE;
  // Alias names are unique in KNetworkAliasesHT: one already there, whichever object holds it, is
  // refused before the machine's own list is touched.
  if (Mode != kClear) {
    if (KUHTGet(&KNetworkAliasesHT, Text, nullptr, nullptr) == SUCCESS)
      return FAILURE;
    kvoid_t *A = new kvoid_t{};
    A->Ptr = V;
    snprintf(A->Name, sizeof(A->Name), "%s", V->VMID);
    A->PtrType = kxoxVM;
    // The table holds the pointer after a successful add; on failure the entry is still ours to
    // delete.
    if (KUHTAdd(&KNetworkAliasesHT, Text, A, nullptr, nullptr) == FAILURE) {
      delete A;
      return FAILURE;
    }
  }
  if (Mode == kClear || Mode == kSet) {
    kln_t *Iter = nullptr;
    while (KULLIterate(V->Aliases, &Iter) == SUCCESS) {
      // For kSet, the entry for Text was added just above, so it must survive the removal of the
      // old aliases.
      if (Iter->Name == nullptr || strcmp(Iter->Name, Text) == 0)
        continue;
      void *O = nullptr;
      // The entry is freed only if it points back to this machine, so an alias held by another
      // object stays in place.
      if (KUHTGet(&KNetworkAliasesHT, Iter->Name, &O, nullptr) == SUCCESS && O != nullptr &&
          static_cast<kvoid_t *>(O)->Ptr == V) {
        delete static_cast<kvoid_t *>(O);
        KUHTRemove(&KNetworkAliasesHT, Iter->Name, nullptr);
      }
    }
    KULLFree(&V->Aliases, nullptr);
  }
  if (Mode != kSet && Mode != kAdd)
    return SUCCESS;
  return KULLAdd(&V->Aliases, Text, nullptr, nullptr, nullptr);
}

// Reads the form that KVMAToString writes: "a:1+b" sets a to "1" and b to an empty value. kSet
// empties the map first, kAdd overwrites variables of the same name, and the other modes erase the
// one variable that Text names.
static int __KVMSetVariables(kvm_t *V, const char *Text, KObjectSetModeEnum Mode)
{
  if (Mode == kSet)
    V->Variables.clear();
  if (Mode != kSet && Mode != kAdd) {
    if (Text != nullptr)
      V->Variables.erase(Text);
    return SUCCESS;
  }
  if (Text == nullptr)
    return SUCCESS;
  // strtok_r writes into the text it splits, so it works on a copy.
  std::string Copy(Text);
  char *Ptr = nullptr;
  for (char *E = strtok_r(Copy.data(), "+", &Ptr); E != nullptr; E = strtok_r(nullptr, "+", &Ptr)) {
    std::string Entry;
    for (const char *C = E; *C != '\0'; C++)
      if (*C != '"')
        Entry += *C;
    // The first colon separates name and value, so "path:x:y" gives path the value "x:y". Without
    // a colon the whole entry is the name.
    const size_t Colon = Entry.find(':');
    std::string Name = Entry.substr(0, Colon);
    if (Name.size() > KMAX_LINE - 1)
      Name.resize(KMAX_LINE - 1);
    if (Name.empty())
      continue;
    V->Variables[Name] = (Colon == std::string::npos) ? "" : Entry.substr(Colon + 1);
  }
  return SUCCESS;
}

// Takes items such as "temp=40,load:3", with either separator. An item lacking a name or a value
// is skipped, and one refused by KVMSetGMetric does not stop the rest.
static int __KVMSetGMetrics(kvm_t *V, const char *Text)
{
  if (Text == nullptr)
    return SUCCESS;
  std::string Copy(Text);
  char *Ptr = nullptr;
  for (char *Item = strtok_r(Copy.data(), ", \t\n", &Ptr); Item != nullptr;
       Item = strtok_r(nullptr, ", \t\n", &Ptr)) {
    char *Sep = strpbrk(Item, "=:");
    if (Sep == nullptr || Sep == Item || Sep[1] == '\0')
      continue;
    *Sep = '\0';
    // kAdd registers a metric name not seen before; the index is then checked, because the
    // registry may have no room.
    const int GM = KUMAGetIndex(keGMetrics, Item, kAdd);
    if (GM > 0 && GM < KSched.M[kxoxGMetric])
      KVMSetGMetric(V, GM, Sep + 1);
  }
  return SUCCESS;
}

// Links T to the machine, making the list on first use. A trigger already in the list is not added
// a second time.
static void __KVMAddTrigPtr(kvm_t *V, ktrig_t *T)
{
  if (V->T == nullptr) {
    V->T = new karray_t{};
    KUArrayListCreate(V->T, sizeof(ktrig_t *), 4);
  }
  for (int I = 0; I < V->T->NumItems; I++)
    if (KTListGet(V->T, I) == T)
      return;
  KUArrayListAppendPtr(V->T, T);
}

// Creates triggers from their text form and initializes the valid ones. NT collects those made by
// this call and is freed on both ways out; EMsg is emptied first, so old text is not taken for a
// new error.
int KVMAddTriggers(kvm_t *V, const char *Text, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (V == nullptr || Text == nullptr)
    return FAILURE;
  karray_t NT{};
  KUArrayListCreate(&NT, sizeof(ktrig_t *), 4);
  if (KTrigDirLoadString(&V->T, Text, TRUE, FALSE, kxoxVM, V->VMID, &NT, EMsg) == FAILURE) {
    KUArrayListFree(&NT);
    return FAILURE;
  }
  for (int I = 0; I < NT.NumItems; I++) {
    ktrig_t *T = KTListGet(&NT, I);
    if (T == nullptr || KTrigIsValid(T) == FALSE)
      continue;
    KTrigDirInitialize(T, TRUE);
    __KVMAddTrigPtr(V, T);
  }
  KUArrayListFree(&NT);
  return SUCCESS;
}

// -- setter

int KVMSetAttr(kvm_t *V, KVMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum Mode)
{
  if (V == nullptr)
    return FAILURE;
  // Value is the text itself cast to void **, not a pointer to a pointer; callers such as
  // KVMFromXML cast it the same way. It may be null, which the cases below handle one by one.
  const char *Text = reinterpret_cast<const char *>(Value);
  switch (AIndex) {
  case kvmaActiveOS:
  case kvmaNextOS: {
    // A name not yet known is added to the table. Index 0 means no entry, and then the former
    // system is kept.
    const int I = KUMAGetIndex(keOpsys, Text, kAdd);
    if (I != 0)
      ((AIndex == kvmaActiveOS) ? V->ActiveOS : V->NextOS) = I;
    return SUCCESS;
  }
  case kvmaADisk: return __KVMSetInt(V, AIndex, Text, 0, &V->ARes.Disk);
  case kvmaAMem: return __KVMSetInt(V, AIndex, Text, 0, &V->ARes.Mem);
  case kvmaAProcs: {
    int N = 0;
    if (__KVMSetInt(V, AIndex, Text, 0, &N) == FAILURE)
      return FAILURE;
    // Processors count as available just in the states listed; in others the amount becomes 0. The
    // result depends on the state at the time of the call, so the state has to be set first for a
    // nonzero amount to be kept.
    switch (V->State) {
    case knsIdle: case knsBusy: case knsActive: case knsDraining: case knsFlush:
    case knsReserved: case knsUp: V->ARes.Procs = N; break;
    default: V->ARes.Procs = 0; break;
    }
    return SUCCESS;
  }
  case kvmaCDisk: return __KVMSetInt(V, AIndex, Text, 0, &V->CRes.Disk);
  case kvmaCMem: return __KVMSetInt(V, AIndex, Text, 0, &V->CRes.Mem);
  case kvmaCProcs: return __KVMSetInt(V, AIndex, Text, 0, &V->CRes.Procs);
  case kvmaAlias: return __KVMSetAlias(V, Text, Mode);
  case kvmaCPULoad: {
    if (Text == nullptr)
      return __KVMBadNumber(V, AIndex, Text);
    char *End = nullptr;
    errno = 0;
    const double D = strtod(Text, &End);
    // Text without a number, values out of range, infinities and NaN are refused, as they would
    // spoil later load comparisons.
    if (End == Text || errno != 0 || !std::isfinite(D))
      return __KVMBadNumber(V, AIndex, Text);
    V->CPULoad = D;
    return SUCCESS;
  }
  case kvmaDescription: V->Description = (Text != nullptr) ? Text : ""; return SUCCESS;
  case kvmaEffectiveTTL:
  case kvmaSpecifiedTTL: {
    long long N = 0;
    if (!__KVMReadLong(Text, 10, LONG_MIN, LONG_MAX, &N))
      return __KVMBadNumber(V, AIndex, Text);
    if (AIndex == kvmaSpecifiedTTL) {
      V->SpecifiedTTL = N;
    } else {
      // A changed lifetime clears the mark that a warning was given, so one can be given for the
      // new end. Reporting the same value again leaves the mark alone.
      if (V->EffectiveTTL != N)
        bmunset(&V->IFlags, kvmifTTLWarned);
      V->EffectiveTTL = N;
    }
    return SUCCESS;
  }
  // The list replaces the whole set: flags not named are cleared, and null text clears them all.
  // Names match without regard to case, and unknown ones are ignored.
  case kvmaFlags: {
    kbitmap_t New{};
    if (Text != nullptr) {
      std::string Copy(Text);
      char *Ptr = nullptr;
      for (char *F = strtok_r(Copy.data(), ",[] \t\n", &Ptr); F != nullptr;
           F = strtok_r(nullptr, ",[] \t\n", &Ptr)) {
        for (int I = 1; KVMFlags[I] != nullptr; I++)
          if (strcasecmp(KVMFlags[I], F) == 0)
            bmset(&New, I);
      }
    }
    V->Flags = New;
    return SUCCESS;
  }
  case kvmaGMetric: return __KVMSetGMetrics(V, Text);
  case kvmaID: snprintf(V->VMID, sizeof(V->VMID), "%s", (Text != nullptr) ? Text : ""); return SUCCESS;
  case kvmaLastMigrateTime: return __KVMSetTime(V, AIndex, Text, &V->LastMigrationTime);
  case kvmaLastSubState: V->LastSubState = (Text != nullptr) ? Text : ""; return SUCCESS;
  case kvmaLastSubStateMTime: return __KVMSetTime(V, AIndex, Text, &V->LastSubStateMTime);
  case kvmaMigrateCount: return __KVMSetInt(V, AIndex, Text, 10, &V->MigrationCount);
  case kvmaStartTime: return __KVMSetTime(V, AIndex, Text, &V->StartTime);
  case kvmaSubState: V->SubState = (Text != nullptr) ? Text : ""; return SUCCESS;
  case kvmaTrigger:
    // A resource manager's report must not attach triggers, which run with the server's
    // rights; administrators use KVMAddTriggers, the checkpoint restores "trig" children.
    if (Format != kdfString)
      return SUCCESS;
    KLOG(3, fSTRUCT, klWARNING, "VM '%s': trigger attribute refused\n", V->VMID);
    return FAILURE;
  case kvmaVariables: return __KVMSetVariables(V, Text, Mode);
  // Attributes that cannot be set this way, such as the container node or the power state, are
  // accepted and ignored. KVMFromXML can therefore pass on whatever was saved.
  default: return SUCCESS;
  }
}

// -- renderer

static void __KVMRes(int Amount, const kbitmap_t *DModes, char *Buf, int Size)
{
  // A negative amount is shown in verbose mode alone. Otherwise Buf stays empty, and KVMToXML then
  // leaves the attribute out.
  if (Amount >= 0 || (DModes != nullptr && bmisset(DModes, kcmVerbose) == TRUE))
    snprintf(Buf, Size, "%d", Amount);
}

static const char *__KVMOSName(int I)
{
  // Indexes outside the attribute table, and 0 for no system, give an empty name instead of a read
  // out of bounds.
  if (I <= 0 || I >= KMAX_ATTR)
    return "";
  return KAList[keOpsys][I];
}

// Writes the metrics as a comma list with two decimals, "temp=40.00,load=3.00" in user mode and
// with colons otherwise. __KVMSetGMetrics reads both forms.
int KVMGMetricAToString(kgmetric_t *const *GM, char *Buf, int BufSize, const kbitmap_t *DModes)
{
  if (Buf == nullptr)
    return FAILURE;
  // A size below 1 stands for KMAX_LINE, so a caller passing 0 must supply a buffer of that
  // length.
  if (BufSize < 1)
    BufSize = KMAX_LINE;
  Buf[0] = '\0';
  if (GM == nullptr)
    return SUCCESS;
  std::string Out;
  const bool User = (DModes != nullptr && bmisset(DModes, kcmUser) == TRUE);
  for (int I = 1; I < KSched.M[kxoxGMetric] && I < KGMetric.Size; I++) {
    // Metrics are registered without gaps, so the first unnamed slot ends the search.
    if (KGMetric.Name == nullptr || KGMetric.Name[I] == nullptr || KGMetric.Name[I][0] == '\0')
      break;
    // A metric without samples has no meaningful load and is left out.
    if (GM[I] == nullptr || GM[I]->SampleCount == 0)
      continue;
    if (!Out.empty())
      Out += ",";
    KUStringAppendF(Out, User ? "%s=%.2f" : "%s:%.2f", KGMetric.Name[I], GM[I]->IntervalLoad);
  }
  snprintf(Buf, BufSize, "%s", Out.c_str());
  return SUCCESS;
}

// Renders one attribute into Buf. A value that is unset or has no case here gives an empty string
// and still SUCCESS, so callers must look at Buf to see whether there is something to show.
int KVMAToString(const kvm_t *V, KVMAttrEnum AIndex, char *Buf, int BufSize,
                 const kbitmap_t *DModes)
{
  if (Buf == nullptr)
    return FAILURE;
  if (BufSize < 1)
    BufSize = KMAX_LINE;
  Buf[0] = '\0';
  if (V == nullptr)
    return FAILURE;
  switch (AIndex) {
  case kvmaActiveOS:
    if (V->ActiveOS != 0)
      snprintf(Buf, BufSize, "%s", __KVMOSName(V->ActiveOS));
    break;
  case kvmaADisk: __KVMRes(V->ARes.Disk, DModes, Buf, BufSize); break;
  case kvmaAMem: __KVMRes(V->ARes.Mem, DModes, Buf, BufSize); break;
  case kvmaAProcs: __KVMRes(V->ARes.Procs, DModes, Buf, BufSize); break;
  case kvmaCDisk: __KVMRes(V->CRes.Disk, DModes, Buf, BufSize); break;
  case kvmaCMem: __KVMRes(V->CRes.Mem, DModes, Buf, BufSize); break;
  case kvmaCProcs: __KVMRes(V->CRes.Procs, DModes, Buf, BufSize); break;
  case kvmaDDisk: __KVMRes(V->DRes.Disk, DModes, Buf, BufSize); break;
  case kvmaDMem: __KVMRes(V->DRes.Mem, DModes, Buf, BufSize); break;
  case kvmaDProcs: __KVMRes(V->DRes.Procs, DModes, Buf, BufSize); break;
  case kvmaAlias: {
    std::string Out;
    KULLToKString(V->Aliases, FALSE, ",", Out);
    snprintf(Buf, BufSize, "%s", Out.c_str());
    break;
  }
  case kvmaCPULoad: snprintf(Buf, BufSize, "%f", V->CPULoad); break;
  case kvmaContainerNode:
    if (V->N != nullptr)
      snprintf(Buf, BufSize, "%s", V->N->Name);
    break;
  case kvmaDescription: snprintf(Buf, BufSize, "%s", V->Description.c_str()); break;
  case kvmaEffectiveTTL: snprintf(Buf, BufSize, "%ld", V->EffectiveTTL); break;
  case kvmaSpecifiedTTL: snprintf(Buf, BufSize, "%ld", V->SpecifiedTTL); break;
  case kvmaFlags: {
    std::string Out;
    // Joined with commas, which the kvmaFlags case of KVMSetAttr splits again.
    for (int I = 1; I < kvmfLAST; I++) {
      if (bmisset(&V->Flags, I) == FALSE)
        continue;
      if (!Out.empty())
        Out += ",";
      Out += KVMFlags[I];
    }
    snprintf(Buf, BufSize, "%s", Out.c_str());
    break;
  }
  case kvmaGMetric: return KVMGMetricAToString(V->GMetric, Buf, BufSize, DModes);
  case kvmaID: snprintf(Buf, BufSize, "%s", V->VMID); break;
  case kvmaLastMigrateTime:
    if (V->LastMigrationTime != 0)
      snprintf(Buf, BufSize, "%lu", V->LastMigrationTime);
    break;
  case kvmaLastSubState: snprintf(Buf, BufSize, "%s", V->LastSubState.c_str()); break;
  case kvmaLastSubStateMTime:
    if (V->LastSubStateMTime != 0)
      snprintf(Buf, BufSize, "%lu", V->LastSubStateMTime);
    break;
  case kvmaLastUpdateTime:
    if (V->UpdateTime != 0)
      snprintf(Buf, BufSize, "%lu", V->UpdateTime);
    break;
  case kvmaMigrateCount:
    if (V->MigrationCount > 0)
      snprintf(Buf, BufSize, "%d", V->MigrationCount);
    break;
  case kvmaNetAddr: snprintf(Buf, BufSize, "%s", V->NetAddr.c_str()); break;
  case kvmaNextOS:
    // Shown just while a change of system is outstanding; once the active system matches, there is
    // nothing to report.
    if (V->NextOS > 0 && V->NextOS != V->ActiveOS)
      snprintf(Buf, BufSize, "%s", __KVMOSName(V->NextOS));
    break;
  case kvmaOSList:
    if (V->OSList != nullptr) {
      std::string Out;
      // The list ends at the entry whose AIndex is 0.
      for (const knodea_s *O = V->OSList; O->AIndex != 0; O++) {
        if (!Out.empty())
          Out += ",";
        Out += __KVMOSName(O->AIndex);
      }
      snprintf(Buf, BufSize, "%s", Out.c_str());
    }
    break;
  case kvmaPowerIsEnabled:
    // An unknown power state reads as TRUE; kpowOff alone gives FALSE.
    snprintf(Buf, BufSize, "%s", (V->PowerState == kpowOff) ? "FALSE" : "TRUE");
    break;
  case kvmaPowerState:
    if (V->PowerState != kpowNONE)
      snprintf(Buf, BufSize, "%s", KPowerState[V->PowerState]);
    break;
  case kvmaStartTime: snprintf(Buf, BufSize, "%lu", V->StartTime); break;
  case kvmaState:
    if (V->State != knsNONE)
      snprintf(Buf, BufSize, "%s", KNodeState[V->State]);
    break;
  case kvmaSubState:
    // While the machine is initializing, a substate containing "pbs" is shown as "rminitializing";
    // the stored text does not change.
    if (bmisset(&V->Flags, kvmfInitializing) == TRUE && V->SubState.find("pbs") != std::string::npos)
      snprintf(Buf, BufSize, "rminitializing");
    else
      snprintf(Buf, BufSize, "%s", V->SubState.c_str());
    break;
  case kvmaTrackingJob:
    if (V->TrackingJ != nullptr)
      snprintf(Buf, BufSize, "%s", V->TrackingJ->Name);
    break;
  // Same form as __KVMSetVariables reads, for example "a:1+b"; a variable without a value is
  // written without the colon.
  case kvmaVariables: {
    std::string Out;
    for (const auto &[Name, Val] : V->Variables) {
      if (!Out.empty())
        Out += "+";
      Out += Name;
      if (!Val.empty())
        Out += ":" + Val;
    }
    snprintf(Buf, BufSize, "%s", Out.c_str());
    break;
  }
  default: break;
  }
  return SUCCESS;
}

// -- XML

static const KVMAttrEnum __KVMDefaultXML[] = {
  kvmaActiveOS, kvmaADisk, kvmaAlias, kvmaAMem, kvmaAProcs, kvmaCDisk, kvmaCMem, kvmaCProcs,
  kvmaCPULoad, kvmaContainerNode, kvmaDDisk, kvmaDMem, kvmaDProcs, kvmaDescription,
  kvmaEffectiveTTL, kvmaFlags, kvmaGMetric, kvmaID, kvmaLastMigrateTime, kvmaLastSubState,
  kvmaLastSubStateMTime, kvmaLastUpdateTime, kvmaMigrateCount, kvmaNetAddr, kvmaNextOS,
  kvmaOSList, kvmaPowerIsEnabled, kvmaPowerState, kvmaProvData, kvmaSpecifiedTTL,
  kvmaStartTime, kvmaState, kvmaSubState, kvmaVariables, kvmaLAST};

int KVMToXML(const kvm_t *V, kxml_t *E, const KVMAttrEnum *AList)
{
  if (V == nullptr || E == nullptr)
    return FAILURE;
  // A list passed by the caller must end with kvmaLAST, as the default one does.
  if (AList == nullptr)
    AList = __KVMDefaultXML;
  kbitmap_t Modes{};
  bmset(&Modes, kcmXML);
  char Buf[KMAX_LINE];
  for (int I = 0; AList[I] != kvmaLAST; I++) {
    // Empty values are omitted, so a missing attribute means unset. The default list's
    // kvmaProvData has no case in KVMAToString and is therefore skipped here.
    if (KVMAToString(V, AList[I], Buf, sizeof(Buf), &Modes) == FAILURE || Buf[0] == '\0')
      continue;
    // Variables become child elements, one for each name. Buf serves just to tell that there are
    // some, so values longer than Buf are not cut here.
    if (AList[I] != kvmaVariables) {
      KXMLSetAttr(E, KVMAttr[AList[I]], Buf, kdfString);
      continue;
    }
    kxml_t *VE = nullptr;
    KXMLAddChild(E, "Variables", nullptr, &VE);
    for (const auto &[Name, Val] : V->Variables) {
      kxml_t *C = nullptr;
      KXMLAddChild(VE, "Variable", Val.c_str(), &C);
      KXMLSetAttr(C, "name", Name.c_str(), kdfString);
    }
  }
  if (V->GEventsList != nullptr)
    KGEventListToXML(E, V->GEventsList);
  if (V->T != nullptr) {
    for (int I = 0; I < V->T->NumItems; I++) {
      ktrig_t *T = KTListGet(V->T, I);
      if (T == nullptr || KTrigIsReal(T) == FALSE)
        continue;
      kxml_t *C = nullptr;
      if (KXMLCreateE(&C, "trig") == FAILURE)
        continue;
      // Once added, the child belongs to E; if either step fails it is still ours and must be
      // destroyed.
      if (KTrigDirToXML(T, C, nullptr) == FAILURE || KXMLAddE(E, C) == FAILURE)
        KXMLDestroyE(&C);
    }
  }
  kln_t *Iter = nullptr;
  // Action holds job names, not pointers. A job that has gone, or that is not a system job, is
  // skipped.
  while (KULLIterate(V->Action, &Iter) == SUCCESS) {
    kjob_t *J = nullptr;
    if (Iter->Name == nullptr || KJobFind(Iter->Name, &J, kjsmExtended) == FAILURE ||
        J == nullptr || J->System == nullptr)
      continue;
    kxml_t *C = nullptr;
    KXMLAddChild(E, "action", nullptr, &C);
    KXMLSetAttr(C, "id", J->Name, kdfString);
    KXMLSetAttr(C, "type", KSysJobType[J->System->JobType], kdfString);
    // -1 stands for no known start. An active job gives its real start, a waiting one the start of
    // its reservation, and with neither the attribute is left out.
    long Start = -1;
    if (J->State == kjsStarting || J->State == kjsRunning)
      Start = static_cast<long>(J->StartTime);
    else if (J->Rsv != nullptr)
      Start = static_cast<long>(J->Rsv->StartTime);
    if (Start >= 0)
      KXMLSetAttr(C, "starttime", &Start, kdfLong);
    long Duration = J->SpecWCLimit[0];
    KXMLSetAttr(C, "duration", &Duration, kdfLong);
    // For a provisioning job, ICPVar1 holds the index of the operating system to install.
    if (J->System->JobType == ksjtOSProvision)
      KXMLSetAttr(C, "os", __KVMOSName(J->System->ICPVar1), kdfString);
  }
  if (V->TrackingJ != nullptr)
    KXMLSetAttr(E, "TrackingJob", V->TrackingJ->Name, kdfString);
  return SUCCESS;
}

// A "trig" child: the trigger of that id, restored and linked to V.
static void __KVMTriggerFromXML(kvm_t *V, const kxml_t *C)
{
  // The id is what the trigger is created under, so an element without one cannot be restored.
  std::string TID;
  if (KXMLGetAttrKString(C, "TID", nullptr, TID) == FAILURE || TID.empty())
    return;
  ktrig_t *T = nullptr;
  if (KTrigDirAdd(TID.c_str(), nullptr, &T) == FAILURE || T == nullptr)
    return;
  KTrigDirFromXML(T, C);
  // Owner type, id and pointer are set after the XML is read, so they refer to this machine
  // whatever was saved, and before the trigger is initialized.
  T->OType = kxoxVM;
  KUStrDup(&T->OID, V->VMID);
  T->O = V;
  KTrigDirInitialize(T, FALSE);
  __KVMAddTrigPtr(V, T);
}

// Restores a machine from the XML that KVMToXML writes. Attribute results are not checked: a bad
// value is logged by its setter and leaves that field alone while the rest is still restored.
int KVMFromXML(kvm_t *V, const kxml_t *E)
{
  if (V == nullptr || E == nullptr)
    return FAILURE;
  for (int I = 0; I < E->ACount; I++) {
    const char *Name = E->AName[I];
    const char *Val = (E->AVal[I] != nullptr) ? E->AVal[I] : "";
    int A = 0;
    // Finds the attribute's index by name, starting at 1; a name not in the table stops at the
    // null end and is skipped.
    for (A = 1; KVMAttr[A] != nullptr; A++)
      if (strcmp(KVMAttr[A], Name) == 0)
        break;
    if (KVMAttr[A] == nullptr)
      continue;
    // The setter takes one alias for a call. They are added one by one with kAdd, since kSet would
    // drop the previous alias each time.
    if (A == kvmaAlias) {
      std::string Copy(Val);
      char *Ptr = nullptr;
      for (char *P = strtok_r(Copy.data(), ",", &Ptr); P != nullptr; P = strtok_r(nullptr, ",", &Ptr))
        KVMSetAttr(V, kvmaAlias, reinterpret_cast<void **>(P), kdfString, kAdd);
      continue;
    }
    if (A == kvmaState) {
      // The state is restored as saved; the reports of the managers take over from there.
      KVMSetState(V, knsNONE, Val);
      continue;
    }
    KVMSetAttr(V, static_cast<KVMAttrEnum>(A), reinterpret_cast<void **>(const_cast<char *>(Val)),
               kdfString, kSet);
  }
  // Children come after the attributes because a restored trigger copies V->VMID, which the
  // attributes have set by then.
  for (int I = 0; I < E->CCount; I++) {
    const kxml_t *C = E->C[I];
    if (C == nullptr || C->Name == nullptr)
      continue;
    if (strcmp(C->Name, "trig") == 0)
      __KVMTriggerFromXML(V, C);
    else if (strcasecmp(C->Name, "Variables") == 0)
      KVMVarsFromXML(V, C);
    else if (strcasecmp(C->Name, "action") == 0)
      KVMActionFromXML(V, C);
  }
  return SUCCESS;
}

// Reports the first event that has a time as a "failuredetails" element, which the caller then
// owns. Id is looked up only if V is null. FAILURE also covers a machine with nothing to report,
// with EP left null.
int KVMFailuresToXML(const kvm_t *V, const char *Id, kxml_t **EP)
{
  if (EP == nullptr)
    return FAILURE;
  *EP = nullptr;
  if (V == nullptr) {
    kvm_t *F = nullptr;
    if (Id == nullptr || KVMFind(Id, &F) == FAILURE)
      return FAILURE;
    V = F;
  }
  if (V->GEventsList == nullptr)
    return FAILURE;
  kgevent_iter_t It{};
  KGEventIterInit(&It);
  kgevent_obj_t *G = nullptr;
  while (KGEventItemIterate(V->GEventsList, nullptr, &G, &It) == SUCCESS) {
    if (G == nullptr || G->GEventMTime == 0)
      continue;
    if (KXMLCreateE(EP, "failuredetails") == FAILURE)
      return FAILURE;
    KXMLSetVal(*EP, G->GEventMsg.c_str(), kdfString);
    return SUCCESS;
  }
  return FAILURE;
}

// Describes the change the machine is waiting for, if there is one. FAILURE with a null EP
// therefore also means that nothing is pending; on success the caller owns the element.
int KVMToPendingActionXML(const kvm_t *V, kxml_t **EP)
{
  if (EP != nullptr)
    *EP = nullptr;
  if (V == nullptr || EP == nullptr)
    return FAILURE;
  const char *Kind = nullptr;
  // A change of system takes precedence over a power change. The latter is pending for 3600
  // seconds after PowerMTime: with 10000 there, it is reported up to 13599 and no longer at 13600.
  if (V->NextOS != 0 && V->NextOS != V->ActiveOS)
    Kind = "vmosprovision";
  else if ((V->PowerSelectState == kpowOff || V->PowerSelectState == kpowOn) &&
           V->PowerSelectState != V->PowerState && static_cast<unsigned long>(KSched.Time) < V->PowerMTime + 3600)
    Kind = (V->PowerSelectState == kpowOn) ? "vmpoweron" : "vmpoweroff";
  if (Kind == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "paction") == FAILURE)
    return FAILURE;
  char Id[KMAX_LINE];
  // Power actions use the time of the last system request too, so without such a request the id
  // ends in "-0".
  snprintf(Id, sizeof(Id), "%s-%lu", V->VMID, V->LastOSModRequestTime);
  KXMLSetAttr(E, "pactionid", Id, kdfString);
  KXMLSetAttr(E, "sched", KSched.Name, kdfString);
  KXMLSetAttr(E, "type", Kind, kdfString);
  if (V->LastOSModRequestTime != 0) {
    long T = static_cast<long>(V->LastOSModRequestTime);
    KXMLSetAttr(E, "starttime", &T, kdfLong);
  }
  // Without a configured provisioning time, 600 is given; power actions use the same limit.
  long D = (KSched.DefProvDuration != 0) ? KSched.DefProvDuration : 600;
  KXMLSetAttr(E, "maxduration", &D, kdfLong);
  if (V->N != nullptr)
    KXMLSetAttr(E, "hostlist", V->N->Name, kdfString);
  KXMLSetAttr(E, "state", "Running", kdfString);
  if (!V->LastSubState.empty())
    KXMLSetAttr(E, "substate", V->LastSubState.c_str(), kdfString);
  kxml_t *C = nullptr;
  KXMLAddChild(E, Kind, nullptr, &C);
  KXMLSetAttr(C, "vmid", V->VMID, kdfString);
  if (strcmp(Kind, "vmosprovision") == 0)
    KXMLSetAttr(C, "targetos", __KVMOSName(V->NextOS), kdfString);
  kxml_t *F = nullptr;
  // Failure details are optional: when there are none, F stays null and the action is returned
  // without them.
  if (V->GEventsList != nullptr && KVMFailuresToXML(V, nullptr, &F) == SUCCESS)
    KXMLAddE(E, F);
  *EP = E;
  return SUCCESS;
}

int KNodeVMListToXML(const knode_t *N, kxml_t *PE)
{
  if (N == nullptr || PE == nullptr)
    return FAILURE;
  kln_t *Iter = nullptr;
  void *P = nullptr;
  while (KULLIteratePayload(N->VMList, &Iter, &P) == SUCCESS) {
    if (P == nullptr)
      continue;
    kxml_t *C = nullptr;
    KXMLAddChild(PE, "vm", nullptr, &C);
    KVMToXML(static_cast<const kvm_t *>(P), C, nullptr);
  }
  return SUCCESS;
}

// -- displays

int KVMShow(std::string *Out, const kvm_t *V, kbool_t Verbose, kbool_t Indent)
{
  // Text is appended to Out, not assigned, so that KVMShowState can collect several machines in
  // one string.
  if (V == nullptr || Out == nullptr)
    return FAILURE;
  std::string &O = *Out;
  KUStringAppendF(O, "%sVM[%s]  State: %s  ActiveOS: %s\n", (Indent == TRUE) ? "  " : "",
                  V->VMID, KNodeState[V->State], (V->ActiveOS != 0) ? __KVMOSName(V->ActiveOS) : "");
  // When utilization was reported, amounts appear as available/configured, for example "2/4";
  // otherwise the configured ones stand alone.
  if (bmisset(&V->Flags, kvmfUtilizationReported) == TRUE)
    KUStringAppendF(O, "    Procs: %d/%d (CPULoad: %.2f)  Mem: %d/%d MB\n", V->ARes.Procs,
                    V->CRes.Procs, V->CPULoad, V->ARes.Mem, V->CRes.Mem);
  else
    KUStringAppendF(O, "    Procs: %d  Mem: %d MB\n", V->CRes.Procs, V->CRes.Mem);
  if (V->PowerState != kpowNONE || V->PowerSelectState != kpowNONE)
    KUStringAppendF(O, "    PowerState: %s  PowerSelectState: %s\n", KPowerState[V->PowerState],
                    KPowerState[V->PowerSelectState]);
  if (Verbose == TRUE) {
    if (V->N != nullptr)
      KUStringAppendF(O, "    Container node: %s\n", V->N->Name);
    else
      O += "    ALERT: container node is NULL\n";
  }
  if (!V->Variables.empty()) {
    O += "    Variables: ";
    bool First = true;
    for (const auto &[Name, Val] : V->Variables) {
      if (!First)
        O += " ";
      First = false;
      O += Name;
      if (!Val.empty())
        KUStringAppendF(O, "=\"%s\"", Val.c_str());
    }
    O += "\n";
  }
  if (V->EffectiveTTL > 0) {
    char TTL[64];
    KULToTString(V->EffectiveTTL, TTL);
    std::string End;
    // The end is the start plus the lifetime: 1000 with a lifetime of 3600 ends at 4600. A machine
    // with no known start shows its lifetime alone.
    if (V->StartTime != 0) {
      char TBuf[KMAX_NAME];
      const long T = static_cast<long>(V->StartTime) + V->EffectiveTTL;
      KUSNCTime(&T, TBuf);
      End = std::string("Endtime: ") + std::string(TBuf).substr(0, 19);
    }
    KUStringAppendF(O, "    TTL: %s   %s\n", TTL, End.c_str());
  }
  if (V->GEventsList != nullptr && KGEventGetItemCount(V->GEventsList) > 0) {
    O += "    GEvents: ";
    kgevent_iter_t It{};
    KGEventIterInit(&It);
    char *Name = nullptr;
    kgevent_obj_t *G = nullptr;
    while (KGEventItemIterate(V->GEventsList, &Name, &G, &It) == SUCCESS)
      if (G != nullptr)
        KUStringAppendF(O, "%s[%ld]='%s' ", (Name != nullptr) ? Name : "",
                        static_cast<long>(G->GEventMTime), G->GEventMsg.c_str());
    O += "\n";
  }
  if (V->GMetric != nullptr) {
    bool First = true;
    for (int I = 1; I < KSched.M[kxoxGMetric] && I < KGMetric.Size; I++) {
      if (KGMetric.Name == nullptr || KGMetric.Name[I] == nullptr || KGMetric.Name[I][0] == '\0')
        break;
      if (KGMetricSlot(V->GMetric, I) == nullptr || KGMetricSlot(V->GMetric, I)->SampleCount == 0)
        continue;
      // The first metric carries the label and later ones are indented to line up below it.
      KUStringAppendF(O, First ? "    GMetrics: %s:%.2f\n" : "              %s:%.2f\n",
                      KGMetric.Name[I], KGMetricSlot(V->GMetric, I)->IntervalLoad);
      First = false;
    }
  }
  if (V->Aliases != nullptr) {
    char Buf[KMAX_LINE];
    KVMAToString(V, kvmaAlias, Buf, sizeof(Buf), nullptr);
    KUStringAppendF(O, "    Aliases: %s\n", Buf);
  }
  if (Verbose == TRUE && V->T != nullptr && V->T->NumItems > 0) {
    O += "    Triggers:\n";
    std::string TS;
    KTListDirToString(V->T, FALSE, TS);
    if (!TS.empty())
      KUStringAppendF(O, "       %s\n", TS.c_str());
  }
  if (V->TrackingJ != nullptr)
    KUStringAppendF(O, "    TrackingJob: %s\n", V->TrackingJ->Name);
  return SUCCESS;
}

// Appends a short, indented display of the machines on N; a node without machines adds nothing and
// is still a success.
int KVMShowState(const knode_t *N, std::string *Buffer)
{
  if (N == nullptr || Buffer == nullptr)
    return FAILURE;
  kln_t *Iter = nullptr;
  void *P = nullptr;
  while (KULLIteratePayload(N->VMList, &Iter, &P) == SUCCESS)
    if (P != nullptr)
      KVMShow(Buffer, static_cast<const kvm_t *>(P), FALSE, TRUE);
  return SUCCESS;
}

// -- metrics

int KVMSetGMetric(kvm_t *V, int GMIndex, const char *Value)
{
  // Bounded by the metric registry itself: its size is what the object arrays follow.
  if (V == nullptr || Value == nullptr || GMIndex <= 0 || GMIndex >= KGMetric.Size)
    return FAILURE;
  // Makes sure the machine has its metric array before the slot is used; a value refused below
  // leaves the array in place.
  if (KGMetricCreate(&V->GMetric) == FAILURE)
    return FAILURE;
  char *End = nullptr;
  errno = 0;
  const double D = strtod(Value, &End);
  // KGMETRIC_UNSET is refused as a reading because elsewhere, as in NodeIsOvercommitted, it means
  // that there is no value.
  if (End == Value || errno != 0 || !std::isfinite(D) || D == KGMETRIC_UNSET)
    return FAILURE;
  kgmetric_t *M = KGMetricSlot(V->GMetric, GMIndex);
  if (M == nullptr)
    return FAILURE;
  M->IntervalLoad = D;
  // A count above zero is what makes the metric appear in the displays and in the XML.
  M->SampleCount++;
  // An event is raised when the load meets the metric's comparison, and again no sooner than the
  // rearm time: after one at 1000 with a rearm of 300, the next can come at 1300. A threshold of
  // 0.0 means that the metric raises none.
  if (GMIndex < KGMetric.Size && KGMetric.GMetricThreshold != nullptr &&
      KGMetric.GMetricThreshold[GMIndex] != 0.0 &&
      KUDCompare(D, KGMetric.GMetricCmp[GMIndex], KGMetric.GMetricThreshold[GMIndex]) == TRUE &&
      static_cast<unsigned long>(KSched.Time) >= M->EMTime + KGMetric.GMetricReArm[GMIndex]) {
    // Recorded before the event is processed, so a further reading arriving during that work does
    // not raise it again within the rearm time.
    M->EMTime = KSched.Time;
    KGEventProcessGEvent(GMIndex, kxoxVM, V->VMID, nullptr, krelGEvent, Value);
  }
  return SUCCESS;
}

// Replaces machine names in a list by the names of their nodes and keeps the separators: with vm1
// on n1 and vm2 on n2, "vm1:2+vm2:4" becomes "n1:2+n2:4".
int KVMStringToPNString(const char *VMString, std::string *PNString)
{
  if (VMString == nullptr || PNString == nullptr)
    return FAILURE;
  const std::string In(VMString); // the output may be the input
  std::string Out;
  size_t Pos = 0;
  char PrevDelim = '\0';
  bool First = true;
  while (Pos <= In.size()) {
    const size_t End = In.find_first_of(", \t:+", Pos);
    const std::string Tok = In.substr(Pos, (End == std::string::npos) ? std::string::npos : End - Pos);
    if (!Tok.empty()) {
      std::string Name = Tok;
      kvm_t *V = nullptr;
      void *O = nullptr;
      // A token that is not a known machine, such as a count or a node name, or a machine without
      // a node, is copied unchanged.
      if (KSched.VMTable != nullptr && KUHTGet(KSched.VMTable, Tok.c_str(), &O, nullptr) == SUCCESS &&
          (V = static_cast<kvm_t *>(O)) != nullptr && V->N != nullptr)
        Name = V->N->Name;
      if (!First && PrevDelim != '\0')
        Out += PrevDelim;
      Out += Name;
      First = false;
    }
    if (End == std::string::npos)
      break;
    // Within a run of separators the last one wins, so "vm1, vm2" gives "n1 n2". Separators before
    // the first token or after the last are dropped.
    if (!Tok.empty() || First == false)
      PrevDelim = In[End];
    Pos = End + 1;
  }
  *PNString = Out;
  return SUCCESS;
}
