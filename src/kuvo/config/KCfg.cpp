// Parameter table lookups and readers of prepared configuration text.
#include "KCfg.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KLog.h"
#include "KMessages.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"

// Newlines are deliberately not blanks: skipping blanks after a parameter name stays on its line,
// so an empty value is not filled from the next one.
static bool __IsBlank(char C) { return C == ' ' || C == '\t'; }
// The cast matters because isspace is undefined for negative char values other than EOF.
static bool __IsSpace(char C) { return isspace((unsigned char)C) != 0; }

// The current row that a back-level parameter index translates to; kcoNONE when none.
static KCfgParamEnum __BackLevelTarget(KCfgParamEnum PIndex)
{
  // No target is itself a back-level case, so one translation step is enough.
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

// A null PName selects lookup by PIndex; otherwise PIndex is ignored and the name decides. The
// first matching row wins, and *CIndex is left untouched on failure.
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

  // Only PName was uppercased, so a table name containing lowercase letters can never match.
  for (int R = 0; KCfg[R].Name != nullptr; R++) {
    const char *Name = KCfg[R].Name;
    if (ExactMatch) {
      if (strcmp(Name, Upper) != 0)
        continue;
    } else {
      // The row name must be a prefix of the input and end at a non-alphanumeric character: row
      // "ABC" accepts "abc[x]" but not "abcd". The prefix match also guarantees that Upper[NLen]
      // lies within the string.
      size_t NLen = strlen(Name);
      if (strncmp(Name, Upper, NLen) != 0 || isalnum((unsigned char)Upper[NLen]))
        continue;
    }
    *CIndex = R;
    return SUCCESS;
  }
  return FAILURE;
}

// Rows without a newer equivalent, and indexes out of range, stay unchanged and still return
// SUCCESS.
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
  // Both checks come before any write, so a rejected candidate leaves the caller's outputs as they
  // were.
  if (!KCfgAtLineStart(Buffer, P, false))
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

  // For "ABC[n1]  A=1 B=2" this skips the name and index up to the first space, then the blanks,
  // and copies "A=1 B=2". Longer values are cut to ValBufSize - 1 characters.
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

// IName must hold KMAX_CFG_INAME bytes. CIndexP is not filled from PName: it must already hold a
// row, which is translated in place on success.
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
    for (char *P = KCfgFindCI(Buffer, PName, NameLen); P != nullptr;
         P = KCfgFindCI(P + 1, PName, NameLen)) {
      if (__AcceptParameter(Buffer, P, NameLen, IName, ValBuf, ValBufSize, TailP)) {
        Found = true;
        break;
      }
    }
  } else {
    // With GetLast, TailP is also an input: a non-null *TailP bounds the backward search, while
    // null starts from the end of the text.
    char *End = (TailP != nullptr && *TailP != nullptr) ? *TailP : Buffer + strlen(Buffer);
    for (char *P = KCfgFindLastCI(Buffer, End, PName, NameLen); P != nullptr;
         P = KCfgFindLastCI(Buffer, P, PName, NameLen)) {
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

// PBuf is only read; edits go to *OBuf at offsets found in PBuf, so both must start with the same
// layout. Working from the last line to the first keeps those offsets valid, since each edit
// shifts only text behind it.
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
    // An empty IName selects lines without an index, while a null one selects none.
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
        // Requiring a preceding space and a following '=' keeps "MAX" from matching inside
        // "XMAX=1" or "MAXJ=1". Unlike the parameter name, this comparison is case-sensitive.
        if (P[ALen] == '=' && (P == Val || __IsSpace(P[-1]))) {
          AttrAt = P;
          break;
        }
      }
      // A line that has attributes, but not the requested one, is left alone.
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
        // Removing A from "ABC[n1] A=1 B=2" gives From 8 and To 11, so the 5 bytes " B=2" plus
        // terminator move down. The extra byte keeps the string terminated.
        memmove(O + From, O + To, OLen - To + 1);
      } else if (DoComment) {
        // Two extra bytes cover the '#' and the terminator. The block may move, so callers must
        // reread *OBuf afterwards.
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
        // Overwriting with spaces keeps the length and the newline, so line numbering does not
        // change.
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
  // Finding nothing to remove is also SUCCESS; only BufModified tells the difference.
  return SUCCESS;
}
