// The client programming interface: job and node actions and job queries.
#include "KClientAPI.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

#include "KClientCfg.h"
#include "KClientSend.h"
#include "KClientStart.h"
#include "KS3.h"
#include "KSU.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

kccfg_t *KClientC = nullptr;

// Node-control command names by KNodeCtlCmdEnum.
static const char *const __KCCNodeCmds[] = {"[NONE]", "check", "destroy", "list", "modify",
                                            "query", nullptr};

static int __KCCFail(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
  return -1;
}

int __KCCInitialize(const char *Host, int Port, kccfg_t **CP)
{
  if (CP == nullptr)
    return -1;
  if (*CP == nullptr) {
    *CP = new (std::nothrow) kccfg_t{};
    if (*CP == nullptr)
      return -1;
  }
  bool Load = (Host == nullptr || Host[0] == '\0');
  if (KCInitialize(*CP, &KSched, Host, Port, Load ? TRUE : FALSE, Load ? TRUE : FALSE) ==
      FAILURE)
    return -1;
  (*CP)->IsInitialized = TRUE;
  return 0;
}

int __KCCGetJID(char *Out)
{
  if (Out != nullptr)
    Out[0] = '\0';
  for (const char *Name : {"SLURM_JOBID", "PBS_JOBID", "KUVO_JOBID"}) {
    const char *V = getenv(Name);
    if (V != nullptr) {
      if (Out != nullptr)
        KUStrCpy(Out, V, KMAX_NAME);
      return 1;
    }
  }
  return 0;
}

int __KCCGetNID(char *Out)
{
  if (Out == nullptr)
    return 0;
  Out[0] = '\0';
  char Name[256] = "";
  if (gethostname(Name, sizeof(Name) - 1) == 0)
    KUStrCpy(Out, Name, KMAX_NAME);
  return 0;
}

// The settings of a call: CP, else KClientC, allocated and started when needed; null with
// EMsg when they cannot be had. Clears EMsg first.
static kccfg_t *__KCCSettings(kccfg_t *CP, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  kccfg_t *Cfg = CP;
  if (Cfg == nullptr) {
    if (KClientC == nullptr)
      KClientC = new (std::nothrow) kccfg_t{};
    Cfg = KClientC;
  }
  if (Cfg == nullptr) {
    __KCCFail(EMsg, "no memory");
    return nullptr;
  }
  if (Cfg->IsInitialized != TRUE && __KCCInitialize(nullptr, 0, &Cfg) != 0) {
    __KCCFail(EMsg, "cannot initialize client");
    return nullptr;
  }
  return Cfg;
}

// Sends the request RE as Service; Reply borrows the reply data of the process-wide socket.
static int __KCCSend(kccfg_t *Cfg, KSvcEnum Service, kxml_t *RE, char **Reply, char *EMsg)
{
  std::string Text;
  if (KXMLToKString(RE, Text, nullptr, TRUE, FALSE) == FAILURE)
    return __KCCFail(EMsg, "cannot create request");
  char Msg[KMAX_LINE] = "";
  if (KCDoCommand(Service, Cfg, Text.c_str(), Reply, Msg, nullptr) == FAILURE) {
    __KCCFail(EMsg, (Msg[0] != '\0') ? Msg : "request failed");
    return -1;
  }
  return 0;
}

// Request element with object Object and the action and id attributes; null on failure.
static kxml_t *__KCCRequest(const char *Object, const char *Action, const char *IDAttr,
                            const char *ID, const kxml_t *Extra)
{
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE)
    return nullptr;
  KS3SetObject(RE, Object);
  KXMLSetAttr(RE, "action", Action, kdfString);
  KXMLSetAttr(RE, IDAttr, ID, kdfString);
  if (Extra != nullptr) {
    kxml_t *Copy = nullptr;
    if (KXMLDupE(Extra, &Copy) == SUCCESS)
      KXMLAddE(RE, Copy);
  }
  return RE;
}

// Sends the request "Object Action" for the object named ID (attribute IDAttr) as Service,
// with a copy of Extra; 0 on success, -1 with EMsg.
static int __KCCAction(kccfg_t *Cfg, KSvcEnum Service, const char *Object, const char *Action,
                       const char *ID, const kxml_t *Extra, char *EMsg)
{
  kxml_t *RE = __KCCRequest(Object, Action, Object, ID, Extra);
  if (RE == nullptr)
    return __KCCFail(EMsg, "no memory");
  char *Reply = nullptr;
  int rc = __KCCSend(Cfg, Service, RE, &Reply, EMsg);
  KXMLDestroyE(&RE);
  return rc;
}

int __KCCJobAction(kccfg_t *CP, const char *JobID, KJobCtlCmdEnum Action, const kxml_t *Extra,
                   char *EMsg)
{
  kccfg_t *Cfg = __KCCSettings(CP, EMsg);
  if (Cfg == nullptr)
    return -1;
  char ID[KMAX_NAME] = "";
  if (JobID != nullptr && JobID[0] != '\0')
    KUStrCpy(ID, JobID, sizeof(ID));
  else if (__KCCGetJID(ID) == 0)
    return __KCCFail(EMsg, "cannot get jobid");
  if (Action <= kjcmNONE || Action >= kjcmLAST)
    return __KCCFail(EMsg, "invalid action");
  return __KCCAction(Cfg, kcsKJobCtl, "job", KJobCtlCmds[Action], ID, Extra, EMsg);
}

int __KCCNodeAction(kccfg_t *CP, const char *NodeID, KNodeCtlCmdEnum Action,
                    const kxml_t *Extra, char *EMsg)
{
  kccfg_t *Cfg = __KCCSettings(CP, EMsg);
  if (Cfg == nullptr)
    return -1;
  char ID[KMAX_NAME] = "";
  if (NodeID != nullptr && NodeID[0] != '\0')
    KUStrCpy(ID, NodeID, sizeof(ID));
  else
    __KCCGetNID(ID);
  if (ID[0] == '\0')
    return __KCCFail(EMsg, "cannot get nodeid");
  if (Action <= kncmNONE || Action > kncmQuery)
    return __KCCFail(EMsg, "invalid action");
  return __KCCAction(Cfg, kcsKNodeCtl, "node", __KCCNodeCmds[Action], ID, Extra, EMsg);
}

// A job query with Args; Data gets the reply data element or its value.
static int __KCCQuery(kccfg_t *CP, const char *JobID, const char *Args, bool WantXML,
                      char **Out, char *EMsg, const char *Flags = nullptr)
{
  if (Out != nullptr)
    *Out = nullptr;
  kccfg_t *Cfg = __KCCSettings(CP, EMsg);
  if (Cfg == nullptr)
    return -1;
  const char *ID = (JobID != nullptr && JobID[0] != '\0') ? JobID : "ALL";
  kxml_t *RE = __KCCRequest("job", KJobCtlCmds[kjcmQuery], "job", ID, nullptr);
  if (RE == nullptr)
    return __KCCFail(EMsg, "no memory");
  KXMLSetAttr(RE, "args", Args, kdfString);
  if (Flags != nullptr)
    KXMLSetAttr(RE, "flags", Flags, kdfString);
  std::string Text;
  KXMLToKString(RE, Text, nullptr, TRUE, FALSE);
  KXMLDestroyE(&RE);
  char *Reply = nullptr;
  char Msg[KMAX_LINE] = "";
  ksocket_t S;
  int rc = KCDoCommand(kcsKJobCtl, Cfg, Text.c_str(), &Reply, Msg, &S);
  if (rc == FAILURE) {
    __KCCFail(EMsg, (S.RPtr != nullptr) ? S.RPtr : Msg);
    KSUFree(&S);
    return -1;
  }
  std::string Result;
  if (WantXML && S.RDE != nullptr)
    KXMLToKString(S.RDE, Result, nullptr, TRUE, FALSE);
  else if (S.RDE != nullptr && S.RDE->Val != nullptr)
    Result = S.RDE->Val;
  else if (Reply != nullptr)
    Result = Reply;
  KSUFree(&S);
  if (Out != nullptr)
    KUStrDup(Out, Result.c_str());
  return 0;
}

int KCCJobQuery(kccfg_t *CP, const char *JobID, char **Out, char *EMsg)
{
  return __KCCQuery(CP, JobID, "diag", true, Out, EMsg);
}

int KCCJobQueryCompleted(kccfg_t *CP, const char *JobID, char **Out, char *EMsg)
{
  return __KCCQuery(CP, JobID, "diag", true, Out, EMsg, "completed");
}

int __KCCJobListAllocRes(kccfg_t *CP, const char *JobID, char **Out, char *EMsg)
{
  if (JobID == nullptr || JobID[0] == '\0')
    return __KCCFail(EMsg, "JobID parameter is required");
  if (CP == nullptr)
    return __KCCFail(EMsg, "client settings are required");
  return __KCCQuery(CP, JobID, "hostlist", false, Out, EMsg);
}
