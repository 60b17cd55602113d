// The call statistics and failure ring of a peer interface.
#include "KPSI.h"

#include <cstdint>
#include <string>

#include "KAMResponse.h"
#include "KLog.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KXML.h"
#include "kuvo-const.h"

// Keeps the call statistics of a peer interface and a ring of its failures, and carries them to
// and from XML. Slot 0 of the Resp arrays holds the overall figures, and the other slots belong to
// single functions. FailIndex marks the oldest ring entry: KPSIToXML starts there, and KPSIFromXML
// refills the ring from slot 0 and resets FailIndex, so the order survives. The response times are
// written for display only and are not read back.
int KPSIClearStats(kpsi_t *P)
{
  if (P == nullptr)
    return FAILURE;
  for (int I = 0; I < KMAX_PSIFAIL; I++) {
    P->FailTime[I] = 0;
    P->FailType[I] = krmNONE;
    P->FailMsg[I].clear();
  }
  P->FailIndex = 0;
  for (int F = 0; F < krmLAST; F++) {
    P->RespTotalTime[F] = 0;
    P->RespMaxTime[F] = 0;
    P->RespTotalCount[F] = 0;
    P->RespFailCount[F] = 0;
    P->RespStartTime[F] = 0;
  }
  return SUCCESS;
}

// The name of function F of P's failure ring (accounting managers name their actions).
static const char *__KPSIFuncName(const kpsi_t *P, int F)
{
  // The ranges are checked before the tables are indexed; a null name makes KPSIToXML leave out
  // failType.
  if (P->Type == kpstAM)
    return (F > kamactNONE && F < kamactLAST) ? KAMAction[F] : nullptr;
  return (F > krmNONE && F < krmLAST) ? KRMFuncType[F] : nullptr;
}

int KPSIToXML(const kpsi_t *P, kxml_t *E)
{
  if (P == nullptr || E == nullptr)
    return FAILURE;
  int Count = P->RespTotalCount[0];
  // Without calls the average is 0.0 instead of a division by zero. A total of 6000 over 3 calls
  // gives 6000 / 3 / 1000 = 2.0.
  double Avg = (Count > 0) ? static_cast<double>(P->RespTotalTime[0]) / Count / 1000.0 : 0.0;
  double Max = static_cast<double>(P->RespMaxTime[0]) / 1000.0;
  KXMLSetAttr(E, "avgResponseTime", &Avg, kdfDouble);
  KXMLSetAttr(E, "maxResponseTime", &Max, kdfDouble);
  KXMLSetAttr(E, "totalRequests", &Count, kdfInt);
  KXMLSetAttr(E, "failCount", &P->RespFailCount[0], kdfInt);
  for (int K = 0; K < KMAX_PSIFAIL; K++) {
    // In a ring of 4 slots with FailIndex 3, the slots are visited as 3, 0, 1, 2.
    int I = (P->FailIndex + K) % KMAX_PSIFAIL;
    // A time of 0 marks an unused slot, as KPSIClearStats leaves it.
    if (P->FailTime[I] <= 0)
      continue;
    kxml_t *C = nullptr;
    // A failed create ends the export, and E keeps the attributes and children added so far.
    if (KXMLCreateE(&C, "failure") == FAILURE)
      return FAILURE;
    int F = P->FailType[I];
    KXMLSetAttr(C, "failTime", &P->FailTime[I], kdfLong);
    const char *FName = __KPSIFuncName(P, F);
    if (FName != nullptr)
      KXMLSetAttr(C, "failType", FName, kdfString);
    if (!P->FailMsg[I].empty())
      KXMLSetAttr(C, "failMsg", P->FailMsg[I].c_str(), kdfString);
    int FC = (F >= 0 && F < krmLAST) ? P->RespFailCount[F] : 0;
    int TC = (F >= 0 && F < krmLAST) ? P->RespTotalCount[F] : 0;
    KXMLSetAttr(C, "failCount", &FC, kdfInt);
    KXMLSetAttr(C, "totalCount", &TC, kdfInt);
    KXMLAddE(E, C);
  }
  return SUCCESS;
}

int KPSIFromXML(kpsi_t *P, const kxml_t *E)
{
  if (P == nullptr || E == nullptr)
    return FAILURE;
  KLOG(3, fRM, klTRACE1, "%s(P,E)\n", __func__);
  std::string V;
  int64_t N = 0;
  // A count that is absent, malformed or out of range leaves the stored one unchanged.
  if (KXMLGetAttrKString(E, "totalRequests", nullptr, V) == SUCCESS &&
      KUParseInt64(V.c_str(), 10, 0, INT32_MAX, &N, nullptr, nullptr) == kunOK)
    P->RespTotalCount[0] = static_cast<int>(N);
  if (KXMLGetAttrKString(E, "failCount", nullptr, V) == SUCCESS &&
      KUParseInt64(V.c_str(), 10, 0, INT32_MAX, &N, nullptr, nullptr) == kunOK)
    P->RespFailCount[0] = static_cast<int>(N);
  P->FailIndex = 0;
  int CTok = -1, Pos = 0;
  kxml_t *C = nullptr;
  while (KXMLGetChild(E, "failure", &CTok, &C) == SUCCESS) {
    int I = Pos++ % KMAX_PSIFAIL;
    if (KXMLGetAttrKString(C, "failTime", nullptr, V) == SUCCESS &&
        KUParseInt64(V.c_str(), 10, 0, INT64_MAX, &N, nullptr, nullptr) == kunOK)
      P->FailTime[I] = static_cast<long>(N);
    int F = krmNONE;
    if (KXMLGetAttrKString(C, "failType", nullptr, V) == SUCCESS)
      F = KUGetIndex(V.c_str(), KRMFuncType, FALSE, krmNONE);
    P->FailType[I] = F;
    if (KXMLGetAttrKString(C, "failMsg", nullptr, V) == SUCCESS)
      P->FailMsg[I] = V;
    // Counts are read only for a recognised function, so an unnamed failure touches no counter.
    if (F > krmNONE) {
      if (KXMLGetAttrKString(C, "failCount", nullptr, V) == SUCCESS &&
          KUParseInt64(V.c_str(), 10, 0, INT32_MAX, &N, nullptr, nullptr) == kunOK)
        P->RespFailCount[F] = static_cast<int>(N);
      if (KXMLGetAttrKString(C, "totalCount", nullptr, V) == SUCCESS &&
          KUParseInt64(V.c_str(), 10, 0, INT32_MAX, &N, nullptr, nullptr) == kunOK)
        P->RespTotalCount[F] = static_cast<int>(N);
    }
  }
  return SUCCESS;
}
