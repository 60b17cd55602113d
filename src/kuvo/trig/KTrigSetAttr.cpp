// The one setter and the one renderer of trigger attributes, with the flag parser and the flag
// renderer; every text form of a trigger is built from them.
#include "KTrig.h"
#include "KTList.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KDAG.h"
#include "KLog.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Every character of a non-empty Value must be in the scheduler's trusted list.
static bool __Trusted(const char *Value)
{
  // A null or empty text passes, which lets callers clear an attribute through the same check.
  if (Value == nullptr || *Value == '\0')
    return true;
  // The list is read from KSched on each call, so the check follows the scheduler's current
  // setting. With a list of "ab", the text "abc" is refused at its third character.
  const char *List = KSched.TrustedCharList;
  for (const char *P = Value; *P != '\0'; P++) {
    if (strchr(List, *P) == nullptr) {
      KLOG(3, fSTRUCT, klWARNING,
           "Trigger action '%s' contains characters not in the trusted character list ('%s')\n",
           Value, List);
      return false;
    }
  }
  return true;
}

// A duration with an optional leading sign; "-" makes it negative.
static long __SignedDuration(const char *Value)
{
  // Callers must pass a non-null text, because the first character is read without a test. For
  // "-30" the sign is stripped, "30" goes to KUTimeFromString, and the result is negated.
  const char *P = Value;
  bool Neg = false;
  if (*P == '+' || *P == '-') {
    Neg = (*P == '-');
    P++;
  }
  long V = KUTimeFromString(P);
  return Neg ? -V : V;
}

// A whole decimal number, 64-bit with range check; FAILURE for other text.
static int __ReadLong(const char *Value, long Min, long Max, long *Out)
{
  if (Value == nullptr)
    return FAILURE;
  char *End = nullptr;
  // strtoll sets errno on overflow but does not reset it on success, so a stale value would make a
  // good number look out of range.
  errno = 0;
  long long V = strtoll(Value, &End, 10);
  // End == Value means no digits were found. The bounds are inclusive, and *Out is left untouched
  // on every failure.
  if (End == Value || errno != 0 || V < Min || V > Max)
    return FAILURE;
  // Trailing white space is accepted, so "12 " reads as 12 while "12x" fails. The cast matters
  // because isspace is undefined for negative char values.
  while (*End != '\0' && isspace((unsigned char)*End))
    End++;
  if (*End != '\0')
    return FAILURE;
  *Out = (long)V;
  return SUCCESS;
}

// Writes the bit in both directions, so a false text clears a flag that an earlier call had set.
static void __SetBit(kbitmap_t *BM, unsigned int Bit, const char *Value)
{
  bmsetbool(BM, Bit, KUBoolFromString(Value, FALSE));
}

// Reads an event word with an optional argument after one separator. For " x:123" the leading
// blank is skipped, Head becomes "x" and Rest becomes "123". A word missing from KTrigEventType
// gives ktetNONE and still returns SUCCESS.
static int __SetEType(ktrig_t *T, const char *Value)
{
  if (Value == nullptr) {
    T->EType = ktetNONE;
    return SUCCESS;
  }
  const char *P = Value;
  while (*P != '\0' && strchr(": \n\t", *P) != nullptr)
    P++;
  size_t N = strcspn(P, ": \n\t");
  std::string Head(P, N);
  const char *Rest = P + N;
  if (*Rest != '\0')
    Rest++;
  T->EType = (KTrigEventTypeEnum)KUGetIndexCI(Head.c_str(), KTrigEventType, TRUE, ktetNONE);
  // Only the epoch type uses the argument. A time that KUStringToE cannot read leaves the old
  // ETime in place, and the call still succeeds.
  if (T->EType == ktetEpoch && *Rest != '\0') {
    long E = 0;
    if (KUStringToE(Rest, &E, TRUE) == SUCCESS)
      T->ETime = E;
  }
  // A standing trigger is by nature repeating, so both flags are implied here and need not be set
  // through their own attributes.
  if (T->EType == ktetStanding) {
    bmset(&T->InternalFlags, ktifIsInterval);
    bmset(&T->InternalFlags, ktifMultiFire);
  }
  return SUCCESS;
}

// Parses a type word, an optional [metric], a comparison and a number. For "T[m] >= 80%", where T
// is a known type word, Type is "T", Metric is "m" and the number is 80, stored as 0.8. The type,
// metric, comparison and value are written to the trigger only after the whole text has parsed.
static int __SetThreshold(ktrig_t *T, const char *Value)
{
  if (Value == nullptr) {
    T->Threshold = 0.0;
    T->ThresholdType = ktttUsage;
    return SUCCESS;
  }
  // A text that starts with a digit is a bare usage limit. ThresholdCmp is left as it was; when
  // that is kcmpNONE, __Threshold prints the comparison as ">".
  if (isdigit((unsigned char)Value[0])) {
    T->Threshold = strtod(Value, nullptr);
    T->ThresholdType = ktttUsage;
    return SUCCESS;
  }
  if (strchr(Value, '%') != nullptr)
    bmset(&T->InternalFlags, ktifThresholdIsPercent);
  const char *P = Value;
  while (*P == ' ')
    P++;
  std::string Type, Metric;
  // The type word ends at a blank, a bracket or an operator character, so "T>5" and "T > 5" parse
  // alike. It is capped at 63 characters; a longer word then fails the operator test below.
  while (*P != '\0' && *P != ' ' && *P != '[' && strchr("!+-<=>", *P) == nullptr &&
         Type.size() < 63)
    Type += *P++;
  if (*P == '[') {
    // The metric name runs to the first closing bracket, and a bracket that is never closed
    // rejects the text.
    const char *Close = strchr(P, ']');
    if (Close == nullptr)
      return FAILURE;
    Metric.assign(P + 1, Close - P - 1);
    P = Close + 1;
  }
  while (*P == ' ')
    P++;
  if (*P == '\0' || strchr("!><=+-", *P) == nullptr)
    return FAILURE;
  // A two-character operator wins; else the last matching one-character entry.
  int Cmp = -1;
  for (int I = 0; KComp[I] != nullptr; I++) {
    if (strlen(KComp[I]) == 2 && strncmp(P, KComp[I], 2) == 0) {
      Cmp = I;
      break;
    }
  }
  // Assumes the two-character match succeeded; the fallback below lowers the length to 1. P must
  // advance by exactly this length to land on the number.
  int OpLen = 2;
  if (Cmp < 0) {
    for (int I = 0; KComp[I] != nullptr; I++)
      if (strlen(KComp[I]) == 1 && *P == KComp[I][0])
        Cmp = I;
    OpLen = 1;
  }
  if (Cmp < 0)
    return FAILURE;
  // The doubled spellings are folded into their single forms, so a stored comparison never holds
  // kcmpEQ2 or kcmpNE2.
  if (Cmp == kcmpEQ2)
    Cmp = kcmpEQ;
  else if (Cmp == kcmpNE2)
    Cmp = kcmpNE;
  P += OpLen;
  // Takes the "=" left behind when only the first character of an operator matched the table. Left
  // in place, it would make strtod return 0.
  if (*P == '=')
    P++;
  while (*P == ' ')
    P++;
  std::string Num;
  if (*P == '\'' || *P == '"') {
    char Q = *P++;
    while (*P != '\0' && *P != Q && Num.size() < 63)
      Num += *P++;
  } else {
    // An unquoted number keeps the rest of the text, including any "%". That does no harm, because
    // strtod stops at the first character that is not part of the number.
    Num = P;
  }
  // An unknown or empty type word gives ktttNONE and is refused, so only the bare-number form may
  // leave the type out.
  int TIndex = KUGetIndexCI(Type.c_str(), KTrigThresholdType, FALSE, ktttNONE);
  if (TIndex <= ktttNONE)
    return FAILURE;
  T->ThresholdType = (KTrigThresholdTypeEnum)TIndex;
  if (!Metric.empty())
    KUStrDup(&T->ThresholdGMetricType, Metric.c_str());
  T->ThresholdCmp = (KCompEnum)Cmp;
  double V = strtod(Num.c_str(), nullptr);
  // Percentages are stored as fractions, so "80%" becomes 0.8. __Threshold multiplies by 100 again
  // when it prints.
  if (bmisset(&T->InternalFlags, ktifThresholdIsPercent))
    V /= 100.0;
  T->Threshold = V;
  return SUCCESS;
}

// Reads "."-separated items of the form name[:type[:value]] and passes each to KDAGSetAnd. The
// marks "*", "^" and "!" may stand beside the name. A null text changes nothing, and a badly
// formed item stops the parse while the items before it stay added.
static int __SetRequires(ktrig_t *T, const char *Value)
{
  if (Value == nullptr)
    return SUCCESS;
  if (T->Depend == nullptr) {
    T->Depend = new karray_t{};
    KUArrayListCreate(T->Depend, sizeof(kdepend_t *), 4);
  }
  // The tokenizer works in place on a writable buffer, so it is given a private copy instead of
  // the caller's constant text.
  std::string Work(Value);
  char *Ptr = nullptr;
  for (char *Item = KUStrTokE(Work.data(), ".", &Ptr); Item != nullptr;
       Item = KUStrTokE(nullptr, ".", &Ptr)) {
    size_t N = strcspn(Item, ": \t\n");
    if (N == 0) {
      KLOG(3, fSTRUCT, klWARNING,
           "Trigger attribute '%s' has incorrect format for dependnecy name '%s'\n", "Requires",
           Item);
      return FAILURE;
    }
    std::string NamePart(Item, N);
    const char *Rest = Item + N;
    // A bare name means the variable must be set. An unknown type word also keeps this default,
    // since only an index above 0 replaces it.
    KDependEnum Type = kdVarSet;
    std::string SValue;
    if (*Rest == ':') {
      Rest++;
      size_t M = strcspn(Rest, ":");
      std::string TypeWord(Rest, M);
      int I = KUGetIndexCI(TypeWord.c_str(), KDependType, FALSE, 0);
      if (I > 0)
        Type = (KDependEnum)I;
      Rest += M;
      if (*Rest == ':') {
        Rest++;
        // A quoted value ends at the matching quote, while an unquoted one ends at the first quote
        // of either kind. Without a closing quote, the rest of the item is taken.
        if (*Rest == '\'' || *Rest == '"') {
          char Q = *Rest++;
          const char *E = strchr(Rest, Q);
          SValue.assign(Rest, (E != nullptr) ? (size_t)(E - Rest) : strlen(Rest));
        } else {
          const char *E = strpbrk(Rest, "'\"");
          SValue.assign(Rest, (E != nullptr) ? (size_t)(E - Rest) : strlen(Rest));
        }
      }
    }
    kbitmap_t BM;
    if (NamePart.find('*') != std::string::npos)
      bmset(&BM, kdbmImport);
    if (NamePart.find('^') != std::string::npos)
      bmset(&BM, kdbmExtSearch);
    // "!" is tested after the type word and overrides it. For "!^a" the type becomes kdVarNotSet,
    // kdbmExtSearch is set and the name is "a".
    if (NamePart.find('!') != std::string::npos)
      Type = kdVarNotSet;
    size_t S = NamePart.find_first_not_of("^!*");
    std::string Name;
    if (S != std::string::npos)
      Name = NamePart.substr(S, NamePart.find_first_of("^!*", S) - S);
    // An item made up only of marks has no name left and is skipped without an error.
    if (!Name.empty())
      KDAGSetAnd(T->Depend, Type, Name.c_str(), SValue.empty() ? nullptr : SValue.c_str(), &BM);
  }
  return SUCCESS;
}

// Adds the names of a "."-separated Sets or Unsets text to their lists. An item marked "!"
// goes to the failure list; sets also keep each item's "+" (increment) and "^" (export) marks
// in a flag list beside the names.
static int __SetVarList(ktrig_t *T, const char *Value, bool IsSets)
{
  if (Value == nullptr)
    return SUCCESS;
  std::string Work(Value);
  char *Ptr = nullptr;
  for (char *Item = KUStrTok(Work.data(), ".", &Ptr); Item != nullptr;
       Item = KUStrTok(nullptr, ".", &Ptr)) {
    // For Sets, marks may stand in any order before the name. "^+a.!b" puts "a" in SSets with both
    // flag bits and "b" in FSets with flags 0.
    const bool Fail = strchr(Item, '!') != nullptr;
    int Flags = 0;
    std::string Name;
    karray_t **Names = nullptr;
    karray_t **FlagList = nullptr;
    if (IsSets) {
      if (strchr(Item, '+') != nullptr)
        Flags |= 1 << ktvaIncr;
      if (strchr(Item, '^') != nullptr)
        Flags |= 1 << ktvaExport;
      const char *S = Item + strspn(Item, "+!^$");
      Name.assign(S, strcspn(S, "+!^$"));
      Names = Fail ? &T->FSets : &T->SSets;
      FlagList = Fail ? &T->FSetsFlags : &T->SSetsFlags;
    } else {
      // Only a leading "!" and then one "$" are marks; the rest is the name.
      const char *S = Item + ((*Item == '!') ? 1 : 0);
      Name = S + ((*S == '$') ? 1 : 0);
      Names = (*Item == '!') ? &T->FUnsets : &T->Unsets;
    }
    // A name list and its flag list are matched by index, so both must exist before either one
    // grows.
    if (FlagList != nullptr) {
      KTrigInitSets(Names, FALSE);
      KTrigInitSets(FlagList, TRUE);
    }
    char *Copy = nullptr;
    KUStrDup(&Copy, Name.c_str());
    // Skipping the whole item keeps the two lists the same length; adding flags without a name
    // would shift the marks of every later entry.
    if (Copy == nullptr)
      continue;
    KTrigInitSets(Names, FALSE);
    KUArrayListAppendPtr(*Names, Copy);
    if (FlagList != nullptr)
      KUArrayListAppend(*FlagList, &Flags);
  }
  return SUCCESS;
}

// Null clears the field, while an empty string is still handed to KUStrDup as a value. The result
// of KUStrDup is returned, so a failed copy reaches the caller.
static int __SetString(char **Field, const char *Value)
{
  if (Value == nullptr) {
    KUFree(Field);
    return SUCCESS;
  }
  return KUStrDup(Field, Value);
}

// A text for kdfString, the number for kdfInt/kdfLong where the attribute allows them.
const char *__Text(const void *AVal, KDataFormatEnum Format)
{
  return (Format == kdfString) ? static_cast<const char *>(AVal) : nullptr;
}

// Turns one attribute value into trigger fields. V is null unless Format is kdfString, and for
// many attributes a null text means reset; Offset, FailOffset, Requires, Sets and Unsets ignore it
// instead. The set mode is unused, so Sets and Unsets append whatever mode is passed. A null
// trigger or an unhandled attribute returns FAILURE.
int KTrigSetAttr(ktrig_t *T, KTrigAttrEnum AIndex, const void *AVal, KDataFormatEnum Format,
                 KObjectSetModeEnum)
{
  if (T == nullptr)
    return FAILURE;
  const char *V = __Text(AVal, Format);
  long L = 0;

  switch (AIndex) {
  case ktaActionData:
    // The check runs before the store, so a refused text leaves the previous action unchanged.
    // StdIn follows the same order.
    if (!__Trusted(V))
      return FAILURE;
    return __SetString(&T->Action, V);
  case ktaActionType:
    T->AType = (KTrigActionTypeEnum)KUGetIndexCI(V, KTrigActionType, TRUE, ktatNONE);
    return SUCCESS;
  case ktaBlockTime:
    T->BlockTime = (V != nullptr) ? KUTimeFromString(V) : 0;
    return SUCCESS;
  case ktaDependsOn:
    if (V == nullptr) {
      // TrigDepString is a heap string owned by the trigger, and the pointer is nulled so that a
      // later set allocates a new one.
      delete T->TrigDepString;
      T->TrigDepString = nullptr;
    } else {
      if (T->TrigDepString == nullptr)
        T->TrigDepString = new std::string;
      *T->TrigDepString = V;
    }
    return SUCCESS;
  case ktaDescription:
    return __SetString(&T->Description, V);
  case ktaDisabled:
    __SetBit(&T->InternalFlags, ktifDisabled, V);
    return SUCCESS;
  case ktaEBuf:
    return __SetString(&T->EBuf, V);
  case ktaECPolicy:
    T->ECPolicy = (KTrigECPolicyEnum)KUGetIndexCI(V, KTrigECPolicy, TRUE, ktecpNONE);
    return SUCCESS;
  case ktaEnv:
    // Kept verbatim: no storing translation is applied to the environment.
    if (V == nullptr || *V == '\0') {
      KUFree(&T->Env);
      return SUCCESS;
    }
    return KUStrDup(&T->Env, V);
  case ktaEventTime:
    if (V == nullptr) {
      T->ETime = 0;
      return SUCCESS;
    }
    // Null was handled above as a reset to 0, so FAILURE here means a negative, too large or
    // non-numeric text, and ETime keeps its value.
    if (__ReadLong(V, 0, KMAX_TIME * 2L, &L) == FAILURE)
      return FAILURE;
    T->ETime = L;
    return SUCCESS;
  case ktaEventType:
    return __SetEType(T, V);
  case ktaExpireTime:
    if (V == nullptr) {
      T->ExpireTime = 0;
      return SUCCESS;
    }
    if (__ReadLong(V, 0, KMAX_TIME * 2L, &L) == FAILURE)
      return FAILURE;
    T->ExpireTime = L;
    return SUCCESS;
  case ktaFailOffset:
    if (V == nullptr)
      return SUCCESS;
    if (strchr(V, '%') != nullptr)
      bmset(&T->InternalFlags, ktifThresholdIsPercent);
    T->FailOffset = __SignedDuration(V);
    return SUCCESS;
  case ktaFailureDetected:
    // This attribute can be rendered by KTrigAToString but not written through the setter.
    return FAILURE;
  case ktaFlags:
    return KTrigSetFlags(T, V);
  case ktaIBuf:
    return __SetString(&T->IBuf, V);
  case ktaIsComplete:
    __SetBit(&T->InternalFlags, ktifIsComplete, V);
    return SUCCESS;
  case ktaIsInterval:
    __SetBit(&T->InternalFlags, ktifIsInterval, V);
    return SUCCESS;
  case ktaLaunchTime:
    if (V == nullptr) {
      T->LaunchTime = 0;
      return SUCCESS;
    }
    // Unlike the event and expire times, a launch time may be negative, within the signed 32-bit
    // range.
    if (__ReadLong(V, -2147483648L, 2147483647L, &L) == FAILURE)
      return FAILURE;
    T->LaunchTime = L;
    return SUCCESS;
  case ktaMaxRetry:
    if (V == nullptr) {
      T->MaxRetryCount = 0;
      return SUCCESS;
    }
    // The upper bound is the largest 32-bit int, so the cast below cannot lose digits.
    if (__ReadLong(V, 0, 2147483647L, &L) == FAILURE)
      return FAILURE;
    T->MaxRetryCount = (int)L;
    return SUCCESS;
  case ktaMessage:
    return __SetString(&T->Msg, V);
  case ktaMultiFire:
    __SetBit(&T->InternalFlags, ktifMultiFire, V);
    return SUCCESS;
  case ktaName:
    return __SetString(&T->Name, V);
  case ktaObjectID:
    // The object pointer belongs to the old id, so it is dropped and KTListIndexOwner runs before
    // the new text is stored. ktaObjectType does the same, since type and id together name the
    // object.
    T->O = nullptr;
    KTListIndexOwner(T);
    return __SetString(&T->OID, V);
  case ktaObjectType:
    T->O = nullptr;
    KTListIndexOwner(T);
    T->OType = (KXMLOTypeEnum)KUGetIndexCI(V, KXO, FALSE, kxoNONE);
    return SUCCESS;
  case ktaOBuf:
    return __SetString(&T->OBuf, V);
  case ktaOffset:
    if (V == nullptr)
      return SUCCESS;
    T->Offset = __SignedDuration(V);
    return SUCCESS;
  case ktaPeriod:
    // Both an unknown word and the explicit none entry end up as kpDay, so this setter never
    // leaves a trigger without a period.
    T->Period = (KCalPeriodEnum)KUGetIndexCI(V, KCalPeriodType, TRUE, kpDay);
    if (T->Period == kpNONE)
      T->Period = kpDay;
    return SUCCESS;
  case ktaPID:
    if (AVal == nullptr)
      return SUCCESS;
    // A kdfInt value is read through the pointer with no range check. Text must be a whole number
    // from 0 up, and any other format gives a null V, which __ReadLong refuses.
    if (Format == kdfInt) {
      T->PID = *static_cast<const int *>(AVal);
      return SUCCESS;
    }
    if (__ReadLong(V, 0, 2147483647L, &L) == FAILURE)
      return FAILURE;
    T->PID = (int)L;
    return SUCCESS;
  case ktaRearmTime:
    if (AVal == nullptr)
      return SUCCESS;
    T->RearmTime = (Format == kdfLong) ? *static_cast<const long *>(AVal) : KUTimeFromString(V);
    // Multi-fire is held in two bitmaps: ktaFlags is rendered from SFlags and ktaMultiFire from
    // InternalFlags. Setting both keeps the two texts in agreement.
    bmset(&T->SFlags, ktfMultiFire);
    bmset(&T->InternalFlags, ktifMultiFire);
    return SUCCESS;
  case ktaRequires:
    if (Format != kdfString)
      return FAILURE;
    return __SetRequires(T, V);
  case ktaSets:
    return (Format == kdfString) ? __SetVarList(T, V, true) : SUCCESS;
  case ktaState:
    if (Format != kdfString)
      return SUCCESS;
    T->State = (KTrigStateEnum)KUGetIndexCI(V, KTrigState, FALSE, ktsNONE);
    return SUCCESS;
  case ktaStdIn:
    if (!__Trusted(V))
      return FAILURE;
    return __SetString(&T->StdIn, V);
  case ktaThreshold:
    return __SetThreshold(T, V);
  case ktaTrigID: {
    if (V == nullptr)
      return FAILURE;
    // Ids stay unique: the counter passes the number of every id read.
    KTrigCounterPass(V);
    return KUStrDup(&T->TName, V);
  }
  case ktaTimeout:
    if (AVal == nullptr)
      return SUCCESS;
    if (Format == kdfLong) {
      T->Timeout = *static_cast<const long *>(AVal);
      return SUCCESS;
    }
    // The sign is recorded as a flag because it marks a relative timeout; the text is still passed
    // on with its sign.
    if (*V == '+' || *V == '-')
      bmset(&T->InternalFlags, ktifTimeoutIsRelative);
    T->Timeout = KUTimeFromString(V);
    return SUCCESS;
  case ktaTriggerType:
    T->TType = (KTrigTypeEnum)KUGetIndexCI(V, KTrigType, TRUE, kttGeneric);
    return SUCCESS;
  case ktaUnsets:
    return (Format == kdfString) ? __SetVarList(T, V, false) : SUCCESS;
  case ktaRetryCount:
    if (V == nullptr) {
      T->RetryCount = 0;
      return SUCCESS;
    }
    if (__ReadLong(V, 0, 2147483647L, &L) == FAILURE)
      return FAILURE;
    T->RetryCount = (int)L;
    return SUCCESS;
  case ktaOrigin:
    T->Origin = (KTrigOriginEnum)KUGetIndexCI(V, KTrigOrigin, FALSE, ktoNONE);
    return SUCCESS;
  default:
    return FAILURE;
  }
}

// Searches the text for each known flag word, so order, brackets and separators do not matter.
// Flags are only added: a word that is absent clears nothing, and null text is a successful no-op.
int KTrigSetFlags(ktrig_t *T, const char *Buf)
{
  if (T == nullptr)
    return FAILURE;
  if (Buf == nullptr)
    return SUCCESS;
  // Only the first 1023 characters are examined. The text is lowered and the table words are not,
  // so a KTrigFlag entry must be lower case to match.
  std::string Text(Buf, strnlen(Buf, 1023));
  for (char &C : Text)
    C = (char)tolower((unsigned char)C);
  for (int F = ktfAsynchronous; F < ktfLAST; F++) {
    size_t At = Text.find(KTrigFlag[F]);
    if (At == std::string::npos)
      continue;
    // These two words are recognised but not stored.
    if (F == ktfLeaveFiles || F == ktfGlobalTrig)
      continue;
    bmset(&T->SFlags, F);
    if (F == ktfMultiFire)
      bmset(&T->InternalFlags, ktifMultiFire);
    // These two flags carry an argument after "+". In "[user+u1]" the token is cut at the bracket
    // to "user+u1", giving "u1". A dot also ends the token, and with nothing after the "+" the
    // stored name is left alone.
    if (F == ktfUser || F == ktfGlobalVars) {
      std::string Tok = Text.substr(At);
      Tok = Tok.substr(0, Tok.find_first_of("[] \t\n:,|."));
      size_t Plus = Tok.find('+');
      if (Plus != std::string::npos && Plus + 1 < Tok.size())
        KUStrDup((F == ktfUser) ? &T->UserName : &T->GetVars, Tok.c_str() + Plus + 1);
    }
  }
  return SUCCESS;
}

// Writes each set flag as a bracketed word, the form KTrigSetFlags reads back.
int KTrigFlagsToString(const ktrig_t *T, char *Buf, int BufSize)
{
  if (T == nullptr || Buf == nullptr || BufSize <= 0)
    return FAILURE;
  std::string Out;
  for (int F = ktfAsynchronous; F < ktfLAST; F++) {
    if (!bmisset(&T->SFlags, F))
      continue;
    if (F == ktfUser) {
      kgcred_t *U = nullptr;
      // The resolved owner's name takes precedence. The stored UserName is used only while no
      // object is attached; otherwise the user flag is left out of the text.
      if (KTrigGetOwner(T, &U) == SUCCESS && U != nullptr)
        Out += std::string("[user+") + U->Name + "]";
      else if (T->UserName != nullptr && T->O == nullptr)
        Out += std::string("[user+") + T->UserName + "]";
    } else if (F == ktfGlobalVars) {
      Out += std::string("[globalvars+") + ((T->GetVars != nullptr) ? T->GetVars : "") + "]";
    } else {
      Out += std::string("[") + KTrigFlag[F] + "]";
    }
  }
  KUStrCpy(Buf, Out.c_str(), BufSize);
  return SUCCESS;
}

// Joins the names of one list, each preceded by Prefix (and "^" when exported).
static void __RenderSets(const karray_t *Names, const karray_t *Flags, const char *Prefix,
                  std::string &Out)
{
  if (Names == nullptr)
    return;
  for (int I = 0; I < Names->NumItems; I++) {
    const char *N = static_cast<const char *>(KUArrayListGetPtr(Names, I));
    if (N == nullptr)
      continue;
    int F = 0;
    // The index test lets a missing or shorter flag list count as no marks. Unsets are rendered
    // this way, with a null list.
    if (Flags != nullptr && I < Flags->NumItems)
      F = *static_cast<const int *>(KUArrayListGet(Flags, I));
    // The separator depends on Out and not on I, so a second call for the failure list continues
    // the same text: "a" and then "b" with prefix "!" give "a.!b".
    if (!Out.empty())
      Out += '.';
    Out += Prefix;
    if (F & (1 << ktvaExport))
      Out += '^';
    Out += N;
  }
}

// Mode 1 puts blanks around the comparison and other modes do not: a stored 0.8 with the percent
// flag prints as "T > 80.00%" or "T>80.00%". Numbers are rounded to two decimals.
static std::string __Threshold(const ktrig_t *T, int Mode)
{
  if (T->ThresholdType == ktttNONE)
    return "";
  const char *Op = (T->ThresholdCmp == kcmpNONE) ? ">" : KComp[T->ThresholdCmp];
  const char *Type = KTrigThresholdType[T->ThresholdType];
  char B[512];
  if (T->ThresholdType == ktttGMetric) {
    // This type always prints brackets, with "NONE" for a missing metric, and its value is never
    // scaled as a percentage.
    const char *M = (T->ThresholdGMetricType != nullptr) ? T->ThresholdGMetricType : "NONE";
    snprintf(B, sizeof(B), (Mode == 1) ? "%s[%s] %s %.02f" : "%s[%s]%s%.02f", Type, M, Op,
             T->Threshold);
    return B;
  }
  bool Pct = bmisset(&T->InternalFlags, ktifThresholdIsPercent);
  bool HasM = T->ThresholdGMetricType != nullptr;
  snprintf(B, sizeof(B), (Mode == 1) ? "%s%s%s%s %s %.02f%s" : "%s%s%s%s%s%.02f%s", Type,
           HasM ? "[" : "", HasM ? T->ThresholdGMetricType : "", HasM ? "]" : "", Op,
           Pct ? T->Threshold * 100.0 : T->Threshold, Pct ? "%" : "");
  return B;
}

// Builds the text in Out and copies it to Buf only at the end. An unset attribute gives an empty
// text with SUCCESS, so callers must not take an empty result for an error.
int KTrigAToString(const ktrig_t *T, KTrigAttrEnum AIndex, char *Buf, int SBufSize, int Mode)
{
  if (Buf == nullptr)
    return FAILURE;
  // A size of zero or less is taken as 1024, so such a caller must supply at least that much room.
  int Size = (SBufSize <= 0) ? 1024 : SBufSize;
  // Buf is emptied first, so a failure from here on leaves a valid empty string.
  Buf[0] = '\0';
  if (T == nullptr)
    return FAILURE;
  std::string Out;
  auto Str = [&](const char *S) {
    if (S != nullptr)
      Out = S;
  };
  switch (AIndex) {
  case ktaActionData: Str(T->Action); break;
  case ktaDescription: Str(T->Description); break;
  case ktaEBuf: Str(T->EBuf); break;
  case ktaIBuf: Str(T->IBuf); break;
  case ktaOBuf: Str(T->OBuf); break;
  case ktaStdIn: Str(T->StdIn); break;
  case ktaMessage: Str(T->Msg); break;
  case ktaName: Str(T->Name); break;
  case ktaObjectID: Str(T->OID); break;
  case ktaTrigID: Str(T->TName); break;
  case ktaActionType:
    // The range test guards the table lookup: none and out-of-range values print nothing. The
    // other enum cases below do the same, except the trigger type, which falls back to kttGeneric.
    if (T->AType > ktatNONE && T->AType < ktatLAST)
      Out = KTrigActionType[T->AType];
    break;
  case ktaEventType:
    if (T->EType > ktetNONE && T->EType < ktetLAST)
      Out = KTrigEventType[T->EType];
    break;
  case ktaState:
    if (T->State > ktsNONE && T->State < ktsLAST)
      Out = KTrigState[T->State];
    break;
  case ktaObjectType:
    if (T->OType > kxoNONE && T->OType < kxoLAST)
      Out = KXO[T->OType];
    break;
  case ktaTriggerType:
    Out = KTrigType[(T->TType >= kttGeneric && T->TType < kttLAST) ? T->TType : kttGeneric];
    break;
  case ktaBlockTime:
  case ktaRearmTime:
  case ktaTimeout: {
    long V = (AIndex == ktaBlockTime) ? T->BlockTime
             : (AIndex == ktaRearmTime) ? T->RearmTime : T->Timeout;
    // Zero stands for unset in the numeric attributes and prints as an empty text, not as "0".
    if (V != 0)
      Out = std::to_string((unsigned long)V);
    break;
  }
  case ktaEventTime:
  case ktaExpireTime:
  case ktaLaunchTime:
  case ktaOffset: {
    long V = (AIndex == ktaEventTime) ? T->ETime
             : (AIndex == ktaExpireTime) ? T->ExpireTime
             : (AIndex == ktaLaunchTime) ? T->LaunchTime : T->Offset;
    if (V != 0)
      Out = std::to_string(V);
    break;
  }
  case ktaMaxRetry:
  case ktaPID:
  case ktaRetryCount: {
    int V = (AIndex == ktaMaxRetry) ? T->MaxRetryCount : (AIndex == ktaPID) ? T->PID
                                                                            : T->RetryCount;
    if (V != 0)
      Out = std::to_string(V);
    break;
  }
  case ktaFailureDetected:
    if (bmisset(&T->InternalFlags, ktifFailureDetected))
      Out = "TRUE";
    break;
  case ktaMultiFire:
    if (bmisset(&T->InternalFlags, ktifMultiFire))
      Out = "TRUE";
    break;
  case ktaIsComplete:
    // Completion is shown only once an event time exists, and then FALSE is written out, unlike
    // the other flags, which print only when set.
    if (T->ETime != 0)
      Out = bmisset(&T->InternalFlags, ktifIsComplete) ? "TRUE" : "FALSE";
    break;
  case ktaFlags: {
    char F[1025];
    KTrigFlagsToString(T, F, sizeof(F));
    Out = F;
    break;
  }
  case ktaEnv: Str(T->Env); break;
  case ktaRequires:
    if (T->Depend != nullptr && T->Depend->NumItems > 0) {
      // KDAGToString needs a plain character buffer, so a large one is filled and then cut at its
      // terminator by the assignment from c_str().
      std::string D(65536, '\0');
      KDAGToString(T->Depend, D.data(), (int)D.size());
      Out = D.c_str();
    }
    break;
  case ktaSets:
    // Success names come first and failure names follow with "!", the mark __SetVarList uses to
    // sort them back into their lists.
    __RenderSets(T->SSets, T->SSetsFlags, "", Out);
    __RenderSets(T->FSets, T->FSetsFlags, "!", Out);
    break;
  case ktaUnsets:
    __RenderSets(T->Unsets, nullptr, "", Out);
    __RenderSets(T->FUnsets, nullptr, "!", Out);
    break;
  case ktaThreshold:
    Out = __Threshold(T, Mode);
    break;
  case ktaOrigin:
    if (T->Origin > ktoNONE && T->Origin < ktoLAST)
      Out = KTrigOrigin[T->Origin];
    break;
  default:
    return FAILURE;
  }
  // A text that does not fit is refused, never cut.
  if ((int)Out.size() >= Size)
    return FAILURE;
  // The extra byte is the terminator; the test above leaves room for it by refusing a text as long
  // as the buffer.
  memcpy(Buf, Out.c_str(), Out.size() + 1);
  return SUCCESS;
}
