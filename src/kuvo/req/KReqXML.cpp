// Requested node attributes and the requirement XML element (include/KReqXML.h).
#include "KReqXML.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <strings.h>

#include "KLog.h"
#include "KMessages.h"
#include "KReqAttr.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTok.h"
#include "KXML.h"
#include "KXMLTag.h"
#include "kuvo-const.h"

// Converts requested attribute rules between a rule vector, a one-line text and XML, and whole
// requirements to and from XML. Both rule readers bring comparisons to one form through
// __StringCmp and store each rule through KReqAttrVectorCRUD, so adding, replacing and removing
// work alike for either source. The element writer and the tag writer share __ReqAttrs, which
// picks and renders the attributes. KReqFromXML applies the plain attributes first, then settles
// the node counts and reads the rules last.
#define KREQATTR_MAXNAME 64   // bytes for a rule's name (63 characters)
#define KREQATTR_MAXVALUE 257 // bytes for a rule's value (256 characters)

static void __Msg(char *EMsg, const std::string &Text)
{
  // The copy is bounded by KMAX_LINE, so a caller's message buffer must be at least that long.
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text.c_str(), KMAX_LINE);
}

static const char *__ModeName(KObjectSetModeEnum Mode)
{
  return (Mode >= kNONE2 && Mode < kLAST2) ? KObjOpType[Mode] : "?";
}

// Removes every rule named Name; the vector is left as it was when memory runs out.
static void __RemoveNamed(std::vector<RequestedAttribute_t> *V, const std::string &Name)
{
  std::vector<RequestedAttribute_t> Kept;
  Kept.reserve(V->size());
  for (const RequestedAttribute_t &R : *V)
    if (R.Name != Name)
      Kept.push_back(R);
  V->swap(Kept);
}

// Applies one rule to V. kAdd refuses only a rule equal to A, so several rules may share a name.
// kSet replaces all rules of that name with A, and kDecr removes them by name alone, succeeding
// even when there are none. An unsupported mode or lack of memory gives FAILURE with V unchanged.
int KReqAttrVectorCRUD(std::vector<RequestedAttribute_t> *V, const RequestedAttribute_t &A,
                       KObjectSetModeEnum Mode, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (V == nullptr)
    return FAILURE;
  const char *Verb = (Mode == kAdd) ? "add" : (Mode == kSet) ? "set" : "remove";
  try {
    switch (Mode) {
      case kAdd:
        for (const RequestedAttribute_t &R : *V) {
          if (R == A) {
            KLOGEVENT(KWM_REQ_ATTR_ALREADY_SET, A.Name.c_str(), __ModeName(Mode));
            __Msg(EMsg, "ReqAttr (" + A.Name + ") already exists.");
            return FAILURE;
          }
        }
        V->push_back(A);
        return SUCCESS;
      case kSet: {
        // Built aside, so a failure leaves the old rules in place.
        std::vector<RequestedAttribute_t> New = *V;
        __RemoveNamed(&New, A.Name);
        New.push_back(A);
        V->swap(New);
        return SUCCESS;
      }
      case kDecr:
        __RemoveNamed(V, A.Name);
        return SUCCESS;
      default:
        __Msg(EMsg, std::string("Operation (") + __ModeName(Mode) + ") not supported on reqattrs");
        KLOGEVENT(KWM_REQATTR_UNSUPPORTED_OPERATION, __ModeName(Mode));
        return FAILURE;
    }
  } catch (const std::bad_alloc &) {
    __Msg(EMsg, std::string("Failed to ") + Verb + " reqattr (" + A.Name + ") " + strerror(ENOMEM));
    return FAILURE;
  }
}

// Equality and inequality of rules compare texts.
static unsigned char __StringCmp(int Cmp)
{
  // "=" and "==" are stored as the same text comparison, so the duplicate test of kAdd sees "a=1"
  // and "a==1" as one rule. Ordering comparisons pass through unchanged.
  if (Cmp == kcmpEQ || Cmp == kcmpEQ2)
    return kcmpSEQ;
  if (Cmp == kcmpNE || Cmp == kcmpNE2)
    return kcmpSNE;
  return (unsigned char)Cmp;
}

// Reads entries of the form affinity:name, comparison, value, separated by "," or "+". Entries
// that do not parse are skipped. When the vector refuses a rule, reading stops with FAILURE and
// the rules already applied stay.
int KReqAttrFromString(std::vector<RequestedAttribute_t> *V, const char *Text,
                       KObjectSetModeEnum Mode, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (V == nullptr || Text == nullptr || Text[0] == '\0')
    return FAILURE;
  // Tokenising works on a writable buffer, and Text belongs to the caller.
  std::string Copy(Text);
  char *TokPtr = nullptr;
  const char *Delim = ",+";
  for (char *Tok = KUStrTok(Copy.data(), Delim, &TokPtr); Tok != nullptr;
       Tok = KUStrTok(nullptr, Delim, &TokPtr)) {
    // Restored for each entry, so the narrower set chosen after a nameless entry holds for just
    // the one token that follows it.
    Delim = ",+";
    RequestedAttribute_t A;
    A.Affinity = kaatMust;
    for (int I = kaatMust; I < kaatLAST; I++) {
      size_t L = strlen(KAttrAffinityType[I]);
      // The colon must follow directly, so a name that merely begins with an affinity word keeps
      // its full text. An entry without such a prefix stays kaatMust.
      if (strncasecmp(Tok, KAttrAffinityType[I], L) == 0 && Tok[L] == ':') {
        A.Affinity = (KAttrAffinityTypeEnum)I;
        Tok += L + 1;
        break;
      }
    }
    char Name[KREQATTR_MAXNAME + 1] = "";
    char Value[KREQATTR_MAXVALUE] = "";
    KCompEnum Cmp = kcmpNONE;
    if (KUParseComp(Tok, Name, &Cmp, Value, sizeof(Value), TRUE, " -_.") == FAILURE)
      continue;
    // Longer names are cut to 63 characters, not refused.
    Name[KREQATTR_MAXNAME - 1] = '\0';
    if (Name[0] == '\0') {
      // The entry after a nameless one runs to the next "," only.
      Delim = ",";
      continue;
    }
    char *Val = Value;
    // "name:" is the printed form of a presence rule: it reads back as presence.
    if (Cmp == kcmpNONE && strcmp(Val, ":") == 0)
      Val[0] = '\0';
    // A value without a comparison means equality. If the parser hands over ":x" with kcmpNONE,
    // this sets kcmpEQ, the next step drops the colon, and __StringCmp turns the result into
    // kcmpSEQ with the value "x".
    if (Cmp == kcmpNONE && Val[0] != '\0')
      Cmp = kcmpEQ;
    if (Val[0] == ':')
      Val++;
    if (Val[0] != '\0' && Cmp == kcmpNONE)
      Cmp = kcmpSEQ;
    A.Name = Name;
    A.Value = Val;
    A.Comparison = __StringCmp(Cmp);
    if (KReqAttrVectorCRUD(V, A, Mode, EMsg) == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}

// Appends to Out without clearing it. A null or empty vector gives FAILURE and adds nothing.
int KReqAttrToString(const std::vector<RequestedAttribute_t> *V, std::string &Out)
{
  if (V == nullptr || V->empty())
    return FAILURE;
  bool First = true;
  for (const RequestedAttribute_t &R : *V) {
    if (!First)
      Out += ",";
    First = false;
    const int Aff = (R.Affinity >= kaatNONE && R.Affinity < kaatLAST) ? R.Affinity : kaatNONE;
    Out += KAttrAffinityType[Aff];
    Out += ":" + R.Name;
    // A rule without a valid comparison prints ":" in its place, so a presence rule named "x" ends
    // in "x:", the form KReqAttrFromString reads back as presence.
    Out += (R.Comparison > kcmpNONE && R.Comparison < kcmpLAST) ? KComp[R.Comparison] : ":";
    Out += R.Value;
  }
  return SUCCESS;
}

// Adds one "WorkloadProximityRules" child to E. An empty vector is a FAILURE and adds no element,
// so callers test for rules first.
int KReqAttrToXML(kxml_t *E, const std::vector<RequestedAttribute_t> *V)
{
  if (E == nullptr || V == nullptr || V->empty())
    return FAILURE;
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "WorkloadProximityRules") == FAILURE)
    return FAILURE;
  for (const RequestedAttribute_t &R : *V) {
    kxml_t *C = nullptr;
    if (KXMLCreateE(&C, "Rule") == FAILURE) {
      // The partly built element is not yet attached to E, so it must be freed here; E stays as it
      // was.
      KXMLDestroyE(&RE);
      return FAILURE;
    }
    const int Aff = (R.Affinity >= kaatNONE && R.Affinity < kaatLAST) ? R.Affinity : kaatNONE;
    const int Cmp = (R.Comparison < kcmpLAST) ? (int)R.Comparison : (int)kcmpNONE;
    KXMLSetAttr(C, "attribute", R.Name.c_str(), kdfString);
    KXMLSetAttr(C, "restriction", KAttrAffinityType[Aff], kdfString);
    KXMLSetAttr(C, "operator", KComp[Cmp], kdfString);
    KXMLSetAttr(C, "value", R.Value.c_str(), kdfString);
    KXMLAddE(RE, C);
  }
  KXMLAddE(E, RE);
  return SUCCESS;
}

// Applies each "Rule" child to RQ, or to the job's first requirement when RQ is null. Reading
// stops at the first rule that is refused, and the rules applied before it stay in place.
int KReqAttrFromXML(kjob_t *J, kreq_t *RQ, const kxml_t *E, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || E == nullptr)
    return FAILURE;
  if (RQ == nullptr)
    RQ = J->Req[0];
  if (RQ == nullptr || E->Name == nullptr || strcmp(E->Name, "WorkloadProximityRules") != 0)
    return FAILURE;
  int CTok = -1;
  kxml_t *C = nullptr;
  while (KXMLGetChild(E, "Rule", &CTok, &C) == SUCCESS && C != nullptr) {
    RequestedAttribute_t A;
    // These defaults stand when the rule names no restriction or operator.
    A.Affinity = kaatMust;
    A.Comparison = kcmpSEQ;
    std::string Name, Restriction, Operator, Action;
    int ATok = -1;
    KXMLGetAttrKString(C, "attribute", &ATok, Name);
    if (Name.empty())
      continue;
    A.Name = Name;
    // The position is set back to -1 before each lookup, so every attribute is searched for from
    // the same start, whatever the order in the element.
    ATok = -1;
    KXMLGetAttrKString(C, "value", &ATok, A.Value);
    ATok = -1;
    if (KXMLGetAttrKString(C, "restriction", &ATok, Restriction) == SUCCESS) {
      // An unknown restriction is not an error: it falls back to kaatMust.
      A.Affinity = kaatMust;
      for (int I = kaatMust; I < kaatLAST; I++)
        if (strcasecmp(Restriction.c_str(), KAttrAffinityType[I]) == 0)
          A.Affinity = (KAttrAffinityTypeEnum)I;
    }
    ATok = -1;
    if (KXMLGetAttrKString(C, "operator", &ATok, Operator) == SUCCESS)
      A.Comparison = KUCmpFromStringAlpha(Operator.c_str());
    // The same mapping as for text input, so a rule read from XML can be recognised as equal to
    // one read from a string.
    A.Comparison = __StringCmp(A.Comparison);
    KObjectSetModeEnum Mode = kAdd;
    ATok = -1;
    // A missing or empty action means add. An unknown one is refused instead of being treated as
    // add, since that could turn an intended removal into a new rule.
    if (KXMLGetAttrKString(C, "action", &ATok, Action) == SUCCESS && !Action.empty() &&
        strcasecmp(Action.c_str(), "add") != 0) {
      if (strcasecmp(Action.c_str(), "set") == 0) {
        Mode = kSet;
      } else if (strcasecmp(Action.c_str(), "remove") == 0) {
        Mode = kDecr;
      } else {
        KLOGEVENT(KWM_REQATTR_UNSUPPORTED_OPERATION, Action.c_str());
        __Msg(EMsg, "Operation (" + Action + ") not supported on reqattrs");
        return FAILURE;
      }
    }
    if (KReqAttrVectorCRUD(&RQ->ReqAttr, A, Mode, EMsg) == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}

// The texts of AList's attributes, each given to Set(name, text) in the list's order, as
// KReqToXML sets them; tells whether the list asks for the rules element.
template <typename SetFn>
static bool __ReqAttrs(const kjob_t *J, const kreq_t *RQ, const int *AList, const char *NullVal,
                       SetFn &&Set)
{
  static const int DefaultList[] = {krqaIndex, krqaLAST};
  if (AList == nullptr)
    AList = DefaultList;
  bool WantRules = false;
  // One buffer per thread is reused for all attributes, so the pointer given to Set holds only
  // until the next attribute is rendered; Set must copy what it wants to keep.
  static thread_local std::string Text;
  for (int I = 0; AList[I] != krqaLAST; I++) {
    const int A = AList[I];
    if (A == krqaNONE)
      continue;
    // The rules are a child element, not an attribute text, so they are only reported to the
    // caller, which writes them after the attributes.
    if (A == krqaReqAttr) {
      WantRules = true;
      continue;
    }
    if (A < 0 || A >= krqaLAST)
      continue;
    Text.clear();
    if (KReqAToString(J, RQ, A, Text) == FAILURE || Text.empty()) {
      // Without NullVal an empty attribute is left out; with it, the attribute appears holding
      // NullVal.
      if (NullVal == nullptr)
        continue;
      Text = NullVal;
    }
    Set(KReqAttr[A], Text.c_str());
  }
  return WantRules;
}

int KReqToXML(const kjob_t *J, const kreq_t *RQ, kxml_t *E, const int *AList,
              const char *NullVal)
{
  if (J == nullptr || RQ == nullptr || E == nullptr)
    return FAILURE;
  const bool WantRules = __ReqAttrs(J, RQ, AList, NullVal, [E](const char *Name, const char *V) {
    KXMLSetAttr(E, Name, V, kdfString);
  });
  if (WantRules && !RQ->ReqAttr.empty())
    KReqAttrToXML(E, &RQ->ReqAttr);
  return SUCCESS;
}

// Gives the same attributes and rules as KReqToXML, but writes them into a tag as text instead of
// building an element tree.
int KReqToTag(const kjob_t *J, const kreq_t *RQ, kxmltag_t &Tag, const int *AList,
              const char *NullVal)
{
  if (J == nullptr || RQ == nullptr)
    return FAILURE;
  const bool WantRules = __ReqAttrs(J, RQ, AList, NullVal, [&Tag](const char *Name,
                                                                    const char *V) {
    Tag.Set(Name, V);
  });
  if (!WantRules || RQ->ReqAttr.empty())
    return SUCCESS;
  // The rules element as KReqAttrToXML builds it: one "Rule" per rule, never empty.
  static thread_local kxmltag_t R;
  std::string &Out = Tag.Children();
  Out += "<WorkloadProximityRules>";
  for (const RequestedAttribute_t &Q : RQ->ReqAttr) {
    const int Aff = (Q.Affinity >= kaatNONE && Q.Affinity < kaatLAST) ? Q.Affinity : kaatNONE;
    const int Cmp = (Q.Comparison < kcmpLAST) ? (int)Q.Comparison : (int)kcmpNONE;
    // R is kept between calls and rules, so the previous rule's attributes have to go first.
    R.Clear();
    R.Set("attribute", Q.Name);
    R.Set("restriction", KAttrAffinityType[Aff]);
    R.Set("operator", KComp[Cmp]);
    R.Set("value", Q.Value);
    R.Write(Out, "Rule");
  }
  Out += "</WorkloadProximityRules>";
  return SUCCESS;
}

// Applies an element to an existing requirement. Attributes whose names are not in the table are
// ignored. If a rule is refused, FAILURE is returned with the attributes and earlier rules already
// in place.
int KReqFromXML(kjob_t *J, kreq_t *RQ, const kxml_t *E)
{
  if (J == nullptr || RQ == nullptr || E == nullptr)
    return FAILURE;
  // The allocated node list sets the node count it covers; an element that names no node
  // count (a job that asked for none) keeps the count it had.
  const int NodeCount = RQ->NodeCount, JobNC = J->Request.NC;
  bool NamesNodes = false, SetList = false;
  for (int I = 0; I < E->ACount; I++) {
    const char *Name = E->AName[I];
    int A = krqaNONE;
    for (int K = krqaNONE + 1; K < krqaLAST && Name != nullptr; K++)
      if (strcmp(Name, KReqAttr[K]) == 0)
        A = K;
    if (A == krqaNONE)
      continue;
    // Both facts are gathered over the whole loop because the counts can only be settled once
    // every attribute has been applied.
    NamesNodes = NamesNodes || A == krqaNCReqMin;
    SetList = SetList || A == krqaAllocNodeList;
    // The setter may split the text: it gets its own copy.
    std::string Val = (E->AVal[I] != nullptr) ? E->AVal[I] : "";
    KReqSetAttr(J, RQ, (KReqAttrEnum)A, (void **)Val.data(), kdfString, kSet);
  }
  if (SetList && !NamesNodes)
    RQ->NodeCount = NodeCount;
  // The job's node count asked for takes this requirement's in place of the one it had: the
  // allocated node list, read first in name order, moves the requirement's count but not the
  // job's, and the node count read after it then added only the difference between the two.
  if (NamesNodes) {
    // Swaps this requirement's old share of the job's count for the new one: with a job count of
    // 4, an old requirement count of 2 and a new one of 3, the job gets 4 - 2 + 3 = 5. The result
    // is held between 0 and INT_MAX.
    const long NC = static_cast<long>(JobNC) - NodeCount + RQ->NodeCount;
    J->Request.NC = (NC < 0) ? 0 : (NC > INT_MAX ? INT_MAX : static_cast<int>(NC));
  }
  int CTok = -1;
  kxml_t *C = nullptr;
  // More than one rules element is accepted, and their rules add up in document order.
  while (KXMLGetChildCI(E, "WorkloadProximityRules", &CTok, &C) == SUCCESS && C != nullptr) {
    if (KReqAttrFromXML(J, RQ, C, nullptr) == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}
