// The registered job-table functions (include/KJobDir.h).
#include "KJobDir.h"

#include <new>

#include "KUStr.h"
#include "KUWalks.h"
#include "kuvo-job.h"
#include "kuvo-vm.h"

// The KJobDir functions forward to the matching pointer in one shared table and give a fixed
// answer while that pointer is null. Most fallbacks report failure or no job, but a few do small
// work themselves, such as allocating or freeing a plain record. Nothing here locks the table, so
// KJobDirSet must not run while another thread calls through it. Separately, each job_iter links
// itself into a per-thread list for its whole life, which lets KJobIterEntryErased reach the walks
// open on the calling thread.
static kjobdir_t __JobDir{}; // written at start-up (or by a test) before the tables are used

void KJobDirSet(const kjobdir_t *D)
{
  // The table is copied whole, so D may go away after the call; a null D empties it and brings the
  // fallbacks back.
  __JobDir = (D != nullptr) ? *D : kjobdir_t{};
}

static int __NoJob(kjob_t **JP)
{
  // Clearing the output keeps a caller that skips the result check from using an old pointer.
  if (JP != nullptr)
    *JP = nullptr;
  return FAILURE;
}

int KJobDirFind(const char *Name, kjob_t **JP, KJobSearchEnum Mode)
{
  return (__JobDir.Find != nullptr) ? __JobDir.Find(Name, JP, Mode) : __NoJob(JP);
}

int KJobDirCFind(const char *Name, kjob_t **JP, KJobSearchEnum Mode)
{
  return (__JobDir.CFind != nullptr) ? __JobDir.CFind(Name, JP, Mode) : __NoJob(JP);
}

int KJobDirCreate(const char *Name, kbool_t AddJob, kjob_t **JP, char *EMsg)
{
  if (__JobDir.Create != nullptr)
    return __JobDir.Create(Name, AddJob, JP, EMsg);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  return __NoJob(JP);
}

int KJobDirTableFind(const char *Name, kjob_t **JP)
{
  return (__JobDir.TableFind != nullptr) ? __JobDir.TableFind(Name, JP) : __NoJob(JP);
}

int KJobDirTableInsert(const char *Name, kjob_t *J)
{
  return (__JobDir.TableInsert != nullptr) ? __JobDir.TableInsert(Name, J) : FAILURE;
}

int KJobDirTableRemove(const char *Name)
{
  return (__JobDir.TableRemove != nullptr) ? __JobDir.TableRemove(Name) : FAILURE;
}

int KJobDirCTableFind(const char *Name, kjob_t **JP)
{
  return (__JobDir.CTableFind != nullptr) ? __JobDir.CTableFind(Name, JP) : __NoJob(JP);
}

int KJobDirCTableInsert(const char *Name, kjob_t *J)
{
  return (__JobDir.CTableInsert != nullptr) ? __JobDir.CTableInsert(Name, J) : FAILURE;
}

int KJobDirCTableRemove(const char *Name)
{
  return (__JobDir.CTableRemove != nullptr) ? __JobDir.CTableRemove(Name) : FAILURE;
}

int KJobDirDRMJIDRemove(const char *ID)
{
  return (__JobDir.DRMJIDRemove != nullptr) ? __JobDir.DRMJIDRemove(ID) : FAILURE;
}

int KJobDirIterInit(job_iter *Iter)
{
  if (__JobDir.IterInit != nullptr)
    return __JobDir.IterInit(Iter);
  // A null position with SUCCESS stands for an empty table: the walk opens, and the iterate
  // fallback then ends it with FAILURE and a null job.
  if (Iter != nullptr)
    Iter->Pos = nullptr;
  return SUCCESS;
}

int KJobDirTableIterate(job_iter *Iter, kjob_t **JP)
{
  return (__JobDir.TableIterate != nullptr) ? __JobDir.TableIterate(Iter, JP) : __NoJob(JP);
}

int KJobDirCIterInit(job_iter *Iter)
{
  if (__JobDir.CIterInit != nullptr)
    return __JobDir.CIterInit(Iter);
  if (Iter != nullptr)
    Iter->Pos = nullptr;
  return SUCCESS;
}

int KJobDirCTableIterate(job_iter *Iter, kjob_t **JP)
{
  return (__JobDir.CTableIterate != nullptr) ? __JobDir.CTableIterate(Iter, JP) : __NoJob(JP);
}

int KJobDirRemove(kjob_t **JP)
{
  return (__JobDir.Remove != nullptr) ? __JobDir.Remove(JP) : FAILURE;
}

int KJobDirDestroy(kjob_t **JP)
{
  if (__JobDir.Destroy != nullptr)
    return __JobDir.Destroy(JP);
  if (JP == nullptr)
    return FAILURE;
  // A null record counts as already destroyed, so repeating the call through the same pointer
  // succeeds.
  if (*JP == nullptr)
    return SUCCESS;
  // Without the job library a record holds at most its requirement records.
  for (int I = 0; I < kjreqs_t::Slots; I++) {
    delete (*JP)->Req.Get(I);
    (*JP)->Req.Set(I, nullptr);
  }
  delete *JP;
  *JP = nullptr;
  return SUCCESS;
}

int KJobDirTransition(kjob_t *J, kbool_t Limited, kbool_t DeleteExisting)
{
  // With no handler J stays unchanged and the call still succeeds, unlike most changes here.
  return (__JobDir.Transition != nullptr) ? __JobDir.Transition(J, Limited, DeleteExisting)
                                          : SUCCESS;
}

int KJobDirFromXML(kjob_t *J, const kxml_t *E, KObjectSetModeEnum Mode)
{
  return (__JobDir.FromXML != nullptr) ? __JobDir.FromXML(J, E, Mode) : FAILURE;
}

int KJobDirToTString(const kjob_t *J, KRecordEventTypeEnum EType, const char *Msg,
                     std::string &Out)
{
  return (__JobDir.ToTString != nullptr) ? __JobDir.ToTString(J, EType, Msg, Out) : FAILURE;
}

int KJobDirToWikiString(const kjob_t *J, const char *Msg, std::string &Out)
{
  return (__JobDir.ToWikiString != nullptr) ? __JobDir.ToWikiString(J, Msg, Out) : FAILURE;
}

int KJobDirSetAttr(kjob_t *J, KJobAttrEnum A, void **Value, KDataFormatEnum Format,
                   KObjectSetModeEnum Mode)
{
  return (__JobDir.SetAttr != nullptr) ? __JobDir.SetAttr(J, A, Value, Format, Mode) : FAILURE;
}

int KJobDirGenerateSystemJobs(const char *Auth, kjob_t *J, const knl_t *NL,
                              KSystemJobTypeEnum Type, const char *Name, int IArg, void *OpInfo,
                              void *Data, kbool_t IsPrologue, kbool_t OnePerNode,
                              const kbitmap_t *CMFlags, karray_t *JArray)
{
  if (__JobDir.GenerateSystemJobs == nullptr)
    return FAILURE;
  return __JobDir.GenerateSystemJobs(Auth, J, NL, Type, Name, IArg, OpInfo, Data, IsPrologue,
                                     OnePerNode, CMFlags, JArray);
}

int KJobDirCancel(kjob_t *J, const char *Msg, kbool_t DoRemoteOnly, char *SEMsg,
                  KStatusCodeEnum *SC)
{
  // The fallback writes neither SEMsg nor SC, so a caller that reads them after FAILURE must set
  // them beforehand.
  return (__JobDir.Cancel != nullptr) ? __JobDir.Cancel(J, Msg, DoRemoteOnly, SEMsg, SC)
                                      : FAILURE;
}

int KJobDirResume(kjob_t *J, char *EMsg, KStatusCodeEnum *SC)
{
  if (__JobDir.Resume != nullptr)
    return __JobDir.Resume(J, EMsg, SC);
  // EMsg needs room for KMAX_LINE bytes, the bound given to the copy; SC is not written on this
  // path.
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "job resume not available", KMAX_LINE);
  return FAILURE;
}

int KJobDirAddCJob(kjob_t *CJ)
{
  return (__JobDir.AddCJob != nullptr) ? __JobDir.AddCJob(CJ, nullptr) : FAILURE;
}

int KJobDirUpdateCJobs(kbool_t PruneZeroWalltimeJobs)
{
  return (__JobDir.UpdateCJobs != nullptr) ? __JobDir.UpdateCJobs(PruneZeroWalltimeJobs)
                                           : SUCCESS;
}
int KJobDirGetTotalGRes(const kjob_t *J, ksnl_t *GRes)
{
  if (__JobDir.GetTotalGRes != nullptr)
    return __JobDir.GetTotalGRes(J, GRes);
  if (GRes != nullptr)
    GRes->Clear();
  return FAILURE;
}

int KJobDirGetVCThrottleCount(const kjob_t *J, int *Count)
{
  if (__JobDir.GetVCThrottleCount != nullptr)
    return __JobDir.GetVCThrottleCount(J, Count);
  if (Count != nullptr)
    *Count = 0;
  return FAILURE;
}

int KJobDirAllocBase(kjob_t **JP, kreq_t **RQP)
{
  if (__JobDir.AllocBase != nullptr)
    return __JobDir.AllocBase(JP, RQP);
  // Cleared before the first exit, so each failure below leaves the caller with a null
  // requirement.
  if (RQP != nullptr)
    *RQP = nullptr;
  if (JP == nullptr)
    return FAILURE;
  // Without the job library (tests of the lower libraries) a plain record stands in.
  if (*JP == nullptr) {
    kjob_t *J = new (std::nothrow) kjob_t{};
    if (J == nullptr)
      return FAILURE;
    J->Req[0] = new (std::nothrow) kreq_t{};
    if (J->Req[0] == nullptr) {
      // *JP is not yet set here, so freeing J leaves the caller with the null it passed in and
      // nothing half built.
      delete J;
      return FAILURE;
    }
    *JP = J;
  }
  // A record passed in through *JP skips the allocation and is reused; if its first slot is empty,
  // the call succeeds with a null *RQP.
  kreq_t *RQ = (*JP)->Req[0];
  if (RQ != nullptr) {
    // Runs for new and reused records alike, so a reused one loses its earlier clock and block
    // settings.
    RQ->CPUClock = kcpuclock_t{};
    RQ->SetBlock = 2;
  }
  if (RQP != nullptr)
    *RQP = RQ;
  return SUCCESS;
}

int KJobDirGetEstNC(const kjob_t *J, int *MaxNC, int *MinNC)
{
  if (__JobDir.GetEstNC != nullptr)
    return __JobDir.GetEstNC(J, MaxNC, MinNC);
  if (MaxNC != nullptr)
    *MaxNC = 0;
  if (MinNC != nullptr)
    *MinNC = 0;
  return FAILURE;
}

int KJobDirGetPAL(const kjob_t *J, const kbitmap_t *RPAL, const kbitmap_t *SPAL, kbitmap_t *PAL)
{
  if (__JobDir.GetPAL != nullptr)
    return __JobDir.GetPAL(J, RPAL, SPAL, PAL);
  // SPAL has no part in the fallback. PAL becomes a copy of RPAL, or keeps its contents when RPAL
  // is null, and the result is SUCCESS either way.
  if (PAL != nullptr && RPAL != nullptr && PAL != RPAL)
    *PAL = *RPAL;
  return SUCCESS;
}

KSystemJobTypeEnum KJobDirGetSystemType(const kjob_t *J)
{
  if (__JobDir.GetSystemType != nullptr)
    return __JobDir.GetSystemType(J);
  return (J != nullptr && J->System != nullptr) ? J->System->JobType : ksjtNONE;
}

int KJobDirFreeSystemStruct(kjob_t *J)
{
  if (__JobDir.FreeSystemStruct != nullptr)
    return __JobDir.FreeSystemStruct(J);
  if (J == nullptr)
    return FAILURE;
  delete J->System;
  // Without this, KJobDirGetSystemType would read the freed struct; with it, its fallback returns
  // ksjtNONE.
  J->System = nullptr;
  return SUCCESS;
}

int KJobDirSubmitVMMigrationJob(kvm_t *V, knode_t *DstNode, const char *User, kjob_t **JP,
                                const char *Msg, std::string &EMsg, bool IsManual)
{
  if (__JobDir.SubmitVMMigrationJob != nullptr)
    return __JobDir.SubmitVMMigrationJob(V, DstNode, User, JP, Msg, EMsg, IsManual);
  if (JP != nullptr)
    *JP = nullptr;
  EMsg = "virtual machine migration not available";
  return FAILURE;
}

// -- the open walks of the job tables

// The head of this thread's open walks (KUWalks.h).
static thread_local job_iter *__KJobWalks = nullptr;

job_iter::job_iter()
{
  KUWalkLink(__KJobWalks, this);
}

job_iter::job_iter(const job_iter &Src) : Pos(Src.Pos)
{
  // A copy is a walk of its own and needs its own place on the list, so only Pos is taken from
  // Src.
  KUWalkLink(__KJobWalks, this);
}

job_iter &job_iter::operator=(const job_iter &Src)
{
  Pos = Src.Pos;
  return *this;
}

job_iter::~job_iter()
{
  // The list head is thread-local, so a walk must end on the thread that created it.
  KUWalkUnlink(__KJobWalks, this);
}

void KJobIterEntryErased(const void *Entry, void *Next)
{
  // Null is also the position of a freshly reset walk, so a null entry must not be matched. Walks
  // on other threads are not reached.
  if (Entry != nullptr)
    KUWalkMove(__KJobWalks, Entry, Next);
}

