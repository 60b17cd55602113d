// QoS access of a job: the QoS a job may use and the QoS it gets when it asks for none.
#include "KQOSAccess.h"

#include "KCred.h"
#include "KFSDir.h"
#include "KJobDir.h"
#include "KLog.h"
#include "KMessages.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The fairshare record of a tree node's data; null when none.
kfs_t *__NodeFS(const kxml_t *N)
{
  return (N != nullptr && N->TData != nullptr) ? N->TData->F : nullptr;
}

// The fairshare node of the job in the first partition index it may use.
kfs_t *__ChooseFSNode(const kjob_t *J)
{
  if (J->FairShareTree == nullptr)
    return nullptr;
  const kbitmap_t *PL = bmisclear(&J->CurrentPAL) ? &J->PAL : &J->SpecPAL;
  for (int T = 0; T < KMAX_PAR; ++T) {
    kfs_t *F = __NodeFS(J->FairShareTree[T]);
    if (F != nullptr && bmisset(PL, static_cast<unsigned int>(T)) == TRUE)
      return F;
  }
  return nullptr;
}

// Set, not the "DEFAULT" slot, and in W.
bool __Usable(const kqos_t *Q, const kbitmap_t *W)
{
  return Q != nullptr && Q != &KQOS[0] && Q->Index > 0 &&
         bmisset(W, static_cast<unsigned int>(Q->Index)) == TRUE;
}

const char *__QDefName(const kfs_t *F)
{
  return (F != nullptr && F->QDef[0] != nullptr) ? F->QDef[0]->Name : "[NONE]";
}

} // namespace

// The default QoS of job J whose access set is W; N is its chosen fairshare node (may be null).
static kqos_t *__DefaultQOS(kjob_t *J, const kbitmap_t *W, const kfs_t *N, kpar_t *P)
{
  kgcred_t *U = J->Credential.U;
  kgcred_t *G = J->Credential.G;
  kgcred_t *A = J->Credential.A;
  kclass_t *C = J->Credential.C;
  kfs_t *FU = (U != nullptr) ? &U->F : nullptr;
  kfs_t *FG = (G != nullptr) ? &G->F : nullptr;
  kfs_t *FA = (A != nullptr) ? &A->F : nullptr;
  kfs_t *FC = (C != nullptr) ? &C->F : nullptr;

  kqos_t *R = nullptr;
  if (KQOSGetQosOrder((N != nullptr) ? &N->QAL : W, &R) == FAILURE)
    R = nullptr;

  if (R == nullptr && KSched.PerPartitionScheduling == TRUE && J->QOSRequested == nullptr &&
      P != nullptr && J->FairShareTree != nullptr && P->Index >= 0 && P->Index < KMAX_PAR) {
    const kfs_t *PF = __NodeFS(J->FairShareTree[P->Index]);
    if (PF != nullptr && PF->QDef[0] != nullptr)
      R = PF->QDef[0];
  }

  const kfs_t *Own[] = {FU, FG, FA, FC};
  for (int Pass = 0; R == nullptr && Pass < 2; ++Pass) {
    for (const kfs_t *F : Own) {
      if (F == nullptr || !__Usable(F->QDef[0], W))
        continue;
      if (Pass == 0 && bmisset(&F->Flags, kffQDefSpecified) == FALSE)
        continue;
      R = F->QDef[0];
      break;
    }
  }

  if (R == nullptr) {
    kgcred_t *DU = KSched.DefaultU, *DG = KSched.DefaultG, *DA = KSched.DefaultA;
    kclass_t *DC = KSched.DefaultC;
    const kfs_t *Defaults[] = {(DU != nullptr) ? &DU->F : nullptr, (DG != nullptr) ? &DG->F : nullptr,
                               (DA != nullptr) ? &DA->F : nullptr, (DC != nullptr) ? &DC->F : nullptr};
    for (const kfs_t *F : Defaults) {
      if (F != nullptr && __Usable(F->QDef[0], W)) {
        R = F->QDef[0];
        break;
      }
    }
  }

  if (R == nullptr && KPar[0].F.QDef[0] != nullptr && KPar[0].F.QDef[0] != &KQOS[0])
    R = KPar[0].F.QDef[0];
  if (R == nullptr && N != nullptr && bmisclear(&N->QAL) == FALSE)
    R = N->QDef[0];

  // Validate: no result or one outside W falls back to the lowest QoS in W, else none.
  if (R == nullptr)
    R = &KQOS[0];
  if (bmisset(W, static_cast<unsigned int>(R->Index)) == FALSE) {
    R = &KQOS[0];
    for (int I = 1; I < KMAX_QOS; ++I) {
      if (bmisset(W, static_cast<unsigned int>(I)) == TRUE && KQOS[I].Name[0] > 1) {
        R = &KQOS[I];
        break;
      }
    }
  }
  if (R == &KQOS[0])
    R = nullptr;

  KLOG(3, fSTRUCT, klTRACE1, "default QOS for job %s set to %s(%d) (P:%s,U:%s,G:%s,A:%s,C:%s)\n",
       J->Name, (R != nullptr) ? R->Name : "NULL", (R != nullptr) ? R->Index : -1,
       __QDefName(&KPar[0].F), __QDefName(FU), __QDefName(FG), __QDefName(FA), __QDefName(FC));
  return R;
}

int KQOSGetAccess(kjob_t *J, kqos_t *QReq, kpar_t *P, kbitmap_t *QAL, kqos_t **QDef)
{
  if (QDef != nullptr)
    *QDef = nullptr;
  if (J == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }

  kgcred_t *U = J->Credential.U;
  kgcred_t *G = J->Credential.G;
  kgcred_t *A = J->Credential.A;
  kclass_t *C = J->Credential.C;

  kbitmap_t W = KPar[0].F.QAL;
  kfs_t *N = nullptr;
  const bool ORPhase = (KPar[0].F.QALType != kalAND);

  if (ORPhase) {
    struct {
      kfs_t *F;
      kfs_t *DF;
    } Creds[] = {
        {(U != nullptr) ? &U->F : nullptr, (KSched.DefaultU != nullptr) ? &KSched.DefaultU->F : nullptr},
        {(G != nullptr) ? &G->F : nullptr, (KSched.DefaultG != nullptr) ? &KSched.DefaultG->F : nullptr},
        {(A != nullptr) ? &A->F : nullptr, (KSched.DefaultA != nullptr) ? &KSched.DefaultA->F : nullptr},
        {(C != nullptr) ? &C->F : nullptr, (KSched.DefaultC != nullptr) ? &KSched.DefaultC->F : nullptr},
    };
    for (const auto &CR : Creds) {
      if (CR.F == nullptr)
        continue;
      if (CR.F->QALType == kalOR && bmisclear(&CR.F->QAL) == FALSE)
        bmor(&W, &CR.F->QAL);
      else if (CR.DF != nullptr && CR.DF->QALType == kalOR)
        bmor(&W, &CR.DF->QAL);
    }

    N = __ChooseFSNode(J);
    if (N != nullptr && N->QALType == kalOR && bmisclear(&N->QAL) == FALSE) {
      KLOG(3, fSTRUCT, klTRACE1, "getting QOS access from FS tree\n");
      bmor(&W, &N->QAL);
    }
  }

  // AND phase: fairshare node, class, account, group, user.
  kfs_t *Order[] = {N, (C != nullptr) ? &C->F : nullptr, (A != nullptr) ? &A->F : nullptr,
                    (G != nullptr) ? &G->F : nullptr, (U != nullptr) ? &U->F : nullptr};
  bool Combine = !ORPhase;
  for (kfs_t *F : Order) {
    if (F == nullptr || F->QALType != kalAND)
      continue;
    if (Combine) {
      bmand(&W, &F->QAL);
    } else {
      W = F->QAL;
      Combine = true;
    }
  }

  // ONLY phase: user, group, account, class, fairshare node.
  kfs_t *OnlyOrder[] = {Order[4], Order[3], Order[2], Order[1], Order[0]};
  for (kfs_t *F : OnlyOrder) {
    if (F != nullptr && F->QALType == kalOnly) {
      W = F->QAL;
      break;
    }
  }

  // A user without an account may reach a requested QoS through the accounts it may use.
  if (QReq != nullptr && bmisset(&W, static_cast<unsigned int>(QReq->Index)) == FALSE &&
      U != nullptr && A == nullptr) {
    for (kln_t *L = U->F.AAL; L != nullptr; L = L->Next) {
      kgcred_t *AA = static_cast<kgcred_t *>(L->Ptr);
      if (AA == nullptr && L->Name != nullptr)
        KAcctFind(L->Name, &AA);
      if (AA != nullptr && AA->F.QALType == kalOR && bmisclear(&AA->F.QAL) == FALSE)
        bmor(&W, &AA->F.QAL);
    }
  }

  if (QAL != nullptr)
    *QAL = W;
  if (QDef != nullptr)
    *QDef = __DefaultQOS(J, &W, N, P);

  if (QReq == nullptr || bmisset(&W, static_cast<unsigned int>(QReq->Index)) == TRUE)
    return SUCCESS;
  KLOGEVENT(KWM_JOB_QOS_REQUEST, J->Name, QReq->Name);
  return FAILURE;
}

// 1 for a defined partition slot other than the shared one, 0 for a removed or the shared
// slot, -1 for the first empty slot (the end of the table).
static int __FSParState(int P)
{
  if (KPar[P].Name[0] == '\0')
    return -1;
  if (KPar[P].Name[0] == '\1' || P == KSched.SharedPtIndex)
    return 0;
  return 1;
}

static std::string __PALText(const kbitmap_t *B)
{
  std::string T;
  for (int P = 0; P < KMAX_PAR; P++) {
    if (bmisset(B, static_cast<unsigned int>(P)) == FALSE)
      continue;
    if (!T.empty())
      T += ",";
    T += (KPar[P].Name[0] > '\1') ? KPar[P].Name : std::to_string(P);
  }
  return T;
}

int KQOSValidateFairshare(kjob_t *J, kqos_t *Q)
{
  const KFSTreeACLPolicyEnum Policy = KSched.FSTreeACLPolicy;
  if (Policy == kfsaclpOff)
    return SUCCESS;
  // Without any fairshare tree there is no tree access list to check against.
  bool AnyTree = false;
  for (int P = 1; P < KMAX_PAR && !AnyTree; P++)
    AnyTree = KPar[P].FSC.ShareTree != nullptr;
  if (!AnyTree)
    return SUCCESS;
  if (J == nullptr || Q == nullptr || J->Credential.A == nullptr)
    return FAILURE;

  // A list naming every partition means the defined ones.
  bool All = true;
  for (int P = 0; P < KMAX_PAR && All; P++)
    All = bmisset(&J->SysPAL, static_cast<unsigned int>(P)) == TRUE;
  if (All) {
    bmclear(&J->SysPAL);
    for (int P = 1; P < KMAX_PAR; P++) {
      const int St = __FSParState(P);
      if (St < 0)
        break;
      if (St > 0)
        bmset(&J->SysPAL, static_cast<unsigned int>(P));
    }
  }

  kbitmap_t T = J->SysPAL;
  KLOG(7, fSTRUCT, klTRACE1, "job %s starting system partition access list (%s)\n", J->Name,
       __PALText(&T).c_str());
  const char *AName = J->Credential.A->Name;
  const char *UName = (J->Credential.U != nullptr) ? J->Credential.U->Name : nullptr;

  for (int P = 1; P < KMAX_PAR; P++) {
    const int St = __FSParState(P);
    if (St < 0)
      break;
    if (St == 0 || bmisset(&J->SysPAL, static_cast<unsigned int>(P)) == FALSE)
      continue;
    // A partition without a fairshare tree has no tree access list to apply: it stays.
    if (KPar[P].FSC.ShareTree == nullptr)
      continue;

    kbitmap_t S = KPar[0].F.QAL;
    bool Found = false;
    kxml_t *AN = KFSDirCredFindElement(KPar[P].FSC.ShareTree, kxoAcct, AName, -1, &Found);
    if (AN == nullptr || !Found) {
      bmunset(&T, static_cast<unsigned int>(P));
      KLOG(7, fSTRUCT, klTRACE1,
           "job %s account not found, removing partition index %d from temporary partition access list (%s)\n",
           J->Name, P, __PALText(&T).c_str());
      continue;
    }
    if (Policy == kfsaclpParent && AN->TData != nullptr && AN->TData->F != nullptr)
      bmor(&S, &AN->TData->F->QAL);

    Found = false;
    kxml_t *UN = (UName != nullptr) ? KFSDirCredFindElement(AN, kxoUser, UName, 1, &Found)
                                    : nullptr;
    if (UN == nullptr || !Found) {
      bmunset(&T, static_cast<unsigned int>(P));
      KLOG(7, fSTRUCT, klTRACE1,
           "job %s user not found, removing partition index %d from temporary partition access list (%s)\n",
           J->Name, P, __PALText(&T).c_str());
      continue;
    }
    if (Policy == kfsaclpFull)
      KFSDirTreeGetQOSBitmap(KPar[P].FSC.ShareTree, AName, UName, false, &S);
    else if (UN->TData != nullptr && UN->TData->F != nullptr)
      bmor(&S, &UN->TData->F->QAL);
    KLOG(7, fSTRUCT, klTRACE1, "job %s account/user found, add fstree QAL to list (%s)\n",
         J->Name, __PALText(&T).c_str());

    if (bmisset(&S, static_cast<unsigned int>(Q->Index)) == FALSE) {
      bmunset(&T, static_cast<unsigned int>(P));
      KLOG(7, fSTRUCT, klTRACE1,
           "job %s requested QOS %s, not in QAL list (%s) remove partition index %d from tmpSysPAL\n",
           J->Name, Q->Name, __PALText(&T).c_str(), P);
    }
  }

  // A job that asked for no partition may run in any that is left.
  kbitmap_t Common = T;
  if (bmisclear(&J->SpecPAL) == FALSE)
    bmand(&Common, &J->SpecPAL);
  if (bmisclear(&Common) == TRUE)
    return FAILURE;
  J->SysPAL = T;
  KJobDirGetPAL(J, &J->SpecPAL, &J->SysPAL, &J->PAL);
  KLOG(7, fSTRUCT, klTRACE1, "job %s final system partition access list (%s)\n", J->Name,
       __PALText(&J->SysPAL).c_str());
  return SUCCESS;
}
