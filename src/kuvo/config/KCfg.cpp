// Parameter table lookups and readers of prepared configuration text.
#include "KCfg.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "KLog.h"
#include "KMessages.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"

static bool __IsBlank(char C) { return C == ' ' || C == '\t'; }
static bool __IsSpace(char C) { return isspace((unsigned char)C) != 0; }

// TRUE when the text at Pos, searched within [Start ...), stands at the start of a line:
// between it and the previous newline (or Start) only white space other than newlines.
static bool __AtLineStart(const char *Start, const char *Pos, bool BlanksOnly)
{
  for (const char *P = Pos; P > Start; P--) {
    char C = P[-1];
    if (C == '\n')
      return true;
    if (BlanksOnly ? !__IsBlank(C) : !__IsSpace(C))
      return false;
  }
  return true;
}

// Next occurrence of Name (any case) at or after From; null when none.
static char *__FindCI(char *From, const char *Name, size_t NameLen)
{
  for (char *P = From; *P != '\0'; P++) {
    if (strncasecmp(P, Name, NameLen) == 0)
      return P;
  }
  return nullptr;
}

// Last occurrence of Name (any case) ending at or before End, not before Start; null when none.
static char *__FindLastCI(char *Start, char *End, const char *Name, size_t NameLen)
{
  if ((size_t)(End - Start) < NameLen)
    return nullptr;
  for (char *P = End - NameLen;; P--) {
    if (strncasecmp(P, Name, NameLen) == 0)
      return P;
    if (P == Start)
      break;
  }
  return nullptr;
}

// The current row that a back-level parameter index translates to; kcoNONE when none.
static KCfgParamEnum __BackLevelTarget(KCfgParamEnum PIndex)
{
  switch (PIndex) {
  case kcoBFType: return kcoBFPolicy;
  case kcoOLDFSUWeight:
  case kcoOLDUFSWeight: return kcoFUWeight;
  case kcoOLDFSGWeight:
  case kcoOLDGFSWeight: return kcoFGWeight;
  case kcoOLDFSAWeight:
  case kcoOLDAFSWeight: return kcoFAWeight;
  case kcoOLDFSQWeight: return kcoFQWeight;
  case kcoOLDFSCWeight: return kcoFCWeight;
  case kcoOLDServWeight: return kcoServWeight;
  case kcoOLDDirectSpecWeight: return kcoCredWeight;
  case kcoOLDMaxRsvPerNode: return kcoMaxRsvPerNode;
  default: return kcoNONE;
  }
}

int KCfgGetIndex(KCfgParamEnum PIndex, const char *PName, bool ExactMatch, int *CIndex)
{
  if (CIndex == nullptr)
    return FAILURE;

  if (PName == nullptr) {
    for (int R = 0; KCfg[R].Name != nullptr; R++) {
      if (KCfg[R].PIndex == PIndex) {
        *CIndex = R;
        return SUCCESS;
      }
    }
    return FAILURE;
  }

  char Upper[KMAX_LINE + 1];
  size_t Len = 0;
  for (; PName[Len] != '\0' && Len < KMAX_LINE; Len++)
    Upper[Len] = (char)toupper((unsigned char)PName[Len]);
  Upper[Len] = '\0';

  for (int R = 0; KCfg[R].Name != nullptr; R++) {
    const char *Name = KCfg[R].Name;
    if (ExactMatch) {
      if (strcmp(Name, Upper) != 0)
        continue;
    } else {
      size_t NLen = strlen(Name);
      if (strncmp(Name, Upper, NLen) != 0 || isalnum((unsigned char)Upper[NLen]))
        continue;
    }
    *CIndex = R;
    return SUCCESS;
  }
  return FAILURE;
}

int KCfgTranslateBackLevel(int *CIndex)
{
  if (CIndex == nullptr)
    return FAILURE;
  if (*CIndex < 0 || *CIndex >= KCFG_ROWS - 1)
    return SUCCESS;

  KCfgParamEnum Target = __BackLevelTarget(KCfg[*CIndex].PIndex);
  if (Target != kcoNONE)
    KCfgGetIndex(Target, nullptr, false, CIndex);
  return SUCCESS;
}

// Accepts the candidate P for KCfgGetParameter: copies index and value and sets the tail.
static bool __AcceptParameter(char *Buffer, char *P, size_t NameLen, char *IName, char *ValBuf,
                              int ValBufSize, char **TailP)
{
  if (!__AtLineStart(Buffer, P, false))
    return false;
  char After = P[NameLen];
  if (After != '[' && After != ' ' && After != '\t' && After != '\n' && After != '\0')
    return false;

  if (After == '[') {
    const char *S = P + NameLen + 1;
    int N = 0;
    while (S[N] != '\0' && S[N] != ']' && !__IsSpace(S[N]) && N < KMAX_CFG_INAME - 1) {
      IName[N] = S[N];
      N++;
    }
    IName[N] = '\0';
  }

  if (ValBuf != nullptr && ValBufSize > 0) {
    const char *V = P;
    while (*V != '\0' && !__IsSpace(*V))
      V++;
    while (__IsBlank(*V))
      V++;
    int N = 0;
    while (V[N] != '\0' && V[N] != '\n' && N < ValBufSize - 1) {
      ValBuf[N] = V[N];
      N++;
    }
    ValBuf[N] = '\0';
  }

  if (TailP != nullptr)
    *TailP = P + 1;
  return true;
}

int KCfgGetParameter(char *Buffer, const char *PName, int *CIndexP, char *IName, char *ValBuf,
                     int ValBufSize, bool GetLast, char **TailP)
{
  if (Buffer == nullptr || PName == nullptr || IName == nullptr)
    return FAILURE;
  IName[0] = '\0';
  if (ValBuf != nullptr && ValBufSize > 0)
    ValBuf[0] = '\0';

  size_t NameLen = strlen(PName);
  if (NameLen == 0)
    return FAILURE;

  bool Found = false;
  if (!GetLast) {
    for (char *P = __FindCI(Buffer, PName, NameLen); P != nullptr;
         P = __FindCI(P + 1, PName, NameLen)) {
      if (__AcceptParameter(Buffer, P, NameLen, IName, ValBuf, ValBufSize, TailP)) {
        Found = true;
        break;
      }
    }
  } else {
    char *End = (TailP != nullptr && *TailP != nullptr) ? *TailP : Buffer + strlen(Buffer);
    for (char *P = __FindLastCI(Buffer, End, PName, NameLen); P != nullptr;
         P = __FindLastCI(Buffer, P, PName, NameLen)) {
      if (__AcceptParameter(Buffer, P, NameLen, IName, ValBuf, ValBufSize, TailP)) {
        Found = true;
        break;
      }
      if (P == Buffer)
        break;
    }
  }

  if (!Found)
    return FAILURE;
  if (CIndexP != nullptr)
    KCfgTranslateBackLevel(CIndexP);
  return SUCCESS;
}

// Index text to number: decimal, or the position of a name in SymTable (added when missing
// and a slot before the table's final null entry is free).
static int __IndexFromText(const char *Text, int *Index, char **SymTable)
{
  int64_t V = 0;
  switch (KUParseInt64(Text, 10, INT_MIN, INT_MAX, &V, nullptr, nullptr)) {
  case kunOK:
    *Index = (int)V;
    return SUCCESS;
  case kunOutOfRange:
    return FAILURE; // a number, but not one an index can hold: never cut into another index
  case kunNotNumber:
    break;
  }
  if (SymTable == nullptr)
    return FAILURE;
  int I = 0;
  for (; I < KMAX_CFG_SYMTABLE - 1 && SymTable[I] != nullptr; I++) {
    if (strcmp(SymTable[I], Text) == 0) {
      *Index = I;
      return SUCCESS;
    }
  }
  if (I >= KMAX_CFG_SYMTABLE - 1) {
    KLOG(3, fCONFIG, klALERT, "symbol table full (%d names) - index '%s' not added\n", I, Text);
    return FAILURE;
  }
  if (KUStrDup(&SymTable[I], Text) == FAILURE)
    return FAILURE;
  *Index = I;
  return SUCCESS;
}

// Reads the value that starts at P (after one optional "="); returns the end of the value.
template <typename Sink>
static char *__ReadValue(char *P, Sink Put)
{
  if (*P == '=')
    P++;
  while (__IsBlank(*P))
    P++;
  if (*P == '"') {
    char *Q = P + 1;
    while (*Q != '\0' && *Q != '"')
      Put(*Q++);
    return Q;
  }
  while (*P != '\0' && *P != '\n')
    Put(*P++);
  return P;
}

// The shared search of KCfgGetVal and KCfgGetValString. On a match *AfterP is the first
// character after the name and its index part and IndexText holds the index.
static char *__FindValLine(char *Start, const char *Param, bool CaseSensitive, bool Nested,
                           const char *WantIndex, char *IndexText, char **AfterP)
{
  size_t PLen = strlen(Param);
  // A name that starts with a blank may match anywhere in the line's leading blanks: the
  // plain scan. Any other matches only at a line's first character after its blanks, so the
  // search looks there alone, line by line.
  const bool LineWise = PLen > 0 && !__IsBlank(Param[0]);
  for (char *P = Start; *P != '\0'; P++) {
    if (LineWise) {
      while (__IsBlank(*P))
        P++;
      if (*P == '\0')
        break;
    }
    if ((CaseSensitive ? strncmp(P, Param, PLen) : strncasecmp(P, Param, PLen)) != 0 ||
        !__AtLineStart(Start, P, true)) {
      if (LineWise) {
        P = strchr(P, '\n');
        if (P == nullptr)
          break;
      }
      continue;
    }

    char *Q = P + PLen;
    IndexText[0] = '\0';
    if (WantIndex != nullptr && WantIndex[0] != '\0') {
      if (*Q != '[')
        continue;
      Q++;
      while (__IsSpace(*Q))
        Q++;
      size_t WLen = strlen(WantIndex);
      if (strncmp(Q, WantIndex, WLen) != 0)
        continue;
      Q += WLen;
      while (__IsSpace(*Q))
        Q++;
      if (*Q != ']')
        continue;
      KUStrCpy(IndexText, WantIndex, KMAX_CFG_INAME);
      *AfterP = Q + 1;
      return P;
    }

    if (*Q == '\0' || __IsSpace(*Q)) {
      *AfterP = Q;
      return P;
    }
    if (*Q != '[')
      continue; // "=" or another character right after the name: another parameter

    Q++;
    int N = 0;
    bool Closed = false;
    if (Nested) {
      int Depth = 1;
      for (; *Q != '\0' && *Q != '\n'; Q++) {
        if (*Q == '[')
          Depth++;
        else if (*Q == ']' && --Depth == 0) {
          Closed = true;
          break;
        }
        if (!__IsSpace(*Q) && N < KMAX_CFG_INAME - 1)
          IndexText[N++] = *Q;
      }
    } else {
      while (__IsSpace(*Q) && *Q != '\n')
        Q++;
      while (*Q != '\0' && *Q != ']' && *Q != '[' && !__IsSpace(*Q)) {
        if (N < KMAX_CFG_INAME - 1)
          IndexText[N++] = *Q;
        Q++;
      }
      while (__IsBlank(*Q))
        Q++;
      Closed = (*Q == ']');
    }
    IndexText[N] = '\0';
    if (!Closed)
      continue;
    *AfterP = Q + 1;
    return P;
  }
  return nullptr;
}

int KCfgGetVal(char **Buf, const char *Param, char *IName, int *Index, char *Value, int ValSize,
               char **SymTable)
{
  if (Value != nullptr && ValSize > 0)
    Value[0] = '\0';
  if (Buf == nullptr || *Buf == nullptr || Param == nullptr || Param[0] == '\0')
    return FAILURE;

  char IndexText[KMAX_CFG_INAME];
  char *After = nullptr;
  char *Line = __FindValLine(*Buf, Param, false, true, IName, IndexText, &After);
  if (Line == nullptr)
    return FAILURE;

  if (Index != nullptr) {
    *Index = 0;
    if (IndexText[0] != '\0' && __IndexFromText(IndexText, Index, SymTable) == FAILURE)
      return FAILURE;
  }

  int N = 0;
  char *End = __ReadValue(After, [&](char C) {
    if (Value != nullptr && N < ValSize - 1)
      Value[N++] = C;
  });
  if (Value != nullptr && ValSize > 0)
    Value[N] = '\0';

  if (IName != nullptr && IName[0] == '\0')
    KUStrCpy(IName, IndexText, KMAX_CFG_INAME);
  *Buf = End;
  return SUCCESS;
}

int KCfgGetValString(char **Buf, const char *Param, char *IName, int *Index, std::string *Value,
                     char **SymTable)
{
  if (Value != nullptr)
    Value->clear();
  if (Buf == nullptr || *Buf == nullptr || Param == nullptr || Param[0] == '\0')
    return FAILURE;

  char IndexText[KMAX_CFG_INAME];
  char *After = nullptr;
  char *Line = __FindValLine(*Buf, Param, true, false, IName, IndexText, &After);
  if (Line == nullptr)
    return FAILURE;

  if (Index != nullptr) {
    *Index = 0;
    if (IndexText[0] != '\0' && __IndexFromText(IndexText, Index, SymTable) == FAILURE)
      return FAILURE;
  }

  char *End = __ReadValue(After, [&](char C) {
    if (Value != nullptr)
      Value->push_back(C);
  });

  if (IName != nullptr && IName[0] == '\0')
    KUStrCpy(IName, IndexText, KMAX_CFG_INAME);
  *Buf = End;
  return SUCCESS;
}

bool KCfgParamIsSecret(const char *PName)
{
  static const char *Secret[] = {"CLIENTCFG", "MONGOPASSWORD", "MESSAGEQUEUESECRETKEY",
                                 "COMPRESSIONKEY", nullptr};
  if (PName == nullptr)
    return false;
  for (int I = 0; Secret[I] != nullptr; I++) {
    if (strcasecmp(PName, Secret[I]) == 0)
      return true;
  }
  return false;
}

// The cursor of the KCfgGet*Val readers: *CurPtr when given and not before Buf.
static char *__Cursor(char *Buf, char **CurPtr)
{
  if (CurPtr != nullptr && *CurPtr != nullptr && *CurPtr >= Buf)
    return *CurPtr;
  return Buf;
}

static void __LogSet(const char *Param, const char *IndexName, const char *Value)
{
  const char *Shown = KCfgParamIsSecret(Param) ? "*****" : Value;
  if (IndexName != nullptr && IndexName[0] != '\0')
    KLOG(3, fCONFIG, klTRACE1, "%s[%s] set to %s\n", Param, IndexName, Shown);
  else
    KLOG(3, fCONFIG, klTRACE1, "%s set to %s\n", Param, Shown);
}

int KCfgGetIVal(char *Buf, char **CurPtr, const char *Param, char *IndexName, int *Index,
                int *Value, char **SymTable)
{
  if (Buf == nullptr || Param == nullptr)
    return FAILURE;
  char *Cursor = __Cursor(Buf, CurPtr);
  char ValLine[KMAX_LINE];
  if (KCfgGetVal(&Cursor, Param, IndexName, Index, ValLine, sizeof(ValLine), SymTable) == FAILURE)
    return FAILURE;
  if (CurPtr != nullptr)
    *CurPtr = Cursor;
  // Text after the number is ignored; a number past an int is refused, never cut.
  int64_t Read = 0;
  const char *Rest = nullptr;
  KUNumEnum Got = KUParseInt64(ValLine, 0, INT_MIN, INT_MAX, &Read, &Rest, nullptr);
  if (Got == kunOutOfRange) {
    KLOGEVENT(KWM_CONFIG_VALUE_OUT_OF_RANGE, Param, ValLine, "-2147483648 to 2147483647");
    return FAILURE;
  }
  int V = (Got == kunOK) ? (int)Read : 0;
  if (Value != nullptr)
    *Value = V;
  KLOG(3, fCONFIG, klTRACE1, "%s[%s] set to %d\n", Param, IndexName != nullptr ? IndexName : "",
       V);
  return SUCCESS;
}

// Applies the reader mode to a value: 1 keeps the first word, else trailing white space goes.
static void __TrimValue(char *Value, int Mode)
{
  if (Mode == 1) {
    for (char *P = Value; *P != '\0'; P++) {
      if (__IsSpace(*P)) {
        *P = '\0';
        break;
      }
    }
    return;
  }
  size_t Len = strlen(Value);
  while (Len > 1 && __IsSpace(Value[Len - 1]))
    Value[--Len] = '\0';
}

int KCfgGetSVal(char *Buf, char **CurPtr, const char *Param, char *IndexName, int *Index,
                char *Value, int ValSize, int Mode, char **SymTable)
{
  if (Value != nullptr && ValSize > 0)
    Value[0] = '\0';
  if (Value == nullptr || Param == nullptr || Buf == nullptr)
    return FAILURE;
  char *Cursor = __Cursor(Buf, CurPtr);
  if (KCfgGetVal(&Cursor, Param, IndexName, Index, Value, ValSize, SymTable) == FAILURE)
    return FAILURE;
  if (CurPtr != nullptr)
    *CurPtr = Cursor;
  __TrimValue(Value, Mode);
  __LogSet(Param, IndexName, Value);
  return SUCCESS;
}

int KCfgGetSValString(char *Buf, char **CurPtr, const char *Param, char *IndexName, int *Index,
                      std::string *Value, int Mode, char **SymTable)
{
  if (Value != nullptr)
    Value->clear();
  if (Value == nullptr || Param == nullptr || Buf == nullptr)
    return FAILURE;
  char *Cursor = __Cursor(Buf, CurPtr);
  if (KCfgGetValString(&Cursor, Param, IndexName, Index, Value, SymTable) == FAILURE)
    return FAILURE;
  if (CurPtr != nullptr)
    *CurPtr = Cursor;
  if (Mode == 1) {
    size_t Cut = Value->find_first_of(" \t\n\r\f\v");
    if (Cut != std::string::npos)
      Value->erase(Cut);
  } else {
    while (Value->size() > 1 && __IsSpace(Value->back()))
      Value->pop_back();
  }
  __LogSet(Param, IndexName, Value->c_str());
  return SUCCESS;
}

int KCfgExtractAttr(char *PBuf, char **OBuf, int SCIndex, const char *IName, const char *AName,
                    bool DoComment, bool *BufModified)
{
  if (BufModified != nullptr)
    *BufModified = false;
  if (PBuf == nullptr || OBuf == nullptr || *OBuf == nullptr || SCIndex <= 0 ||
      SCIndex >= KCFG_ROWS - 1)
    return FAILURE;

  int Row = SCIndex;
  char *Tail = nullptr; // null: search from the end of the text
  char ILine[KMAX_CFG_INAME];
  static thread_local kuscratch_t<char[8192]> ValBox;
  char (&Val)[8192] = ValBox.Get();
  bool HaveAName = (AName != nullptr && AName[0] != '\0');

  while (KCfgGetParameter(PBuf, KCfg[Row].Name, &Row, ILine, Val, sizeof(Val), true, &Tail) ==
         SUCCESS) {
    char *Line = Tail - 1; // the first character of the name
    if (IName == nullptr || strcmp(ILine, IName) != 0) {
      if (Line == PBuf)
        break;
      Tail = Line;
      continue;
    }

    size_t Offset = (size_t)(Line - PBuf);
    int Attrs = 0;
    for (const char *P = Val; *P != '\0'; P++)
      Attrs += (*P == '=');

    bool Skip = false;
    char *AttrAt = nullptr;
    if (Attrs > 0 && HaveAName) {
      size_t ALen = strlen(AName);
      for (char *P = strstr(Val, AName); P != nullptr; P = strstr(P + 1, AName)) {
        if (P[ALen] == '=' && (P == Val || __IsSpace(P[-1]))) {
          AttrAt = P;
          break;
        }
      }
      Skip = (AttrAt == nullptr);
    }

    if (!Skip) {
      char *O = *OBuf;
      size_t OLen = strlen(O);
      if (HaveAName && Attrs > 1) {
        // The value starts at the same distance from the line start in both buffers.
        char *VStart = PBuf + Offset;
        while (*VStart != '\0' && !__IsSpace(*VStart))
          VStart++;
        while (__IsBlank(*VStart))
          VStart++;
        size_t From = (size_t)(VStart - PBuf) + (size_t)(AttrAt - Val);
        size_t To = From;
        while (To < OLen && !__IsSpace(O[To]))
          To++;
        memmove(O + From, O + To, OLen - To + 1);
      } else if (DoComment) {
        char *NewBuf = (char *)KUMemRealloc(O, (int)(OLen + 2));
        if (NewBuf == nullptr) {
          KLOGEVENT(KWM_CONFIG_ATTR_EXTRACTION, KCfg[Row].Name, IName,
                    AName != nullptr ? AName : "");
          return FAILURE;
        }
        *OBuf = NewBuf;
        memmove(NewBuf + Offset + 1, NewBuf + Offset, OLen - Offset + 1);
        NewBuf[Offset] = '#';
      } else {
        for (size_t I = Offset; I < OLen && O[I] != '\n'; I++)
          O[I] = ' ';
      }
      if (BufModified != nullptr)
        *BufModified = true;
    }

    if (Line == PBuf)
      break;
    Tail = Line;
  }
  return SUCCESS;
}
