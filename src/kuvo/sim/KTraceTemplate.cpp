// Template traces from a workload profile, and the VM resource text of VM event records
// (include/KTrace.h).
#include "KTrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KClass.h"
#include "KEvent.h"
#include "KFU.h"
#include "KJob.h"
#include "KJobClass.h"
#include "KJobCreds.h"
#include "KJobDefaults.h"
#include "KJobEnv.h"
#include "KJobTrace.h"
#include "KLog.h"
#include "KQOS.h"
#include "KSimDir.h"
#include "KVMXML.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KTRACE_TAB_ROWS 32   // rows of one profile section
#define KTRACE_TAB_VALUES 16 // value slots of one row

namespace {

// Profile sections in the order they are read (names: __TabName).
enum KTraceTabEnum {
  ksimttAccount = 0, ksimttAccountWeights, ksimttArch, ksimttArchToOS, ksimttClass, ksimttDuration, ksimttGroup,
  ksimttTPN, ksimttOpsys, ksimttQOS, ksimttTaskCount, ksimttUser, ksimttLAST
};
const char *const __TabName[] = {"ACCOUNT", "ACCOUNTWEIGHTS", "ARCH", "ARCHTOOS", "CLASS",
                                 "DURATION", "GROUP", "TPN", "OPSYS", "QOS", "TASKCOUNT", "USER"};

struct ktracerow_t {
  std::string Key;
  std::string Value[KTRACE_TAB_VALUES]; // "" = empty slot
};

struct ktracetab_t {
  ktracerow_t Row[KTRACE_TAB_ROWS];
};

// The profile, read once; main thread. Made at its first use: a server that never simulates
// keeps no table (its thousands of empty texts would be written at every start).
std::unique_ptr<ktracetab_t[]> __TabStore;
ktracetab_t *__Tab()
{
  if (__TabStore == nullptr)
    __TabStore.reset(new ktracetab_t[ksimttLAST]);
  return __TabStore.get();
}
bool __ProfileRead = false;   // the profile has been read (or its read failed)
int __TemplateCounter = 1;    // the next template job's number
unsigned int __RandState = 0; // the template choices' random state

} // namespace

void KTraceResetTemplate()
{
  __TabStore.reset();
  __ProfileRead = false;
  __TemplateCounter = 1;
  __RandState = 0;
}

// The first place Name stands as a whole word at the start of a line outside a comment.
static size_t __KTraceFindSection(const std::string &Text, const std::string &Name)
{
  size_t Pos = 0;
  while ((Pos = Text.find(Name, Pos)) != std::string::npos) {
    const size_t LineStart = (Pos == 0) ? 0 : Text.rfind('\n', Pos - 1) + 1;
    const std::string Before = Text.substr(LineStart, Pos - LineStart);
    const size_t End = Pos + Name.size();
    const bool Alone = Before.find_first_not_of(" \t") == std::string::npos;
    const bool WordEnd = (End == Text.size() || strchr(" \t\r\n", Text[End]) != nullptr);
    if (Alone && WordEnd)
      return Pos;
    Pos++;
  }
  return std::string::npos;
}

// Loads the section at Pos: the lines after its name up to the first empty line.
static void __KTraceLoadSection(const std::string &Text, size_t Pos, ktracetab_t &Tab)
{
  size_t Line = Text.find('\n', Pos);
  if (Line == std::string::npos)
    return;
  std::string Body = Text.substr(Line + 1, 65535);
  int Row = 0;
  size_t Start = 0;
  while (Start <= Body.size() && Row < KTRACE_TAB_ROWS) {
    size_t End = Body.find('\n', Start);
    std::string L = Body.substr(Start, (End == std::string::npos) ? std::string::npos : End - Start);
    const size_t Hash = L.find('#');
    if (Hash != std::string::npos)
      L.erase(Hash);
    std::vector<std::string> Items;
    std::string Cur;
    for (char C : L) {
      if (C == ' ' || C == '\t' || C == '\r') {
        if (!Cur.empty())
          Items.push_back(Cur.substr(0, 64));
        Cur.clear();
      } else {
        Cur += C;
      }
    }
    if (!Cur.empty())
      Items.push_back(Cur.substr(0, 64));
    if (Items.empty())
      break;
    Tab.Row[Row].Key = Items[0];
    for (size_t I = 1; I < Items.size() && I <= KTRACE_TAB_VALUES; I++)
      Tab.Row[Row].Value[I - 1] = Items[I];
    Row++;
    if (End == std::string::npos)
      break;
    Start = End + 1;
  }
}

// Reads the profile named after the ":" of the trace-file setting, once per process.
static void __KTraceReadProfile()
{
  if (__ProfileRead)
    return;
  __ProfileRead = true;
  char *Colon = strchr(KSim.WorkloadTraceFile, ':');
  if (Colon == nullptr)
    return;
  *Colon = '\0';
  std::string File = Colon + 1;
  const size_t Next = File.find(':');
  if (Next != std::string::npos)
    File.erase(Next);
  if (File.empty())
    return;
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  int Size = 0;
  char *Data = KFULoadNoCache(File.c_str(), 1, nullptr, EMsg, &SC, &Size);
  if (Data == nullptr) {
    KLOG(1, fSIM, klALERT, "cannot read workload profile '%s' - %s\n", File.c_str(), EMsg);
    return;
  }
  const std::string Text(Data, static_cast<size_t>(Size));
  KUFree(reinterpret_cast<void **>(&Data));
  for (int T = 0; T < ksimttLAST; T++) {
    const size_t Pos = __KTraceFindSection(Text, __TabName[T]);
    if (Pos != std::string::npos)
      __KTraceLoadSection(Text, Pos, __Tab()[T]);
  }
}

// The next random value slot.
static int __Pick()
{
  return rand_r(&__RandState) % KTRACE_TAB_VALUES;
}

static const ktracerow_t *__Row(KTraceTabEnum T, const std::string &Key)
{
  for (const ktracerow_t &R : __Tab()[T].Row)
    if (!R.Key.empty() && R.Key == Key)
      return &R;
  return nullptr;
}

// Value Slot of row Index of section T; "" when the row or slot is empty.
static std::string __Value(KTraceTabEnum T, int Index, int Slot)
{
  if (Index < 0 || Index >= KTRACE_TAB_ROWS)
    return std::string();
  return __Tab()[T].Row[Index].Value[Slot];
}

static int __Fail(kjob_t **J, const char *Why)
{
  KLOG(3, fSIM, klTRACE1, "%s", Why);
  if (J != nullptr && *J != nullptr)
    KJobFreeTemp(J);
  return FAILURE;
}

int KTraceCreateJob(char *Buffer, int BufSize)
{
  if (Buffer == nullptr || BufSize < 1) {
    KLOG(3, fSIM, klTRACE1, "cannot create job - invalid buffer specified\n");
    return FAILURE;
  }
  __KTraceReadProfile();
  Buffer[0] = '\0';

  kjob_t *J = nullptr;
  if (KJobMakeTemp(&J) == FAILURE || J == nullptr || J->Req[0] == nullptr)
    return __Fail(&J, "cannot create job - cannot make job record\n");
  kreq_t *RQ = J->Req[0];
  RQ->SetBlock = 2; // not determined
  snprintf(J->Name, sizeof(J->Name), "%5d", __TemplateCounter++);
  J->SubmitTime = static_cast<unsigned long>(KSched.SchedTime.tv_sec);
  J->StartTime = J->SubmitTime;

  // Account: its row in every other section is the row keyed by it in ACCOUNT.
  const std::string Account = __Value(ksimttAccountWeights, 0, __Pick());
  if (Account.empty())
    return __Fail(&J, "cannot create job - invalid account\n");
  int A = -1;
  for (int R = 0; R < KTRACE_TAB_ROWS; R++)
    if (!__Tab()[ksimttAccount].Row[R].Key.empty() && __Tab()[ksimttAccount].Row[R].Key == Account) {
      A = R;
      break;
    }
  if (A < 0)
    return __Fail(&J, "cannot create job - cannot locate account\n");

  const int K = __Pick();
  const std::string User = __Value(ksimttUser, A, K);
  if (User.empty())
    return __Fail(&J, "cannot create job - invalid user specified\n");
  std::string Group = __Value(ksimttGroup, A, K);
  if (Group.empty())
    Group = "DEFAULT";
  const bool NoAccount = (Account == "[DEFAULT]" || Account == "DEFAULT");
  char EMsg[KMAX_LINE] = "";
  if (KJobSetCreds(J, User.c_str(), Group.c_str(), NoAccount ? nullptr : Account.c_str(), 0, EMsg) == FAILURE)
    return __Fail(&J, "cannot create job - invalid credentials\n");

  const std::string Class = __Value(ksimttClass, A, __Pick());
  if (!Class.empty()) {
    kclass_t *C = nullptr;
    if (KClassAdd(Class.c_str(), &C) == SUCCESS && C != nullptr)
      KJobSetClass(J, C, FALSE, nullptr);
  }

  const std::string QOS = __Value(ksimttQOS, A, __Pick());
  if (!QOS.empty() && QOS != "[DEFAULT]" && QOS != "DEFAULT") {
    kqos_t *Q = nullptr;
    if (KQOSAdd(QOS.c_str(), &Q) == SUCCESS && Q != nullptr) {
      J->QOSRequested = Q;
      KJobSetQOS(J, Q);
    }
  }

  const std::string Arch = __Value(ksimttArch, A, __Pick());
  if (Arch.empty()) {
    const std::string OS = __Value(ksimttOpsys, A, __Pick());
    if (!OS.empty())
      RQ->Opsys = KUMAGetIndex(keOpsys, OS.c_str(), kAdd);
  } else {
    RQ->Arch = KUMAGetIndex(keArch, Arch.c_str(), kAdd);
    const ktracerow_t *Allowed = __Row(ksimttArchToOS, Arch);
    if (Allowed != nullptr) {
      const std::string OS = __Value(ksimttOpsys, A, __Pick());
      for (const std::string &V : Allowed->Value)
        if (!OS.empty() && V == OS) {
          RQ->Opsys = KUMAGetIndex(keOpsys, OS.c_str(), kAdd);
          break;
        }
    }
  }

  const std::string TCText = __Value(ksimttTaskCount, A, __Pick());
  const long TC = strtol(TCText.c_str(), nullptr, 10);
  if (TCText.empty() || TC < 1 || TC > 2147483647L)
    return __Fail(&J, "cannot create job - invalid task count\n");
  J->Request.TC = static_cast<int>(TC);
  RQ->TaskCount = J->Request.TC;
  RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = J->Request.TC;
  RQ->TaskRequestList[2] = 0;

  const std::string TPNText = __Value(ksimttTPN, A, __Pick());
  RQ->TasksPerNode = TPNText.empty() ? 0 : static_cast<int>(strtol(TPNText.c_str(), nullptr, 10));
  if (RQ->TasksPerNode > 0) {
    J->Request.NC = J->Request.TC / RQ->TasksPerNode;
    RQ->NodeCount = J->Request.NC;
  }

  const std::string DurText = __Value(ksimttDuration, A, __Pick());
  const long Duration = strtol(DurText.c_str(), nullptr, 10);
  if (DurText.empty() || Duration < 1)
    return __Fail(&J, "cannot create job - invalid duration\n");
  J->SpecWCLimit[0] = J->SpecWCLimit[1] = Duration;
  J->WCLimit = Duration;

  // The run time: a pseudo-random share of 1.2 times the limit (formed in 32-bit arithmetic).
  const int R = rand_r(&__RandState);
  const int Product = static_cast<int>(static_cast<unsigned int>(R) * 10000u);
  const long Modulus = static_cast<long>(static_cast<double>(J->WCLimit) * 1.2);
  const long Share = (Product < 0) ? -static_cast<long>(Product) : static_cast<long>(Product);
  J->CompletionTime = J->StartTime + static_cast<unsigned long>(Share % ((Modulus > 0) ? Modulus : 1));

  char Head[KMAX_LINE];
  snprintf(Head, sizeof(Head), "%s %ld %-8s %-12s %-12s ", "XX:XX:XX", 0L, KXO[kxoJob], J->Name,
           KRecordEventType[krelJobComplete]);
  std::string Line = Head;
  if (KJobToTString(J, krelJobComplete, nullptr, Line) == FAILURE)
    return __Fail(&J, "cannot create job - cannot write trace\n");
  snprintf(Buffer, static_cast<size_t>(BufSize), "%s", Line.c_str());
  KJobFreeTemp(&J);
  KLOG(5, fSIM, klTRACE1, "profile based trace created\n");
  return SUCCESS;
}

int KTraceBuildVMResource(kvm_t *VM, std::string &Out)
{
  if (VM == nullptr)
    return FAILURE;
  Out.clear();
  std::string OS = (VM->ActiveOS > 0 && KAList[keOpsys][VM->ActiveOS][0] != '\0')
                       ? std::string(KAList[keOpsys][VM->ActiveOS]).substr(0, 64)
                       : std::string();
  for (char &C : OS)
    if (C == ' ')
      C = '_';
  char Vars[1024] = "";
  KVMAToString(VM, kvmaVariables, Vars, sizeof(Vars), nullptr);
  const std::string VarText = (Vars[0] != '\0') ? Vars : "[NONE]";
  const char *Node = (VM->N != nullptr) ? VM->N->Name : "[NONE]";
  const char *Power = (VM->PowerState >= 0 && VM->PowerState < kpowLAST) ? KPowerState[VM->PowerState] : "NONE";

  char Line[4096];
  if (KStat.EventFileFormat != keffWiki) {
    snprintf(Line, sizeof(Line), "%s %s %s %dM %dM %dM %d %s %s", VM->VMID, Power, Node, VM->CRes.Swap,
             VM->CRes.Mem, VM->CRes.Disk, VM->CRes.Procs, OS.c_str(), VarText.c_str());
  } else {
    snprintf(Line, sizeof(Line),
             " %s=%s %s=%s %s=%s %s=%dM %s=%dM %s=%dM %s=%d %s=%s %s=%s", "VMID", VM->VMID,
             "POWERSTATE", Power, "CONTAINERNODE", Node, "RCSWAP", VM->CRes.Swap, "RCMEM",
             VM->CRes.Mem, "RCDISK", VM->CRes.Disk, "RCPROC", VM->CRes.Procs, "OS", OS.c_str(),
             "VARIABLE", VarText.c_str());
  }
  Out = Line;
  return SUCCESS;
}
