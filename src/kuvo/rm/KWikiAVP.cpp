// Attribute=value lines as Wiki records.
#include "KWikiAVP.h"

#include <cctype>
#include <cstring>

#include "kuvo.h"

// Rewrites a line of attributes as one record with ";" between the fields, so "node1 state=idle"
// becomes "node1:state=idle;". Dst is emptied first, and stays empty when Src is null.
int KWikiFromAVP(const char *, const char *Src, std::string &Dst)
{
  Dst.clear();
  if (Src == nullptr)
    return FAILURE;
  const char *S = Src;
  while (*S != '\0' && !isalnum(static_cast<unsigned char>(*S)))
    S++;
  Dst = S;
  // An object word leads when the first "=" comes after the first blank.
  const size_t Blank = Dst.find_first_of(" \t\n");
  const size_t Eq = Dst.find('=');
  if (Blank != std::string::npos && (Eq == std::string::npos || Eq > Blank))
    Dst[Blank] = ':';
  bool InSingle = false, InDouble = false;
  for (size_t I = 0; I < Dst.size(); I++) {
    const char C = Dst[I];
    // Text in angle brackets is skipped whole, so its blanks and quotes count for nothing. Without
    // a closing ">" the rest of the line stays as it is.
    if (C == '<' && !InSingle && !InDouble) {
      const size_t End = Dst.find('>', I);
      if (End == std::string::npos)
        break;
      I = End;
      continue;
    }
    if (C == '\'' && !InDouble)
      InSingle = !InSingle;
    else if (C == '"' && !InSingle)
      InDouble = !InDouble;
    else if (!InSingle && !InDouble && (C == ' ' || C == '\t' || C == '\n'))
      Dst[I] = ';';
  }
  Dst += ';';
  return SUCCESS;
}
