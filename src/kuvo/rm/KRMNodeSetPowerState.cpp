// Node and virtual-machine power requests (include/KRMNodeSetPowerState.h).
#include "KRMNodeSetPowerState.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "KLog.h"
#include "KNL.h"
#include "KNodeOC.h"
#include "KObjectEvent.h"
#include "KRMFunc.h"
#include "KUBitmap.h"
#include "KUPipe.h"
#include "KUStr.h"
#include "KUVar.h"
#include "KWSINode.h"
#include "KWSIVM.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KRMPOWER_EXEC_PREFIX "exec://"

__attribute__((format(printf, 2, 3))) static int __KRMPowerFail(char *EMsg, const char *Fmt,
                                                                ...)
{
  if (EMsg != nullptr) {
    va_list Args;
    va_start(Args, Fmt);
    vsnprintf(EMsg, KMAX_LINE, Fmt, Args);
    va_end(Args);
  }
  return FAILURE;
}

static bool __KRMPowerHasCommand(const krm_t *R)
{
  return R != nullptr && !R->FuncURL[krmXNodePower].empty();
}

// The command path of R's node-power URL with $-variables expanded; "" when too long.
static std::string __KRMPowerCommandPath(const krm_t *R)
{
  std::string URL = R->FuncURL[krmXNodePower];
  if (URL.rfind(KRMPOWER_EXEC_PREFIX, 0) == 0)
    URL.erase(0, sizeof(KRMPOWER_EXEC_PREFIX) - 1);
  char Path[KMAX_LINE] = "";
  if (KUInsertVarList(URL.c_str(), nullptr, nullptr, nullptr, Path, sizeof(Path), FALSE,
                      FALSE) == FAILURE)
    return std::string();
  return Path;
}

// The nodes the request is for: NL's, in order, else N alone.
static std::vector<knode_t *> __KRMPowerNodes(knode_t *N, const knl_t *NL)
{
  std::vector<knode_t *> Nodes;
  if (NL != nullptr && NL->Array != nullptr) {
    for (int I = 0; I < NL->Size && NL->Array[I].N != nullptr; I++)
      Nodes.push_back(NL->Array[I].N);
  } else if (N != nullptr) {
    Nodes.push_back(N);
  }
  return Nodes;
}

// Under a green or on-demand policy a manager-less watts metric follows the power state.
static void __KRMPowerSetEnergy(knode_t *N, KPowerStateEnum State)
{
  KPowerPolicyEnum Policy = N->PowerPolicy;
  if (Policy == kpowpNONE && KSched.DefaultN != nullptr)
    Policy = KSched.DefaultN->PowerPolicy;
  if (Policy != kpowpGreen && Policy != kpowpOnDemand)
    return;
  const kpar_t &P = KPar[(N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? N->PtIndex : 0];
  const int Watts = KSched.WattsGMetricIndex;
  if (Watts > 0 && (N->XLoad == nullptr || !bmisset(&N->XLoad->RMSetBM, Watts))) {
    KNodeSetGMetric(N, Watts, (State == kpowOn) ? P.DefNodeIdleWatts : P.DefNodeStandbyWatts);
  }
  if (State == kpowOn && KSched.PWattsGMetricIndex > 0)
    KNodeSetGMetric(N, KSched.PWattsGMetricIndex, P.DefNodeIdleWatts);
}

int KRMNodeSetPowerState(knode_t *N, knl_t *NL, kvm_t *V, KPowerStateEnum State, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  knode_t *Ref = (NL != nullptr && NL->Array != nullptr && NL->Size > 0) ? NL->Array[0].N : N;
  if (Ref == nullptr)
    return __KRMPowerFail(EMsg, "no node to power");
  if (State == kpowNONE)
    return __KRMPowerFail(EMsg, "no power state requested for node %s", Ref->Name);

  // The interface: a power command, else the web-services manager.
  krm_t *CmdR = nullptr;
  bool UseWS = false;
  if (__KRMPowerHasCommand(KSched.ProvRM))
    CmdR = KSched.ProvRM;
  else if (KSched.ProvRM != nullptr && KSched.ProvRM->Type == krmtKWS)
    UseWS = true;
  else if (__KRMPowerHasCommand(Ref->RM))
    CmdR = Ref->RM;
  else
    return __KRMPowerFail(EMsg, "no power command found - check RM NodePowerURL");
  const std::string Path = (CmdR != nullptr) ? __KRMPowerCommandPath(CmdR) : std::string();
  if (CmdR != nullptr && Path.empty())
    return __KRMPowerFail(EMsg, "power command of RM %s is empty or too long", CmdR->Name);

  const char *SName = (State > kpowNONE && State < kpowLAST) ? KPowerState[State] : "NONE";
  if (V != nullptr && V->PowerState == State)
    KLOG(3, fRM, klTRACE1, "powerselectstate (%s) matches requested powerstate on vm %s\n",
         SName, V->VMID);
  else if (Ref->PowerSelectState == State)
    KLOG(3, fRM, klTRACE1, "powerselectstate (%s) matches requested powerstate on node %s\n",
         SName, Ref->Name);
  if (State != kpowOff && State != kpowOn)
    return __KRMPowerFail(EMsg, "invalid power state %s for node %s", SName, Ref->Name);

  if (V != nullptr) {
    V->PowerSelectState = State;
    V->PowerState = State;
    V->PowerMTime = KSched.Time;
  }

  const std::vector<knode_t *> Nodes = __KRMPowerNodes(N, NL);
  std::string Target;
  if (NL != nullptr && !Nodes.empty()) {
    for (const knode_t *TN : Nodes)
      Target += (Target.empty() ? "" : ",") + std::string(TN->Name);
  } else {
    Target = (V != nullptr) ? V->VMID : Ref->Name;
  }

  krm_t *TimeR = Ref->RM;
  if (TimeR != nullptr)
    KRMStartFunc(TimeR, nullptr, krmNodeModify);

  bool Accepted = false;
  std::string Out;
  if (UseWS) {
    if (V != nullptr) {
      Accepted = KWSVMPower(V, State, &Out) == SUCCESS;
    } else {
      knl_t One;
      knl_t *List = NL;
      if (List == nullptr) {
        KNLSetNodeAtIndex(&One, 0, Ref);
        KNLSetTCAtIndex(&One, 0, 1);
        KNLTerminateAtIndex(&One, 1);
        List = &One;
      }
      Accepted = KWSNodePower(KSched.ProvRM, List, State, &Out) == SUCCESS;
    }
  } else {
    // Targets and state are argument words: node names never reach a shell.
    const char *ArgV[] = {Target.c_str(), (State == kpowOn) ? "ON" : "OFF", nullptr};
    kpsi_t P{};
    P.TimeoutInUSec = CmdR->P[0].TimeoutInUSec;
    P.R = CmdR;
    int RC = -1;
    char PEMsg[KMAX_LINE] = "";
    KStatusCodeEnum PSC = kscNoError;
    const int rc =
        KUReadPipe2(Path.c_str(), nullptr, &Out, nullptr, &P, &RC, PEMsg, &PSC, ArgV);
    if (rc == FAILURE && (RC < 0 || PSC != kscRemoteFailure)) {
      if (TimeR != nullptr)
        KRMEndFunc(TimeR, nullptr, krmNodeModify, nullptr);
      KLOG(1, fRM, klALERT, "cannot read output of command '%s'\n", Path.c_str());
      if (EMsg != nullptr)
        KUStrCpy(EMsg, (PEMsg[0] != '\0') ? PEMsg : "cannot run power command", KMAX_LINE);
      return FAILURE;
    }
    // The command ran: it must have ended with 0 and reported no error.
    Accepted = rc == SUCCESS && RC == 0 && Out.find("ERROR") == std::string::npos;
    if (!Accepted && Out.empty()) {
      Out = (PEMsg[0] != '\0') ? std::string(PEMsg) : "exit code " + std::to_string(RC);
    }
  }

  long IntervalMS = 0;
  if (TimeR != nullptr)
    KRMEndFunc(TimeR, nullptr, krmNodeModify, &IntervalMS);
  KRMActionAccountLoad(IntervalMS);

  if (!Accepted) {
    KLOG(1, fRM, klALERT, "unable to set power to %s for node %s with command '%s'\n", SName,
         Ref->Name, UseWS ? "KWS Call" : Path.c_str());
    while (!Out.empty() && (Out.back() == '\n' || Out.back() == '\r'))
      Out.pop_back();
    return __KRMPowerFail(EMsg, "error reported from power command - %s", Out.c_str());
  }

  if (V != nullptr) {
    V->PowerSelectState = State;
    V->PowerState = State;
    return SUCCESS;
  }
  const std::string Note = std::string("node powered ") + SName;
  for (knode_t *TN : Nodes) {
    TN->PowerSelectState = State;
    TN->PowerIsEnabled = TRUE;
    KOWriteEvent(TN, kxoNode, krelNodeModify, Note.c_str(), nullptr, nullptr);
    __KRMPowerSetEnergy(TN, State);
  }
  return SUCCESS;
}
