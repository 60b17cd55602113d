// The reader of node specifications: the syntax, the counts and the errors, with the job's or
// the request's tables left to the caller's sink.
#include "KNodeSpec.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KUKeyword.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-const.h"

namespace {

// The attributes the reader passes over: settings whose value follows the "=", and the
// accelerator modes, each matched whole (a word that only begins with one is a feature).
const char *const __KNodeSpecIgnoredKeys[] = {"ncpus=", "mem=", "pmem=", "pvmem=", "file="};
const char *const __KNodeSpecIgnoredWords[] = {"reseterr", "exclusive", "exclusive_thread",
                                               "exclusive_process", "default", "shared"};

// The reader's state across the groups of one node list.
struct __KNodeSpecState {
  const knodespecopts_t &Opts;
  KNodeSpecSink &Sink;
  knodespec_t &Out;
  bool ReqIsLoaded = false;
  int HLIndex = -1; // the requirement the host groups fill

  knodespecreq_t &RQ() { return Out.Reqs[static_cast<size_t>(Out.Cur)]; }
};

} // namespace

static int __KNodeSpecFail(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
  return FAILURE;
}

// A decimal number of the whole text, optionally ended by a lower-case "k" (or, with AnyK, a
// "K"), which multiplies by 1024. FALSE for anything else or a value beyond int.
static bool __KNodeSpecNumber(const char *Text, bool AnyK, long *Out)
{
  if (Text == nullptr || !isdigit(static_cast<unsigned char>(Text[0])))
    return false;
  char *End = nullptr;
  errno = 0;
  long long V = strtoll(Text, &End, 10);
  if (errno != 0)
    return false;
  if (*End == 'k' || (AnyK && *End == 'K')) {
    V *= 1024;
    End++;
  }
  if (*End != '\0' || V > INT_MAX)
    return false;
  *Out = static_cast<long>(V);
  return true;
}

// Opens the requirement after the current one, through the sink, with a task count of 0.
static int __KNodeSpecOpen(__KNodeSpecState &St, char *EMsg)
{
  const int Index = St.Out.Cur + 1;
  if (Index >= KMAX_REQ_PER_JOB)
    return __KNodeSpecFail(EMsg, "too many requirements in node specification\n");
  knodespecreq_t RQ = (static_cast<size_t>(Index) < St.Out.Reqs.size())
                        ? St.Out.Reqs[static_cast<size_t>(Index)]
                        : knodespecreq_t{};
  if (St.Sink.Open(Index, RQ, EMsg) == FAILURE)
    return FAILURE;
  RQ.TaskCount = 0;
  if (static_cast<size_t>(Index) >= St.Out.Reqs.size())
    St.Out.Reqs.resize(static_cast<size_t>(Index) + 1);
  St.Out.Reqs[static_cast<size_t>(Index)] = RQ;
  St.Out.Cur = Index;
  return SUCCESS;
}

// One attribute of a group applied to the current requirement; *PPN is the group's tasks
// per host.
static int __KNodeSpecAttribute(__KNodeSpecState &St, char *Attr, long *PPN, char *EMsg)
{
  knodespecreq_t &RQ = St.RQ();
  long N = 0;
  if (strncmp(Attr, "ppn=", 4) == 0) {
    if (__KNodeSpecNumber(Attr + 4, false, &N) && N > 0) {
      if (St.Opts.ProcCentric) {
        *PPN = N;
        if (St.HLIndex != St.Out.Cur)
          RQ.TasksPerNode = static_cast<int>(N);
      } else {
        RQ.Procs = static_cast<int>(N);
        *PPN = 1;
      }
    }
    return SUCCESS;
  }
  if (strncmp(Attr, "gpus=", 5) == 0 || strncmp(Attr, "mics=", 5) == 0) {
    if (!__KNodeSpecNumber(Attr + 5, false, &N))
      return __KNodeSpecFail(EMsg, "invalid accelerator count in node specification\n");
    const int A = (Attr[0] == 'g') ? 0 : 1;
    int GIndex = KUMAGetIndex(keGRes, (A == 0) ? "GPUS" : "MICS", kAdd);
    if (GIndex <= 0 || GIndex > 511)
      return FAILURE;
    RQ.AccelIndex[A] = GIndex;
    if (RQ.Accel[A] == 0)
      RQ.Accel[A] = N;
    return SUCCESS;
  }
  if (strncmp(Attr, "cpp=", 4) == 0) {
    if (__KNodeSpecNumber(Attr + 4, false, &N))
      RQ.Procs = static_cast<int>(N);
    return SUCCESS;
  }
  if (strncmp(Attr, "cpuclock=", 9) == 0) {
    RQ.CPUClock.FromString(Attr);
    RQ.CPUClockGiven = true;
    return SUCCESS;
  }
  for (const char *K : __KNodeSpecIgnoredKeys) {
    if (strncmp(Attr, K, strlen(K)) == 0)
      return SUCCESS;
  }
  for (const char *W : __KNodeSpecIgnoredWords) {
    if (strcmp(Attr, W) == 0)
      return SUCCESS;
  }
  if (strcmp(Attr, "excl") == 0) {
    RQ.Exclusive = true;
    return SUCCESS;
  }
  return St.Sink.Feature(St.Out.Cur, Attr, EMsg);
}

// A name head: features of the current requirement, or a host whose tasks are counted.
static int __KNodeSpecName(__KNodeSpecState &St, const char *Name, long PPN, char *EMsg)
{
  bool IsFeature = false;
  int Host = -1;
  if (St.Sink.Name(St.Out.Cur, Name, &IsFeature, &Host, EMsg) == FAILURE)
    return FAILURE;
  if (IsFeature)
    return SUCCESS;

  std::vector<int> &TL = St.Out.Tasks;
  if (!St.Opts.ProcCentric && std::find(TL.begin(), TL.end(), Host) != TL.end()) {
    St.RQ().Procs++;
    return SUCCESS;
  }
  if (TL.size() + static_cast<size_t>(PPN) >= St.Opts.TaskMax)
    return __KNodeSpecFail(EMsg, "too many host tasks in node specification\n");
  TL.insert(TL.end(), static_cast<size_t>(PPN), Host);
  St.Out.HostSeen = true;

  if (St.ReqIsLoaded && St.HLIndex == -1 && __KNodeSpecOpen(St, EMsg) == FAILURE)
    return FAILURE;
  St.RQ().TaskCount += static_cast<int>(PPN);
  St.HLIndex = St.Out.Cur;
  St.ReqIsLoaded = true;
  return SUCCESS;
}

// One group: head and attributes. *Stop becomes true when an odd name head ends the read.
static int __KNodeSpecGroup(__KNodeSpecState &St, const char *Text, bool *Stop, char *EMsg)
{
  // A cut group would read as another one (a cut word as a feature): it is refused.
  char G[KNODESPEC_GROUP_SIZE];
  if (strlen(Text) >= sizeof(G)) {
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "group longer than %d characters in node specification\n",
             KNODESPEC_GROUP_SIZE - 1);
    return __KNodeSpecFail(EMsg, Msg);
  }
  KUStrCpy(G, Text, sizeof(G));

  char *Attrs = G + strcspn(G, ":#");
  char Sep = *Attrs;
  *Attrs = '\0';
  char *Head = G;

  long PPN = (St.RQ().TasksPerNode > 1) ? St.RQ().TasksPerNode : 1;
  if (St.Opts.StarTasks) {
    const char *Star = strchr(Head, '*');
    long N = 0;
    if (Star != nullptr && __KNodeSpecNumber(Star + 1, false, &N) && N > 0)
      PPN = N;
  }
  char *Slash = strchr(Head, '/');
  if (Slash != nullptr)
    *Slash = '\0';

  long Count = 0;
  bool IsCount = __KNodeSpecNumber(Head, true, &Count);
  if (!IsCount && isdigit(static_cast<unsigned char>(Head[0])) &&
      Head[strspn(Head, "0123456789")] == '\0')
    return __KNodeSpecFail(EMsg, "invalid node count in node specification\n");
  if (IsCount) {
    if (St.ReqIsLoaded && __KNodeSpecOpen(St, EMsg) == FAILURE)
      return FAILURE;
    St.ReqIsLoaded = true;
  } else if (St.Opts.StopAtOddName) {
    const char *After = Head + strspn(Head, "0123456789");
    if (!isalnum(static_cast<unsigned char>((*After != '\0') ? *After : Head[0]))) {
      *Stop = true;
      return SUCCESS;
    }
  }

  if (Sep != '\0') {
    char *TokPtr = nullptr;
    for (char *A = KUStrTok(Attrs + 1, ":#", &TokPtr); A != nullptr;
         A = KUStrTok(nullptr, ":#", &TokPtr)) {
      if (__KNodeSpecAttribute(St, A, &PPN, EMsg) == FAILURE)
        return FAILURE;
    }
  }

  if (!IsCount)
    return (Head[0] != '\0') ? __KNodeSpecName(St, Head, PPN, EMsg) : SUCCESS;

  knodespecreq_t &RQ = St.RQ();
  long long Add = St.Opts.CountIsTasks
                    ? Count
                    : static_cast<long long>(Count) * ((RQ.TasksPerNode > 1) ? RQ.TasksPerNode : 1);
  if (Add + RQ.TaskCount > INT_MAX)
    return __KNodeSpecFail(EMsg, "invalid node count in node specification\n");
  RQ.TaskCount += static_cast<int>(Add);
  if (St.Opts.ExactNodes) {
    RQ.NodeCount = static_cast<int>(Count);
    St.Out.JobNC = (St.Out.Cur == 0) ? static_cast<int>(Count)
                                     : St.Out.JobNC + static_cast<int>(Count);
  }
  return SUCCESS;
}

std::vector<int> knodespec_t::Hosts() const
{
  std::vector<int> H;
  for (int K : Tasks) {
    if (std::find(H.begin(), H.end(), K) == H.end())
      H.push_back(K);
  }
  return H;
}

int KNodeSpecRead(char *Spec, const knodespecopts_t &Opts, KNodeSpecSink &Sink,
                  knodespec_t &Out, char *EMsg)
{
  if (Spec == nullptr)
    return __KNodeSpecFail(EMsg, "invalid taskstring specified");
  if (Out.Reqs.empty())
    Out.Reqs.emplace_back();
  Out.Cur = 0;
  Out.Tasks.clear();
  Out.HostSeen = false;
  Out.Reqs[0].TaskCount = 0;

  __KNodeSpecState St{Opts, Sink, Out};
  char *TokPtr = nullptr;
  for (char *G = KUStrTok(Spec, "+ \t", &TokPtr); G != nullptr;
       G = KUStrTok(nullptr, "+ \t", &TokPtr)) {
    bool Stop = false;
    if (__KNodeSpecGroup(St, G, &Stop, EMsg) == FAILURE)
      return FAILURE;
    if (Stop)
      break;
  }
  return SUCCESS;
}
