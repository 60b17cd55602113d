// Attribute=value lines as Wiki records.
#include "KWikiAVP.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>

#include "KGEvent.h"
#include "KGEventProcess.h"
#include "KMB.h"
#include "KNode.h"
#include "KString.h"
#include "KUParse.h"
#include "KUTok.h"
#include "kuvo-global.h"
#include "kuvo.h"
#include "KVMDir.h"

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

const char *KGEWikiAttr[] = {"[NONE]",   "MESSAGE",  "MTIME",      "PARENTNODE",
                             "PARENTVM", "SEVERITY", "STATUSCODE", nullptr};
static_assert(sizeof(KGEWikiAttr) / sizeof(KGEWikiAttr[0]) == kgewaLAST + 1,
              "KGEWikiAttr covers KGEWikiAttrEnum");

// The parent name after Key and one character ("="), up to the first white space.
static std::string __WAParentName(const char *Text, const char *Key)
{
  const char *P = strcasestr(Text, Key);
  if (P == nullptr)
    return std::string();
  P += strlen(Key);
  if (*P != '\0')
    P++;
  size_t N = 0;
  while (P[N] != '\0' && !isspace((unsigned char)P[N]) && N < KMAX_LINE - 1)
    N++;
  return std::string(P, N);
}

int KWikiGEventUpdate(const char *Name, const char *String)
{
  if (Name == nullptr || String == nullptr)
    return FAILURE;
  long NewTime = (long)KSched.Time;
  KGEventAddDesc(Name);
  kgevent_desc_t *D = nullptr;
  if (KGEventGetDescInfo(Name, &D) == FAILURE || D == nullptr)
    return FAILURE;

  std::string Copy(String);
  kgevent_list_t *L = nullptr;
  KXMLOTypeEnum OType = kxoSched;
  std::string Parent;
  if (strcasestr(Copy.c_str(), "PARENTNODE") != nullptr) {
    Parent = __WAParentName(Copy.c_str(), "PARENTNODE");
    knode_t *N = nullptr;
    if (KNodeFind(Parent.c_str(), &N) == FAILURE || N == nullptr)
      return FAILURE;
    if (N->GEventsList == nullptr &&
        (N->GEventsList = new (std::nothrow) kgevent_list_t{}) == nullptr)
      return FAILURE;
    L = N->GEventsList;
    OType = kxoNode;
  } else if (strcasestr(Copy.c_str(), "PARENTVM") != nullptr) {
    Parent = __WAParentName(Copy.c_str(), "PARENTVM");
    kvm_t *V = nullptr;
    if (KVMDirFind(Parent.c_str(), &V) == FAILURE || V == nullptr)
      return FAILURE;
    if (V->GEventsList == nullptr &&
        (V->GEventsList = new (std::nothrow) kgevent_list_t{}) == nullptr)
      return FAILURE;
    L = V->GEventsList;
    OType = kxoxVM;
  } else {
    L = &KSched.GEventsList;
  }
  kgevent_obj_t *E = nullptr;
  if (KGEventGetOrAddItem(Name, L, &E) == FAILURE || E == nullptr)
    return FAILURE;

  char *Ptr = nullptr;
  char *W = KUStrTokE(Copy.data(), " \t\n;", &Ptr); // the report's object word
  while ((W = KUStrTokE(nullptr, " \t\n;", &Ptr)) != nullptr) {
    int Key = kgewaNONE;
    for (int I = 1; KGEWikiAttr[I] != nullptr; I++)
      if (strncasecmp(W, KGEWikiAttr[I], strlen(KGEWikiAttr[I])) == 0) {
        Key = I;
        break;
      }
    char *Eq = strchr(W, '=');
    if (Eq == nullptr)
      return FAILURE;
    const char *V = Eq;
    while (*V == '=' || isspace((unsigned char)*V))
      V++;
    int64_t N = 0;
    switch (Key) {
    case kgewaMessage:
      E->GEventMsg = V;
      break;
    case kgewaMTime:
      if (KUParseInt64(V, 10, 0, INT64_MAX, &N, nullptr, nullptr) == kunOK)
        NewTime = (long)N;
      break;
    case kgewaSeverity:
      if (KUParseInt64(V, 10, INT64_MIN, INT64_MAX, &N, nullptr, nullptr) != kunOK || N < 0 ||
          N > 4)
        N = 0;
      E->Severity = (int)N;
      break;
    case kgewaStatusCode:
      if (KUParseInt64(V, 10, INT32_MIN, INT32_MAX, &N, nullptr, nullptr) == kunOK)
        E->StatusCode = (int)N;
      break;
    default:
      break;
    }
  }

  if ((unsigned long)KSched.Time >= E->GEventMTime + D->GEventReArm) {
    E->GEventMTime = (unsigned long)NewTime;
    KGEventProcessGEvent(-1, OType, Parent.empty() ? nullptr : Parent.c_str(), Name,
                         krelGEvent, E->GEventMsg.c_str());
  }
  return SUCCESS;
}

// Appends the packed form of S; text already packed is taken as it is.
static void __WAPack(const char *S, std::string *Out)
{
  if (KUStringIsPacked(S) == TRUE)
    *Out += S;
  else
    KUKStringPack(S, *Out);
}

int KWikiMBToWikiString(kmb_t *MB, const char *Msg, std::string *String)
{
  if (String == nullptr)
    return FAILURE;
  String->clear();
  if (MB == nullptr && Msg == nullptr)
    return SUCCESS;
  char Buf[4096] = "";
  if (MB != nullptr)
    KMBPrintMessages(MB, kfmNONE, TRUE, -1, Buf, sizeof(Buf));
  if (Buf[0] != '\0')
    __WAPack(Buf, String);
  if (Msg != nullptr) {
    if (!String->empty())
      *String += ',';
    __WAPack(Msg, String);
  }
  return SUCCESS;
}
