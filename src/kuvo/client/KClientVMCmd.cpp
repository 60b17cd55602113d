// kvmctl: the command line of the virtual-machine command and its display
// (include/KClientCmd.h).
#include "KClientCmd.h"
#include "KClientOpts.h"

#include <cstdio>
#include <cstring>

#include "KClientCfg.h"
#include "KS3.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Builds the Request element for a kvmctl command line and prints the reply. Options are gathered
// first through F, then checked together, and only then is the element created, so the usage
// errors return with nothing allocated. For example, "-d -F vm3" gives the action "destroy", the
// flag "FORCE" and a name clause holding "vm3".
int KCCmdVMCtlBuild(const std::vector<std::string> &Args, const std::string *, kccmdreq_t *Out,
                    std::string &EMsg)
{
  const char *Action = nullptr;
  std::string MigrateArgs;
  bool Eval = false, Force = false;
  struct Mod {
    std::string Name, Op, Value;
  };
  std::vector<Mod> Mods;
  std::vector<std::string> Rest;
  auto Pick = [&](const char *A, std::string &Err) { return KCCmdPickAction(Action, A, Err); };
  auto F = [&](char Opt, const std::string &Arg, std::string &Err) {
    switch (Opt) {
    case 'q': return Pick("query", Err);
    case 'd': return Pick("destroy", Err);
    case 'o': return Pick("orphan", Err);
    // Lower-case f picks an action of its own, while upper-case F below only sets a flag that
    // destroy accepts.
    case 'f': return Pick("forcemigration", Err);
    case 'M':
      MigrateArgs = Arg;
      return Pick("migrate", Err);
    case 'm': {
      Mod M;
      if (!KCCmdModification(Arg, "incr", M.Name, M.Op, M.Value, Err))
        return false;
      Mods.push_back(M);
      return Pick("modify", Err);
    }
    case 'e': Eval = true; return true;
    case 'F': Force = true; return true;
    default: return true;
    }
  };
  if (KCCmdOpts(Args, "qdofMmeF", "Mm", Rest, EMsg, F) == FAILURE)
    return FAILURE;
  // With no action option the command is a query, so -e or -F alone is refused by the checks
  // below.
  if (Action == nullptr)
    Action = "query";
  // Exactly one word is required for every action, which is what makes Rest[0] valid further down.
  if (Rest.size() != 1) {
    EMsg = Rest.empty() ? "a VM id (or ALL, or a policy with -f) is required"
                        : "only one VM may be named";
    return FAILURE;
  }
  if (Eval && strcmp(Action, "forcemigration") != 0) {
    EMsg = "-e applies only to -f";
    return FAILURE;
  }
  if (Force && strcmp(Action, "destroy") != 0) {
    EMsg = "-F applies only to -d";
    return FAILURE;
  }
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE) {
    EMsg = "no memory";
    return FAILURE;
  }
  KXMLSetAttr(RE, "action", Action, kdfString);
  KS3SetObject(RE, "vm");
  const std::string Flags =
      KCCmdFlagList({(C.Format == kfmXML) ? "XML" : "", Force ? "FORCE" : "", Eval ? "eval" : ""});
  if (!Flags.empty())
    KXMLSetAttr(RE, "flags", Flags.c_str(), kdfString);
  // An empty argument to -M still sends the migrate action, just without this attribute.
  if (!MigrateArgs.empty())
    KXMLSetAttr(RE, "args", MigrateArgs.c_str(), kdfString);
  // The word goes out under "name" whatever it denotes, including a policy given with -f.
  KS3AddWhere(RE, "name", Rest[0].c_str(), nullptr);
  KCCmdAddSets(RE, Mods);
  return KCCmdFinish(&RE, Out, kcsKVMCtl, EMsg);
}

// The reply's text, then its elements as XML (all of it with --xml).
int KCCmdVMCtlShow(const kccmdreq_t &, ksocket_t *S)
{
  KCShowData(S);
  return 0;
}

const kccmdprog_t KCCmdVMCtlProg = {kccmdVMCtl, KCCmdVMCtlBuild, KCCmdVMCtlShow, nullptr};
