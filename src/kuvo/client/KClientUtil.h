// Helpers the client library's submission units share.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

// A user's message: into EMsg when the caller takes it (the command prints it once, with its
// usage), else on standard error in a client. FAILURE, for returning.
__attribute__((format(printf, 2, 3))) inline int KCUserFail(char *EMsg, const char *Format, ...)
{
  char Text[KMAX_LINE];
  va_list Ap;
  va_start(Ap, Format);
  vsnprintf(Text, sizeof(Text), Format, Ap);
  va_end(Ap);
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
  else if (KSched.IsServer != TRUE)
    fputs(Text, stderr);
  return FAILURE;
}

// Whether Text holds a control character a request cannot carry (any below a blank but tab,
// line feed and carriage return): the request's writer would put '?' for it, so the server
// would keep another value than the one given. Such a value is refused, naming its option.
inline bool KCHasControlByte(const char *Text)
{
  for (const char *P = Text; P != nullptr && *P != '\0'; P++)
    if (static_cast<unsigned char>(*P) < 0x20 && *P != '\t' && *P != '\n' && *P != '\r')
      return true;
  return false;
}

// The first child of E named Name, or null.
inline kxml_t *KCChildOf(const kxml_t *E, const char *Name)
{
  kxml_t *CE = nullptr;
  return (KXMLGetChild(E, Name, nullptr, &CE) == SUCCESS) ? CE : nullptr;
}

// The first ArgC words of ArgV (fewer where a null ends it first).
inline std::vector<std::string> KCArgWords(char **ArgV, int ArgC)
{
  std::vector<std::string> Words;
  for (int I = 0; I < ArgC && ArgV != nullptr && ArgV[I] != nullptr; I++)
    Words.push_back(ArgV[I]);
  return Words;
}

// Pointers to the words of Words and a closing null: an argument vector for exec or for the
// option readers, which may reorder it. Words owns the text and must outlive the vector.
inline std::vector<char *> KCArgVector(std::vector<std::string> &Words)
{
  std::vector<char *> V;
  V.reserve(Words.size() + 1);
  for (std::string &W : Words)
    V.push_back(W.data());
  V.push_back(nullptr);
  return V;
}
