// Object expressions: regular expressions, numeric ranges and exact name lists over the job,
// node and reservation tables (include/KURE.h).
#include "KURE.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex.h>
#include <string>
#include <strings.h>

#include "KJobDir.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNodeDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

constexpr int KURE_CACHE_SLOTS = 32;         // slots keyed by the expression text
constexpr int KURE_SCRATCH = KURE_CACHE_SLOTS; // the slot of uncached expressions
constexpr long KURE_MAX_JOB_RANGE = 100000;  // numbers one job range may span
constexpr int KURE_MAX_NAME_TEST = 1024;     // a tested name must be shorter than this
constexpr int KURE_MAX_RANGE_TEXT = 65536;   // a range text must be shorter than this
constexpr int KURE_REFLAGS = REG_EXTENDED | REG_ICASE | REG_NEWLINE | REG_NOSUB;

// One compiled expression. Pattern is set only on cache slots that hold a valid expression.
struct kregex_t {
  bool HasPattern = false;
  std::string Pattern;
  regex_t re{};
  unsigned char IsAlloc = 0; // re holds a compilation attempt that must be freed
};

kregex_t KURECache[KURE_CACHE_SLOTS + 1];
std::mutex KUREMutex; // held for a whole KUREToList call: cache and scratch slot
long KURECompiles = 0;

void KUREFreeSlot(kregex_t *RE)
{
  if (RE->IsAlloc == 1) {
    regfree(&RE->re);
    RE->IsAlloc = 0;
  }
}

// The report cursor over the caller's buffer, or nothing without one.
struct kurereport_t {
  char *BPtr = nullptr;
  int BSpace = 0;
  bool On = false;
  void Start(char *Buffer, int BufSize)
  {
    if (Buffer != nullptr && BufSize > 0) {
      KUSNInit(&BPtr, &BSpace, Buffer, BufSize);
      On = true;
    }
  }
  template <typename... A> void Print(const char *Format, A... Args)
  {
    if (!On)
      return;
    // A format without arguments is printed as text: no directive in it is read.
    if constexpr (sizeof...(A) == 0)
      KUSNPrintF(&BPtr, &BSpace, "%s", Format);
    else
      KUSNPrintF(&BPtr, &BSpace, Format, Args...);
  }
};

inline bool KUREValidName(const char *Name)
{
  return Name[0] != '\0' && Name[0] != '\1';
}

inline bool KUREParOut(const kpar_t *P, int PtIndex)
{
  return P != nullptr && P->Index > 0 && PtIndex != P->Index;
}

inline bool KURERegMatch(const kregex_t *RE, const char *Text)
{
  return RE->IsAlloc == 1 && Text != nullptr && regexec(&RE->re, Text, 0, nullptr, 0) == 0;
}

// A node is matched by its short name or by its full name when it has one.
inline bool KURERegMatchNode(const kregex_t *RE, const char *Name, const char *FullName)
{
  return KURERegMatch(RE, Name) ||
         (FullName != nullptr && FullName[0] != '\0' && KURERegMatch(RE, FullName));
}

// TRUE when the slot text Key is Pattern with each comma read as '|'. Compares without
// building the converted text, so that a cache hit allocates nothing.
bool KUREKeyIs(const std::string &Key, const char *Pattern)
{
  size_t I = 0;
  for (; Pattern[I] != '\0'; I++) {
    if (I >= Key.size())
      return false;
    const char C = (Pattern[I] == ',') ? '|' : Pattern[I];
    if (Key[I] != C)
      return false;
  }
  return I == Key.size();
}

// A compute node: reported by no manager, by one that reports compute (or says nothing of
// its kinds), or configured with processors.
bool KUREIsCompute(const knode_t *N)
{
  return N->RM == nullptr || bmisclear(&N->RM->RTypes) == TRUE ||
         bmisset(&N->RM->RTypes, krmrtCompute) == TRUE || N->CRes.Procs > 0;
}

bool KUREIsAllWord(const char *T)
{
  return strcasecmp(T, "all") == 0;
}

} // namespace

static int __KURECompile(const char *Pattern, kregex_t *RE)
{
  if (RE == nullptr || Pattern == nullptr)
    return FAILURE;
  KUREFreeSlot(RE);
  KURECompiles++;
  const int RC = regcomp(&RE->re, Pattern, KURE_REFLAGS);
  // A failed compilation leaves nothing to free or to match with.
  RE->IsAlloc = (RC == 0) ? 1 : 0;
  if (RC != 0) {
    KLOG(1, fSTRUCT, klALERT, "cannot compile regular expression '%s', rc: %d\n", Pattern, RC);
    return FAILURE;
  }
  return SUCCESS;
}

void KUREReset()
{
  std::scoped_lock L(KUREMutex);
  for (kregex_t &RE : KURECache) {
    KUREFreeSlot(&RE);
    RE.HasPattern = false;
    RE.Pattern.clear();
  }
  KURECompiles = 0;
}

long KURECompileCount()
{
  std::scoped_lock L(KUREMutex);
  return KURECompiles;
}

// -- range search

static void __KURangeSay(char *Buffer, int BufSize, const char *Text)
{
  if (Buffer != nullptr && BufSize > 0)
    KUStrCpy(Buffer, Text, BufSize);
}

// TRUE when N's number lies within [Low, High] and its name begins with Prefix (any case)
// directly followed by a digit (no prefix: any name).
static bool __KURangeNodeMatch(const knode_t *N, const std::string &Prefix, long Low, long High)
{
  if (N->NodeIndex < Low || N->NodeIndex > High)
    return false;
  if (Prefix.empty())
    return true;
  return strncasecmp(N->Name, Prefix.c_str(), Prefix.size()) == 0 &&
         isdigit(static_cast<unsigned char>(N->Name[Prefix.size()])) != 0;
}

int KURangeToList(const char *SPattern, KXMLOTypeEnum OType, const kpar_t *P, karray_t *Array,
                  char *Buffer, int BufSize)
{
  if (Buffer != nullptr && BufSize <= 0)
    Buffer = nullptr;
  if (SPattern == nullptr) {
    __KURangeSay(Buffer, BufSize, "no pattern specified");
    return FAILURE;
  }
  const char *Pat = SPattern;
  if (strncasecmp(Pat, "r:", 2) == 0)
    Pat += 2;
  else if (strncasecmp(Pat, "x:", 2) == 0)
    return FAILURE;

  char Msg[KMAX_LINE];
  std::unique_ptr<knode_t> Probe; // the tested name as a node record
  if (Buffer != nullptr) {
    const size_t Len = strnlen(Buffer, static_cast<size_t>(BufSize));
    if (Len >= KURE_MAX_NAME_TEST) {
      snprintf(Msg, sizeof(Msg), "pattern too long (exceeds %d character max)", KURE_MAX_NAME_TEST);
      __KURangeSay(Buffer, BufSize, Msg);
      return FAILURE;
    }
    if (Len > 0) {
      Probe = std::make_unique<knode_t>();
      KUStrCpy(Probe->Name, Buffer, sizeof(Probe->Name));
      KNodeDirProcessName(Probe.get(), Probe->Name);
    }
    Buffer[0] = '\0';
  }
  if (strlen(Pat) >= KURE_MAX_RANGE_TEXT) {
    snprintf(Msg, sizeof(Msg), "pattern too long (exceeds %d character max)", KURE_MAX_RANGE_TEXT);
    __KURangeSay(Buffer, BufSize, Msg);
    return FAILURE;
  }

  std::string Copy(Pat);
  std::string Prefix; // kept from token to token until a token sets a new one
  bool Matched = false;
  char *Save = nullptr;
  for (char *Tok = KUStrTok(Copy.data(), " \t\n,", &Save); Tok != nullptr;
       Tok = KUStrTok(nullptr, " \t\n,", &Save)) {
    const char *C = Tok;
    if (isalpha(static_cast<unsigned char>(*Tok)) != 0 || OType == kxoJob) {
      const char *B = strchr(Tok, '[');
      if (B == nullptr) {
        __KURangeSay(Buffer, BufSize, "range requires square bracket delimiters");
        return FAILURE;
      }
      Prefix.assign(Tok, static_cast<size_t>(B - Tok));
      if (Prefix.size() > KMAX_NAME - 1)
        Prefix.resize(KMAX_NAME - 1);
      C = B + 1;
    } else if (*C == '[') {
      C++;
    }
    char *End = nullptr;
    const long Low = strtol(C, &End, 10);
    if (End == C)
      continue; // no number: the token names nothing
    long High = Low;
    if (*End == '-') {
      const char *HC = End + 1;
      High = strtol(HC, &End, 10);
      if (End == HC)
        High = Low;
    }

    switch (OType) {
    case kxoNode:
      if (Probe != nullptr) {
        if (__KURangeNodeMatch(Probe.get(), Prefix, Low, High)) {
          Matched = true;
          if (Array == nullptr)
            return SUCCESS;
        }
        break;
      }
      for (int I = 0; I <= KSched.NodeTableIndexHighWaterMark; I++) {
        knode_t *N = KNodeDirGet(I);
        if (N == nullptr || !KUREValidName(N->Name))
          continue;
        if (P != nullptr && P->Index > 0 && N->PtIndex > 0 && N->PtIndex != P->Index)
          continue;
        if (!__KURangeNodeMatch(N, Prefix, Low, High))
          continue;
        Matched = true;
        if (Array == nullptr)
          return SUCCESS;
        KUArrayListAppendPtr(Array, N);
      }
      break;
    case kxoJob: {
      if (High >= Low && High - Low >= KURE_MAX_JOB_RANGE) {
        __KURangeSay(Buffer, BufSize, "range too large");
        return FAILURE;
      }
      const bool Plain = isalpha(static_cast<unsigned char>(Prefix.c_str()[0])) != 0;
      char JName[KMAX_LINE];
      for (long I = Low; I <= High; I++) {
        if (Plain)
          snprintf(JName, sizeof(JName), "%s%ld", Prefix.c_str(), I);
        else
          snprintf(JName, sizeof(JName), "%s[%ld]", Prefix.c_str(), I);
        kjob_t *J = nullptr;
        if (KJobDirFind(JName, &J, kjsmBasic) != SUCCESS || J == nullptr)
          continue;
        Matched = true;
        if (Array == nullptr)
          return SUCCESS;
        KUArrayListAppendPtr(Array, J);
      }
      break;
    }
    case kxoRsv:
      break; // parsed only: reservations have no numbers
    default:
      return FAILURE;
    }
  }
  if (Matched)
    return SUCCESS;
  __KURangeSay(Buffer, BufSize, "no matches found");
  return FAILURE;
}

// -- expression scans

namespace {

// What one KUREToList call works with.
struct kurecall_t {
  KXMLOTypeEnum OType;
  const kpar_t *P;
  karray_t *Array;
  kbool_t DoAlternate;
  char *Buffer;
  int BufSize;
  std::string Name; // the tested name; empty: expansion
  bool RegexMode;
  kregex_t *RE;     // the chosen slot
  bool Scratch;     // RE is the scratch slot
  kurereport_t Rep;
  bool Matched = false;
  bool Failed = false;
};

void KUREFound(kurecall_t &C, void *O, const char *Name, const char *Kind)
{
  if (C.Name.empty()) {
    KUArrayListAppendPtr(C.Array, O);
    KLOG(3, fSTRUCT, klTRACE1, "%s '%s' added to regex list\n", Kind, Name);
    C.Rep.Print("%s '%s' found\n", Kind, Name);
  } else {
    KUStrCpy(C.Buffer, Name, C.BufSize);
    KUArrayListAppendPtr(C.Array, O);
  }
  C.Matched = true;
}

void KURENodeScan(kurecall_t &C, std::string &Work)
{
  char *Save = nullptr;
  for (char *Tok = KUStrTok(Work.data(), ",:+ \t\n", &Save); Tok != nullptr;
       Tok = KUStrTok(nullptr, ",:+ \t\n", &Save)) {
    if (C.RegexMode) {
      KUREFreeSlot(&KURECache[KURE_SCRATCH]);
      if (C.Scratch || C.RE->IsAlloc == 0) {
        if (__KURECompile(Tok, C.RE) == FAILURE) {
          C.Rep.Print("ERROR:    cannot interpret regular expression '%s'\n", Tok);
          KLOG(7, fSCHED, klTRACE3, "%s returning %s - failed to compile node pattern (%s)\n",
               __func__, "FAILURE", Tok);
          C.Failed = true;
          return;
        }
      }
      if (!C.Name.empty() && KURERegMatch(C.RE, C.Name.c_str())) {
        C.Matched = true;
        return;
      }
    }
    const bool AllTok = strcmp(Tok, "ALL") == 0 || strcmp(Tok, "[ALL]") == 0;
    for (int I = 0; I <= KSched.NodeTableIndexHighWaterMark; I++) {
      knode_t *N = KNodeDirGet(I);
      if (N == nullptr || !KUREValidName(N->Name) || KUREParOut(C.P, N->PtIndex))
        continue;
      const bool Named = strcasecmp(Tok, N->Name) == 0 ||
                         (!N->FullName.empty() && strcasecmp(Tok, N->FullName.c_str()) == 0);
      bool Hit;
      if (!C.RegexMode)
        Hit = KUREIsAllWord(Tok) || Named;
      else
        Hit = Named || (AllTok && KUREIsCompute(N)) ||
              KURERegMatchNode(C.RE, N->Name, N->FullName.c_str());
      if (!Hit)
        continue;
      if (C.Name.empty()) {
        KUREFound(C, N, N->Name, "node");
      } else if (C.Name == N->Name) {
        KUREFound(C, N, N->Name, "node");
        break;
      }
    }
  }
}

// Without regular-expression mode: exact names (any case), a list split at commas and
// blanks, or "all".
bool KUREExactMatch(const std::string &Work, const char *Name, const char *Label)
{
  std::string Copy(Work);
  char *Save = nullptr;
  for (char *Tok = KUStrTok(Copy.data(), ", \t\n", &Save); Tok != nullptr;
       Tok = KUStrTok(nullptr, ", \t\n", &Save)) {
    if (KUREIsAllWord(Tok) || strcasecmp(Tok, Name) == 0 ||
        (Label != nullptr && Label[0] != '\0' && strcasecmp(Tok, Label) == 0))
      return true;
  }
  return false;
}

void KUREJobScan(kurecall_t &C, const std::string &Work)
{
  const bool All = Work == "ALL" || Work == "^(ALL)$";
  job_iter Iter;
  KJobDirIterInit(&Iter);
  kjob_t *J = nullptr;
  while (KJobDirTableIterate(&Iter, &J) == SUCCESS) {
    if (J == nullptr)
      continue;
    const char *Text = (C.DoAlternate == TRUE) ? J->AName : J->Name;
    if (Text == nullptr || Text[0] == '\0')
      continue;
    KLOG(6, fSTRUCT, klTRACE2, "comparing job '%s' against regex\n", Text);
    const bool Hit = C.RegexMode ? (All || KURERegMatch(C.RE, Text))
                                 : KUREExactMatch(Work, Text, nullptr);
    if (!Hit)
      continue;
    if (C.Name.empty()) {
      KUREFound(C, J, Text, "job");
    } else if (C.Name == Text) {
      KUREFound(C, J, Text, "job");
      return;
    }
  }
}

void KURERsvScan(kurecall_t &C, const std::string &Work)
{
  if (C.Array == nullptr) {
    KLOG(3, fSTRUCT, klTRACE1, "regex buffer is full\n");
    return;
  }
  const bool All = Work == "ALL";
  for (auto It = KRsvHT.begin(); It != KRsvHT.end(); ++It) {
    krsv_t *R = It->second;
    if (R == nullptr || !KUREValidName(R->Name) || KUREParOut(C.P, R->PtIndex))
      continue;
    const bool Hit =
        C.RegexMode ? (All || KURERegMatch(C.RE, R->Name) ||
                       (R->Label != nullptr && KURERegMatch(C.RE, R->Label)))
                    : KUREExactMatch(Work, R->Name, R->Label);
    if (!Hit)
      continue;
    if (C.Name.empty()) {
      KUREFound(C, R, R->Name, "rsv");
    } else if (C.Name == R->Name) {
      KUREFound(C, R, R->Name, "rsv");
      return;
    }
  }
}

} // namespace

int KUREToList(const char *SPattern, KXMLOTypeEnum OType, const kpar_t *P, karray_t *Array,
               kbool_t DoAlternate, char *Buffer, int BufSize)
{
  KLOG(5, fSTRUCT, klTRACE2, "%s(%s,%d,P,Array,%d,Buffer,%d)\n", __func__,
       (SPattern != nullptr) ? SPattern : "NULL", static_cast<int>(OType),
       static_cast<int>(DoAlternate), BufSize);
  if (SPattern == nullptr)
    return FAILURE;
  if (Buffer != nullptr && BufSize <= 0)
    Buffer = nullptr;

  std::scoped_lock L(KUREMutex);

  KOExpSearchOrderEnum Order;
  bool ExactOnly = false;
  const char *Text = SPattern;
  if (strncasecmp(SPattern, "r:", 2) == 0) {
    Order = koesoRange;
  } else if (strncasecmp(SPattern, "x:", 2) == 0) {
    Order = koesoRE;
    Text += 2;
  } else if (strncasecmp(SPattern, "l:", 2) == 0) {
    Order = koesoExact;
    ExactOnly = true;
    Text += 2;
  } else {
    Order = KSched.OESearchOrder;
  }
  KLOG(7, fSCHED, klTRACE3, "%s - Search order: %s\n", __func__,
       (Order >= koesoNONE && Order < koesoLAST) ? KOExpSearchOrder[Order] : "?");

  if (OType != kxoJob && OType != kxoNode && OType != kxoRsv) {
    char TypeText[16];
    snprintf(TypeText, sizeof(TypeText), "%d", static_cast<int>(OType));
    KLOGEVENT(KWM_OBJECT_TYPE_INVALID, TypeText);
    return FAILURE;
  }

  // The tested name, taken before any search writes into the buffer.
  std::string Name;
  if (Buffer != nullptr && Buffer[0] != '\0')
    Name.assign(Buffer, strnlen(Buffer, static_cast<size_t>(std::min(BufSize, KMAX_LINE - 1))));

  bool RegexMode = true;
  switch (Order) {
  case koesoExact:
    if (OType == kxoRsv) {
      if (Buffer != nullptr)
        snprintf(Buffer, static_cast<size_t>(BufSize), "\"l:\" not supported for reservations\n");
      KLOG(3, fSTRUCT, klTRACE1, "l: not supported for reservations\n");
      return FAILURE;
    }
    if (ExactOnly)
      RegexMode = false;
    else
      RegexMode = (OType == kxoNode) || strchr(SPattern, '$') != nullptr;
    break;
  case koesoRange: {
    const int RC = KURangeToList(SPattern, OType, P, Array, Buffer, BufSize);
    KLOG(7, fSCHED, klTRACE3, "%s returning %s with search order %s\n", __func__,
         (RC == SUCCESS) ? "SUCCESS" : "FAILURE", "range");
    return RC;
  }
  case koesoRangeRE:
    if (KURangeToList(SPattern, OType, P, Array, Buffer, BufSize) == SUCCESS)
      return SUCCESS;
    RegexMode = true;
    break;
  case koesoNONE:
    RegexMode = false;
    break;
  default:
    RegexMode = true;
    break;
  }

  if (!Name.empty())
    KLOG(4, fSTRUCT, klTRACE1, "checking for expression match with '%s'\n", Name.c_str());
  kurecall_t C{OType, P, Array, DoAlternate, Buffer, BufSize, Name, RegexMode, nullptr, true,
               {}};
  C.Rep.Start(Buffer, BufSize);

  std::string Work(Text);
  const size_t NL = Work.find('\n');
  if (NL != std::string::npos)
    Work.resize(NL);
  if (RegexMode) {
    if (!Work.empty() && Work.back() == ',')
      Work.pop_back();
    for (char &Ch : Work)
      if (Ch == ',')
        Ch = '|';
  }

  int Index = KURE_SCRATCH;
  if (KSched.DisableRegExCaching != TRUE && OType == kxoNode && RegexMode) {
    for (int I = 0; I < KURE_CACHE_SLOTS; I++) {
      if (!KURECache[I].HasPattern || KURECache[I].Pattern == Work) {
        Index = I;
        break;
      }
    }
  }
  C.RE = &KURECache[Index];
  C.Scratch = Index == KURE_SCRATCH;

  if (RegexMode && !C.RE->HasPattern && (OType != kxoNode || !C.Scratch)) {
    if (__KURECompile(Work.c_str(), C.RE) == FAILURE) {
      C.Rep.Print("ERROR:    cannot interpret regular expression '%s'\n", Work.c_str());
      KLOG(7, fSCHED, klTRACE3, "%s returning %s, failed to compile pattern (%s)\n", __func__,
           "FAILURE", Work.c_str());
      KUREFreeSlot(&KURECache[KURE_SCRATCH]);
      return FAILURE;
    }
    if (!C.Scratch) {
      C.RE->Pattern = Work;
      C.RE->HasPattern = true;
    }
  }

  switch (OType) {
  case kxoNode:
    KURENodeScan(C, Work);
    break;
  case kxoJob:
    KUREJobScan(C, Work);
    break;
  default:
    KURERsvScan(C, Work);
    break;
  }
  KUREFreeSlot(&KURECache[KURE_SCRATCH]);
  if (C.Failed)
    return FAILURE;

  if (!C.Matched && !Name.empty()) {
    KLOG(3, fSTRUCT, klTRACE1, "no matches found for %s expression\n",
         (OType == kxoNode) ? "node" : (OType == kxoJob) ? "job" : "rsv");
    C.Rep.Print("no matches found for expression\n");
    return FAILURE;
  }
  return SUCCESS;
}

bool KUREMatchNodeName(const char *Pattern, const char *Name, const char *FullName, bool *Bad)
{
  if (Pattern == nullptr || Name == nullptr)
    return false;
  std::scoped_lock L(KUREMutex);
  kregex_t *RE = nullptr;
  kregex_t *Free = nullptr;
  if (KSched.DisableRegExCaching != TRUE) {
    for (int I = 0; I < KURE_CACHE_SLOTS && RE == nullptr; I++) {
      kregex_t &Slot = KURECache[I];
      if (!Slot.HasPattern) {
        if (Free == nullptr)
          Free = &Slot;
      } else if (Slot.IsAlloc == 1 && KUREKeyIs(Slot.Pattern, Pattern)) {
        RE = &Slot;
      }
    }
  }
  if (RE != nullptr)
    return KURERegMatchNode(RE, Name, FullName);

  // A miss: compiled into a free slot, kept only when it compiles (a slot that holds a
  // pattern always holds its compilation); without a free slot, compiled for this test alone.
  std::string Text(Pattern);
  std::replace(Text.begin(), Text.end(), ',', '|');
  kregex_t *Slot = (Free != nullptr) ? Free : &KURECache[KURE_SCRATCH];
  if (__KURECompile(Text.c_str(), Slot) == FAILURE) {
    if (Bad != nullptr)
      *Bad = true;
    return false;
  }
  const bool Hit = KURERegMatchNode(Slot, Name, FullName);
  if (Slot == Free) {
    Slot->Pattern = std::move(Text);
    Slot->HasPattern = true;
  } else {
    KUREFreeSlot(Slot);
  }
  return Hit;
}
