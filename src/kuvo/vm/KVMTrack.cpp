// Virtual machines: tracking jobs and placeholder reservations (include/KVMTrack.h).
#include "KVMTrack.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "KACL.h"
#include "KJobFind.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KRsv.h"
#include "KRsvAdjust.h"
#include "KRsvGroup.h"
#include "KRsvJob.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The first workflow container J belongs to, or null.
static const kvc_t *__KVMTrackWorkflow(const kjob_t *J)
{
  for (const kln_t *L = (J != nullptr) ? J->ParentVCs : nullptr; L != nullptr; L = L->Next) {
    const kvc_t *VC = static_cast<const kvc_t *>(L->Ptr);
    if (VC != nullptr && bmisset(&VC->Flags, kvcfWorkflow) == TRUE)
      return VC;
  }
  return nullptr;
}

// Active means starting or running; a null job is not active, which lets callers pass unchecked
// list payloads.
static bool __KVMTrackIsActive(const kjob_t *J)
{
  return J != nullptr && (J->State == kjsStarting || J->State == kjsRunning);
}

static bool __KVMTrackIsTrackingJob(const kjob_t *J)
{
  return J != nullptr && J->System != nullptr && J->System->JobType == ksjtVMTracking;
}

// Sets the value of the job's credential-list entry of type A, adding the entry when absent.
static int __KVMUpdateVMTrackingCL(kjob_t *J, KAttrEnum A, long Value)
{
  for (kacl_t *E = J->Credential.CL; E != nullptr; E = E->Next) {
    if (E->Type == A) {
      E->LVal = Value;
      return SUCCESS;
    }
  }
  int64_t V = Value;
  KACLSet(&J->Credential.CL, A, &V, kcmpEQ, knmPositiveAffinity, nullptr, FALSE);
  return SUCCESS;
}

// Fits the job's processors to the machine and returns in TC the number of tasks that share its
// other resources. For 4 processors, a job outside a workflow becomes one task of 4 (TC 1), while
// a job in a workflow becomes 4 tasks of 1 (TC 4).
static int __KVMUpdateVMTrackingProcs(const kvm_t *V, kjob_t *J, int *TC, bool *ResChanged)
{
  kreq_t *RQ = J->Req[0];
  if (__KVMTrackWorkflow(J) == nullptr) {
    if (V->CRes.Procs != RQ->DRes.Procs) {
      RQ->DRes.Procs = V->CRes.Procs;
      __KVMUpdateVMTrackingCL(J, kaProc, V->CRes.Procs);
      *ResChanged = true;
    }
    RQ->TaskCount = 1;
    *TC = 1;
    return SUCCESS;
  }
  // In a workflow the machine's processors are the job's tasks of one processor each.
  if (V->CRes.Procs != RQ->TaskCount) {
    // Checked before the job is touched, so this failure leaves its task counts as they were.
    if (!KNLHasNodes(&J->NodeList))
      return FAILURE;
    const int Count = V->CRes.Procs;
    RQ->TaskCount = Count;
    RQ->DRes.Procs = 1;
    if (RQ->TasksPerNode > 0)
      RQ->TasksPerNode = Count;
    J->Request.TC = Count;
    KNLSetTCAtIndex(&RQ->NodeList, 0, Count);
    // The entry for the machine's current node takes the new count; other nodes of the job keep
    // theirs.
    for (int I = 0; I < J->NodeList.Size; I++) {
      knode_t *N = KNLReturnNodeAtIndex(&J->NodeList, I);
      if (N == nullptr)
        break;
      if (N == V->N)
        KNLSetTCAtIndex(&J->NodeList, I, Count);
    }
    // Overwrites the entries in use and stops at the first zero, which ends the list.
    for (int I = 0; I < KMAX_TASKREQLIST && I < 9 && RQ->TaskRequestList[I] != 0; I++)
      RQ->TaskRequestList[I] = Count;
    __KVMUpdateVMTrackingCL(J, kaProc, Count);
    *ResChanged = true;
  }
  *TC = RQ->TaskCount;
  return SUCCESS;
}

// Copies the machine's generic resource counts to the job. For a given resource, the first
// requirement that asks for it takes the machine's count and later ones are left alone; a resource
// that no requirement asks for is not added.
static int __KVMUpdateVMTrackingGRes(const kvm_t *V, kjob_t *J, bool *ResChanged)
{
  for (int G = 1; G < KGRes.Size; G++) {
    // The first slot without a name ends the registered resources.
    if (KGRes.Name == nullptr || KGRes.Name[G] == nullptr || KGRes.Name[G][0] == '\0')
      break;
    for (int R = 0; R < KMAX_REQ_PER_JOB && R < 32 && J->Req[R] != nullptr; R++) {
      kreq_t *RQ = J->Req[R];
      const int Asked = RQ->DRes.GenericRes.GetIndexCount(G);
      if (Asked <= 0)
        continue;
      const int Has = V->CRes.GenericRes.GetIndexCount(G);
      if (Asked != Has) {
        RQ->DRes.GenericRes.SetCount(G, Has);
        *ResChanged = true;
      }
      break;
    }
  }
  return SUCCESS;
}

// Brings a running tracking job in line with what the machine reports: system, node, processors,
// memory, disk, swap and generic resources. Field changes come first, then the reservation is
// rebuilt from them, then the job is handed on by KJobTransition.
int KVMUpdateVMTracking(kvm_t *V)
{
  if (V == nullptr)
    return FAILURE;
  if (V->TrackingJ == nullptr)
    return SUCCESS;
  kjob_t *J = nullptr;
  // A job that can no longer be found by name ends the link, and that counts as success.
  if (V->TrackingJ->Name[0] == '\0' || KJobFind(V->TrackingJ->Name, &J, kjsmBasic) == FAILURE ||
      J == nullptr) {
    V->TrackingJ = nullptr;
    return SUCCESS;
  }
  V->TrackingJ = J; // the live record of that name
  if (J->System != nullptr)
    J->System->VM = V->VMID;
  // A job that is not active keeps its request untouched; just its System->VM link has been
  // refreshed.
  if (!__KVMTrackIsActive(J) || J->Req[0] == nullptr)
    return SUCCESS;
  kreq_t *RQ = J->Req[0];
  bool ResChanged = false;
  bool OtherChanged = false;
  if (V->ActiveOS != RQ->Opsys) {
    RQ->Opsys = V->ActiveOS;
    OtherChanged = true;
  }
  // After a migration the first node of the requirement still names the old host, so it is moved
  // to the new one.
  if (V->N != nullptr && KNLReturnNodeAtIndex(&RQ->NodeList, 0) != V->N) {
    KNLSetNodeAtIndex(&RQ->NodeList, 0, V->N);
    ResChanged = true;
  }
  int TC = 1;
  if (__KVMUpdateVMTrackingProcs(V, J, &TC, &ResChanged) == FAILURE)
    return FAILURE;
  // The requirement holds amounts per task, so the machine's totals are divided: 4096 MB over 4
  // tasks is 1024 each. The test also prevents a division by zero when a workflow job has no
  // tasks.
  if (TC > 0) {
    if (V->CRes.Mem / TC != RQ->DRes.Mem) {
      if (V->CRes.Mem != 0)
        RQ->DRes.Mem = V->CRes.Mem / TC;
      else
        KLOG(7, fSTRUCT, klTRACE3, "VM %s reported Configured Memory as zero\n", V->VMID);
      __KVMUpdateVMTrackingCL(J, kaMemory, V->CRes.Mem);
      ResChanged = true;
    }
    if (V->CRes.Disk / TC != RQ->DRes.Disk) {
      RQ->DRes.Disk = V->CRes.Disk / TC;
      ResChanged = true;
    }
    if (V->CRes.Swap / TC != RQ->DRes.Swap) {
      RQ->DRes.Swap = V->CRes.Swap / TC;
      ResChanged = true;
    }
  }
  if (V->CRes.GenericRes.GetSum() > 0)
    __KVMUpdateVMTrackingGRes(V, J, &ResChanged);
  // The old reservation was built from the former node and amounts. It is released before a new
  // one is made from the job's original start time.
  if (ResChanged) {
    KJobReleaseRsv(J, TRUE, FALSE);
    KRsvJCreate(J, nullptr, static_cast<long>(J->StartTime), kjrActiveJob, nullptr, FALSE);
  }
  // A changed operating system alone needs no new reservation, but the job must still be passed
  // on.
  if (ResChanged || OtherChanged)
    KJobTransition(J, FALSE, FALSE);
  return SUCCESS;
}

// Keeps a placeholder reservation on the node of a machine that has no tracking job, so that its
// resources are not given away. Does nothing unless the scheduler flag is set. Repeated calls
// update the same reservation.
int KVMUpdateOutOfBandRsv(kvm_t *V)
{
  if (bmisset(&KSched.Flags, kschedfOutOfBandVMRsv) == FALSE)
    return SUCCESS;
  if (V == nullptr || V->N == nullptr)
    return FAILURE;
  krsv_t *R = nullptr;
  // The machine stores the reservation by name, so one that has since disappeared is noticed here
  // and the name is dropped.
  if (V->OutOfBandRsv.empty() || KRsvFind(V->OutOfBandRsv.c_str(), &R) == FAILURE || R == nullptr) {
    R = nullptr;
    V->OutOfBandRsv.clear();
  }
  // With a tracking job the placeholder is removed; otherwise the same machine would be held
  // twice.
  if (V->TrackingJ != nullptr) {
    if (R != nullptr)
      KRsvDestroy(&R, TRUE);
    V->OutOfBandRsv.clear();
    return SUCCESS;
  }
  if (R == nullptr) {
    knl_t NL;
    KNLSetNodeAtIndex(&NL, 0, V->N);
    KNLSetTCAtIndex(&NL, 0, 1);
    KNLTerminateAtIndex(&NL, 1);
    char Name[KMAX_NAME + 1];
    kbitmap_t Flags{};
    // A name cut short could collide with another reservation's: make none then.
    if (snprintf(Name, sizeof(Name), "%s.placeholder.%d", V->VMID, KRsvCounterIncrement()) >=
            static_cast<int>(sizeof(Name)) ||
        KRsvCreate(krtUser, nullptr, nullptr, nullptr, nullptr, 2, &Flags, &NL, 0, 2140000000,
                   0, 0, Name, &R, nullptr, nullptr, nullptr, TRUE) == FAILURE ||
        R == nullptr) {
      KLOGEVENT(KWM_VM_CREATE_RESERVATION, V->VMID);
      return FAILURE;
    }
    KUFree(&R->Label);
    KUStrDup(&R->Label, (std::string("Orphaned VM - ") + V->VMID).c_str());
  }
  // Set on new and existing placeholders alike, so that a resized machine is reflected at the next
  // call.
  R->ReqTC = 1;
  R->DRes.Procs = V->CRes.Procs;
  R->DRes.Mem = V->CRes.Mem;
  R->DRes.Swap = V->CRes.Swap;
  R->DRes.Disk = V->CRes.Disk;
  R->AllocPC = V->CRes.Procs;
  R->AllocTC = 1;
  R->AllocNC = 1;
  // Follow the machine: off the reservation's old node, onto the machine's current one.
  knode_t *Old = KNLReturnNodeAtIndex(&R->NL, 0);
  if (Old != nullptr)
    KRsvAdjustNode(R, Old, 1, -1, FALSE);
  // Both node lists must name the new node before the reservation is added to it below.
  for (knl_t *L : {&R->NL, &R->ReqNL}) {
    KNLSetNodeAtIndex(L, 0, V->N);
    KNLSetTCAtIndex(L, 0, 1);
    KNLTerminateAtIndex(L, 1);
  }
  KRsvAdjustNode(R, V->N, 1, 0, FALSE);
  R->DisableCheckpoint = TRUE;
  // Stored so that the next call finds this reservation instead of creating another.
  V->OutOfBandRsv = R->Name;
  return SUCCESS;
}

// The value of J's variable Name, when it has one.
static bool __KVMTrackVar(const kjob_t *J, const char *Name, std::string &Value)
{
  // A variable that exists without a value counts as found and gives an empty string; a table with
  // no buckets is not searched.
  void *P = nullptr;
  if (J->Variables.HashSize == 0 || KUHTGet(&J->Variables, Name, &P, nullptr) == FAILURE)
    return false;
  Value = (P != nullptr) ? static_cast<const char *>(P) : "";
  return true;
}

// A linked tracking job is enough, whatever its state. Without a link, the job table is scanned
// for tracking jobs whose VMID variable names this machine.
bool KVMHasActiveJob(const kvm_t *V)
{
  if (V == nullptr)
    return false;
  if (V->TrackingJ != nullptr)
    return true;
  job_iter It;
  KJobIterInit(&It);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&It, &J) == SUCCESS) {
    std::string ID;
    if (!__KVMTrackIsTrackingJob(J) || !__KVMTrackVar(J, "VMID", ID) || ID != V->VMID)
      continue;
    if (__KVMTrackIsActive(J))
      return true;
    const kvc_t *VC = __KVMTrackWorkflow(J);
    // The tracking job itself may be idle while another job of its workflow runs, and that too
    // makes the machine busy.
    for (const kln_t *L = (VC != nullptr) ? VC->Jobs : nullptr; L != nullptr; L = L->Next) {
      const kjob_t *O = static_cast<const kjob_t *>(L->Ptr);
      if (O != J && __KVMTrackIsActive(O))
        return true;
    }
  }
  return false;
}

bool KJobIsPartOfVMTrackingWorkflow(const kjob_t *J)
{
  if (J == nullptr)
    return false;
  if (__KVMTrackIsTrackingJob(J))
    return true;
  // Looks through all the job's workflow containers, unlike __KVMTrackWorkflow, which stops at the
  // first.
  for (const kln_t *L = J->ParentVCs; L != nullptr; L = L->Next) {
    const kvc_t *VC = static_cast<const kvc_t *>(L->Ptr);
    if (VC == nullptr || bmisset(&VC->Flags, kvcfWorkflow) == FALSE)
      continue;
    for (const kln_t *M = VC->Jobs; M != nullptr; M = M->Next)
      if (__KVMTrackIsTrackingJob(static_cast<const kjob_t *>(M->Ptr)))
        return true;
  }
  return false;
}
