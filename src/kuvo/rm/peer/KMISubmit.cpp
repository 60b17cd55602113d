// The peer-scheduler driver: migrating a job to a peer, judging the peer's answer, and
// asking a peer for a start estimate.
#include "KMI.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "KACL.h"
#include "KJobFind.h"
#include "KJobOrder.h"
#include "KJobPBS.h"
#include "KJobProlog.h"
#include "KLog.h"
#include "KMB.h"
#include "KWiki.h" // KWikiJobSubmit
#include "KMessages.h"
#include "KRM.h"
#include "KS3.h"
#include "KS3JobXML.h"
#include "KSU.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The first token of a submission reply: up to ":", "|" or a new line, at most 63 characters.
static void __KMFirstToken(const char *Reply, char *JobID)
{
  // A reply such as "peer.12:queued" yields "peer.12". A reply that starts with a delimiter yields
  // an empty string, which the late-reply handler tests for before it touches the job's id. A
  // longer token is cut without notice.
  const size_t Len = strcspn(Reply, ":|\n");
  const size_t N = (Len < KMAX_NAME - 1) ? Len : KMAX_NAME - 1;
  memcpy(JobID, Reply, N);
  JobID[N] = '\0';
}

// Judges the answer left in S by its status code. A refusal is not reported through the return
// value, which is FAILURE just for null arguments: it shows in the job itself, as a message, a
// return to idle and a closed partition. It reads S, so callers run it before they free the
// socket.
int __KMJobSubmitPostLoad(const ksocket_t *S, void *RP, void *JP, void *, void *)
{
  krm_t *R = static_cast<krm_t *>(RP);
  kjob_t *J = static_cast<kjob_t *>(JP);
  if (S == nullptr || R == nullptr || J == nullptr)
    return FAILURE;
  const long Status = S->StatusCode;
  if (Status <= 100)
    return SUCCESS;
  // Format stays null for a code outside these four. Such a code leaves the job where it is and at
  // most records the peer's own text, while the four listed ones send the job back.
  const char *Format = nullptr;
  switch (Status) {
  case ksfEGSInternal: Format = "general failure migrating job to RM %s"; break;
  case ksfEBadRequestor: Format = "scheduler not authorized to stage job to RM %s"; break;
  case ksfEGSMapping: Format = "invalid user or file mapping for RM %s"; break;
  case ksfEGServerBus: Format = "cannot translate job for use on RM %s"; break;
  default: break;
  }
  char Msg[KMAX_LINE];
  if (Format == nullptr) {
    if (S->RDE != nullptr) {
      snprintf(Msg, sizeof(Msg), "message from %s: %s", R->Name,
               (S->RDE->Val != nullptr) ? S->RDE->Val : "");
      KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtNONE, 0, 0, nullptr);
    }
    return SUCCESS;
  }
  // Each format above holds exactly one %s, filled with the name of R. A new one must keep to
  // that, since the string is used as the format itself.
  snprintf(Msg, sizeof(Msg), Format, R->Name);
  KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtNONE, 0, 0, nullptr);
  // The job goes back to idle first, then loses access to the partition of R, so that it is not
  // placed there again. The index is checked before it reaches KPar, as R may have no partition.
  KJobToIdle(J, TRUE, TRUE, TRUE);
  if (R->PtIndex >= 0 && R->PtIndex <= KMAX_PAR)
    KJobDisableParAccess(J, &KPar[R->PtIndex]);
  return SUCCESS;
}

// Releases the name that KMJobSubmit duplicated for a pending transaction. KUFree wants the
// address of a typed pointer, hence the local variable.
void __KMFreeJobName(void *JobName)
{
  char *Name = static_cast<char *>(JobName);
  KUFree(&Name);
}

// Handles a reply that comes after KMJobSubmit has returned. The transaction carries the job's
// name and not its pointer, because the job may be gone by then; a name that is no longer found is
// no error and still gives SUCCESS.
int __KMJobSubmitPostLoadByJobName(ksocket_t *S, void *R, void *JobName, void *, void *)
{
  const char *Name = static_cast<const char *>(JobName);
  if (S == nullptr || R == nullptr || Name == nullptr)
    return FAILURE;
  kjob_t *J = nullptr;
  if (KJobFind(Name, &J, kjsmExtended) == SUCCESS && J != nullptr) {
    __KMJobSubmitPostLoad(S, R, J, nullptr, nullptr);
    // The peer's id arrives with the late reply; it becomes the job's id there.
    if (S->StatusCode <= 100 && S->RPtr != nullptr && S->RPtr[0] != '\0' &&
        strstr(S->RPtr, "ERROR") == nullptr && strstr(S->RPtr, "PENDING") == nullptr) {
      char ID[KMAX_NAME];
      __KMFirstToken(S->RPtr, ID);
      if (ID[0] != '\0')
        KJobSetText(J, J->DRMJID, ID);
    }
  }
  return SUCCESS;
}

// Writes the job element of J for R into *JE: a co-allocated PBS script asks for the tasks
// of R's requirement, and a just-in-time migration carries no earliest start.
static int __KMJobXML(kjob_t *J, krm_t *R, const kbitmap_t *Flags, kxml_t **JE)
{
  // Copy holds the edited script by value, so the job's own text can be taken away from the job
  // further down without affecting it.
  std::string Copy;
  const char *OwnScript = J->RMSubmitString;
  char *Kept = nullptr; // the job's own script while the co-allocated one stands in
  const bool CoAlloc = bmisset(&J->Flags, kjfCoAlloc) && OwnScript != nullptr &&
                       J->RMSubmitType > krmtNONE && bmisset(&R->Languages, J->RMSubmitType);
  if (CoAlloc) {
    Copy.assign(OwnScript);
    // The first requirement that belongs to R decides the task count, and the loop ends there. A
    // script in another language than PBS goes out unchanged.
    for (int I = 0; I < 32 && I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
      if (J->Req[I]->RMIndex != R->Index)
        continue;
      if (J->RMSubmitType == krmtPBS) {
        // Growable: the directive may be longer than what it replaces.
        std::string Buf = Copy;
        // The added zero bytes give the PBS calls room to work in place. Copying back through
        // c_str() later stops at the first zero byte, so the padding does not reach the script.
        Buf.resize(Copy.size() + 1 + 64 + 1024, '\0');
        char Val[KMAX_LINE] = "";
        KJobPBSExtractArg("-l", "nodes", Buf.data(), Val, sizeof(Val), TRUE);
        char Nodes[64];
        // A requirement with a TaskCount of 4 becomes "nodes=4", whatever the whole job asks for
        // across its other managers.
        snprintf(Nodes, sizeof(Nodes), "nodes=%d", J->Req[I]->TaskCount);
        std::string Out(Buf.size() + 128, '\0');
        if (KJobPBSInsertArg("-l", Nodes, Buf.data(), Out.data(), static_cast<int>(Out.size())) ==
            SUCCESS)
          Copy.assign(Out.c_str());
        else
          Copy.assign(Buf.c_str());
      }
      break;
    }
    Kept = KJobTakeText(J, J->RMSubmitString);
    KJobSetText(J, J->RMSubmitString, Copy.c_str());
  }
  // With the clock at 1000 and SMinTime at 1500, a just-in-time migration sends 0 and the job has
  // 1500 again afterwards. The value is restored before RC is returned, so a failed build does not
  // lose it either.
  const unsigned long SMin = J->SMinTime;
  if (KSched.JobMigratePolicy == kjmpJustInTime && static_cast<long>(J->SMinTime) > KSched.Time)
    J->SMinTime = 0;
  const int RC = KS3JobToXML(J, JE, R, TRUE, Flags, nullptr, nullptr);
  J->SMinTime = SMin;
  if (Kept != nullptr)
    KJobPutText(J, J->RMSubmitString, Kept);
  return RC;
}

// Runs in three stages: build the request text, send it under the lock of R, then judge the reply.
// SUCCESS with an empty JobID means the peer answered "PENDING" and the id is still to come.
int KMJobSubmit(const char *JobSpec, krm_t *R, kjob_t **JP, kbitmap_t *FlagBM, char *JobID,
                char *EMsg, KStatusCodeEnum *SC)
{
  char LocalMsg[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = LocalMsg;
  EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (JobID != nullptr)
    JobID[0] = '\0';
  // The caller's flags are copied, so adding kjsufSyncJobID below does not change them.
  kbitmap_t Flags;
  if (FlagBM != nullptr)
    Flags = *FlagBM;
  if (R == nullptr || JP == nullptr || *JP == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    KUStrCpy(EMsg, (R == nullptr) ? "internal error - invalid parameters"
                                  : "internal error - invalid job", KMAX_LINE);
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  kjob_t *J = *JP;
  // Interactive jobs leave here for the wiki interface, before the check for a script or command
  // that applies to the peer path.
  if (bmisset(&J->Flags, kjfInteractive))
    return KWikiJobSubmit(JobSpec, R, JP, FlagBM, JobID, EMsg, SC);
  if ((J->RMSubmitString == nullptr || J->RMSubmitString[0] == '\0') &&
      (J->Env.Cmd == nullptr || J->Env.Cmd[0] == '\0')) {
    KUStrCpy(EMsg, "internal error - cannot locate a valid job script", KMAX_LINE);
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE) {
    KLOG(3, fRM, klALERT, "cannot create request XML in %s\n", "KMJobSubmit");
    KUStrCpy(EMsg, "internal error - no memory", KMAX_LINE);
    if (SC != nullptr)
      *SC = kscNoMemory;
    return FAILURE;
  }
  KS3SetObject(RE, KXO[kxoJob]);
  KXMLSetAttr(RE, "action", KJobCtlCmds[kjcmSubmit], kdfString);
  if (R->SyncJobID)
    bmset(&Flags, kjsufSyncJobID);
  kxml_t *JE = nullptr;
  if (__KMJobXML(J, R, &Flags, &JE) == FAILURE || JE == nullptr) {
    KXMLDestroyE(&RE);
    KUStrCpy(EMsg, "internal error - cannot create job XML", KMAX_LINE);
    if (SC != nullptr)
      *SC = kscNoMemory;
    return FAILURE;
  }
  KXMLAddE(RE, JE);
  std::string Request;
  const int XRC = KXMLToKString(RE, Request, nullptr, TRUE, FALSE);
  // The tree is destroyed before the result is checked, which covers both outcomes. JE was added
  // to RE and needs no release of its own.
  KXMLDestroyE(&RE);
  if (XRC == FAILURE) {
    KLOG(3, fRM, klALERT, "job cmdfile too large in %s\n", "KMJobSubmit");
    KUStrCpy(EMsg, "internal error - job cmdfile too large", KMAX_LINE);
    if (SC != nullptr)
      *SC = kscNoMemory;
    return FAILURE;
  }

  kpsi_t *P = &R->P[R->ActingMaster];
  // Held until return, because the reply is read from P->S after the command and P->S is freed at
  // the end. Another command on R in between could replace it.
  std::lock_guard<std::recursive_mutex> L(R->QueryThreadInfo.mtx);
  char Response[KMAX_LINE] = "";
  KStatusCodeEnum RSC = kscNoError;
  if (__KMDoCommand(R, P, kcsKJobCtl, Request.c_str(), Response, sizeof(Response), EMsg, &RSC) ==
      FAILURE) {
    KLOGEVENT(KWM_JOB_MIGRATION_FAILED, R->Name);
    if (P->S != nullptr)
      __KMJobSubmitPostLoad(P->S, R, J, nullptr, nullptr);
    KSUFree(P->S);
    if (SC != nullptr)
      *SC = RSC;
    return FAILURE;
  }
  // The exchange itself worked, but the text of the reply can still carry a refusal. This test
  // comes before the one for "PENDING", so a reply with both words counts as failed.
  if (strstr(Response, "ERROR") != nullptr) {
    KLOGEVENT(KWM_JOB_MIGRATION_FAILED, Response);
    // The message is cut at "PENDING": "ERROR no queue PENDING 7" is passed on as "ERROR no queue
    // ".
    std::string Why(Response);
    const size_t Pending = Why.find("PENDING");
    if (Pending != std::string::npos)
      Why.resize(Pending);
    KUStrCpy(EMsg, Why.c_str(), KMAX_LINE);
    if (P->S != nullptr)
      __KMJobSubmitPostLoad(P->S, R, J, nullptr, nullptr);
    KSUFree(P->S);
    if (SC != nullptr && *SC == kscNoError)
      *SC = kscRemoteFailure;
    return FAILURE;
  }
  const bool Pending = strstr(Response, "PENDING") != nullptr;
  if (Pending) {
    // The transaction gets its own copy of the name along with the function that frees it. If it
    // cannot be registered, the copy is released here.
    char *Name = nullptr;
    KUStrDup(&Name, J->Name);
    if (__KMAddPendingTransaction(R, P, Name, __KMJobSubmitPostLoadByJobName,
                                  __KMFreeJobName) == FAILURE)
      KUFree(&Name);
  }
  if (JobID != nullptr && !Pending)
    __KMFirstToken(Response, JobID);
  KLOGEVENT(KWM_JOB_ACTION_SUCCESSFUL, J->Name, "migrated to remote peer");
  KSUFree(P->S);
  return SUCCESS;
}

// On success the caller owns *REP and must destroy it; on failure *REP is null, provided REP was
// given. EMsg is cleared but gets no text.
int KMJobQueryCreateRequest(kjob_t *J, krm_t *R, KResAvailQueryMethodEnum RAQMethod,
                            kxml_t **REP, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || R == nullptr || REP == nullptr)
    return FAILURE;
  *REP = nullptr;
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE)
    return FAILURE;
  KS3SetObject(RE, KXO[kxoSched]);
  KXMLSetAttr(RE, "flags", "XML", kdfString);
  KXMLSetAttr(RE, "action", "squery", kdfString);
  KXMLSetAttr(RE, "args", "job", kdfString);
  KXMLSetAttr(RE, "op", "starttime", kdfString);
  kxml_t *JE = nullptr;
  kxml_t *WE = nullptr;
  // JE is not attached to RE until the end, so a failure here has to destroy the two separately.
  if (KS3JobToXML(J, &JE, R, TRUE, nullptr, nullptr, nullptr) == FAILURE ||
      KS3AddWhere(RE, "job", "", &WE) == FAILURE || WE == nullptr) {
    KXMLDestroyE(&JE);
    KXMLDestroyE(&RE);
    return FAILURE;
  }
  // A method outside the table's range falls back to kraqmNONE, which keeps the index below valid.
  const int M = (RAQMethod > kraqmNONE && RAQMethod < kraqmLAST) ? RAQMethod : kraqmNONE;
  KXMLSetAttr(WE, "flags", KResAvailQueryMethod[M], kdfString);
  KXMLAddE(WE, JE);
  *REP = RE;
  return SUCCESS;
}

int KMJobQuery(krm_t *R, kjob_t *J, const char *IData, kxml_t **OE, char *EMsg,
               KStatusCodeEnum *SC)
{
  char LocalMsg[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = LocalMsg;
  EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (OE != nullptr)
    *OE = nullptr;
  if (J == nullptr || R == nullptr)
    return FAILURE;
  // No IData means kraqmNONE, an unknown name means kraqmLocal, and a name found in the table, in
  // whatever case, selects its entry.
  KResAvailQueryMethodEnum Method = kraqmNONE;
  if (IData != nullptr) {
    Method = kraqmLocal;
    for (int I = 1; KResAvailQueryMethod[I] != nullptr; I++)
      if (strcasecmp(KResAvailQueryMethod[I], IData) == 0)
        Method = static_cast<KResAvailQueryMethodEnum>(I);
  }
  kxml_t *RE = nullptr;
  if (KMJobQueryCreateRequest(J, R, Method, &RE, EMsg) == FAILURE)
    return FAILURE;
  std::string Request;
  const int XRC = KXMLToKString(RE, Request, nullptr, TRUE, FALSE);
  KXMLDestroyE(&RE);
  // A request of 65535 bytes is still sent, one of 65536 is refused before the lock is taken.
  if (XRC == FAILURE || Request.size() >= 65536)
    return FAILURE;

  kpsi_t *P = &R->P[R->ActingMaster];
  std::lock_guard<std::recursive_mutex> L(R->QueryThreadInfo.mtx);
  KStatusCodeEnum RSC = kscNoError;
  int RC = FAILURE;
  // No response buffer is passed, since the answer is the XML in P->S->RDE. SUCCESS also requires
  // a job element in it.
  if (__KMDoCommand(R, P, kcsKSchedCtl, Request.c_str(), nullptr, 0, EMsg, &RSC) == SUCCESS) {
    kxml_t *CE = nullptr;
    if (P->S != nullptr && P->S->RDE != nullptr &&
        KXMLGetChildCI(P->S->RDE, "job", nullptr, &CE) == SUCCESS && CE != nullptr) {
      // The caller gets a duplicate that it owns, because CE is part of the reply held by the
      // socket, which is freed before return.
      if (OE != nullptr)
        KXMLDupE(CE, OE);
      RC = SUCCESS;
    }
  } else {
    if (SC != nullptr)
      *SC = RSC;
    // Here this code marks the whole manager corrupt, whereas on a submission it just sends the
    // one job back.
    if (P->S != nullptr && P->S->StatusCode == ksfEGServerBus) {
      KRMSetState(R, krmsCorrupt);
      R->StateMTime = 0;
    }
  }
  KSUFree(P->S);
  return RC;
}

// Takes a list ended by a null pointer and reads at most 4096 entries. It stops at the first
// failure, and the entries added before that stay in the ACL.
int __KMAppendAuthListToACL(char **AuthList, KAttrEnum AuthType, kacl_t **ACL)
{
  if (AuthList == nullptr || ACL == nullptr)
    return FAILURE;
  for (int I = 0; I < 4096 && AuthList[I] != nullptr; I++) {
    if (KACLSet(ACL, AuthType, AuthList[I], kcmpNONE, knmNeutralAffinity, nullptr, FALSE) ==
        FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}

// Turns client names into this server's manager names. With a peer named "p1" whose ClientName is
// "alpha", "alpha:4,beta:2" becomes "p1:4" if no peer answers to "beta". Names without a match are
// dropped and the result is still SUCCESS.
int __KMConvertNLToPeers(const char *origList, char *newList, int newListSize)
{
  if (origList == nullptr || newList == nullptr || newListSize <= 0)
    return FAILURE;
  newList[0] = '\0';
  std::string Out;
  std::string List(origList);
  size_t Pos = 0;
  // For "a:1,b:2", of length 7, Pos goes 0, 4, 8 and the loop ends. An empty list makes one pass
  // and adds nothing.
  while (Pos <= List.size()) {
    size_t End = List.find(',', Pos);
    if (End == std::string::npos)
      End = List.size();
    const std::string Pair = List.substr(Pos, End - Pos);
    Pos = End + 1;
    const size_t Colon = Pair.find(':');
    if (Colon == std::string::npos || Colon + 1 >= Pair.size())
      continue;
    const std::string Name = Pair.substr(0, Colon);
    const std::string Count = Pair.substr(Colon + 1);
    for (krm_t &RM : KRM) {
      if (RM.Name[0] == '\0')
        break;
      if (RM.Type != krmtKuvo || KRMIsReal(&RM) == FALSE || Name != RM.ClientName)
        continue;
      std::string Item = std::string(RM.Name) + ":" + Count;
      // The extra 1 allows for a comma. With a size of 10, "p1:4" fits (0+4+1), but a second item
      // of 4 (4+4+1=9) is the last that would. An item too long is skipped, and later shorter ones
      // are still tried.
      if (Out.size() + Item.size() + 1 >= static_cast<size_t>(newListSize))
        break;
      if (!Out.empty())
        Out += ",";
      Out += Item;
      break;
    }
  }
  KUStrCpy(newList, Out.c_str(), newListSize);
  return SUCCESS;
}
