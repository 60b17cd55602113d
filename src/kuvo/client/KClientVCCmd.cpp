// kvcctl: the command line of the container command and its display (include/KClientCmd.h).
#include "KClientCmd.h"
#include "KClientOpts.h"

#include <cstdio>
#include <cstring>

#include "KClientCfg.h"
#include "KS3.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns the words of a kvcctl command line into one Request element and prints the server's reply.
// KCCmdOpts hands each option to F, which records the action, the "Set" entries and the "Where"
// clauses, while plain words collect in Rest. The combination checks come next, before the request
// element exists, so a refused command has no element to release. The element is then filled and
// passed to KCCmdFinish, and the table at the end pairs the build step with the display step.
int KCCmdVCCtlBuild(const std::vector<std::string> &Args, const std::string *, kccmdreq_t *Out,
                    std::string &EMsg)
{
  const char *Action = nullptr;
  std::string ExecWord;
  bool Force = false, Full = false;
  struct Entry {
    std::string Name, Op, Value;
  };
  std::vector<Entry> Sets;    // "Set" entries: modifications, objects to add or remove
  std::vector<Entry> Clauses; // "Where" clauses of create and execute
  std::vector<std::string> Rest;
  auto Pick = [&](const char *A, std::string &Err) { return KCCmdPickAction(Action, A, Err); };
  // "TYPE:NAME" of -a and -r.
  auto Object = [&](const std::string &Arg, std::string &Err) {
    // The first colon splits, so "node:a:b" gives the name "node" and the value "a:b". A missing
    // colon, an empty type (":a") or an empty name ("node:") is refused.
    const size_t C = Arg.find(':');
    if (C == std::string::npos || C == 0 || C + 1 == Arg.size()) {
      Err = "'" + Arg + "' is not TYPE:NAME";
      return false;
    }
    Sets.push_back({Arg.substr(0, C), "", Arg.substr(C + 1)});
    return true;
  };
  auto F = [&](char Opt, const std::string &Arg, std::string &Err) {
    switch (Opt) {
    case 'q': return Pick("query", Err);
    case 'c': return Pick("create", Err);
    case 'd': return Pick("destroy", Err);
    // The object is parsed first, so a malformed one fails with its own message before an action
    // is picked.
    case 'a': return Object(Arg, Err) && Pick("add", Err);
    case 'r': return Object(Arg, Err) && Pick("remove", Err);
    case 'm': {
      Entry M;
      if (!KCCmdModification(Arg, "add", M.Name, M.Op, M.Value, Err))
        return false;
      Sets.push_back(M);
      return Pick("modify", Err);
    }
    case 'x':
      // Action becomes "execute" for the checks below, while this word is what gets sent. An empty
      // word sends "execute" itself.
      ExecWord = Arg;
      return Pick("execute", Err);
    case 's': {
      Entry W;
      if (!KCCmdPair(Arg, W.Name, W.Value)) {
        Err = "'" + Arg + "' is not name=value";
        return false;
      }
      Clauses.push_back(W);
      return true;
    }
    case 'F': Force = true; return true;
    case 'f': Full = true; return true;
    default: return true;
    }
  };
  if (KCCmdOpts(Args, "qcdarmxsFf", "armxs", Rest, EMsg, F) == FAILURE)
    return FAILURE;
  // Set before the checks, which compare Action with strcmp and need it non-null; it also lets -f
  // stand without -q.
  if (Action == nullptr)
    Action = "query";
  const bool Create = strcmp(Action, "create") == 0;
  if (Rest.size() > 1) {
    EMsg = "only one VC may be named";
    return FAILURE;
  }
  if (Rest.empty() && !Create) {
    EMsg = "a VC name (or ALL) is required";
    return FAILURE;
  }
  if (Force && strcmp(Action, "destroy") != 0) {
    EMsg = "-F applies only to -d";
    return FAILURE;
  }
  if (!Clauses.empty() && !Create && strcmp(Action, "execute") != 0) {
    EMsg = "-s applies only to -c and -x";
    return FAILURE;
  }
  if (Full && strcmp(Action, "query") != 0) {
    EMsg = "-f applies only to -q";
    return FAILURE;
  }
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE) {
    EMsg = "no memory";
    return FAILURE;
  }
  // An action is sent as its own word, which the server runs as "execute".
  KXMLSetAttr(RE, "action", ExecWord.empty() ? Action : ExecWord.c_str(), kdfString);
  KS3SetObject(RE, "vc");
  const std::string Flags = KCCmdFlagList(
      {(C.Format == kfmXML) ? "XML" : "", Force ? "FORCE" : "", Full ? "fullXML" : ""});
  if (!Flags.empty())
    KXMLSetAttr(RE, "flags", Flags.c_str(), kdfString);
  // Rest can be empty here only for create, which then sends no name clause.
  if (!Rest.empty())
    KS3AddWhere(RE, "name", Rest[0].c_str(), nullptr);
  for (const Entry &W : Clauses)
    KS3AddWhere(RE, W.Name.c_str(), W.Value.c_str(), nullptr);
  KCCmdAddSets(RE, Sets);
  return KCCmdFinish(&RE, Out, kcsKVCCtl, EMsg);
}

// The reply's text, then its elements as XML (all of it with --xml).
int KCCmdVCCtlShow(const kccmdreq_t &, ksocket_t *S)
{
  KCShowData(S);
  return 0;
}

const kccmdprog_t KCCmdVCCtlProg = {kccmdVCCtl, KCCmdVCCtlBuild, KCCmdVCCtlShow, nullptr};
