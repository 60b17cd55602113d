// The SSS request vocabulary: keyword tables, request part helpers and response status.
#include "KS3.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "KLog.h"
#include "KMessages.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"

// Indexed by the kson values, so the strings must stand in the order of KS3ObjNameEnum. These are
// the element names written and looked up below: changing one changes the message format.
const char *KSON[] = {"[NONE]", "Body",  "Data",   "Envelope", "Get",    "Object", "Request",
                      "Response", "Set", "Status", "Where",    "Option", nullptr};

const char *KSAN[] = {"[NONE]", "action", "args",   "flags", "name", "object",
                      "op",     "option", "tid",    "value", nullptr};

const char *KS3Action[] = {"[NONE]", "Cancel", "Create", "Destroy", "Initialize", "List",
                           "Modify", "Notify", "Query",  "Start",   nullptr};

// The position is the meaning: each group of ten is padded with nulls so that, for example, entry
// 42 is "Authentication Failure" and entry 78 "Insufficient Funds". Adding a name means replacing
// a null; inserting one would shift all that follow. Entry 100 is the closing null.
const char *KS3CodeDecade[101] = {
  "Success", "Usage/Help Reply", "Status Reply", "Subscription Reply", "Registration Reply",
  nullptr, nullptr, nullptr, nullptr, nullptr,
  "General Warning", "Wire Protocol Warning", "Message Format Warning", "Security Warning",
  "Content or Action Warning", nullptr, nullptr, nullptr, nullptr, nullptr,
  "Wire Protocol Error", "Network Error", "Connection Failure", "Connection Timed Out",
  "Framing Failure", nullptr, nullptr, nullptr, nullptr, nullptr,
  "Message Format Error", "Syntax Error in Request", "Syntax Error in Response",
  "Pipelining Failure", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  "Security Error", "Negotiation Failure", "Authentication Failure", "Encryption Failure",
  "Authorization Failure", nullptr, nullptr, nullptr, nullptr, nullptr,
  "Event Management Error", "Subscription Failure", "Notification Failure", "Success",
  "Success", nullptr, nullptr, nullptr, nullptr, nullptr,
  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  "Server-side Application Error", "Not Supported by Server", "Internal Error at Server",
  "Resource Unavailable at Server", "Business Logic Error at Server", nullptr, nullptr,
  nullptr, "Insufficient Funds", nullptr,
  "Client-side Application Error", "Not Supported by Client", "Internal Error at Client",
  "Resource Unavailable at Client", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  "Miscellaneous Failure", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  nullptr, "Unknown Failure",
  nullptr};

// The extra one is the closing null. The asserts compare only counts, so two swapped strings would
// still compile.
static_assert(sizeof(KSON) / sizeof(KSON[0]) == ksonLAST + 1, "KSON must cover KS3ObjNameEnum");
static_assert(sizeof(KSAN) / sizeof(KSAN[0]) == ksanLAST + 1, "KSAN must cover KS3AttrNameEnum");
static_assert(sizeof(KS3Action) / sizeof(KS3Action[0]) == ks3aLAST + 1,
              "KS3Action must cover KS3ActionEnum");

// Codes from this value on report a failed request; below it success, warnings, partial
// and pending results.
static constexpr int __KS3FirstErrorCode = 200;

// Creates <EName name="Name">Value</EName> (no text for a null or empty Value), appends it
// to Parent when given and hands it back through CEP when given.
static int __KS3AddNamed(kxml_t *Parent, const char *EName, const char *Name,
                         const char *Value, kxml_t **CEP)
{
  // Callers make sure that Parent or CEP is given; with neither, nobody would hold the new
  // element.
  kxml_t *C = nullptr;
  if (KXMLCreateE(&C, EName) == FAILURE)
    return FAILURE;
  // Attaching to Parent comes last, so a failure in an earlier step can destroy C while no tree
  // refers to it.
  if (KXMLSetAttr(C, KSAN[ksanName], Name, kdfString) == FAILURE ||
      (Value != nullptr && KXMLSetVal(C, Value, kdfString) == FAILURE) ||
      (Parent != nullptr && KXMLAddE(Parent, C) == FAILURE)) {
    KXMLDestroyE(&C);
    return FAILURE;
  }
  // With a Parent this is a second pointer to an element of that tree; without one it is the only
  // handle, and the caller has to dispose of the element.
  if (CEP != nullptr)
    *CEP = C;
  return SUCCESS;
}

// CEP is emptied before the arguments are checked, so it is null after any FAILURE. A null Value
// is refused here, unlike in KS3AddSet.
int KS3AddWhere(kxml_t *Parent, const char *Name, const char *Value, kxml_t **CEP)
{
  if (CEP != nullptr)
    *CEP = nullptr;
  if (Parent == nullptr || Name == nullptr || Value == nullptr)
    return FAILURE;
  return __KS3AddNamed(Parent, KSON[ksonWhere], Name, Value, CEP);
}

int KS3AddOption(kxml_t *Parent, const char *Name, const char *Value, kxml_t **CEP)
{
  if (CEP != nullptr)
    *CEP = nullptr;
  if (Parent == nullptr || Name == nullptr || Value == nullptr)
    return FAILURE;
  return __KS3AddNamed(Parent, KSON[ksonOption], Name, Value, CEP);
}

// Like KS3AddOption, but the caller picks the element name, which is not checked against KSON.
int KS3AddChild(kxml_t *Parent, const char *EName, const char *Name, const char *Value,
                kxml_t **CEP)
{
  if (CEP != nullptr)
    *CEP = nullptr;
  if (Parent == nullptr || EName == nullptr || Name == nullptr || Value == nullptr)
    return FAILURE;
  return __KS3AddNamed(Parent, EName, Name, Value, CEP);
}

// Value may be null, which gives a Set with a name alone. Parent may be null too, provided CEP is
// there to receive the detached element.
int KS3AddSet(kxml_t *Parent, const char *Name, const char *Value, kxml_t **CEP)
{
  if (CEP != nullptr)
    *CEP = nullptr;
  if (Name == nullptr || (Parent == nullptr && CEP == nullptr))
    return FAILURE;
  return __KS3AddNamed(Parent, KSON[ksonSet], Name, Value, CEP);
}

int KS3AddGet(kxml_t *Parent, const char *Name, kxml_t **CEP)
{
  if (CEP != nullptr)
    *CEP = nullptr;
  if (Parent == nullptr || Name == nullptr)
    return FAILURE;
  return __KS3AddNamed(Parent, KSON[ksonGet], Name, nullptr, CEP);
}

// The object's name is stored as the element's text, not as a "name" attribute, because
// KS3GetObject reads it from there.
int KS3SetObject(kxml_t *Parent, const char *ObjName)
{
  if (Parent == nullptr || ObjName == nullptr)
    return FAILURE;
  return KXMLAddChild(Parent, KSON[ksonObject], ObjName, nullptr);
}

// Finds the next child named EName after the token and empties the outputs first.
static int __KS3GetNamed(const kxml_t *RE, const char *EName, kxml_t **CEP, int *CTok,
                         char *Name, int NameSize)
{
  if (CEP != nullptr)
    *CEP = nullptr;
  if (Name != nullptr && NameSize > 0)
    Name[0] = '\0';
  // CTok carries the position between calls: a caller passes the same token again to get the next
  // EName child, until FAILURE ends the loop.
  kxml_t *C = nullptr;
  if (RE == nullptr || KXMLGetChild(RE, EName, CTok, &C) == FAILURE)
    return FAILURE;
  // The result is not checked: a child without a name attribute still counts as found.
  if (Name != nullptr && NameSize > 0)
    KXMLGetAttr(C, KSAN[ksanName], nullptr, Name, NameSize);
  if (CEP != nullptr)
    *CEP = C;
  return SUCCESS;
}

static int __KS3GetNamedValue(const kxml_t *RE, const char *EName, kxml_t **CEP, int *CTok,
                              char *Name, int NameSize, char *Value, int ValueSize)
{
  // Value has to be emptied here, since __KS3GetNamed knows only CEP and Name; this way no output
  // keeps the text of the previous round when a loop ends.
  if (CEP != nullptr)
    *CEP = nullptr;
  if (Value != nullptr && ValueSize > 0)
    Value[0] = '\0';
  // A local pointer is used because the element's text is needed even when the caller passes no
  // CEP.
  kxml_t *C = nullptr;
  if (__KS3GetNamed(RE, EName, &C, CTok, Name, NameSize) == FAILURE)
    return FAILURE;
  // The copy is bounded by ValueSize. An element without text still gives SUCCESS with an empty
  // Value, so callers cannot tell it from an empty text.
  if (Value != nullptr && ValueSize > 0 && C->Val != nullptr)
    KUStrCpy(Value, C->Val, ValueSize);
  if (CEP != nullptr)
    *CEP = C;
  return SUCCESS;
}

int KS3GetWhere(const kxml_t *RE, kxml_t **CEP, int *CTok, char *Name, int NameSize,
                char *Value, int ValueSize)
{
  return __KS3GetNamedValue(RE, KSON[ksonWhere], CEP, CTok, Name, NameSize, Value, ValueSize);
}

int KS3GetOption(const kxml_t *RE, kxml_t **CEP, int *CTok, char *Name, int NameSize,
                 char *Value, int ValueSize)
{
  return __KS3GetNamedValue(RE, KSON[ksonOption], CEP, CTok, Name, NameSize, Value, ValueSize);
}

int KS3GetSet(const kxml_t *RE, kxml_t **CEP, int *CTok, char *Name, int NameSize,
              char *Value, int ValueSize)
{
  return __KS3GetNamedValue(RE, KSON[ksonSet], CEP, CTok, Name, NameSize, Value, ValueSize);
}

// The variant of KS3GetSet for values of any length: the string grows to fit, where the other is
// bound to the caller's buffer.
int KS3GetSetKString(const kxml_t *RE, kxml_t **CEP, int *CTok, char *Name, int NameSize,
                     std::string &Value)
{
  if (CEP != nullptr)
    *CEP = nullptr;
  Value.clear();
  kxml_t *C = nullptr;
  if (__KS3GetNamed(RE, KSON[ksonSet], &C, CTok, Name, NameSize) == FAILURE)
    return FAILURE;
  if (C->Val != nullptr)
    Value = C->Val;
  if (CEP != nullptr)
    *CEP = C;
  return SUCCESS;
}

// ObjName carries no size, so it must have room for KMAX_NAME bytes. With a null ObjName the call
// just tells whether an object with text is present.
int KS3GetObject(const kxml_t *RE, char *ObjName)
{
  if (ObjName != nullptr)
    ObjName[0] = '\0';
  kxml_t *C = nullptr;
  if (RE == nullptr || KXMLGetChildCI(RE, KSON[ksonObject], nullptr, &C) == FAILURE ||
      C->Val == nullptr)
    return FAILURE;
  if (ObjName != nullptr)
    KUStrCpy(ObjName, C->Val, KMAX_NAME);
  return SUCCESS;
}

// Builds Status with the children Value, Code and, if there is one, Message, the names
// KS3CheckStatus looks for. Either Parent or SEP must be given, as the element needs a holder.
int KS3SetStatus(kxml_t *Parent, kxml_t **SEP, const char *Value, int Code, const char *Msg)
{
  if (SEP != nullptr)
    *SEP = nullptr;
  if (Value == nullptr || Value[0] == '\0' || (Parent == nullptr && SEP == nullptr))
    return FAILURE;
  kxml_t *S = nullptr;
  if (KXMLCreateE(&S, KSON[ksonStatus]) == FAILURE)
    return FAILURE;
  // Always three digits, also for codes outside 0..999.
  char CodeText[8];
  // The remainder keeps the sign of Code, hence the added 1000 and second remainder: -5 gives -5,
  // then 995, written "995"; 1200 gives "200" and 7 gives "007".
  snprintf(CodeText, sizeof(CodeText), "%03d", ((Code % 1000) + 1000) % 1000);
  // Parent is joined last, so S can be destroyed on failure without leaving a dangling child
  // behind.
  if (KXMLAddChild(S, "Value", Value, nullptr) == FAILURE ||
      KXMLAddChild(S, "Code", CodeText, nullptr) == FAILURE ||
      (Msg != nullptr && Msg[0] != '\0' && KXMLAddChild(S, "Message", Msg, nullptr) == FAILURE) ||
      (Parent != nullptr && KXMLAddE(Parent, S) == FAILURE)) {
    KXMLDestroyE(&S);
    return FAILURE;
  }
  if (SEP != nullptr)
    *SEP = S;
  return SUCCESS;
}

// Sets the code and, unless a message is already there, the message.
static int __KS3StatusFail(int *SC, int Code, char *EMsg, const char *Msg)
{
  // A negative Code means "leave *SC alone"; KS3CheckStatus passes -1 once it has stored the
  // received code.
  if (SC != nullptr && Code >= 0)
    *SC = Code;
  if (EMsg != nullptr && EMsg[0] == '\0')
    KUStrCpy(EMsg, Msg, KMAX_LINE);
  return FAILURE;
}

// E is the element that holds the Status, such as a Response. SC and EMsg may each be null, but
// EMsg otherwise needs KMAX_LINE bytes. SUCCESS requires a Status with a Code below
// __KS3FirstErrorCode and a Value other than "Failure".
int KS3CheckStatus(const kxml_t *E, int *SC, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (E == nullptr)
    return __KS3StatusFail(SC, ksfEGMisc, EMsg, "internal error");
  if (SC != nullptr)
    *SC = ksfENone;

  kxml_t *S = nullptr;
  if (KXMLGetChildCI(E, KSON[ksonStatus], nullptr, &S) == FAILURE) {
    KLOGEVENT(KWM_MISSING_STATUS_ELEMENT);
    return __KS3StatusFail(SC, ksfEGMessage, EMsg, "no status");
  }

  // The message is read before the code and value are checked, because __KS3StatusFail does not
  // overwrite it: a status with Message "disk full" but no Code reports "disk full", not "no
  // status code".
  kxml_t *C = nullptr;
  if (KXMLGetChildCI(S, "Message", nullptr, &C) == SUCCESS && C->Val != nullptr) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, C->Val, KMAX_LINE);
  } else {
    KLOG(7, fS3, klTRACE3, "cannot locate optional status 'message' element\n");
  }

  if (KXMLGetChildCI(S, "Code", nullptr, &C) == FAILURE || C->Val == nullptr) {
    KLOGEVENT(KWM_MISSING_STATUS_CODE);
    return __KS3StatusFail(SC, ksfEGMessage, EMsg, "no status code");
  }
  // Stored before Value is examined, so the caller sees the sender's code whatever the verdict.
  long Code = strtol(C->Val, nullptr, 10);
  if (SC != nullptr)
    *SC = static_cast<int>(Code);

  if (KXMLGetChildCI(S, "Value", nullptr, &C) == FAILURE) {
    KLOGEVENT(KWM_MISSING_STATUS_VALUE);
    return __KS3StatusFail(SC, -1, EMsg, "no status value");
  }
  // Either sign of failure is enough: "Success" with code 250 fails, and so does "Failure" in any
  // case with code 000, while "Success" with 110 passes as a warning. A Value element without text
  // counts as a failure.
  bool ValueFails = (C->Val == nullptr || strcasecmp(C->Val, "Failure") == 0);
  if (!ValueFails && Code < __KS3FirstErrorCode)
    return SUCCESS;

  // C still points at the Value element here. EMsg stays empty if the sender gave no message, so a
  // caller must go by the return value and not by the text.
  if (C->Val != nullptr)
    KLOG(3, fS3, klTRACE1, "S3 status element reports request status - %s\n", C->Val);
  else
    KLOG(3, fS3, klTRACE1, "S3 status element reports request failed\n");
  return FAILURE;
}

// Any value without a case of its own, kscNoError included, becomes ksfUnknownError. The return
// value therefore tells only whether Target was given, not whether a specific match existed.
int KSCToKSC(KStatusCodeEnum SC, long *Target)
{
  if (Target == nullptr)
    return FAILURE;
  switch (SC) {
  case kscBadParam:
    *Target = ksfEGSInternal;
    break;
  case kscNoAuth:
    *Target = ksfEGSMapping;
    break;
  case kscSysFailure:
    *Target = ksfEGServer;
    break;
  case kscBadRequest:
    *Target = ksfEGServerBus;
    break;
  default:
    *Target = ksfUnknownError;
    break;
  }
  return SUCCESS;
}

// Never returns null, so the result can go straight into a format; it is a constant text and must
// not be freed. For example, 42 gives "Authentication Failure", while 65, a null entry, and 0,
// outside the accepted range, give "Unknown Failure".
const char *KS3DecadeName(int Decade)
{
  if (Decade < 1 || Decade > 99 || KS3CodeDecade[Decade] == nullptr)
    return "Unknown Failure";
  return KS3CodeDecade[Decade];
}
