// The reservation client programs krsvctl and kshowres: their request builders, usage texts
// and reply display (include/KClientCmd.h).
#include "KClientCmd.h"
#include "KClientOpts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "KClientCfg.h"
#include "KClientDisplay.h"
#include "KS3.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Stores the message in EMsg and hands back FAILURE, so a builder can reject a command line with a
// single return statement.
int KCObjMisuse(std::string &EMsg, const std::string &Text)
{
  EMsg = Text;
  return FAILURE;
}

// Joins words with commas in the order they arrive: "VERBOSE" and then "XML" give "VERBOSE,XML".
// Word is not split, so a caller may append text that already holds several comma-separated flags.
// Duplicates are kept.
void KCObjList(std::string &List, const std::string &Word)
{
  if (!List.empty())
    List += ",";
  List += Word;
}

// The Set attribute each creation option names.
const char *KCObjCreateAttr(char Opt)
{
  switch (Opt) {
  case 'a': return "ACL";
  case 'A': return "AAccount";
  case 'd': return "duration";
  case 'D': return "comment";
  case 'e': return "endtime";
  case 'g': return "RsvGroup";
  case 'h': return "HostExp";
  case 'L': return "Label";
  case 'P': return "Profile";
  case 'p': return "Partition";
  case 'Q': return "AQOS";
  case 'R': return "Resources";
  case 's': return "starttime";
  case 't': return "ReqTaskCount";
  case 'U': return "AUser";
  case 'x': return "flags";
  default: return nullptr;
  }
}

} // namespace

// Works in two stages. The option callback only fills local variables, and the checks after it
// reject a bad combination. The request tree is built once those have passed, so the early failure
// returns have no tree to release.
int KCCmdRsvCtlBuild(const std::vector<std::string> &Args, const std::string *,
                     kccmdreq_t *Out, std::string &EMsg)
{
  const char *Action = nullptr;
  std::string QueryArgs, ReqFlags;
  struct Set {
    std::string Name, Op, Value;
  };
  std::vector<Set> Sets;
  std::vector<std::pair<std::string, std::string>> Where;
  std::vector<std::string> Rest;
  // Every action letter goes through this one helper and the shared Action pointer, which stays
  // null until an action is picked. The literals passed here are also the words sent in the
  // request's action attribute.
  auto Pick = [&](const char *A, std::string &Err) { return KCCmdPickAction(Action, A, Err); };
  auto F = [&](char Opt, const std::string &Arg, std::string &Err) {
    std::string N, V;
    switch (Opt) {
    case 'c': return Pick("create", Err);
    case 'r': return Pick("destroy", Err);
    case 'q': return Pick("query", Err);
    case 'l': return Pick("list", Err);
    case 'f': return Pick("flush", Err);
    case 'B': return Pick("rebuild", Err);
    // These three letters select an action and carry its argument in one option. QueryArgs is a
    // single string shared with -i, so the last of them on the command line wins: -j a -i b sends
    // args as b.
    case 'j':
      QueryArgs = Arg;
      return Pick("join", Err);
    case 'M':
      QueryArgs = Arg;
      return Pick("migrate", Err);
    case 'S':
      QueryArgs = Arg;
      return Pick("signal", Err);
    case 'i':
      QueryArgs = Arg;
      return true;
    case 'F':
      KCObjList(ReqFlags, Arg);
      return true;
    case 'v':
      KCObjList(ReqFlags, "VERBOSE");
      return true;
    // Unlike the creation options below, -m chooses its own action and records an operation beside
    // the name and value. KCCmdModification splits the argument into those three pieces, and its
    // failure stops the parsing with the text it left in Err.
    case 'm': {
      if (!Pick("modify", Err))
        return false;
      std::string Op;
      if (!KCCmdModification(Arg, "add", N, Op, V, Err))
        return false;
      Sets.push_back({N, Op, V});
      return true;
    }
    // Constraints add up, one entry for each -w, and they can stand in for a reservation name in
    // the checks further down.
    case 'w':
      if (!KCCmdPair(Arg, N, V)) {
        Err = "invalid constraint '" + Arg + "' (attr=value expected)";
        return false;
      }
      Where.push_back({N, V});
      return true;
    // The remaining letters are creation attributes. They are queued with an empty operation and
    // select no action, so an action letter is still needed beside them.
    default: {
      const char *A = KCObjCreateAttr(Opt);
      if (A != nullptr)
        Sets.push_back({A, "", Arg});
      return true;
    }
    }
  };
  // The first string lists the accepted letters and the second those that take an argument. The
  // second must match the cases that read Arg, and a new creation letter also needs an entry in
  // KCObjCreateAttr, or its value is silently dropped.
  if (KCCmdOpts(Args, "crqlfBjMSiFvmwaAdDeghLPpQRstUx", "jMSiFmwaAdDeghLPpQRstUx", Rest, EMsg,
                F) == FAILURE)
    return FAILURE;
  // Has to come before the strcmp calls below, which need a non-null Action.
  if (Action == nullptr)
    return KCObjMisuse(EMsg, "no action specified");
  const bool Create = strcmp(Action, "create") == 0;
  if (Create && !Rest.empty())
    return KCObjMisuse(EMsg, "unexpected argument '" + Rest[0] + "'");
  // A list without a name lists every reservation the requestor may see.
  if (strcmp(Action, "list") == 0 && Rest.empty() && Where.empty())
    Rest.push_back("ALL");
  // Depends on the default just above: a bare -l has already put "ALL" into Rest and passes, while
  // a bare -r stops here. A -w constraint alone is enough.
  if (!Create && Rest.empty() && Where.empty())
    return KCObjMisuse(EMsg, "no reservation specified");
  if (C.Format == kfmXML)
    KCObjList(ReqFlags, "XML");
  if (!C.CmdFlags.empty())
    KCObjList(ReqFlags, C.CmdFlags);

  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE)
    return KCObjMisuse(EMsg, "no memory");
  KXMLSetAttr(RE, "action", Action, kdfString);
  KS3SetObject(RE, "rsv");
  if (!QueryArgs.empty())
    KXMLSetAttr(RE, "args", QueryArgs.c_str(), kdfString);
  if (!ReqFlags.empty())
    KXMLSetAttr(RE, "flags", ReqFlags.c_str(), kdfString);
  for (const Set &S : Sets) {
    kxml_t *SE = nullptr;
    KS3AddSet(RE, S.Name.c_str(), S.Value.c_str(), &SE);
    // Only modifications carry an operation, so a creation attribute goes out as a plain Set
    // without an op attribute.
    if (SE != nullptr && !S.Op.empty())
      KXMLSetAttr(SE, "op", S.Op.c_str(), kdfString);
  }
  // Names and -w constraints both become Where elements, names first. For a bare -l this sends
  // Name with the value ALL.
  for (const std::string &N : Rest)
    KS3AddWhere(RE, "Name", N.c_str(), nullptr);
  for (const auto &W : Where)
    KS3AddWhere(RE, W.first.c_str(), W.second.c_str(), nullptr);
  return KCCmdFinish(&RE, Out, kcsKRsvCtl, EMsg);
}

// Builds the "show" request for reservations. A bare argument is optional here, and without one no
// op attribute is sent.
int KCCmdShowResBuild(const std::vector<std::string> &Args, const std::string *,
                      kccmdreq_t *Out, std::string &EMsg)
{
  bool ByNode = false;
  std::string Partition, ReqFlags;
  std::vector<std::string> Rest;
  auto F = [&](char Opt, const std::string &Arg, std::string &) {
    switch (Opt) {
    case 'n': ByNode = true; break;
    case 'p': Partition = Arg; break;
    case 'o': KCObjList(ReqFlags, "OVERLAP"); break;
    case 'f': KCObjList(ReqFlags, "showfree"); break;
    // Has two effects: the flag goes out with the request, and Out->Verbose stays on this side,
    // where KCCmdShowResShow reads it to print the extra line.
    case 'v':
      KCObjList(ReqFlags, "VERBOSE");
      Out->Verbose = true;
      break;
    default: break;
    }
    return true;
  };
  if (KCCmdOpts(Args, "npofv", "p", Rest, EMsg, F) == FAILURE)
    return FAILURE;
  if (Rest.size() > 1)
    return KCObjMisuse(EMsg, "only one reservation may be named");
  if (!C.CmdFlags.empty())
    KCObjList(ReqFlags, C.CmdFlags);
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE)
    return KCObjMisuse(EMsg, "no memory");
  KXMLSetAttr(RE, "action", "show", kdfString);
  KS3SetObject(RE, "rsv");
  if (!Rest.empty())
    KXMLSetAttr(RE, "op", Rest[0].c_str(), kdfString);
  if (!ReqFlags.empty())
    KXMLSetAttr(RE, "flags", ReqFlags.c_str(), kdfString);
  // This element is added on every request; -n only switches its value from JOB to NODE.
  KS3AddWhere(RE, "Object", ByNode ? "NODE" : "JOB", nullptr);
  if (!Partition.empty())
    KS3AddWhere(RE, "partition", Partition.c_str(), nullptr);
  return KCCmdFinish(&RE, Out, kcsRsvShow, EMsg);
}

// Builds a "diagnose" request in which the option letter decides the object type and an optional
// bare argument names one object of it.
int KCCmdDiagBuild(const std::vector<std::string> &Args, const std::string *, kccmdreq_t *Out,
                   std::string &EMsg)
{
  const char *Object = nullptr;
  std::string Partition, ReqFlags;
  std::vector<std::string> Rest;
  auto F = [&](char Opt, const std::string &Arg, std::string &Err) {
    static const struct {
      char Opt;
      const char *Object;
    } Types[] = {{'a', "acct"},  {'c', "class"}, {'f', "fs"},     {'g', "group"},
                 {'j', "job"},   {'L', "limits"}, {'n', "node"},  {'p', "priority"},
                 {'q', "qos"},   {'Q', "queue"}, {'r', "rsv"},    {'R', "rm"},
                 {'s', "srsv"},  {'S', "sched"}, {'t', "par"},    {'T', "trig"},
                 {'u', "user"}};
    for (const auto &T : Types)
      if (T.Opt == Opt) {
        // Compares the names, so repeating a type is accepted: -j -j passes, while -j -n is
        // refused.
        if (Object != nullptr && strcmp(Object, T.Object) != 0) {
          Err = "only one object type may be given";
          return false;
        }
        Object = T.Object;
        return true;
      }
    // Reached only by letters absent from the table. Case matters: -p selects the priority type,
    // while -P takes a partition.
    if (Opt == 'P')
      Partition = Arg;
    else if (Opt == 'v')
      KCObjList(ReqFlags, "VERBOSE");
    return true;
  };
  if (KCCmdOpts(Args, "acfgjLnpqQrRsStTuPv", "P", Rest, EMsg, F) == FAILURE)
    return FAILURE;
  if (Object == nullptr)
    return KCObjMisuse(EMsg, "no object type specified");
  if (Rest.size() > 1)
    return KCObjMisuse(EMsg, "only one object may be named");
  if (C.Format == kfmXML)
    KCObjList(ReqFlags, "XML");
  if (!C.CmdFlags.empty())
    KCObjList(ReqFlags, C.CmdFlags);
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE)
    return KCObjMisuse(EMsg, "no memory");
  KXMLSetAttr(RE, "action", "diagnose", kdfString);
  KS3SetObject(RE, Object);
  if (!Rest.empty())
    KXMLSetAttr(RE, "op", Rest[0].c_str(), kdfString);
  // The partition travels as an attribute of the request here, whereas KCCmdShowResBuild sends it
  // as a Where element.
  if (!Partition.empty())
    KXMLSetAttr(RE, "partition", Partition.c_str(), kdfString);
  if (!ReqFlags.empty())
    KXMLSetAttr(RE, "flags", ReqFlags.c_str(), kdfString);
  return KCCmdFinish(&RE, Out, kcsDiagnose, EMsg);
}

// kshowres: one line per reservation (name, type, start and end dates, duration, nodes,
// processors; -v adds its hosts, owner, flags and comment), or with -n one line per
// reservation on each node, unless the reply is asked for as XML.
static std::string __KCObjAttr(const kxml_t *E, const char *Name)
{
  // The lookup's status is not passed on. Callers give the text to atol, which yields 0 for an
  // empty or non-numeric string.
  std::string V;
  KXMLGetAttrKString(E, Name, nullptr, V);
  return V;
}

static void __KCObjShowByNode(const kxml_t *DE)
{
  printf("%-20s %-6s %-20s %-8s %5s %-19s %11s\n", "NodeName", "Type", "ReservationID",
         "JobState", "Task", "Start", "Duration");
  // Counts printed lines, not distinct reservations: one that appears under three nodes adds
  // three.
  int N = 0;
  kxml_t *NE = nullptr;
  int NTok = -1;
  while (KXMLGetChild(DE, "node", &NTok, &NE) == SUCCESS && NE != nullptr) {
    const std::string Node = __KCObjAttr(NE, "name");
    kxml_t *RE = nullptr;
    // The cursor starts afresh for every node, because a position left over from the previous
    // node's children would not fit this one.
    int RTok = -1;
    while (KXMLGetChild(NE, "nres", &RTok, &RE) == SUCCESS && RE != nullptr) {
      // Both times are plain numbers, and the duration is their difference: Start 1000 and End
      // 4600 give 3600.
      const long Start = atol(__KCObjAttr(RE, "Start").c_str());
      const long End = atol(__KCObjAttr(RE, "End").c_str());
      printf("%-20s %-6s %-20s %-8s %5s %-19s %11s\n", Node.c_str(),
             __KCObjAttr(RE, "Type").c_str(), __KCObjAttr(RE, "Name").c_str(),
             __KCObjAttr(RE, "State").c_str(), __KCObjAttr(RE, "TC").c_str(),
             KCShowDate(Start).c_str(), KCShowDuration(End - Start).c_str());
      N++;
    }
  }
  printf("\n%d reservation%s located on nodes\n", N, (N == 1) ? "" : "s");
}

int KCCmdShowResShow(const kccmdreq_t &R, ksocket_t *S)
{
  const kxml_t *DE = S->RDE;
  // XML output bypasses the tables entirely, and a missing reply element prints nothing. Both
  // cases still return 0.
  if (C.Format == kfmXML || DE == nullptr) {
    if (DE != nullptr) {
      std::string Text;
      KXMLToKString(DE, Text, nullptr, TRUE, FALSE);
      printf("%s\n", Text.c_str());
    }
    return 0;
  }
  if (DE->Val != nullptr)
    fputs(DE->Val, stdout);
  kxml_t *First = nullptr;
  // The layout follows the reply's content, not the -n option: a single "node" child is enough to
  // choose the per-node table.
  if (KXMLGetChild(DE, "node", nullptr, &First) == SUCCESS) {
    __KCObjShowByNode(DE);
    return 0;
  }
  printf("%-20s %-6s %-19s %-19s %11s %5s %5s\n", "ReservationID", "Type", "Start", "End",
         "Duration", "Nodes", "Procs");
  int N = 0;
  kxml_t *E = nullptr;
  int Tok = -1;
  while (KXMLGetChild(DE, "rsv", &Tok, &E) == SUCCESS && E != nullptr) {
    const long Start = atol(__KCObjAttr(E, "starttime").c_str());
    const long End = atol(__KCObjAttr(E, "endtime").c_str());
    printf("%-20s %-6s %-19s %-19s %11s %5s %5s\n", __KCObjAttr(E, "Name").c_str(),
           __KCObjAttr(E, "Type").c_str(), KCShowDate(Start).c_str(), KCShowDate(End).c_str(),
           KCShowDuration(End - Start).c_str(), __KCObjAttr(E, "AllocNodeCount").c_str(),
           __KCObjAttr(E, "AllocProcCount").c_str());
    if (R.Verbose) {
      // When it was made, who may use it (its access list) and the credentials it holds.
      std::string ACL, Creds;
      // Walks the child array directly because two element names are wanted in one pass, kept in
      // reply order.
      for (int I = 0; I < E->CCount; I++) {
        const kxml_t *CE = E->C[I];
        if (CE == nullptr || CE->Name == nullptr)
          continue;
        // The target is chosen before the name is filtered, so any name other than ACL first
        // points at Creds; the check below skips everything but ACL and CL before anything is
        // appended.
        std::string &To = (strcmp(CE->Name, "ACL") == 0) ? ACL : Creds;
        if (strcmp(CE->Name, "ACL") != 0 && strcmp(CE->Name, "CL") != 0)
          continue;
        // A child with type USER and name ann becomes "USER=ann", and further ones follow after
        // commas.
        KCObjList(To, __KCObjAttr(CE, "type") + "=" + __KCObjAttr(CE, "name"));
      }
      const long Made = atol(__KCObjAttr(E, "ctime").c_str());
      printf("    created: %s  access: %s  credentials: %s\n", KCShowDate(Made).c_str(),
             ACL.empty() ? "-" : ACL.c_str(), Creds.empty() ? "-" : Creds.c_str());
    }
    N++;
  }
  printf("\n%d reservation%s located\n", N, (N == 1) ? "" : "s");
  return 0;
}

// krsvctl: the reply's text, then its elements as XML (queries answer with elements).
int KCCmdRsvCtlShow(const kccmdreq_t &, ksocket_t *S)
{
  const kxml_t *DE = S->RDE;
  // Without a parsed reply element, the raw reply text is printed as it stands, if there is any.
  if (DE == nullptr) {
    if (S->RPtr != nullptr)
      fputs(S->RPtr, stdout);
    return 0;
  }
  if (DE->Val != nullptr) {
    fputs(DE->Val, stdout);
    // The list answers names on one line without its end.
    const size_t L = strlen(DE->Val);
    // The length test comes first because an empty Val has no last character to look at.
    if (L > 0 && DE->Val[L - 1] != '\n')
      fputc('\n', stdout);
  }
  // Child elements are printed as XML even when that format was not requested; a reply with text
  // alone skips this unless it was.
  if (C.Format == kfmXML || DE->CCount > 0) {
    std::string Text;
    KXMLToKString(DE, Text, nullptr, TRUE, FALSE);
    printf("%s\n", Text.c_str());
  }
  return 0;
}
