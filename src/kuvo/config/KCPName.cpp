// The name field of credential checkpoint records.
#include "KCPName.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

std::string KCPNameEncode(const char *Name)
{
  std::string Out;
  if (Name == nullptr)
    return Out;
  for (const char *P = Name; *P != '\0'; P++) {
    const unsigned char C = static_cast<unsigned char>(*P);
    if (C == '%' || C <= ' ' || C == 0x7f) {
      char Hex[4];
      snprintf(Hex, sizeof(Hex), "%%%02X", C);
      Out += Hex;
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out;
}

std::string KCPNameDecode(const char *Field)
{
  std::string Out;
  if (Field == nullptr)
    return Out;
  for (const char *P = Field; *P != '\0'; P++) {
    if (P[0] == '%' && isxdigit(static_cast<unsigned char>(P[1])) &&
        isxdigit(static_cast<unsigned char>(P[2]))) {
      const char Hex[3] = {P[1], P[2], '\0'};
      Out += static_cast<char>(strtol(Hex, nullptr, 16));
      P += 2;
    } else {
      Out += *P;
    }
  }
  return Out;
}
