// Node XML, checkpoint and Wiki forms.
#include "KNodeXML.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "KCP.h"
#include "KGMetric.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNode.h"
#include "KNodeAText.h"
#include "KNodeAttr.h"
#include "KNodeFeature.h"
#include "KStatDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Attributes a peer may report for an external node.
static const KNodeAttrEnum __PeerAttrs[] = {
    knaNodeState, knaPowerState, knaRADisk, knaRAMem, knaRAProc, knaRASwap, knaRCDisk,
    knaRCMem,     knaRCProc,     knaRCSwap, knaCfgGRes, knaAvlGRes, knaGMetric, knaLoad,
    knaSpeed,     knaArch,       knaOS,     knaCPUClock, knaStatATime, knaStatTTime,
    knaStatUTime, knaMaxLoad,    knaProcSpeed};

static bool __PeerMaySet(int A)
{
  for (KNodeAttrEnum P : __PeerAttrs)
    if (P == A)
      return true;
  return false;
}

// Index of the node attribute keyword Name (the first entry that equals it), 0 when none. The
// keyword table never changes, so it is indexed once: peers send thousands of node elements.
static int __KeyIndex(const char *Name)
{
  static const std::unordered_map<std::string_view, int> Index = [] {
    std::unordered_map<std::string_view, int> M;
    for (int I = 1; KNodeAttr[I] != nullptr; I++)
      M.emplace(KNodeAttr[I], I);
    return M;
  }();
  auto It = Index.find(Name);
  return (It == Index.end()) ? 0 : It->second;
}

// The attributes KNodeToXML writes when given no list.
static const KNodeAttrEnum __NodeXMLDefault[] = {knaOldMessages, knaStatATime, knaStatTTime,
                                                 knaStatUTime, knaNONE};

// The "MESSAGES" and "stats" children KNodeToXML adds with ShowChildren (each null when the
// node gives none).
static void __NodeXMLChildren(knode_t *N, bool ClientOutput, kxml_t **MEP, kxml_t **SEP)
{
  *MEP = *SEP = nullptr;
  if (N->MB != nullptr && KXMLCreateE(MEP, KNodeAttr[knaMessages]) == SUCCESS &&
      KMBPrintMessages(N->MB, kfmXML, TRUE, -1, *MEP, 0) == nullptr)
    KXMLDestroyE(MEP);
  // A profiled node carries its statistics (the statistics library renders them).
  bool Profiled = N->ProfilingEnabled == 1 ||
                  (N->ProfilingEnabled == 2 && KSched.DefaultN != nullptr &&
                   KSched.DefaultN->ProfilingEnabled == 1);
  if (Profiled &&
      (KStatDirToXML(&N->Stat, ksoNode, SEP, ClientOutput ? TRUE : FALSE, nullptr) == FAILURE ||
       *SEP == nullptr))
    KXMLDestroyE(SEP);
}

// An attribute list in the order an element keeps its attributes: the list positions of the
// named attributes sorted by name (stably, so a repeated name keeps list order). Variables
// (a child, not an attribute) is only counted.
struct knodexmlorder_t {
  std::vector<KNodeAttrEnum> List; // the list without its knaNONE end
  std::vector<int> Order;          // positions into List
  std::vector<char> IsName;        // per position: the name is an XML name
  int Variables = 0;
  // Runs of Order with one name: [First, End), the name, and ' NAME="' to write.
  struct group_t {
    size_t First, End;
    const char *Name;
    bool IsName;
    std::string Lead;
    KNodeAttrEnum A;     // the attribute of the run's first position
    bool Direct = false; // one position and an XML name: written by __NodeXMLDirect
    bool Plain = false;  // one position whose text never needs escaping (KNodeATextIsPlain)
  };
  std::vector<group_t> Groups;
  std::vector<size_t> RunEnd;        // per group: the end of the run of Direct groups from it
  // Per group: its attribute as an item of KNodeAAppendLed (lead ' NAME="', closing quote;
  // the lead only for a Direct group).
  std::vector<knodealed_t> Items;
  // The Direct groups whose attribute can have text, in order, and per group (and one past
  // the last) the first of them at or after it: the run of groups [G, E) is written by
  // RunItems [ItemAt[G], ItemAt[E]), without visiting attributes that never have text.
  std::vector<knodealed_t> RunItems;
  std::vector<size_t> ItemAt;
  // Per RunItems item its attribute group (KNodeAGroupOf), and all of them together.
  std::vector<unsigned> RunGroup;
  unsigned RunGroups = 0;
  // Tells this order from every other one, alive or gone (views are cached under it).
  unsigned long Serial = 0;
};

namespace {
// The run items of an order without those of the groups in Empty, each run keeping its place:
// the run of groups [G, E) is Items [ItemAt[G], ItemAt[E]). An item left out is one that would
// write nothing for a node with those groups empty, so a run over the view writes the same bytes.
struct NodeXMLView {
  unsigned long Serial = 0; // 0: not filled
  unsigned Empty = 0;
  std::vector<knodealed_t> Items;
  std::vector<size_t> ItemAt;
};
} // namespace

// The view of O for the groups Empty: most nodes of a reply share a few sets of empty groups,
// so a handful of views is kept per thread, the last one used tried first.
static const NodeXMLView &__NodeXMLViewOf(const knodexmlorder_t &O, unsigned Empty)
{
  static thread_local NodeXMLView Views[8];
  static thread_local unsigned Last = 0, Next = 0;
  if (Views[Last].Serial == O.Serial && Views[Last].Empty == Empty)
    return Views[Last];
  for (unsigned K = 0; K < 8; K++)
    if (Views[K].Serial == O.Serial && Views[K].Empty == Empty) {
      Last = K;
      return Views[K];
    }
  Last = Next;
  Next = (Next + 1) % 8;
  NodeXMLView &V = Views[Last];
  V.Serial = O.Serial;
  V.Empty = Empty;
  V.Items.clear();
  V.ItemAt.clear();
  size_t I = 0;
  for (size_t G = 0; G < O.ItemAt.size(); G++) {
    for (; I < O.ItemAt[G]; I++)
      if ((O.RunGroup[I] & Empty) == 0)
        V.Items.push_back(O.RunItems[I]);
    V.ItemAt.push_back(V.Items.size());
  }
  return V;
}

// The order of list L, kept for the few lists the callers use (each thread its own).
// A writer holding an order (KNodeXMLOrderOf) keeps it alive when the cache lets it go.
static const std::shared_ptr<const knodexmlorder_t> &__NodeXMLOrderRef(const KNodeAttrEnum *L)
{
  static thread_local std::vector<std::shared_ptr<const knodexmlorder_t>> Cache;
  // A cached list holds no knaNONE, so the comparison stops at L's end at the latest.
  for (const auto &CP : Cache) {
    const knodexmlorder_t &C = *CP;
    const size_t Size = C.List.size();
    const KNodeAttrEnum *P = C.List.data();
    size_t I = 0;
    while (I < Size && L[I] == P[I])
      I++;
    if (I == Size && L[I] == knaNONE)
      return CP;
  }
  size_t Len = 0;
  while (L[Len] != knaNONE)
    Len++;
  if (Cache.size() >= 8)
    Cache.erase(Cache.begin());
  knodexmlorder_t O;
  O.List.assign(L, L + Len);
  O.IsName.assign(Len, 0);
  for (size_t I = 0; I < Len; I++) {
    if (L[I] == knaVariables) {
      O.Variables++;
      continue;
    }
    const char *Name = KNodeAttr[L[I]];
    if (Name == nullptr || Name[0] == '\0')
      continue; // never set
    O.IsName[I] = (KXMLIsName(Name) == TRUE) ? 1 : 0;
    O.Order.push_back(static_cast<int>(I));
  }
  std::stable_sort(O.Order.begin(), O.Order.end(), [&O](int A, int B) {
    return strcmp(KNodeAttr[O.List[A]], KNodeAttr[O.List[B]]) < 0;
  });
  for (size_t K = 0; K < O.Order.size(); K++) {
    const char *Name = KNodeAttr[O.List[O.Order[K]]];
    if (!O.Groups.empty() && strcmp(O.Groups.back().Name, Name) == 0) {
      O.Groups.back().End = K + 1;
      continue;
    }
    O.Groups.push_back({K, K + 1, Name, O.IsName[O.Order[K]] != 0,
                        std::string(" ") + Name + "=\"", O.List[O.Order[K]]});
  }
  for (auto &Grp : O.Groups) {
    Grp.Direct = Grp.End == Grp.First + 1 && Grp.IsName &&
                 Grp.Lead.size() <= sizeof(knodealed_t::Lead);
    Grp.Plain = Grp.End == Grp.First + 1 && KNodeATextIsPlain(Grp.A);
  }
  O.RunEnd.assign(O.Groups.size(), 0);
  for (size_t G = O.Groups.size(); G-- > 0;)
    O.RunEnd[G] = !O.Groups[G].Direct             ? G
                  : (G + 1 < O.Groups.size() && O.Groups[G + 1].Direct) ? O.RunEnd[G + 1]
                                                                         : G + 1;
  for (const auto &Grp : O.Groups) {
    knodealed_t It{Grp.A, 0, '"', !Grp.Plain, {}};
    if (Grp.Direct) {
      It.LeadLen = static_cast<unsigned char>(Grp.Lead.size());
      memcpy(It.Lead, Grp.Lead.data(), Grp.Lead.size());
    }
    O.Items.push_back(It);
    O.ItemAt.push_back(O.RunItems.size());
    if (Grp.Direct && KNodeAHasText(Grp.A)) {
      O.RunItems.push_back(It);
      O.RunGroup.push_back(KNodeAGroupOf(Grp.A));
      O.RunGroups |= O.RunGroup.back();
    }
  }
  O.ItemAt.push_back(O.RunItems.size());
  static std::atomic<unsigned long> Serials{0};
  O.Serial = ++Serials;
  Cache.push_back(std::make_shared<const knodexmlorder_t>(std::move(O)));
  return Cache.back();
}

static const knodexmlorder_t &__NodeXMLOrder(const KNodeAttrEnum *L)
{
  return *__NodeXMLOrderRef(L);
}

std::shared_ptr<const knodexmlorder_t> KNodeXMLOrderOf(const KNodeAttrEnum *SAList)
{
  return __NodeXMLOrderRef((SAList != nullptr) ? SAList : __NodeXMLDefault);
}

// Bytes an attribute value holds as they stand: printable ASCII but '<', '>', '&' and '"'.
static const struct __NodeXMLPlainTable {
  bool Ok[256];
  constexpr __NodeXMLPlainTable() : Ok()
  {
    for (int C = 0x20; C < 0x7f; C++)
      Ok[C] = (C != '<' && C != '>' && C != '&' && C != '"');
  }
} __NodeXMLPlain;

// Appends Lead, Val as written between an attribute's quotes, and the closing quote.
static inline void __NodeXMLAttr(std::string &Out, const std::string &Lead, const char *Val)
{
  const unsigned char *P = reinterpret_cast<const unsigned char *>(Val);
  while (__NodeXMLPlain.Ok[*P])
    P++;
  Out += Lead;
  if (*P == '\0')
    Out.append(Val, static_cast<size_t>(reinterpret_cast<const char *>(P) - Val));
  else
    KXMLAppendAttrValText(Out, Val);
  Out += '"';
}

namespace {
// The outcome of the settings of one attribute name, in order: a value sets it, an empty value
// empties it when present and leaves it out otherwise. So the attribute is written when some
// setting gave a value, with the last setting's value.
struct outcome_t {
  bool Present = false;
  const char *Val = "";
  void Set(const char *V)
  {
    Present = Present || V[0] != '\0';
    Val = V;
  }
};
} // namespace

// Applies to R the settings of group Grp of O for N, in list order: a value sets the name; an
// empty or missing one sets NullVal when given, else nothing. Used for a name set more than
// once (a repeated attribute or extra attributes of the same name); each value set is kept
// aside before the next is formatted.
static void __NodeXMLGroup(knode_t *N, const knodexmlorder_t &O, const knodexmlorder_t::group_t &Grp,
                           unsigned Modes, const char *NullVal, outcome_t &R)
{
  static thread_local std::string Val, Kept;
  for (size_t K = Grp.First; K < Grp.End; K++) {
    if (KNodeAToStringModes(N, O.List[O.Order[K]], Val, Modes) == FAILURE || Val.empty()) {
      if (NullVal != nullptr)
        R.Set(NullVal);
      continue;
    }
    Kept.swap(Val);
    R.Set(Kept.c_str());
  }
}

// KNodeAAppendLed's finisher of an attribute whose text needs escaping (Ctx: a NodeXMLLed):
// the lead is in place before the text at ValAt, the end of Out; the text is escaped in place
// and the closing quote follows. A text whose first byte is NUL reads as empty (as a C text it
// is the empty value) and is taken back with its lead.
namespace {
struct NodeXMLLed {
  const knodealed_t *Items;
  bool TookBack = false;
};
} // namespace

static void __NodeXMLLedDone(std::string &Out, size_t ValAt, size_t I, void *Ctx)
{
  static thread_local std::string Raw;
  Raw.assign(Out, ValAt, std::string::npos);
  if (Raw[0] == '\0') {
    auto *C = static_cast<NodeXMLLed *>(Ctx);
    Out.resize(ValAt - C->Items[I].LeadLen);
    C->TookBack = true;
    return;
  }
  Out.resize(ValAt);
  KXMLAppendAttrValText(Out, Raw.c_str());
  Out += '"';
}

// Writes ' NAME="value"' for the one attribute of group G of O: lead and text are formatted
// straight onto the end of Out (most attributes of a node have no text, and then nothing is
// written). A text that is empty gives NullVal (nothing when null or empty).
static inline void __NodeXMLDirect(const knode_t *N, const knodexmlorder_t &O, size_t G,
                                   unsigned Modes, const char *NullVal, std::string &Out)
{
  const size_t At = Out.size();
  NodeXMLLed C{&O.Items[G]};
  KNodeAAppendLed(N, &O.Items[G], 1, Modes, Out, __NodeXMLPlain.Ok, __NodeXMLLedDone, &C);
  if (Out.size() != At || C.TookBack)
    return;
  if (NullVal == nullptr || NullVal[0] == '\0')
    return;
  Out += O.Groups[G].Lead;
  KXMLAppendAttrValText(Out, NullVal);
  Out += '"';
}

// KXMLIsName for an element name. The elements of a reply all have one name, so the last name
// found good is kept (per thread) and compared first.
static bool __NodeXMLIsEName(const char *EName)
{
  static thread_local std::string Last;
  if (!Last.empty() && strcmp(Last.c_str(), EName) == 0)
    return true;
  if (KXMLIsName(EName) == FALSE)
    return false;
  Last = EName;
  return true;
}

int KNodeToXMLText(knode_t *N, const char *EName, const KNodeAttrEnum *SAList,
                   kbitmap_t *DModeBM, bool ShowChildren, bool ClientOutput, const char *NullVal,
                   const char *const *Extra, std::string &Out)
{
  if (N == nullptr || EName == nullptr || !__NodeXMLIsEName(EName))
    return FAILURE;
  return KNodeToXMLText(N, EName, __NodeXMLOrder((SAList != nullptr) ? SAList : __NodeXMLDefault),
                        DModeBM, ShowChildren, ClientOutput, NullVal, Extra, Out);
}

int KNodeToXMLText(knode_t *N, const char *EName, const knodexmlorder_t &O, kbitmap_t *DModeBM,
                   bool ShowChildren, bool ClientOutput, const char *NullVal,
                   const char *const *Extra, std::string &Out)
{
  if (N == nullptr || EName == nullptr || !__NodeXMLIsEName(EName))
    return FAILURE;
  // The attribute texts come in the XML form whatever the modes say.
  const unsigned Modes = KNodeATextModes(DModeBM) | kNodeATextXML;

  // The extra attributes, sorted stably by the group they join (Pos, Same) or precede, then
  // by name.
  struct extra_t {
    const char *Name;
    const char *Val;
    size_t Pos;
    bool Same;
  };
  static thread_local std::vector<extra_t> Xs;
  Xs.clear();
  const auto &Groups = O.Groups;
  for (const char *const *X = Extra; X != nullptr && X[0] != nullptr; X += 2) {
    if (X[0][0] == '\0')
      continue;
    size_t Lo = 0, Hi = Groups.size();
    while (Lo < Hi) {
      const size_t Mid = (Lo + Hi) / 2;
      if (strcmp(Groups[Mid].Name, X[0]) < 0)
        Lo = Mid + 1;
      else
        Hi = Mid;
    }
    const bool Same = Lo < Groups.size() && strcmp(Groups[Lo].Name, X[0]) == 0;
    Xs.push_back({X[0], (X[1] != nullptr) ? X[1] : "", Lo, Same});
  }
  if (Xs.size() > 1)
    std::stable_sort(Xs.begin(), Xs.end(), [](const extra_t &A, const extra_t &B) {
      return (A.Pos != B.Pos) ? A.Pos < B.Pos : strcmp(A.Name, B.Name) < 0;
    });

  const size_t Start = Out.size();
  Out += '<';
  Out += EName;
  // Each name once, in byte order, with the outcome of all its settings in order (outcome_t).
  size_t X = 0;
  const size_t XEnd = Xs.size();
  // Extra names sorting before group G (and not equal to its name).
  auto OwnExtras = [&](size_t G) {
    while (X < XEnd && Xs[X].Pos == G && !Xs[X].Same) {
      const char *Name = Xs[X].Name;
      outcome_t R;
      for (; X < XEnd && Xs[X].Pos == G && !Xs[X].Same && strcmp(Xs[X].Name, Name) == 0; X++)
        R.Set(Xs[X].Val);
      if (!R.Present)
        continue;
      if (KXMLIsName(Name) == FALSE)
        return false;
      Out += ' ';
      Out += Name;
      Out += "=\"";
      KXMLAppendAttrValText(Out, R.Val);
      Out += '"';
    }
    return true;
  };
  const size_t GCount = Groups.size();
  const bool NoNull = NullVal == nullptr || NullVal[0] == '\0';
  // Groups [G, End) of one run of Direct groups, in one call of the attribute writer.
  // Attributes of groups the node leaves empty are not visited (a view of the runs without
  // them), worked out on the first run.
  const knodealed_t *RunItems = nullptr;
  const size_t *ItemAt = nullptr;
  bool Viewed = false;
  auto Run = [&](size_t G, size_t End) {
    if (!Viewed) {
      Viewed = true;
      const unsigned Empty = KNodeAEmptyGroups(N) & O.RunGroups;
      if (Empty == 0) {
        RunItems = O.RunItems.data();
        ItemAt = O.ItemAt.data();
      } else {
        const NodeXMLView &V = __NodeXMLViewOf(O, Empty);
        RunItems = V.Items.data();
        ItemAt = V.ItemAt.data();
      }
    }
    const knodealed_t *Items = RunItems + ItemAt[G];
    NodeXMLLed C{Items};
    KNodeAAppendLed(N, Items, ItemAt[End] - ItemAt[G], Modes, Out, __NodeXMLPlain.Ok,
                    __NodeXMLLedDone, &C);
  };
  for (size_t G = 0; G <= GCount; G++) {
    if (X == XEnd) {
      // No extra attribute left: the remaining names take only their own settings.
      for (; G < GCount; G++) {
        const auto &Grp = Groups[G];
        if (Grp.Direct && NoNull) {
          const size_t End = O.RunEnd[G];
          Run(G, End);
          G = End - 1;
          continue;
        }
        if (Grp.Direct) {
          __NodeXMLDirect(N, O, G, Modes, NullVal, Out);
          continue;
        }
        outcome_t R;
        __NodeXMLGroup(N, O, Grp, Modes, NullVal, R);
        if (!R.Present)
          continue;
        if (!Grp.IsName) {
          Out.resize(Start);
          return FAILURE;
        }
        __NodeXMLAttr(Out, Grp.Lead, R.Val);
      }
      break;
    }
    if (!OwnExtras(G)) {
      Out.resize(Start);
      return FAILURE;
    }
    if (G == GCount)
      break;
    const auto &Grp = Groups[G];
    const bool SameExtra = X < XEnd && Xs[X].Pos == G && Xs[X].Same;
    if (Grp.Direct && !SameExtra && NoNull) {
      // The run stops where the next extra name goes (after G: none joins or precedes G now).
      const size_t End = (X < XEnd) ? std::min(O.RunEnd[G], Xs[X].Pos) : O.RunEnd[G];
      Run(G, End);
      G = End - 1;
      continue;
    }
    if (Grp.Direct && !SameExtra) {
      __NodeXMLDirect(N, O, G, Modes, NullVal, Out);
      continue;
    }
    outcome_t R;
    __NodeXMLGroup(N, O, Grp, Modes, NullVal, R);
    for (; X < XEnd && Xs[X].Pos == G && Xs[X].Same; X++)
      R.Set(Xs[X].Val);
    if (!R.Present)
      continue;
    if (!Grp.IsName) {
      Out.resize(Start);
      return FAILURE;
    }
    __NodeXMLAttr(Out, Grp.Lead, R.Val);
  }

  kxml_t *ME = nullptr, *SE = nullptr;
  if (ShowChildren)
    __NodeXMLChildren(N, ClientOutput, &ME, &SE);
  if (SE != nullptr && SE->Name == nullptr)
    KXMLDestroyE(&SE); // a nameless child is not written
  const bool HasVariables = O.Variables > 0 && !N->Variables.empty();
  if (!HasVariables && ME == nullptr && SE == nullptr) {
    Out += "/>";
    return SUCCESS;
  }
  Out += '>';
  for (int K = 0; HasVariables && K < O.Variables; K++) {
    Out += "<Variables>";
    for (const auto &V : N->Variables) {
      Out += "<Variable";
      if (V.first.c_str()[0] != '\0') {
        Out += " name=\"";
        KXMLAppendAttrValText(Out, V.first.c_str());
        Out += '"';
      }
      if (V.second.c_str()[0] == '\0') {
        Out += "/>";
        continue;
      }
      Out += '>';
      KXMLAppendValText(Out, V.second.c_str());
      Out += "</Variable>";
    }
    Out += "</Variables>";
  }
  int RC = SUCCESS;
  for (kxml_t *C : {ME, SE})
    if (C != nullptr && RC == SUCCESS && KXMLToKString(C, Out, nullptr, TRUE, FALSE) == FAILURE)
      RC = FAILURE;
  KXMLDestroyE(&ME);
  KXMLDestroyE(&SE);
  if (RC == FAILURE) {
    Out.resize(Start);
    return FAILURE;
  }
  Out += "</";
  Out += EName;
  Out += '>';
  return SUCCESS;
}

int KNodeToXML(knode_t *N, kxml_t *NE, const KNodeAttrEnum *SAList, kbitmap_t *DModeBM,
               bool ShowChildren, bool ClientOutput, krm_t *, const char *NullVal)
{
  if (N == nullptr || NE == nullptr)
    return FAILURE;
  kbitmap_t Modes;
  if (DModeBM != nullptr)
    Modes = *DModeBM;
  bmset(&Modes, kcmXML);
  std::string Text;
  for (const KNodeAttrEnum *A = (SAList != nullptr) ? SAList : __NodeXMLDefault; *A != knaNONE;
       A++) {
    if (*A == knaVariables) {
      if (N->Variables.empty())
        continue;
      kxml_t *VE = nullptr;
      if (KXMLCreateE(&VE, "Variables") == FAILURE)
        continue;
      for (const auto &V : N->Variables) {
        kxml_t *C = nullptr;
        if (KXMLCreateE(&C, "Variable") == FAILURE)
          continue;
        KXMLSetAttr(C, "name", V.first.c_str(), kdfString);
        if (!V.second.empty())
          KXMLSetVal(C, V.second.c_str(), kdfString);
        KXMLAddE(VE, C);
      }
      KXMLAddE(NE, VE);
      continue;
    }
    if (KNodeAToString(N, *A, Text, &Modes) == FAILURE || Text.empty()) {
      if (NullVal == nullptr)
        continue;
      Text = NullVal;
    }
    KXMLSetAttr(NE, KNodeAttr[*A], Text.c_str(), kdfString);
  }
  if (ShowChildren) {
    kxml_t *ME = nullptr, *SE = nullptr;
    __NodeXMLChildren(N, ClientOutput, &ME, &SE);
    for (kxml_t *C : {ME, SE})
      if (C != nullptr && KXMLAddE(NE, C) == FAILURE)
        KXMLDestroyE(&C);
  }
  return SUCCESS;
}

int KNodeFromXML(knode_t *N, const kxml_t *E, bool NodeIsExternal)
{
  if (N == nullptr || E == nullptr)
    return FAILURE;
  for (int I = 0; I < E->ACount; I++) {
    int A = __KeyIndex(E->AName[I]);
    if (A <= 0 || A == knaFeatures)
      continue;
    if (NodeIsExternal && !__PeerMaySet(A))
      continue;
    if (A == knaPowerSelectState && bmisset(&N->RMAOBM, knaPowerIsEnabled))
      continue;
    KNodeSetAttr(N, (KNodeAttrEnum)A, (void **)((E->AVal[I] != nullptr) ? E->AVal[I] : ""),
                 kdfString, kSet);
  }
  if (NodeIsExternal)
    return SUCCESS;
  char Features[KMAX_LINE];
  if (KXMLGetAttr(E, KNodeAttr[knaFeatures], nullptr, Features, sizeof(Features)) == SUCCESS)
    KNodeProcessCustomFeatureString(N, Features, kSet);
  kxml_t *C = nullptr;
  if (KXMLGetChild(E, KNodeAttr[knaMessages], nullptr, &C) == SUCCESS)
    KMBFromXML(&N->MB, C);
  if (KXMLGetChild(E, KXO[kxoxStats], nullptr, &C) == SUCCESS)
    KStatDirFromXML(&N->Stat, ksoNode, C);
  if (KXMLGetChild(E, "Variables", nullptr, &C) == SUCCESS) {
    for (int I = 0; I < C->CCount; I++) {
      const kxml_t *V = C->C[I];
      if (V == nullptr || V->Name == nullptr || strcasecmp(V->Name, "VARIABLE") != 0)
        continue;
      char Name[KMAX_LINE];
      if (KXMLGetAttr(V, "name", nullptr, Name, sizeof(Name)) == FAILURE)
        continue;
      N->Variables[Name] = (V->Val != nullptr) ? V->Val : "";
    }
  }
  return SUCCESS;
}

int KNodeToString(knode_t *N, std::string &String)
{
  String.clear();
  if (N == nullptr)
    return FAILURE;
  std::vector<KNodeAttrEnum> List = {knaAllocRes};
  if (KSched.DynamicNodeGResSpecified == TRUE)
    List.push_back(knaCfgGRes);
  if (!bmisset(&N->RMAOBM, knaPowerIsEnabled))
    List.push_back(knaPowerState);
  for (KNodeAttrEnum A : {knaVariables, knaOldMessages, knaPowerSelectState, knaStatATime,
                          knaStatTTime, knaStatUTime, knaFlags})
    List.push_back(A);
  List.push_back(knaNONE);
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, KXO[kxoNode]) == FAILURE)
    return FAILURE;
  int RC = KNodeToXML(N, E, List.data(), nullptr, true, false, nullptr, nullptr);
  std::string Custom;
  KNodeFeaturesToString(',', &N->UIFBM, Custom);
  if (!Custom.empty())
    KXMLSetAttr(E, KNodeAttr[knaFeatures], Custom.c_str(), kdfString);
  if (RC == SUCCESS)
    RC = KXMLToKString(E, String, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  return RC;
}

int KNodeLoadCP(knode_t *NP, const char *Line)
{
  if (Line == nullptr)
    return FAILURE;
  char Type[65] = "", Name[65] = "";
  long CPTime = 0;
  if (sscanf(Line, "%64s %64s %ld", Type, Name, &CPTime) != 3)
    return FAILURE;
  if (KCPRecordIsStale(CPTime) == TRUE)
    return SUCCESS;
  knode_t *N = NP;
  if (N == nullptr && KNodeFind(Name, &N) == FAILURE) {
    KLOG(7, fCKPT, klTRACE1, "node '%s' no longer detected\n", Name);
    return SUCCESS;
  }
  const char *XML = strchr(Line, '<');
  if (XML == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLFromLocalString(&E, XML) == FAILURE) {
    KLOGEVENT(KWM_CANNOT_CREATE_OBJECT_FROM_CHECKPOINT_FILE);
    KLOG(3, fCKPT, klWARNING, "node '%s' %s\n", Name, "(Failure converting XML)");
    E = nullptr;
  }
  if (strstr(XML, "GRES") != nullptr)
    KSched.DynamicNodeGResSpecified = TRUE;
  if (E != nullptr) {
    KNodeFromXML(N, E, false);
    KXMLDestroyE(&E);
  }
  bmset(&N->IFlags, knifLoadedFromCP);
  return SUCCESS;
}

// Appends " KEY=value".
static void __Field(std::string &S, int Key, const std::string &Value)
{
  S += ' ';
  S += KWikiNodeAttr[Key];
  S += '=';
  S += Value;
}

// Wiki keys by position in KWikiNodeAttr.
enum {
  __kwADisk = 3, __kwAMemory = 5, __kwAProc = 6, __kwArch = 7, __kwARes = 8, __kwASwap = 9,
  __kwCClass = 12, __kwCDisk = 13, __kwCMemory = 16, __kwCProc = 18, __kwCRes = 21,
  __kwCSwap = 22, __kwFeature = 23, __kwGMetric = 25, __kwMessage = 30, __kwOS = 34,
  __kwPartition = 36, __kwPower = 37, __kwRack = 39, __kwSlot = 41, __kwState = 43,
  __kwVariable = 49, __kwVMOSList = 50, __kwRM = 52, __kwAccess = 53
};

static void __Res(std::string &S, const kcres_t &R, int Disk, int Mem, int Proc, int Swap, int Res)
{
  const std::pair<int, int> Nums[] = {{Disk, R.Disk}, {Mem, R.Mem}, {Proc, R.Procs}, {Swap, R.Swap}};
  for (const auto &P : Nums)
    if (P.second > 0)
      __Field(S, P.first, std::to_string(P.second));
  std::string Items;
  for (int G = 1; G < KGRes.Size && KGRes.Name != nullptr && KGRes.Name[G][0] != '\0'; G++) {
    int C = R.GenericRes.GetIndexCount(G);
    if (C <= 0)
      continue;
    Items += (Items.empty() ? "" : ",") + std::string(KGRes.Name[G]) + ":" + std::to_string(C);
  }
  if (!Items.empty())
    __Field(S, Res, Items);
}

int KNodeToWikiString(knode_t *N, const char *Msg, std::string &String)
{
  String.clear();
  if (N == nullptr)
    return FAILURE;
  std::string &S = String;
  std::string V;
  S = N->Name;
  if (N->State != knsNONE)
    __Field(S, __kwState, KNodeState[N->State]);
  if (N->PowerState != kpowNONE)
    __Field(S, __kwPower, KPowerState[N->PowerState]);
  if (N->PtIndex > 0 && N->PtIndex < KMAX_PAR)
    __Field(S, __kwPartition, KPar[N->PtIndex].Name);
  if (N->Arch > 0 && N->Arch < KMAX_ATTR)
    __Field(S, __kwArch, KAList[keArch][N->Arch]);
  __Res(S, N->ARes, __kwADisk, __kwAMemory, __kwAProc, __kwASwap, __kwARes);
  __Res(S, N->CRes, __kwCDisk, __kwCMemory, __kwCProc, __kwCSwap, __kwCRes);
  if (N->RackIndex > 0)
    __Field(S, __kwRack, std::to_string(N->RackIndex));
  if (N->SlotIndex > 0)
    __Field(S, __kwSlot, std::to_string(N->SlotIndex));
  if (N->ActiveOS > 0 && N->ActiveOS < KMAX_ATTR)
    __Field(S, __kwOS, KAList[keOpsys][N->ActiveOS]);
  KNodeAToString(N, knaVariables, V, nullptr);
  if (!V.empty())
    __Field(S, __kwVariable, V);
  {
    std::string Text;
    if (N->MB != nullptr) {
      char Buf[4096];
      const char *P = KMBPrintMessages(N->MB, kfmNONE, FALSE, -1, Buf, sizeof(Buf));
      if (P != nullptr)
        Text = P;
    }
    // Quotes and line breaks would end the field early: they are replaced.
    auto Pack = [](std::string T) {
      for (char &C : T)
        if (C == '"' || C == '\n' || C == '\r')
          C = (C == '"') ? '\'' : ' ';
      return T;
    };
    bool Open = !Text.empty();
    if (Open)
      S += std::string(" ") + KWikiNodeAttr[__kwMessage] + "=\"" + Pack(Text);
    if (Msg != nullptr) {
      S += Open ? "," : std::string(" ") + KWikiNodeAttr[__kwMessage] + "=\"";
      S += Pack(Msg);
      Open = true;
    }
    if (Open)
      S += '"';
  }
  KNodeAToString(N, knaGMetric, V, nullptr);
  if (N->XLoad != nullptr && N->XLoad->GMetric != nullptr) {
    for (int G = 1; G < KSched.M[kxoxGMetric]; G++) {
      const kgmetric_t *M = KGMetricSlot(N->XLoad->GMetric, G);
      if (M == nullptr || M->IntervalLoad == KGMETRIC_UNSET || KGMetric.Name == nullptr ||
          KGMetric.Name[G][0] == '\0')
        continue;
      char Buf[KMAX_NAME * 3];
      snprintf(Buf, sizeof(Buf), " %s[%s]=%.2f", KWikiNodeAttr[__kwGMetric], KGMetric.Name[G],
               M->IntervalLoad);
      S += Buf;
    }
  }
  if (N->RM != nullptr)
    __Field(S, __kwRM, N->RM->Name);
  if (N->EffNAPolicy != knacNONE)
    __Field(S, __kwAccess, KNAccessPolicy[N->EffNAPolicy]);
  KNodeFeaturesToString('\0', &N->FeatureBM, V);
  if (!V.empty())
    __Field(S, __kwFeature, V);
  S += '\n';
  return SUCCESS;
}
