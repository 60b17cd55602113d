// Profile validation and the credential profile elements.
#include "KStatValidate.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "KCred.h"
#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KObject.h"
#include "KSchedAttr.h"
#include "KStat.h"
#include "KStatAttr.h"
#include "KDBStats.h"
#include "KStatFile.h"
#include "KStatProfile.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KUMem.h"

namespace {

// The range of one validation, after defaults and bounds.
struct __SVrange_t {
  long S = 0;   // first slot's start
  long E = 0;   // range end
  long Ref = 0; // reference time
  long M = 0;   // local midnight of the reference day
  long P = 0;   // interval duration
  long K = 0;   // capacity of the working series
};

} // namespace

// Fills R from the arguments; FAILURE for an end before the start, no duration or a range
// of too many intervals, before anything is allocated.
static int __SVRange(long Start, long End, long RefTime, int Slots, __SVrange_t *R)
{
  // The duration is copied once, so the range checks, the slot arithmetic and the comparison with
  // the day files share one value. It must be at least 1 because the code below divides by it.
  R->P = KStat.P.IStatDuration;
  if (R->P < 1 || Slots < 1 || Slots > KSTAT_MAX_PROFILE_SLOTS)
    return FAILURE;
  // A negative reference time means the scheduler's current time; zero is taken as a real time.
  R->Ref = (RefTime < 0) ? KSched.Time : RefTime;
  // Midnight of the reference day is the border between the two sources: days before it are read
  // from files, later intervals come from memory.
  if (KUGetPeriodRange(R->Ref, 0, kpDay, &R->M, nullptr, nullptr) == FAILURE)
    return FAILURE;
  // The two defaults use different tests: a start below 1 becomes midnight, while an end becomes
  // the reference time only when negative. An end of 0 is taken literally.
  R->S = (Start < 1) ? R->M : Start;
  R->E = (End < 0) ? R->Ref : End;
  if (R->E < R->S)
    return FAILURE;
  long Span = (R->E - R->S) / R->P;
  if (Span > KSTAT_MAX_PROFILE_SLOTS)
    return FAILURE;
  // Day files are read whole even when the range starts at midday, so one full day of intervals is
  // added to the span. With P = 1800, a range from noon yesterday to midnight has a Span of 24 and
  // K = 48 + 24 = 72.
  R->K = 86400 / R->P + Span;
  if (R->K > KSTAT_MAX_PROFILE_SLOTS)
    return FAILURE;
  return SUCCESS;
}

// These overloads let the templates below treat credential and node intervals alike, although the
// two records hold their start time in different integer types.
static long __SVStart(const kust_t *S)
{
  return S->StartTime;
}

static long __SVStart(const knust_t *S)
{
  return static_cast<long>(S->StartTime);
}

static void __SVSetStart(kust_t *S, long T)
{
  S->StartTime = T;
}

static void __SVSetStart(knust_t *S, long T)
{
  S->StartTime = static_cast<unsigned long>(T);
}

// The DAY file of Day's day as a tree (owned by the caller), or null when it is missing or
// does not parse.
static kxml_t *__SVLoadDay(long Day)
{
  char Suffix[64];
  if (KStatGetFName(Day, Suffix, sizeof(Suffix)) == FAILURE)
    return nullptr;
  // The directory and the period type are joined without a separator, so StatDir has to bring its
  // own.
  std::string Name = std::string(KStat.StatDir) + KCalPeriodType[kpDay] + "." + Suffix;
  // Only a statistics file the server wrote is read (owner, mode, no link).
  // (A refused file is logged by the check.)
  char *Text = KFULoadStateFile(Name.c_str(), 0, nullptr, nullptr, nullptr);
  if (Text == nullptr)
    return nullptr;
  kxml_t *Root = nullptr;
  const int RC = KXMLFromLocalString(&Root, Text);
  // The text is released whether or not parsing worked, which leaves the tree as the one thing the
  // caller must destroy.
  KUFree(&Text);
  if (RC == FAILURE)
    return nullptr;
  return Root;
}

// The first child of Root named Elem whose first attribute is Name (any when Name is null
// or empty); borrowed.
static kxml_t *__SVFindObject(const kxml_t *Root, const char *Elem, const char *Name)
{
  for (int I = 0; I < Root->CCount; I++) {
    kxml_t *C = Root->C[I];
    if (C == nullptr || C->Name == nullptr || strcmp(C->Name, Elem) != 0)
      continue;
    if (Name == nullptr || Name[0] == '\0')
      return C;
    // The value of the first attribute is compared without looking at that attribute's name. This
    // relies on the identifier being written first, as __SVObjectToXML does with "ID".
    if (C->ACount > 0 && C->AVal[0] != nullptr && strcmp(C->AVal[0], Name) == 0)
      return C;
  }
  return nullptr;
}

static bool __SVDurationAgrees(const kxml_t *P, long Dur)
{
  // V stays 0 when nothing is read, and 0 counts as disagreement. A day recorded with another
  // interval length is left out, since its values would not fall on this range's slots.
  long V = 0;
  if (KXMLGetAttrF(P, "SpecDuration", nullptr, &V, kdfLong, 0) == FAILURE)
    return false;
  return V != 0 && V == Dur;
}

// The values of one attribute of a DAY file, expanded; empty when the list does not expand
// within the room of one day's intervals.
static std::vector<std::string> __SVExpand(const char *Val, bool IsStart, long Dur)
{
  std::vector<std::string> Out;
  // The room is 32 characters for each interval of a day, with two to spare, plus the text itself.
  // For Dur = 1800 that is (48 + 2) * 32 = 1600 bytes and the length of Val with its terminator.
  size_t Room = static_cast<size_t>(86400 / Dur + 2) * 32 + strlen(Val) + 1;
  std::vector<char> Buf(Room);
  // The expanders work in place, so they get a copy and the tree's own text stays as it was.
  memcpy(Buf.data(), Val, strlen(Val) + 1);
  int RC = SUCCESS;
  // Start times go through their own expander, which needs the duration; other lists are expanded
  // only when they hold a '*', and otherwise are split as they stand.
  if (IsStart)
    RC = KStatPStarttimeExpand(Buf.data(), static_cast<int>(Room), Dur);
  else if (strchr(Val, '*') != nullptr)
    RC = KStatPExpand(Buf.data(), static_cast<int>(Room));
  if (RC == FAILURE)
    return Out;
  const char *P = Buf.data();
  // Empty fields are kept because a value's position is its slot: "5,,7" gives three values, and 7
  // stays in the third place.
  while (true) {
    const char *C = strchr(P, ',');
    Out.emplace_back(P, (C != nullptr) ? static_cast<size_t>(C - P) : strlen(P));
    if (C == nullptr)
      break;
    P = C + 1;
  }
  return Out;
}

// The working series while days are read: a temporary array of K slots.
template <typename T> struct __SVwork_t {
  T **A = nullptr;
  int Count = 0;
  KStatObjectEnum Kind;
  explicit __SVwork_t(KStatObjectEnum K) : Kind(K) {}
  // Frees the working series on whichever path __SVValidate leaves by, including a copy that fails
  // halfway. Whatever is put into A must therefore be owned by it.
  ~__SVwork_t()
  {
    if (A != nullptr)
      KStatPDestroy(&A, Kind, -1);
  }
};

// Stores the values of attribute A (sub-index Sub) from slot Base on; StartTime values
// become the slots' start. Grows W.Count.
template <typename T>
static void __SVFill(__SVwork_t<T> &W, long K, int Base, int A, int Sub, bool IsStart, bool IsCount,
                   const std::vector<std::string> &Vals)
{
  for (size_t J = 0; J < Vals.size(); J++) {
    // Each attribute of a day starts again at the same Base, so its J-th value meets the J-th
    // values of the others in one interval. With Base = 48, the third value goes to slot 50.
    long Slot = Base + static_cast<long>(J);
    // Values past the capacity are dropped, which keeps the writes inside the array of K slots.
    if (Slot >= K)
      break;
    // R refers to the array cell itself, so KStatCreate puts the new interval straight into the
    // series.
    void *&R = reinterpret_cast<void *&>(W.A[Slot]);
    if (R == nullptr) {
      if (KStatCreate(&R, W.Kind) == FAILURE)
        return;
      // The interval end passed here is a provisional start time; it is replaced when the day's
      // StartTime list is read, before or after the other attributes.
      KStatPInit(R, W.Kind, static_cast<int>(Slot), KStat.P.IStatEnd);
    }
    // Count follows the highest slot reached, so an attribute with a shorter list does not shrink
    // the series.
    if (Slot + 1 > W.Count)
      W.Count = static_cast<int>(Slot + 1);
    // Values of the interval count still create their slots but are not stored in them.
    if (IsStart)
      __SVSetStart(static_cast<T *>(R), strtol(Vals[J].c_str(), nullptr, 10));
    else if (!IsCount)
      KStatSetAttr(R, W.Kind, A, Vals[J].c_str(), Sub, kdfString, kSet);
  }
}

// One credential "Profile" element of a DAY file into W from slot Base.
static void __SVReadCredDay(__SVwork_t<kust_t> &W, const kxml_t *P, long K, long Dur, int Base,
                          const kbitmap_t *Filter)
{
  for (int I = 0; I < P->ACount; I++) {
    const char *Name = P->AName[I];
    const char *Val = P->AVal[I];
    if (Val == nullptr)
      continue;
    int A = 0;
    // Index 0 stands for "not found", so the search starts at 1 and unknown attributes are passed
    // over.
    for (int J = 1; J < kstaLAST && KStatAttr[J] != nullptr; J++)
      if (strcmp(KStatAttr[J], Name) == 0) {
        A = J;
        break;
      }
    if (A == 0)
      continue;
    // StartTime gets past the filter even when the caller did not ask for it, because __SVAlign
    // places intervals by their start.
    if (Filter != nullptr && A != kstaStartTime && !bmisset(Filter, A))
      continue;
    __SVFill(W, K, Base, A, 0, A == kstaStartTime, A == kstaIStatCount,
           __SVExpand(Val, A == kstaStartTime, Dur));
  }
}

// One node "Profile" element of a DAY file into W from slot Base.
static void __SVReadNodeDay(__SVwork_t<knust_t> &W, const kxml_t *P, long K, long Dur, int Base)
{
  for (int I = 0; I < P->ACount; I++) {
    const char *Name = P->AName[I];
    const char *Val = P->AVal[I];
    if (Val == nullptr)
      continue;
    int A = KUGetIndex2(Name, KNodeStatType, 0);
    if (A <= 0)
      continue;
    int Sub = 0;
    const char *Dot = strchr(Name, '.');
    // These four kinds hold several values per interval, and the text after the dot says which one
    // is meant. Without that text there is no sub-index to store under, so the attribute is
    // skipped.
    if (A == knstAGRes || A == knstCGRes || A == knstDGRes || A == knstGMetric) {
      if (Dot == nullptr || Dot[1] == '\0')
        continue;
      Sub = KUMAGetIndex((A == knstGMetric) ? keGMetrics : keGRes, Dot + 1, kAdd);
      if (Sub <= 0)
        continue;
    }
    __SVFill(W, K, Base, A, Sub, A == knstSTARTTIME, A == knstIStatCount,
           __SVExpand(Val, A == knstSTARTTIME, Dur));
  }
}

// Copies into Out one interval per slot: the source interval that starts exactly at the
// slot's time, else a new empty one. The source is consumed only forward.
template <typename T>
static int __SVAlign(T *const *Src, int SrcCount, T **Out, int Slots, const __SVrange_t &R,
                   KStatObjectEnum Kind)
{
  // J moves forward through both loops, so the source must be in ascending order of start. With S
  // = 1000 and P = 600 the slots are 1000, 1600 and 2200; sources starting at 1000, 1300 and 2200
  // fill the first and third slots, 1300 is passed over, and the second slot gets an empty
  // interval.
  int J = 0;
  for (int I = 0; I < Slots; I++) {
    long T0 = R.S + static_cast<long>(I) * R.P;
    while (J < SrcCount && (Src[J] == nullptr || __SVStart(Src[J]) < T0))
      J++;
    void *New = nullptr;
    if (J < SrcCount && __SVStart(Src[J]) == T0) {
      if (KStatPCopy(&New, Src[J], Kind) == FAILURE)
        return FAILURE;
      J++;
    } else {
      if (KStatCreate(&New, Kind) == FAILURE)
        return FAILURE;
      KStatPInit(New, Kind, I, T0);
    }
    if (Out[I] != nullptr) {
      void *Old = Out[I];
      KStatFree(&Old, Kind);
    }
    Out[I] = static_cast<T *>(New);
  }
  return SUCCESS;
}

// The shared steps of both validations once the arguments are checked: reads the past days
// (through Read) when the range starts before today or before the first interval in memory,
// appends today's intervals, and aligns.
template <typename T, typename ReadFn>
static int __SVValidate(T *S, T **Out, int Slots, const __SVrange_t &R, KStatObjectEnum Kind,
                      ReadFn Read)
{
  // The recorded count is capped by the array's capacity, so the loops below cannot run past the
  // end of IStat.
  int Own = (S->IStatCount < KStatPCapacity(reinterpret_cast<void *const *>(S->IStat)))
                ? S->IStatCount
                : KStatPCapacity(reinterpret_cast<void *const *>(S->IStat));
  // Besides a start before midnight, a start earlier than the first interval in memory also
  // selects the path that builds a working series.
  bool Past = R.S < R.M || (Own > 0 && S->IStat[0] != nullptr && R.S < __SVStart(S->IStat[0]));
  if (!Past) {
    // When memory covers the range, the live intervals are aligned directly and no temporary
    // series is needed.
    int N = (Own < R.K) ? Own : static_cast<int>(R.K);
    return __SVAlign(S->IStat, N, Out, Slots, R, Kind);
  }

  __SVwork_t<T> W(Kind);
  if (KStatPArrayNew(reinterpret_cast<void ***>(&W.A), static_cast<int>(R.K)) == FAILURE)
    return FAILURE;
  // D keeps the time of day of the start, which is enough to name one file per day. A start 25
  // hours before midnight gives 23:00 two days back and 23:00 yesterday, so two files are read. A
  // start at or after midnight reads none.
  for (long D = R.S; D < R.M; D += 86400) {
    kxml_t *Root = __SVLoadDay(D);
    // A day without a usable file is no error: its slots find no source interval and __SVAlign
    // gives them empty ones.
    if (Root == nullptr)
      continue;
    // The current count is passed as Base, so a day's intervals are appended behind those of the
    // days before it. Reading in date order keeps the series sorted for __SVAlign.
    Read(W, Root, W.Count);
    KXMLDestroyE(&Root);
  }
  if (R.E > R.M) {
    int I = 0;
    // Intervals from before midnight are skipped here, since the day files supply that part of the
    // range and the series would otherwise hold them twice.
    while (I < Own && (S->IStat[I] == nullptr || __SVStart(S->IStat[I]) < R.M))
      I++;
    for (; W.Count < R.K && I < Own && S->IStat[I] != nullptr && __SVStart(S->IStat[I]) <= R.E;
         I++) {
      // The live intervals are copied because W frees what it holds when this function returns.
      void *Copy = nullptr;
      if (KStatPCopy(&Copy, S->IStat[I], Kind) == FAILURE)
        return FAILURE;
      W.A[W.Count++] = static_cast<T *>(Copy);
    }
  }
  return __SVAlign(W.A, W.Count, Out, Slots, R, Kind);
}

int KStatValidatePData(KXMLOTypeEnum OType, const char *OName, kust_t *S, kust_t **Out,
                       long Start, long End, long RefTime, kbool_t Discovery, int Slots,
                       const kbitmap_t *AFilter)
{
  // Discovery writes no intervals, so in that mode S and Out may be null, as they are in the call
  // from __SVCredProfile.
  if (Discovery != TRUE && (S == nullptr || Out == nullptr)) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  // OType is used as an index into KXO further down, so it has to be a real object type.
  if (OType <= kxoNONE || OType >= kxoLAST)
    return FAILURE;
  __SVrange_t R;
  if (__SVRange(Start, End, RefTime, Slots, &R) == FAILURE)
    return FAILURE;
  // In discovery mode the day files before midnight are handed one by one to KCredDoDiscovery, and
  // the function returns without looking at S or Out.
  if (Discovery == TRUE) {
    for (long D = R.S; D < R.M; D += 86400) {
      kxml_t *Root = __SVLoadDay(D);
      if (Root == nullptr)
        continue;
      KCredDoDiscovery(Root, OType);
      KXMLDestroyE(&Root);
    }
    return SUCCESS;
  }
  // An object without a series is a success that leaves Out untouched. The caller has to expect
  // null slots then, as __SVObjectToXML does by testing the first one.
  if (S->IStat == nullptr)
    return SUCCESS;
  // __SVAlign writes Out[0] to Out[Slots - 1], so the caller's array must have been made with at
  // least that capacity.
  if (Slots > KStatPCapacity(reinterpret_cast<void *const *>(Out)))
    return FAILURE;

  const char *Elem = KXO[OType];
  // The reader adds nothing for a day in which the object or its profile is absent or the duration
  // differs. It captures by reference, which is fine while it is used inside this call.
  auto Read = [&](__SVwork_t<kust_t> &W, const kxml_t *Root, int Base) {
    const kxml_t *O = __SVFindObject(Root, Elem, OName);
    kxml_t *P = nullptr;
    if (O == nullptr || KXMLGetChild(O, "Profile", nullptr, &P) == FAILURE ||
        !__SVDurationAgrees(P, R.P))
      return;
    __SVReadCredDay(W, P, R.K, R.P, Base, AFilter);
  };
  return __SVValidate(S, Out, Slots, R, ksoCred, Read);
}

int KStatValidateNPData(const knode_t *N, knust_t *S, knust_t **Out, long Start, long End,
                        long RefTime, int Slots)
{
  if (N == nullptr || S == nullptr || Out == nullptr)
    return FAILURE;
  __SVrange_t R;
  if (__SVRange(Start, End, RefTime, Slots, &R) == FAILURE)
    return FAILURE;
  if (S->IStat == nullptr)
    return SUCCESS;
  if (Slots > KStatPCapacity(reinterpret_cast<void *const *>(Out)))
    return FAILURE;

  auto Read = [&](__SVwork_t<knust_t> &W, const kxml_t *Root, int Base) {
    const kxml_t *O = __SVFindObject(Root, KXO[kxoNode], N->Name);
    kxml_t *P = nullptr, *SE = nullptr;
    if (O == nullptr)
      return;
    // The profile may lie directly below the node or one level deeper inside its "stats" element;
    // the direct place is tried first.
    if (KXMLGetChild(O, "Profile", nullptr, &P) == FAILURE &&
        (KXMLGetChild(O, "stats", nullptr, &SE) == FAILURE ||
         KXMLGetChild(SE, "Profile", nullptr, &P) == FAILURE))
      return;
    if (!__SVDurationAgrees(P, R.P))
      return;
    __SVReadNodeDay(W, P, R.K, R.P, Base);
  };
  return __SVValidate(S, Out, Slots, R, ksoNode, Read);
}

// -- credential profile elements

// The statistics of a credential profile element, in their order.
static const int __SVProfileList[] = {
    kstaDuration, kstaTANC, kstaTAPC, kstaTJC, kstaTNJC, kstaTQT, kstaMQT, kstaTRT, kstaTET,
    kstaTDSA, kstaTDSU, kstaIDSU, kstaTMSA, kstaTMSD, kstaTMSU, kstaTPSR, kstaTPSE, kstaTPSD,
    kstaTPSU, kstaTJA, kstaTNJA, kstaTXF, kstaTNXF, kstaMXF, kstaTBP, kstaMBP, kstaTQM,
    kstaStartTime, kstaIStatCount, kstaIStatDuration, kstaGCEJobs, kstaGCIJobs, kstaGCAJobs,
    kstaGPHAvl, kstaGPHUtl, kstaGPHDed, kstaGPHSuc, kstaMinEff, kstaMinEffIteration, kstaTNC,
    kstaTPC, kstaTQJC, kstaTQPH, kstaTSubmitJC, kstaTSubmitPH, kstaTStartJC, kstaTStartPC,
    kstaTStartQT, kstaTStartXF, kstaIC, kstaQOSCredits, kstaTNL, kstaTNM, kstaGMetric, 0};

// Objects with an empty or placeholder name get no element. "DEFAULT" is left out as well, except
// for QOS, where it is reported like any other name.
static bool __SVSkipped(KXMLOTypeEnum OType, const char *Name)
{
  if (Name == nullptr || Name[0] == '\0')
    return true;
  for (const char *H : {"[NONE]", "[ALL]", "ALL", "NOGROUP"})
    if (strcmp(Name, H) == 0)
      return true;
  return OType != kxoQOS && strcmp(Name, "DEFAULT") == 0;
}

static void __SVPut(kxml_t *E, const std::string &Name, const std::string &V, bool AsChild)
{
  if (V.empty())
    return;
  if (AsChild)
    KXMLAddChild(E, Name.c_str(), V.c_str(), nullptr);
  else
    KXMLSetAttr(E, Name.c_str(), V.c_str(), kdfString);
}

// The statistics of a series into the profile element P.
static void __SVRender(kxml_t *P, void *const *A, int Count, int Only, const kbitmap_t *Filter,
                     bool Summary, bool AsChild)
{
  std::string V;
  // Text leaves its result in V, which __SVPut then writes out; the summary flag picks between one
  // summarised value and the list of the whole series.
  auto Text = [&](int Attr, int Sub) {
    if (Summary)
      KStatPToSummaryString(A, ksoCred, Count, Attr, Sub, V);
    else
      KStatPToString(A, ksoCred, Count, Attr, Sub, V);
  };
  for (const int *L = __SVProfileList; *L != 0; L++) {
    int Attr = *L;
    // A positive Only limits the output to one statistic, while 0 means no such limit.
    if (Only > 0 && Attr != Only)
      continue;
    if (KStatIsProfileAttr(ksoCred, Attr) == FALSE)
      continue;
    if (Filter != nullptr && Attr != kstaStartTime && !bmisset(Filter, Attr))
      continue;
    if (Attr == kstaGMetric) {
      // Generic metrics are numbered from 1 and each gets its own "GMetric.<name>" entry. The loop
      // ends at the first index without a name.
      for (int I = 1; I < KGMetric.Size && KGMetric.Name != nullptr && KGMetric.Name[I] != nullptr &&
                      KGMetric.Name[I][0] != '\0';
           I++) {
        Text(Attr, I);
        __SVPut(P, std::string("GMetric.") + KGMetric.Name[I], V, AsChild);
      }
      continue;
    }
    Text(Attr, 0);
    __SVPut(P, KStatAttr[Attr], V, AsChild);
  }
}

// The element of one object; FAILURE (logged) when its intervals cannot be had.
static int __SVObjectToXML(KXMLOTypeEnum OType, const char *Name, kust_t *S, const __SVrange_t &R,
                         int Slots, int Only, const kbitmap_t *Filter, bool Summary,
                         bool AsChild, kxml_t *PE)
{
  // E belongs to this function until KXMLAddE hands it to PE, so each failure path after its
  // creation destroys it.
  kxml_t *E = nullptr, *P = nullptr;
  if (KXMLCreateE(&E, KXO[OType]) == FAILURE)
    return FAILURE;
  KXMLSetAttr(E, "ID", Name, kdfString);
  KXMLAddChild(E, Summary ? "stats" : "Profile", nullptr, &P);
  if (P == nullptr) {
    KXMLDestroyE(&E);
    return FAILURE;
  }
  int Dur = (KStat.P.IStatDuration < 1) ? 1800 : KStat.P.IStatDuration;
  KXMLSetAttr(P, "Count", &S->IStatCount, kdfInt);
  KXMLSetAttr(P, "MaxCount", &KStat.P.MaxIStatCount, kdfInt);
  KXMLSetAttr(P, "SpecDuration", &Dur, kdfInt);

  kdb_t *DB = nullptr;
  KSchedGetAttr(ksaDBHandle, kdfOther, reinterpret_cast<void **>(&DB), 0);
  // With a database the intervals come from there, and neither the day files nor the series in
  // memory are consulted.
  if (DB != nullptr && DB->DBType != kdbNONE) {
    kust_t Tmp{};
    char EMsg[KMAX_LINE] = "";
    bool IsSched = (OType == kxoSched);
    // The scheduler has no rows under its own type here: its statistics are asked for as kxoPar
    // with the name "ALL".
    if (KDBReadGeneralStatsRange(DB, &Tmp, IsSched ? kxoPar : OType, IsSched ? "ALL" : Name,
                                 R.P, R.S, R.E, EMsg) == FAILURE) {
      KStatPDestroy(&Tmp.IStat, ksoCred, -1);
      KLOGEVENT(KWM_DATABASE_STATS);
      KXMLDestroyE(&E);
      return FAILURE;
    }
    if (Tmp.IStat != nullptr && Tmp.IStat[0] != nullptr)
      __SVRender(P, reinterpret_cast<void *const *>(Tmp.IStat), Tmp.IStatCount, Only, Filter,
               Summary, AsChild);
    KStatPDestroy(&Tmp.IStat, ksoCred, -1);
    KXMLAddE(PE, E);
    return SUCCESS;
  }

  kust_t **Series = nullptr;
  // The test stops at the first failure, so validation does not run without an array. The resolved
  // R.Ref is passed on rather than a negative time, so a moving clock cannot shift the range
  // between the two steps.
  if (KStatPArrayNew(reinterpret_cast<void ***>(&Series), Slots) == FAILURE ||
      KStatValidatePData(OType, Name, S, Series, R.S, R.E, R.Ref, FALSE, Slots, Filter) ==
          FAILURE) {
    KStatPDestroy(&Series, ksoCred, -1);
    KLOGEVENT(KWM_VALID_STAT_DATA);
    KXMLDestroyE(&E);
    return FAILURE;
  }
  // A null first slot means the object had no series; its element is still added, with the count
  // and duration attributes but no values.
  if (Series[0] != nullptr)
    __SVRender(P, reinterpret_cast<void *const *>(Series), Slots, Only, Filter, Summary, AsChild);
  KStatPDestroy(&Series, ksoCred, -1);
  KXMLAddE(PE, E);
  return SUCCESS;
}

static int __SVCredProfile(KXMLOTypeEnum OType, const char *OName, const char *SName, long Start,
                         long End, long RefTime, const kbitmap_t *AFilter, kbool_t Summary,
                         kbool_t IsClient, kxml_t *PE, bool MayDiscover)
{
  if (PE == nullptr || KStat.P.IStatDuration < 1 || OType <= kxoNONE || OType >= kxoLAST)
    return FAILURE;
  // The range is checked before anything is made: an end before the start or too many
  // intervals are refused.
  __SVrange_t R;
  // The defaults are resolved here as in __SVRange because the number of slots, which that
  // function takes as an argument, depends on them.
  long Ref = (RefTime < 0) ? KSched.Time : RefTime;
  long M = 0;
  if (KUGetPeriodRange(Ref, 0, kpDay, &M, nullptr, nullptr) == FAILURE)
    return FAILURE;
  long S = (Start < 1) ? M : Start;
  long E = (End < 0) ? Ref : End;
  if (E < S || (E - S) / KStat.P.IStatDuration + 1 > KSTAT_MAX_PROFILE_SLOTS)
    return FAILURE;
  // Both ends of the range get a slot, hence the + 1: from 3600 to 7200 with a duration of 1800
  // gives 2 + 1 = 3 slots, at 3600, 5400 and 7200.
  int Slots = static_cast<int>((E - S) / KStat.P.IStatDuration + 1);
  if (__SVRange(S, E, Ref, Slots, &R) == FAILURE)
    return FAILURE;

  int Only = (SName != nullptr) ? KUGetIndexCI(SName, KStatAttr, FALSE, 0) : 0;
  bool AsChild = IsClient == TRUE && KSched.ReportProfileStatsAsChild == TRUE;

  // Runs before the cursor and the iterator are set up. Its result is ignored, so failed discovery
  // does not stop the report.
  if (MayDiscover && KSched.CredDiscovery == TRUE)
    KStatValidatePData(OType, nullptr, nullptr, nullptr, S, E, Ref, TRUE, Slots, AFilter);

  // The scheduler is one object: its cursor and end are the scheduler record.
  bool IsSched = (OType == kxoSched);
  void *Cursor = IsSched ? static_cast<void *>(&KSched) : KSched.T[OType];
  void *Last = IsSched ? static_cast<void *>(&KSched) : KSched.E[OType];
  if (Cursor == nullptr)
    return SUCCESS;
  khashiter_t Iter;
  KUHTIterInit(&Iter);
  char *Name = nullptr;
  void *O;
  while ((O = KOGetNextObject(&Cursor, OType, Last, &Iter, &Name)) != nullptr) {
    if (__SVSkipped(OType, Name))
      continue;
    // The comparison must stay after __SVSkipped, which has already turned away a null Name.
    if (OName != nullptr && OName[0] != '\0' && strcmp(OName, Name) != 0)
      continue;
    void *C = nullptr;
    if (KOGetComponent(O, OType, &C, kxoxStats) == FAILURE || C == nullptr)
      continue;
    // The first object that fails ends the walk with FAILURE; elements added to PE before it stay
    // there.
    if (__SVObjectToXML(OType, Name, static_cast<kust_t *>(C), R, Slots, Only, AFilter,
                      Summary == TRUE, AsChild, PE) == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}

int KCredProfileToXML(KXMLOTypeEnum OType, const char *OName, const char *SName, long Start,
                      long End, long RefTime, const kbitmap_t *AFilter, kbool_t Summary,
                      kbool_t IsClient, kxml_t *PE)
{
  return __SVCredProfile(OType, OName, SName, Start, End, RefTime, AFilter, Summary, IsClient, PE,
                       true);
}

int KCredProfileToXMLShared(KXMLOTypeEnum OType, const char *OName, const char *SName,
                            long Start, long End, long RefTime, const kbitmap_t *AFilter,
                            kbool_t Summary, kbool_t IsClient, kxml_t *PE)
{
  // The shared lock is held for the whole walk, so a writer that takes it exclusively waits until
  // the report is built. Discovery is switched off on this path. The calling thread must not
  // already hold the same lock, since std::shared_mutex is not recursive.
  std::shared_lock<std::shared_mutex> Hold(KStatRecordLock());
  return __SVCredProfile(OType, OName, SName, Start, End, RefTime, AFilter, Summary, IsClient, PE,
                       false);
}
