// Node allocation priority functions: the parser and the text form (see include/KNPrio.h).
#include "KNPrio.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "KMB.h"
#include "KUKeyword.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KNPRIO_MAXNAME 1024 // characters of a bracketed name

namespace {

// Entries of the per-resource and per-metric arrays: the larger of the configured table
// size and the registry's, so every index the registry hands out fits.
int __GResSlots()
{
  return (KSched.M[kxoxGRes] > KGRes.Size) ? KSched.M[kxoxGRes] : KGRes.Size;
}
int __GMetricSlots()
{
  return (KSched.M[kxoxGMetric] > KGMetric.Size) ? KSched.M[kxoxGMetric] : KGMetric.Size;
}

// Stores V at Index of *Array (Slots entries, allocated zeroed on first use); false when the
// index does not fit or memory is short.
bool __StoreAt(double **Array, int *Size, int Slots, int Index, double V)
{
  if (*Array == nullptr) {
    if (Slots <= 0)
      return false;
    *Array = new (std::nothrow) double[(size_t)Slots]();
    if (*Array == nullptr)
      return false;
    *Size = Slots;
  }
  if (Index < 0 || Index >= *Size)
    return false;
  (*Array)[Index] = V;
  return true;
}

// The component whose keyword Text begins with (table order, any case), or knpcNONE.
int __Component(const char *Text)
{
  for (int C = 1; C < knpcLAST; C++)
    if (strncasecmp(Text, KNPComp[C], strlen(KNPComp[C])) == 0)
      return C;
  return knpcNONE;
}

// Reads "[name]" at *PP into Name; on success *PP is past "]".
bool __Bracketed(const char **PP, std::string *Name)
{
  const char *P = *PP;
  if (*P != '[')
    return false;
  const char *End = strchr(P + 1, ']');
  if (End == nullptr || End - P - 1 > KNPRIO_MAXNAME || End == P + 1)
    return false;
  Name->assign(P + 1, (size_t)(End - P - 1));
  *PP = End + 1;
  return true;
}

// Resolves the bracketed name of an expanded component; -1 when it cannot be.
int __Resolve(int C, const std::string &Name)
{
  switch (C) {
  case knpcFeature: {
    const int F = KNodeFeatureGetIndex(Name.c_str(), kAdd);
    return (F > 0 && F < KMAX_NPRIOFEATURE) ? F : -1;
  }
  case knpcGMetric: {
    const int M = KUMAGetIndex(keGMetrics, Name.c_str(), kAdd);
    return (M > 0) ? M : -1;
  }
  case knpcAGRes:
  case knpcCGRes: {
    if (strcasecmp(Name.c_str(), "any") == 0)
      return 0;
    const int G = KUMAGetIndex(keGRes, Name.c_str(), kAdd);
    return (G > 0) ? G : -1;
  }
  case knpcArch: {
    const int A = KUMAGetIndex(keArch, Name.c_str(), kAdd);
    return (A > 0) ? A : -1;
  }
  default:
    return -1;
  }
}

void __Store(knprio_t *R, int C, int Index, double V)
{
  switch (C) {
  case knpcFeature:
    R->FValues[Index] = V;
    R->CW[C] = 1.0;
    return;
  case knpcGMetric:
    if (__StoreAt(&R->GMValues, &R->GMSize, __GMetricSlots(), Index, V))
      R->CW[C] = 1.0;
    return;
  case knpcAGRes:
    if (__StoreAt(&R->AGRValues, &R->AGRSize, __GResSlots(), Index, V))
      R->CW[C] = 1.0;
    return;
  case knpcCGRes:
    if (__StoreAt(&R->CGRValues, &R->CGRSize, __GResSlots(), Index, V))
      R->CW[C] = 1.0;
    return;
  case knpcArch:
    R->AIndex = Index;
    R->CW[C] = V;
    return;
  default:
    R->CW[C] = V;
  }
}

} // namespace

int KProcessNAPrioF(knprio_t **PP, const char *Text)
{
  if (PP == nullptr || Text == nullptr)
    return FAILURE;
  if (*PP == nullptr) {
    if (KNPrioAlloc(PP) == FAILURE)
      return FAILURE;
    (*PP)->CWIsSet = true;
  }
  if (Text[0] == '\0')
    return SUCCESS;

  knprio_t *R = *PP;
  bool Known = false;
  const char *P = Text;
  while (*P != '\0') {
    int Minus = 0;
    while (isspace((unsigned char)*P) || *P == '+' || *P == '-')
      Minus += (*P++ == '-') ? 1 : 0;
    if (*P == '\0')
      break;

    double Coef = 1.0;
    if (!isalpha((unsigned char)*P)) {
      char *End = nullptr;
      Coef = strtod(P, &End);
      if (End == P)
        Coef = 0.0;
      P = End;
    }
    while (isspace((unsigned char)*P) || *P == '*')
      P++;
    if (*P == '\0')
      break;

    const int C = __Component(P);
    if (C == knpcNONE) {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "unknown node allocation priority component '%.900s' specified",
               P);
      KMBAdd(&KSched.MB, Msg, nullptr, kmbtAnnotation, KSched.Time + 86400 * 365, 0, nullptr);
      // Skip the word: one character, then its letters and digits.
      P++;
      while (isalnum((unsigned char)*P))
        P++;
      continue;
    }
    Known = true;
    P += strlen(KNPComp[C]);

    int Index = 0;
    if (C == knpcFeature || C == knpcGMetric || C == knpcAGRes || C == knpcCGRes ||
        C == knpcArch) {
      std::string Name;
      if (!__Bracketed(&P, &Name) || (Index = __Resolve(C, Name)) < 0)
        continue;
    }
    if (Coef != 0.0)
      __Store(R, C, Index, (Minus % 2 == 1) ? -Coef : Coef);
  }
  return Known ? SUCCESS : FAILURE;
}

int KPrioFItemToKString(const char *Name, double Value, const char *SubName, std::string *Buf)
{
  if (Name == nullptr || Buf == nullptr)
    return FAILURE;
  if (Value == 0.0)
    return SUCCESS;
  char Term[KMAX_LINE];
  if (Value == 1.0)
    snprintf(Term, sizeof(Term), "%s%s", Buf->empty() ? "" : "+", Name);
  else
    snprintf(Term, sizeof(Term), "%s%.2f*%s", (Value > 0.0 && !Buf->empty()) ? "+" : "", Value,
             Name);
  *Buf += Term;
  if (SubName != nullptr) {
    *Buf += "[";
    *Buf += SubName;
    *Buf += "]";
  }
  return SUCCESS;
}

int KPrioFToString(const knprio_t *P, std::string *Buf)
{
  if (P == nullptr || Buf == nullptr)
    return FAILURE;

  for (int C = 0; C < knpcLAST; C++) {
    if (C == knpcAGRes || C == knpcCGRes || C == knpcFeature || C == knpcGMetric)
      continue;
    const char *Sub = nullptr;
    if (C == knpcArch && P->AIndex >= 1 && P->AIndex < KMAX_ATTR)
      Sub = KAList[keArch][P->AIndex];
    KPrioFItemToKString(KNPComp[C], P->CW[C], Sub, Buf);
  }

  if (P->CW[knpcGMetric] != 0.0 && P->GMValues != nullptr) {
    for (int M = 1; M < P->GMSize && M < KGMetric.Size; M++)
      if (KGMetric.Name[M] != nullptr && KGMetric.Name[M][0] != '\0')
        KPrioFItemToKString("GMETRIC", P->GMValues[M], KGMetric.Name[M], Buf);
  }

  const struct {
    int C;
    const double *V;
    int Size;
  } GRes[] = {{knpcAGRes, P->AGRValues, P->AGRSize}, {knpcCGRes, P->CGRValues, P->CGRSize}};
  for (const auto &G : GRes) {
    if (P->CW[G.C] == 0.0 || G.V == nullptr)
      continue;
    for (int R = 1; R < G.Size && R < KGRes.Size; R++)
      if (KGRes.Name[R][0] != '\0')
        KPrioFItemToKString(KNPComp[G.C], G.V[R], KGRes.Name[R], Buf);
    KPrioFItemToKString(KNPComp[G.C], G.V[0], "ANY", Buf);
  }

  if (P->CW[knpcFeature] != 0.0) {
    for (size_t F = 1; F < KFeatures.size() && F < KMAX_NPRIOFEATURE; F++)
      KPrioFItemToKString("FEATURE", P->FValues[F], KFeatures[F].c_str(), Buf);
  }
  return SUCCESS;
}
