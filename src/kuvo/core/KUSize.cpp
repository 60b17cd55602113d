// Sizes, resource texts and factor lists (see include/KUSize.h).
#include "KUSize.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KString.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Power of two of each unit's size in bytes, by KValModEnum.
static const int __KValModPow2[kvmLAST] = {0, 3, 10, 20, 30, 40, 50, 60, 70, 80};
// Letter written for each unit, by KValModEnum ('\0': none).
static const char __KValModLetter[kvmLAST] = {'\0', '\0', 'K', 'M', 'G', 'T', 'P', 'E', 'Z', 'Y'};
// Letters read after a number: unit of each.
static const struct {
  char Letter;
  KValModEnum Mod;
} __KValModRead[] = {{'b', kvmByte}, {'w', kvmWord}, {'k', kvmKilo},
                     {'m', kvmMega}, {'g', kvmGiga}, {'t', kvmTera}};

static int __Pow2(KValModEnum Mod)
{
  return (Mod >= 0 && Mod < kvmLAST) ? __KValModPow2[Mod] : 0;
}

// Value * 2^Shift (Shift > 0) or Value / 2^-Shift rounded towards minus infinity, clipped to
// the range of long.
static long __Shift(long Value, int Shift)
{
  if (Shift <= 0) {
    if (-Shift >= 63)
      return (Value < 0) ? -1 : 0;
    return Value >> -Shift;
  }
  if (Value == 0)
    return 0;
  if (Shift >= 63)
    return (Value < 0) ? LONG_MIN : LONG_MAX;
  if (Value > (LONG_MAX >> Shift))
    return LONG_MAX;
  if (Value < (LONG_MIN >> Shift))
    return LONG_MIN;
  return (long)((unsigned long)Value << Shift);
}

long KURSpecToL(const char *String, KValModEnum Modifier, KValModEnum DefMod)
{
  if (String == nullptr || String[0] == '\0')
    return 0;

  char *Tail;
  long Value = strtol(String, &Tail, 10);

  if (*Tail == ':') {
    // "H:M[:S]" is a time, not a size.
    // Summed wide and clipped once, like the sizes below: each field is already clipped by
    // strtol, so the sum of three longs scaled by at most 3600 cannot overflow 128 bits.
    char *Tail2;
    long Min = strtol(Tail + 1, &Tail2, 10);
    __int128 Result = (__int128)Value * 3600 + (__int128)Min * 60;
    if (*Tail2 == ':')
      Result += strtol(Tail2 + 1, nullptr, 10);
    if (Result > LONG_MAX)
      return LONG_MAX;
    if (Result < LONG_MIN)
      return LONG_MIN;
    return (long)Result;
  }

  if (strncmp(Tail, "-1", 2) == 0)
    return -1;

  int Shift = -__Pow2(Modifier);

  if (Tail[0] != '\0' && (Tail[1] == 'w' || Tail[1] == 'W'))
    Shift += 3;

  int UnitPow = __Pow2(DefMod);
  for (const auto &R : __KValModRead) {
    if (tolower((unsigned char)Tail[0]) == R.Letter) {
      UnitPow = __Pow2(R.Mod);
      break;
    }
  }
  Shift += UnitPow;

  return __Shift(Value, Shift);
}

// The unit reached after Steps steps up from BaseMod; byte and word reach kilo first.
static int __UnitAfter(KValModEnum BaseMod, int Steps)
{
  if (Steps == 0)
    return BaseMod;
  int From = (BaseMod <= kvmWord) ? kvmKilo - 1 : BaseMod;
  return From + Steps;
}

char *KULToRSpec(long Value, KValModEnum BaseMod, char *Buf)
{
  static thread_local char Scratch[KRSPEC_BUFSIZE];
  char *Out = (Buf != nullptr) ? Buf : Scratch;

  int Steps = 0;
  while (Value >= 10240 && Steps < 6 && __UnitAfter(BaseMod, Steps + 1) < kvmLAST) {
    Value >>= 10;
    Steps++;
  }

  int Unit = __UnitAfter(BaseMod, Steps);
  char Letter = (Value > 0 && Unit >= 0 && Unit < kvmLAST) ? __KValModLetter[Unit] : '\0';

  if (Letter != '\0')
    snprintf(Out, KRSPEC_BUFSIZE, "%ld%c", Value, Letter);
  else
    snprintf(Out, KRSPEC_BUFSIZE, "%ld", Value);
  return Out;
}

char *KUDToRSpec(double Value, KValModEnum BaseMod, char *Buf)
{
  static thread_local char Scratch[KRSPEC_BUFSIZE];
  char *Out = (Buf != nullptr) ? Buf : Scratch;

  int Steps = 0;
  while (Value >= 1000.0 && Steps < 6 && __UnitAfter(BaseMod, Steps + 1) < kvmLAST) {
    Value /= 1000.0;
    Steps++;
  }

  int Unit = __UnitAfter(BaseMod, Steps);
  char Letter = (Value > 0.0 && Unit >= 0 && Unit < kvmLAST) ? __KValModLetter[Unit] : '\0';

  if (Letter == '\0')
    snprintf(Out, KRSPEC_BUFSIZE, "%.2f", Value);
  else if (Value < 100.0)
    snprintf(Out, KRSPEC_BUFSIZE, "%.2f%c", Value, Letter);
  else
    snprintf(Out, KRSPEC_BUFSIZE, "%.1f%c", Value, Letter);
  return Out;
}

long KUExpandKNumber(const char *NumStr)
{
  if (NumStr == nullptr)
    return 0;

  // Blanks first and text after the number are allowed, as before; a number past the
  // 64-bit range, or one that times 1024 would pass it, gives 0 instead of a wrapped value.
  const char *P = NumStr;
  while (isspace(static_cast<unsigned char>(*P)))
    P++;
  bool Kilo = KUStrChr(NumStr, 'K') != nullptr;
  int64_t Min = Kilo ? (INT64_MIN / 1024) : INT64_MIN;
  int64_t Max = Kilo ? (INT64_MAX / 1024) : INT64_MAX;
  int64_t Value = 0;
  const char *Rest = nullptr;
  if (KUParseInt64(P, 10, Min, Max, &Value, &Rest, nullptr) != kunOK)
    return 0;
  return static_cast<long>(Kilo ? Value * 1024 : Value);
}

int *KUIntDup(int Value)
{
  int *Ptr = (int *)KUMalloc(sizeof(int));
  if (Ptr != nullptr)
    *Ptr = Value;
  return Ptr;
}

char *KUUResToString(const kcres_t *R, long WallTime, KFormatModeEnum DisplayMode, char *Buf)
{
  static thread_local std::vector<char> Scratch;

  if (R == nullptr)
    return nullptr;

  char *Out = Buf;
  int OutSize = KMAX_LINE;
  if (Out == nullptr) {
    if (Scratch.empty())
      Scratch.resize(KMAX_BUFFER);
    Out = Scratch.data();
    OutSize = KMAX_BUFFER;
  }

  char *BPtr;
  int BSpace;
  KUSNInit(&BPtr, &BSpace, Out, OutSize);

  const bool AVP = (DisplayMode == kfmAVP);
  const char *Sep = AVP ? ";" : "  ";
  bool Any = false;

  const struct {
    const char *Name;
    int Value;
    bool IsProcs;
  } Res[] = {{"PROCS", R->Procs, true},
             {"MEM", R->Mem, false},
             {"SWAP", R->Swap, false},
             {"DISK", R->Disk, false}};

  for (const auto &Item : Res) {
    if (Item.Value == 0)
      continue;
    if (Any)
      KUSNCat(&BPtr, &BSpace, Sep);
    Any = true;

    if (Item.Value < 0) {
      KUSNPrintF(&BPtr, &BSpace, AVP ? "%s=%s" : "%s: %s", Item.Name, "[ALL]");
      continue;
    }

    long Value = Item.Value;
    if (WallTime > 0)
      Value /= WallTime;

    if (DisplayMode == kfmVerbose)
      KUSNPrintF(&BPtr, &BSpace, "%s: %0.2f", Item.Name, (double)Value / 100.0);
    else if (AVP)
      KUSNPrintF(&BPtr, &BSpace, "%s=%ld", Item.Name, Value);
    else if (Item.IsProcs)
      KUSNPrintF(&BPtr, &BSpace, "%s: %.02f", Item.Name, (double)Value / 100.0);
    else {
      char Tmp[KRSPEC_BUFSIZE];
      KUSNPrintF(&BPtr, &BSpace, "%s: %s", Item.Name, KULToRSpec(Value, kvmMega, Tmp));
    }
  }

  for (int i = 1; i < KGRes.Size && KGRes.Name != nullptr && KGRes.Name[i] != nullptr &&
                  KGRes.Name[i][0] != '\0';
       i++) {
    int Count = R->GenericRes.GetIndexCount(i);
    if (Count <= 0)
      continue;
    if (Any)
      KUSNCat(&BPtr, &BSpace, Sep);
    Any = true;
    KUSNPrintF(&BPtr, &BSpace, AVP ? "gres=%s:%d" : "%s: %d", KGRes.Name[i], Count);
  }

  if (!Any)
    KUSNCat(&BPtr, &BSpace, "[NONE]");

  return Out;
}

int KUResFactorArrayToString(const double *ResFactor, const double *GMetricFactor,
                             std::string &Out)
{
  if (ResFactor == nullptr)
    return FAILURE;

  Out.clear();

  for (int r = 0; r < krlGMetric; r++) {
    if (!(ResFactor[r] > 0.0))
      continue;
    KStringAppendF(Out, "%s%s:%.2f", Out.empty() ? "" : ",", KResLimitType[r], ResFactor[r]);
  }

  if (GMetricFactor != nullptr && KGMetric.Name != nullptr) {
    for (int g = 1; g < KGMetric.Size; g++) {
      if (GMetricFactor[g] == KGMETRIC_NOFACTOR)
        continue;
      KStringAppendF(Out, "%sGMETRIC:%s:%.2f", Out.empty() ? "" : ",",
                     (KGMetric.Name[g] != nullptr) ? KGMetric.Name[g] : "", GMetricFactor[g]);
    }
  }

  return SUCCESS;
}

// A GMETRIC:name:factor item.
static void __ReadGMetricFactor(char *Item, double *ResFactor, double *GMetricFactor)
{
  char *Name = strchr(Item, ':');
  if (Name == nullptr)
    return;
  Name++;
  char *Colon = strchr(Name, ':');
  if (Colon == nullptr || Colon[1] == '\0')
    return;
  *Colon = '\0';

  double Factor = strtod(Colon + 1, nullptr);
  int GIndex = KUMAGetIndex(keGMetrics, Name, kAdd);
  if (GIndex > 0 && GMetricFactor != nullptr) {
    GMetricFactor[GIndex] = Factor;
    ResFactor[krlGMetric] = 1.0;
  }
}

int KUResFactorArrayFromString(char *ResString, double *ResFactor, double *GMetricFactor,
                               kbool_t IsOvercommit, kbool_t BoundValues)
{
  if (ResString == nullptr || ResFactor == nullptr)
    return FAILURE;

  char *TokPtr = nullptr;
  for (char *Item = KUStrTok(ResString, ",", &TokPtr); Item != nullptr;
       Item = KUStrTok(nullptr, ",", &TokPtr)) {
    int RIndex = KUGetIndexCI(Item, KResLimitType, TRUE, 0);
    if (RIndex <= krlNONE)
      continue;

    if (RIndex == krlGMetric) {
      __ReadGMetricFactor(Item, ResFactor, GMetricFactor);
      continue;
    }

    char *Colon = strchr(Item, ':');
    if (Colon == nullptr)
      continue;

    char *End;
    double Factor = strtod(Colon + 1, &End);
    if (End == Colon + 1)
      Factor = 0.0;

    if (BoundValues == TRUE) {
      if (Factor > 1.0)
        Factor = 1.0;
      else if (!(Factor >= 0.0))
        Factor = 0.0;
    }

    if (!(Factor > 0.0))
      continue;

    ResFactor[RIndex] = Factor;
    if (IsOvercommit == TRUE) {
      KSched.ResOvercommitSpecified[0] = TRUE;
      KSched.ResOvercommitSpecified[RIndex] = TRUE;
    }
  }

  return SUCCESS;
}
