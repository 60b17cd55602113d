// Readers of prepared configuration text: a parameter's value by name and index, as a
// whole line, a first word or a number (include/KCfg.h). They read text alone, so every
// program that reads a configuration file (the client programs too) has them without the
// parameter table.
#include "KCfg.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "KLog.h"
#include "KMessages.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"

static bool __KCfgRBlank(char C) { return C == ' ' || C == '\t'; }
static bool __KCfgRSpace(char C) { return isspace((unsigned char)C) != 0; }


// Index text to number: decimal, or the position of a name in SymTable (added when missing
// and a slot before the table's final null entry is free).
static int __KCfgRIndexFromText(const char *Text, int *Index, char **SymTable)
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
static char *__KCfgRReadValue(char *P, Sink Put)
{
  if (*P == '=')
    P++;
  while (__KCfgRBlank(*P))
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
static char *__KCfgRFindValLine(char *Start, const char *Param, bool CaseSensitive, bool Nested,
                           const char *WantIndex, char *IndexText, char **AfterP)
{
  size_t PLen = strlen(Param);
  // A name that starts with a blank may match anywhere in the line's leading blanks: the
  // plain scan. Any other matches only at a line's first character after its blanks, so the
  // search looks there alone, line by line.
  const bool LineWise = PLen > 0 && !__KCfgRBlank(Param[0]);
  for (char *P = Start; *P != '\0'; P++) {
    if (LineWise) {
      while (__KCfgRBlank(*P))
        P++;
      if (*P == '\0')
        break;
    }
    if ((CaseSensitive ? strncmp(P, Param, PLen) : strncasecmp(P, Param, PLen)) != 0 ||
        !KCfgAtLineStart(Start, P, true)) {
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
      while (__KCfgRSpace(*Q))
        Q++;
      size_t WLen = strlen(WantIndex);
      if (strncmp(Q, WantIndex, WLen) != 0)
        continue;
      Q += WLen;
      while (__KCfgRSpace(*Q))
        Q++;
      if (*Q != ']')
        continue;
      KUStrCpy(IndexText, WantIndex, KMAX_CFG_INAME);
      *AfterP = Q + 1;
      return P;
    }

    if (*Q == '\0' || __KCfgRSpace(*Q)) {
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
        if (!__KCfgRSpace(*Q) && N < KMAX_CFG_INAME - 1)
          IndexText[N++] = *Q;
      }
    } else {
      while (__KCfgRSpace(*Q) && *Q != '\n')
        Q++;
      while (*Q != '\0' && *Q != ']' && *Q != '[' && !__KCfgRSpace(*Q)) {
        if (N < KMAX_CFG_INAME - 1)
          IndexText[N++] = *Q;
        Q++;
      }
      while (__KCfgRBlank(*Q))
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

bool KCfgAtLineStart(const char *Start, const char *Pos, bool BlanksOnly)
{
  for (const char *P = Pos; P > Start; P--) {
    char C = P[-1];
    if (C == '\n')
      return true;
    if (BlanksOnly ? !__KCfgRBlank(C) : !__KCfgRSpace(C))
      return false;
  }
  return true;
}

char *KCfgFindCI(char *From, const char *Name, size_t NameLen)
{
  for (char *P = From; *P != '\0'; P++) {
    if (strncasecmp(P, Name, NameLen) == 0)
      return P;
  }
  return nullptr;
}

char *KCfgFindLastCI(char *Start, char *End, const char *Name, size_t NameLen)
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

// What KCfgGetVal and KCfgGetValString share: finds the next line of Param at the cursor
// (CaseSensitive, Nested as __KCfgRFindValLine takes them), reads its index, hands each
// character of the value to Put and moves the cursor past the value. On FAILURE Put was not
// called and the cursor stays.
template <typename Sink>
static int __KCfgRGetVal(char **Buf, const char *Param, bool CaseSensitive, bool Nested,
                         char *IName, int *Index, char **SymTable, Sink Put)
{
  if (Buf == nullptr || *Buf == nullptr || Param == nullptr || Param[0] == '\0')
    return FAILURE;

  char IndexText[KMAX_CFG_INAME];
  char *After = nullptr;
  char *Line =
    __KCfgRFindValLine(*Buf, Param, CaseSensitive, Nested, IName, IndexText, &After);
  if (Line == nullptr)
    return FAILURE;

  if (Index != nullptr) {
    *Index = 0;
    if (IndexText[0] != '\0' && __KCfgRIndexFromText(IndexText, Index, SymTable) == FAILURE)
      return FAILURE;
  }

  char *End = __KCfgRReadValue(After, Put);
  if (IName != nullptr && IName[0] == '\0')
    KUStrCpy(IName, IndexText, KMAX_CFG_INAME);
  *Buf = End;
  return SUCCESS;
}

int KCfgGetVal(char **Buf, const char *Param, char *IName, int *Index, char *Value, int ValSize,
               char **SymTable)
{
  if (Value != nullptr && ValSize > 0)
    Value[0] = '\0';
  int N = 0;
  if (__KCfgRGetVal(Buf, Param, false, true, IName, Index, SymTable, [&](char C) {
        if (Value != nullptr && N < ValSize - 1)
          Value[N++] = C;
      }) == FAILURE)
    return FAILURE;
  if (Value != nullptr && ValSize > 0)
    Value[N] = '\0';
  return SUCCESS;
}

int KCfgGetValString(char **Buf, const char *Param, char *IName, int *Index, std::string *Value,
                     char **SymTable)
{
  if (Value != nullptr)
    Value->clear();
  return __KCfgRGetVal(Buf, Param, true, false, IName, Index, SymTable, [&](char C) {
    if (Value != nullptr)
      Value->push_back(C);
  });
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
static char *__KCfgRCursor(char *Buf, char **CurPtr)
{
  if (CurPtr != nullptr && *CurPtr != nullptr && *CurPtr >= Buf)
    return *CurPtr;
  return Buf;
}

static void __KCfgRLogSet(const char *Param, const char *IndexName, const char *Value)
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
  char *Cursor = __KCfgRCursor(Buf, CurPtr);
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
static void __KCfgRTrimValue(char *Value, int Mode)
{
  if (Mode == 1) {
    for (char *P = Value; *P != '\0'; P++) {
      if (__KCfgRSpace(*P)) {
        *P = '\0';
        break;
      }
    }
    return;
  }
  size_t Len = strlen(Value);
  while (Len > 1 && __KCfgRSpace(Value[Len - 1]))
    Value[--Len] = '\0';
}

int KCfgGetSVal(char *Buf, char **CurPtr, const char *Param, char *IndexName, int *Index,
                char *Value, int ValSize, int Mode, char **SymTable)
{
  if (Value != nullptr && ValSize > 0)
    Value[0] = '\0';
  if (Value == nullptr || Param == nullptr || Buf == nullptr)
    return FAILURE;
  char *Cursor = __KCfgRCursor(Buf, CurPtr);
  if (KCfgGetVal(&Cursor, Param, IndexName, Index, Value, ValSize, SymTable) == FAILURE)
    return FAILURE;
  if (CurPtr != nullptr)
    *CurPtr = Cursor;
  __KCfgRTrimValue(Value, Mode);
  __KCfgRLogSet(Param, IndexName, Value);
  return SUCCESS;
}

int KCfgGetSValString(char *Buf, char **CurPtr, const char *Param, char *IndexName, int *Index,
                      std::string *Value, int Mode, char **SymTable)
{
  if (Value != nullptr)
    Value->clear();
  if (Value == nullptr || Param == nullptr || Buf == nullptr)
    return FAILURE;
  char *Cursor = __KCfgRCursor(Buf, CurPtr);
  if (KCfgGetValString(&Cursor, Param, IndexName, Index, Value, SymTable) == FAILURE)
    return FAILURE;
  if (CurPtr != nullptr)
    *CurPtr = Cursor;
  if (Mode == 1) {
    size_t Cut = Value->find_first_of(" \t\n\r\f\v");
    if (Cut != std::string::npos)
      Value->erase(Cut);
  } else {
    while (Value->size() > 1 && __KCfgRSpace(Value->back()))
      Value->pop_back();
  }
  __KCfgRLogSet(Param, IndexName, Value->c_str());
  return SUCCESS;
}
