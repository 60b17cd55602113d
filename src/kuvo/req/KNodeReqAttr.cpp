// Requested node attributes against a node (include/KNodeReqAttr.h).
#include "KNodeReqAttr.h"

#include <cmath>
#include <cstdlib>
#include <strings.h>

#include "KLog.h"
#include "kuvo-req.h"

// The first six comparisons are numeric, so "10" is greater than "9". The two string comparisons
// ignore case, and both fail on an empty value, which makes kcmpSNE more than the negation of
// kcmpSEQ. An unknown comparison passes.
static bool __ValueMeets(const std::string &Have, const RequestedAttribute_t *A)
{
  // strtod reads text that is no number as 0; it neither allocates nor touches shared state.
  double H = strtod(Have.c_str(), nullptr);
  double W = strtod(A->Value.c_str(), nullptr);
  switch (static_cast<KCompEnum>(A->Comparison)) {
  case kcmpLT:
    return H < W;
  case kcmpLE:
    return H <= W;
  case kcmpEQ:
    return H == W;
  case kcmpGE:
    return H >= W;
  case kcmpGT:
    return H > W;
  case kcmpNE:
    return !(H == W);
  case kcmpSEQ:
    return !Have.empty() && strcasecmp(Have.c_str(), A->Value.c_str()) == 0;
  case kcmpSNE:
    return !Have.empty() && strcasecmp(Have.c_str(), A->Value.c_str()) != 0;
  default:
    return true;
  }
}

kbool_t KNodeCheckReqAttrFeasibility(const knode_t *N, const RequestedAttribute_t *A)
{
  if (N == nullptr || A == nullptr)
    return FALSE;
  // A name can occur several times in AttrList, and one entry that meets the comparison is enough.
  // An empty requested value asks only that the attribute exists.
  auto Range = N->AttrList.equal_range(A->Name);
  for (auto It = Range.first; It != Range.second; ++It) {
    if (It->first.empty())
      continue;
    if (A->Value.empty() || __ValueMeets(It->second, A))
      return TRUE;
  }
  return FALSE;
}

// Must and must-not attributes decide the return value and end the walk at the first violation.
// Should and should-not ones only move Level, whose sign becomes the affinity. Two wanted
// attributes present and one unwanted present give 2 - 1 = 1, a positive affinity.
kbool_t KNodeCheckReqAttr(const knode_t *N, const kreq_t *RQ, char *Affinity, std::string *Msg)
{
  if (Affinity != nullptr)
    *Affinity = knmNONE;
  if (RQ == nullptr || RQ->ReqAttr.empty())
    return TRUE;
  int Level = 0;
  std::string Text;
  // *Msg is replaced by all lines gathered so far. When nothing is emitted, it keeps what the
  // caller had in it.
  auto Emit = [&](const std::string &Line) {
    Text += Line;
    if (Msg != nullptr)
      *Msg = Text;
  };
  for (const RequestedAttribute_t &A : RQ->ReqAttr) {
    bool Met = KNodeCheckReqAttrFeasibility(N, &A) == TRUE;
    switch (A.Affinity) {
    case kaatShouldNot:
      if (Met) {
        KLOG(6, fSCHED, klTRACE2, "mismatched node variables (%s not wanted)\n", A.Name.c_str());
        Level--;
      } else if (Affinity != nullptr) {
        Level++;
      }
      break;
    case kaatMustNot:
      if (Met) {
        Emit("INFO:     inadequate node variables (" + A.Name + " not needed)\n");
        KLOG(6, fSCHED, klTRACE2, "inadequate node variables (%s not needed)\n", A.Name.c_str());
        // Affinity is reset on refusal, so preferences counted earlier do not leak out with FALSE.
        if (Affinity != nullptr)
          *Affinity = knmNONE;
        return FALSE;
      }
      break;
    case kaatShould:
      if (Met) {
        if (Affinity != nullptr)
          Level++;
      } else {
        Emit("INFO:     mismatched node variables (" + A.Name + " wanted)\n");
        KLOG(6, fSCHED, klTRACE2, "mismatched node variables (%s wanted)\n", A.Name.c_str());
        Level--;
      }
      break;
    default: // must, or no affinity given
      if (!Met) {
        Emit("inadequate node variables (" + A.Name + " needed)\n");
        KLOG(6, fSCHED, klTRACE2, "inadequate node variables (%s needed)\n", A.Name.c_str());
        if (Affinity != nullptr)
          *Affinity = knmNONE;
        return FALSE;
      }
      break;
    }
  }
  if (Affinity != nullptr)
    *Affinity = (Level > 0) ? knmPositiveAffinity : (Level < 0) ? knmNegativeAffinity : knmNONE;
  return TRUE;
}
