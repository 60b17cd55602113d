// Submission limits of a job's credentials and fairshare-tree nodes (include/KCredTotals.h).
#include "KCredTotals.h"

#include <cstdio>
#include <cstring>

#include "KCred.h"
#include "KCredCfg.h"
#include "KJobDir.h"
#include "KLog.h"
#include "KMB.h"
#include "KObject.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Credential type names of the nodes-per-job message, by type.
const char *__TypeName(KXMLOTypeEnum OType)
{
  switch (OType) {
  case kxoUser: return "USER";
  case kxoGroup: return "GROUP";
  case kxoAcct: return "ACCOUNT";
  case kxoClass: return "CLASS";
  case kxoQOS: return "QOS";
  default: return "";
  }
}

// Every credential record begins with its name.
const char *__CredName(const void *O)
{
  return (O != nullptr) ? static_cast<const char *>(O) : "<unknown>";
}

const char *__ParName(int P)
{
  return (P >= 0 && P <= KMAX_PAR) ? KPar[P].Name : "";
}

const char *__CfgParm(KXMLOTypeEnum OType)
{
  return (OType > kxoNONE && OType < kxoLAST && KCredCfgParm[OType] != nullptr)
             ? KCredCfgParm[OType]
             : "";
}

// The total-jobs refusal: message, trace line, FAILURE.
int __TotalFail(const kjob_t *J, char *EMsg, unsigned int Count, long Limit,
                KXMLOTypeEnum OType, const char *Name, int P)
{
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "total jobs %u max allowed %ld for %s %s in partition %s", Count,
             Limit, __CfgParm(OType), Name, __ParName(P));
  KLOG(7, fSTRUCT, klTRACE1, "job '%s' total jobs %u max allowed %ld for %s %s in partition %s\n",
       J->Name, Count, Limit, __CfgParm(OType), Name, __ParName(P));
  return FAILURE;
}

// The limit as a signed value: all bits set (and anything past the int range) is no limit.
long __NodeLimit(unsigned int V)
{
  return (V > 0x7fffffffU) ? -1L : static_cast<long>(V);
}

const kcredl_t *__Limits(const void *O, KXMLOTypeEnum OType)
{
  void *L = nullptr;
  if (O == nullptr || KOGetComponent(const_cast<void *>(O), OType, &L, kxoxLimits) == FAILURE)
    return nullptr;
  return static_cast<const kcredl_t *>(L);
}

} // namespace

kbool_t __KCredCheckLimitMaxNodesPerJob(kjob_t *J, const void *O, KXMLOTypeEnum OType,
                                        long MaxNodesPerJob, int PIndex, char *EMsg)
{
  if (J == nullptr || O == nullptr || MaxNodesPerJob < 0)
    return FALSE;
  int NC = 0;
  const bool Estimated = KJobDirGetEstNC(J, &NC, nullptr) == SUCCESS;
  if (Estimated && NC <= MaxNodesPerJob)
    return FALSE;

  // Without an estimate the message shows 0 nodes: the job counts as over any set limit.
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg),
           "Partition limit exceeded: Total node count %d. Max allowed %ld for %s:%s in partition %s",
           Estimated ? NC : 0, MaxNodesPerJob, __TypeName(OType), __CredName(O),
           __ParName(PIndex));
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Msg, KMAX_LINE);
  KLOG(7, fSTRUCT, klTRACE1, "%s\n", Msg);
  KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtNONE, 0, 0, nullptr);
  if (PIndex >= 0 && PIndex < KMAX_PAR)
    bmunset(&J->PAL, PIndex);
  return TRUE;
}

int KCredCheckTotals(kjob_t *J, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr)
    return FAILURE;

  const bool PerPar = KSched.PerPartitionScheduling == TRUE;
  const KXMLOTypeEnum Types[] = {kxoUser, kxoGroup, kxoAcct, kxoClass, kxoQOS};
  for (KXMLOTypeEnum OType : Types) {
    void *O = nullptr, *DefO = nullptr;
    KCredGetCredTypeObject(&J->Credential, OType, &O, &DefO);
    const kcredl_t *L = __Limits(O, OType);
    if (L == nullptr)
      continue;
    const kcredl_t *DL = (DefO != nullptr && DefO != O) ? __Limits(DefO, OType) : nullptr;

    for (int P = 0; P < KMAX_PAR; P++) {
      if (PerPar && P > 0 && bmisset(&J->SpecPAL, P) == FALSE)
        continue;
      const long MaxNodes = __NodeLimit(L->MaxNodesPerJob[P]);
      const unsigned int Total = L->TotalJobs[P];
      long MaxSubmit = L->MaxSubmitJobs[P];
      const void *Named = O;
      // An unset limit falls back to the default credential's, which is then named.
      if (MaxSubmit == 0 && DL != nullptr) {
        MaxSubmit = DL->MaxSubmitJobs[P];
        Named = DefO;
      }
      if (!PerPar && __KCredCheckLimitMaxNodesPerJob(J, O, OType, MaxNodes, P, EMsg) == TRUE)
        return FAILURE;
      if (MaxSubmit <= 0 || static_cast<long>(Total) < MaxSubmit) {
        if (!PerPar)
          break; // only the global slot counts without per-partition scheduling
        continue;
      }
      return __TotalFail(J, EMsg, Total, MaxSubmit, OType, __CredName(Named), P);
    }
  }
  return KCredCheckFSTotals(J, EMsg);
}

int KCredCheckFSTotals(kjob_t *J, char *EMsg)
{
  if (J == nullptr)
    return FAILURE;
  if (KSched.PerPartitionScheduling != TRUE)
    return SUCCESS;

  if (J->FairShareTree != nullptr) {
    for (int P = 0; P < KMAX_PAR; P++) {
      if (bmisset(&J->PAL, P) == FALSE)
        continue;
      for (const kxml_t *N = J->FairShareTree[P]; N != nullptr && N->TData != nullptr;
           N = N->TData->Parent) {
        const kfst_t *D = N->TData;
        if (D->L == nullptr)
          continue;
        __KCredCheckLimitMaxNodesPerJob(J, D->O, D->OType, __NodeLimit(D->L->MaxNodesPerJob[0]),
                                        P, EMsg);
        const long MaxSubmit = D->L->MaxSubmitJobs[0];
        if (MaxSubmit > 0 && static_cast<long>(D->L->TotalJobs[0]) >= MaxSubmit)
          return __TotalFail(J, EMsg, D->L->TotalJobs[0], MaxSubmit, D->OType,
                             __CredName(D->O), P);
      }
    }
  }

  kbitmap_t Left = J->PAL;
  bmunset(&Left, 0);
  if (KSched.SharedPtIndex > 0)
    bmunset(&Left, KSched.SharedPtIndex);
  return (bmisclear(&Left) == TRUE) ? FAILURE : SUCCESS;
}
