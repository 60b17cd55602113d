// Node attribute text.
#include "KNodeAText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "KCredDir.h"
#include "KGMetric.h"
#include "KNodeNumText.h"
#include "KMB.h"
#include "KNodeFeature.h"
#include "KUBitmap.h"
#include "KUSize.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The text of one attribute is appended to the caller's buffer (the reply being written):
// no temporary per attribute, and an attribute with no value writes nothing. Pieces joined
// by ',' count from the attribute's own start (At), never from the start of the buffer.

// An integer's decimal text appended (inline: most values a node shows are integers).
template <typename T>
static inline __attribute__((always_inline)) void __ATextNum(std::string &S, T V)
{
  KNodeIntAppend(S, V);
}

// A real number's "%.<Precision>f" text appended (out of line: its buffer stays off the
// callers' frames).
static __attribute__((noinline)) void __ATextFixed(std::string &S, double V, int Precision)
{
  KNodeFixedAppend(S, V, Precision, KMAX_LINE);
}

// Name of entry I of a null-ended Table, or "" when out of range.
static const char *__Name(const char *const *Table, int I)
{
  if (I < 0)
    return "";
  for (int K = 0; K <= I; K++)
    if (Table[K] == nullptr)
      return "";
  return Table[I];
}

// ',' before an item that is not the attribute's first (the attribute began at At).
static inline void __Sep(std::string &S, size_t At)
{
  // Comparing with At rather than testing for an empty buffer matters because S may already hold
  // earlier attributes. With 40 bytes present at the start, the first item sees size 40 and gets
  // no comma.
  if (S.size() > At)
    S += ',';
}

template <typename T> static inline void __Join(std::string &S, size_t At, const T &Item)
{
  __Sep(S, At);
  S += Item;
}

// Each "name" or "name=value" of a name-to-value map, joined as __Join does.
template <typename M> static inline void __JoinPairs(std::string &S, size_t At, const M &Pairs)
{
  // A pair with an empty value is written as the bare name, without '='.
  for (const auto &P : Pairs) {
    __Join(S, At, P.first);
    if (!P.second.empty()) {
      S += '=';
      S += P.second;
    }
  }
}

// What a writer of the form "String = text" gives, appended: the writer fills a reused
// text that is then copied (access lists, classes, overcommit factors; rare on nodes).
template <typename F> static inline void __Through(std::string &S, F Write)
{
  // The text is shared by all uses of one instantiation on a thread and is cleared on entry, so
  // Write must not come back into the same instantiation.
  static thread_local std::string Scratch;
  Scratch.clear();
  Write(Scratch);
  S += Scratch;
}

// Generic-resource counts: "[name count]" per positive count; with XML "name=count" joined by ";".
static void __GRes(const ksnl_t &V, bool XML, std::string &S)
{
  // Index 0 is not used, and the first empty name ends the table. A count of 2 for a resource
  // named gpu gives "[gpu 2]", or "gpu=2" in XML form. Bracketed items need no separator, so only
  // the XML form looks at At.
  if (V.IsEmpty())
    return;
  const size_t At = S.size();
  for (int G = 1; G < KGRes.Size && KGRes.Name != nullptr; G++) {
    if (KGRes.Name[G][0] == '\0')
      break;
    int C = V.GetIndexCount(G);
    if (C <= 0)
      continue;
    if (XML) {
      if (S.size() > At)
        S += ';';
      S += KGRes.Name[G];
      S += '=';
      __ATextNum(S, C);
    } else {
      S += '[';
      S += KGRes.Name[G];
      S += ' ';
      __ATextNum(S, C);
      S += ']';
    }
  }
}

static const char *__OSName(int I)
{
  // Index 0 stands for no operating system and, like an index outside the table, gives "". Callers
  // can therefore test the first character alone.
  return (I > 0 && I < KMAX_ATTR) ? KAList[keOpsys][I] : "";
}

// Memory availability under the node's (or the global partition's) policy for memory.
static int __AvlMem(const knode_t *N)
{
  // The first policy that is set wins, in this order: the node's memory policy, the node's general
  // policy, the global partition's memory policy, the global partition's general policy.
  int Policy = N->NAvailPolicy[krAMem];
  if (Policy == 0)
    Policy = N->NAvailPolicy[krNONE];
  if (Policy == 0)
    Policy = KPar[0].NAvailPolicy[krAMem];
  if (Policy == 0)
    Policy = KPar[0].NAvailPolicy[krNONE];
  if (Policy == krapUtilized)
    return N->ARes.Mem;
  // Under any other policy the smaller of the reported and the undedicated memory counts. With
  // 1000 configured, 600 dedicated and 700 reported available, the result is min(700, 400) = 400.
  return std::min(N->ARes.Mem, N->CRes.Mem - N->DRes.Mem);
}

int KNodeAToString(knode_t *N, KNodeAttrEnum AIndex, std::string &String, kbitmap_t *DModeBM)
{
  return KNodeAToStringModes(N, AIndex, String, KNodeATextModes(DModeBM));
}

// Reduces the mode bitmap to plain bits, so a caller that writes many attributes can do the three
// lookups once and pass the result to each call.
unsigned KNodeATextModes(kbitmap_t *DModeBM)
{
  return ((bmisset(DModeBM, kcmVerbose) == TRUE) ? kNodeATextVerbose : 0U) |
         ((bmisset(DModeBM, kcmXML) == TRUE) ? kNodeATextXML : 0U) |
         ((bmisset(DModeBM, kcmUser) == TRUE) ? kNodeATextUser : 0U);
}

int KNodeAToStringModes(knode_t *N, KNodeAttrEnum AIndex, std::string &String, unsigned Modes)
{
  // Cleared before the node is checked, so a null node leaves an empty string along with the
  // FAILURE. KNodeAAppendText, in contrast, keeps what the buffer held.
  String.clear();
  return KNodeAAppendText(N, AIndex, String, Modes);
}

// The attributes whose text is a list or comes from another writer: kept apart so that the
// writer of the plain values stays small (it runs for every attribute of every node written).
static __attribute__((noinline)) void __ATextMore(const knode_t *N, KNodeAttrEnum AIndex,
                                                  std::string &S, unsigned Modes)
{
  // Whatever is written here must agree with __ATextMoreNone and, for grouped attributes, with
  // KNodeAEmptyGroups. If one of those reports empty while this would write text, the attribute
  // silently disappears from the output.
  const bool XML = (Modes & kNodeATextXML) != 0;
  const bool User = (Modes & kNodeATextUser) != 0;
  const size_t At = S.size();
  switch (AIndex) {
  case knaACL:
    if (N->Cred.ACL != nullptr)
      __Through(S, [N](std::string &T) {
        kbitmap_t Format;
        bmset(&Format, kfmAVP);
        bmset(&Format, kfmVerbose);
        KCredDirACLListShowKString(N->Cred.ACL, kaNONE, &Format, &T);
      });
    break;
  case knaAvlClass:
  case knaCfgClass:
    if (bmisclear(&N->Classes) != TRUE)
      __Through(S, [N](std::string &T) { KCredDirClassListToString(&N->Classes, &T, nullptr); });
    break;
  case knaAvlGRes: __GRes(N->ARes.GenericRes, XML, S); break;
  case knaCfgGRes: __GRes(N->CRes.GenericRes, XML, S); break;
  case knaDedGRes: __GRes(N->DRes.GenericRes, XML, S); break;
  case knaAllocRes:
    for (const std::string &R : N->AllocRes)
      if (!R.empty())
        __Join(S, At, R);
    break;
  case knaCCodeFailure:
  case knaCCodeSample: {
    const std::vector<int> &V =
        (AIndex == knaCCodeFailure) ? N->JobCCodeFailureCount : N->JobCCodeSampleCount;
    for (int C : V) {
      __Sep(S, At);
      __ATextNum(S, C);
    }
    break;
  }
  case knaFeatures:
    // Index 0 of the feature table is not a feature, so the walk starts at 1. The same holds for
    // the flags and the metrics below.
    for (size_t I = 1; I < KFeatures.size(); I++)
      if (bmisset(&N->FeatureBM, static_cast<unsigned int>(I)))
        __Join(S, At, KFeatures[I]);
    break;
  case knaFlags:
    for (int F = 1; F < knfLAST; F++)
      if (bmisset(&N->Flags, (unsigned int)F))
        __Join(S, At, KNodeFlags[F]);
    break;
  case knaGMetric:
    if (N->XLoad == nullptr || N->XLoad->GMetric == nullptr)
      break;
    for (int G = 1; G < KSched.M[kxoxGMetric]; G++) {
      if (KGMetric.Name == nullptr || KGMetric.Name[G][0] == '\0')
        break;
      const kgmetric_t *M = KGMetricSlot(N->XLoad->GMetric, G);
      // A metric without a reading is left out rather than shown as a number.
      if (M == nullptr || M->IntervalLoad == KGMETRIC_UNSET)
        continue;
      // One item is at most KMAX_NAME * 2 - 1 bytes (it was formatted into such a buffer).
      __Sep(S, At);
      const size_t Item = S.size();
      S += KGMetric.Name[G];
      S += User ? '=' : ':';
      __ATextFixed(S, M->IntervalLoad, 2);
      // The limit applies to this one item, name and value together, and not to the whole list, so
      // a long name cannot push out the metrics after it.
      if (S.size() - Item > KMAX_NAME * 2 - 1)
        S.resize(Item + KMAX_NAME * 2 - 1);
    }
    break;
  case knaJobList:
    for (const auto &J : N->JMap)
      __Join(S, At, J.first);
    break;
  case knaKbdIdleTime:
    if (N->KbdIdleTime > 0) {
      char Buf[64];
      KULToTString(N->KbdIdleTime, Buf);
      S += Buf;
    }
    break;
  case knaMessages: {
    // An element named by the attribute's keyword holding every message, as XML text.
    kxml_t *E = nullptr;
    // E exists only past this test, so leaving early has nothing to destroy. Once created, it is
    // destroyed below whether or not any message was printed.
    if (N->MB == nullptr || KXMLCreateE(&E, KNodeAttr[knaMessages]) == FAILURE)
      break;
    if (KMBPrintMessages(N->MB, kfmXML, TRUE, -1, E, 0) != nullptr)
      KXMLToKString(E, S, nullptr, TRUE, FALSE);
    KXMLDestroyE(&E);
    break;
  }
  case knaOperations:
    if (bmisset(&N->IFlags, knifVMEnabled))
      __Join(S, At, "vmcreate,vmmigrate");
    if (bmisset(&N->IFlags, knifCanModifyOS))
      __Join(S, At, "modifyos");
    if (bmisset(&N->IFlags, knifCanModifyPower))
      __Join(S, At, "poweron,poweroff,reboot");
    break;
  case knaOSList:
  case knaVMOSList: {
    const knodea_s *L = (AIndex == knaOSList) ? N->OSList : N->VMOSList;
    // A node without its own list of systems still shows the one it runs. There is no such
    // fallback for the VM systems, which then write nothing.
    if (L == nullptr) {
      if (AIndex == knaOSList)
        S += __OSName(N->ActiveOS);
      break;
    }
    // The list has no stored length; an entry whose AIndex is not positive ends it.
    for (; L->AIndex > 0; L++)
      __Join(S, At, __OSName(L->AIndex));
    break;
  }
  case knaResOvercommitFactor:
    if (!N->ResOvercommitFactor.empty())
      __Through(S, [N](std::string &T) {
        KUResFactorArrayToString(N->ResOvercommitFactor.data(), nullptr, T);
      });
    break;
  case knaResOvercommitThreshold:
    if (!N->ResOvercommitThreshold.empty())
      __Through(S, [N](std::string &T) {
        KUResFactorArrayToString(N->ResOvercommitThreshold.data(),
                                 N->GMetricOvercommitThreshold.empty()
                                     ? nullptr
                                     : N->GMetricOvercommitThreshold.data(),
                                 T);
      });
    break;
  case knaOwner: {
    struct { const char *Word; const char *Name; } Items[] = {
        {"user", (N->Cred.U != nullptr) ? N->Cred.U->Name : nullptr},
        {"group", (N->Cred.G != nullptr) ? N->Cred.G->Name : nullptr},
        {"acct", (N->Cred.A != nullptr) ? N->Cred.A->Name : nullptr},
        {"qos", (N->Cred.Q != nullptr) ? N->Cred.Q->Name : nullptr},
        {"class", (N->Cred.C != nullptr) ? N->Cred.C->Name : nullptr}};
    for (const auto &I : Items)
      if (I.Name != nullptr) {
        __Join(S, At, I.Word);
        S += ':';
        S += I.Name;
      }
    break;
  }
  case knaProvData:
    // Written only while a change of system is pending, that is, when the next system is set and
    // differs from the active one.
    if (N->NextOS != 0 && N->NextOS != N->ActiveOS) {
      long Duration = KSched.DefProvDuration;
      // The node's own list comes first, and the default node's list is used only when the node
      // has none. A matching entry with a positive CfgTime replaces the general default duration.
      const knodea_s *L = (N->OSList != nullptr) ? N->OSList
                          : (KSched.DefaultN != nullptr) ? KSched.DefaultN->OSList : nullptr;
      for (; L != nullptr && L->AIndex > 0; L++)
        if (L->AIndex == N->NextOS && L->CfgTime > 0)
          Duration = L->CfgTime;
      long Done = (long)N->LastOSModRequestTime + Duration;
      // The finish time is kept in the future while the change is pending. Requested at 1000 with
      // a duration of 600, it is 1600 when the time is 1200, but 1701 when the time is 1700.
      if (Done <= KSched.Time)
        Done = KSched.Time + 1;
      // "OS,requested,done", at most KMAX_LINE - 1 bytes (it was formatted into such a buffer).
      S += __OSName(N->NextOS);
      S += ',';
      __ATextNum(S, (long)N->LastOSModRequestTime);
      S += ',';
      __ATextNum(S, Done);
      if (S.size() - At > KMAX_LINE - 1)
        S.resize(At + KMAX_LINE - 1);
    }
    break;
  case knaRsvList:
    for (const auto &R : N->RMap)
      __Join(S, At, R.first);
    break;
  case knaRMList:
    // The first null ends the array, so entries after a gap are not shown. __ATextMoreNone relies
    // on this when it looks at element 0 alone.
    for (const krm_t *R : N->RMList) {
      if (R == nullptr)
        break;
      __Join(S, At, R->Name);
    }
    break;
  case knaVariables:
    __JoinPairs(S, At, N->Variables);
    break;
  case knaVarAttr:
    __JoinPairs(S, At, N->AttrList);
    break;

  default:
    break;
  }
}

// TRUE when a list attribute plainly has nothing to write (no list, no record), so that the
// call to __ATextMore is left out; false says nothing.
static inline __attribute__((always_inline)) bool __ATextMoreNone(const knode_t *N,
                                                                   KNodeAttrEnum AIndex)
{
  // The error must be on one side only: a wrong false costs a call that writes nothing, while a
  // wrong true loses text. That is why knaGMetric tests just the load record and leaves the
  // metrics themselves to __ATextMore.
  switch (AIndex) {
  case knaACL: return N->Cred.ACL == nullptr;
  case knaAllocRes: return N->AllocRes.empty();
  case knaAvlGRes: return N->ARes.GenericRes.count == nullptr;
  case knaCfgGRes: return N->CRes.GenericRes.count == nullptr;
  case knaDedGRes: return N->DRes.GenericRes.count == nullptr;
  case knaCCodeFailure: return N->JobCCodeFailureCount.empty();
  case knaCCodeSample: return N->JobCCodeSampleCount.empty();
  case knaGMetric: return N->XLoad == nullptr;
  case knaJobList: return N->JMap.empty();
  case knaRsvList: return N->RMap.empty();
  case knaMessages: return N->MB == nullptr;
  case knaVMOSList: return N->VMOSList == nullptr;
  case knaResOvercommitFactor: return N->ResOvercommitFactor.empty();
  case knaResOvercommitThreshold: return N->ResOvercommitThreshold.empty();
  case knaOwner:
    return N->Cred.U == nullptr && N->Cred.G == nullptr && N->Cred.A == nullptr &&
           N->Cred.Q == nullptr && N->Cred.C == nullptr;
  case knaProvData: return N->NextOS == 0 || N->NextOS == N->ActiveOS;
  case knaRMList: return N->RMList[0] == nullptr;
  case knaVariables: return N->Variables.empty();
  case knaVarAttr: return N->AttrList.empty();
  // Sets that hold no storage are empty.
  case knaAvlClass:
  case knaCfgClass: return N->Classes.BM == nullptr;
  case knaFeatures: return N->FeatureBM.BM == nullptr;
  case knaFlags: return N->Flags.BM == nullptr;
  case knaKbdIdleTime: return N->KbdIdleTime <= 0;
  case knaOperations:
    return bmisset(&N->IFlags, knifVMEnabled) != TRUE &&
           bmisset(&N->IFlags, knifCanModifyOS) != TRUE &&
           bmisset(&N->IFlags, knifCanModifyPower) != TRUE;
  case knaOSList: return N->OSList == nullptr && __OSName(N->ActiveOS)[0] == '\0';
  default: return false;
  }
}

namespace {
// The text of a run of attributes (KNodeAAppendLed) is written into this buffer first, with
// the room checked inline and no call per piece, and copied onto the reply in one go. The
// storage is kept per thread between runs.
struct ATextBuf {
  // B is the start, P the write position and E the end of the thread's storage. All buffers of a
  // thread share that storage, so only one may be in use at a time: a second would overwrite the
  // first, or free its memory when growing.
  char *B, *P, *E;
  size_t Size() const { return static_cast<size_t>(P - B); }
  static std::unique_ptr<char[]> &Store()
  {
    static thread_local std::unique_ptr<char[]> S;
    return S;
  }
  static size_t &Cap()
  {
    static thread_local size_t C = 0;
    return C;
  }
  __attribute__((noinline)) void Grow(size_t Need)
  {
    // The new size is at least double the old one and at least 4096. With 4090 of 4096 bytes used
    // and 32 more needed, it becomes 8192.
    const size_t Used = Size();
    size_t NewCap = std::max<size_t>(Cap() * 2, 4096);
    while (NewCap < Used + Need)
      NewCap *= 2;
    std::unique_ptr<char[]> New(new char[NewCap]);
    if (Used > 0)
      memcpy(New.get(), B, Used);
    // This frees the old block, so it has to follow the copy. Pointers into the buffer taken
    // before a call to Grow are invalid afterwards, which is why positions are kept as sizes
    // elsewhere.
    Store() = std::move(New);
    Cap() = NewCap;
    B = Store().get();
    P = B + Used;
    E = B + NewCap;
  }
  // The thread's storage, empty.
  static ATextBuf Take()
  {
    ATextBuf W{nullptr, nullptr, nullptr};
    // The first use on a thread allocates the initial block. Later uses take over the block at
    // whatever size it has reached.
    if (Store() == nullptr)
      W.Grow(0);
    W.B = W.P = Store().get();
    W.E = W.B + Cap();
    return W;
  }
  __attribute__((always_inline)) void Room(size_t N)
  {
    if (static_cast<size_t>(E - P) < N)
      Grow(N);
  }
  __attribute__((always_inline)) void append(const char *S, size_t N)
  {
    // Room may move the buffer, so S must not point into it.
    Room(N);
    memcpy(P, S, N);
    P += N;
  }
  __attribute__((always_inline)) ATextBuf &operator+=(char C)
  {
    Room(1);
    *P++ = C;
    return *this;
  }
  __attribute__((always_inline)) ATextBuf &operator+=(const char *S)
  {
    append(S, strlen(S));
    return *this;
  }
  __attribute__((always_inline)) ATextBuf &operator+=(const std::string &S)
  {
    append(S.data(), S.size());
    return *this;
  }
};

// Integer and fixed-point texts written into the buffer.
template <typename T> inline __attribute__((always_inline)) void __ATextNum(ATextBuf &W, T V)
{
  // Room for the full 24 bytes is needed even for a short number, because the copy below always
  // writes that many.
  W.Room(24);
  if (static_cast<unsigned long>(V) < 10) { // 0-9; a negative V is large here
    *W.P++ = static_cast<char>('0' + static_cast<unsigned long>(V));
    return;
  }
  // Digits end at Buf + 24; a fixed 24 bytes from their start are copied (the text is at
  // most 21 bytes, the rest is never counted).
  char Buf[48];
  // For 1234, Q is Buf + 20; bytes 20 to 43 are copied, and P advances by 4. Buf is 48 bytes long
  // so that the fixed copy stays inside it even when Q is close to Buf + 24.
  char *Q = KNodeIntBack(Buf + 24, V);
  memcpy(W.P, Q, 24);
  W.P += Buf + 24 - Q;
}

__attribute__((noinline)) void __ATextFixed(ATextBuf &W, double V, int Precision)
{
  // KNodeFixedAppend writes to a std::string, so the text takes a detour through a reused one. It
  // is separate from the text in __ATextMoreTo, so neither disturbs the other.
  static thread_local std::string T;
  T.clear();
  KNodeFixedAppend(T, V, Precision, KMAX_LINE);
  W += T;
}

// What goes before an attribute's text: nothing for a lone attribute, the item's lead in a
// run written by KNodeAAppendLed (a whole 32-byte block copied, LeadLen of it counted). It is
// written only once the attribute is known to have text.
struct ATextNoLead {
  static constexpr bool Any = false;
  void operator()(std::string &) const {}
};
struct ATextLead {
  static constexpr bool Any = true;
  const char *P;
  size_t Len;
  __attribute__((always_inline)) void operator()(ATextBuf &W) const
  {
    // Room is made for the whole block, not only Len bytes, since the whole block is copied. The
    // bytes after Len are overwritten by the attribute's text.
    W.Room(sizeof(knodealed_t::Lead));
    memcpy(W.P, P, sizeof(knodealed_t::Lead));
    W.P += Len;
  }
};
} // namespace

// Lead and a text that may be empty (then nothing).
template <typename W, typename L>
static inline __attribute__((always_inline)) void __ATextStr(W &S, const L &Lead, const char *V)
{
  // The test comes before the lead, so an empty value leaves no trace in the buffer.
  // KNodeAAppendLed depends on this to recognise an attribute without text.
  if (V[0] == '\0')
    return;
  Lead(S);
  S += V;
}
template <typename W, typename L>
static inline __attribute__((always_inline)) void __ATextStr(W &S, const L &Lead,
                                                             const std::string &V)
{
  if (V.empty())
    return;
  Lead(S);
  S += V;
}

// Lead and an integer's text.
template <typename W, typename L, typename T>
static inline __attribute__((always_inline)) void __ATextLedNum(W &S, const L &Lead, T V)
{
  Lead(S);
  __ATextNum(S, V);
}

// A list attribute: straight into a reply, or through a reused text into the run's buffer
// (the lead only when the list gave text).
static inline void __ATextMoreTo(const knode_t *N, KNodeAttrEnum AIndex, std::string &S,
                                 unsigned Modes, const ATextNoLead &)
{
  // A lone attribute has no lead, so the list can go straight into the reply without knowing first
  // whether it will be empty.
  __ATextMore(N, AIndex, S, Modes);
}
static inline void __ATextMoreTo(const knode_t *N, KNodeAttrEnum AIndex, ATextBuf &W,
                                 unsigned Modes, const ATextLead &Lead)
{
  static thread_local std::string T;
  T.clear();
  // Whether a list gives any text is known only after it has been written, and the lead must come
  // before it. The list is therefore written to a side text first.
  __ATextMore(N, AIndex, T, Modes);
  if (T.empty())
    return;
  Lead(W);
  W += T;
}

// The writer of one attribute (N not null), inlined into KNodeAAppendText and into the loops of
// KNodeAAppendLed. Lead(S) comes just before the text and only when there
// is text.
template <typename W, typename L>
static inline __attribute__((always_inline)) void __ATextAppend(const knode_t *N,
                                                                 KNodeAttrEnum AIndex, W &S,
                                                                 unsigned Modes, const L &Lead)
{
  // Verbose makes some limits and amounts appear even when they are zero or unset. The attributes
  // that depend on it belong to no group in KNodeAGroupOf, because KNodeAEmptyGroups does not know
  // the mode.
  const bool Verbose = (Modes & kNodeATextVerbose) != 0;

  switch (AIndex) {
  case knaAccess:
    if (N->SpecNAPolicy != knacNONE)
      __ATextStr(S, Lead, __Name(KNAccessPolicy, N->SpecNAPolicy));
    break;
  case knaArch:
    if (N->Arch > 0 && N->Arch < KMAX_ATTR)
      __ATextStr(S, Lead, KAList[keArch][N->Arch]);
    break;
  case knaChargeRate:
    if (N->ChargeRate != 0.0) {
      Lead(S);
      __ATextFixed(S, N->ChargeRate, 2);
    }
    break;
  case knaCPUClock: __ATextStr(S, Lead, N->CPUClock); break;
  case knaEnableProfiling:
    if (N->ProfilingEnabled == 1) {
      Lead(S);
      S += "TRUE";
    }
    break;
  case knaHopCount:
    if (N->HopCount > 0)
      __ATextLedNum(S, Lead, N->HopCount);
    break;
  case knaHVType: __ATextStr(S, Lead, N->HypervisorType); break;
  case knaIsDeleted:
    if (bmisset(&N->IFlags, knifIsDeleted)) {
      Lead(S);
      S += "TRUE";
    }
    break;
  case knaKbdDetectPolicy:
    if (N->KbdDetectPolicy != knkdpNONE)
      __ATextStr(S, Lead, __Name(KNodeKbdDetectPolicy, N->KbdDetectPolicy));
    break;
  case knaLastUpdateTime:
    if (N->ATime != 0)
      __ATextLedNum(S, Lead, N->ATime);
    break;
  case knaLoad:
    if (N->Load > 0.0) {
      Lead(S);
      __ATextFixed(S, N->Load, 6);
    }
    break;
  case knaLocation: __ATextStr(S, Lead, N->Location); break;
  case knaMaxJob:
    if (N->AP.HLimit[kptMaxJob] > 0 || Verbose)
      __ATextLedNum(S, Lead, N->AP.HLimit[kptMaxJob]);
    break;
  case knaMaxJobPerUser: {
    // A node without a policy record counts as having limit 0, which shows only in verbose mode.
    int V = (N->NP != nullptr) ? N->NP->MaxJobPerUser : 0;
    if (V > 0 || Verbose)
      __ATextLedNum(S, Lead, V);
    break;
  }
  case knaMaxLoad:
    if (N->MaxLoad != 0.0 || Verbose) {
      Lead(S);
      // Zero is common here, so its text is written directly. Negative zero compares equal to 0.0
      // but formats with a minus sign, hence the sign test that sends it to the formatter.
      if (N->MaxLoad == 0.0 && !std::signbit(N->MaxLoad))
        S.append("0.000000", 8);
      else
        __ATextFixed(S, N->MaxLoad, 6);
    }
    break;
  case knaMaxPE:
    if (N->AP.HLimit[kptMaxPE] > 0 || Verbose)
      __ATextLedNum(S, Lead, N->AP.HLimit[kptMaxPE]);
    break;
  case knaMaxPEPerJob: {
    double V = (N->NP != nullptr) ? N->NP->MaxPEPerJob : 0.0;
    if (V > 0.0 || Verbose) {
      Lead(S);
      if (V == 0.0 && !std::signbit(V))
        S.append("0.000000", 8);
      else
        __ATextFixed(S, V, 6);
    }
    break;
  }
  case knaMinPreemptLoad:
    if (N->MinPreemptLoad > 0.0) {
      Lead(S);
      __ATextFixed(S, N->MinPreemptLoad, 2);
    }
    break;
  case knaMinResumeKbdIdleTime:
    if (N->MinResumeKbdIdleTime > 0)
      __ATextLedNum(S, Lead, N->MinResumeKbdIdleTime);
    break;
  case knaNetAddr: __ATextStr(S, Lead, N->NetAddr); break;
  case knaNodeID: __ATextStr(S, Lead, N->Name); break;
  case knaNodeIndex:
    if (N->NodeIndex >= 0)
      __ATextLedNum(S, Lead, N->NodeIndex);
    break;
  case knaNodeState:
    if (N->State != knsNONE)
      __ATextStr(S, Lead, __Name(KNodeState, N->State));
    break;
  case knaNodeSubState: __ATextStr(S, Lead, N->SubState); break;
  case knaOldMessages: __ATextStr(S, Lead, N->Message); break;
  case knaOS: __ATextStr(S, Lead, __OSName(N->ActiveOS)); break;
  case knaPartition:
    if (N->PtIndex >= 0 && N->PtIndex < KMAX_PAR)
      __ATextStr(S, Lead, KPar[N->PtIndex].Name);
    break;
  case knaPowerIsEnabled:
    // The value 2 means not set and writes nothing. Of the remaining values, 1 gives TRUE and all
    // others give FALSE.
    if (N->PowerIsEnabled != 2) {
      Lead(S);
      S += (N->PowerIsEnabled == 1) ? "TRUE" : "FALSE";
    }
    break;
  case knaPowerPolicy:
    if (N->PowerPolicy != kpowpNONE)
      __ATextStr(S, Lead, __Name(KPowerPolicy, N->PowerPolicy));
    break;
  case knaPowerSelectState:
    if (N->PowerSelectState != kpowNONE)
      __ATextStr(S, Lead, __Name(KPowerState, N->PowerSelectState));
    break;
  case knaPowerState:
    if (N->PowerState != kpowNONE)
      __ATextStr(S, Lead, __Name(KPowerState, N->PowerState));
    break;
  case knaPriority: {
    const knode_t *D = KSched.DefaultN;
    // A node without a priority of its own shows the one set on the default node, even if that is
    // 0. The default node itself is excluded and falls through to its own value.
    if (N->PrioritySet == 0 && D != nullptr && D != N && D->PrioritySet == 1)
      __ATextLedNum(S, Lead, D->Priority);
    else if (N->Priority != 0 || Verbose)
      __ATextLedNum(S, Lead, N->Priority);
    break;
  }
  case knaProcSpeed:
    if (N->ProcSpeed > 0 || Verbose)
      __ATextLedNum(S, Lead, N->ProcSpeed);
    break;
  case knaProvRM:
    if (N->ProvRM != nullptr)
      __ATextStr(S, Lead, N->ProvRM->Name);
    break;
  case knaRack:
    if (N->RackIndex >= 0)
      __ATextLedNum(S, Lead, N->RackIndex);
    break;
  case knaRADisk:
  case knaRAProc:
  case knaRASwap: {
    int V = (AIndex == knaRADisk) ? N->ARes.Disk : (AIndex == knaRAProc) ? N->ARes.Procs : N->ARes.Swap;
    // Zero is a real amount for available resources and is written. A negative amount is written
    // only in verbose mode.
    if (V >= 0 || Verbose)
      __ATextLedNum(S, Lead, V);
    break;
  }
  case knaRAMem:
    // The reported amount decides whether anything is shown, while the number shown comes from
    // __AvlMem and may be smaller.
    if (N->ARes.Mem >= 0 || Verbose)
      __ATextLedNum(S, Lead, __AvlMem(N));
    break;
  case knaRCDisk:
  case knaRCMem:
  case knaRCSwap: {
    int V = (AIndex == knaRCDisk) ? N->CRes.Disk : (AIndex == knaRCMem) ? N->CRes.Mem : N->CRes.Swap;
    if (V != 0)
      __ATextLedNum(S, Lead, V);
    break;
  }
  // Written unconditionally, even for 0, as is knaRsvCount below. Neither can therefore belong to
  // a group that KNodeAEmptyGroups reports as empty.
  case knaRCProc: __ATextLedNum(S, Lead, N->CRes.Procs); break;
  case knaRDDisk:
  case knaRDMem:
  case knaRDProc:
  case knaRDSwap: {
    int V = (AIndex == knaRDDisk) ? N->DRes.Disk : (AIndex == knaRDMem) ? N->DRes.Mem
            : (AIndex == knaRDProc) ? N->DRes.Procs : N->DRes.Swap;
    if (V != 0)
      __ATextLedNum(S, Lead, V);
    break;
  }
  case knaRequestID: __ATextStr(S, Lead, N->RequestID); break;
  case knaRsvCount: __ATextLedNum(S, Lead, (long)N->RMap.size()); break;
  case knaRMMessage: __ATextStr(S, Lead, N->RMMsg[0]); break;
  case knaSlot:
    if (N->SlotIndex >= 0)
      __ATextLedNum(S, Lead, N->SlotIndex);
    break;
  case knaSpeed:
    if (N->Speed > 0.0) {
      Lead(S);
      __ATextFixed(S, N->Speed, 6);
    }
    break;
  case knaStatATime:
  case knaStatMTime:
  case knaStatTTime:
  case knaStatUTime: {
    unsigned long V = (AIndex == knaStatATime) ? N->SATime : (AIndex == knaStatMTime) ? N->StateMTime
                      : (AIndex == knaStatTTime) ? N->STTime : N->SUTime;
    if (V != 0)
      __ATextLedNum(S, Lead, (long)V);
    break;
  }
  case knaTTL:
    if (N->TTL != 0)
      __ATextLedNum(S, Lead, N->TTL);
    break;
  case knaACL:
  case knaAllocRes:
  case knaAvlClass:
  case knaAvlGRes:
  case knaCCodeFailure:
  case knaCCodeSample:
  case knaCfgClass:
  case knaCfgGRes:
  case knaDedGRes:
  case knaFeatures:
  case knaFlags:
  case knaGMetric:
  case knaJobList:
  case knaKbdIdleTime:
  case knaMessages:
  case knaOSList:
  case knaOperations:
  case knaOwner:
  case knaProvData:
  case knaRMList:
  case knaResOvercommitFactor:
  case knaResOvercommitThreshold:
  case knaRsvList:
  case knaVMOSList:
  case knaVarAttr:
  case knaVariables:
    // The inline test avoids the call for the many nodes where the list does not exist. A false
    // answer is harmless, since __ATextMoreTo copes with a list that turns out empty.
    if (!__ATextMoreNone(N, AIndex))
      __ATextMoreTo(N, AIndex, S, Modes, Lead);
    break;
  default:
    // No text form (weights, per-credential lists, the access list and the classes until
    // their renderers come with access control, the attributes shown elsewhere): keep
    // KNodeAHasText in step.
    break;
  }
}

// Tells whether __ATextAppend has a case for the attribute at all, regardless of the node. A true
// result does not promise text: a particular node may still have nothing to show.
bool KNodeAHasText(KNodeAttrEnum A)
{
  switch (A) {
  case knaAccess: case knaArch: case knaChargeRate: case knaCPUClock: case knaEnableProfiling:
  case knaHopCount: case knaHVType: case knaIsDeleted: case knaKbdDetectPolicy:
  case knaLastUpdateTime: case knaLoad: case knaLocation: case knaMaxJob: case knaMaxJobPerUser:
  case knaMaxLoad: case knaMaxPE: case knaMaxPEPerJob: case knaMinPreemptLoad:
  case knaMinResumeKbdIdleTime: case knaNetAddr: case knaNodeID: case knaNodeIndex:
  case knaNodeState: case knaNodeSubState: case knaOldMessages: case knaOS: case knaPartition:
  case knaPowerIsEnabled: case knaPowerPolicy: case knaPowerSelectState: case knaPowerState:
  case knaPriority: case knaProcSpeed: case knaProvRM: case knaRack: case knaRADisk:
  case knaRAProc: case knaRASwap: case knaRAMem: case knaRCDisk: case knaRCMem: case knaRCSwap:
  case knaRCProc: case knaRDDisk: case knaRDMem: case knaRDProc: case knaRDSwap:
  case knaRequestID: case knaRsvCount: case knaRMMessage: case knaSlot: case knaSpeed:
  case knaStatATime: case knaStatMTime: case knaStatTTime: case knaStatUTime: case knaTTL:
  case knaACL: case knaAllocRes: case knaAvlClass: case knaAvlGRes: case knaCCodeFailure:
  case knaCCodeSample: case knaCfgClass: case knaCfgGRes: case knaDedGRes: case knaFeatures:
  case knaFlags: case knaGMetric: case knaJobList: case knaKbdIdleTime: case knaMessages:
  case knaOSList: case knaOperations: case knaOwner: case knaProvData: case knaRMList:
  case knaResOvercommitFactor: case knaResOvercommitThreshold: case knaRsvList: case knaVMOSList:
  case knaVarAttr: case knaVariables: return true;
  default: return false;
  }
}

// Assigns an attribute to the group whose bit KNodeAEmptyGroups sets when the whole group is
// empty. 0 means the attribute belongs to no group and has to be tried on every node. An attribute
// added to a group here needs its emptiness test added there too, or its text can be skipped on
// nodes that have it.
unsigned KNodeAGroupOf(KNodeAttrEnum A)
{
  switch (A) {
  case knaCPUClock: case knaNodeSubState: case knaOldMessages: case knaRequestID:
  case knaRMMessage: case knaLocation: return kNodeAGrpText;
  case knaJobList: case knaRsvList: return kNodeAGrpWork;
  case knaAllocRes: case knaCCodeFailure: case knaCCodeSample: case knaVariables:
  case knaVarAttr: case knaResOvercommitFactor: case knaResOvercommitThreshold:
  case knaMessages: case knaACL: case knaOwner: return kNodeAGrpLists;
  case knaAvlClass: case knaCfgClass: return kNodeAGrpClasses;
  case knaFeatures: case knaFlags: return kNodeAGrpMarks;
  case knaAvlGRes: case knaCfgGRes: case knaDedGRes: return kNodeAGrpGRes;
  case knaVMOSList: case knaProvData: case knaProvRM: case knaHVType: case knaOperations:
    return kNodeAGrpVM;
  case knaChargeRate: case knaHopCount: case knaMinPreemptLoad: case knaMinResumeKbdIdleTime:
  case knaKbdIdleTime: case knaKbdDetectPolicy: case knaTTL: case knaAccess:
  case knaEnableProfiling: case knaIsDeleted: return kNodeAGrpTune;
  case knaRDDisk: case knaRDMem: case knaRDProc: case knaRDSwap: return kNodeAGrpDed;
  case knaGMetric: return kNodeAGrpGMetric;
  case knaArch: case knaOS: case knaOSList: return kNodeAGrpPlatform;
  case knaPowerIsEnabled: case knaPowerPolicy: case knaPowerSelectState: case knaPowerState:
    return kNodeAGrpPower;
  case knaStatATime: case knaStatTTime: case knaStatUTime: return kNodeAGrpStats;
  case knaLoad: case knaSpeed: return kNodeAGrpLoad;
  default: return 0;
  }
}

// clang asks for '&&' where '&' joins truth values; here '&' is meant (see below).
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wbitwise-instead-of-logical"
#endif
// Returns the bits of the groups for which the node has nothing to write, so their attributes can
// be passed over together. A clear bit promises nothing. For a null node no group is reported
// empty.
unsigned KNodeAEmptyGroups(const knode_t *N)
{
  if (N == nullptr)
    return 0;
  // Each test is the negation of the condition under which __ATextAppend writes the
  // attribute (or the plain emptiness __ATextMoreNone reads); '&' keeps them free of branches.
  auto Bit = [](bool Empty, unsigned G) { return Empty ? G : 0U; };
  unsigned E = 0;
  E |= Bit(N->CPUClock.empty() & N->SubState.empty() & N->Message.empty() &
               N->RequestID.empty() & N->RMMsg[0].empty() & (N->Location[0] == '\0'),
           kNodeAGrpText);
  E |= Bit(N->JMap.empty() & N->RMap.empty(), kNodeAGrpWork);
  E |= Bit(N->AllocRes.empty() & N->JobCCodeFailureCount.empty() &
               N->JobCCodeSampleCount.empty() & N->Variables.empty() & N->AttrList.empty() &
               N->ResOvercommitFactor.empty() & N->ResOvercommitThreshold.empty() &
               (N->MB == nullptr) & (N->Cred.ACL == nullptr) & (N->Cred.U == nullptr) &
               (N->Cred.G == nullptr) & (N->Cred.A == nullptr) & (N->Cred.Q == nullptr) &
               (N->Cred.C == nullptr),
           kNodeAGrpLists);
  E |= Bit(N->Classes.BM == nullptr, kNodeAGrpClasses);
  E |= Bit((N->FeatureBM.BM == nullptr) & (N->Flags.BM == nullptr), kNodeAGrpMarks);
  E |= Bit((N->ARes.GenericRes.count == nullptr) & (N->CRes.GenericRes.count == nullptr) &
               (N->DRes.GenericRes.count == nullptr),
           kNodeAGrpGRes);
  const kbitmap_t *IF = &N->IFlags;
  E |= Bit((N->VMOSList == nullptr) & ((N->NextOS == 0) | (N->NextOS == N->ActiveOS)) &
               (N->ProvRM == nullptr) & N->HypervisorType.empty() &
               !bmisset(IF, knifVMEnabled) & !bmisset(IF, knifCanModifyOS) &
               !bmisset(IF, knifCanModifyPower),
           kNodeAGrpVM);
  // Comparisons are negated as a whole rather than turned round, so that they match the writer for
  // every value. For a NaN load, !(V > 0.0) is true, just as the writer's V > 0.0 is false,
  // whereas V <= 0.0 would disagree.
  E |= Bit((N->ChargeRate == 0.0) & !(N->HopCount > 0) & !(N->MinPreemptLoad > 0.0) &
               !(N->MinResumeKbdIdleTime > 0) & !(N->KbdIdleTime > 0) &
               (N->KbdDetectPolicy == knkdpNONE) & (N->TTL == 0) &
               (N->SpecNAPolicy == knacNONE) & (N->ProfilingEnabled != 1) &
               !bmisset(IF, knifIsDeleted),
           kNodeAGrpTune);
  E |= Bit((N->DRes.Disk == 0) & (N->DRes.Mem == 0) & (N->DRes.Procs == 0) & (N->DRes.Swap == 0),
           kNodeAGrpDed);
  E |= Bit(N->XLoad == nullptr, kNodeAGrpGMetric);
  // No architecture or operating-system index at all (an index out of the table also writes
  // nothing, but is not looked at here).
  E |= Bit((N->Arch <= 0) & (N->ActiveOS <= 0) & (N->OSList == nullptr), kNodeAGrpPlatform);
  E |= Bit((N->PowerIsEnabled == 2) & (N->PowerPolicy == kpowpNONE) &
               (N->PowerSelectState == kpowNONE) & (N->PowerState == kpowNONE),
           kNodeAGrpPower);
  E |= Bit((N->SATime == 0) & (N->STTime == 0) & (N->SUTime == 0), kNodeAGrpStats);
  E |= Bit(!(N->Load > 0.0) & !(N->Speed > 0.0), kNodeAGrpLoad);
  return E;
}
#ifdef __clang__
#pragma clang diagnostic pop
#endif

// Listed attributes never carry text taken from the node's own strings, so their characters are
// limited to those of numbers, TRUE, FALSE and the fixed tables. An attribute that shows a free
// string, such as knaLocation or knaNodeID, must not be added.
bool KNodeATextIsPlain(KNodeAttrEnum A)
{
  // Numbers (__ATextNum, __ATextFixed) and names from the fixed tables, as __ATextAppend
  // writes them.
  switch (A) {
  case knaChargeRate: case knaEnableProfiling: case knaHopCount: case knaIsDeleted:
  case knaKbdDetectPolicy: case knaLastUpdateTime: case knaLoad: case knaMaxJob:
  case knaMaxJobPerUser: case knaMaxLoad: case knaMaxPE: case knaMaxPEPerJob:
  case knaMinPreemptLoad: case knaMinResumeKbdIdleTime: case knaNodeIndex: case knaNodeState:
  case knaPowerIsEnabled: case knaPowerPolicy: case knaPowerSelectState: case knaPowerState:
  case knaPriority: case knaProcSpeed: case knaRack: case knaRADisk: case knaRAProc:
  case knaRASwap: case knaRAMem: case knaRCDisk: case knaRCMem: case knaRCSwap: case knaRCProc:
  case knaRDDisk: case knaRDMem: case knaRDProc: case knaRDSwap: case knaRsvCount: case knaSlot:
  case knaSpeed: case knaStatATime: case knaStatMTime: case knaStatTTime: case knaStatUTime:
  case knaTTL: return true;
  default: return false;
  }
}

int KNodeAAppendText(const knode_t *N, KNodeAttrEnum AIndex, std::string &Out, unsigned Modes)
{
  if (N == nullptr)
    return FAILURE;
  // The empty lead selects the form that writes directly to the reply, without the thread's
  // buffer. SUCCESS is also returned when the attribute has no text, so a caller that cares
  // compares the length of Out.
  __ATextAppend(N, AIndex, Out, Modes, ATextNoLead{});
  return SUCCESS;
}

// Writes the attributes one after another, each as lead, text and optional tail, and leaves out
// those without text. Keep is indexed by byte value and needs an entry for each of the 256. A
// value in a checked item with a byte that Keep rejects is handed to Done, which receives the
// reply, the value's position in it, the item's index and Ctx.
int KNodeAAppendLed(const knode_t *N, const knodealed_t *Items, size_t Count, unsigned Modes,
                    std::string &Out, const bool *Keep,
                    void (*Done)(std::string &Out, size_t ValAt, size_t I, void *Ctx), void *Ctx)
{
  if (N == nullptr || (Items == nullptr && Count > 0) || Done == nullptr || Keep == nullptr)
    return FAILURE;
  ATextBuf W = ATextBuf::Take();
  for (size_t I = 0; I < Count; I++) {
    const knodealed_t &It = Items[I];
    // Kept as an offset, not a pointer, because writing the attribute may move the buffer.
    const size_t LeadAt = W.Size();
    __ATextAppend(N, It.A, W, Modes, ATextLead{It.Lead, It.LeadLen});
    // Nothing was added, not even the lead, so the tail has to be left out as well.
    if (W.Size() == LeadAt)
      continue;
    if (It.Check) {
      const unsigned char *P = reinterpret_cast<const unsigned char *>(W.B) + LeadAt + It.LeadLen;
      const unsigned char *E = reinterpret_cast<const unsigned char *>(W.P);
      // Bytes are read as unsigned, so values from 128 up index the table correctly instead of
      // becoming negative. Scanning starts after the lead, which is not subject to the check.
      while (P < E && Keep[*P])
        P++;
      if (P != E) {
        // The finisher works on the reply itself.
        Out.append(W.B, W.Size());
        // The value is the last part of what was just appended. With 100 bytes in Out before, 50
        // in the buffer, LeadAt 30 and a lead of 8, the value has 12 bytes, Out has 150, and ValAt
        // is 138.
        const size_t ValAt = Out.size() - (W.Size() - LeadAt - It.LeadLen);
        Done(Out, ValAt, I, Ctx);
        // The buffer is empty; taken again, as Done may have written runs of its own with it.
        W = ATextBuf::Take();
        // This also skips the tail below, so after Done has run, nothing more is written for this
        // item.
        continue;
      }
    }
    if (It.Tail != '\0')
      W += It.Tail;
  }
  // Whatever has gathered since the last call of Done, or since the start, reaches the reply here.
  // Until then Out lacks it.
  Out.append(W.B, W.Size());
  return SUCCESS;
}

// -- reservation-free time

int KNodeGetWindowTime(const knode_t *N, unsigned long RsvStart, unsigned long RsvEnd,
                       int *WindowTime)
{
  // The result is set to 0 first, so it is defined on every failure where the pointer is given. A
  // span that has already ended by the current time is a FAILURE.
  if (WindowTime != nullptr)
    *WindowTime = 0;
  if (N == nullptr || WindowTime == nullptr || KSched.Time >= (long)RsvEnd)
    return FAILURE;
  // Finds the length of the reservation-free window around the span. Depth counts the reservations
  // open at a point, so the events in RE have to come in time order. At time 100, with
  // reservations 50-200 and 500-600 and a span of 250-400, the window opens at 200, closes at 500,
  // and the result is 300.
  long WStart = KSched.Time;
  int Depth = 0;
  // Each event is judged at the nesting depth before it.
  for (const auto &E : N->RE) {
    const kre_t *R = E.second;
    if (R == nullptr)
      continue;
    long T = E.first;
    // Depth 1 before an end event means that the last open reservation is closing, so a free
    // window begins here. Later ends up to RsvStart move the start forward; ends after RsvStart do
    // not.
    if (R->Type == kreEnd && Depth == 1 && T <= (long)RsvStart)
      WStart = T;
    // The first reservation that opens from a free state at or after RsvEnd closes the window. If
    // none does, the window runs to KMAX_TIME.
    if (R->Type == kreStart && Depth == 0 && T >= (long)RsvEnd) {
      *WindowTime = (int)(T - WStart);
      return SUCCESS;
    }
    // Event types other than start and end leave the depth unchanged.
    Depth += (R->Type == kreStart) ? 1 : (R->Type == kreEnd) ? -1 : 0;
  }
  *WindowTime = (int)(KMAX_TIME - WStart);
  return SUCCESS;
}

int KNodeGetFreeTime(const knode_t *N, unsigned long StartTime, unsigned long StopTime,
                     int *FreeTime)
{
  if (FreeTime != nullptr)
    *FreeTime = 0;
  if (N == nullptr || FreeTime == nullptr || KSched.Time >= (long)StopTime)
    return FAILURE;
  const long Start = (long)StartTime, Stop = (long)StopTime;
  // Adds up the parts of the span with no open reservation. For the span 100-500 and a reservation
  // 200-300, the start event adds 100, the end event only moves Prev to 300, and the remainder
  // adds 200, which gives 300.
  long Total = 0, Prev = Start;
  int Depth = 0;
  for (const auto &E : N->RE) {
    const kre_t *R = E.second;
    long T = E.first;
    // Events are taken in time order, so nothing after this one can affect the span.
    if (T > Stop)
      break;
    if (R == nullptr)
      continue;
    // Events before Start add no time but still update Prev and Depth, so a reservation already
    // open at Start is accounted for. The max keeps a Prev that lies before Start from counting
    // time outside the span.
    if (Depth == 0 && T > Start)
      Total += T - std::max(Start, Prev);
    Prev = T;
    Depth += (R->Type == kreStart) ? 1 : (R->Type == kreEnd) ? -1 : 0;
  }
  // The stretch from the last event to Stop is free only if no reservation is still open. Without
  // any events this adds the whole span.
  if (Depth == 0)
    Total += Stop - std::max(Start, Prev);
  *FreeTime = (int)Total;
  return SUCCESS;
}
