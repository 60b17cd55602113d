// The Wiki command exchange: one connection per command to the server in use, with a
// fallback to the other server, and the data fetch that parks the node and job replies.
#include "KWiki.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KPeer.h"
#include "KRM.h"
#include "KRMAttr.h"
#include "KRMFunc.h"
#include "KSU.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The server to turn to after From failed: the next one when it has a host, else the primary.
static int __KWikiNextServer(const krm_t *R)
{
  int Next = R->ActingMaster + 1;
  if (Next <= 1 && R->P[Next].HostName[0] != '\0')
    return Next;
  return 0;
}

// The reply text without the socket layer's "[CK=.. ]TS=.. AUTH=.. DT=" header.
static const char *__KWikiReplyBody(const char *Buf)
{
  if (strncmp(Buf, "CK=", 3) != 0 && strncmp(Buf, "TS=", 3) != 0)
    return Buf;
  const char *DT = strstr(Buf, " DT=");
  return (DT != nullptr) ? DT + 4 : Buf;
}

static void __KWikiFailedRetry(krm_t *R, const ksocket_t *S, int Next)
{
  char Port[32];
  snprintf(Port, sizeof(Port), "%d", S->RemotePort);
  KLOGEVENT(KWM_SERVER_CONNECTION_FAILED_TRYING_FALLBACK, S->RemoteHost, Port,
            R->P[Next].HostName);
}

int KWikiDoCommand(krm_t *R, KRMFuncEnum Cmd, kpsi_t *P, kbool_t, KRMAuthEnum Auth,
                   const char *Command, char **DataP, long *DataSizeP, kbool_t AllowRetry,
                   char *EMsg, int *SC)
{
  KLOG(3, fWIKI, klTRACE1, "%s(%s,%s,P,FALSE,%s,Command,DataP,DataSizeP,%s,EMsg,SC)\n", __func__,
       (R != nullptr) ? R->Name : "NULL", KRMFuncType[Cmd], KRMAuthType[Auth],
       (AllowRetry == TRUE) ? "TRUE" : "FALSE");
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = -1;
  if (DataP != nullptr)
    *DataP = nullptr;
  if (R == nullptr || P == nullptr || Command == nullptr)
    return FAILURE;

  if (R->PtIndex > 0 && R->PtIndex <= KMAX_PAR && bmisset(&KPar[R->PtIndex].Flags, kpfDisablePartitionRM)) {
    KRMSetState(R, krmsCorrupt);
    return FAILURE;
  }

  const bool UseChecksum = (Auth == krmapCheckSum);
  // The record holds a 64 KiB key buffer: kept off the stack.
  auto SP = std::make_unique<ksocket_t>();
  ksocket_t *S = SP.get();
  KSUInitialize(S, P->HostName, P->Port, static_cast<long>(P->TimeoutInUSec), 0);

  char Why[KMAX_LINE] = "";
  if (KSUConnect(S, FALSE, Why) == FAILURE) {
    char Port[32];
    snprintf(Port, sizeof(Port), "%d", S->RemotePort);
    KLOGEVENT(KWM_SERVER_CONNECTION_FAILED, S->RemoteHost, Port, Why);
    const int Next = __KWikiNextServer(R);
    if (R->ActingMaster == 0 && R->P[1].HostName[0] != '\0') {
      char Note[KMAX_LINE];
      snprintf(Note, sizeof(Note),
               "attempting fallback to server '%s' - cannot connect to primary RM server at host '%s' - %s",
               R->P[1].HostName, R->P[0].HostName, Why);
      KMBAdd(&R->MB, Note, nullptr, kmbtNONE, 0, 0, nullptr);
    }
    if (Next != R->ActingMaster && AllowRetry == TRUE) {
      __KWikiFailedRetry(R, S, Next);
      R->ActingMaster = Next;
      return KWikiDoCommand(R, Cmd, &R->P[Next], FALSE, Auth, Command, DataP, DataSizeP, FALSE,
                            EMsg, SC);
    }
    KLOGEVENT(KWM_SERVER_CONNECTION_FAILED, S->RemoteHost, Port, "");
    KUStrCpy(EMsg, Why, KMAX_LINE);
    return FAILURE;
  }

  // Key and algorithm: the peer entry of this manager (private configuration), else the
  // scheduler's default key. The key is never logged.
  if (UseChecksum) {
    auto Key = std::make_unique<char[]>(KMAX_CSKEY + 1);
    KChecksumAlgoEnum Algo = kcsaNONE;
    kpsi_t *Peer = nullptr;
    if (KPeerFindKey(R->Name, FALSE, &Peer, Key.get(), KMAX_CSKEY + 1, &Algo) == FAILURE) {
      KUStrCpy(Key.get(), KSched.DefaultCSKey, KMAX_CSKEY + 1);
      Algo = kcsaNONE;
    }
    S->CSKey.Set(Key.get());
    memset(Key.get(), 0, KMAX_CSKEY + 1);
    S->CSAlgo = (Algo != kcsaNONE) ? Algo : kcsaDES;
  } else {
    S->CSKey.Clear();
    S->CSAlgo = KSched.DefaultCSAlgo;
  }

  std::string SendBuf(Command);
  S->SBuffer = SendBuf.data();
  S->SBufSize = static_cast<long>(SendBuf.size());
  S->SBIsDynamic = FALSE;
  char SendWhy[KMAX_LINE] = "";
  if (KSUSendData(S, static_cast<long>(P->TimeoutInUSec), UseChecksum ? 1 : 2, FALSE, nullptr,
                  SendWhy) == FAILURE) {
    S->SBuffer = nullptr;
    char Port[32];
    snprintf(Port, sizeof(Port), "%d", P->Port);
    KLOGEVENT(KWM_SEND_DATA_FAILED, "", P->HostName, Port);
    int Result = FAILURE;
    if (S->StatusCode == ksfConnRejected) {
      char RPort[32];
      snprintf(RPort, sizeof(RPort), "%d", S->RemotePort);
      KLOGEVENT(KWM_SEND_DATA_FAILED, "", S->RemoteHost, RPort);
      const int Next = __KWikiNextServer(R);
      if (Next != R->ActingMaster && AllowRetry == TRUE) {
        __KWikiFailedRetry(R, S, Next);
        R->ActingMaster = Next;
        KSUClose(S);
        S->CSKey.Clear();
        return KWikiDoCommand(R, Cmd, &R->P[Next], FALSE, Auth, Command, DataP, DataSizeP, FALSE,
                              EMsg, SC);
      }
      KLOGEVENT(KWM_SERVER_CONNECTION_FAILED, S->RemoteHost, RPort, "");
    }
    KUStrCpy(EMsg, SendWhy, KMAX_LINE);
    KSUClose(S);
    S->CSKey.Clear();
    return Result;
  }
  S->SBuffer = nullptr;

  if (R->State == krmsCorrupt) {
    KLOGEVENT(KWM_RM_INTERFACE_RECOVERED, R->Name);
    KRMSetState(R, krmsActive);
  }
  KLOGEVENT(KWM_COMMAND_SENT);
  KLOG(5, fWIKI, klTRACE2, "message sent: '%s'\n", Command);

  KStatusCodeEnum RSC = kscNoError;
  char RecvWhy[KMAX_LINE] = "";
  int RC = KSURecvData(S, static_cast<long>(P->TimeoutInUSec), UseChecksum ? TRUE : FALSE, &RSC,
                       RecvWhy);
  // A signed exchange accepts only a signed reply: the socket layer lets an unsigned one
  // through unauthenticated.
  if (RC == SUCCESS && UseChecksum && (S->RBuffer == nullptr || strncmp(S->RBuffer, "CK=", 3) != 0)) {
    RC = FAILURE;
    RSC = kscNoAuth;
    KUStrCpy(RecvWhy, "reply carries no checksum", sizeof(RecvWhy));
  }
  S->CSKey.Clear();
  if (RC == FAILURE) {
    if (RSC == kscNoAuth)
      KMBAdd(&R->MB, "RM communication not authorized - validate keys and restart", nullptr,
             kmbtNONE, 0, 0, nullptr);
    if (R->SubType == krmstSLURM) {
      char Port[32];
      snprintf(Port, sizeof(Port), "%d", P->Port);
      KLOGEVENT(KWM_RECEIVE_DATA_FAILED, "", P->HostName, Port);
    }
    KUStrCpy(EMsg, RecvWhy, KMAX_LINE);
    KSUFree(S);
    return FAILURE;
  }

  const std::string Reply(__KWikiReplyBody(S->RBuffer));
  KSUFree(S);
  KLOG(5, fWIKI, klTRACE2, "received message '%s' from wiki server\n", Reply);

  const char *Response = nullptr;
  size_t At = Reply.find("RSP=");
  if (At != std::string::npos) {
    Response = Reply.c_str() + At + 4;
  } else if ((At = Reply.find("RESPONSE=")) != std::string::npos) {
    Response = Reply.c_str() + At + 9;
  }

  const size_t SCAt = Reply.find("SC=");
  if (SCAt == std::string::npos) {
    KLOGEVENT(KWM_COMMAND_FAILED, Command, -1, (Response != nullptr) ? Response : "NONE");
    return FAILURE;
  }
  const long Status = strtol(Reply.c_str() + SCAt + 3, nullptr, 10);
  if (SC != nullptr)
    *SC = static_cast<int>(Status);
  if (Status < 0 || (R->SubType == krmstSLURM && Status != 0)) {
    KLOGEVENT(KWM_COMMAND_FAILED, Command, Status, (Response != nullptr) ? Response : "");
    if (EMsg != nullptr)
      KUStrCpy(EMsg, (Response != nullptr) ? Response : "", KMAX_LINE);
    return FAILURE;
  }

  if (DataP != nullptr)
    KUStrDup(DataP, Reply.c_str());
  if (DataSizeP != nullptr)
    *DataSizeP = static_cast<long>(Reply.size());
  return SUCCESS;
}

// One timed query exchange of the fetch; its time joins the scheduler's load figures.
static int __KWikiTimedQuery(krm_t *R, KRMFuncEnum F, const char *Request, kbool_t AllowRetry,
                             std::string &Reply, char *EMsg, int *Status)
{
  kpsi_t *P = &R->P[R->ActingMaster];
  KRMStartFunc(R, P, krmXGetData);
  char *Data = nullptr;
  long Size = 0;
  int RC = KWikiDoCommand(R, F, P, FALSE, R->AuthType, Request, &Data, &Size, AllowRetry, EMsg,
                          Status);
  long MS = 0;
  KRMEndFunc(R, P, krmXGetData, &MS);
  KSched.LoadEndTime[kschpRMLoad] += MS;
  KSched.LoadStartTime[kschpRMProcess] += MS;
  if (RC == SUCCESS && Data != nullptr)
    Reply.assign(Data, static_cast<size_t>(Size));
  KUFree(&Data);
  return RC;
}

int KWikiGetData(krm_t *R, kbool_t NonBlock, int Iteration, kbool_t *IsPending, char *EMsg,
                 KStatusCodeEnum *SC)
{
  KLOG(3, fWIKI, klTRACE1, "%s(%s,%s,%d,IsPending,EMsg,SC)\n", __func__,
       (R != nullptr) ? R->Name : "NULL", (NonBlock == TRUE) ? "TRUE" : "FALSE", Iteration);
  if (SC != nullptr)
    *SC = kscNoError;
  if (IsPending != nullptr)
    *IsPending = FALSE;
  if (R == nullptr)
    return FAILURE;

  std::lock_guard<std::recursive_mutex> Lock(R->QueryThreadInfo.mtx);
  const char *TypeName = KRMType[R->Type];

  char Request[KMAX_LINE];
  const bool NodesDelta = (R->DeltaGetNodesTime > 0);
  // The next delta asks from a second before this fetch began: a change made in the same
  // second as the fetch, after the peer answered, is then still reported.
  const long FetchBegan = KSched.Time - 1;
  snprintf(Request, sizeof(Request), "%s%s %s%ld:ALL", KCKeyword[kckCommand],
           KWMCommandList[kwcmdGetNodes], KCKeyword[kckArgs], R->DeltaGetNodesTime);
  std::string Nodes;
  int Status = 0;
  if (__KWikiTimedQuery(R, krmClusterQuery, Request, TRUE, Nodes, EMsg, &Status) == FAILURE) {
    KLOG(1, fWIKI, klALERT, "cannot query cluster info from %s RM\n", TypeName);
    return FAILURE;
  }
  if (bmisset(&R->Wiki.Flags, kslfNodeDeltaQuery))
    R->DeltaGetNodesTime = std::max(FetchBegan, 1L);
  KLOGEVENT(KWM_RECEIVED_NODELIST, TypeName);
  R->Wiki.ClusterInfoBuffer = std::move(Nodes);
  R->Wiki.ClusterReplyIsDelta = NodesDelta;

  if (R->Version <= 10399)
    R->DeltaGetJobsTime = 0;
  // A delta reply never says that a job went away: every so often (the job purge time, at
  // least five minutes) the whole workload is asked for, and only such a reply ends jobs the
  // peer no longer lists.
  long JobsSince = R->DeltaGetJobsTime;
  if (JobsSince > 0 &&
      KSched.Time - R->Wiki.LastFullJobsTime >= std::max(KSched.JobPurgeTime, 300L))
    JobsSince = 0;
  snprintf(Request, sizeof(Request), "%s%s %s%ld:ALL", KCKeyword[kckCommand],
           KWMCommandList[kwcmdGetJobs], KCKeyword[kckArgs], JobsSince);
  std::string Jobs;
  // The reply tells of the jobs as they were when it was asked for (KJobReportIsStale).
  const unsigned long ReadAt = KJobStampNow();
  if (__KWikiTimedQuery(R, krmWorkloadQuery, Request, FALSE, Jobs, EMsg, &Status) == FAILURE) {
    KLOG(1, fWIKI, klALERT, "cannot get workload info from %s RM\n", TypeName);
    R->WorkloadUpdateIteration = KSched.Iteration;
    return FAILURE;
  }
  KLOGEVENT(KWM_RECEIVED_WORKLOAD, TypeName, R->Name, static_cast<long>(Jobs.size()));
  if (bmisset(&R->Wiki.Flags, kslfJobDeltaQuery))
    R->DeltaGetJobsTime = std::max(FetchBegan, 1L);
  R->WorkloadUpdateIteration = KSched.Iteration;
  R->Wiki.WorkloadInfoBuffer = std::move(Jobs);
  R->Wiki.WorkloadReplyIsDelta = (JobsSince > 0);
  R->Wiki.WorkloadReadAt = ReadAt;
  if (JobsSince == 0)
    R->Wiki.LastFullJobsTime = KSched.Time;
  return SUCCESS;
}
