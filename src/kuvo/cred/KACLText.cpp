// Access lists as text: value lists, configuration lines, XML elements and display text.
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "KACL.h"
#include "KLog.h"
#include "KObject.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns access lists into text and back. KACLLoadConfigLine splits a configuration line into typed
// value lists for KACLFromString, which parses marks, comparison and value into an entry and
// stores it through KACLSetACL; XML input passes attribute by attribute through KACLSetAttr. On
// the way out an entry becomes an XML element, XML text or display text, and both XML writers
// leave out empty values. The two line parsers cut up the text they are given, so it cannot be
// used again afterwards.
const char *KACLAttr[] = {"NONE", "aff", "cmp", "dval", "flag", "name", "type", "val", nullptr};
static_assert(sizeof(KACLAttr) / sizeof(KACLAttr[0]) == kaclaLAST + 1, "KACLAttr covers KACLAttrEnum");

// The types whose values are numbers compared by size.
static bool __IsNumeric(KAttrEnum T)
{
  return T == kaDuration || T == kaTask || T == kaProc || T == kaPS || T == kaTasksPerNode ||
         T == kaMemory;
}

static int __DefaultCmp(KAttrEnum T)
{
  // A bare number is a lower bound for memory and an upper bound for the other numeric types: 4
  // processors accepts values up to 4.
  if (T == kaMemory)
    return kcmpGE;
  return __IsNumeric(T) ? kcmpLE : kcmpSEQ;
}

// The object type a value of T names; kxoNONE when none.
static KXMLOTypeEnum __ObjectType(KAttrEnum T)
{
  switch (T) {
  case kaJob: return kxoJob;
  case kaRsv: return kxoRsv;
  case kaUser: return kxoUser;
  case kaGroup: return kxoGroup;
  case kaAcct: return kxoAcct;
  case kaClass: return kxoClass;
  case kaQOS: return kxoQOS;
  case kaVC: return kxoxVC;
  default: return kxoNONE;
  }
}

// Applies one value mark to E.
static void __ApplyMark(kacl_t *E, char C)
{
  // CredLock cannot stand together with Deny or XOR, so each side clears the other and the mark
  // applied last stays. '~' also sets a flag for the whole scheduler.
  switch (C) {
  case '!':
    bmset(&E->Flags, kaclDeny);
    bmunset(&E->Flags, kaclCredLock);
    break;
  case '^':
    bmset(&E->Flags, kaclXOR);
    bmunset(&E->Flags, kaclCredLock);
    break;
  case '&':
    bmset(&E->Flags, kaclCredLock);
    bmunset(&E->Flags, kaclDeny);
    bmunset(&E->Flags, kaclXOR);
    break;
  case '*':
    bmset(&E->Flags, kaclRequired);
    break;
  case '~':
    bmset(&E->Flags, kaclHPEnable);
    KSched.HPEnabledRsvExists = TRUE;
    break;
  case '+':
    E->Affinity = knmPositiveAffinity;
    break;
  case '-':
    E->Affinity = knmNegativeAffinity;
    break;
  case '=':
    E->Affinity = knmNeutralAffinity;
    break;
  default:
    break;
  }
}

// Reads and removes the trailing marks of V (never its first character); a "%" among them
// is stepped over and stays.
static void __TrailingMarks(kacl_t *E, char *V)
{
  // Works from the end: "u1+*" applies '*', then '+', and leaves "u1". The text behind a removed
  // mark is moved up because a '%' may stand there, so "a+%" becomes "a%".
  int Len = static_cast<int>(strlen(V));
  for (int P = Len - 1; P > 0 && strchr("-&+=%^!*~", V[P]) != nullptr; --P) {
    if (V[P] == '%')
      continue;
    __ApplyMark(E, V[P]);
    memmove(V + P, V + P + 1, strlen(V + P + 1) + 1);
  }
}

// Case-insensitive search for Needle in Hay.
static bool __ContainsCI(const char *Hay, const char *Needle)
{
  size_t N = strlen(Needle);
  for (; *Hay != '\0'; ++Hay) {
    if (strncasecmp(Hay, Needle, N) == 0)
      return true;
  }
  return false;
}

// Empty text or "[NONE]" changes nothing and succeeds. Entries stored before a failing value stay
// in *L, so a caller that needs all or nothing parses into a temporary list, as KACLLoadConfigLine
// does.
int KACLFromString(kacl_t **L, char *Text, int, KAttrEnum Type, KObjectSetModeEnum Mode, void *,
                   kbool_t)
{
  // A peer's name map is not applied: values are used as given.
  if (L == nullptr || Text == nullptr)
    return FAILURE;
  if (Text[0] == '\0' || strstr(Text, "[NONE]") != nullptr)
    return SUCCESS;

  // A colon is part of a duration such as 1:00:00 and of a "peer:" value, so it separates values
  // only in other lists.
  const char *Delims = (Type == kaDuration || __ContainsCI(Text, "peer:")) ? "|," : "|,:";
  char *Start = Text;
  if (*Start == ':')
    ++Start;

  const KXMLOTypeEnum OType = __ObjectType(Type);
  char *SavePtr = nullptr;
  int Index = 0;
  for (char *V = strtok_r(Start, Delims, &SavePtr); V != nullptr;
       V = strtok_r(nullptr, Delims, &SavePtr), ++Index) {
    kacl_t E{};
    E.Type = Type;
    E.Affinity = knmPositiveAffinity;

    __TrailingMarks(&E, V);

    // A '=' in front of another comparison is only the separator after the type name: "=<=4" goes
    // on as "<=4".
    if (V[0] == '=' && (V[1] == '\0' || strchr("<>!=%", V[1]) != nullptr))
      ++V;

    int Size = 0;
    int Cmp = KUCmpFromString(V, &Size);
    if (Cmp == kcmpNONE)
      Cmp = __DefaultCmp(Type);
    else
      V += Size;

    // Leading marks are applied after the trailing ones and win where two conflict. A minus sign
    // here sets the affinity and does not make a number negative.
    while (*V != '\0' && strchr("-&+=^!*~", *V) != nullptr)
      __ApplyMark(&E, *V++);

    // Names need the string forms: with kcmpEQ or kcmpNE the access test would compare LVal and
    // not look at Name.
    if (!__IsNumeric(Type)) {
      if (Cmp == kcmpEQ)
        Cmp = kcmpSEQ;
      else if (Cmp == kcmpNE)
        Cmp = kcmpSNE;
    }

    char Value[KMAX_LINE];
    snprintf(Value, sizeof(Value), "%.1023s", V);

    if (Cmp != kcmpSSUB && Cmp != kcmpSNE && Cmp != kcmpSEQ) {
      if (Type == kaDuration) {
        E.LVal = KUTimeFromString(Value);
      } else {
        // strtoll reports overflow through errno and does not reset it, so it is cleared first.
        // Base 0 accepts prefixes: 0x10 is 16 and 010 is 8.
        errno = 0;
        long long N = strtoll(Value, nullptr, 0);
        if (errno == ERANGE) {
          KLOG(1, fSTRUCT, klWARNING, "value '%s' of %s list out of range\n", Value, KAttrO[Type]);
          return FAILURE;
        }
        E.LVal = N;
      }
    } else if (Value[0] == '\0') {
      return FAILURE;
    }
    E.Name = Value; // borrowed for the add below, which copies it

    if (OType != kxoNONE) {
      void *O = nullptr;
      // Failing to get the object is not fatal: the entry is stored without OPtr and keeps its
      // name.
      if (KOGetObject(OType, Value, &O, kAdd) == FAILURE || O == nullptr) {
        KLOG(7, fSTRUCT, klTRACE3, "cannot add %s '%s' in %s\n", KXO[OType], Value, __func__);
      } else {
        E.OPtr = O;
        // Without this flag the access test would ignore the thresholds of the QoS for this entry.
        if (Type == kaQOS) {
          const kqos_t *Q = static_cast<const kqos_t *>(O);
          if (Q->BLACLThreshold > 0 || Q->QTACLThreshold > 0 || Q->XFACLThreshold > 0)
            bmset(&E.Flags, kaclConditional);
        }
      }
    }

    // Only the first value of a replacing list clears the old entries; clearing at a later one
    // would drop those just added. For "u1:u2" the old users go, then both are stored. A duration
    // replaces the one before it in either mode.
    if (Cmp == kcmpSEQ && Index == 0 && Mode != kAdd) {
      KACLRemove(L, Type, nullptr);
    } else {
      if (Type == kaDuration)
        KACLRemove(L, kaDuration, nullptr);
      // Incrementing a list of named objects means adding to it, so nothing was cleared above and
      // the value is stored as a plain string match.
      if (Cmp == kcmpINCR && OType != kxoNONE)
        Cmp = kcmpSEQ;
    }
    E.Cmp = static_cast<unsigned char>(Cmp);

    int RC = KACLSetACL(L, &E, TRUE);
    KLOG(7, fSTRUCT, klTRACE3, "ACL loaded with %s %s (Affinity: %d)\n", KAttrO[Type], Value,
         static_cast<int>(E.Affinity));
    E.Name = nullptr;
    if (RC == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}

// The whole line is parsed into a temporary list before *L is touched, so one bad word leaves *L
// as it was. Then kAdd merges, kDecr removes entries with the same keys, and other modes replace
// the list, so an empty line empties it.
int KACLLoadConfigLine(kacl_t **L, char *Line, KObjectSetModeEnum Mode, void *OMap,
                       kbool_t DoReverse)
{
  if (L == nullptr || Line == nullptr)
    return FAILURE;

  kacl_t *Tmp = nullptr;
  char *SavePtr = nullptr;
  // Commas and semicolons end a word here, so several values of one type must be joined by ':' or
  // '|'. The separate SavePtr keeps this split intact while KACLFromString runs its own.
  for (char *Tok = strtok_r(Line, " \t\n;,", &SavePtr); Tok != nullptr;
       Tok = strtok_r(nullptr, " \t\n;,", &SavePtr)) {
    int Type = kaNONE;
    size_t Len = 0;
    for (int T = kaNONE + 1; T < kaLAST; ++T) {
      // The character after the type name must end it, so a longer word that merely begins with
      // the name is not taken for it.
      size_t N = strlen(KAttrO[T]);
      if (strncasecmp(Tok, KAttrO[T], N) == 0 &&
          (Tok[N] == '\0' || strchr(" \t\n!=%+-<>,:;|", Tok[N]) != nullptr)) {
        Type = T;
        Len = N;
        break;
      }
    }
    // Parsing with kAdd, whatever Mode is, lets a type occur twice in the line without the second
    // clearing the first.
    if (Type == kaNONE ||
        KACLFromString(&Tmp, Tok + Len, 0, static_cast<KAttrEnum>(Type), kAdd, OMap, DoReverse) ==
            FAILURE) {
      KACLFreeList(&Tmp);
      return FAILURE;
    }
  }

  int RC;
  if (Mode == kAdd)
    RC = KACLMerge(L, Tmp);
  else if (Mode == kDecr)
    RC = KACLSubtract(L, Tmp);
  else
    RC = KACLCopy(L, Tmp);
  KACLFreeList(&Tmp);
  return RC;
}

// Index of Name in the null-terminated Table ignoring case; -1 when absent.
static int __FindCI(const char *const *Table, const char *Name)
{
  for (int I = 0; Table[I] != nullptr; ++I) {
    if (strcasecmp(Table[I], Name) == 0)
      return I;
  }
  return -1;
}

// Unknown text is not reported: affinity, comparison and type fall back to their none values. Null
// arguments or another format leave E unchanged and still give SUCCESS.
int KACLSetAttr(kacl_t *E, KACLAttrEnum Attr, const void *Value, KDataFormatEnum Format)
{
  if (E == nullptr || Value == nullptr || Format != kdfString)
    return SUCCESS;
  const char *V = static_cast<const char *>(Value);
  switch (Attr) {
  case kaclaAffinity: {
    int I = __FindCI(KAffinityType, V);
    E->Affinity = static_cast<unsigned char>((I < 0) ? knmNONE : I);
    break;
  }
  case kaclaComparison: {
    int I = __FindCI(KComp, V);
    E->Cmp = static_cast<unsigned char>((I < 0) ? kcmpNONE : I);
    break;
  }
  case kaclaDValue:
    E->DVal = strtod(V, nullptr);
    break;
  case kaclaFlags: {
    // The text replaces all flags. Brackets are separators, so "[NONE]" is read as NONE, which is
    // not in the table and sets nothing.
    bmclear(&E->Flags);
    char Buf[KMAX_LINE];
    KUStrCpy(Buf, V, sizeof(Buf));
    char *SavePtr = nullptr;
    for (char *T = strtok_r(Buf, ",[] \t\n", &SavePtr); T != nullptr;
         T = strtok_r(nullptr, ",[] \t\n", &SavePtr)) {
      int I = __FindCI(KACLFlags, T);
      if (I > kaclNONE)
        bmset(&E->Flags, static_cast<unsigned int>(I));
    }
    break;
  }
  case kaclaName:
    KUStrDup(&E->Name, V);
    break;
  case kaclaType: {
    int I = __FindCI(KAttrO, V);
    E->Type = static_cast<KAttrEnum>((I < 0 || I >= kaLAST) ? kaNONE : I);
    break;
  }
  case kaclaValue: {
    // A value out of range is refused: the field keeps its value.
    errno = 0;
    // Base 10, unlike the list parser: 010 is 10 here.
    long long N = strtoll(V, nullptr, 10);
    if (errno == ERANGE)
      KLOG(1, fSTRUCT, klWARNING, "access-list value '%s' out of range\n", V);
    else
      E->LVal = N;
    break;
  }
  default:
    break;
  }
  return SUCCESS;
}

// Fills a local entry from the attributes present and stores a copy, so the name duplicated by
// KACLSetAttr is freed here. If no object can be had for a credential, the entry is added without
// one.
int KACLFromXML(kacl_t **L, const kxml_t *X, kbool_t CreateCreds)
{
  if (L == nullptr || X == nullptr)
    return FAILURE;
  kacl_t E{};
  char Val[KMAX_LINE];
  for (int A = kaclaNONE + 1; A < kaclaLAST; ++A) {
    int ATok = -1;
    if (KXMLGetAttr(X, KACLAttr[A], &ATok, Val, sizeof(Val)) == SUCCESS)
      KACLSetAttr(&E, static_cast<KACLAttrEnum>(A), Val, kdfString);
  }
  if (CreateCreds == TRUE && E.OPtr == nullptr && E.Name != nullptr &&
      (E.Type == kaUser || E.Type == kaGroup || E.Type == kaAcct || E.Type == kaClass ||
       E.Type == kaQOS)) {
    void *O = nullptr;
    if (KOGetObject(__ObjectType(E.Type), E.Name, &O, kAdd) == SUCCESS)
      E.OPtr = O;
  }
  KACLSetACL(L, &E, TRUE);
  KUFree(&E.Name);
  return SUCCESS;
}

// Flags takes precedence over E's own. Names are joined by commas, as in Deny,Required, a form
// that KACLSetAttr reads back.
int KACLFlagsToString(const kacl_t *E, const kbitmap_t *Flags, char *Buf, int Size)
{
  if (Buf == nullptr || Size <= 0)
    return FAILURE;
  Buf[0] = '\0';
  // E keeps its flags in one byte, so they are widened into Own, which must outlive the loop
  // because Flags points to it.
  kbitmap_t Own;
  if (Flags == nullptr) {
    if (E == nullptr)
      return FAILURE;
    Own = E->Flags;
    Flags = &Own;
  }
  for (int B = 0; B < kaclLAST; ++B) {
    if (bmisset(Flags, static_cast<unsigned int>(B)) == FALSE)
      continue;
    if (Buf[0] != '\0')
      KUStrCat(Buf, ",", Size);
    KUStrCat(Buf, KACLFlags[B], Size);
  }
  return SUCCESS;
}

// Buf must hold KMAX_LINE bytes. Affinity always gets a text, as a value beyond the table becomes
// knmNONE; for the others an empty text stands for an unset or zero value.
int KACLAToString(const kacl_t *E, KACLAttrEnum Attr, char *Buf)
{
  if (E == nullptr || Buf == nullptr)
    return FAILURE;
  Buf[0] = '\0';
  switch (Attr) {
  case kaclaAffinity:
    KUStrCpy(Buf, KAffinityType[(E->Affinity <= knmNONE) ? static_cast<int>(E->Affinity) : static_cast<int>(knmNONE)], KMAX_LINE);
    break;
  case kaclaComparison:
    if (E->Cmp != kcmpNONE && E->Cmp < kcmpLAST)
      KUStrCpy(Buf, KComp[E->Cmp], KMAX_LINE);
    break;
  case kaclaDValue:
    if (E->DVal != 0.0)
      snprintf(Buf, KMAX_LINE, "%f", E->DVal);
    break;
  case kaclaFlags:
    KACLFlagsToString(E, nullptr, Buf, KMAX_LINE);
    break;
  case kaclaName:
    if (E->Name != nullptr)
      KUStrCpy(Buf, E->Name, KMAX_LINE);
    break;
  case kaclaType:
    if (E->Type > kaNONE && E->Type < kaLAST)
      KUStrCpy(Buf, KAttrO[E->Type], KMAX_LINE);
    break;
  case kaclaValue:
    if (E->LVal != 0)
      snprintf(Buf, KMAX_LINE, "%ld", static_cast<long>(E->LVal));
    break;
  default:
    break;
  }
  return SUCCESS;
}

// AttrList must end with kaclaNONE. *X is written only on success; a half-built element is
// destroyed here.
int KACLToXML(const kacl_t *E, kxml_t **X, const KACLAttrEnum *AttrList, kbool_t IsCL)
{
  if (E == nullptr || X == nullptr)
    return FAILURE;
  static const KACLAttrEnum All[] = {kaclaAffinity, kaclaComparison, kaclaDValue, kaclaFlags,
                                     kaclaName,     kaclaType,       kaclaValue,  kaclaNONE};
  if (AttrList == nullptr)
    AttrList = All;
  kxml_t *NE = nullptr;
  if (KXMLCreateE(&NE, (IsCL == TRUE) ? "CL" : "ACL") == FAILURE)
    return FAILURE;
  char Buf[KMAX_LINE];
  for (int I = 0; AttrList[I] != kaclaNONE; ++I) {
    if (AttrList[I] >= kaclaLAST)
      continue;
    KACLAToString(E, AttrList[I], Buf);
    if (Buf[0] != '\0' && KXMLSetAttr(NE, KACLAttr[AttrList[I]], Buf, kdfString) == FAILURE) {
      KXMLDestroyE(&NE);
      return FAILURE;
    }
  }
  *X = NE;
  return SUCCESS;
}

namespace {
// The text ` name="value"` of one attribute whose value comes from a fixed name table,
// escaped once and written again while the table entry and the attribute name are the
// ones it was made from. Per thread: the writers may run on any thread.
struct __ACLFixedAttr {
  const char *Name = nullptr;  // the attribute name the text was made from; null: none yet
  const char *Value = nullptr; // the table entry the text was made from
  std::string Text;            // empty for an empty value (no attribute)
};
// knmNONE is itself a valid index, hence the extra slot. Indexes must be limited before use, as
// KACLToXMLText does.
thread_local __ACLFixedAttr __ACLAffinityText[knmNONE + 1];
thread_local __ACLFixedAttr __ACLCmpText[kcmpLAST];
thread_local __ACLFixedAttr __ACLTypeText[kaLAST];
} // namespace

// Appends the attribute A of value V: a space, the name, '=' and the value escaped and quoted;
// nothing for an empty value.
static void __ACLPutAttr(std::string &Out, KACLAttrEnum A, const char *V)
{
  if (V[0] == '\0')
    return; // an empty value makes no attribute
  Out += ' ';
  Out += KACLAttr[A];
  Out += "=\"";
  KXMLAppendAttrValText(Out, V);
  Out += '"';
}

// __ACLPutAttr for a value of a fixed table, through its kept text C.
static void __ACLPutFixed(std::string &Out, KACLAttrEnum A, const char *V, __ACLFixedAttr &C)
{
  // Pointers are compared, not characters, so the text is rebuilt on first use in a thread and
  // when a table entry is replaced. For the value positive it holds aff="positive" after a space,
  // and later calls only append it.
  if (C.Name != KACLAttr[A] || C.Value != V) {
    C.Text.clear();
    __ACLPutAttr(C.Text, A, V);
    C.Name = KACLAttr[A];
    C.Value = V;
  }
  Out += C.Text;
}

// Appends to Out and keeps what is there. The range checks and formats repeat those of
// KACLAToString, so a change to one has to be made in the other.
int KACLToXMLText(const kacl_t *E, kbool_t IsCL, std::string &Out)
{
  if (E == nullptr)
    return FAILURE;
  // The attributes in their names' sorted order (the order an element keeps them in), each
  // value as KACLAToString gives it, formatted straight onto Out: most are fixed names.
  Out += (IsCL == TRUE) ? "<CL" : "<ACL";
  auto Put = [&Out](KACLAttrEnum A, const char *V) { __ACLPutAttr(Out, A, V); };
  const int Aff = (E->Affinity <= knmNONE) ? static_cast<int>(E->Affinity)
                                           : static_cast<int>(knmNONE);
  __ACLPutFixed(Out, kaclaAffinity, KAffinityType[Aff], __ACLAffinityText[Aff]);
  if (E->Cmp != kcmpNONE && E->Cmp < kcmpLAST)
    __ACLPutFixed(Out, kaclaComparison, KComp[E->Cmp], __ACLCmpText[E->Cmp]);
  char Buf[KMAX_LINE];
  if (E->DVal != 0.0) {
    snprintf(Buf, sizeof(Buf), "%f", E->DVal);
    Put(kaclaDValue, Buf);
  }
  if (!bmisclear(&E->Flags)) {
    KACLFlagsToString(E, nullptr, Buf, sizeof(Buf));
    Put(kaclaFlags, Buf);
  }
  if (E->Name != nullptr) {
    // A name is cut, as its attribute text is, to the line size.
    if (strnlen(E->Name, sizeof(Buf)) < sizeof(Buf)) {
      Put(kaclaName, E->Name);
    } else {
      KUStrCpy(Buf, E->Name, sizeof(Buf));
      Put(kaclaName, Buf);
    }
  }
  if (E->Type > kaNONE && E->Type < kaLAST)
    __ACLPutFixed(Out, kaclaType, KAttrO[E->Type], __ACLTypeText[E->Type]);
  if (E->LVal != 0) {
    // to_chars writes no terminator, so one byte is held back for it.
    const auto R = std::to_chars(Buf, Buf + sizeof(Buf) - 1, static_cast<long>(E->LVal));
    *R.ptr = '\0';
    Put(kaclaValue, Buf);
  }
  Out += "/>";
  return SUCCESS;
}

static const char *__AffinityMark(int A)
{
  switch (A) {
  case knmPositiveAffinity: return "+";
  case knmNeutralAffinity: return "=";
  case knmNegativeAffinity: return "-";
  case knmNONE: return "";
  default: return (A < knmNONE) ? "?" : "";
  }
}

// Line must hold KMAX_LINE bytes. In human and verbose format a required deny entry for u1 with
// positive affinity and kcmpSEQ gives "==u1+*!", with marks that __TrailingMarks can take off
// again.
char *KACLShow(const kacl_t *E, const kbitmap_t *FormatBM, kbool_t ShowObject, void *, kbool_t,
               char *Line)
{
  // A peer's name map is not applied: names are shown as stored.
  if (Line == nullptr)
    return nullptr;
  Line[0] = '\0';
  if (E == nullptr)
    return Line;

  const bool Human = (bmisset(FormatBM, kfmHuman) == TRUE);
  const char *Prefix = (ShowObject == TRUE && E->Type < kaLAST) ? KHRObj[E->Type] : "";

  char Marks[16] = "";
  if (bmisset(FormatBM, kfmVerbose) == TRUE) {
    KUStrCat(Marks, __AffinityMark(E->Affinity), sizeof(Marks));
    static const struct { int Flag; const char *Mark; } Order[] = {
        {kaclRequired, "*"}, {kaclDeny, "!"}, {kaclXOR, "^"}, {kaclCredLock, "&"}, {kaclHPEnable, "~"}};
    for (const auto &O : Order) {
      if (bmisset(&E->Flags, static_cast<unsigned int>(O.Flag)) == TRUE)
        KUStrCat(Marks, O.Mark, sizeof(Marks));
    }
  }

  const char *Cmp = (E->Cmp < kcmpLAST) ? KComp[E->Cmp] : "";
  if (Human && E->Cmp == kcmpSEQ)
    Cmp = "==";
  else if (Human && E->Cmp == kcmpSNE)
    Cmp = "<>";

  char Value[KMAX_LINE];
  // Relies on the numeric comparisons lying together from kcmpLT to kcmpNE; these show LVal, the
  // others Name.
  if (E->Cmp >= kcmpLT && E->Cmp <= kcmpNE) {
    if (E->Type == kaDuration && Human) {
      char T[64];
      KULToTString(static_cast<long>(E->LVal), T);
      const char *P = T;
      while (*P == ' ')
        ++P;
      KUStrCpy(Value, P, sizeof(Value));
    } else {
      snprintf(Value, sizeof(Value), "%ld", static_cast<long>(E->LVal));
    }
  } else {
    KUStrCpy(Value, (E->Name != nullptr) ? E->Name : "", sizeof(Value));
  }

  // A display line of KMAX_LINE bytes: an overlong name is cut there, terminated.
  KUStrCpy(Line, Prefix, KMAX_LINE);
  KUStrCat(Line, Cmp, KMAX_LINE);
  KUStrCat(Line, Value, KMAX_LINE);
  KUStrCat(Line, Marks, KMAX_LINE);
  return Line;
}

// The display text of the list into Out.
static void __ListShow(const kacl_t *L, KAttrEnum Type, const kbitmap_t *FormatBM, std::string *Out)
{
  // Entries are grouped by type in enum order, whatever their order in the list, and those of one
  // type are joined by ':'. Each group ends in ';' or a blank, the last one too.
  const bool AVP = (bmisset(FormatBM, kfmAVP) == TRUE);
  const bool Verbose = (bmisset(FormatBM, kfmVerbose) == TRUE);
  bool Shown = false;
  char Line[KMAX_LINE];
  for (int T = kaJob; T < kaLAST; ++T) {
    if (Type != kaNONE && T != Type)
      continue;
    std::string Joined;
    for (const kacl_t *E = L; E != nullptr; E = E->Next) {
      if (E->Type != T)
        continue;
      KACLShow(E, FormatBM, FALSE, nullptr, FALSE, Line);
      if (!Joined.empty())
        Joined += ':';
      Joined += Line;
    }
    if (Joined.empty())
      continue;
    Shown = true;
    // A '=' follows the type name unless the values already begin with a comparison sign. For a
    // single type without verbose the name is left out, and one leading "==" with it: "==u1:==u2"
    // becomes "u1:==u2".
    if (Type == kaNONE || Verbose) {
      *Out += KAttrO[T];
      if (Joined[0] != '=' && Joined[0] != '<' && Joined[0] != '>')
        *Out += '=';
      *Out += Joined;
    } else {
      *Out += (Joined.compare(0, 2, "==") == 0) ? Joined.substr(2) : Joined;
    }
    *Out += AVP ? ';' : ' ';
  }
  if (AVP && !Shown)
    *Out += "[NONE]";
}

// A null list is a FAILURE, but Buf then already holds an empty string.
int KACLListShow(const kacl_t *L, KAttrEnum Type, const kbitmap_t *FormatBM, char *Buf, int Size)
{
  if (Buf == nullptr || Size <= 0)
    return FAILURE;
  Buf[0] = '\0';
  if (L == nullptr)
    return FAILURE;
  std::string Out;
  __ListShow(L, Type, FormatBM, &Out);
  KUStrCpy(Buf, Out.c_str(), Size);
  return SUCCESS;
}

// Appends to String without clearing it, and the text as a whole is not cut to a size.
int KACLListShowKString(const kacl_t *L, KAttrEnum Type, const kbitmap_t *FormatBM,
                        std::string *String)
{
  if (L == nullptr || String == nullptr)
    return FAILURE;
  __ListShow(L, Type, FormatBM, String);
  return SUCCESS;
}
