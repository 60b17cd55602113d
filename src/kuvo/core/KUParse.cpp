// Comparison, boolean and range parsing (see include/KUParse.h).
#include "KUParse.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "KLog.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-const.h"

// Turns configuration and request text into values: comparisons such as "name>=value", booleans,
// index ranges, escaped strings and bounded 64-bit integers. The comparison and range parsers work
// by small readers that take a pointer to the current position and move it past what they accept,
// so their order of calls follows the order of the text. Results go to buffers the caller owns,
// and nothing is kept between calls. The two word lists here end in a null pointer, which the list
// search needs in order to stop.
const char *KTrueString[] = {"1", "true", "on", "yes", nullptr};
const char *KFalseString[] = {"0", "false", "off", "no", nullptr};

// Characters skipped before the name, the operator and the value.
static const char *__KUParseSkipSet = " \t\n()[]'\"";

static const char *__SkipSet(const char *Ptr)
{
  // The test for the end must come first, because strchr also finds the terminator of the set and
  // would carry the loop past the string.
  while (*Ptr != '\0' && strchr(__KUParseSkipSet, *Ptr) != nullptr)
    Ptr++;
  return Ptr;
}

static bool __IsWordChar(char C)
{
  // The cast matters: isalnum is undefined for the negative values a plain char can hold.
  return isalnum((unsigned char)C) || C == '_';
}

static bool __InList(const char *Value, const char **List)
{
  for (int i = 0; List[i] != nullptr; i++) {
    if (strcasecmp(Value, List[i]) == 0)
      return true;
  }
  return false;
}

// Reads the operator at *PtrP and moves past it.
static KCompEnum __ReadOperator(const char **PtrP)
{
  const char *Ptr = *PtrP;

  if (*Ptr == 'e' || *Ptr == 'n') {
    // "eq" and "ne" count only as whole words, so a value such as "network" that follows the
    // name after a blank is not split into an operator and "twork".
    if (Ptr[1] != '\0' && !__IsWordChar(Ptr[2])) {
      if (Ptr[0] == 'e' && Ptr[1] == 'q') {
        *PtrP = Ptr + 2;
        return kcmpEQ;
      }
      if (Ptr[0] == 'n' && Ptr[1] == 'e') {
        *PtrP = Ptr + 2;
        return kcmpNE;
      }
    }
    // A word that is no operator leaves the position alone and counts as an equality, so "name
    // network" yields the value "network".
    return kcmpEQ;
  }

  if (Ptr[0] == '=' && (Ptr[1] == '+' || Ptr[1] == '-')) {
    // "=-1": the sign belongs to the value.
    *PtrP = Ptr + 1;
    return kcmpEQ;
  }

  char Op[8];
  int Len = 0;
  // Takes the whole run of operator characters. Those past the seventh are not stored but are
  // still passed over, so they cannot turn up in the value.
  while (*Ptr != '\0' && strchr("+-<>!=%", *Ptr) != nullptr) {
    if (Len < (int)sizeof(Op) - 1)
      Op[Len++] = *Ptr;
    Ptr++;
  }
  Op[Len] = '\0';
  *PtrP = Ptr;

  if (Len == 0)
    return kcmpNONE;

  int Code = KUCmpFromString(Op, nullptr);
  // Both spellings of "not equal" become one code, so callers need to test just kcmpNE.
  if (Code == kcmpNE2)
    Code = kcmpNE;
  return (KCompEnum)Code;
}

// Splits "mem>=512" into the name "mem", the code for ">=" and the value "512". AName must hold
// KMAX_NAME + 1 bytes; Cmp and ValLine may be null. FAILURE means that AName or IString was null;
// a bare name succeeds with kcmpNONE and an empty value.
int KUParseComp(const char *IString, char *AName, KCompEnum *Cmp, char *ValLine,
                int VBufSize, kbool_t ConstrainValue, const char *ValidNonAlnumChars)
{
  KLOG(9, fLL, klDEBUG, "%s(%s,AName,Cmp,ValLine,%d,%s,%s)\n", __func__,
       (IString != nullptr) ? IString : "NULL", VBufSize,
       (ConstrainValue == TRUE) ? "TRUE" : "FALSE",
       (ValidNonAlnumChars != nullptr) ? ValidNonAlnumChars : "NULL");

  if (AName == nullptr)
    return FAILURE;

  AName[0] = '\0';
  if (Cmp != nullptr)
    *Cmp = kcmpNONE;
  if (ValLine != nullptr && VBufSize > 0)
    ValLine[0] = '\0';

  if (IString == nullptr)
    return FAILURE;

  const char *Ptr = __SkipSet(IString);

  // Name: at most KMAX_NAME characters; a longer run is read on as what follows.
  int NLen = 0;
  while (__IsWordChar(*Ptr) && NLen < KMAX_NAME)
    AName[NLen++] = *Ptr++;
  AName[NLen] = '\0';

  // A bracket directly behind the name belongs to it, brackets included: "gres[gpu]=2" gives the
  // name "gres[gpu]". Without a closing "]" the bracket is skipped like a blank.
  if (*Ptr == '[') {
    const char *End = strchr(Ptr, ']');
    if (End != nullptr) {
      for (const char *C = Ptr; C <= End && NLen < KMAX_NAME; C++)
        AName[NLen++] = *C;
      AName[NLen] = '\0';
      Ptr = End + 1;
    }
  }

  if (*Ptr == '\0')
    return SUCCESS;

  Ptr = __SkipSet(Ptr);

  KCompEnum Code = __ReadOperator(&Ptr);
  if (Cmp != nullptr)
    *Cmp = Code;

  Ptr = __SkipSet(Ptr);

  if (ValLine == nullptr || VBufSize <= 0)
    return SUCCESS;

  int VLen = 0;
  // A value in braces is taken as it stands up to "}", even when ConstrainValue is set, so it can
  // hold blanks. Text behind the brace is ignored.
  if (*Ptr == '{') {
    Ptr++;
    while (*Ptr != '\0' && *Ptr != '}' && VLen < VBufSize - 1)
      ValLine[VLen++] = *Ptr++;
  } else if (ConstrainValue != TRUE) {
    while (*Ptr != '\0' && VLen < VBufSize - 1)
      ValLine[VLen++] = *Ptr++;
  } else {
    // The value ends at the first character that is not alphanumeric, a colon or in this set. The
    // colon is accepted whatever set the caller passes.
    const char *Extra = (ValidNonAlnumChars != nullptr) ? ValidNonAlnumChars : "-_.:=+";
    while (*Ptr != '\0' && VLen < VBufSize - 1 &&
           (isalnum((unsigned char)*Ptr) || *Ptr == ':' || strchr(Extra, *Ptr) != nullptr))
      ValLine[VLen++] = *Ptr++;
  }
  ValLine[VLen] = '\0';

  return SUCCESS;
}

KCompEnum KUCmpFromStringAlpha(const char *Line)
{
  if (Line == nullptr)
    return kcmpNONE;

  KLOG(9, fSTRUCT, klDEBUG, "%s(%s)\n", __func__, Line);

  // Symbols must match exactly, while the letter forms match in either case and are tried just for
  // two-character input. Both tables must follow the order of the enum, since the index found is
  // the result.
  const bool IsPair = (strlen(Line) == 2);
  for (int i = kcmpNONE + 1; i < kcmpLAST; i++) {
    if (strcmp(Line, KComp[i]) == 0)
      return (KCompEnum)i;
    if (IsPair && strcasecmp(Line, KCompAlpha[i]) == 0)
      return (KCompEnum)i;
  }
  return kcmpNONE;
}

kbool_t KUBoolFromString(const char *Value, kbool_t Default)
{
  if (Value == nullptr || Value[0] == '\0')
    return Default;

  // With a default of TRUE or FALSE an unknown word keeps the default, so "maybe" gives TRUE under
  // TRUE and FALSE under FALSE. Any other default has both lists searched.
  if (Default == TRUE)
    return __InList(Value, KFalseString) ? FALSE : TRUE;
  if (Default == FALSE)
    return __InList(Value, KTrueString) ? TRUE : FALSE;

  if (__InList(Value, KTrueString))
    return TRUE;
  if (__InList(Value, KFalseString))
    return FALSE;
  return Default;
}

// Reads a run of digits at *PtrP into *Value and moves past it. false when there is no
// digit or the number does not fit an int.
static bool __ReadIndex(const char **PtrP, int *Value)
{
  const char *Ptr = *PtrP;
  const char *End = Ptr;
  while (isdigit((unsigned char)*End))
    End++;
  if (End == Ptr)
    return false;
  // from_chars reports a number too large for an int as an error instead of wrapping it, and the
  // caller's position then stays where it was.
  auto R = std::from_chars(Ptr, End, *Value);
  if (R.ec != std::errc() || R.ptr != End)
    return false;
  *PtrP = End;
  return true;
}

// One range token: "[&...]N[-M][:STEP]". false when it is not of that form.
static bool __ParseRangeToken(const char *Tok, int *Start, int *End, int *Step, int *ZPad)
{
  while (*Tok == '&')
    Tok++;

  // Kept to measure the padding: "007-010" gives a width of 3, taken from the first number alone,
  // and "7" gives 0.
  const char *First = Tok;
  int A;
  if (!__ReadIndex(&Tok, &A))
    return false;
  *ZPad = (First[0] == '0') ? (int)(Tok - First) : 0;

  // A single number is a range from itself to itself. The ends may come in either order: "8-5" is
  // returned as 5 to 8.
  int B = A;
  if (*Tok == '-') {
    Tok++;
    if (!__ReadIndex(&Tok, &B))
      return false;
  }

  *Step = 1;
  if (*Tok == ':') {
    Tok++;
    // A step of 0 is refused because the loop that fills the index list would never end with it.
    if (!__ReadIndex(&Tok, Step) || *Step < 1)
      return false;
  }

  if (*Tok != '\0')
    return false;

  *Start = (A < B) ? A : B;
  *End = (A < B) ? B : A;
  return true;
}

// Needs BM, NIndexList or both. The list is closed with -1, so a size of 8 holds seven indexes:
// "1-3,07" gives 1, 2, 3, 7, -1 and the paddings 0, 0, 0, 2. NZPadLen, when given with a list,
// needs room for NIndexSize entries.
int KUParseRangeString(const char *RangeString, uint64_t *BM, int *NIndexList, int NIndexSize,
                       int *NCount, int *NZPadLen)
{
  if (NZPadLen != nullptr)
    NZPadLen[0] = 0;
  if (BM == nullptr && NIndexList == nullptr)
    return FAILURE;
  if (NIndexList != nullptr && NIndexSize < 1)
    return FAILURE;

  if (BM != nullptr)
    *BM = 0;
  if (NIndexList != nullptr)
    NIndexList[0] = -1;
  if (NCount != nullptr)
    *NCount = 0;

  // Null is an empty range and succeeds, while a string without a token fails below.
  if (RangeString == nullptr)
    return SUCCESS;

  // A letter anywhere fails the call before the first token is read, so the outputs are still
  // empty then.
  for (const char *C = RangeString; *C != '\0'; C++) {
    if (isalpha((unsigned char)*C))
      return FAILURE;
  }

  std::string Work(RangeString);
  char *TokPtr = nullptr;
  char *Tok = KUStrTok(Work.data(), ", \t\n", &TokPtr);
  if (Tok == nullptr)
    return FAILURE;

  int Count = 0;
  for (; Tok != nullptr; Tok = KUStrTok(nullptr, ", \t\n", &TokPtr)) {
    int Start, End, Step, ZPad;
    // Indexes from the tokens before the bad one stay in the list, which is closed behind them.
    if (!__ParseRangeToken(Tok, &Start, &End, &Step, &ZPad)) {
      if (NIndexList != nullptr)
        NIndexList[(Count < NIndexSize) ? Count : NIndexSize - 1] = -1;
      if (NCount != nullptr)
        *NCount = Count;
      return FAILURE;
    }

    if (BM != nullptr) {
      // The bound of 64 keeps the shift within the width of the bitmap; higher indexes have no bit
      // and raise no error.
      for (int i = Start; i <= End && i < 64; i++)
        *BM |= (uint64_t)1 << i;
    }

    if (NIndexList != nullptr) {
      for (long i = Start; i <= End && Count < NIndexSize; i += Step) {
        NIndexList[Count] = (int)i;
        if (NZPadLen != nullptr)
          NZPadLen[Count] = ZPad;
        Count++;
      }
    }
  }

  if (NCount != nullptr)
    *NCount = Count;

  if (NIndexList == nullptr)
    return SUCCESS;

  // A list filled to the last slot has no room for the -1, so its last index gives way: size 3
  // with "1-3" leaves 1, 2, -1 and FAILURE.
  if (Count >= NIndexSize) {
    NIndexList[NIndexSize - 1] = -1;
    return FAILURE;
  }
  NIndexList[Count] = -1;
  return SUCCESS;
}

// Works in place, which is possible because the output never gets ahead of the input. Plain double
// quotes are dropped and a backslash keeps the next character, so \"a\" "b" becomes "a" b.
int KUPurgeEscape(char *String)
{
  if (String == nullptr)
    return FAILURE;

  char *Out = String;
  for (const char *In = String; *In != '\0'; In++) {
    if (*In == '\\') {
      // A lone backslash at the end is dropped; stepping over it would read past the terminator.
      if (In[1] == '\0')
        break;
      *Out++ = *++In;
      continue;
    }
    if (*In == '"')
      continue;
    *Out++ = *In;
  }
  *Out = '\0';
  return SUCCESS;
}

kbool_t KUDCompare(double A, KCompEnum Cmp, double B)
{
  return KUCompareValues(A, Cmp, B);
}

// Out and Rest are written just on kunOK. With Rest given, "12k" yields 12 and Rest points at "k";
// with Rest null the same text is kunNotNumber.
KUNumEnum KUParseInt64(const char *Text, int Base, int64_t Min, int64_t Max, int64_t *Out,
                       const char **Rest, char *EMsg)
{
  static_assert(sizeof(long long) == sizeof(int64_t), "strtoll must read 64 bits");
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Text == nullptr || Text[0] == '\0') {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "no number given");
    return kunNotNumber;
  }
  // strtoll would skip blanks and accept a sign with nothing after it as 0: demand a digit
  // where the number starts, so that "", "-" and " 5" are not numbers.
  const char *Digits = (Text[0] == '+' || Text[0] == '-') ? Text + 1 : Text;
  // Above base 10 a letter may be a digit, so this is a first sieve; "z" in base 16 passes here
  // and is caught by End == Text.
  bool HasDigit = (Base > 10) ? isalnum((unsigned char)Digits[0]) != 0
                              : isdigit((unsigned char)Digits[0]) != 0;
  if (Base == 1 || Base < 0 || Base > 36)
    HasDigit = false;
  char *End = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // taken for this call's.
  errno = 0;
  long long V = HasDigit ? strtoll(Text, &End, Base) : 0;
  if (!HasDigit || End == Text || (Rest == nullptr && *End != '\0')) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "'%.256s' is not a number", Text);
    return kunNotNumber;
  }
  // On overflow strtoll returns the nearest limit, which a Min and Max spanning all 64 bits would
  // accept, so errno has to be tested too.
  if (errno == ERANGE || V < Min || V > Max) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "'%.256s' is outside %" PRId64 " to %" PRId64, Text, Min, Max);
    return kunOutOfRange;
  }
  if (Out != nullptr)
    *Out = V;
  if (Rest != nullptr)
    *Rest = End;
  return kunOK;
}
