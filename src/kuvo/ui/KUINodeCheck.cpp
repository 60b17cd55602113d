// checknode, the thread-safe node query, node statistics and the partition entries
// (include/KUINode.h).
#include "KUINode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "KCache.h"
#include "KCred.h"
#include "KLog.h"
#include "KMB.h"
#include "KNode.h"
#include "KNodeCheck.h"
#include "KNodeDiag.h"
#include "KNodeProfile.h"
#include "KNodeTrans.h"
#include "KParDiag.h"
#include "KS3.h"
#include "KString.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUIAuthorize.h"
#include "KUISRequest.h"
#include "KUISchedOps.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KURE.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KUINodeReply.h"

namespace {

// The attributes of a "node" element of the thread-safe query, normal and verbose.
const KNodeAttrEnum KUINQ_NORMAL[] = {
    knaNodeID, knaArch, knaAvlClass, knaCfgClass, knaAvlGRes, knaCfgGRes, knaDedGRes, knaGMetric,
    knaAvlTime, knaEnableProfiling, knaFeatures, knaFlags, knaHVType, knaJobList,
    knaLastUpdateTime, knaLoad, knaMaxJob, knaMaxJobPerUser, knaMaxProcPerUser, knaMaxLoad,
    knaMaxProc, knaNetAddr, knaNodeIndex, knaNodeState, knaOldMessages, knaOperations, knaOS,
    knaOSList, knaOwner, knaPartition, knaPowerPolicy, knaPowerSelectState, knaPowerState,
    knaPriority, knaPrioF, knaProcSpeed, knaRack, knaRADisk, knaRAMem, knaRAProc, knaRASwap,
    knaRCDisk, knaRCMem, knaRCProc, knaRCSwap, knaRsvCount, knaResOvercommitFactor, knaResOvercommitThreshold,
    knaRMList, knaRsvList, knaSize, knaSlot, knaSpeed, knaSpeedW, knaStatATime,
    knaStatMTime, knaStatTTime, knaStatUTime, knaVariables, knaVMOSList, knaVarAttr, knaNONE};
const KNodeAttrEnum KUINQ_VERBOSE[] = {
    knaNodeID, knaACL, knaArch, knaAvlClass, knaCfgClass, knaAvlGRes, knaCfgGRes, knaCPUClock,
    knaDedGRes, knaGEvent, knaGMetric, knaAvlTime, knaEnableProfiling, knaFeatures, knaFlags,
    knaHVType, knaJobList, knaLastUpdateTime, knaLoad, knaLocation, knaMaxJob,
    knaMaxJobPerUser, knaMaxProcPerUser, knaMaxLoad, knaMaxProc, knaMessages, knaNetAddr,
    knaNodeIndex, knaNodeState, knaOldMessages, knaOperations, knaOS, knaOSList, knaOwner,
    knaPartition, knaPowerPolicy, knaPowerSelectState, knaPowerState, knaPriority, knaPrioF,
    knaProcSpeed, knaRack, knaRADisk, knaRAMem, knaRAProc, knaRASwap, knaRCDisk, knaRCMem,
    knaRCProc, knaRCSwap, knaRequestID, knaRsvCount, knaResOvercommitFactor, knaResOvercommitThreshold,
    knaRMList, knaRsvList, knaSize, knaSlot, knaSpeed, knaSpeedW, knaStatATime,
    knaStatMTime, knaStatTTime, knaStatUTime, knaTTL, knaVariables, knaVMOSList, knaVarAttr,
    knaNONE};

// Appends one constraint per comma-separated word of List (words equal to Skip left out).
void __AddConstraints(karray_t *CL, KNodeAttrEnum A, KCompEnum Cmp, const std::string &List,
                      const char *Skip)
{
  size_t Pos = 0;
  while (Pos <= List.size()) {
    size_t Comma = List.find(',', Pos);
    std::string W = List.substr(Pos, (Comma == std::string::npos) ? std::string::npos
                                                                  : Comma - Pos);
    Pos = (Comma == std::string::npos) ? List.size() + 1 : Comma + 1;
    if (W.empty() || (Skip != nullptr && W == Skip))
      continue;
    knodeconstraint_t NC;
    NC.AType = A;
    NC.ACmp = Cmp;
    KUStrCpy(NC.AVal[0], W.c_str(), sizeof(NC.AVal[0]));
    KUArrayListAppend(CL, &NC);
  }
}

} // namespace

int KTransNodeIndexCompLToH(const void *A, const void *B)
{
  const auto *NA = *static_cast<const ktransnode_t *const *>(A);
  const auto *NB = *static_cast<const ktransnode_t *const *>(B);
  return NA->Index - NB->Index;
}

int KUINodeCtlThreadSafe(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  (void)AuthBM;
  if (Auth == nullptr)
    Auth = "";
  // A pool thread never adds to the user table: the requestor's record is looked up under
  // the table's lock, else a temporary one stands in for the check.
  // A pool thread never adds to the user table: the requestor's record is looked up (under
  // the table's shared lock, inside KUserFind), else a temporary one stands in for the check.
  kgcred_t *U = nullptr;
  kgcred_t *Temp = nullptr;
  if (KUserFind(Auth, &U) == FAILURE || U == nullptr) {
    U = nullptr;
    if (KUserCreate(Auth, &Temp) == SUCCESS)
      U = Temp;
  }
  const kbool_t OK =
      KUICheckAuthorization(U, nullptr, nullptr, kxoNode, kcsDiagnose, 5, nullptr, nullptr, 0);
  if (Temp != nullptr) {
    kgcred_t *C = Temp;
    KCredDestroy(&C);
    Temp->~kgcred_t();
    KUFree(&Temp);
  }
  if (OK == FALSE) {
    std::string T;
    KStringAppendF(T, "ERROR:    user '%s' is not authorized to run command '%s'\n", Auth,
                   "kdiag");
    KUISAddData(S, T.c_str());
    return FAILURE;
  }

  karray_t CL{};
  KUArrayListCreate(&CL, sizeof(knodeconstraint_t), 4);
  std::string Op, Part, Flags;
  if (S->RDE != nullptr) {
    KXMLGetAttrKString(S->RDE, "op", nullptr, Op);
    __AddConstraints(&CL, knaNodeID, kcmpEQ2, Op, nullptr);
    char Name[KMAX_LINE];
    char Value[KMAX_LINE];
    int Tok = -1;
    while (KS3GetWhere(S->RDE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) ==
           SUCCESS) {
      if (KUGetIndexCI(Name, KNodeAttr, FALSE, 0) != knaNodeState)
        continue;
      knodeconstraint_t NC;
      NC.AType = knaNodeState;
      NC.ACmp = kcmpEQ;
      KUStrCpy(NC.AVal[0], Value, sizeof(NC.AVal[0]));
      KUArrayListAppend(&CL, &NC);
    }
    KXMLGetAttrKString(S->RDE, "partition", nullptr, Part);
    __AddConstraints(&CL, knaPartition, kcmpEQ2, Part, "ALL");
    KXMLGetAttrKString(S->RDE, "flags", nullptr, Flags);
  }
  kbitmap_t Modes;
  if (!Flags.empty())
    bmfromstring(Flags.c_str(), KClientMode, &Modes, nullptr);

  karray_t List{};
  KUArrayListCreate(&List, sizeof(ktransnode_t *), 64);
  kcachereadhold_t Hold(KCacheNodeLock);
  if (!Hold.Take()) {
    KUArrayListFree(&CL);
    KUArrayListFree(&List);
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  KCacheReadNodes(&List, (CL.NumItems > 0) ? &CL : nullptr);
  KUArrayListFree(&CL);
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    Hold.Release();
    KUArrayListFree(&List);
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  if (List.NumItems > 1)
    qsort(List.Array, static_cast<size_t>(List.NumItems), sizeof(ktransnode_t *),
          KTransNodeIndexCompLToH);
  const KNodeAttrEnum *AList = (bmisset(&Modes, kcmVerbose) == TRUE) ? KUINQ_VERBOSE
                                                                      : KUINQ_NORMAL;
  for (int I = 0; I < List.NumItems; I++) {
    const ktransnode_t *T = *static_cast<ktransnode_t **>(KUArrayListGet(&List, I));
    kxml_t *E = nullptr;
    if (KNodeTransitionToXML(T, AList, &E) == SUCCESS && E != nullptr)
      KXMLAddE(S->SDE, E);
  }
  Hold.Release();
  KUArrayListFree(&List);
  return SUCCESS;
}

int KUICheckNode(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  (void)AuthBM;
  if (Auth == nullptr)
    Auth = "";
  KLOG(3, fUI, klTRACE1, "%s(S,CFlags,%s)\n", __func__, Auth);
  std::string Exp;
  kbitmap_t Flags;
  if (S->RDE != nullptr) {
    char Name[KMAX_LINE];
    std::string Value(KMAX_LINE, '\0');
    int Tok = -1;
    while (KS3GetWhere(S->RDE, nullptr, &Tok, Name, sizeof(Name), Value.data(), KMAX_LINE) ==
           SUCCESS)
      if (strcmp(Name, "NODEID") == 0)
        Exp = Value.c_str();
    std::string FT;
    if (KXMLGetAttrKString(S->RDE, "flags", nullptr, FT) == SUCCESS && !FT.empty())
      bmfromstring(FT.c_str(), KClientMode, &Flags, nullptr);
  }
  kgcred_t *U = nullptr;
  if (KUserAdd(Auth, &U) == FAILURE || U == nullptr) {
    KUISAddData(S, "ERROR:    cannot authenticate user\n");
    return FAILURE;
  }
  char EMsg[KMAX_LINE] = "";
  if (KUICheckAuthorization(U, nullptr, nullptr, kxoNode, kcsCheckNode, 3, nullptr, EMsg,
                            sizeof(EMsg)) == FALSE) {
    KUISAddData(S, "ERROR:    user is not authorized to run checknode\n");
    return FAILURE;
  }
  const bool XML = bmisset(&Flags, kcmXML) == TRUE;
  if (XML && S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  if (Exp.empty()) {
    KUISAddData(S, "ERROR:   no node expression received\n");
    return FAILURE;
  }

  karray_t List{};
  KUArrayListCreate(&List, sizeof(knode_t *), 16);
  struct listguard_t {
    karray_t *L;
    ~listguard_t() { KUArrayListFree(L); }
  } Guard{&List};
  knode_t *N = nullptr;
  if (strcasecmp(Exp.c_str(), "global") == 0 && KSched.GN != nullptr) {
    N = KSched.GN;
    KUArrayListAppend(&List, &N);
  } else if (strcasecmp(Exp.c_str(), "default") == 0 && KSched.DefaultN != nullptr) {
    N = KSched.DefaultN;
    KUArrayListAppend(&List, &N);
  } else if (strcasecmp(Exp.c_str(), "ALL") == 0) {
    char Msg[KMAX_LINE] = "";
    if (KUREToList("ALL", kxoNode, nullptr, &List, FALSE, Msg, sizeof(Msg)) == FAILURE) {
      std::string T;
      KStringAppendF(T, "ERROR:    invalid node expression received '%s' : %s\n", Exp.c_str(),
                     Msg);
      KUISAddData(S, T.c_str());
      return FAILURE;
    }
  } else if (KNodeFind(Exp.c_str(), &N) == SUCCESS && N != nullptr && N != KSched.DefaultN) {
    KUArrayListAppend(&List, &N);
  } else {
    std::string T;
    KStringAppendF(T, "ERROR:    cannot locate node '%s'\n", Exp.c_str());
    KUISAddData(S, T.c_str());
    return FAILURE;
  }

  // The XML reply of every node is gathered as text and becomes the data element once
  // (a tree only when the element already holds something).
  const bool XMLText = XML && KUIReplyDataTakesText(S);
  std::string Text;
  for (int I = 0; I < List.NumItems; I++) {
    N = *static_cast<knode_t **>(KUArrayListGet(&List, I));
    if (XMLText) {
      KUINodeDiagnoseXMLText(Auth, nullptr, kxoNONE, nullptr, nullptr, nullptr, N->Name, &Flags,
                             Text);
      continue;
    }
    if (XML) {
      KUINodeDiagnose(Auth, nullptr, kxoNONE, nullptr, &S->SDE, nullptr, nullptr, nullptr,
                      N->Name, &Flags);
      continue;
    }
    KCheckNode(N, &Flags, &Text);
    if (N != KSched.DefaultN) {
      KNodeShowReservations(N, &Text);
      KNodeDiagnoseState(N, &Text);
      KNodeDiagnoseRsv(N, &Text);
      if (N->T != nullptr)
        KTrigDirDiagnose(nullptr, nullptr, nullptr, &Text, kfmHuman, &Flags, N->T, kAdd);
    }
    if (bmisset(&Flags, kcmVerbose) == TRUE && N->MB != nullptr) {
      std::string Buf(KMAX_BUFFER, '\0');
      KMBPrintMessages(nullptr, kfmHuman, TRUE, -1, Buf.data(), KMAX_BUFFER);
      size_t Used = strlen(Buf.c_str());
      if (Used < KMAX_BUFFER)
        KMBPrintMessages(N->MB, kfmHuman, TRUE, -1, Buf.data() + Used,
                         static_cast<int>(KMAX_BUFFER - Used));
      Text += Buf.c_str();
    }
  }
  if (XMLText && KUIReplySetDataText(S, Text) == FAILURE) {
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  if (!XML)
    KUISAddData(S, Text.c_str());
  return SUCCESS;
}

int KUINodeStatsToXML(const char *NodeExp, long STime, long ETime, char *EMsg, kxml_t **EP)
{
  if (EP == nullptr || EMsg == nullptr)
    return FAILURE;
  EMsg[0] = '\0';
  *EP = nullptr;
  karray_t List{};
  KUArrayListCreate(&List, sizeof(knode_t *), 16);
  struct listguard_t {
    karray_t *L;
    ~listguard_t() { KUArrayListFree(L); }
  } Guard{&List};
  char Reason[KMAX_LINE] = "";
  if (NodeExp == nullptr || NodeExp[0] == '\0' ||
      KUREToList(NodeExp, kxoNode, nullptr, &List, FALSE, Reason, sizeof(Reason)) == FAILURE) {
    snprintf(EMsg, KMAX_LINE, "ERROR:    invalid node expression received '%s' : %s\n",
             (NodeExp != nullptr) ? NodeExp : "", Reason);
    return FAILURE;
  }
  if (STime == -1 || ETime == -1) {
    long DayStart = 0;
    KUGetPeriodRange(KSched.Time, 0, kpDay, &DayStart, nullptr, nullptr);
    STime = DayStart;
  }
  if (ETime == -1) {
    ETime = static_cast<long>(KStat.P.IStatEnd) - 1;
    if (ETime > KSched.Time)
      ETime = KSched.Time;
  } else if (ETime > KSched.Time) {
    ETime = KSched.Time;
  }
  if (ETime < STime)
    return FAILURE;
  kxml_t *DE = nullptr;
  if (KXMLCreateE(&DE, "Data") == FAILURE)
    return FAILURE;
  KNodeAttrEnum AList[] = {knaRCMem, knaRCProc, knaNONE};
  for (int I = 0; I < List.NumItems; I++) {
    knode_t *N = *static_cast<knode_t **>(KUArrayListGet(&List, I));
    KNodeProfileToXML(nullptr, N, nullptr, AList, STime, ETime, -1, DE, true);
  }
  *EP = DE;
  return SUCCESS;
}

int KUIParDiagnose(char *Buffer, kxml_t **RE, std::string *String, const char *PartitionName,
                   kbitmap_t *IFlags, KFormatModeEnum DFormat)
{
  (void)Buffer;
  KLOG(3, fUI, klTRACE1, "%s(Buffer,RE,String,%s,IFlags,%d)\n", __func__,
       (PartitionName != nullptr) ? PartitionName : "NULL", static_cast<int>(DFormat));
  if (DFormat != kfmXML)
    return KParShow(PartitionName, nullptr, String, DFormat, IFlags, true);
  kxml_t *DE = nullptr;
  if (KXMLCreateE(&DE, "Data") == FAILURE)
    return FAILURE;
  int RC = KParShow(PartitionName, DE, nullptr, kfmXML, IFlags, true);
  if (String != nullptr) {
    KXMLToKString(DE, *String, nullptr, TRUE, FALSE);
    KXMLDestroyE(&DE);
  } else if (RE != nullptr) {
    *RE = DE;
  } else {
    KXMLDestroyE(&DE);
  }
  return RC;
}

int KUIParShowStats(const char *Auth, kpar_t *P, char *SBuffer, long SBufSize)
{
  if (SBuffer == nullptr || SBufSize <= 0)
    return FAILURE;
  kgcred_t *U = nullptr;
  if (Auth == nullptr || KUserFind(Auth, &U) == FAILURE || U == nullptr)
    return FAILURE;
  const int Size = (SBufSize > KMAX_BUFFER) ? KMAX_BUFFER : static_cast<int>(SBufSize);
  if (KUICheckAuthorization(U, nullptr, P, kxoPar, kcsStatShow, 5, nullptr, SBuffer, Size) ==
      FALSE)
    return FAILURE;
  // No partition statistics are produced; the caller is told so plainly.
  snprintf(SBuffer, static_cast<size_t>(Size),
           "internal error - cannot generate requested partition statistics\n");
  return FAILURE;
}
