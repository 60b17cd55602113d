// Text forms of a reservation (include/KRsvText.h).
#include "KRsvText.h"

#include <cstring>

#include "KMB.h"
#include "KRsvAttr.h"
#include "KString.h"
#include "kuvo-const.h"

// Appends the packed form of V to Out, with "=" escaped as well (the shared packer keeps it),
// so that a packed value holds no character a Wiki reader splits at.
static void __RTWPack(const char *V, std::string &Out)
{
  std::string P;
  KUKStringPack(V, P);
  for (char C : P) {
    if (C == '=')
      Out += "\\3d";
    else
      Out += C;
  }
}

// The value as written: packed when it holds a character that could end the item or the
// record (blank, "=", double quote, control character).
static std::string __RTWValue(const std::string &V)
{
  for (unsigned char C : V)
    if (C == ' ' || C == '=' || C == '"' || C < 0x20 || C == 0x7f) {
      std::string P;
      __RTWPack(V.c_str(), P);
      return P;
    }
  return V;
}

static void __RTWItem(std::string &Rec, const char *Key, const std::string &V)
{
  Rec += std::string(" ") + Key + "=" + __RTWValue(V);
}

static void __RTWNum(std::string &Rec, const char *Key, long V)
{
  Rec += std::string(" ") + Key + "=" + std::to_string(V);
}

static void __RTWName(std::string &Rec, const char *Key, const char *Name)
{
  if (Name != nullptr && Name[0] != '\0')
    __RTWItem(Rec, Key, Name);
}

int KRsvToWikiString(const krsv_t *R, const char *Msg, std::string &Out)
{
  if (R == nullptr)
    return FAILURE;
  std::string Rec, Text;
  __RTWItem(Rec, "NAME", R->Name);
  if (R->CTime != 0)
    Rec += " CREATIONTIME=" + std::to_string(R->CTime);
  if (R->StartTime != 0)
    Rec += " STARTTIME=" + std::to_string(R->StartTime);
  if (R->EndTime != 0)
    Rec += " ENDTIME=" + std::to_string(R->EndTime);
  if (R->AllocTC > 0)
    __RTWNum(Rec, "ALLOCTC", R->AllocTC);
  if (R->AllocNC > 0)
    __RTWNum(Rec, "ALLOCNC", R->AllocNC);
  if (R->CRPS + R->TRPS > 0) {
    __RTWNum(Rec, "STATCBPS", R->CBPS);
    __RTWNum(Rec, "STATCRPS", R->CRPS);
    __RTWNum(Rec, "STATTBPS", R->TBPS);
    __RTWNum(Rec, "STATTRPS", R->TRPS);
  }
  if (R->NL.Array != nullptr && R->NL.Size > 0 && R->NL.Array[0].N != nullptr &&
      KRsvAToString(R, kraAllocNodeList, Text, kfmNONE) == SUCCESS)
    __RTWItem(Rec, "ALLOCNODELIST", Text);
  if (R->Owner != nullptr && KRsvAToString(R, kraOwner, Text, kfmNONE) == SUCCESS)
    __RTWItem(Rec, "OWNER", Text);
  Text.clear();
  KRsvAToString(R, kraACL, Text, kfmNONE);
  __RTWItem(Rec, "ACL", Text);
  Text.clear();
  if (KRsvAToString(R, kraFlags, Text, kfmNONE) == SUCCESS && !Text.empty() && Text != "[NONE]")
    __RTWItem(Rec, "FLAGS", Text);
  std::string Messages;
  if (R->MB != nullptr) {
    char Plain[4096] = "";
    if (KMBPrintMessages(R->MB, kfmHuman, FALSE, -1, Plain, sizeof(Plain)) != nullptr &&
        Plain[0] != '\0')
      __RTWPack(Plain, Messages);
  }
  if (Msg != nullptr && Msg[0] != '\0') {
    if (!Messages.empty())
      Messages += ",";
    __RTWPack(Msg, Messages);
  }
  if (!Messages.empty())
    Rec += " MESSAGE=\"" + Messages + "\"";
  if (R->Priority > 0)
    __RTWNum(Rec, "PRIORITY", R->Priority);
  if (R->Type > krtNONE && R->Type < krtLAST)
    __RTWItem(Rec, "TYPE", KRsvType[R->Type]);
  if (R->SubType > krsubNONE && R->SubType != krsubOther && R->SubType < krsubLAST)
    __RTWItem(Rec, "SUBTYPE", KRsvSubType[R->SubType]);
  __RTWName(Rec, "LABEL", R->Label);
  __RTWName(Rec, "RSVGROUP", R->RsvGroup);
  if (R->U != nullptr)
    __RTWName(Rec, "AUSER", R->U->Name);
  if (R->A != nullptr)
    __RTWName(Rec, "AACCOUNT", R->A->Name);
  if (R->G != nullptr)
    __RTWName(Rec, "AGROUP", R->G->Name);
  if (R->Q != nullptr)
    __RTWName(Rec, "AQOS", R->Q->Name);
  Out += Rec;
  Out += "\n";
  return SUCCESS;
}
