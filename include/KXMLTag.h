// One element written as text without building its tree: its attributes are set in any order
// under the tree's rules (KXMLSetAttr) and written in the byte order of their names, as the
// tree keeps them, so the text is the one the tree's writers give for the same settings. For
// replies of many alike elements (queue displays): one record is cleared and reused per
// element, and it remembers the last few orders of its names, so alike elements (also when
// two or three shapes take turns, as a record's start and end forms) are not sorted again.
// Belongs to one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class kxmltag_t {
 public:
  // Forgets the attributes and children set so far; keeps the buffers and the order memo.
  void Clear();

  // Sets attribute Name (an XML name, valid until Write) to Val (null: empty), as KXMLSetAttr:
  // a later setting of the same name replaces its value; an empty value adds no attribute
  // but empties one set before.
  void Set(const char *Name, const char *Val);
  void Set(const char *Name, const std::string &Val) { Set(Name, Val.c_str()); }
  // The same for a number in KXMLSetAttr's forms ("%d", "%ld", "%f").
  void SetInt(const char *Name, int V);
  void SetLong(const char *Name, long V);
  void SetDouble(const char *Name, double V);

  // The children's text in the plain form (as the writers write the children), for the caller
  // to append to; written between the start and end tags.
  std::string &Children() { return Kids; }

  // Appends the element named EName (an XML name) in the plain form: "<EName a="v".../>", or
  // "<EName ...>children</EName>" when there are children. Values are escaped as the writers
  // escape them.
  void Write(std::string &Out, const char *EName);
  // Appends "<EName" and the attributes only: the caller ends the tag and writes the rest.
  void WriteOpen(std::string &Out, const char *EName);

  // Whether attribute value Val (Len bytes) is written as it stands (else through
  // KXMLAppendAttrValText), for writers that keep their names in a fixed order themselves.
  static bool IsPlain(const char *Val, size_t Len);

 private:
  struct attr_t {
    const char *Name;
    uint32_t At; // value offset in Vals, NUL after it
    uint32_t Len;
    uint32_t NameLen; // set when written
    bool Number;      // written by a number setter: goes out as it stands
  };
  // A kept order: setting indexes in name order (ties: setting order).
  struct order_t {
    std::vector<uint16_t> Order;
    bool Dups = false; // Order holds a name set more than once
    std::vector<const char *> Names; // the names it was last used for, in setting order
    std::vector<uint32_t> Lens;      // their lengths, by setting index
    // For those names: each one's ' Name="' in name order, one after the other, and the
    // length of each piece (the start tag's text between the values).
    std::string Leads;
    std::vector<uint32_t> LeadLens;
  };
  void Add(const char *Name, const char *Val, size_t Len, bool Number = false);
  // Room for a value of at most Max bytes at the end of the values; where it goes.
  char *ValRoom(size_t Max);
  // Records the value of Len bytes just written at the end of the values (ValRoom).
  void Added(const char *Name, size_t Len, bool Number);
  // Writes the start tag in one piece, every setting a distinct name with a value that goes
  // out as it stands, in the order of Orders[0].
  void WritePlainOpen(std::string &Out, const char *EName, size_t ENameLen);
  // N.B. at most 65,535 attributes per element (the order memo's index width).
  bool OrderHolds(order_t &O) const;
  // Whether the present settings name, in order, the very strings O was last used for: O
  // then holds without comparing them. N.B. so a name's text must not change at its address
  // while this record is in use.
  bool SameNames(const order_t &O) const;

  // The settings and their values are kept in storage that only grows, with counts of their
  // own: an element's settings are written into room the earlier elements made.
  std::vector<attr_t> Attrs;   // the first NAttrs, in setting order
  size_t NAttrs = 0;
  std::vector<char> Vals;      // the first NVals bytes: the values, each followed by a NUL
  size_t NVals = 0;
  // Of the settings so far: whether every value goes out as it stands, whether one is empty,
  // and the bytes of all values.
  bool AllPlain = true;
  bool AnyEmpty = false;
  size_t ValBytes = 0;
  std::array<order_t, 4> Orders; // the orders used last, the latest first
  std::vector<uint16_t> Emit;  // the settings written, in name order (scratch of WriteOpen)
  std::string Kids;
};
