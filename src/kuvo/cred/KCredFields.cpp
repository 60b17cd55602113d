// The shared credential fields by object type.
#include "KCredFields.h"

#include <cstring>
#include <strings.h>
#include <utility>
#include <vector>

#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The job flag that Tok names: its name is Tok or a prefix of Tok followed by one of the
// characters that may trail a flag. -1 when none matches.
static int __JobFlagIndex(const char *Tok)
{
  for (int I = 1; I < kjfLAST && KJobFlags[I] != nullptr; I++) {
    const size_t N = strlen(KJobFlags[I]);
    if (strncasecmp(Tok, KJobFlags[I], N) != 0)
      continue;
    if (Tok[N] == '\0' || strchr(" \t\n!=%+-<>,:;|", Tok[N]) != nullptr)
      return I;
  }
  return -1;
}

// The fields every credential record type declares under the same names.
template <typename T>
static void __CommonFields(T *C, kcredfields_t *CF)
{
  CF->Name = C->Name;
  CF->F = &C->F;
  CF->L = &C->L;
  CF->Stat = &C->Stat;
  CF->DoHold = &C->DoHold;
  CF->MB = &C->MB;
  CF->TList = &C->TList;
  CF->Variables = &C->Variables;
}

// The switches that kclass_t and kqos_t keep as unsigned char.
template <typename T>
static void __ByteSwitches(T *C, kcredfields_t *CF)
{
  CF->UProfiling = &C->ProfilingIsEnabled;
  CF->UNoSubmit = &C->NoSubmit;
  CF->UIsDeleted = &C->IsDeleted;
}

bool KCredGetFields(void *O, KXMLOTypeEnum OType, kcredfields_t *CF)
{
  if (CF == nullptr)
    return false;
  *CF = kcredfields_t{};
  if (O == nullptr)
    return false;
  switch (OType) {
  case kxoUser:
  case kxoGroup:
  case kxoAcct: {
    kgcred_t *C = static_cast<kgcred_t *>(O);
    __CommonFields(C, CF);
    CF->Flags = &C->Flags;
    CF->FSCWeight = &C->FSCWeight;
    CF->BProfiling = &C->ProfilingIsEnabled;
    CF->BNoSubmit = &C->NoSubmit;
    CF->BIsDeleted = &C->IsDeleted;
    return true;
  }
  case kxoClass: {
    kclass_t *C = static_cast<kclass_t *>(O);
    __CommonFields(C, CF);
    __ByteSwitches(C, CF);
    CF->Flags = &C->Flags;
    return true;
  }
  case kxoQOS: {
    kqos_t *Q = static_cast<kqos_t *>(O);
    __CommonFields(Q, CF);
    __ByteSwitches(Q, CF);
    CF->FSCWeight = &Q->FSCWeight;
    return true;
  }
  case kxoPar:
  case kxoSys: {
    kpar_t *P = static_cast<kpar_t *>(O);
    CF->Name = P->Name;
    CF->F = &P->F;
    CF->L = &P->L;
    CF->Stat = &P->S;
    return true;
  }
  default:
    return false;
  }
}

void *KCredGetDefault(KXMLOTypeEnum OType)
{
  switch (OType) {
  case kxoUser: return KSched.DefaultU;
  case kxoGroup: return KSched.DefaultG;
  case kxoAcct: return KSched.DefaultA;
  case kxoClass: return KSched.DefaultC;
  case kxoQOS: return KSched.DefaultQ;
  default: return nullptr;
  }
}

int KCredJobFlagsFromString(kbitmap_t *Flags, char **ReqRsv, const char *Delim, const char *Text)
{
  if (Flags == nullptr || Text == nullptr)
    return FAILURE;
  if (Delim == nullptr || *Delim == '\0')
    Delim = ",:";
  // Split into a private copy: the tokens are read in pairs (a flag and its value).
  // Each token keeps the delimiter that ended it: only "ADVRES:" takes a value.
  std::vector<std::pair<std::string, char>> Toks;
  const char *P = Text;
  while (*P != '\0') {
    const size_t N = strcspn(P, Delim);
    if (N > 0)
      Toks.emplace_back(std::string(P, N), P[N]);
    P += N;
    if (*P != '\0')
      P++;
  }
  for (size_t I = 0; I < Toks.size(); I++) {
    const int F = __JobFlagIndex(Toks[I].first.c_str());
    if (F < 0)
      continue;
    bmset(Flags, F);
    // "ADVRES" followed by a reservation name that is not itself a flag name.
    if (F == kjfAdvRsv && Toks[I].second == ':' && I + 1 < Toks.size() &&
        __JobFlagIndex(Toks[I + 1].first.c_str()) < 0) {
      if (ReqRsv != nullptr)
        KUStrDup(ReqRsv, Toks[I + 1].first.c_str());
      I++;
    }
  }
  return SUCCESS;
}

std::string KCredJobFlagsToString(const kbitmap_t *Flags, const char *ReqRsv)
{
  std::string Out;
  if (Flags == nullptr)
    return Out;
  for (int I = 1; I < kjfLAST && KJobFlags[I] != nullptr; I++) {
    if (bmisset(Flags, I) == FALSE)
      continue;
    if (!Out.empty())
      Out += ",";
    Out += KJobFlags[I];
    if (I == kjfAdvRsv && ReqRsv != nullptr && *ReqRsv != '\0') {
      Out += ":";
      Out += ReqRsv;
    }
  }
  return Out;
}
