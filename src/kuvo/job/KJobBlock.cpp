// Block records of jobs (include/KJobBlock.h).
#include "KJobBlock.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

#include "KLog.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-global.h"

// The last value given to a job's BlockInfoStamp (never 0 once given).
static unsigned long __KJobBlockClock = 0;

// Notes that J's block list or a record in it changes.
static void __Changed(kjob_t *J)
{
  J->BlockInfoStamp = ++__KJobBlockClock;
}

// Tests: the clock records are stamped with; null = KUGetTime's.
static long (*__KJobBlockNow)() = nullptr;

void KJobBlockInfoSetClock(long (*Now)())
{
  __KJobBlockNow = Now;
}

// Folds V into H: for a given H one-to-one in V, so that two lists that differ in one value
// fold to different words (texts come in by their 64-bit hash).
static unsigned long long __Fold(unsigned long long H, unsigned long long V)
{
  const unsigned long long X = (H ^ V) * 0x9fb21c651e98df25ULL;
  return (X << 29) | (X >> 35);
}

static unsigned long long __TextWord(const char *S, size_t Len)
{
  return std::hash<std::string_view>{}(std::string_view(S, Len));
}

// J's BlockInfoPrint made again from its list as it is now (after a change).
static void __Reprint(kjob_t *J)
{
  if (J->BlockInfo == nullptr) {
    J->BlockInfoPrint = 0;
    return;
  }
  unsigned long long H = 0x426c6f636b73ULL;
  unsigned long long N = 0;
  for (const kln_t *L = J->BlockInfo; L != nullptr; L = L->Next, N++) {
    H = __Fold(H, (L->Name != nullptr) ? __TextWord(L->Name, strlen(L->Name)) : 0x51ed27);
    const kjblockinfo_t *BI = static_cast<const kjblockinfo_t *>(L->Ptr);
    if (BI == nullptr) {
      H = __Fold(H, 0x6e6f6e65);
      continue;
    }
    H = __Fold(H, static_cast<unsigned int>(BI->PIndex));
    H = __Fold(H, static_cast<unsigned long long>(BI->BlockReason));
    H = __Fold(H, (BI->BlockMsg != nullptr) ? __TextWord(BI->BlockMsg, strlen(BI->BlockMsg))
                                            : 0x51ed27);
  }
  H = __Fold(H, N);
  // Never 0 for a list (0 is the empty list's).
  J->BlockInfoPrint = (H != 0) ? H : 1;
}

// The list's free function for block-record payloads.
static int __FreeBI(void **P)
{
  return KJobBlockInfoFree(reinterpret_cast<kjblockinfo_t **>(P));
}

// The partition a call names: P, or the global partition for null.
static const kpar_t *__Par(const kpar_t *P)
{
  return (P != nullptr) ? P : &KPar[0];
}

// The list key of partition P: "<name>_<index>", cut to Size bytes with the terminator as
// snprintf would cut it. Written without the format engine: every job record's text looks up
// block records.
static void __Key(const kpar_t *P, char *Key, int Size)
{
  if (Size <= 0)
    return;
  char Num[16];
  const auto R = std::to_chars(Num, Num + sizeof(Num), P->Index);
  const size_t NumLen = static_cast<size_t>(R.ptr - Num);
  const size_t Max = static_cast<size_t>(Size) - 1;
  const size_t NameLen = std::min(strlen(P->Name), Max);
  memcpy(Key, P->Name, NameLen);
  size_t Len = NameLen;
  if (Len < Max)
    Key[Len++] = '_';
  const size_t NumPart = std::min(NumLen, Max - Len);
  memcpy(Key + Len, Num, NumPart);
  Key[Len + NumPart] = '\0';
}

static const char *__MsgOrEmpty(const char *M)
{
  return (M != nullptr) ? M : "";
}

int KJobBlockInfoFree(kjblockinfo_t **BIP)
{
  if (BIP == nullptr || *BIP == nullptr)
    return SUCCESS;
  KUFree(&(*BIP)->BlockMsg);
  delete *BIP;
  *BIP = nullptr;
  return SUCCESS;
}

int KJobBlockInfoListFree(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  __Changed(J);
  KULLFree(&J->BlockInfo, __FreeBI);
  J->BlockInfo = nullptr;
  J->BlockInfoPrint = 0;
  return SUCCESS;
}

int KJobGetBlockInfo(const kjob_t *J, const kpar_t *P, const kjblockinfo_t **BIP)
{
  if (BIP != nullptr)
    *BIP = nullptr;
  if (J == nullptr || BIP == nullptr)
    return FAILURE;
  // Most jobs have no block record: no key to make for them.
  if (J->BlockInfo == nullptr)
    return FAILURE;
  char Key[KMAX_NAME * 2];
  __Key(__Par(P), Key, sizeof(Key));
  kln_t *L = nullptr;
  if (KULLCheckCS(J->BlockInfo, Key, &L) == FALSE || L->Ptr == nullptr) {
    KLOG(7, fSTRUCT, klTRACE3, "job %s block info for block record name %s not found \n", J->Name,
         Key);
    return FAILURE;
  }
  *BIP = static_cast<const kjblockinfo_t *>(L->Ptr);
  return SUCCESS;
}

KJobNonEType KJobGetBlockReason(const kjob_t *J, const kpar_t *P)
{
  const kjblockinfo_t *BI = nullptr;
  if (KJobGetBlockInfo(J, P, &BI) == FAILURE)
    return kjneNONE;
  return BI->BlockReason;
}

const char *KJobGetBlockMsg(const kjob_t *J, const kpar_t *P)
{
  const kjblockinfo_t *BI = nullptr;
  if (KJobGetBlockInfo(J, P, &BI) == FAILURE)
    return nullptr;
  return BI->BlockMsg;
}

kbool_t KJobCmpBlockInfo(const kjblockinfo_t *BI, KJobNonEType Reason, const char *Msg)
{
  if (BI == nullptr) {
    KLOG(7, fSTRUCT, klTRACE3, "no blockinfo to compare with block record\n");
    return FALSE;
  }
  if (BI->BlockReason != Reason) {
    KLOG(7, fSTRUCT, klTRACE3, "blockinfo block reason (%d) fails compare with (%d) block record\n",
         static_cast<int>(BI->BlockReason), static_cast<int>(Reason));
    return FALSE;
  }
  if (strcmp(__MsgOrEmpty(BI->BlockMsg), __MsgOrEmpty(Msg)) != 0) {
    KLOG(7, fSTRUCT, klTRACE3, "blockinfo block message (%s) fails compare with (%s) block record\n",
         __MsgOrEmpty(BI->BlockMsg), __MsgOrEmpty(Msg));
    return FALSE;
  }
  return TRUE;
}

int KJobDupBlockInfo(kjblockinfo_t **DstP, const kjblockinfo_t *Src)
{
  if (DstP == nullptr || Src == nullptr)
    return FAILURE;
  KJobBlockInfoFree(DstP);
  kjblockinfo_t *BI = new (std::nothrow) kjblockinfo_t{};
  if (BI == nullptr)
    return FAILURE;
  BI->PIndex = Src->PIndex;
  BI->BlockReason = Src->BlockReason;
  BI->CTime = 0;
  if (Src->BlockMsg != nullptr && KUStrDup(&BI->BlockMsg, Src->BlockMsg) == FAILURE) {
    delete BI;
    return FAILURE;
  }
  *DstP = BI;
  return SUCCESS;
}

// Files BI under P's key; the mirror into the global record is the caller's.
static int __AddOne(kjob_t *J, const kpar_t *P, kjblockinfo_t *BI)
{
  char Key[KMAX_NAME * 2];
  __Key(P, Key, sizeof(Key));
  __Changed(J);

  long Now = 0;
  if (__KJobBlockNow != nullptr)
    Now = __KJobBlockNow();
  else
    KUGetTime(&Now, ktmNONE, &KSched);

  kln_t *L = nullptr;
  if (J->BlockInfo == nullptr) {
    KLOG(7, fSTRUCT, klTRACE3, "job %s (par %s) creating block record list\n", J->Name, P->Name);
  } else if (KULLCheckCS(J->BlockInfo, Key, &L) == TRUE && L->Ptr != nullptr) {
    const kjblockinfo_t *Old = static_cast<const kjblockinfo_t *>(L->Ptr);
    KLOG(7, fSTRUCT, klTRACE3, "job %s (par %s) removing block record (%d) (%s)\n", J->Name,
         P->Name, static_cast<int>(Old->BlockReason), __MsgOrEmpty(Old->BlockMsg));
  }
  if (BI->BlockReason != kjneNONE && BI->BlockMsg != nullptr)
    KLOG(7, fSTRUCT, klTRACE3, "job %s (par %s) adding block record (%d) (%s)\n", J->Name,
         P->Name, static_cast<int>(BI->BlockReason), BI->BlockMsg);

  if (L != nullptr) {
    // Replaced in place: nothing to allocate, so the swap cannot fail half-way.
    void *OldP = L->Ptr;
    __FreeBI(&OldP);
    L->Ptr = BI;
  } else if (KULLAdd(&J->BlockInfo, Key, BI, nullptr, __FreeBI) == FAILURE) {
    return FAILURE;
  }
  BI->CTime = Now;
  __Reprint(J);
  return SUCCESS;
}

int KJobAddBlockInfo(kjob_t *J, const kpar_t *P, kjblockinfo_t *BI)
{
  if (J == nullptr || BI == nullptr)
    return FAILURE;
  const kpar_t *Par = __Par(P);
  if (__AddOne(J, Par, BI) == FAILURE)
    return FAILURE;
  if (Par->Index == 0)
    return SUCCESS;

  // The global record follows the latest block of any partition.
  const kjblockinfo_t *G = nullptr;
  KJobGetBlockInfo(J, &KPar[0], &G);
  if (G != nullptr && KJobCmpBlockInfo(G, BI->BlockReason, BI->BlockMsg) == TRUE)
    return SUCCESS;
  kjblockinfo_t *Copy = nullptr;
  if (KJobDupBlockInfo(&Copy, BI) == FAILURE)
    return SUCCESS;
  if (__AddOne(J, &KPar[0], Copy) == FAILURE)
    KJobBlockInfoFree(&Copy);
  return SUCCESS;
}
