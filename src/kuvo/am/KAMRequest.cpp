// Accounting requests (see include/KAMRequest.h).
#include "KAMRequest.h"

#include <new>

#include "KXML.h"
#include "kuvo-base.h"
#include "kuvo-xml.h"

std::string KAMXMLEscape(const std::string &S)
{
  std::string Out;
  Out.reserve(S.size());
  for (char C : S) {
    switch (C) {
    case '&': Out += "&amp;"; break;
    case '<': Out += "&lt;"; break;
    case '>': Out += "&gt;"; break;
    case '"': Out += "&quot;"; break;
    case '\'': Out += "&apos;"; break;
    default: Out += C; break;
    }
  }
  return Out;
}

// ' name="value"' when the value is not empty.
static void __AMRAttr(std::string &Out, const char *Name, const std::string &Value)
{
  if (Value.empty())
    return;
  Out += ' ';
  Out += Name;
  Out += "=\"";
  Out += KAMXMLEscape(Value);
  Out += '"';
}

static void __AMRClose(std::string &Out, const char *Tag, const std::string &Content)
{
  Out += '>';
  Out += KAMXMLEscape(Content);
  Out += "</";
  Out += Tag;
  Out += '>';
}

std::string KAMObject::toString() const
{
  std::string Out = "<Object";
  __AMRAttr(Out, "alias", _alias);
  __AMRClose(Out, "Object", _name);
  return Out;
}

std::string KAMSelection::toString() const
{
  std::string Out = "<Get";
  __AMRAttr(Out, "name", _name);
  __AMRAttr(Out, "op", _op);
  __AMRAttr(Out, "object", _object);
  __AMRAttr(Out, "alias", _alias);
  __AMRClose(Out, "Get", "");
  return Out;
}

std::string KAMNamedValue::toString(const char *Tag) const
{
  std::string Out = std::string("<") + Tag;
  __AMRAttr(Out, "name", _name);
  __AMRAttr(Out, "op", _op);
  __AMRClose(Out, Tag, _value);
  return Out;
}

std::string KAMCondition::toString() const
{
  std::string Out = "<Where";
  __AMRAttr(Out, "name", _name);
  __AMRAttr(Out, "op", _op);
  __AMRAttr(Out, "conj", _conj);
  __AMRAttr(Out, "group", _group);
  __AMRAttr(Out, "object", _object);
  __AMRAttr(Out, "subject", _subject);
  __AMRClose(Out, "Where", _value);
  return Out;
}

std::string KAMProperty::toString() const
{
  std::string Out = "<" + _name;
  for (const auto &A : _attributes) {
    Out += ' ';
    Out += A.first;
    Out += "=\"";
    Out += KAMXMLEscape(A.second);
    Out += '"';
  }
  __AMRClose(Out, _name.c_str(), _value);
  return Out;
}

// -- KAMDatum

KAMDatum::KAMDatum(const std::string &Name)
{
  if (KXMLCreateE(&_datumElement, Name.c_str()) == FAILURE)
    throw std::bad_alloc();
}

KAMDatum::KAMDatum(const kxml_t *E)
{
  if (E == nullptr) {
    if (KXMLCreateE(&_datumElement, nullptr) == FAILURE)
      throw std::bad_alloc();
  } else if (KXMLDupE(E, &_datumElement) == FAILURE) {
    throw std::bad_alloc();
  }
}

KAMDatum::KAMDatum(const KAMDatum &D) : KAMDatum(D._datumElement) {}

KAMDatum &KAMDatum::operator=(const KAMDatum &D)
{
  if (this != &D) {
    KAMDatum Copy(D);
    std::swap(_datumElement, Copy._datumElement);
  }
  return *this;
}

KAMDatum::~KAMDatum()
{
  if (_datumElement != nullptr)
    KXMLDestroyE(&_datumElement);
}

std::string KAMDatum::getName() const
{
  return (_datumElement != nullptr && _datumElement->Name != nullptr) ? _datumElement->Name
                                                                      : "";
}

void KAMDatum::setName(const std::string &Name)
{
  // Rename by rebuilding the element's head: the tree keeps its children and attributes.
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, Name.c_str()) == FAILURE)
    throw std::bad_alloc();
  std::swap(E->Name, _datumElement->Name);
  KXMLDestroyE(&E);
}

void KAMDatum::addProperty(const std::string &Name, const std::string &Value)
{
  if (KXMLAddChild(_datumElement, Name.c_str(), Value.empty() ? nullptr : Value.c_str(),
                   nullptr) == FAILURE)
    throw std::bad_alloc();
}

void KAMDatum::addProperty(const KAMProperty &P)
{
  kxml_t *C = nullptr;
  if (KXMLCreateE(&C, P.getName().c_str()) == FAILURE)
    throw std::bad_alloc();
  if (!P.getValue().empty())
    KXMLSetVal(C, P.getValue().c_str(), kdfString);
  for (const auto &A : P.getAttributes())
    KXMLSetAttr(C, A.first.c_str(), A.second.c_str(), kdfString);
  if (KXMLAddE(_datumElement, C) == FAILURE) {
    KXMLDestroyE(&C);
    throw std::bad_alloc();
  }
}

std::string KAMDatum::toString() const
{
  std::string Out;
  if (_datumElement != nullptr)
    KXMLToKString(_datumElement, Out, nullptr, TRUE, FALSE);
  return Out;
}

// -- KAMRequest

KAMRequest::KAMRequest(const std::string &Action, const std::string &Object) : _action(Action)
{
  if (!Object.empty())
    _objects.emplace_back(Object, "");
}

std::string KAMRequest::getObject() const
{
  return _objects.empty() ? std::string() : _objects.front().getName();
}

void KAMRequest::addObject(const std::string &Name, const std::string &Alias)
{
  _objects.emplace_back(Name, Alias);
}

void KAMRequest::addSelection(const std::string &Name, const std::string &Op,
                              const std::string &Object, const std::string &Alias)
{
  _selections.emplace_back(Name, Op, Object, Alias);
}

void KAMRequest::addAssignment(const std::string &Name, const std::string &Value,
                               const std::string &Op)
{
  _assignments.emplace_back(Name, Value, Op);
}

void KAMRequest::addCondition(const std::string &Name, const std::string &Value,
                              const std::string &Op, const std::string &Conj,
                              const std::string &Group, const std::string &Object,
                              const std::string &Subject)
{
  _conditions.emplace_back(Name, Value, Op, Conj, Group, Object, Subject);
}

void KAMRequest::setOption(const std::string &Name, const std::string &Value,
                           const std::string &Op)
{
  _options.emplace_back(Name, Value, Op);
}

std::string KAMRequest::toString() const
{
  std::string Out = "<Request";
  __AMRAttr(Out, "action", _action);
  Out += '>';
  for (const KAMObject &O : _objects)
    Out += O.toString();
  for (const KAMSelection &S : _selections)
    Out += S.toString();
  for (const KAMAssignment &A : _assignments)
    Out += A.toString();
  for (const KAMCondition &C : _conditions)
    Out += C.toString();
  for (const KAMOption &O : _options)
    Out += O.toString();
  if (!_data.empty()) {
    Out += "<Data>";
    for (const KAMDatum &D : _data)
      Out += D.toString();
    Out += "</Data>";
  }
  Out += "</Request>";
  return Out;
}

// A child named Name of E with the non-empty attributes and text given.
static kxml_t *__AMRChild(kxml_t *E, const char *Name, const std::string &Text,
                          std::initializer_list<std::pair<const char *, const std::string *>> A)
{
  kxml_t *C = nullptr;
  if (KXMLCreateE(&C, Name) == FAILURE)
    return nullptr;
  if (!Text.empty())
    KXMLSetVal(C, Text.c_str(), kdfString);
  for (const auto &P : A)
    if (!P.second->empty())
      KXMLSetAttr(C, P.first, P.second->c_str(), kdfString);
  if (KXMLAddE(E, C) == FAILURE) {
    KXMLDestroyE(&C);
    return nullptr;
  }
  return C;
}

kxml_t *KAMRequest::toMXML() const
{
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "Request") == FAILURE)
    return nullptr;
  // The action is always present, also when empty.
  KXMLSetAttr(E, "action", _action.c_str(), kdfString);
  if (E->ACount == 0) {
    KXMLSetAttr(E, "action", "x", kdfString);
    KXMLSetAttr(E, "action", "", kdfString);
  }
  bool Ok = true;
  const std::string None;
  for (const KAMObject &O : _objects)
    Ok = Ok && __AMRChild(E, "Object", O.getName(), {{"alias", &O.getAlias()}}) != nullptr;
  for (const KAMSelection &S : _selections)
    Ok = Ok && __AMRChild(E, "Get", None,
                          {{"name", &S.getName()},
                           {"op", &S.getOperator()},
                           {"object", &S.getObject()},
                           {"alias", &S.getAlias()}}) != nullptr;
  for (const KAMAssignment &A : _assignments)
    Ok = Ok && __AMRChild(E, "Set", A.getValue(),
                          {{"name", &A.getName()}, {"op", &A.getOperator()}}) != nullptr;
  for (const KAMCondition &C : _conditions)
    Ok = Ok && __AMRChild(E, "Where", C.getValue(),
                          {{"name", &C.getName()},
                           {"op", &C.getOperator()},
                           {"conj", &C.getConjunction()},
                           {"group", &C.getGroup()},
                           {"object", &C.getObject()},
                           {"subject", &C.getSubject()}}) != nullptr;
  for (const KAMOption &O : _options)
    Ok = Ok && __AMRChild(E, "Option", O.getValue(),
                          {{"name", &O.getName()}, {"op", &O.getOperator()}}) != nullptr;
  if (Ok && !_data.empty()) {
    kxml_t *DE = __AMRChild(E, "Data", None, {});
    Ok = (DE != nullptr);
    for (const KAMDatum &D : _data) {
      kxml_t *Copy = nullptr;
      if (!Ok || KXMLDupE(D.getElement(), &Copy) == FAILURE || KXMLAddE(DE, Copy) == FAILURE) {
        KXMLDestroyE(&Copy);
        Ok = false;
        break;
      }
    }
  }
  if (!Ok)
    KXMLDestroyE(&E);
  return E;
}
