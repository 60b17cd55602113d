// Job priority factors and small scheduler helpers (see include/KUPrio.h).
#include "KUPrio.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <new>

#include "KJob.h"
#include "KLog.h"
#include "KNodeDir.h"
#include "KRM.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-global.h"

#define KMAX_OSLIST 256 // entries of a node's operating-system list

int KJPrioFAdd(kjpriof_t **JPFList, KJobPrioAttrTypeEnum Type, const char *AVal, long Priority)
{
  if (JPFList == nullptr || AVal == nullptr)
    return FAILURE;

  int AIndex;
  switch (Type) {
  case kjpatGRes: AIndex = KUMAGetIndex(keGRes, AVal, kAdd); break;
  case kjpatState: AIndex = KUGetIndexCI(AVal, KJobState, FALSE, kjsNONE); break;
  default: AIndex = KUMAGetIndex(keJFeature, AVal, kAdd); break;
  }

  kjpriof_t *Last = nullptr;
  for (kjpriof_t *P = *JPFList; P != nullptr; P = P->Next) {
    if (P->Type == Type && P->AIndex == AIndex) {
      // A second value for the same entry replaces the first.
      P->Priority = Priority;
      return SUCCESS;
    }
    Last = P;
  }

  kjpriof_t *New = (kjpriof_t *)kucalloc(__FILE__, __LINE__, 1, sizeof(kjpriof_t));
  if (New == nullptr)
    return FAILURE;
  New->Type = Type;
  New->AIndex = AIndex;
  New->Priority = Priority;
  New->Next = nullptr;

  if (Last == nullptr)
    *JPFList = New;
  else
    Last->Next = New;
  return SUCCESS;
}

// TRUE when J matches the entry P.
static bool __JobMatches(const kjpriof_t *P, const kjob_t *J)
{
  switch (P->Type) {
  case kjpatGRes:
    return J->Req[0] != nullptr && J->Req[0]->DRes.GenericRes.GetIndexCount(P->AIndex) >= 1;
  case kjpatState:
    return (int)J->State == P->AIndex;
  case kjpatGAttr:
    return bmisset(&J->AttrBM, P->AIndex) == TRUE;
  default:
    return false;
  }
}

int KJPrioFGetPrio(const kjpriof_t *JPFList, const kjob_t *J, KJobPrioAttrTypeEnum Type,
                   long *Priority)
{
  if (Priority != nullptr)
    *Priority = 0;
  if (JPFList == nullptr || J == nullptr || Priority == nullptr)
    return FAILURE;

  for (const kjpriof_t *P = JPFList; P != nullptr; P = P->Next) {
    if (P->Type != Type)
      continue;
    if (__JobMatches(P, J))
      *Priority += (long)P->Priority;
    KLOG(8, fSTRUCT, klTRACE3, "(Type:%d) Priority:%ld JPFPtr->Priority:%ld\n", (int)Type,
         *Priority, (long)P->Priority);
  }
  return SUCCESS;
}

int KJPrioFFree(kjpriof_t **JPFList)
{
  if (JPFList == nullptr)
    return SUCCESS;
  kjpriof_t *P = *JPFList;
  while (P != nullptr) {
    kjpriof_t *Next = P->Next;
    KUFree(&P);
    P = Next;
  }
  *JPFList = nullptr;
  return SUCCESS;
}

int KTLFromString(char *Buffer, int *TL, int TLSize, kbool_t AddNode)
{
  if (TL == nullptr || TLSize < 1)
    return FAILURE;
  TL[0] = -1;
  if (Buffer == nullptr || strcmp(Buffer, "-") == 0)
    return FAILURE;

  int Count = 0;
  char *TokPtr = nullptr;
  for (char *Name = KUStrTok(Buffer, ", \t\n", &TokPtr); Name != nullptr && Count < TLSize;
       Name = KUStrTok(nullptr, ", \t\n", &TokPtr)) {
    knode_t *N = nullptr;
    int rc = (AddNode == TRUE) ? KNodeDirAdd(Name, &N) : KNodeDirFind(Name, &N);
    if (rc == FAILURE || N == nullptr)
      continue;
    TL[Count++] = N->Index;
  }

  TL[(Count < TLSize) ? Count : TLSize - 1] = -1;
  return SUCCESS;
}

int KUTaskMapToString(const int *TM, std::string &Buf)
{
  if (TM == nullptr)
    return FAILURE;

  bool First = true;
  for (int i = 0; i < KSched.JobMaxTaskCount && TM[i] >= 0; i++) {
    const knode_t *N = KNodeDirGet(TM[i]);
    if (N == nullptr)
      continue;
    if (!First)
      Buf += ',';
    Buf += N->Name;
    First = false;
  }
  return SUCCESS;
}

static bool __InListCI(const char *Key, char **List)
{
  for (int i = 0; List[i] != nullptr; i++) {
    if (strcasecmp(Key, List[i]) == 0)
      return true;
  }
  return false;
}

kbool_t KUCheckList(const char *Key, char **ReqList, char **IgnList)
{
  if (Key == nullptr || Key[0] == '\0')
    return FALSE;

  if (ReqList != nullptr && ReqList[0] != nullptr)
    return __InListCI(Key, ReqList) ? TRUE : FALSE;

  if (IgnList == nullptr)
    return TRUE;
  return __InListCI(Key, IgnList) ? FALSE : TRUE;
}

// TRUE when Key is in L: Prefix<n> with n in range, or one of the names.
static bool __InRangeList(const char *Key, const klr_t *L)
{
  if (L->Prefix != nullptr) {
    int Len = (L->PrefixLen > 0) ? L->PrefixLen : (int)strlen(L->Prefix);
    if (strncasecmp(Key, L->Prefix, Len) != 0)
      return false;
    const char *Num = Key + Len;
    if (!isdigit((unsigned char)*Num))
      return false;
    // Text after the digits is allowed; a number past the 64-bit range is never in range.
    int64_t Index = 0;
    const char *Rest = nullptr;
    if (KUParseInt64(Num, 10, INT64_MIN, INT64_MAX, &Index, &Rest, nullptr) != kunOK)
      return false;
    return Index >= L->MinIndex && Index <= L->MaxIndex;
  }
  return __InListCI(Key, L->List);
}

kbool_t KUCheckListR(const char *Key, const klr_t *Req, const klr_t *Ign)
{
  if (Key == nullptr || Key[0] == '\0')
    return FALSE;

  if (Req != nullptr && Req->List != nullptr)
    return __InRangeList(Key, Req) ? TRUE : FALSE;

  if (Ign == nullptr || Ign->List == nullptr)
    return TRUE;
  return __InRangeList(Key, Ign) ? FALSE : TRUE;
}

kbool_t KUCheckStringList(const char *ListString, const char *Val, int Delim)
{
  if (ListString == nullptr || Val == nullptr || Delim <= 0)
    return FALSE;

  const size_t Len = strlen(Val);
  for (const char *Ptr = strstr(ListString, Val); Ptr != nullptr; Ptr = strstr(Ptr + 1, Val)) {
    bool Starts = (Ptr == ListString) || (Ptr[-1] == (char)Delim);
    bool Ends = (Ptr[Len] == '\0') || (Ptr[Len] == (char)Delim);
    if (Starts && Ends)
      return TRUE;
    if (Ptr[0] == '\0')
      break;
  }
  return FALSE;
}

kbool_t KUCheckString(const char *Src, const char *CharList)
{
  if (Src == nullptr || Src[0] == '\0')
    return TRUE;
  if (CharList == nullptr || CharList[0] == '\0')
    return FALSE;
  return (Src[strspn(Src, CharList)] == '\0') ? TRUE : FALSE;
}

kbool_t KUFindName(const char (*Names)[KMAX_NAME], const char *ToFind, int MaxSize)
{
  if (Names == nullptr || ToFind == nullptr)
    return FALSE;
  for (int i = 0; i < MaxSize && Names[i][0] != '\0'; i++) {
    if (strcmp(Names[i], ToFind) == 0 || strcmp(Names[i], "ALL") == 0)
      return TRUE;
  }
  return FALSE;
}

kbool_t KUOSListContains(knodea_s *List, int OSIndex, knodea_s **Entry)
{
  if (Entry != nullptr)
    *Entry = nullptr;
  if (List == nullptr)
    return FALSE;

  for (int i = 0; i < KMAX_OSLIST && List[i].AIndex > 0; i++) {
    if (List[i].AIndex == OSIndex) {
      if (Entry != nullptr)
        *Entry = &List[i];
      return TRUE;
    }
  }
  return FALSE;
}

kbool_t KUStringIsRavlenArray(const char *S)
{
  if (S == nullptr)
    return FALSE;
  const char *Open = strchr(S, '[');
  return (Open != nullptr && strchr(Open, ']') != nullptr) ? TRUE : FALSE;
}

kbool_t KUStringIsRange(const char *S)
{
  if (S == nullptr)
    return FALSE;
  const char *Open = strchr(S, '[');
  if (Open == nullptr || strchr(Open, ']') == nullptr)
    return FALSE;
  return (strpbrk(Open, "-,x") != nullptr) ? TRUE : FALSE;
}

kbool_t KUMemCCmp(const char *Data, char Value, int Size)
{
  if (Data == nullptr)
    return FALSE;
  for (int i = 0; i < Size; i++) {
    if (Data[i] != Value)
      return FALSE;
  }
  return TRUE;
}

kbool_t KUIsGridHead(kbool_t IncludePeer)
{
  for (int i = 0; i < KMAX_RM && KRM[i].Name[0] != '\0'; i++) {
    const krm_t *R = &KRM[i];
    if (KRMIsReal(R) == FALSE || R->Type != krmtKuvo)
      continue;
    if (bmisset(&R->Flags, krmfClient) && IncludePeer != TRUE)
      continue;
    return TRUE;
  }
  return FALSE;
}

// Skips at most 1024 white-space characters.
static const char *__SkipSpace(const char *Ptr)
{
  for (int i = 0; i < KMAX_LINE && isspace((unsigned char)*Ptr); i++)
    Ptr++;
  return Ptr;
}

int KUGetRC(const char *SrcS, int SrcI, int *RC, KRCListEnum RCLType)
{
  if (RC == nullptr)
    return FAILURE;

  long Code;
  if (SrcS != nullptr) {
    const char *Ptr = __SkipSpace(SrcS);
    if (strncmp(Ptr, "ERROR", 5) == 0)
      Ptr = __SkipSpace(Ptr + 5);
    // Text after the number is allowed; text that is not a number, or a number past the
    // 64-bit range, is the unknown code.
    int64_t V = 0;
    const char *Rest = nullptr;
    KUNumEnum N = KUParseInt64(Ptr, 0, INT64_MIN, INT64_MAX, &V, &Rest, nullptr);
    if (N == kunOK)
      Code = static_cast<long>(V);
    else
      Code = (N == kunNotNumber && *Ptr == '\0') ? 0 : 999;
  } else {
    if (SrcI < 0) {
      *RC = 999;
      return FAILURE;
    }
    Code = SrcI;
  }

  if (Code < 0 || Code > 2147483647L)
    Code = 999;

  if (RCLType == krclDecade)
    Code -= Code % 10;
  else if (RCLType == krclCentury)
    Code -= Code % 100;

  *RC = (int)Code;
  return SUCCESS;
}

int KUStringToSQLString(std::string &S)
{
  std::string Out;
  Out.reserve(S.size() * 2 + 1);
  for (char C : S) {
    if (C == '\\')
      Out += "\\\\";
    else if (C == '\'')
      Out += "\\'";
    else
      Out += C;
  }
  S.swap(Out);
  return SUCCESS;
}

int KUParseNewStyleName(char *S, char **Name, char **SubName)
{
  if (S == nullptr)
    return FAILURE;
  char *Open = strchr(S, '[');
  if (Open == nullptr)
    return FAILURE;
  char *Close = strchr(Open, ']');
  if (Close == nullptr)
    return FAILURE;

  *Open = '\0';
  *Close = '\0';
  if (Name != nullptr)
    *Name = S;
  if (SubName != nullptr)
    *SubName = Open + 1;
  return SUCCESS;
}

int KUExpandPBSJobIDToJobName(char *Buf, int BufSize, const kjob_t *J)
{
  static const char *Placeholder = "$PBS_JOBID";

  if (J == nullptr || J->Name[0] == '\0' || Buf == nullptr || Buf[0] == '\0' || BufSize <= 0)
    return FAILURE;

  char *Ptr = strstr(Buf, Placeholder);
  if (Ptr == nullptr)
    return FAILURE;

  char JobName[KMAX_LINE];
  KJobGetName(J, nullptr, J->SubmitRM, JobName, sizeof(JobName), kjnFullName);

  char *BufP = Buf;
  int Size = BufSize;
  return KUBufReplaceString(&BufP, &Size, (int)(Ptr - Buf), (int)strlen(Placeholder), JobName,
                            FALSE);
}

int KUInsertGenericResource(const char *GResName, ksnl_t *CGRes, ksnl_t *DGRes, ksnl_t *AGRes,
                            int CVal, int DVal, int AVal)
{
  int GIndex = KUMAGetIndex(keGRes, GResName, kAdd);
  if (GIndex <= 0)
    return FAILURE;

  if (CGRes != nullptr)
    CGRes->SetCount(GIndex, CVal);
  if (DGRes != nullptr)
    DGRes->SetCount(GIndex, DVal);
  if (AGRes != nullptr)
    AGRes->SetCount(GIndex, AVal);
  return SUCCESS;
}

unsigned long KUGetOverlap(unsigned long S1Start, unsigned long S1End, unsigned long S2Start,
                           unsigned long S2End)
{
  unsigned long End = (S1End < S2End) ? S1End : S2End;
  unsigned long Start = (S1Start > S2Start) ? S1Start : S2Start;
  return (End > Start) ? End - Start : 0;
}

// Copies the record at Start, up to the next character of Delim or the end, into OBuf.
// Returns the end of the record.
static const char *__CopyRecord(const char *Start, const char *Delim, char *OBuf, int OBufSize)
{
  size_t Len = strcspn(Start, Delim);
  if (OBuf != nullptr && OBufSize > 0) {
    size_t N = (Len < (size_t)OBufSize - 1) ? Len : (size_t)OBufSize - 1;
    memcpy(OBuf, Start, N);
    OBuf[N] = '\0';
  }
  return Start + Len;
}

const char *KUBufGetMatchToken(const char *Head, const char *MString, const char *SDelim,
                               const char **TokPtr, char *OBuf, int OBufSize)
{
  if (OBuf != nullptr && OBufSize > 0)
    OBuf[0] = '\0';

  const char *Delim = (SDelim != nullptr && SDelim[0] != '\0') ? SDelim : "\n";

  const char *Start = Head;
  if (Start == nullptr)
    Start = (TokPtr != nullptr) ? *TokPtr : nullptr;
  if (Start == nullptr)
    return nullptr;

  if (MString != nullptr && MString[0] != '\0') {
    const size_t MLen = strlen(MString);
    for (const char *Ptr = strstr(Start, MString); Ptr != nullptr;
         Ptr = strstr(Ptr + 1, MString)) {
      bool Begins = (Ptr == Start) || (Ptr[-1] == Delim[0]);
      char After = Ptr[MLen];
      bool Whole = (After == '\0') || (After == Delim[0]) || isspace((unsigned char)After);
      if (!Begins || !Whole)
        continue;
      if (TokPtr != nullptr)
        *TokPtr = Ptr + MLen;
      __CopyRecord(Ptr, Delim, OBuf, OBufSize);
      return Ptr;
    }
    return nullptr;
  }

  while (isspace((unsigned char)*Start))
    Start++;
  if (*Start == '\0') {
    if (TokPtr != nullptr)
      *TokPtr = Start;
    return nullptr;
  }

  const char *End = __CopyRecord(Start, Delim, OBuf, OBufSize);
  if (TokPtr != nullptr)
    *TokPtr = (*End != '\0') ? End + 1 : End;
  return Start;
}
