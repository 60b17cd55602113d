// The XML form of a resource manager and its checkpoint record.
#include "KRMCP.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KPSI.h"
#include "KRM.h"
#include "KRMAttr.h"
#include "KUMem.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// What the element shows by default; PASSWORD and the checksum key are never among it.
static const KRMAttrEnum __KRMCPDisplayList[] = {
  krmaAuthType,      krmaAuthAList,     krmaAuthCList,      krmaAuthGList,
  krmaAuthQList,     krmaAuthUList,     krmaCheckpointSig,  krmaCheckpointTimeout,
  krmaClusterQueryURL, krmaConfigFile,  krmaCredCtlURL,     krmaCSAlgo,
  krmaDataRM,        krmaDefStageInTime, krmaEPort,         krmaFlags,
  krmaHost,          krmaJobCount,      krmaJobCounter,     krmaJobStartCount,
  krmaLocalDiskFS,   krmaMinETime,      krmaName,           krmaNC,
  krmaNMPort,        krmaNMServer,      krmaNodeFailureRsvProfile, krmaNodeList,
  krmaOMap,          krmaPartition,     krmaPort,           krmaProcs,
  krmaProfile,       krmaResourceType,  krmaSocketProtocol, krmaState,
  krmaStats,         krmaSubmitCmd,     krmaSuspendSig,     krmaTargetUsage,
  krmaTimeout,       krmaType,          krmaUpdateTime,     krmaVersion,
  krmaVMOwnerRM,     krmaWireProtocol,  krmaWorkloadQueryURL, krmaNONE,
};

// The checkpoint keeps the job-id counter alone.
static const KRMAttrEnum __KRMCPList[] = {krmaJobCounter, krmaNONE};

int KRMToXML(krm_t *R, kxml_t **EP, const KRMAttrEnum *AList)
{
  if (R == nullptr || EP == nullptr)
    return FAILURE;
  if (*EP == nullptr && KXMLCreateE(EP, KXO[kxoRM]) == FAILURE)
    return FAILURE;
  kxml_t *E = *EP;
  std::unique_ptr<char[]> Buf(new char[KMAX_BUFFER]);
  for (const KRMAttrEnum *A = (AList != nullptr) ? AList : __KRMCPDisplayList; *A != krmaNONE;
       A++) {
    // Keys are secrets: no list may carry them out.
    if (*A == krmaPassword || *A == krmaCSKey)
      continue;
    if (KRMAToString(R, *A, Buf.get(), KMAX_BUFFER) == SUCCESS)
      KXMLSetAttr(E, KRMAttr[*A], Buf.get(), kdfString);
  }

  const bool Resource = bmisset(&R->RTypes, krmrtLicense) || bmisset(&R->RTypes, krmrtNetwork) ||
                        bmisset(&R->RTypes, krmrtProvisioning) ||
                        bmisset(&R->RTypes, krmrtStorage);
  for (kpsi_t &P : R->P) {
    bool Write = (R->Type != krmtKWS && Resource) ? (P.RespTotalCount[0] > 0)
                                                  : (P.Type != kpstNONE);
    if (!Write)
      continue;
    kxml_t *C = nullptr;
    if (KXMLCreateE(&C, "psi") == FAILURE)
      continue;
    KPSIToXML(&P, C);
    KXMLAddE(E, C);
  }
  return SUCCESS;
}

int KRMFromXML(krm_t *R, const kxml_t *E)
{
  if (R == nullptr || E == nullptr)
    return FAILURE;
  for (int I = 0; I < E->ACount; I++) {
    int A = KUGetIndex(E->AName[I], KRMAttr, FALSE, krmaNONE);
    if (A == krmaNONE || A == krmaPassword || A == krmaCSKey)
      continue;
    const char *V = (E->AVal[I] != nullptr) ? E->AVal[I] : "";
    KRMSetAttr(R, static_cast<KRMAttrEnum>(A), (void **)V, kdfString, kSet);
  }
  int CTok = -1, PIndex = 0;
  kxml_t *C = nullptr;
  // The record has two interfaces; further "psi" children are ignored.
  while (PIndex < 2 && KXMLGetChild(E, "psi", &CTok, &C) == SUCCESS) {
    kpsi_t &P = R->P[PIndex++];
    if (P.Type == kpstNONE)
      P.Type = kpstQM;
    KPSIFromXML(&P, C);
  }
  return SUCCESS;
}

int KRMStoreCP(const krm_t *R, std::string &Out)
{
  Out.clear();
  if (R == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  // The renderer fills derived values in passing; the checkpoint changes nothing it reads.
  if (KRMToXML(const_cast<krm_t *>(R), &E, __KRMCPList) == FAILURE)
    return FAILURE;
  int Rc = KXMLToKString(E, Out, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  return Rc;
}

int KRMLoadCP(krm_t *R, const char *Line)
{
  if (Line == nullptr || Line[0] == '\0')
    return FAILURE;
  char Type[KMAX_NAME + 1] = "", Name[KMAX_NAME + 1] = "", Time[32] = "";
  int64_t CPTime = 0;
  if (sscanf(Line, "%64s %64s %31s", Type, Name, Time) != 3 ||
      KUParseInt64(Time, 10, LONG_MIN, LONG_MAX, &CPTime, nullptr, nullptr) != kunOK) {
    KLOGEVENT(KWM_INVALID_XML_RM, Name);
    return FAILURE;
  }
  long Age = 0;
  if (__builtin_sub_overflow(KSched.Time, static_cast<long>(CPTime), &Age))
    Age = (CPTime < 0) ? LONG_MAX : LONG_MIN;
  if (Age > KCP.CPExpirationTime) {
    KLOG(7, fCKPT, klTRACE3, "checkpoint info expired for RM %s\n", Name);
    return SUCCESS;
  }
  krm_t *Existing = nullptr;
  if (R == nullptr && KRMFind(Name, &Existing) == SUCCESS)
    return SUCCESS;

  const char *XML = strchr(Line, '<');
  kxml_t *E = nullptr;
  if (XML == nullptr || KXMLFromLocalString(&E, XML, nullptr, nullptr) == FAILURE) {
    KLOGEVENT(KWM_INVALID_XML_RM, Name);
    return FAILURE;
  }
  // Without a record the line is only checked, on a scratch record.
  std::unique_ptr<krm_t> Scratch;
  if (R == nullptr)
    Scratch = std::make_unique<krm_t>();
  int Rc = KRMFromXML((R != nullptr) ? R : Scratch.get(), E);
  KXMLDestroyE(&E);
  if (Scratch != nullptr) {
    KMBFree(&Scratch->MB, TRUE);
    for (char **Text : {&Scratch->Env, &Scratch->Description, &Scratch->ExtHost,
                        &Scratch->SubmitCmd, &Scratch->StartCmd, &Scratch->PTYString})
      KUFree(Text);
  }
  if (Rc == FAILURE) {
    KLOGEVENT(KWM_INVALID_XML_RM, Name);
    return FAILURE;
  }
  return SUCCESS;
}
