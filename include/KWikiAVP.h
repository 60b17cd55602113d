// Attribute=value lines as Wiki records (KWikiAVP.cpp).
#pragma once

#include <string>

// Turns Src, a line of attribute=value words (optionally led by an object word without "="),
// into a Wiki record in Dst: the object word and ":" when there is one, then each word
// followed by ";". Text between "<" and ">" and text inside single or double quotes keeps its
// blanks. Leading characters before the first letter or digit are dropped. OID is not used.
// SUCCESS; FAILURE only for a null Src.
int KWikiFromAVP(const char *OID, const char *Src, std::string &Dst);
