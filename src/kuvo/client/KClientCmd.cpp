// The client programs ksub, kshowq, kcheckjob and kjobctl.
#include "KClientCmd.h"
#include "KClientOpts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "KClientCfg.h"
#include "KClientDisplay.h"
#include "KClientScript.h"
#include "KClientSend.h"
#include "KClientStart.h"
#include "KClientSubmit.h"
#include "KClientUtil.h"
#include "KLog.h"
#include "KS3.h"
#include "KSU.h"
#include "KString.h"
#include "KUCred.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUSHA.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

const char *KCCmdName(KCCmdEnum Cmd)
{
  switch (Cmd) {
  case kccmdSub: return "ksub";
  case kccmdShowq: return "kshowq";
  case kccmdCheckJob: return "kcheckjob";
  case kccmdJobCtl: return "kjobctl";
  case kccmdSchedCtl: return "kschedctl";
  case kccmdNodeCtl: return "knodectl";
  case kccmdCheckNode: return "kchecknode";
  case kccmdShowState: return "kshowstate";
  case kccmdRsvCtl: return "krsvctl";
  case kccmdShowRes: return "kshowres";
  case kccmdDiag: return "kdiag";
  case kccmdShow: return "kshow";
  case kccmdBal: return "kbal";
  case kccmdRMCtl: return "krmctl";
  case kccmdVMCtl: return "kvmctl";
  case kccmdVCCtl: return "kvcctl";
  case kccmdStat: return "kstat";
  case kccmdCredCtl: return "kcredctl";
  default: return "kuvo";
  }
}

static const char *const __KCCmdCommon =
  "common options:\n"
  "  --host=HOST --port=PORT   server to contact (else configuration and environment)\n"
  "  --configfile=FILE         configuration file; --keyfile=FILE key to sign requests\n"
  "  --timeout=SECONDS --loglevel=N --xml --help --version --about\n";

std::string KCCmdUsage(KCCmdEnum Cmd)
{
  std::string U;
  switch (Cmd) {
  case kccmdSub:
    U = "usage: ksub [options] [script]\n"
        "  submits the job script (a file, else standard input); prints the new job's id\n"
        "  -a time -A account -c checkpoint -C prefix -d dir -e file -E -F args -h -I -j oe\n"
        "  -k keep -K -l resources -L tasks -m mail -M users -N name -o file -p prio\n"
        "  -q class -r y|n -S shell -t array -u user -v vars -V -W attrs -x -z\n"
        "  -K waits until the job has ended and exits with its exit status (1 when it was\n"
        "     cancelled, removed or never ran)\n"
        "  dependencies: -W depend=LIST, -l depend=LIST or -W x=depend:LIST, LIST being\n"
        "     TYPE:JOB items joined by ',': afterok (JOB ended with code 0),\n"
        "     afternotok (ended with another code), afterany (ended), after (started)\n";
    break;
  case kccmdShowq:
    U = "usage: kshowq [-r] [-i] [-b] [-c] [-v] [-p partition] [-w name=value]...\n"
        "              [--summary] [--blocking]\n"
        "  -r active, -i eligible, -b blocked, -c completed jobs (default: -r -i -b)\n"
        "  -w user=U, group=G, acct=A, class=C, qos=Q or rsv=R select jobs; -u U is -w user=U\n"
        "  -v adds block and hold reasons; --summary shows only the counts\n"
        "  --blocking waits for the scheduler's own display (else the server answers from\n"
        "     its copy of the queue, as of its last iteration and the jobs made since)\n";
    break;
  case kccmdCheckJob:
    U = "usage: kcheckjob [-v[v]] [--xml] job... | ALL\n"
        "  shows the server's report of each job\n";
    break;
  case kccmdJobCtl:
    U = "usage: kjobctl ACTION [-w attr=value]... jobexpr...\n"
        "  -c cancel, -F force cancel, -m attr[+-]=value modify, -h [user|system|batch|all]\n"
        "  hold, -u [user|system|batch|all] release, -R requeue, -s suspend, -r resume,\n"
        "  -q kind query\n";
    break;
  case kccmdSchedCtl:
    U = "usage: kschedctl ACTION\n"
        "  (no action, with --xml) status element; -s [N] stop (at iteration N); -S [N] step N iterations;\n"
        "  -r [SECONDS] resume; -p pause; -k kill; -R recycle; -c write checkpoint;\n"
        "  -l [config [PARAM]|message|NAMEKIND] list; -m LINE apply a configuration line\n"
        "  (-e only check, -P keep it); -f usage|fairshare|all reset statistics;\n"
        "  -L LEVEL[:FILE] temporary log\n";
    break;
  case kccmdNodeCtl:
    U = "usage: knodectl ACTION node\n"
        "  -m attr=value modify (state=idle|drained, partition=P, variable=V, ...);\n"
        "  -q [diag|wiki|json|profile] query; -l list; -c check\n"
        "  (-l and -q diag answer in XML: the server gives them no text form)\n";
    break;
  case kccmdCheckNode:
    U = "usage: kchecknode [-v] node | ALL | GLOBAL | DEFAULT\n"
        "  shows the server's report of the node\n";
    break;
  case kccmdShowState:
    U = "usage: kshowstate [--xml]\n"
        "  shows the cluster's racks, nodes and active jobs\n";
    break;
  case kccmdRsvCtl:
    U = "usage: krsvctl ACTION [options] [rsvexpr...]\n"
        "  -c create: -a acl -A account -d duration -D comment -e endtime -g group\n"
        "     -h hostexp -L label -P profile -p partition -Q qos -R resources -s starttime\n"
        "     -t taskcount -U user -x flags\n"
        "     hostexp: node names (n1,n2 or \"n1 n2\") are exactly those nodes; a pattern is\n"
        "     written x:REGEX (x:^n1 is every node whose name begins n1), a range\n"
        "     r:n[01-16], or ALL, class:NAME, TASKS==COUNT\n"
        "  -r destroy, -q query [-i resources|export|wiki|profile], -l list,\n"
        "  -m attr[+-]=value modify [-F force|unset], -j rsv join, -M rsv migrate,\n"
        "  -S event signal, -f flush, -B rebuild; -w name=value selects, -v verbose\n"
        "  (-q answers in XML: the server gives it no text form; -l without a name lists all)\n";
    break;
  case kccmdShowRes:
    U = "usage: kshowres [-n] [-p partition] [-o] [-f] [-v] [rsvid]\n"
        "  lists reservations with their dates (-n: by node; -o: overlapping the one named;\n"
        "  -v: when made, access list and credentials)\n";
    break;
  case kccmdDiag:
    U = "usage: kdiag TYPE [-P partition] [-v] [id]\n"
        "  TYPE: -a accounts, -c classes, -f fairshare, -g groups, -j jobs, -L object tables,\n"
        "  -n nodes, -p priorities, -q qos, -Q queue, -r reservations, -R resource managers,\n"
        "  -s standing reservations, -S scheduler, -t partitions, -T triggers, -u users\n"
        "  (-r and the types without a text form answer in XML)\n";
    break;
  case kccmdShow:
    U = "usage: kshow [-p partition] [-s starttime] [-o option] [-v] [OBJECT]\n"
        "  OBJECT: queue (default), cluster (available resources), cp (feature and\n"
        "  attribute names), limits, par\n"
        "  (answers in XML: the server gives them no text form)\n";
    break;
  case kccmdBal:
    U = "usage: kbal [-q] [-w hostlist=NODES] [command...]\n"
        "  chooses the least-loaded node (among NODES); -q prints it, otherwise the\n"
        "  command (or a login) runs there through the remote shell\n";
    break;
  case kccmdVMCtl:
    U = "usage: kvmctl [ACTION] VMID | ALL | POLICY\n"
        "  -q query (default; ALL for every VM), -d destroy (-F at once), -o orphan,\n"
        "  -m attr[+-]=value modify, -M dsthost=NODE|ANY migrate,\n"
        "  -f forcemigration of POLICY (-e only list the planned moves)\n";
    break;
  case kccmdVCCtl:
    U = "usage: kvcctl [ACTION] [-s name=value]... VC | ALL\n"
        "  -q query (default; ALL for every VC you may use; -f nested with --xml),\n"
        "  -c create (VC: its description; -s attribute=value, -s vc=PARENT),\n"
        "  -d destroy (-F at once), -a TYPE:NAME add, -r TYPE:NAME remove (TYPE: job, node,\n"
        "  rsv, vm, vc), -m attr[+-]=value modify, -x clearmb|schedulevc run an action\n";
    break;
  case kccmdRMCtl:
    U = "usage: krmctl ACTION [rm | ALL | am[:NAME] | id[:NAME] | par:NAME]\n"
        "  -l list (default), -p ping, -f messages|stats clear, -m attr=value modify\n"
        "  (-Q queue), -c queue create, -q AccountBalanceCache query, -R reconfig,\n"
        "  -r reduce the completed-job cache, -d destroy\n";
    break;
  case kccmdStat:
    U = "usage: kstat [TYPE] [-t start,end] [-e] [-P partition] [-x STAT] [-E] [name]\n"
        "  TYPE: -u users, -g groups, -a accounts, -c classes, -q qos, -n nodes,\n"
        "  -p partitions, -j job templates, -f fairshare tree, -s scheduler (default);\n"
        "  -x STAT the scheduler's matrix of STAT (AVGXFACTOR, AVGQTIME, ...)\n"
        "  (answers in XML: the server gives statistics no text form)\n";
    break;
  case kccmdCredCtl:
    U = "usage: kcredctl ACTION [options] TYPE[,TYPE...][:ID]\n"
        "  TYPE: user, group, acct, class, qos, ...; ID the credential (list: name filter)\n"
        "  -c create [-u user], -d destroy, -l list, -m name=value modify (profile, hold,\n"
        "  message, config), -q KIND query (role, config, profile, limit, all, accessto,\n"
        "  accessfrom, policies), -r KIND reset (stats, fairshare, uid);\n"
        "  -o option (time:, types:, depth=), -p partition, -s statistic, -v verbose\n";
    break;
  default:
    break;
  }
  return U + __KCCmdCommon;
}

// -- building requests

// A request element with object Object and action Action (owned by the caller).
static kxml_t *__KCCmdNew(const char *Object, const char *Action)
{
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE)
    return nullptr;
  KXMLSetAttr(RE, "action", Action, kdfString);
  KS3SetObject(RE, Object);
  return RE;
}

void kccmdtreefree_t::operator()(kxml_t *E) const
{
  KXMLDestroyE(&E);
}

int KCCmdFinish(kxml_t **RE, kccmdreq_t *Out, KSvcEnum Service, std::string &EMsg)
{
  Out->Request.clear();
  Out->Service = Service;
  const int RC = KXMLToKString(*RE, Out->Request, nullptr, TRUE, FALSE);
  if (RC == FAILURE) {
    KXMLDestroyE(RE);
    Out->Tree.reset();
    EMsg = "cannot create request";
    return RC;
  }
  // The tree goes with its text: the envelope takes it instead of parsing the text again.
  Out->Tree.reset(*RE);
  *RE = nullptr;
  return RC;
}

void KCCmdPrintError(FILE *F, const char *Text)
{
  // A text that already begins with its own "ERROR:" keeps it; a second one would be noise.
  const char *T = (Text != nullptr) ? Text : "";
  while (*T == ' ')
    T++;
  const size_t L = strlen(T);
  const char *NL = (L > 0 && T[L - 1] == '\n') ? "" : "\n";
  if (strncmp(T, "ERROR:", 6) == 0)
    fprintf(F, "%s%s", T, NL);
  else
    fprintf(F, "ERROR:  %s%s", T, NL);
}

bool KCCmdTextHasError(const std::string &Text)
{
  for (size_t At = 0; At < Text.size();) {
    if (Text.compare(At, 5, "ERROR") == 0)
      return true;
    const size_t NL = Text.find('\n', At);
    if (NL == std::string::npos)
      break;
    At = NL + 1;
  }
  return false;
}

static int __KCCmdMisuse(std::string &EMsg, const std::string &Text)
{
  EMsg = Text;
  return FAILURE;
}

// Appends Word to a comma list.
static void __KCCmdList(std::string &List, const std::string &Word)
{
  if (!List.empty())
    List += ",";
  List += Word;
}

// "name=value" split; FALSE when either part is empty.
bool KCCmdPair(const std::string &Text, std::string &Name, std::string &Value)
{
  size_t Eq = Text.find('=');
  if (Eq == std::string::npos || Eq == 0 || Eq + 1 >= Text.size())
    return false;
  Name = Text.substr(0, Eq);
  Value = Text.substr(Eq + 1);
  return true;
}

bool KCCmdModification(const std::string &Arg, const char *AddWord, std::string &Name,
                       std::string &Op, std::string &Value, std::string &Err)
{
  if (!KCCmdPair(Arg, Name, Value)) {
    Err = "invalid modification '" + Arg + "' (attr[+-]=value expected)";
    return false;
  }
  Op.clear();
  if (Name.back() == '+' || Name.back() == '-') {
    Op = (Name.back() == '+') ? AddWord : "decr";
    Name.pop_back();
  }
  if (Name.empty()) {
    Err = "invalid modification '" + Arg + "'";
    return false;
  }
  if (KCHasControlByte(Value.c_str())) {
    Err = "the value of '" + Name + "' may not hold control characters";
    return false;
  }
  return true;
}

static int __KCCmdShowq(const std::vector<std::string> &Args, const std::string *,
                        kccmdreq_t *Out, std::string &EMsg)
{
  std::string Sections, Flags;
  std::vector<std::pair<std::string, std::string>> Where;
  std::vector<std::string> Rest;
  std::vector<std::string> Words;
  for (const std::string &W : Args) {
    if (W == "--summary")
      Out->Summary = true;
    else
      Words.push_back(W);
  }
  auto F = [&](char Opt, const std::string &Arg, std::string &Err) {
    std::string N, V;
    switch (Opt) {
    case 'r': __KCCmdList(Sections, "active"); break;
    case 'i': __KCCmdList(Sections, "eligible"); break;
    case 'b': __KCCmdList(Sections, "blocked"); break;
    case 'c': __KCCmdList(Sections, "completed"); break;
    case 'v': Out->Verbose = true; break;
    case 'p': Where.push_back({"partition", Arg}); break;
    case 'u': Where.push_back({"user", Arg}); break;
    case 'w':
      if (!KCCmdPair(Arg, N, V)) {
        Err = "invalid filter '" + Arg + "' (name=value expected)";
        return false;
      }
      for (const char *Known : {"user", "group", "acct", "class", "qos", "rsv", "partition"})
        if (strcasecmp(N.c_str(), Known) == 0) {
          Where.push_back({Known, V});
          return true;
        }
      Err = "invalid filter name '" + N + "'";
      return false;
    default: break;
    }
    return true;
  };
  if (KCCmdOpts(Words, "ribcvpuw", "puw", Rest, EMsg, F) == FAILURE)
    return FAILURE;
  if (!Rest.empty())
    return __KCCmdMisuse(EMsg, "unexpected argument '" + Rest[0] + "'");
  if (Out->Verbose)
    __KCCmdList(Flags, "VERBOSE");
  if (Out->Summary)
    __KCCmdList(Flags, "summary");
  if (!C.CmdFlags.empty())
    __KCCmdList(Flags, C.CmdFlags);
  kxml_t *RE = __KCCmdNew("queue", "query");
  if (RE == nullptr)
    return __KCCmdMisuse(EMsg, "no memory");
  if (!Sections.empty())
    KXMLSetAttr(RE, "option", Sections.c_str(), kdfString);
  if (!Flags.empty())
    KXMLSetAttr(RE, "flags", Flags.c_str(), kdfString);
  for (const auto &W : Where)
    KS3AddWhere(RE, W.first.c_str(), W.second.c_str(), nullptr);
  return KCCmdFinish(&RE, Out, kcsKShow, EMsg);
}

static int __KCCmdCheckJob(const std::vector<std::string> &Args, const std::string *,
                           kccmdreq_t *Out, std::string &EMsg)
{
  int Verbose = 0;
  std::vector<std::string> Rest;
  auto F = [&](char Opt, const std::string &, std::string &) {
    if (Opt == 'v')
      Verbose++;
    return true;
  };
  if (KCCmdOpts(Args, "v", "", Rest, EMsg, F) == FAILURE)
    return FAILURE;
  if (Rest.empty())
    return __KCCmdMisuse(EMsg, "no job specified");
  for (const std::string &J : Rest)
    if (strcasecmp(J.c_str(), "ALL") == 0 && Rest.size() > 1)
      return __KCCmdMisuse(EMsg, "ALL must be the only job named");
  std::string Flags;
  if (Verbose >= 1)
    __KCCmdList(Flags, "VERBOSE");
  if (Verbose >= 2)
    __KCCmdList(Flags, "VERBOSE2");
  if (C.Format == kfmXML)
    __KCCmdList(Flags, "XML");
  Out->Verbose = (Verbose > 0);
  kxml_t *RE = __KCCmdNew("job", "check");
  if (RE == nullptr)
    return __KCCmdMisuse(EMsg, "no memory");
  if (!Flags.empty())
    KXMLSetAttr(RE, "flags", Flags.c_str(), kdfString);
  for (const std::string &J : Rest)
    KS3AddWhere(RE, "JobID", J.c_str(), nullptr);
  return KCCmdFinish(&RE, Out, kcsCheckJob, EMsg);
}

static bool __KCCmdIsHoldType(const std::string &W)
{
  for (const char *T : {"user", "system", "batch", "defer", "all"})
    if (strcasecmp(W.c_str(), T) == 0)
      return true;
  return false;
}

static int __KCCmdJobCtl(const std::vector<std::string> &Args, const std::string *,
                         kccmdreq_t *Out, std::string &EMsg)
{
  KJobCtlCmdEnum Action = kjcmNONE;
  char Letter = '\0';
  std::string QueryKind;
  struct Set { std::string Name, Op, Value; };
  std::vector<Set> Sets;
  std::vector<std::pair<std::string, std::string>> Where;
  std::vector<std::string> Rest;
  auto Pick = [&](KJobCtlCmdEnum A, char L, std::string &Err) {
    if (Action != kjcmNONE && !(Action == A && L == Letter)) {
      Err = "only one action may be given";
      return false;
    }
    Action = A;
    Letter = L;
    return true;
  };
  auto F = [&](char Opt, const std::string &Arg, std::string &Err) {
    std::string N, V;
    switch (Opt) {
    case 'c': return Pick(kjcmCancel, Opt, Err);
    case 'F': return Pick(kjcmForceCancel, Opt, Err);
    case 'R': return Pick(kjcmRequeue, Opt, Err);
    case 's': return Pick(kjcmSuspend, Opt, Err);
    case 'r': return Pick(kjcmResume, Opt, Err);
    case 'h':
    case 'u': return Pick(kjcmModify, Opt, Err);
    case 'q':
      QueryKind = Arg;
      return Pick(kjcmQuery, Opt, Err);
    case 'm': {
      if (!Pick(kjcmModify, Opt, Err))
        return false;
      std::string Op;
      if (!KCCmdModification(Arg, "incr", N, Op, V, Err))
        return false;
      Sets.push_back({N, Op, V});
      return true;
    }
    case 'w':
      if (!KCCmdPair(Arg, N, V)) {
        Err = "invalid constraint '" + Arg + "' (attr=value expected)";
        return false;
      }
      Where.push_back({N, V});
      return true;
    default: return true;
    }
  };
  if (KCCmdOpts(Args, "cFmhuRsrqw", "mqw", Rest, EMsg, F) == FAILURE)
    return FAILURE;
  if (Action == kjcmNONE)
    return __KCCmdMisuse(EMsg, "no action specified");
  if (Letter == 'h' || Letter == 'u') {
    std::string Type = (Letter == 'h') ? "user" : "all";
    // A hold type followed by the jobs, or by nothing when -w constraints select them; a
    // word alone without constraints names a job.
    if ((Rest.size() >= 2 || (Rest.size() == 1 && !Where.empty())) &&
        __KCCmdIsHoldType(Rest[0])) {
      Type = Rest[0];
      Rest.erase(Rest.begin());
    }
    Sets.push_back({"Hold", (Letter == 'u') ? "unset" : "", Type});
  }
  // Constraints alone select among all jobs (the server keeps those the requestor may act on).
  if (Rest.empty() && Where.empty())
    return __KCCmdMisuse(EMsg, "no job specified");
  if (Rest.empty())
    Rest.push_back("ALL");
  std::string JobExpr;
  for (const std::string &J : Rest)
    __KCCmdList(JobExpr, J);

  kxml_t *RE = __KCCmdNew("job", KJobCtlCmds[Action]);
  if (RE == nullptr)
    return __KCCmdMisuse(EMsg, "no memory");
  KXMLSetAttr(RE, "job", JobExpr.c_str(), kdfString);
  if (Action == kjcmQuery)
    KXMLSetAttr(RE, "args", QueryKind.c_str(), kdfString);
  if (!C.CmdFlags.empty())
    KXMLSetAttr(RE, "flags", C.CmdFlags.c_str(), kdfString);
  for (const Set &S : Sets) {
    kxml_t *SE = nullptr;
    KS3AddSet(RE, S.Name.c_str(), S.Value.c_str(), &SE);
    if (SE != nullptr && !S.Op.empty())
      KXMLSetAttr(SE, "op", S.Op.c_str(), kdfString);
  }
  if (!C.Msg.empty())
    KS3AddSet(RE, "message", C.Msg.c_str(), nullptr);
  for (const auto &W : Where)
    KS3AddWhere(RE, W.first.c_str(), W.second.c_str(), nullptr);
  return KCCmdFinish(&RE, Out, kcsKJobCtl, EMsg);
}

// Appends all of standard input to In. Read directly: the C++ streams would set themselves
// up (locales and all) at every start of every program for this one read.
static void __KCCmdReadStdin(std::string &In)
{
  char Buf[65536];
  while (true) {
    const ssize_t N = read(STDIN_FILENO, Buf, sizeof(Buf));
    if (N > 0)
      In.append(Buf, static_cast<size_t>(N));
    else if (N == 0 || errno != EINTR)
      return;
  }
}

static int __KCCmdSub(const std::vector<std::string> &Args, const std::string *Stdin,
                      kccmdreq_t *Out, std::string &EMsg)
{
  kxml_t *JE = nullptr;
  if (KXMLCreateE(&JE, KXO[kxoJob]) == FAILURE)
    return __KCCmdMisuse(EMsg, "no memory");
  // The option readers edit the vector: a private copy, "ksub" in slot 0.
  std::vector<std::string> Hold = {"ksub"};
  Hold.insert(Hold.end(), Args.begin(), Args.end());
  std::vector<char *> V = KCArgVector(Hold);
  int ArgC = static_cast<int>(Hold.size());
  char Msg[KMAX_LINE] = "";
  KCSubmitResetMarks();
  auto Fail = [&](const std::string &Text) {
    KXMLDestroyE(&JE);
    return __KCCmdMisuse(EMsg, Text);
  };
  if (KCProcessLongArgs(V.data(), &ArgC, JE, Msg) == FAILURE)
    return Fail(Msg);
  if (KCSubmitProcessArgs(JE, &ArgC, V.data(), nullptr, 0, TRUE, FALSE, Msg) == FAILURE)
    return Fail((Msg[0] != '\0') ? Msg : "invalid submission option");
  std::vector<std::string> Rest;
  for (int I = 1; I < ArgC; I++)
    if (V[I] != nullptr)
      Rest.push_back(V[I]);
  if (Rest.size() > 1)
    return Fail("only one script may be given ('" + Rest[1] + "')");
  for (const std::string &W : Rest)
    if (W.size() > 1 && W[0] == '-')
      return Fail("invalid option '" + W + "'");

  // The work area: a zeroed static block, so that only the pages the script fills are
  // touched (zeroing it here wrote all of it, 128 pages) and no block this large is mapped and
  // unmapped again (calloc's way). A later submission of the same process clears it first.
  static char __KCCmdScript[KC_SCRIPT_SIZE];
  static bool __KCCmdScriptUsed = false;
  if (__KCCmdScriptUsed)
    memset(__KCCmdScript, 0, sizeof(__KCCmdScript));
  __KCCmdScriptUsed = true;
  char *const Script = __KCCmdScript;
  if (!Rest.empty()) {
    if (KCProcessRMScript(Rest[0].c_str(), TRUE, JE, Script, KC_SCRIPT_SIZE, FALSE,
                          FALSE, Msg) == FAILURE)
      return Fail((Msg[0] != '\0') ? Msg : "cannot read script '" + Rest[0] + "'");
  } else if (C.IsInteractive != TRUE) {
    // No script named: standard input holds it.
    std::string In;
    if (Stdin != nullptr)
      In = *Stdin;
    else
      __KCCmdReadStdin(In);
    if (In.empty())
      return Fail("no script given");
    if (KCProcessRMScript(In.c_str(), FALSE, JE, Script, KC_SCRIPT_SIZE, FALSE,
                          FALSE, Msg) == FAILURE)
      return Fail((Msg[0] != '\0') ? Msg : "cannot read script");
  }
  if (KCExit.Requested) {
    KXMLDestroyE(&JE);
    return FAILURE;
  }
  // A job neither the options nor the script's directives name is named after its script,
  // which names its output files too ("<name>.o<number>"); so is an array whose option named
  // none (it had the scheduler's prefix). An interactive job without a script reads its
  // commands from the terminal, its standard input: "STDIN", array or not.
  kxml_t *Named = KCChildOf(JE, "JobName");
  const bool Default = Named == nullptr ||
                       (KCSubmitMarks.ArrayNamedJob == JE && KCSubmitMarks.ArrayNameIsDefault &&
                        Named->Val != nullptr && KCSubmitMarks.ArrayName == Named->Val);
  const std::string Name =
      Default ? KCSubmitScriptName(Rest.empty() ? nullptr : Rest[0].c_str()) : "";
  if (!Name.empty() && Named == nullptr)
    KXMLAddChild(JE, "JobName", Name.c_str(), nullptr);
  else if (!Name.empty())
    KXMLSetVal(Named, Name.c_str(), kdfString);
  // An array no option named is named as its job is.
  if (KCSubmitNameUnnamedArray(JE, Script, KC_SCRIPT_SIZE) == FAILURE)
    return Fail("script too large");
  if (Script[0] != '\0') {
    std::string Packed;
    if (KUKStringPack(Script, Packed) == FAILURE)
      return Fail("cannot pack script");
    KXMLAddChild(JE, "SubmitString", Packed.c_str(), nullptr);
  }
  if (KCJobLoadDefaultEnv(JE) == FAILURE)
    return Fail("cannot determine the submitter's environment");

  kxml_t *RE = __KCCmdNew("job", KJobCtlCmds[kjcmSubmit]);
  if (RE == nullptr)
    return Fail("no memory");
  std::string Flags = C.CmdFlags;
  if (C.Format == kfmXML)
    __KCCmdList(Flags, "XML");
  if (!Flags.empty())
    KXMLSetAttr(RE, "flags", Flags.c_str(), kdfString);
  KXMLAddE(RE, JE);
  return KCCmdFinish(&RE, Out, kcsKSubmit, EMsg);
}

static int __KCCmdSchedCtl(const std::vector<std::string> &Args, const std::string *,
                           kccmdreq_t *Out, std::string &EMsg)
{
  std::string Action, ArgText, Option, Flags, Name;
  bool Eval = false, Pers = false;
  // The value of an option is the next word unless that is another option.
  for (size_t I = 0; I < Args.size(); I++) {
    const std::string &W = Args[I];
    auto Next = [&](bool Required) -> std::string {
      if (I + 1 < Args.size() && (Args[I + 1].empty() || Args[I + 1][0] != '-'))
        return Args[++I];
      if (Required)
        EMsg = "option '" + W + "' needs a value";
      return "";
    };
    auto Pick = [&](const char *A) {
      if (!Action.empty()) {
        EMsg = "only one action may be given";
        return false;
      }
      Action = A;
      return true;
    };
    if (W == "-s" || W == "-S" || W == "-r") {
      if (!Pick(W == "-s" ? "stop" : (W == "-S" ? "step" : "resume")))
        return FAILURE;
      ArgText = Next(false);
    } else if (W == "-p" || W == "-k" || W == "-R" || W == "-c") {
      if (!Pick(W == "-p" ? "pause" : W == "-k" ? "kill" : W == "-R" ? "reconfig" : "writecpfile"))
        return FAILURE;
    } else if (W == "-l") {
      if (!Pick("list"))
        return FAILURE;
      Option = Next(false);
      if (Option.empty())
        Option = "config";
      ArgText = Next(false);
    } else if (W == "-m") {
      if (!Pick("modify"))
        return FAILURE;
      ArgText = Next(true);
      if (ArgText.empty())
        return FAILURE;
    } else if (W == "-f") {
      if (!Pick("flush"))
        return FAILURE;
      ArgText = Next(true);
      if (ArgText.empty())
        return FAILURE;
    } else if (W == "-L") {
      if (!Pick("log"))
        return FAILURE;
      Option = Next(false);
    } else if (W == "-e") {
      Eval = true;
    } else if (W == "-P") {
      Pers = true;
    } else if (KCCmdIsOption(W)) {
      return __KCCmdMisuse(EMsg, KCCmdUnknownOption(W));
    } else {
      return __KCCmdMisuse(EMsg, "unexpected argument '" + W + "'");
    }
    if (!EMsg.empty())
      return FAILURE;
  }
  // Without an action the server answers its status element, which only --xml shows (the
  // poll of portals and peers); a command line without one is misuse.
  if (Action.empty() && C.Format != kfmXML)
    return __KCCmdMisuse(EMsg, "no action specified");
  if (Action.empty())
    Action = "status";
  if (Eval)
    __KCCmdList(Flags, "eval");
  if (Pers)
    __KCCmdList(Flags, "pers");
  if (C.Format == kfmXML)
    __KCCmdList(Flags, "xml");
  kxml_t *RE = __KCCmdNew("sched", Action.c_str());
  if (RE == nullptr)
    return __KCCmdMisuse(EMsg, "no memory");
  if (!ArgText.empty())
    KXMLSetAttr(RE, "args", ArgText.c_str(), kdfString);
  if (!Option.empty())
    KXMLSetAttr(RE, "option", Option.c_str(), kdfString);
  if (!Flags.empty())
    KXMLSetAttr(RE, "flags", Flags.c_str(), kdfString);
  return KCCmdFinish(&RE, Out, kcsKSchedCtl, EMsg);
}

static int __KCCmdNodeCtl(const std::vector<std::string> &Args, const std::string *,
                          kccmdreq_t *Out, std::string &EMsg)
{
  std::string Action, QArgs;
  std::vector<std::pair<std::string, std::string>> Sets;
  std::vector<std::string> Rest;
  auto Pick = [&](const char *A, std::string &Err) {
    if (!Action.empty()) {
      Err = "only one action may be given";
      return false;
    }
    Action = A;
    return true;
  };
  auto F = [&](char Opt, const std::string &Arg, std::string &Err) {
    std::string N, V;
    switch (Opt) {
    case 'm':
      if (!KCCmdPair(Arg, N, V)) {
        Err = "invalid modification '" + Arg + "' (attr=value expected)";
        return false;
      }
      Sets.push_back({N, V});
      return Action == "modify" || Pick("modify", Err);
    case 'q':
      QArgs = Arg;
      return Pick("query", Err);
    case 'l': return Pick("list", Err);
    case 'c': return Pick("check", Err);
    default: return true;
    }
  };
  if (KCCmdOpts(Args, "mqlc", "mq", Rest, EMsg, F) == FAILURE)
    return FAILURE;
  if (Action.empty())
    return __KCCmdMisuse(EMsg, "no action specified");
  if (Rest.size() != 1)
    return __KCCmdMisuse(EMsg, "one node expression expected");
  kxml_t *RE = __KCCmdNew("node", Action.c_str());
  if (RE == nullptr)
    return __KCCmdMisuse(EMsg, "no memory");
  KS3AddWhere(RE, "name", Rest[0].c_str(), nullptr);
  if (!QArgs.empty())
    KXMLSetAttr(RE, "args", QArgs.c_str(), kdfString);
  for (const auto &P : Sets)
    KS3AddSet(RE, P.first.c_str(), P.second.c_str(), nullptr);
  if (C.Format == kfmXML)
    KXMLSetAttr(RE, "flags", "XML", kdfString);
  return KCCmdFinish(&RE, Out, kcsKNodeCtl, EMsg);
}

static int __KCCmdCheckNode(const std::vector<std::string> &Args, const std::string *,
                            kccmdreq_t *Out, std::string &EMsg)
{
  bool Verbose = false;
  std::vector<std::string> Rest;
  auto F = [&](char Opt, const std::string &, std::string &) {
    if (Opt == 'v')
      Verbose = true;
    return true;
  };
  if (KCCmdOpts(Args, "v", "", Rest, EMsg, F) == FAILURE)
    return FAILURE;
  if (Rest.size() != 1)
    return __KCCmdMisuse(EMsg, "one node expected");
  std::string Flags;
  if (Verbose)
    __KCCmdList(Flags, "VERBOSE");
  if (C.Format == kfmXML)
    __KCCmdList(Flags, "XML");
  kxml_t *RE = __KCCmdNew("node", "check");
  if (RE == nullptr)
    return __KCCmdMisuse(EMsg, "no memory");
  if (!Flags.empty())
    KXMLSetAttr(RE, "flags", Flags.c_str(), kdfString);
  KS3AddWhere(RE, "NODEID", Rest[0].c_str(), nullptr);
  Out->Verbose = Verbose;
  return KCCmdFinish(&RE, Out, kcsCheckNode, EMsg);
}

static int __KCCmdShowState(const std::vector<std::string> &Args, const std::string *,
                            kccmdreq_t *Out, std::string &EMsg)
{
  // No option of its own: an option is refused as by every other program.
  std::vector<std::string> Rest;
  if (KCCmdOpts(Args, "", "", Rest, EMsg,
                [](char, const std::string &, std::string &) { return true; }) == FAILURE)
    return FAILURE;
  if (!Rest.empty())
    return __KCCmdMisuse(EMsg, "unexpected argument '" + Rest[0] + "'");
  kxml_t *RE = __KCCmdNew("cluster", "show");
  if (RE == nullptr)
    return __KCCmdMisuse(EMsg, "no memory");
  if (C.Format == kfmXML)
    KXMLSetAttr(RE, "flags", "xml", kdfString);
  return KCCmdFinish(&RE, Out, kcsShowState, EMsg);
}

int KCCmdBuildRequest(KCCmdEnum Cmd, std::vector<std::string> Args, const std::string *Stdin,
                      kccmdreq_t *Out, std::string &EMsg)
{
  EMsg.clear();
  if (Out == nullptr)
    return FAILURE;
  *Out = kccmdreq_t{};
  switch (Cmd) {
  case kccmdShowq: return __KCCmdShowq(Args, Stdin, Out, EMsg);
  case kccmdCheckJob: return __KCCmdCheckJob(Args, Stdin, Out, EMsg);
  case kccmdJobCtl: return __KCCmdJobCtl(Args, Stdin, Out, EMsg);
  case kccmdSub: return __KCCmdSub(Args, Stdin, Out, EMsg);
  case kccmdSchedCtl: return __KCCmdSchedCtl(Args, Stdin, Out, EMsg);
  case kccmdNodeCtl: return __KCCmdNodeCtl(Args, Stdin, Out, EMsg);
  case kccmdCheckNode: return __KCCmdCheckNode(Args, Stdin, Out, EMsg);
  case kccmdShowState: return __KCCmdShowState(Args, Stdin, Out, EMsg);
  case kccmdRsvCtl: return KCCmdRsvCtlBuild(Args, Stdin, Out, EMsg);
  case kccmdShowRes: return KCCmdShowResBuild(Args, Stdin, Out, EMsg);
  case kccmdDiag: return KCCmdDiagBuild(Args, Stdin, Out, EMsg);
  case kccmdShow: return KCCmdShowBuild(Args, Stdin, Out, EMsg);
  case kccmdBal: return KCCmdBalBuild(Args, Stdin, Out, EMsg);
  case kccmdRMCtl: return KCCmdRMCtlBuild(Args, Stdin, Out, EMsg);
  case kccmdVMCtl: return KCCmdVMCtlBuild(Args, Stdin, Out, EMsg);
  case kccmdVCCtl: return KCCmdVCCtlBuild(Args, Stdin, Out, EMsg);
  case kccmdStat: return KCCmdStatBuild(Args, Stdin, Out, EMsg);
  case kccmdCredCtl: return KCCmdCredCtlBuild(Args, Stdin, Out, EMsg);
  default: return __KCCmdMisuse(EMsg, "unknown command");
  }
}

// -- the programs

static KCCmdEnum __KCCmdCurrent = kccmdNONE;

// What misuse shows after its error: the usage line and where the rest is (the whole help
// would bury the error).
static std::string __KCCmdShortUsage(KCCmdEnum Cmd)
{
  const std::string U = KCCmdUsage(Cmd);
  return U.substr(0, U.find('\n') + 1) + "  (" + KCCmdName(Cmd) + " --help for all options)\n";
}

// The usage printer of the running program: help on standard output, misuse on standard
// error.
static void __KCCmdShowUsage(KSvcEnum, const char *Text)
{
  std::string U = KCCmdUsage(__KCCmdCurrent);
  if (Text == nullptr && !KCExit.Requested) {
    fputs(U.c_str(), stdout);
    return;
  }
  if (Text != nullptr)
    KCCmdPrintError(stderr, Text);
  fputs(__KCCmdShortUsage(__KCCmdCurrent).c_str(), stderr);
}

// Ends the program as KCExit asks.
static int __KCCmdExitStatus()
{
  if (!KCExit.Text.empty())
    fputs(KCExit.Text.c_str(), stderr);
  return KCExit.Status;
}

static KSvcEnum __KCCmdService(KCCmdEnum Cmd)
{
  switch (Cmd) {
  case kccmdSub: return kcsKSubmit;
  case kccmdShowq: return kcsKShow;
  case kccmdCheckJob: return kcsCheckJob;
  case kccmdJobCtl: return kcsKJobCtl;
  case kccmdSchedCtl: return kcsKSchedCtl;
  case kccmdNodeCtl: return kcsKNodeCtl;
  case kccmdCheckNode: return kcsCheckNode;
  case kccmdShowState: return kcsShowState;
  case kccmdRsvCtl: return kcsKRsvCtl;
  case kccmdShowRes: return kcsRsvShow;
  case kccmdDiag: return kcsDiagnose;
  case kccmdShow: return kcsKShow;
  case kccmdBal: return kcsKBal;
  case kccmdRMCtl: return kcsRMCtl;
  case kccmdVMCtl: return kcsKVMCtl;
  case kccmdVCCtl: return kcsKVCCtl;
  case kccmdStat: return kcsStatShow;
  case kccmdCredCtl: return kcsCredCtl;
  default: return kcsNONE;
  }
}

// The reply's data: its text, else the raw reply.
static std::string __KCCmdReplyValue(const ksocket_t *S)
{
  if (S->RDE != nullptr && S->RDE->Val != nullptr)
    return S->RDE->Val;
  return (S->RPtr != nullptr) ? S->RPtr : "";
}

// Shows a reply as the server sent it: the data element with --xml, else its text.
static int __KCCmdShowReply(const kccmdreq_t &, ksocket_t *S)
{
  if (C.Format == kfmXML && S->RDE != nullptr) {
    std::string Text;
    KXMLToKString(S->RDE, Text, nullptr, TRUE, FALSE);
    printf("%s\n", Text.c_str());
    return 0;
  }
  // A reply's last line ends as a line (some answers leave off their line end).
  const std::string Value = __KCCmdReplyValue(S);
  fputs(Value.c_str(), stdout);
  if (!Value.empty() && Value.back() != '\n')
    fputc('\n', stdout);
  // Answers that are elements only (node lists and diagnoses) have no text form: shown as the
  // server sent them rather than not at all.
  if (S->RDE != nullptr && S->RDE->CCount > 0) {
    std::string Text;
    KXMLToKString(S->RDE, Text, nullptr, TRUE, FALSE);
    printf("%s\n", Text.c_str());
  }
  return 0;
}

// kshowq: the queue's sections as text (as sent with --xml).
static int __KCCmdShowQueue(const kccmdreq_t &R, ksocket_t *S)
{
  if (C.Format == kfmXML || S->RDE == nullptr)
    return __KCCmdShowReply(R, S);
  std::string Text;
  KCShowQueueText(S->RDE, R.Summary, R.Verbose, Text);
  // Error texts the server added to the reply come first, as it sent them.
  std::string Value = __KCCmdReplyValue(S);
  if (!Value.empty())
    fputs(Value.c_str(), stdout);
  fputs(Text.c_str(), stdout);
  return 0;
}

// ksub: the new job's id, or what an interactive or blocking submission does.
static int __KCCmdShowSubmit(const kccmdreq_t &, ksocket_t *S)
{
  std::string Value = __KCCmdReplyValue(S);
  int rc = KCSubmit(S);
  if (KCExit.Requested)
    return __KCCmdExitStatus();
  return (rc == SUCCESS && Value.find("ERROR") == std::string::npos) ? 0 : 1;
}

// ksub: the site's arguments (KUVOSUBRCFILE moves the file) follow the command line's.
static int __KCCmdSubPrepare(std::vector<std::string> &Words)
{
  const char *RC = getenv("KUVOSUBRCFILE");
  if (RC != nullptr && *RC != '\0')
    KCSubmitRCFile = RC;
  std::vector<char *> V = KCArgVector(Words);
  int N = static_cast<int>(Words.size());
  std::vector<std::string> New;
  if (KCSubmitInsertArgs(&New, V.data(), &N) == FAILURE) {
    fprintf(stderr, "ERROR:  cannot read the site's submission arguments\n");
    return FAILURE;
  }
  Words = New;
  return SUCCESS;
}

const kccmdprog_t KCCmdSubProg = {kccmdSub, __KCCmdSub, __KCCmdShowSubmit, __KCCmdSubPrepare};
const kccmdprog_t KCCmdShowqProg = {kccmdShowq, __KCCmdShowq, __KCCmdShowQueue, nullptr};
const kccmdprog_t KCCmdCheckJobProg = {kccmdCheckJob, __KCCmdCheckJob, __KCCmdShowReply,
                                       nullptr};
const kccmdprog_t KCCmdJobCtlProg = {kccmdJobCtl, __KCCmdJobCtl, __KCCmdShowReply, nullptr};
const kccmdprog_t KCCmdSchedCtlProg = {kccmdSchedCtl, __KCCmdSchedCtl, __KCCmdShowReply,
                                       nullptr};
const kccmdprog_t KCCmdNodeCtlProg = {kccmdNodeCtl, __KCCmdNodeCtl, __KCCmdShowReply, nullptr};
const kccmdprog_t KCCmdCheckNodeProg = {kccmdCheckNode, __KCCmdCheckNode, __KCCmdShowReply,
                                        nullptr};
const kccmdprog_t KCCmdShowStateProg = {kccmdShowState, __KCCmdShowState, __KCCmdShowReply,
                                        nullptr};
const kccmdprog_t KCCmdRsvCtlProg = {kccmdRsvCtl, KCCmdRsvCtlBuild, KCCmdRsvCtlShow, nullptr};
const kccmdprog_t KCCmdShowResProg = {kccmdShowRes, KCCmdShowResBuild, KCCmdShowResShow,
                                      nullptr};
const kccmdprog_t KCCmdDiagProg = {kccmdDiag, KCCmdDiagBuild, KCCmdDiagShow, nullptr};
const kccmdprog_t KCCmdShowProg = {kccmdShow, KCCmdShowBuild, KCCmdShowShow, nullptr};
const kccmdprog_t KCCmdBalProg = {kccmdBal, KCCmdBalBuild, KCCmdBalShow, nullptr};
const kccmdprog_t KCCmdRMCtlProg = {kccmdRMCtl, KCCmdRMCtlBuild, KCCmdRMCtlShow, nullptr};
const kccmdprog_t KCCmdStatProg = {kccmdStat, KCCmdStatBuild, KCCmdStatShow, nullptr};
const kccmdprog_t KCCmdCredCtlProg = {kccmdCredCtl, KCCmdCredCtlBuild, KCCmdCredCtlShow,
                                      nullptr};

// Builds the request of the command line; on misuse says why, with the usage, and gives the
// program's status in Status.
static bool __KCCmdBuild(const kccmdprog_t &Prog, const std::vector<std::string> &Args,
                         kccmdreq_t *R, int *Status)
{
  std::string EMsg;
  *R = kccmdreq_t{};
  if (Prog.Build(Args, nullptr, R, EMsg) == SUCCESS)
    return true;
  if (KCExit.Requested) {
    *Status = __KCCmdExitStatus();
    return false;
  }
  KCCmdPrintError(stderr, EMsg.c_str());
  fputs(__KCCmdShortUsage(Prog.Cmd).c_str(), stderr);
  *Status = 1;
  return false;
}

// Flushes a log file the environment opened when the program ends (its mains leave with
// _exit).
struct kccmdlogguard_t {
  ~kccmdlogguard_t()
  {
    const char *F = getenv("KUVOLOGFILE");
    if (F != nullptr && *F != '\0')
      KLogShutdown();
  }
};

int KCCmdMain(const kccmdprog_t &Prog, int ArgC, char **ArgV, bool ExitAfter)
{
  const KCCmdEnum Cmd = Prog.Cmd;
  if (Prog.Build == nullptr || Prog.Show == nullptr)
    return 1;
  kccmdlogguard_t LogGuard;
  __KCCmdCurrent = Cmd;
  KClientReset();
  KCScriptReset();
  const KSvcEnum Service = __KCCmdService(Cmd);
  C.CIndex = Service;
  C.ShowUsage = __KCCmdShowUsage;
  KUStrCpy(C.PName, KCCmdName(Cmd), sizeof(C.PName));
  // A client program signs one request and reads one reply: the cipher library's set-up for
  // its SHA-1 would cost more than the whole request, and the built-in code gives the same
  // digest.
  KSecSHA1BuiltIn(true);
  // It looks up its own user and group: from the local files whenever the name service
  // would answer from them too, without the service's set-up and its probes of a cache
  // daemon that is not there.
  KUCredPreferLocalFiles(true);

  // The system-wide configuration file may be moved (tests, private installations).
  const char *SysCfg = getenv("KUVOSYSCFGFILE");
  if (SysCfg != nullptr && *SysCfg != '\0')
    KSched.SysCfgFile = SysCfg;

  KCGetCLILogLevel(ArgV, ArgC);
  if (KCExit.Requested)
    return __KCCmdExitStatus();

  // A private vector the option readers may edit; ksub adds the site's arguments.
  std::vector<std::string> Hold = KCArgWords(ArgV, ArgC);
  if (Hold.empty())
    Hold.push_back(KCCmdName(Cmd));
  if (Prog.Prepare != nullptr && Prog.Prepare(Hold) == FAILURE)
    return 1;
  // Program-specific long options stay for the program's own reader.
  std::vector<std::string> Own;
  std::vector<std::string> General;
  for (size_t I = 1; I < Hold.size(); I++) {
    const std::string &W = Hold[I];
    bool Mine = (Cmd == kccmdShowq && W == "--summary") ||
                (Cmd == kccmdSub && W.compare(0, 2, "--") == 0 &&
                 (W.compare(2, 5, "stage") == 0 || W == "--workflowjobids" ||
                  W.compare(2, 7, "rmflags") == 0 || W.compare(2, 5, "slurm") == 0));
    if (Mine) {
      // ksub's --rmflags takes every later word with it.
      if (Cmd == kccmdSub && (W.compare(2, 7, "rmflags") == 0 || W.compare(2, 5, "slurm") == 0)) {
        Own.insert(Own.end(), Hold.begin() + static_cast<long>(I), Hold.end());
        break;
      }
      Own.push_back(W);
      // The value of "--stagein FILE" is the next word.
      if (Cmd == kccmdSub && W.find('=') == std::string::npos && W != "--workflowjobids" &&
          I + 1 < Hold.size())
        Own.push_back(Hold[++I]);
      continue;
    }
    General.push_back(W);
  }
  std::vector<std::string> GHold = {Hold[0]};
  GHold.insert(GHold.end(), General.begin(), General.end());
  std::vector<char *> GV = KCArgVector(GHold);
  int GN = static_cast<int>(GHold.size());
  if (KCProcessGeneralArgs(Service, GV.data(), &GN, nullptr) == FAILURE)
    return KCExit.Requested ? __KCCmdExitStatus() : 1;

  std::vector<std::string> Args;
  for (int I = 1; I < GN; I++)
    if (GV[I] != nullptr)
      Args.push_back(GV[I]);
  Args.insert(Args.end(), Own.begin(), Own.end());

  // Misuse is found before anything is read or sent; ksub reads its options after the
  // configuration, which may change their defaults.
  kccmdreq_t R;
  int Status = 0;
  if (Cmd != kccmdSub) {
    if (!__KCCmdBuild(Prog, Args, &R, &Status))
      return Status;
  }

  // Start-up: options on the command line win over the configuration and the environment.
  std::string CLIHost = C.ServerHost;
  int CLIPort = C.ServerPort;
  if (KCInitialize(&C, &KSched, nullptr, 0, TRUE, TRUE) == FAILURE) {
    // --host, or KUVOSERVER or SERVERHOST in the environment, name the server without a file.
    const char *EnvServer = getenv("KUVOSERVER");
    const char *EnvHost = getenv("SERVERHOST");
    if (CLIHost.empty() && CLIPort <= 0 && (EnvServer == nullptr || *EnvServer == '\0') &&
        (EnvHost == nullptr || *EnvHost == '\0')) {
      fprintf(stderr, "ERROR:  cannot load the configuration file (set KUVOHOMEDIR, KUVOSERVER=host:port "
                      "or use --host and --port)\n");
      return 1;
    }
    KCInitialize(&C, &KSched, nullptr, 0, TRUE, FALSE);
  }
  if (!CLIHost.empty())
    KUStrCpy(C.ServerHost, CLIHost.c_str(), sizeof(C.ServerHost));
  if (CLIPort > 0)
    C.ServerPort = CLIPort;
  // USENOBLOCKKSUB among the configuration's DISPLAYFLAGS: ksub does not wait for the server
  // to make the job (as --noblock) unless --blocking is given.
  if (Cmd == kccmdSub && bmisset(&C.DisplayFlags, kcdUseNoBlockKSub)) {
    bool Blocking = false;
    for (const std::string &W : General)
      Blocking = Blocking || strcasecmp(W.c_str(), "--blocking") == 0;
    if (!Blocking)
      C.IsNonBlocking = TRUE;
  }

  // kshowq asks for the display the server's client threads answer from the object cache
  // (as --noblock), which never waits for the scheduling thread; --blocking asks for the live
  // display the scheduling thread writes.
  if (Cmd == kccmdShowq) {
    bool Blocking = false;
    for (const std::string &W : General)
      Blocking = Blocking || strcasecmp(W.c_str(), "--blocking") == 0;
    if (!Blocking)
      C.IsNonBlocking = TRUE;
  }

  if (Cmd == kccmdSub) {
    if (!__KCCmdBuild(Prog, Args, &R, &Status))
      return Status;
  }

  ksocket_t S;
  char *Reply = nullptr;
  char Msg[KMAX_LINE] = "";
  kxml_t *Tree = R.Tree.release();
  const int SendRC = KCDoCommandTree(R.Service, &C, R.Request.c_str(), &Reply, Msg, &S, &Tree);
  if (SendRC == FAILURE) {
    // The server's own words, unchanged, say why; the client's generic reason only where the
    // server gave none, so that one failure is one error line.
    bool Said = false;
    if (S.RDE != nullptr && S.RDE->Val != nullptr && S.RDE->Val[0] != '\0') {
      fputs(S.RDE->Val, stderr);
      if (S.RDE->Val[strlen(S.RDE->Val) - 1] != '\n')
        fputc('\n', stderr);
      Said = true;
    }
    kxml_t *ME = nullptr;
    if (S.RE != nullptr && KXMLFind(S.RE, "Message", -1, &ME) == SUCCESS && ME->Val != nullptr &&
        ME->Val[0] != '\0') {
      KCCmdPrintError(stderr, ME->Val);
      Said = true;
    }
    if (!Said && Cmd == kccmdJobCtl && KCLastReplyTimedOut() == TRUE) {
      // A job action the server took in and still carries out (a cancel of a large queue):
      // not a failure; the jobs show its progress.
      printf("INFO:  request sent; no reply within %ld seconds: the server has it and goes on "
             "with it (the jobs' states show how far it got)\n",
             static_cast<long>(S.Timeout / 1000000UL));
      Status = 0;
    } else {
      if (!Said)
        KCCmdPrintError(stderr, (Msg[0] != '\0') ? Msg : "request failed");
      Status = 1;
    }
  } else {
    Status = Prog.Show(R, &S);
    // A reply that reports an error on one of its lines is a failed request, whatever the
    // server's status said.
    if (Status == 0 && KCCmdTextHasError(__KCCmdReplyValue(&S)))
      Status = 1;
  }
  fflush(stdout);
  if (!ExitAfter) {
    KSUFree(&S);
    KCFreeStaticSocket();
  }
  return Status;
}
