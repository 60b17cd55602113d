// Accounting requests: the objects, fields, conditions, options and data records of one
// request, and its two forms: the text form (what a command-line accounting program reads,
// what a pooled worker re-parses and what a failed-charge file keeps) and the element tree
// the network exchange sends. Plain copyable value classes; any thread may use its own.
#pragma once

#include <map>
#include <utility>
#include <string>
#include <vector>

#include "kuvo-xml.h"

struct kxml_t;

// Writes S with the XML special characters escaped (&, <, >, " and ').
std::string KAMXMLEscape(const std::string &S);

class KAMObject {
 public:
  KAMObject(const std::string &Name = "", const std::string &Alias = "")
      : _name(Name), _alias(Alias) {}
  const std::string &getName() const { return _name; }
  const std::string &getAlias() const { return _alias; }
  void setName(const std::string &V) { _name = V; }
  void setAlias(const std::string &V) { _alias = V; }
  std::string toString() const;

 private:
  std::string _name;  // object class the request acts on ("UsageRecord", "Account", ...)
  std::string _alias; // "" = none
};

class KAMSelection {
 public:
  KAMSelection(const std::string &Name = "", const std::string &Op = "",
               const std::string &Object = "", const std::string &Alias = "")
      : _name(Name), _op(Op), _object(Object), _alias(Alias) {}
  const std::string &getName() const { return _name; }
  const std::string &getOperator() const { return _op; }
  const std::string &getObject() const { return _object; }
  const std::string &getAlias() const { return _alias; }
  void setName(const std::string &V) { _name = V; }
  void setOperator(const std::string &V) { _op = V; }
  void setObject(const std::string &V) { _object = V; }
  void setAlias(const std::string &V) { _alias = V; }
  std::string toString() const;

 private:
  std::string _name, _op, _object, _alias;
};

// A named value with an optional operator: the common form of an assignment ("Set") and an
// option ("Option"); toString writes the element Tag.
class KAMNamedValue {
 public:
  KAMNamedValue(const std::string &Name = "", const std::string &Value = "",
                const std::string &Op = "")
      : _name(Name), _value(Value), _op(Op) {}
  const std::string &getName() const { return _name; }
  const std::string &getValue() const { return _value; }
  const std::string &getOperator() const { return _op; }
  void setName(const std::string &V) { _name = V; }
  void setValue(const std::string &V) { _value = V; }
  void setOperator(const std::string &V) { _op = V; }

 protected:
  std::string toString(const char *Tag) const;

 private:
  std::string _name, _value, _op;
};

class KAMAssignment : public KAMNamedValue {
 public:
  using KAMNamedValue::KAMNamedValue;
  std::string toString() const { return KAMNamedValue::toString("Set"); }
};

class KAMCondition {
 public:
  KAMCondition(const std::string &Name = "", const std::string &Value = "",
               const std::string &Op = "", const std::string &Conj = "",
               const std::string &Group = "", const std::string &Object = "",
               const std::string &Subject = "")
      : _name(Name), _value(Value), _op(Op), _conj(Conj), _group(Group), _object(Object),
        _subject(Subject) {}
  const std::string &getName() const { return _name; }
  const std::string &getValue() const { return _value; }
  const std::string &getOperator() const { return _op; }
  const std::string &getConjunction() const { return _conj; }
  const std::string &getGroup() const { return _group; }
  const std::string &getObject() const { return _object; }
  const std::string &getSubject() const { return _subject; }
  void setName(const std::string &V) { _name = V; }
  void setValue(const std::string &V) { _value = V; }
  void setOperator(const std::string &V) { _op = V; }
  void setConjunction(const std::string &V) { _conj = V; }
  void setGroup(const std::string &V) { _group = V; }
  void setObject(const std::string &V) { _object = V; }
  void setSubject(const std::string &V) { _subject = V; }
  std::string toString() const;

 private:
  std::string _name, _value, _op, _conj, _group, _object, _subject;
};

class KAMOption : public KAMNamedValue {
 public:
  using KAMNamedValue::KAMNamedValue;
  std::string toString() const { return KAMNamedValue::toString("Option"); }
};

class KAMProperty {
 public:
  KAMProperty(const std::string &Name = "", const std::string &Value = "",
              const std::map<std::string, std::string> &Attributes = {})
      : _name(Name), _value(Value), _attributes(Attributes) {}
  const std::string &getName() const { return _name; }
  const std::string &getValue() const { return _value; }
  const std::map<std::string, std::string> &getAttributes() const { return _attributes; }
  void setName(const std::string &V) { _name = V; }
  void setValue(const std::string &V) { _value = V; }
  void setAttributes(const std::map<std::string, std::string> &A) { _attributes = A; }
  // Inserts only a new attribute: an existing one keeps its value.
  void setAttribute(const std::string &Name, const std::string &Value)
  {
    _attributes.emplace(Name, Value);
  }
  std::string toString() const;

 private:
  std::string _name, _value;
  std::map<std::string, std::string> _attributes; // ordered by name
};

// One data record: an owned element tree named after the record's class, one child per
// property.
class KAMDatum {
 public:
  explicit KAMDatum(const std::string &Name);
  explicit KAMDatum(const kxml_t *E); // deep copy
  KAMDatum(const KAMDatum &D);
  KAMDatum(KAMDatum &&D) noexcept : _datumElement(D._datumElement) { D._datumElement = nullptr; }
  KAMDatum &operator=(const KAMDatum &D);
  ~KAMDatum();

  std::string getName() const;
  const kxml_t *getElement() const { return _datumElement; }
  void setName(const std::string &Name);
  void addProperty(const std::string &Name, const std::string &Value);
  void addProperty(const KAMProperty &P);
  // The element tree as XML text, escaped by the XML writer.
  std::string toString() const;

 private:
  kxml_t *_datumElement = nullptr; // owned
};

class KAMRequest {
 public:
  KAMRequest(const std::string &Action = "", const std::string &Object = "");

  const std::string &getAction() const { return _action; }
  void setAction(const std::string &A) { _action = A; }
  const std::vector<KAMObject> &getObjects() const { return _objects; }
  const std::vector<KAMSelection> &getSelections() const { return _selections; }
  const std::vector<KAMAssignment> &getAssignments() const { return _assignments; }
  const std::vector<KAMCondition> &getConditions() const { return _conditions; }
  const std::vector<KAMOption> &getOptions() const { return _options; }
  const std::vector<KAMDatum> &getData() const { return _data; }
  void setObjects(const std::vector<KAMObject> &V) { _objects = V; }
  void setSelections(const std::vector<KAMSelection> &V) { _selections = V; }
  void setAssignments(const std::vector<KAMAssignment> &V) { _assignments = V; }
  void setConditions(const std::vector<KAMCondition> &V) { _conditions = V; }
  void setOptions(const std::vector<KAMOption> &V) { _options = V; }
  void setData(const std::vector<KAMDatum> &V) { _data = V; }

  // Name of the first object; "" when there is none.
  std::string getObject() const;
  void addObject(const std::string &Name, const std::string &Alias = "");
  void addObject(const KAMObject &O) { _objects.push_back(O); }
  void addSelection(const std::string &Name, const std::string &Op = "",
                    const std::string &Object = "", const std::string &Alias = "");
  void addSelection(const KAMSelection &S) { _selections.push_back(S); }
  void addAssignment(const std::string &Name, const std::string &Value,
                     const std::string &Op = "");
  void addAssignment(const KAMAssignment &A) { _assignments.push_back(A); }
  void addCondition(const std::string &Name, const std::string &Value,
                    const std::string &Op = "", const std::string &Conj = "",
                    const std::string &Group = "", const std::string &Object = "",
                    const std::string &Subject = "");
  void addCondition(const KAMCondition &C) { _conditions.push_back(C); }
  // Appends; an option of the same name is not replaced (both are written).
  void setOption(const std::string &Name, const std::string &Value, const std::string &Op = "");
  void setOption(const KAMOption &O) { _options.push_back(O); }
  void setDatum(const KAMDatum &D) { _data.push_back(D); }
  void setDatum(KAMDatum &&D) { _data.push_back(std::move(D)); } // no copy of the tree
  void setDataElement(const kxml_t *E) { _data.emplace_back(E); }

  // The text form. Names and values are XML-escaped, so no value can break the request or
  // forge a field of it; elements, attributes and their order are fixed.
  std::string toString() const;
  // A new element tree of the request, owned by the caller (KXMLDestroyE); null when out of
  // memory.
  kxml_t *toMXML() const;

 private:
  std::vector<KAMObject> _objects;
  std::string _action;
  std::vector<KAMSelection> _selections;
  std::vector<KAMAssignment> _assignments;
  std::vector<KAMCondition> _conditions;
  std::vector<KAMOption> _options;
  std::vector<KAMDatum> _data;
};
