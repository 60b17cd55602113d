// The checkpoint records of each saved object family.
#include "KCPObject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KJobDir.h"
#include "KCP.h"
#include "KCPJobDir.h"
#include "KCPName.h"
#include "KRMDir.h"
#include "KCredDir.h"
#include "KJob.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNodeDir.h"
#include "KObject.h"
#include "KStat.h"
#include "KRM.h"
#include "KRsvDir.h"
#include "KSRTable.h"
#include "KStatDir.h"
#include "KTJobDir.h"
#include "KTrans.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"
#include "KVCDir.h"

#define KCP_VM_BUFFER 4096 // bytes of one virtual machine's record payload

namespace {

// The record kind of a credential type; kcpLAST for other types.
KCkptTypeEnum __CredKind(KXMLOTypeEnum OType)
{
  switch (OType) {
  case kxoUser: return kcpUser;
  case kxoGroup: return kcpGroup;
  case kxoAcct: return kcpAcct;
  case kxoQOS: return kcpQOS;
  case kxoClass: return kcpClass;
  default: return kcpLAST;
  }
}

// The message list of a credential of type OType.
kmb_t **__CredMB(void *O, KXMLOTypeEnum OType)
{
  switch (OType) {
  case kxoUser:
  case kxoGroup:
  case kxoAcct: return &static_cast<kgcred_t *>(O)->MB;
  case kxoQOS: return &static_cast<kqos_t *>(O)->MB;
  case kxoClass: return &static_cast<kclass_t *>(O)->MB;
  default: return nullptr;
  }
}

} // namespace

int KCPStoreCluster(kckpt_t *CP)
{
  if (CP == nullptr)
    return FAILURE;
  if (KSched.LimitedNodeCP == TRUE)
    return SUCCESS;

  // Walked by slot through KNodeDirGet up to the first empty one: slots are filled in order.
  std::string Buf;
  for (int I = 0;; I++) {
    knode_t *N = KNodeDirGet(I);
    if (N == nullptr)
      break;
    if (N->MB != nullptr)
      KMBPurge(&N->MB, nullptr, -1, KSched.Time);
    if (bmisset(&N->IFlags, knifIsDeleted) || !bmisset(&N->IFlags, knifRMDetected))
      continue;
    Buf.clear();
    if (KNodeDirToString(N, Buf) == FAILURE || Buf.empty()) {
      KLOG(3, fCKPT, klTRACE1, "cannot checkpoint node '%s'\n", N->Name);
      continue;
    }
    KCPStoreObj(CP->fp, kcpNode, N->Name, Buf.c_str());
  }

  KCPWriteCarried(CP, kcpNode);
  if (CP->fp != nullptr)
    fflush(CP->fp);
  return SUCCESS;
}

int KCPStoreRMList(const kckpt_t *CP)
{
  if (CP == nullptr)
    return FAILURE;
  KLOGEVENT(KWM_STORING_CHECKPOINT_INFO);

  std::string Buf;
  int Size = (KSched.M[kxoRM] > 0 && KSched.M[kxoRM] < KMAX_RM) ? KSched.M[kxoRM] : KMAX_RM;
  for (int I = 0; I < Size; I++) {
    krm_t *R = &KRM[I];
    if (R->Name[0] == '\0')
      break;
    if (R->MB != nullptr)
      KMBPurge(&R->MB, nullptr, -1, KSched.Time);
    if (KRMIsReal(R) == FALSE)
      continue;
    Buf.clear();
    if (KRMDirStoreCP(R, Buf) == FAILURE || Buf.empty()) {
      KLOG(1, fCKPT, klALERT, "cannot store checkpoint state for RM %s\n", R->Name);
      continue;
    }
    KCPStoreObj(CP->fp, kcpRM, R->Name, Buf.c_str());
  }
  if (CP->fp != nullptr)
    fflush(CP->fp);
  return SUCCESS;
}

int KCPStoreQueue(kckpt_t *CP)
{
  if (CP == nullptr)
    return FAILURE;

  job_iter Iter;
  KJobDirIterInit(&Iter);
  kjob_t *J = nullptr;
  while (KJobDirTableIterate(&Iter, &J) == SUCCESS) {
    if (J == nullptr || KCPJobDirShouldCheckpoint(J) == FALSE)
      continue;
    KLOGEVENT(KWM_STORING_CHECKPOINT_INFO);
    KCPJobDirWriteCPToFile(J);
  }

  KCPWriteCarried(CP, kcpJob);
  return SUCCESS;
}

int KCPStoreCJobs(const kckpt_t *CP)
{
  if (CP == nullptr)
    return FAILURE;

  // Each completed job worth keeping rewrites its own spool file, which the start-up reads
  // back into the completed-job table.
  job_iter Iter;
  KJobDirCIterInit(&Iter);
  kjob_t *J = nullptr;
  while (KJobDirCTableIterate(&Iter, &J) == SUCCESS) {
    if (J == nullptr)
      continue;
    if (J->MessageBuffer != nullptr)
      KMBPurge(&J->MessageBuffer, nullptr, -1, KSched.Time);
    if (KCPJobDirShouldCheckpoint(J) == FALSE)
      continue;
    if (KCPJobDirWriteCPToFile(J) == SUCCESS)
      KLOG(7, fCKPT, klTRACE3, "completed job '%s' written to checkpoint file\n", J->Name);
  }
  return SUCCESS;
}

int KCPStoreVMs(const kckpt_t *CP, const khash_t *VMTable, unsigned char CompletedVMs)
{
  if (CP == nullptr)
    return FAILURE;
  if (VMTable == nullptr || KUHTIsInitialized(VMTable) == FALSE)
    return SUCCESS;

  KCkptTypeEnum Kind = (CompletedVMs != 0) ? kcpCVM : kcpVM;
  khashiter_t Iter;
  KUHTIterInit(&Iter);
  void *Obj = nullptr;
  while (KUHTIterate(VMTable, nullptr, &Obj, nullptr, &Iter) == SUCCESS) {
    kvm_t *V = static_cast<kvm_t *>(Obj);
    if (V == nullptr || V->VMID[0] == '\0')
      continue;
    kxml_t *E = nullptr;
    if (KXMLCreateE(&E, KXO[kxoxVM]) == FAILURE)
      continue;
    char Buf[KCP_VM_BUFFER];
    if (KVMDirToXML(V, E, nullptr) == SUCCESS &&
        KXMLToString(E, Buf, sizeof(Buf), nullptr, TRUE, FALSE) == SUCCESS) {
      if (Kind == kcpCVM)
        KLOG(5, fCKPT, klTRACE2, "checkpointing completed vm '%s'\n", V->VMID);
      KCPStoreObj(CP->fp, Kind, V->VMID, Buf);
    }
    KXMLDestroyE(&E);
  }
  return SUCCESS;
}

int KCPStoreTJobs(const kckpt_t *CP)
{
  if (CP == nullptr || CP->fp == nullptr)
    return SUCCESS;
  // Only templates with statistics or extensions have anything to carry across a restart.
  std::string Buf;
  for (int I = 0;; I++) {
    kjob_t *TJ = KTJobDirGet(I);
    if (TJ == nullptr)
      break;
    if (TJ->ExtensionData == nullptr && TJ->TemplateExtensions == nullptr)
      continue;
    if (KTJobDirStoreCP(TJ, Buf) == SUCCESS && !Buf.empty())
      KCPStoreObj(CP->fp, kcpTJob, TJ->Name, Buf.c_str());
  }
  return SUCCESS;
}

int KCPStoreRsvList(const kckpt_t *CP)
{
  if (CP == nullptr)
    return FAILURE;

  // In name order, so that two writes of the same table give the same file.
  std::vector<krsv_t *> List;
  List.reserve(KRsvHT.size());
  for (const auto &Ent : KRsvHT) {
    krsv_t *R = Ent.second;
    if (R != nullptr && R->Name[0] != '\0' && R->Name[0] != '\1')
      List.push_back(R);
  }
  std::sort(List.begin(), List.end(),
            [](const krsv_t *A, const krsv_t *B) { return strcmp(A->Name, B->Name) < 0; });

  std::string Buf;
  for (krsv_t *R : List) {
    if (R->MB != nullptr)
      KMBPurge(&R->MB, nullptr, -1, KSched.Time);
    // A job's own reservation is rebuilt by its job, a meta reservation by its members.
    if (R->Type == krtJob || R->Type == krtMeta) {
      KLOG(7, fCKPT, klTRACE3, "ignoring rsv '%s'\n", R->Name);
      continue;
    }
    if (R->DisableCheckpoint == TRUE || bmisset(&R->IFlags, krifDynamicNodeTTL))
      continue;
    if (KRsvDirToCPString(R, Buf) == FAILURE || Buf.empty()) {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "ALERT:    could not checkpoint rsv '%s' buffer too small\n",
               R->Name);
      KMBAdd(&KSched.MB, Msg, nullptr, kmbtNONE, 0, 1, nullptr);
      KLOG(1, fCKPT, klALERT, "could not checkpoint rsv '%s' buffer too small\n", R->Name);
      continue;
    }
    KLOG(7, fCKPT, klTRACE3, "checkpointing rsv '%s'\n", R->Name);
    KCPStoreObj(CP->fp, kcpRsv, R->Name, Buf.c_str());
  }
  return SUCCESS;
}

int KCPStoreSRList(const kckpt_t *CP)
{
  if (CP == nullptr)
    return FAILURE;
  std::string Buf;
  for (size_t I = 0; I < KSRsv.size(); I++) {
    ksrsv_t *SR = KSRsv[I];
    if (SR == nullptr)
      continue;
    KMBPurge(&SR->MB, nullptr, -1, KSched.Time);
    // Only a standing reservation that places instances has state worth keeping.
    if ((SR->ReqTC == 0 && SR->HostExp[0] == '\0') || SR->IsDeleted == TRUE) {
      KLOG(7, fCKPT, klTRACE3, "skipping empty SR[%d]\n", (int)I);
      continue;
    }
    if (KSRDirToString(SR, Buf) == SUCCESS && !Buf.empty())
      KCPStoreObj(CP->fp, kcpSRsv, SR->Name, Buf.c_str());
  }
  if (CP->fp != nullptr)
    fflush(CP->fp);
  return SUCCESS;
}

int KCPStoreCredList(const kckpt_t *CP, const char *OID, KXMLOTypeEnum OType)
{
  KCkptTypeEnum Kind = __CredKind(OType);
  if (CP == nullptr || Kind == kcpLAST)
    return FAILURE;

  bool Filter = (OID != nullptr && OID[0] != '\0' && strcmp(OID, "[NONE]") != 0);
  void *Cursor = KSched.T[OType];
  khashiter_t Iter;
  KUHTIterInit(&Iter);
  std::string Buf;
  char *Name = nullptr;
  void *O;
  while ((O = KOGetNextObject(&Cursor, OType, KSched.E[OType], &Iter, &Name)) != nullptr) {
    if (Name == nullptr || Name[0] == '\0' || Name[0] == '\1')
      continue;
    kmb_t **MB = __CredMB(O, OType);
    if (MB != nullptr && *MB != nullptr)
      KMBPurge(MB, nullptr, -1, KSched.Time);
    // Removed credentials are marked once credentials keep that mark.
    if (Filter && strcmp(OID, Name) != 0)
      continue;
    Buf.clear();
    if (KCredDirToString(O, OType, TRUE, Buf) == FAILURE || Buf.empty())
      continue;
    KLOG(7, fCKPT, klTRACE3, "checkpointing %s:%s\n", KXO[OType], Name);
    // The name field is encoded: a credential name may hold blanks.
    KCPStoreObj(CP->fp, Kind, KCPNameEncode(Name).c_str(), Buf.c_str());
  }
  return SUCCESS;
}

int KCPStoreVCs(kckpt_t *CP)
{
  if (CP == nullptr)
    return FAILURE;
  std::vector<std::pair<std::string, std::string>> Records;
  KVCDirCPRecords(&Records);
  for (const auto &[Name, XML] : Records)
    KCPStoreObj(CP->fp, kcpVC, Name.c_str(), XML.c_str());
  return SUCCESS;
}

int KCPStoreTransactions(const kckpt_t *CP)
{
  if (CP == nullptr)
    return FAILURE;
  // Every live transaction in TID order, whatever its number: offers withdrawn by a commit
  // are left out unless a placeholder still holds them.
  std::vector<const ktrans_t *> Live;
  for (int I = 0; I < KMAX_TRANS_USED && KTrans[I].ID != 0; I++)
    if (KTrans[I].ID > 0)
      Live.push_back(&KTrans[I]);
  std::sort(Live.begin(), Live.end(),
            [](const ktrans_t *A, const ktrans_t *B) { return A->ID < B->ID; });
  std::string Buf;
  for (const ktrans_t *T : Live) {
    if (T->ID <= KSched.LastTransCommitted && T->RsvID == nullptr)
      continue;
    kxml_t *E = nullptr;
    if (KTransToXML(T, &E) == FAILURE)
      continue;
    Buf.clear();
    int RC = KXMLToKString(E, Buf, nullptr, TRUE, FALSE);
    KXMLDestroyE(&E);
    if (RC == SUCCESS && T->Val[ktransaName] != nullptr)
      KCPStoreObj(CP->fp, kcpTrans, T->Val[ktransaName], Buf.c_str());
  }
  return SUCCESS;
}

// The statistics attributes of every TOTAL, RTOTAL, CTOTAL and GTOTAL record, ended by 0.
static const int __KCPStatAList[] = {kstaTJC,  kstaTNJC, kstaTQT, kstaMQT, kstaTRT, kstaTET,
                                     kstaTPSR, kstaTPSE, kstaTPSD, kstaTPSU, kstaTNJA, kstaTXF,
                                     kstaTNXF, kstaMXF,  kstaTBP, kstaMBP, kstaTQM, kstaQOSCredits,
                                     kstaNONE};

// Writes statistics record S of Kind under the name "P:T:0".
static void __KCPStoreStat(const kckpt_t *CP, KCkptTypeEnum Kind, const kust_t *S, int P, int T)
{
  kxml_t *E = nullptr;
  std::string Buf;
  if (KStatDirToXML(S, ksoCred, &E, FALSE, __KCPStatAList) == SUCCESS && E != nullptr &&
      KXMLToKString(E, Buf, nullptr, TRUE, FALSE) == SUCCESS && !Buf.empty()) {
    char Name[64];
    snprintf(Name, sizeof(Name), "%d:%d:0", P, T);
    KCPStoreObj(CP->fp, Kind, Name, Buf.c_str());
  }
  KXMLDestroyE(&E);
}

int KCPWriteGridStats(const kckpt_t *CP)
{
  if (CP == nullptr)
    return FAILURE;

  // Steps beyond the last slot of the totals are neither kept nor read back.
  const long Top = KMAX_STAT_STEP - 1;
  const int PCount = static_cast<int>(std::clamp(KStat.P.ProcStepCount, 0L, Top));
  const int TCount = static_cast<int>(std::clamp(KStat.P.TimeStepCount, 0L, Top));
  __KCPStoreStat(CP, kcpTotal, &KPar[0].S, -1, -1);
  for (int P = 0; P <= PCount; P++) {
    for (int T = 0; T <= TCount; T++) {
      if (P == 0)
        __KCPStoreStat(CP, kcpCTotal, &KStat.CTotal[T], -1, T);
      __KCPStoreStat(CP, kcpGTotal, &KStat.Grid[T][P], P, T);
    }
    __KCPStoreStat(CP, kcpRTotal, &KStat.RTotal[P], P, -1);
  }
  return SUCCESS;
}

int KCPWriteSystemStats(const kckpt_t *CP)
{
  if (CP == nullptr)
    return FAILURE;
  const kust_t &S = KPar[0].S;
  char Buf[4096];
  snprintf(Buf, sizeof(Buf),
           "%10.3f %10.3f %ld %d %d %f %f %f %f %f %d %ld %f %d %ld %f %f %f %d %f %f %d %10.3f "
           "%10.3f\n",
           KStat.TotalPHAvailable, KStat.TotalPHBusy, KStat.InitTime, S.JC,
           KStat.SuccessfulJobsCompleted, S.MSAvail, S.MSDedicated, S.NJobAcc, S.JobAcc,
           S.MaxXFactor, S.MaxBypass, static_cast<long>(S.MaxQTS), S.PSXFactor, S.Bypass,
           static_cast<long>(S.TotalQTS), S.PSRun, S.PSDedicated, S.PSUtilized, KStat.EvalJC,
           KStat.SuccessfulPH, KStat.MinEff, KStat.MinEffIteration, KStat.TotalPHDed,
           KStat.TotalPHJReserved);
  // The payload ends with its own line break, so an empty line follows the record.
  KCPStoreObj(CP->fp, kcpSysStats, KCPType[kcpSysStats], Buf);
  return SUCCESS;
}
