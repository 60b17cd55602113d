// Generic-resource configuration lines and the NUMA expansion of requests.
#include "KGRes.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "KCRes.h"
#include "KSNL.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "kuvo-global.h"

// Reads attribute lines into generic-resource records and works out what a request for NUMA counts
// means on a given node. Configuration tokens are matched by name against this table, and the
// matching position is cast to KGResAttrEnum, so the strings must stay in enum order; entry 0 is
// never searched and the null entry ends the search. The expansion takes its ratios from the
// node's configured counts and touches no registry record.
const char *const KGResAttr[] = {"[NONE]",      "featuregres", "inheritreqfeatures",
                                 "inverttaskcount", "license", "notcompute",
                                 "private",     "startdelay",  "type",
                                 nullptr};

// Strips one pair of matching quotes around V in place.
static char *__Unquote(char *V)
{
  // The length test keeps a lone quote character as it is, since the same byte would otherwise
  // count as both opening and closing quote.
  size_t L = strlen(V);
  if (L >= 2 && (V[0] == '"' || V[0] == '\'') && V[L - 1] == V[0]) {
    V[L - 1] = '\0';
    return V + 1;
  }
  return V;
}

// Attributes are stored as they are parsed, so a FAILURE on a later token leaves the earlier ones
// applied. An empty line is a SUCCESS that changes nothing.
int KGResProcessConfig(int GIndex, const char *ValLine)
{
  if (GIndex < 1 || KGRes.GRes == nullptr || GIndex >= KGRes.Size)
    return FAILURE;
  if (ValLine == nullptr || ValLine[0] == '\0')
    return SUCCESS;
  kgres_t *G = KGRes.GRes[GIndex];
  // Tokenizing and cutting at '=' write into the text, so they work on a copy; Tok and Value point
  // into it.
  std::string Line(ValLine);
  char *Save = nullptr;
  for (char *Tok = KUStrTokE(Line.data(), " \t\n", &Save); Tok != nullptr;
       Tok = KUStrTokE(nullptr, " \t\n", &Save)) {
    char *Eq = strchr(Tok, '=');
    if (Eq == nullptr)
      return FAILURE;
    *Eq = '\0';
    int A = 1;
    while (KGResAttr[A] != nullptr && strcasecmp(KGResAttr[A], Tok) != 0)
      A++;
    if (KGResAttr[A] == nullptr)
      return FAILURE;
    char *Value = __Unquote(Eq + 1);
    switch ((KGResAttrEnum)A) {
    case kgraFeatureGRes:
      G->FeatureGRes = KUBoolFromString(Value, FALSE);
      KNodeFeatureGetIndex(KGRes.Name[GIndex], kAdd);
      break;
    case kgraInheritReqFeatures: G->InheritReqFeatures = KUBoolFromString(Value, FALSE); break;
    case kgraInvertTaskCount: G->InvertTaskCount = KUBoolFromString(Value, FALSE); break;
    case kgraLicense: G->IsLicense = KUBoolFromString(Value, FALSE); break;
    case kgraNotCompute: G->NotCompute = KUBoolFromString(Value, FALSE); break;
    case kgraPrivate: G->IsPrivate = KUBoolFromString(Value, FALSE); break;
    case kgraStartDelay: {
      long D = KUTimeFromString(Value);
      // Zero and negative delays are stored as 0, because a negative value cast to unsigned long
      // would become a huge delay.
      G->StartDelay = (D > 0) ? (unsigned long)D : 0;
    } break;
    case kgraType: {
      int T = KUMAGetIndex(keGRes, Value, kAdd);
      if (T > 0)
        KUStrCpy(KGRes.GRes[T]->Type, Value, KMAX_NAME);
      // The registration may not have moved the registry, but re-read the record anyway.
      KUStrCpy(KGRes.GRes[GIndex]->Type, Value, KMAX_NAME);
    } break;
    default: return FAILURE;
    }
  }
  return SUCCESS;
}

// Adds to each level what the level above implies. On a node with 2 sockets, 4 NUMA nodes, 32
// cores and 64 threads, a request for 1 socket becomes 2 NUMA nodes, 16 cores and 32 threads. Res
// is left untouched, with SUCCESS, when either side has no NUMA counts.
int KSNLAdjustNUMAResources(ksnl_t *Res, const ksnl_t *OrigRes, const knode_t *N)
{
  if (Res == nullptr || OrigRes == nullptr || N == nullptr)
    return FAILURE;
  const ksnl_t *C = &N->CRes.GenericRes;
  if (!KSNLHasNUMAResources(OrigRes) || !KSNLHasNUMAResources(C))
    return SUCCESS;
  const int SI = KSched.SocketGResIndex, NI = KSched.NumaNodeGResIndex,
            CI = KSched.CoreGResIndex, TI = KSched.ThreadGResIndex;
  long NS = C->GetIndexCount(SI), NN = C->GetIndexCount(NI), NC = C->GetIndexCount(CI),
       NT = C->GetIndexCount(TI);
  long RS = OrigRes->GetIndexCount(SI), RN = OrigRes->GetIndexCount(NI),
       RC = OrigRes->GetIndexCount(CI), RT = OrigRes->GetIndexCount(TI);
  // A node that reports 0 for a layout level gives that step a ratio of 0.
  if (RS > 0 && NS > 0)
    RN += RS * (NN / NS);
  // RN already includes the share derived from sockets, so explicit and derived counts add up on
  // the way down.
  if (RN > 0 && NN > 0)
    RC += RN * (NC / NN);
  // Equal node counts, 0 and 0 included, give one thread per core; this also avoids dividing by a
  // zero core count.
  if (RC > 0)
    RT += (NC == NT) ? RC : ((NC > 0) ? RC * (NT / NC) : 0);
  auto Clip = [](long V) { return (int)((V > INT32_MAX) ? INT32_MAX : V); };
  Res->SetCount(SI, Clip(RS));
  Res->SetCount(CI, Clip(RC));
  Res->SetCount(TI, Clip(RT));
  Res->SetCount(NI, Clip(RN));
  return SUCCESS;
}

// Adds configured minus dedicated resources to what Res already holds, so calls over several nodes
// accumulate. The subtraction runs on a copy and leaves the node unchanged.
int KCResAddNodeIdleResources(const knode_t *N, kcres_t *Res)
{
  if (N == nullptr || Res == nullptr)
    return FAILURE;
  kcres_t Idle;
  KCResCopy(&Idle, &N->CRes);
  KCResMinus(&Idle, &N->DRes);
  return KCResPlus(Res, &Idle);
}

// The feature table's own rules (letter case, limits, bitmaps) come with node features; this
// finds or appends the name.
