// A strict JSON reader for the web-services replies: one pass over a copy of the text into a
// light value tree (KWSJDoc) whose values live in a few large blocks and whose strings are
// decoded in place in the copy, so a reply costs a handful of allocations instead of several
// per value. The tree answers as the general JSON library's values do (member order by name,
// number types and their tests, duplicate names: the last one counts); KWSJsonParse gives a
// Json::Value for readers that take one. Refused: comments, trailing text, leading zeros,
// raw control characters and bad escapes in strings, lone surrogates, numbers too large for
// a double, nesting deeper than KWS_JSON_DEPTH_MAX. A leading byte-order mark is passed over;
// numbers too small for a double read as the general reader reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Json {
class Value;
}

#define KWS_JSON_DEPTH_MAX 256 // arrays and objects inside one another

enum KWSJTypeEnum : unsigned char {
  kwsjtNull = 0,
  kwsjtBool,
  kwsjtInt,  // a whole number that fits a signed 64-bit integer
  kwsjtUInt, // a whole number above the signed range that fits an unsigned one
  kwsjtReal,
  kwsjtString,
  kwsjtArray,
  kwsjtObject,
};

struct KWSJMember;

// One value of a document; valid while its KWSJDoc lives. A missing member or element reads
// as the null value.
class KWSJValue {
 public:
  KWSJTypeEnum type() const { return Type; }
  bool isNull() const { return Type == kwsjtNull; }
  bool isBool() const { return Type == kwsjtBool; }
  bool isString() const { return Type == kwsjtString; }
  bool isArray() const { return Type == kwsjtArray; }
  bool isObject() const { return Type == kwsjtObject; }
  bool isNumeric() const { return Type == kwsjtInt || Type == kwsjtUInt || Type == kwsjtReal; }
  // A number that is whole and fits an int (a 64-bit integer).
  bool isInt() const;
  bool isInt64() const;
  bool asBool() const { return Type == kwsjtBool && B; }
  // A number converted (beyond the range: the nearest end), anything else 0.
  int asInt() const;
  int64_t asInt64() const;
  double asDouble() const;
  // The text of a string (NUL-ended; a NUL inside cuts it short), "" for anything else.
  const char *asCString() const { return (Type == kwsjtString) ? S : ""; }
  std::string asString() const { return std::string(view()); }
  std::string_view view() const { return (Type == kwsjtString) ? std::string_view(S, Len) : std::string_view(); }
  // Elements of an array or members of an object; 0 for anything else.
  unsigned size() const { return (Type == kwsjtArray || Type == kwsjtObject) ? Len : 0; }
  bool empty() const { return size() == 0; }
  const KWSJValue &operator[](unsigned I) const;
  const KWSJValue &operator[](std::string_view Key) const;
  const KWSJValue &operator[](const char *Key) const { return (*this)[std::string_view(Key)]; }
  const KWSJValue &operator[](const std::string &Key) const { return (*this)[std::string_view(Key)]; }
  // The member named Key, or null.
  const KWSJValue *find(std::string_view Key) const;
  bool isMember(std::string_view Key) const { return find(Key) != nullptr; }
  std::vector<std::string> getMemberNames() const;
  // The members of an object in name order (none for anything else).
  const KWSJMember *begin() const;
  const KWSJMember *end() const;
  // The general library's value of this one.
  void ToJson(Json::Value *Out) const;
  static const KWSJValue &Null();

 private:
  friend class __kwsjsonreader_t;
  KWSJTypeEnum Type = kwsjtNull;
  uint32_t Len = 0; // string bytes, elements or members
  union {
    int64_t I = 0;
    bool B;
    uint64_t U;
    double D;
    const char *S;
    const KWSJValue *Items;
    const KWSJMember *Members;
  };
};

struct KWSJMember {
  const char *Name; // NUL-ended; NameLen counts a NUL inside
  uint32_t NameLen;
  KWSJValue Value;
  std::string_view name() const { return std::string_view(Name, NameLen); }
};

// A parsed document: its own copy of the text and the blocks its values live in.
class KWSJDoc {
 public:
  KWSJDoc() = default;
  KWSJDoc(KWSJDoc &&) = default;
  KWSJDoc &operator=(KWSJDoc &&) = default;
  // Reads Text, replacing what the document held. false, with the line, column and reason in
  // *Errs (may be null) and a null root, when Text is not one JSON value with nothing but
  // white space around it.
  bool Parse(std::string_view Text, std::string *Errs);
  const KWSJValue &Root() const { return Top; }
  operator const KWSJValue &() const { return Top; }
  // Room for Bytes (aligned for any value) in the document's blocks.
  void *Alloc(size_t Bytes);

 private:
  std::unique_ptr<char[]> Text;
  std::vector<std::unique_ptr<char[]>> Blocks;
  char *Cur = nullptr;
  size_t Left = 0;
  size_t Next = 0; // size of the next block
  KWSJValue Top;
};

// Reads Text into *Out. FALSE with the line, column and reason in *Errs (and *Out null) when
// Text is not one JSON value with nothing but white space around it.
bool KWSJsonParse(std::string_view Text, Json::Value *Out, std::string *Errs);
