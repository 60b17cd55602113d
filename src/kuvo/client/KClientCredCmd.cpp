// The kcredctl program's request builder and display, and the reading of compressed replies
// (include/KClientCmd.h).
#include "KClientCmd.h"
#include "KClientOpts.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KClientCfg.h"
#include "KClientDisplay.h"
#include "KS3.h"
#include "KUCode.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

int __KCCredMisuse(std::string &EMsg, const std::string &Text)
{
  EMsg = Text;
  return FAILURE;
}

void __KCCredList(std::string &List, const std::string &Word)
{
  if (!List.empty())
    List += ",";
  List += Word;
}

// The base64 alphabet the compressed form is written in: no blank, no line break, no "<".
bool __KCLooksCompressed(const char *T, size_t Len)
{
  if (Len == 0 || Len % 4 != 0)
    return false;
  for (size_t I = 0; I < Len; I++) {
    const char C = T[I];
    if (!((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') ||
          C == '+' || C == '/' || C == '='))
      return false;
  }
  return true;
}

} // namespace

std::string KCCmdPlainReply(const char *Text)
{
  if (Text == nullptr)
    return "";
  const size_t Len = strlen(Text);
  if (!__KCLooksCompressed(Text, Len) || Len > 0xffffffffu)
    return Text;
  // The server scrambles with the shared key only when encryption is on: try plain first.
  std::string Out;
  for (const char *Key : {static_cast<const char *>(nullptr), KSecGetCompressionKey()})
    if (KSecDecompressToString(reinterpret_cast<const unsigned char *>(Text),
                               static_cast<unsigned int>(Len), Out, Key,
                               KSEC_MAX_DECOMPRESS_SIZE) == SUCCESS)
      return Out;
  return Text;
}

int KCCmdDiagShow(const kccmdreq_t &, ksocket_t *S)
{
  const kxml_t *DE = S->RDE;
  if (DE == nullptr) {
    if (S->RPtr != nullptr)
      fputs(KCCmdPlainReply(S->RPtr).c_str(), stdout);
    return 0;
  }
  if (DE->Val != nullptr)
    fputs(KCCmdPlainReply(DE->Val).c_str(), stdout);
  if (C.Format == kfmXML || DE->CCount > 0) {
    std::string Text;
    KXMLToKString(DE, Text, nullptr, TRUE, FALSE);
    printf("%s\n", Text.c_str());
  }
  return 0;
}

int KCCmdCredCtlBuild(const std::vector<std::string> &Args, const std::string *,
                      kccmdreq_t *Out, std::string &EMsg)
{
  const char *Action = nullptr;
  std::string Kind, Option, Partition, Stat, User, SetName, SetValue, ReqFlags;
  std::vector<std::string> Rest;
  auto F = [&](char Opt, const std::string &Arg, std::string &Err) {
    switch (Opt) {
    case 'c': return KCCmdPickAction(Action, "create", Err);
    case 'd': return KCCmdPickAction(Action, "destroy", Err);
    case 'l': return KCCmdPickAction(Action, "list", Err);
    case 'm': {
      const size_t Eq = Arg.find('=');
      if (Eq == std::string::npos || Eq == 0) {
        Err = "modification '" + Arg + "' is not name=value";
        return false;
      }
      SetName = Arg.substr(0, Eq);
      SetValue = Arg.substr(Eq + 1);
      return KCCmdPickAction(Action, "modify", Err);
    }
    case 'q': Kind = Arg; return KCCmdPickAction(Action, "query", Err);
    case 'r': Kind = Arg; return KCCmdPickAction(Action, "reset", Err);
    case 'o': Option = Arg; return true;
    case 'p': Partition = Arg; return true;
    case 's': Stat = Arg; return true;
    case 'u': User = Arg; return true;
    case 'v': __KCCredList(ReqFlags, "VERBOSE"); return true;
    default: return true;
    }
  };
  if (KCCmdOpts(Args, "cdlm:q:r:o:p:s:u:v", "mqropsu", Rest, EMsg, F) == FAILURE)
    return FAILURE;
  if (Action == nullptr)
    return __KCCredMisuse(EMsg, "no action specified");
  if (Rest.size() != 1)
    return __KCCredMisuse(EMsg, "one object (TYPE[,TYPE...][:ID]) expected");
  // TYPE[,TYPE...][:ID]: the id is everything after the first ":".
  std::string Types = Rest[0];
  std::string Id;
  const size_t Colon = Types.find(':');
  if (Colon != std::string::npos) {
    Id = Types.substr(Colon + 1);
    Types.erase(Colon);
  }
  if (Types.empty())
    return __KCCredMisuse(EMsg, "no object type specified");
  if (C.Format == kfmXML)
    __KCCredList(ReqFlags, "XML");
  if (!C.CmdFlags.empty())
    __KCCredList(ReqFlags, C.CmdFlags);
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE)
    return __KCCredMisuse(EMsg, "no memory");
  KXMLSetAttr(RE, "action", Action, kdfString);
  KS3SetObject(RE, Types.c_str());
  // "list" filters by name through its arguments; the others act on the id.
  const bool IsList = strcmp(Action, "list") == 0;
  const std::string ArgText = IsList ? Id : Kind;
  if (!ArgText.empty())
    KXMLSetAttr(RE, "args", ArgText.c_str(), kdfString);
  if (!IsList && !Id.empty())
    KS3AddWhere(RE, "Id", Id.c_str(), nullptr);
  if (!Stat.empty())
    KS3AddWhere(RE, "Stat", Stat.c_str(), nullptr);
  if (!Option.empty())
    KXMLSetAttr(RE, "option", Option.c_str(), kdfString);
  if (!Partition.empty())
    KXMLSetAttr(RE, "partition", Partition.c_str(), kdfString);
  if (!ReqFlags.empty())
    KXMLSetAttr(RE, "flags", ReqFlags.c_str(), kdfString);
  if (!SetName.empty())
    KS3AddSet(RE, SetName.c_str(), SetValue.c_str(), nullptr);
  if (!User.empty())
    KS3AddSet(RE, "user", User.c_str(), nullptr);
  return KCCmdFinish(&RE, Out, kcsCredCtl, EMsg);
}

int KCCmdCredCtlShow(const kccmdreq_t &R, ksocket_t *S)
{
  // Credential records and limits have their text display; other answers (roles, access
  // lists, profiles) are shown as kdiag shows them.
  const kxml_t *DE = S->RDE;
  bool Creds = false;
  for (int I = 0; DE != nullptr && I < DE->CCount && !Creds; I++) {
    const char *N = (DE->C[I] != nullptr) ? DE->C[I]->Name : nullptr;
    for (const char *T : {"user", "group", "acct", "class", "qos", "policies", "admin"})
      Creds = Creds || (N != nullptr && strcmp(N, T) == 0);
  }
  if (C.Format == kfmXML || !Creds)
    return KCCmdDiagShow(R, S);
  KCCredCtl(S);
  return 0;
}
