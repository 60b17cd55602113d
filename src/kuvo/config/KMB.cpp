// Message lists of objects: adding with labels and de-duplication, lookup, removal, purge,
// copies, and the text and XML forms.
#include "KMB.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KLog.h"
#include "KString.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

const char *KMBType[] = {"[NONE]", "annotation", "amwait", "hold", "other", "pendingactionerror",
                         "db",     nullptr};

const char *KMBAttr[] = {"[NONE]", "COUNT", "CTIME",    "DATA", "EXPIRETIME", "LABEL",
                         "OWNER",  "PRIORITY", "SOURCE", "TYPE", nullptr};

static_assert(sizeof(KMBType) / sizeof(KMBType[0]) == kmbtLAST + 1, "KMBType covers KMBTypeEnum");
static_assert(sizeof(KMBAttr) / sizeof(KMBAttr[0]) == kmbaLAST + 1, "KMBAttr covers KMBAttrEnum");

// Replaces *Field with a copy of Text (null for null or empty Text). The old text stays when
// the copy cannot be made, so a failed update never loses a message's text.
static int __KMBSetText(char **Field, const char *Text)
{
  if (Text == nullptr || Text[0] == '\0') {
    KUFree(Field);
    return SUCCESS;
  }
  if (*Field != nullptr && strcmp(*Field, Text) == 0)
    return SUCCESS;
  char *Copy = nullptr;
  if (KUStrDup(&Copy, Text) == FAILURE)
    return FAILURE;
  KUFree(Field);
  *Field = Copy;
  return SUCCESS;
}

// The first message whose text equals Data exactly; messages without text never match.
static int __KMBFindMessage(kmb_t *MB, const char *Data, kmb_t **MP)
{
  *MP = nullptr;
  for (kmb_t *M = MB; M != nullptr; M = M->Next) {
    if (M->Data != nullptr && strcmp(M->Data, Data) == 0) {
      *MP = M;
      return SUCCESS;
    }
  }
  return FAILURE;
}

// Splits Text in place into label and message: when a colon comes before any white space,
// *Label points at the text before it (possibly empty) and the returned pointer after it.
static char *__KMBSplitLabel(char *Text, char **Label)
{
  *Label = nullptr;
  for (char *C = Text; *C != '\0'; C++) {
    if (isspace((unsigned char)*C))
      return Text;
    if (*C == ':') {
      *C = '\0';
      *Label = Text;
      return C + 1;
    }
  }
  return Text;
}

// KSchedReset's release of the scheduler's message list.
static void __KMBReleaseSched(ksched_t *S)
{
  KMBFree(&S->MB, TRUE);
}

int KMBAdd(kmb_t **MBP, const char *Data, const char *Owner, KMBTypeEnum Type, long ExpireTime,
           int Priority, kmb_t **MP)
{
  // Every message list entry is made here, so here the scheduler's list is first filled.
  static const bool ReleaseAdded = (KSchedAddRelease(__KMBReleaseSched) == SUCCESS);
  (void)ReleaseAdded;
  if (MP != nullptr)
    *MP = nullptr;
  if (MBP == nullptr || Data == nullptr || Data[0] == '\0')
    return FAILURE;

  char Work[KMB_TEXT_SIZE];
  KUStrCpy(Work, Data, sizeof(Work)); // a longer text is kept cut
  KUStrReplaceChar(Work, '"', '\'', FALSE);

  char *Label = nullptr;
  char *Text = __KMBSplitLabel(Work, &Label);
  if (Label != nullptr && Label[0] == '\0') {
    // An empty label names nothing; what follows the colon is the message.
    Label = nullptr;
    if (Text[0] == '\0')
      return FAILURE;
  }

  kmb_t *M = nullptr;
  int Index = -1;
  if (Label != nullptr && KMBGetIndex(*MBP, Label, nullptr, kmbtNONE, &Index, &M) == SUCCESS) {
    if (Text[0] == '\0')
      return KMBRemove(Index, MBP); // "label:" alone removes the labelled message
    if (__KMBSetText(&M->Data, Text) == FAILURE)
      return FAILURE;
  } else if (Text[0] == '\0' || __KMBFindMessage(*MBP, Text, &M) == FAILURE) {
    kmb_t *New = (kmb_t *)kucalloc(__FILE__, __LINE__, 1, sizeof(kmb_t));
    if (New == nullptr)
      return FAILURE;
    if (__KMBSetText(&New->Data, Text) == FAILURE || __KMBSetText(&New->Label, Label) == FAILURE) {
      KMBFree(&New, FALSE);
      return FAILURE;
    }
    kmb_t **Tail = nullptr;
    KMBGetTail(MBP, &Tail);
    *Tail = New;
    M = New;
  }

  // An owner that cannot be copied keeps the old one: the message itself is recorded.
  if (Owner != nullptr && Owner[0] != '\0')
    __KMBSetText(&M->Owner, Owner);
  M->Count++;
  M->ExpireTime = (ExpireTime > 0) ? ExpireTime : KSched.Time + KMB_LIFETIME;
  M->Priority = Priority;
  M->Type = Type;
  M->CTime = KSched.Time;

  if (MP != nullptr)
    *MP = M;
  return SUCCESS;
}

int KMBRemove(int Index, kmb_t **MBP)
{
  if (MBP == nullptr || Index < 0)
    return FAILURE;
  kmb_t **Link = MBP;
  for (int I = 0; *Link != nullptr && I < Index; I++)
    Link = &(*Link)->Next;
  if (*Link == nullptr)
    return FAILURE;
  kmb_t *M = *Link;
  *Link = M->Next;
  KMBFree(&M, FALSE);
  return SUCCESS;
}

int KMBRemoveMessage(kmb_t **MBP, const char *Data, KMBTypeEnum Type)
{
  if (MBP == nullptr)
    return SUCCESS;
  kmb_t **Link = MBP;
  while (*Link != nullptr) {
    kmb_t *M = *Link;
    if (Data != nullptr) {
      if (M->Data != nullptr && strcasecmp(M->Data, Data) == 0) {
        *Link = M->Next;
        KMBFree(&M, FALSE);
        return SUCCESS;
      }
    } else if (Type != kmbtNONE && M->Type == Type) {
      *Link = M->Next;
      KMBFree(&M, FALSE);
      continue;
    }
    Link = &M->Next;
  }
  return SUCCESS;
}

int KMBGetIndex(kmb_t *MB, const char *Label, const char *Data, KMBTypeEnum Type, int *Index,
                kmb_t **MP)
{
  if (Index != nullptr)
    *Index = -1;
  if (MP != nullptr)
    *MP = nullptr;
  bool HasLabel = !KUStrIsEmpty(Label);
  bool HasData = !KUStrIsEmpty(Data);
  if (MB == nullptr || (!HasLabel && !HasData && Type == kmbtNONE))
    return FAILURE;

  int I = 0;
  for (kmb_t *M = MB; M != nullptr; M = M->Next, I++) {
    bool Match = (HasLabel && M->Label != nullptr && strcasecmp(M->Label, Label) == 0) ||
                 (HasData && M->Data != nullptr && strcasecmp(M->Data, Data) == 0) ||
                 (Type != kmbtNONE && M->Type == Type);
    if (!Match)
      continue;
    if (Index != nullptr)
      *Index = I;
    if (MP != nullptr)
      *MP = M;
    return SUCCESS;
  }
  return FAILURE;
}

int KMBGetTail(kmb_t **MBP, kmb_t ***Tail)
{
  if (MBP == nullptr || Tail == nullptr)
    return FAILURE;
  kmb_t **Link = MBP;
  while (*Link != nullptr)
    Link = &(*Link)->Next;
  *Tail = Link;
  return SUCCESS;
}

int KMBPurge(kmb_t **MBP, const char *Data, int MinPriority, long Now)
{
  if (MBP == nullptr)
    return SUCCESS;
  kmb_t **Link = MBP;
  while (*Link != nullptr) {
    kmb_t *M = *Link;
    bool Purge = (Data != nullptr && M->Data != nullptr && strcmp(M->Data, Data) == 0) ||
                 M->ExpireTime <= Now || (MinPriority >= 0 && M->Priority <= MinPriority);
    if (!Purge) {
      Link = &M->Next;
      continue;
    }
    KLOG(3, fSTRUCT, klTRACE1, "purging message '%s'\n", (M->Data != nullptr) ? M->Data : "");
    *Link = M->Next;
    KMBFree(&M, FALSE);
  }
  return SUCCESS;
}

int KMBFree(kmb_t **MBP, kbool_t FreeAll)
{
  if (MBP == nullptr)
    return SUCCESS;
  kmb_t *M = *MBP;
  while (M != nullptr) {
    kmb_t *Next = M->Next;
    KUFree(&M->Data);
    KUFree(&M->Label);
    KUFree(&M->Owner);
    KUFree(&M->Source);
    KUFree(&M);
    if (FreeAll != TRUE)
      break;
    M = Next;
  }
  *MBP = nullptr;
  return SUCCESS;
}

int KMBCopyAll(kmb_t **Dst, const kmb_t *Src)
{
  if (Dst == nullptr)
    return FAILURE;
  for (const kmb_t *S = Src; S != nullptr; S = S->Next) {
    if (S->Data == nullptr)
      continue;
    kmb_t *M = nullptr;
    if (KMBAdd(Dst, S->Data, S->Owner, S->Type, S->ExpireTime, S->Priority, &M) == FAILURE ||
        M == nullptr)
      continue;
    M->Count = S->Count;
    M->IsPrivate = S->IsPrivate;
    M->CTime = S->CTime;
    if (S->Label != nullptr)
      __KMBSetText(&M->Label, S->Label);
    if (S->Source != nullptr)
      __KMBSetText(&M->Source, S->Source);
  }
  return SUCCESS;
}

int KMBSetAttr(kmb_t *M, KMBAttrEnum AIndex, const void *Value)
{
  if (M == nullptr)
    return FAILURE;
  switch (AIndex) {
  case kmbaCount:
    if (Value == nullptr)
      return FAILURE;
    M->Count = *static_cast<const int *>(Value);
    return SUCCESS;
  case kmbaSource:
    return __KMBSetText(&M->Source, static_cast<const char *>(Value));
  case kmbaLabel:
    return SUCCESS;
  default:
    return FAILURE;
  }
}

// -- text form

// The per-thread output buffer of KMBPrintMessages.
static char *__KMBOutBuffer()
{
  // Grown on a thread's first use: a thread-local array would be zeroed at every thread's
  // (and every program's) start.
  static thread_local std::vector<char> Buf;
  if (Buf.empty())
    Buf.resize(KMAX_BUFFER);
  return Buf.data();
}

// The text form of KMBPrintMessages into Buf (BufSize bytes).
static char *__KMBPrintText(kmb_t *MB, kbool_t Verbose, int MinPriority, char *Buf, int BufSize)
{
  char *BPtr = nullptr;
  int BSpace = 0;
  KUSNInit(&BPtr, &BSpace, Buf, BufSize);

  if (MB == nullptr) {
    if (Verbose == TRUE)
      KUSNPrintF(&BPtr, &BSpace, "%-7s %10s %10s %8.8s %4.4s %3.3s %s\n", "Label", "CreateTime",
                 "ExpireTime", "Owner", "Prio", "Num", "Message");
    return Buf;
  }

  int Shown = 0;
  for (kmb_t *M = MB; M != nullptr; M = M->Next) {
    if (M->Priority < MinPriority)
      continue;
    char Tag[KMAX_NAME + 1];
    if (M->Label != nullptr)
      KUStrCpy(Tag, M->Label, sizeof(Tag));
    else
      snprintf(Tag, sizeof(Tag), "%d", Shown);
    Shown++;

    const char *Text = (M->Data != nullptr) ? M->Data : "-";
    if (Verbose == TRUE) {
      char CTime[KMAX_NAME];
      char ETime[KMAX_NAME];
      KULToTString(M->CTime - KSched.Time, CTime);
      KULToTString(M->ExpireTime - KSched.Time, ETime);
      KUSNPrintF(&BPtr, &BSpace, "%-8.8s %10s %10s %8.8s %4d %3d %s\n", Tag, CTime, ETime,
                 (M->Owner != nullptr) ? M->Owner : "N/A", M->Priority, M->Count, Text);
    } else if (M->Source != nullptr) {
      KUSNPrintF(&BPtr, &BSpace, "Message[%.8s] (from %s) %s\n", Tag, M->Source, Text);
    } else {
      KUSNPrintF(&BPtr, &BSpace, "Message[%.8s] %s\n", Tag, Text);
    }
    if (BSpace <= 0)
      break; // the buffer is full: the rest would be cut anyway
  }
  return Buf;
}

// -- XML forms

#define KMB_AVP_SIZE 4096 // bytes of the XML text and of its packed form in the AVP form

// The "message" element of M; Index is the number of messages emitted before it. Null when
// the element cannot be made.
static kxml_t *__KMBToXML(const kmb_t *M, int Index)
{
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "message") == FAILURE)
    return nullptr;
  KXMLSetAttr(E, "index", &Index, kdfInt);
  KXMLSetAttr(E, KMBAttr[kmbaCTime], &M->CTime, kdfLong);
  if (M->Owner != nullptr)
    KXMLSetAttr(E, KMBAttr[kmbaOwner], M->Owner, kdfString);
  KXMLSetAttr(E, KMBAttr[kmbaPriority], &M->Priority, kdfInt);
  KXMLSetAttr(E, KMBAttr[kmbaCount], &M->Count, kdfInt);
  KXMLSetAttr(E, KMBAttr[kmbaExpireTime], &M->ExpireTime, kdfLong);
  KXMLSetAttr(E, KMBAttr[kmbaType], KMBType[(M->Type > kmbtNONE && M->Type < kmbtLAST) ? M->Type : 0],
              kdfString);
  // Line breaks stay: the XML text carries them escaped inside the attribute value, so the
  // element is still one line and the reader gets the message back as it was.
  if (M->Data != nullptr)
    KXMLSetAttr(E, KMBAttr[kmbaData], M->Data, kdfString);
  if (M->Label != nullptr)
    KXMLSetAttr(E, KMBAttr[kmbaLabel], M->Label, kdfString);
  return E;
}

// The XML forms of KMBPrintMessages.
static char *__KMBPrintXML(kmb_t *MB, KFormatModeEnum Format, int MinPriority, void *Buf)
{
  // The AVP form writes to the per-thread buffer: it needs no Buf.
  if ((Format == kfmXML && Buf == nullptr) || MB == nullptr)
    return nullptr;

  kxml_t *Parent = static_cast<kxml_t *>(Buf);
  kxml_t *Data = nullptr;
  if (Format == kfmAVP) {
    if (KXMLCreateE(&Data, "Data") == FAILURE)
      return nullptr;
    Parent = Data;
  }

  int Emitted = 0;
  for (const kmb_t *M = MB; M != nullptr; M = M->Next) {
    if (M->Priority < MinPriority)
      continue;
    kxml_t *E = __KMBToXML(M, Emitted);
    if (E == nullptr || KXMLAddE(Parent, E) == FAILURE) {
      KXMLDestroyE(&E);
      continue;
    }
    Emitted++;
  }

  if (Format == kfmXML)
    return static_cast<char *>(Buf);

  char Text[KMB_AVP_SIZE];
  char *Out = __KMBOutBuffer();
  KXMLToString(Data, Text, sizeof(Text), nullptr, TRUE, FALSE);
  KUStringPack(Text, Out, KMB_AVP_SIZE);
  KXMLDestroyE(&Data);
  return Out;
}

char *KMBPrintMessages(kmb_t *MB, KFormatModeEnum Format, kbool_t Verbose, int MinPriority,
                       void *Buf, int BufSize)
{
  if (Format == kfmXML || Format == kfmAVP)
    return __KMBPrintXML(MB, Format, MinPriority, Buf);

  if (Buf == nullptr || BufSize <= 0)
    return __KMBPrintText(MB, Verbose, MinPriority, __KMBOutBuffer(), KMAX_BUFFER);
  return __KMBPrintText(MB, Verbose, MinPriority, static_cast<char *>(Buf), BufSize);
}

// Reads attribute A's text Val as a whole number from Min to Max into *Out. A value that is
// not one, or is out of range, is refused with a warning and the attribute's default holds,
// so a damaged checkpoint loses no message and no number is wrapped or cut.
static bool __KMBNumber(KMBAttrEnum A, const char *Val, int64_t Min, int64_t Max, int64_t *Out)
{
  char EMsg[KMAX_LINE];
  if (KUParseInt64(Val, 10, Min, Max, Out, nullptr, EMsg) == kunOK)
    return true;
  KLOG(3, fSTRUCT, klWARNING, "message attribute %s ignored - %s\n", KMBAttr[A], EMsg);
  return false;
}

// Adds the messages of E's "message" children (see KMBFromXML); SOURCE only with ReadSource.
static int __KMBFromXML(kmb_t **MBP, const kxml_t *E, bool ReadSource)
{
  kxml_t *C = nullptr;
  int CTok = -1;
  while (KXMLGetChild(E, "message", &CTok, &C) == SUCCESS) {
    char Val[KMB_FIELD_SIZE];
    int Count = 1;
    int Priority = 1;
    long Expire = KSched.Time + KMB_LIFETIME;
    int64_t N = 0;
    if (KXMLGetAttr(C, KMBAttr[kmbaCount], nullptr, Val, sizeof(Val)) == SUCCESS &&
        __KMBNumber(kmbaCount, Val, INT_MIN, INT_MAX, &N))
      Count = static_cast<int>(N);
    if (KXMLGetAttr(C, KMBAttr[kmbaPriority], nullptr, Val, sizeof(Val)) == SUCCESS &&
        __KMBNumber(kmbaPriority, Val, INT_MIN, INT_MAX, &N))
      Priority = static_cast<int>(N);
    KMBTypeEnum Type = kmbtNONE;
    if (KXMLGetAttr(C, KMBAttr[kmbaType], nullptr, Val, sizeof(Val)) == SUCCESS)
      Type = (KMBTypeEnum)KUGetIndexCI(Val, KMBType, FALSE, kmbtNONE);
    if (KXMLGetAttr(C, KMBAttr[kmbaExpireTime], nullptr, Val, sizeof(Val)) == SUCCESS &&
        __KMBNumber(kmbaExpireTime, Val, LONG_MIN, LONG_MAX, &N))
      Expire = static_cast<long>(N);

    // A message saved without an owner comes back without one (displays show "N/A" for it).
    char Owner[KMB_FIELD_SIZE] = "";
    char Label[KMB_FIELD_SIZE] = "";
    char Source[KMB_FIELD_SIZE] = "";
    if (KXMLGetAttr(C, KMBAttr[kmbaOwner], nullptr, Val, sizeof(Val)) == SUCCESS)
      KUStrCpy(Owner, Val, sizeof(Owner));
    KXMLGetAttr(C, KMBAttr[kmbaLabel], nullptr, Label, sizeof(Label));
    if (ReadSource)
      KXMLGetAttr(C, KMBAttr[kmbaSource], nullptr, Source, sizeof(Source));

    char Data[KMB_TEXT_SIZE];
    if (KXMLGetAttr(C, KMBAttr[kmbaData], nullptr, Data, sizeof(Data)) == FAILURE)
      return FAILURE;
    KUStrReplaceChar(Data, '\a', '\n', FALSE);

    kmb_t *M = nullptr;
    if (KMBAdd(MBP, Data, Owner, Type, Expire, Priority, &M) == FAILURE || M == nullptr)
      continue;
    if (Count > 1)
      KMBSetAttr(M, kmbaCount, &Count);
    if (Source[0] != '\0')
      KMBSetAttr(M, kmbaSource, Source);
    if (Label[0] != '\0')
      __KMBSetText(&M->Label, Label);
    // The creation time comes back too, so a restart shows the message as it was made.
    if (KXMLGetAttr(C, KMBAttr[kmbaCTime], nullptr, Val, sizeof(Val)) == SUCCESS &&
        __KMBNumber(kmbaCTime, Val, 1, LONG_MAX, &N))
      M->CTime = static_cast<long>(N);
  }
  return SUCCESS;
}

int KMBFromXML(kmb_t **MBP, const kxml_t *E)
{
  if (MBP == nullptr || E == nullptr)
    return FAILURE;
  return __KMBFromXML(MBP, E, true);
}

int KMBFromString(const char *XML, kmb_t **MBP)
{
  if (XML == nullptr || MBP == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLFromString(&E, XML) == FAILURE)
    return FAILURE;
  int RC = __KMBFromXML(MBP, E, false);
  KXMLDestroyE(&E);
  return RC;
}
