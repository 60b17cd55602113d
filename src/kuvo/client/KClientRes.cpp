// Resource lists (-l), task lists (-L), job flags and extension items of a submission.
#include "KClientSubmit.h"

#include "KClientUtil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "KClientCfg.h"
#include "KJobPBS.h"
#include "KLog.h"
#include "KNodeDir.h"
#include "KNodeSpec.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUSize.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-node.h"
#include "kuvo-req.h"
#include "kuvo-global.h"

namespace {

// The resource keywords of a -l list; any other name is an extension item.
enum __KCResEnum {
  // The enumerators are positions in KRMResList: __KCResItem switches on the index that the table
  // lookup returns. A new keyword therefore needs an enumerator here and a word there at the same
  // place; "walltime", for example, is entry 19 in both. kcrLAST matches the closing null entry.
  kcrArch = 0, kcrCput, kcrFile, kcrFlags, kcrHost, kcrMaxMem, kcrMem, kcrNCPUs, kcrNice,
  kcrNodes, kcrProcs, kcrOpSys, kcrOS, kcrPCput, kcrPMem, kcrPVMem, kcrSoftware, kcrTRL,
  kcrVMem, kcrWalltime, kcrVMUsage, kcrCPUClock, kcrLAST
};
// Must keep the order of __KCResEnum. A word listed here that has no case in __KCResItem, such as
// "trl", goes through the switch's default and becomes an extension item.
const char *const KRMResList[] = {"arch", "cput", "file", "flags", "host", "maxmem", "mem",
                                  "ncpus", "nice", "nodes", "procs", "opsys", "os", "pcput",
                                  "pmem", "pvmem", "software", "trl", "vmem", "walltime",
                                  "vmusage", "cpuclock", nullptr};

// Shared refusal for old-style items met while NewSyntaxOnly is TRUE. It is passed through a "%s"
// format, so its text is not read as a format itself.
const char *const __KCIncompatible = "incompatible '-l/-L' directives\n";

} // namespace


// The job's "Requested" child, created when missing.
static kxml_t *__KCRequested(kxml_t *E)
{
  kxml_t *RE = KCChildOf(E, "Requested");
  if (RE == nullptr)
    KXMLAddChild(E, "Requested", nullptr, &RE);
  return RE;
}

// Child Name of E: created with Val when missing, set with Override. TRUE when it changed.
static bool __KCSetOrCreate(kxml_t *E, const char *Name, const char *Val, kbool_t Override)
{
  // Without Override the first value stands, so a later list cannot change what an earlier one
  // set. The FALSE result then means "left as it was", and also covers a failed creation.
  kxml_t *CE = KCChildOf(E, Name);
  if (CE == nullptr)
    return KXMLAddChild(E, Name, Val, nullptr) == SUCCESS;
  if (Override != TRUE)
    return false;
  KXMLSetVal(CE, Val, kdfString);
  return true;
}

// Number form of the function above: writes the value as decimal text and hands it on, so both
// forms follow the same rule for existing children.
static bool __KCSetOrCreate(kxml_t *E, const char *Name, long Val, kbool_t Override)
{
  char Text[32];
  snprintf(Text, sizeof(Text), "%ld", Val);
  return __KCSetOrCreate(E, Name, Text, Override);
}

// A positive whole number that stands alone; FALSE otherwise.
static bool __KCPositive(const char *Text, long *Out)
{
  // The test for a leading digit refuses null, empty text, signs and leading blanks, the last two
  // of which strtoll would accept. After the conversion the whole text must be used up and lie in
  // 1 to INT_MAX: "12" gives 12, while "0", "12x" and "-3" are refused. Out is written on success
  // only.
  if (Text == nullptr || !isdigit(static_cast<unsigned char>(Text[0])))
    return false;
  char *End = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error has to be
  // wiped before the call for the test below to mean anything.
  errno = 0;
  long long V = strtoll(Text, &End, 10);
  if (errno != 0 || *End != '\0' || V < 1 || V > INT_MAX)
    return false;
  *Out = static_cast<long>(V);
  return true;
}

// A size in MB (bare numbers are MB); FALSE for anything that is no positive size.
static bool __KCSizeMB(const char *Text, long *Out)
{
  if (Text == nullptr || !isdigit(static_cast<unsigned char>(Text[0])))
    return false;
  // The text is split into digits and a unit and checked before the conversion: at most 15 digits,
  // then at most three unit letters. "4gb" passes with one digit and the unit "gb"; "1.5gb" is
  // refused because "." is not a unit letter, and "4 gb" because of the blank.
  size_t Digits = strspn(Text, "0123456789");
  const char *Unit = Text + Digits;
  if (Digits > 15 || strlen(Unit) > 3 || strspn(Unit, "bBwWkKmMgGtT") != strlen(Unit))
    return false;
  // Zero is refused together with LONG_MAX, so callers can take any size delivered in Out as a
  // real, finite limit.
  long V = KURSpecToL(Text, kvmMega, kvmMega);
  if (V <= 0 || V == LONG_MAX)
    return false;
  *Out = V;
  return true;
}

// FALSE for an empty name and for extension names that may not be used when just the new task
// syntax is accepted; the comparison ignores case. __KCExtensionItem calls it only with
// NewSyntaxOnly set, so these names still pass in an old-style submission.
kbool_t __KCSubmitVerifyRMXArg(const char *RMAttr)
{
  static const char *const Replaced[] = {"GEOMETRY", "MAXMEM",   "MAXPROC",  "MPPMEM",
                                         "MPPHOST",  "MPPARCH",  "MPPWIDTH", "MPPNPPN",
                                         "MPPDEPTH", "MPPNODES", "MPPLABELS", "NMATCHPOLICY",
                                         "PREF",     "TPN",      "TRL"};
  if (RMAttr == nullptr || RMAttr[0] == '\0')
    return FALSE;
  for (const char *R : Replaced) {
    if (strcasecmp(RMAttr, R) == 0)
      return FALSE;
  }
  return TRUE;
}

// Removes from the ";"-separated Items the first item named Name (any case).
static void __KCDropNamed(std::string &Items, const char *Name)
{
  size_t Pos = 0;
  const size_t NLen = strlen(Name);
  while (Pos < Items.size()) {
    size_t End = Items.find(';', Pos);
    size_t Len = ((End == std::string::npos) ? Items.size() : End) - Pos;
    // Len > NLen keeps the look at the separator inside the current item, and the separator test
    // keeps a name from matching the start of a longer one: "min" does not hit "minwclimit:60".
    // Both ":" and "=" count as the end of a name.
    if (Len > NLen && strncasecmp(Items.c_str() + Pos, Name, NLen) == 0 &&
        (Items[Pos + NLen] == ':' || Items[Pos + NLen] == '=')) {
      // The item goes together with its following ";": dropping B from "A:1;B:2;C:3" erases four
      // characters at position 4 and leaves "A:1;C:3". The last item has no ";" after it, so the
      // one before it is removed in the next step: "A:1;B:2" becomes "A:1" and not "A:1;".
      Items.erase(Pos, (End == std::string::npos) ? std::string::npos : Len + 1);
      if (End == std::string::npos && Pos > 0 && Items[Pos - 1] == ';')
        Items.erase(Pos - 1, 1);
      return;
    }
    if (End == std::string::npos)
      return;
    Pos = End + 1;
  }
}

// Appends "Attr:Value" to the ";"-separated list RMX. The name is checked first, then the value is
// adapted, and only then is an older item dropped and the new one added. A null Value counts as
// empty text. With a null EMsg the refusals use a longer wording with a prefix and line end, meant
// for KCUserFail without a buffer.
int KCSubmitAddRMXString(const char *Attr, const char *Value, std::string &RMX, kbool_t Override,
                         char *EMsg)
{
  if (Attr == nullptr || Attr[0] == '\0') {
    KLOG(1, fUI, klALERT, "empty resource requested\n");
    return KCUserFail(EMsg, (EMsg != nullptr) ? "empty resource requested" : "ALERT:    empty resource requested\n");
  }
  const char *V = (Value != nullptr) ? Value : "";
  // Index 0 of KRMXAttr counts as unknown too. When unknown names are allowed, the pair goes to
  // PeerFlags as "Attr=Value", joined by commas, and RMX stays unchanged although the result is
  // SUCCESS.
  if (KUGetIndexCI(Attr, KRMXAttr, FALSE, 0) <= 0) {
    if (C.AllowUnknownResource == TRUE) {
      C.PeerFlags += std::string(C.PeerFlags.empty() ? "" : ",") + Attr + "=" + V;
      return SUCCESS;
    }
    KLOG(1, fUI, klALERT, "unexpected resource '%s' requested\n", Attr);
    return KCUserFail(EMsg, (EMsg != nullptr) ? "unexpected resource '%s' requested"
                                             : "ALERT:    unexpected resource '%s' requested\n",
                      Attr);
  }
  std::string Val(V);
  // A relative stage-in path is tied to the directory the process runs in now, since the text may
  // be read later from somewhere else. If the directory cannot be found, the path is passed on as
  // given.
  if (strcasecmp(Attr, "STAGEIN") == 0 && !Val.empty() && Val[0] != '/') {
    char CWD[PATH_MAX];
    if (getcwd(CWD, sizeof(CWD)) != nullptr)
      Val = std::string(CWD) + "/" + Val;
  }
  // ";" separates the items of RMX, so one inside a value would split it in two; it is turned into
  // ":". "a;b" is stored as "a:b". Trigger values are exempt and keep their text unchanged.
  if (strcasecmp(Attr, "TRIG") != 0) {
    for (char &Ch : Val) {
      if (Ch == ';')
        Ch = ':';
    }
  }
  // Without Override the new item is added beside an older one of the same name, so RMX can hold
  // several. This has to come before the size check, which counts what is left after the removal.
  if (Override == TRUE)
    __KCDropNamed(RMX, Attr);
  std::string Item = std::string(Attr) + ":" + Val;
  // The extra 1 stands for the joining ";", and ">=" leaves one byte of KC_RMX_SIZE unused, enough
  // for a closing null should the text go into a buffer of that size.
  if (RMX.size() + Item.size() + 1 >= KC_RMX_SIZE)
    return KCUserFail(EMsg, "ERROR:  cannot insert resource manager extension string (buffer too small)\n");
  RMX += (RMX.empty() ? "" : ";") + Item;
  return SUCCESS;
}

// -- job flags

static bool __KCDecimal(const char *Text, long *Out)
{
  // Differs from __KCPositive in that 0 is accepted, as exit code 0 is a valid entry. Signs and
  // blanks are refused by the digit test, so the result cannot be negative; __KCExitCodes relies
  // on that.
  if (Text == nullptr || !isdigit(static_cast<unsigned char>(Text[0])))
    return false;
  char *End = nullptr;
  errno = 0;
  long V = strtol(Text, &End, 10);
  if (errno != 0 || *End != '\0')
    return false;
  *Out = V;
  return true;
}

// The exit-code list of CancelOnExitCode: codes and ranges joined by "+", each 0 to 383.
static int __KCExitCodes(const char *List, char *EMsg)
{
  // The tokenizer needs writable text, hence the copy. In "1+5-9" the first item gives Lo = Hi = 1
  // and the second Lo = 5, Hi = 9. An item such as "-5" counts as a range with an empty lower
  // bound and is refused.
  std::string Copy(List);
  char *TokPtr = nullptr;
  for (char *Item = KUStrTok(Copy.data(), "+", &TokPtr); Item != nullptr;
       Item = KUStrTok(nullptr, "+", &TokPtr)) {
    char *Dash = strchr(Item, '-');
    long Lo = 0, Hi = 0;
    if (Dash == nullptr) {
      if (!__KCDecimal(Item, &Lo))
        return KUEMsgFail(EMsg, "Invalid CancelOnExitCode policy option '%s'-exit code list must contain decimal numbers--rejecting job submission", Item);
      Hi = Lo;
    } else {
      *Dash = '\0';
      // The item is cut at the hyphen so that each half can be read as a number of its own. The
      // hyphen is put back on both paths, because the messages print the whole item.
      if (!__KCDecimal(Item, &Lo) || !__KCDecimal(Dash + 1, &Hi)) {
        *Dash = '-';
        return KUEMsgFail(EMsg, "Invalid CancelOnExitCode policy option '%s'-exit code range must be two decimal numbers separated by a hyphen--rejecting job submission", Item);
      }
      *Dash = '-';
      // Equal bounds pass: "5-5" is the single code 5.
      if (Hi < Lo)
        return KUEMsgFail(EMsg, "Invalid CancelOnExitCode policy option-exit code range '%s' must have lower bound less than upper bound--rejecting job submission", Item);
    }
    // Picks the value to name in the message, the lower bound before the upper one: "380-400"
    // reports 400, "390-400" reports 390. -1 can mean "none" because the codes read above are not
    // negative.
    long Bad = (Lo > 383) ? Lo : ((Hi > 383) ? Hi : -1);
    if (Bad >= 0)
      return KUEMsgFail(EMsg, "Invalid CancelOnExitCode policy option '%ld'-exit code value outside the allowed values 0-383--rejecting job submission", Bad);
  }
  return SUCCESS;
}

// Checks a ":"-separated flag list without changing it. Words that belong to the flag before them,
// a reservation name or an exit-code list, are skipped or checked apart, so they need not be
// flags. Null fails without a message, while an empty list has nothing to refuse and passes. EMsg
// may be null.
int KCCheckJobFlags(const char *FlagsStr, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (FlagsStr == nullptr)
    return FAILURE;
  std::vector<std::string> Items;
  {
    std::string Copy(FlagsStr);
    char *TokPtr = nullptr;
    for (char *T = KUStrTok(Copy.data(), ":", &TokPtr); T != nullptr;
         T = KUStrTok(nullptr, ":", &TokPtr))
      Items.emplace_back(T);
  }
  // Only the part before "=" is compared, so "name=value" is accepted when the name is known. The
  // search starts at entry 1, which means that entry 0 of KJobFlags is not accepted as a flag.
  auto IsFlag = [](const std::string &W) {
    std::string Name = W.substr(0, W.find('='));
    for (int i = 1; KJobFlags[i] != nullptr; i++) {
      if (strcasecmp(Name.c_str(), KJobFlags[i]) == 0)
        return true;
    }
    return false;
  };
  // Counts the cancellation policies seen so far; their order matters. A "First" policy must come
  // before any other, and a policy of the second kind may follow at most one.
  // "CancelOnFirstFailure:CancelOnAnySuccess" passes with counts 0 and 1, whereas the reverse
  // order is refused at the second word.
  int Policies = 0;
  for (size_t i = 0; i < Items.size(); i++) {
    const std::string &W = Items[i];
    if (!IsFlag(W))
      return KUEMsgFail(EMsg, "invalid job flag specified %s-rejecting job submission", W.c_str());
    // The next word is taken as the reservation name unless it is a flag itself. In "advres:res1"
    // the word "res1" is skipped, and it would otherwise be refused as an unknown flag. The form
    // "advres=res1" does not enter here, as the whole word is compared.
    if (strcasecmp(W.c_str(), "advres") == 0) {
      if (i + 1 < Items.size() && !IsFlag(Items[i + 1]))
        i++; // the reservation name
      continue;
    }
    if (W == "CancelOnFirstFailure" || W == "CancelOnFirstSuccess") {
      if (Policies > 0)
        return KUEMsgFail(EMsg, "Invalid job array cancellation policy option '%s'-can only be specified as the first option--rejecting job submission", W.c_str());
      Policies++;
    } else if (W == "CancelOnAnyFailure" || W == "CancelOnAnySuccess" || W == "CancelOnExitCode") {
      if (Policies > 1)
        return KUEMsgFail(EMsg, "Invalid job array cancellation policy option '%s'-cannot be specified after an option already specified--rejecting job submission", W.c_str());
      Policies++;
      // The list of codes is the next ":" item, as in "CancelOnExitCode:1+5-9". Advancing i
      // consumes it, so the loop does not test it as a flag.
      if (W == "CancelOnExitCode") {
        if (i + 1 >= Items.size())
          return KUEMsgFail(EMsg, "Invalid CancelOnExitCode policy option-not followed by an ':' with an exit code or exit code list--rejecting job submission");
        if (__KCExitCodes(Items[++i].c_str(), EMsg) == FAILURE)
          return FAILURE;
      }
    }
  }
  return SUCCESS;
}

// -- node specifications
//
// A node specification ("2:ppn=4+node7:gpus=1") is read by the core reader into requirement
// groups of its own, without a job record: the groups hold what the request carries. The
// client reads it as the server does for a job that has no manager, class or user yet (the
// state of a job just made): counts open requirements, ppn gives tasks per node (or
// processors per task when the text asks for accelerators, or the node-match policy is exact
// tasks), name heads are hosts (client processes make their records, the server looks them up)
// or, in the server, known features.

namespace {

// The request's side of the reader: features into per-requirement sets, hosts from the
// node directory.
class __KCNodeSink final : public KNodeSpecSink {
public:
  std::vector<kbitmap_t> Features{1}; // bits of KFeatures, per requirement
  std::vector<knode_t *> Nodes;       // the hosts named, the reader's keys their positions
  bool DoVerify = false;

  int Open(int Index, knodespecreq_t &RQ, char *EMsg) override;
  int Feature(int Index, char *Attr, char *EMsg) override;
  int Name(int Index, const char *Name, bool *IsFeature, int *Host, char *EMsg) override;
};

} // namespace

// Adds (Replace: sets) the features named in Text to the set FBM; FALSE when a name cannot
// be a feature (empty, a node's name, past the table's limit).
static bool __KCNodeFeatures(kbitmap_t &FBM, const char *Text, bool Replace)
{
  // Replacing empties the set before the names are added; otherwise they join the features already
  // there.
  if (Replace)
    bmclear(&FBM);
  std::string Copy(Text);
  // A refused name does not end the loop: the remaining names are still added and the failure is
  // reported at the end. On FALSE the set may therefore already have changed.
  bool OK = true;
  char *TokPtr = nullptr;
  for (char *Tok = KUStrTok(Copy.data(), "&|:,[]\t\n", &TokPtr); Tok != nullptr;
       Tok = KUStrTok(nullptr, "&|:,[]\t\n", &TokPtr)) {
    if (KNodeFeatureGetIndex(Tok, kAdd, &FBM) == -1)
      OK = false;
  }
  return OK;
}

// A requirement opened: a fresh group.
int __KCNodeSink::Open(int Index, knodespecreq_t &RQ, char *EMsg)
{
  (void)EMsg;
  // The record is reset to its defaults, and the feature sets grow along with the requirements so
  // that Feature and Name can index them by the same number. Set 0 exists from the start.
  RQ = knodespecreq_t{};
  if (static_cast<size_t>(Index) >= Features.size())
    Features.resize(static_cast<size_t>(Index) + 1);
  return SUCCESS;
}

// Adds to the requirement's set, in contrast to Name, which replaces the set when a name head
// turns out to be a feature.
int __KCNodeSink::Feature(int Index, char *Attr, char *EMsg)
{
  if (!__KCNodeFeatures(Features[static_cast<size_t>(Index)], Attr, false)) {
    KLOG(1, fPBS, klALERT, "invalid node feature requested '%s'\n", Attr);
    return KUEMsgFail(EMsg, "invalid node feature '%.200s'", Attr);
  }
  return SUCCESS;
}

// A name head: a known feature (in the server), else a host.
int __KCNodeSink::Name(int Index, const char *Name, bool *IsFeature, int *Host, char *EMsg)
{
  knode_t *N = nullptr;
  *IsFeature = false;
  // In the server nothing is created: the name must be a known feature or a known host, and it
  // counts as a feature when it is both. In a client the name is taken as a host and a record is
  // made for it.
  if (DoVerify) {
    *IsFeature = (KNodeFeatureGetIndex(Name, kVerify) > 0);
    if (KNodeDirFind(Name, &N) == FAILURE && !*IsFeature) {
      KLOG(1, fPBS, klALERT, "cannot locate host '%s' for job hostlist\n", Name);
      return KUEMsgFail(EMsg, "unknown host '%.200s'", Name);
    }
  } else if (KNodeDirAdd(Name, &N) == FAILURE || N == nullptr) {
    KLOG(1, fPBS, klALERT, "cannot add host '%s' to job hostlist\n", Name);
    return KUEMsgFail(EMsg, "cannot take host '%.200s' for a host list", Name);
  }
  // The feature replaces those gathered for this requirement so far. Host is not written here, so
  // the caller has to look at IsFeature first.
  if (*IsFeature) {
    __KCNodeFeatures(Features[static_cast<size_t>(Index)], Name, true);
    return SUCCESS;
  }
  // A host named twice keeps its first key: node7, node8, node7 give 0, 1, 0. The keys are
  // positions in Nodes, which is how the request writer turns them back into names, so entries
  // must not be moved or removed while the reader's result is in use.
  auto It = std::find(Nodes.begin(), Nodes.end(), N);
  if (It == Nodes.end())
    It = Nodes.insert(Nodes.end(), N);
  *Host = static_cast<int>(It - Nodes.begin());
  return SUCCESS;
}

// Writes the count as a child named after the accelerator. A name outside entries 1 to 511 of the
// generic resource table, or a count of zero, is passed over silently and still gives SUCCESS.
static int __ResourceListNodes_ProcessAccelerator(kxml_t *ReqE, long Count,
                                                  const char *Accelerator, kbool_t Override)
{
  int GIndex = KUMAGetIndex(keGRes, Accelerator, kVerify);
  if (GIndex < 1 || GIndex > 511)
    return SUCCESS;
  if (Count > 0)
    __KCSetOrCreate(ReqE, Accelerator, Count, Override);
  return SUCCESS;
}

// Turns a node specification into request elements under JE: reads it into requirements, makes one
// element per requirement, adds the hosts, then fills in features, counts and accelerators. It
// serves both "nodes" and, with IsNCPUs TRUE, "ncpus". A specification that cannot be read is
// refused before JE is touched. EMsg, when given, must hold KMAX_LINE bytes.
int KCSubmitProcessArgs_ResourceListNodes(kxml_t *JE, const char *Value, kbool_t Override,
                                          kbool_t IsNCPUs, kcsublimits_t *TA, char *EMsg)
{
  if (JE == nullptr || Value == nullptr || TA == nullptr)
    return FAILURE;
  if (strlen(Value) > 65536)
    return KUEMsgFail(EMsg, "Task string may not exceed %lu characters", 65536UL);

  __KCNodeSink Sink;
  // Only a client process may create node records from host names.
  Sink.DoVerify = (KSched.IsClient != TRUE);
  knodespecopts_t Opts;
  // Any mention of "gpus" or "mics" in the text changes how ppn is read, for all requirements of
  // the specification. The same test is made again for Accel below, and the two must agree, since
  // the counts written there depend on this reading.
  Opts.ProcCentric = !bmisset(&KPar[0].JobNodeMatchBM, knmpExactTaskMatch) &&
                     strstr(Value, "gpus") == nullptr && strstr(Value, "mics") == nullptr;
  Opts.StopAtOddName = (KSched.IsClient == TRUE);
  // A client uses the fixed limit of 32768 tasks; the server uses its own configured limit if that
  // is positive and falls back to the same number.
  Opts.TaskMax = static_cast<size_t>((KSched.IsClient == TRUE || KSched.JobMaxTaskCount <= 0)
                                       ? 32768 : KSched.JobMaxTaskCount);
  knodespec_t St;
  std::string Spec(Value);
  // The reader gets a buffer of its own because the final message quotes the list first and puts
  // the reader's reason behind it.
  char ReadMsg[KMAX_LINE] = "";
  if (KNodeSpecRead(Spec.data(), Opts, Sink, St, ReadMsg) == FAILURE) {
    // The reader's reason follows the list, without its line end.
    ReadMsg[strcspn(ReadMsg, "\n")] = '\0';
    if (EMsg != nullptr && ReadMsg[0] != '\0')
      snprintf(EMsg, KMAX_LINE, "invalid node specification '%.560s': %.400s", Value, ReadMsg);
    else if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "invalid node specification '%.900s'", Value);
    return FAILURE;
  }
  const int NReq = static_cast<int>(St.Reqs.size());
  long JobTC = 0;
  // The sum over all requirements, held within 1 and INT_MAX. Requirements with 8 and 6 tasks make
  // 14. It serves below as the count for a requirement that carries none of its own.
  for (const knodespecreq_t &RQ : St.Reqs)
    JobTC += RQ.TaskCount;
  JobTC = std::max(1L, std::min(JobTC, static_cast<long>(INT_MAX)));

  kxml_t *Groups[KMAX_REQ_PER_JOB] = {};
  for (int i = 0; i < NReq; i++) {
    // A single requirement is written straight into the job's Requested element, which other -l
    // items share. With several, each gets a new TaskGroup with a Requested element inside. An
    // element that could not be made stays null and is passed over later.
    if (NReq == 1) {
      Groups[i] = __KCRequested(JE);
    } else {
      kxml_t *TG = nullptr;
      KXMLAddChild(JE, "TaskGroup", nullptr, &TG);
      Groups[i] = (TG != nullptr) ? __KCRequested(TG) : nullptr;
    }
  }

  const bool Accel = strstr(Value, "gpus") != nullptr || strstr(Value, "mics") != nullptr;
  if (!St.Tasks.empty() && St.HostSeen) {
    bmset(&C.SubmitConstraints, kjaHostList);
    // Host groups fill the first requirement when the node request begins with a host,
    // else the requirement opened after the count groups.
    int HL = (isdigit(static_cast<unsigned char>(Value[0]))) ? NReq - 1 : 0;
    kxml_t *NE = nullptr;
    if (Groups[HL] != nullptr && KXMLAddChild(Groups[HL], "Nodes", "", &NE) == SUCCESS) {
      for (int H : St.Hosts())
        KXMLAddChild(NE, "Node", Sink.Nodes[static_cast<size_t>(H)]->Name, nullptr);
    }
  }

  for (int i = 0; i < NReq; i++) {
    const knodespecreq_t &RQ = St.Reqs[i];
    kxml_t *RE = Groups[i];
    if (RE == nullptr)
      continue;
    std::string Features;
    // Bit numbers are positions in KFeatures, with entry 0 left out. The names are joined by
    // commas into a single value.
    for (size_t f = 1; f < KFeatures.size(); f++) {
      if (bmisset(&Sink.Features[static_cast<size_t>(i)], static_cast<unsigned int>(f)))
        Features += (Features.empty() ? "" : ",") + KFeatures[f];
    }
    if (!Features.empty()) {
      kxml_t *FE = KCChildOf(RE, "Feature");
      // An existing Feature element is replaced only with Override, and not by the placeholder
      // "[NONE]". The constraint mark is set just for a newly made element.
      if (FE == nullptr) {
        bmset(&C.SubmitConstraints, kjaReqFeatures);
        KXMLAddChild(RE, "Feature", Features.c_str(), nullptr);
      } else if (Override == TRUE && Features != "[NONE]") {
        KXMLSetVal(FE, Features.c_str(), kdfString);
      }
    }
    // A requirement's own count first: the job's is the sum over all of them. "ncpus=N" asks
    // for N processors of one task, not for N nodes.
    int NC = (RQ.NodeCount > 0) ? RQ.NodeCount : St.JobNC;
    if (NC >= 1 && IsNCPUs != TRUE)
      __KCSetOrCreate(RE, "NodeCount", static_cast<long>(NC), Override);
    if (RQ.CPUClock.HasValue())
      KXMLAddChild(RE, "cpuclock", RQ.CPUClock.ToString(true).c_str(), nullptr);
    // With accelerators, one of two counts is written: fewer than two processors per task gives
    // the task count as Processors, otherwise the processors per task alone are written. The job's
    // total is not used on this path.
    if (Accel) {
      if (RQ.Procs < 2)
        __KCSetOrCreate(RE, "Processors", static_cast<long>(RQ.TaskCount), Override);
      else
        __KCSetOrCreate(RE, "ProcessorsPerTask", static_cast<long>(RQ.Procs), Override);
    } else {
      // A requirement's own count wins over the job's total. With 8 and 6 tasks the total is 14,
      // and the groups get 8 and 6; a requirement whose count is 0 gets 14.
      long TC = JobTC;
      if ((RQ.TaskCount > 0 && RQ.TaskCount != TC) || TC == 0)
        TC = RQ.TaskCount;
      if (TC >= 1) {
        TA->ProcsRequested = TC;
        const char *Name = (IsNCPUs == TRUE) ? "ProcessorsPerTask" : "Processors";
        // The value of an "ncpus" item does not replace an existing ProcessorsPerTask, even with
        // Override; a "nodes" item does replace Processors then.
        kxml_t *PE = KCChildOf(RE, Name);
        if (PE == nullptr)
          __KCSetOrCreate(RE, Name, TC, FALSE);
        else if (Override == TRUE && IsNCPUs != TRUE)
          __KCSetOrCreate(RE, Name, TC, TRUE);
      }
    }
    if (RQ.TasksPerNode >= 1)
      __KCSetOrCreate(RE, "TPN", static_cast<long>(RQ.TasksPerNode), Override);
    __ResourceListNodes_ProcessAccelerator(RE, RQ.Accel[0], "GPUS", Override);
    __ResourceListNodes_ProcessAccelerator(RE, RQ.Accel[1], "MICS", Override);
  }
  return SUCCESS;
}

// -- resource lists

// The walltime item: a limit, or "min-max" with the minimum as the extension item minwclimit.
static int __KCWalltime(kxml_t *JE, const char *Value, std::string &RMX, kbool_t Override,
                        long *Seconds, char *EMsg)
{
  // The search starts at the second character, so a leading "-" is not taken for a range mark; the
  // test for empty text keeps it from starting behind the end. "1:00:00-2:00:00" gives the minimum
  // "1:00:00" and the limit "2:00:00".
  const char *Dash = (Value[0] != '\0') ? strchr(Value + 1, '-') : nullptr;
  const char *Limit = Value;
  if (Dash != nullptr) {
    std::string Min(Value, static_cast<size_t>(Dash - Value));
    if (KCSubmitAddRMXString("minwclimit", Min.c_str(), RMX, FALSE) == FAILURE)
      return FAILURE;
    Limit = Dash + 1;
  }
  // Zero and negative results are refused, so a Seconds value above 0 tells the caller that a
  // walltime was read.
  long T = KUTimeFromString(Limit);
  if (T <= 0) {
    if (Dash != nullptr)
      return KUEMsgFail(EMsg, "invalid walltime specifcation '%s'", Limit);
    return KUEMsgFail(EMsg, "invalid walltime specification '%s'", Limit);
  }
  *Seconds = T;
  __KCSetOrCreate(__KCRequested(JE), "WallclockDuration", T, Override);
  return SUCCESS;
}

// An item with a name outside the keyword table: an extension item.
static int __KCExtensionItem(kxml_t *JE, const char *Name, const char *Value, char *SBuffer,
                             std::string &RMX, kbool_t Override,
                             kbool_t NewSyntaxOnly, char *EMsg)
{
  // Accelerators have to come through the node specification, where they are counted per
  // requirement, so the generic resource form is refused with a hint to the right one.
  if (strstr(Name, "gres") != nullptr && strstr(Value, "gpus") != nullptr)
    return KUEMsgFail(EMsg, "Request '-l gres=gpus:x' not supported. Use 'nodes:ppn:gpus'.");
  if (strstr(Name, "gres") != nullptr && strstr(Value, "mics") != nullptr)
    return KUEMsgFail(EMsg, "Request '-l gres=mics:x' not supported. Use 'nodes:ppn:mics'.");
  if (strstr(Name, "ttc") != nullptr && !isalnum(static_cast<unsigned char>(Value[0])))
    return KCUserFail(EMsg, "ERROR:  malformed total task count '%s'\n", Value);
  // With Override an older item of the same name must go from every place that could still carry
  // it: the Extension element here and RMX in KCSubmitAddRMXString. Old merely receives the
  // extracted text; nothing reads it afterwards.
  if (Override == TRUE) {
    if (SBuffer != nullptr) {
      char Old[KMAX_LINE];
      KJobPBSExtractExtensionArg(Name, SBuffer, Old, sizeof(Old), TRUE);
    }
    kxml_t *XE = KCChildOf(JE, "Extension");
    if (XE != nullptr && XE->Val != nullptr) {
      std::string Items = XE->Val;
      __KCDropNamed(Items, Name);
      KXMLSetVal(XE, Items.c_str(), kdfString);
    }
  }
  if (NewSyntaxOnly == TRUE && __KCSubmitVerifyRMXArg(Name) == FALSE)
    return KUEMsgFail(EMsg, "%s", __KCIncompatible);
  // "depend" is added without Override, so several dependencies can stand side by side in RMX
  // instead of the last one replacing the others.
  if (KCSubmitAddRMXString(Name, Value, RMX,
                           (strcasecmp(Name, "depend") == 0) ? FALSE : Override, EMsg) == FAILURE)
    return FAILURE;
  return SUCCESS;
}

// Whether another of "nodes", "ncpus", "procs" was used in this submission.
static int __KCUsage(bool Other1, bool Other2, char *EMsg)
{
  // The three keywords are rival ways of giving the job's size. Each case passes the marks of the
  // other two, so repeating the same keyword is not refused here.
  if (Other1 || Other2)
    return KUEMsgFail(EMsg, "cannot specify \"ncpus\", \"nodes\" and/or \"procs\" in same job submission");
  return SUCCESS;
}

// One item Name=Value of a -l list. *Skip TRUE: the item is not written back.
static int __KCResItem(kxml_t *JE, const char *Name, const char *Value, char *SBuffer,
                       kcsublimits_t *TA, long *ReqDisk, std::string &RMX,
                       kbool_t Override, kbool_t NewSyntaxOnly, bool *Skip, long *WallSecs,
                       char *EMsg)
{
  int K = KUGetIndex(Name, KRMResList, FALSE, -1);
  // Exact match only: the table lookup may stop at a delimiter.
  if (K >= 0 && strcmp(Name, KRMResList[K]) != 0)
    K = -1;
  // TRUE when old-style sizing is barred. The cases that test it refuse their item; those without
  // the test, such as walltime, host and flags, are valid beside the new syntax.
  const bool Old = (NewSyntaxOnly == TRUE);
  // The marks live outside this call, so a conflict is found even when "nodes" and "procs" arrive
  // in separate -l lists.
  kcsubmarks_t &M = KCSubmitMarks;
  long N = 0;
  switch (K) {
  case kcrArch:
    if (Old)
      return KUEMsgFail(EMsg, "%s", __KCIncompatible);
    return KXMLAddChild(__KCRequested(JE), "Architecture", Value, nullptr);
  case kcrCput:
    return KXMLAddChild(__KCRequested(JE), "CpuDuration", Value, nullptr);
  case kcrFile:
    if (Old)
      return KUEMsgFail(EMsg, "%s", __KCIncompatible);
    // The size is handed to the caller through ReqDisk and not written to the request here; "mem"
    // and "vmem" likewise leave their limits in TA.
    if (!__KCSizeMB(Value, &N))
      return KUEMsgFail(EMsg, "invalid file size '%s'", Value);
    *ReqDisk = N;
    return SUCCESS;
  case kcrFlags:
    // The flags are checked before they enter RMX, and they are added without Override, so flags
    // from several lists add up.
    if (KCCheckJobFlags(Value, EMsg) == FAILURE)
      return FAILURE;
    return KCSubmitAddRMXString("flags", Value, RMX, FALSE);
  case kcrHost: {
    kxml_t *RE = __KCRequested(JE);
    // The first host item makes the Nodes element. A later one changes the first Node in it with
    // Override and is ignored without, yet SUCCESS is returned in both cases.
    kxml_t *NE = KCChildOf(RE, "Nodes");
    if (NE == nullptr) {
      KXMLAddChild(RE, "Nodes", nullptr, &NE);
      KXMLAddChild(NE, "Node", Value, nullptr);
    } else if (Override == TRUE) {
      kxml_t *HE = KCChildOf(NE, "Node");
      if (HE == nullptr)
        KXMLAddChild(NE, "Node", Value, nullptr);
      else
        KXMLSetVal(HE, Value, kdfString);
    }
    return SUCCESS;
  }
  case kcrMaxMem:
    __KCSetOrCreate(__KCRequested(JE), "MaxJobMem", Value, Override);
    return SUCCESS;
  case kcrMem:
    if (Old)
      return KUEMsgFail(EMsg, "%s", __KCIncompatible);
    if (!__KCSizeMB(Value, &N))
      return KUEMsgFail(EMsg, "invalid memory size '%s'", Value);
    TA->JobMemLimit = N;
    return SUCCESS;
  case kcrNCPUs:
    if (Old)
      return KUEMsgFail(EMsg, "%s", __KCIncompatible);
    if (__KCUsage(M.NodesUsed, M.ProcsUsed, EMsg) == FAILURE)
      return FAILURE;
    // The value must be a plain number, although the node reader called next would take more: "4"
    // passes, "4:ppn=2" does not. The mark is set after this check, so a refused value leaves it
    // alone.
    if (!__KCPositive(Value, &N))
      return KUEMsgFail(EMsg, "invalid ncpus value '%s'", Value);
    M.NCPUsUsed = true;
    return KCSubmitProcessArgs_ResourceListNodes(JE, Value, Override, TRUE, TA, EMsg);
  // Accepted without any effect on the request. The item still counts as handled, so the caller
  // writes it back to SBuffer.
  case kcrNice: case kcrPCput:
    return SUCCESS;
  case kcrNodes:
    if (Old)
      return KUEMsgFail(EMsg, "%s", __KCIncompatible);
    if (!isalnum(static_cast<unsigned char>(Value[0])))
      return KCUserFail(EMsg, "ERROR:  malformed number of nodes '%s'\n", Value);
    {
      // A count of no nodes asks for nothing a job could run on.
      const size_t Digits = strspn(Value, "0123456789");
      // Refuses a leading number made of zeros alone: "0" and "0:ppn=4" have one digit, and it is
      // zero. In "10" there are two digits but no leading zero, so it passes, as does a host name
      // starting with a letter.
      if (Digits > 0 && strspn(Value, "0") == Digits)
        return KUEMsgFail(EMsg, "invalid number of nodes '%s' - a job needs at least one node", Value);
    }
    if (__KCUsage(M.NCPUsUsed, M.ProcsUsed, EMsg) == FAILURE)
      return FAILURE;
    M.NodesUsed = true;
    return KCSubmitProcessArgs_ResourceListNodes(JE, Value, Override, FALSE, TA, EMsg);
  case kcrProcs: {
    if (Old)
      return KUEMsgFail(EMsg, "%s", __KCIncompatible);
    if (__KCUsage(M.NodesUsed, M.NCPUsUsed, EMsg) == FAILURE)
      return FAILURE;
    if (!__KCPositive(Value, &N))
      return KUEMsgFail(EMsg, "invalid procs value '%s'", Value);
    M.ProcsUsed = true;
    kxml_t *RE = __KCRequested(JE);
    kxml_t *PE = KCChildOf(RE, "Processors");
    // An equal value needs no work. A different one replaces the old with Override; without it the
    // old value stays, and Skip keeps the losing item from being written back to SBuffer, where it
    // would contradict the request.
    if (PE == nullptr)
      KXMLAddChild(RE, "Processors", Value, nullptr);
    else if (PE->Val == nullptr || strcmp(PE->Val, Value) != 0) {
      if (Override == TRUE)
        KXMLSetVal(PE, Value, kdfString);
      else
        *Skip = true;
    }
    // Marks the job as sized by "procs", which the Processors element alone does not show, since
    // "nodes" writes that element too.
    return KCSubmitAddRMXString("flags", "procspecified", RMX, FALSE);
  }
  case kcrOpSys: case kcrOS:
    if (Old)
      return KUEMsgFail(EMsg, "%s", __KCIncompatible);
    __KCSetOrCreate(__KCRequested(JE), "OperatingSystem", Value, Override);
    return SUCCESS;
  case kcrPMem:
    if (Old)
      return KUEMsgFail(EMsg, "%s", __KCIncompatible);
    if (!__KCSizeMB(Value, &N))
      return KUEMsgFail(EMsg, "invalid memory size '%s'", Value);
    __KCSetOrCreate(__KCRequested(JE), "Memory", N, Override);
    return SUCCESS;
  case kcrPVMem:
    if (Old)
      return KUEMsgFail(EMsg, "%s", __KCIncompatible);
    if (!__KCSizeMB(Value, &N))
      return KUEMsgFail(EMsg, "invalid memory size '%s'", Value);
    // Written on the job element itself, not under Requested, and it replaces an older value
    // whatever Override says.
    __KCSetOrCreate(JE, "Swap", N, TRUE);
    return SUCCESS;
  case kcrSoftware:
    if (Old)
      return KUEMsgFail(EMsg, "%s", __KCIncompatible);
    __KCSetOrCreate(__KCRequested(JE), "Software", Value, Override);
    return SUCCESS;
  case kcrVMem:
    if (Old)
      return KUEMsgFail(EMsg, "%s", __KCIncompatible);
    if (!__KCSizeMB(Value, &N))
      return KUEMsgFail(EMsg, "invalid memory size '%s'", Value);
    TA->JobSwapLimit = N;
    return SUCCESS;
  case kcrWalltime:
    return __KCWalltime(JE, Value, RMX, Override, WallSecs, EMsg);
  case kcrVMUsage:
    __KCSetOrCreate(__KCRequested(JE), "VMUsagePolicy", Value, Override);
    return SUCCESS;
  case kcrCPUClock: {
    kxml_t *RE = __KCRequested(JE);
    kcpuclock_t CC;
    // The first usable clock value stays, even with Override. A value that cannot be read adds
    // nothing and is not refused.
    if (KCChildOf(RE, "cpuclock") == nullptr && CC.FromString(Value) == SUCCESS &&
        CC.HasValue())
      KXMLAddChild(RE, "cpuclock", CC.ToString(true).c_str(), nullptr);
    return SUCCESS;
  }
  default:
    break;
  }
  return __KCExtensionItem(JE, Name, Value, SBuffer, RMX, Override, NewSyntaxOnly, EMsg);
}

// Works through a comma-separated -l list: each item is applied by __KCResItem and, when SBuffer
// is given, recorded there as a "-l" argument. The first refused item ends the call, but the items
// before it have already changed JE, TA and RMX, so a failed result must not be used as a request.
int KCSubmitProcessArgs_ResourceList(kxml_t *JE, char *OptArg, char *SBuffer, int SBufSize,
                                     kcsublimits_t *TA, long *ReqDisk, std::string &RMX,
                                     kbool_t Override, kbool_t NewSyntaxOnly, char *EMsg)
{
  if (JE == nullptr || TA == nullptr || ReqDisk == nullptr)
    return FAILURE;
  if (OptArg == nullptr || OptArg[0] == '\0')
    return KCUserFail(EMsg, "ERROR:  no resources specified in resource request\n");
  std::string Copy(OptArg);
  char *TokPtr = nullptr;
  // Looked up in the whole list before it is split, so a colon in any item counts, not just one in
  // the walltime.
  const bool HasColon = strchr(OptArg, ':') != nullptr;
  for (char *Item = KUStrTokE(Copy.data(), ",", &TokPtr); Item != nullptr;
       Item = KUStrTokE(nullptr, ",", &TokPtr)) {
    // Splits at the first "=", so the value may hold more of them: "nodes=2:ppn=4" gives "nodes"
    // and "2:ppn=4". Items without "=", without a name or without a value are refused.
    char *Eq = strchr(Item, '=');
    if (Eq == nullptr || Eq == Item || Eq[1] == '\0')
      return KCUserFail(EMsg, "ERROR:  malformed resource request '%s'\n", Item);
    std::string Name(Item, static_cast<size_t>(Eq - Item));
    const char *Value = Eq + 1;
    if (Name == "procs_bitmap")
      return KCUserFail(EMsg, "ERROR:  procs_bitmap must be submitted using -W x=procs_bitmap...\n");
    bool Skip = false;
    long WallSecs = 0;
    if (__KCResItem(JE, Name.c_str(), Value, SBuffer, TA, ReqDisk, RMX, Override,
                    NewSyntaxOnly, &Skip, &WallSecs, EMsg) == FAILURE)
      return FAILURE;
    if (SBuffer == nullptr)
      continue;
    // The older argument has to go before the new one is inserted, or SBuffer would hold both.
    if (Override == TRUE)
      KJobPBSRemoveArg("-l", Name.c_str(), SBuffer, SBuffer, SBufSize);
    // These items have already been applied to the request; only the copy in SBuffer is left out.
    if (Skip || strncasecmp(Name.c_str(), "EXCLUDENODES", Name.size()) == 0 ||
        strncasecmp(Name.c_str(), "JOBREJECTPOLICY", Name.size()) == 0 ||
        strncasecmp(Name.c_str(), "NODESETISOPTIONAL", 17) == 0)
      continue;
    std::string Line = Name + "=" + Value;
    // A day or more written as clock text is written back in seconds.
    if (WallSecs >= 86400 && HasColon)
      Line = Name + "=" + std::to_string(WallSecs);
    // For walltime=48:00:00 the line becomes "walltime=172800"; a time below 86400 seconds keeps
    // its original text.
    KJobPBSInsertArg("-l", Line.c_str(), SBuffer, SBuffer, SBufSize);
  }
  return SUCCESS;
}

// -- task lists

int KCSubmitProcessArgs_TaskList(kxml_t *JE, const char *OptArg, char *SBuffer, int SBufSize,
                                 kcsublimits_t *TA, long *ReqDisk, std::string &RMX,
                                 kbool_t Override, char *EMsg)
{
  (void)TA;
  (void)ReqDisk;
  (void)RMX;
  // EMsg is required here, in contrast to the resource list functions, which accept null.
  if (EMsg == nullptr || JE == nullptr || OptArg == nullptr)
    return FAILURE;
  EMsg[0] = '\0';
  if (strncasecmp(OptArg, "tasks=", 6) != 0)
    return KUEMsgFail(EMsg, "missing \"tasks\" keyword\n");

  // Everything is read from a lower-case copy, so keywords may be typed in any case. Values such
  // as feature and resource names reach the request in lower case as well.
  std::string Low(OptArg);
  for (char &Ch : Low)
    Ch = static_cast<char>(tolower(static_cast<unsigned char>(Ch)));
  std::vector<std::string> Items;
  {
    char *TokPtr = nullptr;
    std::string Copy = Low;
    for (char *T = KUStrTok(Copy.data(), ":", &TokPtr); T != nullptr;
         T = KUStrTok(nullptr, ":", &TokPtr))
      Items.emplace_back(T);
  }
  // The prefix check above guarantees the six characters cut off here, so "tasks=4:lprocs=2"
  // leaves "4". An empty rest gets a message of its own before the number is checked.
  const std::string TaskText = Items[0].substr(6);
  long Tasks = 0;
  if (TaskText.empty())
    return KUEMsgFail(EMsg, "missing task count value\n");
  if (!__KCPositive(TaskText.c_str(), &Tasks))
    return KUEMsgFail(EMsg, "invalid task count value\n");

  // Each call adds a new TaskGroup, so several -L lists describe several groups. It is added
  // before the attributes are read, and a later refusal leaves it in JE partly filled.
  kxml_t *TG = nullptr;
  if (KXMLAddChild(JE, "TaskGroup", nullptr, &TG) == FAILURE)
    return FAILURE;
  kxml_t *RE = __KCRequested(TG);
  KXMLSetAttr(JE, "NewTaskDefinition", "TRUE", kdfString);
  __KCSetOrCreate(RE, "Processors", Tasks, TRUE);

  // Attributes are gathered in one pass, and the rules that link them are checked after the loop.
  // NodePlace starts at -1 and is set by "place=node" alone; the Have marks refuse a repeated
  // attribute.
  long LProcs = 0, Gpus = 0, Sockets = 0, Cores = 0, Numa = 0, Threads = 0, NodePlace = -1;
  bool LAll = false, HaveL = false, HaveMem = false, HaveSwap = false, HaveDisk = false;
  bool HaveGpus = false, HaveMics = false, HaveTPN = false, HavePlace = false, HaveOS = false;
  bool HaveUse = false;
  std::string PlaceWord;
  for (size_t i = 1; i < Items.size(); i++) {
    std::string &It = Items[i];
    // Only the first "=" splits the item: "place=socket=2" gives the key "place" and the value
    // "socket=2", which the place branch splits once more.
    size_t Eq = It.find('=');
    std::string Key = It.substr(0, Eq);
    std::string Val = (Eq == std::string::npos) ? "" : It.substr(Eq + 1);
    long N = 0;
    if (Key == "lprocs") {
      if (HaveL)
        return KUEMsgFail(EMsg, "duplicate lprocs specified\n");
      HaveL = true;
      // "all" leaves LProcs at 0, as the number is not known here; whether it is allowed depends
      // on the place and is checked after the loop.
      if (Val == "all")
        LAll = true;
      else if (__KCPositive(Val.c_str(), &N))
        LProcs = N;
      else
        return KUEMsgFail(EMsg, "invalid lprocs value\n");
      __KCSetOrCreate(RE, "ProcessorsPerTask", LAll ? "ALL" : Val.c_str(), TRUE);
    } else if (Key == "memory" || Key == "swap" || Key == "disk") {
      bool &Have = (Key == "memory") ? HaveMem : ((Key == "swap") ? HaveSwap : HaveDisk);
      if (Have)
        return KUEMsgFail(EMsg, "duplicate %s value\n", Key.c_str());
      Have = true;
      if (!__KCSizeMB(Val.c_str(), &N))
        return KUEMsgFail(EMsg, "invalid %s value\n", Key.c_str());
      __KCSetOrCreate(RE, (Key == "memory") ? "Memory" : ((Key == "swap") ? "Swap" : "Disk"), N, TRUE);
    } else if (Key == "gpus" || Key == "mics") {
      bool &Have = (Key == "gpus") ? HaveGpus : HaveMics;
      if (Have)
        return KUEMsgFail(EMsg, "duplicate %s value\n", Key.c_str());
      Have = true;
      if (!__KCPositive(Val.c_str(), &N))
        return KUEMsgFail(EMsg, "invalid %s value\n", Key.c_str());
      // The GPU count is kept for the mode words further down, which are refused unless "gpus"
      // came before them. The request itself gets the count as a Software entry: "gpus=2" becomes
      // "GPUS:2".
      if (Key == "gpus")
        Gpus = N;
      std::string Sw = std::string((Key == "gpus") ? "GPUS" : "MICS") + ":" + Val;
      KXMLAddChild(RE, "Software", Sw.c_str(), nullptr);
    } else if (Key == "maxtpn") {
      if (HaveTPN)
        return KUEMsgFail(EMsg, "duplicate maxtpn value\n");
      HaveTPN = true;
      if (!__KCPositive(Val.c_str(), &N))
        return KUEMsgFail(EMsg, "invalid maxtpn value\n");
      __KCSetOrCreate(RE, "TPN", N, TRUE);
    } else if (Key == "place") {
      if (HavePlace)
        return KUEMsgFail(EMsg, "duplicate place value\n");
      HavePlace = true;
      size_t Eq2 = Val.find('=');
      PlaceWord = Val.substr(0, Eq2);
      std::string Num = (Eq2 == std::string::npos) ? "" : Val.substr(Eq2 + 1);
      static const char *const Words[] = {"node", "socket", "numanode", "core", "thread"};
      bool Known = false;
      for (const char *W : Words)
        Known = Known || PlaceWord == W;
      // "place=socket" is valid, but "place=socket=" is not: an "=" promises a number.
      if (!Known || (Eq2 != std::string::npos && Num.empty()))
        return KUEMsgFail(EMsg, "invalid place value\n");
      long Count = 0;
      // A bad number is not refused on the spot. It becomes 0, which the count checks after the
      // loop turn into "invalid place count".
      if (!Num.empty() && !__KCPositive(Num.c_str(), &Count))
        Count = 0;
      // Defaults for a place without a number: "node" takes the task count, so tasks=4:place=node
      // asks for 4 nodes; "socket" and "numanode" take 1. "core" and "thread" take the lprocs
      // value read so far: lprocs=4:place=core gives 4, and without a number from lprocs it is 1.
      if (PlaceWord == "node")
        NodePlace = Num.empty() ? Tasks : Count;
      else if (PlaceWord == "socket")
        Sockets = Num.empty() ? 1 : Count;
      else if (PlaceWord == "numanode")
        Numa = Num.empty() ? 1 : Count;
      else if (PlaceWord == "core")
        Cores = Num.empty() ? ((LProcs > 0) ? LProcs : 1) : Count;
      else
        Threads = Num.empty() ? ((LProcs > 0) ? LProcs : 1) : Count;
    } else if (Key == "gres") {
      if (Val.empty())
        return KUEMsgFail(EMsg, "invalid gres value\n");
      size_t Eq2 = Val.find('=');
      std::string GName = Val.substr(0, Eq2);
      // The count is optional: "gres=tape=2" is stored as "tape:2" and "gres=tape" as "tape:1".
      // The attribute may be repeated, and each one adds its own Software entry.
      std::string GNum = (Eq2 == std::string::npos) ? "1" : Val.substr(Eq2 + 1);
      if (GName.empty())
        return KUEMsgFail(EMsg, "all gres attributes require a name\n");
      if (!__KCPositive(GNum.c_str(), &N))
        return KUEMsgFail(EMsg, "invalid gres value\n");
      KXMLAddChild(RE, "Software", (GName + ":" + GNum).c_str(), nullptr);
    } else if (Key == "feature" || Key == "features") {
      if (Val.empty())
        return KUEMsgFail(EMsg, "invalid feature(s) specified\n");
      KXMLAddChild(RE, "Feature", Val.c_str(), nullptr);
    } else if (Key == "usecores" || Key == "usethreads" || Key == "allowthreads") {
      // One mark serves all three words, since they exclude each other; repeating the same word is
      // refused too. Only "usecores" leaves a trace in the request.
      if (HaveUse)
        return KUEMsgFail(EMsg, "invalid specification of <usecores|usethreads|allowthreads>\n");
      HaveUse = true;
      if (Key == "usecores")
        KXMLAddChild(RE, "Flags", "usecores", nullptr);
    } else if (Key == "cpt" || Key == "cph" || Key == "cgroup_per_task" ||
               Key == "cgroup_per_host") {
      // Accepted so that such lists are not refused, but nothing is added to the request.
      continue;
    } else if (Key == "exclusive_thread" || Key == "exclusive_process" || Key == "reseterr") {
      if (Gpus <= 0)
        return KUEMsgFail(EMsg, "gpu mode specified without first defining gpu count\n");
    } else if (Key == "opsys") {
      if (HaveOS)
        return KUEMsgFail(EMsg, "multiple opsys specified\n");
      HaveOS = true;
      if (Val.empty())
        return KUEMsgFail(EMsg, "invalid opsys specified\n");
      KXMLAddChild(RE, "OperatingSystem", Val.c_str(), nullptr);
    } else if (Key == "reqattr") {
      if (Val.empty())
        return KUEMsgFail(EMsg, "invalid reqattr specified\n");
      KXMLAddChild(RE, "ReqAttr", Val.c_str(), nullptr);
    } else {
      return KUEMsgFail(EMsg, "unknown attribute '%s'\n", It.c_str());
    }
  }

  // Checked after the loop, so "lprocs=all" and "place=node" may come in either order.
  if (LAll && PlaceWord != "node")
    return KUEMsgFail(EMsg, "\"lprocs=all\" can only be used with \"place=node\"\n");
  if (PlaceWord == "node") {
    if (NodePlace < 1)
      return KUEMsgFail(EMsg, "invalid place count\n");
    __KCSetOrCreate(RE, "NodeCount", NodePlace, TRUE);
  } else if (HavePlace) {
    // A second place is refused in the loop, so at most one of these counts is set and the chain
    // finds it. "place=socket=2" ends as the Software entry "socket:2".
    long Count = 0;
    if (Sockets >= 1)
      Count = Sockets;
    else if (Cores > 0 && PlaceWord == "core")
      Count = Cores;
    else if (Numa > 0)
      Count = Numa;
    else if (Threads >= 1)
      Count = Threads;
    if (Count < 1)
      return KUEMsgFail(EMsg, "invalid place count\n");
    KXMLAddChild(RE, "Software", (PlaceWord + ":" + std::to_string(Count)).c_str(), nullptr);
  }
  // Reached once the whole list has been accepted, so a refused list is not recorded. The caller's
  // text is stored as typed, not the lower-case copy.
  if (Override == TRUE && SBuffer != nullptr)
    KJobPBSInsertArg("-L", OptArg, SBuffer, SBuffer, SBufSize);
  return SUCCESS;
}
