// The reservation attribute setter (include/KRsvAttr.h).
#include "KRsvAttr.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <strings.h>

#include "KACL.h"
#include "KCRes.h"
#include "KCred.h"
#include "KLog.h"
#include "KMB.h"
#include "KNL.h"
#include "KNodeFeature.h"
#include "KObject.h"
#include "KPar.h"
#include "KQOS.h"
#include "KRsvAdjust.h"
#include "KRsvGroup.h"
#include "KSchedDir.h"
#include "KString.h"
#include "KTrans.h"
#include "KRsvProfile.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Sets one attribute of a reservation from a value that comes as text, as a typed number or as a
// pointer to a structure, the format telling which. Both public setters end in __SetAttr, whose
// switch writes simple fields itself and hands credentials, lists, times, owners and similar
// values to a helper. They differ only in the __rsvsrc_t they pass, which makes credentials,
// owners, transactions and triggers stricter for a request. Despite its type, AVal is the address
// of the value itself, cast, and not a pointer to a pointer. A changed time also reaches the node
// events, through KRsvAdjustTimeframe.
const char *KRsvCLogic[] = {"AND", "OR", "NOT", nullptr};

#define __KRSV_INFINITY 2139999999L     // the latest end a reservation can have
#define __KRSV_ABSTIME_MIN 200000000L   // expiry values above this are absolute times
#define __KRSV_MAX_OWNER 1024           // characters of an owner text that are read
#define __KRSV_MAX_VARIABLES 524288     // characters of a variable text that are read

// Where the value comes from: internal paths are trusted, a request path names its requestor.
struct __rsvsrc_t {
  bool FromRequest;
  // Read only when FromRequest is set, and may be null even then; the resource and trigger code
  // handle that case.
  const char *Requestor;
};

// Null comes back both for a null value and for a value that is not text, so callers that must
// tell these apart test AVal as well.
static const char *__Text(void **AVal, KDataFormatEnum Format)
{
  return (Format == kdfString && AVal != nullptr) ? reinterpret_cast<const char *>(AVal)
                                                  : nullptr;
}

static bool __IsNone(const char *T)
{
  return T == nullptr || T[0] == '\0' || strcmp(T, "[NONE]") == 0;
}

// A whole decimal text within Min..Max, or a typed int (kdfInt) or long (kdfLong, range
// checked). FAILURE for other formats and for text that is not such a number.
static int __ReadLong(void **AVal, KDataFormatEnum Format, long Min, long Max, long *Out)
{
  if (AVal == nullptr)
    return FAILURE;
  long V = 0;
  // Typed values are read through AVal, so the caller must pass the address of a variable of
  // exactly the type the format names.
  if (Format == kdfInt) {
    V = *reinterpret_cast<int *>(AVal);
  } else if (Format == kdfLong) {
    V = *reinterpret_cast<long *>(AVal);
  } else if (Format == kdfString) {
    int64_t L = 0;
    if (KUParseInt64(reinterpret_cast<const char *>(AVal), 10, Min, Max, &L, nullptr, nullptr) !=
        kunOK)
      return FAILURE;
    V = static_cast<long>(L);
  } else {
    return FAILURE;
  }
  // Typed values have not been held to the range until here; without this test they would reach
  // the caller unchecked.
  if (V < Min || V > Max)
    return FAILURE;
  *Out = V;
  return SUCCESS;
}

// Reads by way of a long held to the int range, so the narrowing cast cannot change the number. On
// failure *Out is not written, which lets callers pass a field of the reservation directly.
static int __ReadInt(void **AVal, KDataFormatEnum Format, int *Out)
{
  long V = 0;
  if (__ReadLong(AVal, Format, INT_MIN, INT_MAX, &V) == FAILURE)
    return FAILURE;
  *Out = static_cast<int>(V);
  return SUCCESS;
}

static int __SetString(char **Field, const char *Text)
{
  // The old string goes before the new one is copied, so Text must not point into the field being
  // set. A null Text just clears it.
  KUFree(Field);
  return (Text == nullptr) ? SUCCESS : KUStrDup(Field, Text);
}

// -- credentials

// A request names credentials that must exist: they are looked up, never created, so a
// request cannot fill the credential tables (the QoS table has fixed slots). A refused name
// leaves the field as it was.
static int __FindCred(krsv_t *R, KRsvAttrEnum A, const char *Text)
{
  int RC = FAILURE;
  const char *What = "user";
  kgcred_t *C = nullptr;
  kqos_t *Q = nullptr;
  switch (A) {
  case kraAAccount: What = "account"; RC = KAcctFind(Text, &C); break;
  case kraAGroup: What = "group"; RC = KGroupFind(Text, &C); break;
  case kraAQOS: What = "qos"; RC = KQOSFind(Text, &Q); break;
  // The default arms here and below stand for kraAUser, the one other attribute that __SetAttr
  // sends to the credential code.
  default: RC = KUserFind(Text, &C); break;
  }
  // The look-ups wrote to locals only; the field is assigned further down, once the name is known
  // to exist.
  if (RC == FAILURE) {
    KLOG(1, fSTRUCT, klALERT, "unknown %s '%s' for reservation %s\n", What, Text, R->Name);
    return FAILURE;
  }
  switch (A) {
  case kraAAccount: R->A = C; break;
  case kraAGroup: R->G = C; break;
  case kraAQOS: R->Q = Q; break;
  default: R->U = C; break;
  }
  return SUCCESS;
}

static int __SetCred(krsv_t *R, KRsvAttrEnum A, void **AVal, KDataFormatEnum Format,
                     const __rsvsrc_t &Src)
{
  // Three ways lead through here: a request's name is looked up, an internal name is added through
  // the matching Add call, and a value without text is taken as the record itself.
  const char *Text = __Text(AVal, Format);
  if (Text != nullptr) {
    if (strcmp(Text, "[NONE]") != 0 && Src.FromRequest) {
      if (__FindCred(R, A, Text) == FAILURE)
        return FAILURE;
    } else if (strcmp(Text, "[NONE]") != 0) {
      int RC = FAILURE;
      const char *What = "user";
      switch (A) {
      case kraAAccount: What = "account"; RC = KAcctAdd(Text, &R->A); break;
      case kraAGroup: What = "group"; RC = KGroupAdd(Text, &R->G); break;
      case kraAQOS: What = "qos"; RC = KQOSAdd(Text, &R->Q); break;
      default: RC = KUserAdd(Text, &R->U); break;
      }
      if (RC == FAILURE) {
        KLOG(1, fSTRUCT, klALERT, "cannot add %s %s for reservation %s\n", What, Text, R->Name);
        return FAILURE;
      }
    }
  } else {
    // AVal is itself the credential pointer here and is stored without copying the record, so the
    // record must outlive its use by the reservation. A null AVal clears the field.
    switch (A) {
    case kraAAccount: R->A = reinterpret_cast<kgcred_t *>(AVal); break;
    case kraAGroup: R->G = reinterpret_cast<kgcred_t *>(AVal); break;
    case kraAQOS: R->Q = reinterpret_cast<kqos_t *>(AVal); break;
    default: R->U = reinterpret_cast<kgcred_t *>(AVal); break;
    }
  }
  // The name is read back from the field and not from Text, because the credential may have come
  // as a pointer. A field that is null adds nothing to the credential list.
  const char *Name = nullptr;
  KAttrEnum Type = kaUser;
  switch (A) {
  case kraAAccount: Type = kaAcct; Name = (R->A != nullptr) ? R->A->Name : nullptr; break;
  case kraAGroup: Type = kaGroup; Name = (R->G != nullptr) ? R->G->Name : nullptr; break;
  case kraAQOS: Type = kaQOS; Name = (R->Q != nullptr) ? R->Q->Name : nullptr; break;
  default: Name = (R->U != nullptr) ? R->U->Name : nullptr; break;
  }
  if (Name != nullptr)
    KACLSet(&R->CL, Type, Name, kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  bmset(&R->Flags, krfCharge);
  return SUCCESS;
}

// -- access and credential lists

static int __SetACL(krsv_t *R, kacl_t **Field, void **AVal, KDataFormatEnum Format,
                    KObjectSetModeEnum Mode)
{
  const char *Text = __Text(AVal, Format);
  // kNONE2 counts as a plain set. Only a plain set lets an empty value clear the list; adding or
  // removing nothing leaves the entries alone.
  bool PlainSet = (Mode == kSet || Mode == kNONE2);
  if (AVal == nullptr || (Text != nullptr && strcmp(Text, "[NONE]") == 0)) {
    if (PlainSet)
      KACLFreeList(Field);
    return SUCCESS;
  }
  if (Text == nullptr) {
    const kacl_t *Src = reinterpret_cast<const kacl_t *>(AVal);
    return (Mode == kAdd) ? KACLMerge(Field, Src) : KACLCopy(Field, Src);
  }
  if (Text[0] == '\0') {
    if (PlainSet)
      KACLFreeList(Field);
    return SUCCESS;
  }
  // The loader takes a writable buffer, so it works on a copy and the caller's text stays as it
  // was.
  std::string Line(Text);
  if (Mode == kUnset || Mode == kDecr) {
    // To remove entries, the text is first parsed into a list of its own, which is then subtracted
    // from the field. The scratch list has to live until the loop has released the credential lock
    // for its entries, so it is freed last.
    kacl_t *Scratch = nullptr;
    if (KACLLoadConfigLine(&Scratch, Line.data(), kSet, nullptr, FALSE) == SUCCESS) {
      KACLSubtract(Field, Scratch);
      for (const kacl_t *E = Scratch; E != nullptr; E = E->Next)
        KACLRemoveCredLock(E);
    }
    KACLFreeList(&Scratch);
    return SUCCESS;
  }
  if (Mode == kAdd)
    return KACLLoadConfigLine(Field, Line.data(), kAdd, nullptr, FALSE);
  KACLFreeList(Field);
  int RC = KACLLoadConfigLine(Field, Line.data(), Mode, nullptr, FALSE);
  // The replaced list was freed above, so the reservation's own name is entered again after the
  // new line. Additions and removals keep the existing entries and do not need this.
  if (RC == SUCCESS)
    KACLSet(Field, kaRsv, R->Name, kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  return RC;
}

// -- name lists (exclusions and access)

static void __FreeNames(char **List)
{
  if (List == nullptr)
    return;
  // Names fill the slots from the front, so the first null slot ends the list. Only the strings
  // are freed; the array stays with the field for the next set.
  for (int I = 0; I < KMAX_RSV_LIST && List[I] != nullptr; I++)
    KUFree(&List[I]);
}

// EmptyResult is what an empty value reports once the old names are gone: the exclusion list
// passes FAILURE and the access list SUCCESS. The list is cleared in both cases.
static int __SetNameList(char ***Field, const char *Text, int EmptyResult)
{
  __FreeNames(*Field);
  if (__IsNone(Text))
    return EmptyResult;
  // One slot more than the limit is allocated and the loop below never fills it, so even a full
  // list keeps an end mark.
  if (*Field == nullptr) {
    *Field = static_cast<char **>(
        kucalloc(__FILE__, __LINE__, KMAX_RSV_LIST + 1, static_cast<int>(sizeof(char *))));
    if (*Field == nullptr)
      return FAILURE;
  }
  std::string Buf(Text);
  char *Save = nullptr;
  int Slot = 0;
  // Runs of separators count as one, so "n1, n2 n3" fills slots 0, 1 and 2. Names beyond
  // KMAX_RSV_LIST are dropped without an error.
  for (char *W = strtok_r(Buf.data(), ", \t\n", &Save); W != nullptr && Slot < KMAX_RSV_LIST;
       W = strtok_r(nullptr, ", \t\n", &Save))
    KUStrDup(&(*Field)[Slot++], W);
  return SUCCESS;
}

// -- flags

static int __SetFlags(krsv_t *R, void **AVal, KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  // With a null AVal this set stays empty, so a plain set then clears the flags while adding or
  // removing changes nothing.
  kbitmap_t V;
  if (AVal == nullptr) {
    // an empty set
  } else if (Format == kdfString) {
    const char *Text = reinterpret_cast<const char *>(AVal);
    if (Text[0] != '\0')
      bmfromstring(Text, KRsvFlags, &V, ",");
    // "PREEMPTEE" is the older word for a preemptible reservation.
    std::string Buf(Text);
    char *Save = nullptr;
    for (char *W = strtok_r(Buf.data(), ", \t\n", &Save); W != nullptr;
         W = strtok_r(nullptr, ", \t\n", &Save))
      if (strcasecmp(W, "PREEMPTEE") == 0)
        bmset(&V, krfPreemptible);
  } else if (Format == kdfOther) {
    bmcopy(&V, reinterpret_cast<const kbitmap_t *>(AVal));
  } else {
    return FAILURE;
  }
  // No mode can take krfStanding away: it is noted before the change and put back after it. A
  // reservation with krfStanding and krfCharge that is set to krfPreemptible alone ends with
  // krfStanding and krfPreemptible.
  bool WasStanding = bmisset(&R->Flags, krfStanding);
  if (Mode == kAdd) {
    bmor(&R->Flags, &V);
  } else if (Mode == kUnset || Mode == kDecr) {
    for (int F = 1; F < krfLAST; F++)
      if (bmisset(&V, F))
        bmunset(&R->Flags, F);
  } else {
    bmcopy(&R->Flags, &V);
  }
  if (WasStanding)
    bmset(&R->Flags, krfStanding);
  return SUCCESS;
}

// -- times

static int __SetTime(krsv_t *R, KRsvAttrEnum A, void **AVal, KDataFormatEnum Format,
                     KObjectSetModeEnum Mode)
{
  const char *Text = __Text(AVal, Format);
  // A client only records the start or end it was given; no timeframe is worked out and no node is
  // touched. A duration is checked but not stored, and a time above the latest end is refused
  // here, not capped.
  if (KSched.IsClient == TRUE) {
    if (Text == nullptr || Text[0] == '\0')
      return SUCCESS;
    long V = 0;
    if (__ReadLong(AVal, Format, 0, __KRSV_INFINITY, &V) == FAILURE)
      return FAILURE;
    if (A == kraStartTime)
      R->StartTime = static_cast<unsigned long>(V);
    else if (A == kraEndTime)
      R->EndTime = static_cast<unsigned long>(V);
    return SUCCESS;
  }
  if (AVal == nullptr)
    return FAILURE;
  long V = 0;
  if (Text != nullptr && strcasecmp(Text, "INFINITY") == 0)
    V = __KRSV_INFINITY;
  else if (__ReadLong(AVal, Format, 0, LONG_MAX, &V) == FAILURE)
    return FAILURE;
  // Later times are cut to the latest end: 3000000000 becomes 2139999999, the same value the word
  // INFINITY gives.
  if (V > __KRSV_INFINITY)
    V = __KRSV_INFINITY;
  char EMsg[KMAX_LINE] = "";
  // A timeframe that is refused shows up only in the log; the setter goes on and still returns
  // success.
  if (KRsvSetTimeframe(R, A, Mode, V, EMsg) == FAILURE)
    KLOG(3, fSTRUCT, klWARNING, "cannot set %s of reservation %s: %s\n", KRsvAttr[A], R->Name,
         EMsg);
  // The events filed on the nodes were inserted with the start and end of that moment, so they
  // must be filed again after the reservation's times change. Without allocated nodes this does
  // nothing.
  KRsvAdjustTimeframe(R);
  return SUCCESS;
}

// -- names

static int __SetName(char *Dst, int Size, char **DynDst, const char *Text)
{
  if (Text == nullptr)
    return FAILURE;
  // Blanks and unprintable characters refuse the whole name, before anything is written. The cast
  // matters because isprint and isspace are undefined for negative char values. An empty text
  // passes.
  for (const char *P = Text; *P != '\0'; P++)
    if (!isprint(static_cast<unsigned char>(*P)) || isspace(static_cast<unsigned char>(*P)))
      return FAILURE;
  // A caller gives either a fixed buffer with its size or, with Dst null, the address of an
  // allocated string.
  if (Dst != nullptr) {
    KUStrCpy(Dst, Text, Size);
    return SUCCESS;
  }
  return KUStrNDup(DynDst, Text, KMAX_NAME);
}

// -- owner

static int __SetOwner(krsv_t *R, const char *Text, const __rsvsrc_t &Src)
{
  if (Text == nullptr)
    return FAILURE;
  // strtok_r writes into its input, so it gets a copy, cut at the limit. The owner reads as type
  // and name, split by a colon or blanks; words after the second are ignored.
  std::string Buf(Text, strnlen(Text, __KRSV_MAX_OWNER));
  char *Save = nullptr;
  char *TypeName = strtok_r(Buf.data(), ": \t\n", &Save);
  char *Name = strtok_r(nullptr, ": \t\n", &Save);
  if (TypeName == nullptr || Name == nullptr)
    return FAILURE;
  // Zero is the fallback for an unknown type name, so index 0 can never be chosen as a type.
  int OType = KUGetIndexCI(TypeName, KXOC, FALSE, 0);
  if (OType <= 0)
    return FAILURE;
  void *O = nullptr;
  // A request only names existing objects: it must not grow the credential tables.
  if (KOGetObject(static_cast<KXMLOTypeEnum>(OType), Name, &O, Src.FromRequest ? kVerify : kAdd) ==
          FAILURE ||
      O == nullptr)
    return FAILURE;
  // Owner is an untyped pointer and OType tells what it points to, so both change together and
  // only after the object was found.
  R->Owner = O;
  R->OType = static_cast<KXMLOTypeEnum>(OType);
  return SUCCESS;
}

// -- resources

static int __SetResources(krsv_t *R, void **AVal, KDataFormatEnum Format, const __rsvsrc_t &Src)
{
  if (AVal == nullptr)
    return FAILURE;
  const char *Text = __Text(AVal, Format);
  // Text starting with a digit is a transaction number, not a resource list: "42" takes the values
  // of transaction 42, while "42x" fails as a number.
  if (Format == kdfInt || (Text != nullptr && isdigit(static_cast<unsigned char>(Text[0])))) {
    int TID = 0;
    if (__ReadInt(AVal, Format, &TID) == FAILURE)
      return FAILURE;
    ktrans_t *T = nullptr;
    // A request without a name passes an empty string, since null is what an internal call passes;
    // the look-up can thus tell the two apart.
    const char *Requestor = Src.FromRequest ? (Src.Requestor != nullptr ? Src.Requestor : "")
                                            : nullptr;
    // A transaction that is not found changes nothing and still counts as success. Internal calls
    // apply it under the requestor stored in the transaction itself.
    if (KTransFind(TID, Requestor, &T) == SUCCESS && T != nullptr)
      KTransApplyToRsv(T, R, Src.FromRequest ? Requestor : T->Requestor);
    return SUCCESS;
  }
  if (Text != nullptr) {
    KCResClear(&R->DRes);
    // Set before parsing, so -1 remains when the text gives no processor count. KRsvAdjustNode
    // reads -1 as all processors of the node.
    R->DRes.Procs = -1;
    return KCResFromString(&R->DRes, Text);
  }
  R->DRes = *reinterpret_cast<const kcres_t *>(AVal);
  return SUCCESS;
}

// -- task count

static int __SetReqTC(krsv_t *R, void **AVal, KDataFormatEnum Format)
{
  if (AVal == nullptr)
    return FAILURE;
  const char *Text = __Text(AVal, Format);
  if (Text == nullptr)
    return __ReadInt(AVal, Format, &R->ReqTC);
  // The word "all" is kept as a host expression and not turned into a count; ReqTC stays as it
  // was.
  if (strcasecmp(Text, "all") == 0) {
    R->HostExpIsSpecified = TRUE;
    return __SetString(&R->HostExp, Text);
  }
  const char *Dash = strchr(Text, '-');
  // A leading dash is a minus sign, not a range, so "-5" goes to the plain number reader.
  if (Dash == nullptr || Dash == Text)
    return __ReadInt(AVal, Format, &R->ReqTC);
  std::string Min(Text, static_cast<size_t>(Dash - Text));
  int64_t Lo = 0, Hi = 0;
  // Both ends are parsed before either field is written, so a bad range changes nothing.
  if (KUParseInt64(Min.c_str(), 10, 0, INT_MAX, &Lo, nullptr, nullptr) != kunOK ||
      KUParseInt64(Dash + 1, 10, 0, INT_MAX, &Hi, nullptr, nullptr) != kunOK)
    return FAILURE;
  // "4-8" gives a minimum of 4 and a request of 8, "8-4" gives 8 and 0, and "0-8" sets the minimum
  // to 0 and leaves ReqTC alone.
  R->MinReqTC = static_cast<int>(Lo);
  if (Lo > 0)
    R->ReqTC = (Hi < Lo) ? 0 : static_cast<int>(Hi);
  return SUCCESS;
}

// -- variables

static int __FreeValue(void **P)
{
  return KUFree(P);
}

static int __SetVariables(krsv_t *R, const char *Text, KObjectSetModeEnum Mode)
{
  // A set drops the old variables before the text is looked at, so a set with null text empties
  // the list.
  if (Mode == kSet)
    KULLFree(&R->Variables, __FreeValue);
  if (Text == nullptr)
    return SUCCESS;
  std::string Buf(Text, strnlen(Text, __KRSV_MAX_VARIABLES));
  char *Save = nullptr;
  for (char *Item = strtok_r(Buf.data(), ";", &Save); Item != nullptr;
       Item = strtok_r(nullptr, ";", &Save)) {
    // Only the first equals sign splits: "A=1;B;C=x=y" gives A the value "1", B no value and C the
    // value "x=y".
    char *Eq = strchr(Item, '=');
    if (Eq != nullptr)
      *Eq = '\0';
    const char *Value = (Eq != nullptr) ? Eq + 1 : "";
    if (Item[0] == '\0')
      continue;
    // Removal goes by name alone; a value given with it is ignored.
    if (Mode == kDecr) {
      KULLRemove(&R->Variables, Item, __FreeValue);
      continue;
    }
    if (Mode != kSet && Mode != kAdd && Mode != kSetOnEmpty)
      continue;
    char *Copy = nullptr;
    if (Value[0] != '\0')
      KUStrDup(&Copy, Value);
    kln_t *LP = nullptr;
    // On success the list holds the copy and frees it later through __FreeValue; on failure it is
    // still ours to free.
    if (KULLAdd(&R->Variables, Item, Copy, &LP, __FreeValue) == FAILURE)
      KUFree(&Copy);
  }
  return SUCCESS;
}

// -- the setter

static int __SetAttr(krsv_t *R, KRsvAttrEnum A, void **AVal, KDataFormatEnum Format,
                     KObjectSetModeEnum Mode, const __rsvsrc_t &Src)
{
  if (R == nullptr)
    return FAILURE;
  const char *Text = __Text(AVal, Format);
  switch (A) {
  case kraAAccount:
  case kraAGroup:
  case kraAQOS:
  case kraAUser:
    return __SetCred(R, A, AVal, Format, Src);
  case kraACL:
    return __SetACL(R, &R->ACL, AVal, Format, Mode);
  case kraCL:
    return __SetACL(R, &R->CL, AVal, Format, Mode);
  case kraAllocNodeCount: return __ReadInt(AVal, Format, &R->AllocNC);
  case kraAllocProcCount: return __ReadInt(AVal, Format, &R->AllocPC);
  case kraAllocTaskCount: return __ReadInt(AVal, Format, &R->AllocTC);
  case kraMaxJob: return __ReadInt(AVal, Format, &R->MaxJob);
  case kraReqNodeCount: return __ReadInt(AVal, Format, &R->ReqNC);
  case kraReqTPN: return __ReadInt(AVal, Format, &R->ReqTPN);
  case kraReqMemory:
    return (Format == kdfInt || Format == kdfString) ? __ReadInt(AVal, Format, &R->ReqMemory)
                                                     : FAILURE;
  case kraPriority:
    return __ReadLong(AVal, Format, LONG_MIN, LONG_MAX, &R->Priority);
  case kraAllocNodeList:
    // The restored record re-creates its allocation from these nodes later.
    if (Text != nullptr)
      KNLFromString(Text, &R->ReqNL, -1, FALSE);
    return SUCCESS;
  case kraReqNodeList:
    if (Text != nullptr)
      return KNLFromString(Text, &R->ReqNL, -1, FALSE);
    if (Format == kdfOther && AVal != nullptr) {
      R->ReqNL = *reinterpret_cast<const knl_t *>(AVal);
      return SUCCESS;
    }
    return FAILURE;
  case kraCharge: {
    if (AVal == nullptr)
      return FAILURE;
    // The 2 stands for text that is neither true nor false: the charge flag then stays as it is
    // and Charge records 2.
    int V = (Text != nullptr) ? KUBoolFromString(Text, static_cast<kbool_t>(2))
                              : *reinterpret_cast<int *>(AVal);
    if (V == TRUE)
      bmset(&R->Flags, krfCharge);
    else if (V == FALSE)
      bmunset(&R->Flags, krfCharge);
    R->Charge = (V == TRUE || V == FALSE) ? static_cast<unsigned char>(V) : 2;
    return SUCCESS;
  }
  case kraHostExpIsSpecified:
    if (AVal == nullptr)
      return FAILURE;
    R->HostExpIsSpecified = static_cast<unsigned char>(
        (Text != nullptr) ? KUBoolFromString(Text, static_cast<kbool_t>(2))
                          : *reinterpret_cast<int *>(AVal));
    return SUCCESS;
  case kraComment: {
    if (AVal == nullptr || Text == nullptr)
      return __SetString(&R->Comment, nullptr);
    // A packed comment is unpacked first, so the field holds plain text whichever form came in.
    if (KUStringIsPacked(Text) == TRUE) {
      std::string Plain;
      KUStringUnpackToKString(Text, Plain);
      return __SetString(&R->Comment, Plain.c_str());
    }
    return __SetString(&R->Comment, Text);
  }
  case kraCTime: {
    if (AVal == nullptr)
      return FAILURE;
    if (Text == nullptr)
      return SUCCESS;
    long V = 0;
    if (__ReadLong(AVal, Format, 0, LONG_MAX, &V) == FAILURE)
      return FAILURE;
    R->CTime = static_cast<unsigned long>(V);
    // The iteration is the current one, not one restored along with the creation time.
    R->CIteration = KSched.Iteration;
    return SUCCESS;
  }
  case kraStartTime:
  case kraEndTime:
  case kraDuration:
    return __SetTime(R, A, AVal, Format, Mode);
  case kraExpireTime: {
    if (AVal == nullptr)
      return FAILURE;
    if (Text == nullptr)
      return SUCCESS;
    long V = KUTimeFromString(Text);
    // Small values count from now: 3600 expires an hour after KSched.Time, while 1700000000 is
    // above the threshold and is stored as it stands.
    R->ExpireTime = static_cast<unsigned long>((V > __KRSV_ABSTIME_MIN) ? V : KSched.Time + V);
    return SUCCESS;
  }
  case kraOwnerPreemptQT:
    if (Text != nullptr) {
      long V = KUTimeFromString(Text);
      // Zero or a negative time keeps the earlier value and is not reported as an error.
      if (V > 0)
        R->OwnerPreemptQT = V;
    }
    return SUCCESS;
  case kraExcludeRsv:
    return __SetNameList(&R->RsvExcludeList, Text, FAILURE);
  case kraRsvAccessList:
    return __SetNameList(&R->RsvAList, Text, SUCCESS);
  case kraFlags:
    return __SetFlags(R, AVal, Format, Mode);
  case kraGlobalID:
    return __SetString(&R->SystemRID, Text);
  case kraSID:
    return __SetString(&R->SystemID, Text);
  case kraHostExp:
    return __SetString(&R->HostExp, __IsNone(Text) ? nullptr : Text);
  case kraRsvGroup:
    return __SetString(&R->RsvGroup, __IsNone(Text) ? nullptr : Text);
  case kraRsvParent:
    return __SetString(&R->RsvParent, __IsNone(Text) ? nullptr : Text);
  case kraRequiredAcctList:
    // Only null or empty text clears these two lists; "[NONE]" has no special meaning here, unlike
    // for the host expression, group and parent.
    return __SetString(&R->RequiredAcctList, (Text == nullptr || Text[0] == '\0') ? nullptr : Text);
  case kraRequiredUserList:
    return __SetString(&R->RequiredUserList, (Text == nullptr || Text[0] == '\0') ? nullptr : Text);
  case kraNodeSetPolicy:
    return (Text == nullptr) ? FAILURE : __SetString(&R->NodeSetPolicy, Text);
  case kraLabel:
    if (AVal == nullptr)
      return FAILURE;
    return (Text == nullptr) ? SUCCESS : __SetString(&R->Label, Text);
  case kraLastChargeTime:
    if (AVal == nullptr)
      return FAILURE;
    return (Text == nullptr) ? SUCCESS : __ReadLong(AVal, Format, 0, LONG_MAX, &R->LastChargeTime);
  case kraSysJobID:
  case kraSysJobTemplate:
    if (AVal == nullptr)
      return FAILURE;
    if (Text == nullptr)
      return SUCCESS;
    return __SetString((A == kraSysJobID) ? &R->SysJobID : &R->SysJobTemplate, Text);
  case kraName:
    return __SetName(R->Name, sizeof(R->Name), nullptr, Text);
  case kraSpecName:
    return __SetName(nullptr, 0, &R->SpecName, Text);
  case kraMessages: {
    if (AVal == nullptr)
      return FAILURE;
    if (Format != kdfOther)
      return SUCCESS;
    const kmb_t *M = reinterpret_cast<const kmb_t *>(AVal);
    return KMBAdd(&R->MB, M->Data, M->Owner, M->Type, M->ExpireTime, M->Priority, nullptr);
  }
  case kraOwner:
    return (Format == kdfString) ? __SetOwner(R, Text, Src) : FAILURE;
  case kraPartition: {
    if (AVal == nullptr)
      return FAILURE;
    // Only the partition's index is kept, whether it comes by pointer or by name; "ALL" is stored
    // as -1.
    if (Text == nullptr) {
      R->PtIndex = reinterpret_cast<const kpar_t *>(AVal)->Index;
      return SUCCESS;
    }
    if (strcmp(Text, "ALL") == 0) {
      R->PtIndex = -1;
      return SUCCESS;
    }
    kpar_t *P = nullptr;
    if (KParFind(Text, &P) == FAILURE || P == nullptr)
      return FAILURE;
    R->PtIndex = P->Index;
    return SUCCESS;
  }
  case kraProfile: {
    krsv_t *P = nullptr;
    // The stored name is the one the profile itself carries. An unknown profile leaves the field
    // as it was and still returns success.
    if (Text != nullptr && KRsvProfileFind(Text, &P) == SUCCESS && P != nullptr)
      __SetString(&R->Profile, P->Name);
    return SUCCESS;
  }
  case kraReqArch:
  case kraReqOS: {
    int *Field = (A == kraReqArch) ? &R->ReqArch : &R->ReqOS;
    if (Format == kdfInt && AVal != nullptr) {
      *Field = *reinterpret_cast<int *>(AVal);
      return SUCCESS;
    }
    if (A == kraReqArch && AVal == nullptr)
      return FAILURE;
    *Field = KUMAGetIndex((A == kraReqArch) ? keArch : keOpsys, Text, kAdd);
    return SUCCESS;
  }
  case kraReqFeatureList: {
    // A bitmap replaces the requested features, while text below is merged into those already
    // there.
    if (Format == kdfOther) {
      if (AVal == nullptr)
        return FAILURE;
      bmcopy(&R->ReqFBM, reinterpret_cast<const kbitmap_t *>(AVal));
      return SUCCESS;
    }
    if (Text == nullptr)
      return FAILURE;
    // One bar anywhere in the text switches the whole set to OR. Text without a bar leaves the
    // mode as it was, so an earlier OR stays.
    if (strchr(Text, '|') != nullptr)
      R->ReqFMode = kclOR;
    kbitmap_t Read;
    int RC = KNodeFeaturesFromString(Text, (Mode == kVerify) ? kVerify : kAdd, &Read);
    bmor(&R->ReqFBM, &Read);
    return RC;
  }
  case kraReqFeatureMode:
    if (Format == kdfInt && AVal != nullptr) {
      int V = *reinterpret_cast<int *>(AVal);
      if (V < kclAND || V > kclNOT)
        return FAILURE;
      R->ReqFMode = static_cast<KCLogicEnum>(V);
      return SUCCESS;
    }
    R->ReqFMode = static_cast<KCLogicEnum>(KUGetIndex(Text, KRsvCLogic, FALSE, 0));
    return SUCCESS;
  case kraResources:
    return __SetResources(R, AVal, Format, Src);
  case kraSubType: {
    if (AVal == nullptr)
      return FAILURE;
    int V = 0;
    if (Text == nullptr) {
      V = *reinterpret_cast<int *>(AVal);
    } else if (isdigit(static_cast<unsigned char>(Text[0]))) {
      int64_t L = 0;
      if (KUParseInt64(Text, 0, 0, krsubLAST - 1, &L, nullptr, nullptr) != kunOK)
        return FAILURE;
      V = static_cast<int>(L);
    } else {
      // The two name tables are tried in turn. A name found in neither leaves 0, which passes the
      // range test below.
      V = KUGetIndexCI(Text, KRsvSubType, FALSE, 0);
      if (V == 0)
        V = KUGetIndexCI(Text, KRsvSSubType, FALSE, 0);
    }
    // Numbers given as text were already bounded by the parser; this test is for the typed int,
    // which is read unchecked.
    if (V < 0 || V >= krsubLAST)
      return FAILURE;
    R->SubType = static_cast<KRsvSubTypeEnum>(V);
    return SUCCESS;
  }
  case kraType: {
    if (AVal == nullptr)
      return FAILURE;
    int V = 0;
    if (Text == nullptr) {
      V = *reinterpret_cast<int *>(AVal);
    } else if (isdigit(static_cast<unsigned char>(Text[0]))) {
      int64_t L = 0;
      if (KUParseInt64(Text, 10, 0, krtLAST - 1, &L, nullptr, nullptr) != kunOK)
        return FAILURE;
      V = static_cast<int>(L);
    } else {
      V = KUGetIndex(Text, KRsvType, FALSE, 0);
    }
    if (V < 0 || V >= krtLAST)
      return FAILURE;
    R->Type = static_cast<KRsvTypeEnum>(V);
    return SUCCESS;
  }
  case kraReqTaskCount:
    return __SetReqTC(R, AVal, Format);
  case kraTrigger: {
    if (Text == nullptr)
      return FAILURE;
    if (Src.FromRequest) {
      // Triggers run programs: only an administrator may attach them from a request.
      kbitmap_t Levels;
      // The request must carry a name, the name must have administrator levels, and kcalAdmin1
      // must be among them; another level alone is not enough. The tests run in this order, so a
      // missing name is never looked up.
      if (Src.Requestor == nullptr || Src.Requestor[0] == '\0' ||
          KSchedDirAdminLevels(Src.Requestor, &Levels) == FAILURE ||
          !bmisset(&Levels, kcalAdmin1)) {
        KLOG(3, fSTRUCT, klWARNING, "trigger for reservation %s refused: %s is no administrator\n",
             R->Name, (Src.Requestor != nullptr) ? Src.Requestor : "");
        return FAILURE;
      }
    }
    char EMsg[KMAX_LINE] = "";
    return KTrigDirLoadString(&R->T, Text, true, false, kxoRsv, R->Name, nullptr, EMsg);
  }
  case kraVariables:
    return __SetVariables(R, Text, Mode);
  case kraVMUsagePolicy: {
    if (Text == nullptr)
      return SUCCESS;
    int V = KUGetIndexCI(Text, KVMUsagePolicy, FALSE, 0);
    R->VMUsagePolicy = static_cast<KVMUsagePolicyEnum>(V);
    if (V == 0)
      return FAILURE;
    if (V == kvmupPMOnly)
      KUFree(&R->VMTaskMap);
    return SUCCESS;
  }
  // An attribute without a case fails here, so a new enum value is refused until it is given one.
  default:
    return FAILURE;
  }
}

// For internal callers: credentials and owners that do not exist yet may be added, and triggers
// are attached without the administrator test.
int KRsvSetAttr(krsv_t *R, KRsvAttrEnum AIndex, void **AVal, KDataFormatEnum Format,
                KObjectSetModeEnum Mode)
{
  return __SetAttr(R, AIndex, AVal, Format, Mode, __rsvsrc_t{false, nullptr});
}

// For values from a user's request. Requestor is used only during the call; if it is null,
// triggers are refused and transactions are looked up under an empty name.
int KRsvSetAttrFromRequest(krsv_t *R, KRsvAttrEnum AIndex, void **AVal,
                           KDataFormatEnum Format, KObjectSetModeEnum Mode,
                           const char *Requestor)
{
  return __SetAttr(R, AIndex, AVal, Format, Mode, __rsvsrc_t{true, Requestor});
}
