// Attribute=value lines as Wiki records (KWikiAVP.cpp).
#pragma once

#include <string>

struct kmb_t;

// Turns Src, a line of attribute=value words (optionally led by an object word without "="),
// into a Wiki record in Dst: the object word and ":" when there is one, then each word
// followed by ";". Text between "<" and ">" and text inside single or double quotes keeps its
// blanks. Leading characters before the first letter or digit are dropped. OID is not used.
// SUCCESS; FAILURE only for a null Src.
int KWikiFromAVP(const char *OID, const char *Src, std::string &Dst);

// Keys of a generic-event report line (names: KGEWikiAttr).
enum KGEWikiAttrEnum {
  kgewaNONE = 0,
  kgewaMessage,    // "MESSAGE"
  kgewaMTime,      // "MTIME"
  kgewaParentNode, // "PARENTNODE"
  kgewaParentVM,   // "PARENTVM"
  kgewaSeverity,   // "SEVERITY"
  kgewaStatusCode, // "STATUSCODE"
  kgewaLAST
};
extern const char *KGEWikiAttr[]; // by KGEWikiAttrEnum, null-terminated

// Applies the generic-event report String (an object word, then key=value words separated by
// blanks or ";") to the event Name of the node named by PARENTNODE=, the virtual machine named
// by PARENTVM=, or else the scheduler: MESSAGE, MTIME, SEVERITY (outside 0 to 4 becomes 0) and
// STATUSCODE update the event item; once the re-arm time since the item's last time has
// passed the item takes the new time and the event is processed (its actions run).
// FAILURE for a null argument, an unknown parent, or a word without "=" (the words before it
// stay applied). Main thread.
int KWikiGEventUpdate(const char *Name, const char *String);

// String becomes the printed messages of MB (may be null) in packed form, then, when Msg (may
// be null) is given, "," and the packed Msg (the packed Msg alone without printed messages).
// SUCCESS; FAILURE only for a null String.
int KWikiMBToWikiString(kmb_t *MB, const char *Msg, std::string *String);
