// URLs, host-list elements and node-name numbering (see include/KUURL.h).
#include "KUURL.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KUParse.h"
#include "KUStr.h"
#include "KUTok.h"
#include "KUVar.h"

// Copies Len characters of Src into a KMAX_NAME buffer, cut to what fits.
static void __CopyName(char *Dst, const char *Src, size_t Len)
{
  if (Dst == nullptr)
    return;
  if (Len > KMAX_NAME - 1)
    Len = KMAX_NAME - 1;
  memcpy(Dst, Src, Len);
  Dst[Len] = '\0';
}

// The port part of URL (the text after the first ":" that follows the host), read with C
// base rules up to the first character that is not part of the number; no digits give 0.
// false when the number lies outside 0 to 65535 or past the 64-bit range. Without a port
// part *Value and *End are left as they were.
static bool __ReadPort(const char *URL, long *Value, const char **End)
{
  const char *Ptr = URL;
  const char *Sep = strstr(Ptr, "://");
  if (Sep != nullptr)
    Ptr = Sep + 3;
  if (*Ptr == '/')
    return true;
  const char *Colon = strchr(Ptr, ':');
  if (Colon == nullptr)
    return true;
  int64_t V = 0;
  const char *Rest = Colon + 1;
  switch (KUParseInt64(Colon + 1, 0, 0, 65535, &V, &Rest, nullptr)) {
  case kunOutOfRange:
    return false;
  case kunNotNumber:
    // No digits: port 0, and the text goes on where the digits would have started, as C's
    // reader leaves it ("host:" and "host:/dir" have no port).
    V = 0;
    Rest = Colon + 1;
    break;
  case kunOK:
    break;
  }
  *Value = (long)V;
  *End = Rest;
  return true;
}

int KUURLParse(const char *URL, char *Protocol, char *HostName, char *Directory, int DirSize,
               int *Port, kbool_t DoInitialize, kbool_t DoInsertVar)
{
  if (URL == nullptr)
    return FAILURE;

  char Buf[KMAX_LINE];

  if (DoInsertVar == TRUE && strchr(URL, '$') != nullptr) {
    if (KUInsertVarList(URL, nullptr, nullptr, nullptr, Buf, sizeof(Buf), FALSE, FALSE) ==
        FAILURE)
      return FAILURE;
  } else if (KUStrCpy(Buf, URL, sizeof(Buf)) == FAILURE) {
    // A cut URL would name another service: refuse it.
    return FAILURE;
  }

  // A port is 16 bits: a number past that is refused before any output changes, never cut
  // into another port.
  long PortValue = -1;
  const char *PortEnd = nullptr;
  if (!__ReadPort(Buf, &PortValue, &PortEnd))
    return FAILURE;

  if (DoInitialize == TRUE) {
    if (Protocol != nullptr)
      Protocol[0] = '\0';
    if (HostName != nullptr)
      HostName[0] = '\0';
    if (Directory != nullptr && DirSize > 0)
      Directory[0] = '\0';
    if (Port != nullptr)
      *Port = 0;
  }

  const char *Ptr = Buf;

  const char *Sep = strstr(Ptr, "://");
  if (Sep != nullptr) {
    __CopyName(Protocol, Ptr, Sep - Ptr);
    Ptr = Sep + 3;
  }

  if (*Ptr != '/') {
    const char *End = strchr(Ptr, ':');
    if (End == nullptr)
      End = strchr(Ptr, '/');
    if (End == nullptr)
      End = Ptr + strlen(Ptr);

    __CopyName(HostName, Ptr, End - Ptr);
    Ptr = End;

    if (*Ptr == ':') {
      if (Port != nullptr)
        *Port = (int)PortValue;
      Ptr = PortEnd;
    }
  }

  if (*Ptr == '/' && Directory != nullptr && DirSize > 0)
    KUStrCpy(Directory, Ptr, DirSize);

  return SUCCESS;
}

int KUURLCreate(const char *Protocol, const char *HostName, const char *Directory, int Port,
                std::string &URL)
{
  if (HostName == nullptr)
    return FAILURE;

  URL.clear();

  if (Protocol != nullptr && Protocol[0] != '\0' && Protocol[0] != '[') {
    URL += Protocol;
    URL += "://";
  }
  URL += HostName;

  if (Port > 0)
    URL += ":" + std::to_string(Port);

  if (Directory != nullptr && Directory[0] != '\0') {
    if (Directory[0] != '/')
      URL += '/';
    URL += Directory;
  }

  return SUCCESS;
}

int KUNodeNameNumberOffset(const char *NodeName, int *NodeNumberOffset, int *NodeNumberLength)
{
  if (NodeName == nullptr || NodeNumberOffset == nullptr || NodeNumberLength == nullptr)
    return FAILURE;

  *NodeNumberOffset = 0;
  *NodeNumberLength = 0;

  int Len = (int)strlen(NodeName);
  if (Len == 0)
    return SUCCESS;

  int Offset = Len;
  while (Offset > 0 && isdigit((unsigned char)NodeName[Offset - 1]))
    Offset--;

  *NodeNumberOffset = Offset;
  *NodeNumberLength = Len - Offset;
  return SUCCESS;
}

// The end number of Name in *Num; false when there is none or it does not fit an int.
static bool __ReadEndNumber(const char *Name, int *Offset, int *Num)
{
  int Length = 0;
  KUNodeNameNumberOffset(Name, Offset, &Length);
  if (Length == 0)
    return false;
  const char *First = Name + *Offset;
  auto R = std::from_chars(First, First + Length, *Num);
  return R.ec == std::errc();
}

kbool_t KUNodeNameAdjacent(const char *NodeName, const char *AdjNodeName, int *NodeNum,
                           int *AdjNodeNum, int *Direction)
{
  if (NodeName == nullptr || AdjNodeName == nullptr || NodeNum == nullptr ||
      AdjNodeNum == nullptr || Direction == nullptr)
    return FALSE;

  *NodeNum = -1;
  *AdjNodeNum = -1;

  int Offset, AdjOffset, Num, AdjNum;
  if (!__ReadEndNumber(NodeName, &Offset, &Num) ||
      !__ReadEndNumber(AdjNodeName, &AdjOffset, &AdjNum))
    return FALSE;

  if (Offset != AdjOffset || strncmp(NodeName, AdjNodeName, Offset) != 0)
    return FALSE;

  *NodeNum = Num;
  *AdjNodeNum = AdjNum;

  if ((long)AdjNum == (long)Num + 1) {
    if (*Direction < 0)
      return FALSE;
    if (*Direction == 0)
      *Direction = 1;
    return TRUE;
  }

  if ((long)Num == (long)AdjNum + 1) {
    if (*Direction > 0)
      return FALSE;
    if (*Direction == 0)
      *Direction = -1;
    return TRUE;
  }

  return FALSE;
}

int KUBuildHostListElement(const char *NodeName, int PrefixLen, int StartIndexLen,
                           int StartIndex, int EndIndexLen, int EndIndex,
                           const char *NodeNameSuffix, int StartTC, char *HostListElement,
                           int ElementSize)
{
  if (HostListElement == nullptr || ElementSize <= 0)
    return FAILURE;

  HostListElement[0] = '\0';

  if (NodeName == nullptr)
    return FAILURE;

  char TC[32] = "";
  if (StartTC != -1)
    snprintf(TC, sizeof(TC), "*%d", StartTC);

  int Len;

  if (PrefixLen < 0) {
    int Offset, NumLen;
    KUNodeNameNumberOffset(NodeName, &Offset, &NumLen);
    if (NumLen == 0) {
      Len = snprintf(HostListElement, ElementSize, "%s%s", NodeName, TC);
    } else {
      // The digits stand as written: that is the number zero-padded to its own width.
      Len = snprintf(HostListElement, ElementSize, "%.*s[%.*s]%s%s", Offset, NodeName, NumLen,
                     NodeName + Offset, NodeName + Offset + NumLen, TC);
    }
  } else if (StartIndexLen > 0 && EndIndexLen > 0 && StartIndex >= 0 && EndIndex >= 0 &&
             (int)strlen(NodeName) >= PrefixLen) {
    int LoLen = StartIndexLen, Lo = StartIndex;
    int HiLen = EndIndexLen, Hi = EndIndex;
    if (EndIndex < StartIndex) {
      LoLen = EndIndexLen;
      Lo = EndIndex;
      HiLen = StartIndexLen;
      Hi = StartIndex;
    }
    Len = snprintf(HostListElement, ElementSize, "%.*s[%0*d-%0*d]%s%s", PrefixLen, NodeName,
                   LoLen, Lo, HiLen, Hi, (NodeNameSuffix != nullptr) ? NodeNameSuffix : "",
                   TC);
  } else {
    return FAILURE;
  }

  if (Len < 0 || Len >= ElementSize) {
    HostListElement[0] = '\0';
    return FAILURE;
  }
  return SUCCESS;
}

int KUCollapseHostListRanges(char *HostList)
{
  if (HostList == nullptr)
    return FAILURE;

  const char *First = strchr(HostList, '[');
  if (First == nullptr || strchr(First + 1, '[') == nullptr)
    return SUCCESS;

  const size_t MaxLen = strlen(HostList);

  // Tokenise a copy; the list is rebuilt in place and never outgrows its old length.
  std::string Work(HostList);
  char *TokPtr = nullptr;
  char *Elem = KUStrTokEArrayPlus(Work.data(), ":", &TokPtr, FALSE);

  HostList[0] = '\0';
  if (Elem == nullptr)
    return SUCCESS;

  std::string Out(Elem);
  std::string Current(Elem); // the element new ones are merged into

  while ((Elem = KUStrTokEArrayPlus(nullptr, ":", &TokPtr, FALSE)) != nullptr) {
    const char *CurOpen = strchr(Current.c_str(), '[');
    const char *NextOpen = strchr(Elem, '[');

    if (CurOpen != nullptr && NextOpen != nullptr) {
      size_t CurPrefix = CurOpen - Current.c_str();
      size_t NextPrefix = NextOpen - Elem;

      if (CurPrefix == NextPrefix && strncmp(Current.c_str(), Elem, CurPrefix) == 0) {
        const char *CurClose = strchr(CurOpen, ']');
        const char *NextClose = strchr(NextOpen, ']');

        if (CurClose == nullptr || NextClose == nullptr) {
          if (Out.size() + 3 <= MaxLen)
            Out += "...";
          break;
        }

        if (strcmp(CurClose, NextClose) == 0) {
          size_t LastClose = Out.rfind(']');
          std::string Merged = Out.substr(0, LastClose) + "," + (NextOpen + 1);
          if (Merged.size() > MaxLen)
            break;
          Out = Merged;
          continue;
        }
      }
    }

    if (Out.size() + 1 + strlen(Elem) > MaxLen)
      break;

    Out += ":";
    Out += Elem;
    Current = Elem;
  }

  memcpy(HostList, Out.c_str(), Out.size() + 1);
  return SUCCESS;
}
