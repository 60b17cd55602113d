// The client programs kshow, kbal, krmctl and kstat: their request builders and reply
// displays (include/KClientCmd.h).
#include "KClientCmd.h"
#include "KClientOpts.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "KClientCfg.h"
#include "KS3.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

int KCShowMisuse(std::string &EMsg, const std::string &Text)
{
  EMsg = Text;
  return FAILURE;
}

void KCShowList(std::string &List, const std::string &Word)
{
  if (!List.empty())
    List += ",";
  List += Word;
}

// kbal's mode and the command to run on the chosen host.
bool KCBalQuery = false;
std::vector<std::string> KCBalExec;

} // namespace

void KCShowData(const ksocket_t *S)
{
  const kxml_t *DE = S->RDE;
  if (DE == nullptr) {
    if (S->RPtr != nullptr)
      fputs(S->RPtr, stdout);
    return;
  }
  if (C.Format != kfmXML && DE->Val != nullptr) {
    fputs(DE->Val, stdout);
    if (DE->Val[0] != '\0' && DE->Val[strlen(DE->Val) - 1] != '\n')
      fputs("\n", stdout);
  }
  if (C.Format == kfmXML || DE->CCount > 0) {
    std::string Text;
    KXMLToKString(DE, Text, nullptr, TRUE, FALSE);
    printf("%s\n", Text.c_str());
  }
}

int KCCmdShowBuild(const std::vector<std::string> &Args, const std::string *, kccmdreq_t *Out,
                   std::string &EMsg)
{
  std::string Partition, StartTime, Option, ReqFlags;
  std::vector<std::string> Rest;
  auto F = [&](char Opt, const std::string &Arg, std::string &) {
    switch (Opt) {
    case 'p': Partition = Arg; break;
    case 's': StartTime = Arg; break;
    case 'o': Option = Arg; break;
    case 'v': KCShowList(ReqFlags, "VERBOSE"); break;
    default: break;
    }
    return true;
  };
  if (KCCmdOpts(Args, "psov", "pso", Rest, EMsg, F) == FAILURE)
    return FAILURE;
  if (Rest.size() > 1)
    return KCShowMisuse(EMsg, "only one object type may be given");
  const std::string Object = Rest.empty() ? "queue" : Rest[0];
  static const char *const Objects[] = {"cluster", "queue", "cp", "limits", "par", nullptr};
  bool Known = false;
  for (int I = 0; Objects[I] != nullptr; I++)
    Known = Known || strcasecmp(Objects[I], Object.c_str()) == 0;
  if (!Known)
    return KCShowMisuse(EMsg, "unknown object type '" + Object + "'");
  if (C.Format == kfmXML)
    KCShowList(ReqFlags, "XML");
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE)
    return KCShowMisuse(EMsg, "no memory");
  KXMLSetAttr(RE, "action", "query", kdfString);
  KS3SetObject(RE, Object.c_str());
  if (!ReqFlags.empty())
    KXMLSetAttr(RE, "flags", ReqFlags.c_str(), kdfString);
  if (!Option.empty())
    KXMLSetAttr(RE, "option", Option.c_str(), kdfString);
  if (!StartTime.empty())
    KS3AddWhere(RE, "starttime", StartTime.c_str(), nullptr);
  if (!Partition.empty())
    KS3AddWhere(RE, "partition", Partition.c_str(), nullptr);
  return KCCmdFinish(&RE, Out, kcsKShow, EMsg);
}

int KCCmdBalBuild(const std::vector<std::string> &Args, const std::string *, kccmdreq_t *Out,
                  std::string &EMsg)
{
  KCBalQuery = false;
  KCBalExec.clear();
  std::vector<std::pair<std::string, std::string>> Where;
  std::vector<std::string> Rest;
  auto F = [&](char Opt, const std::string &Arg, std::string &Err) {
    std::string N, V;
    switch (Opt) {
    case 'q': KCBalQuery = true; break;
    case 'r': KCBalQuery = false; break;
    case 'w':
      if (!KCCmdPair(Arg, N, V)) {
        Err = "invalid constraint '" + Arg + "' (name=value expected)";
        return false;
      }
      Where.push_back({N, V});
      break;
    default: break;
    }
    return true;
  };
  // The command to run begins at the first word that is not an option.
  std::vector<std::string> Opts;
  size_t I = 0;
  for (; I < Args.size() && Args[I].size() > 1 && Args[I][0] == '-'; I++) {
    Opts.push_back(Args[I]);
    if (Args[I] == "-w" && I + 1 < Args.size())
      Opts.push_back(Args[++I]);
  }
  if (KCCmdOpts(Opts, "qrwXtQ", "w", Rest, EMsg, F) == FAILURE)
    return FAILURE;
  KCBalExec.assign(Args.begin() + static_cast<long>(I), Args.end());
  if (KCBalExec.size() > 32)
    return KCShowMisuse(EMsg, "too many command words");
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE)
    return KCShowMisuse(EMsg, "no memory");
  // The server chooses the host whatever the mode; "execute" is what it is asked as.
  KXMLSetAttr(RE, "action", "execute", kdfString);
  KS3SetObject(RE, "cluster");
  for (const auto &W : Where)
    KS3AddWhere(RE, W.first.c_str(), W.second.c_str(), nullptr);
  return KCCmdFinish(&RE, Out, kcsKBal, EMsg);
}

int KCCmdRMCtlBuild(const std::vector<std::string> &Args, const std::string *, kccmdreq_t *Out,
                    std::string &EMsg)
{
  const char *Action = nullptr;
  std::string Op, Queue;
  std::vector<std::pair<std::string, std::string>> Sets, Options;
  std::vector<std::string> Rest;
  auto Pick = [&](const char *A, std::string &Err) { return KCCmdPickAction(Action, A, Err); };
  auto F = [&](char Opt, const std::string &Arg, std::string &Err) {
    std::string N, V;
    switch (Opt) {
    case 'l': return Pick("list", Err);
    case 'p': return Pick("ping", Err);
    case 'R': return Pick("reconfig", Err);
    case 'd': return Pick("destroy", Err);
    case 'r': return Pick("reduce", Err);
    case 'f':
      Op = Arg;
      return Pick("clear", Err);
    case 'c':
      Sets.push_back({"queue", Arg});
      return Pick("create", Err);
    case 'q':
      Options.push_back({"QueryType", Arg});
      return Pick("query", Err);
    case 'Q':
      Queue = Arg;
      return true;
    case 'm':
      if (!KCCmdPair(Arg, N, V)) {
        Err = "invalid modification '" + Arg + "' (attr=value expected)";
        return false;
      }
      Sets.push_back({N, V});
      return Pick("modify", Err);
    default: return true;
    }
  };
  if (KCCmdOpts(Args, "lpRdrfcqQm", "fcqQm", Rest, EMsg, F) == FAILURE)
    return FAILURE;
  if (Action == nullptr)
    Action = "list";
  if (Rest.size() > 1)
    return KCShowMisuse(EMsg, "only one resource manager may be named");
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE)
    return KCShowMisuse(EMsg, "no memory");
  KXMLSetAttr(RE, "action", Action, kdfString);
  KS3SetObject(RE, "rm");
  if (C.Format == kfmXML)
    KXMLSetAttr(RE, "flags", "XML", kdfString);
  if (!Op.empty())
    KXMLSetAttr(RE, "op", Op.c_str(), kdfString);
  if (!Rest.empty())
    KS3AddWhere(RE, "name", Rest[0].c_str(), nullptr);
  if (!Queue.empty())
    KS3AddWhere(RE, "queue", Queue.c_str(), nullptr);
  for (const auto &O : Options)
    KS3AddOption(RE, O.first.c_str(), O.second.c_str(), nullptr);
  for (const auto &S : Sets) {
    kxml_t *SE = nullptr;
    KS3AddSet(RE, S.first.c_str(), S.second.c_str(), &SE);
    // Queue creation reads its name from the "value" attribute.
    if (SE != nullptr && strcmp(Action, "create") == 0)
      KXMLSetAttr(SE, "value", S.second.c_str(), kdfString);
  }
  return KCCmdFinish(&RE, Out, kcsRMCtl, EMsg);
}

int KCCmdStatBuild(const std::vector<std::string> &Args, const std::string *, kccmdreq_t *Out,
                   std::string &EMsg)
{
  const char *Type = nullptr;
  std::string Name, TimeFrame, Partition, Matrix, Flags;
  bool Eligible = false;
  std::vector<std::string> Rest;
  auto F = [&](char Opt, const std::string &Arg, std::string &Err) {
    static const struct {
      char Opt;
      const char *Type;
    } Types[] = {{'u', "user"}, {'g', "group"}, {'a', "acct"}, {'c', "class"}, {'q', "qos"},
                 {'n', "node"}, {'p', "par"},   {'s', "sched"}, {'f', "fs"},   {'j', "job"}};
    for (const auto &T : Types)
      if (T.Opt == Opt) {
        if (Type != nullptr && strcmp(Type, T.Type) != 0) {
          Err = "only one statistics type may be given";
          return false;
        }
        Type = T.Type;
        return true;
      }
    switch (Opt) {
    case 't': TimeFrame = Arg; break;
    case 'P': Partition = Arg; break;
    case 'e': Eligible = true; break;
    case 'x': Matrix = Arg; break;
    case 'E': Flags = "elastic"; break;
    default: break;
    }
    return true;
  };
  if (KCCmdOpts(Args, "ugacqnpsfjtPexE", "tPx", Rest, EMsg, F) == FAILURE)
    return FAILURE;
  if (!Matrix.empty()) {
    if (Type != nullptr && strcmp(Type, "sched") != 0)
      return KCShowMisuse(EMsg, "a matrix is a scheduler statistic (-s)");
    Type = "sched";
    Name = Matrix;
  }
  if (Type == nullptr)
    Type = "sched";
  if (Rest.size() > 1)
    return KCShowMisuse(EMsg, "only one object may be named");
  if (!Rest.empty()) {
    if (!Matrix.empty())
      return KCShowMisuse(EMsg, "a matrix names no object");
    Name = Rest[0];
  }
  std::string ArgText = Type;
  if (!Name.empty())
    ArgText += ":" + Name;
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE)
    return KCShowMisuse(EMsg, "no memory");
  KXMLSetAttr(RE, "action", "query", kdfString);
  KS3SetObject(RE, "stats");
  KXMLSetAttr(RE, "args", ArgText.c_str(), kdfString);
  if (C.Format == kfmXML)
    KXMLSetAttr(RE, "op", "XML", kdfString);
  if (!Flags.empty())
    KXMLSetAttr(RE, "flags", Flags.c_str(), kdfString);
  if (Eligible)
    KS3AddWhere(RE, "type", "eligible", nullptr);
  if (!TimeFrame.empty())
    KS3AddWhere(RE, "timeframe", TimeFrame.c_str(), nullptr);
  if (!Partition.empty())
    KS3AddWhere(RE, "partition", Partition.c_str(), nullptr);
  return KCCmdFinish(&RE, Out, kcsStatShow, EMsg);
}

int KCCmdShowShow(const kccmdreq_t &, ksocket_t *S)
{
  KCShowData(S);
  return 0;
}

int KCCmdBalShow(const kccmdreq_t &, ksocket_t *S)
{
  std::string Host = (S->RDE != nullptr && S->RDE->Val != nullptr) ? S->RDE->Val : "";
  while (!Host.empty() && (Host.back() == '\n' || Host.back() == ' '))
    Host.pop_back();
  if (Host.empty()) {
    fprintf(stderr, "ERROR:  cannot determine best host (no available host)\n");
    return 1;
  }
  if (KCBalQuery) {
    printf("\n\n%s\n", Host.c_str());
    return 0;
  }
  // The chosen host and the command go to the remote shell as separate arguments.
  std::vector<std::string> Words = {"/usr/bin/ssh", Host};
  Words.insert(Words.end(), KCBalExec.begin(), KCBalExec.end());
  if (KCBalExec.empty())
    fprintf(stderr, "\nlogin to host '%s'\n\n", Host.c_str());
  else
    fprintf(stderr, "\nexecuting command '%s' on host '%s'\n\n", KCBalExec[0].c_str(),
            Host.c_str());
  fflush(nullptr);
  std::vector<char *> V;
  for (std::string &W : Words)
    V.push_back(W.data());
  V.push_back(nullptr);
  execv(V[0], V.data());
  fprintf(stderr, "ERROR:  cannot run '%s'\n", V[0]);
  return 0;
}

int KCCmdRMCtlShow(const kccmdreq_t &, ksocket_t *S)
{
  const char *V = (S->RDE != nullptr && S->RDE->Val != nullptr) ? S->RDE->Val : "";
  printf("\n\n%s\n", V);
  return 0;
}

int KCCmdStatShow(const kccmdreq_t &, ksocket_t *S)
{
  KCShowData(S);
  return 0;
}
