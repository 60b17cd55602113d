// Node features: the table, feature lines and the feature strings of a node.
#include "KNodeFeature.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "KLog.h"
#include "KNode.h"
#include "KNodeAttr.h"
#include "KNodeTrans.h"
#include "KSchedDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-global.h"

int KNodeFeaturesFromString(const char *Line, KObjectSetModeEnum Mode, kbitmap_t *Map)
{
  if (Line == nullptr)
    return SUCCESS;
  if (Map == nullptr)
    return FAILURE;
  bmclear(Map);
  char Copy[KMAX_LINE];
  KUStrCpy(Copy, Line, sizeof(Copy));
  Copy[strcspn(Copy, ";#\n")] = '\0';
  char *Ptr = nullptr;
  for (char *Tok = KUStrTokE(Copy, " :[]\t|", &Ptr); Tok != nullptr;
       Tok = KUStrTokE(nullptr, " :[]\t|", &Ptr)) {
    // The map is cleared per call by kSet; keep what earlier tokens set.
    kbitmap_t Keep = *Map;
    int I = KNodeFeatureGetIndex(Tok, Mode, Map);
    if (Mode == kSet) {
      bmor(Map, &Keep);
    }
    if (I == 0)
      return FAILURE;
  }
  std::string Text;
  KNodeFeaturesToString(',', Map, Text);
  KLOG(7, fSTRUCT, klTRACE1, "parsed the following node features: '%s'\n", Text.c_str());
  return SUCCESS;
}

// With features "fast" and "gpu" set, a ',' gives "fast,gpu" and a '\0' gives "[fast][gpu]".
// String is emptied even when the map is null and the call fails.
int KNodeFeaturesToString(char Delim, const kbitmap_t *Map, std::string &String)
{
  String.clear();
  if (Map == nullptr)
    return FAILURE;
  for (size_t I = 1; I < KFeatures.size(); I++) {
    if (!bmisset(Map, (unsigned int)I))
      continue;
    if (Delim == '\0') {
      String += '[';
      String += KFeatures[I];
      String += ']';
      continue;
    }
    if (!String.empty())
      String += Delim;
    String += KFeatures[I];
  }
  return SUCCESS;
}

// Buffer must hold 1,024 bytes. The list ends before the first name that does not fit, so no name
// is cut in half, and the text is always terminated when a pointer is returned.
char *KNodeFeaturesToString(char Delim, const kbitmap_t *Map, char *Buffer)
{
  if (Buffer == nullptr || Map == nullptr)
    return nullptr;
  Buffer[0] = '\0';
  size_t Used = 0;
  const size_t Size = 1024;
  for (size_t I = 1; I < KFeatures.size(); I++) {
    if (!bmisset(Map, (unsigned int)I))
      continue;
    std::string Item;
    if (Delim == '\0')
      Item = "[" + KFeatures[I] + "]";
    else
      Item = ((Used > 0) ? std::string(1, Delim) : std::string()) + KFeatures[I];
    // The extra byte is the terminator: with 1,000 bytes used, an item of 23 still fits exactly
    // and one of 24 ends the list.
    if (Used + Item.size() + 1 > Size)
      break;
    memcpy(Buffer + Used, Item.c_str(), Item.size() + 1);
    Used += Item.size();
  }
  return Buffer;
}

// The text after Header when Token starts with it (any case); a header ending in "$" also
// needs a digit there. Null when the header is unset or does not match.
static const char *__AfterHeader(const char *Token, const char *Header)
{
  size_t Len = strlen(Header);
  if (Len == 0)
    return nullptr;
  // A header "ps$" matches "PS2400" and gives "2400", but does not match "psfast".
  bool NeedDigit = (Header[Len - 1] == '$');
  if (NeedDigit)
    Len--;
  // The length is tested again because a header of "$" alone is now empty and would otherwise
  // match every token that begins with a digit.
  if (Len == 0 || strncasecmp(Token, Header, Len) != 0)
    return nullptr;
  const char *Rest = Token + Len;
  if (NeedDigit && (Rest[0] < '0' || Rest[0] > '9'))
    return nullptr;
  return Rest;
}

// Applies the feature headers to one token and registers it as a feature of N; its index.
static int __ProcessFeature(knode_t *N, const char *FString)
{
  const char *V;
  // The header tests are independent, not alternatives: a token is tried against all of them and
  // is registered as a feature afterwards in any case.
  if ((V = __AfterHeader(FString, KSched.ProcSpeedFeatureHeader)) != nullptr)
    N->ProcSpeed = (int)strtol(V, nullptr, 10);
  if ((V = __AfterHeader(FString, KSched.NodeTypeFeatureHeader)) != nullptr)
    N->NodeType = V;
  if ((V = __AfterHeader(FString, KSched.PartitionFeatureHeader)) != nullptr) {
    kpar_t *P = nullptr;
    if (KSchedDirParAdd(V, &P) == SUCCESS && P != nullptr)
      N->PtIndex = P->Index;
    else
      KLOG(7, fSTRUCT, klTRACE1, "cannot add partition '%s', ignoring partition header\n", V);
  }
  if ((V = __AfterHeader(FString, KSched.RackFeatureHeader)) != nullptr)
    KNodeSetAttr(N, knaRack, (void **)V, kdfString, kSet);
  if ((V = __AfterHeader(FString, KSched.SlotFeatureHeader)) != nullptr)
    KNodeSetAttr(N, knaSlot, (void **)V, kdfString, kSet);
  // The shape is "xm", two characters of any kind, "ML" and a number: "xmabML3.5" sets MaxLoad to
  // 3.5. The length test comes first because the later ones read at offsets 4 and 6.
  if (strlen(FString) >= 6 && strncasecmp(FString, "xm", 2) == 0 &&
      strncasecmp(FString + 4, "ML", 2) == 0)
    N->MaxLoad = strtod(FString + 6, nullptr);
  return KNodeFeatureGetIndex(FString, kAdd, &N->FeatureBM);
}

// Feature tokens of FString split at Delims, each also set in SourceBM.
static int __ProcessString(knode_t *N, const char *FString, const char *Delims, kbitmap_t *SourceBM)
{
  if (N == nullptr)
    return FAILURE;
  if (FString == nullptr)
    return SUCCESS;
  // Tokenizing needs writable text, so it works on a copy and the caller's string stays whole.
  std::string Copy = FString;
  char *Ptr = nullptr;
  for (char *Tok = KUStrTokE(Copy.data(), Delims, &Ptr); Tok != nullptr;
       Tok = KUStrTokE(nullptr, Delims, &Ptr)) {
    int I = __ProcessFeature(N, Tok);
    if (I > 0)
      bmset(SourceBM, (unsigned int)I);
  }
  return SUCCESS;
}

// A blank does not separate features here, unlike in the configuration string below. A null node
// is caught in __ProcessString before the null map could be used.
int KNodeProcessRMFeatureString(knode_t *N, const char *FString)
{
  return __ProcessString(N, FString, ":,\t\n", (N != nullptr) ? &N->RMFBM : nullptr);
}

int KNodeProcessCfgFeatureString(knode_t *N, const char *FString)
{
  return __ProcessString(N, FString, ":, \t\n", (N != nullptr) ? &N->CFGFBM : nullptr);
}

// kSet replaces the custom features, kAdd adds to them and kDecr takes them away. An empty or null
// string with kSet just removes the old ones.
int KNodeProcessCustomFeatureString(knode_t *N, const char *FString, KObjectSetModeEnum Mode)
{
  if (N == nullptr)
    return FAILURE;
  // The old custom bits leave FeatureBM while UIFBM still tells which they are; clearing UIFBM
  // first would lose that.
  if (Mode == kSet && !bmisclear(&N->UIFBM)) {
    for (size_t I = 1; I < KFeatures.size(); I++)
      if (bmisset(&N->UIFBM, (unsigned int)I))
        bmunset(&N->FeatureBM, (unsigned int)I);
    bmclear(&N->UIFBM);
  }
  if (FString != nullptr && FString[0] != '\0') {
    std::string Copy = FString;
    char *Ptr = nullptr;
    for (char *Tok = KUStrTokE(Copy.data(), ",", &Ptr); Tok != nullptr;
         Tok = KUStrTokE(nullptr, ",", &Ptr)) {
      if (Mode == kAdd || Mode == kSet) {
        int I = __ProcessFeature(N, Tok);
        if (I > 0)
          bmset(&N->UIFBM, (unsigned int)I);
      } else if (Mode == kDecr) {
        KNodeFeatureGetIndex(Tok, kDecr, &N->UIFBM);
        KNodeFeatureGetIndex(Tok, kDecr, &N->FeatureBM);
      }
    }
  }
  // The transition is made in every mode, even when no feature changed.
  KNodeTransition(N, false);
  return SUCCESS;
}

int KNodeClearRMFeatures(knode_t *N)
{
  if (N == nullptr)
    return FAILURE;
  for (size_t I = 1; I < KFeatures.size(); I++) {
    if (!bmisset(&N->RMFBM, (unsigned int)I))
      continue;
    bmunset(&N->RMFBM, (unsigned int)I);
    bmunset(&N->FeatureBM, (unsigned int)I);
  }
  return SUCCESS;
}
