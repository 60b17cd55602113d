// The call statistics and failure ring of a peer interface.
#include "KPSI.h"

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
