// SLURM specifics of the Wiki driver: the scontrol runs for the version, the controller
// settings and the partitions, node state changes, and SLURM time limits.
//
// Every tool runs from an argument vector (no shell), with SLURM_CONF set in the child's
// environment only; the server's own environment is never changed.
#include "KWiki.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KClass.h"
#include "KClassAttr.h"
#include "KCredAttr.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KPar.h"
#include "KRMRecord.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUSize.h"
#include "KUSpawn.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KSLURM_TOOL_LIMIT_MS 30000L // longest run of one SLURM tool when the manager sets none

// The program to run for Tool: the manager's SLURM command directory when it holds it.
static std::string __KSLURMToolPath(const krm_t *R, const char *Tool)
{
  if (!R->Wiki.SBinDir.empty()) {
    std::string Path = R->Wiki.SBinDir + "/" + Tool;
    struct stat St;
    if (stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode) && access(Path.c_str(), X_OK) == 0)
      return Path;
  }
  return Tool;
}

int KSLURMRunTool(krm_t *R, const char *Tool, const char *const *ArgV, std::string *Out,
                  long MaxOut, int *ExitCode, char *EMsg)
{
  if (Out != nullptr)
    Out->clear();
  if (ExitCode != nullptr)
    *ExitCode = -1;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (R == nullptr || Tool == nullptr)
    return FAILURE;
  const std::string Path = __KSLURMToolPath(R, Tool);

  // The manager's configured environment, then SLURM_CONF, for the child only.
  std::string Env = (R->Env != nullptr) ? R->Env : "";
  if (!R->ConfigFile.empty()) {
    if (!Env.empty())
      Env += '\x1e';
    Env += "SLURM_CONF=" + R->ConfigFile;
  }
  long LimitMS = (R->P[0].TimeoutInUSec > 0) ? static_cast<long>(R->P[0].TimeoutInUSec / 1000)
                                             : KSLURM_TOOL_LIMIT_MS;
  if (LimitMS < 1000)
    LimitMS = 1000;

  kspawnopt_t Opt;
  Opt.ArgV = ArgV;
  Opt.EnvIsTrusted = TRUE; // administrator-configured manager environment
  char *OBuf = nullptr;
  char *EBuf = nullptr;
  int Code = 0;
  char Why[KMAX_LINE] = "";
  const int RC = KUSpawnChild(Path.c_str(), Tool, "", nullptr, -1, -1, nullptr,
                              Env.empty() ? nullptr : Env.c_str(), nullptr, nullptr, nullptr,
                              nullptr, &OBuf, &EBuf, nullptr, &Code, LimitMS, 0, nullptr, kxoNONE,
                              FALSE, FALSE, Why, &Opt);
  if (Out != nullptr && OBuf != nullptr) {
    Out->assign(OBuf);
    if (MaxOut > 0 && static_cast<long>(Out->size()) > MaxOut)
      Out->resize(static_cast<size_t>(MaxOut));
  }
  KUFree(&OBuf);
  KUFree(&EBuf);
  if (ExitCode != nullptr)
    *ExitCode = Code;
  if (RC == FAILURE) {
    KLOG(3, fWIKI, klWARNING, "cannot run SLURM command '%s' - %s\n", Path, Why);
    KUStrCpy(EMsg, Why, KMAX_LINE);
    return FAILURE;
  }
  return SUCCESS;
}

int KSLURMVersionFromText(const char *Line)
{
  if (Line == nullptr)
    return 0;
  std::string Copy(Line);
  const size_t NL = Copy.find('\n');
  if (NL != std::string::npos)
    Copy.resize(NL);
  std::vector<std::string> Words;
  char *Ptr = nullptr;
  for (char *W = strtok_r(Copy.data(), " \t.", &Ptr); W != nullptr; W = strtok_r(nullptr, " \t.", &Ptr))
    Words.emplace_back(W);
  int Version = 0;
  if (Words.size() > 1)
    Version += static_cast<int>(std::min(std::max(strtol(Words[1].c_str(), nullptr, 10), 0L), 200000L)) * 10000;
  if (Words.size() > 2)
    Version += static_cast<int>(std::min(std::max(strtol(Words[2].c_str(), nullptr, 10), 0L), 9L)) * 100;
  if (Words.size() > 3)
    Version += static_cast<int>(std::min(std::max(strtol(Words[3].c_str(), nullptr, 10), 0L), 99L));
  return Version;
}

int KSLURMGetVersion(krm_t *R)
{
  if (R == nullptr)
    return SUCCESS;
  const char *Args[] = {"--version", nullptr};
  std::string Out;
  int Code = 0;
  if (KSLURMRunTool(R, "scontrol", Args, &Out, 1 << 20, &Code, nullptr) == FAILURE || Code != 0 ||
      Out.empty()) {
    R->Version = 10200;
    char Note[KMAX_LINE];
    snprintf(Note, sizeof(Note), "SLURM version not specified/detected, assuming %s", "1.2.0");
    KMBAdd(&R->MB, Note, nullptr, kmbtNONE, 0, 0, nullptr);
    return SUCCESS;
  }
  std::string First = Out.substr(0, Out.find('\n'));
  KUStrCpy(R->APIVersion, First.substr(0, 63).c_str(), sizeof(R->APIVersion));
  R->Version = KSLURMVersionFromText(First.c_str());
  return SUCCESS;
}

// The value of Key in a "--oneliner" text: the second word after the key name.
static std::string __KSLURMConfigValue(const std::string &Text, const char *Key)
{
  const size_t At = Text.find(Key);
  if (At == std::string::npos)
    return std::string();
  size_t P = At + strlen(Key);
  for (int Word = 0; Word < 2; Word++) {
    P = Text.find_first_not_of(" \t\n", P);
    if (P == std::string::npos)
      return std::string();
    const size_t E = Text.find_first_of(" \t\n", P);
    if (Word == 1)
      return Text.substr(P, (E == std::string::npos) ? std::string::npos : E - P);
    P = E;
  }
  return std::string();
}

int KSLURMInitialize(krm_t *R)
{
  if (R == nullptr)
    return SUCCESS;
  const char *Args[] = {"show", "config", "--oneliner", nullptr};
  std::string Out;
  int Code = 0;
  if (KSLURMRunTool(R, "scontrol", Args, &Out, 1 << 20, &Code, nullptr) == SUCCESS && Code == 0) {
    const std::string Backup = __KSLURMConfigValue(Out, "BackupController");
    if (!Backup.empty() && Backup != "(null)" && R->P[1].HostName[0] == '\0')
      KUStrCpy(R->P[1].HostName, Backup.c_str(), sizeof(R->P[1].HostName));
    const std::string Port = __KSLURMConfigValue(Out, "SchedulerPort");
    if (!Port.empty()) {
      const long V = strtol(Port.c_str(), nullptr, 10);
      if (V > 0 && V < 65536) {
        R->P[0].Port = static_cast<int>(V);
        if (R->P[1].HostName[0] != '\0' && R->P[1].Port == 0)
          R->P[1].Port = static_cast<int>(V);
      }
    }
    const std::string Select = __KSLURMConfigValue(Out, "SelectType");
    if (strcasecmp(Select.c_str(), "select/cons_res") == 0) {
      bmset(&KPar[0].Flags, kpfSLURMIsShared);
      KLOG(5, fWIKI, klTRACE2, "scontrol show config has SelectType = select/cons_res\n");
    }
  }
  if (R->Version < 10110) {
    char Note[KMAX_LINE];
    snprintf(Note, sizeof(Note),
             "SLURM version %d does not support checksum - command authorization disabled",
             R->Version);
    KMBAdd(&R->MB, Note, nullptr, kmbtNONE, 0, 0, nullptr);
    R->AuthType = krmapNONE;
  } else {
    bmset(&R->Wiki.Flags, kslfNodeDeltaQuery);
    if (R->Version > 10399)
      bmset(&R->Wiki.Flags, kslfJobDeltaQuery);
  }
  return SUCCESS;
}

long KWikiParseTimeLimit(const char *TimeStr)
{
  if (TimeStr == nullptr || strstr(TimeStr, "UNLIMITED") != nullptr)
    return 0;
  std::vector<long> Nums;
  const char *P = TimeStr;
  if (strchr(P, ':') == nullptr)
    return strtol(P, nullptr, 10);
  while (strchr(P, ':') != nullptr) {
    const char *Dash = strchr(P, '-');
    const char *Colon = strchr(P, ':');
    if (Dash != nullptr && Dash < Colon) {
      Nums.push_back(strtol(P, nullptr, 10));
      P = Dash + 1;
      continue;
    }
    Nums.push_back(strtol(P, nullptr, 10));
    P = Colon + 1;
  }
  Nums.push_back(strtol(P, nullptr, 10));
  switch (Nums.size()) {
  case 2: return Nums[0] * 60 + Nums[1];
  case 3: return Nums[0] * 3600 + Nums[1] * 60 + Nums[2];
  case 4: return Nums[0] * 86400 + Nums[1] * 3600 + Nums[2] * 60 + Nums[3];
  default: return 0;
  }
}

// The text of Key's value within Part (up to the next blank); "" when absent.
static std::string __KSLURMParValue(const std::string &Part, const char *Key, bool *Found)
{
  const size_t At = Part.find(Key);
  *Found = (At != std::string::npos);
  if (!*Found)
    return std::string();
  const size_t S = At + strlen(Key);
  const size_t E = Part.find_first_of(" \t\n", S);
  return Part.substr(S, (E == std::string::npos) ? std::string::npos : E - S);
}

static void __KSLURMTruncate(const char *What, const kclass_t *C, long Reported, long Enforced)
{
  KLOGEVENT(KWM_TRUNCATING_ATTRIBUTE_FOR_CLASS, What, C->Name, Reported, Enforced);
}

int KSLURMLoadParInfo(krm_t *R)
{
  KLOG(3, fWIKI, klTRACE1, "%s(%s)\n", __func__, (R != nullptr) ? R->Name : "NULL");
  if (R == nullptr)
    return FAILURE;
  const int PIndex = (KSched.PerPartitionScheduling == TRUE && R->PtIndex > 0) ? R->PtIndex : 0;

  const char *Args[] = {"show", "partition", "--oneliner", nullptr};
  std::string Out;
  int Code = 0;
  if (KSLURMRunTool(R, "scontrol", Args, &Out, 256 * 1024, &Code, nullptr) == FAILURE || Code != 0) {
    KMBAdd(&R->MB, "cannot execute scontrol - check path", nullptr, kmbtNONE, 0, 0, nullptr);
    return FAILURE;
  }
  const bool ClassMode = (R->Version >= 10000);

  size_t At = Out.find("PartitionName=");
  while (At != std::string::npos) {
    const size_t Next = Out.find("PartitionName=", At + 14);
    const std::string Part = Out.substr(At, (Next == std::string::npos) ? std::string::npos : Next - At);
    At = Next;

    if (Part.find(" Nodes=") == std::string::npos ||
        (R->Version <= 19999 && Part.find("NodeIndices=") == std::string::npos))
      continue;

    bool Found = false;
    long MaxTime = -1;
    const std::string MaxTimeText = __KSLURMParValue(Part, " MaxTime=", &Found);
    if (Found) {
      if (R->Version <= 10299)
        MaxTime = strtol(MaxTimeText.c_str(), nullptr, 10);
      else
        MaxTime = (MaxTimeText == "UNLIMITED") ? 0 : KWikiParseTimeLimit(MaxTimeText.c_str());
    }
    long MinNodes = 1;
    const std::string MinText = __KSLURMParValue(Part, " MinNodes=", &Found);
    if (Found)
      MinNodes = KUExpandKNumber(MinText.c_str());
    long MaxNodes = 0;
    const std::string MaxText = __KSLURMParValue(Part, " MaxNodes=", &Found);
    if (Found)
      MaxNodes = (MaxText == "UNLIMITED") ? 0 : KUExpandKNumber(MaxText.c_str());
    const bool IsDefault = (Part.find("Default=YES") != std::string::npos);

    // Each partition starts without a policy: nothing carries over from the one before.
    KNodeAccessPolicyEnum Policy = knacNONE;
    bool DedicatedByDefault = false;
    const std::string Shared = __KSLURMParValue(Part, "Shared=", &Found);
    if (Found) {
      if (strncasecmp(Shared.c_str(), "EXCLUSIVE", 9) == 0)
        Policy = knacSingleJob;
      else if (bmisset(&KPar[0].Flags, kpfSLURMIsShared) || strncasecmp(Shared.c_str(), "FORCE", 5) == 0)
        Policy = knacShared;
      else if (strncasecmp(Shared.c_str(), "YES", 3) != 0)
        Policy = knacSingleJob;
      else if (R->Version <= 10201)
        Policy = knacSingleJob;
      else
        DedicatedByDefault = true;
    }

    const std::string Name = __KSLURMParValue(Part, "PartitionName=", &Found);
    if (Name.empty())
      return SUCCESS;

    if (ClassMode) {
      kclass_t *C = nullptr;
      if (KClassAdd(Name.c_str(), &C) == FAILURE || C == nullptr) {
        KLOG(1, fWIKI, klALERT, "cannot add SLURM partition '%s' as class\n", Name);
        return SUCCESS;
      }
      // The mark belongs to this class: the manager's other partitions keep their own rule.
      if (DedicatedByDefault)
        C->NAIsDefaultDedicated = TRUE;
      if (IsDefault) {
        int Count = 0;
        krm_t *IR = nullptr;
        KRMGetComputeRMCount(&Count);
        if (Count == 1 && KRMGetInternal(&IR) == SUCCESS && IR != nullptr && IR->DefaultC == nullptr)
          IR->DefaultC = C;
      }
      if (Policy != knacNONE) {
        KLOG(5, fWIKI, klTRACE2, "setting class %s node access policy to %s in partition load\n",
             C->Name, KNAccessPolicy[Policy]);
        const char *V = KNAccessPolicy[Policy];
        KClassSetAttr(C, nullptr, kclaNAccessPolicy, (void **)V, kdfString, kSet);
      }
      if (KSched.Mode != ksmSlave) {
        long Limit = 0;
        if (KClassGetEffectiveRMLimit(C, PIndex, kcaMaxNodePerJob, &Limit) == SUCCESS && Limit > 0 &&
            Limit < MaxNodes) {
          __KSLURMTruncate("MAX.NODE", C, MaxNodes, Limit);
          MaxNodes = Limit;
        }
        if (MaxNodes > 0) {
          int V = static_cast<int>(MaxNodes);
          KClassSetAttr(C, nullptr, kclaMaxNode, (void **)&V, kdfInt, kSet);
        }
        Limit = 0;
        if (KClassGetEffectiveRMLimit(C, PIndex, kcaMinNodePerJob, &Limit) == SUCCESS && Limit > MinNodes) {
          __KSLURMTruncate("MIN.NODE", C, MinNodes, Limit);
          MinNodes = Limit;
        }
        if (MinNodes >= 0) {
          int V = static_cast<int>((MinNodes == 0) ? 1 : MinNodes);
          KClassSetAttr(C, nullptr, kclaMinNode, (void **)&V, kdfInt, kSet);
        }
        Limit = 0;
        if (KClassGetEffectiveRMLimit(C, PIndex, kcaMaxWCLimitPerJob, &Limit) == SUCCESS && Limit > 0 &&
            static_cast<unsigned long>(Limit) < static_cast<unsigned long>(MaxTime)) {
          __KSLURMTruncate("max time", C, MaxTime, Limit);
          MaxTime = Limit;
        }
        if (MaxTime > 0) {
          if (R->Version <= 10299 && MaxTime <= 199999999)
            MaxTime *= 60;
          long V = MaxTime;
          KCredSetAttr(C, kxoClass, kcaMaxWCLimitPerJob, (PIndex > 0) ? &KPar[PIndex] : nullptr, &V,
                       nullptr, kdfLong, kSet);
        }
      }
      bmunset(&C->Flags, kcfRemote);
    } else {
      if (DedicatedByDefault)
        bmset(&R->IFlags, krmifDefaultNADedicated);
      kpar_t *P = nullptr;
      if (KParAdd(Name.c_str(), &P) == FAILURE || P == nullptr) {
        KLOG(1, fWIKI, klALERT, "cannot add SLURM partition '%s'\n", Name);
        return SUCCESS;
      }
      if (IsDefault && Policy != knacNONE && KSched.DefaultNAccessPolicy < knacSharedOnly)
        KSched.DefaultNAccessPolicy = Policy;
    }
  }
  return SUCCESS;
}

int KSLURMModifyNodeState(krm_t *R, const char *NodeName, const char *NodeState,
                          KStatusCodeEnum *SC)
{
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr || NodeName == nullptr || NodeState == nullptr)
    return FAILURE;
  const std::string State = (strcasecmp(NodeState, "drained") == 0) ? "drain" : NodeState;
  // Each value is one word of the vector: a node or state text cannot add words.
  const std::string NodeWord = std::string("node=") + NodeName;
  const std::string StateWord = "state=" + State;
  const char *Args[] = {"update", NodeWord.c_str(), StateWord.c_str(),
                        "reason=admin request via knodectl", nullptr};
  int Code = 0;
  if (KSLURMRunTool(R, "scontrol", Args, nullptr, 0, &Code, nullptr) == FAILURE || Code != 0) {
    if (SC != nullptr)
      *SC = kscRemoteFailure;
    KMBAdd(&R->MB, "Unable to run 'scontrol' to modify node state.", nullptr, kmbtNONE, 0, 0, nullptr);
    return FAILURE;
  }
  return SUCCESS;
}

int KWikiResourceModify(knode_t *N, kvm_t *, const char *, krm_t *R, KNodeAttrEnum AIndex,
                        void *AVal, KObjectSetModeEnum, char *EMsg, KStatusCodeEnum *SC)
{
  if (SC != nullptr)
    *SC = kscNoError;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (N == nullptr || R == nullptr || static_cast<int>(AIndex) <= 0) {
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  if (AIndex != knaNodeState)
    return SUCCESS;
  return KSLURMModifyNodeState(R, N->Name, static_cast<const char *>(AVal), SC);
}
