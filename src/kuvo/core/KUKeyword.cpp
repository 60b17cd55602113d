// Keyword lookups, the attribute-pair parser, the word splitter, and the dynamic name tables
// with the generic-resource and generic-metric registries.
#include "KUKeyword.h"

#include <cctype>
#include <cstdint>
#include <new>
#include <cstring>
#include <strings.h>

#include "KLog.h"
#include "KStatLock.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

const char *KBool[] = {"FALSE", "TRUE", "NOTSET", nullptr};

const char *KAttrType[] = {"Feature", "Opsys", "Arch", "GRes", "JFeature", "GEvent",
                           "GMetric", nullptr};

static_assert(sizeof(KAttrType) / sizeof(KAttrType[0]) == keLAST + 1,
              "KAttrType covers KExpAttrEnum");

kattrlist_t KAList;
// Change counts of the rows of KAList; kept apart from the rows so that emptying them never
// sets a count back (a reader's remembered count must not match again after a change).
static unsigned long __KAListChanges[keLAST];
KUVO_CONSTINIT kgrestable_t KGRes{};
KUVO_CONSTINIT kgmetrictable_t KGMetric{};

// Registry sizes when the configuration gives none (or, for generic resources, a small one).
static constexpr int __DefaultGResSize = 512;
static constexpr int __MinConfiguredGResSize = 10;
static constexpr int __DefaultGMetricSize = 32;

// Characters that may follow an entry in delimited-prefix mode.
static const char *__DelimPlain = " \t\n=<>,.:;|%";
static const char *__DelimCI = " \t\n!=%+-<>,:;|";

// Compares Value with table entry Entry by the match mode; Delims serves mode NOTSET.
static bool __Matches(const char *Value, const char *Entry, kbool_t Mode, const char *Delims)
{
  if (Mode != TRUE && Mode != NOTSET)
    return strcmp(Value, Entry) == 0;
  size_t Len = strlen(Entry);
  if (strncmp(Value, Entry, Len) != 0)
    return false;
  if (Mode == TRUE)
    return true;
  return Value[Len] == '\0' || strchr(Delims, Value[Len]) != nullptr;
}

int KUGetIndex(const char *Value, const char *const *ValList, kbool_t AllowSubstring,
               int DefaultValue)
{
  KLOG(5, fSTRUCT, klTRACE2, "%s(%s,ValList,%d,%d)\n", __func__,
       (Value != nullptr) ? Value : "NULL", (int)AllowSubstring, DefaultValue);
  if (Value == nullptr || ValList == nullptr)
    return DefaultValue;
  for (int I = 0; ValList[I] != nullptr; ++I) {
    if (ValList[I][0] != Value[0])
      continue;
    if (__Matches(Value, ValList[I], AllowSubstring, __DelimPlain))
      return I;
  }
  return DefaultValue;
}

int KUGetIndexCI(const char *Value, const char *const *ValList, kbool_t AllowSubstring,
                 int DefaultValue)
{
  KLOG(5, fSTRUCT, klTRACE2, "%s(%s,ValList,%d,%d)\n", __func__,
       (Value != nullptr) ? Value : "NULL", (int)AllowSubstring, DefaultValue);
  if (Value == nullptr || Value[0] == '\0' || ValList == nullptr)
    return DefaultValue;

  char UValue[KMAX_LINE];
  char UEntry[KMAX_LINE];
  KUStrToUpper(Value, UValue, sizeof(UValue));
  for (int I = 0; ValList[I] != nullptr; ++I) {
    if (toupper((unsigned char)ValList[I][0]) != (unsigned char)UValue[0])
      continue;
    KUStrToUpper(ValList[I], UEntry, sizeof(UEntry));
    if (__Matches(UValue, UEntry, AllowSubstring, __DelimCI))
      return I;
  }
  return DefaultValue;
}

int KUGetIndex2(const char *Value, const char *const *ValList, int DefaultValue)
{
  KLOG(5, fSTRUCT, klTRACE2, "%s(%s,ValList,%d)\n", __func__,
       (Value != nullptr) ? Value : "NULL", DefaultValue);
  if (Value == nullptr || ValList == nullptr)
    return DefaultValue;
  for (int I = 0; ValList[I] != nullptr; ++I) {
    const char *E = ValList[I];
    if (E[0] != Value[0])
      continue;
    size_t Len = strlen(E);
    if (strncmp(Value, E, Len) == 0 && (Value[Len] == '\0' || Value[Len] == '.'))
      return I;
  }
  return DefaultValue;
}

// Where the bracket text of a pair goes: a growable string or a 64-byte buffer.
struct __pairout_t {
  std::string *AttrStr; // KUGetPair; may be null
  char *AttrBuf;        // KUGetPairCI; may be null
  bool AlwaysCI;        // look the name up without regard to case whatever its spelling
  bool DropOpenQuote;   // value rule of KUGetPairCI (an unclosed quote is still dropped)
};

// The pair parser behind KUGetPair and KUGetPairCI.
static int __KUGetPair(const char *String, const char *const *AttrName, int *AttrIndex,
                       const __pairout_t &O, kbool_t CmpRelative, int *CmpMode,
                       char *ValLine, int ValSize)
{
  if (AttrIndex != nullptr)
    *AttrIndex = 0;
  if (O.AttrStr != nullptr)
    O.AttrStr->clear();
  if (O.AttrBuf != nullptr)
    O.AttrBuf[0] = '\0';
  if (CmpMode != nullptr)
    *CmpMode = 0;
  if (ValLine != nullptr && ValSize > 0)
    ValLine[0] = '\0';

  if (String == nullptr || String[0] == '\0' || AttrName == nullptr ||
      AttrName[0] == nullptr || AttrIndex == nullptr || ValLine == nullptr || ValSize <= 0)
    return FAILURE;

  const char *OpChars = (CmpRelative == TRUE) ? "=+-" : "!=><+-";
  const char *P = String;
  while (isspace((unsigned char)*P))
    ++P;

  // The name (with its bracketed index) takes at most KMAX_NAME positions from P.
  char Name[KMAX_NAME + 1];
  int NLen = 0;
  int ALen = 0; // characters in AttrBuf
  const char *Q = P;
  while (Q - P < KMAX_NAME) {
    char C = *Q;
    if (C == '\0')
      return FAILURE; // no operator
    if (isspace((unsigned char)C) || strchr(OpChars, C) != nullptr)
      break;
    if (C == '[') {
      const char *Close = strchr(Q + 1, ']');
      if (Close == nullptr)
        return FAILURE;
      for (const char *B = Q + 1; B < Close; ++B) {
        if (O.AttrStr != nullptr)
          O.AttrStr->push_back(*B);
        if (O.AttrBuf != nullptr && ALen < KMAX_NAME - 1)
          O.AttrBuf[ALen++] = *B;
      }
      if (O.AttrBuf != nullptr)
        O.AttrBuf[ALen] = '\0';
      Q = Close + 1;
      continue;
    }
    Name[NLen++] = C;
    ++Q;
  }
  Name[NLen] = '\0';

  bool HasLower = false;
  for (int I = 0; I < NLen; ++I)
    HasLower = HasLower || islower((unsigned char)Name[I]);
  if (O.AlwaysCI || HasLower)
    *AttrIndex = KUGetIndexCI(Name, AttrName, FALSE, 0);
  else
    *AttrIndex = KUGetIndex(Name, AttrName, FALSE, 0);

  while (isspace((unsigned char)*Q))
    ++Q;
  int Mode = 0;
  if (CmpRelative == TRUE) {
    if (*Q == '=')
      Mode = 0;
    else if (*Q == '+')
      Mode = 1;
    else if (*Q == '-')
      Mode = -1;
    else
      return FAILURE;
    ++Q;
  } else {
    if (*Q == '\0' || strchr("!><=+-", *Q) == nullptr)
      return FAILURE;
    int Size = 0;
    Mode = KUCmpFromString(Q, &Size);
    Q += Size;
  }
  if (CmpMode != nullptr)
    *CmpMode = Mode;

  if (*Q == '=')
    ++Q;
  while (isspace((unsigned char)*Q))
    ++Q;

  if (!O.DropOpenQuote) {
    KUStrCpyQuoted(ValLine, Q, ValSize);
  } else {
    char Quote = '\0';
    if (*Q == '\'' || *Q == '"')
      Quote = *Q++;
    int N = 0;
    while (Q[N] != '\0' && Q[N] != Quote && N < ValSize - 1) {
      ValLine[N] = Q[N];
      ++N;
    }
    ValLine[N] = '\0';
  }

  if (*AttrIndex == 0) {
    *AttrIndex = -1;
    return FAILURE;
  }
  return SUCCESS;
}

int KUGetPair(const char *String, const char *const *AttrName, int *AttrIndex,
              std::string *AttrArray, kbool_t CmpRelative, int *CmpMode, char *ValLine,
              int ValSize)
{
  KLOG(5, fSTRUCT, klTRACE2, "%s(%s,AttrName,AttrIndex,AttrArray,%d,CmpMode,ValLine,%d)\n",
       __func__, (String != nullptr) ? String : "NULL", (int)CmpRelative, ValSize);
  __pairout_t O{AttrArray, nullptr, false, false};
  return __KUGetPair(String, AttrName, AttrIndex, O, CmpRelative, CmpMode, ValLine, ValSize);
}

int KUGetPairCI(const char *String, const char *const *AttrName, int *AttrIndex,
                char *AttrArray, kbool_t CmpRelative, int *CmpMode, char *ValLine,
                int ValSize)
{
  KLOG(5, fSTRUCT, klTRACE2, "%s(%s,AttrName,AttrIndex,AttrArray,%d,CmpMode,ValLine,%d)\n",
       __func__, (String != nullptr) ? String : "NULL", (int)CmpRelative, ValSize);
  __pairout_t O{nullptr, AttrArray, true, true};
  return __KUGetPair(String, AttrName, AttrIndex, O, CmpRelative, CmpMode, ValLine, ValSize);
}

int KUGetWord(const char *String, const char **Head, const char **Next)
{
  KLOG(5, fSTRUCT, klTRACE2, "%s(%s,Head,Next)\n", __func__,
       (String != nullptr) ? String : "NULL");
  if (Head != nullptr)
    *Head = nullptr;
  if (Next != nullptr)
    *Next = nullptr;
  if (String == nullptr)
    return FAILURE;
  const char *P = String;
  while (isspace((unsigned char)*P))
    ++P;
  if (*P == '\0')
    return FAILURE;
  if (Head != nullptr)
    *Head = P;
  while (*P != '\0' && !isspace((unsigned char)*P))
    ++P;
  while (*P != '\0' && *P != '\n' && isspace((unsigned char)*P))
    ++P;
  if (Next != nullptr)
    *Next = P;
  return SUCCESS;
}

int KUMAGetIndex(KExpAttrEnum AIndex, const char *Value, KObjectSetModeEnum Mode)
{
  if (AIndex == keGRes || AIndex == keGMetrics)
    return KUGenericGetIndex(AIndex, Value, Mode);
  KLOG(9, fSTRUCT, klDEBUG, "%s(%d,%s,%d)\n", __func__, (int)AIndex,
       (Value != nullptr) ? Value : "NULL", (int)Mode);
  if (AIndex < 0 || AIndex >= keLAST || Value == nullptr || Value[0] == '\0')
    return 0;

  char (*Row)[KMAX_NAME] = KAList[AIndex];
  int I = 1;
  for (; I < KMAX_ATTR; ++I) {
    if (Row[I][0] == '\0')
      break;
    if (strncasecmp(Row[I], Value, KMAX_NAME - 1) == 0)
      return I;
  }
  if (Mode == kVerify)
    return 0;
  if (I >= KMAX_ATTR) {
    // The row is full: the name gets no index (callers treat 0 as none).
    KLOG(1, fCONFIG, klALERT, "no empty slots for %s\n", Value);
    return 0;
  }
  KUStrCpy(Row[I], Value, KMAX_NAME); // cut to 63 characters
  KAListNoteChange(AIndex);
  KLOG(5, fCONFIG, klTRACE2, "adding KAList[%s][%d]: '%s'\n", KAttrType[AIndex], I, Row[I]);
  return I;
}

// Number of entries that the generic-resource registry has, or will have once created.
static int __GResCapacity()
{
  if (KGRes.Name != nullptr)
    return KGRes.Size;
  int M = KSched.M[kxoxGRes];
  return (M <= __MinConfiguredGResSize) ? __DefaultGResSize : M;
}

static int __GMetricCapacity()
{
  if (KGMetric.Name != nullptr)
    return KGMetric.Size;
  int M = KSched.M[kxoxGMetric];
  return (M <= 0) ? __DefaultGMetricSize : M;
}

// Records the generic-resource index of the topology names "socket", "numanode", "core" and
// "thread" the first time each is added.
static void __NoteTopologyGRes(const char *Name, int Index)
{
  struct Row { const char *Name; int *Field; };
  const Row Rows[] = {{"socket", &KSched.SocketGResIndex},
                      {"numanode", &KSched.NumaNodeGResIndex},
                      {"core", &KSched.CoreGResIndex},
                      {"thread", &KSched.ThreadGResIndex}};
  for (const Row &R : Rows) {
    if (*R.Field == 0 && strcasecmp(Name, R.Name) == 0)
      *R.Field = Index;
  }
}

int KUGenericGetIndex(KExpAttrEnum AIndex, const char *Value, KObjectSetModeEnum Mode)
{
  KLOG(5, fSTRUCT, klTRACE2, "%s(%d,%s,%d)\n", __func__, (int)AIndex,
       (Value != nullptr) ? Value : "NULL", (int)Mode);
  // An empty name would read as a free entry, so it is never looked up nor added.
  if (Value == nullptr || Value[0] == '\0')
    return 0;
  if (AIndex != keGRes && AIndex != keGMetrics)
    return 0;

  bool IsGRes = (AIndex == keGRes);
  int Cap = IsGRes ? __GResCapacity() : __GMetricCapacity();
  char **Names = IsGRes ? KGRes.Name : KGMetric.Name; // null: registry not created yet
  KXMLOTypeEnum OType = IsGRes ? kxoxGRes : kxoxGMetric;

  int Free = 0;
  for (int I = 1; I < Cap; ++I) {
    const char *N = (Names != nullptr) ? Names[I] : nullptr;
    if (N == nullptr || N[0] == '\0') {
      Free = I;
      break;
    }
    // Names are stored cut to 63 characters, so a longer value must match on those alone
    // (comparing a 64th character would add the same long name again at every call).
    if (strncasecmp(N, Value, KMAX_NAME - 1) == 0)
      return I;
  }

  if (Mode == kVerify)
    return 0;
  if (Free == 0) {
    if (Mode == kAdd && KSched.OFOID[OType] == nullptr)
      KUStrDup(&KSched.OFOID[OType], Value);
    KLOG(1, fCONFIG, klALERT, "no empty slots for %s\n", Value);
    return 0;
  }

  if (IsGRes) {
    if (KGResInitialize() == FAILURE || Free >= KGRes.Size)
      return 0;
    if (KSched.GResCount < Free)
      KSched.GResCount = Free;
    KUStrCpy(KGRes.Name[Free], Value, KMAX_NAME);
    KLOG(5, fCONFIG, klTRACE2, "adding KGRes.Name[%d]: '%s'\n", Free, KGRes.Name[Free]);
    __NoteTopologyGRes(Value, Free);
    return Free;
  }

  // Request handlers name the metrics of the statistics they render under the statistics
  // lock: a new name (and the registry itself) is written under it.
  KStatWriteGuard Hold;
  if (KGMetricInitialize() == FAILURE || Free >= KGMetric.Size)
    return 0;
  if (KGMetric.Name[Free] == nullptr) {
    KGMetric.Name[Free] = (char *)kucalloc(__FILE__, __LINE__, 1, KMAX_NAME);
    if (KGMetric.Name[Free] == nullptr)
      return 0;
  }
  KUStrCpy(KGMetric.Name[Free], Value, KMAX_NAME);
  KLOG(5, fCONFIG, klTRACE2, "adding KGMetric.Name[%d]: '%s'\n", Free, KGMetric.Name[Free]);
  return Free;
}

// Allocates Size zeroed 64-byte name buffers; null (nothing held) when out of memory.
static char **__NewNameArray(int Size)
{
  char **Names = (char **)kucalloc(__FILE__, __LINE__, Size, (int)sizeof(char *));
  if (Names == nullptr)
    return nullptr;
  for (int I = 0; I < Size; ++I) {
    Names[I] = (char *)kucalloc(__FILE__, __LINE__, 1, KMAX_NAME);
    if (Names[I] == nullptr) {
      while (I > 0)
        KUFree(&Names[--I]);
      KUFree(&Names);
      return nullptr;
    }
  }
  return Names;
}

static void __FreeNameArray(char ***Names, int Size)
{
  if (*Names == nullptr)
    return;
  for (int I = 0; I < Size; ++I)
    KUFree(&(*Names)[I]);
  KUFree(Names);
}

int KGResInitialize()
{
  if (KGRes.Name != nullptr && KGRes.GRes != nullptr)
    return SUCCESS;
  if (KSched.M[kxoxGRes] <= __MinConfiguredGResSize)
    KSched.M[kxoxGRes] = __DefaultGResSize;
  int Size = KSched.M[kxoxGRes];
  char **Names = __NewNameArray(Size);
  if (Names == nullptr)
    return FAILURE;
  kgres_t **GRes = (kgres_t **)kucalloc(__FILE__, __LINE__, Size, (int)sizeof(kgres_t *));
  for (int I = 0; GRes != nullptr && I < Size; ++I) {
    GRes[I] = (kgres_t *)kucalloc(__FILE__, __LINE__, 1, (int)sizeof(kgres_t));
    if (GRes[I] == nullptr) {
      while (I > 0)
        KUFree(&GRes[--I]);
      KUFree(&GRes);
    }
  }
  if (GRes == nullptr) {
    __FreeNameArray(&Names, Size);
    return FAILURE;
  }
  KGRes.Name = Names;
  KGRes.GRes = GRes;
  KGRes.Size = Size;
  return SUCCESS;
}

// Frees the per-slot settings arrays of KGMetric (names excluded).
static void __FreeGMetricSettings()
{
  if (KGMetric.GMetricActionDetails != nullptr) {
    for (int I = 0; I < KGMetric.Size; ++I) {
      char **Details = KGMetric.GMetricActionDetails[I];
      if (Details == nullptr)
        continue;
      for (int A = 0; A < KMAX_GEACTION; ++A)
        KUFree(&Details[A]);
      KUFree(&KGMetric.GMetricActionDetails[I]);
    }
    KUFree(&KGMetric.GMetricActionDetails);
  }
  delete[] KGMetric.GMetricAction;
  KGMetric.GMetricAction = nullptr;
  KUFree(&KGMetric.GMetricReArm);
  KUFree(&KGMetric.GMetricLastFired);
  KUFree(&KGMetric.GMetricThreshold);
  KUFree(&KGMetric.GMetricCmp);
  KUFree(&KGMetric.GMetricCount);
  KUFree(&KGMetric.GMetricAThreshold);
  KUFree(&KGMetric.GMetricChargeRate);
  KUFree(&KGMetric.GMetricIsCummulative);
}

// Allocates the zeroed per-slot settings arrays of KGMetric for Size slots, each slot with an
// empty action-detail array. FAILURE, nothing held, when out of memory.
static int __NewGMetricSettings(int Size)
{
  KGMetric.GMetricReArm = (unsigned long *)kucalloc(__FILE__, __LINE__, Size, (int)sizeof(unsigned long));
  KGMetric.GMetricLastFired = (unsigned long *)kucalloc(__FILE__, __LINE__, Size, (int)sizeof(unsigned long));
  KGMetric.GMetricThreshold = (double *)kucalloc(__FILE__, __LINE__, Size, (int)sizeof(double));
  KGMetric.GMetricCmp = (KCompEnum *)kucalloc(__FILE__, __LINE__, Size, (int)sizeof(KCompEnum));
  KGMetric.GMetricCount = (int *)kucalloc(__FILE__, __LINE__, Size, (int)sizeof(int));
  KGMetric.GMetricAThreshold = (int *)kucalloc(__FILE__, __LINE__, Size, (int)sizeof(int));
  KGMetric.GMetricIsCummulative = (unsigned char *)kucalloc(__FILE__, __LINE__, Size, 1);
  KGMetric.GMetricActionDetails = (char ***)kucalloc(__FILE__, __LINE__, Size, (int)sizeof(char **));
  KGMetric.GMetricAction = new (std::nothrow) kbitmap_t[Size];
  bool Ok = KGMetric.GMetricReArm != nullptr && KGMetric.GMetricLastFired != nullptr &&
            KGMetric.GMetricThreshold != nullptr && KGMetric.GMetricCmp != nullptr &&
            KGMetric.GMetricCount != nullptr && KGMetric.GMetricAThreshold != nullptr &&
            KGMetric.GMetricIsCummulative != nullptr && KGMetric.GMetricActionDetails != nullptr &&
            KGMetric.GMetricAction != nullptr;
  for (int I = 0; Ok && I < Size; ++I) {
    KGMetric.GMetricActionDetails[I] =
        (char **)kucalloc(__FILE__, __LINE__, KMAX_GEACTION, (int)sizeof(char *));
    Ok = (KGMetric.GMetricActionDetails[I] != nullptr);
  }
  if (!Ok) {
    __FreeGMetricSettings();
    return FAILURE;
  }
  return SUCCESS;
}

int KGMetricInitialize()
{
  if (KGMetric.Name != nullptr)
    return SUCCESS;
  if (KSched.M[kxoxGMetric] <= 0)
    KSched.M[kxoxGMetric] = __DefaultGMetricSize;
  int Size = KSched.M[kxoxGMetric];
  char **Names = __NewNameArray(Size);
  if (Names == nullptr)
    return FAILURE;
  KGMetric.Size = Size;
  if (__NewGMetricSettings(Size) == FAILURE) {
    __FreeNameArray(&Names, Size);
    KGMetric.Size = 0;
    return FAILURE;
  }
  KUStrCpy(Names[0], "[NONE]", KMAX_NAME);
  KGMetric.Name = Names;
  return SUCCESS;
}

// Zeroes N bytes at P, writing only the 4 KiB blocks that hold a non-zero byte: pages of static
// storage never written stay unbacked (reading them maps the shared zero page).
static void __KZeroWritten(void *P, size_t N)
{
  char *C = static_cast<char *>(P);
  const char *End = C + N;
  while (C < End) {
    // Up to the next 4 KiB boundary of the address.
    const uintptr_t A = reinterpret_cast<uintptr_t>(C);
    size_t Len = static_cast<size_t>(((A | 4095) + 1) - A);
    if (Len > static_cast<size_t>(End - C))
      Len = static_cast<size_t>(End - C);
    bool Zero = true;
    for (size_t I = 0; I < Len && Zero; I++)
      Zero = C[I] == '\0';
    if (!Zero)
      memset(C, 0, Len);
    C += Len;
  }
}

void KAListReset()
{
  // The table is static storage, mostly never written: only written blocks are cleared.
  __KZeroWritten(KAList, sizeof(KAList));
  for (unsigned long &C : __KAListChanges)
    C++;
}

unsigned long KAListChangeCount(KExpAttrEnum AIndex)
{
  return (AIndex >= 0 && AIndex < keLAST) ? __KAListChanges[AIndex] : 0;
}

void KAListNoteChange(KExpAttrEnum AIndex)
{
  if (AIndex >= 0 && AIndex < keLAST)
    __KAListChanges[AIndex]++;
}

void KGResReset()
{
  __FreeNameArray(&KGRes.Name, KGRes.Size);
  if (KGRes.GRes != nullptr) {
    for (int I = 0; I < KGRes.Size; ++I)
      KUFree(&KGRes.GRes[I]);
    KUFree(&KGRes.GRes);
  }
  KGRes = kgrestable_t{};
  KUFree(&KSched.OFOID[kxoxGRes]);
  KSched.GResCount = 0;
  KSched.SocketGResIndex = 0;
  KSched.NumaNodeGResIndex = 0;
  KSched.CoreGResIndex = 0;
  KSched.ThreadGResIndex = 0;
}

void KGMetricReset()
{
  __FreeGMetricSettings();
  __FreeNameArray(&KGMetric.Name, KGMetric.Size);
  KGMetric = kgmetrictable_t{};
  KUFree(&KSched.OFOID[kxoxGMetric]);
}
