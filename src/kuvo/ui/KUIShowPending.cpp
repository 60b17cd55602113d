// Stand-ins of services the show, resource-manager control, statistics and peer handlers call
// (include/KUIShowPending.h).
#include "KUIShowPending.h"

#include <cstdio>
#include <cstring>

#include "KUStr.h"
#include "KXML.h"

int KAMPing(KStatusCodeEnum *SC)
{
  // The accounting server exchange is still to come: no answer.
  if (SC != nullptr)
    *SC = kscNoError;
  return FAILURE;
}

int KAMUpdateCredentials(char *EMsg)
{
  // Credential refresh from the accounting manager is still to come.
  KUEMsg(EMsg, "accounting manager refresh not available");
  return FAILURE;
}

int KAMUpdateAccountBalanceCache(char *EMsg)
{
  // The account-balance query is still to come.
  KUEMsg(EMsg, "accounting manager balance query not available");
  return FAILURE;
}

int KSchedStatToString(const ksched_t *S, KWireProtocolEnum Mode, char *Buf, int BufSize,
                       bool OutputIsXML)
{
  // The scheduler statistics report is still to come: an empty element or text.
  if (S == nullptr || Buf == nullptr)
    return 0;
  if (Mode == kwpXML && OutputIsXML) {
    kxml_t *SE = nullptr;
    if (KXMLCreateE(&SE, "stats") == SUCCESS)
      KXMLAddE(reinterpret_cast<kxml_t *>(Buf), SE);
    return 1;
  }
  if (BufSize > 0)
    snprintf(Buf, static_cast<size_t>(BufSize), "%s",
             (Mode == kwpXML) ? "<Data></Data>" : "");
  return 1;
}

int KSchedElasticStatToXML(kxml_t **EP)
{
  // The elastic usage report is still to come: nothing, as without dynamic nodes.
  return (EP == nullptr) ? 0 : 1;
}

bool KJobTemplateIsValidGenSysJob(const kjob_t *)
{
  // System-job templates are still to come.
  return false;
}

bool KJobTemplateIsValidDataStagingSysJob(const kjob_t *)
{
  // System-job templates are still to come.
  return false;
}

int KNodeTransitionToExportXML(const ktransnode_t *N, const KNodeAttrEnum *, kxml_t **NEP,
                               krm_t *PeerRM)
{
  // Class attributes mapped for a peer are still to come.
  if (N == nullptr || NEP == nullptr || *NEP == nullptr || PeerRM == nullptr)
    return FAILURE;
  return SUCCESS;
}
