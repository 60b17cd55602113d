// Reservation charges, cost quotes and grid sandboxes (include/KRsvCharge.h).
#include "KRsvCharge.h"

#include <cstring>
#include <string>

#include "KACL.h"
#include "KAMResponse.h"
#include "KJobAMRegister.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNodeStat.h"
#include "KRM.h"
#include "KRsv.h"
#include "KRsvAttr.h"
#include "KRsvGroup.h"
#include "KRsvTable.h"
#include "KRsvTrans.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

int KRsvChargeFreeValue(void **P)
{
  return KUFree(reinterpret_cast<char **>(P));
}

// Registers Action of R; on FAILURE logs it as What and returns the answer's status.
int KRsvChargeRegister(krsv_t *R, KAMActionEnum Action, const char *What, int *S3C)
{
  char Msg[KMAX_LINE] = "";
  KS3CodeDecadeEnum Code = ks3cNONE;
  KAMJFActionEnum FA = kamjfaNONE;
  if (KAMRegisterAction(R, kxoRsv, Action, false, nullptr, nullptr, &FA, Msg, &Code) == SUCCESS)
    return SUCCESS;
  const std::string PC = std::to_string(R->AllocPC);
  KLOGEVENT(KWM_UNABLE_TO_REGISTER_RESERVATION_AM, What, PC.c_str(), R->Name);
  if (Code != ks3cNONE)
    *S3C = Code;
  return FAILURE;
}

// Moves R's current processor-seconds into its totals.
void KRsvChargeRoll(krsv_t *R)
{
  R->TBPS += R->CBPS;
  R->TRPS += R->CRPS;
}

} // namespace

int KRsvChargeAllocation(char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  const long P = KAM.FlushPeriod;
  if (P < 1 || P > KRSV_MAX_END || !KAM.isDefined() ||
      KAM.ReservationChargePolicy == kamrcpNONE || KSched.Shutdown == TRUE ||
      KSched.Recycle == TRUE)
    return SUCCESS;
  const long Now = KSched.Time;
  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *R = nullptr;
  // Destroying R, or any reservation it takes with it, moves the walk on (rsv_iter).
  while (KRsvTableIterate(&Iter, &R) == SUCCESS) {
    if (KRsvIsValid(R) == FALSE || R->Type == krtJob)
      continue;
    const bool Charged = bmisset(&R->Flags, krfCharge) == TRUE;
    int S3C = ks3cNONE;
    if (R->AllocResPending == TRUE && R->A != nullptr && Charged) {
      if (KRsvChargeRegister(R, kamactCreate, "creation", &S3C) == SUCCESS)
        R->AllocResPending = FALSE;
    } else {
      const long Start = static_cast<long>(R->StartTime);
      if (Start > Now)
        continue;
      if (!Charged) {
        KRsvChargeRoll(R);
        R->CBPS = R->CRPS = 0;
        continue;
      }
      // Due once the flush period in which it was last charged has passed.
      const long Since = (R->LastChargeTime > Start) ? R->LastChargeTime - Start : 0;
      if (Now <= Start + P * (Since / P + 1))
        continue;
      KRsvChargeRoll(R);
      const int RC = KRsvChargeRegister(R, kamactUpdate, "update", &S3C);
      R->CBPS = R->CRPS = 0;
      if (RC == SUCCESS)
        KRsvChargeRegister(R, kamactContinue, "resume", &S3C);
    }
    if (S3C == ks3cNoFunds) {
      KLOG(3, fSTRUCT, klWARNING, "removing reservation %s: its account lacks funds\n", R->Name);
      KRsvDestroy(&R, TRUE);
    }
  }
  return SUCCESS;
}

int KRsvGetAllocCost(krsv_t *R, double *Cost, kbool_t Quote)
{
  if (Cost != nullptr)
    *Cost = 0.0;
  if (R == nullptr || Cost == nullptr)
    return FAILURE;
  if (Quote == FALSE)
    return SUCCESS;
  return KAMRegisterAction(R, kxoRsv, kamactQuote, true, nullptr, Cost, nullptr, nullptr,
                           nullptr);
}

int KRsvGetCost(krsv_t *R, long StartTime, long Duration, int TC, int PC, const kcres_t *DRes,
                knode_t *N, const char *Variables, double *Cost)
{
  if (Cost == nullptr)
    return FAILURE;
  *Cost = 0.0;
  if (R != nullptr) {
    KRsvGetAllocCost(R, Cost, TRUE);
    KRsvTransition(R, FALSE);
    return SUCCESS;
  }
  if (KAM.isDefined() && KAM.Type == kamtNative) {
    if (DRes == nullptr)
      return FAILURE;
    krsv_t Tmp;
    KUStrCpy(Tmp.Name, "cost", sizeof(Tmp.Name));
    Tmp.DRes = *DRes;
    Tmp.AllocTC = TC;
    Tmp.AllocPC = PC;
    Tmp.StartTime = static_cast<unsigned long>(StartTime);
    Tmp.EndTime = static_cast<unsigned long>(StartTime + Duration);
    if (Variables != nullptr) {
      std::string V = Variables; // the setter may split the text in place
      KRsvSetAttr(&Tmp, kraVariables, reinterpret_cast<void **>(V.data()), kdfString, kAdd);
    }
    const int RC = KAMRegisterAction(&Tmp, kxoRsv, kamactQuote, true, nullptr, Cost, nullptr,
                                     nullptr, nullptr);
    KULLFree(&Tmp.Variables, KRsvChargeFreeValue);
    KSched.A[kxoRsv]--; // the record counted itself; it never was a reservation
    return RC;
  }
  // Only a node with a rate of its own prices a quote: the node rate's fallback of 1.0 does not.
  const knode_t *RateN = (N != nullptr) ? N : KSched.DefaultN;
  if (RateN != nullptr && RateN->ChargeRate > 0.0)
    *Cost = KNodeGetChargeRate(RateN) * static_cast<double>(Duration) * TC;
  return SUCCESS;
}

int KRsvUpdateGridSandboxes(kbool_t *IsGlobal)
{
  return KRsvUpdateGridSandboxesMet(IsGlobal, nullptr);
}

int KRsvUpdateGridSandboxesMet(kbool_t *IsGlobal, std::vector<krsv_t *> *Met)
{
  if (IsGlobal != nullptr)
    *IsGlobal = FALSE;
  if (Met != nullptr)
    Met->clear();
  bool Found = false;
  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *R = nullptr;
  while (KRsvTableIterate(&Iter, &R) == SUCCESS) {
    if (KRsvIsValid(R) == FALSE)
      continue;
    if (Met != nullptr)
      Met->push_back(R);
    if (Found || bmisset(&R->Flags, krfAllowGrid) == FALSE)
      continue;
    kbool_t Global = FALSE;
    KACLCheckGridSandbox(R->ACL, &Global, nullptr, kSet);
    if (Global == TRUE) {
      if (IsGlobal != nullptr)
        *IsGlobal = TRUE;
      // No sandbox after it is looked at; the walk goes on only to list the reservations.
      Found = true;
      if (Met == nullptr)
        break;
    }
  }
  return SUCCESS;
}
