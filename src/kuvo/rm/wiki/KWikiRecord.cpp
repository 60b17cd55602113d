// Wiki reply records (include/KWikiRecord.h).
#include "KWikiRecord.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <algorithm>

#include "KJob.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KWIKI_STATE_MAX 64 // bytes of a state word (63 characters)

// Index of the whole word [P, P+Len) in the null-terminated table List (any case), else 0.
static int __WRTableIndex(const char *const *List, const char *P, size_t Len)
{
  for (int I = 0; List[I] != nullptr; I++)
    if (strlen(List[I]) == Len && strncasecmp(List[I], P, Len) == 0)
      return I;
  return 0;
}

// The value after a key at Key (KeyLen characters) within [.., End): from the first letter
// or digit after the key to the next ";" or End. Empty when none.
static void __WRValueAfter(const char *Key, size_t KeyLen, const char *End, const char **VP,
                           size_t *LenP)
{
  const char *V = Key + KeyLen;
  while (V < End && !isalnum((unsigned char)*V))
    V++;
  const char *VE = V;
  while (VE < End && *VE != ';')
    VE++;
  *VP = V;
  *LenP = (size_t)(VE - V);
}

bool KWikiIsRange(const char *Text)
{
  if (Text == nullptr)
    return false;
  const char *L = strchr(Text, '[');
  if (L == nullptr)
    return false;
  const char *Sep = strpbrk(L + 1, "-,x");
  return Sep != nullptr && strchr(L + 1, ']') != nullptr;
}

int KWikiGetAttr(const krm_t *R, KXMLOTypeEnum OIndex, char *Name, int *Status, char *Type,
                 std::string *ABuf, const char **StartP)
{
  (void)R;
  if (Status != nullptr)
    *Status = 0;
  if (Name != nullptr)
    Name[0] = '\0';
  if (Type != nullptr)
    Type[0] = '\0';
  if (StartP == nullptr || *StartP == nullptr)
    return FAILURE;

  const char *Start = *StartP;
  const char *Colon = strchr(Start, ':');
  if (Colon == nullptr) {
    char Head[64];
    KUStrCpy(Head, Start, sizeof(Head));
    KLOGEVENT(KWM_MISSING_COLON_STR, KXO[OIndex], Head, "KWikiGetAttr");
    return FAILURE;
  }
  if (Name != nullptr) {
    size_t N = (size_t)(Colon - Start);
    if (N > KWIKI_NAME_MAX - 1)
      N = KWIKI_NAME_MAX - 1;
    memcpy(Name, Start, N);
    Name[N] = '\0';
  }
  const char *Attr = Colon + 1;
  const char *Hash = strchr(Attr, '#');
  const char *End = (Hash != nullptr) ? Hash : Attr + strlen(Attr);
  if (ABuf != nullptr)
    ABuf->assign(Attr, (size_t)(End - Attr));
  *StartP = (Hash != nullptr) ? Hash + 1 : End;

  if (Status != nullptr && (OIndex == kxoJob || OIndex == kxoNode)) {
    const char *Hit = nullptr;
    for (const char *P = Attr; P + 5 <= End; P++) {
      if (strncasecmp(P, "STATE", 5) != 0)
        continue;
      if (P == Attr || (P[-1] == ';' && P + 5 < End && P[5] == '=')) {
        Hit = P;
        break;
      }
    }
    if (Hit == nullptr) {
      *Status = (OIndex == kxoNode) ? knsNone : 0;
    } else {
      const char *V;
      size_t Len;
      __WRValueAfter(Hit, 5, End, &V, &Len);
      if (Len > KWIKI_STATE_MAX - 1)
        Len = KWIKI_STATE_MAX - 1;
      *Status = __WRTableIndex((OIndex == kxoJob) ? KJobState : KNodeState, V, Len);
    }
  }

  if (Type != nullptr && OIndex == kxoNode) {
    const char *T = nullptr;
    for (const char *P = Attr; P + 4 <= End; P++)
      if (memcmp(P, "TYPE", 4) == 0) {
        T = P;
        break;
      }
    if (T != nullptr) {
      const char *V;
      size_t Len;
      __WRValueAfter(T, 4, End, &V, &Len);
      if (Len > KWIKI_TYPE_MAX - 1)
        Len = KWIKI_TYPE_MAX - 1;
      memcpy(Type, V, Len);
      Type[Len] = '\0';
    }
  }
  return SUCCESS;
}

namespace {
// The key names of one table by their upper-case text, each with its first index. Only for
// tables whose names are all letters: there a name matches exactly when it equals the word's
// leading run of letters, so the first match is one look-up. Per thread: cluster loads of
// different managers may run on different threads.
struct __wrkeymemo_t {
  const char *const *List = nullptr;
  bool Usable = false;
  size_t MaxLen = 0;
  std::unordered_map<std::string, int> Index;
};
thread_local __wrkeymemo_t __WRKeyMemo;
} // namespace

// The index KWikiGetAttrIndex finds for AttrString in List: > 0 the first matching name, 0
// none matches, -1 not known here (the caller walks the table).
static int __WRKeyIndex(const char *AttrString, const char *const *List)
{
  __wrkeymemo_t &M = __WRKeyMemo;
  if (M.List != List) {
    M = __wrkeymemo_t{};
    M.List = List;
    M.Usable = true;
    for (int I = 1; List[I] != nullptr && M.Usable; I++) {
      std::string Up;
      for (const char *C = List[I]; *C != '\0'; C++) {
        if (!isalpha((unsigned char)*C)) {
          M.Usable = false;
          break;
        }
        Up += (char)toupper((unsigned char)*C);
      }
      if (Up.empty())
        M.Usable = false;
      M.MaxLen = std::max(M.MaxLen, Up.size());
      M.Index.emplace(std::move(Up), I); // a repeated name keeps its first index
    }
  }
  if (!M.Usable)
    return -1;
  size_t L = 0;
  while (isalpha((unsigned char)AttrString[L]))
    L++;
  if (L == 0 || L > M.MaxLen)
    return 0;
  char Up[64];
  if (L >= sizeof(Up))
    return -1;
  for (size_t I = 0; I < L; I++)
    Up[I] = (char)toupper((unsigned char)AttrString[I]);
  const auto It = M.Index.find(std::string(Up, L));
  return (It == M.Index.end()) ? 0 : It->second;
}

int KWikiGetAttrIndex(const char *AttrString, const char *const *AttrList, int *AIndexP,
                      char *IName)
{
  if (AIndexP != nullptr)
    *AIndexP = 0;
  if (IName != nullptr)
    IName[0] = '\0';
  if (AttrString == nullptr || AttrList == nullptr)
    return FAILURE;

  if (AttrString[0] == 'A' && isdigit((unsigned char)AttrString[1])) {
    int64_t N = 0;
    const char *Rest = nullptr;
    if (KUParseInt64(AttrString + 1, 10, 0, INT64_MAX, &N, &Rest, nullptr) != kunOK || N > 55)
      N = 0;
    if (AIndexP != nullptr)
      *AIndexP = (int)N;
    return SUCCESS;
  }

  int First = 1;
  const int Known = __WRKeyIndex(AttrString, AttrList);
  if (Known == 0)
    return FAILURE;
  if (Known > 0)
    First = Known;
  for (int I = First; AttrList[I] != nullptr; I++) {
    size_t Len = strlen(AttrList[I]);
    if (strncasecmp(AttrString, AttrList[I], Len) != 0 ||
        isalpha((unsigned char)AttrString[Len]))
      continue;
    if (AIndexP != nullptr)
      *AIndexP = I;
    if (IName != nullptr && AttrString[Len] == '[') {
      const char *Close = strchr(AttrString + Len + 1, ']');
      if (Close != nullptr) {
        size_t N = (size_t)(Close - (AttrString + Len + 1));
        if (N > KMAX_NAME - 1)
          N = KMAX_NAME - 1;
        memcpy(IName, AttrString + Len + 1, N);
        IName[N] = '\0';
      }
    }
    return SUCCESS;
  }
  return FAILURE;
}

// Splits "name*count" in place: *Count gets the count (1 without one, a count of 0 counts
// once). FAILURE for a count that is not a number in range.
static int __WRTaskCount(char *Elem, int64_t *Count)
{
  *Count = 1;
  char *Star = strrchr(Elem, '*');
  if (Star == nullptr || strchr(Star, ']') != nullptr)
    return SUCCESS;
  *Star = '\0';
  int64_t C = 0;
  if (KUParseInt64(Star + 1, 10, 0, INT64_MAX, &C, nullptr, nullptr) != kunOK)
    return FAILURE;
  *Count = (C == 0) ? 1 : C;
  return SUCCESS;
}

int KWikiAttrToTaskList(const kjob_t *J, int *TaskList, const char *AList, int *TCP)
{
  (void)J;
  if (TCP != nullptr)
    *TCP = 0;
  if (TaskList == nullptr || KSched.JobMaxTaskCount < 1)
    return FAILURE;
  TaskList[0] = -1;
  if (AList == nullptr)
    return FAILURE;

  const int64_t Room = KSched.JobMaxTaskCount - 1; // tasks; the -1 takes the last slot
  int64_t T = 0;
  std::string Copy(AList);
  char *Ptr = nullptr;
  const bool Range = KWikiIsRange(AList);
  char *Elem = Range ? KUStrTokEArray(Copy.data(), ",:;", &Ptr, FALSE)
                     : KUStrTokE(Copy.data(), ",:;", &Ptr);
  for (; Elem != nullptr && T < Room;
       Elem = Range ? KUStrTokEArray(nullptr, ",:;", &Ptr, FALSE)
                    : KUStrTokE(nullptr, ",:;", &Ptr)) {
    int64_t Count = 1;
    if (Range) {
      if (__WRTaskCount(Elem, &Count) == FAILURE) {
        KLOG(0, fWIKI, klALERT, "cannot expand range-based tasklist '%s' in %s\n", Elem,
             "KWikiAttrToTaskList");
        continue;
      }
      knl_t NL;
      if (KUNLFromRangeString(Elem, ",", &NL, 1, false, false) == FAILURE) {
        KLOG(0, fWIKI, klALERT, "cannot expand range-based tasklist '%s' in %s\n", Elem,
             "KWikiAttrToTaskList");
        continue;
      }
      for (int I = 0; I < NL.Size && NL.Array[I].N != nullptr && T < Room; I++)
        for (int64_t K = 0; K < Count && T < Room; K++)
          TaskList[T++] = NL.Array[I].N->Index;
      continue;
    }
    knode_t *N = nullptr;
    if (__WRTaskCount(Elem, &Count) == FAILURE || KNodeFind(Elem, &N) == FAILURE ||
        N == nullptr) {
      KLOG(0, fWIKI, klALERT, "cannot process non-range tasklist '%s' in %s\n", Elem,
           "KWikiAttrToTaskList");
      continue;
    }
    for (int64_t K = 0; K < Count && T < Room; K++)
      TaskList[T++] = N->Index;
  }
  TaskList[T] = -1;
  if (TCP != nullptr)
    *TCP = (int)T;
  return (T > 0) ? SUCCESS : FAILURE;
}
