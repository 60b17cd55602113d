// The name field of checkpoint records of credentials. A record's head is read as blank-
// separated fields, so a name with blanks (allowed with allowcredentialswithspaces) is
// written with each blank, tab, line break, other control character and "%" as "%XX" (two
// hex digits). Names without them are written unchanged, so older files still read.
#pragma once

#include <string>

// The field text of Name ("" for null).
std::string KCPNameEncode(const char *Name);

// The name of field text Field: "%XX" with two hex digits becomes that byte, anything else
// stays as it is ("" for null).
std::string KCPNameDecode(const char *Field);
