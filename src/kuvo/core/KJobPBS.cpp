// Job-script directives (include/KJobPBS.h).
#include "KJobPBS.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "KLog.h"
#include "KUStr.h"

// End of the line that starts at P: its newline or the terminating NUL.
static char *__PBSLineEnd(char *P)
{
  while (*P != '\0' && *P != '\n')
    P++;
  return P;
}

// Skips blanks and tabs, never past End.
static char *__PBSSkipWhite(char *P, const char *End)
{
  while (P < End && (*P == ' ' || *P == '\t'))
    P++;
  return P;
}

// TRUE when [P, End) begins with Word.
static bool __PBSStartsWith(const char *P, const char *End, const char *Word)
{
  size_t N = strlen(Word);
  return (size_t)(End - P) >= N && memcmp(P, Word, N) == 0;
}

// First occurrence of Word within [P, End), or null.
static char *__PBSFind(char *P, const char *End, const char *Word)
{
  size_t N = strlen(Word);
  if (N == 0)
    return P;
  for (; (size_t)(End - P) >= N; P++)
    if (*P == Word[0] && memcmp(P, Word, N) == 0)
      return P;
  return nullptr;
}

// Last occurrence of C within [Lo, P), or null.
static char *__PBSFindBack(char *Lo, char *P, char C)
{
  while (P > Lo) {
    P--;
    if (*P == C)
      return P;
  }
  return nullptr;
}

// Copies [P, End) into AVal (AValSize bytes), cut to fit; nothing for a null AVal.
static void __PBSCopyValue(const char *P, const char *End, char *AVal, int AValSize)
{
  if (AVal == nullptr || AValSize <= 0)
    return;
  size_t N = (size_t)(End - P);
  if (N > (size_t)AValSize - 1)
    N = (size_t)AValSize - 1;
  memcpy(AVal, P, N);
  AVal[N] = '\0';
}

// The value of the item at Item named Name, within [Item, End): after the name and one
// character of Joins, up to Sep or End, copied as __PBSCopyValue does. Returns the value's end.
static char *__PBSItemValue(char *Item, const char *Name, char *End, const char *Joins, char Sep,
                            char *AVal, int AValSize)
{
  char *V = Item + strlen(Name);
  if (V < End && *V != '\0' && strchr(Joins, *V) != nullptr)
    V++;
  char *VEnd = V;
  while (VEnd < End && *VEnd != Sep)
    VEnd++;
  __PBSCopyValue(V, VEnd, AVal, AValSize);
  return VEnd;
}

static void __PBSBlank(char *P, const char *End)
{
  for (; P < End; P++)
    *P = ' ';
}

// Removes the blanks of [From, End): the other characters move left, the places freed at the
// end become newlines, so the line keeps its length.
static void __PBSSqueeze(char *From, char *End)
{
  char *W = From;
  for (char *R = From; R < End; R++)
    if (*R != ' ')
      *W++ = *R;
  for (; W < End; W++)
    *W = '\n';
}

int KJobPBSInsertArg(const char *AName, const char *AVal, char *SrcBuf, char *DstBuf,
                     int DstBufSize)
{
  if (AName == nullptr || SrcBuf == nullptr || DstBuf == nullptr || DstBufSize <= 0)
    return FAILURE;

  bool Lead = (DstBuf[0] == '#');
  const char *Sep = (AVal != nullptr) ? " " : "";
  const char *Val = (AVal != nullptr) ? AVal : "";
  size_t DirLen =
    (Lead ? 1 : 0) + strlen("#PBS ") + strlen(AName) + strlen(Sep) + strlen(Val) + 1;
  if (DirLen >= KPBS_DIRECTIVE_MAX) {
    KLOG(7, fPBS, klTRACE2, "PBS directive '%s' is too long in %s\n", AName, __func__);
    return FAILURE;
  }

  // Writes the directive text at W (DirLen characters, no terminator).
  auto PutDirective = [&](char *W) {
    if (Lead)
      *W++ = '\n';
    memcpy(W, "#PBS ", 5);
    W += 5;
    for (const char *Part : {AName, Sep, Val}) {
      size_t N = strlen(Part);
      memcpy(W, Part, N);
      W += N;
    }
    *W = '\n';
  };
  auto TooSmall = [&]() {
    KLOG(7, fPBS, klTRACE2,
         "cannot insert new PBS directive '%s...' into buffer in %s, buffer too small\n", AName,
         __func__);
    return FAILURE;
  };

  if (SrcBuf != DstBuf) {
    size_t SrcLen = strlen(SrcBuf);
    if (DirLen + SrcLen >= (size_t)DstBufSize)
      return TooSmall();
    memmove(DstBuf + DirLen, SrcBuf, SrcLen + 1);
    PutDirective(DstBuf);
    return SUCCESS;
  }

  // In place: the script is rebuilt from a private copy, and written back only when the
  // whole result fits.
  size_t SrcLen = strnlen(SrcBuf, KPBS_SCRIPT_MAX + 1);
  if (SrcLen > KPBS_SCRIPT_MAX || SrcLen >= (size_t)DstBufSize)
    return TooSmall();
  char *Copy = static_cast<char *>(malloc(SrcLen + 1));
  if (Copy == nullptr)
    return FAILURE;
  memcpy(Copy, SrcBuf, SrcLen + 1);

  // The leading comment lines (empty lines skipped), the first other line and the rest.
  size_t Need = 0;
  char *P = Copy;
  char *First = nullptr, *FirstEnd = nullptr, *Rest = nullptr;
  for (;;) {
    while (*P == '\n')
      P++;
    if (*P == '\0')
      break;
    char *End = __PBSLineEnd(P);
    if (*P != '#') {
      First = P;
      FirstEnd = End;
      Rest = (*End == '\n') ? End + 1 : End;
      break;
    }
    Need += (size_t)(End - P) + 1;
    P = End;
  }
  size_t FirstLen = (First != nullptr) ? (size_t)(FirstEnd - First) : 1;
  size_t RestLen = (Rest != nullptr) ? strlen(Rest) : 0;
  Need += DirLen + FirstLen + 1 + RestLen;
  if (Need >= (size_t)DstBufSize) {
    free(Copy);
    return TooSmall();
  }

  char *W = DstBuf;
  for (P = Copy;;) {
    while (*P == '\n')
      P++;
    if (*P == '\0' || P == First)
      break;
    char *End = __PBSLineEnd(P);
    memcpy(W, P, (size_t)(End - P));
    W += End - P;
    *W++ = '\n';
    P = End;
  }
  PutDirective(W);
  W += DirLen;
  if (First != nullptr)
    memcpy(W, First, FirstLen);
  else
    *W = ' ';
  W += FirstLen;
  *W++ = '\n';
  if (RestLen > 0)
    memcpy(W, Rest, RestLen);
  W[RestLen] = '\0';
  free(Copy);
  return SUCCESS;
}

int KJobPBSRemoveArg(const char *AName, const char *AVal, const char *SrcBuf, char *DstBuf,
                     int DstBufSize)
{
  if (AName == nullptr || SrcBuf == nullptr || DstBuf == nullptr)
    return FAILURE;
  if (SrcBuf != DstBuf) {
    size_t SrcLen = strlen(SrcBuf);
    if (DstBufSize <= 0 || SrcLen >= (size_t)DstBufSize)
      return FAILURE;
    memmove(DstBuf, SrcBuf, SrcLen + 1);
  }

  size_t NameLen = strlen(AName);
  char *P = DstBuf;
  while ((P = strstr(P, "#PBS ")) != nullptr) {
    char *End = __PBSLineEnd(P);
    char *Opt = P + 5;
    bool Match = __PBSStartsWith(Opt, End, AName);
    if (Match && AVal != nullptr && AVal[0] != '\0') {
      // The value prefix follows the option and one separating character.
      char *V = Opt + NameLen;
      Match = (V < End) && __PBSStartsWith(V + 1, End, AVal);
    }
    if (Match) {
      P[1] = '#';
      __PBSBlank(P + 2, End);
    }
    P = End;
  }
  return SUCCESS;
}

int IsRMDirective(const char *Line)
{
  if (Line == nullptr)
    return 0;
  if (strncmp(Line, "#PBS", 4) == 0)
    return 4;
  if (strncmp(Line, "#KSUB", 5) == 0)
    return 5;
  return 0;
}

int KJobPBSExtractArg(const char *AName, const char *SAName, char *SrcBuf, char *AVal,
                      int AValSize, kbool_t DoRemove)
{
  if (AVal != nullptr && AValSize > 0)
    AVal[0] = '\0';
  if (AName == nullptr || SrcBuf == nullptr)
    return FAILURE;

  bool Remove = (DoRemove == TRUE);
  bool Seen = false;
  for (char *Line = SrcBuf; *Line != '\0';) {
    char *End = __PBSLineEnd(Line);
    char *Next = (*End == '\n') ? End + 1 : End;
    int PLen = IsRMDirective(Line);
    if (PLen == 0) {
      Line = Next;
      continue;
    }
    char *P = __PBSSkipWhite(Line + PLen, End);
    if (!__PBSStartsWith(P, End, AName)) {
      Line = Next;
      continue;
    }
    char *Arg = __PBSSkipWhite(P + strlen(AName), End);
    Seen = true;

    if (SAName == nullptr || SAName[0] == '\0') {
      __PBSCopyValue(Arg, End, AVal, AValSize);
      if (Remove)
        __PBSBlank(Line, End);
      return SUCCESS;
    }

    char *Item = __PBSFind(Arg, End, SAName);
    if (Item == nullptr) {
      Line = Next;
      continue;
    }
    char *VEnd = __PBSItemValue(Item, SAName, End, "=", ',', AVal, AValSize);
    if (Remove) {
      char *Before = __PBSFindBack(Arg, Item, ',');
      if (VEnd < End) {
        // A "," follows: the item and that comma go.
        __PBSBlank(Item, VEnd + 1);
        __PBSSqueeze(Item, End);
      } else if (Before != nullptr) {
        // The last of several: the item and the comma before it go.
        __PBSBlank(Before, VEnd);
        __PBSSqueeze(Before, End);
      } else {
        __PBSBlank(Line, End);
      }
    }
    return SUCCESS;
  }
  return Seen ? SUCCESS : FAILURE;
}

int KJobPBSExtractExtensionArg(const char *SAName, char *SrcBuf, char *AVal, int AValSize,
                               kbool_t DoRemove)
{
  if (AVal != nullptr && AValSize > 0)
    AVal[0] = '\0';
  if (SAName == nullptr || SAName[0] == '\0' || SrcBuf == nullptr)
    return FAILURE;

  bool Remove = (DoRemove == TRUE);
  bool Seen = false;
  for (char *Dir = strstr(SrcBuf, "#PBS"); Dir != nullptr; Dir = strstr(Dir, "#PBS")) {
    char *End = __PBSLineEnd(Dir);
    char *P = __PBSSkipWhite(Dir + 4, End);
    if (!__PBSStartsWith(P, End, "-W")) {
      Dir = P;
      continue;
    }
    P = __PBSSkipWhite(P + 2, End);
    if (!__PBSStartsWith(P, End, "x=")) {
      Dir = P;
      continue;
    }
    char *Arg = P + 2;
    Seen = true;
    char *Item = __PBSFind(Arg, End, SAName);
    if (Item == nullptr) {
      Dir = End;
      continue;
    }
    char *VEnd = __PBSItemValue(Item, SAName, End, "=:", ';', AVal, AValSize);
    if (Remove) {
      if (__PBSFind(Dir, End, ";") == nullptr) {
        __PBSBlank(Dir, End);
      } else if (VEnd < End) {
        __PBSBlank(Item, VEnd + 1);
        __PBSSqueeze(Item, End);
      } else {
        char *Before = __PBSFindBack(Arg, Item, ';');
        char *From = (Before != nullptr) ? Before : Item;
        __PBSBlank(From, VEnd);
        __PBSSqueeze(From, End);
      }
    }
    return SUCCESS;
  }
  return Seen ? SUCCESS : FAILURE;
}

int KJobRemovePBSDirective(const char *AName, const char *SAName, char *SrcBuf, char *AVal,
                           int AValSize)
{
  if (AVal != nullptr && AValSize > 0)
    AVal[0] = '\0';
  if (SrcBuf == nullptr || SrcBuf[0] == '\0' || SAName == nullptr || SAName[0] == '\0')
    return FAILURE;

  KLOG(7, fPBS, klTRACE2,
       "removing all instances of PBS attribute request '%s' from command buffer\n", SAName);

  bool NoOption = (AName == nullptr || AName[0] == '\0');
  const char *Option = NoOption ? "-l" : AName;
  char Val[KPBS_VALUE_MAX];
  // Each round with a value blanks at least one character that is neither a blank nor a
  // newline, so the rounds end; the bound only guards that promise.
  size_t Rounds = strlen(SrcBuf) + 1;
  for (size_t i = 0; i < Rounds; i++) {
    KJobPBSExtractArg(Option, SAName, SrcBuf, Val, sizeof(Val), TRUE);
    if (Val[0] == '\0')
      break;
    if (AVal != nullptr && AValSize > 0)
      KUStrCpy(AVal, Val, AValSize);
  }
  if (NoOption) {
    for (size_t i = 0; i < Rounds; i++) {
      KJobPBSExtractExtensionArg(SAName, SrcBuf, Val, sizeof(Val), TRUE);
      if (Val[0] == '\0')
        break;
    }
  }
  return SUCCESS;
}

// Reads the leading decimal digits of *P into *V (0 when there are none) and advances *P;
// false when the number does not fit a long.
static bool __KPBSResDigits(const char **P, long *V)
{
  long N = 0;
  while (**P >= '0' && **P <= '9') {
    const int D = **P - '0';
    if (N > (LONG_MAX - D) / 10)
      return false;
    N = N * 10 + D;
    (*P)++;
  }
  *V = N;
  return true;
}

int KPBSGetResKValChecked(const char *String, long *Value)
{
  if (Value == nullptr)
    return FAILURE;
  if (String == nullptr) {
    *Value = 0;
    return SUCCESS;
  }
  const char *P = String;
  long V = 0;
  if (!__KPBSResDigits(&P, &V))
    return FAILURE;
  if (*P == ':') {
    // Hours, minutes and optional seconds.
    long M = 0, S = 0;
    P++;
    if (!__KPBSResDigits(&P, &M))
      return FAILURE;
    if (*P == ':') {
      P++;
      if (!__KPBSResDigits(&P, &S))
        return FAILURE;
    }
    if (V > (LONG_MAX - S) / 3600 || M > (LONG_MAX - S - V * 3600) / 60)
      return FAILURE;
    *Value = V * 3600 + M * 60 + S;
    return SUCCESS;
  }
  if (V == 0) {
    *Value = 0;
    return SUCCESS;
  }
  const char Unit = static_cast<char>(tolower(static_cast<unsigned char>(*P)));
  if (*P != '\0' && tolower(static_cast<unsigned char>(P[1])) == 'w') {
    if (V > LONG_MAX / 8)
      return FAILURE;
    V *= 8;
  }
  long Mul = 1;
  switch (Unit) {
  case 'm': Mul = 1024L; break;
  case 'g': Mul = 1048576L; break;
  case 't': Mul = 1073741824L; break;
  case 'b': V /= 1024; break;
  case 'w': V /= 128; break;
  default: break;
  }
  if (V > LONG_MAX / Mul)
    return FAILURE;
  V *= Mul;
  *Value = (V < 1024) ? 1024 : V;
  return SUCCESS;
}

long KPBSGetResKVal(const char *String)
{
  long V = 0;
  if (KPBSGetResKValChecked(String, &V) == FAILURE) {
    KLOG(3, fPBS, klALERT, "PBS resource value '%.64s' is out of range - ignored\n", String);
    return 0;
  }
  return V;
}
