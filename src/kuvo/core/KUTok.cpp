// Tokenisers and the comparison-operator reader.
#include "KUTok.h"

#include <cstring>

#include "KLog.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo.h"

const char *KComp[] = {"NC", "<",  "<=", "==", ">=", ">",  "<>", "=",
                       "!=", "%<", "%!", "%=", "+=", "-=", nullptr};

const char *KCompAlpha[] = {"NC",   "LT",  "LE",  "EQ",   "GE",   "GT", "NE", "EQ",
                            "NE",   "SSUB", "SNE", "SEQ", "INCR", "DECR", nullptr};

static_assert(sizeof(KComp) / sizeof(KComp[0]) == kcmpLAST + 1, "KComp covers KCompEnum");
static_assert(sizeof(KCompAlpha) / sizeof(KCompAlpha[0]) == kcmpLAST + 1,
              "KCompAlpha covers KCompEnum");

namespace {

// Behaviour switches of the one quote-aware scanner behind the four public forms.
struct __tokmode_t {
  bool RemoveQuotes;       // counted quote characters are dropped from the token
  bool BackslashQuote;     // any quote after a backslash is literal (not at the scan start)
  bool Brackets;           // [ ] protect delimiters
  bool EscapedDelim;       // a delimiter after a single backslash is literal
  bool EscapedOpenQuote;   // an opening quote after a single backslash is literal
};

} // namespace

static bool __IsDelim(const char *DList, char C)
{
  return C != '\0' && strchr(DList, C) != nullptr;
}

// The quote-aware scanner. Quote counters and the bracket flag start afresh at every call.
// Tokens are compacted in place when quotes are removed; Prev1/Prev2 hold the original
// characters before the read position, because the compaction may overwrite them.
static char *__KUStrTokQuoted(char *Line, const char *DList, char **PtrP,
                              const __tokmode_t &M)
{
  if (DList == nullptr || PtrP == nullptr)
    return nullptr;
  if (Line != nullptr)
    *PtrP = Line;
  char *Head = *PtrP;
  if (Head == nullptr)
    return nullptr;

  int SQ = 0;                // single quotes counted so far
  int DQ = 0;                // double quotes counted so far
  bool InBracket = false;
  char Prev1 = '\0';         // original character at P - 1 (within this call's scan)
  char Prev2 = '\0';         // original character at P - 2
  char *P = Head;
  char *TokStart = nullptr;  // first character of the token; null while before it
  char *W = nullptr;         // write position of the compacted token

  // True when the quote at P is an ordinary character for this form.
  auto QuoteIsLiteral = [&](char C) {
    if (M.BackslashQuote && Prev1 == '\\')
      return true;
    if (M.EscapedOpenQuote) {
      bool Opens = (C == '\'') ? (SQ % 2 == 0) : (DQ % 2 == 0);
      if ((Opens || TokStart == nullptr) && P - Head >= 2 && Prev1 == '\\' && Prev2 != '\\')
        return true;
    }
    return false;
  };

  for (; *P != '\0'; ++P) {
    char C = *P;
    bool Inside = (SQ % 2 == 1) || (DQ % 2 == 1);
    bool Keep = true; // the character belongs to the token text

    if ((C == '\'' || C == '"') && !QuoteIsLiteral(C)) {
      if (C == '\'')
        ++SQ;
      else
        ++DQ;
      Keep = !M.RemoveQuotes;
      if (TokStart == nullptr)
        Keep = false; // quotes never start a token
    } else if (TokStart == nullptr && !Inside && __IsDelim(DList, C)) {
      Keep = false; // delimiters before the token
    } else if (TokStart != nullptr && !Inside && !InBracket && __IsDelim(DList, C)) {
      bool Escaped = M.EscapedDelim && Prev1 == '\\' && Prev2 != '\\' && P - 1 != TokStart;
      if (!Escaped)
        break;
    } else if (M.Brackets && C == '[') {
      InBracket = true;
    } else if (M.Brackets && C == ']') {
      InBracket = false;
    }

    if (Keep) {
      if (TokStart == nullptr)
        TokStart = W = P;
      *W++ = C;
    }
    Prev2 = Prev1;
    Prev1 = C;
  }

  char *End = P;
  if (*P != '\0')
    *PtrP = P + 1; // past the delimiter that ended the token
  else
    *PtrP = P;     // at the terminator
  if (TokStart == nullptr)
    return nullptr; // only delimiters and quote characters were left
  *W = '\0'; // W <= End: the token's end, after any compaction
  if (End != W && *End != '\0')
    *End = '\0';
  return TokStart;
}

char *KUStrTok(char *Line, const char *DList, char **Ptr)
{
  if (DList == nullptr || Ptr == nullptr)
    return nullptr;
  if (Line == nullptr && *Ptr == nullptr)
    return nullptr;
  return strtok_r(Line, DList, Ptr);
}

const char *KUStrScan(const char *String, const char *DelimChars, int *ResultSize,
                      const char **Context)
{
  if (ResultSize != nullptr)
    *ResultSize = 0;
  if (Context == nullptr || ResultSize == nullptr)
    return nullptr;
  const char *P = (String != nullptr) ? String : *Context;
  if (P == nullptr)
    return nullptr;
  const char *Delims = (DelimChars != nullptr) ? DelimChars : "";

  P += strspn(P, Delims);
  size_t Len = strcspn(P, Delims);
  *Context = P + Len;
  if (Len == 0)
    return nullptr;
  *ResultSize = (int)Len;
  return P;
}

char *KUStrTokE(char *Line, const char *DList, char **PtrP)
{
  static constexpr __tokmode_t Mode{false, false, false, false, false};
  return __KUStrTokQuoted(Line, DList, PtrP, Mode);
}

char *KUStrTokEPlus(char *Line, const char *DList, char **PtrP)
{
  static constexpr __tokmode_t Mode{true, true, false, false, false};
  return __KUStrTokQuoted(Line, DList, PtrP, Mode);
}

char *KUStrTokEArray(char *Line, const char *DList, char **PtrP, unsigned char IgnBackSlash)
{
  bool Ign = (IgnBackSlash == TRUE);
  __tokmode_t Mode{false, false, true, Ign, false};
  return __KUStrTokQuoted(Line, DList, PtrP, Mode);
}

char *KUStrTokEArrayPlus(char *Line, const char *DList, char **PtrP,
                         unsigned char IgnBackSlash)
{
  bool Ign = (IgnBackSlash == TRUE);
  __tokmode_t Mode{true, false, true, Ign, Ign};
  return __KUStrTokQuoted(Line, DList, PtrP, Mode);
}

// Copies Len bytes of Src into a new terminated heap string; null when out of memory.
static char *__KUCopyField(const char *Src, size_t Len)
{
  char *S = (char *)KUMalloc((int)Len + 1);
  if (S == nullptr)
    return nullptr;
  memcpy(S, Src, Len);
  S[Len] = '\0';
  return S;
}

int KUStrSplit(char *InputString, const char *Delimiters, int Limit, char **TokenArray,
               int TokenArraySize)
{
  if (TokenArray == nullptr || TokenArraySize < 1)
    return 0;
  TokenArray[0] = nullptr;
  if (InputString == nullptr || Delimiters == nullptr || TokenArraySize < 2)
    return 0;

  // After Cap tokens the rest is one final token, so at most Cap + 1 tokens and the null.
  int Cap = TokenArraySize - 2;
  if (Limit > 0 && Limit < Cap)
    Cap = Limit;

  int Count = 0;
  const char *S = InputString;
  for (;;) {
    size_t Len = (Count == Cap) ? strlen(S) : strcspn(S, Delimiters);
    char *Tok = __KUCopyField(S, Len);
    if (Tok == nullptr) {
      // Out of memory: hand back nothing rather than a partial split.
      while (Count > 0)
        KUFree(&TokenArray[--Count]);
      TokenArray[0] = nullptr;
      return 0;
    }
    TokenArray[Count++] = Tok;
    if (S[Len] == '\0')
      break;
    S += Len + 1;
  }
  TokenArray[Count] = nullptr;
  return Count;
}

int KUCmpFromString(const char *Line, int *Size)
{
  KLOG(9, fSTRUCT, klDEBUG, "%s(%s,Size)\n", __func__, (Line != nullptr) ? Line : "NULL");
  int Result = kcmpNONE;
  int Len = 0;
  if (Line != nullptr) {
    for (int I = 0; KComp[I] != nullptr; ++I) {
      size_t L = strlen(KComp[I]);
      if (strncmp(Line, KComp[I], L) != 0)
        continue;
      if (L == 2) {
        Result = I;
        Len = 2;
        break;
      }
      Result = I; // a one-character operator may still be the start of a longer one
      Len = 1;
    }
  }
  if (Result == kcmpEQ2)
    Result = kcmpEQ;
  else if (Result == kcmpNE2)
    Result = kcmpNE;
  if (Size != nullptr)
    *Size = Len;
  return Result;
}
